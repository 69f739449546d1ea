// The 10G regenerator's PRBS engines against the model: register bytes the
// EDC chips receive, the checker's time base, its bookkeeping in the
// module's saved-state page, and the traps, on the manual clock.
#include "sbtd/slots/advanced/vx520_fjw10g.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "simhw/modules/vx520_fjw10g.h"
#include "simhw/simhw.h"
#include "sbtd/slots/tests/module_kit.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Slot 4 of the kit's chassis is the "1.4" in the trap texts, as in "Port 1.4.1".
constexpr int32_t PRBS_SLOT = 4;
constexpr int32_t PRBS_STOP = 2, PRBS_START = 3;
constexpr uint32_t PRBS_CODE_10G_LAN = 11, PRBS_CODE_IB = 26, PRBS_CODE_1000BASE_X = 20;
// The checker counts in 40 bits, spread over five registers of 8 bits, so this is the largest
// limit it can hold. Durations that need more ticks are cut to it.
constexpr uint64_t PRBS_TICKS_ALL = (uint64_t{1} << 40) - 1;
constexpr int64_t PRBS_SECOND_MS = 1000;

// EDC register r of the mirror as (device, address) of the chip.
std::pair<uint32_t, uint16_t> prbs_chip_reg(uint32_t r)
{
    // The order of the tests matters, since each one relies on the ranges before it having
    // returned. For example, r = 18 becomes device 1 at 0x8012, r = 84 becomes device 30 at
    // 0x1054, and r = 104 keeps its own number on device 30.
    if (r <= 3)
        return {1, static_cast<uint16_t>(r)};
    if (r <= 26)
        return {1, static_cast<uint16_t>(0x8000 + r)};
    if (r <= 103)
        return {30, static_cast<uint16_t>(0x1000 + r)};
    return {30, static_cast<uint16_t>(r)};
}

class Fjw10gPrbs : public ModuleKitTest<sim_fjw10g_block, sim_fjw10g_of> {
protected:
    double mark = 0;
    std::unique_ptr<testclock::manual> clock;

    void start(const std::string &params = "")
    {
        start_module(PRBS_SLOT, 661, "vx520_fjw10g", params, "");
        // A fatal assertion inside start_module returns from that function alone, so the failure
        // has to be tested here before s and m are used.
        if (HasFatalFailure())
            return;
        // The manual clock goes in only once the module is up. The trap mark and the log are reset
        // last, so the traps and log lines of the start-up do not count in the tests.
        clock = std::make_unique<testclock::manual>();
        set_code(PRBS_CODE_10G_LAN);
        mark = ringtest::current();
        testlog::clear();
    }

    void TearDown() override
    {
        // The clock goes before the kit is taken down, the reverse of the order in start().
        clock.reset();
        ModuleKitTest::TearDown();
    }

    // The hardware protocol code of every port, as the module holds it.
    void set_code(uint32_t code)
    {
        // Registers 121 to 124 belong to ports 1 to 4. The code goes into s->pout, which the
        // driver reads, so a test can change the line rate without running the protocol machine.
        for (uint32_t r = 121; r <= 124; r++)
            __setReg(s->pout, static_cast<int32_t>(r), code);
    }

    // Reads the model's chip and not the driver's mirror, so a value seen here shows that the
    // write went through the mailbox. Ports count from 1 and the chips from 0.
    uint16_t chip(int32_t p, uint32_t r)
    {
        auto [mmd, at] = prbs_chip_reg(r);
        return m->edc[static_cast<size_t>(p - 1)].reg(mmd, at);
    }
    void set_chip(int32_t p, uint32_t r, uint16_t v)
    {
        auto [mmd, at] = prbs_chip_reg(r);
        m->edc[static_cast<size_t>(p - 1)].set(mmd, at, v);
    }
    // Collects the checker's tick limit from registers 66 to 70, most significant byte first. Only
    // the low byte of each 16-bit register carries data, and the cast drops the rest.
    std::array<uint8_t, 5> limit(int32_t p)
    {
        std::array<uint8_t, 5> out{};
        for (uint32_t i = 0; i < 5; i++)
            out[i] = static_cast<uint8_t>(chip(p, 66 + i));
        return out;
    }
    uint8_t *mirror(int32_t p) { return fjw10g_edc_block(s, p); }

    // Counts the ring messages since start() that contain the text. The mark does not move between
    // calls, so a test that expects no further trap compares with the same total as before.
    int traps(const std::string &text)
    {
        int n = 0;
        for (const std::string &msg : ringtest::messages_after(mark))
            if (msg.find(text) != std::string::npos)
                n++;
        return n;
    }

    int64_t now_s()
    {
        timespec ts;
        clock_monotonic(&ts);
        return ts.tv_sec;
    }
    void advance_s(int64_t seconds) { clock->advance_ms(seconds * PRBS_SECOND_MS); }

    int start_checker(int32_t p) { return ops(p)->setPrbsCheckAction(port(p), PRBS_START, SET_OP_COMMIT); }
    // Asking for the status is not a plain read. The driver compares the mirror with what it last
    // reported, sends the sync, error and stop traps, and disables a checker that gave up. A
    // second call can therefore answer differently from the first.
    int32_t status(int32_t p) { return read(ops(p)->getPrbsCheckStatus, p); }
    // Asking for the progress also drives the periodic status update, so the interval tests call
    // it for that effect and ignore the value.
    int32_t progress(int32_t p) { return read(ops(p)->getPrbsCheckProgress, p); }
};

// ---- time base ----------------------------------------------------------------------------------

TEST_F(Fjw10gPrbs, DurationsTurnIntoTickLimitsAtTheLineRate)
{
    start();
    const struct {
        uint32_t code;
        int32_t seconds;
        std::array<uint8_t, 5> bytes;
    } cases[] = {
        {PRBS_CODE_10G_LAN, 3600, {0x87, 0x0D, 0xAC, 0x98, 0x80}},
        {PRBS_CODE_10G_LAN, 6823, {0xFF, 0xF6, 0xB7, 0x66, 0xB8}},
        {PRBS_CODE_10G_LAN, 6824, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // 2^40 ticks and more
        {PRBS_CODE_IB, 3600, {0x82, 0xF7, 0x9C, 0xD9, 0x00}},
    };
    // The limit is seconds times the line rate in 64-bit words. 10G-LAN gives 161,125,000 ticks a
    // second, so 3600 s is 580,050,000,000 ticks, or 0x870DAC9880. At 6824 s the product is
    // 1,099,517,000,000, just above 2^40, and the limit becomes all ones. Code 26 runs at
    // 156,250,000 ticks a second.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.seconds);
        set_code(k.code);
        ASSERT_EQ(ops(2)->setPrbsCheckDuration(port(2), k.seconds, SET_OP_COMMIT), 0);
        ASSERT_EQ(start_checker(2), 0);
        EXPECT_EQ(limit(2), k.bytes);
        EXPECT_EQ(chip(2, 84) & 0x50, 0x10) << "enabled, not continuous";
        // The checker is stopped so that the next duration meets an idle one; a new duration can
        // restart a checker that is still running.
        ASSERT_EQ(ops(2)->setPrbsCheckAction(port(2), PRBS_STOP, SET_OP_COMMIT), 0);
    }
}

TEST_F(Fjw10gPrbs, TheDurationMaximumFollowsTheRateAndBoundsTheSetter)
{
    start();
    EXPECT_EQ(timer_ticks_to_seconds(port(1), 0x870DAC9880ULL), 3600u);
    // The full 40-bit count is 6823.97 s at this rate and comes back as 6824, so the conversion
    // does not simply cut off the fraction.
    EXPECT_EQ(timer_ticks_to_seconds(port(1), PRBS_TICKS_ALL), 6824u);
    EXPECT_EQ(timer_seconds_to_ticks(port(1), 3600), 0x870DAC9880ULL);
    EXPECT_EQ(read(ops(1)->getPrbsCheckDurationMax, 1), -12345) << "none without a stored duration";
    // The setter applies the limit of 6824 s even while the getter above has no maximum to give,
    // and a mere check is refused like a commit.
    EXPECT_EQ(ops(1)->setPrbsCheckDuration(port(1), 6825, SET_OP_CHECK), -1);
    EXPECT_EQ(ops(1)->setPrbsCheckDuration(port(1), -1, SET_OP_COMMIT), -1);
    ASSERT_EQ(ops(1)->setPrbsCheckDuration(port(1), 6824, SET_OP_COMMIT), 0);
    EXPECT_EQ(read(ops(1)->getPrbsCheckDurationMax, 1), 6824);
    EXPECT_EQ(get_be32(m->page(255) + 52), 6824u) << "saved for port 1";
    EXPECT_EQ(get(ops(1)->getPrbsCheckDuration, 1, GET_OP_OPER), 6824);
    // The kind is judged before the value pointer is used, so a null pointer does no harm with a
    // kind that has no value.
    EXPECT_EQ(ops(1)->getPrbsCheckDuration(port(1), nullptr, GET_OP_DEFAULT), -100);

    set_code(PRBS_CODE_IB);
    // The maximum follows the current code and not the one in force when the duration was stored:
    // 2^40 ticks at 156,250,000 a second is 7036.9 s, rounded to 7037.
    EXPECT_EQ(read(ops(1)->getPrbsCheckDurationMax, 1), 7037);
    set_code(63);  // no row in the table
    EXPECT_EQ(timer_ticks_to_seconds(port(1), PRBS_TICKS_ALL), 0u);
    EXPECT_EQ(read(ops(1)->getPrbsCheckDurationMax, 1), -12345);
}

TEST_F(Fjw10gPrbs, TheModelCountsTheTimedCheckerDownOnTheKitClock)
{
    start();
    ASSERT_EQ(ops(3)->setPrbsCheckDuration(port(3), 3600, SET_OP_COMMIT), 0);
    ASSERT_EQ(start_checker(3), 0);
    // This is 161,125,000 ticks a second, the rate the driver used for the limit. With another
    // rate the elapsed seconds below would not come out whole.
    m->edc[2].ticks_per_ms = 161125;  // 10312 Mbit/s in 64-bit words
    sim_clock_advance(1000 * PRBS_SECOND_MS);
    // The progress is worked out from the mirror, so a poll has to fetch the chip's counter first.
    // After 1000 s the counter has 2600 s left, and 3600 - 2600 gives 1000.
    poll_system();
    EXPECT_EQ(progress(3), 1000);
    EXPECT_EQ(status(3), 4) << "running, out of sync";
    sim_clock_advance(3000 * PRBS_SECOND_MS);
    poll_system();
    EXPECT_EQ(progress(3), 3600) << "the counter stops at 0";
    EXPECT_EQ(status(3), 2) << "a timed checker at 0 is idle";
}

TEST_F(Fjw10gPrbs, SettingsAnswerByKindAndHaveNoDefault)
{
    start();
    ASSERT_EQ(ops(3)->setPrbsCheckUpdateFreq(port(3), 15, SET_OP_CHECK), 0);
    EXPECT_EQ(get(ops(3)->getPrbsCheckUpdateFreq, 3, GET_OP_OPER), 0) << "a check stores nothing";
    ASSERT_EQ(ops(3)->setPrbsCheckUpdateFreq(port(3), 15, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(3)->setPrbsCheckDuration(port(3), 60, SET_OP_COMMIT), 0);
    const csl_get_int_fn getters[] = {ops(3)->getPrbsGenAction, ops(3)->getPrbsCheckAction,
                                      ops(3)->getPrbsGenPatternIndex, ops(3)->getPrbsCheckPatternIndex,
                                      ops(3)->getPrbsCheckDuration, ops(3)->getPrbsCheckUpdateFreq};
    // All six getters refuse the default and jumper kinds with different codes, so a caller can
    // tell the two apart.
    for (csl_get_int_fn fn : getters) {
        int32_t v = 0;
        EXPECT_EQ(fn(port(3), &v, GET_OP_DEFAULT), -100);
        EXPECT_EQ(fn(port(3), &v, GET_OP_JUMPER), -94);
    }
    EXPECT_EQ(get(ops(3)->getPrbsCheckUpdateFreq, 3, GET_OP_ADMIN), 15);
    EXPECT_EQ(get(ops(3)->getPrbsCheckDuration, 3, GET_OP_OPER), 60);
    EXPECT_EQ(get(ops(3)->getPrbsCheckDuration, 3, 4), -12345) << "no value of a kind above oper";
    // Page 255 holds the update intervals from offset 36 and the durations from 52, four bytes a
    // port. Port 3 is at index 2, which makes the offsets 44 and 60.
    EXPECT_EQ(get_be32(m->page(255) + 36 + 4 * 2), 15u);
    EXPECT_EQ(get_be32(m->page(255) + 52 + 4 * 2), 60u);
    EXPECT_EQ(get(ops(3)->getPrbsGenAction, 3, GET_OP_OPER), PRBS_STOP);
    EXPECT_EQ(ops(3)->getPrbsCheckPatternIndex(port(3), nullptr, GET_OP_OPER), -1) << "none while stopped";
}

TEST_F(Fjw10gPrbs, ASettingTheModuleMemoryRefusesIsStillKept)
{
    start();
    // The model refuses one access to the module memory. The setter still reports success and the
    // value lives on in the driver's own block, while the page stays 0 and one log line tells of
    // the failure.
    m->window_nacks = 1;
    EXPECT_EQ(ops(2)->setPrbsCheckUpdateFreq(port(2), 9, SET_OP_COMMIT), 0);
    EXPECT_EQ(get(ops(2)->getPrbsCheckUpdateFreq, 2, GET_OP_OPER), 9);
    EXPECT_EQ(get_be32(m->page(255) + 36 + 4), 0u);
    EXPECT_EQ(testlog::count("vx520_fjw10g_port_set_pc_action FPGA access is wrong"), 1);
}

// ---- generator ----------------------------------------------------------------------------------

TEST_F(Fjw10gPrbs, TheGeneratorStartsAndStopsOnTheTransmitPath)
{
    start();
    // 0x34 is the value of the transmit path at rest. The start clears bit 0x20, which gives 0x14,
    // and the stop sets it again.
    set_chip(1, 18, 0x34);
    ASSERT_EQ(ops(1)->setPrbsGenPatternIndex(port(1), 6, SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(1)->setPrbsGenAction(port(1), PRBS_START, SET_OP_CHECK), 0);
    EXPECT_EQ(chip(1, 18), 0x34) << "a check writes nothing";
    ASSERT_EQ(ops(1)->setPrbsGenAction(port(1), PRBS_START, SET_OP_COMMIT), 0);
    EXPECT_EQ(chip(1, 18), 0x14);
    EXPECT_EQ(chip(1, 23), 8);
    EXPECT_EQ(chip(1, 21), 46);
    // The enable bit 0x10 is joined by the pattern index less 2, so pattern 6 gives 0x10 + 4 =
    // 0x14.
    EXPECT_EQ(chip(1, 100), 0x14) << "prbs31 enabled";
    EXPECT_EQ(testlog::count("gen start tx 34->14"), 1);
    EXPECT_EQ(read(ops(1)->getPrbsGenStatus, 1), 4);
    EXPECT_EQ(get(ops(1)->getPrbsGenPatternIndex, 1, GET_OP_OPER), 6);
    EXPECT_EQ(get(ops(1)->getPrbsGenAction, 1, GET_OP_OPER), PRBS_START);

    ASSERT_EQ(ops(1)->setPrbsGenAction(port(1), PRBS_STOP, SET_OP_COMMIT), 0);
    // The second stop finds the generator already stopped. It still succeeds, but adds neither a
    // log line nor a trap, which the counts of 1 below rely on.
    ASSERT_EQ(ops(1)->setPrbsGenAction(port(1), PRBS_STOP, SET_OP_COMMIT), 0);
    EXPECT_EQ(chip(1, 18), 0x34);
    EXPECT_EQ(chip(1, 100), 0);
    EXPECT_EQ(chip(1, 23), 2);
    EXPECT_EQ(testlog::count("gen stop tx 14->34"), 1);
    EXPECT_EQ(traps("Port 1.4.1 prbs Generator Started"), 1);
    EXPECT_EQ(traps("Port 1.4.1 prbs Generator Stopped"), 1) << "not again while stopped";
    EXPECT_EQ(read(ops(1)->getPrbsGenStatus, 1), 3);

    EXPECT_EQ(ops(1)->setPrbsGenAction(port(1), 1, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(1)->setPrbsGenPatternIndex(port(1), 7, SET_OP_CHECK), -95);
}

TEST_F(Fjw10gPrbs, AStartWhileTheModuleIsBusyWritesNothing)
{
    start();
    m->proto_busy_stuck = true;
    // The model counts every mailbox cycle. An unchanged count shows that both starts gave up
    // before touching a chip, not halfway through their register writes.
    const uint32_t cycles = m->edc_cycles;
    EXPECT_EQ(ops(2)->setPrbsGenAction(port(2), PRBS_START, SET_OP_COMMIT), -96);
    EXPECT_EQ(start_checker(2), -96);
    EXPECT_EQ(m->edc_cycles, cycles);
    EXPECT_EQ(testlog::count("Pattern-gen start failed. System is busy. RETRY in 60 seconds!!"), 1);
    EXPECT_EQ(testlog::count("Pattern-check start failed. System is busy. RETRY in 60 seconds!!"), 1);
    EXPECT_EQ(traps("prbs Generator Started"), 0);
}

TEST_F(Fjw10gPrbs, OneGigabitProtocolsSetTheirExtraRegistersAndDivider)
{
    start();
    set_code(PRBS_CODE_1000BASE_X);
    // The driver takes 0x30 for a misread, logs it and goes on with 0x34. Clearing 0x20 for the
    // start then leaves 0x14. Without that correction the chip would get 0x10.
    set_chip(4, 18, 0x30);  // bit 2 read clear
    ASSERT_EQ(ops(4)->setPrbsGenAction(port(4), PRBS_START, SET_OP_COMMIT), 0);
    EXPECT_EQ(chip(4, 104), 0xCCCC);
    EXPECT_EQ(chip(4, 106), 1);
    EXPECT_EQ(chip(4, 101), 3);
    EXPECT_EQ(chip(4, 18), 0x14) << "used with bit 2 set";
    EXPECT_EQ(testlog::count("the tx_data_path register reading is wrong for"), 1);
    ASSERT_EQ(start_checker(4), 0);
    EXPECT_EQ(chip(4, 85), 3);
}

// ---- checker ------------------------------------------------------------------------------------

TEST_F(Fjw10gPrbs, AContinuousCheckerCountsFromItsSavedStartAcrossAPlugIn)
{
    start();
    ASSERT_EQ(ops(1)->setPrbsCheckPatternIndex(port(1), 4, SET_OP_COMMIT), 0);
    ASSERT_EQ(start_checker(1), 0);
    // The value is made of enable 0x10, continuous 0x40 and the pattern index 4 less 2. No
    // duration was stored, and that makes the checker continuous.
    EXPECT_EQ(chip(1, 84), 0x52);
    EXPECT_EQ(chip(1, 26) & 6, 2);
    EXPECT_EQ(get(ops(1)->getPrbsCheckAction, 1, GET_OP_OPER), PRBS_START);
    EXPECT_EQ(get(ops(1)->getPrbsCheckPatternIndex, 1, GET_OP_OPER), 4);
    EXPECT_EQ(static_cast<int64_t>(get_be64(m->page(255) + 68)), now_s()) << "start time saved high word first";
    advance_s(125);
    EXPECT_EQ(progress(1), 125);

    // Wiping the start time in the driver's block leaves page 255 as its only source, so the 130 s
    // below (125 + 5) prove that the plug-in read it back.
    put_be64(mirror(1) + FJW10G_EDC_START, 0);
    ASSERT_EQ(vx520_fjw10g_port_plugin(port(1)), 0);
    advance_s(5);
    EXPECT_EQ(progress(1), 130) << "the start came back from page 255";

    // A start saved by a card whose uptime was longer than this one's.
    put_be64(m->page(255) + 68, static_cast<uint64_t>(now_s() + 5000));
    // A start 5000 s ahead of the clock would make the elapsed time negative, so the plug-in
    // replaces it with the present time.
    ASSERT_EQ(vx520_fjw10g_port_plugin(port(1)), 0);
    EXPECT_EQ(static_cast<int64_t>(get_be64(m->page(255) + 68)), now_s()) << "counted from now, saved again";
    advance_s(7);
    EXPECT_EQ(progress(1), 7);

    ASSERT_EQ(ops(1)->setPrbsCheckAction(port(1), PRBS_STOP, SET_OP_COMMIT), 0);
    EXPECT_EQ(chip(1, 84), 0x20);
    EXPECT_EQ(chip(1, 26) & 6, 6);
    // Once stopped, the progress no longer depends on the clock: it stays at the 7 s reached at
    // the stop.
    advance_s(100);
    EXPECT_EQ(progress(1), 7) << "the progress saved at the stop";
}

TEST_F(Fjw10gPrbs, ErrorCountsReadOverflowAsAllOnesButOne)
{
    start();
    const struct {
        uint32_t count;
        uint8_t status;
        int32_t errors;
    } cases[] = {{5, 0x10, 5}, {0xFFFFFFFF, 0x10, -2}, {7, 0x14, -2}, {0, 0, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.count);
        // The count and the status byte are put straight into the mirror. No poll may run before
        // the read, as a refresh would replace them with the chip's registers. Either a full count
        // of 0xFFFFFFFF or status bit 0x04 alone is enough for -2.
        put_be32(mirror(2) + 80, k.count);
        mirror(2)[86] = k.status;
        EXPECT_EQ(read(ops(2)->getPrbsCheckErrors, 2), k.errors);
    }
}

TEST_F(Fjw10gPrbs, StatusUpdatesComeOncePerIntervalWhileNotIdle)
{
    start();
    ASSERT_EQ(start_checker(1), 0);
    mirror(1)[86] = 0x10;
    EXPECT_EQ(status(1), 3);
    EXPECT_EQ(status(1), 3);
    EXPECT_EQ(traps("Port 1.4.1 prbs Checker Sync In"), 1) << "once";
    for (int i = 0; i < 4; i++) {
        advance_s(30);
        progress(1);
    }
    EXPECT_EQ(traps("prbs Checker Status Update"), 0) << "interval 0";

    ASSERT_EQ(ops(1)->setPrbsCheckUpdateFreq(port(1), 1, SET_OP_COMMIT), 0);
    EXPECT_EQ(get_be32(m->page(255) + 36), 1u);
    EXPECT_EQ(ops(1)->setPrbsCheckUpdateFreq(port(1), -1, SET_OP_COMMIT), -1);
    // The interval is in minutes. Six steps of 30 s make three minutes, so an interval of 1 gives
    // three updates; the two minutes above gave none because an interval of 0 turns them off.
    for (int i = 0; i < 6; i++) {
        advance_s(30);
        progress(1);
    }
    EXPECT_EQ(traps("prbs Checker Status Update"), 3) << "one a minute";

    // A last update 500 s in the future would hold back further updates until the clock caught up,
    // so the driver moves it to the present without sending a trap.
    put_be64(mirror(1) + FJW10G_EDC_LAST_UPDATE, static_cast<uint64_t>(now_s() + 500));
    progress(1);
    EXPECT_EQ(static_cast<int64_t>(get_be64(mirror(1) + FJW10G_EDC_LAST_UPDATE)), now_s())
        << "a clock behind the last update resets it";

    mirror(1)[26] = 6;  // not running: idle
    for (int i = 0; i < 4; i++) {
        advance_s(60);
        progress(1);
    }
    EXPECT_EQ(traps("prbs Checker Status Update"), 3) << "none while idle";
}

TEST_F(Fjw10gPrbs, ACheckerThatGaveUpStopsOnceAndStaysIdle)
{
    start();
    ASSERT_EQ(start_checker(1), 0);
    // Bit 0x08 on top of the sync bit 0x10 reads as status 5, an error. The trap goes out when the
    // status changes, so the second reading adds none.
    mirror(1)[86] = 0x18;
    EXPECT_EQ(status(1), 5);
    EXPECT_EQ(status(1), 5);
    EXPECT_EQ(traps("Port 1.4.1 prbs Checker Error Detected"), 1) << "once";
    // Bit 0x02 means the checker gave up. The first reading reports 7, sends the trap and disables
    // the checker in the chip; the readings after it find it idle, although this status byte is
    // still in the mirror.
    mirror(1)[86] = 0x12;
    EXPECT_EQ(status(1), 7);
    EXPECT_EQ(traps("Port 1.4.1 prbs Checker Stopped"), 1);
    EXPECT_EQ(chip(1, 84), 0x20) << "disabled";
    EXPECT_EQ(status(1), 2);
    EXPECT_EQ(status(1), 2);
    EXPECT_EQ(traps("Port 1.4.1 prbs Checker Stopped"), 1) << "no further traps";
}

TEST_F(Fjw10gPrbs, ANewDurationRestartsARunningCheckerUnlessItsCounterEnded)
{
    start();
    ASSERT_EQ(ops(2)->setPrbsCheckPatternIndex(port(2), 3, SET_OP_COMMIT), 0);
    ASSERT_EQ(start_checker(2), 0);
    ASSERT_EQ(chip(2, 84), 0x51);
    // A pattern set while the checker runs is stored for a later start. The chip keeps pattern 3,
    // seen as the 1 in 0x51.
    ASSERT_EQ(ops(2)->setPrbsCheckPatternIndex(port(2), 5, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(2)->setPrbsCheckDuration(port(2), 100, SET_OP_COMMIT), 0);
    EXPECT_EQ(chip(2, 84), 0x51) << "tick counter 0: only stored";
    EXPECT_EQ(get(ops(2)->getPrbsCheckDuration, 2, GET_OP_ADMIN), 100);

    // Registers 71 to 75 mirror the 40-bit tick counter. Filling four of them makes it 0x1000, and
    // any count but 0 lets the new duration restart the checker.
    put_be32(mirror(2) + 71, 0x10);  // the counter still running
    ASSERT_EQ(ops(2)->setPrbsCheckDuration(port(2), 3600, SET_OP_COMMIT), 0);
    // The restart drops the continuous bit 0x40 and keeps pattern 3. Taking the stored pattern 5
    // would have given 0x13.
    EXPECT_EQ(chip(2, 84), 0x11) << "restarted timed, with the running pattern";
    EXPECT_EQ(limit(2), (std::array<uint8_t, 5>{0x87, 0x0D, 0xAC, 0x98, 0x80}));
    EXPECT_EQ(traps("Port 1.4.2 prbs Checker Started"), 2);
}

// The pattern capabilities, 2 bytes in a buffer of 4.
std::array<uint8_t, 4> prbs_caps(element *p, read_array_fn fn, uint32_t *length)
{
    std::array<uint8_t, 4> out{};
    MIB_Array *caps = MIB_Array_malloc(4);
    if (!caps)
        return out;
    // A mark in the last byte shows that the getter clears the whole buffer and not just the 2
    // bytes it reports, since the tests expect 0 here.
    caps->data[3] = 0x77;
    // This has to be EXPECT, because GoogleTest's fatal assertions do not compile in a function
    // that returns a value.
    EXPECT_EQ(fn(p, caps), 0);
    *length = caps->cur_len;
    std::copy_n(caps->data, 4, out.begin());
    free(caps);
    return out;
}

TEST_F(Fjw10gPrbs, ManagedModulesOfferPatternsTwoToSix)
{
    start();
    uint32_t length = 0;
    // Patterns are numbered from the top bit of the first byte, so 2 to 6 are 0x20, 0x10, 0x08,
    // 0x04 and 0x02, together 0x3E.
    EXPECT_EQ(prbs_caps(port(1), ops(1)->getPrbsGenPatternCaps, &length), (std::array<uint8_t, 4>{0x3E, 0, 0, 0}));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(prbs_caps(port(1), ops(1)->getPrbsCheckPatternCaps, &length), (std::array<uint8_t, 4>{0x3E, 0, 0, 0}));
}

TEST_F(Fjw10gPrbs, AnUnmanagedModuleRefusesTheSettersAndOffersNoPatterns)
{
    start(R"(, "dip1": 4)");
    ASSERT_FALSE(is_manageable(s));
    uint32_t length = 0;
    EXPECT_EQ(prbs_caps(port(1), ops(1)->getPrbsCheckPatternCaps, &length), (std::array<uint8_t, 4>{}));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(ops(1)->setPrbsGenAction(port(1), PRBS_START, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(1)->setPrbsCheckAction(port(1), PRBS_START, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(1)->setPrbsCheckDuration(port(1), 10, SET_OP_SUPPORTED), -95);
    int32_t v = 0;
    // The getter fails but still writes 1 into the value, so a caller has to look at the return
    // code first.
    EXPECT_EQ(ops(1)->getPrbsGenAction(port(1), &v, GET_OP_OPER), -94);
    EXPECT_EQ(v, 1);
}

}  // namespace
