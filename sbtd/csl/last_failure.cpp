// The last set failure of each thread: each RPC connection has its own
// thread, so a client sees the failure of its own last request.
#include "sbtd/csl/sys_helpers.h"

#include "libhearth/clock.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Stamped when a thread first uses it: an RPC thread never runs SysErrInit.
struct last_failure {
    char *text = nullptr;  // owned
    struct timeval when = {};
    last_failure() { clock_gettimeofday(&when); }
    ~last_failure() { free(text); }
};

thread_local last_failure failure_rec;

}  // namespace

void SysErrInit(void)
{
    clock_gettimeofday(&failure_rec.when);
}

void SysErrFini(void)
{
    free(failure_rec.text);
    failure_rec.text = nullptr;
}

void SysLastSetFailureSet(char *text)
{
    free(failure_rec.text);
    if (text) {
        size_t n = strlen(text);
        while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1])))
            text[--n] = '\0';
    }
    failure_rec.text = text;
    clock_gettimeofday(&failure_rec.when);
}

const char *SysLastSetFailureGet(void)
{
    return failure_rec.text;
}

int32_t SysErrUptimeGet(void)
{
    struct timeval now;
    clock_gettimeofday(&now);
    const struct timeval &then = failure_rec.when;
    // 64-bit arithmetic: a 32-bit time_t times 100 overflows.  The 32-bit
    // count holds 248 days and stays there; a clock set back gives 0.
    const int64_t age = static_cast<int64_t>(now.tv_usec - then.tv_usec) / 10000 +
                        (static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(then.tv_sec)) * 100;
    return static_cast<int32_t>(std::clamp<int64_t>(age, 0, INT32_MAX));
}
