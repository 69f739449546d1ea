// Stand-in for the environment probes until their own file lands; only the
// two probes the interface helpers need.
#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <cstring>
#include <mutex>

static int simulation = 1;

static void probe_simulation()
{
    FILE *f = fopen("/proc/cpuinfo", "r");
    if (!f) {
        fprintf(stderr, "proc must be mounted!\n");
        SB_ASSERT(f != nullptr);
    }
    char line[100];
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, "cpu")) {
            if (strstr(line, "8xx"))
                simulation = 0;
            break;
        }
    }
    fclose(f);
}

int is_simulation(void)
{
    static std::once_flag once;
    std::call_once(once, probe_simulation);
    return simulation;
}

int is_nfs(void)
{
    FILE *f = fopen("/proc/cmdline", "r");
    if (!f)
        return 0;
    char line[101];
    size_t n = fread(line, 1, 100, f);
    fclose(f);
    line[n] = 0;
    return strstr(line, "root=/dev/nfs") != nullptr;
}
