// The S-record image reader: the images it takes, where each byte came
// from, and the lines it refuses (with their number and reason).
#include "rigsh/srec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// A data line of 16 bytes base, base + 1, ... with a correct checksum.
std::string srect_line(uint32_t address, int base, const char *end = "\r\n")
{
    char text[64];
    // The count 0x15 is 21 bytes: four of address, 16 of data and the checksum itself. The
    // checksum covers the count too, so the sum starts from it.
    unsigned sum = 0x15 + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF);
    std::string s;
    snprintf(text, sizeof text, "S315%08X", address);
    s = text;
    for (int i = 0; i < 16; i++) {
        // The cast wraps past 0xFF, so long images stay within byte values: base 241 gives 256 for
        // its last byte, written as 00.
        uint8_t b = static_cast<uint8_t>(base + i);
        sum += b;
        snprintf(text, sizeof text, "%02X", b);
        s += text;
    }
    // The checksum is the low byte of the sum with its bits inverted. For address 0 and base 1 the
    // sum is 0x15 + 0x88 = 0x9D, so the line ends in 62.
    snprintf(text, sizeof text, "%02X", ~sum & 0xFF);
    return s + text + end;
}

// Record r sits at address 16 * r and starts with the value 16 * r + 1, so the byte at offset i of
// the image is i + 1, modulo 256. The end record has count 5 and zeros for its address, hence the
// checksum FA.
std::string srect_image(int records, const char *end = "\r\n")
{
    std::string s;
    for (int r = 0; r < records; r++)
        s += srect_line(static_cast<uint32_t>(16 * r), 16 * r + 1, end);
    return s + "S70500000000FA" + end;
}

srec_result srect_parse(const std::string &text, srec_image *img)
{
    return srec_parse(text.data(), text.size(), img);
}

TEST(SrecReader, TakesDataRecordsInFileOrder)
{
    srec_image img;
    ASSERT_EQ(srect_parse(srect_image(3), &img), SREC_OK);
    EXPECT_EQ(img.records, 3u);
    // Asserted rather than expected, because the lookups below index into the image.
    ASSERT_EQ(img.data.size(), 48u);
    for (size_t i = 0; i < img.data.size(); i++)
        EXPECT_EQ(img.data[i], i + 1);
    // After each byte's two digits, and after each whole line.
    EXPECT_EQ(img.ends[0], 14u);
    EXPECT_EQ(img.ends[1], 16u);
    // Byte 16 is the first of the second line. A line is 12 characters of type, count and address,
    // 32 data digits, two checksum digits and CR LF, 48 in all.
    EXPECT_EQ(img.ends[16], 48u + 14u);
    EXPECT_EQ(img.lines[0], 48u);
    EXPECT_EQ(img.lines[2], 144u);
}

TEST(SrecReader, LineEndsHeadersAndTheImageEnd)
{
    // This line is 28 characters and CR LF, so placed in front it moves the end of the first data
    // byte from 14 to 30 + 14.
    const std::string header = "S00C000065646320696D616765A4\r\n";
    struct srect_take {
        const char *name;
        std::string text;
        uint32_t records;
        uint32_t first_end;  // the file position after the first byte
    } cases[] = {
        {"CR LF", srect_image(2), 2, 14},
        {"LF only", srect_image(2, "\n"), 2, 14},
        {"a header", header + srect_image(2), 2, 30 + 14},
        {"no end record", srect_line(0, 1) + srect_line(16, 17), 2, 14},
        {"no line end at the end of the file", srect_line(0, 1) + srect_line(16, 17, ""), 2, 14},
        {"a second header ends the image", srect_line(0, 1) + header + srect_line(16, 17), 1, 14},
        {"what follows the end record is not read", srect_image(1) + "junk\n", 1, 14},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        srec_image img;
        // The reason can be null, so an empty string takes its place in the failure message.
        ASSERT_EQ(srect_parse(c.text, &img), SREC_OK) << img.line << ": " << (img.reason ? img.reason : "");
        EXPECT_EQ(img.records, c.records);
        EXPECT_EQ(img.data.size(), 16u * c.records);
        EXPECT_EQ(img.data[0], 1);
        EXPECT_EQ(img.ends[0], c.first_end);
    }
}

TEST(SrecReader, RefusesWhatDoesNotFit)
{
    std::string good = srect_line(0, 1);
    std::string bad_sum = good;
    // Index 44 is the first checksum digit, after 12 characters of prefix and 32 data digits. The
    // choice between 0 and 1 makes sure that the digit changes.
    bad_sum[44] = bad_sum[44] == '0' ? '1' : '0';
    std::string long_count = "S325" + good.substr(4);
    // Leaves out index 43, the last data digit, but keeps the checksum digits.
    std::string short_data = good.substr(0, 43) + good.substr(44, 2) + "\r\n";
    std::string not_hex = good;
    // Index 20 is the first digit of the fifth data byte.
    not_hex[20] = 'G';
    std::string trailing = good.substr(0, 46) + "0\r\n";
    std::string bare_cr = good.substr(0, 46) + "\r";
    struct srect_refusal {
        const char *name;
        std::string text;
        srec_result result;
        // 0 where the result blames no single line.
        int line;
        // Null means the reason is not compared.
        const char *reason;
    } cases[] = {
        {"empty", "", SREC_NOT_SREC, 0, nullptr},
        {"not S first", "s315" + good.substr(4), SREC_NOT_SREC, 0, nullptr},
        {"bad checksum", good + bad_sum, SREC_BAD_LINE, 2, "checksum does not match"},
        {"count 0x25", good + good + long_count, SREC_BAD_LINE, 3, "not a record of 16 data bytes"},
        {"31 data digits", short_data + good, SREC_BAD_LINE, 1, "line cut short"},
        {"not a digit", not_hex, SREC_BAD_LINE, 1, "not a hexadecimal digit"},
        {"more after the checksum", trailing, SREC_BAD_LINE, 1, "no line end after the checksum"},
        {"CR alone", bare_cr + good, SREC_BAD_LINE, 1, "no line end after the checksum"},
        {"a line of no record", good + "\r\n" + good, SREC_BAD_LINE, 2, "not an S-record"},
        {"a broken header", "S00C000065646320696D616765A5\r\n" + good, SREC_BAD_LINE, 1, "checksum does not match"},
        {"a cut header", "S00C0000656463", SREC_BAD_LINE, 1, "line cut short"},
        {"only an end record", "S70500000000FA\r\n", SREC_NO_DATA, 0, nullptr},
        {"a header and an end record", "S00C000065646320696D616765A4\r\nS70500000000FA\r\n", SREC_NO_DATA, 0,
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        srec_image img;
        EXPECT_EQ(srect_parse(c.text, &img), c.result);
        EXPECT_EQ(img.line, c.line);
        if (c.reason) {
            EXPECT_STREQ(img.reason, c.reason);
        }
    }
}

TEST(SrecReader, HoldsAtMostTwoHalvesOfTheEeprom)
{
    srec_image img;
    // 8192 records of 16 bytes are exactly 0x20000 bytes, so the limit itself is accepted. The
    // next record is refused on its own line, 8193.
    EXPECT_EQ(srect_parse(srect_image(8192), &img), SREC_OK);
    EXPECT_EQ(img.data.size(), SREC_IMAGE_MAX);
    EXPECT_EQ(srect_parse(srect_image(8193), &img), SREC_BAD_LINE);
    EXPECT_EQ(img.line, 8193);
    EXPECT_STREQ(img.reason, "image above 0x20000 bytes");
}

TEST(SrecReader, ReadsAndReportsFiles)
{
    // An array and not a literal, because mkstemp writes the chosen name into it.
    char path[] = "/tmp/srect-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string text = srect_image(2);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);

    srec_file f;
    ASSERT_EQ(srec_open(path, &f), 0);
    EXPECT_EQ(f.size, static_cast<long>(text.size()));
    srec_image img;
    EXPECT_EQ(srec_read(&f, &img), SREC_OK);
    EXPECT_EQ(img.records, 2u);
    // With the file gone, the same path serves as the missing file below.
    unlink(path);

    srec_file missing;
    // Cleared so that ENOENT can only have been set by the open below.
    errno = 0;
    EXPECT_EQ(srec_open(path, &missing), -1);
    EXPECT_EQ(errno, ENOENT);
    srec_file dir;
    EXPECT_EQ(srec_open("/tmp", &dir), -1);
    EXPECT_EQ(dir.fp, nullptr);

    // Filled in by hand: the report shows line and reason for SREC_BAD_LINE and leaves them out
    // for the other two results.
    img.line = 7;
    img.reason = "checksum does not match";
    testing::internal::CaptureStdout();
    EXPECT_EQ(srec_report("cmd", "f.s", SREC_BAD_LINE, img), -1);
    EXPECT_EQ(srec_report("cmd", "f.s", SREC_NO_DATA, img), -1);
    EXPECT_EQ(srec_report("cmd", "f.s", SREC_NOT_SREC, img), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cmd: f.s is not the right format.\nline 7: checksum does not match\n"
              "cmd: f.s has no data records.\n"
              "cmd: f.s is not the right format.\n");
}

}  // namespace
