// RPC client: credentials, calls and the connection cache.
#pragma once

#include "libwirecall/transport.h"
#include "libwirecall/xmlrpc.h"

void xmlrpc_client_init(void);
void xmlrpc_client_cleanup(void);

// Replaces the credential announced to every server connection before its
// next call ("server.setCred"); on a fault nothing changes.
void xmlrpc_set_credentials(xmlrpc_env *env, const char *fmt, ...);

xmlrpc_value *xmlrpc_client_call(xmlrpc_env *env, const char *host, const char *method, const char *fmt, ...);
xmlrpc_value *xmlrpc_client_call_params(xmlrpc_env *env, const char *host, const char *method,
                                        xmlrpc_value *params);

xmlrpc_conn *xmlrpc_get_conn(xmlrpc_env *env, const char *host);
void xmlrpc_put_conn(xmlrpc_conn *conn);
void xmlrpc_network_fini(void);
