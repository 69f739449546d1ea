#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

class SimBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_begin();
        ASSERT_EQ(i2c_sim_driver.probe(), 0);
    }
    void TearDown() override { sim_end(); }

    static int xfer(uint32_t target, uint32_t dev, int32_t offset, bytes &data, bool write)
    {
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, static_cast<uint32_t>(data.size()), target,
                     data.data()};
        return i2c_sim_driver.access(&c);
    }
    static bytes rd(uint32_t target, uint32_t dev, int32_t offset, size_t n)
    {
        bytes b(n);
        int rc = xfer(target, dev, offset, b, false);
        if (rc < 0)
            return {};
        b.resize(static_cast<size_t>(rc));
        return b;
    }
    static int wr(uint32_t target, uint32_t dev, int32_t offset, bytes b)
    {
        return xfer(target, dev, offset, b, true);
    }
};

TEST_F(SimBoard, EepromOffsetsAndPaging)
{
    struct eeprom_case {
        const char *name;
        bool offset16;
        int32_t write_offset;
        bytes written;       // for offset -1 it starts with the address bytes
        int32_t read_offset;
        bytes expected;
    };
    const eeprom_case cases[] = {
        {"8-bit offset", false, 0x10, {1, 2, 3}, 0x10, {1, 2, 3}},
        {"write wraps inside its page", false, 0x0E, {1, 2, 3, 4}, 0x08, {3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}},
        {"read runs across pages and wraps at the end", false, 0xFE, {7, 8}, 0xFE, {7, 8, 0xFF}},
        {"address bytes without offset, 8-bit", false, -1, {0x20, 5, 6}, 0x20, {5, 6}},
        {"address bytes without offset, 16-bit", true, -1, {0x01, 0x02, 9}, 0x102, {9}},
        {"16-bit offset", true, 0x7F0, {1, 2}, 0x7F0, {1, 2}},
    };
    for (const eeprom_case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_attach(sim_target(TARGET_BACKPLANE), 0x50, sim_eeprom(c.offset16 ? 2048 : 256, c.offset16, 8));
        EXPECT_EQ(wr(TARGET_BACKPLANE, 0x50, c.write_offset, c.written), static_cast<int>(c.written.size()));
        EXPECT_EQ(rd(TARGET_BACKPLANE, 0x50, c.read_offset, c.expected.size()), c.expected);
    }
    // An address-only write sets the pointer that a read without offset uses.
    sim_attach(sim_target(TARGET_BACKPLANE), 0x50, sim_eeprom(256, false, 8));
    EXPECT_EQ(wr(TARGET_BACKPLANE, 0x50, -1, {0x40, 1, 2}), 3);
    EXPECT_EQ(wr(TARGET_BACKPLANE, 0x50, -1, {0x40}), 1);
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x50, -1, 2), (bytes{1, 2}));
}

TEST_F(SimBoard, RegisterFileNacksPastItsEnd)
{
    auto regs = sim_regfile(16);
    sim_attach(sim_target(TARGET_PROXY), 0x20, regs);
    EXPECT_EQ(wr(TARGET_PROXY, 0x20, 14, {1, 2}), 2);
    EXPECT_EQ(regs->bytes[15], 2);
    EXPECT_EQ(wr(TARGET_PROXY, 0x20, 15, {1, 2}), -1);
    EXPECT_EQ(rd(TARGET_PROXY, 0x20, 12, 4), (bytes{0, 0, 1, 2}));
    EXPECT_EQ(rd(TARGET_PROXY, 0x20, 13, 4), bytes{});
    EXPECT_EQ(rd(TARGET_PROXY, 0x21, 0, 1), bytes{});  // nobody at 0x21
}

TEST_F(SimBoard, MultiplexerShowsEnabledChannels)
{
    auto mux = std::make_shared<sim_mux>();
    sim_attach(sim_target(TARGET_BACKPLANE), 0x70, mux);
    sim_sfp a, b;
    a.a0->bytes[0] = 0x03;
    a.a2->bytes[0] = 0x5A;
    b.a0->bytes[0] = 0x0D;
    sim_plug_sfp(&mux->buses[1], a);
    sim_plug_sfp(&mux->buses[5], b);
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x50, 0, 1), bytes{});
    EXPECT_EQ(wr(TARGET_BACKPLANE, 0x70, -1, {0x02}), 1);
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x70, -1, 1), bytes{0x02});
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x50, 0, 1), bytes{0x03});
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x51, 0, 1), bytes{0x5A});
    EXPECT_EQ(wr(TARGET_BACKPLANE, 0x70, -1, {0x20}), 1);
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x50, 0, 1), bytes{0x0D});
}

TEST_F(SimBoard, FaultsAndLog)
{
    auto regs = sim_regfile(32);
    sim_attach(sim_target(TARGET_RTC), 0x68, regs);
    regs->bytes[4] = 0x44;
    sim_nack(TARGET_RTC, 0x68, 2);
    sim_script_read(TARGET_RTC, 0x68, {0xAB, 0xCD});
    sim_short(TARGET_RTC, 0x68, 1, 1);
    sim_log_clear();
    EXPECT_EQ(rd(TARGET_RTC, 0x68, 4, 2), bytes{});      // NACK
    EXPECT_EQ(wr(TARGET_RTC, 0x68, 4, {9}), -1);         // NACK
    EXPECT_EQ(rd(TARGET_RTC, 0x68, 4, 2), bytes{0xAB});  // scripted, cut short
    EXPECT_EQ(rd(TARGET_RTC, 0x68, 4, 2), (bytes{0x44, 0}));
    auto log = sim_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].flags, I2C_F_WRITE);
    EXPECT_EQ(log[1].bytes, bytes{9});
    EXPECT_EQ(log[1].result, -1);
    EXPECT_EQ(log[2].result, 1);
    EXPECT_EQ(log[3].kind, 'I');
    EXPECT_EQ(log[3].dev, 0x68u);
    EXPECT_EQ(log[3].offset, 4);
    EXPECT_EQ(log[3].len, 2u);
    EXPECT_EQ(log[3].target, TARGET_RTC);
    EXPECT_EQ(log[3].bytes, (bytes{0x44, 0}));
}

TEST_F(SimBoard, SpiChipsSlotAndVersion)
{
    auto chip = sim_regfile(64);
    sim_spi_chip(2, chip);
    uint8_t out[3] = {1, 2, 3}, in[3] = {};
    spi_cmd w = {2, SPI_F_WRITE, 8, 3, out};
    spi_cmd r = {2, 0, 8, 3, in};
    spi_cmd none = {5, 0, 0, 1, in};
    EXPECT_EQ(i2c_sim_driver.spi(&w), 3);
    EXPECT_EQ(i2c_sim_driver.spi(&r), 3);
    EXPECT_EQ(in[2], 3);
    EXPECT_EQ(i2c_sim_driver.spi(&none), -1);
    EXPECT_EQ(sim_log().back().kind, 'S');
    sim_set_slot(9);
    EXPECT_EQ(i2c_sim_driver.slot(), 9);
    char v[64];
    EXPECT_STREQ(i2c_sim_driver.version(v, sizeof v), "simulated bus, slot 9");
}

}  // namespace
