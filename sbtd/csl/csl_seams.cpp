// Least bodies of what the set and get paths call in subsystems still to
// come: type locking records and locks nothing, the sticky path is the
// generic one, there are no magic tables, and meta-MIB variables are not
// served.  Each goes when its subsystem arrives.
#include "sbtd/csl/csl_paths.h"

#include "sbtd/core/element.h"

void csl_set_this_object(csl_array *, element *)
{
}

int csl_match_slot(csl_array *, element *)
{
    return 0;
}

int cslShimStickySet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    return csl_setting(csl_ro_element(loc), loc, entry, set_op, message);
}

int csl_magic_table(const location *)
{
    return 0;
}

int csl_flush_table(const csl_entry *, const location *, csl_array *, int, sbuf *)
{
    return 0;
}

int csl_metamib_setting(const location *, csl_entry *, int, sbuf *)
{
    return CSL_REFUSED;
}

int csl_metamib_getting(const location *, csl_entry *, int, sbuf *)
{
    return CSL_NO_VALUE;
}

int metamib_set_value(element *, uint32_t, const oid_value *, int)
{
    return CSL_REFUSED;
}

int metamib_get_value(element *, uint32_t, oid_value *, int)
{
    return CSL_NO_VALUE;
}
