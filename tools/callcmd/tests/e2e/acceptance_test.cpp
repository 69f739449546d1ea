// The system as a new user meets it: the run script starts simchassis and
// sbtd in simulation, and callcmd reads and sets objects of the simulated
// chassis, waits for the write queue, loads the event system, and is refused
// where it should be.  As root (simchassis needs its own IPC namespace), in
// a run folder, bridge address and socket name of this test's own.
#include "libtoolrpc/toolrpc.h"
#include "child_process.h"
#include "e2e_kit.h"
#include "other_user.h"
#include "libtagtree/tablecache.h"
#include "libtagtree/tagtree.h"
#include "libwirecall/client.h"
#include "libwirecall/transport.h"
#include "tempdir.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::exists;
using e2e::Outcome;
using e2e::read_file;
using e2e::within;

constexpr uid_t NOBODY = 65534;
constexpr int SYNC_WRITEQ = 2;      // a marker behind the queued writes
constexpr int SYNC_WAIT_MS = 900000;
constexpr uint32_t TAG_CHASSIS_NAME = 200;
// Bounds of waits, not what is tested: on a busy machine a poller pass and
// the end of sbtd's workers take many times their usual time.
constexpr int QUIET_ATTEMPTS = 20;  // of reading the newest event with no other queued meanwhile
// Calls of a flood: more than the event ring holds (2048), so that a line
// per call would push every earlier line out.
constexpr int RING_FLOOD_CALLS = 2400;

// A bridge address of this run's own, apart from the program tests' 127.0.100-199.x.
std::string own_loopback()
{
    return "127.0." + std::to_string(200 + getpid() % 50) + "." + std::to_string(2 + getpid() % 250);
}

Outcome callcmd(const std::vector<std::string> &args)
{
    return e2e::run(CALLCMD_PATH, args);
}

int count_with(const std::vector<std::string> &messages, const std::string &a, const std::string &b = "")
{
    int n = 0;
    for (const std::string &m : messages)
        n += m.find(a) != std::string::npos && m.find(b) != std::string::npos;
    return n;
}

// Sends "server.blockOnWriteQ" with the longest time-out and a threshold
// never met, and leaves the reply unread; the connection, or none.
xmlrpc_conn *longest_writeq_wait(const std::string &host)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_conn *c = xmlrpc_connect(&env, host.c_str());
    xmlrpc_value *request = xmlrpc_build_value(&env, "(s(ii))", "server.blockOnWriteQ", INT_MAX, -1);
    iovec *segments = nullptr;
    int count = 0;
    size_t total = 0;
    if (c && request)
        xmlrpc_serialize(&env, request, &segments, &count, &total);
    if (c && !env.fault_occurred)
        c->transport->send(&env, c, segments, count, static_cast<int>(total));
    free(segments);
    if (request)
        xmlrpc_DECREF(request);
    xmlrpc_env_clean(&env);
    return c;
}

// A process of another user: 200 connections that say nothing and 130
// longest write-queue waits, held until a byte arrives on `release`, then
// abandoned.  It writes one byte on `ready` once all are sent.
pid_t start_crowd(const std::string &host, uid_t uid, int ready, int release)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    alarm(120);
    if (setgroups(0, nullptr) || setresgid(uid, uid, uid) || setresuid(uid, uid, uid))
        _exit(2);
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    for (int i = 0; i < 200; i++)
        xmlrpc_connect(&env, host.c_str());
    for (int i = 0; i < 130; i++)
        longest_writeq_wait(host);
    char b = 'r';
    if (write(ready, &b, 1) != 1 || read(release, &b, 1) != 1)
        _exit(3);
    _exit(0);
}

// The sum of the live workers sbtd reports, or -1.
int sbtd_workers(const std::string &host)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *r = xmlrpc_client_call(&env, host.c_str(), "server.getThreadInfo", "()");
    int in_use = -1, most = -1;
    if (r) {
        xmlrpc_parse_value(&env, r, "(ii)", &in_use, &most);
        xmlrpc_DECREF(r);
    }
    xmlrpc_env_clean(&env);
    return in_use;
}

// A build folder whose programs are stand-ins: simchassis ends at once
// (status 3) after noting that it ran, no control socket answers, and sbtd
// is a process named sbtd that idles.
struct stand_in_build {
    std::string dir;
    explicit stand_in_build(const std::string &under) : dir(under + "/build")
    {
        const struct {
            const char *path, *body;
        } programs[] = {
            {"/simhw/simchassis/simchassis", "touch \"$(dirname \"$0\")/ran\"; exit 3"},
            {"/simhw/simchassis/simchassis-ctl", "exit 1"},
            {"/sbtd/xmlsrv/sbtd", "while :; do sleep 1; done"},
            {"/tools/callcmd/callcmd", "exit 1"},
        };
        for (const auto &p : programs) {
            const std::string path = dir + p.path;
            EXPECT_EQ(system(("mkdir -p \"$(dirname '" + path + "')\"").c_str()), 0);
            std::ofstream(path) << "#!/bin/sh\n" << p.body << "\n";
            chmod(path.c_str(), 0755);
        }
    }
    bool simchassis_ran() const { return exists(dir + "/simhw/simchassis/ran"); }
};

// A running marker that a killed sbtd left makes a run look ready before
// its first pass: the script removes it before it starts anything, and
// says so.  A marker naming an sbtd still up is another run: the script
// fails and starts nothing.
TEST(RunScript, AStaleRunningMarkerIsRemovedAndALiveSbtdsIsRefused)
{
    testsupport::in_temp_dir tmp;
    stand_in_build build(tmp.dir);
    const std::string run_dir = tmp.dir + "/run", marker = run_dir + "/running";
    ASSERT_EQ(mkdir(run_dir.c_str(), 0755), 0);

    // An ended process's pid: no process of that name runs under it.
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    std::ofstream(marker) << gone << "\n";
    {
        child_process run({RUN_SCRIPT, "--dir", run_dir, "--build", build.dir}, "/bin/bash", "");
        EXPECT_EQ(run.finish(), 1);
        EXPECT_NE(run.out_text.find("run-sim: removed the running marker a stopped sbtd left in " + run_dir),
                  std::string::npos)
            << run.out_text;
        EXPECT_NE(run.err_text.find("simchassis ended (status 3)"), std::string::npos) << run.err_text;
        EXPECT_TRUE(build.simchassis_ran());
        EXPECT_FALSE(exists(marker));
    }

    unlink((build.dir + "/simhw/simchassis/ran").c_str());
    child_process sbtd({}, (build.dir + "/sbtd/xmlsrv/sbtd").c_str(), "");
    std::ofstream(marker) << sbtd.pid << "\n";
    // Named sbtd once its shell has read the script.
    ASSERT_TRUE(within(e2e::START_SECONDS, [&] {
        std::ifstream comm("/proc/" + std::to_string(sbtd.pid) + "/comm");
        std::string name;
        return std::getline(comm, name) && name == "sbtd";
    }));
    {
        child_process run({RUN_SCRIPT, "--dir", run_dir, "--build", build.dir}, "/bin/bash", "");
        EXPECT_EQ(run.finish(), 1);
        EXPECT_NE(run.err_text.find("run-sim: sbtd (pid " + std::to_string(sbtd.pid) + ") still runs in " + run_dir),
                  std::string::npos)
            << run.err_text;
        EXPECT_FALSE(build.simchassis_ran());
        EXPECT_TRUE(exists(marker));
    }
    kill(sbtd.pid, SIGKILL);
    sbtd.finish();
}

class Acceptance : public testing::Test {
protected:
    testsupport::in_temp_dir tmp;
    std::string run_dir;
    std::string host;
    std::string log;
    std::unique_ptr<child_process> script;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "simchassis needs root for an IPC namespace of its own";
        run_dir = tmp.dir + "/run";
        host = "unix://sbtnix-" + std::to_string(getpid()) + "-e2e";
        setenv("XMLRPC_HOST", host.c_str(), 1);
        // sbtd's last pass on a loaded machine can outlast the script's 30 s
        // grace, and a killed sbtd would fail the clean-up checks.
        setenv("RUN_SIM_STOP_WAIT_TENTHS", "3000", 1);
        // The programs' output goes to a file: sbtd shows every event there.
        log = tmp.dir + "/run.log";
        e2e::run_progress() = [at = log] { return e2e::log_size(at); };
        script = std::make_unique<child_process>(
            std::vector<std::string>{"-c", "exec \"$0\" \"$@\" >" + log + " 2>&1", RUN_SCRIPT, "--dir", run_dir,
                                     "--listen", own_loopback(), "--build", BUILD_DIR},
            "/bin/sh", "");
        rpc_init("e2e");
    }
    void TearDown() override
    {
        rpc_fini();
        script.reset();
        unsetenv("XMLRPC_HOST");
        unsetenv("RUN_SIM_STOP_WAIT_TENTHS");
        e2e::run_progress() = nullptr;
    }
};

TEST_F(Acceptance, AnOperatorReadsAndSetsTheSimulatedChassisAndIsRefusedWhereItShouldBe)
{
    ASSERT_TRUE(within(
        e2e::START_SECONDS, [&] { return exists(run_dir + "/running"); },
        [&] { return e2e::chassis_progress(run_dir + "/simchassis.ctl", log); }))
        << read_file(log);
    int32_t sbtd_pid = 0;
    ASSERT_EQ(chdir(run_dir.c_str()), 0);
    ASSERT_EQ(sbtd_running_pid(&sbtd_pid), 0);
    double start_cookie = rpc_get_event_queue_current_cookie();

    // Reads and a set, as the README shows them.
    Outcome r = callcmd({"-o", "tqsTorvChassisModel", "-i", "1", "-r", "oper", "-T", "string"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Got <", 0), 0u) << r.out;
    r = callcmd({"-o", "tqsTorvChassisName", "-i", "1", "-T", "string", "-v", "e2e-lab"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Ok\n");
    r = callcmd({"-o", "tqsTorvChassisName", "-i", "1", "-T", "string", "-r", "admin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Got <e2e-lab>\n");
    // A system object's change is also a configuration-change event.
    r = callcmd({"-o", "tqsTorvSysLogNvSize", "-v", "200"});
    EXPECT_EQ(r.out, "Ok\n") << r.err;
    // A marker behind the writes; -Q returns once the queue, marker
    // included, has drained, so the wait answers at once.
    int marker = rpc_sync_start(SYNC_WRITEQ);
    r = callcmd({"-Q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\r        0")) << r.out;
    EXPECT_EQ(rpc_sync_wait(marker, SYNC_WAIT_MS), 1);

    // The event system under load: two lines and five logged lines.
    r = callcmd({"-E", "1:1", "-c", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ntx 1, nrx 1\nstarting rx\n");

    // The table cache files of sbtd's passes, which -S reads beside its
    // calls: a later pass's chassis row carries the name set above.
    r = callcmd({"-S", "10"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("0 done\n")) << r.out;
    init_tablecache();
    location one;
    loc_init(&one, TABLE_CHASSIS);
    one.idx[0] = 1;
    loc_s_update(&one);
    const oid_entry *name = oidtree_csl(TAG_CHASSIS_NAME);
    ASSERT_NE(name, nullptr);
    std::string published;
    EXPECT_TRUE(within(e2e::POLL_SECONDS, [&] {
        table_cache *chassis = get_table(TABLE_CHASSIS);
        const char *row = chassis ? static_cast<const char *>(find_chassis(chassis, &one)) : nullptr;
        published = row ? std::string(row + name->offset, strnlen(row + name->offset, name->size)) : "<no row>";
        if (chassis)
            put_table(chassis);
        return published == "e2e-lab";
    })) << published;
    fini_tablecache();

    std::vector<std::string> events = e2e::events_after(HOST, start_cookie);
    EXPECT_EQ(count_with(events, "set tqsTorvChassisName to e2e-lab"), 1);
    EXPECT_EQ(count_with(events, "set tqsTorvSysLogNvSize to 200"), 1);
    EXPECT_EQ(count_with(events, "CSL: Set ", ": 200"), 1);
    EXPECT_EQ(count_with(events, "this is an mlog ", "/5 (0x"), 5);

    // Refusals: each a clear message and status 1.
    struct Refusal {
        const char *name;
        std::vector<std::string> args;
        const char *err;
    } refusals[] = {
        {"unknown object", {"-o", "tqsNoSuchThing", "-r", "admin"}, "Unknown object 'tqsNoSuchThing'!"},
        {"unknown type", {"-o", "tqsTorvChassisName", "-i", "1", "-T", "text"}, "Unknown type 'text'"},
        {"index on a scalar", {"-o", "tqsTorvSysLogNvSize", "-i", "1", "-r", "admin"},
         "Table does not require index!"},
        {"a value out of range", {"-o", "tqsTorvSysLogNvSize", "-v", "5000"},
         "sbtd refused the write of tqsTorvSysLogNvSize"},
    };
    for (const Refusal &c : refusals) {
        SCOPED_TRACE(c.name);
        r = callcmd(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }

    // The same set by a user without rights: refused, the value kept.
    {
        public_copy copy(CALLCMD_PATH, CALLCMD_LIBS);
        ASSERT_TRUE(!copy.path.empty() && reachable_by(NOBODY, copy.path)) << copy.dir;
        std::vector<std::string> as_nobody = {"--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY),
                                              "--clear-groups", "env", "LD_LIBRARY_PATH=" + copy.dir, copy.path,
                                              "-o", "tqsTorvChassisName", "-i", "1", "-T", "string", "-v", "intruder"};
        child_process nobody(as_nobody, "setpriv", "");
        EXPECT_EQ(nobody.finish(), 1) << nobody.err_text;
        EXPECT_EQ(nobody.out_text, "Error\n");
        EXPECT_NE(nobody.err_text.find("sbtd refused the write of tqsTorvChassisName"), std::string::npos)
            << nobody.err_text;
    }
    r = callcmd({"-o", "tqsTorvChassisName", "-i", "1", "-T", "string", "-r", "admin"});
    EXPECT_EQ(r.out, "Got <e2e-lab>\n");

    // Nobody serves this name: the fault line, then status 1.
    std::string gone = host + "-nobody";
    setenv("XMLRPC_HOST", gone.c_str(), 1);
    auto t0 = std::chrono::steady_clock::now();
    r = callcmd({"-o", "tqsTorvSysLogNvSize", "-r", "admin"});
    setenv("XMLRPC_HOST", host.c_str(), 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("[", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("XML-RPC Fault: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(-504)\n"), std::string::npos) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

    // A second run in the same folder fails at once, naming the run that is
    // up, and starts nothing beside it.
    {
        child_process second({RUN_SCRIPT, "--dir", run_dir, "--listen", own_loopback(), "--build", BUILD_DIR},
                             "/bin/bash", "");
        EXPECT_EQ(second.finish(), 1);
        EXPECT_NE(second.err_text.find("run-sim: another run is up in " + run_dir), std::string::npos)
            << second.err_text;
        EXPECT_EQ(second.out_text, "");
        EXPECT_TRUE(exists(run_dir + "/running"));
        int32_t still = 0;
        EXPECT_EQ(sbtd_running_pid(&still), 0);
        EXPECT_EQ(still, sbtd_pid);
    }

    // Ctrl-C ends both programs and the script with status 0, leaving
    // nothing behind.
    ASSERT_EQ(chdir(tmp.dir.c_str()), 0);
    pid_t script_pid = script->pid;
    kill(script_pid, SIGINT);
    EXPECT_EQ(script->finish(), 0);
    std::string out = read_file(log);
    SCOPED_TRACE(out.substr(out.size() > 4000 ? out.size() - 4000 : 0));
    EXPECT_NE(kill(sbtd_pid, 0), 0);
    EXPECT_FALSE(exists(run_dir + "/running"));
    EXPECT_FALSE(exists(run_dir + "/pollerd.pid"));
    child_process ctl({"--control", run_dir + "/simchassis.ctl", "status"}, BUILD_DIR "/simhw/simchassis/simchassis-ctl",
                      "");
    EXPECT_NE(ctl.finish(), 0) << "simchassis still serves";
    EXPECT_NE(out.find("run-sim: simchassis (bridge "), std::string::npos);
}

// A local user without rights cannot lock the operator out, push the audit
// lines out of the event ring or hold sbtd's stop; odd dates and offsets get
// answers, not a crash.
TEST_F(Acceptance, ACrowdOfAnotherUserLeavesRootServedAndCtrlCStillStopsSbtd)
{
    ASSERT_TRUE(within(
        e2e::START_SECONDS, [&] { return exists(run_dir + "/running"); },
        [&] { return e2e::chassis_progress(run_dir + "/simchassis.ctl", log); }))
        << read_file(log);
    int32_t sbtd_pid = 0;
    ASSERT_EQ(chdir(run_dir.c_str()), 0);
    ASSERT_EQ(sbtd_running_pid(&sbtd_pid), 0);

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t crowd = start_crowd(host, NOBODY, ready[1], release[0]);
    ASSERT_GT(crowd, 0);
    char b = 0;
    EXPECT_EQ(read(ready[0], &b, 1), 1);
    Outcome up = callcmd({"-o", "sysUpTime", "-r", "oper"});
    EXPECT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(up.out.rfind("Got <", 0), 0u) << up.out;
    EXPECT_EQ(write(release[1], &b, 1), 1);
    int status = -1;
    EXPECT_EQ(waitpid(crowd, &status, 0), crowd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);

    // A flood of another user's refused and faulty calls, the method names
    // cycling, and of reads it may not make (a debug line each, events being
    // dumped), leaves the operator's audit line in the event ring.
    Outcome named = callcmd({"-o", "tqsTorvChassisName", "-i", "1", "-T", "string", "-v", "before-flood"});
    EXPECT_EQ(named.out, "Ok\n") << named.err;
    xmlrpc_network_fini();  // the flood makes its own connections
    std::string flood = report_as_user(NOBODY, [&] {
        const char *gated[] = {"server.pollControl", "system.getEvents", "sync.start", "server.GetReg",
                               "system.getEventQueueInfo"};
        constexpr int KINDS = 7;  // the five above, a call with faulty parameters, a denied read
        int answered = 0;
        for (int i = 0; i < RING_FLOOD_CALLS; i++) {
            xmlrpc_env e;
            xmlrpc_env_init(&e);
            xmlrpc_value *v = nullptr;
            if (i % KINDS == KINDS - 1) {
                // Ports that vary, so that no two lines repeat.
                location port;
                loc_atoi(&port, ("1.1." + std::to_string(1 + i)).c_str());
                xmlrpc_value *where = xmlrpc_build_loc(&e, &port);
                xmlrpc_value *read =
                    where ? xmlrpc_client_call(&e, host.c_str(), "system.getCslObject", "V", where) : nullptr;
                if (read)
                    xmlrpc_DECREF(read);
                if (where)
                    xmlrpc_DECREF(where);
            } else if (i % KINDS == KINDS - 2) {
                v = xmlrpc_client_call(&e, host.c_str(), "system.getInteger", "(s)", "x");
            } else {
                v = xmlrpc_client_call(&e, host.c_str(), gated[i % KINDS], "()");
            }
            answered += v != nullptr;
            if (v)
                xmlrpc_DECREF(v);
            xmlrpc_env_clean(&e);
        }
        xmlrpc_client_cleanup();
        return std::to_string(answered) + " answered";
    });
    EXPECT_EQ(flood, "0 answered");
    std::vector<std::string> ring = e2e::events_after(host.c_str(), 0);
    EXPECT_EQ(count_with(ring, "set tqsTorvChassisName to before-flood"), 1) << ring.size() << " events";
    EXPECT_LE(count_with(ring, " refused to uid 65534"), 2);
    EXPECT_LE(count_with(ring, "XML-RPC Fault: xmlsrv/csl-rpc:systemGetInteger:"), 2);
    EXPECT_LE(count_with(ring, "Read access denied"), 2);

    // The tools take a refusal for an answer: each prints it once and ends
    // with status 1 instead of asking again for ever or stopping in "BUG".
    const std::string as_nobody = "setpriv --reuid=" + std::to_string(NOBODY) + " --regid=" +
                                  std::to_string(NOBODY) + " --clear-groups";
    const std::vector<std::vector<std::string>> refused_tools = {{"-q"}, {"-Q"}, {"-E", "1:1", "-c", "2"}};
    for (const std::vector<std::string> &args : refused_tools) {
        SCOPED_TRACE(args[0]);
        child_process tool(args, CALLCMD_PATH, as_nobody.c_str());
        EXPECT_EQ(tool.finish(), 1) << tool.out_text << tool.err_text;
        EXPECT_EQ(count_with({tool.err_text}, "XML-RPC Fault:", "is not open to uid 65534"), 1) << tool.err_text;
        EXPECT_EQ(tool.out_text.find("retrying"), std::string::npos) << tool.out_text;
    }

    // Root's own abandoned waits end with their connections.
    std::vector<xmlrpc_conn *> waits;
    for (int i = 0; i < 130; i++)
        waits.push_back(longest_writeq_wait(host));
    for (xmlrpc_conn *c : waits)
        if (c)
            xmlrpc_free_conn(c);
    int workers = -1;
    EXPECT_TRUE(within(
        e2e::POLL_SECONDS, [&] { return (workers = sbtd_workers(host)) >= 0 && workers < 10; },
        [&] { return std::to_string(workers); }))
        << workers;

    // The lowest offset answers the newest event.  sbtd may queue an event
    // between the two calls: only a try with none in between counts.
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    int after_newest = -1;
    for (int attempt = 0; attempt < QUIET_ATTEMPTS && after_newest < 0; attempt++) {
        const double before = rpc_get_event_queue_current_cookie();
        xmlrpc_value *cookie_v =
            xmlrpc_client_call(&env, host.c_str(), "system.getCookieForOffset", "(ii)", 7, INT_MIN);
        ASSERT_FALSE(env.fault_occurred) << env.fault_string;
        double cookie = -1;
        xmlrpc_parse_value(&env, cookie_v, "d", &cookie);
        xmlrpc_DECREF(cookie_v);
        xmlrpc_value *newest =
            xmlrpc_client_call(&env, host.c_str(), "system.getEvents", "(diiii)", cookie, 7, 10, 0, 0);
        ASSERT_FALSE(env.fault_occurred) << env.fault_string;
        const int n = xmlrpc_array_size(&env, newest);
        xmlrpc_DECREF(newest);
        if (rpc_get_event_queue_current_cookie() == before)
            after_newest = n;
    }
    EXPECT_EQ(after_newest, 1);

    // A date the clock cannot hold is refused and the clock stays.
    Outcome before = callcmd({"-o", "tqsTorvSysCurrentTime", "-r", "oper"});
    xmlrpc_value *set = xmlrpc_client_call(&env, host.c_str(), "system.setDate", "(s)", "2400-01-01");
    ASSERT_FALSE(env.fault_occurred) << env.fault_string;
    int answer = 0;
    xmlrpc_parse_value(&env, set, "i", &answer);
    xmlrpc_DECREF(set);
    EXPECT_EQ(answer, -1);
    Outcome after = callcmd({"-o", "tqsTorvSysCurrentTime", "-r", "oper"});
    long long t0 = 0, t1 = 0;
    EXPECT_EQ(sscanf(before.out.c_str(), "Got <%lld>", &t0), 1) << before.out;
    EXPECT_EQ(sscanf(after.out.c_str(), "Got <%lld>", &t1), 1) << after.out;
    EXPECT_GE(t1, t0);
    EXPECT_LT(t1 - t0, 60);
    xmlrpc_env_clean(&env);

    // Ctrl-C with a trusted caller still waiting: sbtd ends by itself within
    // the script's grace, so its own clean-up ran (a killed sbtd leaves its
    // files behind).
    xmlrpc_conn *waiting = longest_writeq_wait(host);
    ASSERT_NE(waiting, nullptr);
    ASSERT_EQ(chdir(tmp.dir.c_str()), 0);
    kill(script->pid, SIGINT);
    EXPECT_EQ(script->finish(), 0);
    EXPECT_NE(kill(sbtd_pid, 0), 0);
    EXPECT_FALSE(exists(run_dir + "/running"));
    EXPECT_FALSE(exists(run_dir + "/pollerd.pid"));
    xmlrpc_free_conn(waiting);
    std::string out = read_file(log);
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    EXPECT_EQ(out.find("runtime error"), std::string::npos);
}

}  // namespace
