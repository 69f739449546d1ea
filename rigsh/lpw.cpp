// The lpw group: raw pages of the module FPGA's window, and the two QSFP
// cages behind its QSFP master, read and written directly or through the
// copies the FPGA keeps in its cache pages.
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "rigsh/i2c.h"
#include "rigsh/pem.h"
#include "rigsh/rigsh.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int LPW_PEM = 0x00, LPW_PAGE = 0x05;
constexpr uint32_t LPW_PAGE_MAX = 0xFF, LPW_ADDRESS_MAX = 0xFF;
constexpr uint32_t LPW_PAGE_SIZE = 256;

// The QSFP master, in window page 0x12; its data lies in page 0.
constexpr uint8_t LPW_QSFP_PAGE = 0x12, LPW_DATA_PAGE = 0;
constexpr int LPW_SELECT = 0xCC, LPW_DEVICE = 0xCD, LPW_ADDRESS = 0xCE, LPW_SIZE = 0xCF, LPW_CONTROL = 0xD0;
constexpr uint8_t LPW_DEV_WRITE = 0xA0, LPW_DEV_READ = 0xA1;
constexpr uint8_t LPW_REQUEST = 0x5E, LPW_GO = 0x5F, LPW_GIVE_UP = 0x1E, LPW_RELEASE = 0;
constexpr uint8_t LPW_GRANT = 0x80;
constexpr uint8_t LPW_DROPPED_MAX = 0x3F;  // neither grant nor pending: the request was dropped
constexpr int LPW_GRANT_READS = 50;
constexpr unsigned LPW_GRANT_MS = 100;
constexpr uint32_t LPW_QSFP_LEN = 0x80, LPW_QSFP_LEN_MAX = 0x100;
constexpr uint8_t LPW_CACHE_PAGE = 0x80;
constexpr uint32_t LPW_CACHE_DEV = PEM_DEV + 1;  // the cache pages lie in the upper half

// The cage memory (lower byte 0x7F selects the upper page; upper page 3
// byte 0xF0 holds the squelch-disable bits) and the cages' settling time.
constexpr unsigned LPW_SQUELCH_MS = 100;

struct lpw_scope {
    lpw_scope() { rigsh_stop_begin(); }
    ~lpw_scope() { rigsh_stop_end(); }
};

void lpw_trace(const char *text)
{
    if (debug_print)
        printf("%s\n", text);
}

// A byte of the open window page; pem_wr_byte leaves its line open.
int lpw_put(int offset, uint8_t value, int upper)
{
    int rc = pem_wr_byte(offset, value, upper);
    if (debug_print || rc)
        printf("\n");
    return rc;
}

int lpw_page_r_usage(const char *cmd)
{
    printf("usage: %s devid page address len(optional) -d(optional)\n", cmd);
    printf("[when -d is typed, address and len are read as decimal]\n");
    printf("ALL VALUES ARE IN HEX except address is decimal if -d is specified\n");
    return -1;
}

int lpw_page_w_usage(const char *cmd)
{
    printf("usage: %s devid page address data -d(optional for decimal address) \n", cmd);
    printf("ALL VALUES ARE IN HEX except address is decimal if -d is specified\n");
    return -1;
}

bool lpw_decimal_flag(const char *arg)
{
    return strcmp(arg, "-d") == 0;
}

int lpw_page_r(int argc, char **argv)
{
    int args = argc - 1;
    if (args < 3 || args > 5)
        return lpw_page_r_usage(argv[0]);
    uint32_t devid = rigsh_strtoul(argv[1], 16) & 0xFF;
    uint32_t page = rigsh_strtoul(argv[2], 16);
    bool decimal = args >= 4 && lpw_decimal_flag(argv[args]);
    uint32_t address = rigsh_strtoul(argv[3], decimal ? 10 : 16);
    uint32_t len = 1;
    if (args == 5)
        len = rigsh_strtoul(argv[4], decimal ? 10 : 16);
    else if (args == 4 && !decimal)
        len = rigsh_strtoul(argv[4], 16);
    if (len == 0 || len > LPW_PAGE_SIZE) {
        printf("invalid length %x (0 < len < 101)\n", len);
        return -1;
    }
    // Register 5 and the window offset are one byte each.
    if (page > LPW_PAGE_MAX || address > LPW_ADDRESS_MAX)
        return lpw_page_r_usage(argv[0]);

    uint8_t buf[LPW_PAGE_SIZE] = {};
    lpw_trace("## enable pem");
    i2cw_byte(devid, LPW_PEM, 1);
    if (debug_print)
        printf("## Page %x\n", page);
    i2cw_byte(devid, LPW_PAGE, static_cast<uint8_t>(page));
    pem_rd(static_cast<int>(address), buf, len, static_cast<int>(page >> 7));
    lpw_trace("## disable pem");
    i2cw_byte(devid, LPW_PEM, 0);
    hexdump(nullptr, "read", address, buf, static_cast<int>(len));
    return 0;
}

int lpw_page_w(int argc, char **argv)
{
    int args = argc - 1;
    if (args < 4 || args > 5)
        return lpw_page_w_usage(argv[0]);
    uint32_t devid = rigsh_strtoul(argv[1], 16) & 0xFF;
    uint32_t page = rigsh_strtoul(argv[2], 16);
    bool decimal = args == 5 && lpw_decimal_flag(argv[5]);
    uint32_t address = rigsh_strtoul(argv[3], decimal ? 10 : 16);
    auto data = static_cast<uint8_t>(rigsh_strtoul(argv[4], 16));
    if (page > LPW_PAGE_MAX || address > LPW_ADDRESS_MAX)
        return lpw_page_w_usage(argv[0]);

    lpw_trace("## enable pem");
    i2cw_byte(devid, LPW_PEM, 1);
    if (debug_print)
        printf("## Page %x\n", page);
    i2cw_byte(devid, LPW_PAGE, static_cast<uint8_t>(page));
    lpw_put(static_cast<int>(address), data, static_cast<int>(page >> 7));
    lpw_trace("## disable pem");
    i2cw_byte(devid, LPW_PEM, 0);
    return 0;
}

// ---- the QSFP cages -------------------------------------------------------------------

// What a QSFP command was asked.
struct lpw_qsfp {
    uint32_t devid;
    uint32_t port;
    uint32_t address;
    uint32_t value;  // len of the reads, data of the writes
    bool up;
};

// The up commands are told by the eighth character of their word.
bool lpw_is_up(const char *word)
{
    return strlen(word) > 7 && word[7] == 'u';
}

uint8_t lpw_cage_select(const lpw_qsfp &q)
{
    return static_cast<uint8_t>((q.port == 1 ? 2 : 0) + (q.up ? 1 : 0));
}

int lpw_qsfp_usage(const char *cmd, const char *args)
{
    printf("usage: %s devid port address %s\n", cmd, args);
    printf("ALL VALUES ARE IN HEX\n");
    return -1;
}

// Parses "devid port address len(optional)" (reads) or "devid port address
// data" (writes): 0, or -1 after the usage or range text.
int lpw_qsfp_parse(int argc, char **argv, bool read, lpw_qsfp *q)
{
    const char *args = read ? "len(optional)" : "data";
    if (read ? argc < 4 || argc > 5 : argc != 5)
        return lpw_qsfp_usage(argv[0], args);
    q->devid = rigsh_strtoul(argv[1], 16) & 0xFF;
    q->port = rigsh_strtoul(argv[2], 16);
    q->address = rigsh_strtoul(argv[3], 16);
    q->up = lpw_is_up(argv[0]);
    if (q->port != 1 && q->port != 2) {
        printf("Invalid port number\nusage: %s devid port (1-2) address\n", argv[0]);
        return -1;
    }
    if (read) {
        q->value = argc > 4 ? rigsh_strtoul(argv[4], 16) : LPW_QSFP_LEN;
        if (q->value == 0 || q->value > LPW_QSFP_LEN_MAX) {
            printf("Invalid length %x (1-0x100)\n", q->value);
            return -1;
        }
    } else {
        q->value = rigsh_strtoul(argv[4], 16) & 0xFF;
    }
    // The master's address register and the window offset are one byte.
    if (q->address > LPW_ADDRESS_MAX)
        return lpw_qsfp_usage(argv[0], args);
    return 0;
}

// Opens the window on the master's page and programs the master.
void lpw_qsfp_program(const lpw_qsfp &q, uint8_t device, uint32_t size)
{
    lpw_trace("## enable pem");
    i2cw_byte(q.devid, LPW_PEM, 1);
    lpw_trace("## select QSFP ");
    i2cw_byte(q.devid, LPW_PAGE, LPW_QSFP_PAGE);
    lpw_trace("## SFP select ");
    lpw_put(LPW_SELECT, lpw_cage_select(q), 0);
    lpw_trace("## master device ID ");
    lpw_put(LPW_DEVICE, device, 0);
    lpw_trace("## address ");
    lpw_put(LPW_ADDRESS, static_cast<uint8_t>(q.address), 0);
    lpw_trace("## master size ");
    lpw_put(LPW_SIZE, static_cast<uint8_t>(size & 0xFF), 0);
}

// After the request: 0 once granted; -1 after the last read without a
// grant, with the request given up and the window left open on page 0x12.
int lpw_qsfp_grant(void)
{
    for (int reads = 1;; reads++) {
        clock_sleep_ms(LPW_GRANT_MS);
        uint8_t status = 0;
        pem_rd_byte(LPW_CONTROL, &status, 0);
        if (status & LPW_GRANT)
            return 0;
        if (reads >= LPW_GRANT_READS || rigsh_stopped())
            break;
        if (status <= LPW_DROPPED_MAX)
            lpw_put(LPW_CONTROL, LPW_REQUEST, 0);
    }
    lpw_trace("## BUS request not granted");
    lpw_put(LPW_CONTROL, LPW_GIVE_UP, 0);
    return -1;
}

// A busy wait gave up: the master is released and the window closed.
int lpw_qsfp_give_up(const lpw_qsfp &q)
{
    lpw_put(LPW_CONTROL, LPW_RELEASE, 0);
    i2cw_byte(q.devid, LPW_PEM, 0);
    return -1;
}

void lpw_qsfp_release(const lpw_qsfp &q)
{
    lpw_trace("## release BUS request");
    i2cw_byte(q.devid, LPW_PAGE, LPW_QSFP_PAGE);
    lpw_put(LPW_CONTROL, LPW_RELEASE, 0);
    lpw_trace("## disable pem");
    i2cw_byte(q.devid, LPW_PEM, 0);
}

// The request-and-GO cycle, once the master's page is selected.
int lpw_qsfp_go(const lpw_qsfp &q)
{
    lpw_trace("## got BUS grant!");
    if (pem_wait_not_busy(LPW_CONTROL) < 0)
        return lpw_qsfp_give_up(q);
    lpw_trace("## BUS request and Go");
    lpw_put(LPW_CONTROL, LPW_GO, 0);
    if (pem_wait_not_busy(LPW_CONTROL) < 0)
        return lpw_qsfp_give_up(q);
    return 0;
}

int lpw_qsfp_r_run(int argc, char **argv)
{
    lpw_qsfp q{};
    if (lpw_qsfp_parse(argc, argv, true, &q))
        return -1;
    uint32_t len = q.value;
    spi_cmd cmd = {.chip = PEM_DEV, .flags = 0, .address = q.address, .len = len, .data = nullptr};
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[len]());
    cmd.data = buffer.get();
    SB_ASSERT_SRC("lpw.cpp", cmd.data);

    lpw_qsfp_program(q, LPW_DEV_READ, len);
    lpw_trace("## BUS request");
    lpw_put(LPW_CONTROL, LPW_REQUEST, 0);
    if (lpw_qsfp_grant() < 0)
        return -1;
    if (lpw_qsfp_go(q) < 0)
        return -1;
    lpw_trace("## pmem 0 and read data ");
    i2cw_byte(q.devid, LPW_PAGE, LPW_DATA_PAGE);
    read_result(q.devid, &cmd);
    hexdump(nullptr, "read", q.address, cmd.data, static_cast<int>(len));
    // Page 0 is the master's buffer: it is left clear for the next transfer.
    if (debug_print)
        printf("## Clear data in %x\n", PEM_DEV);
    memset(cmd.data, 0, len);
    cmd.flags = SPI_F_WRITE;
    write_data(q.devid, &cmd);
    lpw_qsfp_release(q);
    return 0;
}

int lpw_qsfp_w_run(int argc, char **argv)
{
    lpw_qsfp q{};
    if (lpw_qsfp_parse(argc, argv, false, &q))
        return -1;
    uint8_t data = static_cast<uint8_t>(q.value);
    spi_cmd cmd = {.chip = PEM_DEV, .flags = SPI_F_WRITE, .address = q.address, .len = 1, .data = &data};

    lpw_qsfp_program(q, LPW_DEV_WRITE, 1);
    lpw_trace("## pmem 0 and write data ");
    i2cw_byte(q.devid, LPW_PAGE, LPW_DATA_PAGE);
    write_data(q.devid, &cmd);
    i2cw_byte(q.devid, LPW_PAGE, LPW_QSFP_PAGE);
    if (pem_wait_not_busy(LPW_CONTROL) < 0)
        return lpw_qsfp_give_up(q);
    lpw_trace("## BUS request");
    lpw_put(LPW_CONTROL, LPW_REQUEST, 0);
    if (lpw_qsfp_grant() < 0)
        return -1;
    if (lpw_qsfp_go(q) < 0)
        return -1;
    if (debug_print)
        printf("## Clear data in %x\n", PEM_DEV);
    i2cw_byte(q.devid, LPW_PAGE, LPW_DATA_PAGE);
    data = 0;
    write_data(q.devid, &cmd);
    lpw_qsfp_release(q);
    return 0;
}

int lpw_qsfp_r(int argc, char **argv)
{
    lpw_scope stop;
    return lpw_qsfp_r_run(argc, argv);
}

int lpw_qsfp_w(int argc, char **argv)
{
    lpw_scope stop;
    return lpw_qsfp_w_run(argc, argv);
}

int lpw_qsfp_r_cache(int argc, char **argv)
{
    lpw_qsfp q{};
    if (lpw_qsfp_parse(argc, argv, true, &q))
        return -1;
    uint32_t len = q.value;
    spi_cmd cmd = {.chip = LPW_CACHE_DEV, .flags = 0, .address = q.address, .len = len, .data = nullptr};
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[len]());
    cmd.data = buffer.get();
    SB_ASSERT_SRC("lpw.cpp", cmd.data);

    lpw_trace("## enable pem");
    i2cw_byte(q.devid, LPW_PEM, 1);
    lpw_trace("## select QSFP ");
    i2cw_byte(q.devid, LPW_PAGE, static_cast<uint8_t>(LPW_CACHE_PAGE + lpw_cage_select(q)));
    read_result(q.devid, &cmd);
    hexdump(nullptr, "read", q.address, cmd.data, static_cast<int>(len));
    if (debug_print)
        printf("## Clear data in %x\n", LPW_CACHE_DEV);
    memset(cmd.data, 0, len);
    cmd.flags = SPI_F_WRITE;
    write_data(q.devid, &cmd);
    lpw_trace("## disable pem");
    i2cw_byte(q.devid, LPW_PEM, 0);
    return 0;
}

int lpw_squelch_usage(const char *cmd, const char *first)
{
    printf(first, cmd);
    printf("devid: 20-2f\n");
    printf("port: 1 or 2\n");
    printf("action: on|off|rd\n");
    return -1;
}

int lpw_qsfp_squelch(int argc, char **argv)
{
    if (argc != 4)
        return lpw_squelch_usage(argv[0], "usage: %s devid port action\n");
    uint32_t port = rigsh_strtoul(argv[2], 16);
    if (port != 1 && port != 2) {
        printf("Invalid port number %s\n", argv[2]);
        return lpw_squelch_usage(argv[0], "usage: %s devid port state\n");
    }
    const char *action = argv[3];
    bool on = strcmp(action, "on") == 0, off = strcmp(action, "off") == 0, rd = strcmp(action, "rd") == 0;
    if (!on && !off && !rd) {
        printf("Invalid state %s\n", action);
        return lpw_squelch_usage(argv[0], "usage: %s devid port state\n");
    }
    lpw_scope stop;

    char w_low[] = "qsfp_w_low", w_up[] = "qsfp_w_up", r_up[] = "qsfp_r_up";
    char select_reg[] = "7f", page3[] = "03", page0[] = "00", squelch_reg[] = "f0";
    char squelch_on[] = "00", squelch_off[] = "ff", one[] = "1";
    char *select3[] = {w_low, argv[1], argv[2], select_reg, page3, nullptr};
    if (lpw_qsfp_w_run(5, select3) < 0)
        return -1;
    clock_sleep_ms(LPW_SQUELCH_MS);
    if (rd) {
        char *read[] = {r_up, argv[1], argv[2], squelch_reg, one, nullptr};
        lpw_qsfp_r_run(5, read);
    } else {
        char *write[] = {w_up, argv[1], argv[2], squelch_reg, on ? squelch_on : squelch_off, nullptr};
        lpw_qsfp_w_run(5, write);
    }
    clock_sleep_ms(LPW_SQUELCH_MS);
    char *select0[] = {w_low, argv[1], argv[2], select_reg, page0, nullptr};
    lpw_qsfp_w_run(5, select0);
    clock_sleep_ms(LPW_SQUELCH_MS);
    return 0;
}

const rigsh_cmd lpw_cmds[] = {
    {"page-r", lpw_page_r},
    {"page-w", lpw_page_w},
    {"qsfp-r-low", lpw_qsfp_r},
    {"qsfp-r-up", lpw_qsfp_r},
    {"qsfp-r-low-cache", lpw_qsfp_r_cache},
    {"qsfp-r-up-cache", lpw_qsfp_r_cache},
    {"qsfp-w-low", lpw_qsfp_w},
    {"qsfp-w-up", lpw_qsfp_w},
    {"qsfp-squelch", lpw_qsfp_squelch},
};

}  // namespace

void rigsh_add_lpw_cmds(void)
{
    rigsh_register(lpw_cmds, sizeof lpw_cmds / sizeof lpw_cmds[0]);
}
