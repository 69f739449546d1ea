// The clock chip's model, written from what the chip does: a write of any
// clock register restarts the count from the bytes written, the halt bit
// stops it, the count carries from seconds into the year, and the mode
// bits and the control register stay as written (the year byte too until
// the count carries into it).  Only 24-hour counting is modelled.
#include "simhw/modules/ds1338.h"

#include "libhearth/clock.h"

namespace {

constexpr uint32_t DS_SECONDS = 0;   // bit 7: oscillator halted
constexpr uint32_t DS_MINUTES = 1;
constexpr uint32_t DS_HOURS = 2;     // bit 6: 12-hour mode
constexpr uint32_t DS_WEEKDAY = 3;   // 1-7
constexpr uint32_t DS_DATE = 4;
constexpr uint32_t DS_MONTH = 5;
constexpr uint32_t DS_YEAR = 6;      // years since 1900, tens nibble 0-15

constexpr uint8_t DS_HALT = 0x80;
constexpr uint8_t DS_SECONDS_MASK = 0x7F;
constexpr uint8_t DS_MINUTES_MASK = 0x7F;
constexpr uint8_t DS_HOURS_MASK = 0x3F;
constexpr uint8_t DS_WEEKDAY_MASK = 0x07;
constexpr uint8_t DS_DATE_MASK = 0x3F;
constexpr uint8_t DS_MONTH_MASK = 0x1F;
constexpr int DS_DAYS_PER_WEEK = 7;
constexpr time_t DS_SECONDS_PER_DAY = 86400;

int ds1338_from_bcd(uint8_t v)
{
    return (v >> 4) * 10 + (v & 0x0F);
}

uint8_t ds1338_to_bcd(int v)
{
    return static_cast<uint8_t>((v / 10) << 4 | v % 10);
}

// The year byte of a year since 1900: its tens nibble counts 0-15 and
// rolls over, as the chip's 4-bit counter does.
uint8_t ds1338_year_byte(int years)
{
    return static_cast<uint8_t>(((years / 10) & 0x0F) << 4 | years % 10);
}

time_t ds1338_seam_now()
{
    struct timespec ts;
    clock_time_of_day(&ts);
    return ts.tv_sec;
}

// The clock registers as a time (UTC).
time_t ds1338_time(const uint8_t *regs)
{
    struct tm tm = {};
    tm.tm_sec = ds1338_from_bcd(regs[DS_SECONDS] & DS_SECONDS_MASK);
    tm.tm_min = ds1338_from_bcd(regs[DS_MINUTES] & DS_MINUTES_MASK);
    tm.tm_hour = ds1338_from_bcd(regs[DS_HOURS] & DS_HOURS_MASK);
    tm.tm_mday = ds1338_from_bcd(regs[DS_DATE] & DS_DATE_MASK);
    tm.tm_mon = ds1338_from_bcd(regs[DS_MONTH] & DS_MONTH_MASK) - 1;
    tm.tm_year = ds1338_from_bcd(regs[DS_YEAR]);
    return timegm(&tm);
}

// Writes a time into the counting fields, keeping the other bits.
void ds1338_put_fields(uint8_t *regs, const struct tm &tm)
{
    regs[DS_SECONDS] = static_cast<uint8_t>((regs[DS_SECONDS] & ~DS_SECONDS_MASK) | ds1338_to_bcd(tm.tm_sec));
    regs[DS_MINUTES] = static_cast<uint8_t>((regs[DS_MINUTES] & ~DS_MINUTES_MASK) | ds1338_to_bcd(tm.tm_min));
    regs[DS_HOURS] = static_cast<uint8_t>((regs[DS_HOURS] & ~DS_HOURS_MASK) | ds1338_to_bcd(tm.tm_hour));
    regs[DS_DATE] = static_cast<uint8_t>((regs[DS_DATE] & ~DS_DATE_MASK) | ds1338_to_bcd(tm.tm_mday));
    regs[DS_MONTH] = static_cast<uint8_t>((regs[DS_MONTH] & ~DS_MONTH_MASK) | ds1338_to_bcd(tm.tm_mon + 1));
}

}  // namespace

sim_ds1338::sim_ds1338()
{
    counted_to = ds1338_seam_now();
    set_time(counted_to);
}

void sim_ds1338::set_time(time_t t)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    regs[DS_SECONDS] = 0;
    ds1338_put_fields(regs, tm);
    regs[DS_WEEKDAY] = static_cast<uint8_t>(tm.tm_wday + 1);
    regs[DS_YEAR] = ds1338_year_byte(tm.tm_year);
    counted_to = ds1338_seam_now();
}

void sim_ds1338::tick()
{
    time_t now = ds1338_seam_now();
    time_t elapsed = now - counted_to;
    counted_to = now;
    if (elapsed <= 0 || (regs[DS_SECONDS] & DS_HALT))
        return;
    time_t before = ds1338_time(regs);
    time_t after = before + elapsed;
    struct tm was, tm;
    gmtime_r(&before, &was);
    gmtime_r(&after, &tm);
    ds1338_put_fields(regs, tm);
    if (tm.tm_year != was.tm_year)
        regs[DS_YEAR] = ds1338_year_byte(tm.tm_year);
    int days = static_cast<int>(after / DS_SECONDS_PER_DAY - before / DS_SECONDS_PER_DAY);
    int weekday = ((regs[DS_WEEKDAY] & DS_WEEKDAY_MASK) - 1 + days) % DS_DAYS_PER_WEEK + 1;
    regs[DS_WEEKDAY] = static_cast<uint8_t>((regs[DS_WEEKDAY] & ~DS_WEEKDAY_MASK) | weekday);
}

int sim_ds1338::read(const sim_xfer &x, uint8_t *out)
{
    tick();
    if (x.offset >= 0)
        pointer = static_cast<uint32_t>(x.offset) % SIM_DS1338_SIZE;
    for (uint32_t i = 0; i < x.len; i++) {
        out[i] = regs[pointer];
        pointer = (pointer + 1) % SIM_DS1338_SIZE;
    }
    return static_cast<int>(x.len);
}

int sim_ds1338::write(const sim_xfer &x, const uint8_t *in)
{
    tick();
    uint32_t i = 0;
    if (x.offset >= 0) {
        pointer = static_cast<uint32_t>(x.offset) % SIM_DS1338_SIZE;
    } else if (x.len > 0) {
        pointer = in[0] % SIM_DS1338_SIZE;  // the first byte sets the pointer
        i = 1;
    }
    for (; i < x.len; i++) {
        regs[pointer] = in[i];
        pointer = (pointer + 1) % SIM_DS1338_SIZE;
    }
    // tick() brought counted_to to now: a written clock register counts on
    // from its new value.
    return static_cast<int>(x.len);
}

std::shared_ptr<sim_ds1338> sim_ds1338_new(void)
{
    return std::make_shared<sim_ds1338>();
}
