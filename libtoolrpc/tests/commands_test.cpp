// Start-up, the fault rule and the commands without a location, against
// the fake sbtd and against nothing at all.
#include "tool_fixture.h"

#include <unistd.h>

#include "libtoolrpc/rpc_env.h"
#include "libwirecall/client.h"

#include <cstring>
#include <functional>

namespace {

using tooltest::Tool;

// Each case closes the layer, changes USER and opens it again, because the user name is checked as
// rpc_init() picks it up. The ping is what puts app and user into a request the fake can show.
TEST_F(Tool, StartupTakesHostAndCredentialFromTheEnvironment)
{
    // An unset USER must arrive as an empty name, not as a fault, and a name of some sixty
    // characters must arrive uncut.
    struct Case {
        const char *name;
        const char *user;  // none: USER unset
        const char *want_user;
    };
    const Case cases[] = {
        {"a user", "operator", "operator"},
        {"USER unset", nullptr, ""},
        {"a long user name", "u123456789012345678901234567890123456789012345678901234567890",
         "u123456789012345678901234567890123456789012345678901234567890"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rpc_fini();
        if (c.user)
            setenv("USER", c.user, 1);
        else
            unsetenv("USER");
        rpc_init(tooltest::APP);
        EXPECT_EQ(std::string(HOST), fake->address());
        // The test stops here if the ping fails, since back() on an empty request list is
        // undefined.
        ASSERT_EQ(rpc_ping_noblock(), 0);
        auto r = fake->requests().back();
        EXPECT_EQ(r.app, tooltest::APP);
        EXPECT_EQ(r.user, c.want_user);
    }
    // With XMLRPC_HOST gone, a new start must fall back to the built-in address instead of keeping
    // the fake's.
    rpc_fini();
    unsetenv("XMLRPC_HOST");
    rpc_init(tooltest::APP);
    EXPECT_STREQ(HOST, "unix://sbtnix");
}

TEST_F(Tool, CommandsSendTheirMethodsAndReadTheirReplies)
{
    sbuf sb;
    // The calls return double so that integer results, the cookie and the commands without a
    // result (their lambdas return 0) fit one table.
    struct Case {
        const char *name;
        std::function<double()> call;
        const char *method;
        const char *args;
        double want;
    };
    // The order of the rows matters: the fake numbers its sync markers across the whole table, so
    // the three sync.start rows expect 1, 2 and 3. Moving or adding such a row shifts the numbers
    // after it.
    const Case cases[] = {
        {"ping", [] { return rpc_ping_noblock(); }, "server.ping", "", 0},
        {"poll control", [] { rpc_poll_control("warm-reset"); return 0; }, "server.pollControl", "\"warm-reset\"", 0},
        {"a word outside the five", [] { rpc_poll_control("dance"); return 0; }, "server.pollControl",
         "\"dance\"", 0},
        {"save", [] { rpc_save_config(); return 0; }, "server.saveConfig", "", 0},
        {"erase flash", [] { rpc_erase_flash(); return 0; }, "server.eraseFlash", "", 0},
        {"erase startup configuration", [] { rpc_erase_startup_config(); return 0; }, "server.eraseConfig", "", 0},
        {"sync start", [] { return rpc_sync_start(2); }, "sync.start", "2", 1},
        {"sync start again", [] { return rpc_sync_start(1); }, "sync.start", "1", 2},
        {"sync wait for a marker never issued", [] { return rpc_sync_wait(77, 500); }, "sync.wait", "77,500", 1},
        {"erase the NVRAM log", [] { return rpc_erase_nvram_log(); }, "server.eraseNvramLog", "", 0},
        {"cookie before any event", [] { return rpc_get_event_queue_current_cookie(); },
         "system.getEventQueueCurrentCookie", "", 0.0},
        {"interface update", [&sb] { return rpc_ip_interface_update(&sb); }, "system.interfaceUpdate", "", 0},
        {"an integer call to a double reply", [] {
             // Two requests go out in this row. The checks after the call see the later one,
             // sync.start with 0, which takes the third marker.
             do_single_rpc("server.mallocTrim");
             return rpc_sync_start(0);
         }, "sync.start", "0", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The call has to run first, as last_method() and last_args() describe the newest request
        // the fake has received.
        EXPECT_EQ(c.call(), c.want);
        EXPECT_EQ(last_method(), c.method);
        EXPECT_EQ(last_args(), c.args);
    }
    // This answer serves both calls below. The first puts the text into sb, the second has nowhere
    // to put it and still returns -1, so sb holds the text once.
    fake->answer(-1, "no address configured");
    EXPECT_EQ(rpc_ip_interface_update(&sb), -1);
    EXPECT_EQ(rpc_ip_interface_update(nullptr), -1);
    EXPECT_STREQ(sb.buf, "no address configured");
    sbfree(&sb);
}

TEST_F(Tool, TheFakeServesSbtdsOtherToolMethodsInTheirShapes)
{
    struct Case {
        const char *method;
        // The format is both sent to the client library and used below to pick the argument list,
        // so a row with a new format needs a branch of its own.
        const char *fmt;
        const char *want;
    };
    const Case cases[] = {
        {"server.blockOnWriteQ", "(ii)", "(0,0)"},
        {"server.mallocTrim", "()", "0"},
        {"server.mallocInfoCommand", "()", "<>"},
        {"system.getEventQueueInfo", "()", "(49152,0,2048)"},
        {"system.interfaceGetInfo", "(i)", "(0,0,0,0,0,0)"},
        {"system.getCookieForOffset", "(ii)", "0"},
        {"system.getEvents", "(diiii)", "()"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        rpc_env env;
        xmlrpc_value *r = nullptr;
        // The call is variadic and trusts the format: the number and types of the arguments must
        // match it. That is why the cookie is written 0.0, as "d" reads a double and an integer
        // there would be undefined.
        if (!strcmp(c.fmt, "(ii)"))
            r = xmlrpc_client_call(&env.e, HOST, c.method, c.fmt, 7, 1);
        else if (!strcmp(c.fmt, "(i)"))
            r = xmlrpc_client_call(&env.e, HOST, c.method, c.fmt, 1);
        else if (!strcmp(c.fmt, "(diiii)"))
            r = xmlrpc_client_call(&env.e, HOST, c.method, c.fmt, 0.0, 7, 10, 1, 0);
        else
            r = xmlrpc_client_call(&env.e, HOST, c.method, c.fmt);
        // After a fault there is no value to print or release, so the test ends before r is used.
        ASSERT_FALSE(env.e.fault_occurred) << env.e.fault_string;
        EXPECT_EQ(fakesbtd::print(r), c.want);
        xmlrpc_DECREF(r);
    }
    rpc_env env;
    // This method takes a location, which is built as a value beforehand and passed as the
    // finished parameter list. Both that list and the reply belong to the caller and are released
    // below.
    xmlrpc_value *l = xmlrpc_build_loc(&env.e, &loc);
    xmlrpc_value *r = xmlrpc_client_call_params(&env.e, HOST, "system.getCslExists", l);
    EXPECT_EQ(fakesbtd::print(r), "0");
    xmlrpc_DECREF(r);
    xmlrpc_DECREF(l);
}

// ---- nothing listening, faults -----------------------------------------------------------------

class NothingListening : public testing::Test {
protected:
    void SetUp() override
    {
        std::string nowhere = "unix://sbtnix-" + std::to_string(getpid()) + "-nobody";
        setenv("XMLRPC_HOST", nowhere.c_str(), 1);
        rpc_init(tooltest::APP);
    }
    void TearDown() override
    {
        rpc_fini();
        unsetenv("XMLRPC_HOST");
    }
};

// The ping reports an absent server by its result alone, so a caller can probe for one without
// ending the program.
TEST_F(NothingListening, PingAnswersMinusOneAndPrintsNothing)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(rpc_ping_noblock(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

using NothingListeningDeathTest = NothingListening;

// The alias gives the suite a name ending in DeathTest, and googletest runs such suites before the
// others.
TEST_F(NothingListeningDeathTest, ACommandPrintsTheFaultLineAndExitsOne)
{
    // EXPECT_EXIT runs the command in a child process, so its exit leaves the test running. The
    // pattern is anchored at both ends, so the fault line must be the whole output.
    EXPECT_EXIT(rpc_save_config(), testing::ExitedWithCode(1),
                "^\\[[0-9]+:[^]]+\\] XML-RPC Fault: rpc-commands:do_single_rpc:[0-9]+ .*\\(-504\\)\n$");
}

using ToolDeathTest = Tool;

// A refusal or a fault of sbtd is an answer: the tool prints it and ends
// with status 1; a refused write-queue wait is not asked again for ever.
TEST_F(ToolDeathTest, AFaultOfTheServerIsPrintedAndEndsTheToolWithStatusOne)
{
    EXPECT_EXIT(do_single_rpc("server.noSuchMethod"), testing::ExitedWithCode(1),
                "^\\[[0-9]+:[^]]+\\] XML-RPC Fault: rpc-commands:do_single_rpc:[0-9]+ .*\\(-500\\)\n$");
    // From here on the fake faults with this text, for the read and for both waits.
    fake->fault("store is on fire");
    int32_t v = 0;
    EXPECT_EXIT(rpcGetInteger(&loc, 1, &v, GET_OP_ADMIN), testing::ExitedWithCode(1),
                "XML-RPC Fault: rpc-get-set:rpcGetInteger:[0-9]+ .*store is on fire \\(-500\\)");
    // The rows give the second and third arguments of writeq_wait(). A fault must end the tool
    // with the quiet flag on as well as off.
    const struct {
        const char *name;
        int threshold, quiet;
    } waits[] = {{"-q", -1, 1}, {"-Q", 0, 0}};
    for (const auto &w : waits) {
        SCOPED_TRACE(w.name);
        EXPECT_EXIT(writeq_wait(1000, w.threshold, w.quiet), testing::ExitedWithCode(1),
                    "XML-RPC Fault: rpc-misc.c:writeq_wait:[0-9]+ .*store is on fire \\(-500\\)");
    }
}

}  // namespace
