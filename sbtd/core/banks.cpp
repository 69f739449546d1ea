// Register bank transfer: the sbt slot interface (banks of 12-bit pout and
// 16-bit pin words behind a select word), the flat 8-bit register blocks of
// the other interfaces, and the run-based synchronisation of the registers
// marked dirty or for refresh.  Every step retries a fixed number of times
// and logs at debug level only when a try failed or a retry was needed.
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"

#include <syslog.h>

#include <cstring>
#include <vector>

namespace {

// sbt words: the first byte carries the bank code, the mode bits and the
// 12-bit value's high nibble, the second its low byte.
constexpr uint8_t SBT_BANK_CODES[SBT_BANKS] = {0, 2, 1, 3, 8};
constexpr uint32_t SBT_VALUE_MASK = 0xFFF;
constexpr uint8_t SBT_NIBBLE_MASK = 0x0F;
constexpr int SBT_MODE_SHIFT = 6;
constexpr uint8_t SBT_MODE_PIN_BITS = 0x80;
constexpr int SBT_REVISION_SHIFT = 12;

constexpr int SELECT_TRIES = 5;
constexpr int POUT_WRITE_TRIES = 5;
constexpr int POUT_READ_TRIES = 5;
constexpr int PIN_READ_TRIES = 6;
constexpr int RUN_TRIES = 2;
constexpr int ELEMENT_READ_TRIES = 2;

// Unmarked registers that end a run: writes move exactly the dirty ones,
// refreshes read a few unmarked registers along.
constexpr int32_t GAP_WRITE = 1;
constexpr int32_t GAP_REFRESH = 3;
constexpr int32_t GAP_PMEM_REFRESH = 10;

int reg_bytes(const Regs *r)
{
    return r->width / 8;
}

// One sbt word to or from the element's transfer device.
int sbt_word(element *e, bool write, uint8_t word[2])
{
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, 0, -1, 2, 0, word};
    return generic_i2c(e, &c);
}

uint32_t pout_value(const element *e, int bank)
{
    if (!e->pout || bank >= e->pout->nregs)
        return 0;
    return getReg(e->pout, bank) & SBT_VALUE_MASK;
}

void put_word(uint8_t word[2], uint8_t first_bits, uint32_t value)
{
    word[0] = static_cast<uint8_t>(first_bits | ((value >> 8) & SBT_NIBBLE_MASK));
    word[1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

bool is_manageable(element *e)
{
    if (e->flags & ELEM_MANAGEABLE_CACHED)
        return (e->flags & ELEM_MANAGEABLE) != 0;
    return generic_manageable(e) > 0;
}

namespace {

// Step 1 of sbt_reg_read_ll: the hardware's pout of bank b against ours.
int sbt_verify_pout(element *e, int b)
{
    uint32_t soft = getReg(e->pout, b) & SBT_VALUE_MASK;
    sbt_reg_flush_ll(e);
    // Before plug-in our copy is blank and the module's outputs are what it
    // powered up with: a difference is expected, said once below.
    const bool plugged = (e->flags & ELEM_PLUGGED_IN) != 0;
    int hard = -1;
    bool same = false;
    for (int t = 1; t <= POUT_READ_TRIES && !same; t++) {
        hard = sbt_pout_read(e, b);
        if (hard < 0)
            return -1;
        if (static_cast<uint32_t>(hard) == soft) {
            if (t > 1)
                sbmlog(LOG_DEBUG, nullptr, "%s pout[%d] ok %03x (try #%d)\n", ll_name(e), b, hard, t);
            same = true;
        } else if (plugged) {
            sbmlog(LOG_DEBUG, nullptr, "%s pout[%d] reads %03x from the module, %03x here (try #%d)\n", ll_name(e),
                   b, hard, soft, t);
        }
    }
    if (!same) {
        if (!plugged) {
            sbmlog(LOG_DEBUG, nullptr, "%s just plugged in: pout[%d] takes the module's %03x\n", ll_name(e), b,
                   hard);
            __setReg(e->pout, b, static_cast<uint32_t>(hard));
        } else if (!is_manageable(e)) {
            sbmlog(LOG_DEBUG, nullptr, "%s not manageable, updating local cache bank %d\n", ll_name(e), b);
            __setReg(e->pout, b, static_cast<uint32_t>(hard));
        } else {
            sbmlog(LOG_DEBUG, nullptr, "%s swapped out, marking bank %d dirty\n", ll_name(e), b);
            e->pout->dirty[b] |= REG_DIRTY_WRITE;
        }
    }
    if (getRegBit(e->pout, 0, SBT_EEPROM_SELECT_BIT)) {
        sbmlog(LOG_DEBUG, nullptr, "warning, bank 0 bit 10 set for %s\n", ll_name(e));
        clrRegBit(e->pout, 0, SBT_EEPROM_SELECT_BIT);
        sbt_reg_flush_ll(e);
    }
    return 0;
}

// Step 2: pin of bank b, read until two successive reads agree.
int sbt_read_pin(element *e, int b)
{
    uint8_t prev[2] = {0, 0};
    for (int t = 0; t < PIN_READ_TRIES; t++) {
        if (sbt_bank_select(e, b, SBT_MODE_PIN))
            return -1;
        uint8_t w[2] = {0, 0};
        int rc = sbt_word(e, false, w);
        if (rc != 2) {
            sbmlog(LOG_DEBUG, nullptr, "%s 0x%x pin[%d] r %s %02x%02x ret=%d (try #%d)\n", ll_name(e), e->devid, b,
                   "fail", w[0], w[1], rc, t);
            continue;
        }
        if (t >= 2)
            sbmlog(LOG_DEBUG, nullptr, "%s 0x%x pin[%d] r %s %02x%02x ret=%d (try #%d)\n", ll_name(e), e->devid, b,
                   "ok", w[0], w[1], rc, t);
        if (t >= 1 && (w[0] != prev[0] || w[1] != prev[1])) {
            sbmlog(LOG_DEBUG, nullptr, "%s 0x%x pin[%d] r %02x%02x!=%02x%02x (try #%d)\n", ll_name(e), e->devid, b,
                   w[0], w[1], prev[0], prev[1], t);
            prev[0] = w[0];
            prev[1] = w[1];
            continue;
        }
        if (t >= 1) {
            if (t >= 2)
                sbmlog(LOG_DEBUG, nullptr, "%s 0x%x pin[%d] r ok %02x%02x matched last (try #%d)\n", ll_name(e),
                       e->devid, b, w[0], w[1], t);
            uint32_t word = static_cast<uint32_t>(w[0]) << 8 | w[1];
            __setReg(e->pin, b, word);
            e->revision = static_cast<int32_t>(word >> SBT_REVISION_SHIFT);
            return 0;
        }
        prev[0] = w[0];
        prev[1] = w[1];
    }
    return -1;
}

// The marked registers of a run-based sync: refresh or write.
bool marked(const Regs *r, int32_t n, uint8_t flag)
{
    return (r->dirty[n] & flag) != 0;
}

// The next run from register `from`: it starts at a marked register and
// ends at the last marked one before `gap` unmarked registers.  False when
// no marked register is left.
bool next_run(const Regs *r, int32_t from, uint8_t flag, int32_t gap, int32_t *first, int32_t *last)
{
    int32_t f = from;
    while (f < r->nregs && !marked(r, f, flag))
        f++;
    if (f >= r->nregs)
        return false;
    int32_t l = f;
    for (int32_t n = l + 1; n < r->nregs && n - l <= gap; n++)
        if (marked(r, n, flag))
            l = n;
    *first = f;
    *last = l;
    return true;
}

void clear_run(Regs *r, int32_t first, int32_t last, uint8_t flag)
{
    for (int32_t n = first; n <= last; n++)
        r->dirty[n] &= static_cast<uint8_t>(~flag);
}

}  // namespace

uint8_t get_bank_bits(int bank)
{
    SB_ASSERT_TEXT(bank >= 0 && bank < SBT_BANKS, "bank < sizeof(table)");
    return static_cast<uint8_t>(SBT_BANK_CODES[bank] << 4);
}

int sbt_bank_select(element *e, int bank, int mode)
{
    uint8_t bits = get_bank_bits(bank);
    bits |= mode == SBT_MODE_PIN ? SBT_MODE_PIN_BITS : static_cast<uint8_t>((mode << SBT_MODE_SHIFT) & 0xFF);
    uint8_t word[2];
    put_word(word, bits, pout_value(e, bank));
    for (int t = 1; t <= SELECT_TRIES; t++) {
        uint8_t w[2] = {word[0], word[1]};
        int rc = sbt_word(e, true, w);
        if (rc != 2) {
            sbmlog(LOG_DEBUG, nullptr, "%s 0x%x bank sel %d %s ret=%d (try #%d)\n", ll_name(e), e->devid, bank,
                   "fail", rc, t);
            continue;
        }
        if (t > 1)
            sbmlog(LOG_DEBUG, nullptr, "%s 0x%x bank sel %d %s ret=%d (try #%d)\n", ll_name(e), e->devid, bank, "ok",
                   rc, t);
        if (mode == SBT_MODE_PIN) {
            uint8_t dummy[2];
            rc = sbt_word(e, false, dummy);
            if (rc != 2 || t > 1)
                sbmlog(LOG_DEBUG, nullptr, "%s 0x%x bank sel dummy rd %d %s ret=%d (try #%d)\n", ll_name(e),
                       e->devid, bank, ll_ok_fail(rc == 2), rc, t);
            if (rc != 2)
                continue;
        }
        e->selected_bank = bank;
        return 0;
    }
    e->selected_bank = -1;
    return -1;
}

int sbt_bank_sel(element *e, int bank, int mode)
{
    if (mode == SBT_MODE_PIN && bank == e->selected_bank)
        return 0;
    return sbt_bank_select(e, bank, mode);
}

int sbt_pout_read(element *e, int bank)
{
    for (int t = 1; t <= POUT_READ_TRIES; t++) {
        if (sbt_bank_sel(e, bank, SBT_MODE_POUT))
            return -1;
        uint8_t w[2] = {0, 0};
        int rc = sbt_word(e, false, w);
        if (rc == 2) {
            if (t > 1)
                sbmlog(LOG_DEBUG, nullptr, "%s 0x%x pout[%d] r %s %02x%02x ret=%d (try #%d)\n", ll_name(e), e->devid,
                       bank, "ok", w[0], w[1], rc, t);
            return (w[0] & SBT_NIBBLE_MASK) << 8 | w[1];
        }
        sbmlog(LOG_DEBUG, nullptr, "%s 0x%x pout[%d] r %s %02x%02x ret=%d (try #%d)\n", ll_name(e), e->devid, bank,
               "fail", w[0], w[1], rc, t);
    }
    return -1;
}

int sbt_reg_flush_ll(element *e)
{
    ll_set_xfer(e, e->main_devid);
    if (!e->pout)
        return 0;
    bool failed = false;
    for (int r = 0; r < e->pout->nregs; r++) {
        if (!(e->pout->dirty[r] & REG_DIRTY_WRITE))
            continue;
        if (r >= SBT_BANKS) {
            failed = true;
            continue;
        }
        uint32_t w = getReg(e->pout, r) & SBT_VALUE_MASK;
        e->selected_bank = r;
        int last = -1;
        bool done = false;
        for (int t = 1; t <= POUT_WRITE_TRIES && !done; t++) {
            uint8_t word[2];
            put_word(word, get_bank_bits(r), w);
            last = sbt_word(e, true, word);
            if (last != 2) {
                sbmlog(LOG_DEBUG, nullptr, "%s 0x%x pout[%d] w %s %03x ret=%d (try #%d)\n", ll_name(e), e->devid, r,
                       "fail", w, last, t);
                continue;
            }
            if (t > 1)
                sbmlog(LOG_DEBUG, nullptr, "%s 0x%x pout[%d] w %s %03x ret=%d (try #%d)\n", ll_name(e), e->devid, r,
                       "ok", w, last, t);
            int hard = sbt_pout_read(e, r);
            if (hard >= 0 && static_cast<uint32_t>(hard) == w)
                done = true;
            else
                sbmlog(LOG_DEBUG, nullptr, "%s 0x%x pout[%d] w %03x!=%03x ret=%d (try #%d)\n", ll_name(e), e->devid,
                       r, hard, w, last, t);
        }
        // A write that moved its two bytes counts as done even when the
        // read-back never matched: the next read's verification marks the
        // bank dirty again.
        if (!done && last == 2)
            done = true;
        if (!done) {
            e->selected_bank = -1;
            failed = true;
            continue;
        }
        e->pout->dirty[r] &= static_cast<uint8_t>(~REG_DIRTY_WRITE);
    }
    return failed ? -1 : 0;
}

int sbt_reg_read_ll(element *e)
{
    if (!e->pout || !e->pin || e->pout->nregs < 1 || e->pin->nregs < 1)
        return 0;
    ll_set_xfer(e, e->main_devid);
    bool failed = false;
    for (int b = 0; b < e->pout->nregs && b < e->pin->nregs; b++) {
        if (b >= SBT_BANKS) {
            failed = true;
            continue;
        }
        // A module of five banks is read back where a stored setting
        // lies: one put in afresh has lost it.
        if ((e->pin->nregs < SBT_BANKS || regHeld(e->pout, b)) && sbt_verify_pout(e, b) != 0) {
            failed = true;
            continue;
        }
        if (sbt_read_pin(e, b) != 0)
            failed = true;
    }
    return failed ? -1 : 0;
}

namespace {

// Register n of a plugged-in, manageable module's outputs as just read,
// against `was`: the bits of stored settings it lost (a module put in
// afresh, which no configured mark tells) are set again for writing.
bool held_lost(element *e, Regs *r, int32_t n, const uint8_t *was)
{
    if (!(e->flags & ELEM_PLUGGED_IN) || !is_manageable(e) || !restoreHeldBits(r, n, was))
        return false;
    sbmlog(LOG_DEBUG, nullptr, "%s pout[%d] lost a stored setting: written again\n", ll_name(e), n);
    return true;
}

}  // namespace

int zbt_i2c_msg(element *e, int write, int32_t offset, uint8_t *data, uint32_t len)
{
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, e->main_devid, offset, len, 0, data};
    return generic_i2c(e, &c);
}

int zbt_reg_flush_ll(element *e)
{
    Regs *r = e->pout;
    if (!r)
        return 0;
    int bytes = reg_bytes(r);
    int32_t first, last;
    for (int32_t from = 0; next_run(r, from, REG_DIRTY_WRITE, GAP_WRITE, &first, &last); from = last + 1) {
        uint32_t len = static_cast<uint32_t>((last - first + 1) * bytes);
        bool moved = false;
        for (int t = 1; t <= RUN_TRIES && !moved; t++) {
            int rc = zbt_i2c_msg(e, 1, first, r->bank + first * bytes, len);
            moved = rc == static_cast<int>(len);
            if ((!moved || t > 1) && !writes_failing(e))
                sbmlog(LOG_DEBUG, nullptr, "%s %s 0x%x pout[%d-%d] w %s try #%d/%d\n", ll_name(e), "zbt_reg_flush_ll",
                       e->devid, first, last, ll_ok_fail(moved), t, RUN_TRIES);
        }
        if (!moved)
            return -1;
        clear_run(r, first, last, REG_DIRTY_WRITE);
    }
    return 0;
}

int zbt_reg_read_ll(element *e)
{
    Regs *r = e->pout;
    if (!r || r->nregs < 1)
        return 0;
    zbt_reg_flush_ll(e);
    uint32_t size = static_cast<uint32_t>(r->nregs * reg_bytes(r));
    std::vector<uint8_t> buf(size);
    int rc = zbt_i2c_msg(e, 0, 0, buf.data(), size);
    if (rc != static_cast<int>(size)) {
        for (int32_t n = 0; n < r->nregs; n++)
            r->dirty[n] |= REG_DIRTY_READ;
        return -1;
    }
    if (memcmp(buf.data(), r->bank, size) != 0) {
        // A module that cannot be managed keeps what it has: our pending
        // writes are dropped.
        if ((e->flags & ELEM_PLUGGED_IN) && !is_manageable(e))
            for (int32_t n = 0; n < r->nregs; n++)
                r->dirty[n] = 0;
        // A write the flush could not make keeps its value for the next one.
        int bytes = reg_bytes(r);
        bool lost = false;
        std::vector<uint8_t> was(static_cast<size_t>(bytes));
        for (int32_t n = 0; n < r->nregs; n++) {
            if (r->dirty[n] & REG_DIRTY_WRITE)
                continue;
            memcpy(was.data(), r->bank + n * bytes, static_cast<size_t>(bytes));
            memcpy(r->bank + n * bytes, buf.data() + n * bytes, static_cast<size_t>(bytes));
            lost |= held_lost(e, r, n, was.data());
        }
        if (lost)
            zbt_reg_flush_ll(e);
    }
    return 0;
}

int ll_bank_sync(element *e, Regs *image, uint32_t bank)
{
    if ((e->flags & ELEM_NOT_DETECTED) || !e->opslo)
        return -1;
    if (e->opslo->kind == OPSLO_SBT) {
        int rc = 0;
        for (int t = 1; t <= ELEMENT_READ_TRIES; t++) {
            rc = generic_reg_read(e);
            if (rc == 0 && t == 1)
                break;
            sbmlog(LOG_DEBUG, nullptr, "%s: %s generic_reg_read %s try #%d/%d\n", ll_name(e), "ll_bank_sync",
                   ll_ok_fail(rc == 0), t, ELEMENT_READ_TRIES);
            if (rc == 0)
                break;
        }
        return rc;
    }
    if (!image)
        return -1;
    bool refresh = bank & BANK_REFRESH;
    bool pmem = bank & BANK_PMEM;
    uint8_t flag = refresh ? REG_DIRTY_READ : REG_DIRTY_WRITE;
    int32_t gap = !refresh ? GAP_WRITE : pmem ? GAP_PMEM_REFRESH : GAP_REFRESH;
    int bytes = reg_bytes(image);
    const bool held = refresh && !pmem && image == e->pout && image->held;
    bool lost = false;
    std::vector<uint8_t> was;
    int32_t first, last;
    for (int32_t from = 0; next_run(image, from, flag, gap, &first, &last); from = last + 1) {
        uint32_t len = static_cast<uint32_t>((last - first + 1) * bytes);
        if (held)
            was.assign(image->bank + first * bytes, image->bank + first * bytes + len);
        bool moved = false;
        for (int t = 1; t <= RUN_TRIES && !moved; t++) {
            i2c_cmd c = {refresh ? 0u : I2C_F_WRITE, 0, first, len, pmem ? TARGET_PROXY : 0u,
                         image->bank + first * bytes};
            moved = generic_i2c(e, &c) == static_cast<int>(len);
            if (!moved || t > 1)
                sbmlog(LOG_DEBUG, nullptr, "%s: %s generic_i2c %s%s [%d-%d] %s try #%d/%d\n", ll_name(e),
                       "ll_bank_sync", pmem ? "pmem " : "", refresh ? "r" : "w", first, last, ll_ok_fail(moved), t,
                       RUN_TRIES);
        }
        if (!moved)
            return -1;
        clear_run(image, first, last, flag);
        for (int32_t n = first; held && n <= last; n++)
            lost |= held_lost(e, image, n, was.data() + (n - first) * bytes);
    }
    // What the module lost is written at once, as a read-back of an sbt
    // module's outputs would.
    if (lost)
        return ll_bank_sync(e, image, bank & ~BANK_REFRESH);
    return 0;
}

int ll_refresh_reg(element *e, Regs *image, int32_t byte_offset, int32_t count, uint32_t bank)
{
    int bytes = reg_bytes(image);
    int32_t reg = byte_offset / bytes;
    SB_ASSERT(reg >= 0 && count >= 0 && reg + count <= image->nregs);
    uint32_t len = static_cast<uint32_t>(count * bytes);
    i2c_cmd c = {(bank & BANK_REFRESH) ? 0u : I2C_F_WRITE, 0, reg, len, 0, image->bank + reg * bytes};
    if (bank & BANK_PMEM) {
        c.dev = static_cast<uint32_t>(-1);
        c.target = TARGET_PROXY;
    } else if (e->opslo && e->opslo->kind == OPSLO_SBT) {
        int mode = (bank & ~BANK_REFRESH) == BANK_POUT ? SBT_MODE_POUT : SBT_MODE_PIN;
        if (sbt_bank_sel(e, reg, mode))
            return -1;
        c.offset = -1;
    }
    return generic_i2c(e, &c) == static_cast<int>(len) ? 0 : -1;
}
