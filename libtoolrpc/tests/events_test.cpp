// Posting events and the tools' log lines to the fake sbtd.
#include "tool_fixture.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using tooltest::Tool;

// The separate declaration carries the format check: argument 2 is the format and the values start
// at argument 3.
void post_log(int level, const char *fmt, ...) SB_PRINTF(2, 3);
// tool_log_post() takes a va_list, so this turns ordinary arguments into one. The null collector
// means the text goes to sbtd only.
void post_log(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    tool_log_post(level, nullptr, fmt, ap);
    va_end(ap);
}

void post_log_into(sbuf *collector, const char *fmt, ...) SB_PRINTF(2, 3);
// The level is fixed at 6 here, and the text is to reach both the collector and sbtd.
void post_log_into(sbuf *collector, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    tool_log_post(6, collector, fmt, ap);
    va_end(ap);
}

// The record starts with pid 0 and an old timestamp. Posting must fill in the caller's own pid and
// replace the time, while a pid that is already set, such as 4242, is sent as it stands.
TEST_F(Tool, AnEventGoesOutWithTheToolsPidAndTheTimeOfTheCall)
{
    event_record ev;
    memset(&ev, 0, sizeof ev);
    ev.priority = 0x88 | 6;
    ev.subcode = 2;
    ev.ident = "bridgewd";
    ev.timestamp = 1.0;
    strcpy(ev.message, "link up\n");
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    // post_event() takes over this reference and clears the field, so the test never releases it.
    // The second post therefore carries no value.
    ev.xml_value = xmlrpc_build_value(&env, "{s:i,s:s}", "tag", 779, "value", "3");
    // Only the whole seconds of this time are compared, which leaves room for rounding when the
    // timestamp is stored as a double.
    struct timeval before;
    gettimeofday(&before, nullptr);
    EXPECT_EQ(post_event(&ev), 0);
    EXPECT_GE(ev.timestamp, static_cast<double>(before.tv_sec));
    EXPECT_EQ(ev.xml_value, nullptr);  // the reference went with the event

    ev.pid = 4242;
    EXPECT_EQ(post_event(&ev), 0);
    auto events = fake->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].pid, static_cast<int>(getpid()));
    EXPECT_EQ(events[0].priority, 0x88 | 6);
    EXPECT_EQ(events[0].subcode, 2);
    EXPECT_EQ(events[0].ident, "bridgewd");
    EXPECT_EQ(events[0].message, "link up\n");
    EXPECT_GE(events[0].timestamp, static_cast<double>(before.tv_sec));
    EXPECT_EQ(events[0].value, "{tag:779,value:\"3\"}");
    EXPECT_EQ(events[1].pid, 4242);
    EXPECT_EQ(events[1].value, "");
    // The cookie counts events, so it stands at 2 after two posts.
    EXPECT_EQ(rpc_get_event_queue_current_cookie(), 2.0);
    xmlrpc_env_clean(&env);
}

// The first text gives three events: the carriage return is dropped and "three" gains the newline
// it lacked. The 400-character line gives one, and the text of bare newlines gives none, which
// makes 3 + 1 + 0 = 4.
TEST_F(Tool, LogLinesBecomeOneEventEach)
{
    mlog_set_ident("logtool");
    const std::string long_line(400, 'x');
    post_log(4, "one\ntwo\r\nthree");
    post_log(3, "%s", long_line.c_str());
    post_log(6, "\n\n");
    auto events = fake->events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].message, "one\n");
    EXPECT_EQ(events[1].message, "two\n");
    EXPECT_EQ(events[2].message, "three\n");
    EXPECT_EQ(events[0].priority, 4);
    EXPECT_EQ(events[0].flags, 0);
    EXPECT_EQ(events[0].ident, "logtool");
    // The long line is cut to 254 characters so that the closing newline still fits, 255 in all.
    EXPECT_EQ(events[3].message, std::string(254, 'x') + "\n");
    EXPECT_EQ(events[3].priority, 3);
    // An empty text posts nothing, so the count stays at four.
    post_log(6, "%s", "");
    EXPECT_EQ(fake->events().size(), 4u);

    sbuf collector;
    post_log_into(&collector, "kept %d\n", 1);
    EXPECT_STREQ(collector.buf, "kept 1\n");
    EXPECT_EQ(fake->events().back().message, "kept 1\n");
    sbfree(&collector);
}

// post_event() tells its caller by -1, while tool_log_post() gives no sign. Neither may write to
// stderr or end the program.
TEST_F(Tool, PostingToAnAbsentSbtdFailsQuietly)
{
    fake->stop();
    event_record ev;
    memset(&ev, 0, sizeof ev);
    ev.ident = "tool";
    testing::internal::CaptureStderr();
    EXPECT_EQ(post_event(&ev), -1);
    post_log(3, "lost line");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

namespace {

// The main thread and an events thread call the layer at the same time;
// each call takes its own cached connection.
TEST_F(Tool, CallsFromSeveralThreadsAtOnceAllArrive)
{
    constexpr int THREADS = 4;
    constexpr int CALLS = 25;
    std::vector<std::thread> threads;
    // The workers count failures here and leave the checking to the main thread. The counter is
    // atomic because all of them may add to it at once.
    std::atomic<int> wrong{0};
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([this, t, &wrong] {
            for (int i = 0; i < CALLS; i++) {
                std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
                if (rpcSetString_verbose(&loc, 4, text.c_str(), static_cast<int>(text.size()), SET_OP_COMMIT,
                                         nullptr) != 0)
                    wrong++;
                event_record ev;
                memset(&ev, 0, sizeof ev);
                ev.ident = "worker";
                if (post_event(&ev) != 0)
                    wrong++;
            }
        });
    // Joining comes before the checks: the totals are final only then, and the lambdas refer to
    // locals of this function.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Each round sends one set and one event, so 4 threads with 25 rounds make 200 requests, 100
    // of them events.
    EXPECT_EQ(fake->requests().size(), static_cast<size_t>(2 * THREADS * CALLS));
    EXPECT_EQ(fake->events().size(), static_cast<size_t>(THREADS * CALLS));
    // The sets ran in the workers and the mark is read here, so it is shared by the threads and
    // not kept per thread. It is a flag, 1 after a hundred sets.
    EXPECT_EQ(get_rpc_set_mark(), 1);
}

}  // namespace
