// The clock chip's model: it counts on the clock seam and keeps what it
// does not count.
#include "simhw/modules/ds1338.h"

#include "testclock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes read_regs(sim_ds1338 &chip)
{
    bytes out(8);
    sim_xfer x = {TARGET_RTC, SIM_DS1338_ADDR, 0, 0, 8};
    EXPECT_EQ(chip.read(x, out.data()), 8);
    return out;
}

TEST(SimDs1338, CountsAcrossAMonthEndAndKeepsTheYearByte)
{
    testclock::manual clk;
    sim_ds1338 chip;
    // 2012-06-30 23:59:58, a Saturday (7); an invalid year byte stays.
    bytes start = {0x58, 0x59, 0x23, 0x07, 0x30, 0x06, 0x1A, 0x93};
    sim_xfer w = {TARGET_RTC, SIM_DS1338_ADDR, 0, I2C_F_WRITE, 8};
    ASSERT_EQ(chip.write(w, start.data()), 8);
    clk.advance_ms(3000);
    EXPECT_EQ(read_regs(chip), (bytes{0x01, 0x00, 0x00, 0x01, 0x01, 0x07, 0x1A, 0x93}));
}

TEST(SimDs1338, TheHaltBitStopsTheCount)
{
    testclock::manual clk;
    sim_ds1338 chip;
    bytes start = {0x80 | 0x10, 0x00, 0x00, 0x01, 0x01, 0x01, 0xA5, 0x00};
    sim_xfer w = {TARGET_RTC, SIM_DS1338_ADDR, 0, I2C_F_WRITE, 8};
    ASSERT_EQ(chip.write(w, start.data()), 8);
    clk.advance_ms(5000);
    EXPECT_EQ(read_regs(chip), start);
    // Started again, it counts from the moment of the write.
    uint8_t run = 0x10;
    sim_xfer w0 = {TARGET_RTC, SIM_DS1338_ADDR, 0, I2C_F_WRITE, 1};
    ASSERT_EQ(chip.write(w0, &run), 1);
    clk.advance_ms(2000);
    EXPECT_EQ(read_regs(chip)[0], 0x12);
}

}  // namespace
