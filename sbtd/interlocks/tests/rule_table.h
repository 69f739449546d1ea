// The table runner of the rule-set tests: each row a request on the test
// tree with stored and driver values, and what the hook answers, marks,
// writes for the user and logs.
#pragma once

#include "interlock_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ilt {

using namespace interlock;

// Where a request or a value is: a module ('c' the two-ended converter,
// 'm' the multiplexer, 's' the local switch slot, 'q' the QSFP slot, 't'
// the twin-slot switch), side, part and port (0: the slot).
struct at {
    char module;
    int remote;
    int part;
    int port;
};
constexpr at conv(int port, int remote = 0) { return {'c', remote, 1, port}; }
// The part comes first and the side last: mux(2, 1, 1) is port 1 of part 2 at the remote end.
constexpr at mux(int part, int port, int remote = 0) { return {'m', remote, part, port}; }
constexpr at sw(int port) { return {'s', 0, 1, port}; }
constexpr at qsfp(int port) { return {'q', 0, 1, port}; }
constexpr at twin(int part, int port) { return {'t', 0, part, port}; }

// STORED goes into the configuration store, ADMIN and OPER are the driver's answers for the
// configured and the operational value, and REFUSES makes the driver turn a value down.
enum given_kind { STORED, ADMIN, OPER, REFUSES };
struct given {
    at where;
    uint32_t tag;
    given_kind kind;
    // For REFUSES this is the value turned down; the refusal is keyed by location, tag and value,
    // so it covers just this one.
    int32_t value;
    int code = 0;  // of a refusal
};

struct hook_case {
    const char *name;
    hook_fn hook;
    at where;
    uint32_t tag;
    int32_t value;
    int set_op;
    bool poller;
    std::vector<given> givens;
    int result;
    // Location, tag, then the value or reset: "1.3.4 271 2" is tag 271 set to 2 on local port 4.
    std::vector<std::string> marks;
    const char *text;                // in the element's message buffer
    // Independent of the text: a refusal on the poller can log a line and leave no text, and a
    // gigabit refusal has a text and no line.
    int rejected_lines;
};

inline const char *const GIGABIT = "Gigabit speeds are not supported.\n";
inline const char *const REMOTE_WHILE_LOCAL = "Can not turn remote loopback on when local loopback is on.\n";
inline const char *const LOCAL_WHILE_REMOTE = "Can not turn local loopback on when remote loopback is on.\n";
inline const char *const TRUNK_WHILE_USER = "Can not turn remote trunk loopback on when a user port loopback is on.\n";
inline const char *const USER_WHILE_TRUNK = "Can not turn any user port loopback on when remote trunk loopback is on.\n";
inline const char *const NO_MDI = "Adjusting mdi-pinout is not supported in this module.\n";


constexpr int SUP = SET_OP_SUPPORTED, CHK = SET_OP_CHECK, COM = SET_OP_COMMIT, RST = SET_OP_RESTORE_DEFAULT;
// In the expected marks ON reads as 3 and OFF as 2.
constexpr int ON = V_ON, OFF = V_OFF;
constexpr int NOT_HANDLED = CSL_NOT_HANDLED, REFUSED = CSL_REFUSED;

// Hooks are called directly, not through set(), so their marks stay to be compared.
class RuleSets : public InterlockTest {
protected:
    element *find(const at &a)
    {
        switch (a.module) {
        case 'c':
            return a.port ? two_ended_port(a.port, a.remote) : (a.remote ? rm_slot : lm_slot);
        case 'm':
            return a.port ? mux_port(a.part, a.port, a.remote) : mux_slots[a.remote][a.part];
        case 'q':
            return a.port ? qsfp_port(a.port) : qsfp_slot;
        case 't':
            return a.port ? twin_port(a.part, a.port) : twin_slots[a.part];
        default:
            return a.port ? local_port(a.port) : sw_slot;
        }
    }

    void run(const std::vector<hook_case> &cases)
    {
        for (const hook_case &c : cases) {
            SCOPED_TRACE(c.name);
            // The rows share one tree, so the store, driver answers and refusals are emptied for
            // each; a leftover from the previous row could change what the hook decides.
            csl_fini();
            csl_init();
            driver_values.clear();
            driver_refusals.clear();
            for (const given &g : c.givens) {
                element *x = find(g.where);
                switch (g.kind) {
                case STORED:
                    store(x, g.tag, g.value);
                    break;
                case ADMIN:
                    driver(x, g.tag, GET_OP_ADMIN, g.value);
                    break;
                case OPER:
                    driver(x, g.tag, GET_OP_OPER, g.value);
                    break;
                case REFUSES:
                    driver_refusals[{x->loc.text, g.tag, g.value}] = g.code;
                    break;
                }
            }
            element *e = find(c.where);
            mark_poller_thread(c.poller);
            // Comes after the givens, so that the count below covers just the hook's own lines.
            testlog::clear();
            csl_entry ent = {};
            ent.tag = c.tag;
            ent.v.ops = &oid_int32_ops;
            ent.v.d.i32 = c.value;
            EXPECT_EQ(c.result, c.hook(e, csl_db, &ent, c.set_op));
            std::vector<std::string> got = marks(), want = c.marks;
            // Rows may list their marks in any order; a missing, extra or doubled mark still
            // fails.
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(want, got);
            EXPECT_EQ(std::string(c.text), e->msg.len ? std::string(e->msg.buf, e->msg.len) : std::string());
            EXPECT_EQ(c.rejected_lines, testlog::count("Command rejected because"));
            // Rows reuse elements, so a text left here could be taken for the next row's.
            elem_msg_free(e);
        }
    }
};

}  // namespace ilt
