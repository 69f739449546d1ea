// A hand-built chassis 1 with slots 3 and 4 and port 1.3.2, named "C", "S"
// and "P", with the default trap strings; a store of their own; the event
// ring read back as text.
#pragma once

#include "sbtd/traps/traps.h"

#include "libwirecall/xmlrpc.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Names come from the element's free-form name; none fails the read.
inline int test_get_name(element *e, const char **text, int32_t *length, int get_op)
{
    EXPECT_EQ(GET_OP_OPER, get_op);
    if (!e->freeform_name)
        return CSL_NO_VALUE;
    *text = e->freeform_name;
    *length = static_cast<int32_t>(strlen(e->freeform_name));
    return 0;
}

// Built by a lambda that is called on the spot; the operations other than getName stay zero.
inline const ElementOps test_named_ops = [] {
    ElementOps ops{};
    ops.getName = test_get_name;
    return ops;
}();

// Each test owns its elements and a fresh store. The elements point at one another and into names,
// so they must stay where they are for the life of the fixture.
struct TrapTest : testing::Test {
    chassis c{};
    slot s3{};
    slot s4{};
    port p{};
    std::string names[4] = {"C", "S", "S", "P"};
    // The ring position after the last reset; handing it to events_after() yields just the events
    // queued since then.
    double start = 0;

    TrapTest()
    {
        // The store must exist before reset(), which walks its tables to empty them.
        csl_db = csldb_alloc();
        set_dumping_events(0);
        set_debug_messages(1);
        reset();
    }

    ~TrapTest() override
    {
        fini_collected_events();
        // Empties the tables while csl_db still points at the store; the free comes after.
        clear_store();
        csldb_free(csl_db);
        csl_db = nullptr;
    }

    // Back to the chain as built, with nothing stored and no events.
    void reset()
    {
        clear_store();
        fini_collected_events();
        // Assigning fresh values also drops what a test changed, such as a cleared bit or a
        // redirected parent, before place() fills the elements again.
        c = chassis{};
        s3 = slot{};
        s4 = slot{};
        p = port{};
        place(&c.me, nullptr, ELEMENT_CHASSIS, 1, 0, 0, names[0]);
        place(&s3.me, &c.me, ELEMENT_SLOT, 1, 3, 0, names[1]);
        place(&s4.me, &c.me, ELEMENT_SLOT, 1, 4, 0, names[2]);
        place(&p.me, &s3.me, ELEMENT_PORT, 1, 3, 2, names[3]);
        // Comes last with the ring position, so nothing logged or queued while rebuilding is
        // counted as the test's own.
        testlog::clear();
        start = ringtest::current();
    }

    static void clear_store()
    {
        csl_list_for_each_table(TABLE_ANY, [](csl_array *a, void *) { csl_remove_config(a); }, nullptr);
    }

    static void place(element *e, element *parent, uint32_t type, int32_t c, int32_t s, int32_t pt, std::string &name)
    {
        e->type = type;
        // A chassis is its own parent, which is how the filter's climb recognises the top of the
        // chain.
        e->parent = parent ? parent : e;
        e->ops = &test_named_ops;
        e->freeform_name = name.data();
        loc_init(&e->loc, type);
        e->loc.idx[0] = static_cast<uint32_t>(c);
        if (type != ELEMENT_CHASSIS)
            e->loc.idx[1] = static_cast<uint32_t>(s);
        if (type == ELEMENT_PORT)
            e->loc.idx[2] = static_cast<uint32_t>(pt);
        // Needs the indexes set above, since it brings the location's text in line with them.
        loc_s_update(&e->loc);
        for (row_octets256 *bits : {&e->trapif.tqsTrapIfTrapsCaps, &e->trapif.tqsTrapIfTrapsSelect}) {
            // Must precede init_trap_cfg(), which refuses ids whose byte is not below max_len;
            // with 0 it would set no bit at all.
            bits->max_len = sizeof bits->data;
            init_trap_cfg(type, reinterpret_cast<MIB_OctetString *>(bits));
        }
    }

    // The assertion ends only this helper on failure; the calling test is marked failed but runs
    // on.
    static void set_stored(const location *loc, uint32_t tag, int32_t value)
    {
        ASSERT_EQ(0, csl_integer_set(loc, tag, value, SET_OP_COMMIT, nullptr));
    }
};

// One queued event: priority, message and its trap value as text (".N"
// for OIDs under the system's enterprise arc), or "none".
struct TrapEvent {
    int priority;
    std::string message;
    std::string value;
};

// Shortens "1.3.6.1.4.1.32473.200.12.1" to ".200.12.1"; an OID outside the arc comes back whole.
inline std::string short_oid(const std::string &oid)
{
    const std::string arc = "1.3.6.1.4.1.32473.";
    return oid.compare(0, arc.size(), arc) == 0 ? "." + oid.substr(arc.size()) : oid;
}

// Expects an array whose first item is the trap OID and whose others are pairs of object OID and
// value. A link-down value starts like .200.13.0.18 .200.12.1="" .200.6.1.1.1=1, with texts quoted
// and integers bare.
inline std::string trap_value_text(xmlrpc_value *v)
{
    if (!v)
        return "none";
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    std::string out;
    int n = xmlrpc_array_size(&env, v);
    for (int i = 0; i < n && !env.fault_occurred; i++) {
        xmlrpc_value *item = xmlrpc_array_get_item(&env, v, i);
        if (i == 0) {
            const char *oid = nullptr;
            xmlrpc_parse_value(&env, item, "s", &oid);
            out += short_oid(oid ? oid : "?");
            continue;
        }
        const char *oid = nullptr;
        xmlrpc_value *val = nullptr;
        xmlrpc_parse_value(&env, item, "(sV)", &oid, &val);
        // Without this stop a pair that failed to parse would leave oid and val null for the lines
        // below.
        if (env.fault_occurred)
            break;
        out += " " + short_oid(oid) + "=";
        if (xmlrpc_value_type(val) == XMLRPC_TYPE_STRING) {
            const char *s = nullptr;
            xmlrpc_parse_value(&env, val, "s", &s);
            out += "\"" + std::string(s ? s : "") + "\"";
        } else {
            int i32 = 0;
            xmlrpc_parse_value(&env, val, "i", &i32);
            out += std::to_string(i32);
        }
    }
    // Has to run before the clean-up, which releases the fault text shown here.
    EXPECT_FALSE(env.fault_occurred) << (env.fault_string ? env.fault_string : "");
    xmlrpc_env_clean(&env);
    return out;
}

inline std::vector<TrapEvent> events_after(double cookie)
{
    ringtest::Answer a;
    ringtest::read_after(a, cookie);
    std::vector<TrapEvent> out;
    for (const ringtest::Ev &e : a.events)
        out.push_back({e.priority, e.message, trap_value_text(e.value)});
    return out;
}
