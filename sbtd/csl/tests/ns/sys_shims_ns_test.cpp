// The system objects' shims as on the card, in namespaces of their own:
// recorders stand in for the port scripts and for rdate, kill and killall,
// the login database lists a sleeping child, and a veth pair gives the
// management interface with a peer that sees the gratuitous ARP.
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/shims.h"
#include "sbtd/csl/writeq.h"

#include "libhearth/rawsock.h"
#include "libhearth/tests/ns/netns.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utmp.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr char CALLS[] = "/tmp/calls";
constexpr char MAC[] = "02:11:22:33:44:55";

// A script that appends its name and arguments to CALLS, then runs the
// real program of that name when there is one.
std::string recorder(const std::string &real)
{
    std::string s = "#!/bin/sh\necho \"${0##*/} $*\" >> /tmp/calls\n";
    if (!real.empty())
        s += "exec " + real + " \"$@\"\n";
    return s;
}

void write_exec(const std::string &path, const std::string &text)
{
    netns::write_text(path, text);
    chmod(path.c_str(), 0755);
}

// True once CALLS holds the line (the scripts run detached).
bool called(const std::string &line)
{
    for (int i = 0; i < 500; i++) {
        if (netns::file_text(CALLS).find(line + "\n") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int set(uint32_t tag, int32_t value, int op, const location &loc = system_location)
{
    ro_tree_write_locked lock;
    return csl_integer_set(&loc, tag, value, op, nullptr);
}

// The daemon's own report of its network state, which no client sets.
int own_set(uint32_t tag, int32_t value)
{
    ro_tree_write_locked lock;
    return csl_own_integer_set(&system_location, tag, value);
}

TEST(SysShimsNs, AsOnTheCard)
{
    testtool::scratch_dir etc;
    ASSERT_EQ(0, mkdir((etc / "config").c_str(), 0755));
    for (const char *script : {"set-sshd-port", "set-wwwd-port", "set-telnet-port"})
        write_exec(etc / ("config/" + std::string(script)), recorder(""));
    NS_RUN((std::vector<std::string>{"link add vlan0 type veth peer name sbpeer", "link set vlan0 up",
                                     "link set sbpeer up", "addr add 10.9.8.7/24 dev vlan0",
                                     "link add eth0 type veth peer name sbeth", std::string("link set eth0 address ") + MAC}),
           etc.path, [&]() -> std::string {
        NS_CHECK(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0, "mount /tmp");
        NS_CHECK(mkdir("/tmp/bin", 0755) == 0, "mkdir");
        write_exec("/tmp/bin/rdate", recorder(""));
        write_exec("/tmp/bin/killall", recorder(""));
        write_exec("/tmp/bin/kill", recorder("/bin/kill"));
        setenv("PATH", ("/tmp/bin:" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
        csl_init();
        init_writeq();

        // Start-up: the three scripts with the stored ports, and one port
        // line however often the daemon starts.
        init_sys_shims();
        init_sys_shims();
        NS_CHECK(called("set-sshd-port 22") && called("set-wwwd-port 80") && called("set-telnet-port 23"),
                 "start-up scripts: " + netns::file_text(CALLS));
        NS_CHECK(netns::file_text("/tmp/linux.ini") == "SNMPAgent.UDPPort=161\n",
                 "linux.ini: " + netns::file_text("/tmp/linux.ini"));

        // A port change and the restored default run the script.
        NS_CHECK(set(147, 2222, SET_OP_COMMIT) == 0, "ssh 2222");
        NS_CHECK(called("set-sshd-port 2222"), "script for 2222");
        NS_CHECK(set(147, 0, SET_OP_RESTORE_DEFAULT) == 0, "ssh default");
        NS_CHECK(called("set-sshd-port 22"), "script for the default");

        // The time protocol asks the host's rdate.
        NS_CHECK(set(64, static_cast<int32_t>(10u << 24 | 9u << 16 | 8u << 8 | 1u), SET_OP_COMMIT) == 0, "server");
        NS_CHECK(set(63, 3, SET_OP_COMMIT) == 0, "time protocol");
        NS_CHECK(called("rdate 10.9.8.1"), "rdate: " + netns::file_text(CALLS));

        // The engine ID carries eth0's MAC.
        csl_entry id = {};
        csl_entry_init(&id, 778);
        {
            ro_tree_read_locked lock;
            NS_CHECK(csl_hl_getting(&system_location, &id, GET_OP_OPER, nullptr) == 0, "engine id");
        }
        const uint8_t want[11] = {0x80, 0x00, 0x7E, 0xD9, 0x03, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        NS_CHECK(id.v.d.os && id.v.d.os->cur_len == 11 && memcmp(id.v.d.os->data, want, 11) == 0, "engine id bytes");
        csl_entry_destroy(&id);

        // Two "up"s with a new address between them: one ntpd restart and a
        // gratuitous ARP on the wire.
        raw_eth_socket peer;
        NS_CHECK(eth_open_raw("sbpeer", &peer) == 0, "open the peer");
        NS_CHECK(set(783, 3, SET_OP_COMMIT) == 0, "garp enabled");
        NS_CHECK(own_set(780, 3) == 0, "first up");
        NS_CHECK(testtool::run({"ip", "addr", "flush", "dev", "vlan0"}) == 0 &&
                     testtool::run({"ip", "addr", "add", "10.9.8.9/24", "dev", "vlan0"}) == 0,
                 "new address");
        NS_CHECK(own_set(780, 3) == 0, "second up");
        NS_CHECK(called("killall -HUP ntpd"), "ntpd restart: " + netns::file_text(CALLS));
        NS_CHECK(own_set(780, 3) == 0, "third up");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string calls = netns::file_text(CALLS);
        NS_CHECK(calls.find("killall") == calls.rfind("killall"), "one restart: " + calls);
        bool seen = false;
        for (int i = 0; i < 50 && !seen; i++) {
            pollfd p = {peer.fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            uint8_t frame[128];
            ssize_t n = recv(peer.fd, frame, sizeof frame, 0);
            // An ARP reply for 10.9.8.9 from the interface.
            seen = n >= 42 && frame[12] == 0x08 && frame[13] == 0x06 && frame[28] == 10 && frame[29] == 9 &&
                   frame[30] == 8 && frame[31] == 9;
        }
        NS_CHECK(seen, "no gratuitous ARP for 10.9.8.9");

        // A listed session is sent SIGHUP through kill.
        pid_t child = fork();
        if (child == 0) {
            pause();
            _exit(0);
        }
        struct utmp u = {};
        u.ut_type = USER_PROCESS;
        u.ut_pid = child;
        snprintf(u.ut_user, sizeof u.ut_user, "%s", "admin");
        netns::write_text("/run/utmp", std::string(reinterpret_cast<const char *>(&u), sizeof u));
        location session = {};
        session.table = 41;
        snprintf(session.text, sizeof session.text, "%d", static_cast<int>(child));
        NS_CHECK(set(833, 6, SET_OP_COMMIT, session) == 0, "disconnect");
        int status = 0;
        NS_CHECK(waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP,
                 "the session did not get SIGHUP");
        NS_CHECK(called("kill -HUP " + std::to_string(child)), "kill");
        fini_writeq();
        csl_fini();
        return "";
    });
}

}  // namespace
