// Detection through the backplane drivers against the kit's default
// chassis, in process: the chassis, its modules, and a module taken out.
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/startup/startup.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl.h"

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


// ---- wide modules too low for their span -----------------------------------------------

// Every wide family's board in slot 1, where no span of theirs exists.
class TooLowKit : public KitTest, public testing::WithParamInterface<int> {};

// Was: the discovery pass plugged some of them in before their span was
// checked (their plug-ins skip their work in that pass), and the store kept
// their type for slot 1, which then held a module put in there later to a
// type it never had.  The span comes first in every pass: nothing of them
// is plugged in or stored, in the discovery pass or after it.
TEST_P(TooLowKit, NothingIsStoredForAModuleThatNeverCameIn)
{
    build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16},
                  "management_slot": 16,
                  "slots": [{"slot": 16, "board_id": 457, "revision": 1},
                            {"slot": 1, "board_id": )" +
              std::to_string(GetParam()) + R"(, "revision": 1}]})");
    ASSERT_FALSE(HasFatalFailure());
    start_daemon(true);
    ASSERT_FALSE(HasFatalFailure());
    poll_system();
    poll_system();
    element *s = slot_at(1);
    EXPECT_TRUE(!s || !(s->flags & ELEM_PLUGGED_IN));
    location loc;
    calc_element_loc(&loc, poller_tree->root, ELEMENT_SLOT, 1, 0);
    loc_s_update(&loc);
    const csl_array *stored = csl_find_loc(&loc);
    EXPECT_TRUE(!stored || csl_unrecorded(stored)) << (stored && stored->model ? stored->model : "");
}

INSTANTIATE_TEST_SUITE_P(WideFamilies, TooLowKit,
                         testing::Values(427, 428, 429, 503, 660, 669, 595, 626, 632, 665, 666, 644, 663, 671, 681,
                                         683, 701));


// Every wide family's board in slot 15, its virtual slots to its left.
class VirtualSlotsKit : public KitTest, public testing::WithParamInterface<int> {};

// Was: a virtual slot whose type a client cleared (as writing the type
// lock does for every slot its record does not match) was detected again
// as a board in its own slot, and the read of its mark through a table its
// image was not made for stopped the daemon.  Each virtual slot comes back
// as its module's, whatever its family.
TEST_P(VirtualSlotsKit, AVirtualSlotWhoseTypeIsClearedComesBackAsItsModules)
{
    build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16},
                  "management_slot": 16,
                  "slots": [{"slot": 16, "board_id": 457, "revision": 1},
                            {"slot": 15, "board_id": )" +
              std::to_string(GetParam()) + R"(, "revision": 1}]})");
    ASSERT_FALSE(HasFatalFailure());
    start_daemon(true);
    ASSERT_FALSE(HasFatalFailure());
    // Some families greet their module over a few passes first.
    element *wide = nullptr;
    std::vector<int32_t> virtual_slots;
    for (int pass = 0; pass < 20 && virtual_slots.empty(); pass++) {
        poll_system();
        wide = slot_at(15);
        for (int32_t n = 1; wide && n < 15; n++)
            if (element *v = slot_at(n); v && span_owner(v) == wide)
                virtual_slots.push_back(n);
    }
    ASSERT_NE(wide, nullptr);
    ASSERT_FALSE(virtual_slots.empty());
    for (int32_t n : virtual_slots) {
        SCOPED_TRACE(n);
        element *v = slot_at(n);
        ASSERT_NE(v, nullptr);
        default_element_set_clear_type(v, CLEAR_TYPE_CLEAR, SET_OP_COMMIT);
        for (int pass = 0; pass < 3; pass++)
            poll_system();
        wide = slot_at(15);
        ASSERT_NE(wide, nullptr);
        v = slot_at(n);
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(is_unknown(v));
        EXPECT_EQ(span_owner(v), wide);
        EXPECT_TRUE(v->flags & ELEM_PLUGGED_IN);
    }
}

// The families whose module the kit's default models bring up unaided (the
// others greet a model of their own first: their runs cover them).
INSTANTIATE_TEST_SUITE_P(WideFamilies, VirtualSlotsKit,
                         testing::Values(503, 660, 669, 632, 665, 666, 644, 663, 671, 701));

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
