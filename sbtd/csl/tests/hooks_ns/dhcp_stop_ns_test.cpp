// Stopping a DHCP client that will not stop, on the card's code path in the
// namespace runner: a stand-in named udhcpc ignores the polite signals, so
// the five checks pass on the manual clock and the client is forced out.
#include "libhearth/tests/ns/netns.h"
#include "libhearth/clock.h"
#include "sbtd/csl/dhcp_client.h"
#include "testclock.h"
#include "testlog.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Ignores every signal the control sends before SIGKILL; says when it is ready.
constexpr const char *STUCK_CLIENT = "#!/bin/sh\ntrap '' TERM USR1 USR2 HUP\ntouch \"$1\"\n"
                                     "while :; do sleep 1; done\n";

}  // namespace

TEST(DhcpStopBoard, AClientThatIgnoresTheSignalsIsForcedOutAfterFiveChecks)
{
    testtool::scratch_dir etc, dir;
    std::string client = dir / "udhcpc", ready = dir / "ready";
    netns::write_text(client, STUCK_CLIENT);
    chmod(client.c_str(), 0755);
    NS_RUN({"link add eth1 type veth peer name srv0", "link set eth1 up"}, etc.path, [&]() -> std::string {
        NS_CHECK(!is_simulation(), "card mode");
        mkdir("/var/run", 0755);
        pid_t stuck = fork();
        if (stuck == 0) {
            execl(client.c_str(), "udhcpc", ready.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        netns::write_text("/var/run/dhcpc.pid", std::to_string(stuck) + "\n");
        NS_CHECK(dhcp_client_pid() == stuck, "the stand-in counts as the client");

        testclock::manual clock;
        struct timespec before = {}, after = {};
        clock_monotonic(&before);
        ip_interface ip;
        ip.mode = DHCP_MODE_STATIC;
        snprintf(ip.text, sizeof ip.text, "eth1");
        testlog::clear();
        int rc = dhcp_client_set(&ip);
        clock_monotonic(&after);
        int status = 0;
        pid_t gone = waitpid(stuck, &status, 0);
        NS_CHECK(rc == 0, "stopped: " + std::to_string(rc));
        NS_CHECK(gone == stuck && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "killed");
        NS_CHECK(after.tv_sec - before.tv_sec == 6, "five checks and one second after SIGHUP on the seam");
        NS_CHECK(testlog::count("Force shutting down DHCP client\n") == 1, "the forced line");
        NS_CHECK(testlog::count("if eth1 down\n") == 1, "the interface down");
        NS_CHECK(access("/var/run/dhcpc.pid", F_OK) != 0, "no pid file");
        return "";
    });
}
