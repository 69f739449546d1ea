// Start-up and shutdown of the device tree and the configuration store:
// the subsystems in their fixed order, the pid file, and the poller started
// unless the startup configuration is loaded first.
#include "sbtd/startup/startup.h"
#include "sbtd/startup/sarbit_steps.h"

#include "libbuslink/bridge.h"
#include "libbuslink/buslink.h"
#include "libhearth/env.h"
#include "libhearth/misc.h"
#include "libhearth/timing.h"
#include "libmgmtbus/mgmtbus.h"
#include "libtagtree/tablecache.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/version_record.h"
#include "sbtd/map/map.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/write_table.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/rev-api.h"
#include "sbtd/xmlsrv/xmlsrv.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int HOST_NAME_ROOM = 21;  // 20 characters and the end
constexpr int CRASH_EVENT_PRIORITY = 142;  // LOCAL1, severity 6
constexpr int CRASH_EVENT_SUBCODE = 2;
constexpr const char *PIDFILE_NAME = "pollerd.pid";

// The working directory that PidfileDir names in simulation.
char *sim_pidfile_dir;

const i2c_driver *const probe_list[] = {&i2c_tavnm_driver, &i2c_bridge_driver, &i2c_fpga_driver, &i2c_stub_driver,
                                        nullptr};

void read_host_name(char host[HOST_NAME_ROOM])
{
    memset(host, 0, HOST_NAME_ROOM);
    gethostname(host, HOST_NAME_ROOM);
    host[HOST_NAME_ROOM - 1] = '\0';
}

// Reads "<pid>:<host>" from a pid file that may have been planted: the pid
// stays -1 and the host empty where the text does not say them.
void read_pid_file(FILE *f, int *pid, char host[HOST_NAME_ROOM])
{
    char line[64] = {};
    *pid = -1;
    memset(host, 0, HOST_NAME_ROOM);
    if (!fgets(line, sizeof line, f))
        return;
    // "%d:%20s" reads at most 20 characters into the 21 bytes.
    if (sscanf(line, "%d:%20s", pid, host) < 1)
        *pid = -1;
}

}  // namespace

void create_pid_file(void)
{
    char path[PATH_MAX];
    char host[HOST_NAME_ROOM];
    pidfile_path(path, sizeof path, PIDFILE_NAME);
    read_host_name(host);
    if (FILE *f = fopen(path, "r")) {
        int pid;
        char stored[HOST_NAME_ROOM];
        read_pid_file(f, &pid, stored);
        fclose(f);
        if (!is_simulation()) {
            sbmlog(0, nullptr, "PID %d crashed\n", pid);
            event_record ev = {};
            ev.priority = CRASH_EVENT_PRIORITY;
            ev.subcode = CRASH_EVENT_SUBCODE;
            ev.ident = "sbtd";
            queue_event(&ev);
        } else {
            if (memcmp(stored, host, HOST_NAME_ROOM) != 0) {
                fprintf(stderr, "PID %d still running or crashed on %s. Kill or remove \"pollerd.pid\"!\n", pid,
                        stored);
                exit(-1);
            }
            char proc[32];
            snprintf(proc, sizeof proc, "/proc/%d", pid);
            struct stat st;
            if (pid > 0 && stat(proc, &st) == 0) {
                fprintf(stderr, "PID %d still running on %s.\n", pid, stored);
                exit(-1);
            }
            sbmlog(LOG_ERR, nullptr, "PID %d crashed, ignoring pid file.\n", pid);
        }
    }
    sbmlog(7, nullptr, "Creating '%s'\n", path);
    FILE *f = fopen(path, "w");
    if (!f) {
        perror("open");
        exit(1);
    }
    fprintf(f, "%d:%s\n", static_cast<int>(getpid()), host);
    fclose(f);
}

// ---- start-up and shutdown ------------------------------------------------------------------

int InitSarbit(void)
{
    if (is_simulation()) {
        sim_pidfile_dir = getcwd(nullptr, 0);
        // Without a directory there is no pid file: nothing the daemon may do.
        if (!sim_pidfile_dir) {
            perror("getcwd");
            exit(1);
        }
        PidfileDir = sim_pidfile_dir;
    } else {
        spawn(SPAWN_WAIT, "/etc/config/cleanup-tmp", static_cast<char *>(nullptr));
    }
    create_pid_file();
    unlink_running_file();
    init_tablecache();
    unlink_tablecache();
    init_completion(&poller_done);
    set_poller_done_word(1);
    i2c_probe(probe_list);
    csl_init();
    map_engine_register();  // the store's cross-connect requests reach the engine
    csl_register_poll_ctl(poll_ctl);  // a restart asked of the store reaches the poller
    sys_firmware_init();
    init_write_table();
    set_start_uptime();
    copyTreeInit();
    init_writeq();
    if (is_simulation()) {
        sys_firmware_watch(".");
        sys_firmware_watch("/tftpboot");
    } else {
        sys_firmware_watch("/config");
    }
    if (!spawned_CLI())
        poll_ctl(POLL_START);
    if (!is_simulation())
        updateSwInit();
    return 0;
}

void FiniSarbit(void)
{
    btrace(mlog_btrace_cb, nullptr);
    sbmlog(LOG_ERR, nullptr, "clean up\n");
    poll_ctl(POLL_STOP);
    fini_completion(&poller_done);
    if (!is_simulation())
        release_ip_interface();
    mark_poller_thread(true);
    free_poller_tree_root(1);
    mark_poller_thread(false);
    fini_writeq();
    copyTreeFini();
    csl_fini();
    metamib_fini();
    i2c_fini();
    finiBitTableCache();
    fini_tablecache();
    sys_firmware_fini();
    tqs_source_fini();
    unlink_running_file();
    char path[PATH_MAX];
    pidfile_path(path, sizeof path, PIDFILE_NAME);
    if (unlink(path) == 0)
        sbmlog(7, nullptr, "Unlinked '%s'\n", path);
    else
        sbmlog(LOG_ERR, nullptr, "%s: %s\n", "unlink", strerror(errno));
    if (is_simulation()) {
        free(sim_pidfile_dir);
        sim_pidfile_dir = nullptr;
        PidfileDir = nullptr;
    }
    fini_collected_events();
    cleanup_version_record();
}
