// The erm, efrm and frm remote-managed modules and the fjw3g-3r module, on
// the two-ended module of the test tree (ports 1 and 2 of both ends).
#include "rule_table.h"

namespace {

using namespace ilt;

// The message is one sentence even when two ports conflict: with port 2 of both ends on
// autonegotiation, the first row expects this text once and two log lines.
const char *const LIN_WHILE_AN = "Can not enable LIN when AutoNegotiation is on.\n";
// LIN is tested on the requested port itself: the local row stores it on local port 2, the remote
// row on remote port 2.
const char *const AN_WHILE_LIN = "Can not turn AutoNegotiation on when LIN is enabled.\n";

std::vector<std::string> on_ports(const char *tail, std::initializer_list<const char *> locs)
{
    std::vector<std::string> out;
    for (const char *loc : locs)
        out.push_back(std::string(loc) + " " + tail);
    return out;
}

// LIN changes go to ports 1 and 2 of both ends together, and enabling first looks at the
// autonegotiation of port 2 at both ends. The loopback rules just refuse; a request that passes
// them is left to the driver, so its row expects NOT_HANDLED and no marks.
TEST_F(RuleSets, TheRemoteManagedModules)
{
    auto erm = erm_Port_csl_adjust, efrm = efrm_Port_csl_adjust, frm = frm_Port_csl_adjust;
    // Stored values, not driver answers: the LIN rule goes by the configuration. The same givens
    // serve rows where they must not matter: disabling LIN, probing, and frm, which has no LIN
    // rule.
    const std::vector<given> an_on_both_ends = {{conv(2), TAG_AUTONEG, STORED, ON}, {conv(2, 1), TAG_AUTONEG, STORED, ON}};
    const std::vector<given> lin_enabled = {{conv(2), TAG_LIN, STORED, ON}};
    // Switching autonegotiation on in efrm marks resets for the stored duplex and speed. Switching
    // it off in erm pins the duplex the hardware reports and leaves the speed alone, so the given
    // operational speed 3 yields no 273 mark. efrm refuses gigabit without a log line, while erm
    // leaves speed to the driver.
    run({
        {"LIN enable with autonegotiation on at both ends: both logged", erm, conv(1), TAG_LIN, ON, CHK, false,
         an_on_both_ends, REFUSED, {}, LIN_WHILE_AN, 2},
        {"one end is enough", efrm, conv(2, 1), TAG_LIN, ON, COM, false,
         {{conv(2), TAG_AUTONEG, STORED, OFF}, {conv(2, 1), TAG_AUTONEG, STORED, ON}}, REFUSED, {}, LIN_WHILE_AN, 1},
        {"LIN enable with autonegotiation off at both ends", efrm, conv(1), TAG_LIN, ON, COM, false,
         {{conv(2), TAG_AUTONEG, STORED, OFF}, {conv(2, 1), TAG_AUTONEG, STORED, OFF}}, 0,
         on_ports("280 3", {"1.3.1", "1.3.2", "r2.3.1", "r2.3.2"}), "", 0},
        {"LIN disable goes to the four ports whatever autonegotiation", efrm, conv(1, 1), TAG_LIN, OFF, COM, false,
         an_on_both_ends, 0, on_ports("280 2", {"1.3.1", "1.3.2", "r2.3.1", "r2.3.2"}), "", 0},
        {"a LIN probe skips the refusal", erm, conv(2), TAG_LIN, ON, SUP, false, an_on_both_ends, 0, {}, "", 0},
        {"a LIN restore is the driver's", erm, conv(1), TAG_LIN, OFF, RST, false, {{conv(1), TAG_LIN, STORED, ON}},
         NOT_HANDLED, {}, "", 0},
        {"LIN of port 3 is the driver's", erm, conv(3), TAG_LIN, ON, COM, false, {}, NOT_HANDLED, {}, "", 0},

        {"remote loopback while local port 2 is looped", frm, conv(2, 1), TAG_LOOPBACK, ON, CHK, false,
         {{conv(2), TAG_LOOPBACK, OPER, ON}}, REFUSED, {}, REMOTE_WHILE_LOCAL, 1},
        {"local loopback tests both remote ports", efrm, conv(1), TAG_LOOPBACK, ON, CHK, false,
         {{conv(1, 1), TAG_LOOPBACK, OPER, ON}, {conv(2, 1), TAG_LOOPBACK, OPER, ON}}, REFUSED, {},
         LOCAL_WHILE_REMOTE, 2},
        {"loopback on with the far end idle is the driver's", erm, conv(2), TAG_LOOPBACK, ON, COM, false, {},
         NOT_HANDLED, {}, "", 0},
        {"loopback off is the driver's", frm, conv(1, 1), TAG_LOOPBACK, OFF, COM, false,
         {{conv(1), TAG_LOOPBACK, OPER, ON}}, NOT_HANDLED, {}, "", 0},
        {"frm has no LIN rules", frm, conv(1), TAG_LIN, ON, CHK, false, an_on_both_ends, NOT_HANDLED, {}, "", 0},

        {"efrm: autonegotiation on while LIN is enabled", efrm, conv(2), TAG_AUTONEG, ON, CHK, false, lin_enabled,
         REFUSED, {}, AN_WHILE_LIN, 1},
        {"a probe of the same takes the group's rule", efrm, conv(2), TAG_AUTONEG, ON, SUP, false, lin_enabled, 0, {},
         "", 0},
        {"autonegotiation on resets duplex and speed", efrm, conv(2, 1), TAG_AUTONEG, ON, COM, false,
         {{conv(2, 1), TAG_DUPLEX, STORED, OFF}, {conv(2, 1), TAG_SPEED, STORED, 2}}, 0,
         {"r2.3.2 271 3", "r2.3.2 272 reset", "r2.3.2 273 reset"}, "", 0},
        {"efrm refuses gigabit", efrm, conv(2), TAG_SPEED, SPEED_GIGABIT, CHK, false, {}, REFUSED, {},
         "Gigabit speeds are not supported.\n", 0},
        {"erm: the refusal on LIN also", erm, conv(2, 1), TAG_AUTONEG, ON, COM, false,
         {{conv(2, 1), TAG_LIN, STORED, ON}}, REFUSED, {}, AN_WHILE_LIN, 1},
        {"autonegotiation off pins the duplex only", erm, conv(2), TAG_AUTONEG, OFF, COM, false,
         {{conv(2), TAG_DUPLEX, OPER, ON}, {conv(2), TAG_SPEED, OPER, 3}}, 0, {"1.3.2 271 2", "1.3.2 272 3"}, "", 0},
        {"duplex switches autonegotiation off and pins nothing", erm, conv(2), TAG_DUPLEX, OFF, COM, false,
         {{conv(2), TAG_AUTONEG, STORED, ON}, {conv(2), TAG_SPEED, OPER, 3}}, 0, {"1.3.2 271 2", "1.3.2 272 2"}, "", 0},
        {"erm speed is the driver's", erm, conv(2), TAG_SPEED, SPEED_GIGABIT, CHK, false, {}, NOT_HANDLED, {}, "", 0},
        {"the group is port 2's only", efrm, conv(1), TAG_AUTONEG, ON, COM, false, {}, NOT_HANDLED, {}, "", 0},
    });
}

// SelectLink works on the pairs 1 with 2 and 3 with 4: the partner gets the opposite value, so
// port 4 set to 3 marks port 3 with 2. ProtoAdmin is copied to the four local ports, but just
// while the slot has redundancy on.
TEST_F(RuleSets, TheFjw3g3rModule)
{
    auto fj = fjw3g_3r_Port_csl_adjust;
    const std::vector<given> redundant = {{conv(0), TAG_REDUNDANCY, STORED, ON}};
    std::vector<given> redundant_and_stored = redundant;
    // Gives each port a stored value for the restore to reset. The 7 does not show up in the
    // expected marks, which say reset.
    for (int n = 1; n <= 4; n++)
        redundant_and_stored.push_back({conv(n), TAG_PROTO, STORED, 7});
    // The probe row asks for on at port 2, so the refusal is given for port 1 and off, the value
    // the partner would receive. SelectLink value 1 is neither on nor off, has no opposite to hand
    // on, and goes to the driver.
    run({
        {"port 4 active makes port 3 standby", fj, conv(4), TAG_SELECT_LINK, ON, COM, false, {}, 0,
         {"1.3.3 279 2", "1.3.4 279 3"}, "", 0},
        {"port 3 standby makes port 4 active", fj, conv(3), TAG_SELECT_LINK, OFF, COM, false, {}, 0,
         {"1.3.3 279 2", "1.3.4 279 3"}, "", 0},
        {"port 1 active makes port 2 standby", fj, conv(1), TAG_SELECT_LINK, ON, COM, false, {}, 0,
         {"1.3.1 279 3", "1.3.2 279 2"}, "", 0},
        {"a probe asks the partner's driver", fj, conv(2), TAG_SELECT_LINK, ON, SUP, false,
         {{conv(1), TAG_SELECT_LINK, REFUSES, OFF, CSL_REFUSED}}, REFUSED, {}, "", 0},
        {"notSupported is the driver's", fj, conv(2), TAG_SELECT_LINK, 1, COM, false, {}, NOT_HANDLED, {}, "", 0},
        {"a SelectLink restore is the driver's", fj, conv(3), TAG_SELECT_LINK, OFF, RST, false, {}, NOT_HANDLED, {},
         "", 0},
        {"remote ports are the driver's", fj, conv(4, 1), TAG_SELECT_LINK, ON, COM, false, {}, NOT_HANDLED, {}, "", 0},

        {"ProtoAdmin with redundancy goes to the four ports", fj, conv(2), TAG_PROTO, 9, COM, false, redundant, 0,
         on_ports("337 9", {"1.3.1", "1.3.2", "1.3.3", "1.3.4"}), "", 0},
        {"without redundancy it is the driver's", fj, conv(2), TAG_PROTO, 9, COM, false, {}, NOT_HANDLED, {}, "", 0},
        {"and so is a probe", fj, conv(2), TAG_PROTO, 9, SUP, false, redundant, NOT_HANDLED, {}, "", 0},
        {"the restore tests redundancy and resets the four", fj, conv(3), TAG_PROTO, 0, RST, false,
         redundant_and_stored, 0, on_ports("337 reset", {"1.3.1", "1.3.2", "1.3.3", "1.3.4"}), "", 0},
        {"without redundancy the restore is the driver's", fj, conv(3), TAG_PROTO, 0, RST, false,
         {{conv(3), TAG_PROTO, STORED, 7}}, NOT_HANDLED, {}, "", 0},
    });
}

// The leaf of SelectLink is not stored: the flush applies what the hook
// marked, reports the partner, and keeps neither entry.
TEST_F(RuleSets, SelectLinkIsAppliedAndNotKept)
{
    element *p3 = local_port(3), *p4 = local_port(4);
    // The tables call the hooks directly; here the hook is installed and the request goes through
    // set(), so the commit and its flush run too.
    for (int n = 1; n <= 4; n++)
        install(local_port(n), fjw3g_3r_Port_csl_adjust);
    EXPECT_EQ(0, set(p4, TAG_SELECT_LINK, V_ON, SET_OP_COMMIT));
    // One line although two ports change: the requested port is not reported as adjusted.
    EXPECT_EQ(1, testlog::count("Auto-adjusted"));
    // The location is that of port 3, the partner, not of port 4, which the request was for.
    EXPECT_TRUE(testlog::contains("1.7.3: Auto-adjusted tqsTorvPortSelectLink -> "));
    EXPECT_EQ(-999, stored(p3, TAG_SELECT_LINK));
    EXPECT_EQ(-999, stored(p4, TAG_SELECT_LINK));
    EXPECT_TRUE(marks().empty());
}

}  // namespace
