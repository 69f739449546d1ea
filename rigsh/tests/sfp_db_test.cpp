// The SFP part database: the fixture database's records, each rule of the
// scanner and the grammar as a small file with its records or its exact
// error line, the installed database across failed and ignored loads, and
// the EEPROM methods and extras against a recording access function.
#include "rigsh/sfp-db.h"

#include "rigsh/sfp-db-file.h"

#include "sfp_files.h"
#include "tempdir.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The parser echoes the file name as given, so the tests compare this whole path with the
// "parsing" line and with the stored file_name.
const std::string sfp_fixture = std::string(SB_TEST_DATA_DIR) + "/sfp.txt";

// Counts the calls of the reset hook. A load that installs a database adds one, while a failed or
// ignored load adds none, which is how the tests tell them apart.
int sfp_resets;
void sfp_count_reset(void)
{
    sfp_resets++;
}

// One parse as a caller sees it: the return value and the two streams, kept apart because syntax
// errors go to stderr while progress, odd characters and open errors go to stdout.
struct sfp_load {
    int result;
    std::string out;
    std::string err;
};

void sfp_write_file(const std::string &path, const std::string &text)
{
    sfp_files::write(path, text);
}

// Taken before and after a failing load, so that a parse which gives up early but leaves its file
// open shows as a higher count.
int sfp_open_fds(void)
{
    return sfp_files::open_fds();
}

// Each test starts in a fresh directory with nothing installed. Tests with a table of cases call
// TearDown and SetUp themselves between cases. That works because both touch only the globals,
// while the directory lives as long as the test object.
class SfpDb : public testing::Test {
protected:
    testsupport::in_temp_dir tmp;

    void SetUp() override
    {
        // Drops the pointer without freeing it, so anything installed before must already have
        // gone through TearDown.
        sfp_database = nullptr;
        sfp_resets = 0;
        sfp_db_reset_hook = sfp_count_reset;
    }
    void TearDown() override
    {
        // Also runs with a null pointer, when a test ends with nothing installed, so sfp_db_free
        // has to accept null.
        sfp_db_free(sfp_database);
        sfp_database = nullptr;
        sfp_db_reset_hook = nullptr;
    }

    static sfp_load load(const std::string &name)
    {
        // GoogleTest allows one open capture per stream, so both captures have to be ended before
        // the next load, whatever the parse returns.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = parse_sfp_db(name.c_str());
        sfp_load l{result, "", ""};
        l.err = testing::internal::GetCapturedStderr();
        l.out = testing::internal::GetCapturedStdout();
        return l;
    }
    // Each call overwrites the same db.txt in the test's directory, so the name in the output
    // stays fixed and the cases can spell it out.
    static sfp_load load_text(const std::string &text)
    {
        sfp_write_file("db.txt", text);
        return load("db.txt");
    }
    // The fixture database, installed.
    static sfp_db *install_fixture(void)
    {
        sfp_load l = load(sfp_fixture);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a pointer. Callers that depend on the database check it for
        // null.
        EXPECT_EQ(l.result, 0) << l.err;
        return sfp_database;
    }
    // Takes n bytes as they are, zeros included. An expected text with a zero byte therefore needs
    // the s suffix, since a plain literal would end at its first zero.
    static std::string bytes(const sfp_part *part, int from, int n)
    {
        return std::string(reinterpret_cast<const char *>(part->image) + from, static_cast<size_t>(n));
    }
};

TEST_F(SfpDb, TheFixtureGivesItsPartsAndManufacturers)
{
    sfp_load l = load(sfp_fixture);
    ASSERT_EQ(l.result, 0) << l.err;
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.out, "parsing " + sfp_fixture + ":\n" +
                         "M=Maker AB\n"
                         "N=Other Maker\tLtd CD\n"
                         " FWP-1394A-V\n"
                         " FWP-LAYOUT-1\n"
                         " Sts part with spaces\n");
    EXPECT_EQ(sfp_resets, 1);
    sfp_db *db = sfp_database;
    ASSERT_NE(db, nullptr);
    EXPECT_STREQ(db->file_name, sfp_fixture.c_str());

    ASSERT_EQ(db->manufacturer_count, 2);
    EXPECT_EQ(db->manufacturers[0].key, 'M');
    EXPECT_STREQ(db->manufacturers[0].label, "Maker");
    EXPECT_STREQ(sfp_manufacturer_code(&db->manufacturers[0]), "AB");
    EXPECT_EQ(db->manufacturers[0].action, nullptr);
    EXPECT_EQ(db->manufacturers[0].value, nullptr);
    EXPECT_STREQ(sfp_manufacturer_code(&db->manufacturers[1]), "CD");

    ASSERT_EQ(db->part_count, 3);
    const sfp_part *a = find_sfp_part("FWP-1394A-V");
    // The lookup returns the record inside the installed array, not a copy, so the pointer is good
    // only while this database stays installed.
    ASSERT_EQ(a, &db->parts[0]);
    EXPECT_STREQ(a->display_name, "1394 SFP, dallas");
    EXPECT_EQ(a->key, 'A');
    EXPECT_EQ(a->layout, SFP_LAYOUT_KVO);
    EXPECT_EQ(a->method, &sfp_eep_dallas);
    EXPECT_EQ(a->extras_prepare, nullptr);
    EXPECT_EQ(a->extras_write, nullptr);
    // Bytes that no keyword sets stay zero, as at positions 3 to 5 and 13 to 14 here.
    const uint8_t head[] = {0x03, 0x04, 0x07, 0, 0, 0, 0x01, 0x20, 0x40, 0x0c, 0x15, 0x01, 0x0d, 0, 0, 0x37};
    EXPECT_EQ(bytes(a, 0, sizeof head), std::string(reinterpret_cast<const char *>(head), sizeof head));
    // A text shorter than its field is filled with blanks, not zeros: four letters and twelve
    // blanks make the 16 bytes from 20 to 35.
    EXPECT_EQ(bytes(a, 20, 16), "ABCD            ");
    EXPECT_EQ(bytes(a, 0x25, 3), "\x00\x1b\xf5"s);
    EXPECT_EQ(bytes(a, 0x28, 16), "FWP-1394A-V     ");
    EXPECT_EQ(bytes(a, 0x40, 4), "\x00\x1a\x05\x0a"s);
    // raw from 0x5c: two bytes, a string, a keyword's text; kvo_id at 0x62.
    EXPECT_EQ(bytes(a, 0x5c, 8), "\xde\xadxyID\x12\x34");
    // The two bytes of kvo_id end at 0x63, so 0x64 must still hold the zero it began with.
    EXPECT_EQ(a->image[0x64], 0);

    const sfp_part *b = find_sfp_part("FWP-LAYOUT-1");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->key, 'B');
    EXPECT_EQ(b->layout, SFP_LAYOUT_INF);
    EXPECT_EQ(b->method, &sfp_eep_philips);
    EXPECT_EQ(b->extras_prepare, dpot_prepare);
    EXPECT_EQ(b->extras_write, dpot_write);
    EXPECT_EQ(bytes(b, 0x54, 5), "\x01\x02\x03\x04\x05");
    EXPECT_EQ(bytes(b, 0x6b, 10), "CLEI012345");
    // The trailing zeros are part of the check: this field is set byte by byte up to the blank,
    // and the last two bytes are left alone.
    EXPECT_EQ(bytes(b, 0x7b, 5), "R1 \0\0"s);

    const sfp_part *c = find_sfp_part("Sts part with spaces");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->method, &sfp_eep_sts);
    EXPECT_EQ(c->extras_prepare, nullptr);
    EXPECT_EQ(c->extras_write, regs_write);
    // A part can be complete without a display name, so code that shows one has to allow for null
    // and fall back on the part's name.
    EXPECT_EQ(c->display_name, nullptr);
    EXPECT_EQ(bytes(c, 0x60, 11), "\x01textword\x02\x00"s);

    // Part names are matched with their case, unlike keywords, where INF_PN finds inf_pn.
    EXPECT_EQ(find_sfp_part("fwp-1394a-v"), nullptr);
}

// A part whose lines the case adds: key and method come first.
std::string sfp_part_text(const std::string &lines)
{
    return "[P]\nkey = A\neep = dallas\n" + lines;
}

// An input that must load, with the output and the bytes it gives. An empty image compares no
// bytes, for cases that check only the output or the display name.
struct sfp_good_case {
    const char *name;
    std::string text;
    std::string out;  // printed after "parsing db.txt:\n P\n"
    int offset;       // of the bytes checked in part P
    std::string image;
    const char *display_name;  // null: not checked
};

TEST_F(SfpDb, ScannerRulesGiveTheseRecords)
{
    // Odd characters are reported on stdout and skipped, and the load still succeeds. The messages
    // follow the part's name because that is printed as soon as the section line is read.
    const std::string odd = "Ignored odd input character ";
    // A byte is 0x and at most two digits. So 0x123 gives 0x12 and a stray 3, and a bare 0x gives
    // byte 0 at 0x10, with the x left over as an ID whose text lands at 0x11. A comment counts
    // only when a newline ends it: without one the # is odd and the rest of the line is parsed,
    // which sets vendor_pn.
    const sfp_good_case cases[] = {
        {"byte written 0x03", sfp_part_text("id = 0x03\n"), "", 0, "\x03", nullptr},
        {"a third digit is odd", sfp_part_text("id = 0x123\n"), odd + "'3' at line 4\n", 0, "\x12\x00"s, nullptr},
        {"0x without digit is byte 0, then an ID", sfp_part_text("raw[0x10] = 0x\n"), "", 0x10, "\x00x"s, nullptr},
        {"upper-case hex digits", sfp_part_text("id = 0xAb\n"), "", 0, "\xab", nullptr},
        {"four letters and 12 blanks", sfp_part_text("vendor_name = \"ABCD\"\n"), "", 20, "ABCD            ", nullptr},
        {"raw sets byte 127", sfp_part_text("raw[0x7f] = 0x01\n"), "", 126, "\x00\x01"s, nullptr},
        {"texts up to byte 126", sfp_part_text("raw[0x7c] = \"ab\" c\n"), "", 124, "abc\x00"s, nullptr},
        {"layout-0 keywords follow kvo_id", sfp_part_text("kvo_id = 0x01 0x02\nid = 0x05\n"), "", 0, "\x05", nullptr},
        {"layout-0 keywords follow inf_", sfp_part_text("inf_maj = 0x01\nid = 0x05\n"), "", 0x68, "\x01", nullptr},
        {"a key after an odd letter",
         "[P]\neep = sts\nkey = a b\n C\n", odd + "'a' at line 3\n" + odd + "'b' at line 3\n", 0, "\x00"s, nullptr},
        {"a string over two lines", sfp_part_text("name = \"ab\ncd\"\n"), "error! bad string!\n", 0, "", "abcd"},
        {"escapes in strings", sfp_part_text("name = \"a\\tb\\nc\\qd\"\n"), odd + "'\\' at line 4\n", 0, "",
         "a\tb\ncqd"},
        {"a final comment without newline is text", sfp_part_text("id = 0x01\n# vendor_pn = \"XY\""),
         odd + "'#' at line 5\n", 0x28, "XY              ", nullptr},
        {"comments and CR LF", sfp_part_text("# id = 0x07\r\nid = 0x02 # the id\r\n"), "", 0, "\x02", nullptr},
        {"odd characters between tokens", sfp_part_text("id = 7 0x09 $\n"),
         odd + "'7' at line 4\n" + odd + "'$' at line 4\n", 0, "\x09", nullptr},
        {"a section name over two lines", "[P\nQ]\nkey = A\neep = sts\n", "", 0, "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Frees the database of the case before and sets the reset count back to zero, as each
        // case stands for a test of its own.
        TearDown();
        SetUp();
        sfp_load l = load_text(c.text);
        ASSERT_EQ(l.result, 0) << l.err;
        EXPECT_EQ(l.err, "");
        ASSERT_NE(sfp_database, nullptr);
        ASSERT_EQ(sfp_database->part_count, 1);
        const sfp_part *p = &sfp_database->parts[0];
        // The name comes from the record rather than a fixed P, because one case has a section
        // name that runs over two lines.
        std::string head = std::string("parsing db.txt:\n ") + p->name + "\n";
        EXPECT_EQ(l.out, head + c.out);
        EXPECT_EQ(bytes(p, c.offset, static_cast<int>(c.image.size())), c.image);
        if (c.display_name) {
            EXPECT_STREQ(p->display_name, c.display_name);
        }
    }
}

// An input that must be refused. The text for stderr is compared whole, while the one for stdout
// only has to occur somewhere, since the parsing line and part names stand around it.
struct sfp_bad_case {
    const char *name;
    std::string text;
    std::string err;  // the whole of stderr
    std::string out = {};  // expected in stdout, when not empty
};

TEST_F(SfpDb, EveryErrorNamesItsLineAndKeepsTheInstalledDatabase)
{
    const std::string at = "Parse error at line ";
    const sfp_bad_case cases[] = {
        {"17-character vendor name", sfp_part_text("vendor_name = \"ABCDEFGHIJKLMNOPQ\"\n"),
         at + "4: string to long, got 17 bytes, maxlen is 16\n"},
        {"text into byte 127", sfp_part_text("raw[0x7f] = \"a\"\n"),
         at + "4: Offset 0x7f+strlen(a)(0x1) too big!\n"},
        {"a byte past 127", sfp_part_text("raw[0x7f] = 0x01 0x02\n"), at + "4: Offset 0x80 too big!\n"},
        {"a raw offset past 127", sfp_part_text("raw[0xff] = 0x01\n"), at + "4: Offset 0xff too big!\n"},
        {"a digit for a byte", sfp_part_text("id = 3\nconnector = 0x07\n"),
         at + "5: Expected a byte, got a keyword\n", "Ignored odd input character '3' at line 4\n"},
        {"kvo_id then inf_pn", sfp_part_text("kvo_id = 0x01 0x02\ninf_pn = 0x01 0x02 0x03 0x04 0x05\n"),
         at + "5: keyword type mismatch 'inf_pn'\n"},
        {"inf_ then kvo_id", sfp_part_text("inf_maj = 0x01\nKVO_ID = 0x01 0x02\n"),
         at + "5: keyword type mismatch 'KVO_ID'\n"},
        {"two letters for a manufacturer", "[MANUFACTURERS]\nMN:AB = \"Maker\"\n",
         at + "2: Expected single letter, got 2: 'MN'\n"},
        {"a code that spells a keyword", "[MANUFACTURERS]\nM:ID = \"Maker\"\n",
         at + "2: Expected an ID, got a keyword\n"},
        {"a three-letter code", "[MANUFACTURERS]\nM:ABC = \"Maker\"\n",
         at + "2: Expected two-letter code, got ABC\n"},
        {"a manufacturer line of a byte", "[MANUFACTURERS]\n0x01\n", at + "2: Expected an ID, got a byte\n"},
        {"no key at the next section", "[P]\neep = sts\n[Q]\nkey = B\neep = sts\n",
         at + "3: Part P does not have a key defined!\n"},
        {"no key at the manufacturers", "[P]\neep = sts\n[MANUFACTURERS]\n",
         at + "3: Part P does not have a key defined!\n"},
        {"no key at the end", "[P]\neep = sts\n", at + "3: Part P does not have a key defined!\n"},
        {"no eep", "[P]\nkey = A\nid = 0x03\n", at + "4: Part P does not have an eeprom driver defined!\n"},
        {"the upper-case KEY word", "[P]\nKEY = A\n", at + "2: Expected a key (A-Z), got an ID\n"},
        {"an indented section", "[P]\nkey = A\neep = sts\n [Q]\n",
         at + "4: expected EOF, [part] or <keyword> = value, got an open bracket!\n"},
        {"an ID at the top", sfp_part_text("dallas\n"),
         at + "4: expected EOF, [part] or <keyword> = value, got an ID!\n"},
        {"a part twice", sfp_part_text("[P]\n"), at + "4: Part P already defined!\n"},
        {"a keyword before any part", "id = 0x01\n", at + "1: keyword before first part\n"},
        {"a keyword inside the manufacturers", sfp_part_text("[MANUFACTURERS]\nid = 0x01\n"),
         at + "5: Expected an ID, got a keyword\n"},
        {"an unknown method", "[P]\neep = flash\n", at + "2: unknown eeprom driver 'flash'\n"},
        {"an unknown extras", "[P]\nextras = knob\n", at + "2: unknown extras driver 'knob'\n"},
        {"no equals", sfp_part_text("id 0x01\n"), at + "4: Expected an '=', got a byte\n"},
        {"a string cut by the end", sfp_part_text("name = \"abc"), at + "4: Expected a string, got an EOF\n"},
        {"raw without its bracket", sfp_part_text("raw = 0x01\n"), at + "4: Expected an open bracket, got an '='\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Installed afresh for every case, so that there is a database to lose when the load
        // fails.
        sfp_db *installed = install_fixture();
        ASSERT_NE(installed, nullptr);
        // Counted after the fixture load, so that only a descriptor left by the failing load can
        // change the number.
        int fds = sfp_open_fds();
        sfp_load l = load_text(c.text);
        EXPECT_EQ(l.result, -1);
        EXPECT_EQ(l.err, c.err);
        if (!c.out.empty()) {
            EXPECT_NE(l.out.find(c.out), std::string::npos) << l.out;
        }
        // The same pointer, the same contents and a reset count still at the fixture's one
        // together show that a failing parse builds its records aside and never touches the
        // installed database.
        EXPECT_EQ(sfp_database, installed);
        EXPECT_EQ(sfp_database->part_count, 3);
        EXPECT_EQ(sfp_resets, 1);
        EXPECT_EQ(sfp_open_fds(), fds);
    }
}

TEST_F(SfpDb, AFileOfManufacturersOnlyIsIgnored)
{
    sfp_db *installed = install_fixture();
    // The result is 0 although nothing is installed, so a caller cannot take success to mean that
    // the database changed.
    sfp_load l = load_text("[MANUFACTURERS]\nM:AB = \"Maker\"\n");
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.out, "parsing db.txt:\nM=Maker AB\nNo SFPs in that database file? Ignoring!\n");
    EXPECT_EQ(sfp_database, installed);
    EXPECT_EQ(sfp_database->manufacturer_count, 2);
    EXPECT_EQ(sfp_resets, 1);

    // Nothing installed yet: still nothing.
    TearDown();
    SetUp();
    EXPECT_EQ(load_text("# nothing\n").result, 0);
    EXPECT_EQ(sfp_database, nullptr);
    EXPECT_EQ(sfp_resets, 0);
}

TEST_F(SfpDb, ALoadReplacesTheInstalledDatabase)
{
    install_fixture();
    sfp_load l = load_text("[New]\nkey = Z\neep = philips\n");
    ASSERT_EQ(l.result, 0) << l.err;
    // One reset for the fixture and one for the new file.
    EXPECT_EQ(sfp_resets, 2);
    EXPECT_EQ(sfp_database->part_count, 1);
    // Nothing is merged: the fixture's two manufacturers go away with its parts, although the new
    // file names none.
    EXPECT_EQ(sfp_database->manufacturer_count, 0);
    EXPECT_EQ(find_sfp_part("FWP-1394A-V"), nullptr);
    EXPECT_NE(find_sfp_part("New"), nullptr);
}

TEST_F(SfpDb, AMissingNameIsReadFromTheGzName)
{
    std::ifstream in(sfp_fixture, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The copy is plain text under a .gz name and still loads, so the contents and not the name
    // decide whether a file is unpacked.
    sfp_write_file("sfp.txt.gz", text);
    sfp_load l = load("sfp.txt");
    ASSERT_EQ(l.result, 0) << l.out << l.err;
    // The name asked for is the one printed and stored, not the .gz name that was opened.
    // Searching backwards from position 0 tests for a prefix.
    EXPECT_EQ(l.out.rfind("parsing sfp.txt:\n", 0), 0u);
    EXPECT_STREQ(sfp_database->file_name, "sfp.txt");
    EXPECT_EQ(sfp_database->part_count, 3);

    // Neither none.txt nor none.txt.gz exists. The message names the plain one, and the database
    // loaded above stays.
    l = load("none.txt");
    EXPECT_EQ(l.result, -1);
    EXPECT_EQ(l.out, "error opening none.txt: No such file or directory\n");
    EXPECT_EQ(sfp_database->part_count, 3);
}

TEST_F(SfpDb, AGzipFileThatIsNotOneKeepsTheInstalledDatabase)
{
    sfp_db *installed = install_fixture();
    // Starts with the two bytes that mark a gzip file, followed by text that is no gzip header, so
    // unpacking has to fail.
    sfp_write_file("bad.txt", "\x1f\x8b[P]\nkey = A\neep = sts\n");
    sfp_load l = load("bad.txt");
    EXPECT_EQ(l.result, -1);
    // Without zlib a gzip file is refused at open, rather than scanned.
    if (sfp_db_file_gzip()) {
        EXPECT_EQ(l.err, "input in flex scanner failed\n");
    } else {
        EXPECT_EQ(l.out, "error opening bad.txt: Operation not supported\n");
    }
    EXPECT_EQ(sfp_database, installed);
}

TEST_F(SfpDb, ManyPartsAndManufacturersGrowTheirArrays)
{
    std::string text = "[MANUFACTURERS]\n";
    for (int i = 0; i < 25; i++)
        text += std::string(1, static_cast<char>('A' + i)) + ":Q" + static_cast<char>('A' + i) + " = \"m\"\n";
    // The counter's decimal digits are read as hex digits, so part 3 gets byte 0x3 and part 24
    // gets 0x24.
    for (int i = 0; i < 25; i++)
        text += "[part " + std::to_string(i) + "]\nkey = " + static_cast<char>('A' + i) + "\neep = sts\nid = 0x" +
                std::to_string(i) + "\n";
    sfp_load l = load_text(text);
    ASSERT_EQ(l.result, 0) << l.err;
    ASSERT_EQ(sfp_database->part_count, 25);
    // The room is larger than the count of 25, so loops over either array have to stop at the
    // count. Both numbers are pinned here and change with the way the arrays grow.
    EXPECT_EQ(sfp_database->part_room, 30);
    EXPECT_EQ(sfp_database->manufacturer_room, 30);
    EXPECT_EQ(sfp_database->manufacturers[24].key, 'Y');
    EXPECT_EQ(find_sfp_part("part 24")->image[0], 0x24);
}

// Hands out a text in small pieces, then fails.
struct sfp_failing_source {
    std::string text;
    size_t at = 0;
};

int sfp_failing_read(void *src, char *buffer, int room)
{
    auto *s = static_cast<sfp_failing_source *>(src);
    if (s->at >= s->text.size())
        return -1;
    // At most three bytes a call, so words and strings are split across reads. With enough room a
    // text of eight bytes comes as 3, 3 and 2, and the call after that fails.
    int n = std::min(room, std::min(3, static_cast<int>(s->text.size() - s->at)));
    memcpy(buffer, s->text.data() + s->at, static_cast<size_t>(n));
    s->at += static_cast<size_t>(n);
    return n;
}

TEST_F(SfpDb, AReadFaultEndsTheParseAndKeepsTheInstalledDatabase)
{
    sfp_db *installed = install_fixture();
    // A fault met by a lookahead (a word, a comment looking for its newline,
    // an escape) once hung the scanner on the character it left unconsumed.
    const char *texts[] = {"[P]\nkey = A\neep = sts\nvendor_name = \"AB", "[P]\nkey = A\neep = dallas",
                           "[P]\nkey = A\neep = sts\n# no newline", "[P]\nkey = A\neep = sts\nname = \"a\\"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        // Made anew for each text, because reading moves its position.
        sfp_failing_source src{text};
        sfp_db_reader reader = {sfp_failing_read, &src};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The name is only printed here; the text comes from the reader and no db.txt exists.
        EXPECT_EQ(parse_sfp_db_reader("db.txt", &reader), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "input in flex scanner failed\n");
        // The part's name is already out when the fault comes, so a printed name does not mean
        // that the part was installed.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "parsing db.txt:\n P\n");
        EXPECT_EQ(sfp_database, installed);
    }
}

TEST_F(SfpDb, TheKeywordTableFitsTheIdArea)
{
    // Fixes the place of a row in the table as well as the lookup: a row added above this one
    // makes the check fail.
    EXPECT_EQ(find_sfp_keyword("INF_PN"), &sfp_keywords[24]);
    EXPECT_TRUE(is_keyword("Vendor_Name"));
    // Only a whole keyword counts, not the start of one, and the name of the manufacturers section
    // is not a keyword at all.
    EXPECT_FALSE(is_keyword("vendor"));
    EXPECT_FALSE(is_keyword("MANUFACTURERS"));
    int layout2 = 0;
    for (const sfp_keyword &row : sfp_keywords) {
        SCOPED_TRACE(row.name);
        // The parser writes keyword values into the image by these offsets, so a row that reached
        // past the end would write outside the array.
        EXPECT_LE(row.offset + row.length, SFP_IMAGE_SIZE);
        // Holds in both directions: every inf_ row has the INF layout and no other row has it. A
        // new row has to keep the prefix and the layout in step.
        EXPECT_EQ(row.layout == SFP_LAYOUT_INF, strncmp(row.name, "inf_", 4) == 0);
        layout2 += row.layout == SFP_LAYOUT_KVO;
    }
    EXPECT_EQ(layout2, 1);
    EXPECT_EQ(find_sfp_keyword("inf_mfg_rev")->offset, 0x7b);
    EXPECT_EQ(find_sfp_keyword("transceiver_code")->length, 8);
}

// ---- methods and extras ---------------------------------------------------------------------

// Records every request the methods send through their access function;
// the request numbered fail_at is not acknowledged.
struct sfp_bus {
    std::vector<std::string> log;
    // Requests are numbered from 0, so -1 matches none and every request succeeds.
    int fail_at = -1;
    int calls = 0;
};

int sfp_bus_access(i2c_cmd *cmd, void *ctx)
{
    auto *bus = static_cast<sfp_bus *>(ctx);
    char text[64];
    // For example "w 52 251 2 f11 t1 a1 a2" is a write to device 0x52 at offset 251 of two bytes,
    // with flags 0x11 and target 1, followed by the data.
    snprintf(text, sizeof text, "%c %02x %d %u f%x t%u", cmd->flags & I2C_F_WRITE ? 'w' : 'r', cmd->dev,
             cmd->offset, cmd->len, cmd->flags, cmd->target);
    std::string line = text;
    // Only a write has data worth logging. A read's buffer is still to be filled, and this
    // function leaves it as it is.
    if (cmd->flags & I2C_F_WRITE)
        for (uint32_t i = 0; i < cmd->len; i++) {
            snprintf(text, sizeof text, " %02x", cmd->data[i]);
            line += text;
        }
    bus->log.push_back(line);
    // A length of 0 stands for a refused request and the full length for success. The request is
    // logged first, so a refused one is still the last line of the log.
    return bus->calls++ == bus->fail_at ? 0 : static_cast<int>(cmd->len);
}

// One step run alone. An empty out means that it must return 0 and print nothing; any other text
// means -1 with that message.
struct sfp_method_case {
    const char *name;
    int (*step)(const eep_driver *, eep_access_fn, void *);
    const eep_driver *eep;
    int fail_at;
    std::vector<std::string> log;
    std::string out;
};

TEST(SfpMethods, LockAndUnlockWriteTheirCodesAndWait)
{
    testclock::manual clock;
    // Eight different codes, so that each log line shows which one was sent: a1 a2 and b1 unlock
    // dallas, c1 and d1 d2 lock it, e1 unlocks sts and f1 locks it.
    ASSERT_EQ(sfp_lock_codes_parse("a1:a2:b1:c1:d1:d2:e1:f1", &sfp_lock_settings), 0);
    // The one-byte read that follows each write in these steps. A refused write has none, because
    // the step ends there.
    const std::string wait = "r 52 0 1 f10 t1";
    // Unlocking dallas sends the password and then the command, and locking sends them in the
    // opposite order. In both, request 0 is the first write, 1 its wait and 2 the second write, so
    // a fail_at of 2 hits the second phase.
    const sfp_method_case cases[] = {
        {"dallas unlock", dallas_unlock, &sfp_eep_dallas, -1,
         {"w 52 251 2 f11 t1 a1 a2", wait, "w 52 250 1 f11 t1 b1", wait}, ""},
        {"dallas lock", dallas_lock, &sfp_eep_dallas, -1,
         {"w 52 250 1 f11 t1 c1", wait, "w 52 251 2 f11 t1 d1 d2", wait}, ""},
        {"dallas unlock, password refused", dallas_unlock, &sfp_eep_dallas, 0,
         {"w 52 251 2 f11 t1 a1 a2"}, "unlocking EEPROM failed (password phase)\n"},
        {"dallas unlock, command refused", dallas_unlock, &sfp_eep_dallas, 2,
         {"w 52 251 2 f11 t1 a1 a2", wait, "w 52 250 1 f11 t1 b1"}, "unlocking EEPROM failed (command phase)\n"},
        {"dallas lock, command refused", dallas_lock, &sfp_eep_dallas, 0,
         {"w 52 250 1 f11 t1 c1"}, "locking EEPROM failed (command phase)\n"},
        {"dallas lock, password refused", dallas_lock, &sfp_eep_dallas, 2,
         {"w 52 250 1 f11 t1 c1", wait, "w 52 251 2 f11 t1 d1 d2"}, "locking EEPROM failed (password phase)\n"},
        {"sts unlock", sts_unlock, &sfp_eep_sts, -1, {"w 53 210 1 f11 t1 e1", wait}, ""},
        {"sts lock", sts_lock, &sfp_eep_sts, -1, {"w 53 210 1 f11 t1 f1", wait}, ""},
        {"sts unlock refused", sts_unlock, &sfp_eep_sts, 0, {"w 53 210 1 f11 t1 e1"}, "unlocking EEPROM failed \n"},
        {"sts lock refused", sts_lock, &sfp_eep_sts, 0, {"w 53 210 1 f11 t1 f1"}, "locking EEPROM failed \n"},
        {"philips has no lock", sfp_eep_philips.open, &sfp_eep_philips, -1, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sfp_bus bus;
        bus.fail_at = c.fail_at;
        testing::internal::CaptureStdout();
        int result = c.step(c.eep, sfp_bus_access, &bus);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.out.empty() ? 0 : -1);
        EXPECT_EQ(bus.log, c.log);
        if (c.out.empty()) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(out.rfind("<sfp-db.cpp:", 0), 0u) << out;
            // Only the text after the source prefix is compared, so the rest of the prefix may
            // change freely. The 3 skips the characters that end it.
            EXPECT_EQ(out.substr(out.find(">: ") + 3), c.out);
        }
    }
    // The codes are shared by the whole process, so they are loaded again to keep this test's
    // values from reaching later ones.
    sfp_lock_codes_load();
}

TEST(SfpMethods, TheRecordsAreTheTabledOnes)
{
    const struct {
        const eep_driver *eep;
        uint32_t page;
        eep_op open, close;
    } rows[] = {
        {&sfp_eep_dallas, 8, dallas_lock, dallas_unlock},
        {&sfp_eep_philips, 4, eep_nop, eep_nop},
        {&sfp_eep_sts, 16, sts_lock, sts_unlock},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(r.eep->page_size, r.page);
        // The same for all three methods, sts included, although its lock steps write to 0x53.
        EXPECT_EQ(r.eep->devid, 0x52u);
        EXPECT_EQ(r.eep->open, r.open);
        EXPECT_EQ(r.eep->close, r.close);
        EXPECT_EQ(r.eep->write, eep_write);
        EXPECT_EQ(r.eep->wait, eep_wait);
        EXPECT_EQ(r.eep->read, eep_read);
    }
}

TEST(SfpMethods, TheExtrasWriteTheTrimByteAndTheRegisterByte)
{
    testclock::manual clock;
    sfp_port_record rec = {};
    snprintf(rec.port.text, sizeof rec.port.text, "<1.3>");
    // Set to something other than zero, so that the clearing by dpot_prepare can be seen.
    rec.trim = 0x55;
    EXPECT_EQ(dpot_prepare(&rec), 0);
    EXPECT_EQ(rec.trim, 0);

    sfp_bus bus;
    EXPECT_EQ(dpot_write(&rec, &sfp_eep_dallas, sfp_bus_access, &bus), 0);
    // Offset 249 is 0xf9, the "f9" in the failure text below. The trim byte is 00 because
    // dpot_prepare has just cleared it.
    EXPECT_EQ(bus.log, (std::vector<std::string>{"w 52 249 1 f11 t1 00", "r 52 0 1 f10 t1"}));
    EXPECT_EQ(rec.status, SFP_PORT_GOOD);

    bus = {};
    bus.fail_at = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dpot_write(&rec, &sfp_eep_dallas, sfp_bus_access, &bus), -1);
    std::string out = testing::internal::GetCapturedStdout();
    // The record still says SFP_PORT_GOOD from the write before, so the failure has to overwrite
    // it.
    EXPECT_EQ(rec.status, SFP_PORT_WRITE_FAILED);
    EXPECT_STREQ(rec.failure, "write f9 failed");
    EXPECT_NE(out.find(">: port <1.3>: failed: write f9 failed\n"), std::string::npos) << out;

    bus = {};
    EXPECT_EQ(regs_write(&rec, &sfp_eep_sts, sfp_bus_access, &bus), 0);
    // One byte to device 0x20 with offset -1, and no waiting read after it, unlike the trim byte.
    EXPECT_EQ(bus.log, (std::vector<std::string>{"w 20 -1 1 f11 t1 00"}));
    bus = {};
    bus.fail_at = 0;
    EXPECT_EQ(regs_write(&rec, &sfp_eep_sts, sfp_bus_access, &bus), -1);
}

TEST(SfpMethods, TheGenericWriteCutsPagesFromTheStartOffset)
{
    testclock::manual clock;
    sfp_bus bus;
    uint8_t data[20] = {};
    // Pages of 8 are counted from offset 6 and not from multiples of 8: 20 bytes go out as 8 at 6,
    // 8 at 14 and 4 at 22. Each write has its waiting read, which makes six log lines.
    EXPECT_EQ(eep_write(&sfp_eep_dallas, sfp_bus_access, &bus, 6, data, 20), 0);
    ASSERT_EQ(bus.log.size(), 6u);
    EXPECT_EQ(bus.log[0].substr(0, 15), "w 52 6 8 f11 t1");
    EXPECT_EQ(bus.log[2].substr(0, 16), "w 52 14 8 f11 t1");
    EXPECT_EQ(bus.log[4].substr(0, 16), "w 52 22 4 f11 t1");
    EXPECT_EQ(bus.log[5], "r 52 0 1 f10 t1");
}

TEST(SfpLockCodes, EightHexBytesOrNothing)
{
    // Colons, blanks or nothing may stand between the bytes, but there must be exactly eight:
    // seven, nine, a digit that is not hex and an empty text are all refused.
    struct {
        const char *text;
        int result;
    } cases[] = {
        {"0102030405060708", 0}, {"01:02:03:04:05:06:07:08", 0}, {"01 02 03 04 05 06 07 08", 0},
        {"01020304050607", -1},  {"010203040506070809", -1},     {"01:02:03:04:05:06:07", -1},
        {"0102030405060g08", -1}, {"", -1},                      {"01:02:03:04:05:06:07:08:09", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        sfp_lock_codes codes = {};
        EXPECT_EQ(sfp_lock_codes_parse(c.text, &codes), c.result);
        if (c.result == 0) {
            EXPECT_EQ(codes.dallas_unlock_password[0], 0x01);
            EXPECT_EQ(codes.dallas_unlock_password[1], 0x02);
            EXPECT_EQ(codes.dallas_unlock_command, 0x03);
            EXPECT_EQ(codes.dallas_lock_command, 0x04);
            EXPECT_EQ(codes.dallas_lock_password[1], 0x06);
            EXPECT_EQ(codes.sts_unlock, 0x07);
            EXPECT_EQ(codes.sts_lock, 0x08);
        }
    }

    // A malformed value is an error, while a missing variable, as at the end of this test, is not.
    setenv(SFP_LOCK_CODES_ENV, "nonsense", 1);
    EXPECT_EQ(sfp_lock_codes_load(), -1);
    setenv(SFP_LOCK_CODES_ENV, "1112131415161718", 1);
    EXPECT_EQ(sfp_lock_codes_load(), 0);
    EXPECT_EQ(sfp_lock_settings.sts_lock, 0x18);
    // Removed before the last load, so that the settings no longer hold the codes from this test.
    unsetenv(SFP_LOCK_CODES_ENV);
    EXPECT_EQ(sfp_lock_codes_load(), 0);
}

}  // namespace
