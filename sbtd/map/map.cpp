// The port mapping engine of the cross-connect chassis: turns one request (a
// named mapping operation between two locations, or a list of {port, source}
// pairs) into changes of the ports' zone sources (tqsTorvPortZoneIfIndexAdmin),
// checks every changed port (existence, rights, mapping support, mapping
// roles, hardware), adds or removes the automatic source-helper connections
// and commits the changes through the store, which queues them for the port
// drivers' setZoneIfIndex.
//
// Callers hold ro_tree_lock for writing: the RPC methods system.Map and
// port.setZoneMapBulk, the zone shim and the cross-connect shims.  The engine
// reads the read-only tree and the store and writes only through the store.
#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "libtagtree/location.h"
#include "libtagtree/tagtree.h"
#include "sbtd/core/element.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/events.h"
#include "sbtd/map/map.h"
#include "sbtd/xmlsrv/xmlsrv.h"

#include <syslog.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint32_t TAG_ZONE_SOURCE = 348;   // tqsTorvPortZoneIfIndexAdmin
constexpr uint32_t TAG_MAPPING_TYPE = 351;  // tqsTorvPortMappingType

constexpr uint32_t IFINDEX_CHASSIS = 100000;
constexpr uint32_t IFINDEX_SLOT = 1000;
constexpr uint32_t SLOTS_PER_CHASSIS = 100;

// Mapping roles (tqsTorvPortMappingType).
enum : int32_t {
    MAP_TYPE_ANY = 0,  // in map_type_rules: every type
    MAP_TYPE_NOT_SUPPORTED = 1,
    MAP_TYPE_UNAVAILABLE = 2,
    MAP_TYPE_OPEN = 3,
    MAP_TYPE_SOURCE = 4,
    MAP_TYPE_DESTINATION = 5,
    MAP_TYPE_SOURCE_HELPER = 6,
    MAP_TYPE_INTER_CHAS_LINK = 7,
};

// Refusal classes a request may ignore (drop the port instead of failing).
enum : uint32_t {
    MAP_IGNORE_EXISTENCE = 1,
    MAP_IGNORE_RIGHTS = 2,
    MAP_IGNORE_SUPPORT = 4,
    MAP_REFUSE_OTHER = 8,  // never ignorable
};

struct map_row {
    element *e = nullptr;             // in the read-only tree, or none
    uint32_t ifindex = 0;
    location loc{};                   // table 19, 16 or 15 by the non-zero parts
    map_row *source = nullptr;        // the new source, or none
    map_row *stored_source = nullptr; // the source as stored when the row was made
    int32_t mapping_type = MAP_TYPE_UNAVAILABLE;
    bool changed = false;             // tag 348 is to be written
    bool touched = false;             // old or new source of a changed port
};

// One request; lives for one call.
struct map_ctx {
    sbuf *msg = nullptr;  // the caller's buffer, or own
    bool own_msg = false;
    sbuf own{};
    int keep_going = 0;
    uint32_t ignore = 0;
    bool all_loaded = false;
    // The row list in descending ifIndex order; rows taken out of it stay
    // owned by `rows` until the request ends.
    std::map<uint32_t, map_row *, std::greater<uint32_t>> list;
    std::vector<std::unique_ptr<map_row>> rows;
    map_row *first = nullptr;
    map_row *second = nullptr;

    map_ctx(int keep, uint32_t mask, sbuf *caller) : keep_going(keep), ignore(mask)
    {
        own_msg = caller == nullptr;
        msg = own_msg ? &own : caller;
    }
    ~map_ctx() { sbfree(&own); }
    map_ctx(const map_ctx &) = delete;
    map_ctx &operator=(const map_ctx &) = delete;

    // The buffer for the store: none when the request owns it.
    sbuf *store_msg(void) const { return own_msg ? nullptr : msg; }
};

using map_parse_fn = int (*)(map_ctx *ctx, const char *text, map_row **row);
using map_apply_fn = int (*)(map_ctx *ctx);

struct map_type {
    const char *name;
    map_apply_fn apply;
    map_parse_fn parse_first;
    map_parse_fn parse_second;
    uint32_t ignore;
};

// Forbidden combinations of the source's and the destination's mapping type.
// Each text names the ports it prints, in order: source, destination, or
// the destination alone.
enum map_rule_args { MAP_ARGS_BOTH, MAP_ARGS_SOURCE, MAP_ARGS_DEST };

struct map_type_rule {
    int32_t source;
    int32_t dest;
    map_rule_args args;
    const char *text;
};

constexpr map_type_rule map_type_rules[] = {
    {MAP_TYPE_UNAVAILABLE, MAP_TYPE_ANY, MAP_ARGS_SOURCE,
     "%s is an unavailable port, no port can be mapped to/from an unavailable port.\n"},
    {MAP_TYPE_ANY, MAP_TYPE_UNAVAILABLE, MAP_ARGS_DEST,
     "%s is an unavailable port, no port can be mapped to/from an unavailable port.\n"},
    {MAP_TYPE_INTER_CHAS_LINK, MAP_TYPE_SOURCE, MAP_ARGS_BOTH,
     "Can't map an inter-chas-link port: (%s) to a source port: (%s).\n"},
    {MAP_TYPE_INTER_CHAS_LINK, MAP_TYPE_SOURCE_HELPER, MAP_ARGS_BOTH,
     "Can't map an inter-chas-link port: (%s) to a sourceHelper port: (%s).\n"},
    {MAP_TYPE_DESTINATION, MAP_TYPE_ANY, MAP_ARGS_SOURCE,
     "%s is a destination port, no port can be mapped from a destination port.\n"},
    {MAP_TYPE_OPEN, MAP_TYPE_SOURCE, MAP_ARGS_BOTH, "Can't map an open port: (%s) to a source port: (%s).\n"},
    {MAP_TYPE_OPEN, MAP_TYPE_SOURCE_HELPER, MAP_ARGS_BOTH,
     "Can't map an open port: (%s) to a sourceHelper port: (%s).\n"},
    {MAP_TYPE_SOURCE, MAP_TYPE_SOURCE, MAP_ARGS_BOTH, "Can't map a source port: (%s) to a source port: (%s).\n"},
    {MAP_TYPE_SOURCE, MAP_TYPE_SOURCE_HELPER, MAP_ARGS_BOTH,
     "Can't map a source port: (%s) to a sourceHelper port: (%s).\n"},
    {MAP_TYPE_SOURCE, MAP_TYPE_INTER_CHAS_LINK, MAP_ARGS_BOTH,
     "Can't map a source port: (%s) to an inter-chas-link port: (%s).\n"},
    {MAP_TYPE_SOURCE_HELPER, MAP_TYPE_OPEN, MAP_ARGS_BOTH,
     "Can't map a sourceHelper port: (%s) to an open port: (%s).\n"},
    {MAP_TYPE_SOURCE_HELPER, MAP_TYPE_SOURCE_HELPER, MAP_ARGS_BOTH,
     "Can't map a sourceHelper port: (%s) to a sourceHelper port: (%s).\n"},
    {MAP_TYPE_SOURCE_HELPER, MAP_TYPE_DESTINATION, MAP_ARGS_BOTH,
     "Can't map a sourceHelper port: (%s) to a destination port: (%s).\n"},
    {MAP_TYPE_SOURCE_HELPER, MAP_TYPE_INTER_CHAS_LINK, MAP_ARGS_BOTH,
     "Can't map a sourceHelper port: (%s) to an inter-chas-link port port: (%s).\n"},
};

const char *text_or_empty(const char *text)
{
    return text ? text : "";
}

// ---- ifIndexes ---------------------------------------------------------------------------

uint32_t ifx_chassis(uint32_t ifindex)
{
    return ifindex / IFINDEX_CHASSIS;
}

uint32_t ifx_slot(uint32_t ifindex)
{
    return (ifindex / IFINDEX_SLOT) % SLOTS_PER_CHASSIS;
}

uint32_t ifx_port(uint32_t ifindex)
{
    return ifindex % IFINDEX_SLOT;
}

// ---- rows ---------------------------------------------------------------------------------

map_row *map_find_row(map_ctx *ctx, uint32_t ifindex)
{
    auto it = ctx->list.find(ifindex);
    return it == ctx->list.end() ? nullptr : it->second;
}

// A row with its element and, for a port, its mapping type; no source yet.
map_row *map_new_row(map_ctx *ctx, uint32_t ifindex)
{
    auto row = std::make_unique<map_row>();
    row->ifindex = ifindex;
    loc_from_ifindex(&row->loc, ifindex);
    row->e = csl_ro_element(&row->loc);
    if (row->loc.table == TABLE_PORT) {
        int32_t type = MAP_TYPE_UNAVAILABLE;
        if (csl_integer_get(&row->loc, TAG_MAPPING_TYPE, &type, GET_OP_ADMIN) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: Unable to get mapping type!\n", row->loc.text);
            type = MAP_TYPE_UNAVAILABLE;
        }
        row->mapping_type = type;
    }
    map_row *r = row.get();
    ctx->rows.push_back(std::move(row));
    ctx->list.emplace(ifindex, r);
    return r;
}

// The row of an ifIndex, made on first use.  A new port row reads its stored
// source and makes (or finds) that row in turn, and so on along the chain;
// the chain is walked with a work list, as stored values come from files.
map_row *map_get_row(map_ctx *ctx, uint32_t ifindex)
{
    if (map_row *found = map_find_row(ctx, ifindex))
        return found;
    map_row *first = map_new_row(ctx, ifindex);
    std::vector<map_row *> pending{first};
    while (!pending.empty()) {
        map_row *row = pending.back();
        pending.pop_back();
        if (row->loc.table != TABLE_PORT)
            continue;
        int32_t stored = 0;
        if (csl_integer_get(&row->loc, TAG_ZONE_SOURCE, &stored, GET_OP_ADMIN) != 0 || stored == 0)
            continue;
        const uint32_t s = static_cast<uint32_t>(stored);
        map_row *source = map_find_row(ctx, s);
        if (!source) {
            source = map_new_row(ctx, s);
            pending.push_back(source);
        }
        row->source = row->stored_source = source;
    }
    return first;
}

void map_set_source(map_row *row, map_row *source)
{
    row->changed = true;
    row->source = source;
    if (source)
        source->touched = true;
    if (row->stored_source)
        row->stored_source->touched = true;
}

// One row per port row of the store's port table, once per request.
void map_load_all(map_ctx *ctx)
{
    if (ctx->all_loaded)
        return;
    ctx->all_loaded = true;
    std::vector<uint32_t> stored;
    csl_list_for_each_table(
        TABLE_PORT,
        [](csl_array *ary, void *arg) {
            static_cast<std::vector<uint32_t> *>(arg)->push_back(csl_loc_ifindex(&ary->loc));
        },
        &stored);
    for (uint32_t ifindex : stored)
        map_get_row(ctx, ifindex);
}

// The rows of the list, in list order, as they are now.
std::vector<map_row *> map_snapshot(const map_ctx *ctx)
{
    std::vector<map_row *> out;
    out.reserve(ctx->list.size());
    for (const auto &[ifindex, row] : ctx->list)
        out.push_back(row);
    return out;
}

// Every unchanged row fed from the target (or, with include_self, at or
// under it) loses its source.
void map_unmap_under(map_ctx *ctx, int include_self, const map_row *target)
{
    map_load_all(ctx);
    for (map_row *row : map_snapshot(ctx)) {
        if (row->changed)
            continue;
        if ((row->source && map_ifindex_matches(row->source->ifindex, target->ifindex)) ||
            (include_self && map_ifindex_matches(row->ifindex, target->ifindex)))
            map_set_source(row, nullptr);
    }
}

// 1 when some row of the list takes `row` as its source.
bool map_feeds_any(const map_ctx *ctx, const map_row *row)
{
    for (const auto &[ifindex, r] : ctx->list)
        if (r->source && r->source->ifindex == row->ifindex)
            return true;
    return false;
}

// ---- the tree's port list -------------------------------------------------------------------

list_head *map_ports(void)
{
    return &ro_tree->port_list;
}

element *map_port_of(list_head *link)
{
    return link == map_ports() ? nullptr : list_entry(link, element, type_link);
}

element *map_next_port(element *e)
{
    return map_port_of(e->type_link.next);
}

element *map_prev_port(element *e)
{
    return map_port_of(e->type_link.prev);
}

uint32_t map_elem_ifindex(const element *e)
{
    return csl_loc_ifindex(&e->loc);
}

// Every port of the tree at or under the row's location, in list order.
std::vector<element *> map_ports_under(const map_row *target)
{
    std::vector<element *> out;
    for (element *p = map_port_of(map_ports()->next); p; p = map_next_port(p))
        if (map_ifindex_matches(map_elem_ifindex(p), target->ifindex))
            out.push_back(p);
    return out;
}

// ---- parsers ------------------------------------------------------------------------------

// The element whose name (as the operator reads it) is `text`, ignoring
// case: chassis first, then slots, then ports.
element *map_find_by_name(const char *text)
{
    for (uint32_t type : {ELEMENT_CHASSIS, ELEMENT_SLOT, ELEMENT_PORT}) {
        list_head *head = get_type_list(ro_tree, type);
        for (list_head *p = head->next; p != head; p = p->next) {
            element *e = list_entry(p, element, type_link);
            const char *name = nullptr;
            int32_t length = 0;
            if (!e->ops || !e->ops->getName || e->ops->getName(e, &name, &length, GET_OP_OPER) != 0 || !name)
                continue;
            const size_t n = length > 0 ? strnlen(name, static_cast<size_t>(length)) : strlen(name);
            if (n == strlen(text) && strncasecmp(name, text, n) == 0)
                return e;
        }
    }
    return nullptr;
}

// A location text or an element name: the element's location, or -1 with
// the reason in the request's buffer.
int map_parse_location(map_ctx *ctx, const char *text, location *out)
{
    location loc;
    if (loc_atoi(&loc, text) != 0) {
        if (is_wildcard_loc(&loc)) {
            sbprintf(ctx->msg, "Wildcard locations not allowed!\n");
            return -1;
        }
        if (!ro_tree || !sane_location(ro_tree, &loc)) {
            sbprintf(ctx->msg, "%s %s could never exist!\n", get_table_name(loc.table), text);
            return -1;
        }
        if (!GetElementAt(ro_tree, &loc)) {
            sbprintf(ctx->msg, "%s %s does not exist.\n", get_table_name(loc.table), text);
            return -1;
        }
        *out = loc;
        return 0;
    }
    element *e = ro_tree ? map_find_by_name(text) : nullptr;
    if (!e) {
        sbprintf(ctx->msg, "'%s' does not match any elements.\n", text);
        return -1;
    }
    *out = e->loc;
    return 0;
}

int map_parse_port(map_ctx *ctx, const char *text, map_row **row)
{
    location loc;
    if (map_parse_location(ctx, text, &loc) != 0)
        return -1;
    if (loc.table != TABLE_PORT) {
        sbprintf(ctx->msg, "%s: I expect a port!\n", text);
        return -1;
    }
    *row = map_get_row(ctx, csl_loc_ifindex(&loc));
    return 0;
}

// Any chassis, slot or port; the row is only the argument, not a port of
// the request.
int map_parse_any(map_ctx *ctx, const char *text, map_row **row)
{
    location loc;
    if (map_parse_location(ctx, text, &loc) != 0)
        return -1;
    map_row *r = map_get_row(ctx, csl_loc_ifindex(&loc));
    ctx->list.erase(r->ifindex);
    *row = r;
    return 0;
}

int map_parse_none(map_ctx *, const char *, map_row **)
{
    return 0;
}

// ---- apply functions (first argument S, second D) ---------------------------------------------

map_row *map_row_of(map_ctx *ctx, element *e)
{
    return map_get_row(ctx, map_elem_ifindex(e));
}

int map_with(map_ctx *ctx)
{
    map_row *s = ctx->first, *d = ctx->second;
    map_unmap_under(ctx, 0, s);
    map_unmap_under(ctx, 0, d);
    map_set_source(d, s);
    map_set_source(s, d);
    return 0;
}

int map_also_to(map_ctx *ctx)
{
    map_set_source(ctx->second, ctx->first);
    return 0;
}

int map_only_to(map_ctx *ctx)
{
    map_row *s = ctx->first, *d = ctx->second;
    map_unmap_under(ctx, 1, s);
    map_unmap_under(ctx, 1, d);
    map_set_source(d, s);
    return 0;
}

int map_not_to(map_ctx *ctx)
{
    map_row *s = ctx->first, *d = ctx->second;
    int32_t stored = 0;
    if (csl_integer_get(&d->loc, TAG_ZONE_SOURCE, &stored, GET_OP_ADMIN) != 0)
        return 0;
    if (static_cast<uint32_t>(stored) == s->ifindex)
        map_set_source(d, nullptr);
    else
        sbprintf(ctx->msg, "Port %s is not mapped to port %s.\n", s->loc.text, d->loc.text);
    return 0;
}

// D -> S -> ... -> D along the tree's port list, wrapping at its end.
int map_ring_to(map_ctx *ctx)
{
    element *from = ctx->first->e, *to = ctx->second->e;
    if (!from || !to)
        return -1;
    map_row *pred = ctx->second;
    element *p = from;
    // The walk ends at D; the bound only guards a list that lost D.
    const size_t bound = static_cast<size_t>(how_many_of(ro_tree, ELEMENT_PORT)) + 1;
    for (size_t n = 0; p && n < bound; n++) {
        map_row *row = map_row_of(ctx, p);
        map_unmap_under(ctx, 0, pred);
        map_set_source(row, pred);
        if (p == to)
            return 0;
        pred = row;
        p = map_next_port(p);
        if (!p)
            p = map_port_of(map_ports()->next);
    }
    return -1;
}

int map_loopback(map_ctx *ctx)
{
    for (element *p : map_ports_under(ctx->first)) {
        map_row *row = map_row_of(ctx, p);
        map_unmap_under(ctx, 0, row);
        map_set_source(row, row);
    }
    return 0;
}

bool map_same_card(const element *a, const element *b)
{
    return loc_chassis(&a->loc) == loc_chassis(&b->loc) && loc_slot(&a->loc) == loc_slot(&b->loc);
}

// Odd ports paired with the next port of their card, in both directions.
int map_repeater(map_ctx *ctx)
{
    map_row *target = ctx->first;
    if (target->loc.table == TABLE_PORT && ifx_port(target->ifindex) % 2 == 0) {
        element *prev = target->e ? map_prev_port(target->e) : nullptr;
        if (!prev) {
            sbprintf(ctx->msg, "No partner for %s.\n", target->loc.text);
            return 1;
        }
        target = map_row_of(ctx, prev);
    }
    for (element *p : map_ports_under(target)) {
        if (loc_port(&p->loc) % 2 == 0)
            continue;
        element *next = map_next_port(p);
        if (!next || !map_same_card(p, next)) {
            sbprintf(ctx->msg, "No partner for %s.\n", p->loc.text);
            continue;
        }
        map_row *a = map_row_of(ctx, p);
        map_row *b = map_row_of(ctx, next);
        map_unmap_under(ctx, 0, a);
        map_unmap_under(ctx, 0, b);
        map_set_source(a, b);
        map_set_source(b, a);
    }
    return 0;
}

int map_clear_all(map_ctx *ctx)
{
    map_unmap_under(ctx, 1, ctx->first);
    return 0;
}

constexpr map_type map_types[] = {
    {"with", map_with, map_parse_port, map_parse_port, 0},
    {"also-to", map_also_to, map_parse_port, map_parse_port, 0},
    {"only-to", map_only_to, map_parse_port, map_parse_port, 0},
    {"not-to", map_not_to, map_parse_port, map_parse_port, 0},
    {"ring-to", map_ring_to, map_parse_port, map_parse_port, 0},
    {"loopback", map_loopback, map_parse_any, map_parse_none, 0},
    {"to-self", map_loopback, map_parse_any, map_parse_none, 0},
    {"repeater", map_repeater, map_parse_any, map_parse_none, MAP_IGNORE_EXISTENCE | MAP_IGNORE_SUPPORT},
    {"clear-all", map_clear_all, map_parse_any, map_parse_none,
     MAP_IGNORE_EXISTENCE | MAP_IGNORE_RIGHTS | MAP_IGNORE_SUPPORT},
};

// The operation whose name starts with the whole text, when exactly one does.
const map_type *map_find_type(const char *text)
{
    const map_type *found = nullptr;
    const size_t n = strlen(text);
    for (const map_type &t : map_types) {
        if (strncmp(t.name, text, n) != 0)
            continue;
        if (found)
            return nullptr;
        found = &t;
    }
    return found;
}

// ---- commit -------------------------------------------------------------------------------

bool map_authed(const map_row *row, int mode)
{
    // -1 (no credential to read) is the daemon's own work: permitted.
    return _server_side_is_loc_authed(&row->loc, mode, nullptr) != 0;
}

// Existence (class 1): a port being unmapped need not exist.
bool map_exists_ok(const map_row *row)
{
    return row->e || loading_config() || (row->changed && !row->source);
}

// Mapping support (class 4): the port's card carries the mapping flag.
bool map_support_ok(const map_row *row)
{
    if (loading_config())
        return true;
    if (!row->e)
        return !row->source;
    return row->e->parent && (row->e->parent->flags & ELEM_XP_MAPPING);
}

int map_set_zone(map_row *row, uint32_t source, int set_op)
{
    const PortOps *ops = row->e && row->e->type == ELEMENT_PORT ? to_port(row->e)->port_ops : nullptr;
    if (!ops || !ops->setZoneIfIndex)
        return CSL_REFUSED;
    return ops->setZoneIfIndex(row->e, static_cast<int32_t>(source), set_op);
}

// Mapping roles: 0, or -1 with the rule's text.
int map_check_roles(map_ctx *ctx, map_row *row)
{
    const map_row *src = row->source;
    for (const map_type_rule &rule : map_type_rules) {
        if ((rule.source != MAP_TYPE_ANY && rule.source != src->mapping_type) ||
            (rule.dest != MAP_TYPE_ANY && rule.dest != row->mapping_type))
            continue;
        switch (rule.args) {
        case MAP_ARGS_BOTH:
            sbprintf(ctx->msg, rule.text, src->loc.text, row->loc.text);
            break;
        case MAP_ARGS_SOURCE:
            sbprintf(ctx->msg, rule.text, src->loc.text);
            break;
        case MAP_ARGS_DEST:
            sbprintf(ctx->msg, rule.text, row->loc.text);
            break;
        }
        return -1;
    }
    if (src->mapping_type == MAP_TYPE_SOURCE_HELPER) {
        map_load_all(ctx);
        if (!map_feeds_any(ctx, row)) {
            sbprintf(ctx->msg, "Mapping type problem: %s->%s: %s does not have an input.\n", src->loc.text,
                     row->loc.text, row->loc.text);
            return -1;
        }
    }
    return 0;
}

// The checks of one changed row: 0, or the refusal's class.
uint32_t map_check_row(map_ctx *ctx, map_row *row)
{
    map_row *src = row->source;
    if (!map_exists_ok(row)) {
        sbprintf(ctx->msg, "Port %s does not exist.\n", row->loc.text);
        return MAP_IGNORE_EXISTENCE;
    }
    if (src && !map_exists_ok(src)) {
        sbprintf(ctx->msg, "Port %s does not exist.\n", src->loc.text);
        return MAP_IGNORE_EXISTENCE;
    }
    if (!map_authed(row, LOC_AUTH_WRITE)) {
        sbprintf(ctx->msg, "No permission to write to port %s.\n", row->loc.text);
        return MAP_IGNORE_RIGHTS;
    }
    if (src && !map_authed(src, LOC_AUTH_READ)) {
        sbprintf(ctx->msg, "No permission to read from port %s.\n", src->loc.text);
        return MAP_IGNORE_RIGHTS;
    }
    if (!map_support_ok(row)) {
        sbprintf(ctx->msg, "Port %s does not support mapping.\n", row->loc.text);
        return MAP_IGNORE_SUPPORT;
    }
    if (src && !map_support_ok(src)) {
        sbprintf(ctx->msg, "Port %s does not support mapping.\n", src->loc.text);
        return MAP_IGNORE_SUPPORT;
    }
    if (loading_config())
        return 0;
    if (src && row->mapping_type != MAP_TYPE_NOT_SUPPORTED && map_check_roles(ctx, row) != 0)
        return MAP_REFUSE_OTHER;
    if ((row->e || src) && map_set_zone(row, src ? src->ifindex : 0, SET_OP_CHECK) != 0) {
        const bool two_way = src && src->source == row;
        sbprintf(ctx->msg, "Hardware incompatibility: %s%s%s.\n", src ? src->loc.text : "<clear>",
                 two_way ? "<->" : "->", row->loc.text);
        if (two_way)
            src->changed = false;
        return MAP_REFUSE_OTHER;
    }
    return 0;
}

// Connects or disconnects the source helper of every touched source port.
// Every row it changes is checked for write rights first: 0, or -1 with the
// refusal's text (nothing written yet).
int map_adjust_helpers(map_ctx *ctx)
{
    bool any = false;
    for (const auto &[ifindex, row] : ctx->list)
        any = any || (row->touched && row->mapping_type == MAP_TYPE_SOURCE);
    if (!any)
        return 0;
    // Who takes a source port as its source is known only from every port.
    map_load_all(ctx);
    for (map_row *row : map_snapshot(ctx)) {
        if (!row->touched || row->mapping_type != MAP_TYPE_SOURCE)
            continue;
        const bool fed = map_feeds_any(ctx, row);
        map_row *helper = nullptr;
        if (fed && !row->source) {
            for (map_row *h : map_snapshot(ctx))
                if (h->e && h->mapping_type == MAP_TYPE_SOURCE_HELPER &&
                    map_set_zone(row, h->ifindex, SET_OP_CHECK) == 0) {
                    helper = h;
                    break;
                }
            if (!helper) {
                sbmlog(LOG_INFO, nullptr, "%s: source port has no matching sourceHelper port.\n", row->loc.text);
                continue;
            }
        } else if (fed || !row->source) {
            continue;
        }
        if (!map_authed(row, LOC_AUTH_WRITE)) {
            sbprintf(ctx->msg, "No permission to write to port %s.\n", row->loc.text);
            if (ctx->ignore & MAP_IGNORE_RIGHTS)
                continue;
            return -1;
        }
        if (helper)
            sbprintf(ctx->msg, "Auto-mapping source helper %s -> %s.\n", helper->loc.text, row->loc.text);
        else
            sbprintf(ctx->msg, "Auto-unmapping source helper %s -> %s.\n", row->source->loc.text, row->loc.text);
        map_set_source(row, helper);
    }
    return 0;
}

// Stores one row's source: 0, or -1 when the store refused.
int map_write_row(map_ctx *ctx, map_row *row)
{
    csl_entry ent;
    csl_entry_init(&ent, TAG_ZONE_SOURCE);
    ent.v.d.i32 = row->source ? static_cast<int32_t>(row->source->ifindex) : 0;
    if (csl_setting(row->e, &row->loc, &ent, SET_OP_COMMIT, ctx->store_msg()) != 0)
        return -1;
    audit_csl(&row->loc, TAG_ZONE_SOURCE, &ent.v.d, SET_OP_COMMIT);
    return 0;
}

int map_commit(map_ctx *ctx, int set_op)
{
    bool refused = false;
    for (map_row *row : map_snapshot(ctx)) {
        if (!row->changed)
            continue;
        const uint32_t cls = map_check_row(ctx, row);
        if (!cls)
            continue;
        row->changed = false;
        if (cls & ctx->ignore)
            continue;
        refused = true;
        if (!ctx->keep_going)
            return -1;
    }
    if (refused)
        return -1;
    if (set_op != SET_OP_COMMIT) {
        sbfree(ctx->msg);
        return 0;
    }
    if (!loading_config() && map_adjust_helpers(ctx) != 0)
        return -1;
    // Unmappings first, so that no port is fed from two sides between them.
    bool failed = false;
    for (int pass = 0; pass < 2; pass++)
        for (map_row *row : map_snapshot(ctx)) {
            const bool unmapping = !row->source || row->source->ifindex == 0;
            if (row->changed && unmapping == (pass == 0) && map_write_row(ctx, row) != 0)
                failed = true;
        }
    return failed ? -1 : 0;
}

int map_run(const char *type, const char *first, const char *second, int keep_going, int set_op, sbuf *msg)
{
    if (set_op == SET_OP_SUPPORTED) {
        sbmlog(LOG_ERR, nullptr, "map(%s, %s, %s, SUPPORTED): bad idea, my friend.", log_text(type).c_str(),
               log_text(first).c_str(), log_text(second).c_str());
        btrace(mlog_btrace_cb, nullptr);
        return CSL_REFUSED;
    }
    const map_type *t = map_find_type(type);
    if (!t) {
        sbprintf(msg, "Unknown map type '%s'.\n", type);
        return -1;
    }
    map_ctx ctx(keep_going, t->ignore, msg);
    int r = t->parse_first(&ctx, first, &ctx.first);
    if (r != 0 && !keep_going)
        return r;
    const int r2 = t->parse_second(&ctx, second, &ctx.second);
    if (r == 0)
        r = r2;
    if (r != 0)
        return r;
    r = t->apply(&ctx);
    return r == 0 ? map_commit(&ctx, set_op) : r;
}

int bulk_map_run(const zone_map_pair *pairs, int count, int keep_going, int set_op, sbuf *msg)
{
    // The port of a pair must name chassis, slot and port: a store row at
    // a chassis or slot location would hold a source nobody reads.
    for (int i = 0; i < count; i++) {
        const uint32_t p = pairs[i].port;
        if (!ifx_chassis(p) || !ifx_slot(p) || !ifx_port(p)) {
            sbprintf(msg, "%u names no port.\n", static_cast<unsigned>(p));
            return -1;
        }
    }
    // A probe asks the ports only: building rows reads the stored sources,
    // and reading a source the store does not hold asks this probe again.
    if (set_op == SET_OP_SUPPORTED) {
        for (int i = 0; i < count; i++) {
            location loc;
            loc_from_ifindex(&loc, pairs[i].port);
            element *e = csl_ro_element(&loc);
            const PortOps *ops = e && e->type == ELEMENT_PORT ? to_port(e)->port_ops : nullptr;
            if (ops && ops->setZoneIfIndex &&
                ops->setZoneIfIndex(e, static_cast<int32_t>(pairs[i].source), SET_OP_SUPPORTED) != 0)
                return CSL_REFUSED;
        }
        return 0;
    }
    map_ctx ctx(keep_going, 0, msg);
    for (int i = 0; i < count; i++) {
        map_row *row = map_get_row(&ctx, pairs[i].port);
        map_set_source(row, pairs[i].source ? map_get_row(&ctx, pairs[i].source) : nullptr);
    }
    return map_commit(&ctx, set_op);
}

}  // namespace

// 1 when `candidate` lies at or under `target`: the parts that are 0 in the
// target are left out of the comparison, so a slot matches every port of its
// card and a chassis every port of the chassis.
int map_ifindex_matches(uint32_t candidate, uint32_t target)
{
    const uint32_t c = ifx_chassis(target) ? ifx_chassis(candidate) : 0;
    const uint32_t s = ifx_slot(target) ? ifx_slot(candidate) : 0;
    const uint32_t p = ifx_port(target) ? ifx_port(candidate) : 0;
    return c == ifx_chassis(target) && s == ifx_slot(target) && p == ifx_port(target);
}

const char *map_type_name(const char *text)
{
    const map_type *t = map_find_type(text);
    return t ? t->name : nullptr;
}

int map_engine_map(const char *type, const char *first, const char *second, int option, int set_op,
                   sbuf *message)
{
    // The cross-connect shims name no second location.
    try {
        return map_run(text_or_empty(type), text_or_empty(first), text_or_empty(second), option, set_op, message);
    } catch (const std::bad_alloc &) {
        sbmlog(LOG_ERR, message, "map: out of memory\n");
        return -1;
    }
}

int map_engine_bulk_map(const zone_map_pair *pairs, int count, int option, int set_op, sbuf *message)
{
    try {
        return bulk_map_run(pairs, pairs ? count : 0, option, set_op, message);
    } catch (const std::bad_alloc &) {
        sbmlog(LOG_ERR, message, "bulk_map: out of memory\n");
        return -1;
    }
}

void map_engine_register(void)
{
    static const zone_map_ops ops = {.map = map_engine_map, .bulk_map = map_engine_bulk_map};
    csl_register_zone_map(&ops);
}
