// Detection through the backplane drivers against the kit's default
// chassis, in process: the chassis, its modules, and a module taken out.
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/sarbit.h"
#include "sbtd/core/slot_ops.h"
#include "simhw/chassis.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class PollerKit : public KitTest {
protected:
    void SetUp() override { start_kit("", false); }
};

TEST_F(PollerKit, TheChassisIsDetectedAndItsModulesComeAndGo)
{
    element *c = poller_tree->root;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->_idc, 2);
    EXPECT_FALSE(c->flags & ELEM_NOT_DETECTED);
    EXPECT_TRUE(c->flags & ELEM_PLUGGED_IN);
    for (auto [n, idc] : {std::pair{1, 457}, std::pair{2, 74}, std::pair{3, 272}, std::pair{4, 0xFEFF}}) {
        SCOPED_TRACE(n);
        element *s = slot_at(n);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(element_idc(s), idc);
        EXPECT_TRUE(s->flags & ELEM_PLUGGED_IN);
    }

    std::string error;
    ASSERT_EQ(sim_slot_empty(3, &error), 0) << error;
    poll_system();
    EXPECT_EQ(slot_at(3), nullptr);
    EXPECT_NE(slot_at(1), nullptr);
    EXPECT_NE(slot_at(2), nullptr);
    EXPECT_NE(slot_at(4), nullptr);
}

// A module's identity comes from the EEPROM image that follows the five
// detection bytes.
TEST_F(PollerKit, SerialModelAndMacComeFromTheEepromImage)
{
    char text[32] = {};
    element *s = slot_at(3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(default_slot_get_serial_num(s, text, sizeof text), 7);
    EXPECT_STREQ(text, "SIM272");
    EXPECT_GT(default_slot_get_model(s, text, sizeof text), 0);
    EXPECT_STREQ(text, "SIM-272");
    uint8_t room[sizeof(MIB_OctetString) + 8] = {};
    auto *mac = reinterpret_cast<MIB_OctetString *>(room);
    mac->max_len = 6;
    ASSERT_EQ(0, default_slot_get_mac_address(s, mac, GET_OP_OPER));
    ASSERT_EQ(mac->cur_len, 6u);
    const uint8_t want[6] = {0x02, 0x53, 0x42, 0x01, 0x10, 0x00};
    EXPECT_EQ(0, memcmp(mac->data, want, sizeof want));
}

}  // namespace

namespace {

// Was: a module of its own leaving a wide module's span, or coming back,
// plugged the wide module out and in again (its running firmware load cut,
// its row reset).  Every wide family follows its span by placing or
// removing virtual slots only; a family added without that falls back to
// the plug-in again, which this fails on.  The 10G demarcation module is
// left out: its twins carry half of it, so it stays out while a module
// holds one of their slots.
class PollerSpans : public KitTest {};

TEST_F(PollerSpans, EveryWideFamilyFollowsItsSpanWithoutAPlugInAgain)
{
    struct {
        uint32_t board, slot;
        const char *extra;  // of the wide module's entry
    } cases[] = {{362, 3, R"(, "model": {"name": "sbt_eeprom", "idc": 255}, "eeprom": "6a cc 00 01 01")"},
                 {427, 3, ""},  {503, 3, ""},  {660, 3, ""},  {669, 3, ""},  {632, 14, ""}, {665, 14, ""},
                 {666, 14, ""}, {595, 3, ""},  {663, 3, ""},  {671, 3, ""},  {681, 3, ""},  {683, 12, ""},
                 {701, 5, ""},  {644, 15, ""}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.board);
        const uint32_t below = k.slot - 1;
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 16,
                      "slots": [{"slot": 16, "board_id": 457}, {"slot": )" +
                  std::to_string(k.slot) + R"(, "board_id": )" + std::to_string(k.board) + k.extra + R"(}, {"slot": )" +
                  std::to_string(below) + R"(, "board_id": 74}]})");
        ASSERT_FALSE(HasFatalFailure());
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        poll_system();
        element *wide = slot_at(static_cast<int32_t>(k.slot));
        ASSERT_NE(wide, nullptr);
        ASSERT_TRUE(wide->flags & ELEM_PLUGGED_IN);
        const std::string at = "1." + std::to_string(k.slot), under = "1." + std::to_string(below);
        testlog::clear();

        std::string error;
        ASSERT_EQ(sim_slot_empty(below, &error), 0) << error;
        poll_system();
        poll_system();
        EXPECT_EQ(testlog::count(at + ": the module's span has room again: its virtual slots follow\n"), 1);
        EXPECT_EQ(slot_at(static_cast<int32_t>(k.slot)), wide);
        EXPECT_TRUE(wide->flags & ELEM_PLUGGED_IN);
        element *taken = slot_at(static_cast<int32_t>(below));
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(span_owner(taken), wide);

        sim_module_desc d;
        ASSERT_EQ(sim_module_parse(R"({"slot": )" + std::to_string(below) + R"(, "board_id": 74})", sim_slot_count(),
                                   &d, &error),
                  0)
            << error;
        ASSERT_EQ(sim_slot_fill(below, sim_model_create(d), &error), 0) << error;
        poll_system();
        poll_system();
        EXPECT_EQ(testlog::count(at + ": a module of its own came into the module's span: its virtual slots follow\n"),
                  1);
        EXPECT_EQ(slot_at(static_cast<int32_t>(k.slot)), wide);
        EXPECT_TRUE(wide->flags & ELEM_PLUGGED_IN);
        element *back = slot_at(static_cast<int32_t>(below));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(element_idc(back), 74);
        EXPECT_EQ(span_owner(back), nullptr);
        EXPECT_EQ(testlog::count("so pup'ing"), 0);
        EXPECT_EQ(testlog::count(under + ": board id"), 0);
        TearDown();
    }
}

}  // namespace
