// The 10G demarcation switch module: two XFP trunks and eight SFP ports
// behind one switch, managed only through messages like the 10G service
// module.  The three elements share one state record (vkr_state.h).  The
// two jumper bits SLOT_MODE choose the module's role: 0 a plain switch, 1
// trunks to remote copies of this module, 2 SFP ports to remote service
// units, 3 the module takes the chassis's management address.
#include "sbtd/slots/vkr/vx520_nkr.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/element.h"
#include "sbtd/core/lasting.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/rm/vlan_list.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_common.h"
#include "sbtd/slots/vkr/vkr_state.h"
#include "sbtd/slots/vkr/vx520_vkr.h"
#include "sbtd/traps/traps.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <memory>
#include <new>
#include <syslog.h>

namespace {

// The two twin ids follow from the main element's: make_twin() adds one or two TWIN_STEP to it, so
// a main idc of 626 gives 100626 for twin 1 and 200626 for twin 2. is_sfp_slot() and led_row()
// tell the elements apart by these sums, so the step and the ids have to change together.
constexpr int32_t NKRV1_BOARD = 100626, NKRV2_BOARD = 200626, REMOTE_UNIT_BOARD = 100545;
constexpr int32_t TWIN_STEP = 100000;
constexpr uint32_t NKR_PORTS = 10;
constexpr uint32_t SFP_PORT_SHIFT = 2;          // SFP port n is module port n + 2
constexpr uint32_t SFP_INDEX_SHIFT = 2002;      // two slots up, two ports on
constexpr uint32_t SFP_UNIT_CHASSIS_OFFSET = 8; // SFP port n's unit: chassis n + 10
constexpr uint32_t NKR_LED_ROWS = 22;
constexpr uint8_t NKR_POLL_COUNTDOWN = 25;
constexpr uint8_t OBJSTATS_POLLS = 5;
constexpr uint32_t NKR_SET_BUFFER = 2240;
constexpr uint32_t TAG_CHASSIS_LOOPBACK_TIMEOUT = 196;
// Bit 49 of the 64-bit trace mask: 0x20000 is bit 17 of the upper word. nkr_port_poll() clears
// exactly this bit when the countdown ends and leaves the other trace bits alone.
constexpr uint64_t OBJSTATS_MASK = uint64_t{0x20000} << 32;

constexpr uint32_t PORT_CODE_XFP = 197, PORT_CODE_SFP = 125;
constexpr uint32_t REMOTE_LPBK_BIT = 224;  // the module's remote-loopback field of ports 1-2
constexpr uint8_t CHANNEL_UP = 3;
// The two-state settings use 2 for off and 3 for on, so 1 can never be mistaken for a reported
// state. The setters refuse a port setting whose admin copy still holds this marker, and
// reported_value() gives no value for it.
constexpr uint8_t NOT_REPORTED = 1;                  // a setting the module did not report
constexpr uint32_t NOT_REPORTED_WORD = 1;            // the same of a 32-bit one
// A vid of 1 and a priority of 1 both pass the range checks, so these two cannot share the marker
// 1 and use a word far beyond either range. seed_state() also puts it into both copies of the
// management vid.
constexpr uint32_t NOT_REPORTED_VF = 0xFFFFFFFF;     // of VlanFwdVid and VlanFwdPriority
constexpr const char *NOT_REPORTED_TEXT = "N/A";     // of VlanFwdVidList

constexpr uint32_t MODE_SWITCH = 0, MODE_TRUNK_UNITS = 1, MODE_SFP_UNITS = 2, MODE_IP = 3;
// SLOT_MODE is two bits wide and cannot produce 6, so this value can be met only in the record's
// module-mode word. Tests for SFP units therefore go through units_on_sfp() and do not compare the
// jumper value.
constexpr uint32_t MODE_SFP_UNITS_DUAL = 6;

constexpr int32_t RESET_COLD = 5, RESET_WARM = 7;
constexpr int32_t COUNTERS_CLEAR = 3;
constexpr int32_t LIN_ON = 3, TWO_STATE_OFF = 2;
// Both limits are exclusive and are compared after a cast to unsigned. Vids 0 to 4094 and
// priorities 0 to 7 pass, and a negative number turns into a huge one and is refused by the same
// test.
constexpr uint32_t VID_LIMIT = 4095, PRIORITY_LIMIT = 8;
constexpr uint32_t VID_TEXT_MAX = 128;      // characters of VlanFwdVidList
constexpr uint32_t VID_TEXT_FIELD = 129;    // its field in the record
constexpr int VID_LIST_BYTES_MAX = 50;      // 25 single, start or end values
constexpr int32_t SPEED_10G = 5, SPEED_1G = 4;
constexpr int32_t PROTO_SFP = 35, PROTO_WAN = 38, PROTO_LAN = 39;
constexpr int32_t REDUNDANCY_ENABLED = 3, REDUNDANCY_NOT_SUPPORTED = 1;
constexpr int32_t UPGRADABLE_NO = 1, UPGRADABLE_YES = 2;
constexpr int32_t EFM_NO = 1, EFM_YES = 2;
constexpr int32_t PREFERRED_NO = 2, PREFERRED_YES = 3;
constexpr int32_t AGING_JUMPER = 300;
constexpr int LOOPBACK_TRAP_SEVERITY = 4;
constexpr uint8_t OAM_ADMIN_SEED = 2;
constexpr uint32_t UNIT_SPEED_SEED = 1000;
constexpr uint8_t UNIT_STATUS_SEED = 2;

constexpr const char *TEXT_RESET_WARM = "Reset warm not supported.\n";
constexpr const char *TEXT_RESET_LOADING = "Reset not allowed while loader in transferring state.\n";
constexpr const char *TEXT_VID_LIST_FORMAT =
    "VlanFwd VidList: single values or dash-separated ranges, separated by commas.\n";
constexpr const char *TEXT_VID_LIST_TOO_MANY =
    "VlanFwd VidList: too many vid's: max 25 single/start/end values allowed.\n";
constexpr const char *TEXT_VID_RANGE = "VlanFwd Vid out of range.\n";
constexpr const char *TEXT_PRIORITY_RANGE = "VlanFwd Priority out of range.\n";
constexpr const char *PLUGGABLES_FN = "vx520_nkr_port_set_pluggables_data";

// Beyond the record's own fields, per module: the port-poll result and the
// "objstats" trace countdown.
constexpr uint32_t NKR_ST_PORT_POLL = VKR_ST_END;             // u32
// Four bytes on, because the poll result before it is a 32-bit word. The assertion below keeps
// this last byte inside the record that the plug-in allocates, so a new field added here must move
// into the assertion too.
constexpr uint32_t NKR_ST_OBJSTATS_COUNTDOWN = VKR_ST_END + 4; // u8
static_assert(NKR_ST_OBJSTATS_COUNTDOWN + 1 <= VKR_STATE_SIZE);

// The placeholder addresses of the SFP ports' remote units, from the
// documentation range.
constexpr const char *unit_placeholder_ips[8] = {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4",
                                                 "192.0.2.5", "192.0.2.6", "192.0.2.7", "192.0.2.8"};

element *slot_of(element *e) { return e->type == ELEMENT_PORT ? e->parent : e; }
bool is_remote(const element *slot) { return slot->loc.remote > 0; }
bool is_sfp_slot(element *slot) { return element_idc(slot) == NKRV2_BOARD; }

// SLOT_MODE of a slot: false when it does not read.
bool read_mode(element *slot, uint32_t *mode)
{
    *mode = 0;
    // A failed read leaves 0 in *mode, which is also the value of the plain switch. Callers have
    // to test the return value and must not take the 0 for a mode. The null test comes first, so a
    // missing slot is simply a failed read.
    return slot && bitGet(slot, SLOT_MODE, 0, mode, GET_OP_JUMPER) == 0;
}

// The module-mode word's test for remote service units behind the SFP ports.
bool units_on_sfp(const uint8_t *st)
{
    // Works on the mode word kept in the record and not on the jumpers, so it needs no bit read
    // and also sees mode 6. Without a record the word counts as 0, and the answer is false.
    uint32_t m = st ? get_be32(st + VKR_ST_MODULE_MODE) : 0;
    return m == MODE_SFP_UNITS || m == MODE_SFP_UNITS_DUAL;
}

void refusal_text(element *e, const char *text)
{
    // Settings are also made from the poller, for instance when a loopback times out, and those
    // leave no text on the element. The "%s" keeps the text from being read as a format.
    if (text && !in_poller())
        sbprintf(&e->msg, "%s", text);
}

// ---- the record's entries ------------------------------------------------------------------

int nkr_get_port_num(element *port, uint8_t *out)
{
    // SFP port 3 gives 3 + 2 = 5, trunk 2 stays 2. The range test comes after the shift, so SFP
    // port 9 would be 11 and fails. *out is written only on success.
    if (!port || port->type != ELEMENT_PORT || !port->parent)
        return -1;
    int32_t n = loc_port(&port->loc) + (is_sfp_slot(port->parent) ? static_cast<int32_t>(SFP_PORT_SHIFT) : 0);
    if (n < 1 || n > static_cast<int32_t>(NKR_PORTS))
        return -1;
    *out = static_cast<uint8_t>(n);
    return 0;
}

uint32_t nkr_make_port_index(element *port)
{
    if (!port || !port->parent)
        return 0;
    // The common index is built from the element's own slot and port. Twin 2 sits two slots below
    // the main element and its port 1 is module port 3, hence 2002 more for the SFP ports. A port
    // without a parent gives 0.
    return vkr_make_port_index(port) + (is_sfp_slot(port->parent) ? SFP_INDEX_SHIFT : 0);
}

const VkrEntries nkr_entries = {.get_port_num = nkr_get_port_num,
                                .translate_index = nkr_translate_index,
                                .make_slot_index = vkr_make_slot_index,
                                .make_port_index = nkr_make_port_index,
                                .get_fname = vkr_get_fname,
                                .file_md5 = vkr_file_md5,
                                .read_file = vkr_read_file,
                                .close_file = vkr_close_file,
                                .dnload_states = vkrDnloadStates};

// ---- the setting table ------------------------------------------------------------------------

// What one call of the setting table works on.
struct set_call {
    element *e;          // the element asked
    element *slot;       // its slot
    uint8_t *st;         // the module's record
    uint32_t port;       // module port 1-10 of a port element, else 0
    uint32_t mode;       // SLOT_MODE
    int32_t number;
    const char *text;    // VlanFwdVidList
    int32_t length;
    int set_op;
    // Null for every set operation but COMMIT, so the rows may touch it in their COMMIT case
    // alone. It points at a local of nkr_set_object() and must not be kept past the call.
    vkr_commit *msg;     // COMMIT only
    // Starts as the slot of the element asked. row_card_reset() redirects it to the module's
    // interface slot, and the other rows leave it as it is.
    element *to;         // where the message goes
};

// Needs a port number of 1 to 10. nkr_set_object() refuses port 0 before it enters port_row(),
// which is what lets the port rows use this without a test of their own.
uint8_t *admin_block(const set_call &c) { return c.st + vkr_port_admin_at(c.port); }
uint32_t port_index(const set_call &c) { return vkr_port_index(c.e); }
uint8_t low_byte(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint32_t word(int32_t v) { return static_cast<uint32_t>(v); }

// A warm reset is refused twice: the support question answers CSL_REFUSED for anything but a cold
// reset, and CHECK adds the reason as text. CHECK also refuses while the interface's loader is
// transferring, since a reset would cut the transfer off.
int row_card_reset(set_call &c)
{
    element *iface = vkr_get_slot_interface(c.slot);
    switch (c.set_op) {
    case SET_OP_CHECK:
        if (c.number == RESET_WARM) {
            refusal_text(c.e, TEXT_RESET_WARM);
            return CSL_REFUSED_NOW;
        }
        if (iface && iface->loader && iface->loader->state == LOADER_SESSION_LOADING) {
            refusal_text(c.e, TEXT_RESET_LOADING);
            return CSL_REFUSED_NOW;
        }
        return 0;
    case SET_OP_COMMIT:
        // With nothing added to the message, nkr_set_object() sends nothing and returns this 0. A
        // reset asked of a twin is addressed to the interface slot, both in the index and in the
        // destination.
        if (c.number != RESET_COLD || !iface)
            return 0;
        c.msg->add(NKR_OID_CARD_RESET, vkr_slot_index(iface), word(RESET_COLD));
        c.to = iface;
        return 0;
    default:
        return c.number == RESET_COLD ? 0 : CSL_REFUSED;
    }
}

// A slot value kept in the admin copy (u32 at `at`, or the oper byte of the
// NM mark) and sent with the slot index.
int row_slot_value(set_call &c, uint32_t id, bool supported)
{
    // The flag `supported` matters only for the support question in the default case; CHECK and
    // COMMIT do not look at it again. Of the three slot values that come here, the management vid
    // is the one with a range: 4094 passes and 4095 is refused.
    switch (c.set_op) {
    case SET_OP_CHECK:
        if (id == NKR_OID_CARD_MANAGEMENT_VID && word(c.number) >= VID_LIMIT)
            return CSL_REFUSED_NOW;
        return 0;
    case SET_OP_COMMIT:
        // The mark goes into the byte that the HW_CONFIGURED bit row reads as its oper value, so a
        // mark just set shows at once without waiting for the module to report it.
        if (id == NKR_OID_CARD_NM_CONFIGURED)
            c.st[VKR_SO_NM_CONFIGURED] = low_byte(c.number);
        else
            put_be32(c.st + (id == NKR_OID_CARD_AGING_TIME ? VKR_SA_AGING_TIME : VKR_SA_MANAGEMENT_VID),
                     word(c.number));
        c.msg->add(id, vkr_slot_index(c.slot), word(c.number));
        return 0;
    default:
        return supported ? 0 : CSL_REFUSED;
    }
}

int row_ip_address(set_call &c)
{
    // Support and check questions succeed in every mode, but outside mode 3 a commit adds no
    // object. The message then stays empty and the change of address ends without reaching the
    // module. The object's index is the slot index plus 1.
    if (c.set_op == SET_OP_COMMIT && c.mode == MODE_IP)
        c.msg->add(NKR_OID_CARD_IP_ADDRESS, vkr_slot_index(c.slot) + 1, word(c.number));
    return 0;
}

int row_counters_state(set_call &c)
{
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT: {
        // The module numbers its ten ports from the main slot, also for
        // the SFP twin's request.
        element *iface = vkr_get_slot_interface(c.slot);
        uint32_t base = vkr_slot_index(iface ? iface : c.slot);
        // One request clears the whole module: ten objects go into a single message, with the
        // indices base + 1 to base + 10. They do not come from vkr_port_index(), as the element
        // asked is a slot and has no port.
        for (uint32_t k = 1; k <= NKR_PORTS; k++)
            c.msg->add(NKR_OID_ETH_STATS_COUNTERS_STATE, base + k, word(c.number));
        return 0;
    }
    default:
        return c.number == COUNTERS_CLEAR ? 0 : CSL_REFUSED;
    }
}

// ---- rows of the port objects ------------------------------------------------------------------

// How a port setting is kept in the admin block.
enum store_kind : uint8_t { SEND_ONLY, STORE_BYTE, STORE_WORD };

// A port setting refused while the module has not reported it (admin
// value `marker` at `check_at`), sent with the port index.
struct port_row_def {
    // One row drives all three set operations in row_port(): check_at and marker answer the
    // support question, kind and at say what COMMIT stores. For SEND_ONLY the field `at` is not
    // used and its 0 means nothing.
    uint32_t id;
    store_kind kind;
    uint32_t at;          // the admin field stored
    uint32_t check_at;    // the admin field whose marker refuses; NONE: never
    uint32_t marker;      // a byte or a word, as `check_width`
    uint8_t check_width;  // 1 or 4
};

constexpr uint32_t NONE = 0xFFFFFFFF;

// The two loopbacks are sent without touching the admin copy, so they are visible again only
// through what the module reports. The VLAN vid and priority are checked against the egress
// action's marker and not their own fields: one field decides whether the port has VLAN forwarding
// at all.
constexpr port_row_def port_rows[] = {
    {NKR_OID_PORT_ENABLE, STORE_BYTE, VKR_PA_ENABLE, NONE, 0, 1},
    {NKR_OID_PORT_LOOPBACK, SEND_ONLY, 0, VKR_PA_LOOPBACK, NOT_REPORTED, 1},
    {NKR_OID_PORT_REMOTE_LOOPBACK, SEND_ONLY, 0, VKR_PA_REMOTE_LOOPBACK, NOT_REPORTED, 1},
    {NKR_OID_PORT_PREFERRED, STORE_BYTE, VKR_PA_PREFERRED, VKR_PA_PREFERRED, NOT_REPORTED, 1},
    {NKR_OID_PORT_SGMII_PHY, STORE_BYTE, VKR_PA_SGMII_PHY, VKR_PA_SGMII_PHY, NOT_REPORTED, 1},
    {NKR_OID_PORT_OAM_ADMIN_STATE, STORE_BYTE, VKR_PA_OAM_ADMIN_STATE, VKR_PA_OAM_ADMIN_STATE, NOT_REPORTED, 1},
    {NKR_OID_PORT_TUNABLE_CHNL, SEND_ONLY, 0, NONE, 0, 1},
    {NKR_OID_PORT_TUNABLE_PSWD, SEND_ONLY, 0, NONE, 0, 1},
    {NKR_OID_VLAN_FWD_VID, STORE_WORD, VKR_PA_VF_VID, VKR_PA_VF_EGRESS_ACTION, NOT_REPORTED_WORD, 4},
    {NKR_OID_VLAN_FWD_PRIORITY, STORE_WORD, VKR_PA_VF_PRIORITY, VKR_PA_VF_EGRESS_ACTION, NOT_REPORTED_WORD, 4},
    {NKR_OID_VLAN_FWD_EGRESS_ACTION, STORE_WORD, VKR_PA_VF_EGRESS_ACTION, VKR_PA_VF_EGRESS_ACTION,
     NOT_REPORTED_WORD, 4},
    {NKR_OID_VLAN_FWD_INGRESS_ACTION, STORE_WORD, VKR_PA_VF_INGRESS_ACTION, VKR_PA_VF_INGRESS_ACTION,
     NOT_REPORTED_WORD, 4},
};

// Rows without a check field count as reported, so enable and the tunable settings are supported
// at once. The width selects how the marker is read, since a byte compare on a big-endian word
// holding 1 would see its leading 0 and miss the marker.
bool not_reported(const set_call &c, const port_row_def &r)
{
    if (r.check_at == NONE)
        return false;
    const uint8_t *f = admin_block(c) + r.check_at;
    return r.check_width == 1 ? *f == r.marker : get_be32(f) == r.marker;
}

// Only the vid and the priority have a range here; the other settings pass CHECK with any number.
// COMMIT stores the value as a byte or a word, or not at all, and then adds the full 32-bit number
// to the message under the port's index.
int row_port(set_call &c, const port_row_def &r)
{
    switch (c.set_op) {
    case SET_OP_CHECK:
        if (r.id == NKR_OID_VLAN_FWD_VID && word(c.number) >= VID_LIMIT) {
            refusal_text(c.e, TEXT_VID_RANGE);
            return CSL_REFUSED_NOW;
        }
        if (r.id == NKR_OID_VLAN_FWD_PRIORITY && word(c.number) >= PRIORITY_LIMIT) {
            refusal_text(c.e, TEXT_PRIORITY_RANGE);
            return CSL_REFUSED_NOW;
        }
        return 0;
    case SET_OP_COMMIT:
        // Stored bytes keep the low eight bits of the number, while the message carries the whole
        // word. The getters read these same admin fields back for GET_OP_ADMIN.
        if (r.kind == STORE_BYTE)
            admin_block(c)[r.at] = low_byte(c.number);
        else if (r.kind == STORE_WORD)
            put_be32(admin_block(c) + r.at, word(c.number));
        c.msg->add(r.id, port_index(c), word(c.number));
        return 0;
    default:
        return not_reported(c, r) ? CSL_REFUSED : 0;
    }
}

// Autonegotiation and flow control are kept; the XFP trunks have no
// autonegotiation, and flow control is the plain switch's.
int row_kept_byte(set_call &c, uint32_t id, uint32_t at, bool supported)
{
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT:
        admin_block(c)[at] = low_byte(c.number);
        c.msg->add(id, port_index(c), word(c.number));
        return 0;
    default:
        return supported ? 0 : CSL_REFUSED;
    }
}

// Turning line-in on is the one port setting here that sends several objects. The loopbacks are
// switched off ahead of it in the same message, so the order of the add() calls matters. Turning
// it off sends the single line-in object.
int row_port_lin(set_call &c)
{
    uint8_t *a = admin_block(c);
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT:
        a[VKR_PA_LIN] = low_byte(c.number);
        if (c.number == LIN_ON) {
            // A line-in port loops nothing back.
            c.msg->add(NKR_OID_PORT_LOOPBACK, port_index(c), TWO_STATE_OFF);
            // A port whose remote loopback still has the marker 1 has no such setting to turn off,
            // so that object is left out and the message carries two objects instead of three.
            if (a[VKR_PA_REMOTE_LOOPBACK] != NOT_REPORTED)
                c.msg->add(NKR_OID_PORT_REMOTE_LOOPBACK, port_index(c), TWO_STATE_OFF);
        }
        c.msg->add(NKR_OID_PORT_LIN, port_index(c), word(c.number));
        return 0;
    default:
        // Ports 1 and 2 are the trunks, so line-in belongs to module ports 3 to 10 in the modes
        // other than the plain switch. Port 5 in mode 1 with an admin value of 2 is accepted; the
        // same port in mode 0 is refused.
        return c.port <= 2 || c.mode == MODE_SWITCH || a[VKR_PA_LIN] == NOT_REPORTED ? CSL_REFUSED : 0;
    }
}

int row_select_link(set_call &c)
{
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT:
        c.msg->add(NKR_OID_PORT_SELECT_LINK, port_index(c), word(c.number));
        return 0;
    default:
        // Link selection needs both trunks to lead to one remote unit, so it is accepted on module
        // ports 1 and 2 in mode 1 and nowhere else. The value is sent but not stored in the admin
        // block.
        return c.port >= 3 || c.mode != MODE_TRUNK_UNITS ? CSL_REFUSED : 0;
    }
}

// The checks of a VLAN list: 0, or -96 with the refusal's text.  The list
// bytes go to *n.
int check_vid_list(set_call &c)
{
    int32_t length = c.text ? c.length : 0;
    if (length < 0 || static_cast<uint32_t>(length) > VID_TEXT_MAX) {
        if (!in_poller())
            sbprintf(&c.e->msg, "VlanFwd VidList max len = 128, len = %d.\n", static_cast<int>(length));
        return CSL_REFUSED_NOW;
    }
    if (length == 0)
        return 0;
    // The caller's text comes with a length and may lack a terminator, so it is copied and closed
    // before it goes to the string parser.
    char text[VID_TEXT_MAX + 1];
    memcpy(text, c.text, static_cast<size_t>(length));
    text[length] = '\0';
    uint8_t list[RM_VID_LIST_MAX];
    // The parsed list is thrown away; its byte count is what matters, as the module gets the text
    // itself. A list value takes two bytes, so 25 values make 50 bytes and pass, while 26 make 52
    // and are refused. The strlen() test catches a text with a zero byte in its middle, of which
    // the parser would see just the front.
    int n = RmAccVidStringToList(list, sizeof list, text);
    if (n <= 0 || strlen(text) != static_cast<size_t>(length)) {
        refusal_text(c.e, TEXT_VID_LIST_FORMAT);
        return CSL_REFUSED_NOW;
    }
    if (n > VID_LIST_BYTES_MAX) {
        refusal_text(c.e, TEXT_VID_LIST_TOO_MANY);
        return CSL_REFUSED_NOW;
    }
    return 0;
}

// The text is both kept in the admin field and sent to the module. An empty list leaves an empty
// field, which differs from "N/A", so a cleared list can still be set again.
int row_vid_list(set_call &c)
{
    uint8_t *field = admin_block(c) + VKR_PA_VF_VID_LIST;
    switch (c.set_op) {
    case SET_OP_CHECK:
        return check_vid_list(c);
    case SET_OP_COMMIT: {
        // The field holds 128 characters: a commit that skipped the check
        // stores nothing.
        int rc = check_vid_list(c);
        if (rc != 0)
            return rc;
        // The check has bounded the length to 128, and the field of 129 bytes is cleared first. At
        // least one zero byte therefore always ends the stored text, which strncmp() and strnlen()
        // on this field rely on.
        uint32_t n = c.text ? static_cast<uint32_t>(c.length) : 0;
        memset(field, 0, VID_TEXT_FIELD);
        if (n)
            memcpy(field, c.text, n);
        c.msg->add_bytes(NKR_OID_VLAN_FWD_VID_LIST, port_index(c), reinterpret_cast<const uint8_t *>(c.text), n);
        return 0;
    }
    default:
        return strncmp(reinterpret_cast<const char *>(field), NOT_REPORTED_TEXT, VID_TEXT_FIELD) == 0 ? CSL_REFUSED
                                                                                                   : 0;
    }
}

// Carries the mode rules of the slot settings: the aging time belongs to the plain switch, the
// management vid to the modes with units behind the SFP ports. The NM mark is supported in every
// mode. An id without a case is refused.
int slot_row(set_call &c, uint32_t id)
{
    switch (id) {
    case NKR_OID_CARD_RESET:
        return row_card_reset(c);
    case NKR_OID_CARD_NM_CONFIGURED:
        return row_slot_value(c, id, true);
    case NKR_OID_CARD_AGING_TIME:
        return row_slot_value(c, id, c.mode == MODE_SWITCH);
    case NKR_OID_CARD_MANAGEMENT_VID:
        return row_slot_value(c, id, units_on_sfp(c.st));
    case NKR_OID_CARD_IP_ADDRESS:
        return row_ip_address(c);
    case NKR_OID_ETH_STATS_COUNTERS_STATE:
        return row_counters_state(c);
    default:
        return CSL_REFUSED;
    }
}

int port_row(set_call &c, uint32_t id)
{
    // The settings with rules of their own are picked out first, and what is left is looked up in
    // port_rows. An id in neither place is refused, so a new port setting takes effect only once
    // it has a case or a row. Autonegotiation starts at module port 3, as the trunks have none.
    switch (id) {
    case NKR_OID_PORT_AUTONEG:
        return row_kept_byte(c, id, VKR_PA_AUTONEG, c.port >= 3);
    case NKR_OID_PORT_FLOW_CONTROL:
        return row_kept_byte(c, id, VKR_PA_FLOW_CONTROL, c.mode == MODE_SWITCH);
    case NKR_OID_PORT_LIN:
        return row_port_lin(c);
    case NKR_OID_PORT_SELECT_LINK:
        return row_select_link(c);
    case NKR_OID_VLAN_FWD_VID_LIST:
        return row_vid_list(c);
    default:
        break;
    }
    for (const port_row_def &r : port_rows)
        if (r.id == id)
            return row_port(c, r);
    return CSL_REFUSED;
}

int set_int(element *e, int32_t value, int set_op, uint32_t id)
{
    return nkr_set_object(e, value, nullptr, 0, set_op, id);
}

// ---- slot operations ----------------------------------------------------------------------------

int nkr_set_reset(element *e, int32_t value, int set_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    return set_int(e, value, set_op, NKR_OID_CARD_RESET);
}

int nkr_set_counters_state(element *e, int32_t value, int set_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    return set_int(e, value, set_op, NKR_OID_ETH_STATS_COUNTERS_STATE);
}

// Just the oper value exists. In mode 1 it is "enabled"; otherwise the value is filled with "not
// supported" but the return code still says there is no value. A caller may show the number, but
// must not take it for a success.
int nkr_get_redundancy(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op != GET_OP_OPER)
        return CSL_NO_VALUE;
    uint32_t m = 0;
    if (read_mode(e, &m) && m == MODE_TRUNK_UNITS) {
        *value = REDUNDANCY_ENABLED;
        return 0;
    }
    *value = REDUNDANCY_NOT_SUPPORTED;
    return CSL_NO_VALUE;
}

int nkr_get_upgradable(element *e, int32_t *value, int)
{
    *value = is_remote(e) ? UPGRADABLE_NO : UPGRADABLE_YES;
    return 0;
}

int nkr_get_mgmt_vid(element *e, int32_t *value, int get_op)
{
    // Without units behind the SFP ports there is no management vid at all, in any get operation.
    // Until the module has reported one, the seeded all-ones word comes out as -1 after the cast.
    const uint8_t *st = vkr_full_state(e);
    if (!st || !units_on_sfp(st))
        return CSL_NO_VALUE;
    switch (get_op) {
    case GET_OP_ADMIN:
        *value = static_cast<int32_t>(get_be32(st + VKR_SA_MANAGEMENT_VID));
        return 0;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_OPER:
        *value = static_cast<int32_t>(get_be32(st + VKR_SO_MANAGEMENT_VID));
        return 0;
    default:
        return CSL_NO_VALUE;
    }
}

int nkr_set_mgmt_vid(element *e, int32_t value, int set_op)
{
    return set_int(e, value, set_op, NKR_OID_CARD_MANAGEMENT_VID);
}

int nkr_get_manageable(element *e) { return is_remote(e) ? 0 : 1; }
// The mark is committed directly, without the support and check questions, and the result is
// dropped. The operation table has no way to return an error for it.
void nkr_set_mark(element *e) { set_int(e, 1, SET_OP_COMMIT, NKR_OID_CARD_NM_CONFIGURED); }
void nkr_clear_mark(element *e) { set_int(e, 0, SET_OP_COMMIT, NKR_OID_CARD_NM_CONFIGURED); }
void nkr_get_no_leds(element *, int32_t *count) { *count = 0; }

// The LED table row of LED `led`: twin 1's sixteen follow the main
// element's six; -1 for none.
int led_row(element *e, int led)
{
    return vkr_led_pair_row(element_idc(e) == NKRV1_BOARD ? led + 6 : led, static_cast<int>(NKR_LED_ROWS));
}

void nkr_get_led_color(element *e, int led, int32_t *colour)
{
    vkr_led_row_color(e, led_row(e, led), colour);
}

int nkr_get_led_description(element *e, int led, char *buf, int size)
{
    return vkr_led_row_description(e, led_row(e, led), buf, size);
}

// ---- meta-MIB variables ---------------------------------------------------------------------------

int nkr_set_aging_timer(element *e, metamib_arg value, int set_op)
{
    return set_int(e, static_cast<int32_t>(value.word), set_op, NKR_OID_CARD_AGING_TIME);
}

// The OAMPDU value can be shown but not changed: push_user_oam_row() fills its oper column alone,
// and every set operation is refused here.
int nkr_set_user_oam_1(element *, metamib_arg, int) { return CSL_REFUSED; }

constexpr metamib_var nkr_metamib_vars[] = {
    {NKR_VAR_AGING_TIMER, METAMIB_TYPE_INTEGER, nkr_set_aging_timer},
    {NKR_VAR_USER_OAM_1, METAMIB_TYPE_INTEGER, nkr_set_user_oam_1},
    {0, 0, nullptr},
};

// Pushed on each poll of a plain switch. The jumper column is the constant 300; oper and admin
// come from the module's report and from the last setting, so the three can differ.
void push_aging_row(element *e, const uint8_t *st)
{
    metamib_row row = {};
    row.ifIndex = element_ifindex(e);
    row.id = NKR_VAR_AGING_TIMER;
    row.jumper.ops = &oid_int32_ops;
    row.jumper.d.i32 = AGING_JUMPER;
    row.oper.ops = &oid_int32_ops;
    row.oper.d.i32 = static_cast<int32_t>(get_be32(st + VKR_SO_AGING_TIME));
    row.admin.ops = &oid_int32_ops;
    row.admin.d.i32 = static_cast<int32_t>(get_be32(st + VKR_SA_AGING_TIME));
    metamib_push_row(&row);
}

void push_user_oam_row(element *e, const uint8_t *st)
{
    // No row is better than a false one: while the byte holds the marker 1, the variable does not
    // appear in the table.
    uint8_t oam = st[VKR_SO_CHNL_USER_OAMPDUS];
    if (oam == NOT_REPORTED)
        return;
    metamib_row row = {};
    row.ifIndex = element_ifindex(e);
    row.id = NKR_VAR_USER_OAM_1;
    row.oper.ops = &oid_uint32_ops;
    row.oper.d.u32 = oam;
    metamib_push_row(&row);
}

// ---- plug-in ------------------------------------------------------------------------------------

// The cache's starting values: what the module has not reported reads 1.
void seed_state(uint8_t *st)
{
    for (uint32_t p = 1; p <= NKR_PORTS; p++) {
        uint8_t *a = st + vkr_port_admin_at(p);
        uint8_t *o = st + vkr_port_oper_at(p);
        o[VKR_PO_REMOTE_LOOPBACK] = NOT_REPORTED;
        // The last seen loopback starts at the marker as well, so the first real report is not
        // taken for a change by supervise_remote_loopback() and raises no trap.
        put_be32(o + VKR_PO_LAST_REMOTE_LPBK, NOT_REPORTED);
        a[VKR_PA_REMOTE_LOOPBACK] = NOT_REPORTED;
        a[VKR_PA_SGMII_PHY] = NOT_REPORTED;
        a[VKR_PA_PREFERRED] = NOT_REPORTED;
        a[VKR_PA_SELECT_LINK] = NOT_REPORTED;
        put_be32(a + VKR_PA_VF_EGRESS_ACTION, NOT_REPORTED_WORD);
        put_be32(a + VKR_PA_VF_INGRESS_ACTION, NOT_REPORTED_WORD);
        memset(a + VKR_PA_VF_VID_LIST, 0, VID_TEXT_FIELD);
        memcpy(a + VKR_PA_VF_VID_LIST, NOT_REPORTED_TEXT, strlen(NOT_REPORTED_TEXT));
        // Unlike its neighbours this field starts at 2 and not at the marker, so the OAM admin
        // state can be read and set before the module has reported anything.
        a[VKR_PA_OAM_ADMIN_STATE] = OAM_ADMIN_SEED;
        put_be32(st + vkr_oam_at(p) + vkr_oam_field(VKR_OAM_FIRST).at, NOT_REPORTED_WORD);
    }
    put_be32(st + VKR_SA_MANAGEMENT_VID, NOT_REPORTED_VF);
    put_be32(st + VKR_SO_MANAGEMENT_VID, NOT_REPORTED_VF);
    // The remote units behind the SFP ports until the module names them.
    for (uint32_t n = 1; n <= 8; n++) {
        uint8_t *o = st + vkr_port_oper_at(n + SFP_PORT_SHIFT);
        // The units are numbered 1 to 8 while their data sits with module ports 3 to 10, hence the
        // shift. The interface index grows by 1000 per unit: unit 1 gets 101000, unit 3 gets
        // 101000 + 2000 = 103000 and unit 8 gets 108000.
        put_be32(o + VKR_PO_ADM_LINE_SPEED, UNIT_SPEED_SEED);
        put_be32(o + VKR_PO_ADM_BW_RESERVED, UNIT_SPEED_SEED);
        put_be32(o + VKR_PO_ADM_RM_VP_ID, n);
        put_be32(o + VKR_PO_ADM_RM_ADM_ID, n);
        put_be32(o + VKR_PO_ADM_RM_IF_INDEX, 101000 + 1000 * (n - 1));
        // The field is 16 bytes and the longest placeholder has 9 characters, so the clearing
        // beforehand leaves the text terminated.
        memset(o + VKR_PO_ADM_RM_IP, 0, 16);
        memcpy(o + VKR_PO_ADM_RM_IP, unit_placeholder_ips[n - 1], strlen(unit_placeholder_ips[n - 1]));
        o[VKR_PO_ADM_VC_VID_SUPPORT] = UNIT_STATUS_SEED;
        o[VKR_PO_ADM_RM_STATUS] = UNIT_STATUS_SEED;
    }
}

// Greeting and GetAdmin: 0, or -1 when the module did not take them or did
// not answer.
int greet_module(element *e)
{
    const char *fn = "nkr_slot_plugin";
    uint8_t *st = vkr_full_state(e);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[VKR_MSG_MAX]);
    if (!buffer)
        return -1;
    // Events still queued are worked off before the greeting goes out, so the waits below start
    // from an empty queue. The order after that is fixed: greet, ask for the admin values, then
    // wait for them.
    vkrProcessAllEvents(e);
    if (vkr_greet_module(e, fn) != 0)
        return -1;

    if (vkrSendGetAdminAll(e) != 0)
        return -1;
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): GetAdmin msg sent\n", fn, e->loc.text);
    // Only the admin bit is taken out of the word, so the marks of other answers survive. The
    // first wait below must succeed or the plug-in fails; the result of the second is ignored on
    // purpose.
    put_be32(st + VKR_ST_ANSWERED, get_be32(st + VKR_ST_ANSWERED) & ~VKR_ADMIN_ANSWERED);
    if (vkrWaitResponse(e, cMgtGetAdmin, buffer.get()) != 0)
        return -1;
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): GetAdmin2 ...\n", fn, e->loc.text);
    // The module may split its answer: a second part is taken if it comes.
    vkrWaitResponse(e, cMgtGetAdmin, buffer.get());
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): GetAdmin response received\n", fn, e->loc.text);
    return 0;
}

element *make_twin(element *e, int32_t below, int32_t step)
{
    // Slot numbers start at 1, so a twin below that is not tried. For a main element in slot 5,
    // twin 1 goes to slot 4 and twin 2 to slot 3. The board id is forced, as the twins have no
    // hardware that could be asked.
    if (e->id <= below)
        return nullptr;
    element *twin =
        detect_element_sibling(e, e->id - below, element_idc(e) + step, 0, DETECT_PRESENT | DETECT_FORCE_IDC);
    // The twin keeps the main element's board id as its module type, since its own idc is shifted
    // by the step and no longer names the real module.
    if (twin)
        to_slot(twin)->module_type = element_idc(e);
    return twin;
}

void nkr_remove_twins(element *e)
{
    // Takes twin 2 before twin 1, the reverse of how they are made. The guard matches the one in
    // make_twin(): a slot number that could not have held a twin is not touched.
    for (int32_t below = 2; below >= 1; below--)
        if (e->id > below)
            remove_element_sibling(e, e->id - below);
}

// The order carries the meaning here: placement, then a fresh record, the loader and entry table,
// the seeds, the greeting, the mode, and the twins last. Each step uses what the one before it
// left. A return of -1 means the module is not plugged in, and a later attempt starts over with a
// new record.
int nkr_slot_plugin(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    // Placement first, in every pass: a module that stays out leaves
    // nothing behind, in the store or in the loaders.
    if (!span_exists(e, 2)) {
        // The module reaches two slots down: a chassis description that
        // puts it lower has no room for its twins.  Tried each pass.
        if (first_said(e, "span"))
            sbmlog(LOG_ERR, nullptr, "%s(%s): no room for the module's twins below slot %d\n", "nkr_slot_plugin",
                   e->loc.text, static_cast<int>(e->id));
        return -1;
    }
    // The twins carry half the module: with a module of its own in their
    // slots it stays out, said once per arrival while that lasts.
    const bool crowded = sibling_slot_taken(e, e->id - 1) || sibling_slot_taken(e, e->id - 2);
    if (crowded) {
        if (first_said(e, "twins"))
            sbmlog(LOG_ERR, nullptr, "%s: slot %d or %d holds a module of its own: no room for the module's twins\n",
                   e->loc.text, static_cast<int>(e->id - 1), static_cast<int>(e->id - 2));
        return -1;
    }
    // Ends the state begun by first_said(): the notice is written when a complaint about the slots
    // had been made before, so the log shows one line when the trouble starts and one when it
    // ends.
    if (said_over(e, "twins"))
        sbmlog(LOG_NOTICE, nullptr, "%s: the module's twins have room again\n", e->loc.text);
    // The state record, and the trace mask within it, live in pmem.
    e->flags |= ELEM_KEEPS_CONFIG | ELEM_STATE_IN_PMEM;
    // A plug-in that failed before may have left a record behind, so the old one is freed before
    // the new one is taken. Any pointer into the old record is dead from here on.
    if (e->pmem)
        freeRegs(e->pmem);
    e->pmem = reallocRegs(nullptr, VKR_STATE_SIZE, 8);
    uint8_t *st = vkr_full_state(e);
    if (!st)
        return -1;
    // The plug-in counts on zeros wherever seed_state() writes nothing, for example in the
    // loopback start minute, where 0 means that no time is running.
    memset(st, 0, VKR_STATE_SIZE);
    if (vkr_dnload_plugin(e) != 0)
        return -1;
    vkr_register_entries(VKR_ENTRIES_NKR, &nkr_entries);
    put_be32(st + VKR_ST_ENTRIES, VKR_ENTRIES_NKR);
    st[VKR_ST_PORT_COUNT] = NKR_PORTS;
    // Starts at the full count, so the first request for the oper values goes out 25 polls after
    // the plug-in and not right behind the greeting.
    st[VKR_ST_OPER_POLL_COUNTDOWN] = NKR_POLL_COUNTDOWN;
    to_slot(e)->portmap_variant = 3;
    to_slot(e)->module_slot = 3;
    // While FirstPollThrough() answers true, the plug-in ends here with the common steps. Seeds,
    // greeting, mode word and twins belong to the other path and are not touched.
    if (FirstPollThrough())
        return default_slot_plugin(e);

    vkr_apply_stored_trace(e);
    seed_state(st);
    if (greet_module(e) != 0)
        return -1;
    uint32_t mode = 0;
    // SLOT_MODE is read from the DIP bytes inside the record, which were cleared above. Read
    // before the greeting it would look like mode 0, so it comes after the module has answered.
    // The value is then kept as the mode word that units_on_sfp() tests.
    if (!read_mode(e, &mode))
        return -1;
    put_be32(st + VKR_ST_MODULE_MODE, mode);

    element *twin1 = make_twin(e, 1, TWIN_STEP);
    // Twin 2 carries the SFP ports and is tried only when twin 1 came up, so a null twin2 stands
    // for a failure of either.
    element *twin2 = twin1 ? make_twin(e, 2, 2 * TWIN_STEP) : nullptr;
    if (!twin2) {
        // The failed plug-in takes back the twin that came up.
        sbmlog(LOG_ERR, nullptr, "%s(%s): the module's twins did not come up\n", "nkr_slot_plugin", e->loc.text);
        return -1;
    }
    to_slot(twin1)->portmap_variant = 2;
    to_slot(twin1)->module_slot = 2;
    // For a remote copy of the module the link is made in both directions: the copy already knows
    // the local port it hangs on, and here that port learns about the copy.
    if (is_remote(e) && e->remote_parent)
        e->remote_parent->remote_child = e;
    return default_slot_plugin(e);
}

// The twins go first, while the record they share with the main element is still in place; the
// loader's part and the common plug-out follow.
int nkr_slot_plugout(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    nkr_remove_twins(e);
    vkr_dnload_release(e);
    return default_slot_plugout(e);
}

// One pass takes in the waiting answers, asks for new oper values when due, moves the loader on,
// pushes the mode's meta-MIB row and ends with the common poll. Without a record there is nothing
// to do, and that is not reported as an error.
int nkr_slot_poll(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    const char *fn = "nkr_slot_poll";
    uint8_t *st = vkr_full_state(e);
    if (!st)
        return 0;
    vkr_force_debug(fn, e, "enter ...");
    // Each pass asks more answers of the module than ten.
    vkrFetchWaitingEvents(e);
    vkr_force_debug(fn, e, "1");
    uint8_t &countdown = st[VKR_ST_OPER_POLL_COUNTDOWN];
    // The pass that finds 0 sends the request and reloads 25, and the next 25 passes count down.
    // The module is therefore asked on every 26th poll, and its answers are picked up by later
    // passes.
    if (countdown == 0) {
        countdown = NKR_POLL_COUNTDOWN;
        vkrSendGetOper(e);
    } else {
        countdown--;
    }
    vkr_force_debug(fn, e, "2");
    VkrObject tick{};
    vkr_dnload(e, &tick);
    vkr_force_debug(fn, e, "3");
    uint32_t mode = 0;
    if (read_mode(e, &mode)) {
        // The aging time is a matter of the plain switch and the OAMPDU value one of the remote
        // units, so one row at most is pushed per poll. With the mode unreadable neither appears.
        if (mode == MODE_SWITCH)
            push_aging_row(e, st);
        else if (units_on_sfp(st))
            push_user_oam_row(e, st);
    }
    default_slot_poll(e);
    vkr_force_debug(fn, e, "exit ...");
    return 0;
}

// ---- port operations ----------------------------------------------------------------------------

uint32_t module_port(element *port)
{
    SB_ASSERT_TEXT(port->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    return vkr_port_number(port);
}

// The record and module port of a port element; null without either.
const uint8_t *port_state(element *port, uint32_t *p)
{
    *p = module_port(port);
    const uint8_t *st = vkr_full_state(port->parent);
    return *p ? st : nullptr;
}

bool is_xfp(element *port) { return !is_sfp_slot(port->parent); }

// An unreadable mode becomes all ones, which equals none of the mode constants. Comparisons such
// as == MODE_TRUNK_UNITS then fail, and the port behaves as if the mode's feature were missing.
uint32_t parent_mode(element *port)
{
    uint32_t m = 0;
    return read_mode(port->parent, &m) ? m : NONE;
}

// A port value whose admin copy marks it unreported: the common getter rule
// on the admin and oper copies.
int reported_value(element *e, int32_t *value, int get_op, uint32_t admin_at, uint32_t oper_at, uint8_t width,
                   uint32_t marker)
{
    uint32_t p;
    const uint8_t *st = port_state(e, &p);
    if (!st)
        return CSL_NO_VALUE;
    const uint8_t *a = st + vkr_port_admin_at(p) + admin_at;
    const uint8_t *o = st + vkr_port_oper_at(p) + oper_at;
    uint32_t admin = width == 1 ? *a : get_be32(a);
    if (admin == marker)
        return CSL_NO_VALUE;
    switch (get_op) {
    case GET_OP_ADMIN:
        *value = static_cast<int32_t>(admin);
        return 0;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_OPER:
        *value = static_cast<int32_t>(width == 1 ? *o : get_be32(o));
        return 0;
    default:
        return CSL_NO_VALUE;
    }
}

int nkr_get_vid(element *e, int32_t *v, int op)
{
    return reported_value(e, v, op, VKR_PA_VF_VID, VKR_PO_VF_VID, 4, NOT_REPORTED_VF);
}
int nkr_get_priority(element *e, int32_t *v, int op)
{
    return reported_value(e, v, op, VKR_PA_VF_PRIORITY, VKR_PO_VF_PRIORITY, 4, NOT_REPORTED_VF);
}
int nkr_get_egress_action(element *e, int32_t *v, int op)
{
    return reported_value(e, v, op, VKR_PA_VF_EGRESS_ACTION, VKR_PO_VF_EGRESS_ACTION, 4, NOT_REPORTED_WORD);
}
int nkr_get_ingress_action(element *e, int32_t *v, int op)
{
    return reported_value(e, v, op, VKR_PA_VF_INGRESS_ACTION, VKR_PO_VF_INGRESS_ACTION, 4, NOT_REPORTED_WORD);
}
int nkr_get_sgmii_phy(element *e, int32_t *v, int op)
{
    return reported_value(e, v, op, VKR_PA_SGMII_PHY, VKR_PO_SGMII_PHY, 1, NOT_REPORTED);
}

// Kept apart from reported_value() because there is no numeric oper state: GET_OP_OPER gives no
// value here, and the oper side is served as a byte string by nkr_get_oam_oper_state().
int nkr_get_oam_admin_state(element *e, int32_t *value, int get_op)
{
    uint32_t p;
    const uint8_t *st = port_state(e, &p);
    if (!st)
        return CSL_NO_VALUE;
    uint8_t admin = st[vkr_port_admin_at(p) + VKR_PA_OAM_ADMIN_STATE];
    if (admin == NOT_REPORTED)
        return CSL_NO_VALUE;
    switch (get_op) {
    case GET_OP_ADMIN:
        *value = admin;
        return 0;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    default:
        return CSL_NO_VALUE;
    }
}

int nkr_get_oam_oper_state(element *e, MIB_OctetString *value, int)
{
    // A buffer without room for one byte is an error, but an unreported OAM state is not: it gives
    // an empty string and 0, so the caller sees "nothing" and not a failure.
    if (!value || value->max_len == 0)
        return -1;
    uint32_t p;
    const uint8_t *st = port_state(e, &p);
    if (!st || st[vkr_port_admin_at(p) + VKR_PA_OAM_ADMIN_STATE] == NOT_REPORTED) {
        MIB_Array_clear(value);
        return 0;
    }
    value->cur_len = 1;
    value->data[0] = st[vkr_oam_at(p) + VKR_OAM_SERVICE];
    return 0;
}

// An unreported list is passed on to the common answer for ports without the setting. Otherwise
// *text points straight into the shared record and is not a copy: the next commit or report can
// change it, and it dies with the record. *length is at most 128.
int nkr_get_vid_list(element *e, const char **text, int32_t *length, int get_op)
{
    uint32_t p;
    const uint8_t *st = port_state(e, &p);
    const char *admin = st ? reinterpret_cast<const char *>(st + vkr_port_admin_at(p) + VKR_PA_VF_VID_LIST) : nullptr;
    if (!admin || strncmp(admin, NOT_REPORTED_TEXT, VID_TEXT_FIELD) == 0)
        return port_get_not_supported_VidList(e, text, length, get_op);
    const char *field;
    switch (get_op) {
    case GET_OP_ADMIN:
        field = admin;
        break;
    case GET_OP_OPER:
        field = reinterpret_cast<const char *>(st + vkr_port_oper_at(p) + VKR_PO_VF_VID_LIST);
        break;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    default:
        return CSL_NO_VALUE;
    }
    *text = field;
    *length = static_cast<int32_t>(strnlen(field, VID_TEXT_MAX));
    return 0;
}

// Follows other rules than reported_value(): the marker 1 is itself handed out as a valid answer
// meaning "not supported", for admin and oper alike. As a default, module port 1 is the preferred
// one and the others are not, so two trunks never both start as preferred.
int nkr_get_preferred(element *e, int32_t *value, int get_op)
{
    uint32_t p;
    const uint8_t *st = port_state(e, &p);
    if (!st)
        return CSL_NO_VALUE;
    uint8_t admin = st[vkr_port_admin_at(p) + VKR_PA_PREFERRED];
    switch (get_op) {
    case GET_OP_ADMIN:
        *value = admin;
        return 0;
    case GET_OP_DEFAULT:
        if (admin == NOT_REPORTED)
            return CSL_NO_DEFAULT;
        *value = p == 1 ? PREFERRED_YES : PREFERRED_NO;
        return 0;
    case GET_OP_OPER:
        *value = admin == NOT_REPORTED ? NOT_REPORTED : st[vkr_port_oper_at(p) + VKR_PO_PREFERRED];
        return 0;
    default:
        return CSL_NO_VALUE;
    }
}

// The admin and oper speeds read 0 with a success code when there is no record. The default does
// not need the record, as it follows from the kind of element: 10G on the main element, 1G on twin
// 2.
int nkr_get_speed(element *e, int32_t *value, int get_op)
{
    uint32_t p;
    const uint8_t *st = port_state(e, &p);
    switch (get_op) {
    case GET_OP_ADMIN:
        *value = st ? st[vkr_port_admin_at(p) + VKR_PA_SPEED] : 0;
        return 0;
    case GET_OP_DEFAULT:
        *value = is_xfp(e) ? SPEED_10G : SPEED_1G;
        return 0;
    case GET_OP_OPER:
        *value = st ? st[vkr_port_oper_at(p) + VKR_PO_SPEED] : 0;
        return 0;
    default:
        return CSL_NO_VALUE;
    }
}

// Shown for SFP ports in mode 1; elsewhere the port gives the common "not supported" answer built
// on the value 1. The bit read uses the port's number within twin 2, 1 to 8, since nkrv2_bits has
// already shifted its rows to module ports 3 to 10.
int nkr_get_lin(element *e, int32_t *value, int get_op)
{
    if (is_xfp(e) || parent_mode(e) != MODE_TRUNK_UNITS)
        return port_not_supported_value(value, get_op, NOT_REPORTED, NOT_REPORTED);
    switch (get_op) {
    case GET_OP_ADMIN:
    case GET_OP_OPER: {
        uint32_t lin = 0;
        if (bitGet(e->parent, PORT_LIN, e->id, &lin, get_op) != 0)
            return CSL_NO_VALUE;
        *value = lin ? LIN_ON : TWO_STATE_OFF;
        return 0;
    }
    case GET_OP_DEFAULT:
    case GET_OP_JUMPER:
        return CSL_NO_DEFAULT;
    default:
        return CSL_NO_VALUE;
    }
}

int nkr_get_select_link(element *e, int32_t *value, int get_op)
{
    if (is_xfp(e) && parent_mode(e) == MODE_TRUNK_UNITS)
        return default_port_get_select_link(e, value, get_op);
    *value = 0;
    return CSL_NO_VALUE;
}

// A two-bit loopback field of the main element's ports.
int loopback_field(element *e, uint32_t func, int32_t *value, int get_op)
{
    // There is no admin value to show, as the loopback setters send without storing. The two-bit
    // field returns the stored enumeration whole, 2 for off and 3 for on, so nothing needs
    // rebuilding. nkrv2_bits has no row for either loopback function.
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op != GET_OP_OPER)
        return CSL_NO_VALUE;
    uint32_t v = 0;
    if (bitGet(e->parent, func, e->id, &v, GET_OP_OPER) != 0)
        return CSL_NO_VALUE;
    *value = static_cast<int32_t>(v);
    return 0;
}

int nkr_get_loopback(element *e, int32_t *value, int get_op)
{
    return loopback_field(e, PORT_LOOPBACK, value, get_op);
}

int nkr_get_remote_loopback(element *e, int32_t *value, int get_op)
{
    if (parent_mode(e) != MODE_TRUNK_UNITS) {
        *value = 0;
        return CSL_NO_VALUE;
    }
    return loopback_field(e, REMOTE_LPBK_BIT, value, get_op);
}

int nkr_get_supports_efm(element *e, int32_t *value)
{
    // The two halves of the module answer for different modes: the trunks when remote copies hang
    // on them, the SFP ports when remote units do. In modes 0 and 3 the answer is "no" throughout.
    bool efm = is_xfp(e) ? parent_mode(e) == MODE_TRUNK_UNITS : units_on_sfp(vkr_full_state(e->parent));
    *value = efm ? EFM_YES : EFM_NO;
    return 0;
}

int nkr_get_proto(element *e, int32_t *value, int get_op)
{
    switch (get_op) {
    case GET_OP_ADMIN:
        return NOT_IN_CSL;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    default:
        break;
    }
    // SFP ports have one protocol and need no jumper. For a trunk the DIP switch decides between
    // LAN and WAN: bit 4 of the second DIP byte for trunk 1 and bit 6 for trunk 2, as
    // nkr_make_main_bits() lays them out.
    if (!is_xfp(e)) {
        *value = PROTO_SFP;
        return 0;
    }
    uint32_t wan = 0;
    if (bitGet(e->parent, PORT_PROTOCOL, e->id, &wan, GET_OP_JUMPER) != 0)
        return CSL_NO_VALUE;
    *value = wan ? PROTO_WAN : PROTO_LAN;
    return 0;
}

// Outside mode 2 ports 1 and 2 of an element lead to one remote unit.
rm_loc_source nkr_rm_source(const element *port, rm_loc_word)
{
    int32_t p = loc_port(&port->loc);
    return (p == 1 || p == 2) && !units_on_sfp(vkr_full_state(port->parent)) ? RM_LOC_PARTNER : RM_LOC_OWN;
}

int nkr_get_rm_chassis(element *e, int32_t *v, int op) { return rm_remote_location(e, RM_LOC_CHASSIS, v, op, nkr_rm_source); }
int nkr_get_rm_slot(element *e, int32_t *v, int op) { return rm_remote_location(e, RM_LOC_SLOT, v, op, nkr_rm_source); }
int nkr_get_rm_port(element *e, int32_t *v, int op) { return rm_remote_location(e, RM_LOC_PORT, v, op, nkr_rm_source); }

// Each setter differs from the next by its object id alone, so the rules of a setting are found in
// port_row() and not here. The assertion keeps a slot element out, which would otherwise be looked
// up among the slot rows.
#define NKR_PORT_SETTER(name, id)                                                                   \
    int name(element *e, int32_t value, int set_op)                                                 \
    {                                                                                               \
        SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");                        \
        return set_int(e, value, set_op, id);                                                       \
    }

NKR_PORT_SETTER(nkr_set_loopback, NKR_OID_PORT_LOOPBACK)
NKR_PORT_SETTER(nkr_set_remote_loopback, NKR_OID_PORT_REMOTE_LOOPBACK)
NKR_PORT_SETTER(nkr_set_enable, NKR_OID_PORT_ENABLE)
NKR_PORT_SETTER(nkr_set_autoneg, NKR_OID_PORT_AUTONEG)
NKR_PORT_SETTER(nkr_set_lin, NKR_OID_PORT_LIN)
NKR_PORT_SETTER(nkr_set_flow_control, NKR_OID_PORT_FLOW_CONTROL)
NKR_PORT_SETTER(nkr_set_select_link, NKR_OID_PORT_SELECT_LINK)
NKR_PORT_SETTER(nkr_set_preferred, NKR_OID_PORT_PREFERRED)
NKR_PORT_SETTER(nkr_set_vid, NKR_OID_VLAN_FWD_VID)
NKR_PORT_SETTER(nkr_set_priority, NKR_OID_VLAN_FWD_PRIORITY)
NKR_PORT_SETTER(nkr_set_egress_action, NKR_OID_VLAN_FWD_EGRESS_ACTION)
NKR_PORT_SETTER(nkr_set_ingress_action, NKR_OID_VLAN_FWD_INGRESS_ACTION)
NKR_PORT_SETTER(nkr_set_oam_admin_state, NKR_OID_PORT_OAM_ADMIN_STATE)
NKR_PORT_SETTER(nkr_set_sgmii_phy, NKR_OID_PORT_SGMII_PHY)

#undef NKR_PORT_SETTER

int nkr_set_vid_list(element *e, const char *text, int32_t length, int set_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    return nkr_set_object(e, 0, text, length, set_op, NKR_OID_VLAN_FWD_VID_LIST);
}

int nkr_port_set_pluggables_data(element *port, int page, int offset, const uint8_t *data, int length)
{
    // set_int() goes along as the way to send a value, so writes to the pluggable's tunable
    // settings take the same path and the same checks as the other port settings.
    return vkr_write_pluggables(port, page, offset, data, length, PLUGGABLES_FN, set_int);
}

// The port's management channel is up (channel n is module port n's).
bool channel_present(element *port)
{
    uint32_t p = module_port(port);
    const uint8_t *st = vkr_full_state(port->parent);
    // The channel states lie in a row from module port 1 on, so port 1 is at offset 0. Anything
    // but the value 3 counts as down, as do a missing record and a port number of 0.
    return p && st && st[VKR_SO_CHNL_STATE + p - 1] == CHANNEL_UP;
}

// The unit behind a port is there while the module reports the port's
// management channel up.
int nkr_far_end(element *unit)
{
    element *carrier = unit ? unit->remote_parent : nullptr;
    element *sl = carrier && carrier->type == ELEMENT_PORT ? carrier->parent : nullptr;
    if (!sl || is_remote(sl) || module_of(unit) != sl || !vkr_full_state(sl))
        return -1;
    return channel_present(carrier) ? 1 : 0;
}

void link_peers(element *a, element *b)
{
    a->remote_link = b;
    b->remote_link = a;
}

void mark_remote(element *port, int32_t offset)
{
    port->flags |= ELEM_REMOTE_PEER;
    port->remote_chassis_offset = offset;
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): detected remote slot: offset = %d\n", "vx520_nkr_port_detect",
           ll_name(port), static_cast<int>(offset));
}

// Used as the detect operation of ports and of the main slot alike, so slots are passed on first.
// For ports it decides whether ELEM_REMOTE_PEER stands: the flag that makes a remote unit behind
// the port possible. nkr_remote_slot_detect() asserts that it is set.
void nkr_port_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_SLOT) {
        nkr_remote_slot_detect(e, flags, forced_idc);
        return;
    }
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    element *sl = e->parent;
    uint32_t m = parent_mode(e);
    bool present = channel_present(e);
    bool local = !is_remote(sl);
    if (m == MODE_TRUNK_UNITS && is_xfp(e)) {
        // The flag is taken away only when vkrCheckAccess() returns 0. A channel that looks down
        // while that check fails says nothing about the far end, so a unit once found is kept in
        // that case.
        if (local && !present) {
            // No far unit to show behind this trunk.
            if (vkrCheckAccess(sl) == 0)
                e->flags &= ~ELEM_REMOTE_PEER;
            return;
        }
        // Both trunks lead to the same far module, so it may hang on just one of them. When the
        // other trunk already carries it, this port goes through the common detection and marks
        // nothing; otherwise the unit would show up twice.
        element *sibling = findChild(sl, e->id == 1 ? 2 : 1, ELEMENT_PORT, 0);
        if (sibling && (sibling->flags & ELEM_REMOTE_PEER)) {
            default_port_detect(e, flags, forced_idc);
            return;
        }
        // Marking is left to trunk 1. On the local module it announces the remote copy; on the
        // remote copy itself it ties this port to the local port the copy hangs on, so that either
        // end finds the other.
        if (e->id == 1 && present) {
            if (local && !(e->flags & ELEM_REMOTE_PEER))
                mark_remote(e, 0);
            else if (!local && sl->remote_parent)
                link_peers(e, sl->remote_parent);
        }
    } else if (units_on_sfp(vkr_full_state(sl)) && !is_xfp(e)) {
        // Each SFP port has a unit of its own, told apart by the chassis offset: port 1 gets 1 + 8
        // = 9 and port 8 gets 16. The flag test keeps a port already marked from being marked and
        // logged again in every pass.
        if (local && present && !(e->flags & ELEM_REMOTE_PEER)) {
            mark_remote(e, e->id + static_cast<int32_t>(SFP_UNIT_CHASSIS_OFFSET));
        } else if (local && !present) {
            // The ports belong to twin 2, but access is checked on the module's interface slot,
            // since messages to and from the module go through that element.
            element *iface = vkr_get_slot_interface(sl);
            if (iface && vkrCheckAccess(iface) == 0)
                e->flags &= ~ELEM_REMOTE_PEER;
            return;
        }
    }
    default_port_detect(e, flags, forced_idc);
}

int nkr_port_plugin(element *port)
{
    SB_ASSERT_TEXT(port->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    port->flags |= ELEM_KEEPS_CONFIG;
    return sg_port_plugin(port);
}

// Both loopbacks start off.
int nkr_port_hardware_setup(element *port)
{
    const PortOps *ops = to_port(port)->port_ops;
    if (!ops)
        return 0;
    // The support question comes first, so a port whose loopback the module reports as missing is
    // sent no commit. Failures are not passed on: the setup returns 0 in any case.
    if (set_int(port, TWO_STATE_OFF, SET_OP_SUPPORTED, NKR_OID_PORT_LOOPBACK) == 0)
        ops->setLoopback(port, TWO_STATE_OFF, SET_OP_COMMIT);
    if (set_int(port, TWO_STATE_OFF, SET_OP_SUPPORTED, NKR_OID_PORT_REMOTE_LOOPBACK) == 0)
        ops->setRemoteLoopback(port, TWO_STATE_OFF, SET_OP_COMMIT);
    return 0;
}

// The chassis's loopback time-out in minutes: false when it does not read.
bool loopback_timeout(element *port, int32_t *minutes)
{
    // The address is that of the port's own chassis, with the remote part included, so a port of a
    // remote copy follows the time-out of the chassis it sits in and not that of the local one.
    location chassis_loc;
    loc_init(&chassis_loc, TABLE_CHASSIS);
    chassis_loc.idx[0] = port->loc.idx[0];
    chassis_loc.remote = port->loc.remote;
    loc_s_update(&chassis_loc);
    // Held until the return, so that it covers the whole lookup in the tree.
    ro_tree_write_locked lock;
    return csl_integer_get(&chassis_loc, TAG_CHASSIS_LOOPBACK_TIMEOUT, minutes, GET_OP_ADMIN) == 0;
}

// A remote loopback left on longer than the chassis allows is switched off.
void supervise_remote_loopback(element *port, uint8_t *st, uint32_t p)
{
    uint8_t *o = st + vkr_port_oper_at(p);
    uint32_t now_value = o[VKR_PO_REMOTE_LOOPBACK];
    uint32_t last = get_be32(o + VKR_PO_LAST_REMOTE_LPBK);
    if (now_value != last) {
        // Coming from the marker is the first report after the plug-in and not a change made by
        // anyone, so the value is stored without a trap.
        if (last != NOT_REPORTED) {
            if (now_value == static_cast<uint32_t>(TWO_STATE_OFF))
                port_loopback_off_trap(LOOPBACK_TRAP_SEVERITY, port);
            else
                port_loopback_on_trap(LOOPBACK_TRAP_SEVERITY, port);
        }
        put_be32(o + VKR_PO_LAST_REMOTE_LPBK, now_value);
        return;
    }
    if (now_value == NOT_REPORTED)
        return;
    if (now_value == static_cast<uint32_t>(TWO_STATE_OFF)) {
        put_be32(o + VKR_PO_LPBK_START_MIN, 0);
        return;
    }
    // Adding 60 seconds makes the first minute 1 and not 0, because 0 in the start field stands
    // for "not running". An up time of 0 to 59 seconds gives 1, and 60 seconds gives 2.
    uint32_t minute = static_cast<uint32_t>((GetSysUpTimeInt() + 60) / 60);
    uint32_t start = get_be32(o + VKR_PO_LPBK_START_MIN);
    if (start == 0) {
        put_be32(o + VKR_PO_LPBK_START_MIN, minute);
        return;
    }
    int32_t timeout = 0;
    if (!loopback_timeout(port, &timeout))
        return;
    // A time-out of 0 or less means no limit. The start minute stays as it is, so a limit set
    // later counts from the time the loopback was first seen on and not from the change.
    if (timeout <= 0)
        return;
    // Strictly more than the limit has to pass: with a start at minute 10 and a time-out of 5,
    // minute 15 still leaves the loopback on and minute 16 turns it off. The start is then
    // cleared, so the off command is not repeated on the next poll.
    if (start + static_cast<uint32_t>(timeout) < minute) {
        to_port(port)->port_ops->setRemoteLoopback(port, TWO_STATE_OFF, SET_OP_COMMIT);
        sbmlog(LOG_WARNING, nullptr, "%s: Disabling loopback after %d minute%s.\n", port->loc.text,
               static_cast<int>(timeout), timeout == 1 ? "" : "s");
        put_be32(o + VKR_PO_LPBK_START_MIN, 0);
    }
    // Nobody reads the answer of a setting made by the poller, so text it may have left on the
    // port is dropped here.
    elem_msg_free(port);
}

int nkr_port_poll(element *port)
{
    SB_ASSERT_TEXT(port->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    element *sl = port->parent;
    uint8_t *st = vkr_full_state(sl);
    if (!st)
        return 0;
    // The poll's result is kept in the record and returned for the ports that follow. Those poll
    // for themselves only while the kept result is 0, so a non-zero result from port 1 spares the
    // module further requests.
    if (port->id == 1) {
        put_be32(st + NKR_ST_PORT_POLL, static_cast<uint32_t>(vkr_port_poll(port)));
        // "objstats" traces five polls, then stops by itself.
        uint64_t mask = get_be64(st + VKR_ST_RM_TRACE);
        uint8_t &left = st[NKR_ST_OBJSTATS_COUNTDOWN];
        if (mask & OBJSTATS_MASK) {
            // The counter is loaded in the same pass that finds the bit set and counted down at
            // once. Five passes go 4, 3, 2, 1, 0, and the fifth clears the trace bit. A bit
            // switched off early resets the counter below, so the next trace again gets its five.
            if (left == 0)
                left = OBJSTATS_POLLS;
            if (--left == 0)
                put_be64(st + VKR_ST_RM_TRACE, mask & ~OBJSTATS_MASK);
        } else {
            left = 0;
        }
    } else if (get_be32(st + NKR_ST_PORT_POLL) == 0) {
        vkr_port_poll(port);
    }
    uint32_t p = module_port(port);
    // Remote loopback exists in mode 1 only, as in nkr_get_remote_loopback(), so the clock is not
    // run in other modes. The port's own poll result is returned regardless of what the
    // supervision did.
    if (p && parent_mode(port) == MODE_TRUNK_UNITS)
        supervise_remote_loopback(port, st, p);
    return static_cast<int>(get_be32(st + NKR_ST_PORT_POLL));
}

// ---- bit tables ---------------------------------------------------------------------------------

constexpr uint32_t POPER = BIT_KIND_POPER;
constexpr uint32_t PADMIN = BIT_KIND_PADMIN;
constexpr uint32_t PJUMPER = BIT_KIND_PJUMPER;

constexpr auto nkr_dip_bits = vkr_make_dip_bits();

// Port values are bytes holding the two-state enumerations (2 off, 3 on):
// their bit 0 is the state; the loopback fields keep the whole value.
constexpr size_t NKR_MAIN_BITS = 2 + 2 + 11 * 2 + 1 + 1;

constexpr std::array<BitEntry, NKR_MAIN_BITS> nkr_make_main_bits()
{
    // The table is built at compile time, and the size constant must match the rows written: 2
    // slot rows, 2 protocol rows, 11 for each of the 2 trunks, the link and the end make 28. One
    // row too many runs past the array and stops the compilation.
    std::array<BitEntry, NKR_MAIN_BITS> t{};
    size_t k = 0;
    t[k++] = vkr_row(SLOT_MODE, VKR_SO_DIP, 0, 0, PJUMPER | bit_width(2));
    t[k++] = vkr_row(HW_CONFIGURED, VKR_SO_NM_CONFIGURED, 0, 0, POPER);
    t[k++] = vkr_row(PORT_PROTOCOL, VKR_SO_DIP + 1, 4, 1, PJUMPER);
    t[k++] = vkr_row(PORT_PROTOCOL, VKR_SO_DIP + 1, 6, 2, PJUMPER);
    for (uint32_t p = 1; p <= 2; p++) {
        int32_t i = static_cast<int32_t>(p);
        uint32_t a = vkr_port_admin_at(p), o = vkr_port_oper_at(p);
        t[k++] = vkr_row(PORT_ENABLE, a + VKR_PA_ENABLE, 0, i, PADMIN);
        t[k++] = vkr_row(PORT_ENABLE, o + VKR_PO_ENABLE, 0, i, POPER);
        t[k++] = vkr_row(PORT_FLOW_CONTROL, a + VKR_PA_FLOW_CONTROL, 0, i, PADMIN);
        t[k++] = vkr_row(PORT_FLOW_CONTROL, o + VKR_PO_FLOW_CONTROL, 0, i, POPER);
        t[k++] = vkr_row(PORT_RX_ACT, o + VKR_PO_RX_ACTIVITY, 0, i, POPER);
        t[k++] = vkr_row(PORT_TX_ACT, o + VKR_PO_TX_ACTIVITY, 0, i, POPER);
        t[k++] = vkr_row(PORT_LINKED, o + VKR_PO_LINKED, 0, i, POPER);
        t[k++] = vkr_row(PORT_PO_PRESENT, o + VKR_PO_PLUGGABLE_PRESENT, 0, i, POPER);
        t[k++] = vkr_row(PORT_ACTIVE_CHANNEL_A, o + VKR_PO_SELECT_LINK, 0, i, POPER);
        t[k++] = vkr_row(PORT_LOOPBACK, o + VKR_PO_LOOPBACK, 0, i, POPER | bit_width(2));
        t[k++] = vkr_row(REMOTE_LPBK_BIT, o + VKR_PO_REMOTE_LOOPBACK, 0, i, POPER | bit_width(2));
    }
    // The DIP switch rows are the same for the three elements, so each table ends by leading on to
    // the shared one. The FUNC_END row stands behind that and must stay last.
    t[k++] = vkr_follow(nkr_dip_bits.data());
    t[k++] = vkr_row(FUNC_END, 0, 0, 0, 0);
    return t;
}

constexpr auto nkr_main_bits = nkr_make_main_bits();
static_assert(nkr_main_bits.back().func == FUNC_END);

// Twin 1 has LEDs but no ports, so its table holds the slot rows and the way to the DIP switches.
// The mode row is needed here too, because nkr_set_object() reads SLOT_MODE from the element asked
// and fails without it.
const BitEntry nkrv1_bits[] = {
    vkr_row(SLOT_MODE, VKR_SO_DIP, 0, 0, PJUMPER | bit_width(2)),
    vkr_row(HW_CONFIGURED, VKR_SO_NM_CONFIGURED, 0, 0, POPER),
    vkr_follow(nkr_dip_bits.data()),
    vkr_row(FUNC_END, 0, 0, 0, 0),
};

// Twin 2's ports 1-8 are module ports 3-10.
constexpr size_t NKRV2_BITS = 2 + 12 * 8 + 1 + 1;

constexpr std::array<BitEntry, NKRV2_BITS> nkr_make_sfp_bits()
{
    // Twelve rows for each of eight ports plus four make 100. The element port number i goes into
    // the row while the offsets use n + 2: twin 2's port 1 reads the fields of module port 3 and
    // its port 8 those of module port 10.
    std::array<BitEntry, NKRV2_BITS> t{};
    size_t k = 0;
    t[k++] = vkr_row(SLOT_MODE, VKR_SO_DIP, 0, 0, PJUMPER | bit_width(2));
    t[k++] = vkr_row(HW_CONFIGURED, VKR_SO_NM_CONFIGURED, 0, 0, POPER);
    for (uint32_t n = 1; n <= 8; n++) {
        int32_t i = static_cast<int32_t>(n);
        uint32_t a = vkr_port_admin_at(n + SFP_PORT_SHIFT), o = vkr_port_oper_at(n + SFP_PORT_SHIFT);
        t[k++] = vkr_row(PORT_ENABLE, a + VKR_PA_ENABLE, 0, i, PADMIN);
        t[k++] = vkr_row(PORT_ENABLE, o + VKR_PO_ENABLE, 0, i, POPER);
        t[k++] = vkr_row(PORT_LIN, a + VKR_PA_LIN, 0, i, PADMIN);
        t[k++] = vkr_row(PORT_LIN, o + VKR_PO_LIN, 0, i, POPER);
        t[k++] = vkr_row(PORT_FLOW_CONTROL, a + VKR_PA_FLOW_CONTROL, 0, i, PADMIN);
        t[k++] = vkr_row(PORT_FLOW_CONTROL, o + VKR_PO_FLOW_CONTROL, 0, i, POPER);
        t[k++] = vkr_row(PORT_ANEG, a + VKR_PA_AUTONEG, 0, i, PADMIN);
        t[k++] = vkr_row(PORT_ANEG, o + VKR_PO_AUTONEG, 0, i, POPER);
        t[k++] = vkr_row(PORT_RX_ACT, o + VKR_PO_RX_ACTIVITY, 0, i, POPER);
        t[k++] = vkr_row(PORT_TX_ACT, o + VKR_PO_TX_ACTIVITY, 0, i, POPER);
        t[k++] = vkr_row(PORT_LINKED, o + VKR_PO_LINKED, 0, i, POPER);
        t[k++] = vkr_row(PORT_PO_PRESENT, o + VKR_PO_PLUGGABLE_PRESENT, 0, i, POPER);
    }
    t[k++] = vkr_follow(nkr_dip_bits.data());
    t[k++] = vkr_row(FUNC_END, 0, 0, 0, 0);
    return t;
}

constexpr auto nkrv2_bits = nkr_make_sfp_bits();
static_assert(nkrv2_bits.back().func == FUNC_END);

const dip_row nkr_dip_rows[] = {
    {SW1_F01, 0, "Off", "On", "function1", "SW1_1: Mode 1"},
    {SW1_F02, 0, "Off", "On", "", "SW1_2: Mode 2"},
    {SW1_F03, 0, "Off", "On", "", "SW1_3: Mode 3"},
    {SW1_F04, 0, "Discard", "Transparent", "", "SW1_4: OAMPDU handling (Multi-CO only)"},
    {SW1_F05, 0, "Enable", "Disable", "", "SW1_5: OAM remote mgmt (Multi-CO only)"},
    {SW1_F06, 0, "Off", "On", "", "SW1_6: Reserved"},
    {SW1_F07, 0, "Off", "On", "", "SW1_7: Reserved"},
    {SW1_F08, 0, "Off", "On", "function8", "SW1_8: Reserved"},
    {SW2_F01, 0, "Off", "On", "function1", "SW2_1: Reserved"},
    {SW2_F02, 0, "Off", "On", "", "SW2_2: Reserved"},
    {SW2_F03, 0, "Off", "On", "", "SW2_3: Reserved"},
    {SW2_F04, 0, "Off", "On", "", "SW2_4: Reserved"},
    {SW2_F05, 0, "LAN", "WAN", "", "SW2_5: LAN/WAN Phy Trunk 1"},
    {SW2_F06, 0, "Off", "On", "", "SW2_6: Reserved"},
    {SW2_F07, 0, "LAN", "WAN", "", "SW2_7: LAN/WAN Phy Trunk 2"},
    {SW2_F08, 0, "Off", "On", "function8", "SW2_8: Reserved"},
};
constexpr int32_t NKR_DIP_ROWS = static_cast<int32_t>(std::size(nkr_dip_rows));
// One row per switch of the two eight-way blocks. The three drivers hand out this same table with
// this count, so a row added or lost shows here at compile time.
static_assert(NKR_DIP_ROWS == 16);

// ---- operation tables -------------------------------------------------------------------------------

const ElementOps nkr_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    sg_port_elem_ops_fill(&ops);
    ops.detect = nkr_port_detect;
    ops.plugin = nkr_port_plugin;
    ops.plugout = vx520_vkr_port_plugout;
    ops.poll = nkr_port_poll;
    ops.hardware_setup = nkr_port_hardware_setup;
    ops.csl_adjust = nkr_Port_csl_adjust;
    return ops;
}();

// One table for trunks and SFP ports alike. What a port lacks is decided in the getters and in the
// setting rows, by module port, mode and marker, and not by leaving out an entry here.
const PortOps nkr_port_ops = [] {
    PortOps ops = default_gport_ops;
    ops.getLink = vkr_port_get_link;
    ops.getRxActivity = vkr_port_get_rx_activity;
    ops.getTxActivity = vkr_port_get_tx_activity;
    ops.getRevision = vkr_port_get_revision;
    ops.getOperational = vkr_port_get_operational;
    ops.getPluggablesData = vkr_port_get_pluggables_data;
    ops.setPluggablesData = nkr_port_set_pluggables_data;
    ops.setRefresh = vkr_port_set_refresh;
    ops.getStats = vkr_port_get_stats;
    ops.getRMChassis = nkr_get_rm_chassis;
    ops.getRMSlot = nkr_get_rm_slot;
    ops.getRMPort = nkr_get_rm_port;
    ops.getLoopback = nkr_get_loopback;
    ops.setLoopback = nkr_set_loopback;
    ops.getRemoteLoopback = nkr_get_remote_loopback;
    ops.setRemoteLoopback = nkr_set_remote_loopback;
    ops.setEnable = nkr_set_enable;
    ops.getSpeed = nkr_get_speed;
    ops.setAutoNegotiation = nkr_set_autoneg;
    ops.getLIN = nkr_get_lin;
    ops.setLIN = nkr_set_lin;
    ops.setFlowControl = nkr_set_flow_control;
    ops.getSelectLink = nkr_get_select_link;
    ops.setSelectLink = nkr_set_select_link;
    ops.getPreferred = nkr_get_preferred;
    ops.setPreferred = nkr_set_preferred;
    ops.getVidList = nkr_get_vid_list;
    ops.setVidList = nkr_set_vid_list;
    ops.getVid = nkr_get_vid;
    ops.setVid = nkr_set_vid;
    ops.getPriority = nkr_get_priority;
    ops.setPriority = nkr_set_priority;
    ops.getEgressTagAction = nkr_get_egress_action;
    ops.setEgressTagAction = nkr_set_egress_action;
    ops.getIngressTagAction = nkr_get_ingress_action;
    ops.setIngressTagAction = nkr_set_ingress_action;
    ops.getHasSgmiiPhy = nkr_get_sgmii_phy;
    ops.setHasSgmiiPhy = nkr_set_sgmii_phy;
    ops.getOamAdminState = nkr_get_oam_admin_state;
    ops.setOamAdminState = nkr_set_oam_admin_state;
    ops.getOamOperState = nkr_get_oam_oper_state;
    ops.getSupportsEfm = nkr_get_supports_efm;
    ops.getProto = nkr_get_proto;
    return ops;
}();

const port_driver nkr_port_driver = {.elem_ops = &nkr_port_elem_ops, .port_ops = &nkr_port_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};

const port_override nkr_overrides[] = {
    {.port = 1, .variant = 0, .code_source = 0, .code = PORT_CODE_XFP, .driver = &nkr_port_driver},
    {.port = 2, .variant = 0, .code_source = 0, .code = PORT_CODE_XFP, .driver = &nkr_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// Eight ports and the end mark make nine. The entry for port n sits at n - 1, and the end mark
// must stay in the last place, where the walk over the list stops.
constexpr std::array<port_override, 9> nkr_make_sfp_overrides()
{
    std::array<port_override, 9> t{};
    for (int32_t n = 1; n <= 8; n++)
        t[static_cast<size_t>(n - 1)] = {.port = n, .variant = 0, .code_source = 0, .code = PORT_CODE_SFP,
                                         .driver = &nkr_port_driver};
    t[8] = {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr};
    return t;
}

constexpr auto nkrv2_overrides = nkr_make_sfp_overrides();

// The full set belongs to the main element, which stands for the module: the MAC address,
// temperature, redundancy, management vid, trace and address change are wired here and not for the
// twins.
const SlotOps nkr_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = nkr_set_reset;
    ops.getOperationType = vkr_slot_get_operation_type;
    ops.getRedundancy = nkr_get_redundancy;
    ops.getMacAddress = vkr_slot_get_mac_address;
    ops.getTemperature = vkr_slot_get_temperature;
    ops.setCountersState = nkr_set_counters_state;
    ops.getModel = vkr_slot_get_model;
    ops.getHardwareRevision = vkr_slot_get_revision;
    ops.getUpgradable = nkr_get_upgradable;
    ops.getMgmtVid = nkr_get_mgmt_vid;
    ops.setMgmtVid = nkr_set_mgmt_vid;
    ops.setRmTrace = rm_slot_set_rm_trace;
    ops.getRmTrace = rm_slot_get_rm_trace;
    ops.setRefresh = vkr_slot_set_refresh;
    ops.getLedColor = nkr_get_led_color;
    ops.getLedDescription = nkr_get_led_description;
    ops.ipAddressChanged = nkr_ip_change;
    return ops;
}();

const SlotOps nkrv1_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = nkr_set_reset;
    ops.getOperationType = vkr_slot_get_operation_type;
    ops.getModel = vkr_slot_get_model;
    ops.getHardwareRevision = vkr_slot_get_revision;
    ops.setRefresh = vkr_slot_set_refresh;
    ops.getLedColor = nkr_get_led_color;
    ops.getLedDescription = nkr_get_led_description;
    return ops;
}();

// Starts as a copy of twin 1's table, which has to be defined above it, since objects in one
// source file are initialised from top to bottom. It adds the counter reset and takes the LED
// entries back to the defaults, because this twin shows no LEDs.
const SlotOps nkrv2_slot_ops = [] {
    SlotOps ops = nkrv1_slot_ops;
    ops.setCountersState = nkr_set_counters_state;
    ops.getLedColor = default_slot_ops.getLedColor;
    ops.getLedDescription = default_slot_ops.getLedDescription;
    ops.getMaxLed = nkr_get_no_leds;
    return ops;
}();

const ElementOps nkr_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = nkr_port_detect;
    ops.con_open = vx520_vkr_con_open;
    ops.con_close = vkr_slot_con_close;
    ops.plugin = nkr_slot_plugin;
    ops.plugout = nkr_slot_plugout;
    ops.poll = nkr_slot_poll;
    ops.get_manageable = nkr_get_manageable;
    ops.get_mark = vkr_slot_get_mark;
    ops.set_mark = nkr_set_mark;
    ops.clear_mark = nkr_clear_mark;
    ops.getNVAreaBanks = vkr_get_nvarea_banks;
    ops.getNVArea = vkr_get_nvarea;
    ops.setNVArea = vkr_set_nvarea;
    ops.get_nv_area_info = vkr_get_nv_area_info;
    ops.loader_cmd = vkr_loader_cmd;
    ops.metamib_vars = nkr_metamib_vars;
    return ops;
}();

// The twins get no poll, mark or loader operations of their own: those stay with the main element,
// which talks to the module. Their plug-in is the common one for twins and does not greet the
// module again.
const ElementOps nkrv_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = vkrv_detect;
    ops.plugin = vkrv_slot_plugin;
    ops.get_manageable = nkr_get_manageable;
    return ops;
}();

}  // namespace

// ---- entries ------------------------------------------------------------------------------------------

uint32_t nkr_translate_index(element *slot, uint32_t index)
{
    // Applies with units behind the SFP ports and to indices from 400000 on: 401003 / 100000 is 4,
    // so it becomes 1099003, while 399999 gives 3 and passes unchanged. Without a record
    // units_on_sfp() is false and the index is returned as it came.
    if (units_on_sfp(vkr_state(slot)) && index / 100000 > 3)
        return index + 698000;
    return index;
}

// There is no hardware to probe for a remote slot, so it is declared present from what the local
// module knows. The assertions state what must have happened before: nkr_port_detect() has marked
// the carrying port, and that port has a slot.
void nkr_remote_slot_detect(element *e, int flags, int forced_idc)
{
    if (!is_remote(e)) {
        default_slot_detect(e, flags, forced_idc);
        return;
    }
    element *parent = e->remote_parent;
    SB_ASSERT_TEXT(parent, "elem->remote_parent");
    SB_ASSERT_TEXT(parent->flags & ELEM_REMOTE_PEER, "elem->remote_parent->remote_exist");
    element *local = parent->parent;
    SB_ASSERT_TEXT(local, "elem->remote_parent->parent");
    // Detection runs again for a slot that is already there. Leaving early keeps its register
    // memory and identity as they are.
    if (e->flags & ELEM_PRESENT)
        return;
    e->pout = reallocRegs(e->pout, 5, 8);
    e->main_devid = local->main_devid;
    e->xfer_devid = local->xfer_devid;
    e->i2c_channel = local->i2c_channel;
    e->opslo = &asbt_opslo;
    e->flags |= ELEM_PRESENT | ELEM_NOT_DETECTED;
    e->_idc = 255;
    // Behind the SFP ports sit service units with a board id of their own; behind the trunks sits
    // a copy of this module, so it takes the local idc. The device ids, the I2C channel and the
    // revision are the local module's in both cases.
    e->idc = units_on_sfp(vkr_full_state(local)) ? REMOTE_UNIT_BOARD : element_idc(local);
    e->revision = local->revision;
}

const char *nkr_unit_placeholder_ip(uint32_t n)
{
    return n >= 1 && n <= 8 ? unit_placeholder_ips[n - 1] : "";
}

// The one way into the setting table, for all three set operations. It gathers the call, lets a
// slot or port row judge it, and sends what the row has put into the message. 0 is success, -1
// stands for a missing record, mode or memory, and 1 for a message that could not be finished or
// sent; other codes come from the rows.
int nkr_set_object(element *e, int32_t number, const char *text, int32_t length, int set_op, uint32_t id)
{
    SB_ASSERT_TEXT(e && (e->type == ELEMENT_SLOT || e->type == ELEMENT_PORT), "elem");
    set_call c{};
    c.e = e;
    c.slot = slot_of(e);
    c.st = vkr_full_state(c.slot);
    c.number = number;
    c.text = text;
    c.length = length;
    c.set_op = set_op;
    c.to = c.slot;
    // Comes before the record and the mode are looked at, so a remote slot, which
    // nkr_get_manageable() answers with 0, is turned away without any other work.
    if (!is_manageable(c.slot))
        return CSL_REFUSED;
    if (!c.st || !read_mode(c.slot, &c.mode))
        return -1;
    vkr_commit msg;
    if (set_op == SET_OP_COMMIT) {
        // The buffer is taken for COMMIT alone; support and check questions need no memory and
        // cannot fail for lack of it.
        if (!msg.start(NKR_SET_BUFFER)) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): no memory for the settings\n", "nkr_set_object", e->loc.text);
            return -1;
        }
        c.msg = &msg;
    }
    int rc;
    if (e->type == ELEMENT_PORT) {
        c.port = vkr_port_number(e);
        if (c.port == 0)
            return CSL_REFUSED;
        rc = port_row(c, id);
    } else {
        rc = slot_row(c, id);
    }
    // A commit that added nothing is a success without a message, for instance an address change
    // outside mode 3. Nothing is sent after a row has refused, even if it had begun to fill the
    // message.
    if (rc != 0 || set_op != SET_OP_COMMIT || msg.objects == 0)
        return rc;
    uint32_t n = vkr_finish_trans(msg.buf, msg.pos);
    if (n == 0) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): settings do not fit their message\n", "nkr_set_object", e->loc.text);
        return 1;
    }
    // Sent as one message, so the objects of a setting, such as line-in with its loopbacks, travel
    // together. The destination is c.to, which a row may have changed.
    return vkrSendMsg(c.to, msg.buf, n) == 0 ? 0 : 1;
}

void nkr_ip_change(element *e, const uint32_t *address)
{
    if (!e || !address)
        return;
    uint32_t a = *address;
    // Four numbers of up to three digits and three dots make 15 characters, and the terminator
    // fills the 16th. The most significant byte of the word is the first number.
    char dotted[16];
    snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    sbmlog(LOG_DEBUG, nullptr, "%s: ip %s\n", "nkr_ip_change", dotted);
    // Committed without a check, and the result is dropped, as the caller expects none. Whether
    // the module takes the address at all is decided by row_ip_address().
    set_int(e, static_cast<int32_t>(a), SET_OP_COMMIT, NKR_OID_CARD_IP_ADDRESS);
}

// ---- records -----------------------------------------------------------------------------------------

const slot_driver vx520_nkr_driver = {
    .reset = 2, .operation_type = 5, .portmap_variant = 0, .led_count = 6, .port_data_rows = 2, .model_suffix = 0,
    .pout_count = 256, .pin_count = 0, .slot_ops = &nkr_slot_ops, .elem_ops = &nkr_slot_elem_ops,
    .bits = nkr_main_bits.data(), .overrides = nkr_overrides, .descriptions = nullptr, .firmware = nullptr,
    .dip_rows = nkr_dip_rows, .dip_count = NKR_DIP_ROWS, .far_end = nkr_far_end,
};

// Twin 1 is the LED half: 16 LEDs, no port rows and so no overrides. The 16 must agree with
// led_row(), which places them behind the main element's 6.
const slot_driver vx520_nkrv1_driver = {
    .reset = 2, .operation_type = 5, .portmap_variant = 0, .led_count = 16, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 4, .pin_count = 0, .slot_ops = &nkrv1_slot_ops, .elem_ops = &nkrv_slot_elem_ops,
    .bits = nkrv1_bits, .overrides = nullptr, .descriptions = nullptr, .firmware = nullptr,
    .dip_rows = nkr_dip_rows, .dip_count = NKR_DIP_ROWS, .virtual_slot = true,
};

// Twin 2 is the port half: 8 ports, no LEDs and its own bit table. The port count has to agree
// with the eight overrides and with the shift to module ports 3 to 10.
const slot_driver vx520_nkrv2_driver = {
    .reset = 2, .operation_type = 5, .portmap_variant = 0, .led_count = 0, .port_data_rows = 8, .model_suffix = 0,
    .pout_count = 256, .pin_count = 0, .slot_ops = &nkrv2_slot_ops, .elem_ops = &nkrv_slot_elem_ops,
    .bits = nkrv2_bits.data(), .overrides = nkrv2_overrides.data(), .descriptions = nullptr, .firmware = nullptr,
    .dip_rows = nkr_dip_rows, .dip_count = NKR_DIP_ROWS, .virtual_slot = true,
};
