// The NTP and remote-AAA server lists and the host files the NTP daemon and
// the PAM modules read.  Both lists only grow: a deleted NTP row is freed for
// reuse, a deleted remote-AAA row keeps its place with status invalid.
#include "sbtd/csl/host_servers.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/misc.h"
#include "libhearth/netif.h"
#include "sbtd/csl/hook_input.h"
#include "sbtd/csl/sys_hooks.h"

#include <grp.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t TABLE_NTP_SERVER = 37;
constexpr uint32_t TABLE_REMOTE_AAA_SERVER = 38;

constexpr uint32_t TAG_AAA_SERVER_ADDR = 806;
constexpr uint32_t TAG_AAA_SERVER_PORT = 807;
constexpr uint32_t TAG_AAA_SERVER_SECRET = 808;
constexpr uint32_t TAG_AAA_SERVER_TIMEOUT = 809;
constexpr uint32_t TAG_AAA_SERVER_RETRIES = 810;
constexpr uint32_t TAG_AAA_SERVER_SERVICE = 811;
constexpr uint32_t TAG_AAA_SERVER_PROTOCOL = 812;
constexpr uint32_t TAG_AAA_SERVER_SUPER = 813;
constexpr uint32_t TAG_AAA_SERVER_NORMAL = 814;
constexpr uint32_t TAG_AAA_SERVER_VIEW = 815;

constexpr int32_t NTP_SWITCH_ENABLED = 3;   // tqsNtpEnable "yes"
constexpr int32_t AAA_SWITCH_ENABLED = 3;   // tqsRemoteAAAAuthen, ...Acct "enabled"
constexpr int32_t NTP_FIRST_ROWS = 2;
constexpr uint32_t RADIUS_DEFAULT_PORT = 1812;
constexpr uint32_t TACACS_DEFAULT_PORT = 49;

constexpr const char *HOST_DIR = "/etc";
constexpr const char *SIM_DIR = ".";
constexpr const char *NTP_FILE = "ntp.conf";
constexpr const char *RADIUS_FILE = "radius.server";
constexpr const char *TACACS_FILE = "tacacs.server";
constexpr const char *HOST_FILE_GROUP = "config";
constexpr const char *NTPDATE_KICK = "/etc/config/ntpdate-kick";
constexpr const char *UPDATE_INITTAB = "/etc/config/update-inittab";
constexpr const char *UPDATE_NTPD = "/etc/config/update-ntpd";
constexpr const char *UPDATE_PAM = "/etc/config/update-pam";
constexpr const char *LOOPBACK_SECRET_ENV = "SBTD_AAA_LOOPBACK_SECRET";
constexpr const char *LOOPBACK_SECRET_DEFAULT = "plover";

const char *const ntp_fixed_lines[] = {
    "# DO NOT EDIT BY HAND",
    "driftfile /config/ntp.drift",
    "keys /config/ntp.keys",
    "trustedkey 1",
    "requestkey 1",
    "restrict default kod notrap nomodify nopeer noquery",
    "restrict 127.0.0.1",
    "#server\tXXX.XXX.XXX.XXX\t# Index",
};

std::vector<NtpServerRow> ntp_server_table;
int ntp_enabled = 0;
std::vector<RemoteAAAServerRow> remote_server_table;
int aaa_protocol = AAA_PROTOCOL_RADIUS;
std::string loopback_secret;
bool loopback_secret_set = false;

const char *host_dir(void)
{
    return is_simulation() ? SIM_DIR : HOST_DIR;
}

void host_servers_append(std::string &text, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Appends one formatted line; a line that cannot be formatted stops the daemon.
void host_servers_append(std::string &text, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *line = nullptr;
    int n = vasprintf(&line, fmt, ap);
    va_end(ap);
    SB_ASSERT_TEXT(n >= 0, "host file line");
    text.append(line, static_cast<size_t>(n));
    free(line);
}

// Writes `body` as `dir/name` through a temporary file and a rename; a
// secret-holding file is made 0600 and, on the card, given the group that
// runs the host scripts.
int host_file_write(const char *func, const char *name, const std::string &body, bool secret)
{
    const char *dir = host_dir();
    std::string tmp = std::string(dir) + "/" + name + ".XXXXXX";
    std::string path = std::string(dir) + "/" + name;
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        sbmlog(LOG_ERR, nullptr, "%s failed to create '%s' (%s)\n", func, tmp.c_str(), strerror(errno));
        return -1;
    }
    FILE *f = fdopen(fd, "w");
    if (!f) {
        sbmlog(LOG_ERR, nullptr, "%s: can't fdopen temp file '%s' (%s)\n", func, tmp.c_str(), strerror(errno));
        close(fd);
        unlink(tmp.c_str());
        return -1;
    }
    if (secret) {
        const char *what = nullptr;
        if (fchmod(fd, 0600) != 0)
            what = "%s: can't change perm on temp file '%s' (%s)\n";
        else if (!is_simulation()) {
            const group *g = getgrnam(HOST_FILE_GROUP);
            if (g && fchown(fd, static_cast<uid_t>(-1), g->gr_gid) != 0)
                what = "%s: can't change group on temp file '%s' (%s)\n";
        }
        if (what) {
            sbmlog(LOG_ERR, nullptr, what, "setup_perms", tmp.c_str(), strerror(errno));
            fclose(f);
            unlink(tmp.c_str());
            return -1;
        }
    }
    bool written = fwrite(body.data(), 1, body.size(), f) == body.size();
    if (fclose(f) != 0 || !written) {
        sbmlog(LOG_ERR, nullptr, "%s failed to create '%s' (%s)\n", func, tmp.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return -1;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: can't rename '%s'->'%s' (%s)\n", func, tmp.c_str(), path.c_str(),
               strerror(errno));
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

NtpServerRow ntp_default_row(void)
{
    NtpServerRow row;
    init_row(TABLE_NTP_SERVER, &row, 0);
    return row;
}

RemoteAAAServerRow aaa_default_row(uint32_t index)
{
    RemoteAAAServerRow row;
    memset(&row, 0, sizeof row);
    init_row(TABLE_REMOTE_AAA_SERVER, &row, 0);
    row.index = index;
    // A port the client left unset is the protocol's own, which differs
    // between RADIUS and TACACS+; the file writer fills it in.
    row.port = 0;
    return row;
}

bool ntp_row_is_free(const NtpServerRow &row)
{
    return row.address == 0 && row.status != NTP_STATUS_ACTIVE;
}

void ntp_server_add(uint32_t address)
{
    if (ntp_server_table.empty())
        ntp_server_table.assign(NTP_FIRST_ROWS, ntp_default_row());
    NtpServerRow *use = nullptr;
    NtpServerRow *free_row = nullptr;
    for (NtpServerRow &row : ntp_server_table) {
        if (row.address == address) {
            use = &row;
            break;
        }
        if (!free_row && ntp_row_is_free(row))
            free_row = &row;
    }
    if (!use)
        use = free_row;
    if (!use) {
        size_t used = ntp_server_table.size();
        ntp_server_table.resize(used * 2, ntp_default_row());
        use = &ntp_server_table[used];
    }
    use->address = address;
    use->status = NTP_STATUS_ACTIVE;
}

void ntp_server_del(uint32_t address)
{
    for (NtpServerRow &row : ntp_server_table)
        if (row.address == address) {
            row = ntp_default_row();
            row.address = 0;
            row.status = NTP_STATUS_INVALID;
        }
}

// The stored value of a column of the row, or none.
const csl_entry *aaa_column(csl_array *ary, uint32_t tag)
{
    return ary ? csl_array_find(ary, tag) : nullptr;
}

void aaa_copy_text(char *dst, size_t size, const csl_entry *ent)
{
    if (!ent || !ent->v.d.s_c.ptr)
        return;
    size_t n = strnlen(ent->v.d.s_c.ptr, ent->v.d.s_c.len);
    if (n > size - 1)
        n = size - 1;
    memcpy(dst, ent->v.d.s_c.ptr, n);
    dst[n] = '\0';
}

// The row of the stored array; -1 with the reason in the message for texts
// that would break the file's lines.
int aaa_build_row(uint32_t index, csl_array *ary, RemoteAAAServerRow *row, const char *where, sbuf *message)
{
    *row = aaa_default_row(index);
    struct word_column {
        uint32_t tag;
        uint32_t *field;
    };
    const word_column words[] = {
        {TAG_AAA_SERVER_ADDR, &row->address},
        {TAG_AAA_SERVER_PORT, &row->port},
        {TAG_AAA_SERVER_TIMEOUT, &row->timeout},
        {TAG_AAA_SERVER_RETRIES, &row->retries},
        {TAG_AAA_SERVER_SUPER, reinterpret_cast<uint32_t *>(&row->super)},
        {TAG_AAA_SERVER_NORMAL, reinterpret_cast<uint32_t *>(&row->normal)},
        {TAG_AAA_SERVER_VIEW, reinterpret_cast<uint32_t *>(&row->view)},
    };
    for (const word_column &c : words)
        if (const csl_entry *ent = aaa_column(ary, c.tag))
            *c.field = ent->v.d.u32;
    aaa_copy_text(row->secret, sizeof row->secret, aaa_column(ary, TAG_AAA_SERVER_SECRET));
    aaa_copy_text(row->service, sizeof row->service, aaa_column(ary, TAG_AAA_SERVER_SERVICE));
    aaa_copy_text(row->protocol, sizeof row->protocol, aaa_column(ary, TAG_AAA_SERVER_PROTOCOL));
    // A secret byte of 0x80 or above scrambles to a zero, a tab or a line
    // end; a control character in a text adds fields or lines to the file.
    if (!hook_aaa_secret_ok(row->secret)) {
        sbmlog(LOG_ERR, message, "%s: the secret may hold only ASCII characters\n", where);
        return -1;
    }
    if (!hook_aaa_text_ok(row->service) || !hook_aaa_text_ok(row->protocol)) {
        sbmlog(LOG_ERR, message, "%s: service and protocol may not hold control characters\n", where);
        return -1;
    }
    return 0;
}

int aaa_server_status(const location *loc, const csl_entry *entry, csl_array *ary, sbuf *message)
{
    uint32_t index = loc->idx[0];
    if (index < 1 || index > AAA_INDEX_MAX) {
        sbmlog(LOG_ERR, message, "%s: remote AAA server index %u is not within 1-%u\n", loc->text, index,
               AAA_INDEX_MAX);
        return -1;
    }
    if (entry->v.d.u32 == AAA_STATUS_INVALID) {
        if (index <= remote_server_table.size()) {
            RemoteAAAServerRow &row = remote_server_table[index - 1];
            row = aaa_default_row(index);
            row.status = AAA_STATUS_INVALID;
        }
    } else {
        SB_ASSERT_TEXT(entry->v.d.u32 == AAA_STATUS_ACTIVE, "ent->v.d.i==ENUM_tqsRemoteAAAServerStatus_active");
        RemoteAAAServerRow row;
        if (aaa_build_row(index, ary, &row, loc->text, message) != 0)
            return -1;
        while (remote_server_table.size() < index)
            remote_server_table.push_back(aaa_default_row(static_cast<uint32_t>(remote_server_table.size() + 1)));
        row.status = AAA_STATUS_ACTIVE;
        remote_server_table[index - 1] = row;
    }
    return dump_remote_config(aaa_protocol);
}

int aaa_pam(const char *which, int protocol, bool on)
{
    return host_run(SPAWN_WAIT, UPDATE_PAM, {which, aaa_protocol_name(protocol), on ? "on" : "off"});
}

int aaa_switch(const location *loc, uint32_t tag)
{
    int32_t value = 0;
    csl_integer_get(loc, tag, &value, GET_OP_ADMIN);
    return value == AAA_SWITCH_ENABLED;
}

int aaa_protocol_set(const location *loc, int protocol)
{
    if (protocol == aaa_protocol)
        return 0;
    aaa_protocol = protocol;
    if (protocol != AAA_PROTOCOL_TACACS_ASCII && protocol != AAA_PROTOCOL_TACACS_PAP) {
        aaa_pam("auth", AAA_PROTOCOL_TACACS_ASCII, false);
        aaa_pam("acct", AAA_PROTOCOL_TACACS_ASCII, false);
    }
    if (protocol != AAA_PROTOCOL_RADIUS) {
        aaa_pam("auth", AAA_PROTOCOL_RADIUS, false);
        aaa_pam("acct", AAA_PROTOCOL_RADIUS, false);
    }
    dump_remote_config(protocol);
    aaa_pam("auth", protocol, aaa_switch(loc, TAG_AAA_AUTHEN));
    aaa_pam("acct", protocol, aaa_switch(loc, TAG_AAA_ACCT));
    return 0;
}

}  // namespace

int32_t ntpserver_count(void)
{
    return static_cast<int32_t>(ntp_server_table.size());
}

const NtpServerRow *ntpserver_get_row(int32_t i)
{
    if (i < 0 || i >= ntpserver_count())
        return nullptr;
    return &ntp_server_table[static_cast<size_t>(i)];
}

int32_t remote_aaa_server_count(void)
{
    return static_cast<int32_t>(remote_server_table.size());
}

const RemoteAAAServerRow *remote_aaa_server_get_row(int32_t i)
{
    if (i < 0 || i >= remote_aaa_server_count())
        return nullptr;
    return &remote_server_table[static_cast<size_t>(i)];
}

const char *aaa_protocol_name(int protocol)
{
    switch (protocol) {
    case AAA_PROTOCOL_RADIUS:
        return "radius";
    case AAA_PROTOCOL_TACACS_ASCII:
    case AAA_PROTOCOL_TACACS_PAP:
        return "tacplus";
    }
    failure("BUG", __FILE__, __LINE__, "aaa_protocol_name");
}

const char *remote_aaa_loopback_secret(void)
{
    if (!loopback_secret_set) {
        const char *env = getenv(LOOPBACK_SECRET_ENV);
        remote_aaa_set_loopback_secret(env && *env ? env : nullptr);
    }
    return loopback_secret.c_str();
}

void remote_aaa_set_loopback_secret(const char *secret)
{
    loopback_secret = secret ? secret : LOOPBACK_SECRET_DEFAULT;
    loopback_secret_set = true;
}

void host_servers_reset(void)
{
    ntp_server_table.clear();
    ntp_enabled = 0;
    remote_server_table.clear();
    aaa_protocol = AAA_PROTOCOL_RADIUS;
}

int dump_ntp_config(int enabled)
{
    std::string body;
    for (const char *line : ntp_fixed_lines)
        host_servers_append(body, "%s\n", line);
    if (enabled) {
        char addr[IP_DOTTED_SIZE];
        for (size_t i = 0; i < ntp_server_table.size(); i++) {
            const NtpServerRow &row = ntp_server_table[i];
            host_servers_append(body, "%sserver\t%15s\t# %d\n", row.status == NTP_STATUS_ACTIVE ? "" : "#",
                                dotted(row.address, addr), static_cast<int>(i));
        }
    }
    return host_file_write("dump_ntp_config", NTP_FILE, body, false);
}

int dump_remote_config(int protocol)
{
    const char *name = nullptr;
    const char *title = nullptr;
    switch (protocol) {
    case AAA_PROTOCOL_RADIUS:
        name = RADIUS_FILE;
        title = "RADIUS";
        break;
    case AAA_PROTOCOL_TACACS_ASCII:
        name = TACACS_FILE;
        title = "TACACS+ ASCII";
        break;
    case AAA_PROTOCOL_TACACS_PAP:
        name = TACACS_FILE;
        title = "TACACS+ PAP";
        break;
    default:
        return -1;
    }
    const bool radius = protocol == AAA_PROTOCOL_RADIUS;
    std::string body;
    host_servers_append(body, "#PAM-1.0 -- %s configuration\n", title);
    host_servers_append(body, "%s\n", "# DO NOT EDIT BY HAND");
    host_servers_append(body, "%s\t# idx\n",
                        radius ? "# ipaddr[:port]\tsecret\ttimeout\tretries"
                               : "# ipaddr[:port]\tsecret\ttimeout\tretries\tservice\tprotocol\tsuper\tnormal\tview");
    int lines = 0;
    char addr[IP_DOTTED_SIZE];
    for (const RemoteAAAServerRow &row : remote_server_table) {
        int n = ++lines;
        char *secret = scramble(row.secret);
        SB_ASSERT(secret);
        const char *prefix = row.status == AAA_STATUS_ACTIVE ? "" : "#";
        if (radius)
            host_servers_append(body, "%s%s:%d\t%s\t%d\t%d\t# %d\n", prefix, dotted(row.address, addr),
                                static_cast<int>(row.port ? row.port : RADIUS_DEFAULT_PORT), secret,
                                static_cast<int>(row.timeout), static_cast<int>(row.retries), n);
        else
            host_servers_append(body, "%s%s:%d\t%s\t%d\t%d\t%s\t%s\t%d\t%d\t%d\t# %d\n", prefix,
                                dotted(row.address, addr),
                                static_cast<int>(row.port ? row.port : TACACS_DEFAULT_PORT), secret,
                                static_cast<int>(row.timeout), static_cast<int>(row.retries), row.service,
                                row.protocol, static_cast<int>(row.super), static_cast<int>(row.normal),
                                static_cast<int>(row.view), n);
        explicit_bzero(secret, strlen(secret));
        free(secret);
    }
    if (lines == 0)
        host_servers_append(body, "127.0.0.1\t%s\t0\t0\t# lo\n", remote_aaa_loopback_secret());
    int r = host_file_write("dump_remote_config", name, body, true);
    explicit_bzero(body.data(), body.size());
    return r;
}

int sys_ntp_client_hook(const location *loc, const csl_entry *entry, const char *, csl_array *, sbuf *)
{
    if (entry->tag == TAG_NTP_ENABLE) {
        ntp_enabled = entry->v.d.i32 == NTP_SWITCH_ENABLED;
        sbmlog(LOG_DEBUG, nullptr, "NTP %sable\n", ntp_enabled ? "en" : "dis");
        dump_ntp_config(ntp_enabled);
        if (ntp_enabled)
            host_run(SPAWN_DETACH, NTPDATE_KICK, {});
        host_run(SPAWN_WAIT, UPDATE_INITTAB, {"ntpd", ntp_enabled ? "on" : "off"});
        return 0;
    }
    if (entry->tag != TAG_NTP_SERVER_STATUS)
        return -1;
    uint32_t address = loc->idx[0];
    char addr[IP_DOTTED_SIZE];
    dotted(address, addr);
    const bool add = entry->v.d.u32 == NTP_STATUS_ACTIVE;
    sbmlog(LOG_DEBUG, nullptr, "NTP server %s %s\n", add ? "add" : "del", addr);
    if (entry->v.d.u32 == NTP_STATUS_INVALID)
        ntp_server_del(address);
    else
        ntp_server_add(address);
    if (ntp_enabled && !is_simulation())
        host_run(SPAWN_WAIT, UPDATE_NTPD, {add ? "add" : "del", addr});
    dump_ntp_config(ntp_enabled);
    return 0;
}

int sys_remote_aaa_client_hook(const location *loc, const csl_entry *entry, const char *, csl_array *ary,
                               sbuf *message)
{
    switch (entry->tag) {
    case TAG_AAA_AUTHEN:
        return aaa_pam("auth", aaa_protocol, entry->v.d.i32 == AAA_SWITCH_ENABLED);
    case TAG_AAA_ACCT:
        return aaa_pam("acct", aaa_protocol, entry->v.d.i32 == AAA_SWITCH_ENABLED);
    case TAG_AAA_PROTOCOL:
        return aaa_protocol_set(loc, entry->v.d.i32);
    case TAG_AAA_SERVER_STATUS:
        return aaa_server_status(loc, entry, ary, message);
    }
    return 0;
}
