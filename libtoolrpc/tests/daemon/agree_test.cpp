// The same few calls of the tool layer against the fake sbtd and against
// sbtd itself, in simulation in a folder and on a socket of its own: the
// two must agree on the shapes of the replies.
#include "libtoolrpc/toolrpc.h"
#include "fake_sbtd.h"
#include "last_failure_stand_in.h"
#include "sbtd/xmlsrv/tests/program/daemon_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint32_t TAG_NV_SIZE = 366;        // tqsTorvSysLogNvSize: integer 0..1000
constexpr uint32_t TAG_TERMINAL_TYPE = 81;   // tqsTorvSysSerialTerminalType: text
constexpr int SYNC_WRITEQ = 2;               // a marker behind the queued writes
constexpr int SYNC_WAIT_MS = 900000;

// Ping, an integer and a text set by check then commit and read back, a
// sync marker, the event cookie and the interface record: what every
// sbtd must answer alike.
void common_cases(const std::string &host)
{
    setenv("XMLRPC_HOST", host.c_str(), 1);
    rpc_init("toolrpc-agree");
    const location *sys = &system_location;
    EXPECT_EQ(rpc_ping_noblock(), 0);

    for (int op : {SET_OP_CHECK, SET_OP_COMMIT}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(rpcSetInteger_verbose(sys, TAG_NV_SIZE, 128, op, nullptr), 0);
        EXPECT_EQ(rpcSetString_verbose(sys, TAG_TERMINAL_TYPE, "vt220xx", 5, op, nullptr), 0);
    }
    EXPECT_EQ(get_rpc_set_mark(), 1);
    int32_t value = -1;
    EXPECT_EQ(rpcGetInteger(sys, TAG_NV_SIZE, &value, GET_OP_ADMIN), 0);
    EXPECT_EQ(value, 128);
    char text[4];
    EXPECT_EQ(saferRpcGetString(sys, TAG_TERMINAL_TYPE, text, sizeof text, GET_OP_ADMIN), 0);
    EXPECT_STREQ(text, "vt2");
    char *whole = nullptr;
    EXPECT_EQ(rpcGetString(sys, TAG_TERMINAL_TYPE, &whole, GET_OP_ADMIN), 0);
    EXPECT_STREQ(whole, "vt220");
    free(whole);

    // A waiting caller learns of a passed marker only at the poller's next
    // signal; once the queue has drained, the wait answers at once.
    int id = rpc_sync_start(SYNC_WRITEQ);
    EXPECT_GT(id, 0);
    EXPECT_EQ(writeq_wait(SYNC_WAIT_MS, 0, 1), 0);
    EXPECT_EQ(rpc_sync_wait(id, SYNC_WAIT_MS), 1);
    EXPECT_GE(rpc_get_event_queue_current_cookie(), 0.0);

    ip_interface info;
    EXPECT_EQ(rpc_get_if_info(&info, 1), 0);
    int exists = rpc_csl_config_exists(sys);
    EXPECT_TRUE(exists == 0 || exists == 1) << exists;
    rpc_fini();
}

TEST(ToolLayerAgrees, WithTheFake)
{
    fakesbtd::Fake fake;
    common_cases(fake.address());
    unsetenv("XMLRPC_HOST");
}

TEST(ToolLayerAgrees, WithSbtdInSimulation)
{
    Daemon d("agree");
    d.start({"-L", "-n"});
    ASSERT_TRUE(wait_for(d.dir + "/running")) << d.err();
    common_cases(d.host);

    // sbtd's own refusal: a value out of the object's range, with its
    // reason handed to the thread's last set failure.
    setenv("XMLRPC_HOST", d.host.c_str(), 1);
    rpc_init("toolrpc-agree");
    last_failure::clear();
    EXPECT_NE(rpcSetInteger_verbose(&system_location, TAG_NV_SIZE, 5000, SET_OP_CHECK, nullptr), 0);
    ASSERT_EQ(last_failure::texts().size(), 1u);
    EXPECT_NE(last_failure::texts()[0].find("5000"), std::string::npos) << last_failure::texts()[0];
    rpc_fini();
    unsetenv("XMLRPC_HOST");
    EXPECT_EQ(d.interrupt(), 0);
}

}  // namespace
