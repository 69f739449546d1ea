/*
 * Exercises raw Ethernet sockets on virtual cable pairs built inside private namespaces. One test
 * opens both ends of a pair, sends hand-built frames from one to the other and follows them
 * through receiving, filtering, multicast membership and closing. The other opens all usable
 * interfaces at once and counts them. The bodies run in a forked child, so they return a failure
 * text through NS_CHECK instead of using gtest assertions.
 */
#include "libhearth/rawsock.h"

#include "netns.h"
#include "testlog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr uint16_t test_type = 0x88B5;  // local experimental EtherType

// Lays out destination, source and the type with its high byte first, then pads with zeros to 60
// bytes, the Ethernet minimum without the checksum. "hello" needs 14 + 5 = 19 bytes, so 41 zeros
// follow; the receiving side cuts the payload at the first zero.
std::string frame(const uint8_t dst[6], const uint8_t src[6], const std::string &payload)
{
    std::string f(reinterpret_cast<const char *>(dst), 6);
    f.append(reinterpret_cast<const char *>(src), 6);
    f.push_back(static_cast<char>(test_type >> 8));
    f.push_back(static_cast<char>(test_type & 0xFF));
    f += payload;
    f.resize(std::max<size_t>(f.size(), 60), '\0');
    return f;
}

// The payload of the next test frame within two seconds, or "".
std::string next_test_payload(raw_eth_socket *sk)
{
    uint8_t *buf;
    int size;
    eth_get_buf(sk, &buf, &size);
    // The kernel may send frames of its own on these links, so up to 50 frames are examined. Each
    // wait has its own two-second limit.
    for (int i = 0; i < 50; ++i) {
        pollfd p{eth_get_fd(sk), POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return "";
        ssize_t n = recv(eth_get_fd(sk), buf, static_cast<size_t>(size), 0);
        // The length test comes first, so the type bytes are compared only when a whole 14-byte
        // header arrived.
        if (n >= 14 && buf[12] == (test_type >> 8) && buf[13] == (test_type & 0xFF))
            return std::string(reinterpret_cast<char *>(buf) + 14, static_cast<size_t>(n) - 14).c_str();
    }
    return "";
}

}  // namespace

// The steps build on each other: both sockets stay open from the first exchange to the end, and
// the filter must be detached before the multicast part.
TEST(RawSocketNs, OpensSendsReceivesAndFilters)
{
    testtool::scratch_dir etc;
    // sbv0 and sbv1 are the two ends of one working link, while sbv2 is left down for the refusal
    // cases. The extra parentheses around the vector keep its commas from splitting the macro
    // arguments.
    NS_RUN((std::vector<std::string>{"link add sbv0 type veth peer name sbv1",
                                     "link set sbv0 up", "link set sbv1 up",
                                     "link add sbv2 type veth peer name sbv3"}),
           etc.path, [&]() -> std::string {
        struct Refusal {
            const char *ifname, *text;
        } refusals[] = {
            {"lo", "open lo: if is loopback ("},
            {"sbv2", "open sbv2: if is not up ("},
            {"nosuch0", "open nosuch0: ifflags (No such device)\n"},
            {"a-name-too-long-for-it", "ifname"},
        };
        for (const Refusal &r : refusals) {
            raw_eth_socket sk;
            testlog::clear();
            NS_CHECK(eth_open_raw(r.ifname, &sk) == -1, r.ifname);
            // A refused open must leave no descriptor and no buffer behind, so the caller has
            // nothing to close.
            NS_CHECK(sk.fd == -1 && sk.buf == nullptr, r.ifname);
            NS_CHECK(testlog::contains(r.text), r.ifname);
        }

        raw_eth_socket a, b;
        testlog::clear();
        NS_CHECK(eth_open_raw("sbv0", &a) == 0, "open sbv0");
        NS_CHECK(eth_open_raw("sbv1", &b) == 0, "open sbv1");
        uint8_t mac[6];
        NS_CHECK(eth_get_mac_address("sbv0", mac) == 0 && memcmp(mac, eth_get_mac(&a), 6) == 0, "mac");
        // 18 bytes hold six two-digit groups, five separators and the terminator.
        char text[18], text2[32];
        eth_pretty_mac(&a, text, sizeof text);
        NS_CHECK(std::string(eth_get_mac_address_str("sbv0", text2, sizeof text2)) == text, "mac text");
        NS_CHECK(testlog::contains(std::string("open sbv0: ok mac ") + text + " mtu 1500\n"), "ok line");
        NS_CHECK(eth_get_mtu(&a) == 1500 && std::string(eth_get_name(&a)) == "sbv0", "mtu/name");
        NS_CHECK(std::string(eth_get_mac_address_str("nosuch0", text2, sizeof text2)) == "<mac unavailable>",
                 "unavailable");

        std::string f = frame(eth_get_mac(&a), eth_get_mac(&b), "hello");
        NS_CHECK(send(eth_get_fd(&b), f.data(), f.size(), 0) == static_cast<ssize_t>(f.size()), "send");
        NS_CHECK(next_test_payload(&a) == "hello", "receive");

        // A frame queued before the filter is gone after it.
        f = frame(eth_get_mac(&a), eth_get_mac(&b), "before");
        NS_CHECK(send(eth_get_fd(&b), f.data(), f.size(), 0) > 0, "send before");
        pollfd p{eth_get_fd(&a), POLLIN, 0};
        // Makes sure something is already queued on the socket when the filter is attached.
        NS_CHECK(poll(&p, 1, 2000) == 1, "queued");
        // Loads the 16-bit type at offset 12. A match falls through to the return that keeps up to
        // 0xFFFF bytes; anything else jumps over it to the return of 0, which drops the frame.
        sock_filter only_test_type[] = {
            BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, test_type, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
            BPF_STMT(BPF_RET | BPF_K, 0),
        };
        NS_CHECK(eth_attach_socket_filter(&a, only_test_type, 4) == 0, "attach");
        f = frame(eth_get_mac(&a), eth_get_mac(&b), "after");
        NS_CHECK(send(eth_get_fd(&b), f.data(), f.size(), 0) > 0, "send after");
        // The "before" frame has the test type too, so the filter alone would let it through.
        // Getting "after" first shows that attaching also emptied the queue.
        NS_CHECK(next_test_payload(&a) == "after", "filtered receive");
        NS_CHECK(eth_detach_socket_filter(&a) == 0, "detach");

        const uint8_t group[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
        NS_CHECK(eth_join_multicast(&a, group) == 0, "join");
        // The kernel lists group addresses here as plain lowercase hex without separators. /proc
        // was mounted inside the namespace, so only its own interfaces appear.
        std::string mc = netns::file_text("/proc/net/dev_mcast");
        NS_CHECK(mc.find("sbv0") != std::string::npos && mc.find("0180c2000000") != std::string::npos, mc);
        NS_CHECK(eth_drop_multicast(&a, group) == 0, "drop");
        NS_CHECK(netns::file_text("/proc/net/dev_mcast").find("0180c2000000") == std::string::npos, "dropped");

        NS_CHECK(eth_close_raw(&a) == 0 && a.fd == -1 && a.buf == nullptr, "close");
        eth_close_raw(&b);
        return "";
    });
}

// 13 pairs make 26 interfaces; sb12 stays down and loopback doesn't count, which leaves 25. sa12
// is included although its peer is down.
TEST(RawSocketNs, OpensEveryUsableInterface)
{
    std::vector<std::string> cmds;
    for (int i = 0; i < 13; ++i) {
        std::string a = "sa" + std::to_string(i), b = "sb" + std::to_string(i);
        cmds.push_back("link add " + a + " type veth peer name " + b);
        cmds.push_back("link set " + a + " up");
        cmds.push_back("addr add 10.9." + std::to_string(i) + ".1/24 dev " + a);
        // The last peer still gets an address, so being down is what sets it apart from the
        // others.
        if (i < 12) {
            cmds.push_back("link set " + b + " up");
            cmds.push_back("addr add 10.8." + std::to_string(i) + ".1/24 dev " + b);
        } else {
            cmds.push_back("addr add 10.8." + std::to_string(i) + ".1/24 dev " + b);  // stays down
        }
    }
    testtool::scratch_dir etc;
    NS_RUN(cmds, etc.path, [&]() -> std::string {
        raw_eth_socket *all = nullptr;
        int count = 0;
        NS_CHECK(eth_open_all(&all, &count) == 0, "open all");
        std::string names;
        for (int i = 0; i < count; ++i) {
            // The name is read before the socket is closed.
            names += std::string(eth_get_name(&all[i])) + " ";
            eth_close_raw(&all[i]);
        }
        // The array comes from eth_open_all and is freed here, ahead of the checks, because a
        // failing NS_CHECK returns at once.
        free(all);
        NS_CHECK(count == 25, std::to_string(count) + ": " + names);
        // The trailing space makes each search match a complete name ending, as names are joined
        // with one space after each.
        NS_CHECK(names.find("lo ") == std::string::npos && names.find("sb12 ") == std::string::npos, names);
        return "";
    });
}
