// The carrier cards of the cross-connect chassis: selecting a card,
// clearing its registers before a test, a port's status bits and the
// card's access engine onto the CDR behind each cage.
#include "rigsh/qcx-chassis.h"

#include "rigsh/icm.h"

#include <cstdio>
#include <iterator>

namespace {

// Reaches a carrier card's registers and, through them, the CDR behind a port. A port's operation
// first opens its parent slot, which moves the chassis's selection only when another slot was
// chosen last; the register calls that follow name no slot and land on whichever card is selected.
// CDR access is indirect: wait until the card's engine is idle, load the register number and
// value, write the start register, then wait again and look at the outcome. The descriptors bind
// these functions to the slot and port kinds through operation tables.
constexpr uint32_t CDR_WRITE_FLAGS = I2C_F_400 | I2C_F_WRITE;
constexpr int CDR_WRITE_BYTES = 2;
constexpr uint8_t CDR_CHANNEL_MASK = 0x7F;
constexpr int CARD_MARK_REG = 105;
constexpr uint8_t CARD_MARK_RESET = 0xAA;
constexpr int CDR_REG_WRAP = 256;
constexpr int DUMP_PER_LINE = 2;

// Register ranges cleared before a test.
struct reg_range {
    int first, last;
};
// Both ends are included. The last range is exactly the port status registers: they lie at 7 plus
// the port number, so port 1 is at 8 and port 36 at 43.
constexpr reg_range card_cleared[] = {{84, 88}, {90, 98}, {8, 43}};

// The CDR's register groups in the order of the dumps.
struct cdr_group {
    const char *name;
    int first;
    int count;
};
constexpr cdr_group cdr_groups[] = {
    {"CMU_STATUS", 0, 1},      {"RX_STATUS", 1, 1},       {"TX_STATUS", 2, 1},
    {"FIFO_STATUS", 8, 1},     {"RX_SDU_CTRL", 16, 1},    {"RX_ASD_CTRL", 17, 1},
    {"TX_SDU_CTRL", 18, 1},    {"TX_ASD_CTRL", 19, 1},    {"MODE", 23, 1},
    {"RX_FIFO_CTRL", 29, 1},   {"TX_FIFO_CTRL", 30, 1},   {"RX_FT_MODE", 31, 1},
    {"TX_FT_MODE", 32, 1},     {"RX_DATA_CTRL", 33, 1},   {"TX_DATA_CTRL", 34, 1},
    {"CMU_RATE_CTRL", 35, 1},  {"RX_RATE_CTRL", 36, 1},   {"TX_RATE_CTRL", 37, 1},
    {"REFCLK_CTRL", 38, 1},    {"RXIN_CTRL", 40, 1},      {"RX_OUT_CTRL", 41, 1},
    {"TXIN_CTRL", 42, 1},      {"TX_OUT_CTRL", 43, 1},    {"RXCLK_CTRL", 44, 1},
    {"PATCHK_UD", 58, 8},      {"PATCHK_TIMER_SET", 66, 5}, {"PATCHK_TIMER_READBACK", 71, 5},
    {"ERRCNT", 78, 4},         {"PATCHK_CTRL", 82, 1},    {"PATCHK_STATUS", 84, 1},
    {"PATGEN_UD", 90, 8},      {"PATGEN_CTRL", 98, 1},    {"CHIP_REV", 116, 1},
    {"CHIP_ID", 117, 1},
};
// Adding or dropping a group means changing this number too. The 34 groups cover 59 registers,
// since five of them span several bytes.
static_assert(std::size(cdr_groups) == 34);

hw_record *slot_of(const hw_record *port)
{
    return port->parent;
}

int open_of(hw_record *r)
{
    return r->open ? r->open(r) : 0;
}

// Stdout is flushed first so that the reason a caller has just printed is out before failure ends
// the program.
[[noreturn]] void cdr_stop(void)
{
    fflush(stdout);
    failure("BUG", __FILE__, __LINE__, "cdr access");
}

uint8_t card_reg(int reg)
{
    uint8_t v = 0;
    zbt_read_reg(reg, &v);
    return v;
}

constexpr qcx_slot_ops direct_ops = {reset_slot_registers, i2c_direct_access};
constexpr qcx_slot_ops proxy_ops = {reset_slot_registers, i2c_proxy_access};
constexpr qcx_port_ops port_ops = {cdr_write, cdr_read, signal_detect, sfp_present, port_disabled};

constexpr hw_record card(const char *name, uint32_t idc, uint32_t min_rev, uint32_t limit, const qcx_slot_ops *ops)
{
    return hw_desc("slot", name, idc, min_rev, limit, QCX_PORTS, slot_open, ops, detected, removed, &sfp_port_desc);
}

}  // namespace

const hw_record sfp_port_desc = hw_desc("port", "SFP", 0, 0, 0, 0, dummy_open, &port_ops, detected, removed);
const hw_record sfp_cdr_slot = card("36 Port SFP CDR Slot", 448, 0, 0, &direct_ops);
const hw_record sfp_cdr_mr_slot = card("36 Port SFP CDR MR Slot", 544, 0, 0, &direct_ops);
const hw_record sfp_slot = card("36 Port SFP Slot", 449, 1, 100, &direct_ops);
const hw_record sfp_clc_stretc_slot = card("36 Port SFP Clc Stretc Slot", 449, 101, 200, &proxy_ops);

// ---- selection and status -----------------------------------------------------------------

int slot_open(hw_record *slot)
{
    // The chassis's mark names the slot selected last, so a run of accesses to one card switches
    // the module once.
    hw_record *chassis = slot->parent;
    if (chassis->mark == slot)
        return 0;
    int rc = zbt_switch_module(slot->number, 0);
    // A failed selection is not remembered: the next access tries again.
    chassis->mark = rc == 0 ? slot : nullptr;
    return rc;
}

int dummy_open(hw_record *port)
{
    slot_of(port)->mark = port;
    return 0;
}

int reset_slot_registers(hw_record *slot)
{
    // The slot has to be selected before the first write. Return codes are OR-ed, so a failed
    // write does not keep the later registers from being cleared.
    int rc = open_of(slot);
    rc |= zbt_write_reg(CARD_MARK_REG, CARD_MARK_RESET);
    for (const reg_range &r : card_cleared)
        for (int reg = r.first; reg <= r.last; reg++)
            rc |= zbt_write_reg(reg, 0);
    return rc;
}

uint8_t port_status(hw_record *port)
{
    open_of(slot_of(port));
    return card_reg(QCX_CARD_STATUS + port->number);
}

int sfp_present(hw_record *port)
{
    return port_status(port) & QCX_STATUS_PRESENT;
}

// The status helpers return the masked bit itself, here 2 and in port_disabled 0x40, so callers
// may only test for zero or nonzero.
int signal_detect(hw_record *port)
{
    return port_status(port) & QCX_STATUS_SIGNAL;
}

int port_disabled(hw_record *port)
{
    return port_status(port) & QCX_STATUS_DISABLED;
}

// ---- the CDR access engine -----------------------------------------------------------------

int wait_cdr_idle(hw_record *, int before)
{
    // One read here and up to 999 in the loop: an engine still busy after 1000 reads ends the
    // program.
    uint8_t status = card_reg(QCX_CDR_STATUS);
    for (int n = 0; (status & QCX_CDR_BUSY) && n < QCX_CDR_WAIT_READS; n++)
        status = card_reg(QCX_CDR_STATUS);
    if (status & QCX_CDR_BUSY)
        cdr_stop();
    // Ahead of an access only idleness matters. The failure and valid bits tell about a finished
    // access, so they are judged only when before is 0.
    if (before)
        return 0;
    bool failed = false;
    if (status & QCX_CDR_DID_FAIL) {
        printf("w cdr did fail\n");
        failed = true;
    }
    if (status & QCX_CDR_FAIL) {
        printf("w cdr fail\n");
        failed = true;
    }
    // Stops after both bits have been looked at, so that both messages appear when both are set.
    if (failed)
        cdr_stop();
    if (!(status & QCX_CDR_VALID)) {
        printf("w cdr not valid - %x\n", status);
        return 1;
    }
    return 0;
}

int cdr_write(hw_record *port, int reg, uint8_t value)
{
    open_of(slot_of(port));
    wait_cdr_idle(port, 1);
    // One transfer fills two neighbouring registers, the CDR register number at 100 and the value
    // at 101. Both must be in place before the start register is written.
    uint8_t b[CDR_WRITE_BYTES] = {static_cast<uint8_t>(reg), value};
    i2c_cmd cmd = {.flags = CDR_WRITE_FLAGS, .dev = ZBT_FPGA_DEV, .offset = QCX_CDR_REG, .len = CDR_WRITE_BYTES,
                   .target = TARGET_BACKPLANE, .data = b};
    if (i2c_access(&cmd) < CDR_WRITE_BYTES) {
        printf("i2c write failed!\n");
        cdr_stop();
    }
    // The engine counts channels from 0 and ports count from 1, so port 5 is started with 4. The
    // read bit stays clear, which makes this a write.
    zbt_write_reg(QCX_CDR_START, static_cast<uint8_t>((port->number - 1) & 0xFF));
    return wait_cdr_idle(port, 0);
}

int cdr_read(hw_record *port, int reg, uint8_t *value)
{
    open_of(slot_of(port));
    wait_cdr_idle(port, 1);
    zbt_write_reg(QCX_CDR_REG, static_cast<uint8_t>(reg));
    // Same channel number with the read bit added: port 5 gives 0x84, port 36 gives 0xA3.
    zbt_write_reg(QCX_CDR_START, static_cast<uint8_t>(((port->number - 1) & CDR_CHANNEL_MASK) | QCX_CDR_READ));
    // The data register is fetched only after this wait. It is fetched even when the result is 1
    // for not valid, so the caller checks the return code before using the value.
    int rc = wait_cdr_idle(port, 0);
    *value = card_reg(QCX_CDR_DATA);
    return rc;
}

uint64_t cdr_read_multi(hw_record *port, int first, int count)
{
    uint64_t v = 0;
    for (int i = 0; i < count; i++) {
        uint8_t b = 0;
        // Register numbers wrap at 256: four registers from 254 are 254, 255, 0 and 1. Bytes 0x01
        // then 0x02 make 0x0102; beyond eight registers the first ones are shifted out.
        cdr_read(port, (first + i) % CDR_REG_WRAP, &b);
        v = v << 8 | b;
    }
    return v;
}

// ---- dumps -----------------------------------------------------------------------------------

int dump_cdr_regs(const char *label, hw_record *port)
{
    printf("CDR regs for port 1.%d.%d: %s\n", slot_of(port)->number, port->number, label);
    // Counts registers across group borders, so that lines hold two entries whatever the group
    // sizes. An odd total leaves a half line, which is ended after the loop.
    int n = 0;
    for (const cdr_group &g : cdr_groups) {
        for (int reg = g.first; reg < g.first + g.count; reg++) {
            uint8_t v = 0;
            cdr_read(port, reg, &v);
            printf("%24.24s[%.2x]: %2x        ", g.name, reg, v);
            if (++n % DUMP_PER_LINE == 0)
                printf("\n");
        }
    }
    if (n % DUMP_PER_LINE)
        printf("\n");
    return 0;
}

int show_port_state(hw_record *port)
{
    const int slot = slot_of(port)->number;
    printf("\n");
    dump_cdr_regs("show", port);
    // One read serves the three messages, so they describe the same moment.
    const uint8_t status = port_status(port);
    if (status & QCX_STATUS_PRESENT)
        printf("port 1.%d.%d: SFP present!\n", slot, port->number);
    else
        printf("port 1.%d.%d: no SFP!\n", slot, port->number);
    if (status & QCX_STATUS_SIGNAL)
        printf("port 1.%d.%d: signal detect!\n", slot, port->number);
    else
        printf("port 1.%d.%d: no signal detect!\n", slot, port->number);
    if (status & QCX_STATUS_DISABLED)
        printf("port 1.%d.%d: disabled!\n", slot, port->number);
    else
        printf("port 1.%d.%d: enabled!\n", slot, port->number);
    return 0;
}
