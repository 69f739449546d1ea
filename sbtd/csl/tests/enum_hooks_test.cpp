// The daemon's time-zone and port-protocol tables and the warm-restart counter.
#include "sbtd/csl/enum_hooks.h"

#include "libtagtree/tagtree.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Mode 1 gives the lower-case name, and modes 0, 2 and 3 the name as displayed. Entry 0 has no
// mode 1 text, 84 is the first value past the table, and modes 4 and -1 are out of range; these
// must give a null pointer.
TEST(TimeZone, Texts)
{
    struct {
        uint32_t value;
        int mode;
        const char *text;  // none when null
    } cases[] = {{14, 1, "gmt"}, {14, 0, "GMT"}, {14, 2, "GMT"}, {14, 3, "GMT"}, {0, 0, "Reserved"},
                 {0, 2, "Reserved"}, {0, 1, nullptr}, {77, 1, "us/pacific"}, {83, 0, "Zulu"},
                 {84, 0, nullptr}, {14, 4, nullptr}, {14, -1, nullptr}};
    for (auto &c : cases) {
        const char *got = timezone_convert_enum(c.value, c.mode);
        if (c.text)
            EXPECT_STREQ(c.text, got) << c.value << "/" << c.mode;
        else
            EXPECT_EQ(nullptr, got) << c.value << "/" << c.mode;
    }
    EXPECT_EQ(84, timezone_get_n_zones());
    // The search ignores case. Reserved is refused although entry 0 displays that name.
    EXPECT_EQ(77, timezone_find_entry("uS/pAcIfIc"));
    EXPECT_EQ(14, timezone_find_entry("GMT"));
    EXPECT_EQ(-1, timezone_find_entry("Reserved"));
    EXPECT_EQ(-1, timezone_find_entry("Mars/Olympus"));
    EXPECT_EQ(-1, timezone_find_entry(nullptr));
}

// Each text of entries 1 to 83 must scan back to its own number in the same mode. Entry 0 is left
// out, as it has no text in mode 1.
TEST(TimeZone, SchemaAgreesWithTheTable)
{
    // Names typed by users are read through the schema's enumeration.
    for (uint32_t v = 1; v < 84; v++)
        for (int mode = 0; mode <= 2; mode++)
            EXPECT_EQ(static_cast<int>(v), sscan_enum(75, timezone_convert_enum(v, mode), 0, mode)) << v;
}

TEST(TimeZone, ZoneinfoFile)
{
    // Starts non-empty, so the empty string after the failure must come from the call.
    char buf[64] = "x";
    testlog::clear();
    EXPECT_EQ(nullptr, timezone_get_zoneinfofile(buf, "0", sizeof buf));
    EXPECT_STREQ("", buf);
    EXPECT_TRUE(testlog::contains("timezone_get_zoneinfo() failed to stat /usr/share/zoneinfo/Reserved\n"));
    // One past the end, below zero, no number, nothing at all, and a number with a trailing
    // letter: the whole text must be a valid entry.
    for (const char *bad : {"84", "-1", "abc", "", "14x"}) {
        testlog::clear();
        EXPECT_EQ(nullptr, timezone_get_zoneinfofile(buf, bad, sizeof buf)) << bad;
        EXPECT_TRUE(testlog::contains(std::string("got bad timezone entry ") + bad + "\n")) << bad;
    }
    // Eight bytes cannot hold the zoneinfo path. The call must fail with an empty string and not
    // leave a shortened path.
    char small[8];
    EXPECT_EQ(nullptr, timezone_get_zoneinfofile(small, "14", sizeof small));
    EXPECT_STREQ("", small);
}

TEST(Protocol, Texts)
{
    // Mode 2 adds the rate to the name, mode 1 is the short lower-case name, and modes 0 and 3
    // give the number as text. Values 0 and 73 lie just outside the accepted range.
    struct {
        uint32_t value;
        int mode;
        const char *text;
    } cases[] = {{7, 2, "SONET OC3 (155.52 Mbps)"}, {7, 1, "sonet oc3"}, {7, 0, "7"}, {7, 3, "7"},
                 {72, 2, "OTN OTU3 (10.7543 Gbps)"}, {48, 2, "FibreChannel 8GFC (8.5  Gbps)"},
                 {0, 1, nullptr}, {0, 0, nullptr}, {73, 0, nullptr}, {7, 4, nullptr}};
    for (auto &c : cases) {
        const char *got = protocol_convert_enum(c.value, c.mode);
        if (c.text)
            EXPECT_STREQ(c.text, got) << c.value << "/" << c.mode;
        else
            EXPECT_EQ(nullptr, got) << c.value << "/" << c.mode;
    }
}

TEST(WarmRestart, CountedAcrossProcesses)
{
    char dir[] = "/tmp/warmXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    // A directory without a count file reads as 0 restarts.
    EXPECT_EQ(0, read_warm_restarts(dir, "/"));
    // Each restart is a new process that reads the count in its own
    // directory and writes the next one.
    for (int i = 0; i < 3; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves through _exit, so it does not run the test program's exit handlers
            // or flush output buffers copied from the parent. Status 2 tells a failed chdir from a
            // wrong count.
            if (chdir(dir) != 0)
                _exit(2);
            count_warm_restart(".");
            // num_warm_restarts gives the count before this restart: the children see 0, 1 and 2,
            // and the file ends at 3.
            _exit(num_warm_restarts() == i ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << i;
    }
    EXPECT_EQ(3, read_warm_restarts(dir, "/"));

    std::string file = std::string(dir) + "/.n-warm-restarts";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("junk", f);
    fclose(f);
    // Unreadable content answers -1, distinct from the 0 of a missing file.
    EXPECT_EQ(-1, read_warm_restarts(dir, "/"));  // read again next time
    // The file goes first, since rmdir removes only an empty directory.
    unlink(file.c_str());
    rmdir(dir);

    testlog::clear();
    // A count that cannot be written is logged, and the call still returns.
    count_warm_restart("/nonexistent-dir");
    EXPECT_TRUE(testlog::contains("Unable to count warm reset: "));
}

}  // namespace
