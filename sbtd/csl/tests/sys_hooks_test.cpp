// The system hooks in simulation: the store's first table through its
// commit path, the card-only hooks called directly (they refuse bad client
// texts before anything runs, and run nothing on this host), poll control
// and the command-line program replaced by the test's own.
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/sys_hooks.h"
#include "sbtd/csl/writeq.h"
#include "tempdir.h"
#include "testclock.h"
#include "testlog.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern std::string program_dir;  // where the stand-in programs are found

namespace {

constexpr uint32_t TAG_SYS_RESTART = 48;
constexpr uint32_t TAG_SYS_CURRENT_TIME = 52;
constexpr uint32_t TAG_SYS_WRITE_CONFIG = 56;
constexpr uint32_t TAG_SYS_FIRMWARE_TYPE = 72;
constexpr uint32_t TAG_SYS_COUNTERS_STATE = 83;
constexpr uint32_t TAG_SYS_SERIAL_BAUD_RATE = 84;
constexpr uint32_t TAG_SYS_SSH_SERVER = 139;
constexpr uint32_t TAG_TFTP_SESS_STATUS = 167;
constexpr uint32_t TAG_TFTP_SESS_ACTION = 169;
constexpr uint32_t TAG_TFTP_SESS_FILE_NAME = 170;
constexpr uint32_t TAG_SYS_AUDIT_LOG = 772;
constexpr uint32_t TAG_USER_STATUS = 818;

std::vector<int> polls;
std::vector<std::string> counters;  // "<value> <op>"

bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Stands in for a chassis's setCountersState and notes value and operation, so that a test can
// compare the order and the number of calls.
int record_counters(element *, int32_t value, int set_op)
{
    counters.push_back(std::to_string(value) + " " + std::to_string(set_op));
    return 0;
}

// Copies the default operations and replaces one member, so the other chassis calls behave as
// usual. The lambda runs at once, which lets the finished table be const.
const ChassisOps counting_chassis_ops = [] {
    ChassisOps ops = default_sbt_chassis_ops;
    ops.setCountersState = record_counters;
    return ops;
}();

// Waits up to ten seconds of host time for a log line a thread writes.
bool logged_soon(const std::string &text)
{
    for (int i = 0; i < 1000 && !testlog::contains(text); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return testlog::contains(text);
}

// The temporary stream is closed at the end of its statement, so the whole script is written
// before the file becomes executable.
void write_program(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

class SysHooks : public TreeTest {
protected:
    // The store reads the fixture's tree through ro_tree, so that is set before csl_init. The log
    // is cleared after the start-up calls, so that their lines cannot satisfy or spoil a test's
    // check. TearDown undoes the steps in reverse order.
    void SetUp() override
    {
        TreeTest::SetUp();
        ro_tree = tree;
        csl_init();
        init_writeq();
        polls.clear();
        counters.clear();
        testlog::clear();
        program_dir = dir.dir;
    }

    void TearDown() override
    {
        sbfree(&message);
        fini_writeq();
        csl_fini();
        ro_tree = nullptr;
        TreeTest::TearDown();
    }

    // Goes through the store's commit path, whereas hook() below calls a hook function directly.
    // In simulation the two differ: the store does not reach the card-only hooks.
    int set_system(uint32_t tag, int32_t value)
    {
        return csl_integer_set(&system_location, tag, value, SET_OP_COMMIT, &message);
    }

    // Builds a one-value entry and passes text as the client's wording of the value. The message
    // is not cleared here, so a test that compares it after several calls frees it in between.
    int hook(csl_sys_hook_fn fn, uint32_t tag, int32_t value, const char *text = "",
             const location *loc = &system_location, csl_array *ary = nullptr)
    {
        csl_entry ent;
        csl_entry_init(&ent, tag);
        ent.v.d.i32 = value;
        return fn(loc, &ent, text, ary, &message);
    }

    std::string said() const { return message.buf ? message.buf : ""; }

    testsupport::in_temp_dir dir;
    sbuf message;
};

void record_poll(int action)
{
    polls.push_back(action);
}

// Value 1 is answered with a text alone; 2, 3 and 4 reach poll control as actions 1, 0 and 2. The
// three recorded entries also show that neither value 1 nor the unregistered call got there.
TEST_F(SysHooks, RestartAnswersRunningAndHandsTheRestOnToPollControl)
{
    // Without a registered poll control a restart is taken and does nothing.
    csl_register_poll_ctl(nullptr);
    EXPECT_EQ(0, set_system(TAG_SYS_RESTART, 2));
    csl_register_poll_ctl(record_poll);
    EXPECT_EQ(0, set_system(TAG_SYS_RESTART, 1));
    EXPECT_EQ("Hello hello, I are running OK!\n", said());
    EXPECT_EQ(0, set_system(TAG_SYS_RESTART, 2));
    EXPECT_EQ(0, set_system(TAG_SYS_RESTART, 3));
    EXPECT_EQ(0, set_system(TAG_SYS_RESTART, 4));
    EXPECT_EQ((std::vector<int>{1, 0, 2}), polls);
    csl_register_poll_ctl(nullptr);
}

TEST_F(SysHooks, WriteConfigAnswersWhileCliStillRuns)
{
    // The stand-in waits for the test, as cli waits for the daemon's lock.
    write_program(dir.dir + "/cli", "#!/bin/sh\nwhile [ ! -e \"" + dir.dir + "/go\" ]; do sleep 0.01; done\n"
                                    "echo \"$@\" > \"" + dir.dir + "/args\"\n");
    EXPECT_EQ(0, set_system(TAG_SYS_WRITE_CONFIG, 3));
    // The script cannot end before the file "go" exists, so a set that waited for cli would hang
    // at the line above, and an audit line here would have come too early.
    EXPECT_FALSE(testlog::contains("wrote startup-config"));
    std::ofstream(dir.dir + "/go") << "";
    EXPECT_TRUE(logged_soon("wrote startup-config"));
    // The script writes its arguments before it exits, and the audit line follows a successful
    // exit, so the file is complete by now.
    std::ifstream args(dir.dir + "/args");
    std::string line;
    std::getline(args, line);
    EXPECT_EQ("-w", line);

    // A failing cli writes no audit line.
    testlog::clear();
    write_program(dir.dir + "/cli", "#!/bin/sh\nexit 3\n");
    EXPECT_EQ(0, set_system(TAG_SYS_WRITE_CONFIG, 3));
    // Waiting for the failure line first gives the next check its meaning: the thread has already
    // seen the exit status when the audit line is looked for.
    EXPECT_TRUE(logged_soon(" -w failed"));
    EXPECT_FALSE(testlog::contains("wrote startup-config"));
}

// The time texts sit on the edges of the accepted range. RFC 868 counts seconds from 1900, and
// 1970 begins at 2208988800, so 2208988799 is one second too early; 4294967296 is one more than 32
// bits hold.
TEST_F(SysHooks, RefusalsLeaveTheirTextForTheCaller)
{
    struct Case {
        const char *name;
        csl_sys_hook_fn fn;
        uint32_t tag;
        int32_t value;
        const char *text;
        const char *said;
    };
    const Case cases[] = {
        {"copy-temp-file", sys_write_config_hook, TAG_SYS_WRITE_CONFIG, 4, "",
         "sysWriteConfig copyTempFile only supported in SNMP Agent"},
        {"unknown write enum", sys_write_config_hook, TAG_SYS_WRITE_CONFIG, 9, "", "sysWriteConfig: unknown enum 9"},
        {"baud rate 4", sys_serial_baudrate_hook, TAG_SYS_SERIAL_BAUD_RATE, 4, "", "Unknown baudrate enum 4\n"},
        {"time before 1970", sys_current_time_hook, TAG_SYS_CURRENT_TIME, 0, "2208988799",
         "sys_current_time_hook: time is before 1970\n"},
        {"negative time", sys_current_time_hook, TAG_SYS_CURRENT_TIME, 0, "-1",
         "sys_current_time_hook: bad time '-1'\n"},
        {"time above 32 bits", sys_current_time_hook, TAG_SYS_CURRENT_TIME, 0, "4294967296",
         "sys_current_time_hook: bad time '4294967296'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case compares the whole message, so the text of the case before has to go first.
        sbfree(&message);
        EXPECT_EQ(-1, hook(c.fn, c.tag, c.value, c.text));
        EXPECT_EQ(c.said, said());
    }
    location fw;
    loc_init(&fw, 6);
    fw.idx[0] = 1;
    loc_s_update(&fw);
    EXPECT_EQ(-1, hook(sys_firmware_type_hook, TAG_SYS_FIRMWARE_TYPE, 2, "", &fw));
}

// The manual clock takes the new time in place of the host's. 2208988800 becomes second 0 of 1970,
// and the hexadecimal 0x83AA7E81, one more, becomes second 1. The hardware clock program is only
// logged as ignored.
TEST_F(SysHooks, TimeSetsOnlyTheClockSeam)
{
    testclock::manual clock;
    EXPECT_EQ(0, hook(sys_current_time_hook, TAG_SYS_CURRENT_TIME, 0, "2208988800"));
    struct timespec now = {};
    clock_time_of_day(&now);
    EXPECT_EQ(0, now.tv_sec);
    EXPECT_TRUE(testlog::contains("current_time_hook: RFC 868 time: 2208988800\n"));
    EXPECT_TRUE(testlog::contains("Simulation: Ignoring /usr/bin/rtcset"));
    EXPECT_EQ(0, hook(sys_current_time_hook, TAG_SYS_CURRENT_TIME, 0, "0x83AA7E81"));
    clock_time_of_day(&now);
    EXPECT_EQ(1, now.tv_sec);
}

TEST_F(SysHooks, CardOnlyHooksAreNotReachedInSimulation)
{
    EXPECT_EQ(0, set_system(TAG_SYS_SSH_SERVER, 3));
    // The value does not fit a signed 32-bit integer, so it is passed as the same bit pattern.
    // Called directly with this time, the hook logs both texts looked for below; their absence
    // shows that the store did not call it.
    EXPECT_EQ(0, set_system(TAG_SYS_CURRENT_TIME, static_cast<int32_t>(2208988800u)));
    EXPECT_FALSE(testlog::contains("Simulation: Ignoring"));
    EXPECT_FALSE(testlog::contains("current_time_hook"));
}

TEST_F(SysHooks, AuditSwitchAndBaudRate)
{
    EXPECT_EQ(0, hook(sys_audit_log_hook, TAG_SYS_AUDIT_LOG, 3));
    EXPECT_EQ(1, enable_audit.load());
    EXPECT_EQ(0, hook(sys_audit_log_hook, TAG_SYS_AUDIT_LOG, 2));
    EXPECT_EQ(0, enable_audit.load());
    bool at_error = false;
    // Text and level must match on the same line, which testlog::contains cannot tell.
    for (const testlog::Line &l : testlog::lines())
        at_error |= l.text == "Audit log disabled.\n" && l.level == LOG_ERR;
    EXPECT_TRUE(at_error);

    EXPECT_EQ(0, hook(sys_serial_baudrate_hook, TAG_SYS_SERIAL_BAUD_RATE, 2));
    // The same change is reported twice: to the client in the message, with the advice to restart,
    // and to the log in other words.
    EXPECT_EQ("Set BootROM serial baud rate to 19200.\n"
              "You must 'restart cold' or 'restart upgrade' for it to take effect.\n",
              said());
    EXPECT_TRUE(testlog::contains("SysSerialBaudRate changed to '19200'"));
}

TEST_F(SysHooks, CountersStateQueuesTheValueSetForEveryChassis)
{
    for (int32_t id : {1, 2}) {
        element *c = add(nullptr, ELEMENT_CHASSIS, id, 20, id > 1);
        // The replaced operations must be in place before the hook runs, because its first pass
        // calls each chassis at once.
        to_chassis(c)->row = lookup_chassis(1, 0);
        to_chassis(c)->chassis_ops = &counting_chassis_ops;
    }
    EXPECT_EQ(0, hook(sys_counters_state_hook, TAG_SYS_COUNTERS_STATE, 2));
    EXPECT_EQ((std::vector<std::string>{"2 2", "2 2"}), counters);  // cache mode
    // The second pass waits in the write queue until it is processed here. Each chassis then gets
    // the same value 2 again, now with operation 3, after both had it with operation 2.
    process_writeq();
    EXPECT_EQ((std::vector<std::string>{"2 2", "2 2", "2 3", "2 3"}), counters);
}

// One session array is carried through three stages: a refused file name, an active session and an
// idle one. The session's status decides between the last two, so the order of the changes to the
// array matters.
TEST_F(SysHooks, UserAndTftpTextsAreCheckedBeforeAnythingRuns)
{
    location user;
    loc_init(&user, 39);
    locparse(&user, 39, "-rf");
    EXPECT_EQ(-1, hook(sys_user_hook, TAG_USER_STATUS, 6, "", &user));
    EXPECT_EQ("Invalid user name '-rf'\n", said());
    EXPECT_FALSE(testlog::contains("Simulation: Ignoring"));

    location sess;
    loc_init(&sess, 14);
    sess.idx[0] = 1;
    loc_s_update(&sess);
    csl_array *ary = csl_alloc_array();
    csl_entry name;
    csl_entry_init(&name, TAG_TFTP_SESS_FILE_NAME);
    oid_value text = {};
    // The value only borrows the literal, so its length is given by hand: four characters. The
    // copy operation then gives name a value of its own.
    text.s_c.ptr = const_cast<char *>("../a");
    text.s_c.len = 4;
    name.v.ops->copy(&name.v.d, &text);
    csl_array_insert(ary, &name);
    // Clearing the local value right after the insertion works because the array has its own copy:
    // the refusal below still quotes the name.
    name.v.ops->clear(&name.v.d);
    sbfree(&message);
    EXPECT_EQ(-1, hook(sys_tftp_hook, TAG_TFTP_SESS_ACTION, 6, "", &sess, ary));
    EXPECT_NE(std::string::npos, said().find("TFTP file name '../a' refused")) << said();
    // The table file appears only once a session is started, so its absence shows that the refusal
    // came first.
    EXPECT_FALSE(exists("TftpSess.tbl"));

    // An active session only says so.
    csl_entry status;
    csl_entry_init(&status, TAG_TFTP_SESS_STATUS);
    status.v.d.u32 = 4;
    csl_array_insert(ary, &status);
    // Gets rid of the refused name, so that the calls below turn on the session's status.
    csl_entry_destroy(csl_array_find(ary, TAG_TFTP_SESS_FILE_NAME));
    sbfree(&message);
    testlog::clear();
    EXPECT_EQ(0, hook(sys_tftp_hook, TAG_TFTP_SESS_ACTION, 6, "", &sess, ary));
    EXPECT_NE(std::string::npos, said().find("TFTP is already active\n")) << said();
    EXPECT_FALSE(testlog::contains("Simulation: Ignoring"));

    // An idle one is marked under creation, runs and republishes the table.
    csl_array_find(ary, TAG_TFTP_SESS_STATUS)->v.d.u32 = 1;
    EXPECT_EQ(0, hook(sys_tftp_hook, TAG_TFTP_SESS_ACTION, 4, "", &sess, ary));
    // The hook writes the new status into the caller's array, where 1 becomes 3.
    EXPECT_EQ(3u, csl_array_find(ary, TAG_TFTP_SESS_STATUS)->v.d.u32);
    EXPECT_TRUE(testlog::contains("Simulation: Ignoring /etc/config/tftp-get"));
    EXPECT_TRUE(exists("TftpSess.tbl"));
    csl_free_array(ary);
}

}  // namespace
