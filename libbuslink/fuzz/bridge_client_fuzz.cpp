// libFuzzer target: what a bridge server answers to the bridge client.
// Every connection the client opens is a local stream socket whose other
// end already holds the next part of the input and then reads as closed, so
// every wait ends at once.  Input: a byte that picks the requests, then the
// connections' bytes, each part a 2-byte length and its bytes (stream
// frames as the server would send them).  After each input one more
// request, with the servers gone, fails for good, which drops the client's
// connection: the next input starts afresh.
#include "libbuslink/bridge.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const uint8_t *parts;
size_t parts_left;
std::vector<int> peers;  // server ends, closed after the input

// The next part of the input, or nothing once it is used up.
void next_part(const uint8_t **p, size_t *n)
{
    *p = parts;
    *n = 0;
    if (parts_left < 2) {
        parts_left = 0;
        return;
    }
    size_t len = static_cast<size_t>(parts[0]) << 8 | parts[1];
    len = std::min(len, parts_left - 2);
    *p = parts + 2;
    *n = len;
    parts += 2 + len;
    parts_left -= 2 + len;
}

void run_requests(uint8_t pick)
{
    uint8_t buf[64];
    memset(buf, 0x5A, sizeof buf);
    if (pick & 0x01) {
        i2c_cmd c = {0, 0x50, 0, sizeof buf, TARGET_BACKPLANE, buf};
        i2c_bridge_access(&c);
        c.flags = I2C_F_WRITE;
        c.len = 4;
        i2c_bridge_access(&c);
    }
    if (pick & 0x02) {
        spi_cmd s = {};
        s.address = 0x100;
        s.len = 16;
        s.chip = 1;
        s.data = buf;
        i2c_bridge_spi(&s);
    }
    if (pick & 0x04) {
        uint8_t a[8], b[8], c[8];
        fpga_cmd cmds[3] = {};
        cmds[0] = {0, 0x9000, sizeof a, a};
        cmds[1] = {FPGA_F_WRITE, 0x9004, sizeof b, b};
        cmds[2] = {0, 0x9008, sizeof c, c};
        i2c_bridge_fpga(cmds, 3);
    }
    if (pick & 0x08) {
        irq_cmd q = {};
        q.timeout = 10;
        q.mask = 0xFF;
        i2c_bridge_irq(&q);
    }
    if (pick & 0x10)
        i2c_bridge_slot();
    if (pick & 0x20)
        i2c_bridge_dump();
}

}  // namespace

// Every connection the client makes is served from the input.
extern "C" int connect(int fd, const sockaddr *, socklen_t)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    const uint8_t *p;
    size_t n;
    next_part(&p, &n);
    if (n > 0 && write(sv[1], p, n) != static_cast<ssize_t>(n))
        abort();
    shutdown(sv[1], SHUT_WR);
    peers.push_back(sv[1]);
    if (dup2(sv[0], fd) < 0)
        abort();
    close(sv[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        signal(SIGPIPE, SIG_IGN);
        setenv("IBRIDGE_HOST", "127.0.0.1", 1);
        return i2c_bridge_probe() == 0;
    }();
    if (!ready)
        abort();
    if (size < 1)
        return 0;
    parts = data + 1;
    parts_left = size - 1;
    run_requests(data[0]);
    for (int fd : peers)
        close(fd);
    peers.clear();
    parts_left = 0;
    i2c_bridge_dump();
    for (int fd : peers)
        close(fd);
    peers.clear();
    return 0;
}
