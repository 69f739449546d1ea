// The vkr 10G service module on the two-ended module, the nkr 10G switch
// module on the local four-port slot 1.7, and the sw8fx switch module on
// the twin slots 1.9 and 1.10 (and slot 1.11 of SNMP id 3).
#include "rule_table.h"

namespace {

using namespace ilt;

// Running operation types under which the nkr hook pairs Preferred on ports 1 and 2.
// OPTYPE_CENTRAL_OFFICE leaves the same request to the driver.
constexpr int32_t MULTI_CO_1G = 32, MULTI_CO_10G = 33;

// Builds the eight expected marks by putting each port's location before the tail: "281 2" becomes
// "1.9.1 281 2" up to "1.10.4 281 2". The tail is the tag followed by the new value, 2 for OFF and
// 3 for ON, or by "reset" for a restore.
std::vector<std::string> twin_marks(const char *tail)
{
    std::vector<std::string> out;
    for (const char *slot : {"1.9.", "1.10."})
        for (int n = 1; n <= 4; n++)
            out.push_back(slot + std::to_string(n) + " " + tail);
    return out;
}

TEST_F(RuleSets, TheVkrModule)
{
    auto vk = vkr_Port_csl_adjust;
    // Given as the operational value, because the LIN rule goes by the type that is running. The
    // row that stores 13 but runs 12 shows that the stored type alone does not make the rule
    // apply.
    const std::vector<given> running_co = {{conv(0), TAG_OPERATION_TYPE, OPER, OPTYPE_CENTRAL_OFFICE}};
    // In an expected mark, "r2.3.4 280 3" is port 4 of the remote module, tag 280 (LIN), value 3
    // (ON). A reset is expected only where a value is stored: the LIN restore covers four ports,
    // but only 1.3.3 and r2.3.4 hold one, so two marks come out. The probe of Preferred OFF on
    // port 4 implies ON for port 3, so a refusal of ON there refuses the probe.
    run({
        {"as a central office LIN on remote port 4 goes to four ports", vk, conv(4, 1), TAG_LIN, ON, COM, false,
         running_co, 0, {"1.3.3 280 3", "1.3.4 280 3", "r2.3.3 280 3", "r2.3.4 280 3"}, "", 0},
        {"configured 13 but running 12: the driver's", vk, conv(4, 1), TAG_LIN, ON, COM, false,
         {{conv(0), TAG_OPERATION_TYPE, STORED, OPTYPE_CENTRAL_OFFICE},
          {conv(0), TAG_OPERATION_TYPE, OPER, OPTYPE_REDUNDANT}},
         NOT_HANDLED, {}, "", 0},
        {"a LIN probe is the driver's: the restore rule is for restores only", vk, conv(3), TAG_LIN, ON, SUP, false,
         running_co, NOT_HANDLED, {}, "", 0},
        {"the LIN restore resets the four whatever the type", vk, conv(3), TAG_LIN, OFF, RST, false,
         {{conv(0), TAG_OPERATION_TYPE, OPER, OPTYPE_REDUNDANT}, {conv(3), TAG_LIN, STORED, ON},
          {conv(4, 1), TAG_LIN, STORED, ON}},
         0, {"1.3.3 280 reset", "r2.3.4 280 reset"}, "", 0},
        {"Preferred yes on remote port 3 makes remote 4 no", vk, conv(3, 1), TAG_PREFERRED, ON, COM, false, {}, 0,
         {"r2.3.3 340 3", "r2.3.4 340 2"}, "", 0},
        {"Preferred no on local port 4 makes local 3 yes", vk, conv(4), TAG_PREFERRED, OFF, COM, false, {}, 0,
         {"1.3.3 340 3", "1.3.4 340 2"}, "", 0},
        {"a probe asks the partner", vk, conv(4), TAG_PREFERRED, OFF, SUP, false,
         {{conv(3), TAG_PREFERRED, REFUSES, ON, CSL_REFUSED}}, REFUSED, {}, "", 0},
        {"the Preferred restore resets the side's pair", vk, conv(3), TAG_PREFERRED, 1, RST, false,
         {{conv(3), TAG_PREFERRED, STORED, ON}, {conv(4), TAG_PREFERRED, STORED, OFF}}, 0,
         {"1.3.3 340 reset", "1.3.4 340 reset"}, "", 0},
        {"ports 1 and 2 are the driver's", vk, conv(1), TAG_PREFERRED, ON, COM, false, {}, NOT_HANDLED, {}, "", 0},
    });
}

TEST_F(RuleSets, TheNkrModule)
{
    auto nk = nkr_Port_csl_adjust;
    // Supplies the type as the operational value of sw(0). The row that stores MULTI_CO_1G without
    // running it expects NOT_HANDLED, so the two sources must stay distinct.
    auto running = [](int32_t type) { return std::vector<given>{{sw(0), TAG_OPERATION_TYPE, OPER, type}}; };
    // Only a commit on local ports 1 and 2 is taken up here. A probe and a restore stay with the
    // driver even while a multiCO type is running, unlike the vkr module, whose hook handles both
    // for Preferred.
    run({
        {"multiCO1g: Preferred no on port 2 makes port 1 yes", nk, sw(2), TAG_PREFERRED, OFF, COM, false,
         running(MULTI_CO_1G), 0, {"1.7.1 340 3", "1.7.2 340 2"}, "", 0},
        {"multiCO10g: Preferred yes on port 1 makes port 2 no", nk, sw(1), TAG_PREFERRED, ON, COM, false,
         running(MULTI_CO_10G), 0, {"1.7.1 340 3", "1.7.2 340 2"}, "", 0},
        {"a central office is the driver's", nk, sw(2), TAG_PREFERRED, OFF, COM, false,
         running(OPTYPE_CENTRAL_OFFICE), NOT_HANDLED, {}, "", 0},
        {"the configured type does not count", nk, sw(2), TAG_PREFERRED, OFF, COM, false,
         {{sw(0), TAG_OPERATION_TYPE, STORED, MULTI_CO_1G}}, NOT_HANDLED, {}, "", 0},
        {"a probe is the driver's", nk, sw(2), TAG_PREFERRED, OFF, SUP, false, running(MULTI_CO_1G), NOT_HANDLED, {}, "",
         0},
        {"the restore is the driver's", nk, sw(1), TAG_PREFERRED, OFF, RST, false,
         {{sw(0), TAG_OPERATION_TYPE, OPER, MULTI_CO_1G}, {sw(1), TAG_PREFERRED, STORED, ON}}, NOT_HANDLED, {}, "", 0},
        {"port 3 is the driver's", nk, sw(3), TAG_PREFERRED, ON, COM, false, running(MULTI_CO_1G), NOT_HANDLED, {}, "", 0},
        {"remote ports too", nk, conv(2, 1), TAG_PREFERRED, ON, COM, false,
         {{conv(0), TAG_OPERATION_TYPE, OPER, MULTI_CO_1G}}, NOT_HANDLED, {}, "", 0},
    });
}

TEST_F(RuleSets, TheSw8fxModule)
{
    auto s8 = sw8fx_Port_csl_adjust;
    // All eight ports need a stored Aging value, since a restore marks only ports that have
    // something to remove. With fewer stored, the full list from twin_marks would not match.
    std::vector<given> all_stored;
    for (int part = 1; part <= 2; part++)
        for (int n = 1; n <= 4; n++)
            all_stored.push_back({twin(part, n), TAG_AGING, STORED, ON});
    // A request on either part reaches both, so one refusing setter, port 4 of part 2, is enough
    // to refuse a probe made on port 2 of part 1. Value 1 lies below OFF (2) and ON (3), matches
    // no rule, and goes to the driver without marks.
    run({
        {"Aging on port 3 of part 2 goes to the eight ports", s8, twin(2, 3), TAG_AGING, OFF, COM, false, {}, 0,
         twin_marks("281 2"), "", 0},
        {"and from part 1", s8, twin(1, 1), TAG_AGING, ON, COM, false, {}, 0, twin_marks("281 3"), "", 0},
        {"a restore resets the eight", s8, twin(2, 3), TAG_AGING, OFF, RST, false, all_stored, 0,
         twin_marks("281 reset"), "", 0},
        {"a probe asks the eight setters", s8, twin(1, 2), TAG_AGING, ON, SUP, false,
         {{twin(2, 4), TAG_AGING, REFUSES, ON, CSL_REFUSED}}, REFUSED, {}, "", 0},
        {"a slot of SNMP id 3 is the driver's", s8, twin(3, 1), TAG_AGING, OFF, COM, false, {}, NOT_HANDLED, {}, "", 0},
        {"notSupported is the driver's", s8, twin(1, 2), TAG_AGING, 1, COM, false, {}, NOT_HANDLED, {}, "", 0},
    });
}

}  // namespace
