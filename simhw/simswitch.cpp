// The simulated management-module switch (see simswitch.h).
#include "simhw/simswitch.h"

#include "libhearth/hearth.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <mutex>
#include <net/if.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t SIMSW_FRAME_MAX = 1600;
constexpr size_t SIMSW_TAG_OFFSET = 12;
constexpr size_t SIMSW_TAG_SIZE = 4;
constexpr uint8_t SIMSW_TAG = 0x81;
constexpr int SIMSW_NO_OVERRIDE = 99;

struct simsw_state {
    std::mutex lock;                       // guards everything but the relay's descriptors
    bool decided = false;
    bool present = false;
    std::string ifname[SIMSW_PORTS + 1];   // 0: the CPU side
    int fd[SIMSW_PORTS + 1] = {-1, -1, -1, -1, -1};
    int stop_pipe[2] = {-1, -1};
    std::thread relay;
    int link_override[SIMSW_PORTS + 1] = {SIMSW_NO_OVERRIDE, SIMSW_NO_OVERRIDE, SIMSW_NO_OVERRIDE,
                                          SIMSW_NO_OVERRIDE, SIMSW_NO_OVERRIDE};
    bool forwarding[SIMSW_PORTS + 1] = {};
    std::vector<std::string> records;
};

simsw_state &simsw()
{
    static simsw_state s;
    return s;
}

void simsw_record(const std::string &what)
{
    sbmlog(7, nullptr, "simswitch: %s\n", what.c_str());
    simsw().records.push_back(what);
}

bool simsw_valid_port(int port)
{
    return port >= 1 && port <= SIMSW_PORTS;
}

int simsw_open(const std::string &name)
{
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
        return -1;
    sockaddr_ll sll = {};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
    if (sll.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void simsw_close_all(simsw_state &s)
{
    for (int &fd : s.fd) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    for (int &fd : s.stop_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// A frame of the CPU side leaves untagged by each port of its mask.
void simsw_from_cpu(const simsw_state &s, const uint8_t *frame, size_t n)
{
    if (n < SIMSW_TAG_OFFSET + SIMSW_TAG_SIZE || frame[SIMSW_TAG_OFFSET] != SIMSW_TAG)
        return;
    unsigned mask = frame[SIMSW_TAG_OFFSET + 1] & 0xf;
    iovec iov[2] = {{const_cast<uint8_t *>(frame), SIMSW_TAG_OFFSET},
                    {const_cast<uint8_t *>(frame) + SIMSW_TAG_OFFSET + SIMSW_TAG_SIZE,
                     n - SIMSW_TAG_OFFSET - SIMSW_TAG_SIZE}};
    for (int port = 1; port <= SIMSW_PORTS; port++)
        if (mask & (1u << (port - 1)))
            (void)!writev(s.fd[port], iov, 2);
}

// A frame of port n goes to the CPU side with the port's tag.
void simsw_to_cpu(const simsw_state &s, int port, const uint8_t *frame, size_t n)
{
    if (n < SIMSW_TAG_OFFSET)
        return;
    uint8_t tag[SIMSW_TAG_SIZE] = {SIMSW_TAG, static_cast<uint8_t>(1u << (port - 1)), 0, 0};
    iovec iov[3] = {{const_cast<uint8_t *>(frame), SIMSW_TAG_OFFSET},
                    {tag, sizeof tag},
                    {const_cast<uint8_t *>(frame) + SIMSW_TAG_OFFSET, n - SIMSW_TAG_OFFSET}};
    (void)!writev(s.fd[0], iov, 3);
}

void simsw_relay(simsw_state *s)
{
    pollfd pfd[SIMSW_PORTS + 2];
    for (int i = 0; i <= SIMSW_PORTS; i++)
        pfd[i] = {s->fd[i], POLLIN, 0};
    pfd[SIMSW_PORTS + 1] = {s->stop_pipe[0], POLLIN, 0};
    uint8_t frame[SIMSW_FRAME_MAX];
    for (;;) {
        if (poll(pfd, SIMSW_PORTS + 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (pfd[SIMSW_PORTS + 1].revents)
            return;
        for (int i = 0; i <= SIMSW_PORTS; i++) {
            // An interface that went away is no longer served.
            if (pfd[i].revents & (POLLERR | POLLHUP | POLLNVAL))
                pfd[i].fd = -1;
            if (!(pfd[i].revents & POLLIN))
                continue;
            sockaddr_ll from = {};
            socklen_t fromlen = sizeof from;
            ssize_t n = recvfrom(s->fd[i], frame, sizeof frame, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&from), &fromlen);
            // The socket's copies of what the relay itself sent.
            if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING)
                continue;
            if (i == 0)
                simsw_from_cpu(*s, frame, static_cast<size_t>(n));
            else
                simsw_to_cpu(*s, i, frame, static_cast<size_t>(n));
        }
    }
}

bool simsw_start_relay(simsw_state &s, const char *setting)
{
    std::istringstream in(setting);
    for (auto &name : s.ifname)
        if (!(in >> name))
            return false;
    for (int i = 0; i <= SIMSW_PORTS; i++) {
        s.fd[i] = simsw_open(s.ifname[i]);
        if (s.fd[i] < 0) {
            sbmlog(3, nullptr, "simswitch: can't open %s: %s\n", s.ifname[i].c_str(), strerror(errno));
            simsw_close_all(s);
            return false;
        }
    }
    if (pipe2(s.stop_pipe, O_CLOEXEC) < 0) {
        simsw_close_all(s);
        return false;
    }
    s.relay = std::thread(simsw_relay, &s);
    return true;
}

int simsw_carrier(const std::string &name)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    ifreq ifr = {};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name.c_str());
    int ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING);
    close(fd);
    return ok;
}

}  // namespace

int simsw_present(void)
{
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.decided) {
        s.decided = true;
        const char *setting = getenv(SIMSW_ENV);
        s.present = setting && simsw_start_relay(s, setting);
    }
    return s.present;
}

void simsw_test_begin(void)
{
    simsw_end();
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    s.decided = true;
    s.present = true;
    for (int &o : s.link_override)
        o = -1;
}

void simsw_end(void)
{
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.relay.joinable()) {
        (void)!write(s.stop_pipe[1], "x", 1);
        s.relay.join();
    }
    simsw_close_all(s);
    s.decided = false;
    s.present = false;
    for (int &o : s.link_override)
        o = SIMSW_NO_OVERRIDE;
    for (bool &f : s.forwarding)
        f = false;
    s.records.clear();
}

int simsw_link(int port)
{
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    if (!simsw_valid_port(port) || !s.present)
        return -1;
    if (s.link_override[port] != SIMSW_NO_OVERRIDE)
        return s.link_override[port];
    return simsw_carrier(s.ifname[port]) ? 3 : -1;
}

void simsw_set_link(int port, int state)
{
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    if (simsw_valid_port(port))
        s.link_override[port] = state >= -2 && state <= 3 ? state : SIMSW_NO_OVERRIDE;
}

void simsw_set_port(int port, const char *state)
{
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    if (!simsw_valid_port(port))
        return;
    s.forwarding[port] = strcmp(state, "forwarding") == 0;
    simsw_record("port " + std::to_string(port) + " " + state);
}

int simsw_port_forwarding(int port)
{
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    return simsw_valid_port(port) && s.forwarding[port];
}

void simsw_static_entry(int index, const uint8_t entry[8])
{
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    char hex[17];
    for (int i = 0; i < 8; i++)
        snprintf(hex + 2 * i, 3, "%02x", entry[i]);
    simsw_record("static " + std::to_string(index) + " " + hex);
}

void simsw_start(void)
{
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    simsw_record("start");
}

void simsw_flush(void)
{
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    simsw_record("flush");
}

void simsw_init(void)
{
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    simsw_record("init");
}

std::vector<std::string> simsw_records(void)
{
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    return s.records;
}

void simsw_clear_records(void)
{
    simsw_state &s = simsw();
    std::lock_guard<std::mutex> g(s.lock);
    s.records.clear();
}
