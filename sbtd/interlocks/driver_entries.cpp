// The module drivers' csl_adjust entries around their interlock hooks.
#include "sbtd/interlocks/driver_entries.h"

#include "sbtd/csl/codes.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/slots/vx520_t1e1qz.h"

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
    return hbnqz_Port_csl_adjust(elem, db, ent, set_op);
}

int vx520_t1e1qz_port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op)
{
    return vx520_t1e1qz_chain_csl_adjust(elem, db, ent, set_op, t1e1qz_Port_csl_adjust);
}
