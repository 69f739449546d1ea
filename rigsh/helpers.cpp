// What the command groups share: the stop flag of commands that run until
// the operator interrupts them, hardware waits with limits, and numbers read
// the same on both builds.
#include "rigsh/rigsh.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"

#include <csignal>
#include <cstdio>

namespace {

// Lets a long command end on Ctrl-C and bounds its hardware polling. Between rigsh_stop_begin and
// rigsh_stop_end a SIGINT only sets stop_flag, which rigsh_wait checks after a poll that brought
// no answer. The two calls pair without nesting, since stop_saved has room for one earlier
// handler.
volatile sig_atomic_t stop_flag;
struct sigaction stop_saved;
bool stop_installed;

void rigsh_stop_signal(int)
{
    stop_flag = 1;
}

}  // namespace

void rigsh_stop_begin(void)
{
    // Cleared before the handler goes in, so an interrupt that arrives right after is kept.
    stop_flag = 0;
    // sa_flags stays 0, without SA_RESTART, so a blocking system call can end early with EINTR.
    struct sigaction sa = {};
    sa.sa_handler = rigsh_stop_signal;
    sigemptyset(&sa.sa_mask);
    stop_installed = sigaction(SIGINT, &sa, &stop_saved) == 0;
}

int rigsh_stopped(void)
{
    return stop_flag;
}

void rigsh_stop_clear(void)
{
    stop_flag = 0;
}

void rigsh_stop_end(void)
{
    if (stop_installed)
        sigaction(SIGINT, &stop_saved, nullptr);
    stop_installed = false;
}

int rigsh_number(const char *word, int base, uint32_t lo, uint32_t hi, uint32_t *out)
{
    int64_t v = 0;
    if (str_to_number(word, base, lo, hi, &v) != 0)
        return -1;
    *out = static_cast<uint32_t>(v);
    return 0;
}

int rigsh_wait(const char *who, uint32_t dev, int limit_ms, int max_reads, unsigned pause_us,
               int (*ready)(void *ctx), void *ctx)
{
    int64_t start = clock_monotonic_ms();
    for (int reads = 1;; reads++) {
        int answer = ready(ctx);
        if (answer)
            return answer;
        int64_t waited = clock_monotonic_ms() - start;
        // Tested after the answer, so a wait that finished counts as finished even when
        // interrupted.
        if (rigsh_stopped()) {
            printf("%s: no answer from device 0x%x after %d ms, giving up\n", who, dev, static_cast<int>(waited));
            return -1;
        }
        // A max_reads of 0 leaves only the time limit.
        if (waited >= limit_ms || (max_reads > 0 && reads >= max_reads)) {
            printf("%s: no answer from device 0x%x after %d ms, giving up\n", who, dev, limit_ms);
            return -1;
        }
        if (pause_us)
            clock_sleep_us(pause_us);
    }
}
