// Model of the management module's battery-backed clock chip (I2C 0x68 on
// the RTC bus): 8 clock registers and 56 bytes of RAM behind one address
// pointer.  It counts in BCD from the clock seam's time of day, so that it
// keeps real time in simchassis and moves with a test's manual clock.
#pragma once

#include "simhw/simhw.h"

#include <cstdint>
#include <ctime>
#include <memory>

constexpr uint32_t SIM_DS1338_ADDR = 0x68;
constexpr uint32_t SIM_DS1338_SIZE = 64;  // clock registers and RAM

struct sim_ds1338 : sim_device {
    // As last written, or counted up to the last access.  A test may set
    // bytes directly; the count goes on from them at the next access.
    uint8_t regs[SIM_DS1338_SIZE] = {};
    uint32_t pointer = 0;
    time_t counted_to = 0;  // seam time the clock registers stand for

    sim_ds1338();
    int read(const sim_xfer &x, uint8_t *out) override;
    int write(const sim_xfer &x, const uint8_t *in) override;
    // Sets the time registers to `t` (UTC) with the oscillator running.
    void set_time(time_t t);
    // Brings the clock registers up to the seam's time.
    void tick();
};

std::shared_ptr<sim_ds1338> sim_ds1338_new(void);
