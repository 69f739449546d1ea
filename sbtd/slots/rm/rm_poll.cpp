// Polling of remote-managed modules: the slot poll reads the status window,
// the general status and the OAM statistics into the status image and
// raises the traps of CO-role and last-gasp changes; the port poll reads a
// port's interface status, statistics and pluggable pages.  Remote elements
// (the peer behind a CO) are polled through their local module.
//
// Every block is read into a buffer of its own size and copied into the
// image only when the whole reply came: a failed or short read keeps the
// previous block (the OAM statistics and pluggable pages are zeroed, as the
// module no longer vouches for them).
#include "sbtd/slots/rm/rm.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

namespace {

// These two levels go to the trap calls as their first argument: last gasp and a CO linked to a CO
// are errors, the other CO changes and a found CPE are warnings.
constexpr int RM_TRAP_WARNING = 4;
constexpr int RM_TRAP_ERROR = 3;
constexpr int32_t RM_REMOTE_CHASSIS = 2;
// The low four bits of a port's change state keep the last pluggable counter acted on;
// RM_PLUGGABLE_REREAD shares the same byte.
constexpr uint8_t RM_SFP_COUNTER_MASK = 0x0F;
constexpr int RM_A0_DIAGNOSTICS = 92;           // identification page byte: bit 6 diagnostics
constexpr uint8_t RM_A0_DIAGNOSTICS_BIT = 0x40;
// The kinds that rm_port_poll passes to the IsPortPollAllowed hook, one for each group of blocks
// it may ask for.
constexpr int RM_PORT_POLL_STATS = 0;
constexpr int RM_PORT_POLL_IF = 1;
constexpr int RM_PORT_POLL_SFP = 2;

// The RM_IMG_* offsets count from the start of this bank. It is dereferenced unchecked, so callers
// first make sure that get_rm finds a context.
uint8_t *rm_image(element *e)
{
    return e->pmem->bank;
}

const char *rm_where(const element *e) { return e->loc.text; }

// The roles in which a peer's general status is worth asking for; RM_CO_NOTCO and RM_CO_UNDEFINED
// are left out.
bool rm_co_peer(uint8_t co)
{
    return co == RM_CO_ACTIVE || co == RM_CO_INACTIVE || co == RM_CO_LINKED;
}

// A remote element whose local module's OAM is not stable: nothing reaches it.
bool rm_unreachable(element *slot)
{
    if (!isRemote(slot))
        return false;
    // A remote element without a local module has no path at all, so it counts as unreachable too.
    element *local = rm_local_module(slot);
    return !local || !RmOamIsStable(local);
}

// The peer's slot in the virtual chassis, found at the module's slot number.
element *rm_remote_twin(element *slot)
{
    if (!poller_tree)
        return nullptr;
    element *chassis = GetChassisAtIndex(poller_tree, RM_REMOTE_CHASSIS, 1);
    if (!chassis)
        return nullptr;
    // The twin is found by position alone, which does not prove that it belongs to this module;
    // take_status checks the pairing itself.
    location loc;
    calc_element_loc(&loc, chassis, ELEMENT_SLOT, slot->id, 1);
    return GetElementAt(poller_tree, &loc);
}

// The remote slot behind the active trunk port of a local module.
element *rm_remote_behind(element *slot)
{
    // Null covers three cases: no active trunk, a trunk without a remote peer, and a remote child
    // that has no module context.
    element *trunk = rm_hook_GetActiveTrunkPort(slot);
    if (!trunk || !(trunk->flags & ELEM_REMOTE_PEER))
        return nullptr;
    element *rs = trunk->remote_child;
    return rs && get_rm(rs) ? rs : nullptr;
}

// A code outside the five roles raises no trap, though RmPollGenStatus still remembers it as the
// last one seen.
void rm_co_status_trap(element *slot, uint8_t co)
{
    switch (co) {
    case RM_CO_NOTCO:
        cpe_in_managed_chassis_trap(RM_TRAP_WARNING, slot);
        break;
    case RM_CO_UNDEFINED:
        co_without_cpe_trap(RM_TRAP_WARNING, slot);
        break;
    case RM_CO_ACTIVE:
        co_takes_control_trap(RM_TRAP_WARNING, slot);
        break;
    case RM_CO_INACTIVE:
        co_yields_control_trap(RM_TRAP_WARNING, slot);
        break;
    case RM_CO_LINKED:
        co_linked_to_co_trap(RM_TRAP_ERROR, slot);
        break;
    default:
        break;
    }
}

// A CO status change: the peer's pluggables are read again, and a CO that
// lost its CPE has the remote slot reported absent.
void rm_co_status_changed(element *slot, uint8_t co)
{
    // The trap comes first because it is due even when no remote slot hangs behind the trunk and
    // the rest is skipped.
    rm_co_status_trap(slot, co);
    element *rs = rm_remote_behind(slot);
    if (!rs)
        return;
    uint8_t *rrm = get_rm(rs);
    // OR-ing the mark in keeps the counter in the low bits. The mark stays until rm_poll_pluggable
    // has dealt with the identification page.
    for (int p = 1; p <= std::min(slot->nmaxchildren, RM_SFP_COUNTER_PORTS); p++)
        *rm_sfp_change_state(rrm, p) |= RM_PLUGGABLE_REREAD;
    if (co == RM_CO_UNDEFINED)
        rm_set_state(rrm, RM_STATE_RESET, true);
}

int rm_poll_oam_stats(element *slot, uint8_t *image)
{
    uint8_t stats[RM_OAM_STATS_SIZE];
    // The -1 stands where port requests pass an interface number: this block belongs to the whole
    // module.
    if (rm_get_message(slot, RM_CMD_GET_OAM_STATS, -1, stats, RM_OAM_STATS_SIZE) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d.%d): failed poll OAM stats\n", "RmPollOamStats",
               static_cast<int>(slot->loc.idx[0]), static_cast<int>(slot->loc.idx[1]));
        memset(image + RM_IMG_OAM_STATS, 0, RM_OAM_STATS_SIZE);
        // The 1 becomes the result of rm_slot_poll, which then clears RM_STATE_PORTS_POLLABLE, so
        // the ports are not polled until a slot poll succeeds again.
        return 1;
    }
    memcpy(image + RM_IMG_OAM_STATS, stats, RM_OAM_STATS_SIZE);
    return 0;
}

// ---- the port poll's steps ------------------------------------------------------------------

int rm_poll_if_status(element *slot, element *port, uint8_t ifn, uint8_t *image)
{
    uint8_t b[RM_IF_STATUS_SIZE];
    if (rm_get_message(slot, RM_CMD_GET_IF_STATUS, ifn, b, RM_IF_STATUS_SIZE) != 0) {
        sbmlog(LOG_WARNING, nullptr, "%s: Failed to get interface status while polling\n", rm_where(port));
        return 1;
    }
    // Two numberings meet here: the module is asked by its interface number, while the image is
    // laid out by port id.
    memcpy(image + rm_if_status_at(port->id), b, RM_IF_STATUS_SIZE);
    return 0;
}

// A port has either one MAC block or two high-capacity blocks, and both forms start at the same
// place in the image.
int rm_poll_stats(element *slot, element *port, uint8_t ifn, uint8_t *image)
{
    uint8_t *area = image + rm_stats_at(port->id);
    if (!RmIsHCStatsType(port)) {
        uint8_t mac[RM_MAC_STATS_SIZE];
        if (rm_get_message(slot, RM_CMD_GET_MAC_STATS, ifn, mac, RM_MAC_STATS_SIZE) != 0) {
            sbmlog(LOG_DEBUG, nullptr, "%s: Failed to get MAC statistics while polling\n", rm_where(port));
            return 1;
        }
        memcpy(area, mac, RM_MAC_STATS_SIZE);
        return 0;
    }
    // The stamp lengthens the second reply, so the request must name the size that fits the
    // module's feature; hc2 is large enough for either.
    bool stamped = rm_has_feature(get_rm(slot), RM_FEAT_STATS_TS);
    uint8_t hc1[RM_HC_STATS1_SIZE], hc2[RM_HC_STATS2_TS_SIZE];
    if (rm_get_message(slot, RM_CMD_GET_HC_STATS1, ifn, hc1, RM_HC_STATS1_SIZE) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: Failed to get MacHC1Stats\n", rm_where(port));
        return 1;
    }
    // Both halves must arrive before either is copied, otherwise the port would show counters from
    // two different polls side by side.
    if (rm_get_message(slot, RM_CMD_GET_HC_STATS2, ifn, hc2, stamped ? RM_HC_STATS2_TS_SIZE : RM_HC_STATS2_SIZE) !=
        0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: Failed to get MacHC2Stats\n", rm_where(port));
        return 1;
    }
    // The counters stay in the port's 392 bytes; the stamp goes apart.
    memcpy(area, hc1, RM_HC_STATS1_SIZE);
    memcpy(area + RM_HC_STATS1_SIZE, hc2, RM_HC_STATS2_SIZE);
    // The stamp is the tail of the second reply, behind the counters. Families that give no place
    // for it simply lose it.
    if (stamped)
        if (uint8_t *ts = rm_port_stats_timestamp(port))
            memcpy(ts, hc2 + RM_HC_STATS2_SIZE, RM_HC_STATS2_TS_SIZE - RM_HC_STATS2_SIZE);
    return 0;
}

// The identification page is read only after a change, the diagnostics page on each poll of a port
// whose identification page announces it.
int rm_poll_pluggable(element *slot, element *port, uint8_t ifn, uint8_t *image)
{
    uint32_t changed = 0, present = 0;
    if (bitGet(slot, PORT_SFP_CHANGED, port->id, &changed, GET_OP_OPER) != 0 ||
        bitGet(slot, PORT_PO_PRESENT, port->id, &present, GET_OP_OPER) != 0)
        return 1;
    // Two pages lie back to back here, identification first and diagnostics second;
    // RM_PLUGGABLE_SIZE is used to clear the whole area.
    uint8_t *pages = image + rm_pluggable_at(port->id);
    // Taken out without a counter moving: the pages no longer describe it.
    if (get_be32(pages) != 0 && !present)
        memset(pages, 0, RM_PLUGGABLE_SIZE);
    uint8_t page[RM_PLUGGABLE_PAGE_SIZE];
    if (changed) {
        uint8_t *state = rm_sfp_change_state(get_rm(slot), port->id);
        if (rm_get_message(slot, RM_CMD_GET_SFP_INFO, ifn, page, RM_PLUGGABLE_PAGE_SIZE) != 0) {
            sbmlog(LOG_DEBUG, nullptr, "%s: Failed to get SFP information while polling\n", rm_where(port));
            // Zeroing this page also clears its diagnostics bit, so later polls do not ask for
            // diagnostics on behalf of an unidentified pluggable.
            memset(pages, 0, RM_PLUGGABLE_PAGE_SIZE);
            if (state)
                *state = 0;
            return 1;
        }
        memcpy(pages, page, RM_PLUGGABLE_PAGE_SIZE);
        // Only the mark goes, and only after the page is stored. The counter bits stay, so the
        // same counter value does not cause another read.
        if (state)
            *state = static_cast<uint8_t>(*state & ~RM_PLUGGABLE_REREAD);
    }
    // Byte 92 of the stored page decides: 0x68 has bit 0x40 set and the diagnostics are read,
    // while 0x00, as in a cleared page, ends the poll with success.
    if (!(pages[RM_A0_DIAGNOSTICS] & RM_A0_DIAGNOSTICS_BIT))
        return 0;
    uint8_t *diag = pages + RM_PLUGGABLE_PAGE_SIZE;
    if (rm_get_message(slot, RM_CMD_GET_SFP_DIAG, ifn, page, RM_PLUGGABLE_PAGE_SIZE) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: Failed to get SFP DD information while polling\n", rm_where(port));
        // The identification page was good and stays; just the diagnostics half is cleared.
        memset(diag, 0, RM_PLUGGABLE_PAGE_SIZE);
        return 1;
    }
    memcpy(diag, page, RM_PLUGGABLE_PAGE_SIZE);
    return 0;
}

}  // namespace

// Ports count from 1, so port 1 owns the first byte. A missing context or a port outside the range
// gives null.
uint8_t *rm_sfp_change_state(uint8_t *rm, int port)
{
    if (!rm || port < 1 || port > RM_SFP_CHANGE_PORTS)
        return nullptr;
    return rm + RM_SFP_CHANGE + (port - 1);
}

// The place depends on the module family; null means that the family keeps no stamp, and
// rm_poll_stats then skips the copy.
uint8_t *rm_port_stats_timestamp(element *port)
{
    const RmFamily *f = rm_family(port);
    return f && f->port_stats_timestamp ? f->port_stats_timestamp(port) : nullptr;
}

// ---- status window ----------------------------------------------------------------------------

namespace {

// A new block of the module the slot belongs to.  The module shows one
// block for itself and its peer and hands it out once: the other element
// of the pair takes it too, or it would keep a stale copy (the peer's
// configured mark, say) until the next change.
void take_status(element *slot, uint8_t block[RM_LOCREM_STATUS_SIZE])
{
    // The copy must be made first: rm_process_loc_status swaps the halves in place for a remote
    // element, and the other element needs the block in the module's own order.
    uint8_t copy[RM_LOCREM_STATUS_SIZE];
    memcpy(copy, block, sizeof copy);
    rm_process_loc_status(slot, block);
    element *other = isRemote(slot) ? rm_local_module(slot) : rm_remote_twin(slot);
    // Both elements must resolve to the same local module. A twin that merely sits at the same
    // slot number but belongs elsewhere must not receive this block.
    if (other && other != slot && get_rm(other) && rm_local_module(other) == (isRemote(slot) ? other : slot))
        rm_process_loc_status(other, copy);
}

}  // namespace

int RmPollLocRemStatus(element *slot)
{
    if (!get_rm(slot))
        return 1;
    uint8_t block[RM_LOCREM_STATUS_SIZE];
    int fresh = 0;
    if (rm_get_status(slot, block, &fresh) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d.%d): failed poll Local/Remote status\n", __func__,
               static_cast<int>(slot->loc.idx[0]), static_cast<int>(slot->loc.idx[1]));
        return 1;
    }
    // No new block is a success here: the image already holds the latest one.
    if (fresh)
        take_status(slot, block);
    return 0;
}

// Unlike the poll, this read opens the connection itself and treats a block that is not fresh as a
// failure, since the caller wants the state of this moment.
int RmReadLocRemStatus(element *slot)
{
    if (!get_rm(slot) || con_open(slot, CON_ID_REGS) != 0)
        return 1;
    uint8_t block[RM_LOCREM_STATUS_SIZE];
    int fresh = 0;
    const int rc = rm_get_status_now(slot, block, &fresh);
    // Closed before the result is looked at, so a failed read does not leave the connection open.
    con_close();
    if (rc != 0 || !fresh)
        return 1;
    take_status(slot, block);
    return 0;
}

// Gives 1 when a peer answers behind a stable link, 0 when there is none, and -1 when it cannot
// tell: no local module, the unit is itself the local one, or no fresh status.
int rm_far_end(element *unit)
{
    element *local = rm_local_module(unit);
    if (!local || local == unit || RmReadLocRemStatus(local) != 0)
        return -1;
    return RmOamIsStable(local) && RmGetRemSlotType(local) != 0 ? 1 : 0;
}

// The block is changed in place for a remote element, so the caller must not use it afterwards as
// the module sent it.
void rm_process_loc_status(element *slot, uint8_t block[RM_LOCREM_STATUS_SIZE])
{
    uint8_t *rm = get_rm(slot);
    bool remote = isRemote(slot);
    // "Local" always means the element's own module.
    if (remote) {
        std::swap_ranges(block + RM_LR_LOCAL_GEN, block + RM_LR_LOCAL_GEN + RM_LR_GEN_SIZE,
                         block + RM_LR_REMOTE_GEN);
        std::swap_ranges(block + RM_LR_LOCAL_SIDE, block + RM_LR_LOCAL_SIDE + RM_LR_SIDE_SIZE,
                         block + RM_LR_REMOTE_SIDE);
    }
    const RmHooks *h = rm_hooks(slot);
    // This runs before the comparison below, so the pluggable counters are checked even when the
    // block equals the kept one.
    if (h && h->PortToInterface && h->CheckSfpChanged)
        h->CheckSfpChanged(slot, block);
    uint8_t *kept = rm_image(slot) + RM_IMG_LOCREM_STATUS;
    // The kept block was stored after the swap, so both sides of the comparison are in the
    // element's own order.
    if (memcmp(kept, block, RM_LOCREM_STATUS_SIZE) != 0) {
        uint8_t flags = block[RM_LR_LOCAL_SIDE + RM_SIDE_FLAGS];
        rm_set_features(rm, RM_FEAT_SD_PRIMARY, flags & RM_SIDE_SD_PRIMARY);
        rm_set_features(rm, RM_FEAT_SD_SECONDARY, flags & RM_SIDE_SD_SECONDARY);
        if (!remote) {
            bool gasp = block[RM_LR_LOCAL_GEN] & RM_LR_LAST_GASP;
            bool was = rm_has_feature(rm, RM_FEAT_LAST_GASP);
            rm_set_features(rm, RM_FEAT_LAST_GASP, gasp);
            // The trap fires on the rising edge only: clear to set raises it, set to set with some
            // other byte changed does not, and a cleared bit arms it again. It names the twin when
            // there is one.
            if (gasp && !was) {
                element *twin = rm_remote_twin(slot);
                slot_shutting_down_trap(RM_TRAP_ERROR, twin ? twin : slot, "Last gasp");
            }
        }
    }
    // Stored last, because the comparison above needs the previous block.
    memcpy(kept, block, RM_LOCREM_STATUS_SIZE);
}

void rm_ops_CheckSfpChanged(element *slot, const uint8_t *locrem_status)
{
    uint8_t *rm = get_rm(slot);
    if (!rm)
        return;
    const uint8_t *side = locrem_status + RM_LR_LOCAL_SIDE;
    for (int p = 1; p <= std::min(slot->nmaxchildren, RM_SFP_COUNTER_PORTS); p++) {
        uint8_t *state = rm_sfp_change_state(rm, p);
        uint8_t counter = rm_side_sfp_counter(side, p);
        // With counter 3 kept and 4 reported, the state becomes 4 plus the mark. If the module
        // moves on to 5 before the page is read, the marked state stays at 4, and the first check
        // after the mark is gone sees 5 and marks the port again.
        if (!(*state & RM_PLUGGABLE_REREAD) && counter != (*state & RM_SFP_COUNTER_MASK))
            *state = counter | RM_PLUGGABLE_REREAD;
    }
}

// ---- general status ---------------------------------------------------------------------------

int RmPollGenStatus(element *slot, uint8_t *image)
{
    uint8_t *rm = get_rm(slot);
    if (!rm || !image)
        return 1;
    bool remote = isRemote(slot);
    uint8_t gen[RM_GEN_STATUS_SIZE];
    if (rm_get_message(slot, RM_CMD_GET_GEN_STATUS, -1, gen, RM_GEN_STATUS_SIZE) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: failed %s general status poll %s\n", __func__, remote ? "remote" : "local",
               rm_where(slot));
        return 1;
    }
    // A reply without a board is no failure, but it must not overwrite the image or count as the
    // first good status.
    if (gen[RM_GEN_BOARD] == RM_BOARD_NONE)
        return 0;
    memcpy(image + RM_IMG_GEN_STATUS, gen, RM_GEN_STATUS_SIZE);
    // Done once, on the first good block. A slot without a get_manageable operation counts as
    // manageable, and rm_port_poll later passes the state on to the ports.
    if (!rm_has_state(rm, RM_STATE_GEN_STATUS)) {
        rm_set_state(rm, RM_STATE_GEN_STATUS, true);
        bool manageable = slot->ops && slot->ops->get_manageable ? slot->ops->get_manageable(slot) != 0 : true;
        rm_set_state(rm, RM_STATE_MANAGEABLE, manageable);
        slot->flags = manageable ? slot->flags | ELEM_MANAGEABLE : slot->flags & ~ELEM_MANAGEABLE;
    }
    uint8_t co = gen[RM_GEN_CO_STATUS];
    if (!remote) {
        // The peer's board is asked for once. A failed request returns before the CO comparison
        // below, so a role change is still pending for the next poll, and a reply without a board
        // leaves the question open.
        if (!rm_has_feature(rm, RM_FEAT_PEER_SEEN) && RmOamIsStable(slot) && rm_co_peer(co)) {
            uint8_t peer[RM_GEN_STATUS_SIZE];
            if (rm_get_message(slot, RM_CMD_GET_REMOTE_GEN_STATUS, -1, peer, RM_GEN_STATUS_SIZE) != 0) {
                sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed remote general status poll\n", __func__,
                       rm_where(slot));
                return 1;
            }
            if (peer[RM_GEN_BOARD] != RM_BOARD_NONE) {
                rm[RM_REMOTE_BOARD_ID] = RmGetRemBoardId(peer);
                rm_set_features(rm, RM_FEAT_PEER_SEEN, true);
            }
        }
    } else if (!rm_has_feature(rm, RM_FEAT_PEER_SEEN)) {
        cpe_found_trap(RM_TRAP_WARNING, slot);
        rm_set_features(rm, RM_FEAT_PEER_SEEN, true);
    }
    // The new role is stored before it is handled, so each change is reported once. A CPE is left
    // out, as it has no CO role to follow.
    if (!RmIsCpe(slot) && co != rm[RM_CO_STATUS]) {
        rm[RM_CO_STATUS] = co;
        rm_co_status_changed(slot, co);
    }
    return 0;
}

// ---- slot poll ------------------------------------------------------------------------------------

int rm_slot_poll(element *slot)
{
    uint8_t *rm = get_rm(slot);
    SB_ASSERT_TEXT(rm, "get_rm(me)");
    // Being unreachable is not an error. The pollable state is left as it was, because
    // rm_port_poll makes the same check for itself.
    if (rm_unreachable(slot))
        return 0;
    if (RmCheckSlotNumberSet(slot) == 0 || !rm_has_state(rm, RM_STATE_POLLING))
        return default_slot_poll(slot);
    const RmHooks *h = rm_hooks(slot);
    if (h && h->SlotPoll)
        h->SlotPoll(slot);
    uint8_t *image = rm_image(slot);
    int result = 0;
    // The status window comes first, and the general status is not requested when it fails.
    if (RmPollLocRemStatus(slot) != 0 || RmPollGenStatus(slot, image) != 0) {
        result = 1;
    } else {
        element *local = rm_local_module(slot);
        // A download to the local module owns the path until it ends.
        if (isRemote(slot) && local && get_rm(local) && rm_has_state(get_rm(local), RM_STATE_FILE_LIST))
            return 0;
        // A solo module has no OAM statistics to fetch, and a remote one is asked only while its
        // local module is the active CO.
        if (!RmIsSolo(slot) && (!isRemote(slot) || (local && RmIsActiveCo(local))))
            result = rm_poll_oam_stats(slot, image);
    }
    // This is the gate for the port polls: one failed block here holds back every port of the slot
    // until a later poll succeeds.
    rm_set_state(rm, RM_STATE_PORTS_POLLABLE, result == 0);
    default_slot_poll(slot);
    return result;
}

// ---- port poll ------------------------------------------------------------------------------------

int rm_port_poll(element *port)
{
    element *slot = port->parent;
    uint8_t *rm = slot ? get_rm(slot) : nullptr;
    if (!rm)
        return 1;
    // The flag is refreshed before any early return that follows, so it tracks the slot even while
    // the port itself is not polled.
    port->flags = rm_has_state(rm, RM_STATE_MANAGEABLE) ? port->flags | ELEM_MANAGEABLE
                                                        : port->flags & ~ELEM_MANAGEABLE;
    uint8_t ifn = 0;
    if (!rm_has_state(rm, RM_STATE_PORTS_POLLABLE) || rm_hook_PortToInterface(port, &ifn) != 0)
        return 1;
    // The image has blocks for six ports.
    if (port->id < 1 || port->id > RM_IMG_PORTS)
        return 1;
    if (RmCheckSlotNumberSet(slot) == 0)
        return default_port_poll(port);
    // A module that is not being polled or cannot be reached is no fault of the port, hence 0
    // whatever the default poll returns.
    if (!rm_has_state(rm, RM_STATE_POLLING) || rm_unreachable(slot)) {
        default_port_poll(port);
        return 0;
    }
    const RmHooks *h = rm_hooks(slot);
    if (h && h->PortPoll)
        h->PortPoll(port);
    uint8_t *image = rm_image(slot);
    // The first failed block ends the poll with 1, so a module that does not answer is not asked
    // for the remaining blocks.
    if (rm_hook_IsPortPollAllowed(port, RM_PORT_POLL_IF) && rm_poll_if_status(slot, port, ifn, image) != 0)
        return 1;
    if (rm_hook_IsPortPollAllowed(port, RM_PORT_POLL_STATS) && rm_poll_stats(slot, port, ifn, image) != 0)
        return 1;
    if (!rm_hook_IsPortPollAllowed(port, RM_PORT_POLL_SFP)) {
        default_port_poll(port);
        return 0;
    }
    int result = rm_poll_pluggable(slot, port, ifn, image);
    // The pluggable poll of the port runs even after a failed page read, and the OR keeps either
    // failure in the result.
    return sg_port_poll(port) | result;
}

int rm_ops_IsPortPollAllowed(element *port, int kind)
{
    element *slot = port->parent;
    // A remote port is reached through its local module, which carries requests only as the active
    // CO.
    if (isRemote(slot)) {
        element *local = rm_local_module(slot);
        if (!local || !RmIsActiveCo(local))
            return 0;
    }
    switch (kind) {
    case RM_PORT_POLL_STATS:
        return 1;
    case RM_PORT_POLL_SFP:
        return (RmIsPollable(slot) || !RmOamIsStable(slot)) && sg_port_code(port) == SG_CODE_SFP;
    // RM_PORT_POLL_IF lands here too, so a family that wants the interface status polled has to
    // supply its own hook.
    default:
        return 0;
    }
}

int rm_ops_PortToPortNum(element *port, uint8_t *out)
{
    *out = static_cast<uint8_t>(port->id);
    return 0;
}
