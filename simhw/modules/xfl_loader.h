// The xfl loader of carrier-card chassis and slots: a loader FPGA with a
// two-bank NOR flash of 64 KiB sectors behind it, in a parallel variant
// (register device plus a page device for page data) and a serial variant
// (SPI flash commands through its registers, a 128-byte window onto the
// flash's page buffer).  Tests read and set the flash directly and arm the
// faults below.
#pragma once

#include "simhw/simhw.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr uint32_t SIM_XFL_PARALLEL = 1;
constexpr uint32_t SIM_XFL_SERIAL = 2;
constexpr uint32_t SIM_XFL_SECTOR = 0x10000;

struct sim_xfl_loader {
    // What the model is.
    uint32_t type;            // SIM_XFL_PARALLEL or SIM_XFL_SERIAL
    bool chassis;             // registers at 0x21 (else 0x22)
    uint32_t sectors;         // 32 parallel; serial 14 (chassis) or 16
    std::vector<uint8_t> flash;

    // Behaviour that tests may tune.
    int busy_reads = 1;       // control reads showing busy after each flash operation
    int reload_reads = 3;     // reads a reload lasts
    bool reload_fails = false;
    uint32_t read_us = 0;     // what a parallel byte read takes, on the daemon's clock (a slow bus)

    // Faults.
    bool busy_forever = false;
    int cut_after = 0;        // > 0: the power goes after that many more flash operations
    int cut_sector = -1;      // >= 0: the power goes at the first operation on that sector
    int fail_sector = -1;     // >= 0: every program of that sector reports an error
    int64_t unreadable = -1;  // >= 0: a read of the flash byte at that offset fails on the bus
    // Error bits raised by the flash operation of that number (1-based).
    std::map<uint32_t, std::pair<uint32_t, uint8_t>> errors_at;

    // What happened.
    bool powered = true;
    uint32_t ops = 0;         // flash operations done
    uint32_t refused = 0;     // serial commands refused for want of write enable

    // Loader state.
    uint8_t regs[256];
    uint8_t page_buf[256];
    bool data_ready = false;
    bool read_fails = false;  // the flash read last covers the unreadable byte
    int busy = 0;
    int reload_left = 0;
    bool wel = false;         // serial flash write-enable latch
    uint8_t bp = 0;           // serial flash block-protect bits

    sim_xfl_loader(uint32_t type, bool chassis);
    uint32_t reg_addr(void) const { return chassis ? 0x21 : 0x22; }
    uint32_t page_addr(void) const;  // the register address for the serial variant
    uint8_t *at(uint32_t sector, uint32_t offset) { return &flash[sector * SIM_XFL_SECTOR + offset]; }
    std::vector<uint8_t> bytes(uint32_t sector, uint32_t offset, uint32_t len) const;
    void set_bytes(uint32_t sector, uint32_t offset, const std::vector<uint8_t> &b);
    // Back after a power cut: the flash keeps what was done.
    void power_on(void);
};

std::shared_ptr<sim_xfl_loader> sim_xfl_loader_new(uint32_t type, bool chassis);
// Puts the loader's devices on a bus, as placed by `slot` (0: the board),
// answering only while `selected` says so (empty: always); its flash is the
// control channel's memory "xfl-flash".
void sim_xfl_place(sim_bus *bus, const std::shared_ptr<sim_xfl_loader> &l, uint32_t slot,
                   std::function<bool()> selected = {});

// The segment switch of the loaders at 0x77 on the backplane: writing
// SIM_XFL_SEGMENT_ON | n opens segment n (0 the chassis's, 1-16 the
// slots').  A catalogue "xfl_loader" module puts its loader on its slot's
// segment.
constexpr uint32_t SIM_XFL_SWITCH = 0x77;
constexpr uint8_t SIM_XFL_SEGMENT_ON = 0x20;
sim_bus *sim_xfl_segment(uint32_t n);
// The loader placed for a slot (an "xfl_loader" module's or a card's own),
// or none.
std::shared_ptr<sim_xfl_loader> sim_xfl_of_slot(uint32_t slot);
