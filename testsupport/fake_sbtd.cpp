// The fake sbtd: method handlers over an in-memory store and event ring.
#include "fake_sbtd.h"

#include "libtagtree/location.h"
#include "libtagtree/tagtree.h"
#include "libwirecall/server.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

namespace fakesbtd {

namespace {

// Runs an in-process XML-RPC server whose handlers answer from an in-memory store of settings, an
// event ring and switchable canned replies, so a test can drive a client and inspect what it sent.
// The constructor publishes its state through `active`, registers the handlers and starts the
// server thread. A handler first records its request through take(), which may turn it into a
// fault, then locks the state's mutex and builds its reply. The test calls Fake's own methods on
// the same state under the same mutex. New events pass through store_event(), which wakes a
// waiting getEvents call.
constexpr int EVENT_MESSAGE_MAX = 255;
// Reported by system.getEventQueueInfo; store_event() does not trim the ring to this size.
constexpr int EVENT_RING_SIZE = 2048;    // events sbtd's ring holds
constexpr int EVENT_RING_BYTES = 49152;  // its estimate of the ring's own memory
// Splits a priority into its facility (bits 3 to 9) and its severity (the low three bits). A
// configuration event has priority 136 | 6 = 142: 142 & 0x3F8 gives 136, which is CONFIG_FACILITY,
// and 142 & 7 gives severity 6.
constexpr int FACILITY_MASK = 0x3F8;
constexpr int CONFIG_FACILITY = 17 << 3;  // configuration-store change events (LOCAL1)

std::string hex(const void *bytes, size_t n)
{
    std::string out;
    // Two digits and the terminating NUL that snprintf writes. The bytes 0A FF come out as "0aff".
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", static_cast<const uint8_t *>(bytes)[i]);
        out += two;
    }
    return out;
}

}  // namespace

// Turns a value into the compact text that request records and events carry, calling itself for
// nested items. An array of 1, "a" and true prints as (1,"a",true), bytes print as hex between
// angle brackets, and a null pointer as none.
std::string print(xmlrpc_value *v)
{
    if (!v)
        return "none";
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    std::string out;
    switch (xmlrpc_value_type(v)) {
    case XMLRPC_TYPE_INT: {
        int i = 0;
        xmlrpc_parse_value(&env, v, "i", &i);
        out = std::to_string(i);
        break;
    }
    case XMLRPC_TYPE_BOOL: {
        int b = 0;
        xmlrpc_parse_value(&env, v, "b", &b);
        out = b ? "true" : "false";
        break;
    }
    case XMLRPC_TYPE_DOUBLE: {
        double d = 0;
        xmlrpc_parse_value(&env, v, "d", &d);
        char buf[64];
        snprintf(buf, sizeof buf, "%g", d);
        out = buf;
        break;
    }
    case XMLRPC_TYPE_STRING: {
        const char *s = nullptr;
        xmlrpc_parse_value(&env, v, "s", &s);
        out = std::string("\"") + (s ? s : "") + "\"";
        break;
    }
    case XMLRPC_TYPE_BASE64: {
        const void *p = nullptr;
        size_t n = 0;
        xmlrpc_parse_value(&env, v, "6", &p, &n);
        out = "<" + hex(p, n) + ">";
        break;
    }
    case XMLRPC_TYPE_ARRAY:
        out = "(";
        for (uint32_t i = 0; i < v->count; i++)
            out += (i ? "," : "") + print(v->items[i]);
        out += ")";
        break;
    case XMLRPC_TYPE_STRUCT:
        out = "{";
        // A struct keeps its keys and values alternately in items, so the loop steps by two and
        // count is twice the number of members. The key is printed as a string and then loses its
        // two quotes, giving {tag:5,value:"x"}.
        for (uint32_t i = 0; i + 1 < v->count; i += 2) {
            std::string key = print(v->items[i]);
            out += (i ? "," : "") + key.substr(1, key.size() - 2) + ":" + print(v->items[i + 1]);
        }
        out += "}";
        break;
    default:
        out = "?";
        break;
    }
    xmlrpc_env_clean(&env);
    return out;
}

// Everything the server's handlers and the test's thread share; mu guards it. The mutex is not
// recursive, so a function that locks it, such as take() or store_event(), must not be called with
// it held.
struct Fake::State {
    std::mutex mu;
    std::vector<Request> requests;
    std::map<std::pair<std::string, uint32_t>, Value> store;
    // The op argument of the last client write to each setting. It is kept apart from the store,
    // so restore_defaults() erases the value but leaves the op, and Fake::put() does not touch it.
    std::map<std::pair<std::string, uint32_t>, int> set_ops;
    std::vector<Event> ring;
    double newest = 0;  // cookie of the newest event
    int next_sync = 1;
    // While set, the store methods reply with result and message below and leave the store as it
    // is.
    bool answering = false;
    int result = 0;
    std::string message;
    bool faulting = false;
    std::string fault_text;
    bool refusing_posts = false;
    std::condition_variable cond;  // a new event, a restart or the stop, for the long poll
    int generation = 0;            // restarts so far
    int long_polls = 0;            // getEvents calls waiting now
    bool stopping = false;
    // Starts as the test process's own pid; restart() raises it by one so that the marker's
    // content changes.
    int32_t pid = static_cast<int32_t>(getpid());  // written into the running marker
    Shapes shapes;
    std::map<uint32_t, std::vector<CslRow>> csl_rows;
};

namespace {

using State = Fake::State;

// The server hands its handlers no pointer of their own; one fake runs at a time.
State *active;

// Records the request; false (with a fault in env) when the fake answers faults.
bool take(xmlrpc_env *env, State *s, const char *method, const std::string &loc, const std::string &args)
{
    Request r{method, loc, args, "", ""};
    // The credentials are read with an environment of their own, so a caller that sent none gets
    // empty strings in its record and its call does not fault.
    xmlrpc_env cenv;
    xmlrpc_env_init(&cenv);
    const char *app = nullptr;
    const char *user = nullptr;
    xmlrpc_get_credentials(&cenv, "{s:s,s:s,*}", "app", &app, "user", &user);
    r.app = app ? app : "";
    r.user = user ? user : "";
    xmlrpc_env_clean(&cenv);
    std::lock_guard<std::mutex> lock(s->mu);
    // Recorded before the fault check, so a request that is answered with a fault still shows up
    // in requests().
    s->requests.push_back(r);
    if (s->faulting)
        xmlrpc_error(env, "%s", s->fault_text.c_str());
    return !s->faulting;
}

// The items of an array after the first, printed.
std::string rest_of(xmlrpc_value *params, int from)
{
    // Joins the printed parameters with commas and no outer brackets. With from = 1, the
    // parameters (location, 5, 1) give "5,1"; when nothing follows `from` the text is empty.
    std::string out;
    for (uint32_t i = from; i < params->count; i++)
        out += (i > static_cast<uint32_t>(from) ? "," : "") + print(params->items[i]);
    return out;
}

// The location in params[0]; false with a fault when it does not parse.
bool location_of(xmlrpc_env *env, xmlrpc_value *params, location *loc)
{
    xmlrpc_value *l = nullptr;
    xmlrpc_parse_value(env, params, "(A*)", &l);
    if (!env->fault_occurred)
        xmlrpc_parse_loc(env, l, loc);
    return !env->fault_occurred;
}

// What a setting reads as before anything is stored: the default in the tag tree, put in the
// member that fits the tag's type. An unknown tag, or a string or octet default without data,
// leaves that member as Value initialises it.
Value default_of(uint32_t tag)
{
    Value v;
    const oid_entry *oe = oidtree_csl(tag);
    if (!oe)
        return v;
    switch (oe->leaf.type) {
    case TYPE_String:
        if (oe->def.s_c.ptr)
            v.s.assign(oe->def.s_c.ptr, oe->def.s_c.len);
        break;
    case TYPE_OctetString:
        if (oe->def.os)
            v.b.assign(reinterpret_cast<const char *>(oe->def.os->data), oe->def.os->cur_len);
        break;
    default:
        v.i = oe->def.i32;
        break;
    }
    return v;
}

// The caller holds mu. An entry in the store hides the default as a whole: after setInteger
// created one, the string and octet members of that entry are not filled from the tag tree.
Value stored(State *s, const std::string &loc, uint32_t tag)
{
    auto it = s->store.find({loc, tag});
    return it != s->store.end() ? it->second : default_of(tag);
}

// ---- location-bound methods -----------------------------------------------------------------

// Shared start of the store methods: the location, the request record and
// the parameters past the location.  False when the handler must return.
bool store_call(xmlrpc_env *env, xmlrpc_value *params, State *s, const char *method, location *loc)
{
    if (!location_of(env, params, loc))
        return false;
    return take(env, s, method, loc->text, rest_of(params, 1));
}

// Replies with [result, message, value]. The lock is taken only after store_call(), because take()
// locks the same mutex. The op is parsed to fit the format but has no effect on the answer; it is
// visible in the request record.
xmlrpc_value *get_integer(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    location loc;
    xmlrpc_value *skip = nullptr;
    int tag = 0, op = 0;
    if (!store_call(env, params, s, "system.getInteger", &loc))
        return nullptr;
    xmlrpc_parse_value(env, params, "(Aii)", &skip, &tag, &op);
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->answering)
        return xmlrpc_build_value(env, "(isi)", s->result, s->message.c_str(), -1);
    return xmlrpc_build_value(env, "(isi)", 0, "", stored(s, loc.text, tag).i);
}

xmlrpc_value *get_string(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    location loc;
    xmlrpc_value *skip = nullptr;
    int tag = 0, op = 0;
    if (!store_call(env, params, s, "system.getString", &loc))
        return nullptr;
    xmlrpc_parse_value(env, params, "(Aii)", &skip, &tag, &op);
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->answering)
        return xmlrpc_build_value(env, "(iss)", s->result, s->message.c_str(), "");
    return xmlrpc_build_value(env, "(iss)", 0, "", stored(s, loc.text, tag).s.c_str());
}

xmlrpc_value *get_octets(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    location loc;
    xmlrpc_value *skip = nullptr;
    int tag = 0, op = 0;
    if (!store_call(env, params, s, "system.getOctetString", &loc))
        return nullptr;
    xmlrpc_parse_value(env, params, "(Aii)", &skip, &tag, &op);
    std::lock_guard<std::mutex> lock(s->mu);
    // The length travels through a variadic call, where a plain 0 would be passed as an int; the
    // cast gives "6" the size_t it reads.
    if (s->answering)
        return xmlrpc_build_value(env, "(is6)", s->result, s->message.c_str(), "", static_cast<size_t>(0));
    // stored() returns a temporary, so the bytes are held in a local that outlives the building of
    // the reply from its pointer and length.
    std::string b = stored(s, loc.text, tag).b;
    return xmlrpc_build_value(env, "(is6)", 0, "", b.data(), b.size());
}

// The reply of a write: the switch's answer, or 0 after `store` ran.
template <typename Store>
xmlrpc_value *write_reply(xmlrpc_env *env, State *s, Store store)
{
    // `store` runs with mu held, so it may change the maps directly but must not call anything
    // that locks. It is skipped altogether while a canned answer is set.
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->answering)
        return xmlrpc_build_value(env, "(is)", s->result, s->message.c_str());
    store();
    return xmlrpc_build_value(env, "(is)", 0, "");
}

xmlrpc_value *set_integer(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    location loc;
    xmlrpc_value *skip = nullptr;
    int tag = 0, value = 0, op = 0;
    if (!store_call(env, params, s, "system.setInteger", &loc))
        return nullptr;
    xmlrpc_parse_value(env, params, "(Aiii)", &skip, &tag, &value, &op);
    // Parameters of the wrong shape end in a fault before anything is stored, though store_call()
    // has already recorded the request.
    if (env->fault_occurred)
        return nullptr;
    return write_reply(env, s, [&] {
        s->store[{loc.text, tag}].i = value;
        s->set_ops[{loc.text, tag}] = op;
    });
}

xmlrpc_value *set_string(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    location loc;
    xmlrpc_value *skip = nullptr;
    int tag = 0, length = 0, op = 0;
    const char *text = nullptr;
    if (!store_call(env, params, s, "system.setString", &loc))
        return nullptr;
    xmlrpc_parse_value(env, params, "(Aisii)", &skip, &tag, &text, &length, &op);
    if (env->fault_occurred)
        return nullptr;
    return write_reply(env, s, [&] {
        // The client's length caps the text, and strnlen also stops at the NUL. "abcdef" with
        // length 3 stores "abc", with length 10 it stores all six characters, and a length of zero
        // or less stores an empty string.
        s->store[{loc.text, tag}].s.assign(text, strnlen(text, length > 0 ? length : 0));
        s->set_ops[{loc.text, tag}] = op;
    });
}

xmlrpc_value *set_octets(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    location loc;
    xmlrpc_value *skip = nullptr;
    int tag = 0, op = 0;
    const void *bytes = nullptr;
    size_t len = 0;
    if (!store_call(env, params, s, "system.setOctetString", &loc))
        return nullptr;
    xmlrpc_parse_value(env, params, "(Ai6i)", &skip, &tag, &bytes, &len, &op);
    if (env->fault_occurred)
        return nullptr;
    return write_reply(env, s, [&] {
        s->store[{loc.text, tag}].b.assign(static_cast<const char *>(bytes), len);
        s->set_ops[{loc.text, tag}] = op;
    });
}

xmlrpc_value *restore_defaults(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    location loc;
    if (!store_call(env, params, s, "system.restoreDefaults", &loc))
        return nullptr;
    return write_reply(env, s, [&] {
        // Drops the entries whose location text matches, so later reads fall back to default_of().
        // erase() returns the next iterator, which keeps the walk valid while entries go.
        for (auto it = s->store.begin(); it != s->store.end();)
            it = it->first.first == loc.text ? s->store.erase(it) : std::next(it);
    });
}

xmlrpc_value *zone_map_bulk(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    if (!take(env, s, "port.setZoneMapBulk", "", rest_of(params, 0)))
        return nullptr;
    // Nothing is stored for this method: the test sees it through the request record, and the
    // empty callback lets answer() still choose the reply.
    return write_reply(env, s, [] {});
}

xmlrpc_value *interface_update(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    if (!take(env, s, "system.interfaceUpdate", "", rest_of(params, 0)))
        return nullptr;
    return write_reply(env, s, [] {});
}

// ---- events ----------------------------------------------------------------------------------

void store_event(State *s, Event ev)
{
    // Cookies are handed out under the lock, so the ring stays in ascending cookie order, which
    // the readers below rely on. The first event gets cookie 1, and a cookie set by the caller is
    // overwritten.
    std::lock_guard<std::mutex> lock(s->mu);
    ev.cookie = ++s->newest;
    s->ring.push_back(ev);
    s->cond.notify_all();
}

// A reference of the value's own, released with the last copy of the event.
std::shared_ptr<xmlrpc_value> shared_value(xmlrpc_value *v)
{
    // The value belongs to the request's parameters, so the event needs a reference of its own to
    // keep it after the request is done.
    xmlrpc_INCREF(v);
    return std::shared_ptr<xmlrpc_value>(v, [](xmlrpc_value *x) { xmlrpc_DECREF(x); });
}

// A stored row as "system.getCslList" gives it: [location, [table, name, count, pairs]].
xmlrpc_value *build_csl_row(xmlrpc_env *env, uint32_t table, const CslRow &r, location *loc)
{
    // Fills the caller's location from the row's text and returns a new row, which the caller must
    // release. The references to pairs, where and each pair are dropped here once they have been
    // put into the larger value. A row with two pairs carries the count 2 beside them.
    locparse(loc, table, r.loc.c_str());
    xmlrpc_value *pairs = xmlrpc_build_value(env, "()");
    for (const auto &p : r.pairs) {
        xmlrpc_value *pair = xmlrpc_build_value(env, "(is)", p.first, p.second.c_str());
        xmlrpc_array_append_item(env, pairs, pair);
        xmlrpc_DECREF(pair);
    }
    xmlrpc_value *where = xmlrpc_build_loc(env, loc);
    xmlrpc_value *row = xmlrpc_build_value(env, "(V(ssiV))", where, get_table_name(table), r.loc.c_str(),
                                           static_cast<int>(r.pairs.size()), pairs);
    xmlrpc_DECREF(where);
    xmlrpc_DECREF(pairs);
    return row;
}

xmlrpc_value *serve_post_event(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    if (!take(env, s, "system.postEvent", "", rest_of(params, 0)))
        return nullptr;
    {
        // The lock is confined to this block because store_event() takes it again further down. A
        // refused post has already been recorded and adds nothing to the ring.
        std::lock_guard<std::mutex> lock(s->mu);
        if (s->refusing_posts) {
            xmlrpc_error(env, "%s", "system.postEvent: event refused");
            return nullptr;
        }
    }
    Event ev{};
    const char *ident = nullptr;
    const char *message = nullptr;
    xmlrpc_value *first = nullptr;
    xmlrpc_parse_value(env, params, "(V*)", &first);
    // The trailing * lets the client send further members, while a missing one of those named here
    // faults the call.
    xmlrpc_parse_value(env, first, "{s:i,s:i,s:s,s:i,s:i,s:d,s:s,*}", "subcode", &ev.subcode, "priority",
                       &ev.priority, "ident", &ident, "pid", &ev.pid, "flags", &ev.flags, "timestamp",
                       &ev.timestamp, "message", &message);
    if (env->fault_occurred)
        return nullptr;
    ev.ident = ident;
    // Keeps the first 255 bytes of a longer message.
    ev.message = std::string(message).substr(0, EVENT_MESSAGE_MAX);
    if (ev.pid == 0)
        ev.pid = -1;
    // The optional second parameter is kept both as text, for the test to compare, and as the
    // value itself, so that collect_events() can send it back with its type intact.
    if (params->count > 1) {
        ev.value = print(params->items[1]);
        ev.xml = shared_value(params->items[1]);
    }
    store_event(s, ev);
    return xmlrpc_build_value(env, "b", 1);
}

// The events after `cookie` that pass the filters, as sbtd answers them.
xmlrpc_value *collect_events(xmlrpc_env *env, State *s, double cookie, int limit, int max, int flags)
{
    // The caller holds mu and releases the returned list. Each item is [fields], or [fields,
    // value] when the event carries a value.
    xmlrpc_value *list = xmlrpc_build_value(env, "()");
    int n = 0;
    for (const Event &ev : s->ring) {
        bool config = (ev.priority & FACILITY_MASK) == CONFIG_FACILITY;
        // The client passes the last cookie it has seen, so that event itself is left out.
        if (ev.cookie <= cookie)
            continue;
        // Configuration events ignore the severity limit: they pass when bit 0 of flags is set, or
        // under the ignore_flags shape. Other events pass up to the limit. With limit 4 and flags
        // 0, severity 3 passes, while severity 6 and a configuration event of priority 142 are
        // skipped; flags 1 lets the latter through.
        if (config ? !(flags & 1) && !s->shapes.ignore_flags : (ev.priority & 7) > limit)
            continue;
        // Counts only events that passed the filters. With max 2 the third one ends the loop, and
        // a max below 1 is taken as 1.
        if (n++ >= (max < 1 ? 1 : max))
            break;
        // sbtd may add members; the extra one comes last.
        const char *format = s->shapes.extra_member ? "{s:d,s:i,s:i,s:d,s:s,s:i,s:i,s:s,s:i}"
                                                    : "{s:d,s:i,s:i,s:d,s:s,s:i,s:i,s:s}";
        // The arguments for the extra member are passed in both cases; the shorter format stops
        // before them and leaves them unread.
        xmlrpc_value *fields = xmlrpc_build_value(
            env, format, "cookie", ev.cookie, "subcode", ev.subcode, "priority", ev.priority, "timestamp",
            ev.timestamp, "ident", ev.ident.c_str(), "flags", ev.flags, "pid", ev.pid, "message", ev.message.c_str(),
            "extra", 1);
        xmlrpc_value *item = xmlrpc_build_value(env, "(V)", fields);
        xmlrpc_DECREF(fields);
        // The kept value wins over its text. An event the test added with text alone sends that
        // text as a string.
        if (ev.xml) {
            xmlrpc_array_append_item(env, item, ev.xml.get());
        } else if (!ev.value.empty()) {
            xmlrpc_value *v = xmlrpc_build_value(env, "s", ev.value.c_str());
            xmlrpc_array_append_item(env, item, v);
            xmlrpc_DECREF(v);
        }
        xmlrpc_array_append_item(env, list, item);
        xmlrpc_DECREF(item);
    }
    return list;
}

xmlrpc_value *get_events(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    if (!take(env, s, "system.getEvents", "", rest_of(params, 0)))
        return nullptr;
    double cookie = 0;
    int limit = 0, max = 0, flags = 0, wait = 0;
    xmlrpc_parse_value(env, params, "(diiii)", &cookie, &limit, &max, &flags, &wait);
    if (env->fault_occurred)
        return nullptr;
    // A unique_lock, since the wait below has to release mu for store_event() to get in. The first
    // look and the start of the wait share one hold of the lock, so no event can slip in between
    // them unnoticed.
    std::unique_lock<std::mutex> lock(s->mu);
    xmlrpc_value *list = collect_events(env, s, cookie, limit, max, flags);
    if (env->fault_occurred || list->count > 0 || wait <= 0)
        return list;
    // The long poll: one more look after a new event, or at the deadline.
    const double newest = s->newest;
    // newest alone would not show a restart of an empty ring, where it stays 0; the generation
    // does.
    const int generation = s->generation;
    // Lets a test see through long_polls() that a client is really waiting before it adds an
    // event.
    s->long_polls++;
    // A new event ends the wait even if the filters then reject it, so the reply can be an empty
    // list before the deadline.
    s->cond.wait_for(lock, std::chrono::milliseconds(wait),
                     [&] { return s->newest != newest || s->generation != generation || s->stopping; });
    s->long_polls--;
    xmlrpc_DECREF(list);
    return collect_events(env, s, cookie, limit, max, flags);
}

xmlrpc_value *current_cookie(xmlrpc_env *env, xmlrpc_value *, void *)
{
    auto *s = active;
    if (!take(env, s, "system.getEventQueueCurrentCookie", "", ""))
        return nullptr;
    std::lock_guard<std::mutex> lock(s->mu);
    return xmlrpc_build_value(env, "d", s->newest);
}

xmlrpc_value *cookie_for_offset(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    if (!take(env, s, "system.getCookieForOffset", "", rest_of(params, 0)))
        return nullptr;
    int limit = 0, offset = 0;
    xmlrpc_parse_value(env, params, "(ii)", &limit, &offset);
    if (env->fault_occurred)
        return nullptr;
    if (offset < 1)
        offset = 1;
    std::lock_guard<std::mutex> lock(s->mu);
    double before = 0;
    int counted = 0;
    // Walks back from the newest event and gives the cookie just before the offset-th match. With
    // matches at cookies 5, 7 and 9 and offset 2 the answer is 6, from which getEvents returns 7
    // and 9. With fewer matches it lands before the oldest one, and with none it stays 0.
    for (auto it = s->ring.rbegin(); it != s->ring.rend() && counted < offset; ++it) {
        if ((it->priority & 7) > limit || (it->priority & FACILITY_MASK) == CONFIG_FACILITY)
            continue;
        counted++;
        before = it->cookie - 1;
    }
    // Under this shape the reply is a string where the client expects a double.
    if (s->shapes.text_cookie)
        return xmlrpc_build_value(env, "s", "0");
    return xmlrpc_build_value(env, "d", before);
}

// ---- plain commands ----------------------------------------------------------------------------

struct Plain {
    const char *method;
    xmlrpc_method handler;
};

// A handler that records its request and answers a fixed shape.
#define FAKE_PLAIN(fn, name, body)                                                         \
    xmlrpc_value *fn(xmlrpc_env *env, xmlrpc_value *params, void *)                   \
    {                                                                                      \
        auto *s = active;                                              \
        if (!take(env, s, name, "", rest_of(params, 0)))                                   \
            return nullptr;                                                                \
        body                                                                               \
    }

// Each body runs after the request is recorded and can use env, params and s. A comma in a body
// must stand inside parentheses, because braces do not keep the preprocessor from splitting the
// argument there.
FAKE_PLAIN(ping, "server.ping", return xmlrpc_build_value(env, "i", 1);)
FAKE_PLAIN(poll_control, "server.pollControl", return xmlrpc_build_value(env, "b", 1);)
FAKE_PLAIN(save_config, "server.saveConfig", return xmlrpc_build_value(env, "i", 1);)
FAKE_PLAIN(erase_flash, "server.eraseFlash", return xmlrpc_build_value(env, "i", 1);)
FAKE_PLAIN(erase_config, "server.eraseConfig", return xmlrpc_build_value(env, "i", 1);)
FAKE_PLAIN(erase_nvram_log, "server.eraseNvramLog", return xmlrpc_build_value(env, "i", 0);)
FAKE_PLAIN(malloc_trim, "server.mallocTrim", return xmlrpc_build_value(env, "i", 0);)
FAKE_PLAIN(sync_wait, "sync.wait", return xmlrpc_build_value(env, "i", 1);)
FAKE_PLAIN(sync_start, "sync.start", {
    std::lock_guard<std::mutex> lock(s->mu);
    return xmlrpc_build_value(env, "i", s->next_sync++);
})

FAKE_PLAIN(block_on_write_q, "server.blockOnWriteQ", return xmlrpc_build_value(env, "(ii)", 0, 0);)
FAKE_PLAIN(malloc_info, "server.mallocInfoCommand", return xmlrpc_build_value(env, "6", "", static_cast<size_t>(0));)
FAKE_PLAIN(last_super_user, "server.IsLastSuperUser", return xmlrpc_build_value(env, "i", 1);)
FAKE_PLAIN(interface_get_info, "system.interfaceGetInfo",
           return xmlrpc_build_value(env, "(iiiiii)", 0, 0, 0, 0, 0, 0);)
FAKE_PLAIN(event_queue_info, "system.getEventQueueInfo", {
    std::lock_guard<std::mutex> lock(s->mu);
    return xmlrpc_build_value(env, "(iii)", EVENT_RING_BYTES, static_cast<int>(s->ring.size()), EVENT_RING_SIZE);
})

#undef FAKE_PLAIN

// 1 when the store holds a setting for the location.
xmlrpc_value *csl_exists(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    location loc;
    xmlrpc_parse_loc(env, params, &loc);  // the parameters are the location value
    // The location is parsed first because the record needs its text, so a location that does not
    // parse faults without being recorded.
    if (env->fault_occurred || !take(env, s, "system.getCslExists", loc.text, ""))
        return nullptr;
    std::lock_guard<std::mutex> lock(s->mu);
    int found = 0;
    for (const auto &kv : s->store)
        found |= kv.first.first == loc.text;
    return xmlrpc_build_value(env, "i", found);
}

// The stored rows of a table: [location, [type, name, count, [[tag, text]...]]].
xmlrpc_value *csl_list(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    auto *s = active;
    if (!take(env, s, "system.getCslList", "", rest_of(params, 0)))
        return nullptr;
    int table = 0;
    xmlrpc_parse_value(env, params, "(i)", &table);
    if (env->fault_occurred)
        return nullptr;
    std::lock_guard<std::mutex> lock(s->mu);
    xmlrpc_value *rows = xmlrpc_build_value(env, "()");
    // A table the test has set no rows for gets an empty entry here and answers an empty array.
    for (const CslRow &r : s->csl_rows[static_cast<uint32_t>(table)]) {
        location loc;
        xmlrpc_value *row = build_csl_row(env, static_cast<uint32_t>(table), r, &loc);
        xmlrpc_array_append_item(env, rows, row);
        xmlrpc_DECREF(row);
    }
    return rows;
}

// The constructor registers exactly these entries, so a new handler needs a line here. The name
// should equal the one the handler gives to take(), which is what request records show.
const Plain methods[] = {
    {"system.getCslList", csl_list},
    {"server.ping", ping},
    {"server.pollControl", poll_control},
    {"server.saveConfig", save_config},
    {"server.eraseFlash", erase_flash},
    {"server.eraseConfig", erase_config},
    {"server.eraseNvramLog", erase_nvram_log},
    {"server.mallocTrim", malloc_trim},
    {"sync.start", sync_start},
    {"sync.wait", sync_wait},
    {"system.interfaceUpdate", interface_update},
    {"system.getInteger", get_integer},
    {"system.setInteger", set_integer},
    {"system.getString", get_string},
    {"system.setString", set_string},
    {"system.getOctetString", get_octets},
    {"system.setOctetString", set_octets},
    {"system.restoreDefaults", restore_defaults},
    {"port.setZoneMapBulk", zone_map_bulk},
    {"system.postEvent", serve_post_event},
    {"system.getEvents", get_events},
    {"system.getEventQueueCurrentCookie", current_cookie},
    {"system.getCookieForOffset", cookie_for_offset},
    {"system.getEventQueueInfo", event_queue_info},
    {"system.getCslExists", csl_exists},
    {"system.interfaceGetInfo", interface_get_info},
    {"server.blockOnWriteQ", block_on_write_q},
    {"server.mallocInfoCommand", malloc_info},
    {"server.IsLastSuperUser", last_super_user},
};

std::string unique_address()
{
    // The pid keeps test programs that run side by side apart, and the counter does so for
    // successive fakes within one program.
    static std::atomic<int> n{0};
    return "unix://sbtnix-" + std::to_string(getpid()) + "-fake-" + std::to_string(n++);
}

std::thread server_loop;

}  // namespace

Fake::Fake() : address_(unique_address()), state_(new State)
{
    // Set before the server thread starts, because the handlers read it without a check. The
    // methods are registered and the address is open before the thread runs. A failure to listen
    // is printed to stderr and does not stop the construction.
    active = state_;
    xmlrpc_server_init();
    for (const Plain &m : methods)
        xmlrpc_server_add_method_w_doc(m.method, m.handler, nullptr, "", "");
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_listen_on(&env, address_.c_str());
    if (env.fault_occurred)
        fprintf(stderr, "fake sbtd: %s\n", env.fault_string);
    xmlrpc_env_clean(&env);
    server_loop = std::thread(xmlrpc_server_run);
    running_ = true;
}

Fake::~Fake()
{
    // Joins the server thread first, so no handler can still be using the state when it is
    // deleted.
    stop();
    active = nullptr;
    delete state_;
}

void Fake::stop()
{
    // Makes a second call harmless, as when a test stops the fake itself and the destructor
    // follows.
    if (!running_)
        return;
    running_ = false;
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->stopping = true;  // ends the long polls, which the server waits for
        state_->cond.notify_all();
    }
    // The order matters: wake the long polls, ask the server to stop, join its thread, and only
    // then take the server down.
    xmlrpc_server_stop();
    if (server_loop.joinable())
        server_loop.join();
    xmlrpc_server_fini();
}

// Holds until act(). It governs the store methods, port.setZoneMapBulk and system.interfaceUpdate;
// events and plain commands do not look at it. A fault set by fault() comes first, since take()
// checks that earlier.
void Fake::answer(int result, const std::string &message)
{
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->answering = true;
    state_->result = result;
    state_->message = message;
}

void Fake::act()
{
    std::lock_guard<std::mutex> lock(state_->mu);
    // Ends canned answers and faults together, but leaves refuse_posts() as it was set.
    state_->answering = false;
    state_->faulting = false;
}

void Fake::refuse_posts(bool on)
{
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->refusing_posts = on;
}

double Fake::add_csl_event(uint32_t table, const CslRow &row, uint32_t tag, const std::string &value)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    location loc;
    xmlrpc_value *listed = build_csl_row(&env, table, row, &loc);
    xmlrpc_value *where = nullptr, *ent = nullptr;
    xmlrpc_parse_value(&env, listed, "(VV)", &where, &ent);
    xmlrpc_value *v = xmlrpc_build_value(&env, "{s:i,s:s,s:V,s:V}", "tag", static_cast<int>(tag), "value",
                                         value.c_str(), "loc", where, "ent", ent);
    // where and ent were taken out of the listed row, so it is released only after they are built
    // into v.
    xmlrpc_DECREF(listed);
    Event ev{};
    ev.subcode = 1;
    ev.priority = CONFIG_FACILITY | 6;
    ev.pid = static_cast<int>(getpid());
    ev.ident = "sbtd";
    ev.message = "CSL: Set " + std::to_string(tag) + ": " + value;
    ev.value = print(v);
    // Takes over the one reference that building v gave, so unlike shared_value() it adds none.
    ev.xml = std::shared_ptr<xmlrpc_value>(v, [](xmlrpc_value *x) { xmlrpc_DECREF(x); });
    xmlrpc_env_clean(&env);
    return add_event(ev);
}

void Fake::fault(const std::string &text)
{
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->faulting = true;
    state_->fault_text = text;
}

std::vector<Request> Fake::requests()
{
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->requests;
}

void Fake::clear_requests()
{
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->requests.clear();
}

std::vector<Event> Fake::events()
{
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->ring;
}

void Fake::csl_rows(uint32_t table, const std::vector<CslRow> &rows)
{
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->csl_rows[table] = rows;
}

void Fake::put(const std::string &loc, uint32_t tag, const Value &v)
{
    std::lock_guard<std::mutex> lock(state_->mu);
    // Replaces the whole entry, and neither queues a change event nor counts as a client write for
    // last_set_op().
    state_->store[{loc, tag}] = v;
}

Value Fake::get(const std::string &loc, uint32_t tag)
{
    std::lock_guard<std::mutex> lock(state_->mu);
    return stored(state_, loc, tag);
}

int Fake::last_set_op(const std::string &loc, uint32_t tag)
{
    std::lock_guard<std::mutex> lock(state_->mu);
    auto it = state_->set_ops.find({loc, tag});
    // -1 stands for a setting no client has written.
    return it != state_->set_ops.end() ? it->second : -1;
}

void Fake::write_running(const std::string &dir)
{
    std::lock_guard<std::mutex> lock(state_->mu);
    // The stream is a temporary that closes at the end of the statement, so the marker is complete
    // when the lock is released.
    std::ofstream(dir + "/running") << state_->pid << "\n";
}

void Fake::remove_running(const std::string &dir)
{
    unlink((dir + "/running").c_str());
}

void Fake::restart(const std::string &dir)
{
    // The new pid is in the marker before a long poll learns of the restart.
    {
        // Released again before write_running(), which locks mu itself.
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->pid++;
    }
    write_running(dir);
    std::lock_guard<std::mutex> lock(state_->mu);
    // Cookies start over at 1 after this, so a client still holding cookie 50 gets none of the
    // next events until it asks for a lower one. Stored settings and request records survive the
    // restart.
    state_->ring.clear();
    state_->newest = 0;
    state_->generation++;
    state_->cond.notify_all();
}

int Fake::long_polls()
{
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->long_polls;
}

double Fake::add_event(const Event &ev)
{
    Event e = ev;
    store_event(state_, e);
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->newest;
}

double Fake::queue_change_event(uint32_t tag, const std::string &value)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *loc = xmlrpc_build_loc(&env, &system_location);
    // The () in the format builds the empty ent array by itself, which is why "ent" is the last
    // argument and has no value after it.
    xmlrpc_value *v = xmlrpc_build_value(&env, "{s:i,s:s,s:V,s:()}", "tag", static_cast<int>(tag), "value",
                                         value.c_str(), "loc", loc, "ent");
    xmlrpc_DECREF(loc);
    xmlrpc_env_clean(&env);
    Event e{};
    e.subcode = 1;
    e.priority = CONFIG_FACILITY | 6;
    e.pid = getpid();
    e.ident = "sbtd";
    e.message = "CSL: Set " + std::to_string(tag) + ": " + value;
    e.value = print(v);
    e.xml = std::shared_ptr<xmlrpc_value>(v, [](xmlrpc_value *x) { xmlrpc_DECREF(x); });
    return add_event(e);
}

double Fake::queue_crash_event()
{
    // Carries no value, so getEvents sends it as an item with the fields alone.
    Event e{};
    e.subcode = 2;
    e.priority = CONFIG_FACILITY | 6;
    e.pid = getpid();
    e.ident = "sbtd";
    e.message = "sbtd restarted after a crash";
    return add_event(e);
}

void Fake::shape(const Shapes &shapes)
{
    std::lock_guard<std::mutex> lock(state_->mu);
    // Replaces all shapes at once; replies built from now on follow them.
    state_->shapes = shapes;
}

}  // namespace fakesbtd
