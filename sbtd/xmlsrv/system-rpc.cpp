// The system maintenance methods: saving and erasing the configuration on
// flash, erasing the NVRAM log, the version record, the management IP
// interface, and setting the clock from a date text or a time server.
//
// Programs run with argument vectors, never through a shell.  In simulation
// nothing here changes the host: the flash scripts are skipped, a date text
// only moves the daemon's clock seam, and the hardware clock is left alone.
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libhearth/clock.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/netif.h"
#include "libwirecall/server.h"
#include "sbtd/core/mgmt_if.h"
#include "sbtd/startup/startup.h"
#include "sbtd/core/version_record.h"
#include "sbtd/csl/dhcp_client.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/nvlog.h"
#include "sbtd/csl/version.h"

#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Serves remote calls that save or erase the configuration, report version and interface data, and
// set the clock. Each handler first turns away restricted callers, then parses its parameters if
// it has any, does the work through a spawned program or a daemon service, and builds the reply. A
// null return goes with a fault left in env, while failures of the work itself travel as numbers
// in the reply or only to the log. The last function registers the handlers and has to run before
// a client can reach them.
constexpr const char *SAVE_CONFIG = "/etc/config/save-config";
constexpr const char *ERASE_FLASH = "/etc/config/erase-flash";
constexpr const char *RESTORE_CONFIG = "/etc/config/restore-config";
constexpr const char *STARTUP_CONFIG = "/config/startup-config";
constexpr const char *DATE = "/bin/date";
constexpr const char *RTCSET = "/usr/bin/rtcset";
constexpr const char *RTCSET_FROM_SYSTEM = "-systohc";

constexpr int INTERFACE_CONFIGURED = 1;  // interfaceGetInfo: the stored settings
constexpr size_t DATE_OUTPUT = 64;       // bytes of date's answer read back

// Runs a flash script whose result the caller does not report.
void run_script(const char *path)
{
    // The raw wait status is logged in hex, with the exit code in its second byte: a script that
    // exits with 1 shows as 0x100.
    int status = spawn(SPAWN_WAIT, path, nullptr);
    if (status != 0)
        sbmlog(LOG_ERR, nullptr, "%s: exit status 0x%x\n", path, static_cast<unsigned>(status));
}

// The copy of the system time into the hardware clock: its wait status.
int copy_time_to_rtc(void)
{
    return spawn(SPAWN_WAIT, RTCSET, RTCSET_FROM_SYSTEM, nullptr);
}

// Simulation: date turns the text into seconds (never setting anything) and
// the clock seam takes them.  date's wait status, or -1.
int set_seam_from_date_text(const char *text)
{
    // A file rather than a pipe lets date run to its end before anything is read, and it
    // disappears by itself when closed.
    FILE *out = tmpfile();
    if (!out) {
        sbmlog(LOG_ERR, nullptr, "%s: %s\n", "setDate", strerror(errno));
        return -1;
    }
    // With -d date only interprets the text, and +%s prints the result as seconds since 1970. The
    // text is one argument, so spaces in it need no quoting.
    int status = spawn_fd(SPAWN_WAIT, fileno(out), DATE, "-d", text, "+%s", nullptr);
    if (status == 0) {
        char answer[DATE_OUTPUT] = {};
        // The child wrote through the same open file, which left the shared offset after its
        // output; without the rewind the read would find nothing.
        rewind(out);
        // One byte is held back for the terminator that strtoll needs.
        size_t n = fread(answer, 1, sizeof answer - 1, out);
        answer[n] = '\0';
        char *end = nullptr;
        // strtoll reports overflow through errno but never clears it, so an older error would
        // otherwise be taken for one of its own.
        errno = 0;
        long long seconds = strtoll(answer, &end, 10);
        // Accepts a number followed by the end of the text or a newline. "1700000000\n" passes; an
        // empty answer or "12x" does not.
        if (end == answer || errno || (*end && *end != '\n')) {
            sbmlog(LOG_ERR, nullptr, "setDate: %s gave no time for '%s'\n", DATE, text);
            // Compared as long long, before the cast below: where time_t has 32 bits, 2147483648
            // would wrap to a negative time.
            status = -1;
        } else if (seconds > clock_latest_time_of_day()) {
            // A 32-bit clock ends in 2038, nanoseconds counted in 64 bits in 2262.
            sbmlog(LOG_ERR, nullptr, "setDate: '%s' is beyond the clock's range\n", text);
            status = -1;
        } else {
            struct timeval tv = {};
            tv.tv_sec = static_cast<time_t>(seconds);
            status = clock_set_time_of_day(&tv);
            if (status != 0)
                sbmlog(LOG_ERR, nullptr, "setDate: '%s': %s\n", text, strerror(errno));
        }
    }
    // Reached on success and on failure alike once the file is open, so no path leaks it.
    fclose(out);
    return status;
}

// Host names and addresses only: the text ends up in an audit line.
bool is_host_text(const char *host)
{
    if (!host[0])
        return false;
    for (const char *p = host; *p; p++) {
        // isalnum is undefined for negative values, which a plain char may hold for bytes above
        // 127.
        unsigned char c = static_cast<unsigned char>(*p);
        if (!isalnum(c) && c != '.' && c != '-' && c != ':')
            return false;
    }
    return true;
}

xmlrpc_value *serverSaveConfig(xmlrpc_env *env, xmlrpc_value *, void *)
{
    if (refuse_restricted_caller(env, "server.saveConfig"))
        return nullptr;
    // A failing script shows up only in the log: the reply is 1 either way, and in simulation too.
    if (!is_simulation())
        run_script(SAVE_CONFIG);
    return xmlrpc_build_value(env, "i", 1);
}

xmlrpc_value *serverEraseFlash(xmlrpc_env *env, xmlrpc_value *, void *)
{
    if (refuse_restricted_caller(env, "server.eraseFlash"))
        return nullptr;
    if (!is_simulation()) {
        run_script(ERASE_FLASH);
        auditf(&system_location, "erased flash");
    }
    return xmlrpc_build_value(env, "i", 1);
}

xmlrpc_value *serverEraseConfig(xmlrpc_env *env, xmlrpc_value *, void *)
{
    if (refuse_restricted_caller(env, "server.eraseConfig"))
        return nullptr;
    // A startup file that is already gone counts as erased and is not logged. Any other unlink
    // error is logged, and the scripts still run.
    if (!is_simulation()) {
        // The save script saves the configuration directory without it.
        if (unlink(STARTUP_CONFIG) != 0 && errno != ENOENT)
            sbmlog(LOG_ERR, nullptr, "%s: %s\n", STARTUP_CONFIG, strerror(errno));
        run_script(SAVE_CONFIG);
        run_script(RESTORE_CONFIG);
        auditf(&system_location, "erased startup-config");
    }
    return xmlrpc_build_value(env, "i", 1);
}

xmlrpc_value *serverEraseNvramLog(xmlrpc_env *env, xmlrpc_value *, void *)
{
    if (refuse_restricted_caller(env, "server.eraseNvramLog"))
        return nullptr;
    // The result goes back to the caller unchanged, and only a zero is audited.
    int rc = clearNvramLog();
    if (rc == 0)
        auditf(&system_location, "erased nvram log");
    return xmlrpc_build_value(env, "i", rc);
}

xmlrpc_value *systemGetVersion(xmlrpc_env *env, xmlrpc_value *, void *)
{
    if (refuse_restricted_caller(env, "system.getVersion"))
        return nullptr;
    const version_record *v = get_version_record();
    // The format takes its arguments unchecked: eight pairs need sixteen strings, each key just
    // before its value. Change the format and the arguments together.
    return xmlrpc_build_value(env, "{s:s,s:s,s:s,s:s,s:s,s:s,s:s,s:s}", "program", v->program, "version",
                              v->version, "copyright", v->copyright, "build_date", v->build_date, "hardware",
                              v->hardware, "mac_address", v->mac_address, "boot", v->boot, "kernel", v->kernel);
}

xmlrpc_value *systemInterfaceUpdate(xmlrpc_env *env, xmlrpc_value *, void *)
{
    if (refuse_restricted_caller(env, "system.interfaceUpdate"))
        return nullptr;
    sbuf msg;
    int rc = ip_interface_update(&msg);
    if (rc == 0)
        auditf(&system_location, "updated IP interface");
    // The buffer may be null when no message was written, hence the empty text. The reply has to
    // be built before sbfree releases that buffer.
    xmlrpc_value *reply = xmlrpc_build_value(env, "(is)", rc, msg.buf ? msg.buf : "");
    sbfree(&msg);
    return reply;
}

xmlrpc_value *systemInterfaceGetInfo(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    if (refuse_restricted_caller(env, "system.interfaceGetInfo"))
        return nullptr;
    ip_interface ip;
    // The record carries the interface name into the lookups below, so it is filled in first.
    snprintf(ip.text, sizeof ip.text, "%s", mgmt_if_name());
    int which = 0;
    xmlrpc_parse_value(env, params, "(i)", &which);
    if (env->fault_occurred)
        return nullptr;
    int rc = 0;
    // Only 1 selects the stored settings, and rc then stays 0. Any other number, 0 and 7 alike,
    // asks the DHCP client and the interface, and rc tells how reading the addresses went.
    if (which == INTERFACE_CONFIGURED) {
        sys_get_if_config_csl(&ip);
    } else {
        dhcp_client_get(&ip);
        rc = if_config_get_addrs(&ip);
    }
    // Addresses are numeric values; the reply's order is not the record's.
    return xmlrpc_build_value(env, "(iiiiii)", rc, ip.mode, static_cast<int>(ip.address),
                              static_cast<int>(ip.netmask), static_cast<int>(ip.broadcast),
                              static_cast<int>(ip.gateway));
}

xmlrpc_value *systemSetDate(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    if (refuse_restricted_caller(env, "system.setDate"))
        return nullptr;
    const char *text = nullptr;
    xmlrpc_parse_value(env, params, "(s)", &text);
    if (env->fault_occurred)
        return nullptr;
    int rc;
    if (is_simulation()) {
        rc = set_seam_from_date_text(text);
    } else {
        rc = spawn(SPAWN_QUIET, DATE, "-s", text, nullptr);
        // The hardware clock is copied from the system time, so this waits until date has set it;
        // after a failure the old time would be copied. The reply is the status of the first step
        // that failed, or 0.
        if (rc == 0)
            rc = copy_time_to_rtc();
    }
    if (rc == 0)
        auditf(&system_location, "set date");
    return xmlrpc_build_value(env, "i", rc);
}

xmlrpc_value *systemRdate(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    if (refuse_restricted_caller(env, "system.rdate"))
        return nullptr;
    const char *host = nullptr;
    xmlrpc_parse_value(env, params, "(s)", &host);
    if (env->fault_occurred)
        return nullptr;
    // Tested before the host is used at all. A refused name gets the ordinary reply -1, not a
    // fault, and the log line leaves the caller's text out.
    if (!is_host_text(host)) {
        sbmlog(LOG_WARNING, nullptr, "rdate: not a host name or address\n");
        return xmlrpc_build_value(env, "i", -1);
    }
    // Stays -1 when the time server gives no time.
    int rc = -1;
    if (rdate(host) == 0) {
        rc = is_simulation() ? 0 : copy_time_to_rtc();
        // Audited even if the hardware copy failed, because the clock has already been set by
        // then; rc still reports that failure.
        auditf(&system_location, "set date using rdate server %s", host);
    }
    return xmlrpc_build_value(env, "i", rc);
}

}  // namespace

// Each name here is repeated in its handler's refusal check, so rename both together. In the
// signature text the reply stands before the colon and the parameters after it: "i:(s)" for
// system.setDate takes one string and returns an integer.
void system_add_methods(void)
{
    xmlrpc_server_add_method_w_doc("server.saveConfig", serverSaveConfig, nullptr, "i:",
                                   "Save configuration to flash.");
    xmlrpc_server_add_method_w_doc("server.eraseFlash", serverEraseFlash, nullptr, "i:", "Erase all saved files.");
    xmlrpc_server_add_method_w_doc("server.eraseConfig", serverEraseConfig, nullptr, "i:",
                                   "Erase startup configuration.");
    xmlrpc_server_add_method_w_doc("server.eraseNvramLog", serverEraseNvramLog, nullptr, "i:", "Erase NVRAM log.");
    xmlrpc_server_add_method_w_doc("system.getVersion", systemGetVersion, nullptr, "ssss:", "Get version record");
    xmlrpc_server_add_method_w_doc(
        "system.interfaceUpdate", systemInterfaceUpdate, nullptr, "(is):",
        "Attempt to update operational ip interface configuration from admin configuration");
    xmlrpc_server_add_method_w_doc("system.interfaceGetInfo", systemInterfaceGetInfo, nullptr, "(iiiiii):(i)",
                                   "Attempt to read ip interface configuration");
    xmlrpc_server_add_method_w_doc("system.setDate", systemSetDate, nullptr, "i:(s)",
                                   "Set the system time/date from a date string.");
    xmlrpc_server_add_method_w_doc("system.rdate", systemRdate, nullptr, "i:(s)",
                                   "Set the system time/date from an rdate host");
}
