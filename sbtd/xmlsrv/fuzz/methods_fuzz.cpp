// libFuzzer target: decoded parameters fed into the daemon's method groups
// (events, poller, configuration, system, debug), as the server would after
// the deserialiser took them.  The real event ring and its checks of posted
// events stand behind the event group, the real schema library behind the
// configuration group; the store, trees, buses and host are stand-ins
// (store_standins.cpp), and so are the write queue, sync markers and poller.
// Input: a byte that picks the method, then the parameters as they come on
// the wire.  The clock is the manual one; a helper thread moves it on
// whenever a method waits, so a client's long wait ends at once.
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libhearth/clock.h"
#include "libwirecall/server.h"
#include "libwirecall/xmlrpc.h"
#include "sbtd/startup/startup.h"
#include "sbtd/csl/writeq.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct method {
    std::string name;
    xmlrpc_method handler;
    void *user_data;
};
std::vector<method> methods;

constexpr int64_t WAIT_STEP_NS = 3600LL * 1000000000;

// Ends every wait of the manual clock by moving it an hour on.
void ticker(void)
{
    for (;;) {
        if (clock_manual_waiters() > 0)
            clock_manual_advance(WAIT_STEP_NS);
        usleep(100);
    }
}

}  // namespace

// The registry the method groups fill.
void xmlrpc_server_add_method_w_doc(const char *name, xmlrpc_method handler, void *user_data, const char *,
                                    const char *)
{
    methods.push_back({name, handler, user_data});
}

// The stand-in store and server.
int refuse_restricted_caller(xmlrpc_env *, const char *)
{
    return 0;
}
void log_rpc_fault(const char *, const char *, int, const xmlrpc_env *) {}
// No worker threads here: the waits have no peer to lose.
xmlrpc_wait_scope::xmlrpc_wait_scope() {}
xmlrpc_wait_scope::~xmlrpc_wait_scope() {}
xmlrpc_value *systemAuthLoc(xmlrpc_env *env, xmlrpc_value *, void *)
{
    xmlrpc_error(env, "%s/%d: no locations here", __func__, __LINE__);
    return nullptr;
}
void poll_ctl(int) {}
int block_on_writeq(int, int, int *remaining)
{
    *remaining = 0;
    return 0;
}
int sync_add(int kind)
{
    return kind;
}
int sync_wait(int, int)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        struct timespec tod = {1700000000, 0}, mono = {1000, 0};
        clock_manual_start(&tod, &mono);
        eventq_add_methods();
        pollerd_add_methods();
        csl_add_methods();
        system_add_methods();
        debug_add_methods();
        std::thread(ticker).detach();
        return !methods.empty();
    }();
    if (!ready)
        abort();
    if (size < 1)
        return 0;
    const method &m = methods[data[0] % methods.size()];
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *params = nullptr;
    xmlrpc_deserialize(&env, &params, data + 1, size - 1);
    if (!params) {
        xmlrpc_env_clean(&env);
        return 0;
    }
    xmlrpc_value *result = m.handler(&env, params, m.user_data);
    // A handler answers with a value or with a fault, never both or neither.
    if ((result != nullptr) == (env.fault_occurred != 0))
        abort();
    if (result)
        xmlrpc_DECREF(result);
    xmlrpc_DECREF(params);
    xmlrpc_env_clean(&env);
    return 0;
}
