// RPC helpers shared by the tests of locations and configuration sets.
#pragma once

#include "libwirecall/xmlrpc.h"

#include <gtest/gtest.h>

#include <sys/uio.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

struct Env {
    xmlrpc_env env;
    Env() { xmlrpc_env_init(&env); }
    ~Env() { xmlrpc_env_clean(&env); }
    xmlrpc_env *operator&() { return &env; }
};

// Through the bytes of the wire and back, as a value from another process.
inline xmlrpc_value *over_the_wire(xmlrpc_value *v)
{
    Env env;
    iovec *segs = nullptr;
    int n = 0;
    size_t total = 0;
    xmlrpc_serialize(&env, v, &segs, &n, &total);
    EXPECT_FALSE(env.env.fault_occurred);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < n; i++) {
        const uint8_t *p = static_cast<const uint8_t *>(segs[i].iov_base);
        bytes.insert(bytes.end(), p, p + segs[i].iov_len);
    }
    free(segs);
    xmlrpc_value *out = nullptr;
    xmlrpc_deserialize(&env, &out, bytes.data(), bytes.size());
    EXPECT_FALSE(env.env.fault_occurred) << (env.env.fault_string ? env.env.fault_string : "");
    return out;
}
