// simchassis: serves the simulated-hardware kit's buses over the bus bridge
// so that unmodified programs (IBRIDGE_HOST=ADDRESS) manage a simulated
// chassis.
//
//   simchassis [--listen ADDRESS] [--control PATH] [--log ENTRIES] [DESCRIPTION-FILE]
//
// Listens on ADDRESS:4148 (default 127.0.0.1) until SIGINT or SIGTERM, and
// takes control requests (simhw/control.h) on the unix socket PATH
// (default "simchassis.ctl" in the working directory).  The description
// file (format: simhw/chassis/default.json) says what the chassis holds;
// without one the default chassis is served.  The transaction log keeps
// the newest ENTRIES transfers (default 256, 0: none).
#include "libbuslink/bridge.h"
#include "libhearth/hearth.h"
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/simhw.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

void vsbmlog(int level, sbuf *collector, const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    if (collector)
        vsbprintf(collector, fmt, copy);
    va_end(copy);
    // Debug lines would drown what an operator wants to see.
    if (level >= 7)
        return;
    char line[1024];
    vsnprintf(line, sizeof line, fmt, ap);
    size_t n = strlen(line);
    fprintf(stderr, "simchassis: %s%s", line, n && line[n - 1] == '\n' ? "" : "\n");
}

const char *get_short_version(void)
{
    return "simchassis";
}

namespace {

std::string ipc_namespace(void)
{
    char buf[64];
    ssize_t n = readlink("/proc/self/ns/ipc", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

constexpr size_t SIMCHASSIS_LOG_ENTRIES = 256;
constexpr size_t SIMCHASSIS_LOG_MAX = 1000000;
constexpr const char *SIMCHASSIS_CONTROL = "simchassis.ctl";

int usage(FILE *to, int status)
{
    fprintf(to, "usage: simchassis [--listen ADDRESS] [--control PATH] [--log ENTRIES] [DESCRIPTION-FILE]\n"
                "Serves a simulated chassis over the bus bridge on ADDRESS:%u (default 127.0.0.1)\n"
                "until SIGINT or SIGTERM, with its control channel on the unix socket PATH\n"
                "(default %s) and a transaction log of the newest ENTRIES transfers (default %zu).\n",
            IBRIDGE_PORT, SIMCHASSIS_CONTROL, SIMCHASSIS_LOG_ENTRIES);
    return status;
}

bool entries(const char *text, size_t *out)
{
    char *end;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno || end == text || *end || text[0] == '-' || v > SIMCHASSIS_LOG_MAX)
        return false;
    *out = static_cast<size_t>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    mlog_set_ident("simchassis");
    const char *listen = "127.0.0.1";
    const char *control = SIMCHASSIS_CONTROL;
    size_t log_entries = SIMCHASSIS_LOG_ENTRIES;
    const char *file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--listen") && i + 1 < argc) {
            listen = argv[++i];
        } else if (!strcmp(argv[i], "--control") && i + 1 < argc) {
            control = argv[++i];
        } else if (!strcmp(argv[i], "--log") && i + 1 < argc) {
            if (!entries(argv[++i], &log_entries)) {
                fprintf(stderr, "simchassis: --log: \"%s\" is not a count from 0 to %zu\n", argv[i],
                        SIMCHASSIS_LOG_MAX);
                return 2;
            }
        } else if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
            return usage(stdout, 0);
        } else if (argv[i][0] == '-' || file) {
            return usage(stderr, 2);
        } else {
            file = argv[i];
        }
    }
    uint32_t ip;
    if (ibridge_parse_ip(listen, &ip) != 0) {
        fprintf(stderr, "simchassis: --listen: \"%s\" is not an IPv4 address (a.b.c.d)\n", listen);
        return 2;
    }
    sim_chassis_desc desc;
    if (file) {
        std::string error;
        if (sim_chassis_load(file, &desc, &error) != 0) {
            fprintf(stderr, "simchassis: %s\n", error.c_str());
            return 1;
        }
    } else {
        sim_chassis_default(&desc);
    }

    // Clients on this machine hold the bus locks while they wait for a reply
    // from here, so this server's locks must be others of its own.
    std::string shared = ipc_namespace();
    sim_private_ipc();
    if (shared.empty() || ipc_namespace() == shared) {
        fprintf(stderr, "simchassis: cannot get bus locks of its own (no private IPC namespace)\n");
        return 1;
    }

    // Only this thread takes the stop signals; the server's threads inherit
    // the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    sim_begin();
    // A short ring keeps a long run's memory flat.
    sim_log_limit(log_entries);
    sim_clock_follow(true);
    sim_engine_begin();
    std::vector<std::string> unplaced;
    sim_chassis_build(desc, &unplaced);
    for (const std::string &u : unplaced)
        fprintf(stderr, "simchassis: %s\n", u.c_str());
    const i2c_driver *drivers[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
    i2c_probe(drivers);
    // The control channel's "status" answers only once the bridge serves.
    start_ibridge_server(ip);
    std::string error;
    if (sim_control_start(control, &error) != 0) {
        fprintf(stderr, "simchassis: --control: %s\n", error.c_str());
        stop_ibridge_server();
        i2c_fini();
        sim_end();
        return 1;
    }
    printf("simchassis: serving a \"%s\" chassis of %u slots (management slot %u) on %s:%u, control on %s\n",
           desc.kind.c_str(), desc.slots, desc.management_slot, listen, IBRIDGE_PORT, control);
    fflush(stdout);

    int sig = 0;
    while (sigwait(&stop, &sig) != 0) {
    }
    printf("simchassis: %s, stopping\n", strsignal(sig));
    fflush(stdout);
    stop_ibridge_server();
    sim_control_stop();
    i2c_fini();
    sim_end();
    return 0;
}
