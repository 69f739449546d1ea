// The hooks as the store runs them: csl_hl_setting with a reply buffer,
// the flush of what they marked with its "Auto-adjusted" lines, the reply
// texts, and the probes that list offered values.
#include "interlock_fixture.h"
#include "sbtd/interlocks/driver_entries.h"

#include <gtest/gtest.h>

#include <climits>
#include <syslog.h>

namespace {

using namespace ilt;
using namespace interlock;

using SetPath = InterlockTest;

TEST_F(SetPath, DuplexOnTheManagementPortSwitchesAutonegotiationOff)
{
    element *p4 = local_port(4);
    install(p4, tavnm_Port_csl_adjust);
    store(p4, TAG_AUTONEG, V_ON);
    driver(p4, TAG_SPEED, GET_OP_OPER, 3);
    driver(p4, TAG_DUPLEX, GET_OP_OPER, V_ON);

    EXPECT_EQ(0, set(p4, TAG_DUPLEX, V_ON, SET_OP_COMMIT));
    EXPECT_EQ(V_ON, stored(p4, TAG_DUPLEX));
    EXPECT_EQ(V_OFF, stored(p4, TAG_AUTONEG));
    EXPECT_EQ(3, stored(p4, TAG_SPEED));
    EXPECT_EQ(2, testlog::count("Auto-adjusted"));
    EXPECT_TRUE(testlog::contains("1.7.4: Auto-adjusted tqsTorvPortAutoNegotiation -> "));
    EXPECT_TRUE(testlog::contains("1.7.4: Auto-adjusted tqsTorvPortSpeed -> "));
    EXPECT_TRUE(marks().empty());

    // Pins equal to what is stored change nothing and report nothing.
    testlog::clear();
    EXPECT_EQ(0, set(p4, TAG_AUTONEG, V_OFF, SET_OP_COMMIT));
    EXPECT_EQ(0, testlog::count("Auto-adjusted"));
    EXPECT_EQ("", reply_text());
}

TEST_F(SetPath, ARefusalReachesTheReplyOnlyOffThePoller)
{
    element *p4 = local_port(4);
    install(p4, tavnm_Port_csl_adjust);
    mark_poller_thread(false);
    EXPECT_EQ(CSL_REFUSED, set(p4, TAG_SPEED, SPEED_GIGABIT, SET_OP_CHECK));
    EXPECT_EQ("1.7.4: setting tqsTorvPortSpeed failed: Gigabit speeds are not supported.\n", reply_text());
    EXPECT_EQ(0, p4->msg.len);

    mark_poller_thread(true);
    EXPECT_EQ(CSL_REFUSED, set(p4, TAG_SPEED, SPEED_GIGABIT, SET_OP_CHECK));
    EXPECT_EQ("1.7.4: setting tqsTorvPortSpeed failed: not supported or bad value.\n", reply_text());

    // Operations no hook takes are refused before it: it would refuse 4 with -95.
    for (int op : {int(SET_OP_CACHE), 5, -1}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(CSL_BAD_ARGUMENT, set(p4, TAG_SPEED, SPEED_GIGABIT, op));
    }
}

TEST_F(SetPath, ProbesOfferWhatTheRulesAndTheDriverAccept)
{
    element *p4 = local_port(4);
    install(p4, tavnm_Port_csl_adjust);
    store(p4, TAG_AUTONEG, V_ON);  // a condition CHECK would test; probes skip it
    std::vector<int32_t> offered;
    for (int32_t v = 1; v <= SPEED_10G; v++)
        if (set(p4, TAG_SPEED, v, SET_OP_SUPPORTED) == 0)
            offered.push_back(v);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), offered);
    EXPECT_TRUE(marks().empty());

    // Unmanageable: every listed tag is refused, on any port; others are the driver's.
    element *p2 = local_port(2);
    p2->flags &= ~ELEM_MANAGEABLE;
    csl_entry ent = {};
    ent.v.ops = &oid_int32_ops;
    ent.v.d.i32 = V_ON;
    for (uint32_t tag : {TAG_AUTONEG, TAG_DUPLEX, TAG_SPEED}) {
        ent.tag = tag;
        EXPECT_EQ(CSL_REFUSED, tavnm_Port_csl_adjust(p2, csl_db, &ent, SET_OP_SUPPORTED)) << tag;
    }
    ent.tag = TAG_ENABLE;
    EXPECT_EQ(CSL_NOT_HANDLED, tavnm_Port_csl_adjust(p2, csl_db, &ent, SET_OP_SUPPORTED));
    ent.tag = TAG_DUPLEX;
    EXPECT_EQ(CSL_NOT_HANDLED, tavnm_Port_csl_adjust(p2, csl_db, &ent, SET_OP_CHECK));
}

// The hook keeps no undo: what it marked before a related driver refused
// was flushed and sent while the reply failed.  The store now asks the hook
// at CHECK first, so a COMMIT CHECK refuses leaves nothing.
TEST_F(SetPath, ARelatedRefusalInACommitLeavesNothing)
{
    element *p3 = two_ended_port(3), *p4 = two_ended_port(4);
    install(p3, efrmyv_Port_csl_adjust);
    driver_refusals[{p3->loc.text, TAG_PREFERRED, V_OFF}] = CSL_REFUSED_NOW;

    EXPECT_EQ(CSL_REFUSED_NOW, set(p3, TAG_PREFERRED, V_OFF, SET_OP_COMMIT));
    EXPECT_EQ("1.3.3: setting tqsTorvPortPreferred failed: not supported or bad value.\n", reply_text());
    EXPECT_EQ(-999, stored(p3, TAG_PREFERRED));
    EXPECT_EQ(-999, stored(p4, TAG_PREFERRED));
    EXPECT_EQ(0, testlog::count("Auto-adjusted"));
    EXPECT_TRUE(marks().empty());
}

TEST_F(SetPath, RestoresResetTheGroupAndRefusalsStayQuiet)
{
    element *p3 = two_ended_port(3), *p4 = two_ended_port(4);
    install(p3, efrmyv_Port_csl_adjust);
    install(p4, efrmyv_Port_csl_adjust);
    mark_poller_thread(false);
    EXPECT_EQ(CSL_REFUSED, set(p3, TAG_THRESHOLD, 0, SET_OP_RESTORE_DEFAULT));
    EXPECT_EQ("1.3.3: setting tqsTorvPortThreshold failed: not supported or bad value.\n", reply_text());

    store(p4, TAG_AUTONEG, V_OFF);
    store(p4, TAG_DUPLEX, V_OFF);
    testlog::clear();
    EXPECT_EQ(0, set(p4, TAG_DUPLEX, V_OFF, SET_OP_RESTORE_DEFAULT));
    EXPECT_EQ(-999, stored(p4, TAG_DUPLEX));
    EXPECT_EQ(-999, stored(p4, TAG_AUTONEG));
    EXPECT_EQ(1, testlog::count("Auto-adjusted"));
    EXPECT_TRUE(testlog::contains("1.3.4: Auto-adjusted tqsTorvPortAutoNegotiation -> removed Ok"));
}

TEST_F(SetPath, ARejectionIsLoggedAtInfoAndAMissingPartAtDebug)
{
    element *port2 = mux_port(1, 2);
    driver(mux_port(1, 2, 1), TAG_LOOPBACK, GET_OP_OPER, V_ON);
    csl_entry ent = {};
    ent.tag = TAG_LOOPBACK;
    ent.v.ops = &oid_int32_ops;
    ent.v.d.i32 = V_ON;
    EXPECT_EQ(CSL_REFUSED, t1e1mux4_Port_csl_adjust(port2, csl_db, &ent, SET_OP_CHECK));
    bool seen = false;
    for (const auto &line : testlog::lines())
        if (line.text.find("Command rejected because 2.5.2: tqsTorvPortLoopback is ") != std::string::npos) {
            EXPECT_EQ(LOG_INFO, line.level);
            seen = true;
        }
    EXPECT_TRUE(seen);
    elem_msg_free(port2);

    // Without the Ethernet half, the trunk's test is false and the request the driver's.
    list_del(&mux_slots[0][2]->phy_siblings);
    list_del(&mux_slots[1][2]->phy_siblings);
    testlog::clear();
    EXPECT_EQ(CSL_NOT_HANDLED, eft1e1mux4_Port_csl_adjust(mux_port(1, 1), csl_db, &ent, SET_OP_CHECK));
    EXPECT_TRUE(testlog::contains("1.5.1: Couldn't find other element "));
}

// Values, ports and sides come from clients: none may index a table or
// stop the daemon.  A side other than 0 or 1, or a port beyond any
// selector, matches no rule.
TEST_F(SetPath, NoValuePortOrSideStopsAHook)
{
    const hook_fn port_hooks[] = {
        efrmyv_Port_csl_adjust, grmyv_Port_csl_adjust,    eft1e1rm_Port_csl_adjust,  eft1e1mux4_Port_csl_adjust,
        t1e1mux4_Port_csl_adjust, sw22_Port_csl_adjust,   the_4sw_r_Port_csl_adjust, tavnm_Port_csl_adjust,
        erm_Port_csl_adjust,    efrm_Port_csl_adjust,     frm_Port_csl_adjust,       fjw3g_3r_Port_csl_adjust,
        vx520_qsfp_port_csl_adjust, nskyv_Port_csl_adjust, rmensk_Port_csl_adjust,   vx520_hbnqz_port_csl_adjust,
        vx520_t1e1qz_port_csl_adjust, zht1e1_Port_csl_adjust, vkr_Port_csl_adjust,   nkr_Port_csl_adjust,
        sw8fx_Port_csl_adjust};
    const uint32_t tags[] = {TAG_AUTONEG,      TAG_DUPLEX,          TAG_SPEED,       TAG_LOOPBACK,
                             TAG_ENABLE,       TAG_SELECT_LINK,     TAG_LIN,         TAG_AGING,
                             TAG_THRESHOLD,    TAG_MDI,             TAG_PROTO,       TAG_PREFERRED,
                             TAG_SMART_LOOPBACK, TAG_VLAN_TAG_ACTION, TAG_I2C_SPEED, TAG_GEN_PATTERN,
                             TAG_GEN_ACTION,   TAG_CHECK_PATTERN,   TAG_CHECK_DURATION, TAG_CHECK_ACTION,
                             TAG_CHECK_UPDATE_FREQ};
    const int32_t values[] = {INT32_MIN, -1, 0, 1, 6, INT32_MAX};
    element *p = two_ended_port(4);
    csl_entry ent = {};
    ent.v.ops = &oid_int32_ops;
    for (hook_fn hook : port_hooks)
        for (uint32_t tag : tags)
            for (int32_t v : values) {
                ent.tag = tag;
                ent.v.d.i32 = v;
                for (int op : {int(SET_OP_SUPPORTED), int(SET_OP_CHECK), int(SET_OP_COMMIT)}) {
                    int r = hook(p, csl_db, &ent, op);
                    EXPECT_TRUE(r == CSL_NOT_HANDLED || r == CSL_REFUSED || r == 0) << tag << " " << v << " " << r;
                }
                elem_msg_free(p);
                p->loc.remote = 7;
                EXPECT_EQ(CSL_NOT_HANDLED, hook(p, csl_db, &ent, SET_OP_CHECK)) << tag;
                p->loc.remote = 0;
                p->id = 40;
                EXPECT_EQ(CSL_NOT_HANDLED, hook(p, csl_db, &ent, SET_OP_CHECK)) << tag;
                p->id = 4;
            }
    EXPECT_EQ(0, p->msg.len);
}

}  // namespace
