// The system hook tables and the hooks of the system objects: a committed
// setting of the management card becomes a host action, mostly a host
// script run with an argument vector.  Client texts that reach an argument
// vector or a host file are checked first (hook_input.h).
#include "sbtd/csl/csl_paths.h"

#include "libhearth/clock.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/netif.h"
#include "libtagtree/location.h"
#include "libtagtree/tagtree.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/csl/enum_hooks.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/hook_input.h"
#include "sbtd/csl/host_servers.h"
#include "sbtd/csl/sys_hooks.h"
#include "sbtd/csl/update_software.h"
#include "sbtd/csl/exe_path.h"

#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Null until csl_register_poll_ctl is called. It is atomic because registration and a restart
// request may come from different threads.
std::atomic<csl_poll_ctl_fn> registered_poll_ctl{nullptr};

// Most of these tags key the hook tables at the end. Three never appear there:
// TAG_CHASSIS_COUNTERS_STATE labels the entry queued for each chassis, while TAG_USER_PASSWORD and
// TAG_USER_CLASS are looked up in the array that comes with a user's status.
constexpr uint32_t TAG_SYS_RESTART = 48;
constexpr uint32_t TAG_SYS_SET_NVRAM_DEFAULTS = 51;
constexpr uint32_t TAG_SYS_CURRENT_TIME = 52;
constexpr uint32_t TAG_SYS_WRITE_CONFIG = 56;
constexpr uint32_t TAG_SYS_FIRMWARE_TYPE = 72;
constexpr uint32_t TAG_SYS_COUNTERS_STATE = 83;
constexpr uint32_t TAG_SYS_SERIAL_BAUD_RATE = 84;
constexpr uint32_t TAG_SYS_TELNET_SERVER = 138;
constexpr uint32_t TAG_SYS_SSH_SERVER = 139;
constexpr uint32_t TAG_SYS_WEB_SERVER = 144;
constexpr uint32_t TAG_TFTP_SESS_INDEX = 166;
constexpr uint32_t TAG_TFTP_SESS_STATUS = 167;
constexpr uint32_t TAG_TFTP_SESS_HOST_IP = 168;
constexpr uint32_t TAG_TFTP_SESS_ACTION = 169;
constexpr uint32_t TAG_TFTP_SESS_FILE_NAME = 170;
constexpr uint32_t TAG_CHASSIS_COUNTERS_STATE = 218;
constexpr uint32_t TAG_SYS_API_AGENT = 765;
constexpr uint32_t TAG_SYS_LOGIN_BANNER = 767;
constexpr uint32_t TAG_SYS_ROOT_PASSWORD = 768;
constexpr uint32_t TAG_SYS_LOG_DEBUG_MESSAGES = 771;
constexpr uint32_t TAG_SYS_AUDIT_LOG = 772;
constexpr uint32_t TAG_SYS_GUI_SERVER = 773;
constexpr uint32_t TAG_USER_STATUS = 818;
constexpr uint32_t TAG_USER_PASSWORD = 819;
constexpr uint32_t TAG_USER_CLASS = 820;

constexpr uint32_t TABLE_SYS_FIRMWARE = 6;
constexpr uint32_t TABLE_TFTP_SESS = 14;
constexpr uint32_t TABLE_USER = 39;

constexpr int32_t SWITCH_ENABLED = 3;          // the two-state switches' "enabled"
constexpr int32_t RESTART_RUNNING = 1;
constexpr int32_t RESTART_COLD = 2;
constexpr int32_t RESTART_WARM = 3;
constexpr int32_t RESTART_UPGRADE = 4;
constexpr int32_t WRITE_CONFIG_WRITE = 3;
constexpr int32_t WRITE_CONFIG_COPY_TEMP = 4;
constexpr int32_t NVRAM_DEFAULTS_SET = 1;
constexpr int32_t USER_DESTROY = 6;
constexpr int32_t USER_CLASS_SUPER = 4;
constexpr int32_t USER_CLASS_DEBUG = 5;
constexpr uint32_t TFTP_STATUS_UNDER_CREATION = 3;
constexpr uint32_t TFTP_STATUS_ACTIVE = 4;
enum : int32_t {
    TFTP_INACTIVE = 1,
    TFTP_DOWNLOAD_NM = 2,
    TFTP_UPLOAD_NM = 3,
    TFTP_DOWNLOAD_PAR = 4,
    TFTP_UPLOAD_PAR = 5,
    TFTP_DOWNLOAD_FILE = 6,
    TFTP_UPLOAD_FILE = 7,
};

constexpr uint32_t RFC868_UNIX_EPOCH = 2208988800u;  // 1970-01-01 in seconds since 1900
constexpr size_t ZONEINFO_PATH_SIZE = 80;

constexpr const char *STARTUP_CONFIG = "/config/startup-config";
constexpr const char *CONFIG_DIR = "/config";
constexpr const char *UPDATE_INETD = "/etc/config/update-inetd";
constexpr const char *UPDATE_INITTAB = "/etc/config/update-inittab";
constexpr const char *SAVE_CONFIG = "/etc/config/save-config";
constexpr const char *SET_PASSWD = "/etc/config/set-passwd";
constexpr const char *UPDATE_BANNER = "/etc/config/update-banner";
constexpr const char *ADDUSER = "/etc/config/adduser";
constexpr const char *DELUSER = "/etc/config/deluser";
constexpr const char *TFTP_GET = "/etc/config/tftp-get";
constexpr const char *TFTP_PUT = "/etc/config/tftp-put";
constexpr const char *RTCSET = "/usr/bin/rtcset";
constexpr const char *BOOTCONF = "/sbin/bootconf";
constexpr const char *LN = "/bin/ln";
constexpr const char *RM = "/bin/rm";
constexpr const char *LOCALTIME = "/etc/localtime";

// Any value other than SWITCH_ENABLED (3) counts as "off", so an unexpected number switches a
// service off rather than on.
const char *on_off(const csl_entry *entry)
{
    return entry->v.d.i32 == SWITCH_ENABLED ? "on" : "off";
}

// Shared by the ssh, web, GUI and API hooks. The script runs detached and its result is dropped,
// so the set succeeds even when the script does not.
int sys_inittab_switch(const char *service, const csl_entry *entry)
{
    host_run(SPAWN_DETACH, UPDATE_INITTAB, {service, on_off(entry)});
    return 0;
}

// A credential copied out of the connection, whose texts end with the call.
struct saved_credential {
    std::string app, user;
    bool have = false;
    int32_t via = 0;
    int32_t remotely_authed = 0;
};

// cli reads the configuration back over RPC, which needs the tree lock
// that the set path holds: it runs beside the set, on a thread of its own.
void sys_write_config_run(std::string cli, saved_credential saved)
{
    thread_crash_stack();
    thread_handles_no_signals();
    // Waiting here blocks only this worker thread. The argument list is variadic, so its end must
    // be a null of pointer type; a bare 0 would be passed as an int.
    int status = spawn(SPAWN_WAIT, cli.c_str(), "-w", static_cast<char *>(nullptr));
    if (status != 0) {
        sbmlog(LOG_ERR, nullptr, "%s -w failed (%d)\n", cli.c_str(), status);
        return;
    }
    // Borrows the texts of saved, which this function owns by value, so the pointers stay valid
    // through the audit call. Without a credential the audit line is written with a null one.
    user_credential cred = {saved.app.c_str(), saved.user.c_str(), saved.via, saved.remotely_authed};
    auditf_cred(&system_location, saved.have ? &cred : nullptr, "wrote startup-config");
}

// The scripts take host, folder, source name, destination name and session text, in that order.
// For the startup configuration a download therefore ends with file, STARTUP_CONFIG and an upload
// with STARTUP_CONFIG, file. The plain file actions use one name on both sides.
int sys_tftp_run(int32_t action, const char *host, const char *file, const char *where)
{
    switch (action) {
    case TFTP_DOWNLOAD_NM:
        return updateSoftware(host, file, where, 0);
    case TFTP_DOWNLOAD_PAR:
        return host_run(SPAWN_DETACH, TFTP_GET, {host, CONFIG_DIR, file, STARTUP_CONFIG, where});
    case TFTP_UPLOAD_PAR:
        return host_run(SPAWN_DETACH, TFTP_PUT, {host, CONFIG_DIR, STARTUP_CONFIG, file, where});
    case TFTP_DOWNLOAD_FILE:
        return host_run(SPAWN_DETACH, TFTP_GET, {host, CONFIG_DIR, file, file, where});
    case TFTP_UPLOAD_FILE:
        return host_run(SPAWN_DETACH, TFTP_PUT, {host, CONFIG_DIR, file, file, where});
    }
    return 0;
}

}  // namespace

// An off-limits path gives 0 without running anything, so callers cannot tell a skipped action
// from a successful one. The path is passed separately; args holds only what follows it. The
// strings are not copied here and must outlive the call.
int host_run(int mode, const char *path, std::initializer_list<const char *> args)
{
    if (host_is_off_limits(path))
        return 0;
    std::vector<const char *> argv(args);
    return spawn_fd_argvc(mode, -1, path, argv.data(), static_cast<int>(argv.size()));
}

// ---- restart, logging, firmware type ------------------------------------------------------

int sys_restart_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *message)
{
    // Stays -1 for RESTART_RUNNING, which only answers with a message, and for any value without a
    // case, so neither reaches the poller.
    int action = -1;
    switch (entry->v.d.i32) {
    case RESTART_RUNNING:
        sbmlog(LOG_INFO, message, "Hello hello, I are running OK!\n");
        break;
    case RESTART_COLD:
        action = POLL_COLD_RESET;
        break;
    case RESTART_WARM:
        action = POLL_WARM_RESET;
        break;
    case RESTART_UPGRADE:
        action = POLL_UPGRADE_RESET;
        break;
    }
    // Loaded once, so that the test and the call use the same pointer even if another thread
    // registers a new one in between. With nothing registered, a reset request does nothing and
    // still returns 0.
    csl_poll_ctl_fn control = registered_poll_ctl.load();
    if (action >= 0 && control)
        control(action);
    return 0;
}

int sys_log_debug_messages_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    set_debug_messages(entry->v.d.i32 == SWITCH_ENABLED);
    return 0;
}

int sys_audit_log_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    SB_ASSERT_TEXT(entry->tag == TAG_SYS_AUDIT_LOG, "ent->tag == CSL(tqsTorvSysAuditLog)");
    // Sets the process-wide audit flag; any value other than 3 turns it off. The log line after it
    // reports the flag and not the raw value.
    enable_audit = entry->v.d.i32 == SWITCH_ENABLED;
    sbmlog(LOG_ERR, nullptr, "Audit log %s.\n", enable_audit ? "enabled" : "disabled");
    return 0;
}

int sys_firmware_type_hook(const location *loc, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    SB_ASSERT_TEXT(entry->tag == TAG_SYS_FIRMWARE_TYPE, "ent->tag == _CSL(tqsTorvSysFirmware,Type)");
    SB_ASSERT_TEXT(loc->table == TABLE_SYS_FIRMWARE, "loc->table == TABLE(tqsTorvSysFirmware)");
    // A set of the firmware type is always refused, whatever its value; the assertions before this
    // only check that the hook was reached for the right tag and table.
    return -1;
}

// ---- writing the startup configuration ------------------------------------------------------

int sys_write_config_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *message)
{
    SB_ASSERT_TEXT(entry->tag == TAG_SYS_WRITE_CONFIG, "ent->tag == CSL(tqsTorvSysWriteConfig)");
    switch (entry->v.d.i32) {
    case WRITE_CONFIG_WRITE: {
        char cli[PATH_MAX];
        path_to_sbtnix_exe("cli", cli, sizeof cli);
        saved_credential saved;
        user_credential cred = {};
        // The credential has to be fetched on this thread and copied now, as its texts end with
        // the call while the worker runs on. Null texts become "" because a std::string cannot be
        // built from a null pointer. If there is no credential, have stays false.
        if (get_user_credential(&cred) == 0) {
            saved.have = true;
            saved.app = cred.app ? cred.app : "";
            saved.user = cred.user ? cred.user : "";
            saved.via = cred.via;
            saved.remotely_authed = cred.remotely_authed;
        }
        try {
            // The thread is detached, so 0 means only that the work has begun; a failing cli shows
            // up in the log and not in the set's result. std::thread throws when it cannot start,
            // and the catch turns that into a message and -1.
            std::thread(sys_write_config_run, std::string(cli), std::move(saved)).detach();
        } catch (const std::exception &) {
            sbmlog(LOG_ERR, message, "%s: Could not create worker thread\n", "sys_write_config_hook");
            return -1;
        }
        return 0;
    }
    case WRITE_CONFIG_COPY_TEMP:
        if (message)
            sbprintf(message, "sysWriteConfig copyTempFile only supported in SNMP Agent");
        return -1;
    }
    // Reached for values other than the two cases above. A value of 7, for instance, gives
    // "sysWriteConfig: unknown enum 7" and fails the set; message may be null, hence the test.
    if (message)
        sbprintf(message, "sysWriteConfig: unknown enum %d", static_cast<int>(entry->v.d.i32));
    return -1;
}

// ---- services, erase, root password -------------------------------------------------------

int sys_telnet_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    // Telnet is switched through the inetd script, unlike the other services here, which go
    // through sys_inittab_switch. The arguments become "telnet" and "on" or "off".
    host_run(SPAWN_DETACH, UPDATE_INETD, {"telnet", on_off(entry)});
    return 0;
}

int sys_ssh_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    return sys_inittab_switch("ssh1", entry);
}

int sys_web_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    return sys_inittab_switch("wwwd", entry);
}

int sys_gui_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    return sys_inittab_switch("guid", entry);
}

int sys_api_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    return sys_inittab_switch("api", entry);
}

int sys_eraseconf_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *message)
{
    // Only the value 1 erases; any other value is accepted and does nothing.
    if (entry->v.d.i32 != NVRAM_DEFAULTS_SET)
        return 0;
    // unlink does not go through host_run, so the off-limits test must be made here by hand. A
    // file that is already gone is no error, as the result is not looked at.
    if (!host_is_off_limits(STARTUP_CONFIG))
        unlink(STARTUP_CONFIG);
    host_run(SPAWN_WAIT, SAVE_CONFIG, {});
    sbmlog(LOG_INFO, message, "Erasing configuration file, you will need to cold reset\n");
    return 0;
}

int sys_root_hook(const location *, const csl_entry *, const char *text, csl_array *, sbuf *)
{
    // A null text is passed as an empty string, so the script gets two arguments in every case.
    // Its exit status is dropped and the hook returns 0.
    host_run(SPAWN_WAIT, SET_PASSWD, {"root", text ? text : ""});
    return 0;
}

// ---- time zone, time, banner --------------------------------------------------------------

int sys_timezone_hook(const location *, const csl_entry *, const char *text, csl_array *, sbuf *message)
{
    // An empty zone means no zone: the link is removed, and -f keeps rm quiet when there is none.
    if (!text || !*text) {
        host_run(SPAWN_WAIT, RM, {"-f", LOCALTIME});
        return 0;
    }
    char path[ZONEINFO_PATH_SIZE];
    // The name must resolve to a zone file before the link is touched, so an unknown zone leaves
    // the current setting alone. After that, -sf replaces an existing link.
    if (!timezone_get_zoneinfofile(path, text, sizeof path)) {
        sbmlog(LOG_ERR, message, "%s: unknown time zone '%s'\n", "sys_timezone_hook", text);
        return -1;
    }
    host_run(SPAWN_WAIT, LN, {"-sf", path, LOCALTIME});
    return 0;
}

int sys_current_time_hook(const location *, const csl_entry *, const char *text, csl_array *, sbuf *message)
{
    const char *func = "sys_current_time_hook";
    const char *shown = text ? text : "";
    sbmlog(LOG_DEBUG, nullptr, "current_time_hook (string encoded): \"%s'\n", shown);
    uint32_t rfc868 = 0;
    if (!hook_time_parse(shown, &rfc868)) {
        sbmlog(LOG_ERR, message, "%s: bad time '%s'\n", func, shown);
        return -1;
    }
    // Must come before the subtraction, which is unsigned and would wrap for an earlier time to a
    // date far in the future.
    if (rfc868 < RFC868_UNIX_EPOCH) {
        sbmlog(LOG_ERR, message, "%s: time is before 1970\n", func);
        return -1;
    }
    sbmlog(LOG_DEBUG, nullptr, "current_time_hook: RFC 868 time: %lu\n", static_cast<unsigned long>(rfc868));
    // Moves the origin from 1900 to 1970: 2209075200 - 2208988800 = 86400, which is 1970-01-02
    // 00:00:00 UTC. The largest 32-bit input gives 2085978495, in February 2036, so later times
    // cannot be expressed this way.
    uint32_t unix_time = rfc868 - RFC868_UNIX_EPOCH;
    sbmlog(LOG_DEBUG, nullptr, "current_time_hook: Unix time: %lu\n", static_cast<unsigned long>(unix_time));
    struct timeval tv = {static_cast<time_t>(unix_time), 0};
    if (clock_set_time_of_day(&tv) != 0) {
        sbmlog(LOG_ERR, message, "Failed to set time of day: %s", strerror(errno));
        return -1;
    }
    // Runs only once the system clock has been set; a failure there returns earlier. Here the
    // command's result becomes the hook's result, so a failing rtcset fails the set although the
    // system clock has already changed.
    return host_run(SPAWN_WAIT, RTCSET, {"-systohc"});
}

int sys_banner_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    std::string banner;
    // The text is bounded by its length and need not be terminated; strnlen also cuts it at the
    // first NUL inside. A null pointer leaves the banner empty.
    if (entry->v.d.s_c.ptr)
        banner.assign(entry->v.d.s_c.ptr, strnlen(entry->v.d.s_c.ptr, entry->v.d.s_c.len));
    // The script takes a banner ending in a written "\n" as it is.
    bool ends_in_newline = banner.size() >= 2 && banner.compare(banner.size() - 2, 2, "\\n") == 0;
    // "Welcome" is passed as "Welcome " with a space added, and an empty banner as a single space.
    // The test above looks for a backslash followed by the letter n, not for a newline character.
    if (!ends_in_newline)
        banner += ' ';
    host_run(SPAWN_WAIT, UPDATE_BANNER, {banner.c_str()});
    return 0;
}

// ---- counters, baud rate --------------------------------------------------------------------

int sys_counters_state_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    // Without a tree there are no chassis to tell, and the set still succeeds.
    if (!ro_tree)
        return 0;
    // The value set is what the poller applies: queueing "clearing" for a
    // set of "counting" would clear the live counters.
    csl_entry queued = {};
    // One entry serves all chassis. It carries the chassis tag in place of the system tag that was
    // set, with the same value operations and value.
    queued.tag = TAG_CHASSIS_COUNTERS_STATE;
    queued.v.ops = entry->v.ops;
    queued.v.d.i32 = entry->v.d.i32;
    list_head *head = &ro_tree->chassis_list;
    // The list is circular and its head is no element, so the walk starts after the head and ends
    // on returning to it. Each chassis has its cached state updated first, if it has a setter, and
    // then gets the entry in its write queue either way.
    for (list_head *p = head->next; p != head; p = p->next) {
        element *c = list_entry(p, element, type_link);
        const ChassisOps *ops = to_chassis(c)->chassis_ops;
        if (ops && ops->setCountersState)
            ops->setCountersState(c, entry->v.d.i32, SET_OP_CACHE);
        csl_add_writeq_entry(c, &queued);
    }
    return 0;
}

int sys_serial_baudrate_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *message)
{
    static const char *const rates[] = {nullptr, "9600", "19200", "38400"};
    int32_t v = entry->v.d.i32;
    // The range check guards the array index below. Slot 0 is only a placeholder, so the values 1,
    // 2 and 3 select "9600", "19200" and "38400".
    if (v < 1 || v > 3) {
        if (message)
            sbprintf(message, "Unknown baudrate enum %d\n", static_cast<int>(v));
        return -1;
    }
    const char *rate = rates[v];
    auditf(&system_location, "SysSerialBaudRate changed to '%s'", rate);
    // The result is not checked, and the audit line is written before the command runs, so it
    // records the request and not its outcome.
    host_run(SPAWN_LOG, BOOTCONF, {"-q", "setenv", "baudrate", rate});
    if (message) {
        sbprintf(message, "Set BootROM serial baud rate to %s.\n", rate);
        sbprintf(message, "You must 'restart cold' or 'restart upgrade' for it to take effect.\n");
    }
    return 0;
}

// ---- user accounts ----------------------------------------------------------------------------

int sys_user_hook(const location *loc, const csl_entry *entry, const char *, csl_array *ary, sbuf *message)
{
    SB_ASSERT_TEXT(loc->table == TABLE_USER, "loc->table == TABLE_tqsUserEntry_ENUM");
    const char *raw = reinterpret_cast<const char *>(loc->idx);
    // The name lies in the location's index as raw bytes. strnlen bounded by the index size also
    // copes with a name that fills it and has no terminator.
    std::string name(raw, strnlen(raw, sizeof loc->idx));
    // Checked ahead of both the delete and the add, since the name becomes a script argument in
    // each of them.
    if (!hook_user_name_ok(name.c_str())) {
        sbmlog(LOG_ERR, message, "Invalid user name '%s'\n", name.c_str());
        return -1;
    }
    if (entry->v.d.i32 == USER_DESTROY)
        return host_run(SPAWN_WAIT, DELUSER, {name.c_str()});
    // An account is only written when the same set carries a password; a status change without one
    // succeeds and runs nothing. From the class lookup on, ary cannot be null, because the
    // password was found in it.
    const csl_entry *password = ary ? csl_array_find(ary, TAG_USER_PASSWORD) : nullptr;
    if (!password)
        return 0;
    std::string pw;
    if (password->v.d.s_c.ptr)
        pw.assign(password->v.d.s_c.ptr, strnlen(password->v.d.s_c.ptr, password->v.d.s_c.len));
    const csl_entry *cls = csl_array_find(ary, TAG_USER_CLASS);
    // Classes 4 and 5 add a third argument, "admin", to the script. A set without a class entry
    // creates an ordinary account.
    bool admin = cls && (cls->v.d.i32 == USER_CLASS_SUPER || cls->v.d.i32 == USER_CLASS_DEBUG);
    int r = admin ? host_run(SPAWN_WAIT, ADDUSER, {name.c_str(), pw.c_str(), "admin"})
                  : host_run(SPAWN_WAIT, ADDUSER, {name.c_str(), pw.c_str()});
    // Wipes this copy of the password before the string is freed. A plain memset could be dropped
    // by the compiler because nothing reads the buffer afterwards; explicit_bzero is not.
    explicit_bzero(pw.data(), pw.size());
    return r;
}

// ---- TFTP sessions ----------------------------------------------------------------------------

int sys_tftp_hook(const location *loc, const csl_entry *entry, const char *, csl_array *ary, sbuf *message)
{
    // Every column of a session row leads to this hook, but only the action column does any work.
    // Otherwise a set of several columns would start several transfers.
    if (entry->tag != TAG_TFTP_SESS_ACTION)
        return 0;
    const int32_t action = entry->v.d.i32;
    if (action == TFTP_INACTIVE) {
        sbmlog(LOG_INFO, message, "%s: TFTP shutdown\n", loc->text);
    } else {
        std::string file;
        // Stays 0 when the set has no host entry, and the address text is then made from 0.
        uint32_t host = 0;
        if (const csl_entry *f = ary ? csl_array_find(ary, TAG_TFTP_SESS_FILE_NAME) : nullptr)
            if (f->v.d.s_c.ptr)
                file.assign(f->v.d.s_c.ptr, strnlen(f->v.d.s_c.ptr, f->v.d.s_c.len));
        if (const csl_entry *h = ary ? csl_array_find(ary, TAG_TFTP_SESS_HOST_IP) : nullptr)
            host = h->v.d.u32;
        // The name reaches the scripts' argument vectors, and for the file
        // actions it is also the local file in /config.
        bool local = action == TFTP_DOWNLOAD_FILE || action == TFTP_UPLOAD_FILE;
        // Comes before the status is changed, so a refused name leaves the session entries as they
        // were.
        if (!hook_tftp_name_ok(file.c_str(), local)) {
            sbmlog(LOG_ERR, message, "%s: TFTP file name '%s' refused\n", loc->text, file.c_str());
            return -1;
        }
        // Doubles as the guard against a second transfer: an active session is reported and left
        // alone, with 0 returned and the table not written. Otherwise the entry found here is
        // changed in place to "under creation".
        csl_entry *status = ary ? csl_array_find(ary, TAG_TFTP_SESS_STATUS) : nullptr;
        if (status && status->v.d.u32 == TFTP_STATUS_ACTIVE) {
            sbmlog(LOG_INFO, message, "%s: TFTP is already active\n", loc->text);
            return 0;
        }
        if (status) {
            status->v.d.u32 = TFTP_STATUS_UNDER_CREATION;
        } else if (ary) {
            // The set had no status entry, so one is added to the same array. It borrows the value
            // operations of the action entry, and both hold a 32-bit number.
            csl_entry fresh = {};
            fresh.tag = TAG_TFTP_SESS_STATUS;
            fresh.v.ops = entry->v.ops;
            fresh.v.d.u32 = TFTP_STATUS_UNDER_CREATION;
            csl_array_insert(ary, &fresh);
        }
        char addr[IP_DOTTED_SIZE];
        dotted(host, addr);
        const char *name = convert_enum(TAG_TFTP_SESS_ACTION, static_cast<uint32_t>(action), 1);
        sbmlog(LOG_INFO, message, "%s: TFTP %s %s %s\n", loc->text, name ? name : "?", addr, file.c_str());
        // The result is dropped: a transfer that fails to start does not fail the set, and the
        // hook goes on to write the table.
        sys_tftp_run(action, addr, file.c_str(), loc->text);
    }
    // Reached after a shutdown request as well as after a started transfer, but not after the
    // earlier returns for a refused name or an active session.
    write_a_table(ro_tree, TABLE_TFTP_SESS);
    return 0;
}

int csl_defaults_from_hook(const location *, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    csl_defaults_from = entry->v.d.i32;
    return 0;
}

// The row with tag 0 and a null function marks the end, as the array carries no count; new rows go
// before it. Several tags may share a function, as the two AAA rows do, and such a hook must tell
// them apart by the entry's tag if it matters.
const csl_sys_hook csl_sys_hooks_first[] = {
    {TAG_SYS_RESTART, sys_restart_hook},
    {TAG_SYS_DEFAULTS_FROM, csl_defaults_from_hook},
    {TAG_SYS_LOG_DEBUG_MESSAGES, sys_log_debug_messages_hook},
    {TAG_SYS_FIRMWARE_TYPE, sys_firmware_type_hook},
    {TAG_SYS_AUDIT_LOG, sys_audit_log_hook},
    {TAG_NTP_SERVER_STATUS, sys_ntp_client_hook},
    {TAG_AAA_SERVER_STATUS, sys_remote_aaa_client_hook},
    {TAG_AAA_PROTOCOL, sys_remote_aaa_client_hook},
    {TAG_SYS_WRITE_CONFIG, sys_write_config_hook},
    {0, nullptr},
};

// Ends with the same null row as the first table. TAG_AAA_PROTOCOL stands in both tables with the
// same function, so a change to that hook must be made with both places in mind.
const csl_sys_hook csl_sys_hooks_second[] = {
    {TAG_SYS_TELNET_SERVER, sys_telnet_hook},
    {TAG_SYS_SSH_SERVER, sys_ssh_hook},
    {TAG_SYS_WEB_SERVER, sys_web_hook},
    {TAG_SYS_GUI_SERVER, sys_gui_hook},
    {TAG_SYS_API_AGENT, sys_api_hook},
    {TAG_SYS_SET_NVRAM_DEFAULTS, sys_eraseconf_hook},
    {TAG_TFTP_SESS_INDEX, sys_tftp_hook},
    {TAG_TFTP_SESS_STATUS, sys_tftp_hook},
    {TAG_TFTP_SESS_HOST_IP, sys_tftp_hook},
    {TAG_TFTP_SESS_FILE_NAME, sys_tftp_hook},
    {TAG_TFTP_SESS_ACTION, sys_tftp_hook},
    {TAG_USER_STATUS, sys_user_hook},
    {TAG_SYS_ROOT_PASSWORD, sys_root_hook},
    {TAG_SYS_TIME_ZONE, sys_timezone_hook},
    {TAG_SYS_CURRENT_TIME, sys_current_time_hook},
    {TAG_SYS_LOGIN_BANNER, sys_banner_hook},
    {TAG_NTP_ENABLE, sys_ntp_client_hook},
    {TAG_AAA_AUTHEN, sys_remote_aaa_client_hook},
    {TAG_AAA_ACCT, sys_remote_aaa_client_hook},
    {TAG_AAA_PROTOCOL, sys_remote_aaa_client_hook},
    {TAG_SYS_COUNTERS_STATE, sys_counters_state_hook},
    {TAG_SYS_SERIAL_BAUD_RATE, sys_serial_baudrate_hook},
    {0, nullptr},
};

void csl_register_poll_ctl(csl_poll_ctl_fn fn)
{
    // Replaces any earlier function; storing null switches resets off again, since
    // sys_restart_hook tests the pointer before it calls.
    registered_poll_ctl.store(fn);
}
