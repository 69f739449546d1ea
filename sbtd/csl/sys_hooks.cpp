// The system hook tables: what a committed system setting does besides
// its event.  The first table holds the store's own hooks.
#include "sbtd/csl/csl_paths.h"

int csl_defaults_from_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    csl_defaults_from = entry->v.d.i32;
    return 0;
}

const csl_sys_hook csl_sys_hooks_first[] = {
    {TAG_SYS_DEFAULTS_FROM, csl_defaults_from_hook},
    {0, nullptr},
};

const csl_sys_hook csl_sys_hooks_second[] = {
    {0, nullptr},
};
