// sbtd's write queue, allocator report, last super-user check, management
// interface and store lookup, for callcmd and the other tools.  Fault lines
// name this module "rpc-misc.c".
#include "libtoolrpc/toolrpc.h"

#include "libtoolrpc/rpc_env.h"
#include "libwirecall/client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char MODULE[] = "rpc-misc.c";

// An integer reply of a location-bound method.
int located_int(const char *method, const location *loc, bool as_params, const char *func)
{
    // With as_params the location value is itself the parameter list; without it, it is wrapped as
    // the single parameter of a list. The two methods used below differ in this, so the flag must
    // match the method.
    SB_ASSERT(loc);
    rpc_env env;
    xmlrpc_value *l = xmlrpc_build_loc(&env.e, loc);
    rpc_fault_check(&env.e, MODULE, func, __LINE__);
    xmlrpc_value *r = as_params ? xmlrpc_client_call_params(&env.e, HOST, method, l)
                                : xmlrpc_client_call(&env.e, HOST, method, "(V)", l);
    rpc_fault_check(&env.e, MODULE, func, __LINE__);
    int value = -1;
    xmlrpc_parse_value(&env.e, r, "i", &value);
    rpc_fault_check(&env.e, MODULE, func, __LINE__);
    rpc_release(r);
    rpc_release(l);
    return value;
}

}  // namespace

// With a threshold of 0 or more the request is repeated until sbtd answers status 0. A negative
// one asks just once, sending 0 as the threshold, and returns the remaining count whatever the
// status.
int writeq_wait(int timeout_ms, int threshold, int quiet)
{
    int remaining = 0;
    for (;;) {
        // Each round gets a new environment, so nothing from the last call carries over.
        rpc_env env;
        xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, "server.blockOnWriteQ", "(ii)", timeout_ms,
                                             threshold < 0 ? 0 : threshold);
        int status = -1;
        if (!env.e.fault_occurred)
            xmlrpc_parse_value(&env.e, r, "(ii)", &status, &remaining);
        rpc_release(r);
        // A refusal asked again would be refused for ever.
        rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
        if (!quiet) {
            // The carriage return rewrites the same terminal line with each round, and as no
            // newline follows, the flush is what makes the number appear.
            printf("\r%9d", remaining);
            fflush(stdout);
        }
        if (threshold < 0 || status == 0)
            return remaining;
    }
}

int rpc_server_mallinfo(char **text_out, size_t *length_out, char **fault_out)
{
    SB_ASSERT(text_out && length_out);
    *text_out = nullptr;
    *length_out = 0;
    rpc_env env;
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, "server.mallocInfoCommand", "()");
    const void *bytes = nullptr;
    size_t len = 0;
    if (!env.e.fault_occurred)
        xmlrpc_parse_value(&env.e, r, "6", &bytes, &len);
    if (env.e.fault_occurred) {
        rpc_release(r);
        // Only a network fault goes to the common fault check. Other faults are handed back as -1
        // with a heap copy of their text in *fault_out, which the caller frees.
        if (env.e.fault_code == XMLRPC_FAULT_NETWORK)
            rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
        if (fault_out)
            *fault_out = strdup(env.e.fault_string ? env.e.fault_string : "");
        return -1;
    }
    // The extra byte ends the report so that it can be printed as a string; *length_out does not
    // count it. The caller frees the copy.
    char *copy = static_cast<char *>(malloc(len + 1));
    SB_ASSERT(copy);
    if (len)
        memcpy(copy, bytes, len);
    copy[len] = '\0';
    rpc_release(r);
    *text_out = copy;
    *length_out = len;
    return 0;
}

int rpc_is_last_super_user(const location *loc)
{
    return located_int("server.IsLastSuperUser", loc, false, __func__);
}

int rpc_csl_config_exists(const location *loc)
{
    return located_int("system.getCslExists", loc, true, __func__);
}

int rpc_get_if_info(ip_interface *info_out, int mode)
{
    SB_ASSERT(info_out);
    rpc_env env;
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, "system.interfaceGetInfo", "(i)", mode);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    if (!r)
        return -1;
    // sbtd's order, which is not the record's: netmask before broadcast.
    int result = -1, imode = 0, address = 0, netmask = 0, broadcast = 0, gateway = 0;
    xmlrpc_parse_value(&env.e, r, "(iiiiii)", &result, &imode, &address, &netmask, &broadcast, &gateway);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    rpc_release(r);
    // The record is filled whatever the result says, so callers must check the return value before
    // they use it.
    info_out->mode = imode;
    info_out->address = static_cast<uint32_t>(address);
    info_out->netmask = static_cast<uint32_t>(netmask);
    info_out->broadcast = static_cast<uint32_t>(broadcast);
    info_out->gateway = static_cast<uint32_t>(gateway);
    return result;
}
