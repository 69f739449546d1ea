// The bus bridge switch: where ibridge-start listens.  Port 4148 is fixed,
// so every case runs in a network namespace of its own, where no other run
// listens and the addresses are the test's alone.
#include "rigsh/rigsh.h"

#include "libbuslink/bridge.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

std::string ibridge_type(const std::string &line)
{
    testing::internal::CaptureStdout();
    rigsh_handle_line(line.c_str(), 0);
    return testing::internal::GetCapturedStdout();
}

// Whether a TCP connection to a.b.c.d:4148 is accepted.
bool ibridge_reaches(const char *address)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(IBRIDGE_PORT);
    inet_pton(AF_INET, address, &sa.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

// Runs body on a thread in a new network namespace whose loopback is up;
// the server threads it starts stay in that namespace.
void ibridge_in_own_netns(const std::function<void()> &body)
{
    std::thread t([&] {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << strerror(errno);
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ifreq ifr = {};
        strcpy(ifr.ifr_name, "lo");
        ASSERT_EQ(ioctl(fd, SIOCGIFFLAGS, &ifr), 0) << strerror(errno);
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        ASSERT_EQ(ioctl(fd, SIOCSIFFLAGS, &ifr), 0) << strerror(errno);
        close(fd);
        body();
    });
    t.join();
}

class IbridgeCmds : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "a network namespace needs root";
        rigsh_register_all();
    }
    void TearDown() override
    {
        stop_ibridge_server();
        rigsh_fini();
    }
};

TEST_F(IbridgeCmds, StartListensOnLoopbackOnlyByDefault)
{
    ibridge_in_own_netns([] {
        EXPECT_EQ(ibridge_type("ibridge-start"), "starting ibridge proxy\n");
        EXPECT_TRUE(ibridge_reaches("127.0.0.1"));
        EXPECT_FALSE(ibridge_reaches("127.0.0.2"));
        EXPECT_EQ(ibridge_type("ibridge-stop"), "killing ibridge proxy\nclose ibridge server\n");
        EXPECT_FALSE(ibridge_reaches("127.0.0.1"));
    });
}

TEST_F(IbridgeCmds, StartListensOnTheAddressNamed)
{
    ibridge_in_own_netns([] {
        EXPECT_EQ(ibridge_type("ibridge-start 127.0.0.5"), "starting ibridge proxy\n");
        EXPECT_TRUE(ibridge_reaches("127.0.0.5"));
        EXPECT_FALSE(ibridge_reaches("127.0.0.1"));
        // The dump switch takes its old numbers and leaves the server serving.
        EXPECT_EQ(ibridge_type("ibridge-dump 1 2"), "");
        EXPECT_EQ(ibridge_type("ibridge-dump"), "");
        EXPECT_TRUE(ibridge_reaches("127.0.0.5"));
        EXPECT_EQ(ibridge_type("ibridge-stop"), "killing ibridge proxy\nclose ibridge server\n");
        EXPECT_FALSE(ibridge_reaches("127.0.0.5"));
    });
}

TEST_F(IbridgeCmds, ABadAddressStartsNothing)
{
    ibridge_in_own_netns([] {
        for (const char *line : {"ibridge-start 127.0.0", "ibridge-start localhost", "ibridge-start 127.0.0.1 4148"}) {
            SCOPED_TRACE(line);
            EXPECT_EQ(ibridge_type(line), "usage: ibridge-start [a.b.c.d]\n");
            EXPECT_FALSE(ibridge_reaches("127.0.0.1"));
        }
    });
}

TEST_F(IbridgeCmds, ABusyPortIsReportedAndTheShellGoesOn)
{
    ibridge_in_own_netns([] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(IBRIDGE_PORT);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0) << strerror(errno);
        ASSERT_EQ(listen(fd, 1), 0);
        EXPECT_EQ(ibridge_type("ibridge-start"), "ibridge: cannot listen on 127.0.0.1:4148: Address already in use\n");
        close(fd);
        // Once the port is free the server starts, and a second start keeps it.
        EXPECT_EQ(ibridge_type("ibridge-start"), "starting ibridge proxy\n");
        EXPECT_EQ(ibridge_type("ibridge-start"), "starting ibridge proxy\n");
        EXPECT_TRUE(ibridge_reaches("127.0.0.1"));
        EXPECT_EQ(ibridge_type("ibridge-stop"), "killing ibridge proxy\nclose ibridge server\n");
    });
}

}  // namespace
