// The LQD box model's cross-point and CDR chips, through the box's
// registers as a bus master writes and reads them.
#include "simhw/modules/lqd.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t BOX = 0x60;

int box_write(sim_lqd_box &box, int32_t offset, std::vector<uint8_t> bytes)
{
    sim_xfer x = {1, BOX, offset, I2C_F_WRITE, static_cast<uint32_t>(bytes.size())};
    return box.write(x, bytes.data());
}

uint8_t box_read(sim_lqd_box &box, int32_t offset)
{
    uint8_t b = 0xEE;
    sim_xfer x = {1, BOX, offset, 0, 1};
    EXPECT_EQ(box.read(x, &b), 1);
    return b;
}

TEST(LqdModel, TheCrossPointTakesItsAddressBeforeItsData)
{
    sim_lqd_box box(34, false);
    EXPECT_EQ(box_write(box, 94, {32, 9}), 2);
    EXPECT_EQ(box.xp->bytes[32], 9);
    // Without an offset phase: the first byte is the register.
    EXPECT_EQ(box_write(box, -1, {94, 200, 3}), 3);
    EXPECT_EQ(box.xp->bytes[200], 3);
    EXPECT_EQ(box.xp->bytes[32], 9);

    // Bit 1 of 97 going low resets the connections, not the input registers.
    EXPECT_EQ(box_write(box, 97, {0x0E}), 1);
    EXPECT_EQ(box.xp->bytes[32], 9);
    EXPECT_EQ(box_write(box, 97, {0x0C}), 1);
    EXPECT_EQ(box.xp->bytes[32], 0);
    EXPECT_EQ(box.xp->bytes[200], 3);
    // Written low again while low: no new reset.
    EXPECT_EQ(box_write(box, 94, {30, 1}), 2);
    EXPECT_EQ(box_write(box, 97, {0x0C}), 1);
    EXPECT_EQ(box.xp->bytes[30], 1);

    EXPECT_TRUE(box.cdr.empty());
    EXPECT_EQ(box_write(box, 99, {0x54}), 1);
    EXPECT_EQ(box_read(box, 99), 0x54) << "a plain register without CDR chips";
}

TEST(LqdModel, CdrChipsAreReachedThroughTheirDataRegisters)
{
    sim_lqd_box box(34, true);
    ASSERT_EQ(box.cdr.size(), 9u);
    EXPECT_EQ(box_write(box, 98, {3 << 6 | 7, 0x54}), 2);
    EXPECT_EQ(box.cdr[0]->bytes[3 * 64 + 7], 0x54);
    EXPECT_EQ(box_write(box, 98, {0x0E}), 1);
    EXPECT_EQ(box_write(box, 107, {0x02}), 1);
    EXPECT_EQ(box.cdr[8]->bytes[14], 0x02);
    EXPECT_EQ(box.cdr[0]->bytes[14], 0x00);
    // Reads answer the addressed register of the chip.
    EXPECT_EQ(box_write(box, 98, {3 << 6 | 7}), 1);
    EXPECT_EQ(box_read(box, 99), 0x54);
    EXPECT_EQ(box_read(box, 100), 0x00);
    EXPECT_EQ(box_write(box, 108, {0x01}), 1);
    EXPECT_EQ(box_read(box, 108), 0x01);
}

}  // namespace
