// The nskyvkq service module (port and slot hooks) and the rm-ensk remote
// service unit, on the two-ended module of the test tree.
#include "rule_table.h"

namespace {

using namespace ilt;

const char *const NOT_CONFIGURABLE = "Gigabit speed is not configurable.\n";
const char *const TRUNK_THRESHOLD = "Trunk ports do not support the threshold command.\n";
// This refusal also counts one log line, unlike the two texts above, which come with none.
const char *const DUAL_CO = "Loopback is not allowed in dualCOs configuration.\n";

// Port 4 of a side with autonegotiation on and a Preferred flag, and its driver's values.
std::vector<given> port4(int remote, int32_t preferred, std::vector<given> more = {})
{
    // Configured and hardware values differ, 2 against 3 for both duplex and speed, so the number
    // in a mark tells which one was pinned. The pinout has just a configured value, 3.
    std::vector<given> out = {{conv(4, remote), TAG_AUTONEG, STORED, ON},
                              {conv(4, remote), TAG_PREFERRED, STORED, preferred},
                              {conv(4, remote), TAG_DUPLEX, ADMIN, OFF},
                              {conv(4, remote), TAG_DUPLEX, OPER, ON},
                              {conv(4, remote), TAG_SPEED, ADMIN, 2},
                              {conv(4, remote), TAG_SPEED, OPER, 3},
                              {conv(4, remote), TAG_MDI, ADMIN, ON}};
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// Autonegotiation, duplex, speed and pinout of port 4 act as a group. Setting one of the last
// three while autonegotiation is on switches it off and, on the module, pins the other two;
// autoSense is the exception. Preferred decides the source of the duplex alone: no takes the
// configured one, yes the hardware's, while speed and pinout come from the configuration. rm-ensk
// covers the remote side and does not pin the speed, though it handles a speed request.
TEST_F(RuleSets, TheServiceModulesPortFour)
{
    auto nsk = nskyv_Port_csl_adjust, rme = rmensk_Port_csl_adjust;
    // port4(0, OFF) with speed 3 gives 271 2, the configured duplex 272 2, the requested 273 3 and
    // pinout 321 3; with Preferred yes the duplex becomes the hardware's, 272 3. The rm-ensk rows
    // that pin have no 273 mark unless speed was asked for, yet autonegotiation on still resets a
    // stored speed. The restore row has no stored speed, so a group of four yields three resets.
    // With Preferred at 1, neither yes nor no, switching autonegotiation off is the driver's.
    run({
        {"speed with Preferred no pins the configured duplex and pinout", nsk, conv(4), TAG_SPEED, 3, COM, false,
         port4(0, OFF), 0, {"1.3.4 271 2", "1.3.4 272 2", "1.3.4 273 3", "1.3.4 321 3"}, "", 0},
        {"speed with Preferred yes pins the hardware's duplex", nsk, conv(4, 1), TAG_SPEED, 2, COM, false,
         port4(1, ON), 0, {"r2.3.4 271 2", "r2.3.4 272 3", "r2.3.4 273 2", "r2.3.4 321 3"}, "", 0},
        {"duplex with Preferred yes pins the configured speed and pinout", nsk, conv(4), TAG_DUPLEX, 3, COM, false,
         port4(0, ON), 0, {"1.3.4 271 2", "1.3.4 272 3", "1.3.4 273 2", "1.3.4 321 3"}, "", 0},
        {"pinout with Preferred yes pins the hardware's duplex", nsk, conv(4), TAG_MDI, 2, COM, false, port4(0, ON), 0,
         {"1.3.4 271 2", "1.3.4 272 3", "1.3.4 273 2", "1.3.4 321 2"}, "", 0},
        {"pinout autoSense is the driver's", nsk, conv(4), TAG_MDI, MDI_AUTOSENSE, COM, false, port4(0, ON),
         NOT_HANDLED, {}, "", 0},
        {"with autonegotiation off speed is the driver's", nsk, conv(4), TAG_SPEED, 3, COM, false,
         {{conv(4), TAG_AUTONEG, STORED, OFF}}, NOT_HANDLED, {}, "", 0},
        {"autonegotiation off with Preferred no: configured values", nsk, conv(4), TAG_AUTONEG, OFF, COM, false,
         port4(0, OFF), 0, {"1.3.4 271 2", "1.3.4 272 2", "1.3.4 273 2", "1.3.4 321 3"}, "", 0},
        {"with Preferred yes the hardware's duplex", nsk, conv(4), TAG_AUTONEG, OFF, COM, false, port4(0, ON), 0,
         {"1.3.4 271 2", "1.3.4 272 3", "1.3.4 273 2", "1.3.4 321 3"}, "", 0},
        {"with Preferred notSupported the driver's", nsk, conv(4), TAG_AUTONEG, OFF, COM, false, port4(0, 1),
         NOT_HANDLED, {}, "", 0},
        {"autonegotiation on resets the three", nsk, conv(4), TAG_AUTONEG, ON, COM, false,
         {{conv(4), TAG_DUPLEX, STORED, OFF}, {conv(4), TAG_SPEED, STORED, 2}, {conv(4), TAG_MDI, STORED, ON}}, 0,
         {"1.3.4 271 3", "1.3.4 272 reset", "1.3.4 273 reset", "1.3.4 321 reset"}, "", 0},
        {"and is offered", nsk, conv(4), TAG_AUTONEG, ON, SUP, false, {}, 0, {}, "", 0},
        {"gigabit is refused with its text", nsk, conv(4, 1), TAG_SPEED, SPEED_10G, CHK, false, {}, REFUSED, {},
         NOT_CONFIGURABLE, 0},
        {"and never offered", nsk, conv(4), TAG_SPEED, SPEED_GIGABIT, SUP, false, {}, REFUSED, {}, "", 0},
        {"a restore resets the four", nsk, conv(4), TAG_DUPLEX, 1, RST, false,
         {{conv(4), TAG_DUPLEX, STORED, OFF}, {conv(4), TAG_AUTONEG, STORED, OFF}, {conv(4), TAG_MDI, STORED, ON}}, 0,
         {"1.3.4 271 reset", "1.3.4 272 reset", "1.3.4 321 reset"}, "", 0},
        {"port 3 has none of it", nsk, conv(3), TAG_SPEED, SPEED_GIGABIT, CHK, false, {}, NOT_HANDLED, {}, "", 0},

        {"rm-ensk: autonegotiation off pins no speed", rme, conv(4, 1), TAG_AUTONEG, OFF, COM, false, port4(1, OFF), 0,
         {"r2.3.4 271 2", "r2.3.4 272 2", "r2.3.4 321 3"}, "", 0},
        {"duplex pins the pinout only", rme, conv(4, 1), TAG_DUPLEX, 3, COM, false, port4(1, OFF), 0,
         {"r2.3.4 271 2", "r2.3.4 272 3", "r2.3.4 321 3"}, "", 0},
        {"pinout with Preferred yes pins the hardware's duplex", rme, conv(4, 1), TAG_MDI, 2, COM, false, port4(1, ON),
         0, {"r2.3.4 271 2", "r2.3.4 272 3", "r2.3.4 321 2"}, "", 0},
        {"speed as on the module", rme, conv(4, 1), TAG_SPEED, 3, COM, false, port4(1, OFF), 0,
         {"r2.3.4 271 2", "r2.3.4 272 2", "r2.3.4 273 3", "r2.3.4 321 3"}, "", 0},
        {"autonegotiation on still resets the speed", rme, conv(4, 1), TAG_AUTONEG, ON, COM, false,
         {{conv(4, 1), TAG_SPEED, STORED, 2}}, 0, {"r2.3.4 271 3", "r2.3.4 273 reset"}, "", 0},
        {"the local side is the driver's", rme, conv(4), TAG_SPEED, SPEED_GIGABIT, CHK, false, {}, NOT_HANDLED, {}, "",
         0},
    });
}

// The two hooks differ in reach: the module spreads LIN and the threshold over both ends, rm-ensk
// over the remote end alone. Preferred stays within ports 3 and 4 of the requesting side in both.
// The loopback rules belong to the module; rm-ensk leaves loopback to the driver.
TEST_F(RuleSets, TheServiceModulesOtherPortRules)
{
    auto nsk = nskyv_Port_csl_adjust, rme = rmensk_Port_csl_adjust;
    // The request is for remote port 3, yet the local ports are marked as well.
    const std::vector<std::string> lin_all = {"1.3.1 280 3", "1.3.2 280 3", "1.3.3 280 3", "1.3.4 280 3",
                                              "r2.3.1 280 3", "r2.3.2 280 3", "r2.3.3 280 3", "r2.3.4 280 3"};
    // Some givens are there to be left alone. The rm-ensk LIN restore also has LIN stored on local
    // port 1, but just r2.3.4 is reset; the Preferred restore on remote port 4 leaves the value
    // stored on local port 3. A trunk's threshold is refused in a check, a restore and a probe
    // alike. Smart loopback looks at LIN of the requested port: action 3 is refused on a trunk,
    // action 7 on a user port, and action 7 on a trunk goes to the driver.
    run({
        {"local loopback while remote port 2 is looped", nsk, conv(3), TAG_LOOPBACK, ON, CHK, false,
         {{conv(2, 1), TAG_LOOPBACK, OPER, ON}}, REFUSED, {}, LOCAL_WHILE_REMOTE, 1},
        {"both local user ports are tested and logged", nsk, conv(1, 1), TAG_LOOPBACK, ON, CHK, false,
         {{conv(3), TAG_LOOPBACK, OPER, ON}, {conv(4), TAG_LOOPBACK, OPER, ON}}, REFUSED, {}, REMOTE_WHILE_LOCAL, 2},
        {"dualCOs", nsk, conv(4), TAG_LOOPBACK, ON, CHK, false, {{conv(0), TAG_HOMING, STORED, ON}}, REFUSED, {},
         DUAL_CO, 1},
        {"a loopback on that passes is the driver's", nsk, conv(4), TAG_LOOPBACK, ON, COM, false, {}, NOT_HANDLED, {},
         "", 0},
        {"remote trunk loopback off on both trunks", nsk, conv(2, 1), TAG_LOOPBACK, OFF, COM, false, {}, 0,
         {"r2.3.1 277 2", "r2.3.2 277 2"}, "", 0},
        {"local trunks are the driver's", nsk, conv(1), TAG_LOOPBACK, ON, COM, false, {}, NOT_HANDLED, {}, "", 0},
        {"rm-ensk has no loopback rules", rme, conv(3, 1), TAG_LOOPBACK, ON, CHK, false,
         {{conv(2, 1), TAG_LOOPBACK, OPER, ON}}, NOT_HANDLED, {}, "", 0},

        {"LIN on all eight ports", nsk, conv(3, 1), TAG_LIN, ON, COM, false, {}, 0, lin_all, "", 0},
        {"rm-ensk: LIN on the unit's four", rme, conv(2, 1), TAG_LIN, ON, COM, false, {}, 0,
         {"r2.3.1 280 3", "r2.3.2 280 3", "r2.3.3 280 3", "r2.3.4 280 3"}, "", 0},
        {"rm-ensk: LIN restore on the unit's four", rme, conv(1, 1), TAG_LIN, OFF, RST, false,
         {{conv(1), TAG_LIN, STORED, ON}, {conv(4, 1), TAG_LIN, STORED, ON}}, 0, {"r2.3.4 280 reset"}, "", 0},

        {"a trunk port's threshold is refused", nsk, conv(2, 1), TAG_THRESHOLD, 5, CHK, false, {}, REFUSED, {},
         TRUNK_THRESHOLD, 0},
        {"even in a restore", nsk, conv(1), TAG_THRESHOLD, 0, RST, false, {}, REFUSED, {}, "", 0},
        {"the user ports' threshold on both sides", nsk, conv(3), TAG_THRESHOLD, 7, COM, false, {}, 0,
         {"1.3.3 287 7", "1.3.4 287 7", "r2.3.3 287 7", "r2.3.4 287 7"}, "", 0},
        {"rm-ensk: on the unit's user ports", rme, conv(4, 1), TAG_THRESHOLD, 9, COM, false, {}, 0,
         {"r2.3.3 287 9", "r2.3.4 287 9"}, "", 0},
        {"rm-ensk: its trunks refuse", rme, conv(1, 1), TAG_THRESHOLD, 9, SUP, false, {}, REFUSED, {}, "", 0},

        {"Preferred yes on local 3 makes local 4 no", nsk, conv(3), TAG_PREFERRED, ON, COM, false, {}, 0,
         {"1.3.3 340 3", "1.3.4 340 2"}, "", 0},
        {"Preferred no on remote 4 makes remote 3 yes", rme, conv(4, 1), TAG_PREFERRED, OFF, COM, false, {}, 0,
         {"r2.3.3 340 3", "r2.3.4 340 2"}, "", 0},
        {"a restore resets the requesting side's pair", nsk, conv(4, 1), TAG_PREFERRED, 1, RST, false,
         {{conv(3, 1), TAG_PREFERRED, STORED, ON}, {conv(4, 1), TAG_PREFERRED, STORED, OFF},
          {conv(3), TAG_PREFERRED, STORED, ON}},
         0, {"r2.3.3 340 reset", "r2.3.4 340 reset"}, "", 0},

        {"smart loopback all with LIN on a trunk", nsk, conv(1, 1), TAG_SMART_LOOPBACK, 3, CHK, false,
         {{conv(1, 1), TAG_LIN, STORED, ON}}, REFUSED, {}, "Can not use loopback all when LIN is enabled.\n", 1},
        {"mac with LIN on a user port", rme, conv(3, 1), TAG_SMART_LOOPBACK, 7, CHK, false,
         {{conv(3, 1), TAG_LIN, STORED, ON}}, REFUSED, {}, "Can not use loopback mac when LIN is enabled.\n", 1},
        {"mac on a trunk is the driver's", nsk, conv(1), TAG_SMART_LOOPBACK, 7, CHK, false,
         {{conv(1), TAG_LIN, STORED, ON}}, NOT_HANDLED, {}, "", 0},
        {"without LIN the driver's", nsk, conv(3), TAG_SMART_LOOPBACK, 3, CHK, false, {}, NOT_HANDLED, {}, "", 0},
        {"other actions are the driver's", nsk, conv(3), TAG_SMART_LOOPBACK, 4, CHK, false,
         {{conv(3), TAG_LIN, STORED, ON}}, NOT_HANDLED, {}, "", 0},
    });
}

// Homing to dualCOs is handled just when the slot's operation type is central office. Unlike on
// the converter slots, redundancy is not marked: the marks are 239 3 and loopback off on local
// user ports 3 and 4 and remote trunks 1 and 2.
TEST_F(RuleSets, TheServiceModuleSlot)
{
    auto slot = nskyv_Slot_csl_adjust;
    // In the refusal row the slot's own conditions are met, but the driver of remote port 1 turns
    // loopback off down: the check reaches the ports' setters, and a refusal there becomes the
    // slot's answer. The first row gives no loopback state, so the four off marks do not depend on
    // a port being looped.
    run({
        {"dualCOs on a central office turns the four loopbacks off", slot, conv(0), TAG_HOMING, ON, COM, false,
         {{conv(0), TAG_OPERATION_TYPE, STORED, OPTYPE_CENTRAL_OFFICE}}, 0,
         {"1.3 239 3", "1.3.3 277 2", "1.3.4 277 2", "r2.3.1 277 2", "r2.3.2 277 2"}, "", 0},
        {"with operation type 12 the driver's", slot, conv(0), TAG_HOMING, ON, COM, false,
         {{conv(0), TAG_OPERATION_TYPE, STORED, OPTYPE_REDUNDANT}}, NOT_HANDLED, {}, "", 0},
        {"a port's refusal ends it", slot, conv(0), TAG_HOMING, ON, CHK, false,
         {{conv(0), TAG_OPERATION_TYPE, STORED, OPTYPE_CENTRAL_OFFICE},
          {conv(1, 1), TAG_LOOPBACK, REFUSES, OFF, CSL_REFUSED}},
         CSL_REFUSED, {}, "", 0},
        {"singleCO is the driver's", slot, conv(0), TAG_HOMING, OFF, COM, false,
         {{conv(0), TAG_OPERATION_TYPE, STORED, OPTYPE_CENTRAL_OFFICE}}, NOT_HANDLED, {}, "", 0},
        {"so is the restore", slot, conv(0), TAG_HOMING, OFF, RST, false,
         {{conv(0), TAG_OPERATION_TYPE, STORED, OPTYPE_CENTRAL_OFFICE}}, NOT_HANDLED, {}, "", 0},
        {"and the remote slot", slot, conv(0, 1), TAG_HOMING, ON, COM, false,
         {{conv(0, 1), TAG_OPERATION_TYPE, STORED, OPTYPE_CENTRAL_OFFICE}}, NOT_HANDLED, {}, "", 0},
    });
}

// The unit's rules select the remote side only, but the manageability
// gate comes before any side test.
TEST_F(RuleSets, TheUnitsGateComesFirst)
{
    // A local port, which the unit's rules do not select, so a refusal here can come from the gate
    // alone.
    element *p = two_ended_port(3);
    p->flags &= ~ELEM_MANAGEABLE;
    // Built by hand, since a table row has no way to change an element's flags.
    csl_entry ent = {};
    ent.tag = TAG_LIN;
    ent.v.ops = &oid_int32_ops;
    ent.v.d.i32 = V_ON;
    EXPECT_EQ(CSL_REFUSED, rmensk_Port_csl_adjust(p, csl_db, &ent, SET_OP_SUPPORTED));
    // The check is not gated: it goes on to the side test, finds no rule for a local port and is
    // left to the driver.
    EXPECT_EQ(CSL_NOT_HANDLED, rmensk_Port_csl_adjust(p, csl_db, &ent, SET_OP_CHECK));
    ent.tag = TAG_LOOPBACK;
    // rm-ensk has no loopback rule, so the gate does not stop even a probe of this tag.
    EXPECT_EQ(CSL_NOT_HANDLED, rmensk_Port_csl_adjust(p, csl_db, &ent, SET_OP_SUPPORTED));
}

}  // namespace
