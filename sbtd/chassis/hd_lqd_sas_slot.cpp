// The SAS carrier card (board 622, hd_lqd_sas_slot_driver): the generic
// carrier card with a voltage scan on every poll, signal detect as its only
// port bit and one LED register per port.
#include "sbtd/chassis/hd_lqd_sas_slot.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include <cstdio>

namespace {

// ---- card FPGA (pout, 8-bit registers) ----
constexpr uint32_t SAS_CARD_REGS = 128;
constexpr uint32_t SAS_REG_FPGA_VERSION = 1;
constexpr uint32_t SAS_REG_MARK = 3;     // bit 6 supports the mark, bit 7 the mark
constexpr uint32_t SAS_REG_PORT = 8;     // + port - 1
// LED numbers start at 1, so the LED registers run from 48 to 83, inside the card's 128.
constexpr uint32_t SAS_REG_LED = 47;     // + LED
constexpr int32_t SAS_PORTS = 36;
constexpr uint32_t SAS_LEDS = 36;
constexpr float SAS_FULL_SCALE = 3.3f;   // V
constexpr uint32_t SAS_PORT_CODE = 218;

// ---- LEDs ----
constexpr int32_t SAS_LED_GREEN = 2;
constexpr int32_t SAS_LED_AMBER = 3;

}  // namespace

int hd_lqd_sas_slot_poll(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    // The scan's own answer is dropped, so a failed voltage reading does not turn the poll into a
    // failure. It leaves the I2C channel switch deselected before the generic poll starts.
    hd_lqd_sfp_slot_scan_voltage_monitor(e, SAS_FULL_SCALE);
    return hd_lqd_slot_poll(e);
}

void hd_lqd_sas_slot_get_led_color(element *e, int led, int32_t *colour)
{
    *colour = LED_OFF;
    // The upper bound alone keeps the read in range: LED 36 reads register 83 of 128. There is no
    // comparison with the register count as in the generic getter.
    if (led < 1 || static_cast<uint32_t>(led) > SAS_LEDS || !e->pout)
        return;
    // The whole register is compared, not two bits of it: a value of 5 gives off here, where the
    // generic getter's mask would leave 1 and give green.
    const uint32_t v = getReg(e->pout, static_cast<int32_t>(SAS_REG_LED + static_cast<uint32_t>(led)));
    *colour = v == 1 ? SAS_LED_GREEN : v == 2 ? SAS_LED_AMBER : LED_OFF;
}

int hd_lqd_sas_slot_get_led_description(element *, int, char *buf, int size)
{
    if (size <= 0)
        return 0;
    // snprintf answers the untruncated length, so the result is 2 even when a size of 1 leaves
    // room for just the terminator.
    return snprintf(buf, static_cast<size_t>(size), "%s", "SP");
}

// ---- tables and records ---------------------------------------------------------------------

const BitEntry hd_lqd_sas_slot_bits[] = {
    {.func = PORT_LIN, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_CONST | BIT_KIND_DEFAULT, .value = 0},
    {.func = PORT_ENABLE, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_CONST | BIT_KIND_DEFAULT, .value = 1},
    {.func = FPGA_VERSION, .reg = SAS_REG_FPGA_VERSION, .bit = 0, .idx = 0, .max = 0,
     .flags = bit_width(8) | BIT_KIND_ADMIN, .value = 0},
    {.func = SUPPORTS_MARK, .reg = SAS_REG_MARK, .bit = 6, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    {.func = HW_CONFIGURED, .reg = SAS_REG_MARK, .bit = 7, .idx = 0, .max = 0, .flags = BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_SD, .reg = SAS_REG_PORT, .bit = 1, .idx = 0, .max = SAS_PORTS,
     .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN, .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

const port_override hd_lqd_sas_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = SAS_PORT_CODE, .driver = &hd_lqd_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// The base table comes from a function call and not from hd_lqd_slot_ops, because that object is
// filled at start-up in another source file and C++ does not fix the order between the two. The
// plain carrier table is the base, so this card gets none of the link-toggle handlers that the SFP
// variant adds.
const SlotOps hd_lqd_sas_slot_ops = [] {
    SlotOps ops = hd_lqd_carrier_slot_ops();
    ops.getLedColor = hd_lqd_sas_slot_get_led_color;
    ops.getLedDescription = hd_lqd_sas_slot_get_led_description;
    return ops;
}();

// Apart from the poll this is the generic carrier table, so plug-in goes through
// hd_lqd_slot_plugin, which sets up no link-toggle registers.
const ElementOps hd_lqd_sas_slot_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_slot_elem_ops();
    ops.poll = hd_lqd_sas_slot_poll;
    return ops;
}();

// The record stores addresses of the two operation tables, not copies of them. Its LED count is
// the same constant that bounds the colour getter, so both change together.
const slot_driver hd_lqd_sas_slot_driver = {
    .reset = SLOT_RESET_NOT_SUPPORTED,
    .operation_type = 27,
    .portmap_variant = 0,
    .led_count = SAS_LEDS,
    .port_data_rows = 0,
    .model_suffix = 0,
    .pout_count = SAS_CARD_REGS,
    .pin_count = 0,
    .slot_ops = &hd_lqd_sas_slot_ops,
    .elem_ops = &hd_lqd_sas_slot_elem_ops,
    .bits = hd_lqd_sas_slot_bits,
    .overrides = hd_lqd_sas_port_override,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = nullptr,
    .dip_count = 0,
};
