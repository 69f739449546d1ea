// Model of the Fibre Channel card ("fc"): a 256-register file at the
// slot's address whose loader FPGA programs the card's flash through a
// data window at 0x58.  Tests reach the model through sim_fc_of() to read
// the flash and set faults.
#pragma once

#include "simhw/simhw.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct sim_fc_card : sim_device {
    std::vector<uint8_t> regs = std::vector<uint8_t>(256, 0);
    std::vector<uint8_t> flash;     // sectors x 64 KiB, erased 0xFF
    std::vector<uint8_t> window;    // the chunk read last
    bool in_loader = false;
    bool idc_next = false;          // the identity command came: the next read answers it
    bool write_enabled = false;     // command 2 since the last erase or chunk write
    uint32_t reload_reads;          // reads of the card a reload takes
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

    // The loader version in register 254; above 50 registers 128 (regions)
    // and 129 + 3i / 130 + 3i (sectors, size unit) describe the flash in
    // `regions` equal regions.
    uint8_t version = 0x40;
    uint8_t regions = 2;
    uint8_t units = 1;
    // Register 196 shows the erase for this many reads after command 1
    // (0: as for any command), register 195 bit 5 the page write for this
    // many reads after a chunk.
    int erase_busy_reads = 0;
    int write_busy_reads = 0;
    int write_busy_left = 0;
    // A reload keeps the loader answering 0xFD this many reads of the card
    // after register 207 bit 5 has cleared (the main FPGA taking over).
    uint32_t takeover_reads = 0;
    uint32_t takeover_left = 0;
    std::vector<uint8_t> id_eeprom;  // at 0x54 while register 3 is 1

    // Tests: every register read moves the manual clock 1 ms on, so that a
    // poll reaches its time-out without real waiting.
    bool tick_clock = false;
    // Tests: called after every page programmed, with the count of chunk
    // writes (an operator's Ctrl-C at a chosen page).
    std::function<void(int chunk)> chunk_hook;

    // Faults
    int watchdog_at_chunk = -1;     // this chunk write (1-based) sets register 206 bit 7
    int error_at_chunk = -1;        // this chunk write (1-based) sets err1/err2 below
    uint8_t error_err1 = 0, error_err2 = 0;
    int hang_after_chunk = -1;      // after this chunk 195 bit 5 sticks until 209 gets 3, then 7
    bool hung = false;
    uint8_t hang_step = 0;
    bool init_stuck = false;        // 195 bit 7 reads set
    bool sum_unchecked = false;     // pages are programmed whatever their sum
    bool load_error = false;        // a reload ends with 207 bit 7 and the loader still answering
    bool takeover_never = false;    // a reload ends with the loader answering for ever
    int cut_after = -1;             // flash operations (erase, chunk) before the power goes
    uint32_t unreadable = 0;        // bit n: a chunk read of sector n never reaches the window
    bool window_fails = false;      // (state) the chunk read last is of such a sector
    int flash_ops = 0;
    bool powered = true;

    sim_fc_card(uint8_t straps, uint32_t reload_reads);
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    uint8_t read_reg(uint32_t reg);
    void reload_step(void);  // one read of the card while a reload runs
    void write_reg(uint32_t reg, uint8_t value);
    bool window_open(void) const;
    uint32_t address(void) const;
    void advance(void);
    int write_chunk(const uint8_t *in, uint32_t len);
    // The image the control area of sector 0 names as the one in use
    // (without its sum byte); none when the area is empty or corrupt.
    std::vector<uint8_t> image_in_use(void) const;
};

// The identification EEPROM the card's loader switches onto 0x54 while its
// register 3 is 1 (and `running` says the loader answers), placed for the
// slot.
void sim_fc_place_eeprom(const std::shared_ptr<sim_fc_card> &card, uint32_t slot, std::function<bool()> running);

// The model in a slot, or null.
sim_fc_card *sim_fc_of(uint32_t slot);
