// The MAPS protection commands and the multi-slot test list in-process
// against three GbE switch modules in slots 1-3 (devices 0x20-0x22): the
// transfers each command makes, what the modules hold afterwards, the
// decodes and the side-by-side layout, and bad words, NACKs and short reads.
#include "rigsh/gqz.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "simhw/chassis.h"
#include "simhw/modules/vx520_hbnqz.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Evaluated for its side effect during static initialization, so the call is made before the first
// chassis is built.
const bool maps_own_ipc = (sim_private_ipc(), true);

// The null pointer ends the list; the array carries no count.
const i2c_driver *const maps_sim_drivers[] = {&i2c_sim_driver, nullptr};

// One numbering runs through the tests: mod[i] is the module in slot i + 1 and answers at device
// 0x20 + i, so mod[2] is slot 3 at 0x22.
constexpr uint32_t MAPS_T_SLOTS = 3;
constexpr uint32_t MAPS_T_DEV = 0x20;  // slot 1; slots 2 and 3 are 0x21, 0x22

// What a command printed, and what it answered.
struct maps_run_result {
    std::string out;
    // Whatever rigsh_parse returned. A 0 does not prove that the transfers worked: maps-info
    // answers 0 even when its read is NACKed, so tests check the text as well.
    int rc;
};

// A transfer with a module: device, offset, length, flags and written bytes.
struct maps_xfer {
    uint32_t dev;
    int32_t offset;
    uint32_t len;
    uint32_t flags;
    // Stays empty for a read, whose data is judged through the command's output instead.
    std::vector<uint8_t> bytes;
    // Compares every member, flags included, so a transfer with the right bytes but another speed
    // flag is a mismatch.
    bool operator==(const maps_xfer &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. It rebuilds
// a log entry for the kit's formatter; the members that maps_xfer lacks get fixed fillers.
void PrintTo(const maps_xfer &x, std::ostream *os)
{
    *os << kit_shell::xfer({'I', x.flags, x.dev, x.offset, x.len, 1, x.bytes, 0, 0, {}}, kit_shell::WITH_FLAGS);
}

class GqzMaps : public testing::Test {
protected:
    // Looked up afresh by each SetUp, since the chassis is rebuilt for every test. Through these
    // pointers a test sets and inspects registers without making a transfer, so the log holds only
    // what the commands did.
    sim_hbnqz_block *mod[MAPS_T_SLOTS] = {};

    // The order matters: the chassis must stand before its modules can be looked up and before the
    // driver is probed, and the log is cleared last so that tests count only their own transfers.
    void SetUp() override
    {
        (void)maps_own_ipc;
        sim_begin();
        sim_chassis_desc desc;
        std::string error;
        ASSERT_EQ(0, sim_chassis_parse(R"({"chassis": {"kind": "sbt", "slots": 16}, "management_slot": 16,
                                           "slots": [{"slot": 1, "board_id": 568}, {"slot": 2, "board_id": 568},
                                                     {"slot": 3, "board_id": 568}]})",
                                       &desc, &error))
            << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(desc, &unplaced);
        // The streamed unplaced[0] is evaluated only when the assertion fails, which means the
        // vector has an element.
        ASSERT_TRUE(unplaced.empty()) << unplaced[0];
        for (uint32_t i = 0; i < MAPS_T_SLOTS; i++) {
            mod[i] = sim_hbnqz_of(i + 1);
            ASSERT_NE(mod[i], nullptr);
        }
        ASSERT_EQ(i2c_probe(maps_sim_drivers), 0);
        debug_print = 0;
        rigsh_register_all();
        // The test list and the gqz_written and gqz_read records are globals that outlive a test.
        // Without this reset a list set by one test would still be there for the next, and
        // MultiSlotCommandsNeedAList would depend on the run order.
        test_devid_size = 0;
        gqz_written = {};
        gqz_read = {};
        sim_log_limit(20000);
        sim_log_clear();
    }
    void TearDown() override
    {
        kit_shell::end();
        test_devid_size = 0;
        debug_print = 1;
    }

    // Splits and runs one command line. The words are taken from a writable, null-terminated copy
    // that lives until rigsh_parse has returned. Capturing starts after the split, so the text is
    // the command's own output, and rc is set before the capture is read.
    static maps_run_result run(const std::string &line)
    {
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        char *words[RIGSH_MAX_WORDS + 1];
        int n = rigsh_split(text.data(), words, RIGSH_MAX_WORDS);
        testing::internal::CaptureStdout();
        int rc = rigsh_parse(n, words);
        return {testing::internal::GetCapturedStdout(), rc};
    }

    // The transfers with the modules outside their switch bus (0xD1-0xDB).
    static std::vector<maps_xfer> direct(void)
    {
        std::vector<maps_xfer> out;
        // Leaves out 0xD1-0xDB because commands that reach the switch make many transfers there;
        // those tests look at zbt_log instead. Bytes are kept for writes only, so a logged read
        // compares equal to what rd() builds.
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && e.dev >= MAPS_T_DEV && e.dev < MAPS_T_DEV + MAPS_T_SLOTS &&
                !(e.offset >= 0xD1 && e.offset <= 0xDB))
                out.push_back({e.dev, e.offset, e.len, e.flags,
                               (e.flags & I2C_F_WRITE) ? e.bytes : std::vector<uint8_t>{}});
        return out;
    }

    // Unlike direct(), this includes the switch bus offsets, so a result of 0 shows that a refused
    // command did not touch the modules at all.
    static size_t module_xfers(void)
    {
        size_t n = 0;
        for (const sim_log_entry &e : sim_log())
            n += e.kind == 'I' && e.dev >= MAPS_T_DEV && e.dev < MAPS_T_DEV + MAPS_T_SLOTS;
        return n;
    }

    // Sets event counter k straight in the model, past the write protection a bus write would
    // meet. The sixteen counters lie in two halves: 0-7 at 0x32-0x39 and 8-15 at 0x5E-0x65, so
    // counter 12 is register 0x62.
    static void set_counter(sim_hbnqz_block *m, uint32_t k, uint8_t v)
    {
        m->regs[sim_hbnqz_vlan::maps_counter_reg(k)] = v;
    }
};

// Expected read: it carries the speed flag I2C_F_100, while wr() expects I2C_F_WRITE alone.
maps_xfer rd(uint32_t dev, int32_t offset, uint32_t len)
{
    return {dev, offset, len, I2C_F_100, {}};
}

maps_xfer wr(uint32_t dev, int32_t offset, std::vector<uint8_t> bytes)
{
    // The length must be taken before the move, which leaves the vector's contents unspecified.
    uint32_t len = static_cast<uint32_t>(bytes.size());
    return {dev, offset, len, I2C_F_WRITE, std::move(bytes)};
}

TEST_F(GqzMaps, GroupHoldsTheMapsAndTestListWords)
{
    std::vector<std::string> names;
    for (int i = 0; i < rigsh_count(); i++)
        names.push_back(rigsh_name(i));
    // A count of exactly 1 catches a word registered twice as well as one that is absent.
    for (const char *word : {"maps-info", "maps-ctrl", "maps-hb", "maps-cnt", "maps-port-cnt", "maps-fwd", "maps-pkt",
                             "maps-clr", "gqz-test-devids", "gqz-test-clr", "gqz-test-read"})
        EXPECT_EQ(std::count(names.begin(), names.end(), word), 1) << word;
}

TEST_F(GqzMaps, HeartbeatTimersGoInOneTransferOnlyWhenRxExceedsTx)
{
    // Both timers travel as one two-byte write starting at 0x50, tx first, so 0x51 gets rx. The
    // result line prints the offset in decimal: 80 is 0x50.
    maps_run_result r = run("maps-hb 20 5 1f");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "20 offset 80 count 2: ok (2):\n");
    EXPECT_EQ(direct(), (std::vector<maps_xfer>{wr(0x20, 0x50, {0x05, 0x1F})}));
    EXPECT_EQ(mod[0]->regs[0x50], 0x05);
    EXPECT_EQ(mod[0]->regs[0x51], 0x1F);

    // The usage's maximum is advice: a larger pair still goes.
    sim_log_clear();
    EXPECT_EQ(run("maps-hb 20 20 40").out, "20 offset 80 count 2: ok (2):\n");
    EXPECT_EQ(mod[0]->regs[0x51], 0x40);

    const std::string usage = "usage: maps-hb devid tx-hb rx-hb\nall values are in hex\n"
                              "rx-hb must be greater than tx-hb; units: 0.1 sec\nmax tx/rx: 1f\n";
    // Three refusals: numbers that break the tx/rx rule get that line, a device beyond 0x2f gets
    // the range line, and a wrong word count or an unusable word gets the whole usage. The '5 5'
    // row pins that equal timers are refused too.
    struct {
        const char *line;
        std::string out;
    } refused[] = {
        {"maps-hb 20 5 5", "rx-hb must be greater than tx-hb; units: 0.1 sec\n"},
        {"maps-hb 20 6 5", "rx-hb must be greater than tx-hb; units: 0.1 sec\n"},
        {"maps-hb 30 1 2", "devid must be between 0x20 and 0x2f, inclusive\n"},
        {"maps-hb 20 1", usage},
        {"maps-hb 20 1 100", usage},  // a timer is one byte
        {"maps-hb 20 x 2", usage},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        r = run(c.line);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(module_xfers(), 0u);
    }
}

TEST_F(GqzMaps, ControlByteByMode)
{
    // Master and slave write a fixed byte without looking at the register. Disable reads it first
    // and writes it back changed, so it is the only row with two transfers.
    struct {
        const char *line;
        std::vector<maps_xfer> xfers;
    } cases[] = {
        {"maps-ctrl 20 master", {wr(0x20, 0x4D, {0xC1})}},
        {"maps-ctrl 21 slave", {wr(0x21, 0x4D, {0xC0})}},
        {"maps-ctrl 22 disable", {rd(0x22, 0x4D, 1), wr(0x22, 0x4D, {0x61})}},
    };
    // Disable clears bit 7 and keeps the rest: 0xE1 & 0x7F is the 0x61 expected above. The other
    // bits are set here so that losing one would show.
    mod[2]->regs[0x4D] = 0xE1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        maps_run_result r = run(c.line);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(direct(), c.xfers);
        // The write is the last transfer in each row, so back() gives the device its result line
        // names; offset 77 is 0x4D.
        uint32_t dev = c.xfers.back().dev;
        char line[64];
        snprintf(line, sizeof line, "%x offset 77 count 1: ok (1):\n", dev);
        EXPECT_EQ(r.out, line) << "only the write prints its line";
    }
}

TEST_F(GqzMaps, ControlRefusesOtherModesAndStopsOnAFailedRead)
{
    // With the right number of words but an unknown mode the usage is one line; with a word
    // missing, as in the next call, the line about hex follows it.
    maps_run_result r = run("maps-ctrl 20 x");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out, "usage: maps-ctrl devid master|slave|disable\n");
    r = run("maps-ctrl 20");
    EXPECT_EQ(r.out, "usage: maps-ctrl devid master|slave|disable\ndevid value is in hex\n");
    EXPECT_EQ(run("maps-ctrl 1f master").out, "devid must be between 0x20 and 0x2f, inclusive\n");
    EXPECT_EQ(module_xfers(), 0u);

    // Only one transfer is NACKed and the read uses it up. A write sent after it would go through
    // and appear in the log, where the loop below would catch it.
    sim_nack(TARGET_BACKPLANE, 0x21, 1);
    r = run("maps-ctrl 21 disable");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out, "21 offset 77 count 1: failed (0):\n");
    for (const maps_xfer &x : direct())
        EXPECT_FALSE(x.flags & I2C_F_WRITE) << "a byte that never came is not written back";
}

TEST_F(GqzMaps, InfoDecodesTheMapsRegisters)
{
    // The registers are chosen to tell the fields apart. In 0x4F the top three bits of 0xA1 are
    // the priority, 5, and its low nibble joins 0x4E to form 0x123, which is 291. The state is
    // bits 6:3 of 0x66: 0x28 >> 3 is 5.
    sim_hbnqz_block *m = mod[0];
    m->regs[0x4B] = 0x80;
    m->regs[0x4D] = 0x61;
    m->regs[0x4E] = 0x23;
    m->regs[0x4F] = 0xA1;
    m->regs[0x50] = 0x05;
    m->regs[0x51] = 0x1F;
    sim_hbnqz_vlan::maps_mac(m->regs, SIM_HBNQZ_MAPS_CARD_MAC, 0x0010A4B5C6D7);
    sim_hbnqz_vlan::maps_mac(m->regs, SIM_HBNQZ_MAPS_PEER_MAC, 0x01005E000102);
    m->regs[0x66] = 0x28;
    // Turned on so that the 0 checked after the command is the command's doing.
    debug_print = 1;
    maps_run_result r = run("maps-info 20");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(debug_print, 0);
    // One read covers the whole block: 0x4B to 0x66 is 28 registers, with the card MAC from 0x52,
    // the MAPS MAC from 0x58 and the upper half of the event counters between them and the state.
    EXPECT_EQ(direct(), (std::vector<maps_xfer>{rd(0x20, 0x4B, 28)}));
    // rfind with position 0 can match only at the start, so this is a prefix test. The dump shows
    // the raw bytes in register order, before the decode.
    EXPECT_EQ(r.out.rfind("20 offset 75 count 28: ok (28):\nread:\n[4b] 80 00 61 23 a1 05 1f ", 0), 0u) << r.out;
    const std::string decode = "\nLink status     SFP1: 1 SFP0: 0\n"
                               "Ctrl            MAPS status=enabled ovr:1 HB-start=0\n"
                               "VlanId          a1 23 (priority=5, vid=291)\n"
                               "HeartBeat Timer Tx: 05(5) Rx: 1f(31)\n"
                               "Card MAC        00-10-a4-b5-c6-d7\n"
                               "MAPS MAC        01-00-5e-00-01-02\n"
                               "State           slave_link1_prefw(waiting)\n";
    // Without this check a shorter output would make the unsigned difference below wrap, and
    // substr would throw.
    ASSERT_GE(r.out.size(), decode.size());
    EXPECT_EQ(r.out.substr(r.out.size() - decode.size()), decode);
}

TEST_F(GqzMaps, InfoNamesEveryStateAndNoneOutsideTheTable)
{
    // The state is (reg >> 3) & 0xF, so neighbouring bits must not count: 0x87 sets only bit 7 and
    // bits 2-0 and is still state 0, and 0x4C is state 9. 0x58 and 0x78 give 11 and 15, which have
    // no name and print as a number.
    struct {
        uint8_t reg;
        const char *state;
    } cases[] = {
        {0x00, "idle(good)"},          {0x08, "master_idle(good)"},     {0x50, "master_fail_HB(bad)"},
        {0x87, "idle(good)"},          {0x58, "unknown(11)"},           {0x78, "unknown(15)"},
        {0x4C, "master_rcv_slv_fail(bad)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        mod[0]->regs[0x66] = c.reg;
        maps_run_result r = run("maps-info 20");
        EXPECT_TRUE(kit_shell::has(r.out, std::string("State           ") + c.state + "\n")) << r.out;
    }
}

TEST_F(GqzMaps, InfoShowsZerosForBytesThatDidNotCome)
{
    // Nonzero values in the module make sure that the zeros printed below come from the failed
    // read and not from the registers.
    mod[1]->regs[0x4B] = 0xC0;
    mod[1]->regs[0x4F] = 0xA1;
    mod[1]->regs[0x66] = 0x28;
    sim_nack(TARGET_BACKPLANE, 0x21, 1);
    maps_run_result r = run("maps-info 21");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out.rfind("21 offset 75 count 28: failed (0):\n", 0), 0u) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "Link status     SFP1: 0 SFP0: 0\n"));
    EXPECT_TRUE(kit_shell::has(r.out, "VlanId          00 00 (priority=0, vid=0)\n"));
    EXPECT_TRUE(kit_shell::has(r.out, "Card MAC        00-00-00-00-00-00\n"));
    EXPECT_TRUE(kit_shell::has(r.out, "State           idle(good)\n"));

    // A short read keeps what came and zeroes the rest.
    sim_short(TARGET_BACKPLANE, 0x21, 4, 1);
    // The four bytes that arrive are 0x4B-0x4E. Link status 0xC0 therefore decodes as both links
    // up, from bits 7 and 6, while the 0xA1 in 0x4F is lost.
    r = run("maps-info 21");
    EXPECT_EQ(r.out.rfind("21 offset 75 count 28: failed (4):\n", 0), 0u) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "Link status     SFP1: 1 SFP0: 1\n"));
    EXPECT_TRUE(kit_shell::has(r.out, "VlanId          00 00 (priority=0, vid=0)\n")) << "0x4F is byte 5";
}

TEST_F(GqzMaps, CountersAreNamedInOrder)
{
    // Each counter gets its own value, so a swapped name or half would show. Counter 13 then gets
    // 0x02 to stand out of the sequence.
    for (uint32_t k = 0; k < 16; k++)
        set_counter(mod[0], k, static_cast<uint8_t>(0x10 + k));
    set_counter(mod[0], 13, 0x02);
    maps_run_result r = run("maps-cnt 20");
    EXPECT_EQ(r.rc, 0);
    // Two reads of eight, counters 0-7 first; the dump and the names then follow counter order
    // across both halves.
    EXPECT_EQ(direct(), (std::vector<maps_xfer>{rd(0x20, 0x32, 8), rd(0x20, 0x5E, 8)}));
    EXPECT_EQ(r.out.rfind("read:\n[5e] 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 02 1e 1f ", 0), 0u) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "\n  10      count of HB's\n"));
    EXPECT_TRUE(kit_shell::has(r.out, "\n  13      slave send link down msg DUE TO ABNORAM\n"));
    EXPECT_TRUE(kit_shell::has(r.out, "\n  02      master fail due to no recive of HB's\n"));
    EXPECT_TRUE(r.out.ends_with("  1f      slave move from prefw due to Flush - Normal\n"));

    // The half that did not come reads as zeros.
    sim_nack(TARGET_BACKPLANE, 0x20, 1);
    // The single NACK falls on the first read, 0x32, so counters 0-7 print 00. Counter 13 comes
    // with the second read, from 0x5E, and keeps its 02.
    r = run("maps-cnt 20");
    EXPECT_TRUE(kit_shell::has(r.out, "\n  00      count of HB's\n")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "\n  02      master fail due to no recive of HB's\n"));
}

TEST_F(GqzMaps, SwitchCounterCommandsReadTheirRegisters)
{
    sim_hbnqz_block *m = mod[0];
    // An output line repeats the three numbers given to zbt_set and then the 32-bit value.
    // Registers not set here are expected to read as zero.
    m->zbt_set(1, 6, 0x50, 0x00000102);
    m->zbt_set(1, 7, 0x51, 0xA0B0C0D0);
    m->zbt_set(2, 0, 0x87, 0x00000087);
    struct {
        const char *line;
        std::string out;
    } cases[] = {
        {"maps-port-cnt 20", "1 6 50 00000102\n1 6 51 00000000\n1 7 50 00000000\n1 7 51 A0B0C0D0\n"},
        {"maps-pkt 20", "1 7 50 00000000\n1 7 51 A0B0C0D0\n"},
        {"maps-fwd 20", "2 0 80 00000000\n2 0 81 00000000\n2 0 82 00000000\n2 0 83 00000000\n"
                        "2 0 84 00000000\n2 0 85 00000000\n2 0 86 00000000\n2 0 87 00000087\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        debug_print = 1;
        maps_run_result r = run(c.line);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, c.out) << "the trace is off before the first access";
        EXPECT_EQ(debug_print, 0);
    }
}

TEST_F(GqzMaps, ClearZeroesEventAndPortCountersAndLeavesTheTraceOff)
{
    sim_hbnqz_block *m = mod[0];
    for (uint32_t k = 0; k < 16; k++)
        set_counter(m, k, 0x33);
    // The counters at 0x50 and 0x51 are filled for both subs that the command must clear; sub 5
    // below is filled as a control and must survive.
    for (uint32_t sub : {6u, 7u}) {
        m->zbt_set(1, sub, 0x50, 0x11);
        m->zbt_set(1, sub, 0x51, 0x22);
    }
    m->zbt_set(1, 5, 0x50, 0x55);
    debug_print = 1;
    maps_run_result r = run("maps-clr 20");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "20 offset 94 count 1: ok (1):\n");
    EXPECT_EQ(debug_print, 0);
    // A single write of 1 to 0x5E clears all sixteen event counters, including the half at 0x32.
    // The port clears go over the switch bus, which direct() leaves out, so they are checked in
    // zbt_log.
    EXPECT_EQ(direct(), (std::vector<maps_xfer>{wr(0x20, 0x5E, {0x01})}));
    for (uint32_t k = 0; k < 16; k++)
        EXPECT_EQ(m->regs[sim_hbnqz_vlan::maps_counter_reg(k)], 0) << "counter " << k;
    // gqzmw 20 1 6 52 0 0 0 1 and gqzmw 20 1 7 52 0 0 0 1: address bytes, then data bits 7-0 first.
    ASSERT_EQ(m->zbt_log.size(), 2u);
    EXPECT_EQ(m->zbt_log[0].cmd, 0x01);
    // The address bytes fit (1 << 12 | 6 << 8 | 0x52) << 1 = 0x2CA4, sent low byte first as A4 2C.
    // Sub 7 gives 0x2EA4. The value 1 follows, also low byte first.
    EXPECT_EQ(m->zbt_log[0].bytes, (std::vector<uint8_t>{0xA4, 0x2C, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(m->zbt_log[1].bytes, (std::vector<uint8_t>{0xA4, 0x2E, 0x01, 0x00, 0x00, 0x00}));
    for (uint32_t sub : {6u, 7u}) {
        EXPECT_EQ(m->zbt_get(1, sub, 0x50), 0u);
        EXPECT_EQ(m->zbt_get(1, sub, 0x51), 0u);
    }
    EXPECT_EQ(m->zbt_get(1, 5, 0x50), 0x55u) << "the other ports keep theirs";
}

TEST_F(GqzMaps, BadWordsGetTheirUsageAndTouchNothing)
{
    const std::string devid_hex = "devid value is in hex\n", all_hex = "all values are in hex\n";
    const std::string range = "devid must be between 0x20 and 0x2f, inclusive\n";
    // A word that is not hex, or a wrong number of words, gets the command's usage. A number that
    // parses but lies outside 0x20-0x2f, such as 2 or 70, gets the range line instead.
    struct {
        const char *line;
        std::string out;
    } cases[] = {
        {"maps-info", "usage: maps-info devid\n" + devid_hex},
        {"maps-info 20 1", "usage: maps-info devid\n" + devid_hex},
        {"maps-info 30", range},
        {"maps-cnt zz", "usage: maps-cnt devid\n" + devid_hex},
        {"maps-port-cnt", "usage: maps-port-cnt devid\n" + devid_hex},
        {"maps-fwd 2", range},
        {"maps-pkt", "usage: maps-pkt devid\n" + devid_hex},
        {"maps-clr", "usage: maps-clr devid\n" + all_hex},
        {"maps-clr 70", range},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        // Set again for every row, because the row before has turned it off.
        debug_print = 1;
        maps_run_result r = run(c.line);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(module_xfers(), 0u);
        EXPECT_EQ(debug_print, 0) << "every MAPS command turns the trace off";
    }
}

TEST_F(GqzMaps, TestListIsReplacedWholeOrNotAtAll)
{
    const std::string usage = "usage: gqz-test-devids master-devid slave-devid slave-devid ....\n"
                              "ALL VALUES ARE IN HEX\n";
    // This list must survive each refusal below unchanged.
    EXPECT_EQ(run("gqz-test-devids 20 21 22").rc, 0);
    ASSERT_EQ(test_devid_size, 3);
    // The bad word comes after good ones on purpose. A command that stored words as it parsed them
    // would leave 0x2f in test_devid[0] after '2f 1f'. The long row has sixteen devices, one over
    // the limit.
    struct {
        const char *line;
        std::string out;
    } refused[] = {
        {"gqz-test-devids 20 31 22", "devids must be between 0x20 and 0x2f, inclusive\n"},
        {"gqz-test-devids 2f 1f", "devids must be between 0x20 and 0x2f, inclusive\n"},
        {"gqz-test-devids 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f",
         "Can't have more than 15 devids.\n" + usage},
        {"gqz-test-devids", usage},
        {"gqz-test-devids 20 x", usage},
    };
    debug_print = 1;
    for (const auto &c : refused) {
        SCOPED_TRACE(c.line);
        maps_run_result r = run(c.line);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(test_devid_size, 3);
        EXPECT_EQ(test_devid[0], 0x20u);
        EXPECT_EQ(test_devid[1], 0x21u);
        EXPECT_EQ(test_devid[2], 0x22u);
    }
    EXPECT_EQ(debug_print, 1) << "the multi-slot commands leave the trace alone";

    // Fifteen is still accepted, and a shorter list then replaces a longer one entirely instead of
    // overwriting its start.
    EXPECT_EQ(run("gqz-test-devids 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e").rc, 0);
    EXPECT_EQ(test_devid_size, 15);
    EXPECT_EQ(run("gqz-test-devids 2f").rc, 0);
    EXPECT_EQ(test_devid_size, 1);
    EXPECT_EQ(test_devid[0], 0x2Fu);
    // Setting the list only records numbers. It makes no transfer, even for devices such as 0x2f
    // that have no module in this chassis.
    EXPECT_EQ(module_xfers(), 0u);
}

TEST_F(GqzMaps, MultiSlotCommandsNeedAList)
{
    // SetUp left the list empty. Both commands must refuse before any transfer, each with its own
    // closing word.
    maps_run_result r = run("gqz-test-read");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out, "Issue 'gqz-test-devids' to indicate which slots to read.\n");
    r = run("gqz-test-clr");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out, "Issue 'gqz-test-devids' to indicate which slots to clear.\n");
    EXPECT_EQ(module_xfers(), 0u);
}

TEST_F(GqzMaps, TestReadLaysTheModulesSideBySide)
{
    // Slot 1 counts 00-0f, so the two halves cannot be mistaken for each other. Slot 3 marks the
    // first counter of each half, 0 and 8, and slot 2 stays at zero between them.
    for (uint32_t k = 0; k < 16; k++)
        set_counter(mod[0], k, static_cast<uint8_t>(k));
    set_counter(mod[2], 0, 0x55);
    set_counter(mod[2], 8, 0xAA);
    const uint8_t state[] = {0x08, 0x18, 0x28}, link[] = {0xC0, 0x80, 0x00};
    for (uint32_t i = 0; i < MAPS_T_SLOTS; i++) {
        mod[i]->regs[0x66] = state[i];
        mod[i]->regs[0x4B] = link[i];
    }
    mod[0]->regs[0x30] = 0x01;
    mod[0]->regs[0x31] = 0x02;
    mod[2]->regs[0x30] = 0x0A;
    mod[2]->regs[0x31] = 0x0B;
    run("gqz-test-devids 20 21 22");
    debug_print = 1;
    sim_log_clear();
    maps_run_result r = run("gqz-test-read");
    EXPECT_EQ(r.rc, 0);
    const std::string title = " (0x5e=94  0x32=50 Master/Slave 8 bit counters)\n";
    const std::string changed = "  reg 48,49 8-bit link status changed counter.\n";
    // The layout has three parts: a counter block per module, then registers 0x66 and 0x4B with
    // one column per module, then the two bytes at 0x30 per module. Registers are shown raw, so
    // state 5 appears as 28.
    EXPECT_EQ(r.out, "\n 20" + title + "[0x5e]: 08 09 0a 0b 0c 0d 0e 0f \n[0x32]: 00 01 02 03 04 05 06 07 \n" +
                         "\n 21" + title + "[0x5e]: 00 00 00 00 00 00 00 00 \n[0x32]: 00 00 00 00 00 00 00 00 \n" +
                         "\n 22" + title + "[0x5e]: aa 00 00 00 00 00 00 00 \n[0x32]: 55 00 00 00 00 00 00 00 \n" +
                         "\n20 21 22 \n08 18 28    :[0x66] reg 102 bits 6:3 MAPS state machine\n\n"
                         "20 21 22 \nc0 80 00    :[0x4b] reg 75 bits 5:7 link status\n"
                         "\n 20 \n[0x30]: 01 02" + changed + "\n 21 \n[0x30]: 00 00" + changed +
                         "\n 22 \n[0x30]: 0a 0b" + changed + "\n");
    EXPECT_EQ(debug_print, 1);
    std::vector<maps_xfer> expected;
    // The counters are read module by module, 0x5E before 0x32, which is the reverse of maps-cnt.
    // The remaining registers are read one at a time across all modules, as the nested loop below
    // builds them.
    for (uint32_t dev = 0x20; dev <= 0x22; dev++) {
        expected.push_back(rd(dev, 0x5E, 8));
        expected.push_back(rd(dev, 0x32, 8));
    }
    for (auto [reg, len] : {std::pair{0x66, 1u}, {0x4B, 1u}, {0x30, 2u}})
        for (uint32_t dev = 0x20; dev <= 0x22; dev++)
            expected.push_back(rd(dev, reg, len));
    EXPECT_EQ(direct(), expected);
}

TEST_F(GqzMaps, TestReadShowsZerosForAModuleThatDoesNotAnswer)
{
    // All modules get the same values and the silent one sits between two that answer. A buffer
    // carried over from device 0x20 would show up as 77, 18 or c0 in the row of 0x21.
    for (uint32_t i = 0; i < MAPS_T_SLOTS; i++) {
        set_counter(mod[i], 0, 0x77);
        mod[i]->regs[0x66] = 0x18;
        mod[i]->regs[0x4B] = 0xC0;
        mod[i]->regs[0x30] = 0x03;
    }
    run("gqz-test-devids 20 21 22");
    // A large count, because every read of this device must fail: gqz-test-read makes five of them
    // per module.
    sim_nack(TARGET_BACKPLANE, 0x21, 100);
    maps_run_result r = run("gqz-test-read");
    EXPECT_EQ(r.rc, 0);
    EXPECT_FALSE(kit_shell::has(r.out, "offset")) << "no result lines";
    EXPECT_TRUE(kit_shell::has(r.out, "\n 21 (0x5e=94  0x32=50 Master/Slave 8 bit counters)\n"
                                      "[0x5e]: 00 00 00 00 00 00 00 00 \n[0x32]: 00 00 00 00 00 00 00 00 \n"));
    EXPECT_TRUE(kit_shell::has(r.out, "\n 22 (0x5e=94  0x32=50 Master/Slave 8 bit counters)\n"
                                      "[0x5e]: 00 00 00 00 00 00 00 00 \n[0x32]: 77 00 00 00 00 00 00 00 \n"));
    EXPECT_TRUE(kit_shell::has(r.out, "\n20 21 22 \n18 00 18    :[0x66]"));
    EXPECT_TRUE(kit_shell::has(r.out, "\n20 21 22 \nc0 00 c0    :[0x4b]"));
    EXPECT_TRUE(kit_shell::has(r.out, "\n 21 \n[0x30]: 00 00  reg 48,49"));
    EXPECT_TRUE(kit_shell::has(r.out, "\n 22 \n[0x30]: 03 00  reg 48,49"));
}

TEST_F(GqzMaps, TestClearClearsEveryListedModuleThenTheirPorts)
{
    // One counter from each half is filled, 3 at 0x35 and 12 at 0x62, and one port counter for
    // each of the two subs, so a clear that misses a part is noticed.
    for (uint32_t i = 0; i < MAPS_T_SLOTS; i++) {
        set_counter(mod[i], 3, 0x44);
        set_counter(mod[i], 12, 0x45);
        mod[i]->zbt_set(1, 6, 0x50, 0x99);
        mod[i]->zbt_set(1, 7, 0x51, 0x98);
        mod[i]->zbt_log.clear();
    }
    // Listed against slot order, with slot 2 left out, so the checks below tell list order from
    // slot order and show that an unlisted module is spared.
    run("gqz-test-devids 22 20");
    maps_run_result r = run("gqz-test-clr");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "22 offset 94 count 1: ok (1):\n20 offset 94 count 1: ok (1):\n");
    EXPECT_EQ(direct(), (std::vector<maps_xfer>{wr(0x22, 0x5E, {0x01}), wr(0x20, 0x5E, {0x01})}));

    // Both counter clears come first, then the module's two port clears, module by module.
    std::vector<uint32_t> order;
    // Each port clear shows here as one write at 0xD1, so those writes mark its place among the
    // 0x5E writes. Device and offset are packed into one number: 0x22 and 0x5E give 0x225E.
    for (const sim_log_entry &e : sim_log())
        if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && (e.offset == 0x5E || e.offset == 0xD1))
            order.push_back(e.dev << 8 | static_cast<uint32_t>(e.offset));
    EXPECT_EQ(order, (std::vector<uint32_t>{0x225E, 0x205E, 0x22D1, 0x22D1, 0x20D1, 0x20D1}));
    for (uint32_t i : {0u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mod[i]->regs[sim_hbnqz_vlan::maps_counter_reg(3)], 0);
        EXPECT_EQ(mod[i]->regs[sim_hbnqz_vlan::maps_counter_reg(12)], 0);
        EXPECT_EQ(mod[i]->zbt_get(1, 6, 0x50), 0u);
        EXPECT_EQ(mod[i]->zbt_get(1, 7, 0x51), 0u);
        ASSERT_EQ(mod[i]->zbt_log.size(), 2u);
    }
    EXPECT_EQ(mod[1]->regs[sim_hbnqz_vlan::maps_counter_reg(3)], 0x44) << "the unlisted module keeps its counters";
    EXPECT_EQ(mod[1]->zbt_get(1, 6, 0x50), 0x99u);
}

// Checks the simulated module itself, since the clear tests above prove something only if the
// counters cannot be changed by an ordinary write.
TEST_F(GqzMaps, ModelKeepsItsMapsRegistersAgainstWrites)
{
    sim_hbnqz_block *m = mod[1];
    // Counter 0 is register 0x32 and counter 9 is 0x5F, so each half has one value to lose.
    set_counter(m, 0, 0x12);
    set_counter(m, 9, 0x34);
    m->regs[0x4B] = 0x40;
    m->regs[0x58] = 0x5D;
    run("i2cw 21 32 ff");
    // Writing 2 to the clear register must do nothing; the same write with 1, at the end, clears
    // both halves.
    run("i2cw 21 5e 2");
    run("i2cw 21 4b 0");
    run("i2cw 21 58 0");
    run("i2cw 21 52 aa");
    EXPECT_EQ(m->regs[0x32], 0x12);
    EXPECT_EQ(m->regs[0x5F], 0x34);
    EXPECT_EQ(m->regs[0x4B], 0x40);
    EXPECT_EQ(m->regs[0x58], 0x5D) << "the MAPS MAC is the module's";
    EXPECT_EQ(m->regs[0x52], 0xAA) << "the card MAC is the driver's";
    run("i2cw 21 5e 1");
    EXPECT_EQ(m->regs[0x32], 0);
    EXPECT_EQ(m->regs[0x5F], 0);
    EXPECT_EQ(m->regs[0x4B], 0x40) << "only the event counters clear";
}

}  // namespace
