// rtcset's work: the clock's registers, its health check and drift test,
// and the commands.  The system time is read, slept on and set only through
// the clock seam.
#include "tools/rtcset/rtcset.h"

#include "libbuslink/bridge.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libmgmtbus/mgmtbus.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

// Runs one clock command per call: rtcset_run picks the command from the arguments and hands back
// its exit status. Clock accesses move the full block of eight registers through rtc_transfer, and
// rtc_read turns that block into an rtc_time. The first rtc_read or -systohc of a run goes through
// rtc_check, which repairs the registers and sets the context's checked flag; that flag keeps the
// check from running again. A bus driver from this list must have been probed before a command
// that touches the clock.
const i2c_driver *const rtcset_drivers[] = {&i2c_tavnm_driver, &i2c_bridge_driver, &i2c_fpga_driver,
                                            &i2c_stub_driver, nullptr};

namespace {

constexpr uint32_t RTC_DEV = 0x68;
constexpr uint32_t RTC_TARGET = TARGET_RTC;
constexpr uint32_t RTC_REGS = 8;

constexpr int REG_SECONDS = 0;
constexpr int REG_MINUTES = 1;
constexpr int REG_HOURS = 2;
constexpr int REG_WEEKDAY = 3;
constexpr int REG_DATE = 4;
constexpr int REG_MONTH = 5;
constexpr int REG_YEAR = 6;
constexpr int REG_CONTROL = 7;

constexpr uint8_t SECONDS_HALT = 0x80;     // oscillator stopped
constexpr uint8_t SECONDS_MASK = 0x7F;
constexpr uint8_t MINUTES_MASK = 0x7F;
constexpr uint8_t HOURS_12H = 0x40;
constexpr uint8_t HOURS_MASK = 0x3F;
constexpr uint8_t WEEKDAY_MASK = 0x07;
constexpr uint8_t DATE_MASK = 0x3F;
constexpr uint8_t MONTH_MASK = 0x1F;
constexpr uint8_t CONTROL_OSF = 0x20;      // oscillator stop flag
// Bits that -systohc keeps.
constexpr uint8_t KEEP_SECONDS = 0x80;
constexpr uint8_t KEEP_MINUTES = 0x80;
constexpr uint8_t KEEP_HOURS = 0xC0;
constexpr uint8_t KEEP_WEEKDAY = 0xF8;
constexpr uint8_t KEEP_DATE = 0xC0;
constexpr uint8_t KEEP_MONTH = 0xE0;

constexpr int YEAR_BASE = 1900;
constexpr int YEAR_MIN_TENS = 7;          // 1970 and later
constexpr uint8_t YEAR_FALLBACK = 0xA5;   // 2005
constexpr int CHECK_DRIFT_SECS = 3;
constexpr int TEST_DEFAULT_SECS = 5;
constexpr time_t SECONDS_PER_HOUR = 3600;
constexpr int EXIT_FAILED = 255;

constexpr const char *weekday_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The high nibble is not held to 9, which the year register relies on: 0xB2 gives 11 * 10 + 2 =
// 112.
int rtc_from_bcd(uint8_t v)
{
    return (v >> 4) * 10 + (v & 0x0F);
}

// Puts the tens in the high nibble, so 56 becomes 0x56. The value must be 0 to 99 for true BCD.
uint8_t rtc_to_bcd(int v)
{
    return static_cast<uint8_t>((v / 10) << 4 | v % 10);
}

// Moves the whole register block in one access. A count other than eight is a failure, so a short
// transfer is not taken for a full block.
int rtc_transfer(uint32_t flags, uint8_t regs[RTC_REGS])
{
    i2c_cmd cmd = {flags, RTC_DEV, 0, RTC_REGS, RTC_TARGET, regs};
    return i2c_access(&cmd) == static_cast<int>(RTC_REGS) ? 0 : -1;
}

int rtc_read_regs(uint8_t regs[RTC_REGS])
{
    if (rtc_transfer(0, regs) == 0)
        return 0;
    puts("RTC[DS1338]: unable to read RTC.");
    return -1;
}

int rtc_write_regs(uint8_t regs[RTC_REGS])
{
    if (rtc_transfer(I2C_F_WRITE, regs) == 0)
        return 0;
    puts("RTC[DS1338]: unable to write RTC.");
    return -1;
}

// The clock as a time (mktime: local time, as the clock is taken), or -1.
time_t rtc_mktime(rtcset_ctx *c)
{
    rtc_time t;
    if (rtc_read(c, &t) < 0)
        return -1;
    // The UTC fields are read as local time, so the result is off by the zone offset. rtc_drift
    // subtracts two such values, and the offset drops out.
    struct tm tm = rtc_to_tm(&t);
    return mktime(&tm);
}

// A decimal number of digits only, with an optional sign when `sign`.
bool rtc_parse_decimal(const char *text, bool sign, int64_t *out)
{
    const char *p = text;
    if (sign && *p == '-')
        p++;
    // strtoll would skip leading blanks and take a plus sign, so the first character is checked
    // here. This also refuses an empty text and a lone minus.
    if (*p < '0' || *p > '9')
        return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would look
    // like a failure.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (errno || *end)
        return false;
    *out = v;
    return true;
}

void rtc_usage()
{
    fprintf(stderr, "Usage: rtcset [-systohc|-hctosys|-test [secs]|-tz|-set <time> [<tz in hours>]]\n");
}

int rtc_print(rtcset_ctx *c)
{
    rtc_time t;
    if (rtc_read(c, &t) < 0)
        return EXIT_FAILED;
    // The register counts days from 1 and the table from 0. The read mask lets through 0 to 7, so
    // 0 is the one value that gets the fallback text.
    const char *day = t.wday >= 1 && t.wday <= 7 ? weekday_names[t.wday - 1] : "unknown ";
    printf("UTC Date: %4d-%02d-%02d (%s) Time: %2d:%02d:%02d\n", t.year, t.month, t.date, day, t.hour, t.min,
           t.sec);
    tzset();
    if (timezone != 0) {
        struct tm tm = rtc_to_tm(&t);
        // mktime takes the UTC fields as local time, and subtracting the zone offset undoes that.
        // With EST5, 12:34:56 is first taken as 17:34:56 UTC; less 18000 seconds it is 12:34:56
        // UTC again, which ctime_r shows as 07:34:56.
        time_t utc = mktime(&tm) - timezone;
        char text[32];
        if (ctime_r(&utc, text))
            printf("Local time: %s", text);
    }
    return 0;
}

int rtc_systohc(rtcset_ctx *c)
{
    struct timespec now;
    clock_time_of_day(&now);
    struct tm tm;
    gmtime_r(&now.tv_sec, &tm);
    if (!c->checked)
        rtc_check(c);
    uint8_t regs[RTC_REGS];
    // Read after the check, which may have changed the registers. This block supplies the bits
    // that the KEEP masks carry over, and the control register goes back as it was read.
    if (rtc_read_regs(regs) < 0)
        return EXIT_FAILED;
    int year = tm.tm_year;  // since 1900
    // Each field joins the kept bits with the new digits: an old 0x80 and 56 seconds give 0x80 |
    // 0x56 = 0xD6.
    regs[REG_SECONDS] = static_cast<uint8_t>((regs[REG_SECONDS] & KEEP_SECONDS) | rtc_to_bcd(tm.tm_sec));
    regs[REG_MINUTES] = static_cast<uint8_t>((regs[REG_MINUTES] & KEEP_MINUTES) | rtc_to_bcd(tm.tm_min));
    regs[REG_HOURS] = static_cast<uint8_t>((regs[REG_HOURS] & KEEP_HOURS) | rtc_to_bcd(tm.tm_hour));
    regs[REG_WEEKDAY] = static_cast<uint8_t>((regs[REG_WEEKDAY] & KEEP_WEEKDAY) | (tm.tm_wday + 1));
    regs[REG_DATE] = static_cast<uint8_t>((regs[REG_DATE] & KEEP_DATE) | rtc_to_bcd(tm.tm_mday));
    regs[REG_MONTH] = static_cast<uint8_t>((regs[REG_MONTH] & KEEP_MONTH) | rtc_to_bcd(tm.tm_mon + 1));
    // The tens may pass 9: 2012 is 112 years since 1900, stored as 11 << 4 | 2 = 0xB2.
    regs[REG_YEAR] = static_cast<uint8_t>((year / 10) << 4 | year % 10);
    return rtc_write_regs(regs) == 0 ? 0 : EXIT_FAILED;
}

int rtc_hctosys(rtcset_ctx *c)
{
    rtc_time t;
    if (rtc_read(c, &t) < 0) {
        puts("RTC[DS1338]: Failed to read time from RTC.");
        return EXIT_FAILED;
    }
    tzset();
    struct tm tm = rtc_to_tm(&t);
    time_t local = mktime(&tm);
    if (local < 0) {
        puts("RTC[DS1338]: RTC corrupt, reset your time.");
        return EXIT_FAILED;
    }
    time_t utc = local - timezone;  // the clock holds UTC
    if (utc < 0)
        puts("RTC[DS1338]: mktime is corrupt?!");
    // Simulation leaves out only the setting, so an unreadable or corrupt clock still fails above.
    if (c->simulation)
        return 0;
    struct timeval tv = {utc, 0};
    if (clock_set_time_of_day(&tv) < 0) {
        perror("settimeofday");
        return EXIT_FAILED;
    }
    return 0;
}

int rtc_test(rtcset_ctx *c, int secs)
{
    uint8_t regs[RTC_REGS];
    // The registers are read directly because rtc_read may run the check first, and the check
    // clears both bits tested below.
    if (rtc_read_regs(regs) < 0) {
        puts("RTC[DS1338]: failed to read RTC");
        return EXIT_FAILED;
    }
    if ((regs[REG_SECONDS] & SECONDS_HALT) || (regs[REG_CONTROL] & CONTROL_OSF)) {
        puts("RTC[DS1338]: clock is not running");
        return EXIT_FAILED;
    }
    int drift = rtc_drift(c, secs);
    if (drift == 0) {
        puts("RTC[DS1338]: OK");
        return 0;
    }
    printf("RTC[DS1338]: FAILED: off by %d seconds\n", drift);
    return EXIT_FAILED;
}

int rtc_set(rtcset_ctx *c, int64_t seconds, int64_t tz_hours)
{
    // The zone hours are added, so 1000 with 2 hours gives 1000 + 7200 = 8200. rtcset_run has
    // already bounded both values and their sum.
    struct timeval tv = {static_cast<time_t>(seconds + tz_hours * SECONDS_PER_HOUR), 0};
    if (c->simulation) {
        char text[32];
        snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(tv.tv_sec));
        sbmlog(LOG_NOTICE, nullptr, "Simulation: Ignoring %s\n", text);
        return 0;
    }
    if (clock_set_time_of_day(&tv) < 0) {
        perror("settimeofday");
        return EXIT_FAILED;
    }
    return 0;
}

}  // namespace

struct tm rtc_to_tm(const rtc_time *t)
{
    struct tm tm = {};
    tm.tm_sec = t->sec;
    tm.tm_min = t->min;
    tm.tm_hour = t->hour;
    tm.tm_mday = t->date;
    tm.tm_mon = t->month - 1;
    tm.tm_year = t->year - YEAR_BASE;
    tm.tm_wday = t->wday - 1;
    // Standard time is forced so that mktime applies exactly the `timezone` offset, which the
    // callers subtract again.
    tm.tm_isdst = 0;
    return tm;
}

int rtc_read(rtcset_ctx *c, rtc_time *t)
{
    // A failed check does not end the read. The flag stays false, and the read below decides the
    // result; t is written only when that read succeeds.
    if (!c->checked)
        rtc_check(c);
    uint8_t regs[RTC_REGS];
    if (rtc_read_regs(regs) < 0)
        return -1;
    t->sec = rtc_from_bcd(regs[REG_SECONDS] & SECONDS_MASK);
    t->min = rtc_from_bcd(regs[REG_MINUTES] & MINUTES_MASK);
    t->hour = rtc_from_bcd(regs[REG_HOURS] & HOURS_MASK);
    t->wday = regs[REG_WEEKDAY] & WEEKDAY_MASK;
    t->date = rtc_from_bcd(regs[REG_DATE] & DATE_MASK);
    t->month = rtc_from_bcd(regs[REG_MONTH] & MONTH_MASK);
    t->year = rtc_from_bcd(regs[REG_YEAR]) + YEAR_BASE;
    t->zero1 = 0;
    t->zero2 = 0;
    return 0;
}

int rtc_check(rtcset_ctx *c)
{
    uint8_t regs[RTC_REGS];
    if (rtc_read_regs(regs) < 0)
        return -1;
    bool changed = false;
    if (regs[REG_SECONDS] & SECONDS_HALT) {
        puts("RTC[DS1338]: Enabling oscillator!");
        regs[REG_SECONDS] &= static_cast<uint8_t>(~SECONDS_HALT);
        changed = true;
    }
    if (regs[REG_CONTROL] & CONTROL_OSF) {
        regs[REG_CONTROL] &= static_cast<uint8_t>(~CONTROL_OSF);
        changed = true;
    }
    if (regs[REG_HOURS] & HOURS_12H) {
        puts("RTC[DS1338]: Clock was in twelve hour mode, fixing.");
        regs[REG_HOURS] &= static_cast<uint8_t>(~HOURS_12H);
        changed = true;
    }
    // Units must be a decimal digit, but tens may run from 7 to 15. So 0x69 (1969) and 0x1A are
    // replaced, while 0xB2 (2012) stays.
    int units = regs[REG_YEAR] & 0x0F;
    int tens = regs[REG_YEAR] >> 4;
    if (!(units < 10 && tens >= YEAR_MIN_TENS)) {
        regs[REG_YEAR] = YEAR_FALLBACK;
        changed = true;
    }
    if (!changed) {
        c->checked = true;
        return 0;
    }
    puts("RTC[DS1338]: Clock may be incorrect, reset your time.");
    // One write carries all the repairs. If it fails, the flag stays false and the next rtc_read
    // checks again.
    if (rtc_write_regs(regs) < 0) {
        puts("RTC[DS1338]: FAILED");
        return -1;
    }
    // Marked before the drift test, whose reads would run the check again.
    c->checked = true;
    printf("RTC[DS1338]: Testing RTC... ");
    // The line has no newline yet, so it is flushed to show before the drift test sleeps.
    fflush(stdout);
    // The drift result is only printed; a repaired clock that fails the test still returns 0.
    puts(rtc_drift(c, CHECK_DRIFT_SECS) == 0 ? "OK" : "FAILED");
    return 0;
}

int rtc_drift(rtcset_ctx *c, int secs)
{
    time_t first = rtc_mktime(c);
    if (first == -1) {
        puts("RTC[DS1338]: failed to read time from RTC");
        return -1;
    }
    clock_sleep(static_cast<unsigned>(secs));
    time_t second = rtc_mktime(c);
    if (second == -1) {
        puts("RTC[DS1338]: failed to read time from RTC");
        return -1;
    }
    // A clock that stands still over 4 seconds gives first + 4 - first = 4; one that advanced by 4
    // gives 0.
    return static_cast<int>(first + secs - second);
}

int rtcset_run(rtcset_ctx *c, int argc, char *const *argv)
{
    if (argc == 1)
        return rtc_print(c);
    const char *cmd = argv[1];
    if (argc == 2 && strcmp(cmd, "-systohc") == 0)
        return rtc_systohc(c);
    if (argc == 2 && strcmp(cmd, "-hctosys") == 0)
        return rtc_hctosys(c);
    // Only the first three characters are compared, so -tzone works too. The value is in seconds
    // west of UTC: EST5 prints 18000, CET-1 prints -3600.
    if (argc == 2 && strncmp(cmd, "-tz", 3) == 0) {
        tzset();
        printf("timezone value is %" PRId32 "\n", static_cast<int32_t>(timezone));
        return 0;
    }
    // With no argument the parser is not called and the default stays. A given value must fit an
    // int, since it is cast to one.
    int64_t secs = TEST_DEFAULT_SECS;
    if (argc <= 3 && strcmp(cmd, "-test") == 0 &&
        (argc == 2 || (rtc_parse_decimal(argv[2], false, &secs) && secs <= INT_MAX)))
        return rtc_test(c, static_cast<int>(secs));
    // The hours are bounded before they are multiplied, so the product cannot overflow. The sum is
    // then tested too: 2147483647 seconds with 1 hour passes each single limit but is refused.
    int64_t seconds = 0, tz_hours = 0;
    // The time set must fit the target's 32-bit time.
    if ((argc == 3 || argc == 4) && strcmp(cmd, "-set") == 0 && rtc_parse_decimal(argv[2], false, &seconds) &&
        (argc == 3 || rtc_parse_decimal(argv[3], true, &tz_hours)) && seconds <= INT32_MAX &&
        tz_hours >= INT32_MIN / SECONDS_PER_HOUR && tz_hours <= INT32_MAX / SECONDS_PER_HOUR &&
        seconds + tz_hours * SECONDS_PER_HOUR <= INT32_MAX && seconds + tz_hours * SECONDS_PER_HOUR >= INT32_MIN)
        return rtc_set(c, seconds, tz_hours);
    rtc_usage();
    return EXIT_FAILED;
}
