// The poller's methods: poll control, statistics, synchronisation, and the
// per-location rights check offered to clients.
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libwirecall/server.h"

void pollerd_add_methods(void)
{
    xmlrpc_server_add_method_w_doc("system.authLoc", systemAuthLoc, nullptr, "is:Vi",
                                   "Get auth permission for location.");
}
