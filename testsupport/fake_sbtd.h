// A fake sbtd for the tools' tests: a libwirecall server on its own abstract
// name that serves the methods the tools call, in the shapes sbtd gives
// them, over an in-memory store keyed by (location text, tag) and seeded
// from the schema's defaults, with an event ring whose cookies start at 1.
// Switches make it answer a given result and message, answer a fault, or go
// away (calls then see the connection fault -504).  It records every
// request with the credential its connection announced.
//
// The RPC server of a process is one: at most one fake runs at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct xmlrpc_value;

namespace fakesbtd {

struct Request {
    std::string method;
    std::string loc;   // the location's text, for location-bound methods
    std::string args;  // the other parameters, printed (see print below)
    std::string app;   // the credential of the connection
    std::string user;
};

struct Event {
    double cookie;
    int subcode;
    int priority;
    int pid;
    int flags;
    double timestamp;
    std::string ident;
    std::string message;
    std::string value;  // the attached value, printed; "" when none
    // The attached value itself, handed out as it is; when none, a value
    // text is handed out as a text.
    std::shared_ptr<xmlrpc_value> xml;
};

// Reply shapes that sbtd may give and the tools must take.
struct Shapes {
    bool extra_member = false;  // every event structure carries a member "extra" more
    bool ignore_flags = false;  // configuration events also in replies asked with flags 0
    bool text_cookie = false;   // getCookieForOffset answers a text
};

// One stored value: integer kinds in `i`, texts in `s`, octet strings in `b`.
struct Value {
    int32_t i = 0;
    std::string s;
    std::string b;

    static Value integer(int32_t v) { Value x; x.i = v; return x; }
    static Value text(const std::string &v) { Value x; x.s = v; return x; }
    static Value bytes(const std::string &v) { Value x; x.b = v; return x; }
};

// A stored row of a table as "system.getCslList" gives it: its location
// text and its [tag, value text] pairs.
struct CslRow {
    std::string loc;
    std::vector<std::pair<int, std::string>> pairs;
};

class Fake {
public:
    Fake();  // listening on its own abstract name
    ~Fake();
    Fake(const Fake &) = delete;
    Fake &operator=(const Fake &) = delete;

    const std::string &address() const { return address_; }

    // Location-bound methods and the interface update answer `result` and
    // `message` without touching the store (-1 with a text: a refusal).
    void answer(int result, const std::string &message);
    void act();  // back to acting on the store
    // Every method answers a fault with this text.
    void fault(const std::string &text);
    // Stops listening and drops every connection.
    void stop();
    // "system.postEvent" answers a fault while on, as sbtd does to a post it
    // refuses; the other methods serve on.
    void refuse_posts(bool on);

    std::vector<Request> requests();
    void clear_requests();
    std::vector<Event> events();

    void put(const std::string &loc, uint32_t tag, const Value &v);
    // The stored value, or the schema's default.
    Value get(const std::string &loc, uint32_t tag);
    // The set operation of the last write to (loc, tag), -1 when none.
    int last_set_op(const std::string &loc, uint32_t tag);

    // Writes the running marker "%d\n" with the fake's pid (first this
    // process's id) into `dir`.
    void write_running(const std::string &dir);
    void remove_running(const std::string &dir);
    // A new sbtd: another pid in the marker, and an empty ring whose
    // cookies start at 1 again.
    void restart(const std::string &dir);
    // getEvents calls waiting in their long poll now.
    int long_polls();
    // Stores an event as it stands (its message is not cut) and wakes the
    // long polls: its cookie.
    double add_event(const Event &ev);
    // Queues, as sbtd does, a change of `tag` to `value` at the system
    // location (priority 142, subcode 1), or the event of a restart after a
    // crash (priority 142, subcode 2): its cookie.
    double queue_change_event(uint32_t tag, const std::string &value);
    double queue_crash_event();
    void shape(const Shapes &shapes);
    // The stored rows of a table (none by default).
    void csl_rows(uint32_t table, const std::vector<CslRow> &rows);
    // The configuration event sbtd queues when a stored row changes: subcode
    // 1 with "loc", "tag", "value" and "ent" (the row as "system.getCslList"
    // gives it).  Its cookie.
    double add_csl_event(uint32_t table, const CslRow &row, uint32_t tag, const std::string &value);

    // Server side, for the method handlers.
    struct State;
    State *state() { return state_; }

private:
    std::string address_;
    State *state_;
    bool running_ = false;
};

// A value printed for comparisons: integers and doubles as numbers, texts
// quoted, bytes as hex pairs, arrays in (), structures in {} as key:value.
std::string print(xmlrpc_value *v);

}  // namespace fakesbtd
