// Model of the Fibre Channel card ("fc"): a 256-register file at the
// slot's address whose loader FPGA programs the card's flash through a
// data window at 0x58.  Tests reach the model through sim_fc_of() to read
// the flash and set faults.
#pragma once

#include "simhw/simhw.h"

#include <cstdint>
#include <memory>
#include <vector>

struct sim_fc_card : sim_device {
    std::vector<uint8_t> regs = std::vector<uint8_t>(256, 0);
    std::vector<uint8_t> flash;     // sectors x 64 KiB, erased 0xFF
    std::vector<uint8_t> window;    // the chunk read last
    bool in_loader = false;
    bool write_enabled = false;     // command 2 since the last erase or chunk write
    uint32_t reload_reads;          // reads of register 64 a reload takes
    uint32_t reload_left = 0;
    int chunk_writes = 0;

    // Waits: reads of register 196 that show the command just sent as
    // running, and of register 204 that show the flash busy after an erase
    // or a chunk program (-1: for ever).
    int cmd_busy_reads = 0;
    int flash_busy_reads = 0;
    uint8_t cmd_running = 0;        // the bit of the command sent last
    int cmd_busy_left = 0;
    int flash_busy_left = 0;

    // Faults
    int watchdog_at_chunk = -1;     // this chunk write (1-based) sets register 206 bit 7
    int cut_after = -1;             // flash operations (erase, chunk) before the power goes
    int flash_ops = 0;
    bool powered = true;

    sim_fc_card(uint8_t straps, uint32_t reload_reads);
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg);
    void write_reg(uint32_t reg, uint8_t value);
    bool window_open(void) const;
    uint32_t address(void) const;
    void advance(void);
    int write_chunk(const uint8_t *in, uint32_t len);
};

// The model in a slot, or null.
sim_fc_card *sim_fc_of(uint32_t slot);
