// The rule sets, hook by hook: one table per family of modules, each row a
// request on a hand-built tree with stored and driver values, and what the
// hook answers, marks, writes for the user and logs.
#include "rule_table.h"

using namespace ilt;

// Ports 1 and 2 are the trunks, 3 and 4 the user ports, on both ends. On port 4, switching
// autonegotiation off, directly or by setting a duplex, also pins the related values. They come
// from the configured (ADMIN) or the hardware's (OPER) side, depending on the module and the
// Preferred flag. Other rules spread a request over several ports or refuse it.
TEST_F(RuleSets, TheEthernetConverterPair)
{
    // Rows with gr cover where grmyv departs from efrmyv: it handles the pinout, restores the
    // remote trunks' loopback and switches port 3's autonegotiation off along with Preferred.
    auto efr = efrmyv_Port_csl_adjust, gr = grmyv_Port_csl_adjust;
    // ADMIN and OPER get different numbers so that a mark shows its source. With Preferred no,
    // efrmyv takes speed ADMIN 2 over OPER 3 and marks 273 2; with yes it marks 273 3. grmyv with
    // yes takes just the duplex from the hardware and still marks 273 2. A value of NOT_IN_CSL
    // leaves no mark, so 272 is absent in that row. Where a driver refuses the implied
    // autonegotiation change, the hook returns that driver's own code, here CSL_REFUSED_NOW, and
    // marks nothing.
    run({
        {"autonegotiation off with Preferred no pins the configured duplex and speed", efr, conv(4), TAG_AUTONEG, OFF,
         COM, false,
         {{conv(4), TAG_PREFERRED, STORED, OFF}, {conv(4), TAG_DUPLEX, ADMIN, OFF}, {conv(4), TAG_SPEED, ADMIN, 2},
          {conv(4), TAG_DUPLEX, OPER, ON}, {conv(4), TAG_SPEED, OPER, 3}},
         0, {"1.3.4 271 2", "1.3.4 272 2", "1.3.4 273 2"}, "", 0},
        {"with Preferred yes the hardware's", efr, conv(4, 1), TAG_AUTONEG, OFF, COM, false,
         {{conv(4, 1), TAG_PREFERRED, STORED, ON}, {conv(4, 1), TAG_DUPLEX, ADMIN, OFF},
          {conv(4, 1), TAG_DUPLEX, OPER, ON}, {conv(4, 1), TAG_SPEED, OPER, 3}},
         0, {"r2.3.4 271 2", "r2.3.4 272 3", "r2.3.4 273 3"}, "", 0},
        {"grmyv: hardware duplex, configured speed and pinout", gr, conv(4), TAG_AUTONEG, OFF, COM, false,
         {{conv(4), TAG_PREFERRED, STORED, ON}, {conv(4), TAG_DUPLEX, OPER, ON}, {conv(4), TAG_SPEED, ADMIN, 2},
          {conv(4), TAG_SPEED, OPER, 3}, {conv(4), TAG_MDI, ADMIN, ON}},
         0, {"1.3.4 271 2", "1.3.4 272 3", "1.3.4 273 2", "1.3.4 321 3"}, "", 0},
        {"a pinned value the driver keeps is not stored", efr, conv(4), TAG_AUTONEG, OFF, COM, false,
         {{conv(4), TAG_PREFERRED, STORED, OFF}, {conv(4), TAG_DUPLEX, ADMIN, NOT_IN_CSL},
          {conv(4), TAG_DUPLEX, OPER, ON}, {conv(4), TAG_SPEED, ADMIN, 2}},
         0, {"1.3.4 271 2", "1.3.4 273 2"}, "", 0},
        {"duplex while autonegotiation is on switches it off", efr, conv(4), TAG_DUPLEX, OFF, COM, false,
         {{conv(4), TAG_AUTONEG, STORED, ON}, {conv(4), TAG_SPEED, ADMIN, 2}},
         0, {"1.3.4 271 2", "1.3.4 272 2", "1.3.4 273 2"}, "", 0},
        {"duplex with autonegotiation off is the driver's", efr, conv(4), TAG_DUPLEX, OFF, COM, false,
         {{conv(4), TAG_AUTONEG, STORED, OFF}}, NOT_HANDLED, {}, "", 0},
        {"a related setter's refusal ends the hook", efr, conv(4), TAG_DUPLEX, OFF, CHK, false,
         {{conv(4), TAG_AUTONEG, STORED, ON}, {conv(4), TAG_AUTONEG, REFUSES, OFF, CSL_REFUSED_NOW}},
         CSL_REFUSED_NOW, {}, "", 0},
        {"gigabit refused with its text", efr, conv(4), TAG_SPEED, SPEED_GIGABIT, CHK, false, {}, REFUSED, {}, GIGABIT, 0},
        {"grmyv's text", gr, conv(4, 1), TAG_SPEED, SPEED_10G, COM, false, {}, REFUSED, {},
         "Gigabit speed is not configurable.\n", 0},
        {"no text on the poller", efr, conv(4), TAG_SPEED, SPEED_GIGABIT, COM, true, {}, REFUSED, {}, "", 0},
        {"no text when probing", efr, conv(4), TAG_SPEED, SPEED_GIGABIT, SUP, false, {}, REFUSED, {}, "", 0},
        {"speed on port 3 is the driver's", efr, conv(3), TAG_SPEED, SPEED_GIGABIT, CHK, false, {}, NOT_HANDLED, {}, "", 0},
        {"remote loopback while a local user port is looped", efr, conv(1, 1), TAG_LOOPBACK, ON, CHK, false,
         {{conv(4), TAG_LOOPBACK, OPER, ON}}, REFUSED, {}, REMOTE_WHILE_LOCAL, 1},
        {"remote loopback in dualCOs", efr, conv(2, 1), TAG_LOOPBACK, ON, CHK, false,
         {{conv(0), TAG_HOMING, STORED, ON}}, REFUSED, {}, "Loopback is not allowed in dualCOs configuration.\n", 1},
        {"remote loopback off follows on both trunks", efr, conv(2, 1), TAG_LOOPBACK, OFF, COM, false, {}, 0,
         {"r2.3.1 277 2", "r2.3.2 277 2"}, "", 0},
        {"local loopback on while the remote trunk is looped", efr, conv(3), TAG_LOOPBACK, ON, CHK, false,
         {{conv(2, 1), TAG_LOOPBACK, OPER, ON}}, REFUSED, {}, LOCAL_WHILE_REMOTE, 1},
        {"loopback on is free otherwise", efr, conv(3), TAG_LOOPBACK, ON, CHK, false, {}, NOT_HANDLED, {}, "", 0},
        {"a local trunk has no loopback", efr, conv(1), TAG_LOOPBACK, OFF, CHK, false, {}, REFUSED, {},
         "This port does not support loopback.\n", 0},
        {"efrmyv keeps no loopback restore", efr, conv(1, 1), TAG_LOOPBACK, OFF, RST, false,
         {{conv(1, 1), TAG_LOOPBACK, STORED, ON}}, NOT_HANDLED, {}, "", 0},
        {"grmyv restores the remote trunks' loopback", gr, conv(1, 1), TAG_LOOPBACK, OFF, RST, false,
         {{conv(1, 1), TAG_LOOPBACK, STORED, ON}, {conv(2, 1), TAG_LOOPBACK, STORED, ON}}, 0,
         {"r2.3.1 277 reset", "r2.3.2 277 reset"}, "", 0},
        {"LIN on all eight ports, local first", efr, conv(2, 1), TAG_LIN, ON, COM, false, {}, 0,
         {"1.3.1 280 3", "1.3.2 280 3", "1.3.3 280 3", "1.3.4 280 3", "r2.3.1 280 3", "r2.3.2 280 3", "r2.3.3 280 3",
          "r2.3.4 280 3"},
         "", 0},
        {"any threshold is probed on the trunks", efr, conv(1), TAG_THRESHOLD, 0x7fffffff, SUP, false, {}, 0, {}, "", 0},
        {"threshold refused on user ports even on restore", efr, conv(3), TAG_THRESHOLD, 0, RST, false, {}, REFUSED,
         {}, "", 0},
        {"efrmyv refuses a pinout restore", efr, conv(4), TAG_MDI, 1, RST, false, {}, REFUSED, {}, "", 0},
        {"efrmyv's pinout text", efr, conv(4), TAG_MDI, MDI_AUTOSENSE, CHK, false, {}, REFUSED, {}, NO_MDI, 0},
        {"grmyv leaves autoSense to the driver", gr, conv(4), TAG_MDI, MDI_AUTOSENSE, COM, false,
         {{conv(4), TAG_AUTONEG, STORED, ON}}, NOT_HANDLED, {}, "", 0},
        {"grmyv restores the group from the pinout", gr, conv(4), TAG_MDI, 1, RST, false,
         {{conv(4), TAG_MDI, STORED, ON}, {conv(4), TAG_AUTONEG, STORED, OFF}}, 0,
         {"1.3.4 271 reset", "1.3.4 321 reset"}, "", 0},
        {"Preferred yes on local 3 makes local 4 no", efr, conv(3), TAG_PREFERRED, ON, COM, false, {}, 0,
         {"1.3.3 340 3", "1.3.4 340 2"}, "", 0},
        {"grmyv also switches port 3's autonegotiation off", gr, conv(3), TAG_PREFERRED, ON, COM, false, {}, 0,
         {"1.3.3 271 2", "1.3.3 340 3", "1.3.4 340 2"}, "", 0},
        {"grmyv restores the remote pair", gr, conv(4, 1), TAG_PREFERRED, 1, RST, false,
         {{conv(3, 1), TAG_PREFERRED, STORED, ON}, {conv(4, 1), TAG_PREFERRED, STORED, OFF}}, 0,
         {"r2.3.3 340 reset", "r2.3.4 340 reset"}, "", 0},
        {"a probe asks the partner's driver", efr, conv(4, 1), TAG_PREFERRED, OFF, SUP, false,
         {{conv(3, 1), TAG_PREFERRED, REFUSES, ON, CSL_REFUSED}}, REFUSED, {}, "", 0},
        {"a listed tag on an uncovered port is the driver's", efr, conv(2), TAG_PREFERRED, OFF, COM, false, {},
         NOT_HANDLED, {}, "", 0},
    });
}

// Homing and redundancy move as a pair on the local slot: dualCOs marks 239 3 and 240 3, and
// disabling redundancy marks 239 2 and 240 2. Going to dualCOs also switches loopback off on local
// ports 3 and 4 and remote trunks 1 and 2, which fits the port rule that refuses loopback in that
// state.
TEST_F(RuleSets, TheConverterSlots)
{
    // The first row stores loopback on for port 3 alone, yet expects off marks for four ports: the
    // hook does not pick out the looped ones. Asking for singleCO through homing is left to the
    // driver, whereas the same change reached by disabling redundancy is handled here.
    run({
        {"dualCOs switches loopback off and redundancy on", efrmyv_Slot_csl_adjust, conv(0), TAG_HOMING, ON, COM,
         false, {{conv(3), TAG_LOOPBACK, STORED, ON}}, 0,
         {"1.3 239 3", "1.3 240 3", "1.3.3 277 2", "1.3.4 277 2", "r2.3.1 277 2", "r2.3.2 277 2"}, "", 0},
        {"singleCO is the driver's", efrmyv_Slot_csl_adjust, conv(0), TAG_HOMING, OFF, COM, false, {}, NOT_HANDLED,
         {}, "", 0},
        {"redundancy disabled goes back to singleCO", grmyv_Slot_csl_adjust, conv(0), TAG_REDUNDANCY, OFF, COM, false,
         {{conv(0), TAG_HOMING, STORED, ON}}, 0, {"1.3 239 2", "1.3 240 2"}, "", 0},
        {"restoring redundancy resets homing", grmyv_Slot_csl_adjust, conv(0), TAG_REDUNDANCY, 1, RST, false,
         {{conv(0), TAG_HOMING, STORED, ON}, {conv(0), TAG_REDUNDANCY, STORED, ON}}, 0,
         {"1.3 239 reset", "1.3 240 reset"}, "", 0},
        {"the remote slot is the driver's", efrmyv_Slot_csl_adjust, conv(0, 1), TAG_HOMING, ON, COM, false, {},
         NOT_HANDLED, {}, "", 0},
    });
}

// Port 5 of part 1 is the trunk in t1e1mux4; eft1e1mux4 has its trunk as port 2 of part 2, next to
// an Ethernet port 1. Two loopback rules can meet one request: a local port against its remote
// counterpart, and a user port against the remote trunk. The order in which they are tried decides
// the text, and the first refusal ends the hook.
TEST_F(RuleSets, TheT1E1ConvertersAndMultiplexers)
{
    auto t1 = t1e1mux4_Port_csl_adjust, eftm = eft1e1mux4_Port_csl_adjust, eftr = eft1e1rm_Port_csl_adjust;
    // Local user port 2 is looped, and so is the remote trunk that the request is for. Both count,
    // so the row expects two log lines.
    const std::vector<given> trunk_and_port2 = {{mux(1, 2), TAG_LOOPBACK, OPER, ON},
                                                {mux(1, 5, 1), TAG_LOOPBACK, OPER, ON}};
    // Makes both rules apply at once: local port 2 faces the looped remote port 2 and the looped
    // remote trunk, and port 1 likewise. The single log line in each row shows that the second
    // rule is not reached.
    const std::vector<given> remote_1_2_5 = {{mux(1, 1, 1), TAG_LOOPBACK, OPER, ON},
                                             {mux(1, 2, 1), TAG_LOOPBACK, OPER, ON},
                                             {mux(1, 5, 1), TAG_LOOPBACK, OPER, ON}};
    // A rule without conditions holds for a probe too, so the local trunk is refused with SUP,
    // though without a text; a rule that depends on other ports' state is passed over. In eft1e1rm
    // local ports 1 and 2 switch together, and the answer for loopback on depends on remote port
    // 3: OFF gives two 277 3 marks, ON refuses, and an unknown state leaves the probe to the
    // driver. Loopback off works with no remote state given.
    run({
        {"the remote trunk tests every user port and itself", t1, mux(1, 5, 1), TAG_LOOPBACK, ON, CHK, false,
         trunk_and_port2, REFUSED, {}, TRUNK_WHILE_USER, 2},
        {"local port 2 meets the end-to-end rule first", t1, mux(1, 2), TAG_LOOPBACK, ON, CHK, false, remote_1_2_5,
         REFUSED, {}, LOCAL_WHILE_REMOTE, 1},
        {"local port 1 meets the trunk rule first", t1, mux(1, 1), TAG_LOOPBACK, ON, COM, false, remote_1_2_5, REFUSED,
         {}, USER_WHILE_TRUNK, 1},
        {"a probe skips rules with conditions", t1, mux(1, 2), TAG_LOOPBACK, ON, SUP, false, remote_1_2_5,
         NOT_HANDLED, {}, "", 0},
        {"the local trunk has no loopback, even probed", t1, mux(1, 5), TAG_LOOPBACK, ON, SUP, false, {}, REFUSED, {},
         "", 0},
        {"loopback off is the driver's", t1, mux(1, 5), TAG_LOOPBACK, OFF, CHK, false, {}, NOT_HANDLED, {}, "", 0},
        {"a port outside part 1 is the driver's", t1, mux(2, 2), TAG_LOOPBACK, ON, CHK, false, {}, NOT_HANDLED, {}, "",
         0},

        {"eft1e1mux4: the remote trunk also tests the Ethernet port", eftm, mux(2, 2, 1), TAG_LOOPBACK, ON, CHK, false,
         {{mux(2, 1), TAG_LOOPBACK, OPER, ON}}, REFUSED, {}, TRUNK_WHILE_USER, 1},
        {"the local Ethernet port waits for the remote trunk", eftm, mux(2, 1), TAG_LOOPBACK, ON, CHK, false,
         {{mux(2, 2, 1), TAG_LOOPBACK, OPER, ON}}, REFUSED, {}, USER_WHILE_TRUNK, 1},
        {"the local trunk has no loopback", eftm, mux(2, 2), TAG_LOOPBACK, ON, CHK, false, {}, REFUSED, {},
         "This port does not support loopback.\n", 0},
        {"the group sits on the Ethernet part", eftm, mux(2, 1, 1), TAG_SPEED, SPEED_GIGABIT, CHK, false, {}, REFUSED,
         {}, GIGABIT, 0},
        {"not on part 1", eftm, mux(1, 1), TAG_SPEED, SPEED_GIGABIT, CHK, false, {}, NOT_HANDLED, {}, "", 0},

        {"eft1e1rm: local ports 1 and 2 loop together", eftr, conv(2), TAG_LOOPBACK, ON, COM, false,
         {{conv(3, 1), TAG_LOOPBACK, OPER, OFF}}, 0, {"1.3.1 277 3", "1.3.2 277 3"}, "", 0},
        {"and go off together", eftr, conv(1), TAG_LOOPBACK, OFF, COM, false, {}, 0, {"1.3.1 277 2", "1.3.2 277 2"},
         "", 0},
        {"not while the remote port 3 is looped", eftr, conv(1), TAG_LOOPBACK, ON, CHK, false,
         {{conv(3, 1), TAG_LOOPBACK, OPER, ON}}, REFUSED, {}, LOCAL_WHILE_REMOTE, 1},
        {"nor the remote port 3 while a local one is", eftr, conv(3, 1), TAG_LOOPBACK, ON, CHK, false,
         {{conv(2), TAG_LOOPBACK, OPER, ON}}, REFUSED, {}, REMOTE_WHILE_LOCAL, 1},
        {"an unknown remote state decides nothing", eftr, conv(1), TAG_LOOPBACK, ON, SUP, false, {}, NOT_HANDLED, {},
         "", 0},
        {"pinout refused", eftr, conv(1, 1), TAG_MDI, V_OFF, CHK, false, {}, REFUSED, {}, NO_MDI, 0},
        {"pinout notSupported is the driver's", eftr, conv(1), TAG_MDI, 1, CHK, false, {}, NOT_HANDLED, {}, "", 0},
    });
}

// When autonegotiation goes off, 4sw-r pins the hardware's duplex and speed and the configured
// pinout, with no Preferred flag involved. sw22 has rules that depend on the slot: port 4's enable
// setting is frozen in redundant mode, and LIN goes to a group of ports chosen by the operation
// type.
TEST_F(RuleSets, TheSwitchesAndTheManagementModule)
{
    auto nm = tavnm_Port_csl_adjust, fsw = the_4sw_r_Port_csl_adjust, s22 = sw22_Port_csl_adjust;
    // Redundancy and the operation type are separate slot settings: this one drives the enable
    // rule of port 4, the next one the LIN groups.
    const std::vector<given> redundant = {{sw(0), TAG_REDUNDANCY, STORED, ON}};
    // Stores one operation type on the slot, so that each LIN row can choose its group. A type
    // without a rule, as 7 in the last row, leaves LIN to the driver.
    auto operating = [](int32_t type) { return std::vector<given>{{sw(0), TAG_OPERATION_TYPE, STORED, type}}; };
    // On 4sw-r, mdix while autonegotiation is on switches it off: port 1 gets 271 2, the
    // hardware's 272 2 and 273 2, and 321 3; mdi goes to the driver. The row that switches
    // autonegotiation on has no stored speed, so no 273 reset appears. For LIN on sw22, converter
    // marks ports 3 and 4, repeater 1 and 4, redundant 1, 2 and 3. The poller row has no text but
    // still one log line: the text is dropped, the log is not.
    run({
        {"the management module's port 4", nm, sw(4), TAG_SPEED, SPEED_GIGABIT, CHK, false, {}, REFUSED, {}, GIGABIT, 0},
        {"its other ports are the driver's", nm, sw(2), TAG_SPEED, SPEED_GIGABIT, CHK, false, {}, NOT_HANDLED, {}, "",
         0},
        {"4sw-r: autonegotiation off pins the pinout last", fsw, sw(2), TAG_AUTONEG, OFF, COM, false,
         {{sw(2), TAG_DUPLEX, OPER, ON}, {sw(2), TAG_SPEED, OPER, 3}, {sw(2), TAG_MDI, ADMIN, ON}}, 0,
         {"1.7.2 271 2", "1.7.2 272 3", "1.7.2 273 3", "1.7.2 321 3"}, "", 0},
        {"and on resets it", fsw, sw(3), TAG_AUTONEG, ON, COM, false,
         {{sw(3), TAG_DUPLEX, STORED, OFF}, {sw(3), TAG_MDI, STORED, ON}}, 0,
         {"1.7.3 271 3", "1.7.3 272 reset", "1.7.3 321 reset"}, "", 0},
        {"mdix with autonegotiation on", fsw, sw(1), TAG_MDI, ON, COM, false,
         {{sw(1), TAG_AUTONEG, STORED, ON}, {sw(1), TAG_DUPLEX, OPER, OFF}, {sw(1), TAG_SPEED, OPER, 2}}, 0,
         {"1.7.1 271 2", "1.7.1 272 2", "1.7.1 273 2", "1.7.1 321 3"}, "", 0},
        {"mdi is the driver's", fsw, sw(1), TAG_MDI, OFF, COM, false, {{sw(1), TAG_AUTONEG, STORED, ON}}, NOT_HANDLED,
         {}, "", 0},
        {"sw22: pinout only on ports 1 and 4", s22, sw(2), TAG_MDI, ON, COM, false, {{sw(2), TAG_AUTONEG, STORED, ON}},
         NOT_HANDLED, {}, "", 0},
        {"port 4 stays as it is in redundant mode", s22, sw(4), TAG_ENABLE, OFF, CHK, false, redundant, REFUSED, {},
         "tqsTorvPort 4 can not be enabled in redundant mode.\n", 1},
        {"without a text on the poller", s22, sw(4), TAG_ENABLE, ON, CHK, true, redundant, REFUSED, {}, "", 1},
        {"converter pairs 3 with 4", s22, sw(4), TAG_LIN, ON, COM, false, operating(OPTYPE_CONVERTER), 0,
         {"1.7.3 280 3", "1.7.4 280 3"}, "", 0},
        {"repeater pairs 1 with 4", s22, sw(4), TAG_LIN, OFF, COM, false, operating(OPTYPE_REPEATER), 0,
         {"1.7.1 280 2", "1.7.4 280 2"}, "", 0},
        {"redundant moves 1 to 3", s22, sw(2), TAG_LIN, ON, COM, false, operating(OPTYPE_REDUNDANT), 0,
         {"1.7.1 280 3", "1.7.2 280 3", "1.7.3 280 3"}, "", 0},
        {"switch mode refuses", s22, sw(1), TAG_LIN, ON, CHK, false, operating(OPTYPE_SWITCH), REFUSED, {},
         "Adjusting LIN is not supported in switch mode.\n", 1},
        {"a probe is the driver's", s22, sw(4), TAG_LIN, ON, SUP, false, operating(OPTYPE_CONVERTER), NOT_HANDLED, {}, "",
         0},
        {"another operation type is the driver's", s22, sw(4), TAG_LIN, ON, COM, false, operating(7), NOT_HANDLED, {},
         "", 0},
    });
}
