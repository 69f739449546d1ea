// A UDP peer on a loopback address of the test's own, standing in for a
// remote syslog server.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace logrelayd_test {

constexpr uint32_t PEER_ADDRESS = 0x7f000000u | 39;  // 127.0.0.39

struct Peer {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;
    std::vector<std::string> received;  // by wait_for, in order
    size_t next = 0;                    // the first not yet waited for
    Peer()
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(PEER_ADDRESS);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Peer() { close(fd); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    // The datagrams waiting now (sends to loopback are queued at once).
    std::vector<std::string> take()
    {
        std::vector<std::string> got;
        char buf[2048];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0)
            got.emplace_back(buf, static_cast<size_t>(n));
        return got;
    }
    // The next datagram holding `text`, waiting up to a minute; "" when none.
    // Those before it are passed over.
    std::string wait_for(const std::string &text)
    {
        for (int i = 0; i < 600; i++) {
            for (; next < received.size(); next++)
                if (received[next].find(text) != std::string::npos)
                    return received[next++];
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0)
                for (std::string &d : take())
                    received.push_back(std::move(d));
        }
        return "";
    }
};

}  // namespace logrelayd_test
