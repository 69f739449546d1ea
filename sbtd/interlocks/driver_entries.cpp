// The module drivers' csl_adjust entries around their interlock hooks.
#include "sbtd/interlocks/driver_entries.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/element.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/interlock.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/rules.h"
#include "sbtd/slots/telecom/vx520_t1e1qz.h"

int vx520_qsfp_port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    int r = qsfp_PrbsGen_csl_adjust(elem, db, ent, set_op);
    if (r == CSL_NOT_HANDLED)
        r = qsfp_PrbsCheck_csl_adjust(elem, db, ent, set_op);
    if (r == CSL_NOT_HANDLED)
        r = qsfp_Port_csl_adjust(elem, db, ent, set_op);
    return r;
}

int vx520_hbnqz_port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    // A copper port restored to its 1000 Mb/s default while set to half
    // duplex goes back to its default full duplex too: the PHYs do not run
    // 1000 Mb/s half duplex.
    constexpr int32_t SPEED_1000 = 4, DUPLEX_FULL = 3;
    bool copper = elem->id == 1 || elem->id == 4;
    if (set_op == SET_OP_RESTORE_DEFAULT && ent->tag == interlock::TAG_SPEED && copper && elem->parent &&
        csl_get_default_int(elem, interlock::TAG_SPEED) == SPEED_1000) {
        uint32_t duplex = 0;
        if (bitGet(elem->parent, PORT_DUPLEX, elem->id, &duplex, GET_OP_ADMIN) != 0)
            return -1;
        if (duplex == 0 && csl_get_default_int(elem, interlock::TAG_DUPLEX) == DUPLEX_FULL)
            csl_insert_int(elem, db, interlock::TAG_DUPLEX, DUPLEX_FULL);
    }
    return hbnqz_Port_csl_adjust(elem, db, ent, set_op);
}

int vx520_t1e1qz_port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return vx520_t1e1qz_chain_csl_adjust(elem, db, ent, set_op, t1e1qz_Port_csl_adjust);
}
