// Least forms of the services the poller calls whose own files come later:
// the store's plug-in attachment, the system shims, the software-update
// lock and the read-only copies.  Each later file takes its lines from here.
#include "sbtd/core/element.h"
#include "sbtd/core/seams.h"

void csl_plugged_in(element *, int, int)
{
}

void init_sys_shims(void)
{
}

void tqs_source_fini(void)
{
}

void updateSwInit(void)
{
}

int updateSwIsLocked(void)
{
    return 0;
}

// ---- read-only copies: an empty tree is published every pass --------------------------------

void copyTreeInit(void)
{
    poller_tree = alloc_element_tree();
    ro_tree = alloc_element_tree();
}

void copyTreeFini(void)
{
    destroySbtnixTree(ro_tree);
    ro_tree = nullptr;
    destroySbtnixTree(poller_tree);
    poller_tree = nullptr;
}

void copySbtnixTree(element_tree **out, element_tree *)
{
    *out = alloc_element_tree();
}

void destroySbtnixTree(element_tree *tree)
{
    if (tree)
        free_element_tree(tree);
}
