// The smarti2c group: whole messages to and from intelligent modules over
// libmsgbus's smart-I2C transport ("msgw", "msgr"), and rigsh's bus side of
// that transport ("startrx" installs it).
#pragma once

#include "libmsgbus/msgbus.h"

#include <cstdint>

// rigsh's transport operations, in libmsgbus's slot order.
extern const msgbus_ops smarti2c_msgbus_ops;

// The counter msgw seeds the generator of each data byte with: it goes on
// from run to run for the life of the process, so the data differ from
// run to run and a fresh process (counter 0) repeats them.
extern uint32_t smarti2c_seed;
