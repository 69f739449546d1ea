// libFuzzer target: the altera-* commands with typed arguments from the
// input, against a module whose every answer (registers, PEM window, flash
// pages) comes from the input too.  Each run detects first, then runs one
// or two commands; whatever is typed and answered, a command ends with 0 or
// -1.  File arguments always name the target's own file in the working
// directory, filled from the input (a raw image or a package); altera-test,
// which runs until the module fails, is left out.
#include "rigsh/altera.h"
#include "rigsh/rigsh.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "libtagtree/tagtree.h"
#include "sbtd/firmware/loader-altera.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t *ac_in = nullptr;
size_t ac_left = 0;
int64_t ac_now_ms = 0;
const rigsh_cmd *ac_rows = nullptr;
int ac_count = 0;
altera_loader ac_initial;
constexpr const char *AC_BIN = "altera-cmds-fuzz.bin";
constexpr const char *AC_REV = "altera-cmds-fuzz.rev";
constexpr size_t AC_MAX_ARG = 8;
constexpr size_t AC_MAX_FILE = 2048;
constexpr const char *AC_PROG_WORDS[] = {"compare", "write", "wo", "info", "-1"};

uint8_t ac_byte(void)
{
    if (ac_left == 0)
        return 0;
    ac_left--;
    return *ac_in++;
}

std::string ac_word(void)
{
    size_t n = ac_byte() % (AC_MAX_ARG + 1);
    std::string w;
    for (size_t k = 0; k < n; k++) {
        char c = static_cast<char>(ac_byte());
        w += c == '\0' ? '0' : c;
    }
    return w;
}

const rigsh_cmd *ac_find(const char *name)
{
    for (int i = 0; i < ac_count; i++)
        if (strcmp(ac_rows[i].name, name) == 0)
            return &ac_rows[i];
    return nullptr;
}

void ac_run(const rigsh_cmd &cmd, std::vector<std::string> words)
{
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int rc = cmd.handler(static_cast<int>(words.size()), argv.data());
    if (rc != 0 && rc != -1)
        abort();
}

// The file a command names, filled from the input.
void ac_file(const char *path)
{
    size_t len = (ac_byte() << 8 | ac_byte()) % (AC_MAX_FILE + 1);
    if (len > ac_left)
        len = ac_left;
    if (FILE *f = fopen(path, "wb")) {
        fwrite(ac_in, 1, len, f);
        fclose(f);
    }
    ac_in += len;
    ac_left -= len;
}

}  // namespace

// The bus: reads take the next input bytes (a short read at the end), writes
// succeed while input is left.
int i2c_read(uint32_t, int32_t, uint8_t *data, uint32_t len)
{
    if (ac_left == 0)
        return -1;
    uint32_t n = len < ac_left ? len : static_cast<uint32_t>(ac_left);
    memcpy(data, ac_in, n);
    ac_in += n;
    ac_left -= n;
    return static_cast<int>(n);
}

int i2c_write(uint32_t, int32_t, uint8_t *, uint32_t len)
{
    return ac_left == 0 ? -1 : static_cast<int>(len);
}

int i2c_access(i2c_cmd *cmd)
{
    if (cmd->flags & I2C_F_WRITE)
        return i2c_write(cmd->dev, cmd->offset, cmd->data, cmd->len);
    return i2c_read(cmd->dev, cmd->offset, cmd->data, cmd->len);
}

// Every look at the clock moves it on, so that waits end.
int64_t clock_monotonic_ms(void)
{
    return ac_now_ms += 97;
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
    ac_now_ms += ms;
}

void clock_sleep_us(unsigned us)
{
    ac_now_ms += us / 1000;
}

void clock_sleep(unsigned seconds)
{
    ac_now_ms += 1000 * static_cast<int64_t>(seconds);
}

char *how_long(long double ns, char *buf, size_t size)
{
    snprintf(buf, size, "%.2Lfns", ns);
    return buf;
}

long GetSysUpTimeInt(void)
{
    return static_cast<long>(ac_now_ms / 10);
}

// The schema's rows start zeroed; no status has a name here.
void init_row(uint32_t, void *, int) {}
const char *convert_enum(uint32_t, uint32_t, int)
{
    return nullptr;
}

void rigsh_register(const rigsh_cmd *rows, int n)
{
    ac_rows = rows;
    ac_count = n;
}

// The handlers are run directly, without the shell's check of their words.
void rigsh_add_bounds(const rigsh_bound_row *, int) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    ac_initial = rigsh_altera;
    rigsh_add_altera_cmds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || ac_count != 20)
        return 0;
    ac_in = data;
    ac_left = size;
    altera_abort_download(&rigsh_altera);
    free(rigsh_altera.flash_info.cache);
    rigsh_altera = ac_initial;
    rigsh_altera.verbose = ac_byte() & 1;
    rigsh_altera.debug = ac_byte() & 1;
    ac_run(*ac_find("altera-detect"), {"altera-detect", "2"});
    int commands = 1 + ac_byte() % 2;
    for (int c = 0; c < commands && ac_left; c++) {
        const rigsh_cmd &cmd = ac_rows[ac_byte() % ac_count];
        if (strcmp(cmd.name, "altera-test") == 0)
            continue;
        std::vector<std::string> words = {cmd.name};
        if (strcmp(cmd.name, "altera-prog") == 0) {
            const char *mode = AC_PROG_WORDS[ac_byte() % 5];
            const char *file = ac_byte() & 1 ? AC_REV : AC_BIN;
            ac_file(file);
            if (strcmp(mode, "-1") == 0)
                words.insert(words.end(), {"-1", file, "-a", std::to_string(ac_byte() % 5), "1"});
            else
                words.insert(words.end(), {mode, file, std::to_string(static_cast<int>(ac_byte() % 6) - 1)});
        } else {
            int extra = ac_byte() % 5;
            for (int i = 0; i < extra; i++)
                words.push_back(ac_word());
            if (strcmp(cmd.name, "altera-write-flash") == 0 && words.size() > 1) {
                words[1] = AC_BIN;
                ac_file(AC_BIN);
            }
            if (strcmp(cmd.name, "altera-read-flash") == 0 && words.size() > 1 && words[1] != "-")
                words[1] = AC_BIN;
        }
        ac_run(cmd, words);
    }
    return 0;
}
