// Frames on veth interfaces of a test namespace: a packet socket per
// interface and the BPDUs the tests send.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace wire {

using frame = std::vector<uint8_t>;

const uint8_t GROUP[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
const uint8_t PEER[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};

// A packet socket on one interface; sees every frame but its own.
struct tap {
    int fd = -1;
    explicit tap(const std::string &ifname)
    {
        fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll sll = {};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_ALL);
        sll.sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) < 0) {
            close(fd);
            fd = -1;
        }
    }
    ~tap()
    {
        if (fd >= 0)
            close(fd);
    }
    bool send(const frame &f) { return ::send(fd, f.data(), f.size(), 0) == static_cast<ssize_t>(f.size()); }
    // Every frame to the group address that arrives within `ms` (the
    // interfaces' own IPv6 chatter and the socket's own copies left out).
    // The group-addressed frames that arrive within `ms`; with `enough`,
    // done as soon as that many have come.
    std::vector<frame> collect(int ms, size_t enough = SIZE_MAX)
    {
        std::vector<frame> got;
        for (int left = ms; left > 0 && got.size() < enough; left -= 20) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buf[2000];
            sockaddr_ll from = {};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n >= 6 && from.sll_pkttype != PACKET_OUTGOING && memcmp(buf, GROUP, 6) == 0)
                got.emplace_back(buf, buf + n);
        }
        return got;
    }
};

// A configuration BPDU from PEER, 60 bytes.
inline frame bpdu()
{
    frame f(60, 0);
    memcpy(f.data(), GROUP, 6);
    memcpy(f.data() + 6, PEER, 6);
    f[12] = 0x00;
    f[13] = 38;  // LLC header and the 35-byte BPDU
    f[14] = 0x42;
    f[15] = 0x42;
    f[16] = 0x03;
    f[22] = 0x10;  // root priority 4096
    memcpy(f.data() + 24, PEER, 6);
    return f;
}

// The frame with the switch's tag {0x81, ports, 0, 0} after its addresses.
inline frame tagged(const frame &f, uint8_t ports)
{
    frame t(f.begin(), f.begin() + 12);
    t.insert(t.end(), {0x81, ports, 0x00, 0x00});
    t.insert(t.end(), f.begin() + 12, f.end());
    return t;
}

}  // namespace wire
