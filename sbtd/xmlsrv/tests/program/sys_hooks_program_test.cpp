// The system hooks of the store's first table over RPC, against the daemon
// run in simulation: restart answers and ends the daemon, and writing the
// startup configuration answers while the stand-in cli still runs.
#include "daemon_fixture.h"
#include "libtagtree/location.h"
#include "libwirecall/client.h"
#include "libwirecall/xmlrpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int TAG_SYS_RESTART = 48;
constexpr int TAG_SYS_WRITE_CONFIG = 56;
constexpr int SET_COMMIT = 3;

// The system object set over RPC: its result and message.
std::pair<int, std::string> set_system(const std::string &host, int tag, int value)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *loc = xmlrpc_build_loc(&env, &system_location);
    xmlrpc_value *r = xmlrpc_client_call(&env, host.c_str(), "system.setInteger", "(Viii)", loc, tag, value,
                                         SET_COMMIT);
    xmlrpc_DECREF(loc);
    std::pair<int, std::string> out = {-99, env.fault_occurred ? env.fault_string : ""};
    if (r) {
        const char *text = "";
        xmlrpc_parse_value(&env, r, "(is)", &out.first, &text);
        out.second = text;
        xmlrpc_DECREF(r);
    }
    xmlrpc_env_clean(&env);
    return out;
}

// True once an event message holding `text` is in the ring after `cookie`.
bool event_soon(const std::string &host, double cookie, const char *text)
{
    return wait_until([&] {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_value *r = xmlrpc_client_call(&env, host.c_str(), "system.getEvents", "(diiii)", cookie, 7, 100, 2, 0);
        bool found = false;
        for (int k = 0; r && k < xmlrpc_array_size(&env, r); k++) {
            xmlrpc_value *head = xmlrpc_array_get_item(&env, xmlrpc_array_get_item(&env, r, k), 0);
            const char *msg = "";
            xmlrpc_parse_value(&env, head, "{s:s,*}", "message", &msg);
            found = found || (msg && strstr(msg, text));
        }
        if (r)
            xmlrpc_DECREF(r);
        xmlrpc_env_clean(&env);
        return found;
    });
}

TEST(SysHooksProgram, RestartRunningAnswersAndWarmEndsTheDaemon)
{
    xmlrpc_client_init();
    Daemon d("restart");
    d.start({"-n"});
    ASSERT_TRUE(wait_served(d.host));
    auto [result, said] = set_system(d.host, TAG_SYS_RESTART, 1);
    EXPECT_EQ(0, result);
    EXPECT_EQ("Hello hello, I are running OK!\n", said);
    EXPECT_EQ(0, set_system(d.host, TAG_SYS_RESTART, 3).first);
    EXPECT_EQ(0, d.wait_exit());
    xmlrpc_client_cleanup();
}

TEST(SysHooksProgram, WriteConfigAnswersWhileCliRuns)
{
    xmlrpc_client_init();
    Daemon d("writecfg");
    // The stand-in runs until the test has been served beside it.
    std::ofstream(d.dir + "/cli") << "#!/bin/sh\ncd \"${0%/*}\" || exit 9\necho \"$*\" > cli.args\n"
                                  << "i=0; while [ ! -e go ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n";
    chmod((d.dir + "/cli").c_str(), 0755);
    d.start({"-n"});
    ASSERT_TRUE(wait_served(d.host));
    double cookie = 0;
    EXPECT_EQ(0, set_system(d.host, TAG_SYS_WRITE_CONFIG, 3).first);
    // The shell creates cli.args before echo fills it.
    ASSERT_TRUE(wait_until([&] { return read_file(d.dir + "/cli.args") == "-w\n"; })) << read_file(d.dir + "/cli.args");
    EXPECT_TRUE(served(d.host));  // while cli runs
    EXPECT_EQ(-1, set_system(d.host, TAG_SYS_WRITE_CONFIG, 4).first);
    std::ofstream(d.dir + "/go") << "";
    EXPECT_TRUE(event_soon(d.host, cookie, "wrote startup-config"));
    EXPECT_EQ(0, d.interrupt());
    xmlrpc_client_cleanup();
}

}  // namespace
