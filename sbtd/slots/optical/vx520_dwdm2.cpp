// The 32-channel DWDM multiplexers and demultiplexers (board ids 362-365,
// vx520_dwdm2_driver), two slots wide, and the virtual left halves they
// place beside themselves (100362-100365, vx520_dwdm2v_driver).  EEPROM
// byte 1 names the channel plan; the left half (variant 1) carries the
// channels from 21 on, the physical right half (variant 2) the upper ones
// and the common port.  No registers.
#include "libhearth/hearth.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"

#include <syslog.h>

#include <cstdio>

namespace {

constexpr uint8_t DWDM2_PLAN_RB = 204;     // EEPROM byte 1
constexpr uint8_t DWDM2_PLAN_N = 205;
constexpr int32_t DWDM2_LOW_BASE = 320;    // variant 1, port p: channel 20 + p
constexpr int32_t DWDM2_RB_HIGH_BASE = 342;
constexpr int32_t DWDM2_N_HIGH_BASE = 336;
constexpr int32_t DWDM2_VARIANT_VIRTUAL = 1;
constexpr int32_t DWDM2_VARIANT_PHYSICAL = 2;
constexpr int32_t DWDM2_VIRTUAL_OFFSET = 100000;  // board id of the left half
constexpr int32_t DWDM2_SERVICE_TYPE = 364;       // its left half ends in a service channel
constexpr int32_t CODE_SERVICE_CH = 185;
constexpr int32_t CODE_PASSIVE_SC = 198;

void dwdm2_bad_plan(element *sl)
{
    sbmlog(LOG_ERR, nullptr, "At %s invalid port 1 type in the eeprom", sl->loc.text);
}

int dwdm2_port_get_port_code(element *e, int32_t *value)
{
    element *sl = e->parent;
    const slot *s = to_slot(sl);
    bool last = s->row && e->id == s->row->ports;
    uint8_t plan = sl->eeprom[1];
    *value = 0;
    if (s->portmap_variant == DWDM2_VARIANT_VIRTUAL) {
        if (last && s->module_type == DWDM2_SERVICE_TYPE)
            *value = CODE_SERVICE_CH;
        else if (plan == DWDM2_PLAN_RB || plan == DWDM2_PLAN_N)
            *value = DWDM2_LOW_BASE + e->id;
        else
            dwdm2_bad_plan(sl);
    } else if (s->portmap_variant == DWDM2_VARIANT_PHYSICAL) {
        if (last)
            *value = CODE_PASSIVE_SC;
        else if (plan == DWDM2_PLAN_RB)
            *value = DWDM2_RB_HIGH_BASE + e->id;
        else if (plan == DWDM2_PLAN_N)
            *value = DWDM2_N_HIGH_BASE + e->id;
        else
            dwdm2_bad_plan(sl);
    } else {
        sbmlog(LOG_ERR, nullptr, "At %s invalid snmpModuleSlot information", sl->loc.text);
    }
    return 0;
}

int dwdm2_slot_get_model(element *e, char *buf, int size)
{
    if (size <= 0)
        return 0;
    const char *plan = "";
    if (e->eeprom[1] == DWDM2_PLAN_RB)
        plan = "-RB";
    else if (e->eeprom[1] != DWDM2_PLAN_N)
        dwdm2_bad_plan(e);
    // Both halves of a module answer the physical module's model.
    const module_row *row = lookup_slot(element_idc(e) % DWDM2_VIRTUAL_OFFSET, element_rev(e));
    snprintf(buf, static_cast<size_t>(size), "%s%s", row->name, plan);
    return 0;
}

void dwdm2_place_span(element *e)
{
    int32_t board = element_idc(e);
    element *sib = detect_element_sibling(e, e->id - 1, board + DWDM2_VIRTUAL_OFFSET, DWDM2_VARIANT_VIRTUAL,
                                          DETECT_PRESENT | DETECT_FORCE_IDC);
    if (sib)
        to_slot(sib)->module_type = board;
}

int dwdm2_slot_plugin(element *e)
{
    int32_t board = element_idc(e);
    // Too low for its span: it stays out, tried each pass, said once.
    if (!span_exists(e, 1)) {
        if (first_said(e, "span"))
            sbmlog(LOG_ERR, nullptr, "%s: I can't fit %d slots to my left!", e->loc.text, 2);
        return -1;
    }
    dwdm2_place_span(e);
    to_slot(e)->portmap_variant = DWDM2_VARIANT_PHYSICAL;
    to_slot(e)->module_type = board;
    return default_slot_plugin(e);
}

int dwdm2_slot_plugout(element *e)
{
    if (e->id > 1)
        remove_element_sibling(e, e->id - 1);
    return default_slot_plugout(e);
}

int dwdm2v_slot_plugin(element *e)
{
    to_slot(e)->portmap_variant = DWDM2_VARIANT_VIRTUAL;
    return default_slot_plugin(e);
}

const PortOps dwdm2_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getPortCode = dwdm2_port_get_port_code;
    return ops;
}();

const port_driver dwdm2_port_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &dwdm2_port_ops};

const port_override dwdm2_overrides[] = {
    {.port = 0, .variant = 0, .code_source = PORT_CODE_FROM_DRIVER, .code = 0, .driver = &dwdm2_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const SlotOps dwdm2_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getModel = dwdm2_slot_get_model;
    return ops;
}();

const ElementOps dwdm2_elem_ops = [] {
    ElementOps ops = default_passive_slot_elem_ops;
    ops.plugin = dwdm2_slot_plugin;
    ops.plugout = dwdm2_slot_plugout;
    return ops;
}();

const ElementOps dwdm2v_elem_ops = [] {
    ElementOps ops = default_passive_slot_elem_ops;
    ops.plugin = dwdm2v_slot_plugin;
    return ops;
}();

}  // namespace

// Access family 1, operation type 15: no registers.
const slot_driver vx520_dwdm2_driver = {
    .reset = 1, .operation_type = 15, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &dwdm2_slot_ops, .elem_ops = &dwdm2_elem_ops,
    .bits = nullptr, .overrides = dwdm2_overrides, .descriptions = nullptr, .firmware = nullptr,
    .dip_rows = nullptr, .dip_count = 0,
    .place_span = dwdm2_place_span,
};

const slot_driver vx520_dwdm2v_driver = {
    .reset = 1, .operation_type = 15, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &dwdm2_slot_ops, .elem_ops = &dwdm2v_elem_ops,
    .bits = nullptr, .overrides = dwdm2_overrides, .descriptions = nullptr, .firmware = nullptr,
    .dip_rows = nullptr, .dip_count = 0, .virtual_slot = true,
};
