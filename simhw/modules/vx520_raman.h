// Model of the Raman amplifier module ("vx520_raman", board id 701, see
// vx520_raman.cpp): the advanced register block with the amplifier
// mailbox (amp_mailbox.h).  Tests reach it through sim_vx520_raman_of() to
// set the status register and the controller's answers and faults.
#pragma once

#include "simhw/modules/amp_mailbox.h"

#include <cstdint>

struct sim_vx520_raman_block : sim_amp_mailbox_block {
    using sim_amp_mailbox_block::sim_amp_mailbox_block;
};

// The model in a slot, or null.
sim_vx520_raman_block *sim_vx520_raman_of(uint32_t slot);
