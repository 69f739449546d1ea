// The sbt group: the backplane modules' two-byte register frames and the
// commands on them.  Every frame is one transfer without register offset on
// the backplane; a transfer counts only when both bytes moved.
#include "rigsh/sbt.h"

#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "libhearth/clock.h"
#include "rigsh/i2c.h"
#include "rigsh/pem.h"
#include "rigsh/rigsh.h"
#include "rigsh/system.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Device used when a command is given no id; sbt_dev_arg stores it before looking at argv[1].
constexpr uint32_t SBT_DEFAULT_DEV = 0x70;
constexpr uint32_t SBT_FRAME_LEN = 2;
constexpr uint32_t SBT_WRITE_FLAGS = I2C_F_WRITE | I2C_F_TOGGLE_SCL;
constexpr uint32_t SBT_READ_FLAGS = I2C_F_TOGGLE_SCL;
// Indexed by bank number; the entry goes into the frame's first byte from bit 4 up. The codes are
// not in bank order: bank 1 is sent as 2 and bank 2 as 1, so a bank number must pass through this
// table before it goes on the wire.
constexpr uint8_t sbt_bank_codes[] = {0x0, 0x2, 0x1, 0x3, 0x8};
constexpr uint32_t SBT_BANKS = sizeof sbt_bank_codes;
constexpr int SBT_POUT_BANKS = 4;       // banks 0-3 have a pout word to read
constexpr int SBT_MODE_SHIFT = 6;
constexpr uint32_t SBT_MODE_MAX = 3;   // two bits above the bank code
constexpr uint32_t SPI_ADDR_MAX = 0xFF, CDR_REG_MAX = 0x7F;
constexpr int SBT_CODE_SHIFT = 4;
// Mode 0 would leave the two mode bits clear, so sbt_dev_bank_sel sets this bit for it.
constexpr uint8_t SBT_MODE0_SELECT = 0x80;
constexpr uint8_t SBT_CMD_IDC = 0x40;
constexpr uint16_t SBT_POUT_MASK = 0xFFF;
// Bit 10 of the twelve-bit word; i2c_eeprom_select changes this bit and writes the other eleven
// back as they were read.
constexpr uint16_t SBT_EEPROM_SELECT = 0x400;  // pout bank 0
constexpr uint8_t ASBT_IDC_A = 0xFD;
constexpr uint8_t ASBT_IDC_B = 0xFE;
// Used as a register offset, unlike the sbt frames, which carry none.
constexpr int32_t ASBT_MODE2 = 3;  // 1: EEPROM, 0: registers

// Both ends are inclusive, as i2c_devid_range_test counts up to and including the last id.
struct sbt_range {
    uint32_t from, to;
};
constexpr sbt_range sbt_test_ranges[] = {{0x00, 0x0f}, {0x10, 0x1f}, {0x60, 0x6f}};

// A hexadecimal argument, 0 up to hi: false after telling the word is none.
bool sbt_hex(const char *text, uint32_t hi, uint32_t *out)
{
    if (rigsh_number(text, 16, 0, hi, out) == 0)
        return true;
    printf("bad number %s: hexadecimal, 0-%x\n", text, hi);
    return false;
}

// The optional device id of argv[1].
bool sbt_dev_arg(int argc, char **argv, uint32_t *devid)
{
    *devid = SBT_DEFAULT_DEV;
    // With no argument the default stays and the answer is true. A refused word has already been
    // reported by sbt_hex, so callers just return.
    return argc <= 1 || sbt_hex(argv[1], RIGSH_DEVID_MAX, devid);
}

// Shared by both directions: the flags choose read or write, and frame is the source or the
// destination accordingly. It must hold two bytes. A short transfer counts as a failure, so
// callers never use half a frame.
bool sbt_frame(uint32_t devid, uint32_t flags, uint8_t *frame)
{
    i2c_cmd cmd = {.flags = flags, .dev = devid, .offset = -1, .len = SBT_FRAME_LEN,
                   .target = TARGET_BACKPLANE, .data = frame};
    return i2c_access(&cmd) == static_cast<int>(SBT_FRAME_LEN);
}

bool sbt_frame_write(uint32_t devid, uint8_t b0, uint8_t b1)
{
    uint8_t frame[SBT_FRAME_LEN] = {b0, b1};
    return sbt_frame(devid, SBT_WRITE_FLAGS, frame);
}

bool sbt_frame_read(uint32_t devid, uint8_t *frame)
{
    return sbt_frame(devid, SBT_READ_FLAGS, frame);
}

// The read's result is not tested here: idc starts as 0xff, and that is what gets printed if
// nothing was stored.
int sbt_idc_cmd(int argc, char **argv)
{
    uint32_t devid = 0;
    if (!sbt_dev_arg(argc, argv, &devid))
        return 0;
    uint8_t idc = 0xff;
    sbt_idc_read(devid, &idc);
    printf("0x%02x: %02x\n", devid, idc);
    return 0;
}

int sbt_pin_cmd(int argc, char **argv)
{
    uint32_t devid = 0, asked = 0;
    // The highest bank accepted is 4, since the table has five codes; this bound keeps the later
    // table index in range.
    if (!sbt_dev_arg(argc, argv, &devid) || (argc > 2 && !sbt_hex(argv[2], SBT_BANKS - 1, &asked)))
        return 0;
    // Without a bank argument -1 is passed on, which makes sbt_pin_read take the next frame from
    // the device without selecting a bank first.
    int bank = argc > 2 ? static_cast<int>(asked) : -1;
    uint16_t pin = 0xffff;
    sbt_pin_read(devid, &pin, bank);
    printf("0x%02x.%d: %02x\n", devid, bank, pin);
    return 0;
}

int sbt_bank_sel_cmd(int argc, char **argv)
{
    uint32_t devid = 0, bank = 0, mode = 0;
    if (!sbt_dev_arg(argc, argv, &devid) || (argc > 2 && !sbt_hex(argv[2], SBT_BANKS - 1, &bank)) ||
        (argc > 3 && !sbt_hex(argv[3], SBT_MODE_MAX, &mode)))
        return 0;
    sbt_dev_bank_sel(devid, bank, static_cast<int>(mode));
    return 0;
}

int sbt_pout_cmd(int argc, char **argv)
{
    printf("%d: %s\n", argc, argv[0]);
    uint32_t devid = 0, word = 0, asked = 0;
    // The word is limited to twelve bits because the upper four bits of the first frame byte carry
    // the bank code.
    if (!sbt_dev_arg(argc, argv, &devid) || (argc > 2 && !sbt_hex(argv[2], SBT_POUT_MASK, &word)) ||
        (argc > 3 && !sbt_hex(argv[3], SBT_BANKS - 1, &asked)))
        return -1;
    auto value = static_cast<uint16_t>(word);
    auto bank = static_cast<int32_t>(asked);
    int rc = sbt_pout_write(devid, value, bank);
    printf("[ %02x %02x ]\n", value >> 8, value & 0xff);
    printf("%x pout write %d %s\n", devid, bank, rc == 0 ? "ok" : "failed");
    return 0;
}

// Prints one row per bank. The identification is read once, ahead of the loop, and repeated in
// each row, while the pout and pin words are read anew for every bank.
int sbt_table_cmd(int argc, char **argv)
{
    uint32_t devid = 0, asked = 1;
    // The argument is a count, not a bank number: at most 4, which lists banks 0-3, exactly those
    // with a pout word. The default of 1 lists bank 0.
    if (!sbt_dev_arg(argc, argv, &devid) || (argc > 2 && !sbt_hex(argv[2], SBT_BANKS - 1, &asked)))
        return -1;
    auto nbanks = static_cast<int32_t>(asked);
    uint8_t idc = 0xff;
    sbt_idc_read(devid, &idc);
    printf("DID Bk  ID:RV  PIN POUT \n");
    for (int bank = 0; bank < nbanks; bank++) {
        // Set afresh for each row, so a failed read shows all ones beside its fail text and not
        // the values of the bank before.
        uint8_t rev = 0xff;
        uint16_t pout = 0xfff, pin = 0xffff;
        int pout_rc = sbt_pout_read(devid, &rev, &pout, bank);
        // Must follow the pout read: that call has selected the bank and taken the pout frame, and
        // with -1 this one takes the frame after it as the pin word. A select in between, or the
        // reverse order, would pair the wrong words.
        int pin_rc = sbt_pin_read(devid, &pin, -1);
        printf("0x%02x.%d: %02x:%02x %04x %03x %s %s\n", devid, bank, idc, rev, pin, pout,
               pout_rc ? "pout fail" : "         ", pin_rc ? "pin fail" : "        ");
    }
    return 0;
}

// Passes when no id in the listed ranges answers; an answering device is the failure. The results
// are ORed, so the remaining ranges are still read after a hit and every answering id is printed.
int sbt_devid_test_cmd(int, char **)
{
    int found = 0;
    for (const sbt_range &r : sbt_test_ranges)
        found |= i2c_devid_range_test(r.from, r.to);
    printf("test %s\n", found ? "FAILED" : "passed");
    return 0;
}


// ---- module SPI and CDR access ------------------------------------------------------

constexpr uint32_t SPI_CHIP = 0x58;
// Also tells spi_write_args which address limit applies.
constexpr uint32_t CDR_CHIP = 0x59;
constexpr int PX_PEM = 0x00;
constexpr int PX_VERSION = 0xff;
constexpr int SPX_REQUEST = 0xc2;   // 0x40 requests, bit 7 grant
constexpr int SPX_SPM = 0xc3;
constexpr int PX_BURST = 0xd0;
constexpr int SPX_ADDR = 0xd1;
constexpr int SPX_CONTROL = 0xd2;   // GO codes; bit 7 busy, bit 2 GO error
// The command byte's register; 0xcf is the 207 named in the progress messages of cdr_proxied.
constexpr int CPX_COMMAND = 0xcf;
constexpr int CPX_CONTROL = 0xd1;   // 0x40 request, 0x49 GO; bit 7 grant/ready, bit 1 GO error
constexpr uint8_t PX_REQUEST = 0x40;
constexpr uint8_t PX_GRANT = 0x80;
constexpr uint8_t SPX_GO_WRITE = 0x08;
constexpr uint8_t SPX_GO_READ = 0x0a;
constexpr uint8_t SPX_BUSY = 0x80;
constexpr uint8_t SPX_GO_ERROR = 0x04;
// Contains the request bit 0x40 (0x49 = 0x40 + 0x09), so starting a transfer does not drop the bus
// request kept in the same register.
constexpr uint8_t CPX_GO = 0x49;
// The opposite sense of SPX_BUSY although it is the same bit: set means done here, while on the
// SPI side set means still working.
constexpr uint8_t CPX_READY = 0x80;
constexpr uint8_t CPX_GO_ERROR = 0x02;
constexpr unsigned PX_POLL_US = 200;
constexpr int PX_WAIT_MS = 10000;     // a live proxy answers far sooner
constexpr int PX_GRANT_READS = 10000;
constexpr uint8_t SPITEST_ID = 0x95;  // byte 0 of the SPI device
constexpr uint32_t SPITEST_REG = 0x16;
constexpr int SPITEST_REPORT = 1000;
constexpr int32_t SPI_XFER_MAX = 256;

// The SPI and CDR paths are switched separately, so one may go through a proxy while the other is
// direct.
uint32_t spi_proxy_devid;  // 0: direct
uint32_t cdr_proxy_devid;
bool spi_autopoll_state = true;

bool px_is_write(const spi_cmd *cmd)
{
    return cmd->flags & SPI_F_WRITE;
}

// Context handed through rigsh_wait to the poll functions: which proxy register to read, and the
// last status read from it.
struct px_poll {
    uint32_t proxy;
    int reg;
    uint8_t status;
};

// The polls answer -1 when the proxy stops answering: it has gone, and
// waiting on would only repeat the failure line.
int px_granted(void *ctx)
{
    auto *p = static_cast<px_poll *>(ctx);
    if (i2cr_byte(p->proxy, p->reg, &p->status))
        return -1;
    return p->status & PX_GRANT ? 1 : 0;
}

// Reads the status, clearing a GO error by writing it back.
bool px_status(px_poll *p, uint8_t error_bit)
{
    if (i2cr_byte(p->proxy, p->reg, &p->status))
        return false;
    if (p->status & error_bit) {
        printf("   -> SPI GO Error, clearing\n");
        // Writing the status back returns the error bit as a one. The status is then read again so
        // that the caller judges the busy or ready bit on a value taken after the clearing.
        i2cw_byte(p->proxy, p->reg, p->status);
        if (i2cr_byte(p->proxy, p->reg, &p->status))
            return false;
    }
    return true;
}

int spi_not_busy(void *ctx)
{
    auto *p = static_cast<px_poll *>(ctx);
    // Sleeping before the read spaces the polls at least 200 microseconds apart, and gives a GO
    // written just before some time to show in the status.
    clock_sleep_us(PX_POLL_US);
    if (!px_status(p, SPX_GO_ERROR))
        return -1;
    return !(p->status & SPX_BUSY);
}

// Same steps as spi_not_busy, but done means the ready bit is set: status 0x80 ends the wait,
// status 0x00 continues it.
int cdr_not_busy(void *ctx)
{
    auto *p = static_cast<px_poll *>(ctx);
    clock_sleep_us(PX_POLL_US);
    if (!px_status(p, CPX_GO_ERROR))
        return -1;
    return (p->status & CPX_READY) != 0;
}

// 0 once the proxy is idle, -1 when it never was within the bound.
int spi_wait_not_busy(uint32_t proxy)
{
    printf("## waiting for spi not busy\n");
    px_poll p = {proxy, SPX_CONTROL, 0};
    if (rigsh_wait("spi_wait_not_busy", proxy, PX_WAIT_MS, 0, 0, spi_not_busy, &p) < 0)
        return -1;
    printf("## ok, not busy!\n");
    return 0;
}

int cdr_wait_not_busy(uint32_t proxy)
{
    if (debug_print)
        printf("## waiting for cdr not busy\n");
    px_poll p = {proxy, CPX_CONTROL, 0};
    if (rigsh_wait("cdr_wait_not_busy", proxy, PX_WAIT_MS, 0, 0, cdr_not_busy, &p) < 0)
        return -1;
    if (debug_print)
        printf("## ok, not busy!\n");
    return 0;
}

// Writes the request bit and waits until the same register shows the grant in bit 7. On failure
// the request is still standing, so the caller has to call px_release.
int px_request(uint32_t proxy, int reg, const char *who)
{
    i2cw_byte(proxy, reg, PX_REQUEST);
    px_poll p = {proxy, reg, 0};
    return rigsh_wait(who, proxy, PX_WAIT_MS, PX_GRANT_READS, 0, px_granted, &p) < 0 ? -1 : 0;
}

// For the operator's eye alone: nothing is decided from the version, and it stays 0 in the message
// if the read stores nothing.
void px_print_version(uint32_t proxy)
{
    printf("## print FPGA version\n");
    uint8_t version = 0;
    i2cr_byte(proxy, PX_VERSION, &version);
    printf("## FPGA version 0x%x, hope that is good!\n", version);
}

// Undoes a proxied access in reverse: the PEM is closed while the bus is still held, and the
// request is dropped last. control is the register that took the request, 0xc2 for SPI and 0xd1
// for CDR.
void px_release(uint32_t proxy, int control)
{
    printf("## disable pem\n");
    i2cw_byte(proxy, PX_PEM, 0);
    printf("## release request\n");
    i2cw_byte(proxy, control, 0);
}

// Runs one SPI transfer through the proxy: request and grant, wait for idle, open the PEM, set
// burst and address, then GO and wait. Every exit goes through px_release, as a request left
// standing would keep the bus claimed. Answers the byte count like spi_access, or -1.
int spi_proxied(uint32_t proxy, spi_cmd *cmd)
{
    px_print_version(proxy);
    printf("## request\n");
    if (px_request(proxy, SPX_REQUEST, "spi request") || spi_wait_not_busy(proxy)) {
        px_release(proxy, SPX_REQUEST);
        return -1;
    }
    printf("## got grant!\n");
    printf("## enable pem\n");
    i2cw_byte(proxy, PX_PEM, 1);
    printf("## enable spm\n");
    i2cw_byte(proxy, SPX_SPM, 0);
    printf("## burst size to %d\n", static_cast<int>(cmd->len));
    i2cw_byte(proxy, PX_BURST, static_cast<uint8_t>(cmd->len));
    printf("## addr to %d\n", static_cast<int>(cmd->address));
    i2cw_byte(proxy, SPX_ADDR, static_cast<uint8_t>(cmd->address));
    int rc = 0;
    if (px_is_write(cmd)) {
        printf("## write data to spm\n");
        // The data must be in place before GO, which starts the transfer from what was stored.
        write_data(proxy, cmd);
        printf("## rwn to WRITE, GO\n");
        i2cw_byte(proxy, SPX_CONTROL, SPX_GO_WRITE);
        rc = spi_wait_not_busy(proxy);
    } else {
        printf("## rwn to READ, GO\n");
        i2cw_byte(proxy, SPX_CONTROL, SPX_GO_READ);
        rc = spi_wait_not_busy(proxy);
        // The result is fetched only after the proxy went idle; before that the window need not
        // hold the bytes of this read.
        if (rc == 0) {
            printf("## read result from spm\n");
            read_result(proxy, cmd);
        }
    }
    px_release(proxy, SPX_REQUEST);
    return rc ? -1 : static_cast<int>(cmd->len);
}

// The CDR counterpart of spi_proxied. Request, GO and status share one register here, and the
// address travels inside a command byte together with the direction, so there is no separate
// address write.
int cdr_proxied(uint32_t proxy, spi_cmd *cmd)
{
    px_print_version(proxy);
    printf("## BUS request\n");
    if (px_request(proxy, CPX_CONTROL, "cdr request") || cdr_wait_not_busy(proxy)) {
        px_release(proxy, CPX_CONTROL);
        return -1;
    }
    printf("## got BUS grant!\n");
    printf("## enable pem\n");
    i2cw_byte(proxy, PX_PEM, 1);
    printf("## burst size to %d\n", static_cast<int>(cmd->len));
    i2cw_byte(proxy, PX_BURST, static_cast<uint8_t>(cmd->len));
    printf("## addr to %x\n", cmd->address);
    int rc = 0;
    if (px_is_write(cmd)) {
        printf("## write data to spm\n");
        // The register number sits in bits 1-7 and bit 0 set means write: register 0x10 gives 0x20
        // + 1 = 0x21.
        uint8_t k = static_cast<uint8_t>(((cmd->address * 2) & 0xfe) + 1);
        printf("## write data to spi at 207 is %x\n", k);
        i2cw_byte(proxy, CPX_COMMAND, k);
        // write_data takes its address from cmd, so the command byte replaces the register number
        // there. The caller's record stays changed, and cdrw prints this value afterwards.
        cmd->address = k;
        write_data(proxy, cmd);
        printf("## rwn to WRITE, GO\n");
        i2cw_byte(proxy, CPX_CONTROL, CPX_GO);
        rc = spi_wait_not_busy(proxy);
    } else {
        printf("## rwn to READ, GO\n");
        printf("## write data to spm\n");
        // Same layout with bit 0 clear for a read: register 0x10 gives 0x20.
        uint8_t k = static_cast<uint8_t>((cmd->address * 2) & 0xfe);
        printf("## write data to spi at 207 is %x\n", k);
        i2cw_byte(proxy, CPX_COMMAND, k);
        printf("## rwn to WRITE, GO\n");
        i2cw_byte(proxy, CPX_CONTROL, CPX_GO);
        rc = cdr_wait_not_busy(proxy);
        if (rc == 0) {
            printf("## read result from spm\n");
            // Set only now, after a successful wait, for read_result; after a proxied read cdrr
            // therefore prints the command byte, 0x20 for register 0x10.
            cmd->address = k;
            read_result(proxy, cmd);
        }
    }
    px_release(proxy, CPX_CONTROL);
    return rc ? -1 : static_cast<int>(cmd->len);
}

// Both routes answer the number of bytes moved on success, so spi_result can compare against the
// length without knowing which was taken.
int spi_proxy_access(spi_cmd *cmd)
{
    return spi_proxy_devid ? spi_proxied(spi_proxy_devid, cmd) : spi_access(cmd);
}

int cdr_access(spi_cmd *cmd)
{
    return cdr_proxy_devid ? cdr_proxied(cdr_proxy_devid, cmd) : spi_access(cmd);
}

// An address, count or proxy id: decimal, 0x hexadecimal or 0 octal, lo up
// to hi; false after telling the word is none.
bool spi_number(const char *text, uint32_t lo, uint32_t hi, uint32_t *out)
{
    if (rigsh_number(text, 0, lo, hi, out) == 0)
        return true;
    printf("bad number %s: %u-%u\n", text, lo, hi);
    return false;
}

const char *spi_result(const spi_cmd &cmd, int rc)
{
    return rc == static_cast<int>(cmd.len) ? "ok" : "failed";
}

int spi_autopoll_cmd(int argc, char **argv)
{
    if (argc > 1) {
        bool on = strcmp(argv[1], "on") == 0;
        if (argv[1][0] != 'o' || (!on && strcmp(argv[1], "off") != 0)) {
            printf("I know about on and off\n");
            return 0;
        }
        if (on == spi_autopoll_state) {
            printf("setting not changed\n");
        } else {
            // A transfer without data: only the flag carries the request, hence the zero length
            // and null pointer.
            spi_cmd cmd = {.chip = 0, .flags = on ? SPI_F_RESUME_POLL : SPI_F_PAUSE_POLL, .address = 0, .len = 0,
                           .data = nullptr};
            spi_access(&cmd);
            spi_autopoll_state = on;
        }
    }
    printf("autopoll is %s\n", spi_autopoll_state ? "on" : "off");
    return 0;
}

// The read of spir and cdrr: false when the count is refused.
bool spi_read_args(int argc, char **argv, uint32_t chip, spi_cmd *cmd, std::vector<uint8_t> *buf)
{
    uint32_t addr = 0;
    int64_t count = 1;
    if (argc > 1 && !spi_number(argv[1], 0, UINT32_MAX, &addr))
        return false;
    // Parsed over the whole signed range, so that zero and negative counts reach the clearer
    // message below instead of being called a bad number.
    if (argc > 2 && str_to_number(argv[2], 0, INT32_MIN, INT32_MAX, &count) != 0) {
        printf("bad number %s\n", argv[2]);
        return false;
    }
    if (count < 1) {
        printf("can only read > 0 bytes!!\n");
        return false;
    }
    // One window page, one burst: a larger count is a typing error.
    if (count > SPI_XFER_MAX) {
        printf("can only read <= %d bytes!!\n", SPI_XFER_MAX);
        return false;
    }
    // buf owns the bytes and cmd->data points into it, so the caller must keep buf alive and must
    // not resize it until the access is over. The count is at most 256 by now.
    buf->assign(static_cast<size_t>(count), 0);
    *cmd = {.chip = chip, .flags = 0, .address = addr, .len = static_cast<uint32_t>(count),
            .data = buf->data()};
    return true;
}

// The data bytes of spiw and cdrw: false after the message.
bool spi_write_args(int argc, char **argv, uint32_t chip, spi_cmd *cmd, std::vector<uint8_t> *buf)
{
    if (argc < 3) {
        printf("need something >= zero!\n");
        return false;
    }
    // The SPI address is one byte, a CDR register seven bits: a wider one
    // would be cut to another register.
    uint32_t addr = 0;
    if (!spi_number(argv[1], 0, chip == CDR_CHIP ? CDR_REG_MAX : SPI_ADDR_MAX, &addr))
        return false;
    try {
        for (int i = 2; i < argc; i++) {
            uint32_t byte = 0;
            if (!sbt_hex(argv[i], 0xFF, &byte))
                return false;
            // Growing the vector may move its storage; that is why the data pointer is taken only
            // after the last byte has been added.
            buf->push_back(static_cast<uint8_t>(byte));
        }
    } catch (const std::bad_alloc &) {
        printf("ran out of memory.\n");
        return false;
    }
    *cmd = {.chip = chip, .flags = SPI_F_WRITE, .address = addr, .len = static_cast<uint32_t>(buf->size()),
            .data = buf->data()};
    return true;
}

int spir_cmd(int argc, char **argv)
{
    spi_cmd cmd;
    std::vector<uint8_t> buf;
    if (!spi_read_args(argc, argv, SPI_CHIP, &cmd, &buf))
        return 0;
    int rc = spi_proxy_access(&cmd);
    // Printed for failed reads too; the buffer was zeroed when it was sized, so the brackets then
    // hold zeros unless the access stored something.
    printf("%x count %d: %s (%d):[", cmd.address, static_cast<int>(cmd.len), spi_result(cmd, rc), rc);
    for (uint8_t b : buf)
        printf(" %02x", b);
    printf(" ]\n");
    return 0;
}

int spiw_cmd(int argc, char **argv)
{
    spi_cmd cmd;
    std::vector<uint8_t> buf;
    if (!spi_write_args(argc, argv, SPI_CHIP, &cmd, &buf))
        return 0;
    printf("[");
    for (uint8_t b : buf)
        printf(" %02x", b);
    printf(" ]\n");
    int rc = spi_proxy_access(&cmd);
    printf("%x count %d: %s (%d)\n", cmd.address, static_cast<int>(cmd.len), spi_result(cmd, rc), rc);
    return 0;
}

int cdrr_cmd(int argc, char **argv)
{
    spi_cmd cmd;
    std::vector<uint8_t> buf;
    if (!spi_read_args(argc, argv, CDR_CHIP, &cmd, &buf))
        return 0;
    int rc = cdr_access(&cmd);
    printf("%x count %d: %s (%d):[", cmd.address, static_cast<int>(cmd.len), spi_result(cmd, rc), rc);
    hexdump(nullptr, "CDR-read]", 0, buf.data(), static_cast<int>(buf.size()));
    return 0;
}

int cdrw_cmd(int argc, char **argv)
{
    spi_cmd cmd;
    std::vector<uint8_t> buf;
    if (!spi_write_args(argc, argv, CDR_CHIP, &cmd, &buf))
        return 0;
    hexdump(nullptr, "CDR-write", 0, buf.data(), static_cast<int>(buf.size()));
    int rc = cdr_access(&cmd);
    printf("%x count %d: %s (%d)\n", cmd.address, static_cast<int>(cmd.len), spi_result(cmd, rc), rc);
    return 0;
}

// Shared by both indirect commands. No argument sets the proxy to 0, meaning direct access; one
// argument sets the proxy id. ok is used as a printf format, so it must contain exactly one
// conversion, for an unsigned value.
void spi_indirect(int argc, char **argv, uint32_t *proxy, const char *what, const char *ok)
{
    if (argc == 1) {
        printf("turning off indirect %s\n", what);
        *proxy = 0;
    } else if (argc == 2) {
        if (!spi_number(argv[1], 0, RIGSH_DEVID_MAX, proxy))
            return;
        printf(ok, *proxy);
    } else {
        printf("%s\n%s <devid>\n", argv[0], argv[0]);
    }
}

int spi_indirect_cmd(int argc, char **argv)
{
    spi_indirect(argc, argv, &spi_proxy_devid, "spi", "ok, indirect using 0x%x as proxy\n");
    return 0;
}

int cdr_indirect_cmd(int argc, char **argv)
{
    spi_indirect(argc, argv, &cdr_proxy_devid, "cdr", "ok, indirect CDR using 0x%x as proxy\n");
    return 0;
}

// One byte of the SPI device, directly: false when the access failed.
bool spitest_xfer(uint32_t flags, uint32_t address, uint8_t *byte)
{
    spi_cmd cmd = {.chip = SPI_CHIP, .flags = flags, .address = address, .len = 1, .data = byte};
    return spi_access(&cmd) == 1;
}

// A wrong byte ends the program: a part answering garbage must stop a
// production test script at once.
int spitest_cmd(int, char **)
{
    rigsh_stop_begin();
    for (int round = 1; !rigsh_stopped(); round++) {
        uint8_t id = 0;
        if (!spitest_xfer(0, 0, &id)) {
            printf("\nread error");
            break;
        }
        if (id != SPITEST_ID) {
            printf("\nGot %x, expected %x\n", id, SPITEST_ID);
            exit(1);
        }
        uint8_t value = static_cast<uint8_t>(rand() & 0xff);
        if (!spitest_xfer(SPI_F_WRITE, SPITEST_REG, &value)) {
            printf("\nwrite error");
            break;
        }
        uint8_t back = 0;
        if (!spitest_xfer(0, SPITEST_REG, &back)) {
            printf("\nread error");
            break;
        }
        if (back != value) {
            printf("\nGot %x, expected %x\n", back, value);
            exit(1);
        }
        if (round % SPITEST_REPORT == 0) {
            // The carriage return rewrites one counter on the same line; the flush is needed
            // because no newline follows.
            printf("\r%d", round);
            fflush(stdout);
        }
    }
    rigsh_stop_end();
    return 0;
}

// ---- xfp-test ------------------------------------------------------------------------

constexpr uint32_t XFP_DEV = 0x50;
constexpr uint32_t XFP_LEN = 128;
// Bytes 96 to 111, both included, are skipped by the comparison in xfp_test, though they still
// appear in its dumps.
constexpr uint32_t XFP_VOLATILE_FIRST = 96;  // live values, expected to change
constexpr uint32_t XFP_VOLATILE_LAST = 111;
constexpr int XFP_DOT_EVERY = 100;

bool xfp_read(uint32_t flags, uint8_t *buf)
{
    i2c_cmd rd = {.flags = flags, .dev = XFP_DEV, .offset = 0, .len = XFP_LEN, .target = TARGET_BACKPLANE,
                  .data = buf};
    return i2c_access(&rd) == static_cast<int>(XFP_LEN);
}

// The line comes from the caller's __LINE__ and tells which check in xfp_test gave up.
void xfp_later(int line, int times, const char *what)
{
    printf("%s:%d: <%d times> %s failed, later!\n", "xfp_test", line, times, what);
}

// Reads the module's A0 page again and again until two reads differ
// outside the live values or the operator stops it.
int xfp_test(uint32_t flags)
{
    uint8_t bufs[2][XFP_LEN] = {};
    if (!xfp_read(flags, bufs[0])) {
        printf("i2c access error: devid %x, len %x\n", XFP_DEV, XFP_LEN);
        xfp_later(__LINE__, 2, "i2c_access_with_error(&rd)");
        return -1;
    }
    hexdump(nullptr, "first read", 0, bufs[0], XFP_LEN);
    // Index of the last good read. The two buffers take turns, so each new read is compared with
    // the one just before it and not with the very first.
    int cur = 0;
    for (int count = 2; !rigsh_stopped();) {
        int other = 1 - cur;
        // Called with 0 before each read and with 1 only when that read fails, so the two calls
        // bracket a failing transfer.
        trigger(0);
        // Rises by two per read from 2, so the first dot comes after 49 passes of the loop (2 + 2
        // * 49 = 100) and then one after every 50.
        count += 2;
        if (!xfp_read(flags, bufs[other])) {
            trigger(1);
            printf("i2c access failed!\n");
            xfp_later(__LINE__, count, "1");
            return -1;
        }
        bool differ = false;
        for (uint32_t i = 0; i < XFP_LEN; i++) {
            if (i >= XFP_VOLATILE_FIRST && i <= XFP_VOLATILE_LAST)
                continue;
            if (bufs[0][i] != bufs[1][i]) {
                printf("diff: @%x %x != %x\n", i, bufs[0][i], bufs[1][i]);
                // The scan goes on after a difference, so all differing bytes are listed before
                // the two dumps.
                differ = true;
            }
        }
        if (differ) {
            hexdump(nullptr, "failing data", 0, bufs[other], XFP_LEN);
            hexdump(nullptr, "last read", 0, bufs[cur], XFP_LEN);
            xfp_later(__LINE__, count, "1");
            return -1;
        }
        if (count % XFP_DOT_EVERY == 0) {
            printf(".");
            fflush(stdout);
        }
        cur = other;
    }
    return 0;
}

// Command words and their handlers. The table has static storage, so it stays valid after
// rigsh_add_sbt_cmds returns.
const rigsh_cmd sbt_cmds[] = {
    {"i2cdevidtest", sbt_devid_test_cmd},
    {"sbt", sbt_table_cmd},
    {"idc", sbt_idc_cmd},
    {"pin", sbt_pin_cmd},
    {"bank-sel", sbt_bank_sel_cmd},
    {"pout", sbt_pout_cmd},
    {"spi-autopoll", spi_autopoll_cmd},
    {"spir", spir_cmd},
    {"spiw", spiw_cmd},
    {"spi-indirect", spi_indirect_cmd},
    {"spitest", spitest_cmd},
    {"cdrr", cdrr_cmd},
    {"cdrw", cdrw_cmd},
    {"cdr-indirect", cdr_indirect_cmd},
};

}  // namespace

// Builds the select byte from the mode in bits 6-7 and the bank code from bit 4 up. Bank 1 in mode
// 2 gives 0x80 | 0x20 = 0xa0; in mode 0 the added 0x80 gives 0xa0 too, and what differs is the
// frame read afterwards. An unknown bank is refused without a message.
int sbt_dev_bank_sel(uint32_t devid, uint32_t bank, int mode)
{
    if (bank >= SBT_BANKS)
        return -1;
    uint8_t b0 = static_cast<uint8_t>((mode << SBT_MODE_SHIFT) | (sbt_bank_codes[bank] << SBT_CODE_SHIFT));
    if (mode == 0)
        b0 |= SBT_MODE0_SELECT;
    if (!sbt_frame_write(devid, b0, 0)) {
        printf("%x bank sel %d failed\n", devid, static_cast<int>(bank));
        return -1;
    }
    // Mode 0 reads and drops the pout frame, so that the caller's next read gets the pin word.
    // Passing -1 avoids another select, which would start the sequence over.
    return mode == 0 ? sbt_pout_read(devid, nullptr, nullptr, -1) : 0;
}

int sbt_pout_read(uint32_t devid, uint8_t *rev_out, uint16_t *pout_out, int bank)
{
    // Bank 4 has a code but no pout word, so it is refused before anything goes on the bus.
    if (bank > SBT_POUT_BANKS - 1)
        return -1;
    // Mode 2 leaves the pout frame unread, so the read below gets it.
    if (bank != -1 && sbt_dev_bank_sel(devid, static_cast<uint32_t>(bank), 2))
        return -1;
    uint8_t frame[SBT_FRAME_LEN] = {};
    if (!sbt_frame_read(devid, frame)) {
        printf("%x pout read %d\n", devid, bank);
        return -1;
    }
    if (rev_out)
        *rev_out = static_cast<uint8_t>(frame[0] << 4);
    // The word is big-endian with its top four bits cut off: frame 34 a5 gives 0x4a5.
    if (pout_out)
        *pout_out = static_cast<uint16_t>(((frame[0] << 8) | frame[1]) & SBT_POUT_MASK);
    return 0;
}

int sbt_pin_read(uint32_t devid, uint16_t *pin_out, int bank)
{
    // Mode 0 has already taken the pout frame, so the next read is the pin word. With bank -1 the
    // caller must have brought the device to that point itself.
    if (bank != -1 && sbt_dev_bank_sel(devid, static_cast<uint32_t>(bank), 0))
        return -1;
    uint8_t frame[SBT_FRAME_LEN] = {};
    if (!sbt_frame_read(devid, frame)) {
        printf("[ %02x %02x ]\n", frame[0], frame[1]);
        printf("%x pin read %d failed\n", devid, bank);
        return -1;
    }
    if (pin_out)
        *pin_out = get_be16(frame);
    return 0;
}

int sbt_idc_read(uint32_t devid, uint8_t *idc_out)
{
    // The command selects what the next read returns, so write and read belong together; another
    // frame to the same device between them could change the answer. Only the first byte read is
    // the identification.
    if (!sbt_frame_write(devid, SBT_CMD_IDC, 0))
        return -1;
    uint8_t frame[SBT_FRAME_LEN] = {};
    if (!sbt_frame_read(devid, frame)) {
        printf("%x idc read failed\n", devid);
        return -1;
    }
    if (idc_out)
        *idc_out = frame[0];
    return 0;
}

int sbt_pout_write(uint32_t devid, uint16_t value, int bank)
{
    // The bank indexes the code table directly below, so a value outside 0-4 would read past it;
    // it is asserted here and not reported as an error.
    SB_ASSERT_TEXT(bank >= 0, "bank >= 0");
    SB_ASSERT_TEXT(bank < static_cast<int>(sizeof sbt_bank_codes), "bank < sizeof(table)");
    // The bank code shares the first byte with the top four bits of the word: bank 1 with 0x4a5 is
    // sent as 24 a5.
    uint8_t b0 = static_cast<uint8_t>((sbt_bank_codes[bank] << SBT_CODE_SHIFT) | ((value >> 8) & 0xF));
    return sbt_frame_write(devid, b0, static_cast<uint8_t>(value & 0xFF)) ? 0 : -1;
}

int is_asbt(uint32_t devid)
{
    uint8_t idc = 0;
    if (sbt_idc_read(devid, &idc))
        return -1;
    return idc == ASBT_IDC_A || idc == ASBT_IDC_B;
}

int i2c_eeprom_select(uint32_t devid, int on)
{
    if (is_asbt(devid)) {
        uint8_t value = on ? 1 : 0;
        i2c_cmd cmd = {.flags = I2C_F_WRITE, .dev = devid, .offset = ASBT_MODE2, .len = 1,
                       .target = TARGET_BACKPLANE, .data = &value};
        return i2c_access(&cmd) == 1 ? 0 : -1;
    }
    // A write replaces the whole word of the bank, so the present one is read first and only bit
    // 10 changed: 0x0f3 becomes 0x4f3 when switched on. Without the read the other outputs would
    // be overwritten.
    uint16_t pout = 0;
    if (sbt_pout_read(devid, nullptr, &pout, 0)) {
        fprintf(stderr, "0x%02x bit10 read failed!\n", devid);
        return -1;
    }
    pout = on ? static_cast<uint16_t>(pout | SBT_EEPROM_SELECT) : static_cast<uint16_t>(pout & ~SBT_EEPROM_SELECT);
    if (sbt_pout_write(devid, pout, 0)) {
        fprintf(stderr, "0x%02x bit10 write %03x failed!\n", devid, pout);
        return -1;
    }
    return 0;
}

int i2c_devid_range_test(uint32_t from, uint32_t to)
{
    printf("TESTING 0x%x - 0x%x\n", from, to);
    int found = 0;
    // The counter is wider than the ids, so a range ending at the largest 32-bit value still ends
    // instead of wrapping to 0.
    for (uint64_t id = from; id <= to; id++) {
        uint8_t frame[SBT_FRAME_LEN] = {};
        // Flags 0 make this a plain read, without the clock toggle of the other frames; an id
        // counts as present only when both bytes arrive.
        if (sbt_frame(static_cast<uint32_t>(id), 0, frame)) {
            printf("*** DEVID 0x%x\n", static_cast<uint32_t>(id));
            found = 1;
        }
    }
    return found;
}

int i2c_xfp_test(int, char **)
{
    // Brackets the test because xfp_test loops until rigsh_stopped reports the operator's stop;
    // the end call runs on its failure returns too.
    rigsh_stop_begin();
    xfp_test(I2C_F_100);
    rigsh_stop_end();
    return 0;
}

void rigsh_add_sbt_cmds(void)
{
    rigsh_register(sbt_cmds, static_cast<int>(sizeof sbt_cmds / sizeof sbt_cmds[0]));
}
