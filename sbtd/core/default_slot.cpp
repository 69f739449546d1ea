// Default slot members: the slot ElementOps and the members of
// default_slot_ops.  Members whose answer comes from bit functions, the
// EEPROM or the catalogue row are placeholders giving the not-supported
// answer until those are read; plug-out already frees the ports.
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"

#include <cstdio>

void default_slot_detect(element *, int, int)
{
}

int default_slot_plugin(element *)
{
    return 0;
}

int default_slot_plugout(element *e)
{
    element_plugout_children(e);
    return 0;
}

int default_slot_poll(element *)
{
    return 0;
}

int default_slot_get_manageable(element *)
{
    return -1;
}

int default_slot_kid_same_group(element *, uint32_t, element *a, element *b)
{
    return a == b;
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

namespace {

// The slot driver a slot was bound to, or none before set-up.
const slot_driver *slot_driver_of(const element *e)
{
    const module_row *row = to_slot(e)->row;
    return row ? row->driver : nullptr;
}

}  // namespace

int default_slot_set_power_led(element *, int32_t, int)
{
    return -1;  // SLOT_PWR_LED cannot be written without a bit table
}

int default_slot_set_reset(element *, int32_t, int)
{
    return -1;
}

int default_slot_get_reset(element *e, int32_t *value, int)
{
    const slot_driver *drv = slot_driver_of(e);
    *value = drv ? static_cast<int32_t>(drv->reset) : SLOT_RESET_NOT_SUPPORTED;
    return 0;
}

int default_slot_set_operation_type(element *, int32_t, int)
{
    return -1;
}

// SLOT_CPE, when a bit table has it, overrides the record's value.
int default_slot_get_operation_type(element *e, int32_t *value, int)
{
    *value = to_slot(e)->operation_type;
    return 0;
}

int default_slot_set_redundancy(element *, int32_t, int)
{
    return CSL_REFUSED;
}

// SLOT_REDUNDANCY unreadable: not supported (1) for the operational value.
int default_slot_get_redundancy(element *, int32_t *value, int get_op)
{
    *value = 1;
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_ADMIN:
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    default:
        return 0;
    }
}

int default_slot_set_homing(element *, int32_t, int)
{
    return CSL_REFUSED;
}

// SLOT_DUAL_HOMING unreadable.
int default_slot_get_homing(element *, int32_t *value, int get_op)
{
    return fixed_setting(value, get_op, 1);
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

// Placeholder until the EEPROM items are read: no MAC address.
int default_slot_get_mac_address(element *, MIB_OctetString *value, int)
{
    value->cur_len = 0;
    return 0;
}

// Placeholder until the EEPROM items are read: no serial number.
int default_slot_get_serial_num(element *, char *buf, int size)
{
    return bounded_text(buf, size, "");
}

int default_slot_get_temperature(element *, int32_t *value, int get_op)
{
    return fixed_setting(value, get_op, CHASSIS_NO_TEMPERATURE);
}

int default_slot_set_counters_state(element *e, int32_t value, int set_op)
{
    int rc = CSL_REFUSED;
    for (list_head *p = e->children.next; p != &e->children; p = p->next) {
        element *kid = list_entry(p, element, siblings);
        SB_ASSERT_TEXT(kid->type == ELEMENT_PORT, "elem->type == type");
        const PortOps *ops = to_port(kid)->port_ops;
        if (ops && ops->setCountersState && ops->setCountersState(kid, value, set_op) == 0)
            rc = 0;
    }
    return rc;
}

int default_slot_get_counters_state(element *e, int32_t *value, int)
{
    const SlotOps *ops = to_slot(e)->slot_ops;
    bool counting = ops && ops->setCountersState && ops->setCountersState(e, COUNTERS_CLEARING, SET_OP_SUPPORTED) == 0;
    *value = counting ? COUNTERS_COUNTING : COUNTERS_NOT_SUPPORTED;
    return 0;
}

// Placeholder until the catalogue row's type is read.
void default_slot_get_type(element *e, int32_t *)
{
    SB_ASSERT_TEXT(e, "ptrSlot");
}

// Placeholder until the EEPROM model item and the catalogue name are read.
int default_slot_get_model(element *, char *buf, int size)
{
    return bounded_text(buf, size, "N/A");
}

// Placeholder until the EEPROM revision item is read.
int default_slot_get_hardware_revision(element *, char *buf, int size)
{
    return bounded_text(buf, size, "N/A");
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
    return snprintf(buf, static_cast<size_t>(size), "LED-%d", led);
}

void default_slot_get_port_description(element *e, int port, char *buf, int size)
{
    if (size <= 0)
        return;
    buf[0] = '\0';
    const slot_driver *drv = slot_driver_of(e);
    const port_description *found = nullptr;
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

const port_driver *default_slot_get_port_driver(element *, int, int)
{
    return nullptr;
}

int default_slot_set_flowcfg(element *, const flow_cfg_row *)
{
    return CSL_REFUSED;
}

int default_slot_set_vidmap(element *, const vid_map_row *)
{
    return CSL_REFUSED;
}

int default_slot_set_dscpmap(element *, const cos_dscp_map_row *)
{
    return CSL_REFUSED;
}

int default_slot_set_tagmap(element *, const cos_tag_prio_map_row *)
{
    return CSL_REFUSED;
}

int default_get_flowcfg_size(element *, int)
{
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
    return CSL_NO_VALUE;
}

int default_get_pm_stats(element *, pm_stats *)
{
    return CSL_NO_VALUE;
}
