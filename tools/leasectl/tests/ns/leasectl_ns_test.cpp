// leasectl on the card's code path: busybox's udhcpc as /sbin/udhcpc with a
// recording script, and busybox's udhcpd serving from a second network
// namespace over a veth pair.
#include "libhearth/tests/ns/netns.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the real leasectl binary against real DHCP programs and judges it by what they leave
// behind: the event log, the pid file, the process table and the interface's addresses. The script
// below is the client's hook; it logs each event and then changes the address, so the tests can
// follow the client without talking to it. The server sits in its own network namespace, so that
// the exchange crosses the veth pair. One test walks through lease, renewal and stop, the other
// checks that a stale pid file harms no other process.
constexpr const char *script_text = R"(#!/bin/sh
echo "$1 $ip" >> /etc/config/events
case "$1" in
  deconfig) ip addr flush dev "$interface" ;;
  bound|renew) ip addr add "$ip/24" dev "$interface" 2>/dev/null ;;
esac
exit 0
)";

constexpr const char *server_conf = R"(start 10.9.0.100
end 10.9.0.110
interface srv0
option subnet 255.255.255.0
)";

// Puts busybox in place as /sbin/udhcpc: a folder of links to every program
// of /usr/sbin (bound aside first) plus udhcpc, bound over /usr/sbin.
std::string ns_install_udhcpc(const testtool::scratch_dir &dir)
{
    std::string orig = dir / "orig-sbin", sbin = dir / "sbin";
    std::filesystem::create_directory(orig);
    std::filesystem::create_directory(sbin);
    if (mount("/usr/sbin", orig.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "bind /usr/sbin aside";
    // The links point into the bound-aside copy, not to /usr/sbin: once the new folder covers that
    // path, such links would lead back to themselves.
    for (const auto &e : std::filesystem::directory_iterator(orig))
        std::filesystem::create_symlink(e.path(), sbin + "/" + e.path().filename().string());
    // busybox picks its program from the name it is called by, so the link's name makes it act as
    // udhcpc.
    std::filesystem::create_symlink("/usr/bin/busybox", sbin + "/udhcpc");
    if (mount(sbin.c_str(), "/usr/sbin", nullptr, MS_BIND, nullptr) != 0)
        return "bind the new /usr/sbin";
    return "";
}

// udhcpd in a network namespace of its own, on the far end of the pair.
pid_t ns_start_server(const std::string &conf)
{
    // Two pipes keep the order: the child says on "ready" that it has its own namespace, the
    // parent moves srv0 there and answers on "moved". Moving it sooner would leave it in the
    // parent's namespace.
    int ready[2], moved[2];
    if (pipe(ready) < 0 || pipe(moved) < 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        char c = 0;
        if (unshare(CLONE_NEWNET) < 0 || write(ready[1], &c, 1) != 1 || read(moved[0], &c, 1) != 1)
            _exit(1);
        // Set up only after the move, because Linux drops an interface's addresses when it changes
        // namespace.
        if (testtool::run({"ip", "link", "set", "lo", "up"}) != 0 ||
            testtool::run({"ip", "addr", "add", "10.9.0.1/24", "dev", "srv0"}) != 0 ||
            testtool::run({"ip", "link", "set", "srv0", "up"}) != 0)
            _exit(1);
        // -f keeps udhcpd in the foreground, so the pid from fork stays the server's and can be
        // signalled and waited for.
        execl("/usr/bin/busybox", "udhcpd", "-f", conf.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    char c;
    if (pid < 0 || read(ready[0], &c, 1) != 1 ||
        testtool::run({"ip", "link", "set", "srv0", "netns", std::to_string(pid)}) != 0 || write(moved[1], &c, 1) != 1)
        return -1;
    for (int fd : {ready[0], ready[1], moved[0], moved[1]})
        close(fd);
    return pid;
}

// Waits (at most 20 s: DHCP runs on the peers' own timers) for a text to
// show in what read() answers.
template <typename Read>
bool ns_wait_for_text(Read read, const std::string &text)
{
    // 200 rounds of 100,000 microseconds make the 20 s; a text that is already there returns
    // without sleeping.
    for (int i = 0; i < 200; i++) {
        if (read().find(text) != std::string::npos)
            return true;
        usleep(100000);
    }
    return false;
}

bool ns_wait_for(const std::string &path, const std::string &text)
{
    // The file is read anew each round, so events appended during the wait are seen.
    return ns_wait_for_text([&] { return netns::file_text(path); }, text);
}

void ns_reap()
{
    // WNOHANG collects children that have already ended and never blocks on one still running,
    // such as the DHCP server.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

bool ns_process_alive(pid_t pid)
{
    // The state letter follows the name in brackets, as in "42 (udhcpc) Z 1". A zombie still has
    // its /proc entry but counts as dead here, as does a pid with no entry.
    std::string stat = netns::file_text("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && stat.find(") Z ") == std::string::npos;
}

std::string ns_addresses()
{
    return testtool::capture({"ip", "-4", "-o", "addr", "show", "dev", "eth1"});
}

TEST(LeasectlNs, GetsRenewsAndStopsALeaseThenInstallsTheStaticAddress)
{
    if (!std::filesystem::exists("/usr/bin/busybox"))
        GTEST_SKIP() << "no busybox";
    testtool::scratch_dir etc, dir;
    std::filesystem::create_directory(etc / "config");
    netns::write_text(etc / "config/dhcpc.script", script_text);
    // The client executes the script directly, so it needs the execute bit.
    std::filesystem::permissions(etc / "config/dhcpc.script", std::filesystem::perms::owner_all);
    // The lease and pid files are pointed into the scratch folder, to keep the server's files
    // apart from the client's.
    netns::write_text(dir / "udhcpd.conf", std::string(server_conf) + "lease_file " + (dir / "leases") +
                                               "\npidfile " + (dir / "udhcpd.pid") + "\n");
    NS_RUN({"link add eth1 type veth peer name srv0", "link set eth1 up"}, etc.path, [&]() -> std::string {
        std::string failed = ns_install_udhcpc(dir);
        NS_CHECK(failed.empty(), failed);
        pid_t server = ns_start_server(dir / "udhcpd.conf");
        NS_CHECK(server > 0, "udhcpd started");
        std::string events = "/etc/config/events";
        std::string result;
        // A lambda of its own, so that whichever way it returns the server is still stopped and
        // reaped below.
        auto check = [&]() -> std::string {
            NS_CHECK(testtool::run({LEASECTL_PATH, "-n", "-i", "eth1"}) == 0, "leasectl -n");
            NS_CHECK(ns_wait_for(events, "bound 10.9.0.1"), "a lease: " + netns::file_text(events));
            // The script logs the event before it adds the address.
            NS_CHECK(ns_wait_for_text(ns_addresses, "10.9.0.1"), "the leased address: " + ns_addresses());
            // The pid is noted while the client runs, since the file is expected to be gone after
            // -t.
            std::string pid_text = netns::file_text("/var/run/dhcpc.pid");
            NS_CHECK(!pid_text.empty(), "a pid file");
            pid_t client = std::stoi(pid_text);

            // The same command while a client is running has to bring a "renew" event.
            NS_CHECK(testtool::run({LEASECTL_PATH, "-n", "-i", "eth1"}) == 0, "second leasectl -n");
            NS_CHECK(ns_wait_for(events, "renew 10.9.0.1"), "a renewal: " + netns::file_text(events));

            NS_CHECK(testtool::run({LEASECTL_PATH, "-t", "-a", "10.9.0.50", "-m", "255.255.255.0", "-i", "eth1"}) == 0,
                     "leasectl -t");
            // Ended children are collected first, then the client is looked up.
            ns_reap();
            NS_CHECK(!ns_process_alive(client), "the client stopped");
            NS_CHECK(!std::filesystem::exists("/var/run/dhcpc.pid"), "no pid file");
            // Read once without waiting: leasectl installs this address itself before it exits,
            // not through the client's script.
            std::string addrs = ns_addresses();
            NS_CHECK(addrs.find("10.9.0.50/24") != std::string::npos, "the static address: " + addrs);
            return "";
        };
        result = check();
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        return result;
    });
}

TEST(LeasectlNs, APidFileNamingAnotherProcessSignalsNothing)
{
    testtool::scratch_dir etc;
    NS_RUN({"link add eth1 type veth peer name srv0"}, etc.path, [&]() -> std::string {
        pid_t other = fork();
        if (other == 0) {
            execl("/bin/sleep", "sleep", "60", static_cast<char *>(nullptr));
            _exit(127);
        }
        netns::write_text("/var/run/dhcpc.pid", std::to_string(other) + "\n");
        int rc = testtool::run({LEASECTL_PATH, "-t", "-a", "10.9.0.60", "-m", "255.255.255.0", "-i", "eth1"});
        // Looked at before the SIGKILL that would settle the answer. The child is killed and
        // reaped ahead of the checks, so a failing one leaves no process behind.
        bool alive = ns_process_alive(other);
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        NS_CHECK(rc == 0, "leasectl -t");
        NS_CHECK(alive, "the other process lives");
        // The stale pid file must not stop the rest of -t: the static address is still installed.
        NS_CHECK(ns_addresses().find("10.9.0.60/24") != std::string::npos, "the static address: " + ns_addresses());
        return "";
    });
}

}  // namespace
