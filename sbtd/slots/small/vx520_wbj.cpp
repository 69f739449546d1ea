// The two-port converter (393-396): ports 1 and 2 take their codes from
// EEPROM bytes 1 and 2 and loop back together, unless the loopback DIP
// switch already holds them looped.
#include "sbtd/slots/small/vx520_ukvr.h"
#include "sbtd/slots/small/vx520_small.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

// Register, value and the rest of a row's layout are fixed here, so rows differ only in function,
// bit, port range, kind and inversion.
#define WBJ_ROW(f, b, i, m, fl) {.func = (f), .reg = 0, .bit = (b), .idx = (i), .max = (m), .flags = (fl), .value = 0}

constexpr int32_t PORT1 = 1, PORT2 = 2;

const char *const WBJ_TEXT_LOOPBACK_DIP =
    "Loopback can not be changed. Current DIP-switch position prevents any change.\n";

// Ends at the FUNC_END row. A function may have more than one row: SLOT_LIN uses bit 6 both as a
// DIP and as a control row, and the kind in the flags tells them apart.
const BitEntry wbj_bits[] = {
    WBJ_ROW(SLOT_MNG_DISABLE, 0, 0, 0, DIP | BIT_INVERT),
    WBJ_ROW(SLOT_PWR_LED, 11, 0, 0, CTL | BIT_INVERT),
    WBJ_ROW(SLOT_LIN, 6, 0, 0, DIP | BIT_INVERT),
    WBJ_ROW(SLOT_LIN, 6, 0, 0, CTL | BIT_INVERT),
    WBJ_ROW(SLOT_LOOPBACK, 1, 0, 0, DIP | BIT_INVERT),
    // One control loops both ports back.
    WBJ_ROW(PORT_LOOPBACK, 0, PORT1, PORT2, CTL),
    WBJ_ROW(PORT_RX_ACT, 2, PORT2, 0, ST | BIT_INVERT),
    WBJ_ROW(PORT_TX_ACT, 3, PORT2, 0, ST | BIT_INVERT),
    WBJ_ROW(PORT_LINK, 4, PORT2, 0, ST | BIT_INVERT),
    WBJ_ROW(PORT_SD, 5, PORT1, 0, ST),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// The loopback DIP switch: -1 unreadable, else its position.
int loopback_dip(element *sl)
{
    uint32_t v = 0;
    // SLOT_LOOPBACK has only a DIP row, so it is asked for as a jumper. The failure value is
    // neither 0 nor 1, and both callers then go on to the default operation.
    if (bitGet(sl, SLOT_LOOPBACK, 0, &v, GET_OP_JUMPER) != 0)
        return -1;
    return v ? 1 : 0;
}

// Passes on the two tags, loopback and LIN, that count as shared between the ports here.
int wbj_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    return small_kid_same_group(parent, tag, a, b, {SMALL_TAG_LOOPBACK, SMALL_TAG_LIN});
}

const ElementOps wbj_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.kid_same_group = wbj_kid_same_group;
    return ops;
}();

const PortOps wbj_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getLoopback = vx520_wbj_port_get_loopback;
    ops.setLoopback = vx520_wbj_port_set_loopback;
    return ops;
}();

const port_driver wbj_port_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &wbj_port_ops};

// Each port takes its code from its own EEPROM byte, so code stays 0. PORT_OVERRIDE_END closes the
// list.
const port_override wbj_overrides[] = {
    {.port = PORT1, .variant = 0, .code_source = PORT_CODE_EEPROM_1, .code = 0, .driver = &wbj_port_driver},
    {.port = PORT2, .variant = 0, .code_source = PORT_CODE_EEPROM_2, .code = 0, .driver = &wbj_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

}  // namespace

// A DIP switch at loopback answers ON for every get_op, the admin one included. With the switch at
// 0, only the default and jumper requests are answered OFF here, and an oper request goes on to
// the control bit through the default getter. An unreadable switch sends all requests there.
int vx520_wbj_port_get_loopback(element *port, int32_t *value, int get_op)
{
    *value = TWO_STATE_NOT_SUPPORTED;
    if (to_port(port)->nl)
        return 0;
    int dip = loopback_dip(port->parent);
    if (dip == 1) {
        *value = TWO_STATE_ON;
        return 0;
    }
    if (dip == 0 && (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)) {
        *value = TWO_STATE_OFF;
        return 0;
    }
    return default_port_get_loopback(port, value, get_op);
}

// Both refusals come before set_op is looked at, so a check fails just as a commit would. With the
// switch at 0 or unreadable, the default setter decides.
int vx520_wbj_port_set_loopback(element *port, int32_t value, int set_op)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    if (to_port(port)->nl)
        return CSL_REFUSED;
    if (loopback_dip(port->parent) == 1) {
        // The text is for a caller outside the poller; the poller gets the refusal code alone.
        if (!in_poller())
            sbprintf(&port->msg, "%s", WBJ_TEXT_LOOPBACK_DIP);
        return CSL_REFUSED;
    }
    return default_port_set_loopback(port, value, set_op);
}

// Ties the tables above together. The unused tables are null, and dip_count is 0 to match the null
// dip_rows.
const slot_driver vx520_wbj_driver = {.reset = 2,
                                      .operation_type = 3,
                                      .portmap_variant = 0,
                                      .led_count = 0,
                                      .port_data_rows = 0,
                                      .model_suffix = 1,
                                      .pout_count = 1,
                                      .pin_count = 1,
                                      .slot_ops = &default_slot_ops,
                                      .elem_ops = &wbj_slot_elem_ops,
                                      .bits = wbj_bits,
                                      .overrides = wbj_overrides,
                                      .descriptions = nullptr,
                                      .firmware = nullptr,
                                      .dip_rows = nullptr,
                                      .dip_count = 0};
