// The SFP programmer's building blocks: port ranges and running serials, the
// prompt answers with their exact errors, golden images of both layouts,
// the report, and simple-sfp-dump against an ID area on the kit's bus.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"
#include "rigsh/sfp-prog.h"

#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Checks the programmer's parts that need no cage: port ranges and serials, the patched images,
// the prompt parsers and the report, and then feeds a built image to the dump command. SfpProg
// keeps a programmer state of its own and follows one path: set the range, date, maker and
// revision, call sfp_build_records, and look at the records. SfpAnswers calls the parsers with
// good and bad lines and compares the exact text. SfpDump places a built record on the simulated
// bus and reads the dump's output. The part made here is the template the images start from.
sfp_part sfp_prog_part(int layout)
{
    sfp_part part = {};
    static char name[] = "TEST-PART";
    part.name = name;
    part.key = 'T';
    part.layout = layout;
    part.method = &sfp_eep_dallas;
    // Each byte holds its own offset, so a byte the builder leaves alone is easy to recognise:
    // offset 98 still reads 98.
    for (int i = 0; i < SFP_IMAGE_SIZE; i++)
        part.image[i] = static_cast<uint8_t>(i);
    return part;
}

std::string sfp_prog_bytes(const uint8_t *image, int from, int n)
{
    // Built with an explicit length, so zero bytes inside the field are kept and not taken as the
    // end of the text.
    return std::string(reinterpret_cast<const char *>(image) + from, static_cast<size_t>(n));
}

// Uses its own state instead of the global one, so these tests need neither bus nor chassis and
// cannot disturb each other.
class SfpProg : public testing::Test {
protected:
    sfp_prog_state st;
    sfp_part part = sfp_prog_part(SFP_LAYOUT_KVO);

    void SetUp() override
    {
        sfp_prog_state_init(&st);
        // The state keeps only a pointer, so a test may change part after SetUp and the next build
        // sees it.
        st.part = &part;
    }
    void TearDown() override { sfp_prog_state_reset(&st); }

    // Sets both ends through sfp_port_set, which also keeps the printed text of a port in step
    // with its numbers.
    void range(int s1, int p1, int s2, int p2)
    {
        sfp_port_set(&st.start, s1, p1);
        sfp_port_set(&st.end, s2, p2);
    }
};

TEST_F(SfpProg, ARangeGivesOneRecordPerPortWithRunningSerials)
{
    EXPECT_STREQ(st.start_serial.text, "11400B0C500A    ");
    EXPECT_STREQ(st.start.text, "<1.1>");
    EXPECT_STREQ(st.end.text, "<4.36>");
    // The initial range covers all four slots of 36 ports, 4 * 36 = 144.
    EXPECT_EQ(sfp_port_count(&st.start, &st.end), 144);

    // Runs over the end of a card on purpose: 1.35, 1.36, 2.1, 2.2 are four ports, so the last
    // serial is 500A + 3 = 500D.
    range(1, 35, 2, 2);
    sfp_serial ending;
    // Worked out from the range alone, before any record exists; the build must arrive at the same
    // value.
    sfp_ending_serial(&st, &ending);
    EXPECT_STREQ(ending.text, "11400B0C500D    ");
    ASSERT_EQ(sfp_build_records(&st), 0);
    ASSERT_EQ(st.record_count, 4);
    const char *ports[] = {"<1.35>", "<1.36>", "<2.1>", "<2.2>"};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(ports[i]);
        const sfp_port_record *rec = &st.records[i];
        EXPECT_STREQ(rec->port.text, ports[i]);
        // The records lie in one array and are also linked both ways, with null at either end.
        EXPECT_EQ(rec->prev, i ? &st.records[i - 1] : nullptr);
        EXPECT_EQ(rec->next, i < 3 ? &st.records[i + 1] : nullptr);
        // Until sfp_shuffle is called, the shuffled list holds the records in port order.
        EXPECT_EQ(st.shuffled[i], rec);
        // Twelve characters of serial, four blanks and the terminating zero; the image field at 68
        // holds the 16 without the zero.
        char serial[17];
        snprintf(serial, sizeof serial, "11400B0C5%03X    ", 0x00A + i);
        EXPECT_EQ(sfp_prog_bytes(rec->image, 68, 16), serial);
    }
    EXPECT_STREQ(st.end_serial.text, ending.text);

    sfp_port last;
    sfp_port_set(&last, 4, 36);
    // Past the last port of the last slot there is no next one: the call fails and leaves the port
    // as it was.
    EXPECT_EQ(sfp_port_next(&last), -1);
    EXPECT_STREQ(last.text, "<4.36>");
}

TEST_F(SfpProg, TheCounterWrapsAndAnInvertedRangeIsEmpty)
{
    st.start_serial.counter = 0xFFF;
    // The text is derived from the counter, so it has to be formatted again after the counter is
    // set by hand.
    format_sfp_serial(&st.start_serial);
    range(3, 7, 3, 8);
    ASSERT_EQ(sfp_build_records(&st), 0);
    ASSERT_EQ(st.record_count, 2);
    EXPECT_EQ(sfp_prog_bytes(st.records[0].image, 68, 16), "11400B0C5FFF    ");
    // The counter has three hex digits and goes from FFF to 000 without carrying into the digits
    // before it.
    EXPECT_EQ(sfp_prog_bytes(st.records[1].image, 68, 16), "11400B0C5000    ");

    range(2, 1, 1, 36);
    // An inverted range counts as empty, not negative. The ending serial is then the starting one,
    // and building succeeds with no records.
    EXPECT_EQ(sfp_port_count(&st.start, &st.end), 0);
    sfp_serial ending;
    sfp_ending_serial(&st, &ending);
    EXPECT_STREQ(ending.text, st.start_serial.text);
    EXPECT_EQ(sfp_build_records(&st), 0);
    EXPECT_EQ(st.record_count, 0);
}

TEST_F(SfpProg, TheRandomCheckAsksForATenthAtLeastOne)
{
    // A tenth rounded down, but never 0: 19 gives 1, 35 gives 3, and 1, which would give 0, is
    // raised to 1.
    EXPECT_EQ(sfp_check_count(1), 1);
    EXPECT_EQ(sfp_check_count(19), 1);
    EXPECT_EQ(sfp_check_count(35), 3);
    EXPECT_EQ(sfp_check_count(144), 14);

    range(1, 1, 1, 20);
    ASSERT_EQ(sfp_build_records(&st), 0);
    // A fixed seed makes a failure repeatable; the check itself does not depend on the order that
    // comes out.
    srand(7);
    sfp_shuffle(st.shuffled, st.record_count);
    std::vector<const sfp_port_record *> seen(st.shuffled, st.shuffled + st.record_count);
    // The records are neighbours in one array, so sorting their addresses must give back records 0
    // to 19. A lost or doubled entry would break the sequence.
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < st.record_count; i++)
        EXPECT_EQ(seen[static_cast<size_t>(i)], &st.records[i]);
}

TEST_F(SfpProg, ALayoutOnePartGetsItsBcdDateAndCrc)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Pins the CRC routine to a fixed answer first, because the expected value further down is
    // computed with the same routine.
    EXPECT_EQ(sfp_crc16(check, 9), 0x4B37);

    // Assigned in place, so the pointer st.part set in SetUp stays valid and now shows the other
    // layout.
    part = sfp_prog_part(SFP_LAYOUT_INF);
    testing::internal::CaptureStdout();
    ASSERT_EQ(sfp_answer_date_code("012014", SFP_LAYOUT_INF, &st.date), MENU_DONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_STREQ(st.date.text, "012014");
    st.manufacturer_code = "AB";
    ASSERT_EQ(sfp_answer_revision("A1", st.revision), MENU_DONE);
    range(1, 1, 1, 1);
    ASSERT_EQ(sfp_build_records(&st), 0);
    const uint8_t *image = st.records[0].image;
    EXPECT_EQ(sfp_prog_bytes(image, 56, 4), "A1  ");
    // Week 01 and year 2014 are packed two digits to a byte: 0x01, 0x20, 0x14.
    EXPECT_EQ(sfp_prog_bytes(image, 98, 3), "\x01\x20\x14");
    // Layout 1 keeps the part's bytes where layout 2 puts date and maker.
    EXPECT_EQ(image[84], 84);
    EXPECT_EQ(image[96], 96);
    // Covers the 30 bytes from 96 to 125, which include the date at 98, so the CRC only matches if
    // the date was put in first. It is stored with the high byte first.
    uint16_t crc = sfp_crc16(image + 96, 30);
    EXPECT_EQ(image[126], crc >> 8);
    EXPECT_EQ(image[127], crc & 0xFF);
    // Each sum covers the bytes before its own place: 0 to 62 for byte 63, and 64 to 94 for byte
    // 95.
    EXPECT_EQ(image[63], sfp_sum(image, 63));
    EXPECT_EQ(image[95], sfp_sum(image + 64, 31));
}

TEST_F(SfpProg, ALayoutTwoPartGetsItsDateTextAndMakerCode)
{
    ASSERT_EQ(sfp_answer_date_code("140325", SFP_LAYOUT_KVO, &st.date), MENU_DONE);
    // Six digits padded with blanks to the eight bytes of the field at 84.
    EXPECT_STREQ(st.date.text, "140325  ");
    st.manufacturer_code = "AB";
    range(1, 1, 1, 1);
    ASSERT_EQ(sfp_build_records(&st), 0);
    const uint8_t *image = st.records[0].image;
    EXPECT_EQ(sfp_prog_bytes(image, 84, 8), "140325  ");
    EXPECT_EQ(sfp_prog_bytes(image, 96, 2), "AB");
    // No revision was answered, so the initial one is used.
    EXPECT_EQ(sfp_prog_bytes(image, 56, 4), "000 ");
    EXPECT_EQ(image[98], 98);
    // Layout 2 gets no CRC, so the part's own byte is still there.
    EXPECT_EQ(image[126], 126);
    // Added up by hand, modulo 256, as a check that does not rely on sfp_sum.
    uint8_t base = 0, ext = 0;
    for (int i = 0; i < 63; i++)
        base = static_cast<uint8_t>(base + image[i]);
    for (int i = 64; i < 95; i++)
        ext = static_cast<uint8_t>(ext + image[i]);
    EXPECT_EQ(image[63], base);
    EXPECT_EQ(image[95], ext);

    // No date code and no maker: zeroes, and the part's bytes.
    st.date = {};
    // A null maker code means none was given and must leave bytes 96 and 97 alone, whereas an
    // empty date still overwrites its field with zeroes.
    st.manufacturer_code = nullptr;
    ASSERT_EQ(sfp_build_records(&st), 0);
    EXPECT_EQ(sfp_prog_bytes(st.records[0].image, 84, 8), std::string(8, '\0'));
    EXPECT_EQ(st.records[0].image[96], 96);
}

TEST_F(SfpProg, DpotPartsHaveTheirTrimCleared)
{
    part.extras_prepare = dpot_prepare;
    range(1, 1, 1, 1);
    ASSERT_EQ(sfp_build_records(&st), 0);
    EXPECT_EQ(st.records[0].trim, 0);
}

struct sfp_answer_case {
    const char *name;
    // A plain function pointer, so the lambdas of the table cannot capture anything.
    int (*answer)(const char *line);
    const char *line;
    std::string out;  // empty: accepted
};

// Where the parsers put their results. They are at file scope because the lambdas that name them
// have no captures.
sfp_serial sfp_answer_serial_out;
sfp_date_code sfp_answer_date_out;
int sfp_answer_number;
char sfp_answer_revision_out[5];

TEST(SfpAnswers, EachPromptSaysWhatIsWrong)
{
    auto slot = [](const char *l) { return sfp_answer_slot(l, &sfp_answer_number); };
    auto port = [](const char *l) { return sfp_answer_port(l, &sfp_answer_number); };
    auto serial = [](const char *l) { return sfp_answer_serial(l, &sfp_answer_serial_out); };
    auto revision = [](const char *l) { return sfp_answer_revision(l, sfp_answer_revision_out); };
    // One parser serves both date forms and the layout picks between them: week and year for INF,
    // year, month and day for KVO.
    auto wwyyyy = [](const char *l) { return sfp_answer_date_code(l, SFP_LAYOUT_INF, &sfp_answer_date_out); };
    auto yymmdd = [](const char *l) { return sfp_answer_date_code(l, SFP_LAYOUT_KVO, &sfp_answer_date_out); };
    const std::string bad_slot = "ERROR: Bad slot. I'll accept 1-4 or A-D\n";
    // The expected text is exact, down to the line ends. The serials show their structure: two
    // digits of week, one more digit, six of OUI and three of counter, so 534 at the front is week
    // 53. Signs and letters are refused where digits belong, and "0x4" shows that a slot may be
    // given in hex.
    const sfp_answer_case cases[] = {
        {"slot letter", slot, "c", ""},
        {"slot number", slot, "0x4", ""},
        {"slot past the letters", slot, "E", bad_slot},
        {"slot 0", slot, "0", bad_slot},
        {"slot of a sign", slot, "-1", bad_slot},
        {"port 36", port, "36", ""},
        {"port 37", port, "37", "ERROR: Bad port. I'll accept 1-36\n"},
        {"serial in lower case", serial, "014" "00b0c5" "ffe", ""},
        {"serial too short", serial, "1400B0C5FFE", "ERROR: serial number should be 12 characters long (11)!\n"},
        {"serial not hex at the end", serial, "014" "00B0C5" "FGH",
         "ERROR: Bad serial number (non-hex digits at end).\n"},
        {"serial week 53", serial, "534" "00B0C5" "123", "ERROR: Bad serial number (week>52).\n"},
        {"serial of another OUI", serial, "524" "00B0C6" "123", "ERROR: Bad serial number (OUI incorrect).\n"},
        {"revision of four", revision, "1234", ""},
        {"revision of five", revision, "12345", "ERROR: revision can only be four characters long!"},
        {"WWYYYY", wwyyyy, "522000", ""},
        {"WWYYYY short", wwyyyy, "52200", "ERROR: date code must be 6 characters long!\n"},
        {"WWYYYY year 1999", wwyyyy, "011999", "ERROR: year out of range, I want greater then 2000!\n"},
        {"WWYYYY year of letters", wwyyyy, "0120x4", "ERROR: year must be 4 digits!\n"},
        {"WWYYYY week 0", wwyyyy, "002014", "ERROR: week out of range, I want between 1 and 52\n"},
        {"WWYYYY week 53", wwyyyy, "532014", "ERROR: week out of range, I want between 1 and 52\n"},
        {"yymmdd", yymmdd, "991231", ""},
        {"yymmdd month 13", yymmdd, "141301", "ERROR: month out of range, I want between 1 and 12\n"},
        {"yymmdd day 32", yymmdd, "140132", "ERROR: day of month out of range, I want between 1 and 31\n"},
        {"yymmdd day of letters", yymmdd, "1401x1", "ERROR: day of month must be 2 digits!\n"},
        {"yymmdd year of a sign", yymmdd, "-10101", "ERROR: year must be 2 digits!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        int result = c.answer(c.line);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        // An empty expected text stands for an accepted line; anything printed goes with
        // MENU_AGAIN.
        EXPECT_EQ(result, c.out.empty() ? MENU_DONE : MENU_AGAIN);
    }

    ASSERT_EQ(sfp_answer_serial("014" "00b0c5" "ffe", &sfp_answer_serial_out), MENU_DONE);
    // Accepted in lower case, stored in upper case and padded to 16 characters, with the last
    // three digits also kept as the number that runs on from port to port.
    EXPECT_STREQ(sfp_answer_serial_out.text, "01400B0C5FFE    ");
    EXPECT_EQ(sfp_answer_serial_out.counter, 0xFFEu);
    ASSERT_EQ(sfp_answer_slot("b", &sfp_answer_number), MENU_DONE);
    EXPECT_EQ(sfp_answer_number, 2);
    ASSERT_EQ(sfp_answer_revision("7", sfp_answer_revision_out), MENU_DONE);
    // Short revisions are padded with blanks to four characters.
    EXPECT_STREQ(sfp_answer_revision_out, "7   ");
}

TEST_F(SfpProg, TheReportListsTheBadSfps)
{
    range(1, 1, 1, 4);
    ASSERT_EQ(sfp_build_records(&st), 0);
    // Flag 0 makes the report print the settings; the statuses below are set by hand, so no
    // transfer is needed.
    st.menu.flag = 0;
    st.records[1].status = SFP_PORT_WRITE_FAILED;
    st.records[1].failure = "write failed";
    st.records[3].status = SFP_PORT_READ_FAILED;
    st.records[3].failure = "compare failed";
    testing::internal::CaptureStdout();
    sfp_print_report(&st);
    std::string out = testing::internal::GetCapturedStdout();
    // Compared as a whole because the layout matters: setting names and statuses are
    // right-aligned, an unset maker prints as <UNSET> and an unset date as nothing.
    EXPECT_EQ(out, "\n\n**** PROGRAMMING REPORT ****\n"
                   "I worked on 4 SFPs with this information:\n\n"
                   "                       Setting: Value\n"
                   "             Manufacturer code: <UNSET>\n"
                   "                     Date code: \n"
                   "               Revision number: 000 \n"
                   "                          Part: TEST-PART\n"
                   "        Starting Serial Number: 11400B0C500A    \n"
                   "          Ending Serial Number: 11400B0C500D    \n"
                   "                 Starting Port: <1.1>\n"
                   "                   Ending Port: <1.4>\n"
                   "\nThere are 2 bad SFPs, listed below:\n"
                   "[<1.2>: WRITE_FAILED, S/N 11400B0C500B, write failed] \n"
                   "[<1.4>:  READ_FAILED, S/N 11400B0C500D, compare failed] "
                   "**** END PROGRAMMING REPORT ****\n\n");

    // With -1 the settings give way to the failure line, but bad records are still listed, here in
    // the singular as one was set back to good.
    st.menu.flag = -1;
    st.records[1].status = SFP_PORT_GOOD;
    testing::internal::CaptureStdout();
    sfp_print_report(&st);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  Last programming attempt was NOT SUCCESSFUL!\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("I worked on"), std::string::npos) << out;
    EXPECT_NE(out.find("\nThere is 1 bad SFP, listed below:\n"), std::string::npos) << out;
}

// ---- simple-sfp-dump on the kit ---------------------------------------------------------------

const bool sfp_dump_ipc = (sim_private_ipc(), true);
// Ended by a null entry, like the list a real start would probe.
const i2c_driver *const sfp_dump_drivers[] = {&i2c_sim_driver, nullptr};

// Puts a built image behind address 0x52, so the dump's decoding is checked against what the
// record builder produces.
class SfpDump : public testing::Test {
protected:
    std::shared_ptr<sim_memory> id_area;
    sfp_prog_state st;
    sfp_part part = sfp_prog_part(SFP_LAYOUT_KVO);

    void SetUp() override
    {
        (void)sfp_dump_ipc;
        sim_begin();
        id_area = sim_regfile(256);
        sim_attach(sim_target(TARGET_BACKPLANE), 0x52, id_area);
        ASSERT_EQ(i2c_probe(sfp_dump_drivers), 0);
        i2c_target = TARGET_BACKPLANE;
        // A programmed image of the fixture's kind.
        sfp_prog_state_init(&st);
        // Fills in the template before the records are built, as the check sums are taken over
        // these bytes. From byte 3 on the offset pattern remains, apart from the name, which is
        // why the dump shows 03 to 0a as the transceiver code.
        memcpy(part.image, "\x03\x04\x07", 3);
        memcpy(part.image + 20, "ABCD            ", 16);
        st.part = &part;
        ASSERT_EQ(sfp_answer_date_code("140325", SFP_LAYOUT_KVO, &st.date), MENU_DONE);
        st.manufacturer_code = "AB";
        // Leaves a range of one port, so records[0] is the whole batch.
        sfp_port_set(&st.end, 1, 1);
        ASSERT_EQ(sfp_build_records(&st), 0);
        // Fills the first 128 of the register file's 256 bytes.
        memcpy(id_area->bytes.data(), st.records[0].image, SFP_IMAGE_SIZE);
    }
    void TearDown() override
    {
        sfp_prog_state_reset(&st);
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }
    // Calls the command as a shell would. The words are taken by value because argv needs writable
    // strings that live until the call returns.
    static std::string dump(std::vector<std::string> words)
    {
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        // argv ends with a null that argc, taken from words, does not count.
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        // The command returns 0 for a failed read and a refused address as well, so the tests have
        // to tell these apart by the output.
        EXPECT_EQ(simple_dump_sfp(static_cast<int>(words.size()), argv.data()), 0);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(SfpDump, TheDecodedRowsShowTheFieldsAndTheCheckCodes)
{
    std::string out = dump({"simple-sfp-dump"});
    // Without an argument the dump reads address 0x52. Searching backwards from position 0 makes
    // this a test of how the output begins.
    EXPECT_EQ(out.rfind("target 52\n", 0), 0u) << out;
    EXPECT_NE(out.find("hex data"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(60, '-') + "\naddr        field name: value\n" + std::string(60, '-') + "\n"),
              std::string::npos)
        << out;
    const std::string rows[] = {
        " 0                  id: 03\n",
        " 3-10 transceiver_code: 03 04 05 06 07 08 09 0a \n",
        "14           link_len1: 0e\n",
        "20-35      vendor_name: 41 42 43 44 20 20 20 20 20 20 20 20 20 20 20 20 \t'ABCD            '\n",
        "68-83        vendor_sn: 31 31 34 30 30 42 30 43 35 30 30 41 20 20 20 20 \t'11400B0C500A    '\n",
        "84-91        date_code: 31 34 30 33 32 35 20 20 \t'140325  '\n",
        "96-97         mfg_code: 41 42 \t'AB'\n",
    };
    for (const auto &row : rows)
        EXPECT_NE(out.find(row), std::string::npos) << row << out;
    char cc[80];
    snprintf(cc, sizeof cc, "63             cc_base: %02x   (calc: %02x, OK)\n", st.records[0].image[63],
             st.records[0].image[63]);
    EXPECT_NE(out.find(cc), std::string::npos) << out;
    // The search starts at cc_ext; otherwise the OK of the cc_base row would satisfy it.
    EXPECT_NE(out.find(", OK)\n", out.find("cc_ext")), std::string::npos) << out;

    // Inverts the stored sum only. Byte 63 is not part of its own sum, so the calculated value
    // stays the same and the row turns to BAD.
    id_area->bytes[63] ^= 0xFF;
    out = dump({"simple-sfp-dump", "0x52"});
    snprintf(cc, sizeof cc, "63             cc_base: %02x   (calc: %02x, BAD)\n", st.records[0].image[63] ^ 0xFF,
             st.records[0].image[63]);
    EXPECT_NE(out.find(cc), std::string::npos) << out;
}

TEST_F(SfpDump, AFailedReadStillDumpsAndABadDeviceIsRefused)
{
    // Nothing is attached at 0x57, so the read fails, yet the rows are still printed.
    std::string out = dump({"simple-sfp-dump", "0x57"});
    EXPECT_EQ(out.rfind("target 57\n", 0), 0u) << out;
    EXPECT_NE(out.find("eep_read(devid=0x57, off=0, len=128) failed!\nread sfp data failed\n"), std::string::npos)
        << out;
    // The rows show zeroes, and the sum of zeroes is zero, so this OK says nothing about a part;
    // the failure message above it is what counts.
    EXPECT_NE(out.find("cc_base: 00   (calc: 00, OK)"), std::string::npos) << out;

    out = dump({"simple-sfp-dump", "0"});
    EXPECT_EQ(out, "bad device id '0' (1 - 0x7f)\n");
    // The whole number is checked: 0x152 is refused, not cut down to its low byte 0x52, where a
    // part would answer.
    out = dump({"simple-sfp-dump", "0x152"});
    EXPECT_EQ(out, "bad device id '0x152' (1 - 0x7f)\n");
}

}  // namespace
