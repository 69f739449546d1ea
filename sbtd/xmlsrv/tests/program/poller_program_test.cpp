// The daemon's pid file and "running" marker, and a whole daemon polling a
// simulated chassis served by simchassis on a loopback address of its own.
#include "daemon_fixture.h"
#include "libbuslink/buslink.h"
#include "libhearth/misc.h"
#include "libwirecall/client.h"
#include "libwirecall/xmlrpc.h"

#include <gtest/gtest.h>
#include <sys/sem.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

std::string host_name()
{
    char host[21] = {};
    gethostname(host, sizeof host);
    host[20] = '\0';
    return host;
}

// A process id that is surely not running: a child that has been reaped.
int dead_pid()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

void plant(const Daemon &d, const std::string &text)
{
    std::ofstream out(d.dir + "/pollerd.pid");
    out << text;
}

TEST(PollerProgram, ALeftoverPidFileFromAnotherHostOrALiveDaemonRefusesTheStart)
{
    struct Case {
        const char *name;
        std::string file;
        std::string err;
    } cases[] = {
        {"another host", "4242:elsewhere\n",
         "PID 4242 still running or crashed on elsewhere. Kill or remove \"pollerd.pid\"!\n"},
        {"a live pid here", std::to_string(getpid()) + ":" + host_name() + "\n",
         "PID " + std::to_string(getpid()) + " still running on " + host_name() + ".\n"},
        {"no text that parses", std::string(5000, 'x'),
         "PID -1 still running or crashed on . Kill or remove \"pollerd.pid\"!\n"},
        {"a host name beyond its room", "4242:" + host_name() + std::string(40, 'z') + "\n",
         "PID 4242 still running or crashed on " + (host_name() + std::string(40, 'z')).substr(0, 20) +
             ". Kill or remove \"pollerd.pid\"!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Daemon d("pid");
        plant(d, c.file);
        d.start({"-L"});
        EXPECT_EQ(d.wait_exit(), 255);
        EXPECT_NE(d.err().find(c.err), std::string::npos) << d.err();
        EXPECT_FALSE(exists(d.dir + "/running"));
    }
}

// A pid file of a daemon that died is taken over; "running" appears after
// the first full pass; an interrupt leaves neither file.
TEST(PollerProgram, ACrashedDaemonsPidFileIsTakenOverAndBothFilesGoAtTheEnd)
{
    Daemon d("crashed");
    int gone = dead_pid();
    plant(d, std::to_string(gone) + ":" + host_name() + "\n");
    d.start({"-L"});
    // The file appears before its line is written: wait for the line.
    ASSERT_TRUE(wait_until([&] { return !read_file(d.dir + "/running").empty(); }));
    EXPECT_EQ(read_file(d.dir + "/running"), std::to_string(d.pid) + "\n");
    EXPECT_EQ(read_file(d.dir + "/pollerd.pid"), std::to_string(d.pid) + ":" + host_name() + "\n");
    EXPECT_EQ(d.interrupt(), 0);
    EXPECT_NE(d.err().find("PID " + std::to_string(gone) + " crashed, ignoring pid file.\n"), std::string::npos)
        << d.err();
    EXPECT_FALSE(exists(d.dir + "/running"));
    EXPECT_FALSE(exists(d.dir + "/pollerd.pid"));
}

// A loopback address of this run's own for the bridge.
std::string own_loopback()
{
    return "127.0." + std::to_string(100 + getpid() % 100) + "." + std::to_string(2 + getpid() % 250);
}

TEST(PollerProgram, PollsASimulatedChassisThroughTheBridgeAndEndsOnInterrupt)
{
    Daemon d("bridge");
    std::string addr = own_loopback();
    pid_t sim = start_simchassis(d, addr);
    ASSERT_GT(sim, 0);
    d.start({"-L"}, {{"IBRIDGE_HOST", addr}});
    // Written after the discovery pass and the first full pass.
    ASSERT_TRUE(wait_for(d.dir + "/running"));
    EXPECT_EQ(waitpid(d.pid, nullptr, WNOHANG), 0);
    EXPECT_EQ(d.interrupt(), 0) << d.err().substr(d.err().size() > 6000 ? d.err().size() - 6000 : 0);
    kill(sim, SIGINT);
    waitpid(sim, nullptr, 0);
    EXPECT_NE(d.err().find("I2C: Using iBridge driver!"), std::string::npos) << d.err();
    EXPECT_FALSE(exists(d.dir + "/running"));
}

// The bus lock of the simulated chassis at `addr`, as its programs find it.
struct chassis_lock {
    int id = -1;

    explicit chassis_lock(const std::string &addr)
    {
        setenv("IBRIDGE_HOST", addr.c_str(), 1);
        const key_t key = bus_sem_key();
        unsetenv("IBRIDGE_HOST");
        unsigned short init[BUS_SEM_COUNT] = {1, 1, 1};
        EXPECT_EQ(init_sem_key(key, BUS_SEM_COUNT, init, &id), 0);
    }

    // Takes or gives the whole bus, as a program probing its driver does.
    bool change(int by)
    {
        sembuf ops[BUS_SEM_COUNT];
        for (int i = 0; i < BUS_SEM_COUNT; i++)
            ops[i] = {static_cast<unsigned short>(i), static_cast<short>(by), SEM_UNDO};
        return semop(id, ops, BUS_SEM_COUNT) == 0;
    }

    // Waits of programs on the lock, summed over its semaphores.
    int waiting() const
    {
        int n = 0;
        for (int i = 0; i < BUS_SEM_COUNT; i++)
            n += std::max(0, semctl(id, i, GETNCNT));
        return n;
    }

    // The set goes with the test: nothing is left on the host.
    ~chassis_lock()
    {
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
};

// simchassis on `addr` in the daemon's directory, stopped at the end.
struct chassis_child {
    pid_t pid;
    chassis_child(const Daemon &d, const std::string &addr) : pid(start_simchassis(d, addr)) {}
    ~chassis_child()
    {
        if (pid > 0) {
            kill(pid, SIGINT);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Two simulated chassis side by side, the bus lock of one held: a daemon
// on that chassis waits for it, a daemon on the other passes meanwhile.
TEST(PollerProgram, ABusLockHeldOnOneChassisHoldsOnlyThatChassisPrograms)
{
    const std::string held_addr = own_loopback();
    const std::string other_addr = "127.0." + std::to_string(100 + getpid() % 100) + "." +
                                   std::to_string(2 + (getpid() + 125) % 250);
    chassis_lock lock(held_addr), other_lock(other_addr);
    EXPECT_NE(lock.id, other_lock.id);
    Daemon held("held"), other("other");
    chassis_child held_sim(held, held_addr), other_sim(other, other_addr);
    ASSERT_GT(held_sim.pid, 0);
    ASSERT_GT(other_sim.pid, 0);
    ASSERT_TRUE(lock.change(-1));

    held.start({"-L"}, {{"IBRIDGE_HOST", held_addr}});
    ASSERT_TRUE(wait_until([&] { return lock.waiting() > 0; }));
    const int held_waits = lock.waiting();
    other.start({"-L"}, {{"IBRIDGE_HOST", other_addr}});
    // A program of the other chassis waiting here would show at once.
    EXPECT_TRUE(wait_until([&] { return exists(other.dir + "/running") || lock.waiting() > held_waits; }));
    EXPECT_TRUE(exists(other.dir + "/running")) << other.err();
    EXPECT_EQ(lock.waiting(), held_waits);
    EXPECT_FALSE(exists(held.dir + "/running"));

    ASSERT_TRUE(lock.change(+1));
    EXPECT_TRUE(wait_for(held.dir + "/running")) << held.err();
    EXPECT_EQ(held.interrupt(), 0);
    EXPECT_EQ(other.interrupt(), 0);
}

}  // namespace

namespace {

// The integer reply, or -1 with a failure.
int int_reply(xmlrpc_env *env, xmlrpc_value *r, const char *method)
{
    int value = -1;
    if (r)
        xmlrpc_parse_value(env, r, "i", &value);
    EXPECT_FALSE(env->fault_occurred) << method << ": " << env->fault_string;
    if (r)
        xmlrpc_DECREF(r);
    xmlrpc_env_clean(env);
    return value;
}

int sync_start(const std::string &host, int kind)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    return int_reply(&env, xmlrpc_client_call(&env, host.c_str(), "sync.start", "(i)", kind), "sync.start");
}

int sync_wait(const std::string &host, int id, int timeout_ms)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    return int_reply(&env, xmlrpc_client_call(&env, host.c_str(), "sync.wait", "(ii)", id, timeout_ms), "sync.wait");
}

int poll_control(const std::string &host, const char *word)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *r = xmlrpc_client_call(&env, host.c_str(), "server.pollControl", "(s)", word);
    EXPECT_FALSE(env.fault_occurred) << word << ": " << env.fault_string;
    int yes = 0;
    if (r) {
        xmlrpc_parse_value(&env, r, "b", &yes);
        xmlrpc_DECREF(r);
    }
    xmlrpc_env_clean(&env);
    return yes;
}

// The exit status once the daemon ended within the bound, else -1.
int ends_within(Daemon &d, int seconds)
{
    for (int i = 0; i < seconds * 200; i++) {
        int status = 0;
        if (waitpid(d.pid, &status, WNOHANG) == d.pid) {
            d.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

constexpr int SYNC_POLLER = 1;  // a marker the poller passes at the end of its pass
constexpr int WAIT_LONG_MS = 900000;  // a pass on a loaded machine
constexpr int WAIT_SHORT_MS = 200;

TEST(PollerProgram, PollControlStopsAndStartsThePollerAndAWarmResetEndsTheDaemon)
{
    xmlrpc_client_init();
    Daemon d("ctl");
    d.start({"-L"});
    ASSERT_TRUE(wait_for(d.dir + "/running"));

    EXPECT_EQ(poll_control(d.host, "stop"), 1);
    int id = sync_start(d.host, SYNC_POLLER);
    EXPECT_GT(id, 0);
    EXPECT_EQ(sync_wait(d.host, id, WAIT_SHORT_MS), 0);
    EXPECT_EQ(poll_control(d.host, "start"), 1);
    EXPECT_EQ(sync_wait(d.host, id, WAIT_LONG_MS), 1);

    // The interface update runs the poller's own: in simulation it only
    // logs, answers 0 and is audited.
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *r = xmlrpc_client_call(&env, d.host.c_str(), "system.interfaceUpdate", "()");
    ASSERT_NE(r, nullptr) << env.fault_string;
    int rc = -9;
    const char *msg = nullptr;
    xmlrpc_parse_value(&env, r, "(is)", &rc, &msg);
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(msg, "");
    xmlrpc_DECREF(r);
    r = xmlrpc_client_call(&env, d.host.c_str(), "system.getEvents", "(diiii)", 0.0, 7, 2048, 2, 0);
    ASSERT_NE(r, nullptr) << env.fault_string;
    int audited = 0;
    for (int k = 0; k < xmlrpc_array_size(&env, r); k++) {
        xmlrpc_value *head = xmlrpc_array_get_item(&env, xmlrpc_array_get_item(&env, r, k), 0);
        const char *text = "";
        xmlrpc_parse_value(&env, head, "{s:s,*}", "message", &text);
        audited += strstr(text, "updated IP interface") != nullptr;
    }
    xmlrpc_DECREF(r);
    EXPECT_EQ(audited, 1);
    xmlrpc_env_clean(&env);

    EXPECT_EQ(poll_control(d.host, "warm-reset"), 1);
    EXPECT_EQ(ends_within(d, 60), 0) << d.err();
    EXPECT_NE(d.err().find("Going down for a warm restart !!\n"), std::string::npos);
    EXPECT_FALSE(exists(d.dir + "/running"));
    xmlrpc_client_cleanup();
}

}  // namespace
