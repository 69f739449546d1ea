// The cross-connect loader commands against a described cross-connect
// chassis: its own parallel loader at 0x21 on the hub's carrier channel, a
// parallel loader on the card of slot 3 at 0x22 (answering while the
// carrier selects slot 3), and packages written into a working folder of
// the test's own.
#include "rigsh/i2c.h"
#include "rigsh/qcx-xfl.h"
#include "rigsh/rigsh.h"

#include "libhearth/hearth.h"
#include "sbtd/firmware/tests/package_writer.h"
#include "simhw/chassis.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/xfl_loader.h"
#include "simhw/simhw.h"
#include "tempdir.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Drives the cross-connect loader commands, and the location parsing beneath them, against a
// simulated chassis. Results are judged by captured output and return codes, by the simulator's
// transfer log and by the bytes left on the simulated flash. The fixture builds the chassis,
// probes the simulated I2C driver, registers the commands and then clears the log, so a test's log
// holds only its own transfers. qx_run executes a typed line, while qx_writes and
// qx_protect_writes turn the log into values that can be compared. The constant below exists for
// its side effect: sim_private_ipc runs during static initialization, ahead of the tests.
const bool qx_own_ipc = (sim_private_ipc(), true);
// The probe list ends with a null pointer; the simulated driver is its only entry, so no real bus
// can be picked.
const i2c_driver *const qx_drivers[] = {&i2c_sim_driver, nullptr};

// Slot 3 holds the one described card. The tests rely on slot 2 being empty and on slot 9 lying
// beyond the four slots.
constexpr const char *QX_CHASSIS = R"({"chassis": {"kind": "zbt", "board_id": 385, "revision": 1, "slots": 4,
    "loader": 1}, "management_slot": 4,
    "slots": [{"slot": 3, "board_id": 386, "revision": 50, "model": {"name": "hd_lqd_card", "loader": 1}}]})";

// A bank's image starts at offset 0 of its first sector. The metadata lies elsewhere: at offset
// 0x200 of sector 0 for bank 1 and of sector 1 for bank 2.
constexpr uint32_t QX_BANK1 = 2, QX_BANK2 = 7;    // first sectors of the parallel loader's banks
// Values of the first byte of sector 0, which tells the primary bank.
constexpr uint8_t QX_BANK1_SEL = 0xE4, QX_BANK2_SEL = 0x4E;
// Two 65536-byte sectors. A configuration file of exactly this size is already refused; the
// largest accepted one is a byte shorter.
constexpr uint32_t QX_BP_SIZE = 131072;

struct qx_result {
    int rc;
    std::string out;
};

// A command line, split at blanks, run through the registry.
qx_result qx_run(const std::string &line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        // Runs of blanks give no empty words, so the argument count matches what a shell would
        // pass.
        if (end > at)
            words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    std::vector<char *> argv;
    // The pointers refer to the strings inside words, so words must not grow or change until the
    // command has returned.
    for (auto &w : words)
        argv.push_back(w.data());
    // Ends argv with a null pointer as main's argv does; the count passed on is taken from words
    // and leaves it out.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int rc = rigsh_parse(static_cast<int>(words.size()), argv.data());
    // Pushes out text still held in stdio's buffer so that it belongs to this command's capture.
    fflush(stdout);
    return {rc, testing::internal::GetCapturedStdout()};
}

// Builds a repeatable test pattern: 3, 10, 17 and so on, wrapping at 256, so index 36 gives 255
// and index 37 gives 6. As 7 is odd, 256 consecutive bytes take every value once, and then the
// pattern repeats.
std::vector<uint8_t> qx_image(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// Adds the bytes modulo 256, the value the tests expect right behind a written image. The 700-byte
// pattern gives 0xDA and the 300-byte one 0xE2.
uint8_t qx_sum(const std::vector<uint8_t> &b)
{
    uint8_t s = 0;
    for (uint8_t v : b)
        s = static_cast<uint8_t>(s + v);
    return s;
}

// Replaces any file of that name; an empty vector leaves an empty file. The stream closes on
// return, so a command run next sees the whole content.
void qx_write_file(const std::string &path, const std::vector<uint8_t> &b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file that can't be opened reads as an empty vector, so a comparison with expected bytes fails
// instead of crashing.
std::vector<uint8_t> qx_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The metadata record a bank row leaves on the flash.
std::vector<uint8_t> qx_meta(const char *descr, const char *version, uint32_t cksum)
{
    // Zeroed first, so fields not set below are zero in the record; snprintf cuts overlong texts
    // to the field and still terminates them.
    nv_bank_info row = {};
    snprintf(row.Descr, sizeof row.Descr, "%s", descr);
    snprintf(row.Version, sizeof row.Version, "%s", version);
    row.Cksum = cksum;
    std::vector<uint8_t> rec(XFL_META_SIZE);
    // A result of zero or less counts as failure. The check doesn't stop the test, and the record
    // is returned at its full size either way.
    EXPECT_GT(xf_l_build_metadata(&row, rec.data()), 0);
    return rec;
}

// The I2C writes of the log: "dev offset [bytes]".
std::vector<std::string> qx_writes(void)
{
    std::vector<std::string> out;
    for (const auto &e : sim_log()) {
        // Skips other kinds of log entry and I2C reads; the order of the remaining writes is kept.
        if (e.kind != 'I' || !(e.flags & I2C_F_WRITE))
            continue;
        char text[32];
        // The device is printed in hex but the offset in decimal: value 3 written to offset 2 of
        // device 0x60 becomes "60 2 [03]".
        snprintf(text, sizeof text, "%02x %d [", e.dev, e.offset);
        std::string s = text;
        // Only the first four data bytes are shown, so longer writes with the same beginning look
        // alike in this text.
        for (size_t i = 0; i < e.bytes.size() && i < 4; i++) {
            snprintf(text, sizeof text, "%s%02x", i ? " " : "", e.bytes[i]);
            s += text;
        }
        out.push_back(s + "]");
    }
    return out;
}

// Shared setting for the tests. The loaders are held here so that a test can plant bytes on a
// flash before a command and inspect them afterwards without going over the bus.
class QcxXfl : public testing::Test {
protected:
    // As a member it is created before SetUp and removed after TearDown, so the folder outlasts
    // everything the commands do with relative file names.
    testsupport::in_temp_dir dir;
    std::shared_ptr<sim_xfl_loader> chassis, card;

    // The order matters: the chassis has to exist before the driver is probed, and the commands
    // must be registered before zbt-init can run. A failed ASSERT leaves SetUp early and the test
    // body is then skipped, but TearDown still runs.
    void SetUp() override
    {
        (void)qx_own_ipc;
        sim_begin();
        sim_chassis_desc d;
        std::string error;
        ASSERT_EQ(sim_chassis_parse(QX_CHASSIS, &d, &error), 0) << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        // A part of the description that found no place would otherwise show up only as puzzling
        // failures later.
        EXPECT_TRUE(unplaced.empty());
        ASSERT_EQ(i2c_probe(qx_drivers), 0);
        i2c_target = TARGET_BACKPLANE;
        rigsh_register_all();
        auto fpga = sim_hd_lqd_fpga_of_chassis();
        ASSERT_NE(fpga, nullptr);
        chassis = fpga->loader;
        card = sim_xfl_of_slot(3);
        ASSERT_NE(chassis, nullptr);
        ASSERT_NE(card, nullptr);
        chassis->busy_reads = card->busy_reads = 0;
        // The commands expect the hub on the carrier's channel.
        qx_run("zbt-init");
        // Drops the transfers of zbt-init; without this the tests that demand an empty log would
        // fail.
        sim_log_clear();
        testlog::clear();
    }
    // Gives up the fixture's hold on the loaders first, then closes the commands and the I2C
    // layer, and ends the simulation last, since the earlier steps may still need it.
    void TearDown() override
    {
        chassis.reset();
        card.reset();
        rigsh_fini();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    // A package with a version record and the image.
    static void package(const char *name, const std::vector<uint8_t> &image)
    {
        // The two lines of version.txt come back as the Descr and Version of the bank's metadata,
        // which the download tests check as "XC FPGA" and "4.2".
        pkg::write(name, pkg::package({{.name = "version.txt", .data = pkg::text("Description: XC FPGA\nVersion: 4.2\n")},
                                       {.name = "fpga.bin", .data = image}}));
    }
};

TEST_F(QcxXfl, LocationsOpenTheChassisOrSelectTheSlot)
{
    struct loc_case {
        const char *loc;
        int rc;
        const char *out;
        const char *first_write;  // none: no transfer at all
        uint32_t addressed;       // the device read first
    };
    // Malformed text and an unknown chassis number are refused without touching the bus. A missing
    // slot or slot 0 means the chassis's own loader. Slot 2 is well formed but empty, so it is
    // selected first and only the read at 0x22 finds nothing.
    const loc_case cases[] = {
        {"1.2.3", -1, "location should be C or C.S\n", nullptr, 0},
        {"12345", -1, "location should be C or C.S\n", nullptr, 0},
        {"1..2", -1, "location should be C or C.S\n", nullptr, 0},
        {"1.", -1, "location should be C or C.S\n", nullptr, 0},
        {"x", -1, "location should be C or C.S\n", nullptr, 0},
        {"2", -1, "Can't find chassis in loc:2\n", nullptr, 0},
        {"1", 0, "", nullptr, 0x21},
        {"1.0", 0, "", nullptr, 0x21},
        {"1.3", 0, "", "60 2 [03]", 0x22},
        {"1.2", -1, "no xfl card here!\n", "60 2 [02]", 0x22},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.loc);
        sim_log_clear();
        xfl_loc xfl;
        // Fills the result with junk, so a field that the open doesn't set can't pass the checks
        // below by being zero.
        memset(&xfl, 0xA5, sizeof xfl);
        testing::internal::CaptureStdout();
        int rc = qcx_xfl_open(c.loc, &xfl);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(rc, c.rc);
        auto log = sim_log();
        if (!c.addressed) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_FALSE(log.empty());
        size_t first = 0;
        if (c.first_write) {
            // For a slot the carrier has to be switched before the card is addressed, as 0x22
            // answers only while its slot is selected. The expected device is therefore the second
            // log entry, not the first.
            ASSERT_EQ(qx_writes().at(0), c.first_write);
            first = 1;
        }
        ASSERT_GT(log.size(), first);
        EXPECT_EQ(log[first].dev, c.addressed);
        // Opening the chassis's own loader must not write to the carrier at 0x60 at all.
        for (const auto &w : qx_writes())
            EXPECT_TRUE(c.first_write || w.rfind("60 ", 0) != 0) << w;
        if (rc == 0) {
            EXPECT_EQ(xfl.reg_addr, c.addressed);
            EXPECT_EQ(xfl.type, XFL_PARALLEL);
            EXPECT_EQ(xfl.sectors, 32u);
        }
    }
}

TEST_F(QcxXfl, LocationNumbersReadOctalAfterALeadingZero)
{
    struct num_case {
        const char *text;
        int first, second;
        const char *rest;
    };
    // A leading zero switches to octal: "010" is 8, while "09" stops after the 0 and leaves "9"
    // unread. A missing second number reads as 0.
    const num_case cases[] = {{"1.3", 1, 3, ""}, {"1.010", 1, 8, ""}, {"1", 1, 0, ""}, {"1.09", 1, 0, "9"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *p = c.text;
        // Both calls move the same pointer. The first also steps over the dot, and whatever is
        // left in p tells a caller that the text wasn't fully a number.
        EXPECT_EQ(parse_loc_number(&p), c.first);
        EXPECT_EQ(parse_loc_number(&p), c.second);
        EXPECT_STREQ(p, c.rest);
    }
    // "1.09" is no octal number: refused before any transfer.
    EXPECT_EQ(qx_run("qcx-xfl-reload 1.09").out,
              "qcx-xfl-reload: location '1.09' is not 1 or 1.slot\nusage: qcx-xfl-reload <location>\n");
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(QcxXfl, WrongArgumentCountsPrintTheUsage)
{
    struct usage_case {
        const char *line;
        const char *out;
    };
    const usage_case cases[] = {
        {"qcx-xfl-erase 1", "usage: qcx-xfl-erase <location> a...\n       qcx-xfl-erase <location> <sector> [<nsectors>]\n"},
        {"qcx-xfl-read 1 0", "usage: qcx-xfl-read <location> <start> <len> [<file>]\n"},
        {"qcx-xfl-set_primary_bank 1", "usage: qcx-xfl-set_primary_bank <location> <bank>\n"},
        {"qcx-xfl-write-file 1 2", "usage: qcx-xfl-write-file <location> <bank> <filename>\n"},
        {"qcx-xfl-initial-dnload 1", "usage: qcx-xfl-initial-dnload <location> <filename>\n"},
        {"qcx-xfl-reload", "usage: qcx-xfl-reload <location>\n"},
        {"qcx-bp-conf-write-file", "usage: qcx-bp-conf-write-file <file>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        auto r = qx_run(c.line);
        // Only the end of the first line and the usage are compared; the text ahead of them may
        // vary by command.
        EXPECT_TRUE(r.out.find("which no form of the command takes\n" + std::string(c.out)) != std::string::npos) << r.out;
        EXPECT_EQ(r.rc, -1);
    }
    // The log isn't cleared between the cases, so this one check covers all of them.
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(QcxXfl, ALocationOffTheChassisIsRefusedBeforeAnyTransfer)
{
    // The last two lines name slots that don't exist. 259 is the telling one: cut to 8 bits it
    // would become 3, the slot that does hold a card, and the wrong flash would be erased.
    for (const char *line : {"qcx-xfl-reload 2", "qcx-xfl-set_primary_bank 2 1", "qcx-xfl-erase 2 all",
                             "qcx-xfl-read 2 0 1", "qcx-xfl-write-file 2 1 x.rev", "qcx-xfl-initial-dnload 2 x.rev",
                             "qcx-xfl-erase 1.9 all", "qcx-xfl-erase 1.259 0"}) {
        SCOPED_TRACE(line);
        sim_log_clear();
        auto r = qx_run(line);
        EXPECT_TRUE(r.out.find("location '") != std::string::npos) << r.out;
        EXPECT_EQ(r.rc, -1);
        EXPECT_TRUE(sim_log().empty());
    }
}

TEST_F(QcxXfl, ABankOtherThanOneOrTwoIsRefusedBeforeAnyTransfer)
{
    package("x.rev", qx_image(700));
    card->set_bytes(0, 0x100, {0xFF});
    // A copy of the whole flash, so a stray change in any sector shows, not just one in a bank.
    const std::vector<uint8_t> before = card->flash;
    sim_log_clear();
    auto r = qx_run("qcx-xfl-write-file 1.3 3 x.rev");
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(r.out.find("bank '3' is not 1-2 (decimal)") != std::string::npos) << r.out;
    EXPECT_TRUE(sim_log().empty());
    EXPECT_TRUE(card->flash == before);
    EXPECT_EQ(card->bytes(0, 0x100, 1), std::vector<uint8_t>{0xFF});
}

TEST_F(QcxXfl, FileNamesThatLeaveTheFirmwareFolderAreRefusedBeforeAnyTransfer)
{
    // A slash anywhere is enough for refusal, even in "a/b", which doesn't climb out of the
    // folder; ".." is refused without a slash.
    const std::pair<const char *, const char *> cases[] = {
        {"qcx-xfl-write-file 1 2 ../x.rev", "bad file name ../x.rev\n"},
        {"qcx-xfl-write-file 1 2 a/b", "bad file name a/b\n"},
        {"qcx-xfl-initial-dnload 1 ..", "bad file name ..\n"},
        {"qcx-bp-conf-write-file /etc/passwd", "bad file name /etc/passwd\n"},
    };
    for (const auto &[line, out] : cases) {
        SCOPED_TRACE(line);
        sim_log_clear();
        auto r = qx_run(line);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.rc, -1);
        EXPECT_TRUE(sim_log().empty());
    }
    // The name of the file a read saves to is held to the same rule as the names of files read in.
    auto r = qx_run("qcx-xfl-read 1 0 16 ../out.bin");
    EXPECT_EQ(r.out, "bad file name ../out.bin\n");
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(QcxXfl, WritingBankTwoOfASlotMakesItPrimaryWithBankOneAsBackup)
{
    // Bank 1 primary with its metadata.
    card->set_bytes(0, 0, {QX_BANK1_SEL, 1, 1});
    card->set_bytes(0, 0x200, qx_meta("OLD FPGA", "1.0", 0x1234));
    // These bytes must be gone afterwards, which shows that the bank is erased before it is
    // written.
    card->set_bytes(QX_BANK2, 0, {1, 2, 3});  // a former image
    const std::vector<uint8_t> image = qx_image(700);
    package("x.rev", image);

    auto r = qx_run("qcx-xfl-write-file 1.3 2 x.rev");
    EXPECT_EQ(r.rc, 0) << r.out;
    // Each line gives the bytes still to write, in pages of 256: 700 image bytes and one checksum
    // byte make 701, then 445, then 189.
    EXPECT_EQ(r.out, "Download FPGA firmware to bank 2: 701\n"
                     "Download FPGA firmware to bank 2: 445\n"
                     "Download FPGA firmware to bank 2: 189\n"
                     "Writing metadata for bank 2 into sector 1\n");
    std::vector<uint8_t> want = image;
    want.push_back(qx_sum(image));
    EXPECT_EQ(card->bytes(QX_BANK2, 0, 701), want);
    // The byte behind the checksum is still in the erased state, so nothing was written past the
    // end.
    EXPECT_EQ(card->bytes(QX_BANK2, 701, 1), std::vector<uint8_t>{0xFF});

    nv_bank_info row = {};
    ASSERT_EQ(xf_l_parse_metadata(card->at(1, 0x200), &row), 0);
    EXPECT_STREQ(row.Descr, "XC FPGA");
    EXPECT_STREQ(row.Version, "4.2");
    // Programming flash only clears bits, and going from 0xE4 to 0x4E needs the bits of 0x0A set
    // again. Sector 0 therefore has to be erased, and bank 1's metadata, which shares that sector,
    // must be put back; the next checks look for it.
    EXPECT_EQ(card->bytes(0, 0, 1), std::vector<uint8_t>{QX_BANK2_SEL});
    ASSERT_EQ(xf_l_parse_metadata(card->at(0, 0x200), &row), 0);
    EXPECT_STREQ(row.Descr, "OLD FPGA");
    EXPECT_STREQ(row.Version, "1.0");
    EXPECT_EQ(row.Cksum, 0x1234u);
    // The chassis's loader has a bank 2 at the same place, so this proves that the download went
    // to the card alone.
    EXPECT_TRUE(chassis->bytes(QX_BANK2, 0, 702) == std::vector<uint8_t>(702, 0xFF));

    // Bank 1 back as primary, the bank typed with 0x.
    r = qx_run("qcx-xfl-set_primary_bank 1.3 0x1");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(card->bytes(0, 0, 1), std::vector<uint8_t>{QX_BANK1_SEL});
    ASSERT_EQ(xf_l_parse_metadata(card->at(0, 0x200), &row), 0);
    EXPECT_STREQ(row.Descr, "OLD FPGA");
}

TEST_F(QcxXfl, AnInitialDownloadErasesAllWritesBankOneAndReloads)
{
    // Sector 20 is not where either bank starts, so its marks vanish only if the erase covers more
    // than the bank being written.
    chassis->set_bytes(20, 0x1234, {0x00, 0x11});
    chassis->set_bytes(QX_BANK2, 0, {0x22});
    const std::vector<uint8_t> image = qx_image(300);
    package("x.rev", image);
    auto r = qx_run("qcx-xfl-initial-dnload 1 x.rev");
    EXPECT_EQ(r.rc, 0) << r.out;
    // 300 image bytes and the checksum make 301, leaving 45 after the first page of 256.
    EXPECT_EQ(r.out, "Download FPGA firmware to bank 1: 301\n"
                     "Download FPGA firmware to bank 1: 45\n"
                     "Loc:1 Initial download - OK\n");
    std::vector<uint8_t> want = image;
    want.push_back(qx_sum(image));
    EXPECT_EQ(chassis->bytes(QX_BANK1, 0, 301), want);
    EXPECT_EQ(chassis->bytes(20, 0x1234, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(chassis->bytes(QX_BANK2, 0, 1), std::vector<uint8_t>{0xFF});
    // The full erase also wiped the selector, so the download has to write it anew along with bank
    // 1's metadata.
    EXPECT_EQ(chassis->bytes(0, 0, 1), std::vector<uint8_t>{QX_BANK1_SEL});
    nv_bank_info row = {};
    ASSERT_EQ(xf_l_parse_metadata(chassis->at(0, 0x200), &row), 0);
    EXPECT_STREQ(row.Version, "4.2");

    // A package without the image fails, the reload not tried.
    pkg::write("empty.rev", pkg::package({{.name = "version.txt", .data = pkg::text("Version: 1\n")}}));
    r = qx_run("qcx-xfl-initial-dnload 1 empty.rev");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out.find("Initial download - OK"), std::string::npos) << r.out;
}

TEST_F(QcxXfl, EraseTakesOneSectorARangeOrAll)
{
    // Plants one zero byte in each sector. An erase turns it back to 0xFF, so a sector counts as
    // erased once marked returns false.
    auto mark = [&](std::initializer_list<uint32_t> sectors) {
        for (uint32_t s : sectors)
            chassis->set_bytes(s, 0x10, {0x00});
    };
    auto marked = [&](uint32_t s) { return chassis->bytes(s, 0x10, 1)[0] == 0x00; };
    mark({3, 4, 5, 6, 31});
    auto r = qx_run("qcx-xfl-erase 1 3");
    // rfind with position 0 tests for a prefix; the time that follows differs from run to run.
    EXPECT_EQ(r.out.rfind("erase took ", 0), 0u) << r.out;
    EXPECT_FALSE(marked(3));
    EXPECT_TRUE(marked(4));
    // Start 4 and count 2 cover sectors 4 and 5. Sector 6 stays marked to catch a range that runs
    // one too far.
    qx_run("qcx-xfl-erase 1 0x4 2");
    EXPECT_FALSE(marked(4));
    EXPECT_FALSE(marked(5));
    EXPECT_TRUE(marked(6));

    // Ranges outside the flash the last open found are refused before any
    // transfer, as are words that are no form of the command.
    for (const char *line : {"qcx-xfl-erase 1 31 2", "qcx-xfl-erase 1 32", "qcx-xfl-erase 1 6 0", "qcx-xfl-erase 1 z",
                             "qcx-xfl-erase 1 all zz", "qcx-xfl-erase 1 0x100"}) {
        SCOPED_TRACE(line);
        sim_log_clear();
        r = qx_run(line);
        // With 32 sectors, 31 is the last: "31 2" would need sector 32, and "32" starts there. A
        // count of 0 is refused too, rather than taken as nothing to do.
        EXPECT_NE(r.out.find("' is not "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("erase took "), std::string::npos) << r.out;
        EXPECT_TRUE(sim_log().empty());
        EXPECT_TRUE(marked(6));
        EXPECT_TRUE(marked(31));
    }
    qx_run("qcx-xfl-erase 1 all");
    EXPECT_FALSE(marked(6));
    EXPECT_FALSE(marked(31));
}

TEST_F(QcxXfl, ReadDumpsOrSavesARangeAndRefusesAddressesOutsideTheFlash)
{
    const std::vector<uint8_t> bytes = qx_image(16);
    card->set_bytes(2, 0x100, bytes);
    auto r = qx_run("qcx-xfl-read 1.3 2.1.0 16 out.bin");
    // Sector 2, page 1, byte 0 is 2 * 0x10000 + 1 * 0x100 + 0 = 0x20100.
    EXPECT_EQ(r.out.rfind("Parse Address: 2.0x0100 (0x20100)\nread took ", 0), 0u) << r.out;
    EXPECT_EQ(qx_read_file("out.bin"), bytes);

    testing::internal::CaptureStdout();
    // The expected dump comes from hexdump itself, so the test doesn't depend on its layout, only
    // on the command passing the same bytes, label and start offset.
    hexdump(nullptr, "read", 0, bytes.data(), static_cast<int>(bytes.size()));
    fflush(stdout);
    const std::string dump = testing::internal::GetCapturedStdout();
    // A left-out byte part counts as 0, so 2.1 is the same address as 2.1.0, and the length may be
    // typed in hex.
    r = qx_run("qcx-xfl-read 1.3 2.1 0x10");
    EXPECT_EQ(r.out.rfind("Parse Address: 2.0x0100 (0x20100)\n" + dump + "read took ", 0), 0u) << r.out;

    // The flash ends at 32 * 0x10000 = 0x200000. Address 32 is the first one outside; 31.255.255
    // is the last byte, so a length of 2 from there goes one too far. A zero length is refused
    // before the address is even printed.
    const std::pair<const char *, const char *> cases[] = {
        {"qcx-xfl-read 1 0 0", "uhm, len > 0 please!\n"},
        {"qcx-xfl-read 1 32 1",
         "Parse Address: 32.0x0000 (0x200000)\n1 bytes from 0x200000 run past the end of the flash (0x200000 bytes)\n"},
        {"qcx-xfl-read 1 0.256 1",
         "bad address 0.256: sector.page.byte, each 0-255\nqcx-xfl-read <location> <start> <len>[file]\n"},
        {"qcx-xfl-read 1 0.zz 1",
         "bad address 0.zz: sector.page.byte, each 0-255\nqcx-xfl-read <location> <start> <len>[file]\n"},
        {"qcx-xfl-read 1 31.255.255 2",
         "Parse Address: 31.0xffff (0x1fffff)\n2 bytes from 0x1fffff run past the end of the flash (0x200000 bytes)\n"},
        {"qcx-xfl-read 1 -1 2",
         "bad address -1: sector.page.byte, each 0-255\nqcx-xfl-read <location> <start> <len>[file]\n"},
    };
    for (const auto &[line, out] : cases) {
        SCOPED_TRACE(line);
        sim_log_clear();
        r = qx_run(line);
        EXPECT_EQ(r.out, out);
        // These refusals may come after the loader has been opened, so transfers are allowed here;
        // only a write to offset 195 of the chassis's loader, one of its flash command registers,
        // is not.
        for (const auto &w : qx_writes())
            EXPECT_EQ(w.find("21 195"), std::string::npos) << w;
    }
}

TEST_F(QcxXfl, ReloadAndPrimaryBankNeedBankOnesMetadata)
{
    EXPECT_EQ(qx_run("qcx-xfl-reload 1").rc, 0);
    // A blank bank 1: nothing is rewritten.
    chassis->set_bytes(0, 0, {QX_BANK1_SEL, 1, 1});
    auto r = qx_run("qcx-xfl-set_primary_bank 1 2");
    // The command reports success even though it changed nothing, so only the selector byte tells
    // whether the switch took place.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(chassis->bytes(0, 0, 1), std::vector<uint8_t>{QX_BANK1_SEL});
    chassis->set_bytes(0, 0x200, qx_meta("FPGA", "3.0", 7));
    r = qx_run("qcx-xfl-set_primary_bank 1 2");
    // The same command now takes effect; all that changed in between is the metadata record at
    // offset 0x200.
    EXPECT_EQ(chassis->bytes(0, 0, 1), std::vector<uint8_t>{QX_BANK2_SEL});
    nv_bank_info row = {};
    // The record shares sector 0 with the selector and has to survive its rewriting.
    ASSERT_EQ(xf_l_parse_metadata(chassis->at(0, 0x200), &row), 0);
    EXPECT_STREQ(row.Version, "3.0");
}

// The index of the last write to the loader's block-protect register, and
// whether any flash command or page write followed it.
struct qx_protect_tail {
    // The first data byte of each write to the register, in log order, so back() is the value it
    // was left with.
    std::vector<uint8_t> protect_values;
    bool flash_after_last = false;
};

// Walks the log once. A write to offset 6 of device 0x21 is recorded; a write to its offsets 195
// to 202, or to device 0x59, counts as flash traffic.
qx_protect_tail qx_protect_writes(void)
{
    qx_protect_tail t;
    for (const auto &e : sim_log()) {
        if (e.kind != 'I' || !(e.flags & I2C_F_WRITE) || e.bytes.empty())
            continue;
        if (e.dev == 0x21 && e.offset == 6) {
            t.protect_values.push_back(e.bytes[0]);
            // Starts over at each protect write, so the flag finally speaks only of what came
            // after the last one.
            t.flash_after_last = false;
        } else if ((e.dev == 0x21 && e.offset >= 195 && e.offset <= 202) || e.dev == 0x59) {
            t.flash_after_last = true;
        }
    }
    return t;
}

TEST_F(QcxXfl, BackplaneConfigurationTakesUpTo131071BytesInSectorsFourteenAndFifteen)
{
    // Marks the first and the last byte of the two-sector area, so an erase of either sector would
    // be noticed.
    chassis->set_bytes(14, 0, {0x00});
    chassis->set_bytes(15, 0xFFFF, {0x00});
    qx_write_file("big.bin", qx_image(QX_BP_SIZE));
    auto r = qx_run("qcx-bp-conf-write-file big.bin");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out, "qcx_bp_conf_dnload_set_param: ready to write to sector 14\nSorry, file is too large!\n");
    EXPECT_EQ(chassis->bytes(14, 0, 1), std::vector<uint8_t>{0x00});
    EXPECT_EQ(chassis->bytes(15, 0xFFFF, 1), std::vector<uint8_t>{0x00});
    auto t = qx_protect_writes();
    // Even a refused file must leave the register at 0x08. The size is checked after the 0x00 has
    // been written, so the failing path has to restore the value as well.
    EXPECT_EQ(t.protect_values, (std::vector<uint8_t>{0x00, 0x08}));
    EXPECT_FALSE(t.flash_after_last);

    // Separates the second download from the first, whose protect writes would otherwise be found
    // in the log again.
    sim_log_clear();
    const std::vector<uint8_t> conf = qx_image(QX_BP_SIZE - 1);
    qx_write_file("conf.bin", conf);
    r = qx_run("qcx-bp-conf-write-file conf.bin");
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("./conf.bin: got 131071/131072 bytes\n"), std::string::npos);
    EXPECT_NE(r.out.find("Download BP CONF data to sector 14: 131071\n"), std::string::npos);
    // 131071 is 511 * 256 + 255, so the last page carries 255 bytes. Unlike a bank image, the data
    // gets no checksum byte.
    EXPECT_NE(r.out.find("Download BP CONF data to sector 14: 255\n"), std::string::npos);
    std::vector<uint8_t> on_flash = chassis->bytes(14, 0, 2 * SIM_XFL_SECTOR);
    EXPECT_TRUE(std::equal(conf.begin(), conf.end(), on_flash.begin()));
    // The one byte the file doesn't reach held 0x00 before, so 0xFF here shows that sector 15 was
    // erased too.
    EXPECT_EQ(on_flash.back(), 0xFF);
    // The log's ring holds the end of so long a download.
    t = qx_protect_writes();
    ASSERT_FALSE(t.protect_values.empty());
    EXPECT_EQ(t.protect_values.back(), 0x08);
    EXPECT_FALSE(t.flash_after_last);

    // The read gives the same bytes back.
    testing::internal::CaptureStdout();
    hexdump(nullptr, "read", 0, on_flash.data(), static_cast<int>(on_flash.size()));
    fflush(stdout);
    const std::string dump = testing::internal::GetCapturedStdout();
    // The extra words don't matter: the command reads both sectors whole whatever follows its
    // name.
    r = qx_run("qcx-bp-conf-read ignored words");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out.rfind(dump + "read took ", 0), 0u);

    // An empty or missing file.
    qx_write_file("empty.bin", {});
    // An empty file opens but yields no data, so it fails with a different message than the
    // missing file below.
    r = qx_run("qcx-bp-conf-write-file empty.bin");
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(r.out.find("Error reading file: ./empty.bin\n"), std::string::npos) << r.out;
    r = qx_run("qcx-bp-conf-write-file none.bin");
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(r.out.find("Can't open file: ./none.bin"), std::string::npos) << r.out;
}

}  // namespace
