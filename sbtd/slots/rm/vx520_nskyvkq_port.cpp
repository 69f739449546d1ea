// The TLV-managed service module's port operations (vx520_nskyvkq.h):
// link settings through RM SET frames, the service features (VLAN tag,
// smart loopback, traffic generator, cable test) through the cache and the
// items 21, 23 and 25, and the high-capacity statistics record.
//
// Ports 1 and 2 are the trunks, 3 the pluggable user port, 4 the copper
// user port.  Only a setter's SET_OP_COMMIT sends anything.
#include "sbtd/slots/rm/vx520_nskyvkq.h"

#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/slots/rm/vx520_rmyv.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>

namespace {

// Reads and changes the settings of one port at a time. Getters take an operation that picks the
// default, the switches, the configured value or the live state, and answer from status bits, the
// configuration items in the memory bank or the per-port cache. Setters test support, then the
// shared gate, then the value, and act at commit. A change leaves by one of three routes: a SET
// frame, a single service item, or the whole configuration. Some service settings are only stored
// in the cache. A single function at the end enters all of this in the operations table.
constexpr int32_t NP_NOT_SUPPORTED = 1, NP_OFF = 2, NP_ON = 3;
constexpr int32_t NP_SPEED_10 = 2, NP_SPEED_100 = 3, NP_SPEED_1000 = 4;
// Reported as the value when a port has no threshold, so it can't be confused with a threshold of
// 0.
constexpr int32_t NP_NO_THRESHOLD = INT32_MIN;

// Configuration-item codes the gate judges.
enum : int {
    // These numbers are passed to the IsConfigAllowed hook and never sent to the module by this
    // code.
    NP_CODE_ENABLE = 2,
    NP_CODE_LOOPBACK = 4,
    NP_CODE_SPEED = 5,
    NP_CODE_ANEG = 7,
    NP_CODE_THRESHOLD = 21,
    NP_CODE_MDI = 31,
    NP_CODE_SMART_LOOPBACK = 40,
    NP_CODE_CABLE_TEST = 43,
    NP_CODE_TRAFFIC_GEN = 45,
    NP_CODE_VLAN_TAG = 46,
};

// SET parameters.
enum : uint8_t {
    // Numbers that go into SET frames. Enable, threshold and MDI happen to match the gate codes
    // above, but speed is 7 here and 5 there, so the two lists can't be exchanged.
    NP_SET_ENABLE = 2,
    NP_SET_SPEED = 7,
    NP_SET_THRESHOLD = 21,
    NP_SET_MDI = 31,
};

// Port item bytes.
constexpr int NP_ITEM_FLAGS = 6;
constexpr uint8_t NP_ITEM_FULL_DUPLEX = 0x04;
constexpr int NP_ITEM_SPEED = 9;
constexpr int NP_ITEM_ANEG_WAIT = 10;
constexpr int NP_ITEM_ANEG = 11;
// Bit 7 of the same byte that holds the advertised abilities in its lower bits, so readers of the
// abilities have to mask it off.
constexpr uint8_t NP_ITEM_ANEG_ON = 0x80;
constexpr int NP_ITEM_VLAN_ACTION = 12;
constexpr int NP_ITEM_VLAN_TAG = 13;  // bits 6-4 priority, 3-0 VID bits 11-8; byte 14 VID bits 7-0
constexpr int NP_ITEM_THRESHOLD = 18;  // u16

constexpr int NP_COPPER = 4;
constexpr int32_t NP_AUTO_NEG_WAIT_DEFAULT = 4;
// The lowest and highest loopback action that is accepted. The highest, MAC loopback, is reserved
// for the user ports.
constexpr int32_t NP_LB_OFF = 2, NP_LB_MAC = 7;
constexpr int32_t NP_VKR_START = 2, NP_VKR_STOP = 3;
constexpr int32_t NP_CABLE_START = 2, NP_CABLE_RUNNING = 3, NP_CABLE_IDLE = 5;
// Bounds of the inter-packet gap, both allowed; the upper one is 2 to the power 27, minus 1.
constexpr uint32_t NP_IPG_MIN = 12, NP_IPG_MAX = 134217727;
constexpr int NP_ITEM_REPLY = 5;
constexpr int NP_PROTO_CAP_LEN = 10;
constexpr int NP_PROTO_CAP_SPEED = 4;

enum : uint8_t {
    NP_ST_MAC_ON_ANEG = 0x68,
};

constexpr const char *NP_TEXT_RANGE_100 = "Range 0-100 (Mbps).\n";
constexpr const char *NP_TEXT_RANGE_1000 = "Range 0-1000 (Mbps).\n";
constexpr const char *NP_TEXT_BAD_ADV = "invalid adv settings, default parameter and reconfigure.\n";
constexpr const char *NP_TEXT_BAD_MAC = "Not a valid MAC address.\n";
constexpr const char *NP_TEXT_BAD_TAG = "Not a valid Tag.\n";
constexpr const char *NP_TEXT_BAD_PATTERN = "Not a valid Pattern.\n";
constexpr const char *NP_TEXT_VKR_RUNNING = "traffic-gen config not allowed if action = start.\n";

const char *np_at(const element *e) { return e->loc.text; }

// Texts reach the operator through the port's message buffer; the poller
// has no operator to tell.
void np_text(element *port, const char *text)
{
    // The text passes through a "%s" format, so a percent sign in it would be printed as it is.
    if (!in_poller())
        sbprintf(&port->msg, "%s", text);
}

int32_t np_on_off(uint32_t v) { return v ? NP_ON : NP_OFF; }

// Clears the result first, so the caller holds 0 and not a stale value if the lookup fails before
// writing.
int np_bit(element *e, uint32_t func, int32_t idx, uint32_t *v, int get_op)
{
    *v = 0;
    return bitGet(e, func, idx, v, get_op);
}

bool np_trunk(const element *port) { return port->id == 1 || port->id == 2; }
bool np_user(const element *port) { return port->id == 3 || port->id == NP_COPPER; }
// Everything except port 4 counts as pluggable here, which includes both trunks as well as user
// port 3.
bool np_sfp(const element *port) { return port->id != NP_COPPER; }
// Wants both the feature and an allocated cache. The service functions test this before they use
// the per-port cache record, because they do not check the pointer again.
bool np_stage2(element *port) { return nsk_stage2(port->parent) && nsk_cache(port->parent); }

// The gigabit strap: 0 with *on, or -1.
int np_strap(element *port, bool *on)
{
    // The caller's flag is written only on success, so callers start it at false and test the
    // return value.
    uint32_t v = 0;
    if (np_bit(port->parent, SLOT_1000M, 0, &v, GET_OP_JUMPER) != 0)
        return -1;
    *on = v != 0;
    return 0;
}

// The copper port can always negotiate. Port 3 can do so only with the gigabit strap set, and a
// strap that can't be read counts as not set. The trunks get false.
bool np_can_aneg(element *port)
{
    if (port->id == NP_COPPER)
        return true;
    bool strap = false;
    return port->id == 3 && np_strap(port, &strap) == 0 && strap;
}

// The front of every setter: -95 unless the port is manageable and the
// gate allows the code for it.
int np_allowed(element *port, int code)
{
    if (!is_manageable(port) || !rm_hook_IsConfigAllowed(port->parent, port, code))
        return CSL_REFUSED;
    return 0;
}

// The command depends on where the module sits, not on the setting, so the SET senders here take
// it from this one place.
uint8_t np_set_cmd(element *slot) { return isRemote(slot) ? RM_CMD_SET_REMOTE : RM_CMD_SET_LOCAL; }

// SET id with the module's number of the port first.
int np_send_port_set(element *port, uint8_t id, std::initializer_list<uint8_t> value)
{
    // Room for the port number and up to seven values. Speed 100 with full duplex on port 4 sends
    // four bytes: the port number, the negotiation byte, 1 and 1.
    uint8_t bytes[8] = {};
    if (rm_hook_PortToPortNum(port, bytes) != 0)
        return -1;
    int n = 1;
    for (uint8_t b : value)
        bytes[n++] = b;
    return rm_set_cmd_message(port->parent, np_set_cmd(port->parent), id, bytes, n) == 0 ? 0 : -1;
}

// Sends the item in buf (NSK_TLV_BUF bytes, n used) through the port's
// slot; buf then holds the reply and zeros after it.  The reply's length,
// 0 for none.
int np_send_item(element *port, uint8_t *buf, int n)
{
    element *slot = port->parent;
    int got = rm_tlv_message(slot, RM_CMD_TLV_SET, buf, n, NP_ITEM_REPLY, NSK_TLV_BUF);
    // Brings the reply length into the range 0 to NSK_TLV_BUF, so an error becomes "no reply" and
    // the clearing below can't run past the buffer.
    got = got < 0 ? 0 : got > NSK_TLV_BUF ? NSK_TLV_BUF : got;
    // The request was built in this same buffer. Clearing what lies behind the reply keeps
    // leftover request bytes from being taken for a status.
    memset(buf + got, 0, static_cast<size_t>(NSK_TLV_BUF - got));
    return got;
}

// Sends the configuration items (command 129) when the module is marked
// configured; until then the one-shot configuration carries the change.
int np_send_config_if_marked(element *slot)
{
    int mark = 0;
    // A mark that can't be read is treated like an unmarked module: nothing is sent and the call
    // succeeds.
    if (rmyv_slot_shown_mark(slot, &mark) != 0 || !mark)
        return 0;
    return rmyv_slot_exec_oneshot_cfg(slot) == 0 ? 0 : -1;
}

// The length has to match exactly; a null string does not fit either.
bool np_octets_fit(const MIB_OctetString *v, uint32_t n) { return v && v->cur_len == n; }

// ---- link -------------------------------------------------------------------------------------

int nskyv_port_get_enable(element *port, int32_t *value, int get_op)
{
    element *slot = port->parent;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = NP_ON;
        return 0;
    }
    if (np_trunk(port) && RmIsCpe(slot)) {
        *value = NP_NOT_SUPPORTED;
        return 0;
    }
    uint32_t v = 0;
    // The live enable bit exists once per slot and describes the active user port. Any other port
    // is answered with its own configured bit, even when the live state was asked for.
    int rc = get_op == GET_OP_ADMIN || !RmyvIsActiveUserPort(port)
                 ? np_bit(slot, PORT_ENABLE, port->id, &v, GET_OP_ADMIN)
                 : np_bit(slot, SLOT_USER_ENABLE, 0, &v, GET_OP_OPER);
    if (rc != 0)
        return -1;
    *value = np_on_off(v);
    return 0;
}

// Sends 1 for on and 0 for off after the port number. The value is judged on every pass, so "not
// supported" (1) is refused even when nothing would be sent.
int nskyv_port_set_enable(element *port, int32_t value, int set_op)
{
    if (int rc = np_allowed(port, NP_CODE_ENABLE); rc != 0)
        return rc;
    if (value != NP_OFF && value != NP_ON)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return np_send_port_set(port, NP_SET_ENABLE, {static_cast<uint8_t>(value == NP_ON ? 1 : 0)});
}

// Field values 0, 1 and 2 stand for 10, 100 and 1000 Mbps. A 3 is answered as "not supported" with
// a good return, so it isn't treated as a read failure.
int np_speed_of_field(uint32_t field, int32_t *value)
{
    static constexpr int32_t speeds[] = {NP_SPEED_10, NP_SPEED_100, NP_SPEED_1000};
    if (field > 2) {
        *value = NP_NOT_SUPPORTED;
        return 0;
    }
    *value = speeds[field];
    return 0;
}

// The configured speed of the copper port; it always reads that port's bits, whichever port is
// passed.
int np_admin_speed(element *port, int32_t *value)
{
    element *slot = port->parent;
    uint32_t v = 0;
    if (np_bit(slot, PORT_ANEG, NP_COPPER, &v, GET_OP_ADMIN) != 0)
        return -1;
    // With negotiation configured there is no fixed speed to report, so the value is left out of
    // the configuration listing.
    if (v)
        return NOT_IN_CSL;
    if (np_bit(slot, PORT_SPEED, NP_COPPER, &v, GET_OP_ADMIN) != 0)
        return -1;
    return np_speed_of_field(v, value);
}

int nskyv_port_get_speed(element *port, int32_t *value, int get_op)
{
    element *slot = port->parent;
    *value = NP_NOT_SUPPORTED;
    bool strap = false;
    if (np_strap(port, &strap) != 0)
        return -1;
    // Pluggable ports take their speed from the strap alone, for every operation: 1000 when it is
    // set, otherwise 100.
    if (port->id != NP_COPPER) {
        *value = strap ? NP_SPEED_1000 : NP_SPEED_100;
        return 0;
    }
    uint32_t v = 0;
    switch (get_op) {
    case GET_OP_DEFAULT:
    case GET_OP_JUMPER:
        // Only field value 2 means 10 Mbps here. The value 0, which the negotiation getter reads
        // as "negotiate", is shown as 100.
        if (np_bit(slot, PORT_SPEED, NP_COPPER, &v, GET_OP_JUMPER) != 0)
            return -1;
        *value = v == 2 ? NP_SPEED_10 : NP_SPEED_100;
        return 0;
    case GET_OP_OPER:
        if (RmyvIsActiveUserPort(port)) {
            static constexpr struct {
                uint32_t func;
                int32_t speed;
            } rates[] = {{SLOT_1000M, NP_SPEED_1000}, {SLOT_100M, NP_SPEED_100}, {SLOT_10M, NP_SPEED_10}};
            // Tries the rate bits from the fastest down and takes the first one that is set. A bit
            // that can't be read is passed over, and if none is set the call fails.
            for (const auto &r : rates)
                if (np_bit(slot, r.func, 0, &v, GET_OP_OPER) == 0 && v) {
                    *value = r.speed;
                    return 0;
                }
            return -1;
        }
        // An inactive user port has no live rate of its own, so its configured speed is given
        // instead.
        return np_admin_speed(port, value);
    default:
        return np_admin_speed(port, value);
    }
}

// Accepts 10 and 100 Mbps only; the getter can report 1000, but it can't be set here.
int nskyv_port_set_speed(element *port, int32_t value, int set_op)
{
    if (int rc = np_allowed(port, NP_CODE_SPEED); rc != 0)
        return rc;
    if (value != NP_SPEED_10 && value != NP_SPEED_100)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The speed frame carries negotiation, speed and duplex together. The current negotiation byte
    // and duplex are read from the item and sent again, so that only the speed changes.
    const uint8_t *item = nsk_tlv_from_pi(port);
    return np_send_port_set(port, NP_SET_SPEED,
                            {item[NP_ITEM_ANEG], static_cast<uint8_t>(value == NP_SPEED_100 ? 1 : 0),
                             static_cast<uint8_t>(item[NP_ITEM_FLAGS] & NP_ITEM_FULL_DUPLEX ? 1 : 0)});
}

// Works for the ports that np_can_aneg accepts; the others get the "not supported" answer.
int nskyv_port_get_autoneg(element *port, int32_t *value, int get_op)
{
    if (!np_can_aneg(port))
        return port_not_supported_value(value, get_op, NP_NOT_SUPPORTED, NP_NOT_SUPPORTED);
    element *slot = port->parent;
    uint32_t v = 0;
    switch (get_op) {
    case GET_OP_DEFAULT:
        *value = NP_ON;
        return 0;
    case GET_OP_JUMPER:
        // Negotiation has no switch of its own: with both speed switches off the field is 0, which
        // means negotiate. Any other setting forces a speed.
        if (np_bit(slot, PORT_SPEED, NP_COPPER, &v, GET_OP_JUMPER) != 0)
            return CSL_NO_VALUE;
        *value = v == 0 ? NP_ON : NP_OFF;
        return 0;
    case GET_OP_ADMIN:
        if (np_bit(slot, PORT_ANEG, port->id, &v, GET_OP_ADMIN) != 0)
            return -1;
        break;
    case GET_OP_OPER:
        // The live bit belongs to the slot, so it applies to the active user port; an inactive one
        // shows its configured bit.
        if (RmyvIsActiveUserPort(port) ? np_bit(slot, SLOT_ANEG, 0, &v, GET_OP_OPER) != 0
                                       : np_bit(slot, PORT_ANEG, port->id, &v, GET_OP_ADMIN) != 0)
            return -1;
        break;
    default:
        return -1;
    }
    *value = np_on_off(v);
    return 0;
}

// ---- threshold ----------------------------------------------------------------------------------

int nskyv_port_get_threshold(element *port, int32_t *value, int get_op)
{
    element *slot = port->parent;
    // Trunks, and every port of a stage 2 module, have no threshold. The default and switch
    // questions then get their "no value" codes, the others the special number.
    if (!np_user(port) || nsk_stage2(slot)) {
        if (get_op == GET_OP_DEFAULT)
            return CSL_NO_DEFAULT;
        if (get_op == GET_OP_JUMPER)
            return CSL_NO_VALUE;
        *value = NP_NO_THRESHOLD;
        return 0;
    }
    bool strap = false;
    if (np_strap(port, &strap) != 0)
        return -1;
    // Without a configured limit the threshold is the full rate in Mbps, given by the strap.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = strap ? 1000 : 100;
        return 0;
    }
    *value = 0;
    // The live value is the configured one while the module says the threshold is in force, and 0
    // otherwise.
    if (get_op == GET_OP_OPER) {
        uint32_t in_force = 0;
        if (np_bit(slot, SLOT_THRESHOLD, 0, &in_force, GET_OP_OPER) != 0)
            return -1;
        if (!in_force)
            return 0;
    }
    // A CPE behind a local module keeps its threshold in the item of the
    // local module's port it hangs on.
    element *owner = port;
    // The owner changes only if the remote parent is set and really is a port; otherwise the
    // port's own item is read.
    if (isRemote(slot) && RmIsCpe(slot) && slot->remote_parent && slot->remote_parent->type == ELEMENT_PORT)
        owner = slot->remote_parent;
    *value = get_be16(nsk_tlv_from_pi(owner) + NP_ITEM_THRESHOLD);
    return 0;
}

// The range is checked on every pass, so an operator hears of a bad value before the commit.
int nskyv_port_set_threshold(element *port, int32_t value, int set_op)
{
    if (int rc = np_allowed(port, NP_CODE_THRESHOLD); rc != 0)
        return rc;
    bool strap = false;
    if (np_strap(port, &strap) != 0)
        return -1;
    // Both ends are allowed: 0 to 1000 with the gigabit strap, 0 to 100 without it.
    if (value < 0 || value > (strap ? 1000 : 100)) {
        np_text(port, strap ? NP_TEXT_RANGE_1000 : NP_TEXT_RANGE_100);
        return CSL_REFUSED;
    }
    element *slot = port->parent;
    // A commit sends a frame for the copper port only, and none for a remote CPE. In the other
    // cases it succeeds without sending.
    if (set_op != SET_OP_COMMIT || port->id != NP_COPPER || (isRemote(slot) && RmIsCpe(slot)))
        return 0;
    // A flag for "threshold in use", then the value, high byte first: 300 becomes 1, 0x01, 0x2C.
    // Unlike the port settings, this frame does not begin with a port number. The range check
    // above guarantees that the value fits in two bytes.
    const uint8_t bytes[3] = {static_cast<uint8_t>(value != 0 ? 1 : 0), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value)};
    return rm_set_cmd_message(slot, np_set_cmd(slot), NP_SET_THRESHOLD, bytes, 3) == 0 ? 0 : -1;
}

// ---- MDI, autonegotiation timer and advertisement ---------------------------------------------

int nskyv_port_get_mdi_pinout(element *port, int32_t *value, int get_op)
{
    // Only the copper port has a pinout to choose.
    if (port->id != NP_COPPER)
        return port_get_not_supported_MDIPinout(port, value, get_op);
    element *slot = port->parent;
    *value = NP_NOT_SUPPORTED;
    uint32_t v = 0;
    int rc;
    switch (get_op) {
    case GET_OP_DEFAULT:
    case GET_OP_JUMPER:
        // The switch is read through the slot-wide function, which is inverted: SW1_5 off reads 1
        // and is reported as 2.
        rc = np_bit(slot, SLOT_ASENSE, 0, &v, GET_OP_JUMPER);
        break;
    case GET_OP_OPER:
        // The live bit is used only while this port is the active user port; the configured bit
        // answers otherwise.
        rc = RmyvIsActiveUserPort(port) ? np_bit(slot, PORT_ASENSE, NP_COPPER, &v, GET_OP_OPER)
                                        : np_bit(slot, PORT_ASENSE, port->id, &v, GET_OP_ADMIN);
        break;
    default:
        rc = np_bit(slot, PORT_ASENSE, port->id, &v, GET_OP_ADMIN);
        break;
    }
    // On success a set bit is reported as 2 and a clear one as 3. The setter does the reverse, so
    // both have to be changed together.
    if (rc != 0)
        return -1;
    *value = v ? 2 : 3;
    return 0;
}

// Value 2 is sent as 1 and value 3 as 0, the reverse of the getter's mapping.
int nskyv_port_set_mdi_pinout(element *port, int32_t value, int set_op)
{
    if (int rc = np_allowed(port, NP_CODE_MDI); rc != 0)
        return rc;
    if (value != 2 && value != 3)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return np_send_port_set(port, NP_SET_MDI, {static_cast<uint8_t>(value == 2 ? 1 : 0)});
}

// Defaults and switches answer with the fixed value 4; configured and live both come from byte 10
// of the port's item.
int nskyv_port_get_auto_neg_wait(element *port, int32_t *value, int get_op)
{
    if (!np_can_aneg(port))
        return port_get_not_supported_AutoNegWait(port, value, get_op);
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = NP_AUTO_NEG_WAIT_DEFAULT;
        return 0;
    }
    *value = nsk_tlv_from_pi(port)[NP_ITEM_ANEG_WAIT];
    return 0;
}

// The largest advertisement byte accepted, compared as a number: 0x20 passes with the strap and is
// refused without it.
uint8_t np_adv_limit(bool strap) { return strap ? 0x2F : 0x0F; }

int nskyv_port_get_auto_neg_ad(element *port, MIB_OctetString *value, int get_op)
{
    if (!np_can_aneg(port))
        return port_get_octet_not_supported(port, value, get_op);
    bool strap = false;
    if (!value || value->max_len < 1 || np_strap(port, &strap) != 0)
        return -1;
    value->cur_len = 1;
    // The default offers all the abilities the port can have: 0x0F on copper, 0x2F with the
    // gigabit strap, and just 0x20 on port 3. The stored byte is masked because it also holds the
    // negotiation flag: 0x8F is reported as 0x0F.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        value->data[0] = port->id == NP_COPPER ? static_cast<uint8_t>(0x0F | (strap ? 0x20 : 0)) : 0x20;
    else
        value->data[0] = nsk_tlv_from_pi(port)[NP_ITEM_ANEG] & 0x2F;
    return 0;
}

int nskyv_port_set_auto_neg_ad(element *port, const MIB_OctetString *value, int set_op)
{
    // The two tests together leave the copper port alone; port 3 can show its advertisement but
    // not change it.
    if (!np_can_aneg(port) || np_sfp(port))
        return CSL_REFUSED;
    if (int rc = np_allowed(port, NP_CODE_ANEG); rc != 0)
        return rc;
    bool strap = false;
    if (!value || np_strap(port, &strap) != 0 || value->cur_len != 1)
        return -1;
    uint8_t adv = value->data[0];
    if (adv > np_adv_limit(strap)) {
        np_text(port, NP_TEXT_BAD_ADV);
        return CSL_REFUSED;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    const uint8_t *item = nsk_tlv_from_pi(port);
    // The hook writes the port number over the leading 0. The mask 0xD0 keeps bits 7, 6 and 4 of
    // the stored byte and takes the rest from the new value: stored 0x8F with 0x25 gives 0x80 |
    // 0x25 = 0xA5. Speed and duplex are repeated from the item.
    uint8_t data[4] = {0, static_cast<uint8_t>((item[NP_ITEM_ANEG] & 0xD0) | adv), item[NP_ITEM_SPEED],
                       static_cast<uint8_t>(item[NP_ITEM_FLAGS] & NP_ITEM_FULL_DUPLEX ? 1 : 0)};
    if (rm_hook_PortToPortNum(port, data) != 0)
        return -1;
    element *slot = port->parent;
    // While negotiation is on, the change goes to the module at once.
    if (item[NP_ITEM_ANEG] & NP_ITEM_ANEG_ON)
        return rm_set_cmd_message(slot, np_set_cmd(slot), NP_SET_SPEED, data, 4) == 0 ? 0 : -1;
    // With negotiation off no frame is sent. The same id and bytes are handed to the cache hook
    // instead, as if the frame had gone out. A family without that hook still gets a good return.
    const RmHooks *h = rm_hooks(slot);
    if (h && h->UpdateCache)
        h->UpdateCache(slot, NP_SET_SPEED, data, 4);
    return 0;
}

// Tells which advertisement bits an operator may change: the same limit as the setter's on copper,
// and none on other ports.
int nskyv_port_get_auto_neg_editable(element *port, MIB_OctetString *value, int)
{
    bool strap = false;
    if (!value || value->max_len < 1 || np_strap(port, &strap) != 0)
        return -1;
    value->cur_len = 1;
    value->data[0] = port->id == NP_COPPER ? static_cast<uint8_t>(0x0F | (strap ? 0x20 : 0)) : 0;
    return 0;
}

// ---- preferred port, capabilities, state --------------------------------------------------------

int nskyv_port_get_preferred_port(element *port, int32_t *value, int get_op)
{
    // Trunks are never a preferred user port, so they have no value for any operation.
    if (!np_user(port))
        return CSL_NO_VALUE;
    element *slot = port->parent;
    *value = NP_NOT_SUPPORTED;
    uint32_t mode = 0, v = 0;
    if (np_bit(slot, SLOT_MODE, 0, &mode, GET_OP_JUMPER) != 0)
        return -1;
    bool copper = port->id == NP_COPPER;
    switch (get_op) {
    case GET_OP_ADMIN:
        // The configured field holds a port number, so it is compared with this port's id.
        if (np_bit(slot, PORT_PREFERRED, 0, &v, GET_OP_ADMIN) != 0)
            return -1;
        *value = v == static_cast<uint32_t>(port->id) ? NP_ON : NP_OFF;
        return 0;
    case GET_OP_DEFAULT:
    case GET_OP_JUMPER:
        // Modes 1 and 3 prefer port 3 whatever SW2_2 says, in line with what the plug-in writes
        // for those modes.
        if (mode != 0 && mode != 2) {
            *value = copper ? NP_OFF : NP_ON;
            return 0;
        }
        // Switch on means port 3, off means port 4. With the switch on, copper compares true with
        // true and gets "off", while port 3 gets "on".
        if (np_bit(slot, PORT_PREFERRED, 0, &v, GET_OP_JUMPER) != 0)
            return -1;
        *value = (v != 0) == copper ? NP_OFF : NP_ON;
        return 0;
    default:
        // The live user type is 1 for the copper port and 0 for port 3. With any other value
        // neither port is shown as preferred.
        if (np_bit(slot, SLOT_USER_TYPE, 0, &v, GET_OP_OPER) != 0)
            return -1;
        *value = (copper && v == 1) || (!copper && v == 0) ? NP_ON : NP_OFF;
        return 0;
    }
}

int nskyv_port_get_proto_capabilities(element *port, MIB_OctetString *value, int)
{
    if (!value)
        return -1;
    // Cleared before the checks, so that a failed call leaves an empty string and no old bytes
    // behind.
    memset(value->data, 0, value->max_len);
    value->cur_len = 0;
    const uint8_t *rm = get_rm(port->parent);
    bool strap = false;
    // Needs a manageable module, a pluggable port, room for ten bytes and a readable strap. The
    // copper port gets -1.
    if (!rm || !rm_has_state(rm, RM_STATE_MANAGEABLE) || !np_sfp(port) || value->max_len < NP_PROTO_CAP_LEN ||
        np_strap(port, &strap) != 0)
        return -1;
    value->cur_len = NP_PROTO_CAP_LEN;
    // One bit in byte 4 tells the rate: 0x10 for gigabit, 0x20 otherwise. The other nine bytes
    // stay 0.
    value->data[NP_PROTO_CAP_SPEED] = strap ? 0x10 : 0x20;
    return 0;
}

// Declared ahead because the operational state below depends on the loopback action.
int np_get_smart_loopback_action(element *port, int32_t *value, int get_op);

// On stage 2 a port is operational if it is enabled and not looped; "not supported" passes both
// tests, so the trunks of a CPE are not counted as down. If either read fails, the port is
// reported as not operational, and the call itself still returns 0.
int nskyv_port_get_operational(element *port, int32_t *value)
{
    if (!nsk_stage2(port->parent))
        return default_port_get_operational(port, value);
    int32_t enable = 0, loopback = 0;
    *value = PORT_OPERATIONAL;
    if (nskyv_port_get_enable(port, &enable, GET_OP_OPER) != 0 || (enable != NP_NOT_SUPPORTED && enable != NP_ON) ||
        np_get_smart_loopback_action(port, &loopback, GET_OP_OPER) != 0 ||
        (loopback != NP_NOT_SUPPORTED && loopback != NP_LB_OFF))
        *value = PORT_NOT_OPERATIONAL;
    return 0;
}

// Answers from the feature alone, without asking for a cache as np_stage2 does.
int nskyv_port_get_SupportsEnsk(element *port, int32_t *value)
{
    *value = nsk_stage2(port->parent) ? 2 : 1;
    return 0;
}

// ---- VLAN tag -----------------------------------------------------------------------------------

struct np_vlan_field {
    // Describes one field inside the item, so one getter and one setter can serve all three VLAN
    // settings.
    int byte;     // first item byte
    uint16_t mask;  // of the 16 bits from that byte (a one-byte field: the high byte)
    int shift;
};
// The action is a single byte but is read as the high half of a 16-bit word. The mask keeps the
// byte behind it, which belongs to the tag, out of the result.
constexpr np_vlan_field NP_VLAN_ACTION = {NP_ITEM_VLAN_ACTION, 0xFF00, 8};
constexpr np_vlan_field NP_VLAN_VID = {NP_ITEM_VLAN_TAG, 0x0FFF, 0};
// Shares its two bytes with the VID. If they hold 0x5064, the priority is 5 and the VID is 0x064,
// or 100.
constexpr np_vlan_field NP_VLAN_PRIO = {NP_ITEM_VLAN_TAG, 0x7000, 12};

// One getter for every VLAN field. The filler gives the answer for modules without stage 2 and for
// trunks; it is a parameter because each setting has its own. Configured and live give the same
// value, both from the item in the bank.
template <const np_vlan_field &F, csl_get_int_fn filler>
int np_get_vlan(element *port, int32_t *value, int get_op)
{
    if (!np_stage2(port) || !np_user(port))
        return filler(port, value, get_op);
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = static_cast<int32_t>((get_be16(nsk_tlv_from_pi(port) + F.byte) & F.mask) >> F.shift);
    return 0;
}

// One setter for every VLAN field. Before commit it only judges support, the port and the gate;
// the value itself is not judged here.
template <const np_vlan_field &F>
int np_set_vlan(element *port, int32_t value, int set_op)
{
    if (!np_stage2(port))
        return port_set_not_supported(port, value, set_op);
    if (!np_user(port))
        return CSL_REFUSED;
    if (int rc = np_allowed(port, NP_CODE_VLAN_TAG); rc != 0)
        return rc;
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t *at = nsk_tlv_from_pi(port) + F.byte;
    // The mask cuts the value to the width of its field, so it can't spill into the neighbour in
    // the same bytes.
    uint16_t bits = static_cast<uint16_t>((static_cast<uint32_t>(value) << F.shift) & F.mask);
    // Replaces one field and keeps the other: priority 3 written over 0x5064 gives 0x3064, and the
    // VID stays 100.
    put_be16(at, static_cast<uint16_t>((get_be16(at) & ~F.mask) | bits));
    // The bank already holds the new value when the configuration is sent, since the item is sent
    // from there. If sending fails, -1 is returned and the bank keeps the change.
    return np_send_config_if_marked(port->parent);
}

// ---- smart loopback -----------------------------------------------------------------------------

int np_get_smart_loopback_action(element *port, int32_t *value, int get_op)
{
    // There is no default or switch for this, so both questions take the same path as an
    // unsupported module. The stored action is used for configured and live alike.
    if (!np_stage2(port) || get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return port_get_not_supported_SmartLoopbackAction(port, value, get_op);
    *value = nsk_data_from_pi(port)[NSKP_LB_ACTION];
    return 0;
}

int np_set_smart_loopback_action(element *port, int32_t value, int set_op)
{
    if (!np_stage2(port))
        return port_set_not_supported(port, value, set_op);
    if (int rc = np_allowed(port, NP_CODE_SMART_LOOPBACK); rc != 0)
        return rc;
    // Accepts 2 to 7, with 7 for the user ports only; a trunk is refused it before anything is
    // sent.
    if (value < NP_LB_OFF || value > NP_LB_MAC || (value == NP_LB_MAC && !np_user(port)))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The cache keeps the module's action; the port poll brings the new one.
    uint8_t buf[NSK_TLV_BUF] = {};
    int n = nsk_tlv_fxn_smart_loopback(port, buf);
    // The action sits one byte into the item's value. It is changed in the outgoing buffer only,
    // so a refused request leaves the cached action as it was.
    buf[NSK_TLV_VALUE + 1] = static_cast<uint8_t>(value);
    int got = np_send_item(port, buf, n);
    // No answer counts as a failure, and nothing in the cache has changed.
    if (got == 0)
        return -1;
    if (check_tlv_response(NSK_TLV_SET_LOOPBACK, port, port->parent, buf, got) == 0) {
        // On acceptance the recorded start is reset to 0, so the time of an earlier loopback isn't
        // carried into the new one.
        put_be32(nsk_data_from_pi(port) + NSKP_LB_START, 0);
        return 0;
    }
    // The quiet refusal is hidden by the judge: the status byte tells.
    switch (buf[NSK_TLV_STATUS]) {
    // Both statuses log the same warning. Whichever status comes back, the caller gets -1.
    case NSK_ST_RESTRICTED:
    case NSK_ST_QUIET_REFUSAL:
        sbmlog(LOG_WARNING, nullptr, "At %s loopback restriction violation\n", np_at(port));
        break;
    case NP_ST_MAC_ON_ANEG:
        sbmlog(LOG_WARNING, nullptr, "At %s mac loopback not allowed for auto-neg port\n", np_at(port));
        break;
    default:
        break;
    }
    return -1;
}

int np_get_smart_loopback_swap(element *port, int32_t *value, int get_op)
{
    if (!np_stage2(port) || get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return port_get_not_supported_SmartLoopbackSwap(port, value, get_op);
    *value = nsk_data_from_pi(port)[NSKP_LB_SWAP];
    return 0;
}

// Only stores the choice in the cache and sends nothing. The action setter is the one that sends
// the loopback item.
int np_set_smart_loopback_swap(element *port, int32_t value, int set_op)
{
    if (!np_stage2(port))
        return port_set_not_supported(port, value, set_op);
    if (int rc = np_allowed(port, NP_CODE_SMART_LOOPBACK); rc != 0)
        return rc;
    if (set_op == SET_OP_COMMIT)
        nsk_data_from_pi(port)[NSKP_LB_SWAP] = static_cast<uint8_t>(value);
    return 0;
}

int np_get_smart_loopback_vid(element *port, int32_t *value, int get_op)
{
    if (!np_stage2(port) || get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return port_get_not_supported_SmartLoopbackVid(port, value, get_op);
    *value = get_be16(nsk_data_from_pi(port) + NSKP_LB_VID);
    return 0;
}

// Kept in the cache as 16 bits, high byte first, which is how the getter reads it back.
int np_set_smart_loopback_vid(element *port, int32_t value, int set_op)
{
    if (!np_stage2(port))
        return port_set_not_supported(port, value, set_op);
    if (int rc = np_allowed(port, NP_CODE_SMART_LOOPBACK); rc != 0)
        return rc;
    if (set_op == SET_OP_COMMIT)
        put_be16(nsk_data_from_pi(port) + NSKP_LB_VID, static_cast<uint16_t>(value));
    return 0;
}

// Shared end of the byte-string getters. A buffer that is null or too small fails without a
// partial copy, and the length is set only after the bytes are in place.
int np_get_octets(MIB_OctetString *value, int get_op, const uint8_t *from, uint32_t n)
{
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    if (!value || value->max_len < n)
        return -1;
    memcpy(value->data, from, n);
    value->cur_len = n;
    return 0;
}

int np_get_smart_loopback_mac(element *port, MIB_OctetString *value, int get_op)
{
    if (!np_stage2(port))
        return port_get_octet_not_supported(port, value, get_op);
    return np_get_octets(value, get_op, nsk_data_from_pi(port) + NSKP_LB_MAC, 6);
}

// Stores the address in the cache at commit; like the swap and VID setters, it sends nothing.
int np_set_smart_loopback_mac(element *port, const MIB_OctetString *value, int set_op)
{
    if (!np_stage2(port))
        return port_set_octet_not_supported(port, value, set_op);
    if (int rc = np_allowed(port, NP_CODE_SMART_LOOPBACK); rc != 0)
        return rc;
    // The question whether the setting is supported is answered before the value is looked at, so
    // it works without a usable string.
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (!np_octets_fit(value, 6)) {
        np_text(port, NP_TEXT_BAD_MAC);
        return CSL_REFUSED;
    }
    if (set_op == SET_OP_COMMIT)
        memcpy(nsk_data_from_pi(port) + NSKP_LB_MAC, value->data, 6);
    return 0;
}

// ---- traffic generator --------------------------------------------------------------------------

// Block offsets of the fields.
enum : int {
    // The fields are packed without gaps, and each one except the inter-packet gap is followed by
    // a type byte: the frame count fills 25 to 28 and its type is at 29. Since some wider fields
    // start at odd offsets, they are read and written byte by byte through the big-endian helpers.
    NP_VKR_DA = 0,
    NP_VKR_DA_TYPE = 6,
    NP_VKR_SA = 7,
    NP_VKR_SA_TYPE = 13,
    NP_VKR_TAG = 14,
    NP_VKR_TAG_TYPE = 18,
    NP_VKR_PATTERN = 19,
    NP_VKR_PATTERN_TYPE = 21,
    NP_VKR_FRAME_SIZE = 22,
    NP_VKR_FRAME_SIZE_TYPE = 24,
    NP_VKR_FRAME_COUNT = 25,
    NP_VKR_FRAME_COUNT_TYPE = 29,
    NP_VKR_IPG = 30,
};

// Start of this port's generator block in the cache. The caller must have passed np_stage2 first.
uint8_t *np_vkr(element *port) { return nsk_data_from_pi(port) + NSKP_VKR; }

// Width is in bytes: 1 and 2 are handled as such, and anything else is read as 4. The writer below
// follows the same rule, so a field goes in and out with the same width.
uint32_t np_vkr_read(const uint8_t *at, int width)
{
    return width == 1 ? at[0] : width == 2 ? get_be16(at) : get_be32(at);
}

void np_vkr_write(uint8_t *at, int width, uint32_t v)
{
    if (width == 1)
        at[0] = static_cast<uint8_t>(v);
    else if (width == 2)
        put_be16(at, static_cast<uint16_t>(v));
    else
        put_be32(at, v);
}

// The checks every traffic-generator setter shares after the filler: 0 to
// go on.
int np_vkr_front(element *port, int set_op)
{
    if (int rc = np_allowed(port, NP_CODE_TRAFFIC_GEN); rc != 0)
        return rc;
    // A running generator blocks changes only on the check pass, and with a code that says "not
    // now" instead of a plain refusal. The commit pass does not test it again.
    if (set_op == SET_OP_CHECK && np_vkr(port)[NSK_VKR_ACTION] == NP_VKR_START) {
        np_text(port, NP_TEXT_VKR_RUNNING);
        return CSL_REFUSED_NOW;
    }
    return 0;
}


// The length alone tells which kind of field was wrong: 6 bytes for an address, 4 for a tag,
// otherwise the pattern.
const char *np_octet_text(int len)
{
    return len == 6 ? NP_TEXT_BAD_MAC : len == 4 ? NP_TEXT_BAD_TAG : NP_TEXT_BAD_PATTERN;
}

// One getter for the number fields of the block; offset and width are fixed when the table is
// filled. The filler answers for modules without stage 2.
template <int Off, int Width, csl_get_int_fn filler>
int np_get_vkr(element *port, int32_t *value, int get_op)
{
    if (!np_stage2(port))
        return filler(port, value, get_op);
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = static_cast<int32_t>(np_vkr_read(np_vkr(port) + Off, Width));
    return 0;
}

// Stores the low Width bytes of the value in the cache at commit and sends nothing; the generator
// item is sent by the action setter.
template <int Off, int Width>
int np_set_vkr(element *port, int32_t value, int set_op)
{
    if (!np_stage2(port))
        return port_set_not_supported(port, value, set_op);
    if (int rc = np_vkr_front(port, set_op); rc != 0)
        return rc;
    if (set_op == SET_OP_COMMIT)
        np_vkr_write(np_vkr(port) + Off, Width, static_cast<uint32_t>(value));
    return 0;
}

// The frame count has its own getter and setter because it is an unsigned 32-bit value, for which
// the signed templates have the wrong type.
int np_get_vkr_frame_count(element *port, uint32_t *value, int get_op)
{
    if (!np_stage2(port))
        return port_get_not_supported_VkrFrameCount(port, value, get_op);
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = get_be32(np_vkr(port) + NP_VKR_FRAME_COUNT);
    return 0;
}

int np_set_vkr_frame_count(element *port, uint32_t value, int set_op)
{
    if (!np_stage2(port))
        return port_set_uint32_not_supported(port, value, set_op);
    if (int rc = np_vkr_front(port, set_op); rc != 0)
        return rc;
    if (set_op == SET_OP_COMMIT)
        put_be32(np_vkr(port) + NP_VKR_FRAME_COUNT, value);
    return 0;
}

int np_set_vkr_ipg(element *port, int32_t value, int set_op)
{
    if (!np_stage2(port))
        return port_set_not_supported(port, value, set_op);
    if (int rc = np_vkr_front(port, set_op); rc != 0)
        return rc;
    uint32_t gap = static_cast<uint32_t>(value);
    // The range is judged on the check pass only: 12 passes, 11 does not. The test for negative
    // values comes first because the unsigned copy of one would be a huge number.
    if (set_op == SET_OP_CHECK && (value < 0 || gap < NP_IPG_MIN || gap > NP_IPG_MAX))
        return CSL_REFUSED_NOW;
    if (set_op == SET_OP_COMMIT)
        put_be32(np_vkr(port) + NP_VKR_IPG, gap);
    return 0;
}

// Copies a fixed-length field out of the block; offset and length are chosen where the operations
// table is filled.
template <int Off, int Len>
int np_get_vkr_octets(element *port, MIB_OctetString *value, int get_op)
{
    if (!np_stage2(port))
        return port_get_octet_not_supported(port, value, get_op);
    return np_get_octets(value, get_op, np_vkr(port) + Off, Len);
}

template <int Off, int Len>
int np_set_vkr_octets(element *port, const MIB_OctetString *value, int set_op)
{
    if (!np_stage2(port))
        return port_set_octet_not_supported(port, value, set_op);
    if (int rc = np_allowed(port, NP_CODE_TRAFFIC_GEN); rc != 0)
        return rc;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // The length is judged before the running test, so a string of the wrong length gets its own
    // message even while the generator runs.
    if (!np_octets_fit(value, Len)) {
        np_text(port, np_octet_text(Len));
        return CSL_REFUSED;
    }
    // Repeats the gate already passed above and adds the test for a running generator.
    if (int rc = np_vkr_front(port, set_op); rc != 0)
        return rc;
    if (set_op == SET_OP_COMMIT)
        memcpy(np_vkr(port) + Off, value->data, Len);
    return 0;
}

// The action itself is not held back by a running generator: stopping it
// is what the operator must be able to do.
int np_set_vkr_action(element *port, int32_t value, int set_op)
{
    if (!np_stage2(port))
        return port_set_not_supported(port, value, set_op);
    if (int rc = np_allowed(port, NP_CODE_TRAFFIC_GEN); rc != 0)
        return rc;
    if (value != NP_VKR_START && value != NP_VKR_STOP)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t buf[NSK_TLV_BUF] = {};
    int n = nsk_tlv_fxn_traffic_gen(port, buf);
    // The new action goes into the outgoing item, one byte past the start of its value plus the
    // field's offset. The cache keeps the old action until the module has accepted the new one.
    buf[NSK_TLV_VALUE + 1 + NSK_VKR_ACTION] = static_cast<uint8_t>(value);
    int got = np_send_item(port, buf, n);
    if (got == 0)
        return -1;
    // A refusal is logged and answered with 0, and the cached action stays unchanged. Only a
    // missing reply gives -1.
    if (check_tlv_response(NSK_TLV_SET_TRAFFIC_GEN, port, port->parent, buf, got) != 0) {
        sbmlog(LOG_ERR, nullptr, "At %s traffic-gen action is invalid\n", np_at(port));
        return 0;
    }
    // Recorded at once, without waiting for a poll, so that the other setters are held back as
    // soon as the generator starts and freed as soon as it stops.
    np_vkr(port)[NSK_VKR_ACTION] = static_cast<uint8_t>(value);
    return 0;
}

// ---- cable test ---------------------------------------------------------------------------------

bool np_cable_port(element *port) { return np_stage2(port) && port->id == NSK_CABLE_PORT; }

int nskyv_port_get_CableTestStatus(element *port, int32_t *value, int get_op)
{
    if (!np_cable_port(port))
        return port_get_not_supported_CableTestStatus(port, value, get_op);
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    // A status of 0 means none has been recorded yet, and it is shown as idle.
    uint8_t status = nsk_data_from_pi(port)[NSKP_CABLE_STATUS];
    *value = status ? status : NP_CABLE_IDLE;
    return 0;
}

int nskyv_port_set_CableTestStatus(element *port, int32_t value, int set_op)
{
    if (!np_cable_port(port))
        return port_set_not_supported(port, value, set_op);
    if (int rc = np_allowed(port, NP_CODE_CABLE_TEST); rc != 0)
        return rc;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // Starting is the only thing that can be asked for; the other states are reported and can't be
    // set.
    if (value != NP_CABLE_START)
        return CSL_REFUSED_NOW;
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t *rec = nsk_data_from_pi(port);
    // A test that is already starting or running is left alone: the commit succeeds without
    // sending a second request.
    if (rec[NSKP_CABLE_STATUS] == NP_CABLE_START || rec[NSKP_CABLE_STATUS] == NP_CABLE_RUNNING)
        return 0;
    rec[NSKP_CABLE_STATUS] = static_cast<uint8_t>(value);
    uint8_t buf[NSK_TLV_BUF] = {};
    int n = nsk_tlv_fxn_cable_test(port, buf);
    int got = np_send_item(port, buf, n);
    if (got == 0 || check_tlv_response(NSK_TLV_SET_CABLE_TEST, port, port->parent, buf, got) != 0)
        return -1;
    // The module has accepted the request, so the state moves from start to running.
    rec[NSKP_CABLE_STATUS] = NP_CABLE_RUNNING;
    return 0;
}

int nskyv_port_get_CableTestResult(element *port, char *buf, int size)
{
    if (!np_cable_port(port))
        return default_port_get_cable_test_result(port, buf, size);
    if (!buf || size < 1)
        return -1;
    const char *text = reinterpret_cast<const char *>(nsk_data_from_pi(port) + NSKP_CABLE_TEXT);
    // Looks for the end within the field less one byte, so a text without a terminator can't lead
    // the read past the field.
    size_t n = strnlen(text, NSKP_CABLE_TEXT_SIZE - 1);
    // Cut to the caller's buffer with room for the zero: "no test data" into a buffer of 8 gives
    // "no test".
    n = n < static_cast<size_t>(size - 1) ? n : static_cast<size_t>(size - 1);
    memcpy(buf, text, n);
    buf[n] = '\0';
    return 0;
}

// ---- loopback and statistics --------------------------------------------------------------------

int nskyv_port_set_loopback(element *port, int32_t value, int set_op)
{
    if (!nsk_stage2(port->parent))
        return rmyv_port_set_loopback(port, value, set_op);
    if (value != NP_LB_OFF)
        return CSL_REFUSED;
    return np_set_smart_loopback_action(port, NP_LB_OFF, set_op);
}

// Record counter of each high-capacity block counter; -1 for none.
constexpr int NP_HC_BLOCK_COUNTERS = 2 * RM_HC_COUNTERS;
// The position is the counter's number across both blocks, the entry its number in the record.
// Position 12 goes to 13 and position 14 to 18, as the record has numbers that this module does
// not fill. Position 40 has no place in the record and is dropped.
constexpr int8_t np_hc_to_record[NP_HC_BLOCK_COUNTERS] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 14, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28,
    29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 42, 43, 47, 48, -1, 50, 51, -1, 53, 54, 55, 56,
};
constexpr int NP_HC1_MASK = 0;
constexpr int NP_HC1_COUNTERS = 8;
constexpr int NP_HC2_COUNTERS = 200;
constexpr int NP_REC_VALID_HIGH = 0;  // counters 32-63
constexpr int NP_REC_VALID_LOW = 4;   // counters 0-31
constexpr int NP_REC_COUNTERS = 8;
// Ties the offsets to the sizes they are used with. If the counter number or a record size
// changes, the build stops before the copy loop can run past either buffer.
static_assert(NP_HC2_COUNTERS + 8 * RM_HC_COUNTERS == RM_STATS_SIZE);
static_assert(NP_REC_COUNTERS + 8 * 64 == PORT_STATS_SIZE);

int nskyv_port_get_stats(element *port, uint8_t *buf)
{
    element *slot = port->parent;
    if (!nsk_stage2(slot))
        return rmyv_port_get_stats(port, buf);
    // Cleared first, so a counter that is not copied reads 0 and has its valid bit off.
    memset(buf, 0, PORT_STATS_SIZE);
    // Checks the port number and the end of its statistics area against the size of the bank
    // before anything is read. If either does not fit, the caller gets an empty record with no
    // valid counters and a return of 0.
    if (!get_rm(slot) || port->id < 1 || port->id > RM_IMG_PORTS ||
        rm_stats_at(port->id) + RM_STATS_SIZE > static_cast<int>(slot->pmem->nregs))
        return 0;
    const uint8_t *hc = slot->pmem->bank + rm_stats_at(port->id);
    uint64_t mask = get_be64(hc + NP_HC1_MASK);
    uint32_t valid_low = 0, valid_high = 0;
    // Position 14 shows the path: it tests mask bit 49, reads 8 bytes at offset 8 + 112 = 120,
    // writes them as record counter 18 at 8 + 144 = 152 and sets bit 18 of the low valid word.
    for (int k = 0; k < NP_HC_BLOCK_COUNTERS; k++) {
        int i = np_hc_to_record[k];
        if (i < 0)
            continue;
        // Positions from RM_HC_COUNTERS on lie in the second block, where counting starts again
        // from its own base.
        const uint8_t *from = k < RM_HC_COUNTERS ? hc + NP_HC1_COUNTERS + 8 * k
                                                 : hc + NP_HC2_COUNTERS + 8 * (k - RM_HC_COUNTERS);
        // The mask runs from the top: bit 63 stands for position 0. Counters the module has not
        // marked are skipped and stay invalid.
        if (!(mask >> (63 - k) & 1))
            continue;
        // Copied as raw bytes, so the byte order in the bank is also the order in the record.
        memcpy(buf + NP_REC_COUNTERS + 8 * i, from, 8);
        // The valid bits are split over two words: counter 13 is bit 13 of the low word, counter
        // 33 is bit 1 of the high word.
        if (i < 32)
            valid_low |= uint32_t{1} << i;
        else
            valid_high |= uint32_t{1} << (i - 32);
    }
    put_be32(buf + NP_REC_VALID_HIGH, valid_high);
    put_be32(buf + NP_REC_VALID_LOW, valid_low);
    return 0;
}

}  // namespace

// Gives code outside this file the same rule that the getters and setters here use.
bool nskyv_port_can_aneg(element *port) { return np_can_aneg(port); }

// Writes only the entries listed and leaves the rest of the table as the caller set it, so the
// caller must have filled in the defaults before.
void nskyv_fill_port_ops(PortOps *o)
{
    o->setLoopback = nskyv_port_set_loopback;
    o->getEnable = nskyv_port_get_enable;
    o->setEnable = nskyv_port_set_enable;
    o->getSpeed = nskyv_port_get_speed;
    o->setSpeed = nskyv_port_set_speed;
    o->getAutoNegotiation = nskyv_port_get_autoneg;
    o->getThreshold = nskyv_port_get_threshold;
    o->setThreshold = nskyv_port_set_threshold;
    o->getMDIPinout = nskyv_port_get_mdi_pinout;
    o->setMDIPinout = nskyv_port_set_mdi_pinout;
    o->getAutoNegWait = nskyv_port_get_auto_neg_wait;
    o->getPreferred = nskyv_port_get_preferred_port;
    // The one entry taken from the family as it is: the getter is the module's own, the setter is
    // not.
    o->setPreferred = rmyv_port_set_preferred_port;
    o->getProtoCapabilities = nskyv_port_get_proto_capabilities;
    o->getOperational = nskyv_port_get_operational;
    o->getAutoNegAd = nskyv_port_get_auto_neg_ad;
    o->setAutoNegAd = nskyv_port_set_auto_neg_ad;
    o->getAutoNegEditable = nskyv_port_get_auto_neg_editable;
    // Each template use binds a field and the answer for modules without it. The filler has to
    // belong to the same setting as the entry.
    o->getVlanTagAction = np_get_vlan<NP_VLAN_ACTION, port_get_not_supported_VlanTagAction>;
    o->setVlanTagAction = np_set_vlan<NP_VLAN_ACTION>;
    o->getVlanTagVid = np_get_vlan<NP_VLAN_VID, port_get_not_supported_VlanTagVid>;
    o->setVlanTagVid = np_set_vlan<NP_VLAN_VID>;
    o->getVlanTagPriority = np_get_vlan<NP_VLAN_PRIO, port_get_not_supported_VlanTagPriority>;
    o->setVlanTagPriority = np_set_vlan<NP_VLAN_PRIO>;
    o->getSmartLoopbackAction = np_get_smart_loopback_action;
    o->setSmartLoopbackAction = np_set_smart_loopback_action;
    o->getSmartLoopbackSwap = np_get_smart_loopback_swap;
    o->setSmartLoopbackSwap = np_set_smart_loopback_swap;
    o->getSmartLoopbackMac = np_get_smart_loopback_mac;
    o->setSmartLoopbackMac = np_set_smart_loopback_mac;
    o->getSmartLoopbackVid = np_get_smart_loopback_vid;
    o->setSmartLoopbackVid = np_set_smart_loopback_vid;
    o->getVkrDa = np_get_vkr_octets<NP_VKR_DA, 6>;
    o->setVkrDa = np_set_vkr_octets<NP_VKR_DA, 6>;
    // Offset and width have to agree between the getter and the setter of a field, or a value
    // would be read back differently from how it was stored.
    o->getVkrDaType = np_get_vkr<NP_VKR_DA_TYPE, 1, port_get_not_supported_VkrDaType>;
    o->setVkrDaType = np_set_vkr<NP_VKR_DA_TYPE, 1>;
    o->getVkrSa = np_get_vkr_octets<NP_VKR_SA, 6>;
    o->setVkrSa = np_set_vkr_octets<NP_VKR_SA, 6>;
    o->getVkrSaType = np_get_vkr<NP_VKR_SA_TYPE, 1, port_get_not_supported_VkrSaType>;
    o->setVkrSaType = np_set_vkr<NP_VKR_SA_TYPE, 1>;
    o->getVkrTag = np_get_vkr_octets<NP_VKR_TAG, 4>;
    o->setVkrTag = np_set_vkr_octets<NP_VKR_TAG, 4>;
    o->getVkrTagType = np_get_vkr<NP_VKR_TAG_TYPE, 1, port_get_not_supported_VkrTagType>;
    o->setVkrTagType = np_set_vkr<NP_VKR_TAG_TYPE, 1>;
    o->getVkrPattern = np_get_vkr_octets<NP_VKR_PATTERN, 2>;
    o->setVkrPattern = np_set_vkr_octets<NP_VKR_PATTERN, 2>;
    o->getVkrPatternType = np_get_vkr<NP_VKR_PATTERN_TYPE, 1, port_get_not_supported_VkrPatternType>;
    o->setVkrPatternType = np_set_vkr<NP_VKR_PATTERN_TYPE, 1>;
    o->getVkrFrameSize = np_get_vkr<NP_VKR_FRAME_SIZE, 2, port_get_not_supported_VkrFrameSize>;
    o->setVkrFrameSize = np_set_vkr<NP_VKR_FRAME_SIZE, 2>;
    o->getVkrFrameSizeType = np_get_vkr<NP_VKR_FRAME_SIZE_TYPE, 1, port_get_not_supported_VkrFrameSizeType>;
    o->setVkrFrameSizeType = np_set_vkr<NP_VKR_FRAME_SIZE_TYPE, 1>;
    o->getVkrFrameCount = np_get_vkr_frame_count;
    o->setVkrFrameCount = np_set_vkr_frame_count;
    o->getVkrFrameCountType = np_get_vkr<NP_VKR_FRAME_COUNT_TYPE, 1, port_get_not_supported_VkrFrameCountType>;
    o->setVkrFrameCountType = np_set_vkr<NP_VKR_FRAME_COUNT_TYPE, 1>;
    o->getVkrInterPacketGap = np_get_vkr<NP_VKR_IPG, 4, port_get_not_supported_VkrInterPacketGap>;
    // The gap is read through the template but has its own setter for the range check.
    o->setVkrInterPacketGap = np_set_vkr_ipg;
    o->getVkrAction = np_get_vkr<NSK_VKR_ACTION, 1, port_get_not_supported_VkrAction>;
    // Has its own setter because this is the entry that sends the item and that must still work
    // while the generator runs.
    o->setVkrAction = np_set_vkr_action;
    o->getCableTestStatus = nskyv_port_get_CableTestStatus;
    o->setCableTestStatus = nskyv_port_set_CableTestStatus;
    o->getCableTestResult = nskyv_port_get_CableTestResult;
    o->getSupportsEnsk = nskyv_port_get_SupportsEnsk;
    o->getStats = nskyv_port_get_stats;
}
