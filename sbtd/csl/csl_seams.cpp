// Least bodies of what the set and get paths call in subsystems still to
// come: there are no magic tables.  They go when their subsystem arrives.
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
