// The get shims of the trap capabilities and trap selection of an element,
// which the trap filter reads: an element without a stored selection (or
// without hardware) answers the default traps of its kind.
#include "sbtd/csl/shims.h"

#include "libhearth/hearth.h"
#include "sbtd/core/element.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/traps/traps.h"

#include <cstring>

namespace {

constexpr uint32_t TABLE_TRAP_IF = 48;  // rows indexed by ifIndex

// The chassis, slot or port location the request names, or -1 with the
// complaint for any other table.
int trap_shim_location(const location *loc, location *out, sbuf *message)
{
    if (csl_is_csp_loc(loc)) {
        *out = *loc;
    } else if (loc->table == TABLE_TRAP_IF) {
        loc_from_ifindex(out, loc->idx[0]);
    } else {
        if (message)
            sbprintf(message, "bad location index!\n");
        return -1;
    }
    // A port past its module's ports, or a slot past its chassis's, has no
    // traps to read, stored or in force.
    if (ro_tree && !sane_location(ro_tree, out)) {
        if (message)
            sbprintf(message, "%s: no such location\n", out->text);
        return -1;
    }
    return 0;
}

// Empties the entry's octet string over its whole room and fills in the
// default traps of an element of the location's table.
void trap_shim_defaults(const location *received, csl_entry *entry)
{
    if (!entry->v.d.os) {
        const oid_entry *leaf = oidtree_csl(entry->tag);
        entry->v.d.os = MIB_Array_malloc(leaf->size);
        SB_ASSERT(entry->v.d.os);
    }
    MIB_OctetString *os = entry->v.d.os;
    memset(os->data, 0, os->max_len);
    os->cur_len = 0;
    init_trap_cfg(received->table, os);
}

}  // namespace

int tqsTrapIfTrapsCapsShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message)
{
    location at;
    if (trap_shim_location(loc, &at, message))
        return -1;
    element *e = csl_ro_element(&at);
    if (e) {
        oid_value caps = {};
        caps.os = reinterpret_cast<MIB_OctetString *>(&e->trapif.tqsTrapIfTrapsCaps);
        entry->v.ops->copy(&entry->v.d, &caps);
        return 0;
    }
    if (get_op == GET_OP_OPER)
        return CSL_NO_VALUE;
    trap_shim_defaults(loc, entry);
    return 0;
}

int tqsTrapIfTrapsSelectShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message)
{
    location at;
    if (trap_shim_location(loc, &at, message))
        return -1;
    int r = csl_getting(csl_ro_element(&at), &at, entry, get_op, message);
    if (r == 0 && (!entry->v.d.os || entry->v.d.os->cur_len == 0))
        trap_shim_defaults(loc, entry);
    return r;
}
