// Runs test code as if on the card, inside new network, mount, PID and UTS
// namespaces, so that nothing it does reaches this machine.
#pragma once

#include "libhearth/env.h"
#include "libhearth/tests/run_tool.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace netns {

constexpr const char *host_name = "card-ns";

// A skipped run leaves failure empty as well, so look at skipped first.
struct outcome {
    bool skipped = false;
    std::string failure;  // empty when the body passed
};

// Reads to end of file instead of asking for a size, which suits /proc files. A file that can't be
// opened gives "".
inline std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the file is complete on return.
inline void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// An overlay on a folder of the host, so a program can be placed in it:
// "" or why it could not be made.
inline std::string overlay(const std::string &scratch, const char *target, const char *tag)
{
    // overlayfs needs the upper and work folders on one filesystem, so both are made under the
    // same scratch folder.
    std::string upper = scratch + "/" + tag + "-upper", work = scratch + "/" + tag + "-work";
    mkdir(upper.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    // The target is its own lower layer: its existing files stay visible while new ones land in
    // the upper folder.
    std::string opts = std::string("lowerdir=") + target + ",upperdir=" + upper + ",workdir=" + work;
    // A body that returns this text unchanged makes run report a skip, because of the SKIP prefix.
    if (mount("overlay", target, "overlay", 0, opts.c_str()) != 0)
        return std::string("SKIP overlay on ") + target + ": " + strerror(errno);
    return "";
}

// `ip_commands` (one `ip -batch` line each) build the interfaces; then the
// folder `etc` is bound over /etc, a target cpuinfo over /proc/cpuinfo and
// a fresh tmpfs over /run, and `body` runs.  It returns "" or what failed.
inline outcome run(const std::vector<std::string> &ip_commands, const std::string &etc,
                   const std::function<std::string()> &body)
{
    outcome out;
    if (geteuid() != 0) {
        out.skipped = true;
        return out;
    }
    // Created before the forks and removed only by the calling process: the children leave through
    // _exit, which runs no destructors.
    testtool::scratch_dir dir;
    write_text(dir / "cpuinfo", "processor\t: 0\ncpu\t\t: 8xx\nclock\t\t: 50MHz\n");
    std::string batch;
    for (const auto &c : ip_commands)
        batch += c + "\n";
    write_text(dir / "batch", batch);

    int fds[2];
    if (pipe(fds) < 0) {
        out.failure = "pipe";
        return out;
    }
    // All results travel through the pipe as text. An empty text writes nothing, and that is how
    // success looks to the reader.
    auto report = [&](const std::string &text) {
        if (write(fds[1], text.data(), text.size()) < 0) {
        }
    };
    // The namespaces are entered in a child, so the test process itself stays where it was.
    pid_t outer = fork();
    if (outer < 0) {
        out.failure = std::string("fork: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return out;
    }
    if (outer == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS) < 0) {
            report(std::string("SKIP unshare: ") + strerror(errno));
            _exit(0);
        }
        // Without private propagation, the mounts below could spread back to the host's mount
        // tree.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
            report(std::string("mount private: ") + strerror(errno));
            _exit(0);
        }
        // A new PID namespace applies only to later children, so a second fork is needed. This
        // child is its PID 1, and the /proc it mounts shows that namespace.
        pid_t init = fork();
        if (init == 0) {
            // Stops at the first failed step, so each later step can rely on the earlier ones.
            auto step = [&](bool ok, const char *what) {
                if (!ok) {
                    report(std::string(what) + ": " + strerror(errno));
                    _exit(0);
                }
            };
            // Must come before the cpuinfo bind, which a later mount on /proc would hide.
            step(mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0,
                 "mount /proc");
            step(mount((dir / "cpuinfo").c_str(), "/proc/cpuinfo", nullptr, MS_BIND, nullptr) == 0,
                 "bind cpuinfo");
            step(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0, "mount /run");
            step(sethostname(host_name, strlen(host_name)) == 0, "sethostname");
            step(testtool::run({"ip", "link", "set", "lo", "up"}) == 0, "ip link set lo up");
            if (!ip_commands.empty())
                step(testtool::run({"ip", "-batch", dir / "batch"}) == 0, "ip -batch");
            // Bound after the ip commands, which therefore still run with the host's /etc.
            step(mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) == 0, "bind /etc");
            // An answer settled before the fork is inherited here, and then the cpuinfo bound
            // above comes too late to change it.
            if (is_simulation()) {
                report("SKIP simulation already decided in this process");
                _exit(0);
            }
            report(body());
            _exit(0);
        }
        if (init < 0) {
            report(std::string("fork init: ") + strerror(errno));
            _exit(0);
        }
        // A crashed body can't report for itself, so its parent writes the signal number into the
        // pipe.
        int status = 0;
        waitpid(init, &status, 0);
        if (!WIFEXITED(status))
            report("namespace init ended by signal " + std::to_string(WTERMSIG(status)));
        _exit(0);
    }
    // While this copy of the write end stays open, the loop below would never see end of file.
    close(fds[1]);
    std::string text;
    char buf[1024];
    ssize_t n;
    // Draining the pipe before waitpid keeps a child with a long text from blocking on a full
    // pipe.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(outer, nullptr, 0);
    if (text.rfind("SKIP", 0) == 0)
        out.skipped = true;
    else
        out.failure = text;
    return out;
}

}  // namespace netns

// Inside a body: collect a failure text instead of asserting in the child.
#define NS_CHECK(cond, what)                                                              \
    do {                                                                                  \
        if (!(cond))                                                                      \
            return std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " + (what); \
    } while (0)

// The body is variadic because commas in a lambda would otherwise split it into several macro
// arguments. GTEST_SKIP returns from the enclosing function, so use this directly in a test.
#define NS_RUN(commands, etc, ...)                                    \
    do {                                                              \
        netns::outcome o_ = netns::run(commands, etc, __VA_ARGS__);   \
        if (o_.skipped)                                               \
            GTEST_SKIP() << "needs root and namespaces";              \
        EXPECT_EQ(o_.failure, "");                                    \
    } while (0)
