/*
 * Checks the timing records, the duration and timespec helpers, the completions and the
 * mapped-file parser through their public functions, using real threads, short sleeps and
 * temporary files. The record tests share one process-wide registry and list that hold pointers to
 * local records, so a record has to be finished before it goes out of scope. Names stay registered
 * from one test to the next. Cases that end in an abort run in a death test's child process, so
 * the damage stays out of the other tests.
 */
#include "libhearth/timing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

void sleep_ms(int ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}

TEST(StatRec, FoldsMaxMinAverageCount)
{
    stat_rec r;
    stat_rec_init(&r, "fold");
    EXPECT_EQ(r.min, ~0ull);
    for (uint64_t ns : {10, 20, 30})
        stat_rec_fold(&r, ns);
    EXPECT_EQ(r.max, 30u);
    EXPECT_EQ(r.min, 10u);
    // The average is folded step by step: 10, then (10*1+20)/2 = 15, then (15*2+30)/3 = 20.
    EXPECT_EQ(r.avg, 20u);
    EXPECT_EQ(r.count, 3u);
    // Reset clears the figures only; the record stays listed and keeps its slot, so it still has
    // to be finished.
    stat_rec_reset(&r);
    EXPECT_EQ(r.max, 0u);
    EXPECT_EQ(r.min, ~0ull);
    EXPECT_EQ(r.count, 0u);
    stat_rec_fini(&r);
}

TEST(StatRec, RecordsTheCallingThreadsOwnStart)
{
    stat_rec r;
    stat_rec_init(&r, "per-thread");
    stat_rec_start(&r);
    // This start uses the same slot index but lands in the second thread's own array, so the main
    // thread's earlier start survives.
    std::thread t([&] {
        stat_rec_start(&r);
        stat_rec_record(&r);
    });
    // Joining before the sleep keeps the 20 ms out of the second thread's span.
    t.join();
    sleep_ms(20);
    stat_rec_record(&r);
    EXPECT_EQ(r.count, 2u);
    EXPECT_LT(r.min, 20000000u);   // the thread's own short span
    EXPECT_GE(r.max, 20000000u);   // the main thread's span
    stat_rec_fini(&r);
}

TEST(StatRec, EqualNamesShareOneStartSlot)
{
    stat_rec a, b;
    stat_rec_init(&a, "shared-name");
    stat_rec_init(&b, "shared-name");
    EXPECT_EQ(a.slot, b.slot);
    stat_rec_start(&a);
    sleep_ms(10);
    // The start was taken through a, but b has the same slot and so finds it; only b's figures
    // change.
    stat_rec_record(&b);
    EXPECT_GE(b.max, 10000000u);
    stat_rec_fini(&b);
    stat_rec_fini(&a);
}

TEST(StatRec, RegistryOutlivesTheCallersName)
{
    // Names stay registered after fini: a later record of the same text must
    // not meet a name its first owner has freed.
    std::string *name = new std::string("transient-name");
    stat_rec a;
    stat_rec_init(&a, name->c_str());
    stat_rec_fini(&a);
    delete name;
    stat_rec b;
    stat_rec_init(&b, std::string("transient-name").c_str());
    // Finishing a leaves its slot number readable. The match shows that names are compared by
    // content, since the first string is gone.
    EXPECT_EQ(b.slot, a.slot);
    EXPECT_STREQ(b.name, "transient-name");
    stat_rec_fini(&b);
}

// Copies each visited name into the vector passed as ctx.
void collect(stat_rec *rec, void *ctx)
{
    static_cast<std::vector<std::string> *>(ctx)->push_back(rec->name);
}

TEST(StatRec, IterateListsNewestFirstAndFiniUnlists)
{
    stat_rec a, b, c;
    stat_rec_init(&a, "it-a");
    stat_rec_init(&b, "it-b");
    stat_rec_init(&c, "it-c");
    // The list is c, b, a here, so removing b has to relink both of its neighbours.
    stat_rec_fini(&b);
    std::vector<std::string> names;
    stat_rec_iterate(collect, &names);
    // An assertion that returns, because the indexing below needs two elements.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "it-c");
    EXPECT_EQ(names[1], "it-a");
    stat_rec_fini(&c);
    stat_rec_fini(&a);
    names.clear();
    stat_rec_iterate(collect, &names);
    // rfind with position 0 can match only at the start, so a result of 0 means the name has the
    // prefix.
    for (const auto &n : names)
        EXPECT_NE(n.rfind("it-", 0), 0u) << n;
}

// A callback of stat_rec_iterate that times something, as a logging hook
// may, must not wait on the registry or on the record it visits.
TEST(StatRec, IterateCallbackMayTime)
{
    struct Case {
        const char *name;
        stat_rec_cb cb;
    };
    // Static, so that the lambdas reach it without a capture; only captureless lambdas convert to
    // the plain function pointer stat_rec_cb.
    static stat_rec other;
    const Case cases[] = {
        {"another record",
         [](stat_rec *, void *) {
             stat_rec_start(&other);
             stat_rec_record(&other);
         }},
        {"the record it visits",
         [](stat_rec *rec, void *) {
             // The iteration already holds this record's lock and recording takes it again on the
             // same thread, which works only because that lock is recursive.
             stat_rec_start(rec);
             stat_rec_record(rec);
         }},
        {"renewed start times",
         [](stat_rec *, void *) {
             stat_rec_kill();
             stat_rec_start(&other);
         }},
    };
    // Listing this record guarantees that the callback runs at least once in each case.
    stat_rec_init(&other, "iterate-other");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        // Detached, because joining a hung thread would hang the test as well.
        std::thread([&] {
            stat_rec_iterate(c.cb, nullptr);
            done.set_value();
        }).detach();
        // A hang fails here instead of stopping the suite.
        ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    stat_rec_fini(&other);
}

TEST(StatRec, KillThenStartAgain)
{
    stat_rec r;
    stat_rec_init(&r, "killed");
    stat_rec_start(&r);
    stat_rec_kill();
    stat_rec_start(&r);
    stat_rec_record(&r);
    EXPECT_EQ(r.count, 1u);
    // A start time left at zero would yield the whole monotonic clock reading instead of a short
    // span.
    EXPECT_LT(r.max, 1000000000u);
    stat_rec_fini(&r);
}

TEST(StatRecDeathTest, TooManyNamesStops)
{
    // The loop registers 201 different names for 200 slots, so it must overrun whatever earlier
    // tests have registered.
    EXPECT_DEATH(
        {
            static std::vector<std::string> names;
            static stat_rec recs[STAT_REC_MAX_NAMES + 1];
            for (int i = 0; i <= STAT_REC_MAX_NAMES; i++)
                names.push_back("many-" + std::to_string(i));
            for (int i = 0; i <= STAT_REC_MAX_NAMES; i++)
                stat_rec_init(&recs[i], names[i].c_str());
        },
        "BUG");
}

TEST(HowLong, Units)
{
    // A value equal to the divisor keeps its unit: 1000 stays in ns, while 1001 becomes 1.001 and
    // prints as 1.00us.
    const struct {
        long double ns;
        const char *text;
    } cases[] = {
        {0, "0.00ns"},        {1000, "1000.00ns"}, {1001, "1.00us"},    {1500000, "1.50ms"},
        {2.5e9L, "2.50s"},    {60e9L, "60.00s"},   {9e10L, "1.50m"},    {5400e9L, "1.50h"},
        {86400e9L, "24.00h"}, {90000e9L, "1.04d"}, {8640000e9L, "100.00d"},
    };
    for (const auto &c : cases) {
        char buf[64];
        EXPECT_STREQ(how_long(c.ns, buf, sizeof buf), c.text) << static_cast<double>(c.ns);
    }
}

TEST(TimeHelpers, NormalizedTimespec)
{
    // For {2, -2500000000} the quotient -2 gives second 0 with -500000000 left over; borrowing one
    // second gives -1 and 500000000.
    const struct {
        time_t sec;
        int64_t nsec;
        time_t want_sec;
        long want_nsec;
    } cases[] = {
        {5, -1, 4, 999999999},       {5, 2500000000, 7, 500000000}, {0, 999999999, 0, 999999999},
        {3, -3000000000, 0, 0},      {1, 1000000000, 2, 0},         {2, -2500000000, -1, 500000000},
    };
    for (const auto &c : cases) {
        struct timespec ts;
        set_normalized_timespec(&ts, c.sec, c.nsec);
        EXPECT_EQ(ts.tv_sec, c.want_sec) << c.sec << " " << c.nsec;
        EXPECT_EQ(ts.tv_nsec, c.want_nsec) << c.sec << " " << c.nsec;
    }
}

TEST(TimeHelpers, UptimeIsMonotonic)
{
    long whole = GetSysUpTimeInt();
    double exact = GetSysUpTime();
    // The whole seconds are read first and cut downwards, so the later exact reading cannot be
    // smaller.
    EXPECT_GE(exact, static_cast<double>(whole));
    EXPECT_LT(exact, static_cast<double>(whole) + 2);
}

TEST(Completion, CompleteBeforeWaitReturnsAtOnce)
{
    completion c;
    init_completion(&c);
    complete(&c);
    wait_for_completion(&c);
    EXPECT_EQ(c.done, 1);
    EXPECT_EQ(c.waiters, 0);
    fini_completion(&c);
    EXPECT_EQ(c.done, -1);
}

TEST(Completion, WakesEveryWaiter)
{
    completion c;
    init_completion(&c);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; i++)
        waiters.emplace_back([&] { wait_for_completion(&c); });
    // Polls for a limited time until all three threads are counted. The count is read under the
    // mutex, which a waiter gives up only inside the condition wait.
    for (int i = 0; i < 500; i++) {
        pthread_mutex_lock(&c.mutex);
        bool all = c.waiters == 3;
        pthread_mutex_unlock(&c.mutex);
        if (all)
            break;
        sleep_ms(1);
    }
    complete(&c);
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(c.waiters, 0);
    fini_completion(&c);
}

TEST(CompletionDeathTest, FiniWithWaiterStops)
{
    EXPECT_DEATH(
        {
            static completion c;
            init_completion(&c);
            std::thread([] { wait_for_completion(&c); }).detach();
            while (true) {
                // Finishing aborts only if it sees a counted waiter, so the child first polls
                // until the detached thread has registered.
                pthread_mutex_lock(&c.mutex);
                bool waiting = c.waiters > 0;
                pthread_mutex_unlock(&c.mutex);
                if (waiting)
                    break;
                sleep_ms(1);
            }
            fini_completion(&c);
        },
        "c->waiters == 0");
}

// Stores a copy, because the line's memory is released before mmap_parse_file returns.
int add_line(char *line, void *ctx)
{
    static_cast<std::vector<std::string> *>(ctx)->push_back(line);
    return 0;
}

TEST(MmapParseFile, Lines)
{
    const struct {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n\r\n\n", {}},
        {"one\ntwo\n", {"one", "two"}},
        {"one\r\n\r\ntwo", {"one", "two"}},
        {"tail only", {"tail only"}},
        {std::string(4096, 'x'), {std::string(4096, 'x')}},  // ends on a page boundary
    };
    for (const auto &c : cases) {
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        fwrite(c.content.data(), 1, c.content.size(), f);
        // The parser works on the descriptor and would not see bytes still held in the stdio
        // buffer.
        fflush(f);
        std::vector<std::string> got;
        mmap_parse_file(fileno(f), add_line, &got);
        EXPECT_EQ(got, c.lines) << c.content.substr(0, 20);
        // The descriptor stays open and the file unchanged.
        EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
        std::string back(c.content.size(), '\0');
        EXPECT_EQ(fread(back.data(), 1, back.size(), f), back.size());
        // The parser writes terminators into its mapping; this shows that none of them reached the
        // file.
        EXPECT_EQ(back, c.content);
        fclose(f);
    }
}

}  // namespace
