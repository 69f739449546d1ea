// rtcset: keeps the card's battery-backed clock (UTC, BCD registers at I2C
// 0x68 on the RTC bus) and the system time in step.
#pragma once

#include "libbuslink/buslink.h"

#include <ctime>

// The clock's time as its registers hold it.
struct rtc_time {
    int sec;
    int min;
    int hour;
    int date;   // 1-31
    int month;  // 1-12
    int year;   // full year
    int wday;   // 1-7, 1 = Sunday
    int zero1;
    int zero2;
};

struct rtcset_ctx {
    bool checked;     // the health check found nothing or wrote its repair
    bool simulation;  // leave the system time alone
};

// The bus drivers rtcset tries, in order, ended by a null.
extern const i2c_driver *const rtcset_drivers[];

// Reads the clock (after the health check when it has not run): 0, or -1
// after printing the failure.
int rtc_read(rtcset_ctx *c, rtc_time *t);
// Checks the clock and repairs a halt, a stop flag, 12-hour mode or an
// invalid year: 0, or -1 when reading or writing back failed.
int rtc_check(rtcset_ctx *c);
// Seconds the clock fell behind over `secs` seconds (0 when it kept time),
// or -1 when it could not be read.
int rtc_drift(rtcset_ctx *c, int secs);
// The standard broken-down time of a clock time.
struct tm rtc_to_tm(const rtc_time *t);

// Runs one command line after i2c_probe: the exit status (0, or 255).
int rtcset_run(rtcset_ctx *c, int argc, char *const *argv);
