// The set shims of objects the generic path cannot serve alone: names that
// must be unique, settings shared by a group of ports, speeds that are
// really line protocols, zone mappings, cross-connect clearing, slot
// resets, flow counters and configuration-file actions.
#include "sbtd/csl/shims.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/logtext.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/protocol.h"
#include "sbtd/csl/exe_path.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace {

// Turns set requests that touch more than one object or tag into calls of csl_setting, map or
// bulk_map. SET_OP_SUPPORTED only probes, while SET_OP_COMMIT and SET_OP_RESTORE_DEFAULT make
// changes. Settings shared by ports go through walk_group, which calls csl_sticky_set_one for each
// candidate. Where one setting outdates another, the other's stored entry is dropped or rewritten
// and reported with csl_warn_adjusted. Set shims that alter a request's tag or value work on an
// entry_copy, so the caller's entry stays as it was.
constexpr uint32_t TAG_CHASSIS_NAME = 200;
constexpr uint32_t TAG_SLOT_NAME = 229;
constexpr uint32_t TAG_PORT_SPEED = 273;
constexpr uint32_t TAG_PORT_NAME = 285;
constexpr uint32_t TAG_PORT_NOMINAL_BIT_RATE = 304;
constexpr uint32_t TAG_PORT_PREFERRED = 340;
constexpr uint32_t TAG_PORT_TOGGLE_MODE = 346;
constexpr uint32_t TAG_TOGGLE_GROUP_MEMBERS = 930;
constexpr uint32_t TAG_PORT_MAP_WITH_IFINDEX = 794;

constexpr int32_t CROSS_CONNECT_NOT_SUPPORTED = 1;
constexpr int32_t CROSS_CONNECT_CLEARING = 3;
constexpr int32_t SLOT_RESET_SLOT = 5;
constexpr int32_t SLOT_INIT_SLOT = 6;
constexpr int32_t SLOT_RESET_WARM = 7;
constexpr int32_t PREFERRED_NO = 2;
constexpr int32_t PREFERRED_YES = 3;
constexpr int32_t PROTOCOL_USER_DEFINED = 1;
constexpr int32_t PROTOCOL_TRANSPARENT = 2;
constexpr int32_t SOURCE_FILE_SOURCE = 2;
constexpr int32_t SOURCE_FILE_DELETE = 3;
constexpr int32_t CLEAR_COUNTER_CLEAR = 4;
constexpr int32_t TOGGLE_MODE_ENABLED = 3;
constexpr uint32_t IFINDEX_PER_CHASSIS = 100000;
constexpr uint32_t IFINDEX_PER_SLOT = 1000;

// The file name of a source-file action travels in the bytes of loc->idx, so their size bounds it.
constexpr size_t SOURCE_NAME_MAX = sizeof(location::idx);

// A private copy of a request's entry, released when it goes.
struct entry_copy {
    csl_entry e = {};
    explicit entry_copy(const csl_entry *from)
    {
        // The value goes through its type's own copy and clear operations. Holders cannot be
        // copied, since two of them would clear one value twice.
        e.tag = from->tag;
        e.v.ops = from->v.ops;
        e.v.ops->copy(&e.v.d, &from->v.d);
    }
    ~entry_copy() { e.v.ops->clear(&e.v.d); }
    entry_copy(const entry_copy &) = delete;
    entry_copy &operator=(const entry_copy &) = delete;
};

// Sets s as a member of me's group, or leaves it alone when it is none.
int csl_sticky_set_one(element *me, element *s, const csl_entry *entry, int set_op, sbuf *message)
{
    element *parent = me->parent;
    int g = parent->ops->kid_same_group(parent, entry->tag, me, s);
    // Ids are compared only between children of one parent: a child of a linked module can carry
    // the same id as me and still be another element.
    if (s->parent == parent)
        SB_ASSERT_TEXT((me == s) == (me->id == s->id), "(me == sib) == (me->id == sib->id)");
    // The requested element is set whatever the group function says; a zero answer for it is only
    // logged.
    if (s == me) {
        if (!g)
            sbmlog(LOG_WARNING, nullptr, "%s did not report itself in its own kid_same_group\n", me->loc.text);
        return csl_setting(me, &me->loc, entry, set_op, message);
    }
    if (!g)
        return 0;
    // Looked up before the set, which can change what is stored. A restore on a sibling is
    // reported only if it had an entry; other operations on it are reported in any case, with
    // their result.
    const bool had = csl_get_entry(&s->loc, entry->tag) != nullptr;
    int r = csl_setting(s, &s->loc, entry, set_op, message);
    if (set_op != SET_OP_RESTORE_DEFAULT || had)
        csl_warn_adjusted(&s->loc, entry, r, set_op, message);
    return r;
}

// Walks the parent's children and, after a child linked to another
// module, that module's children; the entry for each comes from pick.
template <typename Pick>
int walk_group(element *me, int set_op, sbuf *message, Pick pick)
{
    element *parent = me->parent;
    for (list_head *p = parent->children.next; p != &parent->children; p = p->next) {
        element *s = list_entry(p, element, siblings);
        // The first non-zero result ends the walk, and nothing here undoes the members set before
        // it.
        int r = csl_sticky_set_one(me, s, pick(s), set_op, message);
        if (r)
            return r;
        // The parent of the linked element is the other module. A link back to the same parent is
        // skipped, because the outer loop covers those children already.
        element *rp = s->remote_link ? s->remote_link->parent : nullptr;
        if (!rp || rp == parent)
            continue;
        for (list_head *q = rp->children.next; q != &rp->children; q = q->next) {
            element *t = list_entry(q, element, siblings);
            r = csl_sticky_set_one(me, t, pick(t), set_op, message);
            if (r)
                return r;
        }
    }
    return 0;
}

int cross_connect_set(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    if (entry->v.d.i32 != CROSS_CONNECT_CLEARING)
        return CSL_REFUSED;
    int32_t present = CROSS_CONNECT_NOT_SUPPORTED;
    // The present state is the operational value. A failed read counts as not supported, so such a
    // location is refused even on a probe.
    if (csl_integer_get(loc, entry->tag, &present, GET_OP_OPER) || present == CROSS_CONNECT_NOT_SUPPORTED)
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    return map("clear-all", loc->text, nullptr, 0, set_op, message);
}

// The first location other than self whose stored name equals the
// entry's, through chassis, then slots, then ports.
struct name_search {
    const csl_entry *name;
    const location *self;
    const location *found;
};

void name_search_array(csl_array *ary, void *arg)
{
    auto *s = static_cast<name_search *>(arg);
    if (s->found || !loccmp(&ary->loc, s->self))
        return;
    for (int32_t i = 0; i < ary->size; i++) {
        const csl_entry *e = &ary->array[i];
        if (e->tag != TAG_CHASSIS_NAME && e->tag != TAG_SLOT_NAME && e->tag != TAG_PORT_NAME)
            continue;
        // Any of the three name tags counts, so a port cannot take the name of a slot. The storage
        // kinds must match before compare reads both values as one kind.
        if (e->v.ops->storage == s->name->v.ops->storage && !e->v.ops->compare(&e->v.d, &s->name->v.d)) {
            s->found = &ary->loc;
            return;
        }
    }
}

const location *csl_name_search(const location *self, const csl_entry *name)
{
    name_search s = {name, self, nullptr};
    for (uint32_t table : {TABLE_CHASSIS, TABLE_SLOT, TABLE_PORT}) {
        csl_list_for_each_table(table, name_search_array, &s);
        if (s.found)
            return s.found;
    }
    return nullptr;
}

int csl_name_set(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    element *e = csl_ro_element(loc);
    if (set_op == SET_OP_RESTORE_DEFAULT)
        return csl_setting(e, loc, entry, SET_OP_RESTORE_DEFAULT, message);
    const char *tag_name = get_enum_name(entry->tag);
    const char *name = entry->v.d.s_c.ptr;
    // A missing pointer, a first byte of zero and text that isempty accepts are refused alike;
    // strnlen keeps the scan within the stored length.
    if (!name || !name[0] || isempty(name, static_cast<int>(strnlen(name, entry->v.d.s_c.len)))) {
        sbmlog(LOG_INFO, message, "%s: %s empty name rejected: empty names are not allowed!\n", loc->text, tag_name);
        return CSL_REFUSED_NOW;
    }
    // A name that loc_atoi can read as a location could not be told from the location itself.
    location parsed;
    if (loc_atoi(&parsed, name)) {
        sbmlog(LOG_INFO, message, "%s: %s %s rejected: looks like a %s location!\n", loc->text, tag_name, name,
               loc_print_type(&parsed));
        return CSL_REFUSED_NOW;
    }
    // Giving a location the name it already has passes, as the search leaves out loc itself.
    if (const location *other = csl_name_search(loc, entry)) {
        sbmlog(LOG_INFO, message, "%s: %s %s rejected: %s %s has the same name!\n", loc->text, tag_name, name,
               loc_print_type(other), other->text);
        return CSL_REFUSED_NOW;
    }
    return csl_setting(e, loc, entry, set_op, message);
}

// The protocol row nearest to a nominal bit rate among those the port
// accepts; a tie goes to the later row.
int32_t nearest_protocol(element *e, uint32_t rate)
{
    const PortOps *ops = to_port(e)->port_ops;
    if (!ops || !ops->setProto || ops->setProto(e, PROTOCOL_USER_DEFINED, SET_OP_CHECK))
        return PROTOCOL_USER_DEFINED;
    // Stays the answer when no row with a usable rate is accepted by the port.
    int32_t best = PROTOCOL_TRANSPARENT;
    int64_t best_distance = INT64_MAX;
    for (uint32_t i = 0; i < PROTOCOL_COUNT; i++) {
        uint32_t nominal = protocol_get_entry(i)->nominal;
        if (nominal == 0 || nominal == PROTOCOL_NO_RATE)
            continue;
        if (ops->setProto(e, static_cast<int32_t>(i), SET_OP_CHECK))
            continue;
        // Both rates are widened to signed 64 bits, since 900 - 1000 in uint32_t would wrap to a
        // huge distance.
        int64_t d = static_cast<int64_t>(nominal) - static_cast<int64_t>(rate);
        if (d < 0)
            d = -d;
        // With a rate of 1000 and accepted rows of 900 and 1100, both distances are 100 and <=
        // moves the choice to the second. An exact match ends the loop, so there the first row
        // wins.
        if (d <= best_distance) {
            best = static_cast<int32_t>(i);
            best_distance = d;
        }
        if (d == 0)
            break;
    }
    return best;
}

int32_t speed_protocol(int32_t speed)
{
    switch (speed) {
    case 2: return 31;  // 10 Mbit/s: 10Base-T
    case 3: return 33;  // 100 Mbit/s: 100Base-Tx
    case 4: return 36;  // 1 Gbit/s: 1000Base-T
    case 5: return 39;  // 10 Gbit/s: 10G-LAN
    default: return PROTOCOL_TRANSPARENT;
    }
}

// Drops the port's stored entry of a tag, reporting it with op.
void drop_stored(const location *loc, uint32_t tag, int op, sbuf *message)
{
    csl_array *ary = csl_find_loc(loc);
    csl_entry *stored = ary ? csl_array_find(ary, tag) : nullptr;
    if (!stored)
        return;
    // Reported first, because the entry is gone after csl_entry_destroy. Only the store changes
    // here; no driver is called.
    csl_warn_adjusted(loc, stored, 0, op, message);
    csl_entry_destroy(stored);
}

bool is_port(const element *e)
{
    return e && e->loc.table == TABLE_PORT;
}

// The ports a link-toggle member list names, read as the card reads it:
// of each ifIndex between ":" only its last three digits count.
std::set<uint32_t> toggle_member_ports(const char *text, uint32_t length)
{
    static constexpr uint32_t weight[] = {100, 10, 1};  // the digits after chassis and slot
    std::set<uint32_t> ports;
    uint32_t digit = 0, port = 0;
    // The loop runs one step past the end, where c becomes ':' and closes the last number. In
    // "101003:101012" the first three digits of each number are skipped and the next three give 0
    // * 100 + 0 * 10 + 3 = 3, then 12.
    for (uint32_t i = 0; i <= length; i++) {
        const char c = i < length && text ? text[i] : ':';
        if (c == ':') {
            if (port)
                ports.insert(port);
            digit = port = 0;
        } else if (isdigit(static_cast<unsigned char>(c))) {
            if (digit >= 3 && digit <= 5)
                port += weight[digit - 3] * static_cast<uint32_t>(c - '0');
            digit++;
        }
    }
    return ports;
}

// A stored member list of the port's slot takes the port's new member bit:
// the card keeps one mask, and a restore of the list must set what the
// card does now.
void toggle_members_follow_port(const location *port, bool member, sbuf *message)
{
    // Chassis 1, slot 2 gives 1 * 100000 + 2 * 1000 = 102000, and port 5 is then written as
    // 102005.
    const uint32_t slot_ifindex = port->idx[0] * IFINDEX_PER_CHASSIS + port->idx[1] * IFINDEX_PER_SLOT;
    location slot;
    loc_from_ifindex(&slot, slot_ifindex);
    csl_array *ary = csl_find_loc(&slot);
    csl_entry *stored = ary ? csl_array_find(ary, TAG_TOGGLE_GROUP_MEMBERS) : nullptr;
    if (!stored)
        return;
    std::set<uint32_t> ports = toggle_member_ports(stored->v.d.s_c.ptr, stored->v.d.s_c.len);
    if (member)
        ports.insert(port->idx[2]);
    else
        ports.erase(port->idx[2]);
    std::string text;
    for (uint32_t p : ports)
        text += (text.empty() ? "" : ":") + std::to_string(slot_ifindex + p);
    // toggle_member_ports reads "0" back as a list without ports.
    if (text.empty())
        text = "0";
    // The ports were read from this entry above, so it can go now. The new list is put straight
    // into the store: going through tqsQcxLinkToggleGroupMembersShimSet would drop the toggle mode
    // just set at the port.
    csl_entry_destroy(stored);
    csl_entry ent;
    csl_entry_init(&ent, TAG_TOGGLE_GROUP_MEMBERS);
    ent.v.d.s_c.ptr = text.data();
    ent.v.d.s_c.len = static_cast<uint32_t>(text.size());
    csl_warn_adjusted(&slot, csl_array_insert(ary, &ent), 0, SET_OP_COMMIT, message);
}

struct slot_message {
    const location *slot;
    sbuf *message;
};

}  // namespace

// Sets the same entry on the location's element and on the members of its group. A support probe
// goes to csl_setting for this location alone, as does any operation on the root or where there is
// no element or no parent.
int cslShimStickySet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    element *e = csl_ro_element(loc);
    if (!e || !e->parent || is_root(e) || set_op == SET_OP_SUPPORTED)
        return csl_setting(e, loc, entry, set_op, message);
    // With no children to walk, walk_group would return 0 with nothing set, so the request is
    // refused instead.
    if (list_empty(&e->parent->children))
        return CSL_REFUSED;
    return walk_group(e, set_op, message, [entry](element *) { return entry; });
}

// Shims that share one body, and objects set through another tag only.
#define SHIM_BY(name, body) \
    int name(const location *loc, csl_entry *entry, int set_op, sbuf *message) \
    { \
        return body(loc, entry, set_op, message); \
    }
// Refuses every operation, the support probe included.
#define SHIM_REFUSED(name) \
    int name(const location *, csl_entry *, int, sbuf *) \
    { \
        return CSL_REFUSED; \
    }

// Speed and nominal bit rate share the body of the protocol shim, which tells them apart by the
// entry's tag.
SHIM_REFUSED(tqsTorvSysCrossConnectShimSet)
SHIM_REFUSED(tqsTorvPortZoneIdAdminShimSet)
SHIM_REFUSED(tqsTorvPortZoneChassisAdminShimSet)
SHIM_REFUSED(tqsTorvPortZoneSlotAdminShimSet)
SHIM_BY(tqsTorvChassisCrossConnectShimSet, cross_connect_set)
SHIM_BY(tqsTorvSlotCrossConnectShimSet, cross_connect_set)
SHIM_BY(tqsTorvPortCrossConnectShimSet, cross_connect_set)
SHIM_BY(tqsTorvChassisNameShimSet, csl_name_set)
SHIM_BY(tqsTorvSlotNameShimSet, csl_name_set)
SHIM_BY(tqsTorvPortNameShimSet, csl_name_set)
SHIM_BY(tqsTorvPortSpeedShimSet, tqsTorvPortProtoAdminShimSet)
SHIM_BY(tqsTorvPortNominalBitRateShimSet, tqsTorvPortProtoAdminShimSet)

int tqsTorvSlotResetShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    if (set_op == SET_OP_RESTORE_DEFAULT)
        return 0;
    element *e = csl_ro_element(loc);
    switch (entry->v.d.i32) {
    case SLOT_INIT_SLOT:
        // Initialising means restoring the slot's defaults, done on commit alone; a probe or check
        // just answers 0.
        return set_op == SET_OP_COMMIT ? csl_restore_defaults(loc, e, message, 1) : 0;
    case SLOT_RESET_SLOT:
    case SLOT_RESET_WARM:
        return csl_setting(e, loc, entry, set_op, message);
    default:
        return CSL_REFUSED;
    }
}

int tqsTorvPortPreferredShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    element *e = csl_ro_element(loc);
    if (!e)
        return csl_setting(nullptr, loc, entry, set_op, message);
    SB_ASSERT_TEXT(entry->tag == TAG_PORT_PREFERRED, "BUG");
    // A restore skips the value tests and the short way for PREFERRED_NO, so it goes through the
    // group as PREFERRED_YES does.
    if (set_op != SET_OP_RESTORE_DEFAULT) {
        if (entry->v.d.i32 == PREFERRED_NO)
            return csl_setting(e, loc, entry, set_op, message);
        if (entry->v.d.i32 != PREFERRED_YES)
            return CSL_REFUSED;
    }
    if (!e->parent || is_root(e) || set_op == SET_OP_SUPPORTED)
        return csl_setting(e, loc, entry, set_op, message);
    if (list_empty(&e->parent->children))
        return CSL_REFUSED;
    // One request becomes two entries: with ports 1 to 3 in a group and port 2 chosen, the walk
    // sets 1 to no, 2 to yes and 3 to no. Elements outside the group are left alone by
    // csl_sticky_set_one.
    entry_copy yes(entry), no(entry);
    yes.e.v.d.i32 = PREFERRED_YES;
    no.e.v.d.i32 = PREFERRED_NO;
    return walk_group(e, set_op, message, [&](element *s) { return s == e ? &yes.e : &no.e; });
}

// Serves three tags. A protocol is set as it is; a speed or nominal bit rate is translated to a
// protocol where that is supported, and otherwise set under its own tag.
int tqsTorvPortProtoAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    element *e = csl_ro_element(loc);
    if (!e)
        return csl_setting(nullptr, loc, entry, set_op, message);
    entry_copy copy(entry);
    if (entry->tag == TAG_PORT_SPEED || entry->tag == TAG_PORT_NOMINAL_BIT_RATE) {
        // An earlier speed may have been stored as a protocol, so restoring the speed drops that
        // entry too.
        if (set_op == SET_OP_RESTORE_DEFAULT)
            drop_stored(loc, TAG_PORT_PROTO_ADMIN, SET_OP_RESTORE_DEFAULT, message);
        int32_t protocol = PROTOCOL_TRANSPARENT;
        if (entry->tag == TAG_PORT_SPEED)
            protocol = speed_protocol(entry->v.d.i32);
        else if (is_port(e))
            protocol = nearest_protocol(e, static_cast<uint32_t>(entry->v.d.i32));
        copy.e.tag = TAG_PORT_PROTO_ADMIN;
        copy.e.v.d.i32 = protocol;
        // The probe gets no message buffer, since a refusal here only selects the other path.
        // Speed 4 becomes protocol 36; if the protocol tag is refused, the copy goes back to the
        // speed tag with value 4. Results other than CSL_REFUSED keep the translation.
        if (cslShimStickySet(loc, &copy.e, SET_OP_SUPPORTED, nullptr) == CSL_REFUSED) {
            copy.e.tag = entry->tag;
            copy.e.v.d.i32 = entry->v.d.i32;
        }
    } else if (entry->tag == TAG_PORT_PROTO_ADMIN) {
        // A stored nominal bit rate is kept beside PROTOCOL_USER_DEFINED only; committing another
        // protocol drops it.
        if (entry->v.d.i32 != PROTOCOL_USER_DEFINED && set_op == SET_OP_COMMIT)
            drop_stored(loc, TAG_PORT_NOMINAL_BIT_RATE, SET_OP_COMMIT, message);
    } else {
        SB_ASSERT_TEXT(false, "BUG");
    }
    int r = cslShimStickySet(loc, &copy.e, set_op, message);
    if (copy.e.tag != entry->tag)
        csl_warn_adjusted(loc, &copy.e, r, set_op, message);
    return r;
}

// Maps a source to this port, through the port's own map function where that reports support and
// through a zone mapping with bulk_map otherwise.
int tqsTorvPortZoneIfIndexAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    element *e = csl_ro_element(loc);
    SB_ASSERT_TEXT(!e || is_port(e), "get_const_port(obj)");
    const PortOps *ops = e ? to_port(e)->port_ops : nullptr;
    if (ops && ops->setMapWithIfIndex && ops->setMapWithIfIndex(e, entry->v.d.i32, SET_OP_SUPPORTED) == 0) {
        entry_copy copy(entry);
        copy.e.tag = TAG_PORT_MAP_WITH_IFINDEX;
        return csl_setting(e, loc, &copy.e, set_op, message);
    }
    uint32_t source = static_cast<uint32_t>(entry->v.d.i32);
    // bulk_map is given a concrete source, so a restore looks up the default and commits it as a
    // mapping.
    if (set_op == SET_OP_RESTORE_DEFAULT) {
        const csl_entry *def = csl_get_default(entry->tag, e);
        if (!def) {
            sbprintf(message, "%s: I can't restore the default because I can't figure out what the default is!\n",
                     loc->text);
            return CSL_REFUSED;
        }
        source = static_cast<uint32_t>(def->v.d.i32);
        set_op = SET_OP_COMMIT;
    }
    // 101003 splits into chassis 1, slot 01 and port 003 and passes; 100003 has slot 0 and 101000
    // has port 0, so both are refused. A source of 0 skips the test and goes on to bulk_map.
    if (source && (source <= 99999 || (source / 1000) % 100 == 0 || source % 1000 == 0)) {
        sbprintf(message, "%s: You must have all of chassis, slot and port to complete this mapping.\n", loc->text);
        return CSL_REFUSED;
    }
    const zone_map_pair pair = {source, csl_loc_ifindex(loc)};
    return bulk_map(&pair, 1, 0, set_op, message);
}

int tqsTorvPortZoneIfIndexAdminShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message)
{
    element *e = csl_ro_element(loc);
    const PortOps *ops = is_port(e) ? to_port(e)->port_ops : nullptr;
    // The setter redirects to this tag after a like probe, so the value is read where it was set.
    // The tag is changed in the caller's own entry.
    if (ops && ops->setMapWithIfIndex && ops->setMapWithIfIndex(e, 0, SET_OP_SUPPORTED) == 0)
        entry->tag = TAG_PORT_MAP_WITH_IFINDEX;
    return csl_getting(e, loc, entry, get_op, message);
}

int tqsTorvPortToggleModeShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    const int r = csl_set_generic(loc, entry, set_op, message);
    // The slot's member list follows only a successful commit or restore. A restore counts as
    // leaving the group, whatever value the entry holds.
    if (r == 0 && loc->table == TABLE_PORT && (set_op == SET_OP_COMMIT || set_op == SET_OP_RESTORE_DEFAULT))
        toggle_members_follow_port(loc, set_op == SET_OP_COMMIT && entry->v.d.i32 == TOGGLE_MODE_ENABLED, message);
    return r;
}

int tqsQcxLinkToggleGroupMembersShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    const int r = csl_set_generic(loc, entry, set_op, message);
    // Probes, checks and failed sets leave the ports' stored modes alone.
    if (r != 0 || loc->table != TABLE_SLOT || (set_op != SET_OP_COMMIT && set_op != SET_OP_RESTORE_DEFAULT))
        return r;
    // The list replaces the card's whole member mask: the toggle modes
    // stored at its ports no longer say what the card does.
    slot_message at = {loc, message};
    csl_list_for_each_table(
        TABLE_PORT,
        [](csl_array *ary, void *arg) {
            const auto *at = static_cast<const slot_message *>(arg);
            if (ary->loc.idx[0] == at->slot->idx[0] && ary->loc.idx[1] == at->slot->idx[1])
                drop_stored(&ary->loc, TAG_PORT_TOGGLE_MODE, SET_OP_RESTORE_DEFAULT, at->message);
        },
        &at);
    return r;
}

int tqsEnskFlowCfgClearCounterShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    if (set_op == SET_OP_RESTORE_DEFAULT)
        return 0;
    // The flow is looked up only on check and commit, so a support probe is not refused here for a
    // flow that does not exist.
    if (entry->v.d.i32 == CLEAR_COUNTER_CLEAR && (set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT) &&
        !csl_find_loc(loc)) {
        sbprintf(message, "Can not clear counter on non-existing flow at %s\n", loc->text);
        return CSL_REFUSED;
    }
    return csl_setting(nullptr, loc, entry, set_op, message);
}

int tqsSourceFileActionShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    const char *idx = reinterpret_cast<const char *>(loc->idx);
    const std::string name(idx, strnlen(idx, SOURCE_NAME_MAX));
    // The name is appended to a fixed directory, and "/" or ".." could lead out of it.
    if (name.find("..") != std::string::npos || name.find('/') != std::string::npos) {
        sbprintf(message, "'%s' is not a file name: it holds \"/\" or \"..\"\n", log_text(name).c_str());
        return CSL_REFUSED;
    }
    const std::string file = is_simulation() ? name : "/flash/config/" + name;
    // Without the test for an empty name the path would be the directory itself, which access can
    // accept.
    if (name.empty() || access(file.c_str(), R_OK))
        return CSL_REFUSED;
    // A probe or check ends here: the file can be read, and the action value is not looked at.
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (entry->v.d.i32 == SOURCE_FILE_SOURCE) {
        char cli[PATH_MAX];
        path_to_sbtnix_exe("cli", cli, sizeof cli);
        user_credential cred = {};
        const char *user = get_user_credential(&cred) == 0 && cred.user ? cred.user : "*unknown user*";
        const std::string command = "source " + name;
        sbmlog(LOG_DEBUG, nullptr, "running '%s -U %s -tc %s'", cli, user, command.c_str());
        // The sourced commands are sets that need the write lock this
        // thread holds: waiting for them would stop the daemon.
        spawn(SPAWN_DETACH, cli, "-U", user, "-tc", command.c_str(), nullptr);
        // The sourced commands may still be waiting for the lock at this point, so 0 says nothing
        // about their success.
        return 0;
    }
    if (entry->v.d.i32 == SOURCE_FILE_DELETE) {
        if (unlink(file.c_str())) {
            sbprintf(message, "%s: error removing: %s!\n", name.c_str(), strerror(errno));
            return -1;
        }
        // The audit line is written only once the file is gone.
        auditf(&system_location, "removed %s", name.c_str());
    }
    return 0;
}
