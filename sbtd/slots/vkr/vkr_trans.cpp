// Transactions and objects of the service modules: the item texts, the
// builders, the index entries of the state record, and the requests the
// common service-module code sends (greeting, admin, default and oper
// reads, port poll, event request, refreshes, table-row commits and the
// module's console command line).
#include "sbtd/slots/vkr/vkr_common.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/element.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_state.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

constexpr int32_t BOARD_VKR = 595;
constexpr int32_t BOARD_NKR = 626;
constexpr int32_t BOARD_RM_ENSK = 100545;

// Object ids.
constexpr uint32_t OID_CARD = 0x01000000;
constexpr uint32_t OID_CARD_GREET = 0x01000002;
constexpr uint32_t OID_CARD_NM_CONFIGURED = 0x01002713;
constexpr uint32_t OID_LEDS = 0x02000000;
constexpr uint32_t OID_PORT = 0x03000000;
constexpr uint32_t OID_PORT_LINK = 0x03000006;
constexpr uint32_t OID_PORT_SELECT_LINK = 0x0300000f;
constexpr uint32_t OID_PORT_LINKED = 0x0300002c;
constexpr uint32_t OID_PORT_OPERATIONAL = 0x0300002d;
constexpr uint32_t OID_MSA = 0x04000000;
constexpr uint32_t OID_MSA_DYN_DD = 0x04000004;
constexpr uint32_t OID_ETH_STATS = 0x05000000;
constexpr uint32_t OID_MGT_CHANNEL = 0x07000000;
constexpr uint32_t OID_FW_BANK = 0x08000000;
constexpr uint32_t OID_OAM = 0x09000000;
constexpr uint32_t OID_TRAFFIC_GEN = 0x0a000000;
constexpr uint32_t OID_LOSS_GAIN = 0x0b000000;
constexpr uint32_t OID_PERF_MON = 0x0c000000;
constexpr uint32_t OID_SERVICE_CARD = 0x0d000000;
constexpr uint32_t OID_SMART_LOOPBACK = 0x12000000;
constexpr uint32_t OID_FLOW_IDX = 0x0e000001, OID_FLOW_ASX = 0x0e000002, OID_FLOW_ROW_STATUS = 0x0e000005,
                   OID_FLOW_IR_OPER = 0x0e000008, OID_FLOW_CLEAR_COUNTER = 0x0e000009;
constexpr uint32_t OID_VIDMAP_IDX = 0x0f000001, OID_VIDMAP_ASX = 0x0f000002, OID_VIDMAP_ROW_STATUS = 0x0f000005;
constexpr uint32_t OID_DSCP_IDX = 0x10000001, OID_DSCP_ASX = 0x10000002, OID_DSCP_SLC_PRIO = 0x10000004,
                   OID_DSCP_ROW_STATUS = 0x10000005;
constexpr uint32_t OID_TAGPRIO_IDX = 0x11000001, OID_TAGPRIO_ASX = 0x11000002, OID_TAGPRIO_SLC_PRIO = 0x11000004;

// The refresh's LED counts.
constexpr uint32_t LEDS_VKR = 11;
constexpr uint32_t LEDS_OTHER = 23;

// Worst cases of the fixed request buffers (ports bounded by the record).
constexpr uint32_t ADMIN_ALL_MAX = VKR_TRANS_HEADER + (3 + 4 * VKR_MAX_PORTS) * VKR_INT_OBJECT;  // 720
// Refresh value 6 is the largest user: 23 LED objects, one management channel and two firmware
// banks make 26 objects, with no room to spare.
constexpr uint32_t REFRESH_MAX = VKR_TRANS_HEADER + (LEDS_OTHER + 3) * VKR_INT_OBJECT;           // 448
// The flow row commit is the fullest user, with five objects.
constexpr uint32_t SMALL_MAX = VKR_TRANS_HEADER + 5 * VKR_INT_OBJECT;

constexpr const char *const tlv_types[] = {"invalid", "cTlvMgtTrans", "cTlvObject", "cTlvError", "cTlvCliString",
                                           "cTlvDnld"};
// The select value is the position in this table, so the order must follow the cMgt numbering;
// position 0 doubles as the text for values out of range.
constexpr const char *const selects[] = {
    "Invalid",       "cMgtGetAdmin",  "cMgtGetOper",   "cMgtGetOperDiff",         "cMgtGetDef",
    "cMgtUpdateAdmin-INVALID",        "cMgtUpdateOper-INVALID",  "cMgtUpdateDef-INVALID", "cMgtSetCheck",
    "cMgtSetCommit", "cMgtEvent",     "cMgtGreet",     "cMgtDnld",
};
// Ordered by falling error number, since vkr_errs indexes by the distance from the first code.
constexpr const char *const errors[] = {
    "cErrInvaludOID(-1001)",  "cErrInvalidMOS(-1002)",   "cErrInvalidIDX(-1003)", "cErrInvalidTrans(-1004)",
    "cErrInvalidType(-1005)", "cErrInvalidPort(-1006)",  "cErrInvalidTblId(-1007)", "cErrSwitchErr(-1008)",
    "cErrInvalidRxPkt(-1009)", "cErrNoRxQueue(-1010)",   "cErrAllocErr(-1011)",   "cErrReadOnly(-1012)",
};

const VkrEntries common_entries = {.get_port_num = vkr_get_port_num,
                                   .make_slot_index = vkr_make_slot_index,
                                   .make_port_index = vkr_make_port_index,
                                   .get_fname = vkr_get_fname,
                                   .file_md5 = vkr_file_md5,
                                   .read_file = vkr_read_file,
                                   .close_file = vkr_close_file,
                                   .dnload_states = vkrDnloadStates};
// A slot's state record holds a number into this table rather than a pointer. Number 0 stays null,
// so a record that holds zero resolves to no entries.
const VkrEntries *entry_tables[VKR_ENTRY_TABLES] = {nullptr, &common_entries};

// One request under construction in a buffer of N bytes.
template <uint32_t N>
struct request {
    uint8_t buf[N];
    // Next free byte in buf, or null once an object did not fit. Null is sticky: later adds keep
    // it, finish() then returns 0 and send_request reports the request instead of sending it cut
    // short.
    uint8_t *pos;

    explicit request(uint32_t select) { reset(select); }
    // pos points into this object's own buf, so a copied request would go on writing into the
    // original.
    request(const request &) = delete;
    request &operator=(const request &) = delete;
    // Starts over with a new header and drops objects already added. The select sits in the
    // header, so a request that needs another select must be reset before its first add.
    void reset(uint32_t select) { pos = buf + vkr_init_trans(buf, N, select); }
    void add(uint32_t id, uint32_t index, uint32_t value = 0)
    {
        pos = vkr_add_int_object(pos, buf + N, cTlvObject, id, index, value);
    }
    uint32_t finish() { return vkr_finish_trans(buf, pos); }
};

// Builds, sends and logs one request: 0 sent, 1 not.
int send_request(element *to, const uint8_t *msg, uint32_t length, const char *fn, element *where,
                 const char *failure)
{
    // A length of 0 comes from vkr_finish_trans, after an object that did not fit or a header that
    // was never written.
    if (!length) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): request does not fit its buffer\n", fn, where->loc.text);
        return 1;
    }
    if (vkrSendMsg(to, msg, length) == 0)
        return 0;
    // failure is itself the format string and must take exactly two strings, the function name and
    // the location text.
    sbmlog(LOG_ERR, nullptr, failure, fn, where->loc.text);
    return 1;
}

element *slot_of(element *e)
{
    // Lets callers pass a port or its slot; a null element stays null.
    return e && e->type == ELEMENT_PORT ? e->parent : e;
}

// Port p of a slot (1-based), or null.
element *port_of(element *slot, uint32_t p)
{
    // The map is indexed from 1, so p equal to nmaxchildren is still a valid port.
    if (!slot->children_map || static_cast<int32_t>(p) > slot->nmaxchildren)
        return nullptr;
    return slot->children_map[p];
}

uint32_t port_index_at(element *slot, uint32_t p)
{
    element *port = port_of(slot, p);
    // A port without an element still gets an index, the slot index plus its number. This equals
    // what vkr_make_port_index would build, so requests can cover ports that have no element yet.
    return port ? vkr_port_index(port) : vkr_slot_index(slot) + p;
}

// The module mode a refresh accepts: not 4 or 6 on a local element, not 0
// or 2 on a remote one.
bool refresh_refused(const element *e, uint32_t mode)
{
    // The two sides refuse different modes: mode 2 is accepted on a local element and refused on a
    // remote one, mode 4 the other way round. Modes such as 1 pass on both.
    if (e->loc.remote)
        return mode == 0 || mode == 2;
    return mode == 4 || mode == 6;
}

uint32_t slot_mode(element *slot, bool *ok)
{
    // Stays 0 if the read fails, and 0 is also a mode that refresh_refused judges, so callers must
    // look at *ok before they use the result.
    uint32_t mode = 0;
    *ok = bitGet(slot, SLOT_MODE, 0, &mode, GET_OP_JUMPER) == 0;
    return mode;
}

}  // namespace

// ---- texts -----------------------------------------------------------------------------

const char *vkr_tlv_type(uint32_t kind)
{
    return kind < sizeof tlv_types / sizeof tlv_types[0] ? tlv_types[kind] : tlv_types[0];
}

const char *vkr_select(uint32_t select)
{
    return select < sizeof selects / sizeof selects[0] ? selects[select] : selects[0];
}

const char *vkr_errs(int32_t error)
{
    if (error == cErrNone)
        return "cErrNone(0000)";
    // The codes are negative and run downwards, so the first code is the upper bound. For -1004
    // the index is -1001 + 1004 = 3, the text for cErrInvalidTrans.
    if (error <= cErrInvaludOID && error >= cErrReadOnly)
        return errors[cErrInvaludOID - error];
    return "invalid";
}

// ---- builders ----------------------------------------------------------------------------

uint32_t vkr_init_trans(uint8_t *buffer, uint32_t size, uint32_t select)
{
    // Returning 0 leaves the buffer untouched. A caller that adds this result to its buffer then
    // stands at the start, which vkr_finish_trans rejects as shorter than a header.
    if (!buffer || size < VKR_TRANS_HEADER)
        return 0;
    // Clears the header bytes that none of the writes below fill, so no leftover memory is sent.
    memset(buffer, 0, VKR_TRANS_HEADER);
    timeval tv;
    clock_gettimeofday(&tv);
    put_be16(buffer, cTlvMgtTrans);
    // The length field leaves out the item head itself. It is already right for a request without
    // objects; vkr_finish_trans rewrites it once objects follow.
    put_be16(buffer + 2, VKR_TRANS_HEADER - VKR_ITEM_HEAD);
    put_be32(buffer + VKR_TH_SELECT, select);
    put_be32(buffer + VKR_TH_SECONDS, static_cast<uint32_t>(tv.tv_sec));
    put_be32(buffer + VKR_TH_MICROSECONDS, static_cast<uint32_t>(tv.tv_usec));
    put_be16(buffer + VKR_TH_VERSION, VKR_TRANS_VERSION);
    return VKR_TRANS_HEADER;
}

uint8_t *vkr_add_int_object(uint8_t *pos, const uint8_t *end, uint16_t kind, uint32_t id, uint32_t index,
                            uint32_t value)
{
    // A null pos is accepted and handed on, so a chain of adds needs only one check at the end.
    // The order test comes before the subtraction because a negative distance cast to size_t would
    // look like ample room.
    if (!pos || !end || end < pos || static_cast<size_t>(end - pos) < VKR_INT_OBJECT)
        return nullptr;
    put_be16(pos, kind);
    put_be16(pos + 2, VKR_INT_OBJECT - VKR_ITEM_HEAD);
    put_be32(pos + 4, id);
    put_be32(pos + 8, index);
    put_be32(pos + 12, value);
    return pos + VKR_INT_OBJECT;
}

uint8_t *vkr_add_char_object(uint8_t *pos, const uint8_t *end, uint16_t kind, uint32_t id, uint32_t index,
                             const uint8_t *bytes, uint32_t n)
{
    // The length field holds n + 8.
    if (!pos || !end || end < pos || n > 0xFFFFu - 8 || static_cast<size_t>(end - pos) < VKR_OBJECT_HEAD + size_t{n} ||
        (n && !bytes))
        return nullptr;
    // The bound on n above keeps n + 8 within the 16-bit length: at most 65527 bytes fit. Five
    // bytes give a length field of 13, for the id, the index and the bytes. A null source is
    // accepted only when n is 0.
    put_be16(pos, kind);
    put_be16(pos + 2, static_cast<uint16_t>(n + 8));
    put_be32(pos + 4, id);
    put_be32(pos + 8, index);
    if (n)
        memcpy(pos + VKR_OBJECT_HEAD, bytes, n);
    return pos + VKR_OBJECT_HEAD + n;
}

uint32_t vkr_finish_trans(uint8_t *start, const uint8_t *end)
{
    // A null end means that an earlier add failed. The upper bound keeps the length within its
    // 16-bit field.
    if (!start || !end || end < start + VKR_TRANS_HEADER || end - start - VKR_ITEM_HEAD > 0xFFFF)
        return 0;
    // With one integer object the total is 32 + 16 = 48 bytes; the total is returned for sending,
    // while the field holds it less the item head.
    uint32_t total = static_cast<uint32_t>(end - start);
    put_be16(start + 2, static_cast<uint16_t>(total - VKR_ITEM_HEAD));
    return total;
}

// ---- indexes -------------------------------------------------------------------------------

uint32_t vkr_make_slot_index(element *slot)
{
    if (!slot)
        return 0;
    // Chassis 1, slot 3 gives 103000, and port 2 of that slot gives 103002. Each slot has a span
    // of 1000, so port numbers must stay below that to keep indexes distinct.
    return static_cast<uint32_t>(loc_chassis(&slot->loc)) * 100000 + static_cast<uint32_t>(loc_slot(&slot->loc)) * 1000;
}

uint32_t vkr_make_port_index(element *port)
{
    if (!port)
        return 0;
    return vkr_make_slot_index(port) + static_cast<uint32_t>(loc_port(&port->loc));
}

int vkr_register_entries(uint32_t number, const VkrEntries *entries)
{
    // Number 0 must keep meaning no entries and the common table cannot be replaced. Other numbers
    // may be registered again, and the last registration wins.
    if (number == 0 || number == VKR_ENTRIES_COMMON || number >= VKR_ENTRY_TABLES)
        return -1;
    // Only the pointer is kept, so the caller's table must outlive its use by slots that carry
    // this number.
    entry_tables[number] = entries;
    return 0;
}

const VkrEntries *vkr_state_entries(element *slot)
{
    // The number comes from the state record, so it is checked against the table size before use.
    // Callers must handle null.
    uint32_t n = vkr_state_u32(slot, VKR_ST_ENTRIES);
    return n < VKR_ENTRY_TABLES ? entry_tables[n] : nullptr;
}

uint32_t vkr_slot_index(element *slot)
{
    const VkrEntries *t = vkr_state_entries(slot);
    // Goes through the slot's own entries, so a module type can number its slots differently.
    // Without a table or a function the index is 0.
    return t && t->make_slot_index ? t->make_slot_index(slot) : 0;
}

uint32_t vkr_port_index(element *port)
{
    const VkrEntries *t = vkr_state_entries(slot_of(port));
    return t && t->make_port_index ? t->make_port_index(port) : 0;
}

uint32_t vkr_port_number(element *port)
{
    const VkrEntries *t = vkr_state_entries(slot_of(port));
    uint8_t n = 0;
    if (!t || !t->get_port_num || t->get_port_num(port, &n) != 0)
        return 0;
    // Callers use the number to find a port's place in the state record, so anything outside 1 to
    // VKR_MAX_PORTS becomes 0, meaning unknown.
    return n >= 1 && n <= VKR_MAX_PORTS ? n : 0;
}

// ---- requests ----------------------------------------------------------------------------

int vkrSendGreetMsg(element *slot)
{
    request<SMALL_MAX> r(cMgtGreet);
    uint32_t index = vkr_slot_index(slot);
    // The slot index is sent as the value too, not just as the key.
    r.add(OID_CARD_GREET, index, index);
    return send_request(slot, r.buf, r.finish(), "vkrSendGreetMsg", slot, "%s(%s): Greet send failure\n");
}

int vkrGetNmConfigured(element *slot)
{
    request<SMALL_MAX> r(cMgtGetAdmin);
    uint32_t index = vkr_slot_index(slot);
    r.add(OID_CARD_NM_CONFIGURED, index, index);
    return send_request(slot, r.buf, r.finish(), "vkrGetNmConfigured", slot,
                        "%s(%s): GetNmConfigured send failure\n");
}

int vkrSendGetAdminAll(element *slot)
{
    request<ADMIN_ALL_MAX> r(cMgtGetAdmin);
    int32_t board = element_idc(slot);
    uint32_t index = vkr_slot_index(slot);
    r.add(OID_CARD, index);
    if (board == BOARD_VKR) {
        r.add(OID_MGT_CHANNEL, index + 1);
        r.add(OID_MGT_CHANNEL, index + 2);
    } else if (board == BOARD_RM_ENSK) {
        r.add(OID_SERVICE_CARD, index);
    }
    bool ok = false;
    // The mode is read only for this board. If the read fails, ok stays false and the request goes
    // out without the management channel objects.
    uint32_t mode = board == BOARD_NKR ? slot_mode(slot, &ok) : 0;
    uint32_t ports = vkr_state_port_count(slot);
    for (uint32_t p = 1; p <= ports; p++) {
        uint32_t pi = port_index_at(slot, p);
        r.add(OID_PORT, pi);
        if (board == BOARD_VKR) {
            r.add(OID_TRAFFIC_GEN, pi);
            r.add(OID_PERF_MON, pi);
            r.add(OID_LOSS_GAIN, pi);
        } else if (board == BOARD_RM_ENSK) {
            r.add(OID_SMART_LOOPBACK, pi);
        } else if (board == BOARD_NKR && ok && (mode == 2 || mode == 6 || (mode == 1 && p <= 2))) {
            // Modes 2 and 6 ask for every port and mode 1 for the first two only: with four ports
            // in mode 1, ports 1 and 2 get this object and 3 and 4 do not.
            r.add(OID_MGT_CHANNEL, pi);
        }
    }
    return send_request(slot, r.buf, r.finish(), "vkrSendGetAdminAll", slot, "%s(%s): GetAdmin send failure\n");
}

int vkrSendGetDefaultAll(element *slot)
{
    request<SMALL_MAX> r(cMgtGetDef);
    uint32_t index = vkr_slot_index(slot);
    r.add(OID_MGT_CHANNEL, index, index);
    return send_request(slot, r.buf, r.finish(), "vkrSendGetDefaultAll", slot, "%s(%s): GetDef send failure\n");
}

int vkrSendGetOper(element *slot)
{
    static constexpr uint32_t per_port[] = {OID_PORT_LINK, OID_PORT_LINKED, OID_PORT_OPERATIONAL,
                                            OID_PORT_SELECT_LINK};
    uint32_t ports = vkr_state_port_count(slot);
    // 64 bytes hold the four 16-byte objects of one port. Another id in per_port needs a larger
    // factor, otherwise the adds fail and nothing is sent. With no ports a bare header goes out.
    uint32_t size = VKR_TRANS_HEADER + 64 * ports;
    auto *buf = static_cast<uint8_t *>(malloc(size));
    if (!buf) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): GetOper send failure\n", "vkrSendGetOper", slot->loc.text);
        return 1;
    }
    uint8_t *pos = buf + vkr_init_trans(buf, size, cMgtGetOper);
    for (uint32_t p = 1; p <= ports; p++)
        for (uint32_t id : per_port)
            pos = vkr_add_int_object(pos, buf + size, cTlvObject, id, port_index_at(slot, p), 0);
    int rc = send_request(slot, buf, vkr_finish_trans(buf, pos), "vkrSendGetOper", slot,
                          "%s(%s): GetOper send failure\n");
    // The buffer is released whether or not the send worked, so this function keeps ownership
    // throughout.
    free(buf);
    return rc;
}

int vkrSendPortPoll(element *port)
{
    element *slot = slot_of(port);
    request<SMALL_MAX> r(cMgtGetOperDiff);
    uint32_t index = vkr_port_index(port);
    // Diagnostics are asked for only where the port supports them; the Ethernet statistics are
    // part of each poll.
    if (sg_port_supports_sff_diags(port))
        r.add(OID_MSA_DYN_DD, index);
    r.add(OID_ETH_STATS, index);
    const uint8_t *st = vkr_full_state(slot);
    uint32_t p = vkr_port_number(port);
    // The state is read only when the record exists and the port number is known, as p = 0 would
    // point at no port's area. A non-zero management channel byte adds the OAM object.
    if (st && p && st[vkr_port_oper_at(p) + VKR_PO_MGT_CHANNEL] != 0)
        r.add(OID_OAM, index);
    return send_request(slot, r.buf, r.finish(), "vkrSendPortPoll", port,
                        "%s(%s): GetOperDiff/PortPoll send failure\n");
}

int vkrSendEventMsg(element *slot)
{
    request<VKR_TRANS_HEADER> r(cMgtEvent);
    // The buffer holds a header and nothing more, because the select alone carries the request.
    return send_request(slot, r.buf, r.finish(), "vkrSendEventMsg", slot, "%s(%s): Event send failure\n");
}

// ---- refresh ---------------------------------------------------------------------------------

int vkr_slot_set_refresh(element *slot, int32_t value, int set_op)
{
    if (!is_manageable(slot))
        return CSL_REFUSED;
    // Only BOARD_VKR has its mode checked here; other boards skip the check and keep the larger
    // LED count.
    uint32_t leds = LEDS_OTHER;
    if (element_idc(slot) == BOARD_VKR) {
        bool ok;
        uint32_t mode = slot_mode(slot, &ok);
        // An unreadable mode ends the call with success and no request, for a check as well as a
        // commit.
        if (!ok)
            return 0;
        if (refresh_refused(slot, mode))
            return CSL_REFUSED;
        leds = LEDS_VKR;
    }
    // The refusals above apply to each operation, but only a commit sends.
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint32_t index = vkr_slot_index(slot);
    request<REFRESH_MAX> r(cMgtGetOper);
    switch (value) {
    case 2:
        // The request was started as an oper read; this value needs an admin read, so the header
        // is rebuilt before the object is added.
        r.reset(cMgtGetAdmin);
        r.add(OID_CARD, index);
        break;
    case 3:
        for (uint32_t n = 1; n < leds; n++)
            r.add(OID_LEDS, index + n);
        break;
    case 4:
        r.add(OID_MGT_CHANNEL, index + 1);
        break;
    case 5:
        r.add(OID_FW_BANK, index + 1);
        r.add(OID_FW_BANK, index + 2);
        break;
    case 6: {
        // One header carries one select, so admin and oper data need two requests. The admin one
        // goes first, and its failure is logged without stopping the oper one.
        request<SMALL_MAX> admin(cMgtGetAdmin);
        admin.add(OID_CARD, index);
        send_request(slot, admin.buf, admin.finish(), "vkr_slot_set_refresh", slot,
                     "%s(%s): Refresh all MgtGetAdmin send failure\n");
        for (uint32_t n = 1; n <= leds; n++)
            r.add(OID_LEDS, index + n);
        r.add(OID_MGT_CHANNEL, index + 1);
        r.add(OID_FW_BANK, index + 1);
        r.add(OID_FW_BANK, index + 2);
        break;
    }
    default:
        // An unknown value is accepted without sending anything.
        return 0;
    }
    send_request(slot, r.buf, r.finish(), "vkr_slot_set_refresh", slot, "%s(%s): Refresh send failure\n");
    // A failed send is only logged; the setter still reports success.
    return 0;
}

int vkr_port_set_refresh(element *port, int32_t value, int set_op)
{
    element *slot = slot_of(port);
    if (!slot || !is_manageable(slot))
        return CSL_REFUSED;
    bool ok;
    // Unlike the slot refresh, this reads the mode for every board, so the refusal by mode applies
    // to all of them.
    uint32_t mode = slot_mode(slot, &ok);
    if (!ok)
        return 0;
    if (refresh_refused(slot, mode))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint32_t index = vkr_port_index(port);
    request<SMALL_MAX> r(cMgtGetOper);
    switch (value) {
    case 2:
        r.reset(cMgtGetAdmin);
        r.add(OID_PORT, index);
        break;
    case 3:
        r.add(OID_MSA, index);
        break;
    case 4:
        r.add(OID_ETH_STATS, index);
        break;
    case 5:
        r.add(OID_OAM, index);
        break;
    case 6: {
        // As in the slot refresh, the admin part travels on its own because the select covers a
        // whole request.
        request<SMALL_MAX> admin(cMgtGetAdmin);
        admin.add(OID_PORT, index);
        send_request(slot, admin.buf, admin.finish(), "vkr_port_set_refresh", port,
                     "%s(%s): Refresh all MgtAdmin send failure\n");
        r.add(OID_MSA, index);
        r.add(OID_ETH_STATS, index);
        r.add(OID_OAM, index);
        break;
    }
    default:
        return 0;
    }
    // The message goes to the slot, while the log names the port.
    send_request(slot, r.buf, r.finish(), "vkr_port_set_refresh", port, "%s(%s): Refresh send failure\n");
    return 0;
}

// ---- table-row commits ------------------------------------------------------------------------

namespace {

struct commit_object {
    uint32_t id;
    uint32_t value;
};

void commit_row(element *slot, const char *fn, std::initializer_list<commit_object> objects)
{
    request<SMALL_MAX> r(cMgtSetCommit);
    uint32_t index = vkr_slot_index(slot);
    bool first = true;
    for (const commit_object &o : objects) {
        // The first object is the row's key and carries the slot index as its value, whatever the
        // caller listed; the zeros in the callers' first entries are placeholders. At most five
        // objects fit in the buffer.
        r.add(o.id, index, first ? index : o.value);
        first = false;
    }
    // The row setters report their own result; a lost commit shows in the next read.
    send_request(slot, r.buf, r.finish(), fn, slot, "%s(%s): SetCommit send failure\n");
}

}  // namespace

void vkrCommitFlowRow(element *slot, const uint32_t row[VKR_FLOW_ROW_WORDS])
{
    commit_row(slot, "vkrCommitFlowRow",
               {{OID_FLOW_IDX, 0},
                {OID_FLOW_ASX, row[3] << 16 | (row[2] & 0xFFFF)},
                {OID_FLOW_ROW_STATUS, row[4]},
                {OID_FLOW_IR_OPER, row[6]},
                {OID_FLOW_CLEAR_COUNTER, row[8]}});
}

void vkrCommitVidMapRow(element *slot, const uint32_t row[VKR_VIDMAP_ROW_WORDS])
{
    // The to-VLAN goes under the key attribute; the module reads it there.
    commit_row(slot, "vkrCommitVidMapRow",
               {{OID_VIDMAP_IDX, 0}, {OID_VIDMAP_ASX, row[3]}, {OID_VIDMAP_ROW_STATUS, row[4]}});
}

void vkrCommitDscpMapRow(element *slot, const uint32_t row[VKR_DSCP_ROW_WORDS])
{
    commit_row(slot, "vkrCommitDscpMapRow",
               {{OID_DSCP_IDX, 0}, {OID_DSCP_ASX, row[2]}, {OID_DSCP_SLC_PRIO, row[3]}, {OID_DSCP_ROW_STATUS, row[4]}});
}

void vkrCommitTagPrioRow(element *slot, const uint32_t row[VKR_TAGPRIO_ROW_WORDS])
{
    commit_row(slot, "vkrCommitTagPrioRow",
               {{OID_TAGPRIO_IDX, 0}, {OID_TAGPRIO_ASX, row[2]}, {OID_TAGPRIO_SLC_PRIO, row[3]}});
}

// ---- the module's console ------------------------------------------------------------------------

int vkr_slot_set_debug_cli(element *slot, const char *text, int len, int set_op)
{
    // A null text or a negative length becomes an empty command, which passes the check and is
    // sent as a lone terminator.
    if (!text || len < 0)
        len = 0;
    if (set_op == SET_OP_CHECK) {
        if (len <= static_cast<int>(VKR_CLI_MAX))
            return 0;
        // The message is left on the slot only outside the poller; the refusal is the same either
        // way.
        if (!in_poller())
            sbprintf(&slot->msg, "command string too long(%d: max %u).\n", len, VKR_CLI_MAX);
        return CSL_REFUSED_NOW;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    // A restore or a caller that skipped the check reaches here too.
    if (len > static_cast<int>(VKR_CLI_MAX))
        return CSL_REFUSED_NOW;
    // Sized for the longest accepted text plus its terminator, so the length test above must come
    // before the copy.
    uint8_t item[VKR_ITEM_HEAD + VKR_CLI_MAX + 1];
    put_be16(item, cTlvCliString);
    // The length counts the terminating zero: a four-character command gives 5. This item is sent
    // on its own, without a transaction header.
    put_be16(item + 2, static_cast<uint16_t>(len + 1));
    if (len)
        memcpy(item + VKR_ITEM_HEAD, text, static_cast<size_t>(len));
    item[VKR_ITEM_HEAD + len] = 0;
    vkrSendMsg(slot, item, static_cast<uint32_t>(len) + VKR_ITEM_HEAD + 1);
    return 0;
}
