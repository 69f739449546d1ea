// The event, poller and system method groups over real connections to an
// in-process server on a socket of the test's own.  Log lines (audit lines
// among them) go to the recording hook, so the ring holds only what the
// tests post.
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libwirecall/client.h"
#include "libwirecall/server.h"
#include "libwirecall/tests/wctest.h"
#include "libwirecall/transport.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/writeq.h"
#include "testlog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The refusal test expects this number in the daemon's log line, where it is spelled out in the
// text; change both together.
constexpr uid_t OTHER_UID = 65534;
// Severities count downwards in weight, 0 to 7, and a reader gets those up to the number it names,
// so 7 lets all of them through.
constexpr int SEV_ALL = 7;
constexpr int NO_WAIT = 0;
// The port of the Time protocol, which answers a connection with four bytes of time. Binding a
// port below 1024 needs root by default, hence the skip in the rdate test.
constexpr uint16_t TIME_PORT = 37;
// The Time protocol counts from 1900 and Unix from 1970: 70 years with 17 leap days are 25567 days
// of 86400 seconds.
constexpr uint32_t SECONDS_1900_TO_1970 = 2208988800u;

// One reply: the value (owned) or the fault text.
struct Reply {
    // Holds one reference, which the destructor drops. Moving empties the source so that the
    // reference is not dropped twice, and the declared move constructor also rules out copying.
    // After a fault v stays null and the fault text is set, so tests take an empty text as
    // success.
    xmlrpc_value *v = nullptr;
    std::string fault;
    Reply() = default;
    Reply(Reply &&o) noexcept : v(o.v), fault(std::move(o.fault)) { o.v = nullptr; }
    ~Reply()
    {
        if (v)
            xmlrpc_DECREF(v);
    }
    int i() const
    {
        Env env;
        // Stays -999 when there is no value, a number that none of the tests expects as an answer.
        int n = -999;
        if (v)
            xmlrpc_parse_value(&env.e, v, "i", &n);
        return n;
    }
};

// The address that call() and call_params() read at each call. The tcp test swaps it to send the
// same helpers through another listener, and has to put it back.
std::string host;

// For parameters built beforehand, as with an attached value. The caller keeps its reference to
// params and releases it after the call.
Reply call_params(const char *method, xmlrpc_value *params)
{
    Env env;
    Reply r;
    r.v = xmlrpc_client_call_params(&env.e, host.c_str(), method, params);
    r.fault = env.text();
    return r;
}

// The arguments travel through a C variable argument list, so their types must match the format
// exactly: a const char * for s, never a std::string, and a double for d.
template <typename... Args>
Reply call(const char *method, const char *fmt, Args... args)
{
    Env env;
    Reply r;
    r.v = xmlrpc_client_call(&env.e, host.c_str(), method, fmt, args...);
    r.fault = env.text();
    return r;
}

// A client's own ident, so that the ring's other events never match.
std::string own_ident(const char *what)
{
    return std::string(what) + "-" + std::to_string(getpid());
}

// Posts one event with all seven members. The two defaults ask the server to fill in: a pid of 0
// comes back as -1 and a timestamp of 0 as the time of the post. The priority carries the facility
// as well, eight times its number plus the severity.
Reply post(const std::string &ident, int priority, const std::string &message, int pid = 0, double stamp = 0)
{
    return call("system.postEvent", "({s:i,s:i,s:s,s:i,s:i,s:d,s:s})", "subcode", 0, "priority", priority, "ident",
                ident.c_str(), "pid", pid, "flags", 0, "timestamp", stamp, "message", message.c_str());
}

// Tests take this before they post and read from it afterwards, so that they see just what came
// later. It is -1 when the call fails.
double current_cookie()
{
    Env env;
    Reply r = call("system.getEventQueueCurrentCookie", "()");
    double d = -1;
    if (r.v)
        xmlrpc_parse_value(&env.e, r.v, "d", &d);
    return d;
}

// A copy of one event's members. The texts are strings of their own, so an Event may outlive the
// reply it was read from.
struct Event {
    double cookie;
    int priority;
    double timestamp;
    std::string ident;
    int pid;
    std::string message;
};

// The events of a getEvents reply, those of `ident` only when it is given.
std::vector<Event> events_of(const Reply &r, const std::string &ident = "")
{
    std::vector<Event> out;
    Env env;
    // A reply that faulted has no value and reads as an empty list; callers for whom the
    // difference matters check the fault first.
    int n = r.v ? xmlrpc_array_size(&env.e, r.v) : 0;
    for (int k = 0; k < n; k++) {
        xmlrpc_value *item = xmlrpc_array_get_item(&env.e, r.v, k);
        // Each event is an array whose first item is this struct; a value posted with the event
        // follows as a second item.
        xmlrpc_value *head = xmlrpc_array_get_item(&env.e, item, 0);
        Event ev{};
        const char *id = "", *msg = "";
        int subcode = 0, flags = 0;
        // The order of the format and of the targets must agree. The closing * accepts further
        // members. id and msg are plain pointers, so they are copied into strings below, while the
        // reply is still held.
        xmlrpc_parse_value(&env.e, head, "{s:d,s:i,s:i,s:d,s:s,s:i,s:i,s:s,*}", "cookie", &ev.cookie, "subcode",
                           &subcode, "priority", &ev.priority, "timestamp", &ev.timestamp, "ident", &id, "flags",
                           &flags, "pid", &ev.pid, "message", &msg);
        EXPECT_FALSE(env.e.fault_occurred) << env.text();
        ev.ident = id;
        ev.message = msg;
        if (ident.empty() || ev.ident == ident)
            out.push_back(ev);
    }
    return out;
}

// flags adds kinds of events that are otherwise left out, EVENTS_WITH_CONFIG and
// EVENTS_WITH_AUDIT, and a timeout above 0 waits for an event when none is there.
Reply get_events(double cookie, int severity, int count, int flags, int timeout_ms)
{
    return call("system.getEvents", "(diiii)", cookie, severity, count, flags, timeout_ms);
}

// One server and one event ring serve the whole suite, so events and settings of a test remain for
// those after it. Tests therefore start from a fresh cookie, use an ident of their own, and undo
// what they change in the clock or in the host address.
class Methods : public testing::Test {
protected:
    static inline std::thread loop;
    static inline std::string dir;
    static inline int back = -1;

    static void SetUpTestSuite()
    {
        // The NVRAM log files and their lock live in the working directory.
        char tmpl[] = "/tmp/sbtd-methods-XXXXXX";
        dir = mkdtemp(tmpl);
        // Opened before the chdir, as the way back to the first directory at teardown.
        back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        set_dumping_events(0);
        csl_db = csldb_alloc();
        init_writeq();
        xmlrpc_client_init();
        xmlrpc_server_init();
        // The methods are registered before the address is opened, so that no client can reach a
        // server that lacks them.
        eventq_add_methods();
        pollerd_add_methods();
        system_add_methods();
        host = "unix://sbtnix-" + std::to_string(getpid()) + "-methods";
        Env env;
        // Listening starts on this thread, before the loop's thread exists: a failure ends the
        // setup here, and clients can connect as soon as the setup returns.
        xmlrpc_listen_on(&env.e, host.c_str());
        ASSERT_FALSE(env.e.fault_occurred) << env.text();
        loop = std::thread(xmlrpc_server_run);
    }

    static void TearDownTestSuite()
    {
        // The loop must have ended before the server's and the queue's state is taken down, so the
        // join comes between stop and fini. joinable() is false when the setup failed before it
        // started the thread.
        xmlrpc_server_stop();
        if (loop.joinable())
            loop.join();
        xmlrpc_server_fini();
        xmlrpc_client_cleanup();
        fini_writeq();
        // The tables go before the database that lists them, and the global pointer is cleared so
        // that nothing keeps the freed one.
        csl_list_for_each_table(0, [](csl_array *a, void *) { csl_remove_config(a); }, nullptr);
        csldb_free(csl_db);
        csl_db = nullptr;
        fini_collected_events();
        // The process leaves the temporary directory before removing it.
        EXPECT_EQ(fchdir(back), 0);
        close(back);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    // Tests count log lines, so lines of an earlier test must not be in the recording.
    void SetUp() override { testlog::clear(); }
};

// ---- events ---------------------------------------------------------------------

TEST_F(Methods, APostedEventOfTwoLinesComesBackAsTwoEvents)
{
    std::string ident = own_ident("lines");
    double before = current_cookie();
    struct timeval now;
    // Read from the daemon's own clock, which setDate can move away from the host's, and before
    // the post, so that the stamp cannot be earlier.
    clock_gettimeofday(&now);
    Reply r = post(ident, 6, "a\nb");
    ASSERT_EQ(r.fault, "");
    EXPECT_EQ(r.i(), 1);  // true

    std::vector<Event> got = events_of(get_events(before, SEV_ALL, 100, 0, NO_WAIT), ident);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, "a");
    EXPECT_EQ(got[1].message, "b");
    // The two halves take neighbouring cookies, so a reader that resumes from the first gets the
    // second.
    EXPECT_EQ(got[1].cookie, got[0].cookie + 1);
    for (const Event &ev : got) {
        EXPECT_EQ(ev.pid, -1);
        EXPECT_GE(ev.timestamp, static_cast<double>(now.tv_sec));
    }
    // Nothing newer: an empty list at once.
    EXPECT_TRUE(events_of(get_events(current_cookie(), SEV_ALL, 100, 0, NO_WAIT)).empty());
}

TEST_F(Methods, TheReadersFiltersFollowSeverityKindAndFlags)
{
    std::string ident = own_ident("filter");
    double before = current_cookie();
    // Plain severity 3 and 6, a configuration event of severity 3, an audit line of severity 6.
    for (int priority : {3, 6, 139, 166})
        ASSERT_EQ(post(ident, priority, "filter " + std::to_string(priority)).fault, "");
    // 139 is 17 * 8 + 3 and 166 is 20 * 8 + 6. With flag 1 the configuration event passes whatever
    // the severity asked for: severity 0 still gives 139. With flag 2 the audit line must pass the
    // severity as well, so it is missing at 3 and there at 7.
    struct Case {
        int flags, severity;
        std::set<int> priorities;
    } cases[] = {
        {0, 0, {}},        {0, 3, {3}},        {0, 7, {3, 6}},
        {1, 0, {139}},     {1, 3, {3, 139}},   {1, 7, {3, 6, 139}},
        {2, 0, {}},        {2, 3, {3}},        {2, 7, {3, 6, 166}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + " severity " + std::to_string(c.severity));
        // A set, because this checks which events come through, not their order.
        std::set<int> got;
        for (const Event &ev : events_of(get_events(before, c.severity, 100, c.flags, NO_WAIT), ident))
            got.insert(ev.priority);
        EXPECT_EQ(got, c.priorities);
    }
    // A count of 0 or less still gives one event; a negative cookie reads as 0.
    EXPECT_EQ(events_of(get_events(before, SEV_ALL, 0, 0, NO_WAIT)).size(), 1u);
    EXPECT_EQ(events_of(get_events(before, SEV_ALL, -5, 0, NO_WAIT)).size(), 1u);
    EXPECT_EQ(events_of(get_events(-1e9, SEV_ALL, 1, 0, NO_WAIT)).size(), 1u);
}

TEST_F(Methods, AWaitingReaderIsWokenByAnotherConnectionsPost)
{
    std::string ident = own_ident("wake");
    // Taken before the reader starts: if the post comes in ahead of the reader's request, the
    // event is still newer than this cookie and is returned at once.
    double before = current_cookie();
    std::vector<Event> got;
    std::thread reader([&] {
        // The longest time-out there is: the post below ends the wait.
        got = events_of(get_events(before, SEV_ALL, 10, 0, INT32_MAX), ident);
    });
    ASSERT_EQ(post(ident, 5, "wake up").fault, "");
    // INT32_MAX milliseconds are almost 25 days, so the join returns in reasonable time only if
    // the post woke the reader. got is read after the join, when the thread no longer writes it.
    reader.join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "wake up");
}

TEST_F(Methods, TheCookieForAnOffsetStopsAtTheOldestQualifyingEvent)
{
    // Only this test posts severity 0.
    std::string ident = own_ident("offset");
    double before = current_cookie();
    ASSERT_EQ(post(ident, 0, "first").fault, "");
    ASSERT_EQ(post(ident, 4, "skipped").fault, "");
    ASSERT_EQ(post(ident, 0, "second").fault, "");
    Env env;
    double cookie = -1;
    // Ten back are asked for, but two events of severity 0 exist. The answer is the cookie just
    // before "first", the same value that was current before the posts; "skipped" does not
    // qualify.
    Reply r = call("system.getCookieForOffset", "(ii)", 0, 10);
    ASSERT_NE(r.v, nullptr) << r.fault;
    xmlrpc_parse_value(&env.e, r.v, "d", &cookie);
    EXPECT_EQ(cookie, before);
    // One back, and any offset below it, starts at the newest.
    struct Case {
        const char *name;
        int offset;
    } newest[] = {{"one", 1}, {"none", 0}, {"negative", -5}, {"the lowest int", INT_MIN}};
    for (const Case &c : newest) {
        SCOPED_TRACE(c.name);
        Reply one = call("system.getCookieForOffset", "(ii)", 0, c.offset);
        ASSERT_NE(one.v, nullptr) << one.fault;
        xmlrpc_parse_value(&env.e, one.v, "d", &cookie);
        // Reading from that cookie at severity 0 must give "second" alone, which shows that the
        // cookie lies after "first".
        std::vector<Event> got = events_of(get_events(cookie, 0, 10, 0, NO_WAIT));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].message, "second");
    }
}

TEST_F(Methods, RefusedPostsQueueNothing)
{
    std::string ident = own_ident("refused");
    double before = current_cookie();
    Env env;
    // Built once for the last case and released at the end of the test; each params array is
    // released separately after its call.
    xmlrpc_value *value = xmlrpc_build_value(&env.e, "i", 7);
    // 1024 is 128 * 8, the first priority of facility 128. The third case has a valid priority, so
    // the attached value is the one reason to refuse it.
    struct Case {
        const char *name;
        const char *ident;
        int priority;
        xmlrpc_value *value;
    } cases[] = {
        {"negative priority", ident.c_str(), -1, nullptr},
        {"priority beyond the relay's last facility", ident.c_str(), 1024, nullptr},
        {"a value on a plain event", ident.c_str(), 6, value},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        xmlrpc_value *params =
            c.value ? xmlrpc_build_value(&env.e, "({s:i,s:i,s:s,s:i,s:i,s:d,s:s}V)", "subcode", 0, "priority",
                                         c.priority, "ident", c.ident, "pid", 0, "flags", 0, "timestamp", 0.0,
                                         "message", "no", c.value)
                    : xmlrpc_build_value(&env.e, "({s:i,s:i,s:s,s:i,s:i,s:d,s:s})", "subcode", 0, "priority",
                                         c.priority, "ident", c.ident, "pid", 0, "flags", 0, "timestamp", 0.0,
                                         "message", "no");
        Reply r = call_params("system.postEvent", params);
        xmlrpc_DECREF(params);
        EXPECT_EQ(r.v, nullptr);
        EXPECT_NE(r.fault, "");
    }
    // A member missing, and no struct at all: the fault line of the handler.
    Reply missing = call("system.postEvent", "({s:i,s:s})", "priority", 6, "ident", ident.c_str());
    EXPECT_NE(missing.fault, "");
    EXPECT_NE(call("system.postEvent", "()").fault, "");
    EXPECT_TRUE(testlog::contains("XML-RPC Fault: xmlsrv/eventq-rpc:systemPostEvent:"));
    // The cookie moves with each queued event, so an unchanged one proves that none of the refused
    // posts left anything behind.
    EXPECT_EQ(current_cookie(), before);
    xmlrpc_DECREF(value);
}

TEST_F(Methods, AValueRidesOnATrap)
{
    std::string ident = own_ident("trap");
    double before = current_cookie();
    Env env;
    // 130 is 16 * 8 + 2. The value is a second parameter after the struct, not a member of it.
    xmlrpc_value *params = xmlrpc_build_value(&env.e, "({s:i,s:i,s:s,s:i,s:i,s:d,s:s}i)", "subcode", 0, "priority",
                                              130, "ident", ident.c_str(), "pid", 42, "flags", 0, "timestamp",
                                              0.0, "message", "trap", 99);
    Reply r = call_params("system.postEvent", params);
    xmlrpc_DECREF(params);
    ASSERT_EQ(r.fault, "");
    // The trap comes back with flags of 0: unlike configuration events and audit lines, this
    // facility needs no flag.
    Reply got = get_events(before, SEV_ALL, 10, 0, NO_WAIT);
    ASSERT_EQ(events_of(got, ident).size(), 1u);
    xmlrpc_value *item = xmlrpc_array_get_item(&env.e, got.v, 0);
    // Two items: the struct and the value that was posted with it.
    ASSERT_EQ(xmlrpc_array_size(&env.e, item), 2);
    int attached = 0;
    xmlrpc_parse_value(&env.e, xmlrpc_array_get_item(&env.e, item, 1), "i", &attached);
    EXPECT_EQ(attached, 99);
}

TEST_F(Methods, AFullRingIsReadInBatchesThatFitAReply)
{
    std::string ident = own_ident("batch");
    double before = current_cookie();
    // With this filler the messages alone come to 700 * 240 = 168000 bytes, so the size of a reply
    // ends a batch, not the count that is asked for.
    const std::string filler(240, 'x');
    constexpr int POSTED = 700;  // about twice what one reply holds
    for (int k = 0; k < POSTED; k++)
        ASSERT_EQ(post(ident, 6, std::to_string(k) + filler).fault, "") << k;
    double cookie = before;
    int batches = 0;
    int seen = 0;
    // Reads on from the last cookie of the previous batch until a batch comes back empty. The
    // running number in front of the filler shows that nothing is lost, repeated or out of order
    // where two batches meet.
    for (;;) {
        Reply r = get_events(cookie, SEV_ALL, 5000, 0, NO_WAIT);
        ASSERT_EQ(r.fault, "");
        std::vector<Event> got = events_of(r);
        if (got.empty())
            break;
        batches++;
        for (const Event &ev : got) {
            // Events of other idents still move the cookie on, but do not count.
            if (ev.ident == ident) {
                EXPECT_EQ(ev.message, std::to_string(seen) + filler);
                seen++;
            }
        }
        cookie = got.back().cookie;
    }
    EXPECT_EQ(seen, POSTED);
    EXPECT_GE(batches, 2);

    // The size estimate: 49152 and every stored value as it goes on the wire.
    Env env;
    uint64_t values = 0;
    int stored = 0;
    for (double from = 0;;) {
        // All severities and both flags, from cookie 0, so that no stored event is skipped. One
        // left out would make both the count and the sum of sizes fall short of what the server
        // reports.
        Reply r = get_events(from, SEV_ALL, 5000, EVENTS_WITH_CONFIG | EVENTS_WITH_AUDIT, NO_WAIT);
        int n = r.v ? xmlrpc_array_size(&env.e, r.v) : 0;
        if (n == 0)
            break;
        for (int k = 0; k < n; k++)
            values += xmlrpc_wire_size(xmlrpc_array_get_item(&env.e, r.v, k));
        stored += n;
        from = events_of(r).back().cookie;
    }
    int size = 0, count = 0, capacity = 0;
    Reply info = call("system.getEventQueueInfo", "()");
    xmlrpc_parse_value(&env.e, info.v, "(iii)", &size, &count, &capacity);
    EXPECT_EQ(capacity, EVENT_RING_SLOTS);
    EXPECT_EQ(count, stored);
    // Holds because nothing is posted between the last read and the query; even one more event
    // would change both numbers.
    EXPECT_EQ(static_cast<uint64_t>(size), 49152 + values);
}

// ---- poller, statistics and sync ---------------------------------------------------

struct StatRecord {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<StatRecord> poll_stats()
{
    std::vector<StatRecord> out;
    Env env;
    Reply r = call("system.getPollStats", "()");
    EXPECT_NE(r.v, nullptr) << r.fault;
    int n = r.v ? xmlrpc_array_size(&env.e, r.v) : 0;
    for (int k = 0; k < n; k++) {
        const char *name = "";
        const void *data = nullptr;
        size_t len = 0;
        // The 6 stands for base64 data and fills two targets, pointer and length. The bytes are
        // copied because the reply that holds them goes away when this function returns.
        xmlrpc_parse_value(&env.e, xmlrpc_array_get_item(&env.e, r.v, k), "(s6)", &name, &data, &len);
        const auto *b = static_cast<const uint8_t *>(data);
        out.push_back({name, std::vector<uint8_t>(b, b + len)});
    }
    return out;
}

// Returns a pointer into the vector, or null when the name is absent. The vector must stay alive
// and unchanged while the pointer is used, so callers keep the statistics in a named variable.
const StatRecord *find_stat(const std::vector<StatRecord> &stats, const std::string &name)
{
    for (const StatRecord &s : stats)
        if (s.name == name)
            return &s;
    return nullptr;
}

TEST_F(Methods, PollStatsCountEveryCallInEightyBigEndianBytes)
{
    // One call up front, so that the method already has a time and a count when the first
    // statistics are taken.
    ASSERT_EQ(call("server.ping", "()").i(), 1);
    std::vector<StatRecord> before = poll_stats();
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(call("server.ping", "()").i(), 1);
    std::vector<StatRecord> after = poll_stats();
    // Each record is ten 64-bit words. Words 1 and 2 hold the longest and the shortest time, word
    // 4 the number of calls; word 0 and words 5 to 9 are zero.
    for (const StatRecord &s : after) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.bytes.size(), 80u);
        for (size_t k = 0; k < 8; k++)
            EXPECT_EQ(s.bytes[k], 0);
        for (size_t k = 40; k < 80; k++)
            EXPECT_EQ(s.bytes[k], 0);
    }
    const StatRecord *ping0 = find_stat(before, "server.ping");
    const StatRecord *ping = find_stat(after, "server.ping");
    ASSERT_TRUE(ping0 && ping);
    // Compared as a difference, since earlier tests may have called the method too.
    EXPECT_EQ(get_be64(ping->bytes.data() + 32), get_be64(ping0->bytes.data() + 32) + 3);
    EXPECT_GE(get_be64(ping->bytes.data() + 8), get_be64(ping->bytes.data() + 16));  // longest >= shortest
    ASSERT_NE(find_stat(after, "system.authLoc"), nullptr);  // every method has its record

    Env env;
    Reply reset = call("system.resetPollStats", "()");
    ASSERT_NE(reset.v, nullptr) << reset.fault;
    EXPECT_EQ(xmlrpc_value_type(reset.v), XMLRPC_TYPE_BASE64);
    EXPECT_EQ(xmlrpc_value_length(reset.v), 0u);
    std::vector<StatRecord> after_reset = poll_stats();
    const StatRecord *cleared = find_stat(after_reset, "server.ping");
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(get_be64(cleared->bytes.data() + 8), 0u);
    // The shortest time restarts at the largest 64-bit number, so that the first call measured is
    // always below it. The other figures restart at 0.
    EXPECT_EQ(get_be64(cleared->bytes.data() + 16), ~0ull);
    EXPECT_EQ(get_be64(cleared->bytes.data() + 24), 0u);
    EXPECT_EQ(get_be64(cleared->bytes.data() + 32), 0u);
}

TEST_F(Methods, PollControlAnswersTrueAndSyncWaitsFollowTheMarkers)
{
    // The answer is true for a word in either case and even for an empty one; the call after the
    // loop shows that a wrong type is what brings a fault.
    for (const char *word : {"reboot", "STOP", "stop", ""}) {
        SCOPED_TRACE(word);
        Reply r = call("server.pollControl", "(s)", word);
        EXPECT_EQ(r.i(), 1) << r.fault;
    }
    EXPECT_NE(call("server.pollControl", "(i)", 3).fault, "");

    Env env;
    int rc = -9, outstanding = -9;
    // Nothing is outstanding, so even the longest wait answers at once.
    Reply idle = call("server.blockOnWriteQ", "(ii)", INT32_MAX, 0);
    xmlrpc_parse_value(&env.e, idle.v, "(ii)", &rc, &outstanding);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(outstanding, 0);

    // Markers that were never issued count as passed, and these waits return at once in spite of
    // their time-out.
    EXPECT_EQ(call("sync.wait", "(ii)", 0, INT32_MAX).i(), 1);
    EXPECT_EQ(call("sync.wait", "(ii)", 1 << 30, INT32_MAX).i(), 1);  // never issued
    // No poller runs here: a marker of kind 1 is never passed.
    int id = call("sync.start", "(i)", 1).i();
    EXPECT_GT(id, 0);
    // The marker is still ahead, so the wait runs out after its 50 milliseconds and answers 0.
    EXPECT_EQ(call("sync.wait", "(ii)", id, 50).i(), 0);
    // Markers of both kinds draw their numbers from one counter.
    EXPECT_EQ(call("sync.start", "(i)", 2).i(), id + 1);

    testlog::clear();
    EXPECT_NE(call("sync.start", "(s)", "1").fault, "");
    EXPECT_NE(call("sync.wait", "(i)", 1).fault, "");
    EXPECT_TRUE(testlog::contains("XML-RPC Fault: xmlsrv/pollerd-rpc:syncStart:"));
    EXPECT_TRUE(testlog::contains("XML-RPC Fault: xmlsrv/pollerd-rpc:syncWait:"));
}

// ---- system maintenance ---------------------------------------------------------------

TEST_F(Methods, EraseNvramLogTwiceWritesTwoAuditLines)
{
    std::ofstream("logFile1") << "a|user,1,2,3,err,x\n";
    std::ofstream("logFile2") << "b|user,1,2,3,err,y\n";
    EXPECT_EQ(call("server.eraseNvramLog", "()").i(), 0);
    EXPECT_NE(access("logFile1", F_OK), 0);
    EXPECT_NE(access("logFile2", F_OK), 0);
    // With both files gone the call still succeeds and still leaves its audit line.
    EXPECT_EQ(call("server.eraseNvramLog", "()").i(), 0);
    EXPECT_EQ(testlog::count("erased nvram log"), 2);

    // A file that cannot be deleted: -1, no audit line, the newer file kept.
    mkdir("logFile1", 0700);
    // A directory that is not empty cannot be deleted as a file, not even by root, so the failure
    // comes about for any user.
    std::ofstream("logFile1/x") << "";
    std::ofstream("logFile2") << "kept\n";
    testlog::clear();
    EXPECT_EQ(call("server.eraseNvramLog", "()").i(), -1);
    // logFile1 is taken first and its failure ends the work, so logFile2 is still there.
    EXPECT_EQ(access("logFile2", F_OK), 0);
    EXPECT_FALSE(testlog::contains("erased nvram log"));
    EXPECT_TRUE(testlog::contains("logFile1: "));
    // Removed so that later tests find no logFile1 directory in their way.
    unlink("logFile1/x");
    rmdir("logFile1");
    unlink("logFile2");
}

TEST_F(Methods, TheSimulationLeavesTheFlashScriptsAlone)
{
    for (const char *method : {"server.saveConfig", "server.eraseFlash", "server.eraseConfig"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(call(method, "()").i(), 1);
    }
    EXPECT_FALSE(testlog::contains("erased"));
}

TEST_F(Methods, TheVersionRecordHasEightMembersInOrder)
{
    Reply r = call("system.getVersion", "()");
    ASSERT_NE(r.v, nullptr) << r.fault;
    ASSERT_EQ(xmlrpc_value_type(r.v), XMLRPC_TYPE_STRUCT);
    const char *names[] = {"program", "version", "copyright", "build_date", "hardware", "mac_address", "boot",
                           "kernel"};
    // The struct stores keys and values in turn, hence twice the number of names, and the keys at
    // the even places.
    ASSERT_EQ(r.v->count, 2 * std::size(names));
    for (size_t k = 0; k < std::size(names); k++)
        EXPECT_STREQ(reinterpret_cast<const char *>(xmlrpc_value_payload(r.v->items[2 * k])), names[k]);
}

TEST_F(Methods, InterfaceInfoOfTheConfiguredObjects)
{
    struct Setting {
        uint32_t tag;
        // Unsigned, so that addresses with the top bit set can be written plainly. The cast to
        // int32_t for the setter keeps the bits, and the checks below cast back the same way.
        uint32_t value;
    } settings[] = {{116, 3}, {109, 0xC000020A}, {110, 0xFFFFFF00}, {111, 0xC00002FF}, {115, 0xC0000201}};
    for (const Setting &s : settings)
        ASSERT_EQ(csl_integer_set(&system_location, s.tag, static_cast<int32_t>(s.value), SET_OP_COMMIT, nullptr),
                  0);
    Env env;
    int v[6] = {-9, -9, -9, -9, -9, -9};
    Reply r = call("system.interfaceGetInfo", "(i)", 1);
    xmlrpc_parse_value(&env.e, r.v, "(iiiiii)", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    // Checked before the values are compared, since after a failed parse the array need not hold
    // an answer. The call's own fault text is printed too.
    ASSERT_FALSE(env.e.fault_occurred) << env.text() << r.fault;
    // Result, mode, address, netmask, broadcast, gateway.
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 2);  // BOOTP enabled: the DHCP mode word
    EXPECT_EQ(static_cast<uint32_t>(v[2]), 0xC000020Au);
    EXPECT_EQ(static_cast<uint32_t>(v[3]), 0xFFFFFF00u);
    EXPECT_EQ(static_cast<uint32_t>(v[4]), 0xC00002FFu);
    EXPECT_EQ(static_cast<uint32_t>(v[5]), 0xC0000201u);
    EXPECT_NE(call("system.interfaceGetInfo", "(s)", "1").fault, "");
}

TEST_F(Methods, SetDateMovesOnlyTheSeamsClock)
{
    Reply bad = call("system.setDate", "(s)", "not a date at all");
    EXPECT_NE(bad.i(), 0);
    EXPECT_FALSE(testlog::contains("set date"));

    constexpr time_t YEAR_2037 = 2114380800;  // 2037-01-01 00:00:00 UTC
    EXPECT_EQ(call("system.setDate", "(s)", "2037-01-01 00:00:00 UTC").i(), 0);
    struct timeval seam;
    clock_gettimeofday(&seam);
    // Not an equality, because the clock runs on between the call and the reading.
    EXPECT_GE(seam.tv_sec, YEAR_2037);
    struct timespec host_after;
    clock_gettime(CLOCK_REALTIME, &host_after);
    // The host's clock is read separately and must still be before 2037: the call has moved the
    // daemon's clock alone.
    EXPECT_LT(host_after.tv_sec, YEAR_2037);
    EXPECT_EQ(testlog::count("set date"), 1);

    // Beyond what a 32-bit clock holds, a refusal on the target; the host's
    // 64-bit clock takes it.
    testlog::clear();
    int beyond = call("system.setDate", "(s)", "2040-01-01 00:00:00 UTC").i();
    // 2040 begins 2208988800 seconds after 1970, more than the 2147483647 a signed 32-bit time_t
    // can hold. Both checks therefore turn on its size and hold for either build.
    EXPECT_EQ(beyond == 0, sizeof(time_t) > 4);
    EXPECT_EQ(testlog::contains("beyond the clock's range"), sizeof(time_t) == 4);

    // Beyond what the seam holds on any build: refused, the clock unchanged.
    testlog::clear();
    clock_gettimeofday(&seam);
    EXPECT_EQ(call("system.setDate", "(s)", "2400-01-01 00:00:00 UTC").i(), -1);
    struct timeval after;
    clock_gettimeofday(&after);
    // An unchanged clock still runs, so up to a minute may have passed since the reading before
    // the call, but it must not have gone back.
    EXPECT_LE(after.tv_sec - seam.tv_sec, 60);
    EXPECT_GE(after.tv_sec, seam.tv_sec);
    EXPECT_TRUE(testlog::contains("setDate: '2400-01-01 00:00:00 UTC' is beyond the clock's range"));
    EXPECT_FALSE(testlog::contains("set date"));
    // Back to the host's time for the tests that follow.
    struct timeval host_now = {host_after.tv_sec, 0};
    clock_set_time_of_day(&host_now);
}

// A loopback address no other run picks: 127.<pid-derived>.<case>.
std::string own_address(int n)
{
    // The second number lies between 100 and 249 and the third between 1 and 250. A pid of 1234
    // gives 100 + 34 = 134 and 8 + 1 = 9.
    unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(100 + pid % 150) + "." + std::to_string((pid / 150) % 250 + 1) + "." +
           std::to_string(n);
}

TEST_F(Methods, RdateChecksItsHostAndSetsTheSeamFromATimeServer)
{
    // Texts that are no plain host name: empty, with a blank, a shell separator, a path or a line
    // break. The last would forge a second log line. Each gets -1, and none leaves an audit line.
    for (const char *text : {"", "a b", "host;reboot", "../x", "h\nfake audit"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(call("system.rdate", "(s)", text).i(), -1);
    }
    EXPECT_FALSE(testlog::contains("rdate server"));
    if (geteuid() != 0)
        GTEST_SKIP() << "port 37 needs root";

    // Nothing listens there.
    std::string closed = own_address(7);
    EXPECT_EQ(call("system.rdate", "(s)", closed.c_str()).i(), -1);
    EXPECT_FALSE(testlog::contains("rdate server"));

    std::string address = own_address(8);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets the bind succeed although connections of an earlier run may still linger on the
    // address.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(TIME_PORT);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    // Bound and listening before the call is made, so the connection succeeds even if the server
    // thread has not yet reached accept.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    constexpr uint32_t SERVER_TIME = 2000000000;  // 2033
    std::thread server([fd] {
        int c = accept(fd, nullptr, nullptr);
        uint8_t b[4];
        // 2000000000 + 2208988800 is 4208988800, which still fits in 32 unsigned bits. The
        // protocol sends it big-endian.
        put_be32(b, SERVER_TIME + SECONDS_1900_TO_1970);
        if (c >= 0 && write(c, b, sizeof b) < 0) {
        }
        // Skipped when accept failed, as there is no connection to close then.
        if (c >= 0)
            close(c);
    });
    EXPECT_EQ(call("system.rdate", "(s)", address.c_str()).i(), 0);
    // The thread uses fd, so it must end before the socket is closed.
    server.join();
    close(fd);
    struct timeval seam;
    clock_gettimeofday(&seam);
    EXPECT_GE(seam.tv_sec, static_cast<time_t>(SERVER_TIME));
    EXPECT_TRUE(testlog::contains("set date using rdate server " + address));
    // This local hides the address string of the same name in the rest of the test; call() still
    // reads the outer one.
    struct timespec host;
    clock_gettime(CLOCK_REALTIME, &host);
    struct timeval back_now = {host.tv_sec, 0};
    clock_set_time_of_day(&back_now);
}

// ---- waits -------------------------------------------------------------------------

// The server's count of live workers, or -1.
int workers_in_use()
{
    Env env;
    Reply r = call("server.getThreadInfo", "()");
    int in_use = -1, most = -1;
    if (r.v)
        xmlrpc_parse_value(&env.e, r.v, "(ii)", &in_use, &most);
    return in_use;
}

template <class F>
bool eventually(F cond)
{
    // Bounded on the real clock, not by a count of sleeps: under qemu-user a
    // sleep can end early.
    // The answer is the check that held, not a second one: a waiter that
    // wakes and waits again would fail that.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // Checked before the deadline, so the condition is tried at least once however late the
        // thread gets to run.
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

TEST_F(Methods, AWriteQueueWaitEndsWithItsPeerAndAfterAMinute)
{
    // An empty queue to begin with, so that the job below is the one outstanding entry and the
    // final count of 1 is exact.
    process_writeq();  // what earlier tests queued
    writeq_entry *job = alloc_writeq_entry();
    job->run = [](writeq_entry *) { return 0; };
    queue_writeq_entry(job);  // outstanding until the test processes the queue
    const int before = workers_in_use();
    ASSERT_GT(before, 0);

    // A caller that asks for the longest wait and leaves.
    Env env;
    // A bare connection, because call() would not return until the reply came and so could not
    // leave in the middle of the wait.
    xmlrpc_conn *c = xmlrpc_connect(&env.e, host.c_str());
    ASSERT_NE(c, nullptr) << env.text();
    // A request on the wire is the method's name followed by the array of its parameters.
    xmlrpc_value *request = xmlrpc_build_value(&env.e, "(s(ii))", "server.blockOnWriteQ", INT32_MAX, -1);
    iovec *segments = nullptr;
    int count = 0;
    size_t total = 0;
    xmlrpc_serialize(&env.e, request, &segments, &count, &total);
    c->transport->send(&env.e, c, segments, count, static_cast<int>(total));
    free(segments);
    xmlrpc_DECREF(request);
    ASSERT_FALSE(env.e.fault_occurred) << env.text();
    // Shows that the request has reached a worker before the connection is dropped; otherwise the
    // return to the old count below would prove nothing.
    ASSERT_TRUE(eventually([&] { return workers_in_use() == before + 1; }));
    xmlrpc_free_conn(c);
    EXPECT_TRUE(eventually([&] { return workers_in_use() == before; })) << "the worker still waits";

    // A caller that stays: its wait ends after a minute of the clock.
    struct timespec tod, mono;
    // The manual clock starts from the present times, so that nothing in the running server sees a
    // jump.
    clock_time_of_day(&tod);
    clock_monotonic(&mono);
    clock_manual_start(&tod, &mono);
    std::optional<Reply> reply;
    std::thread caller([&] { reply.emplace(call("server.blockOnWriteQ", "(ii)", INT32_MAX, 0)); });
    // The clock may move only once the wait is registered. If it advanced earlier, the wait would
    // count its minute from the new time and nobody would end it.
    bool waiting = eventually([] { return clock_manual_waiters() > 0; });
    // One minute and one millisecond in nanoseconds. The LL is needed because 60000000000 does not
    // fit in a 32-bit int.
    clock_manual_advance(60LL * 1000000000 + 1000000);
    caller.join();
    // The real clock and the empty queue are restored before the first ASSERT, which would
    // otherwise leave both changed for later tests when it fails.
    clock_manual_stop();
    process_writeq();
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(reply && reply->v) << (reply ? reply->fault : "");
    int rc = 0, outstanding = 0;
    xmlrpc_parse_value(&env.e, reply->v, "(ii)", &rc, &outstanding);
    // -1 says that the wait ran out, and the second number counts the job that was still queued.
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(outstanding, 1);
}

// ---- callers the kernel names but the daemon does not trust --------------------------

// Calls every gated method and a few open ones on `host`: what each did.
std::string gated_report()
{
    // Returns one line per call in a fixed order, "answered" when a value came back and "refused"
    // on a fault. The refusal tests compare the whole text, so a gate that opens or closes shows
    // up by name.
    std::string report;
    struct Gated {
        const char *method;
        const char *fmt;
    } gated[] = {
        {"server.pollControl", "(s)"}, {"server.saveConfig", "()"},  {"server.eraseFlash", "()"},
        {"server.eraseConfig", "()"},  {"server.eraseNvramLog", "()"}, {"system.interfaceUpdate", "()"},
        {"system.setDate", "(s)"},     {"system.rdate", "(s)"},
        {"system.getVersion", "()"},   {"system.interfaceGetInfo", "(i)"},
        // Waits and controls of the whole daemon, and the event queue.
        {"server.blockOnWriteQ", "(ii)"}, {"sync.start", "(i)"}, {"sync.wait", "(ii)"},
        {"system.resetPollStats", "()"}, {"system.getCookieForOffset", "(ii)"},
        {"system.getEventQueueCurrentCookie", "()"}, {"system.getEventQueueInfo", "()"},
    };
    for (const Gated &g : gated) {
        // The format picks the arguments. A method with a format not listed here would be called
        // without arguments, so a new format needs a branch of its own.
        Reply r = strcmp(g.fmt, "(s)") == 0    ? call(g.method, g.fmt, "warm-reset")
                  : strcmp(g.fmt, "(i)") == 0  ? call(g.method, g.fmt, 0)
                  : strcmp(g.fmt, "(ii)") == 0 ? call(g.method, g.fmt, 0, 0)
                                               : call(g.method, g.fmt);
        report += std::string(g.method) + (r.v ? " answered\n" : " refused\n");
    }
    // An audit-facility line, as an intruder would forge it.
    Reply p = post(own_ident("intruder"), 0xA0 | 6, "let me in");
    // 0xA0 | 6 is 166, the priority that the reader's filter test uses for an audit line.
    report += std::string("system.postEvent") + (p.v ? " answered\n" : " refused\n");
    for (const char *open_method : {"server.ping", "system.getPollStats"}) {
        Reply r = call(open_method, "()");
        report += std::string(open_method) + (r.v ? " answered\n" : " refused\n");
    }
    Reply ev = get_events(0, SEV_ALL, 1, 0, NO_WAIT);
    report += std::string("system.getEvents") + (ev.v ? " answered\n" : " refused\n");
    return report;
}

// The same methods in the same order as gated_report() calls them; a change there needs its line
// here.
constexpr const char *GATED_REFUSED =
    "server.pollControl refused\nserver.saveConfig refused\nserver.eraseFlash refused\n"
    "server.eraseConfig refused\nserver.eraseNvramLog refused\nsystem.interfaceUpdate refused\n"
    "system.setDate refused\nsystem.rdate refused\nsystem.getVersion refused\nsystem.interfaceGetInfo refused\n"
    "server.blockOnWriteQ refused\nsync.start refused\n"
    "sync.wait refused\nsystem.resetPollStats refused\nsystem.getCookieForOffset refused\n"
    "system.getEventQueueCurrentCookie refused\nsystem.getEventQueueInfo refused\n"
    "system.postEvent refused\nserver.ping answered\nsystem.getPollStats answered\n"
    "system.getEvents refused\n";

TEST_F(Methods, AnotherUsersClientGetsFaultsFromTheGatedMethods)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    double before = current_cookie();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The child has just this one thread, so the server goes on running in the parent and the
    // child reaches it as a client.
    pid_t child = fork();
    if (child == 0) {
        // Ends a child that hangs, which closes its end of the pipe and lets the parent's read
        // loop finish.
        alarm(20);
        close(out[0]);
        // Groups first, then the group id, the user id last: once the user id is given up, the
        // process may no longer change the others.
        if (setgroups(0, nullptr) || setresgid(OTHER_UID, OTHER_UID, OTHER_UID) ||
            setresuid(OTHER_UID, OTHER_UID, OTHER_UID))
            _exit(100);
        // Drops client connections taken over from the parent, which were opened as root, so that
        // the calls below connect as the new user.
        xmlrpc_client_cleanup();
        std::string report = gated_report();
        if (write(out[1], report.data(), report.size()) < 0)
            _exit(101);
        // _exit leaves without running exit handlers or the suite's teardown, which belong to the
        // parent.
        _exit(0);
    }
    // While the parent holds a writing end of its own, read would never report the end of the data
    // and the loop below would not finish.
    close(out[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(report, GATED_REFUSED);
    // Asked by the parent, which may call this method; the forged post has left no event behind.
    EXPECT_EQ(current_cookie(), before);
    // One line for the first refusal; the others within the minute are counted.
    EXPECT_TRUE(testlog::contains("server.pollControl refused to uid 65534"));
    EXPECT_EQ(testlog::count(" refused to uid 65534"), 1);
    EXPECT_FALSE(testlog::contains("set date"));
}

// A tcp caller is nobody the kernel can name: announcing the privileged
// user changes nothing, the gated methods stay closed to it.
TEST_F(Methods, ATcpCallerGetsFaultsFromTheGatedMethodsWhateverItAnnounces)
{
    const std::string tcp = "tcp://127.0.0.1:" + std::to_string(wctest::free_tcp_port());
    Env env;
    // A second address on the server that already runs; the local socket stays open beside it.
    xmlrpc_listen_on(&env.e, tcp.c_str());
    ASSERT_FALSE(env.e.fault_occurred) << env.text();
    // Read through the local socket, before the address is swapped, because the method is closed
    // to tcp callers.
    const double before = current_cookie();
    const std::string local = host;
    host = tcp;
    xmlrpc_set_credentials(&env.e, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", "$supr$", "via", 0,
                           "remotely_authed", 0);
    std::string report = gated_report();
    // Ends the tcp connection and what was announced on it before the address is put back, so that
    // later tests start with a new client connection.
    xmlrpc_client_cleanup();
    host = local;
    Env closing;
    xmlrpc_stop_listening_on(&closing.e, tcp.c_str());
    EXPECT_EQ(report, GATED_REFUSED);
    // This goes through the local socket again, which is why the address had to be restored first.
    EXPECT_EQ(current_cookie(), before);
    EXPECT_TRUE(testlog::contains("server.pollControl refused to an unverified peer"));
    EXPECT_EQ(testlog::count(" refused to an unverified peer"), 1);
}

}  // namespace
