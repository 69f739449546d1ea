// The mapping engine over the carrier-card port driver, in process against
// the kit's cross-connect chassis of board 384 (carrier cards in slots 1
// and 2): a map reaches the chassis's cross-point through the store and the
// write queue, and the card's cross-connect object clears it.
#include "sbtd/map/map.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/writeq.h"
#include "simhw/modules/hd_lqd.h"
#include "kit_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t TAG_SLOT_CROSS_CONNECT = 243;  // tqsTorvSlotCrossConnect
constexpr int32_t CROSS_CONNECT_CLEAR = 3;
constexpr uint8_t XP_NONE = 0xFF;

class MapOnTheChassis : public KitTest {
protected:
    void SetUp() override
    {
        map_engine_register();
        start_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
                      "management_slot": 3,
                      "slots": [{"slot": 1, "board_id": 386,
                                 "pluggables": [)" +
                  kit_sfp(1) + ", " + kit_sfp(2) + R"(]},
                                {"slot": 2, "board_id": 386}, {"slot": 3, "board_id": 457}]})");
        if (HasFatalFailure())
            return;
        poll_system();  // the cards' ports come in on the pass after their cards
        publish_copy();
        fpga = sim_hd_lqd_fpga_of_chassis();
        ASSERT_NE(fpga, nullptr);
    }

    void TearDown() override
    {
        fpga.reset();
        KitTest::TearDown();
    }

    std::shared_ptr<sim_hd_lqd_fpga> fpga;
};

TEST_F(MapOnTheChassis, AMapIsWiredAndTheCardsCrossConnectObjectClearsIt)
{
    sbuf msg;
    int r;
    {
        ro_tree_write_locked hold;
        r = map("with", "1.1.1", "1.1.2", 0, SET_OP_COMMIT, &msg);
    }
    EXPECT_EQ(r, 0) << (msg.buf ? msg.buf : "");
    process_writeq();
    // Outputs 4 and 16 of chip 0 take inputs 38 and 36 (ports 1.1.2 and 1.1.1).
    EXPECT_EQ(fpga->chip_reg(0, 4), 38);
    EXPECT_EQ(fpga->chip_reg(0, 16), 36);

    sbfree(&msg);
    location card;
    loc_atoi(&card, "1.1");
    {
        ro_tree_write_locked hold;
        EXPECT_EQ(csl_integer_set(&card, TAG_SLOT_CROSS_CONNECT, CROSS_CONNECT_CLEAR, SET_OP_COMMIT, &msg), 0)
            << (msg.buf ? msg.buf : "");
    }
    process_writeq();
    EXPECT_EQ(fpga->chip_reg(0, 4), XP_NONE);
    EXPECT_EQ(fpga->chip_reg(0, 16), XP_NONE);
    sbfree(&msg);
}

}  // namespace
