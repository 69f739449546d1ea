/*
 * Tests two system helpers in network namespaces of their own. The first test builds small process
 * trees with chosen names and asks which way a session came in, found by walking up the parents.
 * The second sends a gratuitous ARP on one end of a veth pair and compares the frame that arrives
 * at the other end byte for byte.
 */
#include "sbtd/csl/sys_helpers.h"

#include "libhearth/rawsock.h"
#include "libhearth/tests/ns/netns.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>

namespace {

// A process named `name` that stays until `stop` closes; with `child_name`
// it first starts a child of that name in the same way.  Answers the pid of
// the innermost process once every name is set.
pid_t spawn_named(const char *name, const char *child_name, int stop)
{
    // Carries the innermost pid back to the caller. The name is set before anything is written, so
    // a finished read means that the names are in place.
    int ready[2];
    if (pipe(ready) < 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        prctl(PR_SET_NAME, name);
        pid_t innermost = getpid();
        if (child_name) {
            // The inner call returns only after the grandchild has reported, so this process
            // passes on a pid that is ready too.
            innermost = spawn_named(child_name, nullptr, stop);
        }
        if (write(ready[1], &innermost, sizeof innermost) < 0) {
        }
        char c;
        while (read(stop, &c, 1) > 0) {
        }
        // Leaves without running the exit handlers and buffered output copied from the test
        // process by fork.
        _exit(0);
    }
    // With its own write end closed, the caller's read can see end of file, instead of waiting
    // forever, if the child dies before writing.
    close(ready[1]);
    pid_t innermost = -1;
    if (pid < 0 || read(ready[0], &innermost, sizeof innermost) != sizeof innermost)
        innermost = -1;
    close(ready[0]);
    return innermost;
}

TEST(SessionViaNs, TheWalkFindsTheDaemonAboveAProcess)
{
    testtool::scratch_dir etc;
    NS_RUN(std::vector<std::string>{}, etc.path, [&]() -> std::string {
        int stop[2];
        NS_CHECK(pipe(stop) == 0, "pipe");
        // A name that holds ") S 1 1" would read as a child of process 1 if
        // the name ended at its first ")".
        pid_t below_sshd = spawn_named("sshd", "x) S 1 1", stop[0]);
        // This one has no daemon above it, only the test body, which is process 1 here; the next
        // has "login" in between. Both walks end at process 1 and mean the console.
        pid_t plain = spawn_named("bash", nullptr, stop[0]);
        pid_t below_plain = spawn_named("login", "sh", stop[0]);
        close(stop[0]);
        NS_CHECK(below_sshd > 0 && plain > 0 && below_plain > 0, "spawn");

        NS_CHECK(ui_session_via(below_sshd) == SESSION_VIA_SSH, "below sshd");
        NS_CHECK(std::string(ui_session_via_str(below_sshd)) == "ssh", "ssh text");
        NS_CHECK(ui_session_via(plain) == SESSION_VIA_CONSOLE, "child of process 1");
        NS_CHECK(ui_session_via(below_plain) == SESSION_VIA_CONSOLE, "chain to process 1");
        NS_CHECK(ui_session_via(99999) == SESSION_VIA_UNKNOWN, "no such process");
        close(stop[1]);
        return "";
    });
}

TEST(GarpNs, OneGratuitousReplyReachesThePeer)
{
    testtool::scratch_dir etc;
    NS_RUN((std::vector<std::string>{"link add sbv0 type veth peer name sbv1", "link set sbv0 up",
                                     "link set sbv1 up", "addr add 10.9.8.7/24 dev sbv0"}),
           etc.path, [&]() -> std::string {
        // The peer's socket is opened before the ARP is sent, because it receives only frames that
        // arrive once it exists.
        raw_eth_socket peer;
        NS_CHECK(eth_open_raw("sbv1", &peer) == 0, "open sbv1");
        uint8_t mac[6];
        NS_CHECK(eth_get_mac_address("sbv0", mac) == 0, "mac");
        NS_CHECK(garp("sbv0") == 0, "garp");

        const uint8_t m[6] = {mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]};
        // 14 bytes of Ethernet header and 28 of ARP make the 42 bytes.
        const uint8_t want[42] = {
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // to everyone
            m[0], m[1], m[2], m[3], m[4], m[5],  // from sbv0
            0x08, 0x06,                          // ARP
            0x00, 0x01, 0x08, 0x00, 0x06, 0x04,  // Ethernet, IPv4, lengths
            0x00, 0x02,                          // reply
            m[0], m[1], m[2], m[3], m[4], m[5],  // sender MAC
            10, 9, 8, 7,                         // sender address
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // target MAC
            0xff, 0xff, 0xff, 0xff,              // target address
        };
        uint8_t buf[1600];
        std::string got;
        // The interface may carry other traffic, so up to 50 frames are read until one has the ARP
        // type; each wait is limited to two seconds.
        for (int i = 0; i < 50 && got.empty(); i++) {
            pollfd p{eth_get_fd(&peer), POLLIN, 0};
            NS_CHECK(poll(&p, 1, 2000) == 1, "nothing arrived");
            ssize_t n = recv(eth_get_fd(&peer), buf, sizeof buf, 0);
            // The length is tested first, so that the type bytes were really received.
            if (n >= 14 && buf[12] == 0x08 && buf[13] == 0x06)
                got.assign(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
        }
        NS_CHECK(got.size() == sizeof want, "frame of " + std::to_string(got.size()) + " bytes");
        NS_CHECK(memcmp(got.data(), want, sizeof want) == 0, "frame bytes");
        eth_close_raw(&peer);
        return "";
    });
}

}  // namespace
