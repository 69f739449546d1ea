// The last set failure of each thread: each RPC connection has its own
// thread, so a client sees the failure of its own last request.
#include "sbtd/csl/sys_helpers.h"

#include "libhearth/clock.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

struct last_failure {
    char *text = nullptr;  // owned
    struct timeval when = {};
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
    return static_cast<int32_t>((now.tv_usec - then.tv_usec) / 10000 + (now.tv_sec - then.tv_sec) * 100);
}
