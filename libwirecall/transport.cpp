// Addresses, connection records and the unix and tcp transports.
#include "libwirecall/transport.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>

#include "libhearth/hearth.h"
#include "libwirecall/wire_internal.h"

// Faults of the socket layer carry the connection-failure code.
SB_PRINTF(2, 3) static void conn_fault(xmlrpc_env *env, const char *fmt, ...)
{
    if (env->fault_occurred)
        return;
    char *text = nullptr;
    va_list ap;
    va_start(ap, fmt);
    int n = vasprintf(&text, fmt, ap);
    va_end(ap);
    env->fault_code = XMLRPC_FAULT_NETWORK;
    xmlrpc_error(env, "%s", n < 0 ? "connection failure" : text);
    free(text);
}
#define CONN_FAULT(env, fmt, ...) conn_fault(env, "%s/%d: " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define PLAIN_FAULT(env, fmt, ...) xmlrpc_error(env, "%s/%d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

// ---- connection lists ---------------------------------------------------------------

void conn_list_push_front(xmlrpc_conn_list *list, xmlrpc_conn *conn)
{
    SB_ASSERT(conn->owner == nullptr);
    conn->prev = nullptr;
    conn->next = list->first;
    if (list->first)
        list->first->prev = conn;
    else
        list->last = conn;
    list->first = conn;
    conn->owner = list;
}

void conn_list_remove(xmlrpc_conn_list *list, xmlrpc_conn *conn)
{
    SB_ASSERT(conn->owner == list);
    if (conn->prev)
        conn->prev->next = conn->next;
    else
        list->first = conn->next;
    if (conn->next)
        conn->next->prev = conn->prev;
    else
        list->last = conn->prev;
    conn->next = conn->prev = nullptr;
    conn->owner = nullptr;
}

// ---- addresses --------------------------------------------------------------------

// Connections the kernel queues for a listener.  A caller finding it full
// waits in its connect for a place, in turn with the others waiting: a
// short queue keeps a caller's wait short once it is in.
constexpr int LISTEN_BACKLOG = 128;

static const xmlrpc_transport *const transports[] = {&unix_transport, &tcp_transport};

int parse_unix_address(xmlrpc_env *env, const char *text, xmlrpc_sockaddr *address)
{
    size_t n = strlen(text);
    if (n > XMLRPC_UNIX_NAME_MAX) {
        PLAIN_FAULT(env, "Sorry, '%s' is too long!\n", text);
        return -1;
    }
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    memcpy(un.sun_path + 1, text, n);  // abstract: first path byte stays zero
    memset(&address->addr, 0, sizeof address->addr);
    memcpy(&address->addr, &un, sizeof un);
    // The zero padding is part of the name: every peer uses the full length.
    address->len = sizeof un;
    return 0;
}

static int parse_port(xmlrpc_env *env, const char *text, uint16_t *port)
{
    if (!*text) {
        *port = XMLRPC_DEFAULT_PORT;
        return 0;
    }
    if (text[0] != ':') {
        PLAIN_FAULT(env, "malformed port, expected :portnum, got %s\n", text);
        return -1;
    }
    if (!text[1]) {
        PLAIN_FAULT(env, "malformed port, expected some digits or something!\n");
        return -1;
    }
    char *end = nullptr;
    errno = 0;
    long v = isdigit(static_cast<unsigned char>(text[1])) ? strtol(text + 1, &end, 10) : -1;
    if (v < 0 || v > 65535 || errno || *end) {
        PLAIN_FAULT(env, "malformed port, expected :portnum, got %s\n", text);
        return -1;
    }
    *port = static_cast<uint16_t>(v);
    return 0;
}

static int parse_ip_text(xmlrpc_env *env, const char *text, xmlrpc_sockaddr *address)
{
    std::string host = text;
    size_t slash = host.find('/');
    if (slash != std::string::npos) {
        std::string ifname = host.substr(slash + 1);
        if (ifname.empty()) {
            PLAIN_FAULT(env, "bad interface!\n");
            return -1;
        }
        free(address->ifname);
        address->ifname = strdup(ifname.c_str());
        if (!address->ifname) {
            PLAIN_FAULT(env, "memory allocation failed");
            return -1;
        }
        host.resize(slash);
    }

    std::string ip, port_text;
    bool v6 = false, wildcard = false;
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos) {
            PLAIN_FAULT(env, "malformed IPv6 address, missing matching ].\n");
            return -1;
        }
        v6 = true;
        ip = host.substr(1, close - 1);
        port_text = host.substr(close + 1);
    } else if (!host.empty() && host[0] == '*') {
        v6 = wildcard = true;
        port_text = host.substr(1);
    } else {
        size_t colon = host.find(':');
        ip = host.substr(0, colon);
        if (colon != std::string::npos)
            port_text = host.substr(colon);
    }

    uint16_t port = 0;
    if (parse_port(env, port_text.c_str(), &port))
        return -1;

    memset(&address->addr, 0, sizeof address->addr);
    if (v6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        if (wildcard) {
            in6.sin6_addr = in6addr_any;
        } else {
            int r = inet_pton(AF_INET6, ip.c_str(), &in6.sin6_addr);
            if (r < 0) {
                PLAIN_FAULT(env, "inet_pton(IPv6, %s) = %m\n", ip.c_str());
                return -1;
            }
            if (r == 0) {
                PLAIN_FAULT(env, "%s is not an IPv6 address!\n", ip.c_str());
                return -1;
            }
        }
        memcpy(&address->addr, &in6, sizeof in6);
        address->len = sizeof in6;
    } else {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        int r = inet_pton(AF_INET, ip.c_str(), &in.sin_addr);
        if (r < 0) {
            PLAIN_FAULT(env, "inet_pton(IPv4, %s) = %m\n", ip.c_str());
            return -1;
        }
        if (r == 0) {
            PLAIN_FAULT(env, "%s is not an IPv4 address!\n", ip.c_str());
            return -1;
        }
        memcpy(&address->addr, &in, sizeof in);
        address->len = sizeof in;
    }
    return 0;
}

int parse_ip_address(xmlrpc_env *env, const char *text, xmlrpc_sockaddr *address)
{
    try {
        return parse_ip_text(env, text, address);
    } catch (const std::bad_alloc &) {
        PLAIN_FAULT(env, "memory allocation failed");
        return -1;
    }
}

const xmlrpc_transport *xmlrpc_parse_address(xmlrpc_env *env, const char *text, xmlrpc_sockaddr *address)
{
    while (isspace(static_cast<unsigned char>(*text)))
        text++;
    const char *sep = strstr(text, "://");
    if (!sep) {
        PLAIN_FAULT(env, "Invalid transport format, expect transport://address, got %s\n", text);
        return nullptr;
    }
    size_t n = static_cast<size_t>(sep - text);
    for (const xmlrpc_transport *t : transports) {
        if (strlen(t->name) == n && memcmp(text, t->name, n) == 0)
            return t->parse_address(env, sep + 3, address) ? nullptr : t;
    }
    PLAIN_FAULT(env, "Unable to find transport %.*s\n", static_cast<int>(n), text);
    return nullptr;
}

// ---- connection records -------------------------------------------------------------

// A connection record, with its receive buffer or, for a connection the
// server may yet refuse, without (xmlrpc_conn_ready gives it one).
static xmlrpc_conn *alloc_conn(xmlrpc_env *env, const xmlrpc_transport *transport, bool with_buffer)
{
    auto *conn = static_cast<xmlrpc_conn *>(calloc(1, sizeof(xmlrpc_conn)));
    int size = 2 * xmlrpc_limit_get(XMLRPC_LIMIT_MESSAGE);
    if (conn && with_buffer)
        conn->buf = static_cast<uint8_t *>(malloc(size));
    if (!conn || (with_buffer && !conn->buf)) {
        free(conn);
        PLAIN_FAULT(env, "memory allocation failed");
        return nullptr;
    }
    conn->transport = transport;
    conn->fd = -1;
    conn->kernel_timeout = -1;
    conn->size = size;
    conn->timeout = xmlrpc_limit_get(XMLRPC_LIMIT_TIMEOUT);
    return conn;
}

xmlrpc_conn *xmlrpc_alloc_conn(xmlrpc_env *env, const xmlrpc_transport *transport)
{
    return alloc_conn(env, transport, true);
}

void xmlrpc_close_conn(xmlrpc_conn *conn)
{
    if (conn->fd >= 0)
        close(conn->fd);
    conn->fd = -1;
}

void xmlrpc_free_conn(xmlrpc_conn *conn)
{
    if (!conn)
        return;
    SB_ASSERT_TEXT(conn->owner == nullptr, "!list_empty(&c->list)");
    xmlrpc_close_conn(conn);
    free(conn->buf);
    free(conn->address);
    free(conn->local.ifname);
    free(conn->remote.ifname);
    free(conn);
}

static xmlrpc_conn *open_conn(xmlrpc_env *env, const char *text, bool listening)
{
    xmlrpc_sockaddr address{};
    const xmlrpc_transport *t = xmlrpc_parse_address(env, text, &address);
    xmlrpc_conn *conn = t ? xmlrpc_alloc_conn(env, t) : nullptr;
    if (!conn) {
        free(address.ifname);
        return nullptr;
    }
    (listening ? conn->local : conn->remote) = address;
    conn->address = strdup(text);
    if (!conn->address)
        PLAIN_FAULT(env, "memory allocation failed");
    else
        (listening ? t->listen : t->connect)(env, conn);
    if (env->fault_occurred) {
        xmlrpc_free_conn(conn);
        return nullptr;
    }
    return conn;
}

xmlrpc_conn *xmlrpc_listen(xmlrpc_env *env, const char *text)
{
    return open_conn(env, text, true);
}

xmlrpc_conn *xmlrpc_connect(xmlrpc_env *env, const char *text)
{
    return open_conn(env, text, false);
}

xmlrpc_conn *xmlrpc_accept(xmlrpc_env *env, xmlrpc_conn *listener)
{
    // Refused connections cost the loop no buffer: a crowd of them is
    // taken off the queue as fast as it comes.
    xmlrpc_conn *conn = alloc_conn(env, listener->transport, false);
    if (!conn)
        return nullptr;
    conn->timeout = -1;  // a server waits for its clients as long as they like
    listener->transport->accept(env, listener, conn);
    if (env->fault_occurred) {
        int err = errno;
        xmlrpc_free_conn(conn);
        errno = err;
        return nullptr;
    }
    return conn;
}

// ---- socket helpers -------------------------------------------------------------------

static int set_int_opt(xmlrpc_env *env, int fd, int level, int opt, int value, const char *what)
{
    if (setsockopt(fd, level, opt, &value, sizeof value) == 0)
        return 0;
    CONN_FAULT(env, "%s failed: %s\n", what, strerror(errno));
    return -1;
}

static int set_socket_bufsize(xmlrpc_env *env, xmlrpc_conn *conn)
{
    int bytes = 2 * conn->size;
    if (setsockopt(conn->fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes)) {
        CONN_FAULT(env, "so_sndbuf(%d) failed: %s\n", bytes, strerror(errno));
        return -1;
    }
    if (setsockopt(conn->fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes)) {
        CONN_FAULT(env, "so_rcvbuf(%d) failed: %s\n", bytes, strerror(errno));
        return -1;
    }
    return 0;
}

int xmlrpc_conn_ready(xmlrpc_env *env, xmlrpc_conn *conn)
{
    if (!conn->buf && !(conn->buf = static_cast<uint8_t *>(malloc(conn->size)))) {
        PLAIN_FAULT(env, "memory allocation failed");
        return -1;
    }
    // A tcp connection's sizes came from its listener.
    return conn->transport == &unix_transport ? set_socket_bufsize(env, conn) : 0;
}

static int set_flags(xmlrpc_env *env, xmlrpc_conn *conn)
{
    if (set_int_opt(env, conn->fd, SOL_SOCKET, SO_REUSEADDR, 1, "so_reuseaddr()") ||
        set_int_opt(env, conn->fd, IPPROTO_TCP, TCP_CORK, 0, "tcp_cork()") ||
        set_int_opt(env, conn->fd, IPPROTO_TCP, TCP_NODELAY, 1, "tcp_nodelay()"))
        return -1;
    return set_socket_bufsize(env, conn);
}

static bool needs_scope(const xmlrpc_sockaddr *a)
{
    if (a->addr.ss_family != AF_INET6)
        return false;
    const uint8_t *b = reinterpret_cast<const sockaddr_in6 *>(&a->addr)->sin6_addr.s6_addr;
    return (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || (b[0] == 0xff && b[1] == 0x02);
}

static int bind_to_interface(xmlrpc_env *env, int fd, xmlrpc_sockaddr *a)
{
    if (!a->ifname)
        return 0;
    size_t n = strlen(a->ifname);
    if (n < IFNAMSIZ && setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, a->ifname, n + 1) == 0)
        return 0;
    if (n >= IFNAMSIZ)
        errno = ENODEV;
    if (errno != EPERM) {
        CONN_FAULT(env, "SO_BINDTODEVICE(%s) = %m\n", a->ifname);
        return -1;
    }
    if (!needs_scope(a))
        return 0;  // unprivileged: the routing table decides
    ifreq ifr{};
    memcpy(ifr.ifr_name, a->ifname, n);
    if (ioctl(fd, SIOCGIFINDEX, &ifr)) {
        CONN_FAULT(env, "unknown interface %s (%m)\n", a->ifname);
        return -1;
    }
    reinterpret_cast<sockaddr_in6 *>(&a->addr)->sin6_scope_id = static_cast<uint32_t>(ifr.ifr_ifindex);
    return 0;
}

static int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until the socket is ready for `events` within the connection's time-out.
static int wait_for_socket(xmlrpc_env *env, xmlrpc_conn *conn, short events)
{
    int64_t deadline = conn->timeout < 0 ? 0 : now_ms() + conn->timeout;
    for (;;) {
        int wait = -1;
        if (conn->timeout >= 0) {
            int64_t left = deadline - now_ms();
            wait = left < 0 ? 0 : static_cast<int>(left);
        }
        pollfd p{conn->fd, events, 0};
        int r = poll(&p, 1, wait);
        if (r > 0)
            return 0;
        if (r == 0) {
            CONN_FAULT(env, "timeout after %d mS", conn->timeout);
            return -1;
        }
        if (errno != EINTR) {
            CONN_FAULT(env, "poll failed: %m");
            return -1;
        }
        WQ_DEBUG(0, "poll: %m, retrying\n");
    }
}

static int set_blocking(xmlrpc_env *env, int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        CONN_FAULT(env, "fcntl f_getfl: %m");
        return -1;
    }
    if (fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) < 0) {
        CONN_FAULT(env, "fcntl f_setfl: %m");
        return -1;
    }
    return 0;
}

// kernel_timeout of a non-blocking socket, which carries no time-out: its
// waits poll with the connection's time-out.
constexpr int NONBLOCKING_SOCKET = -2;

static int set_nonblocking(xmlrpc_env *env, xmlrpc_conn *conn)
{
    conn->kernel_timeout = NONBLOCKING_SOCKET;
    return set_blocking(env, conn->fd, false);
}

// Gives the connection's time-out to the socket itself, so that a blocking
// send or receive is bounded by the kernel without a poll before it.  Only
// a changed time-out costs system calls.
static int sync_timeout(xmlrpc_env *env, xmlrpc_conn *conn)
{
    if (conn->timeout == conn->kernel_timeout || conn->kernel_timeout == NONBLOCKING_SOCKET)
        return 0;
    timeval tv{};  // zero: no time-out
    if (conn->timeout >= 0) {
        tv.tv_sec = conn->timeout / 1000;
        tv.tv_usec = (conn->timeout % 1000) * 1000;
        if (conn->timeout == 0)
            tv.tv_usec = 1;  // as short as it gets; zero would mean for ever
    }
    if (setsockopt(conn->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) ||
        setsockopt(conn->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv)) {
        CONN_FAULT(env, "setting the time-out failed: %m");
        return -1;
    }
    conn->kernel_timeout = conn->timeout;
    return 0;
}

// A send or receive that would block: a non-blocking socket is waited for;
// on a blocking one (see sync_timeout) the time-out has passed.  0 to try
// again, or -1.
static int would_block(xmlrpc_env *env, xmlrpc_conn *conn, short events)
{
    if (conn->kernel_timeout == NONBLOCKING_SOCKET)
        return wait_for_socket(env, conn, events);
    CONN_FAULT(env, "timeout after %d mS", conn->timeout);
    return -1;
}

static int open_socket(xmlrpc_env *env, xmlrpc_conn *conn, int family, int type)
{
    xmlrpc_close_conn(conn);
    conn->kept = 0;
    conn->kernel_timeout = -1;
    conn->fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (conn->fd < 0) {
        CONN_FAULT(env, "socket() failed: %s", strerror(errno));
        return -1;
    }
    return 0;
}

static void wait_for_connect(xmlrpc_env *env, xmlrpc_conn *conn)
{
    if (wait_for_socket(env, conn, POLLOUT))
        return;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(conn->fd, SOL_SOCKET, SO_ERROR, &err, &len)) {
        CONN_FAULT(env, "getsockopt(SO_ERROR) failed: %m");
        return;
    }
    if (err) {
        CONN_FAULT(env, "connect failed: %s\n", strerror(err));
        return;
    }
    WQ_DEBUG(0, "connected!\n");
}

// A local listener's connect is immediate or waits for a place in the
// listener's queue: the caller waits there, within its time-out, in turn
// with whoever else waits, rather than fail while others crowd the queue.
static void unix_connect(xmlrpc_env *env, xmlrpc_conn *conn)
{
    conn->kernel_timeout = -1;
    if (set_blocking(env, conn->fd, true) || sync_timeout(env, conn))
        return;
    for (;;) {
        if (connect(conn->fd, reinterpret_cast<sockaddr *>(&conn->remote.addr), conn->remote.len) == 0)
            return;
        if (errno != EINTR)
            break;
    }
    if (errno == EAGAIN || errno == EINPROGRESS)
        CONN_FAULT(env, "connect() failed: the server's queue stayed full for %d mS\n", conn->timeout);
    else
        CONN_FAULT(env, "connect() failed: %s\n", strerror(errno));
}

static void do_connect(xmlrpc_env *env, xmlrpc_conn *conn)
{
    if (conn->remote.addr.ss_family == AF_UNIX) {
        unix_connect(env, conn);
        return;
    }
    if (set_nonblocking(env, conn))
        return;
    if (connect(conn->fd, reinterpret_cast<sockaddr *>(&conn->remote.addr), conn->remote.len) != 0) {
        if (errno != EINPROGRESS) {
            CONN_FAULT(env, "connect() failed: %s\n", strerror(errno));
            return;
        }
        wait_for_connect(env, conn);
        if (env->fault_occurred)
            return;
    }
    // Connected: from now on the kernel bounds each send and receive.
    conn->kernel_timeout = -1;
    if (!set_blocking(env, conn->fd, true))
        sync_timeout(env, conn);
}

void xmlrpc_conn_request_deadline(xmlrpc_conn *conn, int ms)
{
    conn->request_deadline = ms < 0 ? 0 : now_ms() + ms;
}

// Receives what has arrived, or waits in the receive itself.
static int read_some(xmlrpc_env *env, xmlrpc_conn *conn)
{
    if (conn->request_deadline) {
        // A peer trickling bytes gets no more time than one that sends none.
        const int64_t left = conn->request_deadline - now_ms();
        if (left <= 0) {
            CONN_FAULT(env, "no whole request within the time-out");
            return -1;
        }
        conn->timeout = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
    }
    if (sync_timeout(env, conn))
        return -1;
    for (;;) {
        ssize_t n = conn->len < conn->size ? recv(conn->fd, conn->buf + conn->len, conn->size - conn->len, 0) : 0;
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (would_block(env, conn, POLLIN))
                return -1;
            continue;
        }
        if (n < 0)
            CONN_FAULT(env, "bad read: %s\n", strerror(errno));
        else
            CONN_FAULT(env, "bad read: remote end closed connection!\n");
        return -1;
    }
}

static void socket_recv(xmlrpc_env *env, xmlrpc_conn *conn)
{
    conn->len = 0;
    int n = read_some(env, conn);
    if (n > 0)
        conn->len = n;
}

static void tcp_recv(xmlrpc_env *env, xmlrpc_conn *conn)
{
    // A peer may send its next request before this reply: bytes that came
    // after the last message start the next one.
    conn->len = 0;
    if (conn->kept > 0) {
        memmove(conn->buf, conn->buf + conn->kept_at, conn->kept);
        conn->len = conn->kept;
        conn->kept = 0;
    }
    for (;;) {
        uint64_t need = xmlrpc_size_of_tlv(conn->buf, conn->len);
        if (conn->len >= 2 && (conn->buf[0] != 0xA5 || conn->buf[1] != 0xFE)) {
            CONN_FAULT(env, "Bad magic, received 0x%x, wanted 0x%x\n", (conn->buf[0] << 8) | conn->buf[1], 0xA5FE);
            return;
        }
        if (conn->len >= 8 && static_cast<uint64_t>(conn->len) >= need) {
            conn->kept_at = static_cast<int>(need);
            conn->kept = conn->len - conn->kept_at;
            conn->len = conn->kept_at;
            return;
        }
        if (need > static_cast<uint64_t>(conn->size)) {
            // It can never fit: waiting for it would block the peer for good.
            CONN_FAULT(env, "bad read: remote end closed connection!\n");
            return;
        }
        if (conn->len >= 8)
            WQ_DEBUG(2, "tcp: partial read, have %d, need at least %d\n", conn->len, static_cast<int>(need));
        int n = read_some(env, conn);
        if (n < 0)
            return;
        conn->len += n;
        WQ_DEBUG(2, "tcp: read %d, len %d, size %d\n", n, conn->len, conn->size);
    }
}

// More segments than one gathering write takes: the first limit - 1 as they
// are, the rest copied into one buffer in the last slot.  0, or -1 when
// memory runs out.
static int join_tail(const iovec *segments, int count, int limit, iovec **joined, uint8_t **tail)
{
    size_t bytes = 0;
    for (int i = limit - 1; i < count; i++)
        bytes += segments[i].iov_len;
    *joined = static_cast<iovec *>(malloc(limit * sizeof(iovec)));
    *tail = static_cast<uint8_t *>(malloc(bytes ? bytes : 1));
    if (!*joined || !*tail)
        return -1;
    memcpy(*joined, segments, (limit - 1) * sizeof(iovec));
    uint8_t *p = *tail;
    for (int i = limit - 1; i < count; i++) {
        memcpy(p, segments[i].iov_base, segments[i].iov_len);
        p += segments[i].iov_len;
    }
    (*joined)[limit - 1] = {*tail, bytes};
    return 0;
}

// Messages up to this size are copied into one buffer before they are
// sent: for the many small segments of a typical request the kernel's
// gathering costs more than the copy.
constexpr int SEND_GATHER_BYTES = 2048;

// Sends in one call when the socket takes it all, waiting in the call
// itself.  The segment list is only read: a stream that takes part of a
// segment gets the rest of that segment on its own.
static void socket_send(xmlrpc_env *env, xmlrpc_conn *conn, const iovec *segments, int count, int total)
{
    long iov_max = sysconf(_SC_IOV_MAX);
    if (iov_max < 1)
        iov_max = 1024;
    iovec *joined = nullptr;
    uint8_t *tail = nullptr;
    uint8_t gathered[SEND_GATHER_BYTES];
    iovec one;
    if (count > 1 && total <= SEND_GATHER_BYTES) {
        uint8_t *p = gathered;
        for (int i = 0; i < count; i++) {
            memcpy(p, segments[i].iov_base, segments[i].iov_len);
            p += segments[i].iov_len;
        }
        one = {gathered, static_cast<size_t>(p - gathered)};
        segments = &one;
        count = 1;
    } else if (count > iov_max) {
        if (join_tail(segments, count, static_cast<int>(iov_max), &joined, &tail)) {
            PLAIN_FAULT(env, "memory allocation failed");
            free(joined);
            free(tail);
            return;
        }
        segments = joined;
        count = static_cast<int>(iov_max);
    }
    WQ_DEBUG(2, "send: %d bytes (in %d vecs)\n", total, count);
    if (sync_timeout(env, conn)) {
        free(joined);
        free(tail);
        return;
    }
    int first = 0;      // the first segment not wholly sent
    size_t done = 0;    // bytes of it that went out
    int sent = 0;
    while (sent < total) {
        ssize_t n;
        // No SIGPIPE: a vanished peer is a fault of this call, not of the process.
        if (done == 0) {
            msghdr m{};
            m.msg_iov = const_cast<iovec *>(segments + first);
            m.msg_iovlen = count - first;
            n = sendmsg(conn->fd, &m, MSG_NOSIGNAL);
        } else {
            n = send(conn->fd, static_cast<const uint8_t *>(segments[first].iov_base) + done,
                     segments[first].iov_len - done, MSG_NOSIGNAL);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (would_block(env, conn, POLLOUT))
                break;
            continue;
        }
        if (n <= 0 || (sent == 0 && n != total && conn->transport == &unix_transport)) {
            CONN_FAULT(env, "short write: expected %d, got %d. errno:%s", total, static_cast<int>(n),
                       n < 0 ? strerror(errno) : "none");
            break;
        }
        sent += static_cast<int>(n);
        // A stream may take a message in pieces: carry on after what went out.
        done += static_cast<size_t>(n);
        while (first < count && done >= segments[first].iov_len)
            done -= segments[first++].iov_len;
    }
    free(joined);
    free(tail);
}

// ---- unix transport --------------------------------------------------------------

static void unix_listen(xmlrpc_env *env, xmlrpc_conn *conn)
{
    if (open_socket(env, conn, AF_UNIX, SOCK_SEQPACKET))
        return;
    if (bind(conn->fd, reinterpret_cast<sockaddr *>(&conn->local.addr), conn->local.len) ||
        listen(conn->fd, LISTEN_BACKLOG))
        CONN_FAULT(env, "bind() failed: %s\n", strerror(errno));
    else
        set_blocking(env, conn->fd, false);
}

static int accept_common(xmlrpc_env *env, xmlrpc_conn *listener, xmlrpc_conn *conn)
{
    conn->remote.len = sizeof conn->remote.addr;
    conn->fd = accept4(listener->fd, reinterpret_cast<sockaddr *>(&conn->remote.addr), &conn->remote.len,
                       SOCK_CLOEXEC);
    if (conn->fd < 0) {
        int err = errno;
        CONN_FAULT(env, "accept failed: %s\n", strerror(err));
        errno = err;  // the server backs off when descriptors ran out
        return -1;
    }
    conn->local.len = sizeof conn->local.addr;
    if (getsockname(conn->fd, reinterpret_cast<sockaddr *>(&conn->local.addr), &conn->local.len)) {
        CONN_FAULT(env, "getsockname failed: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

static void unix_accept(xmlrpc_env *env, xmlrpc_conn *listener, xmlrpc_conn *conn)
{
    if (accept_common(env, listener, conn))
        return;
    // The kernel, not the peer, says who is calling.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(conn->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len)) {
        CONN_FAULT(env, "getsockopt(SO_PEERCRED) failed: %m");
        return;
    }
    conn->peer.verified = 1;
    conn->peer.uid = cred.uid;
    conn->peer.gid = cred.gid;
    conn->peer.pid = cred.pid;
    conn->peer.trusted = cred.uid == 0 || cred.uid == geteuid();
}

static void unix_reconnect(xmlrpc_env *env, xmlrpc_conn *conn)
{
    if (open_socket(env, conn, AF_UNIX, SOCK_SEQPACKET) || set_socket_bufsize(env, conn))
        return;
    do_connect(env, conn);
}

// ---- tcp transport ------------------------------------------------------------------

static void tcp_listen(xmlrpc_env *env, xmlrpc_conn *conn)
{
    if (open_socket(env, conn, conn->local.addr.ss_family, SOCK_STREAM) ||
        bind_to_interface(env, conn->fd, &conn->local) || set_flags(env, conn))
        return;
    if (conn->local.addr.ss_family == AF_INET6)
        set_int_opt(env, conn->fd, IPPROTO_IPV6, IPV6_V6ONLY, 0, "ipv6_v6only()");
    if (env->fault_occurred)
        return;
    if (bind(conn->fd, reinterpret_cast<sockaddr *>(&conn->local.addr), conn->local.len)) {
        char text[INET6_ADDRSTRLEN + 8];
        const char *name = sockaddr_ntoa(reinterpret_cast<sockaddr *>(&conn->local.addr), text, sizeof text, 1);
        CONN_FAULT(env, "bind(%s) failed: %s\n", name ? name : "?", strerror(errno));
        return;
    }
    if (listen(conn->fd, LISTEN_BACKLOG) || set_blocking(env, conn->fd, false)) {
        CONN_FAULT(env, "listen() failed: %s\n", strerror(errno));
        return;
    }
    // Port 0 means "any": keep the one the kernel chose.
    conn->local.len = sizeof conn->local.addr;
    getsockname(conn->fd, reinterpret_cast<sockaddr *>(&conn->local.addr), &conn->local.len);
}

// The accepted socket stays blocking: a worker waits for its client in the
// receive itself, as on the local socket, not in a poll after a receive that
// found nothing.  Its time-out, none by default, goes to the socket.
static void tcp_accept(xmlrpc_env *env, xmlrpc_conn *listener, xmlrpc_conn *conn)
{
    if (accept_common(env, listener, conn))
        return;
    sync_timeout(env, conn);
}

static void tcp_reconnect(xmlrpc_env *env, xmlrpc_conn *conn)
{
    if (open_socket(env, conn, conn->remote.addr.ss_family, SOCK_STREAM) ||
        bind_to_interface(env, conn->fd, &conn->remote) || set_flags(env, conn))
        return;
    do_connect(env, conn);
}

const xmlrpc_transport unix_transport = {"unix",      parse_unix_address, unix_reconnect, socket_recv,
                                         socket_send, unix_listen,        unix_accept,    unix_reconnect};
const xmlrpc_transport tcp_transport = {"tcp",       parse_ip_address, tcp_reconnect, tcp_recv,
                                        socket_send, tcp_listen,       tcp_accept,    tcp_reconnect};
