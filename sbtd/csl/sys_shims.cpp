// The shims of the system objects: constants and sizes, live values of the
// host, the service ports with their conflict check and scripts, the time
// protocol, user sessions, the loader's acknowledge and abort, the legacy
// remote syslog server and the management interface's state changes.
#include "sbtd/csl/shims.h"
#include "sbtd/csl/sys_shims.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/netif.h"
#include "libhearth/rawsock.h"
#include "sbtd/core/element.h"
#include "sbtd/core/mgmt_if.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/version_record.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/enum_hooks.h"
#include "sbtd/csl/host_servers.h"
#include "sbtd/csl/nvlog.h"
#include "sbtd/csl/sys_helpers.h"
#include "sbtd/csl/version.h"
#include "sbtd/firmware/loader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr uint32_t TAG_TIME_SERVER = 64;
constexpr uint32_t TAG_WEB_PORT = 145;
constexpr uint32_t TAG_TELNET_PORT = 146;
constexpr uint32_t TAG_SSH_PORT = 147;
constexpr uint32_t TAG_SNMP_PORT_ADMIN = 162;
constexpr uint32_t TAG_GUI_PORT = 774;
constexpr uint32_t TAG_API_PORT = 777;
constexpr uint32_t TAG_GRATUITOUS_ARP = 783;
constexpr uint32_t TAG_SESSION_ROW_STATUS = 833;
constexpr uint32_t TAG_SYSLOG_SERVER_STATUS = 1108;
constexpr uint32_t TAG_SYSLOG_SERVER_ADDRESS = 1110;
constexpr uint32_t TAG_SYSLOG_SERVER_LEVEL = 1112;

constexpr uint32_t TABLE_SYSLOG_SERVER = 63;
constexpr int32_t PORT_MAX = 65535;
constexpr int32_t API_SERVER_PORT = 4433;  // fixed
constexpr int32_t ENUM_ENABLED = 3;        // time protocol, gratuitous ARP
constexpr int32_t IF_STATE_UP = 3;
constexpr int32_t LOADER_REQUEST = 3;      // acknowledge, abort
constexpr int32_t ROW_DESTROY = 6;
constexpr int32_t ROW_ACTIVE = 2;          // the syslog server's status "active"
constexpr int32_t PROTOCOL_TABLE_SIZE = 72;
constexpr int32_t ARP_AGING_TIME = 60;
constexpr int32_t TFTP_MAX_SESSIONS = 5;
// These three limits count characters without the terminator; set_text allocates one byte more for
// it. A longer text is cut at the limit, not refused.
constexpr size_t FW_DESCR_MAX = 255;
constexpr size_t FW_VERS_MAX = 16;
constexpr size_t LAST_FAILURE_MAX = 255;

// RFC 3411 engine ID: the enterprise number with the top bit, the MAC
// address format, the MAC.
constexpr uint32_t ENTERPRISE_NUMBER = 32473;
constexpr uint8_t ENGINE_ID_MAC_FORMAT = 3;
// Four bytes of enterprise number, one format byte and six MAC bytes: 4 + 1 + 6 = 11.
constexpr uint32_t ENGINE_ID_SIZE = 11;

// The service ports in the order the conflict check reads them.
struct service_port {
    // The object's tag serves both to find the entry for a set and to read the stored port of the
    // other services.
    uint32_t tag;
    int32_t fallback;     // default
    const char *script;   // none: no script
};
// The order matters twice. The first conflict found in this order is the one named to the client,
// and init_sys_shims takes entries 0 to 2 as the ones that have a script. An entry without a
// script must stay behind those three, or spawn gets a null path at start.
constexpr service_port service_ports[] = {
    {TAG_SSH_PORT, 22, "/etc/config/set-sshd-port"},
    {TAG_WEB_PORT, 80, "/etc/config/set-wwwd-port"},
    {TAG_TELNET_PORT, 23, "/etc/config/set-telnet-port"},
    {TAG_GUI_PORT, 5555, nullptr},
    {TAG_API_PORT, API_SERVER_PORT, nullptr},
};

const service_port *service_port_of(uint32_t tag)
{
    for (const service_port &p : service_ports)
        if (p.tag == tag)
            return &p;
    return nullptr;
}

// Module state.  The SNMP port is read once at start; the addresses change
// only under the write lock, in the interface state shim.
int32_t snmp_port = 0;
// The address seen at the last state change, up or down. A difference from it is what makes the
// slots hear of a new address.
uint32_t last_address = 0;
// The address the interface last had while up. It is kept across a down state, so coming back with
// the same address restarts nothing and sends no ARP. Zero also stands for no earlier address, in
// which case ntpd is left alone.
uint32_t last_up_address = 0;

std::string dotted(uint32_t address)
{
    char buf[INET_ADDRSTRLEN];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
             address & 0xFF);
    return buf;
}

int set_int(csl_entry *entry, int32_t value)
{
    entry->v.d.i32 = value;
    return 0;
}

// A new copy of at most max characters as the entry's text.
int set_text(csl_entry *entry, const char *text, size_t max)
{
    // The old value is cleared before the pointer is replaced. A null text therefore leaves a
    // cleared entry and still answers 0; a failed malloc leaves it cleared too, but answers -1.
    entry->v.ops->clear(&entry->v.d);
    if (!text)
        return 0;
    // strnlen stops at max, so a longer text is cut and one with no terminator within max is not
    // read past it.
    size_t n = strnlen(text, max);
    char *copy = static_cast<char *>(malloc(n + 1));
    if (!copy)
        return -1;
    memcpy(copy, text, n);
    copy[n] = '\0';
    entry->v.d.s_c.ptr = copy;
    entry->v.d.s_c.len = static_cast<uint32_t>(n);
    return 0;
}

int32_t system_admin_int(uint32_t tag, int32_t fallback)
{
    // A failing get counts as "use the default", so callers cannot tell an unset object from a
    // failed read. The fallback is returned explicitly because the get may have touched v.
    int32_t v = fallback;
    if (csl_integer_get(&system_location, tag, &v, GET_OP_ADMIN))
        return fallback;
    return v;
}

// A stored address: 0, or the get's failure, or -1 when none was ever set.
int stored_address(const location *loc, uint32_t tag, uint32_t *address)
{
    oid_value v = {};
    int r = csl_integer_get(loc, tag, &v.i32, GET_OP_ADMIN);
    if (r)
        return r;
    const oid_entry *leaf = oidtree_csl(tag);
    if (leaf && oid_value_eq_ns(leaf, &v))
        return -1;
    *address = v.u32;
    return 0;
}

// Row 1 of the syslog-server table.
location syslog_row_1(void)
{
    location loc = {};
    loc.table = TABLE_SYSLOG_SERVER;
    loc.nidx = 1;
    loc.idx[0] = 1;
    // The update comes last because it works on the table and index fields set above; changing
    // them afterwards would need another call.
    loc_s_update(&loc);
    return loc;
}

// The caller must make sure that the entry has a script. The script is started detached, so a set
// holding the tree lock does not wait for it, and its exit status is not seen here.
int run_script(const service_port *p, int32_t port)
{
    char text[16];
    snprintf(text, sizeof text, "%d", static_cast<int>(port));
    return spawn(SPAWN_DETACH, p->script, text, static_cast<char *>(nullptr));
}

int service_port_set(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    const service_port *p = service_port_of(entry->tag);
    SB_ASSERT(p);
    // A restore takes the port from the table and ignores the value in the entry.
    int32_t port = set_op == SET_OP_RESTORE_DEFAULT ? p->fallback : entry->v.d.i32;
    // The check is repeated on commit, and a restore is checked as well, since a default can be
    // taken: with ssh moved to 23, restoring the telnet port is refused.
    if (set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT || set_op == SET_OP_RESTORE_DEFAULT) {
        if (port_in_use(entry->tag, port, message))
            return CSL_REFUSED;
    }
    // The script gets the port as its argument and starts before csl_setting is called below, so
    // it must not rely on reading the new port from the store.
    if (p->script && !is_simulation() && (set_op == SET_OP_COMMIT || set_op == SET_OP_RESTORE_DEFAULT))
        run_script(p, port);
    return csl_setting(csl_ro_element(loc), loc, entry, set_op, message);
}

// The login database: the board's, or "utmp" in the working directory.
const char *login_database(void)
{
    return is_simulation() ? "utmp" : "/var/run/utmp";
}

// 1 when the database lists pid as a user's login session.
bool is_login_session(pid_t pid)
{
    int fd = open(login_database(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool found = false;
    struct utmp u;
    // Records are read one at a time until a match. End of file, a read error or a partial last
    // record ends the search with "not found", as does a database that cannot be opened, so the
    // caller then refuses the disconnect.
    while (!found && read(fd, &u, sizeof u) == static_cast<ssize_t>(sizeof u))
        found = u.ut_type == USER_PROCESS && u.ut_pid == pid;
    close(fd);
    return found;
}

// A strictly decimal pid above 1, not this process's own; 0 otherwise.
pid_t session_pid(const char *text)
{
    // Nine digits at most keep the value at or below 999999999, which fits a 32-bit pid, so
    // neither strtol nor the cast below can overflow.
    if (!text[0] || strlen(text) > 9)
        return 0;
    // Refusing every character but digits also refuses a sign. That matters because kill takes a
    // negative number as a process group, and this text is later handed to kill as it stands.
    for (const char *c = text; *c; c++)
        if (*c < '0' || *c > '9')
            return 0;
    long v = strtol(text, nullptr, 10);
    // 0 would address the caller's own process group and 1 is init; the daemon's own pid is
    // excluded so that a client cannot hang up the daemon itself.
    if (v <= 1 || v == getpid())
        return 0;
    return static_cast<pid_t>(v);
}

// The element location of a loader row's ifIndex.
location loader_location(uint32_t ifindex)
{
    location loc = {};
    // The ifIndex is chassis * 100000 + slot * 1000 + port. 102003 gives chassis 1, slot 2, port
    // 3; 102000 has port 0 and so names the slot; 100000 names the chassis.
    loc.idx[0] = ifindex / 100000;
    loc.idx[1] = ifindex / 1000 % 100;
    loc.idx[2] = ifindex % 1000;
    loc.table = loc.idx[2] ? TABLE_PORT : loc.idx[1] ? TABLE_SLOT : TABLE_CHASSIS;
    // Chassis 2 and above count as remote.
    loc.remote = loc.idx[0] >= 2;
    loc_s_update(&loc);
    return loc;
}

// Runs on commit of the interface state, with the tree lock held for writing. It works in two
// stages: any change of address is told to the slots, even when the interface is down; ntpd and
// the gratuitous ARP are handled only when the interface is up with an address other than the last
// one it was up with.
void ifconfig_state_changed(int32_t state)
{
    const char *ifname = mgmt_if_name();
    const bool up = state == IF_STATE_UP;
    uint32_t address = if_config_get_addr(ifname);
    const std::string now = dotted(address);
    sbmlog(LOG_DEBUG, nullptr, "%s: %s %s", "ifconfig_state_changed", now.c_str(), up ? "up" : "down");
    if (up && address == 0)
        sbmlog(LOG_ERR, nullptr, "%s is up, but has addr 0.0.0.0!", ifname);
    if (!up && address != 0)
        sbmlog(LOG_ERR, nullptr, "%s is down, but has addr %s!", ifname, now.c_str());
    if (address != last_address) {
        sbmlog(LOG_DEBUG, nullptr, "%s: ip changed %s->%s", "ifconfig_state_changed", dotted(last_address).c_str(),
               now.c_str());
        if (ro_tree)
            for (list_head *p = ro_tree->slot_list.next; p != &ro_tree->slot_list; p = p->next) {
                element *e = list_entry(p, element, type_link);
                const SlotOps *ops = to_slot(e)->slot_ops;
                // A slot type need not implement this callback, so both the table and the member
                // are tested. The callback gets a pointer to a local variable, valid only during
                // the call.
                if (ops && ops->ipAddressChanged)
                    ops->ipAddressChanged(e, &address);
            }
        last_address = address;
    }
    if (!up || address == last_up_address)
        return;
    sbmlog(LOG_DEBUG, nullptr, "%s: ip (up) changed %s->%s", "ifconfig_state_changed",
           dotted(last_up_address).c_str(), now.c_str());
    if (last_up_address != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: restarting ntp", "ifconfig_state_changed");
        spawn(SPAWN_DETACH, "killall", "-HUP", "ntpd", static_cast<char *>(nullptr));
    }
    // Stored before the ARP is tried, so a failed or suppressed ARP is not repeated at the next
    // state change with the same address.
    last_up_address = address;
    if (system_admin_int(TAG_GRATUITOUS_ARP, 0) == ENUM_ENABLED)
        sbmlog(LOG_DEBUG, nullptr, "Send GARP %s: %s", now.c_str(), garp(ifname) == 0 ? "Ok" : "Failed");
    else
        sbmlog(LOG_DEBUG, nullptr, "Suppressed GARP %s (garp disabled)", now.c_str());
}

// The get itself does not fail: when the interface query does, the entry holds the value passed as
// failed and the answer is still 0. The callers choose all ones for the address and 0 for the mask
// and the broadcast address.
int if_value(unsigned long request, uint32_t failed, csl_entry *entry)
{
    uint32_t v = 0;
    entry->v.d.u32 = if_config_get(mgmt_if_name(), request, &v) < 0 ? failed : v;
    return 0;
}

// linux.ini keeps other programs' settings: the port line is replaced in
// place through a new file, and a link planted there is never followed.
int write_snmp_port(const char *path, int32_t port)
{
    struct stat st;
    // A path that does not exist yet passes this test; the file is then built with the port line
    // alone.
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    std::string text;
    int in_fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    FILE *in = in_fd >= 0 ? fdopen(in_fd, "r") : nullptr;
    // fdopen takes over the descriptor only on success, so after a failure it has to be closed
    // here.
    if (!in && in_fd >= 0)
        close(in_fd);
    if (in) {
        char line[1024];
        // Lines of 1024 characters or more arrive in pieces and are joined again by the append.
        // Every line starting with the key is dropped, so duplicates collapse into the one line
        // added below, which ends up last in the file.
        while (fgets(line, sizeof line, in))
            if (strncmp(line, "SNMPAgent.UDPPort=", 18) != 0)
                text += line;
        fclose(in);
        // Without this, a last line lacking its newline would run together with the port line.
        if (!text.empty() && text.back() != '\n')
            text += '\n';
    }
    char add[48];
    snprintf(add, sizeof add, "SNMPAgent.UDPPort=%d\n", static_cast<int>(port));
    text += add;
    // A fresh name of our own: /tmp is everybody's.
    std::string tmp = std::string(path) + ".XXXXXX";
    // The temporary file lies in the same directory as the target, so the rename stays within one
    // file system and readers see either the old or the new file, not a half-written one.
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    // mkostemp creates the file with mode 0600; other programs read this one, so it is opened up
    // before the rename.
    bool ok = fchmod(fd, 0644) == 0;
    ok = ok && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first in the expression so that the descriptor is released even when an earlier
    // step failed. Its own error counts as a failed write.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        // unlink can change errno, and the caller logs it with %m.
        int err = errno;
        unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

}  // namespace

const char *linux_ini_path(void)
{
    return is_simulation() ? "linux.ini" : "/tmp/linux.ini";
}

void init_sys_shims(void)
{
    int32_t ports[3];
    {
        // The lock covers only the reads from the store. The ports are copied out so that the
        // scripts and the file write run after it is released.
        ro_tree_read_locked lock;
        snmp_port = system_admin_int(TAG_SNMP_PORT_ADMIN, 161);
        for (int i = 0; i < 3; i++)
            ports[i] = system_admin_int(service_ports[i].tag, service_ports[i].fallback);
    }
    if (!is_simulation())
        for (int i = 0; i < 3; i++)
            run_script(&service_ports[i], ports[i]);
    if (write_snmp_port(linux_ini_path(), snmp_port) < 0)
        sbmlog(LOG_ERR, nullptr, "Unable to set SNMP ports!: %m\n");
}

int port_in_use(uint32_t tag, int32_t port, sbuf *message)
{
    // Ports such as 0 or 65536 are refused without a message; the conflicts below each explain
    // themselves.
    if (port < 1 || port > PORT_MAX)
        return CSL_REFUSED;
    for (const service_port &p : service_ports) {
        // An object does not conflict with itself, so setting a port to its present value passes.
        if (p.tag == tag)
            continue;
        int32_t v = system_admin_int(p.tag, p.fallback);
        // The GUI server occupies two ports, so a new GUI port is compared with both: asking for
        // 79 is refused while the web server has 80.
        if (tag == TAG_GUI_PORT && (v == port || v == port + 1)) {
            sbprintf(message, "GuiServer requires (%d, %d). %d is already in use by %s.\n", static_cast<int>(port),
                     static_cast<int>(port + 1), static_cast<int>(v), get_enum_pname(p.tag));
            return CSL_REFUSED;
        }
        // The reverse case: with the GUI server at 5555, no other service may take 5555 or 5556.
        if (p.tag == TAG_GUI_PORT && (port == v || port == v + 1)) {
            sbprintf(message, "GuiServer is already using that port (GuiServer uses both %d and %d)\n",
                     static_cast<int>(v), static_cast<int>(v + 1));
            return CSL_REFUSED;
        }
        if (v == port) {
            sbprintf(message, "%s already using that port.\n", get_enum_pname(p.tag));
            return CSL_REFUSED;
        }
    }
    return 0;
}

// ---- set shims ----------------------------------------------------------------------------

int tqsTorvSysWebPortShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    return service_port_set(loc, entry, set_op, message);
}

int tqsTorvSysTelnetPortShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    return service_port_set(loc, entry, set_op, message);
}

int tqsTorvSysSshPortShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    return service_port_set(loc, entry, set_op, message);
}

int tqsTorvSysGuiServerPortShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    return service_port_set(loc, entry, set_op, message);
}

int tqsTorvSysTimeProtocolShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    if (set_op == SET_OP_RESTORE_DEFAULT)
        return csl_setting(csl_ro_element(loc), loc, entry, set_op, message);
    // This object works as a trigger: the enabled value asks for one time fetch. It is not stored,
    // since this path returns without calling csl_setting.
    if (entry->v.d.i32 != ENUM_ENABLED)
        return CSL_REFUSED;
    uint32_t server = 0;
    if (stored_address(&system_location, TAG_TIME_SERVER, &server) || server == 0) {
        sbprintf(message, "tqsTorvSysTimeServer is not set");
        return CSL_REFUSED;
    }
    // The other set operations stop after validation; the clock is touched on commit alone.
    if (set_op != SET_OP_COMMIT)
        return 0;
    const std::string host = dotted(server);
    sbmlog(LOG_DEBUG, nullptr, "rdate %s\n", host.c_str());
    // The host's rdate would set the host's clock: in simulation the
    // daemon's own client sets the clock seam alone.
    if (is_simulation())
        rdate(host.c_str());
    else
        spawn(SPAWN_WAIT, "rdate", host.c_str(), static_cast<char *>(nullptr));
    return 0;
}

int tqsUserSessionRowStatusShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    SB_ASSERT_TEXT(entry->tag == TAG_SESSION_ROW_STATUS, "ent->tag == CSL(tqsUserSessionRowStatus)");
    if (set_op == SET_OP_RESTORE_DEFAULT)
        return 0;
    if (entry->v.d.i32 != ROW_DESTROY) {
        sbprintf(message, "tqsSession: unknown enum %d", static_cast<int>(entry->v.d.i32));
        return CSL_REFUSED;
    }
    char text[LOC_TEXT_SIZE + 1];
    // The row's index is the pid as text. The precision bounds the copy, so the source need not be
    // terminated within LOC_TEXT_SIZE.
    snprintf(text, sizeof text, "%.*s", LOC_TEXT_SIZE, loc->text);
    pid_t pid = session_pid(text);
    // Checked for every operation, commit included, because the session may have ended since the
    // check and its pid may now belong to another process.
    if (!pid || !is_login_session(pid)) {
        sbprintf(message, "tqsSession: no login session has PID %s", text);
        return CSL_REFUSED;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    sbprintf(message, "Disconnecting PID %s", text);
    sbmlog(LOG_DEBUG, nullptr, "kill -HUP %s\n", text);
    if (is_simulation()) {
        std::string what = std::string("kill -HUP ") + text;
        sbmlog(LOG_DEBUG, nullptr, "Simulation: Ignoring %s\n", what.c_str());
        return 0;
    }
    spawn(SPAWN_DETACH, "kill", "-HUP", text, static_cast<char *>(nullptr));
    return 0;
}

int tqsTorvSysLoaderAckShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    if (set_op == SET_OP_RESTORE_DEFAULT)
        return 0;
    // The row is indexed by ifIndex, while the loader works with element locations, hence the
    // conversion.
    location at = loader_location(loc->idx[0]);
    if (entry->v.d.i32 != LOADER_REQUEST) {
        sbprintf(message, "tqsTorvSysLoaderAck: unknown enum %d", static_cast<int>(entry->v.d.i32));
        return CSL_REFUSED;
    }
    return loader_ack(&at, set_op, message);
}

int tqsTorvSysLoaderAbortShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    if (set_op == SET_OP_RESTORE_DEFAULT)
        return 0;
    location at = loader_location(loc->idx[0]);
    if (entry->v.d.i32 != LOADER_REQUEST) {
        sbprintf(message, "tqsTorvSysLoaderAbort: unknown enum %d", static_cast<int>(entry->v.d.i32));
        return CSL_REFUSED;
    }
    // Unlike the acknowledge, which passes the location on, the abort needs the element itself, so
    // a missing tree or an empty place is refused here.
    element *e = ro_tree ? GetElementAt(ro_tree, &at) : nullptr;
    if (!e) {
        // Said as the acknowledge says it.
        sbprintf(message, "No object at %s", at.text);
        return CSL_REFUSED;
    }
    return loader_abort(e, set_op, message);
}

int tqsTorvSysLogRemoteLevelShimSet(const location *, csl_entry *entry, int set_op, sbuf *message)
{
    // The legacy object has no storage of its own: its set and get shims both work on row 1 of the
    // syslog-server table, so the two views cannot drift apart.
    const location row = syslog_row_1();
    int r = csl_integer_set(&row, TAG_SYSLOG_SERVER_LEVEL, entry->v.d.i32, set_op, message);
    if (r)
        return r;
    return csl_integer_set(&row, TAG_SYSLOG_SERVER_STATUS, ROW_ACTIVE, set_op, message);
}

int tqsTorvSysLogRemoteServerShimSet(const location *, csl_entry *entry, int set_op, sbuf *message)
{
    // The row's address column holds the address as its numeric value, as
    // every stored address does.
    const location row = syslog_row_1();
    int r = csl_integer_set(&row, TAG_SYSLOG_SERVER_ADDRESS, entry->v.d.i32, set_op, message);
    // The status shim first reads the row's address and fails if it cannot. During a check the new
    // address is not stored yet, so the row is activated only on commit, after the address has
    // been set.
    if (r == 0 && set_op == SET_OP_COMMIT)
        r = csl_integer_set(&row, TAG_SYSLOG_SERVER_STATUS, ROW_ACTIVE, set_op, message);
    return r;
}

int tqsSyslogServerStatusShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    int32_t address = 0;
    // Only the success of the read matters here; the address itself is not examined. A failure
    // code is passed on unchanged.
    int r = csl_integer_get(loc, TAG_SYSLOG_SERVER_ADDRESS, &address, GET_OP_ADMIN);
    if (r)
        return r;
    return csl_setting(nullptr, loc, entry, set_op, message);
}

int tqsSyslogServerAddressShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    // Every 32-bit value has its dotted text: nothing to refuse here.
    return csl_setting(nullptr, loc, entry, set_op, message);
}

int tqsTorvSysIfconfigStateShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    // The reaction comes before the new state is handed to csl_setting, so it uses the entry's
    // value and not the stored one. Simulation skips it, leaving the host's interface and ntpd
    // alone.
    if (set_op == SET_OP_COMMIT && !is_simulation())
        ifconfig_state_changed(entry->v.d.i32);
    return csl_setting(nullptr, loc, entry, set_op, message);
}

// ---- get shims ----------------------------------------------------------------------------

int sysUpTimeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    entry->v.d.u32 = get_sys_uptime();
    return 0;
}

int tqsTorvSysFwDescrShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_text(entry, get_long_version(get_version_record()), FW_DESCR_MAX);
}

int tqsTorvSysFwVersShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_text(entry, get_short_version(), FW_VERS_MAX);
}

int tqsTorvSysNumRestartsShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, num_warm_restarts());
}

int tqsTorvSysErrUptimeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, SysErrUptimeGet());
}

int tqsTorvSysCurrentDateTimeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    struct timespec now;
    clock_time_of_day(&now);
    time_t t = now.tv_sec;
    // ctime_r needs 26 bytes: 24 characters, a newline and the terminator. The loop below strips
    // the newline; if the conversion fails, the client gets an empty text.
    char text[26] = "";
    if (!ctime_r(&t, text))
        text[0] = '\0';
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' '))
        text[--n] = '\0';
    return set_text(entry, text, sizeof text);
}

int tqsTorvSysLastSetFailureShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_text(entry, SysLastSetFailureGet(), LAST_FAILURE_MAX);
}

int tqsTorvSysProtoTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, PROTOCOL_TABLE_SIZE);
}

int tqsTorvSysTimeZoneTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, timezone_get_n_zones() - 1);
}

int tqsTorvSysLoaderTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    entry->v.d.u32 = loader_count();
    return 0;
}

int tqsTorvSysNVAreaTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, nv_area_count());
}

int tqsTorvSysRunBootpStateShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, 0);
}

int tqsTorvSysArpAgingTimeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, ARP_AGING_TIME);
}

int tqsTorvSysMaxTelnetSessionsShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, 0);
}

int tqsTorvSysMaxPingSessionsShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, -1);
}

int tqsTorvSysIpAddrOperShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return if_value(SIOCGIFADDR, UINT32_MAX, entry);
}

int tqsTorvSysNetMaskOperShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return if_value(SIOCGIFNETMASK, 0, entry);
}

int tqsTorvSysBcastAddrOperShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return if_value(SIOCGIFBRDADDR, 0, entry);
}

int tqsTorvSysDefaultGatewayOperShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    ip_interface ip;
    // The structure carries the interface name in and the gateway out. On failure the entry gets
    // all ones, as the address object does.
    snprintf(ip.text, sizeof ip.text, "%s", mgmt_if_name());
    entry->v.d.u32 = if_config_get_gateway(&ip) < 0 ? UINT32_MAX : ip.gateway;
    return 0;
}

int tqsTorvSysTrapTblMaxSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, -1);
}

int tqsTorvSysSnmpPortOperShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    // The port read at start, not the stored one: a later change of the admin object does not show
    // here until init_sys_shims runs again.
    return set_int(entry, snmp_port);
}

int tqsTorvTftpMaxSessionNumShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, TFTP_MAX_SESSIONS);
}

int tqsTorvChassisCountShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    // Answers 0 while there is no tree.
    return set_int(entry, ro_tree ? how_many_of(ro_tree, ELEMENT_CHASSIS) : 0);
}

int tqsNtpServerTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, ntpserver_count());
}

int tqsRemoteAAAServerTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, remote_aaa_server_count());
}

int tqsTorvSysRunningLogMessageTotalShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, getRunningLogSize());
}

int tqsTorvSysNvramLogMessageTotalShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, getNvramLogSize());
}

int tqsTorvSysAuditLogTotalShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, -1);
}

int tqsTorvSysLogRemoteServerShimGet(const location *, csl_entry *entry, int get_op, sbuf *)
{
    const location row = syslog_row_1();
    return csl_integer_get(&row, TAG_SYSLOG_SERVER_ADDRESS, &entry->v.d.i32, get_op);
}

int tqsTorvSysLogRemoteLevelShimGet(const location *, csl_entry *entry, int get_op, sbuf *)
{
    const location row = syslog_row_1();
    return csl_integer_get(&row, TAG_SYSLOG_SERVER_LEVEL, &entry->v.d.i32, get_op);
}

int tqsTorvSysApiServerPortShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, API_SERVER_PORT);
}

int tqsTorvSysEngineIDShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    // A buffer the entry already has is reused; otherwise one is allocated with the leaf's size
    // and stays with the entry.
    if (!entry->v.d.os) {
        const oid_entry *leaf = oidtree_csl(entry->tag);
        entry->v.d.os = MIB_Array_malloc(leaf ? leaf->size : ENGINE_ID_SIZE);
        if (!entry->v.d.os)
            return -1;
    }
    MIB_OctetString *os = entry->v.d.os;
    uint8_t mac[6];
    // The capacity is tested before any byte is written, as a reused buffer or the leaf's size
    // could be below 11.
    if (os->max_len < ENGINE_ID_SIZE || eth_get_mac_address("eth0", mac) < 0)
        return -1;
    // In network order the first four bytes become 80 00 7E D9; byte 4 is the format and bytes 5
    // to 10 are the MAC. The length is set last, once all eleven bytes are in place.
    put_be32(os->data, ENTERPRISE_NUMBER | 0x80000000u);
    os->data[4] = ENGINE_ID_MAC_FORMAT;
    memcpy(os->data + 5, mac, sizeof mac);
    os->cur_len = ENGINE_ID_SIZE;
    return 0;
}

int tqsTorvSysDhcpServerIdShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message)
{
    return csl_get_generic(loc, entry, get_op, message);
}

int tqsTorvSysDhcpLeaseTimeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message)
{
    return csl_get_generic(loc, entry, get_op, message);
}

int tqsTorvSysVlanIDOperShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return set_int(entry, if_config_get_vid());
}
