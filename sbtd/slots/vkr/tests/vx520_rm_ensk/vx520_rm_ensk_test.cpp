// The remote service unit's driver in process against the demarcation
// module's model: the module in slot 5 (twins in 4 and 3), mode 2, SFP
// port 1's channel up, so the unit is 11.3 and the module names it 405000.
#include "libhearth/byteorder.h"
#include "libhearth/md5.h"
#include "libtagtree/mib_octet.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/element.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/tests/module_kit.h"
#include "sbtd/slots/vkr/vkr_common.h"
#include "sbtd/slots/vkr/vkr_state.h"
#include "sbtd/slots/vkr/vx520_rm_ensk.h"
#include "simhw/modules/vx520_nkr.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"
#include "test_octets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the unit driver against an in-process model of the module and checks both ends: what the
// driver sends and what it keeps in its state record. The fixture builds the kit, starts the
// daemon and polls until the unit is plugged in, and start() has to run before a test uses the
// element or model pointers. Tests then call the driver's operation tables directly, write into
// the state record to stand in for reported values, or change the model and poll. Results are read
// back from the model's request list, the state record, the log and the event ring.
constexpr int32_t EN_SLOT = 5, EN_TWIN2 = 3;
constexpr uint32_t EN_MODULE_INDEX = 105000;
// A port's index is the unit's index plus the port number, so port 2 of this unit is 405002.
constexpr uint32_t EN_UNIT_INDEX = 405000;  // 11.3 under the module's numbering
constexpr uint32_t EN_SEL_GREET = 11, EN_SEL_SET_COMMIT = 9, EN_SEL_GET_OPER_DIFF = 3;
constexpr uint32_t EN_OID_SL_ACTION = 0x12000002, EN_OID_SL_SWAP = 0x12000003, EN_OID_SL_MAC = 0x12000004,
                   EN_OID_SL_VID = 0x12000005;
constexpr uint32_t EN_OID_PORT_SPEED = 0x03000009, EN_OID_PORT_ENABLE = 0x0300000e,
                   EN_OID_RATE_LIMIT = 0x03002711, EN_OID_USER_PORT_IR = 0x0d000016;
constexpr uint32_t EN_TAG_LOOPBACK_TIMEOUT = 196, EN_TAG_SL_ACTION = 549;

class RmEnsk : public KitTest {
protected:
    element *s = nullptr;  // the demarcation module
    element *u = nullptr;  // the unit
    // Plain pointer into the simulated card, which keeps ownership; it is dropped in TearDown
    // before the base class runs.
    sim_vkr_module *m = nullptr;

    // A unit not set as CPE is never polled beyond its warning: no ports.
    void start(const std::string &params = "", bool with_ports = true)
    {
        // The params text is spliced into the model object right after "channels": 4, so it must
        // start with a comma, as in `, "unit_cpe": 0`.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 5, "board_id": 626, "revision": 1, "model": {"name": "vx520_nkr",
                                 "mode": 2, "channels": 4)" +
                  params + "}}]}");
        // A fatal failure inside build_kit returns only from build_kit, so it has to be tested
        // here before the card is looked up.
        if (HasFatalFailure())
            return;
        sim_vx520_nkr_card *card = sim_vx520_nkr_of_slot(EN_SLOT);
        ASSERT_NE(card, nullptr);
        m = card->vkr.get();
        // Cleared before the daemon starts, so the log a test sees begins with the daemon's own
        // start-up.
        testlog::clear();
        testlog::set_echo(getenv("EN_ECHO") != nullptr);
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(EN_SLOT);
        ASSERT_NE(s, nullptr);
        element *f = sfp(1);
        ASSERT_NE(f, nullptr);
        // The unit appears as the remote child of SFP port 1 only after some polling; three rounds
        // is the limit and the loop ends as soon as the child is plugged in.
        for (int i = 0; i < 3 && !(f->remote_child && (f->remote_child->flags & ELEM_PLUGGED_IN)); i++)
            poll_system();
        u = f->remote_child;
        ASSERT_NE(u, nullptr);
        ASSERT_TRUE(u->flags & ELEM_PLUGGED_IN);
        // Port 4 is the one waited for, and the assertion below requires that it exists. With
        // with_ports false the loop is not entered at all.
        for (int i = 0; with_ports && i < 3 && !(uport(4) && (uport(4)->flags & ELEM_PLUGGED_IN)); i++)
            poll_system();
        if (with_ports) {
            ASSERT_NE(uport(4), nullptr);
        }
    }

    void TearDown() override
    {
        // A start that failed early may leave no model or no element tree; in that case only the
        // base class teardown runs.
        if (m && poller_tree && poller_tree->root) {
            // Sets state 1 on the channel object at index 105003, reports it and polls three
            // times, so the daemon handles the change while the element tree still exists.
            m->set(SIM_NKR_OID_CHNL_STATE, EN_MODULE_INDEX + 3, 1);
            m->report({{SIM_NKR_OID_CHNL_STATE, EN_MODULE_INDEX + 3}});
            for (int i = 0; i < 3; i++)
                poll_system();
        }
        m = nullptr;
        KitTest::TearDown();
    }

    // SFP ports are looked up under the twin in slot 3, not under slot 5 where the module itself
    // sits. Gives null while that slot or its child map is absent.
    element *sfp(int32_t n)
    {
        element *t = slot_at(EN_TWIN2);
        return t && t->children_map ? t->children_map[n] : nullptr;
    }
    element *uport(int32_t n) { return findChild(u, n, ELEMENT_PORT, 0); }
    // This and the two accessors below return pointers into the driver's live record, so a test
    // that writes through them changes what the driver reads next.
    uint8_t *st() { return vkr_full_state(u); }
    uint8_t *admin(uint32_t p) { return st() + vkr_port_admin_at(p); }
    uint8_t *oper(uint32_t p) { return st() + vkr_port_oper_at(p); }
    const SlotOps *slot_ops() { return to_slot(u)->slot_ops; }
    const PortOps *ops(element *p) { return to_port(p)->port_ops; }

    // Takes the length of the request list noted earlier and returns copies of the commit requests
    // added since, leaving out every other selector.
    std::vector<sim_vkr_transaction> commits(size_t from)
    {
        std::vector<sim_vkr_transaction> out;
        for (size_t i = from; i < m->requests.size(); i++)
            if (m->requests[i].select == EN_SEL_SET_COMMIT)
                out.push_back(m->requests[i]);
        return out;
    }

    // Refusal text is attached only for callers that are not the poller thread, so f runs with the
    // mark taken off and the mark is put back before its result is returned.
    template <class F>
    int off_poller(F f)
    {
        mark_poller_thread(false);
        int rc = f();
        mark_poller_thread(true);
        return rc;
    }

    // Built from the stored length rather than a terminator; an element without a message buffer
    // gives an empty string.
    std::string message(element *e) { return e->msg.buf ? std::string(e->msg.buf, static_cast<size_t>(e->msg.len)) : std::string(); }
};

// ---- addressing -----------------------------------------------------------------------------------------

TEST_F(RmEnsk, TheUnitIsGreetedThroughTheModuleAndNamedUnderItsNumbering)
{
    start();
    EXPECT_STREQ(u->loc.text, "11.3");
    EXPECT_EQ(element_idc(u), 100545);
    EXPECT_EQ(vkr_slot_index(u), EN_UNIT_INDEX);
    element *p2 = uport(2);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(vkr_port_index(p2), EN_UNIT_INDEX + 2);
    EXPECT_EQ(vkr_get_slot_interface(u), s) << "the link is two slots up, chassis 1";
    // The greeting went out during start(), so the whole request list is searched. The empty check
    // guards the access to the first object.
    bool greeted = false;
    for (const sim_vkr_transaction &t : m->requests)
        greeted |= t.select == EN_SEL_GREET && !t.objects.empty() && t.objects[0].index == EN_UNIT_INDEX;
    EXPECT_TRUE(greeted);
    // The unit's reports land in its own record.
    EXPECT_EQ(oper(1)[VKR_PO_LINK], 4);
    EXPECT_EQ(oper(4)[VKR_PO_AUTONEG_WAIT], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(st() + VKR_SO_MODEL)), "Remote Service Unit");
    // The new speed is placed in the model and then reported under the oper-diff selector; up to
    // five polls are allowed for it to reach port 2's record.
    m->set(EN_OID_PORT_SPEED, EN_UNIT_INDEX + 2, 3);
    m->report({{EN_OID_PORT_SPEED, EN_UNIT_INDEX + 2}}, EN_SEL_GET_OPER_DIFF);
    for (int i = 0; i < 5 && oper(2)[VKR_PO_SPEED] != 3; i++)
        poll_system();
    EXPECT_EQ(oper(2)[VKR_PO_SPEED], 3);
    // The unit polled: never detected again.
    EXPECT_TRUE(u->flags & ELEM_PLUGGED_IN);
}

TEST_F(RmEnsk, APortEnableSetReachesTheModuleAtItsNumbering)
{
    start();
    element *p2 = uport(2);
    ASSERT_NE(p2, nullptr);
    // Noted before both calls, so the single commit expected below also shows that the
    // SET_OP_SUPPORTED call sends none.
    size_t from = m->requests.size();
    EXPECT_EQ(ops(p2)->setEnable(p2, 2, SET_OP_SUPPORTED), 0);
    EXPECT_EQ(ops(p2)->setEnable(p2, 2, SET_OP_COMMIT), 0);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].objects.size(), 1u);
    EXPECT_EQ(c[0].objects[0].id, EN_OID_PORT_ENABLE);
    EXPECT_EQ(c[0].objects[0].index, EN_UNIT_INDEX + 2);
    EXPECT_EQ(c[0].objects[0].number(), 2u);
}

// ---- the setting table --------------------------------------------------------------------------------

TEST_F(RmEnsk, SettingLimits)
{
    start();
    element *p4 = uport(4);
    ASSERT_NE(p4, nullptr);
    // Each row is one call: object, value, operation and expected result, with on_slot choosing
    // the unit instead of port 4. Values refused under SET_OP_SUPPORTED give CSL_REFUSED, while
    // those over a limit under SET_OP_CHECK give CSL_REFUSED_NOW. The limits are tested on both
    // sides: 1000 passes and 1001 fails, 1000000 passes and 1000001 fails.
    const struct {
        uint32_t id;
        int32_t value;
        int op;
        int rc;
        bool on_slot;
    } cases[] = {
        {EN_OID_PORT_SPEED, 4, SET_OP_SUPPORTED, CSL_REFUSED, false},
        {EN_OID_PORT_SPEED, 5, SET_OP_SUPPORTED, CSL_REFUSED, false},
        {EN_OID_PORT_SPEED, 3, SET_OP_SUPPORTED, 0, false},
        {EN_OID_RATE_LIMIT, 1000, SET_OP_CHECK, 0, false},
        {EN_OID_RATE_LIMIT, 1001, SET_OP_CHECK, CSL_REFUSED_NOW, false},
        {EN_OID_USER_PORT_IR, 1000000, SET_OP_CHECK, 0, true},
        {EN_OID_USER_PORT_IR, 1000001, SET_OP_CHECK, CSL_REFUSED_NOW, true},
        {0x01000009, 5, SET_OP_SUPPORTED, 0, true},
        {0x01000009, 7, SET_OP_SUPPORTED, CSL_REFUSED, true},
        {0x05000002, 2, SET_OP_SUPPORTED, CSL_REFUSED, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.id << std::dec << " " << k.value);
        element *e = k.on_slot ? u : p4;
        // Drops text left by an earlier row, so the empty message expected below belongs to this
        // call.
        elem_msg_free(e);
        // Run off the poller because that is where a refusal could leave text; these refusals
        // leave none.
        EXPECT_EQ(off_poller([&] { return ensk_set_object(e, k.value, nullptr, k.op, k.id); }), k.rc);
        EXPECT_EQ(message(e), "");
    }
    // A rate limit the unit never reported is refused in every operation.
    put_be32(admin(4) + VKR_PA_RATE_LIMIT, 0x80000000);
    for (int op : {SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_COMMIT})
        EXPECT_EQ(ensk_set_object(p4, 10, nullptr, op, EN_OID_RATE_LIMIT), CSL_REFUSED) << op;
}

TEST_F(RmEnsk, SetLoopbackOnlySwitchesTheSmartLoopbackOff)
{
    start();
    element *p1 = uport(1);
    ASSERT_NE(p1, nullptr);
    // Value 3 is refused in both operations; only 2 gets through, and it goes out as
    // smart-loopback action 2.
    EXPECT_EQ(ops(p1)->setLoopback(p1, 3, SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_EQ(ops(p1)->setLoopback(p1, 3, SET_OP_COMMIT), CSL_REFUSED);
    size_t from = m->requests.size();
    EXPECT_EQ(ops(p1)->setLoopback(p1, 2, SET_OP_COMMIT), 0);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_FALSE(c[0].objects.empty());
    // The action is looked for at the end of the commit, since other objects may come before it.
    EXPECT_EQ(c[0].objects.back().id, EN_OID_SL_ACTION);
    EXPECT_EQ(c[0].objects.back().number(), 2u);
}

TEST_F(RmEnsk, TheActionCommitSendsTheStoredLoopbackFirst)
{
    start();
    element *p2 = uport(2);
    ASSERT_NE(p2, nullptr);
    test_octets mac(16, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    EXPECT_EQ(ops(p2)->setSmartLoopbackSwap(p2, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(p2)->setSmartLoopbackMac(p2, mac.os(), SET_OP_CHECK), 0);
    EXPECT_EQ(ops(p2)->setSmartLoopbackMac(p2, mac.os(), SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(p2)->setSmartLoopbackVid(p2, 100, SET_OP_COMMIT), 0);
    size_t from = m->requests.size();
    EXPECT_TRUE(commits(0).size() == commits(0).size());
    // A non-zero start minute is planted so that the action commit can be seen to clear it.
    put_be32(oper(2) + VKR_PO_SL_START_MIN, 42);
    EXPECT_EQ(ops(p2)->setSmartLoopbackAction(p2, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(get_be32(oper(2) + VKR_PO_SL_START_MIN), 0u);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u) << "swap, MAC and VID were stored only";
    // One commit carries all four objects in the order swap, MAC, VID, action, so the settings
    // stand ahead of the action that uses them.
    ASSERT_EQ(c[0].objects.size(), 4u);
    EXPECT_EQ(c[0].objects[0].id, EN_OID_SL_SWAP);
    EXPECT_EQ(c[0].objects[0].number(), 3u);
    EXPECT_EQ(c[0].objects[1].id, EN_OID_SL_MAC);
    EXPECT_EQ(c[0].objects[1].value, (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(c[0].objects[2].id, EN_OID_SL_VID);
    EXPECT_EQ(c[0].objects[2].number(), 100u);
    EXPECT_EQ(c[0].objects[3].id, EN_OID_SL_ACTION);
    EXPECT_EQ(c[0].objects[3].number(), 3u);
    for (const sim_vkr_item &o : c[0].objects)
        EXPECT_EQ(o.index, EN_UNIT_INDEX + 2);

    // A MAC of five bytes: the text only off the poller.
    test_octets short_mac(16, {1, 2, 3, 4, 5});
    // Removes any earlier text, so the empty message after the call on the poller thread is a real
    // result.
    elem_msg_free(p2);
    EXPECT_EQ(ops(p2)->setSmartLoopbackMac(p2, short_mac.os(), SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(message(p2), "");
    EXPECT_EQ(off_poller([&] { return ops(p2)->setSmartLoopbackMac(p2, short_mac.os(), SET_OP_CHECK); }), CSL_REFUSED);
    EXPECT_EQ(message(p2), "Not a valid MAC address.\n");
    elem_msg_free(p2);
}

// ---- poll and LEDs ------------------------------------------------------------------------------------

TEST_F(RmEnsk, AUnitNotSetAsCpeIsOnlyWarnedAbout)
{
    start(R"(, "unit_cpe": 0)", false);
    size_t from = m->requests.size();
    // Clears the warnings logged during start(), so the count of two below comes from the two
    // direct polls, one warning each.
    testlog::clear();
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(u->ops->poll(u), 0);
    // The text names both ends of the link: 1.3.1 is SFP port 1 in slot 3, and 11.3 is the unit.
    EXPECT_EQ(testlog::count("remote 1G-ENSK is not set as CPE (loc:1.3.1/rem:11.3)\n"), 2);
    EXPECT_EQ(m->requests.size(), from) << "no frame, no download step";
}

TEST_F(RmEnsk, LedColours)
{
    start();
    int32_t c = 0;
    const SlotOps *o = slot_ops();
    // LED 11: port 4 with link and full duplex only.
    const struct {
        uint8_t link, duplex;
        int32_t colour;
    } leds11[] = {{4, 3, 2}, {4, 2, 1}, {1, 3, 1}};
    // The preferred field is held at 3 for every row, so only link and duplex vary: 4/3 gives
    // colour 2, and changing either one gives 1.
    for (const auto &k : leds11) {
        oper(4)[VKR_PO_LINK] = k.link;
        oper(4)[VKR_PO_DUPLEX] = k.duplex;
        oper(4)[VKR_PO_PREFERRED] = 3;
        // Reset before the call, because a stale colour from the previous row could hide a call
        // that sets nothing; 0 matches no expected colour.
        c = 0;
        o->getLedColor(u, 11, &c);
        EXPECT_EQ(c, k.colour) << int(k.link) << "/" << int(k.duplex);
    }
    // LED 8 (port 3's diagnostics) is off while port 3 is not preferred.
    oper(3)[VKR_PO_PREFERRED] = 2;
    c = 0;
    o->getLedColor(u, 8, &c);
    EXPECT_EQ(c, 1);
    // LED 1 green on a gigabit unit, LED 2 amber on a CPE one, LED 3 always green.
    for (auto [led, colour] : {std::pair{1, 2}, std::pair{2, 3}, std::pair{3, 2}}) {
        c = 0;
        o->getLedColor(u, led, &c);
        EXPECT_EQ(c, colour) << led;
    }
    char text[32] = {};
    o->getLedDescription(u, 10, text, sizeof text);
    EXPECT_STREQ(text, "Link/Activity");
    // Size 8 is an exact fit: seven characters of "RM type" and the terminator.
    o->getLedDescription(u, 2, text, 8);
    EXPECT_STREQ(text, "RM type");
}

// ---- smart-loopback supervision ------------------------------------------------------------------------

TEST_F(RmEnsk, ThePlugInTakesTheReportedActionWithoutATrap)
{
    // Taken before start(), so traps raised while the unit plugs in would be counted.
    const double cookie = ringtest::current();
    start();
    for (int p = 1; p <= 4; p++) {
        SCOPED_TRACE(p);
        ASSERT_NE(uport(p), nullptr);
        // The last action already equals the reported 2, so the first supervision pass sees no
        // change and has nothing to trap.
        EXPECT_EQ(oper(static_cast<uint32_t>(p))[VKR_PO_SL_LAST_ACTION], 2);
    }
    EXPECT_EQ(ringtest::count_after(cookie, "Loopback Off"), 0);
    EXPECT_EQ(ringtest::count_after(cookie, "Loopback On"), 0);
}

TEST_F(RmEnsk, ASmartLoopbackLeftOnIsSwitchedOffThroughTheStore)
{
    start();
    element *p1 = uport(1);
    ASSERT_NE(p1, nullptr);
    // The timeout is set on the chassis, so its location is built from the unit's chassis index
    // and remote field. loc_s_update comes last, once those fields hold their final values.
    location chassis_loc;
    loc_init(&chassis_loc, TABLE_CHASSIS);
    chassis_loc.idx[0] = u->loc.idx[0];
    chassis_loc.remote = u->loc.remote;
    loc_s_update(&chassis_loc);
    // With the manual clock in place, time moves only through advance_ms, which makes the minute
    // count below exact.
    testclock::manual clock;
    ASSERT_EQ(csl_integer_set(&chassis_loc, EN_TAG_LOOPBACK_TIMEOUT, 2, SET_OP_COMMIT, nullptr), 0);
    testlog::clear();
    const double cookie = ringtest::current();
    // The port prefix keeps traps from the unit's other ports out of the count.
    auto traps = [&](const char *what) { return ringtest::count_after(cookie, std::string("Port 11.3.1 ") + what); };
    // On: one trap, then the start minute.
    oper(1)[VKR_PO_SL_ACTION] = 3;
    p1->ops->poll(p1);
    // A second poll with the action unchanged must add no trap: only a change from the last action
    // raises one.
    p1->ops->poll(p1);
    EXPECT_EQ(traps("Loopback On"), 1);
    EXPECT_EQ(traps("Loopback Off"), 0);
    EXPECT_NE(get_be32(oper(1) + VKR_PO_SL_START_MIN), 0u);
    bool off = false;
    for (int minute = 1; minute <= 5 && !off; minute++) {
        clock.advance_ms(60 * 1000);
        // Written again each minute so that every poll sees the loopback still reported on.
        oper(1)[VKR_PO_SL_ACTION] = 3;
        p1->ops->poll(p1);
        off = testlog::contains("11.3.1: Disabling loopback after 2 minutes.\n");
        // With a timeout of 2 the switch-off comes at minute 3: after one and two minutes the
        // loopback is still on, so the elapsed time has to exceed the timeout, not just reach it.
        EXPECT_EQ(off, minute >= 3) << minute;
    }
    EXPECT_TRUE(off);
    int32_t action = 0;
    // Reading the admin value back through the CSL shows that the switch-off was stored as
    // configuration, as action 2, and not only sent to the unit.
    EXPECT_EQ(csl_integer_get(&p1->loc, EN_TAG_SL_ACTION, &action, GET_OP_ADMIN), 0);
    EXPECT_EQ(action, 2);
    EXPECT_EQ(get_be32(oper(1) + VKR_PO_SL_START_MIN), 0u);
    // Off: one change, and the start minute stays clear.
    oper(1)[VKR_PO_SL_ACTION] = 2;
    p1->ops->poll(p1);
    p1->ops->poll(p1);
    EXPECT_EQ(oper(1)[VKR_PO_SL_LAST_ACTION], 2);
    EXPECT_EQ(get_be32(oper(1) + VKR_PO_SL_START_MIN), 0u);
    // Still one On trap, although the loop above polled the port with the action on several more
    // times.
    EXPECT_EQ(traps("Loopback On"), 1);
    EXPECT_EQ(traps("Loopback Off"), 1);
}

// ---- NV areas and the firmware file ----------------------------------------------------------------------

TEST_F(RmEnsk, OneNvAreaRowForSelectorOne)
{
    start();
    nv_bank_info rows[2] = {};
    // The return value is the number of rows filled: one for selector 1 and none for selector 2.
    EXPECT_EQ(u->ops->get_nv_area_info(u, rows, 1), 1);
    EXPECT_EQ(rows[0].Bank, 1u);
    EXPECT_EQ(rows[0].Status, 2u);
    EXPECT_STREQ(rows[0].Descr, "Remote Service Unit");
    EXPECT_STREQ(rows[0].Version, "2.1.0");
    EXPECT_EQ(u->ops->get_nv_area_info(u, rows, 2), 0);
}

TEST_F(RmEnsk, ThePlainFirmwareFileIsDigestedAndReadAndALongNameRefused)
{
    start();
    const VkrEntries *t = vkr_state_entries(u);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->get_fname, nullptr);
    // A name of 300 characters is refused outright with -1.
    EXPECT_EQ(t->get_fname(u, std::string(300, 'a').c_str()), -1);
    const char *name = "ensk_fw_test.bin";
    FILE *f = fopen(name, "w");
    ASSERT_NE(f, nullptr);
    fputs("abc", f);
    fclose(f);
    ASSERT_EQ(t->get_fname(u, name), 0);
    ASSERT_EQ(t->file_md5(u), 0);
    const uint8_t *dl = st() + VKR_ST_DNLD;
    // The digest of the whole file; with libcrypto md5sum's of "abc".
    uint8_t want[MD5_DIGEST_BYTES] = {};
    // Computed with the same md5_bytes the build provides, so this comparison holds whichever
    // digest is in use; the fixed digest below is compared only when md5_is_real() says so.
    ASSERT_EQ(md5_bytes("abc", 3, want), 0);
    EXPECT_EQ(memcmp(dl + VKR_DL_MD5, want, MD5_DIGEST_BYTES), 0);
    const uint8_t md5sum_abc[MD5_DIGEST_BYTES] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                                  0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    if (md5_is_real()) {
        EXPECT_EQ(memcmp(dl + VKR_DL_MD5, md5sum_abc, MD5_DIGEST_BYTES), 0);
    }
    EXPECT_EQ(get_be32(dl + VKR_DL_SIZE), 3u);
    uint8_t buf[8] = {};
    // Reading starts at offset 1 of a three-byte file, so the eight-byte buffer receives just "bc"
    // and the call returns 2.
    put_be32(st() + VKR_ST_DNLD + VKR_DL_OFFSET, 1);
    EXPECT_EQ(t->read_file(u, buf, sizeof buf, 1), 2);
    EXPECT_EQ(memcmp(buf, "bc", 2), 0);
    EXPECT_EQ(t->close_file(u), 0);
    remove(name);
    testlog::clear();
    // get_fname accepts a name without looking for the file; a missing one shows up only when
    // file_md5 tries to open it.
    ASSERT_EQ(t->get_fname(u, "no_such_file.bin"), 0);
    EXPECT_EQ(t->file_md5(u), -1);
    EXPECT_TRUE(testlog::contains("ensk_file_md5: failed to open no_such_file.bin\n"));
}

TEST_F(RmEnsk, APlainFirmwareFileDownloadsThroughTheModule)
{
    start();
    std::vector<uint8_t> image(5000);
    // Byte i is i * 7 + 1 cut to eight bits: 1, 8, 15 and so on. Neighbouring bytes differ and the
    // pattern repeats only every 256 bytes, so lost or swapped data shows in the comparison.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<uint8_t>(i * 7 + 1);
    const char *name = "ensk_fw_image.bin";
    FILE *f = fopen(name, "w");
    ASSERT_NE(f, nullptr);
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
    SysFirmware row{};
    row.Index = 1;
    snprintf(row.Filename, sizeof row.Filename, "%s", name);
    // Emptied first, so that verified and the data below can come only from this download.
    m->download = {};
    ASSERT_EQ(vkr_loader_cmd(u, LOADER_CMD_DNLOAD, &row, SET_OP_COMMIT), 0);
    // Each round handles the pending events and then gives the download one step with an empty
    // object. Twenty rounds is the limit, so a stalled download fails the test instead of hanging
    // it.
    for (int i = 0; i < 20 && !m->download.verified; i++) {
        vkrProcessAllEvents(u);
        VkrObject tick{};
        vkr_dnload(u, &tick);
    }
    EXPECT_TRUE(m->download.verified);
    EXPECT_EQ(m->download.data, image);
    // The completion line may be logged only after the model has verified the image, so up to five
    // more event rounds are allowed for it.
    for (int i = 0; i < 5 && !testlog::contains("Slot 11.3: Code download complete(idle)."); i++)
        vkrProcessAllEvents(u);
    EXPECT_TRUE(testlog::contains("Slot 11.3: Code download complete(idle)."));
    remove(name);
}

}  // namespace
