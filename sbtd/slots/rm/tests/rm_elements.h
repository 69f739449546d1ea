// The RM tests' local and remote records of one module: each a present slot
// with its RM context in memory, and their release with the kit's I2C.
#pragma once

#include "sbtd/slots/rm/rm.h"

#include "sbtd/core/driver.h"
#include "sbtd/core/element.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/registers.h"
#include "simhw/simhw.h"

#include <cstdio>

namespace rm_elements {

// The connection of the remote-managed drivers: one byte at offset 0 of
// the controller puts its windows on the backplane.
inline int select(element *e, uint8_t on)
{
    i2c_cmd c = {I2C_F_WRITE, e->main_devid, 0, 1, TARGET_BACKPLANE, &on};
    return generic_i2c(e, &c) == 1 ? 0 : -1;
}
inline int con_open(element *e, uint32_t) { return select(e, 1); }
inline int con_close(element *e, uint32_t) { return select(e, 0); }

inline const ElementOps ops = [] {
    ElementOps o;
    o.con_open = con_open;
    o.con_close = con_close;
    return o;
}();

struct module_shape {
    int32_t slot;
    uint32_t controller;
    const ElementOps *ops;
    int ports;
    module_row *row;
};

// The record of the module as seen from here (is_remote 0) or from the far end.
inline void make(slot *rec, int32_t is_remote, element *remote_parent, const module_shape &s)
{
    element *x = &rec->me;
    x->type = ELEMENT_SLOT;
    x->parent = x;
    x->id = s.slot;
    x->main_devid = x->xfer_devid = s.controller;
    x->i2c_channel = static_cast<int32_t>(TARGET_BACKPLANE);
    x->i2c_speed = ELEM_SPEED_100;
    x->opslo = &asbt_opslo;
    x->ops = s.ops;
    x->loc.remote = is_remote;
    snprintf(x->loc.text, sizeof x->loc.text, "%d.%d", is_remote ? 2 : 1, s.slot);
    x->remote_parent = remote_parent;
    x->pmem = reallocRegs(nullptr, rm_context_size(s.ports), 8);
    x->flags = ELEM_PRESENT | ELEM_STATE_IN_PMEM;
    rec->row = s.row;
    get_rm(x)[RM_SLOT_NUMBER] = static_cast<uint8_t>(s.slot);
}

// Frees both contexts, and once probed the connections and the I2C layer.
inline void release(element *local, element *remote, bool probed)
{
    for (element *x : {local, remote})
        if (x->pmem)
            freeRegs(x->pmem);
    local->pmem = remote->pmem = nullptr;
    if (probed) {
        con_init();
        mark_poller_thread(false);
        i2c_fini();
        sim_drop_bus_sems();
    }
}

}  // namespace rm_elements
