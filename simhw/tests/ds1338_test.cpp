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

// Broke: the count never carried into the year (2026-12-31 23:59:58 plus
// 3 s read 2026-01-01).  Year bytes count years since 1900.
TEST(SimDs1338, CarriesIntoTheYearAndAcrossFebruary)
{
    struct {
        const char *name;
        bytes start;  // seconds .. year, control: 23:59:58
        bytes after;  // 3 s later
    } cases[] = {
        {"New Year", {0x58, 0x59, 0x23, 0x05, 0x31, 0x12, 0xC6, 0x00},
         {0x01, 0x00, 0x00, 0x06, 0x01, 0x01, 0xC7, 0x00}},
        {"New Year into a new decade", {0x58, 0x59, 0x23, 0x02, 0x31, 0x12, 0xC9, 0x00},
         {0x01, 0x00, 0x00, 0x03, 0x01, 0x01, 0xD0, 0x00}},
        {"28 February of a leap year", {0x58, 0x59, 0x23, 0x02, 0x28, 0x02, 0xC8, 0x00},
         {0x01, 0x00, 0x00, 0x03, 0x29, 0x02, 0xC8, 0x00}},
        {"29 February of a leap year", {0x58, 0x59, 0x23, 0x03, 0x29, 0x02, 0xC8, 0x00},
         {0x01, 0x00, 0x00, 0x04, 0x01, 0x03, 0xC8, 0x00}},
        {"28 February of a common year", {0x58, 0x59, 0x23, 0x01, 0x28, 0x02, 0xC7, 0x00},
         {0x01, 0x00, 0x00, 0x02, 0x01, 0x03, 0xC7, 0x00}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testclock::manual clk;
        sim_ds1338 chip;
        sim_xfer w = {TARGET_RTC, SIM_DS1338_ADDR, 0, I2C_F_WRITE, 8};
        ASSERT_EQ(chip.write(w, c.start.data()), 8);
        clk.advance_ms(3000);
        EXPECT_EQ(read_regs(chip), c.after);
    }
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
