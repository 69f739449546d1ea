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
//   - a read answers the selected bank's word: the revision in the high
//     nibble, then 12 data bits.  The first read after a select with 0x80
//     set (modes 0 and 2) is the pout read-back, or a pin select's dummy
//     read, and answers pout; later reads, and reads after a mode-1 select,
//     answer the pin word, whose bits in pin_mask come from pin_data and
//     whose other bits echo pout.  DIP and status bits so read apart from a
//     control bit at the same position, and pin reads, pout read-back and
//     the daemon's verification agree on an idle module;
//   - the one-byte command 0x40, and the word [0x40, 0x00] (which also
//     selects bank 0), make the next read answer the idc in its first
//     byte; 0x80 selects bank 0.
// Transfers with an offset are not the controller's and are NACKed.
#pragma once

#include "simhw/simhw.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int SIM_SBT_BANKS = 5;
constexpr uint32_t SIM_SBT_CHASSIS = 0x70;
constexpr uint32_t SIM_SBT_EEPROM = 0x54;
constexpr uint16_t SIM_SBT_EEPROM_SELECT = 0x400;  // pout bank 0

constexpr uint16_t SIM_SBT_WORD_MASK = 0xFFF;
// The control channel's image of a controller ("slot N/controller"), words
// most significant byte first: the pin data of banks 0-4, their pin masks
// (both writable), then their pout (read only).
constexpr uint32_t SIM_SBT_IMAGE_PIN_DATA = 0;
constexpr uint32_t SIM_SBT_IMAGE_PIN_MASK = 2 * SIM_SBT_BANKS;
constexpr uint32_t SIM_SBT_IMAGE_POUT = 4 * SIM_SBT_BANKS;
constexpr uint32_t SIM_SBT_IMAGE_SIZE = 6 * SIM_SBT_BANKS;

struct sim_sbt_controller : sim_device {
    uint8_t idc;
    uint8_t revision;                         // low nibble used
    uint16_t pout[SIM_SBT_BANKS] = {};        // 12 bits
    uint16_t pin_data[SIM_SBT_BANKS] = {};
    uint16_t pin_mask[SIM_SBT_BANKS] = {};    // bits of the pin word taken from pin_data
    int32_t stuck_word = -1;                  // a faulty controller: every read answers it
    int bank = 0;
    bool idc_next = false;
    bool readback_next = false;

    sim_sbt_controller(uint8_t idc, uint8_t revision) : idc(idc), revision(revision) {}
    bool eeprom_selected() const { return pout[0] & SIM_SBT_EEPROM_SELECT; }
    // The bits of mask in bank's pin word read as data.
    void set_pin(int bank, uint16_t data, uint16_t mask = SIM_SBT_WORD_MASK);
    uint16_t pin_word(int bank) const;
    // A model may append its own state after the controller's.
    virtual std::vector<uint8_t> image() const;
    // 0, or -1 with *error when the bytes reach past the writable part.
    int set_image(uint32_t offset, const std::vector<uint8_t> &bytes, std::string *error);
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
};

// Places a controller of a module model (one derived for its module) and
// its identification EEPROM, as sim_sbt_place does.
void sim_sbt_place_controller(uint32_t slot, uint32_t addr, std::shared_ptr<sim_sbt_controller> controller,
                              const std::vector<uint8_t> &eeprom);

// Places a controller and its identification EEPROM (on 0x54 while pout
// bank 0 bit 10 is set) on the backplane for `slot` (0: the chassis).
std::shared_ptr<sim_sbt_controller> sim_sbt_place(uint32_t slot, uint32_t addr, uint8_t idc, uint8_t revision,
                                                  const std::vector<uint8_t> &eeprom);
