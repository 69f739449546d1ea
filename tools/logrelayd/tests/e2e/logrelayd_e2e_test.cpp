// The tools' events thread and logrelayd against the real sbtd on a
// simulated chassis, all in one working directory of the test's own:
// events posted and configuration changes come back with their fields, and
// a logged line reaches a remote server, the NVRAM log and sbtd's count.
#include "libtoolrpc/toolrpc.h"
#include "child_process.h"
#include "libtagtree/location.h"
#include "libwirecall/client.h"
#include "libwirecall/xmlrpc.h"
#include "simchassis_run.h"
#include "tempdir.h"
#include "tools/logrelayd/tests/udp_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The events thread ends by cancellation: see the events thread's own
// tests for why the sanitizer's sigaltstack interceptor is left out.
extern "C" const char *__asan_default_suppressions()
{
    return "interceptor_name:sigaltstack\n";
}
#endif

namespace {

constexpr uint32_t TAG_NV_LEVEL = 365;
constexpr uint32_t TAG_NVRAM_TOTAL = 379;
constexpr uint32_t TAG_SERVER_STATUS = 1108;
constexpr uint32_t TAG_SERVER_ADDRESS = 1110;
constexpr uint32_t TAG_SERVER_PORT = 1111;
constexpr uint32_t TAG_SERVER_LEVEL = 1112;
constexpr int32_t NV_WARNING = 4;
constexpr int32_t SERVER_WARNING = 6;
constexpr int32_t SERVER_ACTIVE = 2;
constexpr int CONFIG_FACILITY = 0x88;

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

template <typename Pred>
bool eventually(Pred pred)
{
    // Ten minutes: sbtd's first pass with two dozen tests on two CPUs took
    // over one.
    for (int i = 0; i < 12000; i++) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// simchassis and sbtd in the working directory, sbtd on a socket name of
// this run's own; the test process is an RPC client of it.
class EndToEnd : public testing::Test {
protected:
    testsupport::in_temp_dir here;
    std::string host = "unix://sbtnix-" + std::to_string(getpid()) + "-e2e";
    std::string bridge = "127.0." + std::to_string(100 + getpid() % 100) + "." + std::to_string(3 + getpid() % 250);
    std::unique_ptr<child_process> sim;
    pid_t sbtd = -1;

    void SetUp() override
    {
        ASSERT_TRUE(simchassis_run_own_ipc);
        sim = std::make_unique<child_process>(
            std::vector<std::string>{"--listen", bridge, "--control", here.dir + "/simchassis.ctl"}, SIMCHASSIS_PATH,
            "");
        ASSERT_TRUE(eventually([&] { return exists("simchassis.ctl"); }));
        setenv("XMLRPC_HOST", host.c_str(), 1);
        sbtd = fork();
        if (sbtd == 0) {
            int log = open("sbtd.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            setenv("IBRIDGE_HOST", bridge.c_str(), 1);
            execl(SBTD_PATH, SBTD_PATH, "-L", static_cast<char *>(nullptr));
            _exit(121);
        }
        // Written after the first full pass.
        ASSERT_TRUE(eventually([] { return exists("running"); })) << slurp("sbtd.log");
        rpc_init("e2etest");
    }

    void TearDown() override
    {
        rpc_fini();
        if (sbtd > 0) {
            kill(sbtd, SIGINT);
            int status = 0;
            waitpid(sbtd, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp("sbtd.log");
        }
        sim.reset();
        unsetenv("XMLRPC_HOST");
    }

    static int set(const location &loc, uint32_t tag, int32_t value)
    {
        char *msg = nullptr;
        int r = rpcSetInteger_verbose(&loc, tag, value, 3, &msg);
        EXPECT_EQ(0, r) << tag << ": " << (msg ? msg : "");
        free(msg);
        return r;
    }
};

// What the events thread handed over.
struct Seen {
    std::mutex mu;
    std::vector<std::string> lines;  // "subcode priority ident message [value]"
};

int record_event(event_record *ev, xmlrpc_env *, void *arg)
{
    auto *seen = static_cast<Seen *>(arg);
    std::string line = std::to_string(ev->subcode) + " " + std::to_string(ev->priority) + " " +
                       (ev->ident ? ev->ident : "") + " " + ev->message + " pid " + std::to_string(ev->pid);
    if (ev->xml_value) {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        int32_t tag = 0;
        const char *value = nullptr;
        xmlrpc_parse_value(&env, ev->xml_value, "{s:i,s:s,*}", "tag", &tag, "value", &value);
        if (!env.fault_occurred)
            line += " [tag " + std::to_string(tag) + " = " + value + "]";
        xmlrpc_env_clean(&env);
    }
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->lines.push_back(line);
    return 0;
}

testing::AssertionResult seen_line(Seen &seen, const std::string &text)
{
    if (eventually([&] {
            std::lock_guard<std::mutex> lock(seen.mu);
            for (const std::string &l : seen.lines)
                if (l.find(text) != std::string::npos)
                    return true;
            return false;
        }))
        return testing::AssertionSuccess();
    std::lock_guard<std::mutex> lock(seen.mu);
    std::string all;
    for (const std::string &l : seen.lines)
        all += l + "\n";
    return testing::AssertionFailure() << "no event with \"" << text << "\" among:\n" << all;
}

TEST_F(EndToEnd, TheEventsThreadReceivesPostsAndConfigurationChanges)
{
    Seen seen;
    // From sbtd's oldest event: a post made before the thread's first call
    // must still arrive.
    const events_thread_params params = {7, 25, 500, 0, 1};
    start_events_thread(record_event, &params, &seen);
    event_record ev = {};
    ev.priority = (3 << 3) | 4;  // daemon.warning
    ev.ident = "e2eposter";
    ev.pid = 4242;
    snprintf(ev.message, sizeof ev.message, "%s", "posted from the test");
    ASSERT_EQ(0, post_event(&ev));
    EXPECT_TRUE(seen_line(seen, "0 28 e2eposter posted from the test pid 4242"));
    // The thread asks with flags bit 0: configuration events come too.
    set(system_location, TAG_NV_LEVEL, NV_WARNING);
    EXPECT_TRUE(seen_line(seen, "1 " + std::to_string(CONFIG_FACILITY | 6) + " sbtd CSL: Set tqsTorvSysLogNvLevel"));
    EXPECT_TRUE(seen_line(seen, "pid " + std::to_string(sbtd) + " [tag 365 = 4]"));
    kill_events_thread();
}

// What logrelayd makes of lines such as "<11>: text" and "<1020>x: y": sbtd
// queues them as they are.
TEST_F(EndToEnd, SbtdQueuesEveryEventTheRelayPasses)
{
    Seen seen;
    const events_thread_params params = {7, 25, 500, 0, 1};
    start_events_thread(record_event, &params, &seen);
    const struct {
        const char *name, *ident;
        int priority;
    } cases[] = {
        {"empty ident", "", (1 << 3) | 3},
        {"highest facility", "x", 1020},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        event_record ev = {};
        ev.priority = c.priority;
        ev.ident = c.ident;
        ev.pid = 4243;
        snprintf(ev.message, sizeof ev.message, "relayed %s", c.name);
        ASSERT_EQ(0, post_event(&ev));
        EXPECT_TRUE(seen_line(seen, "0 " + std::to_string(c.priority) + " " + c.ident + " relayed " + c.name));
    }
    kill_events_thread();
}

size_t lines_in(const char *path)
{
    std::string text = slurp(path);
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

constexpr int FLOOD = 2100;         // lines, beyond the event ring's 2048
constexpr int AUDIT_LOOKBACK = 8;   // events a change makes at most
constexpr int AUDIT_FACILITY = 0xA0;
constexpr int FACILITY_BITS = 0x3F8;

// One datagram to the log socket at `path`.
bool send_line(const char *path, const std::string &line)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    bool ok = sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) ==
              static_cast<ssize_t>(line.size());
    close(fd);
    return ok;
}

// The newest cookie of sbtd's event ring.
double newest_cookie()
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *r = xmlrpc_client_call(&env, getenv("XMLRPC_HOST"), "system.getEventQueueCurrentCookie", "()");
    double cookie = -1;
    if (r) {
        xmlrpc_parse_value(&env, r, "d", &cookie);
        xmlrpc_DECREF(r);
    }
    EXPECT_FALSE(env.fault_occurred) << env.fault_string;
    xmlrpc_env_clean(&env);
    return cookie;
}

// Whether an audit line with `text` is among the first events after `cookie`.
testing::AssertionResult audit_line_after(double cookie, const std::string &text)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    constexpr int ALL_SEVERITIES = 7, WITH_CONFIG_AND_AUDIT = 3;
    xmlrpc_value *r = xmlrpc_client_call(&env, getenv("XMLRPC_HOST"), "system.getEvents", "(diiii)", cookie,
                                         ALL_SEVERITIES, 2 * AUDIT_LOOKBACK, WITH_CONFIG_AND_AUDIT, 0);
    std::string seen;
    bool found = false;
    for (int i = 0; r && i < xmlrpc_array_size(&env, r); i++) {
        int priority = 0;
        const char *message = "";
        xmlrpc_parse_value(&env, xmlrpc_array_get_item(&env, r, i), "({s:i,s:s,*}*)", "priority", &priority,
                           "message", &message);
        if (env.fault_occurred)
            break;
        seen += std::to_string(priority) + " " + message + "\n";
        found |= (priority & FACILITY_BITS) == AUDIT_FACILITY && std::string(message).find(text) != std::string::npos;
    }
    if (r)
        xmlrpc_DECREF(r);
    std::string fault = env.fault_occurred ? env.fault_string : "";
    xmlrpc_env_clean(&env);
    if (found)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no audit line \"" << text << "\" after cookie " << cookie << " " << fault
                                       << " among:\n" << seen;
}

TEST_F(EndToEnd, LogrelaydRelaysToTheServerAndTheNvramLog)
{
    logrelayd_test::Peer peer;
    set(system_location, TAG_NV_LEVEL, NV_WARNING);
    child_process relay({"-n"}, LOGRELAYD_PATH, "");
    ASSERT_TRUE(eventually([] {
        struct stat st;
        return stat("devlog", &st) == 0 && S_ISSOCK(st.st_mode);
    }));
    // Row 1 of the server table over RPC, made active last.
    location row1 = {};
    ASSERT_EQ(0, locparse(&row1, 63, "1"));
    set(row1, TAG_SERVER_ADDRESS, static_cast<int32_t>(logrelayd_test::PEER_ADDRESS));
    set(row1, TAG_SERVER_PORT, peer.port);
    set(row1, TAG_SERVER_LEVEL, SERVER_WARNING);
    set(row1, TAG_SERVER_STATUS, SERVER_ACTIVE);

    // Until the change event has reached logrelayd, a line may find the
    // server not yet there: send until one arrives.
    ASSERT_TRUE(eventually([&] {
        EXPECT_EQ(0, system("logger -u devlog -t e2e -p user.warning 'hello from logger'"));
        for (const std::string &d : peer.take())
            if (d.find("hello from logger") != std::string::npos)
                return true;
        return false;
    }));
    ASSERT_TRUE(eventually([] { return slurp("logFile1").find("hello from logger") != std::string::npos; }));
    // A notice is below the levels of both.
    EXPECT_EQ(0, system("logger -u devlog -t e2e -p user.notice 'too low'"));
    EXPECT_EQ(0, system("logger -u devlog -t e2e -p user.err 'marker'"));
    EXPECT_NE(peer.wait_for("marker"), "");
    ASSERT_TRUE(eventually([] { return slurp("logFile1").find("marker") != std::string::npos; }));
    EXPECT_EQ(std::string::npos, slurp("logFile1").find("too low"));

    // sbtd counts the lines of both files; the daemons may log meanwhile,
    // so the count is taken between two equal looks at the files.
    EXPECT_TRUE(eventually([] {
        size_t before = lines_in("logFile1") + lines_in("logFile2");
        int32_t total = -1;
        location sys = system_location;
        if (rpcGetInteger(&sys, TAG_NVRAM_TOTAL, &total, 3) != 0)
            return false;
        size_t after = lines_in("logFile1") + lines_in("logFile2");
        return before == after && static_cast<size_t>(total) == after && after > 0;
    }));
    EXPECT_EQ(0, rpc_erase_nvram_log());
    EXPECT_TRUE(eventually([] {
        int32_t total = -1;
        location sys = system_location;
        return rpcGetInteger(&sys, TAG_NVRAM_TOTAL, &total, 3) == 0 &&
               static_cast<size_t>(total) == lines_in("logFile1") + lines_in("logFile2") && total < 3;
    }));

    // A flood through the socket, from one process: a burst is relayed and
    // the audit line of the change before it stays in the ring.
    set(system_location, TAG_NV_LEVEL, NV_WARNING);
    const double audited = newest_cookie();
    pid_t flooder = fork();
    if (flooder == 0) {
        for (int i = 0; i < FLOOD; i++)
            if (!send_line("devlog", "<12>flood: line " + std::to_string(i)))
                _exit(1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(flooder, waitpid(flooder, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(0, system("logger -u devlog -t e2e -p user.err 'after the flood'"));
    ASSERT_TRUE(eventually([] { return slurp("logFile1").find("after the flood") != std::string::npos; }));
    EXPECT_TRUE(audit_line_after(audited - AUDIT_LOOKBACK, "set tqsTorvSysLogNvLevel"));

    kill(relay.pid, SIGTERM);
    EXPECT_EQ(1, relay.finish());
}

}  // namespace
