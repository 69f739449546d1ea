// The I2C poll monitor: watches register blocks over I2C pass after pass,
// printing changes of the masked bits and counting how long every bit was
// high, and the two settings it runs with.
#pragma once

#include <cstdint>

// The settings, kept between runs: passes of a run (0: until 'q' or an
// interrupt) and the pause after each pass.
extern uint32_t i2cpoll_loops;
extern uint32_t i2cpoll_delay_ms;

// "i2cpoll devid:offset:mask,...:failbits ...": 0, or -1 after the usage.
int i2cpoll_cmd(int argc, char **argv);
// "i2cpoll-count [loops]": 0, or -1 after the usage.
int i2cpoll_count_cmd(int argc, char **argv);
// "i2cpoll-delay [delay [s]]": 0, or -1 after the usage.
int i2cpoll_delay_cmd(int argc, char **argv);
