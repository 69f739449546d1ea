/*
 * Checks the text helpers: the growable sbuf, escaping for the log, number and hex parsing,
 * splitting and trimming, hex dumps and socket addresses. Larger input sets are tables whose rows
 * are run in a loop. Output collected in an sbuf is read through take, which also empties it, so
 * one sbuf serves several checks in a row. Functions that edit text in place get a writable copy.
 * The last test runs calls that must stop the program, each in a process of its own.
 */
#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The text is copied out before the buffer is freed. A null buffer counts as empty text.
std::string take(sbuf &sb)
{
    std::string s = sb.buf ? sb.buf : "";
    sbfree(&sb);
    return s;
}

TEST(Sbuf, EnsureAndFill)
{
    sbuf sb;
    sbensure(&sb, 150);
    // The size is rounded beyond the request, 150 to 200, while the length stays 0.
    EXPECT_EQ(sb.size, 200);
    EXPECT_EQ(sb.len, 0);
    EXPECT_STREQ(sb.buf, "");
    // A count of 0 adds nothing and still returns the buffer.
    EXPECT_EQ(sbfill(&sb, 'x', 0), sb.buf);
    EXPECT_EQ(sb.len, 0);
    sbfill(&sb, 'x', 3);
    sbprintf(&sb, "%d", 42);
    EXPECT_EQ(take(sb), "xxx42");
}

TEST(Sbuf, OutputContext)
{
    EXPECT_EQ(ctxprintf(nullptr, "%s", "lost"), 0);
    sbuf sb;
    EXPECT_EQ(ctxprintf(&sb, "n=%d ", 7), 4);
    // The result is the number of bytes converted, 3, not the characters written; ctxprintf above
    // returns characters.
    EXPECT_EQ(ctxhextoa(&sb, "MAC ", reinterpret_cast<const uint8_t *>("\x02\xab\x00"), 3), 3);
    EXPECT_EQ(take(sb), "n=7 MAC 02-AB-00");
}

TEST(Sbuf, AnAbsentBufferTakesNothing)
{
    EXPECT_EQ(sbprintf(nullptr, "refused %s\n", "here"), 0);
}

TEST(Text, LogTextEscapesControlCharacters)
{
    // Line feed, carriage return and tab become two-character escapes, other controls and 0x7f
    // become \x with two capital hex digits. Bytes from 0x80 up pass unchanged, so UTF-8 text
    // stays readable. One input holds a zero byte and therefore needs an explicit length, 8.
    const struct {
        const char *name;
        std::string in, out;
    } cases[] = {
        {"plain", "1.3.1 cli user admin", "1.3.1 cli user admin"},
        {"forged line", "x\nsbtd|AUDI| info| 1: set", "x\\nsbtd|AUDI| info| 1: set"},
        {"cr and tab", "a\rb\tc", "a\\rb\\tc"},
        {"other controls", std::string("a\0b\x1b[0m\x7f", 8), "a\\x00b\\x1B[0m\\x7F"},
        {"high bytes stay", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.out, log_text(c.in));
    }
}

TEST(Text, ANumberIsTheWholeWordWithinItsRange)
{
    // Both limits are inclusive: "ff" is accepted with hi at 255. Base 0 goes by the prefix, so
    // "010" is 8 and "0x22" is 34. Text that is not wholly a number gives EINVAL, a proper number
    // outside the limits gives ERANGE, even when it exceeds 64 bits.
    struct Case {
        const char *name;
        const char *text;
        int base;
        int64_t lo, hi;
        int rc;
        int err;  // errno on failure
        int64_t value;
    };
    const Case cases[] = {
        {"hexadecimal", "ff", 16, 0, 255, 0, 0, 255},
        {"hexadecimal with prefix", "0x1F", 16, 0, 255, 0, 0, 31},
        {"minus one", "-1", 16, -1, 255, 0, 0, -1},
        {"auto octal", "010", 0, 0, 255, 0, 0, 8},
        {"auto hexadecimal", "0x22", 0, 0, 127, 0, 0, 0x22},
        {"decimal", "300", 10, 0, 1000, 0, 0, 300},
        {"letters", "zz", 16, 0, 255, -1, EINVAL, 0},
        {"digits then junk", "2g", 16, 0, 255, -1, EINVAL, 0},
        {"decimal stops at a hex digit", "1f", 10, 0, 255, -1, EINVAL, 0},
        {"empty", "", 16, 0, 255, -1, EINVAL, 0},
        {"leading blank", " 1", 16, 0, 255, -1, EINVAL, 0},
        {"trailing blank", "1 ", 16, 0, 255, -1, EINVAL, 0},
        {"two signs", "--1", 16, -1, 255, -1, EINVAL, 0},
        {"prefix alone", "0x", 16, 0, 255, -1, EINVAL, 0},
        {"above the range", "1ff", 16, 0, 255, -1, ERANGE, 0},
        {"below the range", "-2", 16, -1, 255, -1, ERANGE, 0},
        {"past 64 bits", "ffffffffffffffffff", 16, 0, 255, -1, ERANGE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects 12345, so finding it after a failure proves that the target was not
        // written.
        int64_t v = 12345;
        // Cleared so that a value left by the previous row cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(str_to_number(c.text, c.base, c.lo, c.hi, &v), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value);
        } else {
            EXPECT_EQ(errno, c.err);
            EXPECT_EQ(v, 12345);
        }
    }
}

TEST(Text, HexAndMacParsers)
{
    enum Fn { HEX, HEX_NODELIM, MAC, MAC_NODELIM };
    // A result of 1 means refused. In the delimited form a separator may only follow a full pair,
    // so "ab cd.ef" passes and "a:cd" does not. Empty text is refused by HEX but is zero bytes for
    // HEX_NODELIM.
    struct Case {
        Fn fn;
        const char *text;
        int rc;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {MAC, "02:00:00:00:00:01", 0, {2, 0, 0, 0, 0, 1}},
        {MAC, "02-00-00-00-00-Ab", 0, {2, 0, 0, 0, 0, 0xab}},
        {MAC, "02:00:00:00:00:0", 1, {}},
        {MAC, "02:00:00:00:00:0g", 1, {}},
        {MAC, "02:00:00:00:00:01:02", 1, {}},
        {MAC, "02:00:00:00:00", 1, {}},
        {MAC_NODELIM, "0200000000fF", 0, {2, 0, 0, 0, 0, 0xff}},
        {MAC_NODELIM, "02000000000", 1, {}},
        {MAC_NODELIM, "02000000000102", 1, {}},
        {HEX, "ab", 0, {0xab}},
        {HEX, "ab cd.ef", 0, {0xab, 0xcd, 0xef}},
        {HEX, "", 1, {}},
        {HEX, "abc", 1, {}},
        {HEX, "a:cd", 1, {}},
        {HEX_NODELIM, "abcd", 0, {0xab, 0xcd}},
        {HEX_NODELIM, "", 0, {}},
        {HEX_NODELIM, "abc", 1, {}},
        {HEX_NODELIM, "zz", 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[16] = {};
        // Starts at an impossible count, so a parser that fails to set it is noticed.
        int count = -1;
        int rc = c.fn == HEX           ? atohex(out, c.text, &count)
                 : c.fn == HEX_NODELIM ? atohex_no_delim(out, c.text, &count)
                 : c.fn == MAC         ? atomac(out, c.text)
                                       : atomac_no_delim(out, c.text);
        EXPECT_EQ(rc, c.rc);
        if (rc == 0) {
            if (c.fn == HEX || c.fn == HEX_NODELIM) {
                EXPECT_EQ(count, static_cast<int>(c.bytes.size()));
            }
            EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes);
        }
        if (c.fn == MAC || c.fn == MAC_NODELIM) {
            // An address fills out[0] to out[5]. The check also runs after a refusal, where an
            // overlong address could have stored a seventh byte.
            EXPECT_EQ(out[6], 0) << "wrote past the address";
        }
    }
}

TEST(Text, CommaSeparated)
{
    // room is the number of commas that may be added, and rc the number that were. "1234567" needs
    // 2, so with room for 1 the text is left alone and the result is 0. Twenty digits are
    // accepted, twenty-one are not.
    struct Case {
        const char *digits;
        int room, rc;
        const char *after;
    } cases[] = {
        {"1234567", 2, 2, "1,234,567"}, {"1234567", 1, 0, "1234567"}, {"123456", 1, 1, "123,456"},
        {"1234", 5, 1, "1,234"},        {"123", 5, 0, "123"},         {"", 5, 0, ""},
        {"12a4", 5, 0, "12a4"},         {"123456789012345678901", 9, 0, "123456789012345678901"},
        {"12345678901234567890", 6, 6, "12,345,678,901,234,567,890"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.digits);
        char buf[40];
        strcpy(buf, c.digits);
        EXPECT_EQ(comma_separated(buf, c.room), c.rc);
        EXPECT_STREQ(buf, c.after);
    }
}

TEST(Text, SplitTrimAndClassify)
{
    // n counts the slots including the closing null. "a b c" with 3 slots keeps two tokens but
    // returns 3, which tells the caller that text was left over. Runs of separators count as one.
    struct Case {
        const char *text;
        int n, rc;
        std::vector<std::string> kept;
    } cases[] = {
        {"a b c", 3, 3, {"a", "b"}},
        {"  a  b ", 4, 2, {"a", "b"}},
        {"a,b;c", 4, 3, {"a", "b", "c"}},
        {"x", 1, 1, {}},
        {"   ", 2, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char buf[32];
        strcpy(buf, c.text);
        char *tokens[8];
        int rc = str_split(buf, tokens, c.n, " ,;");
        EXPECT_EQ(rc, c.rc);
        std::vector<std::string> kept;
        // When rc equals n the last slot is null, and a std::string must not be built from it.
        for (int i = 0; i < rc && i < c.n - 1; i++)
            kept.push_back(tokens[i]);
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(tokens[c.n - 1], nullptr);
    }

    char t1[] = "ab \t\n";
    EXPECT_EQ(chomp(t1), 2);
    EXPECT_STREQ(t1, "ab");
    char t2[] = "ab  cd  ";
    // Only the first 4 characters are looked at; trimming them ends the string at 2, so "cd" is
    // lost too.
    EXPECT_EQ(chompn(t2, 4), 2);
    EXPECT_STREQ(t2, "ab");
    char t3[] = "abcd";
    // Nothing is trimmed here, so no terminator is written and the text after the range survives.
    EXPECT_EQ(chompn(t3, 2), 2);
    EXPECT_STREQ(t3, "abcd");
    // The literal is split because \x01b would be read as a single escape.
    char t4[] = "a\x01" "b\x7f\xff  ";
    // Two trailing blanks go, 7 to 5, and the three unprintable bytes become question marks.
    EXPECT_EQ(str_clean(t4, 7), 5);
    EXPECT_STREQ(t4, "a?b??");
    char sp[8];
    EXPECT_STREQ(sprint_spaces(sp, 3), "   ");

    EXPECT_EQ(isempty(" \t\n", 3), 1);
    EXPECT_EQ(isempty(" x", 2), 0);
    // A length of 0 is empty whatever the text holds.
    EXPECT_EQ(isempty("x", 0), 1);
    EXPECT_EQ(str_is_digit("0129", 4), 1);
    EXPECT_EQ(str_is_digit("12a", 3), 0);
    EXPECT_EQ(str_is_xdigit("09afAF", 6), 1);
    EXPECT_EQ(str_is_xdigit("0g", 2), 0);
    uint8_t zeros[256] = {};
    EXPECT_EQ(iszero(zeros, 256), 1);
    // Sets the last byte of the longest length allowed, to show that the scan reaches it.
    zeros[255] = 1;
    EXPECT_EQ(iszero(zeros, 256), 0);
}

TEST(Text, HexDumpAndDiff)
{
    const char *alpha = "ABCDEFGHIJKLMNOPQRST";
    // Values on both sides of the printable range: 0x20 and 0x7e are shown as themselves, the
    // others as dots.
    const uint8_t odd[] = {0x00, 0x1f, 0x20, 0x7e, 0x7f, 0xff};
    const uint8_t a[] = {0x10, 0xf0, 0x81, 0x55};
    const uint8_t b[] = {0x10, 0x0f, 0x01, 0x55};
    sbuf sb;

    // The second row lacks 12 bytes of three columns each, so 36 spaces keep the text column
    // aligned.
    hexdump(&sb, "twenty", 0, alpha, 20);
    EXPECT_EQ(take(sb), "twenty:\n"
                        "[00] 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 ABCDEFGHIJKLMNOP\n"
                        "[10] 51 52 53 54 " + std::string(36, ' ') + "QRST\n");
    // The dump runs past 0xffff, so the offset is printed with five digits from the start.
    hexdump(&sb, "", 0xfffc, odd, 6);
    EXPECT_EQ(take(sb), "[0fffc] 00 1f 20 7e 7f ff " + std::string(30, ' ') + ".. ~..\n");
    hexdump(&sb, nullptr, 0xfffffff8, odd, 1);
    EXPECT_EQ(take(sb), "[fffffff8] 00 " + std::string(45, ' ') + ".\n");
    hexdump(&sb, "none", 0, odd, 0);
    EXPECT_EQ(take(sb), "none:\n");

    // Only differing bytes are listed, at base plus index. In the bit columns a backslash marks a
    // bit set only in the first byte, a slash one set only in the second, and 0 or 1 a bit they
    // share: 81 against 01 differs in the top bit alone.
    hexdiff(&sb, "diff", 0x10, a, b, 4);
    EXPECT_EQ(take(sb), "diff:\n"
                        "[11] f0 0f \\\\\\\\ ////\n"
                        "[12] 81 01 \\000 0001\n");

    testing::internal::CaptureStdout();
    // Without a buffer the dump goes to standard output, whereas ctxprintf drops its text.
    hexdump(nullptr, "out", 0, "hi", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "out:\n[0] 68 69 " + std::string(42, ' ') + "hi\n");
}

TEST(Text, SockaddrText)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(8080);
    inet_pton(AF_INET, "192.0.2.1", &in.sin_addr);
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(53);
    inet_pton(AF_INET6, "2001:db8::1", &in6.sin6_addr);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    strcpy(un.sun_path, "/tmp/sock");
    sockaddr other{};
    other.sa_family = AF_APPLETALK;

    struct Case {
        const sockaddr *sa;
        size_t size;
        int port;
        const char *text;  // null: no result
    } cases[] = {
        {reinterpret_cast<sockaddr *>(&in), 64, 1, "192.0.2.1:8080"},
        {reinterpret_cast<sockaddr *>(&in), 64, 0, "192.0.2.1"},
        {reinterpret_cast<sockaddr *>(&in), 12, 1, "192.0.2.1"},
        {reinterpret_cast<sockaddr *>(&in), 5, 0, nullptr},
        {reinterpret_cast<sockaddr *>(&in6), 64, 1, "2001:db8::1:53"},
        {reinterpret_cast<sockaddr *>(&un), 64, 1, "/tmp/sock"},
        {reinterpret_cast<sockaddr *>(&un), 5, 0, "/tmp"},
        {&other, 64, 0, nullptr},
    };
    for (const auto &c : cases) {
        char buf[64];
        const char *r = sockaddr_ntoa(c.sa, buf, c.size, c.port);
        if (c.text)
            EXPECT_STREQ(r, c.text);
        else
            EXPECT_EQ(r, nullptr);
    }
}

// The suffix DeathTest makes googletest run this suite ahead of ordinary ones.
class TextDeathTest : public ScratchDir {};

TEST_F(TextDeathTest, ProgrammingErrorsStop)
{
    // Larger than the refused length of 257, so the call names only bytes that exist.
    uint8_t big[300] = {};
    EXPECT_DEATH(iszero(big, 257), "Assertion failed at <.*>: len <= 256");
    char *tokens[2];
    EXPECT_DEATH(str_split(nullptr, tokens, 2, " "), "Assertion failed at <.*>: text");
}

}  // namespace
