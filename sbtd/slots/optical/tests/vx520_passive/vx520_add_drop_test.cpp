// The add-drop, CWDM and service-channel modules: the port codes each
// record derives from EEPROM bytes 1 and 2, the model texts and the port
// descriptions, one module of each kind per slot of one chassis.
#include "passive_kit.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Places one module per table row in a single chassis and compares what its ports and slot answer
// with the row. The two EEPROM bytes go into an otherwise erased image, the daemon binds the
// modules, and the getters are then queried slot by slot. Row order decides the slot number, both
// when the chassis is built and when it is read back, so the two loops must walk the table alike.
struct add_drop_case {
    const char *name;
    int32_t board;
    uint8_t byte1, byte2;
    std::vector<int32_t> codes;  // ports 1 on
    const char *model;
    std::map<int, std::string> descriptions;
};

// Channel bytes on the 300 grid add 300: 30 gives 330, and a four-channel module counts on to 333.
// Bytes such as 175 are port codes already. Channel 72 suits a single-channel module (372) but not
// eight in a row, which all become 0 while the trunk ports keep 200. In the last row one bad byte,
// 99, zeroes both channels, and the model text keeps just the 30.
const add_drop_case add_drop_cases[] = {
    {"dvmo4xx from channel 30", 493, 30, 0, {330, 331, 332, 333, 184, 184}, "VX520DVMO430",
     {{5, "4 Color Downlink"}, {6, "8 Color Uplink"}}},
    {"dvmo8xx refuses channel 72", 494, 72, 0, {0, 0, 0, 0, 0, 0, 0, 0, 200, 200}, "VX520DVMO872",
     {{9, "Trunk down"}}},
    {"dvmoxx takes channel 72", 491, 72, 0, {372, 184, 184}, "VX520DVMO72", {}},
    {"rovemxx", 454, 175, 0, {175, 200, 175, 200}, "VX520ROVEM47", {}},
    {"vmoxx", 336, 175, 0, {175, 184, 184}, "VX520VMO-47", {}},
    {"vmoxxyy", 335, 175, 179, {175, 179, 184, 184}, "VX520VMO-4755", {}},
    {"vmom4xmu", 326, 179, 0, {179, 180, 181, 182, 184, 184}, "VX520VMOM42-MU", {}},
    {"ruvekxx", 475, 175, 0, {175, 176, 200, 200}, "VX520RUVEK47", {}},
    {"tuvekxx", 500, 30, 0, {330, 331, 200, 200}, "VX520TUVEK30", {{3, "COMMON"}, {4, "EXPRESS"}, {1, ""}}},
    {"tovemxxyy", 502, 30, 40, {330, 340, 200, 330, 340, 200}, "VX520TOVEM3040",
     {{3, "Trunk West"}, {6, "Trunk East"}}},
    {"ruvemxxyy", 478, 175, 179, {175, 176, 179, 180, 200, 175, 176, 179, 180, 200}, "VX520RUVEM4755", {}},
    {"osc", 388, 185, 185, {185, 185, 185}, "VX520_OSC/SERVICE", {}},
    {"4xkh", 485, 175, 0, {175, 176, 177, 178, 200}, "VX520MUX41KH", {{5, "Trunk"}}},
    {"zelolc4xn", 302, 175, 0, {175, 176, 177, 178, 184, 185}, "VX520ZELOLC41N", {{6, "Service Channel"}}},
    {"tovemxxyy off the grid", 502, 30, 99, {0, 0, 200, 0, 0, 200}, "VX520TOVEM30", {}},
};

class AddDropKit : public PassiveKitTest {};

TEST_F(AddDropKit, PortCodesModelsAndDescriptionsFollowTheRecord)
{
    std::vector<passive_module> modules;
    int32_t slot = 1;
    // The 15 rows fill slots 1 to 15, and slot 16 holds the management module, so another row
    // would need a second chassis.
    for (const add_drop_case &k : add_drop_cases)
        modules.push_back({slot++, passive_id_image(k.board, k.byte1, k.byte2)});
    testlog::clear();
    start_passive(modules);
    slot = 1;
    for (const add_drop_case &k : add_drop_cases) {
        SCOPED_TRACE(k.name);
        int32_t s = slot++;
        ASSERT_NE(slot_at(s), nullptr);
        ASSERT_EQ(slot_at(s)->nmaxchildren, static_cast<int32_t>(k.codes.size()));
        for (size_t p = 0; p < k.codes.size(); p++)
            EXPECT_EQ(code_of(s, static_cast<int32_t>(p + 1)), k.codes[p]) << "port " << p + 1;
        EXPECT_EQ(model_of(s), k.model);
        for (const auto &[port, text] : k.descriptions)
            EXPECT_EQ(description_of(s, port), text) << "port " << port;
    }
    // Invalid channels are told at every query, with the port's location.
    element *dvmo8 = port_of(2, 1);
    // Slots 2 and 15 are the positions of the two rows with refused channels; moving rows in the
    // table means changing these numbers too.
    EXPECT_TRUE(testlog::contains("At " + std::string(dvmo8->loc.text) + " invalid port 1 type in the eeprom"));
    EXPECT_TRUE(testlog::contains("At " + std::string(port_of(15, 1)->loc.text) +
                                  " invalid port 1 and/or 2 type in the eeprom"));
    EXPECT_TRUE(testlog::contains("At " + std::string(slot_at(15)->loc.text) + " invalid port 2 type in the eeprom"));
}

}  // namespace
