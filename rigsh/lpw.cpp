// The lpw group: raw pages of the module FPGA's window, the two QSFP cages
// behind its QSFP master, read and written directly or through the copies
// the FPGA keeps in its cache pages, and the two EDCs: their registers
// through the EDC register master and their firmware EEPROMs, programmed
// and checked from S-record images, through the EDC EEPROM master.
#include "rigsh/lpw.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "rigsh/i2c.h"
#include "rigsh/pem.h"
#include "rigsh/rigsh.h"
#include "rigsh/srec.h"

#include <algorithm>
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

// The device id and the page every window command leads with.
bool lpw_lead_args(char **argv, uint32_t *devid, uint32_t *page)
{
    return rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, devid) == 0 &&
           rigsh_number(argv[2], 16, 0, LPW_PAGE_MAX, page) == 0;
}

int lpw_page_r(int argc, char **argv)
{
    int args = argc - 1;
    if (args < 3 || args > 5)
        return lpw_page_r_usage(argv[0]);
    bool decimal = args >= 4 && lpw_decimal_flag(argv[args]);
    int base = decimal ? 10 : 16;
    // Register 5 and the window offset are one byte each.
    uint32_t devid = 0, page = 0, address = 0, len = 1;
    if (!lpw_lead_args(argv, &devid, &page) || rigsh_number(argv[3], base, 0, LPW_ADDRESS_MAX, &address) != 0)
        return lpw_page_r_usage(argv[0]);
    if (args == 5 && !decimal)
        return lpw_page_r_usage(argv[0]);
    bool has_len = args == 5 || (args == 4 && !decimal);
    // The bytes must end inside the window.
    if (has_len && rigsh_number(argv[4], base, 1, LPW_PAGE_SIZE, &len) != 0) {
        printf("invalid length %s (0 < len < 101)\n", argv[4]);
        return -1;
    }
    // A length of its own range that runs past the window: the two words
    // together are at fault, not the length alone.
    if (address + len > LPW_PAGE_SIZE) {
        printf("%s bytes from %s run past the window's end (0x%x)\n", argv[4], argv[3], LPW_PAGE_SIZE);
        return -1;
    }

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
    bool decimal = args == 5 && lpw_decimal_flag(argv[5]);
    // A fifth word is the flag and nothing else; the data is one byte.
    uint32_t devid = 0, page = 0, address = 0, value = 0;
    if ((args == 5 && !decimal) || !lpw_lead_args(argv, &devid, &page) ||
        rigsh_number(argv[3], decimal ? 10 : 16, 0, LPW_ADDRESS_MAX, &address) != 0 ||
        rigsh_number(argv[4], 16, 0, 0xFF, &value) != 0)
        return lpw_page_w_usage(argv[0]);
    auto data = static_cast<uint8_t>(value);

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
int lpw_qsfp_parse(int argc, char **argv, bool read, bool up, lpw_qsfp *q)
{
    const char *args = read ? "len(optional)" : "data";
    if (read ? argc < 4 || argc > 5 : argc != 5)
        return lpw_qsfp_usage(argv[0], args);
    q->up = up;
    // The master's address register and the window offset are one byte.
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &q->devid) != 0 ||
        rigsh_number(argv[3], 16, 0, LPW_ADDRESS_MAX, &q->address) != 0)
        return lpw_qsfp_usage(argv[0], args);
    if (rigsh_number(argv[2], 16, 1, 2, &q->port) != 0) {
        printf("Invalid port number\nusage: %s devid port (1-2) address\n", argv[0]);
        return -1;
    }
    if (read) {
        q->value = LPW_QSFP_LEN;
        if (argc > 4 && (rigsh_number(argv[4], 16, 1, LPW_QSFP_LEN_MAX, &q->value) != 0 ||
                         q->address + q->value > LPW_QSFP_LEN_MAX)) {
            printf("Invalid length %s (1-0x100)\n", argv[4]);
            return -1;
        }
    } else if (rigsh_number(argv[4], 16, 0, 0xFF, &q->value) != 0) {
        return lpw_qsfp_usage(argv[0], args);
    }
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

int lpw_qsfp_r_run(int argc, char **argv, bool up)
{
    lpw_qsfp q{};
    if (lpw_qsfp_parse(argc, argv, true, up, &q))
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

int lpw_qsfp_w_run(int argc, char **argv, bool up)
{
    lpw_qsfp q{};
    if (lpw_qsfp_parse(argc, argv, false, up, &q))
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

// The lower and the upper memory have a handler each.
int lpw_qsfp_r_low(int argc, char **argv)
{
    lpw_scope stop;
    return lpw_qsfp_r_run(argc, argv, false);
}

int lpw_qsfp_r_up(int argc, char **argv)
{
    lpw_scope stop;
    return lpw_qsfp_r_run(argc, argv, true);
}

int lpw_qsfp_w_low(int argc, char **argv)
{
    lpw_scope stop;
    return lpw_qsfp_w_run(argc, argv, false);
}

int lpw_qsfp_w_up(int argc, char **argv)
{
    lpw_scope stop;
    return lpw_qsfp_w_run(argc, argv, true);
}

int lpw_qsfp_r_cache_run(int argc, char **argv, bool up)
{
    lpw_qsfp q{};
    if (lpw_qsfp_parse(argc, argv, true, up, &q))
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

int lpw_qsfp_r_low_cache(int argc, char **argv)
{
    return lpw_qsfp_r_cache_run(argc, argv, false);
}

int lpw_qsfp_r_up_cache(int argc, char **argv)
{
    return lpw_qsfp_r_cache_run(argc, argv, true);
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
    uint32_t devid = 0, port = 0;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &devid) != 0)
        return lpw_squelch_usage(argv[0], "usage: %s devid port action\n");
    if (rigsh_number(argv[2], 16, 1, 2, &port) != 0) {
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
    if (lpw_qsfp_w_run(5, select3, false) < 0)
        return -1;
    clock_sleep_ms(LPW_SQUELCH_MS);
    if (rd) {
        char *read[] = {r_up, argv[1], argv[2], squelch_reg, one, nullptr};
        lpw_qsfp_r_run(5, read, true);
    } else {
        char *write[] = {w_up, argv[1], argv[2], squelch_reg, on ? squelch_on : squelch_off, nullptr};
        lpw_qsfp_w_run(5, write, true);
    }
    clock_sleep_ms(LPW_SQUELCH_MS);
    char *select0[] = {w_low, argv[1], argv[2], select_reg, page0, nullptr};
    lpw_qsfp_w_run(5, select0, false);
    clock_sleep_ms(LPW_SQUELCH_MS);
    return 0;
}

// ---- the EDCs -------------------------------------------------------------------------

// EDC 1 and 2: their window pages and their EEPROMs on the EEPROM master.
constexpr uint8_t EDC_PAGE[2] = {0x10, 0x11};
constexpr uint8_t EDC_EEPROM_SELECT[2] = {0x80, 0x82};
// In the EDC's page: its EEPROM's access, left as written.
constexpr int EDC_EEPROM_CTL = 0xDE;
constexpr uint8_t EDC_EEPROM_PROTECT = 3, EDC_EEPROM_READ = 0x81, EDC_EEPROM_WRITE = 0x80;

// The EDC register master, in the EDC's page.
constexpr int EDC_ADDR_HI = 0xD9, EDC_ADDR_LO = 0xDA, EDC_BLOCK = 0xDB, EDC_LANE = 0xDC, EDC_CONTROL = 0xDD;
constexpr int EDC_READ_HI = 0xDF, EDC_READ_LO = 0xE0;
constexpr uint8_t EDC_REQUEST = 0x40, EDC_ADDRESS_CYCLE = 0x41, EDC_WRITE_CYCLE = 0x49, EDC_READ_CYCLE = 0x51;
constexpr uint8_t EDC_RELEASE = 0, EDC_GRANT = 0x80;
constexpr uint32_t EDC_REGS_MAX = 0xFF, EDC_ADDRESS_MAX = 0xFFFF, EDC_BYTE_MAX = 0xFF;
constexpr uint32_t EDC_PORT_MAX = 0x100;  // 0xDC holds port - 1

// The health registers: port 1, register block 30.
constexpr uint32_t EDC_HEALTH_PORT = 1, EDC_HEALTH_BLOCK = 30;
constexpr uint32_t EDC_ID = 0x8000, EDC_CHECKSUM = 0xFFE0, EDC_FIRMWARE = 0xFFE2;

// The EDC EEPROM master, in page 0x14; its data in the page 0xC4 names.
constexpr uint8_t EE_PAGE = 0x14;
constexpr int EE_DATA_PAGE = 0xC4, EE_SELECT = 0xCB, EE_DEVICE = 0xCC, EE_ADDR_HI = 0xCD, EE_ADDR_LO = 0xCE;
constexpr int EE_SIZE_HI = 0xCF, EE_SIZE_LO = 0xD0, EE_CONTROL = 0xD1;
constexpr uint8_t EE_READ_LOW = 0xAD, EE_WRITE_LOW = 0xAC, EE_READ_HIGH = 0xAF, EE_WRITE_HIGH = 0xAE;
constexpr uint8_t EE_CLEAR = 0x1E, EE_REQUEST = 0x40, EE_GO = 0x41, EE_RELEASE = 0, EE_GRANT = 0x80;
constexpr unsigned EE_GRANT_US = 200;
constexpr uint32_t EE_BLOCK_SIZE = 256, EE_HALF = 0x10000, EE_OFFSET_MAX = 0x1FFFF;

int edc_number_text(void)
{
    printf("Edc number can only be 1 or 2\n");
    return -1;
}

// The EDC index (0 or 1) of an edc number, or -1.
// The EDC a word names, 1 or 2: its index, or -1.
int edc_index(const char *word, int base)
{
    uint32_t edc = 0;
    return rigsh_number(word, base, 1, 2, &edc) == 0 ? static_cast<int>(edc - 1) : -1;
}

// A wait gave up: the master released, the window closed.
int edc_give_up(uint32_t devid, int control)
{
    lpw_put(control, 0, 0);
    i2cw_byte(devid, LPW_PEM, 0);
    return -1;
}

// Register cycles, steps 1-3: the window open on the EDC's page, the master
// granted and the address cycle started.  0, or -1 after giving up.
int edc_reg_open(uint32_t devid, uint32_t port, int edc, uint32_t reg, uint32_t address)
{
    lpw_trace("## enable pem");
    i2cw_byte(devid, LPW_PEM, 1);
    if (debug_print)
        printf("## Page %x\n", EDC_PAGE[edc]);
    i2cw_byte(devid, LPW_PAGE, EDC_PAGE[edc]);
    lpw_trace("## write protect EDC EEPROM ");
    lpw_put(EDC_EEPROM_CTL, EDC_EEPROM_PROTECT, 0);
    lpw_trace("## edc BUS request");
    lpw_put(EDC_CONTROL, EDC_REQUEST, 0);
    if (pem_window_grant_wait("edc bus request", EDC_CONTROL, EDC_GRANT) < 0)
        return edc_give_up(devid, EDC_CONTROL);
    lpw_trace("## got edc BUS grant!");
    lpw_put(EDC_ADDR_LO, static_cast<uint8_t>(address & 0xFF), 0);
    lpw_put(EDC_ADDR_HI, static_cast<uint8_t>((address >> 8) & 0xFF), 0);
    lpw_put(EDC_BLOCK, static_cast<uint8_t>(reg), 0);
    lpw_put(EDC_LANE, static_cast<uint8_t>(port - 1), 0);
    if (pem_wait_not_busy(EDC_CONTROL) < 0)
        return edc_give_up(devid, EDC_CONTROL);
    lpw_put(EDC_CONTROL, EDC_ADDRESS_CYCLE, 0);
    return 0;
}

void edc_reg_close(uint32_t devid)
{
    lpw_trace("## release edc BUS request");
    lpw_put(EDC_CONTROL, EDC_RELEASE, 0);
    lpw_trace("## disable pem");
    i2cw_byte(devid, LPW_PEM, 0);
}

int edc_reg_usage(const char *cmd, const char *last)
{
    printf("usage: %s devid port edc(1or2) reg address %s\n", cmd, last);
    printf("ALL VALUES ARE IN HEX\n");
    return -1;
}

// What a register command was asked.
struct edc_reg_args {
    uint32_t devid, port;
    int edc;
    uint32_t reg, address, value;
};

// Parses "devid port edc reg address" and the last number (len, default
// 1, or data): 0, or -1 after the edc or usage text.
int edc_reg_parse(int argc, char **argv, bool read, edc_reg_args *a)
{
    const char *last = read ? "len(optional)" : "data";
    if (read ? argc < 6 || argc > 7 : argc != 7)
        return edc_reg_usage(argv[0], last);
    a->edc = edc_index(argv[3], 16);
    if (a->edc < 0)
        return edc_number_text();
    // Each must fit its register: lane, block, the 16-bit address, the count
    // of one byte or the 16-bit data.
    a->value = 1;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &a->devid) != 0 ||
        rigsh_number(argv[2], 10, 1, EDC_PORT_MAX, &a->port) != 0 ||
        rigsh_number(argv[4], 16, 0, EDC_BYTE_MAX, &a->reg) != 0 ||
        rigsh_number(argv[5], 16, 0, EDC_ADDRESS_MAX, &a->address) != 0 ||
        (argc > 6 && rigsh_number(argv[6], 16, read ? 1 : 0, read ? EDC_REGS_MAX : EDC_ADDRESS_MAX, &a->value) != 0))
        return edc_reg_usage(argv[0], last);
    return 0;
}

int lpw_edc_reg_r(int argc, char **argv)
{
    edc_reg_args a{};
    if (edc_reg_parse(argc, argv, true, &a))
        return -1;
    lpw_scope stop;
    uint8_t lsb[EDC_REGS_MAX] = {}, msb[EDC_REGS_MAX] = {};
    if (edc_read_regs(a.devid, a.port, a.edc, a.reg, a.address, a.value, lsb, msb) < 0)
        return -1;
    hexdump(nullptr, "read LSB", a.address, lsb, static_cast<int>(a.value));
    hexdump(nullptr, "read MSB", a.address, msb, static_cast<int>(a.value));
    return 0;
}

int lpw_edc_reg_w(int argc, char **argv)
{
    edc_reg_args a{};
    if (edc_reg_parse(argc, argv, false, &a))
        return -1;
    lpw_scope stop;
    if (edc_reg_open(a.devid, a.port, a.edc, a.reg, a.address) < 0)
        return -1;
    if (pem_wait_not_busy(EDC_CONTROL) < 0)
        return edc_give_up(a.devid, EDC_CONTROL);
    lpw_put(EDC_ADDR_LO, static_cast<uint8_t>(a.value & 0xFF), 0);
    lpw_put(EDC_ADDR_HI, static_cast<uint8_t>((a.value >> 8) & 0xFF), 0);
    lpw_put(EDC_CONTROL, EDC_WRITE_CYCLE, 0);
    if (pem_wait_not_busy(EDC_CONTROL) < 0)
        return edc_give_up(a.devid, EDC_CONTROL);
    edc_reg_close(a.devid);
    printf("write:\n[30x%x] %04x\n", a.address, a.value);
    return 0;
}

int lpw_edc_health(int argc, char **argv)
{
    if (argc != 3) {
        printf("usage: %s devid edc(1or2)\n", argv[0]);
        return -1;
    }
    uint32_t devid = 0;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &devid) != 0) {
        printf("usage: %s devid edc(1or2)\n", argv[0]);
        return -1;
    }
    int edc = edc_index(argv[2], 10);
    if (edc < 0)
        return edc_number_text();
    int number = edc + 1;
    lpw_scope stop;
    // The values alone, without the transfers' traces.
    int debug = debug_print;
    debug_print = 0;
    uint8_t lo[2] = {}, hi[2] = {};
    int rc = edc_read_regs(devid, EDC_HEALTH_PORT, edc, EDC_HEALTH_BLOCK, EDC_ID, 2, lo, hi);
    if (rc == 0) {
        printf("\n edc %d devid    = %2.2x %2.2x", number, hi[0], lo[0]);
        printf("\n edc %d revision = %2.2x", number, lo[1]);
        rc = edc_read_regs(devid, EDC_HEALTH_PORT, edc, EDC_HEALTH_BLOCK, EDC_CHECKSUM, 2, lo, hi);
    }
    if (rc == 0) {
        printf("\n edc %d checksum = %2.2x", number, lo[0]);
        printf("\n edc %d watchdog = %2.2x %2.2x", number, hi[1], lo[1]);
        rc = edc_read_regs(devid, EDC_HEALTH_PORT, edc, EDC_HEALTH_BLOCK, EDC_FIRMWARE, 1, lo, hi);
    }
    if (rc == 0)
        printf("\n edc %d firmware = %2.2x %2.2x\n", number, hi[0], lo[0]);
    debug_print = debug;
    return rc;
}

// ---- the EDC EEPROMs ------------------------------------------------------------------

// An EEPROM command's master, set up.
struct edc_ee {
    uint32_t devid;
    int edc;
    uint8_t data_page;
};

// Opens the window, gives the EDC's EEPROM to the master, reads the data
// page and programs the EDC, the device and the size.  0, or -1 when the
// data page cannot be read (window closed).
int edc_ee_setup(edc_ee *e, bool write, uint32_t size, bool compare)
{
    lpw_trace("## enable pem");
    i2cw_byte(e->devid, LPW_PEM, 1);
    if (debug_print)
        printf("## Page %x\n", EDC_PAGE[e->edc]);
    i2cw_byte(e->devid, LPW_PAGE, EDC_PAGE[e->edc]);
    lpw_trace(write ? "## enable EDC EEPROM " : "## Enable EDC EEPROM ");
    lpw_put(EDC_EEPROM_CTL, write ? EDC_EEPROM_WRITE : EDC_EEPROM_READ, 0);
    if (debug_print)
        printf("## Page %x\n", EE_PAGE);
    i2cw_byte(e->devid, LPW_PAGE, EE_PAGE);
    lpw_trace("## read pem_num");
    // Without it the blocks would land in whatever page was read before.
    if (pem_rd(EE_DATA_PAGE, &e->data_page, 1, 0) < 0) {
        i2cw_byte(e->devid, LPW_PEM, 0);
        return -1;
    }
    lpw_trace("## Select EDC");
    lpw_put(EE_SELECT, EDC_EEPROM_SELECT[e->edc], 0);
    lpw_trace("## master_id");
    lpw_put(EE_DEVICE, write ? EE_WRITE_LOW : EE_READ_LOW, 0);
    if (compare)
        lpw_trace("## size ");
    else if (debug_print)
        printf("## size = %d \n", static_cast<int>(size));
    lpw_put(EE_SIZE_LO, static_cast<uint8_t>(size & 0xFF), 0);
    lpw_put(EE_SIZE_HI, static_cast<uint8_t>((size >> 8) & 0xFF), 0);
    return 0;
}

void edc_ee_page(const edc_ee &e, uint8_t page)
{
    if (debug_print)
        printf("## Page %x\n", page);
    i2cw_byte(e.devid, LPW_PAGE, page);
}

void edc_ee_close(const edc_ee &e)
{
    lpw_trace("## disable pem");
    i2cw_byte(e.devid, LPW_PEM, 0);
}

// One block of n bytes at EEPROM address a (low 16 bits) between buf and
// the EEPROM, through the data page.  0, or -1 when a wait gave up or the
// block did not reach the window (the window closed).
int edc_ee_block(const edc_ee &e, uint32_t a, uint8_t *buf, uint32_t n, bool write)
{
    spi_cmd cmd = {.chip = PEM_DEV, .flags = write ? SPI_F_WRITE : 0u, .address = a & 0xFF, .len = n, .data = buf};
    if (write) {
        edc_ee_page(e, e.data_page);
        const int written = write_data(e.devid, &cmd);
        edc_ee_page(e, EE_PAGE);
        // A window not written would put stale bytes into the EEPROM.
        if (written < 0) {
            edc_ee_close(e);
            return -1;
        }
    }
    lpw_put(EE_CONTROL, EE_CLEAR, 0);
    lpw_trace("## i2c master address");
    lpw_put(EE_ADDR_LO, static_cast<uint8_t>(a & 0xFF), 0);
    lpw_put(EE_ADDR_HI, static_cast<uint8_t>((a >> 8) & 0xFF), 0);
    lpw_trace("## request i2c bus ");
    lpw_put(EE_CONTROL, EE_REQUEST, 0);
    clock_sleep_us(EE_GRANT_US);
    if (pem_window_grant_wait("edc eeprom request", EE_CONTROL, EE_GRANT) < 0)
        return edc_give_up(e.devid, EE_CONTROL);
    lpw_trace("## got grant!");
    lpw_trace("## bus request and GO");
    lpw_put(EE_CONTROL, EE_GO, 0);
    if (pem_i2c_wait_not_busy(EE_GO) < 0)
        return edc_give_up(e.devid, EE_CONTROL);
    if (!write) {
        edc_ee_page(e, e.data_page);
        read_result(e.devid, &cmd);
    }
    edc_ee_page(e, EE_PAGE);
    lpw_trace("## release request");
    lpw_put(EE_CONTROL, EE_RELEASE, 0);
    return 0;
}

int lpw_edc_r_usage(const char *cmd)
{
    printf("usage: %s devid edc(1or2) [offset [len]]\n", cmd);
    printf("ALL VALUES ARE IN HEX\n");
    return -1;
}

int lpw_edc_r(int argc, char **argv)
{
    if (argc < 3 || argc > 5)
        return lpw_edc_r_usage(argv[0]);
    edc_ee e = {.devid = 0, .edc = edc_index(argv[2], 16), .data_page = 0};
    if (e.edc < 0)
        return edc_number_text();
    uint32_t offset = 0, len = EE_BLOCK_SIZE;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &e.devid) != 0 ||
        (argc > 3 && rigsh_number(argv[3], 16, 0, EE_OFFSET_MAX, &offset) != 0))
        return lpw_edc_r_usage(argv[0]);
    if (argc > 4 && rigsh_number(argv[4], 16, 1, EE_BLOCK_SIZE, &len) != 0) {
        printf("invalid length %s (0 < len < 101)\n", argv[4]);
        return lpw_edc_r_usage(argv[0]);
    }
    if (offset > EE_OFFSET_MAX || (offset % EE_BLOCK_SIZE) + len > EE_BLOCK_SIZE)
        return lpw_edc_r_usage(argv[0]);
    lpw_scope stop;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[len]());
    spi_cmd cmd = {.chip = PEM_DEV, .flags = 0, .address = offset, .len = len, .data = buffer.get()};
    SB_ASSERT_SRC("lpw.cpp", cmd.data);

    if (edc_ee_setup(&e, false, len, false) < 0)
        return -1;
    // The upper 64 KiB are the second device.
    if (offset >= EE_HALF)
        lpw_put(EE_DEVICE, EE_READ_HIGH, 0);
    if (edc_ee_block(e, offset & 0xFFFF, cmd.data, len, false) < 0)
        return -1;
    hexdump(nullptr, "read", offset & 0xFF, cmd.data, static_cast<int>(len));
    edc_ee_close(e);
    return 0;
}

// Opens and checks the image file path for cmd: 0, or -1 after its text.
int edc_ee_image(const char *cmd, const char *path, srec_file *f, srec_image *img)
{
    srec_result r = srec_read(f, img);
    return r == SREC_OK ? 0 : srec_report(cmd, path, r, *img);
}

int lpw_edc_w_usage(const char *cmd)
{
    printf("usage: %s devid edc(1or2) file\n", cmd);
    printf("ALL NUMERIC VALUES ARE IN HEX\n");
    return -1;
}

int lpw_edc_w(int argc, char **argv)
{
    if (argc < 4 || argc > 5)
        return lpw_edc_w_usage(argv[0]);
    edc_ee e = {.devid = 0, .edc = edc_index(argv[2], 16), .data_page = 0};
    const char *path = argv[3];
    if (e.edc < 0)
        return edc_number_text();
    bool clear = argc > 4 && strcmp(argv[4], "clear") == 0;
    uint32_t asked = 0;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &e.devid) != 0 ||
        (argc > 4 && !clear && rigsh_number(argv[4], 16, 0, UINT32_MAX, &asked) != 0))
        return lpw_edc_w_usage(argv[0]);
    // The image is checked before the window opens: a window left open
    // would keep the neighbours' window transfers from working.
    srec_file f;
    if (srec_open(path, &f) < 0) {
        perror("fopen");
        return -1;
    }
    uint32_t limit = static_cast<uint32_t>(f.size);
    srec_image img;
    if (edc_ee_image(argv[0], path, &f, &img) < 0)
        return -1;
    lpw_scope stop;
    if (edc_ee_setup(&e, true, EE_BLOCK_SIZE, false) < 0)
        return -1;
    if (argc > 4 && !clear)
        limit = asked;

    const uint32_t size = static_cast<uint32_t>(img.data.size());
    uint8_t block[EE_BLOCK_SIZE];
    for (uint32_t a = 0; a < size;) {
        uint32_t n = std::min(EE_BLOCK_SIZE, size - a);
        srec_edc_block(img, a, n, clear, block, EE_BLOCK_SIZE);
        bool last = n < EE_BLOCK_SIZE;
        if (last) {
            lpw_put(EE_SIZE_LO, static_cast<uint8_t>(n), 0);
            lpw_put(EE_SIZE_HI, 0, 0);
        }
        if (edc_ee_block(e, a & 0xFFFF, block, n, true) < 0)
            return -1;
        a += n;
        if (last || a >= limit)
            break;
        if (a == EE_HALF)
            lpw_put(EE_DEVICE, EE_WRITE_HIGH, 0);
    }
    f.close();
    edc_ee_close(e);
    printf(" DONE!  \n");
    return 0;
}

int lpw_edc_cmp(int argc, char **argv)
{
    if (argc != 4) {
        printf("usage: %s devid  edc(1or2) file\n", argv[0]);
        printf("ALL NUMERIC VALUES ARE IN HEX\n");
        return -1;
    }
    edc_ee e = {.devid = 0, .edc = edc_index(argv[2], 16), .data_page = 0};
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &e.devid) != 0) {
        printf("usage: %s devid  edc(1or2) file\n", argv[0]);
        printf("ALL NUMERIC VALUES ARE IN HEX\n");
        return -1;
    }
    const char *path = argv[3];
    srec_file f;
    if (srec_open(path, &f) < 0) {
        perror("fopen");
        return -1;
    }
    if (e.edc < 0)
        return edc_number_text();
    srec_image img;
    if (edc_ee_image(argv[0], path, &f, &img) < 0)
        return -1;
    lpw_scope stop;
    if (edc_ee_setup(&e, false, EE_BLOCK_SIZE, true) < 0)
        return -1;
    printf("Using file %s (size=%d) to read and compare to devid %s edc\n", path, static_cast<int>(f.size),
           argv[1]);

    const uint32_t size = static_cast<uint32_t>(img.data.size());
    uint8_t block[EE_BLOCK_SIZE];
    for (uint32_t a = 0; a < size;) {
        memset(block, 0, sizeof block);
        if (edc_ee_block(e, a & 0xFFFF, block, EE_BLOCK_SIZE, false) < 0)
            return -1;
        if (debug_print)
            hexdump(nullptr, "read", a & 0xFF, block, static_cast<int>(EE_BLOCK_SIZE));
        uint32_t n = std::min(EE_BLOCK_SIZE, size - a);
        for (uint32_t i = 0; i < n; i++) {
            uint32_t at = a + i;
            uint8_t got = block[srec_edc_swap(i)];
            if (got != img.data[at]) {
                printf("Error: data (%x) at edc address %x does not match %x at file address %x\n", got,
                       srec_edc_swap(i), img.data[at], img.ends[at]);
                edc_ee_close(e);
                return -1;
            }
            if (debug_print && at % SREC_DATA_BYTES == SREC_DATA_BYTES - 1)
                printf("  pos=%x\n", img.lines[at / SREC_DATA_BYTES]);
        }
        a += EE_BLOCK_SIZE;
        if (a == EE_HALF)
            lpw_put(EE_DEVICE, EE_READ_HIGH, 0);
    }
    f.close();
    edc_ee_close(e);
    printf(" PASSED!  \n");
    return 0;
}

const rigsh_cmd lpw_cmds[] = {
    {"page-r", lpw_page_r},
    {"page-w", lpw_page_w},
    {"qsfp-r-low", lpw_qsfp_r_low},
    {"qsfp-r-up", lpw_qsfp_r_up},
    {"qsfp-r-low-cache", lpw_qsfp_r_low_cache},
    {"qsfp-r-up-cache", lpw_qsfp_r_up_cache},
    {"qsfp-w-low", lpw_qsfp_w_low},
    {"qsfp-w-up", lpw_qsfp_w_up},
    {"qsfp-squelch", lpw_qsfp_squelch},
    {"lpw-edc-r", lpw_edc_r},
    {"lpw-edc-w", lpw_edc_w},
    {"lpw-edc-cmp", lpw_edc_cmp},
    {"lpw-edc-reg-r", lpw_edc_reg_r},
    {"lpw-edc-reg-w", lpw_edc_reg_w},
    {"lpw-edc-health", lpw_edc_health},
};

}  // namespace

int edc_read_regs(uint32_t devid, uint32_t port, int edc, uint32_t reg, uint32_t address, uint32_t count,
                  uint8_t *lsb, uint8_t *msb)
{
    if (edc != 0 && edc != 1)
        return -1;
    if (edc_reg_open(devid, port, edc, reg, address) < 0)
        return -1;
    // The EDC advances the address after each read cycle.
    for (uint32_t i = 0; i < count; i++) {
        if (pem_wait_not_busy(EDC_CONTROL) < 0)
            return edc_give_up(devid, EDC_CONTROL);
        lpw_put(EDC_CONTROL, EDC_READ_CYCLE, 0);
        if (pem_wait_not_busy(EDC_CONTROL) < 0)
            return edc_give_up(devid, EDC_CONTROL);
        pem_rd_byte(EDC_READ_LO, &lsb[i], 0);
        pem_rd_byte(EDC_READ_HI, &msb[i], 0);
    }
    edc_reg_close(devid);
    return 0;
}

void rigsh_add_lpw_cmds(void)
{
    rigsh_register(lpw_cmds, sizeof lpw_cmds / sizeof lpw_cmds[0]);
}
