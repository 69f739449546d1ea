// The four-line T1/E1 multiplexers (board ids 433-435): ports 1-4 the
// T1/E1 lines (BNC or RJ48), port 5 the SFP trunk.  The lines keep their
// settings in port items 1-4; nothing but the trunk's pluggable is polled.
#include "sbtd/slots/rm/rm_t1e1.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/slots/rm/vx520_rmyv.h"

#include <cstdio>

namespace {

// The four lines sit on consecutive ports from 1, so Q_LINES is both their count and the highest
// line port; the bit rows use it as the end of their index range.
constexpr int Q_LINES = 4, Q_TRUNK = 5;
constexpr int Q_LEDS = 8;
// LEDs 3-6 belong to line ports 1-4, so a line LED's port is its number less 2: LED 3 is port 1
// and LED 6 is port 4.
constexpr int Q_FIRST_LINE_LED = 3;

constexpr uint32_t POPER = BIT_KIND_POPER, PADMIN = BIT_KIND_PADMIN;
// The register stride is one port item, so a single row written for item 1 serves all four lines:
// port 3's bit lies two item sizes beyond port 1's.
constexpr uint32_t ITEMS = BIT_STRIDE_REG | bit_stride(RM_PORT_CFG_SIZE);

// After the shared rows: the lines' cache rows re-pointed to items 1-4.
const BitEntry q_bits[] = {
    rm_t1e1_follow(RmT1E1DefaultBits),
    rm_t1e1_follow(RmT1E1PortBits),
    rm_t1e1_row(PORT_ENABLE, rm_t1e1_item(1, 6), 7, PADMIN | ITEMS, 1, Q_LINES),
    rm_t1e1_row(PORT_LOOPBACK, rm_t1e1_locrem(2), 1, POPER, Q_TRUNK),
    rm_t1e1_row(PORT_PO_PRESENT, rm_t1e1_locrem(2), 5, POPER, Q_TRUNK),
    rm_t1e1_row(PORT_SFP_CHANGED, rm_t1e1_sfp_change(Q_TRUNK), 4, PADMIN, Q_TRUNK),
    rm_t1e1_row(PORT_CABLE_LEN, rm_t1e1_item(1, 13), 0, PADMIN | ITEMS | bit_width(3), 1, Q_LINES),
    rm_t1e1_row(PORT_ENCODING, rm_t1e1_item(1, 13), 7, PADMIN | ITEMS, 1, Q_LINES),
    rm_t1e1_row(FUNC_END, 0, 0, 0),
};

element *q_active_trunk(element *slot) { return findChild(slot, Q_TRUNK, ELEMENT_PORT, 1); }

// Hooks not named here stay null from the value initialisation. With a single trunk there is no
// standby to tell apart, so the same test answers both for a trunk port and for the active one.
const RmHooks q_hooks = [] {
    RmHooks h{};
    h.IsConfigAllowed = rm_t1e1_IsConfigAllowed;
    h.IsTrunkPort = rm_t1e1_IsTrunkPort;
    h.IsActiveTrunkPort = rm_t1e1_IsTrunkPort;
    h.GetActiveTrunkPort = q_active_trunk;
    h.GetFileCode = rm_t1e1_GetFileCode;
    h.UpdateCache = rm_t1e1_UpdateCache;
    h.PortToInterface = rm_t1e1_Port_to_Interface;
    h.PortToPortNum = rm_t1e1_Port_to_Port_Num;
    h.CheckSfpChanged = rm_t1e1_CheckSfpChanged;
    h.IsPortPollAllowed = rm_t1e1_q_IsPortPollAllowed;
    h.handshake = rm_slot_handshake;
    return h;
}();
const RmFamily q_family = {&q_hooks, RmSm_States};

// The entry with a null name ends the list.
const firmware_file q_firmware[] = {{"vupvrsn"}, {"vupfpga.bin"}, {"vupapp.bin"}, {nullptr}};

const ElementOps q_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    rm_t1e1_port_elem_ops(&ops, t1e1mux4_Port_csl_adjust);
    return ops;
}();

// Starts from the line ports' table, so the trunk keeps the same csl adjustment and differs only
// in dump and register access. It must stay below q_port_elem_ops, which has to be initialised
// before it is copied.
const ElementOps q_trunk_elem_ops = [] {
    ElementOps ops = q_port_elem_ops;
    ops.dump = sg_element_dump;
    ops.get_reg = sg_get_reg;
    ops.set_reg = sg_set_reg;
    return ops;
}();

// The default getStats is put back after the shared helper has run; in the other order, whatever
// the helper stores there would win.
const PortOps q_line_ops = [] {
    PortOps ops = default_port_ops;
    rm_t1e1_line_port_ops(&ops);
    ops.getStats = default_port_ops.getStats;
    return ops;
}();

const PortOps q_trunk_ops = [] {
    PortOps ops = default_port_ops;
    rm_t1e1_trunk_port_ops(&ops);
    ops.getStats = default_port_ops.getStats;
    return ops;
}();

const port_driver q_line_driver = {.elem_ops = &q_port_elem_ops, .port_ops = &q_line_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};
const port_driver q_trunk_driver = {.elem_ops = &q_trunk_elem_ops, .port_ops = &q_trunk_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};

// A code_source of 0 goes with a port code fixed here, not one taken from the EEPROM.
constexpr port_override q_line(int32_t n, uint32_t code)
{
    return {.port = n, .variant = 0, .code_source = 0, .code = code, .driver = &q_line_driver};
}
constexpr port_override q_trunk = {.port = Q_TRUNK, .variant = 0, .code_source = 0, .code = RM_T1E1_CODE_TRUNK,
                                   .driver = &q_trunk_driver};
// Each override table must finish with this entry, as the tables carry no length.
constexpr port_override q_end = {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0,
                                 .driver = nullptr};
const port_override q_bnc_overrides[] = {q_line(1, RM_T1E1_CODE_BNC), q_line(2, RM_T1E1_CODE_BNC),
                                         q_line(3, RM_T1E1_CODE_BNC), q_line(4, RM_T1E1_CODE_BNC), q_trunk, q_end};
const port_override q_rj48_overrides[] = {q_line(1, RM_T1E1_CODE_RJ48), q_line(2, RM_T1E1_CODE_RJ48),
                                          q_line(3, RM_T1E1_CODE_RJ48), q_line(4, RM_T1E1_CODE_RJ48), q_trunk, q_end};

// LED numbers start at 1, so LED 3 reads texts[2], "RxLOS". A bad number or size returns -1 and
// leaves buf untouched.
int q_led_description(element *, int led, char *buf, int size)
{
    static constexpr const char *texts[Q_LEDS] = {"RM type (CO/CPE)", "Power", "RxLOS", "RxLOS",
                                                  "RxLOS", "RxLOS", "Digital Diagnostics", "SFP Present"};
    // The size test must come before the cast below, where a negative size would turn into a huge
    // size_t.
    if (led < 1 || led > Q_LEDS || size <= 0)
        return -1;
    snprintf(buf, static_cast<size_t>(size), "%s", texts[led - 1]);
    return 0;
}

// The branches must follow the order of the texts in q_led_description. LEDs 7 and 8 both describe
// the trunk, and a number outside 1-8 leaves *colour as the caller set it.
void q_led_colour(element *slot, int led, int32_t *colour)
{
    if (led == 1)
        *colour = rm_t1e1_rm_type_colour(slot);
    else if (led == 2)
        *colour = RM_T1E1_LED_GREEN;
    else if (led >= Q_FIRST_LINE_LED && led < Q_FIRST_LINE_LED + Q_LINES)
        rm_t1e1_led_rx_los(rm_t1e1_led_port(slot, led - 2), colour);
    else if (led == 7)
        rm_t1e1_led_ddiag(rm_t1e1_led_port(slot, Q_TRUNK), colour);
    else if (led == 8)
        rm_t1e1_led_present(rm_t1e1_led_port(slot, Q_TRUNK), colour);
}

const ElementOps q_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    rm_t1e1_slot_elem_ops(&ops);
    return ops;
}();

// The shared helper runs first, so the assignments after it have the last word: the counter-state
// operations go back to the defaults and the LED ones to this board's own.
const SlotOps q_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    rm_t1e1_slot_ops(&ops);
    ops.setReset = rm_slot_set_reset;
    ops.setCountersState = default_slot_ops.setCountersState;
    ops.getCountersState = default_slot_ops.getCountersState;
    ops.getLedColor = q_led_colour;
    ops.getLedDescription = q_led_description;
    return ops;
}();

// The port overrides are the only thing that varies between the boards; a change to any other
// field here reaches both records.
constexpr slot_driver q_driver(const port_override *overrides)
{
    return {
        .reset = 2,
        .operation_type = 3,
        .portmap_variant = 0,
        .led_count = Q_LEDS,
        .port_data_rows = 5,
        .model_suffix = 0,
        .pout_count = 4,
        .pin_count = 0,
        .slot_ops = &q_slot_ops,
        .elem_ops = &q_slot_elem_ops,
        .bits = q_bits,
        .overrides = overrides,
        .descriptions = nullptr,
        .firmware = q_firmware,
        .dip_rows = nullptr,
        .dip_count = 0,
        .rm_family = &q_family,
        .far_end = rm_far_end,
    };
}

}  // namespace

const slot_driver vx520_t1e1mux4_e1_bnc_driver = q_driver(q_bnc_overrides);
const slot_driver vx520_t1e1mux4_rj48_driver = q_driver(q_rj48_overrides);
