// Helpers of the event-ring tests: reading the ring back and a fixture
// that starts each test with an empty ring.
#pragma once

#include "sbtd/csl/events.h"

#include "libhearth/hearth.h"
#include "libwirecall/xmlrpc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <syslog.h>
#include <cstdio>
#include <string>
#include <vector>

// Whether the test stand-in of get_user_credential names "cli" and "bob".
extern std::atomic<bool> have_credential;

namespace ringtest {

// LOG_DEBUG is 7, the least severe syslog level, so this limit lets every level through.
constexpr int ALL_SEVERITIES = 7;
constexpr int ALL_FLAGS = EVENTS_WITH_CONFIG | EVENTS_WITH_AUDIT;

// The strings are copies, but value points into the array of the Answer it was read from and must
// not be used after that Answer is gone.
struct Ev {
    double cookie = 0;
    int priority = 0;
    int subcode = 0;
    int pid = 0;
    std::string ident, message;
    xmlrpc_value *value = nullptr;  // borrowed from the answer
};

// Owns the reply and releases it at the end of its scope. Use a fresh one for each read:
// read_after overwrites array without releasing it, and parse_events appends to events. Do not
// copy it, or the array is released twice.
struct Answer {
    xmlrpc_value *array = nullptr;
    std::vector<Ev> events;
    ~Answer()
    {
        if (array)
            xmlrpc_DECREF(array);
    }
};

inline void parse_events(Answer &a)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    int n = xmlrpc_array_size(&env, a.array);
    for (int i = 0; i < n; i++) {
        xmlrpc_value *slot = xmlrpc_array_get_item(&env, a.array, i);
        Ev e;
        double ts;
        int flags;
        const char *ident = nullptr, *message = nullptr;
        // Each slot is an array whose first item is the event's struct and whose second, if
        // present, is its attached value. The "*" marks let further members and items pass.
        xmlrpc_parse_value(&env, slot, "({s:d,s:i,s:i,s:d,s:s,s:i,s:i,s:s,*}*)", "cookie", &e.cookie, "subcode",
                           &e.subcode, "priority", &e.priority, "timestamp", &ts, "ident", &ident, "flags", &flags,
                           "pid", &e.pid, "message", &message);
        EXPECT_FALSE(env.fault_occurred) << (env.fault_string ? env.fault_string : "");
        // After a fault ident and message may still be null, and a std::string must not be
        // assigned a null pointer.
        if (env.fault_occurred)
            break;
        e.ident = ident;
        e.message = message;
        if (xmlrpc_array_size(&env, slot) > 1)
            e.value = xmlrpc_array_get_item(&env, slot, 1);
        a.events.push_back(e);
    }
    xmlrpc_env_clean(&env);
}

inline void read_after(Answer &a, double cookie, int max_severity = ALL_SEVERITIES, int count = 4096,
                int flags = ALL_FLAGS, int timeout = 0)
{
    // A failed ASSERT leaves only this function, so callers go on with an empty event list. The
    // environment is cleaned up before that check can return.
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    a.array = get_events_after(&env, cookie, max_severity, count, flags, timeout);
    EXPECT_FALSE(env.fault_occurred);
    xmlrpc_env_clean(&env);
    ASSERT_NE(a.array, nullptr);
    parse_events(a);
}

inline std::vector<std::string> messages_after(double cookie, int flags = ALL_FLAGS)
{
    Answer a;
    read_after(a, cookie, ALL_SEVERITIES, 4096, flags);
    std::vector<std::string> out;
    for (const Ev &e : a.events)
        out.push_back(e.message);
    return out;
}

// Messages since the cookie that hold the text.
inline int count_after(double cookie, const std::string &text)
{
    int n = 0;
    // Adds one per message, however often the text occurs in it.
    for (const std::string &msg : messages_after(cookie))
        n += msg.find(text) != std::string::npos;
    return n;
}

inline double current(void)
{
    return get_event_queue_current_cookie();
}

inline int queue_plain(int priority, const char *text, const char *ident = "tester")
{
    event_record ev = {};
    ev.priority = priority;
    ev.ident = ident;
    // Text too long for the record is cut off.
    snprintf(ev.message, sizeof ev.message, "%s", text);
    return queue_event(&ev);
}

// Each test starts with an empty ring, no dumping and the debug filter set.
struct Ring : testing::Test {
    Ring()
    {
        mlog_set_ident("sbtd");
        set_dumping_events(0);
        set_debug_messages(0);
        enable_audit.store(0);
        have_credential.store(false);
        // Comes last so that events stored by the switches above are emptied out too.
        fini_collected_events();
    }
    ~Ring() override { fini_collected_events(); }
};

}  // namespace ringtest

using namespace ringtest;
