// The asbt backplane module's 8-bit register block (see asbt.cpp), for
// models of modules that build on it with registers of their own.
#pragma once

#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr uint32_t SIM_ASBT_REGS = 68;

struct sim_asbt_block : sim_device {
    std::vector<uint8_t> regs;
    bool idc_next = false;

    explicit sim_asbt_block(uint32_t nregs = SIM_ASBT_REGS) : regs(nregs, 0) {}
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    // The register behaviour of a module that builds on the block: whether
    // it answers at all, and each register of a transfer with an offset.
    // The block's own stores the byte (mode2's fixed bits kept).
    virtual bool answers(void) const { return true; }
    // A module whose own device shares 0x59 keeps the identification
    // EEPROM off it meanwhile.
    virtual bool eeprom_quiet(void) const { return false; }
    virtual uint8_t read_reg(uint32_t reg) { return regs[reg]; }
    virtual void write_reg(uint32_t reg, uint8_t value);
    std::vector<uint8_t> *stored(void) override { return &regs; }
};

// Sets the block's fixed bits from the description's parameters ("pe",
// "crc", "crc_size"; absent ones clear) and places it at the slot's
// address with the identification EEPROM the module switches onto 0x54
// (0x59 with the PE feature).
void sim_asbt_place(uint32_t slot, const sim_module_desc &d, std::shared_ptr<sim_asbt_block> block);
