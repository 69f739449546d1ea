// Default slot members: the slot ElementOps and the members of
// default_slot_ops, which module drivers start from, and the empty slot.
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/traps/traps.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t TAG_PORT_SELECT_LINK = 279;
constexpr uint32_t TAG_PORT_PREFERRED = 340;
constexpr int32_t IDC_EMPTY_SLOT = 266;
constexpr size_t MODEL_FIELD_SIZE = 51;  // the slot table's model column
constexpr int32_t OPERATION_TYPE_NOT_CPE = 13;
constexpr int32_t OPERATION_TYPE_CPE = 14;

// The slot driver a slot was bound to, or none before set-up.
const slot_driver *slot_driver_of(const element *e)
{
    // The row is null until bind_slot has run, so callers must handle a null driver as well as a
    // driver's own values.
    const module_row *row = to_slot(e)->row;
    return row ? row->driver : nullptr;
}

// The catalogue row of the slot: the bound one, else the one its ids name.
const module_row *module_row_of(element *e)
{
    const module_row *row = to_slot(e)->row;
    // The lookup falls back to row 0 of the catalogue for an unknown board id, so a result is
    // there even for a slot that was never bound.
    return row ? row : lookup_slot(element_idc(e), element_rev(e));
}

int module_type_of(element *e)
{
    return static_cast<int>(module_row_of(e)->module_type);
}

// Both plug traps take their severity from here, so a module's in and out events are graded alike
// as long as ELEM_COLD does not change between them.
int module_severity(const element *e)
{
    return (e->flags & ELEM_COLD) ? 7 : 3;
}

// A bit read as a two-state value: 3 set, 2 clear.
int32_t two_state(uint32_t bit)
{
    return bit ? TWO_STATE_ON : TWO_STATE_OFF;
}

}  // namespace

// Ports may carry this hook too: they are handed to the port detection and never reach the slot
// path. A slot needs its parent in place before default_detect runs, while other element types
// pass through unchecked.
void default_slot_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_PORT) {
        default_port_detect(e, flags, forced_idc);
        return;
    }
    if (e->type == ELEMENT_SLOT)
        SB_ASSERT_TEXT(e->parent, "elem->parent");
    default_detect(e, flags, forced_idc);
}

int default_slot_plugin(element *e)
{
    slot_module_in_trap(module_severity(e), e, module_type_of(e));
    return 0;
}

int default_slot_plugout(element *e)
{
    // The module's own trap goes out before its children are unplugged, so it comes ahead of
    // anything their plug-out does.
    slot_module_out_trap(module_severity(e), e, module_type_of(e));
    element_plugout_children(e);
    return 0;
}

int default_slot_poll(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    // Whatever default_poll finds is not passed on: this hook answers 0 each time.
    default_poll(e);
    return 0;
}

// Manageable unless the module says its management is switched off.
int default_slot_get_manageable(element *e)
{
    uint32_t disabled = 0;
    // A failed bitGet means the module has no such bit, which counts as manageable; `disabled`
    // decides only when the read returned 0. So no bit gives 1, a clear bit gives 1 and a set bit
    // gives 0.
    return bitGet(e, SLOT_MNG_DISABLE, 0, &disabled, GET_OP_OPER) || !disabled;
}

// Two ports share one select-link or preferred object when the module can
// write that bit for both.
int default_slot_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    uint32_t func;
    if (tag == TAG_PORT_SELECT_LINK)
        func = PORT_ACTIVE_CHANNEL_A;
    else if (tag == TAG_PORT_PREFERRED)
        func = PORT_PREFERRED;
    else
        return default_kid_same_group(parent, tag, a, b);
    // SET_OP_SUPPORTED makes bitSet answer whether the bit could be written, with the port's id as
    // the index into the slot's bit table. Both ports must pass: if port 1 has the bit and port 2
    // has not, they are not in one group.
    return bitSet(parent, func, a->id, 0, SET_OP_SUPPORTED) == 0 && bitSet(parent, func, b->id, 0, SET_OP_SUPPORTED) == 0;
}

// A position without a module, made without reading registers.
void slot_make_empty(element *e)
{
    SB_ASSERT_SRC_TEXT("default-slot", e->parent, "me->parent");
    // ELEM_NOT_DETECTED also matters to set-up: bind_slot accepts a virtual slot's driver only on
    // an element that carries this flag, and treats the same board id without it as an unknown
    // board.
    e->flags |= ELEM_PRESENT | ELEM_NOT_DETECTED;
    e->nmaxchildren = 0;
    e->_idc = IDC_EMPTY_SLOT;
    // With no registers of its own to read, the position takes both device ids from its parent,
    // which is why the parent is asserted first.
    e->devid = e->parent->devid;
    e->main_devid = e->parent->main_devid;
}

int default_slot_exec_oneshot_cfg(element *)
{
    return 0;
}

int default_slot_get_reg(element *, reg_request *)
{
    return CSL_NO_VALUE;
}

int default_slot_set_reg(element *, reg_request *)
{
    return CSL_REFUSED;
}

// ---- SlotOps members -------------------------------------------------------------------

int default_slot_set_power_led(element *e, int32_t value, int set_op)
{
    // Any failure of bitSet is folded into -1, so callers can't tell a missing LED bit from a
    // failed write.
    return bitSet(e, SLOT_PWR_LED, 0, static_cast<uint32_t>(value), set_op) == 0 ? 0 : -1;
}

int default_slot_set_reset(element *, int32_t, int)
{
    return -1;
}

int default_slot_get_reset(element *e, int32_t *value, int)
{
    // The answer is a constant of the driver record, not a live state. Before set-up there is no
    // driver and the slot reports that reset is not supported.
    const slot_driver *drv = slot_driver_of(e);
    *value = drv ? static_cast<int32_t>(drv->reset) : SLOT_RESET_NOT_SUPPORTED;
    return 0;
}

int default_slot_set_operation_type(element *, int32_t, int)
{
    return -1;
}

// SLOT_CPE, when the module has it, overrides the record's value.
int default_slot_get_operation_type(element *e, int32_t *value, int)
{
    *value = to_slot(e)->operation_type;
    // The record's value, stored by bind_slot, is already in place, so a module without the bit
    // keeps it and the call still succeeds.
    uint32_t cpe = 0;
    if (bitGet(e, SLOT_CPE, 0, &cpe, GET_OP_OPER) == 0)
        *value = cpe ? OPERATION_TYPE_CPE : OPERATION_TYPE_NOT_CPE;
    return 0;
}

int default_slot_set_redundancy(element *, int32_t, int)
{
    return CSL_REFUSED;
}

// Redundancy is the module's own: only the operational value is known.
int default_slot_get_redundancy(element *e, int32_t *value, int get_op)
{
    *value = TWO_STATE_NOT_SUPPORTED;
    // The value was set to "not supported" beforehand, so it is defined on each path, including
    // those that return a CSL code. The operational case returns 0 even when the module lacks the
    // bit, and the caller then sees "not supported" as a valid answer.
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_ADMIN:
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    case GET_OP_OPER: {
        uint32_t bit = 0;
        if (bitGet(e, SLOT_REDUNDANCY, 0, &bit, GET_OP_OPER) == 0)
            *value = two_state(bit);
        return 0;
    }
    default:
        return 0;
    }
}

int default_slot_set_homing(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_slot_get_homing(element *e, int32_t *value, int get_op)
{
    uint32_t bit = 0;
    // Unlike redundancy, get_op is handed on to bitGet, so a module with this bit answers for
    // whichever kind of value was asked. Only when that read fails does the fixed "not supported"
    // setting apply.
    if (bitGet(e, SLOT_DUAL_HOMING, 0, &bit, get_op) == 0) {
        *value = two_state(bit);
        return 0;
    }
    return fixed_setting(value, get_op, TWO_STATE_NOT_SUPPORTED);
}

int default_slot_get_clear_type(element *e, int32_t *value, int)
{
    return default_element_get_clear_type(e, value);
}

int default_slot_set_clear_type(element *e, int32_t value, int set_op)
{
    return default_element_set_clear_type(e, value, set_op);
}

int default_slot_get_toggle_rate(element *, int32_t *value, int get_op)
{
    // The toggle settings are fixed here: getters answer through fixed_setting and their setters
    // refuse. A driver whose module can toggle has to replace both members of a pair, or the value
    // read will not follow the value written.
    return fixed_setting(value, get_op, 0);
}

int default_slot_set_toggle_rate(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_slot_get_toggle_cycles(element *, int32_t *value, int get_op)
{
    return fixed_setting(value, get_op, 0);
}

int default_slot_set_toggle_cycles(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_slot_get_toggle_up_rate(element *, int32_t *value, int get_op)
{
    return fixed_setting(value, get_op, 0);
}

int default_slot_set_toggle_up_rate(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_slot_get_toggle_down_rate(element *, int32_t *value, int get_op)
{
    return fixed_setting(value, get_op, 0);
}

int default_slot_set_toggle_down_rate(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_slot_get_toggle_action(element *, int32_t *value, int get_op)
{
    // The fixed action is 1, where the toggle rates and cycles use 0.
    return fixed_setting(value, get_op, 1);
}

int default_slot_set_toggle_action(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_slot_get_toggle_status(element *, int32_t *, int)
{
    return 0;
}

int default_slot_get_toggle_members(element *, const char **text, int32_t *length, int get_op)
{
    // These two queries return before the outputs are touched, so text and length hold nothing new
    // unless the result is 0.
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    SB_ASSERT(text);
    *text = "";
    *length = 0;
    return 0;
}

int default_slot_set_toggle_members(element *, const char *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_slot_get_toggle_cycles_min(element *, int32_t *, int)
{
    // The limits have no fixed value to offer: the output stays unwritten and the caller must go
    // by the return code. The other minimum, maximum and granularity getters below do the same.
    return CSL_NO_VALUE;
}

int default_slot_get_toggle_cycles_max(element *, int32_t *, int)
{
    return CSL_NO_VALUE;
}

int default_slot_get_toggle_granularity(element *, int32_t *, int)
{
    return CSL_NO_VALUE;
}

int default_slot_get_toggle_up_rate_min(element *, int32_t *, int)
{
    return CSL_NO_VALUE;
}

int default_slot_get_toggle_up_rate_max(element *, int32_t *, int)
{
    return CSL_NO_VALUE;
}

int default_slot_get_toggle_down_rate_min(element *, int32_t *, int)
{
    return CSL_NO_VALUE;
}

int default_slot_get_toggle_down_rate_max(element *, int32_t *, int)
{
    return CSL_NO_VALUE;
}

int default_slot_get_toggle_trap_start_emit(element *, int32_t *, int)
{
    return 0;
}

int default_slot_set_toggle_trap_start_emit(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_slot_get_toggle_trap_stop_emit(element *, int32_t *, int)
{
    return 0;
}

int default_slot_set_toggle_trap_stop_emit(element *, int32_t, int)
{
    return CSL_REFUSED;
}

int default_slot_get_mac_address(element *e, MIB_OctetString *value, int)
{
    int n = eeprom_get_item(e->eeprom + EEPROM_TLV_START, TLV_TAG_MAC, 0, value->data, static_cast<int>(value->max_len));
    // Only an item of exactly TLV_MAC_SIZE bytes counts as an address. A missing, short or long
    // one gives length 0 with a return of 0, so callers must look at cur_len and not at the
    // result.
    value->cur_len = n == static_cast<int>(TLV_MAC_SIZE) ? TLV_MAC_SIZE : 0;
    return 0;
}

int default_slot_get_serial_num(element *e, char *buf, int size)
{
    // A null or empty buffer gives 0 and leaves the EEPROM item unread.
    if (!buf || size <= 0)
        return 0;
    return eeprom_get_item(e->eeprom + EEPROM_TLV_START, TLV_TAG_SERIAL, 0, buf, size);
}

int default_slot_get_temperature(element *, int32_t *value, int get_op)
{
    return fixed_setting(value, get_op, CHASSIS_NO_TEMPERATURE);
}

int default_slot_set_counters_state(element *e, int32_t value, int set_op)
{
    // Success means that at least one port accepted: with four ports of which one accepts, the
    // result is 0. A slot without ports, or whose ports all lack the operation or fail it,
    // refuses. The loop does not stop at the first success, so the setting reaches the remaining
    // ports as well.
    int rc = CSL_REFUSED;
    for (list_head *p = e->children.next; p != &e->children; p = p->next) {
        element *kid = list_entry(p, element, siblings);
        // to_port below is valid for port elements only, so any other child type has to stop here.
        SB_ASSERT_TEXT(kid->type == ELEMENT_PORT, "elem->type == type");
        const PortOps *ops = to_port(kid)->port_ops;
        if (ops && ops->setCountersState && ops->setCountersState(kid, value, set_op) == 0)
            rc = 0;
    }
    return rc;
}

int default_slot_get_counters_state(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    const SlotOps *ops = to_slot(e)->slot_ops;
    // The question goes through the slot's own SlotOps, not straight to the default setter, so a
    // driver that replaces setCountersState is reflected here without replacing this getter. With
    // the default setter, one port that supports clearing makes the whole slot report counting.
    bool counting = ops && ops->setCountersState && ops->setCountersState(e, COUNTERS_CLEARING, SET_OP_SUPPORTED) == 0;
    *value = counting ? COUNTERS_COUNTING : COUNTERS_NOT_SUPPORTED;
    return 0;
}

void default_slot_get_type(element *e, int32_t *value)
{
    SB_ASSERT_TEXT(e, "ptrSlot");
    *value = module_type_of(e);
}

// The EEPROM's model, else the catalogue name with the port-code prefixes
// the driver asks for, within the slot table's 51-byte field.
int default_slot_get_model(element *e, char *buf, int size)
{
    SB_ASSERT_TEXT(e, "ptrSlot");
    SB_ASSERT_TEXT(buf, "str");
    if (size <= 0)
        return 0;
    // A positive length means the EEPROM names the model and nothing is appended to it. Zero or a
    // negative result falls through to the catalogue name.
    int rc = eeprom_get_item(e->eeprom + EEPROM_TLV_START, TLV_TAG_MODEL, 0, buf, size);
    if (rc > 0)
        return rc;
    // No model name means the element has not been bound. The text shows both ids, so _idc 12 with
    // idc 7 gives "unknown type 12:7".
    if (!e->model_name)
        return snprintf(buf, static_cast<size_t>(size), "unknown type %d:%d", static_cast<int>(e->_idc),
                        static_cast<int>(e->idc));
    // The bare name goes in first, so each early return below leaves a complete model in the
    // buffer.
    bounded_text(buf, size, e->model_name);
    const slot_driver *drv = slot_driver_of(e);
    // The row found for a port code may carry no prefix; the empty string stands in because
    // snprintf's %s needs a real pointer.
    const char *p1 = get_portcode_prefix(e->eeprom[1]) ?: "";
    const char *p2 = get_portcode_prefix(e->eeprom[2]) ?: "";
    char suffix[MODEL_FIELD_SIZE * 2];
    // With prefixes "A" and "B", suffix 1 gives "/A", 2 gives "/B" and 3 gives "A/B", which joins
    // the name without a separator. A slot without a driver counts as 0 and keeps the bare name.
    switch (drv ? drv->model_suffix : 0) {
    case 1:
        snprintf(suffix, sizeof suffix, "/%s", p1);
        break;
    case 2:
        snprintf(suffix, sizeof suffix, "/%s", p2);
        break;
    case 3:
        snprintf(suffix, sizeof suffix, "%s/%s", p1, p2);
        break;
    default:
        return 0;
    }
    size_t used = strlen(e->model_name);
    size_t room = std::min(MODEL_FIELD_SIZE, static_cast<size_t>(size));
    // The suffix is dropped whole when it would pass the 51-byte field, terminator included: 45
    // characters plus a suffix of 3 need 49 and fit, 48 plus 3 need 52 and do not. The second test
    // drops it when the caller's buffer has no byte left for it.
    if (used + strlen(suffix) + 1 > MODEL_FIELD_SIZE || used + 1 >= room)
        return 0;
    // Writing starts on the name's terminator. A small caller buffer can still cut the suffix:
    // with a name of 10 and a size of 12, room - used is 2, which holds one character and the
    // terminator.
    snprintf(buf + used, room - used, "%s", suffix);
    return 0;
}

int default_slot_get_hardware_revision(element *e, char *buf, int size)
{
    return format_hardware_revision(e, buf, size);
}

int default_slot_get_slot_descr(element *e, char *buf, int size)
{
    SB_ASSERT_TEXT(e, "me");
    return bounded_text(buf, size, "");
}

int default_slot_get_upgradable(element *, int32_t *value, int)
{
    *value = 1;
    return 0;
}

int default_slot_set_cross_connect(element *, int32_t, int)
{
    return CSL_REFUSED;
}

// The store keeps no administrative value: the flag is the element's own.
int default_slot_get_cross_connect(element *e, int32_t *value, int get_op)
{
    // Asked for the administrative value, the getter says it is not in the store and leaves the
    // output unwritten. Default and operational queries both get the flag.
    if (get_op == GET_OP_ADMIN)
        return NOT_IN_CSL;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = (e->flags & ELEM_XP_MAPPING) ? CROSS_CONNECT_ON : CROSS_CONNECT_OFF;
    return 0;
}

int default_slot_get_maps_status(element *, char *buf, int size)
{
    return bounded_text(buf, size, "N/A");
}

void default_slot_get_mod_def(element *, int, int32_t *value)
{
    *value = -1;
}

void default_slot_get_led_color(element *, int, int32_t *colour)
{
    *colour = LED_OFF;
}

int default_slot_get_led_description(element *, int led, char *buf, int size)
{
    if (size <= 0)
        return 0;
    // The result is snprintf's: the length the full text needs, which can exceed what a short
    // buffer received.
    return snprintf(buf, static_cast<size_t>(size), "LED-%d", led);
}

void default_slot_get_port_description(element *e, int port, char *buf, int size)
{
    if (size <= 0)
        return;
    // Cleared before the search, so a port without a description gets an empty text.
    buf[0] = '\0';
    const slot_driver *drv = slot_driver_of(e);
    const port_description *found = nullptr;
    // An exact port number wins wherever it stands in the list, while the first row for port 0 is
    // kept as the fallback. With rows 0 "any" and 2 "uplink", port 2 gets "uplink" and port 5 gets
    // "any". A row without text ends the list, and an unbound slot has no list at all.
    for (const port_description *d = drv ? drv->descriptions : nullptr; d && d->text; d++) {
        if (d->port == static_cast<uint32_t>(port)) {
            found = d;
            break;
        }
        if (d->port == 0 && !found)
            found = d;
    }
    if (found)
        snprintf(buf, static_cast<size_t>(size), "%s", found->text);
}

void default_slot_get_max_led(element *e, int32_t *count)
{
    *count = to_slot(e)->led_count;
}

const port_override *default_slot_get_port_driver(element *, int, int)
{
    // None sends bind_port on to the override table of the slot's driver. A driver replaces this
    // member when a fixed table can't express its choice.
    return nullptr;
}

int default_slot_set_flowcfg(element *, const flow_cfg_row *, int)
{
    return CSL_REFUSED;
}

int default_slot_set_vidmap(element *, const vid_map_row *, int)
{
    return CSL_REFUSED;
}

int default_slot_set_dscpmap(element *, const cos_dscp_map_row *, int)
{
    return CSL_REFUSED;
}

int default_slot_set_tagmap(element *, const cos_tag_prio_map_row *, int)
{
    return CSL_REFUSED;
}

int default_get_flowcfg_size(element *, int)
{
    // A size of 0 goes together with the table getters below, which answer CSL_NO_VALUE without
    // filling a row. A driver that reports a size has to replace the matching table getter too.
    return 0;
}

int default_get_vidmap_size(element *, int)
{
    return 0;
}

int default_get_dscpmap_size(element *, int)
{
    return 0;
}

int default_get_tagmap_size(element *, int)
{
    return 0;
}

int default_get_flowcfg_table(element *, flow_cfg_row *)
{
    return CSL_NO_VALUE;
}

int default_get_vidmap_table(element *, vid_map_row *)
{
    return CSL_NO_VALUE;
}

int default_get_dscpmap_table(element *, cos_dscp_map_row *)
{
    return CSL_NO_VALUE;
}

int default_get_tagmap_table(element *, cos_tag_prio_map_row *)
{
    return CSL_NO_VALUE;
}

int default_get_lga_stats(element *, lga_stats *)
{
    // The statistics structure is left as the caller passed it, so its contents mean nothing after
    // this code.
    return CSL_NO_VALUE;
}

int default_get_pm_stats(element *, pm_stats *)
{
    return CSL_NO_VALUE;
}
