// The firmware download by URL against servers of the test's own on
// 127.0.0.37: Debian's TFTP server for real transfers, a UDP socket that
// never answers for a stalled one, and a TCP listener that must never be
// reached.
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/firmware_url.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/rev-api.h"
#include "sbtd/firmware/tests/package_writer.h"
#include "tempdir.h"
#include "testlog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The download's file, out of the firmware folder (the working directory).
constexpr const char *REMOTE = "var/tmp/remote.rev";

// The URL is a string and its status an integer, both kept at the system location.
constexpr uint32_t TAG_FIRMWARE_URL = 100;
constexpr uint32_t TAG_FIRMWARE_URL_STATUS = 101;
// Linux answers on the whole loopback block without any set-up, so the traffic stays on this
// machine.
constexpr char HOST[] = "127.0.0.37";

// A socket of the given type bound to HOST on a port of its own.
int bound_socket(int type, uint16_t *port)
{
    // Close-on-exec keeps the socket out of the TFTP server that a test may start later. The type
    // may carry further flags, such as the non-blocking one.
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel choose a free one; getsockname then tells which it
    // was.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, HOST, &a.sin_addr);
    socklen_t len = sizeof a;
    // The order matters: a failed socket() ends the condition before bind sees the bad descriptor.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    // The caller owns the descriptor and closes it. On failure the result is -1 and the port is
    // left untouched.
    return fd;
}

// Debian's TFTP server in the foreground, serving dir.
struct tftp_server {
    // Stays -1 if no port could be found or the fork failed; the tests require it to be above 0
    // before they use the server.
    pid_t pid = -1;
    uint16_t port = 0;
    explicit tftp_server(const std::string &dir)
    {
        // Asks the kernel for a free port by binding one. The probe has to be closed again before
        // the server starts, or the server could not bind the same port.
        int probe = bound_socket(SOCK_DGRAM, &port);
        if (probe < 0)
            return;
        close(probe);
        const std::string address = std::string(HOST) + ":" + std::to_string(port);
        pid = fork();
        if (pid == 0) {
            // Because the server does not detach, pid stays the process that the destructor has to
            // stop. With -s it takes dir as its root, so a URL names a file relative to dir.
            execl("/usr/sbin/in.tftpd", "in.tftpd", "-L", "-u", "root", "-a", address.c_str(), "-s", dir.c_str(),
                  static_cast<char *>(nullptr));
            // Reached only if the exec failed. _exit ends the copied test process at once, without
            // running its destructors or going on with the tests.
            _exit(127);
        }
        // Ready once its port is taken.
        for (int i = 0; i < 500; i++) {
            uint16_t p = port;
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(p);
            inet_pton(AF_INET, HOST, &a.sin_addr);
            // A bind that fails means the server holds the port; one that succeeds is undone by
            // the close and tried again. The loop gives up after 500 rounds of 10 ms, about five
            // seconds.
            bool taken = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0;
            close(fd);
            if (taken)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~tftp_server()
    {
        // The guard is needed because kill with -1 would signal every process the caller may
        // reach. The wait then collects the child, so no zombie is left.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string url(const std::string &file) const
    {
        return "tftp://" + std::string(HOST) + ":" + std::to_string(port) + "/" + file;
    }
};

// Reads in binary so that packages compare byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A commit through set_url starts a download in a thread of its own and returns; wait_idle lets
// that thread end, and only then are the status, row 0 and the local file settled enough to
// compare.
class FirmwareUrl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping happens before anything is initialised, so TearDown has to leave early in that
        // case too.
        if (geteuid() != 0 || access("/usr/sbin/in.tftpd", X_OK) != 0)
            GTEST_SKIP() << "needs root and in.tftpd";
        ASSERT_EQ(0, chmod(here.dir.c_str(), 0755));
        ASSERT_EQ(0, mkdir("srv", 0755));
        csl_init();
        init_writeq();
        sys_firmware_init();
        testlog::clear();
        // The version text supplies the type and the 3.7 that row 0 must show later. The 20000
        // bytes make the package too big for the 4096-byte limit and for the 8 KiB disk of other
        // tests.
        pkg::write("srv/pkg.rev", pkg::package({{.name = "version.txt",
                                                 .data = pkg::text("Type: port\nVersion: 3.7\n"), .mtime = 0},
                                                {.name = "fpga.bin", .data = pkg::bytes(20000, 0xA5), .mtime = 0}}));
        std::ofstream("srv/junk.rev") << "not a package\n";
    }

    void TearDown() override
    {
        if (IsSkipped())
            return;
        // Download threads must have ended before the modules they use are shut down below.
        EXPECT_TRUE(wait_idle());
        // The limits are global and outlast a test, so a one-second or 4096-byte limit would
        // otherwise carry over into the next one.
        firmware_url_limits(30, 64u << 20);
        sys_firmware_fini();
        fini_writeq();
        csl_fini();
        sbfree(&message);
    }

    // Holds the tree's write lock for the set alone. It is released on return, so the tests wait
    // for the download without holding it.
    int set_url(const std::string &url, int op)
    {
        sbfree(&message);
        ro_tree_write_locked lock;
        return csl_string_set(&system_location, TAG_FIRMWARE_URL, url.c_str(), static_cast<int32_t>(url.size()), op,
                              &message);
    }

    // Takes the read lock itself, so it must not be called with the tree lock already held by
    // set_url.
    int32_t status()
    {
        int32_t v = 0;
        ro_tree_read_locked lock;
        EXPECT_EQ(0, csl_integer_get(&system_location, TAG_FIRMWARE_URL_STATUS, &v, GET_OP_OPER));
        return v;
    }

    // The text handed back belongs to the caller, so it is copied into a string and freed. A null
    // text reads as empty.
    std::string url_value()
    {
        char *text = nullptr;
        int32_t len = 0;
        ro_tree_read_locked lock;
        EXPECT_EQ(0, csl_string_get(&system_location, TAG_FIRMWARE_URL, &text, &len, GET_OP_OPER));
        std::string s = text ? text : "";
        free(text);
        return s;
    }

    // The row is copied out before the list is given back, since a pointer into the list must not
    // be used after the put.
    static SysFirmware row0()
    {
        FirmwareList *l = sys_firmware_get();
        SysFirmware r = l->rows[0].row;
        sys_firmware_put(l);
        return r;
    }

    // Waits up to 3000 rounds of 10 ms, about 30 seconds, and then asks once more, so a timeout
    // shows as false.
    static bool wait_idle()
    {
        for (int i = 0; i < 3000 && firmware_url_threads() > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return firmware_url_threads() == 0;
    }

    // As a member it exists before SetUp and goes after TearDown, so the working directory
    // outlasts every step that uses relative paths.
    testsupport::in_temp_dir here;
    sbuf message;
};

TEST_F(FirmwareUrl, OnlyTftpIsTaken)
{
    uint16_t port = 0;
    // Non-blocking, so that the accept below returns -1 at once when nobody has connected instead
    // of hanging the test.
    int listener = bound_socket(SOCK_STREAM | SOCK_NONBLOCK, &port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(0, listen(listener, 4));
    const std::string http = "http://" + std::string(HOST) + ":" + std::to_string(port) + "/pkg.rev";
    for (int op : {SET_OP_CHECK, SET_OP_COMMIT}) {
        EXPECT_EQ(-1, set_url(http, op));
        EXPECT_TRUE(testlog::contains("[" + http + "] Bad scheme 'http'. TFTP only!"));
    }
    EXPECT_EQ(-1, accept(listener, nullptr, nullptr));  // no request reached the server
    EXPECT_EQ(URL_STATUS_IDLE, status());
    close(listener);

    // Three ways to fail: a space inside the scheme makes the URL invalid, a bare path has no
    // scheme, and an upper-case scheme is refused because the comparison minds the case.
    EXPECT_EQ(-1, set_url("tftp ://a b", SET_OP_CHECK));
    EXPECT_EQ("'tftp ://a b' is not a valid URL\n", std::string(message.buf ? message.buf : ""));
    EXPECT_EQ(-1, set_url("/pkg.rev", SET_OP_CHECK));
    EXPECT_TRUE(testlog::contains("[/pkg.rev] Unable to parse scheme!"));
    EXPECT_EQ(-1, set_url("TFTP://127.0.0.37/pkg.rev", SET_OP_CHECK));
    // A check accepts the URL without starting anything, so the status stays idle and no thread
    // runs, although no server was started.
    EXPECT_EQ(0, set_url("tftp://127.0.0.37/pkg.rev", SET_OP_CHECK));
    EXPECT_EQ(URL_STATUS_IDLE, status());
    EXPECT_EQ(0, firmware_url_threads());
}

TEST_F(FirmwareUrl, ADownloadBecomesRowZero)
{
    tftp_server server(here.dir + "/srv");
    ASSERT_GT(server.pid, 0);
    const std::string url = server.url("pkg.rev");
    ASSERT_EQ(0, set_url(url, SET_OP_COMMIT));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(URL_STATUS_COMPLETED, status());
    SysFirmware r = row0();
    EXPECT_EQ(url, r.Filename);
    // The index shown is 1 although this is the first element of the list.
    EXPECT_EQ(1u, r.Index);
    EXPECT_EQ(FIRMWARE_TYPE_PORT, r.Type);
    EXPECT_STREQ("3.7", r.Version);
    EXPECT_EQ(url, url_value());
    struct stat st;
    ASSERT_EQ(0, stat(REMOTE, &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_NE(0, access("remote.rev", F_OK)) << "in the watched firmware folder";
    EXPECT_EQ(slurp("srv/pkg.rev"), slurp(REMOTE));
    // curl itself fetches the same bytes.
    const std::string cmd = "curl -s -o curl.rev " + url;
    // An independent client gets the file from the same server, so equal bytes rule out an error
    // shared by the server and the download.
    ASSERT_EQ(0, system(cmd.c_str()));
    EXPECT_EQ(slurp("curl.rev"), slurp(REMOTE));
    SysFirmware local;
    // Row 0 keeps the URL as its file name; the fixed-up row names the local file in its place.
    EXPECT_STREQ(REMOTE, fixup_firmware_row(&r, &local)->Filename);
    // A new commit starts over: the file and row 0 go first.
    ASSERT_EQ(0, set_url("", SET_OP_COMMIT));
    // No wait is needed: the commit of an empty URL has removed the file and marked row 0 deleted
    // by the time it returns.
    EXPECT_EQ(URL_STATUS_IDLE, status());
    EXPECT_NE(0, access(REMOTE, F_OK));
    EXPECT_EQ(static_cast<uint32_t>(FIRMWARE_TYPE_DELETED), row0().Type);
}

TEST_F(FirmwareUrl, FailedDownloadsLeaveNoFile)
{
    tftp_server server(here.dir + "/srv");
    ASSERT_GT(server.pid, 0);
    // Each case fails at another stage: the server has no such file, the transfer works but the
    // content is no package, or the package passes the 4096-byte limit.
    struct {
        const char *name;
        std::string file;
        uint32_t max_bytes;
        const char *line;
    } cases[] = {
        {"missing file", "absent.rev", 64u << 20, "Download failed"},
        {"no package", "junk.rev", 64u << 20, "is not a valid firmware file"},
        {"too large", "pkg.rev", 4096, "file too large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the lines looked for below come from this download and not
        // from the one before.
        testlog::clear();
        firmware_url_limits(30, c.max_bytes);
        ASSERT_EQ(0, set_url(server.url(c.file), SET_OP_COMMIT));
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(URL_STATUS_FAILED, status());
        EXPECT_NE(0, access(REMOTE, F_OK));
        EXPECT_EQ(static_cast<uint32_t>(FIRMWARE_TYPE_DELETED), row0().Type);
        EXPECT_TRUE(testlog::contains(c.line));
        EXPECT_TRUE(testlog::contains("removing cached file."));
    }
}

TEST_F(FirmwareUrl, AFullDiskFails)
{
    tftp_server server(here.dir + "/srv");
    ASSERT_GT(server.pid, 0);
    ASSERT_EQ(0, mkdir("small", 0755));
    // A child in a mount namespace of its own downloads onto an 8 KiB
    // tmpfs; its answer is its exit status.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Making all mounts private first keeps the small tmpfs from spreading to the parent's
        // namespace. The chdir then puts the relative download path onto that tmpfs.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "small", "tmpfs", 0, "size=8k") != 0 || chdir("small") != 0)
            _exit(10);
        // Test failures recorded in the child would be lost to the parent, so each step has its
        // own exit status from 10 to 15 and 0 means success.
        if (set_url(server.url("pkg.rev"), SET_OP_COMMIT) != 0)
            _exit(11);
        if (!wait_idle())
            _exit(12);
        if (status() != URL_STATUS_FAILED)
            _exit(13);
        if (access(REMOTE, F_OK) == 0)
            _exit(14);
        // _exit also skips the destructors: the child has copies of the server and directory
        // objects, and destroying them would stop the server the parent still owns.
        _exit(testlog::contains("Download failed: No space left on device") ? 0 : 15);
    }
    int st = 0;
    ASSERT_EQ(child, waitpid(child, &st, 0));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
}

TEST_F(FirmwareUrl, AStalledServerFails)
{
    uint16_t port = 0;
    // A bound socket that is never read swallows the requests. With no socket there the kernel
    // would report the port as unreachable, and the download would fail at once rather than stall.
    int silent = bound_socket(SOCK_DGRAM, &port);
    ASSERT_GE(silent, 0);
    // One second without an answer is enough here and stays well inside the 30 seconds of
    // wait_idle.
    firmware_url_limits(1, 64u << 20);
    ASSERT_EQ(0, set_url("tftp://" + std::string(HOST) + ":" + std::to_string(port) + "/pkg.rev", SET_OP_COMMIT));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(URL_STATUS_FAILED, status());
    EXPECT_NE(0, access(REMOTE, F_OK));
    close(silent);
}

TEST_F(FirmwareUrl, ACommitStopsTheRunningDownload)
{
    uint16_t port = 0;
    int silent = bound_socket(SOCK_DGRAM, &port);
    ASSERT_GE(silent, 0);
    const std::string stalled = "tftp://" + std::string(HOST) + ":" + std::to_string(port) + "/pkg.rev";

    // An empty URL: the status is idle again and the file gone.
    ASSERT_EQ(0, set_url(stalled, SET_OP_COMMIT));
    // Certain to be seen, since the silent server can neither finish nor refuse the transfer.
    EXPECT_EQ(URL_STATUS_TRANSFERRING, status());
    EXPECT_EQ(stalled, url_value());
    ASSERT_EQ(0, set_url("", SET_OP_COMMIT));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(URL_STATUS_IDLE, status());
    EXPECT_NE(0, access(REMOTE, F_OK));
    EXPECT_TRUE(testlog::contains("[" + stalled + "] Download aborted."));

    // A new URL: the old thread leaves the new download alone.
    tftp_server server(here.dir + "/srv");
    ASSERT_GT(server.pid, 0);
    ASSERT_EQ(0, set_url(stalled, SET_OP_COMMIT));
    ASSERT_EQ(0, set_url(server.url("pkg.rev"), SET_OP_COMMIT));
    // Waits until no download thread is left, so the stopped one has ended too. Had it touched the
    // status, row 0 or the file on its way out, the checks below would show it.
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(URL_STATUS_COMPLETED, status());
    EXPECT_EQ(server.url("pkg.rev"), row0().Filename);
    EXPECT_EQ(slurp("srv/pkg.rev"), slurp(REMOTE));
    close(silent);
}

}  // namespace
