// The kit's clock: what models read for write cycles, conversions and
// anything else that takes time on the hardware.  Tests move it by hand,
// so nothing in a test waits for real time to pass; simchassis lets it
// follow the real time.
#include "simhw/simhw.h"
#include "simhw/simhw_int.h"

#include <chrono>
#include <mutex>

namespace {

// A mutex, not atomics: 64-bit atomics are library calls on the 32-bit target.
struct kit_clock {
    std::mutex mu;
    uint64_t advanced = 0;  // ms moved by hand, and by real time before the last switch
    bool real = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};
kit_clock clk;

uint64_t now_locked(void)
{
    uint64_t ms = clk.advanced;
    if (clk.real)
        ms += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - clk.start)
                                        .count());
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
    clk.start = std::chrono::steady_clock::now();
    clk.real = real;
}

void sim_clock_reset(void)
{
    std::lock_guard<std::mutex> g(clk.mu);
    clk.advanced = 0;
    clk.real = false;
}
