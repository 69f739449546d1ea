// The two-port optical switch module (board id 585): one bit of the
// advanced register block chooses which of ports 1 and 2 is preferred; the
// DIP switches give the choice while the module is unmanaged, and the
// status bits show which port the switch uses.  The preferred-port object
// itself runs through the default port operations.
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <cstdio>

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

#define OS2_ROW(f, r, b, i, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}

// ---- registers (pout, 8 bits each) ----
constexpr uint32_t OS2_REG_PREFERRED = 200;
constexpr uint32_t OS2_PREFERRED_BIT = 0;       // set: port 2 preferred
constexpr uint32_t OS2_REG_STATUS = 201;
constexpr uint32_t OS2_ST_PORT2_BIT = 3, OS2_ST_PORT1_BIT = 2;  // the port in use
constexpr uint32_t OS2_DIP_PREFERRED_BIT = 1;   // DIP, set: port 2 preferred
constexpr uint32_t OS2_DIP_MNG_BIT = 0;         // DIP, low: management disabled
constexpr uint32_t OS2_REG_MARK = 251;
constexpr uint32_t OS2_MARK_BIT = 4;
constexpr uint32_t OS2_REG_VERSION = 255;

constexpr int32_t OS2_PORT1 = 1, OS2_PORT2 = 2;
constexpr uint32_t OS2_PORT_CODE = 120;
constexpr uint32_t OS2_RESET_OPERATING = 2, OS2_OPTYPE_OPTIC_SWITCH = 10;
constexpr int32_t OS2_POUT_REGS = 256;
constexpr uint32_t OS2_TAG_PREFERRED = 340;     // tqsTorvPortPreferred
constexpr int32_t OS2_LEDS = 3;
constexpr int32_t LED_GREEN = 2;

// The preferred-port bit appears once per port, inverted for port 1, so exactly one of the two
// reads as preferred. With bit 0 of register 200 set, port 2 reads 1 and port 1 reads 0, and
// setting port 1 to 1 clears the bit. The DIP rows work the same way on bit 1 of register 201,
// while the status has a bit of its own for each port.
const BitEntry os2_bits[] = {
    OS2_ROW(PORT_PREFERRED, OS2_REG_PREFERRED, OS2_PREFERRED_BIT, OS2_PORT1, CTL | BIT_INVERT),
    OS2_ROW(PORT_PREFERRED, OS2_REG_PREFERRED, OS2_PREFERRED_BIT, OS2_PORT2, CTL),
    OS2_ROW(PORT_PREFERRED, OS2_REG_STATUS, OS2_ST_PORT2_BIT, OS2_PORT2, ST),
    OS2_ROW(PORT_PREFERRED, OS2_REG_STATUS, OS2_ST_PORT1_BIT, OS2_PORT1, ST),
    OS2_ROW(PORT_PREFERRED, OS2_REG_STATUS, OS2_DIP_PREFERRED_BIT, OS2_PORT1, DIP | BIT_INVERT),
    OS2_ROW(PORT_PREFERRED, OS2_REG_STATUS, OS2_DIP_PREFERRED_BIT, OS2_PORT2, DIP),
    OS2_ROW(SLOT_MNG_DISABLE, OS2_REG_STATUS, OS2_DIP_MNG_BIT, 0, DIP | BIT_INVERT),
    OS2_ROW(HW_CONFIGURED, OS2_REG_MARK, OS2_MARK_BIT, 0, CTL),
    OS2_ROW(FPGA_VERSION, OS2_REG_VERSION, 0, 0, ST | bit_width(8)),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

int os2_plugin(element *sl)
{
    // This module reads everything, status and switches included, from the pout block, so a pin
    // register set that is already there is released.
    if (sl->pin)
        freeRegs(sl->pin);
    // Cleared so that nothing later uses or frees the released registers.
    sl->pin = nullptr;
    // Set ahead of the default plug-in, which then runs with the flag in place.
    sl->flags |= ELEM_KEEPS_CONFIG;
    return default_asbt_slot_plugin(sl);
}

// The switch needs no set-up.
int os2_hardware_setup(element *)
{
    return 0;
}

// Ports 1 and 2 share one preferred-port bit.
int os2_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    // Tags other than the preferred port keep the default grouping.
    if (tag != OS2_TAG_PREFERRED)
        return default_slot_kid_same_group(parent, tag, a, b);
    // A port is in a group with itself, and 1 and 2 are in one in either order. Ports 1 and 3
    // would not be. Callers learn from this that setting one of the pair changes the other.
    return a->id == b->id || (a->id == OS2_PORT1 && b->id == OS2_PORT2) || (a->id == OS2_PORT2 && b->id == OS2_PORT1);
}

void os2_get_max_led(element *, int32_t *count)
{
    *count = OS2_LEDS;
}

void os2_get_led_color(element *, int led, int32_t *colour)
{
    *colour = led >= 1 && led <= OS2_LEDS ? LED_GREEN : LED_OFF;
}

int os2_get_led_description(element *, int led, char *buf, int size)
{
    // With no buffer or no room there is nothing to write, and the call still succeeds.
    if (!buf || size <= 0)
        return 0;
    static constexpr const char *texts[OS2_LEDS] = {"PWR/NMS", "1", "2"};
    // LED numbers start at 1 and the array at 0, so LED 3 is texts[2]. The range test has to come
    // before the index is used.
    if (led >= 1 && led <= OS2_LEDS)
        snprintf(buf, static_cast<size_t>(size), "%s", texts[led - 1]);
    else
        snprintf(buf, static_cast<size_t>(size), "<unknown LED %d>", led);
    return 0;
}

// ---- tables ---------------------------------------------------------------------------------

const port_override os2_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = OS2_PORT_CODE, .driver = &default_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// Copies the slot defaults and replaces five entries. Anything not named here keeps its default
// behaviour.
const ElementOps os2_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.plugin = os2_plugin;
    // Pointing this at a function that does nothing keeps the default set-up from running on this
    // module.
    ops.hardware_setup = os2_hardware_setup;
    ops.kid_same_group = os2_kid_same_group;
    ops.con_open = default_asbt_slot_con_open;
    ops.con_close = default_asbt_slot_con_close;
    return ops;
}();

const SlotOps os2_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getMaxLed = os2_get_max_led;
    ops.getLedColor = os2_get_led_color;
    ops.getLedDescription = os2_get_led_description;
    return ops;
}();

}  // namespace

// The 256 registers reach index 255, the version register. With pin_count 0 the module has no
// separate inputs, in keeping with os2_plugin. The LED count comes from getMaxLed, not from
// led_count.
const slot_driver vx520_os2_driver = {.reset = OS2_RESET_OPERATING,
                                      .operation_type = OS2_OPTYPE_OPTIC_SWITCH,
                                      .portmap_variant = 0,
                                      .led_count = 0,
                                      .port_data_rows = 0,
                                      .model_suffix = 0,
                                      .pout_count = OS2_POUT_REGS,
                                      .pin_count = 0,
                                      .slot_ops = &os2_slot_ops,
                                      .elem_ops = &os2_elem_ops,
                                      .bits = os2_bits,
                                      .overrides = os2_overrides,
                                      .descriptions = nullptr,
                                      .firmware = nullptr,
                                      .dip_rows = nullptr,
                                      .dip_count = 0};
