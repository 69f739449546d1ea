/*
 * Checks the per-thread last-failure text and its age, the SNMP enumeration texts, the OID arc
 * test, session origin lookup and the simulated garp. The failure tests share state through the
 * calling thread, so the ones that leave a text or a start time on the main thread end with
 * SysErrFini, and time moves only through a manual clock. The session tests feed process stat
 * lines straight to the parser, which either settles on an origin or hands back a parent to look
 * at next.
 */
#include "sbtd/csl/sys_helpers.h"

#include "sbtd/csl/session_stat.h"

#include "libhearth/env.h"
#include "libtagtree/tagtree.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Makes a writable heap copy for SysLastSetFailureSet. The tests never free one themselves:
// ownership goes with the call.
char *dup(const char *text)
{
    return strdup(text);
}

TEST(LastSetFailure, UptimeCountsHundredthsFromTheLastChange)
{
    testclock::manual clk;
    clk.advance_ms(700);  // the microseconds wrap below: exercises the C division
    SysLastSetFailureSet(dup("speed refused \n\t "));
    EXPECT_STREQ(SysLastSetFailureGet(), "speed refused");
    clk.advance_ms(1500);
    EXPECT_EQ(SysErrUptimeGet(), 150);
    // The microsecond difference (-490001) is divided as C divides, toward
    // zero, before the seconds are added.
    clk.advance_ns(9999999);
    // From 0.700000 s to 2.209999 s: two seconds give 200 and -490001 / 10000 gives -49, hence
    // 151. Rounding down would give -50 and 150.
    EXPECT_EQ(SysErrUptimeGet(), 151);

    // Init restarts the age but keeps the text; Fini below drops the text. A null text and an
    // empty one stay distinct.
    SysErrInit();
    EXPECT_EQ(SysErrUptimeGet(), 0);
    EXPECT_STREQ(SysLastSetFailureGet(), "speed refused");
    SysLastSetFailureSet(nullptr);
    EXPECT_EQ(SysLastSetFailureGet(), nullptr);
    SysLastSetFailureSet(dup(""));
    EXPECT_STREQ(SysLastSetFailureGet(), "");
    SysErrFini();
    EXPECT_EQ(SysLastSetFailureGet(), nullptr);
}

TEST(LastSetFailure, AThreadWithoutInitCountsFromItsFirstUse)
{
    testclock::manual clk;
    int32_t first = -1, later = -1;
    std::thread t([&] {
        first = SysErrUptimeGet();
        clk.advance_ms(1500);
        later = SysErrUptimeGet();
    });
    // The join orders the worker's writes to first and later before the reads below.
    t.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(later, 150);
}

TEST(LastSetFailure, AnAgeBeyondThirtyTwoBitsStaysAtTheLargest)
{
    testclock::manual clk;
    SysLastSetFailureSet(dup("old"));
    // 300 days are 2592000000 hundredths, above INT32_MAX (2147483647), so the age is clamped
    // instead of wrapping negative. The int64_t keeps the product itself from overflowing int.
    clk.advance_ms(int64_t{300} * 86400 * 1000);
    EXPECT_EQ(SysErrUptimeGet(), INT32_MAX);
    SysErrFini();
}

TEST(LastSetFailure, EachThreadKeepsItsOwn)
{
    SysLastSetFailureSet(dup("main"));
    std::string seen_before, seen_after;
    std::thread t([&] {
        // A std::string must not be built from a null pointer, and null is what a thread without a
        // failure gets.
        seen_before = SysLastSetFailureGet() ? SysLastSetFailureGet() : "(none)";
        SysLastSetFailureSet(dup("worker"));
        seen_after = SysLastSetFailureGet();
    });  // the worker's text is freed when it ends
    t.join();
    EXPECT_EQ(seen_before, "(none)");
    EXPECT_EQ(seen_after, "worker");
    EXPECT_STREQ(SysLastSetFailureGet(), "main");
    SysErrFini();
}

TEST(SnmpConventions, Texts)
{
    struct Case {
        int value;
        const char *row_status, *storage_type;
    } cases[] = {
        {0, "unknown", "unknown"},       {1, "active", "other"},
        {2, "notInService", "volatile"}, {3, "notReady", "nonVolatile"},
        {4, "createAndGo", "permanent"}, {5, "createAndWait", "readOnly"},
        {6, "destroy", "unknown"},       {7, "unknown", "unknown"},
        {-1, "unknown", "unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(row_status_str(c.value), c.row_status);
        EXPECT_STREQ(storage_type_str(c.value), c.storage_type);
    }
}

// The arc has eight components and matches as a prefix: the arc itself and longer OIDs below it
// give 1, while a different eighth component or a shorter OID gives 0.
TEST(SnmpConventions, SystemMibArc)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> subids;
        int want;
    } cases[] = {
        {"below the arc", {1, 3, 6, 1, 4, 1, 32473, 200, 2, 1}, 1},
        {"the arc itself", {1, 3, 6, 1, 4, 1, 32473, 200}, 1},
        {"a sibling arc", {1, 3, 6, 1, 4, 1, 32473, 201}, 0},
        {"seven components", {1, 3, 6, 1, 4, 1, 32473}, 0},
        {"empty", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MIB_OID oid = {};
        std::copy(c.subids.begin(), c.subids.end(), oid.subids);
        oid.len = static_cast<uint32_t>(c.subids.size());
        EXPECT_EQ(is_tqs_torv(&oid), c.want);
    }
}

TEST(SessionVia, AnUnreadableProcessIsUnknown)
{
    EXPECT_EQ(ui_session_via(-5), SESSION_VIA_UNKNOWN);
    EXPECT_EQ(ui_session_via_str(-5), nullptr);
}

TEST(SessionVia, OriginNamesComeFromTheEnumeration)
{
    const char *names[] = {"console", "ssh", "telnet", "api", "snmp", "gui"};
    // Indexing with v - 1 relies on the origins being numbered consecutively from 1, in the order
    // of names.
    for (uint32_t v = SESSION_VIA_CONSOLE; v <= SESSION_VIA_GUI; v++)
        EXPECT_STREQ(convert_enum(TAG_SESSION_VIA, v, ENUM_TEXT_ALIAS), names[v - 1]);
}

TEST(Garp, SimulationSendsNothing)
{
    // An assertion, not an expectation: outside simulation the test stops here, before garp is
    // called.
    ASSERT_TRUE(is_simulation());
    testlog::clear();
    EXPECT_EQ(garp("eth0"), 0);
    EXPECT_TRUE(testlog::contains("Simulation: Ignoring garp eth0\n"));
}

}  // namespace

namespace {

// A result of -1 means undecided, with ppid set to the process to try next; in the other cases
// ppid stays 0. In "77 (x) S 1 1) S 42 77" stopping at the first parenthesis would read parent 1
// and answer console, while the last one gives parent 42.
TEST(SessionVia, StatLinesAreReadWithTheNameUpToTheLastParenthesis)
{
    struct Case {
        const char *name;
        const char *line;
        int want;
        pid_t ppid;
        const char *log;
    } cases[] = {
        {"daemon", "1234 (sshd) S 1 1234", SESSION_VIA_SSH, 0, nullptr},
        {"telnet", "9 (in.telnetd) S 1 9", SESSION_VIA_TELNET, 0, nullptr},
        {"child of a process", "77 (bash) S 42 77", -1, 42, nullptr},
        {"name with blanks and parentheses", "77 (x) S 1 1) S 42 77", -1, 42, nullptr},
        {"child of process 1", "77 (bash) S 1 77", SESSION_VIA_CONSOLE, 0, nullptr},
        {"child of process 0", "2 (kthreadd) S 0 0", SESSION_VIA_CONSOLE, 0, nullptr},
        {"empty", "", SESSION_VIA_UNKNOWN, 0, "ui_session_via: pid strtok failed"},
        {"no pid", "(sshd) S 1", SESSION_VIA_UNKNOWN, 0, "ui_session_via: pid strtok failed"},
        {"name cut short", "77 (a-very-long-na", SESSION_VIA_UNKNOWN, 0, "ui_session_via: exe strtok failed"},
        {"no parent", "77 (bash) S", SESSION_VIA_UNKNOWN, 0, "ui_session_via: ppid strtok failed"},
        {"no state", "77 (bash)", SESSION_VIA_UNKNOWN, 0, "ui_session_via: ppid strtok failed"},
        {"parent out of range", "77 (bash) S 99999999999999999999", SESSION_VIA_UNKNOWN, 0,
         "ui_session_via: ppid strtok failed"},
        {"negative parent", "77 (bash) S -5", SESSION_VIA_UNKNOWN, 0, "ui_session_via: ppid strtok failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The parser takes a writable buffer, so each case works on its own copy of the literal.
        std::string line = c.line;
        pid_t ppid = 0;
        testlog::clear();
        EXPECT_EQ(session_stat_parse(line.data(), &ppid), c.want);
        EXPECT_EQ(ppid, c.ppid);
        if (c.log) {
            EXPECT_TRUE(testlog::contains(c.log));
        } else {
            EXPECT_TRUE(testlog::lines().empty());
        }
    }
}

}  // namespace
