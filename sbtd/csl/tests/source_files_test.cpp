// The source-file table over a folder of the test's own.
#include "sbtd/csl/source_files.h"

#include "tempdir.h"
#include "testlog.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Files are written to a temporary working directory, scanned and compared with the rows: which
// names qualify, how two lines become description and version, and when a file is read again. The
// table keeps its contents between scans, so each test ends with tqs_source_fini.
struct scan {
    std::vector<tqs_source_row> rows;
    std::vector<location> locs;
};

// The count comes first because it sizes the arrays that populate fills through bare pointers.
scan rescan()
{
    scan s;
    int n = tqs_source_count();
    s.rows.resize(static_cast<size_t>(n));
    s.locs.resize(static_cast<size_t>(n));
    EXPECT_EQ(0, tqs_source_populate(s.locs.data(), s.rows.data()));
    return s;
}

void write(const std::string &name, const std::string &text)
{
    std::ofstream(name) << text;
}

TEST(SourceFileTable, ListsSourceFilesWithTheirFirstTwoLines)
{
    testsupport::in_temp_dir here;
    // Leading "!" marks and blanks around the text are dropped, and the third line is ignored.
    write("b.SRC", "! ! Backup of the chassis   \n  v2\t\nthird line\n");
    write("a.src", "only one line");
    write("a.srcx", "not a source\n");
    write(".src", "no name\n");
    // 64 letters and the ending make 68 characters, past the limit; the name is logged and left
    // out.
    write(std::string(64, 'n') + ".src", "too long a name\n");
    mkdir("dir.src", 0700);
    scan s = rescan();
    ASSERT_EQ(2u, s.rows.size());
    EXPECT_STREQ("a.src", s.rows[0].name);
    EXPECT_STREQ("only one line", s.rows[0].description);
    EXPECT_STREQ("", s.rows[0].version);
    EXPECT_STREQ("b.SRC", s.rows[1].name);
    EXPECT_STREQ("Backup of the chassis", s.rows[1].description);
    EXPECT_STREQ("v2", s.rows[1].version);
    EXPECT_EQ(1u, s.rows[1].action);
    EXPECT_EQ(TABLE_SOURCE_FILE, s.locs[1].table);
    EXPECT_STREQ("b.SRC", reinterpret_cast<const char *>(s.locs[1].idx));
    EXPECT_TRUE(testlog::contains("tqsSource: N[b.SRC] D[Backup of the chassis] V[v2]"));
    EXPECT_TRUE(testlog::contains("name too long"));
    tqs_source_fini();
}

TEST(SourceFileTable, AChangedFileIsReadAgainAndAGoneOneLeaves)
{
    testsupport::in_temp_dir here;
    write("a.src", "first\n1\n");
    write("b.src", "other\n");
    rescan();
    testlog::clear();
    scan s = rescan();
    EXPECT_FALSE(testlog::contains("tqsSource:"));  // nothing changed: nothing read
    write("a.src", "second\n2\n");
    // A set time makes the change visible even if both writes fall within one clock step.
    struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(0, utimes("a.src", later));
    ASSERT_EQ(0, unlink("b.src"));
    s = rescan();
    ASSERT_EQ(1u, s.rows.size());
    EXPECT_STREQ("second", s.rows[0].description);
    EXPECT_STREQ("2", s.rows[0].version);
    EXPECT_EQ(1u, s.rows[0].action);
    EXPECT_TRUE(testlog::contains("tqsSource: N[a.src] D[second] V[2]"));
    tqs_source_fini();
    // After the release, counting scans the folder afresh and finds a.src, so a second release is
    // needed.
    EXPECT_EQ(1, tqs_source_count());
    tqs_source_fini();
}

}  // namespace
