// The management daemon's program entry: reads its two switches, starts the
// device tree and the store, listens, registers the method groups, lets
// "cli -l" load the startup configuration, serves on the main thread until
// stopped (SIGINT, SIGTERM or a restart request), then shuts down in reverse order.
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/misc.h"
#include "libhearth/timing.h"
#include "libwirecall/server.h"
#include "sbtd/startup/startup.h"
#include "sbtd/csl/exe_path.h"

#include <curl/curl.h>
#include "sbtd/csl/version.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *OPTIONS = "dnlL?";
constexpr const char *DEFAULT_LISTEN = "unix://sbtnix";
constexpr size_t CLI_PATH_SIZE = 256;

[[noreturn]] void usage(const char *argv0)
{
    const char *slash = strrchr(argv0, '/');
    fprintf(stderr, "Usage: %s [-dnL]\n", slash ? slash + 1 : argv0);
    fputs("-l\tSpawn CLI -l (default in image).\n", stderr);
    fputs("-L\tDon't spawn CLI -l (default in simulation).\n", stderr);
    fputs("-d\tDump events (default in simulation).\n", stderr);
    fputs("-n\tDon't dump events (default in image).\n", stderr);
    exit(1);
}

// Runs "cli -l" and waits for it: the startup configuration is stored
// before the first client is served.
void load_startup_config(void)
{
    sbmlog(LOG_INFO, nullptr, "Loading startup-config\n");
    char path[CLI_PATH_SIZE];
    path_to_sbtnix_exe("cli", path, sizeof path);
    if (!path[0]) {
        sbmlog(LOG_ERR, nullptr, "Not loading startup-config: no path to %s\n", "cli");
        return;
    }
    spawn(SPAWN_WAIT, path, "-l", nullptr);
}

}  // namespace

int main(int argc, char **argv)
{
    print_copyright(stdout);
    mlog_set_ident("sbtd");
    common_startup();

    const int spawn_default = !is_simulation();
    const int dump_default = is_simulation();
    int spawn_cli = spawn_default;
    int dump = dump_default;
    int c;
    while ((c = getopt(argc, argv, OPTIONS)) != -1) {
        switch (c) {
        case 'd':
            dump = 1;
            break;
        case 'n':
            dump = 0;
            break;
        case 'l':
            spawn_cli = 1;
            break;
        case 'L':
            spawn_cli = 0;
            break;
        default:
            usage(argv[0]);
        }
    }
    set_daemon_switches(spawn_cli, dump);
    if (dump != dump_default)
        fprintf(stderr, "%sdumping events (overriding default)\n", dump ? "" : "not ");
    if (spawn_cli != spawn_default)
        fprintf(stderr, "%sspawning CLI -l\n", spawn_cli ? "" : "not ");

    sbmlog(LOG_INFO, nullptr, "%s\n", get_simple_version());
    if (!freopen("/dev/null", "r", stdin))
        sbmlog(LOG_ERR, nullptr, "%s: %s\n", "/dev/null", strerror(errno));
    curl_global_init(CURL_GLOBAL_ALL);
    InitSarbit();
    xmlrpc_server_init();
    // A reboot sends SIGTERM soon after SIGINT: either ends the daemon the
    // same way, its loads stopped first, never in the middle of one.
    struct sigaction stop {};
    if (sigaction(SIGINT, nullptr, &stop) == 0)
        sigaction(SIGTERM, &stop, nullptr);

    xmlrpc_env env;
    xmlrpc_env_init(&env);
    const char *address = getenv("XMLRPC_HOST");
    if (!address)
        address = DEFAULT_LISTEN;
    xmlrpc_listen_on(&env, address);
    if (env.fault_occurred) {
        fprintf(stderr, "XML-RPC Fault: Can't listen on %s: %s\n", address, env.fault_string);
        exit(1);
    }
    xmlrpc_env_clean(&env);

    debug_add_methods();
    eventq_add_methods();
    csl_add_methods();
    pollerd_add_methods();
    system_add_methods();

    if (spawned_CLI())
        load_startup_config();

    xmlrpc_server_run();

    xmlrpc_server_fini();
    FiniSarbit();
    curl_global_cleanup();
    stat_rec_kill();
    common_stop();
    return 0;
}
