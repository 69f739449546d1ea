// The kit's clock: what models read for write cycles, conversions and
// anything else that takes time on the hardware.  Tests move it by hand,
// so nothing in a test waits for real time to pass; simchassis lets it
// follow the real time.
#include "simhw/simhw.h"
#include "simhw/simhw_int.h"

#include <atomic>
#include <chrono>

namespace {

struct kit_clock {
    std::atomic<uint64_t> advanced{0};  // ms moved by hand
    std::atomic<bool> real{false};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};
kit_clock clk;

}  // namespace

uint64_t sim_clock_ms(void)
{
    uint64_t ms = clk.advanced;
    if (clk.real)
        ms += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - clk.start)
                                        .count());
    return ms;
}

void sim_clock_advance(uint64_t ms)
{
    clk.advanced += ms;
}

void sim_clock_follow(bool real)
{
    // What the real time moved it so far stays.
    uint64_t now = sim_clock_ms();
    clk.real = false;
    clk.advanced = now;
    clk.start = std::chrono::steady_clock::now();
    clk.real = real;
}

void sim_clock_reset(void)
{
    clk.advanced = 0;
    clk.real = false;
}
