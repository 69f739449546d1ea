// The 16- and 32-channel DWDM modules: port codes by the channel plan of
// EEPROM byte 1, the virtual left half of the 32-channel module, and the
// model texts.
#include "passive_kit.h"
#include "testlog.h"

#include "simhw/slots.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how the plan byte turns into port codes when a module fills one slot and when it spreads
// over two. The wide modules sit in the right-hand slot and the daemon adds a virtual slot to
// their left, so the tests read both halves, then empty the real slot to see the virtual one go
// with it.
class DwdmKit : public PassiveKitTest {};

TEST_F(DwdmKit, SixteenChannelsFollowTheBandOfByteOne)
{
    testlog::clear();
    // Byte 99 matches no plan: channel ports answer 0, while port 17 keeps 198. A missing port
    // would read -1, so 0 shows that the port exists.
    start_passive({{1, passive_id_image(337, 202)}, {2, passive_id_image(338, 203)}, {3, passive_id_image(337, 99)}});
    struct {
        int32_t slot, port, code;
    } cases[] = {
        {1, 1, 321}, {1, 16, 336}, {1, 17, 198}, {2, 1, 343}, {2, 16, 358}, {2, 17, 198}, {3, 1, 0}, {3, 17, 198},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.slot) + "." + std::to_string(k.port));
        EXPECT_EQ(code_of(k.slot, k.port), k.code);
    }
    EXPECT_EQ(model_of(1), "VX520DWMUX16-R");
    EXPECT_EQ(model_of(2), "VX520DWDMX16-B");
    EXPECT_EQ(model_of(3), "VX520DWMUX16");
    EXPECT_TRUE(testlog::contains("At " + std::string(slot_at(3)->loc.text) + " invalid port 1 type in the eeprom"));
}

TEST_F(DwdmKit, ThirtyTwoChannelsSpanAVirtualLeftHalf)
{
    testlog::clear();
    start_passive({{3, passive_id_image(362, 204)}, {6, passive_id_image(364, 205)}, {1, passive_id_image(363, 204)}});
    element *right = slot_at(3), *left = slot_at(2);
    ASSERT_NE(right, nullptr);
    ASSERT_NE(left, nullptr);
    // The virtual half carries 100000 plus the board id, 100362, while its module type stays 362.
    EXPECT_EQ(element_idc(left), 100362);
    EXPECT_EQ(to_slot(left)->portmap_variant, 1);
    EXPECT_EQ(to_slot(left)->module_type, 362);
    EXPECT_EQ(to_slot(right)->portmap_variant, 2);
    // Byte 204 splits the plan, 321 to 336 on the left and 343 to 358 on the right. Byte 205 runs
    // straight through, 321 to 336 and then 337 to 352.
    struct {
        int32_t slot, port, code;
    } cases[] = {
        {3, 1, 343}, {3, 16, 358}, {3, 17, 198}, {2, 1, 321}, {2, 16, 336},
        {6, 1, 337}, {6, 16, 352}, {6, 17, 198}, {5, 1, 321}, {5, 16, 336}, {5, 17, 185},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.slot) + "." + std::to_string(k.port));
        EXPECT_EQ(code_of(k.slot, k.port), k.code);
    }
    EXPECT_EQ(left->nmaxchildren, 16);
    EXPECT_EQ(slot_at(5)->nmaxchildren, 17);
    EXPECT_EQ(model_of(3), "VX520DWMUX32-RB");
    EXPECT_EQ(model_of(2), "VX520DWMUX32-RB");
    EXPECT_EQ(model_of(6), "VX520DWMUX32N");
    // No slot to the left of slot 1.
    element *first = slot_at(1);
    // A refused module may leave no element at all or one that is not plugged in; both are
    // accepted.
    EXPECT_TRUE(first == nullptr || !(first->flags & ELEM_PLUGGED_IN));
    EXPECT_TRUE(testlog::contains("I can't fit 2 slots to my left!"));

    std::string error;
    ASSERT_EQ(sim_slot_empty(3, &error), 0) << error;
    poll_system();
    element *gone = slot_at(2);
    // Slot 2 must lose its virtual module, but slot 5, which belongs to the module in slot 6, has
    // to stay.
    EXPECT_TRUE(gone == nullptr || element_idc(gone) != 100362);
    EXPECT_NE(slot_at(5), nullptr);
}

}  // namespace
