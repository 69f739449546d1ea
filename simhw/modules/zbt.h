// The zbt chassis of the simulated backplane: a hub at 0x71 that selects one
// channel by number, and on channels 1 and 2 a carrier at 0x60 for up to
// four modules each (slots 1-4 and 5-8).
#pragma once

#include <cstdint>

// Places the hub and the carriers on the backplane (the chassis's own).
void sim_zbt_place_chassis(void);
