// The Ethernet-over-four-T1/E1 multiplexer (board ids 427-429): port 1 the
// Ethernet copper port and port 2 the SFP trunk in its own slot; its four
// T1/E1 lines stand as a virtual module (board id + 100000) in the slot
// below, which shares the multiplexer's context.  The module numbers the
// lines 3-6 behind its own two ports, and its configuration cache holds six
// port items.
#include "sbtd/slots/rm/rm_t1e1.h"

#include "libhearth/hearth.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/slots/rm/vx520_rmyv.h"

#include <syslog.h>

namespace {

// Sets up a pair of slots: the multiplexer's own, and the virtual one below it that carries the
// lines. Each driver record at the end ties together slot operations, a bit table and port
// overrides, and the operation tables behind them start as copies of the defaults with chosen
// entries replaced. Plugging in checks for room below, runs the common module plug-in, then greets
// the module with mux_find_lines, which places the line module. Both records name mux_family, so
// its hooks must cope with ports of either slot. Plugging out takes the line module away before
// the multiplexer.
constexpr int MUX_COPPER = 1, MUX_TRUNK = 2;
constexpr int MUX_LINES = 4;
constexpr int MUX_LINE_OFFSET = 2;  // the module's number of line n is n + 2
constexpr int32_t MUX_VIRTUAL_STEP = 100000;
constexpr int32_t MUX_VIRTUAL_VARIANT = 1;
constexpr int MUX_VIRTUAL_FLAGS = DETECT_PRESENT | DETECT_FORCE_IDC;
constexpr int32_t MUX_PORTMAP_VARIANT = 2;

constexpr uint32_t POPER = BIT_KIND_POPER, PADMIN = BIT_KIND_PADMIN;

// The first row pulls in the shared default table and the FUNC_END row closes this one, so new
// rows go between them. A function may have two rows that differ in kind: SLOT_DUPLEX is bit 1 at
// rm_t1e1_locrem(1) for the operating state and bit 2 of rm_t1e1_item(1, 6) for the configured
// one. A trailing port constant ties a row to that port.
const BitEntry mux_bits[] = {
    rm_t1e1_follow(RmT1E1DefaultBits),
    rm_t1e1_row(SLOT_ANEG, rm_t1e1_locrem(0), 4, POPER),
    rm_t1e1_row(SLOT_ANEG, rm_t1e1_item(1, 11), 7, PADMIN),
    rm_t1e1_row(SLOT_USER_LINK, rm_t1e1_locrem(1), 5, POPER),
    rm_t1e1_row(SLOT_100M, rm_t1e1_locrem(1), 3, POPER),
    rm_t1e1_row(SLOT_10M, rm_t1e1_locrem(1), 2, POPER),
    rm_t1e1_row(PORT_SPEED, rm_t1e1_item(1, 9), 0, PADMIN),
    rm_t1e1_row(SLOT_DUPLEX, rm_t1e1_locrem(1), 1, POPER),
    rm_t1e1_row(SLOT_DUPLEX, rm_t1e1_item(1, 6), 2, PADMIN),
    rm_t1e1_row(PORT_ENABLE, rm_t1e1_locrem(1), 6, POPER, MUX_COPPER),
    rm_t1e1_row(PORT_LOOPBACK, rm_t1e1_locrem(0), 6, POPER, MUX_COPPER),
    rm_t1e1_row(PORT_LOOPBACK, rm_t1e1_locrem(2), 1, POPER, MUX_TRUNK),
    rm_t1e1_row(PORT_PO_PRESENT, rm_t1e1_locrem(2), 5, POPER, MUX_TRUNK),
    rm_t1e1_row(PORT_SFP_CHANGED, rm_t1e1_sfp_change(MUX_TRUNK), 4, PADMIN, MUX_TRUNK),
    rm_t1e1_row(FUNC_END, 0, 0, 0),
};

// The line module adds no rows of its own; both followed tables supply them, and the end row is
// still needed to close the list.
const BitEntry muxv_bits[] = {
    rm_t1e1_follow(RmT1E1DefaultBits),
    rm_t1e1_follow(RmT1E1PortBits),
    rm_t1e1_row(FUNC_END, 0, 0, 0),
};

// Gives port 2 only if it also passes the trunk test. Null therefore stands for an absent child as
// well as for a port that is not a trunk, and callers have to expect it.
element *mux_active_trunk(element *slot)
{
    element *port = findChild(slot, MUX_TRUNK, ELEMENT_PORT, 1);
    return port && rm_t1e1_IsTrunkPort(port) ? port : nullptr;
}

uint8_t mux_line_number(element *port)
{
    return static_cast<uint8_t>((port->id + MUX_LINE_OFFSET) | RM_T1E1_TDM_NUMBER);
}

int mux_port_to_interface(element *port, uint8_t *out)
{
    if (!rm_t1e1_is_tdm(port))
        return rm_t1e1_Port_to_Interface(port, out);
    *out = mux_line_number(port);
    return 0;
}

// Makes the same split as mux_port_to_interface. A line has one number for both questions, which
// is why both hooks take it from mux_line_number.
int mux_port_to_port_num(element *port, uint8_t *out)
{
    if (!rm_t1e1_is_tdm(port))
        return rm_t1e1_Port_to_Port_Num(port, out);
    *out = mux_line_number(port);
    return 0;
}

// The multiplexer has a single trunk, so being a trunk and being the active trunk are answered by
// the same function. The two numbering hooks are the local ones because they must also serve the
// lines.
const RmHooks mux_hooks = [] {
    RmHooks h{};
    h.IsConfigAllowed = rm_t1e1_IsConfigAllowed;
    h.IsTrunkPort = rm_t1e1_IsTrunkPort;
    h.IsActiveTrunkPort = rm_t1e1_IsTrunkPort;
    h.GetActiveTrunkPort = mux_active_trunk;
    h.GetFileCode = rm_t1e1_GetFileCode;
    h.UpdateCache = rm_t1e1_UpdateCache;
    h.PortToInterface = mux_port_to_interface;
    h.PortToPortNum = mux_port_to_port_num;
    h.CheckSfpChanged = rm_t1e1_CheckSfpChanged;
    h.IsPortPollAllowed = rm_t1e1_IsPortPollAllowed;
    h.handshake = rm_slot_handshake;
    return h;
}();
// The virtual module's records point here too: its lines reach the
// multiplexer's hooks through the context they share.
const RmFamily mux_family = {&mux_hooks, RmSm_States};

// The record carries no count for this list, so the null name has to stay last.
const firmware_file mux_firmware[] = {{"jyovrsn"}, {"jyoapp.bin"}, {nullptr}};

// ---- ports ---------------------------------------------------------------------------------

const ElementOps mux_port_elem_ops = [] {
    // The defaults are copied first and the shared fill then writes over them; in the other order
    // the copy would wipe out the module's entries.
    ElementOps ops = default_port_elem_ops;
    rm_t1e1_port_elem_ops(&ops, eft1e1mux4_Port_csl_adjust);
    return ops;
}();

// Starts from mux_port_elem_ops and so must be defined after it: objects in one source file are
// initialised in the order of their definitions. Only the dump and register entries differ, going
// to the SFP versions.
const ElementOps mux_trunk_elem_ops = [] {
    ElementOps ops = mux_port_elem_ops;
    ops.dump = sg_element_dump;
    ops.get_reg = sg_get_reg;
    ops.set_reg = sg_set_reg;
    return ops;
}();

const PortOps mux_line_ops = [] {
    PortOps ops = default_port_ops;
    rm_t1e1_line_port_ops(&ops);
    return ops;
}();

const PortOps mux_trunk_ops = [] {
    PortOps ops = default_port_ops;
    rm_t1e1_trunk_port_ops(&ops);
    return ops;
}();

// Serves the multiplexer's copper port and the four lines of the virtual slot alike, so a change
// to its operations reaches both slots.
const port_driver mux_line_driver = {.elem_ops = &mux_port_elem_ops, .port_ops = &mux_line_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};
const port_driver mux_trunk_driver = {.elem_ops = &mux_trunk_elem_ops, .port_ops = &mux_trunk_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};

const port_override mux_overrides[] = {
    {.port = MUX_COPPER, .variant = 0, .code_source = 0, .code = RM_T1E1_CODE_COPPER, .driver = &mux_line_driver},
    {.port = MUX_TRUNK, .variant = 0, .code_source = 0, .code = RM_T1E1_CODE_TRUNK, .driver = &mux_trunk_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// Makes the override row of line n. Only the address of mux_line_driver goes in, so the row can be
// a constant expression although the operation tables behind that driver are filled by functions.
constexpr port_override muxv_line(int32_t n, uint32_t code)
{
    return {.port = n, .variant = 0, .code_source = 0, .code = code, .driver = &mux_line_driver};
}
constexpr port_override muxv_end = {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0,
                                    .driver = nullptr};
const port_override muxv_bnc_overrides[] = {muxv_line(1, RM_T1E1_CODE_BNC), muxv_line(2, RM_T1E1_CODE_BNC),
                                            muxv_line(3, RM_T1E1_CODE_BNC), muxv_line(4, RM_T1E1_CODE_BNC), muxv_end};
const port_override muxv_rj48_overrides[] = {muxv_line(1, RM_T1E1_CODE_RJ48), muxv_line(2, RM_T1E1_CODE_RJ48),
                                             muxv_line(3, RM_T1E1_CODE_RJ48), muxv_line(4, RM_T1E1_CODE_RJ48),
                                             muxv_end};

// ---- the multiplexer's slot ------------------------------------------------------------------

// The line module in the slot below, unless a module of its own is there.
void mux_place_span(element *slot)
{
    // Board id 427 in slot 5, for example, leads to a request for id 100427 in slot 4.
    int32_t board = element_idc(slot);
    element *lines = nullptr;
    // Slot 1 has nothing below it. The request is skipped there, lines stays null, and the error
    // branch handles it together with a request that gave no element.
    if (slot->id > 1)
        lines = detect_element_sibling(slot, slot->id - 1, board + MUX_VIRTUAL_STEP, MUX_VIRTUAL_VARIANT,
                                       MUX_VIRTUAL_FLAGS);
    if (!lines) {
        sbmlog(LOG_ERR, nullptr, "%s: %s no line module in slot %d\n", "mux_find_lines", slot->loc.text,
               static_cast<int>(slot->id - 1));
        return;
    }
    // The line module keeps the multiplexer's plain board id as its type, 427 rather than 100427,
    // the same value that mux_slot_plugin stores in the multiplexer's own slot.
    to_slot(lines)->module_type = board;
}

// After the configuration read: the line module in the slot below.
void mux_find_lines(element *slot)
{
    // Has to come before the relinking, which corrects what the line module's set-up does to the
    // remote parent.
    mux_place_span(slot);
    // The line module's set-up made it the remote parent's child.
    if (isRemote(slot) && slot->remote_parent)
        slot->remote_parent->remote_child = slot;
}

// The result is that of rm_slot_plugin, or -1 if the span check fails before it runs. A remote
// multiplexer skips the span check.
int mux_slot_plugin(element *slot)
{
    // Too low for its line module: it stays out, tried each pass, said once.
    if (!isRemote(slot) && !span_exists(slot, 1)) {
        if (first_said(slot, "span"))
            sbmlog(LOG_ERR, nullptr, "%s: %s no line module in slot %d\n", __func__, slot->loc.text,
                   static_cast<int>(slot->id - 1));
        return -1;
    }
    int rc = rm_slot_plugin(slot);
    // The driver record carries variant 0 and the slot gets 2 here. Both fields are written
    // whatever rc is, so they are filled in after a failed plug-in too.
    to_slot(slot)->portmap_variant = MUX_PORTMAP_VARIANT;
    to_slot(slot)->module_type = element_idc(slot);
    // Only a successful plug-in greets the module. mux_find_lines goes along as a callback, so the
    // line module is placed from the greeting and not directly from here.
    if (rc == 0)
        rm_t1e1_slot_greet(slot, mux_find_lines);
    return rc;
}

// The line module goes first because it shares the multiplexer's context; taking the multiplexer
// down first would leave the lines relying on a slot already unplugged.
int mux_slot_plugout(element *slot)
{
    if (slot->id > 1)
        remove_element_sibling(slot, slot->id - 1);
    return rm_slot_plugout(slot);
}

// The plug-in and plug-out entries are assigned after the shared fill so that they are the ones
// that stand. Without them the line module would be neither placed nor removed along with its
// multiplexer.
const ElementOps mux_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    rm_t1e1_slot_elem_ops(&ops);
    ops.plugin = mux_slot_plugin;
    ops.plugout = mux_slot_plugout;
    return ops;
}();

const SlotOps mux_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    rm_t1e1_slot_ops(&ops);
    ops.getLedColor = rm_t1e1_slot_get_led_color;
    ops.getLedDescription = rm_t1e1_slot_get_led_description;
    return ops;
}();

// ---- the line module -------------------------------------------------------------------------

void muxv_detect(element *e, int flags, int forced_idc)
{
    // This entry also accepts a port, which gets the default detection and skips the slot logic
    // below.
    if (e->type == ELEMENT_PORT) {
        default_port_detect(e, flags, forced_idc);
        return;
    }
    // Presence is set without any test, because the slot is virtual and has no hardware of its own
    // to look for. Only manageability depends on the module's state.
    e->flags |= ELEM_PRESENT;
    const uint8_t *rm = get_rm(e);
    bool manageable = rm && rm_has_state(rm, RM_STATE_MANAGEABLE);
    // The flag is cleared as well as set, so that an earlier pass does not leave the lines
    // manageable after the module has left that state or its context is gone.
    e->flags = manageable ? e->flags | ELEM_MANAGEABLE : e->flags & ~ELEM_MANAGEABLE;
}

// Runs the default slot plug-in and not rm_slot_plugin: the work with the module is done from the
// multiplexer's slot, and this one reports success each time.
int muxv_plugin(element *slot)
{
    default_slot_plugin(slot);
    return 0;
}

void muxv_clear_mark(element *slot) { rm_slot_clear_mark(slot); }

// Built straight on the defaults without rm_t1e1_slot_elem_ops, so an operation that is not named
// here keeps its default behaviour for the line module.
const ElementOps muxv_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = muxv_detect;
    ops.con_open = rm_t1e1_slot_con_open;
    ops.con_close = rm_t1e1_slot_con_close;
    ops.clear_mark = muxv_clear_mark;
    ops.plugin = muxv_plugin;
    ops.get_manageable = rm_t1e1_slot_get_manageable;
    ops.get_mark = rmyv_slot_get_mark;
    ops.set_mark = rmyv_slot_set_mark;
    return ops;
}();

const SlotOps muxv_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = rm_t1e1_set_reset;
    ops.getReset = rmyv_slot_get_reset;
    ops.getMacAddress = rm_slot_get_mac_address;
    ops.getHardwareRevision = rmyv_slot_get_hardware_revision;
    ops.getLedColor = rm_t1e1_tdm_slot_get_led_color;
    ops.getLedDescription = rm_t1e1_tdm_slot_get_led_description;
    return ops;
}();

// The BNC and RJ48 records differ only in the overrides passed in. Firmware is null, and far_end
// and place_span are not named, since the multiplexer's own record carries those.
constexpr slot_driver muxv_driver(const port_override *overrides)
{
    return {
        .reset = 2,
        .operation_type = 3,
        .portmap_variant = 0,
        .led_count = MUX_LINES,
        .port_data_rows = MUX_LINES,
        .model_suffix = 0,
        .pout_count = 4,
        .pin_count = 0,
        .slot_ops = &muxv_slot_ops,
        .elem_ops = &muxv_slot_elem_ops,
        .bits = muxv_bits,
        .overrides = overrides,
        .descriptions = nullptr,
        .firmware = nullptr,
        .dip_rows = nullptr,
        .dip_count = 0,
        .rm_family = &mux_family,
        .virtual_slot = true,
    };
}

}  // namespace

// port_data_rows is 6 although the slot has two ports of its own, because the cache also holds the
// items of the four lines: 2 + 4. place_span is the function that mux_find_lines calls too, so the
// line module can be placed without a greeting.
const slot_driver vx520_eft1e1mux4_driver = {
    .reset = 2,
    .operation_type = 3,
    .portmap_variant = 0,
    .led_count = 6,
    .port_data_rows = 6,
    .model_suffix = 0,
    .pout_count = 4,
    .pin_count = 0,
    .slot_ops = &mux_slot_ops,
    .elem_ops = &mux_slot_elem_ops,
    .bits = mux_bits,
    .overrides = mux_overrides,
    .descriptions = nullptr,
    .firmware = mux_firmware,
    .dip_rows = nullptr,
    .dip_count = 0,
    .rm_family = &mux_family,
    .far_end = rm_far_end,
    .place_span = mux_place_span,
};
const slot_driver vx520_eft1e1mux4v_e1_bnc_driver = muxv_driver(muxv_bnc_overrides);
const slot_driver vx520_eft1e1mux4v_rj48_driver = muxv_driver(muxv_rj48_overrides);
