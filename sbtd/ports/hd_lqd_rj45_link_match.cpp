// Link match of copper carrier ports: two copper ports cross-connected to
// each other pass frames only when both copper links settled on the same
// speed, duplex and pause.  At the start of every poll of a copper port
// this makes each port of such a pair advertise only what the other side's
// link can use, restarts negotiation where needed and waits until both
// links resolved the same highest common mode; meanwhile the pair's LIN is
// off, and it comes back ten polls after the pair is in step.
//
// It works only on the ports' private bytes, the card images and the PHY
// operations of each port (rj45_phy.h), always through the table of the
// port it acts on; each PHY operation stops its own card's polling, so a
// pair on two cards is never stopped on both at once.
//
// Decided here: a PORT_RESTARTED or PORT_MRESTART that cannot be read counts
// as 0 (its warning is logged on every failed read).  A partner that is not
// a copper carrier port (no PHY table) is never paired.
//
// Threads: the poller thread only; the store is read under ro_tree_lock,
// and no PHY access happens while it is held.
#include "sbtd/ports/rj45_phy.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"

#include <syslog.h>

#include <utility>

namespace {

constexpr uint32_t TAG_ZONE_IFINDEX = 348;    // tqsTorvPortZoneIfIndexAdmin
constexpr int32_t LINK_MATCH_DISABLED = TWO_STATE_OFF;
constexpr int32_t PORT_CODE_RJ45 = 1;
constexpr uint8_t LIN_HOLD_OFF_POLLS = 10;
constexpr uint8_t ADVERT_COMPARED = 0x4F;     // 100BASE-T4 and 1000BASE-T half are not compared
constexpr uint32_t STATUS_HCD_SHIFT = 1, STATUS_HCD_MASK = 0x7;
constexpr int32_t IFINDEX_CHASSIS = 100000, IFINDEX_SLOT = 1000, IFINDEX_SLOTS = 100;

struct zone {
    int32_t port, slot, chassis;
};

zone link_match_zone_of(int32_t ifindex)
{
    return {ifindex % IFINDEX_SLOT, (ifindex / IFINDEX_SLOT) % IFINDEX_SLOTS, ifindex / IFINDEX_CHASSIS};
}

const char *link_match_loc(element *e)
{
    return e->loc.text;
}

// Tag 348 of a port: the store's value (ADMIN), or its driver's (OPER); 0 unread.
int32_t link_match_source(element *e, int get_op)
{
    int32_t value = 0;
    ro_tree_read_locked lock;
    if (csl_integer_get(&e->loc, TAG_ZONE_IFINDEX, &value, get_op) != 0)
        value = 0;
    return value;
}

// A port link match can work on: its PHY table and private bytes exist.
bool link_match_is_copper(element *e)
{
    return to_port(e)->phy_ops && e->pmem && e->pmem->nregs >= RJ45_PMEM_REGS;
}

uint8_t link_match_resolved(element *e)
{
    uint8_t code = static_cast<uint8_t>((rj45_phy_status(rj45_card_of(e), e->id) >> STATUS_HCD_SHIFT) &
                                        STATUS_HCD_MASK);
    rj45_phy_ops_of(e)->phy_convert_hcd(e, &code);
    return code;
}

uint32_t link_match_lin(element *e)
{
    uint32_t lin = 0;
    bitGet(rj45_card_of(e), PORT_LIN, e->id, &lin, GET_OP_OPER);
    return lin;
}

void link_match_set_lin(element *e, uint32_t on)
{
    bitSet(rj45_card_of(e), PORT_LIN, e->id, on, SET_OP_COMMIT);
}

// Step 2: the LIN countdown, also while link match is disabled.
void link_match_countdown(element *e)
{
    const uint8_t countdown = rj45_pmem(e, RJ45_PMEM_LIN_COUNTDOWN);
    if (countdown == 0)
        return;
    if (countdown == 1) {
        uint32_t lin = 0;
        const bool read = bitGet(rj45_card_of(e), PORT_LIN, e->id, &lin, GET_OP_OPER) == 0;
        sbmlog(LOG_DEBUG, nullptr, "LOC=%s, LIN STATE=%d, link_match_admin_lin=%d\n", link_match_loc(e),
               static_cast<int>(lin), rj45_pmem(e, RJ45_PMEM_ADMIN_LIN));
        if (read && lin == 0 && rj45_pmem(e, RJ45_PMEM_ADMIN_LIN) == 1) {
            rj45_set_pmem(e, RJ45_PMEM_ADMIN_LIN, 0);
            sbmlog(LOG_DEBUG, nullptr, "LOC=%s, ENABLE LIN\n", link_match_loc(e));
            link_match_set_lin(e, 1);
        }
    }
    rj45_set_pmem(e, RJ45_PMEM_LIN_COUNTDOWN, countdown - 1u);
}

// A card bit of this port, 0 with the warning when unreadable.
uint32_t link_match_flag(element *e, uint32_t func, const char *name)
{
    uint32_t value = 0;
    if (bitGet(rj45_card_of(e), func, e->id, &value, GET_OP_OPER) != 0) {
        sbmlog(LOG_WARNING, nullptr, "At port %s : %s bit is not implemented", element_name(e), name);
        return 0;
    }
    return value;
}

// The pause bits of `from`'s link partner into private byte `byte` of
// `to`: true, or false after the failure line (with `from`'s location).
bool link_match_copy_pause(element *from, element *to, int32_t byte, bool other)
{
    uint8_t pause = 0;
    if (rj45_phy_ops_of(from)->phy_get_lp_pause(from, &pause) != 0) {
        sbmlog(LOG_DEBUG, nullptr,
               other ? "LOC:%s Can't read link partner pause of other port\n" : "LOC:%s Can't read link partner pause\n",
               link_match_loc(from));
        return false;
    }
    rj45_set_pmem(to, byte, pause);
    return true;
}

void link_match_lin_off(element *e, element *other)
{
    for (element *p : {e, other}) {
        if (!link_match_lin(p))
            continue;
        sbmlog(LOG_DEBUG, nullptr, "LOC=%s, DISABLE LIN\n", link_match_loc(p));
        rj45_set_pmem(p, RJ45_PMEM_ADMIN_LIN, 1);
        link_match_set_lin(p, 0);
    }
}

// The PHY does not advertise what is wanted: put it back and restart.
void link_match_readvertise(element *e, element *other)
{
    {
        rj45_polling_stop stop(rj45_card_of(e));
        rj45_phy_ops_of(e)->phy_update_autoneg_ad(e);
    }
    link_match_lin_off(e, other);
    rj45_phy_ops_of(e)->phy_restart_autoneg(e);
    rj45_set_pmem(e, RJ45_PMEM_MY_RESTART, 0);
}

void link_match_dump(element *e, element *other)
{
    const char *loc = link_match_loc(e);
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, actual_port_config=%x\n", loc, link_match_resolved(e));
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, actual_other_port_config=%x\n", loc, link_match_resolved(other));
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, auto_neg_adv=%x\n", loc, rj45_pmem(e, RJ45_PMEM_AUTO_NEG_ADV));
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, link_part_capab=%x\n", loc, rj45_pmem(e, RJ45_PMEM_LINK_PART_CAPAB));
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, my_restart=%x\n", loc, rj45_pmem(e, RJ45_PMEM_MY_RESTART));
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, fake_link_up=%x\n", loc, rj45_pmem(e, RJ45_PMEM_FAKE_LINK_UP));
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, lin=%x\n", loc, link_match_lin(e));
}

// The port at this port's stored source in the live tree, or none.
element *link_match_partner(element *e)
{
    const int32_t source = link_match_source(e, GET_OP_ADMIN);
    if (source <= 0 || !poller_tree)
        return nullptr;
    location loc;
    loc_from_ifindex(&loc, static_cast<uint32_t>(source));
    return loc.table == TABLE_PORT ? GetPortAt(poller_tree, &loc) : nullptr;
}

// Step 17 for one side: its advertisement, then whether a restart is due.
bool link_match_correct_side(element *p, uint8_t expected, uint8_t actual, uint8_t target, uint8_t usable)
{
    if (expected == actual) {
        if (target == expected)
            return false;
        rj45_set_pmem(p, RJ45_PMEM_AUTO_NEG_ADV, usable);
        rj45_phy_ops_of(p)->phy_write_autoneg_ad(p);
        return true;
    }
    rj45_polling_stop stop(rj45_card_of(p));
    rj45_phy_ops_of(p)->phy_update_autoneg_ad(p);
    return true;
}

bool link_match_pause_mismatch(element *p)
{
    return rj45_pmem(p, RJ45_PMEM_OTHER_LP_PAUSE) != rj45_pmem(p, RJ45_PMEM_PAUSE_ADV);
}

void link_match_fix_pause(element *p)
{
    rj45_set_pmem(p, RJ45_PMEM_PAUSE_ADV, rj45_pmem(p, RJ45_PMEM_OTHER_LP_PAUSE));
    rj45_phy_ops_of(p)->phy_write_autoneg_ad(p);
}

}  // namespace

// Compares the pair and corrects it: 1 when the pair is in step (or a
// capability is 0) and both advertisements are to be renewed, 0 when a
// correction was made.
int hd_lqd_rj45_port_link_match_config(element *e, element *other)
{
    SB_ASSERT_TEXT(other, "other_elem");
    const char *loc = link_match_loc(e);
    const uint8_t capab = rj45_pmem(e, RJ45_PMEM_LINK_PART_CAPAB);
    const uint8_t other_capab = rj45_pmem(other, RJ45_PMEM_LINK_PART_CAPAB);
    if (capab == 0) {
        sbmlog(LOG_DEBUG, nullptr, "LOC:%s problem with link_part_capab - it is 0\n", loc);
        return 1;
    }
    if (other_capab == 0) {
        sbmlog(LOG_DEBUG, nullptr, "LOC:%s problem with other_link_part_capab - it is 0\n", loc);
        return 1;
    }
    const uint8_t a = link_match_resolved(e), b = link_match_resolved(other);
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, actual_port_config=%x, actual_other_port_config=%x\n", loc, a, b);

    const uint8_t usable = capab & rj45_pmem(e, RJ45_PMEM_WANTED_ADV);                  // A
    const uint8_t other_usable = other_capab & rj45_pmem(other, RJ45_PMEM_WANTED_ADV);  // B
    const uint8_t target = hcd_from_abilities(usable & other_usable);
    const uint8_t own = hcd_from_abilities(usable & rj45_pmem(e, RJ45_PMEM_AUTO_NEG_ADV));
    const uint8_t theirs = hcd_from_abilities(other_usable & rj45_pmem(other, RJ45_PMEM_AUTO_NEG_ADV));
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, target=%x\n", loc, usable & other_usable);
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, port_expected=%x\n", loc, usable & rj45_pmem(e, RJ45_PMEM_AUTO_NEG_ADV));
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, other_port_expected=%x\n", link_match_loc(other),
           other_usable & rj45_pmem(other, RJ45_PMEM_AUTO_NEG_ADV));
    sbmlog(LOG_DEBUG, nullptr, "link_part_capab=%x, other_link_part_capab=%x\n", capab, other_capab);
    sbmlog(LOG_DEBUG, nullptr, "conv_target=%x\n", target);
    sbmlog(LOG_DEBUG, nullptr, "conv_port_exp=%x\n", own);
    sbmlog(LOG_DEBUG, nullptr, "conv_other_port_exp=%x\n", theirs);

    if (target == a && a == b && b == own && own == theirs && !link_match_pause_mismatch(e) &&
        !link_match_pause_mismatch(other))
        return 1;

    link_match_lin_off(e, other);
    bool restart = link_match_correct_side(e, own, a, target, other_usable);
    bool other_restart = link_match_correct_side(other, theirs, b, target, usable);
    if (link_match_pause_mismatch(e)) {
        sbmlog(LOG_DEBUG, nullptr, "LOC=%s, NO pause match other_link_part_pause=%x, auto_neg_pause_adv=%x \n", loc,
               rj45_pmem(e, RJ45_PMEM_OTHER_LP_PAUSE), rj45_pmem(e, RJ45_PMEM_PAUSE_ADV));
        link_match_fix_pause(e);
        restart = true;
    }
    if (link_match_pause_mismatch(other)) {
        sbmlog(LOG_DEBUG, nullptr,
               "LOC=%s, NO pause match other_port_other_link_part_pause=%x, other_port_auto_neg_pause_adv=%x \n", loc,
               rj45_pmem(other, RJ45_PMEM_OTHER_LP_PAUSE), rj45_pmem(other, RJ45_PMEM_PAUSE_ADV));
        link_match_fix_pause(other);
        other_restart = true;
    }
    for (auto [p, due] : {std::pair{e, restart}, std::pair{other, other_restart}}) {
        if (!due)
            continue;
        rj45_set_pmem(p, RJ45_PMEM_MY_RESTART, 1);
        rj45_phy_ops_of(p)->phy_restart_autoneg(p);
    }
    return 0;
}

namespace {

// Steps 14-19, once the pair is known and this port's advertisement is as
// wanted (check_partner_reading) or was just restarted by link match.
int link_match_evaluate(element *e, element *other, bool check_partner_reading)
{
    element *card = rj45_card_of(e);
    const char *loc = link_match_loc(e);
    if (check_partner_reading) {
        const uint8_t lp = rj45_page2_partner(card, e->id);
        if (lp == 0) {
            sbmlog(LOG_DEBUG, nullptr, "LOC:%s Bad value in a_n_link_part=%x\n", loc, lp);
            return 0;
        }
        rj45_set_pmem(e, RJ45_PMEM_LP_CURRENT, lp);
        // The reading must be the same on two evaluations.
        if (rj45_pmem(e, RJ45_PMEM_LP_CURRENT) != rj45_pmem(e, RJ45_PMEM_LP_PREVIOUS)) {
            rj45_set_pmem(e, RJ45_PMEM_LP_PREVIOUS, lp);
            rj45_set_pmem(e, RJ45_PMEM_FAKE_LINK_UP, 1);
            sbmlog(LOG_DEBUG, nullptr, "prev!=current\n");
            return 0;
        }
        rj45_set_pmem(e, RJ45_PMEM_LP_PREVIOUS, lp);
        rj45_set_pmem(e, RJ45_PMEM_LINK_PART_CAPAB, lp);
        if (!link_match_copy_pause(e, other, RJ45_PMEM_OTHER_LP_PAUSE, false) ||
            !link_match_copy_pause(other, e, RJ45_PMEM_OTHER_LP_PAUSE, true))
            return 0;
        rj45_set_pmem(e, RJ45_PMEM_MY_RESTART, 0);
    }
    uint32_t other_complete = 0;
    bitGet(rj45_card_of(other), PORT_PHY_ANEG, other->id, &other_complete, GET_OP_OPER);
    if (!other_complete) {
        sbmlog(LOG_DEBUG, nullptr, "LOC=%s, Auto_neg of mapped port wasn't completed\n", loc);
        return 0;
    }
    if (hd_lqd_rj45_port_link_match_config(e, other)) {
        for (element *p : {e, other}) {
            rj45_phy_ops_of(p)->phy_update_autoneg_ad(p);
            rj45_set_pmem(p, RJ45_PMEM_LIN_COUNTDOWN, LIN_HOLD_OFF_POLLS);
        }
    }
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, END ---------------------------\n", loc);
    link_match_dump(e, other);
    return 0;
}

}  // namespace

int hd_lqd_rj45_port_do_link_match(element *e)
{
    element *card = rj45_card_of(e);
    SB_ASSERT_TEXT(e->pmem, "elem->pmem");
    const char *loc = link_match_loc(e);

    const bool first_poll = rj45_pmem(e, RJ45_PMEM_FIRST_POLL) != 0;
    if (first_poll)
        rj45_set_pmem(e, RJ45_PMEM_FIRST_POLL, 0);
    link_match_countdown(e);
    if (rj45_pmem(e, RJ45_PMEM_LINK_MATCH) == LINK_MATCH_DISABLED)
        return 0;
    if (!rj45_page2_valid(card)) {
        sbmlog(LOG_DEBUG, nullptr, "LOC=%s, can't find second page!!!!\n", loc);
        return -1;
    }

    element *other = link_match_partner(e);
    if (!other || !link_match_is_copper(other)) {
        if (!first_poll)
            hd_lqd_rj45_port_reset_prev_zone(e);
        return 0;
    }
    const int32_t other_source = link_match_source(other, GET_OP_OPER);
    if (first_poll) {
        link_match_copy_pause(other, e, RJ45_PMEM_OTHER_LP_PAUSE, true);
        link_match_copy_pause(e, e, RJ45_PMEM_PAUSE_ADV, false);
        return 0;
    }
    int32_t code = 0;
    to_port(other)->port_ops->getPortCode(other, &code);
    if (other_source != static_cast<int32_t>(element_ifindex(e)) || code != PORT_CODE_RJ45) {
        hd_lqd_rj45_port_reset_prev_zone(e);
        return 0;
    }

    const zone z = link_match_zone_of(static_cast<int32_t>(element_ifindex(other)));
    if (rj45_pmem(e, RJ45_PMEM_PREV_PORT) != z.port || rj45_pmem(e, RJ45_PMEM_PREV_SLOT) != z.slot ||
        rj45_pmem(e, RJ45_PMEM_PREV_CHASSIS) != z.chassis) {
        sbmlog(LOG_DEBUG, nullptr, "LOC=%s, port zone changed: port=%d,slot=%d,chas=%d\n", loc,
               static_cast<int>(z.port), static_cast<int>(z.slot), static_cast<int>(z.chassis));
        rj45_set_pmem(e, RJ45_PMEM_FAKE_LINK_UP, 1);
        update_pmem_prev_zone(e, static_cast<int32_t>(element_ifindex(other)));
    }

    const uint32_t restarted = link_match_flag(e, PORT_RESTARTED, "PORT_RESTARTED");
    if (link_match_flag(e, PORT_MRESTART, "PORT_MRESTART")) {
        sbmlog(LOG_DEBUG, nullptr, "port %s port multiple restarts bit is ON, caching it for future use",
               element_name(e));
        rj45_set_pmem(e, RJ45_PMEM_MULTI_RESTART, 1);
    } else {
        rj45_set_pmem(e, RJ45_PMEM_MULTI_RESTART, 0);
    }
    if (!restarted && !rj45_pmem(e, RJ45_PMEM_FAKE_LINK_UP))
        return 0;

    for (int i = 0; i < 3; i++)
        sbmlog(LOG_DEBUG, nullptr, "\n");
    sbmlog(LOG_DEBUG, nullptr, "LOC=%s, START ---------------------------\n", loc);
    link_match_dump(e, other);
    rj45_set_pmem(e, RJ45_PMEM_FAKE_LINK_UP, 0);

    const uint8_t advert = rj45_page2_advert(card, e->id);
    if ((advert ^ rj45_pmem(e, RJ45_PMEM_WANTED_ADV)) & ADVERT_COMPARED) {
        // Our own restart is still settling: go on with what the partner has.
        if (rj45_pmem(e, RJ45_PMEM_MY_RESTART) == 1 && rj45_pmem(e, RJ45_PMEM_MULTI_RESTART) == 0) {
            rj45_set_pmem(e, RJ45_PMEM_MY_RESTART, 0);
            return link_match_evaluate(e, other, false);
        }
        link_match_readvertise(e, other);
        return 0;
    }
    return link_match_evaluate(e, other, true);
}
