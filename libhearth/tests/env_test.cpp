/*
 * Checks how the library learns what machine it runs on, and which paths and memory windows follow
 * from that. The answers come from files under /proc, so the first tests fork children with a
 * mount namespace of their own, put prepared files or an empty directory there and read the
 * outcome through a pipe. The later tests run in the test program itself, where simulation is
 * expected to be on and the memory windows are plain files in the working directory.
 */
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

// Takes ownership of a malloc'ed string. The result is copied before hold goes out of scope and
// frees p.
std::string owned(char *p)
{
    std::unique_ptr<char, decltype(&free)> hold(p, free);
    return p ? p : "(null)";
}

struct Fixture {
    const char *cpuinfo;
    const char *cmdline;
    const char *cpld;  // null: no such file
    const char *fpga;
};

// Runs fn in a child with its own mount namespace, where the fixture's files
// stand in for /proc/cpuinfo, /proc/cmdline and /proc/driver/{cpld,fpga}.
// The child answers through a pipe; false when namespaces are not available.
bool run_on_fake_target(const Fixture &fx, const std::function<std::string()> &fn, std::string &answer)
{
    if (geteuid() != 0)
        return false;
    char dir[] = "/tmp/hearth-target-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    std::string d = dir;
    std::ofstream(d + "/cpuinfo") << fx.cpuinfo;
    std::ofstream(d + "/cmdline") << fx.cmdline;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Stays at skip if a step of the setup fails. The namespace has to be unshared and made
        // private before the first bind mount, or the mounts would spread to the host's /proc.
        std::string out = "skip";
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount((d + "/cpuinfo").c_str(), "/proc/cpuinfo", nullptr, MS_BIND, nullptr) == 0 &&
            mount((d + "/cmdline").c_str(), "/proc/cmdline", nullptr, MS_BIND, nullptr) == 0 &&
            mount("tmpfs", "/proc/driver", "tmpfs", 0, "size=64k") == 0) {
            if (fx.cpld)
                std::ofstream("/proc/driver/cpld") << fx.cpld;
            if (fx.fpga)
                std::ofstream("/proc/driver/fpga") << fx.fpga;
            out = fn();
        }
        if (write(fds[1], out.data(), out.size()) < 0)
            _exit(2);
        // _exit keeps the child from running the exit handlers and flushing the buffers it
        // inherited from the test program.
        _exit(0);
    }
    // As long as the parent holds the write end open, the read loop below would not see the end of
    // the data.
    close(fds[1]);
    answer.clear();
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        answer.append(buf, n);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(d);
    return answer != "skip";
}

// Named to run before the other suites of this program: the simulation flag
// is decided once per process, so the children must be forked before the
// test program decides its own.
TEST(TargetDeathTest, ProbesOnAFakedBoard)
{
    const char *board = "processor\t: 0\ncpu\t\t: 8xx\nclock\t\t: 66MHz\n";
    // The fpga numbers are hexadecimal: ff200000 and 8000 come back unchanged through %x. A
    // missing file and a size of 0 both give 0 0.
    struct Case {
        Fixture fx;
        const char *answer;
    } cases[] = {
        {{board, "console=ttyCPM0 root=/dev/nfs nfsroot=10.0.0.1:/x", "size : 2\n", "addr : ff200000\nsize : 8000\n"},
         "sim 0 nfs 1 elp 1 /config/x.conf /config/ /etc/hosts fpga ff200000 8000"},
        {{board, "root=/dev/mtdblock3", "version: 1\nsize : 1\n", "size : 0\n"},
         "sim 0 nfs 0 elp 0 /config/x.conf /config/ /etc/hosts fpga 0 0 map 0"},
        {{board, "", nullptr, nullptr}, "sim 0 nfs 0 elp 0 /config/x.conf /config/ /etc/hosts fpga 0 0 map 0"},
        {{"processor\t: 0\ncpu family\t: 6\ncpu\t\t: 8xx\n", "", nullptr, nullptr}, "sim 1"},
        {{"nothing here\n", "", nullptr, nullptr}, "sim 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        std::string answer;
        bool ran = run_on_fake_target(
            c.fx,
            [] {
                char text[512];
                int n = snprintf(text, sizeof text, "sim %d", is_simulation());
                if (is_simulation())
                    return std::string(text);
                // Starts at 7 so that an expected length of 0 proves the call wrote it.
                uint32_t len = 7;
                uint32_t phys = get_fpga_phys(&len);
                n += snprintf(text + n, sizeof text - n, " nfs %d elp %d %s %s %s fpga %x %x", is_nfs(), is_elp(),
                              owned(build_path("x.conf")).c_str(), owned(build_path(nullptr)).c_str(),
                              owned(build_path("/etc/hosts")).c_str(), phys, len);
                // Only a window of size 0 reaches get_fpga here: this host's memory is not to be mapped.
                if (!len)
                    snprintf(text + n, sizeof text - n, " map %d", get_fpga(&len) ? 1 : 0);
                return std::string(text);
            },
            answer);
        if (!ran)
            GTEST_SKIP() << "needs root and mount namespaces";
        EXPECT_EQ(answer, c.answer);
    }
}

// Without /proc the probe stops the process with an assertion; its crash
// path asks for the simulation flag again and must not wait on itself.
TEST(TargetDeathTest, MissingProcStops)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root and mount namespaces";
    char dir[] = "/tmp/hearth-noproc-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // 77 tells the parent that the setup failed, as opposed to a result of the probe. The
        // chdir lets files written while crashing land in the directory that is removed later.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0 || chdir(dir) != 0)
            _exit(77);
        // The parent reads the child's stderr through the pipe. If the crash path waits on itself,
        // the alarm ends the child with SIGALRM after 5 seconds and the check for SIGABRT fails.
        dup2(fds[1], 2);
        alarm(5);
        is_simulation();
        _exit(0);
    }
    close(fds[1]);
    std::string err;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        err.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::filesystem::remove_all(dir);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "needs mount namespaces";
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << err;
    EXPECT_EQ(WTERMSIG(status), SIGABRT) << err;
    EXPECT_NE(err.find("proc must be mounted!\n"), std::string::npos) << err;
    EXPECT_NE(err.find(">: f\n"), std::string::npos) << err;
}

TEST(Env, SimulationPaths)
{
    ASSERT_EQ(is_simulation(), 1);
    std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(owned(build_path("x.conf")), cwd + "/x.conf");
    EXPECT_EQ(owned(build_path(nullptr)), cwd + "/");
    EXPECT_EQ(owned(build_path("/etc/hosts")), "/etc/hosts");
    std::string longname(5000, 'n');
    // Both a relative and an absolute name are cut to 4095 characters, which with the terminator
    // makes 4096 bytes.
    EXPECT_EQ(owned(build_path(longname.c_str())).size(), 4095u);
    EXPECT_EQ(owned(build_path(("/" + longname).c_str())).size(), 4095u);

    char buf[300];
    EXPECT_TRUE(std::string(get_env_version(buf, sizeof buf)).starts_with("Linux kernel v"));
    EXPECT_EQ(am_root(), getuid() == 0 || geteuid() == 0 ? 1 : 0);
}

class SimWindows : public ScratchDir {};

TEST_F(SimWindows, MapFilesInTheWorkingDirectory)
{
    uint8_t *immr = static_cast<uint8_t *>(get_immr());
    ASSERT_NE(immr, nullptr);
    EXPECT_EQ(get_immr(), immr);
    EXPECT_EQ(std::filesystem::file_size("simimmr.mem"), 0x10000u);
    // Written at the last byte of the window and read back after close_maps, so the data must have
    // reached the file. The old pointers are not to be used after close_maps, hence the second
    // pair of calls.
    immr[0xffff] = 0x5a;

    uint32_t len = 0;
    EXPECT_EQ(get_fpga(nullptr), nullptr);
    uint8_t *fpga = static_cast<uint8_t *>(get_fpga(&len));
    ASSERT_NE(fpga, nullptr);
    EXPECT_EQ(len, 0x10000u);
    EXPECT_EQ(std::filesystem::file_size("simfpga.mem"), 0x10000u);
    fpga[0] = 0xa5;

    close_maps();
    immr = static_cast<uint8_t *>(get_immr());
    fpga = static_cast<uint8_t *>(get_fpga(&len));
    ASSERT_TRUE(immr && fpga);
    EXPECT_EQ(immr[0xffff], 0x5a);
    EXPECT_EQ(fpga[0], 0xa5);
    EXPECT_EQ(immr[0], 0);

    // The file name carries the address in hex. This window is unmapped by the caller.
    void *other = map_mem(0x12340000, 4096);
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(std::filesystem::file_size("simmem-12340000.mem"), 4096u);
    munmap(other, 4096);
    close_maps();
}

}  // namespace
