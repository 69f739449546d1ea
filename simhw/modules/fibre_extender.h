// The CO/CPE pairing of the fibre-extender models (the T1/E1 extender,
// board id 662, and the T3/E3 extender, board id 481), written from what
// the modules do:
//   - the CO module's own device takes writes without offset: {1, s}
//     selects s, {0} or {0, 0} deselects;
//   - while a selector is set, device 0x59 answers what it names: without
//     the far bits 0x00/0x08 the views of the CO's ports 2 and 3 (A0h bytes
//     0-127, then A2h bytes 0-127) and 0x20 the CO's counter page; with bit
//     6 (the far end behind port 2) or bit 7 (behind port 3) 0x00/0x08 the
//     far end's port views, 0x18 its identification EEPROM, 0x20 its
//     register window and 0x28 its counter page.  Far-end selectors NACK
//     while that trunk is down, and so does a selector that names nothing;
//   - a far end counts resets on the guard-word sequence (word 1, then word
//     2, each a two-byte write at register 62), and so does the CO module on
//     its own device.
// Both trunks may lead to one far end (the pairing's far[1] is far[0]).
// The CO's trunk bits live in its register file: PORT_SD at 24/25 bit 3,
// and in 207 bit (0 + t) RM OK, (2 + t) power fail, (6 + t) far end is a
// CO, t = trunk port - 2.
#pragma once

#include "simhw/pluggable.h"
#include "simhw/simhw.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr uint32_t SIM_FX_REGS = 256;
constexpr uint32_t SIM_FX_DEV = 0x59;
// The guard words of a reset, as the extenders' FPGAs take them.
constexpr uint8_t SIM_FX_RESET_WORD1[2] = {0x5A, 0xA5};
constexpr uint8_t SIM_FX_RESET_WORD2[2] = {0xC3, 0x3C};

// Counts resets on the guard-word sequence of one device.
struct sim_fx_guard {
    bool armed = false;  // word 1 seen last
    int resets = 0;
    // A write at offset with len bytes: true when it was a guard word
    // (taken, not stored).
    bool take(int32_t offset, uint32_t len, const uint8_t *in);
};

// A control the far end applies at once: bits `mask` of register `from`
// show in register `to`, in the same bits or, where `shown` names others,
// as those set while any of `mask` is.
struct sim_fx_mirror {
    uint32_t from, to;
    uint8_t mask;
    uint8_t shown = 0;
};

// A far-end unit (normally a CPE) behind one or both trunks.
struct sim_fx_far {
    std::shared_ptr<sim_memory> regs;      // its register window, "slot N/farA-regs" ("farB" behind port 3)
    std::shared_ptr<sim_memory> counters;  // its counter page
    std::vector<uint8_t> eeprom;           // its identification EEPROM
    std::shared_ptr<sim_cage> cages[2];    // its ports 2 and 3
    std::vector<bool> fixed;               // registers the bus cannot write (status, switches); the family sets them
    std::vector<sim_fx_mirror> mirrors;    // controls it applies (the family's)
    sim_fx_guard guard;

    sim_fx_far();
    void set_bit(uint32_t reg, int bit, bool on);
};

// The CO side of the pairing: its selector and what stands behind it.
struct sim_fx_pair {
    std::shared_ptr<sim_memory> co_regs;   // the CO module's register file
    std::shared_ptr<sim_cage> cages[2];    // the CO's ports 2 and 3
    std::shared_ptr<sim_memory> counters;  // the CO's counter page
    std::shared_ptr<sim_fx_far> far[2];    // behind ports 2 and 3; null: none
    bool up[2] = {false, false};           // the trunks
    bool selected = false;
    uint8_t selector = 0;
    uint32_t selector_writes = 0;          // {1, s} taken, for tests
    int probe_nacks = 0;                   // faults: the next one-byte reads at 207 through 0x59 NACK

    explicit sim_fx_pair(std::shared_ptr<sim_memory> co_regs);
    // A write without offset to the CO's own device: true when it was a
    // selector write (answered with len).
    bool selector_write(uint32_t len, const uint8_t *in);
    // Whether 0x59 answers now.
    bool bridge_selected(void) const;
    // A transfer at 0x59: the bytes moved, or -1 (NACK).
    int bridge(const sim_xfer &x, uint8_t *data, bool write);

    // Named verbs on trunk port 2 or 3.  trunk(): the fibre up or down with
    // all it carries (signal, RM OK, the far end's management-seen bit).
    void trunk(uint32_t port, bool up);
    void signal(uint32_t port, bool on);      // PORT_SD only
    void rm_ok(uint32_t port, bool on);       // the CO's RM OK only
    void power_fail(uint32_t port, bool on);  // the CO's power-fail bit and the far end's 207 bit 2
    void far_co(uint32_t port, bool on);      // the far end reports being a CO
    void co_bit(uint32_t reg, int bit, bool on);
};

// Places the bridge device at 0x59 of the backplane for the module in slot.
void sim_fx_place(uint32_t slot, std::shared_ptr<sim_fx_pair> pair);
