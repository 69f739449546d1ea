// The carrier-card port driver of the cross-connect chassis (port code 125
// on the SFP carrier cards 386, 449 and 679, and the clc_stretc card), and
// the operations the other carrier-port drivers put into their tables.
//
// A carrier port carries no traffic path of its own: its receiver feeds a
// cross-point input and its transmitter sends what the port's source (its
// zone ifIndex) sends.  A port without a source whose transmit-unmapped
// setting is disabled stays dark, whatever its enable setting says.  The
// backplane CDR of the port's chassis path is on only while a pluggable
// sits in the cage.
//
// Left out: the protocol setter (the SFP carrier ports are transparent).
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"
#include "sbtd/ports/hd_lqd_clc_proxy.h"
#include "sbtd/ports/hd_lqd_proto.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/auth/loc-auth.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// ---- stored settings ----
constexpr uint32_t TAG_ENABLE_ADMIN = 278;       // tqsTorvPortEnableAdmin
constexpr uint32_t TAG_PROTO_ADMIN = 337;        // tqsTorvPortProtoAdmin
constexpr uint32_t TAG_TRANSMIT_UNMAPPED = 345;  // tqsTorvPortTransmitUnmapped
constexpr uint32_t TAG_ZONE_IFINDEX = 348;       // tqsTorvPortZoneIfIndexAdmin
constexpr uint32_t TAG_I2C_SPEED = 791;          // tqsTorvPortI2CSpeed

// ---- values ----
constexpr int32_t ENABLE_OFF = TWO_STATE_OFF;    // 2
constexpr int32_t ENABLE_ON = TWO_STATE_ON;      // 3
constexpr int32_t I2C_SLOW = 2, I2C_NORMAL = 3;
constexpr int32_t MAPPING_TYPE_OPEN = 3;
constexpr int32_t PROTO_TRANSPARENT = 2;
constexpr int32_t PROTO_UNREAD = 2;              // pmem byte 3 when tag 337 cannot be read
constexpr int32_t PATH_DISABLE_ALL = 1;          // meta-MIB 25: 1 disable-all, 2 enable-all
constexpr uint32_t REQ_XP_REGISTER = 3;          // register request type: the port's cross-point register

// ---- ifIndex arithmetic ----
constexpr int32_t IFINDEX_CHASSIS = 100000;
constexpr int32_t IFINDEX_SLOT = 1000;
constexpr int32_t IFINDEX_SLOTS = 100;           // slot part of an ifIndex: (s / 1000) mod 100
constexpr int32_t LOCAL_CHASSIS = 1;             // the cross-point belongs to chassis 1

// ---- board ids with hooks of their own ----
constexpr int32_t BOARD_IC_36 = 679;
constexpr int32_t BOARD_RJ45 = 387, BOARD_RJ45_450 = 450;
constexpr int32_t BOARD_RJ45C = 583;

// ---- protocol capabilities ----
constexpr int32_t PROTO_LAST = 72;               // protocols 0-72; 0 is never offered
// One bit per protocol number, counted from 0: 72 / 8 + 1 gives 10 bytes, the last of which holds
// protocol 72 alone.
constexpr uint32_t CAPS_BYTES = PROTO_LAST / 8 + 1;

// ---- meta-MIB ----
constexpr uint32_t VAR_PATH_TRANSMITTERS = 25;   // "Path Transmitters"

// Guards port.pluggable (the capabilities cache) of every port: getters of
// the read-only copy run on several RPC threads at once under a shared
// read lock, and the first of them fills the cache.
std::mutex caps_cache_lock;

// The three parts of a source ifIndex (integer division, as stored).
struct zone_parts {
    int32_t chassis, slot, port;
};

// For 103012 the parts are chassis 1, slot 3 and port 12: 103012 / 1000 is 103, and 103 mod 100 is
// 3. A value of 0 gives three zeros, which the mapping code takes as a request to disconnect.
zone_parts hd_lqd_port_split_ifindex(int32_t s)
{
    return {s / IFINDEX_CHASSIS, (s / IFINDEX_SLOT) % IFINDEX_SLOTS, s % IFINDEX_SLOT};
}

// The fallback answers for a port whose pmem is not allocated or is too short, so callers get a
// usable setting before hd_lqd_port_plugin has run.
uint32_t hd_lqd_port_pmem_byte(const element *e, int32_t n, uint32_t fallback)
{
    return e->pmem && n < e->pmem->nregs ? getReg(e->pmem, n) : fallback;
}

// Keeps the low eight bits of the value. Without room in pmem the write is dropped silently, which
// is why plug-in must allocate pmem before it loads the settings.
void hd_lqd_port_set_pmem_byte(element *e, int32_t n, int32_t value)
{
    if (e->pmem && n < e->pmem->nregs)
        setReg(e->pmem, n, static_cast<uint32_t>(value) & 0xFF);
}

element *hd_lqd_port_card_of(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    SB_ASSERT_TEXT(e->parent, "elem");
    return e->parent;
}

// Goes up two levels, port to card to chassis, and asserts at each one. hd_lqd_port_set_bp_cdr
// walks the parents itself instead, because it has to answer -1 for a port that is not attached.
element *hd_lqd_port_chassis_of(element *e)
{
    element *ch = hd_lqd_port_card_of(e)->parent;
    SB_ASSERT_TEXT(ch && ch->type == ELEMENT_CHASSIS, "ch_elem->type==ELEMENT_CHASSIS");
    return ch;
}

bool hd_lqd_port_cross_connect_chassis(element *e)
{
    return (hd_lqd_port_chassis_of(e)->flags & ELEM_XP_MAPPING) != 0;
}

// Calls go through the port's own table rather than straight to the functions here, so a driver
// that replaced an operation, as the CDR ports do with getProto and setProto, gets its version
// called.
const PortOps *hd_lqd_port_ops_of(element *e)
{
    return to_port(e)->port_ops;
}

uint32_t hd_lqd_port_type_of(const element *e)
{
    const portcode_row *row = to_port(e)->row;
    return row ? row->port_type : 0;
}

// Ports of these types can be darkened when they lose their source and lit when they gain one. For
// other types hd_lqd_port_hw_only_set_enable refuses a commit, so the mapping code asks here
// first.
bool hd_lqd_port_has_transmitter_control(uint32_t type)
{
    return type == HD_LQD_PORT_TYPE_SFP || type == HD_LQD_PORT_TYPE_RJ45 || type == HD_LQD_PORT_TYPE_XFP ||
           type == HD_LQD_PORT_TYPE_CXP;
}

// Finds a card of chassis 1 by slot number: slot 3 becomes ifIndex 103000. Slot 0, the slot part
// of an empty source, gives null, and callers then skip whatever depends on the source card.
element *hd_lqd_port_slot_in(element_tree *tree, int32_t n)
{
    if (!tree || n <= 0)
        return nullptr;
    location loc;
    loc_from_ifindex(&loc, static_cast<uint32_t>(LOCAL_CHASSIS * IFINDEX_CHASSIS + n * IFINDEX_SLOT));
    return GetSlotAt(tree, &loc);
}

// The table test keeps a location that is not a port, such as one made from a slot's ifIndex, away
// from the port lookup.
element *hd_lqd_port_at(element_tree *tree, const location *loc)
{
    if (!tree || loc->table != TABLE_PORT)
        return nullptr;
    return GetPortAt(tree, loc);
}

// Calls fn for every port of the tree, in type-list order, that takes `e`
// as its source, except e's own source (a two-way partner is done once).
template <typename Fn>
void hd_lqd_port_for_each_fed_port(element_tree *tree, element *e, Fn fn)
{
    if (!tree)
        return;
    // If port 101001 has source 102005, and both 102005 and 103007 take 101001 as theirs, fn is
    // called for 103007 alone. Callers that need 102005 as well must handle it themselves, as the
    // path-transmitters code does.
    const uint32_t me = element_ifindex(e), source = to_port(e)->src_ifindex;
    list_head *ports = get_type_list(tree, ELEMENT_PORT);
    for (list_head *l = ports->next; l != ports; l = l->next) {
        element *q = list_entry(l, element, type_link);
        if (to_port(q)->src_ifindex == me && element_ifindex(q) != source)
            fn(q);
    }
}

// The path-transmitters commit changes EnableAdmin of other ports, other
// cards' too: the caller must have write rights on each of them.
int hd_lqd_port_path_transmitters_check(element *e)
{
    auto refused = [e](const location *loc) {
        // The authorisation call answers nonzero when access is granted. The lambda turns that
        // round: true means refused, with the reason already in e->msg.
        if (_server_side_is_loc_authed(loc, LOC_AUTH_WRITE, nullptr) != 0)
            return false;
        sbprintf(&e->msg, "No permission to write to port %s.\n", loc->text);
        return true;
    };
    if (refused(&e->loc))
        return CSL_REFUSED;
    const uint32_t source = to_port(e)->src_ifindex;
    if (source) {
        location src;
        loc_from_ifindex(&src, source);
        if (hd_lqd_port_at(ro_tree, &src) && refused(&src))
            return CSL_REFUSED;
    }
    bool denied = false;
    // Once one port has refused, the short-circuit skips the test for the rest, so the message
    // names the first refused port.
    hd_lqd_port_for_each_fed_port(ro_tree, e, [&](element *q) { denied = denied || refused(&q->loc); });
    return denied ? CSL_REFUSED : 0;
}

void hd_lqd_port_store(const location *loc, uint32_t tag, int32_t value)
{
    // Both guards are scope objects declared ahead of the call, so they stay in force until
    // csl_integer_set returns. The write lock is taken anew for every stored value, not held
    // across a series of them.
    audit_as_daemon daemon;
    ro_tree_write_locked lock;
    csl_integer_set(loc, tag, value, SET_OP_COMMIT, nullptr);
}

void hd_lqd_port_store_enable(const location *loc, int32_t state)
{
    hd_lqd_port_store(loc, TAG_ENABLE_ADMIN, state);
}

// ---- programming the cross-point ----

// Clearing: a dark-when-unmapped port goes dark before its input is cut,
// and lights again when the cut fails.
int hd_lqd_port_clear_mapping(element *e, port_pair *pp, int32_t s, bool dark, int set_op)
{
    if (dark)
        hd_lqd_port_hw_only_set_enable(e, ENABLE_OFF, set_op);
    // hd_lqd_slot_set_xp answers 0 for failure, the reverse of the other calls here. Reading it
    // the usual way would record sources that were never connected.
    if (hd_lqd_slot_set_xp(hd_lqd_port_card_of(e), pp, set_op) == 0) {
        if (dark)
            hd_lqd_port_hw_only_set_enable(e, ENABLE_ON, set_op);
        return -1;
    }
    // Recorded only after the cross-point took the change. On failure the old source stays, and
    // hd_lqd_port_set_zone_ifindex depends on that to put the stored setting back.
    to_port(e)->src_ifindex = static_cast<uint32_t>(s);
    return 0;
}

int hd_lqd_port_add_mapping(element *e, port_pair *pp, int32_t s, const location *source, int set_op)
{
    // Everything after the cross-point call depends on its success: a failed connection leaves the
    // transmitter, the protocol and the recorded source as they were.
    element *card = hd_lqd_port_card_of(e);
    if (hd_lqd_slot_set_xp(card, pp, set_op) == 0)
        return -1;
    const int32_t board = element_idc(card);
    if (board == BOARD_IC_36 && set_op == SET_OP_COMMIT)
        hd_lqd_ic_port_match_protocol(e, source);
    // Lights a port that was dark for want of a source. A port the user disabled is filtered out
    // further down for the SFP, XFP and CXP types, so the call needs no condition on the user's
    // setting.
    if (hd_lqd_port_has_transmitter_control(hd_lqd_port_type_of(e)))
        hd_lqd_port_hw_only_set_enable(e, ENABLE_ON, set_op);
    if (board == BOARD_RJ45 || board == BOARD_RJ45_450)
        bcm5464_match_1000base_x_autoneg(e, source, set_op);
    // The poller's own tree is searched at commit and the read-only copy otherwise. When no card
    // is found in the source's slot, the steps for the RJ45C boards are left out and the mapping
    // is still recorded.
    if (element *src_card = hd_lqd_port_slot_in(set_op == SET_OP_COMMIT ? poller_tree : ro_tree, loc_slot(source))) {
        // The two tests are independent: the first looks at the board the source sits on, the
        // second at this port's own board, so a mapping between two such boards runs both.
        if (element_idc(src_card) == BOARD_RJ45C)
            hd_lqd_rj45c_zone_mapping_config(e, source, set_op);
        if (board == BOARD_RJ45C)
            hd_lqd_rj45c_mapping_config(e, set_op);
    }
    to_port(e)->src_ifindex = static_cast<uint32_t>(s);
    return 0;
}

// ---- protocol capabilities ----

void hd_lqd_port_set_proto_bit(MIB_OctetString *caps, int32_t p)
{
    // Bits count from the most significant end of each byte. Protocol 53 sits in byte 6 (53 / 8)
    // at bit 5 (53 mod 8), which is mask 0x80 >> 5, or 0x04.
    caps->data[p / 8] = static_cast<uint8_t>(caps->data[p / 8] | (0x80u >> (p % 8)));
}

// The cached answer, within the caller's room.
void hd_lqd_port_copy_caps(MIB_OctetString *to, const MIB_OctetString *from)
{
    // A cached answer of 10 bytes handed to a caller with room for 4 is cut to 4, and the length
    // says so.
    const uint32_t n = std::min(from->cur_len, to->max_len);
    memcpy(to->data, from->data, n);
    to->cur_len = n;
}

}  // namespace

// ---- shared functions -------------------------------------------------------------------

int32_t hd_lqd_port_stored_source(element *e)
{
    // Reads the configured source from the store, which can differ from src_ifindex, the one the
    // cross-point was last set to. A failed read counts as no source. The read lock is taken here.
    int32_t value = 0;
    ro_tree_read_locked lock;
    if (csl_integer_get(&e->loc, TAG_ZONE_IFINDEX, &value, GET_OP_ADMIN) != 0)
        value = 0;
    return value;
}

int32_t hd_lqd_port_transmit_unmapped_admin(element *e)
{
    // Preset to on, so a getter that fails without writing a value leaves the port treated as
    // allowed to transmit.
    int32_t value = ENABLE_ON;
    hd_lqd_port_ops_of(e)->getTransmitUnmapped(e, &value, GET_OP_ADMIN);
    return value;
}

// Maps 2 to 0 and 3 to 1. Other values are rejected with *bit untouched, so callers can use this
// both as range check and as conversion.
int hd_lqd_port_enable_to_bit(int32_t value, uint32_t *bit)
{
    if (value == ENABLE_OFF) {
        *bit = 0;
        return 0;
    }
    if (value == ENABLE_ON) {
        *bit = 1;
        return 0;
    }
    return CSL_BAD_ARGUMENT;
}

int hd_lqd_sfp_hw_only_set_enable(element *e, int32_t value, int set_op)
{
    uint32_t bit = 0;
    if (hd_lqd_port_enable_to_bit(value, &bit) != 0)
        return CSL_REFUSED;
    // A port the user disabled is never switched on by mapping.
    const uint32_t user_enable = hd_lqd_port_pmem_byte(e, HD_LQD_PMEM_ENABLE, ENABLE_ON);
    // The request is dropped with 0, not an error, so that mapping a disabled port still succeeds.
    // Requests to switch off pass whatever the user's setting is.
    if (value == ENABLE_ON && user_enable != static_cast<uint32_t>(ENABLE_ON))
        return 0;
    element *card = hd_lqd_port_card_of(e);
    int rc = bitSet(card, PORT_ENABLE, e->id, bit, set_op);
    if (set_op == SET_OP_COMMIT)
        generic_reg_flush(card);
    return rc;
}

// Changes the transmitter without touching the user's stored enable setting. Operations ordered
// before SET_OP_COMMIT return at once, so the mapping helpers can call this for every set_op; the
// comparison relies on the order of the SET_OP values.
int hd_lqd_port_hw_only_set_enable(element *e, int32_t value, int set_op)
{
    if (set_op < SET_OP_COMMIT)
        return 0;
    switch (hd_lqd_port_type_of(e)) {
    case HD_LQD_PORT_TYPE_SFP:
    case HD_LQD_PORT_TYPE_XFP:
    case HD_LQD_PORT_TYPE_CXP:
        return hd_lqd_sfp_hw_only_set_enable(e, value, set_op);
    case HD_LQD_PORT_TYPE_RJ45:
        return hd_lqd_rj45_hw_only_set_enable(e, value, set_op);
    default:
        return CSL_REFUSED;
    }
}

// ---- enable and transmit unmapped -------------------------------------------------------------

int hd_lqd_port_get_enable(element *e, int32_t *value, int get_op)
{
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_ADMIN:
        *value = 1;
        return 0;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    case GET_OP_OPER: {
        uint32_t txdis = 0;
        if (bitGet(hd_lqd_port_card_of(e), PORT_TXDIS, e->id, &txdis, GET_OP_OPER) != 0)
            return -1;
        *value = txdis ? ENABLE_ON : ENABLE_OFF;
        return 0;
    }
    default:
        return -1;
    }
}

// SUPPORTED and CHECK only validate, CACHE also records the setting in pmem, and COMMIT goes on to
// the card.
int hd_lqd_port_set_enable(element *e, int32_t value, int set_op)
{
    uint32_t bit = 0;
    if (hd_lqd_port_enable_to_bit(value, &bit) != 0)
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK)
        return 0;
    // Recorded before the dark-port test below returns early. hd_lqd_sfp_hw_only_set_enable reads
    // this byte when a source is mapped later, and would otherwise judge by an outdated setting.
    hd_lqd_port_set_pmem_byte(e, HD_LQD_PMEM_ENABLE, value);
    if (set_op == SET_OP_CACHE)
        return 0;
    // Dark when unmapped: the setting is kept for the day a source comes.
    if (value == ENABLE_ON && hd_lqd_port_stored_source(e) == 0 && hd_lqd_port_transmit_unmapped_admin(e) == ENABLE_OFF)
        return 0;
    return bitSet(hd_lqd_port_card_of(e), PORT_ENABLE, e->id, bit, set_op);
}

// The default reported is off, while a port whose pmem holds no such byte counts as on. The second
// value decides whether an unmapped port goes dark, so a port without loaded settings keeps its
// light.
int hd_lqd_port_get_unmapped_enable(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        *value = ENABLE_OFF;
    else
        *value = static_cast<int32_t>(hd_lqd_port_pmem_byte(e, HD_LQD_PMEM_UNMAPPED, ENABLE_ON));
    return 0;
}

int hd_lqd_port_set_unmapped_enable(element *e, int32_t value, int set_op)
{
    if (set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK)
        return 0;
    hd_lqd_port_set_pmem_byte(e, HD_LQD_PMEM_UNMAPPED, value);
    if (set_op == SET_OP_CACHE)
        return 0;
    // With a source configured the setting has no effect on the transmitter yet: it stays in pmem
    // and is consulted when the mapping is cleared.
    if (hd_lqd_port_stored_source(e) != 0)
        return 0;
    if (value != ENABLE_OFF && value != ENABLE_ON)
        return -1;
    // The port has no source, so the new setting is applied at once. Turning it on still leaves a
    // user-disabled port dark, because the callee compares with the enable byte.
    return hd_lqd_sfp_hw_only_set_enable(e, value, set_op);
}

// ---- the port's source ----------------------------------------------------------------------

int hd_lqd_port_set_zone_ifindex(element *e, int32_t s, int set_op)
{
    element *card = hd_lqd_port_card_of(e);
    element *ch = hd_lqd_port_chassis_of(e);
    port *p = to_port(e);
    const zone_parts src = hd_lqd_port_split_ifindex(s);
    // The previous source is taken from src_ifindex before a helper overwrites it, so the
    // cross-point call gets both the old and the new input.
    const zone_parts prev = hd_lqd_port_split_ifindex(static_cast<int32_t>(p->src_ifindex));
    port_pair pp{};
    pp.in_slot = static_cast<uint32_t>(src.slot);
    pp.in_port = static_cast<uint32_t>(src.port);
    pp.out_port = static_cast<uint32_t>(e->id);
    pp.out_slot = static_cast<uint32_t>(card->id);
    pp.prev_in_slot = static_cast<uint32_t>(prev.slot);
    pp.prev_in_port = static_cast<uint32_t>(prev.port);

    // Chassis without the cross-point flag refuse every request, even one that clears the source;
    // the getter answers -1 for them.
    if (!(ch->flags & ELEM_XP_MAPPING))
        return CSL_REFUSED;
    // The cross-point belongs to chassis 1: a source elsewhere cannot feed it.
    if (s != 0 && src.chassis != LOCAL_CHASSIS)
        return CSL_REFUSED;
    const uint32_t io_slots = to_chassis(ch)->ch_info.num_of_io_slots;
    // Slot 0 with a port would cut the input yet record a source.
    if (pp.in_port > MAX_ZBT_SLOT_PORTS || pp.in_slot > io_slots || (src.slot == 0 && src.port != 0)) {
        sbmlog(LOG_ERR, nullptr,
               "Can't map ports, location is out of range (ifindex %d, in_p %d, in_s %d, max %d, slots %d)\n",
               static_cast<int>(s), static_cast<int>(src.port), static_cast<int>(src.slot),
               static_cast<int>(MAX_ZBT_SLOT_PORTS), static_cast<int>(io_slots));
        return -1;
    }
    location source;
    loc_from_ifindex(&source, static_cast<uint32_t>(s));

    switch (set_op) {
    case SET_OP_SUPPORTED:
        return 0;
    case SET_OP_CHECK: {
        // Disconnecting involves no second card, so there is no pair to test.
        if (s == 0)
            return 0;
        element *src_card = hd_lqd_port_slot_in(ro_tree, src.slot);
        // An empty source slot is accepted, so a port can be mapped before the source's card is
        // there.
        if (src_card && hd_lqd_allow_mapping(card, src_card) != 0)
            return CSL_REFUSED;
        return 0;
    }
    case SET_OP_CACHE:
    case SET_OP_COMMIT: {
        element_tree *tree = set_op == SET_OP_COMMIT ? poller_tree : ro_tree;
        if (s != 0) {
            // The test of SET_OP_CHECK is repeated, since the commit looks in the poller's tree
            // and a card may have arrived in the slot in the meantime.
            element *src_card = hd_lqd_port_slot_in(tree, src.slot);
            if (src_card && hd_lqd_allow_mapping(card, src_card) != 0)
                return CSL_REFUSED;
        }
        // Only ports whose transmitter can be controlled go dark, and only when the user chose not
        // to transmit while unmapped. The add helper has no use for this, as it lights the port in
        // either case.
        const bool dark = hd_lqd_port_has_transmitter_control(hd_lqd_port_type_of(e)) &&
                          hd_lqd_port_transmit_unmapped_admin(e) == ENABLE_OFF;
        // The port part picks the path: source 0 has port 0 and clears the mapping, 103012 has
        // port 12 and adds one.
        const int rc = src.port == 0 ? hd_lqd_port_clear_mapping(e, &pp, s, dark, set_op)
                                     : hd_lqd_port_add_mapping(e, &pp, s, &source, set_op);
        // The stored source follows the chips, which kept the previous one:
        // a later restore must not make the connection that failed.
        if (rc != 0 && set_op == SET_OP_COMMIT && static_cast<uint32_t>(s) != p->src_ifindex)
            hd_lqd_port_store(&e->loc, TAG_ZONE_IFINDEX, static_cast<int32_t>(p->src_ifindex));
        return rc;
    }
    default:
        // The store turns a restore of the default into a commit of it.
        SB_BUG(set_op == SET_OP_RESTORE_DEFAULT);
        return -1;
    }
}

// ADMIN reports the recorded source as it is. OPER reports it only while that port exists in the
// read-only tree, so 103012 reads as 0 when slot 3 has no port 12.
int hd_lqd_port_get_zone_ifindex(element *e, int32_t *value, int get_op)
{
    *value = -1;
    if (!hd_lqd_port_cross_connect_chassis(e))
        return -1;
    *value = 0;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    const int32_t s = static_cast<int32_t>(to_port(e)->src_ifindex);
    if (s == 0)
        return 0;
    if (get_op == GET_OP_ADMIN) {
        *value = s;
    } else if (get_op == GET_OP_OPER) {
        const zone_parts src = hd_lqd_port_split_ifindex(s);
        if (src.chassis && src.slot && src.port) {
            location loc;
            loc_from_ifindex(&loc, static_cast<uint32_t>(s));
            // The lock covers the lookup alone; nothing found in the tree is used after it is
            // released.
            ro_tree_read_locked lock;
            if (hd_lqd_port_at(ro_tree, &loc))
                *value = s;
        }
    }
    return 0;
}

int hd_lqd_port_get_mapping_type(element *, int32_t *value, int)
{
    *value = MAPPING_TYPE_OPEN;
    return 0;
}

// The requested value is ignored, since the getter reports one fixed type. What is tested is
// whether the port takes part in a mapping, either by having a source or by being the source of
// another port.
int hd_lqd_port_set_mapping_type(element *e, int32_t, int set_op)
{
    static const char text[] = "You cannot change the map type when the port is mapped.\n";
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (to_port(e)->src_ifindex != 0) {
        // The explanation is meant for a requester, so e->msg is left alone when the call comes
        // from the poller.
        if (!in_poller())
            sbprintf(&e->msg, "%s", text);
        return CSL_REFUSED;
    }
    const uint32_t me = element_ifindex(e);
    // Held for the whole walk below, as the list links and the ports' sources are read from the
    // shared tree.
    ro_tree_read_locked lock;
    if (!ro_tree)
        return 0;
    list_head *ports = get_type_list(ro_tree, ELEMENT_PORT);
    for (list_head *l = ports->next; l != ports; l = l->next) {
        if (to_port(list_entry(l, element, type_link))->src_ifindex != me)
            continue;
        if (set_op != SET_OP_COMMIT && !in_poller())
            sbprintf(&e->msg, "%s", text);
        return CSL_REFUSED;
    }
    return 0;
}

// ---- I2C speed, toggle mode, protocol --------------------------------------------------------

int hd_lqd_sfp_port_get_i2c_speed(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        *value = I2C_NORMAL;
    else
        *value = static_cast<int32_t>(hd_lqd_port_pmem_byte(e, HD_LQD_PMEM_I2C_SPEED, I2C_NORMAL));
    return 0;
}

int hd_lqd_sfp_port_set_i2c_speed(element *e, int32_t value, int set_op)
{
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (value != I2C_SLOW && value != I2C_NORMAL)
        return CSL_BAD_ARGUMENT;
    // Kept at COMMIT only: a CHECK whose request goes no further must leave
    // the speed the port reports as it was.
    if (set_op != SET_OP_COMMIT)
        return 0;
    hd_lqd_port_set_pmem_byte(e, HD_LQD_PMEM_I2C_SPEED, value);
    // The speed is kept in two places that must change together: the pmem byte answers the getter,
    // and the element's own field carries the bus speed, ELEM_SPEED_25 for 2 and ELEM_SPEED_100
    // for 3.
    e->i2c_speed = value == I2C_SLOW ? ELEM_SPEED_25 : ELEM_SPEED_100;
    return 0;
}

int hd_lqd_sfp_port_get_toggle_mode(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return CSL_NO_DEFAULT;
    *value = ENABLE_OFF;
    // A failed read is reported as not toggling with result 0, so callers cannot tell it from a
    // port that is really quiet.
    uint32_t toggling = 0;
    if (bitGet(hd_lqd_port_card_of(e), PORT_TX_TOGGLING, e->id, &toggling, get_op) == 0)
        *value = toggling ? ENABLE_ON : ENABLE_OFF;
    return 0;
}

int hd_lqd_sfp_port_set_toggle_mode(element *e, int32_t value, int set_op)
{
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (value != ENABLE_OFF && value != ENABLE_ON)
        return CSL_REFUSED;
    // The value is 2 or 3 by now and becomes bit 0 or 1. The set_op is handed on, which leaves the
    // difference between check, cache and commit to bitSet.
    return bitSet(hd_lqd_port_card_of(e), PORT_TX_TOGGLING, e->id, value != ENABLE_OFF ? 1 : 0, set_op);
}

int hd_lqd_port_get_protocol(element *, int32_t *value, int)
{
    *value = PROTO_TRANSPARENT;
    return 0;
}

// The first call builds a bitmap by asking the driver about every protocol and keeps a copy in
// p->pluggable; later calls are answered from that copy.
int hd_lqd_port_get_proto_capabilities(element *e, MIB_OctetString *value, int)
{
    port *p = to_port(e);
    {
        // Held for the copy only. The walk below runs unlocked, so several threads may build the
        // answer at the same time, and the test before storing settles whose copy is kept.
        std::lock_guard<std::mutex> hold(caps_cache_lock);
        if (p->pluggable) {
            hd_lqd_port_copy_caps(value, p->pluggable);
            return 0;
        }
    }
    if (value->max_len < 1)
        return -1;
    MIB_Array_clear(value);
    const PortOps *ops = hd_lqd_port_ops_of(e);
    int32_t current = 0;
    // The current protocol is added on its own, because the driver may not let it be set. On plain
    // carrier ports, where setProto is port_set_not_supported, this is how transparent (2) gets
    // in: byte 0, mask 0x20.
    if (ops->getProto(e, &current, GET_OP_OPER) == 0 && current >= 1 && current <= PROTO_LAST &&
        static_cast<uint32_t>(current / 8) < value->max_len)
        hd_lqd_port_set_proto_bit(value, current);
    uint32_t walked = 0;
    // Stops at the caller's room: with max_len 4 the walk ends at protocol 32, whose byte would be
    // the fifth, and four bytes are reported. With 10 or more it reaches 72.
    for (int32_t proto = 1; proto <= PROTO_LAST; proto++) {
        const uint32_t byte = static_cast<uint32_t>(proto / 8);
        if (byte >= value->max_len)
            break;
        walked = byte + 1;
        // SET_OP_CHECK makes this a question: the driver says whether it would accept the protocol
        // without programming anything.
        if (ops->setProto(e, proto, SET_OP_CHECK) == 0)
            hd_lqd_port_set_proto_bit(value, proto);
    }
    value->cur_len = std::max<uint32_t>(walked, 1);
    static_assert(CAPS_BYTES == 10);
    std::lock_guard<std::mutex> hold(caps_cache_lock);
    // Another thread may have stored its copy since the first test. Replacing it would leak that
    // one.
    if (!p->pluggable) {
        p->pluggable = MIB_Array_malloc(value->cur_len);
        MIB_OctetString_dup(p->pluggable, value);
    }
    return 0;
}

// ---- data path ----------------------------------------------------------------------------

int hd_lqd_port_set_path_transmitters(element *e, metamib_arg value, int set_op)
{
    if (set_op == SET_OP_CHECK)
        return hd_lqd_port_path_transmitters_check(e);
    if (set_op != SET_OP_COMMIT)
        return 0;
    // 1 gives off (2); any other word, 2 included, gives on (3).
    const int32_t state = static_cast<int32_t>(value.word) == PATH_DISABLE_ALL ? ENABLE_OFF : ENABLE_ON;
    hd_lqd_port_ops_of(e)->setEnable(e, state, SET_OP_COMMIT);
    // Copied first, because both the hardware step here and the store step at the end depend on
    // it; src is filled in only when it is nonzero.
    const uint32_t source = to_port(e)->src_ifindex;
    location src;
    if (source) {
        loc_from_ifindex(&src, source);
        if (element *sp = hd_lqd_port_at(poller_tree, &src))
            hd_lqd_port_ops_of(sp)->setEnable(sp, state, SET_OP_COMMIT);
    }
    hd_lqd_port_for_each_fed_port(poller_tree, e, [state](element *q) {
        // Each port is switched through its own table, as a port on the path may belong to another
        // driver than e.
        hd_lqd_port_ops_of(q)->setEnable(q, state, SET_OP_COMMIT);
        hd_lqd_port_store_enable(&q->loc, state);
    });
    hd_lqd_port_store_enable(&e->loc, state);
    if (source)
        hd_lqd_port_store_enable(&src, state);
    return 0;
}

// ---- backplane CDR, plug-in, poll, plug-out ---------------------------------------------------

int hd_lqd_port_set_bp_cdr(element *e)
{
    element *card = e->parent;
    element *ch = card ? card->parent : nullptr;
    if (!card || !ch)
        return -1;
    SB_ASSERT_TEXT(ch->type == ELEMENT_CHASSIS, "ch_elem->type==ELEMENT_CHASSIS");
    // Starts as absent, so a getPresent that writes nothing leads to switching off, or to no
    // change, but not to switching on.
    int32_t present = 0;
    hd_lqd_port_ops_of(e)->getPresent(e, &present);
    const uint32_t cdr = hd_lqd_port_pmem_byte(e, HD_LQD_PMEM_BP_CDR, 0);
    int32_t want;
    if (present == 1 && cdr == 0)
        want = 1;
    else if (present == 0 && cdr == 1)
        want = 0;
    else
        return 0;
    // Chassis of other families have no ch_info operations: the state just flips.
    const ch_info *ci = &to_chassis(ch)->ch_info;
    if (ci->bp_cdr_set_enable)
        ci->bp_cdr_set_enable(ch, card->id, e->id, want, SET_OP_COMMIT);
    hd_lqd_port_set_pmem_byte(e, HD_LQD_PMEM_BP_CDR, want);
    return 0;
}

// Loads the stored settings into their pmem bytes, where the getters and the mapping code look
// them up. With protocol false the protocol byte is left as it is.
void hd_lqd_port_read_settings(element *e, bool protocol)
{
    struct {
        uint32_t tag;
        int32_t byte, fallback;
    } const stored[] = {
        {TAG_ENABLE_ADMIN, HD_LQD_PMEM_ENABLE, ENABLE_ON},
        {TAG_TRANSMIT_UNMAPPED, HD_LQD_PMEM_UNMAPPED, ENABLE_ON},
        {TAG_I2C_SPEED, HD_LQD_PMEM_I2C_SPEED, I2C_NORMAL},
        {TAG_PROTO_ADMIN, HD_LQD_PMEM_PROTOCOL, PROTO_UNREAD},
    };
    // One lock spans the loop, so the settings are read as one consistent set.
    ro_tree_read_locked lock;
    for (const auto &s : stored) {
        if (s.tag == TAG_PROTO_ADMIN && !protocol)
            continue;
        int32_t v = s.fallback;
        // The fallback is assigned again, as a failed read may have written to v.
        if (csl_integer_get(&e->loc, s.tag, &v, GET_OP_ADMIN) != 0)
            v = s.fallback;
        hd_lqd_port_set_pmem_byte(e, s.byte, v);
    }
}

int hd_lqd_port_plugin(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    e->flags |= ELEM_XP_MAPPING;
    // Must precede the steps below, since writes to pmem are dropped while it has no room.
    e->pmem = reallocRegs(e->pmem, HD_LQD_PMEM_REGS, 8);
    hd_lqd_proto_forget_ram(e);
    hd_lqd_port_read_settings(e, true);
    element *card = hd_lqd_port_card_of(e);
    element *ch = hd_lqd_port_chassis_of(e);
    const ch_info *ci = &to_chassis(ch)->ch_info;
    int32_t state = 0;
    // Loads the remembered CDR state from the chassis before it is compared with the cage;
    // otherwise a CDR that is already on would be taken for off. CSL_NO_VALUE leaves the byte
    // alone.
    if (ci->bp_cdr_get_enable && ci->bp_cdr_get_enable(ch, card->id, e->id, &state, GET_OP_OPER) != CSL_NO_VALUE)
        hd_lqd_port_set_pmem_byte(e, HD_LQD_PMEM_BP_CDR, state);
    hd_lqd_port_set_bp_cdr(e);
    return sg_port_plugin(e);
}

int hd_lqd_port_poll(element *e)
{
    // The CDR is brought in line with the cage before the common poll runs, and its result does
    // not affect the poll's answer.
    hd_lqd_port_set_bp_cdr(e);
    return sg_port_poll(e);
}

int hd_lqd_port_plugout(element *e)
{
    // Done while the port still has its card, chassis and pmem, ahead of the default plug-out.
    hd_lqd_port_set_bp_cdr(e);
    return default_port_plugout(e);
}

// Type 3 requests concern the cross-point and go to the card's code with the port element; other
// types take the common path. The CDR drivers replace this pair to add type 4.
int hd_lqd_port_get_reg(element *e, reg_request *r)
{
    if (r->bank == REQ_XP_REGISTER)
        hd_lqd_slot_get_xp_reg_data(e, r);
    else
        sg_get_reg(e, r);
    return 0;
}

int hd_lqd_port_set_reg(element *e, reg_request *r)
{
    if (r->bank == REQ_XP_REGISTER)
        hd_lqd_slot_set_xp_reg_data(e, r);
    else
        sg_set_reg(e, r);
    return 0;
}

// ---- tables and records -------------------------------------------------------------------

constexpr metamib_var hd_lqd_port_metamib_vars[] = {
    {.id = VAR_PATH_TRANSMITTERS, .type = TYPE_Enum, .set = hd_lqd_port_set_path_transmitters},
    {.id = 0, .type = 0, .set = nullptr},
};

// Built from the default tables and the pluggable port's fill functions,
// not from sg_port_ops: tables of another file may not be built yet.
PortOps hd_lqd_carrier_port_ops(void)
{
    // Later assignments win: defaults, then the pluggable port's operations, then the carrier's
    // own. An assignment placed ahead of the fill call could be overwritten by it.
    PortOps ops = default_port_ops;
    sg_port_ops_fill(&ops);
    ops.getEnable = hd_lqd_port_get_enable;
    ops.setEnable = hd_lqd_port_set_enable;
    ops.getSpeed = port_get_not_supported_Speed;
    ops.getZoneIfIndex = hd_lqd_port_get_zone_ifindex;
    ops.setZoneIfIndex = hd_lqd_port_set_zone_ifindex;
    ops.getRMChassis = port_get_not_supported_RMChassis;
    ops.setRMChassis = port_set_not_supported;
    ops.getRMSlot = port_get_not_supported_RMSlot;
    ops.setRMSlot = port_set_not_supported;
    ops.getRMPort = port_get_not_supported_RMPort;
    ops.setRMPort = port_set_not_supported;
    ops.getToggleMode = hd_lqd_sfp_port_get_toggle_mode;
    ops.setToggleMode = hd_lqd_sfp_port_set_toggle_mode;
    ops.getTransmitUnmapped = hd_lqd_port_get_unmapped_enable;
    ops.setTransmitUnmapped = hd_lqd_port_set_unmapped_enable;
    ops.getMappingType = hd_lqd_port_get_mapping_type;
    ops.setMappingType = hd_lqd_port_set_mapping_type;
    ops.getI2CSpeed = hd_lqd_sfp_port_get_i2c_speed;
    ops.setI2CSpeed = hd_lqd_sfp_port_set_i2c_speed;
    ops.getProto = hd_lqd_port_get_protocol;
    // Plain carrier ports have one fixed protocol. The CDR drivers start from this table and then
    // replace getProto and setProto together.
    ops.setProto = port_set_not_supported;
    ops.getProtoCapabilities = hd_lqd_port_get_proto_capabilities;
    return ops;
}

ElementOps hd_lqd_carrier_port_elem_ops(void)
{
    // Poll and plug-out are not set to the functions above, so a driver whose backplane CDR should
    // follow the cage after plug-in has to add hd_lqd_port_poll and hd_lqd_port_plugout itself, as
    // the clc_stretc and CDR tables do.
    ElementOps ops = default_port_elem_ops;
    sg_port_elem_ops_fill(&ops);
    ops.plugin = hd_lqd_port_plugin;
    ops.get_reg = hd_lqd_port_get_reg;
    ops.set_reg = hd_lqd_port_set_reg;
    ops.metamib_vars = hd_lqd_port_metamib_vars;
    return ops;
}

const PortOps hd_lqd_port_ops = hd_lqd_carrier_port_ops();
const ElementOps hd_lqd_port_elem_ops = hd_lqd_carrier_port_elem_ops();
// Holds pointers to the two tables, not copies, so they need static lifetime like the record
// itself.
const port_driver hd_lqd_port_driver = {.elem_ops = &hd_lqd_port_elem_ops, .port_ops = &hd_lqd_port_ops};

// The PORT_OVERRIDE_END entry marks the end of the list and must stay last.
const port_override hd_lqd_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = SG_CODE_SFP, .driver = &hd_lqd_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// The clc_stretc card: the same port operations; the backplane CDR follows
// the pluggable on every poll, and the pluggable is reached through the
// card's proxy.
const PortOps hd_lqd_clc_stretc_port_ops = hd_lqd_carrier_port_ops();
// The lambda runs once at start-up and lets the table stay const although it is assembled in
// steps.
const ElementOps hd_lqd_clc_stretc_port_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_port_elem_ops();
    ops.i2c = hd_lqd_clc_stretc_port_i2c;
    ops.plugout = hd_lqd_port_plugout;
    ops.poll = hd_lqd_port_poll;
    return ops;
}();
const port_driver hd_lqd_clc_stretc_port_driver = {.elem_ops = &hd_lqd_clc_stretc_port_elem_ops,
                                                    .port_ops = &hd_lqd_clc_stretc_port_ops};

const port_override hd_lqd_clc_stretc_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = SG_CODE_SFP,
     .driver = &hd_lqd_clc_stretc_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
