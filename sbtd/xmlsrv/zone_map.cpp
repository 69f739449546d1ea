// Least bodies of the zone-map operations.  No map operation exists yet;
// the bulk form checks rights and stores the zone sources without touching
// any cross-connect hardware.
#include "sbtd/xmlsrv/zone_map.h"

#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/events.h"
#include "sbtd/xmlsrv/xmlsrv.h"

#include <cstring>
#include <syslog.h>

namespace {

constexpr uint32_t TAG_ZONE_SOURCE = 348;  // tqsTorvPortZoneIfIndexAdmin

struct map_op {
    const char *name;
    int (*apply)(const char *first, const char *second, int flag, int set_op, sbuf *msg);
};

// The cross-connect drivers add their operations here.
constexpr map_op map_ops[] = {
    {nullptr, nullptr},
};

const map_op *find_map_op(const char *name)
{
    const map_op *found = nullptr;
    const size_t n = strlen(name);
    for (const map_op &op : map_ops) {
        if (!op.name || strncmp(op.name, name, n) != 0)
            continue;
        if (found)
            return nullptr;
        found = &op;
    }
    return found;
}

// The port an ifIndex names, or 0 when it names none.
int port_of_ifindex(uint32_t ifindex, location *loc)
{
    loc_from_ifindex(loc, ifindex);
    return loc->table == TABLE_PORT && loc_chassis(loc) > 0 && loc_slot(loc) > 0 && loc_port(loc) > 0;
}

int check_pair(const zone_map_pair &p, sbuf *msg)
{
    location port;
    if (!port_of_ifindex(p.port, &port)) {
        sbprintf(msg, "%u names no port.\n", static_cast<unsigned>(p.port));
        return -1;
    }
    if (!_server_side_is_loc_authed(&port, LOC_AUTH_WRITE, msg))
        return -1;
    if (!p.source)
        return 0;
    location source;
    if (!port_of_ifindex(p.source, &source)) {
        sbprintf(msg, "%u names no port.\n", static_cast<unsigned>(p.source));
        return -1;
    }
    return _server_side_is_loc_authed(&source, LOC_AUTH_READ, msg) ? 0 : -1;
}

}  // namespace

int map(const char *operation, const char *first, const char *second, int, int set_op, sbuf *msg)
{
    if (set_op == SET_OP_SUPPORTED) {
        sbmlog(LOG_ERR, nullptr, "map(%s, %s, %s, SUPPORTED): bad idea, my friend.", log_text(operation).c_str(),
               log_text(first).c_str(), log_text(second).c_str());
        return CSL_REFUSED;
    }
    const map_op *op = find_map_op(operation);
    if (!op) {
        sbprintf(msg, "Unknown map type '%s'.\n", operation);
        return -1;
    }
    return op->apply(first, second, 0, set_op, msg);
}

int bulk_map(const zone_map_pair *pairs, int count, int, int set_op, sbuf *msg)
{
    for (int i = 0; i < count; i++)
        if (check_pair(pairs[i], msg) != 0)
            return -1;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Every port is checked before the first is stored.
    for (int op : {SET_OP_CHECK, SET_OP_COMMIT}) {
        for (int i = 0; i < count; i++) {
            location port;
            port_of_ifindex(pairs[i].port, &port);
            csl_entry ent;
            csl_entry_init(&ent, TAG_ZONE_SOURCE);
            ent.v.d.u32 = pairs[i].source;
            // No driver maps ports yet: the source is stored, not applied.
            if (csl_setting(nullptr, &port, &ent, op, msg) != 0)
                return -1;
            if (op == SET_OP_COMMIT)
                audit_csl(&port, TAG_ZONE_SOURCE, &ent.v.d, op);
        }
    }
    return 0;
}
