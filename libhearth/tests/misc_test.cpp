/*
 * Compares the library's checksum, event text, log level, salt, scrambling and notice functions
 * with fixed expected results. The event tests build their records through make_event, which
 * zeroes everything it isn't given, and then read them back as names or whole formatted lines. The
 * log level test also inspects the messages captured by testlog, so it clears them before each
 * call. Forms changes the process-wide time zone and removes that setting before it ends.
 */
#include "libhearth/misc.h"

#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(Crc, PublishedCheckValues)
{
    const char *check = "123456789";
    EXPECT_EQ(crc8_update(0, check, 9), 0xF4);                         // CRC-8/SMBUS
    EXPECT_EQ(crc32_update(0xFFFFFFFF, check, 9), 0x0376E6E7u);        // CRC-32/MPEG-2
    // The update function applies no final inversion, so the caller does it: ~0x0376E6E7 is
    // 0xFC891918.
    EXPECT_EQ(~crc32_update(0xFFFFFFFF, check, 9), 0xFC891918u);       // CRC-32/BZIP2
    EXPECT_EQ(~crc32_update(0, check, 9), 0x765E7680u);                // CRC-32/POSIX
    // Updating piecewise continues the same computation.
    EXPECT_EQ(crc8_update(crc8_update(0, check, 4), check + 4, 5), 0xF4);
    EXPECT_EQ(crc32_update(crc32_update(0xFFFFFFFF, check, 4), check + 4, 5), 0x0376E6E7u);
    // A length of zero must hand the running value back unchanged.
    EXPECT_EQ(crc8_update(0x5A, check, 0), 0x5A);
}

// The ident pointer is stored, not copied, so the string must outlive the record. A message longer
// than its field is cut by snprintf, and the timestamp stays 0 until a caller sets it.
event_record make_event(int priority, int flags, const char *ident, int pid, const char *message)
{
    event_record ev;
    memset(&ev, 0, sizeof ev);
    ev.priority = priority;
    ev.flags = flags;
    ev.ident = ident;
    ev.pid = pid;
    snprintf(ev.message, sizeof ev.message, "%s", message);
    return ev;
}

TEST(EventText, Names)
{
    const char *sev[] = {"emerg", "alert", "crit", "err", "warn", "notice", "info", "debug"};
    for (int s = 0; s < 8; s++) {
        // The low three bits of the priority select the severity. The extra 0x10 puts facility
        // bits above them, which must not change the result: 0x13 still gives "err".
        event_record ev = make_event(0x10 | s, 0, nullptr, 0, "");
        EXPECT_STREQ(severity_to_str(&ev), sev[s]);
    }
    // The facility is priority >> 3, and the sign bit of flags chooses between two sets of names
    // for the same number. 0x86 >> 3 is 16, which reads "TRAP" with flags 0 and "local0" with
    // INT32_MIN. 0x3F8 >> 3 is 127, which has no name and gives null.
    const struct {
        int priority;
        int flags;
        const char *facility;
    } cases[] = {
        {0x86, 0, "TRAP"},          {0x8B, 0, "EVNT"},          {0x90, 0, "LOG"},
        {0x98, 0, "CORE"},          {0xA6, 0, "AUDIT"},         {0x86, INT32_MIN, "local0"},
        {0xA0, INT32_MIN, "local4"}, {32, 0, "auth"},           {0, 0, "kern"},
        {0xC0, 0, "mark"},          {0x3F8, 0, nullptr},
    };
    for (const auto &c : cases) {
        event_record ev = make_event(c.priority, c.flags, nullptr, 0, "");
        const char *got = facility_to_str(&ev);
        if (c.facility) {
            EXPECT_STREQ(got, c.facility) << c.priority;
        } else {
            EXPECT_EQ(got, nullptr) << c.priority;
        }
    }
    event_record ev = make_event(0, 0, nullptr, 0, "");
    EXPECT_STREQ(ident_to_str(&ev), "system");
    ev.ident = "sbtd";
    EXPECT_STREQ(ident_to_str(&ev), "sbtd");
}

TEST(EventText, Forms)
{
    // The formatted time is local time, so the zone is pinned to keep the expected text the same
    // on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    const struct {
        event_record ev;
        double timestamp;
        int options;  // -1: syslog form
        // The sender is right-aligned in 12 columns, with ident and pid cut to five characters
        // each; "longident" with 1234567 becomes " longi[12345" and loses its closing bracket. The
        // facility is cut to four characters, or left as four blanks when it has no name. Option 0
        // adds the time: 31 days and 3661.5 seconds after the epoch is Feb 01 01:01:01.
        const char *text;
    } cases[] = {
        {make_event(0x86, 0, "sbtd", 42, "link up"), 0, 1, "    sbtd[42]|TRAP|   info link up"},
        {make_event(0x86, INT32_MIN, "sbtd", 42, "link up"), 0, 1, "    sbtd[42]|loca|   info link up"},
        {make_event(0xA6, 0, "longident", 1234567, "m"), 0, 1, " longi[12345|AUDI|   info m"},
        {make_event(0x3, 0, nullptr, 7, "x"), 0, 1, "    syste[7]|kern|    err x"},
        {make_event(0x3FB, 0, "a", 1, "x"), 0, 1, "        a[1]|    |    err x"},
        {make_event(0x8C, 0, "sbtd", 9, "cfg"), 86400 * 31 + 3661.5, 0,
         "     sbtd[9]|EVNT|   warn|Feb 01 01:01:01 cfg"},
        {make_event(0x06, 0, "syslogd", 1, "Mar  5 10:11:12 kernel: up"), 0, -1, "syslo|kern|   info: kernel: up"},
        {make_event(0x06, 0, "syslogd", 1, "no stamp"), 0, -1, "syslo|kern|   info: no stamp"},
    };
    // Each case is copied because the table is const and the timestamp still has to be filled in.
    for (auto c : cases) {
        char buf[400];
        c.ev.timestamp = c.timestamp;
        const char *got = c.options < 0 ? syslog_fmt_event(&c.ev, buf, sizeof buf)
                                        : fmt_event(&c.ev, buf, sizeof buf, c.options);
        EXPECT_EQ(got, buf);
        EXPECT_STREQ(got, c.text);
    }
    unsetenv("TZ");
    tzset();
}

// A stamp is removed only when all 16 characters, including the trailing space, have the right
// shape; otherwise the text comes back whole.
TEST(EventText, SkipTimestamp)
{
    const struct {
        const char *text;
        const char *rest;
    } cases[] = {
        {"Jan 12 01:02:03 text", "text"},
        {"Jan  2 01:02:03 ", ""},
        {"Jan  2 01:02:03", "Jan  2 01:02:03"},     // 15 characters
        {"Jan  2 01-02:03 text", "Jan  2 01-02:03 text"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(msg_skip_timestamp(c.text), c.rest) << c.text;
}

TEST(LogLevels, Translation)
{
    // Indexed by the setting. Only 0 and 9 are out of range and give -2 with a log line; 1 gives
    // -1 silently.
    const int want[] = {-2, -1, 0, 3, 4, 6, 7, 4, 7, -2};
    for (int setting = 0; setting <= 9; setting++) {
        testlog::clear();
        EXPECT_EQ(log_prio_xlate(setting), want[setting]) << setting;
        bool invalid = setting == 0 || setting == 9;
        // Comparing with the flag checks both directions, so a valid setting that logs this
        // message fails too.
        EXPECT_EQ(testlog::contains("log_prio_xlate: invalid log value " + std::to_string(setting)), invalid);
    }
}

TEST(Salt, ShapeAndAlphabet)
{
    char buf[16];
    // The filler makes a write past the twelfth byte visible: "$1$", eight salt characters and "$"
    // use exactly 12.
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(new_salt(buf, 12), buf);
    EXPECT_EQ(std::string(buf, 3), "$1$");
    EXPECT_EQ(buf[11], '$');
    EXPECT_EQ(buf[12], '#');  // no terminator written
    for (int i = 3; i < 11; i++)
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(buf[i])) || buf[i] == '.' || buf[i] == '/') << buf[i];
}

TEST(SaltDeathTest, ShortBufferStops)
{
    char buf[11];
    EXPECT_DEATH(new_salt(buf, sizeof buf), "len >= 12");
}

TEST(Scramble, RoundTripsAndHidesText)
{
    // The same function scrambles and restores. A zero byte in the scrambled text would end the
    // string early and lose the rest, hence the length check before the second call. Each result
    // is a separate allocation that the caller frees.
    for (const char *text : {"", "s3cret", "a much longer shared secret!", "\x01\x7f"}) {
        char *s = scramble(text);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(strlen(s), strlen(text));  // no zero byte inside
        if (*text) {
            EXPECT_STRNE(s, text);
        }
        char *back = scramble(s);
        EXPECT_STREQ(back, text);
        free(s);
        free(back);
    }
}

TEST(Notice, FramedByLineEnds)
{
    char *text = nullptr;
    size_t len = 0;
    // The stream sets text and len reliably only once it is flushed or closed, so they are read
    // after fclose. The buffer then belongs to the test.
    FILE *f = open_memstream(&text, &len);
    print_copyright(f);
    fclose(f);
    ASSERT_GT(len, 2u);
    EXPECT_EQ(text[0], '\n');
    EXPECT_EQ(text[len - 1], '\n');
    EXPECT_NE(strstr(text, "licence"), nullptr);
    free(text);
}

}  // namespace
