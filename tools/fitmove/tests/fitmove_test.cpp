// fitmove: the reservation text, human sizes and moves within one
// filesystem.
#include "tools/fitmove/fitmove.h"

#include "libhearth/tests/run_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Checks the parser and the size text from tables, then runs real moves in a scratch folder. There
// source and destination share a filesystem, so fitmove_run takes the path that skips the space
// comparison. The move tests use relative names and depend on the fixture having changed the
// working directory. They start the real mv and judge the result by the files left behind and the
// text on standard error.
TEST(FitmoveReservation, TakesNumbersWithOneSuffixAndRefusesTheRest)
{
    struct {
        const char *text;
        int rc;
        uint64_t bytes;
        double percent;
    } cases[] = {
        {"10%", 0, 0, 10.0},
        {"10 %", 0, 0, 10.0},
        {"2k", 0, 2048, 5.0},
        {"2K", 0, 2048, 5.0},
        {"1.5M", 0, 1572864, 5.0},
        {"1.5m", 0, 1572864, 5.0},
        {"4096", 0, 4096, 5.0},
        {"0.5%", 0, 0, 0.5},
        // A byte reservation of 0 means none: the default 5 % stays.
        {"0", 0, 0, 5.0},
        {"0%", 0, 0, 0.0},
        {"10x", -1, 0, 5.0},
        {"10%%", -1, 0, 5.0},
        {"10KM", -1, 0, 5.0},
        {"", -1, 0, 5.0},
        {"%", -1, 0, 5.0},
        {"-5", -1, 0, 5.0},
        {"1e3", -1, 0, 5.0},
        {" 5", -1, 0, 5.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Fresh settings for each row, so the 5.0 in the refused rows shows that a failed parse
        // changed nothing.
        fitmove_settings s = fitmove_defaults("fitmove");
        EXPECT_EQ(fitmove_parse_reservation(c.text, &s), c.rc);
        EXPECT_EQ(s.reserve_bytes, c.bytes);
        EXPECT_DOUBLE_EQ(s.reserve_percent, c.percent);
    }
}

// Goes from bytes to a percentage and back on one settings object. The percentage must reset the
// bytes to 0, since a leftover 1024 would still take precedence; the final 3M then overrides the
// 20 %.
TEST(FitmoveReservation, ABytesReservationAfterAPercentageReplacesIt)
{
    fitmove_settings s = fitmove_defaults("fitmove");
    ASSERT_EQ(fitmove_parse_reservation("1k", &s), 0);
    ASSERT_EQ(fitmove_parse_reservation("20%", &s), 0);
    EXPECT_EQ(s.reserve_bytes, 0u);
    EXPECT_DOUBLE_EQ(s.reserve_percent, 20.0);
    ASSERT_EQ(fitmove_parse_reservation("3M", &s), 0);
    EXPECT_EQ(s.reserve_bytes, 3u * 1048576);
}

// The rows sit on the edges of the loop: 1023 stays in bytes, 1024 moves to K, and 2048 T has no
// larger unit to go to.
TEST(FitmoveHumanSize, ScalesBy1024UpToTerabytes)
{
    struct {
        uint64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0.0 bytes"},
        {1023, "1023.0 bytes"},
        {1024, "1.0 K"},
        {1572864, "1.5 M"},
        {5ull << 30, "5.0 G"},   // beyond 32 bits
        {3ull << 40, "3.0 T"},
        {2048ull << 40, "2048.0 T"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(human_size(c.bytes), c.text);
    }
}

class FitmoveSameFs : public testing::Test {
protected:
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }
    // Leaves the scratch folder before dir, a member of the fixture, is destroyed.
    void TearDown() override { EXPECT_EQ(chdir(old_cwd.c_str()), 0); }
    testtool::scratch_dir dir;
    std::string old_cwd;
};

TEST_F(FitmoveSameFs, MovesWithinAFilesystemWhateverTheReservation)
{
    std::ofstream("src") << "payload";
    std::ofstream("dst") << "old";
    fitmove_settings s = fitmove_defaults("fitmove");
    // About 105 * 10^12 bytes. On most disks this leaves no free space to count, yet the move
    // passes because the devices match first.
    ASSERT_EQ(fitmove_parse_reservation("100000000M", &s), 0);
    EXPECT_EQ(fitmove_run(&s, "src", "dst"), 0);
    EXPECT_FALSE(std::filesystem::exists("src"));
    EXPECT_FALSE(std::filesystem::exists("dst.tmp"));
    std::ifstream in("dst");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "payload");
}

TEST_F(FitmoveSameFs, ANameWithShellTextIsOnlyAName)
{
    // A shell would split this name at the semicolon and create "pwned"; the listing below would
    // then show a second file.
    std::ofstream("a;touch pwned") << "x";
    fitmove_settings s = fitmove_defaults("fitmove");
    EXPECT_EQ(fitmove_run(&s, "a;touch pwned", "b"), 0);
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator("."))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"b"});
}

TEST_F(FitmoveSameFs, IntoAFolderTheFolderIsChecked)
{
    std::filesystem::create_directory("box");
    std::ofstream("src") << "x";
    fitmove_settings s = fitmove_defaults("fitmove");
    s.verbose = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fitmove_run(&s, "src", "box"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The trace names "box" itself and not its parent, so the space was looked up in the folder
    // that receives the file.
    EXPECT_NE(err.find("fitmove: src fit in box ?\n"), std::string::npos) << err;
    EXPECT_NE(err.find("fitmove: same filesystem, it must fit!\n"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::exists("box/src")) << "the file keeps its name in the folder";
    EXPECT_FALSE(std::filesystem::exists("box/box.tmp"));
    EXPECT_FALSE(std::filesystem::exists("src"));
}

TEST_F(FitmoveSameFs, AMissingSourceFailsTheCheck)
{
    fitmove_settings s = fitmove_defaults("fitmove");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fitmove_run(&s, "nothing", "dst"), 1);
    // rfind with position 0 tests for a prefix. The rest of the line is the system's own error
    // text, which is not compared.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("stat(src): ", 0), 0u);
}

}  // namespace
