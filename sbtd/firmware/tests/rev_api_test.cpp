// The package reader against packages written by the test writer: the walk
// and its problem reports, both byte orders, members opened, read and sought.
#include "sbtd/firmware/rev-api.h"

#include "libhearth/tests/scratch_dir.h"
#include "package_writer.h"
#include "sbtd/firmware/rev-gzip.h"
#include "testlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// One callback's arguments copied into owned strings and numbers, so a test can compare them after
// the walk has returned. An empty message stands for a sound member.
struct report {
    std::string name;  // empty without an entry
    std::string message;
    uint32_t offset = 0, length = 0, checksum = 0;
};

// Passed to rev_process as its callback by walk(); ctx must point at a vector of report. The entry
// may be null, since a problem such as a file too short for a header belongs to no member, so its
// fields are read behind a check.
int collect_cb(const char *, const rev_entry *e, uint8_t *data, const char *message, void *ctx)
{
    report r;
    if (e) {
        r.name = e->name;
        r.offset = e->offset;
        r.length = e->length;
        r.checksum = e->checksum;
    }
    // A null message means the member is sound. It is stored as an empty string so that tables of
    // expected messages can mix good and bad records.
    r.message = message ? message : "";
    if (data)
        memset(data, 'X', e->length);  // the copy is ours; the file must not change
    static_cast<std::vector<report> *>(ctx)->push_back(r);
    // With 0 the walk goes on to the next record, which the tests that expect several reports
    // depend on.
    return 0;
}

// Runs rev_process over the file and hands back the reports in file order. rc is optional, because
// the reader's result and its reports are separate things: a damaged package still gives 0.
std::vector<report> walk(const std::string &path, int *rc = nullptr)
{
    std::vector<report> out;
    int r = rev_process(path.c_str(), collect_cb, &out);
    if (rc)
        *rc = r;
    return out;
}

// Reads from the current position until rev_read answers 0 or less. An error ends the loop just as
// the end does, so callers compare the whole text. The buffer is smaller than the gzip sample on
// purpose of coverage: 1024 plain bytes need at least eleven reads.
std::string read_all(rev_file *f)
{
    std::string s;
    char buf[100];
    for (int n; (n = rev_read(f, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

class RevApi : public ScratchDir {
protected:
    // A BE member, an LE member, a type-2 record and a gzip member.
    std::vector<pkg::record> four()
    {
        // The type-2 record sits between members so that its size has to be counted when later
        // offsets are worked out, although it is not reported itself.
        return {{.name = "version.txt", .data = pkg::text("Version: 1\n"), .mtime = 100},
                {.name = "fpga.bin", .data = pkg::text("stored bitstream"), .mtime = 200, .little = true},
                {.name = "skipped", .data = pkg::text("type two"), .type = 2},
                {.name = "app.gz", .data = pkg::gzip_member(), .mtime = 300}};
    }
};

TEST(RevSum, RotatesAndContinues)
{
    uint32_t sum = 0;
    // The sum is turned left by one bit and then XORed with each byte: 0x61 for 'a', 0xC2 ^ 0x62 =
    // 0xA0 after 'b', 0x140 ^ 0x63 = 0x123 after 'c'.
    EXPECT_EQ(0x123u, rev_sum("abc", 3, &sum));
    // A length of 0 leaves the running sum as it was, whatever the pointer holds.
    EXPECT_EQ(0x123u, rev_sum("xyz", 0, &sum));
    uint32_t split = 0;
    // The accumulator carries the whole state, so data fed in pieces gives the same sum as data
    // fed at once.
    rev_sum("ab", 2, &split);
    EXPECT_EQ(0x123u, rev_sum("c", 1, &split));
    uint32_t high = 0x80000000;
    // Length 1 takes in the string's NUL. XOR with zero changes nothing, so the result shows the
    // rotation alone.
    EXPECT_EQ(1u, rev_sum("", 1, &high));  // the top bit comes round
}

TEST_F(RevApi, ListsMembersOfBothByteOrdersAndSkipsOtherTypes)
{
    std::vector<pkg::record> recs = four();
    // The 32 trailing bytes are no record. A rest of up to one header's length after the last
    // record ends the walk without a report; one byte more would be read as a record.
    pkg::bytes file = pkg::package(recs, pkg::bytes(32, 0x55));
    pkg::write("p.rev", file);

    int rc = -1;
    std::vector<report> got = walk("p.rev", &rc);
    EXPECT_EQ(0, rc);
    // Must stop the test on a mismatch, because the loop below uses the same index for got and for
    // members.
    ASSERT_EQ(3u, got.size());
    size_t at = 0;
    // Holds where each type-1 record starts and a pointer into recs, so recs must not be changed
    // while this is in use.
    std::vector<std::pair<size_t, const pkg::record *>> members;
    for (const pkg::record &r : recs) {
        pkg::bytes e = pkg::encode(r);
        if (r.type == 1)
            members.emplace_back(at, &r);
        // Moves past skipped types as well, since they take up room in the file like the others.
        at += e.size();
    }
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(got[i].name);
        const pkg::record &r = *members[i].second;
        pkg::bytes e = pkg::encode(r);
        EXPECT_EQ(r.name, got[i].name);
        EXPECT_EQ("", got[i].message);
        // Data follows a 32-byte header and the name. For version.txt, the first record, that is 0
        // + 32 + 11 = 43.
        EXPECT_EQ(members[i].first + 32 + r.name.size(), got[i].offset);
        EXPECT_EQ(r.data.size(), got[i].length);
        // The sum covers header, name and data, which is the whole record except its last four
        // bytes, where the sum itself is stored.
        EXPECT_EQ(pkg::sum(e, 0, e.size() - 4), got[i].checksum);
    }

    rev_entry *list = nullptr;
    int capacity = 0;
    // Starting from a null list and capacity 0, rev_list allocates the array and the caller
    // releases it with free(). The result counts entries in use, 3 here, and not the capacity.
    EXPECT_EQ(3, rev_list("p.rev", &list, &capacity));
    EXPECT_EQ(4, capacity);  // 0, 2, 4
    EXPECT_STREQ("fpga.bin", list[1].name);
    EXPECT_EQ(200u, list[1].mtime);
    free(list);

    // The callback scribbled over its copy only.
    rev_file *f = rev_open("p.rev", "fpga.bin");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ("stored bitstream", read_all(f));
    EXPECT_EQ(0, rev_close(f));
}

// Problems reach the caller through the callback's message and the walk still answers 0. A damaged
// record also ends the walk, because its length can no longer be relied on to find the next one.
TEST_F(RevApi, ReportsEachProblemOnce)
{
    pkg::record ok{.name = "a", .data = pkg::text("x")};
    pkg::bytes good = pkg::encode(ok);
    pkg::record huge{.name = "big", .data = pkg::text("y")};
    pkg::bytes corrupted = pkg::encode(huge);
    // The low byte keeps its 1, so the length reads as 0xFFFFFF01. It has to be checked against
    // the file's size before any data is touched.
    corrupted[16] = corrupted[17] = corrupted[18] = 0xFF;  // data_len near 4 GiB
    pkg::bytes missing = pkg::encode(huge);
    // Two bytes off and one back on leaves the record one byte short, so three of the four sum
    // bytes remain.
    missing.resize(missing.size() - 2);
    missing.insert(missing.end(), 0);  // more than 32 bytes, no room for the sum

    // Expected messages in walk order, where "" is a sound member. In the bad sum case a third,
    // good record follows and must not appear. The type 7 case shows that records of other types
    // are still verified, although sound ones go unreported.
    struct {
        const char *name;
        pkg::bytes file;
        std::vector<std::string> messages;
    } cases[] = {
        {"31 bytes", pkg::bytes(31, 0), {"Truncated file"}},
        {"32 bytes", pkg::bytes(32, 0), {}},
        {"32 trailing bytes", pkg::package({ok}, pkg::bytes(32, 0)), {""}},
        {"33 trailing bytes", pkg::package({ok}, pkg::bytes(33, 0)), {"", "Unknown file type"}},
        {"huge data length", corrupted, {"Corrupted"}},
        {"no room for the sum", missing, {"Missing checksum"}},
        {"bad sum", pkg::package({ok, {.name = "b", .data = pkg::text("z"), .bad_checksum = true}, ok}),
         {"", "Bad checksum"}},
        {"bad sum on another type", pkg::package({{.name = "t", .data = {}, .type = 7, .bad_checksum = true}, ok}),
         {"Bad checksum"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        pkg::write("p.rev", c.file);
        // Starts at a value that is not success, so the check below proves that walk() really set
        // it.
        int rc = -1;
        std::vector<report> got = walk("p.rev", &rc);
        EXPECT_EQ(0, rc);
        std::vector<std::string> messages;
        for (const report &r : got)
            messages.push_back(r.message);
        EXPECT_EQ(c.messages, messages);
        // A null callback is allowed and gives the same result, so a caller may walk a package
        // without wanting the reports.
        EXPECT_EQ(0, rev_process("p.rev", nullptr, nullptr));
    }
    EXPECT_FALSE(testlog::contains("Failed to mmap"));
}

// Notes the message, or the member's name when there is none; the entry is read only in the second
// case, because a message can come without one.
int truncate_cb(const char *path, const rev_entry *e, uint8_t *, const char *message, void *ctx)
{
    static_cast<std::vector<std::string> *>(ctx)->push_back(message ? message : e->name);
    if (!message) {
        // Cuts the file only after a sound member. The 100 bytes left hold all of the small first
        // record but not the 200000 data bytes of the second.
        EXPECT_EQ(0, truncate(path, 100));  // a transfer rewrites the package under the walk
    }
    return 0;
}

TEST_F(RevApi, APackageCutShortUnderTheWalkReadsAsDamaged)
{
    // Broke: a mapped file cut short faulted the process on its next page.
    pkg::write("p.rev", pkg::package({{.name = "a", .data = pkg::text("1")},
                                      {.name = "fpga.bin", .data = pkg::bytes(200000, 0x42)}}));
    std::vector<std::string> got;
    EXPECT_EQ(0, rev_process("p.rev", truncate_cb, &got));
    // The second record's length now runs past the file's end, so it is reported like any damaged
    // record and the process keeps running.
    EXPECT_EQ((std::vector<std::string>{"a", "Corrupted"}), got);
}

TEST_F(RevApi, NamesAreCutAndEndAtANul)
{
    // The explicit length 5 keeps the NUL and the two letters after it in the name; a plain
    // literal would stop at "ab".
    pkg::write("p.rev", pkg::package({{.name = std::string(300, 'n'), .data = pkg::text("d")},
                                      {.name = std::string("ab\0cd", 5), .data = pkg::text("e")}}));
    std::vector<report> got = walk("p.rev");
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(std::string(254, 'n'), got[0].name);
    // The reported name is cut to 254 characters, but the offset still uses the stored length of
    // 300. Taking the cut length here would point 46 bytes too early, into the name.
    EXPECT_EQ(32u + 300, got[0].offset);
    EXPECT_EQ("ab", got[1].name);
}

TEST_F(RevApi, FilesThatCannotBeWalked)
{
    std::vector<report> got;
    EXPECT_EQ(-1, rev_process("absent.rev", collect_cb, &got));
    ASSERT_EQ(0, mkfifo("x.rev", 0600));  // would block an open for reading
    EXPECT_EQ(-1, rev_process("x.rev", collect_cb, &got));
    EXPECT_EQ(nullptr, rev_open("x.rev", "fpga.bin"));
    // A file that could not be walked gives -1 and no report, which sets it apart from a damaged
    // one that gives 0 and a message.
    EXPECT_TRUE(got.empty());

    rev_entry *list = nullptr;
    int capacity = 3;
    EXPECT_EQ(-1, rev_list("absent.rev", nullptr, nullptr));
    EXPECT_EQ(-1, rev_list("absent.rev", &list, &capacity));  // no array but a capacity
    capacity = 0;
    EXPECT_EQ(-1, rev_list("absent.rev", &list, &capacity));
    // On failure with an empty list nothing is left for the caller to free.
    EXPECT_EQ(nullptr, list);
}

TEST_F(RevApi, ListClearsAndGrowsTheCallersArray)
{
    pkg::write("p.rev", pkg::package({{.name = "a", .data = pkg::text("1")},
                                      {.name = "b", .data = pkg::text("2")},
                                      {.name = "c", .data = pkg::text("3"), .bad_checksum = true}}));
    // The array has to come from malloc, since rev_list may replace it with a larger one and the
    // caller frees whatever the pointer holds afterwards.
    auto *list = static_cast<rev_entry *>(malloc(sizeof(rev_entry) * 2));
    // Fills the entries with non-zero bytes so that fields left unset by rev_list would show as
    // stale data.
    memset(list, 0x77, sizeof(rev_entry) * 2);
    int capacity = 2;
    // The damaged record that ends the walk is listed too.
    EXPECT_EQ(3, rev_list("p.rev", &list, &capacity));
    // Three entries do not fit in two, so the capacity doubles to 4 and is written back together
    // with the list pointer.
    EXPECT_EQ(4, capacity);
    EXPECT_STREQ("c", list[2].name);
    free(list);

    list = nullptr;
    // Without an array to describe, the capacity pointer may be null too.
    EXPECT_EQ(3, rev_list("p.rev", &list, nullptr));
    free(list);
}

TEST_F(RevApi, OpensOnlySoundMembers)
{
    pkg::write("p.rev", pkg::package({{.name = "empty", .data = {}},
                                      {.name = "fpga.bin", .data = pkg::text("bad"), .bad_checksum = true},
                                      {.name = "fpga.bin", .data = pkg::text("good")}}));
    // A member without data is sound in a walk but cannot be opened.
    EXPECT_EQ(nullptr, rev_open("p.rev", "empty"));
    EXPECT_EQ(nullptr, rev_open("p.rev", "fpga.bin"));  // the walk stops at the damaged one
    EXPECT_EQ(nullptr, rev_open("p.rev", "FPGA.BIN"));
    EXPECT_EQ(nullptr, rev_open("absent.rev", "fpga.bin"));

    // One flipped data byte.
    pkg::bytes flipped = pkg::package({{.name = "version.txt", .data = pkg::text("Version: 1\n")},
                                       {.name = "fpga.bin", .data = pkg::text("0123456789"), .little = true}});
    // The last four bytes are the sum and the fifth from the end is '9', so this changes '8' and
    // leaves every length intact. Only the checksum can reveal it.
    flipped[flipped.size() - 6] ^= 0x20;
    pkg::write("p.rev", flipped);
    std::vector<report> got = walk("p.rev");
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("Bad checksum", got[1].message);
    EXPECT_EQ(nullptr, rev_open("p.rev", "fpga.bin"));

    pkg::bytes cut = pkg::encode({.name = "fpga.bin", .data = pkg::text("0123456789")});
    // Takes away the four sum bytes and one data byte, so the stored data length reaches past the
    // file.
    cut.resize(cut.size() - 5);  // runs past the end of the file
    pkg::write("p.rev", cut);
    EXPECT_EQ(nullptr, rev_open("p.rev", "fpga.bin"));
}

TEST_F(RevApi, SeeksAStoredMember)
{
    // The first record moves fpga.bin away from the start of the file, so positions that were file
    // offsets instead of member offsets would fail below.
    pkg::write("p.rev", pkg::package({{.name = "pad", .data = pkg::text("....")},
                                      {.name = "fpga.bin", .data = pkg::text("0123456789"), .little = true}}));
    rev_file *f = rev_open("p.rev", "fpga.bin");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(10u, rev_size(f));
    char buf[4];
    ASSERT_EQ(4, rev_read(f, buf, 4));
    EXPECT_EQ("0123", std::string(buf, 4));

    // The cases share one handle and must run in this order, each starting where the last read
    // stopped. After "from the start" reads 2345 the position is 6; the refused seek to 11 leaves
    // it there, so the next read gives 6789 and stops at 10. From there -11 would be -1, and -4
    // gives 6.
    struct {
        const char *name;
        int32_t offset;
        int whence;
        int result;
        int err;
        const char *next;  // what a read answers afterwards
    } cases[] = {
        {"to the end", 0, SEEK_END, 10, 0, ""},
        {"back from the end", -3, SEEK_END, 7, 0, "789"},
        {"forward from the end", 1, SEEK_END, -1, EINVAL, ""},
        {"from the start", 2, SEEK_SET, 2, 0, "2345"},
        {"past the end", 11, SEEK_SET, -1, EINVAL, "6789"},
        {"before the start", -11, SEEK_CUR, -1, EINVAL, ""},
        {"relative", -4, SEEK_CUR, 6, 0, "6789"},
        {"no such whence", 0, 3, -1, EINVAL, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each seek so that an EINVAL left by an earlier case cannot pass for this
        // one's.
        errno = 0;
        EXPECT_EQ(c.result, rev_seek(f, c.offset, c.whence));
        if (c.result < 0) {
            EXPECT_EQ(c.err, errno);
        }
        char got[8];
        int n = rev_read(f, got, 4);
        // A failed read gives a negative count, which would turn into a huge length as size_t, so
        // it is taken as no text.
        EXPECT_EQ(c.next, std::string(got, static_cast<size_t>(n > 0 ? n : 0)));
    }
    EXPECT_EQ(0, rev_close(f));
}

TEST_F(RevApi, ReadsAndSeeksAGzipMember)
{
    // The record behind the member is there to catch a reader that runs on past the member's own
    // bytes.
    pkg::write("p.rev", pkg::package({{.name = "fpga.bin", .data = pkg::gzip_member()},
                                      {.name = "next", .data = pkg::text("not member data")}}));
    rev_file *f = rev_open("p.rev", "fpga.bin");
    if (!revgz_supported()) {
        EXPECT_EQ(nullptr, f);  // this build reads stored members only
        return;
    }
    ASSERT_NE(nullptr, f);
    const std::string plain = pkg::gzip_plain();
    // For a gzip member the size is that of the stored, compressed data; the length of the plain
    // text is not available from it.
    EXPECT_EQ(pkg::gzip_member().size(), rev_size(f));
    EXPECT_EQ(plain, read_all(f));

    // Positions count plain bytes. This one goes backwards, from the end at 1024 to 100, which a
    // compressed stream cannot do by simply stepping back.
    EXPECT_EQ(100, rev_seek(f, 100, SEEK_SET));
    char buf[16];
    ASSERT_EQ(16, rev_read(f, buf, 16));
    EXPECT_EQ(plain.substr(100, 16), std::string(buf, 16));
    // The 16 bytes just read moved the position from 100 to 116, and 4 more give 120.
    EXPECT_EQ(120, rev_seek(f, 4, SEEK_CUR));

    // Seeks from the end are refused for gzip members, unlike stored ones. The other two miss by
    // one: 120 - 121 is -1, and 1025 is one past the 1024 plain bytes.
    struct {
        const char *name;
        int32_t offset;
        int whence;
    } refused[] = {{"from the end", 0, SEEK_END}, {"negative", -121, SEEK_CUR}, {"beyond the end", 1025, SEEK_SET}};
    for (auto &c : refused) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(-1, rev_seek(f, c.offset, c.whence));
        EXPECT_EQ(EINVAL, errno);
        ASSERT_EQ(4, rev_read(f, buf, 4));  // still where it was
        EXPECT_EQ(plain.substr(120, 4), std::string(buf, 4));
        // Undoes the four bytes read above, so each case starts at 120 again.
        EXPECT_EQ(120, rev_seek(f, -4, SEEK_CUR));
    }
    // The exact end is a valid position; reading there gives 0, not an error.
    EXPECT_EQ(1024, rev_seek(f, 1024, SEEK_SET));
    EXPECT_EQ(0, rev_read(f, buf, 16));
    EXPECT_EQ(0, rev_seek(f, 0, SEEK_SET));

    // The package rewritten in place under the open member.
    int fd = open("p.rev", O_WRONLY);
    ASSERT_GE(fd, 0);
    // The member is the first record, so its data starts after the 32-byte header and the 8
    // letters of its name. The two bytes replaced are the gzip magic.
    ASSERT_EQ(2, pwrite(fd, "PK", 2, 32 + 8));
    close(fd);
    errno = 0;
    // Position 10 is valid, so the error is EBADF for a stream that can no longer be read, and not
    // EINVAL. The handle must still be closed.
    EXPECT_EQ(-1, rev_seek(f, 10, SEEK_SET));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(0, rev_close(f));
}

TEST_F(RevApi, AGzipMemberIsReadOnlyToItsEnd)
{
    // The stream cut short inside its record: the reader stops at the record's end.
    pkg::bytes gz = pkg::gzip_member();
    // The record is written with a correct sum over the shortened data, so it opens normally and
    // the damage is found while decompressing.
    gz.resize(20);
    pkg::write("p.rev", pkg::package({{.name = "fpga.bin", .data = gz}, {.name = "n", .data = pkg::gzip_member()}}));
    rev_file *f = rev_open("p.rev", "fpga.bin");
    if (!revgz_supported()) {
        EXPECT_EQ(nullptr, f);
        return;
    }
    ASSERT_NE(nullptr, f);
    std::string got;
    char buf[64];
    int n;
    // Written out instead of using read_all, because the last return value matters here: a stream
    // that stops early must end in -1, where a complete one ends in 0.
    while ((n = rev_read(f, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(-1, n);
    // Some plain text may come out before the error, but not all of it.
    EXPECT_LT(got.size(), pkg::gzip_plain().size());
    EXPECT_EQ(0, rev_close(f));
}

}  // namespace
