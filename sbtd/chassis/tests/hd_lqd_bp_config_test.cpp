// The backplane configuration file against the kit's cross-connect chassis
// with its parallel xfl loader: reading both formats from sectors 14-15,
// the header checks against the chassis's EEPROM serial and board id,
// printing, the lookups, a failed read, regions filled to the end, and the
// poller's read in parts across passes, tried again after a failure.
#include "sbtd/chassis/hd_lqd_bp_config.h"
#include "libhearth/clock.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/ops.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/firmware/xfl.h"
#include "simhw/chassis.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/xfl_loader.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bpconf {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr const char *SERIAL = "XYZ987654321";
// The 27 header characters are version (4), board id (3), month (2), day (2), year (4) and serial
// (12). A serial of twelve equal-case f characters fits any chassis.
constexpr const char *HS_HEADER = "V00262103152024ffffffffffff";
// Thirty digits: source 1.09 and destination 3.04 take the first six, then come six register
// values of four hex digits each. The short form has two such values and 14 digits.
constexpr const char *HS_RECORD = "1093040002004001C1E41A1B0D0000";

// Byte 0xE4 becomes "E4 ": two digits, a space and the terminator fill the four characters of the
// buffer. The kit's description takes the EEPROM as such a text.
std::string hex_of(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    return s;
}

bool same_row(const individual_config_ver1 &r, const individual_config_ver1 &want)
{
    return r.in_slot == want.in_slot && r.in_port == want.in_port && r.out_slot == want.out_slot &&
           r.out_port == want.out_port && r.config_type == want.config_type;
}

// The sixteen fields in order, for comparing records whole.
std::vector<uint32_t> fields(const individual_config &r)
{
    return {r.in_slot,        r.in_port,        r.out_slot,       r.out_port,       r.xp_reg_400_msb, r.xp_reg_400_lsb,
            r.xp_reg_600_msb, r.xp_reg_600_lsb, r.cdr_reg_0_msb,  r.cdr_reg_0_lsb,  r.cdr_reg_1_msb,  r.cdr_reg_1_lsb,
            r.cdr_reg_2_msb,  r.cdr_reg_2_lsb,  r.cdr_reg_3_msb,  r.cdr_reg_3_lsb};
}

// The debug lines logged, in order, that start with one of the field names.
std::vector<std::string> field_lines(void)
{
    // Matched as prefixes, so "ver=" does not catch "version=" lines, and other debug output is
    // dropped without disturbing the order of the rest.
    static const char *const names[] = {"in_slot=", "in_port=", "out_slot=", "out_port=", "config_type=",
                                        "xp_reg_", "cdr_reg_", "version=", "idc=", "month=", "day=", "year=",
                                        "serial_num=", "ver="};
    std::vector<std::string> out;
    for (const testlog::Line &l : testlog::lines())
        for (const char *n : names)
            if (l.text.rfind(n, 0) == 0) {
                out.push_back(l.text);
                // Leaves the loop over the names, so that a line is taken once at most.
                break;
            }
    return out;
}

// Fixture for the one-go readers and the poller's read. The two configuration sets are globals, so
// what a test loads stays until TearDown frees it.
class BpConfig : public KitTest {
protected:
    // Chassis 1 of board id 621 (or board_id) whose EEPROM holds SERIAL, with
    // its loader session open and sectors 14-15 erased.
    void start(uint32_t board_id = 621)
    {
        std::vector<uint8_t> eeprom = sim_chassis_eeprom(board_id);
        // The serial field is cleared to its full size before the new one is copied in, so nothing
        // of the kit's own serial remains. The header checks compare against this EEPROM and not
        // against a constant of the driver.
        std::fill_n(eeprom.begin() + TLV_EEPROM_OFFSET + TLV_OFF_SERIAL, TLV_SERIAL_SIZE, 0);
        std::copy_n(SERIAL, TLV_SERIAL_SIZE, eeprom.begin() + TLV_EEPROM_OFFSET + TLV_OFF_SERIAL);
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": )" + std::to_string(board_id) +
                  R"(, "slots": 6, "fpga_version": 33, "loader": 1, "eeprom": ")" + hex_of(eeprom) +
                  R"("}, "management_slot": 6, "slots": [{"slot": 6, "board_id": 457}]})");
        if (HasFatalFailure())
            return;
        std::shared_ptr<sim_hd_lqd_fpga> fpga = sim_hd_lqd_fpga_of_chassis();
        ASSERT_NE(fpga, nullptr);
        loader = fpga->loader;
        ASSERT_NE(loader, nullptr);
        loader->set_bytes(0, 0, {0xE4, 1, 1});  // a control record naming bank 1: the plug-in finds its banks
        start_daemon();
        c = chassis_e();
        ASSERT_EQ(0, con_open(c, CON_ID_REGS));
        // The daemon may have opened the loader session while starting; the plug-in is called only
        // when there is none, so the session is not set up twice.
        if (!xfl_of(c)) {
            ASSERT_EQ(0, xf_l_plugin(c));
        }
        ASSERT_NE(nullptr, xfl_of(c));
        testlog::clear();
    }

    void TearDown() override
    {
        // Freed while the chassis still exists. This also ends a read that is waiting to be tried
        // again, which would otherwise reach into the next test.
        bp_config_set_free(&hd_lqd_hs_bp_config);
        bp_config_set_free(&hd_lqd_8x_bp_config);
        loader.reset();
        KitTest::TearDown();
    }

    // The file from the start of sector 14, the rest of the two sectors erased.
    void flash(const std::string &file)
    {
        // Both sectors are overwritten, the rest with 0xFF, so a short file after a long one
        // leaves no old tail to be read. The file must not be larger than the region, or the copy
        // would run past the buffer.
        std::vector<uint8_t> region(BP_CONFIG_REGION_SIZE, 0xFF);
        std::copy(file.begin(), file.end(), region.begin());
        loader->set_bytes(BP_CONFIG_SECTOR, 0, region);
    }

    // What a read prints on standard output.
    std::string read(int (*reader)(element *))
    {
        // The readers answer 0 even when the flash cannot be read, so a failure has to be seen in
        // the output, the log or the set. GoogleTest allows one capture of standard output at a
        // time, so this must not be called while another is open.
        EXPECT_EQ(0, con_open(c, CON_ID_REGS));
        CaptureStdout();
        EXPECT_EQ(0, reader(c));
        return GetCapturedStdout();
    }

    // build_config_table of a file on this chassis: its answer and output.
    int table(const std::string &file, bp_config_set *set, std::string *out, uint32_t record_len = BP_RECORD_DIGITS_CDR)
    {
        // The parser takes the record length from the table, so it is set before the call. 30
        // digits go with the CDR values and 14 without them.
        set->table.record_len = record_len;
        set->table.has_cdr = record_len == BP_RECORD_DIGITS_CDR;
        CaptureStdout();
        // The text is passed at its exact size with no erased bytes after it, so here the end of
        // the buffer ends the file.
        int rc = build_config_table(c, &set->header, &set->table, reinterpret_cast<const uint8_t *>(file.data()),
                                    static_cast<uint32_t>(file.size()));
        *out = GetCapturedStdout();
        return rc;
    }

    static std::string print(const bp_config_set &set, int with_cdr)
    {
        CaptureStdout();
        get_pb_config(&set.header, &set.table, with_cdr);
        return GetCapturedStdout();
    }

    std::shared_ptr<sim_xfl_loader> loader;
    element *c = nullptr;
};

TEST_F(BpConfig, ReadsTheDigitFormatIntoRowsAndReplacesTheRecords)
{
    start();
    bp_config_set &set = hd_lqd_hs_bp_config;
    std::string out;
    // Loads a record set into the same global first; the digit file read next must clear header,
    // table and records, and not merely add its rows.
    ASSERT_EQ(0, table(std::string(HS_HEADER) + HS_RECORD, &set, &out));  // a record set to be replaced
    ASSERT_TRUE(set.table.loaded);

    flash("1 09 3 04 02\n2 27 4 28 03");
    testlog::clear();
    EXPECT_EQ("", read(read_bp_config));
    EXPECT_EQ(1, set.header.ver);
    EXPECT_STREQ("", set.header.version);
    EXPECT_STREQ("", set.header.serial_num);
    // A set holds either rows or records. If the old table stayed loaded, a lookup could use
    // tuning values from a file that is no longer in the flash.
    EXPECT_FALSE(set.table.loaded);
    EXPECT_TRUE(set.table.records.empty());
    ASSERT_TRUE(set.rows_loaded);
    ASSERT_EQ(2u, set.rows.size());
    // Eight digits split as 1, 2, 1, 2 and 2: "1 09 3 04 02" is slot 1 port 9 to slot 3 port 4
    // with type 2, spaces and line ends being skipped.
    EXPECT_TRUE(same_row(set.rows[0], {1, 9, 3, 4, 2}));
    EXPECT_TRUE(same_row(set.rows[1], {2, 27, 4, 28, 3}));
    EXPECT_EQ(std::vector<std::string>({"in_slot=1\n", "in_port=9\n", "out_slot=3\n", "out_port=4\n", "config_type=2\n",
                                        "in_slot=2\n", "in_port=27\n", "out_slot=4\n", "out_port=28\n",
                                        "config_type=3\n"}),
              field_lines());
    // A digit configuration has nothing to print.
    EXPECT_EQ("BP Configuration File doesn't exist\n", print(set, 1));
}

TEST_F(BpConfig, DigitRowsAreGroupsOfEightDigits)
{
    struct {
        const char *name;
        // In the table below the text after an \xff is a string literal of its own, because a hex
        // escape goes on for as long as hex digits follow.
        std::string file;
        std::vector<individual_config_ver1> rows;
    } cases[] = {
        {"without separators", "2053 0602", {{2, 5, 3, 6, 2}}},
        {"an incomplete last group is dropped", "20530602 1 2", {{2, 5, 3, 6, 2}}},
        {"every other byte is skipped", "v2a0-5/3:0x6.0\t2\r\n", {{2, 5, 3, 6, 2}}},
        {"an erased byte ends the file", "20530602\xff" "10930402", {{2, 5, 3, 6, 2}}},
        {"an erased first byte: no rows", "\xff" "20530602", {}},
        {"two-digit fields", "99999999", {{9, 99, 9, 99, 99}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Filled with a row that no case expects, so the case without rows proves that the parser
        // empties the vector.
        std::vector<individual_config_ver1> rows = {{7, 7, 7, 7, 7}};  // replaced
        // The parser is given the span that bp_config_file returns for the raw bytes, the same
        // bounds the erased-byte cases depend on.
        std::span<const uint8_t> file =
            bp_config_file(reinterpret_cast<const uint8_t *>(k.file.data()), static_cast<uint32_t>(k.file.size()));
        ASSERT_EQ(0, bp_config_parse_rows(file, &rows));
        ASSERT_EQ(k.rows.size(), rows.size());
        for (size_t i = 0; i < rows.size(); i++)
            EXPECT_TRUE(same_row(rows[i], k.rows[i])) << i;
    }
}

TEST_F(BpConfig, ReadsAndPrintsTheHighSpeedRecordFormat)
{
    start();
    flash(std::string(HS_HEADER) + "\n" + HS_RECORD + "\n");
    EXPECT_EQ("Validating bp config - was successful.\n", read(read_bp_config));
    const bp_config_set &set = hd_lqd_hs_bp_config;
    EXPECT_STREQ("V002", set.header.version);
    EXPECT_EQ(2, set.header.ver);
    EXPECT_STREQ("621", set.header.idc);
    EXPECT_EQ(621, set.header.idc_num);
    EXPECT_STREQ("03", set.header.month);
    EXPECT_STREQ("15", set.header.day);
    EXPECT_STREQ("2024", set.header.year);
    EXPECT_STREQ("ffffffffffff", set.header.serial_num);
    EXPECT_FALSE(set.rows_loaded);
    ASSERT_TRUE(set.table.loaded);
    EXPECT_EQ(BP_RECORD_DIGITS_CDR, set.table.record_len);
    EXPECT_EQ(1u, set.table.has_cdr);
    ASSERT_EQ(1u, set.table.records.size());
    // Slots and ports are decimal and the registers hex, each 16-bit value split into its high and
    // low byte: "01C1" gives 0x01 and 0xC1.
    EXPECT_EQ(std::vector<uint32_t>({1, 9, 3, 4, 0x00, 0x02, 0x00, 0x40, 0x01, 0xC1, 0xE4, 0x1A, 0x1B, 0x0D, 0, 0}),
              fields(set.table.records[0]));
    EXPECT_EQ(std::vector<std::string>(
                  {"version=V002\n", "idc=621\n", "month=03\n", "day=15\n", "year=2024\n", "serial_num=ffffffffffff\n",
                   "ver=2\n", "idc=621\n", "in_slot=1\n", "in_port=9\n", "out_slot=3\n", "out_port=4\n",
                   "xp_reg_400_msb=0\n", "xp_reg_400_lsb=2\n", "xp_reg_600_msb=0\n", "xp_reg_600_lsb=40\n",
                   "cdr_reg_0_msb=1\n", "cdr_reg_0_lsb=c1\n", "cdr_reg_1_msb=e4\n", "cdr_reg_1_lsb=1a\n",
                   "cdr_reg_2_msb=1b\n", "cdr_reg_2_lsb=d\n", "cdr_reg_3_msb=0\n", "cdr_reg_3_lsb=0\n"}),
              field_lines());

    // The listing pads ports to two digits and prints registers as four lower-case hex digits.
    // With with_cdr at 0 the four CDR values are left out and the line ends after the second xp
    // value.
    const std::string rule(68, '=');
    const std::string head = "\n" + rule + "\nBP Configuration File:\nV002\n621\n03/15/2024\nffffffffffff\n";
    EXPECT_EQ(head + "1.09 3.04 0002 0040 01c1 e41a 1b0d 0000 \n" + rule + "\n", print(set, 1));
    EXPECT_EQ(head + "1.09 3.04 0002 0040 \n" + rule + "\n", print(set, 0));
}

TEST_F(BpConfig, TheHeaderMustFitTheChassis)
{
    start();
    const std::string rec = HS_RECORD;
    struct {
        const char *name;
        std::string header;
        int rc;
        std::string out;
    } cases[] = {
        {"another board id", "V00258403152024ffffffffffff", -1,
         "Validating IDC failed - mismatch between EEPROM IDC:621 and flash IDC:584.\n"},
        {"another chassis's serial", "V00262103152024ABC123456789", -1,
         "Validating SN failed - mismatch between EEPROM SN:XYZ987654321 and flash's SN:ABC123456789.\n"},
        {"a board id that is not three digits", "V0026x103152024ffffffffffff", -1,
         "Validating IDC failed - mismatch between EEPROM IDC:621 and flash IDC:0.\n"},
        {"a wildcard of mixed case is a serial", "V00262103152024fFFFFFFFFFFF", -1,
         "Validating SN failed - mismatch between EEPROM SN:XYZ987654321 and flash's SN:fFFFFFFFFFFF.\n"},
        {"a header cut short has no serial", "V002621\xff", -1,
         "Validating SN failed - mismatch between EEPROM SN:XYZ987654321 and flash's SN:.\n"},
        {"the chassis's own serial", "V00262103152024XYZ987654321", 0, "Validating bp config - was successful.\n"},
        {"the upper-case wildcard", "V00262103152024FFFFFFFFFFFF", 0, "Validating bp config - was successful.\n"},
        {"separators in the header", "V002-621 03/15/2024 FFFFFFFFFFFF\n", 0,
         "Validating bp config - was successful.\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh set per case, so `loaded` and the number of records can only come from this
        // file.
        bp_config_set set = {};
        std::string out;
        EXPECT_EQ(k.rc, table(k.header + rec, &set, &out));
        EXPECT_EQ(k.out, out);
        // A refused header must leave nothing usable: not loaded, no records, and a listing that
        // says there is no file. The records behind the header are the same in each case, so the
        // header alone decides.
        EXPECT_EQ(k.rc == 0, set.table.loaded);
        EXPECT_EQ(k.rc == 0 ? 1u : 0u, set.table.records.size());
        if (k.rc != 0) {
            EXPECT_EQ("BP Configuration File doesn't exist\n", print(set, 1));
        }
    }

    // A chassis without its catalogue row has no board id to compare.
    chassis *ch = to_chassis(c);
    const chassis_row *row = ch->row;
    // The row is taken away for one call and put back before the checks, so later steps and the
    // teardown find the chassis complete.
    ch->row = nullptr;
    bp_config_set set = {};
    std::string out;
    EXPECT_EQ(-1, table(std::string(HS_HEADER) + rec, &set, &out));
    ch->row = row;
    EXPECT_EQ("Validating IDC failed - can't find IDC\n", out);
    EXPECT_FALSE(set.table.loaded);
}

TEST_F(BpConfig, RecordsEndAtTheFirstErasedByte)
{
    start();
    struct {
        const char *name;
        std::string file;
        uint32_t record_len;
        // Slot and port characters are taken by their digit value, letters included, and a port is
        // 10 * first + second. "A1F" is therefore slot 10 and port 10 * 1 + 15 = 25, and "0a" is
        // port 10. Register bytes are plain hex.
        std::vector<std::vector<uint32_t>> records;
    } cases[] = {
        {"records after an erased byte", std::string(HS_HEADER) + HS_RECORD + "\xff" + HS_RECORD, 30,
         {{1, 9, 3, 4, 0x00, 0x02, 0x00, 0x40, 0x01, 0xC1, 0xE4, 0x1A, 0x1B, 0x0D, 0, 0}}},
        {"an incomplete last record", std::string(HS_HEADER) + HS_RECORD + "1093", 30,
         {{1, 9, 3, 4, 0x00, 0x02, 0x00, 0x40, 0x01, 0xC1, 0xE4, 0x1A, 0x1B, 0x0D, 0, 0}}},
        {"slots and ports are digit values", "V00258403152024FFFFFFFFFFFF A1F 2 0a 0100 0080 \n 60931 0 0002 0080", 14,
         {{10, 25, 2, 10, 0x01, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0},
          {6, 9, 3, 10, 0x00, 0x02, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}}},
        {"an erased byte in the header", "V0026210315\xff" "2024ffffffffffff" + std::string(HS_RECORD), 30, {}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        bp_config_set set = {};
        std::string out;
        // the 14-digit case is an 8X file: checked as such
        const chassis_row *own = to_chassis(c)->row;
        // A copy of the chassis's row with the 8X board id, so the short records pass the header
        // check on this kit. The copy lives for one pass of the loop, and the chassis must have
        // its own row back before that ends.
        chassis_row as_8x = *own;
        as_8x.idc = 584;
        if (k.record_len == BP_RECORD_DIGITS)
            to_chassis(c)->row = &as_8x;
        table(k.file, &set, &out, k.record_len);
        to_chassis(c)->row = own;
        std::vector<std::vector<uint32_t>> got;
        for (const individual_config &r : set.table.records)
            got.push_back(fields(r));
        EXPECT_EQ(k.records, got);
    }
}

TEST_F(BpConfig, LookupsTakeTheFirstMatchInFileOrder)
{
    // Rows 0 and 2 name the same connection with different types, 10 and 1. The pointer comparison
    // shows which one was found, and the first in the file wins.
    const std::vector<individual_config_ver1> rows = {{1, 9, 3, 4, 10}, {2, 27, 4, 28, 3}, {1, 9, 3, 4, 1}};
    EXPECT_EQ(&rows[0], bp_config_find_row(rows, 1, 9, 3, 4));
    EXPECT_EQ(&rows[1], bp_config_find_row(rows, 2, 27, 4, 28));
    EXPECT_EQ(nullptr, bp_config_find_row(rows, 3, 4, 1, 9));  // the other direction is another connection
    EXPECT_EQ(nullptr, bp_config_find_row({}, 1, 9, 3, 4));

    std::vector<individual_config> records(3);
    // Records 0 and 2 again share all four keys, while record 1 differs in the output port alone,
    // so the search has to compare the last key as well.
    const uint32_t out_ports[] = {4, 5, 4};
    for (uint32_t i = 0; i < 3; i++) {
        records[i].in_slot = 1;
        records[i].in_port = 9;
        records[i].out_slot = 3;
        records[i].out_port = out_ports[i];
    }
    EXPECT_EQ(&records[0], bp_config_find_record(records, 1, 9, 3, 4));
    EXPECT_EQ(&records[1], bp_config_find_record(records, 1, 9, 3, 5));
    EXPECT_EQ(nullptr, bp_config_find_record(records, 1, 9, 4, 4));
}

TEST_F(BpConfig, AFailedReadKeepsTheSet)
{
    start(584);
    flash("V00258403152024ffffffffffff 10930400020080");
    EXPECT_EQ("Validating bp config - was successful.\n", read(read_bp_config_8x));
    const bp_config_set &set = hd_lqd_8x_bp_config;
    ASSERT_EQ(1u, set.table.records.size());
    EXPECT_EQ(0u, set.table.has_cdr);
    EXPECT_EQ(BP_RECORD_DIGITS, set.table.record_len);

    // A different file, in the other format, so that the checks at the end would notice if a
    // failed read had changed the set after all.
    flash("20530602");
    loader->powered = false;  // the loader answers nothing
    testlog::clear();
    {
        testclock::manual clock;  // the loader's waits give up without taking seconds
        // The two readers report the failure in different places: the 8X one prints it on standard
        // output, the high-speed one writes it to the log and prints nothing.
        EXPECT_EQ("read failed!\n", read(read_bp_config_8x));
        EXPECT_EQ("", read(read_bp_config));
    }
    EXPECT_EQ(1, testlog::count("read failed!\n"));  // the high-speed read logs it
    loader->power_on();
    // A flash that stays busy holds the read about a second.
    loader->busy_forever = true;
    {
        testclock::manual clock;
        const int64_t before = clock_monotonic_ms();
        EXPECT_EQ("read failed!\n", read(read_bp_config_8x));
        // The wait for a busy flash has to be bounded, as this reader holds its caller until it
        // ends. The time is the test clock's, so the second passes without real waiting.
        EXPECT_LE(clock_monotonic_ms() - before, 1050);
    }
    loader->busy_forever = false;
    // Version, loaded flag and record are those of the first read, so the tuning goes on with the
    // last good configuration. The high-speed set was never filled and stays empty.
    EXPECT_EQ(2, set.header.ver);
    EXPECT_TRUE(set.table.loaded);
    EXPECT_EQ(1u, set.table.records.size());
    EXPECT_FALSE(hd_lqd_hs_bp_config.table.loaded);
    EXPECT_EQ(0, hd_lqd_hs_bp_config.header.ver);

    // Without a loader session nothing is read.
    Loader *session = c->loader;
    // Taken away for one read and then put back, since later calls on the chassis use the session.
    c->loader = nullptr;
    EXPECT_EQ("", read(read_bp_config_8x));
    c->loader = session;
    EXPECT_EQ(1u, set.table.records.size());
}

TEST_F(BpConfig, ARegionOfDigitsIsReadWhole)
{
    start();
    std::string file;
    auto row_text = [](uint32_t i) {
        // Eight digits and the terminator. Multiplying by 7919 makes the rows differ from each
        // other, so a row lost or shifted at a sector boundary would change the last one.
        char b[9];
        snprintf(b, sizeof b, "%08u", static_cast<unsigned>((i * 7919u) % 100000000u));
        return std::string(b);
    };
    for (uint32_t i = 0; i < BP_CONFIG_REGION_SIZE / BP_ROW_DIGITS; i++)
        file += row_text(i);
    // 16384 rows of 8 digits are exactly 131072 bytes. The file has no erased byte to stop at, so
    // the read has to end at the region's limit.
    ASSERT_EQ(BP_CONFIG_REGION_SIZE, file.size());
    flash(file);
    read(read_bp_config);
    const bp_config_set &set = hd_lqd_hs_bp_config;
    ASSERT_EQ(16384u, set.rows.size());
    std::string last = row_text(16383);
    auto d = [&last](int i) { return static_cast<uint32_t>(last[i] - '0'); };
    // Row 16383 is 16383 * 7919 = 129736977, cut to 29736977: slot 2 port 97 to slot 3 port 69
    // with type 77.
    EXPECT_TRUE(same_row(set.rows.back(), {d(0), 10 * d(1) + d(2), d(3), 10 * d(4) + d(5), 10 * d(6) + d(7)}));
}

TEST_F(BpConfig, ARegionOf8xRecordsIsReadWhole)
{
    start(584);
    std::string file = "V00358403152024ffffffffffff";
    uint32_t n = 0;
    // 27 header characters and 9360 records of 14 digits make 131067 bytes. The five left over are
    // filled with digits and must not become a record.
    while (file.size() + BP_RECORD_DIGITS <= BP_CONFIG_REGION_SIZE) {
        char b[BP_RECORD_DIGITS + 1];
        snprintf(b, sizeof b, "%01u%02u%01u%02u%08X", n % 6 + 1, n % 36 + 1, (n / 6) % 6 + 1, (n / 36) % 36 + 1, n);
        file += b;
        n++;
    }
    file += std::string(BP_CONFIG_REGION_SIZE - file.size(), '7');  // an incomplete last record
    ASSERT_EQ(9360u, n);
    flash(file);
    EXPECT_EQ("Validating bp config - was successful.\n", read(read_bp_config_8x));
    const bp_config_set &set = hd_lqd_8x_bp_config;
    ASSERT_EQ(9360u, set.table.records.size());
    uint32_t k = n - 1;
    // For k = 9359 the fields are 6, 36, 6 and 8, followed by the bytes of 0x0000248F: 0, 0, 0x24
    // and 0x8F. The registers of the long format stay 0.
    EXPECT_EQ(std::vector<uint32_t>({k % 6 + 1, k % 36 + 1, (k / 6) % 6 + 1, (k / 36) % 36 + 1, k >> 24 & 0xFF,
                                     k >> 16 & 0xFF, k >> 8 & 0xFF, k & 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}),
              fields(set.table.records.back()));
}

// ---- the poller's read, in parts across passes ----------------------------------------------

// A set as one text, for comparing two reads' results whole.
std::string set_text(const bp_config_set &set)
{
    // Joins version, board id, serial, flags, rows and records. The header's date is not included,
    // so two files that differ in the date alone would give the same text.
    std::string t = std::string(set.header.version) + "/" + set.header.idc + "/" + set.header.serial_num + "/" +
                    std::to_string(set.header.ver) + "/" + std::to_string(set.rows_loaded) + "/" +
                    std::to_string(set.table.loaded) + "/" + std::to_string(set.table.records.size()) + ":";
    for (const individual_config_ver1 &r : set.rows)
        t += std::to_string(r.in_slot) + "." + std::to_string(r.in_port) + ">" + std::to_string(r.out_slot) + "." +
             std::to_string(r.out_port) + "=" + std::to_string(r.config_type) + " ";
    for (const individual_config &r : set.table.records)
        for (uint32_t v : fields(r))
            t += std::to_string(v) + ",";
    return t;
}

// Ties each global set to the reader that fills it and a file it accepts, so one test body can run
// for both families.
struct bp_family_case {
    const char *name;
    uint32_t board_id;
    bp_config_set *set;
    int (*reader)(element *);
    std::string file;
};

// A file of about `bytes` bytes of each family's format.
std::vector<bp_family_case> bp_family_cases(size_t bytes)
{
    std::string digits, records = "V00358403152024ffffffffffff\n";
    for (uint32_t n = 0; digits.size() < bytes; n++) {
        char b[16];
        // A digit row takes 9 bytes with its line end and an 8X record 15. The files end at the
        // first whole line that reaches the wanted size, so they can be a few bytes longer.
        snprintf(b, sizeof b, "%01u%02u%01u%02u%02u\n", n % 6 + 1, n % 36 + 1, (n / 6) % 6 + 1, n % 30 + 1, n % 99);
        digits += b;
    }
    for (uint32_t n = 0; records.size() < bytes; n++) {
        char b[20];
        snprintf(b, sizeof b, "%01u%02u%01u%02u%08X\n", n % 6 + 1, n % 36 + 1, (n / 6) % 6 + 1, n % 30 + 1, n);
        records += b;
    }
    return {
        {"high-speed digit rows", 621, &hd_lqd_hs_bp_config, read_bp_config, digits},
        {"8X records", 584, &hd_lqd_8x_bp_config, read_bp_config_8x, records},
    };
}

// The chassis's poll of the read until it ends: the longest poll (ms on the
// daemon's clock) and the polls taken.
struct bp_polls {
    int64_t longest_ms = 0;
    int polls = 0;
};

// Stops after `most` polls even if the read never ends, so a hang becomes a failed check and not
// an endless test. The time is the clock's own, so under a manual clock it counts the waiting the
// loader model asks for.
bp_polls poll_read(element *c, const bp_config_set *set, int most)
{
    bp_polls p;
    while (p.polls < most && bp_config_reading(set)) {
        const int64_t t0 = clock_monotonic_ms();
        bp_config_poll(c);
        p.longest_ms = std::max(p.longest_ms, clock_monotonic_ms() - t0);
        p.polls++;
    }
    return p;
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The kit's 8X chassis serves both sets: a digit-format file needs no
// header that fits the chassis.
TEST_F(BpConfig, AReadAcrossPassesHoldsEachHalfASecondAndEndsAsInOneGo)
{
    start(584);
    for (const bp_family_case &k : bp_family_cases(2400)) {
        SCOPED_TRACE(k.name);
        flash(k.file);
        read(k.reader);
        const std::string whole = set_text(*k.set);
        // At 2400 bytes there are 267 digit rows or 159 records. The file must be large enough
        // that a partly read result could not be taken for the whole.
        ASSERT_GT(k.set->rows.size() + k.set->table.records.size(), 150u);

        // The same file again, into a set that holds another: on a bus
        // where a byte takes a millisecond the read takes 2.4 s.
        flash("1093040502");
        // Ten digits give one row, 1.09 to 3.04 with type 05, and the last two are dropped. This
        // is the content the set must keep until the new file is complete.
        read(k.reader);
        const std::string before = set_text(*k.set);
        ASSERT_NE(whole, before);
        flash(k.file);
        loader->read_us = 1000;
        testlog::clear();
        {
            testclock::manual clock;
            CaptureStdout();
            int64_t t0 = clock_monotonic_ms();
            // Asking only starts the read; the work is done by the polls. Each one may hold the
            // poller for half a second, and the limit of 550 ms leaves room for the step under
            // way.
            bp_config_ask(c, k.set);
            bp_config_poll(c);
            EXPECT_LE(clock_monotonic_ms() - t0, 550);
            // Meanwhile the tuning has the set it had, and is told so once.
            EXPECT_TRUE(bp_config_reading(k.set));
            // Asked twice so that the log count below can show that the notice is given once and
            // not at each call.
            EXPECT_TRUE(bp_config_reading(k.set));
            // After the first poll part of the file is already in, yet the set is unchanged. The
            // new content must appear in one step at the end, or a lookup between polls would see
            // half a file.
            EXPECT_EQ(before, set_text(*k.set));
            const bp_polls p = poll_read(c, k.set, 100);
            GetCapturedStdout();
            EXPECT_FALSE(bp_config_reading(k.set));
            EXPECT_LE(p.longest_ms, 550);
            // The first poll covers at most 0.55 s of the 2.4 s, and the rest needs at least four
            // more of that length. Fewer would mean that a poll held the poller too long or that
            // part of the file was skipped.
            EXPECT_GE(p.polls, 4);
            EXPECT_EQ(whole, set_text(*k.set));
            EXPECT_EQ(1, testlog::count("the backplane configuration is still being read"));
            EXPECT_FALSE(testlog::contains("read failed!"));
            // Nothing more is read once it ended.
            t0 = clock_monotonic_ms();
            // The manual clock moves when the loader is read, so an unchanged time shows that the
            // finished read is not started again.
            bp_config_poll(c);
            EXPECT_EQ(t0, clock_monotonic_ms());
        }
        // Back to no delay, since the next family first reads its file in one go under the real
        // clock.
        loader->read_us = 0;
    }
}

TEST_F(BpConfig, AFailedReadIsTriedAgainAndSaidOnceEachWay)
{
    start(584);
    const std::vector<bp_family_case> families = bp_family_cases(600);
    // Each family is paired with another kind of fault: a loader without power and a flash that
    // never becomes ready. Both must end in the same retry behaviour.
    struct {
        const char *name;
        bool busy;  // else the loader answers nothing
        const bp_family_case &family;
    } cases[] = {
        {"a loader that answers nothing (high-speed)", false, families[0]},
        {"a flash that stays busy (8X)", true, families[1]},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        flash(k.family.file);
        read(k.family.reader);
        const std::string wanted = set_text(*k.family.set);
        flash("1093040502");
        read(k.family.reader);
        const std::string kept = set_text(*k.family.set);
        ASSERT_NE(wanted, kept);
        // The wanted file is in the flash before the fault begins, so when the loader recovers a
        // successful retry is all that is needed.
        flash(k.family.file);

        testlog::clear();
        testclock::manual clock;
        if (k.busy)
            loader->busy_forever = true;
        else
            loader->powered = false;
        CaptureStdout();
        bp_config_ask(c, k.family.set);
        // It fails within its flash's own bounds, each poll holding half a
        // second at most; the set stays.
        int64_t longest = 0;
        // The message ends the loop and 40 polls bound it, so a read that never gives up fails the
        // count checks at the end.
        for (int i = 0; i < 40 && !testlog::contains("the backplane configuration cannot be read"); i++) {
            const int64_t t0 = clock_monotonic_ms();
            bp_config_poll(c);
            longest = std::max(longest, clock_monotonic_ms() - t0);
        }
        EXPECT_LE(longest, 550);
        EXPECT_EQ(kept, set_text(*k.family.set));
        // Tried again every ten seconds, said no more; a poll before then
        // reads nothing.
        for (int i = 0; i < 6; i++) {
            const int64_t t0 = clock_monotonic_ms();
            bp_config_poll(c);
            // Right after a failure the ten seconds are not over, so this poll must not touch the
            // loader. If it did, a dead loader would cost the poller its waiting time on every
            // pass.
            EXPECT_EQ(t0, clock_monotonic_ms());
            clock.advance_ms(10000);
            // One try can take several polls, as each stops at half a second; twelve give it room
            // to fail completely before the next round checks the pause.
            for (int j = 0; j < 12; j++) {
                const int64_t t1 = clock_monotonic_ms();
                bp_config_poll(c);
                EXPECT_LE(clock_monotonic_ms() - t1, 550);
            }
        }
        // Still counted as being read after six failed rounds: the request stays open until it
        // succeeds or the set is freed.
        EXPECT_TRUE(bp_config_reading(k.family.set));
        EXPECT_EQ(kept, set_text(*k.family.set));

        // The loader answers again: the next try reads the file.
        loader->busy_forever = false;
        loader->power_on();
        clock.advance_ms(10000);
        poll_read(c, k.family.set, 100);
        // The capture has been open since the request, so it holds what the 8X read printed during
        // all the tries.
        const std::string printed = GetCapturedStdout();
        EXPECT_FALSE(bp_config_reading(k.family.set));
        EXPECT_EQ(wanted, set_text(*k.family.set));
        // One family logs "read failed!" and the other prints it, so the two counts are added. The
        // sum must be 1 although the read failed many times: the first failure is told, the
        // repeats are not.
        EXPECT_EQ(1, testlog::count("read failed!") + count_of(printed, "read failed!")) << printed;
        EXPECT_EQ(1, testlog::count("the backplane configuration cannot be read"));
        // The recovery message is the counterpart of the failure message, and each appears once
        // however many tries lay between them.
        EXPECT_EQ(1, testlog::count("the backplane configuration is read again"));
    }
}

// A read that keeps failing ends with the chassis, said once.
TEST_F(BpConfig, AReadThatKeepsFailingEndsWithItsChassis)
{
    start();
    testclock::manual clock;
    loader->powered = false;
    bp_config_ask(c, &hd_lqd_hs_bp_config);
    for (int i = 0; i < 40 && !testlog::contains("cannot be read"); i++)
        bp_config_poll(c);
    ASSERT_TRUE(testlog::contains("cannot be read"));
    // Freeing the set is what stops the retries, since nothing in the read itself gives up for
    // good. It also closes the failure in the log with one line.
    bp_config_set_free(&hd_lqd_hs_bp_config);
    EXPECT_FALSE(bp_config_reading(&hd_lqd_hs_bp_config));
    EXPECT_EQ(1, testlog::count("backplane configuration unreadable ended: chassis plugged out"));
    // A second free finds no read to end and must stay silent. TearDown frees the same set again,
    // so repeated calls have to be harmless.
    bp_config_set_free(&hd_lqd_hs_bp_config);
    EXPECT_EQ(1, testlog::count("ended: chassis plugged out"));
}

}  // namespace bpconf
