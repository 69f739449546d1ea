// The answers a request's queued hardware writes give back to it: each
// watching thread counts its own jobs only, a failed write fails the
// request with its location, value and object, and a queue nobody serves
// fails it at the bound, the watch living on until its jobs are gone.
#include "sbtd/csl/commit_watch.h"

#include "libhearth/hearth.h"
#include "libtagtree/location.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/writeq.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace commit_watch_test {

constexpr uint32_t TAG_ZONE = 348;  // tqsTorvPortZoneIfIndexAdmin
constexpr int BOUND_MS = 10000;     // never reached by a served queue

// A store-like job writing `source` at `where`; the hardware refuses every
// source but 0.
void queue_write(const char *where, int32_t source)
{
    writeq_entry *job = alloc_writeq_entry();
    loc_atoi(&job->loc, where);
    csl_entry_init(&job->ent, TAG_ZONE);
    job->ent.v.d.i32 = source;
    job->run = [](writeq_entry *j) {
        const int r = j->ent.v.d.i32 ? -1 : 0;
        commit_watch_report(j, r);
        return r;
    };
    commit_watch_add(job);
    queue_writeq_entry(job);
}

struct Answer {
    int result;
    std::string text;
};

Answer finish(commit_watch *w, int ms)
{
    sbuf msg{};
    Answer a{commit_watch_finish(w, ms, &msg), msg.buf ? msg.buf : ""};
    sbfree(&msg);
    return a;
}

struct CommitWatch : testing::Test {
    CommitWatch() { init_writeq(); }
    ~CommitWatch() override { fini_writeq(); }
};

TEST_F(CommitWatch, EveryWriteAnswersItsOwnRequest)
{
    struct {
        const char *name;
        int32_t first, second;
        int result;
        const char *text;
    } cases[] = {
        {"both written", 0, 0, 0, ""},
        {"the second refused", 0, 101005, -1, "1.1.2: tqsTorvPortZoneIfIndexAdmin 101005 not written to the hardware.\n"},
        {"both refused", 101004, 101005, -1,
         "1.1.1: tqsTorvPortZoneIfIndexAdmin 101004 not written to the hardware.\n"
         "1.1.2: tqsTorvPortZoneIfIndexAdmin 101005 not written to the hardware.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        commit_watch *w = commit_watch_start();
        queue_write("1.1.1", c.first);
        queue_write("1.1.2", c.second);
        commit_watch_stop(w);
        queue_write("1.1.3", 101001);  // not this request's
        process_writeq();
        Answer a = finish(w, BOUND_MS);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.text, c.text);
    }
}

TEST_F(CommitWatch, ConcurrentRequestsWaitForTheirOwnWritesOnly)
{
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop)
            process_writeq_timeout(5);
    });
    auto request = [](const char *where, int32_t answer, Answer *out) {
        commit_watch *w = commit_watch_start();
        queue_write(where, answer);
        commit_watch_stop(w);
        *out = finish(w, BOUND_MS);
    };
    Answer good{}, bad{};
    std::thread a(request, "1.2.1", 0, &good);
    std::thread b(request, "1.2.2", 102001, &bad);
    a.join();
    b.join();
    stop = true;
    poller.join();
    EXPECT_EQ(good.result, 0);
    EXPECT_EQ(good.text, "");
    EXPECT_EQ(bad.result, -1);
    EXPECT_EQ(bad.text, "1.2.2: tqsTorvPortZoneIfIndexAdmin 102001 not written to the hardware.\n");
}

TEST_F(CommitWatch, AQueueNobodyServesFailsTheRequestAtTheBound)
{
    commit_watch *w = commit_watch_start();
    queue_write("1.1.1", 0);
    queue_write("1.1.2", 101001);
    commit_watch_stop(w);
    Answer a = finish(w, 50);
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.text, "2 hardware writes not done within 50 ms.\n");
    // The jobs still run later, and those of a second request are freed
    // unrun at shutdown; neither finds its watch gone.
    process_writeq();
    w = commit_watch_start();
    queue_write("1.1.3", 0);
    EXPECT_EQ(finish(w, 0).result, -1);
}

TEST_F(CommitWatch, ARequestThatQueuesNothingIsDoneAtOnce)
{
    commit_watch *w = commit_watch_start();
    commit_watch_stop(w);
    EXPECT_EQ(finish(w, 0).result, 0);
    // A thread no longer watching queues untracked jobs.
    queue_write("1.1.1", 101002);
    process_writeq();
}

}  // namespace commit_watch_test
