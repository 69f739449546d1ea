// Tool RPC client start-up, the fault rule, and sbtd's commands that take
// no location: ping, poll control, configuration save and erase, the NVRAM
// log erase, sync markers, the event-queue cookie and the IP interface update.
#include "libtoolrpc/toolrpc.h"

#include "libtoolrpc/rpc_env.h"
#include "libwirecall/client.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

const char *HOST = nullptr;

namespace {

constexpr const char MODULE[] = "rpc-commands";

char *host_copy;  // owned copy behind HOST

// -1 unless the reply is an integer.
int reply_int(xmlrpc_value *reply)
{
    int value = -1;
    if (rpc_is(reply, XMLRPC_TYPE_INT)) {
        rpc_env penv;
        xmlrpc_parse_value(&penv.e, reply, "i", &value);
        if (penv.e.fault_occurred)
            value = -1;
    }
    return value;
}

// Calls `method` without parameters; an integer reply, or -1.
int do_single_rpc_int(const char *method)
{
    rpc_env env;
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, method, "()");
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int value = reply_int(r);
    rpc_release(r);
    return value;
}

// Calls `method` without parameters; a double reply, or -1.0.
double do_single_rpc_double(const char *method)
{
    rpc_env env;
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, method, "()");
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    double value = -1.0;
    if (rpc_is(r, XMLRPC_TYPE_DOUBLE)) {
        rpc_env penv;
        xmlrpc_parse_value(&penv.e, r, "d", &value);
        if (penv.e.fault_occurred)
            value = -1.0;
    }
    rpc_release(r);
    return value;
}

// Calls `method` without parameters; the reply's result (-1 when it is
// empty), its message appended to `sb`.
int do_single_rpc_msg(const char *method, sbuf *sb)
{
    rpc_env env;
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, method, "()");
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int result = -1;
    if (rpc_is(r, XMLRPC_TYPE_ARRAY) && xmlrpc_array_size(&env.e, r) > 0) {
        const char *msg = nullptr;
        xmlrpc_parse_value(&env.e, r, "(is)", &result, &msg);
        rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
        if (msg && sb)
            sbprintf(sb, "%s", msg);
    }
    rpc_release(r);
    return result;
}

}  // namespace

void rpc_fault_check(xmlrpc_env *env, const char *module, const char *func, int line)
{
    if (!env->fault_occurred)
        return;
    const char *text = env->fault_string ? env->fault_string : "";
    // The tools' one console line: it must reach the operator even without sbtd.
    fprintf(stderr, "[%d:%s] XML-RPC Fault: %s:%s:%d %s (%d)\n", static_cast<int>(getpid()),
            program_invocation_short_name, module, func, line, text, env->fault_code);
    // An unreachable sbtd, a refusal and an answer of another shape are all
    // answers from outside, never the tool's own fault: each ends the tool
    // with status 1, also in simulation.  Other threads may still be inside
    // the layer: nothing of the process is torn down under them.
    fflush(stdout);
    fflush(stderr);
    _exit(1);
}

void rpc_init(const char *app)
{
    const char *user = getenv("USER");
    const char *host = getenv("XMLRPC_HOST");
    free(host_copy);
    host_copy = strdup(host ? host : RPC_DEFAULT_HOST);
    SB_ASSERT(host_copy);
    HOST = host_copy;
    xmlrpc_client_init();
    const tool_credential cred = {app, user, 0, 0};
    rpc_set_credential(&cred);
}

void rpc_fini(void)
{
    xmlrpc_client_cleanup();
}

void rpc_set_credential(const tool_credential *cred)
{
    rpc_env env;
    xmlrpc_set_credentials(&env.e, "{s:s,s:s,s:i,s:i}", "app", cred->app ? cred->app : "", "user",
                           cred->user ? cred->user : "", "via", cred->via, "remotely_authed",
                           cred->remotely_authed);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
}

int rpc_ping_noblock(void)
{
    rpc_env env;
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, "server.ping", "()");
    if (env.e.fault_occurred && env.e.fault_code == XMLRPC_FAULT_NETWORK)
        return -1;
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    rpc_release(r);
    return 0;
}

void rpc_poll_control(const char *word)
{
    rpc_env env;
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, "server.pollControl", "(s)", word ? word : "");
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    rpc_release(r);
}

void do_single_rpc(const char *method)
{
    rpc_env env;
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, method, "()");
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    rpc_release(r);
}

void rpc_erase_flash(void)
{
    do_single_rpc("server.eraseFlash");
}

void rpc_erase_startup_config(void)
{
    do_single_rpc("server.eraseConfig");
}

void rpc_save_config(void)
{
    do_single_rpc("server.saveConfig");
}

int rpc_sync_start(int kind)
{
    rpc_env env;
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, "sync.start", "(i)", kind);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int id = reply_int(r);
    rpc_release(r);
    return id;
}

int rpc_sync_wait(int id, int timeout_ms)
{
    rpc_env env;
    xmlrpc_value *r = xmlrpc_client_call(&env.e, HOST, "sync.wait", "(ii)", id, timeout_ms);
    rpc_fault_check(&env.e, MODULE, __func__, __LINE__);
    int gone = reply_int(r);
    rpc_release(r);
    return gone;
}

int rpc_erase_nvram_log(void)
{
    return do_single_rpc_int("server.eraseNvramLog");
}

double rpc_get_event_queue_current_cookie(void)
{
    return do_single_rpc_double("system.getEventQueueCurrentCookie");
}

int rpc_ip_interface_update(sbuf *sb)
{
    return do_single_rpc_msg("system.interfaceUpdate", sb);
}
