// The configuration store methods of the daemon: typed reads and writes of
// single settings, whole arrays and lists of them, what a location would
// accept, and the port zone maps.  Every parameter comes from any local
// process: the rights check runs under one hold of ro_tree_lock and the
// store call under a second, never nested.
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libhearth/hearth.h"
#include "libtagtree/configset.h"
#include "libtagtree/mib_octet.h"
#include "libwirecall/server.h"
#include "libwirecall/transport.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/commit_watch.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/sys_helpers.h"
#include "sbtd/xmlsrv/zone-map.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <syslog.h>
#include <vector>

namespace {

constexpr const char *MODULE = "xmlsrv/csl-rpc";

constexpr uint32_t TABLE_USER = 39;
constexpr uint32_t TAG_USER_CLASS = 820;    // tqsUserClass
constexpr int32_t USER_CLASS_SUPER = 4;
constexpr int32_t USER_CLASS_DEBUG = 5;
constexpr uint32_t TAG_PORT_NAME = 285;     // tqsTorvPortName
constexpr uint32_t TAG_ZONE_SOURCE = 348;   // tqsTorvPortZoneIfIndexAdmin
constexpr uint32_t OCTETS_PER_BYTE = 3;     // "xx:" per byte in the text form
constexpr size_t ENUM_TEXT_ROOM = 128;
constexpr uint32_t IFINDEX_PER_CHASSIS = 100000;  // a port's ifIndex: chassis, slot, port
constexpr uint32_t IFINDEX_PER_SLOT = 1000;
// How long a mapping waits for its chip writes: a few poll passes, and
// well within a client's own time-out.
constexpr int MAP_WRITTEN_MS = 20 * 1000;

struct free_text {
    void operator()(char *p) const { free(p); }
};
using owned_text = std::unique_ptr<char, free_text>;

struct free_octets {
    void operator()(MIB_Array *p) const { free(p); }
};
using owned_octets = std::unique_ptr<MIB_Array, free_octets>;

// The message buffer of one call.
struct message {
    sbuf sb = {};
    ~message() { sbfree(&sb); }
    const char *text() const { return sb.buf ? sb.buf : ""; }
};

// The reply of a read that has nothing to show: the same empty success the
// server sends for a handler without a value, made here so that every
// handler answers either a value or a fault.
xmlrpc_value *empty_success(xmlrpc_env *env)
{
    return xmlrpc_build_value(env, "()");
}

// Whether a denied restore writes its audit line: always when the caller
// is root or the daemon's own user on the local socket; a restricted peer
// (local or tcp) refused again and again writes it once a minute, so that
// it cannot push other users' audit lines out of the event ring.  A
// permitted restore writes it when it changed something.
bool restore_audit_due(int permitted)
{
    xmlrpc_peer peer;
    return permitted || xmlrpc_get_peer(&peer) != 0 || peer.trusted ||
           xmlrpc_peer_line_due(&peer, XMLRPC_LINE_DENIED_CHANGE);
}

// Whether restoring a leaf's default would change nothing: nothing is
// stored for it and it holds its default already.  Such a restore is no
// change: it writes no audit line.
bool nothing_to_restore(const location *loc, uint32_t tag)
{
    if (csl_get_entry(loc, tag))
        return false;
    csl_value admin, def;
    if (csl_oid_value_get(loc, &admin, tag, GET_OP_ADMIN) != 0)
        return false;
    bool same = false;
    if (csl_oid_value_get(loc, &def, tag, GET_OP_DEFAULT) == 0) {
        same = admin.ops == def.ops && admin.ops->compare(&admin.d, &def.d) == 0;
        def.ops->clear(&def.d);
    }
    admin.ops->clear(&admin.d);
    return same;
}

// Settings stored at a location (with its children, or its own rows):
// what a restore there can remove.
int stored_settings(const location *loc, int children)
{
    struct walk {
        const location *loc;
        int children;
        int n;
    } w = {loc, children, 0};
    csl_list_for_each_table(
        TABLE_ANY,
        [](csl_array *ary, void *arg) {
            auto *w = static_cast<walk *>(arg);
            if ((w->children ? loccmp_or_child(w->loc, &ary->loc) : loccmp_or_base(w->loc, &ary->loc)) != 0)
                return;
            for (int32_t i = 0; i < ary->size; i++)
                w->n += ary->array[i].tag != 0;
        },
        &w);
    return w.n;
}

// Parse faults end the handler: the fault line and no value.
bool parse_failed(xmlrpc_env *env, const char *function, int line)
{
    if (!env->fault_occurred)
        return false;
    log_rpc_fault(MODULE, function, line, env);
    return true;
}

// Parses the parameters with fmt, whose first item is the location ("A",
// its out argument first among the rest), then the location itself.
bool parse_located(xmlrpc_env *env, const char *function, int line, xmlrpc_value *params, location *loc,
                   const char *fmt, ...)
{
    va_list ap, first;
    va_start(ap, fmt);
    va_copy(first, ap);
    xmlrpc_parse_value_va(env, params, fmt, ap);
    xmlrpc_value **lv = va_arg(first, xmlrpc_value **);
    va_end(first);
    va_end(ap);
    if (!env->fault_occurred)
        xmlrpc_parse_request_loc(env, *lv, loc);
    return !parse_failed(env, function, line);
}

constexpr const char *WILDCARD_REFUSED = "Wildcard locations not allowed!\n";

// The methods that read or change one location take no wildcard: the store
// would meet whichever of its matches it finds first.  False (the reason in
// msg) for one.
bool names_one(const location *loc, sbuf *msg)
{
    if (!is_wildcard_loc(loc))
        return true;
    if (msg)
        sbprintf(msg, "%s", WILDCARD_REFUSED);
    return false;
}

int authed(const location *loc, int mode, sbuf *msg)
{
    ro_tree_read_locked hold;
    return _server_side_is_loc_authed(loc, mode, msg) != 0;
}

// Secrets go in clear only to the system's own tools: root or the daemon's
// own user on a local socket, identified by the kernel.
bool caller_sees_secrets(void)
{
    xmlrpc_peer peer;
    return xmlrpc_get_peer(&peer) == 0 && peer.verified && peer.trusted;
}

bool hide_value(uint32_t tag)
{
    return csl_secret_mask(tag) && !caller_sees_secrets();
}

// The leaf of a settable store tag, or none.
const oid_entry *leaf_of(uint32_t tag)
{
    const oid_entry *leaf = oidtree_csl(tag);
    return leaf && leaf->leaf.tag == tag ? leaf : nullptr;
}

// A value as users read it: an enumeration by its name, else its own text.
char *printable(uint32_t tag, const csl_value *value)
{
    const oid_entry *leaf = oidtree_csl(tag);
    if (!leaf || !(leaf->leaf.flags & LEAF_ENUMERATED))
        return value->ops->to_text(&value->d);
    char text[ENUM_TEXT_ROOM];
    oid_value_data_to_buf(tag, text, sizeof text, &value->d, 0);
    return strdup(text);
}

uint32_t octet_limit(const oid_entry *leaf)
{
    return leaf->size / OCTETS_PER_BYTE;
}

// A refused set becomes this thread's (this connection's) last set failure.
xmlrpc_value *set_reply(xmlrpc_env *env, int result, const message &msg, const location &loc, int tag, int set_op)
{
    if (result != 0 && set_op != SET_OP_SUPPORTED) {
        std::string text = msg.text();
        if (text.empty())
            text = std::string(loc.text, strnlen(loc.text, sizeof loc.text)) + ": setting " +
                   get_enum_name(static_cast<uint32_t>(tag)) + " failed";
        if (char *kept = strdup(text.c_str()))
            SysLastSetFailureSet(kept);
    }
    return xmlrpc_build_value(env, "(is)", result == 0 ? 0 : -1, msg.text());
}

// A mapping is done when the chips carry it: the store answers once the
// writes are queued, so the answer waits, out of the lock the poller's
// writes take, for what they did.  A stalled chip fails the request at the
// bound rather than holding the caller.
int map_written(commit_watch *written, int r, sbuf *msg)
{
    xmlrpc_wait_scope wait;
    const int hw = commit_watch_finish(written, MAP_WRITTEN_MS, msg);
    return r != 0 ? r : hw;
}

// ---- single values -------------------------------------------------------------------

xmlrpc_value *systemGetInteger(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    int tag = 0, get_op = 0;
    location loc;
    if (!parse_located(env, "systemGetInteger", __LINE__, params, &loc, "(Aii)", &lv, &tag, &get_op))
        return nullptr;

    message msg;
    int code = -1;
    int32_t value = -1;
    if (names_one(&loc, &msg.sb) && authed(&loc, LOC_AUTH_READ, &msg.sb)) {
        ro_tree_read_locked hold;
        int32_t got = 0;
        code = csl_integer_get(&loc, static_cast<uint32_t>(tag), &got, get_op, &msg.sb);
        if (code == 0)
            value = got;
    }
    return xmlrpc_build_value(env, "(isi)", code, msg.text(), static_cast<int>(value));
}

xmlrpc_value *systemSetInteger(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    int tag = 0, value = 0, set_op = 0;
    location loc;
    if (!parse_located(env, "systemSetInteger", __LINE__, params, &loc, "(Aiii)", &lv, &tag, &value, &set_op))
        return nullptr;

    message msg;
    int r = -1;
    // A zone source is a mapping: answered once the chips carry it.
    commit_watch *written = nullptr;
    if (tag == static_cast<int>(TAG_ZONE_SOURCE) && set_op == SET_OP_COMMIT && !(written = commit_watch_start()))
        return xmlrpc_build_value(env, "(is)", -1, "out of memory\n");
    bool idle = false;
    if (names_one(&loc, &msg.sb) && authed(&loc, LOC_AUTH_WRITE, &msg.sb)) {
        ro_tree_write_locked hold;
        idle = set_op == SET_OP_RESTORE_DEFAULT && nothing_to_restore(&loc, static_cast<uint32_t>(tag));
        r = csl_integer_set(&loc, static_cast<uint32_t>(tag), value, set_op, &msg.sb);
    }
    if (written)
        r = map_written(written, r, &msg.sb);
    if (r == 0 && !idle) {
        oid_value v = {};
        v.i32 = value;
        audit_csl(&loc, static_cast<uint32_t>(tag), &v, set_op);
    }
    return set_reply(env, r, msg, loc, tag, set_op);
}

xmlrpc_value *systemGetString(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    int tag = 0, get_op = 0;
    location loc;
    if (!parse_located(env, "systemGetString", __LINE__, params, &loc, "(Aii)", &lv, &tag, &get_op))
        return nullptr;

    message msg;
    int code = -1;
    owned_text text;
    if (names_one(&loc, &msg.sb) && authed(&loc, LOC_AUTH_READ, &msg.sb)) {
        ro_tree_read_locked hold;
        csl_value value;
        code = csl_oid_value_get(&loc, &value, static_cast<uint32_t>(tag), get_op, &msg.sb);
        if (code == 0) {
            text.reset(printable(static_cast<uint32_t>(tag), &value));
            value.ops->clear(&value.d);
        }
    }
    if (code == 0 && text && *text.get()) {
        const char *shown = hide_value(static_cast<uint32_t>(tag)) ? csl_secret_mask(static_cast<uint32_t>(tag))
                                                                   : text.get();
        return xmlrpc_build_value(env, "(iss)", 0, msg.text(), shown);
    }
    return xmlrpc_build_value(env, "(iss)", code, msg.text(), "");
}

xmlrpc_value *systemSetString(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    int tag = 0, length = 0, set_op = 0;
    const char *text = nullptr;
    location loc;
    if (!parse_located(env, "systemSetString", __LINE__, params, &loc, "(Aisii)", &lv, &tag, &text, &length,
                       &set_op))
        return nullptr;

    message msg;
    int r = -1;
    bool idle = false;
    // The setter copies `length` bytes: never more than came with the text.
    const size_t have = strlen(text);
    if (length < 0 || static_cast<size_t>(length) > have) {
        sbprintf(&msg.sb, "length %d does not fit a text of %zu bytes\n", length, have);
    } else if (names_one(&loc, &msg.sb) && authed(&loc, LOC_AUTH_WRITE, &msg.sb)) {
        ro_tree_write_locked hold;
        idle = set_op == SET_OP_RESTORE_DEFAULT && nothing_to_restore(&loc, static_cast<uint32_t>(tag));
        r = csl_string_set(&loc, static_cast<uint32_t>(tag), text, length, set_op, &msg.sb);
    }
    if (r == 0 && !idle) {
        oid_value v = {};
        v.s_c.ptr = const_cast<char *>(text);
        v.s_c.len = static_cast<uint32_t>(length);
        audit_csl(&loc, static_cast<uint32_t>(tag), &v, set_op);
    }
    return set_reply(env, r, msg, loc, tag, set_op);
}

xmlrpc_value *systemGetOctetString(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    int tag = 0, get_op = 0;
    location loc;
    if (!parse_located(env, "systemGetOctetString", __LINE__, params, &loc, "(Aii)", &lv, &tag, &get_op))
        return nullptr;

    message msg;
    if (!names_one(&loc, &msg.sb) || !authed(&loc, LOC_AUTH_READ, &msg.sb))
        return xmlrpc_build_value(env, "(is6)", -1, msg.text(), "", static_cast<size_t>(0));
    const oid_entry *leaf = leaf_of(static_cast<uint32_t>(tag));
    if (!leaf)
        return empty_success(env);
    owned_octets buf(MIB_Array_malloc(octet_limit(leaf)));
    int code;
    {
        ro_tree_read_locked hold;
        code = csl_octet_string_get(&loc, static_cast<uint32_t>(tag), buf.get(), get_op, &msg.sb);
    }
    size_t n = code == 0 ? buf->cur_len : 0;
    if (hide_value(static_cast<uint32_t>(tag)))
        n = 0;
    return xmlrpc_build_value(env, "(is6)", code, msg.text(), buf->data, n);
}

xmlrpc_value *systemSetOctetString(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    int tag = 0, set_op = 0;
    const void *bytes = nullptr;
    size_t count = 0;
    location loc;
    if (!parse_located(env, "systemSetOctetString", __LINE__, params, &loc, "(Ai6i)", &lv, &tag, &bytes, &count,
                       &set_op))
        return nullptr;

    message msg;
    int r = -1;
    bool idle = false;
    const oid_entry *leaf = nullptr;
    owned_octets buf;
    if (!names_one(&loc, &msg.sb) || !authed(&loc, LOC_AUTH_WRITE, &msg.sb)) {
        // the refusal or denial text alone
    } else if (!(leaf = leaf_of(static_cast<uint32_t>(tag)))) {
        sbprintf(&msg.sb, "Unknown tag %d.\n", tag);
    } else if (count > octet_limit(leaf)) {
        sbprintf(&msg.sb, "%s : length %d too long (max %zd)\n", leaf->name, static_cast<int>(count),
                 static_cast<ssize_t>(octet_limit(leaf)));
    } else {
        buf.reset(MIB_Array_malloc(octet_limit(leaf)));
        buf->cur_len = static_cast<uint32_t>(count);
        if (count)
            memcpy(buf->data, bytes, count);
        ro_tree_write_locked hold;
        idle = set_op == SET_OP_RESTORE_DEFAULT && nothing_to_restore(&loc, static_cast<uint32_t>(tag));
        r = csl_octet_string_set(&loc, static_cast<uint32_t>(tag), buf.get(), set_op, &msg.sb);
    }
    if (r == 0 && !idle) {
        oid_value v = {};
        v.os = buf.get();
        audit_csl(&loc, static_cast<uint32_t>(tag), &v, set_op);
    }
    return set_reply(env, r, msg, loc, tag, set_op);
}

// ---- objects ---------------------------------------------------------------------------

xmlrpc_value *systemGetCslExists(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    location loc;
    xmlrpc_parse_request_loc(env, params, &loc);
    if (env->fault_occurred)
        return nullptr;
    // Nothing is stored at a wildcard location itself.
    if (!names_one(&loc, nullptr))
        return xmlrpc_build_value(env, "i", 0);
    ro_tree_read_locked hold;
    return xmlrpc_build_value(env, "i", csl_find_loc(&loc) ? 1 : 0);
}

xmlrpc_value *systemGetCslObject(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    location loc;
    xmlrpc_parse_request_loc(env, params, &loc);
    if (env->fault_occurred)
        return nullptr;
    // A caller held to rights sees only what its user's groups let it read.
    const bool hidden = !names_one(&loc, nullptr) || !authed(&loc, LOC_AUTH_READ, nullptr);
    ro_tree_read_locked hold;
    return xmlize_csl_array(env, hidden ? nullptr : csl_find_loc(&loc));
}

xmlrpc_value *systemCslConfigObj(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    const char *name = nullptr;
    int revision = 0;
    location loc;
    if (!parse_located(env, "systemCslConfigObj", __LINE__, params, &loc, "(Asi)", &lv, &name, &revision))
        return nullptr;

    int code = -1;
    // Tools record the model they found in any place they may read; what
    // is recorded decides what a module plugged in later keeps of the
    // stored settings, so recording it takes the write right.
    const int right = (name && *name) || revision ? LOC_AUTH_WRITE : LOC_AUTH_READ;
    if (!names_one(&loc, nullptr)) {
        code = CSL_BAD_LOCATION;
    } else if (authed(&loc, right, nullptr)) {
        ro_tree_write_locked hold;
        code = csl_configure_object(&loc, name, static_cast<uint32_t>(revision));
    }
    return xmlrpc_build_value(env, "i", code);
}

xmlrpc_value *systemGetConfig(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    location loc;
    if (!parse_located(env, "systemGetConfig", __LINE__, params, &loc, "(A)", &lv))
        return nullptr;

    if (!names_one(&loc, nullptr)) {
        xmlrpc_error(env, "%.*s: %s", LOC_TEXT_SIZE, loc.text, WILDCARD_REFUSED);
        return nullptr;
    }
    if (!authed(&loc, LOC_AUTH_READ, nullptr))
        return empty_success(env);
    const bool clear = caller_sees_secrets();
    ro_tree_read_locked hold;
    config_set *set = csl_get_settings(&loc);
    if (!set) {
        xmlrpc_error(env, "no configuration for %.*s", LOC_TEXT_SIZE, loc.text);
        return nullptr;
    }
    if (!clear) {
        for (config_row *row = config_first_row(set); row; row = config_next_row(set, row))
            for (config_item *item = config_first_item(row); item; item = config_next_item(row, item))
                if (const char *mask = csl_secret_mask(item->tag)) {
                    for (char **text : {&item->value, &item->def})
                        if (*text) {
                            free(*text);
                            *text = strdup(mask);
                        }
                }
    }
    xmlrpc_value *v = xmlrpc_build_config(env, set);
    free_config(set);
    return v;
}

xmlrpc_value *systemRestoreDefaults(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    int children = 0;
    location loc;
    if (!parse_located(env, "systemRestoreDefaults", __LINE__, params, &loc, "(Ai)", &lv, &children))
        return nullptr;

    message msg;
    int code = -1;
    const int permitted = names_one(&loc, &msg.sb) && authed(&loc, LOC_AUTH_WRITE, &msg.sb);
    bool changed = false;
    if (permitted) {
        ro_tree_write_locked hold;
        // Where nothing is stored, the element's settings are its defaults
        // already: the restore changes nothing and is no change to audit.
        changed = stored_settings(&loc, children) > 0;
        code = csl_restore_defaults(&loc, nullptr, &msg.sb, children);
    }
    // A denied restore is recorded as the attempt it was, never as a restore.
    if (permitted ? changed : restore_audit_due(0))
        auditf(&loc, "%s %.*s%s back to default settings", permitted ? "restored" : "refused to restore",
               LOC_TEXT_SIZE, loc.text, children ? " and children" : "");
    return xmlrpc_build_value(env, "(is)", code, msg.text());
}

xmlrpc_value *systemRestoreTableDefaults(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    int table = 0;
    location loc;
    if (!parse_located(env, "systemRestoreTableDefaults", __LINE__, params, &loc, "(Ai)", &lv, &table))
        return nullptr;

    message msg;
    int changed = 0;
    // A table of no rows here (or of no number the schema has) is refused.
    const int permitted = names_one(&loc, &msg.sb) && authed(&loc, LOC_AUTH_WRITE, &msg.sb);
    if (permitted) {
        ro_tree_write_locked hold;
        changed = restore_table_defaults(&loc, nullptr, &msg.sb, static_cast<uint32_t>(table));
    }
    xmlrpc_value *reply = xmlrpc_build_value(env, "(s)", msg.text());
    if (permitted ? changed > 0 : restore_audit_due(0))
        auditf(&loc, "%s %s table to defaults", permitted ? "restore" : "refused to restore",
               get_table_name(static_cast<uint32_t>(table)));
    return reply;
}

// ---- lists -----------------------------------------------------------------------------

struct list_walk {
    xmlrpc_env *env;
    xmlrpc_value *list;  // none once dropped
};

void append(xmlrpc_env *env, xmlrpc_value *list, xmlrpc_value *item)
{
    if (!item)
        return;
    xmlrpc_array_append_item(env, list, item);
    xmlrpc_DECREF(item);
}

void drop_list(list_walk *w)
{
    if (w->list)
        xmlrpc_DECREF(w->list);
    w->list = nullptr;
}

// 1 when an array value lists no setting.
bool lists_nothing(xmlrpc_env *env, xmlrpc_value *value)
{
    constexpr int ENTRIES_ITEM = 3;
    return xmlrpc_array_size(env, xmlrpc_array_get_item(env, value, ENTRIES_ITEM)) == 0;
}

}  // namespace

void get_csl_list_callback(csl_array *ary, void *ctx)
{
    auto *w = static_cast<list_walk *>(ctx);
    SB_ASSERT_TEXT(w, "get_csl_list_callback");
    xmlrpc_env *env = w->env;
    if (env->fault_occurred || !w->list)
        return;
    if (!_server_side_is_loc_authed(&ary->loc, LOC_AUTH_READ, nullptr))
        return;
    xmlrpc_value *where = xmlrpc_build_loc(env, &ary->loc);
    xmlrpc_value *value = where ? xmlize_csl_array(env, ary) : nullptr;
    // A port that lists nothing is left out.
    if (where && value && !(ary->loc.table == TABLE_PORT && lists_nothing(env, value)))
        append(env, w->list, xmlrpc_build_value(env, "(VV)", where, value));
    if (where)
        xmlrpc_DECREF(where);
    if (value)
        xmlrpc_DECREF(value);
    if (env->fault_occurred)
        drop_list(w);
}

namespace {

xmlrpc_value *systemGetCslList(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    int table = 0;
    xmlrpc_parse_value(env, params, "(i)", &table);
    if (parse_failed(env, "systemGetCslList", __LINE__))
        return nullptr;
    list_walk w = {env, xmlrpc_build_value(env, "()")};
    if (!w.list)
        return nullptr;
    {
        ro_tree_read_locked hold;
        csl_list_for_each_table(static_cast<uint32_t>(table), get_csl_list_callback, &w);
    }
    if (env->fault_occurred)
        drop_list(&w);
    return w.list;
}

// The value a SUPPORTED probe offers for candidate v of a leaf.
int32_t candidate_of(const oid_entry *leaf, uint32_t v)
{
    if (!(leaf->leaf.flags & LEAF_ENUMERATED) || !leaf->leaf.enums || v >= leaf->leaf.enum_count)
        return 0;
    return leaf->leaf.enums[v].alias ? static_cast<int32_t>(v) : 0;
}

void append_avail(xmlrpc_env *env, xmlrpc_value *list, uint32_t tag, int32_t value, int is_default)
{
    append(env, list, xmlrpc_build_value(env, "(iii)", static_cast<int>(tag), static_cast<int>(value), is_default));
}

// Probes one settable leaf: its default, then each candidate value.
void avail_leaf(xmlrpc_env *env, xmlrpc_value *list, element *e, const location *loc, const oid_entry *leaf)
{
    const uint32_t tag = leaf->leaf.tag;
    const uint32_t count = (leaf->leaf.flags & LEAF_ENUMERATED) ? leaf->leaf.enum_count : 1;
    csl_entry entry;
    if (csl_pickup_config(e, loc, leaf, &entry, GET_OP_DEFAULT) == 1) {
        // Offered where a set of it would be taken, on the set's own path.
        if (csl_hl_setting(loc, &entry, SET_OP_SUPPORTED, nullptr) == 0)
            append_avail(env, list, tag, 0, 1);
        entry.v.ops->clear(&entry.v.d);
    }
    SB_ASSERT_TEXT(entry.tag == tag, "entry.tag == oe->leaf.tag");
    if (!entry.v.ops)
        return;
    // Only one-word values take a number; others are probed with their default.
    const bool word = entry.v.ops->storage == 3;
    for (uint32_t v = 0; v < count && !env->fault_occurred; v++) {
        const int32_t candidate = candidate_of(leaf, v);
        if (word) {
            entry.v.d = {};
            entry.v.d.i32 = candidate;
        } else {
            csl_entry_init_value(&entry, tag);
        }
        const int r = csl_hl_setting(loc, &entry, SET_OP_SUPPORTED, nullptr);
        if (!word)
            entry.v.ops->clear(&entry.v.d);
        if (r == 0)
            append_avail(env, list, tag, candidate, 0);
    }
}

xmlrpc_value *systemGetAvailArray(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    location loc;
    if (!parse_located(env, "systemGetAvailArray", __LINE__, params, &loc, "(A)", &lv))
        return nullptr;

    xmlrpc_value *list = xmlrpc_build_value(env, "()");
    if (!list || !names_one(&loc, nullptr) || !authed(&loc, LOC_AUTH_WRITE, nullptr))
        return list;
    const oid_entry *table = oidtree_table(loc.table);
    if (!table)
        return list;
    {
        ro_tree_read_locked hold;
        element *e = csl_ro_element(&loc);
        for (const oid_entry *const *link = table->children; link && *link && !env->fault_occurred;
             link = oid_next_child_all(link, table)) {
            const oid_entry *oe = *link;
            SB_ASSERT_TEXT(oe->leaf.tag, "oe->leaf.tag");
            if (oe->leaf.flags & LEAF_CONFIGURABLE)
                avail_leaf(env, list, e, &loc, oe);
        }
    }
    if (env->fault_occurred) {
        xmlrpc_DECREF(list);
        return nullptr;
    }
    return list;
}

struct super_count {
    const location *asked;
    int count;
};

void count_super(csl_array *ary, void *arg)
{
    auto *c = static_cast<super_count *>(arg);
    if (loccmp(&ary->loc, c->asked) == 0)
        return;
    int32_t cls = 0;
    if (csl_integer_get(&ary->loc, TAG_USER_CLASS, &cls, GET_OP_ADMIN) == 0 &&
        (cls == USER_CLASS_SUPER || cls == USER_CLASS_DEBUG))
        c->count++;
}

xmlrpc_value *serverIsLastSuperUser(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    xmlrpc_value *lv = nullptr;
    location loc;
    if (!parse_located(env, "serverIsLastSuperUser", __LINE__, params, &loc, "(A)", &lv))
        return nullptr;

    super_count c = {&loc, 0};
    {
        ro_tree_read_locked hold;
        csl_list_for_each_table(TABLE_USER, count_super, &c);
    }
    return xmlrpc_build_value(env, "i", c.count == 0 ? 1 : 0);
}

// ---- zone maps -------------------------------------------------------------------------

xmlrpc_value *systemMap(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    const char *operation = nullptr, *first = nullptr, *second = nullptr;
    int lenient = 0, set_op = 0;
    xmlrpc_parse_value(env, params, "(sssii)", &operation, &first, &second, &lenient, &set_op);
    if (parse_failed(env, "systemMap", __LINE__))
        return nullptr;
    message msg;
    commit_watch *written = commit_watch_start();
    if (!written)
        return xmlrpc_build_value(env, "(is)", -1, "out of memory\n");
    int r;
    {
        ro_tree_write_locked hold;
        r = map(operation, first, second, lenient, set_op, &msg.sb);
    }
    r = map_written(written, r, &msg.sb);
    return xmlrpc_build_value(env, "(is)", r, msg.text());
}

xmlrpc_value *setZoneMapBulk(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    const int count = xmlrpc_array_size(env, params);
    if (parse_failed(env, "setZoneMapBulk", __LINE__))
        return nullptr;
    std::vector<zone_map_pair> pairs(static_cast<size_t>(count));
    message msg;
    commit_watch *written = commit_watch_start();
    if (!written)
        return xmlrpc_build_value(env, "(is)", -1, "out of memory\n");
    int r;
    {
        ro_tree_write_locked hold;
        for (int i = 0; i < count && !env->fault_occurred; i++) {
            int port = 0, source = 0;
            xmlrpc_parse_value(env, xmlrpc_array_get_item(env, params, i), "(ii)", &port, &source);
            pairs[static_cast<size_t>(i)] = {static_cast<uint32_t>(source), static_cast<uint32_t>(port)};
        }
        r = env->fault_occurred ? -1 : bulk_map(pairs.data(), count, 0, SET_OP_COMMIT, &msg.sb);
    }
    r = map_written(written, r, &msg.sb);
    if (parse_failed(env, "setZoneMapBulk", __LINE__))
        return nullptr;
    return xmlrpc_build_value(env, "(is)", r, msg.text());
}

struct zone_walk {
    xmlrpc_env *env;
    xmlrpc_value *list;
};

int32_t zone_source(const location *loc, int get_op)
{
    int32_t v = 0;
    return csl_integer_get(loc, TAG_ZONE_SOURCE, &v, get_op) == 0 ? v : 0;
}

void zone_map_step(csl_array *ary, void *arg)
{
    auto *w = static_cast<zone_walk *>(arg);
    if (w->env->fault_occurred)
        return;
    const location *loc = &ary->loc;
    element *e = csl_ro_element(loc);
    const bool listed = e ? (e->parent && (e->parent->flags & ELEM_XP_MAPPING))
                          : csl_array_find(ary, TAG_ZONE_SOURCE) != nullptr;
    if (!listed)
        return;
    const int permitted = _server_side_is_loc_authed(loc, LOC_AUTH_READ, nullptr) != 0;
    owned_text name;
    int32_t oper = 0, admin = 0;
    if (permitted) {
        char *got = nullptr;
        if (csl_string_get(loc, TAG_PORT_NAME, &got, nullptr, GET_OP_ADMIN) == 0)
            name.reset(got);
        // The leaf's "not set" text names nothing.
        const oid_entry *leaf = oidtree_csl(TAG_PORT_NAME);
        if (name && leaf && leaf->ns.s_c.ptr && strcmp(name.get(), leaf->ns.s_c.ptr) == 0)
            name.reset();
        if (e)
            oper = zone_source(loc, GET_OP_OPER);
        admin = zone_source(loc, GET_OP_ADMIN);
    }
    char where[LOC_TEXT_SIZE + 1];
    snprintf(where, sizeof where, "%.*s", LOC_TEXT_SIZE, loc->text);
    const uint32_t ifindex = static_cast<uint32_t>(loc_chassis(loc)) * IFINDEX_PER_CHASSIS +
                             static_cast<uint32_t>(loc_slot(loc)) * IFINDEX_PER_SLOT +
                             static_cast<uint32_t>(loc_port(loc));
    append(w->env, w->list,
           xmlrpc_build_value(w->env, "(iisii)", static_cast<int>(ifindex), permitted,
                              name && *name.get() ? name.get() : where, static_cast<int>(oper),
                              static_cast<int>(admin)));
}

xmlrpc_value *getZoneMapBulk(xmlrpc_env *env, xmlrpc_value *, void *)
{
    zone_walk w = {env, xmlrpc_build_value(env, "()")};
    if (!w.list)
        return nullptr;
    {
        ro_tree_read_locked hold;
        csl_list_for_each_table(TABLE_PORT, zone_map_step, &w);
    }
    if (env->fault_occurred) {
        xmlrpc_DECREF(w.list);
        return nullptr;
    }
    return w.list;
}

struct method_row {
    const char *name;
    xmlrpc_method handler;
    const char *signature;
    const char *help;
};

constexpr method_row csl_methods[] = {
    {"system.getInteger", systemGetInteger, "isi:iiiii", "Generic MIB integer GET function"},
    {"system.setInteger", systemSetInteger, "is:iiiiii", "Generic MIB integer SET function"},
    {"system.getOctetString", systemGetOctetString, "iss:iiiii", "Generic MIB octet string GET function"},
    {"system.setOctetString", systemSetOctetString, "is:iiiisii", "Generic MIB octet string SET function"},
    {"system.getString", systemGetString, "iss:iiiii", "Generic MIB string GET function"},
    {"system.setString", systemSetString, "is:iiiisii", "Generic MIB string SET function"},
    {"system.getCslExists", systemGetCslExists, "s:i", "Does this location exist in the CSL?"},
    {"system.getCslObject", systemGetCslObject, "A:A", "CSL Object GET function"},
    {"system.getCslList", systemGetCslList, "A:d", "CSL List GET function"},
    {"system.cslConfigObj", systemCslConfigObj, "i:iiisi", "Config this object function"},
    {"system.getConfig", systemGetConfig, "", "Get configuration in one shot."},
    {"system.restoreDefaults", systemRestoreDefaults, "A:(i)", "Restore defaults for a location"},
    {"system.restoreTableDefaults", systemRestoreTableDefaults, "Ai:(is)", "Restore defaults for a table"},
    {"system.getAvailArray", systemGetAvailArray, "V:(iii)", "Get vector of csl availables"},
    {"server.IsLastSuperUser", serverIsLastSuperUser, "s:i", "returns 1 if name is only super-user in csl"},
    {"system.Map", systemMap, "is:ssiis", "Map commands"},
    {"port.setZoneMapBulk", setZoneMapBulk, "is:A", "Set zone info for a bunch of ports in one XML call."},
    {"port.getZoneMapBulk", getZoneMapBulk, ":A", "Get zone info for all ports in one XML call."},
};
static_assert(std::size(csl_methods) == 18);

}  // namespace

void csl_add_methods(void)
{
    for (const method_row &m : csl_methods)
        xmlrpc_server_add_method_w_doc(m.name, m.handler, nullptr, m.signature, m.help);
}
