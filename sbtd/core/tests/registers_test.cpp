// Register images: sizing, bit addressing, dirty bytes and references.
#include "sbtd/core/registers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Lets unique_ptr give up one reference through freeRegs instead of deleting the struct, so an
// image that was also cloned outlives this owner.
struct RegsFree {
    void operator()(Regs *r) const { freeRegs(r); }
};
using RegsPtr = std::unique_ptr<Regs, RegsFree>;

RegsPtr make(int32_t nregs, int32_t width)
{
    return RegsPtr(reallocRegs(nullptr, nregs, width));
}

TEST(Registers, ReallocWithoutImageAndAMissingSizeGivesNone)
{
    // For an existing image -1 means "keep this size"; with no image there is no size to keep, so
    // the answer is null. That differs from a width such as 12, which stops the program.
    EXPECT_EQ(nullptr, reallocRegs(nullptr, -1, 8));
    EXPECT_EQ(nullptr, reallocRegs(nullptr, 4, -1));
}

TEST(Registers, ResizingKeepsOrZeroesAsTheWidthSays)
{
    struct Case {
        const char *name;
        int32_t nregs, width;        // start
        int32_t to_nregs, to_width;  // resize
        uint32_t expect[6];          // registers after, at the new width
        uint8_t expect_dirty[6];
    };
    // In the resize columns -1 keeps the old value. The narrowing row reinterprets the bank
    // without converting it: 0x0011 and 0x0022 lie there as 00 11 00 22, so four 8-bit registers
    // read 0x00, 0x11, 0x00, 0x22. Dirty marks stay with their index, so register 0 keeps its mark
    // although 0x11 is now in register 1.
    const Case cases[] = {
        {"grow 4x8 to 6x8 keeps 0-3", 4, 8, 6, -1, {0x11, 0x22, 0x33, 0x44, 0, 0}, {1, 0, 1, 0, 0, 0}},
        {"widen 4x8 to 4x16 zeroes all", 4, 8, -1, 16, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"shrink 6x8 to 4x8 keeps bank", 6, 8, 4, -1, {0x11, 0x22, 0x33, 0x44}, {1, 0, 1, 0}},
        {"narrow 2x16 to 4x8 reads the same bytes", 2, 16, 4, 8, {0x00, 0x11, 0x00, 0x22}, {1, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegsPtr r = make(c.nregs, c.width);
        const uint32_t init[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        // Even registers go through the marking setter and odd ones through the plain one, which
        // gives the 1, 0, 1, 0 dirty pattern of the table.
        for (int32_t i = 0; i < c.nregs; i++)
            (i % 2 ? __setReg : setReg)(r.get(), i, init[i]);
        // The struct must stay where it is: r still owns the old pointer, and a moved image would
        // leave it stale.
        Regs *same = reallocRegs(r.get(), c.to_nregs, c.to_width);
        ASSERT_EQ(r.get(), same);
        int32_t n = c.to_nregs == -1 ? c.nregs : c.to_nregs;
        ASSERT_EQ(n, r->nregs);
        for (int32_t i = 0; i < n; i++) {
            EXPECT_EQ(c.expect[i], getReg(r.get(), i)) << "register " << i;
            EXPECT_EQ(c.expect_dirty[i], r->dirty[i]) << "dirty " << i;
        }
    }
}

TEST(Registers, BitsAreAddressedMostSignificantByteFirst)
{
    RegsPtr w16 = make(2, 16);
    // Bit 8 has the value 0x0100, and the high byte is stored first, so it shows up in bank[0],
    // while bit 0 below lands in bank[1].
    setRegBit(w16.get(), 0, 8);
    EXPECT_EQ(0x01, w16->bank[0]);
    EXPECT_EQ(0x0100u, getReg(w16.get(), 0));
    setRegBit(w16.get(), 0, 0);
    EXPECT_EQ(0x01, w16->bank[1]);
    EXPECT_EQ(1, getRegBit(w16.get(), 0, 8));
    EXPECT_EQ(1, getRegBit(w16.get(), 0, 0));
    EXPECT_EQ(0, getRegBit(w16.get(), 0, 1));

    RegsPtr w8 = make(2, 8);
    // A bit number beyond the width runs on into the following registers: 9 / 8 gives register 1
    // and 9 % 8 gives bit 1, value 0x02. The return value is the bit's former state, hence 0 here
    // and 1 from the clear below.
    EXPECT_EQ(0, setRegBit(w8.get(), 0, 9));  // bit 1 of register 1
    EXPECT_EQ(0x02u, getReg(w8.get(), 1));
    EXPECT_EQ(0u, getReg(w8.get(), 0));
    EXPECT_EQ(1, getRegBit(w8.get(), 1, 1));
    // The register the bit lies in is the one to write.
    EXPECT_EQ(REG_DIRTY_WRITE, w8->dirty[1]);
    EXPECT_EQ(1, clrRegBit(w8.get(), 0, 9));
    EXPECT_EQ(0u, getReg(w8.get(), 1));

    RegsPtr w32 = make(1, 32);
    setReg(w32.get(), 0, 0x12345678);
    EXPECT_EQ(0x12, w32->bank[0]);
    EXPECT_EQ(0x78, w32->bank[3]);
    EXPECT_EQ(1, getRegBit(w32.get(), 0, 3));  // 0x8 of 0x78
}

TEST(Registers, SetRegMarksTheRegisterAndUnmarkedSetDoesNot)
{
    RegsPtr r = make(2, 8);
    // Both setters return the register's former value: 0 from the fresh image, then the 0x5A
    // stored here.
    EXPECT_EQ(0u, __setReg(r.get(), 0, 0x5A));
    EXPECT_EQ(0, r->dirty[0]);
    EXPECT_EQ(0x5Au, setReg(r.get(), 0, 0xA5));
    EXPECT_EQ(REG_DIRTY_WRITE, r->dirty[0] & REG_DIRTY_WRITE);
    EXPECT_EQ(0, r->dirty[1]);
}

TEST(Registers, CloneSharesAndTheLastFreeReleases)
{
    // A plain pointer, because this test drops both references by hand and a RegsPtr would drop a
    // third.
    Regs *r = reallocRegs(nullptr, 2, 8);
    ASSERT_EQ(r, cloneRegs(r));
    EXPECT_EQ(2, r->_refcount);
    freeRegs(r);
    EXPECT_EQ(1, r->_refcount);
    setReg(r, 1, 7);  // still usable
    EXPECT_EQ(7u, getReg(r, 1));
    freeRegs(r);  // frees; ASan reports a leak or a double free otherwise
}

TEST(Registers, CopyIsDeep)
{
    RegsPtr r = make(3, 16);
    setReg(r.get(), 2, 0xBEEF);
    Regs copy;
    copyRegs(&copy, r.get());
    EXPECT_EQ(1, copy._refcount);
    EXPECT_NE(r->bank, copy.bank);
    EXPECT_EQ(0xBEEFu, getReg(&copy, 2));
    EXPECT_EQ(REG_DIRTY_WRITE, copy.dirty[2]);
    // The struct itself is on the stack, so its arrays are released one by one rather than through
    // freeRegs.
    free(copy.bank);
    free(copy.dirty);
}

// A module put in afresh reads back without what stored settings wrote:
// those bits, and only those, take the image's value again and the
// register is owed to the module; the rest is the module's.
TEST(Registers, HeldBitsLostInAReadBackAreWrittenAgain)
{
    // In the 16-bit case the held mask is 0x0C20: the image had 0x0C20, the module reads 0x0001,
    // and the merge gives 0x0C21, with bit 0 left as the module has it.
    struct Case {
        const char *name;
        int32_t width;
        uint8_t was[2], read[2];  // the register's bytes before and as read
        uint8_t expect[2];
        bool lost;
    };
    // Held: bit 5 (a single bit) and the field 0x0C00 (bits 10-11).
    const Case cases[] = {
        {"8-bit: the held bit lost, status bits the module's", 8, {0x23}, {0x03}, {0x23}, true},
        {"8-bit: nothing held lost", 8, {0x20}, {0x21}, {0x21}, false},
        {"16-bit: field and bit lost", 16, {0x0C, 0x20}, {0x00, 0x01}, {0x0C, 0x21}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegsPtr r = make(3, c.width);
        const int bytes = c.width / 8;
        EXPECT_FALSE(regHeld(r.get(), 1));
        holdRegBit(r.get(), 1, 5);
        if (c.width == 16)
            holdRegMask(r.get(), 1, 0x0C00);
        EXPECT_TRUE(regHeld(r.get(), 1));
        EXPECT_FALSE(regHeld(r.get(), 0));
        EXPECT_FALSE(regHeld(r.get(), 3)) << "outside the image";
        // Register 1 starts one register width into the bank. Writing the bytes there directly
        // plays the part of a read-back, without going through a setter.
        memcpy(r->bank + bytes, c.read, static_cast<size_t>(bytes));
        // Cleared so that a write mark found below can only come from restoreHeldBits.
        r->dirty[1] = 0;
        EXPECT_EQ(restoreHeldBits(r.get(), 1, c.was), c.lost);
        EXPECT_EQ(memcmp(r->bank + bytes, c.expect, static_cast<size_t>(bytes)), 0);
        EXPECT_EQ((r->dirty[1] & REG_DIRTY_WRITE) != 0, c.lost);
        // The bytes passed differ from register 0's zeroes, so false here shows that the held mask
        // decides and not the difference.
        EXPECT_FALSE(restoreHeldBits(r.get(), 0, c.was)) << "a register with nothing held";
    }
    // Copies keep what is held; another layout forgets it.
    RegsPtr r = make(2, 8);
    holdRegBit(r.get(), 1, 2);
    Regs copy{};
    copyRegs(&copy, r.get());
    EXPECT_TRUE(regHeld(&copy, 1));
    free(copy.bank);
    free(copy.dirty);
    free(copy.held);
    // The width is unchanged and the values would survive this, but the held marks do not; a
    // caller that resizes has to hold its bits again.
    reallocRegs(r.get(), 4, -1);
    EXPECT_FALSE(regHeld(r.get(), 1));
}

TEST(RegistersDeathTest, MisuseStopsWithTheCondition)
{
    // Each statement runs in a child process, so the image here is still intact for the next one.
    // The values sit just outside the limits: 0x100 needs nine bits, and register 4 follows the
    // last of four.
    RegsPtr r = make(4, 8);
    EXPECT_DEATH(__setReg(r.get(), 0, 0x100), "BUG at <registers:[0-9]+>: !\\(va == \\(va & width_mask\\(reg->width\\)\\)\\)");
    EXPECT_DEATH(getReg(r.get(), 4), "BUG at <registers:[0-9]+>: !\\(rn < reg->nregs\\)");
    EXPECT_DEATH(getReg(nullptr, 0), "BUG at <registers:[0-9]+>: !\\(reg\\)");
    EXPECT_DEATH(reallocRegs(nullptr, 2, 12), "!\\(width == 8 \\|\\| width == 16 \\|\\| width == 32\\)");
}

}  // namespace
