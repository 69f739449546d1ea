// The TLV-managed service module's cache at work: read back or cleared at
// plug-in, sent whole by the configuration pass, kept in step with plain
// RM SETs, and refreshed by the poll hooks from the module's talk messages
// and live values (vx520_nskyvkq.h).
//
// Talk replies are outside input: a chain is checked before any item is
// looked at, each item is bounded by the bytes that came, and texts are
// logged only as "%s" arguments.  Poller thread only.
#include "sbtd/slots/rm/vx520_nskyvkq.h"

#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "libtagtree/tagtree.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/slots/rm/vx520_rmyv.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const char *where(const element *e) { return e->loc.text; }

// Initial backing of nsk_store: reads go through csl_integer_get and writes straight to
// csl_integer_set.
constexpr NskStore csl_store = {
    [](const location *loc, uint32_t tag, int32_t *value, int get_op) {
        return csl_integer_get(loc, tag, value, get_op);
    },
    csl_integer_set};

// The configuration items (slot item, then the port items) of a slot.
uint8_t *items_of(element *slot)
{
    // nsk_cache points NSK_CACHE bytes into the block that starts with the configuration items, so
    // stepping back by that much gives the block's start. A null cache is passed on as null
    // instead of being offset.
    uint8_t *c = nsk_cache(slot);
    return c ? c - NSK_CACHE : nullptr;
}

// Neither item helper tests for a missing cache, so a caller must have checked nsk_cache or
// items_of first, as nskyv_get_slot_config and nskyv_UpdateCache do.
uint8_t *slot_item(element *slot) { return items_of(slot) + RM_SLOT_CFG; }
uint8_t *port_item(element *slot, int port) { return items_of(slot) + rm_port_cfg_at(port); }

void put_bit(uint8_t &byte, int bit, bool on)
{
    byte = static_cast<uint8_t>(on ? byte | (1u << bit) : byte & ~(1u << bit));
}

// The port element of number n of the slot, or none.
element *port_child(element *slot, int n)
{
    // Port numbers are 1-based and index children_map directly, which is why nmaxchildren itself
    // is still a valid index.
    if (!slot->children_map || n < 1 || n > slot->nmaxchildren)
        return nullptr;
    element *p = slot->children_map[n];
    return p && p->type == ELEMENT_PORT ? p : nullptr;
}

// One block is the slot item followed directly by NSK_PORTS port items, the same layout the cache
// uses, so take_cfg_block can copy the port items in a single memcpy.
constexpr int CFG_BLOCK = RM_SLOT_CFG_SIZE + RM_PORT_CFG_SIZE * NSK_PORTS;
constexpr uint8_t LB_OFF = 2;

// Takes the configuration block the module answered: the slot item with no
// link selected, the port items with the speeds back in the cache's form.
void take_cfg_block(element *slot, const uint8_t *block)
{
    uint8_t *s = slot_item(slot);
    memcpy(s, block, RM_SLOT_CFG_SIZE);
    s[RMYV_CFG_SELECTED] = 0;
    memcpy(port_item(slot, 1), block + RM_SLOT_CFG_SIZE, RM_PORT_CFG_SIZE * NSK_PORTS);
    // The speed codes are 1-based on the wire; port 4 has no third speed
    // and a module's 3 there means the lowest.  A 0 stays 0.
    uint8_t &p3 = port_item(slot, 3)[RMYV_CFG_SPEED];
    uint8_t &p4 = port_item(slot, 4)[RMYV_CFG_SPEED];
    // The test keeps an unsigned 0 from wrapping to 255. A wire code of 1 is stored as 0, and 3 as
    // 2.
    if (p3 > 0)
        p3--;
    p4 = p4 == 3 ? 1 : p4 > 0 ? static_cast<uint8_t>(p4 - 1) : 0;
}

// Sets the trace keywords the slot holds once more, so that the module's
// frames are traced as configured; a text CHECK refuses is left alone.
void reapply_trace(element *slot)
{
    const char *text = nullptr;
    int32_t length = 0;
    if (rm_slot_get_rm_trace(slot, &text, &length, GET_OP_ADMIN) != 0 || !text)
        return;
    char copy[RM_TRACE_TEXT_SIZE] = {};
    // The length is held to one byte less than the buffer, so the zero-filled copy stays
    // terminated whatever length was reported.
    int n = std::clamp<int32_t>(length, 0, RM_TRACE_TEXT_SIZE - 1);
    memcpy(copy, text, static_cast<size_t>(n));
    if (rm_slot_set_rm_trace(slot, copy, n, SET_OP_CHECK) == 0)
        rm_slot_set_rm_trace(slot, copy, n, SET_OP_COMMIT);
}

// Entries whose refusal the pass passes over: the per-port entries, loss/gain
// and performance monitor.
bool may_fail(int entry) { return (entry >= 3 && entry <= 11) || entry == 14 || entry == 15; }

// Sets the flag that marks the pass as unfinished and returns -1, so that
// nskyv_slot_exec_oneshot_cfg can leave with one statement. Leaving this way skips
// rm_slot_set_mark.
int stop_pass(element *slot)
{
    slot->flags |= ELEM_ONESHOT_CFG;
    return -1;
}

// ---- talk ------------------------------------------------------------------------------------

constexpr int TALK_TEXT_AT = 4;

void talk_null_slot(element *slot, uint8_t loc)
{
    sbmlog(LOG_DEBUG, nullptr, "null slot: me=%s tlvLoc = %d\n", where(slot), loc);
}

// One item of a talk reply (whole within the reply): false stops the
// handling of this reply.
bool talk_item(element *slot, const uint8_t *item, bool more_allowed, bool *more)
{
    static const char fn[] = "nsk_process_talk_tlv";
    // The length byte does not count the type and length bytes themselves: a length of 4 makes a
    // 6-byte item. Value bytes the item is too short to hold are read as 0 below.
    int size = item[NSK_TLV_LEN] + 2;
    uint8_t b2 = size > 2 ? item[2] : 0;
    uint8_t b3 = size > 3 ? item[3] : 0;
    switch (item[NSK_TLV_TYPE]) {
    case NSK_TLV_SET_ACC_CONTROL: {
        sbmlog(LOG_DEBUG, nullptr, "%s: processing delayed AccControl result\n", where(slot));
        element *target = nskyv_slot_from_loc(slot, b3);
        if (!target) {
            talk_null_slot(slot, b3);
            return true;
        }
        // A non-zero code returns false, which makes nsk_process_talk_tlv drop the rest of the
        // chain. An unknown location, by contrast, only skips this item.
        if (b2 != 0) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): VLAN Access Control process code = %d\n", fn, where(target), b2);
            return false;
        }
        return true;
    }
    case NSK_TLV_GET_USER_PORT_IR:
    case NSK_TLV_GET_FLOW_ROWS: {
        bool rate = item[NSK_TLV_TYPE] == NSK_TLV_GET_USER_PORT_IR;
        sbmlog(LOG_DEBUG, nullptr, rate ? "%s: processing UserPortOperIR refresh indication\n"
                                        : "%s: processing FlowCfgTable refresh indication\n",
               where(slot));
        // The item is just a prompt: it carries the location in its first value byte, not the
        // second as in the other two kinds, and the new values are fetched by the reader called
        // below.
        element *target = nskyv_slot_from_loc(slot, b2);
        if (!target)
            talk_null_slot(slot, b2);
        else if (rate)
            nsk_get_tlv_fxn_user_port_IR(target);
        else
            nsk_get_tlv_fxn_flow_cfg_table(target);
        return true;
    }
    case NSK_TLV_DEBUG_OUTPUT: {
        sbmlog(LOG_DEBUG, nullptr, "%s: processing debugCli\n", where(slot));
        // The text is copied without its own terminator. It lacks the item's first four bytes, so
        // for a reply of at most NSK_TLV_BUF bytes the zero fill leaves one behind it.
        char text[NSK_TLV_BUF] = {};
        if (size > TALK_TEXT_AT)
            memcpy(text, item + TALK_TEXT_AT, static_cast<size_t>(size - TALK_TEXT_AT));
        // Output whose location resolves to no slot is still logged, under the polled slot's name
        // with "-remote" added.
        element *target = nskyv_slot_from_loc(slot, b3);
        sbmlog(LOG_INFO, nullptr, "dbg(%s%s): %s\n", where(target ? target : slot), target ? "" : "-remote", text);
        *more = b2 != 0 && more_allowed;
        // Debug text ends the handling of this reply. Whether another talk follows is passed
        // through *more, which stays false when the caller allows no further round.
        return false;
    }
    default:
        return true;
    }
}

void talk(element *slot)
{
    static const char fn[] = "nskyv_check_slot_poll";
    constexpr int call_site = 1;
    const uint8_t *rm = get_rm(slot);
    // With a handshake hook, the module is asked only if the hook's read returns 0. Without one,
    // the talk request is sent on every call.
    rm_hs_fn hs = rm && rm_has_feature(rm, RM_FEAT_HS) ? rm_handshake_hook(slot) : nullptr;
    if (hs && hs(slot, RM_HS_READ, RM_HS_CALL_ME, fn, call_site) != 0)
        return;
    // The round limit keeps a module that always announces more output from holding the poller.
    // The last round also passes more_allowed as false.
    for (int talks = 1; talks <= NSK_TALKS_PER_POLL; talks++) {
        // Cleared before the request, not after it, so that a call the module raises while its
        // reply is being handled is not wiped out by this clear.
        rm_clear_hs(slot, RM_HS_CALL_ME, fn, call_site);
        uint8_t buf[NSK_TLV_BUF] = {};
        // A negative result becomes 0 and ends the loop below, and a count above NSK_TALK_REPLY is
        // cut down before it is used as the length of the chain.
        int got = std::clamp(rm_tlv_message(slot, RM_CMD_TLV_TALK, buf, 0, NSK_TALK_REPLY, NSK_TLV_BUF), 0,
                             NSK_TALK_REPLY);
        if (got == 0 || nsk_process_talk_tlv(slot, buf, got, talks < NSK_TALKS_PER_POLL) == 0)
            return;
    }
}

// The module's live values that change without a talk message.
void refresh(element *slot)
{
    nsk_get_tlv_fxn_flow_cfg_counters(slot);
    if (RmIsCpe(slot))
        return;
    // This points into the live cache, so the reads below see what the readers have just stored.
    // Values needed for comparison are therefore copied out first.
    const uint8_t *c = nsk_cache(slot);
    uint8_t lga = c[NSKC_LGA_ACTION];
    if (lga == 3 || lga == 5) {
        uint8_t counter = c[NSKC_LGA_COUNTER];
        // The data is fetched only when the counter has moved: 7 before and 8 after the refresh
        // reads it, 7 and 7 does not.
        if (nsk_get_tlv_fxn_loss_gain(slot) == 0 && c[NSKC_LGA_COUNTER] != counter)
            nsk_get_tlv_fxn_loss_gain_data(slot);
    }
    uint8_t pm = c[NSKC_PM_ACTION];
    if (pm == 3 || pm == 5 || pm == 7) {
        // The outer test used the action from before the refresh, this one uses the new value. A
        // change from 5 to 6 reads the data here, and the next poll, starting from 6, does not
        // read it again.
        if (nsk_get_tlv_fxn_perf_mon(slot) == 0 && c[NSKC_PM_ACTION] == 6)
            nsk_get_tlv_fxn_perf_mon_data(slot);
    }
    // Link aggregation is left alone only when both the admin and the oper value are 2; with
    // either one different it is read again.
    if (!(c[NSKC_AGGR_ADMIN] == 2 && c[NSKC_AGGR_OPER] == 2))
        nsk_get_tlv_fxn_link_aggr(slot);
}

// ---- smart loopback --------------------------------------------------------------------------

location chassis_loc(const element *port)
{
    // Builds the location of the chassis the port belongs to: the port's first index alone, with
    // the same remote setting, and the text form of that index.
    location l{};
    l.idx[0] = port->loc.idx[0];
    l.nidx = 1;
    l.remote = port->loc.remote;
    l.table = TABLE_CHASSIS;
    snprintf(l.text, sizeof l.text, "%u", static_cast<unsigned>(l.idx[0]));
    return l;
}

enum lb_trap { LB_NO_TRAP, LB_TRAP_ON, LB_TRAP_OFF };

// Compares the port's refreshed action with the last reported one and
// switches a loopback off once it outlived the chassis time-out.
lb_trap loopback_check(element *port, uint8_t *rec)
{
    uint8_t action = rec[NSKP_LB_ACTION];
    // A change is only recorded and reported; the time-out is looked at by later calls, once the
    // two values agree. Going from one active loopback to another counts as LB_TRAP_ON too.
    if (action != rec[NSKP_LB_LAST]) {
        rec[NSKP_LB_LAST] = action;
        return action == LB_OFF ? LB_TRAP_OFF : LB_TRAP_ON;
    }
    if (action == LB_OFF) {
        put_be32(rec + NSKP_LB_START, 0);
        return LB_NO_TRAP;
    }
    // Minutes of up time, counted from 1 so that 0 can stand for "no start noted" in the record: 0
    // to 59 seconds give 1, and 125 seconds give 3.
    uint32_t now = static_cast<uint32_t>((GetSysUpTimeInt() + 60) / 60);
    uint32_t start = get_be32(rec + NSKP_LB_START);
    if (start == 0) {
        put_be32(rec + NSKP_LB_START, now);
        return LB_NO_TRAP;
    }
    // Held until the function returns, so it covers the time-out read and the SET that depends on
    // it. The trap is left to the caller for this reason.
    ro_tree_write_locked lock;
    location chassis = chassis_loc(port);
    int32_t timeout = 0;
    // A failed read or a negative value is treated as 0, which means loopbacks are not timed out.
    if (nsk_store->integer_get(&chassis, NSK_TAG_CHASSIS_LOOPBACK_TIMEOUT, &timeout, GET_OP_ADMIN) != 0 ||
        timeout < 0)
        timeout = 0;
    // The comparison is strict because both times are whole minutes: with start 10 and a time-out
    // of 5, minute 15 does nothing and minute 16 switches the loopback off.
    if (timeout != 0 && start + static_cast<uint32_t>(timeout) < now) {
        int rc = nsk_store->integer_set(&port->loc, NSK_TAG_PORT_LOOPBACK_ACTION, LB_OFF, SET_OP_COMMIT, &port->msg);
        if (rc == 0) {
            sbmlog(LOG_WARNING, nullptr, "%s: Disabling loopback after %d minute%s.\n", where(port), timeout,
                   timeout == 1 ? "" : "s");
            put_be32(rec + NSKP_LB_START, 0);
        } else {
            // Kept: the next poll tries again.
            sbmlog(LOG_ERR, nullptr, "%s: failed to disable loopback (%d)\n", where(port), rc);
        }
    }
    if (timeout != 0)
        elem_msg_free(port);
    // A switch-off made above gives no trap here. NSKP_LB_LAST is not touched, so the change is
    // reported by the call that finds the action differing from it.
    return LB_NO_TRAP;
}

}  // namespace

// loopback_check reads the time-out and sets the port action through this pointer, so pointing it
// at another store redirects both.
const NskStore *nsk_store = &csl_store;

// ---- plug-in ---------------------------------------------------------------------------------

int nskyv_get_slot_config(element *slot)
{
    if (!nsk_cache(slot))
        return -1;
    // The mark decides the direction: an unmarked slot is to be configured from here, so its
    // tables are only cleared, while a marked slot's settings are read back from the module into
    // the cache.
    bool stage2 = nsk_stage2(slot);
    int rc = 0;
    if (!nskyv_is_configured(slot)) {
        sbmlog(LOG_DEBUG, nullptr, "%s %s TAVNM will configure the board", __func__, where(slot));
        if (stage2)
            nskyv_clear_tables(slot);
    } else {
        sbmlog(LOG_INFO, nullptr, "%s %s TAVNM will read READ configuration from board", __func__, where(slot));
        reapply_trace(slot);
        bool cpe = RmIsCpe(slot);
        uint8_t block[2 * CFG_BLOCK] = {};
        // A CPE module is asked for two blocks and the second one is its own, so take_cfg_block is
        // handed the address CFG_BLOCK bytes further on.
        int n = cpe ? 2 * CFG_BLOCK : CFG_BLOCK;
        if (rm_get_cfg_message(slot, RM_CMD_GET_CFG, block, n) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: failed %s slot read config %d.%d\n", __func__,
                   isRemote(slot) ? "remote" : "local", static_cast<int>(slot->loc.idx[0]),
                   static_cast<int>(slot->loc.idx[1]));
            rc = -1;
        } else {
            take_cfg_block(slot, block + (cpe ? CFG_BLOCK : 0));
            if (stage2) {
                // All the readers run before the two data reads below, because those depend on the
                // counter and action the readers have just put in the cache.
                for (auto *reader : get_tlv_fxn)
                    reader(slot);
                const uint8_t *c = nsk_cache(slot);
                if (c[NSKC_LGA_COUNTER] != 0)
                    nsk_get_tlv_fxn_loss_gain_data(slot);
                if (c[NSKC_PM_ACTION] == 6)
                    nsk_get_tlv_fxn_perf_mon_data(slot);
            }
        }
    }
    // Runs on both paths, even after a failed configuration read; that failure is still what the
    // function returns.
    if (stage2)
        nsk_get_tlv_fxn_eep(slot);
    return rc;
}

// ---- the configuration pass ------------------------------------------------------------------

int process_tlv_response(element *e, uint8_t type, const uint8_t *buf, int len)
{
    // The reply must reach the status byte, pass the chain check and have a non-empty value.
    // Otherwise there is no status to judge, and it counts as refused.
    if (len < NSK_TLV_STATUS + 1 || validate_tlv_buf(buf, len) != 0 || buf[NSK_TLV_LEN] < 1)
        return 1;
    uint8_t status = buf[NSK_TLV_STATUS];
    switch (status) {
    case NSK_ST_OK:
        return 0;
    // Pending counts as success so the pass can go on. For access control the final result comes
    // later as a talk item, handled in talk_item.
    case NSK_ST_PENDING:
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): tlv id 0x%02x response pending\n", __func__, where(e), type);
        return 0;
    case NSK_ST_RESTRICTED:
        sbmlog(LOG_ERR, nullptr, "%s(%s): tlv id 0x%02x configuration restriction violation\n", __func__, where(e),
               type);
        return 1;
    default:
        sbmlog(LOG_ERR, nullptr, "%s(%s): tlv id 0x%02x response error code = %d\n", __func__, where(e), type, status);
        return 1;
    }
}

int nskyv_slot_exec_oneshot_cfg(element *slot)
{
    // The rmyv pass comes first. If ELEM_ONESHOT_CFG is set after it, this function returns -1
    // without sending any TLV; a slot the TLV pass does not apply to returns 0.
    rmyv_slot_exec_oneshot_cfg(slot);
    if ((slot->flags & ELEM_ONESHOT_CFG) || !RmIsReadWrite(slot) || !nsk_stage2(slot) || !nsk_cache(slot))
        return slot->flags & ELEM_ONESHOT_CFG ? -1 : 0;
    // A CPE module gets only the leading part of the same table, so the order of the entries in
    // tlv_fxn decides what it is sent.
    int entries = RmIsCpe(slot) ? NSK_TLV_FXN_CPE_COUNT : NSK_TLV_FXN_COUNT;
    for (int i = 0; i < entries; i++) {
        const NskTlvFxn &f = tlv_fxn[i];
        element *target = slot;
        if (f.port != 0) {
            // A slot whose port elements are not all there is not marked.
            target = port_child(slot, f.port);
            if (!target) {
                sbmlog(LOG_DEBUG, nullptr, "%s(%s): no port %d\n", __func__, where(slot), f.port);
                return stop_pass(slot);
            }
        }
        uint8_t buf[NSK_TLV_BUF] = {};
        int n = f.build(target, buf);
        // The request buffer also receives the reply, so nothing of the request can be relied on
        // after this call. The result is clamped to the buffer before it serves as a length.
        int got = std::clamp(rm_tlv_message(slot, RM_CMD_TLV_SET, buf, n, f.exp, NSK_TLV_BUF), 0, NSK_TLV_BUF);
        // No reply at all stops the pass for every entry, including those may_fail lets through;
        // that list covers only refusals that were answered.
        if (got == 0) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): no reply to tlv id 0x%02x\n", __func__, where(target), f.type);
            return stop_pass(slot);
        }
        bool ok = process_tlv_response(target, f.type, buf, got) == 0;
        // The four bytes copied are 8 to 11 of the reply, hence the minimum of 12.
        if (ok && f.type == NSK_TLV_SET_USER_PORT_IR && got >= 12)
            memcpy(nsk_cache(slot) + NSKC_IR_OPER, buf + 8, 4);
        // may_fail goes by the position in tlv_fxn, not by the TLV type, so moving or inserting
        // entries means changing its numbers as well.
        if (!ok && !may_fail(i))
            return stop_pass(slot);
    }
    sbmlog(LOG_INFO, nullptr, "ENSK %s config complete, setting HW_CONFIGURED bit\n", where(slot));
    // Reached only after the whole table has been sent. The mark is what makes a later plug-in
    // read the module's configuration back instead of leaving it to be configured.
    rm_slot_set_mark(slot);
    return 0;
}

// ---- RM SETs ---------------------------------------------------------------------------------

int nskyv_UpdateCache(element *slot, uint32_t id, const uint8_t *value, int n)
{
    struct kept {
        uint32_t id;
        int bytes;  // value bytes it needs
    };
    // The ids that change a cached item, each with the shortest value its case can use. An id
    // listed here also needs a case in the switch, and at most four bytes of a value are looked
    // at.
    static constexpr kept table[] = {{2, 2}, {6, 1}, {7, 4}, {20, 1}, {21, 3}, {22, 1},
                                     {24, 1}, {29, 2}, {31, 2}, {NSK_SET_USER_OAM, 1}};
    const kept *k = std::find_if(std::begin(table), std::end(table), [id](const kept &r) { return r.id == id; });
    if (k == std::end(table) || !items_of(slot) || !value || n < k->bytes)
        return 1;
    uint8_t d[4] = {};
    memcpy(d, value, static_cast<size_t>(std::min(n, 4)));
    uint8_t *s = slot_item(slot);
    // A port number outside 1 to NSK_PORTS gives null, and the cases using it then leave the cache
    // unchanged.
    auto port = [slot](uint8_t number) -> uint8_t * {
        return number >= 1 && number <= NSK_PORTS ? port_item(slot, number) : nullptr;
    };
    uint8_t *p = nullptr;
    switch (id) {
    case 2:
        if ((p = port(d[0])))
            put_bit(p[RMYV_CFG_BYTE6], 7, d[1] & 1);
        break;
    case 6:
        put_bit(s[RMYV_CFG_BYTE6], 0, d[0] & 1);
        break;
    case 7:
        // The value 3, 1, 2, 1 gives port 3 an ANEG byte of 1 and a speed of 2, and sets bit 2 of
        // its byte 6. The speed is stored as it comes, without the shift take_cfg_block makes.
        if ((p = port(d[0]))) {
            p[RMYV_CFG_ANEG] = d[1];
            p[RMYV_CFG_SPEED] = d[2];
            put_bit(p[RMYV_CFG_BYTE6], 2, d[3] & 1);
        }
        break;
    case 20:
        if (d[0] == 3 || d[0] == 4)
            s[RM_CFG_PREFERRED_PORT] = d[0];
        break;
    case 21:
        // One SET changes the port items of all ports alike.
        for (int number = 1; number <= NSK_PORTS; number++) {
            p = port_item(slot, number);
            p[16] = p[17] = 0;
            p[18] = d[1];
            p[19] = d[2];
        }
        break;
    case 22:
        put_bit(s[RMYV_CFG_BYTE6], 1, d[0] & 1);
        break;
    case 24:
        put_bit(s[RMYV_CFG_BYTE6], 2, d[0] & 1);
        break;
    case 29:
        // The wait's SET names the port first, as every port SET does.
        if ((p = port(d[0])))
            p[10] = d[1];
        break;
    case 31:
        if ((p = port(d[0])))
            put_bit(p[RMYV_CFG_BYTE6], 0, d[1] & 1);
        break;
    case NSK_SET_USER_OAM:
        put_bit(s[RMYV_CFG_BYTE6], 6, d[0] & 1);
        break;
    default:
        break;
    }
    // Once the SET has been taken, the answer is whether the slot is marked as configured. SETs
    // turned away above answer 1 regardless of the mark.
    return nskyv_is_configured(slot);
}

int nskyv_update_cache_hook(element *slot, uint8_t id, const uint8_t *value, int n)
{
    return nskyv_UpdateCache(slot, id, value, n);
}

int nskyv_is_configured(element *slot)
{
    // A mark that cannot be read counts as not configured.
    int mark = 0;
    return rmyv_slot_shown_mark(slot, &mark) == 0 && mark ? 1 : 0;
}

// ---- the poll hooks --------------------------------------------------------------------------

element *nskyv_slot_from_loc(element *slot, uint8_t loc)
{
    // Locations are relative to the module that sent them. From a local slot the peer is the slot
    // behind the active trunk port, or null when there is none; from a remote slot NSK_LOC_LOCAL
    // is the local module. Anything else means the slot itself.
    if (loc == NSK_LOC_PEER && !isRemote(slot)) {
        element *trunk = rm_hook_GetActiveTrunkPort(slot);
        element *peer = trunk ? trunk->remote_child : nullptr;
        return peer && peer->type == ELEMENT_SLOT ? peer : nullptr;
    }
    if (loc == NSK_LOC_LOCAL && isRemote(slot))
        return rm_local_module(slot);
    return slot;
}

int nsk_process_talk_tlv(element *slot, const uint8_t *buf, int len, bool more_allowed)
{
    if (len < 1 || validate_tlv_buf(buf, len) != 0)
        return 0;
    bool more = false;
    // Each step is the length byte plus the two header bytes: items with lengths 4 and 2 start at
    // 0 and 6, and the chain ends at 10.
    for (int at = 0; at + NSK_TLV_VALUE <= len; at += buf[at + NSK_TLV_LEN] + 2)
        if (!talk_item(slot, buf + at, more_allowed, &more))
            break;
    return more ? 1 : 0;
}

int nskyv_check_slot_poll(element *slot)
{
    uint8_t *rm = get_rm(slot);
    if (!rm || !nsk_cache(slot) || !nsk_stage2(slot) || !RmIsReadWrite(slot))
        return 0;
    // Trace suppression covers the whole poll and is lifted at the end, so a return added in
    // between would leave the slot's tracing suppressed.
    rm_set_state(rm, RM_STATE_TRACE_SUPPRESS, true);
    // Only a local slot is asked for talk messages; items about its peer are redirected by
    // nskyv_slot_from_loc. The refresh below runs for remote slots too.
    if (!isRemote(slot) && !rm_has_state(rm, RM_STATE_FILE_LIST))
        talk(slot);
    refresh(slot);
    rm_set_state(rm, RM_STATE_TRACE_SUPPRESS, false);
    return 0;
}

int nskyv_port_poll(element *port)
{
    element *slot = port->parent;
    uint8_t *rm = slot ? get_rm(slot) : nullptr;
    if (!rm || !nsk_cache(slot) || !nsk_stage2(slot) || !(isRemote(slot) || !RmIsCpe(slot)) ||
        !nskyv_is_configured(slot))
        return 0;
    rm_set_state(rm, RM_STATE_TRACE_SUPPRESS, true);
    uint8_t *rec = nsk_data_from_pi(port);
    uint8_t cable = rec[NSKP_CABLE_STATUS];
    if (cable == 2 || cable == 3)
        nsk_get_tlv_fxn_cable_test(slot);
    // The operational loopback bits of ports 1 and 4 are looked at as well, so a loopback is
    // noticed while the cached action still says off. A failed read counts as no loopback.
    uint32_t lb1 = 0, lb4 = 0;
    if (bitGet(slot, PORT_LOOPBACK, 1, &lb1, GET_OP_OPER) != 0)
        lb1 = 0;
    if (bitGet(slot, PORT_LOOPBACK, 4, &lb4, GET_OP_OPER) != 0)
        lb4 = 0;
    lb_trap trap = LB_NO_TRAP;
    if (rec[NSKP_LB_ACTION] != LB_OFF || lb1 || lb4) {
        // The refresh must come first, since loopback_check compares the action it finds in the
        // port's record.
        nsk_get_tlv_fxn_smart_loopback(slot);
        trap = loopback_check(port, rec);
    }
    // Raised with the tree lock released.
    if (trap == LB_TRAP_ON)
        port_loopback_on_trap(4, port);
    else if (trap == LB_TRAP_OFF)
        port_loopback_off_trap(4, port);
    if (rec[NSKP_VKR + NSK_VKR_ACTION] == 2)
        nsk_get_tlv_fxn_traffic_gen_port(slot, port->id);
    rm_set_state(rm, RM_STATE_TRACE_SUPPRESS, false);
    return 0;
}

int nskyv_slot_poll(element *slot)
{
    // The user OAM row is pushed only for modules with that feature, as 3 when the jumper value is
    // on and 2 when it is off or unreadable. The rmyv poll runs in either case and supplies the
    // result.
    const uint8_t *rm = get_rm(slot);
    if (rm && rm_has_feature(rm, RM_FEAT_USER_OAM)) {
        uint32_t on = 0;
        if (bitGet(slot, NSK_FUNC_USER_OAM, 0, &on, GET_OP_JUMPER) != 0)
            on = 0;
        metamib_row row = {};
        row.ifIndex = element_ifindex(slot);
        row.id = NSK_VAR_USER_OAM_1;
        row.oper.ops = &oid_uint32_ops;
        row.oper.d.u32 = on ? 3 : 2;
        metamib_push_row(&row);
    }
    return rmyv_slot_poll(slot);
}
