// The remote syslog servers.  The events thread sets the slots while the
// main thread sends through them: a slot is copied under a lock, so an
// address and a port are never torn apart.
#include "tools/logrelayd/servers.h"

#include "libtoolrpc/toolrpc.h"
#include "libhearth/hearth.h"
#include "libwirecall/client.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t TAG_STATUS = 1108;
constexpr uint32_t TAG_ADDRESS = 1110;
constexpr uint32_t TAG_PORT = 1111;
constexpr uint32_t TAG_LEVEL = 1112;
constexpr uint32_t STATUS_ACTIVE = 2;
constexpr uint32_t STATUS_MAX = 2;
constexpr uint32_t LEVEL_MIN = 1, LEVEL_MAX = 9;
constexpr uint32_t PORT_MAX = 65535;
// Levels 1 to 9 become thresholds -1 to 7. Level 1 admits no severity, since severities run from 0
// to 7, and level 9 admits them all; level 5 gives 3, which passes severity 3 and stops 4.
constexpr int32_t LEVEL_TO_THRESHOLD = 2;
constexpr int32_t SEVERITY_MASK = 0x7;
// Room for "<", a 32-bit number of up to 11 characters, ">" and the terminator: 14 bytes at the
// longest, so the prefix is not cut short.
constexpr size_t PREFIX_MAX = 20;
constexpr const char MODULE[] = "xmlSyslogdClient";
constexpr const char WALK_MODULE[] = "csl-database";

// Guards slots only; the send_failing flags are atomic and are used without it.
std::mutex slots_mu;
syslog_server slots[SYSLOG_SERVERS];
// A failing slot logs once per run of failures: the line comes back as an
// event that would fail again.
std::atomic<bool> send_failing[SYSLOG_SERVERS];

// Threshold -1 keeps a default slot silent whatever status init_row gives it. The index has to be
// set even here, because sending derives the slot's send_failing entry from it.
void servers_default(syslog_server *slot, uint32_t index)
{
    memset(slot, 0, sizeof *slot);
    init_row(TABLE_SYSLOG_SERVER, &slot->row, 0);
    slot->row.index = index;
    slot->threshold = -1;
}

// Takes the address in host order, highest byte first: 0xC0A80001 becomes 192.168.0.1. The longest
// result needs 16 bytes with its terminator.
const char *servers_dotted(uint32_t address, char *buf, size_t size)
{
    snprintf(buf, size, "%u.%u.%u.%u", (address >> 24) & 0xff, (address >> 16) & 0xff, (address >> 8) & 0xff,
             address & 0xff);
    return buf;
}

}  // namespace

// Called by foreach_csl_tag once per well-formed pair, with the row as arg. A value that does not
// parse or is out of range leaves its field as it was, so one bad tag costs neither the row nor
// its other fields.
void syslog_server_set_tag(int32_t tag, const char *text, void *arg)
{
    auto *row = static_cast<syslog_server_row *>(arg);
    uint32_t v = 0;
    bool ok = buf_to_long(text, &v, 0) == 0;
    switch (static_cast<uint32_t>(tag)) {
    case TAG_STATUS:
        if (ok && v >= 1 && v <= STATUS_MAX)
            row->status = v;
        break;
    case TAG_ADDRESS:
        if (ok)
            row->address = v;
        break;
    case TAG_PORT:
        if (ok && v >= 1 && v <= PORT_MAX)
            row->port = v;
        break;
    case TAG_LEVEL:
        if (ok && v >= LEVEL_MIN && v <= LEVEL_MAX)
            row->level = v;
        break;
    default:
        sbmlog(3, nullptr, "WARNING: tag %d ignored for SyslogServer_row!\n", static_cast<int>(tag));
        break;
    }
}

void set_syslog_server(xmlrpc_env *env, const location *loc, xmlrpc_value *entry, void *arg)
{
    (void)arg;
    int32_t index = static_cast<int32_t>(loc->idx[0]);
    // The index counts from 1 and later subscripts two arrays, so it is checked before anything is
    // built.
    if (index < 1 || index > SYSLOG_SERVERS) {
        sbmlog(3, nullptr, "Confused. Index %d out of bounds!\n", static_cast<int>(index));
        return;
    }
    // The new state is built in a local copy, which keeps parsing and logging outside the lock; a
    // reader gets either the old slot or the finished new one.
    syslog_server slot;
    servers_default(&slot, static_cast<uint32_t>(index));
    if (entry) {
        const char *type = nullptr, *name = nullptr;
        int32_t count = 0;
        xmlrpc_value *list = nullptr;
        xmlrpc_parse_value(env, entry, "(ssiA)", &type, &name, &count, &list);
        rpc_fault_check(env, MODULE, __func__, __LINE__);
        foreach_csl_tag(env, list, syslog_server_set_tag, &slot.row);
    }
    if (slot.row.status == table_delete_value(TAG_STATUS)) {
        sbmlog(4, nullptr, "removed syslog server #%d\n", static_cast<int>(index));
        // Wipes whatever the entry's tags had set, address included, and brings the threshold back
        // to -1.
        servers_default(&slot, static_cast<uint32_t>(index));
    } else {
        slot.threshold = static_cast<int32_t>(slot.row.level) - LEVEL_TO_THRESHOLD;
        slot.sa_len = sizeof slot.sa;
        slot.sa.sin_family = AF_INET;
        // The row holds port and address in host order, the socket address in network order.
        slot.sa.sin_port = htons(static_cast<uint16_t>(slot.row.port));
        slot.sa.sin_addr.s_addr = htonl(slot.row.address);
        char dotted[16];
        sbmlog(4, nullptr, "added syslog server %s:%d @ %s level\n",
               servers_dotted(slot.row.address, dotted, sizeof dotted), static_cast<int>(slot.row.port),
               convert_enum(TAG_LEVEL, slot.row.level, 0));
    }
    std::lock_guard<std::mutex> lock(slots_mu);
    slots[index - 1] = slot;
    // A changed server starts a new run, so its first failure is logged even if the previous one
    // was already failing.
    send_failing[index - 1] = false;
}

void syslog_servers_init(xmlrpc_env *env)
{
    {
        // The lock must be released before the walk below: set_syslog_server takes the same
        // non-recursive mutex. Defaults come first so that slots without a row in the table still
        // have a valid index and threshold.
        std::lock_guard<std::mutex> lock(slots_mu);
        for (int i = 0; i < SYSLOG_SERVERS; i++)
            servers_default(&slots[i], static_cast<uint32_t>(i + 1));
    }
    foreach_csl_object(env, TABLE_SYSLOG_SERVER, set_syslog_server, nullptr);
}

syslog_server syslog_server_get(int n)
{
    SB_ASSERT(n >= 1 && n <= SYSLOG_SERVERS);
    std::lock_guard<std::mutex> lock(slots_mu);
    return slots[n - 1];
}

// Gives -1 when no server is active, which is below every severity.
int32_t syslog_servers_threshold(void)
{
    int32_t max = -1;
    std::lock_guard<std::mutex> lock(slots_mu);
    for (const auto &s : slots)
        if (s.row.status == STATUS_ACTIVE && s.threshold > max)
            max = s.threshold;
    return max;
}

// Lower numbers are more urgent: priority 13 has severity 5 and reaches servers whose threshold is
// 5 or more, that is level 7 and up. Each slot is copied before sending, so a slow send does not
// hold the lock, and a failed one does not stop the remaining servers.
void syslog_servers_route(const event_record *ev)
{
    int32_t severity = ev->priority & SEVERITY_MASK;
    for (int n = 1; n <= SYSLOG_SERVERS; n++) {
        syslog_server slot = syslog_server_get(n);
        if (slot.row.status == STATUS_ACTIVE && slot.threshold >= severity)
            logrelayd_remotelog_message(&slot, ev);
    }
}

int logrelayd_remotelog_message(const syslog_server *slot, const event_record *ev)
{
    int fd = socket(slot->sa.sin_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fputs("cannot create socket\n", stderr);  // this datagram only
        return -1;
    }
    char text[RUNNING_LOG_ROW_SIZE];
    syslog_fmt_event(ev, text, sizeof text);
    char dgram[PREFIX_MAX + RUNNING_LOG_ROW_SIZE];
    int n = snprintf(dgram, PREFIX_MAX, "<%d>", static_cast<int>(ev->priority));
    size_t len = static_cast<size_t>(n) + strlen(text);
    // The terminator is not sent. Priority 13 with the text "abc" gives n = 4 and a datagram of 7
    // bytes, "<13>abc".
    memcpy(dgram + n, text, strlen(text));
    ssize_t sent;
    do {
        sent = sendto(fd, dgram, len, 0, reinterpret_cast<const sockaddr *>(&slot->sa), slot->sa_len);
    } while (sent < 0 && errno == EINTR);
    close(fd);
    int i = static_cast<int>(slot->row.index) - 1;
    if (sent < 0) {
        // The flag is raised before the line is logged, so when that line is itself routed here
        // and fails, it finds the flag set and stays quiet.
        if (!send_failing[i].exchange(true)) {
            char dotted[16];
            sbmlog(3, nullptr, "cannot log to remote host %s:%d",
                   servers_dotted(slot->row.address, dotted, sizeof dotted), static_cast<int>(slot->row.port));
        }
        return -1;
    }
    send_failing[i] = false;
    return 0;
}

// Fetches the table's rows over RPC and hands each location and entry to fn. The rows are released
// after the last call, and the walk ends at the first row that is not a pair.
void foreach_csl_object(xmlrpc_env *env, uint32_t table, csl_object_fn fn, void *arg)
{
    xmlrpc_value *params = xmlrpc_build_value(env, "(i)", static_cast<int>(table));
    rpc_fault_check(env, WALK_MODULE, __func__, __LINE__);
    xmlrpc_value *rows = xmlrpc_client_call_params(env, HOST, "system.getCslList", params);
    xmlrpc_DECREF(params);
    rpc_fault_check(env, WALK_MODULE, __func__, __LINE__);
    int n = xmlrpc_array_size(env, rows);
    rpc_fault_check(env, WALK_MODULE, __func__, __LINE__);
    for (int i = 0; i < n; i++) {
        xmlrpc_value *row = xmlrpc_array_get_item(env, rows, i);
        rpc_fault_check(env, WALK_MODULE, __func__, __LINE__);
        if (xmlrpc_value_type(row) != XMLRPC_TYPE_ARRAY || xmlrpc_array_size(env, row) != 2)
            break;
        location loc;
        xmlrpc_parse_loc(env, xmlrpc_array_get_item(env, row, 0), &loc);
        rpc_fault_check(env, WALK_MODULE, __func__, __LINE__);
        fn(env, &loc, xmlrpc_array_get_item(env, row, 1), arg);
    }
    xmlrpc_DECREF(rows);
}

// Unlike the walk over objects, a malformed item is reported with its zero-based position and
// skipped, and the pairs after it still reach fn.
void foreach_csl_tag(xmlrpc_env *env, xmlrpc_value *list, csl_tag_fn fn, void *arg)
{
    int n = xmlrpc_array_size(env, list);
    rpc_fault_check(env, WALK_MODULE, __func__, __LINE__);
    for (int i = 0; i < n; i++) {
        xmlrpc_value *item = xmlrpc_array_get_item(env, list, i);
        rpc_fault_check(env, WALK_MODULE, __func__, __LINE__);
        // An item that is not an array counts as size 0, so its size is not asked for and it fails
        // the test below.
        int size = xmlrpc_value_type(item) == XMLRPC_TYPE_ARRAY ? xmlrpc_array_size(env, item) : 0;
        if (size != 2) {
            printf("%s:%d: bad rowsize %d\n", "foreach_csl_tag", i, size);
            continue;
        }
        int32_t tag = 0;
        const char *text = nullptr;
        xmlrpc_parse_value(env, item, "(is)", &tag, &text);
        rpc_fault_check(env, WALK_MODULE, __func__, __LINE__);
        fn(tag, text, arg);
    }
}
