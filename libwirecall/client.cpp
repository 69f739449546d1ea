// RPC client: credentials, one exchange, one retry and the connection cache.
#include "libwirecall/client.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "libhearth/hearth.h"
#include "libwirecall/wire_internal.h"

// Process-wide credential: each connection announces the generation it saw.
static std::mutex cred_mutex;
static xmlrpc_value *cred_value;
static std::atomic<uint32_t> cred_generation;  // written under the mutex

// Idle client connections (most recently returned first) and how many exist.
static std::mutex cache_mutex;
static std::condition_variable cache_cond;
static xmlrpc_conn_list idle;
static int n_conns;

static long thread_id()
{
    return static_cast<long>(syscall(SYS_gettid));
}

void xmlrpc_client_init(void)
{
    xmlrpc_limit_init();
    WQ_DEBUG(0, "Starting.\n");
}

void xmlrpc_client_cleanup(void)
{
    WQ_DEBUG(0, "Shutting down.\n");
    xmlrpc_network_fini();
    std::lock_guard<std::mutex> lock(cred_mutex);
    if (cred_value)
        xmlrpc_DECREF(cred_value);
    cred_value = nullptr;
}

void xmlrpc_set_credentials(xmlrpc_env *env, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    xmlrpc_value *v = xmlrpc_build_value_va(env, fmt, ap);
    va_end(ap);
    if (env->fault_occurred || !v)
        return;
    std::lock_guard<std::mutex> lock(cred_mutex);
    if (cred_value)
        xmlrpc_DECREF(cred_value);
    cred_value = v;
    cred_generation++;
}

// The socket waits are cancellation points: a thread cancelled in them
// unwinds through these holders, which give back what the exchange holds.
namespace {

struct value_hold {
    xmlrpc_value *v;
    ~value_hold() { xmlrpc_DECREF(v); }
};
struct conn_hold {
    xmlrpc_conn *conn;  // none once given back the usual way
    ~conn_hold()
    {
        if (conn) {
            xmlrpc_close_conn(conn);  // a reply may still be on its way
            xmlrpc_put_conn(conn);
        }
    }
};

struct segments_hold {
    iovec *segments;
    const iovec *room;  // the caller's own, not freed
    ~segments_hold()
    {
        if (segments != room)
            free(segments);
    }
};

}  // namespace

// One request and its reply on `conn`.
static xmlrpc_value *make_call(xmlrpc_env *env, xmlrpc_conn *conn, const char *method, xmlrpc_value *params)
{
    xmlrpc_value *request = xmlrpc_build_value(env, "(sV)", method, params);
    if (env->fault_occurred)
        return nullptr;
    value_hold hold{request};
    {
        iovec room[SEGMENT_ROOM];
        iovec *segments = nullptr;
        int count = 0;
        size_t total = 0;
        serialize_into(env, request, room, SEGMENT_ROOM, &segments, &count, &total);
        segments_hold segments_held{segments, room};
        if (!env->fault_occurred)
            conn->transport->send(env, conn, segments, count, static_cast<int>(total));
    }

    xmlrpc_value *reply = nullptr;
    if (!env->fault_occurred) {
        conn->len = 0;
        conn->transport->recv(env, conn);
    }
    if (!env->fault_occurred)
        xmlrpc_deserialize(env, &reply, conn->buf, conn->len);
    conn->len = 0;

    xmlrpc_value *result = nullptr;
    int ok = 0;
    const char *text = nullptr;
    if (!env->fault_occurred)
        xmlrpc_parse_value(env, reply, "(bsV)", &ok, &text, &result);
    if (!env->fault_occurred) {
        if (!ok) {
            xmlrpc_error(env, "%s/%d: Remote error: %s", __func__, __LINE__, text);
            result = nullptr;
        } else {
            xmlrpc_INCREF(result);
        }
    } else {
        result = nullptr;
    }
    if (reply)
        xmlrpc_DECREF(reply);
    return result;
}

// Announces the current credential when this connection has not yet.  A
// connection whose announcement failed is never used for a call, so that no
// call runs under a credential other than the current one.
static void announce(xmlrpc_env *env, xmlrpc_conn *conn)
{
    // Announced already, the case of almost every call: no lock needed.
    if (conn->generation == cred_generation.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(cred_mutex);
    if (conn->generation == cred_generation || !cred_value)
        return;
    xmlrpc_value *r = make_call(env, conn, "server.setCred", cred_value);
    if (r)
        xmlrpc_DECREF(r);
    conn->generation = env->fault_occurred ? 0 : cred_generation.load();
}

xmlrpc_value *xmlrpc_client_call_params(xmlrpc_env *env, const char *host, const char *method,
                                        xmlrpc_value *params)
{
    SB_ASSERT(host);
    SB_ASSERT_TEXT(method, "call");
    SB_ASSERT(params);
    if (env->fault_occurred)
        return nullptr;
    WQ_DEBUG(1, "call %s --> %s\n", host, method);
    xmlrpc_conn *conn = xmlrpc_get_conn(env, host);
    if (!conn)
        return nullptr;
    conn_hold held{conn};

    xmlrpc_value *result = nullptr;
    for (int attempt = 0; attempt < 2; attempt++) {
        announce(env, conn);
        if (!env->fault_occurred)
            result = make_call(env, conn, method, params);
        if (!env->fault_occurred || env->fault_code != XMLRPC_FAULT_NETWORK || attempt > 0)
            break;
        sleep(1);
        xmlrpc_env_clean(env);
        xmlrpc_env_init(env);
        conn->generation = 0;
        conn->len = 0;
        conn->transport->reconnect(env, conn);
        if (env->fault_occurred)
            break;
    }
    // After a time-out a late reply may still arrive: the socket is spent.
    if (env->fault_occurred && env->fault_code == XMLRPC_FAULT_NETWORK)
        xmlrpc_close_conn(conn);
    held.conn = nullptr;
    xmlrpc_put_conn(conn);
    return result;
}

xmlrpc_value *xmlrpc_client_call(xmlrpc_env *env, const char *host, const char *method, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    xmlrpc_value *params = xmlrpc_build_value_va(env, fmt, ap);
    va_end(ap);
    if (env->fault_occurred)
        return nullptr;
    value_hold hold{params};
    return xmlrpc_client_call_params(env, host, method, params);
}

xmlrpc_conn *xmlrpc_get_conn(xmlrpc_env *env, const char *host)
{
    std::unique_lock<std::mutex> lock(cache_mutex);
    for (;;) {
        for (xmlrpc_conn *c = idle.first; c; c = c->next) {
            WQ_DEBUG(1, "host %s, %s\n", host, c->address);
            if (strcmp(c->address, host) == 0) {
                conn_list_remove(&idle, c);
                WQ_DEBUG(1, "%ld: Reusing cached connection to %s (n connections %d)\n", thread_id(), host,
                         n_conns);
                return c;
            }
        }
        int limit = xmlrpc_limit_get(XMLRPC_LIMIT_CLIENTS);
        if (n_conns < limit || n_conns < 1)
            break;
        if (xmlrpc_conn *oldest = idle.last) {
            conn_list_remove(&idle, oldest);
            xmlrpc_free_conn(oldest);
            n_conns--;
            if (n_conns < limit)
                break;
            continue;
        }
        WQ_DEBUG(1, "%ld: Retry; no connection slot available.\n", thread_id());
        cache_cond.wait(lock);
    }
    // The slot is taken now; connecting happens outside the lock so that one
    // slow server does not hold up callers of the others.
    n_conns++;
    WQ_DEBUG(1, "%ld: Connecting to %s... (n connections %d)\n", thread_id(), host, n_conns);
    lock.unlock();
    xmlrpc_conn *conn = xmlrpc_connect(env, host);
    if (!conn) {
        lock.lock();
        n_conns--;
        cache_cond.notify_one();
    }
    return conn;
}

void xmlrpc_put_conn(xmlrpc_conn *conn)
{
    std::lock_guard<std::mutex> lock(cache_mutex);
    if (conn->fd < 0) {
        xmlrpc_free_conn(conn);
        n_conns--;
    } else {
        conn_list_push_front(&idle, conn);
    }
    cache_cond.notify_one();
}

void xmlrpc_network_fini(void)
{
    std::lock_guard<std::mutex> lock(cache_mutex);
    while (xmlrpc_conn *c = idle.first) {
        conn_list_remove(&idle, c);
        xmlrpc_free_conn(c);
        n_conns--;
    }
    cache_cond.notify_all();
}
