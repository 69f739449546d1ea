// The shell core in-process: word splitting, the registry and its lookup,
// scripts and their nesting limit, the ctx entry points, and the shared
// stop flag and bounded wait.
#include "rigsh/rigsh.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "tempdir.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What the recording commands saw, one entry per call.
std::vector<std::vector<std::string>> calls;

// Copies the words into strings of its own, so a test can compare them after the shell has
// finished with the line. The answer 0 differs from second_cmd's 7.
int record_cmd(int argc, char **argv)
{
    std::vector<std::string> words;
    for (int i = 0; i < argc; i++)
        words.push_back(argv[i]);
    // Handlers may rely on a null pointer after the last word, as in main, so this is checked on
    // every recorded call.
    EXPECT_EQ(argv[argc], nullptr);
    calls.push_back(words);
    return 0;
}

int second_cmd(int, char **)
{
    calls.push_back({"second"});
    return 7;
}

// Answers 3 and prints through ctx->out, so a test can see both the answer passed back and which
// stream the caller supplied. argc is at least 1 here, since the last word is read at argc - 1.
int ctx_cmd(rigsh_ctx *ctx)
{
    EXPECT_EQ(ctx->reserved1, 0);
    EXPECT_EQ(ctx->reserved2, 0);
    ctxprintf(ctx->out, "ctx %d %s\n", ctx->argc, ctx->argv[ctx->argc - 1]);
    return 3;
}

// The rows stand in descending order on purpose: the registry test expects them back sorted. The
// count 3 passed in SetUp must match the number of rows.
const rigsh_cmd test_cmds[] = {
    {"rec", record_cmd},
    {"b", record_cmd},
    {"a", record_cmd},
};

class Shell : public testing::Test {
protected:
    void SetUp() override
    {
        // calls is a global shared by all tests, so it has to be emptied before each one or the
        // size checks would count older entries.
        calls.clear();
        rigsh_register(test_cmds, 3);
    }
    void TearDown() override { rigsh_fini(); }

    // Returns only what the line printed on standard output. What the handlers saw has to be read
    // from calls, and standard error needs a capture of its own.
    static std::string run_line(const std::string &line)
    {
        testing::internal::CaptureStdout();
        rigsh_handle_line(line.c_str(), 0);
        return testing::internal::GetCapturedStdout();
    }
};

TEST(ShellSplit, SplitsOnBlanksKeepingQuotesAndBackslashes)
{
    struct split_case {
        const char *name;
        const char *line;
        std::vector<std::string> words;
    } cases[] = {
        {"quoted blank and escaped blank", R"(cmd "a b" c\ d)", {"cmd", R"("a b")", R"(c\ d)"}},
        {"single quotes", "x 'p  q' r", {"x", "'p  q'", "r"}},
        {"quote inside a word", R"(a"b c"d e)", {R"(a"b c"d)", "e"}},
        {"trailing backslash removed", "cmd ab\\", {"cmd", "ab"}},
        {"lone trailing backslash", "cmd \\", {"cmd"}},
        {"every separator", " \ta\vb\fc\rd\ne\t ", {"a", "b", "c", "d", "e"}},
        {"escaped quote", R"(a\"b c)", {R"(a\"b)", "c"}},
        {"unclosed quote runs to the end", "a 'b c", {"a", "'b c"}},
        {"blank", "", {}},
        {"white space only", " \t\v ", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // rigsh_split takes a writable buffer, so each case is copied out of its string literal
        // first. The copy lives as long as the words that are compared below.
        std::string text = c.line;
        // One entry more than the word limit leaves room for the null pointer that is checked at
        // words[n].
        char *words[RIGSH_MAX_WORDS + 1];
        int n = rigsh_split(text.data(), words, RIGSH_MAX_WORDS);
        // This must stop the test on a mismatch, because the loop below uses n to index the
        // expected words.
        ASSERT_EQ(n, static_cast<int>(c.words.size()));
        for (int i = 0; i < n; i++)
            EXPECT_EQ(words[i], c.words[static_cast<size_t>(i)]);
        EXPECT_EQ(words[n], nullptr);
    }
}

TEST_F(Shell, ALongLineReachesTheHandlerWithThreeHundredWords)
{
    // The line holds 301 words, rec and w1 to w300. The handler gets 300 of them, so w299 is the
    // last one recorded and w300 is dropped without a message.
    std::string line = "rec";
    for (int i = 1; i <= 300; i++)
        line += " w" + std::to_string(i);
    EXPECT_EQ(run_line(line), "");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 300u);
    EXPECT_EQ(calls[0].back(), "w299");
}

TEST_F(Shell, BlankLinesRunNothing)
{
    for (const char *line : {"", "   ", "\t\v\f\r\n"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run_line(line), "");
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(Shell, RegistryStaysSortedAndKeepsDuplicates)
{
    // The expected order is by character code, with '?' before 'Z' and 'Z' before the small
    // letters. The second rec is kept beside the first rather than replacing it.
    const rigsh_cmd more[] = {{"Z", record_cmd}, {"?", record_cmd}, {"rec", second_cmd}};
    rigsh_register(more, 3);
    // A null table with a count of 0 is accepted and adds no row.
    rigsh_register(nullptr, 0);
    std::vector<std::string> names;
    for (int i = 0; i < rigsh_count(); i++)
        names.push_back(rigsh_name(i));
    EXPECT_EQ(names, (std::vector<std::string>{"?", "Z", "a", "b", "rec", "rec"}));
    EXPECT_EQ(rigsh_name(rigsh_count()), nullptr);

    // Either of the equal rows answers, exactly once.
    char word[] = "rec";
    char *argv[] = {word, nullptr};
    int r = rigsh_parse(1, argv);
    // record_cmd answers 0 and second_cmd 7. The order of equal rows is left open, so either
    // answer passes.
    EXPECT_TRUE(r == 0 || r == 7) << r;
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Shell, UnknownCommandsAndScripts)
{
    testsupport::in_temp_dir here;
    // The script mixes a CR LF ending, an empty line, an unknown command and a last line without a
    // newline. The CR must not end up in the word "1", the empty line is not echoed, and the
    // unknown q does not keep rec from running.
    std::ofstream("s1") << "a 1\r\n\nb 2 \"x y\"\nq\nrec last";
    ASSERT_EQ(mkdir("sub", 0755), 0);
    EXPECT_EQ(run_line("nosuch"), "unknown command nosuch\n");
    EXPECT_EQ(run_line("missing"), "unknown command missing\n");
    // Two words never name a script.
    EXPECT_EQ(run_line("s1 x"), "unknown command s1\n");
    EXPECT_EQ(run_line("s1"), "execute script s1\n> a 1\n> b 2 \"x y\"\n> q\nunknown command q\n> rec last\n");
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"a", "1"}, {"b", "2", "\"x y\""}, {"rec", "last"}}));
    // A readable directory is no script; the shell goes on.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_line("sub"), "execute script sub\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "open: Is a directory\n");
}

TEST_F(Shell, ASelfNamingScriptStopsAtTheDepthLimit)
{
    testsupport::in_temp_dir here;
    // Each level runs a, then starts the script again, then runs b. The innermost level is refused
    // its nested start but still goes on to b, so both counts equal the depth limit.
    std::ofstream("again") << "a\nagain\nb\n";
    std::string out = run_line("again");
    std::string refusal = "script nesting too deep, not running again\n";
    EXPECT_NE(out.find(refusal), std::string::npos);
    // The first and the last match are at the same place, so the refusal was printed exactly once.
    EXPECT_EQ(out.find(refusal), out.rfind(refusal));
    // Every level ran its first and its last line.
    size_t a = 0, b = 0;
    for (const auto &c : calls)
        (c[0] == "a" ? a : b)++;
    EXPECT_EQ(a, static_cast<size_t>(RIGSH_SCRIPT_DEPTH_MAX));
    EXPECT_EQ(b, static_cast<size_t>(RIGSH_SCRIPT_DEPTH_MAX));
}

TEST_F(Shell, CtxEntryPointsWriteToTheCallersBuffers)
{
    const ctx_rigsh_cmd ctx_rows[] = {{"cx", ctx_cmd}};
    ctx_rigsh_register(ctx_rows, 1);
    sbuf out, err;
    char w0[] = "cx", w1[] = "arg", unknown[] = "nope";
    char *argv[] = {w0, w1, nullptr};
    rigsh_ctx ctx = {argv, 2, 0, 0, &out, &err};
    EXPECT_EQ(ctx_rigsh_parse(&ctx), 3);
    char *argv2[] = {unknown, nullptr};
    rigsh_ctx ctx2 = {argv2, 1, 0, 0, &out, &err};
    // An unknown name answers 0 and leaves its message in err, while out keeps only the text from
    // the first call. Both contexts share the two buffers.
    EXPECT_EQ(ctx_rigsh_parse(&ctx2), 0);
    EXPECT_STREQ(out.buf, "ctx 2 arg\n");
    EXPECT_STREQ(err.buf, "unknown command nope\n");
    sbfree(&out);
    sbfree(&err);
    // The argv entry point hands a ctx row the standard streams.
    EXPECT_EQ(run_line("cx z"), "ctx 2 z\n");
}

TEST_F(Shell, PromptIsCutToItsBuffer)
{
    rigsh_prompt("diag");
    EXPECT_STREQ(rigsh_prompt_text(), "diag> ");
    rigsh_prompt("a-very-long-prompt-name");
    // The name and its "> " do not fit, so the text is cut to leave one byte for the terminating
    // null.
    EXPECT_EQ(strlen(rigsh_prompt_text()), static_cast<size_t>(RIGSH_PROMPT_SIZE - 1));
    rigsh_prompt("");
    EXPECT_STREQ(rigsh_prompt_text(), "> ");
}

// ---- the shared helpers ----------------------------------------------------------

int never_ready(void *ctx)
{
    ++*static_cast<int *>(ctx);
    return 0;
}

int ready_third(void *ctx)
{
    // The first two calls answer 0, which means not ready yet. The third answers 5, and the wait
    // has to pass that value through.
    return ++*static_cast<int *>(ctx) == 3 ? 5 : 0;
}

int raise_interrupt(void *ctx)
{
    ++*static_cast<int *>(ctx);
    // raise delivers the signal before it returns, so the stop is already noted when the wait
    // looks again. Without the handler from rigsh_stop_begin the default action would end the test
    // process.
    raise(SIGINT);
    return 0;
}

int stopping_cmd(int, char **)
{
    rigsh_stop_begin();
    raise(SIGINT);
    rigsh_stop_end();
    // The flag is read after the handler has been removed, so removal must not clear it. The test
    // expects 1 here.
    return rigsh_stopped();
}

int stop_seen_cmd(int, char **)
{
    return rigsh_stopped();
}

// A stop belongs to the command it interrupted: the next command starts
// with the flag clear, even one that never installs the handler.
TEST_F(Shell, AStopDoesNotCarryOverToTheNextCommand)
{
    const rigsh_cmd stoppers[] = {{"stopping", stopping_cmd}, {"stop-seen", stop_seen_cmd}};
    rigsh_register(stoppers, 2);
    char stopping[] = "stopping", seen[] = "stop-seen";
    char *first[] = {stopping, nullptr}, *second[] = {seen, nullptr};
    EXPECT_EQ(rigsh_parse(1, first), 1);
    EXPECT_EQ(rigsh_parse(1, second), 0);
}

TEST(ShellHelpers, BoundedWaitsGiveUpOnTheClockOnReadsOrWhenStopped)
{
    // With the manual clock the elapsed times are exact. Pauses of 1000 us move it 1 ms each: an
    // answer on the third read costs two pauses, 2 ms, and a 50 ms limit allows reads at 0 to 50
    // ms, 51 in all. With no pause the clock stands still, and only max_reads ends the wait.
    testclock::manual clk;
    struct wait_case {
        const char *name;
        int limit_ms, max_reads;
        unsigned pause_us;
        int (*ready)(void *);
        int answer, reads;
        int64_t waited_ms;
        std::string out;
    } cases[] = {
        {"answers on the third read", 100, 0, 1000, ready_third, 5, 3, 2, ""},
        {"limit on the clock", 50, 0, 1000, never_ready, -1, 51, 50,
         "probe: no answer from device 0x22 after 50 ms, giving up\n"},
        {"limit on reads without pauses", 50, 10, 0, never_ready, -1, 10, 0,
         "probe: no answer from device 0x22 after 50 ms, giving up\n"},
        {"stopped by the operator", 1000, 0, 2000, raise_interrupt, -1, 1, 0,
         "probe: no answer from device 0x22 after 0 ms, giving up\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        int64_t start = clock_monotonic_ms();
        rigsh_stop_begin();
        testing::internal::CaptureStdout();
        int answer = rigsh_wait("probe", 0x22, c.limit_ms, c.max_reads, c.pause_us, c.ready, &reads);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        rigsh_stop_end();
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(clock_monotonic_ms() - start, c.waited_ms);
    }
    // The previous SIGINT disposition is back.
    struct sigaction now = {};
    // A null new action makes this a pure query. The check takes for granted that SIGINT had its
    // default action before the test.
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
