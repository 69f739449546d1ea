// The 288-port three-stage cross-connect chassis (board id 460): eight io
// slots of 36 lanes on four edge chips (io slots 1-2 chip 6, 3-4 chip 5,
// 5-6 chip 2, 7-8 chip 1), joined through the middle chips 3 and 4.  A
// connection within one edge chip is made there alone; any other goes
// edge -> middle -> edge over two links, found in a routing table of link
// use that can share the path of one input's outputs and rearrange routes
// when no free path is left.  Also the read-back that rebuilds the table
// from the chips after a restart, the LIN registers, the chip health
// poll, the set-up, and the supplies and fans of all 288-port families.
#include "sbtd/chassis/hd_lqd_288chassis.h"
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/seams.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/xfl.h"

#include <syslog.h>

namespace {

// ---- chassis FPGA (pout, 8-bit registers) ----
constexpr int32_t REG_SETUP_A = 3;   // := 1 at set-up
constexpr int32_t REG_STATUS = 88;   // supplies
constexpr int32_t REG_FANS = 89;
constexpr int32_t REG_XP_ADDR = 93;  // chip output pin or register
constexpr int32_t REG_XP_PAGE = 94;  // (chip - 1) * 16
constexpr int32_t REG_XP_DATA = 95;  // input pin; a read answers the addressed register
constexpr int32_t REG_SETUP_B = 96;  // := 15 at set-up
constexpr int32_t REG_LIN = 101;     // 101-104: destination low, high; source low, high
constexpr uint32_t SETUP_A_VALUE = 1;
constexpr uint32_t SETUP_B_VALUE = 15;
constexpr uint32_t PAGE_CHIP_SHIFT = 4;

// ---- cross-point chips ----
constexpr uint32_t XP_CHIPS = 6;
constexpr uint8_t XP_DISCONNECT = 0xFF;
constexpr uint32_t XP_LAST_PIN = 143;
constexpr uint32_t XP_FIRST_PORT_PIN = 72;  // edge chips: 72-143 ports, 0-71 links
constexpr uint8_t XP_HEALTH_REG = 0xBA;
constexpr uint8_t XP_UNPOWERED = 0xFF;
constexpr uint8_t XP_RESET = 0x2E;        // the chip lost its set-up
constexpr uint32_t XP_HEALTH_CHIPS = 4;   // chips 1-4 are polled
constexpr uint8_t XP_EQ_MODE[XP_CHIPS] = {'G', 'G', 'G', 'G', 'G', 'G'};  // 0x47
constexpr uint8_t MID_LOW = 3, MID_HIGH = 4;

constexpr uint32_t IO_SLOTS = 8;
constexpr uint32_t SLOT_LANES = 36;
constexpr uint32_t LIN_NO_SOURCE = 511;
constexpr int MAX_DEPTH = static_cast<int>(XP288_LANES) - 1;
constexpr uint8_t edge_chip[IO_SLOTS] = {6, 6, 5, 5, 2, 2, 1, 1};
constexpr uint8_t edge_by_index[4] = {1, 2, 5, 6};  // read-back tables

// ---- cards (module codes) ----
constexpr int32_t CODE_T1E1_18 = 530, CODE_DS3_18 = 533, CODE_XFP_9 = 451;
constexpr uint32_t MAX_PORT_LANES = 4;

// Supply and fan states (tqsTorvChassisPS1Status, tqsTorvChassisFan1Status).
constexpr int32_t PS_NOT_SUPPORTED = 6, PS_GOOD = 7, PS_BAD = 8;
constexpr int32_t FAN_NOT_SUPPORTED = 1, FAN_BAD = 2, FAN_GOOD = 3;
constexpr int ps_bit[] = {2, 0, 3, 1};                // supplies 1-4
constexpr int fan_bit[] = {4, 5, 1, 0, 6, 7, 3, 2};  // fans 1-8

xp288_state xp288_system;

// What a failed set_xp puts back: the routing state before it, and the
// chip pins it wrote.
struct xp288_undo {
    xp288_state before;
    bool written[XP_CHIPS][XP_LAST_PIN + 1];
};
xp288_undo xp288_call;

bool xp288_has_regs(const element *e, int32_t last)
{
    return e && e->pout && e->pout->nregs > last;
}

uint8_t xp288_edge_of_lane(uint32_t g)
{
    return edge_chip[(g - 1) / SLOT_LANES];
}

// The bundle of (middle chip, edge chip), 1-8, or 0 for a pair that has none.
uint8_t xp288_bundle(uint32_t middle, uint32_t edge)
{
    int column = edge == 6 ? 0 : edge == 5 ? 1 : edge == 2 ? 2 : edge == 1 ? 3 : -1;
    if (column < 0 || (middle != MID_LOW && middle != MID_HIGH))
        return 0;
    return static_cast<uint8_t>(column * 2 + (middle - MID_LOW) + 1);
}

constexpr int xp288_edge_index(uint32_t chip)
{
    for (int i = 0; i < 4; i++)
        if (edge_by_index[i] == chip)
            return i;
    return -1;
}

// ---- the board wiring ----
//
// The board data gives only the first entries of each table.  The rest is a
// stand-in, not board data: every pin of every chip used once, the given
// entries kept, and the read-back tables the inverse of the forward ones.

constexpr uint32_t in_first_odd[] = {107, 143, 115, 135, 123, 127};   // io slot 1 (odd slots)
constexpr uint32_t in_first_even[] = {96, 120, 102, 124, 110, 132};   // io slot 2 (even slots)
constexpr uint32_t out_first_odd[] = {111, 115, 117, 121, 129, 127};
constexpr uint32_t out_first_even[] = {105, 109, 99, 103, 93, 97};
constexpr uint32_t mid_in_first[] = {97, 117, 109, 103, 87, 105};     // bundle 1
constexpr uint32_t mid_out_first[] = {75, 83, 87, 95, 93, 89};

// The 72 port pins of an edge chip by its lanes (odd slot's first): the
// given entries, then the unused pins in ascending order.
constexpr void xp288_fill_ports(uint32_t (&lanes)[2 * SLOT_LANES], const uint32_t (&odd)[6], const uint32_t (&even)[6])
{
    bool used[XP_LAST_PIN + 1] = {};
    bool set[2 * SLOT_LANES] = {};
    for (uint32_t k = 0; k < 6; k++) {
        lanes[k] = odd[k];
        lanes[SLOT_LANES + k] = even[k];
        set[k] = set[SLOT_LANES + k] = true;
        used[odd[k]] = used[even[k]] = true;
    }
    uint32_t pin = XP_FIRST_PORT_PIN;
    for (uint32_t i = 0; i < 2 * SLOT_LANES; i++) {
        if (set[i])
            continue;
        while (used[pin])
            pin++;
        lanes[i] = pin;
        used[pin] = true;
    }
}

// One bundle's pins on a middle chip: the pins of one parity in one half
// (0-71 or 72-143), the given entries first.
constexpr void xp288_fill_mid(uint32_t (&links)[XP288_LINKS], uint32_t base, const uint32_t *first, uint32_t n)
{
    bool used[XP288_MID_PINS] = {};
    for (uint32_t k = 0; k < n; k++) {
        links[k] = first[k];
        used[first[k]] = true;
    }
    uint32_t pin = base;
    for (uint32_t k = n; k < XP288_LINKS; k++) {
        while (used[pin])
            pin += 2;
        links[k] = pin;
        used[pin] = true;
    }
}

constexpr xp288_wiring xp288_placeholder_wiring(void)
{
    xp288_wiring w{};
    uint32_t in_lanes[2 * SLOT_LANES] = {}, out_lanes[2 * SLOT_LANES] = {};
    xp288_fill_ports(in_lanes, in_first_odd, in_first_even);
    xp288_fill_ports(out_lanes, out_first_odd, out_first_even);
    for (uint32_t g = 0; g < XP288_LANES; g++) {
        w.in_pin[g] = in_lanes[g % (2 * SLOT_LANES)];
        w.out_pin[g] = out_lanes[g % (2 * SLOT_LANES)];
    }
    // Middle-chip pins of each bundle (index bundle - 1): the base pin of
    // its parity and half.  Middle 3: edge 6 odd high, 5 odd low, 2 even
    // low, 1 even high; middle 4: edge 6 odd low, 5 odd high, 2 even high,
    // 1 even low.
    constexpr uint32_t mid_base[XP288_BUNDLES] = {73, 1, 1, 73, 0, 72, 72, 0};
    for (uint32_t b = 0; b < XP288_BUNDLES; b++) {
        const bool middle_low = b % 2 == 0;
        const bool edge_1 = b >= 6;
        for (uint32_t l = 0; l < XP288_LINKS; l++) {
            w.link_out_pin[b][l] = 2 * l + (middle_low ? 1 : 0);
            w.link_in_pin[b][l] = 2 * l + (middle_low != edge_1 ? 0 : 1);
        }
        xp288_fill_mid(w.mid_in_pin[b], mid_base[b], mid_in_first, b == 0 ? 6 : 0);
        xp288_fill_mid(w.mid_out_pin[b], mid_base[b], mid_out_first, b == 0 ? 6 : 0);
    }
    for (uint32_t b = 0; b < XP288_BUNDLES; b++) {
        const uint32_t middle = b % 2 == 0 ? MID_LOW : MID_HIGH;
        const uint32_t edge = edge_by_index[3 - b / 2];
        const int index = xp288_edge_index(edge);
        for (uint32_t l = 0; l < XP288_LINKS; l++) {
            w.edge_source[index][w.link_in_pin[b][l]] = {middle, w.mid_out_pin[b][l]};
            w.mid_source[middle - MID_LOW][w.mid_in_pin[b][l]] = {edge, w.link_out_pin[b][l]};
        }
    }
    return w;
}

// ---- chip access ----

// Output `out` of `chip` := input `in` (0xFF disconnects); the chips only
// at SET_OP_COMMIT.  0, or -1.
int xp288_set_xp(element *ce, uint32_t in, uint32_t out, uint32_t chip, int set_op)
{
    if (set_op != SET_OP_COMMIT)
        return 0;
    Regs *r = ce->pout;
    setReg(r, REG_XP_ADDR, out & 0xFF);
    setReg(r, REG_XP_PAGE, (chip - 1) << PAGE_CHIP_SHIFT);
    setReg(r, REG_XP_DATA, in & 0xFF);
    if (generic_reg_flush(ce) == 0) {
        if (chip >= 1 && chip <= XP_CHIPS && (out & 0xFF) <= XP_LAST_PIN)
            xp288_call.written[chip - 1][out & 0xFF] = true;
        return 0;
    }
    // A later flush must not make the connection behind the routing's back.
    dropRegWrites(r, REG_XP_ADDR, REG_XP_DATA);
    sbmlog(LOG_ERR, nullptr, "%s: cross-point %u output %u from input %u not written\n", ce->loc.text,
           static_cast<unsigned>(chip), static_cast<unsigned>(out & 0xFF), static_cast<unsigned>(in & 0xFF));
    return -1;
}

// Register `reg` of `chip` (for output pins: the input connected): 0, or -1.
int xp288_get_xp_reg(element *ce, uint32_t chip, uint32_t reg, uint8_t *value)
{
    setReg(ce->pout, REG_XP_ADDR, reg & 0xFF);
    setReg(ce->pout, REG_XP_PAGE, (chip - 1) << PAGE_CHIP_SHIFT);
    if (generic_reg_flush(ce) != 0)
        return -1;
    if (!con_elem_is_already_open(ce, CON_ID_FLUSH) && con_open(ce, CON_ID_FLUSH) != 0)
        return -1;
    uint8_t b = 0;
    int moved = zbt_i2c_msg(ce, 0, REG_XP_DATA, &b, 1);
    con_close();
    if (moved != 1)
        return -1;
    *value = b;
    return 0;
}

// ---- routing state ----

void xp288_rollback(void)
{
    xp288_system.working = xp288_system.committed;
}

void xp288_commit(void)
{
    xp288_system.committed = xp288_system.working;
}

// The counts a route holds, in one copy.
struct xp288_counts {
    uint32_t *load, *fanout, *link1, *link2;
};

xp288_counts xp288_counts_of(xp288_copy &c, const xp288_route_rec &r)
{
    return {&c.load[r.middle - MID_LOW], &c.fanout[r.input], &c.link1_use[r.bundle1 - 1][r.link1 - 1],
            &c.link2_use[r.bundle2 - 1][r.link2 - 1]};
}

// Adds the route of `output` to the working counts.
void xp288_claim_route(uint32_t output)
{
    xp288_copy &w = xp288_system.working;
    xp288_counts n = xp288_counts_of(w, w.route[output]);
    ++*n.load, ++*n.fanout, ++*n.link1, ++*n.link2;
}

// Takes the route of `output` out of the working counts; its record stays.
void xp288_unclaim_route(uint32_t output)
{
    xp288_copy &w = xp288_system.working;
    xp288_counts n = xp288_counts_of(w, w.route[output]);
    for (uint32_t *v : {n.load, n.fanout, n.link1, n.link2})
        if (*v > 0)
            --*v;
}

// Releases the route of `output` from both copies.
void xp288_release_route(uint32_t output)
{
    xp288_copy &w = xp288_system.working, &c = xp288_system.committed;
    const xp288_route_rec r = w.route[output];
    if (r.input) {
        xp288_counts wn = xp288_counts_of(w, r), cn = xp288_counts_of(c, r);
        uint32_t *wv[] = {wn.load, wn.fanout, wn.link1, wn.link2};
        uint32_t *cv[] = {cn.load, cn.fanout, cn.link1, cn.link2};
        for (int i = 0; i < 4; i++) {
            if (*wv[i] == 0)
                continue;
            --*wv[i];
            if (*cv[i] > 0)
                --*cv[i];
        }
    }
    w.route[output] = {};
    c.route[output] = {};
}

// The first link of a bundle that no route uses, 1-36, or 0.
uint32_t xp288_free_link(const uint32_t (&use)[XP288_LINKS])
{
    for (uint32_t l = 0; l < XP288_LINKS; l++)
        if (use[l] == 0)
            return l + 1;
    return 0;
}

// Writes the working route of `output` to its three chips, up to the first
// that fails.  0, or -1.
int xp288_write_route(element *ce, uint32_t output, int set_op)
{
    const xp288_wiring &t = *xp288_tables;
    xp288_route_rec &r = xp288_system.working.route[output];
    const uint32_t b1 = r.bundle1 - 1u, l1 = r.link1 - 1u, b2 = r.bundle2 - 1u, l2 = r.link2 - 1u;
    r.to_write = 0;
    if (xp288_set_xp(ce, t.in_pin[r.input - 1], t.link_out_pin[b1][l1], r.in_edge, set_op) != 0 ||
        xp288_set_xp(ce, t.mid_in_pin[b1][l1], t.mid_out_pin[b2][l2], r.middle, set_op) != 0 ||
        xp288_set_xp(ce, t.link_in_pin[b2][l2], t.out_pin[output - 1], r.out_edge, set_op) != 0)
        return -1;
    return 0;
}

// An input that already feeds outputs lends a path to one more: the whole
// path of an output on the same edge chip, else the first stage of the
// last one with a free second-stage link.  0, or -1.
int xp288_share_route(uint32_t input, uint32_t output)
{
    xp288_copy &w = xp288_system.working;
    const uint8_t b = xp288_edge_of_lane(output);
    const xp288_route_rec *last = nullptr;
    for (uint32_t o = 1; o <= XP288_LANES; o++) {
        const xp288_route_rec &r = w.route[o];
        if (r.input != input)
            continue;
        if (r.out_edge == b) {
            w.route[output] = r;
            w.route[output].to_write = 1;
            xp288_claim_route(output);
            return 0;
        }
        last = &r;
    }
    if (!last)
        return -1;
    const uint8_t b2 = xp288_bundle(last->middle, b);
    const uint32_t l2 = xp288_free_link(w.link2_use[b2 - 1]);
    if (!l2)
        return -1;
    w.route[output] = {input, last->in_edge, last->middle, b, last->link1, l2, last->bundle1, b2, 1};
    xp288_claim_route(output);
    return 0;
}

bool xp288_budget_spent(void)
{
    return xp288_system.attempts >= XP288_ROUTE_BUDGET;
}

// Routes (input, output) with rearrangement by iterative deepening, then
// writes every new route and commits.  0, or -1 with the working copy
// rolled back.
int xp288_route_and_write(element *ce, uint32_t input, uint32_t output, int set_op)
{
    if (xp288_route(input, output) != 0) {
        sbmlog(LOG_ERR, nullptr, "Alt\n");
        xp288_rollback();
        bool found = false;
        for (int depth = 0; depth <= MAX_DEPTH && !found && !xp288_budget_spent(); depth++) {
            xp288_rollback();
            found = xp288_reroute(input, output, depth) == 0;
        }
        if (!found) {
            sbmlog(LOG_ERR, nullptr, "Alt1\n");
            xp288_rollback();
            return -1;
        }
    }
    for (uint32_t o = 1; o <= XP288_LANES; o++)
        if (xp288_system.working.route[o].to_write && xp288_write_route(ce, o, set_op) != 0)
            return -1;
    xp288_commit();
    return 0;
}

// Connects output lane g from input lane gi: on their edge chip alone, or
// routed.  0, or -1 (no path, or a chip write failed).
int xp288_connect(element *slot_e, port_pair *pp, uint32_t g, uint32_t gi, int set_op)
{
    element *ce = slot_e->parent;
    const xp288_wiring &t = *xp288_tables;
    pp->in_xp = t.in_pin[gi - 1];
    pp->out_xp = t.out_pin[g - 1];
    const uint8_t a = xp288_edge_of_lane(gi), b = xp288_edge_of_lane(g);
    if (a == b) {
        if (!(ce->flags & XP_OPT_OFF))
            return xp288_set_xp(ce, pp->in_xp, pp->out_xp, a, set_op);
        sbmlog(LOG_DEBUG, nullptr, "Port: %d.%d.%d OPTIMIZATION OFF\n", static_cast<int>(ce->id),
               static_cast<int>(slot_e->id), static_cast<int>(pp->out_port));
    }
    if (xp288_system.working.fanout[gi] == 0)
        return xp288_route_and_write(ce, gi, g, set_op);
    if (xp288_share_route(gi, g) != 0) {
        sbmlog(LOG_ERR, nullptr, "Alt1-Multi\n");
        xp288_rollback();
        return -1;
    }
    if (xp288_write_route(ce, g, set_op) != 0)
        return -1;
    xp288_commit();
    return 0;
}

// Disconnects output lane g on its edge chip, releasing its route.  0, or -1.
int xp288_disconnect(element *ce, uint32_t g, int set_op)
{
    xp288_release_route(g);
    return xp288_set_xp(ce, XP_DISCONNECT, xp288_tables->out_pin[g - 1], xp288_edge_of_lane(g), set_op);
}

// A set_xp that failed: the routing state as before it, and every chip pin
// it wrote as that state routes it (disconnected where it routes nothing:
// a port whose source is not routed gets it back from the card's set-back).
// The state then describes the chips again.  Answers 0.
int xp288_fail(element *slot_e)
{
    element *ce = slot_e->parent;
    xp288_system.working = xp288_system.committed = xp288_call.before.committed;
    const xp288_wiring &t = *xp288_tables;
    uint8_t want[XP_CHIPS][XP_LAST_PIN + 1];
    for (auto &chip : want)
        for (uint8_t &pin : chip)
            pin = XP_DISCONNECT;
    for (uint32_t o = 1; o <= XP288_LANES; o++) {
        const xp288_route_rec &r = xp288_system.committed.route[o];
        if (!r.input)
            continue;
        const uint32_t b1 = r.bundle1 - 1u, l1 = r.link1 - 1u, b2 = r.bundle2 - 1u, l2 = r.link2 - 1u;
        want[r.in_edge - 1][t.link_out_pin[b1][l1]] = static_cast<uint8_t>(t.in_pin[r.input - 1]);
        want[r.middle - 1][t.mid_out_pin[b2][l2]] = static_cast<uint8_t>(t.mid_in_pin[b1][l1]);
        want[r.out_edge - 1][t.out_pin[o - 1]] = static_cast<uint8_t>(t.link_in_pin[b2][l2]);
    }
    bool all_back = true;
    for (uint32_t c = 0; c < XP_CHIPS; c++)
        for (uint32_t pin = 0; pin <= XP_LAST_PIN; pin++)
            if (xp288_call.written[c][pin] && xp288_set_xp(ce, want[c][pin], pin, c + 1, SET_OP_COMMIT) != 0)
                all_back = false;
    if (!all_back)
        sbmlog(LOG_ERR, nullptr, "%s: cross-points not all set back: the chips may differ from the routing\n",
               slot_e->loc.text);
    return 0;
}

int32_t xp288_card_code(element *slot_e)
{
    const slot *s = to_slot(slot_e);
    return s->row ? s->row->module_type : s->module_type;
}

uint32_t xp288_lanes_per_port(int32_t code)
{
    if (code == CODE_T1E1_18 || code == CODE_DS3_18)
        return 2;
    if (code == CODE_XFP_9)
        return 4;
    return 1;
}

bool xp288_in_range(int64_t v, int64_t last)
{
    return v >= 1 && v <= last;
}

// The io slot and lane of a port input pin of an edge chip (0, 0 for none).
void xp288_find_input(uint32_t chip, uint32_t pin, uint32_t *io_slot, uint32_t *lane)
{
    *io_slot = 0;
    *lane = 0;
    for (uint32_t s = 1; s <= IO_SLOTS; s++) {
        if (edge_chip[s - 1] != chip)
            continue;
        for (uint32_t l = 1; l <= SLOT_LANES; l++)
            if (xp288_tables->in_pin[(s - 1) * SLOT_LANES + l - 1] == pin) {
                *io_slot = s;
                *lane = l;
                return;
            }
    }
}

// The 1-based position of a pin in a bundle's row, or 0.
uint32_t xp288_link_of(const uint32_t (&row)[XP288_LINKS], uint32_t pin)
{
    for (uint32_t l = 0; l < XP288_LINKS; l++)
        if (row[l] == pin)
            return l + 1;
    return 0;
}

}  // namespace

// ---- routing ---------------------------------------------------------------------------------

constexpr xp288_wiring xp288_board_wiring = xp288_placeholder_wiring();
const xp288_wiring *xp288_tables = &xp288_board_wiring;

xp288_state &xp288_state_of_system(void)
{
    return xp288_system;
}

void xp288_reset(void)
{
    xp288_system = {};
}

int xp288_route(uint32_t input, uint32_t output)
{
    xp288_system.attempts++;
    xp288_copy &w = xp288_system.working;
    const uint8_t a = xp288_edge_of_lane(input), b = xp288_edge_of_lane(output);
    const uint8_t first = w.load[0] > w.load[1] ? MID_HIGH : MID_LOW;
    for (uint8_t m : {first, static_cast<uint8_t>(MID_LOW + MID_HIGH - first)}) {
        const uint8_t b1 = xp288_bundle(m, a), b2 = xp288_bundle(m, b);
        const uint32_t l1 = xp288_free_link(w.link1_use[b1 - 1]), l2 = xp288_free_link(w.link2_use[b2 - 1]);
        if (!l1 || !l2)
            continue;
        w.route[output] = {input, a, m, b, l1, l2, b1, b2, 1};
        xp288_claim_route(output);
        return 0;
    }
    return -1;
}

// A failed attempt is undone before the search goes on, also after a
// failed deeper search: a route left released but still on the chips
// would let a later path take its links.
int xp288_reroute(uint32_t input, uint32_t output, int depth)
{
    xp288_copy &w = xp288_system.working;
    const uint8_t a = xp288_edge_of_lane(input), b = xp288_edge_of_lane(output);
    for (uint32_t o = 1; o <= XP288_LANES; o++) {
        for (uint8_t m : {MID_LOW, MID_HIGH}) {
            if (xp288_budget_spent())
                return -1;
            const xp288_route_rec r = w.route[o];
            if (!r.input || r.middle != m || r.to_write || w.fanout[r.input] != 1 ||
                (r.in_edge != a && r.out_edge != b))
                continue;
            xp288_unclaim_route(o);
            if (xp288_route(input, output) != 0) {
                xp288_claim_route(o);
                continue;
            }
            if (xp288_route(r.input, o) == 0)
                return 0;
            if (depth > 0 && xp288_reroute(r.input, o, depth - 1) == 0)
                return 0;
            xp288_unclaim_route(output);
            w.route[output] = {};
            w.route[o] = r;
            xp288_claim_route(o);
        }
    }
    return -1;
}

// ---- connections of a carrier-card port --------------------------------------------------------

int hd_lqd_288chassis_set_xp(element *e, port_pair *pp, int set_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT && e->parent && e->parent->type == ELEMENT_CHASSIS,
                   "elem->type==ELEMENT_SLOT");
    SB_ASSERT_TEXT(pp && pp->out_port, "port_pair && port_pair->out_port");
    if (set_op != SET_OP_COMMIT)
        return 1;
    element *ce = e->parent;
    if (!xp288_has_regs(ce, REG_LIN + 3)) {
        sbmlog(LOG_ERR, nullptr, "%s: the chassis has no register image, nothing set\n", e->loc.text);
        return 0;
    }
    const int32_t code = xp288_card_code(e);
    const uint32_t lanes = xp288_lanes_per_port(code);
    const bool downward = code == CODE_DS3_18;
    const int64_t first_out = pp->out_xp ? int64_t(lanes) * (pp->out_xp - 1) + 1 + (downward ? 1 : 0) : 0;
    const int64_t first_in = pp->in_xp ? int64_t(lanes) * (pp->in_xp - 1) + 1 : 0;
    const bool disconnect = pp->in_slot == 0 || pp->in_port == 0;
    const uint32_t slot = static_cast<uint32_t>(e->id);

    // Slots and lanes come from stored settings and user mappings: all of
    // them must lie inside the chassis before a table is indexed.
    uint32_t out_lane[MAX_PORT_LANES] = {}, in_lane[MAX_PORT_LANES] = {};
    for (uint32_t l = 0; l < lanes; l++) {
        const int64_t o = first_out + (downward ? -int64_t(l) : int64_t(l));
        const int64_t i = first_in + l;
        if (!xp288_in_range(slot, IO_SLOTS) || !xp288_in_range(o, SLOT_LANES) ||
            (!disconnect && (!xp288_in_range(pp->in_slot, IO_SLOTS) || !xp288_in_range(i, SLOT_LANES)))) {
            sbmlog(LOG_ERR, nullptr,
                   "%s: port %u from slot %u port %u: lane %lld or %lld lies outside the chassis, nothing set\n",
                   e->loc.text, static_cast<unsigned>(pp->out_port), static_cast<unsigned>(pp->in_slot),
                   static_cast<unsigned>(pp->in_port), static_cast<long long>(o), static_cast<long long>(i));
            return 0;
        }
        out_lane[l] = static_cast<uint32_t>(o);
        in_lane[l] = static_cast<uint32_t>(i);
    }

    xp288_system.attempts = 0;
    xp288_call.before = xp288_system;
    for (auto &chip : xp288_call.written)
        for (bool &pin : chip)
            pin = false;
    bool do_route = true;
    for (uint32_t l = 0; l < lanes; l++) {
        const uint32_t g = (slot - 1) * SLOT_LANES + out_lane[l];
        if (disconnect) {
            pp->out_xp = xp288_tables->out_pin[g - 1];
            if (xp288_disconnect(ce, g, set_op) != 0)
                return xp288_fail(e);
            hd_lqd_288chas_set_lin(e, out_lane[l], 0, 0, set_op);
            continue;
        }
        const uint32_t gi = (pp->in_slot - 1) * SLOT_LANES + in_lane[l];
        if (xp288_system.working.route[g].input == gi) {
            do_route = false;
        } else {
            xp288_release_route(g);
            if (do_route && xp288_connect(e, pp, g, gi, set_op) != 0)
                return xp288_fail(e);
        }
        hd_lqd_288chas_set_lin(e, out_lane[l], pp->in_slot, in_lane[l], set_op);
    }
    return 1;
}

int hd_lqd_288chassis_get_hw_mapping(element *ce, port_pair *pp, int32_t slot_number)
{
    SB_ASSERT_TEXT(ce && ce->type == ELEMENT_CHASSIS, "elem->type==ELEMENT_CHASSIS");
    const uint32_t lane = pp->out_xp & 0xFF;
    const int64_t g64 = (int64_t(slot_number) - 1) * SLOT_LANES + lane;
    if (g64 > XP288_LANES)
        return -1;
    if (!xp288_in_range(slot_number, IO_SLOTS) || !xp288_in_range(lane, SLOT_LANES)) {
        sbmlog(LOG_ERR, nullptr, "%s: slot %d lane %u lies outside the chassis\n", ce->loc.text,
               static_cast<int>(slot_number), static_cast<unsigned>(lane));
        return 0;
    }
    const uint32_t g = static_cast<uint32_t>(g64);
    const xp288_wiring &t = *xp288_tables;
    xp288_copy &c = xp288_system.committed;
    if (c.route[g].input) {
        sbmlog(LOG_DEBUG, nullptr, "Error: %s: elem %s was already updated\n", __func__, ce->loc.text);
        return 0;
    }
    const uint8_t b = xp288_edge_of_lane(g);
    uint8_t p = XP_DISCONNECT;
    if (xp288_get_xp_reg(ce, b, t.out_pin[g - 1], &p) != 0 || p > XP_LAST_PIN)
        return 0;
    uint32_t src_slot = 0, src_lane = 0;
    if (p >= XP_FIRST_PORT_PIN) {
        xp288_find_input(b, p, &src_slot, &src_lane);
        pp->in_slot = src_slot;
        pp->in_xp = src_lane;
        return 0;
    }

    // A link pin: follow the path back through the middle chip.  Every pin
    // read from a chip is checked before it indexes a table.
    const xp288_source mid = t.edge_source[xp288_edge_index(b)][p];
    uint8_t r = XP_DISCONNECT, port_pin = XP_DISCONNECT;
    const uint8_t b2 = xp288_bundle(mid.chip, b);
    if (!b2 || xp288_get_xp_reg(ce, mid.chip, mid.pin, &r) != 0 || r > XP_LAST_PIN)
        return 0;
    const xp288_source edge = t.mid_source[mid.chip - MID_LOW][r];
    const uint8_t b1 = xp288_bundle(mid.chip, edge.chip);
    if (!b1 || xp288_get_xp_reg(ce, edge.chip, edge.pin, &port_pin) != 0 || port_pin > XP_LAST_PIN)
        return 0;
    xp288_find_input(edge.chip, port_pin, &src_slot, &src_lane);
    const uint32_t link1 = xp288_link_of(t.mid_in_pin[b1 - 1], r);
    const uint32_t link2 = xp288_link_of(t.mid_out_pin[b2 - 1], mid.pin);
    if (!link1 || !link2 || !src_slot) {
        sbmlog(LOG_ERR, nullptr,
               "%s: slot %d lane %u: the path through chip %u (input %u, output %u) matches no wiring, "
               "taken as not connected\n",
               ce->loc.text, static_cast<int>(slot_number), static_cast<unsigned>(lane),
               static_cast<unsigned>(mid.chip), static_cast<unsigned>(r), static_cast<unsigned>(mid.pin));
        return 0;
    }
    const uint32_t gi = (src_slot - 1) * SLOT_LANES + src_lane;
    c.route[g] = {gi, static_cast<uint8_t>(edge.chip), static_cast<uint8_t>(mid.chip), b, link1, link2, b1, b2, 0};
    xp288_counts n = xp288_counts_of(c, c.route[g]);
    ++*n.load, ++*n.fanout, ++*n.link1, ++*n.link2;
    xp288_rollback();
    pp->in_slot = src_slot;
    pp->in_xp = src_lane;
    return 0;
}

// ---- LIN, supplies, fans ---------------------------------------------------------------------

int hd_lqd_288chas_set_lin(element *slot_e, uint32_t out_lane, uint32_t in_slot, uint32_t in_lane, int set_op)
{
    element *ce = slot_e ? slot_e->parent : nullptr;
    const int32_t slot = slot_e ? slot_e->id : 0;
    if (slot < 1 || slot > static_cast<int32_t>(IO_SLOTS) || out_lane < 1 || out_lane > SLOT_LANES ||
        in_slot > IO_SLOTS || in_lane > SLOT_LANES || !xp288_has_regs(ce, REG_LIN + 3)) {
        sbmlog(LOG_ERR, nullptr, "%s: LIN of lane %u from slot %u lane %u lies outside the chassis\n",
               slot_e ? slot_e->loc.text : "?", static_cast<unsigned>(out_lane), static_cast<unsigned>(in_slot),
               static_cast<unsigned>(in_lane));
        return -1;
    }
    const uint32_t d = (IO_SLOTS - static_cast<uint32_t>(slot)) * SLOT_LANES + out_lane - 1;
    const uint32_t s = in_slot && in_lane ? in_lane + (IO_SLOTS - in_slot) * SLOT_LANES - 1 : LIN_NO_SOURCE;
    const uint32_t bytes[] = {d & 0xFF, d >> 8, s & 0xFF, s >> 8};
    auto store = set_op == SET_OP_COMMIT ? setReg : __setReg;
    for (int32_t i = 0; i < 4; i++)
        store(ce->pout, REG_LIN + i, bytes[i]);
    if (set_op != SET_OP_COMMIT)
        return 0;
    return generic_reg_flush(ce) == 0 ? 0 : -1;
}

int hd_lqd_288chassis_get_power_supply_status(element *e, int n, int32_t *status)
{
    if (n < 1 || n > 4 || !xp288_has_regs(e, REG_STATUS)) {
        *status = PS_NOT_SUPPORTED;
        return 0;
    }
    *status = getRegBit(e->pout, REG_STATUS, ps_bit[n - 1]) ? PS_GOOD : PS_BAD;
    return 0;
}

int hd_lqd_288chassis_get_zbt_fan_status(element *e, int n, int32_t *status)
{
    if (n < 1 || n > 8 || !xp288_has_regs(e, REG_FANS)) {
        *status = FAN_NOT_SUPPORTED;
        return 0;
    }
    *status = getRegBit(e->pout, REG_FANS, fan_bit[n - 1]) ? FAN_BAD : FAN_GOOD;
    return 0;
}

// ---- poll and set-up -------------------------------------------------------------------------

int hd_lqd_288chassis_poll(element *e)
{
    if (xp288_has_regs(e, REG_XP_DATA)) {
        for (uint32_t chip = 1; chip <= XP_HEALTH_CHIPS; chip++) {
            uint8_t v = 0;
            if (xp288_get_xp_reg(e, chip, XP_HEALTH_REG, &v) != 0)
                continue;
            if (v == XP_UNPOWERED) {
                sbmlog(LOG_ERR, nullptr,
                       "XP%d is in bad state (0xff) probably because of a power problem. Please check the bottom "
                       "power supplies\n",
                       static_cast<int>(chip));
            } else if (v == XP_RESET) {
                sbmlog(LOG_ERR, nullptr,
                       "XP%d is in bad state (default), probably because of a power failure. To recover from this "
                       "state the system will restart soon and it will return to the current configuration after "
                       "the restart.\n",
                       static_cast<int>(chip));
                hd_lqd_chassis_clear_mark(e);
            }
        }
    }
    return hd_lqd_chassis_poll(e);
}

int hd_lqd_288chassis_hardware_setup(element *e)
{
    setReg(e->pout, REG_SETUP_A, SETUP_A_VALUE);
    generic_reg_flush(e);
    setReg(e->pout, REG_SETUP_B, SETUP_B_VALUE);
    generic_reg_flush(e);
    hd_lqd_set_eq_mode(e, static_cast<int>(XP_CHIPS), XP_EQ_MODE);
    return 0;
}

// ---- tables and record -----------------------------------------------------------------------

// Built from the constant defaults: the core's tables are not constant.
const ElementOps hd_lqd_288chassis_elem_ops = [] {
    ElementOps ops = default_sbt_chassis_elem_ops;
    ops.detect = hd_lqd_chassis_detect;
    ops.plugin = hd_lqd_chassis_modular_plugin;
    ops.poll = hd_lqd_288chassis_poll;
    ops.hardware_setup = hd_lqd_288chassis_hardware_setup;
    ops.get_mark = hd_lqd_chassis_get_mark;
    ops.set_mark = hd_lqd_chassis_set_mark;
    ops.clear_mark = hd_lqd_chassis_clear_mark;
    ops.getNVAreaBanks = xf_l_get_nvarea_banks;
    ops.getNVArea = hd_lqd_get_nvarea;
    ops.setNVArea = xf_l_set_nvarea;
    ops.get_nv_area_info = xf_l_get_nv_area_info;
    ops.loader_cmd = xf_l_loader_cmd;
    ops.get_reg = hd_lqd_chassis_get_reg;
    ops.set_reg = hd_lqd_chassis_set_reg;
    return ops;
}();

const ChassisOps hd_lqd_288chassis_ops = [] {
    ChassisOps ops = default_sbt_chassis_ops;
    ops.getFanStatus = hd_lqd_288chassis_get_zbt_fan_status;
    ops.getPsStatus = hd_lqd_288chassis_get_power_supply_status;
    ops.getHardwareRevision = hd_lqd_chassis_get_hardware_revision;
    return ops;
}();

const chassis_driver hd_lqd_288chassis_modular_driver = {
    .pin_count = 0,
    .pout_count = 128,
    .no_sfp = 0,
    .elem_ops = &hd_lqd_288chassis_elem_ops,
    .chassis_ops = &hd_lqd_288chassis_ops,
    .bits = nullptr,
};
