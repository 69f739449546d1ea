// The system objects' shims in simulation, through the store's own set and
// get paths, in a working directory of the test's own.
#include "sbtd/core/ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/enum_hooks.h"
#include "sbtd/csl/shims.h"
#include "sbtd/csl/sys_shims.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/rev-api.h"
#include "tempdir.h"
#include "testlog.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr uint32_t TAG_TIME_PROTOCOL = 63;
constexpr uint32_t TAG_TIME_SERVER = 64;
constexpr uint32_t TAG_PROTO_TABLE_SIZE = 85;
constexpr uint32_t TAG_TZ_TABLE_SIZE = 89;
constexpr uint32_t TAG_WEB_PORT = 145;
constexpr uint32_t TAG_TELNET_PORT = 146;
constexpr uint32_t TAG_SSH_PORT = 147;
constexpr uint32_t TAG_API_PORT = 777;
constexpr uint32_t TAG_LOG_REMOTE_SERVER = 394;
constexpr uint32_t TAG_LOG_REMOTE_LEVEL = 395;
constexpr uint32_t TAG_GUI_PORT = 774;
constexpr uint32_t TAG_STP_NETWORK_STATE = 779;
constexpr uint32_t TAG_IFCONFIG_STATE = 780;
constexpr uint32_t TAG_SESSION_ROW_STATUS = 833;
constexpr uint32_t TAG_SYSLOG_SERVER_STATUS = 1108;
constexpr uint32_t TAG_SYSLOG_SERVER_ADDRESS = 1110;
constexpr uint32_t TAG_SYSLOG_SERVER_LEVEL = 1112;

class SysShims : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        ro_tree = tree;
        csl_init();
        init_writeq();
        testlog::clear();
    }

    // Undoes SetUp in reverse: the write queue ends before the store, and ro_tree is cleared
    // before the fixture's tree goes.
    void TearDown() override
    {
        sbfree(&message);
        fini_writeq();
        csl_fini();
        ro_tree = nullptr;
        TreeTest::TearDown();
    }

    // Clears the message first, so text() afterwards holds what this one call said. The write lock
    // lasts for the call only; a caller must not already hold the tree lock.
    int set(const location &loc, uint32_t tag, int32_t value, int op)
    {
        sbfree(&message);
        ro_tree_write_locked lock;
        return csl_integer_set(&loc, tag, value, op, &message);
    }

    int32_t get(const location &loc, uint32_t tag, int op = GET_OP_ADMIN)
    {
        // A value no test expects, so a get that fails without storing anything also fails the
        // caller's comparison.
        int32_t v = -12345;
        ro_tree_read_locked lock;
        EXPECT_EQ(0, csl_integer_get(&loc, tag, &v, op)) << tag;
        return v;
    }

    std::string text() const { return message.buf ? message.buf : ""; }

    testsupport::in_temp_dir here;
    sbuf message;
};

location syslog_row(uint32_t n)
{
    location loc = {};
    loc.table = 63;
    loc.nidx = 1;
    loc.idx[0] = n;
    loc_s_update(&loc);
    return loc;
}

// The cases rest on the default ports: SSH 22, web 80, API 4433 and the GUI server on 5555 plus
// the port above it. That second port is why GUI on 79 collides with web on 80, and web on 5556
// with the GUI. Ports 0 and 65536 lie just outside the valid range.
TEST_F(SysShims, PortConflictsAreRefusedWithTheirTexts)
{
    struct {
        const char *name;
        uint32_t tag;
        int32_t port;
        const char *text;  // none: refused without a text
    } cases[] = {
        {"telnet on SSH's default", TAG_TELNET_PORT, 22, "Ssh Port already using that port.\n"},
        {"GUI next to the web port", TAG_GUI_PORT, 79, "GuiServer requires (79, 80). 80 is already in use by Web Port.\n"},
        {"web on the GUI's second port", TAG_WEB_PORT, 5556,
         "GuiServer is already using that port (GuiServer uses both 5555 and 5556)\n"},
        {"SSH on the API port", TAG_SSH_PORT, 4433, "Api Server Port already using that port.\n"},
        {"port 0", TAG_SSH_PORT, 0, nullptr},
        {"port 65536", TAG_SSH_PORT, 65536, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sbfree(&message);
        EXPECT_EQ(CSL_REFUSED, port_in_use(c.tag, c.port, &message));
        EXPECT_EQ(c.text ? c.text : "", text());
        // The shim refuses the check and the commit alike, and stores nothing.
        for (int op : {SET_OP_CHECK, SET_OP_COMMIT})
            EXPECT_NE(0, set(system_location, c.tag, c.port, op));
    }
    // The refused commits left the defaults in place.
    EXPECT_EQ(22, get(system_location, TAG_SSH_PORT));
    EXPECT_EQ(5555, get(system_location, TAG_GUI_PORT));
    EXPECT_EQ(4433, get(system_location, TAG_API_PORT));
    // A free port is taken, and restoring the default takes 22 again.
    EXPECT_EQ(0, set(system_location, TAG_SSH_PORT, 2222, SET_OP_COMMIT));
    EXPECT_EQ(2222, get(system_location, TAG_SSH_PORT));
    EXPECT_EQ(0, set(system_location, TAG_TELNET_PORT, 22, SET_OP_COMMIT));
    // The port judged here is the default, 22, and not the 0 passed in: telnet has taken 22 in the
    // meantime, so the text names telnet instead of the silent refusal port 0 gets.
    EXPECT_EQ(CSL_REFUSED, set(system_location, TAG_SSH_PORT, 0, SET_OP_RESTORE_DEFAULT));
    EXPECT_EQ("Telnet Port already using that port.\n", text());
}

TEST_F(SysShims, ConstantsAndSizes)
{
    EXPECT_EQ(72, get(system_location, TAG_PROTO_TABLE_SIZE));
    // The reported size is one less than the number of zones.
    EXPECT_EQ(timezone_get_n_zones() - 1, get(system_location, TAG_TZ_TABLE_SIZE));
    EXPECT_EQ(4433, get(system_location, TAG_API_PORT, GET_OP_OPER));
    struct {
        uint32_t tag;
        int32_t value;
    } constants[] = {{117, 0}, {120, 60}, {121, 0}, {130, -1}, {151, -1}, {165, 5}, {389, -1}};
    for (const auto &c : constants)
        EXPECT_EQ(c.value, get(system_location, c.tag, GET_OP_OPER)) << c.tag;
    char *date = nullptr;
    int32_t length = 0;
    {
        ro_tree_read_locked lock;
        ASSERT_EQ(0, csl_string_get(&system_location, 53, &date, &length, GET_OP_OPER));
    }
    ASSERT_NE(nullptr, date);
    // A date such as "Thu Jan  1 00:00:00 1970" has 24 characters once the newline that ctime
    // appends is gone. The string belongs to the caller, who frees it.
    EXPECT_EQ(24, length);
    EXPECT_EQ(nullptr, strchr(date, '\n'));
    free(date);
    // The engine ID needs 11 bytes of room.
    csl_entry id = {};
    csl_entry_init(&id, 778);
    // One byte short of the 11 needed: the get must fail and leave the length at 0 instead of
    // storing a shortened ID.
    id.v.d.os = MIB_Array_malloc(10);
    EXPECT_EQ(-1, tqsTorvSysEngineIDShimGet(&system_location, &id, GET_OP_OPER, nullptr));
    EXPECT_EQ(0u, id.v.d.os->cur_len);
    csl_entry_destroy(&id);
}

// Value 2 is refused without a text, while 3 is refused with one until a server is set. A stored
// server address of 0 counts as none.
TEST_F(SysShims, TheTimeProtocolTakesOnlyEnabledWithAServer)
{
    EXPECT_EQ(CSL_REFUSED, set(system_location, TAG_TIME_PROTOCOL, 2, SET_OP_CHECK));
    EXPECT_EQ("", text());
    EXPECT_EQ(CSL_REFUSED, set(system_location, TAG_TIME_PROTOCOL, 3, SET_OP_CHECK));
    EXPECT_EQ("tqsTorvSysTimeServer is not set", text());
    EXPECT_EQ(0, set(system_location, TAG_TIME_SERVER, 0, SET_OP_COMMIT));
    EXPECT_EQ(CSL_REFUSED, set(system_location, TAG_TIME_PROTOCOL, 3, SET_OP_CHECK));
    EXPECT_EQ("tqsTorvSysTimeServer is not set", text());
    // Addresses are held as integers with the first part in the top byte: 127 shifted by 24, plus
    // 1, is 127.0.0.1.
    EXPECT_EQ(0, set(system_location, TAG_TIME_SERVER, static_cast<int32_t>(127u << 24 | 1), SET_OP_COMMIT));
    EXPECT_EQ(0, set(system_location, TAG_TIME_PROTOCOL, 3, SET_OP_CHECK));
    // Restoring the default only restores it.
    EXPECT_EQ(0, set(system_location, TAG_TIME_PROTOCOL, 0, SET_OP_RESTORE_DEFAULT));
}

// The two old system objects are a view of row 1 in the syslog server table: setting them writes
// the row, and reading them gives the row's values. A check must not create the row; the commit
// does, with status 2.
TEST_F(SysShims, TheLegacySyslogServerIsRowOne)
{
    const location row1 = syslog_row(1);
    const int32_t address = static_cast<int32_t>(10u << 24 | 1u << 16 | 2u << 8 | 3u);
    EXPECT_EQ(0, set(system_location, TAG_LOG_REMOTE_SERVER, address, SET_OP_CHECK));
    EXPECT_EQ(nullptr, csl_find_loc(&row1));
    EXPECT_EQ(0, set(system_location, TAG_LOG_REMOTE_SERVER, address, SET_OP_COMMIT));
    EXPECT_EQ(address, get(row1, TAG_SYSLOG_SERVER_ADDRESS));
    EXPECT_EQ(2, get(row1, TAG_SYSLOG_SERVER_STATUS));
    EXPECT_EQ(address, get(system_location, TAG_LOG_REMOTE_SERVER));
    EXPECT_EQ(0, set(system_location, TAG_LOG_REMOTE_LEVEL, 6, SET_OP_COMMIT));
    EXPECT_EQ(6, get(row1, TAG_SYSLOG_SERVER_LEVEL));
    EXPECT_EQ(6, get(system_location, TAG_LOG_REMOTE_LEVEL));
    // The row's own status shim reads the stored address first.
    EXPECT_EQ(0, set(row1, TAG_SYSLOG_SERVER_STATUS, 1, SET_OP_COMMIT));
}

// No chassis exists in this test, so each lookup fails. The interface index packs chassis, slot
// and port as chassis * 100000 + slot * 1000 + port: 501000 is chassis 5, slot 1, reported as 5.1.
// The enumeration is judged before the element, which is why value 2 at 100000 gets the enum text
// and value 3 the missing object.
TEST_F(SysShims, LoaderRequestsNeedAnElementWithALoader)
{
    location row = {};
    row.table = 9;
    row.nidx = 1;
    struct {
        const char *name;
        csl_shim_fn shim;
        uint32_t tag;
        uint32_t ifindex;
        int32_t value;
        const char *text;
    } cases[] = {
        {"ack, unknown enum", tqsTorvSysLoaderAckShimSet, 98, 100000, 2, "tqsTorvSysLoaderAck: unknown enum 2"},
        {"abort, unknown enum", tqsTorvSysLoaderAbortShimSet, 97, 100000, 1, "tqsTorvSysLoaderAbort: unknown enum 1"},
        {"ack, no chassis 1", tqsTorvSysLoaderAckShimSet, 98, 100000, 3, "No object at 1"},
        {"ack, a port of a remote chassis", tqsTorvSysLoaderAckShimSet, 98, 203004, 3, "No object at "},
        {"abort, no element", tqsTorvSysLoaderAbortShimSet, 97, 4294967295u, 3, "No object at "},
        {"abort, no chassis 5", tqsTorvSysLoaderAbortShimSet, 97, 501000, 3, "No object at 5.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        row.idx[0] = c.ifindex;
        csl_entry entry = {};
        csl_entry_init(&entry, c.tag);
        entry.v.d.i32 = c.value;
        sbfree(&message);
        EXPECT_EQ(CSL_REFUSED, c.shim(&row, &entry, SET_OP_CHECK, &message));
        // Position 0 makes this a prefix match, since some cases give only the start of the text.
        EXPECT_EQ(0u, text().find(c.text)) << text();
        // Restoring the default succeeds even for an element that does not exist.
        EXPECT_EQ(0, c.shim(&row, &entry, SET_OP_RESTORE_DEFAULT, &message));
    }
}

// Probes (SET_OP_SUPPORTED) come without a message buffer: every set shim,
// at a location of its table, with the values a probe of availability
// tries, must take that without writing into it.
TEST_F(SysShims, EveryShimTakesAProbeWithoutAMessageBuffer)
{
    // Chassis 1, slot 3 and port 1 each get their row and operations as needed, so a shim that
    // finds the element can call through them.
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 20);
    to_chassis(c)->row = lookup_chassis(1, 0);
    to_chassis(c)->chassis_ops = &default_sbt_chassis_ops;
    element *sl = add(c, ELEMENT_SLOT, 3, 2);
    to_slot(sl)->row = lookup_slot(457, 0);
    to_slot(sl)->slot_ops = &default_slot_ops;
    to_port(add(sl, ELEMENT_PORT, 1, 0))->port_ops = &default_port_ops;

    // Present and absent elements, integer and text row indices.
    static const char *const row_texts[] = {"1", "1.3", "1.3.1", "1.4", "2.1.1", "x", "100000", "103001"};
    int probed = 0;
    for (uint32_t tag = 1; tag < CSL_INFO_ENTRIES; tag++) {
        const csl_info_entry *info = csl_lookup_info_entry(tag);
        // Objects without a set shim have nothing to probe.
        if (!info || !info->set)
            continue;
        const oid_entry *leaf = oidtree_csl(tag);
        ASSERT_NE(nullptr, leaf) << tag;
        SCOPED_TRACE(leaf->name);
        const uint32_t table = oid_row_table(leaf);
        const bool word = leaf->leaf.ops->storage == oid_int32_ops.storage;
        // An enumerated integer is tried with each value from 0 to enum_count - 1. Other objects
        // are probed once, with the value the entry was initialised with.
        const uint32_t values = word && (leaf->leaf.flags & LEAF_ENUMERATED) ? leaf->leaf.enum_count : 1;
        for (const char *text : row_texts) {
            location loc;
            // A text that does not parse as an index of this table is skipped; the list mixes
            // forms so that different kinds of table find some that fit.
            if (table != 1 && locparse(&loc, table, text) != 0)
                continue;
            if (table == 1)
                loc = system_location;
            for (uint32_t v = 0; v < values; v++) {
                csl_entry entry;
                csl_entry_init_value(&entry, tag);
                if (values > 1)
                    entry.v.d.i32 = static_cast<int32_t>(v);
                {
                    ro_tree_read_locked lock;
                    // The result does not matter: a shim may refuse, as long as it does not write
                    // through the null message.
                    info->set(&loc, &entry, SET_OP_SUPPORTED, nullptr);
                }
                entry.v.ops->clear(&entry.v.d);
                probed++;
            }
            // Table 1 has the single location system_location, so further row texts would only
            // repeat the same probes.
            if (table == 1)
                break;
        }
    }
    // Guards against a loop that skips nearly everything and so passes without testing.
    EXPECT_GT(probed, 100);
}

// Writes a login database with one user session of the given pid.
void write_utmp(const char *path, pid_t pid)
{
    // Zeroed first, so the fields not set below are defined in the file. The type USER_PROCESS
    // marks the record as a login session.
    struct utmp u = {};
    u.ut_type = USER_PROCESS;
    u.ut_pid = pid;
    snprintf(u.ut_user, sizeof u.ut_user, "%s", "admin");
    snprintf(u.ut_line, sizeof u.ut_line, "%s", "pts/0");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(&u), sizeof u);
}

// A real child process supplies a PID that exists and is safely the test's own. The database lists
// that PID alone, so the next number, process 1 and the daemon itself are refused although the
// value asked for is the same 6.
TEST_F(SysShims, OnlyAListedSessionIsDisconnected)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        // The child leaves with _exit, so it does not run the test program's exit handlers or
        // flush its copied buffers.
        _exit(0);
    }
    write_utmp("utmp", child);
    location session = {};
    session.table = 41;
    struct {
        const char *name;
        std::string pid;
        int32_t value;
        int want;
        const char *text;
    } cases[] = {
        {"unknown enum", std::to_string(child), 2, CSL_REFUSED, "tqsSession: unknown enum 2"},
        {"not in the database", std::to_string(child + 1), 6, CSL_REFUSED, nullptr},
        {"not a number", "12ab", 6, CSL_REFUSED, "tqsSession: no login session has PID 12ab"},
        {"init", "1", 6, CSL_REFUSED, "tqsSession: no login session has PID 1"},
        {"the daemon itself", std::to_string(getpid()), 6, CSL_REFUSED, nullptr},
        {"listed", std::to_string(child), 6, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // This table is indexed by text, so the PID goes in as written and "12ab" reaches the shim
        // unchanged.
        snprintf(session.text, sizeof session.text, "%s", c.pid.c_str());
        csl_entry entry = {};
        csl_entry_init(&entry, TAG_SESSION_ROW_STATUS);
        entry.v.d.i32 = c.value;
        sbfree(&message);
        testlog::clear();
        EXPECT_EQ(c.want, tqsUserSessionRowStatusShimSet(&session, &entry, SET_OP_COMMIT, &message));
        // A null text means that the case checks the result only.
        if (c.text) {
            EXPECT_EQ(c.text, text());
        }
        if (c.want == 0) {
            EXPECT_EQ("Disconnecting PID " + c.pid, text());
            EXPECT_TRUE(testlog::contains("Simulation: Ignoring kill -HUP " + c.pid));
        }
    }
    // Nothing was signalled: the child still sleeps.
    int status = 0;
    // With WNOHANG, 0 means that the child has not ended; a delivered hangup would have ended it
    // and returned its PID.
    EXPECT_EQ(0, waitpid(child, &status, WNOHANG));
    // The child sleeps until signalled, so it is killed and then reaped to leave no process
    // behind.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
}

TEST_F(SysShims, TheNetworkStateIsKept)
{
    EXPECT_EQ(2, get(system_location, TAG_STP_NETWORK_STATE));
    // The daemon's own report: no client sets it.
    EXPECT_EQ(CSL_REFUSED, set(system_location, TAG_STP_NETWORK_STATE, 3, SET_OP_COMMIT));
    EXPECT_EQ(CSL_REFUSED, set(system_location, TAG_IFCONFIG_STATE, 3, SET_OP_COMMIT));
    EXPECT_EQ(2, get(system_location, TAG_STP_NETWORK_STATE));
    {
        // csl_own_integer_set is called with the write lock already held, unlike set(), which
        // takes it itself. The block releases the lock before get() asks for its read lock.
        ro_tree_write_locked hold;
        EXPECT_EQ(0, csl_own_integer_set(&system_location, TAG_STP_NETWORK_STATE, 3));
        EXPECT_EQ(0, csl_own_integer_set(&system_location, TAG_IFCONFIG_STATE, 3));
    }
    EXPECT_EQ(3, get(system_location, TAG_STP_NETWORK_STATE));
    EXPECT_EQ(3, get(system_location, TAG_IFCONFIG_STATE));
}

// Reads the whole file; one that cannot be opened comes back as an empty string, which fails the
// comparisons here.
std::string slurp(const char *path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(SysShims, TheSnmpPortLineIsReplacedNotAdded)
{
    std::ofstream("linux.ini") << "Other.Key=1\nSNMPAgent.UDPPort=99\n";
    // Run twice on purpose: the first run turns 99 into 161, and the second must find that line
    // and not append another. The unrelated key keeps its place.
    init_sys_shims();
    init_sys_shims();
    EXPECT_EQ("Other.Key=1\nSNMPAgent.UDPPort=161\n", slurp("linux.ini"));
    EXPECT_EQ(161, get(system_location, 163, GET_OP_OPER));
    // A link planted in its place is left alone, and so is its target.
    ASSERT_EQ(0, unlink("linux.ini"));
    std::ofstream("target") << "keep\n";
    ASSERT_EQ(0, symlink("target", "linux.ini"));
    testlog::clear();
    init_sys_shims();
    EXPECT_EQ("keep\n", slurp("target"));
    struct stat st;
    // lstat looks at the link itself; stat would follow it to the regular file and miss whether
    // the link had been replaced.
    ASSERT_EQ(0, lstat("linux.ini", &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(testlog::contains("Unable to set SNMP ports!"));
}

// A plain name is taken relative to the working directory. A tftp URL maps to one fixed local
// file, whatever the remote name is: here pkg.rev becomes remote.rev.
TEST_F(SysShims, FirmwareRowsMapToLocalFiles)
{
    SysFirmware row = {};
    SysFirmware out;
    snprintf(row.Filename, sizeof row.Filename, "%s", "pkg.rev");
    EXPECT_STREQ("./pkg.rev", fixup_firmware_row(&row, &out)->Filename);
    snprintf(row.Filename, sizeof row.Filename, "%s", "tftp://127.0.0.1/pkg.rev");
    EXPECT_STREQ("var/tmp/remote.rev", fixup_firmware_row(&row, &out)->Filename);
}

}  // namespace
