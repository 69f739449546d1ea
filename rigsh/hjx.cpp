// The hjx group (see hjx.h).  Every step is a one-byte access of a module
// register (i2cr_byte, i2cw_byte) or a transfer through the data window at
// 0x58; traces starting "## " print only while debug_print is on.  Every
// grant poll and busy wait is bounded: a silent master gives the bus back,
// closes the PEM and ends the command with -1.
#include "rigsh/hjx.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "rigsh/icm.h"
#include "rigsh/pem.h"
#include "rigsh/rigsh.h"
#include "rigsh/srec.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Turns shell commands into register sequences on a module's EDC, PHY, SL and EEPROM masters. An
// access selects its master, opens the PEM, requests the bus, waits for the grant, runs cycles
// between busy waits and closes the PEM again. Block transfers pass their bytes through the window
// at 0x58, which has to be filled before a write starts and read after a read has ended. The hjx
// sub-shell works differently: it hands generic i2c commands to hjx_toaster, whose front end and
// selector persist from one command to the next.
constexpr int HJX_PEM = 0x00, HJX_CLOCK = 0x05;
constexpr uint8_t HJX_PEM_ON = 1, HJX_PEM_OFF = 0;
constexpr uint8_t HJX_CLOCK_EDC = 2, HJX_CLOCK_SL = 1;

// The SL master.
constexpr int SL_DEVICE = 0xC7, SL_ADDRESS = 0xC8, SL_SIZE = 0xC9, SL_CONTROL = 0xCA;
constexpr uint8_t SL_READ = 0xE1, SL_WRITE = 0xE0;

// The path of the EDC master and the EEPROM master.
constexpr int HJX_PATH = 0xCB;
constexpr uint8_t PATH_EDC = 0x80, PATH_PHY = 0x81;

// The EEPROM master.
constexpr int EE_DEVICE = 0xCC, EE_ADDR_HI = 0xCD, EE_ADDR_LO = 0xCE, EE_SIZE_HI = 0xCF, EE_SIZE_LO = 0xD0;
constexpr int EE_CONTROL = 0xD1;
// Bit 0 set reads and clear writes, and bit 1 picks the upper 64 KiB: 0xAC | 1 = 0xAD reads the
// lower half, 0xAC | 2 = 0xAE writes the upper one.
constexpr uint8_t EE_READ_LOW = 0xAD, EE_WRITE_LOW = 0xAC, EE_READ_HIGH = 0xAF, EE_WRITE_HIGH = 0xAE;
// EE_ERRORS covers bits 2, 3 and 4: GO error, access failure and the one hjx_i2c_poll prints as
// DID FAIL. Neither value has the request bit 0x40, so a request must follow either write.
constexpr uint8_t EE_CLEAR = 0x1E, EE_ERRORS = 0x1C;
constexpr uint8_t EE_GO_ERROR = 0x04, EE_ACCESS_FAIL = 0x08;
// The size registers count in 265s: for every size up to 0x100 the high
// register is 0 and 0x100 goes out as 0.
constexpr uint32_t EE_SIZE_UNIT = 265;
// The address registers carry 16 bits, so an offset up to 0x1FFFF is split: bit 16 chooses the
// device byte and the rest is the address within that half.
constexpr uint32_t EE_BLOCK = 0x100, EE_HALF = 0x10000, EE_OFFSET_MAX = 0x1FFFF;

// The PHY master.
constexpr int PHY_DATA_HI = 0xE5, PHY_DATA_LO = 0xE6, PHY_REG = 0xE7, PHY_PORT = 0xE8, PHY_CONTROL = 0xE9;
constexpr int PHY_SELECT = 0xEA, PHY_READ_HI = 0xEB, PHY_READ_LO = 0xEC;
constexpr uint8_t PHY_SELECTED = 3;

// The EDC master.
constexpr int EDC_DATA_HI = 0xED, EDC_DATA_LO = 0xEE, EDC_MMD = 0xEF, EDC_PORT = 0xF0, EDC_CONTROL = 0xF1;
constexpr int EDC_SELECT = 0xF2, EDC_READ_HI = 0xF3, EDC_READ_LO = 0xF4;
constexpr uint8_t EDC_SELECT_REGS = 3, EDC_SELECT_EEPROM = 0;

// The masters' control registers.
constexpr uint8_t CTL_REQUEST = 0x40, CTL_GRANT = 0x80, CTL_GO = 0x41, CTL_WRITE = 0x49, CTL_READ = 0x51;
// Bit 0 starts a cycle when written and reads back set while the cycle runs, so CTL_GO is
// CTL_REQUEST | CTL_BUSY. CTL_WRITE (0x41 | 0x08) and CTL_READ (0x41 | 0x10) keep the request bit
// too, so the bus stays requested from one cycle to the next.
constexpr uint8_t CTL_RELEASE = 0, CTL_BUSY = 0x01, CTL_GO_ERROR = 0x04;

constexpr unsigned HJX_PAUSE_US = 200;
constexpr uint32_t HJX_BYTE_MAX = 0xFF, HJX_WORD_MAX = 0xFFFF;
// Ports count from 1 and go out as port - 1, so 256 is the last one that fits the byte, as 0xFF.
constexpr uint32_t HJX_PORT_MAX = 256;
constexpr uint32_t SL_LEN_MAX = 0x100;

// The sub-shell's front ends.
constexpr uint32_t HJX_DATA_DEV = 0x58;
constexpr uint32_t HJX_TOASTER_DEV = 0x50;
const icm_dev HJX_ICM_SFP = {.base = 0xC2, .page = 0, .data_dev = HJX_DATA_DEV,
                             .flags = ICM_F_SELECTOR | ICM_F_RW_BIT, .name = "SFP/EEPROM"};
const icm_dev HJX_ICM_SL = {.base = 0xC7, .page = 1, .data_dev = HJX_DATA_DEV, .flags = ICM_F_RW_BIT, .name = "SL"};
const icm_dev HJX_ICM_MASTER = {.base = 0xCB, .page = 2, .data_dev = HJX_DATA_DEV,
                                .flags = ICM_F_SELECTOR | ICM_F_OFFSET16 | ICM_F_LEN16, .name = "Master"};

// Holds the SIGINT handler for as long as the enclosing block runs, so an early return also puts
// the previous handler back. One per command: the helpers can save a single earlier handler.
struct hjx_scope {
    hjx_scope() { rigsh_stop_begin(); }
    ~hjx_scope() { rigsh_stop_end(); }
};

void hjx_trace(const char *text)
{
    if (debug_print)
        printf("%s\n", text);
}

// i2cw_byte leaves its line open.
void hjx_put(uint32_t devid, int reg, uint8_t value)
{
    // The result goes no further than this line break. Callers are not told of a failed write and
    // carry on with their sequence, until a grant or busy wait gives up.
    int rc = i2cw_byte(devid, reg, value);
    if (debug_print || rc)
        printf("\n");
}

uint8_t hjx_get(uint32_t devid, int reg)
{
    uint8_t v = 0;
    i2cr_byte(devid, reg, &v);
    return v;
}

// A wait gave up: the master released, the PEM closed.
int hjx_give_up(uint32_t devid, int control)
{
    // Serves any of the masters, since control names the register to release. The bus goes back
    // before the PEM closes. The answer is always -1, so callers can return it directly, and after
    // it they have nothing left to close.
    hjx_put(devid, control, CTL_RELEASE);
    hjx_put(devid, HJX_PEM, HJX_PEM_OFF);
    return -1;
}

// What a poll reads.
struct hjx_poll {
    uint32_t devid;
    int reg;
    // Used by hjx_i2c_poll alone, which writes it again after clearing an error. hjx_wait_not_busy
    // leaves it 0.
    uint8_t control;
    // The last byte read. The two wait functions return it once the busy bit is clear.
    uint8_t status;
};

// A status that cannot be read ends the wait: polling on would only
// repeat the failure line.
int hjx_busy_poll(void *ctx)
{
    auto *p = static_cast<hjx_poll *>(ctx);
    clock_sleep_us(HJX_PAUSE_US);
    if (i2cr_byte(p->devid, p->reg, &p->status))
        return -1;
    if (p->status & CTL_GO_ERROR) {
        printf("   -> GO Error, clearing\n");
        // Writes back the very byte it read: a status of 0x44 goes out as 0x44, which names the
        // error bit and keeps the request bit 0x40 set.
        hjx_put(p->devid, p->reg, p->status);
    }
    // 0 keeps rigsh_wait polling and 1 ends the wait. The byte tested is the one read above, not a
    // fresh one after the clearing write.
    return p->status & CTL_BUSY ? 0 : 1;
}

// The EEPROM master's counterpart of hjx_busy_poll, with more error bits and a restart after
// clearing them. It does not sleep itself: hjx_i2c_wait pauses once before the first read and
// limits the number of reads as well as the time.
int hjx_i2c_poll(void *ctx)
{
    auto *p = static_cast<hjx_poll *>(ctx);
    if (i2cr_byte(p->devid, p->reg, &p->status))
        return -1;
    if (p->status & EE_ERRORS) {
        // Only the first match is named: a status of 0x0C has two error bits and prints as GO
        // Error, while 0x10 alone falls through to DID FAIL. The reg209 in the text is EE_CONTROL
        // in decimal, 0xD1.
        const char *reason = p->status & EE_GO_ERROR      ? "GO Error"
                             : p->status & EE_ACCESS_FAIL ? "Access FAIL"
                                                          : "DID FAIL";
        printf("   -> %s, clearing (reg209 data is %x)\n", reason, p->status);
        // Clears the three error bits together, whichever was set. This value lacks the request
        // and go bits, so the control byte has to be written after it to ask for the bus and start
        // the transfer again.
        hjx_put(p->devid, p->reg, EE_ERRORS);
        hjx_put(p->devid, p->reg, p->control);
    }
    return p->status & CTL_BUSY ? 0 : 1;
}

// A master's grant: 0, or -1 after giving up (bus released, PEM closed).
int hjx_grant(const char *who, uint32_t devid, int control)
{
    if (pem_grant_wait(who, devid, control, CTL_GRANT) < 0)
        return hjx_give_up(devid, control);
    return 0;
}

// Reduces the wait's answer to 0 or -1. hjx_wait_not_busy returns the status byte on success,
// which may well be non-zero, so only a negative answer counts as failure.
int hjx_wait_or_give_up(uint32_t devid, int control)
{
    return hjx_wait_not_busy(devid, control) < 0 ? hjx_give_up(devid, control) : 0;
}

// ---- the EDC registers ----------------------------------------------------------------

// Steps 1-3 of a register access: 0 with the address cycle started, or -1.
int hjx_edc_open(uint32_t devid, uint32_t port, uint32_t mmd, uint32_t address)
{
    hjx_trace("## select EDC ");
    // The EDC's registers and its EEPROM share PATH_EDC, and this select byte tells them apart.
    // hjx_ee_setup leaves it at EDC_SELECT_EEPROM, so it is set again for each register access.
    hjx_put(devid, EDC_SELECT, EDC_SELECT_REGS);
    hjx_put(devid, HJX_PATH, PATH_EDC);
    hjx_trace("## enable pem");
    hjx_put(devid, HJX_PEM, HJX_PEM_ON);
    hjx_trace("## enable EDC SCL ");
    hjx_put(devid, HJX_CLOCK, HJX_CLOCK_EDC);
    hjx_trace("## edc BUS request");
    hjx_put(devid, EDC_CONTROL, CTL_REQUEST);
    if (hjx_grant("edc bus request", devid, EDC_CONTROL) < 0)
        return -1;
    hjx_trace("## got edc BUS grant!");
    // The first cycle sends the address through the data registers, which a write then reuses for
    // its value. Address 0x8000 puts 0x00 in the low register and 0x80 in the high one.
    hjx_put(devid, EDC_DATA_LO, static_cast<uint8_t>(address & 0xFF));
    hjx_put(devid, EDC_DATA_HI, static_cast<uint8_t>((address >> 8) & 0xFF));
    hjx_put(devid, EDC_MMD, static_cast<uint8_t>(mmd));
    // Zero-based on the wire: port 1 goes out as 0 and port 256 as 0xFF.
    hjx_put(devid, EDC_PORT, static_cast<uint8_t>(port - 1));
    if (hjx_wait_or_give_up(devid, EDC_CONTROL) < 0)
        return -1;
    // Only starts the address cycle. Callers must wait until the master is not busy before they
    // give the write or read command.
    hjx_put(devid, EDC_CONTROL, CTL_GO);
    return 0;
}

// The normal end of an access. Paths that gave up must not come here, since hjx_give_up has
// already released the master and closed the PEM.
void hjx_edc_close(uint32_t devid)
{
    hjx_trace("## release edc BUS request");
    hjx_put(devid, EDC_CONTROL, CTL_RELEASE);
    hjx_trace("## disable pem");
    hjx_put(devid, HJX_PEM, HJX_PEM_OFF);
}

// What a register command was asked; ports and register numbers decimal.
struct hjx_reg_args {
    // reg is the MMD in the EDC commands and the register number in the PHY ones. address belongs
    // to the EDC commands and stays 0 for the PHYs.
    uint32_t devid, port, reg, address, lsb, msb;
    // Decides only how the result is printed. Without the word msb stays 0 and is sent all the
    // same.
    bool has_msb;
};

// The id, port and register words every master command leads with, then
// the address word when there is one: false when one is no number of its
// argument.
bool hjx_lead_args(char **argv, const char *address, hjx_reg_args *a)
{
    // The bases differ by word: the id and address are hexadecimal, the port and register decimal,
    // so a register word of 30 means 30 and not 0x30. PHY commands pass a null address, which
    // skips that check.
    return rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &a->devid) == 0 &&
           rigsh_number(argv[2], 10, 1, HJX_PORT_MAX, &a->port) == 0 &&
           rigsh_number(argv[3], 10, 0, HJX_BYTE_MAX, &a->reg) == 0 &&
           (!address || rigsh_number(address, 16, 0, HJX_WORD_MAX, &a->address) == 0);
}

// A data byte of the masters.
bool hjx_byte_arg(const char *word, uint32_t *out)
{
    return rigsh_number(word, 16, 0, HJX_BYTE_MAX, out) == 0;
}

int hjx_edc_reg_w_usage(const char *cmd)
{
    printf("usage: %s devid port reg(decimal) address lsb msb(optional)\n", cmd);
    return -1;
}

int hjx_edc_reg_r_usage(const char *cmd)
{
    printf("usage: %s devid port reg(decimal) address len(optional)\n", cmd);
    return -1;
}

// Each value must fit its register: the port byte (port - 1), the MMD
// byte, the 16-bit address and the data bytes.
bool hjx_reg_args_ok(const hjx_reg_args &a)
{
    // Port 0 has to be refused here, because port - 1 would wrap and go out as 0xFF, the byte of
    // port 256.
    return a.port >= 1 && a.port <= HJX_PORT_MAX && a.reg <= HJX_BYTE_MAX && a.address <= HJX_WORD_MAX &&
           a.lsb <= HJX_BYTE_MAX && a.msb <= HJX_BYTE_MAX;
}

int hjx_edc_reg_w(int argc, char **argv)
{
    // argc counts the command word, so 6 is a write without msb and 7 one with it.
    if (argc != 6 && argc != 7)
        return hjx_edc_reg_w_usage(argv[0]);
    hjx_reg_args a = {.devid = 0, .port = 0, .reg = 0, .address = 0, .lsb = 0, .msb = 0, .has_msb = argc == 7};
    if (!hjx_lead_args(argv, argv[4], &a) || !hjx_byte_arg(argv[5], &a.lsb) ||
        (argc == 7 && !hjx_byte_arg(argv[6], &a.msb)) || !hjx_reg_args_ok(a))
        return hjx_edc_reg_w_usage(argv[0]);
    hjx_scope stop;
    if (hjx_edc_open(a.devid, a.port, a.reg, a.address) < 0)
        return -1;
    hjx_put(a.devid, EDC_DATA_LO, static_cast<uint8_t>(a.lsb));
    // Without msb the high byte would still hold the address.
    hjx_put(a.devid, EDC_DATA_HI, static_cast<uint8_t>(a.msb));
    // Waits out the address cycle that hjx_edc_open started. The write command may only follow
    // once that has ended.
    if (hjx_wait_or_give_up(a.devid, EDC_CONTROL) < 0)
        return -1;
    hjx_put(a.devid, EDC_CONTROL, CTL_WRITE);
    if (hjx_wait_or_give_up(a.devid, EDC_CONTROL) < 0)
        return -1;
    hjx_edc_close(a.devid);
    // The MMD prints in decimal and the rest in hexadecimal: MMD 30, address 8000, lsb 34 and msb
    // 12 give [30x8000] 1234. Without msb a single byte is shown.
    if (a.has_msb)
        printf("write:\n[%dx%x] %02x%02x\n", static_cast<int>(a.reg), a.address, a.msb, a.lsb);
    else
        printf("write:\n[%dx%x] %02x\n", static_cast<int>(a.reg), a.address, a.lsb);
    return 0;
}

int hjx_edc_reg_r(int argc, char **argv)
{
    if (argc != 5 && argc != 6)
        return hjx_edc_reg_r_usage(argv[0]);
    hjx_reg_args a = {.devid = 0, .port = 0, .reg = 0, .address = 0, .lsb = 0, .msb = 0, .has_msb = false};
    uint32_t len = 1;
    // Unlike the port and register, len is hexadecimal: 10 reads sixteen registers.
    if (!hjx_lead_args(argv, argv[4], &a) || (argc == 6 && rigsh_number(argv[5], 16, 1, HJX_BYTE_MAX, &len) != 0) ||
        !hjx_reg_args_ok(a))
        return hjx_edc_reg_r_usage(argv[0]);
    hjx_scope stop;
    // 255 entries each, the largest len the parse above lets through. hjx_edc_reg_read stores one
    // byte per register in both arrays and does not check their size.
    uint8_t lsb[HJX_BYTE_MAX] = {}, msb[HJX_BYTE_MAX] = {};
    if (hjx_edc_reg_read(a.devid, a.port, a.reg, a.address, len, lsb, msb) < 0)
        return -1;
    // The two halves of the 16-bit registers print as separate dumps. Byte k of each belongs to
    // the register at address + k.
    hexdump(nullptr, "read LSB", a.address, lsb, static_cast<int>(len));
    hexdump(nullptr, "read MSB", a.address, msb, static_cast<int>(len));
    return 0;
}

int hjx_edc_health(int argc, char **argv)
{
    if (argc != 3) {
        printf("usage: %s devid port\n", argv[0]);
        return -1;
    }
    uint32_t devid = 0, port = 0;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &devid) != 0 ||
        rigsh_number(argv[2], 10, 1, HJX_PORT_MAX, &port) != 0) {
        printf("usage: %s devid port\n", argv[0]);
        return -1;
    }
    constexpr uint32_t MMD = 30, ID = 0x8000, CHECKSUM = 0xFFE0, FIRMWARE = 0xFFE2;
    hjx_scope stop;
    // The values alone, without the transfers' traces.
    int debug = debug_print;
    // No return stands between here and the line that restores debug_print, so it gets its old
    // value back after a failed read too.
    debug_print = 0;
    uint8_t lo[2] = {}, hi[2] = {};
    // Each call opens and closes the EDC by itself. Two registers come back: index 0 is 0x8000,
    // the device id, and index 1 is 0x8001, whose low byte is the revision.
    int rc = hjx_edc_reg_read(devid, port, MMD, ID, 2, lo, hi);
    if (rc == 0) {
        printf("\n edc devid    = %2.2x %2.2x", hi[0], lo[0]);
        printf("\n edc revision = %2.2x", lo[1]);
        // Index 0 is now 0xFFE0, the checksum, and index 1 is 0xFFE1, the watchdog value. A
        // failure in any of the three reads skips the ones after it and becomes the command's
        // result.
        rc = hjx_edc_reg_read(devid, port, MMD, CHECKSUM, 2, lo, hi);
    }
    if (rc == 0) {
        printf("\n edc checksum = %2.2x", lo[0]);
        printf("\n edc watchdog = %2.2x %2.2x", hi[1], lo[1]);
        rc = hjx_edc_reg_read(devid, port, MMD, FIRMWARE, 1, lo, hi);
    }
    if (rc == 0)
        printf("\n edc firmware = %2.2x %2.2x\n", hi[0], lo[0]);
    debug_print = debug;
    return rc;
}

// ---- the PHYs -----------------------------------------------------------------------

// The PHY master granted and its port set: 0, or -1.
int hjx_phy_open(uint32_t devid, uint32_t port)
{
    hjx_trace("## select PHY ");
    hjx_put(devid, PHY_SELECT, PHY_SELECTED);
    hjx_put(devid, HJX_PATH, PATH_PHY);
    hjx_trace("## enable pem");
    hjx_put(devid, HJX_PEM, HJX_PEM_ON);
    hjx_trace("## enable PHY SCL ");
    // The PHY master runs with the same clock setting as the EDC.
    hjx_put(devid, HJX_CLOCK, HJX_CLOCK_EDC);
    hjx_trace("## phy BUS request");
    hjx_put(devid, PHY_CONTROL, CTL_REQUEST);
    if (hjx_grant("phy bus request", devid, PHY_CONTROL) < 0)
        return -1;
    hjx_trace("## got phy BUS grant!");
    // No cycle has been started at this point, unlike in hjx_edc_open: the PHY needs no address
    // cycle, so callers set PHY_REG and give their command straight away.
    hjx_put(devid, PHY_PORT, static_cast<uint8_t>(port - 1));
    return 0;
}

void hjx_phy_close(uint32_t devid)
{
    hjx_trace("## release phy BUS request");
    hjx_put(devid, PHY_CONTROL, CTL_RELEASE);
    hjx_trace("## disable pem");
    hjx_put(devid, HJX_PEM, HJX_PEM_OFF);
}

int hjx_phy_reg_w(int argc, char **argv)
{
    auto usage = [&argv] {
        printf("usage: %s devid port reg(decimal) lsb msb(optional)\n", argv[0]);
        return -1;
    };
    if (argc != 5 && argc != 6)
        return usage();
    hjx_reg_args a = {.devid = 0, .port = 0, .reg = 0, .address = 0, .lsb = 0, .msb = 0, .has_msb = argc == 6};
    if (!hjx_lead_args(argv, nullptr, &a) || !hjx_byte_arg(argv[4], &a.lsb) ||
        (argc == 6 && !hjx_byte_arg(argv[5], &a.msb)) || !hjx_reg_args_ok(a))
        return usage();
    hjx_scope stop;
    if (hjx_phy_open(a.devid, a.port) < 0)
        return -1;
    hjx_put(a.devid, PHY_REG, static_cast<uint8_t>(a.reg));
    hjx_put(a.devid, PHY_DATA_LO, static_cast<uint8_t>(a.lsb));
    // Without msb the last write's high byte would go out again.
    hjx_put(a.devid, PHY_DATA_HI, static_cast<uint8_t>(a.msb));
    // The register number and both data bytes are in place before this wait, so the write command
    // that follows carries all of them in one cycle.
    if (hjx_wait_or_give_up(a.devid, PHY_CONTROL) < 0)
        return -1;
    hjx_put(a.devid, PHY_CONTROL, CTL_WRITE);
    if (hjx_wait_or_give_up(a.devid, PHY_CONTROL) < 0)
        return -1;
    hjx_phy_close(a.devid);
    // The 30 is fixed text here and the register follows in hexadecimal, though it was typed in
    // decimal: register 16 prints as [30x10].
    if (a.has_msb)
        printf("write:\n[30x%x] %02x%02x\n", a.reg, a.msb, a.lsb);
    else
        printf("write:\n[30x%x] %02x\n", a.reg, a.lsb);
    return 0;
}

int hjx_phy_reg_r(int argc, char **argv)
{
    auto usage = [&argv] {
        printf("usage: %s devid port reg(decimal) len(optional)\n", argv[0]);
        return -1;
    };
    if (argc != 4 && argc != 5)
        return usage();
    hjx_reg_args a = {.devid = 0, .port = 0, .reg = 0, .address = 0, .lsb = 0, .msb = 0, .has_msb = false};
    uint32_t len = 1;
    if (!hjx_lead_args(argv, nullptr, &a) || (argc == 5 && rigsh_number(argv[4], 16, 1, HJX_BYTE_MAX, &len) != 0) ||
        !hjx_reg_args_ok(a))
        return usage();
    hjx_scope stop;
    uint8_t lsb[HJX_BYTE_MAX] = {}, msb[HJX_BYTE_MAX] = {};
    if (hjx_phy_open(a.devid, a.port) < 0)
        return -1;
    for (uint32_t i = 0; i < len; i++) {
        // The register number is set for every read, where the EDC steps its address by itself. It
        // wraps within a byte: starting at 250, the sixth step reads 255 and the seventh reads 0.
        hjx_put(a.devid, PHY_REG, static_cast<uint8_t>((a.reg + i) & 0xFF));
        if (hjx_wait_or_give_up(a.devid, PHY_CONTROL) < 0)
            return -1;
        hjx_put(a.devid, PHY_CONTROL, CTL_READ);
        if (hjx_wait_or_give_up(a.devid, PHY_CONTROL) < 0)
            return -1;
        // Both halves must be fetched before the next read command, which replaces them with the
        // following register's value.
        lsb[i] = hjx_get(a.devid, PHY_READ_LO);
        msb[i] = hjx_get(a.devid, PHY_READ_HI);
    }
    hjx_phy_close(a.devid);
    hexdump(nullptr, "read LSB", a.reg, lsb, static_cast<int>(len));
    hexdump(nullptr, "read MSB", a.reg, msb, static_cast<int>(len));
    return 0;
}

// ---- the SL master ------------------------------------------------------------------

// The master granted for len bytes at address, busy no more: 0, or -1.
// The request stays with the module after the command; the PEM, which
// every module's window shares at 0x58, does not (hjx_sl_close).
int hjx_sl_open(uint32_t devid, uint8_t device, uint32_t address, uint32_t len)
{
    hjx_trace("## enable pem");
    hjx_put(devid, HJX_PEM, HJX_PEM_ON);
    hjx_trace("## enable OSC ");
    hjx_put(devid, HJX_CLOCK, HJX_CLOCK_SL);
    hjx_trace("## SL master device ID ");
    hjx_put(devid, SL_DEVICE, device);
    hjx_trace("## SL master size ");
    // The size register is one byte wide, so the largest length, 0x100, goes out as 0.
    hjx_put(devid, SL_SIZE, static_cast<uint8_t>(len & 0xFF));
    hjx_trace("## SL BUS request");
    hjx_put(devid, SL_CONTROL, CTL_REQUEST);
    if (hjx_grant("sl bus request", devid, SL_CONTROL) < 0)
        return -1;
    hjx_trace("## got SL BUS grant!");
    hjx_put(devid, SL_ADDRESS, static_cast<uint8_t>(address));
    // Returns with the address set but no transfer started. A read gives CTL_GO next, while a
    // write must first put its byte into the window.
    return hjx_wait_or_give_up(devid, SL_CONTROL);
}

void hjx_sl_close(uint32_t devid)
{
    hjx_trace("## disable pem");
    hjx_put(devid, HJX_PEM, HJX_PEM_OFF);
}

int hjx_sl_r(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        printf("usage: %s devid address len(optional)\n", argv[0]);
        return -1;
    }
    uint32_t devid = 0, address = 0, len = 1;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &devid) != 0 ||
        rigsh_number(argv[2], 16, 0, HJX_BYTE_MAX, &address) != 0) {
        printf("usage: %s devid address len(optional)\n", argv[0]);
        return -1;
    }
    if (argc == 4 && rigsh_number(argv[3], 16, 1, SL_LEN_MAX, &len) != 0) {
        printf("\nInvalid length: %s (0 < len < 101)\n", argv[3]);
        printf("ALL VALUES ARE IN HEX\n");
        return -1;
    }
    // The master's address and the data window are one byte wide.
    if (address > HJX_BYTE_MAX || address + len > SL_LEN_MAX) {
        // The range may end exactly at 0x100: address F0 with length 10 passes, while length 11
        // would reach 0x101 and gets the usage text.
        printf("usage: %s devid address len(optional)\n", argv[0]);
        return -1;
    }
    hjx_scope stop;
    uint8_t buf[SL_LEN_MAX] = {};
    if (hjx_sl_open(devid, SL_READ, address, len) < 0)
        return -1;
    hjx_put(devid, SL_CONTROL, CTL_GO);
    if (hjx_wait_or_give_up(devid, SL_CONTROL) < 0)
        return -1;
    // The window offset equals the SL address, so a read from 0x20 is fetched at 0x20. This has to
    // happen before hjx_sl_close, which shuts the PEM that the window depends on.
    spi_cmd cmd = {.chip = PEM_DEV, .flags = 0, .address = address, .len = len, .data = buf};
    read_result(devid, &cmd);
    hjx_sl_close(devid);
    hexdump(nullptr, "read", address, buf, static_cast<int>(len));
    return 0;
}

int hjx_sl_w(int argc, char **argv)
{
    auto usage = [&argv] {
        printf("usage: %s devid address data\n", argv[0]);
        return -1;
    };
    if (argc != 4)
        return usage();
    uint32_t devid = 0, address = 0, data = 0;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &devid) != 0 || !hjx_byte_arg(argv[2], &address) ||
        !hjx_byte_arg(argv[3], &data))
        return usage();
    hjx_scope stop;
    if (hjx_sl_open(devid, SL_WRITE, address, 1) < 0)
        return -1;
    // A one-byte copy, since the window transfer takes a pointer to bytes and data is a 32-bit
    // number. hjx_byte_arg has already limited it to 0xFF.
    uint8_t byte = static_cast<uint8_t>(data);
    spi_cmd cmd = {.chip = PEM_DEV, .flags = SPI_F_WRITE, .address = address, .len = 1, .data = &byte};
    write_data(devid, &cmd);
    // Started only now that the window holds the byte, because the master takes its data from
    // there.
    hjx_put(devid, SL_CONTROL, CTL_GO);
    // The master takes the byte from the PEM: it closes once the write ran.
    if (hjx_wait_or_give_up(devid, SL_CONTROL) < 0)
        return -1;
    hjx_sl_close(devid);
    printf("write:\n[30x%x] %02x\n", address, data);
    return 0;
}

// ---- the EDC EEPROM -----------------------------------------------------------------

void hjx_ee_size(uint32_t devid, uint32_t size)
{
    hjx_put(devid, EE_SIZE_LO, static_cast<uint8_t>(size % EE_SIZE_UNIT));
    hjx_put(devid, EE_SIZE_HI, static_cast<uint8_t>(size / EE_SIZE_UNIT));
}

// Prepares the path without asking for the bus, which hjx_ee_run does for each block. It always
// starts on the lower 64 KiB, so callers have to change EE_DEVICE after this call to reach the
// upper half. The size stays in force until hjx_ee_size sets another, as for a short last block.
void hjx_ee_setup(uint32_t devid, bool write, uint32_t size)
{
    hjx_trace("## enable EDC EEPROM ");
    hjx_put(devid, EDC_SELECT, EDC_SELECT_EEPROM);
    hjx_put(devid, HJX_PATH, PATH_EDC);
    hjx_trace("## enable EDC SCL ");
    hjx_put(devid, HJX_CLOCK, HJX_CLOCK_EDC);
    hjx_trace("## enable pem");
    hjx_put(devid, HJX_PEM, HJX_PEM_ON);
    hjx_trace("## setup to read SFP SMA");
    hjx_put(devid, EE_DEVICE, write ? EE_WRITE_LOW : EE_READ_LOW);
    if (debug_print)
        printf("## size = %d \n", static_cast<int>(size));
    hjx_ee_size(devid, size);
}

// The request, grant, GO and wait of a block transfer, once the control
// register is cleared: 0, or -1 after giving up.
int hjx_ee_run(uint32_t devid)
{
    hjx_trace("## request i2c bus ");
    hjx_put(devid, EE_CONTROL, CTL_REQUEST);
    clock_sleep_us(HJX_PAUSE_US);
    if (hjx_grant("edc eeprom request", devid, EE_CONTROL) < 0)
        return -1;
    hjx_trace("## got grant!");
    hjx_trace("## bus request and GO");
    hjx_put(devid, EE_CONTROL, CTL_GO);
    // CTL_GO is passed along as the byte to write again if the poll finds and clears an error,
    // which requests the bus and restarts the transfer.
    if (hjx_i2c_wait(devid, CTL_GO) < 0)
        return hjx_give_up(devid, EE_CONTROL);
    return 0;
}

void hjx_ee_address(uint32_t devid, uint32_t a)
{
    hjx_trace("## i2c master address");
    // Only the low 16 bits fit. For offset 0x12345 the caller passes 0x2345, which goes out as
    // 0x45 and 0x23, and selects the upper device separately.
    hjx_put(devid, EE_ADDR_LO, static_cast<uint8_t>(a & 0xFF));
    hjx_put(devid, EE_ADDR_HI, static_cast<uint8_t>((a >> 8) & 0xFF));
}

// n bytes at EEPROM address a (within its half) into buf, through the
// window at a's low byte: 0; 1 when the window read failed (buf stays
// cleared); -1 when the master gave up.
int hjx_ee_read_block(uint32_t devid, uint32_t a, uint8_t *buf, uint32_t n)
{
    memset(buf, 0, n);
    hjx_put(devid, EE_CONTROL, EE_CLEAR);
    hjx_ee_address(devid, a);
    if (hjx_ee_run(devid) < 0)
        return -1;
    hjx_trace("## enable pem");
    hjx_put(devid, HJX_PEM, HJX_PEM_ON);
    // Only the low byte of the address reaches the window: a block from 0x1280 lies at 0x80 there.
    // Callers keep (a & 0xFF) + n within 0x100.
    spi_cmd cmd = {.chip = PEM_DEV, .flags = 0, .address = a & 0xFF, .len = n, .data = buf};
    int got = read_result(devid, &cmd);
    hjx_trace("## release request");
    // Gives the bus back after a failed window read as well. The PEM stays open for the next
    // block, so the caller ends with hjx_ee_close unless the answer was -1.
    hjx_put(devid, EE_CONTROL, CTL_RELEASE);
    return got < 0 ? 1 : 0;
}

void hjx_ee_close(uint32_t devid)
{
    hjx_trace("## disable pem");
    hjx_put(devid, HJX_PEM, HJX_PEM_OFF);
}

// n bytes of buf to EEPROM address a (within its half), through the window
// at a's low byte: 0, or -1 (the window closed when the block did not reach
// it).
int hjx_ee_write_block(uint32_t devid, uint32_t a, uint8_t *buf, uint32_t n)
{
    hjx_ee_address(devid, a);
    spi_cmd cmd = {.chip = PEM_DEV, .flags = SPI_F_WRITE, .address = a & 0xFF, .len = n, .data = buf};
    // A window not written would put stale bytes into the EEPROM.
    if (write_data(devid, &cmd) < 0) {
        hjx_ee_close(devid);
        return -1;
    }
    // Comes after the window is filled and before the new request, so that errors left from an
    // earlier block are not taken for this one's.
    hjx_put(devid, EE_CONTROL, EE_CLEAR);
    if (hjx_ee_run(devid) < 0)
        return -1;
    hjx_trace("## release request");
    hjx_put(devid, EE_CONTROL, CTL_RELEASE);
    return 0;
}

int hjx_edc_r_usage(const char *cmd)
{
    printf("usage: %s devid [offset [len]]\n", cmd);
    printf("ALL VALUES ARE IN HEX\n");
    return -1;
}

int hjx_edc_r(int argc, char **argv)
{
    if (argc < 2 || argc > 4)
        return hjx_edc_r_usage(argv[0]);
    // The default length of 0x100 fits only an offset whose low byte is 0. Offset 80 alone would
    // end at 0x180 and gets the usage text, while 80 with length 80 ends exactly at 0x100.
    uint32_t devid = 0, offset = 0, len = EE_BLOCK;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &devid) != 0 ||
        (argc > 2 && rigsh_number(argv[2], 16, 0, EE_OFFSET_MAX, &offset) != 0))
        return hjx_edc_r_usage(argv[0]);
    if (argc > 3 && rigsh_number(argv[3], 16, 1, EE_BLOCK, &len) != 0) {
        printf("invalid length %s (0 < len < 101)\n", argv[3]);
        return hjx_edc_r_usage(argv[0]);
    }
    // The data lands in the window at the offset's low byte: it may not
    // run past the window's end.
    if (offset > EE_OFFSET_MAX || (offset & 0xFF) + len > EE_BLOCK)
        return hjx_edc_r_usage(argv[0]);
    hjx_scope stop;
    // The nothrow form answers null when memory runs out, which the assertion below catches before
    // the hardware is touched.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[len]());
    spi_cmd cmd = {.chip = PEM_DEV, .flags = 0, .address = offset, .len = len, .data = buffer.get()};
    SB_ASSERT_SRC("hjx.cpp", cmd.data);
    hjx_ee_setup(devid, false, len);
    // The upper 64 KiB are the second device.
    if (offset >= EE_HALF)
        hjx_put(devid, EE_DEVICE, EE_READ_HIGH);
    // The device byte already stands for bit 16, so the address is cut to 16 bits: offset 0x10080
    // reads 0x0080 of the upper half.
    int got = hjx_ee_read_block(devid, offset & 0xFFFF, cmd.data, len);
    if (got < 0)
        return -1;
    // Bytes that were never read are not shown.
    if (got == 0)
        hexdump(nullptr, "read", offset & 0xFF, cmd.data, static_cast<int>(len));
    hjx_ee_close(devid);
    // Only the failed window read reaches this line with got not 0. A master that gave up returned
    // earlier, with its PEM already closed.
    return got == 0 ? 0 : -1;
}

int hjx_edc_w_usage(const char *cmd)
{
    printf("usage: %s devid file\n", cmd);
    printf("ALL NUMERIC VALUES ARE IN HEX\n");
    return -1;
}

// Reads and checks the open image file: 0, or -1 after its text.
int hjx_ee_image(const char *cmd, const char *path, srec_file *f, srec_image *img)
{
    srec_result r = srec_read(f, img);
    return r == SREC_OK ? 0 : srec_report(cmd, path, r, *img);
}

int hjx_edc_w(int argc, char **argv)
{
    if (argc < 3 || argc > 4)
        return hjx_edc_w_usage(argv[0]);
    uint32_t devid = 0, asked = 0;
    bool clear = argc > 3 && strcmp(argv[3], "clear") == 0;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &devid) != 0 ||
        (argc > 3 && !clear && rigsh_number(argv[3], 16, 0, UINT32_MAX, &asked) != 0))
        return hjx_edc_w_usage(argv[0]);
    const char *path = argv[2];
    hjx_scope stop;
    // The PEM is open from here on, so the file failures below close it before they return.
    hjx_ee_setup(devid, true, EE_BLOCK);
    srec_file f;
    if (srec_open(path, &f) < 0) {
        perror("fopen");
        hjx_ee_close(devid);
        return -1;
    }
    // The default limit, the size of the file itself. A number given as the third argument
    // replaces it, but the word clear does not.
    uint32_t limit = static_cast<uint32_t>(f.size);
    srec_image img;
    if (hjx_ee_image(argv[0], path, &f, &img) < 0) {
        hjx_ee_close(devid);
        return -1;
    }
    // The limit is checked after each block is written, so it rounds up to whole blocks: 180
    // writes the blocks at 0 and 0x100 and then stops, and even 0 writes the first one.
    if (argc > 3 && !clear)
        limit = asked;

    const uint32_t size = static_cast<uint32_t>(img.data.size());
    uint8_t block[EE_BLOCK];
    for (uint32_t a = 0; a < size;) {
        uint32_t n = std::min(EE_BLOCK, size - a);
        srec_edc_block(img, a, n, clear, block, EE_BLOCK);
        // An image of 0x250 bytes goes out as 0x100, 0x100 and 0x50, and only the last needs a new
        // size. An image that is a multiple of 0x100 has no short block and ends by the loop's
        // condition.
        bool last = n < EE_BLOCK;
        if (last)
            hjx_ee_size(devid, n);
        // Testing for equality is enough, since a grows by whole blocks of 0x100 until the last
        // one and so meets 0x10000 exactly. The change has to come before that block is written.
        if (a == EE_HALF)
            hjx_put(devid, EE_DEVICE, EE_WRITE_HIGH);
        // Nothing to close on failure: hjx_ee_write_block has shut the PEM on both of its failing
        // paths.
        if (hjx_ee_write_block(devid, a & 0xFFFF, block, n) < 0)
            return -1;
        a += n;
        if (last || a >= limit)
            break;
    }
    f.close();
    hjx_ee_close(devid);
    printf(" DONE!  \n");
    return 0;
}

int hjx_edc_cmp(int argc, char **argv)
{
    if (argc != 3)
        return hjx_edc_w_usage(argv[0]);
    uint32_t devid = 0;
    if (rigsh_number(argv[1], 16, 0, RIGSH_DEVID_MAX, &devid) != 0)
        return hjx_edc_w_usage(argv[0]);
    const char *path = argv[2];
    srec_file f;
    if (srec_open(path, &f) < 0) {
        perror("fopen");
        return -1;
    }
    hjx_scope stop;
    hjx_ee_setup(devid, false, EE_BLOCK);
    printf("Using file %s (size=%d) to read and compare to devid %s edc\n", path, static_cast<int>(f.size),
           argv[1]);
    srec_image img;
    if (hjx_ee_image(argv[0], path, &f, &img) < 0) {
        hjx_ee_close(devid);
        return -1;
    }

    const uint32_t size = static_cast<uint32_t>(img.data.size());
    uint8_t block[EE_BLOCK];
    for (uint32_t a = 0; a < size;) {
        uint32_t n = std::min(EE_BLOCK, size - a);
        // The size registers still hold 0x100 from hjx_ee_setup, so a shorter final block has to
        // announce its own length first.
        if (n < EE_BLOCK)
            hjx_ee_size(devid, n);
        if (hjx_ee_read_block(devid, a & 0xFFFF, block, n) < 0)
            return -1;
        if (debug_print)
            hexdump(nullptr, "read", a & 0xFF, block, static_cast<int>(n));
        for (uint32_t i = 0; i < n; i++) {
            uint32_t at = a + i;
            // The image byte at a + i is looked for at position srec_edc_swap(i) of the block, so
            // the block stays in EEPROM order and only the index is translated. The error text
            // gives that same position, counted within the block.
            uint8_t got = block[srec_edc_swap(i)];
            if (got != img.data[at]) {
                printf("Error: data (%x) at edc address %x does not match %x at file address %x\n", got,
                       srec_edc_swap(i), img.data[at], img.ends[at]);
                return -1;
            }
            // Prints once per group of SREC_DATA_BYTES, after its last byte has matched. Dividing
            // the position by the group size gives the index into img.lines.
            if (debug_print && at % SREC_DATA_BYTES == SREC_DATA_BYTES - 1)
                printf("  pos=%x\n", img.lines[at / SREC_DATA_BYTES]);
        }
        a += EE_BLOCK;
        // The step to the next block comes first, so the block at 0x10000 is the first one read
        // from the upper device.
        if (a == EE_HALF)
            hjx_put(devid, EE_DEVICE, EE_READ_HIGH);
    }
    f.close();
    hjx_ee_close(devid);
    printf(" PASSED!  \n");
    return 0;
}

// ---- the sub-shell ------------------------------------------------------------------

// Whether word is a case-insensitive prefix of full.
bool hjx_prefix(const char *word, const char *full)
{
    // An empty word has length 0 and matches everything. A word longer than full never matches, so
    // scanner is not taken for scan.
    size_t n = strlen(word);
    return n <= strlen(full) && strncasecmp(word, full, n) == 0;
}

void hjx_help(void)
{
    printf("hjx devid <devid>\n");
    printf("hjx icm <sfp|sl|master|eep>\n");
    printf("hjx sel <sel byte>\n");
    printf("hjx scan\n");
    printf("hjx r <offset> <length>\n");
    printf("hjx w <offset> <data> ...\n");
    printf("hjx f <offset> <length> <fill byte>\n");
}

int hjx_sel(int argc, char **argv)
{
    if (argc != 2) {
        printf("sel <selector byte>\n");
        return 0;
    }
    // The selector is one byte of the front end's request.
    uint32_t v = 0;
    if (rigsh_number(argv[1], 0, 0, 0xFF, &v) != 0) {
        printf("unable to parse selector!: %m\n");
        return 0;
    }
    // Printed before the store, so the line shows the old selector and the new one.
    printf("SELECTOR 0x%x->0x%x\n", hjx_toaster.selector, v);
    hjx_toaster.selector = v;
    return 0;
}

struct hjx_front_end {
    const char *word;
    // Copied into hjx_toaster.access when hjx icm names this entry.
    int (*access)(i2c_cmd *cmd);
    const char *printed;
};

// Matched in this order: "s" is the SFP's, "sl" the SL's.
constexpr hjx_front_end HJX_FRONT_ENDS[] = {
    {"sfp", hjx_icm_sfp, "SFP/EEPROM"},
    {"master", hjx_icm_master, "EDC/PHY/VSCOPE"},
    {"sl", hjx_icm_sl, "SiliconLabs"},
    {"eep", hjx_icm_eep, "EEP"},
};

int hjx_icm(int argc, char **argv)
{
    if (argc != 2) {
        printf("icm <sfp|sl|master|eep>\n");
        return 0;
    }
    for (const hjx_front_end &fe : HJX_FRONT_ENDS) {
        if (hjx_prefix(argv[1], fe.word)) {
            // The choice stays in hjx_toaster for the following sub-commands, until another hjx
            // icm replaces it.
            hjx_toaster.access = fe.access;
            printf("%s\n", fe.printed);
            return 0;
        }
    }
    printf("unknown icm\n");
    return 0;
}

int hjx_cmd(int argc, char **argv)
{
    if (argc < 2) {
        hjx_help();
        return 0;
    }
    // The sub-command's words, its own word first.
    int n = argc - 1;
    // Shifted by one so that the handlers see their own name first: hjx sel 3 arrives in hjx_sel
    // as sel and 3, with a count of 2.
    char **words = argv + 1;
    const char *word = words[0];
    // Checked before scan, so s and se mean sel, and scan needs at least sc.
    if (hjx_prefix(word, "sel"))
        return hjx_sel(n, words);
    if (hjx_prefix(word, "scan"))
        return the_s_cmd(&hjx_toaster, n, words);
    // Only the first letter counts from here, in lower case: r, read and reset all run the_r_cmd,
    // while R prints the help. The two prefix tests above ignore case.
    switch (word[0]) {
    case 'd':
        return the_devid_cmd(&hjx_toaster, n, words);
    case 'f':
        return the_f_cmd(&hjx_toaster, n, words);
    case 'r':
        return the_r_cmd(&hjx_toaster, n, words);
    case 'w':
        return the_w_cmd(&hjx_toaster, n, words);
    case 'i':
        return hjx_icm(n, words);
    default:
        hjx_help();
        return 0;
    }
}

const rigsh_cmd hjx_cmds[] = {
    {"hjx", hjx_cmd},
    {"hjx-edc-r", hjx_edc_r},
    {"hjx-edc-w", hjx_edc_w},
    {"hjx-edc-cmp", hjx_edc_cmp},
    {"hjx-edc-reg-w", hjx_edc_reg_w},
    {"hjx-edc-reg-r", hjx_edc_reg_r},
    {"hjx-phy-reg-w", hjx_phy_reg_w},
    {"hjx-phy-reg-r", hjx_phy_reg_r},
    {"hjx-sl-w", hjx_sl_w},
    {"hjx-sl-r", hjx_sl_r},
    {"hjx-edc-health", hjx_edc_health},
};

}  // namespace

// Until hjx sel, hjx icm or hjx devid changes it, the sub-shell works through the SFP front end
// with selector 0.
toaster hjx_toaster = {.devid = HJX_TOASTER_DEV, .selector = 0, .access = hjx_icm_sfp};

int hjx_wait_not_busy(uint32_t devid, int reg)
{
    // The read limit passed below is 0, so only PEM_WAIT_MS, an interrupt or a failed status read
    // ends a wait that stays busy.
    hjx_poll p = {.devid = devid, .reg = reg, .control = 0, .status = 0};
    // Each read sleeps first, so the clock seam bounds it.
    if (rigsh_wait("hjx_wait_not_busy", devid, PEM_WAIT_MS, 0, 0, hjx_busy_poll, &p) < 0)
        return -1;
    return p.status;
}

int hjx_i2c_wait(uint32_t devid, uint8_t control)
{
    // The only pause of this wait: neither hjx_i2c_poll nor the rigsh_wait call below sleeps
    // between reads.
    clock_sleep_us(HJX_PAUSE_US);
    hjx_poll p = {.devid = devid, .reg = EE_CONTROL, .control = control, .status = 0};
    if (rigsh_wait("hjx_i2c_wait", devid, PEM_WAIT_MS, PEM_WAIT_READS, 0, hjx_i2c_poll, &p) < 0)
        return -1;
    if (debug_print)
        printf("## ok, not busy!(reg209 data is %x)\n", p.status);
    return p.status;
}

int hjx_edc_reg_read(uint32_t devid, uint32_t port, uint32_t mmd, uint32_t address, uint32_t count,
                     uint8_t *lsb, uint8_t *msb)
{
    if (hjx_edc_open(devid, port, mmd, address) < 0)
        return -1;
    // The EDC advances the address after each read cycle.
    for (uint32_t i = 0; i < count; i++) {
        // On the first pass this waits out the address cycle from hjx_edc_open, without which the
        // first read command would meet a busy master.
        if (hjx_wait_or_give_up(devid, EDC_CONTROL) < 0)
            return -1;
        hjx_put(devid, EDC_CONTROL, CTL_READ);
        if (hjx_wait_or_give_up(devid, EDC_CONTROL) < 0)
            return -1;
        // Entry i is the register at address + i, so both arrays need room for count bytes. When a
        // later cycle gives up, the entries before it are already filled although the answer is
        // -1.
        lsb[i] = hjx_get(devid, EDC_READ_LO);
        msb[i] = hjx_get(devid, EDC_READ_HI);
    }
    hjx_edc_close(devid);
    return 0;
}

int hjx_icm_sfp(i2c_cmd *cmd)
{
    // The selector is read at each access, so hjx sel takes effect with the next one. The cast
    // loses nothing of a value set there, since hjx_sel admits at most 0xFF.
    return icm_access(&HJX_ICM_SFP, direct_toaster.devid, static_cast<uint8_t>(hjx_toaster.selector), cmd);
}

int hjx_icm_sl(i2c_cmd *cmd)
{
    return icm_access(&HJX_ICM_SL, direct_toaster.devid, static_cast<uint8_t>(hjx_toaster.selector), cmd);
}

int hjx_icm_master(i2c_cmd *cmd)
{
    return icm_access(&HJX_ICM_MASTER, hjx_toaster.devid & 0xFF, static_cast<uint8_t>(hjx_toaster.selector & 0xFF),
                      cmd);
}

int hjx_icm_eep(i2c_cmd *cmd)
{
    // The selector plays no part in this front end.
    return icm_access_eep(direct_toaster.devid, cmd);
}

void rigsh_add_hjx_cmds(void)
{
    rigsh_register(hjx_cmds, sizeof hjx_cmds / sizeof hjx_cmds[0]);
}
