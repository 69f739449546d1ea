// The optical protection switch model (board ids 197, 538 and 659): the sbt
// controller whose every write of pout bank 3 is latched into an 8-entry
// threshold memory at the address in pout bank 2 bits 9-11.  The DIP switch
// "management disabled" (pin bank 2 bit 0, low) is delivered as the
// parameter "managed" says (default 1), and
// the inputs' levels (pin banks 1 and 0, bits 0-11) and status bits (pin
// bank 2 bits 2-7) read 0 until set through the pin masks.  The control
// channel reads the memory after the controller's image, as big-endian
// words (SIM_UKVR_IMAGE_THRESHOLDS).
#pragma once

#include "simhw/modules/sbt.h"

#include <cstdint>
#include <vector>

constexpr uint32_t SIM_UKVR_THRESHOLDS = 8;
constexpr uint32_t SIM_UKVR_IMAGE_THRESHOLDS = SIM_SBT_IMAGE_SIZE;

struct sim_ukvr_write {
    uint32_t address;
    uint16_t value;
};

struct sim_ukvr_controller : sim_sbt_controller {
    uint16_t thresholds[SIM_UKVR_THRESHOLDS] = {};
    std::vector<sim_ukvr_write> writes;  // the latest latches, in order

    sim_ukvr_controller(uint8_t idc, uint8_t revision);
    std::vector<uint8_t> image() const override;
    int write(const sim_xfer &x, const uint8_t *in) override;
};

// The controller of the module in a slot, or null.  Valid under the board
// lock.
sim_ukvr_controller *sim_vx520_ukvr_controller(uint32_t slot);
