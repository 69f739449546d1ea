// The low-level backplane drivers: sbt (the standard chassis's slot
// interface), asbt (its variant with an 8-bit register block), zbt (a hub
// of channels and carriers of up to four modules), nmtv (the management
// module's registers behind its own FPGA) and a dummy driver for elements
// that no hardware backs.  Each detects its modules, fills in the I2C
// requests of its elements and opens their connections; the register
// transfers are in banks.cpp.
#include "sbtd/core/lldriver.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/lasting.h"
#include "sbtd/core/ops.h"

#include <syslog.h>

#include <initializer_list>
#include <string>

namespace {

// sbt command bytes: the next read answers the idc, or pout bank 0.
constexpr uint8_t SBT_CMD_IDC = 0x40;
constexpr uint8_t SBT_CMD_BANK0 = 0x80;
constexpr uint8_t SBT_BANK0_EEPROM = 0x04;  // in the first byte of bank 0
constexpr uint8_t SBT_BANK0_KEEP = 0x0B;    // bits written back when clearing it
constexpr uint8_t SBT_SELECT_POUT = 0x80;   // mode bits of a pout select word
constexpr uint32_t SBT_POUT_BITS = 0xFFF;
constexpr int SBT_WINDOW_BANKS = 4;         // banks whose words say the bank (bank 4's do not)
constexpr int SBT_PROBE_TRIES = 5;
constexpr int SBT_IDC_TRIES = 6;
constexpr int SBT_READ_TRIES = 20;
constexpr int SBT_CLEAN_SLOTS = 16;
constexpr int32_t IDC_ASBT = 254;
constexpr int32_t IDC_FROM_EEPROM = 255;
constexpr int32_t IDC_NONE = 0xFFFF;
constexpr int32_t IDC_ASBT_253 = 0xFDFF;
constexpr int32_t IDC_ASBT_OTHER = 0xFEFF;
constexpr int32_t IDC_NMTV = 457;

// asbt register block
constexpr int32_t ASBT_ACTIVE_PE = 0;
constexpr int32_t ASBT_MODE2 = 3;
constexpr int ASBT_MODE2_EEPROM_BIT = 0;
constexpr int ASBT_MODE2_PE_BIT = 2;
constexpr int ASBT_MODE2_CRC_BIT = 7;
constexpr int32_t ASBT_PEM_SELECT = 5;
constexpr uint32_t ASBT_PEM_EEPROM = 0xE0;
constexpr int32_t ASBT_CRC_SIZE = 65;
constexpr uint32_t ASBT_CRC_SIZE_MASK = 0x0E;
constexpr int ASBT_CRC_SIZE_SHIFT = 1;
constexpr int32_t ASBT_REGS = 6;
constexpr int32_t ASBT_CRC_REGS = 68;
constexpr int32_t ASBT_EEPROM_MIN_REGS = 4;
constexpr uint32_t ASBT_WINDOW_REGS = 16;  // registers where a board may keep a cage select

// zbt carrier and modules
constexpr int32_t ZBT_CARRIER_MODULE = 2;  // module select
constexpr int32_t ZBT_CARRIER_STATUS = 0;
constexpr int32_t ZBT_EEPROM_SELECT = 4;   // of the carrier and of each module
constexpr uint8_t ZBT_EEPROM_ON = 1;
constexpr int32_t ZBT_REGS = 5;
// Every module a carrier can select (the numbers below "none"), not only
// the first four: a channel switch left on anywhere meets every module.
constexpr int ZBT_MODULES = ZBT_MODULE_NONE - 1;
constexpr int ZBT_HUB_CARRIERS = 2;        // hub channel of the second carrier group
constexpr int ZBT_HUB_FIRST_OTHER = 4, ZBT_HUB_LAST_OTHER = 7;

// management module buses
constexpr int32_t NMTV_CHANNEL_EEPROM = TARGET_RTC;
constexpr int32_t NMTV_CHANNEL_FPGA = TARGET_FPGA;
constexpr int32_t NMTV_REGS = 256;

constexpr int EEP_TRIES = 5;
constexpr uint32_t EEP_READ_FLAGS = I2C_F_AUTO_STOP | I2C_F_100;  // 0x810
constexpr uint32_t EEP_ID_BYTES = 5;
constexpr uint32_t EEP_EXT_BYTES = EEPROM_SIZE - EEP_ID_BYTES;
constexpr int EEP_BOARD_LOW = 0, EEP_BOARD_HIGH = 4;
constexpr uint8_t EEP_BOARD_HIGH_MASK = 0x7F;

constexpr int32_t DUMMY_REGS = 256, DUMMY_PMEM_REGS = 512;

bool from_eeprom(const element *e)
{
    return e->_idc >= IDC_FROM_EEPROM_MIN && e->_idc <= IDC_FROM_EEPROM_MAX;
}

// Images of the given shape, kept when they have it.
void ensure_regs(Regs **r, int32_t nregs, int32_t width)
{
    if (!*r || (*r)->width != width)
        *r = reallocRegs(*r, nregs, width);
}

// A request without offset or with one, on the backplane by default.
int raw(element *e, bool write, uint32_t dev, int32_t offset, uint8_t *data, uint32_t len, uint32_t target = 0)
{
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, len, target, data};
    return generic_i2c(e, &c);
}

bool answers(uint32_t dev)
{
    uint8_t b[2];
    return raw(nullptr, false, dev, -1, b, 2) == 2;
}

// The element's own close of a connection: its table's, else its driver's.
void own_close(element *e, uint32_t con_id)
{
    if (e->ops && e->ops->con_close)
        e->ops->con_close(e, con_id);
    else if (e->opslo && e->opslo->con_close)
        e->opslo->con_close(e, con_id);
    con_forget(e);
}

// Reads EEPROM bytes in the EEPROM connection; 0, or -1 (*did_nothing
// when opening the connection did not move the transfer address).
int eep_read(element *e, int32_t offset, uint32_t len, bool *did_nothing)
{
    uint32_t before = e->xfer_devid;
    *did_nothing = false;
    int rc = con_open(e, CON_ID_EEPROM);
    if (rc == 0 && e->xfer_devid == before) {
        *did_nothing = true;
        rc = -1;
    } else if (rc == 0) {
        i2c_cmd c = {EEP_READ_FLAGS, 0, offset, len, 0, e->eeprom + offset};
        rc = generic_i2c(e, &c) == static_cast<int>(len) ? 0 : -1;
    }
    con_close();
    own_close(e, CON_ID_EEPROM);
    return rc;
}

bool asbt_pe(const element *e)
{
    return e->_idc == IDC_ASBT && getRegBit(e->pout, ASBT_MODE2, ASBT_MODE2_PE_BIT);
}

// The asbt register block must reach the EEPROM's fields.
bool asbt_supports_eeprom(const element *e)
{
    return e->pout && e->pout->width == 8 && e->pout->nregs >= ASBT_EEPROM_MIN_REGS;
}

int asbt_eeprom(element *e, uint32_t con_id, bool open)
{
    if (e->pout && e->pout->width != 8)
        e->pout = reallocRegs(e->pout, ASBT_REGS, 8);
    if (!asbt_supports_eeprom(e)) {
        sbmlog(LOG_WARNING, nullptr, "%s: ASBT eep %s on board that does not support it\n", ll_name(e),
               open ? "open" : "close");
        return open ? sbt_con_open(e, con_id) : sbt_con_close(e, con_id);
    }
    if (asbt_pe(e) && ASBT_PEM_SELECT >= e->pout->nregs) {
        // The PE bit came from the module: an image this short has no PEM
        // select to switch the EEPROM on with.
        if (open)
            sbmlog(LOG_WARNING, nullptr, "%s: ASBT eep open refused: PE set without a PEM select (%d registers)\n",
                   ll_name(e), static_cast<int>(e->pout->nregs));
        ll_set_xfer(e, e->main_devid);
        return open ? -1 : 0;
    }
    if (asbt_pe(e)) {
        setReg(e->pout, ASBT_ACTIVE_PE, open ? 1 : 0);
        if (open)
            setReg(e->pout, ASBT_PEM_SELECT, ASBT_PEM_EEPROM);
        zbt_reg_flush_ll(e);
        ll_set_xfer(e, open ? ASBT_PE_EEPROM_ADDR : e->main_devid);
    } else {
        if (open)
            setRegBit(e->pout, ASBT_MODE2, ASBT_MODE2_EEPROM_BIT);
        else
            clrRegBit(e->pout, ASBT_MODE2, ASBT_MODE2_EEPROM_BIT);
        zbt_reg_flush_ll(e);
        ll_set_xfer(e, open ? ASBT_EEPROM_ADDR : e->main_devid);
    }
    return 0;
}

// The idc byte of the sbt device at addr (one try), or -1.
int sbt_idc_once(uint32_t addr)
{
    uint8_t cmd = SBT_CMD_IDC;
    uint8_t b[2] = {0, 0};
    if (raw(nullptr, true, addr, -1, &cmd, 1) != 1 || raw(nullptr, false, addr, -1, b, 2) != 2)
        return -1;
    return b[0];
}

// The board id in the first bytes of an identification EEPROM.
int32_t eep_board_id(const uint8_t *id)
{
    int32_t board = id[EEP_BOARD_LOW];
    uint8_t high = id[EEP_BOARD_HIGH] & EEP_BOARD_HIGH_MASK;
    if (high != EEP_BOARD_HIGH_MASK)
        board |= high << 8;
    return board;
}

// Pout bank b (0-3) of the sbt device at addr (12 bits, the revision in
// *rev), or -1; one try.  The read after a pout select word answers pout
// (the command byte alone selects the pin word).
int sbt_pout_once(uint32_t addr, int bank, int32_t *rev)
{
    uint8_t select[2] = {static_cast<uint8_t>(get_bank_bits(bank) | SBT_SELECT_POUT), 0};
    uint8_t b[2] = {0, 0};
    if (raw(nullptr, true, addr, -1, select, 2) != 2 || raw(nullptr, false, addr, -1, b, 2) != 2)
        return -1;
    *rev = b[0] >> 4;
    return (b[0] & 0x0F) << 8 | b[1];
}

bool sbt_pout_write(uint32_t addr, int bank, uint32_t word)
{
    uint8_t b[2] = {static_cast<uint8_t>(get_bank_bits(bank) | ((word >> 8) & 0x0F)),
                    static_cast<uint8_t>(word & 0xFF)};
    return raw(nullptr, true, addr, -1, b, 2) == 2;
}

// The board id and revision the EEPROM of the sbt module at addr names,
// its pout bank 0 `word` put back after; -1.  Only while no other EEPROM
// answers at the shared address.
int32_t sbt_eeprom_board_once(uint32_t addr, uint32_t word, int32_t *rev)
{
    constexpr uint32_t select = 1u << SBT_EEPROM_SELECT_BIT;
    if (answers(SBT_EEPROM_ADDR) || !sbt_pout_write(addr, 0, word | select))
        return -1;
    uint8_t id[EEP_ID_BYTES] = {};
    i2c_cmd c = {EEP_READ_FLAGS, SBT_EEPROM_ADDR, 0, EEP_ID_BYTES, 0, id};
    const bool read = generic_i2c(nullptr, &c) == static_cast<int>(EEP_ID_BYTES);
    // Twice, as every EEPROM close does.
    for (int i = 0; i < 2; i++)
        sbt_pout_write(addr, 0, word & ~select);
    if (!read)
        return -1;
    *rev = id[EEPROM_REVISION_BYTE];
    return eep_board_id(id);
}

// A driver's window rows: its windows table, and its cage select wherever
// its bit table names one.
template <class F> void for_window_rows(const slot_driver *d, F f)
{
    auto usable = [](const BitEntry *r) {
        return !(r->flags & (BIT_CONST | BIT_INVERT | BIT_FOLLOW | BIT_KILL | BIT_KIND_PMEM)) && r->bit < 32;
    };
    for (const BitEntry *r = d ? d->windows : nullptr; r && r->func != FUNC_END; r++)
        if (usable(r))
            f(r);
    for (const BitEntry *r = d ? d->bits : nullptr; r && r->func != FUNC_END; r++)
        if (r->func == I2C_CHILD_SELECT && usable(r))
            f(r);
}

uint32_t window_row_bits(const BitEntry *r)
{
    const uint32_t width = ((r->flags & BIT_WIDTH_MASK) >> BIT_WIDTH_SHIFT) + 1;
    return (width >= 32 ? ~0u : (1u << width) - 1) << r->bit;
}

// The bits of register reg (an sbt module's pout bank) a driver's window
// rows switch on.
uint32_t window_bits(const slot_driver *d, uint32_t reg)
{
    uint32_t bits = 0;
    for_window_rows(d, [&](const BitEntry *r) { bits |= r->reg == reg ? window_row_bits(r) : 0; });
    return bits;
}

// The bits of register reg that are a window on some board: of an sbt
// module's pout bank single bits (its rows are), of an advanced module's
// register the fields of two bits or more (its cage selects are).
uint32_t window_bits_anywhere(uint32_t reg, bool fields)
{
    uint32_t bits = 0;
    for (int i = 0; i < module_catalogue_size; i++)
        for_window_rows(module_catalogue[i].driver, [&](const BitEntry *r) {
            if (r->reg == reg && ((r->flags & BIT_WIDTH_MASK) != 0) == fields)
                bits |= window_row_bits(r);
        });
    return bits;
}

// An sbt module's windows: which pout bits are windows is its board's to
// say (elsewhere the same bit is a setting), so the board id is read only
// when a bit that is a window on some board is on.
void sbt_windows_off(uint32_t addr, uint32_t slot, int idc)
{
    uint32_t any[SBT_WINDOW_BANKS] = {};
    for (int b = 0; b < SBT_WINDOW_BANKS; b++)
        any[b] = window_bits_anywhere(static_cast<uint32_t>(b), false) & SBT_POUT_BITS;
    int32_t rev = 0;
    int word[SBT_WINDOW_BANKS];
    bool some = false;
    for (int b = 0; b < SBT_WINDOW_BANKS; b++) {
        word[b] = any[b] || (b == 0 && idc == IDC_FROM_EEPROM) ? sbt_pout_once(addr, b, &rev) : -1;
        some = some || (word[b] > 0 && (static_cast<uint32_t>(word[b]) & any[b]));
    }
    if (!some)
        return;
    int32_t board = idc;
    if (idc == IDC_FROM_EEPROM)
        board = word[0] < 0 ? -1 : sbt_eeprom_board_once(addr, static_cast<uint32_t>(word[0]), &rev);
    if (board < 0) {
        sbmlog(LOG_WARNING, nullptr, "slot %u: board id unread: its window bits left as they are\n", slot);
        return;
    }
    const slot_driver *d = lookup_slot(board, rev)->driver;
    for (int b = 0; b < SBT_WINDOW_BANKS; b++) {
        const uint32_t on = word[b] < 0 ? 0 : static_cast<uint32_t>(word[b]) & window_bits(d, static_cast<uint32_t>(b));
        if (!on)
            continue;
        const bool ok = sbt_pout_write(addr, b, static_cast<uint32_t>(word[b]) & ~on);
        sbmlog(ok ? LOG_INFO : LOG_WARNING, nullptr, "slot %u: windows left on (bank %d: %03x) switched off%s\n", slot,
               b, on, ok ? "" : " failed");
    }
}

// The board id and revision the identification EEPROM of the advanced
// module at addr names, switched on as detection does it (through the proxy
// engine where the module has one) and off again; -1.  Only while no other
// EEPROM answers at the address it comes on.
int32_t asbt_eeprom_board_once(uint32_t addr, int32_t *rev)
{
    uint8_t mode2 = 0;
    if (raw(nullptr, false, addr, ASBT_MODE2, &mode2, 1) != 1)
        return -1;
    const bool pe = mode2 & (1u << ASBT_MODE2_PE_BIT);
    const uint32_t at = pe ? ASBT_PE_EEPROM_ADDR : ASBT_EEPROM_ADDR;
    if (answers(at))
        return -1;
    const int32_t reg = pe ? ASBT_ACTIVE_PE : ASBT_MODE2;
    uint8_t on = pe ? 1 : static_cast<uint8_t>(mode2 | 1u << ASBT_MODE2_EEPROM_BIT);
    uint8_t off = pe ? 0 : static_cast<uint8_t>(mode2 & ~(1u << ASBT_MODE2_EEPROM_BIT));
    uint8_t pem = ASBT_PEM_EEPROM;
    if ((pe && raw(nullptr, true, addr, ASBT_PEM_SELECT, &pem, 1) != 1) ||
        raw(nullptr, true, addr, reg, &on, 1) != 1)
        return -1;
    uint8_t id[EEP_ID_BYTES] = {};
    i2c_cmd c = {EEP_READ_FLAGS, at, 0, EEP_ID_BYTES, 0, id};
    const bool read = generic_i2c(nullptr, &c) == static_cast<int>(EEP_ID_BYTES);
    // Twice, as every EEPROM close does.
    for (int i = 0; i < 2; i++)
        raw(nullptr, true, addr, reg, &off, 1);
    if (!read)
        return -1;
    *rev = id[EEPROM_REVISION_BYTE];
    return eep_board_id(id);
}

// An advanced module's cage selects: which register is one is its board's
// to say (elsewhere the same register is a setting), so the board id is
// read only when a register that is a window on some board is not 0.
void asbt_windows_off(uint32_t addr, uint32_t slot)
{
    int value[ASBT_WINDOW_REGS];
    bool some = false;
    for (uint32_t r = 0; r < ASBT_WINDOW_REGS; r++) {
        // Register 0 is off already.
        const uint32_t any = r == static_cast<uint32_t>(ASBT_ACTIVE_PE) ? 0 : window_bits_anywhere(r, true) & 0xFFu;
        uint8_t v = 0;
        const bool read = any && raw(nullptr, false, addr, static_cast<int32_t>(r), &v, 1) == 1;
        value[r] = read ? v : -1;
        some = some || (read && (v & any));
    }
    if (!some)
        return;
    int32_t rev = 0;
    const int32_t board = asbt_eeprom_board_once(addr, &rev);
    if (board < 0) {
        sbmlog(LOG_WARNING, nullptr, "slot %u: board id unread: its window bits left as they are\n", slot);
        return;
    }
    const slot_driver *d = lookup_slot(board, rev)->driver;
    for (uint32_t r = 0; r < ASBT_WINDOW_REGS; r++) {
        const uint32_t on = value[r] < 0 ? 0 : static_cast<uint32_t>(value[r]) & window_bits(d, r) & 0xFFu;
        if (!on)
            continue;
        uint8_t v = static_cast<uint8_t>(static_cast<uint32_t>(value[r]) & ~on);
        const bool ok = raw(nullptr, true, addr, static_cast<int32_t>(r), &v, 1) == 1;
        sbmlog(ok ? LOG_INFO : LOG_WARNING, nullptr, "slot %u: windows left on (register %u: %02x) switched off%s\n",
               slot, r, on, ok ? "" : " failed");
    }
}

void sbt_clean_1eeprom(uint32_t addr)
{
    uint8_t cmd = SBT_CMD_BANK0;
    uint8_t b[2];
    if (raw(nullptr, true, addr, -1, &cmd, 1) != 1 || raw(nullptr, false, addr, -1, b, 2) != 2)
        return;
    if (!(b[0] & SBT_BANK0_EEPROM))
        return;
    sbmlog(LOG_DEBUG, nullptr, "%s: Removing SBT EEprom %02x from BP\n", "sbt_clean_1eeprom", addr);
    b[0] &= SBT_BANK0_KEEP;
    raw(nullptr, true, addr, -1, b, 2);
}

// Register 4 is the module's channel switch as well as its EEPROM select:
// a cage, a sensor or an ADC left switched on answers on the hub channel
// beside every other module's devices.
void zbt_clean_1eeprom(int group, int module)
{
    uint8_t v = 0;
    if (raw(nullptr, false, ZBT_CARRIER_ADDR, ZBT_EEPROM_SELECT, &v, 1) != 1 || v == 0)
        return;
    const uint8_t was = v;
    v = 0;
    const bool ok = raw(nullptr, true, ZBT_CARRIER_ADDR, ZBT_EEPROM_SELECT, &v, 1) == 1;
    if (was == ZBT_EEPROM_ON)
        sbmlog(LOG_DEBUG, nullptr, "%s: Removing ZBT %d.%d from BP\n", "zbt_clean_1eeprom", group, module);
    else
        sbmlog(ok ? LOG_INFO : LOG_WARNING, nullptr, "zbt %d.%d: windows left on (%02x) switched off%s\n", group,
               module, was, ok ? "" : " failed");
}

// The sbt probe: 0 when the own address answers.
int sbt_probe(element *e, bool was_present)
{
    uint8_t b[2];
    if (raw(e, false, 0, -1, b, 2) == 2)
        return 0;
    if (!was_present)
        return -1;
    sbmlog(LOG_DEBUG, nullptr, "%s 0x%x %s fail (try #0/%d)\n", ll_name(e), e->devid, "sbt_detect", SBT_PROBE_TRIES);
    for (int t = 1; t <= SBT_PROBE_TRIES; t++) {
        bool ok = raw(e, false, 0, -1, b, 2) == 2;
        sbmlog(LOG_DEBUG, nullptr, "%s 0x%x %s %s (try #%d/%d)\n", ll_name(e), e->devid, "sbt_detect", ll_ok_fail(ok), t,
               SBT_PROBE_TRIES);
        if (ok)
            return 0;
    }
    return -1;
}

uint32_t sbt_own_address(element *e)
{
    switch (e->type) {
    case ELEMENT_SLOT:
        SB_ASSERT_TEXT(e->parent && poller_tree && e->parent == poller_tree->root, "elem->parent == root");
        return e->remote_parent ? e->remote_parent->main_devid : SBT_SLOT_ADDR | static_cast<uint32_t>(e->id - 1);
    case ELEMENT_PORT:
        SB_ASSERT_TEXT(e->parent, "elem->parent");
        SB_ASSERT_TEXT(e->parent->parent, "elem->parent->parent");
        return SBT_SLOT_ADDR | static_cast<uint32_t>(e->parent->id - 1);
    default:
        SB_ASSERT_TEXT(!poller_tree || !poller_tree->root || e == poller_tree->root,
                       "!poller_tree->root || elem == &poller_tree->root->me");
        return SBT_CHASSIS_ADDR;
    }
}

// The image a module's driver sized, which the board id its EEPROM names
// chose, must reach the EEPROM select.
bool zbt_has_eeprom_select(const element *e)
{
    return e->pout && e->pout->nregs > ZBT_EEPROM_SELECT;
}

int no_i2c(element *, i2c_cmd *) { return 0; }
int no_con(element *, uint32_t) { return 0; }
int no_regs(element *) { return 0; }

}  // namespace

// ---- I2C ------------------------------------------------------------------------------

int non_sbt_i2c(element *e, i2c_cmd *request)
{
    if (e) {
        if (request->target == 0)
            request->target = static_cast<uint32_t>(e->i2c_channel);
        if (request->dev == 0)
            request->dev = e->xfer_devid;
        if (!(request->flags & I2C_F_SPEED_MASK))
            request->flags |= static_cast<uint32_t>(e->i2c_speed) & I2C_F_SPEED_MASK;
        if (e->flags & ELEM_CRC) {
            uint32_t size = (e->flags & ELEM_CRC_SIZE_MASK) >> ELEM_CRC_SIZE_SHIFT;
            request->flags |= I2C_F_CRC | (size << I2C_F_CRC_MAX_SHIFT);
        }
    }
    if (request->target == 0)
        request->target = TARGET_BACKPLANE;
    return i2c_access(request);
}

int sbt_i2c(element *e, i2c_cmd *request)
{
    request->flags |= I2C_F_TOGGLE_SCL;
    return non_sbt_i2c(e, request);
}

int hub_select_child(element *e, int channel)
{
    uint8_t b = static_cast<uint8_t>(channel);
    if (raw(e, true, ZBT_HUB_ADDR, -1, &b, 1, TARGET_BACKPLANE) != 1)
        raw(e, true, ZBT_HUB_ADDR, -1, &b, 1, TARGET_BACKPLANE);
    return 0;
}

int lqd_module_select(element *e, int module)
{
    if (e)
        ll_set_xfer(e, e->main_devid);
    uint8_t m = static_cast<uint8_t>(module);
    int rc = raw(e, true, ZBT_CARRIER_ADDR, ZBT_CARRIER_MODULE, &m, 1);
    uint8_t status;
    raw(e, false, ZBT_CARRIER_ADDR, ZBT_CARRIER_STATUS, &status, 1);
    return rc == 1 ? 0 : 1;
}

int nmtv_fpga_access(uint32_t flags, uint8_t *data, int32_t offset, uint32_t len)
{
    i2c_cmd c = {flags & I2C_F_WRITE, 0, offset, len, TARGET_FPGA, data};
    if (i2c_access(&c) == static_cast<int>(len))
        return 0;
    sbmlog(LOG_ERR, nullptr, "%s: i2c access failed\n", "nmtv_fpga_access");
    return -1;
}

// ---- connections ---------------------------------------------------------------------------

int sbt_con_open(element *e, uint32_t con_id)
{
    if (con_kind(con_id) != CON_KIND_EEPROM)
        return 0;
    SB_ASSERT_TEXT(e->pout && e->pout->nregs, "(elem)->pout->nregs");
    setRegBit(e->pout, 0, SBT_EEPROM_SELECT_BIT);
    sbt_reg_flush_ll(e);
    ll_set_xfer(e, SBT_EEPROM_ADDR);
    return 0;
}

int sbt_con_close(element *e, uint32_t con_id)
{
    if (con_kind(con_id) == CON_KIND_EEPROM) {
        SB_ASSERT_TEXT(e->pout && e->pout->nregs, "(elem)->pout->nregs");
        // Twice: the deselection must not be left to a read-back that lied.
        for (int i = 0; i < 2; i++) {
            clrRegBit(e->pout, 0, SBT_EEPROM_SELECT_BIT);
            sbt_reg_flush_ll(e);
        }
    }
    ll_set_xfer(e, e->main_devid);
    return 0;
}

int asbt_con_open(element *e, uint32_t con_id)
{
    if (con_kind(con_id) != CON_KIND_EEPROM)
        return 0;
    if (!e->pout)
        e->pout = reallocRegs(nullptr, ASBT_REGS, 8);
    return asbt_eeprom(e, con_id, true);
}

int asbt_con_close(element *e, uint32_t con_id)
{
    if (con_kind(con_id) == CON_KIND_EEPROM && e->pout)
        return asbt_eeprom(e, con_id, false);
    ll_set_xfer(e, e->main_devid);
    return 0;
}

int zbt_con_open(element *e, uint32_t con_id)
{
    if (e->type == ELEMENT_CHASSIS) {
        hub_select_child(e, e->id);
        if (con_kind(con_id) == CON_KIND_CHILD) {
            lqd_module_select(e, static_cast<int>(con_id & CON_NUMBER_MASK) + 1);
            return 0;
        }
        lqd_module_select(e, ZBT_MODULE_NONE);
    }
    if (con_kind(con_id) != CON_KIND_EEPROM)
        return 0;
    if (!zbt_has_eeprom_select(e)) {
        sbmlog(LOG_WARNING, nullptr, "%s: ZBT eep open refused: no EEPROM select in %d registers\n", ll_name(e),
               e->pout ? static_cast<int>(e->pout->nregs) : 0);
        ll_set_xfer(e, e->main_devid);
        return -1;
    }
    setReg(e->pout, ZBT_EEPROM_SELECT, 1);
    zbt_reg_flush_ll(e);
    ll_set_xfer(e, ZBT_EEPROM_ADDR);
    return 0;
}

int zbt_con_close(element *e, uint32_t con_id)
{
    if (con_kind(con_id) == CON_KIND_EEPROM && zbt_has_eeprom_select(e)) {
        setReg(e->pout, ZBT_EEPROM_SELECT, 0);
        zbt_reg_flush_ll(e);
    }
    ll_set_xfer(e, e->main_devid);
    return 0;
}

int nmtv_con_open(element *e, uint32_t con_id)
{
    if (e->type == ELEMENT_SLOT) {
        if (con_kind(con_id) == CON_KIND_EEPROM) {
            ll_set_xfer(e, NMTV_EEPROM_ADDR);
            e->i2c_channel = NMTV_CHANNEL_EEPROM;
        } else {
            e->i2c_channel = NMTV_CHANNEL_FPGA;
        }
    } else if (e->type == ELEMENT_PORT && con_id == CON_ID_REGS) {
        if (e->id == 2)
            e->i2c_channel = TARGET_SFP2;
        else if (e->id == 3)
            e->i2c_channel = TARGET_SFP1;
    }
    return 0;
}

int nmtv_con_close(element *e, uint32_t)
{
    if (e->type == ELEMENT_SLOT)
        e->i2c_channel = NMTV_CHANNEL_FPGA;
    ll_set_xfer(e, e->main_devid);
    return 0;
}

// ---- register operations ---------------------------------------------------------------

namespace {

std::string writes_key(const element *e)
{
    return std::string(e->loc.text) + " writes";
}

int flush_in_connection(element *e, int (*flush)(element *), const char *what)
{
    if (!con_elem_is_already_open(e, CON_ID_FLUSH)) {
        int rc = con_open(e, CON_ID_FLUSH);
        if (rc) {
            sbmlog(LOG_WARNING, nullptr, "%s: failed con_open\n", ll_name(e));
            return rc;
        }
    }
    uint32_t keep = e->xfer_devid;
    int rc = flush(e);
    ll_set_xfer(e, keep);
    con_close();
    // A module pulled in the middle of a pass fails every write until it is
    // seen gone: said once.
    if (lasting_condition(writes_key(e), rc != 0, "failing register writes")) {
        if (rc)
            sbmlog(LOG_WARNING, nullptr, "%s: failed %s\n", ll_name(e), what);
        else
            sbmlog(LOG_NOTICE, nullptr, "%s: register writes go through again\n", ll_name(e));
    }
    return rc;
}

}  // namespace

bool writes_failing(const element *e)
{
    return lasting_condition_holds(writes_key(e));
}

void writes_forget(const element *e)
{
    lasting_condition_end(writes_key(e), "module plugged out");
}

int zbt_reg_flush(element *e)
{
    return flush_in_connection(e, zbt_reg_flush_ll, "zbt_reg_flush_ll");
}

int sbt_reg_flush(element *e)
{
    SB_ASSERT_TEXT(e->pout, "elem->pout");
    flush_in_connection(e, sbt_reg_flush_ll, "sbt_reg_flush_ll");
    return 0;
}

// ---- EEPROM --------------------------------------------------------------------------------

int eep_read_id(element *e, int retry)
{
    if (!from_eeprom(e))
        return 0;
    int tries = retry ? EEP_TRIES : 1;
    int rc = -1;
    bool did_nothing = false;
    for (int t = 1; t <= tries; t++) {
        rc = eep_read(e, 0, EEP_ID_BYTES, &did_nothing);
        if (did_nothing) {
            sbmlog(LOG_ERR, nullptr, "%s: DRIVER BUG: con_open() FAILED to do anything! (try %d)!\n", ll_name(e), t);
            sbmlog(LOG_ERR, nullptr, "broken\n");
            btrace(mlog_btrace_cb, nullptr);
        }
        if (rc || t > 1)
            sbmlog(LOG_DEBUG, nullptr, "%s 0x%x eep r %s (try #%d/%d)\n", ll_name(e), e->devid, ll_ok_fail(rc == 0), t,
                   EEP_TRIES);
        if (rc == 0)
            break;
    }
    if (did_nothing) {
        sbmlog(LOG_ERR, nullptr, "%s: EEP READ FAILED: DRIVER BUG: con_open() FAILED!\n", ll_name(e));
        e->flags &= ~ELEM_PRESENT;
        return -1;
    }
    if (rc)
        return -1;
    e->idc = eep_board_id(e->eeprom);
    return 0;
}

int eep_read_extended(element *e)
{
    if (!from_eeprom(e))
        return 0;
    for (int t = 1; t <= EEP_TRIES; t++) {
        bool did_nothing;
        int rc = eep_read(e, EEP_ID_BYTES, EEP_EXT_BYTES, &did_nothing);
        if (rc || t > 1)
            sbmlog(LOG_DEBUG, nullptr, "%s 0x%x eep r ext %s (try #%d/%d)\n", ll_name(e), e->devid, ll_ok_fail(rc == 0),
                   t, EEP_TRIES);
        if (rc == 0)
            return 0;
    }
    return -1;
}

// ---- detection -----------------------------------------------------------------------------

int ll_detect(element *e)
{
    bool was_present = e->flags & ELEM_PRESENT;
    e->flags &= ~ELEM_PRESENT;
    ll_set_xfer(e, e->main_devid);
    int rc = (e->flags & ELEM_DETECT_BANK) ? ll_bank_sync(e, e->pout, BANK_REFRESH | BANK_POUT) : generic_reg_read(e);
    if (rc)
        return rc;
    rc = eep_read_id(e, was_present);
    if (rc)
        return rc;
    e->flags |= ELEM_PRESENT;
    return 0;
}

void dummy_detect(element *e)
{
    e->flags |= ELEM_PRESENT | ELEM_NOT_DETECTED;
    e->_idc = IDC_FROM_EEPROM;
    e->pin = reallocRegs(e->pin, DUMMY_REGS, 8);
    e->pout = reallocRegs(e->pout, DUMMY_REGS, 8);
    e->pmem = reallocRegs(e->pmem, DUMMY_PMEM_REGS, 8);
}

void nmtv_detect(element *e)
{
    e->_idc = IDC_FROM_EEPROM;
    e->opslo = &nmtv_opslo;
    e->i2c_channel = NMTV_CHANNEL_FPGA;
    ensure_regs(&e->pout, NMTV_REGS, 8);
    if (ll_detect(e) == 0 && e->idc == IDC_FROM_EEPROM)
        e->idc = IDC_NMTV;
}

void zbt_detect(element *e)
{
    SB_ASSERT_TEXT(!is_nm_slot(e), "is_nm_slot(elem)");
    e->opslo = &zbt_opslo;
    if (e->type == ELEMENT_CHASSIS) {
        hub_select_child(e, 0);
        if (answers(ZBT_CARRIER_ADDR))
            hub_select_child(e, ZBT_HUB_CARRIERS);
        zbt_con_open(e, CON_ID_REGS);
    }
    ensure_regs(&e->pout, ZBT_REGS, 8);
    if (e->type == ELEMENT_CHASSIS && !(e->flags & ELEM_PLUGGED_IN))
        e->ops = &default_zbt_chassis_elem_ops;
    e->main_devid = ZBT_CARRIER_ADDR;
    e->_idc = IDC_FROM_EEPROM;
    ll_detect(e);
}

void asbt_detect(element *e)
{
    SB_ASSERT_TEXT(!is_nm_slot(e), "is_nm_slot(elem)");
    e->opslo = &asbt_opslo;
    ensure_regs(&e->pout, ASBT_REGS, 8);
    // A module found in its loader: its identity tells when its main FPGA
    // runs again (detection of a present module reads it no more), also
    // when the main FPGA took over in the middle of this detection.
    const bool in_loader = e->_idc == IDC_LOADER && (e->flags & ELEM_PRESENT) && e->type == ELEMENT_SLOT;
    auto left_loader = [e] {
        ll_set_xfer(e, e->main_devid);
        if (sbt_read_idc(e) == IDC_ASBT)
            e->_idc = IDC_ASBT;
        return e->_idc != IDC_LOADER;
    };
    if (in_loader)
        left_loader();
    ll_detect(e);
    if (in_loader && !(e->flags & ELEM_PRESENT) && e->_idc == IDC_LOADER && left_loader())
        ll_detect(e);
    if (!(e->flags & ELEM_PRESENT)) {
        e->flags &= ~ELEM_CRC;
        return;
    }
    if (e->idc == IDC_FROM_EEPROM && from_eeprom(e))
        e->idc = e->_idc == IDC_LOADER ? IDC_ASBT_253 : IDC_ASBT_OTHER;
    if (!getRegBit(e->pout, ASBT_MODE2, ASBT_MODE2_CRC_BIT)) {
        e->flags &= ~ELEM_CRC;
        return;
    }
    e->flags |= ELEM_CRC;
    if (e->pout->nregs < ASBT_CRC_REGS) {
        e->pout = reallocRegs(e->pout, ASBT_CRC_REGS, 8);
        ll_bank_sync(e, e->pout, BANK_POUT);
        generic_reg_read(e);
    }
    uint32_t size = (getReg(e->pout, ASBT_CRC_SIZE) & ASBT_CRC_SIZE_MASK) >> ASBT_CRC_SIZE_SHIFT;
    e->flags = (e->flags & ~ELEM_CRC_SIZE_MASK) | (size << ELEM_CRC_SIZE_SHIFT);
}

int sbt_read_idc(element *e)
{
    int prev = -1;
    for (int t = 1; t <= SBT_IDC_TRIES; t++) {
        uint8_t cmd = SBT_CMD_IDC;
        uint8_t b[2] = {0, 0};
        bool ok = raw(e, true, 0, -1, &cmd, 1) == 1 && raw(e, false, 0, -1, b, 2) == 2;
        if (!ok || t >= 3)
            sbmlog(LOG_DEBUG, nullptr, "%s 0x%x idc r %s %02x (try #%d/%d)\n", ll_name(e), e->devid, ll_ok_fail(ok), b[0],
                   t, SBT_IDC_TRIES);
        if (!ok)
            continue;
        if (prev >= 0 && b[0] == prev) {
            if (t >= 3)
                sbmlog(LOG_DEBUG, nullptr, "%s 0x%x idc r ok %02x matched (try #%d/%d)\n", ll_name(e), e->devid, b[0],
                       t, SBT_IDC_TRIES);
            return b[0];
        }
        if (prev >= 0)
            sbmlog(LOG_DEBUG, nullptr, "%s 0x%x idc r %02x!=%02x (try #%d/%d)\n", ll_name(e), e->devid, b[0], prev, t,
                   SBT_IDC_TRIES);
        prev = b[0];
    }
    sbmlog(LOG_DEBUG, nullptr, "%s failed (main_devid=%02x)\n", "sbt_read_idc", e->main_devid);
    return -1;
}

void sbt_detect(element *e)
{
    SB_ASSERT_TEXT(!is_nm_slot(e), "is_nm_slot(elem)");
    e->opslo = &sbt_opslo;
    e->main_devid = sbt_own_address(e);
    ensure_regs(&e->pout, 1, 16);
    ensure_regs(&e->pin, 1, 16);
    // The chassis table is for a chassis only: a slot or port with it would
    // plug out its children as slots.
    if (e->type == ELEMENT_CHASSIS && !(e->flags & ELEM_PLUGGED_IN))
        e->ops = &default_sbt_chassis_elem_ops;
    bool was_present = e->flags & ELEM_PRESENT;
    e->flags &= ~ELEM_PRESENT;
    e->_idc = 0;
    ll_set_xfer(e, e->main_devid);
    if (sbt_probe(e, was_present))
        return;
    int idc = sbt_read_idc(e);
    if (idc < 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s idc read failed!\n", ll_name(e));
        return;
    }
    e->_idc = idc;
    // A module whose loader runs (a load cut, a module put in that way)
    // answers with the loader's register page: it is an advanced module to
    // detection, its board id in the EEPROM the loader switches on.
    if (idc == IDC_ASBT || idc == IDC_LOADER) {
        asbt_detect(e);
        return;
    }
    if (idc == 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s bad idc %d zero!\n", ll_name(e), idc);
        return;
    }
    bool read = false;
    for (int t = 0; t < SBT_READ_TRIES && !read; t++)
        read = sbt_reg_read_ll(e) == 0;
    if (!read) {
        sbmlog(LOG_DEBUG, nullptr, "%s failed (_idc=%02x)\n", "sbt_detect", e->_idc);
        return;
    }
    if (eep_read_id(e, was_present) != 0) {
        sbmlog(LOG_WARNING, nullptr, "%s %s no eep!\n", "sbt_detect", ll_name(e));
        return;
    }
    e->flags |= ELEM_PRESENT;
    if ((from_eeprom(e) ? e->idc : e->_idc) == IDC_FROM_EEPROM)
        e->idc = IDC_NONE;
}

bool sbt_slot_answers(const element *e)
{
    const element *c = e->parent;
    if (e->type != ELEMENT_SLOT || e->remote_parent || e->loc.remote || !c || c->type != ELEMENT_CHASSIS ||
        c->opslo != &sbt_opslo || e->id < 1)
        return false;
    return answers(SBT_SLOT_ADDR | static_cast<uint32_t>(e->id - 1));
}

int sbt_slot_probe(const element *e)
{
    // Only a module that detection found at that address answers there.
    if ((e->opslo != &sbt_opslo && e->opslo != &asbt_opslo) || is_nm_slot(e))
        return -1;
    return sbt_slot_answers(e) ? 1 : 0;
}

namespace {

// The EEPROM select of the device at addr switched off the way its kind
// has it: the backplane units with the advanced block keep it in mode2,
// as the advanced modules do.
void clean_1eeprom(uint32_t addr)
{
    int idc = sbt_idc_once(addr);
    if (idc == IDC_ASBT || idc == IDC_LOADER) {
        uint8_t zero = 0;
        raw(nullptr, true, addr, ASBT_MODE2, &zero, 1);
    } else if (idc >= 0) {
        sbt_clean_1eeprom(addr);
    }
}

}  // namespace

void clean_backplane(void)
{
    uint8_t b[2];
    if (raw(nullptr, false, SBT_CHASSIS_ADDR, -1, b, 2) == 2) {
        if (answers(SBT_EEPROM_ADDR))
            clean_1eeprom(SBT_CHASSIS_ADDR);
        if (!answers(SBT_EEPROM_ADDR))
            return;
        for (uint32_t n = 0; n < SBT_CLEAN_SLOTS; n++) {
            uint32_t addr = SBT_SLOT_ADDR | n;
            if (!answers(addr))
                continue;
            clean_1eeprom(addr);
            if (!answers(SBT_EEPROM_ADDR))
                return;
        }
        return;
    }
    for (int ch : {0, 2, 0, 1})
        hub_select_child(nullptr, ch);
    if (answers(ZBT_CARRIER_ADDR)) {
        for (int group = 1; group <= ZBT_HUB_CARRIERS; group++) {
            if (group == ZBT_HUB_CARRIERS)
                hub_select_child(nullptr, ZBT_HUB_CARRIERS);
            if (lqd_module_select(nullptr, ZBT_MODULE_NONE) != 0)
                continue;
            zbt_clean_1eeprom(group, 0);
            for (int m = 1; m <= ZBT_MODULES; m++) {
                lqd_module_select(nullptr, m);
                zbt_clean_1eeprom(group, m);
            }
        }
    }
    for (int ch = ZBT_HUB_FIRST_OTHER; ch <= ZBT_HUB_LAST_OTHER; ch++) {
        hub_select_child(nullptr, ch);
        zbt_clean_1eeprom(ch, 0);
    }
    hub_select_child(nullptr, 0);
}

void clean_backplane_windows(void)
{
    uint8_t b[2];
    if (raw(nullptr, false, SBT_CHASSIS_ADDR, -1, b, 2) != 2)
        return;
    // Every slot, not only until the EEPROM address falls quiet: a window
    // shares 0x58 and 0x59 with every other module's, whatever the EEPROMs do.
    for (uint32_t n = 0; n < SBT_CLEAN_SLOTS; n++) {
        uint32_t addr = SBT_SLOT_ADDR | n;
        if (!answers(addr))
            continue;
        int idc = sbt_idc_once(addr);
        if (idc > 0 && idc != IDC_ASBT && idc != IDC_LOADER)
            sbt_windows_off(addr, n + 1, idc);
        if (idc != IDC_ASBT && idc != IDC_LOADER)
            continue;
        uint8_t on = 0;
        if (raw(nullptr, false, addr, ASBT_ACTIVE_PE, &on, 1) != 1 || on != 0) {
            uint8_t zero = 0;
            int rc = raw(nullptr, true, addr, ASBT_ACTIVE_PE, &zero, 1);
            sbmlog(rc == 1 ? LOG_INFO : LOG_WARNING, nullptr, "slot %u: windows left on (%02x) switched off%s\n",
                   n + 1, on, rc == 1 ? "" : " failed");
        }
        // Some modules switch their windows with bytes of their own, with no
        // register offset (the fibre extenders' channel selector, the T1/E1
        // modules' route, the YV modules' message mode), whose state cannot
        // be read back: their off bytes, one and two of them, which a plain
        // register block takes as its address pointer and register 0 := 0
        // (off already), or refuses.
        uint8_t off[2] = {0, 0};
        for (uint32_t len : {1u, 2u})
            if (raw(nullptr, true, addr, -1, off, len) == static_cast<int>(len))
                sbmlog(LOG_DEBUG, nullptr, "slot %u: window selector switched off (%u)\n", n + 1, len);
        // The cage selects last: the board id they need is read with the
        // windows above off.
        if (idc == IDC_ASBT)
            asbt_windows_off(addr, n + 1);
    }
}

// ---- the driver records ----------------------------------------------------------------------

const opslo_ops sbt_opslo = {.kind = OPSLO_SBT, .detect = sbt_detect, .i2c = sbt_i2c, .con_open = sbt_con_open,
                             .con_close = sbt_con_close, .reg_read = sbt_reg_read_ll, .reg_flush = sbt_reg_flush};
const opslo_ops asbt_opslo = {.kind = OPSLO_ASBT, .detect = asbt_detect, .i2c = non_sbt_i2c,
                              .con_open = asbt_con_open, .con_close = asbt_con_close, .reg_read = zbt_reg_read_ll,
                              .reg_flush = zbt_reg_flush};
const opslo_ops zbt_opslo = {.kind = OPSLO_ZBT, .detect = zbt_detect, .i2c = non_sbt_i2c, .con_open = zbt_con_open,
                             .con_close = zbt_con_close, .reg_read = zbt_reg_read_ll, .reg_flush = zbt_reg_flush};
const opslo_ops nmtv_opslo = {.kind = OPSLO_NMTV, .detect = nmtv_detect, .i2c = non_sbt_i2c,
                              .con_open = nmtv_con_open, .con_close = nmtv_con_close, .reg_read = zbt_reg_read_ll,
                              .reg_flush = zbt_reg_flush};
const opslo_ops dummy_opslo = {.kind = OPSLO_DUMMY, .detect = dummy_detect, .i2c = no_i2c, .con_open = no_con,
                               .con_close = no_con, .reg_read = no_regs, .reg_flush = no_regs};
