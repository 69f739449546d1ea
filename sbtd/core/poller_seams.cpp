// Least forms of the services the poller calls whose own files come later:
// the store's plug-in attachment, meta-MIB rows, the system shims and
// table writers, the software-update lock, the interface settings and the
// read-only copies.  Each later file takes its lines from here.
#include "libhearth/netif.h"
#include "sbtd/core/element.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/dhcp_client.h"

#include <cstring>

void csl_plugged_in(element *, int, int)
{
}

void metamib_add_rows(element *, const metamib_var *)
{
}

void metamib_delete_all_rows(element *)
{
}

void metamib_fini(void)
{
}

void init_sys_shims(void)
{
}

void write_tables(element_tree *)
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

int sys_get_if_config_csl(ip_interface *ip)
{
    int32_t mode = DHCP_MODE_STATIC, addr = 0, mask = 0, bcast = 0, gw = 0;
    csl_integer_get(&system_location, 116, &mode, GET_OP_ADMIN);
    csl_integer_get(&system_location, 109, &addr, GET_OP_ADMIN);
    csl_integer_get(&system_location, 110, &mask, GET_OP_ADMIN);
    csl_integer_get(&system_location, 111, &bcast, GET_OP_ADMIN);
    csl_integer_get(&system_location, 115, &gw, GET_OP_ADMIN);
    ip->mode = mode;
    ip->address = static_cast<uint32_t>(addr);
    ip->netmask = static_cast<uint32_t>(mask);
    ip->broadcast = static_cast<uint32_t>(bcast);
    ip->gateway = static_cast<uint32_t>(gw);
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
