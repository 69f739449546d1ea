// The 16-channel DWDM multiplexer and demultiplexer (board ids 337 and 338,
// vx520_dwdm_driver): passive modules of one slot whose EEPROM byte 1 names
// the channel band.  Ports 1-16 carry channels 21-36 (band "R", byte 1 202)
// or 43-58 (band "B", 203); port 17 is the common port.  No registers.
#include "libhearth/hearth.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"

#include <syslog.h>

#include <cstdio>

namespace {

constexpr uint8_t DWDM_BAND_RED = 202;    // EEPROM byte 1
constexpr uint8_t DWDM_BAND_BLUE = 203;
constexpr int32_t DWDM_RED_BASE = 320;    // port p: channel 20 + p
constexpr int32_t DWDM_BLUE_BASE = 342;   // port p: channel 42 + p
constexpr int32_t CODE_PASSIVE_SC = 198;  // the common port

int dwdm_port_get_port_code(element *e, int32_t *value)
{
    element *sl = e->parent;
    const module_row *row = to_slot(sl)->row;
    if (row && e->id == row->ports) {
        *value = CODE_PASSIVE_SC;
        return 0;
    }
    switch (sl->eeprom[1]) {
    case DWDM_BAND_RED:
        *value = DWDM_RED_BASE + e->id;
        break;
    case DWDM_BAND_BLUE:
        *value = DWDM_BLUE_BASE + e->id;
        break;
    default:
        sbmlog(LOG_ERR, nullptr, "At %s invalid port 1 type in the eeprom", sl->loc.text);
        *value = 0;
        break;
    }
    return 0;
}

int dwdm_slot_get_model(element *e, char *buf, int size)
{
    if (size <= 0)
        return 0;
    const char *band = "";
    if (e->eeprom[1] == DWDM_BAND_RED)
        band = "-R";
    else if (e->eeprom[1] == DWDM_BAND_BLUE)
        band = "-B";
    else
        sbmlog(LOG_ERR, nullptr, "At %s invalid port 1 type in the eeprom", e->loc.text);
    snprintf(buf, static_cast<size_t>(size), "%s%s", e->model_name ? e->model_name : "", band);
    return 0;
}

const PortOps dwdm_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getPortCode = dwdm_port_get_port_code;
    return ops;
}();

const port_driver dwdm_port_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &dwdm_port_ops};

const port_override dwdm_overrides[] = {
    {.port = 0, .variant = 0, .code_source = PORT_CODE_FROM_DRIVER, .code = 0, .driver = &dwdm_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const SlotOps dwdm_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getModel = dwdm_slot_get_model;
    return ops;
}();

}  // namespace

// Access family 1, operation type 15: no registers.
const slot_driver vx520_dwdm_driver = {
    .reset = 1, .operation_type = 15, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &dwdm_slot_ops, .elem_ops = &default_passive_slot_elem_ops,
    .bits = nullptr, .overrides = dwdm_overrides, .descriptions = nullptr, .firmware = nullptr,
    .dip_rows = nullptr, .dip_count = 0,
};
