// The 36-port T1/E1 carrier card (board 564): the generic carrier card with
// a window onto its 36 LIUs (address, data and channel registers; writing
// the channel starts the access) and the LIUs' start values at set-up.
#include "sbtd/chassis/hd_lqd_liu.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/ports/hd_lqd_telecom_port.h"

#include <syslog.h>

namespace {

// ---- card FPGA (pout, 8-bit registers) ----
constexpr uint32_t CARD_REGS = 128;
constexpr uint32_t REG_FPGA_VERSION = 1;
constexpr uint32_t REG_MARK = 3;            // bit 6 supports the mark, bit 7 the mark
constexpr int32_t REG_LIU_SETUP_B = 5;
constexpr uint8_t LIU_SETUP_B = 0xFF;
constexpr int32_t REG_LIU_SETUP_A = 6;
constexpr uint8_t LIU_SETUP_A = 3;
constexpr uint32_t REG_PORT = 8;            // + port - 1
constexpr int32_t REG_CHANNEL_ON = 16;      // + channel
constexpr int32_t REG_LIU_ADDR = 100;
constexpr int32_t REG_LIU_DATA_OUT = 101;
constexpr int32_t REG_LIU_CHANNEL = 102;    // writing it starts the access
constexpr uint8_t LIU_READ = 0x80;
constexpr int32_t REG_LIU_DATA_IN = 103;
constexpr int32_t CARD_PORTS = 36;

// ---- LIU start values ----
constexpr uint32_t LIU_REG_CCR1 = 0;
constexpr uint8_t LIU_CCR1_START = 200;
constexpr uint32_t LIU_REG_3 = 3;
constexpr uint8_t LIU_REG_3_START = 8;

// Both LIU access functions pass through here before they touch the card. The channel must be 0 to
// 35, which also keeps it below bit 7, the read flag of the channel register. The register number
// must fit the 8-bit address register, so 0xFF is accepted and 0x100 refused.
bool t36_valid(element *e, int32_t channel, uint32_t reg)
{
    if (channel >= 0 && channel < CARD_PORTS && reg <= 0xFF)
        return true;
    sbmlog(LOG_ERR, nullptr, "%s: no LIU register %u of channel %d\n", e->loc.text, static_cast<unsigned>(reg),
           static_cast<int>(channel));
    return false;
}

// The catalogue row's port count wins over the element's child limit. The result is held to 0 to
// 36, so a loop over it stays within the channels t36_valid accepts: 48 gives 36, and -1 gives 0,
// no channel at all.
int32_t t36_ports(element *e)
{
    const slot *s = to_slot(e);
    int32_t n = s->row ? s->row->ports : e->nmaxchildren;
    return n < 0 ? 0 : n > CARD_PORTS ? CARD_PORTS : n;
}

}  // namespace

int hd_lqd_36t1e1_write_liu_reg(element *e, int32_t channel, uint32_t reg, uint8_t value)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type == ELEMENT_SLOT");
    if (!t36_valid(e, channel, reg))
        return -1;
    setReg(e->pout, REG_LIU_ADDR, reg);
    setReg(e->pout, REG_LIU_DATA_OUT, value);
    // Address and data have to reach the card before the channel write starts the access, or the
    // LIU could get stale values. If this flush fails, the access is not started.
    if (hd_lqd_telecom_flush(e) != 0)
        return -1;
    setReg(e->pout, REG_LIU_CHANNEL, static_cast<uint32_t>(channel));
    return hd_lqd_telecom_flush(e);
}

// The value arrives only with the last step; a refused argument or a failed flush returns -1
// before anything is stored in *value.
int hd_lqd_36t1e1_liu_read_reg(element *e, int32_t channel, uint32_t reg, uint8_t *value)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type == ELEMENT_SLOT");
    if (!t36_valid(e, channel, reg))
        return -1;
    setReg(e->pout, REG_LIU_ADDR, reg);
    if (hd_lqd_telecom_flush(e) != 0)
        return -1;
    // The flag shares the register with the channel number: channel 5 is written as 0x85 for a
    // read and as 0x05 for a write.
    setReg(e->pout, REG_LIU_CHANNEL, static_cast<uint32_t>(channel) | LIU_READ);
    if (hd_lqd_telecom_flush(e) != 0)
        return -1;
    return hd_lqd_telecom_read_fpga(e, REG_LIU_DATA_IN, value);
}

int hd_lqd_36t1e1_slot_hardware_setup(element *e)
{
    // t36_ports takes the element as a slot, so the type has to hold before the ports are counted.
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type == ELEMENT_SLOT");
    setReg(e->pout, REG_LIU_SETUP_A, LIU_SETUP_A);
    setReg(e->pout, REG_LIU_SETUP_B, LIU_SETUP_B);
    // Set-up carries on when this flush or a channel's LIU write fails; the return value is that
    // of the generic slot set-up alone.
    hd_lqd_telecom_flush(e);
    const int32_t ports = t36_ports(e);
    for (int32_t i = 0; i < ports; i++) {
        hd_lqd_36t1e1_write_liu_reg(e, i, LIU_REG_CCR1, LIU_CCR1_START);
        hd_lqd_36t1e1_write_liu_reg(e, i, LIU_REG_3, LIU_REG_3_START);
        // Comes after both start values have been written to this channel's LIU.
        setReg(e->pout, REG_CHANNEL_ON + i, 1);
    }
    return hd_lqd_slot_hardware_setup(e);
}

// ---- tables and records ---------------------------------------------------------------------

namespace {

// One row serves all 36 ports, the register moving with the port: port 1 is register 8, port 36
// register 43. The bit stays the same.
constexpr BitEntry t36_port_row(uint32_t func, uint32_t bit)
{
    return {.func = func, .reg = REG_PORT, .bit = bit, .idx = 0, .max = CARD_PORTS,
            .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN, .value = 0};
}

// For bits the card has once, hence no stride and a max of 0.
constexpr BitEntry t36_slot_row(uint32_t func, uint32_t reg, uint32_t bit, uint32_t width = 1)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = 0, .max = 0, .flags = bit_width(width) | BIT_KIND_ADMIN,
            .value = 0};
}

}  // namespace

// The FUNC_END row closes the table, so new rows go above it.
const BitEntry hd_lqd_36t1e1_slot_bits[] = {
    t36_slot_row(FPGA_VERSION, REG_FPGA_VERSION, 0, 8),
    t36_slot_row(SUPPORTS_MARK, REG_MARK, 6),
    t36_slot_row(HW_CONFIGURED, REG_MARK, 7),
    t36_port_row(CABLE_TYPE, 0),
    t36_port_row(PORT_SD, 1),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

const SlotOps hd_lqd_36t1e1_slot_ops = hd_lqd_telecom_slot_ops(hd_lqd_t1e1_slot_get_led_color);

// Only the set-up differs from the generic carrier card, and the replacement still ends by calling
// the generic slot set-up.
const ElementOps hd_lqd_36t1e1_slot_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_slot_elem_ops();
    ops.hardware_setup = hd_lqd_36t1e1_slot_hardware_setup;
    return ops;
}();

const slot_driver hd_lqd_36t1e1_slot_driver =
    hd_lqd_telecom_slot_driver(CARD_REGS, &hd_lqd_36t1e1_slot_ops, &hd_lqd_36t1e1_slot_elem_ops, hd_lqd_36t1e1_slot_bits, hd_lqd_36t1e1_port_override);
