// The events thread against the fake sbtd, stepped by the manual clock, and
// the one-shot readers.
#include "tempdir.h"
#include "testclock.h"
#include "tool_fixture.h"

#include <pthread.h>
#include <sched.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// A thread cancelled in a system call unwinds from the cancellation signal's
// frame, past frames whose stack redzones stay poisoned.  The sanitizer
// clears them before the unwinding resumes, but first reads its signal
// stack through its own sigaltstack interceptor, which trips on that stale
// poison and stops the program while describing it.
extern "C" const char *__asan_default_suppressions()
{
    return "interceptor_name:sigaltstack\n";
}
#endif

namespace {

using tooltest::Tool;

constexpr int WAIT_MS = 20000;  // the long poll; new events end it early

struct Delivered {
    double cookie;
    int priority;
    int pid;
    std::string ident;
    std::string message;
    std::string value;
};

// What the callback saw, and the cookie it refuses once.
struct Collector {
    std::mutex mu;
    std::vector<Delivered> seen;
    double refuse_once = 0;

    std::atomic<bool> park{false};
    std::atomic<bool> parked{false};

    static int callback(event_record *ev, xmlrpc_env *, void *arg)
    {
        auto *c = static_cast<Collector *>(arg);
        {
            std::lock_guard<std::mutex> lock(c->mu);
            c->seen.push_back({ev->cookie, ev->priority, ev->pid, ev->ident ? ev->ident : "", ev->message,
                               fakesbtd::print(ev->xml_value)});
            if (ev->cookie == c->refuse_once) {
                c->refuse_once = 0;
                return 1;
            }
        }
        if (c->park)
            c->wait_for_cancel();
        return 0;
    }
    // Holds the thread in the callback, outside any system call, until a
    // cancel is pending (at most a minute): the cancel then starts in the
    // thread's own frames.
    void wait_for_cancel()
    {
        parked = true;
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < until) {
            pthread_testcancel();
            sched_yield();
        }
    }
    std::vector<double> cookies()
    {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<double> out;
        for (const Delivered &d : seen)
            out.push_back(d.cookie);
        return out;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mu);
        return seen.size();
    }
};

// A working directory of its own, where the thread looks for the marker.
class EventsThread : public Tool {
protected:
    testclock::manual clk;
    Collector got;
    std::unique_ptr<testsupport::in_temp_dir> here;
    std::string dir;
    bool started = false;

    void SetUp() override
    {
        Tool::SetUp();
        here = std::make_unique<testsupport::in_temp_dir>();
        dir = here->dir;
    }
    void TearDown() override
    {
        if (started)
            stop();
        here.reset();
        Tool::TearDown();
    }
    void start(int from_start, int nevents = 10, int audit = 0)
    {
        const events_thread_params p = {LOG_DEBUG, nevents, WAIT_MS, audit, from_start};
        start_events_thread(Collector::callback, &p, &got);
        started = true;
    }
    // Ends the thread. Natively it is cancelled wherever it waits, mostly in
    // the long poll. Under qemu-user a cancel that interrupts a blocked
    // system call unwinds from the cancellation signal's frame, which the
    // unwinder cannot read there (it aborts): the thread is first held in
    // the callback by one more event.
    void stop()
    {
#if defined(__powerpc__)
        got.park = true;
        add("park", LOG_EMERG);
        EXPECT_TRUE(pump([&] { return got.parked.load(); })) << "the thread never reached the callback";
#endif
        kill_events_thread();
        started = false;
        got.park = false;
        got.parked = false;
    }
    double add(const std::string &message, int priority = LOG_NOTICE)
    {
        fakesbtd::Event ev{};
        ev.priority = priority;
        ev.ident = "unit";
        ev.pid = 77;
        ev.timestamp = 1700000000.25;
        ev.message = message;
        return fake->add_event(ev);
    }
    // Lets the thread run, advancing the manual clock whenever it pauses,
    // until `done` holds (false after ten seconds of host time).
    bool pump(const std::function<bool()> &done)
    {
        for (int i = 0; i < 10000; i++) {
            if (done())
                return true;
            if (clock_manual_waiters() > 0)
                clk.advance_ms(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    // Lets the thread run without moving the clock.
    static bool wait_until(const std::function<bool()> &done)
    {
        for (int i = 0; i < 10000 && !done(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }
    std::vector<std::string> get_events_args()
    {
        std::vector<std::string> out;
        for (const auto &r : fake->requests())
            if (r.method == "system.getEvents")
                out.push_back(r.args);
        return out;
    }
    // The parameters of the last "system.getEvents", "" before the first.
    std::string last_get_events()
    {
        std::vector<std::string> all = get_events_args();
        return all.empty() ? "" : all.back();
    }
    bool last_cookie_is(const char *cookie)
    {
        return last_get_events().starts_with(std::string(cookie) + ",");
    }
};

TEST_F(EventsThread, StartsAfterTheNewestEventOrFromTheOldest)
{
    struct Case {
        const char *name;
        int from_start;
        int audit;
        std::string first_call;  // its parameters
        std::vector<double> expected;
    } cases[] = {
        {"from-start 0 skips the earlier events", 0, 0, "3,7,10,1,20000", {4, 5}},
        {"from-start 1 delivers them oldest first; audit", 1, 1, "0,7,10,3,20000", {1, 2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rpc_fini();
        fake.reset();  // one fake at a time
        fake = std::make_unique<fakesbtd::Fake>();
        setenv("XMLRPC_HOST", fake->address().c_str(), 1);
        rpc_init(tooltest::APP);
        got.seen.clear();
        fake->write_running(dir);
        add("one");
        add("two");
        add("three");
        start(c.from_start, 10, c.audit);
        // The thread has its cookie once it asks for events.
        ASSERT_TRUE(pump([&] { return !get_events_args().empty(); }));
        EXPECT_EQ(get_events_args()[0], c.first_call);
        add("four");
        add("five");
        ASSERT_TRUE(pump([&] { return got.size() >= c.expected.size(); }));
        EXPECT_EQ(got.cookies(), c.expected);
        stop();
    }
}

TEST_F(EventsThread, ARefusedEventComesAgainWithTheRestAfterAPause)
{
    fake->write_running(dir);
    for (const char *m : {"1", "2", "3", "4", "5"})
        add(m);
    got.refuse_once = 3;
    start(1);
    ASSERT_TRUE(wait_until([&] { return got.size() >= 3; }));
    // The thread pauses one second before it asks again.
    ASSERT_TRUE(testclock::manual::until_waiting());
    size_t calls = get_events_args().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a window in which no call may come
    EXPECT_EQ(get_events_args().size(), calls);
    EXPECT_EQ(got.size(), 3u);
    clk.advance_ms(1000);
    // The next call goes on from the fifth.
    ASSERT_TRUE(pump([&] { return last_cookie_is("5"); }));
    EXPECT_EQ(got.cookies(), (std::vector<double>{1, 2, 3, 3, 4, 5}));
}

TEST_F(EventsThread, ARestartedSbtdIsReadFromCookieZero)
{
    fake->write_running(dir);
    add("old one");
    add("old two");
    start(1);
    ASSERT_TRUE(pump([&] { return got.size() >= 2 && fake->long_polls() == 1; }));
    fake->clear_requests();
    fake->restart(dir);
    ASSERT_TRUE(pump([&] { return last_cookie_is("0"); }));
    add("new one");
    ASSERT_TRUE(pump([&] { return got.size() >= 3; }));
    std::lock_guard<std::mutex> lock(got.mu);
    EXPECT_EQ(got.seen[2].cookie, 1);
    EXPECT_EQ(got.seen[2].message, "new one");
}

TEST_F(EventsThread, NoCallWithoutAMarkerThatIsADecimalPid)
{
    struct Case {
        const char *name;
        const char *text;  // none: no marker
    } cases[] = {
        {"no marker", nullptr},
        {"letters", "abc\n"},
        {"a number and more", "12x\n"},
        {"beyond 32 bits", "4294967296\n"},
        {"a sign", "-5\n"},
        {"empty", ""},
    };
    fake->remove_running(dir);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text)
            std::ofstream(dir + "/running") << c.text;
        int32_t pid = 0;
        EXPECT_EQ(sbtd_running_pid(&pid), -1);
    }
    std::ofstream(dir + "/running") << "abc\n";
    start(1);
    // Three pauses of the marker wait, and still no call.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(testclock::manual::until_waiting());
        clk.advance_ms(1000);
    }
    EXPECT_TRUE(get_events_args().empty());
    fake->write_running(dir);
    int32_t pid = 0;
    EXPECT_EQ(sbtd_running_pid(&pid), 0);
    EXPECT_EQ(pid, static_cast<int32_t>(getpid()));
    ASSERT_TRUE(pump([&] { return !get_events_args().empty(); }));
}

TEST_F(EventsThread, DecodesExtraMembersValuesAndCutsLongMessages)
{
    fake->write_running(dir);
    fake->shape({.extra_member = true});
    add(std::string(300, 'm'));
    fakesbtd::Event trap{};
    trap.priority = FAC_TRAP | LOG_WARNING;
    trap.ident = "sbtd";
    trap.pid = 12;
    trap.message = "link down";
    trap.value = "port 3";
    fake->add_event(trap);
    start(1);
    ASSERT_TRUE(pump([&] { return got.size() >= 2; }));
    std::lock_guard<std::mutex> lock(got.mu);
    EXPECT_EQ(got.seen[0].message, std::string(255, 'm'));
    EXPECT_EQ(got.seen[0].ident, "unit");
    EXPECT_EQ(got.seen[0].pid, 77);
    EXPECT_EQ(got.seen[0].value, "none");
    EXPECT_EQ(got.seen[1].priority, FAC_TRAP | LOG_WARNING);
    EXPECT_EQ(got.seen[1].message, "link down");
    EXPECT_EQ(got.seen[1].value, "\"port 3\"");
}

TEST_F(EventsThread, TheEventsPerCallApplyFromTheNextCall)
{
    fake->write_running(dir);
    add("first");
    start(1, 10);
    ASSERT_TRUE(pump([&] { return got.size() >= 1; }));
    EXPECT_EQ(set_events_thread_nevents(5), 10);
    EXPECT_EQ(set_events_thread_priority(LOG_ERR), LOG_DEBUG);
    add("wakes the long poll", LOG_ERR);
    ASSERT_TRUE(pump([&] { return last_cookie_is("2"); }));
    // cookie, severity limit, count, flags, wait
    EXPECT_EQ(last_get_events(), "2,3,5,1,20000");
}

TEST_F(EventsThread, AKilledThreadLeavesTheConnectionsUsable)
{
    fake->write_running(dir);
    add("before");
    start(1);
    ASSERT_TRUE(pump([&] { return got.size() >= 1 && fake->long_polls() == 1; }));
    stop();
    event_record ev;
    memset(&ev, 0, sizeof ev);
    ev.ident = "unit";
    strcpy(ev.message, "after the kill");
    EXPECT_EQ(post_event(&ev), 0);
    got.seen.clear();
    start(1);
    // Delivered after the first event (under qemu-user the thread's "park"
    // event comes between them).
    auto messages = [&] {
        std::lock_guard<std::mutex> lock(got.mu);
        std::vector<std::string> out;
        for (const Delivered &d : got.seen)
            out.push_back(d.message);
        return out;
    };
    ASSERT_TRUE(pump([&] { return !messages().empty() && messages().back() == "after the kill"; }));
    EXPECT_EQ(messages().front(), "before");
}

TEST_F(Tool, TheCookieForAnOffsetCountsBackOverLogEvents)
{
    EXPECT_EQ(cookie_for_offset(3), 0.0);  // nothing counted
    fakesbtd::Event ev{};
    ev.ident = "unit";
    ev.priority = LOG_EVENT | LOG_INFO;
    fake->add_event(ev);  // 1, not counted
    ev.priority = LOG_NOTICE;
    for (int i = 0; i < 3; i++)
        fake->add_event(ev);  // 2-4
    EXPECT_EQ(cookie_for_offset(2), 2.0);
    EXPECT_EQ(cookie_for_offset(10), 1.0);  // before the oldest counted
    EXPECT_EQ(last_args(), "7,10");
    fake->shape({.text_cookie = true});
    EXPECT_EQ(cookie_for_offset(1), -1.0);
}

TEST_F(Tool, RunningLogRowsSkipConfigurationEvents)
{
    fakesbtd::Event ev{};
    ev.ident = "sbtd";
    ev.pid = 9;
    ev.priority = LOG_WARNING;
    ev.message = "fan slow";
    fake->add_event(ev);
    ev.priority = LOG_EVENT | LOG_INFO;
    ev.message = "settings";
    fake->add_event(ev);
    ev.priority = LOG_ERR;
    ev.message = "fan stopped";
    fake->add_event(ev);
    fake->shape({.ignore_flags = true});
    char rows[4][RUNNING_LOG_ROW_SIZE];
    double cookie = 0;
    EXPECT_EQ(get_running_log_events(&cookie, rows, 4), 2);
    EXPECT_EQ(cookie, 3.0);
    EXPECT_EQ(last_args(), "0,7,4,0,0");
    EXPECT_STREQ(rows[0], "     sbtd[9]|kern|   warn fan slow");
    EXPECT_STREQ(rows[1], "     sbtd[9]|kern|    err fan stopped");
    EXPECT_TRUE(testlog::contains("configuration event 2 in a log reply skipped"));
}

}  // namespace
