// logrelayd as a process against the fake sbtd, with its log socket in a
// working directory of the test's own: lines become events, bad datagrams
// leave it serving, refused posts fall back, and the ways it ends.
#include "child_process.h"
#include "fake_sbtd.h"
#include "libtagtree/location.h"
#include "tempdir.h"
#include "tools/logrelayd/tests/udp_peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Each test runs the real program as a child process in a fresh directory, points it at an
// in-process fake through XMLRPC_HOST, and judges it from outside: the socket, the events reaching
// the fake, the datagrams at a UDP peer, standard error, exit status and logFile1. What the daemon
// reads at start-up must be stored before start(), and tests that send lines first wait for
// bound(). Results come asynchronously, so the helpers poll instead of looking once.
constexpr uint32_t TAG_NV_LEVEL = 365;
constexpr int NV_WARNING = 4;
constexpr int NV_MEMO = 6;  // up to debug
constexpr const char SOCKET[] = "devlog";

class Daemon : public testing::Test {
protected:
    // Declared first, so it outlives the fake; the relative names devlog and logFile1 are meant to
    // resolve inside it.
    testsupport::in_temp_dir tmp;
    std::unique_ptr<fakesbtd::Fake> fake = std::make_unique<fakesbtd::Fake>();

    void SetUp() override
    {
        // No address is passed on the command line, so this has to be set before start().
        setenv("XMLRPC_HOST", fake->address().c_str(), 1);
        // Without this marker or a pid file the daemon ends before binding, and bound() could not
        // succeed.
        fake->write_running(tmp.dir);
        fake->put(system_location.text, TAG_NV_LEVEL, fakesbtd::Value::integer(NV_WARNING));
    }
    void TearDown() override { unsetenv("XMLRPC_HOST"); }

    // With -n the daemon does not fork, so d->pid is the daemon itself and kill() and finish() act
    // on it. Tests passing their own arguments replace this default.
    std::unique_ptr<child_process> start(const std::vector<std::string> &args = {"-n"})
    {
        return std::make_unique<child_process>(args, LOGRELAYD_PATH, "");
    }
    // Polls until the socket is bound; false when the daemon never binds.
    // The daemon binds, then opens the socket to everyone: bound once both
    // show.
    bool bound()
    {
        struct stat st;
        // 600 tries 50 ms apart give the daemon about 30 seconds.
        for (int i = 0; i < 600; i++) {
            if (stat(SOCKET, &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_mode & 0777) == 0666)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void send(const std::string &dgram)
    {
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", SOCKET);
        // A datagram goes whole or not at all; for the empty one the expected count is 0, while a
        // failure gives -1.
        EXPECT_EQ(sendto(fd, dgram.data(), dgram.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a),
                  static_cast<ssize_t>(dgram.size()));
        close(fd);
    }
    // Polls the fake until a relayed event carries the message.
    bool arrived(const std::string &message, fakesbtd::Event *out = nullptr)
    {
        for (int i = 0; i < 600; i++) {
            for (const auto &ev : fake->events())
                if (ev.message == message && ev.flags < 0) {
                    if (out)
                        *out = ev;
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Polls the fake until the daemon's own log line with the text arrives.
    bool logged(const std::string &text)
    {
        for (int i = 0; i < 600; i++) {
            // A part of the message is enough here, so the text must be specific enough not to
            // match an earlier event.
            for (const auto &ev : fake->events())
                if (ev.message.find(text) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Row 1 of the server table, active, for the peer.
    void store_server(const logrelayd_test::Peer &peer, const char *level)
    {
        // The address is stored as one decimal number, 2130706471 for 127.0.0.39. Call this before
        // start(), as stored rows are walked at start-up.
        fake->csl_rows(63, {{"1",
                             {{1108, "2"},
                              {1110, std::to_string(logrelayd_test::PEER_ADDRESS)},
                              {1111, std::to_string(peer.port)},
                              {1112, level}}}});
    }
    static std::string contents(const char *path)
    {
        // A file that is not there yet reads as "", so callers can poll for text in it.
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static int count(const std::string &text, const std::string &word)
    {
        int n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            n++;
        return n;
    }
};

TEST_F(Daemon, LinesArriveAsEventsAndBadDatagramsLeaveItServing)
{
    // The line below is <14>, severity 6, which is less urgent than the warning level SetUp
    // stored.
    fake->put(system_location.text, TAG_NV_LEVEL, fakesbtd::Value::integer(NV_MEMO));
    auto d = start();
    ASSERT_TRUE(bound());
    struct stat st;
    ASSERT_EQ(stat(SOCKET, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    send("<14>Dec 14 10:00:00 prog[12]: hello");
    fakesbtd::Event ev;
    ASSERT_TRUE(arrived("hello", &ev));
    // 14 is facility 1 (user) times 8 plus severity 6 (info).
    EXPECT_EQ(ev.priority, 14);
    EXPECT_EQ(ev.ident, "prog");
    EXPECT_EQ(ev.pid, 12);
    EXPECT_EQ(static_cast<uint32_t>(ev.flags), 0x80000000u);

    send("");
    // The explicit length keeps the bytes after the embedded zero, which would otherwise end the
    // string.
    send(std::string("\x01\xff\x00\x80\x1b[", 6));
    send(std::string(5000, 'z'));
    // user.warning is 1 * 8 + 4 = 12. Arriving after the three bad datagrams, this line shows that
    // the daemon still serves.
    ASSERT_EQ(system(("logger -u " + std::string(SOCKET) + " -t lg --id=7 -p user.warning after").c_str()), 0);
    ASSERT_TRUE(arrived("after", &ev));
    EXPECT_EQ(ev.priority, 12);
    EXPECT_EQ(ev.ident, "lg");
    EXPECT_EQ(ev.pid, 7);

    kill(d->pid, SIGTERM);
    // A stop by SIGTERM ends with status 1, not 0.
    EXPECT_EQ(d->finish(), 1);
    EXPECT_NE(stat(SOCKET, &st), 0);
    EXPECT_NE(contents("logFile1").find("System log daemon exiting."), std::string::npos);
}

TEST_F(Daemon, AStoredServerGetsTheLinesSbtdHandsBack)
{
    logrelayd_test::Peer peer;
    store_server(peer, "8");  // info: severities up to 6
    auto d = start();
    ASSERT_TRUE(bound());
    send("<134>p: to the server");
    EXPECT_EQ(peer.wait_for("to the server").substr(0, 5), "<134>");
    // 15 is 8 + 7, severity 7, one past the limit of 6.
    send("<15>p: too low");
    // Sent last as a fence: once the marker is at the peer, a forwarded "too low" would have come
    // before it and be in peer.received.
    send("<12>p: marker");
    EXPECT_NE(peer.wait_for("marker"), "");
    for (const std::string &dgram : peer.received)
        EXPECT_EQ(dgram.find("too low"), std::string::npos);
}

TEST_F(Daemon, AChangeEventMakesAServerActive)
{
    logrelayd_test::Peer peer;
    auto d = start();
    ASSERT_TRUE(bound());
    // Level 6 (warning): severities 0-4 go to the server.
    fakesbtd::CslRow row{"1",
                         {{1108, "2"},
                          {1110, std::to_string(logrelayd_test::PEER_ADDRESS)},
                          {1111, std::to_string(peer.port)},
                          {1112, "6"}}};
    fake->add_csl_event(63, row, 1108, "2");
    // Waiting here matters: lines sent before the server is added would not reach the peer.
    ASSERT_TRUE(logged("added syslog server 127.0.0.39:" + std::to_string(peer.port) + " @ warning level"));
    // Priorities 8 to 15: facility user with severities 0 to 7.
    for (int sev = 0; sev <= 7; sev++)
        send("<" + std::to_string(8 + sev) + ">p: severity " + std::to_string(sev));
    send("<12>p: marker");
    EXPECT_NE(peer.wait_for("marker"), "");
    std::string got;
    for (const std::string &dgram : peer.received)
        got += dgram + "\n";
    for (int sev = 0; sev <= 7; sev++)
        EXPECT_EQ(got.find("severity " + std::to_string(sev)) != std::string::npos, sev <= 4) << sev << "\n" << got;
    // Status "invalid" removes it again.
    row.pairs[0].second = "1";
    fake->add_csl_event(63, row, 1108, "1");
    EXPECT_TRUE(logged("removed syslog server #1"));
    kill(d->pid, SIGTERM);
    EXPECT_EQ(d->finish(), 1);
}

TEST_F(Daemon, RefusedLinesGoToStandardErrorAndTheNvramLogTwice)
{
    logrelayd_test::Peer peer;
    store_server(peer, "6");
    auto d = start();
    ASSERT_TRUE(bound());
    // Refusal begins only once the socket is bound, so start-up runs with posts accepted.
    fake->refuse_posts(true);
    send("<11>p: refused line");
    // Wait for the fallback row before SIGTERM, so that the stop cannot overtake the line.
    for (int i = 0; i < 600 && contents("logFile1").find("refused line") == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(d->pid, SIGTERM);
    EXPECT_EQ(d->finish(), 1);
    EXPECT_NE(d->err_text.find("Can't queue log event: "), std::string::npos) << d->err_text;
    std::string log = contents("logFile1");
    // Two rows are expected, one for the complaint and one for the line itself, neither repeated.
    EXPECT_EQ(count(log, "Can't queue log event"), 1) << log;
    EXPECT_EQ(count(log, "refused line"), 1) << log;
    // The datagrams wait in the peer's socket after the daemon has ended. As wait_for passes over
    // earlier ones, these two calls also check that the complaint comes first.
    EXPECT_NE(peer.wait_for("Can't queue log event"), "");
    EXPECT_NE(peer.wait_for("refused line"), "");
}

// Every local user may write to the socket: one process's flood gets a
// burst relayed, then one line says its lines are held back and one, when
// its window ends, how many; another process's line still comes through.
TEST_F(Daemon, AFloodFromOneProcessIsHeldBackAfterABurst)
{
    constexpr int FLOOD = 2100;
    auto d = start();
    ASSERT_TRUE(bound());
    // The flood needs a pid of its own, because the limit counts per sending process and this
    // process must still get its line through afterwards.
    pid_t flooder = fork();
    if (flooder == 0) {
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", SOCKET);
        for (int i = 0; i < FLOOD; i++) {
            std::string line = "<12>p: flood " + std::to_string(i);
            if (sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0)
                _exit(1);
        }
        // _exit skips the destructors and test framework code the child inherited from its parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(flooder, &status, 0), flooder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(logged("holding back lines from pid " + std::to_string(flooder) + " (uid 0): more than 200 in 5 s"));
    // The count comes when the window ends, though nobody writes again.
    EXPECT_TRUE(logged(" lines from pid " + std::to_string(flooder) + " (uid 0) were not relayed"));
    send("<12>p: after the flood");
    ASSERT_TRUE(arrived("after the flood"));
    int relayed = 0;
    // Only messages that begin with "flood " count, which leaves out "after the flood" and the
    // daemon's own notes.
    for (const auto &ev : fake->events())
        relayed += ev.message.rfind("flood ", 0) == 0;
    // No exact number: a flood lasting beyond one 5 s window can get a further burst.
    EXPECT_GE(relayed, 200);
    EXPECT_LT(relayed, FLOOD);
}

TEST_F(Daemon, UnknownOptionPrintsTheUsage)
{
    auto d = start({"-x"});
    EXPECT_EQ(d->finish(), 255);
    EXPECT_NE(d->err_text.find("usage: logrelayd [-n] [-l filename]\n"
                               "  -n         : don't fork (default in simulation)\n"
                               "  -d         : do fork (default otherwise) \n"
                               "  -l filename: socket to listen on (default: /dev/log)\n"),
              std::string::npos)
        << d->err_text;
}

TEST_F(Daemon, ALinkToAFileIsLeftAlone)
{
    { std::ofstream("keep") << "data"; }
    ASSERT_EQ(symlink("keep", "link"), 0);
    auto d = start({"-n", "-l", "link"});
    EXPECT_EQ(d->finish(), 255);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it to keep.
    EXPECT_EQ(lstat("link", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(contents("keep"), "data");
}

// Started where no sbtd runs, it would wait for a running marker that never
// comes: it says why and ends before binding.
TEST_F(Daemon, OutsideSbtdsFolderItSaysWhyAndEndsBeforeBinding)
{
    // Takes back the marker that SetUp wrote.
    fake->remove_running(tmp.dir);
    auto d = start();
    EXPECT_EQ(d->finish(), 1);
    EXPECT_NE(d->err_text.find("logrelayd: no sbtd runs in " + tmp.dir +
                               " (neither pollerd.pid nor running is here): start logrelayd in sbtd's working "
                               "directory\n"),
              std::string::npos)
        << d->err_text;
    struct stat st;
    EXPECT_NE(stat(SOCKET, &st), 0);
    // Before its first pass sbtd has only its pid file here.
    { std::ofstream("pollerd.pid") << getpid() << "\n"; }
    // The pid file names this test process, which is alive, and that is enough for the daemon to
    // serve without the running marker.
    auto served = start();
    EXPECT_TRUE(bound());
    kill(served->pid, SIGTERM);
    EXPECT_EQ(served->finish(), 1);
}

TEST_F(Daemon, WithoutSbtdItEndsBeforeBinding)
{
    // Stopped after SetUp exported its address, so the daemon has an address to call but nobody
    // answers.
    fake->stop();
    auto d = start();
    EXPECT_EQ(d->finish(), 1);
    EXPECT_NE(d->err_text.find("(-504)"), std::string::npos)
        << d->err_text;
    struct stat st;
    EXPECT_NE(stat(SOCKET, &st), 0);
}

}  // namespace
