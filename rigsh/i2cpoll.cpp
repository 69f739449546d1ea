// The I2C poll monitor.  Each argument names a register block; every pass
// reads each block once with the shell's current I2C flags and bus, and
// between passes the monitor waits on the clock seam while it answers the
// operator's single-key commands on standard input.
#include "rigsh/i2cpoll.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

uint32_t i2cpoll_loops;
uint32_t i2cpoll_delay_ms;

namespace {

constexpr uint32_t I2CPOLL_FAIL_OK = 0x1;    // a failed access is counted, not fatal
constexpr uint32_t I2CPOLL_MUST_FAIL = 0x2;  // a successful access ends the run
constexpr size_t I2CPOLL_BYTES_MAX = 256;    // one I2C request
constexpr unsigned I2CPOLL_SLICE_MS = 10;    // keys are looked at this often in a delay
constexpr int I2CPOLL_PARTS = 4;
constexpr const char *i2cpoll_part_names[I2CPOLL_PARTS] = {"devid", "offset", "mask", "failbits"};

struct i2cpoll_entry {
    i2c_cmd cmd;                    // data: the transfer's own buffer
    std::vector<uint8_t> mask;      // one byte per byte read
    std::vector<uint8_t> cur;       // values of the last good read
    std::vector<uint8_t> last;      // values last printed
    std::vector<uint8_t> xfer;      // what the transfer reads into
    std::vector<std::array<uint32_t, 8>> high;  // polls each bit was set
    uint32_t polls;
    uint32_t failures;
    uint32_t failbits;
};

// Splits text at any run of separators.
std::vector<std::string> i2cpoll_split(const char *text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char *p = text;; p++) {
        if (*p == separator || !*p) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
            if (!*p)
                return parts;
        } else {
            part += *p;
        }
    }
}

bool i2cpoll_bad(const char *arg, const char *need)
{
    printf("bad: '%s': need %s\n", arg, need);
    return false;
}

// One argument "devid:offset:mask,mask,...:failbits", all hexadecimal.
bool i2cpoll_parse_one(const char *arg, std::vector<i2cpoll_entry> *entries)
{
    std::vector<std::string> parts = i2cpoll_split(arg, ':');
    if (parts.size() < I2CPOLL_PARTS)
        return i2cpoll_bad(arg, i2cpoll_part_names[parts.size()]);
    std::vector<std::string> masks = i2cpoll_split(parts[2].c_str(), ',');
    if (masks.empty())
        return i2cpoll_bad(arg, "mask");
    // The bytes of one request at most: the list is outside input.
    if (masks.size() > I2CPOLL_BYTES_MAX)
        return i2cpoll_bad(arg, "at most 256 mask bytes");

    i2cpoll_entry e = {};
    size_t n = masks.size();
    // Each part whole and within its field: the 7-bit id, the register
    // offset (-1: none), mask bytes and the 32 fail bits.
    uint32_t dev = 0, failbits = 0;
    int64_t offset = 0;
    if (rigsh_number(parts[0].c_str(), 16, 0, RIGSH_DEVID_MAX, &dev) != 0)
        return i2cpoll_bad(arg, "a devid 0-7f");
    if (str_to_number(parts[1].c_str(), 16, -1, UINT8_MAX, &offset) != 0)
        return i2cpoll_bad(arg, "an offset -1-ff");
    if (rigsh_number(parts[3].c_str(), 16, 0, UINT32_MAX, &failbits) != 0)
        return i2cpoll_bad(arg, "failbits of 32 bits");
    for (const std::string &m : masks) {
        uint32_t mask = 0;
        if (rigsh_number(m.c_str(), 16, 0, UINT8_MAX, &mask) != 0)
            return i2cpoll_bad(arg, "mask bytes 0-ff");
        e.mask.push_back(static_cast<uint8_t>(mask));
    }
    e.cmd.dev = dev;
    e.cmd.offset = static_cast<int32_t>(offset);
    e.cmd.len = static_cast<uint32_t>(n);
    e.failbits = failbits;
    e.cur.assign(n, 0);
    e.last.assign(n, 0);
    e.xfer.assign(n, 0);
    e.high.assign(n, {});
    entries->push_back(std::move(e));
    printf("checking devid %x offset %x failbits %x\n", entries->back().cmd.dev,
           static_cast<uint32_t>(entries->back().cmd.offset), entries->back().failbits);
    return true;
}

bool i2cpoll_parse(const char *arg, std::vector<i2cpoll_entry> *entries)
{
    try {
        return i2cpoll_parse_one(arg, entries);
    } catch (const std::bad_alloc &) {
        return i2cpoll_bad(arg, "error allocating memory");
    }
}

// Clears the statistics and takes the shell's current flags and bus; the
// last values stay, so that a reset prints no change by itself.
void i2cpoll_reset(std::vector<i2cpoll_entry> &entries, timespec *start)
{
    for (i2cpoll_entry &e : entries) {
        std::fill(e.high.begin(), e.high.end(), std::array<uint32_t, 8>{});
        e.polls = 0;
        e.failures = 0;
        e.cmd.flags = i2c_flags & ~I2C_F_WRITE;
        e.cmd.target = i2c_target;
        e.cmd.data = e.xfer.data();
    }
    clock_monotonic(start);
}

double i2cpoll_percent(uint32_t part, uint32_t whole)
{
    return whole ? 100.0 * part / whole : 0.0;
}

void i2cpoll_report(const std::vector<i2cpoll_entry> &entries, const timespec &start)
{
    timespec now;
    clock_monotonic(&now);
    long double ns = static_cast<long double>(now.tv_sec - start.tv_sec) * 1e9L + (now.tv_nsec - start.tv_nsec);
    char took[32];
    printf("running for %s, did %d polls (%u millisecond delay between each poll)\n", how_long(ns, took, sizeof took),
           entries.empty() ? 0 : static_cast<int>(entries[0].polls), i2cpoll_delay_ms);
    for (const i2cpoll_entry &e : entries) {
        int polls = static_cast<int>(e.polls);
        int failures = static_cast<int>(e.failures);
        int bytes = static_cast<int>(e.cmd.len);
        printf("for %x/%x: (%d byte%s)\n", e.cmd.dev, static_cast<uint32_t>(e.cmd.offset), bytes,
               bytes == 1 ? "" : "s");
        for (int i = 0; i < bytes; i++) {
            printf("--  byte %d: 0x%x (%d) mask %x\n", i, e.cur[i], e.cur[i], e.mask[i]);
            for (int bit = 0; bit < 8; bit++) {
                uint32_t high = e.high[i][bit];
                uint32_t low = e.polls - high;
                printf(" bit %2d time_high: %13d (%6.2f%%) time_low: %13d (%6.2f%%) total %'d failures: %'d\n", bit,
                       static_cast<int>(high), i2cpoll_percent(high, e.polls), static_cast<int>(low),
                       i2cpoll_percent(low, e.polls), polls, failures);
            }
        }
        printf("total %'d failures: %'d\n\n", polls, failures);
    }
}

// One pass over every entry: false when the run is to stop.
bool i2cpoll_pass(std::vector<i2cpoll_entry> &entries)
{
    for (i2cpoll_entry &e : entries) {
        uint32_t dev = e.cmd.dev;
        uint32_t offset = static_cast<uint32_t>(e.cmd.offset);
        int moved = i2c_access(&e.cmd);
        if (moved < static_cast<int>(e.cmd.len)) {
            e.failures++;
            if (!(e.failbits & I2CPOLL_FAIL_OK)) {
                printf("i2c error for %x/%x %d\n", dev, offset, static_cast<int>(e.polls));
                printf("i2c problem, aborting\n");
                return false;
            }
        } else {
            if (e.failbits & I2CPOLL_MUST_FAIL) {
                printf("i2c should have failed for %x/%x %d\n", dev, offset, static_cast<int>(e.polls));
                printf("i2c problem, aborting\n");
                return false;
            }
            e.cur = e.xfer;
        }
        e.polls++;
        for (size_t i = 0; i < e.cur.size(); i++)
            for (int bit = 0; bit < 8; bit++)
                if (e.cur[i] >> bit & 1)
                    e.high[i][bit]++;
        for (size_t i = 0; i < e.cur.size(); i++) {
            if ((e.cur[i] ^ e.last[i]) & e.mask[i]) {
                printf("%x/%x %d(%d)+%d: %x\n", dev, offset, static_cast<int>(i), static_cast<int>(e.polls),
                       static_cast<int>(e.failures), e.cur[i]);
                e.last[i] = e.cur[i];
            }
        }
    }
    return true;
}

// Answers the keys waiting on standard input: true after a 'q'.
bool i2cpoll_keys(std::vector<i2cpoll_entry> &entries, timespec *start)
{
    bool quit = false;
    pollfd in = {STDIN_FILENO, POLLIN, 0};
    char c;
    while (poll(&in, 1, 0) > 0 && (in.revents & POLLIN) && read(STDIN_FILENO, &c, 1) == 1) {
        if (c == 'q')
            quit = true;
        else if (c == 'r')
            i2cpoll_reset(entries, start);
        else if (c == 'p')
            i2cpoll_report(entries, *start);
    }
    return quit;
}

// The pause after a pass, waited out whole on the clock seam: true when the
// run is to end ('q' or an interrupt).
bool i2cpoll_pause(std::vector<i2cpoll_entry> &entries, timespec *start)
{
    int64_t begin = clock_monotonic_ms();
    bool quit = false;
    for (;;) {
        quit = i2cpoll_keys(entries, start) || quit;
        if (rigsh_stopped())
            return true;
        int64_t left = static_cast<int64_t>(i2cpoll_delay_ms) - (clock_monotonic_ms() - begin);
        if (left <= 0)
            return quit;
        clock_sleep_ms(static_cast<unsigned>(std::min<int64_t>(left, I2CPOLL_SLICE_MS)));
    }
}

void i2cpoll_run(std::vector<i2cpoll_entry> &entries)
{
    printf("[q]uit [r]eset stats [p]rint current stats\n");
    timespec start;
    i2cpoll_reset(entries, &start);
    rigsh_stop_begin();
    for (uint32_t pass = 1;; pass++) {
        if (!i2cpoll_pass(entries))
            break;
        if (i2cpoll_loops && pass >= i2cpoll_loops)
            break;
        if (i2cpoll_pause(entries, &start))
            break;
    }
    rigsh_stop_end();
    i2cpoll_report(entries, start);
}

void i2cpoll_usage(void)
{
    printf("i2cpoll <devid:offset:mask:failbits> ...\n");
    printf("failbits - bitmask of:\n");
    printf("    %d - i2c failure OK (don't stop)\n", I2CPOLL_FAIL_OK);
    printf("    %d - i2c access MUST FAIL (stop if it does not fail)\n", I2CPOLL_MUST_FAIL);
}

}  // namespace

int i2cpoll_cmd(int argc, char **argv)
{
    if (argc < 2) {
        i2cpoll_usage();
        return -1;
    }
    std::vector<i2cpoll_entry> entries;
    bool good = true;
    for (int i = 1; i < argc; i++)
        good = i2cpoll_parse(argv[i], &entries) && good;
    if (!good) {
        printf("bad command line, aborting\n");
        return 0;
    }
    i2cpoll_run(entries);
    return 0;
}

int i2cpoll_count_cmd(int argc, char **argv)
{
    // The usage comes with "three or more arguments": here any word after
    // the count.
    if (argc > 2) {
        printf("i2c-poll-count\n");
        printf("i2c-poll-count <number of loops or zero to run forever>\n");
        return -1;
    }
    if (argc == 2 && rigsh_number(argv[1], 0, 0, UINT32_MAX, &i2cpoll_loops) != 0) {
        printf("i2c-poll-count\n");
        printf("i2c-poll-count <number of loops or zero to run forever>\n");
        return -1;
    }
    printf("%u loops before stopping\n", i2cpoll_loops);
    return 0;
}

int i2cpoll_delay_cmd(int argc, char **argv)
{
    // The usage comes with "three or more arguments": three words after the
    // command word, one more than the delay and its suffix.
    if (argc > 3) {
        printf("i2c-poll-delay\n");
        printf("i2c-poll-delay <delay-in-milliseconds>\n");
        printf("i2c-poll-delay <delay-in-seconds> s\n");
        return -1;
    }
    if (argc >= 2) {
        uint32_t asked = 0;
        if (rigsh_number(argv[1], 0, 0, UINT32_MAX, &asked) != 0) {
            printf("i2c-poll-delay\n");
            printf("i2c-poll-delay <delay-in-milliseconds>\n");
            printf("i2c-poll-delay <delay-in-seconds> s\n");
            return -1;
        }
        uint64_t delay = asked;
        if (argc == 3) {
            if (strcasecmp(argv[2], "s") != 0) {
                printf("unknown suffix %s\n", argv[2]);
                return 0;
            }
            delay *= 1000;
        }
        i2cpoll_delay_ms = static_cast<uint32_t>(std::min<uint64_t>(delay, UINT32_MAX));
    }
    printf("%u milliseconds between i2c polls\n", i2cpoll_delay_ms);
    return 0;
}
