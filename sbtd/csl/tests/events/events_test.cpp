/*
 * Drives the event ring from both ends: the tests store events through the logger, queue_event,
 * queue_csl_event and auditf, then read them back with get_events_after. Stored events are
 * numbered by cookies that count up from 1, and a reader passes the last cookie it has seen to get
 * what follows. The ring, its debug and dump switches and the audit switch belong to the whole
 * process, so the Ring fixture resets them before each test. Tests about time put a manual clock
 * in place before they queue or read, and those about waiting add a second thread.
 */
#include "sbtd/csl/events.h"

#include "ring_helpers.h"

#include "libhearth/hearth.h"
#include "libtagtree/location.h"
#include "libwirecall/xmlrpc.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/nvlog.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The caller's credential, as the RPC method groups will give it; tests
// switch it on and off.
std::atomic<bool> have_credential{false};

int get_user_credential(user_credential *cred)
{
    // Without a credential the caller's struct stays untouched and -1 is returned; auditf then
    // writes "*unknown app*" and "*unknown user*" in its line.
    if (!have_credential.load())
        return -1;
    *cred = {"cli", "bob", 2, 0};
    return 0;
}

namespace {

TEST_F(Ring, CookiesCountStoredEvents)
{
    // Cookie 0 means nothing is stored yet, so reading after 0 asks for the whole ring.
    EXPECT_EQ(current(), 0);
    sbmlog(LOG_WARNING, nullptr, "first\n");
    EXPECT_EQ(current(), 1);
    Answer a;
    read_after(a, 0);
    ASSERT_EQ(a.events.size(), 1u);
    EXPECT_EQ(a.events[0].cookie, 1);
    EXPECT_EQ(a.events[0].message, "first");  // trailing white space goes
    EXPECT_EQ(a.events[0].priority, LOG_WARNING);
    EXPECT_EQ(a.events[0].ident, "sbtd");
    EXPECT_EQ(a.events[0].pid, getpid());
}

TEST_F(Ring, TheRingKeepsTheNewest2048)
{
    // One event more than there are slots pushes out cookie 1. The number in each text keeps
    // neighbours different; equal texts would be collapsed as repeats and take no slot.
    for (int i = 1; i <= EVENT_RING_SLOTS + 1; i++)
        ASSERT_EQ(queue_plain(LOG_NOTICE, ("event " + std::to_string(i)).c_str()), 0);
    // The whole ring takes several replies: each batch fits one message.
    std::vector<double> cookies;
    int batches = 0;
    for (;;) {
        Answer a;
        // Each round goes on from the last cookie received, and an empty answer ends the loop.
        read_after(a, cookies.empty() ? 0 : cookies.back());
        if (a.events.empty())
            break;
        batches++;
        for (const Ev &e : a.events)
            cookies.push_back(e.cookie);
    }
    EXPECT_GT(batches, 1);
    ASSERT_EQ(cookies.size(), static_cast<size_t>(EVENT_RING_SLOTS));
    // Index 0 must hold cookie 2, the oldest survivor, and the last index EVENT_RING_SLOTS + 1,
    // with no gap where two batches meet.
    for (size_t i = 0; i < cookies.size(); i++)
        ASSERT_EQ(cookies[i], static_cast<double>(i + 2));
    int size, count, capacity;
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    sizeof_events(&env, &size, &count, &capacity);
    EXPECT_EQ(count, EVENT_RING_SLOTS);
    EXPECT_EQ(capacity, EVENT_RING_SLOTS);
    EXPECT_GT(size, 0);
    xmlrpc_env_clean(&env);
}

TEST_F(Ring, RepeatsAreCollapsedAndReported)
{
    // The steps build on each other, so their order matters. "fan slow" comes three times: the
    // first is stored, the next two are only counted, and "fan ok" then brings out the count of 2
    // ahead of itself. The priority is part of the comparison, so the same text at LOG_ERR is a
    // new event.
    struct Step {
        const char *name;
        int priority;
        const char *text;
        std::vector<std::string> stored;  // new messages after the step
    } steps[] = {
        {"first warning", LOG_WARNING, "fan slow", {"fan slow"}},
        {"repeat", LOG_WARNING, "fan slow", {}},
        {"repeat again", LOG_WARNING, "fan slow", {}},
        {"another line", LOG_WARNING, "fan ok", {"last message repeated 2 times", "fan ok"}},
        {"same text at another level", LOG_ERR, "fan ok", {"fan ok"}},
        {"one repeat", LOG_ERR, "fan ok", {}},
        {"ends the single repeat", LOG_INFO, "done", {"last message repeated 1 time", "done"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        double before = current();
        queue_plain(s.priority, s.text);
        EXPECT_EQ(messages_after(before), s.stored);
    }
}

TEST_F(Ring, APendingRepeatIsFlushedByAReadAfterTenSeconds)
{
    testclock::manual clk;
    queue_plain(LOG_WARNING, "link flaps");
    queue_plain(LOG_WARNING, "link flaps");
    // Taken after the repeat, so the first "link flaps" is already behind this cookie and only the
    // repeat line can show up.
    double before = current();
    clk.advance_ms(10000);
    // At exactly 10 seconds the repeat is still held back, and this read must not lose the count;
    // the read at 11 seconds reports it.
    EXPECT_EQ(messages_after(before), std::vector<std::string>{});
    clk.advance_ms(1000);
    EXPECT_EQ(messages_after(before), std::vector<std::string>{"last message repeated 1 time"});
}

TEST_F(Ring, LinesBecomeEventsOfTheirOwn)
{
    double before = current();
    // Three line ends give only two events: the "\r" goes as trailing white space and the blank
    // line stores nothing.
    sbmlog(LOG_INFO, nullptr, "one\r\n\ntwo\n");
    Answer a;
    read_after(a, before);
    ASSERT_EQ(a.events.size(), 2u);
    EXPECT_EQ(a.events[0].message, "one");  // the queue drops the hook's line end again
    EXPECT_EQ(a.events[1].message, "two");
    EXPECT_EQ(a.events[1].cookie, a.events[0].cookie + 1);
}

TEST_F(Ring, StoredLinesAtWarningOrWorseFeedTheRunningLog)
{
    // The fixture does not clear the running log, so the test empties it itself, before counting
    // rows and again at the end.
    clearRunningLog();
    sbmlog(LOG_ERR, nullptr, "first\nsecond\n");
    sbmlog(LOG_INFO, nullptr, "below the level\n");
    // The two lines of the LOG_ERR message make a row each, while the LOG_INFO line adds none.
    ASSERT_EQ(2, getRunningLogSize());
    log_message_row row;
    ASSERT_EQ(0, getRunningLogRow(2, 0, &row));
    EXPECT_STREQ("second", row.string);
    EXPECT_STREQ("err", row.severity);
    EXPECT_EQ(static_cast<int32_t>(getpid()), row.session);
    clearRunningLog();
}

TEST_F(Ring, ATrapOfTwoLinesKeepsOnlyItsFirst)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    event_record ev = {};
    ev.priority = FAC_TRAP | LOG_WARNING;
    ev.ident = "sbtd";
    snprintf(ev.message, sizeof ev.message, "Port 1.2.3 Link Down\nsecond line");
    // The attached value is what sets this event apart from a plain two-line message: a value
    // belongs to one event, so the text is not split into two.
    ev.xml_value = xmlrpc_build_value(&env, "(s)", "1.3.6.1");
    double before = current();
    EXPECT_EQ(queue_event(&ev), 0);
    Answer a;
    read_after(a, before);
    // At least two, since the complaint about the extra line may be followed by further events;
    // the loop below checks that none of them is the dropped line itself.
    ASSERT_GE(a.events.size(), 2u);
    EXPECT_EQ(a.events[0].message, "Port 1.2.3 Link Down");
    EXPECT_NE(a.events[0].value, nullptr);
    EXPECT_EQ(a.events[1].message, "Event contained multiple lines and an xml_value:");
    for (const Ev &e : a.events)
        EXPECT_NE(e.message, "second line");
    xmlrpc_env_clean(&env);
}

TEST_F(Ring, DebugEventsStayOutUnlessLetIn)
{
    queue_plain(LOG_DEBUG, "noise");
    // A filtered event uses up no cookie.
    EXPECT_EQ(current(), 0);
    set_debug_messages(1);
    // Switching debug on stores an event of its own, which takes cookie 1; the "noise" let in
    // after it takes cookie 2.
    EXPECT_EQ(messages_after(0), std::vector<std::string>{"enabled debug messages."});
    queue_plain(LOG_DEBUG, "noise");
    EXPECT_EQ(current(), 2);
    set_debug_messages(0);
    set_dumping_events(1);  // events dumped are all kept
    queue_plain(LOG_DEBUG, "kept while dumping");
    set_dumping_events(0);
    // Only the last message is looked at, so an event stored by the switches before it would not
    // matter.
    EXPECT_EQ(messages_after(2).back(), "kept while dumping");
}

TEST_F(Ring, ReadersChooseConfigurationAndAuditEvents)
{
    queue_plain(LOG_WARNING, "plain");
    queue_csl_event(&system_location, 4, "Bob", nullptr);
    // No credential is set in this test, hence the unknown app and user in the expected text.
    auditf(&system_location, "did %s", "something");
    queue_plain(LOG_ERR, "severe");

    // All cases read the same four stored events, so the differences come from the reader's flags,
    // the audit switch and the severity limit alone. In the last case LOG_ERR keeps out "plain", a
    // warning, yet the setting still comes through.
    struct Case {
        const char *name;
        int flags;
        int audit_on;
        int max_severity;
        std::vector<std::string> want;
    } cases[] = {
        {"plain reader", 0, 0, ALL_SEVERITIES, {"plain", "severe"}},
        {"with configuration", EVENTS_WITH_CONFIG, 0, ALL_SEVERITIES, {"plain", "CSL: Set sysContact: Bob", "severe"}},
        {"audit asked for", EVENTS_WITH_AUDIT, 0, ALL_SEVERITIES,
         {"plain", "System: *unknown app* user *unknown user* did something", "severe"}},
        {"audit switched on", 0, 1, ALL_SEVERITIES,
         {"plain", "System: *unknown app* user *unknown user* did something", "severe"}},
        {"errors only", EVENTS_WITH_CONFIG, 0, LOG_ERR, {"CSL: Set sysContact: Bob", "severe"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The audit event was stored while this switch was 0 and still appears once it is 1, so
        // the switch counts at reading time, not at storing time.
        enable_audit.store(c.audit_on);
        Answer a;
        read_after(a, 0, c.max_severity, 4096, c.flags);
        std::vector<std::string> got;
        for (const Ev &e : a.events)
            got.push_back(e.message);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(Ring, CountsCookiesAndTimeoutsFromClientsAreSafe)
{
    for (int i = 1; i <= 5; i++)
        queue_plain(LOG_NOTICE, ("n" + std::to_string(i)).c_str());
    // Five events with cookies 1 to 5 are stored. A count below 1 is raised to 1, and a NaN or
    // negative cookie reads from the start. Cookie 3 leaves events 4 and 5. A cookie past the
    // newest finds nothing, and with a negative timeout the call must come back at once instead of
    // waiting.
    struct Case {
        const char *name;
        double cookie;
        int count;
        int timeout;
        size_t want;
    } cases[] = {
        {"count 0 gives one", 0, 0, 0, 1},
        {"negative count gives one", 0, -5, 0, 1},
        {"huge count", 0, 0x7FFFFFFF, 0, 5},
        {"NaN cookie reads as 0", NAN, 10, 0, 5},
        {"negative cookie", -3, 10, 0, 5},
        {"cookie beyond the newest, negative timeout", 1e12, 10, -1000, 0},
        {"after the third", 3, 10, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Answer a;
        read_after(a, c.cookie, ALL_SEVERITIES, c.count, ALL_FLAGS, c.timeout);
        EXPECT_EQ(a.events.size(), c.want);
    }
}

TEST_F(Ring, CookieForOffsetNamesTheNewestEvents)
{
    // Odd numbers are errors and are stored; even ones are debug events, which the filter drops
    // without using a cookie.
    for (int i = 1; i <= 6; i++)
        queue_plain(i % 2 ? LOG_ERR : LOG_DEBUG, ("n" + std::to_string(i)).c_str());  // debug ones dropped
    queue_csl_event(&system_location, 4, "x", nullptr);
    for (int i = 7; i <= 9; i++)
        queue_plain(LOG_WARNING, ("n" + std::to_string(i)).c_str());
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    // Gives the cookie to read after so that the n newest events within the severity follow. The
    // start value -1 is no cookie, so a failed parse cannot pass for a result.
    auto offset = [&](int max_severity, int n) {
        xmlrpc_value *v = get_cookie_for_offset(&env, max_severity, n);
        double d = -1;
        xmlrpc_parse_value(&env, v, "d", &d);
        xmlrpc_DECREF(v);
        return d;
    };
    // Cookies: n1 1, n3 2, n5 3, the setting 4, n7 5, n8 6, n9 7.
    EXPECT_EQ(offset(ALL_SEVERITIES, 2), 5);
    EXPECT_EQ(offset(ALL_SEVERITIES, 4), 2);  // the setting does not count
    EXPECT_EQ(offset(LOG_ERR, 2), 1);
    // An offset of 0 acts as 1: the newest error is n5 with cookie 3, which gives 2.
    EXPECT_EQ(offset(LOG_ERR, 0), 2);
    // With no event severe enough the answer is 0, the start of the ring.
    EXPECT_EQ(offset(LOG_CRIT, 1), 0);
    EXPECT_FALSE(env.fault_occurred);
    xmlrpc_env_clean(&env);
}

TEST_F(Ring, ALongPollReturnsWhenAnEventArrives)
{
    // Must be read before the writer starts; taken later, the cookie could already cover the event
    // and the read would wait out its minute.
    double before = current();
    std::thread writer([] {
        // The reader may or may not be waiting yet; either way it gets the event.
        queue_plain(LOG_WARNING, "wake up");
    });
    Answer a;
    read_after(a, before, ALL_SEVERITIES, 10, ALL_FLAGS, 60000);
    // Joined before the first ASSERT in this body, because a failing ASSERT returns and destroying
    // a joinable std::thread ends the program.
    writer.join();
    ASSERT_EQ(a.events.size(), 1u);
    EXPECT_EQ(a.events[0].message, "wake up");
}

TEST_F(Ring, ALongPollEndsAtItsDeadline)
{
    testclock::manual clk;
    std::atomic<bool> done{false};
    // A value that no correct read gives, so a reader that never stored its result cannot pass for
    // an empty answer.
    size_t got = 99;
    std::thread reader([&] {
        Answer a;
        read_after(a, current(), ALL_SEVERITIES, 10, 0, 5000);
        got = a.events.size();
        done = true;
    });
    // The reader has to be blocked before the next steps. The setting then gets a cookie newer
    // than the reader's, so only the flags keep it out of the answer, and the clock moves only
    // once the deadline has been set.
    ASSERT_TRUE(clk.until_waiting());
    queue_csl_event(&system_location, 4, "unseen by flags 0", nullptr);
    clk.advance_ms(5000);
    reader.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(got, 0u);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// A cancelled thread unwinds past frames whose stack redzones stay
// poisoned. The sanitizer clears them before the unwinding goes on, but
// first reads its signal stack through its own sigaltstack interceptor,
// which trips on that stale poison and stops the program describing it.
extern "C" const char *__asan_default_suppressions()
{
    // The runtime finds this function by its C name, which is why it stands outside the unnamed
    // namespaces. The entry silences reports raised in the sigaltstack interceptor only.
    return "interceptor_name:sigaltstack\n";
}
#endif

namespace {

// The two flags fix the order: the reader turns cancellation off and reports ready, the test sends
// the cancel, and only then does the reader turn cancellation on again.
std::atomic<bool> reader_ready{false};
std::atomic<bool> cancel_sent{false};

// The cancel is made pending before the reader reaches its wait, so the
// wait, its first cancellation point, acts on it at once: the unwinding then
// starts in the reader's own frames. A cancel that interrupts a blocked
// system call unwinds from the cancellation signal's frame instead, which
// qemu-user's signal frames do not allow (the unwinder aborts).
void *cancelled_reader(void *)
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    reader_ready = true;
    while (!cancel_sent)
        sched_yield();
    // Cancellation is deferred by default, so the pending request is not acted on here but at the
    // next cancellation point.
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    // The cookie lies far past the newest event, so nothing can be ready and the call has to enter
    // its wait.
    xmlrpc_value *v = get_events_after(&env, 1e12, ALL_SEVERITIES, 10, 0, 600000);
    if (v)
        xmlrpc_DECREF(v);
    // Reached only if the cancel did not take effect; the test then sees a null result instead of
    // PTHREAD_CANCELED.
    return nullptr;
}

TEST_F(Ring, AReaderCancelledInItsWaitLeavesTheRingUsable)
{
    // Set again here because the flags outlive the test, and a repeated run in the same process
    // would otherwise skip the handshake.
    reader_ready = false;
    cancel_sent = false;
    pthread_t reader;
    ASSERT_EQ(pthread_create(&reader, nullptr, cancelled_reader, nullptr), 0);
    while (!reader_ready)
        sched_yield();
    ASSERT_EQ(pthread_cancel(reader), 0);
    cancel_sent = true;
    void *result = nullptr;
    ASSERT_EQ(pthread_join(reader, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_EQ(queue_plain(LOG_WARNING, "after the cancel"), 0);  // would hang on a held mutex
    EXPECT_EQ(messages_after(0), std::vector<std::string>{"after the cancel"});
}

}  // namespace
