// Least bodies of what the set and get paths call in subsystems still to
// come: type locking records and locks nothing, restoring defaults restores
// nothing, and meta-MIB variables are not served.  Each goes when its
// subsystem arrives.
#include "sbtd/csl/csl_paths.h"

#include "sbtd/core/element.h"

void csl_set_this_object(csl_array *, element *)
{
}

int csl_match_slot(csl_array *, element *)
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
