// The hbnqz module on the local four-port slot 1.7, and the t1e1qz and
// zht1e1 modules on the two-ended module; the hbnqz and t1e1qz drivers'
// entries.
#include "rule_table.h"
#include "sbtd/interlocks/driver_entries.h"

namespace {

using namespace ilt;

const char *const SPEED_FIRST = "Change speed to 1Gbps before turning AutoNegotiation on.\n";
const char *const LIN_IN_SWITCH_MODE = "Adjusting LIN is not supported in switch mode.\n";

// As in the QSFP tests, index 0 addresses the slot, where the operation type is kept.
std::vector<given> sw_operating(int32_t type) { return {{sw(0), TAG_OPERATION_TYPE, STORED, type}}; }
// Expected marks on slot 1.7: "280 3" for ports 2 and 3 gives "1.7.2 280 3" and "1.7.3 280 3".
std::vector<std::string> sw_marks(const char *tail, std::initializer_list<int> ports)
{
    std::vector<std::string> out;
    for (int n : ports)
        out.push_back("1.7." + std::to_string(n) + " " + tail);
    return out;
}

// Ports 1 and 4 are tested for one set of speed rules, ports 2 and 3 for another. On the first,
// gigabit goes with autonegotiation on and full duplex, so a change to one corrects the others; on
// the second, autonegotiation on is refused while the port runs at 100. In the marks 271 is
// autonegotiation, 272 duplex, 273 speed and 321 the pinout; speed 2 is 10, 3 is 100 and 4 is
// gigabit.
TEST_F(RuleSets, TheHbnqzModule)
{
    auto hb = hbnqz_Port_csl_adjust;
    std::vector<given> converter_lin = sw_operating(OPTYPE_CONVERTER);
    // LIN is stored on ports 1 to 3 although a converter pairs 1 with 2. Port 3 is there to show
    // that the restore stops at the pair.
    for (int n = 1; n <= 3; n++)
        converter_lin.push_back({sw(n), TAG_LIN, STORED, ON});
    // In the first row one request makes four changes: autonegotiation off, full duplex, speed
    // 100, and the pinout set to 3, the value the driver is scripted to report for ADMIN. The LIN
    // rows follow the slot's operation type: a repeater pairs 2 with 3 and 4 with 1, a converter 1
    // with 2 and 3 with 4, a redundant module takes all four, and switch mode refuses a change but
    // leaves a restore to the driver.
    run({
        {"port 1 at gigabit: autonegotiation off drops to 100 full and pins the pinout", hb, sw(1), TAG_AUTONEG, OFF,
         COM, false, {{sw(1), TAG_SPEED, STORED, SPEED_GIGABIT}, {sw(1), TAG_MDI, ADMIN, ON}}, 0,
         {"1.7.1 271 2", "1.7.1 272 3", "1.7.1 273 3", "1.7.1 321 3"}, "", 0},
        {"at 100 the driver's", hb, sw(1), TAG_AUTONEG, OFF, COM, false, {{sw(1), TAG_SPEED, STORED, 3}}, NOT_HANDLED,
         {}, "", 0},
        {"port 4 at gigabit: half duplex drops the speed", hb, sw(4), TAG_DUPLEX, OFF, COM, false,
         {{sw(4), TAG_SPEED, STORED, SPEED_GIGABIT}}, 0, {"1.7.4 272 2", "1.7.4 273 3"}, "", 0},
        {"full duplex is the driver's", hb, sw(4), TAG_DUPLEX, ON, COM, false,
         {{sw(4), TAG_SPEED, STORED, SPEED_GIGABIT}}, NOT_HANDLED, {}, "", 0},
        {"gigabit with autonegotiation off turns it on", hb, sw(1), TAG_SPEED, SPEED_GIGABIT, COM, false,
         {{sw(1), TAG_AUTONEG, STORED, OFF}}, 0, {"1.7.1 271 3", "1.7.1 273 4"}, "", 0},
        {"with autonegotiation on and half duplex, full duplex", hb, sw(1), TAG_SPEED, SPEED_GIGABIT, COM, false,
         {{sw(1), TAG_AUTONEG, STORED, ON}, {sw(1), TAG_DUPLEX, STORED, OFF}}, 0, {"1.7.1 272 3", "1.7.1 273 4"}, "", 0},
        {"with both right the driver's", hb, sw(1), TAG_SPEED, SPEED_GIGABIT, COM, false,
         {{sw(1), TAG_AUTONEG, STORED, ON}, {sw(1), TAG_DUPLEX, STORED, ON}}, NOT_HANDLED, {}, "", 0},
        {"10 gigabit refused", hb, sw(4), TAG_SPEED, SPEED_10G, CHK, false, {}, REFUSED, {},
         "10Gigabit speed is not supported.\n", 0},
        {"and never offered", hb, sw(1), TAG_SPEED, SPEED_10G, SUP, false, {}, REFUSED, {}, "", 0},
        {"the speed restore on port 1", hb, sw(1), TAG_SPEED, 1, RST, false, {{sw(1), TAG_SPEED, STORED, 3}}, 0,
         {"1.7.1 273 reset"}, "", 0},
        {"not on port 2", hb, sw(2), TAG_SPEED, 1, RST, false, {{sw(2), TAG_SPEED, STORED, 2}}, NOT_HANDLED, {}, "", 0},
        {"an autonegotiation restore is the driver's", hb, sw(1), TAG_AUTONEG, 1, RST, false,
         {{sw(1), TAG_SPEED, STORED, SPEED_GIGABIT}}, NOT_HANDLED, {}, "", 0},
        {"port 2 running at 100: autonegotiation on refused, logged", hb, sw(2), TAG_AUTONEG, ON, CHK, false,
         {{sw(2), TAG_SPEED, OPER, 3}}, REFUSED, {}, SPEED_FIRST, 1},
        {"running at 10 it is the driver's", hb, sw(2), TAG_AUTONEG, ON, CHK, false, {{sw(2), TAG_SPEED, OPER, 2}},
         NOT_HANDLED, {}, "", 0},
        {"port 3 at 100 switches autonegotiation off", hb, sw(3), TAG_SPEED, 3, COM, false,
         {{sw(3), TAG_AUTONEG, STORED, ON}}, 0, {"1.7.3 271 2", "1.7.3 273 3"}, "", 0},

        {"switch mode refuses LIN, logged", hb, sw(3), TAG_LIN, ON, CHK, false, sw_operating(OPTYPE_SWITCH), REFUSED, {},
         LIN_IN_SWITCH_MODE, 1},
        {"repeater: port 2 with 3", hb, sw(2), TAG_LIN, ON, COM, false, sw_operating(OPTYPE_REPEATER), 0,
         sw_marks("280 3", {2, 3}), "", 0},
        {"repeater: port 4 with 1", hb, sw(4), TAG_LIN, OFF, COM, false, sw_operating(OPTYPE_REPEATER), 0,
         sw_marks("280 2", {1, 4}), "", 0},
        {"converter: port 4 with 3", hb, sw(4), TAG_LIN, ON, COM, false, sw_operating(OPTYPE_CONVERTER), 0,
         sw_marks("280 3", {3, 4}), "", 0},
        {"redundant: all four", hb, sw(2), TAG_LIN, ON, COM, false, sw_operating(OPTYPE_REDUNDANT), 0,
         sw_marks("280 3", {1, 2, 3, 4}), "", 0},
        {"converter: the restore resets the pair", hb, sw(1), TAG_LIN, OFF, RST, false, converter_lin, 0,
         sw_marks("280 reset", {1, 2}), "", 0},
        {"switch mode: a restore is the driver's, not logged", hb, sw(1), TAG_LIN, OFF, RST, false,
         sw_operating(OPTYPE_SWITCH), NOT_HANDLED, {}, "", 0},
        {"another operation type is the driver's", hb, sw(1), TAG_LIN, ON, COM, false, sw_operating(7), NOT_HANDLED, {},
         "", 0},
        {"VLAN tags ignored on all four", hb, sw(2), TAG_VLAN_TAG_ACTION, 4, COM, false, {}, 0,
         sw_marks("553 4", {1, 2, 3, 4}), "", 0},
        {"a probe asks the four setters", hb, sw(2), TAG_VLAN_TAG_ACTION, 4, SUP, false,
         {{sw(3), TAG_VLAN_TAG_ACTION, REFUSES, 4, CSL_REFUSED}}, REFUSED, {}, "", 0},
        {"strip is the driver's", hb, sw(2), TAG_VLAN_TAG_ACTION, 3, COM, false, {}, NOT_HANDLED, {}, "", 0},
        {"remote ports are the driver's", hb, conv(1, 1), TAG_VLAN_TAG_ACTION, 4, COM, false, {}, NOT_HANDLED, {}, "",
         0},
    });
}

// Compares two spreads over the two-ended module. The t1e1qz hook carries LIN to all four ports on
// both sides, whichever side was addressed; the zht1e1 hook acts on port 3 alone and keeps its two
// ends equal.
TEST_F(RuleSets, TheT1E1QzAndZht1e1Modules)
{
    auto tq = t1e1qz_Port_csl_adjust, zh = zht1e1_Port_csl_adjust;
    // Written the way marks() prints them: the far side is chassis 2 with an "r" in front.
    const char *const eight[] = {"1.3.1", "1.3.2", "1.3.3", "1.3.4", "r2.3.1", "r2.3.2", "r2.3.3", "r2.3.4"};
    std::vector<std::string> lin_on, lin_reset;
    std::vector<given> all_stored;
    for (const char *loc : eight) {
        lin_on.push_back(std::string(loc) + " 280 3");
        lin_reset.push_back(std::string(loc) + " 280 reset");
    }
    // Gives each of the eight ports a stored LIN value, so that every reset expected above has an
    // entry to act on.
    for (int remote = 0; remote <= 1; remote++)
        for (int n = 1; n <= 4; n++)
            all_stored.push_back({conv(n, remote), TAG_LIN, STORED, ON});
    // The probe on local port 1 must return the refusal scripted for remote port 4, which shows
    // that the far side's setters are asked too. LIN value 1 is neither on (3) nor off (2), and
    // the hook leaves it to the driver.
    run({
        {"t1e1qz: LIN on remote port 2 goes to the eight", tq, conv(2, 1), TAG_LIN, ON, COM, false, {}, 0, lin_on, "", 0},
        {"its restore resets the eight", tq, conv(4), TAG_LIN, OFF, RST, false, all_stored, 0, lin_reset, "", 0},
        {"a probe asks the eight setters", tq, conv(1), TAG_LIN, ON, SUP, false,
         {{conv(4, 1), TAG_LIN, REFUSES, ON, CSL_REFUSED}}, REFUSED, {}, "", 0},
        {"notSupported is the driver's", tq, conv(1), TAG_LIN, 1, COM, false, {}, NOT_HANDLED, {}, "", 0},
        {"zht1e1: port 3 of either side sets both", zh, conv(3, 1), TAG_LIN, ON, COM, false, {}, 0,
         {"1.3.3 280 3", "r2.3.3 280 3"}, "", 0},
        {"and restores both", zh, conv(3), TAG_LIN, OFF, RST, false,
         {{conv(3), TAG_LIN, STORED, ON}, {conv(3, 1), TAG_LIN, STORED, ON}}, 0, {"1.3.3 280 reset", "r2.3.3 280 reset"},
         "", 0},
        {"ports 1, 2 and 4 are the driver's", zh, conv(4), TAG_LIN, ON, COM, false, {}, NOT_HANDLED, {}, "", 0},
    });
}

// Checks that the drivers' entries hand back what their hook answers, unchanged: 0 with the marks,
// a refusal with its text, or NOT_HANDLED. The loopback rows use a tag that neither hook takes.
TEST_F(RuleSets, TheHbnqzAndT1E1QzDriverEntriesAnswerTheirHooks)
{
    auto hb = vx520_hbnqz_port_csl_adjust, tq = vx520_t1e1qz_port_csl_adjust;
    run({
        {"hbnqz, a handled tag", hb, sw(3), TAG_VLAN_TAG_ACTION, 4, COM, false, {}, 0, sw_marks("553 4", {1, 2, 3, 4}),
         "", 0},
        {"hbnqz, a refusal", hb, sw(1), TAG_SPEED, SPEED_10G, CHK, false, {}, REFUSED, {},
         "10Gigabit speed is not supported.\n", 0},
        {"hbnqz, an unhandled tag", hb, sw(3), TAG_LOOPBACK, ON, COM, false, {}, NOT_HANDLED, {}, "", 0},
        {"t1e1qz, a handled tag", tq, conv(1), TAG_LIN, OFF, COM, false, {}, 0,
         {"1.3.1 280 2", "1.3.2 280 2", "1.3.3 280 2", "1.3.4 280 2", "r2.3.1 280 2", "r2.3.2 280 2", "r2.3.3 280 2",
          "r2.3.4 280 2"},
         "", 0},
        {"t1e1qz, an unhandled tag", tq, conv(1), TAG_LOOPBACK, ON, COM, false, {}, NOT_HANDLED, {}, "", 0},
    });
}

}  // namespace
