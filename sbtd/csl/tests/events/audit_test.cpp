/*
 * Checks what reaches the event ring when log lines are written, settings change and clients post
 * events. Most tests note the ring's current stamp, make a change and read back only what came
 * after it, so earlier cases do not interfere. Audit lines name the client from the fixture's
 * credential, the daemon, or an unknown user. Secret settings must show as masks, both in audit
 * lines and in the structured events. Posted events go through check_posted_event, which refuses
 * or corrects fields, before queue_event stores them.
 */
#include "sbtd/csl/events.h"

#include "ring_helpers.h"

#include "libtagtree/location.h"
#include "libtagtree/tagtree.h"
#include "sbtd/csl/codes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

TEST_F(Ring, LogHookQueuesEachLineAndFillsTheCollector)
{
    sbuf collector;
    double before = current();
    // One call with two newlines becomes two events without their newlines, while the collector
    // keeps the text exactly as formatted.
    sbmlog(LOG_INFO, &collector, "first %d\nsecond\n", 1);
    EXPECT_STREQ(collector.buf, "first 1\nsecond\n");
    sbfree(&collector);
    Answer a;
    read_after(a, before);
    ASSERT_EQ(a.events.size(), 2u);
    EXPECT_EQ(a.events[0].message, "first 1");
    EXPECT_EQ(a.events[0].priority, LOG_INFO);
    EXPECT_EQ(a.events[0].ident, "sbtd");
    EXPECT_EQ(a.events[1].message, "second");
}

TEST_F(Ring, ALongLogLineIsCutTo255Characters)
{
    // The collector gets all 300 characters and only the ring's copy is cut. The single event
    // shows that the remaining 45 are dropped and not queued as a second one.
    std::string line(300, 'x');
    sbuf collector;
    sbmlog(LOG_NOTICE, &collector, "%s", line.c_str());
    EXPECT_EQ(std::string(collector.buf), line);
    sbfree(&collector);
    std::vector<std::string> got = messages_after(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], line.substr(0, 255));
}

// A value slot holding a text.
struct TextValue {
    std::string text;
    oid_value v = {};
    explicit TextValue(const char *t) : text(t)
    {
        // The value points into this object's own string, so a TextValue must stay where it was
        // built: a copy's value would still point at the text of the original.
        v.s_c.ptr = text.data();
        v.s_c.len = static_cast<uint32_t>(text.size());
    }
};

// Each case audits one change and compares the line queued for it. Committing an empty text reads
// as cleared, a restore names the default and not the value passed in, and a mere check queues
// nothing.
TEST_F(Ring, SettingChangesAreAuditedWithSecretsMasked)
{
    location slot;
    ASSERT_EQ(locparse(&slot, TABLE_SLOT, "1.3"), 0);
    TextValue secret("hunter2"), contact("Ops Desk"), empty("");
    oid_value restart = {}, below_zero = {};
    restart.u32 = 2;
    // Stored through the signed member although the column is unsigned. Printed as unsigned, -5000
    // would come out as 4294962296.
    below_zero.i32 = -5000;
    struct Case {
        const char *name;
        bool credential;
        const location *loc;
        uint32_t tag;
        const oid_value *value;
        int set_op;
        const char *line;  // none: nothing audited
    } cases[] = {
        {"root password", true, &system_location, 768, &secret.v, SET_OP_COMMIT,
         "System: cli user bob set tqsTorvSysRootPassword to [password hidden]"},
        {"no credential", false, &system_location, 768, &secret.v, SET_OP_COMMIT,
         "System: *unknown app* user *unknown user* set tqsTorvSysRootPassword to [password hidden]"},
        {"user password", true, &system_location, 819, &secret.v, SET_OP_COMMIT,
         "System: cli user bob set tqsUserPassword to [password hidden]"},
        {"aaa secret", true, &system_location, 808, &secret.v, SET_OP_COMMIT,
         "System: cli user bob set tqsRemoteAAAServerSecret to [secret hidden]"},
        {"trap community", true, &system_location, 155, &secret.v, SET_OP_COMMIT, nullptr},
        {"plain text", true, &system_location, 4, &contact.v, SET_OP_COMMIT,
         "System: cli user bob set sysContact to Ops Desk"},
        {"cleared", true, &system_location, 4, &empty.v, SET_OP_COMMIT, "System: cli user bob cleared sysContact"},
        {"restored", true, &slot, 4, &contact.v, SET_OP_RESTORE_DEFAULT,
         "1.3: cli user bob restored sysContact to its default setting"},
        {"a check is not audited", true, &system_location, 4, &contact.v, SET_OP_CHECK, ""},
        {"enumeration", true, &system_location, 48, &restart, SET_OP_COMMIT, nullptr},
        {"negative threshold of an unsigned column", true, &slot, 878, &below_zero, SET_OP_COMMIT,
         "1.3: cli user bob set tqsOsaChannelRxPowerMax to -5000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every pass, because the flag keeps its value from the case before.
        have_credential.store(c.credential);
        double before = current();
        audit_csl(c.loc, c.tag, c.value, c.set_op);
        std::vector<std::string> got = messages_after(before);
        // An empty line means that no event may appear. A null line means one event whose wording
        // is left open but which must not contain the secret.
        if (c.line && !c.line[0]) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        // Fatal, because got[0] is read next.
        ASSERT_EQ(got.size(), 1u);
        if (c.line)
            EXPECT_EQ(got[0], c.line);
        else
            EXPECT_EQ(got[0].find(secret.text), std::string::npos) << got[0];
        // messages_after returns texts only, so the event is read a second time as a full record
        // to check its priority.
        Answer a;
        read_after(a, before);
        EXPECT_EQ(a.events[0].priority, FAC_AUDIT | LOG_INFO);
    }
}

// A change the poller makes for no client (a zone source set back to what
// the chips carry) is the daemon's, not an unknown user's.
TEST_F(Ring, ThePollersOwnChangesAreAuditedAsTheDaemons)
{
    location port;
    ASSERT_EQ(locparse(&port, TABLE_PORT, "1.2.4"), 0);
    oid_value source = {};
    source.i32 = 102001;
    // Neither call below has a credential, so the audit_as_daemon scope alone makes the difference
    // between the two lines.
    have_credential.store(false);
    const double before = current();
    {
        // Takes effect from its construction to the end of the block. The same change made after
        // the block is an unknown user's again, which shows that the mark does not outlast the
        // scope.
        audit_as_daemon daemon;
        audit_csl(&port, 348, &source, SET_OP_COMMIT);
    }
    audit_csl(&port, 348, &source, SET_OP_COMMIT);
    std::vector<std::string> got = messages_after(before);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "1.2.4: sbtd set tqsTorvPortZoneIfIndexAdmin to 102001");
    EXPECT_EQ(got[1], "1.2.4: *unknown app* user *unknown user* set tqsTorvPortZoneIfIndexAdmin to 102001");
}

TEST_F(Ring, ASecretSettingsEventHoldsNoClearText)
{
    const uint32_t secret_tags[] = {149, 150, 155, 768, 808, 819};
    for (uint32_t tag : secret_tags) {
        SCOPED_TRACE(tag);
        double before = current();
        // The clear text goes in here. Both places that could carry it out, the message and the
        // value member, must hold the tag's mask instead.
        ASSERT_EQ(queue_csl_event(&system_location, tag, "hunter2", nullptr), 0);
        Answer a;
        // Reads with EVENTS_WITH_CONFIG, as the structured value is examined below and not just
        // the message.
        read_after(a, before, ALL_SEVERITIES, 10, EVENTS_WITH_CONFIG);
        ASSERT_EQ(a.events.size(), 1u);
        const Ev &e = a.events[0];
        EXPECT_EQ(e.priority, FAC_EVNT | LOG_INFO);
        EXPECT_EQ(e.subcode, EVENT_SUBCODE_CSL);
        EXPECT_EQ(e.message, std::string("CSL: Set ") + get_enum_name(tag) + ": " + csl_secret_mask(tag));
        ASSERT_NE(e.value, nullptr);
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        int got_tag = 0;
        const char *value = nullptr;
        // Members are picked by name and the star lets others be present. The string is borrowed
        // from e.value, so it is not freed here.
        xmlrpc_parse_value(&env, e.value, "{s:i,s:s,*}", "tag", &got_tag, "value", &value);
        // Stops before the results are compared, since a failed parse need not have filled them.
        ASSERT_FALSE(env.fault_occurred);
        EXPECT_EQ(got_tag, static_cast<int>(tag));
        EXPECT_STREQ(value, csl_secret_mask(tag));
        xmlrpc_env_clean(&env);
    }
}

TEST_F(Ring, APlainSettingsEventCarriesItsValueLocationAndArray)
{
    // No array is passed, so the event must describe an empty one: a kind of "" and revision 0.
    ASSERT_EQ(queue_csl_event(&system_location, 4, "Ops Desk", nullptr), 0);
    Answer a;
    read_after(a, 0, ALL_SEVERITIES, 10, EVENTS_WITH_CONFIG);
    ASSERT_EQ(a.events.size(), 1u);
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    const char *value = nullptr, *kind = nullptr, *model = nullptr;
    // Starts at -1, so the 0 expected later has to come from the event.
    int tag = 0, revision = -1;
    xmlrpc_value *loc = nullptr;
    // The inner parentheses take two strings, a number and a nested array of any content. The
    // location arrives as a borrowed value, which is why it is not released.
    xmlrpc_parse_value(&env, a.events[0].value, "{s:i,s:s,s:V,s:(ssi(*)),*}", "tag", &tag, "value", &value, "loc",
                       &loc, "ent", &kind, &model, &revision);
    ASSERT_FALSE(env.fault_occurred) << env.fault_string;
    EXPECT_EQ(tag, 4);
    EXPECT_STREQ(value, "Ops Desk");
    EXPECT_STREQ(kind, "");
    EXPECT_EQ(revision, 0);
    location back;
    // Turning the value back into a location and comparing it checks the round trip, not just that
    // the member exists.
    xmlrpc_parse_loc(&env, loc, &back);
    EXPECT_FALSE(env.fault_occurred);
    EXPECT_EQ(loccmp(&back, &system_location), 0);
    xmlrpc_env_clean(&env);
}

TEST_F(Ring, PostedEventsAreCheckedBeforeTheyAreQueued)
{
    xmlrpc_env build;
    xmlrpc_env_init(&build);
    // Priorities pack the facility above three severity bits: 24 << 3 | LOG_INFO is 198, and 1023
    // is the largest accepted. A structured value is refused on a plain event but accepted on a
    // trap or configuration event. A bad time stamp does not refuse the event; it is replaced by
    // 0.
    struct Case {
        const char *name;
        const char *ident;
        int priority;
        bool value;
        bool accepted;
        // Cases that name no time stamp use this valid one and expect it back unchanged.
        double timestamp = 1700000000.5;
        double stamped = 1700000000.5;
    } cases[] = {
        {"no ident", nullptr, LOG_INFO, false, false},
        {"empty ident, as the relay passes it", "", LOG_INFO, false, true},
        {"negative priority", "poster", -1, false, false},
        {"facility 24, as the relay passes it", "poster", 24 << 3 | LOG_INFO, false, true},
        {"highest priority the relay passes", "poster", 1023, false, true},
        {"priority beyond the relay's", "poster", 1024, false, false},
        {"value on a plain event", "poster", LOG_INFO, true, false},
        {"value on a trap", "poster", FAC_TRAP | LOG_INFO, true, true},
        {"value on a configuration event", "poster", FAC_EVNT | LOG_INFO, true, true},
        {"plain event", "poster", LOG_INFO, false, true},
        {"NaN time stamp", "poster", LOG_INFO, false, true, NAN, 0},
        {"negative time stamp", "poster", LOG_INFO, false, true, -1, 0},
        {"time stamp beyond the clock", "poster", LOG_INFO, false, true, 1e300, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        event_record ev = {};
        ev.ident = c.ident;
        ev.priority = c.priority;
        ev.timestamp = c.timestamp;
        // The whole array is filled, so the 255 characters measured after the check prove that a
        // terminator was put at the end.
        memset(ev.message, 'm', sizeof ev.message);  // no terminator from the client
        memcpy(ev.message, c.name, strlen(c.name));  // and no repeat of the last case
        if (c.value)
            ev.xml_value = xmlrpc_build_value(&build, "(i)", 7);
        // A new environment for each case, since a fault raised by one would otherwise still be
        // set in the next.
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        int rc = check_posted_event(&env, &ev);
        EXPECT_EQ(rc == 0, c.accepted);
        // The return code and the fault must agree: a refusal always carries a fault, and an
        // accepted event never does.
        EXPECT_EQ(env.fault_occurred != 0, !c.accepted);
        xmlrpc_env_clean(&env);
        if (rc == 0) {
            EXPECT_EQ(strlen(ev.message), 255u);
            // The record started with pid 0, so -1 is the check's own doing.
            EXPECT_EQ(ev.pid, -1);
            EXPECT_EQ(ev.timestamp, c.stamped);
            double before = current();
            EXPECT_EQ(queue_event(&ev), 0);
            // The case with priority 1023 has severity 7, which is LOG_DEBUG: queue_event still
            // answers 0, but the ring need not move.
            if ((c.priority & 7) != LOG_DEBUG) {  // debug events stay out
                EXPECT_GT(current(), before);
            }
        } else if (ev.xml_value) {
            // A refused event is never queued, so the reference made above is released here. For
            // an accepted event it goes along with queue_event.
            xmlrpc_DECREF(ev.xml_value);
        }
    }
    xmlrpc_env_clean(&build);
}

}  // namespace
