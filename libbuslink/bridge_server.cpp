// The bridge server: a listener thread on port 4148 and one thread per
// client, executing each request with this process's own bus front end.
#include "libbuslink/bridge.h"

#include "libhearth/hearth.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <new>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

namespace {

struct client {
    pthread_t thread;
    tcp_link *link;
};

struct server_state {
    std::mutex mu;
    std::condition_variable gone;  // a client left the list
    bool running = false;
    bool joinable = false;  // a listener thread not joined yet
    pthread_t listener{};
    tcp_link *listen = nullptr;
    std::list<client *> clients;
    bool full = false;  // connections are being refused; logged once per episode
    int wake[2] = {-1, -1};  // written to stop the listener
    std::atomic<bool> stopping{false};
    // The front end's SPI lock belongs to one thread at a time and stops on a
    // second; clients run on threads of their own, so their SPI requests
    // queue here.  Recursive: a thread inside it may enter again.
    std::recursive_mutex spi_mu;
    // Bus requests run one at a time, so that none overtakes a resend.
    std::mutex exec_mu;
};
server_state srv;

// Toggled by requests on any client thread.
std::atomic<int> dump_packets{0};

constexpr int32_t IRQ_SLICE_MS = 200;
constexpr int IRQ_TIMEOUT = -6;  // the interrupt wait's timeout result
// A client thread holds one request and its reply on the heap; the stack
// carries the bus drivers' small buffers and log lines.
constexpr size_t CLIENT_STACK = 256 * 1024;

void say(const char *fmt, ...) SB_PRINTF(1, 2);
void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fflush(stdout);
}

// ---- requests -----------------------------------------------------------------------

// Turns the message into an error reply; -1 when it is too short to carry
// a header at all.
int refuse(std::vector<uint8_t> *msg, size_t reply_len, const char *why)
{
    uint8_t type = msg->size() > 2 ? (*msg)[2] : 0;
    sbmlog(3, nullptr, "ibridge: refused %s request (%zu bytes): %s\n", type_to_str(type),
           msg->size(), why);
    msg->resize(std::max(reply_len, IBRIDGE_HDR_LEN));
    ibridge_hdr h = {IBRIDGE_VERSION, IBRIDGE_DIR_REPLY, IBRIDGE_T_ERROR, 0xFFFFFFFFu, 0,
                     static_cast<uint16_t>(msg->size() - IBRIDGE_HDR_LEN)};
    ibridge_hdr_put(msg->data(), h);
    return static_cast<int>(msg->size());
}

// The checks every sub-command request passes: its sub-commands and their
// data lie inside the message.  Null when they do, else the reason.
const char *check_layout(const ibridge_hdr &h, const uint8_t *m, size_t total)
{
    switch (h.type) {
    case IBRIDGE_T_IRQ:
    case IBRIDGE_T_I2C:
    case IBRIDGE_T_SPI: {
        if (h.count != 1)
            return "count is not 1";
        if (total < IBRIDGE_DATA_OFFSET)
            return "sub-command overruns the message";
        ibridge_sub s;
        ibridge_sub_get(m + IBRIDGE_HDR_LEN, &s);
        if (IBRIDGE_DATA_OFFSET + s.len > total)
            return "data overruns the message";
        if (h.type == IBRIDGE_T_I2C && (s.target == TARGET_UNKNOWN || s.target >= TARGET_COUNT))
            return "no such bus";
        // Waited for in slices, so the front end would never see the -1.
        if (h.type == IBRIDGE_T_IRQ && s.offset == 0 && static_cast<int32_t>(s.flags) < 0)
            return "waits for no line without time-out";
        return nullptr;
    }
    case IBRIDGE_T_FPGA: {
        uint64_t n = h.count & 0xFFFF;
        if (n == 0)
            return "no commands";
        uint64_t need = IBRIDGE_HDR_LEN + n * IBRIDGE_SUB_LEN;
        if (need > total)
            return "sub-commands overrun the message";
        for (uint64_t i = 0; i < n; i++) {
            ibridge_sub s;
            ibridge_sub_get(m + IBRIDGE_HDR_LEN + i * IBRIDGE_SUB_LEN, &s);
            need += s.len;
        }
        if (need > total)
            return "data overruns the message";
        return nullptr;
    }
    case IBRIDGE_T_SLOT:
    case IBRIDGE_T_DUMP:
    case IBRIDGE_T_OUT_OF_ORDER:
        return nullptr;
    default:
        return "unknown type";
    }
}

// True once the client has closed its end or the connection broke.
bool client_gone(const tcp_link *t)
{
    pollfd p = {tcp_get_fd(t), POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

int32_t execute(const tcp_link *t, const ibridge_hdr &h, uint8_t *m)
{
    ibridge_sub s;
    switch (h.type) {
    case IBRIDGE_T_I2C: {
        ibridge_sub_get(m + IBRIDGE_HDR_LEN, &s);
        i2c_cmd c = {s.flags, s.dev,
                     (s.flags & I2C_F_OFFSET) ? static_cast<int32_t>(s.offset) : -1, s.len, s.target,
                     m + IBRIDGE_DATA_OFFSET};
        return i2c_access(&c);
    }
    case IBRIDGE_T_SPI: {
        ibridge_sub_get(m + IBRIDGE_HDR_LEN, &s);
        spi_cmd c = {s.dev, s.flags, s.offset, s.len, m + IBRIDGE_DATA_OFFSET};
        std::lock_guard<std::recursive_mutex> g(srv.spi_mu);
        return spi_access(&c);
    }
    case IBRIDGE_T_FPGA: {
        int n = static_cast<int>(h.count & 0xFFFF);
        std::vector<fpga_cmd> cmds(static_cast<size_t>(n));
        uint8_t *slot = m + IBRIDGE_HDR_LEN + IBRIDGE_SUB_LEN * static_cast<size_t>(n);
        for (int i = 0; i < n; i++) {
            ibridge_sub_get(m + IBRIDGE_HDR_LEN + IBRIDGE_SUB_LEN * i, &s);
            cmds[i] = {s.flags, s.offset, s.len, slot};
            slot += s.len;
        }
        return fpga_access_mult(cmds.data(), n);
    }
    case IBRIDGE_T_IRQ: {
        // Waited for in slices so that neither stopping the server nor a
        // client that went away leaves the thread waiting.
        ibridge_sub_get(m + IBRIDGE_HDR_LEN, &s);
        int32_t left = static_cast<int32_t>(s.flags);
        for (;;) {
            int32_t slice = left < 0 || left > IRQ_SLICE_MS ? IRQ_SLICE_MS : left;
            irq_cmd c = {slice, s.offset};
            int r = irq_access(&c);
            if (r != IRQ_TIMEOUT || srv.stopping || client_gone(t))
                return r;
            if (left >= 0 && (left -= slice) <= 0)
                return r;
        }
    }
    case IBRIDGE_T_SLOT: {
        int slot = i2c_slot();
        say("I'm in slot %d!\n", slot);
        return slot;
    }
    case IBRIDGE_T_DUMP:
        say("dump packet now %d\n", dump_packets.fetch_xor(1) ^ 1);
        return static_cast<int32_t>(h.result);
    default:  // out-of-order
        return 0;
    }
}

// ---- threads ------------------------------------------------------------------------

// A thread is never cancelled: one stopped inside a request could leave the
// bus locks held.  Stopping wakes the listener through a pipe and ends each
// connection with a shutdown, so threads leave between requests.

void client_main_end(client *c)
{
    {
        std::lock_guard<std::mutex> g(srv.mu);
        srv.clients.remove(c);
        srv.full = srv.clients.size() >= IBRIDGE_MAX_CLIENTS;
    }
    tcp_close(c->link);
    delete c;
    srv.gone.notify_all();
}

void *client_main(void *arg)
{
    client *c = static_cast<client *>(arg);
    pthread_detach(pthread_self());
    std::vector<uint8_t> msg;
    for (;;) {
        int n = tcp_blocking_recv(c->link, &msg);
        if (n < 0) {
            say("read packet error, closing client connection: %s.\n", strerror(errno));
            break;
        }
        if (n == 0)
            break;
        int r = ibridge_inbound(c->link, &msg, static_cast<size_t>(n));
        if (r < 1) {
            say("inbound error, closing client connection.\n");
            break;
        }
        if (tcp_send(c->link, msg.data(), static_cast<size_t>(r)) != 1) {
            say("reply error\n");
            break;
        }
    }
    client_main_end(c);
    return nullptr;
}

// Starts the thread of a new client, or closes it when the server is full.
// Called under the server mutex.
void admit(tcp_link *t)
{
    if (srv.clients.size() >= IBRIDGE_MAX_CLIENTS) {
        if (!srv.full)
            sbmlog(LOG_WARNING, nullptr, "ibridge: %zu clients connected, closing new connections\n",
                   srv.clients.size());
        srv.full = true;
        tcp_close(t);
        return;
    }
    client *c = new (std::nothrow) client{{}, t};
    pthread_attr_t attr;
    int rc = c ? pthread_attr_init(&attr) : ENOMEM;
    if (rc == 0) {
        pthread_attr_setstacksize(&attr, CLIENT_STACK);
        rc = pthread_create(&c->thread, &attr, client_main, c);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        sbmlog(LOG_ERR, nullptr, "ibridge: no thread for a client: %s\n", strerror(rc));
        tcp_close(t);
        delete c;
        return;
    }
    srv.clients.push_front(c);
}

void *listener_main(void *)
{
    for (;;) {
        pollfd p[2] = {{tcp_get_fd(srv.listen), POLLIN, 0}, {srv.wake[0], POLLIN, 0}};
        int n = poll(p, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || p[1].revents)
            break;
        tcp_link *t = tcp_accept(srv.listen);
        if (!t)
            continue;
        std::lock_guard<std::mutex> g(srv.mu);
        admit(t);
    }
    say("close ibridge server\n");
    std::lock_guard<std::mutex> g(srv.mu);
    tcp_close(srv.listen);
    srv.listen = nullptr;
    srv.stopping = true;
    for (client *c : srv.clients)
        shutdown(tcp_get_fd(c->link), SHUT_RDWR);
    srv.running = false;
    return nullptr;
}

}  // namespace

int ibridge_inbound(tcp_link *t, std::vector<uint8_t> *msg, size_t n)
{
    n = std::min(n, msg->size());
    if (n < IBRIDGE_HDR_LEN)
        return refuse(msg, IBRIDGE_HDR_LEN, "shorter than a header");
    uint8_t *m = msg->data();
    ibridge_hdr h;
    ibridge_hdr_get(m, &h);
    if (h.version != IBRIDGE_VERSION) {
        say("bad pkt ver 0x%x (i like ver 0x%x)\n", h.version, IBRIDGE_VERSION);
        return -1;
    }
    size_t total = IBRIDGE_HDR_LEN + h.len;
    if (total > n) {
        say("corrupt pkt xbuf len %zd, pkt->len %d\n", static_cast<ssize_t>(n), h.len);
        return -1;
    }
    if (h.dir != IBRIDGE_DIR_REQUEST) {
        say("corrupt pkt! dir %x != %x\n", h.dir, IBRIDGE_DIR_REQUEST);
        return -1;
    }
    if (const char *why = check_layout(h, m, total))
        return refuse(msg, total, why);
    if (dump_packets)
        dump_request(stdout, m, total, tcp_get_ip(t));
    time_t start = time(nullptr);
    if (h.type == IBRIDGE_T_IRQ) {
        h.result = static_cast<uint32_t>(execute(t, h, m));
    } else {
        // A client that timed out closed this connection and sent the
        // request again on a new one, where it and what followed may have
        // run already: run now, it would undo them (a selector moved
        // back under the next transfer).
        std::lock_guard<std::mutex> g(srv.exec_mu);
        if (client_gone(t)) {
            say("%s request of a closed connection dropped unexecuted\n", type_to_str(h.type));
            return -1;
        }
        h.result = static_cast<uint32_t>(execute(t, h, m));
    }
    time_t end = time(nullptr);
    if (end - start > 1)
        say("%s: st %lu end %lu diff %lu\n", type_to_str(h.type), static_cast<unsigned long>(start),
            static_cast<unsigned long>(end), static_cast<unsigned long>(end - start));
    h.dir = IBRIDGE_DIR_REPLY;
    ibridge_hdr_put(m, h);
    return static_cast<int>(total);
}

void start_ibridge_server(uint32_t ip)
{
    std::lock_guard<std::mutex> g(srv.mu);
    if (srv.running)
        return;
    if (srv.joinable) {
        // It ended on a failed wait and released the mutex for good.
        pthread_join(srv.listener, nullptr);
        srv.joinable = false;
    }
    if (srv.wake[0] < 0 && pipe2(srv.wake, O_CLOEXEC) != 0) {
        sbmlog(3, nullptr, "ibridge: no wake-up pipe: %s\n", strerror(errno));
        return;
    }
    // Listening before the thread starts lets the caller connect at once.
    srv.listen = tcp_listen(IBRIDGE_PORT, ip);
    srv.running = true;
    srv.stopping = false;
    if (pthread_create(&srv.listener, nullptr, listener_main, nullptr) != 0) {
        sbmlog(3, nullptr, "ibridge: no listener thread: %s\n", strerror(errno));
        tcp_close(srv.listen);
        srv.listen = nullptr;
        srv.running = false;
        return;
    }
    srv.joinable = true;
}

void stop_ibridge_server(void)
{
    pthread_t listener;
    {
        std::lock_guard<std::mutex> g(srv.mu);
        if (!srv.running)
            return;
        listener = srv.listener;
    }
    uint8_t one = 1;
    if (write(srv.wake[1], &one, 1) != 1)
        sbmlog(3, nullptr, "ibridge: cannot wake the listener: %s\n", strerror(errno));
    pthread_join(listener, nullptr);
    {
        std::lock_guard<std::mutex> g(srv.mu);
        srv.joinable = false;
    }
    uint8_t drain;
    if (read(srv.wake[0], &drain, 1) != 1)
        sbmlog(3, nullptr, "ibridge: wake-up pipe: %s\n", strerror(errno));
    std::unique_lock<std::mutex> g(srv.mu);
    srv.gone.wait(g, [] { return srv.clients.empty(); });
}

void ibridge_dump(void)
{
    dump_packets.fetch_xor(1);
}
