// rdate against small fixture servers and against a real inetd, each on a
// loopback address of its own (port 37 needs root: the tests skip without).
#include "sbtd/csl/version.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/tests/run_tool.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr uint16_t TIME_PORT = 37;
constexpr uint32_t SECONDS_1900_TO_1970 = 2208988800u;

// A loopback address no other run picks: 127.<pid-derived>.<case>.
std::string own_address(int n)
{
    // Spreads the pid over two octets, 100 to 249 and then 1 to 250, so neither becomes 0 or 255.
    // Pid 1000 gives 100 + 100 = 200 and 6 + 1 = 7, so case 3 listens on 127.200.7.3.
    unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(100 + pid % 150) + "." + std::to_string((pid / 150) % 250 + 1) + "." +
           std::to_string(n);
}

// Returns a listening descriptor that the caller must close, or -1 when the address cannot be
// bound or listened on.
int listen_on(const std::string &address)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets the bind succeed while connections of an earlier run on the same address still linger
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(TIME_PORT);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(fd, 4) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Serves one connection: sends `bytes` (or nothing, holding the connection
// until the client goes) and closes.
struct fixture_server {
    int fd = -1;
    std::thread thread;

    // Listens before the thread starts, so a client may connect as soon as the constructor
    // returns: the backlog holds the connection until accept. On failure fd stays -1 and no thread
    // exists.
    fixture_server(const std::string &address, std::string bytes)
    {
        fd = listen_on(address);
        if (fd < 0)
            return;
        // The thread holds its own copy of the bytes but reaches fd through this, so the object
        // must stay in place until the thread is joined.
        thread = std::thread([this, bytes] {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0)
                return;
            if (!bytes.empty()) {
                if (write(c, bytes.data(), bytes.size()) < 0) {
                }
            } else {
                // read returns 0 once the client closes, so this side never hangs up first and the
                // client has to run into its own deadline.
                char buf[16];
                while (read(c, buf, sizeof buf) > 0) {
                }
            }
            close(c);
        });
    }
    ~fixture_server()
    {
        // The join comes before the close because the thread still uses fd in accept. It also
        // waits for one client to have come and gone, so a test that got a listening server must
        // connect to it once.
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            close(fd);
    }
};

// The time protocol sends its count in network byte order: 2208988800 is 0x83AA7E80 and goes out
// as 83 AA 7E 80.
std::string be32(uint32_t v)
{
    uint8_t b[4];
    put_be32(b, v);
    return std::string(reinterpret_cast<char *>(b), 4);
}

class Rdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "port 37 needs root";
        testlog::clear();
    }
    void TearDown() override { clock_manual_stop(); }

    // The manual clock stands far from every answer, so only rdate moves it.
    void start_manual_clock()
    {
        // A start in 2001 differs from each expected answer, so a clock that was left alone cannot
        // pass for one that was set.
        struct timespec tod = {1000000000, 0}, mono = {1, 0};
        clock_manual_start(&tod, &mono);
    }
};

TEST_F(Rdate, SetsTheClockFromTheServersCount)
{
    struct Case {
        const char *name;
        uint32_t sent;
        time_t expected;
    };
    // The answer is the count less 2208988800, taken modulo 2^32. A count of 1 lies below the
    // offset and so belongs to the next era: 4294967296 + 1 - 2208988800 = 2085978497.
    const Case cases[] = {
        {"the start of 1970", SECONDS_1900_TO_1970, 0},
        {"one second later", SECONDS_1900_TO_1970 + 1, 1},
        {"the count wrapped in 2036", 1, static_cast<time_t>(2085978497u)},
        {"the last count before the wrap", 0xFFFFFFFFu, static_cast<time_t>(2085978495u)},
    };
    int n = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string address = own_address(n++);
        fixture_server server(address, be32(c.sent));
        ASSERT_GE(server.fd, 0);
        start_manual_clock();
        EXPECT_EQ(0, rdate(address.c_str()));
        struct timespec now;
        clock_time_of_day(&now);
        EXPECT_EQ(c.expected, now.tv_sec);
        EXPECT_EQ(0, now.tv_nsec);
        clock_manual_stop();
    }
}

TEST_F(Rdate, FailuresLeaveTheClockAndSayWhy)
{
    struct Case {
        const char *name;
        bool listening;
        std::string sent;  // empty: accept and stay silent
        const char *line;
    };
    // The short answer is the first two of the four bytes for the start of 1970, after which the
    // server closes.
    const Case cases[] = {
        {"a server that stays silent", true, "", "my_connect: timed out\n"},
        {"a short answer", true, std::string("\x83\xAA", 2), "read: "},
        {"nobody listening", false, "", "my_connect: Connection refused\n"},
    };
    int n = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        std::string address = own_address(n++);
        // Built on the heap because the refused case must have no listener at all. The delete at
        // the end of the loop joins the thread, so it has to follow rdate.
        fixture_server *server = c.listening ? new fixture_server(address, c.sent) : nullptr;
        start_manual_clock();
        // The silent case waits for its deadline on the host's monotonic clock.
        if (c.sent.empty())
            clock_manual_stop();
        EXPECT_EQ(-1, rdate(address.c_str()));
        EXPECT_TRUE(testlog::contains(c.line));
        // The other two cases ran without the manual clock, so there is no fixed time to compare
        // with.
        if (!c.sent.empty()) {
            struct timespec now;
            clock_time_of_day(&now);
            EXPECT_EQ(1000000000, now.tv_sec);
        }
        clock_manual_stop();
        delete server;
    }
}

TEST_F(Rdate, InSimulationOnlyTheSeamsClockMoves)
{
    std::string address = own_address(20);
    // The answer is one day into 1970, far from the host's date. If rdate had set the host's
    // clock, the later host reading would fall below host_before.
    fixture_server server(address, be32(SECONDS_1900_TO_1970 + 86400));
    ASSERT_GE(server.fd, 0);
    struct timespec host_before;
    clock_gettime(CLOCK_REALTIME, &host_before);
    ASSERT_EQ(0, rdate(address.c_str()));
    struct timespec seam, host;
    clock_time_of_day(&seam);
    clock_gettime(CLOCK_REALTIME, &host);
    // One day is the time set; the second day is slack for the seconds that pass before the
    // reading.
    EXPECT_LT(seam.tv_sec, 2 * 86400);
    EXPECT_GE(host.tv_sec, host_before.tv_sec);
    // Back to the host's time for the rest of the program.
    struct timeval tv = {host.tv_sec, static_cast<suseconds_t>(host.tv_nsec / 1000)};
    clock_set_time_of_day(&tv);
}

// The real peer: inetd's built-in time service, run in the foreground in a
// mount namespace of its own so that its pid file stays off the host.
TEST_F(Rdate, AgreesWithInetdsTimeService)
{
    const char *inetd = "/usr/sbin/inetd";
    if (access(inetd, X_OK) != 0)
        GTEST_SKIP() << "openbsd-inetd is not installed";
    testtool::scratch_dir dir;
    std::string address = own_address(30);
    std::string conf = dir.path + "/inetd.conf";
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before inetd is started.
    std::ofstream(conf) << address << ":time stream tcp nowait root internal\n";

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Mounts are made private before /run is covered, otherwise the tmpfs could propagate back
        // to the host. Exit code 126 tells a failed setup from 127, a failed exec; the raw status
        // printed below shows them as 32256 and 32512.
        if (unshare(CLONE_NEWNS) < 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") < 0)
            _exit(126);
        execl(inetd, inetd, "-i", conf.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // inetd listens once it has read its configuration.
    bool up = false;
    // Tries for about two seconds, 200 times 10 ms, with a new socket each time because one whose
    // connect failed cannot be counted on for another attempt.
    for (int tries = 0; tries < 200 && !up; tries++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(TIME_PORT);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        up = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        if (!up)
            usleep(10000);
    }
    if (up) {
        start_manual_clock();
        EXPECT_EQ(0, rdate(address.c_str()));
        struct timespec seam, host;
        clock_time_of_day(&seam);
        clock_gettime(CLOCK_REALTIME, &host);
        // The protocol carries whole seconds and the two clocks are read one after the other,
        // hence the tolerance of two.
        EXPECT_LE(std::abs(static_cast<long long>(seam.tv_sec) - host.tv_sec), 2);
    }
    // The child is stopped and reaped before the assertion on up, which would otherwise return
    // from the test and leave inetd running.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(up) << "inetd did not start (status " << status << ")";
}

}  // namespace
