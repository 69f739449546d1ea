// The QSFP module's three hooks, alone and chained by its driver's entry,
// on the eight-port slot 1.8 of the test tree; and requests on its PRBS
// rows through the store, addressed by ifIndex.
#include "rule_table.h"
#include "sbtd/interlocks/driver_entries.h"

namespace {

using namespace ilt;

// Stored as the slot's operation type, these choose how far a port's setting spreads. On a
// repeater the PRBS rows and enable go to the group of four, 1-4 or 5-8, and loopback and LIN to
// all eight ports. On a mux loopback and LIN go to the pair n and n + 4, and the rest of these is
// left to the driver.
constexpr int32_t REPEATER = 37, MUX = 38;
// The leading space belongs to the text. The store puts "failed: " before it, so the full reply
// has two spaces there, and the exact comparison further down depends on that.
const char *const LOOP_WHILE_LIN = " Can't turn loopback on when LIN is enabled.\n";

// The operation type lives on the slot, which is addressed as index 0; ports count from 1.
std::vector<given> operating(int32_t type) { return {{qsfp(0), TAG_OPERATION_TYPE, STORED, type}}; }
// Takes its left side by value and appends to that copy, so a base such as rep can be extended in
// one row without changing it for the next. A bare braced list cannot be an operand of +, which is
// why rows with a single extra entry spell out std::vector<given>.
std::vector<given> operator+(std::vector<given> a, const std::vector<given> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// "1.8.<n> <tail>" for each port given.
std::vector<std::string> qsfp_marks(const char *tail, std::initializer_list<int> ports)
{
    std::vector<std::string> out;
    for (int n : ports)
        out.push_back("1.8." + std::to_string(n) + " " + tail);
    return out;
}
// The same for expected marks, to join the marks of several tags into one expectation.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Gives the listed ports a stored value for a restore to find. Listing a port outside the group as
// well shows where the restore stops: with entries on 4 and 6, a restore on port 8 resets 6 alone.
std::vector<given> stored_on(uint32_t tag, int32_t value, std::initializer_list<int> ports)
{
    std::vector<given> out;
    for (int n : ports)
        out.push_back({qsfp(n), tag, STORED, value});
    return out;
}

// Calls the generator and checker hooks directly, without the store. A result of 0 with marks
// means the hook did the whole group's work; NOT_HANDLED with no marks means it left the request
// to the path behind it. In the marks 1071 is the generator's action, 1080 the checker's and 277
// the loopback, with 3 for on and 2 for off.
TEST_F(RuleSets, TheQsfpPrbsRows)
{
    auto gen = qsfp_PrbsGen_csl_adjust, chk = qsfp_PrbsCheck_csl_adjust;
    const auto rep = operating(REPEATER), mux = operating(MUX);
    // The refusal row also pins the order of work. A start on port 5 marks the action on 5 and 6,
    // then port 7 refuses; no loopback mark appears, so the loopback writes must come after the
    // action has gone through the whole group. Marks already made are not taken back by the hook
    // itself.
    run({
        {"a generator started on port 6 of a repeater: its group, and loopback off", gen, qsfp(6), TAG_GEN_ACTION, 3,
         COM, false, rep, 0, qsfp_marks("1071 3", {5, 6, 7, 8}) + qsfp_marks("277 2", {5, 6, 7, 8}), "", 0},
        {"stopped likewise", gen, qsfp(1), TAG_GEN_ACTION, 2, COM, false, rep, 0,
         qsfp_marks("1071 2", {1, 2, 3, 4}) + qsfp_marks("277 2", {1, 2, 3, 4}), "", 0},
        {"on a mux the generic path", gen, qsfp(6), TAG_GEN_ACTION, 3, COM, false, mux, NOT_HANDLED, {}, "", 0},
        {"a probe is the driver's", gen, qsfp(6), TAG_GEN_ACTION, 3, SUP, false, rep, NOT_HANDLED, {}, "", 0},
        {"the pattern by group", gen, qsfp(2), TAG_GEN_PATTERN, 9, COM, false, rep, 0, qsfp_marks("1068 9", {1, 2, 3, 4}),
         "", 0},
        {"no restore of the pattern", gen, qsfp(2), TAG_GEN_PATTERN, 1, RST, false, rep + stored_on(TAG_GEN_PATTERN, 9, {1, 2}),
         NOT_HANDLED, {}, "", 0},
        {"nor of the action", gen, qsfp(2), TAG_GEN_ACTION, 2, RST, false, rep, NOT_HANDLED, {}, "", 0},
        {"a related port's refusal ends it, what was marked stays", gen, qsfp(5), TAG_GEN_ACTION, 3, COM, false,
         rep + std::vector<given>{{qsfp(7), TAG_GEN_ACTION, REFUSES, 3, CSL_REFUSED_NOW}}, CSL_REFUSED_NOW,
         qsfp_marks("1071 3", {5, 6}), "", 0},
        {"the generator's hook leaves checker rows alone", gen, qsfp(6), TAG_CHECK_ACTION, 3, COM, false, rep,
         NOT_HANDLED, {}, "", 0},

        {"the checker's action by group, loopback untouched", chk, qsfp(7), TAG_CHECK_ACTION, 2, COM, false, rep, 0,
         qsfp_marks("1080 2", {5, 6, 7, 8}), "", 0},
        {"the checker's pattern by group", chk, qsfp(4), TAG_CHECK_PATTERN, 5, COM, false, rep, 0,
         qsfp_marks("1077 5", {1, 2, 3, 4}), "", 0},
        {"the update frequency by group", chk, qsfp(5), TAG_CHECK_UPDATE_FREQ, 10, COM, false, rep, 0,
         qsfp_marks("1084 10", {5, 6, 7, 8}), "", 0},
        {"restoring the duration on port 3 of a repeater resets ports 1-4", chk, qsfp(3), TAG_CHECK_DURATION, 0, RST,
         false, rep + stored_on(TAG_CHECK_DURATION, 60, {1, 2, 3, 4, 5}), 0,
         qsfp_marks("1079 reset", {1, 2, 3, 4}), "", 0},
        {"not on a mux", chk, qsfp(3), TAG_CHECK_DURATION, 0, RST, false, mux + stored_on(TAG_CHECK_DURATION, 60, {3}),
         NOT_HANDLED, {}, "", 0},
        {"restoring the update frequency of the high group", chk, qsfp(8), TAG_CHECK_UPDATE_FREQ, 1, RST, false,
         rep + stored_on(TAG_CHECK_UPDATE_FREQ, 10, {4, 6}), 0, qsfp_marks("1084 reset", {6}), "", 0},
        {"no restore of the checker's pattern", chk, qsfp(1), TAG_CHECK_PATTERN, 1, RST, false, rep, NOT_HANDLED, {},
         "", 0},
    });
}

// Covers three spreads side by side: the four-port group for enable, pairs or all eight for
// loopback and LIN, and all eight for ProtoAdmin and I2CSpeed whatever the operation type. Turning
// loopback on also stops the generator and checker on the ports it loops, while turning it off
// writes loopback alone.
TEST_F(RuleSets, TheQsfpPorts)
{
    auto prt = qsfp_Port_csl_adjust;
    // Type 7 is neither repeater nor mux. Loopback and LIN then fall to the driver, yet loopback
    // on is still refused while the port's LIN is enabled.
    const auto rep = operating(REPEATER), mux = operating(MUX), other = operating(7);
    // LIN is on for port 4 only. It blocks loopback on port 4 but not on port 3, whose mux pair is
    // 7.
    const std::vector<given> lin_on_4 = {{qsfp(4), TAG_LIN, STORED, ON}};
    const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::string> loop_all;
    // Three marks for each of the eight ports, 24 in all: loopback on, generator stopped, checker
    // stopped.
    for (int n : all)
        for (const char *tail : {"277 3", "1071 2", "1080 2"})
            loop_all.push_back("1.8." + std::to_string(n) + " " + tail);
    // Probes leave no marks but still ask the setters of the whole spread: I2CSpeed probed on port
    // 3 returns the refusal scripted for port 8. The last row uses a remote port of the two-ended
    // module and gets NOT_HANDLED, even for ProtoAdmin, which on a local port would spread.
    run({
        {"repeater: loopback on port 2 loops all and stops every generator and checker", prt, qsfp(2), TAG_LOOPBACK, ON,
         COM, false, rep, 0, loop_all, "", 0},
        {"repeater: loopback off on all", prt, qsfp(8), TAG_LOOPBACK, OFF, COM, false, rep, 0,
         qsfp_marks("277 2", {1, 2, 3, 4, 5, 6, 7, 8}), "", 0},
        {"mux: loopback on port 7 loops its pair only", prt, qsfp(7), TAG_LOOPBACK, ON, COM, false, mux, 0,
         qsfp_marks("277 3", {3, 7}) + qsfp_marks("1071 2", {3, 7}) + qsfp_marks("1080 2", {3, 7}), "", 0},
        {"mux: the pair of port 1 is 5", prt, qsfp(1), TAG_LOOPBACK, OFF, COM, false, mux, 0, qsfp_marks("277 2", {1, 5}),
         "", 0},
        {"loopback on while LIN is enabled, on a repeater", prt, qsfp(4), TAG_LOOPBACK, ON, CHK, false, rep + lin_on_4,
         REFUSED, {}, LOOP_WHILE_LIN, 1},
        {"on a mux", prt, qsfp(4), TAG_LOOPBACK, ON, COM, false, mux + lin_on_4, REFUSED, {}, LOOP_WHILE_LIN, 1},
        {"on any other module", prt, qsfp(4), TAG_LOOPBACK, ON, CHK, false, other + lin_on_4, REFUSED, {},
         LOOP_WHILE_LIN, 1},
        {"on the poller without a text", prt, qsfp(4), TAG_LOOPBACK, ON, COM, true, rep + lin_on_4, REFUSED, {}, "", 1},
        {"LIN of another port does not count", prt, qsfp(3), TAG_LOOPBACK, ON, COM, false, mux + lin_on_4, 0,
         qsfp_marks("277 3", {3, 7}) + qsfp_marks("1071 2", {3, 7}) + qsfp_marks("1080 2", {3, 7}), "", 0},
        {"any other module without LIN: the driver's", prt, qsfp(4), TAG_LOOPBACK, ON, COM, false, other, NOT_HANDLED,
         {}, "", 0},
        {"no loopback restore", prt, qsfp(4), TAG_LOOPBACK, OFF, RST, false, rep, NOT_HANDLED, {}, "", 0},
        {"a probe of loopback on is the driver's", prt, qsfp(4), TAG_LOOPBACK, ON, SUP, false, rep + lin_on_4,
         NOT_HANDLED, {}, "", 0},

        {"repeater: enable by group", prt, qsfp(8), TAG_ENABLE, OFF, COM, false, rep, 0,
         qsfp_marks("278 2", {5, 6, 7, 8}), "", 0},
        {"its restore resets the group's stored entries", prt, qsfp(1), TAG_ENABLE, ON, RST, false,
         rep + stored_on(TAG_ENABLE, OFF, {2, 4, 6}), 0, qsfp_marks("278 reset", {2, 4}), "", 0},
        {"enable on a mux is the driver's", prt, qsfp(8), TAG_ENABLE, OFF, COM, false, mux, NOT_HANDLED, {}, "", 0},

        {"mux: LIN on port 6 and its pair", prt, qsfp(6), TAG_LIN, ON, COM, false, mux, 0, qsfp_marks("280 3", {2, 6}),
         "", 0},
        {"mux: LIN restore of the pair", prt, qsfp(4), TAG_LIN, OFF, RST, false, mux + stored_on(TAG_LIN, ON, {4, 8, 1}),
         0, qsfp_marks("280 reset", {4, 8}), "", 0},
        {"repeater: LIN on all", prt, qsfp(3), TAG_LIN, OFF, COM, false, rep, 0,
         qsfp_marks("280 2", {1, 2, 3, 4, 5, 6, 7, 8}), "", 0},
        {"repeater: LIN restore of all", prt, qsfp(3), TAG_LIN, OFF, RST, false, rep + stored_on(TAG_LIN, ON, {1, 8}), 0,
         qsfp_marks("280 reset", {1, 8}), "", 0},
        {"LIN on any other module is the driver's", prt, qsfp(3), TAG_LIN, ON, COM, false, other, NOT_HANDLED, {}, "",
         0},

        {"ProtoAdmin on all eight whatever the type", prt, qsfp(1), TAG_PROTO, 5, COM, false, other, 0,
         qsfp_marks("337 5", {1, 2, 3, 4, 5, 6, 7, 8}), "", 0},
        {"a probe of I2CSpeed asks all eight setters", prt, qsfp(3), TAG_I2C_SPEED, 3, SUP, false,
         {{qsfp(8), TAG_I2C_SPEED, REFUSES, 3, CSL_REFUSED_NOW}}, CSL_REFUSED_NOW, {}, "", 0},
        {"and answers 0 when all take it", prt, qsfp(3), TAG_I2C_SPEED, 3, SUP, false, {}, 0, {}, "", 0},
        {"the I2CSpeed restore resets every stored entry", prt, qsfp(2), TAG_I2C_SPEED, 2, RST, false,
         stored_on(TAG_I2C_SPEED, 3, {5}), 0, qsfp_marks("791 reset", {5}), "", 0},
        {"the port hook leaves PRBS rows alone", prt, qsfp(6), TAG_GEN_ACTION, 3, COM, false, rep, NOT_HANDLED, {}, "",
         0},
        {"a remote port is the driver's", prt, conv(3, 1), TAG_PROTO, 5, COM, false, {}, NOT_HANDLED, {}, "", 0},
    });
}

// One row per hook shows that the entry passes on a request its other hooks leave and returns the
// answer of the one that takes it, refusal and text included. When none takes it, as with a
// generator row on a mux or the speed tag, NOT_HANDLED comes out at the end.
TEST_F(RuleSets, TheQsfpDriverEntryChainsTheHooks)
{
    auto entry = vx520_qsfp_port_csl_adjust;
    const auto rep = operating(REPEATER);
    run({
        {"generator rows", entry, qsfp(6), TAG_GEN_ACTION, 3, COM, false, rep, 0,
         qsfp_marks("1071 3", {5, 6, 7, 8}) + qsfp_marks("277 2", {5, 6, 7, 8}), "", 0},
        {"checker rows", entry, qsfp(2), TAG_CHECK_DURATION, 30, COM, false, rep, 0,
         qsfp_marks("1079 30", {1, 2, 3, 4}), "", 0},
        {"ports", entry, qsfp(4), TAG_LOOPBACK, ON, CHK, false, rep + std::vector<given>{{qsfp(4), TAG_LIN, STORED, ON}},
         REFUSED, {}, LOOP_WHILE_LIN, 1},
        {"a generator row the rules leave: not handled", entry, qsfp(6), TAG_GEN_ACTION, 3, COM, false,
         operating(MUX), NOT_HANDLED, {}, "", 0},
        {"a tag of no hook", entry, qsfp(1), TAG_SPEED, 3, COM, false, {}, NOT_HANDLED, {}, "", 0},
    });
}

// The rows of the PRBS tables are addressed by ifIndex; the store turns
// that into the port before the driver's entry runs.
class QsfpThroughTheStore : public InterlockTest {
protected:
    // The hook goes in after the base SetUp, which creates the ports. All eight need it, since a
    // request may be addressed to any of them.
    void SetUp() override
    {
        InterlockTest::SetUp();
        for (int n = 1; n <= 8; n++)
            install(qsfp_port(n), vx520_qsfp_port_csl_adjust);
    }
    // The PRBS generator row of a port.
    static location prbs_gen_row(const element *port)
    {
        location loc;
        loc_init(&loc, PRBS_GEN_TABLE);
        // The row's index is the port's ifIndex, not its number in the slot. loc_s_update comes
        // last, once the table and index it works from are set.
        loc.idx[0] = element_ifindex(port);
        loc_s_update(&loc);
        return loc;
    }
    static constexpr uint32_t PRBS_GEN_TABLE = 57;
};

TEST_F(QsfpThroughTheStore, AGeneratorStartedOnARepeaterTurnsItsGroupsLoopbackOff)
{
    store(qsfp_slot, TAG_OPERATION_TYPE, REPEATER);
    EXPECT_EQ(0, set_at(prbs_gen_row(qsfp_port(6)), TAG_GEN_ACTION, 3, SET_OP_COMMIT));
    // Four ports with two settings each make eight changes; the generator action on port 6 was the
    // request itself and is not logged as adjusted, which leaves seven.
    EXPECT_EQ(7, testlog::count("Auto-adjusted"));
    for (int n = 5; n <= 8; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(V_OFF, stored(qsfp_port(n), TAG_LOOPBACK));
        EXPECT_EQ(-999, stored(qsfp_port(n), TAG_GEN_ACTION));  // applied, never kept
    }
    EXPECT_TRUE(testlog::contains("1.8.5: Auto-adjusted tqsPrbsGenAction -> "));
    EXPECT_TRUE(testlog::contains("1.8.6: Auto-adjusted tqsTorvPortLoopback -> "));
    EXPECT_FALSE(testlog::contains("1.8.6: Auto-adjusted tqsPrbsGenAction"));
    // Port 4 belongs to the other group, 1-4, so its loopback must have no entry.
    EXPECT_EQ(-999, stored(qsfp_port(4), TAG_LOOPBACK));
    // The commit has worked through the adjusted entries, so none is left marked as changed.
    EXPECT_TRUE(marks().empty());
}

// The driver's entry answers NOT_HANDLED on a mux, and the store then carries out the request for
// port 6 alone: it succeeds, but no port gets a loopback entry.
TEST_F(QsfpThroughTheStore, OnAMuxTheGeneratorRowTakesTheGenericPath)
{
    store(qsfp_slot, TAG_OPERATION_TYPE, MUX);
    EXPECT_EQ(0, set_at(prbs_gen_row(qsfp_port(6)), TAG_GEN_ACTION, 3, SET_OP_COMMIT));
    EXPECT_EQ(0, testlog::count("Auto-adjusted"));
    for (int n = 1; n <= 8; n++)
        EXPECT_EQ(-999, stored(qsfp_port(n), TAG_LOOPBACK)) << n;
}

// A group's COMMIT once stored the value on the ports before the one whose
// setter refuses it at CHECK, and answered the refusal.
TEST_F(QsfpThroughTheStore, AGroupSettingAPortRefusesAtCheckIsRefusedAtCommitWithNothingStored)
{
    store(qsfp_slot, TAG_OPERATION_TYPE, REPEATER);
    // Off the poller's thread a refusal comes with a text, which the check on reply_text() below
    // needs.
    mark_poller_thread(false);
    const struct {
        const char *name;
        location at;
        uint32_t tag;
        int32_t value;
    } cases[] = {
        {"the generator's pattern by its row", prbs_gen_row(qsfp_port(2)), TAG_GEN_PATTERN, 1},
        {"the checker's duration by its port", qsfp_port(1)->loc, TAG_CHECK_DURATION, 21600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both requests, on ports 2 and 1, spread over ports 1-4, and port 3 refuses. Ports 1 and
        // 2 come before it, so they are the ones that would keep a value if storing began too
        // early.
        driver_refusals[{qsfp_port(3)->loc.text, c.tag, c.value}] = CSL_REFUSED;
        EXPECT_EQ(CSL_REFUSED, set_at(c.at, c.tag, c.value, SET_OP_CHECK));
        // The scripted setter refuses only when called with SET_OP_CHECK and would accept the same
        // value at commit. A refusal here therefore means the commit ran the check over the group
        // before it stored anything.
        EXPECT_EQ(CSL_REFUSED, set_at(c.at, c.tag, c.value, SET_OP_COMMIT));
        EXPECT_NE(std::string::npos, reply_text().find("failed")) << reply_text();
        for (int n = 1; n <= 8; n++)
            EXPECT_EQ(-999, stored(qsfp_port(n), c.tag)) << n;
        EXPECT_TRUE(marks().empty());
    }
}

// Sends the request through the store, so the hook's own text is seen with the prefix the store
// adds: the location and the name of the setting.
TEST_F(QsfpThroughTheStore, LoopbackWhileLinIsEnabledIsRefusedWithTheText)
{
    element *p4 = qsfp_port(4);
    store(qsfp_slot, TAG_OPERATION_TYPE, REPEATER);
    store(p4, TAG_LIN, V_ON);
    mark_poller_thread(false);
    for (int op : {int(SET_OP_CHECK), int(SET_OP_COMMIT)}) {
        SCOPED_TRACE(op);
        // Each call starts with an emptied reply, so the second pass compares the commit's text
        // and not what the check left behind.
        EXPECT_EQ(CSL_REFUSED, set(p4, TAG_LOOPBACK, V_ON, op));
        EXPECT_EQ(std::string("1.8.4: setting tqsTorvPortLoopback failed: ") + LOOP_WHILE_LIN, reply_text());
    }
    EXPECT_EQ(-999, stored(p4, TAG_LOOPBACK));
}

}  // namespace
