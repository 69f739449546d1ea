// The two-port converter with one loopback code (board ids 134, 135): port
// 1 is the 2BNC line, port 2 the other side.  The loopbacks of both ports
// are one 4-bit code in the control word, so each port's setter computes the
// new code from the current one.  The power LED blinks while a loopback is
// on.
#include "libhearth/hearth.h"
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

// The max field is fixed at 0, so each row names a single port or the slot itself.
#define Y5R_ROW(f, b, i, fl) {.func = (f), .reg = 0, .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}

// ---- the word (pin and pout 0) ----
constexpr uint32_t Y5R_MNG_BIT = 0;                // DIP, low: management disabled
// These share bit numbers 1 and 2 with the loopback code below, which fills control bits 1 to 4.
// Only the kind in a row's flags keeps the two apart.
constexpr uint32_t Y5R_DIP_LOOPBACK_P1_BIT = 1, Y5R_DIP_LOOPBACK_P2_BIT = 2;  // DIP, low: on
constexpr uint32_t Y5R_CODE_SHIFT = 1, Y5R_CODE_BITS = 4;  // control: the loopback code
constexpr uint32_t Y5R_LINK_P2_BIT = 5;            // low: link
constexpr uint32_t Y5R_PLL_P2_BIT = 6;
constexpr uint32_t Y5R_LINK_P1_BIT = 7;            // low: link
constexpr uint32_t Y5R_ERROR_P1_BIT = 9;           // low: errors
constexpr uint32_t Y5R_SD_P2_BIT = 10;
constexpr uint32_t Y5R_POWER_LED_BIT = 11;         // control, low: lit

constexpr int32_t Y5R_PORT1 = 1, Y5R_PORT2 = 2;
constexpr uint32_t Y5R_CODE_2BNC = 47, Y5R_CODE_PORT2 = 2;
constexpr uint32_t Y5R_RESET_OPERATING = 2, Y5R_OPTYPE_CONVERTER = 3;

// Loopback codes.
constexpr uint32_t Y5R_LOOP_NONE = 0, Y5R_LOOP_PORT1 = 2, Y5R_LOOP_BOTH = 5, Y5R_LOOP_PORT2 = 8;

// PORT_LOOPBACK exists only as DIP rows, one per port. What software sets is the 4-bit
// SLOT_LOOPBACK field, which is why the getter below asks for different functions depending on
// get_op.
const BitEntry y5r_bits[] = {
    Y5R_ROW(SLOT_MNG_DISABLE, Y5R_MNG_BIT, 0, DIP | BIT_INVERT),
    Y5R_ROW(PORT_LOOPBACK, Y5R_DIP_LOOPBACK_P1_BIT, Y5R_PORT1, DIP | BIT_INVERT),
    Y5R_ROW(PORT_LOOPBACK, Y5R_DIP_LOOPBACK_P2_BIT, Y5R_PORT2, DIP | BIT_INVERT),
    Y5R_ROW(SLOT_LOOPBACK, Y5R_CODE_SHIFT, 0, CTL | bit_width(Y5R_CODE_BITS)),
    Y5R_ROW(PORT_LINK, Y5R_LINK_P2_BIT, Y5R_PORT2, ST | BIT_INVERT),
    Y5R_ROW(PORT_PLL, Y5R_PLL_P2_BIT, Y5R_PORT2, ST),
    Y5R_ROW(PORT_LINK, Y5R_LINK_P1_BIT, Y5R_PORT1, ST | BIT_INVERT),
    Y5R_ROW(PORT_ERROR_ACT, Y5R_ERROR_P1_BIT, Y5R_PORT1, ST | BIT_INVERT),
    Y5R_ROW(PORT_SD, Y5R_SD_P2_BIT, Y5R_PORT2, ST),
    Y5R_ROW(PS_POWER_GOOD_LED, Y5R_POWER_LED_BIT, 0, CTL | BIT_INVERT),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// The new code by current code (none, port 1, both, port 2) and request.
struct y5r_transition {
    // The code that must be in force for this row to apply; it is unique in the table.
    uint32_t current;
    // The code to write for each request, chosen so that the other port's loopback is kept.
    uint32_t port1_on, port1_off, port2_on, port2_off;
};
// With port 1 looped (2), switching port 2 on gives 5, both; switching port 1 off from there gives
// 8, port 2 alone. A request that is already met gives the current code again.
constexpr y5r_transition y5r_transitions[] = {
    {Y5R_LOOP_NONE, Y5R_LOOP_PORT1, Y5R_LOOP_NONE, Y5R_LOOP_PORT2, Y5R_LOOP_NONE},
    {Y5R_LOOP_PORT1, Y5R_LOOP_PORT1, Y5R_LOOP_NONE, Y5R_LOOP_BOTH, Y5R_LOOP_PORT1},
    {Y5R_LOOP_BOTH, Y5R_LOOP_BOTH, Y5R_LOOP_PORT2, Y5R_LOOP_BOTH, Y5R_LOOP_PORT1},
    {Y5R_LOOP_PORT2, Y5R_LOOP_BOTH, Y5R_LOOP_PORT2, Y5R_LOOP_PORT2, Y5R_LOOP_NONE},
};

// A port other than 1 is taken as port 2. A code outside the four known ones counts as not looped
// for either port.
bool y5r_port_looped(uint32_t code, int32_t port)
{
    if (port == Y5R_PORT1)
        return code == Y5R_LOOP_PORT1 || code == Y5R_LOOP_BOTH;
    return code == Y5R_LOOP_PORT2 || code == Y5R_LOOP_BOTH;
}

// Returns 0 even when a bit cannot be read; the caller then finds TWO_STATE_NOT_SUPPORTED in the
// value.
int y5r_get_loopback(element *port, int32_t *value, int get_op)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    element *sl = port->parent;
    *value = TWO_STATE_NOT_SUPPORTED;
    uint32_t v = 0;
    if (get_op == GET_OP_JUMPER) {
        if (bitGet(sl, PORT_LOOPBACK, port->id, &v, GET_OP_JUMPER) == 0)
            *value = v ? TWO_STATE_ON : TWO_STATE_OFF;
        return 0;
    }
    // There is no default to report, so the value stays not supported.
    if (get_op == GET_OP_DEFAULT)
        return 0;
    // The remaining requests keep their get_op, so admin and oper each decode their own view of
    // the shared code.
    if (bitGet(sl, SLOT_LOOPBACK, 0, &v, get_op) == 0)
        *value = y5r_port_looped(v, port->id) ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

// Reads the shared code, changes one port's part through the table and writes the whole code back.
// A value other than TWO_STATE_ON counts as off.
int y5r_set_loopback(element *port, int32_t value, int set_op)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    element *sl = port->parent;
    uint32_t code = 0;
    // The new code depends on the other port's state, so nothing is written when the current code
    // cannot be read.
    if (bitGet(sl, SLOT_LOOPBACK, 0, &code, GET_OP_OPER) != 0)
        return -1;
    bool on = value == TWO_STATE_ON;
    uint32_t next = code;  // an unknown code is written back as it is
    // The current codes in the table are distinct, so at most one row matches and the loop needs
    // no early exit.
    for (const y5r_transition &t : y5r_transitions)
        if (t.current == code) {
            if (port->id == Y5R_PORT1)
                next = on ? t.port1_on : t.port1_off;
            else
                next = on ? t.port2_on : t.port2_off;
        }
    // The request's set_op is handed on, so a check runs through the same computation as a commit.
    return bitSet(sl, SLOT_LOOPBACK, 0, next, set_op) == 0 ? 0 : -1;
}

// The power LED blinks once per pass while a loopback is on.
int y5r_poll(element *sl)
{
    uint32_t code = 0, led = 0;
    // Both reads must succeed before the LED is touched, since a blink needs the code and the
    // LED's present state.
    if (bitGet(sl, SLOT_LOOPBACK, 0, &code, GET_OP_OPER) == 0 &&
        bitGet(sl, PS_POWER_GOOD_LED, 0, &led, GET_OP_OPER) == 0) {
        // Any nonzero code, even an unknown one, makes the LED change state. Once the code is back
        // to none, an LED left dark by the last blink is lit again, and one already lit is not
        // rewritten.
        if (code != Y5R_LOOP_NONE)
            bitSet(sl, PS_POWER_GOOD_LED, 0, !led, SET_OP_COMMIT);
        else if (!led)
            bitSet(sl, PS_POWER_GOOD_LED, 0, 1, SET_OP_COMMIT);
    }
    // Runs whether or not the LED could be handled, so the slot's normal polling does not depend
    // on those reads.
    default_slot_poll(sl);
    return 0;
}

// ---- tables ---------------------------------------------------------------------------------

const PortOps y5r_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getLoopback = y5r_get_loopback;
    ops.setLoopback = y5r_set_loopback;
    return ops;
}();

const port_driver y5r_port_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &y5r_port_ops};

// Both port codes are fixed here, so code_source stays 0 and no EEPROM byte is named.
const port_override y5r_overrides[] = {
    {.port = Y5R_PORT1, .variant = 0, .code_source = 0, .code = Y5R_CODE_2BNC, .driver = &y5r_port_driver},
    {.port = Y5R_PORT2, .variant = 0, .code_source = 0, .code = Y5R_CODE_PORT2, .driver = &y5r_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// The default slot operations with only the poll replaced; y5r_poll calls the default poll itself.
const ElementOps y5r_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.poll = y5r_poll;
    return ops;
}();

}  // namespace

// Ties the tables above together; the blinking LED comes in through elem_ops, the loopback code
// through the overrides' port driver.
const slot_driver vx520_y5r_driver = {.reset = Y5R_RESET_OPERATING,
                                      .operation_type = Y5R_OPTYPE_CONVERTER,
                                      .portmap_variant = 0,
                                      .led_count = 0,
                                      .port_data_rows = 0,
                                      .model_suffix = 0,
                                      .pout_count = 1,
                                      .pin_count = 1,
                                      .slot_ops = &default_slot_ops,
                                      .elem_ops = &y5r_elem_ops,
                                      .bits = y5r_bits,
                                      .overrides = y5r_overrides,
                                      .descriptions = nullptr,
                                      .firmware = nullptr,
                                      .dip_rows = nullptr,
                                      .dip_count = 0};
