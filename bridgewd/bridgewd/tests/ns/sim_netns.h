// Runs test code in a child process inside new network and mount
// namespaces, built by `ip -batch`, with a tmpfs over /run for `ip netns`.
// Unlike netns::run the child stays in simulation (the host's cpuinfo), as
// bridgewd with the simulated switch must.
#pragma once

#include "libhearth/tests/ns/netns.h"

#include <sys/mount.h>

namespace simns {

inline netns::outcome run(const std::vector<std::string> &ip_commands, const std::function<std::string()> &body)
{
    netns::outcome out;
    if (geteuid() != 0) {
        out.skipped = true;
        return out;
    }
    testtool::scratch_dir dir;
    std::string batch;
    for (const auto &c : ip_commands)
        batch += c + "\n";
    netns::write_text(dir / "batch", batch);
    int fds[2];
    if (pipe(fds) < 0) {
        out.failure = "pipe";
        return out;
    }
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        auto report = [&](const std::string &text) {
            if (write(fds[1], text.data(), text.size()) < 0) {
            }
            _exit(0);
        };
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) < 0)
            report(std::string("SKIP unshare: ") + strerror(errno));
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
            report(std::string("mount private: ") + strerror(errno));
        if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") < 0)
            report(std::string("mount /run: ") + strerror(errno));
        if (testtool::run({"ip", "link", "set", "lo", "up"}) != 0)
            report("SKIP ip link set lo up");
        if (!ip_commands.empty() && testtool::run({"ip", "-batch", dir / "batch"}) != 0)
            report("ip -batch failed");
        report(body());
    }
    close(fds[1]);
    std::string text;
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (text.rfind("SKIP", 0) == 0)
        out.skipped = true;
    else if (text.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        out.failure = "namespace child ended with status " + std::to_string(status);
    else
        out.failure = text;
    return out;
}

// "eth0" with the switch's CPU side "sw0", and the ports p1-p4, each a veth
// pair with its peer (peer[i] for port i + 1, "NAME" or "NAME netns NS");
// everything on bridgewd's side is up, of the peers only those in `up`.
inline std::vector<std::string> switch_links(const std::vector<std::string> &peers, const std::vector<std::string> &up)
{
    std::vector<std::string> c = {"link add eth0 type veth peer name sw0", "link set sw0 up", "link set eth0 up"};
    for (size_t i = 0; i < peers.size(); i++) {
        std::string port = "p" + std::to_string(i + 1);
        c.push_back("link add " + port + " type veth peer name " + peers[i]);
        c.push_back("link set " + port + " up");
    }
    for (const auto &name : up)
        c.push_back("link set " + name + " up");
    return c;
}

}  // namespace simns

#define SIMNS_RUN(commands, ...)                                   \
    do {                                                           \
        netns::outcome o_ = simns::run(commands, __VA_ARGS__);     \
        if (o_.skipped)                                            \
            GTEST_SKIP() << "needs root and namespaces";           \
        EXPECT_EQ(o_.failure, "");                                 \
    } while (0)
