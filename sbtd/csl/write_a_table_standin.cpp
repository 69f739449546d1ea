// Until the table-writer registry is linked: a single-table rewrite writes
// nothing.
#include "sbtd/csl/csl_paths.h"

int write_a_table(element_tree *, uint32_t)
{
    return 0;
}
