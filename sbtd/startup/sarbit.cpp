// The poller thread and its passes, poll control, the management network
// the poller watches between passes, and the exit actions.
#include "sbtd/startup/startup.h"
#include "sbtd/startup/sarbit_steps.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/env.h"
#include "libhearth/netif.h"
#include "libhearth/timing.h"
#include "libwirecall/server.h"
#include "sbtd/core/mgmt_if.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/dhcp_client.h"
#include "sbtd/csl/enum_hooks.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/traps/traps.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// System objects of the network step and the services.
constexpr uint32_t TAG_STP_NETWORK_STATE = 779;
constexpr uint32_t TAG_IFCONFIG_STATE = 780;
constexpr uint32_t TAG_NTP_ENABLE = 797;
constexpr uint32_t TAG_SSH_SERVER = 139;
constexpr uint32_t TAG_WEB_SERVER = 144;
constexpr uint32_t TAG_API_AGENT = 765;
constexpr uint32_t TAG_GUI_SERVER = 773;
constexpr uint32_t TAG_TELNET_SERVER = 138;
constexpr int32_t STATE_DOWN = 2;
constexpr int32_t STATE_UP = 3;

// Handed to process_writeq_timeout once in each pass.
constexpr int WRITEQ_PASS_MS = 2000;
// How long the loads stopped before the poller ends may take to end.
constexpr int64_t LOAD_STOP_MS = 15000;
constexpr int SEV_OF_ONLINE_TRAP = 4;

constexpr const char *RUNNING_NAME = "running";
constexpr const char *UPDATE_INITTAB = "/etc/config/update-inittab";
constexpr const char *POST_CONFIG = "/usr/lib/sbtnix/post-config";

typedef void (*exit_fn)(void);

// Null means keep running. poll_ctl stores a request from the caller's thread and the poller loads
// it after each pass, hence the atomic. A later request replaces one that is still waiting.
std::atomic<exit_fn> exit_action{nullptr};
// Set after the first attempt to apply the interface. From then on a link change takes the DHCP
// renewal branch of poller_network_step instead.
int ip_interface_configured;
// The last state acted on, so that the trap and the offline message come on a change and not in
// each pass.
int device_online;
int services_started;  // once in the daemon's life
// Meaningful only while poller_unreaped is set; both are written under reap_mu.
pthread_t poller_thread_id;
// The poller thread is joined, not detached: the store's per-thread cells
// are freed when the thread really ends, which must come before the store
// is torn down.  Set while a started thread is still to be joined.
std::mutex reap_mu;
bool poller_unreaped;

stat_rec poll_system_time;
stat_rec copytree_time;

// The two timing records live from before main to exit.
struct timing_registration {
    timing_registration()
    {
        stat_rec_init(&poll_system_time, "Poll entire system");
        stat_rec_init(&copytree_time, "Copytree");
    }
    ~timing_registration()
    {
        stat_rec_fini(&copytree_time);
        stat_rec_fini(&poll_system_time);
    }
} timing_registered;

}  // namespace

namespace {

void write_running_file(void)
{
    char path[PATH_MAX];
    pidfile_path(path, sizeof path, RUNNING_NAME);
    sbmlog(7, nullptr, "Creating '%s'\n", path);
    // Written aside and renamed: whoever sees the file sees its line.
    std::string aside = std::string(path) + ".new";
    FILE *f = fopen(aside.c_str(), "w");
    if (!f) {
        sbmlog(LOG_ERR, nullptr, "%s: %s\n", aside.c_str(), strerror(errno));
        return;
    }
    // The write result is kept aside so that fclose runs in either case. fclose also flushes, so a
    // full disk may show only there, and the rename must wait for both.
    bool written = fprintf(f, "%d\n", static_cast<int>(getpid())) > 0;
    if (fclose(f) != 0 || !written || rename(aside.c_str(), path) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s\n", path, strerror(errno));
        unlink(aside.c_str());
    }
}

int32_t read_system_int(uint32_t tag)
{
    ro_tree_read_locked lock;
    // The result of the get is not checked. If nothing is stored, 0 remains, which is neither
    // STATE_DOWN (2) nor STATE_UP (3), so callers testing for STATE_UP take it as not up.
    int32_t value = 0;
    csl_integer_get(&system_location, tag, &value, GET_OP_ADMIN);
    return value;
}

void write_system_int(uint32_t tag, int32_t value)
{
    // Takes the write lock itself, so no caller may still hold the read lock here.
    ro_tree_write_locked lock;
    csl_own_integer_set(&system_location, tag, value);
}

}  // namespace

// ---- files under PidfileDir ------------------------------------------------------------

const char *PidfileDir = "/var/run";

void pidfile_path(char *buf, size_t size, const char *name)
{
    SB_ASSERT_TEXT(PidfileDir, "PidfileDir");
    snprintf(buf, size, "%s/%s", PidfileDir, name);
}

void unlink_running_file(void)
{
    char path[PATH_MAX];
    pidfile_path(path, sizeof path, RUNNING_NAME);
    if (unlink(path) == 0)
        sbmlog(7, nullptr, "Unlinked '%s'\n", path);
}

// ---- the pass ---------------------------------------------------------------------

void poll_system(void)
{
    con_close();
    if (!detect_element_sequence(nullptr, ELEMENT_CHASSIS, 1))
        force_detect_chassis(3);
    list_head *head = &poller_tree->chassis_list;
    // All chassis are polled before any is removed, so the emptiness test below sees the children
    // as this poll left them.
    for (list_head *p = head->next; p != head; p = p->next)
        generic_poll(list_entry(p, element, type_link));
    for (list_head *p = head->next, *next; p != head; p = next) {
        // Fetched first, because free_element below may release c together with its link.
        next = p->next;
        element *c = list_entry(p, element, type_link);
        // Chassis 1 is kept even without children; only ids from 2 up can vanish.
        if (c->id > 1 && list_empty(&c->children)) {
            sbmlog(7, nullptr, "Chassis %s all children vanished, plugging out!\n", c->loc.text);
            plugout_element(c, (c->flags & ELEM_COLD) ? 1 : 0);
            // An element may name itself as its parent, and is then not removed from itself.
            if (c->parent && c->parent != c)
                remove_child(c);
            // The peer's back pointer is cleared before the free, else it would point at released
            // memory.
            if (c->remote_parent && c->remote_parent->remote_child == c)
                c->remote_parent->remote_child = nullptr;
            free_element(c);
        }
    }
}

namespace {

// One full cycle: poll the hardware into poller_tree, work off the write queue, then publish a
// copy as ro_tree for the readers. The copy's time is recorded on its own and is also part of the
// whole pass's time.
void poll_pass(void)
{
    stat_rec_start(&poll_system_time);
    poll_system();
    process_writeq_timeout(WRITEQ_PASS_MS);
    stat_rec_start(&copytree_time);
    element_tree *fresh = nullptr;
    // The copy is built before the write lock is taken, so readers go on using the old tree during
    // the slow part.
    copySbtnixTree(&fresh, poller_tree);
    for_each_element(poller_tree, exec_post_restore_hook, nullptr);
    element_tree *old;
    {
        // Held for the pointer swap alone. Once it is granted, no reader that keeps the read lock
        // while using the tree can still be inside the old one.
        ro_tree_write_locked lock;
        old = ro_tree;
        ro_tree = fresh;
    }
    {
        ro_tree_read_locked lock;
        write_tables(poller_tree);
    }
    // Must follow the swap: from there on new readers find only the fresh tree, so the old one can
    // go without a lock.
    destroySbtnixTree(old);
    stat_rec_record(&copytree_time);
    stat_rec_record(&poll_system_time);
}

// ---- services and exit actions --------------------------------------------------------

struct service_row {
    uint32_t tag;  // 0: always
    const char *log;
    const char *path;  // none: update-inittab
    const char *arg1;
    const char *arg2;
};

// Rows run in this order, each waited for. The clock is set before ntpd is enabled, and the silent
// "restart" row follows the update-inittab changes. Telnet comes after it because it goes through
// its own script.
constexpr service_row services[] = {
    {0, "Enabling Discovery\n", nullptr, "dscd", "enable"},
    {0, "Enabling SNMP Agent\n", nullptr, "snmp", "enable"},
    {TAG_NTP_ENABLE, "Running ntpdate to synchronize clock\n", "/etc/config/ntpdate-kick", nullptr, nullptr},
    {TAG_NTP_ENABLE, "Enabling NTP\n", nullptr, "ntpd", "enable"},
    {TAG_SSH_SERVER, "Enabling SSH\n", nullptr, "ssh1", "enable"},
    {TAG_WEB_SERVER, "Enabling wwwd\n", nullptr, "wwwd", "enable"},
    {TAG_API_AGENT, "Enabling API Agent\n", nullptr, "apid", "enable"},
    {TAG_GUI_SERVER, "Enabling guid\n", nullptr, "guid", "enable"},
    {0, nullptr, nullptr, "restart", nullptr},
    {TAG_TELNET_SERVER, "Enabling Telnet\n", "/etc/config/update-inetd", "telnet", "on"},
};

void enable_services(void)
{
    for (const service_row &s : services) {
        // Rows with tag 0 skip the test. Others run only when their object reads 3: with
        // TAG_NTP_ENABLE at 2, both NTP rows are passed over.
        if (s.tag && read_system_int(s.tag) != STATE_UP)
            continue;
        if (s.log)
            sbmlog(7, nullptr, "%s", s.log);
        // The first null ends the argument list, so a row without arg1 runs its path with no
        // arguments and a row without arg2 passes one. The last null is typed because a plain 0
        // could be passed as an int.
        spawn(SPAWN_WAIT, s.path ? s.path : UPDATE_INITTAB, s.arg1, s.arg2, static_cast<char *>(nullptr));
    }
}

// Post-config "off" and the interface released: what every restart does on
// the board before it goes.
void leave_the_network(void)
{
    spawn(SPAWN_WAIT, POST_CONFIG, "off", static_cast<char *>(nullptr));
    release_ip_interface();
}

}  // namespace

// Runs on the poller thread as its exit action. The RPC server is stopped on the board and in
// simulation alike, whereas the cold and upgrade restarts stop it only in simulation and otherwise
// start the reboot script.
void exit_warm_restart(void)
{
    count_warm_restart(PidfileDir);
    device_shutting_down_trap(0, "Warm Reset");
    if (!is_simulation()) {
        leave_the_network();
        spawn(SPAWN_WAIT, "/usr/bin/cli", "-Cn", static_cast<char *>(nullptr));
    }
    xmlrpc_server_stop();
}

void exit_cold_restart(void)
{
    device_shutting_down_trap(0, "Cold Reset");
    unmark_everyone();
    if (!is_simulation()) {
        leave_the_network();
        // Detached, so this thread does not wait for the reboot script and can return to the
        // poller's own clean-up.
        spawn(SPAWN_DETACH, "/etc/config/reboot", static_cast<char *>(nullptr));
    } else {
        xmlrpc_server_stop();
    }
}

// Differs from the cold restart in its trap text and in leaving out unmark_everyone.
void exit_upgrade_restart(void)
{
    device_shutting_down_trap(0, "System Upgrade");
    if (!is_simulation()) {
        leave_the_network();
        spawn(SPAWN_DETACH, "/etc/config/reboot", static_cast<char *>(nullptr));
    } else {
        xmlrpc_server_stop();
    }
}

namespace {

// A stop needs a non-null action, since null in exit_action means that no exit was asked for.
void no_exit_action(void)
{
}

// True when the poller may end now; logs each waiting reason once.  A
// restart waits for the loads under way; a stop of the daemon does not:
// it ends within a pass, and a module finds its cut load as after any
// other cut.
bool exit_allowed(exit_fn action, bool *told_update, bool *told_loader)
{
    // Tested before the kind of action, so on the board even a plain stop waits for a software
    // upgrade to finish.
    if (!is_simulation() && updateSwIsLocked()) {
        if (!*told_update)
            sbmlog(4, nullptr, "Waiting for reboot until software upgrade finished.\n");
        *told_update = true;
        return false;
    }
    if (action == no_exit_action)
        return true;
    // The visitor reports through this flag. It walks poller_tree, which this thread polls itself,
    // rather than the published copy.
    int busy = 0;
    for_each_element(poller_tree, loader_session_active, &busy);
    if (busy) {
        if (!*told_loader)
            sbmlog(4, nullptr, "Waiting for reboot until active loader sessions finish.\n");
        *told_loader = true;
        return false;
    }
    return true;
}

// Every load under way is stopped before the poller ends, and given passes
// to end the way its kind ends a stopped load: one cut in the middle leaves
// its module in its loader, or its window on, for the next daemon.  Bounded.
void stop_loads(void)
{
    // The argument true asks the loads to stop; the calls below pass false and only count those
    // left.
    uint32_t n = loader_running(true);
    if (!n)
        return;
    const int64_t until = clock_monotonic_ms() + LOAD_STOP_MS;
    // Loads advance only as passes run, so the wait consists of whole passes. The count is
    // refreshed before the clock is tested, so n is current on leaving. A pass begun just before
    // the 15000 ms are up still completes, so the wait can overrun by one pass.
    while ((n = loader_running(false)) != 0 && clock_monotonic_ms() < until)
        poll_pass();
    if (n)
        sbmlog(LOG_WARNING, nullptr, "%u load(s) still under way after %d s: cut\n", n,
               static_cast<int>(LOAD_STOP_MS / 1000));
    else
        sbmlog(LOG_INFO, nullptr, "loads stopped\n");
}

void *poller_thread(void *)
{
    mark_poller_thread(true);
    i2c_reserve();
    set_first_poll_done(0);
    clean_backplane();
    clean_backplane_windows();
    // The first discovery runs alone, with the first-poll flag still 0. Nothing is copied to
    // ro_tree until the poll_pass below.
    poll_system();
    free_poller_tree_root(1);
    set_first_poll_done(1);
    poll_pass();
    // Written only after a complete pass has published a tree, so the file's appearance means
    // there is data to read.
    write_running_file();
    init_sys_shims();
    if (!is_simulation())
        spawn(SPAWN_WAIT, POST_CONFIG, "on", static_cast<char *>(nullptr));
    else
        write_system_int(TAG_STP_NETWORK_STATE, STATE_UP);
    bool told_update = false, told_loader = false;
    for (;;) {
        poller_network_step();
        poll_pass();
        sync_poll();
        // Loaded once per pass, so the pointer tested is the one called. While a restart is held
        // back, a newer request is picked up here; once stop_loads begins, a change no longer
        // counts.
        exit_fn action = exit_action.load();
        if (!action || !exit_allowed(action, &told_update, &told_loader))
            continue;
        // Matters mostly for a plain stop, because a restart gets here only after exit_allowed
        // found no active loader session.
        stop_loads();
        sbmlog(7, nullptr, "ok, poller thread finished.\n");
        action();
        con_fini();
        i2c_release();
        mark_poller_thread(false);
        // Comes last: it wakes a POLL_STOP caller, who must find the bus released and this thread
        // about to return, ready to be joined.
        complete(&poller_done);
        return nullptr;
    }
}

}  // namespace

// ---- the network step ---------------------------------------------------------------------

void poller_network_step(void)
{
    int32_t stp = read_system_int(TAG_STP_NETWORK_STATE);
    // The link change is asked for only once STP is up, so a change before that is not taken here
    // too early.
    if (stp == STATE_UP && take_nm_link_change()) {
        if (!ip_interface_configured) {
            sbmlog(7, nullptr, "STP ready, NM link up: configuring IP interface\n");
            ip_interface_update(nullptr);
            // Set even on failure: the interface is applied again on request.
            ip_interface_configured = 1;
        } else {
            ip_interface want;
            {
                // The lock covers only the read of the configuration and is dropped before the
                // DHCP client is called.
                ro_tree_read_locked lock;
                sys_get_if_config_csl(&want);
            }
            snprintf(want.text, sizeof want.text, "%s", mgmt_if_name());
            if (want.mode == DHCP_MODE_DHCP) {
                sbmlog(6, nullptr, "Link change on NM: renewing DHCP lease\n");
                dhcp_client_set(&want);
            } else {
                sbmlog(7, nullptr, "Link change on NM: DHCP not enabled\n");
            }
        }
    }
    // Read after the block above, so a state that ip_interface_update has just published counts in
    // this same step.
    int32_t ifstate = read_system_int(TAG_IFCONFIG_STATE);
    bool up = stp == STATE_UP && ifstate == STATE_UP && nm_link_mask() != 0;
    if (!device_online && up) {
        sbmlog(6, nullptr, "Network up, starting services\n");
        // When the network goes up, down and up again, the online trap is sent twice but the
        // services are enabled once.
        if (!services_started && !is_simulation()) {
            services_started = 1;
            enable_services();
        }
        device_online_trap(SEV_OF_ONLINE_TRAP);
        device_online = 1;
    } else if (device_online && !up) {
        sbmlog(0, nullptr, "Device Offline\n");
        device_online = 0;
    }
}

// Applies the stored configuration to the interface: 0, or -1 at the first step that fails. After
// a failure IfconfigState keeps its former value, since it is published only at the end.
int ip_interface_update(sbuf *err)
{
    ip_interface present;
    snprintf(present.text, sizeof present.text, "%s", mgmt_if_name());
    if (dhcp_client_get(&present) != 0) {
        sbmlog(6, err, "Unable to get DHCP state!");
        return -1;
    }
    ip_interface want;
    {
        ro_tree_read_locked lock;
        sys_get_if_config_csl(&want);
    }
    snprintf(want.text, sizeof want.text, "%s", present.text);
    // 0 leaves the published state as it is, for instance when DHCP was on and stays on.
    int32_t publish = 0;
    // A change between DHCP and a fixed address, either way, publishes down (2). For DHCP this
    // function never publishes up; for a fixed address the value is decided again below.
    if ((want.mode == DHCP_MODE_DHCP) != (present.mode == DHCP_MODE_DHCP))
        publish = STATE_DOWN;
    // Called for a fixed address too, so the client learns of the new mode before the address is
    // set.
    if (dhcp_client_set(&want) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: dhcp_client set failed", "ip_interface_update");
        return -1;
    }
    if (want.mode != DHCP_MODE_DHCP) {
        struct in_addr a;
        a.s_addr = htonl(want.address);
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, dotted, sizeof dotted);
        sbmlog(7, nullptr, "%s: setting sys_if %s %s", "ip_interface_update", want.text, dotted);
        if (if_config_set_addrs(&want, err) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: if_config_set_addrs failed", "ip_interface_update");
            return -1;
        }
        // Replaces the value chosen above: a fixed address of 0 means no address and publishes
        // down, any other publishes up.
        publish = want.address ? STATE_UP : STATE_DOWN;
    }
    if (publish) {
        sbmlog(7, nullptr, "%s: IfconfigState -> %s", "set_ifconfig_state", publish == STATE_UP ? "up" : "down");
        write_system_int(TAG_IFCONFIG_STATE, publish);
    }
    return 0;
}

void release_ip_interface(void)
{
    ip_interface off;
    off.mode = DHCP_MODE_STATIC;
    snprintf(off.text, sizeof off.text, "%s", mgmt_if_name());
    // Neither result is checked, so the addresses are still set when the client call fails.
    dhcp_client_set(&off);
    if_config_set_addrs(&off, nullptr);
}

// ---- poll control --------------------------------------------------------------------------

namespace {

// True while a started poller thread has not been joined (also before
// start-up, when the completion does not exist yet, it is false).
bool poller_started(void)
{
    std::lock_guard<std::mutex> lock(reap_mu);
    return poller_unreaped;
}

// Joins a poller thread that has ended (or is ending).
void reap_poller(void)
{
    // Held across the join, so the poller thread must never take reap_mu. The flag is cleared
    // under the same lock, so a thread is joined only once.
    std::lock_guard<std::mutex> lock(reap_mu);
    if (poller_unreaped) {
        pthread_join(poller_thread_id, nullptr);
        poller_unreaped = false;
    }
}

}  // namespace

// Called from other threads. A reset only leaves a request and returns; the poller acts on it
// after a pass. POLL_STOP blocks until the thread has ended, so the poller thread itself must not
// call it.
void poll_ctl(int action)
{
    static const char *const going_down[] = {
        "Going down for a warm restart !!\n",
        "Going down for a cold restart !!\n",
        "Going down for a restart !!\n",
    };
    // Both tables are indexed by the action, so the three reset values must remain 0, 1 and 2 in
    // this order.
    static const exit_fn actions[] = {exit_warm_restart, exit_cold_restart, exit_upgrade_restart};
    switch (action) {
    case POLL_WARM_RESET:
    case POLL_COLD_RESET:
    case POLL_UPGRADE_RESET:
        sbmlog(4, nullptr, "%s", going_down[action]);
        exit_action.store(actions[action]);
        break;
    case POLL_STOP:
        // Also replaces a restart that is still waiting, which then does not take place.
        exit_action.store(no_exit_action);
        // Without a started thread nobody would signal the completion, and the wait would not end.
        if (poller_started()) {
            wait_for_completion(&poller_done);
            reap_poller();
        }
        break;
    case POLL_START:
        // Running (0), or shut down (-1): the completion is gone then.
        if (poller_done_word() <= 0)
            break;
        // A thread that ended through a restart action has not been joined yet; that must happen
        // before poller_thread_id is overwritten.
        reap_poller();
        set_poller_done_word(0);
        // A leftover action would make the new thread leave after its first round of the loop.
        exit_action.store(nullptr);
        {
            std::lock_guard<std::mutex> lock(reap_mu);
            // Created under the lock, so that no other thread sees the new id without its flag.
            if (pthread_create(&poller_thread_id, nullptr, poller_thread, nullptr) != 0) {
                sbmlog(LOG_ERR, nullptr, "poller thread create failed.\n");
                // Back to the ended state, so that a later POLL_START can try again.
                set_poller_done_word(1);
            } else {
                poller_unreaped = true;
            }
        }
        break;
    default:
        break;
    }
}
