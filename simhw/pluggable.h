// Pluggable transceiver models and the cage host every module model with
// cages shares.  A model answers at its two two-wire addresses: page A0h
// (0x50) and A2h (0x51) of an SFP, A0h only of a GBIC, the lower memory
// with its paged upper half at 0x50 of an XFP or QSFP.  A cage keeps the
// status a module's FPGA shows for it (present, TX fail, changed, module
// definition) and the diagnostics LED bits the driver writes.
//
// Threads: as every model, under the board lock.
#pragma once

#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The two-wire addresses of a pluggable's memories.
constexpr uint32_t SIM_PLUG_A0 = 0x50;
constexpr uint32_t SIM_PLUG_A2 = 0x51;
constexpr uint32_t SIM_PLUG_PAGE_SIZE = 128;

enum class sim_plug_kind { sfp, gbic, xfp, qsfp };

// One pluggable's memories.  Reads and writes run from the offset (or the
// address pointer of a transfer without one) and wrap at 256.
struct sim_pluggable {
    sim_plug_kind kind = sim_plug_kind::sfp;
    bool diagnostics = true;               // SFP: A2h answers
    std::vector<uint8_t> a0;               // SFP/GBIC A0h, 256 bytes
    std::vector<uint8_t> a2;               // SFP A2h, 256 bytes (128-255: upper page 0)
    std::vector<uint8_t> lower;            // XFP/QSFP lower memory, 128 bytes
    std::map<uint32_t, std::vector<uint8_t>> pages;     // XFP/QSFP upper pages, 128 bytes each
    std::map<uint32_t, std::vector<uint8_t>> a2_pages;  // SFP A2h upper pages 1-255
    uint32_t pointer[2] = {};              // per address

    // dev is SIM_PLUG_A0 or SIM_PLUG_A2; bytes moved, or -1 (NACK).
    int read(uint32_t dev, int32_t offset, uint32_t len, uint8_t *out);
    int write(uint32_t dev, int32_t offset, uint32_t len, const uint8_t *in);

    // The stored byte at index (0-255) as dev shows it now, or null.
    uint8_t *byte_at(uint32_t dev, uint32_t index, bool for_write);
};

// A model from a checked description (sim_pluggable_check).
std::shared_ptr<sim_pluggable> sim_pluggable_new(const sim_pluggable_desc &d);

// Status register of a cage as the card FPGAs show it.
constexpr uint8_t SIM_CAGE_PRESENT = 0x01;
constexpr uint8_t SIM_CAGE_TX_FAIL = 0x04;
constexpr uint8_t SIM_CAGE_MOD_DEF_MASK = 0x70;  // GBIC module definition
constexpr unsigned SIM_CAGE_MOD_DEF_SHIFT = 4;
constexpr uint8_t SIM_CAGE_CHANGED = 0x80;       // a written 1 clears it
// Diagnostics LED register of a cage.
constexpr uint8_t SIM_CAGE_LED_ON = 0x01;
constexpr uint8_t SIM_CAGE_LED_YELLOW = 0x02;
constexpr uint8_t SIM_CAGE_LED_GREEN = 0x04;

struct sim_cage {
    std::shared_ptr<sim_pluggable> pluggable;  // null: empty
    bool changed = false;                      // set on insertion, removal, swap
    bool tx_fail = false;
    uint8_t mod_def = 4;                       // a GBIC's serial identification readable
    uint8_t leds = 0;
    int empty_after = -1;                      // transfers left before the cage empties, -1 never

    uint8_t status(void) const;
    void status_write(uint8_t value);
    // Fills (p set), empties (null) or swaps a cage: 0, or -1 with *error.
    int change(const sim_pluggable_desc *p, bool swap, std::string *error);
    // Counts one transfer of the pluggable; false once the cage has emptied.
    bool transfer(void);
};

// Puts the cage's two devices on a bus: A0h (or the lower memory) at each
// address of a0, A2h at each of a2, named "<name>-a0" and "<name>-a2",
// answering while `selected` says so.
void sim_cage_place(sim_bus *bus, uint32_t slot, const std::string &name, std::shared_ptr<sim_cage> cage,
                    std::vector<uint32_t> a0, std::vector<uint32_t> a2, std::function<bool()> selected);
// The cage behind a placed device of sim_cage_place, or null.
sim_cage *sim_cage_of(const sim_placement &p);
// The bytes at offset (0-255) of the pluggable's memory as a placed cage
// device shows it now (the selected page above 127), read or set whatever
// the host may write: the control channel's hand on the part.  0, or -1
// with *error (empty cage, a page the part lacks, beyond byte 255).
int sim_cage_peek(const sim_placement &p, uint32_t offset, uint32_t len, std::vector<uint8_t> *out, std::string *error);
int sim_cage_poke(const sim_placement &p, uint32_t offset, const std::vector<uint8_t> &bytes, std::string *error);
