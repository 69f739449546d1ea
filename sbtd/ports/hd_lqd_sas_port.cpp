// The SAS ports of the SAS carrier card (board 622, port code 218): fixed
// ports whose line drivers are two CDR chips per group of four ports, an
// M21030 on the receive side (input equalization) and an M21451 on the
// transmit side (swing, de-emphasis), reached through the card's access
// window.  The port's enable is its transmit swing: a disabled port has
// swing 0, enabling restores the Swing setting.  Four meta-MIB variables
// (Equal-config, Equalization, De-emphasis, Swing) beside the carrier
// port's Path Transmitters.
//
// Swing levels are 0-6 (a 3-bit field holds level + 1); a level outside
// them is refused rather than written truncated, which would silence an
// enabled transmitter.
#include "sbtd/ports/hd_lqd_telecom_port.h"

#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include <syslog.h>

#include <algorithm>

namespace {

// ---- pmem (8-bit registers) ----
constexpr int32_t PMEM_ENABLE = 0;         // tqsTorvPortEnableAdmin: 2, 3
// Kept apart from the level in the chip: disabling the port drives that level to 0, while this
// byte keeps what the user asked for so that enabling can bring it back.
constexpr int32_t PMEM_SWING_SETTING = 4;  // the Swing variable
constexpr int32_t PMEM_SWING_NOW = 5;      // the level in the Tx CDR
constexpr int32_t PMEM_EQUALIZATION = 6;   // the Equalization level
constexpr int32_t PMEM_DE_EMPHASIS = 7;    // the De-emphasis value
constexpr int32_t PMEM_REGS = 9;

// ---- the card's CDR window ----
constexpr int32_t REG_CDR_ADDR = 100;
constexpr int32_t REG_CDR_DATA_OUT = 101;
constexpr int32_t REG_CDR_SELECT = 102;     // writing it starts the access
// Shares the select byte with the chip number, so the numbers from sas_chip_select have to stay
// below 0x80 or a write would look like a read.
constexpr uint32_t SELECT_READ = 0x80;
constexpr int32_t REG_CDR_DATA_IN = 103;    // of device 0x60
constexpr int32_t REG_CDR_STATUS = 104;     // of the card's device
constexpr uint32_t CARD_ADDR = 0x60;
constexpr uint8_t STATUS_DONE = 0x08;
constexpr uint8_t STATUS_DID_ERROR = 0x02;
constexpr uint8_t STATUS_I2C_ERROR = 0x04;
// Bounds the status loop by count, not by time: there is no delay between tries, so the real
// timeout depends on how long one status read takes on the bus.
constexpr int STATUS_TRIES = 10001;

// ---- CDRs ----
constexpr uint32_t CDR_RX = 0;              // M21030
constexpr uint32_t CDR_TX = 1;              // M21451
constexpr int32_t PORTS_PER_GROUP = 4;
constexpr uint32_t RX_EQ_MODE = 2;          // bits 7-6
constexpr uint8_t EQ_MODE_MASK = 0xC0;
constexpr uint8_t EQ_MODE_DISABLED = 0x00, EQ_MODE_MANUAL = 0x40, EQ_MODE_ADAPTIVE = 0xC0;
constexpr uint32_t RX_EQ_CODES = 4;         // 4 and 5, a nibble per channel
constexpr uint32_t TX_CHANNEL = 6;          // + channel
constexpr uint8_t SWING_MASK = 0xE0;        // bits 7-5
constexpr int SWING_SHIFT = 5;
constexpr uint8_t DE_EMPHASIS_MASK = 0x0C;  // bits 3-2
constexpr int DE_EMPHASIS_SHIFT = 2;
constexpr uint32_t LAST_CDR_REG = 252;

// ---- values ----
constexpr int32_t ENABLE_OFF = 2, ENABLE_ON = 3;
// The largest level whose field, level + 1 = 7, still fits three bits. Level 7 would give 8, which
// shifted by 5 is 0x100 and is cut to 0 in a byte.
constexpr int32_t SWING_MAX = 6;
constexpr int32_t SWING_PRESET = 3;
constexpr int32_t EQ_CONFIG_DISABLED = 1, EQ_CONFIG_ADAPTIVE = 2, EQ_CONFIG_MANUAL = 3;
constexpr int32_t EQ_LEVEL_MAX = 15;
constexpr int32_t DE_EMPHASIS_MAX = 4;
constexpr uint32_t PORT_CODE_SAS = 218;

// ---- meta-MIB ----
constexpr uint32_t VAR_PATH_TRANSMITTERS = 25;
constexpr uint32_t VAR_EQ_CONFIG = 12;
constexpr uint32_t VAR_EQUALIZATION = 13;
constexpr uint32_t VAR_DE_EMPHASIS = 14;
constexpr uint32_t VAR_SWING = 15;
// The store tag of a variable is built from its id: Swing, id 15, gives 0x40000000 + 15 * 4 + 1 =
// 0x4000003D.
constexpr uint32_t METAMIB_TAG_BASE = 0x40000000;  // + id * 4 + 1
constexpr uint32_t TAG_ENABLE_ADMIN = 278;

// ---- debug register requests ----
constexpr uint32_t REQ_XP_REGISTER = 3;
constexpr uint32_t REQ_CDR_REGISTER = 4;

// Registers of the CDRs the debug dump shows.
constexpr bool sas_dump_register(uint32_t r)
{
    return r <= 13 || r == 31 || (r >= 36 && r <= 43) || (r >= 128 && r <= 131) || r == 135 || r == 252;
}

// Every register access goes through the parent slot element, so the CDR functions work only on a
// port that sits directly under a slot; both conditions are asserted here.
element *sas_card_of(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    SB_ASSERT_TEXT(e->parent && e->parent->type == ELEMENT_SLOT, "elem_slot");
    return e->parent;
}

// Port ids start at 1, hence the subtraction: ports 1-4 are group 0 and ports 5-8 group 1. The
// channel below is the position within the group, so port 6 is group 1, channel 1.
uint32_t sas_group(const element *e)
{
    return static_cast<uint32_t>((e->id - 1) / PORTS_PER_GROUP);
}

uint32_t sas_channel(const element *e)
{
    return static_cast<uint32_t>((e->id - 1) % PORTS_PER_GROUP);
}

uint32_t sas_chip_select(const element *e, uint32_t cdr)
{
    // Each group takes two consecutive numbers, starting at 1. Port 6 (group 1) gets 2 * 1 + 1 + 0
    // = 3 for its receive chip and 4 for its transmit chip.
    return 2 * sas_group(e) + 1 + cdr;
}

// Flushes after every single register, because the window depends on order: address and data must
// have reached the card before the select write starts the access.
int sas_card_write(element *card, int32_t reg, uint32_t value)
{
    setReg(card->pout, reg, value & 0xFF);
    return generic_reg_flush(card) == 0 ? 0 : -1;
}

// One byte of a card device at an offset, on the card's bus path.
int sas_card_read(element *card, uint32_t dev, int32_t offset, uint32_t flags, uint8_t *value)
{
    // The read uses the same connection as the register flush and opens it only if it is not open
    // yet. A failed open ends the read before anything goes onto the bus.
    if (!con_elem_is_already_open(card, CON_ID_FLUSH) && con_open(card, CON_ID_FLUSH) != 0)
        return -1;
    i2c_cmd c = {flags, dev, offset, 1, TARGET_BACKPLANE, value};
    // One byte is requested, so only a result of 1 counts as success; any other result becomes -1.
    return generic_i2c(card, &c) == 1 ? 0 : -1;
}

// Equalization level 1-15 and its code; code 0 has no level.
bool sas_eq_code(int32_t level, uint8_t *code)
{
    // The code is not monotonic in the level. Levels 1-8 map downwards to codes 15-8 and levels
    // 9-15 upwards to codes 1-7: level 1 gives 15, level 8 gives 8, level 9 gives 1, level 15
    // gives 7. Code 0 is never produced.
    if (level < 1 || level > EQ_LEVEL_MAX)
        return false;
    *code = static_cast<uint8_t>(level <= 8 ? 16 - level : level - 8);
    return true;
}

// Inverse of sas_eq_code: code 15 is level 1, code 8 is level 8, code 1 is level 9. On false,
// *level is left untouched, and the plugin relies on that to keep the stored level.
bool sas_eq_level(uint8_t code, int32_t *level)
{
    if (code == 0 || code > 0x0F)
        return false;
    *level = code >= 8 ? 16 - code : code + 8;
    return true;
}

uint32_t sas_eq_register(const element *e)
{
    // Two channels share a register: channels 0 and 1 are the low and high nibble of register 4,
    // channels 2 and 3 those of register 5.
    return RX_EQ_CODES + sas_channel(e) / 2;
}

int sas_eq_shift(const element *e)
{
    return (sas_channel(e) % 2) ? 4 : 0;
}

uint32_t sas_tx_register(const element *e)
{
    // Channels 0-3 use registers 6-9. One register holds both the swing and the de-emphasis of its
    // channel, so either must be changed through sas_cdr_change to keep the other.
    return TX_CHANNEL + sas_channel(e);
}

// Read, change the bits of mask, write, each failure logged with the
// operation's words: 0 or -1.
int sas_cdr_change(element *e, uint32_t cdr, uint32_t reg, uint8_t mask, uint8_t bits, const char *what)
{
    uint8_t v = 0;
    if (hd_lqd_sas_port_read_cdr_reg(e, reg, cdr, &v, 0) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s - failed to read from reg:%x\n", e->loc.text, what,
               static_cast<unsigned>(reg));
        return -1;
    }
    // Bits outside the mask survive. With the swing mask 0xE0, a register at 0x64 and new bits
    // 0x80 give 0x04 | 0x80 = 0x84, so the de-emphasis bits stay as they were.
    v = static_cast<uint8_t>((v & ~mask) | (bits & mask));
    if (hd_lqd_sas_port_write_cdr_reg(e, reg, cdr, v) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s - failed to write to reg:%x\n", e->loc.text, what,
               static_cast<unsigned>(reg));
        return -1;
    }
    return 0;
}

// The stored setting of one of the port's meta-MIB variables, 0 when none.
int32_t sas_stored_var(element *e, uint32_t id, int32_t preset)
{
    // The preset is what the caller gets when the lookup fails. It is assigned again after a
    // failure, so the result does not depend on what the getter did to v.
    int32_t v = preset;
    if (csl_integer_get(&e->loc, METAMIB_TAG_BASE + id * 4 + 1, &v, GET_OP_ADMIN) != 0)
        v = preset;
    return v;
}

// Publishes the operational value of one variable for this port's ifIndex. Enum variables go out
// as plain 32-bit integers as well.
void sas_publish(element *e, uint32_t id, int32_t value)
{
    metamib_row row = {};
    row.ifIndex = element_ifindex(e);
    row.id = id;
    row.oper.ops = &oid_int32_ops;
    row.oper.d.i32 = value;
    metamib_push_row(&row);
}

const char *sas_banner(uint32_t cdr)
{
    // A null answer means the selector names neither CDR; the callers then print no banner.
    return cdr == CDR_RX ? "===== Rx CDR M21030 =====" : cdr == CDR_TX ? "===== Tx CDR M21451 =====" : nullptr;
}

}  // namespace

// ---- CDR access ----------------------------------------------------------------------------

int hd_lqd_sas_wait_cdr(element *e, uint8_t expect, uint32_t reg)
{
    // Answers 1 when the expected status arrives and 0 for every failure, unlike the 0 or -1 of
    // the other CDR functions, so callers must compare with 1.
    element *card = sas_card_of(e);
    for (int t = 0; t < STATUS_TRIES; t++) {
        uint8_t status = 0;
        if (sas_card_read(card, e->main_devid, REG_CDR_STATUS, 0, &status) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: SAS CDR I2C Access reg:%x - fail to read status\n", e->loc.text,
                   static_cast<unsigned>(reg));
            return 0;
        }
        // The whole byte has to match, not just the done bit. Status 0x08 ends the wait, 0x0A
        // (done plus DID error) falls through to the error branch, and 0x00 causes another read.
        if (status == expect)
            return 1;
        if (status & STATUS_DID_ERROR) {
            sbmlog(LOG_ERR, nullptr, "%s: SAS CDR I2C Access reg:%x - DID error (expect=%x,actual=%x)\n", e->loc.text,
                   static_cast<unsigned>(reg), static_cast<unsigned>(expect), static_cast<unsigned>(status));
            return 0;
        }
        if (status & STATUS_I2C_ERROR) {
            sbmlog(LOG_ERR, nullptr, "%s: SAS CDR I2C Access reg:%x - plain I2C error (expect=%x,actual=%x)\n",
                   e->loc.text, static_cast<unsigned>(reg), static_cast<unsigned>(expect),
                   static_cast<unsigned>(status));
            return 0;
        }
    }
    // Running out of tries is not logged here; the read and write functions log the failed access
    // themselves.
    return 0;
}

int hd_lqd_sas_port_write_cdr_reg(element *e, uint32_t reg, uint32_t cdr, uint32_t value)
{
    // The selector is checked before the card is touched, so a bad one leaves the window registers
    // unchanged.
    element *card = sas_card_of(e);
    if (cdr != CDR_RX && cdr != CDR_TX) {
        sbmlog(LOG_ERR, nullptr, "Write CDR reg - Invalid cdr_pos:%x (aka: xp_num) should be 0 or 1\n",
               static_cast<unsigned>(cdr));
        return -1;
    }
    // The short-circuit chain is the access sequence: register address, data byte, then the select
    // write that starts the transfer, then the wait for completion. A failing step skips the rest,
    // so the transfer is not started with a stale address or data byte.
    if (sas_card_write(card, REG_CDR_ADDR, reg) != 0 || sas_card_write(card, REG_CDR_DATA_OUT, value & 0xFF) != 0 ||
        sas_card_write(card, REG_CDR_SELECT, sas_chip_select(e, cdr)) != 0 ||
        hd_lqd_sas_wait_cdr(e, STATUS_DONE, reg) != 1) {
        sbmlog(LOG_ERR, nullptr, "%s: SAS CDR Write reg:%x - invalid\n", e->loc.text, static_cast<unsigned>(reg));
        return -1;
    }
    return 0;
}

int hd_lqd_sas_port_read_cdr_reg(element *e, uint32_t reg, uint32_t cdr, uint8_t *value, int show)
{
    element *card = sas_card_of(e);
    // A failure of this first write returns without a message, unlike the later steps, so callers
    // that need a trace have to log the -1 themselves.
    if (sas_card_write(card, REG_CDR_ADDR, reg) != 0)
        return -1;
    if (cdr != CDR_RX && cdr != CDR_TX) {
        sbmlog(LOG_ERR, nullptr, "Read CDR reg - Invalid cdr:%x\n", static_cast<unsigned>(cdr));
        return -1;
    }
    // For port 6 and the transmit chip the select byte is 4 | 0x80 = 0x84. The data register may
    // be fetched only after the wait reports done, since the card fills it during the access.
    if (sas_card_write(card, REG_CDR_SELECT, sas_chip_select(e, cdr) | SELECT_READ) != 0 ||
        hd_lqd_sas_wait_cdr(e, STATUS_DONE, reg) != 1) {
        sbmlog(LOG_ERR, nullptr, "%s: SAS CDR read reg:%x - invalid\n", e->loc.text, static_cast<unsigned>(reg));
        return -1;
    }
    // Status and data come from different devices: the wait polls the port's main_devid, while the
    // byte read back is fetched from CARD_ADDR with its own bus flag.
    if (sas_card_read(card, CARD_ADDR, REG_CDR_DATA_IN, I2C_F_100, value) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: SAS CDR read reg:%x - fail to read data from CDR register\n", e->loc.text,
               static_cast<unsigned>(reg));
        return -1;
    }
    if (show)
        sbmlog(LOG_DEBUG, nullptr, "Reg:%x, Data:%x\n", static_cast<unsigned>(reg), static_cast<unsigned>(*value));
    return 0;
}

// ---- enable and the meta-MIB variables ---------------------------------------------------

int hd_lqd_sas_port_get_enable(element *e, int32_t *value, int get_op)
{
    return hd_lqd_telecom_get_pmem_enable(e, PMEM_ENABLE, ENABLE_ON, value, get_op);
}

int hd_lqd_sas_set_swing(element *e, int32_t level)
{
    // Works on the transmitter only: it neither looks at the enable nor changes the Swing setting.
    // Callers decide whether the port may be driven and which level applies.
    if (level < 0 || level > SWING_MAX) {
        sbmlog(LOG_ERR, nullptr, "%s: set swing - level %d is not 0-%d\n", e->loc.text, static_cast<int>(level),
               static_cast<int>(SWING_MAX));
        return -1;
    }
    // Level 0 is field 0, transmitter off, and the others are shifted up by one: level 1 gives 2,
    // level 3 gives 4 (register bits 0x80), level 6 gives 7 (0xE0). Field 1 is never written.
    const uint8_t field = static_cast<uint8_t>(level == 0 ? 0 : level + 1);
    if (sas_cdr_change(e, CDR_TX, sas_tx_register(e), SWING_MASK, static_cast<uint8_t>(field << SWING_SHIFT),
                       "set swing") != 0)
        return -1;
    // Recorded only after the chip accepted the write, so a failed change leaves the last known
    // level to be published by the poll.
    hd_lqd_telecom_set_pmem(e, PMEM_SWING_NOW, level);
    return 0;
}

int hd_lqd_sas_port_set_enable(element *e, int32_t value, int set_op)
{
    if (set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK)
        return 0;
    // Stored for every operation past the check phase, but only COMMIT goes on to the chip. The
    // byte is set before the hardware write and keeps the new value even if that write fails.
    hd_lqd_telecom_set_pmem(e, PMEM_ENABLE, value);
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Any value other than ENABLE_ON turns the swing to 0. Enabling takes the level from the
    // setting byte, not from the current-level byte, which is 0 after a disable.
    return hd_lqd_sas_set_swing(e, value == ENABLE_ON ? hd_lqd_telecom_pmem(e, PMEM_SWING_SETTING, SWING_PRESET) : 0);
}

int hd_lqd_sas_set_swing_var(element *e, metamib_arg value, int set_op)
{
    // Relies on the order of the SET_OP values: operations before COMMIT are accepted without
    // looking at the value, so a bad level is refused only from COMMIT on.
    if (set_op < SET_OP_COMMIT)
        return 0;
    const int32_t level = static_cast<int32_t>(value.word);
    if (level < 0 || level > SWING_MAX)
        return CSL_REFUSED;
    // Saved before the enable test, so a swing set on a disabled port is kept without switching
    // the transmitter on and takes effect at the next enable.
    hd_lqd_telecom_set_pmem(e, PMEM_SWING_SETTING, level);
    if (hd_lqd_telecom_pmem(e, PMEM_ENABLE, ENABLE_ON) == ENABLE_OFF || set_op != SET_OP_COMMIT)
        return 0;
    return hd_lqd_sas_set_swing(e, level);
}

int hd_lqd_sas_set_eq_config(element *e, metamib_arg value, int set_op)
{
    // The value is translated first, so an unknown mode is refused in every phase, including the
    // check, before any hardware is involved.
    uint8_t mode;
    switch (static_cast<int32_t>(value.word)) {
    case EQ_CONFIG_DISABLED: mode = EQ_MODE_DISABLED; break;
    case EQ_CONFIG_ADAPTIVE: mode = EQ_MODE_ADAPTIVE; break;
    case EQ_CONFIG_MANUAL: mode = EQ_MODE_MANUAL; break;
    default: return CSL_REFUSED;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The mode register has no channel part and the chip serves a whole group, so setting it on
    // port 1 also sets it for ports 2-4. It is not kept in pmem; the poll reads it back from the
    // chip.
    return sas_cdr_change(e, CDR_RX, RX_EQ_MODE, EQ_MODE_MASK, mode, "set eq config");
}

int hd_lqd_sas_set_equalization(element *e, metamib_arg value, int set_op)
{
    if (set_op < SET_OP_COMMIT)
        return 0;
    const int32_t level = static_cast<int32_t>(value.word);
    uint8_t code = 0;
    if (!sas_eq_code(level, &code))
        return CSL_REFUSED;
    // Later operations such as a restore only have their level validated; neither the chip nor
    // pmem changes.
    if (set_op != SET_OP_COMMIT)
        return 0;
    // For channel 1 and level 10 the code is 2 and the shift 4, so mask 0xF0 and bits 0x20 change
    // the high nibble of register 4 and leave channel 0's nibble alone.
    const int shift = sas_eq_shift(e);
    if (sas_cdr_change(e, CDR_RX, sas_eq_register(e), static_cast<uint8_t>(0x0F << shift),
                       static_cast<uint8_t>(code << shift), "set input eq") != 0)
        return -1;
    hd_lqd_telecom_set_pmem(e, PMEM_EQUALIZATION, level);
    return 0;
}

int hd_lqd_sas_set_de_emphasis(element *e, metamib_arg value, int set_op)
{
    const int32_t v = static_cast<int32_t>(value.word);
    if (v < 1 || v > DE_EMPHASIS_MAX)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Values 1-4 are held as 0-3 in bits 3-2: value 3 becomes 2 << 2 = 0x08. Swing lives in the
    // same register and is preserved by the mask.
    if (sas_cdr_change(e, CDR_TX, sas_tx_register(e), DE_EMPHASIS_MASK,
                       static_cast<uint8_t>((v - 1) << DE_EMPHASIS_SHIFT), "set de-emphasis") != 0)
        return -1;
    hd_lqd_telecom_set_pmem(e, PMEM_DE_EMPHASIS, v);
    return 0;
}

// ---- element operations --------------------------------------------------------------------

int hd_lqd_sas_port_hardware_setup(element *e)
{
    // Whole bytes are written, without a read first, to the chip pair of the port's group.
    // Transmit registers 6-9 cover all four channels, and 0x80 there means field 4, swing level 3
    // (the same as SWING_PRESET), and de-emphasis value 1.
    struct cdr_write {
        uint32_t cdr, reg;
        uint8_t value;
    };
    static constexpr cdr_write setup[] = {
        {CDR_RX, 1, 0x08}, {CDR_RX, 6, 0x80}, {CDR_RX, 7, 0x80}, {CDR_RX, 8, 0x80}, {CDR_RX, 9, 0x80},
        {CDR_RX, 11, 0x00},
        {CDR_TX, 1, 0x08}, {CDR_TX, 2, 0x40}, {CDR_TX, 4, 0xEE}, {CDR_TX, 5, 0xEE}, {CDR_TX, 6, 0x80},
        {CDR_TX, 7, 0x80}, {CDR_TX, 8, 0x80}, {CDR_TX, 9, 0x80}, {CDR_TX, 11, 0x00},
    };
    // Results are not collected: a failed write is logged by the write function, the remaining
    // entries are still tried, and the setup reports success.
    for (const auto &w : setup)
        hd_lqd_sas_port_write_cdr_reg(e, w.reg, w.cdr, w.value);
    return 0;
}

int hd_lqd_sas_port_plugin(element *e)
{
    e->flags |= ELEM_XP_MAPPING;
    // Has to come before the first pmem store below, which needs the nine 8-bit registers to
    // exist.
    e->pmem = reallocRegs(e->pmem, PMEM_REGS, 8);
    // What the store holds for the read-backs that fail below.
    int32_t stored_swing, stored_eq, stored_de_emphasis;
    {
        // The lock covers only the store lookups. The CDR reads follow after its release, because
        // each may poll the status many times and would hold the lock for that long.
        ro_tree_read_locked lock;
        int32_t enable = ENABLE_ON;
        if (csl_integer_get(&e->loc, TAG_ENABLE_ADMIN, &enable, GET_OP_ADMIN) != 0)
            enable = ENABLE_ON;
        hd_lqd_telecom_set_pmem(e, PMEM_ENABLE, enable);
        // Swing is looked up twice with different fallbacks: an unset variable gives a setting of
        // 3, to be used on enable, but a current level of 0 if the chip cannot be read.
        hd_lqd_telecom_set_pmem(e, PMEM_SWING_SETTING, sas_stored_var(e, VAR_SWING, SWING_PRESET));
        stored_swing = sas_stored_var(e, VAR_SWING, 0);
        stored_eq = sas_stored_var(e, VAR_EQUALIZATION, 0);
        stored_de_emphasis = sas_stored_var(e, VAR_DE_EMPHASIS, 0);
    }

    const uint32_t tx = sas_tx_register(e);
    uint8_t v = 0;
    int32_t swing = stored_swing;
    if (hd_lqd_sas_port_read_cdr_reg(e, tx, CDR_TX, &v, 0) == 0) {
        // The chip's own state wins over the store. Field 4 is level 3; fields 0 and 1 both give
        // level 0, so a port left disabled is recorded as 0.
        const int32_t field = (v & SWING_MASK) >> SWING_SHIFT;
        swing = field ? field - 1 : 0;
    } else {
        sbmlog(LOG_ERR, nullptr, "%s: set swing - failed to read from reg:%x\n", e->loc.text,
               static_cast<unsigned>(tx));
    }
    hd_lqd_telecom_set_pmem(e, PMEM_SWING_NOW, swing);

    const uint32_t eq_reg = sas_eq_register(e);
    // Starts from the stored level, which stays in place both when the read fails and when the
    // nibble holds code 0.
    int32_t eq = stored_eq;
    if (hd_lqd_sas_port_read_cdr_reg(e, eq_reg, CDR_RX, &v, 0) != 0)
        sbmlog(LOG_ERR, nullptr, "%s: read HW eq eq - failed to read from reg:%x\n", e->loc.text,
               static_cast<unsigned>(eq_reg));
    else if (!sas_eq_level(static_cast<uint8_t>((v >> sas_eq_shift(e)) & 0x0F), &eq))
        // Code 0 is a chip nobody has set a level in since it powered up.
        sbmlog(LOG_DEBUG, nullptr, "%s: read HW eq - the CDR holds no equalization level, keeping %d\n", e->loc.text,
               static_cast<int>(eq));
    hd_lqd_telecom_set_pmem(e, PMEM_EQUALIZATION, eq);

    int32_t de_emphasis = stored_de_emphasis;
    // Reads the same transmit register again, this time for bits 3-2: 0x08 there gives 2 + 1 =
    // value 3.
    if (hd_lqd_sas_port_read_cdr_reg(e, tx, CDR_TX, &v, 0) == 0)
        de_emphasis = ((v & DE_EMPHASIS_MASK) >> DE_EMPHASIS_SHIFT) + 1;
    else
        sbmlog(LOG_ERR, nullptr, "%s: read HW de-emphasis - failed to read from reg:%x\n", e->loc.text,
               static_cast<unsigned>(tx));
    hd_lqd_telecom_set_pmem(e, PMEM_DE_EMPHASIS, de_emphasis);
    // Runs after all pmem bytes are filled, and its result is the plugin's result: unreadable CDRs
    // are logged but do not fail the plugin.
    return default_port_plugin(e);
}

int hd_lqd_sas_port_poll(element *e)
{
    uint8_t v = 0;
    // Equal-config is the only variable read from the chip on each poll. If that fails, its last
    // published value stands and the other three are still published.
    if (hd_lqd_sas_port_read_cdr_reg(e, RX_EQ_MODE, CDR_RX, &v, 0) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: get eq config - failed to read from reg: 0x02\n", e->loc.text);
    } else {
        switch (v & EQ_MODE_MASK) {
        case EQ_MODE_DISABLED: sas_publish(e, VAR_EQ_CONFIG, EQ_CONFIG_DISABLED); break;
        case EQ_MODE_MANUAL: sas_publish(e, VAR_EQ_CONFIG, EQ_CONFIG_MANUAL); break;
        case EQ_MODE_ADAPTIVE: sas_publish(e, VAR_EQ_CONFIG, EQ_CONFIG_ADAPTIVE); break;
        default: break;  // 10: no mode
        }
    }
    sas_publish(e, VAR_EQUALIZATION, hd_lqd_telecom_pmem(e, PMEM_EQUALIZATION, 0));
    sas_publish(e, VAR_DE_EMPHASIS, hd_lqd_telecom_pmem(e, PMEM_DE_EMPHASIS, 0));
    // Publishes the level in the chip, not the setting, so a disabled port shows swing 0 while its
    // setting is kept for the next enable.
    sas_publish(e, VAR_SWING, hd_lqd_telecom_pmem(e, PMEM_SWING_NOW, 0));
    return default_port_poll(e);
}

int hd_lqd_sas_port_set_reg(element *e, reg_request *r)
{
    if (const char *banner = sas_banner(r->sel))
        sbmlog(LOG_DEBUG, nullptr, "%s\n", banner);
    // The bank picks the register space. Cross-point requests are handed to the slot's function
    // and answered with 0 whatever happens there.
    if (r->bank == REQ_XP_REGISTER) {
        hd_lqd_slot_set_xp_reg_data(e, r);
        return 0;
    }
    if (r->bank != REQ_CDR_REGISTER) {
        sbmlog(LOG_DEBUG, nullptr, "Can't find the requested register in Loc:%s\n", e->loc.text);
        return 0;
    }
    const uint32_t data = r->value & 0xFF;
    // r->sel is the CDR position here. It is not checked in this function; the write refuses
    // anything but 0 and 1, and that -1 is returned.
    int rc = hd_lqd_sas_port_write_cdr_reg(e, r->reg, r->sel, data);
    sbmlog(LOG_DEBUG, nullptr, rc == 0 ? "Writing %x to Reg:%x in Loc:%s OK\n" : "Writing %x to Reg:%x in Loc:%s Failed\n",
           static_cast<unsigned>(data), static_cast<unsigned>(r->reg), e->loc.text);
    return rc;
}

int hd_lqd_sas_port_get_reg(element *e, reg_request *r)
{
    if (r->bank == REQ_XP_REGISTER) {
        hd_lqd_slot_get_xp_reg_data(e, r);
        return 0;
    }
    if (r->bank != REQ_CDR_REGISTER) {
        sbmlog(LOG_DEBUG, nullptr, "Get reg - Can't find the requested register in Loc:%s\n", e->loc.text);
        return 0;
    }
    if (const char *banner = sas_banner(r->sel))
        sbmlog(LOG_DEBUG, nullptr, "%s\n", banner);
    // For a read, r->value is the number of registers wanted, starting at r->reg; a count of 0
    // does nothing.
    if (r->value < 1)
        return 0;
    for (uint32_t i = 0; i < r->value; i++) {
        const uint32_t reg = r->reg + i;
        // The range is checked as the dump proceeds, not beforehand. Start 250 with count 5
        // reports 250 and 251 as nonexistent, reads 252, then stops at 253 with -1.
        if (reg > LAST_CDR_REG || reg < r->reg) {
            sbmlog(LOG_DEBUG, nullptr, "Read CDR regs - CDR address:%x is out of range \n", static_cast<unsigned>(reg));
            return -1;
        }
        // The value itself is not used: the last argument of the read makes it log the byte. A
        // failed read does not end the dump.
        uint8_t v = 0;
        if (sas_dump_register(reg))
            hd_lqd_sas_port_read_cdr_reg(e, reg, r->sel, &v, 1);
        else
            sbmlog(LOG_DEBUG, nullptr, "Reg:%x, doesn't exist\n", static_cast<unsigned>(reg));
    }
    return 0;
}

// ---- tables and records -------------------------------------------------------------------

namespace {

// The ids also form the store tags that the plugin reads, so changing one here without its
// constant would separate a setting from its stored value. The entry with id 0 closes the table.
constexpr metamib_var sas_metamib_vars[] = {
    {.id = VAR_PATH_TRANSMITTERS, .type = TYPE_Enum, .set = hd_lqd_port_set_path_transmitters},
    {.id = VAR_EQ_CONFIG, .type = TYPE_Enum, .set = hd_lqd_sas_set_eq_config},
    {.id = VAR_EQUALIZATION, .type = TYPE_Int32, .set = hd_lqd_sas_set_equalization},
    {.id = VAR_DE_EMPHASIS, .type = TYPE_Enum, .set = hd_lqd_sas_set_de_emphasis},
    {.id = VAR_SWING, .type = TYPE_Int32, .set = hd_lqd_sas_set_swing_var},
    {.id = 0, .type = 0, .set = nullptr},
};

}  // namespace

// Built in layers where later assignments win: the carrier port's operations, the fixed-port ones
// over them, then this port's own members. The protocol getters are put back to the defaults last,
// so they hold whatever the two earlier steps filled in.
const PortOps hd_lqd_sas_port_ops = [] {
    PortOps ops = hd_lqd_carrier_port_ops();
    hd_lqd_fixed_port_ops_fill(&ops);
    ops.getProto = default_port_ops.getProto;
    ops.getProtoCapabilities = default_port_ops.getProtoCapabilities;
    ops.getEnable = hd_lqd_sas_port_get_enable;
    ops.setEnable = hd_lqd_sas_port_set_enable;
    return ops;
}();

// Starts from the carrier port's element operations and replaces only the members named below; the
// variable table is attached here so the setters can be reached.
const ElementOps hd_lqd_sas_port_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_port_elem_ops();
    ops.plugin = hd_lqd_sas_port_plugin;
    ops.plugout = default_port_plugout;
    ops.poll = hd_lqd_sas_port_poll;
    ops.hardware_setup = hd_lqd_sas_port_hardware_setup;
    ops.dump = element_dump;
    ops.get_reg = hd_lqd_sas_port_get_reg;
    ops.set_reg = hd_lqd_sas_port_set_reg;
    ops.metamib_vars = sas_metamib_vars;
    return ops;
}();

// Holds only the addresses of the two tables, so it does not depend on their having been filled
// first.
const port_driver hd_lqd_sas_port_driver = {.elem_ops = &hd_lqd_sas_port_elem_ops, .port_ops = &hd_lqd_sas_port_ops};

// Ties port code 218 to this driver. The PORT_OVERRIDE_END entry marks the end of the list and
// must stay last.
const port_override hd_lqd_sas_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = PORT_CODE_SAS, .driver = &hd_lqd_sas_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
