// The test family of the slot-context tests: a remote-managed driver
// record of its own (bits, hooks, element tables, port driver) that takes
// over a module the catalogue bound, as the family drivers will bind them.
#pragma once

#include "sbtd/slots/rm/rm.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/slot_ops.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t SLT_SLOT = 5;
constexpr int SLT_PORTS = 2;
// The test family's switches and states in the driver area of the context.
constexpr uint32_t SLT_DIP = RM_BLOCK + RM_DRIVER_USE;  // 0x01 CPE, 0x02 solo, 0x04 management off
constexpr uint32_t SLT_OPER = SLT_DIP + 1;              // 0x01 user, 0x02 trunk loopback, 0x04 mark, 0x08 peer's mark
constexpr uint8_t SLT_CPE = 0x01, SLT_SOLO = 0x02, SLT_MNG_OFF = 0x04;
constexpr uint8_t SLT_USER_LPBK = 0x01, SLT_TRUNK_LPBK = 0x02, SLT_MARK = 0x04, SLT_PEER_MARK = 0x08;

using slt_bytes = std::vector<uint8_t>;

#define SLT_ROW(f, r, b, k) {.func = (f), .reg = (r), .bit = (b), .idx = 0, .max = 0, .flags = (k), .value = 0}
const BitEntry slt_bits[] = {
    SLT_ROW(SLOT_CPE, SLT_DIP, 0, BIT_KIND_PJUMPER),
    SLT_ROW(SLOT_SOLO, SLT_DIP, 1, BIT_KIND_PJUMPER),
    SLT_ROW(SLOT_MNG_DISABLE, SLT_DIP, 2, BIT_KIND_PJUMPER),
    SLT_ROW(SLOT_USER_LPBK, SLT_OPER, 0, BIT_KIND_POPER),
    SLT_ROW(SLOT_TRUNK_LPBK, SLT_OPER, 1, BIT_KIND_POPER),
    SLT_ROW(224, SLT_OPER, 2, BIT_KIND_POPER),
    SLT_ROW(225, SLT_OPER, 3, BIT_KIND_POPER),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// The windows of the controller, selected on every register path after
// what the backplane driver does (the EEPROM paths are its own).
int slt_select(element *e, uint8_t on)
{
    i2c_cmd c = {I2C_F_WRITE, e->main_devid, 0, 1, TARGET_BACKPLANE, &on};
    return generic_i2c(e, &c) == 1 ? 0 : -1;
}
int slt_con_open(element *e, uint32_t id)
{
    int rc = e->opslo && e->opslo->con_open ? e->opslo->con_open(e, id) : 0;
    return rc != 0 || id != CON_ID_REGS ? rc : slt_select(e, 1);
}
int slt_con_close(element *e, uint32_t id)
{
    if (id == CON_ID_REGS)
        slt_select(e, 0);
    return e->opslo && e->opslo->con_close ? e->opslo->con_close(e, id) : 0;
}

bool slt_allow_reset = true;
int slt_is_config_allowed(element *, element *, int code) { return code != RM_CFG_RESET_ITEM || slt_allow_reset; }
int slt_is_active_trunk_port(element *port) { return port->id == 1; }
element *slt_get_active_trunk_port(element *slot) { return findChild(slot, 1, ELEMENT_PORT, 0); }

const RmHooks slt_hooks = [] {
    RmHooks h{};
    h.IsActiveTrunkPort = slt_is_active_trunk_port;
    h.GetActiveTrunkPort = slt_get_active_trunk_port;
    h.IsConfigAllowed = slt_is_config_allowed;
    h.handshake = rm_slot_handshake;
    return h;
}();
const RmFamily slt_family = {&slt_hooks, nullptr};

const ElementOps slt_slot_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = rm_slot_detect;
    ops.con_open = slt_con_open;
    ops.con_close = slt_con_close;
    ops.is_ready = rm_dflt_slot_is_ready;
    ops.plugin = rm_slot_plugin;
    ops.plugout = rm_slot_plugout;
    ops.firstpoll = rm_slot_firstpoll;
    ops.get_mark = rm_slot_get_mark;
    ops.exec_oneshot_cfg = rm_slot_exec_oneshot_cfg;
    return ops;
}();

const ElementOps slt_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.detect = rm_slot_detect;
    ops.plugin = rm_port_plugin;
    ops.plugout = rm_port_plugout;
    return ops;
}();
const port_driver slt_port_driver = {&slt_port_elem_ops, &default_port_ops};
const port_override slt_overrides[] = {
    {.port = 0, .variant = 0, .code_source = PORT_CODE_OWN_BYTE, .code = 1, .driver = &slt_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const slot_driver slt_driver = [] {
    slot_driver d = dummy_slot_driver;
    d.elem_ops = &slt_slot_ops;
    d.bits = slt_bits;
    d.overrides = slt_overrides;
    d.rm_family = &slt_family;
    return d;
}();

// What the family's own binding will do: its tables on the element (with
// the catalogue row it was bound to, its driver replaced), then its plug-in.
inline bool slt_adopt(element *e, const module_row *row)
{
    plugout_element(e, 0);
    to_slot(e)->row = row;
    to_slot(e)->slot_ops = row->driver->slot_ops;
    e->ops = row->driver->elem_ops;
    BitTableCache *old = e->bits;
    e->bits = bitTableCompile(row->driver->bits, row->name);
    if (old)
        freeBitTableCache(old);
    plugin_element(e, 0);
    return (e->flags & ELEM_PLUGGED_IN) != 0;
}

}  // namespace
