/*
 * Tests the reader and writer for .mcs images, the reader for .bit files and the reader for boot
 * image headers. An .mcs file holds Intel HEX records whose data bytes have their bits reversed,
 * so the written text is compared with fixed records and with the output of other tools fed with
 * reversed bytes. The .bit files are built field by field in memory and then cut or damaged. Boot
 * images come from mkimage, whose options give the values the header must show. The .mcs functions
 * report errors as text that the caller frees, while bit_open returns null and uimage_get_header
 * -1.
 */
#include "libhearth/fpgaimg.h"

#include "run_tool.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spill(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The same bytes come out on each run. The multiplication wraps at 32 bits, and bits 16 to 23 are
// taken because the low bits of such a generator repeat after few steps.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 0x12345678;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

std::string swapped(const std::vector<uint8_t> &v)
{
    std::string s;
    for (uint8_t b : v)
        s.push_back(static_cast<char>(bit_swap(b)));
    return s;
}

// Reads an .mcs file; the error text, or "" with the data in `out`.
std::string read_mcs(const std::string &path, std::vector<uint8_t> *out = nullptr)
{
    // Both the error text and the bytes are freed here; on an error out is left untouched.
    uint32_t len = 0xDEAD;
    uint8_t *bytes = nullptr;
    char *err = mcs_read(path.c_str(), &len, &bytes);
    if (err) {
        std::string e = err;
        free(err);
        return e;
    }
    if (out)
        out->assign(bytes, bytes + len);
    free(bytes);
    return "";
}

// The data bytes are stored bit-reversed: 0x01 as 80, 0xFE as 7F. A record is length, address,
// type, data and a checksum that brings the sum to 0 modulo 256. For the second data record 04 +
// 10 + 06 + AA + BB + 01 = 0x180, so its checksum is 80.
const char twenty_bytes_mcs[] = ":020000040000FA\n"
                                ":10000000807FC020A060E010904F8F1CA2A0E04035\n"
                                ":0400100006AABB0180\n"
                                ":00000001FF\n";

const std::vector<uint8_t> twenty_bytes = {0x01, 0xFE, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xF2,
                                           0xF1, 0x38, 0x45, 0x05, 0x07, 0x02, 0x60, 0x55, 0xDD, 0x80};

}  // namespace

TEST(BitSwap, ReversesBitsAndRoundsDown)
{
    EXPECT_EQ(bit_swap(0x01), 0x80);
    EXPECT_EQ(bit_swap(0x80), 0x01);
    EXPECT_EQ(bit_swap(0x0F), 0xF0);
    EXPECT_EQ(bit_swap(0x35), 0xAC);
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(bit_swap(bit_swap(static_cast<uint8_t>(b))), b);

    // 0 has no power of two below it and stays 0; with the top bit set the result is 0x80000000,
    // the largest power of two that 32 bits hold.
    struct Case {
        uint32_t in, out;
    } cases[] = {{0, 0},           {1, 1},          {1000, 512},
                 {1024, 1024},     {0x7FFFFFFF, 0x40000000},
                 {0x80000000, 0x80000000}, {0xFFFFFFFF, 0x80000000}};
    for (const Case &c : cases)
        EXPECT_EQ(rounddown_pow_of_two(c.in), c.out) << c.in;
}

TEST(Mcs, WritesRecordsAndReadsThemBack)
{
    testtool::scratch_dir dir;
    std::string path = dir / "img.mcs";
    ASSERT_EQ(mcs_write(path.c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(slurp(path), ":00000001FF\n");
    // Starts non-empty, so the check below shows that reading an empty image really replaces the
    // content.
    std::vector<uint8_t> back{1};
    EXPECT_EQ(read_mcs(path, &back), "");
    EXPECT_TRUE(back.empty());

    ASSERT_EQ(mcs_write(path.c_str(), twenty_bytes.size(), twenty_bytes.data()), nullptr);
    EXPECT_EQ(slurp(path), twenty_bytes_mcs);
    EXPECT_EQ(read_mcs(path, &back), "");
    EXPECT_EQ(back, twenty_bytes);

    char *err = mcs_write((dir / "missing/x.mcs").c_str(), 1, twenty_bytes.data());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(std::string(err), "error opening " + (dir / "missing/x.mcs") + ": No such file or directory\n");
    free(err);
}

TEST(Mcs, ReaderRefusesBrokenFiles)
{
    const std::string good = twenty_bytes_mcs;
    // The text in from has to occur in good, else find gives npos and replace throws.
    auto replace = [&](const std::string &from, const std::string &to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // The cases that change the address or the type carry a matching checksum, 7F and FD, so that
    // the checksum is not what refuses them. Dropping the last 12 characters removes the whole end
    // record; dropping 20 also cuts into the data record before it.
    struct Case {
        std::string text;
        std::string error;  // prefix of the expected error text
    } cases[] = {
        {replace(":0400100006AABB0180", ":0400110006AABB017F"),
         "Line 3: non-contiguous address, expected address 0x10, got address 0x11"},
        {replace("807FC0", "817FC0"), "Line 2: bad checksum: read 35, calc 34\n"},
        {replace("0000FA", "0000FB"), "Line 1: bad checksum: read fb, calc fa\n"},
        {replace(":04001000", "04001000"), "Line 3: does not start with ':'"},
        {replace("06AABB0180", "06AABB01"), "Line 3: expected 4 bytes, got 4 bytes!\n"},
        {replace("06AABB0180", "06AABB018000"), "Line 3: expected 4 bytes, got 6 bytes!\n"},
        {replace(":00000001FF", ":00000003FD"), "Line 4: unknown record type 3"},
        {replace("807FC0", "8G7FC0"), "strtoul() error: "},
        {replace(":00000001FF", ":000"), "strtoul() error: "},
        {":", "strtoul() error: "},
        {good.substr(0, good.size() - 12), "missing end-of-file record"},
        {good.substr(0, good.size() - 20), "Line 3: expected 4 bytes, got 1 bytes!\n"},
        {"", "missing end-of-file record"},
    };
    testtool::scratch_dir dir;
    std::string path = dir / "bad.mcs";
    for (const Case &c : cases) {
        spill(path, c.text);
        std::string err = read_mcs(path);
        EXPECT_NE(err, "") << c.text;
        EXPECT_NE(err.find(c.error), std::string::npos) << "got: " << err << "\nfor:\n" << c.text;
    }
    EXPECT_EQ(read_mcs(dir / "absent.mcs").rfind("unable to open ", 0), 0u);
}

TEST(Mcs, ReaderTakesBlankLinesCrLfAndRecordsAfterTheEnd)
{
    std::string text = twenty_bytes_mcs;
    std::string crlf;
    // Turns each newline into CR LF and an extra LF, which makes a blank line after each record.
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n\n") : std::string(1, c);
    crlf += ":020000040000FA";  // still parsed after the end record
    testtool::scratch_dir dir;
    spill(dir / "a.mcs", crlf);
    std::vector<uint8_t> back;
    EXPECT_EQ(read_mcs(dir / "a.mcs", &back), "");
    EXPECT_EQ(back, twenty_bytes);
}

// An empty data record before any data used to hand memcpy a null buffer.
TEST(Mcs, ReaderTakesEmptyDataRecords)
{
    // sizeof counts the terminator, so sizeof - 13 is the start of the 12-character end record.
    // The record inserted there has address 0x14 = 20, the next one after the 20 bytes, and
    // checksum EC because 14 + EC = 0x100.
    struct {
        const char *what;
        std::string text;
        std::vector<uint8_t> data;
    } cases[] = {
        {"alone", ":0000000000\n:00000001FF\n", {}},
        {"before the data", std::string(":0000000000\n") + twenty_bytes_mcs, twenty_bytes},
        {"after the data", std::string(twenty_bytes_mcs).insert(sizeof twenty_bytes_mcs - 13, ":00001400EC\n"),
         twenty_bytes},
    };
    testtool::scratch_dir dir;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        spill(dir / "e.mcs", c.text);
        std::vector<uint8_t> back{0xEE};
        EXPECT_EQ(read_mcs(dir / "e.mcs", &back), "");
        EXPECT_EQ(back, c.data);
    }
}

// Independent tools read and write the same records; they do not reverse
// the bits, so they see the swapped bytes.
TEST(Mcs, AgreesWithObjcopyAndSrecCat)
{
    if (!testtool::have("objcopy") || !testtool::have("srec_cat"))
        GTEST_SKIP() << "objcopy or srec_cat missing";
    testtool::scratch_dir dir;
    // 16 and 17 bytes lie on either side of a full record; 70000 and 131083 pass one and two 64
    // KiB limits, where a new upper address record is needed.
    for (size_t n : {1u, 16u, 17u, 4096u, 65536u, 70000u, 131083u}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> image = pattern(n);
        std::string ours = dir / "ours.mcs", raw = dir / "raw.bin", theirs = dir / "theirs.mcs";
        ASSERT_EQ(mcs_write(ours.c_str(), static_cast<uint32_t>(n), image.data()), nullptr);
        spill(raw, swapped(image));

        // The block size of 16 data bytes matches ours, so the two files can be compared as text.
        ASSERT_EQ(testtool::run({"srec_cat", raw, "-binary", "-o", theirs, "-intel",
                                 "-Output_Block_Size=16"}), 0);
        EXPECT_EQ(slurp(ours), slurp(theirs));

        std::string back = dir / "back.bin";
        ASSERT_EQ(testtool::run({"objcopy", "-I", "ihex", "-O", "binary", ours, back}), 0);
        EXPECT_EQ(slurp(back), swapped(image));

        // objcopy writes CR LF lines and no leading address record; beyond
        // 64 KiB it switches to segment records, which are not ours.
        if (n <= 65536) {
            ASSERT_EQ(testtool::run({"objcopy", "-I", "binary", "-O", "ihex", raw, theirs}), 0);
            std::vector<uint8_t> read;
            EXPECT_EQ(read_mcs(theirs, &read), "");
            EXPECT_EQ(read, image);
        }
    }
}

namespace {

// A field is a two-byte big-endian length that counts the terminator, then the text, the
// terminator and the key letter of the field that follows: 11:12:13 gives 00 09, the text, 00 and
// the next key.
std::string bit_field(const std::string &text, char next_key)
{
    std::string f;
    uint16_t n = static_cast<uint16_t>(text.size() + 1);
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
    f += text;
    f.push_back('\0');
    f.push_back(next_key);
    return f;
}

std::string bit_image(const std::string &data, const std::string &part = "3s200ft256")
{
    // The length is given because of the null bytes; the last byte, 0x61, is the key letter a of
    // the first field.
    std::string s("\x00\x09\x0F\xF0\x0F\xF0\x0F\xF0\x0F\xF0\x00\x00\x01\x61", 14);
    s += bit_field("top;UserID=0xFFFFFFFF", 'b');
    s += bit_field(part, 'c');
    s += bit_field("2011/05/17", 'd');
    s += bit_field("11:12:13", 'e');
    // After the key e the length has four bytes, most significant first, and counts the data
    // alone.
    uint32_t n = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char>(n >> shift));
    return s + data;
}

TEST(BitFile, ReadsHeaderAndData)
{
    testtool::scratch_dir dir;
    std::string path = dir / "a.bit";
    std::string data = "\xFF\xFF\xAA\x99\x55\x66 config";
    spill(path, bit_image(data));
    bit_file *bf = bit_open(path.c_str());
    ASSERT_NE(bf, nullptr);
    EXPECT_STREQ(bit_get_file(bf), "top;UserID=0xFFFFFFFF");
    EXPECT_STREQ(bit_get_part(bf), "3s200ft256");
    EXPECT_STREQ(bit_get_date(bf), "2011/05/17");
    EXPECT_STREQ(bit_get_time(bf), "11:12:13");
    EXPECT_EQ(bit_get_length(bf), data.size());
    char buf[64];
    ASSERT_EQ(bit_read(bf, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), data.substr(0, 4));
    // bit_reset goes back to the first data byte, not to the start of the file, so the next read
    // gets the whole data again. It asks for 64 bytes and gets the 13 there are.
    ASSERT_EQ(bit_reset(bf), 0);
    ASSERT_EQ(bit_read(bf, buf, sizeof buf), static_cast<ssize_t>(data.size()));
    EXPECT_EQ(std::string(buf, data.size()), data);
    bit_close(bf);
}

TEST(BitFile, RefusesCutAndMalformedHeaders)
{
    testtool::scratch_dir dir;
    std::string path = dir / "a.bit";
    const std::string whole = bit_image("0123456789");
    // Every cut, in any field, the data length or the data, is refused.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        spill(path, whole.substr(0, cut));
        errno = 0;
        bit_file *bf = bit_open(path.c_str());
        EXPECT_EQ(bf, nullptr) << "cut at " << cut;
        EXPECT_NE(errno, 0);
        // bf is null here when the file was refused, so bit_close has to accept null.
        bit_close(bf);
    }
    std::string bad_start = whole;
    // Damages the fixed bytes ahead of the first field.
    bad_start[3] = 0;
    // With the terminator 1023 characters take 1024 bytes, which is still accepted; one more is
    // refused.
    std::string long_field = bit_image("x", std::string(1023, 'p'));
    std::string too_long = bit_image("x", std::string(1024, 'p'));
    for (const std::string *s : {&bad_start, &long_field, &too_long}) {
        spill(path, *s);
        bit_file *bf = bit_open(path.c_str());
        EXPECT_EQ(bf == nullptr, s != &long_field);
        bit_close(bf);
    }
    EXPECT_EQ(bit_open((dir / "absent.bit").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(BootImage, HeaderOfMkimageImages)
{
    if (!testtool::have("mkimage") && testtool::run({"mkimage", "-V"}) != 0)
        GTEST_SKIP() << "mkimage missing";
    testtool::scratch_dir dir;
    std::string data = dir / "data", img = dir / "uImage";
    spill(data, std::string(1000, 'k'));
    // SOURCE_DATE_EPOCH sets the time mkimage writes, so h.time can be compared with a fixed
    // value.
    ASSERT_EQ(testtool::run({"env", "SOURCE_DATE_EPOCH=1300000000", "mkimage", "-A", "ppc", "-O",
                             "linux", "-T", "kernel", "-C", "gzip", "-a", "0x00100000", "-e",
                             "0x00100040", "-n", "Sarbit NM:2.3.4", "-d", data, img}), 0);
    uimage_header h;
    memset(&h, 0, sizeof h);
    ASSERT_EQ(uimage_get_header(img.c_str(), &h), 0);
    EXPECT_EQ(h.magic, UIMAGE_MAGIC);
    EXPECT_EQ(h.time, 1300000000u);
    EXPECT_EQ(h.size, 1000u);
    EXPECT_EQ(h.load, 0x00100000u);
    EXPECT_EQ(h.ep, 0x00100040u);
    EXPECT_EQ(h.os, 5);    // Linux
    EXPECT_EQ(h.arch, 7);  // PowerPC
    EXPECT_EQ(h.type, 2);  // kernel
    EXPECT_EQ(h.comp, 1);  // gzip
    EXPECT_STREQ(reinterpret_cast<const char *>(h.name), "Sarbit NM:2.3.4");

    // The data CRC stands where the file has it.
    std::string bytes = slurp(img);
    // Bytes 24 to 27 of the header hold this CRC, most significant first.
    uint32_t dcrc = 0;
    for (int i = 24; i < 28; ++i)
        dcrc = dcrc << 8 | static_cast<uint8_t>(bytes[i]);
    EXPECT_EQ(h.dcrc, dcrc);

    // 63 bytes is one short of the 64-byte header. The third case has its full length and differs
    // in the magic number.
    struct Case {
        std::string content;
        const char *log;  // nullptr: refused without a word
    } cases[] = {
        {bytes.substr(0, 63), ": Truncated file"},
        {"", ": Truncated file"},
        {std::string("\x27\x05\x19\x57", 4) + bytes.substr(4), nullptr},
    };
    for (const Case &c : cases) {
        spill(img, c.content);
        testlog::clear();
        EXPECT_EQ(uimage_get_header(img.c_str(), &h), -1);
        if (c.log)
            EXPECT_TRUE(testlog::contains(c.log));
        else
            EXPECT_TRUE(testlog::lines().empty());
    }
    // The header alone is accepted, although its size field speaks of 1000 data bytes that are
    // gone.
    spill(img, bytes.substr(0, 64));
    EXPECT_EQ(uimage_get_header(img.c_str(), &h), 0);
    testlog::clear();
    EXPECT_EQ(uimage_get_header((dir / "absent").c_str(), &h), -1);
    EXPECT_TRUE(testlog::contains("Failed to open "));
}

}  // namespace
