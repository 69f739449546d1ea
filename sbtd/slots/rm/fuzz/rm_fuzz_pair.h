// The RM fuzz targets' local and remote records of the module in slot 5,
// their contexts in static memory cleared for every input.
#pragma once

#include "sbtd/slots/rm/rm.h"

#include <cstring>
#include <initializer_list>

// Joins each slot record to a register view, and that view to its context memory, by raw pointers
// into the same object. The pair must therefore stay where it is, and rm_fuzz_pair_reset has to
// run on it before a record is used.
struct rm_fuzz_pair {
    uint8_t local_mem[RM_CONTEXT_SIZE], remote_mem[RM_CONTEXT_SIZE];
    Regs local_regs, remote_regs;
    slot local, remote;
};

inline void rm_fuzz_pair_reset(rm_fuzz_pair &p, module_row *row, uint32_t main_devid)
{
    memset(p.local_mem, 0, sizeof p.local_mem);
    memset(p.remote_mem, 0, sizeof p.remote_mem);
    struct side {
        slot *rec;
        Regs *regs;
        uint8_t *mem;
        int32_t is_remote;
    };
    for (const side &s : {side{&p.local, &p.local_regs, p.local_mem, 0},
                          side{&p.remote, &p.remote_regs, p.remote_mem, 1}}) {
        s.regs->bank = s.mem;
        s.regs->nregs = RM_CONTEXT_SIZE;
        s.regs->width = 8;
        element *x = &s.rec->me;
        x->type = ELEMENT_SLOT;
        x->parent = x;
        x->id = 5;
        x->main_devid = main_devid;
        x->loc.remote = s.is_remote;
        // The remote record points back at the local element and the local one gets null, so the
        // two sides differ in this link too.
        x->remote_parent = s.is_remote ? &p.local.me : nullptr;
        x->pmem = s.regs;
        x->flags = ELEM_STATE_IN_PMEM;
        s.rec->row = row;
    }
}
