// The XSVF player against the TAP model: hand-made command streams, and the
// "fpga" command with its files and the processor's port registers.
#include "rigsh/rigsh.h"
#include "rigsh/xilinx-load.h"

#include "libhearth/byteorder.h"
#include "libhearth/env.h"
#include "tap_model.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#ifdef RIGSH_ZLIB
#include <zlib.h>
#endif

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using tm_ = tap_model;

// Command bytes, spelled out so that the tests do not borrow the player's.
constexpr uint8_t C_XCOMPLETE = 0, C_XTDOMASK = 1, C_XSIR = 2, C_XSDR = 3, C_XRUNTEST = 4, C_XREPEAT = 7,
                  C_XSDRSIZE = 8, C_XSDRTDO = 9, C_XSETSDRMASKS = 10, C_XSDRINC = 11, C_XSDRB = 12, C_XSDRE = 14,
                  C_XSDRTDOE = 17, C_XSTATE = 18, C_XENDIR = 19, C_XENDDR = 20, C_XSIR2 = 21, C_XCOMMENT = 22,
                  C_XWAIT = 23;

// Multi-byte operands go into the stream most significant byte first, so a length of 32 becomes 00
// 00 00 20.
bytes xsvf_be32(uint32_t v)
{
    uint8_t b[4];
    put_be32(b, v);
    return bytes(b, b + 4);
}

// Each braced part becomes a vector of its own. A part such as {C_XSDRSIZE} is one byte holding 8,
// not eight zero bytes, because braces choose the element-list constructor.
bytes xsvf_cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Select IDCODE, then read it and compare under an all-ones mask.
bytes xsvf_idcode_check(uint32_t expected)
{
    // The size has to come before the mask and the scan, since their operands carry no length of
    // their own: at 32 bits each is four bytes. The whole check is 22 bytes long and has no
    // XCOMPLETE, which the caller appends.
    return xsvf_cat({{C_XSIR, 6, tm_::IDCODE_INSTRUCTION}, {C_XSDRSIZE}, xsvf_be32(32), {C_XTDOMASK},
                     xsvf_be32(0xFFFFFFFF), {C_XSDRTDO}, xsvf_be32(0), xsvf_be32(expected)});
}

// Read position over a stream that somebody else owns: the vector behind data has to outlive the
// playing.
struct xsvf_memory {
    const bytes *data;
    // Index of the next byte to hand out, which is also the number of bytes handed out so far.
    size_t at;
    size_t reads;
};

// The callback returns 0 with a byte stored, or -1 at the end. At the end neither the byte nor the
// position changes, so asking again gives -1 again.
int xsvf_memory_read(void *ctx, uint8_t *byte)
{
    auto *m = static_cast<xsvf_memory *>(ctx);
    m->reads++;
    if (m->at >= m->data->size())
        return -1;
    *byte = (*m->data)[m->at++];
    return 0;
}

// Plays streams from memory into a modelled TAP. The model keeps its logs from one play to the
// next within a test, so a test that plays several streams assigns a fresh tap_model in between.
class XsvfPlayer : public testing::Test {
protected:
    tap_model tap;
    size_t consumed = 0;

    // Plays one stream without limits and returns the player's error code. How far the stream was
    // read is left in consumed, also when the player gave up early.
    int play(const bytes &stream)
    {
        jtag_port port = tap.port();
        xsvf_memory m = {&stream, 0, 0};
        xsvf_source src = {xsvf_memory_read, &m};
        int rc = xsvf_play(&port, &src, nullptr);
        consumed = m.at;
        return rc;
    }

    // TMS of the edges after the reset's six.
    std::vector<int> tms_after_reset() const
    {
        // With fewer than six edges there is nothing after the reset, and begin() + 6 would lie
        // beyond the end of the log.
        return tap.tms.size() < 6 ? std::vector<int>{} : std::vector<int>(tap.tms.begin() + 6, tap.tms.end());
    }
};

// The player resets the TAP by itself before the first command, which makes six edges. XSTATE 0
// asks for the same reset again, so twelve ones are logged in all.
TEST_F(XsvfPlayer, ResetIsSixEdgesWithTmsHighAndXstateZeroRepeatsThem)
{
    EXPECT_EQ(play({C_XSTATE, 0, C_XCOMPLETE}), XSVF_ERROR_NONE);
    EXPECT_EQ(tap.tms, std::vector<int>(12, 1));
    EXPECT_EQ(tap.state, tm_::TEST_LOGIC_RESET);
}

// Each case compares the exact TMS sequence and not just the final state, because a detour could
// pass through Capture or Update and still end in the right place.
TEST_F(XsvfPlayer, WalksTheDiagramTowardsTheTarget)
{
    struct walk {
        const char *name;
        bytes stream;
        std::vector<int> tms;
        int state;
    };
    // Shift-IR as an example: 0 enters Run-Test/Idle, 1 and 1 pass Select-DR-Scan and
    // Select-IR-Scan, 0 is Capture-IR and the last 0 Shift-IR. In the second Pause-DR case the
    // further 1, 1, 1, 0, 1, 0 are Exit2, Update, Select, Capture, Exit1 and Pause.
    const walk walks[] = {
        {"reset to Shift-IR", {C_XSTATE, tm_::SHIFT_IR, C_XCOMPLETE}, {0, 1, 1, 0, 0}, tm_::SHIFT_IR},
        {"reset to Pause-DR", {C_XSTATE, tm_::PAUSE_DR, C_XCOMPLETE}, {0, 1, 0, 1, 0}, tm_::PAUSE_DR},
        {"Pause-DR again goes round through Exit2 and Update",
         {C_XSTATE, tm_::PAUSE_DR, C_XSTATE, tm_::PAUSE_DR, C_XCOMPLETE},
         {0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0},
         tm_::PAUSE_DR},
        {"Pause-IR to Exit2-IR and on to Shift-IR",
         {C_XSTATE, tm_::PAUSE_IR, C_XSTATE, tm_::EXIT2_IR, C_XSTATE, tm_::SHIFT_IR, C_XCOMPLETE},
         {0, 1, 1, 0, 1, 0, 1, 0},
         tm_::SHIFT_IR},
        {"Shift-IR to Run-Test/Idle through Update-IR",
         {C_XSTATE, tm_::SHIFT_IR, C_XSTATE, tm_::RUN_TEST_IDLE, C_XCOMPLETE},
         {0, 1, 1, 0, 0, 1, 1, 0},
         tm_::RUN_TEST_IDLE},
        {"Run-Test/Idle stays", {C_XSTATE, 1, C_XSTATE, 1, C_XCOMPLETE}, {0}, tm_::RUN_TEST_IDLE},
        {"Update-DR to Select-IR-Scan", {C_XSTATE, tm_::UPDATE_DR, C_XSTATE, tm_::SELECT_IR_SCAN, C_XCOMPLETE},
         {0, 1, 0, 1, 1, 1, 1}, tm_::SELECT_IR_SCAN},
    };
    for (const walk &w : walks) {
        SCOPED_TRACE(w.name);
        // A fresh model for each case: tms_after_reset drops the first six edges of the log, so
        // edges of an earlier case would be taken for this one's.
        tap = tap_model();
        EXPECT_EQ(play(w.stream), XSVF_ERROR_NONE);
        EXPECT_EQ(tms_after_reset(), w.tms);
        EXPECT_EQ(tap.state, w.state);
    }
}

TEST_F(XsvfPlayer, ReadsTheIdcodeThroughIrAndDrShifts)
{
    EXPECT_EQ(play(xsvf_cat({xsvf_idcode_check(tm_::IDCODE), {C_XCOMPLETE}})), XSVF_ERROR_NONE);
    // 0x09 went in least significant bit first: reversed it would be 0x24.
    EXPECT_EQ(tap.ir_updates, std::vector<uint32_t>{tm_::IDCODE_INSTRUCTION});
    // The log holds what was shifted in on TDI, here 32 zeros. The IDCODE itself came out on TDO,
    // and the return code above says that it matched.
    EXPECT_EQ(tap.dr_scans, std::vector<uint64_t>{0});
    EXPECT_EQ(tap.state, tm_::RUN_TEST_IDLE);
}

TEST_F(XsvfPlayer, ShiftsMultiByteVectorsFromTheLastByteThroughBypass)
{
    // BYPASS delays TDI by one bit behind a captured 0.
    bytes scan = xsvf_cat({{C_XSIR, 6, 0x3F, C_XSDRSIZE}, xsvf_be32(16), {C_XTDOMASK, 0xFF, 0xFF}});
    // The scan sends 0x8421 and expects 0x0842. The captured 0 comes out first, every bit sent
    // appears one place higher, and the top bit is still in the bypass register when the scan
    // ends: 0x8421 << 1 is 0x10842, cut to 16 bits.
    EXPECT_EQ(play(xsvf_cat({scan, {C_XSDRTDO, 0x84, 0x21, 0x08, 0x42, C_XCOMPLETE}})), XSVF_ERROR_NONE);
    EXPECT_EQ(tap.dr_scans, std::vector<uint64_t>{0x8421});

    tap = tap_model();
    // Expecting the same 0x8421 that was sent ignores the delay of one bit, so the comparison has
    // to fail.
    EXPECT_EQ(play(xsvf_cat({scan, {C_XSDRTDO, 0x84, 0x21, 0x84, 0x21, C_XCOMPLETE}})), XSVF_ERROR_TDOMISMATCH);
}

TEST_F(XsvfPlayer, MismatchesEndWithTheRetryCodes)
{
    // Flipping bit 8 of the expected value makes a mismatch in exactly one bit.
    bytes wrong = xsvf_idcode_check(tm_::IDCODE ^ 0x100);
    // With a repeat count of 0 the first mismatch is final and comes back as the plain mismatch
    // code, not as exhausted retries.
    EXPECT_EQ(play(xsvf_cat({{C_XREPEAT, 0}, wrong, {C_XCOMPLETE}})), XSVF_ERROR_TDOMISMATCH);
    EXPECT_EQ(tap.dr_updates.size(), 1u);

    // Three retries through Pause-DR, each with a quarter more run-test time.
    tap = tap_model();
    EXPECT_EQ(play(xsvf_cat({{C_XREPEAT, 3, C_XRUNTEST}, xsvf_be32(8), wrong, {C_XCOMPLETE}})),
              XSVF_ERROR_MAXRETRIES);
    // Every edge logs a state, and each comparison adds 0 or 1. Capture-DR lasts a single edge, so
    // its count is the number of scans tried.
    int captures = 0, pauses = 0;
    for (int s : tap.states) {
        captures += s == tm_::CAPTURE_DR;
        pauses += s == tm_::PAUSE_DR;
    }
    // Four scans are the first attempt and three retries. Pause-DR is counted three times because
    // it is passed before a retry, not before the first attempt.
    EXPECT_EQ(captures, 4);
    EXPECT_EQ(pauses, 3);

    // The mask hides the wrong bit.
    tap = tap_model();
    // 0xFFFFFEFF has bit 8 clear, the same bit that the exclusive-or with 0x100 turns over in the
    // expected value, so the remaining 31 bits agree.
    bytes masked = xsvf_cat({{C_XSIR, 6, tm_::IDCODE_INSTRUCTION, C_XSDRSIZE}, xsvf_be32(32), {C_XTDOMASK},
                             xsvf_be32(0xFFFFFEFF), {C_XSDRTDO}, xsvf_be32(0), xsvf_be32(tm_::IDCODE ^ 0x100)});
    EXPECT_EQ(play(xsvf_cat({masked, {C_XCOMPLETE}})), XSVF_ERROR_NONE);
}

// Every refusal has its own error code, and the cases that run out of input are kept apart from
// those that the player stops itself.
TEST_F(XsvfPlayer, RefusesIllegalCommandsStatesAndOverlongVectors)
{
    struct bad {
        const char *name;
        bytes stream;
        int error;
    };
    // 0xDAC8 is 56,008, one byte more than the longest vector. The length 2^32-1 matters because
    // rounding it up to bytes in 32 bits, (n + 7) / 8, would wrap round to 0 and pass a plain size
    // check.
    const bad cases[] = {
        {"command 5", {5, C_XCOMPLETE}, XSVF_ERROR_ILLEGALCMD},
        {"command 6", {6, C_XCOMPLETE}, XSVF_ERROR_ILLEGALCMD},
        {"command 24", {24, C_XCOMPLETE}, XSVF_ERROR_ILLEGALCMD},
        {"command 255", {255, C_XCOMPLETE}, XSVF_ERROR_ILLEGALCMD},
        {"XENDIR 2", {C_XENDIR, 2, C_XCOMPLETE}, XSVF_ERROR_ILLEGALSTATE},
        {"XENDDR 2", {C_XENDDR, 2, C_XCOMPLETE}, XSVF_ERROR_ILLEGALSTATE},
        {"XSTATE 16", {C_XSTATE, 16, C_XCOMPLETE}, XSVF_ERROR_ILLEGALSTATE},
        {"Exit2-DR not from Pause-DR", {C_XSTATE, tm_::EXIT2_DR, C_XCOMPLETE}, XSVF_ERROR_ILLEGALSTATE},
        {"Exit2-IR not from Pause-IR", {C_XSTATE, tm_::EXIT2_IR, C_XCOMPLETE}, XSVF_ERROR_ILLEGALSTATE},
        {"XWAIT in state 200", {C_XWAIT, 200, 1, 0, 0, 0, 1, C_XCOMPLETE}, XSVF_ERROR_ILLEGALSTATE},
        {"XSIR2 of 56,008 bits", {C_XSIR2, 0xDA, 0xC8, C_XCOMPLETE}, XSVF_ERROR_DATAOVERFLOW},
        {"XSDRSIZE of 56,008 bits", xsvf_cat({{C_XSDRSIZE}, xsvf_be32(56008), {C_XCOMPLETE}}),
         XSVF_ERROR_DATAOVERFLOW},
        {"XSDRSIZE of 2^32-1 bits", xsvf_cat({{C_XSDRSIZE}, xsvf_be32(0xFFFFFFFF), {C_XCOMPLETE}}),
         XSVF_ERROR_DATAOVERFLOW},
        {"no XCOMPLETE", {C_XSTATE, 1}, XSVF_ERROR_INPUT},
        {"a vector cut short", {C_XSIR, 16, 0xAA}, XSVF_ERROR_INPUT},
        {"a comment without its end", {C_XCOMMENT, 'h', 'i'}, XSVF_ERROR_INPUT},
    };
    for (const bad &c : cases) {
        SCOPED_TRACE(c.name);
        tap = tap_model();
        EXPECT_EQ(play(c.stream), c.error);
        // Nothing after the failing command is read.
        if (c.error != XSVF_ERROR_INPUT) {
            // These streams end in an XCOMPLETE that must stay unread, hence size - 1. For XWAIT
            // this also shows that both states and the four time bytes are taken in before the
            // state is refused. Streams that run out of input are read to their end and are left
            // out.
            EXPECT_EQ(consumed, c.stream.size() - 1);
        }
    }

    // 56,000 bits are the most: 7,000 bytes shifted whole, so that the IR
    // keeps the six most significant bits of the first byte.
    tap = tap_model();
    bytes longest = {C_XSIR2, 0xDA, 0xC0};
    longest.insert(longest.end(), 7000, 0xFF);
    // Index 3 is the first vector byte, after the command and two length bytes. It is shifted
    // last, and its bits 7 to 2 are what stays in the six-bit register: 0x09 << 2 is 0x24, or
    // 001001 followed by two zeros.
    longest[3] = tm_::IDCODE_INSTRUCTION << 2;
    longest.push_back(C_XCOMPLETE);
    EXPECT_EQ(play(longest), XSVF_ERROR_NONE);
    EXPECT_EQ(tap.ir_updates, std::vector<uint32_t>{tm_::IDCODE_INSTRUCTION});
    EXPECT_EQ(consumed, longest.size());
}

// XSDRINC scans the start address once and then once for each data word, adding to the address
// under one mask and placing data under the other. The TDO mask is zero, so no bit can mismatch.
TEST_F(XsvfPlayer, SdrIncAddsTheAddressAndPlacesTheData)
{
    // 16-bit BYPASS scans: the address counts in the high byte, the data
    // fills the low byte.
    bytes stream = xsvf_cat({{C_XSIR, 6, 0x3F, C_XSDRSIZE}, xsvf_be32(16),
                             {C_XTDOMASK, 0, 0, C_XSETSDRMASKS, 0x01, 0x00, 0x00, 0xFF, C_XSDRINC, 0x12, 0x34, 2,
                              0xAB, 0xCD, C_XCOMPLETE}});
    EXPECT_EQ(play(stream), XSVF_ERROR_NONE);
    // The first scan is the bare address 0x1234. Each step then adds 0x0100 and replaces the low
    // byte: 0x1334 takes AB and becomes 0x13AB, and 0x14AB takes CD and becomes 0x14CD.
    EXPECT_EQ(tap.dr_scans, (std::vector<uint64_t>{0x1234, 0x13AB, 0x14CD}));

    // A data mask spread over both bytes takes the word's bits from its
    // least significant end upwards.
    tap = tap_model();
    stream = xsvf_cat({{C_XSIR, 6, 0x3F, C_XSDRSIZE}, xsvf_be32(16),
                       {C_XTDOMASK, 0, 0, C_XSETSDRMASKS, 0x00, 0x00, 0x81, 0x81, C_XSDRINC, 0x00, 0x00, 1, 0x0B,
                        C_XCOMPLETE}});
    EXPECT_EQ(play(stream), XSVF_ERROR_NONE);
    // The mask 0x8181 has bits 0, 7, 8 and 15 set, and 0x0B is binary 1011. From the least
    // significant end the bits 1, 1, 0, 1 go to 0, 7, 8 and 15, which gives 0x8081. The address
    // mask is zero, so nothing is added.
    EXPECT_EQ(tap.dr_scans, (std::vector<uint64_t>{0x0000, 0x8081}));
}

TEST_F(XsvfPlayer, ScanVariantsEndWhereTheyShould)
{
    struct scan {
        const char *name;
        bytes tail;
        int state;
        // How often the model updated its data register. A scan that ends in Shift-DR or Pause-DR
        // has not passed Update-DR yet and counts 0.
        size_t updates;
    };
    // The common start selects BYPASS, sets eight-bit scans and makes Pause-DR the end state with
    // XENDDR 1, so a tail that ends elsewhere does so because of its own commands.
    bytes head = xsvf_cat({{C_XSIR, 6, 0x3F, C_XENDDR, 1, C_XSDRSIZE}, xsvf_be32(8)});
    // XSDRTDOE sends 0x02 and expects 0x04, the one-bit delay of BYPASS. The XWAIT case shifts
    // nothing but still counts one update, because the way from Pause-DR to Run-Test/Idle leads
    // through Update-DR.
    const scan scans[] = {
        {"XSDRB stays in Shift-DR", {C_XSDRB, 0x5A}, tm_::SHIFT_DR, 0},
        {"XSDRB then XSDRE ends in Pause-DR", {C_XSDRB, 0x5A, C_XSDRE, 0xA5}, tm_::PAUSE_DR, 0},
        {"XSDRTDOE compares all bits", {C_XSDRTDOE, 0x02, 0x04}, tm_::PAUSE_DR, 0},
        {"XENDIR 1 leaves the IR shift in Pause-IR", {C_XENDIR, 1, C_XSIR, 6, 0x09}, tm_::PAUSE_IR, 0},
        {"XSDR with run-test time waits in Run-Test/Idle", {C_XRUNTEST, 0, 0, 0, 3, C_XSDR, 0x11},
         tm_::RUN_TEST_IDLE, 1},
        {"XCOMMENT is skipped", {C_XCOMMENT, 'o', 'k', 0}, tm_::RUN_TEST_IDLE, 0},
        {"XWAIT goes to its state, waits and ends", {C_XWAIT, tm_::PAUSE_DR, tm_::RUN_TEST_IDLE, 0, 0, 0, 4},
         tm_::RUN_TEST_IDLE, 1},
    };
    for (const scan &s : scans) {
        SCOPED_TRACE(s.name);
        tap = tap_model();
        bytes stream = xsvf_cat({head, s.tail, {C_XCOMPLETE}});
        EXPECT_EQ(play(stream), XSVF_ERROR_NONE);
        EXPECT_EQ(tap.state, s.state);
        EXPECT_EQ(tap.dr_updates.size(), s.updates);
    }

    // A wait is one edge per microsecond with TMS unchanged.
    tap = tap_model();
    EXPECT_EQ(play({C_XSTATE, 1, C_XWAIT, 1, 1, 0, 0, 0, 5, C_XCOMPLETE}), XSVF_ERROR_NONE);
    // One 0 enters Run-Test/Idle and five more are the wait. Start and end state are both 1, so
    // XWAIT adds no walk of its own.
    EXPECT_EQ(tms_after_reset(), (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

TEST_F(XsvfPlayer, LongWaitsShowProgressAndLimitsBoundThem)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(play(xsvf_cat({{C_XSTATE, 1, C_XWAIT, 1, 1}, xsvf_be32(280000), {C_XCOMPLETE}})), XSVF_ERROR_NONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*");
    // Six edges of reset, one into Run-Test/Idle and one for each of the 280,000 microseconds.
    EXPECT_EQ(tap.edges, 6u + 1 + 280000);

    // The fuzz target's bounds: waits cut short, then the run stopped.
    tap = tap_model();
    tap.record = false;
    jtag_port port = tap.port();
    bytes stream = xsvf_cat({{C_XSTATE, 1, C_XWAIT, 1, 1}, xsvf_be32(0xFFFFFFFF), {C_XCOMPLETE}});
    xsvf_memory m = {&stream, 0, 0};
    xsvf_source src = {xsvf_memory_read, &m};
    // A limit of 0 means no limit: here waits are cut to 100 microseconds while the total number
    // of clocks is left open. The second run below turns this round.
    xsvf_limits limits = {.wait_us = 100, .tck_cycles = 0};
    // Cutting a wait short is not an error. The player goes on to XCOMPLETE and reports success.
    EXPECT_EQ(xsvf_play(&port, &src, &limits), XSVF_ERROR_NONE);
    EXPECT_EQ(tap.edges, 6u + 1 + 100);
    tap = tap_model();
    port = tap.port();
    // The source keeps pointing at m, so assigning to it in place rewinds the stream for the
    // second run.
    m = {&stream, 0, 0};
    limits = {.wait_us = 0, .tck_cycles = 1000};
    EXPECT_EQ(xsvf_play(&port, &src, &limits), XSVF_ERROR_LIMIT);
    // The count includes the reset and the walk. The run stops at the first edge beyond the 1,000
    // allowed, which is edge 1,001.
    EXPECT_EQ(tap.edges, 1001u);
}

// ---- the command ----------------------------------------------------------------------

std::string xsvf_write(const std::string &name, const bytes &data)
{
    // The stream object is a temporary, so it is flushed and closed at the end of this statement
    // and the command can read the whole file afterwards.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    return name;
}

// Runs the "fpga" command as the shell would, in a temporary directory and with the modelled TAP
// in place of the processor's port.
class XsvfCommand : public testing::Test {
protected:
    testsupport::in_temp_dir dir;
    tap_model tap;
    // The initializer uses tap, so this member has to stay declared after it.
    jtag_port port = tap.port();
    std::string out, err;

    void SetUp() override
    {
        close_maps();
        jtag_use_port(&port);
    }
    void TearDown() override
    {
        // The command was given a pointer to a member of this fixture, so it has to be withdrawn
        // before the fixture is destroyed.
        jtag_use_port(nullptr);
        close_maps();
    }

    int run(const std::string &line)
    {
        // Splitting needs a writable copy of the line. Anything beyond 255 characters is cut off,
        // and the words must not be used after run returns.
        char text[256];
        snprintf(text, sizeof text, "%s", line.c_str());
        char *words[RIGSH_MAX_WORDS + 1];
        int n = rigsh_split(text, words, RIGSH_MAX_WORDS);
        // Google Test allows one capture per stream at a time, so both are collected again before
        // returning, and out and err hold the texts of the latest run alone.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = program_fpga(n, words);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
};

const bytes xsvf_to_shift_ir = {C_XSTATE, tm_::SHIFT_IR, C_XCOMPLETE};

TEST_F(XsvfCommand, ArgumentsAreExaminedInTurn)
{
    xsvf_write("x.xsvf", xsvf_to_shift_ir);
    // The arguments are handled from left to right, and -v ends the command with status 0 before
    // the file name is reached. In the next call the name comes first and is still reported, but
    // nothing is played.
    EXPECT_EQ(run("fpga -v 2 x.xsvf"), 0);
    EXPECT_EQ(out, "debug not enabled, no -v\n");
    EXPECT_EQ(run("fpga x.xsvf -V 2"), 0);
    EXPECT_EQ(out, "XSVF file = x.xsvf\ndebug not enabled, no -v\n");
    EXPECT_EQ(tap.accesses, 0u);

    EXPECT_EQ(run("fpga"), -1);
    EXPECT_EQ(out, "USAGE:  fpga [-v level] filename.xsvf\n"
                   "where:  -v level      = verbose, level = 0-4 (default=0)\n"
                   "        filename.xsvf = the XSVF file to execute.\n");

    xsvf_write("b.xsvf", {C_XSTATE, tm_::PAUSE_IR, C_XCOMPLETE});
    // Both names are reported but the last one is played: x.xsvf would leave the TAP in Shift-IR,
    // b.xsvf leaves it in Pause-IR.
    EXPECT_EQ(run("fpga x.xsvf b.xsvf"), 0);
    // rfind with position 0 finds a match at the very start or none, which makes it a test for a
    // prefix. The rest of the text holds a measured time and cannot be compared whole.
    EXPECT_EQ(out.rfind("XSVF file = x.xsvf\nXSVF file = b.xsvf\nXSVF Player v5.01", 0), 0u) << out;
    EXPECT_NE(out.find("Downloading \nExecution Time = "), std::string::npos) << out;
    EXPECT_EQ(tap.state, tm_::PAUSE_IR);
    EXPECT_EQ(err, "");
}

TEST_F(XsvfCommand, AFileThatWillNotOpenLeavesThePortAlone)
{
    EXPECT_EQ(run("fpga missing.xsvf"), 0);
    EXPECT_NE(out.find("ERROR:  Cannot open file missing.xsvf\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Downloading"), std::string::npos);
    EXPECT_EQ(run("fpga missing.XSVF.GZ"), 0);
    EXPECT_NE(out.find("ERROR:  Cannot open file missing.XSVF.GZ\n"), std::string::npos) << out;
    EXPECT_EQ(tap.accesses, 0u);
}

TEST_F(XsvfCommand, AFileCutShortEndsTheRunNotTheShell)
{
    bytes whole = xsvf_cat({xsvf_idcode_check(tm_::IDCODE), {C_XCOMPLETE}});
    // Twelve bytes hold XSIR with its operands (3), XSDRSIZE with its length (5), the XTDOMASK
    // command and three of its four mask bytes, so the input ends in the middle of an operand.
    xsvf_write("cut.xsvf", bytes(whole.begin(), whole.begin() + 12));
    EXPECT_EQ(run("fpga cut.xsvf"), 0);
    EXPECT_EQ(err, "\nFile read error: End of file!\n");
    EXPECT_NE(out.find("Execution Time = "), std::string::npos) << out;
    // The port is put back all the same.
    EXPECT_EQ(tap.regs[JTAG_REG_DIR] & JTAG_PINS, JTAG_PINS);
}

#ifdef RIGSH_ZLIB
TEST_F(XsvfCommand, AGzipFilePlaysTheSameEdges)
{
    bytes stream = xsvf_cat({xsvf_idcode_check(tm_::IDCODE), {C_XSTATE, tm_::PAUSE_DR, C_XCOMPLETE}});
    xsvf_write("id.xsvf", stream);
    EXPECT_EQ(run("fpga id.xsvf"), 0);
    std::vector<int> plain_tms = tap.tms;
    std::vector<uint32_t> plain_ir = tap.ir_updates;

    // The odd spelling of the suffix shows that its case does not matter.
    gzFile gz = gzopen("id.xsvf.Gz", "wb");
    ASSERT_NE(gz, nullptr);
    ASSERT_EQ(gzwrite(gz, stream.data(), static_cast<unsigned>(stream.size())), static_cast<int>(stream.size()));
    // Closing writes out the rest of the compressed data and the trailer, so it has to come before
    // the command opens the file.
    ASSERT_EQ(gzclose(gz), Z_OK);
    // The plain run's logs were copied above. Assigning into the same object keeps the port
    // registered in SetUp working, and both logs start from zero edges.
    tap = tap_model();
    EXPECT_EQ(run("fpga id.xsvf.Gz"), 0);
    EXPECT_EQ(tap.tms, plain_tms);
    EXPECT_EQ(tap.ir_updates, plain_ir);
    EXPECT_EQ(err, "");

    // A gzip stream cut short: zlib's own words, and the shell goes on.
    std::ifstream in("id.xsvf.Gz", std::ios::binary);
    bytes packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A gzip header takes at least ten bytes, so twenty bytes reach into the compressed data and
    // end there.
    xsvf_write("cut.xsvf.gz", bytes(packed.begin(), packed.begin() + 20));
    EXPECT_EQ(run("fpga cut.xsvf.gz"), 0);
    EXPECT_EQ(err.rfind("\nFile read error: ", 0), 0u) << err;
    EXPECT_EQ(err.find("End of file!"), std::string::npos) << err;
}
#endif

TEST_F(XsvfCommand, SetsUpAndRestoresTheProcessorPort)
{
    // Without a substitute port the command works on the mapped registers, which is what this test
    // looks at.
    jtag_use_port(nullptr);
    xsvf_write("x.xsvf", xsvf_to_shift_ir);
    // Other pins of the port registers keep their bits.
    uint8_t *immr = static_cast<uint8_t *>(get_immr());
    ASSERT_NE(immr, nullptr);
    // The pattern has ones and zeros in every group of four bits, so a changed neighbour shows
    // whether it was set or cleared.
    for (uint32_t reg : {JTAG_REG_DIR, JTAG_REG_PAR, JTAG_REG_ODR, JTAG_REG_DATA})
        put_be32(immr + reg, 0xA5A5A5A5);
    EXPECT_EQ(run("fpga x.xsvf"), 0);
    // The mapping is closed before the file behind it is read, and immr must not be used from here
    // on.
    close_maps();

    std::ifstream in("simimmr.mem", std::ios::binary);
    bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), JTAG_REG_DATA + 4u);
    // Just the lowest four bits differ from the pattern: 5 became F here, and 0 in the two
    // registers that follow.
    EXPECT_EQ(get_be32(&file[JTAG_REG_DIR]), 0xA5A5A5AFu);
    EXPECT_EQ(get_be32(&file[JTAG_REG_PAR]), 0xA5A5A5A0u);
    EXPECT_EQ(get_be32(&file[JTAG_REG_ODR]), 0xA5A5A5A0u);
    // The walk to Shift-IR left TMS low after the last rising edge.
    EXPECT_EQ(get_be32(&file[JTAG_REG_DATA]), 0xA5A5A5A8u);
}

}  // namespace
