// The optical switch modules: the 1x8 switch (board id 623, one slot) and
// the 1x128 switch (board id 644 with the twelve virtual slots 645-656 to
// its left).  Port 9 of the 623, and of the 656 slot, is the common port;
// its MapWithIfIndex value (and ZoneIfIndex) is the ifIndex of the output
// port the switch connects it to.  Everything else runs through the s3an
// firmware operations and the default operations.
//
// Output numbering of the 1x128 switch seen from the common port's slot s:
// outputs 0-7 are ports 1-8 of slot s, output 8 + 10 (k - 1) + (p - 1) is
// port p (1-10) of slot s + k (k = 1-12).
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

namespace {

// ---- registers (pout, 8 bits each) ----
constexpr uint32_t OSW_REG_MNG = 1;              // 1x8: bit 1 management disabled (DIP)
constexpr uint32_t OSW_MNG_DISABLE_BIT = 1;
constexpr uint32_t OSW_REG_DIP = 200;            // the switch position the DIP switch sets
constexpr uint32_t OSW8_REG_OUTPUT = 203;        // 1x8: the position written
constexpr uint32_t OSW8_REG_MODE = 204;          // 1x8: OSW8_MODE_MANAGED follows 203
constexpr uint32_t OSW8_REG_STATE = 208;         // 1x8: the position read back
// The position sits in bits 1 to 3, so position 5 is stored as 0x0A. Registers 200, 203 and 208
// share this layout, which lets osw8_hardware_setup copy a whole byte from 200 to 203.
constexpr uint32_t OSW8_OUTPUT_SHIFT = 1, OSW8_OUTPUT_BITS = 3;
constexpr uint8_t OSW8_MODE_MANAGED = 2;
constexpr uint32_t OSW128_REG_OUTPUT = 204;      // 1x128: the position, written and read
constexpr uint32_t OSW128_REG_STROBE = 205;      // 1x128: bit 0 applies 204
constexpr uint32_t OSW128_OUTPUT_BITS = 7;
constexpr uint8_t OSW128_STROBE = 1;
constexpr uint32_t OSW_REG_MARK = 251;
constexpr uint32_t OSW_MARK_BIT = 4;
constexpr uint32_t OSW_REG_VERSION = 255;
constexpr int32_t OSW_POUT_REGS = 256;

// The module's own bit functions.
constexpr uint32_t OSW_OUTPUT = PRIVATE_BIT + 1;
constexpr uint32_t OSW_APPLY = PRIVATE_BIT + 2;

// ifIndex = chassis x 100000 + slot x 1000 + port.
constexpr int32_t IFX_CHASSIS = 100000, IFX_SLOT = 1000, IFX_SLOTS = 100;

// The outputs.
constexpr int32_t OSW_COMMON_PORT = 9;
constexpr int32_t OSW_OWN_SLOT_PORTS = 8;        // outputs 0-7: ports 1-8 of the common port's slot
constexpr int32_t OSW128_SLOT_PORTS = 10;        // ports of each slot to the right
// 8 outputs on the common port's slot and 12 x 10 to its right make 128. Output 127 is port 10 of
// the twelfth slot.
constexpr int32_t OSW128_MAX_OUTPUT = 127;

// The 1x128 module: the physical slot and its twelve virtual slots.
constexpr int32_t BOARD_OSW128 = 644;
constexpr int32_t OSW128_SIBLINGS = 12;
// Board 645 gets 12 and so on down to 1 for board 656, the leftmost slot.
constexpr int32_t OSW128_MODULE_SLOT = 13;       // of the physical slot; sibling n - i has 13 - i
constexpr int SIBLING_FLAGS = DETECT_PRESENT | DETECT_FORCE_IDC;

constexpr uint32_t OSW_RESET_OPERATING = 2, OSW_RESET_NOT_SUPPORTED = 1;
constexpr uint32_t OSW_OPTYPE_SWITCH = 5;
constexpr uint32_t OSW_CODE_LC = 207;

// ---- the common port ----------------------------------------------------------------------

// The output number the switch shows, by the asked operation on a managed
// module and by its DIP switch otherwise: 0, or the read's error.
int osw_output(element *port, int get_op, uint32_t *output)
{
    element *slot = port->parent;
    // The DIP switch position counts as the default, so GET_OP_DEFAULT reads the switch even on a
    // managed module. On an unmanaged one each operation ends up there, since the switch alone
    // sets the position.
    int op = is_manageable(slot) && get_op != GET_OP_DEFAULT ? get_op : GET_OP_JUMPER;
    return bitGet(slot, OSW_OUTPUT, 0, output, op);
}

// The physical slot of a 1x128 virtual slot (the slot itself otherwise),
// whose device takes the shared image's writes: board 644 + i sits i
// slots left of it.
element *osw_home(element *e)
{
    // Board 656 in slot 3 has distance 12, so its physical slot is looked up as slot 15. Other
    // boards, the 644 itself included, fall outside 1 to 12 and are returned unchanged, as is an
    // element without a usable parent.
    int32_t distance = element_idc(e) - BOARD_OSW128;
    if (distance < 1 || distance > OSW128_SIBLINGS || !e->parent || e->parent == e || !e->parent->children_map)
        return e;
    element *home = findChild(e->parent, e->id + distance, ELEMENT_SLOT, 0);
    // The board number is checked too, because the slot at that distance may be empty or hold
    // another module. The caller then gets e back and can tell by comparing.
    return home && element_idc(home) == BOARD_OSW128 ? home : e;
}

int osw8_get_map(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    uint32_t output = 0;
    // Output 2 of a module in chassis 1, slot 5 becomes 105003, as outputs count from 0 and ports
    // from 1. A read error is passed on and *value is left alone.
    int rc = osw_output(e, get_op, &output);
    if (rc)
        return rc;
    *value = loc_chassis(&e->loc) * IFX_CHASSIS + loc_slot(&e->loc) * IFX_SLOT + static_cast<int32_t>(output) + 1;
    return 0;
}

int osw8_set_map(element *e, int32_t value, int set_op)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    element *slot = e->parent;
    if (!is_manageable(slot))
        return CSL_REFUSED;
    // This operation asks only whether the value can be set at all, so it is answered before the
    // value is looked at.
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // Slot 0 stands for the module's own slot: in slot 5, both 3 and 105003 select output 2. A
    // negative value leaves a remainder below 1 and is refused with the other bad ports.
    int32_t port = value % IFX_SLOT;
    int32_t target_slot = value / IFX_SLOT % IFX_SLOTS;
    if (port < 1 || port > OSW_OWN_SLOT_PORTS || (target_slot != 0 && target_slot != loc_slot(&e->loc)))
        return CSL_REFUSED;
    // The caller's operation is handed on, so a check goes through bitSet as well. Only a
    // successful commit is flushed to the module.
    int rc = bitSet(slot, OSW_OUTPUT, 0, static_cast<uint32_t>(port - 1), set_op);
    if (rc == 0 && set_op == SET_OP_COMMIT)
        generic_reg_flush(slot);
    return rc;
}

int osw128_get_map(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    uint32_t output = 0;
    int rc = osw_output(e, get_op, &output);
    if (rc)
        return rc;
    // n counts the outputs from 1, so 1 to 8 are ports of the common port's own slot and need no
    // further step.
    int32_t n = static_cast<int32_t>(output) + 1;
    int32_t slot = loc_slot(&e->loc), port = n;
    if (n > OSW_OWN_SLOT_PORTS) {
        // The extra -1 keeps port 10 in its own slot. Output 17 gives n = 18: (18 - 8 - 1) / 10 is
        // 0, so the slot is the next one to the right, and the remainder 0 of 10 / 10 stands for
        // port 10. Output 127 gives twelve slots to the right, port 10.
        slot += 1 + (n - OSW_OWN_SLOT_PORTS - 1) / OSW128_SLOT_PORTS;
        port = (n - OSW_OWN_SLOT_PORTS) % OSW128_SLOT_PORTS;
        if (port == 0)
            port = OSW128_SLOT_PORTS;
    }
    *value = loc_chassis(&e->loc) * IFX_CHASSIS + slot * IFX_SLOT + port;
    return 0;
}

int osw128_set_map(element *e, int32_t value, int set_op)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    element *slot = e->parent;
    // The switch has a single setting, so only the common port may change it.
    if (!is_manageable(slot) || e->id != OSW_COMMON_PORT)
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    int32_t own_slot = loc_slot(&e->loc);
    int32_t port = value % IFX_SLOT;
    int32_t target_slot = value / IFX_SLOT % IFX_SLOTS;
    // The full ifIndex with the port's own chassis is wanted here; slot 0 is no short form for the
    // own slot as it is in osw8_set_map.
    if (value / IFX_CHASSIS != loc_chassis(&e->loc) || port < 1)
        return CSL_REFUSED;
    int32_t output;
    if (target_slot == own_slot) {
        if (port > OSW_OWN_SLOT_PORTS)
            return CSL_REFUSED;
        output = port - 1;
    } else {
        if (port > OSW128_SLOT_PORTS)
            return CSL_REFUSED;
        // The inverse of osw128_get_map. From slot 3, port 4 of slot 5 gives 4 + 8 - 1 + (5 - 3 -
        // 1) x 10 = 21. Port 1 of the thirteenth slot to the right would give 128, which the range
        // check below refuses.
        output = port + OSW_OWN_SLOT_PORTS - 1 + (target_slot - own_slot - 1) * OSW128_SLOT_PORTS;
    }
    // A slot left of the common port's gives a negative output, which the
    // 7-bit field would turn into some other port.
    if (output < 0 || output > OSW128_MAX_OUTPUT)
        return CSL_REFUSED;
    int rc = bitSet(slot, OSW_OUTPUT, 0, static_cast<uint32_t>(output), set_op);
    if (rc)
        return rc;
    // The position takes effect only with the strobe, so both are set before the one flush. If the
    // position was not accepted, the strobe is not raised.
    rc = bitSet(slot, OSW_APPLY, 0, OSW128_STROBE, set_op);
    // The common port sits on a virtual slot, so the flush goes to the physical slot's device,
    // which osw_home finds.
    if (rc == 0 && set_op == SET_OP_COMMIT)
        generic_reg_flush(osw_home(slot));
    return rc;
}

// ---- slots ---------------------------------------------------------------------------------

int osw8_hardware_setup(element *e)
{
    // An unmanaged module is left alone and keeps following its DIP switch. A register image that
    // is missing or too short is skipped without an error.
    if (!is_manageable(e) || !e->pout || e->pout->nregs < OSW_POUT_REGS)
        return 0;
    setReg(e->pout, OSW8_REG_MODE, OSW8_MODE_MANAGED);
    // A managed module starts at the position its DIP switch shows, so that handing control to
    // register 203 does not move the output.
    setReg(e->pout, OSW8_REG_OUTPUT, getReg(e->pout, OSW_REG_DIP));
    generic_reg_flush(e);
    return 0;
}

int osw128_hardware_setup(element *e)
{
    if (!is_manageable(e) || !e->pout || e->pout->nregs < OSW_POUT_REGS)
        return 0;
    // The 1x128 switch starts at output 0, which is port 1 of the common port's slot, and does not
    // take over the DIP switch position. The strobe is needed here as well, to apply it.
    setReg(e->pout, OSW128_REG_OUTPUT, 0);
    setReg(e->pout, OSW128_REG_STROBE, OSW128_STROBE);
    generic_reg_flush(e);
    return 0;
}

// Stops at slot 1, so a module in a low slot asks for no slot number below that: from slot 5 only
// 4 to 1 are removed.
void osw128_remove_siblings(element *e)
{
    for (int32_t i = 1; i <= OSW128_SIBLINGS && e->id - i >= 1; i++)
        remove_element_sibling(e, e->id - i);
}

// Declared ahead because osw128_plugin calls it. The same function is also the place_span entry of
// vx520_osw128_driver, so it has to work outside a plugin too.
void osw128_place_span(element *e);

int osw128_plugin(element *e)
{
    if (e->pin)
        freeRegs(e->pin);
    // Cleared after the free, so that nothing later reaches the released registers through the
    // slot.
    e->pin = nullptr;
    // Too low for its span: it stays out, tried each pass, said once.
    if (!span_exists(e, OSW128_SIBLINGS)) {
        if (first_said(e, "span"))
            sbmlog(LOG_ERR, nullptr, "%s(%s): no slot %d for board %d\n", __func__, e->loc.text, 0,
                   static_cast<int>(BOARD_OSW128 + e->id));
        return -1;
    }
    // Returns no result: a virtual slot that cannot be placed does not keep the physical slot from
    // plugging in.
    osw128_place_span(e);
    to_slot(e)->module_slot = OSW128_MODULE_SLOT;
    to_slot(e)->module_type = BOARD_OSW128;
    return s3an_slot_plugin(e);
}

// No virtual slot over a module of its own: none at all then.
void osw128_place_span(element *e)
{
    // All twelve or none. Siblings left from an earlier pass are taken out too, so a module that
    // has lost its room does not keep part of its span.
    if (!siblings_fit(e, OSW128_SIBLINGS)) {
        osw128_remove_siblings(e);
        return;
    }
    // For a module in slot 20, board 645 goes to slot 19 and board 656 to slot 8.
    for (int32_t i = 1; i <= OSW128_SIBLINGS; i++) {
        int32_t id = e->id - i, board = BOARD_OSW128 + i;
        element *sib = detect_element_sibling(e, id, board, i, SIBLING_FLAGS);
        // A sibling that did not come up is logged and passed over, and the remaining ones are
        // still placed.
        if (!sib) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): board %d at slot %d did not plug in\n", __func__, e->loc.text,
                   static_cast<int>(board), static_cast<int>(id));
            continue;
        }
        to_slot(sib)->module_slot = OSW128_MODULE_SLOT - i;
        to_slot(sib)->module_type = board;
    }
}

int osw128_plugout(element *e)
{
    // The virtual slots go first, while the physical slot they write through is still plugged in.
    osw128_remove_siblings(e);
    s3an_plugout(e);
    return default_slot_plugout(e);
}

// The mark is the module's: a virtual slot sets and clears it through the
// physical slot's device.
void osw128v_set_mark(element *e)
{
    element *home = osw_home(e);
    // osw_home returns e itself when it finds no physical slot. Nothing is marked then, as the
    // virtual slot has no device of its own to take the mark.
    if (home != e)
        default_set_mark(home);
}

void osw128v_clear_mark(element *e)
{
    element *home = osw_home(e);
    // Same rule as in osw128v_set_mark: without a physical slot there is no mark to clear.
    if (home != e)
        default_clear_mark(home);
}

int osw128v_plugin(element *e)
{
    // Set before the default plugin, so that the flag already holds while that runs.
    e->flags |= ELEM_KEEPS_CONFIG;
    return default_asbt_slot_plugin(e);
}

}  // namespace

// ---- tables ---------------------------------------------------------------------------------

namespace {

constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

#define OSW_ROW(f, r, b, fl) {.func = (f), .reg = (r), .bit = (b), .idx = 0, .max = 0, .flags = (fl), .value = 0}

// OSW_OUTPUT has three rows, told apart by kind: the DIP switch in 200, the written position in
// 203 and the position read back in 208. The operation osw_output passes to bitGet picks among
// them.
const BitEntry osw8_bits[] = {
    OSW_ROW(OSW_OUTPUT, OSW_REG_DIP, OSW8_OUTPUT_SHIFT, DIP | bit_width(OSW8_OUTPUT_BITS)),
    OSW_ROW(OSW_OUTPUT, OSW8_REG_OUTPUT, OSW8_OUTPUT_SHIFT, CTL | bit_width(OSW8_OUTPUT_BITS)),
    OSW_ROW(OSW_OUTPUT, OSW8_REG_STATE, OSW8_OUTPUT_SHIFT, ST | bit_width(OSW8_OUTPUT_BITS)),
    OSW_ROW(SLOT_MNG_DISABLE, OSW_REG_MNG, OSW_MNG_DISABLE_BIT, DIP),
    OSW_ROW(HW_CONFIGURED, OSW_REG_MARK, OSW_MARK_BIT, CTL),
    OSW_ROW(FPGA_VERSION, OSW_REG_VERSION, 0, ST | bit_width(8)),
    OSW_ROW(FUNC_END, 0, 0, 0),
};

// Register 204 is both written and read, so there is no separate state row for the position. Its
// seven bits start at bit 0 and hold just 0 to 127. The physical slot and the slot with the common
// port both use this table.
const BitEntry osw128_bits[] = {
    OSW_ROW(OSW_OUTPUT, OSW_REG_DIP, 0, DIP | bit_width(OSW128_OUTPUT_BITS)),
    OSW_ROW(OSW_OUTPUT, OSW128_REG_OUTPUT, 0, CTL | bit_width(OSW128_OUTPUT_BITS)),
    OSW_ROW(OSW_APPLY, OSW128_REG_STROBE, 0, CTL),
    OSW_ROW(HW_CONFIGURED, OSW_REG_MARK, OSW_MARK_BIT, CTL),
    OSW_ROW(FPGA_VERSION, OSW_REG_VERSION, 0, ST | bit_width(8)),
    OSW_ROW(FUNC_END, 0, 0, 0),
};

#undef OSW_ROW

// ZoneIfIndex and MapWithIfIndex share one getter and so always agree; only the latter gets a
// setter here.
const PortOps osw8_common_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getZoneIfIndex = osw8_get_map;
    ops.getMapWithIfIndex = osw8_get_map;
    ops.setMapWithIfIndex = osw8_set_map;
    return ops;
}();

const PortOps osw128_common_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getZoneIfIndex = osw128_get_map;
    ops.getMapWithIfIndex = osw128_get_map;
    ops.setMapWithIfIndex = osw128_set_map;
    return ops;
}();

const port_driver osw8_common_port_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &osw8_common_port_ops};
const port_driver osw128_common_port_driver = {.elem_ops = &default_port_elem_ops,
                                               .port_ops = &osw128_common_port_ops};

// Has no row for the common port: port 9 of the physical slot and of the virtual slots using this
// table is an ordinary output.
const port_override osw_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = OSW_CODE_LC, .driver = &default_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// The common port has its own row ahead of the one for port 0, which serves the other ports with
// the default driver.
const port_override osw8_overrides[] = {
    {.port = OSW_COMMON_PORT, .variant = 0, .code_source = 0, .code = OSW_CODE_LC,
     .driver = &osw8_common_port_driver},
    {.port = 0, .variant = 0, .code_source = 0, .code = OSW_CODE_LC, .driver = &default_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// Belongs to the one virtual slot that carries the common port, so port 9 gets the mapping
// operations there.
const port_override osw128v2_overrides[] = {
    {.port = OSW_COMMON_PORT, .variant = 0, .code_source = 0, .code = OSW_CODE_LC,
     .driver = &osw128_common_port_driver},
    {.port = 0, .variant = 0, .code_source = 0, .code = OSW_CODE_LC, .driver = &default_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// Fills in the s3an operations shared by both physical modules. It overwrites plugin and plugout,
// so a table with its own versions must set them after this call, as osw128_elem_ops does.
void osw_s3an_elem_ops_fill(ElementOps *ops)
{
    ops->con_open = s3an_pe_slot_con_open;
    ops->con_close = s3an_pe_slot_con_close;
    ops->plugin = s3an_slot_plugin;
    ops->plugout = s3an_slot_plugout;
    ops->poll = s3an_slot_poll;
    ops->getNVAreaBanks = s3an_get_nvarea_banks;
    ops->getNVArea = s3an_get_nvarea;
    ops->setNVArea = s3an_set_nvarea;
    ops->get_nv_area_info = s3an_get_nv_area_info;
    ops->loader_cmd = s3an_loader_cmd;
}

const ElementOps osw8_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    osw_s3an_elem_ops_fill(&ops);
    ops.hardware_setup = osw8_hardware_setup;
    return ops;
}();

// osw128_plugin still ends in s3an_slot_plugin; it only puts the span of virtual slots in front of
// it.
const ElementOps osw128_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    osw_s3an_elem_ops_fill(&ops);
    ops.plugin = osw128_plugin;
    ops.plugout = osw128_plugout;
    ops.hardware_setup = osw128_hardware_setup;
    return ops;
}();

// Takes nothing from s3an: the firmware belongs to the physical slot. The mark operations are
// replaced so that they reach that slot.
const ElementOps osw128v_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.plugin = osw128v_plugin;
    ops.set_mark = osw128v_set_mark;
    ops.clear_mark = osw128v_clear_mark;
    return ops;
}();

// Used by the two physical modules only; the virtual slots keep the default operations, so reset
// and upgrade go through the physical slot.
const SlotOps osw_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = s3an_slot_set_reset;
    ops.getUpgradable = s3an_slot_get_upgradable;
    return ops;
}();

}  // namespace

const slot_driver vx520_osw8_driver = {.reset = OSW_RESET_OPERATING,
                                       .operation_type = OSW_OPTYPE_SWITCH,
                                       .portmap_variant = 0,
                                       .led_count = 0,
                                       .port_data_rows = 0,
                                       .model_suffix = 0,
                                       .pout_count = OSW_POUT_REGS,
                                       .pin_count = 0,
                                       .slot_ops = &osw_slot_ops,
                                       .elem_ops = &osw8_elem_ops,
                                       .bits = osw8_bits,
                                       .overrides = osw8_overrides,
                                       .descriptions = nullptr,
                                       .firmware = nullptr,
                                       .dip_rows = nullptr,
                                       .dip_count = 0};

const slot_driver vx520_osw128_driver = {.reset = OSW_RESET_OPERATING,
                                         .operation_type = OSW_OPTYPE_SWITCH,
                                         .portmap_variant = 0,
                                         .led_count = 0,
                                         .port_data_rows = 0,
                                         .model_suffix = 0,
                                         .pout_count = OSW_POUT_REGS,
                                         .pin_count = 0,
                                         .slot_ops = &osw_slot_ops,
                                         .elem_ops = &osw128_elem_ops,
                                         .bits = osw128_bits,
                                         .overrides = osw_overrides,
                                         .descriptions = nullptr,
                                         .firmware = nullptr,
                                         .dip_rows = nullptr,
                                         .dip_count = 0,
                                         .place_span = osw128_place_span};

// Without registers or a bit table, since the ports of these slots are plain outputs and nothing
// here reads or sets the switch position.
const slot_driver vx520_osw128v_driver = {.reset = OSW_RESET_NOT_SUPPORTED,
                                          .operation_type = OSW_OPTYPE_SWITCH,
                                          .portmap_variant = 0,
                                          .led_count = 0,
                                          .port_data_rows = 0,
                                          .model_suffix = 0,
                                          .pout_count = 0,
                                          .pin_count = 0,
                                          .slot_ops = &default_slot_ops,
                                          .elem_ops = &osw128v_elem_ops,
                                          .bits = nullptr,
                                          .overrides = osw_overrides,
                                          .descriptions = nullptr,
                                          .firmware = nullptr,
                                          .dip_rows = nullptr,
                                          .dip_count = 0,
                                          .virtual_slot = true};

// Differs from vx520_osw128v_driver in its registers, bit table and port overrides. The common
// port's getter and setter call bitGet and bitSet on this very slot, so it needs the table and the
// full register image although it is virtual.
const slot_driver vx520_osw128v2_driver = {.reset = OSW_RESET_NOT_SUPPORTED,
                                           .operation_type = OSW_OPTYPE_SWITCH,
                                           .portmap_variant = 0,
                                           .led_count = 0,
                                           .port_data_rows = 0,
                                           .model_suffix = 0,
                                           .pout_count = OSW_POUT_REGS,
                                           .pin_count = 0,
                                           .slot_ops = &default_slot_ops,
                                           .elem_ops = &osw128v_elem_ops,
                                           .bits = osw128_bits,
                                           .overrides = osw128v2_overrides,
                                           .descriptions = nullptr,
                                           .firmware = nullptr,
                                           .dip_rows = nullptr,
                                           .dip_count = 0,
                                          .virtual_slot = true};
