// Table cache files: the layout, publishing across processes, re-mapping,
// row lookups, and what a writer and a reader do with planted files.
#include "libtagtree/tablecache.h"

#include "libhearth/hearth.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test works in a directory of its own (the table directory is the
// working directory in simulation).
class TableCache : public testing::Test {
protected:
    // Must be a writable array: mkdtemp replaces the X characters in place, and path() builds on
    // the result.
    char dir[64] = "/tmp/tblcache-XXXXXX";
    char old_cwd[PATH_MAX] = {};

    // The old directory is saved before chdir so that TearDown can return to it. The cache is
    // shared by the whole process, so it is also reset here and not only at the end of the
    // previous test.
    void SetUp() override
    {
        ASSERT_NE(nullptr, getcwd(old_cwd, sizeof old_cwd));
        ASSERT_NE(nullptr, mkdtemp(dir));
        ASSERT_EQ(0, chdir(dir));
        fini_tablecache();
    }
    // Goes back to the old directory before removing the temporary one; the files are unlinked by
    // absolute path, so the change does not matter to them. Most of the unlink calls find nothing,
    // and their results are ignored on purpose.
    void TearDown() override
    {
        fini_tablecache();
        EXPECT_EQ(0, chdir(old_cwd));
        // Only what these tests create: the files of every table, and the victim.
        for (uint32_t t = 0; t < NTABLES; t++)
            for (const char *suffix : {".tbl", ".tbl.tmp"})
                unlink(path((std::string(get_table_name(t)) + suffix).c_str()).c_str());
        unlink(path("victim").c_str());
        // rmdir succeeds only on an empty directory, so a test that creates a file under another
        // name fails here until that name is added to the cleanup above.
        EXPECT_EQ(0, rmdir(dir));
    }
    std::string path(const char *name) { return std::string(dir) + "/" + name; }

    // Writes table t with one row per location text (chassis.slot.port), each
    // row's first word set to `first + i`.
    void write_csp(uint32_t t, std::vector<const char *> locs, uint32_t first = 100,
                   void (*fill)(uint8_t *row, int i) = nullptr)
    {
        table_cache tc;
        // A failed ASSERT inside this helper returns from the helper only; the calling test
        // carries on with its next statement.
        ASSERT_EQ(1, get_table_write(&tc, t, static_cast<int>(locs.size())));
        for (size_t i = 0; i < locs.size(); i++) {
            uint8_t *row = tc.rows + i * tc.entsize;
            // With first = 8 and two locations, the rows begin with 8 and 9, which lets a test
            // tell both rows and generations of a file apart.
            uint32_t w = first + static_cast<uint32_t>(i);
            memcpy(row, &w, 4);
            // Runs after the first word is stored, so a callback may overwrite it or, like the one
            // in SlotRowsAndMaps, touch other offsets only.
            if (fill)
                fill(row, static_cast<int>(i));
            ASSERT_NE(0, loc_atoi(&tc.locs[i], locs[i])) << locs[i];
            // loc_atoi derives a table from the depth of the text, for example 19 for three parts.
            // It is replaced by t before loc_s_update, so that the update works on the final
            // location.
            tc.locs[i].table = t;
            loc_s_update(&tc.locs[i]);
        }
        put_table_write(&tc);
    }
    // Returns an empty vector when the file cannot be opened, so a size check also catches a
    // missing file.
    std::vector<uint8_t> file_bytes(const char *name)
    {
        std::ifstream f(path(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
};

// Reads a word in the byte order of the host. The offset is not checked: the caller must know that
// off + 4 lies within the bytes, which is why the tests assert the file size first.
uint32_t word_at(const std::vector<uint8_t> &b, size_t off)
{
    uint32_t w;
    memcpy(&w, b.data() + off, 4);
    return w;
}

// Two different answers for "no data": table 3 has no cache file at all and gives null, while
// table 15 has one that is merely absent and gives an entry with count 0. The empty entry works
// with the lookups and must still be released with put_table.
TEST_F(TableCache, MissingFileReadsEmpty)
{
    EXPECT_FALSE(table_cache_has_table(3));
    EXPECT_EQ(nullptr, get_table(3));
    table_cache *tc = get_table(15);
    ASSERT_NE(nullptr, tc);
    EXPECT_EQ(0, tc->count);
    location l;
    loc_atoi(&l, "1");
    EXPECT_EQ(-1, find_table_row_eq(tc, &l));
    EXPECT_EQ(nullptr, find_chassis(tc, &l));
    put_table(tc);
    EXPECT_FALSE(row_exists(&l));
}

TEST_F(TableCache, WrittenByOneProcessReadByAnother)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status and leaves with _exit, so it never runs the
    // parent's exit handlers or the fixture's TearDown, which would remove the directory under the
    // parent.
    if (pid == 0) {
        table_cache tc;
        if (get_table_write(&tc, 15, 2) != 1)
            _exit(1);
        const char *texts[] = {"1", "2"};
        for (int i = 0; i < 2; i++) {
            // Row 1 is filled with 0x41 throughout; the parent checks its first and last byte, 0
            // and 1711, to see that the whole row arrived.
            memset(tc.rows + i * tc.entsize, 0x40 + i, tc.entsize);
            loc_atoi(&tc.locs[i], texts[i]);
        }
        put_table_write(&tc);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<uint8_t> b = file_bytes("Chassis.tbl");
    // Five header words make 20 bytes, then come all rows, then all locations: 20 + 2 * (1712 +
    // 204) = 3852. The assertion guards the fixed offsets read below.
    ASSERT_EQ(20u + 2 * (1712 + 204), b.size());
    EXPECT_EQ(TABLE_MAGIC, word_at(b, 0));
    EXPECT_EQ(1712u, word_at(b, 4));
    EXPECT_EQ(204u, word_at(b, 8));
    EXPECT_EQ(2u, word_at(b, 12));
    EXPECT_EQ(15u, word_at(b, 16));
    // Skips the header, both rows and location 0: 20 + 3424 + 204 = 3648. Rows and locations are
    // two separate blocks, not pairs.
    size_t loc1 = 20 + 2 * 1712 + 204;
    EXPECT_EQ(2u, word_at(b, loc1));                       // chassis word of location 1
    EXPECT_EQ(15u, word_at(b, loc1 + 200));                // its table
    EXPECT_STREQ("2", reinterpret_cast<const char *>(&b[loc1 + 72]));
    struct stat st;
    // lstat does not follow a link, so the mode is that of the directory entry itself.
    ASSERT_EQ(0, lstat(path("Chassis.tbl").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    // The temporary name must be gone once the table is published.
    EXPECT_NE(0, access(path("Chassis.tbl.tmp").c_str(), F_OK));

    table_cache *tc = get_table(15);
    ASSERT_EQ(2, tc->count);
    location l;
    loc_atoi(&l, "2");
    const uint8_t *row = static_cast<const uint8_t *>(find_chassis(tc, &l));
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(0x41, row[0]);
    EXPECT_EQ(0x41, row[1711]);
    put_table(tc);
}

TEST_F(TableCache, LayoutOfOtherTables)
{
    // Covers the variations in layout: a table without locations, one with a stricter file mode,
    // and one with no rows, whose file is just the 20-byte header.
    struct {
        uint32_t table;
        const char *name;
        int count;
        size_t size;
        mode_t mode;
    } cases[] = {
        {6, "SysFirmware", 3, 20 + 3 * 1080, 0644},          // rows only
        {2, "portStats", 2, 20 + 2 * (520 + 204), 0644},
        {38, "RemoteAAAServer", 1, 20 + 1 * (172 + 204), 0600},  // holds the secrets
        {15, "Chassis", 0, 20, 0644},
    };
    for (auto &c : cases) {
        table_cache tc;
        ASSERT_EQ(1, get_table_write(&tc, c.table, c.count));
        // Table 6 keeps no locations, so its locs pointer is null and a writer must not fill it.
        // Its file is 20 + 3 * 1080 = 3260 bytes.
        EXPECT_EQ(c.table == 6, tc.locs == nullptr);
        put_table_write(&tc);
        struct stat st;
        ASSERT_EQ(0, stat(path((std::string(c.name) + ".tbl").c_str()).c_str(), &st)) << c.name;
        EXPECT_EQ(static_cast<off_t>(c.size), st.st_size) << c.name;
        EXPECT_EQ(c.mode, st.st_mode & 0777) << c.name;
        table_cache *r = get_table(c.table);
        EXPECT_EQ(c.count, r->count) << c.name;
        put_table(r);
    }
}

// Takes of one table share a mapping and are counted. After a and b there are two holds; releasing
// a leaves one, so c still gets the old file with one row and first word 7. Only when c and b are
// both released does the next take see the new file with two rows and first word 8. A holder
// therefore never has rows change under it through a replacement.
TEST_F(TableCache, ReplacedFileIsSeenAfterTheLastRelease)
{
    write_csp(15, {"1"}, 7);
    table_cache *a = get_table(15);
    table_cache *b = get_table(15);
    EXPECT_EQ(a, b);
    write_csp(15, {"1", "2"}, 8);
    put_table(a);
    table_cache *c = get_table(15);  // still held: the old mapping
    EXPECT_EQ(1, c->count);
    uint32_t w;
    memcpy(&w, c->rows, 4);
    EXPECT_EQ(7u, w);
    put_table(c);
    put_table(b);
    c = get_table(15);
    EXPECT_EQ(2, c->count);
    memcpy(&w, c->rows, 4);
    EXPECT_EQ(8u, w);
    put_table(c);

    // Nothing is held at this point, so the next take has to look for the file again and reads the
    // table as empty.
    unlink_tablecache();
    EXPECT_NE(0, access(path("Chassis.tbl").c_str(), F_OK));
    c = get_table(15);
    EXPECT_EQ(0, c->count);
    put_table(c);
}

// Links planted at the fixed names are replaced, never followed.
TEST_F(TableCache, WriterIgnoresPlantedLinks)
{
    {
        // The inner block closes the stream, so the text is on disk before the writer runs.
        std::ofstream v(path("victim"));
        v << "precious";
    }
    // Both the temporary and the final name point at the victim. A writer that opened either
    // through the link would truncate or overwrite its text.
    ASSERT_EQ(0, symlink(path("victim").c_str(), path("Chassis.tbl.tmp").c_str()));
    ASSERT_EQ(0, symlink(path("victim").c_str(), path("Chassis.tbl").c_str()));
    write_csp(15, {"1"});
    std::ifstream v(path("victim"));
    std::string content((std::istreambuf_iterator<char>(v)), {});
    EXPECT_EQ("precious", content);
    struct stat st;
    // Needs lstat: stat would follow a surviving link and report the victim as a regular file.
    ASSERT_EQ(0, lstat(path("Chassis.tbl").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    table_cache *tc = get_table(15);
    EXPECT_EQ(1, tc->count);
    put_table(tc);

    // A stale temporary file of a writer that died is no obstacle either.
    {
        std::ofstream stale(path("Chassis.tbl.tmp"));
        stale << "half";
    }
    write_csp(15, {"1", "2"});
    tc = get_table(15);
    EXPECT_EQ(2, tc->count);
    put_table(tc);
}

// Files are outside data for a reader: foreign, short or linked files read
// as empty tables with an error line.
TEST_F(TableCache, ReaderRefusesForeignFiles)
{
    // Writes the given words as a header, followed by zero bytes as the body. The old file is
    // unlinked first, so every case starts with a new one and not with a changed copy of the last.
    auto plant = [&](const std::vector<uint32_t> &words, size_t extra) {
        unlink(path("Slot.tbl").c_str());
        std::ofstream f(path("Slot.tbl"), std::ios::binary);
        f.write(reinterpret_cast<const char *>(words.data()), static_cast<std::streamsize>(words.size() * 4));
        std::string pad(extra, '\0');
        f.write(pad.data(), static_cast<std::streamsize>(pad.size()));
    };
    // The words stand in header order: magic, row size, location size, count, table. One slot row
    // needs 2056 + 204 = 2260 bytes after the header, which the good case supplies; most others
    // alter a single word of it. With 0xFFFFFFFF rows the needed size no longer fits 32 bits, so a
    // check that wrapped round could accept the file.
    struct {
        const char *what;
        std::vector<uint32_t> words;
        size_t extra;
        int count;
    } cases[] = {
        {"good", {TABLE_MAGIC, 2056, 204, 1, 16}, 2056 + 204, 1},
        {"bad magic", {0x12345678, 2056, 204, 1, 16}, 2056 + 204, 0},
        {"other row size", {TABLE_MAGIC, 2000, 204, 1, 16}, 2056 + 204, 0},
        {"other location size", {TABLE_MAGIC, 2056, 200, 1, 16}, 2056 + 204, 0},
        {"other table", {TABLE_MAGIC, 2056, 204, 1, 15}, 2056 + 204, 0},
        {"count beyond the file", {TABLE_MAGIC, 2056, 204, 1000, 16}, 2056 + 204, 0},
        {"huge count", {TABLE_MAGIC, 2056, 204, 0xFFFFFFFF, 16}, 0, 0},
        {"shorter than a header", {TABLE_MAGIC, 2056}, 0, 0},
        {"empty", {}, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        plant(c.words, c.extra);
        testlog::clear();
        table_cache *tc = get_table(16);
        ASSERT_NE(nullptr, tc);
        EXPECT_EQ(c.count, tc->count);
        // Tests both directions: a refused file must be logged and the good one must not be.
        EXPECT_EQ(c.count == 0, testlog::contains("is not a cache file of table 16"));
        put_table(tc);
    }
    unlink(path("Slot.tbl").c_str());
    write_csp(16, {"1.1"});
    // The victim is a valid slot table, so the link is the only reason left to read it as empty.
    ASSERT_EQ(0, rename(path("Slot.tbl").c_str(), path("victim").c_str()));
    ASSERT_EQ(0, symlink(path("victim").c_str(), path("Slot.tbl").c_str()));
    testlog::clear();
    table_cache *tc = get_table(16);
    EXPECT_EQ(0, tc->count);
    put_table(tc);
}

// Only root or the reader's own user may have written a table file.
TEST_F(TableCache, ReaderRefusesFilesOfOtherUsers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    write_csp(15, {"1", "2"});
    // Hands the file to a user who is neither root nor the reader, with its bytes unchanged.
    // Giving it back further down makes the same file readable again, so ownership alone decides.
    ASSERT_EQ(0, chown(path("Chassis.tbl").c_str(), 65534, 65534));
    testlog::clear();
    table_cache *tc = get_table(15);
    EXPECT_EQ(0, tc->count);
    EXPECT_TRUE(testlog::contains("Chassis.tbl has a foreign owner, ignored for table 15"));
    put_table(tc);
    ASSERT_EQ(0, chown(path("Chassis.tbl").c_str(), 0, 0));
    tc = get_table(15);
    EXPECT_EQ(2, tc->count);
    put_table(tc);
}

// A mapped file that shrinks or whose header changes in place between two
// takes used to keep its old row count, and the next lookup faulted
// (SIGBUS past the file's end).  It reads as empty with an error line.
TEST_F(TableCache, FileChangedInPlaceReadsEmpty)
{
    // The count is the fourth header word, at offset 12, as the tests above read it.
    const off_t header_count = offsetof(table_header, count);
    struct {
        const char *what;
        off_t cut;           // new size, or -1
        uint32_t count;      // count written into the header, or 0
        const char *logged;
    } cases[] = {
        {"cut inside the rows", 4096, 0, "Chassis.tbl was cut short, ignored for table 15"},
        {"cut inside the header", 10, 0, "Chassis.tbl was cut short, ignored for table 15"},
        {"cut to nothing", 0, 0, "Chassis.tbl was cut short, ignored for table 15"},
        {"count raised", -1, 1000, "Chassis.tbl is not a cache file of table 15"},
    };
    // Twenty rows make a file of 20 + 20 * (1712 + 204) = 38340 bytes. Cut to 4096, it keeps the
    // header and two whole rows, while the location block that a lookup scans lies far beyond the
    // new end.
    std::vector<const char *> chassis = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
                                         "11", "12", "13", "14", "15", "16", "17", "18", "19", "20"};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_csp(15, chassis);
        // This take and release come before the damage, so the next take meets a file that was
        // already accepted once.
        table_cache *tc = get_table(15);
        ASSERT_EQ(20, tc->count);
        put_table(tc);
        if (c.cut >= 0) {
            // truncate and pwrite change the same file in place. Rewriting it with write_csp would
            // publish a replacement and exercise another path.
            ASSERT_EQ(0, truncate(path("Chassis.tbl").c_str(), c.cut));
        }
        if (c.count) {
            int fd = open(path("Chassis.tbl").c_str(), O_WRONLY);
            ASSERT_EQ(4, pwrite(fd, &c.count, 4, header_count));
            close(fd);
        }
        testlog::clear();
        tc = get_table(15);
        EXPECT_EQ(0, tc->count);
        location l;
        // Asks for the last row, whose location stood at the very end of the file, so stale bounds
        // would reach furthest past the cut.
        loc_atoi(&l, "20");
        l.table = 15;
        EXPECT_EQ(nullptr, find_chassis(tc, &l));
        EXPECT_TRUE(testlog::contains(c.logged));
        put_table(tc);
    }
}

// Table numbers from RPC callers: answered with none, never the daemon's
// assertion stop.
TEST_F(TableCache, CheckedTakeRefusesNumbersBeyondTheTables)
{
    // NTABLES is the first number out of range, and 0xFFFFFFFF would pass a signed comparison as
    // -1.
    for (uint32_t t : {NTABLES, 100u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(t);
        testlog::clear();
        EXPECT_EQ(nullptr, get_table_checked(t));
        EXPECT_TRUE(testlog::contains("get_table: no table " + std::to_string(t)));
        location l = system_location;
        l.table = t;
        EXPECT_FALSE(row_exists(&l));
    }
    write_csp(15, {"1"});
    table_cache *tc = get_table_checked(15);
    ASSERT_NE(nullptr, tc);
    EXPECT_EQ(1, tc->count);
    put_table(tc);
    // Null here has another cause than above: 3 is a valid number, so a null result alone does not
    // say that the number was bad.
    EXPECT_EQ(nullptr, get_table_checked(3));  // a table without a file
}

TEST_F(TableCache, RowLookups)
{
    write_csp(19, {"1.1.1", "1.3.2", "1.3.4", "2.1.1"});
    table_cache *tc = get_table(19);
    // The rows are 0: 1.1.1, 1: 1.3.2, 2: 1.3.4 and 3: 2.1.1. For 1.3.3 there is no equal row, and
    // both gt and gteq give 2; for 2.1.1 gteq gives 3 but nothing is greater, so gt gives -1.
    struct {
        const char *loc;
        int eq, gt, gteq;
        int first_port;  // index of find_first_port's row, -1 none
    } cases[] = {
        {"1.3.2", 1, 2, 1, 1}, {"1.3.3", -1, 2, 2, 2}, {"2.1.1", 3, -1, 3, 3},
        {"3.1.1", -1, -1, -1, -1}, {"1.1.1", 0, 1, 0, 0},
    };
    for (auto &c : cases) {
        location l;
        ASSERT_EQ(19, loc_atoi(&l, c.loc));
        EXPECT_EQ(c.eq, find_table_row_eq(tc, &l)) << c.loc;
        EXPECT_EQ(c.gt, find_table_row_gt(tc, &l)) << c.loc;
        EXPECT_EQ(c.gteq, find_table_row_gteq(tc, &l)) << c.loc;
        const void *row = find_first_port(tc, &l);
        EXPECT_EQ(c.first_port < 0 ? nullptr : tc->rows + c.first_port * tc->entsize, row) << c.loc;
    }
    location l;
    loc_atoi(&l, "1.*.*");  // a wildcard finds some matching row
    // Rows 0 to 2 all match 1.*.*, and which of them is returned is left open, so callers must not
    // rely on getting the first.
    int i = find_table_row_eq(tc, &l);
    EXPECT_TRUE(i >= 0 && i <= 2) << i;
    loc_atoi(&l, "1.3");
    // The text "1.3" names a slot, so the table is set to ports by hand; the search then finds the
    // first port of that slot, row 1.
    l.table = 19;
    EXPECT_EQ(tc->rows + 1 * tc->entsize, find_first_port(tc, &l));
    // An all-zero location sorts before every row and so starts a walk at row 0.
    memset(&l, 0, sizeof l);
    l.table = 19;
    EXPECT_EQ(tc->rows, find_first_port(tc, &l));
    put_table(tc);

    table_cache w;
    // Rows of table 7 are found by position, and each must carry its own index in its first word.
    // Index 1 lies 52 bytes in; 2 equals the row count and -1 is negative, so both give null.
    ASSERT_EQ(1, get_table_write(&w, 7, 2));
    for (uint32_t k = 0; k < 2; k++)
        memcpy(w.rows + k * w.entsize, &k, 4);
    put_table_write(&w);
    tc = get_table(7);
    EXPECT_EQ(tc->rows + 52, find_proto(tc, 1));
    EXPECT_EQ(nullptr, find_proto(tc, 2));
    EXPECT_EQ(nullptr, find_proto(tc, -1));
    put_table(tc);
    // Nothing is written into the rows this time, so the first word of row 1 reads 0 instead of 1
    // and find_proto refuses the row.
    ASSERT_EQ(1, get_table_write(&w, 7, 2));  // row 1 out of place
    put_table_write(&w);
    tc = get_table(7);
    testlog::clear();
    EXPECT_EQ(nullptr, find_proto(tc, 1));
    EXPECT_TRUE(testlog::contains("find_proto: row 1 holds index 0"));
    put_table(tc);
}

// A writer that filled fewer rows than it made room for publishes only
// those: the locations follow the last row and every row is found.
TEST_F(TableCache, AWriterThatFillsFewerRowsPublishesOnlyThose)
{
    table_cache tc;
    ASSERT_EQ(1, get_table_write(&tc, 19, 5));
    const char *locs[] = {"1.1.1", "1.2.1", "1.2.3"};
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t w = 10 + i;
        memcpy(tc.rows + i * tc.entsize, &w, 4);
        ASSERT_NE(0, loc_atoi(&tc.locs[i], locs[i]));
        tc.locs[i].table = 19;
        loc_s_update(&tc.locs[i]);
    }
    // Lowering the count between filling and publishing is how a writer gives up spare rows; it
    // may only be done once the kept rows stand at the front.
    tc.count = 3;
    put_table_write(&tc);
    auto bytes = file_bytes("Port.tbl");
    ASSERT_EQ(TABLE_HEADER_SIZE + 3 * (PORT_ROW_SIZE + sizeof(location)), bytes.size());
    EXPECT_EQ(3u, word_at(bytes, 12));
    table_cache *r = get_table(19);
    ASSERT_EQ(3, r->count);
    for (uint32_t i = 0; i < 3; i++) {
        location l;
        ASSERT_EQ(19, loc_atoi(&l, locs[i]));
        // Fails if the locations were left where they began with room for five rows, because the
        // reader expects them right after row 3.
        const void *row = find_port(r, &l);
        ASSERT_NE(nullptr, row) << locs[i];
        EXPECT_EQ(10 + i, word_at(std::vector<uint8_t>(static_cast<const uint8_t *>(row),
                                                       static_cast<const uint8_t *>(row) + 4),
                                  0));
    }
    put_table(r);

    // A table without locations, cut to no rows at all.
    ASSERT_EQ(1, get_table_write(&tc, 8, 4));
    // This writer has no location block to move; with no rows the file shrinks to its header.
    tc.count = 0;
    put_table_write(&tc);
    EXPECT_EQ(TABLE_HEADER_SIZE, file_bytes("SysTimeZone.tbl").size());
}

TEST_F(TableCache, SlotRowsAndMaps)
{
    // Sets the slot type at offset 8 and the cross connect at 400. Slot 1.1 has type 3 and counts
    // as empty although it has a row; 1.2 is present but its cross connect of 1 rules out a map;
    // 1.3 with 5 and 2 passes both tests. Slot 1.1 also has a cross connect of 2, so that value
    // alone is not enough.
    write_csp(16, {"1.1", "1.2", "1.3"}, 0, [](uint8_t *row, int i) {
        uint32_t type[] = {3, 5, 5}, xc[] = {2, 1, 2};
        memcpy(row + 8, &type[i], 4);
        memcpy(row + 400, &xc[i], 4);
    });
    struct {
        const char *loc;
        int exists, map;
    } cases[] = {{"1.1", 0, 0}, {"1.2", 1, 0}, {"1.3", 1, 1}, {"1.4", 0, 0}};
    for (auto &c : cases) {
        location l;
        loc_atoi(&l, c.loc);
        EXPECT_EQ(c.exists, row_exists(&l)) << c.loc;
        EXPECT_EQ(c.map, slot_supports_map(&l)) << c.loc;
        // No port table is written, so the answer for a port must come from the row of its slot.
        std::string port = std::string(c.loc) + ".5";
        loc_atoi(&l, port.c_str());
        EXPECT_EQ(c.map, port_supports_map(&l)) << port;
    }
    // Asserts that no table is still held, so the lookups above must have released what they took,
    // on their negative answers too.
    check_tablecache();
}

TEST_F(TableCache, EfmRowsOfSlotsAndPorts)
{
    table_cache w;
    ASSERT_EQ(1, get_table_write(&w, 26, 2));
    const char *texts[] = {"1.3", "1.3.2"};
    for (int i = 0; i < 2; i++) {
        loc_atoi(&w.locs[i], texts[i]);
        // One table mixes slot and port locations, for which loc_atoi sets different table
        // numbers, so each is set to 26.
        w.locs[i].table = 26;
        w.rows[i * w.entsize] = static_cast<uint8_t>(i + 1);
    }
    put_table_write(&w);
    table_cache *tc = get_table(26);
    location l;
    loc_atoi(&l, "1.3.2");
    const uint8_t *row = static_cast<const uint8_t *>(find_efm(tc, &l));
    // The port row must win over the row of its slot: 1.3.2 finds the byte 2, not the 1 stored for
    // 1.3.
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(2, row[0]);
    loc_atoi(&l, "1.4");
    EXPECT_EQ(nullptr, find_efm(tc, &l));
    put_table(tc);
}

// No fixture: the dying child writes nothing and leaves no directory.
TEST(TableCacheDeathTest, DaemonsOwnTableNumbersAreAsserted)
{
    // get_table treats a bad number as a programming error and aborts. Numbers from outside belong
    // in get_table_checked, which logs and returns null.
    EXPECT_DEATH(get_table(NTABLES), "t < NTABLES");
}

// The take is never matched by put_table, which is what the check must detect; each get_table that
// returns an entry needs its release before shutdown.
TEST(TableCacheDeathTest, HeldTableAtShutdownIsABug)
{
    EXPECT_DEATH(
        {
            get_table(15);
            check_tablecache();
        },
        "Assertion failed");
}

}  // namespace
