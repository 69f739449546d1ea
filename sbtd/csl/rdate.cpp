// rdate: sets the clock from a time server (RFC 868 over TCP).  The server
// sends one 32-bit big-endian count of seconds since 1900 and closes.
#include "sbtd/csl/version.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <syslog.h>

namespace {

// Adding this in 32 bits equals subtracting the 70 years: a count of 2208988801 gives 4294967297,
// which wraps to 1, one second into 1970.
constexpr uint32_t SECONDS_1900_TO_1970_NEG = 2085978496u;  // -2208988800 mod 2^32
constexpr int64_t RDATE_WAIT_MS = 1000;                     // connect and answer together
constexpr size_t SERVENT_BUF = 1024;

void rdate_fail(const char *step, const char *text)
{
    sbmlog(LOG_ERR, nullptr, "%s: %s\n", step, text);
}

// Closes the socket on every way out.
struct socket_fd {
    // Negative means there is nothing to close. A copy of this struct would close the same
    // descriptor twice.
    int fd;
    ~socket_fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The time server's answer: 0 with the four bytes, or -1 logged.
int rdate_receive(int fd, uint8_t answer[4])
{
    // The deadline is fixed once, so neither a signal nor an answer in pieces starts the wait
    // anew.
    int64_t deadline = clock_monotonic_ms() + RDATE_WAIT_MS;
    size_t got = 0;
    for (;;) {
        int64_t left = deadline - clock_monotonic_ms();
        struct pollfd p = {fd, POLLIN, 0};
        // Once the time is used up poll is skipped, because a negative timeout would make it wait
        // forever; the 0 then counts as a timeout.
        int rc = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0) {
            rdate_fail("my_connect", strerror(errno));
            return -1;
        }
        if (rc == 0) {
            rdate_fail("my_connect", "timed out");
            return -1;
        }
        // A connect that failed in the background shows up here, and SO_ERROR holds its reason.
        // EIO stands in when the socket reports none.
        if ((p.revents & POLLERR) || !(p.revents & POLLIN)) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
                err = errno;
            rdate_fail("my_connect", strerror(err ? err : EIO));
            return -1;
        }
        // The four bytes may come in pieces: after 3 bytes only 1 more is asked for, so the buffer
        // cannot overrun.
        ssize_t n = read(fd, answer + got, 4 - got);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Zero means the server closed before the fourth byte; errno says nothing then, hence the
        // fixed text.
        if (n <= 0) {
            rdate_fail("read", n < 0 ? strerror(errno) : "short read");
            return -1;
        }
        got += static_cast<size_t>(n);
        if (got == 4)
            return 0;
    }
}

}  // namespace

int rdate(const char *host)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0 || !res) {
        rdate_fail(host, gai_strerror(rc));
        return -1;
    }
    // Copied out because freeaddrinfo releases the list. The AF_INET hint ensures that the address
    // has this type.
    struct sockaddr_in addr;
    memcpy(&addr, res->ai_addr, sizeof addr);
    freeaddrinfo(res);

    struct servent se;
    struct servent *found = nullptr;
    char sebuf[SERVENT_BUF];
    rc = getservbyname_r("time", "tcp", &se, sebuf, sizeof sebuf, &found);
    if (rc != 0 || !found) {
        rdate_fail("getservbyname", rc ? strerror(rc) : "time/tcp: unknown service");
        return -1;
    }
    // s_port is already in network byte order, so it is not converted.
    addr.sin_port = static_cast<in_port_t>(found->s_port);

    socket_fd s = {socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) {
        rdate_fail("socket", strerror(errno));
        return -1;
    }
    // Set before connect, so that the wait for the connection falls under the deadline in
    // rdate_receive.
    int flags = fcntl(s.fd, F_GETFL);
    if (flags < 0 || fcntl(s.fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        rdate_fail("fcntl", strerror(errno));
        return -1;
    }
    if (connect(s.fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0 && errno != EINPROGRESS) {
        rdate_fail("my_connect", strerror(errno));
        return -1;
    }
    uint8_t answer[4];
    if (rdate_receive(s.fd, answer) != 0)
        return -1;
    close(s.fd);
    // Keeps the destructor from closing this number again, which another thread may have been
    // given meanwhile.
    s.fd = -1;
    // Computed in 32 bits: the count wraps in 2036, the result stays right.
    uint32_t since_1970 = get_be32(answer) + SECONDS_1900_TO_1970_NEG;
    struct timeval tv = {static_cast<time_t>(since_1970), 0};
    return clock_set_time_of_day(&tv);
}
