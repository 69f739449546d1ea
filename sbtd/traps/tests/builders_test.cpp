// Every trap builder on the hand-built chain, against the expected events
// written from the trap tables.
#include "trap_fixture.h"

#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/traps/trap-raise.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>

namespace {

// Settings stored on the chassis that squelch the link traps and the diagnostics traps of its
// ports.
constexpr uint32_t TAG_LINK_TRAPS = 189;
constexpr uint32_t TAG_PORT_DIAGS_TRAPS = 203;
// The stored value that turns a trap group off.
constexpr int32_t ENABLE_OFF = 2;

// Reads the expected events, keyed by the text before the first '|', which is the builder's name.
// Blank lines and lines starting with '#' are skipped, and a repeated name keeps its last line. A
// file that cannot be opened gives an empty map, which the count check in the test then catches.
std::map<std::string, std::string> expected_lines()
{
    std::ifstream in(SB_TEST_DATA_DIR "/builders.txt");
    std::map<std::string, std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            out[line.substr(0, line.find('|'))] = line;
    return out;
}

// Puts a queued event into the form of a line in builders.txt: name, priority, message and value,
// joined by '|'. The comparison is by whole strings, so a changed space or quote in either one
// fails the test.
std::string line_of(const std::string &builder, const TrapEvent &e)
{
    return builder + "|" + std::to_string(e.priority) + "|" + e.message + "|" + e.value;
}

using Builders = TrapTest;

// Calls each builder once and compares the complete event with its line in builders.txt. A new
// builder needs an entry in the table, a line in the data file and both counts raised.
TEST_F(Builders, EachBuilderQueuesItsEventAndTrapValue)
{
    const uint8_t value_bytes[] = {0x01, 0xab};
    // Argument for port_maximum_exceeded_trap. The test owns it and frees it after the last call.
    MIB_Array *value = MIB_Array_import(value_bytes, sizeof value_bytes);
    // The chassis, slot and port on which the traps are raised. The lambdas capture these pointers
    // by reference, so they must stay in scope until the loop ends.
    element *ch = &c.me, *sl = &s4.me, *pt = &p.me;
    // The builders differ in their parameters, so each call is wrapped in a function without
    // arguments and runs later, inside the loop. The string must equal the key in builders.txt.
    const std::pair<const char *, std::function<void()>> calls[] = {
        {"device_rebooted_trap", [] { device_rebooted_trap(0, "Cold Reset"); }},
        {"device_online_trap", [] { device_online_trap(4); }},
        {"device_shutting_down_trap", [] { device_shutting_down_trap(0, "System Upgrade"); }},
        {"power_supply_failure_trap", [&] { power_supply_failure_trap(3, ch, 2); }},
        {"power_supply_restored_trap", [&] { power_supply_restored_trap(3, ch, 2); }},
        {"fan_failure_trap", [&] { fan_failure_trap(4, ch, 3); }},
        {"fan_restored_trap", [&] { fan_restored_trap(4, ch, 3); }},
        {"chassis_too_hot_trap", [&] { chassis_too_hot_trap(3, ch, 41, 40); }},
        {"chassis_too_cold_trap", [&] { chassis_too_cold_trap(3, ch, -5, 0); }},
        {"chassis_temp_ok_trap", [&] { chassis_temp_ok_trap(3, ch, 25); }},
        {"chassis_insufficient_power_trap", [&] { chassis_insufficient_power_trap(3, ch); }},
        {"chassis_sufficient_power_trap", [&] { chassis_sufficient_power_trap(3, ch); }},
        {"slot_module_in_trap", [&] { slot_module_in_trap(3, sl, 3061); }},
        {"slot_module_out_trap", [&] { slot_module_out_trap(7, sl, 3061); }},
        {"slot_shutting_down_trap", [&] { slot_shutting_down_trap(3, sl, "Last gasp"); }},
        {"cpe_in_managed_chassis_trap", [&] { cpe_in_managed_chassis_trap(4, sl); }},
        {"co_without_cpe_trap", [&] { co_without_cpe_trap(4, sl); }},
        {"co_takes_control_trap", [&] { co_takes_control_trap(4, sl); }},
        {"co_yields_control_trap", [&] { co_yields_control_trap(4, sl); }},
        {"co_linked_to_co_trap", [&] { co_linked_to_co_trap(3, sl); }},
        {"cpe_found_trap", [&] { cpe_found_trap(4, sl); }},
        {"slot_temp_too_low_trap", [&] { slot_temp_too_low_trap(4, sl, -2); }},
        {"slot_temp_too_high_trap", [&] { slot_temp_too_high_trap(4, sl, 71); }},
        {"slot_temp_ok_trap", [&] { slot_temp_ok_trap(4, sl, 50); }},
        {"slot_module_locked_trap", [&] { slot_module_locked_trap(3, sl, 3061); }},
        {"toggle_group_start_trap", [&] { toggle_group_start_trap(4, sl); }},
        {"toggle_group_stop_trap", [&] { toggle_group_stop_trap(4, sl); }},
        {"port_enabled_trap", [&] { port_enabled_trap(4, pt); }},
        {"port_disabled_trap", [&] { port_disabled_trap(4, pt); }},
        {"port_link_changed_trap", [&] { port_link_changed_trap(3, pt, 2); }},
        {"port_link_down_trap", [&] { port_link_down_trap(3, pt); }},
        {"port_lin_on_trap", [&] { port_lin_on_trap(4, pt); }},
        {"port_lin_off_trap", [&] { port_lin_off_trap(4, pt); }},
        {"port_loopback_on_trap", [&] { port_loopback_on_trap(4, pt); }},
        {"port_loopback_off_trap", [&] { port_loopback_off_trap(4, pt); }},
        {"port_maximum_exceeded_trap", [&] { port_maximum_exceeded_trap(4, pt, 100, value); }},
        {"port_removed_trap", [&] { port_removed_trap(4, pt); }},
        {"port_inserted_trap", [&] { port_inserted_trap(4, pt, 6, 1310); }},
        {"switchover_trap", [&] { switchover_trap(4, pt, "Backup"); }},
        {"port_crc_error_trap", [&] { port_crc_error_trap(4, pt); }},
        {"port_reflection_detected_trap", [&] { port_reflection_detected_trap(4, pt); }},
        {"port_reflection_ceased_trap", [&] { port_reflection_ceased_trap(4, pt); }},
        {"port_errors_detected_trap", [&] { port_errors_detected_trap(4, pt, "AIS detected"); }},
        {"port_errors_stopped_trap", [&] { port_errors_stopped_trap(4, pt); }},
        {"select_link_changed_trap", [&] { select_link_changed_trap(4, pt, 3); }},
        {"osa_port_channel_added_trap", [&] { osa_port_channel_added_trap(3, pt, 2, 21, 192100); }},
        {"osa_port_channel_dropped_trap", [&] { osa_port_channel_dropped_trap(3, pt, 2, 21, 192100); }},
        {"osa_port_rx_power_too_low_trap", [&] { osa_port_rx_power_too_low_trap(3, pt, 2, 21, -20, -25); }},
        {"osa_port_rx_power_ok_trap", [&] { osa_port_rx_power_ok_trap(3, pt, 2, 21, -10); }},
        {"osa_port_rx_power_too_high_trap", [&] { osa_port_rx_power_too_high_trap(3, pt, 3, 40, 3, 5); }},
        {"osa_port_osnr_too_low_trap", [&] { osa_port_osnr_too_low_trap(3, pt, 2, 21, 15, 12); }},
        {"osa_port_osnrok_trap", [&] { osa_port_osnrok_trap(3, pt, 2, 21, 20); }},
        {"osa_port_osnr_too_high_trap", [&] { osa_port_osnr_too_high_trap(3, pt, 2, 21, 30, 35); }},
        {"prbs_generator_started_trap", [&] { prbs_generator_started_trap(6, pt); }},
        {"prbs_generator_stopped_trap", [&] { prbs_generator_stopped_trap(6, pt); }},
        {"prbs_checker_started_trap", [&] { prbs_checker_started_trap(6, pt); }},
        {"prbs_checker_stopped_trap", [&] { prbs_checker_stopped_trap(6, pt, 2); }},
        {"prbs_checker_overflowed_trap", [&] { prbs_checker_overflowed_trap(3, pt); }},
        {"prbs_checker_error_detected_trap", [&] { prbs_checker_error_detected_trap(3, pt, 5); }},
        {"prbs_checker_status_update_trap", [&] { prbs_checker_status_update_trap(6, pt, 3, 17, 50); }},
        {"prbs_checker_sync_in_trap", [&] { prbs_checker_sync_in_trap(3, pt, 3); }},
        {"prbs_checker_sync_out_trap", [&] { prbs_checker_sync_out_trap(3, pt, 4); }},
        {"port_temp_too_low_trap", [&] { port_temp_too_low_trap(3, pt, -1.7f, 0.0f, 2); }},
        {"port_temp_too_high_trap", [&] { port_temp_too_high_trap(4, pt, 41.6f, 40.0f, 5); }},
        {"port_temp_ok_trap", [&] { port_temp_ok_trap(4, pt, -0.4f); }},
        {"port_rx_power_too_low_trap", [&] { port_rx_power_too_low_trap(4, pt, -7.25f, -6.0f, 3); }},
        {"port_rx_power_too_high_trap", [&] { port_rx_power_too_high_trap(3, pt, 1.5f, 0.5f, 6); }},
        {"port_rx_power_ok_trap", [&] { port_rx_power_ok_trap(3, pt, -3.0f); }},
        {"port_tx_power_too_low_trap", [&] { port_tx_power_too_low_trap(4, pt, -9.5f, -8.0f, 3); }},
        {"port_tx_power_too_high_trap", [&] { port_tx_power_too_high_trap(4, pt, 2.25f, 2.0f, 5); }},
        {"port_tx_power_ok_trap", [&] { port_tx_power_ok_trap(4, pt, -1.0f); }},
        {"port_amps_too_low_trap", [&] { port_amps_too_low_trap(3, pt, 2.0f, 2.5f, 2); }},
        {"port_amps_too_high_trap", [&] { port_amps_too_high_trap(4, pt, 6.0004f, 6.0f, 5); }},
        {"port_amps_ok_trap", [&] { port_amps_ok_trap(3, pt, 6.0004f); }},
        {"port_volts_too_low_trap", [&] { port_volts_too_low_trap(4, pt, 3.0f, 3.1f, 3); }},
        {"port_volts_too_high_trap", [&] { port_volts_too_high_trap(3, pt, 3.6f, 3.5f, 6); }},
        {"port_volts_ok_trap", [&] { port_volts_ok_trap(4, pt, 3.3f); }},
    };
    std::map<std::string, std::string> want = expected_lines();
    // Equal counts on both sides, together with the lookup by name below, mean that no line of the
    // data file is left without a call.
    ASSERT_EQ(77u, want.size());
    ASSERT_EQ(77u, std::size(calls));
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        // Taken right before the call, so that events_after returns this builder's event and not
        // those of the earlier rounds.
        double before = ringtest::current();
        call();
        std::vector<TrapEvent> got = events_after(before);
        // Exactly one: a builder that queued nothing or queued twice fails here, before got[0] is
        // read.
        ASSERT_EQ(1u, got.size());
        // A name without a line makes operator[] insert an empty string, so the comparison fails
        // and shows the event that was produced.
        EXPECT_EQ(want[name], line_of(name, got[0]));
    }
    free(value);
}

TEST_F(Builders, AFacilityBeyondLocal0StopsTheProgram)
{
    // 4 | 128 is severity 4 with facility LOCAL0 (16 << 3), which is accepted and kept: the
    // event's priority is 132.
    port_link_down_trap(4 | 128, &p.me);
    std::vector<TrapEvent> got = events_after(start);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(132, got[0].priority);
    // 136 is 17 << 3, the next facility, so the masked value is neither 0 nor 128 and the
    // assertion ends the program. The pattern is the assertion's own text with its brackets and
    // bars escaped, and must follow it if the condition is reworded. The call runs in a child
    // process, so this one goes on.
    EXPECT_DEATH(port_link_down_trap(4 | 136, &p.me),
                 "\\(\\(priority\\) & 0x03f8\\) == 0 \\|\\| \\(\\(priority\\) & 0x03f8\\) == \\(16<<3\\)");
}

TEST_F(Builders, ALongReasonIsCutInTheMessageAndBoundWhole)
{
    // Long enough to pass the message limit of 255 characters by itself.
    std::string reason(300, 'r');
    device_shutting_down_trap(0, reason.c_str());
    std::vector<TrapEvent> got = events_after(start);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(255u, got[0].message.size());
    // The fixed text takes 39 characters, so 216 of the 300 letters are left in the message.
    EXPECT_EQ(("Device Shutting Down, Shutdown Reason: " + reason).substr(0, 255), got[0].message);
    // The value is not subject to that limit and carries all 300 letters.
    EXPECT_EQ(".200.13.0.5 .200.12.1=\"\" .200.12.6=\"" + reason + "\"", got[0].value);
}

// The settings are stored on the chassis while the traps are raised on a port below it, so this
// also checks that a port's trap obeys its chassis. Each trap has its own setting: link traps by
// tag 189, diagnostics by tag 203. The message stays complete; only the value becomes "none".
TEST_F(Builders, ASquelchedTrapQueuesItsEventWithoutValue)
{
    set_stored(&c.me.loc, TAG_LINK_TRAPS, ENABLE_OFF);
    set_stored(&c.me.loc, TAG_PORT_DIAGS_TRAPS, ENABLE_OFF);
    port_link_down_trap(3, &p.me);
    port_rx_power_too_low_trap(4, &p.me, -7.25f, -6.0f, 3);
    std::vector<TrapEvent> got = events_after(start);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("Port 1.3.2 Link Down, \"C\" \"S\" \"P\"", got[0].message);
    EXPECT_EQ("none", got[0].value);
    EXPECT_EQ("Port 1.3.2 Rx Power Too Low, -7.250 \"C\" \"S\" \"P\" < -6.000", got[1].message);
    EXPECT_EQ("none", got[1].value);
}

TEST_F(Builders, NamesThatCannotBeReadAreUnknown)
{
    // Without its operations the slot cannot give its name, while the chassis and the port still
    // can.
    s3.me.ops = nullptr;
    port_link_down_trap(3, &p.me);
    // Cleared only after the first trap, whose message is expected to show the chassis name "C".
    c.me.freeform_name = nullptr;  // getName fails
    fan_failure_trap(4, &c.me, 1);
    std::vector<TrapEvent> got = events_after(start);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("Port 1.3.2 Link Down, \"C\" \"<unknown>\" \"P\"", got[0].message);
    // The placeholder is also bound in the trap value, not just printed in the message.
    EXPECT_NE(std::string::npos, got[0].value.find(".200.7.1.1.10=\"<unknown>\""));
    EXPECT_EQ("Chassis 1 Fan Failure, Fan Id: 1 \"<unknown>\"", got[1].message);
}

// 99 and 0 have no text in their enumerations. The number takes the place of the text, and the
// event is still queued.
TEST_F(Builders, AValueOutsideTheEnumerationIsPrintedAsItsNumber)
{
    port_link_changed_trap(3, &p.me, 99);
    prbs_checker_stopped_trap(6, &p.me, 0);
    std::vector<TrapEvent> got = events_after(start);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("Port 1.3.2 Link Changed, 99 \"C\" \"S\" \"P\"", got[0].message);
    EXPECT_EQ("Port 1.3.2 prbs Checker Stopped, \"P\" 0", got[1].message);
}

// The name holds a line feed followed by something that looks like the start of another event with
// its own priority. In the message the line feed must become a space, so that the event stays on
// one line; the trap value keeps the name as it is.
TEST_F(Builders, ALineBreakInANameCannotForgeAnEventLine)
{
    names[3] = "P\n<131>sbtd: Chassis 1 Fan Failure";
    // Assigning the longer text may move the string's buffer, so the port's pointer has to be
    // taken again. names[3] must not change while the port points into it.
    p.me.freeform_name = names[3].data();
    port_link_down_trap(3, &p.me);  // with its value
    // With link traps off the event is queued without a value. Both ways must clean the message,
    // so the loop below expects the same text twice.
    set_stored(&c.me.loc, TAG_LINK_TRAPS, ENABLE_OFF);
    port_link_down_trap(3, &p.me);  // squelched
    std::vector<TrapEvent> got = events_after(start);
    ASSERT_EQ(2u, got.size());
    for (const TrapEvent &e : got)
        EXPECT_EQ("Port 1.3.2 Link Down, \"C\" \"S\" \"P <131>sbtd: Chassis 1 Fan Failure\"", e.message);
    EXPECT_NE(std::string::npos, got[0].value.find("=\"P\n<131>sbtd: Chassis 1 Fan Failure\""));
}

// Feeds records through gen_dd_trap and checks the three things it chooses: the builder (by the
// message), the level (by the end of the value) and the warning or alarm text. The first two cases
// use the same record and differ in severity alone, which moves the level from 3 to 2.
TEST_F(Builders, ThresholdEventsPickTheirBuilderAndLevel)
{
    struct Case {
        const char *name;
        dd_trap_record ev;
        int severity;
        std::string message;
        // Thresholds appear here scaled and rounded as trap_scaled does it: -6.0 times 1000 is
        // -6000, plus 0.5 is -5999.5, cut to -5999. For the two cases back inside, the tail begins
        // with the reading and ends with the names, which shows that no threshold such as 99.0 was
        // bound.
        std::string tail;  // LM and, for crossings, threshold and level
    };
    const Case cases[] = {
        {"low receive power, warning", {DD_RX_POWER, DD_BELOW_LOW, 0, -7.25f, -6.0f}, 4,
         "Port 1.3.2 Rx Power Too Low, -7.250 \"C\" \"S\" \"P\" < -6.000", "=-5999 .200.8.1.1.66=3"},
        {"low receive power, alarm", {DD_RX_POWER, DD_BELOW_LOW, 0, -7.25f, -6.0f}, 3,
         "Port 1.3.2 Rx Power Too Low, -7.250 \"C\" \"S\" \"P\" < -6.000", "=-5999 .200.8.1.1.66=2"},
        {"high temperature, warning", {DD_TEMPERATURE, DD_ABOVE_HIGH, 0, 41.6f, 40.0f}, 4,
         "Port 1.3.2 Temp Too High, 41.600 \"C\" \"S\" \"P\" > 40.000", "=40 .200.8.1.1.64=5"},
        {"high voltage, alarm", {DD_SUPPLY_VOLTAGE, DD_ABOVE_HIGH, 0, 3.6f, 3.5f}, 2,
         "Port 1.3.2 Volts Too High, 3.600 \"C\" \"S\" \"P\" > 3.500", "=3500 .200.8.1.1.68=6"},
        {"bias current back inside", {DD_BIAS_CURRENT, DD_INSIDE, 0, 6.0004f, 99.0f}, 4,
         "Port 1.3.2 Amps Ok, 6.000 \"C\" \"S\" \"P\"",
         ".200.8.1.1.33=6000 .200.6.1.1.32=\"C\" .200.7.1.1.10=\"S\" .200.8.1.1.21=\"P\""},
        {"transmit power back inside", {DD_TX_POWER, DD_INSIDE, 0, -1.0f, 0.0f}, 3,
         "Port 1.3.2 Tx Power Ok, -1.000 \"C\" \"S\" \"P\"",
         ".200.8.1.1.31=-999 .200.6.1.1.32=\"C\" .200.7.1.1.10=\"S\" .200.8.1.1.21=\"P\""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Marks the ring before each case, so that one event per record is expected.
        double before = ringtest::current();
        gen_dd_trap(&p.me, &k.ev, k.severity);
        std::vector<TrapEvent> got = events_after(before);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(k.message, got[0].message);
        const TrapEvent &e = got[0];
        EXPECT_EQ(e.value.size() - k.tail.size(), e.value.rfind(k.tail)) << e.value;
        // Severity 4 reads as a warning and the other severities used here, 2 and 3, as an alarm,
        // as in gen_dd_trap. A return inside the limits is reported as resolved.
        const char *lm = k.ev.state == DD_INSIDE ? (k.severity == 4 ? "DD Warning Resolved" : "DD Alarm Resolved")
                                                 : (k.severity == 4 ? "DD Warning" : "DD Alarm");
        EXPECT_NE(std::string::npos, e.value.find(".200.12.1=\"" + std::string(lm) + "\"")) << e.value;
    }
}

// The message prints such readings as they are, while the bound integers have to fit 32 bits: a
// NaN becomes 0, and values too large or too small become the nearest limit.
TEST_F(Builders, ReadingsOutsideAnyRangeKeepTheirTextAndBindSafely)
{
    port_temp_ok_trap(4, &p.me, std::numeric_limits<float>::quiet_NaN());
    // The largest float is printed with all its digits and bound as 2147483647; the threshold of
    // minus infinity is printed as -inf and bound as -2147483648.
    port_rx_power_too_high_trap(4, &p.me, std::numeric_limits<float>::max(), -std::numeric_limits<float>::infinity(),
                                DD_LEVEL_HIGH_WARNING);
    std::vector<TrapEvent> got = events_after(start);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("Port 1.3.2 Temp Ok, nan \"C\" \"S\" \"P\"", got[0].message);
    EXPECT_NE(std::string::npos, got[0].value.find(".200.8.1.1.30=0 ")) << got[0].value;
    EXPECT_EQ("Port 1.3.2 Rx Power Too High, 340282346638528859811704183484516925440.000 \"C\" \"S\" \"P\" > -inf",
              got[1].message);
    EXPECT_NE(std::string::npos, got[1].value.find(".200.8.1.1.32=2147483647 ")) << got[1].value;
    EXPECT_NE(std::string::npos, got[1].value.find(".200.8.1.1.23=-2147483648 ")) << got[1].value;
}

// Each record breaks one field and keeps the other valid, so both halves of the check in
// gen_dd_trap are exercised. Quantity 5 is one past DD_RX_POWER, and state 3 is past
// DD_ABOVE_HIGH.
TEST_F(Builders, ABrokenThresholdEventStops)
{
    dd_trap_record quantity{5, DD_BELOW_LOW, 0, 1.0f, 0.0f};
    dd_trap_record state{DD_RX_POWER, 3, 0, 1.0f, 0.0f};
    EXPECT_DEATH(gen_dd_trap(&p.me, &quantity, 4), "BUG");
    EXPECT_DEATH(gen_dd_trap(&p.me, &state, 4), "BUG");
}

TEST(TrapScaled, RoundsHalfUpTruncatesAndSaturates)
{
    struct Case {
        double x;
        uint32_t scale;
        int32_t want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The fifth case goes through float first, as the readings do. In the last two finite cases
    // the product lies outside 32 bits: 3e9 is above 2147483647, and -3e6 times 1000 is below
    // -2147483648.
    const Case cases[] = {
        {41.6, 1, 42},
        {-0.4, 1, 0},
        {-1.7, 1, -1},
        {-7.25, 1000, -7249},
        {static_cast<double>(6.0004f), 1000, 6000},
        {std::nan(""), 1000, 0},
        {inf, 1, INT32_MAX},
        {-inf, 1, INT32_MIN},
        {3e9, 1, INT32_MAX},
        {-3e6, 1000, INT32_MIN},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.want, trap_scaled(c.x, c.scale)) << c.x << " x " << c.scale;
}

// A debug build stops; a build without assertions names the caller in the
// log and still queues the trap.
TEST_F(Builders, ATrapUnderTheTreesWriteLockStopsTestBuilds)
{
#ifndef NDEBUG
    // The lock is taken inside the death statement, hence in the child process, and this process
    // never holds it.
    EXPECT_DEATH(
        {
            ro_tree_wrlock();
            port_link_down_trap(3, &p.me);
        },
        "!ro_tree_write_held\\(\\) && !event_mutex_held\\(\\)");
#else
    {
        // The inner block releases the lock before the events are read back.
        ro_tree_write_locked hold;
        port_link_down_trap(3, &p.me);
    }
    std::vector<TrapEvent> got = events_after(start);
    // Without assertions the trap is not dropped: the event has its usual text, and the log line
    // names the trap once.
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("Port 1.3.2 Link Down, \"C\" \"S\" \"P\"", got[0].message);
    EXPECT_EQ(1, testlog::count("Trap PortLinkDown raised under the tree's write lock\n"));
#endif
}

// Reads nested in the thread's own write hold must leave that hold untouched, however many there
// are. Releasing the last of them must not release the write lock, which ends with
// ro_tree_wrunlock alone.
TEST(RoTreeLock, AReadInsideTheThreadsOwnWriteHoldKeepsTheHold)
{
    ro_tree_wrlock();
    ro_tree_rdlock();
    ro_tree_rdlock();
    ro_tree_rdunlock();
    ro_tree_rdunlock();
    EXPECT_EQ(1, ro_tree_write_held());
    ro_tree_wrunlock();
    EXPECT_EQ(0, ro_tree_write_held());
    {
        // Two nested reads without a write hold. Both guards end with the block and must bring the
        // count back to zero.
        ro_tree_read_locked outer;
        ro_tree_read_locked inner;  // counted, never a second rdlock
    }
    // Can be taken only if the block above gave back its read hold completely; a leftover count
    // would show here.
    ro_tree_write_locked again;  // free once more
    EXPECT_EQ(1, ro_tree_write_held());
}

// A thread that waits for the write lock while it holds a read would wait for itself, so the lock
// asserts that no reads are held instead of hanging. Both calls run in the child process, which
// leaves this one without a hold.
TEST(RoTreeLockDeathTest, TakingTheWriteLockInsideAReadHoldStops)
{
    EXPECT_DEATH(
        {
            ro_tree_rdlock();
            ro_tree_wrlock();
        },
        "reads_held == 0");
}

}  // namespace
