// The TLV-managed service module's items: the reply rules, the builders
// that turn the cache into set items, the readers that take get replies
// into the cache, and the senders of the table operations (vx520_nskyvkq.h).
//
// Every reply is outside input: a reader checks its first item (type,
// status, the length byte where the item has a fixed size) and bounds every
// count by the bytes that came; a failing reader writes nothing.
#include "sbtd/slots/rm/vx520_nskyvkq.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/slots/rm/vlan_list.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

const char *loc_of(const element *e) { return e->loc.text; }

// The first two location indices are chassis and slot; the readers of the flow, VLAN, DSCP and tag
// tables copy them into the rows they store.
uint32_t chassis_of(const element *slot) { return slot->loc.idx[0]; }
uint32_t slot_of(const element *slot) { return slot->loc.idx[1]; }

// The slot a port's items go through.
element *slot_of_port(element *port) { return port->type == ELEMENT_PORT ? port->parent : port; }

// Ports count from 1 and records from 0, so port 1 is at NSKC_PORTS and port 3 two record sizes
// further. There is no range check here: callers test the port first.
uint8_t *port_record(uint8_t *c, int port) { return c + NSKC_PORTS + NSK_PORT_CACHE_SIZE * (port - 1); }

// Sends the n request bytes of buf (NSK_TLV_BUF bytes) with command cmd and
// answers the reply's data length (0 for none); buf then holds the reply and
// zeros after it, so that no request byte is taken for a reply byte.  A
// module without stage 2, or a slot without the family's context, is sent
// nothing.
int nsk_exchange(element *slot, uint8_t cmd, uint8_t *buf, int n, int exp)
{
    int got = nsk_stage2(slot) && nsk_cache(slot) ? rm_tlv_message(slot, cmd, buf, n, exp, NSK_TLV_BUF) : 0;
    // The clamp keeps the memset below inside buf: a negative count would start it before the
    // buffer and a large one would wrap its size. A result of 0 leaves buf all zeros, which
    // callers take as no reply.
    got = std::clamp(got, 0, NSK_TLV_BUF);
    memset(buf + got, 0, static_cast<size_t>(NSK_TLV_BUF - got));
    return got;
}

// A get of the item {type, n value bytes}.
int nsk_get(element *slot, uint8_t *buf, uint8_t type, std::initializer_list<uint8_t> value, int exp)
{
    // The request is type, length, value. The loopback reader's {1} gives three bytes and an empty
    // list gives two. buf must hold NSK_TLV_BUF bytes, since the reply comes back in it.
    buf[NSK_TLV_TYPE] = type;
    buf[NSK_TLV_LEN] = static_cast<uint8_t>(value.size());
    std::copy(value.begin(), value.end(), buf + NSK_TLV_VALUE);
    return nsk_exchange(slot, RM_CMD_TLV_GET, buf, NSK_TLV_VALUE + static_cast<int>(value.size()), exp);
}

// The reply's first item: the requested type, status 0, whole within the
// bytes that came, with the exact length byte (exact >= 0), the echoed
// index in byte 4 (index >= 0) and payload bytes within the bounds given.
// Else the failure line.
bool reply_ok(const char *fn, element *slot, const uint8_t *buf, int got, uint8_t type, int exact, int index,
              int min_payload = 0, int max_payload = NSK_TLV_BUF)
{
    // The length byte counts everything after itself, including two bytes ahead of the payload.
    // For the user port rates a length of 10 means 8 payload bytes and a whole item of 12 bytes,
    // so got must be at least 12; further bytes behind the item are allowed.
    int payload = buf[NSK_TLV_LEN] - 2;
    bool ok = got >= NSK_TLV_PAYLOAD && buf[NSK_TLV_TYPE] == type && buf[NSK_TLV_STATUS] == NSK_ST_OK &&
              payload >= 0 && buf[NSK_TLV_LEN] + 2 <= got && (exact < 0 || buf[NSK_TLV_LEN] == exact) &&
              (index < 0 || (payload >= 1 && buf[NSK_TLV_PAYLOAD] == index)) && payload >= min_payload &&
              payload <= max_payload;
    // The three header bytes can be logged even when the reply was shorter, because nsk_exchange
    // has zeroed everything after the received bytes.
    if (!ok)
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed tlv get (%02x/%02x/%02x)\n", fn, loc_of(slot), buf[NSK_TLV_TYPE],
               buf[NSK_TLV_LEN], buf[NSK_TLV_STATUS]);
    return ok;
}

// Payload bytes of a checked first item.
int payload_len(const uint8_t *buf) { return buf[NSK_TLV_LEN] - 2; }

// value_len leaves out the two head bytes, so the whole item takes value_len + 2. It is stored in
// one byte and must not exceed 255.
void put_item_head(uint8_t *buf, uint8_t type, int value_len)
{
    buf[NSK_TLV_TYPE] = type;
    buf[NSK_TLV_LEN] = static_cast<uint8_t>(value_len);
}

// The class-of-service mode the two map enables give: neither 5, DSCP 2,
// tag 3, both 4.
void derive_cos_mode(uint8_t *c)
{
    // The DSCP and tag readers both call this after storing their own enable; the other enable is
    // whatever the cache holds, so the mode settles once both have run.
    bool dscp = c[NSKC_DSCP_ENABLE] != 0, tag = c[NSKC_TAG_ENABLE] != 0;
    c[NSKC_COS_MODE] = dscp && tag ? 4 : dscp ? 2 : tag ? 3 : 5;
}

// The result text of a completed cable test.
void cable_text(uint8_t *rec)
{
    static const char *const names[] = {"default", "invalid", "good", "mismatch", "short", "open"};
    constexpr size_t size = NSKP_CABLE_TEXT_SIZE;
    char *text = reinterpret_cast<char *>(rec + NSKP_CABLE_TEXT);
    memset(text, 0, size);
    size_t used = 0;
    // used is capped at size - 1, so size - used stays at least 1 and later snprintf calls can
    // still write their terminator. snprintf returns the length it wanted, which may be more than
    // fitted, and a negative value on error.
    auto add = [&](int n) { used = std::min(used + static_cast<size_t>(std::max(n, 0)), size - 1); };
    for (int pair = 1; pair <= 4; pair++) {
        // A pair takes two bytes: a code and a number that is printed for codes 3 to 5. {3, 12}
        // prints "mismatch:12", {2, 0} prints "good" and a code of 7 prints "error".
        const uint8_t *p = rec + NSKP_CABLE_PAIRS + 2 * (pair - 1);
        add(snprintf(text + used, size - used, "\npair%d: ", pair));
        if (p[0] >= 3 && p[0] <= 5)
            add(snprintf(text + used, size - used, "%s:%d", names[p[0]], p[1]));
        else
            add(snprintf(text + used, size - used, "%s", p[0] <= 2 ? names[p[0]] : "error"));
    }
    // The time is kept as four big-endian bytes, written by nsk_tlv_fxn_cable_test or by the reply
    // of a completed test. ctime_r needs 26 bytes and ends its text with a newline; if it fails,
    // the time is left empty.
    time_t t = static_cast<time_t>(get_be32(rec + NSKP_CABLE_TIME));
    char when[32] = "";
    if (!ctime_r(&t, when))
        when[0] = '\0';
    snprintf(text + used, size - used, "\n%s\n", when);
}

}  // namespace

// ---- reply rules -----------------------------------------------------------------------------

int validate_tlv_buf(const uint8_t *buf, int len)
{
    // Adds up item sizes until the end is reached. Eight bytes holding two items of length 2 give
    // 4, then 8, and pass; with a ninth byte the walk stops at 8 and fails. An empty buffer fails
    // too. A return of 0 means well formed.
    int total = 0;
    if (len >= 1) {
        // The second test keeps the read of the length byte inside the buffer. A step adds at
        // least 2, so the loop ends even on zero lengths.
        while (total < len && total + NSK_TLV_LEN < len)
            total += buf[total + NSK_TLV_LEN] + 2;
        if (total == len)
            return 0;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s: validate data buf failed: max_len=%d len=%d\n", __func__, len, total);
    return 1;
}

int check_tlv_response(uint8_t type, element *port, element *slot, const uint8_t *buf, int len)
{
    // The item chain must be proved whole first: the search below steps by the length bytes and
    // has no check of its own that they stay within len.
    if (validate_tlv_buf(buf, len) != 0)
        return 1;
    const uint8_t *found = nullptr;
    for (int at = 0; at < len && !found; at += buf[at + NSK_TLV_LEN] + 2)
        if (buf[at + NSK_TLV_TYPE] == type)
            found = buf + at;
    // A reply that does not mention the type is no refusal, so it counts as accepted.
    if (!found)
        return 0;
    // An item without a value has no status: it reads as accepted.
    uint8_t status = found[NSK_TLV_LEN] >= 1 ? found[NSK_TLV_STATUS] : uint8_t{NSK_ST_OK};
    uint8_t first = buf[NSK_TLV_LEN] >= 1 ? buf[NSK_TLV_STATUS] : uint8_t{NSK_ST_OK};
    const char *where = loc_of(port ? port : slot);
    // Pending is tested before the first item's status, so an item still in process returns 0
    // whatever the first item says.
    if (status == NSK_ST_PENDING) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): tlv type 0x%02x in process\n", __func__, where, type);
        return 0;
    }
    // The first item decides, the found item's status is the one reported.
    if (first == NSK_ST_OK)
        return 0;
    // A quiet refusal still returns 1; it differs from other refusals in leaving out the log line.
    if (first != NSK_ST_QUIET_REFUSAL)
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): tlv response error code = %d\n", __func__, where, status);
    return 1;
}

// ---- the cache -------------------------------------------------------------------------------

namespace {

// The slot's private memory when it holds the family's context (a port's:
// its slot's), else none.
uint8_t *context_of(element *e)
{
    if (e && e->type == ELEMENT_PORT)
        e = e->parent;
    // The size test is what lets the rest of the code use fixed offsets into the memory. A bank
    // smaller than NSK_CONTEXT_SIZE is treated as having no context.
    if (!get_rm(e) || e->pmem->nregs < NSK_CONTEXT_SIZE)
        return nullptr;
    return e->pmem->bank;
}

}  // namespace

// Returns null without a context. The builders use the result untested, so their caller must know
// that the slot has one; the readers rely on nsk_exchange, which answers 0 in that case.
uint8_t *nsk_cache(element *e)
{
    uint8_t *ctx = context_of(e);
    return ctx ? ctx + NSK_CACHE : nullptr;
}

int nsk_table_size(element *slot, nsk_table t)
{
    // The array is indexed by nsk_table, so its order must follow that enum. The minimum stops a
    // stored size byte from taking row loops past the rows the cache has room for; without a
    // context the size is 0 and such loops do not run.
    static constexpr int most[] = {NSK_FLOW_ROWS, NSK_VLAN_ROWS, NSK_DSCP_ROWS, NSK_TAG_ROWS};
    const uint8_t *ctx = context_of(slot);
    return ctx ? std::min<int>(ctx[NSK_TABLE_SIZES + t], most[t]) : 0;
}

// With stage2 false the sizes become 0, so the table builders send no rows and the table readers
// store none.
void nsk_set_table_sizes(element *slot, bool stage2)
{
    uint8_t *ctx = context_of(slot);
    if (!ctx)
        return;
    uint8_t *s = ctx + NSK_TABLE_SIZES;
    s[NSK_TAB_FLOW] = stage2 ? NSK_FLOW_ROWS : 0;
    s[NSK_TAB_VLAN] = stage2 ? NSK_VLAN_ROWS : 0;
    s[NSK_TAB_DSCP] = stage2 ? NSK_DSCP_ROWS : 0;
    s[NSK_TAB_TAG] = stage2 ? NSK_TAG_ROWS : 0;
}

namespace {

// The port count the cache is checked against: the slot's, at most the
// cache's four records.
int port_count(element *slot) { return std::min(slot->nmaxchildren, NSK_PORTS); }

// This does not return, so callers can use the cache pointer after their check without a further
// test.
[[noreturn]] void bad_port(const char *what, element *e, int max)
{
    sbmlog(LOG_ERR, nullptr, "%s(%s) failed! max %d!\n", what, loc_of(e), max);
    failure("Assertion failed", __FILE__, __LINE__, what);
}

}  // namespace

// A bad port number or a missing context is treated as a programming error and ends in bad_port.
// Where the port may be out of range, test it before calling.
uint8_t *nsk_data_from_port_num(element *slot, int port)
{
    uint8_t *c = nsk_cache(slot);
    int max = port_count(slot);
    if (!c || port < 1 || port > max)
        bad_port("data_from_port_num", slot, max);
    return port_record(c, port);
}

uint8_t *nsk_data_from_pi(element *port)
{
    element *slot = slot_of_port(port);
    uint8_t *c = nsk_cache(slot);
    int max = port_count(slot);
    if (!c || port->id < 1 || port->id > max)
        bad_port("data_from_pi", port, max);
    return port_record(c, port->id);
}

// The offset from rm_port_cfg_at is applied to the start of the context, not to the cache inside
// it, hence context_of in place of nsk_cache.
uint8_t *nsk_tlv_from_pi(element *port)
{
    element *slot = slot_of_port(port);
    uint8_t *ctx = context_of(slot);
    int max = port_count(slot);
    if (!ctx || port->id < 1 || port->id > max)
        bad_port("tlv_from_pi", port, max);
    return ctx + rm_port_cfg_at(port->id);
}

uint8_t *nskyv_port_stats_timestamp(element *port)
{
    element *slot = slot_of_port(port);
    uint8_t *c = nsk_cache(slot);
    // These are the tests of nsk_data_from_pi, but here a failure gives null, which the caller has
    // to handle.
    if (!c || port->id < 1 || port->id > port_count(slot))
        return nullptr;
    return port_record(c, port->id) + NSKP_STATS_TS;
}

// A port may be passed as well as a slot, since slot_of_port moves up to the parent. Without
// module memory the answer is false.
bool nsk_stage2(element *slot)
{
    const uint8_t *rm = get_rm(slot_of_port(slot));
    return rm && rm_has_feature(rm, RM_FEAT_STAGE2);
}

// ---- builders --------------------------------------------------------------------------------

int nsk_tlv_fxn_vlan_access_ctrl(element *slot, uint8_t *buf)
{
    const uint8_t *c = nsk_cache(slot);
    // The stored list length is cut to the list's capacity before it is used for the copy. Six
    // list bytes give a length byte of 8 and a return of 10: builders return the size of the whole
    // item, head included.
    int n = std::min<int>(c[NSKC_VID_LIST_LEN], NSKC_VID_LIST_SIZE);
    put_item_head(buf, NSK_TLV_SET_ACC_CONTROL, n + 2);
    buf[2] = c[NSKC_ACC_UNTAG];
    buf[3] = c[NSKC_ACC_TAG];
    memcpy(buf + 4, c + NSKC_VID_LIST, static_cast<size_t>(n));
    return n + 4;
}

// Rows go out in table order with no presence test, unlike the DSCP and VLAN maps. Eight rows
// would give a length byte of 17 and a return of 19.
int nsk_tlv_fxn_vlan_tag_prio_map(element *slot, uint8_t *buf)
{
    uint8_t *c = nsk_cache(slot);
    int rows = nsk_table_size(slot, NSK_TAB_TAG);
    put_item_head(buf, NSK_TLV_SET_TAG_MAP, 1 + 2 * rows);
    buf[2] = c[NSKC_TAG_ENABLE];
    for (int i = 0; i < rows; i++) {
        const uint8_t *r = nsk_tag_row(c, i);
        // Row fields are kept as 32-bit big-endian words and sent as single bytes, so values above
        // 255 lose their upper bits.
        buf[3 + 2 * i] = static_cast<uint8_t>(get_be32(r + NSK_TR_PRIO));
        buf[4 + 2 * i] = static_cast<uint8_t>(get_be32(r + NSK_TR_CLASS));
    }
    return 3 + 2 * rows;
}

int nsk_tlv_fxn_cos_dscp_map(element *slot, uint8_t *buf)
{
    uint8_t *c = nsk_cache(slot);
    int rows = nsk_table_size(slot, NSK_TAB_DSCP);
    int len = 1 + 3 * rows;
    // The item has its full length however many rows are present, so the space of absent rows must
    // be zeroed here; buf may hold anything on entry.
    memset(buf, 0, static_cast<size_t>(len + 2));
    put_item_head(buf, NSK_TLV_SET_DSCP_MAP, len);
    buf[2] = c[NSKC_DSCP_ENABLE];
    // Present rows are packed to the front. If the middle one of three rows is absent, the first
    // and third start at bytes 3 and 6, and bytes 9 to 11 stay zero.
    uint8_t *at = buf + 3;
    for (int i = 0; i < rows; i++) {
        const uint8_t *r = nsk_dscp_row(c, i);
        uint32_t status = get_be32(r + NSK_DR_STATUS);
        if (!nsk_row_present(status))
            continue;
        *at++ = static_cast<uint8_t>(status);
        *at++ = static_cast<uint8_t>(get_be32(r + NSK_DR_DSCP));
        *at++ = static_cast<uint8_t>(get_be32(r + NSK_DR_CLASS));
    }
    return len + 2;
}

int nsk_tlv_fxn_vlan_tran_map(element *slot, uint8_t *buf)
{
    uint8_t *c = nsk_cache(slot);
    int rows = nsk_table_size(slot, NSK_TAB_VLAN);
    int len = 2 + 5 * rows;
    memset(buf, 0, static_cast<size_t>(len + 2));
    put_item_head(buf, NSK_TLV_SET_VLAN_MAP, len);
    for (int i = 0; i < rows; i++) {
        const uint8_t *r = nsk_vlan_row(c, i);
        uint32_t status = get_be32(r + NSK_VR_STATUS);
        if (!nsk_row_present(status))
            continue;
        // Unlike in the DSCP map, a row keeps its position here: row 2 starts at byte 14 even when
        // rows 0 and 1 are absent, and their bytes stay zero.
        uint8_t *at = buf + 4 + 5 * i;
        at[0] = static_cast<uint8_t>(status);
        put_be16(at + 1, static_cast<uint16_t>(get_be32(r + NSK_VR_FROM)));
        put_be16(at + 3, static_cast<uint16_t>(get_be32(r + NSK_VR_TO)));
        // Set as soon as one row is present, so an empty table leaves this byte 0.
        // nskyv_clear_tables sets the same byte to 1 with all rows zero.
        buf[3] = 1;
    }
    return len + 2;
}

int nsk_tlv_fxn_user_port_IR(element *slot, uint8_t *buf)
{
    const uint8_t *c = nsk_cache(slot);
    put_item_head(buf, NSK_TLV_SET_USER_PORT_IR, 4);
    // The admin rate alone is sent; the operating rate comes back through
    // nsk_get_tlv_fxn_user_port_IR. Both are copied as raw bytes, so no byte order conversion is
    // needed.
    memcpy(buf + 2, c + NSKC_IR_ADMIN, 4);
    return 6;
}

int nsk_tlv_fxn_traffic_gen(element *port, uint8_t *buf)
{
    const uint8_t *rec = nsk_data_from_pi(port);
    put_item_head(buf, NSK_TLV_SET_TRAFFIC_GEN, 1 + NSK_VKR_SIZE);
    buf[2] = static_cast<uint8_t>(port->id);
    memcpy(buf + 3, rec + NSKP_VKR, NSK_VKR_SIZE);
    return 3 + NSK_VKR_SIZE;
}

int nsk_tlv_fxn_smart_loopback(element *port, uint8_t *buf)
{
    const uint8_t *rec = nsk_data_from_pi(port);
    // The 11 value bytes are port, action, swap, six address bytes and two VLAN bytes, the same
    // order in which the loopback reader takes them from its payload.
    put_item_head(buf, NSK_TLV_SET_LOOPBACK, 11);
    buf[2] = static_cast<uint8_t>(port->id);
    buf[3] = rec[NSKP_LB_ACTION];
    buf[4] = rec[NSKP_LB_SWAP];
    memcpy(buf + 5, rec + NSKP_LB_MAC, 6);
    memcpy(buf + 11, rec + NSKP_LB_VID, 2);
    return 13;
}

int nsk_tlv_fxn_cable_test(element *port, uint8_t *buf)
{
    uint8_t *rec = nsk_data_from_pi(port);
    struct timespec now{};
    clock_time_of_day(&now);
    // Building the item also stamps the port record, so a build that is not sent still changes the
    // stored time. The same four bytes go into the item, and a completed test's reply overwrites
    // them.
    put_be32(rec + NSKP_CABLE_TIME, static_cast<uint32_t>(now.tv_sec));
    put_item_head(buf, NSK_TLV_SET_CABLE_TEST, 6);
    buf[2] = static_cast<uint8_t>(port->id);
    buf[3] = rec[NSKP_CABLE_STATUS];
    memcpy(buf + 4, rec + NSKP_CABLE_TIME, 4);
    return 8;
}

int nsk_tlv_fxn_iometrix(element *slot, uint8_t *buf)
{
    put_item_head(buf, NSK_TLV_SET_IOMETRIX, 1);
    buf[2] = nsk_cache(slot)[NSKC_IOMETRIX];
    return 3;
}

int nsk_tlv_fxn_link_aggr(element *slot, uint8_t *buf)
{
    put_item_head(buf, NSK_TLV_SET_LINK_AGGR, 1);
    buf[2] = nsk_cache(slot)[NSKC_AGGR_ADMIN];
    return 3;
}

int nsk_tlv_fxn_loss_gain(element *slot, uint8_t *buf)
{
    const uint8_t *c = nsk_cache(slot);
    put_item_head(buf, NSK_TLV_SET_LOSS_GAIN, 5);
    memcpy(buf + 2, c + NSKC_LGA_INTERVAL, 4);
    buf[6] = c[NSKC_LGA_ACTION];
    return 7;
}

int nsk_tlv_fxn_perf_mon(element *slot, uint8_t *buf)
{
    // Building with action 3 changes the cache itself: build the item once for a start, as a
    // second build would wipe results read in between.
    uint8_t *c = nsk_cache(slot);
    // A start empties the area of the selector's results; selector 5 clears
    // the second area although its results come into the first.
    if (c[NSKC_PM_ACTION] == 3)
        memset(c + (c[NSKC_PM_SELECTOR] == 2 ? NSKC_PM_AREA1 : NSKC_PM_AREA2), 0, NSK_PM_AREA_SIZE);
    put_item_head(buf, NSK_TLV_SET_PERF_MON, 8);
    memcpy(buf + 2, c + NSKC_PM_INTERVAL, 4);
    buf[6] = c[NSKC_PM_SELECTOR];
    buf[7] = c[NSKC_PM_ACTION];
    memcpy(buf + 8, c + NSKC_MGMT_VID, 2);
    return 10;
}

int nsk_tlv_fxn_debug_cli(element *, const char *text, int text_length, uint8_t *buf)
{
    // Returns 0 and writes nothing when the text does not fit, so a result of 0 must not be sent
    // as an item.
    if (text_length < 0 || text_length > NSK_DEBUG_CLI_MAX)
        return 0;
    if (text_length >= 3 && strncmp(text, "off", 3) == 0) {
        put_item_head(buf, NSK_TLV_SET_DEBUG_CLI, 1);
        buf[2] = 0;
        return 3;
    }
    // The value is the byte 2, the text and a closing zero, hence text_length + 2. Four characters
    // give a length byte of 6 and a return of 8; text itself need not be terminated.
    put_item_head(buf, NSK_TLV_SET_DEBUG_CLI, text_length + 2);
    buf[2] = 2;
    memcpy(buf + 3, text, static_cast<size_t>(text_length));
    buf[3 + text_length] = 0;
    return text_length + 4;
}

// The second column is the port whose element the builder needs, since those builders write
// port->id and use its record. Rows with 0 are for builders that work from the slot's cache. The
// DSCP map has no row here; nskyv_send_cos_maps sends it.
const NskTlvFxn tlv_fxn[NSK_TLV_FXN_COUNT] = {
    {nsk_tlv_fxn_vlan_access_ctrl, 0, NSK_TLV_SET_ACC_CONTROL, 4},
    {nsk_tlv_fxn_vlan_tag_prio_map, 0, NSK_TLV_SET_TAG_MAP, 4},
    {nsk_tlv_fxn_user_port_IR, 0, NSK_TLV_SET_USER_PORT_IR, 12},
    {nsk_tlv_fxn_traffic_gen, 4, NSK_TLV_SET_TRAFFIC_GEN, 5},
    {nsk_tlv_fxn_traffic_gen, 3, NSK_TLV_SET_TRAFFIC_GEN, 5},
    {nsk_tlv_fxn_traffic_gen, 2, NSK_TLV_SET_TRAFFIC_GEN, 5},
    {nsk_tlv_fxn_traffic_gen, 1, NSK_TLV_SET_TRAFFIC_GEN, 5},
    {nsk_tlv_fxn_smart_loopback, 4, NSK_TLV_SET_LOOPBACK, 5},
    {nsk_tlv_fxn_smart_loopback, 3, NSK_TLV_SET_LOOPBACK, 5},
    {nsk_tlv_fxn_smart_loopback, 2, NSK_TLV_SET_LOOPBACK, 5},
    {nsk_tlv_fxn_smart_loopback, 1, NSK_TLV_SET_LOOPBACK, 5},
    {nsk_tlv_fxn_cable_test, NSK_CABLE_PORT, NSK_TLV_SET_CABLE_TEST, 5},
    {nsk_tlv_fxn_iometrix, 0, NSK_TLV_SET_IOMETRIX, 4},
    {nsk_tlv_fxn_link_aggr, 0, NSK_TLV_SET_LINK_AGGR, 4},
    {nsk_tlv_fxn_loss_gain, 0, NSK_TLV_SET_LOSS_GAIN, 4},
    {nsk_tlv_fxn_perf_mon, 0, NSK_TLV_SET_PERF_MON, 4},
};

// ---- readers ---------------------------------------------------------------------------------

int nsk_get_tlv_fxn_user_port_IR(element *slot)
{
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_USER_PORT_IR, {}, 12);
    // No reply at all gives 1 without a log line; a reply that fails the rules gives 1 after
    // reply_ok has logged it.
    if (got == 0)
        return 1;
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_USER_PORT_IR, 10, -1))
        return 1;
    // The cache pointer needs no null test here: a non-zero reply length means nsk_exchange found
    // the context.
    uint8_t *c = nsk_cache(slot);
    memcpy(c + NSKC_IR_ADMIN, buf + 4, 4);
    memcpy(c + NSKC_IR_OPER, buf + 8, 4);
    return 0;
}

int nsk_get_tlv_fxn_vlan_access_ctrl(element *slot)
{
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_ACC_CONTROL, {}, 192);
    if (got == 0)
        return 1;
    // The two actions must be there and the list must fit the cache.
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_ACC_CONTROL, -1, -1, 2, 2 + NSKC_VID_LIST_SIZE))
        return 1;
    // Two header bytes and the two actions come off the length, so a length of 10 leaves 6 list
    // bytes. The payload bounds given to reply_ok keep n between 0 and NSKC_VID_LIST_SIZE.
    int n = buf[NSK_TLV_LEN] - 4;
    uint8_t *c = nsk_cache(slot);
    c[NSKC_ACC_UNTAG] = buf[4];
    c[NSKC_ACC_TAG] = buf[5];
    c[NSKC_VID_LIST_LEN] = static_cast<uint8_t>(n);
    // Zeroing first keeps the end of an earlier, longer list from staying behind a shorter one.
    // The text is then made from the stored list, so the copy has to come before it.
    memset(c + NSKC_VID_LIST, 0, NSKC_VID_LIST_SIZE);
    memcpy(c + NSKC_VID_LIST, buf + 6, static_cast<size_t>(n));
    char *text = reinterpret_cast<char *>(c + NSKC_VID_TEXT);
    memset(text, 0, NSKC_VID_TEXT_SIZE);
    RmAccVidListtoString(c + NSKC_VID_LIST, text, static_cast<size_t>(n), NSKC_VID_TEXT_SIZE);
    return 0;
}

int nsk_get_tlv_fxn_link_aggr(element *slot)
{
    // For such a slot there is nothing to ask: the reader returns success and leaves the cache as
    // it was. The iometrix, loss/gain and performance readers do the same.
    if (RmIsCpe(slot))
        return 0;
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_LINK_AGGR, {}, 6);
    if (got == 0)
        return 1;
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_LINK_AGGR, 4, -1))
        return 1;
    uint8_t *c = nsk_cache(slot);
    // The reported admin value is taken only while the cache holds 0, so a value already set is
    // kept; the operating value is refreshed on every good reply.
    if (c[NSKC_AGGR_ADMIN] == 0)
        c[NSKC_AGGR_ADMIN] = buf[4];
    c[NSKC_AGGR_OPER] = buf[5];
    return 0;
}

int nsk_get_tlv_fxn_flow_cfg_table(element *slot)
{
    // A full page is 14 rows of 13 bytes, 182 in all, which with the 4 bytes before them fits the
    // 192 asked for. Three pages limit the read to 42 rows.
    constexpr int row_bytes = 13, page_rows = 14, pages = 3;
    uint8_t *c = nsk_cache(slot);
    int size = nsk_table_size(slot, NSK_TAB_FLOW);
    int next = 0;
    // The key is the VLAN id and priority of the last row seen and tells the module where to go
    // on; zeros ask for the first page.
    uint8_t key[3] = {0, 0, 0};
    bool dropped = false;
    for (int page = 0; page < pages; page++) {
        uint8_t buf[NSK_TLV_BUF] = {};
        int got = nsk_get(slot, buf, NSK_TLV_GET_FLOW_ROWS, {key[0], key[1], key[2]}, 192);
        // No reply ends the read without an error, and rows from earlier pages stay stored. This
        // also covers a slot without a context, where c is null and must not be used.
        if (got == 0)
            return 0;
        if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_FLOW_ROWS, -1, -1))
            return 1;
        int rows = std::min(payload_len(buf) / row_bytes, page_rows);
        for (int i = 0; i < rows; i++) {
            const uint8_t *r = buf + NSK_TLV_PAYLOAD + row_bytes * i;
            // The key is taken before the full-table test, so paging moves on even when the row
            // itself is dropped.
            memcpy(key, r + 1, 3);
            if (next >= size) {
                if (!dropped)
                    sbmlog(LOG_DEBUG, nullptr, "%s(%s): flow table full at %d rows, further rows dropped\n", __func__,
                           loc_of(slot), size);
                dropped = true;
                continue;
            }
            uint8_t *row = nsk_flow_row(c, next++);
            put_be32(row + NSK_FR_CHASSIS, chassis_of(slot));
            put_be32(row + NSK_FR_SLOT, slot_of(slot));
            put_be32(row + NSK_FR_STATUS, r[0]);
            put_be32(row + NSK_FR_VID, get_be16(r + 1));
            put_be32(row + NSK_FR_PRIO, r[3]);
            memcpy(row + NSK_FR_RATE_ADMIN, r + 4, 4);
            memcpy(row + NSK_FR_RATE_OPER, r + 8, 4);
            put_be32(row + NSK_FR_CLEAR, 2);
        }
        // A short page is the last one. 182 payload bytes give 14 rows and another request; 100
        // give 7 and end the loop.
        if (rows < page_rows)
            break;
    }
    return 0;
}

int nsk_get_tlv_fxn_vlan_tran_map(element *slot)
{
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_VLAN_MAP, {}, 26);
    if (got == 0)
        return 1;
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_VLAN_MAP, -1, -1))
        return 1;
    uint8_t *c = nsk_cache(slot);
    // Two payload bytes precede the rows. A 26-byte reply has 22 payload bytes, so (22 - 2) / 5
    // gives 4 rows. The max covers a payload under 2 bytes, and the division drops a partial last
    // row.
    int rows = std::min(nsk_table_size(slot, NSK_TAB_VLAN), std::max(payload_len(buf) - 2, 0) / 5);
    for (int i = 0; i < rows; i++) {
        const uint8_t *r = buf + NSK_TLV_PAYLOAD + 2 + 5 * i;
        uint8_t *row = nsk_vlan_row(c, i);
        put_be32(row + NSK_VR_CHASSIS, chassis_of(slot));
        put_be32(row + NSK_VR_SLOT, slot_of(slot));
        put_be32(row + NSK_VR_STATUS, r[0]);
        put_be32(row + NSK_VR_FROM, get_be16(r + 1));
        put_be32(row + NSK_VR_TO, get_be16(r + 3));
    }
    return 0;
}

int nsk_get_tlv_fxn_cos_dscp_map(element *slot)
{
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_DSCP_MAP, {}, 26);
    if (got == 0)
        return 1;
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_DSCP_MAP, -1, -1, 1))
        return 1;
    uint8_t *c = nsk_cache(slot);
    c[NSKC_DSCP_ENABLE] = buf[4];
    // The minimum payload of 1 asked of reply_ok makes the enable byte real and keeps this
    // subtraction from going negative. A 26-byte reply has 22 payload bytes and so gives 7 rows.
    int rows = std::min(nsk_table_size(slot, NSK_TAB_DSCP), (payload_len(buf) - 1) / 3);
    for (int i = 0; i < rows; i++) {
        const uint8_t *r = buf + NSK_TLV_PAYLOAD + 1 + 3 * i;
        uint8_t *row = nsk_dscp_row(c, i);
        put_be32(row + NSK_DR_CHASSIS, chassis_of(slot));
        put_be32(row + NSK_DR_SLOT, slot_of(slot));
        put_be32(row + NSK_DR_STATUS, r[0]);
        put_be32(row + NSK_DR_DSCP, r[1]);
        put_be32(row + NSK_DR_CLASS, r[2]);
    }
    derive_cos_mode(c);
    return 0;
}

int nsk_get_tlv_fxn_tag_prio_map(element *slot)
{
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_TAG_MAP, {}, 21);
    if (got == 0)
        return 1;
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_TAG_MAP, -1, -1, 1))
        return 1;
    uint8_t *c = nsk_cache(slot);
    c[NSKC_TAG_ENABLE] = buf[4];
    // A 21-byte reply has 17 payload bytes: one for the enable and 16 for 8 rows of two bytes.
    int rows = std::min(nsk_table_size(slot, NSK_TAB_TAG), (payload_len(buf) - 1) / 2);
    for (int i = 0; i < rows; i++) {
        const uint8_t *r = buf + NSK_TLV_PAYLOAD + 1 + 2 * i;
        uint8_t *row = nsk_tag_row(c, i);
        put_be32(row + NSK_TR_CHASSIS, chassis_of(slot));
        put_be32(row + NSK_TR_SLOT, slot_of(slot));
        put_be32(row + NSK_TR_PRIO, r[0]);
        put_be32(row + NSK_TR_CLASS, r[1]);
    }
    derive_cos_mode(c);
    return 0;
}

int nsk_get_tlv_fxn_smart_loopback(element *slot)
{
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_LOOPBACK, {1}, 20);
    if (got == 0)
        return 1;
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_LOOPBACK, 13, -1))
        return 1;
    const uint8_t *p = buf + NSK_TLV_PAYLOAD;
    uint8_t named = p[0], action = p[1];
    // Zero is replaced by 2, the value that ports not named in the reply are given below.
    if (action == 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: null value - action:%d\n", __func__, action);
        action = 2;
    }
    uint16_t vid = get_be16(p + 9);
    // One reply fills all the port records: the named port gets the action, the others get 2, and
    // swap, address and VLAN are shared. The slot must have NSK_PORTS ports, since
    // nsk_data_from_port_num does not return for a port beyond its count.
    for (int n = 1; n <= NSK_PORTS; n++) {
        uint8_t *rec = nsk_data_from_port_num(slot, n);
        rec[NSKP_LB_ACTION] = n == named ? action : 2;
        // Zeros are replaced before storing: swap becomes 2 and the VLAN id below becomes 1.
        rec[NSKP_LB_SWAP] = p[2] ? p[2] : 2;
        memcpy(rec + NSKP_LB_MAC, p + 3, 6);
        put_be16(rec + NSKP_LB_VID, vid ? vid : 1);
    }
    return 0;
}

int nsk_get_tlv_fxn_cable_test(element *slot)
{
    uint8_t *rec = nsk_data_from_port_num(slot, NSK_CABLE_PORT);
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_CABLE_TEST, {NSK_CABLE_PORT}, 18);
    if (got == 0)
        return 1;
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_CABLE_TEST, 16, -1))
        return 1;
    const uint8_t *p = buf + NSK_TLV_PAYLOAD;
    rec[NSKP_CABLE_STATUS] = p[1];
    // The old text goes for any status, so a test that has not completed shows no earlier result.
    // With status 4 the time and pairs must be copied before cable_text, which reads them from the
    // record.
    memset(rec + NSKP_CABLE_TEXT, 0, NSKP_CABLE_TEXT_SIZE);
    if (p[1] == 4) {
        memcpy(rec + NSKP_CABLE_TIME, p + 2, 4);
        memcpy(rec + NSKP_CABLE_PAIRS, p + 6, 8);
        cable_text(rec);
    }
    return 0;
}

int nsk_get_tlv_fxn_iometrix(element *slot)
{
    if (RmIsCpe(slot))
        return 0;
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_IOMETRIX, {}, 5);
    if (got == 0)
        return 1;
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_IOMETRIX, 3, -1))
        return 1;
    nsk_cache(slot)[NSKC_IOMETRIX] = buf[4];
    return 0;
}

int nsk_get_tlv_fxn_traffic_gen_port(element *slot, int port)
{
    uint8_t *rec = nsk_data_from_port_num(slot, port);
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_TRAFFIC_GEN, {static_cast<uint8_t>(port)}, 40);
    if (got == 0)
        return 1;
    // The reply must echo the requested port, so settings of another port are not stored in this
    // record.
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_TRAFFIC_GEN, 38, port))
        return 1;
    memcpy(rec + NSKP_VKR, buf + NSK_TLV_PAYLOAD + 1, NSK_VKR_SIZE);
    return 0;
}

int nsk_get_tlv_fxn_traffic_gen(element *slot)
{
    // Stops at the first port that fails; ports read before it keep their new settings.
    for (int port = 1; port <= NSK_PORTS; port++)
        if (nsk_get_tlv_fxn_traffic_gen_port(slot, port) != 0)
            return 1;
    return 0;
}

int nsk_get_tlv_fxn_loss_gain(element *slot)
{
    if (RmIsCpe(slot))
        return 0;
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_LOSS_GAIN, {0}, 11);
    if (got == 0)
        return 1;
    // Index 0 asks for the settings, indexes 1 to 4 for the data. The echoed index takes byte 4,
    // so the fields start at byte 5.
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_LOSS_GAIN, 9, 0))
        return 1;
    uint8_t *c = nsk_cache(slot);
    memcpy(c + NSKC_LGA_INTERVAL, buf + 5, 4);
    c[NSKC_LGA_ACTION] = buf[9];
    c[NSKC_LGA_COUNTER] = buf[10];
    return 0;
}

int nsk_get_tlv_fxn_loss_gain_data(element *slot)
{
    constexpr int data_bytes = 128, counters = 15;
    if (RmIsCpe(slot))
        return 0;
    uint8_t *c = nsk_cache(slot);
    for (int index = 1; index <= 4; index++) {
        uint8_t buf[NSK_TLV_BUF] = {};
        int got = nsk_get(slot, buf, NSK_TLV_GET_LOSS_GAIN, {static_cast<uint8_t>(index)}, 133);
        if (got == 0)
            return 1;
        // The minimum of 129 payload bytes, index and data, covers the fixed offsets below, which
        // have no checks of their own.
        if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_LOSS_GAIN, -1, index, 1 + data_bytes))
            return 1;
        const uint8_t *d = buf + NSK_TLV_PAYLOAD + 1;
        uint8_t *block = nsk_lga_block(c, index - 1);
        memcpy(c + NSKC_LGA_WORDS + 4 * (index - 1), d, 4);
        // Counters are 8 bytes wide from offset 8 and the last four bytes of each are kept. The
        // first comes from d + 12 and the fifteenth from d + 124, ending exactly at 128. The word
        // at d + 4 goes behind them in the block.
        for (int k = 0; k < counters; k++)
            memcpy(block + 4 * k, d + 8 + 8 * k + 4, 4);
        memcpy(block + 4 * counters, d + 4, 4);
    }
    return 0;
}

int nsk_get_tlv_fxn_perf_mon(element *slot)
{
    if (RmIsCpe(slot))
        return 0;
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_PERF_MON, {0}, 13);
    if (got == 0)
        return 1;
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_PERF_MON, 11, 0))
        return 1;
    uint8_t *c = nsk_cache(slot);
    memcpy(c + NSKC_PM_INTERVAL, buf + 5, 4);
    c[NSKC_PM_SELECTOR] = buf[9];
    c[NSKC_PM_ACTION] = buf[10];
    memcpy(c + NSKC_MGMT_VID, buf + 11, 2);
    return 0;
}

int nsk_get_tlv_fxn_perf_mon_data(element *slot)
{
    constexpr int entry = 28;
    if (RmIsCpe(slot))
        return 0;
    uint8_t *c = nsk_cache(slot);
    // The selector is the cached one, so nsk_get_tlv_fxn_perf_mon or a set must have made it
    // current; it decides which area the results overwrite.
    uint8_t selector = c[NSKC_PM_SELECTOR];
    uint8_t *area = c + (selector == 3 || selector == 4 ? NSKC_PM_AREA2 : NSKC_PM_AREA1);
    for (int index = 1; index <= 2; index++) {
        uint8_t buf[NSK_TLV_BUF] = {};
        int got = nsk_get(slot, buf, NSK_TLV_GET_PERF_MON, {static_cast<uint8_t>(index)}, 145);
        if (got == 0)
            return 1;
        if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_PERF_MON, -1, index))
            return 1;
        // Nine bins come in two replies: index 1 brings bins 0 to 4, index 2 bins 5 to 8. An entry
        // is 28 bytes, so five with the index and header make the 145 asked for. A shorter reply
        // updates fewer bins.
        int first = index == 1 ? 0 : 5, bins = index == 1 ? 5 : 4;
        bins = std::min(bins, (payload_len(buf) - 1) / entry);
        for (int i = 0; i < bins; i++) {
            const uint8_t *e = buf + NSK_TLV_PAYLOAD + 1 + entry * i;
            int bin = first + i;
            memcpy(area + NSK_PM_FRAMES + 8 * bin, e, 8);
            memcpy(area + NSK_PM_OCTETS + 8 * bin, e + 8, 8);
            memcpy(area + NSK_PM_AVG + 4 * bin, e + 16, 4);
            memcpy(area + NSK_PM_MIN + 4 * bin, e + 20, 4);
            memcpy(area + NSK_PM_MAX + 4 * bin, e + 24, 4);
        }
    }
    return 0;
}

int nsk_get_tlv_fxn_flow_cfg_counters(element *slot)
{
    constexpr int per_request = 12, requests = 3;
    uint8_t *c = nsk_cache(slot);
    int size = nsk_table_size(slot, NSK_TAB_FLOW);
    // Holds the table positions of the present rows, since replies follow the order of the request
    // and not of the table. present[from + i] leads back to the row.
    int present[NSK_FLOW_ROWS];
    int n = 0;
    for (int i = 0; i < size; i++)
        if (nsk_row_present(get_be32(nsk_flow_row(c, i) + NSK_FR_STATUS)))
            present[n++] = i;
    // With 20 present rows the first request names 12 and the second 8. Three requests cover at
    // most 36 rows.
    for (int req = 0, from = 0; req < requests && from < n; req++, from += per_request) {
        int k = std::min(per_request, n - from);
        uint8_t buf[NSK_TLV_BUF] = {};
        put_item_head(buf, NSK_TLV_GET_FLOW_COUNTERS, 3 * k);
        for (int i = 0; i < k; i++) {
            const uint8_t *row = nsk_flow_row(c, present[from + i]);
            put_be16(buf + 2 + 3 * i, static_cast<uint16_t>(get_be32(row + NSK_FR_VID)));
            buf[4 + 3 * i] = static_cast<uint8_t>(get_be32(row + NSK_FR_PRIO));
        }
        // The reply has a 4-byte header, a 2-byte mask and 16 bytes for a row, 198 bytes for a
        // full request of 12.
        int got = nsk_exchange(slot, RM_CMD_TLV_GET, buf, 2 + 3 * k, 16 * k + 6);
        if (got == 0)
            return 0;
        if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_FLOW_COUNTERS, -1, -1))
            return 1;
        if (payload_len(buf) < 2)
            continue;
        uint16_t mask = get_be16(buf + NSK_TLV_PAYLOAD);
        int rows = std::min(k, (payload_len(buf) - 2) / 16);
        for (int i = 0; i < rows; i++) {
            // The top bit stands for the first requested row: a mask of 0xA000 updates rows 0 and
            // 2. A row with a clear bit still takes its 16 bytes in the reply, so later offsets do
            // not shift.
            if (!(mask & (0x8000u >> i)))
                continue;
            const uint8_t *d = buf + NSK_TLV_PAYLOAD + 2 + 16 * i;
            uint8_t *row = nsk_flow_row(c, present[from + i]);
            memcpy(row + NSK_FR_FRAMES, d, 8);
            memcpy(row + NSK_FR_OCTETS, d + 8, 8);
        }
    }
    return 0;
}

int nsk_get_tlv_fxn_eep(element *slot)
{
    constexpr int eep_bytes = 128;
    uint8_t buf[NSK_TLV_BUF] = {};
    int got = nsk_get(slot, buf, NSK_TLV_GET_EEPROM, {}, 132);
    if (got == 0)
        return 1;
    // The exact length of 130, two header bytes and 128 of data, guarantees that the fixed-size
    // copy below reads received bytes. The target is the slot's own eeprom array, not the cache.
    if (!reply_ok(__func__, slot, buf, got, NSK_TLV_GET_EEPROM, 130, -1))
        return 1;
    memcpy(slot->eeprom, buf + NSK_TLV_PAYLOAD, eep_bytes);
    return 0;
}

// The loss/gain data, performance data, flow counter and EEPROM readers are not listed and need
// their own calls. The performance data reader uses the selector that the last entry here stores.
int (*const get_tlv_fxn[NSK_GET_TLV_FXN_COUNT])(element *slot) = {
    nsk_get_tlv_fxn_user_port_IR,  nsk_get_tlv_fxn_vlan_access_ctrl, nsk_get_tlv_fxn_link_aggr,
    nsk_get_tlv_fxn_flow_cfg_table, nsk_get_tlv_fxn_vlan_tran_map,   nsk_get_tlv_fxn_cos_dscp_map,
    nsk_get_tlv_fxn_tag_prio_map,  nsk_get_tlv_fxn_smart_loopback,   nsk_get_tlv_fxn_cable_test,
    nsk_get_tlv_fxn_iometrix,      nsk_get_tlv_fxn_traffic_gen,      nsk_get_tlv_fxn_loss_gain,
    nsk_get_tlv_fxn_perf_mon,
};

// ---- senders ---------------------------------------------------------------------------------

int nskyv_send_flow_cfg_row(element *slot, int row)
{
    uint8_t *c = nsk_cache(slot);
    if (!c || row < 0 || row >= nsk_table_size(slot, NSK_TAB_FLOW))
        return 1;
    uint8_t *r = nsk_flow_row(c, row);
    uint8_t buf[NSK_TLV_BUF] = {};
    // The 13 value bytes have the layout of a row in the flow table replies, with the clear byte
    // last at 14. Bytes 10 to 13, the operating rate's place, are left zero.
    put_item_head(buf, NSK_TLV_SET_FLOW_ROW, 13);
    buf[2] = static_cast<uint8_t>(get_be32(r + NSK_FR_STATUS));
    put_be16(buf + 3, static_cast<uint16_t>(get_be32(r + NSK_FR_VID)));
    buf[5] = static_cast<uint8_t>(get_be32(r + NSK_FR_PRIO));
    memcpy(buf + 6, r + NSK_FR_RATE_ADMIN, 4);
    buf[14] = static_cast<uint8_t>(get_be32(r + NSK_FR_CLEAR));
    int got = nsk_exchange(slot, RM_CMD_TLV_SET, buf, 15, 17);
    if (got == 0)
        return 1;
    if (buf[NSK_TLV_STATUS] != NSK_ST_OK) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): tlv response error code = %d\n", __func__, loc_of(slot),
               buf[NSK_TLV_STATUS]);
        return 1;
    }
    // The operating rate is at bytes 12 to 15 of the reply, so 16 bytes must have come before it
    // is copied. A shorter reply fails even with a good status.
    if (got < 16) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed tlv get (%02x/%02x/%02x)\n", __func__, loc_of(slot), buf[0], buf[1],
               buf[2]);
        return 1;
    }
    memcpy(r + NSK_FR_RATE_OPER, buf + 12, 4);
    return 0;
}

int nskyv_send_cos_maps(element *slot)
{
    uint8_t buf[NSK_TLV_BUF] = {};
    int n = nsk_tlv_fxn_cos_dscp_map(slot, buf);
    // Both maps go in one message, the tag map directly behind the DSCP map. The DSCP map comes
    // first, and check_tlv_response lets the reply's first item decide for both checks.
    n += nsk_tlv_fxn_vlan_tag_prio_map(slot, buf + n);
    int got = nsk_exchange(slot, RM_CMD_TLV_SET, buf, n, 8);
    if (got == 0)
        return -1;
    if (check_tlv_response(NSK_TLV_SET_DSCP_MAP, nullptr, slot, buf, got) != 0 ||
        check_tlv_response(NSK_TLV_SET_TAG_MAP, nullptr, slot, buf, got) != 0)
        return -1;
    return 0;
}

int nskyv_clear_tables(element *slot)
{
    // The tables are cleared in the module; the rows in the cache are not touched here.
    if (!nsk_stage2(slot) || !nsk_cache(slot))
        return 1;
    struct clearing {
        uint8_t type;
        int len;       // value bytes
        int flag_at;   // a byte set to 1, or 0
        const char *table;
    };
    // The VLAN and DSCP tables are cleared by sending their set items at full length with all rows
    // zero, so the lengths must match those of the builders. With 4 VLAN rows the length would be
    // 22.
    const clearing steps[] = {
        {NSK_TLV_CLEAR_FLOW_TABLE, 0, 0, "FlowCfg"},
        {NSK_TLV_SET_VLAN_MAP, 2 + 5 * nsk_table_size(slot, NSK_TAB_VLAN), 3, "VLAN Translation"},
        {NSK_TLV_SET_DSCP_MAP, 1 + 3 * nsk_table_size(slot, NSK_TAB_DSCP), 0, "CoS DSCP"},
    };
    int failed = 0;
    // A failed step does not stop the ones after it; the result is 1 if at least one of them
    // failed.
    for (const clearing &s : steps) {
        uint8_t buf[NSK_TLV_BUF] = {};
        put_item_head(buf, s.type, s.len);
        if (s.flag_at)
            buf[s.flag_at] = 1;
        int got = nsk_exchange(slot, RM_CMD_TLV_SET, buf, s.len + 2, 4);
        if (got == 0 || check_tlv_response(s.type, nullptr, slot, buf, got) != 0) {
            sbmlog(LOG_DEBUG, nullptr, "(%s) failed to clear %s table\n", loc_of(slot), s.table);
            failed = 1;
        }
    }
    return failed;
}
