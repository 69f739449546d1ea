// Least bodies of what the set and get paths call in subsystems still to
// come: type locking records and locks nothing, restoring defaults restores
// nothing, and there are no magic tables.  Each goes when its subsystem
// arrives.
#include "sbtd/csl/csl_paths.h"

#include "sbtd/core/element.h"

void csl_set_this_object(csl_array *, element *)
{
}

int csl_match_slot(csl_array *, element *)
{
    return 0;
}

int csl_magic_table(const location *)
{
    return 0;
}

int csl_flush_table(const csl_entry *, const location *, csl_array *, int, sbuf *)
{
    return 0;
}
