// The generic carrier-card driver of the cross-connect chassis: boards 386
// (HD-LQD), 679 (36-port) and 449 (SFP card, and from revision 101 the card
// whose pluggables the card itself selects).  The chassis core sets the
// cross-point; this file turns front ports into lane positions and back,
// sets the card up, reads its connections back after a restart, and keeps
// the FPGA's configured mark, LEDs and voltage monitor.
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_slot.h"
#include "sbtd/chassis/lqd.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/xfl.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include <syslog.h>

#include <array>
#include <cstdio>

namespace {

// ---- card FPGA (pout, 8-bit registers) ----
constexpr uint32_t CARD_REGS = 128;
constexpr uint32_t REG_FPGA_VERSION = 1;
constexpr uint32_t REG_MARK = 3;             // bit 6 supports the mark, bit 7 the mark
constexpr uint32_t REG_CHANNEL = 4;          // I2C channel switch
constexpr uint32_t CHANNEL_NONE = 0;
constexpr uint32_t CHANNEL_ADC = 3;
constexpr uint32_t ADC_ADDR = 0x14;          // two bytes, high first, no offset
constexpr uint32_t REG_TOGGLE = 5;           // bit 0 action, bit 2 state
constexpr uint32_t REG_PAGE = 6;
constexpr uint32_t REG_PORT_STATUS = 8;      // + port - 1
// One register per port, so 36 ports fill 48-83 and end just below the toggling bits at 84.
constexpr uint32_t REG_PORT_LED = 48;        // + port - 1
// Port 36 is bit 35, which is bit 3 of register 88.
constexpr uint32_t REG_TX_TOGGLING = 84;     // bit port - 1 across 84-88
constexpr uint32_t REG_TOGGLE_RATE = 89;
// Port 6 uses bits 10-11 of the run, which are bits 2-3 of register 91; port 36 ends it at bits
// 6-7 of register 98.
constexpr uint32_t REG_PROTOCOL = 90;        // two bits a port across 90-98
constexpr uint32_t REG_TOGGLE_LSB = 110;
constexpr uint32_t REG_TOGGLE_MSB = 111;
constexpr int32_t LAST_PORT = 36;
constexpr uint32_t REG_TYPE_FPGA = 1;         // the one register type of the card

// ---- LEDs ----
constexpr uint32_t LED_SP_MASK = 0x03;
constexpr uint32_t LED_DD_SHIFT = 2;
constexpr int32_t LED_GREEN = 2;
constexpr int32_t LED_AMBER = 3;

// ---- voltage ----
constexpr uint32_t VOLT_VAR = 26;            // meta-MIB volt-monitor: "Blade Voltage"
// The highest 16-bit reading, so a reading of 65535 converts to exactly the full-scale voltage.
constexpr float ADC_STEPS = 65535.0f;

// ---- pmem of the cards with link toggling ----
constexpr int32_t PMEM_REGS = 12;
constexpr uint32_t PMEM_GENERATION = 0;

// ---- module codes and board ids ----
constexpr int32_t CODE_RJ45 = 387;
constexpr int32_t BOARD_RJ45 = 387, BOARD_RJ45_450 = 450;
constexpr int32_t CODE_T1E1_18 = 530;
constexpr int32_t CODE_DS3_18 = 533;
constexpr int32_t CODE_XFP_9 = 451;
constexpr int32_t CODE_SAS = 622;
constexpr int32_t CODE_XFP_MR_8 = 555;
constexpr uint32_t XFP_MR_LANES = 8;
constexpr int32_t CHASSIS_TYPE_288 = 18;
// Interface numbers are built as base + slot * step + port: slot 5 port 12 is 105012.
constexpr uint32_t IFINDEX_CHASSIS_1 = 100000;
constexpr uint32_t IFINDEX_SLOT_STEP = 1000;
constexpr uint32_t TAG_PORT_ZONE_IFINDEX = 348;

// ---- wiring of the cards whose lane order is not the port order ----
using lane_table = std::array<uint8_t, MAX_ZBT_SLOT_PORTS>;

// Indexed by port - 1: port 1 sits on lane 4, port 17 on lane 36 and port 20 on lane 1. rj45_port
// below must stay the exact inverse, or connections read back after a restart would be recorded on
// the wrong ports.
constexpr lane_table rj45_position = {4,  3,  6,  5,  8,  7,  10, 9,  12, 11, 14, 13, 16, 15, 18, 17, 36, 35,
                                      2,  1,  20, 19, 22, 21, 24, 23, 26, 25, 28, 27, 30, 29, 32, 31, 34, 33};
// These positions count pairs of lanes, not single lanes: port 8 has position 7, and t1e1_port
// gives lanes 13 and 14 (2 * 7 - 1 and 2 * 7) back to port 8. A change here needs the matching
// pair changed there.
constexpr std::array<uint8_t, 18> t1e1_position = {1, 2, 3, 4, 5, 6, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16, 18, 17};
constexpr lane_table sas_out_position = {1,  2,  3,  4,  7,  8,  5,  6,  10, 9,  12, 11, 15, 16, 13, 14, 18, 17,
                                         20, 19, 23, 24, 21, 22, 26, 25, 28, 27, 31, 32, 29, 30, 34, 33, 36, 35};
// Input and output orders differ on the same port: port 5 is position 8 as a source but 7 as a
// destination, so callers must pass the right side.
constexpr lane_table sas_in_position = {1,  2,  3,  4,  8,  7,  6,  5,  9,  10, 11, 12, 15, 16, 13, 14, 18, 17,
                                        20, 19, 23, 24, 21, 22, 25, 26, 27, 28, 31, 32, 29, 30, 33, 34, 35, 36};

// Lane → front port.
constexpr lane_table t1e1_port = {1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  8,  8,  7,  7,  9,  9,
                                  10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 18, 18, 17, 17};
constexpr lane_table rj45_port = {20, 19, 2,  1,  4,  3,  6,  5,  8,  7,  10, 9,  12, 11, 14, 13, 16, 15,
                                  22, 21, 24, 23, 26, 25, 28, 27, 30, 29, 32, 31, 34, 33, 36, 35, 18, 17};
// The aliases hold as long as each table only swaps pairs of entries, as with output ports 5 and
// 7. An edit that breaks this symmetry needs separate lane-to-port tables.
constexpr lane_table sas_in_port = sas_in_position;    // both SAS orders are their own inverses
constexpr lane_table sas_out_port = sas_out_position;

// The module code alone does not select this wiring. A card of code 387 with a board id other than
// 387 or 450 falls through to the plain order, where lane n is port n.
bool rj45_wiring(int32_t code, int32_t board_id)
{
    return code == CODE_RJ45 && (board_id == BOARD_RJ45 || board_id == BOARD_RJ45_450);
}

int32_t card_code(const element *e)
{
    const slot *s = to_slot(const_cast<element *>(e));
    // The matched row takes precedence; the module type stored in the slot serves only while no
    // row is attached.
    return s->row ? s->row->module_type : s->module_type;
}

int32_t card_ports(const element *e)
{
    const slot *s = to_slot(const_cast<element *>(e));
    // Without a row the answer is the element's child limit. If that is 0, hd_lqd_port_position
    // skips the card's own limit and checks against MAX_ZBT_SLOT_PORTS alone.
    return s->row ? s->row->ports : e->nmaxchildren;
}

int32_t card_position(const element *card, uint32_t port, int side)
{
    return hd_lqd_port_position(card_code(card), element_idc(card), card_ports(card), port, side);
}

// Slot n of chassis 1 in a tree, or none.  Found through the chassis list:
// the read-only copy has no root.
element *slot_in_tree(element_tree *tree, uint32_t n)
{
    // A null tree or a missing chassis both end in a null answer, so callers need a single check.
    element *ch = tree ? GetChassisAtIndex(tree, 1, 0) : nullptr;
    if (!ch)
        return nullptr;
    location loc;
    calc_element_loc(&loc, ch, ELEMENT_SLOT, static_cast<int32_t>(n), 0);
    return GetElementAt(tree, &loc);
}

element *present_port(element *card, uint32_t n)
{
    for (list_head *p = card->children.next; p != &card->children; p = p->next) {
        element *kid = list_entry(p, element, siblings);
        // An element that is not flagged present is passed over, so a port number without a usable
        // port gives null and not a stale element.
        if (kid->type == ELEMENT_PORT && kid->id == static_cast<int32_t>(n) && (kid->flags & ELEM_PRESENT))
            return kid;
    }
    return nullptr;
}

element *chassis_of_card(element *e)
{
    element *ce = e->parent;
    SB_ASSERT_TEXT(ce && ce->type == ELEMENT_CHASSIS, "elem_chassis->type==ELEMENT_CHASSIS");
    return ce;
}

// Whether the chassis wires lanes to this slot: a card beyond its io slots
// has none.
bool card_has_lanes(element *e)
{
    // Slot numbers start at 1. hardware_setup computes (id - 1) * MAX_ZBT_SLOT_PORTS as an index
    // into the chassis maps, so an id of 0 or beyond the io slots must be turned away before that.
    const ch_info *ci = &to_chassis(chassis_of_card(e))->ch_info;
    if (e->id >= 1 && static_cast<uint32_t>(e->id) <= ci->num_of_io_slots)
        return true;
    sbmlog(LOG_ERR, nullptr, "%s: slot %d is not an io slot of the chassis (%u): no cross-point lanes\n", e->loc.text,
           static_cast<int>(e->id), static_cast<unsigned>(ci->num_of_io_slots));
    return false;
}

int flush(element *e)
{
    // Whatever non-zero code the register flush gives becomes -1, so callers see just 0 or -1.
    return generic_reg_flush(e) == 0 ? 0 : -1;
}

}  // namespace

// ---- lane positions ------------------------------------------------------------------------

int32_t hd_lqd_port_position(int32_t code, int32_t board_id, int32_t ports, uint32_t port, int side)
{
    // Port 0 on the input side means no source and has the valid position 0. On the output side it
    // is an error, because a connection needs a real destination port.
    if (side == XP_SIDE_INPUT && port == 0)
        return 0;
    if (port < 1)
        return -1;
    // The specially wired cards are limited by the size of their table, and the ports argument is
    // not consulted for them.
    if (rj45_wiring(code, board_id))
        return port <= rj45_position.size() ? rj45_position[port - 1] : -1;
    if (code == CODE_T1E1_18)
        return port <= t1e1_position.size() ? t1e1_position[port - 1] : -1;
    if (code == CODE_SAS) {
        const lane_table &t = side == XP_SIDE_INPUT ? sas_in_position : sas_out_position;
        return port <= t.size() ? t[port - 1] : -1;
    }
    // A ports value of 0 or less switches off the card's own limit. With ports = 18, port 19 is
    // refused even though it is below the slot maximum.
    if (port > MAX_ZBT_SLOT_PORTS || (ports > 0 && port > static_cast<uint32_t>(ports)))
        return -1;
    return static_cast<int32_t>(port);
}

// The reverse of hd_lqd_port_position for reading hardware back, working on single lanes. Several
// lanes may give the same port, and 0 means the lane number is out of range.
uint32_t hd_lqd_lane_port(int32_t code, int32_t board_id, uint32_t lane, int side)
{
    if (lane < 1 || lane > MAX_ZBT_SLOT_PORTS)
        return 0;
    if (code == CODE_T1E1_18)
        return t1e1_port[lane - 1];
    // Two lanes per port: lanes 1 and 2 give port 1, lanes 35 and 36 give port 18.
    if (code == CODE_DS3_18)
        return (lane + 1) / 2;
    // Four lanes per port: lanes 1-4 give port 1, lanes 33-36 give port 9.
    if (code == CODE_XFP_9)
        return (lane + 3) / 4;
    if (rj45_wiring(code, board_id))
        return rj45_port[lane - 1];
    if (code == CODE_SAS)
        return side == XP_SIDE_INPUT ? sas_in_port[lane - 1] : sas_out_port[lane - 1];
    return lane;
}

// ---- connections -------------------------------------------------------------------------------

namespace {

// The lane positions of the pair's ports on their cards: 0, or -1 (a
// refusal, logged).
int slot_positions(element *e, port_pair *pp, int set_op)
{
    // Cleared first so that it stays 0 when the pair has no source slot or when the tree lacks
    // that slot. Neither case is a refusal, and in_xp then keeps the value the caller put there.
    pp->in_card = 0;
    if (pp->in_slot) {
        // A source on the same card needs no lookup. Otherwise a commit looks in the poller's tree
        // and other operations look in the read-only copy.
        element *src = pp->in_slot == static_cast<uint32_t>(e->id)
                           ? e
                           : slot_in_tree(set_op == SET_OP_COMMIT ? poller_tree : ro_tree, pp->in_slot);
        if (src) {
            pp->in_card = static_cast<uint32_t>(element_idc(src));
            // The position follows the source card's wiring, not that of e: port 1 of a board 387
            // card is lane 4 whatever kind of card receives it.
            int32_t in = card_position(src, pp->in_port, XP_SIDE_INPUT);
            if (in < 0) {
                sbmlog(LOG_ERR, nullptr, "%s: port %u from slot %u port %u: the source card has no such port\n",
                       e->loc.text, static_cast<unsigned>(pp->out_port), static_cast<unsigned>(pp->in_slot),
                       static_cast<unsigned>(pp->in_port));
                return -1;
            }
            pp->in_xp = static_cast<uint32_t>(in);
        }
    }
    // The output side is resolved even when there is no source, because a disconnect still has to
    // name the lane it clears.
    int32_t out = card_position(e, pp->out_port, XP_SIDE_OUTPUT);
    if (out < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: the card has no port %u\n", e->loc.text, static_cast<unsigned>(pp->out_port));
        return -1;
    }
    pp->out_xp = static_cast<uint32_t>(out);
    return 0;
}

// The connection of the pair's positions on the chassis or the card's own
// switch: 1, or 0.
int slot_switch(element *e, port_pair *pp, int set_op)
{
    // This module carries its own switch, so its connections bypass the chassis cross-point.
    // hd_lqd_slot_get_hw_mapping makes the same distinction when reading back, and the two must
    // agree.
    if (card_code(e) == CODE_XFP_MR_8)
        return hd_lqd_8xfp_mr_slot_set_xp(e, pp, set_op);
    return hd_lqd_chassis_set_xp(e, pp, set_op);
}

}  // namespace

// Translates ports to positions, then switches. The answer is 1 for success, and a port that the
// wiring refuses gives 0 before anything is written. A commit that fails part-way is followed by
// an attempt to restore the previous source.
int hd_lqd_slot_set_xp(element *e, port_pair *pp, int set_op)
{
    SB_ASSERT_TEXT(pp, "port_pair");
    SB_ASSERT_TEXT(pp->out_port, "port_pair->out_port");
    // The request is copied because slot_positions writes into the caller's pair, and the restore
    // below needs the source as it was asked for.
    const port_pair asked = *pp;
    if (slot_positions(e, pp, set_op) != 0)
        return 0;
    const int rc = slot_switch(e, pp, set_op);
    // There is nothing to restore after a success, after an operation other than a commit, or when
    // the previous source equals the requested one.
    if (rc == 1 || set_op != SET_OP_COMMIT ||
        (asked.prev_in_slot == asked.in_slot && asked.prev_in_port == asked.in_port))
        return rc;
    // The lanes written before the failure carry the new source while the
    // port keeps recording the previous one: all of them go back to it.
    port_pair back{};
    // The two sources trade places: a failed move of port 5 from slot 2 port 3 to slot 4 port 7
    // becomes a move from slot 4 port 7 back to slot 2 port 3. The positions start at zero and are
    // worked out afresh by slot_positions.
    back.in_slot = asked.prev_in_slot;
    back.in_port = asked.prev_in_port;
    back.out_port = asked.out_port;
    back.out_slot = asked.out_slot;
    back.prev_in_slot = asked.in_slot;
    back.prev_in_port = asked.in_port;
    if (slot_positions(e, &back, SET_OP_COMMIT) != 0 || slot_switch(e, &back, SET_OP_COMMIT) != 1)
        sbmlog(LOG_ERR, nullptr, "%s: port %u not set back to slot %u port %u: its lanes may carry either source\n",
               e->loc.text, static_cast<unsigned>(asked.out_port), static_cast<unsigned>(asked.prev_in_slot),
               static_cast<unsigned>(asked.prev_in_port));
    // The original failure is returned even when the restore worked, because the requested
    // connection was not made.
    return rc;
}

namespace {

// The lane position of a port for its cross-point register request, or -1.
int32_t xp_reg_position(element *port_e, const reg_request *r)
{
    SB_ASSERT_TEXT(port_e->type == ELEMENT_PORT, "elem_port->type==ELEMENT_PORT");
    element *card = port_e->parent;
    SB_ASSERT_TEXT(card && card->type == ELEMENT_SLOT, "elem_slot->type==ELEMENT_SLOT");
    // sel chooses the side: 0 is the port as an input, 1 as an output. The check has to come
    // first, since the choice below would treat any other value as output.
    if (r->sel != 0 && r->sel != 1) {
        sbmlog(LOG_DEBUG, nullptr, "Loc:%s port position indication (in port or out port) is wrong.\n",
               port_e->loc.text);
        return -1;
    }
    int32_t pos = card_position(card, static_cast<uint32_t>(port_e->id), r->sel == 0 ? XP_SIDE_INPUT : XP_SIDE_OUTPUT);
    if (pos < 0)
        sbmlog(LOG_ERR, nullptr, "%s: the port has no cross-point lane\n", port_e->loc.text);
    return pos;
}

}  // namespace

// Swaps the front-port number for its lane position before handing on to the chassis. A bad sel
// and a port without a lane both give -1 with no chassis access.
int hd_lqd_slot_set_xp_reg_data(element *port_e, reg_request *r)
{
    int32_t pos = xp_reg_position(port_e, r);
    return pos < 0 ? -1 : hd_lqd_chassis_set_xp_reg_data(port_e, r, static_cast<uint32_t>(pos));
}

int hd_lqd_slot_get_xp_reg_data(element *port_e, reg_request *r)
{
    int32_t pos = xp_reg_position(port_e, r);
    return pos < 0 ? -1 : hd_lqd_chassis_get_xp_reg_data(port_e, r, static_cast<uint32_t>(pos));
}

// Rebuilds each port's recorded source from the cross-point by walking the output lanes, finding
// the source lane of each and turning both ends back into front ports. The answer is 0 even when
// some lanes could not be read; those are logged.
int hd_lqd_slot_get_hw_mapping(element *e)
{
    // hd_lqd_slot_plugin sets this flag, so a card that has not been through plug-in is skipped.
    if (!(e->flags & ELEM_XP_MAPPING))
        return 0;
    element *ce = chassis_of_card(e);
    const int32_t code = card_code(e);
    const bool own_switch = code == CODE_XFP_MR_8;
    const ch_info *ci = &to_chassis(ce)->ch_info;
    // The io-slot check matters only where the chassis maps lanes to slots. A card with its own
    // switch does not depend on those maps.
    if (!own_switch && ci->input_map && ci->output_map && !card_has_lanes(e))
        return 0;
    const uint32_t lanes = own_switch ? XFP_MR_LANES : MAX_ZBT_SLOT_PORTS;
    for (uint32_t i = 1; i <= lanes; i++) {
        port_pair pp{};
        // The output lane is the input of the query; the source slot and source lane come back in
        // the same pair.
        pp.out_xp = i;
        int rc = own_switch ? hd_lqd_8xfp_mr_get_hw_mapping(e, &pp, e->id)
                            : hd_lqd_chassis_get_hw_mapping(ce, &pp, e->id);
        if (rc != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: %d: get mapping failed\n", e->loc.text, static_cast<int>(i - 1));
            // One unreadable lane does not stop the walk, so the remaining ports still get their
            // sources.
            continue;
        }
        // A lane without a source leaves the port's recorded source as it was; it is not reset to
        // 0.
        if (pp.in_slot == 0 || pp.in_xp == 0)
            continue;
        element *src = pp.in_slot == static_cast<uint32_t>(e->id) ? e : slot_in_tree(poller_tree, pp.in_slot);
        // On cards with several lanes per port the same port comes up repeatedly, and the last
        // connected lane decides: on code 451, lanes 1-4 each write port 1.
        uint32_t out_port = hd_lqd_lane_port(code, element_idc(e), pp.out_xp, XP_SIDE_OUTPUT);
        element *port_e = present_port(e, out_port);
        if (!port_e) {
            sbmlog(LOG_ERR, nullptr, "%s: no port number %d? Something is odd...\n", e->loc.text,
                   static_cast<int>(out_port));
            continue;
        }
        if (src) {
            uint32_t in_port = hd_lqd_lane_port(card_code(src), element_idc(src), pp.in_xp, XP_SIDE_INPUT);
            // The source card's own wiring decides the port: input lane 4 of a board 387 card in
            // slot 3 is port 1, which gives 100000 + 3 * 1000 + 1 = 103001.
            to_port(port_e)->src_ifindex = IFINDEX_CHASSIS_1 + pp.in_slot * IFINDEX_SLOT_STEP + in_port;
            continue;
        }
        // Without the source card its wiring is unknown and the lane cannot be turned into a port,
        // so the configured source is used. The initial 0 is what gets recorded if the store
        // leaves the variable untouched.
        int32_t stored = 0;
        {
            // The lock covers both the store read and the update of the port; the inner braces
            // release it before the message is logged.
            ro_tree_write_locked lock;
            csl_integer_get(&port_e->loc, TAG_PORT_ZONE_IFINDEX, &stored, GET_OP_ADMIN);
            to_port(port_e)->src_ifindex = static_cast<uint32_t>(stored);
        }
        sbmlog(LOG_ERR, nullptr, "%s.%d: no remote slot, assuming CSL is correct (%d).\n", e->loc.text,
               static_cast<int>(i), static_cast<int>(stored));
    }
    return 0;
}

// ---- set-up, plug-in, poll, detect ----------------------------------------------------------------

int hd_lqd_slot_hardware_setup(element *e)
{
    const int32_t ports = card_ports(e);
    for (int32_t p = 1; p <= ports; p++) {
        // A zeroed source disconnects the port. The previous source is zero as well, so
        // hd_lqd_slot_set_xp attempts no restore if this fails, and the loop goes on to the next
        // port.
        port_pair pp{};
        pp.out_port = static_cast<uint32_t>(p);
        hd_lqd_slot_set_xp(e, &pp, SET_OP_COMMIT);
    }
    element *ce = chassis_of_card(e);
    chassis *c = to_chassis(ce);
    const ch_info *ci = &c->ch_info;
    // Such a chassis gets only the disconnects above. This test must precede the indexing below,
    // which reads both maps.
    if ((c->row && c->row->chassis_type == CHASSIS_TYPE_288) || !ci->input_map || !ci->output_map)
        return 0;
    if (!card_has_lanes(e))
        return 0;
    const int32_t idc = element_idc(e);
    // The chassis maps hold one block of entries per slot, and slots count from 1. With 36 lanes
    // to a slot, slot 3 starts at entry 72.
    const uint32_t first = static_cast<uint32_t>(e->id - 1) * MAX_ZBT_SLOT_PORTS;
    for (uint32_t l = 0; l < MAX_ZBT_SLOT_PORTS; l++) {
        // Only the low byte of a map entry is passed on as the lane number. The loop covers the
        // slot's full set of lanes, even if the card has fewer ports.
        ci->set_xp_input_level(ce, ci->input_map[first + l] & 0xFF, idc, SET_OP_COMMIT);
        ci->set_xp_output_level(ce, ci->output_map[first + l] & 0xFF, idc, SET_OP_COMMIT);
    }
    // This call takes the slot and a lane number counted from 1, unlike the map index above, which
    // counts from 0.
    for (int32_t p = 1; p <= static_cast<int32_t>(MAX_ZBT_SLOT_PORTS); p++)
        ci->set_bp_cdr_state(ce, e->id, p, idc, SET_OP_COMMIT);
    return 0;
}

int hd_lqd_slot_plugin(element *e)
{
    xf_l_plugin(e);
    // The flags are set before the default plug-in so that they are already in place for whatever
    // it runs. Without ELEM_XP_MAPPING the cross-point would not be read back.
    e->flags |= ELEM_XP_MAPPING | ELEM_KEEPS_CONFIG;
    return default_slot_plugin(e);
}

// Shared plug-in for cards with link toggling. A null generation_of means that toggle_init runs
// unconditionally; otherwise the FPGA version decides the generation, and toggle_init runs just
// for TOGGLE_GEN_GROUP. Either way the generic plug-in comes last and supplies the answer.
int hd_lqd_toggle_card_plugin(element *e, uint8_t (*generation_of)(uint32_t fpga_version),
                              int (*toggle_init)(element *e))
{
    // The private registers must exist before the generation is stored in them a few lines below.
    e->pmem = reallocRegs(e->pmem, PMEM_REGS, 8);
    if (!generation_of) {
        toggle_init(e);
        return hd_lqd_slot_plugin(e);
    }
    uint8_t generation = generation_of(getReg(e->pout, REG_FPGA_VERSION));
    setReg(e->pmem, PMEM_GENERATION, generation);
    if (generation == TOGGLE_GEN_GROUP)
        toggle_init(e);
    return hd_lqd_slot_plugin(e);
}

int hd_lqd_sfp_slot_plugin(element *e)
{
    return hd_lqd_toggle_card_plugin(e, hd_lqd_sfp_slot_generation, hd_lqd_sfp_slot_toggle_init);
}

int hd_lqd_slot_poll(element *e)
{
    // The loader is polled only while one is attached to the element.
    if (e->loader)
        xf_l_poll(e);
    return default_slot_poll(e);
}

int hd_lqd_sfp_slot_poll(element *e)
{
    if (e->loader)
        xf_l_poll(e);
    // The trap depends on phase 3 answering non-zero in this same poll, so the two calls cannot be
    // swapped.
    if (link_toggle_phase3(e))
        link_toggle_state_trap(e);
    return default_slot_poll(e);
}

// Selects the converter's channel, reads two bytes, publishes the voltage and deselects the
// channel. The answer is that of the final flush, so a failed I2C read shows only as a missing
// row.
int hd_lqd_sfp_slot_scan_voltage_monitor(element *e, float full_scale)
{
    setReg(e->pout, REG_CHANNEL, CHANNEL_ADC);
    // The channel selection has to reach the card before the I2C transfer, or the converter would
    // not be on the bus.
    flush(e);
    uint8_t b[2] = {0, 0};
    // Stays -1 when no connection can be opened, so the test below publishes nothing.
    int moved = -1;
    if (con_elem_is_already_open(e, CON_ID_FLUSH) || con_open(e, CON_ID_FLUSH) == 0) {
        i2c_cmd c = {I2C_F_100, ADC_ADDR, -1, 2, TARGET_BACKPLANE, b};
        moved = generic_i2c(e, &c);
        con_close();
    }
    // A short or failed transfer is dropped, because one byte out of two would give a false
    // voltage.
    if (moved == 2) {
        metamib_row row = {};
        row.ifIndex = element_ifindex(e);
        row.id = VOLT_VAR;
        row.oper.ops = &oid_float_ops;
        // The high byte comes first: 0x80 0x00 is 32768, and with a full scale of 3.3 that gives
        // about 1.65 V.
        row.oper.d.f = static_cast<float>(b[0] * 256 + b[1]) * (full_scale / ADC_STEPS);
        metamib_push_row(&row);
    }
    // Done after a failed read too, so that the converter does not stay connected to the bus
    // between scans.
    setReg(e->pout, REG_CHANNEL, CHANNEL_NONE);
    return flush(e);
}

void hd_lqd_slot_detect(element *e, int flags, int forced_idc)
{
    // Ports and cards arrive through the same entry point, and the element's type picks the
    // matching default.
    if (e->type == ELEMENT_PORT)
        default_port_detect(e, flags, forced_idc);
    else
        zbt_default_detect(e, flags, forced_idc);
}

// ---- configured mark ----------------------------------------------------------------------

int hd_lqd_slot_get_mark(element *e, int *mark)
{
    if (!e->bits)
        return CSL_NO_VALUE;
    // The probe runs once per element and its outcome is kept in ELEM_MARK_SUPPORTED. It writes a
    // 1 to the support bit and reads it back: hardware that does not hold the bit has no mark. The
    // probed flag is set first, so a negative result is not probed again.
    if (!(e->flags & ELEM_MARK_PROBED)) {
        e->flags |= ELEM_MARK_PROBED;
        bitSet(e, SUPPORTS_MARK, 0, 1, SET_OP_COMMIT);
        flush(e);
        // The refresh has to sit between the write and the read, so that the answer comes from the
        // card and not from the value just set.
        bitRegRefreshFunc(e, SUPPORTS_MARK, 0, 1);
        uint32_t supported = 0;
        bitGet(e, SUPPORTS_MARK, 0, &supported, GET_OP_OPER);
        if (!supported) {
            e->flags &= ~ELEM_MARK_SUPPORTED;
            sbmlog(LOG_DEBUG, nullptr, "LOC: %s, No HW configured support!\n", e->loc.text);
            return CSL_NO_VALUE;
        }
        e->flags |= ELEM_MARK_SUPPORTED;
    } else if (!(e->flags & ELEM_MARK_SUPPORTED)) {
        return CSL_NO_VALUE;
    }
    // The mark is read afresh on each call. If that fails, the caller's variable is left
    // untouched.
    if (bitRegRefreshFunc(e, HW_CONFIGURED, 0, 1) != 0)
        return CSL_NO_VALUE;
    uint32_t value = 0;
    int rc = bitGet(e, HW_CONFIGURED, 0, &value, GET_OP_OPER);
    *mark = static_cast<int>(value);
    return rc;
}

void hd_lqd_slot_set_mark(element *e)
{
    if (!e->bits)
        return;
    // Support is not checked here, and the flush result is not reported to the caller.
    bitSet(e, HW_CONFIGURED, 0, 1, SET_OP_COMMIT);
    flush(e);
}

void hd_lqd_slot_clear_mark(element *e)
{
    if (e->bits) {
        bitSet(e, HW_CONFIGURED, 0, 0, SET_OP_COMMIT);
        flush(e);
    }
    // Runs even for an element without a bit table, where there is no hardware mark to clear.
    default_clear_mark(e);
}

// ---- register debugging ---------------------------------------------------------------------

int hd_lqd_slot_set_reg(element *e, reg_request *r)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    // Another register type is logged but answered with 0, whereas a bad address in the right type
    // gives -1.
    if (r->bank != REG_TYPE_FPGA) {
        sbmlog(LOG_DEBUG, nullptr, "slot_set_reg: can't find the requested register in Loc:%s\n", e->loc.text);
        return 0;
    }
    if (!e->pout || !e->pout->bank)
        return -1;
    if (r->reg >= static_cast<uint32_t>(e->pout->nregs)) {
        sbmlog(LOG_DEBUG, nullptr, "Address:%x is out of range\n", static_cast<unsigned>(r->reg));
        return -1;
    }
    // Registers are 8 bits wide, so 0x1FF stores 0xFF. There is no flush in this function.
    setReg(e->pout, static_cast<int32_t>(r->reg), r->value & 0xFF);
    sbmlog(LOG_DEBUG, nullptr, "Writing %x to Reg:%x in Loc:%s OK\n", static_cast<unsigned>(r->value),
           static_cast<unsigned>(r->reg), e->loc.text);
    return 0;
}

int hd_lqd_slot_get_reg(element *e, reg_request *r)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    if (r->bank != REG_TYPE_FPGA) {
        sbmlog(LOG_DEBUG, nullptr, "slot_get_reg: can't find the requested register in Loc:%s\n", e->loc.text);
        return 0;
    }
    if (!e->pout || !e->pout->bank)
        return -1;
    // For a read, value is the number of registers to show. A count of 0 succeeds before the
    // address is even checked.
    if (r->value == 0)
        return 0;
    const uint32_t nregs = static_cast<uint32_t>(e->pout->nregs);
    if (r->reg >= nregs) {
        sbmlog(LOG_DEBUG, nullptr, "Address:%x is out of range\n", static_cast<unsigned>(r->reg));
        return -1;
    }
    // The contents go to the debug log and the request is not changed. A range that runs over the
    // end is shown up to the last register and then fails: from 126 with a count of 4 on 128
    // registers, 126 and 127 are logged before the -1.
    for (uint32_t i = 0; i < r->value; i++) {
        uint32_t a = r->reg + i;
        if (a >= nregs) {
            sbmlog(LOG_DEBUG, nullptr, "Address:%x is out of range\n", static_cast<unsigned>(a));
            return -1;
        }
        sbmlog(LOG_DEBUG, nullptr, "Reg:%x, Data:%x\n", static_cast<unsigned>(a),
               static_cast<unsigned>(getReg(e->pout, static_cast<int32_t>(a))));
    }
    return 0;
}

// ---- LEDs ------------------------------------------------------------------------------------

void hd_lqd_slot_get_led_color(element *e, int led, int32_t *colour)
{
    *colour = LED_OFF;
    if (led < 1 || !e->pout)
        return;
    // Each port has two LEDs sharing one register: LEDs 1 and 2 read register 48, LEDs 71 and 72
    // read register 83.
    uint32_t reg = REG_PORT_LED + static_cast<uint32_t>((led + 1) / 2) - 1;
    if (reg >= static_cast<uint32_t>(e->pout->nregs))
        return;
    uint32_t v = getReg(e->pout, static_cast<int32_t>(reg));
    if (led % 2) {
        uint32_t sp = v & LED_SP_MASK;
        *colour = sp == 1 ? LED_GREEN : sp == 2 ? LED_AMBER : LED_OFF;
    } else {
        // The colour codes are reversed against the odd LED: here 1 is amber and 2 is green. A
        // register value of 6 (binary 0110) therefore makes both LEDs amber, and 9 (binary 1001)
        // makes both green.
        uint32_t dd = (v >> LED_DD_SHIFT) & LED_SP_MASK;
        *colour = dd == 1 ? LED_AMBER : dd == 2 ? LED_GREEN : LED_OFF;
    }
}

int hd_lqd_slot_get_led_description(element *, int led, char *buf, int size)
{
    if (size <= 0)
        return 0;
    // The parity test must match the one in the colour getter, or names and colours would be
    // swapped. The answer is 2 even if a small buffer cuts the text.
    return snprintf(buf, static_cast<size_t>(size), "%s", led % 2 ? "SP" : "DD");
}

// ---- tables and records ---------------------------------------------------------------------

namespace {

// Describes a bit that repeats at the same place in one register per port: signal detect of port 5
// is bit 1 of register 8 + 4 = 12. The extra flags carry exceptions such as inversion.
constexpr BitEntry port_row(uint32_t func, uint32_t reg, uint32_t bit, uint32_t flags = 0)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = 0, .max = LAST_PORT,
            .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN | flags, .value = 0};
}

// Describes a field that the card has once, so the index limit is 0. The width defaults to a
// single bit.
constexpr BitEntry slot_row(uint32_t func, uint32_t reg, uint32_t bit, uint32_t width = 1)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = 0, .max = 0,
            .flags = bit_width(width) | BIT_KIND_ADMIN, .value = 0};
}

}  // namespace

// PORT_LIN and PORT_ENABLE appear twice on purpose of kind: the constant rows are their defaults,
// the later rows their register bits. PORT_ENABLE and PORT_TXDIS are inverted, so a 1 in the
// register reads as 0. FUNC_END must stay last because it ends the table.
const BitEntry hd_lqd_slot_bits[] = {
    {.func = PORT_LIN, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_CONST | BIT_KIND_DEFAULT, .value = 0},
    {.func = PORT_ENABLE, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_CONST | BIT_KIND_DEFAULT, .value = 1},
    slot_row(FPGA_VERSION, REG_FPGA_VERSION, 0, 8),
    slot_row(SUPPORTS_MARK, REG_MARK, 6),
    slot_row(HW_CONFIGURED, REG_MARK, 7),
    slot_row(SLOT_TOGGLE_ACTION, REG_TOGGLE, 0),
    slot_row(SLOT_TOGGLE_STATE, REG_TOGGLE, 2),
    slot_row(SLOT_PAGE_SELECT, REG_PAGE, 0, 8),
    port_row(PORT_PO_PRESENT, REG_PORT_STATUS, 0),
    port_row(PORT_SD, REG_PORT_STATUS, 1),
    port_row(PORT_TX_FAIL, REG_PORT_STATUS, 2),
    port_row(PORT_ENABLE, REG_PORT_STATUS, 3, BIT_INVERT),
    port_row(PORT_TIMER_CTRL, REG_PORT_STATUS, 4),
    port_row(PORT_LIN, REG_PORT_STATUS, 5),
    port_row(PORT_TXDIS, REG_PORT_STATUS, 6, BIT_INVERT),
    port_row(PORT_SFP_CHANGED, REG_PORT_STATUS, 7),
    port_row(PORT_DD_LED_YELLOW, REG_PORT_LED, 2),
    port_row(PORT_DD_LED_GREEN, REG_PORT_LED, 3),
    port_row(PORT_PHY_SELECT, REG_PORT_LED, 4),
    {.func = PORT_TX_TOGGLING, .reg = REG_TX_TOGGLING, .bit = 0, .idx = 0, .max = LAST_PORT,
     .flags = BIT_STRIDE_BIT | BIT_KIND_ADMIN, .value = 0},
    slot_row(SLOT_TOGGLE_RATE, REG_TOGGLE_RATE, 0, 8),
    {.func = PORT_PROTOCOL, .reg = REG_PROTOCOL, .bit = 0, .idx = 0, .max = LAST_PORT,
     .flags = BIT_STRIDE_BIT | bit_stride(2) | bit_width(2) | BIT_KIND_ADMIN, .value = 0},
    slot_row(SLOT_LSB_TOGGLE_RATE, REG_TOGGLE_LSB, 0, 8),
    slot_row(SLOT_MSB_TOGGLE_RATE, REG_TOGGLE_MSB, 0, 8),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// Returned by value, so a card driver can replace members in its copy without touching
// default_slot_ops.
SlotOps hd_lqd_carrier_slot_ops(void)
{
    SlotOps ops = default_slot_ops;
    ops.getLedColor = hd_lqd_slot_get_led_color;
    ops.getLedDescription = hd_lqd_slot_get_led_description;
    return ops;
}

// Extends the plain carrier table, so the LED getters remain and the link-toggle handlers are
// added on top.
SlotOps hd_lqd_carrier_sfp_slot_ops(void)
{
    SlotOps ops = hd_lqd_carrier_slot_ops();
    ops.getToggleRate = hd_lqd_slot_get_toggle_rate;
    ops.setToggleRate = hd_lqd_slot_set_toggle_rate;
    ops.getLinkToggleGroupCycles = hd_lqd_slot_get_toggle_cycles;
    ops.setLinkToggleGroupCycles = hd_lqd_slot_set_toggle_cycles;
    ops.getLinkToggleGroupUpRate = hd_lqd_slot_get_toggle_up_rate;
    ops.setLinkToggleGroupUpRate = hd_lqd_slot_set_toggle_up_rate;
    ops.getLinkToggleGroupDnRate = hd_lqd_slot_get_toggle_down_rate;
    ops.setLinkToggleGroupDnRate = hd_lqd_slot_set_toggle_down_rate;
    ops.getLinkToggleGroupAction = hd_lqd_slot_get_toggle_action;
    ops.setLinkToggleGroupAction = hd_lqd_slot_set_toggle_action;
    ops.getLinkToggleGroupStatus = hd_lqd_slot_get_toggle_status;
    ops.getLinkToggleGroupMembers = hd_lqd_slot_get_toggle_members;
    ops.setLinkToggleGroupMembers = hd_lqd_slot_set_toggle_members;
    ops.getLinkToggleGroupCyclesMin = hd_lqd_slot_get_toggle_cycles_min;
    ops.getLinkToggleGroupCyclesMax = hd_lqd_slot_get_toggle_cycles_max;
    ops.getLinkToggleGroupGranularity = hd_lqd_slot_get_toggle_granularity;
    ops.getLinkToggleGroupUpRateMin = hd_lqd_slot_get_toggle_up_rate_min;
    ops.getLinkToggleGroupUpRateMax = hd_lqd_slot_get_toggle_up_rate_max;
    ops.getLinkToggleGroupDnRateMin = hd_lqd_slot_get_toggle_down_rate_min;
    ops.getLinkToggleGroupDnRateMax = hd_lqd_slot_get_toggle_down_rate_max;
    return ops;
}

ElementOps hd_lqd_carrier_slot_elem_ops(void)
{
    ElementOps ops = default_slot_elem_ops;
    ops.detect = hd_lqd_slot_detect;
    ops.con_open = lqd_slot_con_open;
    ops.con_close = lqd_slot_con_close;
    ops.plugin = hd_lqd_slot_plugin;
    ops.poll = hd_lqd_slot_poll;
    ops.get_manageable = always_manageable;
    ops.hardware_setup = hd_lqd_slot_hardware_setup;
    ops.get_mark = hd_lqd_slot_get_mark;
    ops.set_mark = hd_lqd_slot_set_mark;
    ops.clear_mark = hd_lqd_slot_clear_mark;
    ops.getNVAreaBanks = xf_l_get_nvarea_banks;
    // The one member of the non-volatile area group that does not go to the loader's own handler.
    ops.getNVArea = hd_lqd_get_nvarea;
    ops.setNVArea = xf_l_set_nvarea;
    ops.get_nv_area_info = xf_l_get_nv_area_info;
    ops.loader_cmd = xf_l_loader_cmd;
    ops.get_reg = hd_lqd_slot_get_reg;
    ops.set_reg = hd_lqd_slot_set_reg;
    return ops;
}

const SlotOps hd_lqd_slot_ops = hd_lqd_carrier_slot_ops();
const SlotOps hd_lqd_sfp_slot_ops = hd_lqd_carrier_sfp_slot_ops();
// Must stay above the two tables that follow. Each copies the one before it, and objects in one
// source file are initialised in the order of their definitions.
const ElementOps hd_lqd_slot_elem_ops = hd_lqd_carrier_slot_elem_ops();

// Replaces just the plug-in, which adds the toggle registers; the poll is still hd_lqd_slot_poll.
const ElementOps hd_lqd_sfp_slot_elem_ops = [] {
    ElementOps ops = hd_lqd_slot_elem_ops;
    ops.plugin = hd_lqd_sfp_slot_plugin;
    return ops;
}();

// Inherits the toggle plug-in from the SFP table and adds its own connection handling, plus the
// poll that runs the link-toggle phase and trap.
const ElementOps hd_lqd_clc_stretc_slot_elem_ops = [] {
    ElementOps ops = hd_lqd_sfp_slot_elem_ops;
    ops.con_open = lqd_clc_strec_slot_con_open;
    ops.con_close = lqd_clc_strec_slot_con_close;
    ops.poll = hd_lqd_sfp_slot_poll;
    return ops;
}();

namespace {

// Builds the record shared by the carrier cards, which differ in their two operation tables and
// port overrides alone. Those are kept as addresses, so the objects passed in must live as long as
// the record.
constexpr slot_driver carrier_card(const SlotOps *slot_ops, const ElementOps *elem_ops, const port_override *ov)
{
    return {
        .reset = SLOT_RESET_NOT_SUPPORTED,
        .operation_type = 27,
        .portmap_variant = 0,
        .led_count = 0,
        .port_data_rows = 0,
        .model_suffix = 0,
        .pout_count = CARD_REGS,
        .pin_count = 0,
        .slot_ops = slot_ops,
        .elem_ops = elem_ops,
        .bits = hd_lqd_slot_bits,
        .overrides = ov,
        .descriptions = nullptr,
        .firmware = nullptr,
        .dip_rows = nullptr,
        .dip_count = 0,
    };
}

}  // namespace

const slot_driver hd_lqd_slot_driver = carrier_card(&hd_lqd_slot_ops, &hd_lqd_slot_elem_ops, hd_lqd_port_override);
// Holds the same values as hd_lqd_slot_driver; a change meant for one of the two cards needs its
// own table here.
const slot_driver hd_lqd_36ic_slot_driver =
    carrier_card(&hd_lqd_slot_ops, &hd_lqd_slot_elem_ops, hd_lqd_port_override);
const slot_driver hd_lqd_sfp_slot_driver =
    carrier_card(&hd_lqd_sfp_slot_ops, &hd_lqd_sfp_slot_elem_ops, hd_lqd_port_override);
// The slot operations are those of the SFP card; the element operations and the port overrides are
// its own.
const slot_driver hd_lqd_clc_stretc_slot_driver =
    carrier_card(&hd_lqd_sfp_slot_ops, &hd_lqd_clc_stretc_slot_elem_ops, hd_lqd_clc_stretc_port_override);
