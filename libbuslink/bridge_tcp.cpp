// Framed messages over TCP for the bus bridge.
#include "libbuslink/bridge.h"

#include "libhearth/hearth.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace {

// Carries framed messages over TCP links, for both the connecting and the listening side. A link
// owns its socket, its address and two buffers: tcp_send packs a message into tx and sends it with
// one call, while recv_frame collects bytes in rx until a frame is complete and then decodes it.
// Bytes beyond that frame stay in rx for the next receive. Addresses are in host byte order at the
// interface and in network order inside the link.
constexpr size_t RX_MIN = 5;  // start byte and two escaped length bytes

void set_addr(tcp_link *t, uint16_t port, uint32_t ip)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(ip);
    memcpy(&t->addr, &in, sizeof in);
    t->addr_len = sizeof in;
}

// Ends the whole process; tcp_listen uses it, so its callers never get a null link.
[[noreturn]] void fatal(const char *what)
{
    fprintf(stderr, "tcp: %s: %s\n", what, strerror(errno));
    exit(1);
}

// One read into the free room of the receive buffer.  EAGAIN counts as 0
// bytes, like a closed peer; errors give -1.
ssize_t read_some(tcp_link *t, bool block)
{
    // Callers must leave room here: recv with a length of 0 returns 0, which would look like a
    // closed peer.
    size_t room = t->rx.size() - t->rx_used;
    for (;;) {
        ssize_t r = recv(t->fd, t->rx.data() + t->rx_used, room, block ? 0 : MSG_DONTWAIT);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (r > 0)
            t->rx_used += static_cast<size_t>(r);
        return r;
    }
}

// Returns the message size, 0 when the peer closed or nothing has arrived, or -1 with errno set.
// An incomplete frame stays in rx, so a later call resumes where this one stopped.
int recv_frame(tcp_link *t, std::vector<uint8_t> *msg, bool block)
{
    if (t->rx.size() < RX_MIN)
        t->rx.resize(RX_MIN);
    // A header may arrive split over several reads.
    int frame;
    // Five buffered bytes always settle the header as complete or bad, so RX_MIN bytes of buffer
    // are enough for this loop.
    while ((frame = ibridge_frame_size(t->rx.data(), t->rx_used)) == 0) {
        bool had = t->rx_used > 0;
        ssize_t r = read_some(t, block);
        if (r < 0)
            return -1;
        if (r == 0) {
            // EAGAIN tells a header that has begun from an idle link, which gives 0.
            if (had && !block) {
                errno = EAGAIN;
                return -1;
            }
            return 0;
        }
    }
    if (frame < 0) {
        // Called only for its log message, as ibridge_frame_size is silent. The bad bytes stay in
        // rx, so receiving keeps failing until the link is reconnected or closed.
        pack_howmuch(t->rx.data(), t->rx_used);
        sbmlog(3, nullptr, "tcp: pack_howmuch is confused\n");
        errno = EPROTO;
        return -1;
    }
    size_t need = static_cast<size_t>(frame);
    while (t->rx_used < need) {
        if (t->rx.size() < need)
            t->rx.resize(need);
        ssize_t r = read_some(t, block);
        if (r < 0)
            return -1;
        if (r == 0 && block)
            return 0;  // the peer closed in the middle of a frame
        // A non-blocking call makes one read for the rest of the frame and then gives up.
        if (!block && t->rx_used < need) {
            errno = EAGAIN;
            return -1;
        }
    }
    int used = unpack_packet(t->rx.data(), t->rx_used, msg);
    if (used < 0) {
        sbmlog(3, nullptr, "tcp: unpack_packet confused\n");
        errno = EPROTO;
        return -1;
    }
    // With 40 bytes buffered and a frame of 17, the 23 left move to the front; the ranges may
    // overlap, hence memmove.
    memmove(t->rx.data(), t->rx.data() + used, t->rx_used - static_cast<size_t>(used));
    t->rx_used -= static_cast<size_t>(used);
    return static_cast<int>(msg->size());
}

}  // namespace

tcp_link *tcp_connect(uint16_t port, uint32_t ip)
{
    tcp_link *t = new tcp_link;
    set_addr(t, port, ip);
    if (tcp_reconnect(t) != 0) {
        int e = errno;
        delete t;
        errno = e;
        return nullptr;
    }
    return t;
}

// Reuses the link and its stored address, so pointers to it stay valid. Buffered bytes are dropped
// because they belong to the old connection's stream.
int tcp_reconnect(tcp_link *t)
{
    if (t->fd >= 0)
        close(t->fd);
    t->rx_used = 0;
    t->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (t->fd < 0)
        return -1;
    int rc;
    do {
        rc = connect(t->fd, reinterpret_cast<sockaddr *>(&t->addr), t->addr_len);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // close may change errno, and fd = -1 keeps a later tcp_close from closing the descriptor
        // again.
        int e = errno;
        close(t->fd);
        t->fd = -1;
        errno = e;
        return -1;
    }
    int one = 1;
    // Without this, small messages could be held back to be merged with later ones.
    setsockopt(t->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return 0;
}

tcp_link *tcp_listen(uint16_t port, uint32_t ip)
{
    tcp_link *t = new tcp_link;
    set_addr(t, port, ip);
    t->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (t->fd < 0)
        fatal("tcp socket");
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
    int one = 1;
    if (setsockopt(t->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0)
        fatal("setsockopt");
    if (bind(t->fd, reinterpret_cast<sockaddr *>(&t->addr), t->addr_len) < 0)
        fatal("tcp bind");
    if (listen(t->fd, 5) < 0)
        fatal("tcp listen");
    return t;
}

tcp_link *tcp_accept(tcp_link *listener)
{
    tcp_link *t = new tcp_link;
    // accept4 reads this as the room available and overwrites it with the length of the peer's
    // address.
    t->addr_len = sizeof t->addr;
    t->fd = accept4(listener->fd, reinterpret_cast<sockaddr *>(&t->addr), &t->addr_len, SOCK_CLOEXEC);
    if (t->fd < 0) {
        sbmlog(3, nullptr, "tcp: tcp accept failed: %s\n", strerror(errno));
        delete t;
        return nullptr;
    }
    int one = 1;
    setsockopt(t->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char text[80];
    sbmlog(6, nullptr, "tcp: tcp connect: %s\n",
           sockaddr_ntoa(reinterpret_cast<sockaddr *>(&t->addr), text, sizeof text, 1));
    return t;
}

int tcp_send(tcp_link *t, const uint8_t *msg, size_t n)
{
    // Sized for the worst case, so left stays 0; what can still fail is a message whose encoded
    // form exceeds 65535 bytes.
    if (t->tx.size() < pack_overhead(n))
        t->tx.resize(pack_overhead(n));
    uint8_t *frame;
    size_t left;
    int len = pack_packet(msg, n, t->tx.data(), t->tx.size(), &frame, &left);
    if (len <= 0 || left) {
        sbmlog(3, nullptr, "tcp: packet coding error!\n");
        return -1;
    }
    ssize_t w;
    do {
        // A peer that went away must not raise SIGPIPE in this process.
        w = send(t->fd, frame, static_cast<size_t>(len), MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    if (w > 0 && w < len) {
        sbmlog(3, nullptr, "tcp: fix me, short write not supported!\n");
        return -1;
    }
    return w == len ? 1 : static_cast<int>(w);
}

int tcp_blocking_recv(tcp_link *t, std::vector<uint8_t> *msg)
{
    return recv_frame(t, msg, true);
}

int tcp_nonblocking_recv(tcp_link *t, std::vector<uint8_t> *msg)
{
    return recv_frame(t, msg, false);
}

// Frees the link as well as the socket, so the pointer is dead afterwards; null is accepted.
void tcp_close(tcp_link *t)
{
    if (!t)
        return;
    if (t->fd >= 0)
        close(t->fd);
    delete t;
}

int tcp_get_fd(const tcp_link *t)
{
    return t->fd;
}

// The peer's address on an accepted or connected link, the bound address on a listening one.
uint32_t tcp_get_ip(const tcp_link *t)
{
    const sockaddr_in *s = reinterpret_cast<const sockaddr_in *>(&t->addr);
    SB_ASSERT(s->sin_family == AF_INET);
    return ntohl(s->sin_addr.s_addr);
}
