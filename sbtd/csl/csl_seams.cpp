// Least bodies of what the set and get paths call in subsystems still to
// come: there are no magic tables, and meta-MIB variables are not served.
// Each goes when its subsystem arrives.
#include "sbtd/csl/csl_paths.h"

#include "sbtd/core/element.h"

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
