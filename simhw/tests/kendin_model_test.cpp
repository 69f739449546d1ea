// The switch chip model as the management module places it: its name for
// the control channel, the absent chip, registers the driver cannot write.
#include "simhw/modules/catalogue.h"
#include "simhw/modules/kendin.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"

#include <gtest/gtest.h>

namespace {

// The management module in slot 1 with the given "switch" parameter.
sim_kendin *place_nm(uint32_t present)
{
    sim_begin();
    sim_module_desc d;
    d.slot = 1;
    d.board_id = 457;
    d.params["switch"] = present;
    d.eeprom = sim_chassis_eeprom(457);
    std::string error;
    EXPECT_EQ(0, sim_model_check(&d, &error)) << error;
    EXPECT_EQ(0, sim_slot_fill(1, sim_model_create(d), &error)) << error;
    return sim_kendin_find();
}

int spi(uint32_t flags, uint32_t addr, uint32_t len, uint8_t *data)
{
    spi_cmd c = {0, flags, addr, len, data};
    return i2c_sim_driver.spi(&c);
}

TEST(KendinModel, TheManagementModulePlacesItOnSpiChipZero)
{
    sim_kendin *chip = place_nm(1);
    ASSERT_NE(chip, nullptr);
    sim_named named;
    ASSERT_TRUE(sim_find_named("slot 1/switch", &named));
    EXPECT_EQ(named.placement->device.get(), chip);
    uint8_t b[4] = {};
    EXPECT_EQ(sim_bus_find(sim_target(named.bus), named.addr), nullptr);  // answers no transfer
    ASSERT_EQ(spi(0, 0, 1, b), 1);
    EXPECT_EQ(b[0], 0x95);

    // The chip id and the status registers are read-only; the rest kept.
    uint8_t w[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(spi(SPI_F_WRITE, 44, 4, w), 4);
    ASSERT_EQ(spi(0, 44, 4, b), 4);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x11, 0x22, 0x00, 0x44}));
    EXPECT_EQ(spi(0, 254, 4, b), -1);
    EXPECT_EQ(chip->records, std::vector<std::string>{});

    chip->short_transfers = 1;
    chip->short_moved = 2;
    EXPECT_EQ(spi(0, 0, 4, b), 2);
    EXPECT_EQ(spi(0, 0, 4, b), 4);
    sim_end();
}

TEST(KendinModel, AnAbsentChipReadsNoId)
{
    sim_kendin *chip = place_nm(0);
    ASSERT_NE(chip, nullptr);
    uint8_t b = 0;
    ASSERT_EQ(spi(0, 0, 1, &b), 1);
    EXPECT_EQ(b, SIM_KDN_ABSENT);
    sim_end();
}

}  // namespace
