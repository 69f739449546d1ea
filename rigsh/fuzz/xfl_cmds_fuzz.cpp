// libFuzzer target: the xfl-* commands with typed arguments from the input,
// against a loader whose every answer comes from the input too.  Whatever
// is typed and answered, a command ends (abandoned or not) with 0, or -1 for
// xfl-protect.  File arguments always name the target's own file in the
// working directory, filled from the input; xfl-test, which runs until the
// operator stops it, is left out.
#include "rigsh/rigsh.h"
#include "rigsh/xfl.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t *xc_in = nullptr;
size_t xc_left = 0;
int64_t xc_now_ms = 0;
const rigsh_cmd *xc_rows = nullptr;
int xc_count = 0;
constexpr const char *XC_FILE = "xfl-cmds-fuzz.bin";
constexpr size_t XC_MAX_ARG = 6;  // typed numbers stay below a megabyte
constexpr size_t XC_MAX_FILE = 600;

uint8_t xc_byte(void)
{
    if (xc_left == 0)
        return 0;
    xc_left--;
    return *xc_in++;
}

}  // namespace

// The bus: reads take the next input bytes (a short read at the end), writes
// succeed while input is left.
int i2c_read(uint32_t, int32_t, uint8_t *data, uint32_t len)
{
    if (xc_left == 0)
        return -1;
    uint32_t n = len < xc_left ? len : static_cast<uint32_t>(xc_left);
    memcpy(data, xc_in, n);
    xc_in += n;
    xc_left -= n;
    return static_cast<int>(n);
}

int i2c_write(uint32_t, int32_t, uint8_t *, uint32_t len)
{
    return xc_left == 0 ? -1 : static_cast<int>(len);
}

// Every look at the clock moves it on, so that waits end.
int64_t clock_monotonic_ms(void)
{
    return xc_now_ms += 97;
}

void clock_monotonic(struct timespec *ts)
{
    int64_t ms = clock_monotonic_ms();
    ts->tv_sec = static_cast<time_t>(ms / 1000);
    ts->tv_nsec = static_cast<long>(ms % 1000) * 1000000;
}

void clock_time_of_day(struct timespec *ts)
{
    ts->tv_sec = 1700000000;
    ts->tv_nsec = 0;
}

void clock_sleep_ms(unsigned ms)
{
    xc_now_ms += ms;
}

char *how_long(long double ns, char *buf, size_t size)
{
    snprintf(buf, size, "%.2Lfns", ns);
    return buf;
}

void rigsh_register(const rigsh_cmd *rows, int n)
{
    xc_rows = rows;
    xc_count = n;
}

// The handlers are run directly, without the shell's check of their words.
void rigsh_add_bounds(const rigsh_bound_row *, int) {}

void rigsh_stop_begin(void) {}
int rigsh_stopped(void)
{
    return 0;
}
void rigsh_stop_end(void) {}
void rigsh_stop_clear(void) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    rigsh_add_xfl_cmds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || xc_count < 16)
        return 0;
    xc_in = data;
    xc_left = size;
    const rigsh_cmd &cmd = xc_rows[xc_byte() % (xc_count - 1)];  // the last row is xfl-test
    std::vector<std::string> words = {cmd.name, std::to_string(xc_byte() % 18)};
    int extra = xc_byte() % 4;
    for (int i = 0; i < extra; i++) {
        size_t n = xc_byte() % (XC_MAX_ARG + 1);
        std::string w;
        for (size_t k = 0; k < n; k++) {
            char c = static_cast<char>(xc_byte());
            w += c == '\0' ? '0' : c;
        }
        words.push_back(w);
    }
    // File arguments: always the target's own file.
    const char *name = cmd.name;
    size_t file_at = strcmp(name, "xfl-prog") == 0 ? 2 : strcmp(name, "xfl-write-file") == 0 ? 3
                   : strcmp(name, "xfl-read") == 0 ? 4 : 0;
    if (file_at && words.size() > file_at)
        words[file_at] = XC_FILE;
    size_t file_len = xc_byte() % (XC_MAX_FILE + 1);
    if (file_len > xc_left)
        file_len = xc_left;
    if (FILE *f = fopen(XC_FILE, "wb")) {
        fwrite(xc_in, 1, file_len, f);
        fclose(f);
    }
    xc_in += file_len;
    xc_left -= file_len;

    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int rc = cmd.handler(static_cast<int>(words.size()), argv.data());
    if (rc != 0 && !(rc == -1 && strcmp(name, "xfl-protect") == 0))
        abort();
    return 0;
}
