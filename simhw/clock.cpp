// The kit's clock: what models read for write cycles, conversions and
// anything else that takes time on the hardware.  Tests move it by hand,
// so nothing in a test waits for real time to pass; simchassis lets it
// follow the real time through the process's clock seam, which is also how
// an in-process test lets it follow its manual clock.
#include "simhw/simhw.h"
#include "simhw/simhw_int.h"

#include "libhearth/clock.h"

#include <mutex>

namespace {

// A mutex, not atomics: 64-bit atomics are library calls on the 32-bit target.
struct kit_clock {
    std::mutex mu;
    uint64_t advanced = 0;  // ms moved by hand, and by real time before the last switch
    bool real = false;
    int64_t start = 0;      // the seam's monotonic ms at the last switch
};
kit_clock clk;

uint64_t now_locked(void)
{
    uint64_t ms = clk.advanced;
    if (clk.real)
        ms += static_cast<uint64_t>(clock_monotonic_ms() - clk.start);
    return ms;
}

}  // namespace

uint64_t sim_clock_ms(void)
{
    std::lock_guard<std::mutex> g(clk.mu);
    return now_locked();
}

void sim_clock_advance(uint64_t ms)
{
    std::lock_guard<std::mutex> g(clk.mu);
    clk.advanced += ms;
}

void sim_clock_follow(bool real)
{
    std::lock_guard<std::mutex> g(clk.mu);
    clk.advanced = now_locked();
    clk.start = clock_monotonic_ms();
    clk.real = real;
}

void sim_clock_reset(void)
{
    std::lock_guard<std::mutex> g(clk.mu);
    clk.advanced = 0;
    clk.real = false;
}
