// The DS3/E3 module (board ids 107, 108, 167, 168, 421-424): port 1 the
// line, whose cable length (short or long haul) a DIP switch sets; port 2
// takes its code from the module's EEPROM.  A slot reset pulses the
// module's reset line.
#include "sbtd/slots/small/vx520_small.h"

#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"

namespace {

constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

#define DS3_ROW(f, b, i, fl) {.func = (f), .reg = 0, .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}

constexpr int32_t PORT1 = 1, PORT2 = 2;
constexpr uint32_t DS3_CODE_2BNC = 47;
constexpr int32_t DS3_RESET_VALUE = 5;
constexpr int32_t CABLE_LEN_NOT_SUPPORTED = 1, CABLE_LEN_SHORT = 7, CABLE_LEN_LONG = 8;

// The cable length row belongs to port 1 alone. Loopback has index 0, one switch and one control
// for the whole module, both bit 2 and both active low: the DIP row reads the input, the CTL row
// drives the output. SLOT_RESET is not inverted, so writing 1 raises bit 8.
const BitEntry ds3_bits[] = {
    DS3_ROW(PORT_CABLE_LEN, 3, PORT1, DIP | BIT_INVERT),
    DS3_ROW(PORT_LOOPBACK, 2, 0, DIP | BIT_INVERT),
    DS3_ROW(PORT_LOOPBACK, 2, 0, CTL | BIT_INVERT),
    DS3_ROW(SLOT_RESET, 8, 0, CTL),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// SLOT_RESET := v, flushed.  The sbt flush answers 0 whatever happened: a
// write that did not reach the module leaves its register dirty.
bool ds3_reset_write(element *sl, uint32_t v)
{
    // If the bit cannot be set there is nothing to send, so the function fails before the flush.
    if (bitSet(sl, SLOT_RESET, 0, v, SET_OP_COMMIT) != 0)
        return false;
    generic_reg_flush(sl);
    // SLOT_RESET lies in register 0, so that register's dirty flag tells whether the write
    // arrived.
    return !(sl->pout->dirty[0] & REG_DIRTY_WRITE);
}

int ds3_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    // One control bit loops back both ports, so loopback is the tag passed on for grouping.
    return small_kid_same_group(parent, tag, a, b, {SMALL_TAG_LOOPBACK});
}

const PortOps ds3_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getCableLen = vx520_ds3_port_get_cable_len;
    return ops;
}();

const port_driver ds3_port_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &ds3_port_ops};

// Port 1 has a fixed code and the driver with the cable length getter. Port 2 keeps the default
// driver, so cable length requests for it do not come to this module's getter.
const port_override ds3_overrides[] = {
    {.port = PORT1, .variant = 0, .code_source = 0, .code = DS3_CODE_2BNC, .driver = &ds3_port_driver},
    {.port = PORT2, .variant = 0, .code_source = PORT_CODE_EEPROM_2, .code = 0, .driver = &default_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const ElementOps ds3_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.kid_same_group = ds3_kid_same_group;
    return ops;
}();

const SlotOps ds3_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = vx520_ds3_slot_set_reset;
    return ops;
}();

}  // namespace

// A low bit 3 reads inverted as 1 and gives long haul, a high one short haul. If the bit cannot be
// read, the answer is "not supported" in the value, with return value 0.
int vx520_ds3_port_get_cable_len(element *port, int32_t *value, int get_op)
{
    element *sl = port->parent;
    SB_ASSERT(sl && sl->type == ELEMENT_SLOT);
    uint32_t v = 0;
    if (bitGet(sl, PORT_CABLE_LEN, port->id, &v, get_op) != 0)
        *value = CABLE_LEN_NOT_SUPPORTED;
    else
        *value = v ? CABLE_LEN_LONG : CABLE_LEN_SHORT;
    return 0;
}

int vx520_ds3_slot_set_reset(element *sl, int32_t value, int set_op)
{
    // The one value accepted is 5. Any other is refused, as is a module that is not manageable.
    if (!is_manageable(sl) || value != DS3_RESET_VALUE)
        return CSL_REFUSED;
    // Operations short of a commit succeed here without touching the reset line.
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Writes already pending go out ahead of the pulse, not together with its first edge.
    generic_reg_flush(sl);
    bool on = ds3_reset_write(sl, 1);
    // The release is tried even when the first write failed. Joining the two calls with &&
    // directly would skip it and could leave the module held in reset.
    bool off = ds3_reset_write(sl, 0);
    return on && off ? 0 : -1;
}

// One register each way is enough, as every bit row uses register 0.
const slot_driver vx520_ds3_driver = {.reset = 2,
                                      .operation_type = 3,
                                      .portmap_variant = 0,
                                      .led_count = 0,
                                      .port_data_rows = 0,
                                      .model_suffix = 2,
                                      .pout_count = 1,
                                      .pin_count = 1,
                                      .slot_ops = &ds3_slot_ops,
                                      .elem_ops = &ds3_elem_ops,
                                      .bits = ds3_bits,
                                      .overrides = ds3_overrides,
                                      .descriptions = nullptr,
                                      .firmware = nullptr,
                                      .dip_rows = nullptr,
                                      .dip_count = 0};
