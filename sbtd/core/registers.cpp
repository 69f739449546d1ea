// Register images.  Every access goes byte by byte through the byte-order
// helpers: a native 16- or 32-bit load would read the bank differently on
// the little-endian simulation host than on the target.
#include "sbtd/core/registers.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps reference-counted register images in memory: reallocRegs sizes one, getReg and setReg move
// whole registers, and the bit calls go through place_bit to find their byte. Stores made by
// setReg, setRegBit and clrRegBit also mark the register in `dirty` as owed to the hardware. A
// third array, `held`, parallels `bank` byte for byte and is allocated at the first hold;
// restoreHeldBits uses it to put back stored settings after a hardware read. Bad arguments are
// caught by the SB_BUG_SRC checks and are not reported to the caller.
constexpr const char *SRC = "registers";

void check_image(const Regs *reg)
{
    SB_BUG_SRC(SRC, !(reg));
    SB_BUG_SRC(SRC, !(reg->_refcount > 0));
}

void check_width(int32_t width)
{
    SB_BUG_SRC(SRC, !(width == 8 || width == 16 || width == 32));
}

// First byte of register rn; the width was checked when the image was sized,
// so another one here means a corrupted record.
uint8_t *reg_bytes(const Regs *reg, int32_t rn)
{
    SB_BUG_SRC(SRC, !(rn < reg->nregs));
    SB_BUG_SRC(SRC, !(rn >= 0));
    SB_BUG_SRC(SRC, !(reg->bank));
    switch (reg->width) {
    case 8:
    case 16:
    case 32:
        // The offset is in whole registers: at width 16, register 3 starts at byte 6 of the bank.
        return reg->bank + static_cast<size_t>(rn) * (reg->width / 8);
    default:
        SB_BUG_SRC(SRC, !(0));
        return nullptr;
    }
}

// Byte and bit of bit b of register rn; rn moves on by b div width first.
struct bit_place {
    int32_t rn;
    uint8_t *byte;
    uint8_t mask;
};

// Bits count from the least significant one while bytes are stored most significant first, so the
// byte index runs backwards. At width 16, rn 2 and b 20 give register 3, bit 4: in_reg is 11,
// hence byte 1 of that register with mask 0x10.
bit_place place_bit(const Regs *reg, int32_t rn, int32_t b)
{
    SB_BUG_SRC(SRC, !(b >= 0));
    int32_t w = reg->width;
    int32_t at = rn + b / w;
    uint8_t *first = reg_bytes(reg, at);
    int32_t in_reg = w - 1 - b % w;  // bit position counted from the register's top
    return {at, first + in_reg / 8, static_cast<uint8_t>(1u << (b % 8))};
}

void *grow(void *p, size_t n)
{
    // Asks for at least one byte, since realloc with size 0 may return null and would then look
    // like exhausted memory.
    void *q = realloc(p, n ? n : 1);
    SB_ASSERT_SRC(SRC, q);
    return q;
}

int change_bit(Regs *reg, int32_t rn, int32_t b, bool on)
{
    check_image(reg);
    SB_BUG_SRC(SRC, !(reg->dirty));
    bit_place at = place_bit(reg, rn, b);
    int old = (*at.byte & at.mask) ? 1 : 0;
    if (on)
        *at.byte |= at.mask;
    else
        *at.byte &= static_cast<uint8_t>(~at.mask);
    // Marks at.rn and not rn, because a bit number at or above the width lands in a later
    // register. The mark is set even when the bit already had the wanted value.
    reg->dirty[at.rn] |= REG_DIRTY_WRITE;
    return old;
}

}  // namespace

Regs *reallocRegs(Regs *reg, int32_t nregs, int32_t width)
{
    if (!reg) {
        if (nregs == -1 || width == -1)
            return nullptr;
        reg = static_cast<Regs *>(calloc(1, sizeof(Regs)));
        SB_ASSERT_SRC(SRC, reg);
        reg->_refcount = 1;
    }
    SB_BUG_SRC(SRC, !(reg->_refcount >= 0));
    if (width == -1)
        width = reg->width;
    if (nregs == -1)
        nregs = reg->nregs;
    SB_BUG_SRC(SRC, !(nregs > 0));
    check_width(width);
    // Another layout: the bits held are no longer where they were.
    if (reg->held && (nregs != reg->nregs || width != reg->width)) {
        free(reg->held);
        reg->held = nullptr;
    }

    int64_t want_bits = static_cast<int64_t>(nregs) * width;
    int64_t have_bits = static_cast<int64_t>(reg->nregs) * reg->width;
    // An image that needs no more bits keeps its bank and the values in it. Four 32-bit registers
    // resized to eight 16-bit ones are the same 16 bytes, with four more state bytes cleared.
    if (reg->bank && want_bits <= have_bits) {
        // Same bytes, maybe seen at another width; `dirty` always has room
        // for the largest count it was sized to, so grow it only past that.
        if (nregs > reg->nregs) {
            reg->dirty = static_cast<uint8_t *>(grow(reg->dirty, nregs));
            memset(reg->dirty + reg->nregs, 0, nregs - reg->nregs);
        }
        reg->nregs = nregs;
        reg->width = width;
        return reg;
    }

    size_t bytes = static_cast<size_t>(want_bits / 8);
    reg->bank = static_cast<uint8_t *>(grow(reg->bank, bytes));
    reg->dirty = static_cast<uint8_t *>(grow(reg->dirty, nregs));
    // A larger bank at another width starts from zero, and so does a new image, whose width is
    // still 0 here. At the same width the old part survives: going from 4 to 6 registers of 16
    // bits keeps 8 bytes and clears 4.
    if (width != reg->width) {
        memset(reg->bank, 0, bytes);
        memset(reg->dirty, 0, nregs);
    } else {
        size_t kept = static_cast<size_t>(have_bits / 8);
        memset(reg->bank + kept, 0, bytes - kept);
        memset(reg->dirty + reg->nregs, 0, nregs - reg->nregs);
    }
    reg->nregs = nregs;
    reg->width = width;
    return reg;
}

Regs *cloneRegs(Regs *reg)
{
    SB_BUG_SRC(SRC, !(reg));
    SB_BUG_SRC(SRC, !(reg->_refcount >= 0));
    reg->_refcount++;
    return reg;
}

// Overwrites dest without freeing arrays it may already hold, so pass a record that owns none. The
// copy starts with one reference, however many holders src has, and later changes to either image
// do not show in the other. As freeRegs also frees the record, dest must come from the heap if it
// is released that way.
void copyRegs(Regs *dest, const Regs *src)
{
    SB_BUG_SRC(SRC, !(dest));
    check_image(src);
    *dest = Regs{};
    size_t bytes = static_cast<size_t>(src->nregs) * (src->width / 8);
    if (src->bank) {
        dest->bank = static_cast<uint8_t *>(grow(nullptr, bytes));
        memcpy(dest->bank, src->bank, bytes);
    }
    if (src->dirty) {
        dest->dirty = static_cast<uint8_t *>(grow(nullptr, src->nregs));
        memcpy(dest->dirty, src->dirty, src->nregs);
    }
    if (src->held) {
        dest->held = static_cast<uint8_t *>(grow(nullptr, bytes));
        memcpy(dest->held, src->held, bytes);
    }
    dest->nregs = src->nregs;
    dest->width = src->width;
    dest->_refcount = 1;
}

void freeRegs(Regs *reg)
{
    check_image(reg);
    if (--reg->_refcount > 0)
        return;
    free(reg->bank);
    free(reg->dirty);
    free(reg->held);
    free(reg);
}

uint32_t getReg(const Regs *reg, int32_t rn)
{
    check_image(reg);
    const uint8_t *p = reg_bytes(reg, rn);
    return get_be(p, reg->width / 8) & width_mask(reg->width);
}

int getRegBit(const Regs *reg, int32_t rn, int32_t b)
{
    check_image(reg);
    bit_place at = place_bit(reg, rn, b);
    return (*at.byte & at.mask) ? 1 : 0;
}

// A value with bits above the register's width is refused, not truncated. The state byte stays as
// it was, so this store alone does not cause a write to the hardware.
uint32_t __setReg(Regs *reg, int32_t rn, uint32_t va)
{
    check_image(reg);
    SB_BUG_SRC(SRC, !(va == (va & width_mask(reg->width))));
    uint8_t *p = reg_bytes(reg, rn);
    uint32_t old = get_be(p, reg->width / 8);
    put_be(p, reg->width / 8, va);
    return old;
}

uint32_t setReg(Regs *reg, int32_t rn, uint32_t va)
{
    check_image(reg);
    SB_BUG_SRC(SRC, !(rn < reg->nregs));
    SB_BUG_SRC(SRC, !(reg->dirty));
    // Runs before the state byte is touched because its reg_bytes call is what rejects a negative
    // rn.
    uint32_t old = __setReg(reg, rn, va);
    reg->dirty[rn] |= REG_DIRTY_WRITE;
    return old;
}

// Clears only the write mark of the registers, both ends included; a pending REG_DIRTY_READ and
// the values in the bank stay.
void dropRegWrites(Regs *reg, int32_t first, int32_t last)
{
    check_image(reg);
    SB_BUG_SRC(SRC, !(first >= 0 && first <= last && last < reg->nregs));
    SB_BUG_SRC(SRC, !(reg->dirty));
    for (int32_t n = first; n <= last; n++)
        reg->dirty[n] &= static_cast<uint8_t>(~REG_DIRTY_WRITE);
}

int setRegBit(Regs *reg, int32_t rn, int32_t b)
{
    return change_bit(reg, rn, b, true);
}

int clrRegBit(Regs *reg, int32_t rn, int32_t b)
{
    return change_bit(reg, rn, b, false);
}

// ---- bits that hold stored settings ------------------------------------------------------------

namespace {

uint8_t *held_bytes(Regs *reg)
{
    if (!reg->held) {
        size_t bytes = static_cast<size_t>(reg->nregs) * static_cast<size_t>(reg->width / 8);
        reg->held = static_cast<uint8_t *>(calloc(bytes ? bytes : 1, 1));
        SB_ASSERT_SRC(SRC, reg->held);
    }
    return reg->held;
}

}  // namespace

void holdRegBit(Regs *reg, int32_t rn, int32_t b)
{
    check_image(reg);
    bit_place at = place_bit(reg, rn, b);
    // The byte's offset in the bank serves as its index in `held`, which works because both arrays
    // have the same layout.
    held_bytes(reg)[at.byte - reg->bank] |= at.mask;
}

void holdRegMask(Regs *reg, int32_t rn, uint32_t mask)
{
    check_image(reg);
    const int32_t n = reg->width / 8;
    uint8_t *first = reg_bytes(reg, rn);
    uint8_t *held = held_bytes(reg) + (first - reg->bank);
    // Splits the mask in the bank's byte order: at width 16, mask 0x0180 adds 0x01 to the first
    // byte and 0x80 to the second. Bits above the width are dropped. Earlier holds stay, as bits
    // are only added.
    for (int32_t i = 0; i < n; i++)
        held[i] |= static_cast<uint8_t>(mask >> (8 * (n - 1 - i)));
}

bool regHeld(const Regs *reg, int32_t rn)
{
    // A missing image, an image without holds and a register out of range all count as not held,
    // so callers need not check first.
    if (!reg || !reg->held || rn < 0 || rn >= reg->nregs)
        return false;
    const int32_t n = reg->width / 8;
    for (int32_t i = 0; i < n; i++)
        if (reg->held[rn * n + i])
            return true;
    return false;
}

// Needs `was` to hold width / 8 bytes in bank order, saved before the read overwrote the register.
// The regHeld test also covers the range and the presence of `held` for the code below it.
bool restoreHeldBits(Regs *reg, int32_t rn, const uint8_t *was)
{
    if (!regHeld(reg, rn))
        return false;
    const int32_t n = reg->width / 8;
    uint8_t *now = reg->bank + rn * n;
    const uint8_t *held = reg->held + rn * n;
    bool lost = false;
    for (int32_t i = 0; i < n; i++) {
        if (!((now[i] ^ was[i]) & held[i]))
            continue;
        // Takes held bits from the old value and the rest from the hardware: with held 0x0F, was
        // 0xA5 and now 0x30, the byte becomes 0x35. A difference outside the held bits is left as
        // read.
        now[i] = static_cast<uint8_t>((now[i] & ~held[i]) | (was[i] & held[i]));
        lost = true;
    }
    if (lost)
        reg->dirty[rn] |= REG_DIRTY_WRITE;
    return lost;
}
