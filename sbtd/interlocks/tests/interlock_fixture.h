// A hand-built read-only tree for the interlock tests, with the real store:
//  - a two-ended module: local slot 1.3 and its remote slot (remote flag 1),
//    4 ports each, joined through port 1's remote_link both ways;
//  - a twin-slot multiplexer on both sides: parts 1 (slot 1.5, ports 1-5)
//    and 2 (slot 1.6, ports 1-2), the local halves' trunks (port 5 of
//    part 1, port 2 of part 2) linked to the remote halves';
//  - slot 1.7 with ports 1-4 for the locally managed modules;
//  - slot 1.8 with ports 1-8 (the QSFP module);
//  - a twin-slot switch: parts 1 (slot 1.9) and 2 (slot 1.10), ports 1-4
//    each, and slot 1.11 (ports 1-4) whose SNMP id is 3.
// Drivers are scripted per location and tag: values per selector, -90 for a
// value the driver keeps, refusals of chosen values in CHECK.
#pragma once

#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/interlock.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/interlocks/rules.h"
#include "testlog.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace ilt {

using hook_fn = int (*)(element *, csldb *, csl_entry *, int);

// Driver answers by (location text, tag, selector); a missing one is "no value".
inline std::map<std::tuple<std::string, uint32_t, int>, int32_t> driver_values;
// Values the driver refuses in CHECK, with the code, by (location text, tag, value).
inline std::map<std::tuple<std::string, uint32_t, int32_t>, int> driver_refusals;

// Defaults of the tags the rules use.
inline int32_t default_of(uint32_t tag)
{
    using namespace interlock;
    switch (tag) {
    case TAG_AUTONEG:
    case TAG_DUPLEX:
    case TAG_SPEED:
    case TAG_ENABLE:
        return V_ON;
    case TAG_MDI:
        return MDI_AUTOSENSE;
    case TAG_OPERATION_TYPE:
        return OPTYPE_SWITCH;
    case TAG_THRESHOLD:
    case TAG_PROTO:
    case TAG_CHECK_DURATION:
        return 0;
    case TAG_GEN_PATTERN:
    case TAG_CHECK_PATTERN:
    case TAG_CHECK_UPDATE_FREQ:
        return 1;
    default:
        return V_OFF;
    }
}

template <uint32_t Tag>
int scripted_get(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT) {
        *value = default_of(Tag);
        return 0;
    }
    auto it = driver_values.find({e->loc.text, Tag, get_op});
    if (it == driver_values.end())
        return CSL_NO_VALUE;
    if (it->second == NOT_IN_CSL)
        return NOT_IN_CSL;
    *value = it->second;
    return 0;
}

template <uint32_t Tag>
int scripted_set(element *e, int32_t value, int set_op)
{
    if (set_op == SET_OP_CHECK) {
        auto it = driver_refusals.find({e->loc.text, Tag, value});
        if (it != driver_refusals.end())
            return it->second;
    }
    return 0;
}

class InterlockTest : public TreeTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A port or slot of the tree; remote 1 for the far side.
    element *two_ended_port(int n, int remote = 0) { return (remote ? rm_ports : lm_ports)[n]; }
    element *mux_port(int part, int n, int remote = 0) { return mux_ports[remote][part][n]; }
    element *local_port(int n) { return sw_ports[n]; }
    element *qsfp_port(int n) { return qsfp_ports[n]; }
    // Part 3 is the slot of SNMP id 3.
    element *twin_port(int part, int n) { return twin_ports[part][n]; }

    // Puts the hook in the element's csl_adjust.
    void install(element *e, hook_fn hook);
    // A stored value, unmarked.
    void store(element *e, uint32_t tag, int32_t value);
    void driver(element *e, uint32_t tag, int get_op, int32_t value);
    // Marked entries: "<loc> <tag> <value>" or "<loc> <tag> reset", "r" before a remote location.
    std::vector<std::string> marks();
    // A request through the store's set path (csl_hl_setting), its reply in `reply`.
    int set_at(const location &loc, uint32_t tag, int32_t value, int set_op);
    int set(element *e, uint32_t tag, int32_t value, int set_op) { return set_at(e->loc, tag, value, set_op); }
    std::string reply_text() const { return reply.len ? std::string(reply.buf, reply.len) : std::string(); }
    // The stored value, or -999.
    int32_t stored(element *e, uint32_t tag);
    void clear_marks();

    element *local_chassis = nullptr, *remote_chassis = nullptr;
    element *lm_slot = nullptr, *rm_slot = nullptr;
    element *lm_ports[5] = {}, *rm_ports[5] = {};
    element *mux_slots[2][3] = {};
    element *mux_ports[2][3][6] = {};
    element *sw_slot = nullptr;
    element *sw_ports[5] = {};
    element *qsfp_slot = nullptr;
    element *qsfp_ports[9] = {};
    element *twin_slots[4] = {};
    element *twin_ports[4][5] = {};
    sbuf reply = {};
};

}  // namespace ilt
