// libFuzzer target: the hjx commands with typed arguments from the input,
// against a module whose every register and window byte comes from the
// input too.  Whatever is typed and answered, a command ends with 0 or -1.
// The file argument of hjx-edc-w and hjx-edc-cmp always names the target's
// own file in the working directory, filled from the input.  The bodies the
// sub-shell hands its words to are the I2C commands' and answer 0 here.
#include "rigsh/hjx.h"
#include "rigsh/i2c.h"
#include "rigsh/icm.h"
#include "rigsh/pem.h"
#include "rigsh/rigsh.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t *hc_in = nullptr;
size_t hc_left = 0;
int64_t hc_now_ms = 0;
const rigsh_cmd *hc_rows = nullptr;
int hc_count = 0;
constexpr const char *HC_FILE = "hjx-cmds-fuzz.s";
constexpr size_t HC_MAX_ARG = 8;
constexpr size_t HC_MAX_FILE = 2000;
constexpr int HC_MAX_ARGS = 6;

uint8_t hc_byte(void)
{
    if (hc_left == 0)
        return 0;
    hc_left--;
    return *hc_in++;
}

// n answer bytes: 0 while input is left, else -1.
int hc_answer(uint8_t *data, uint32_t n)
{
    if (hc_left == 0)
        return -1;
    for (uint32_t i = 0; i < n; i++)
        data[i] = hc_byte();
    return 0;
}

}  // namespace

uint32_t i2c_target = TARGET_BACKPLANE;
uint32_t i2c_flags = 0;
int debug_print = 0;
toaster direct_toaster = {.devid = 0x20, .selector = 0, .access = nullptr};

int i2cr_byte(uint32_t, int, uint8_t *data)
{
    return hc_answer(data, 1);
}

int i2cw_byte(uint32_t, int, uint8_t)
{
    return hc_left == 0 ? -1 : 0;
}

int read_result(uint32_t, spi_cmd *cmd)
{
    return hc_answer(cmd->data, cmd->len);
}

int write_data(uint32_t, spi_cmd *cmd)
{
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < cmd->len; i++)
        sum = static_cast<uint8_t>(sum + cmd->data[i]);
    return hc_left == 0 ? -1 : 0;
}

int pem_grant_wait(const char *who, uint32_t devid, int reg, uint8_t grant)
{
    for (int reads = 0; reads < PEM_WAIT_READS; reads++) {
        uint8_t status = 0;
        if (i2cr_byte(devid, reg, &status))
            return -1;
        if (status & grant)
            return 0;
    }
    printf("%s: giving up\n", who);
    return -1;
}

int icm_access(const icm_dev *, uint32_t, uint8_t, i2c_cmd *cmd)
{
    return hc_answer(cmd->data, cmd->len) ? -1 : static_cast<int>(cmd->len);
}

int icm_access_eep(uint32_t, i2c_cmd *cmd)
{
    return hc_answer(cmd->data, cmd->len) ? -1 : static_cast<int>(cmd->len);
}

int the_r_cmd(toaster *, int, char **)
{
    return 0;
}
int the_w_cmd(toaster *, int, char **)
{
    return 0;
}
int the_f_cmd(toaster *, int, char **)
{
    return 0;
}
int the_devid_cmd(toaster *, int, char **)
{
    return 0;
}
int the_s_cmd(toaster *, int, char **)
{
    return 0;
}

// Every look at the clock moves it on, so that waits end.
int64_t clock_monotonic_ms(void)
{
    return hc_now_ms += 97;
}

void clock_sleep_us(unsigned us)
{
    hc_now_ms += us / 1000;
}

void rigsh_register(const rigsh_cmd *rows, int n)
{
    hc_rows = rows;
    hc_count = n;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    rigsh_add_hjx_cmds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || hc_count < 1)
        return 0;
    hc_in = data;
    hc_left = size;
    hjx_toaster = toaster{.devid = 0x50, .selector = 0, .access = hjx_icm_sfp};
    debug_print = hc_byte() & 1;
    const rigsh_cmd &cmd = hc_rows[hc_byte() % hc_count];
    std::vector<std::string> words = {cmd.name};
    int extra = hc_byte() % (HC_MAX_ARGS + 1);
    for (int i = 0; i < extra; i++) {
        size_t n = 1 + hc_byte() % HC_MAX_ARG;
        std::string w;
        for (size_t k = 0; k < n; k++) {
            char c = static_cast<char>(hc_byte());
            w += c == '\0' ? '0' : c;
        }
        words.push_back(w);
    }
    const char *name = cmd.name;
    bool with_file = strcmp(name, "hjx-edc-w") == 0 || strcmp(name, "hjx-edc-cmp") == 0;
    if (with_file && words.size() > 2)
        words[2] = HC_FILE;
    size_t file_len = (hc_byte() << 8 | hc_byte()) % (HC_MAX_FILE + 1);
    if (file_len > hc_left)
        file_len = hc_left;
    if (FILE *f = fopen(HC_FILE, "wb")) {
        fwrite(hc_in, 1, file_len, f);
        fclose(f);
    }
    hc_in += file_len;
    hc_left -= file_len;

    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int rc = cmd.handler(static_cast<int>(words.size()), argv.data());
    if (rc != 0 && rc != -1)
        abort();
    return 0;
}
