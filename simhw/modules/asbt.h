// The asbt backplane module's 8-bit register block (see asbt.cpp), for
// models of modules that build on it with registers of their own, and the
// bus engines of the module FPGAs that build on it: the request, grant, GO
// and busy life they share, and the ICM (an I2C controller in the FPGA).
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

// The life of a module FPGA's bus engine as its control register shows it:
// a request, the grant `grant_polls` reads of the control register later,
// and after GO the access running for `busy_polls` reads.  Faults: the
// grant never given, the request dropped (it reads as not made), the
// access running for ever once a command was taken.
struct sim_bus_engine {
    uint32_t grant_polls = 0;
    uint32_t busy_polls = 0;
    bool grant_never = false;
    bool busreq_dropped = false;
    bool busy_forever = false;
    uint32_t commands = 0;      // GOs taken, counted by the engine's owner
    uint32_t grant_left = 0;
    uint32_t busy_left = 0;
    bool requested = false;

    // The request as the control register now holds it: a new one waits
    // for its grant again.
    void request(bool on);
    bool requesting(void) const { return requested && !busreq_dropped; }
    // One read of the control register: whether it shows the grant, and
    // whether the access still runs.
    bool poll_grant(void);
    bool poll_busy(void);
    // A command starts to run.
    void run(void) { busy_left = busy_polls; }
};

// ICM command block flags, as the module's I2C controller is built.
constexpr uint32_t SIM_ICM_SELECTOR = 0x01, SIM_ICM_OFFSET16 = 0x02, SIM_ICM_LEN16 = 0x04, SIM_ICM_RW_BIT = 0x20;
constexpr uint8_t SIM_ICM_RUNNING = 0x01, SIM_ICM_REQUEST = 0x40, SIM_ICM_GRANT = 0x80;
constexpr uint8_t SIM_ICM_IGNORE = 0x02, SIM_ICM_ERROR = 0x04, SIM_ICM_ACCESS_FAIL = 0x08, SIM_ICM_DEVID_FAIL = 0x10;

// An ICM: a register file with the command block at `base` (selector byte,
// device byte, offset, length, as `flags` lay it out) and the control
// register after it.  A write of the control register with bit 6 requests
// the bus and logs the block in `blocks`; 0 releases it; bit 0 (GO) runs
// the block's access between the data window `data` (at the block's
// offset) and `device`, the one device behind the engine at `device_addr`:
// a read without the R/W bit flag.  The control register reads bit 6
// while requested, bit 7 once granted, bit 0 while running and the last
// access's status: 0x10 for another device address, 0x08 for a span
// outside the window or a short transfer, and `status_next`, which the
// next access reports instead of moving anything.  With `tick_clock` each
// control read advances the manual clock by 1 ms.
struct sim_icm_engine : sim_device, sim_bus_engine {
    uint8_t base;
    uint32_t flags;
    std::vector<uint8_t> regs;
    std::shared_ptr<sim_memory> data;
    std::shared_ptr<sim_device> device;
    uint32_t device_addr;
    uint8_t status_next = 0;
    bool tick_clock = false;
    // Variants: devices at device_addr .. device_addr + device_count - 1
    // (the device sees which one), the data at the offset's low byte in the
    // window, and a 16-bit length of 0 moving 256 bytes.
    uint32_t device_count = 1;
    bool data_at_low_byte = false;
    bool len16_zero_is_256 = false;
    std::vector<std::vector<uint8_t>> blocks;

    sim_icm_engine(uint8_t base, uint32_t flags, std::shared_ptr<sim_device> device, uint32_t device_addr,
                   uint32_t nregs = 256, uint32_t window = 256);
    uint32_t control(void) const;
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    std::vector<uint8_t> *stored(void) override { return &regs; }

private:
    uint8_t status = 0;
    void write_control(uint8_t value);
    void go(void);
};

// Sets the block's fixed bits from the description's parameters ("pe",
// "crc", "crc_size"; absent ones clear) and places it at the slot's
// address with the identification EEPROM the module switches onto 0x54
// (0x59 with the PE feature).  Answers that EEPROM.
std::shared_ptr<sim_memory> sim_asbt_place(uint32_t slot, const sim_module_desc &d,
                                           std::shared_ptr<sim_asbt_block> block);

// The EEPROM ICM of the asbt module in a slot (with the PE feature), or
// null.  Valid under the board lock.
sim_icm_engine *sim_asbt_icm_of(uint32_t slot);
