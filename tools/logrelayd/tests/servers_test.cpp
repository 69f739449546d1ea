// The remote servers in process: slots set from stored entries, from the
// walk of table 63 and from change events, and the datagrams a UDP peer on
// a loopback address of the test's own receives.
#include "tools/logrelayd/routing.h"
#include "tools/logrelayd/servers.h"

#include "libtoolrpc/toolrpc.h"
#include "fake_sbtd.h"
#include "testlog.h"
#include "udp_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using logrelayd_test::Peer;
using logrelayd_test::PEER_ADDRESS;
// Drives the server slots and the forwarding inside the test process. Rows are built as XML-RPC
// values and reach the slots through set(), the start-up walk or a change event; events then go
// through logrelayd_log_event_real and the peer's queue shows what was forwarded. Sends to
// loopback are queued at once, so take() needs no waiting. The slots and the nvram level belong to
// the process, not the fixture, so SetUp sets them anew for each test.
constexpr int USER = 1 << 3;

class Servers : public testing::Test {
protected:
    std::unique_ptr<fakesbtd::Fake> fake = std::make_unique<fakesbtd::Fake>();
    Peer peer;
    xmlrpc_env env;

    void SetUp() override
    {
        // The address has to be in the environment before the RPC client is set up and the table
        // is walked.
        setenv("XMLRPC_HOST", fake->address().c_str(), 1);
        rpc_init("syslogd");
        xmlrpc_env_init(&env);
        syslog_servers_init(&env);
        logrelayd_set_nv_level(-1);
        // Cleared last, so messages from the set-up cannot satisfy a later check.
        testlog::clear();
    }
    void TearDown() override
    {
        xmlrpc_env_clean(&env);
        rpc_fini();
        unsetenv("XMLRPC_HOST");
    }
    // Status "2" is active and "1" invalid. The highest severity forwarded is the level less two:
    // level "6" gives 4, level "5" gives 3.
    std::vector<std::pair<int, std::string>> row(const char *status, const char *level)
    {
        return {{1108, status}, {1110, std::to_string(PEER_ADDRESS)}, {1111, std::to_string(peer.port)},
                {1112, level}};
    }
    xmlrpc_value *entry(const std::vector<std::pair<int, std::string>> &pairs)
    {
        xmlrpc_value *list = xmlrpc_build_value(&env, "()");
        for (const auto &p : pairs) {
            xmlrpc_value *pair = xmlrpc_build_value(&env, "(is)", p.first, p.second.c_str());
            xmlrpc_array_append_item(&env, list, pair);
            // The list holds its own reference to the pair, so ours is dropped; the same goes for
            // the list inside the entry below. The caller owns the returned entry and must release
            // it.
            xmlrpc_DECREF(pair);
        }
        xmlrpc_value *e =
            xmlrpc_build_value(&env, "(ssiV)", "SyslogServer", "1", static_cast<int>(pairs.size()), list);
        xmlrpc_DECREF(list);
        return e;
    }
    void set(int index, const std::vector<std::pair<int, std::string>> &pairs)
    {
        location loc;
        // The slot comes from this location; the index inside the entry is "1" whatever slot is
        // set.
        locparse(&loc, TABLE_SYSLOG_SERVER, std::to_string(index).c_str());
        xmlrpc_value *e = entry(pairs);
        set_syslog_server(&env, &loc, e, nullptr);
        xmlrpc_DECREF(e);
    }
    static event_record event(int priority, const char *message)
    {
        event_record ev = {};
        ev.priority = priority;
        ev.ident = "prog";
        snprintf(ev.message, sizeof ev.message, "%s", message);
        return ev;
    }
};

TEST_F(Servers, AWarningServerGetsSeveritiesUpToFour)
{
    set(1, row("2", "6"));
    EXPECT_TRUE(testlog::contains("added syslog server 127.0.0.39:" + std::to_string(peer.port)));
    EXPECT_EQ(syslog_max_threshold(), 4);
    // USER | sev runs from 8 to 15; severities 0 to 4 pass, so the five datagrams start with <8>
    // to <12>.
    for (int sev = 0; sev <= 7; sev++) {
        event_record ev = event(USER | sev, "m");
        logrelayd_log_event_real(&ev);
    }
    auto got = peer.take();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].substr(0, 3), "<8>");
    EXPECT_EQ(got[4].substr(0, 4), "<12>");
}

TEST_F(Servers, ARowWithoutALevelForwardsWarnings)
{
    set(1, {{1108, "2"}, {1110, std::to_string(PEER_ADDRESS)}, {1111, std::to_string(peer.port)}});
    EXPECT_EQ(syslog_max_threshold(), 4);
    // One severity on each side of the limit: 8 | 4 = 12 is sent, 8 | 5 = 13 is not.
    for (int sev : {4, 5}) {
        event_record ev = event(USER | sev, "m");
        logrelayd_log_event_real(&ev);
    }
    auto got = peer.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 4), "<12>");
}

TEST_F(Servers, TheDatagramIsThePriorityAndTheColumnForm)
{
    set(1, row("2", "9"));
    event_record ev = event(134, "Dec 14 10:00:00 hello");
    logrelayd_log_event_real(&ev);
    char text[RUNNING_LOG_ROW_SIZE];
    auto got = peer.take();
    ASSERT_EQ(got.size(), 1u);
    // The expected text comes from the same formatter, so this checks the prefix and that nothing
    // is added, not the column layout itself.
    EXPECT_EQ(got[0], "<134>" + std::string(syslog_fmt_event(&ev, text, sizeof text)));
    EXPECT_EQ(got[0].find('\0'), std::string::npos);
}

TEST_F(Servers, DisabledInvalidAndOutOfBoundsRowsSendNothing)
{
    // Row 1 is made active before each case, so "status invalid" has a server to remove. A
    // disabled level still logs the server as added, and port 70000 falls back to 514.
    const struct {
        const char *name;
        int index;
        std::vector<std::pair<int, std::string>> pairs;
        const char *line;
    } cases[] = {
        {"level disabled", 1, row("2", "1"), "added syslog server"},
        {"status invalid", 1, row("1", "6"), "removed syslog server #1\n"},
        {"index out of bounds", 6, row("2", "6"), "Confused. Index 6 out of bounds!\n"},
        {"port out of range", 2, {{1108, "2"}, {1111, "70000"}, {1112, "6"}}, "added syslog server 0.0.0.0:514"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        set(1, row("2", "6"));
        set(c.index, c.pairs);
        EXPECT_TRUE(testlog::contains(c.line));
        if (c.index == 1) {
            // Severity 0 is the most urgent, so if even this is not sent, nothing is.
            event_record ev = event(USER, "m");
            logrelayd_log_event_real(&ev);
            EXPECT_TRUE(peer.take().empty());
        }
        // Empties the peer's queue and then frees slot 2, so that no case leaves anything for the
        // next.
        peer.take();
        set(2, {{1108, "1"}});
    }
}

TEST_F(Servers, IndexAndAddressTypeTagsAreIgnoredWithAWarning)
{
    auto pairs = row("2", "6");
    pairs.push_back({1107, "1"});
    pairs.push_back({1109, "1"});
    set(1, pairs);
    EXPECT_EQ(testlog::count("WARNING: tag 1107 ignored for SyslogServer_row!\n"), 1);
    EXPECT_EQ(testlog::count("WARNING: tag 1109 ignored for SyslogServer_row!\n"), 1);
    // The ignored tags do not spoil the row: its status is still taken.
    EXPECT_EQ(syslog_server_get(1).row.status, 2u);
}

TEST_F(Servers, StoredRowsAreWalkedAtStartUp)
{
    fake->csl_rows(TABLE_SYSLOG_SERVER, {{"3", row("2", "6")}});
    // SetUp already walked the table while it held no rows, so it is walked again now that row 3
    // is stored.
    syslog_servers_init(&env);
    syslog_server s = syslog_server_get(3);
    EXPECT_EQ(s.row.status, 2u);
    EXPECT_EQ(s.row.address, PEER_ADDRESS);
    EXPECT_EQ(s.threshold, 4);
    EXPECT_NE(syslog_server_get(1).row.status, 2u);
}

TEST_F(Servers, ChangeEventsSetASlotAndTheNvramLevel)
{
    location loc;
    locparse(&loc, TABLE_SYSLOG_SERVER, "2");
    xmlrpc_value *where = xmlrpc_build_loc(&env, &loc);
    xmlrpc_value *e = entry(row("2", "5"));
    event_record ev = event(LOG_EVENT, "");
    ev.subcode = 1;
    // V takes a reference of its own, so where and e stay usable for the events below and are
    // released once at the end.
    ev.xml_value =
        xmlrpc_build_value(&env, "{s:V,s:i,s:s,s:V}", "loc", where, "tag", 1108, "value", "2", "ent", e);
    EXPECT_EQ(log_event_callback(&ev, &env, nullptr), 0);
    // Level 5 less two is 3.
    EXPECT_EQ(syslog_server_get(2).threshold, 3);
    xmlrpc_DECREF(ev.xml_value);

    const struct {
        const char *value;
        int32_t level;
    } levels[] = {{"4", 4}, {"1", -1}, {"9", -1}};
    // The location still names the server row; only the tag, now 365, makes this a change of the
    // nvram level. "4" is taken as it is, "1" and "9" both give -1.
    for (const auto &l : levels) {
        SCOPED_TRACE(l.value);
        ev.xml_value = xmlrpc_build_value(&env, "{s:V,s:i,s:s,s:V}", "loc", where, "tag", 365, "value", l.value,
                                          "ent", e);
        EXPECT_EQ(log_event_callback(&ev, &env, nullptr), 0);
        EXPECT_EQ(logrelayd_nv_level(), l.level);
        xmlrpc_DECREF(ev.xml_value);
    }
    xmlrpc_DECREF(e);
    xmlrpc_DECREF(where);
}

}  // namespace
