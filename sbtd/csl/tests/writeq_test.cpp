/*
 * Drives the write queue and its sync markers on a manual clock, so timeouts pass only when a test
 * advances the clock. Jobs queued by the test thread are run by process_writeq or
 * process_writeq_timeout, on that thread or on a poller thread, and their hooks bump two shared
 * counters the tests then compare. The fixture starts a fresh queue and zeroes the counters before
 * a test and shuts the queue down after it. Tests that block a second thread mostly wait for
 * until_waiting before they queue jobs or move the clock, so the order of events is fixed.
 */
#include "sbtd/csl/writeq.h"

#include "testclock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Atomic because a poller thread may bump them while the test thread reads them.
std::atomic<int> runs{0};
std::atomic<int> frees{0};

int count_run(writeq_entry *)
{
    runs++;
    return 0;
}

void count_free(writeq_entry *)
{
    frees++;
}

void queue_jobs(int n)
{
    for (int i = 0; i < n; i++) {
        writeq_entry *job = alloc_writeq_entry();
        job->run = count_run;
        job->free_hook = count_free;
        queue_writeq_entry(job);
    }
}

// True once `cond` holds, looking for at most ten seconds of host time.
template <typename F>
bool eventually(F cond)
{
    for (int i = 0; i < 10000; i++) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, since the condition may have come true during the final sleep.
    return cond();
}

struct WriteQueue : testing::Test {
    // As a member, the clock is built before init_writeq runs in the constructor body and outlives
    // fini_writeq in the destructor body.
    testclock::manual clk;
    WriteQueue()
    {
        init_writeq();
        runs = 0;
        frees = 0;
    }
    ~WriteQueue() override { fini_writeq(); }
};

TEST_F(WriteQueue, SixteenJobsWakeThePollerBeforeItsDeadline)
{
    std::atomic<bool> returned{false};
    std::thread poller([&] {
        process_writeq_timeout(2000);
        returned = true;
    });
    // The poller must already be waiting: jobs found on entry are run at once, as
    // FifteenQueuedBeforehandRunAtOnce shows, and would not test the wakeup.
    ASSERT_TRUE(clk.until_waiting());
    queue_jobs(16);
    EXPECT_TRUE(eventually([] { return runs == 16; }));
    EXPECT_EQ(frees, 16);
    EXPECT_FALSE(returned);  // it serves the queue until the deadline
    clk.advance_ms(2000);
    poller.join();
}

TEST_F(WriteQueue, FifteenJobsWaitForTheDeadline)
{
    std::thread poller([] { process_writeq_timeout(2000); });
    ASSERT_TRUE(clk.until_waiting());
    queue_jobs(15);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a window in which nothing may run
    EXPECT_EQ(runs, 0);
    // One millisecond short of the 2000 deadline, so still nothing may run; the single step below
    // completes it and all 15 go.
    clk.advance_ms(1999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs, 0);
    clk.advance_ms(1);
    poller.join();
    EXPECT_EQ(runs, 15);
}

TEST_F(WriteQueue, FifteenQueuedBeforehandRunAtOnce)
{
    queue_jobs(15);
    process_writeq_timeout(2000);  // the manual clock never moves: a wait would not end
    EXPECT_EQ(runs, 15);
}

TEST_F(WriteQueue, BlockOnWriteqWaitsForTheThreshold)
{
    queue_jobs(7);
    int remaining = -1;
    // Seven jobs left meets a threshold of seven, so the call succeeds even with a timeout of 0.
    EXPECT_EQ(block_on_writeq(0, 7, &remaining), 0);
    EXPECT_EQ(remaining, 7);

    std::atomic<int> rc{1};
    // The clock stands still here, so only the emptied queue can end this wait. Whether the client
    // blocks before or after process_writeq, it gets 0.
    std::thread client([&] { rc = block_on_writeq(60000, 0, &remaining); });
    process_writeq();
    client.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(remaining, 0);

    queue_jobs(7);
    // Seven jobs stay above the threshold of 3 and nobody runs them, so only the clock can end the
    // wait; the count of 7 is still reported on timeout.
    std::thread late([&] { rc = block_on_writeq(1000, 3, &remaining); });
    ASSERT_TRUE(clk.until_waiting());
    clk.advance_ms(1000);
    late.join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(remaining, 7);
    EXPECT_EQ(block_on_writeq(-5, 3, nullptr), -1);  // a deadline in the past
}

TEST_F(WriteQueue, SyncMarkersGoAfterTwoPassesFollowingTheirJob)
{
    int id = sync_add(1);
    EXPECT_GT(id, 0);
    EXPECT_EQ(sync_add(1), id + 1);
    int second = id + 1;

    // The steps build on each other, each checked after its action. A pass counts for a marker
    // only once its job has run, so the early sync_poll gains nothing and the answer turns to 1 on
    // the second pass after process_writeq.
    struct Step {
        const char *name;
        void (*action)();
        int first_done, second_done;
    } steps[] = {
        {"queued", [] {}, 0, 0},
        {"a pass before the jobs ran", sync_poll, 0, 0},
        {"jobs ran", process_writeq, 0, 0},
        {"first pass after", sync_poll, 0, 0},
        {"second pass after", sync_poll, 1, 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.action();
        EXPECT_EQ(sync_wait(id, 0), s.first_done);
        EXPECT_EQ(sync_wait(second, 0), s.second_done);
    }
}

TEST_F(WriteQueue, AMarkerAddedDuringAPassCountsFromTheNextOne)
{
    int early = sync_add(1);
    process_writeq();
    sync_poll();
    int late = sync_add(1);  // added while the next pass runs
    process_writeq();
    sync_poll();
    // The second pass is the second for early but only the first for late, whose job ran after the
    // first pass; late needs a third.
    EXPECT_EQ(sync_wait(early, 0), 1);
    EXPECT_EQ(sync_wait(late, 0), 0);
    sync_poll();
    EXPECT_EQ(sync_wait(late, 0), 1);
}

TEST_F(WriteQueue, SyncWaitAnswersAtOnceForGoneAndUnknownMarkers)
{
    // This kind is gone as soon as its job runs, with no sync_poll needed.
    int id = sync_add(SYNC_KIND_REMOVE_ON_RUN);
    EXPECT_EQ(sync_wait(id, 0), 0);
    process_writeq();
    EXPECT_EQ(sync_wait(id, 60000), 1);
    // An id that was not handed out counts as gone, so the long timeout is not used.
    EXPECT_EQ(sync_wait(123456, 60000), 1);

    int waited = sync_add(1);
    std::atomic<int> rc{-1};
    std::thread client([&] { rc = sync_wait(waited, 60000); });
    process_writeq();
    sync_poll();
    sync_poll();
    client.join();
    EXPECT_EQ(rc, 1);
}

TEST_F(WriteQueue, SyncWaitTimesOut)
{
    int id = sync_add(1);
    std::atomic<int> rc{-1};
    std::thread client([&] { rc = sync_wait(id, 500); });
    ASSERT_TRUE(clk.until_waiting());
    clk.advance_ms(500);
    client.join();
    EXPECT_EQ(rc, 0);
    // The timed-out wait leaves its marker in place; running its job and two passes clears it.
    process_writeq();
    sync_poll();
    sync_poll();
}

TEST_F(WriteQueue, LeftoverJobsAreFreedWithoutRunning)
{
    queue_jobs(3);
    // It has no free_hook, which is why four leftover jobs give only three counted frees below.
    writeq_entry *carrying = alloc_writeq_entry();
    carrying->run = count_run;
    csl_entry_init_value(&carrying->ent, 4);  // owns a copy of a text
    queue_writeq_entry(carrying);
    fini_writeq();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(frees, 3);
    init_writeq();  // for the fixture's own fini
}

}  // namespace
