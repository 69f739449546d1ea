// Inside the tool RPC layer: a call environment cleaned at the end of its
// scope, and the release of a value that may be absent.
#pragma once

#include "libwirecall/xmlrpc.h"

struct rpc_env {
    xmlrpc_env e;
    rpc_env() { xmlrpc_env_init(&e); }
    ~rpc_env() { xmlrpc_env_clean(&e); }
    rpc_env(const rpc_env &) = delete;
    rpc_env &operator=(const rpc_env &) = delete;
};

inline void rpc_release(xmlrpc_value *v)
{
    if (v)
        xmlrpc_DECREF(v);
}

// True when the value is there and of the type.
inline bool rpc_is(const xmlrpc_value *v, int type)
{
    return v && xmlrpc_value_type(v) == type;
}
