// Setting the time of day.  Apart from the clock seam itself because it
// asks whether this is a simulation, which programs that only read the
// clock need not know.
#include "libhearth/clock.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <cerrno>
#include <syslog.h>

int clock_set_time_of_day(const struct timeval *tv)
{
    if (tv->tv_sec < 0 || tv->tv_usec < 0 || tv->tv_usec >= 1000000) {
        errno = EINVAL;
        return -1;
    }
    if (tv->tv_sec > clock_latest_time_of_day()) {
        errno = EOVERFLOW;
        return -1;
    }
    struct timespec ts = {tv->tv_sec, static_cast<long>(tv->tv_usec) * 1000};
    if (clock_manual_running())
        return clock_seam_set_time_of_day(&ts);
    if (!is_simulation())
        return settimeofday(tv, nullptr);
    // Simulation never changes the host's clock.
    if (clock_seam_set_time_of_day(&ts) != 0)
        return -1;
    sbmlog(LOG_INFO, nullptr, "simulation: time of day set to %lld for this process only\n",
           static_cast<long long>(ts.tv_sec));
    return 0;
}
