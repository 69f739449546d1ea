/*
 * Drives a progress_bar through progress_init, progress_update and progress_finish, and compares
 * what it prints with text built here. Standard output is captured around each call that draws, so
 * the checks see exact bytes, including the carriage return. A bar that is started is also
 * finished, which leaves its label null.
 */
#include "libhearth/timing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string blank79(79, ' ');

// Expected picture of one redraw, with the spinner character standing where the closing edge of
// the bar would be. filled must not exceed width, or the padding length would turn negative.
std::string bar_line(const std::string &label, int filled, int width, char spin, const char *pct)
{
    return label + ": |" + std::string(filled, '=') + std::string(width - filled, ' ') + spin + " " + pct +
           "%   \r";
}

TEST(ProgressBar, WidthFollowsLabelLength)
{
    // The widths equal 66 minus the label length, rounded down to a multiple of 8 and not below 0:
    // 3 gives 63 and so 56, 58 gives 8, 59 gives 7 and so 0.
    const struct {
        int label_len;
        int width;
    } cases[] = {{0, 64}, {2, 64}, {3, 56}, {10, 56}, {58, 8}, {59, 0}, {66, 0}, {70, 0}, {79, 0}, {90, 0}};
    for (const auto &c : cases) {
        progress_bar bar;
        progress_init(&bar, 10, "%s", std::string(c.label_len, 'L').c_str());
        EXPECT_EQ(bar.width, c.width) << c.label_len;
        // A longer label is cut: 90 characters are stored as 79.
        EXPECT_EQ(strlen(bar.label), static_cast<size_t>(std::min(c.label_len, 79)));
        CaptureStdout();
        progress_finish(&bar, "x");
        GetCapturedStdout();
        EXPECT_EQ(bar.label, nullptr);
    }
}

TEST(ProgressBar, DrawsHalfThenFullThenFinishes)
{
    progress_bar bar;
    progress_init(&bar, 100, "Copy %d", 7);  // 6 characters: width 56
    ASSERT_EQ(bar.width, 56);

    CaptureStdout();
    // Half of the total fills half of the 56 cells, which is 28.
    progress_update(&bar, 50);
    EXPECT_EQ(GetCapturedStdout(), bar_line("Copy 7", 28, 56, '|', "50.0"));

    CaptureStdout();
    progress_update(&bar, 0);  // same percentage: nothing drawn
    EXPECT_EQ(GetCapturedStdout(), "");

    CaptureStdout();
    // Updates are increments: 50 + 80 would be 130, and the position stops at 100.
    progress_update(&bar, 80);  // clamped to the total
    EXPECT_EQ(bar.position, 100u);
    EXPECT_EQ(GetCapturedStdout(), bar_line("Copy 7", 56, 56, '|', "100.0"));

    CaptureStdout();
    progress_finish(&bar, "done %s", "ok");
    std::string out = GetCapturedStdout();
    const std::string head = blank79 + "\rCopy 7: done ok (took ";
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    double value = 0;
    // %2c stores no terminator, so close starts zeroed and has a third byte to end the string.
    char unit[4] = "", close[3] = "";
    EXPECT_EQ(sscanf(out.c_str() + head.size(), "%lf%2[a-z]%2c", &value, unit, close), 3) << out;
    EXPECT_TRUE(std::string(unit) == "ns" || std::string(unit) == "us" || std::string(unit) == "ms") << out;
    EXPECT_STREQ(close, ")\n");
}

TEST(ProgressBar, EmptyJobIsComplete)
{
    progress_bar bar;
    progress_init(&bar, 0, "%s", "none");
    CaptureStdout();
    // With a total of 0 the position stays 0 and the bar shows 100%.
    progress_update(&bar, 5);
    EXPECT_EQ(bar.position, 0u);
    EXPECT_EQ(GetCapturedStdout(), bar_line("none", 56, 56, '|', "100.0"));
    CaptureStdout();
    progress_finish(&bar, "end");
    GetCapturedStdout();
}

TEST(ProgressBar, SpinnerTurnsOnEachRedraw)
{
    progress_bar bar;
    progress_init(&bar, 4, "%s", "");
    const char expect[] = {'|', '/', '-'};
    for (int i = 0; i < 3; i++) {
        bar.last_tick = -1;  // force a new tick
        CaptureStdout();
        progress_update(&bar, 1);
        std::string out = GetCapturedStdout();
        ASSERT_GT(out.size(), 3u + 64);
        // An empty label leaves ": |", three characters, then 64 cells, so the spinner is at index
        // 67.
        EXPECT_EQ(out[3 + 64], expect[i]) << out;
    }
    CaptureStdout();
    progress_finish(&bar, "end");
    GetCapturedStdout();
}

TEST(ProgressBar, LongLabelDrawsNoBar)
{
    progress_bar bar;
    std::string label(70, 'L');
    progress_init(&bar, 2, "%s", label.c_str());
    CaptureStdout();
    progress_update(&bar, 1);
    // With no cells to fill, the percentage still shows the progress.
    EXPECT_EQ(GetCapturedStdout(), bar_line(label, 0, 0, '|', "50.0"));
    CaptureStdout();
    progress_finish(&bar, "end");
    GetCapturedStdout();
}

TEST(ProgressBar, ClearBlanksTheLine)
{
    CaptureStdout();
    progress_clear();
    EXPECT_EQ(GetCapturedStdout(), blank79 + "\r");
}

}  // namespace
