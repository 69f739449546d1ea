// rigsh's log hook: the libraries' log lines on standard output, one by
// one, debug lines dropped, long lines cut.
#include "libhearth/hearth.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

namespace {

std::string logged(int level, const char *text)
{
    testing::internal::CaptureStdout();
    // Passing the text through "%s" keeps a percent sign in it from being read as a format.
    sbmlog(level, nullptr, "%s", text);
    return testing::internal::GetCapturedStdout();
}

TEST(RigshLogHook, ShowsLinesUpToInfoAndCutsLongOnes)
{
    // Of the 300 characters 255 are shown and 45 dropped, yet "next" after the line end must still
    // come out as a line of its own.
    std::string long_line(300, 'x');
    struct log_case {
        const char *name;
        int level;
        std::string text, out;
    } cases[] = {
        {"info", LOG_INFO, "I2C: Using iBridge driver!\n", "I2C: Using iBridge driver!\n"},
        {"no line end", LOG_ERR, "plain", "plain\n"},
        {"pieces split, empty ones skipped", LOG_WARNING, "a\r\n\nb\rc\n", "a\nb\nc\n"},
        {"facility bits do not count", LOG_DAEMON | LOG_NOTICE, "n", "n\n"},
        {"debug dropped", LOG_DEBUG, "hidden\n", ""},
        {"cut to 255", LOG_INFO, long_line + "\nnext", long_line.substr(0, 255) + "\nnext\n"},
    };
    // In the case with split pieces, "a\r\n\nb\rc\n" breaks at each \r and \n into a, two empty
    // pieces, b and c, and only the three with text are printed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logged(c.level, c.text.c_str()), c.out);
    }
    sbuf collector;
    testing::internal::CaptureStdout();
    // With a collector the text goes there even at debug level, and nothing reaches standard
    // output.
    sbmlog(LOG_DEBUG, &collector, "whole %d\n", 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_STREQ(collector.buf, "whole 7\n");
    sbfree(&collector);
}

}  // namespace
