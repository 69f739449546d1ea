// The ngb group in-process against the NG backplane model in the kit's FPGA
// window: the packets, the transmit and receive routines by far-end kind
// and fault, ngb-test, ngb-loopback and ngb-dump.
#include "rigsh/i2c.h"
#include "rigsh/ngb.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "libhearth/misc.h"
#include "simhw/ngb_backplane.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Drives the packet helpers, ngb_tx and ngb_rx, and the typed commands against a simulated
// backplane. The fixture starts the simulator, probes its driver and registers the commands;
// fresh() puts in a new backplane that raises SIGINT once idle, so a receiver with nothing left to
// read ends instead of hanging. A test picks how a slot's far end behaves, queues packets, runs a
// routine or a line, then compares the answer, the text and the packets the model took. This
// constant exists for the call in it, made once at static initialisation.
const bool ngb_own_ipc = (sim_private_ipc(), true);

// The null entry ends the list.
const i2c_driver *const ngb_sim_drivers[] = {&i2c_sim_driver, nullptr};

constexpr int NGB_KIT_SLOT = 4;  // the card in chassis slot 4 calls itself slot 3
// The control register. The tests read 0x04 as rxs, 0x08 as rx-ok, 0x10 as rx-of, 0x20 as the
// transmit overrun and 0x80 as the detect bit.
constexpr uint32_t NGB_TEST_CTRL = 196;

// What a routine printed, and its answer.
template <typename F>
kit_shell::typed ngb_call(F fn)
{
    testing::internal::CaptureStdout();
    int answer = fn();
    // Flushes text still in stdio's buffer so that it is part of the capture.
    fflush(stdout);
    return {answer, testing::internal::GetCapturedStdout()};
}

// A packet as the far end would send it: 0x55, route, length, 0, data, CRC.
std::vector<uint8_t> ngb_far_packet(int src, int dest, int len, uint8_t fill)
{
    // The length must leave room for the four header bytes and the CRC, and fit in one byte: 6 to
    // 255 for a packet the code accepts.
    std::vector<uint8_t> p(static_cast<size_t>(len), fill);
    p[0] = 0x55;
    // Source in the low nibble, destination in the high one: from 7 to 2 is 0x27.
    p[1] = static_cast<uint8_t>(src | dest << 4);
    p[2] = static_cast<uint8_t>(len);
    p[3] = 0;
    // The CRC covers everything before it and takes the last place, overwriting one fill byte.
    p.back() = sim_ngb_crc(p.data(), p.size() - 1);
    return p;
}

// Reads the model directly, past the routines under test, so the look itself is not one of their
// accesses.
uint8_t ngb_ctrl(void) { return static_cast<uint8_t>(sim_fpga_peek(NGB_TEST_CTRL, 1)); }

// Lines of the text, without their ends.
std::vector<std::string> ngb_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Fixture for the tests that need the backplane; the plain packet tests do without it. The setup
// order counts: the simulator and its slot exist before the backplane, and the driver is probed
// before any command can run.
class Ngb : public testing::Test {
protected:
    void SetUp() override
    {
        (void)ngb_own_ipc;
        sim_begin();
        sim_set_slot(NGB_KIT_SLOT);
        fresh();
        ASSERT_EQ(i2c_probe(ngb_sim_drivers), 0);
        // Debug output would spoil the tests that compare the printed text exactly.
        debug_print = 0;
        rigsh_register_all();
    }
    void TearDown() override
    {
        rigsh_stop_clear();  // a stop the model raised is this test's alone
        kit_shell::end();
    }
    // A new backplane.  A receiver left waiting on it is stopped, as Ctrl-C
    // would (the commands and the tests hold the stop handler then).
    static void fresh()
    {
        sim_ngb_begin();
        // Without a stop handler in place this signal would end the whole test program, so a test
        // that calls ngb_rx() with nothing queued must hold the handler itself.
        sim_ngb_on_idle(1000, [] { raise(SIGINT); });
    }
};

// ---- packets -------------------------------------------------------------------------

TEST(NgbPacket, CrcIsTheSmbusCheckValue)
{
    // 0xF4 is the standard check value of the CRC-8 with polynomial 0x07, seed 0 and no
    // reflection.
    EXPECT_EQ(crc8_update(0, "123456789", 9), 0xF4);
}

TEST(NgbPacket, BuildsMarkRouteLengthZeroAndCrc)
{
    uint8_t pkt[NGB_MAX_PACKET_SIZE];
    ngb_packet_build(pkt, 20, 5, 12);
    EXPECT_EQ(pkt[0], 0x55);
    EXPECT_EQ(pkt[1], 0xC5);  // source low nibble, destination high
    EXPECT_EQ(pkt[2], 20);
    EXPECT_EQ(pkt[3], 0);
    // Byte 19 is the last of 20, and its CRC covers bytes 0 to 18.
    EXPECT_EQ(pkt[19], sim_ngb_crc(pkt, 19));
}

TEST(NgbPacket, EchoSwapsTheRouteAndRedoesTheCrcOfAWholePacketOnly)
{
    // Six is the smallest packet accepted: four header bytes, one of data and the CRC. The length
    // byte is checked against the buffer too, so 40 is refused when only 32 bytes are there.
    struct {
        const char *name;
        int length_byte;
        size_t buffer;
        int answer;
    } cases[] = {
        {"shortest", 6, 255, 6},
        {"longest", 255, 255, 255},
        // length 0 once put the CRC before the buffer
        {"length 0", 0, 255, -1},
        {"length 5", 5, 255, -1},
        {"longer than the buffer", 40, 32, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> p = ngb_far_packet(7, 2, 255, 0xA5);
        // The vector stays 255 bytes long and only the claimed length changes, so a wrong answer
        // cannot run past the storage.
        p[2] = static_cast<uint8_t>(c.length_byte);
        std::vector<uint8_t> before = p;
        EXPECT_EQ(ngb_echo_prepare(p.data(), c.buffer), c.answer);
        if (c.answer < 0) {
            // A refused packet must come back untouched, with neither the route swapped nor a CRC
            // written.
            EXPECT_EQ(p, before);
            continue;
        }
        // 0x27, from 7 to 2, becomes 0x72, from 2 back to 7.
        EXPECT_EQ(p[1], 0x72);
        EXPECT_EQ(p[static_cast<size_t>(c.answer) - 1], sim_ngb_crc(p.data(), static_cast<size_t>(c.answer) - 1));
    }
}

// ---- ngb_tx and ngb_rx -----------------------------------------------------------------

TEST_F(Ngb, TransmitAnswersByWhatTheFarEndDid)
{
    // gos is how many times the packet was sent. The two acknowledged cases need one; every
    // failure uses up all ten tries, and the answer tells which kind it was.
    struct {
        const char *name;
        sim_ngb_far far;
        int answer;
        size_t gos;
        const char *text;
    } cases[] = {
        {"echo", sim_ngb_far::echo, 0, 1, ""},
        {"sink", sim_ngb_far::sink, 0, 1, ""},
        {"absent", sim_ngb_far::absent, -1, 10, ""},
        {"dropping", sim_ngb_far::drop, -1, 10, ""},
        {"not good", sim_ngb_far::refuse, -2, 10, ""},
        {"ack and drop", sim_ngb_far::ack_drop, -3, 10, "\nError: ack with drop?"},
    };
    ASSERT_EQ(ngb_map(), 0);
    uint8_t pkt[NGB_MAX_PACKET_SIZE];
    ngb_packet_build(pkt, 32, 3, 9);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new backplane for each case, so that the packets taken are counted from zero.
        fresh();
        sim_ngb_far_end(9, c.far);
        rigsh_stop_clear();
        kit_shell::typed r = ngb_call([&] { return ngb_tx(9, pkt, 32, 10); });
        EXPECT_EQ(r.answer, c.answer);
        // Stops the test on a mismatch, because the next checks index the first packet.
        ASSERT_EQ(sim_ngb_taken().size(), c.gos);
        EXPECT_EQ(sim_ngb_taken()[0].dest, 9);
        EXPECT_EQ(sim_ngb_taken()[0].bytes, std::vector<uint8_t>(pkt, pkt + 32));
        std::string once = c.text;
        std::string all;
        // The error is printed once per try, so ten tries print it ten times with nothing between.
        for (size_t i = 0; i < c.gos && !once.empty(); i++)
            all += once;
        EXPECT_EQ(r.out, all);
        // Both bits are armed again for the next packet: slot 9 is bit 1 of
        // the first byte of each pair.
        EXPECT_EQ(sim_fpga_peek(198, 1) & 0x02, 0x02u);
        EXPECT_EQ(sim_fpga_peek(209, 1) & 0x02, 0x02u);
    }
}

TEST_F(Ngb, TransmitWithoutTriesSendsNothing)
{
    ASSERT_EQ(ngb_map(), 0);
    uint8_t pkt[NGB_MAX_PACKET_SIZE];
    ngb_packet_build(pkt, 6, 3, 9);
    // No try was made, yet the answer is the -3 that also stands for an ack with drop, so -3 alone
    // does not show that a packet went out.
    EXPECT_EQ(ngb_tx(9, pkt, 6, 0), -3);
    EXPECT_TRUE(sim_ngb_taken().empty());
}

TEST_F(Ngb, TransmitWaitsForTheFifoAndClearsATransmitOverrun)
{
    ASSERT_EQ(ngb_map(), 0);
    sim_ngb_far_end(2, sim_ngb_far::sink);
    // The model reports slot 2 busy for five reads, so the sixth lets the transmit go on.
    sim_ngb_fifo_busy(2, 5);
    sim_ngb_tx_overrun_next();
    uint8_t pkt[NGB_MAX_PACKET_SIZE];
    ngb_packet_build(pkt, 6, 3, 2);
    // The log is cleared after the setup, so only accesses made by ngb_tx() are counted.
    sim_log_clear();
    kit_shell::typed r = ngb_call([&] { return ngb_tx(2, pkt, 6, 10); });
    EXPECT_EQ(r.answer, 0);
    // The overrun is reported and its bit cleared, but it does not fail the transmit: the answer
    // is 0 and the packet goes out once.
    EXPECT_EQ(r.out, "\nError: tx while tx active!?");
    EXPECT_EQ(ngb_ctrl() & 0x20, 0);
    int fifo_reads = 0;
    // Slot 2 belongs to the low byte of the status pair 204 and 205, so 205 is the register
    // polled; writes to it do not count.
    for (const sim_log_entry &e : sim_log())
        if (e.kind == 'F' && e.offset == 205 && !(e.flags & FPGA_F_WRITE))
            fifo_reads++;
    EXPECT_EQ(fifo_reads, 6);  // five busy, one empty
    EXPECT_EQ(sim_ngb_taken().size(), 1u);
}

TEST_F(Ngb, ReceiveAnswersByTheStatusAndReleasesTheBuffer)
{
    // ok is the status the model gives with the packet. The packet's own bytes hold a good CRC in
    // each case, so the answer follows the status bits.
    struct {
        const char *name;
        bool ok;
        bool overflow;
        int answer;
        const char *text;
    } cases[] = {
        {"good", true, false, 1, ""},
        {"bad crc", false, false, -1, ""},
        {"overflow", true, true, -1, "\nRX overflow!"},
    };
    ASSERT_EQ(ngb_map(), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.overflow)
            sim_ngb_overflow_next();
        std::vector<uint8_t> p = ngb_far_packet(1, 3, 40, 0x3C);
        sim_ngb_send(p, c.ok);
        uint8_t buf[NGB_MAX_PACKET_SIZE] = {};
        rigsh_stop_clear();
        kit_shell::typed r = ngb_call([&] { return ngb_rx(buf, 40); });
        EXPECT_EQ(r.answer, c.answer);
        EXPECT_EQ(r.out, c.text);
        // The data is copied out even when the answer is -1, so a caller must go by the answer and
        // not by the buffer.
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 40), p);
        EXPECT_EQ(ngb_ctrl() & 0x1C, 0) << "rxs, rx-ok and rx-of all clear";
        // Releasing the buffer clears the receive bits, 0x04, 0x08 and 0x10, and must leave the
        // detect bit alone.
        EXPECT_EQ(ngb_ctrl() & 0x80, 0x80);
    }
}

TEST_F(Ngb, ReceiveEndsOnTheStopFlag)
{
    ASSERT_EQ(ngb_map(), 0);
    // Turns the SIGINT raised by the idle model into the stop flag that ngb_rx() watches. Its
    // answer is then -1, the same as for a bad packet; only the text tells them apart.
    rigsh_stop_begin();
    uint8_t buf[NGB_MAX_PACKET_SIZE];
    kit_shell::typed r = ngb_call([&] { return ngb_rx(buf, 10); });
    rigsh_stop_end();
    EXPECT_EQ(r.answer, -1);
    EXPECT_EQ(r.out, "\nInterrupted while waiting for packet!");
}

// ---- ngb-test ------------------------------------------------------------------------

TEST_F(Ngb, TestOfOnePacketSendsExactlyOneToItsOwnSlot)
{
    sim_ngb_far_end(3, sim_ngb_far::echo);
    kit_shell::typed r = kit_shell::type_line("ngb-test 1");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "good - detected NG backplane\n"));
    EXPECT_TRUE(kit_shell::has(r.out, "try 1 packets from slot 3 to slot 3\n"));
    EXPECT_TRUE(kit_shell::has(r.out, "\rpackets sent: 0 ["));
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "]1\n");
    ASSERT_EQ(sim_ngb_taken().size(), 1u);
    const std::vector<uint8_t> &p = sim_ngb_taken()[0].bytes;
    ASSERT_GE(p.size(), 6u);
    // Without slots on the line, source and destination are both the card's own slot 3, which
    // gives 0x33.
    EXPECT_EQ(p[1], 0x33);
    EXPECT_EQ(p[2], p.size());
    EXPECT_EQ(p.back(), sim_ngb_crc(p.data(), p.size() - 1));
}

TEST_F(Ngb, TestSendsBetweenTheSlotsGivenAndCountsTheEchoes)
{
    sim_ngb_far_end(12, sim_ngb_far::echo);
    // The order is count, destination, source, and hex is accepted: destination 12 and source 7
    // give the route 0xC7.
    kit_shell::typed r = kit_shell::type_line("ngb-test 5 0xc 7");
    EXPECT_TRUE(kit_shell::has(r.out, "try 5 packets from slot 7 to slot 12\n"));
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "5\n");
    ASSERT_EQ(sim_ngb_taken().size(), 5u);
    for (const sim_ngb_packet &p : sim_ngb_taken())
        EXPECT_EQ(p.bytes[1], 0xC7);
}

TEST_F(Ngb, TestRefusesSlotsPastFifteen)
{
    // A slot above 15 would not fit its nibble in the route byte. A count of 0 means continuous,
    // so a slot let through here would send without end.
    struct {
        const char *line;
        const char *text;
    } cases[] = {
        {"ngb-test 0 16", "bad dest 16: 0-15 only!\n"},
        {"ngb-test 0 1 16", "bad source 16: 0-15 only!\n"},
        {"ngb-test zz", "bad count zz: 0 or more\n"},
        {"ngb-test 0 -1", "bad dest -1: 0-15 only!\n"},
    };
    // Refused before the backplane is asked anything.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.out, c.text);
        EXPECT_TRUE(sim_ngb_taken().empty());
    }
}

TEST_F(Ngb, TestEndsOnACompareError)
{
    sim_ngb_far_end(3, sim_ngb_far::corrupt);
    kit_shell::typed r = kit_shell::type_line("ngb-test 4");
    // The 0 is the count of good packets: the first echo already differs, and the other three are
    // not sent.
    EXPECT_TRUE(kit_shell::has(r.out, "compare error!\n0\n"));
    EXPECT_EQ(sim_ngb_taken().size(), 1u);
}

TEST_F(Ngb, TestEndsWhenTheTransmitFails)
{
    sim_ngb_far_end(3, sim_ngb_far::drop);
    kit_shell::typed r = kit_shell::type_line("ngb-test 4");
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "0\n");
    // All ten are tries of the first packet; going on after the failure would have made 40.
    EXPECT_EQ(sim_ngb_taken().size(), 10u);
}

TEST_F(Ngb, TestPrintsItsUsageForMoreThanThreeArguments)
{
    kit_shell::typed r = kit_shell::type_line("ngb-test 1 2 3 4");
    EXPECT_EQ(r.out, "ngb-test [<count> [<dest> [<src>]]]\n"
                     "count: number of times to send/recv packets (0 = continuous)\n"
                     " dest: destination slot 0-15\n"
                     "  src: source slot 0-15\n");
}

TEST_F(Ngb, WithoutAnNgBackplaneOnlyTheDumpRuns)
{
    const std::string bad = "BAD - no NG backplane detected (bit 7 reg 196 is ZERO)!\n";
    const std::string old = "NG backplane support disabled\n"
                            "If this is an NG backplane you need to\n"
                            "\tpoke b 195 0x1\n"
                            "\tpoke b 196 0x40\n"
                            "to enable the local FPGA NG bits.\n"
                            "Don't do that on an old backplane!\n";
    // old selects which of the two texts is expected when the detect bit is zero.
    struct {
        const char *line;
        bool old;
        std::string text;
    } cases[] = {
        {"ngb-test 1", false, bad},
        {"ngb-loopback", false, bad},
        {"ngb-test 1", true, old},
        {"ngb-loopback", true, old},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.old ? " old" : " none"));
        fresh();
        // An echoing far end and a waiting packet are set up so that a command that ignored the
        // detection would have something to send and to receive, and be caught.
        sim_ngb_far_end(3, sim_ngb_far::echo);
        sim_ngb_detect(false, c.old);
        sim_ngb_send(ngb_far_packet(1, 3, 6, 0));
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.out, c.text);
        EXPECT_TRUE(sim_ngb_taken().empty());
        // The refusal must be reached by reading alone: a write to any register fails the case.
        for (const sim_log_entry &e : sim_log())
            EXPECT_FALSE(e.kind == 'F' && (e.flags & FPGA_F_WRITE)) << "write of register " << e.offset;
    }
    fresh();
    sim_ngb_detect(false, false);
    // The dump still answers with the detect bit clear, showing the control register as zero.
    kit_shell::typed r = kit_shell::type_line("ngb-dump");
    EXPECT_TRUE(kit_shell::has(r.out, "[196]         ngb_ctrl: 0x00 rdy new\n"));
    EXPECT_TRUE(kit_shell::has(r.out, "rx:\n"));
}

// ---- ngb-loopback --------------------------------------------------------------------

TEST_F(Ngb, LoopbackEchoesEachPacketToItsSourceUntilStopped)
{
    sim_ngb_far_end(7, sim_ngb_far::sink);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 3; i++) {
        // Lengths 6, 46 and 86 with a different fill each, so an echo in the wrong order or cut
        // short is noticed.
        sent.push_back(ngb_far_packet(7, 3, 6 + 40 * i, static_cast<uint8_t>(0x10 + i)));
        sim_ngb_send(sent.back());
    }
    struct sigaction before = {};
    // A null new action only asks for the current one.
    sigaction(SIGINT, nullptr, &before);
    kit_shell::typed r = kit_shell::type_line("ngb-loopback");
    EXPECT_EQ(r.answer, 0);
    // The counter line still says 0 after three echoes: it is not redrawn for each packet. The
    // tests below send 100 to see it change.
    EXPECT_EQ(r.out, "good - detected NG backplane\n"
                     "\rpackets sent: 0, txerror 0, rxerror 0"
                     "\nInterrupted while waiting for packet!");
    ASSERT_EQ(sim_ngb_taken().size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const sim_ngb_packet &echo = sim_ngb_taken()[i];
        EXPECT_EQ(echo.dest, 7);
        std::vector<uint8_t> want = sent[i];
        want[1] = 0x73;  // from 7 to 3, back from 3 to 7
        // The route is part of the CRC, so swapping it changes the last byte as well.
        want.back() = sim_ngb_crc(want.data(), want.size() - 1);
        EXPECT_EQ(echo.bytes, want);
    }
    // SIGINT is the shell's again.
    struct sigaction now = {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
}

TEST_F(Ngb, LoopbackCountsAPacketWithoutALengthAsAReceiveError)
{
    sim_ngb_far_end(7, sim_ngb_far::sink);
    for (int i = 0; i < 100; i++) {
        std::vector<uint8_t> p = ngb_far_packet(7, 3, 6, static_cast<uint8_t>(i));
        if (i == 2)
            p[2] = 0;  // once wrote its CRC before the buffer
        sim_ngb_send(p);
    }
    kit_shell::typed r = kit_shell::type_line("ngb-loopback");
    // The packet with length 0 is not echoed, but it counts among the 100 in the line and as the
    // one receive error. The loop then goes on with the rest.
    EXPECT_EQ(sim_ngb_taken().size(), 99u);
    EXPECT_TRUE(kit_shell::has(r.out, "\rpackets sent: 100, txerror 0, rxerror 1\nInterrupted"));
}

TEST_F(Ngb, LoopbackCountsAFailedEcho)
{
    sim_ngb_far_end(7, sim_ngb_far::drop);
    for (int i = 0; i < 100; i++)
        sim_ngb_send(ngb_far_packet(7, 3, 6, 0));
    kit_shell::typed r = kit_shell::type_line("ngb-loopback");
    // Ten tries for each of 100 packets. The line says 100 sent although every echo failed, so
    // only txerror tells the two apart.
    EXPECT_EQ(sim_ngb_taken().size(), 1000u);
    EXPECT_TRUE(kit_shell::has(r.out, "\rpackets sent: 100, txerror 100, rxerror 0\nInterrupted"));
}

TEST_F(Ngb, LoopbackPrintsItsUsageForAnyArgument)
{
    kit_shell::typed r = kit_shell::type_line("ngb-loopback now");
    EXPECT_EQ(r.out, "ngb-loopback\n\tSend any packet I get back to its source\n");
    EXPECT_TRUE(sim_ngb_taken().empty());
}

// ---- ngb-dump ------------------------------------------------------------------------

TEST_F(Ngb, DumpShowsEveryRegisterWithTheSlotsOfItsBits)
{
    // Values are poked straight into the model. The control register and the pair 204 and 205 are
    // missing here because the queued packet and the busy FIFO set them below.
    const std::pair<uint32_t, uint8_t> regs[] = {
        {195, 0x01}, {197, 0x10}, {198, 0xFF}, {199, 0xFE}, {200, 0x00}, {201, 0x05}, {202, 0x80},
        {203, 0x00}, {206, 0x01}, {207, 0x80}, {208, 0x42}, {209, 0xFF}, {210, 0xFF},
    };
    for (const auto &[reg, v] : regs)
        sim_fpga_poke(reg, 1, v);
    sim_ngb_fifo_busy(9, 1);
    sim_ngb_send(ngb_far_packet(1, 2, 6, 0));
    // First byte of the transmit buffer, so that the line after "tx:" begins with a known value.
    sim_fpga_poke(1536, 1, 0x55);
    kit_shell::typed r = kit_shell::type_line("ngb-dump");
    std::vector<std::string> lines = ngb_lines(r.out);
    ASSERT_GE(lines.size(), 14u);
    EXPECT_EQ(lines[0].substr(0, 2), "@ ");
    // A pair reads as one 16-bit number with the first register high, and bit n is slot n: 0x01
    // and 0x80 make 0x0180, slots 7 and 8. The ack and bp discard lines list the bits that are
    // clear instead, so 0xfffe names slot 0 and 0xffff none.
    const std::vector<std::string> golden = {
        "[195]          ngb_clk: 0x01 nm rst-clk",
        "[196]         ngb_ctrl: 0x8c rdy new rxs rx-ok detect",
        "[197]         ngb_size: 0x10",
        "[198, 199]     ngb_int: 0xfffe (ack):0 ",
        "[200, 201]   ngb_stat0: 0x0005 (good):0 2 ",
        "[202, 203]   ngb_stat1: 0x8000 (done pulse):15 ",
        "[204, 205]   ngb_stat2: 0x0200 (fifo status):9 ",
        "[206, 207] ngb_discard: 0x0180 (discard):7 8 ",
        "[208]        ngb_debug: 0x42",
        "[209, 210]     ngb_int: 0xffff (bp discard): ",
    };
    // The lines starting with "@ " are compared by their first two characters only; the ten
    // register lines between them must match in full.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 11), golden);
    EXPECT_EQ(lines[11].substr(0, 2), "@ ");
    EXPECT_EQ(lines[12], "tx:");
    EXPECT_EQ(lines[13].substr(0, 9), "[000] 55 ");
    // The queued packet, from 1 to 2 and six bytes long: 0x55, route 0x21, length 6 and the zero.
    EXPECT_TRUE(kit_shell::has(r.out, "\nrx:\n[000] 55 21 06 00 "));
}

}  // namespace
