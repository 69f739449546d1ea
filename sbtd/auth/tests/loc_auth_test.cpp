// The rights check per location over real connections: a root client that
// announces any credential (or none), and a child that drops to another
// uid, whose announcements the server ignores.
#include "sbtd/auth/loc-auth.h"
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libwirecall/client.h"
#include "libwirecall/server.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"
#include "sbtd/xmlsrv/tests/store_rows.h"
#include "other_user.h"
#include "testlog.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t TABLE_USER = 39;
constexpr uint32_t TABLE_GROUP = 40;
constexpr uint32_t TAG_USER_GROUPS = 821;
constexpr uint32_t TAG_CHASSIS_WRITE = 825;
constexpr uint32_t TAG_SLOTS_READ = 826;
constexpr uint32_t TAG_SLOTS_WRITE = 827;
constexpr uint32_t TAG_PORTS_READ = 828;
constexpr uint32_t TAG_PORTS_WRITE = 829;

constexpr uid_t OTHER_UID = 65534;
constexpr int NO_CRED = -1;  // remotely_authed of a case that announces nothing

struct Env {
    xmlrpc_env e;
    Env() { xmlrpc_env_init(&e); }
    ~Env() { xmlrpc_env_clean(&e); }
    const char *text() const { return e.fault_string ? e.fault_string : ""; }
};

std::string other_user_name()
{
    if (passwd *pw = getpwuid(OTHER_UID))
        return pw->pw_name;
    return std::to_string(OTHER_UID);
}

// The check without a message buffer, as the store's own callers make it.
xmlrpc_value *auth_quiet(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    int mode = 0;
    xmlrpc_parse_value(env, params, "(Ai)", &lv, &mode);
    location loc;
    xmlrpc_parse_loc(env, lv, &loc);
    if (env->fault_occurred)
        return nullptr;
    ro_tree_read_locked hold;
    return xmlrpc_build_value(env, "i", _server_side_is_loc_authed(&loc, mode, nullptr));
}

// "system", a chassis.slot.port, or a row as "TABLE:index".
location loc_of(const char *text)
{
    if (strcmp(text, "system") == 0)
        return system_location;
    location loc;
    if (const char *colon = strchr(text, ':')) {
        EXPECT_EQ(0, locparse(&loc, static_cast<uint32_t>(atoi(text)), colon + 1)) << text;
        return loc;
    }
    loc_atoi(&loc, text);
    return loc;
}

// The manual clock from the host's time on, moved a minute and a bit at a
// time, for the lines written at most once a minute; back to the host's
// clocks at the end.
struct manual_clock_from_now {
    manual_clock_from_now()
    {
        struct timespec tod, mono;
        clock_time_of_day(&tod);
        clock_monotonic(&mono);
        clock_manual_start(&tod, &mono);
    }
    ~manual_clock_from_now() { clock_manual_stop(); }
    void minute_on() { clock_manual_advance(61LL * 1000000000); }
};

struct Answer {
    int result = -9;
    std::string text;
    std::string fault;
};

// "system.authLoc" from this process.
Answer ask(const std::string &host, const char *where, int mode)
{
    Env env;
    location loc = loc_of(where);
    xmlrpc_value *lv = xmlrpc_build_loc(&env.e, &loc);
    xmlrpc_value *r = xmlrpc_client_call(&env.e, host.c_str(), "system.authLoc", "(Vi)", lv, mode);
    Answer a;
    const char *text = "";
    if (r)
        xmlrpc_parse_value(&env.e, r, "(is)", &a.result, &text);
    a.text = text;
    a.fault = env.text();
    if (r)
        xmlrpc_DECREF(r);
    if (lv)
        xmlrpc_DECREF(lv);
    return a;
}

// Announces a credential on fresh connections (none for remotely_authed NO_CRED).
void announce(const char *app, const char *user, int remotely_authed)
{
    xmlrpc_client_cleanup();
    if (remotely_authed == NO_CRED)
        return;
    Env env;
    xmlrpc_set_credentials(&env.e, "{s:s,s:s,s:i,s:i}", "app", app, "user", user, "via", 1, "remotely_authed",
                           remotely_authed);
    ASSERT_FALSE(env.e.fault_occurred) << env.text();
}

class LocAuth : public testing::Test {
protected:
    static inline std::string host;
    static inline std::thread loop;

    static void SetUpTestSuite()
    {
        csl_db = csldb_alloc();
        put_text(TABLE_USER, "alice", TAG_USER_GROUPS, "ops::lab");
        put_text(TABLE_GROUP, "lab", TAG_SLOTS_WRITE, "1.3");
        put_text(TABLE_GROUP, "lab", TAG_PORTS_READ, "::1.5.2:");
        put_text(TABLE_USER, "carol", TAG_USER_GROUPS, "");
        put_text(TABLE_USER, "$remote$", TAG_USER_GROUPS, "far");
        put_text(TABLE_GROUP, "far", TAG_CHASSIS_WRITE, "2");
        // Items that name no chassis, slot or port grant nothing.
        put_text(TABLE_USER, "dave", TAG_USER_GROUPS, "junk");
        put_text(TABLE_GROUP, "junk", TAG_SLOTS_WRITE, "bogus:0.0:1.x:");
        put_text(TABLE_GROUP, "junk", TAG_SLOTS_READ, "1.1.1.1:x1:1..1");
        put_text(TABLE_USER, "erin", TAG_USER_GROUPS, "all");
        put_text(TABLE_GROUP, "all", TAG_CHASSIS_WRITE, "*-*");
        put_text(TABLE_USER, other_user_name().c_str(), TAG_USER_GROUPS, "lab");
        put_text(TABLE_GROUP, "lab", TAG_PORTS_WRITE, "1.6.1");

        xmlrpc_client_init();
        xmlrpc_server_init();
        pollerd_add_methods();
        xmlrpc_server_add_method_w_doc("test.authQuiet", auth_quiet, nullptr, "i:Vi", "");
        host = "unix://sbtnix-" + std::to_string(getpid()) + "-auth";
        Env env;
        xmlrpc_listen_on(&env.e, host.c_str());
        ASSERT_FALSE(env.e.fault_occurred) << env.text();
        loop = std::thread(xmlrpc_server_run);
    }

    static void TearDownTestSuite()
    {
        xmlrpc_server_stop();
        if (loop.joinable())
            loop.join();
        xmlrpc_server_fini();
        xmlrpc_client_cleanup();
        csl_list_for_each_table(0, [](csl_array *a, void *) { csl_remove_config(a); }, nullptr);
        csldb_free(csl_db);
        csl_db = nullptr;
    }
};

TEST_F(LocAuth, TheCheckFollowsTheRightsOfTheCallersGroups)
{
    struct Case {
        const char *name;
        const char *app, *user;
        int remotely_authed;
        const char *where;
        int mode;
        int result;
        const char *text;
    } cases[] = {
        {"exists needs no credential", "", "", NO_CRED, "1.4.1", 2, 1, ""},
        {"no credential at all", "", "", NO_CRED, "1.4.1", 0, -1, ""},
        {"system objects are open", "cli", "bob", 0, "system", 1, 1, ""},
        {"other applications are trusted", "snmpd", "bob", 0, "1.4.1", 1, 1, ""},
        {"the super-user passes", "gui", "$supr$", 0, "1.4.1", 1, 1, ""},
        {"slot write", "cli", "alice", 0, "1.3", 1, 1, ""},
        {"slot read through write", "cli", "alice", 0, "1.3", 0, 1, ""},
        {"port under the slot, read", "apid", "alice", 0, "1.3.5", 0, 1, ""},
        {"port under the slot, write", "apid", "alice", 0, "1.3.5", 1, 1, ""},
        {"chassis above the slot", "cli", "alice", 0, "1", 0, 0, "Read access denied for user 'alice'\n"},
        {"slot beside", "cli", "alice", 0, "1.4", 1, 0, "Write access denied for user 'alice'\n"},
        {"read list read", "cli", "alice", 0, "1.5.2", 0, 1, ""},
        {"read list does not give write", "cli", "alice", 0, "1.5.2", 1, 0,
         "Write access denied for user 'alice'\n"},
        {"other modes are tested as write", "cli", "alice", 0, "1.5.2", 7, 0,
         "??? access denied for user 'alice'\n"},
        {"other modes granted by a write list", "cli", "alice", 0, "1.3.1", 7, 1, ""},
        {"no groups", "cli", "bob", 0, "1.4.1", 1, 0,
         "You don't belong to any groups!\nWrite access denied for user 'bob'\n"},
        {"rights through $remote$", "cli", "carol", 1, "2.1.1", 1, 1, ""},
        {"$remote$ has groups", "cli", "carol", 1, "1.1", 1, 0, "Write access denied for user 'carol'\n"},
        {"$remote$ only when remotely authed", "cli", "carol", 0, "2.1.1", 1, 0,
         "You don't belong to any groups!\nWrite access denied for user 'carol'\n"},
        {"items that do not parse", "cli", "dave", 0, "1.1", 1, 0, "Write access denied for user 'dave'\n"},
        {"items that do not parse, read", "cli", "dave", 0, "1.1.1", 0, 0, "Read access denied for user 'dave'\n"},
        // Rows keyed by an ifIndex and more are judged by the element it names.
        {"a flash bank row of the slot", "cli", "alice", 0, "10:103000.2", 1, 1, ""},
        {"a flash bank row of the slot beside", "cli", "alice", 0, "10:105000.2", 1, 0,
         "Write access denied for user 'alice'\n"},
        {"a meta-MIB row under the slot", "cli", "alice", 0, "28:103002.5", 1, 1, ""},
        {"a meta-MIB row beside", "cli", "alice", 0, "28:104002.5", 1, 0, "Write access denied for user 'alice'\n"},
        {"a spectrum row of a port beside", "cli", "alice", 0, "44:104002.4", 0, 0,
         "Read access denied for user 'alice'\n"},
        {"a flow row of a port beside", "cli", "alice", 0, "60:104002.1.2", 1, 0,
         "Write access denied for user 'alice'\n"},
        {"a jumper row of a port read", "cli", "alice", 0, "49:105002.1", 0, 1, ""},
        // Every table whose rows belong to an element, by its index kind.
        {"a loader row of the slot", "cli", "alice", 0, "9:103000", 1, 1, ""},
        {"a loader row of the slot beside", "cli", "alice", 0, "9:101000", 1, 0,
         "Write access denied for user 'alice'\n"},
        {"an LED row of the slot", "cli", "alice", 0, "17:1.3.2", 1, 1, ""},
        {"an LED row of the slot beside", "cli", "alice", 0, "17:1.2.1", 1, 0,
         "Write access denied for user 'alice'\n"},
        {"a slot face row beside", "cli", "alice", 0, "18:1.2.1", 0, 0, "Read access denied for user 'alice'\n"},
        {"a pluggable row of a port under the slot", "cli", "alice", 0, "36:103003", 1, 1, ""},
        {"a pluggable row of a port beside", "cli", "alice", 0, "33:101003", 0, 0,
         "Read access denied for user 'alice'\n"},
        // A row whose element its index does not name is the whole system's.
        {"a loader row of no element", "cli", "alice", 0, "9:0", 0, 0, "Read access denied for user 'alice'\n"},
        {"the whole system with a right over it", "cli", "erin", 0, "9:0", 1, 1, ""},
        {"an LED row of no slot", "cli", "alice", 0, "17:1.0.1", 1, 0, "Write access denied for user 'alice'\n"},
        {"an LED row of no slot, every chassis", "cli", "erin", 0, "17:1.0.1", 1, 1, ""},
        {"every chassis covers every element", "cli", "erin", 0, "17:1.2.1", 1, 1, ""},
        // The system's own rows stay open to a front end's users.
        {"a user row", "cli", "alice", 0, "39:bob", 1, 1, ""},
        {"a group row", "cli", "alice", 0, "40:lab", 1, 1, ""},
        {"a trap receiver row", "cli", "bob", 0, "13:10.0.0.1", 1, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        announce(c.app, c.user, c.remotely_authed);
        Answer a = ask(host, c.where, c.mode);
        EXPECT_EQ(a.fault, "");
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.text, c.text);
    }
    xmlrpc_client_cleanup();
}

TEST_F(LocAuth, WithoutABufferADenialIsLoggedAndNoCredentialIsAFaultLine)
{
    announce("cli", "alice", 0);
    testlog::clear();
    Env env;
    location loc = loc_of("1.4");
    xmlrpc_value *lv = xmlrpc_build_loc(&env.e, &loc);
    xmlrpc_value *r = xmlrpc_client_call(&env.e, host.c_str(), "test.authQuiet", "(Vi)", lv, 1);
    int result = -9;
    xmlrpc_parse_value(&env.e, r, "i", &result);
    ASSERT_FALSE(env.e.fault_occurred) << env.text();
    xmlrpc_DECREF(r);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(testlog::contains("[cli:alice:0] 1.4: Write access denied\n"));

    // Without a credential every check misses it: the fault line once a
    // minute, then how many checks missed it meanwhile.
    announce("", "", NO_CRED);
    manual_clock_from_now clock;
    clock.minute_on();
    auto check_without = [&] {
        xmlrpc_value *v = xmlrpc_client_call(&env.e, host.c_str(), "test.authQuiet", "(Vi)", lv, 0);
        int answer = -9;
        xmlrpc_parse_value(&env.e, v, "i", &answer);
        EXPECT_FALSE(env.e.fault_occurred) << env.text();
        if (v)
            xmlrpc_DECREF(v);
        return answer;
    };
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(check_without(), -1);
    EXPECT_EQ(testlog::count("XML-RPC Fault: xmlsrv/loc-auth:get_user_credential:"), 1);
    EXPECT_EQ(testlog::count("no credentials (-500)\n"), 1);
    clock.minute_on();
    EXPECT_EQ(check_without(), -1);
    EXPECT_EQ(testlog::count("no credentials (-500)\n"), 2);
    EXPECT_TRUE(testlog::contains("3 more calls without a credential of uid 0 were not logged\n"));
    xmlrpc_DECREF(lv);
    xmlrpc_client_cleanup();
}

// Another user's refused calls and faulty parameters, whatever their names:
// one line of each a minute, then how many were held back.
TEST_F(LocAuth, ACallerThatRepeatsALineWritesItOnceAMinute)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    manual_clock_from_now clock;
    clock.minute_on();  // what earlier tests of this user logged is past
    testlog::clear();
    xmlrpc_network_fini();  // the child makes its own connections
    auto flood = [&](int rounds) {
        return report_as_user(OTHER_UID, [&] {
            std::string r;
            for (int i = 0; i < rounds; i++) {
                for (const char *gated : {"server.pollControl", "sync.start", "system.resetPollStats"}) {
                    Env env;
                    xmlrpc_value *v = xmlrpc_client_call(&env.e, host.c_str(), gated, "(i)", 0);
                    r += v ? "answered;" : "";
                    if (v)
                        xmlrpc_DECREF(v);
                }
                Env env;
                xmlrpc_value *v = xmlrpc_client_call(&env.e, host.c_str(), "system.authLoc", "(si)", "1.3", 1);
                r += v ? "answered;" : "";
                if (v)
                    xmlrpc_DECREF(v);
            }
            xmlrpc_client_cleanup();
            return r;
        });
    };
    EXPECT_EQ(flood(20), "");
    EXPECT_EQ(testlog::count(" refused to uid 65534 (pid "), 1);
    EXPECT_TRUE(testlog::contains("server.pollControl refused to uid 65534 (pid "));
    EXPECT_EQ(testlog::count("XML-RPC Fault: xmlsrv/loc-auth:systemAuthLoc:"), 1);
    EXPECT_EQ(testlog::count(" were not logged"), 0);

    clock.minute_on();
    EXPECT_EQ(flood(1), "");
    EXPECT_EQ(testlog::count(" refused to uid 65534 (pid "), 2);
    EXPECT_EQ(testlog::count("XML-RPC Fault: xmlsrv/loc-auth:systemAuthLoc:"), 2);
    EXPECT_TRUE(testlog::contains("59 more refused calls of uid 65534 were not logged\n"));
    EXPECT_TRUE(testlog::contains("19 more faulty calls of uid 65534 were not logged\n"));
}

// Checks on several connections at once read the store under the read lock
// side by side and give each caller its own text.
TEST_F(LocAuth, SeveralClientsAtOnce)
{
    constexpr int CLIENTS = 4;
    constexpr int CALLS = 50;
    announce("cli", "alice", 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < CLIENTS; t++)
        pool.emplace_back([&, t] {
            for (int i = 0; i < CALLS; i++) {
                bool granted = (i + t) % 2 == 0;
                Answer a = ask(host, granted ? "1.3.2" : "1.4.2", 1);
                if (a.result != (granted ? 1 : 0) ||
                    a.text != (granted ? "" : "Write access denied for user 'alice'\n"))
                    wrong++;
            }
        });
    for (std::thread &th : pool)
        th.join();
    EXPECT_EQ(wrong, 0);
    xmlrpc_client_cleanup();
}

TEST_F(LocAuth, BadParametersAreAFault)
{
    announce("cli", "alice", 0);
    Env env;
    xmlrpc_value *r = xmlrpc_client_call(&env.e, host.c_str(), "system.authLoc", "(si)", "1.3", 1);
    EXPECT_TRUE(env.e.fault_occurred);
    EXPECT_EQ(r, nullptr);
    xmlrpc_client_cleanup();
}

// The daemon's own threads (the poller restoring a port) serve no client:
// the check has no credential, which its callers take as permission, and
// logs no fault for it; a client without one still gets the fault line above.
TEST_F(LocAuth, OffAnRpcThreadTheCheckHasNoCredentialAndLogsNoFault)
{
    testlog::clear();
    std::thread poller([] {
        location loc = loc_of("1.3");
        ro_tree_read_locked hold;
        sbuf msg = {};
        EXPECT_EQ(_server_side_is_loc_authed(&loc, 1, nullptr), -1);
        EXPECT_EQ(_server_side_is_loc_authed(&loc, 0, &msg), -1);
        EXPECT_EQ(msg.buf, nullptr);
        EXPECT_EQ(_server_side_is_loc_authed(&loc, 2, nullptr), 1);
        user_credential cred = {};
        EXPECT_EQ(get_user_credential(&cred), -1);
        EXPECT_EQ(caller_is_restricted(), 0);
        sbfree(&msg);
    });
    poller.join();
    EXPECT_EQ(testlog::count("XML-RPC Fault"), 0);
}

// A peer of another uid holds its own user name, whatever it announces:
// neither "$supr$" nor another application opens anything, not even system
// objects; its user's groups still grant what they list.
TEST_F(LocAuth, APeerOfAnotherUserIsJudgedByItsOwnGroups)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    xmlrpc_network_fini();  // the child makes its own connections
    std::string report = report_as_user(OTHER_UID, [&] {
        std::string r;
        struct {
            const char *app, *user, *where;
            int mode;
        } asks[] = {
            {"cli", "$supr$", "1.4.1", 1}, {"snmpd", "root", "1.4.1", 1}, {"snmpd", "root", "system", 0},
            {"snmpd", "root", "1.3.2", 1}, {"cli", "$supr$", "1.6.1", 1}, {"cli", "$supr$", "system", 2},
        };
        for (const auto &q : asks) {
            announce(q.app, q.user, 0);
            Answer a = ask(host, q.where, q.mode);
            r += a.fault + std::to_string(a.result) + ";";
        }
        xmlrpc_client_cleanup();
        return r;
    });
    EXPECT_EQ(report, "0;0;0;1;1;1;");

    // The same announcements from a root peer are taken at their word.
    announce("cli", "$supr$", 0);
    EXPECT_EQ(ask(host, "1.4.1", 1).result, 1);
    announce("snmpd", "root", 0);
    EXPECT_EQ(ask(host, "1.4.1", 1).result, 1);
    xmlrpc_client_cleanup();
}

}  // namespace
