// RPC server: the method table, the epoll loop that accepts connections, one
// worker thread per connection, credentials and an orderly stop.
#include "libwirecall/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "libwirecall/wire_internal.h"

// Live workers, and so connections, at most; one more is closed at once.
#define SERVER_MAX_THREADS 128
// Restricted peers (local ones the kernel names as a user other than root
// or this process's own, and tcp peers, whom nothing names) hold a small
// share of the workers, at most RESTRICTED_PER_USER of it per local user or
// per remote host, and the last workers stay for root and this process's
// user, so that no crowd of connections locks out the system's own tools.
constexpr int RESTRICTED_PER_USER = 16;
constexpr int RESTRICTED_ALL = 32;
constexpr int TRUSTED_RESERVE = 32;
// A restricted peer's connection that completes no request this long is
// closed.
constexpr int IDLE_TIMEOUT_DEFAULT_MS = 60 * 1000;
// The longest a stop waits for workers still sending a reply: well within
// the grace a supervisor gives before it kills the process.
constexpr int STOP_DRAIN_LONGEST_MS = 10 * 1000;
// Refusals of restricted peers are logged at most this often.
constexpr int64_t REFUSAL_LOG_PERIOD_MS = 60 * 1000;
// A worker's stack: a handler and the library's own frames, not the 8 MiB
// default reservation, which a few hundred connections would multiply into
// a 32-bit address space.
constexpr size_t WORKER_STACK_BYTES = 512 * 1024;
// Pause of the loop after an accept ran out of descriptors: the connection
// stays queued and the listener readable, so accepting again at once would
// only spin.  Doubles per failed pass up to the longest.
constexpr int ACCEPT_BACKOFF_FIRST_MS = 10;
constexpr int ACCEPT_BACKOFF_LONGEST_MS = 1000;
// Connections taken off a listener's queue in one pass of the loop, and
// how often finished workers are reaped meanwhile.
constexpr int ACCEPT_BATCH = 1024;
constexpr int REAP_EVERY = 64;

struct server_worker {
    server_worker *next;
    xmlrpc_env env;
    pthread_t thread;
    xmlrpc_conn *conn;
    xmlrpc_value *cred;  // one reference, or none
    std::atomic<int> finished;
    int requests;
    bool watched;                // its connection is in the hang-up set
    std::atomic<int> abandoned;  // its peer went away or the server stops
};

struct method_rec {
    xmlrpc_method handler;
    stat_rec stat;
};

// Looked up by the request's name without making a copy of it.
struct name_hash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using method_table = std::unordered_map<std::string, method_rec *, name_hash, std::equal_to<>>;

static std::mutex server_mutex;  // listener list and each accept
static std::atomic<int> stop_flag;
static int epoll_fd = -1;
// Workers' connections, watched for their peer going away; itself one
// source of epoll_fd, the one without a data pointer.
static int hangup_fd = -1;
static std::atomic<int> idle_timeout_ms{IDLE_TIMEOUT_DEFAULT_MS};
static std::atomic<int> n_workers;
static server_worker *workers;  // newest first; only the loop thread touches it
static xmlrpc_conn_list listeners;
static method_table *methods;
static thread_local server_worker *current_worker;
// A line this thread may log past the limit of lines of calls: one a check
// of its own let through.  Cleared before each request.
static thread_local int line_passes;

// ---- methods -------------------------------------------------------------------------------

void xmlrpc_server_add_method_w_doc(const char *name, xmlrpc_method handler, void *user_data, const char *,
                                    const char *)
{
    SB_ASSERT_TEXT(!user_data, "user_data");
    SB_ASSERT(methods);
    SB_BUG(methods->count(name));
    auto *m = new (std::nothrow) method_rec;
    if (m) {
        try {
            (*methods)[name] = m;
        } catch (const std::bad_alloc &) {
            delete m;
            m = nullptr;
        }
    }
    if (!m) {
        sbmlog(LOG_ERR, nullptr, "Out of memory registering method %s\n", name);
        return;
    }
    m->handler = handler;
    stat_rec_init(&m->stat, name);
}

xmlrpc_value *xmlrpc_call(xmlrpc_env *env, const char *name, xmlrpc_value *params)
{
    method_rec *m = nullptr;
    if (methods) {
        auto it = methods->find(name);
        if (it != methods->end())
            m = it->second;
    }
    if (!m) {
        xmlrpc_error(env, "%s/%d: No such method named '%s'", __func__, __LINE__, name);
        return nullptr;
    }
    stat_rec_start(&m->stat);
    xmlrpc_value *result = m->handler(env, params, nullptr);
    stat_rec_record(&m->stat);
    if (env->fault_occurred && result) {
        xmlrpc_DECREF(result);
        result = nullptr;
    }
    return result;
}

static xmlrpc_value *get_thread_info(xmlrpc_env *env, xmlrpc_value *, void *)
{
    return xmlrpc_build_value(env, "(ii)", n_workers.load(), SERVER_MAX_THREADS);
}

static xmlrpc_value *set_cred(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    server_worker *w = current_worker;
    if (!w) {
        xmlrpc_error(env, "%s/%d: no connection", __func__, __LINE__);
        return nullptr;
    }
    const xmlrpc_peer &peer = w->conn->peer;
    if (peer.verified && !peer.trusted) {
        // The caller keeps the identity the kernel gave it.
        if (xmlrpc_peer_line_due(&peer, XMLRPC_LINE_CREDENTIAL))
            sbmlog(6, nullptr, "Ignoring credential announced by uid %u\n", peer.uid);
    } else {
        xmlrpc_INCREF(params);
        if (w->cred)
            xmlrpc_DECREF(w->cred);
        w->cred = params;
    }
    return xmlrpc_build_value(env, "i", 1);
}

void xmlrpc_get_credentials(xmlrpc_env *env, const char *fmt, ...)
{
    server_worker *w = current_worker;
    if (!w) {
        xmlrpc_error(env, "%s/%d: no connection", __func__, __LINE__);
        return;
    }
    if (!w->cred) {
        xmlrpc_error(env, "%s/%d: no credentials", __func__, __LINE__);
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    xmlrpc_parse_value_va(env, w->cred, fmt, ap);
    va_end(ap);
}

int xmlrpc_get_peer(xmlrpc_peer *peer)
{
    if (!current_worker)
        return -1;
    *peer = current_worker->conn->peer;
    return 0;
}

// ---- lines a peer can repeat at will -------------------------------------------------------

namespace {

constexpr int64_t PEER_LINE_PERIOD_MS = 60 * 1000;
constexpr int PEER_LINE_USERS = 32;  // users followed one by one

constexpr const char *PEER_LINE_WHAT[XMLRPC_LINE_KINDS] = {
    "ignored credentials", "refused calls", "faulty calls", "calls without a credential", "denied changes",
    "lines of calls"};

struct peer_line_row {
    bool used;
    bool shared;    // the row of every user beyond the table
    bool verified;  // uid comes from the kernel; unverified peers share one row
    uint32_t uid;
    int64_t logged_ms[XMLRPC_LINE_KINDS];  // the last line of each kind
    int held[XMLRPC_LINE_KINDS];           // lines held back since
    int64_t last_ms;                       // the row's newest line
};

std::mutex peer_line_mutex;
peer_line_row peer_lines[PEER_LINE_USERS];
peer_line_row peer_lines_beyond;

void peer_line_row_start(peer_line_row &r, const xmlrpc_peer &peer, bool shared)
{
    r = {};
    r.used = true;
    r.shared = shared;
    r.verified = peer.verified != 0;
    r.uid = peer.uid;
    for (int64_t &at : r.logged_ms)
        at = INT64_MIN;
}

// The peer's row, made when it has none: a row never used, else the one
// that wrote last longest ago once its lines' period is over (what it held
// back then goes unreported).  While every row is within its period the
// users beyond the table share one row: a full table never hands a user a
// fresh period, however many users take turns.
peer_line_row &peer_line_row_of(const xmlrpc_peer &peer, int64_t now)
{
    peer_line_row *free_row = nullptr, *oldest = &peer_lines[0];
    for (peer_line_row &r : peer_lines) {
        if (r.used && r.verified == (peer.verified != 0) && (!r.verified || r.uid == peer.uid))
            return r;
        if (!r.used && !free_row)
            free_row = &r;
        if (r.last_ms < oldest->last_ms)
            oldest = &r;
    }
    if (!free_row && now - oldest->last_ms < PEER_LINE_PERIOD_MS) {
        if (!peer_lines_beyond.used)
            peer_line_row_start(peer_lines_beyond, peer, true);
        return peer_lines_beyond;
    }
    peer_line_row &r = free_row ? *free_row : *oldest;
    peer_line_row_start(r, peer, false);
    return r;
}

}  // namespace

int xmlrpc_peer_line_due(const xmlrpc_peer *peer, int kind)
{
    SB_ASSERT(kind >= 0 && kind < XMLRPC_LINE_KINDS);
    const int64_t now = clock_monotonic_ms();
    int held = 0;
    bool shared = false;
    {
        std::lock_guard<std::mutex> lock(peer_line_mutex);
        peer_line_row &r = peer_line_row_of(*peer, now);
        if (r.logged_ms[kind] != INT64_MIN && now - r.logged_ms[kind] < PEER_LINE_PERIOD_MS) {
            r.held[kind]++;
            return 0;
        }
        held = r.held[kind];
        shared = r.shared;
        r.held[kind] = 0;
        r.logged_ms[kind] = now;
        r.last_ms = now;
    }
    // Logged outside the lock: the log hook comes back here.
    if (held) {
        char who[48] = "unverified peers";
        if (shared)
            snprintf(who, sizeof who, "users beyond the %d followed", PEER_LINE_USERS);
        else if (peer->verified)
            snprintf(who, sizeof who, "uid %u", static_cast<unsigned>(peer->uid));
        line_passes = 1;
        sbmlog(LOG_WARNING, nullptr, "%d more %s of %s were not logged\n", held, PEER_LINE_WHAT[kind], who);
    }
    line_passes = 1;
    return 1;
}

void xmlrpc_peer_lines_forget(void)
{
    std::lock_guard<std::mutex> lock(peer_line_mutex);
    for (peer_line_row &r : peer_lines)
        r = {};
    peer_lines_beyond = {};
}

int xmlrpc_caller_line_due(void)
{
    const server_worker *w = current_worker;
    if (!w || w->conn->peer.trusted)
        return 1;
    if (line_passes) {
        line_passes = 0;
        return 1;
    }
    int due = xmlrpc_peer_line_due(&w->conn->peer, XMLRPC_LINE_LOGGED);
    line_passes = 0;  // the pass was this line's
    return due;
}

static int worker_abandoned(void)
{
    return stop_flag || (current_worker && current_worker->abandoned);
}

xmlrpc_wait_scope::xmlrpc_wait_scope()
{
    if (!current_worker)
        return;
    clock_set_wait_abandon_check(worker_abandoned);
    active = true;
}

xmlrpc_wait_scope::~xmlrpc_wait_scope()
{
    if (active)
        clock_set_wait_abandon_check(nullptr);
}

void xmlrpc_server_set_idle_timeout(int ms)
{
    idle_timeout_ms = ms;
}

// ---- set-up and tear-down ------------------------------------------------------------------

static void on_sigint(int)
{
    stop_flag = 1;
}

void xmlrpc_server_init(void)
{
    xmlrpc_limit_init();
    WQ_DEBUG(0, "initializing!\n");
    struct sigaction sa{};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGINT, &sa, nullptr)) {
        perror("sigaction");
        exit(1);
    }
    methods = new (std::nothrow) method_table;
    if (!methods) {
        perror("creating method table");
        exit(1);
    }
    try {
        methods->reserve(100);
    } catch (const std::bad_alloc &) {
        // It grows on demand instead.
    }
    xmlrpc_server_add_method_w_doc("server.getThreadInfo", get_thread_info, nullptr, ":ii",
                                   "Get inuse and max thread count for xml/rpc library.");
    xmlrpc_server_add_method_w_doc("server.setCred", set_cred, nullptr, "V:i", "Set user credentials.");
    stop_flag = 0;
    epoll_fd = epoll_create(5);
    if (epoll_fd < 0) {
        perror("creating epoll descriptor");
        exit(1);
    }
    hangup_fd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    if (hangup_fd < 0 || epoll_ctl(epoll_fd, EPOLL_CTL_ADD, hangup_fd, &ev)) {
        perror("creating epoll descriptor");
        exit(1);
    }
}

void xmlrpc_server_fini(void)
{
    WQ_DEBUG(0, "finishing up!\n");
    if (methods) {
        for (auto &[name, m] : *methods) {
            stat_rec_fini(&m->stat);
            delete m;
        }
        delete methods;
        methods = nullptr;
    }
    if (hangup_fd >= 0)
        close(hangup_fd);
    hangup_fd = -1;
    if (epoll_fd >= 0)
        close(epoll_fd);
    epoll_fd = -1;
}

void xmlrpc_server_stop(void)
{
    WQ_DEBUG(0, "stopping server\n");
    stop_flag = 1;
}

// ---- listeners -------------------------------------------------------------------------------

void xmlrpc_listen_on(xmlrpc_env *env, const char *list)
{
    for (const char *p = list; !env->fault_occurred;) {
        const char *comma = strchr(p, ',');
        char *one = strndup(p, comma ? static_cast<size_t>(comma - p) : strlen(p));
        if (!one) {
            xmlrpc_error(env, "%s/%d: memory allocation failed", __func__, __LINE__);
            break;
        }
        xmlrpc_conn *l = xmlrpc_listen(env, one);
        if (l) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.ptr = l;
            if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, l->fd, &ev)) {
                xmlrpc_error(env, "%s/%d: Unable to add %s: %m\n", __func__, __LINE__, one);
                xmlrpc_free_conn(l);
            } else {
                std::lock_guard<std::mutex> lock(server_mutex);
                conn_list_push_front(&listeners, l);
                WQ_DEBUG(0, "Listening on %s\n", one);
            }
        }
        free(one);
        if (!comma)
            break;
        p = comma + 1;
    }
}

void xmlrpc_stop_listening_on(xmlrpc_env *env, const char *address)
{
    std::lock_guard<std::mutex> lock(server_mutex);
    int found = 0;
    for (xmlrpc_conn *l = listeners.first; l; l = l->next) {
        if (l->fd >= 0 && strcmp(l->address, address) == 0) {
            epoll_ctl(epoll_fd, EPOLL_CTL_DEL, l->fd, nullptr);
            xmlrpc_close_conn(l);  // the loop frees it
            found++;
        }
    }
    if (!found)
        xmlrpc_error(env, "%s/%d: No such connection '%s'\n", __func__, __LINE__, address);
}

// Frees closed listeners, or all of them.
static void free_listeners(bool all)
{
    std::lock_guard<std::mutex> lock(server_mutex);
    xmlrpc_conn *next = nullptr;
    for (xmlrpc_conn *l = listeners.first; l; l = next) {
        next = l->next;
        if (all || l->fd < 0) {
            conn_list_remove(&listeners, l);
            xmlrpc_free_conn(l);
        }
    }
}

// ---- workers ---------------------------------------------------------------------------------

static void send_reply(server_worker *w, xmlrpc_env *env, xmlrpc_value *result)
{
    char *text = env->fault_occurred ? env->fault_string : nullptr;
    int ok = !env->fault_occurred;
    env->fault_string = nullptr;
    env->fault_occurred = 0;
    env->fault_code = 0;

    xmlrpc_value *empty = nullptr;
    if (!result)
        result = empty = xmlrpc_build_value(env, "()");
    xmlrpc_value *reply = xmlrpc_build_value(env, "(bsV)", ok, text ? text : "", result);
    SB_ASSERT_TEXT(!env->fault_occurred, "env->fault_occurred");
    iovec room[SEGMENT_ROOM];
    iovec *segments = nullptr;
    int count = 0;
    size_t total = 0;
    serialize_into(env, reply, room, SEGMENT_ROOM, &segments, &count, &total);
    if (!env->fault_occurred)
        w->conn->transport->send(env, w->conn, segments, count, static_cast<int>(total));
    if (text)
        WQ_DEBUG(0, "send reply: %d bytes, err: %s", static_cast<int>(total), text);
    if (segments != room)
        free(segments);
    xmlrpc_DECREF(reply);
    if (empty)
        xmlrpc_DECREF(empty);
    free(text);
}

// No thread is cancelled in the middle of a C++ frame: the stop ends the
// wait for a request by ending the connection's input, and the stop or the
// peer going away ends a handler's wait inside an xmlrpc_wait_scope.
static void *handle_client(void *arg)
{
    auto *w = static_cast<server_worker *>(arg);
    current_worker = w;
    if (thread_crash_stack() != 0)
        sbmlog(LOG_WARNING, nullptr, "RPC worker without a crash stack: %m\n");
    xmlrpc_env *env = &w->env;
    WQ_DEBUG(1, "client thread %p starting\n", static_cast<void *>(w));
    while (!env->fault_occurred && !stop_flag) {
        line_passes = 0;
        w->conn->len = 0;
        if (!w->conn->peer.trusted)
            xmlrpc_conn_request_deadline(w->conn, idle_timeout_ms);
        w->conn->transport->recv(env, w->conn);  // the stop ends this wait
        if (!w->conn->peer.trusted) {
            xmlrpc_conn_request_deadline(w->conn, -1);
            w->conn->timeout = idle_timeout_ms;
        }
        xmlrpc_value *request = nullptr, *result = nullptr;
        if (!env->fault_occurred) {
            xmlrpc_deserialize(env, &request, w->conn->buf, w->conn->len);
            if (!env->fault_occurred && !request)
                xmlrpc_error(env, "%s/%d: INTERNAL ERROR: what, no data? (NULL is not good!)", __func__, __LINE__);
        }
        w->conn->len = 0;
        if (env->fault_occurred)
            break;
        const char *name = nullptr;
        xmlrpc_value *params = nullptr;
        xmlrpc_parse_value(env, request, "(sV)", &name, &params);
        if (!env->fault_occurred && !params)
            xmlrpc_error(env, "%s/%d: INTERNAL ERROR: what, no parameters? (NULL is not good!)", __func__,
                         __LINE__);
        if (!env->fault_occurred)
            result = xmlrpc_call(env, name, params);
        send_reply(w, env, result);
        if (env->fault_occurred && env->fault_code != XMLRPC_FAULT_NETWORK) {
            // The reply itself could not go (too large): say so instead.
            send_reply(w, env, nullptr);
        }
        w->requests++;
        xmlrpc_DECREF(request);
        if (result)
            xmlrpc_DECREF(result);
    }
    w->finished = 1;
    WQ_DEBUG(1, "client thread %p exiting after %d requests\n", static_cast<void *>(w), w->requests);
    return nullptr;
}

// A local peer that may not speak for others holds its own name; none when
// memory runs out.
static xmlrpc_value *own_credential(const xmlrpc_peer &peer)
{
    char buf[1024], number[16];
    passwd pw, *found = nullptr;
    const char *user = number;
    if (getpwuid_r(peer.uid, &pw, buf, sizeof buf, &found) == 0 && found)
        user = found->pw_name;
    else
        snprintf(number, sizeof number, "%u", peer.uid);
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *v = xmlrpc_build_value(&env, "{s:s,s:s,s:i,s:i}", "app", "", "user", user, "via", 0,
                                         "remotely_authed", 0);
    xmlrpc_env_clean(&env);
    return v;
}

// Starts the connection's worker, or closes the connection; 0 or -1.
static int start_worker(xmlrpc_conn *conn)
{
    auto *w = new (std::nothrow) server_worker{};
    if (!w) {
        sbmlog(LOG_ERR, nullptr, "Out of memory for a new RPC connection\n");
        xmlrpc_free_conn(conn);
        return -1;
    }
    xmlrpc_env_init(&w->env);
    if (xmlrpc_conn_ready(&w->env, conn)) {
        sbmlog(LOG_ERR, nullptr, "Out of memory for a new RPC connection\n");
        xmlrpc_env_clean(&w->env);
        xmlrpc_free_conn(conn);
        delete w;
        return -1;
    }
    w->conn = conn;
    if (!conn->peer.trusted)
        conn->timeout = idle_timeout_ms;
    if (conn->peer.verified && !conn->peer.trusted) {
        w->cred = own_credential(conn->peer);
        if (!w->cred) {
            sbmlog(LOG_ERR, nullptr, "Out of memory for a new RPC connection\n");
            xmlrpc_free_conn(conn);
            delete w;
            return -1;
        }
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, WORKER_STACK_BYTES);
    // Asynchronous signals belong to the loop thread (SIGINT must wake it);
    // a fault on a worker still reaches the crash handlers.
    sigset_t old;
    block_all_but_faults(&old);
    n_workers++;  // before its first request can ask for the count
    int r = pthread_create(&w->thread, &attr, handle_client, w);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (r) {
        n_workers--;
        sbmlog(LOG_ERR, nullptr, "pthread_create: %s\n", strerror(r));
        if (w->cred)
            xmlrpc_DECREF(w->cred);
        xmlrpc_free_conn(conn);
        delete w;
        return -1;
    }
    w->next = workers;
    workers = w;
    // Its peer going away ends whatever the worker waits for.
    epoll_event ev{};
    ev.events = EPOLLRDHUP;
    ev.data.ptr = w;
    w->watched = epoll_ctl(hangup_fd, EPOLL_CTL_ADD, conn->fd, &ev) == 0;
    if (!w->watched)
        sbmlog(LOG_WARNING, nullptr, "RPC connection not watched for hang-ups: %m\n");
    return 0;
}

static void unwatch(server_worker *w)
{
    if (w->watched)
        epoll_ctl(hangup_fd, EPOLL_CTL_DEL, w->conn->fd, nullptr);
    w->watched = false;
}

// Workers whose peers went away (a peer that only ended its output counts):
// their handlers' waits end; a wait for a request ends by itself.
static void abandon_hung_up()
{
    epoll_event events[16];
    int n = epoll_wait(hangup_fd, events, 16, 0);
    for (int i = 0; i < n; i++) {
        auto *w = static_cast<server_worker *>(events[i].data.ptr);
        unwatch(w);
        w->abandoned = 1;
    }
}

static void reap_workers()
{
    for (server_worker **p = &workers; *p;) {
        server_worker *w = *p;
        if (!w->finished) {
            p = &w->next;
            continue;
        }
        unwatch(w);
        pthread_join(w->thread, nullptr);
        *p = w->next;
        xmlrpc_env_clean(&w->env);
        if (w->cred)
            xmlrpc_DECREF(w->cred);
        xmlrpc_free_conn(w->conn);
        delete w;
        n_workers--;
    }
}

// ---- the loop ----------------------------------------------------------------------------------

// Conditions that last, each logged once when it begins and once when it ends.
struct accept_state {
    int backoff_ms = 0;   // 0 while descriptors are to be had
    bool at_limit = false;  // refusing connections beyond SERVER_MAX_THREADS
    int64_t refusals_logged_ms = INT64_MIN;  // the last report of refused peers
    int refusals_unlogged = 0;               // refused since
};

// Whether an address is one of this host's own loopback addresses
// (127.0.0.0/8, ::1, or the first as an IPv6-mapped address).
static bool is_loopback(const xmlrpc_sockaddr &a)
{
    if (a.addr.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(a.addr).sin_addr.s_addr) >> 24) == 127;
    if (a.addr.ss_family != AF_INET6)
        return false;
    const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 &>(a.addr).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

// Whether two addresses name the same host, whatever their ports.  Every
// loopback address is this host: a local user could bind any of them.
static bool same_host(const xmlrpc_sockaddr &a, const xmlrpc_sockaddr &b)
{
    if (is_loopback(a) || is_loopback(b))
        return is_loopback(a) && is_loopback(b);
    if (a.addr.ss_family != b.addr.ss_family)
        return false;
    if (a.addr.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(a.addr).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in &>(b.addr).sin_addr.s_addr;
    if (a.addr.ss_family == AF_INET6)
        return memcmp(&reinterpret_cast<const sockaddr_in6 &>(a.addr).sin6_addr,
                      &reinterpret_cast<const sockaddr_in6 &>(b.addr).sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

// Whether two restricted connections count against one share: the same
// local user, or tcp peers of the same remote host.
static bool same_share(const xmlrpc_conn &a, const xmlrpc_conn &b)
{
    if (a.peer.verified != b.peer.verified)
        return false;
    return a.peer.verified ? a.peer.uid == b.peer.uid : same_host(a.remote, b.remote);
}

// Why a connection gets no worker now; none when it gets one.
static const char *refusal(const xmlrpc_conn &conn)
{
    if (conn.peer.trusted)
        return nullptr;
    if (n_workers >= SERVER_MAX_THREADS - TRUSTED_RESERVE)
        return "the remaining connections are kept for root and the daemon's own user";
    int restricted = 0, same = 0;
    for (const server_worker *w = workers; w; w = w->next) {
        if (!w->conn->peer.trusted) {
            restricted++;
            same += same_share(*w->conn, conn);
        }
    }
    if (same >= RESTRICTED_PER_USER)
        return conn.peer.verified ? "at the limit of connections of one user"
                                  : "at the limit of connections of one host";
    if (restricted >= RESTRICTED_ALL)
        return "at the limit of connections of other users";
    return nullptr;
}

// At most one line a period, so that such peers cannot fill the log either.
static void log_refusal(const xmlrpc_conn &conn, const char *why, accept_state *st)
{
    const int64_t now = clock_monotonic_ms();
    if (st->refusals_logged_ms != INT64_MIN && now - st->refusals_logged_ms < REFUSAL_LOG_PERIOD_MS) {
        st->refusals_unlogged++;
        return;
    }
    char who[INET6_ADDRSTRLEN + 16] = "an unverified peer";
    const xmlrpc_peer &peer = conn.peer;
    if (peer.verified) {
        snprintf(who, sizeof who, "uid %u", static_cast<unsigned>(peer.uid));
    } else {
        char host[INET6_ADDRSTRLEN];
        const sockaddr_storage &a = conn.remote.addr;
        const void *bytes = a.ss_family == AF_INET6
                                ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr)
                                : static_cast<const void *>(&reinterpret_cast<const sockaddr_in &>(a).sin_addr);
        if ((a.ss_family == AF_INET || a.ss_family == AF_INET6) && inet_ntop(a.ss_family, bytes, host, sizeof host))
            snprintf(who, sizeof who, "tcp peer %s", host);
    }
    sbmlog(LOG_WARNING, nullptr, "RPC server closing a connection of %s: %s (%d more closed before)\n", who, why,
           st->refusals_unlogged);
    st->refusals_logged_ms = now;
    st->refusals_unlogged = 0;
}

static bool out_of_descriptors(int err)
{
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Accepts one queued connection; false when none was to be had.
static bool accept_one(xmlrpc_conn *listener, accept_state *st)
{
    std::unique_lock<std::mutex> lock(server_mutex);
    if (listener->fd < 0)
        return false;
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_conn *conn = xmlrpc_accept(&env, listener);
    int err = errno;
    lock.unlock();
    if (!conn) {
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // The queue is empty.
        } else if (!out_of_descriptors(err)) {
            fprintf(stderr, "%s\n", env.fault_string);
        } else if (st->backoff_ms == 0) {
            sbmlog(LOG_ERR, nullptr, "%s: waiting for descriptors\n", env.fault_string);
            st->backoff_ms = ACCEPT_BACKOFF_FIRST_MS;
        } else if (st->backoff_ms < ACCEPT_BACKOFF_LONGEST_MS) {
            st->backoff_ms = std::min(2 * st->backoff_ms, ACCEPT_BACKOFF_LONGEST_MS);
        }
        xmlrpc_env_clean(&env);
        return false;
    }
    xmlrpc_env_clean(&env);
    if (st->backoff_ms) {
        sbmlog(LOG_NOTICE, nullptr, "RPC server accepting connections again\n");
        st->backoff_ms = 0;
    }
    if (n_workers >= SERVER_MAX_THREADS) {
        if (!st->at_limit)
            sbmlog(LOG_WARNING, nullptr, "RPC server at its limit of %d connections, closing new ones\n",
                   SERVER_MAX_THREADS);
        st->at_limit = true;
        xmlrpc_free_conn(conn);
        return true;
    }
    if (const char *why = refusal(*conn)) {
        log_refusal(*conn, why, st);
        xmlrpc_free_conn(conn);
        return true;
    }
    if (st->at_limit)
        sbmlog(LOG_NOTICE, nullptr, "RPC server below its connection limit again\n");
    st->at_limit = false;
    start_worker(conn);
    return true;
}

// Empties the listener's queue, so that connections a crowd opens and
// drops never fill it ahead of the system's own tools; a bounded batch,
// so that the other listeners and the reaping of workers take turns.
static void accept_queued(xmlrpc_conn *listener, accept_state *st)
{
    for (int i = 0; i < ACCEPT_BATCH; i++) {
        if (!accept_one(listener, st))
            break;
        if (i % REAP_EVERY == REAP_EVERY - 1)
            reap_workers();
    }
}

void xmlrpc_server_run(void)
{
    WQ_DEBUG(0, "main loop!\n");
    accept_state st;
    while (!stop_flag) {
        epoll_event events[5];
        int n = epoll_wait(epoll_fd, events, 5, 1000);
        if (n < 0 && errno != EINTR) {
            perror("epoll");
            exit(1);
        }
        // Reaped first: a finished worker's slot serves the next connection.
        reap_workers();
        for (int i = 0; i < n; i++) {
            if (events[i].data.ptr)
                accept_queued(static_cast<xmlrpc_conn *>(events[i].data.ptr), &st);
            else
                abandon_hung_up();
        }
        free_listeners(false);
        if (st.backoff_ms && !stop_flag)
            poll(nullptr, 0, st.backoff_ms);
    }

    free_listeners(true);
    // Ending each connection's input wakes a worker waiting for a request
    // with end of file; a handler's wait sees the stop flag.  A worker in
    // the middle of a request still sends its reply, then sees the stop.
    for (server_worker *w = workers; w; w = w->next)
        shutdown(w->conn->fd, SHUT_RD);
    // A peer that stopped reading would hold a reply, and the stop, for
    // ever; once a client's time-out has passed nobody waits for the reply.
    const int drain_ms = std::min(xmlrpc_limit_get(XMLRPC_LIMIT_TIMEOUT), STOP_DRAIN_LONGEST_MS);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(drain_ms);
    for (reap_workers(); workers && std::chrono::steady_clock::now() < deadline; reap_workers())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (server_worker *w = workers; w; w = w->next) {
        shutdown(w->conn->fd, SHUT_RDWR);
        w->finished = 1;
    }
    reap_workers();
    SB_ASSERT_TEXT(workers == nullptr, "worker_list");
}
