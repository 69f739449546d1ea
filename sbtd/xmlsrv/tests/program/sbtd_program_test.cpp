// The daemon as a program: its command line, the stand-in "cli -l" it
// waits for before serving, a listen address already taken, and an orderly
// stop on SIGINT.  Each daemon runs in simulation in a directory of its own
// with its own socket name.
#include "daemon_fixture.h"
#include "libwirecall/client.h"
#include "libwirecall/xmlrpc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const USAGE =
    "Usage: sbtd [-dnL]\n"
    "-l\tSpawn CLI -l (default in image).\n"
    "-L\tDon't spawn CLI -l (default in simulation).\n"
    "-d\tDump events (default in simulation).\n"
    "-n\tDon't dump events (default in image).\n";

TEST(SbtdProgram, BadOptionsPrintTheUsageAndExitBeforeAnythingStarts)
{
    struct Case {
        const char *name;
        const char *option;
        std::string err;
    } cases[] = {
        {"unknown letter", "-x", std::string(SBTD_PATH) + ": invalid option -- 'x'\n" + USAGE},
        {"question mark", "-?", USAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Daemon d("usage");
        d.stand_in_cli("0", 0);
        d.start({"-l", c.option});
        EXPECT_EQ(d.wait_exit(), 1);
        EXPECT_EQ(d.err(), c.err);
        EXPECT_FALSE(exists(d.dir + "/cli.args"));
    }
}

// Started with -l the daemon runs <cwd>/cli -l and serves only once it
// has ended, whatever its status.
TEST(SbtdProgram, SpawnedCliRunsToItsEndBeforeTheFirstClientIsServed)
{
    xmlrpc_client_init();
    for (int status : {0, 3}) {
        SCOPED_TRACE(status);
        Daemon d("spawn");
        d.stand_in_cli("0.3", status);
        d.start({"-l", "-d", "-n"});
        ASSERT_TRUE(wait_for(d.dir + "/cli.args"));
        // Listening already; the call waits for the stand-in to end.
        EXPECT_TRUE(served(d.host));
        EXPECT_TRUE(exists(d.dir + "/cli.done"));
        char real[PATH_MAX];
        ASSERT_NE(realpath(d.dir.c_str(), real), nullptr);
        EXPECT_EQ(read_file(d.dir + "/cli.args"), std::string(real) + "/cli -l\n");
        EXPECT_EQ(d.interrupt(), 0);
        EXPECT_EQ(d.err().rfind("not dumping events (overriding default)\nspawning CLI -l\n", 0), 0u) << d.err();
    }
    xmlrpc_client_cleanup();
}

TEST(SbtdProgram, SimulationDefaultsDumpEventsAndRunNoCli)
{
    xmlrpc_client_init();
    Daemon d("plain");
    d.stand_in_cli("0", 0);
    d.start({"-l", "-L", "-n", "-d", "ignored"});
    ASSERT_TRUE(wait_served(d.host));
    EXPECT_EQ(d.interrupt(), 0);
    EXPECT_FALSE(exists(d.dir + "/cli.args"));
    std::string err = d.err();
    EXPECT_EQ(err.find("overriding default"), std::string::npos) << err;
    EXPECT_EQ(err.find("spawning"), std::string::npos) << err;
    EXPECT_NE(err.find("clean up"), std::string::npos) << err;  // dumped, and the shutdown ran
    xmlrpc_client_cleanup();
}

TEST(SbtdProgram, AnAddressInUseIsAFaultLineAndExitStatusOne)
{
    xmlrpc_client_init();
    Daemon first("busy");
    first.start({});
    ASSERT_TRUE(wait_served(first.host));
    Daemon second("busy");
    second.host = first.host;
    second.start({});
    EXPECT_EQ(second.wait_exit(), 1);
    std::string err = second.err();
    EXPECT_NE(err.find("\nXML-RPC Fault: Can't listen on " + first.host + ": "), std::string::npos) << err;
    EXPECT_TRUE(served(first.host));
    EXPECT_EQ(first.interrupt(), 0);
    xmlrpc_client_cleanup();
}

// The method groups on a running daemon: a posted event and the daemon's
// own audit line come back through the ring.  (The poller's restarts wait
// for the poller itself.)
TEST(SbtdProgram, TheMethodGroupsServeTheRing)
{
    xmlrpc_client_init();
    Daemon d("groups");
    d.start({"-n"});
    ASSERT_TRUE(wait_served(d.host));
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    const char *h = d.host.c_str();
    double before = -1;
    xmlrpc_value *r = xmlrpc_client_call(&env, h, "system.getEventQueueCurrentCookie", "()");
    ASSERT_NE(r, nullptr) << env.fault_string;
    xmlrpc_parse_value(&env, r, "d", &before);
    xmlrpc_DECREF(r);
    EXPECT_GT(before, 0);  // the start-up lines are there already

    std::string ident = "prog-" + std::to_string(getpid());
    r = xmlrpc_client_call(&env, h, "system.postEvent", "({s:i,s:i,s:s,s:i,s:i,s:d,s:s})", "subcode", 0,
                           "priority", 6, "ident", ident.c_str(), "pid", 0, "flags", 0, "timestamp", 0.0, "message",
                           "a\nb");
    ASSERT_NE(r, nullptr) << env.fault_string;
    xmlrpc_DECREF(r);
    r = xmlrpc_client_call(&env, h, "server.eraseNvramLog", "()");
    ASSERT_NE(r, nullptr) << env.fault_string;
    xmlrpc_DECREF(r);
    r = xmlrpc_client_call(&env, h, "server.pollControl", "(s)", "reboot");
    ASSERT_NE(r, nullptr) << env.fault_string;
    xmlrpc_DECREF(r);

    r = xmlrpc_client_call(&env, h, "system.getEvents", "(diiii)", before, 7, 100, 2, 0);
    ASSERT_NE(r, nullptr) << env.fault_string;
    std::vector<std::string> mine;
    bool audited = false;
    for (int k = 0; k < xmlrpc_array_size(&env, r); k++) {
        xmlrpc_value *head = xmlrpc_array_get_item(&env, xmlrpc_array_get_item(&env, r, k), 0);
        const char *id = "", *msg = "";
        int pid = 0;
        xmlrpc_parse_value(&env, head, "{s:s,s:i,s:s,*}", "ident", &id, "pid", &pid, "message", &msg);
        if (ident == id) {
            mine.push_back(msg);
            EXPECT_EQ(pid, -1);
        }
        audited = audited || strstr(msg, "erased nvram log");
    }
    xmlrpc_DECREF(r);
    EXPECT_FALSE(env.fault_occurred) << env.fault_string;
    EXPECT_EQ(mine, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(audited);
    xmlrpc_env_clean(&env);
    EXPECT_EQ(d.interrupt(), 0);
    xmlrpc_client_cleanup();
}

}  // namespace
