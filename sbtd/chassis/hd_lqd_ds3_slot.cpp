// The 18-port DS3/E3 carrier card (board 533): the generic carrier card
// with a window onto its five four-channel LIU chips (channel select,
// address, data and a chip register with write and read strobes), the
// LIUs' start value at set-up and the RX_LOS LEDs from the ports' link.
#include "sbtd/chassis/hd_lqd_liu.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/ports/hd_lqd_telecom_port.h"

#include <syslog.h>

#include <array>

namespace {

// ---- card FPGA (pout, 8-bit registers) ----
constexpr uint32_t CARD_REGS = 128;
constexpr uint32_t REG_FPGA_VERSION = 1;
constexpr uint32_t REG_MARK = 3;            // bit 6 supports the mark, bit 7 the mark
constexpr int32_t REG_LIU_ENABLE = 3;       // written 1 at set-up (bits 0-5)
constexpr uint32_t REG_PORT = 8;            // + port - 1
constexpr int32_t REG_LIU_CHANNEL = 100;    // channel select of the port
constexpr int32_t REG_LIU_ADDR = 101;
constexpr int32_t REG_LIU_DATA = 102;       // written; read back at this offset
constexpr int32_t REG_LIU_CHIP = 103;       // chip number and strobes
constexpr uint8_t CHIP_WRITE_STROBE = 0x10;
constexpr uint8_t CHIP_READ_STROBE = 0x20;
constexpr int32_t CARD_PORTS = 18;
constexpr int32_t CHANNELS_PER_CHIP = 4;
constexpr std::array<uint8_t, CHANNELS_PER_CHIP> channel_select = {1, 2, 5, 6};

// ---- LIU start value ----
constexpr uint32_t LIU_REG_MODE = 0;
constexpr uint8_t LIU_MODE_START = 5;

// Chip, channel select and address of a port's LIU register: false (logged)
// for a port or register the card does not have.
bool ds3_address(element *e, int32_t port, uint32_t reg, uint8_t *chip)
{
    if (port < 1 || port > CARD_PORTS || reg > 0xFF) {
        sbmlog(LOG_ERR, nullptr, "%s: no LIU register %u of port %d\n", e->loc.text, static_cast<unsigned>(reg),
               static_cast<int>(port));
        return false;
    }
    *chip = static_cast<uint8_t>((port - 1) / CHANNELS_PER_CHIP);
    setReg(e->pout, REG_LIU_ADDR, reg);
    setReg(e->pout, REG_LIU_CHANNEL, channel_select[static_cast<size_t>((port - 1) % CHANNELS_PER_CHIP)]);
    return true;
}

int ds3_write_flush(element *e, int32_t reg, uint32_t value)
{
    setReg(e->pout, reg, value);
    return hd_lqd_telecom_flush(e);
}

}  // namespace

int hd_lqd_ds3_liu_write_reg(element *e, int32_t port, uint32_t reg, uint8_t value)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    uint8_t chip = 0;
    if (!ds3_address(e, port, reg, &chip) || hd_lqd_telecom_flush(e) != 0)
        return -1;
    if (ds3_write_flush(e, REG_LIU_CHIP, chip | CHIP_WRITE_STROBE) != 0 || ds3_write_flush(e, REG_LIU_DATA, value) != 0)
        return -1;
    return ds3_write_flush(e, REG_LIU_CHIP, chip);
}

int hd_lqd_ds3_liu_read_reg(element *e, int32_t port, uint32_t reg, uint8_t *value)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    uint8_t chip = 0;
    if (!ds3_address(e, port, reg, &chip) || hd_lqd_telecom_flush(e) != 0)
        return -1;
    if (ds3_write_flush(e, REG_LIU_CHIP, chip | CHIP_WRITE_STROBE) != 0 ||
        ds3_write_flush(e, REG_LIU_CHIP, chip | CHIP_READ_STROBE) != 0)
        return -1;
    return hd_lqd_telecom_read_fpga(e, REG_LIU_DATA, value);
}

int hd_lqd_ds3_slot_hardware_setup(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    ds3_write_flush(e, REG_LIU_ENABLE, 1);
    for (int32_t p = 1; p <= CARD_PORTS; p++)
        hd_lqd_ds3_liu_write_reg(e, p, LIU_REG_MODE, LIU_MODE_START);
    return hd_lqd_slot_hardware_setup(e);
}

void hd_lqd_ds3_slot_get_led_color(element *e, int led, int32_t *colour)
{
    element *port_e = hd_lqd_telecom_led_port(e, led);
    if (!port_e)
        return;
    int32_t link = 0;
    hd_lqd_ds3_port_get_link(port_e, &link);
    *colour = hd_lqd_telecom_led_colour(link);
}

// ---- tables and records ---------------------------------------------------------------------

const BitEntry hd_lqd_ds3_slot_bits[] = {
    {.func = FPGA_VERSION, .reg = REG_FPGA_VERSION, .bit = 0, .idx = 0, .max = 0,
     .flags = bit_width(8) | BIT_KIND_ADMIN, .value = 0},
    {.func = SUPPORTS_MARK, .reg = REG_MARK, .bit = 6, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    {.func = HW_CONFIGURED, .reg = REG_MARK, .bit = 7, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_LINK, .reg = REG_PORT, .bit = 1, .idx = 0, .max = CARD_PORTS,
     .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN | BIT_INVERT, .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

const SlotOps hd_lqd_ds3_slot_ops = hd_lqd_telecom_slot_ops(hd_lqd_ds3_slot_get_led_color);

const ElementOps hd_lqd_ds3_slot_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_slot_elem_ops();
    ops.hardware_setup = hd_lqd_ds3_slot_hardware_setup;
    return ops;
}();

const slot_driver hd_lqd_ds3_slot_driver =
    hd_lqd_telecom_slot_driver(CARD_REGS, &hd_lqd_ds3_slot_ops, &hd_lqd_ds3_slot_elem_ops, hd_lqd_ds3_slot_bits, hd_lqd_ds3_port_override);
