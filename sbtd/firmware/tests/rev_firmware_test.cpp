// The firmware list: rows built from packages, and rescans of watched
// folders under the test's own clock.
#include "sbtd/firmware/rev-api.h"

#include "libhearth/tests/scratch_dir.h"
#include "libtagtree/tagtree.h"
#include "package_writer.h"
#include "testclock.h"
#include "testlog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Gives each test an empty scratch folder, UTC as time zone, a cleared log and a clock it moves
// itself. The firmware list is global, so tests that use it call sys_firmware_init first and
// TearDown takes it down again.
class FirmwareRows : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        setenv("TZ", "UTC", 1);
        // The C library takes up the changed TZ here; the expected dates end in +0000 and depend
        // on it.
        tzset();
        testlog::clear();
    }
    void TearDown() override
    {
        // Runs for tests that never called init as well. Without it rows and watched folders would
        // carry over, and a later test could not find the list absent at its start.
        sys_firmware_fini();
        ScratchDir::TearDown();
    }

    // Writes the bytes as p.rev and parses that file, without using the global list.
    SysFirmware parse(const pkg::bytes &file)
    {
        pkg::write("p.rev", file);
        SysFirmware row;
        // The row is filled with a pattern first, so a field the parser does not set shows up as
        // garbage instead of a lucky zero.
        memset(&row, 0x5A, sizeof row);
        EXPECT_EQ(0, sys_firmware_parse("p.rev", &row));
        return row;
    }

    // Row i of the list, copied under the lock.
    SysFirmware row(uint32_t i)
    {
        // The list stays locked from get until put, so the row is copied out and the caller's
        // checks run without the lock. The list must have been set up and i must be below its
        // count.
        FirmwareList *l = sys_firmware_get();
        SysFirmware r = l->rows[i].row;
        sys_firmware_put(l);
        return r;
    }

    void advance(int seconds) { manual_clock.advance_ms(seconds * 1000); }

    testclock::manual manual_clock;  // uptime stands at 1000 s until advanced

    // The version text is what makes packages differ: the same version gives the same checksum,
    // another version another one. Rescans tell a returned file from a changed one by that.
    void package(const std::string &path, const std::string &version)
    {
        pkg::write(path, pkg::package({{.name = "version.txt", .data = pkg::text("Version: " + version + "\n")}}));
    }
};

// The checksum a row should carry for this record: the sum over everything but the four bytes that
// store it.
uint32_t record_sum(const pkg::record &r)
{
    pkg::bytes e = pkg::encode(r);
    return pkg::sum(e, 0, e.size() - 4);
}

TEST(SysFirmwareRow, MatchesTheSchema)
{
    // The tag tree reads row fields by the offsets in its own table, so a field moved in the
    // struct without the table would be served from the wrong place.
    struct {
        uint32_t tag;
        size_t offset;
    } fields[] = {{65, offsetof(SysFirmware, Index)}, {66, offsetof(SysFirmware, Descr)},
                  {67, offsetof(SysFirmware, Filename)}, {68, offsetof(SysFirmware, Size)},
                  {69, offsetof(SysFirmware, MTime)}, {70, offsetof(SysFirmware, Version)},
                  {71, offsetof(SysFirmware, Date)}, {72, offsetof(SysFirmware, Type)},
                  {73, offsetof(SysFirmware, IDCs)}, {74, offsetof(SysFirmware, Cksum)}};
    EXPECT_EQ(sizeof(SysFirmware), oidtree_table(6)->row_size);
    for (auto &f : fields)
        EXPECT_EQ(static_cast<int32_t>(f.offset), oidtree_csl(f.tag)->offset) << f.tag;
    EXPECT_EQ(sizeof(SysFirmware::Date), oidtree_csl(71)->size);
}

TEST_F(FirmwareRows, ParsesVersionText)
{
    pkg::record meta{.name = "version.txt", .data = pkg::text("Type: port\nVersion: 2.1\n"), .mtime = 0};
    SysFirmware r = parse(pkg::package({meta, {.name = "fpga.bin", .data = pkg::text("bits"), .mtime = 0}}));
    EXPECT_EQ(FIRMWARE_TYPE_PORT, r.Type);
    EXPECT_STREQ("2.1", r.Version);
    // The row's checksum is that of the version.txt record, not of the whole package.
    EXPECT_EQ(record_sum(meta), r.Cksum);
    EXPECT_STREQ("", r.Descr);
    EXPECT_STREQ("Thu, 01 Jan 1970 00:00:00 +0000", r.Date);  // the last record's mtime
    EXPECT_STREQ("p.rev", r.Filename);
    struct stat st;
    ASSERT_EQ(0, stat("p.rev", &st));
    // Size and MTime describe the file on disk, while Date above comes from inside the package.
    EXPECT_EQ(static_cast<uint32_t>(st.st_size), r.Size);
    EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), r.MTime);
    // A parsed row has no place in the list yet; its index is given when it is added.
    EXPECT_EQ(0u, r.Index);
}

TEST_F(FirmwareRows, MetadataLines)
{
    const std::string long_text(300, 'd');
    // A null descr means the 255-character cut of long_text is expected, and a null date means the
    // one made from the record's mtime, 86400 seconds or one day after the epoch. Type 3 is the
    // result when no known type is named. A last line without a line end is ignored, so "Version:
    // 1" stands. In the NUL case the lines before it keep their effect, hence version 3 beside the
    // error text.
    struct {
        const char *name;
        std::string text;
        uint32_t type;
        const char *descr, *version, *date, *idcs;
    } cases[] = {
        {"blank before the colon", "Type : port\nVersion: 1\n", 3, "", "1", nullptr, ""},
        {"chassis, any case", "tYPE: CHASSIS\n", 2, "", "", nullptr, ""},
        {"another type", "Type: shelf\n", 3, "", "", nullptr, ""},
        {"CR ends, blanks skipped", "  Description:\t A b \rIDCs: 521,522\r", 3, "A b ", "", nullptr, "521,522"},
        {"first colon splits", "Version: 1:2\n", 3, "", "1:2", nullptr, ""},
        {"empty key or value", ": x\nVersion:\nVersion:  \n", 3, "", "", nullptr, ""},
        {"last line without end", "Version: 1\nVersion: 2", 3, "", "1", nullptr, ""},
        {"date cut to 32", "Date: " + std::string(40, 'D') + "\n", 3, "", "", "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD", ""},
        {"texts cut to 255", "Description: " + long_text + "\n", 3, nullptr, "", nullptr, ""},
        {"a NUL", std::string("Version: 3\nDescription: x\0y\n", 28), 1, "Corrupted firmware package metadata", "3",
         nullptr, ""},
        {"empty", "", 3, "", "", nullptr, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The odd spelling also checks that the metadata member is found without regard to case.
        SysFirmware r = parse(pkg::package({{.name = "Version.TXT", .data = pkg::text(c.text), .mtime = 86400}}));
        EXPECT_EQ(c.type, r.Type);
        if (c.descr)
            EXPECT_STREQ(c.descr, r.Descr);
        else
            EXPECT_EQ(long_text.substr(0, 255), r.Descr);
        EXPECT_STREQ(c.version, r.Version);
        EXPECT_STREQ(c.date ? c.date : "Fri, 02 Jan 1970 00:00:00 +0000", r.Date);
        EXPECT_STREQ(c.idcs, r.IDCs);
    }
}

TEST_F(FirmwareRows, PackagesWithoutMetadataOrWithProblems)
{
    // Without a metadata member the row is still filled, but it is invalid, and the record's mtime
    // of 5 is not turned into a date.
    SysFirmware r = parse(pkg::package({{.name = "fpga.bin", .data = pkg::text("bits"), .mtime = 5}}));
    EXPECT_EQ(FIRMWARE_TYPE_INVALID, r.Type);
    EXPECT_STREQ("Unknown version", r.Descr);
    EXPECT_STREQ("", r.Date);
    EXPECT_EQ(0u, r.Cksum);

    r = parse(pkg::package({{.name = "version.txt", .data = pkg::text("Version: 1\n")},
                            {.name = "fpga.bin", .data = pkg::text("bits"), .bad_checksum = true}}));
    EXPECT_EQ(FIRMWARE_TYPE_INVALID, r.Type);
    // Damage in a later record overrides metadata that was already read, and the walk's message
    // becomes the description.
    EXPECT_STREQ("Bad checksum", r.Descr);

    r = parse(pkg::bytes(10, 0));
    EXPECT_STREQ("Truncated file", r.Descr);

    SysFirmware untouched;
    memset(&untouched, 0x5A, sizeof untouched);
    SysFirmware row = untouched;
    EXPECT_EQ(-1, sys_firmware_parse("absent.rev", &row));
    // A file that cannot be examined leaves the caller's row exactly as it was, so the return
    // value must be checked before the row is used.
    EXPECT_EQ(0, memcmp(&untouched, &row, sizeof row));
    EXPECT_TRUE(testlog::contains("Couldn't stat absent.rev: No such file or directory"));
}

TEST_F(FirmwareRows, LegacyVersionMembers)
{
    // The version is built from the text between quotes, joined by slashes: x"y"z"w keeps three
    // parts as x/y/z, and a missing second part still leaves its slash, as in "a/". Description
    // and IDCs follow from the first three letters of the member's name, in either case.
    struct {
        const char *member;
        std::string data;
        uint32_t type;
        const char *descr, *version, *idcs;
    } cases[] = {
        {"oizvrsn", "a\"b\"c", 3, "EFRMYVKQ firmware", "a/b/c", "376"},
        {"PUXVRSN", "1.0\"2\n", 3, "GRMYKQKQ firmware", "1.0/2", "375"},
        {"raxvrsn", "a", 3, "EFT1E1 firmware", "a/", "369,370,371"},
        {"nskVrsn", "x\"y\"z\"w", 3, "ENSK firmware", "x/y/z", "545,100545"},
        {"jyovrsn", "", 3, "EFT1E1MUX firmware", "/", "427,428,429"},
        {"zzzvrsn", "a\"b", 1, "Corrupted firmware package metadata", "", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.member);
        pkg::record legacy{.name = c.member, .data = pkg::text(c.data)};
        SysFirmware r = parse(pkg::package({legacy}));
        EXPECT_EQ(c.type, r.Type);
        EXPECT_STREQ(c.descr, r.Descr);
        EXPECT_STREQ(c.version, r.Version);
        EXPECT_STREQ(c.idcs, r.IDCs);
        // Unknown letters make the row invalid, and it then carries no checksum.
        EXPECT_EQ(c.type == 3 ? record_sum(legacy) : 0u, r.Cksum);
    }
}

TEST_F(FirmwareRows, StartsWithTheDeletedUrlRow)
{
    // Before init there is no list, and a caller gets null instead of an empty one.
    EXPECT_EQ(nullptr, sys_firmware_get());
    sys_firmware_init();
    FirmwareList *l = sys_firmware_get();
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(1u, l->count);
    EXPECT_EQ(4u, l->capacity);
    // Indexes start at 1, so a row's index is its position plus one.
    EXPECT_EQ(1u, l->rows[0].row.Index);
    EXPECT_EQ(FIRMWARE_TYPE_DELETED, l->rows[0].row.Type);
    // Rows may be changed between get and put, while the lock is held.
    strcpy(l->rows[0].row.Filename, "http://host/p.rev");
    sys_firmware_put(l);
    sys_mark_row_deleted(0);
    EXPECT_STREQ("", row(0).Filename);
    // The result is the number of rows in the list, not of files found; row 0 counts even with
    // nothing to scan.
    EXPECT_EQ(1, sys_firmware_fill());  // nothing watched
}

// A watched folder that is missing (as "/tftpboot" is on most hosts) is
// logged when it goes, not at every rescan.
TEST_F(FirmwareRows, AMissingFolderIsLoggedOncePerAbsence)
{
    sys_firmware_init();
    sys_firmware_watch("gone");
    // Three rescans of the same absence give one log line.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(1, sys_firmware_fill());
    EXPECT_EQ(1, testlog::count("Couldn't open gone: No such file or directory"));
    ASSERT_EQ(0, mkdir("gone", 0700));
    // A rescan that can open the folder has to happen in between, so that the next absence counts
    // as a new one and is logged again.
    EXPECT_EQ(1, sys_firmware_fill());
    ASSERT_EQ(0, rmdir("gone"));
    EXPECT_EQ(1, sys_firmware_fill());
    EXPECT_EQ(2, testlog::count("Couldn't open gone: No such file or directory"));
}

TEST_F(FirmwareRows, RescansKeepIndexesStable)
{
    sys_firmware_init();
    ASSERT_EQ(0, mkdir("tftpboot", 0700));
    // Watched first, so its files come first in the list. Files in tftpboot are not picked up
    // through it, otherwise c.rev and d.rev would be listed twice.
    sys_firmware_watch(".");
    sys_firmware_watch("tftpboot");
    EXPECT_TRUE(testlog::contains("Watching 'tftpboot' for firmware files."));
    package("b.REV", "b");
    package("a.rev", "a");
    package("tftpboot/c.rev", "c");
    package("tftpboot/d.rev", "d");
    package("notes.txt", "n");
    ASSERT_EQ(0, mkfifo("x.rev", 0600));  // must not block the rescan

    // Row 0 and the four packages. The suffix is matched in either case, and neither notes.txt nor
    // the FIFO gets a row.
    EXPECT_EQ(5, sys_firmware_fill());
    EXPECT_TRUE(testlog::contains("Expanding list 4->8"));
    const char *order[] = {"a.rev", "b.REV", "c.rev", "d.rev"};  // folder by folder, sorted
    for (uint32_t i = 1; i <= 4; i++) {
        EXPECT_STREQ(order[i - 1], row(i).Filename);
        EXPECT_EQ(i + 1, row(i).Index);
    }
    FirmwareList *l = sys_firmware_get();
    EXPECT_EQ(8u, l->capacity);
    sys_firmware_put(l);

    // Removed: deleted and stamped; back within 60 s: the same row.
    ASSERT_EQ(0, unlink("b.REV"));
    // The row stays in place when its file goes, so the rows after it keep their indexes and the
    // count does not drop.
    EXPECT_EQ(5, sys_firmware_fill());
    EXPECT_EQ(FIRMWARE_TYPE_DELETED, row(2).Type);
    EXPECT_TRUE(testlog::contains("2:b.REV deleted"));
    advance(30);
    package("b.REV", "b");
    // The file has the same name and checksum as the deleted row, so it gets that row back, index
    // included.
    EXPECT_EQ(5, sys_firmware_fill());
    EXPECT_EQ(FIRMWARE_TYPE_SLOT, row(2).Type);
    EXPECT_EQ(3u, row(2).Index);
    EXPECT_TRUE(testlog::contains("b.REV reusing its old deleted entry 2:b.REV, 30s old"));

    // Deleted again; after 60 s a new file is appended, after 61 s it reuses the row.
    ASSERT_EQ(0, unlink("b.REV"));
    // This rescan notices the removal and stamps the row, so it must run before the clock moves;
    // the ages below count from here.
    sys_firmware_fill();
    advance(60);
    package("e.rev", "e");
    // At exactly 60 s the deleted row is still held for its old file, so e.rev is appended as a
    // sixth row. One second later f.rev takes over row 2 and keeps its index 3.
    EXPECT_EQ(6, sys_firmware_fill());
    EXPECT_STREQ("e.rev", row(5).Filename);
    advance(1);
    package("f.rev", "f");
    EXPECT_EQ(6, sys_firmware_fill());
    EXPECT_STREQ("f.rev", row(2).Filename);
    EXPECT_EQ(3u, row(2).Index);
    EXPECT_EQ(FIRMWARE_TYPE_SLOT, row(2).Type);
    EXPECT_TRUE(testlog::contains("f.rev using inactive old entry 2:b.REV, 61 secs old"));
}

TEST_F(FirmwareRows, AChangedPackageTakesANewRow)
{
    sys_firmware_init();
    sys_firmware_watch(".");
    package("a.rev", "1");
    sys_firmware_fill();
    package("a.rev", "2");  // same name, other checksum
    // The deleted URL row, the old a.rev now marked deleted, and the new one. The name alone does
    // not bring the old row back, even though it was deleted just now.
    EXPECT_EQ(3, sys_firmware_fill());
    EXPECT_EQ(FIRMWARE_TYPE_DELETED, row(1).Type);
    EXPECT_STREQ("2", row(2).Version);
}

TEST_F(FirmwareRows, PutOfAnotherListStops)
{
    sys_firmware_init();
    FirmwareList other{};
    // The put checks that it is given the one global list. The stop happens in a child process, so
    // this process's list remains for TearDown.
    EXPECT_DEATH(sys_firmware_put(&other), "rev-firmware.*list==&FirmwareList");
}

}  // namespace
