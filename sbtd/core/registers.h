// Register images: one bank of a module's registers mirrored in memory, with
// a state byte per register that says what the low-level drivers still owe
// the hardware.  Values live most significant byte first in `bank`, so an
// image reads the same on every host.
#pragma once

#include <cstdint>

struct Regs {
    uint8_t *bank;      // nregs * width / 8 bytes, big-endian registers
    int32_t nregs;      // above 0
    int32_t width;      // 8, 16 or 32 bits
    uint8_t *dirty;     // one byte per register: REG_DIRTY_WRITE, REG_DIRTY_READ
    int32_t _refcount;  // holders; freed when it drops to 0
    // One byte per byte of `bank`: the bits a stored setting wrote, which a
    // module put in afresh loses.  None until such a write.
    uint8_t *held = nullptr;
};

enum : uint8_t {
    REG_DIRTY_WRITE = 1,  // changed here, to be written to the hardware
    REG_DIRTY_READ = 2,   // to be read back at the next refresh (bit tables)
};

constexpr uint32_t width_mask(int32_t width)
{
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// Creates (reg none) or resizes an image; -1 keeps the present count or
// width.  With no image and a -1 argument: none.  Misuse stops the program.
Regs *reallocRegs(Regs *reg, int32_t nregs, int32_t width);
// Adds a reference and returns the same image.
Regs *cloneRegs(Regs *reg);
// Deep copy into a record the caller owns; its arrays are freed by freeRegs.
void copyRegs(Regs *dest, const Regs *src);
// Drops a reference; the last one frees the arrays and the record.
void freeRegs(Regs *reg);

uint32_t getReg(const Regs *reg, int32_t rn);
int getRegBit(const Regs *reg, int32_t rn, int32_t b);
// Store without marking the register for writing; the previous value.
uint32_t __setReg(Regs *reg, int32_t rn, uint32_t va);
// Store and mark for writing; the previous value.
uint32_t setReg(Regs *reg, int32_t rn, uint32_t va);
// Bit b of register rn reaches into the following registers when b is at or
// above the width.  The register the bit lies in is marked; the previous bit.
int setRegBit(Regs *reg, int32_t rn, int32_t b);
int clrRegBit(Regs *reg, int32_t rn, int32_t b);
// Forgets the writes registers first-last still owe the hardware: what a
// failed write left marked must not reach it with a later flush.
void dropRegWrites(Regs *reg, int32_t first, int32_t last);
// Marks bit b of register rn (placed as setRegBit places it), or the bits of
// `mask` in register rn, as holding a stored setting.
void holdRegBit(Regs *reg, int32_t rn, int32_t b);
void holdRegMask(Regs *reg, int32_t rn, uint32_t mask);
// Whether any bit of register rn holds a stored setting.
bool regHeld(const Regs *reg, int32_t rn);
// Register rn as read from the hardware (`now`, in place) against what it
// held before the read (`was`, the register's bytes): the held bits the
// hardware lost are put back and the register marked for writing.  True
// when it was.
bool restoreHeldBits(Regs *reg, int32_t rn, const uint8_t *was);
