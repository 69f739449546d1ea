// The Ethernet-over-T1/E1 extenders (board ids 369-371): port 1 the
// Ethernet copper port, port 2 the T1/E1 line (BNC or RJ48), port 3 the SFP
// trunk to the CPE.  Only a CO loops its copper and line ports.
#include "sbtd/slots/rm/rm_t1e1.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/slots/rm/vx520_rmyv.h"

#include <cstdio>
#include <iterator>

namespace {

// Builds two driver records that differ only in the connector code of the line port. Each record
// leads to slot operations, a bit table and an override list, and each override leads to the
// element and port operations of one port. Most operations come from the shared T1/E1 fills; the
// loopback of the copper and line ports and the seven LEDs are handled here. The loopback calls
// first read the CO/CPE switch through the slot and only then pass on to the shared code. The
// tables are constant, so nothing is remembered here between calls.
constexpr int EFRM_COPPER = 1, EFRM_LINE = 2, EFRM_TRUNK = 3;
constexpr int EFRM_LEDS = 7;
constexpr int32_t V_NOT_SUPPORTED = 1;

constexpr uint32_t POPER = BIT_KIND_POPER, PADMIN = BIT_KIND_PADMIN;

// A function is told apart by port and by kind: PORT_ENABLE has an operating and a configured row
// for the copper port and another pair for the line. PORT_CABLE_LEN is a field of three bits, at
// bits 5 to 7 in the status and bits 0 to 2 in the item. SLOT_USER_LPBK and the copper port's
// PORT_LOOPBACK read the same bit, so the two agree. Rows must stay ahead of FUNC_END.
const BitEntry efrm_bits[] = {
    rm_t1e1_follow(RmT1E1DefaultBits),
    rm_t1e1_row(SLOT_USER_LPBK, rm_t1e1_locrem(0), 6, POPER),
    rm_t1e1_row(SLOT_ANEG, rm_t1e1_locrem(0), 4, POPER),
    rm_t1e1_row(SLOT_ANEG, rm_t1e1_item(1, 11), 7, PADMIN),
    rm_t1e1_row(SLOT_PWR_FAIL, rm_t1e1_locrem(0), 2, POPER),
    rm_t1e1_row(SLOT_USER_LINK, rm_t1e1_locrem(1), 5, POPER),
    rm_t1e1_row(SLOT_100M, rm_t1e1_locrem(1), 3, POPER),
    rm_t1e1_row(SLOT_10M, rm_t1e1_locrem(1), 2, POPER),
    rm_t1e1_row(PORT_SPEED, rm_t1e1_item(1, 9), 0, PADMIN),
    rm_t1e1_row(SLOT_DUPLEX, rm_t1e1_locrem(1), 1, POPER),
    rm_t1e1_row(SLOT_DUPLEX, rm_t1e1_item(1, 6), 2, PADMIN),
    rm_t1e1_row(PORT_ENABLE, rm_t1e1_locrem(1), 6, POPER, EFRM_COPPER),
    rm_t1e1_row(PORT_ENABLE, rm_t1e1_item(1, 6), 7, PADMIN, EFRM_COPPER),
    rm_t1e1_row(PORT_ENABLE, rm_t1e1_locrem(18), 3, POPER, EFRM_LINE),
    rm_t1e1_row(PORT_ENABLE, rm_t1e1_item(2, 6), 7, PADMIN, EFRM_LINE),
    rm_t1e1_row(PORT_LOOPBACK, rm_t1e1_locrem(0), 6, POPER, EFRM_COPPER),
    rm_t1e1_row(PORT_LOOPBACK, rm_t1e1_locrem(18), 0, POPER, EFRM_LINE),
    rm_t1e1_row(PORT_LOOPBACK, rm_t1e1_locrem(2), 1, POPER, EFRM_TRUNK),
    rm_t1e1_row(PORT_PO_PRESENT, rm_t1e1_locrem(2), 5, POPER, EFRM_TRUNK),
    rm_t1e1_row(PORT_SFP_CHANGED, rm_t1e1_sfp_change(EFRM_TRUNK), 4, PADMIN, EFRM_TRUNK),
    rm_t1e1_row(PORT_CABLE_LEN, rm_t1e1_locrem(18), 5, POPER | bit_width(3), EFRM_LINE),
    rm_t1e1_row(PORT_CABLE_LEN, rm_t1e1_item(2, 13), 0, PADMIN | bit_width(3), EFRM_LINE),
    rm_t1e1_row(PORT_RX_SENS, rm_t1e1_locrem(18), 4, POPER, EFRM_LINE),
    rm_t1e1_row(PORT_TERMINATION, rm_t1e1_locrem(18), 2, POPER, EFRM_LINE),
    rm_t1e1_row(PORT_ENCODING, rm_t1e1_locrem(18), 1, POPER, EFRM_LINE),
    rm_t1e1_row(PORT_RX_AIS, rm_t1e1_locrem(19), 3, POPER, EFRM_LINE),
    rm_t1e1_row(PORT_RX_LOS, rm_t1e1_locrem(19), 0, POPER, EFRM_LINE),
    rm_t1e1_row(FUNC_END, 0, 0, 0),
};

// Takes port 3 as the trunk without testing it further, so the result is whatever findChild gives
// and may be null.
element *efrm_active_trunk(element *slot) { return findChild(slot, EFRM_TRUNK, ELEMENT_PORT, 1); }

// The shared numbering functions are enough, because copper, line and trunk all sit in this one
// slot.
const RmHooks efrm_hooks = [] {
    RmHooks h{};
    h.IsConfigAllowed = rm_t1e1_IsConfigAllowed;
    h.IsTrunkPort = rm_t1e1_IsTrunkPort;
    h.IsActiveTrunkPort = rm_t1e1_IsTrunkPort;
    h.GetActiveTrunkPort = efrm_active_trunk;
    h.GetFileCode = rm_t1e1_GetFileCode;
    h.UpdateCache = rm_t1e1_UpdateCache;
    h.PortToInterface = rm_t1e1_Port_to_Interface;
    h.PortToPortNum = rm_t1e1_Port_to_Port_Num;
    h.CheckSfpChanged = rm_ops_CheckSfpChanged;
    h.IsPortPollAllowed = rm_t1e1_IsPortPollAllowed;
    h.handshake = rm_slot_handshake;
    return h;
}();
const RmFamily efrm_family = {&efrm_hooks, RmSm_States};

const firmware_file efrm_firmware[] = {{"raxvrsn"}, {"raxapp.bin"}, {nullptr}};

// A CO loops its copper and line ports; a CPE, or a switch that does not
// read, loops neither.
bool efrm_is_co(element *port)
{
    uint32_t cpe = 0;
    // Both conditions are needed. cpe starts at 0, so after a failed read its value alone could
    // pass for a CO and allow a loopback.
    return bitGet(port->parent, SLOT_CPE, 0, &cpe, GET_OP_JUMPER) == 0 && cpe == 0;
}

}  // namespace

// The end of the link is checked before set_op is looked at, so a trial and a commit get the same
// refusal.
int rm_t1e1rm_port_set_loopback(element *port, int32_t value, int set_op)
{
    if (!efrm_is_co(port))
        return CSL_REFUSED;
    return rm_t1e1_port_set_loopback(port, value, set_op);
}

// Where the setter refuses, the getter answers through port_not_supported_value with the value 1,
// so reading and setting agree on which modules have a loopback.
int rm_t1e1rm_port_get_loopback(element *port, int32_t *value, int get_op)
{
    if (!efrm_is_co(port))
        return port_not_supported_value(value, get_op, V_NOT_SUPPORTED, V_NOT_SUPPORTED);
    return rm_t1e1_port_get_loopback(port, value, get_op);
}

namespace {

const ElementOps efrm_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    rm_t1e1_port_elem_ops(&ops, eft1e1rm_Port_csl_adjust);
    return ops;
}();

// The loopback entries are replaced after the shared fill, or the fill would put back the versions
// without the CO test. The copper port and the line both use this table; the trunk has its own and
// keeps the shared loopback.
const PortOps efrm_line_ops = [] {
    PortOps ops = default_port_ops;
    rm_t1e1_line_port_ops(&ops);
    ops.getLoopback = rm_t1e1rm_port_get_loopback;
    ops.setLoopback = rm_t1e1rm_port_set_loopback;
    return ops;
}();

const PortOps efrm_trunk_ops = [] {
    PortOps ops = default_port_ops;
    rm_t1e1_trunk_port_ops(&ops);
    return ops;
}();

// Copies efrm_port_elem_ops and so has to be defined below it. Only the dump and register entries
// change, to the SFP versions.
const ElementOps efrm_trunk_elem_ops = [] {
    ElementOps ops = efrm_port_elem_ops;
    ops.dump = sg_element_dump;
    ops.get_reg = sg_get_reg;
    ops.set_reg = sg_set_reg;
    return ops;
}();

const port_driver efrm_line_driver = {.elem_ops = &efrm_port_elem_ops, .port_ops = &efrm_line_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};
const port_driver efrm_trunk_driver = {.elem_ops = &efrm_trunk_elem_ops, .port_ops = &efrm_trunk_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};

// Returns row number at of an override list in which only the line's code varies: 0 is copper, 1
// the line, 2 the trunk, and other numbers give the end row. A list must ask for 0 to 3 in order,
// so that the end row comes last.
constexpr port_override efrm_overrides(uint32_t line_code, int at)
{
    switch (at) {
    case 0:
        return {.port = EFRM_COPPER, .variant = 0, .code_source = 0, .code = RM_T1E1_CODE_COPPER,
                .driver = &efrm_line_driver};
    case 1:
        return {.port = EFRM_LINE, .variant = 0, .code_source = 0, .code = line_code, .driver = &efrm_line_driver};
    case 2:
        return {.port = EFRM_TRUNK, .variant = 0, .code_source = 0, .code = RM_T1E1_CODE_TRUNK,
                .driver = &efrm_trunk_driver};
    default:
        return {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr};
    }
}
const port_override efrm_bnc_overrides[] = {efrm_overrides(RM_T1E1_CODE_BNC, 0), efrm_overrides(RM_T1E1_CODE_BNC, 1),
                                            efrm_overrides(RM_T1E1_CODE_BNC, 2), efrm_overrides(RM_T1E1_CODE_BNC, 3)};
const port_override efrm_rj48_overrides[] = {efrm_overrides(RM_T1E1_CODE_RJ48, 0),
                                             efrm_overrides(RM_T1E1_CODE_RJ48, 1),
                                             efrm_overrides(RM_T1E1_CODE_RJ48, 2),
                                             efrm_overrides(RM_T1E1_CODE_RJ48, 3)};

// LED n has its text at index n - 1, and the order must match the cases of efrm_led_colour:
// "RxLOS" at index 4 belongs to LED 5, which is coloured from the line port.
constexpr const char *efrm_leds[EFRM_LEDS] = {"Link/Activity", "Speed", "Power", "RM type (CO/CPE)", "RxLOS",
                                              "Digital Diagnostics", "SFP Present"};

int efrm_led_description(element *, int led, char *buf, int size)
{
    // size is signed, so zero and negative values are turned away before the cast below, where -1
    // would become a huge length.
    if (led < 1 || led > EFRM_LEDS || size <= 0)
        return -1;
    // A text that does not fit is cut and still terminated, and this counts as success: with size
    // 4, LED 2 gives "Spe".
    snprintf(buf, static_cast<size_t>(size), "%s", efrm_leds[led - 1]);
    return 0;
}

// Reports only through colour. A number outside 1 to 7 leaves *colour untouched, so the caller
// should put a meaningful value there first.
void efrm_led_colour(element *slot, int led, int32_t *colour)
{
    switch (led) {
    case 1:
        rm_t1e1_led_link(rm_t1e1_led_port(slot, EFRM_COPPER), colour);
        break;
    case 2:
        rm_t1e1_led_speed(rm_t1e1_led_port(slot, EFRM_COPPER), colour);
        break;
    // The power LED is a constant green; no port or bit is read for it.
    case 3:
        *colour = RM_T1E1_LED_GREEN;
        break;
    case 4:
        *colour = rm_t1e1_rm_type_colour(slot);
        break;
    case 5:
        rm_t1e1_led_rx_los(rm_t1e1_led_port(slot, EFRM_LINE), colour);
        break;
    case 6:
        rm_t1e1_led_ddiag(rm_t1e1_led_port(slot, EFRM_TRUNK), colour);
        break;
    case 7:
        rm_t1e1_led_present(rm_t1e1_led_port(slot, EFRM_TRUNK), colour);
        break;
    default:
        break;
    }
}

const ElementOps efrm_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    rm_t1e1_slot_elem_ops(&ops);
    return ops;
}();

const SlotOps efrm_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    rm_t1e1_slot_ops(&ops);
    // The two LED functions belong together, as both rely on the numbering 1 to 7. They are set
    // after the shared fill so that they are the ones that stand.
    ops.getLedColor = efrm_led_colour;
    ops.getLedDescription = efrm_led_description;
    return ops;
}();

// led_count is EFRM_LEDS, which also sizes efrm_leds. Adding an LED therefore takes a new count, a
// text and a case in efrm_led_colour. port_data_rows is 3, one for each port.
constexpr slot_driver efrm_driver(const port_override *overrides)
{
    return {
        .reset = 2,
        .operation_type = 3,
        .portmap_variant = 0,
        .led_count = EFRM_LEDS,
        .port_data_rows = 3,
        .model_suffix = 0,
        .pout_count = 4,
        .pin_count = 0,
        .slot_ops = &efrm_slot_ops,
        .elem_ops = &efrm_slot_elem_ops,
        .bits = efrm_bits,
        .overrides = overrides,
        .descriptions = nullptr,
        .firmware = efrm_firmware,
        .dip_rows = nullptr,
        .dip_count = 0,
        .rm_family = &efrm_family,
        .far_end = rm_far_end,
    };
}

}  // namespace

const slot_driver vx520_eft1e1rm_e1_bnc_driver = efrm_driver(efrm_bnc_overrides);
const slot_driver vx520_eft1e1rm_rj48_driver = efrm_driver(efrm_rj48_overrides);
