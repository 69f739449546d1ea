// The TLV-managed service module's slot operations: the configuration-item
// gate, the service getters and setters over the cache, the four row
// tables, the statistics rows and the LEDs (vx520_nskyvkq.h).
//
// Getters run on any thread under the tree's read lock and only read the
// cache, except the flow table's clear counter (an atomic byte store).
// Setters check on the RPC threads and act at SET_OP_COMMIT on the poller.
#include "sbtd/slots/rm/vx520_nskyvkq.h"

#include "libhearth/hearth.h"
#include "libtagtree/mib_octet.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/ddiag_result.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/service_rows.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/slots/rm/vlan_list.h"
#include "sbtd/slots/rm/vx520_rmyv.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr char NSK_SRC[] = "slots/vx520-nskyvkq";
// The expression tests the element's own type field, while the text reported on failure is the
// fixed string given here. The slot entry points run this first, before they touch the cache or
// the configuration item.
#define NSK_IS_SLOT(e) SB_ASSERT_SRC_TEXT(NSK_SRC, (e)->type == ELEMENT_SLOT, "me->me.type==ELEMENT_SLOT")

// Slot configuration item bytes (RmSlotCfgTlv).
constexpr int NSK_CFG_HOMING_BYTE = 6;
// Mask within byte 6 of the item, not a value to compare with. Link aggregation (code 41 in the
// gate) is refused while this bit is set.
constexpr uint8_t NSK_CFG_HOMING = 0x04;
// Offset of a byte that holds a port number. The LED code compares it with 3 and 4 to decide which
// of the two user ports is shown dark.
constexpr int NSK_CFG_PREFERRED = 9;
// Three consecutive bytes indexed by the `which` argument: 10 is broadcast, 11 multicast and 12
// unicast.
constexpr int NSK_CFG_STORM = 10;  // broadcast, multicast, unicast
constexpr int NSK_CFG_DSCP = 14;
// Bits of the single byte at NSK_CFG_DSCP. Seven settings share that byte, so a setter must read,
// change and write back only its own bit.
enum : uint8_t {
    NSK_DSCP_REMARK = 0x01,
    NSK_DSCP_EGRESS = 0x02,
    NSK_DSCP_ALL_OTHER = 0x04,
    NSK_DSCP_ZERO = 0x08,
    NSK_DSCP_CS = 0x10,
    NSK_DSCP_AF = 0x20,
    NSK_DSCP_EF = 0x40,
};

// These are the numbers handed to and taken from the management objects, not booleans. Enable is 2
// and disable is 3, so a test for zero or non-zero would be wrong for both.
constexpr int32_t V_SUPPORTED = 2, V_NOT_SUPPORTED = 1;
constexpr int32_t V_ENABLE = 2, V_DISABLE = 3;
constexpr int32_t V_LINK_SD = 3, V_LINK_UP = 4, V_FULL = 3;
constexpr int32_t V_COLOUR_OFF = 1, V_COLOUR_GREEN = 2, V_COLOUR_AMBER = 3;
constexpr int32_t OP_SOLO = 3, OP_CO = 13, OP_CPE = 14, OP_CO_ACTIVE = 25, OP_CO_INACTIVE = 26;
// The cached action value that counts as a running measurement. It differs from ACTION_START and
// ACTION_STOP, the two values the action setters accept.
constexpr int32_t PM_ACTION_RUNNING = 5;
constexpr int32_t ACTION_START = 3, ACTION_STOP = 4;
constexpr uint32_t IR_GIGABIT = 1000000, IR_FAST = 100000;
constexpr int VID_TEXT_MAX = 128;
constexpr int NSK_LEDS = 11;
// Port numbers as found in port->id and in the preferred-port byte. They also equal the child
// index that the LED code works out for LEDs 8 to 11.
constexpr int NSK_USER_SEC = 3, NSK_USER_PRI = 4;

const char *loc_of(const element *e) { return e->loc.text; }

// Returns a writable pointer straight into the module's memory bank, so a store through it changes
// the cached item at once. slot->pmem is not tested here and must be set.
uint8_t *slot_cfg(element *slot) { return slot->pmem->bank + RM_SLOT_CFG; }

// A jumper or admin bit: 1 set, 0 clear, -1 unreadable.
int bit_of(element *slot, uint32_t func, int32_t idx, int get_op)
{
    // Callers that compare the result with 1 treat an unreadable bit like a clear one. Callers
    // that must tell the two apart test for a negative result first, as the operation type getter
    // does.
    uint32_t v = 0;
    if (bitGet(slot, func, idx, &v, get_op) != 0)
        return -1;
    return v != 0;
}

// Without module data the answer is false, so the features that depend on it are refused rather
// than assumed.
bool has_pm2(element *slot)
{
    const uint8_t *rm = get_rm(slot);
    return rm && rm_has_feature(rm, RM_FEAT_PM2);
}

// The text is written only off the poller thread. A check that is repeated at COMMIT on the poller
// therefore leaves slot->msg alone.
void tell(element *slot, const char *text)
{
    if (!in_poller())
        sbprintf(&slot->msg, "%s", text);
}

bool user_port_num(int n) { return n == NSK_USER_SEC || n == NSK_USER_PRI; }

// ---- getter answers --------------------------------------------------------------------------

// The cached value for ADMIN and OPER; no default and no jumper value.
int cached_or_none(int32_t *value, int get_op, int32_t v)
{
    // DEFAULT and JUMPER are answered by return code alone and leave *value untouched. An
    // operation outside the four known ones also leaves it untouched, but returns 0.
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    if (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER)
        *value = v;
    return 0;
}

// The cached value for ADMIN and OPER, dflt for DEFAULT and JUMPER.
int cached_or(int32_t *value, int get_op, int32_t v, int32_t dflt)
{
    // Objects that use this helper have a fixed default, which also stands in for the jumper
    // value. Objects without a default must filter those two operations out before calling, as the
    // interval getters do.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        *value = dflt;
    else if (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER)
        *value = v;
    return 0;
}

// The CO-only service objects: neither without stage 2 nor on a CPE.
bool co_service(element *slot) { return nsk_stage2(slot) && nsk_cache(slot) && !RmIsCpe(slot); }
// The precondition for reading the cache in the getters. Once this is true, nsk_cache(slot) is not
// null and can be indexed without another test.
bool service(element *slot) { return nsk_stage2(slot) && nsk_cache(slot); }

// The egress flag is stored inverted. With bit 0x02 set, the egress mode reads as disable (3),
// while a set bit 0x01 makes the remark flag read as enable (2). set_dscp_flag mirrors this
// through its set_value argument.
int32_t dscp_flag(element *slot, uint8_t bit, bool egress)
{
    bool set = (slot_cfg(slot)[NSK_CFG_DSCP] & bit) != 0;
    return egress ? (set ? V_DISABLE : V_ENABLE) : (set ? V_ENABLE : V_DISABLE);
}

// ---- setters ---------------------------------------------------------------------------------

// The common steps: kind, manageable, the gate for the code (no port).
int set_begin(element *slot, int code)
{
    NSK_IS_SLOT(slot);
    // The cache test comes first, and a return of 0 promises the setters a cache they can write
    // without testing again. The gate gets a null port, so codes that need a port number see 0 and
    // are refused.
    if (!nsk_cache(slot) || !is_manageable(slot) || !nskyv_IsConfigAllowed(slot, nullptr, code))
        return CSL_REFUSED;
    return 0;
}

// Sends n item bytes of buf with command 48: the reply's length, 0 none.
int send_items(element *slot, uint8_t *buf, int n, int exp)
{
    // The buffer is used both ways: it goes in holding the n request bytes and comes back holding
    // the reply. It must therefore be NSK_TLV_BUF bytes long, whatever n is.
    int got = rm_tlv_message(slot, RM_CMD_TLV_SET, buf, n, exp, NSK_TLV_BUF);
    // A negative result becomes 0, meaning no reply. The upper bound keeps the subtraction on the
    // next line from going negative, which would turn into a huge size for memset.
    got = std::clamp(got, 0, NSK_TLV_BUF);
    // Clears what the reply did not cover, so leftover bytes of the longer request cannot be read
    // as part of a short reply.
    memset(buf + got, 0, static_cast<size_t>(NSK_TLV_BUF - got));
    return got;
}

// Says whether a refusal by the module fails the setter. A missing reply is a failure in both
// cases.
enum judging { JUDGE_IGNORED, JUDGE_COUNTS };

// Builds the slot's item and sends it: -1 without a reply, or refused when
// the verdict counts; else 0.
int send_built(element *slot, int (*build)(element *, uint8_t *), uint8_t type, judging j)
{
    // The builder receives only the slot and this buffer, so the new value has to be in the cache
    // before send_built is called. It returns the number of bytes to send.
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = send_items(slot, buf, build(slot, buf), 4);
    if (got == 0)
        return -1;
    // The reply is examined even when the verdict is ignored; only the result is then dropped.
    // With JUDGE_IGNORED a refused item still returns 0.
    int refused = check_tlv_response(type, nullptr, slot, buf, got);
    return j == JUDGE_COUNTS && refused ? -1 : 0;
}

// Folds any non-zero result into -1, the failure value the setters return.
int send_cfg_items(element *slot) { return rmyv_slot_exec_oneshot_cfg(slot) == 0 ? 0 : -1; }

// The argument `at` is the cache offset of the action byte, either untagged or tagged. Both
// actions go out in the same access control item, which also serves the VID list setter.
int set_acc_action(element *slot, int32_t value, int set_op, int at)
{
    if (int rc = set_begin(slot, 34))
        return rc;
    // The value is kept in one byte, so a number outside 0 to 255 would be cut on the store: 256
    // would become 0.
    if (value < 0 || value > 255)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Stored before the send decision, so the value stays in the cache even when rmyv_send_now
    // says not to send. That case counts as success.
    nsk_cache(slot)[at] = static_cast<uint8_t>(value);
    if (!rmyv_send_now(slot))
        return 0;
    return send_built(slot, nsk_tlv_fxn_vlan_access_ctrl, NSK_TLV_SET_ACC_CONTROL, JUDGE_IGNORED);
}

int set_storm(element *slot, int32_t value, int set_op, int which)
{
    if (int rc = set_begin(slot, 42))
        return rc;
    if (value < 0 || value > 255)
        return CSL_REFUSED_NOW;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The storm limits live in the slot configuration item, not in the service cache. They are
    // sent with the configuration items rather than through a builder of their own.
    slot_cfg(slot)[NSK_CFG_STORM + which] = static_cast<uint8_t>(value);
    return rmyv_send_now(slot) ? send_cfg_items(slot) : 0;
}

// set_value is the management value that turns the bit on. It is V_DISABLE for the egress mode and
// V_ENABLE for the other flags, matching the inversion in dscp_flag.
int set_dscp_flag(element *slot, int32_t value, int set_op, uint8_t bit, int32_t set_value)
{
    if (int rc = set_begin(slot, 44))
        return rc;
    if (value != V_ENABLE && value != V_DISABLE)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t &b = slot_cfg(slot)[NSK_CFG_DSCP];
    // Only the one bit changes. With the byte at 0x41 and the EF bit 0x40 being disabled, the
    // result is 0x01 and the remark bit survives. For the egress mode, value 3 sets bit 0x02 and
    // value 2 clears it.
    b = static_cast<uint8_t>(value == set_value ? b | bit : b & ~bit);
    return rmyv_send_now(slot) ? send_cfg_items(slot) : 0;
}

// Unlike most of the configuration sends, this and send_loss_gain do not ask rmyv_send_now first,
// and a refusal by the module counts as a failure.
int send_perf_mon(element *slot) { return send_built(slot, nsk_tlv_fxn_perf_mon, NSK_TLV_SET_PERF_MON, JUDGE_COUNTS); }
int send_loss_gain(element *slot)
{
    return send_built(slot, nsk_tlv_fxn_loss_gain, NSK_TLV_SET_LOSS_GAIN, JUDGE_COUNTS);
}
// Only the value 5 counts. The 3 that the action setter stores for a start does not, so a setting
// changed in that state is cached but not sent.
bool pm_running(const uint8_t *c) { return c[NSKC_PM_ACTION] == PM_ACTION_RUNNING; }

// ---- rows ------------------------------------------------------------------------------------

uint32_t be(const uint8_t *r, int at) { return get_be32(r + at); }

// The flow row's clear counter is the low byte of its field: readers under
// the shared lock reset it while others copy it.
uint8_t clear_counter(uint8_t *r) { return std::atomic_ref<uint8_t>(r[NSK_FR_CLEAR + 3]).load(std::memory_order_relaxed); }
// Must be as atomic as the load, because readers holding the shared lock can reach the same byte
// together. Relaxed order is enough since no other data is published through it.
void set_clear_counter(uint8_t *r, uint8_t v)
{
    std::atomic_ref<uint8_t>(r[NSK_FR_CLEAR + 3]).store(v, std::memory_order_relaxed);
}

// Step 3 of the row setters: the row matching the key, else the first free
// one; -1 with the text off the poller when there is none.
template <typename Match>
int find_row(element *slot, nsk_table t, uint8_t *(*row_at)(uint8_t *, int), int status_at, Match match,
             const char *no_room, bool *found)
{
    // Not tested for null: the callers have been through row_begin, which refuses a slot without a
    // cache.
    uint8_t *c = nsk_cache(slot);
    // The scan goes on after the first free row because a match may lie further down. With row 0
    // taken by another key, row 1 free and row 2 matching, the answer is 2; without that match it
    // is 1, with *found false.
    int rows = nsk_table_size(slot, t), free_row = -1;
    *found = false;
    for (int i = 0; i < rows; i++) {
        uint8_t *r = row_at(c, i);
        // A negative status_at marks a table without a status field, whose rows all count as
        // present. Such a table has no free rows, so a missing key gives -1.
        bool present = status_at < 0 || nsk_row_present(be(r, status_at));
        // The key is compared only in present rows, so a key left behind in an emptied row is not
        // taken for a match.
        if (present && match(r)) {
            *found = true;
            return i;
        }
        if (!present && free_row < 0)
            free_row = i;
    }
    if (free_row < 0 && no_room)
        tell(slot, no_room);
    return free_row;
}

int row_begin(element *slot, int set_op)
{
    NSK_IS_SLOT(slot);
    if (!nsk_cache(slot) || !is_manageable(slot))
        return CSL_REFUSED;
    // The stage 2 test applies only to the SUPPORTED query; CHECK and COMMIT need the cache and a
    // manageable slot. Row setters do not go through the configuration gate.
    if (set_op == SET_OP_SUPPORTED && !nsk_stage2(slot))
        return CSL_REFUSED;
    return 0;
}

// One fixed argument list serves all the row messages. A format with fewer conversions leaves the
// trailing zeros unused, so the order location, key, second number, rate must be kept in every
// format.
int refuse_row(const char *fmt, element *slot, int a, int b = 0, unsigned ir = 0)
{
    sbmlog(LOG_DEBUG, nullptr, fmt, loc_of(slot), a, b, ir);
    return CSL_REFUSED;
}

int present_count(element *slot, nsk_table t, uint8_t *(*row_at)(uint8_t *, int), int status_at, int get_op)
{
    // DEFAULT and JUMPER count as an empty table, as does a slot without the service.
    if (!service(slot) || (get_op != GET_OP_ADMIN && get_op != GET_OP_OPER))
        return 0;
    uint8_t *c = nsk_cache(slot);
    int n = 0;
    for (int i = 0; i < nsk_table_size(slot, t); i++)
        n += nsk_row_present(be(row_at(c, i), status_at));
    return n;
}

// Copies the present rows of a six-word table into the caller's rows.
template <typename Row>
int copy_rows(element *slot, Row *out, nsk_table t, uint8_t *(*row_at)(uint8_t *, int), int status_at)
{
    // The six words are copied over the caller's structure as raw bytes, so the structure must be
    // exactly 6 * 4 = 24 bytes with its fields in the order of the cached row.
    static_assert(sizeof(Row) == 24);
    uint8_t *c = nsk_cache(slot);
    if (!c)
        return 0;
    // The output is packed: rows 0 and 3 present become out[0] and out[1]. There is no bound on
    // out, so the caller must provide room for all present rows.
    for (int i = 0; i < nsk_table_size(slot, t); i++) {
        const uint8_t *r = row_at(c, i);
        if (!nsk_row_present(be(r, status_at)))
            continue;
        uint32_t w[6];
        for (int k = 0; k < 6; k++)
            w[k] = be(r, 4 * k);
        memcpy(out++, w, sizeof w);
    }
    return 0;
}

// The reverse of copy_rows: host words become big-endian at offsets 0, 4, 8 and so on. The
// caller's array must list the fields in the order of the row layout.
void store_words(uint8_t *r, const uint32_t *w, int n)
{
    for (int k = 0; k < n; k++)
        put_be32(r + 4 * k, w[k]);
}

// ---- LEDs ------------------------------------------------------------------------------------

const char *const led_texts[NSK_LEDS] = {
    "Speed",       "RM type (CO/CPE)", "Power",       "Digital Diagnostics", "SFP Present", "Digital Diagnostics",
    "SFP Present", "Digital Diagnostics", "SFP Present", "Link/Activity",     "Full Duplex",
};

}  // namespace

// ---- the gate --------------------------------------------------------------------------------

int nskyv_IsConfigAllowed(element *slot, element *port, int code)
{
    // Answers 1 when the item named by code may be configured on this slot or port, else 0. The
    // port may be null, which gives port number 0 and fails the tests for ports 3 and 4. Codes not
    // decided here go to rmyv_IsConfigAllowed.
    NSK_IS_SLOT(slot);
    bool s2 = nsk_stage2(slot);
    bool cpe = RmIsCpe(slot);
    int pn = port ? port->id : 0;
    switch (code) {
    case 2:
        // Refused only for a trunk port on a CPE; without a port the item is allowed.
        return !(port && rmyv_IsTrunkPort(port) && cpe);
    case 7:
    case 29:
        // Port 4 qualifies unconditionally, port 3 only when the 1000M jumper reads as set. An
        // unreadable jumper refuses port 3.
        return pn == NSK_USER_PRI || (pn == NSK_USER_SEC && bit_of(slot, SLOT_1000M, 0, GET_OP_JUMPER) == 1);
    case 21:
        // The one group here that stage 2 switches off instead of on.
        return user_port_num(pn) && !s2;
    case 24: {
        const uint8_t *c = nsk_cache(slot);
        // With stage 2, the cached aggregation mode must be 1 or 2. The link aggregation setter
        // accepts 2 to 8, so storing 3 or more there makes this code refused. A missing cache
        // refuses it too.
        if (s2 && (!c || (c[NSKC_AGGR_ADMIN] != 1 && c[NSKC_AGGR_ADMIN] != 2)))
            return 0;
        if (isRemote(slot))
            return 0;
        // Comparing with != 1 means that an unreadable solo jumper does not block the item.
        return bit_of(slot, SLOT_SOLO, 0, GET_OP_JUMPER) != 1;
    }
    case 25:
    case 28:
        return 0;
    case 31:
        return pn == NSK_USER_PRI && rmyv_IsConfigAllowed(slot, port, code);
    case 34:
    case 40:
    case 42:
    case 44:
    case 45:
    case 47:
    case 0x1003:
    case 0x1004:
        return s2;
    case 41:
        // Aggregation needs stage 2, a clear homing bit and a slot that is not a CPE. The cache is
        // not consulted, because set_begin has already required it.
        return s2 && !(slot_cfg(slot)[NSK_CFG_HOMING_BYTE] & NSK_CFG_HOMING) && !cpe;
    case 43:
        return s2 && pn == NSK_USER_PRI;
    case 46:
        return s2 && user_port_num(pn);
    case 252: {
        uint32_t mode = 0;
        // An unreadable mode allows the item outright, without asking rmyv_IsConfigAllowed. A
        // readable mode of 3 refuses it, and other modes leave the decision to the common rules.
        if (bitGet(slot, SLOT_MODE, 0, &mode, GET_OP_JUMPER) != 0)
            return 1;
        return mode != 3 && rmyv_IsConfigAllowed(slot, port, code);
    }
    case 0x1000:
    case 0x1001:
    case 0x1002:
        return s2 && !cpe;
    case 0x1005:
        return !cpe;
    default:
        return rmyv_IsConfigAllowed(slot, port, code);
    }
}

// ---- getters ---------------------------------------------------------------------------------

int nskyv_slot_get_operation_type(element *slot, int32_t *value, int)
{
    // The tests run from strongest to weakest: solo jumper, CPE jumper, linked CO status, then
    // dual homing. An unreadable bit stops the search with -1 instead of falling through to a
    // wrong type.
    NSK_IS_SLOT(slot);
    int on = bit_of(slot, SLOT_SOLO, 0, GET_OP_JUMPER);
    if (on < 0)
        return -1;
    if (on) {
        *value = OP_SOLO;
        return 0;
    }
    if ((on = bit_of(slot, SLOT_CPE, 0, GET_OP_JUMPER)) < 0)
        return -1;
    if (on) {
        *value = OP_CPE;
        return 0;
    }
    const uint8_t *rm = get_rm(slot);
    // Missing module data is treated as status 0 rather than as an error.
    uint8_t co = rm ? rm[RM_CO_STATUS] : 0;
    if (co == RM_CO_LINKED) {
        *value = OP_CO;
        return 0;
    }
    if ((on = bit_of(slot, SLOT_DUAL_HOMING, 0, GET_OP_ADMIN)) < 0)
        return -1;
    // Without dual homing the slot is a plain CO whatever its status byte says. With it, the byte
    // chooses between active and inactive, and another status leaves *value as the caller set it.
    if (!on)
        *value = OP_CO;
    else if (co == RM_CO_ACTIVE)
        *value = OP_CO_ACTIVE;
    else if (co == RM_CO_INACTIVE)
        *value = OP_CO_INACTIVE;
    return 0;
}

int nskyv_slot_get_AccControlActionUntag(element *slot, int32_t *value, int get_op)
{
    NSK_IS_SLOT(slot);
    // A slot without the service gets the answer of the shared not-supported getter instead of an
    // error of its own. The other service getters follow the same pattern.
    if (!service(slot))
        return slot_get_not_supported_AccControlActionUntag(slot, value, get_op);
    return cached_or_none(value, get_op, nsk_cache(slot)[NSKC_ACC_UNTAG]);
}

int nskyv_slot_get_AccControlActionTag(element *slot, int32_t *value, int get_op)
{
    NSK_IS_SLOT(slot);
    if (!service(slot))
        return slot_get_not_supported_AccControlActionTag(slot, value, get_op);
    return cached_or_none(value, get_op, nsk_cache(slot)[NSKC_ACC_TAG]);
}

int nskyv_slot_get_AccControlVidList(element *slot, const char **text, int32_t *length, int get_op)
{
    NSK_IS_SLOT(slot);
    if (!service(slot))
        return slot_get_not_supported_AccControlVidList(slot, text, length, get_op);
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    if (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER) {
        // The caller gets a pointer into the cache, not a copy, so the text is only stable while
        // the read lock is held. The length is bounded by the field size less one, even if no
        // terminator is found.
        const char *t = reinterpret_cast<const char *>(nsk_cache(slot) + NSKC_VID_TEXT);
        *text = t;
        *length = static_cast<int32_t>(strnlen(t, NSKC_VID_TEXT_SIZE - 1));
    }
    return 0;
}

int nskyv_slot_get_LinkAggr(element *slot, int32_t *value, int get_op)
{
    NSK_IS_SLOT(slot);
    if (!co_service(slot))
        return slot_get_not_supported_LinkAggr(slot, value, get_op);
    const uint8_t *c = nsk_cache(slot);
    // Only OPER reads the operational byte; other operations pick the administrative one. For
    // DEFAULT and JUMPER that byte is ignored and the fixed 2 is returned.
    return cached_or(value, get_op, c[get_op == GET_OP_OPER ? NSKC_AGGR_OPER : NSKC_AGGR_ADMIN], 2);
}

// The value comes from the slot configuration item, yet the service test still demands the cache.
// DEFAULT and JUMPER give no value.
#define NSK_STORM_GETTER(Name, which)                                                                                  \
    int nskyv_slot_get_##Name(element *slot, int32_t *value, int get_op)                                               \
    {                                                                                                                  \
        NSK_IS_SLOT(slot);                                                                                             \
        if (!service(slot))                                                                                            \
            return slot_get_not_supported_##Name(slot, value, get_op);                                                 \
        return cached_or_none(value, get_op, slot_cfg(slot)[NSK_CFG_STORM + (which)]);                                 \
    }
NSK_STORM_GETTER(StormControlBroadcast, 0)
NSK_STORM_GETTER(StormControlMulticast, 1)
NSK_STORM_GETTER(StormControlUnicast, 2)

int nskyv_slot_get_PmCapabilities(element *slot, MIB_OctetString *value, int)
{
    NSK_IS_SLOT(slot);
    // The answer needs one byte of room in the caller's string; a smaller one fails before
    // anything is written.
    if (!value || value->max_len < 1)
        return -1;
    uint8_t caps = 0x02;
    // Counting from the top bit as 0, 0x30 sets bits 2 and 3, and 0x3C adds bits 4 and 5. These
    // match the selector values the PM selector setter accepts without and with the PM2 feature.
    // Without stage 2, or on a CPE, the byte is 0x02.
    if (nsk_stage2(slot) && !RmIsCpe(slot))
        caps = has_pm2(slot) ? 0x3C : 0x30;
    value->data[0] = caps;
    value->cur_len = 1;
    return 0;
}

int nskyv_slot_get_CoSMode(element *slot, int32_t *value, int get_op)
{
    NSK_IS_SLOT(slot);
    if (!service(slot))
        return slot_get_not_supported_CoSMode(slot, value, get_op);
    *value = get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER ? 5 : nsk_cache(slot)[NSKC_COS_MODE];
    return 0;
}

// The egress argument selects the inverted reading in dscp_flag. It must agree with the set_value
// used by the setter of the same name, or a written value would read back as its opposite.
#define NSK_DSCP_GETTER(Name, bit, egress)                                                                             \
    int nskyv_slot_get_##Name(element *slot, int32_t *value, int get_op)                                               \
    {                                                                                                                  \
        NSK_IS_SLOT(slot);                                                                                             \
        if (!service(slot))                                                                                            \
            return slot_get_not_supported_##Name(slot, value, get_op);                                                 \
        return cached_or_none(value, get_op, dscp_flag(slot, (bit), (egress)));                                        \
    }
NSK_DSCP_GETTER(DscpRemark, NSK_DSCP_REMARK, false)
NSK_DSCP_GETTER(DscpEgressMode, NSK_DSCP_EGRESS, true)
NSK_DSCP_GETTER(DscpIngressEf, NSK_DSCP_EF, false)
NSK_DSCP_GETTER(DscpIngressAf, NSK_DSCP_AF, false)
NSK_DSCP_GETTER(DscpIngressCs, NSK_DSCP_CS, false)
NSK_DSCP_GETTER(DscpIngressZeroDscp, NSK_DSCP_ZERO, false)
NSK_DSCP_GETTER(DscpIngressAllOther, NSK_DSCP_ALL_OTHER, false)

int nskyv_slot_get_Iometrix(element *slot, int32_t *value, int get_op)
{
    NSK_IS_SLOT(slot);
    if (!co_service(slot))
        return slot_get_not_supported_Iometrix(slot, value, get_op);
    return cached_or(value, get_op, nsk_cache(slot)[NSKC_IOMETRIX], 2);
}

int nskyv_slot_get_LgaInterval(element *slot, int32_t *value, int get_op)
{
    NSK_IS_SLOT(slot);
    if (!co_service(slot))
        return slot_get_not_supported_LgaInterval(slot, value, get_op);
    // Caught here so that cached_or sees only the other operations; its last argument, 0, is never
    // handed out as a default. The PM interval and the management VID do the same.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return CSL_NO_DEFAULT;
    return cached_or(value, get_op, static_cast<int32_t>(get_be32(nsk_cache(slot) + NSKC_LGA_INTERVAL)), 0);
}

int nskyv_slot_get_PmInterval(element *slot, int32_t *value, int get_op)
{
    NSK_IS_SLOT(slot);
    if (!co_service(slot))
        return slot_get_not_supported_PmInterval(slot, value, get_op);
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return CSL_NO_DEFAULT;
    return cached_or(value, get_op, static_cast<int32_t>(get_be32(nsk_cache(slot) + NSKC_PM_INTERVAL)), 0);
}

int nskyv_slot_get_LgaAction(element *slot, int32_t *value, int get_op)
{
    NSK_IS_SLOT(slot);
    if (!co_service(slot))
        return slot_get_not_supported_LgaAction(slot, value, get_op);
    return cached_or(value, get_op, nsk_cache(slot)[NSKC_LGA_ACTION], 2);
}

int nskyv_slot_get_PmSelector(element *slot, int32_t *value, int get_op)
{
    NSK_IS_SLOT(slot);
    if (!co_service(slot))
        return slot_get_not_supported_PmSelector(slot, value, get_op);
    return cached_or(value, get_op, nsk_cache(slot)[NSKC_PM_SELECTOR], 2);
}

int nskyv_slot_get_PmAction(element *slot, int32_t *value, int get_op)
{
    NSK_IS_SLOT(slot);
    if (!co_service(slot))
        return slot_get_not_supported_PmAction(slot, value, get_op);
    return cached_or(value, get_op, nsk_cache(slot)[NSKC_PM_ACTION], 2);
}

int nskyv_slot_get_ManagementVid(element *slot, int32_t *value, int get_op)
{
    NSK_IS_SLOT(slot);
    if (!co_service(slot))
        return slot_get_not_supported_ManagementVid(slot, value, get_op);
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    return cached_or(value, get_op, get_be16(nsk_cache(slot) + NSKC_MGMT_VID), 0);
}

int nskyv_slot_get_UserPortIR(element *slot, uint32_t *value, int get_op)
{
    NSK_IS_SLOT(slot);
    if (!service(slot))
        return slot_get_not_supported_UserPortIR(slot, value, get_op);
    const uint8_t *c = nsk_cache(slot);
    // The default rate follows the 1000M jumper: 1000000 when it reads as set, 100000 when it is
    // clear or cannot be read.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        *value = bit_of(slot, SLOT_1000M, 0, GET_OP_JUMPER) == 1 ? IR_GIGABIT : IR_FAST;
    else
        *value = get_be32(c + (get_op == GET_OP_OPER ? NSKC_IR_OPER : NSKC_IR_ADMIN));
    return 0;
}

void nskyv_slot_get_SupportsEnsk(element *slot, int32_t *value)
{
    NSK_IS_SLOT(slot);
    *value = nsk_stage2(slot) ? V_SUPPORTED : V_NOT_SUPPORTED;
}

// Reports the fixed capacity of a table, not the number of rows in use. It depends on stage 2
// alone, so it answers even while there is no cache.
#define NSK_MAX_GETTER(Name, rows)                                                                                     \
    void nskyv_slot_get_##Name(element *slot, int32_t *value)                                                          \
    {                                                                                                                  \
        NSK_IS_SLOT(slot);                                                                                             \
        if (!nsk_stage2(slot))                                                                                         \
            slot_get_not_supported_##Name(slot, value);                                                                \
        else                                                                                                           \
            *value = (rows);                                                                                           \
    }
NSK_MAX_GETTER(MaxFlowCfgSize, NSK_FLOW_ROWS)
NSK_MAX_GETTER(MaxVlanTranSize, NSK_VLAN_ROWS)
NSK_MAX_GETTER(MaxDscpMapSize, NSK_DSCP_ROWS)
NSK_MAX_GETTER(MaxCosPrioSize, NSK_TAG_ROWS)

// ---- LEDs ------------------------------------------------------------------------------------

int nskyv_slot_get_led_description(element *slot, int led, char *buf, int size)
{
    NSK_IS_SLOT(slot);
    // LEDs count from 1, so 1 to 11 map to indexes 0 to 10. A size of zero or less is refused
    // because a negative one would become huge in the cast to size_t.
    if (led < 1 || led > NSK_LEDS || size <= 0)
        return -1;
    snprintf(buf, static_cast<size_t>(size), "%s", led_texts[led - 1]);
    return 0;
}

void nskyv_slot_get_max_led(element *slot, int32_t *count)
{
    NSK_IS_SLOT(slot);
    *count = NSK_LEDS;
}

void nskyv_slot_get_led_color(element *slot, int led, int32_t *colour)
{
    NSK_IS_SLOT(slot);
    // LEDs 1 to 3 describe the slot itself and need no port. An unreadable jumper shows as amber
    // here and as green for LED 2.
    if (led == 1) {
        *colour = bit_of(slot, SLOT_1000M, 0, GET_OP_JUMPER) == 1 ? V_COLOUR_GREEN : V_COLOUR_AMBER;
        return;
    }
    if (led == 2) {
        *colour = bit_of(slot, SLOT_CPE, 0, GET_OP_JUMPER) == 1 ? V_COLOUR_AMBER : V_COLOUR_GREEN;
        return;
    }
    if (led == 3) {
        *colour = V_COLOUR_GREEN;
        return;
    }
    // An unknown LED leaves *colour as the caller set it, and so does an LED whose port does not
    // exist.
    if (led < 4 || led > NSK_LEDS)
        return;
    // With port 4 preferred the LEDs of port 3 (8 and 9) are dark, and with port 3 preferred those
    // of port 4 (10 and 11). Other values of the byte darken neither.
    uint8_t preferred = slot_cfg(slot)[NSK_CFG_PREFERRED];
    if ((preferred == NSK_USER_PRI && (led == 8 || led == 9)) ||
        (preferred == NSK_USER_SEC && (led == 10 || led == 11))) {
        *colour = V_COLOUR_OFF;
        return;
    }
    // Two LEDs belong to each port, and integer division pairs them: 4 and 5 give port 1, 6 and 7
    // port 2, 8 and 9 port 3, 10 and 11 port 4.
    int number = led / 2 - 1;
    element *port = slot->children_map && number <= slot->nmaxchildren ? slot->children_map[number] : nullptr;
    if (!port)
        return;
    int32_t link = 0;
    if (led == 4 || led == 6 || led == 8) {
        ddiag_result dd{};
        // Preset so that a port without the diagnostics operation shows off, since status 1 maps
        // to that colour. Statuses 3 and 4 show amber and the rest green.
        dd.status = 1;
        const PortOps *ops = to_port(port)->port_ops;
        if (ops && ops->getDDiag)
            ops->getDDiag(port, &dd);
        *colour = dd.status == 3 || dd.status == 4 ? V_COLOUR_AMBER : dd.status == 1 ? V_COLOUR_OFF : V_COLOUR_GREEN;
        return;
    }
    rmyv_port_get_link(port, &link);
    if (led == 5 || led == 7 || led == 9) {
        // Either link state shows green here, whereas LEDs 10 and 11 demand V_LINK_UP. Without a
        // link, amber tells an inserted module from an empty cage.
        if (link == V_LINK_SD || link == V_LINK_UP)
            *colour = V_COLOUR_GREEN;
        else
            *colour = bit_of(slot, PORT_PO_PRESENT, number, GET_OP_OPER) == 1 ? V_COLOUR_AMBER : V_COLOUR_OFF;
    } else if (led == 10) {
        *colour = link == V_LINK_UP ? V_COLOUR_GREEN : V_COLOUR_OFF;
    } else {
        int32_t duplex = 0;
        rmyv_port_get_duplex(port, &duplex, GET_OP_OPER);
        *colour = duplex == V_FULL && link == V_LINK_UP ? V_COLOUR_GREEN : V_COLOUR_OFF;
    }
}

// ---- table sizes and rows --------------------------------------------------------------------

int nskyv_get_flow_cfg_table_size(element *slot, int get_op)
{
    NSK_IS_SLOT(slot);
    return present_count(slot, NSK_TAB_FLOW, nsk_flow_row, NSK_FR_STATUS, get_op);
}

int nskyv_get_vid_map_size(element *slot, int get_op)
{
    NSK_IS_SLOT(slot);
    return present_count(slot, NSK_TAB_VLAN, nsk_vlan_row, NSK_VR_STATUS, get_op);
}

int nskyv_get_cos_dscp_map_size(element *slot, int get_op)
{
    NSK_IS_SLOT(slot);
    return present_count(slot, NSK_TAB_DSCP, nsk_dscp_row, NSK_DR_STATUS, get_op);
}

int nskyv_get_cos_tag_map_size(element *slot, int)
{
    NSK_IS_SLOT(slot);
    // This table has no status field, so its size is fixed and does not depend on the requested
    // operation or on the cache.
    return nsk_stage2(slot) ? NSK_TAG_ROWS : 0;
}

int nskyv_get_flow_cfg_table(element *slot, flow_cfg_row *out)
{
    NSK_IS_SLOT(slot);
    uint8_t *c = nsk_cache(slot);
    if (!c)
        return 0;
    for (int i = 0; i < nsk_table_size(slot, NSK_TAB_FLOW); i++) {
        uint8_t *r = nsk_flow_row(c, i);
        if (!nsk_row_present(be(r, NSK_FR_STATUS)))
            continue;
        // Built field by field rather than with a block copy, because the clear counter must be
        // read atomically while other readers may be resetting it.
        flow_cfg_row row{};
        row.chassis = be(r, NSK_FR_CHASSIS);
        row.slot = be(r, NSK_FR_SLOT);
        row.vid = be(r, NSK_FR_VID);
        row.priority = be(r, NSK_FR_PRIO);
        row.row_status = be(r, NSK_FR_STATUS);
        row.storage_type = be(r, NSK_FR_STORAGE);
        row.ir_admin = be(r, NSK_FR_RATE_ADMIN);
        row.ir_oper = be(r, NSK_FR_RATE_OPER);
        row.clear_counter = clear_counter(r);
        *out++ = row;
        // Reset only after the row has been copied out, so this caller still gets the old value
        // and later readers get 2.
        set_clear_counter(r, 2);
    }
    return 0;
}

int nskyv_get_vid_map_table(element *slot, vid_map_row *out)
{
    NSK_IS_SLOT(slot);
    return copy_rows(slot, out, NSK_TAB_VLAN, nsk_vlan_row, NSK_VR_STATUS);
}

int nskyv_get_cos_dscp_map_table(element *slot, cos_dscp_map_row *out)
{
    NSK_IS_SLOT(slot);
    return copy_rows(slot, out, NSK_TAB_DSCP, nsk_dscp_row, NSK_DR_STATUS);
}

int nskyv_get_cos_tag_map_table(element *slot, cos_tag_prio_map_row *out)
{
    NSK_IS_SLOT(slot);
    uint8_t *c = nsk_cache(slot);
    // Unlike the other three tables, a missing cache or stage 2 is an error here, not an empty
    // result. All rows are then copied, so out needs room for the full table.
    if (!c || !nsk_stage2(slot))
        return -1;
    for (int i = 0; i < nsk_table_size(slot, NSK_TAB_TAG); i++) {
        const uint8_t *r = nsk_tag_row(c, i);
        out[i] = {be(r, NSK_TR_CHASSIS), be(r, NSK_TR_SLOT), be(r, NSK_TR_PRIO), be(r, NSK_TR_CLASS)};
    }
    return 0;
}

// ---- statistics ------------------------------------------------------------------------------

int nskyv_slot_get_lga_stats(element *slot, lga_stats *stats)
{
    NSK_IS_SLOT(slot);
    // A remote slot with a known parent is answered from the parent's cache, where blocks 2 and 3
    // are used. Otherwise the slot's own cache supplies blocks 0 and 1.
    element *from = isRemote(slot) && slot->remote_parent ? slot->remote_parent : slot;
    int first = from == slot ? 0 : 2;
    uint8_t *c = nsk_cache(from);
    if (!c)
        return 0;
    auto *out = reinterpret_cast<uint8_t *>(stats);
    // The loop runs over two blocks from one starting address, so the pair must lie back to back
    // in the cache. Without a cache the caller's structure is left as it was.
    for (int k = 0; k < 2 * NSK_LGA_BLOCK_WORDS; k++) {
        uint32_t w = get_be32(nsk_lga_block(c, first) + 4 * k);
        memcpy(out + 4 * k, &w, 4);
    }
    return 0;
}

int nskyv_slot_get_pm_stats(element *slot, pm_stats *stats)
{
    NSK_IS_SLOT(slot);
    element *co = slot->remote_parent;
    // All five conditions must hold before the parent's second area is used. If one fails, the
    // slot's own cache and first area are taken, which keeps a parent without a cache from hiding
    // local data.
    bool from_co = isRemote(slot) && co && is_manageable(slot) && RmIsCpe(slot) && nsk_cache(co);
    const uint8_t *c = nsk_cache(from_co ? co : slot);
    if (!c)
        return 0;
    const uint8_t *area = c + (from_co ? NSKC_PM_AREA2 : NSKC_PM_AREA1);
    auto *out = reinterpret_cast<uint8_t *>(stats);
    // Clears the whole area first, so bytes that neither loop writes reach the caller as zero.
    memset(out, 0, NSK_PM_AREA_SIZE);
    // Three sets of 32-bit counters come first, then two sets of 64-bit ones starting at
    // NSK_PM_FRAMES. The same offsets are used on both sides, so pm_stats must have the layout of
    // the cached area, differing only in byte order.
    for (int k = 0; k < 3 * NSK_PM_BINS; k++) {
        uint32_t w = get_be32(area + 4 * k);
        memcpy(out + 4 * k, &w, 4);
    }
    for (int k = 0; k < 2 * NSK_PM_BINS; k++) {
        uint64_t w = get_be64(area + NSK_PM_FRAMES + 8 * k);
        memcpy(out + NSK_PM_FRAMES + 8 * k, &w, 8);
    }
    return 0;
}

// ---- setters ---------------------------------------------------------------------------------

int nskyv_slot_set_AccControlActionUntag(element *slot, int32_t value, int set_op)
{
    return set_acc_action(slot, value, set_op, NSKC_ACC_UNTAG);
}

int nskyv_slot_set_AccControlActionTag(element *slot, int32_t value, int set_op)
{
    return set_acc_action(slot, value, set_op, NSKC_ACC_TAG);
}

int nskyv_slot_set_AccControlVidList(element *slot, const char *text, int32_t length, int set_op)
{
    if (int rc = set_begin(slot, 34))
        return rc;
    // Other operations, such as SUPPORTED, pass without looking at the text.
    if (set_op != SET_OP_CHECK && set_op != SET_OP_COMMIT)
        return 0;
    // Restores and queued writes reach COMMIT without a CHECK: check again.
    if (length > VID_TEXT_MAX) {
        tell(slot, "Vid List string too long - max 128 characters.\n");
        return -1;
    }
    // One byte longer than the longest accepted text and zero filled, so 128 characters still end
    // in a terminator. The length test above must stay ahead of the copy. A null or empty text
    // reaches the parser as an empty string.
    char copy[VID_TEXT_MAX + 1] = {};
    if (text && length > 0)
        memcpy(copy, text, static_cast<size_t>(length));
    uint8_t list[NSKC_VID_LIST_SIZE] = {};
    // The parser gives the number of list bytes, and zero or less is treated as a syntax error.
    // Parsing happens before the cache is touched, so a bad list leaves the old one in force.
    int n = RmAccVidStringToList(list, sizeof list, copy);
    if (n <= 0) {
        tell(slot, "single values or dash-separated ranges, separated by commas.\n");
        return -1;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t *c = nsk_cache(slot);
    // Both fields are cleared before they are filled, otherwise a shorter text such as 5 over
    // 100-200 would leave old characters behind it. Text, list and list length must change
    // together, since they describe the same setting.
    memset(c + NSKC_VID_TEXT, 0, NSKC_VID_TEXT_SIZE);
    memcpy(c + NSKC_VID_TEXT, copy, strlen(copy));
    memset(c + NSKC_VID_LIST, 0, NSKC_VID_LIST_SIZE);
    memcpy(c + NSKC_VID_LIST, list, static_cast<size_t>(n));
    c[NSKC_VID_LIST_LEN] = static_cast<uint8_t>(n);
    if (!rmyv_send_now(slot))
        return 0;
    return send_built(slot, nsk_tlv_fxn_vlan_access_ctrl, NSK_TLV_SET_ACC_CONTROL, JUDGE_IGNORED);
}

int nskyv_slot_set_LinkAggr(element *slot, int32_t value, int set_op)
{
    if (int rc = set_begin(slot, 41))
        return rc;
    if (value < 2 || value > 8)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Only the administrative byte is written; the OPER value read by the getter is a separate
    // byte. Storing more than 2 also closes code 24 in the gate.
    nsk_cache(slot)[NSKC_AGGR_ADMIN] = static_cast<uint8_t>(value);
    if (!rmyv_send_now(slot))
        return 0;
    return send_built(slot, nsk_tlv_fxn_link_aggr, NSK_TLV_SET_LINK_AGGR, JUDGE_IGNORED);
}

int nskyv_slot_set_StormControlBroadcast(element *slot, int32_t value, int set_op)
{
    return set_storm(slot, value, set_op, 0);
}
int nskyv_slot_set_StormControlMulticast(element *slot, int32_t value, int set_op)
{
    return set_storm(slot, value, set_op, 1);
}
int nskyv_slot_set_StormControlUnicast(element *slot, int32_t value, int set_op)
{
    return set_storm(slot, value, set_op, 2);
}

int nskyv_slot_set_CoSMode(element *slot, int32_t value, int set_op)
{
    if (int rc = set_begin(slot, 47))
        return rc;
    if (value < 2 || value > 5)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t *c = nsk_cache(slot);
    c[NSKC_COS_MODE] = static_cast<uint8_t>(value);
    // The mode is split into two switches: 2 enables the DSCP map, 3 the tag map, 4 both, and 5
    // neither. They must follow the mode in the cache before the maps are sent.
    c[NSKC_DSCP_ENABLE] = value == 2 || value == 4;
    c[NSKC_TAG_ENABLE] = value == 3 || value == 4;
    return nskyv_send_cos_maps(slot);
}

int nskyv_slot_set_DscpRemark(element *slot, int32_t value, int set_op)
{
    return set_dscp_flag(slot, value, set_op, NSK_DSCP_REMARK, V_ENABLE);
}
// Passes V_DISABLE as the value that sets the bit, because the stored egress flag means disabled.
int nskyv_slot_set_DscpEgressMode(element *slot, int32_t value, int set_op)
{
    return set_dscp_flag(slot, value, set_op, NSK_DSCP_EGRESS, V_DISABLE);
}
int nskyv_slot_set_DscpIngressEf(element *slot, int32_t value, int set_op)
{
    return set_dscp_flag(slot, value, set_op, NSK_DSCP_EF, V_ENABLE);
}
int nskyv_slot_set_DscpIngressAf(element *slot, int32_t value, int set_op)
{
    return set_dscp_flag(slot, value, set_op, NSK_DSCP_AF, V_ENABLE);
}
int nskyv_slot_set_DscpIngressCs(element *slot, int32_t value, int set_op)
{
    return set_dscp_flag(slot, value, set_op, NSK_DSCP_CS, V_ENABLE);
}
int nskyv_slot_set_DscpIngressZeroDscp(element *slot, int32_t value, int set_op)
{
    return set_dscp_flag(slot, value, set_op, NSK_DSCP_ZERO, V_ENABLE);
}
int nskyv_slot_set_DscpIngressAllOther(element *slot, int32_t value, int set_op)
{
    return set_dscp_flag(slot, value, set_op, NSK_DSCP_ALL_OTHER, V_ENABLE);
}

int nskyv_slot_set_Iometrix(element *slot, int32_t value, int set_op)
{
    if (int rc = set_begin(slot, 0x1000))
        return rc;
    if (value < 0 || value > 255)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    nsk_cache(slot)[NSKC_IOMETRIX] = static_cast<uint8_t>(value);
    return rmyv_send_now(slot) ? send_built(slot, nsk_tlv_fxn_iometrix, NSK_TLV_SET_IOMETRIX, JUDGE_COUNTS) : 0;
}

int nskyv_slot_set_LgaInterval(element *slot, int32_t value, int set_op)
{
    if (int rc = set_begin(slot, 0x1001))
        return rc;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // No range is imposed: the value is stored as its 32-bit pattern in big-endian order, which
    // the getter turns back into the same number.
    put_be32(nsk_cache(slot) + NSKC_LGA_INTERVAL, static_cast<uint32_t>(value));
    return send_loss_gain(slot);
}

int nskyv_slot_set_LgaAction(element *slot, int32_t value, int set_op)
{
    if (int rc = set_begin(slot, 0x1001))
        return rc;
    if (value != ACTION_START && value != ACTION_STOP)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t *c = nsk_cache(slot);
    c[NSKC_LGA_ACTION] = static_cast<uint8_t>(value);
    // Both a start and a stop reset the counter, and this is done before the item is built and
    // sent.
    c[NSKC_LGA_COUNTER] = 0;
    return send_loss_gain(slot);
}

int nskyv_slot_set_PmInterval(element *slot, int32_t value, int set_op)
{
    if (int rc = set_begin(slot, 0x1002))
        return rc;
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t *c = nsk_cache(slot);
    put_be32(c + NSKC_PM_INTERVAL, static_cast<uint32_t>(value));
    // The module is told at once only while a measurement runs. Otherwise the new interval just
    // rests in the cache and the setter succeeds.
    return pm_running(c) ? send_perf_mon(slot) : 0;
}

int nskyv_slot_set_PmSelector(element *slot, int32_t value, int set_op)
{
    if (int rc = set_begin(slot, 0x1002))
        return rc;
    // Selectors 4 and 5 need the PM2 feature; 2 and 3 do not. This is the same split that the
    // capabilities getter reports.
    if (value < 2 || value > 5 || ((value == 4 || value == 5) && !has_pm2(slot)))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t *c = nsk_cache(slot);
    c[NSKC_PM_SELECTOR] = static_cast<uint8_t>(value);
    return pm_running(c) ? send_perf_mon(slot) : 0;
}

int nskyv_slot_set_PmAction(element *slot, int32_t value, int set_op)
{
    if (int rc = set_begin(slot, 0x1002))
        return rc;
    if (value != ACTION_START && value != ACTION_STOP)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    nsk_cache(slot)[NSKC_PM_ACTION] = static_cast<uint8_t>(value);
    return send_perf_mon(slot);
}

int nskyv_slot_set_ManagementVid(element *slot, int32_t value, int set_op)
{
    if (int rc = set_begin(slot, 0x1002))
        return rc;
    uint8_t *c = nsk_cache(slot);
    // Only the cached actions 2, 4 and 6 let the VID change, so a start that is merely stored (3)
    // blocks it as well as a running one (5). COMMIT does not repeat the test; the last line then
    // sends the new VID if the action is running.
    if (set_op == SET_OP_CHECK) {
        uint8_t action = c[NSKC_PM_ACTION];
        if (action != 2 && action != 4 && action != 6) {
            tell(slot, "Mgmt VID config not allowed if 'pm' running.\n");
            return CSL_REFUSED_NOW;
        }
    }
    // A VLAN id has 12 bits, so 4095 is the largest value, and it also fits the 16-bit field in
    // the cache.
    if (value < 0 || value > 4095)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    put_be16(c + NSKC_MGMT_VID, static_cast<uint16_t>(value));
    return pm_running(c) ? send_perf_mon(slot) : 0;
}

int nskyv_slot_set_UserPortIR(element *slot, uint32_t value, int set_op)
{
    if (int rc = set_begin(slot, 0x1003))
        return rc;
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t *c = nsk_cache(slot);
    put_be32(c + NSKC_IR_ADMIN, value);
    if (!rmyv_send_now(slot))
        return 0;
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = send_items(slot, buf, nsk_tlv_fxn_user_port_IR(slot, buf), 12);
    // The rate in use occupies reply bytes 8 to 11, so a reply shorter than 12 bytes cannot be
    // used even if it reports success.
    if (got < 12 || check_tlv_response(NSK_TLV_SET_USER_PORT_IR, nullptr, slot, buf, got) != 0)
        return -1;
    // Copied without conversion because the cache holds the rate big-endian, as the getter's
    // get_be32 expects. The operational rate therefore changes only after an accepted reply, while
    // the administrative one was stored beforehand.
    memcpy(c + NSKC_IR_OPER, buf + 8, 4);
    return 0;
}

int nskyv_slot_set_DebugCli(element *slot, const char *text, int32_t length, int set_op)
{
    if (int rc = set_begin(slot, 0x1004))
        return rc;
    if (set_op != SET_OP_CHECK && set_op != SET_OP_COMMIT)
        return 0;
    uint8_t buf[NSK_TLV_BUF] = {};
    // The item is built at CHECK too, purely to validate the command; nothing is sent until
    // COMMIT. A null text gives length 0 and is refused like an invalid one.
    int n = text ? nsk_tlv_fxn_debug_cli(slot, text, length, buf) : 0;
    if (n == 0) {
        if (set_op == SET_OP_CHECK)
            tell(slot, "command string invalid.\n");
        return CSL_REFUSED;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    int got = send_items(slot, buf, n, NSK_TALK_REPLY);
    if (got == 0)
        return -1;
    // The verdict does not affect the result, so a command the module rejects still returns 0 and
    // whatever text it sent is logged.
    check_tlv_response(NSK_TLV_SET_DEBUG_CLI, nullptr, slot, buf, got);
    if (got > NSK_TLV_PAYLOAD) {
        // Zero filled and larger than any payload copied into it, because the length excludes the
        // bytes ahead of the payload. The text is therefore terminated before it is logged.
        char out[NSK_TLV_BUF] = {};
        memcpy(out, buf + NSK_TLV_PAYLOAD, static_cast<size_t>(got - NSK_TLV_PAYLOAD));
        sbmlog(LOG_INFO, nullptr, "dbg(%s): %s\n", loc_of(slot), out);
    }
    return 0;
}

int nskyv_slot_set_user_oam_1(element *slot, int32_t, int)
{
    NSK_IS_SLOT(slot);
    return CSL_REFUSED;
}

// ---- row setters -----------------------------------------------------------------------------

int nskyv_set_cos_tag_map_row(element *slot, const cos_tag_prio_map_row *row, int set_op)
{
    if (int rc = row_begin(slot, set_op))
        return rc;
    // SUPPORTED looks at the key alone and accepts a null row, which asks about the table in
    // general. CHECK and COMMIT need a real row. The other row setters work in the same stages.
    if (set_op == SET_OP_SUPPORTED) {
        if (row && row->priority > 7)
            return refuse_row("%s: SET_OP_SUPPORTED failed (Priority:%d)\n", slot, static_cast<int>(row->priority));
        return 0;
    }
    if (!row)
        return -1;
    if (set_op == SET_OP_CHECK && (row->priority > 7 || row->slc_prio < 1 || row->slc_prio > 4))
        return refuse_row("%s: SET_OP_CHECK failed (Priority:%d SlcPriority:%d)\n", slot,
                          static_cast<int>(row->priority), static_cast<int>(row->slc_prio));
    bool found = false;
    int i = find_row(slot, NSK_TAB_TAG, nsk_tag_row, -1,
                     [row](const uint8_t *r) { return be(r, NSK_TR_PRIO) == row->priority; }, nullptr, &found);
    // Rows of this table can only be changed, never added, so a priority without a row is an
    // error. No message text is passed because a lack of room cannot arise.
    if (!found)
        return -1;
    if (set_op == SET_OP_CHECK)
        return 0;
    const uint32_t w[] = {row->chassis, row->slot, row->priority, row->slc_prio};
    store_words(nsk_tag_row(nsk_cache(slot), i), w, 4);
    return nskyv_send_cos_maps(slot);
}

int nskyv_set_cos_dscp_map_row(element *slot, const cos_dscp_map_row *row, int set_op)
{
    if (int rc = row_begin(slot, set_op))
        return rc;
    if (set_op == SET_OP_SUPPORTED) {
        if (row && row->dscp > 63)
            return refuse_row("%s: SET_OP_SUPPORTED failed (Dscp:%d)\n", slot, static_cast<int>(row->dscp));
        return 0;
    }
    if (!row)
        return -1;
    // A DSCP has 6 bits, hence 63, and the internal priority runs from 1 to 4. COMMIT does not
    // repeat these range tests and relies on the earlier CHECK.
    if (set_op == SET_OP_CHECK && (row->dscp > 63 || row->slc_prio < 1 || row->slc_prio > 4))
        return refuse_row("%s: SET_OP_CHECK failed (Dscp:%d SlcPrio:%d)\n", slot, static_cast<int>(row->dscp),
                          static_cast<int>(row->slc_prio));
    bool found = false;
    int i = find_row(slot, NSK_TAB_DSCP, nsk_dscp_row, NSK_DR_STATUS,
                     [row](const uint8_t *r) { return be(r, NSK_DR_DSCP) == row->dscp; },
                     "No Dscp Map row available.\n", &found);
    // Either a row with this DSCP or a free one will do, so one call both changes and adds. *found
    // is not needed, since all six words are overwritten in both cases.
    if (i < 0)
        return -1;
    if (set_op == SET_OP_CHECK)
        return 0;
    const uint32_t w[] = {row->chassis, row->slot, row->dscp, row->slc_prio, row->row_status, row->storage_type};
    store_words(nsk_dscp_row(nsk_cache(slot), i), w, 6);
    return nskyv_send_cos_maps(slot);
}

int nskyv_set_vid_map_row(element *slot, const vid_map_row *row, int set_op)
{
    if (int rc = row_begin(slot, set_op))
        return rc;
    if (set_op == SET_OP_SUPPORTED) {
        if (row && row->from_vid > 4095)
            return refuse_row("%s: SET_OP_SUPPORTED failed (FromVid:%d)\n", slot, static_cast<int>(row->from_vid));
        return 0;
    }
    if (!row)
        return -1;
    if (set_op == SET_OP_CHECK && (row->from_vid > 4095 || row->to_vid > 4095))
        return refuse_row("%s: SET_OP_CHECK failed (FromVid:%d ToVid%d)\n", slot, static_cast<int>(row->from_vid),
                          static_cast<int>(row->to_vid));
    bool found = false;
    int i = find_row(slot, NSK_TAB_VLAN, nsk_vlan_row, NSK_VR_STATUS,
                     [row](const uint8_t *r) { return be(r, NSK_VR_FROM) == row->from_vid; },
                     "No free Vlan Translation row available.\n", &found);
    if (i < 0)
        return -1;
    if (set_op == SET_OP_CHECK)
        return 0;
    const uint32_t w[] = {row->chassis, row->slot, row->from_vid, row->to_vid, row->row_status, row->storage_type};
    store_words(nsk_vlan_row(nsk_cache(slot), i), w, 6);
    uint8_t buf[NSK_TLV_BUF] = {};
    // The builder gets no row index, only the slot, so the row must already be in the cache. If
    // the module refuses or stays silent the setter returns -1, but the cached row keeps the new
    // values.
    int got = send_items(slot, buf, nsk_tlv_fxn_vlan_tran_map(slot, buf), 4);
    if (got == 0 || check_tlv_response(NSK_TLV_SET_VLAN_MAP, nullptr, slot, buf, got) != 0)
        return -1;
    return 0;
}

int nskyv_set_flow_cfg_row(element *slot, const flow_cfg_row *row, int set_op)
{
    if (int rc = row_begin(slot, set_op))
        return rc;
    constexpr const char *supported = "%s: SET_OP_SUPPORTED failed (Vid:%d Priority:%d)\n";
    if (set_op == SET_OP_SUPPORTED) {
        // The key is the VID together with a priority from 0 to 8. VID 0 is refused here, while
        // the VLAN translation table accepts it.
        if (row && (row->vid < 1 || row->vid > 4095 || row->priority > 8))
            return refuse_row(supported, slot, static_cast<int>(row->vid), static_cast<int>(row->priority));
        return 0;
    }
    if (!row)
        return -1;
    if (set_op == SET_OP_CHECK && (row->vid < 1 || row->vid > 4095 || row->priority > 8 || row->ir_admin > IR_GIGABIT))
        return refuse_row("%s: SET_OP_CHECK failed (Vid:%d Priority:%d IR:%u)\n", slot, static_cast<int>(row->vid),
                          static_cast<int>(row->priority), row->ir_admin);
    bool found = false;
    int i = find_row(
        slot, NSK_TAB_FLOW, nsk_flow_row, NSK_FR_STATUS,
        [row](const uint8_t *r) { return be(r, NSK_FR_VID) == row->vid && be(r, NSK_FR_PRIO) == row->priority; },
        "No free FlowCfg row available.\n", &found);
    if (i < 0)
        return -1;
    if (set_op == SET_OP_CHECK)
        return 0;
    uint8_t *r = nsk_flow_row(nsk_cache(slot), i);
    const uint32_t w[] = {row->chassis,      row->slot,     row->vid,     row->priority,     row->row_status,
                          row->storage_type, row->ir_admin, row->ir_oper, row->clear_counter};
    // Status 1 with clear counter 4 is a command to reset counters, not a change of settings, so
    // it must not alter the stored row.
    if (row->row_status == 1 && row->clear_counter == 4) {
        // Without a match, i names a free row, and sending that would refer to a flow that does
        // not exist. CHECK cannot catch this, because it passes whenever a free row is available.
        if (!found) {
            sbmlog(LOG_DEBUG, nullptr, "%s: clear counters failed, row doesn't exist (Vid:%d Priority:%d)\n",
                   loc_of(slot), static_cast<int>(row->vid), static_cast<int>(row->priority));
            return -1;
        }
        // The row goes out as given; the cache keeps its own.
        uint8_t kept[NSK_FLOW_ROW_SIZE];
        // nskyv_send_flow_cfg_row takes only a row index, so the requested values have to sit in
        // the cache for the length of the send. The saved row is put back whether or not the send
        // worked.
        memcpy(kept, r, sizeof kept);
        store_words(r, w, 9);
        int failed = nskyv_send_flow_cfg_row(slot, i);
        memcpy(r, kept, sizeof kept);
        return failed ? -1 : 0;
    }
    // A free row may still hold bytes of its former flow, so it is wiped before use. In a matching
    // row, anything beyond the nine words written next is kept.
    if (!found)
        memset(r, 0, NSK_FLOW_ROW_SIZE);
    store_words(r, w, 9);
    // The cache is written before the send, so a failure returns -1 with the new row still stored.
    return nskyv_send_flow_cfg_row(slot, i) ? -1 : 0;
}

// ---- the operation table ---------------------------------------------------------------------

const SlotOps nskyvkq_ops = [] {
    // Starts as a copy of the default table, so an operation that is not assigned below keeps its
    // default behaviour. A new getter or setter takes effect only once it is assigned here.
    SlotOps o = default_slot_ops;
    o.getOperationType = nskyv_slot_get_operation_type;
    o.getAccControlActionUntag = nskyv_slot_get_AccControlActionUntag;
    o.setAccControlActionUntag = nskyv_slot_set_AccControlActionUntag;
    o.getAccControlActionTag = nskyv_slot_get_AccControlActionTag;
    o.setAccControlActionTag = nskyv_slot_set_AccControlActionTag;
    o.getAccControlVidList = nskyv_slot_get_AccControlVidList;
    o.setAccControlVidList = nskyv_slot_set_AccControlVidList;
    o.getLinkAggr = nskyv_slot_get_LinkAggr;
    o.setLinkAggr = nskyv_slot_set_LinkAggr;
    o.getStormControlBroadcast = nskyv_slot_get_StormControlBroadcast;
    o.setStormControlBroadcast = nskyv_slot_set_StormControlBroadcast;
    o.getStormControlMulticast = nskyv_slot_get_StormControlMulticast;
    o.setStormControlMulticast = nskyv_slot_set_StormControlMulticast;
    o.getStormControlUnicast = nskyv_slot_get_StormControlUnicast;
    o.setStormControlUnicast = nskyv_slot_set_StormControlUnicast;
    o.setCoSMode = nskyv_slot_set_CoSMode;
    o.setDscpRemark = nskyv_slot_set_DscpRemark;
    o.setDscpEgressMode = nskyv_slot_set_DscpEgressMode;
    o.setDscpIngressEf = nskyv_slot_set_DscpIngressEf;
    o.setDscpIngressAf = nskyv_slot_set_DscpIngressAf;
    o.setDscpIngressCs = nskyv_slot_set_DscpIngressCs;
    o.setDscpIngressZeroDscp = nskyv_slot_set_DscpIngressZeroDscp;
    o.setDscpIngressAllOther = nskyv_slot_set_DscpIngressAllOther;
    o.setIometrix = nskyv_slot_set_Iometrix;
    o.setLgaInterval = nskyv_slot_set_LgaInterval;
    o.setLgaAction = nskyv_slot_set_LgaAction;
    o.setPmInterval = nskyv_slot_set_PmInterval;
    o.setPmSelector = nskyv_slot_set_PmSelector;
    o.setPmAction = nskyv_slot_set_PmAction;
    o.getPmCapabilities = nskyv_slot_get_PmCapabilities;
    o.setManagementVid = nskyv_slot_set_ManagementVid;
    o.getCoSMode = nskyv_slot_get_CoSMode;
    o.getDscpRemark = nskyv_slot_get_DscpRemark;
    o.getDscpEgressMode = nskyv_slot_get_DscpEgressMode;
    o.getDscpIngressEf = nskyv_slot_get_DscpIngressEf;
    o.getDscpIngressAf = nskyv_slot_get_DscpIngressAf;
    o.getDscpIngressCs = nskyv_slot_get_DscpIngressCs;
    o.getDscpIngressZeroDscp = nskyv_slot_get_DscpIngressZeroDscp;
    o.getDscpIngressAllOther = nskyv_slot_get_DscpIngressAllOther;
    o.getIometrix = nskyv_slot_get_Iometrix;
    o.getLgaInterval = nskyv_slot_get_LgaInterval;
    o.getLgaAction = nskyv_slot_get_LgaAction;
    o.getPmInterval = nskyv_slot_get_PmInterval;
    o.getPmSelector = nskyv_slot_get_PmSelector;
    o.getPmAction = nskyv_slot_get_PmAction;
    o.getManagementVid = nskyv_slot_get_ManagementVid;
    o.getUserPortIR = nskyv_slot_get_UserPortIR;
    o.setUserPortIR = nskyv_slot_set_UserPortIR;
    o.setDebugCli = nskyv_slot_set_DebugCli;
    o.getSupportsEnsk = nskyv_slot_get_SupportsEnsk;
    o.getMaxFlowCfgSize = nskyv_slot_get_MaxFlowCfgSize;
    o.getMaxVlanTranSize = nskyv_slot_get_MaxVlanTranSize;
    o.getMaxDscpMapSize = nskyv_slot_get_MaxDscpMapSize;
    o.getMaxCosPrioSize = nskyv_slot_get_MaxCosPrioSize;
    o.getLedColor = nskyv_slot_get_led_color;
    o.getLedDescription = nskyv_slot_get_led_description;
    o.getMaxLed = nskyv_slot_get_max_led;
    o.setFlowCfgRow = nskyv_set_flow_cfg_row;
    o.setVidMapRow = nskyv_set_vid_map_row;
    o.setCoSDscpMapRow = nskyv_set_cos_dscp_map_row;
    o.setCoSTagPrioMapRow = nskyv_set_cos_tag_map_row;
    o.getFlowCfgSize = nskyv_get_flow_cfg_table_size;
    o.getVidMapSize = nskyv_get_vid_map_size;
    o.getCoSDscpMapSize = nskyv_get_cos_dscp_map_size;
    o.getCoSTagPrioMapSize = nskyv_get_cos_tag_map_size;
    o.getFlowCfgTable = nskyv_get_flow_cfg_table;
    o.getVidMapTable = nskyv_get_vid_map_table;
    o.getCoSDscpMapTable = nskyv_get_cos_dscp_map_table;
    o.getCoSTagPrioMapTable = nskyv_get_cos_tag_map_table;
    o.getLgaStats = nskyv_slot_get_lga_stats;
    o.getPmStats = nskyv_slot_get_pm_stats;
    return o;
}();
