// The sbt slot controller of the simulated backplane, shared by the chassis
// (at 0x70) and the sbt module models (at 0x20 | (slot - 1)).
//
// The controller is written with two-byte words and one-byte commands, and
// read two bytes at a time.  The words are ambiguous on the wire: a mode-0
// select, a mode-2 select of bank 0 and a pout write to bank 4 are the same
// bytes (0x80 | nibble, low byte).  The model reads them one way:
//   - a word whose first byte has 0x80 or 0x40 set selects bank
//     (first byte >> 4) & 3 in the code order 0, 2, 1, 3 and never changes
//     pout, so pout bank 4 cannot be written (nor selected apart from bank 0);
//   - any other word writes the 12-bit pout of that bank and selects it;
//   - a read answers the selected bank's pin word: the revision in the high
//     nibble, then 12 data bits that echo the bank's pout unless a test
//     sets them (pin_data), so that pin reads, pout read-back and the
//     daemon's verification agree on an idle module;
//   - the one-byte command 0x40 makes the next read answer the idc in its
//     first byte; 0x80 selects bank 0.
// Transfers with an offset are not the controller's and are NACKed.
#pragma once

#include "simhw/simhw.h"

#include <cstdint>

constexpr int SIM_SBT_BANKS = 5;
constexpr uint32_t SIM_SBT_CHASSIS = 0x70;
constexpr uint32_t SIM_SBT_EEPROM = 0x54;
constexpr uint16_t SIM_SBT_EEPROM_SELECT = 0x400;  // pout bank 0

struct sim_sbt_controller : sim_device {
    uint8_t idc;
    uint8_t revision;                         // low nibble used
    uint16_t pout[SIM_SBT_BANKS] = {};        // 12 bits
    int32_t pin_data[SIM_SBT_BANKS] = {-1, -1, -1, -1, -1};  // -1: echo pout
    int bank = 0;
    bool idc_next = false;

    sim_sbt_controller(uint8_t idc, uint8_t revision) : idc(idc), revision(revision) {}
    bool eeprom_selected() const { return pout[0] & SIM_SBT_EEPROM_SELECT; }
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
};

// Places a controller and its identification EEPROM (on 0x54 while pout
// bank 0 bit 10 is set) on the backplane for `slot` (0: the chassis).
std::shared_ptr<sim_sbt_controller> sim_sbt_place(uint32_t slot, uint32_t addr, uint8_t idc, uint8_t revision,
                                                  const std::vector<uint8_t> &eeprom);
