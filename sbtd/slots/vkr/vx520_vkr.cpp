// The 10G service module with traffic generator and analyser.  The module
// is managed only through messages: settings go out as objects of one
// SetCommit, and everything shown is read from the state record that the
// event dispatcher fills (vkr_state.h).  A central-office module (mode 0
// or 2) shows the unit at the far end of its XFP trunks as a remote slot
// at chassis 2 (and 3), driven by this same driver over the local link.
#include "sbtd/slots/vkr/vx520_vkr.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/element.h"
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
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_common.h"
#include "sbtd/slots/vkr/vkr_state.h"
#include "sbtd/traps/traps.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <syslog.h>

namespace {

// Board number of the module itself; led_row compares against it to tell the module from its twin.
constexpr int32_t VKR_BOARD = 595;
// Added to the module's board number to name its twin: 595 gives 100595, the identity that
// vkr_place_span forces on the slot below.
constexpr int32_t VKR_TWIN_STEP = 100000;
constexpr uint32_t VKR_PORTS = 4;
constexpr uint32_t VKR_LED_ROWS = 10;
// Reload value of the GetOper countdown in vx520_vkr_slot_poll. The poll that finds 0 sends the
// request and reloads 25, and the next 25 polls count down to 0 again, so a request goes out on
// each 26th poll.
constexpr uint8_t VKR_POLL_COUNTDOWN = 25;
// Bytes reserved for one SetCommit. The largest is the start of the generator: twelve objects,
// with the 64-byte header string among them. A new object in add_generator has to fit here as
// well, or vkr_finish_trans answers 0 and nothing is sent.
constexpr uint32_t VKR_SET_BUFFER = 2240;
constexpr uint32_t VKR_TAG_RM_TRACE = 787;

constexpr uint32_t PORT_CODE_XFP = 197, PORT_CODE_SFP = 125;
constexpr uint8_t CHANNEL_UP = 3;
// The loss-gain action is a 32-bit word but is marked with this 1 as well, not with the all-ones
// word; seed_state, lga_action and the loss-gain rows depend on that.
constexpr uint8_t NOT_REPORTED = 1;              // a byte setting the module did not report
constexpr uint32_t NOT_REPORTED_WORD = 0xFFFFFFFF;  // the same of a 32-bit one
// The two families of actions overlap: 3 stops the generator but starts a measurement, so the
// constants of one must not be used for the other.
constexpr int32_t TG_START = 2, TG_STOP = 3;
constexpr int32_t MEASURE_START = 3, MEASURE_STOP = 4;
// Enabling LIN takes two objects, a loopback action with the value 2 and then LIN itself with 3;
// see row_port_lin.
constexpr int32_t LIN_ENABLE = 3, LPBK_ACTION_LIN = 2;
constexpr int32_t RESET_COLD = 5, RESET_WARM = 7;
constexpr int32_t COUNTERS_CLEAR = 3;
// Upper bound accepted by row_rate_limit, and also the default that vkr_get_threshold reports.
constexpr uint32_t RATE_LIMIT_MAX = 10000;
constexpr int32_t SPEED_10G = 5;
constexpr int32_t PROTO_WAN = 38, PROTO_LAN = 39;
constexpr int32_t REDUNDANCY_ENABLED = 3, REDUNDANCY_NOT_SUPPORTED = 1;
constexpr int32_t UPGRADABLE_NO = 1, UPGRADABLE_YES = 2;
constexpr int32_t EFM_NO = 1, EFM_YES = 2;
constexpr int32_t PREFERRED_NO = 2, PREFERRED_YES = 3;
constexpr int LAST_GASP_SEVERITY = 3;
constexpr int CPE_TRAP_SEVERITY = 4;
constexpr uint32_t LED_COLOUR_FOLD = 7, LED_COLOUR_SHIFT = 6;
constexpr uint32_t LED_SEED_COLOUR = 4;
constexpr uint8_t USER_OAM_SEED = 2;

// Sizes of the generator's byte strings.
constexpr uint32_t MAC_BYTES = 6, TAG_BYTES = 4, PATTERN_BYTES = 4, HEADER_BYTES = 48;
// Layout of the object: 6 bytes DA, 6 bytes SA, 4 bytes tag and 48 bytes of headers, so the parts
// start at 0, 6, 12 and 16 and the total is 64.
constexpr uint32_t HEADERS_OBJECT = MAC_BYTES * 2 + TAG_BYTES + HEADER_BYTES;  // 64

constexpr const char *TEXT_RESET_WARM = "Reset warm not supported.\n";
constexpr const char *TEXT_RESET_LOADING = "Reset not allowed while loader in transferring state.\n";
constexpr const char *TEXT_TG_RUNNING = "traffic-gen-10 config not allowed if action = start.\n";
constexpr const char *TEXT_MAC_LENGTH = "Not a valid MAC address length.\n";
constexpr const char *TEXT_TAG_LENGTH = "Not a valid tag length.\n";
constexpr const char *TEXT_HEADER_LENGTH = "Not a valid header length.\n";
constexpr const char *TEXT_PATTERN_LENGTH = "Not a valid pattern length.\n";
constexpr const char *PLUGGABLES_FN = "vx520_vkr_port_set_pluggables_data";

// The port-poll result, per slot (the live element's record beyond the
// state record's own fields).
constexpr uint32_t VX_ST_PORT_POLL = VKR_ST_END;
// vx520_vkr_port_poll writes four bytes at this offset into a record allocated with VKR_STATE_SIZE
// bytes, so growing the record's own fields must not push the word past the end.
static_assert(VX_ST_PORT_POLL + 4 <= VKR_STATE_SIZE);

// Indexed by SLOT_MODE, a three-bit value. Whoever indexes it has to keep the mode below 8, as
// check_modes and vx520_vkr_mode_text do.
constexpr const char *mode_texts[8] = {"CO single CPE", "Solo",       "CO dual CPE", "undefined",
                                       "single CPE",    "Repeater",   "Dual CPE",    "undefined"};

// The far unit, the user OAM settings and the loader's turn in the slot poll depend on the module
// being in one of these two modes.
bool is_co(uint32_t m) { return m == VKR_MODE_CO_SINGLE || m == VKR_MODE_CO_DUAL; }
bool is_cpe(uint32_t m) { return m == VKR_MODE_CPE_SINGLE || m == VKR_MODE_CPE_DUAL; }
bool is_undefined(uint32_t m) { return m == 3 || m == 7; }

// The state record belongs to the slot, so a port is first mapped to its parent before anything is
// looked up.
element *slot_of(element *e) { return e->type == ELEMENT_PORT ? e->parent : e; }
bool is_remote(const element *slot) { return slot->loc.remote > 0; }

// SLOT_MODE of a slot: false when it does not read.
bool read_mode(element *slot, uint32_t *mode)
{
    *mode = 0;
    // On failure the mode is left at 0, which is itself a valid mode (CO single CPE); the return
    // value is what tells the two apart. A null slot fails without a lookup.
    return slot && bitGet(slot, SLOT_MODE, 0, mode, GET_OP_JUMPER) == 0;
}

uint8_t channel_state(const uint8_t *st, uint32_t channel)
{
    // Channels count from 1 while their bytes count from 0, so channel 2 is the second byte;
    // channel 0 must not be passed. Without a record the answer is 0, which is not CHANNEL_UP.
    return st ? st[VKR_SO_CHNL_STATE + channel - 1] : 0;
}

// The unit behind a CO's port is there while the module reports the port's
// management channel up (one channel serves both ports in single mode).
int vkr_far_end(element *unit)
{
    // Answers 1 for up, 0 for down and -1 when it cannot tell: no unit, a carrier that is not a
    // port, a carrier on a slot that is itself remote, no record, another module than the
    // carrier's slot, or a mode that does not read.
    element *carrier = unit ? unit->remote_parent : nullptr;
    element *sl = carrier && carrier->type == ELEMENT_PORT ? carrier->parent : nullptr;
    uint32_t m = 0;
    const uint8_t *st = sl && !is_remote(sl) ? vkr_full_state(sl) : nullptr;
    if (!st || module_of(unit) != sl || !read_mode(sl, &m))
        return -1;
    // In dual mode the id of the carrying port is the channel number, so port 2 asks channel 2; in
    // the other modes channel 1 is asked. A port id above 2 matches no channel and counts as down.
    uint32_t ch = m == VKR_MODE_CO_DUAL ? static_cast<uint32_t>(carrier->id) : 1;
    return ch >= 1 && ch <= 2 && channel_state(st, ch) == CHANNEL_UP ? 1 : 0;
}

void refusal_text(element *e, const char *text)
{
    // The text explains a refusal to whoever asked for the setting. Within the poller nothing is
    // written, so the element's message is left as it was.
    if (text && !in_poller())
        sbprintf(&e->msg, "%s", text);
}

// ---- the setting table ------------------------------------------------------------------------

// What one call of the setting table works on.
struct set_call {
    // Filled by vkr_set_object and handed to exactly one row function. The rows may change the
    // record through st, add objects to msg and redirect the message through to; sending is left
    // to vkr_set_object.
    element *e;         // the element asked
    element *slot;      // its slot
    uint8_t *st;        // the slot's record
    uint32_t port;      // 1-4 for a port element, else 0
    uint32_t mode;
    int32_t number;
    const MIB_OctetString *bytes;
    int set_op;
    // Null for the operations besides COMMIT, so a row may touch it in its COMMIT branch and
    // nowhere else.
    vkr_commit *msg;    // COMMIT only
    // Starts as the slot asked; row_card_reset replaces it with the slot interface.
    element *to;        // where the message goes
};

// The admin block holds what was set, the oper block what the module reports. Both need a port of
// 1-4, so the rows of the slot objects, where port is 0, must not call these.
uint8_t *admin_block(const set_call &c) { return c.st + vkr_port_admin_at(c.port); }
uint8_t *oper_block(const set_call &c) { return c.st + vkr_port_oper_at(c.port); }
// Index of a port's objects in a message: the slot's index plus the port number. Objects of the
// whole card use the slot's index alone.
uint32_t port_index(const set_call &c) { return vkr_slot_index(c.slot) + c.port; }
uint8_t low_byte(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

// Looks at the reported action, not at the one last set, so after a stop the configuration stays
// locked until the module reports 3. Anything else counts as running, including the seeded 1 of a
// port that has reported nothing yet.
bool generator_running(const set_call &c) { return oper_block(c)[VKR_PO_TG_ACTION] != TG_STOP; }

// Attribute numbers are turned into offsets by the shared field tables; in this file 0x01 is the
// action, 0x03 the PM size and 0x04 the PM duration.
uint8_t *pm_field(uint8_t *block, uint32_t attr) { return block + VKR_PA_SLA_PM + vkr_sla_pm_field(attr).at; }
// The same for the loss-gain block, where 0x01 is the action and 0x02 the interval.
uint8_t *lg_field(uint8_t *block, uint32_t attr) { return block + VKR_PA_SLA_LG + vkr_sla_lg_field(attr).at; }

// The actions of the measurement functions (PM a byte, loss-gain a word).
uint32_t pm_action(const set_call &c) { return *pm_field(admin_block(c), 0x01); }
// Read as a whole 32-bit word: the seed 1 lies in the last of its four bytes, so a read of the
// first byte would miss it.
uint32_t lga_action(const set_call &c) { return get_be32(lg_field(admin_block(c), 0x01)); }

// The byte string of an octet setting: how many bytes, and where.
uint32_t bytes_length(const set_call &c) { return c.bytes ? c.bytes->cur_len : 0; }

// Stores a byte string in a field of `size` bytes, cut or zero-filled.
void store_bytes(uint8_t *field, uint32_t size, const set_call &c)
{
    // Cleared first, so a string shorter than the field leaves zeros behind it rather than the
    // tail of the previous value; a null string leaves the field all zero. The length is cut to
    // the field because a COMMIT may come without the CHECK that compares lengths.
    memset(field, 0, size);
    if (c.bytes)
        memcpy(field, c.bytes->data, std::min(size, c.bytes->cur_len));
}

// The generator's whole configuration from the admin block, then its action.
void add_generator(const set_call &c)
{
    // The rows for the generator's strings and numbers store their values in the admin block and
    // send nothing, so this is where the module receives them. The caller adds the action
    // afterwards, which puts it behind the configuration it starts.
    uint8_t *a = admin_block(c);
    uint32_t pi = port_index(c);
    // The four strings are kept apart in the record but travel as one object, so they are joined
    // here in the order DA, SA, tag, headers.
    uint8_t headers[HEADERS_OBJECT];
    memcpy(headers, a + VKR_PA_TG_DA, MAC_BYTES);
    memcpy(headers + MAC_BYTES, a + VKR_PA_TG_SA, MAC_BYTES);
    memcpy(headers + 2 * MAC_BYTES, a + VKR_PA_TG_TAG, TAG_BYTES);
    memcpy(headers + 2 * MAC_BYTES + TAG_BYTES, a + VKR_PA_TG_HEADERS, HEADER_BYTES);
    c.msg->add_bytes(VKR_OID_TG_HEADERS, pi, headers, HEADERS_OBJECT);
    c.msg->add(VKR_OID_TG_DA_TYPE, pi, a[VKR_PA_TG_DA_TYPE]);
    c.msg->add(VKR_OID_TG_SA_TYPE, pi, a[VKR_PA_TG_SA_TYPE]);
    c.msg->add(VKR_OID_TG_TAG_TYPE, pi, a[VKR_PA_TG_TAG_TYPE]);
    c.msg->add_bytes(VKR_OID_TG_PATTERN, pi, a + VKR_PA_TG_PATTERN, PATTERN_BYTES);
    c.msg->add(VKR_OID_TG_PATTERN_TYPE, pi, a[VKR_PA_TG_PATTERN_TYPE]);
    // The frame size is a 16-bit field, while the frame count and the gap are 32-bit; reading with
    // another width would take in neighbouring bytes. The widths have to agree with tg_value_rows,
    // which writes these fields.
    c.msg->add(VKR_OID_TG_FRAME_SIZE, pi, get_be16(a + VKR_PA_TG_FRAME_SIZE));
    c.msg->add(VKR_OID_TG_FRAME_SIZE_TYPE, pi, a[VKR_PA_TG_FRAME_SIZE_TYPE]);
    c.msg->add(VKR_OID_TG_FRAME_COUNT, pi, get_be32(a + VKR_PA_TG_FRAME_COUNT));
    c.msg->add(VKR_OID_TG_FRAME_COUNT_TYPE, pi, a[VKR_PA_TG_FRAME_COUNT_TYPE]);
    c.msg->add(VKR_OID_TG_IPG, pi, get_be32(a + VKR_PA_TG_IPG));
}

// Rows of the slot objects.  Each answers for its set operation: the
// SUPPORTED column (also for the other operations besides CHECK and
// COMMIT), the CHECK column, or the COMMIT column.

int row_card_reset(set_call &c)
{
    // This may be null: SUPPORTED then refuses the reset and COMMIT answers -1.
    element *iface = vkr_get_slot_interface(c.slot);
    switch (c.set_op) {
    case SET_OP_CHECK:
        // A warm reset gets its explanation here, at CHECK; SUPPORTED refuses it as well, because
        // it accepts the cold reset alone, but leaves no text.
        if (c.number == RESET_WARM) {
            refusal_text(c.e, TEXT_RESET_WARM);
            return CSL_REFUSED_NOW;
        }
        // A reset in the middle of a firmware transfer would break the transfer off, so it is
        // refused for as long as the loader's session is loading.
        if (iface && iface->loader && iface->loader->state == LOADER_SESSION_LOADING) {
            refusal_text(c.e, TEXT_RESET_LOADING);
            return CSL_REFUSED_NOW;
        }
        return 0;
    case SET_OP_COMMIT: {
        if (c.number != RESET_COLD || !iface)
            return -1;
        // The remote unit first (the same slot in chassis 2), then the module.
        uint32_t remote = 2 * 100000 + static_cast<uint32_t>(loc_slot(&c.slot->loc)) * 1000;
        // The index is built by hand as chassis times 100000 plus slot times 1000: for slot 5 it
        // is 200000 + 5000 = 205000. The far unit is reached over the module's link, which the
        // module's own reset would interrupt, hence the order of the two objects.
        c.msg->add(VKR_OID_CARD_RESET, remote, RESET_COLD);
        c.msg->add(VKR_OID_CARD_RESET, vkr_slot_index(iface), RESET_COLD);
        // Both objects travel in one message, addressed to the slot interface rather than to the
        // slot that was asked.
        c.to = iface;
        return 0;
    }
    default:
        // A slot shown in chassis 2 or 3 cannot be reset by itself; a reset asked for in chassis 1
        // takes the far unit along.
        if (!iface || loc_chassis(&iface->loc) > 1 || c.number != RESET_COLD)
            return CSL_REFUSED;
        return 0;
    }
}

int row_nm_configured(set_call &c)
{
    if (c.set_op == SET_OP_COMMIT) {
        // The record is updated together with the message because the port plug-in reads this byte
        // to decide whether the measurements are stopped first.
        c.st[VKR_SO_NM_CONFIGURED] = low_byte(c.number);
        c.msg->add(VKR_OID_CARD_NM_CONFIGURED, vkr_slot_index(c.slot), static_cast<uint32_t>(c.number));
    }
    return 0;
}

int row_counters_state(set_call &c)
{
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT:
        // There is no object for the whole card, so one request becomes four objects, at the
        // slot's index plus 1 to 4.
        for (uint32_t k = 1; k <= VKR_PORTS; k++)
            c.msg->add(VKR_OID_ETH_STATS_COUNTERS_STATE, vkr_slot_index(c.slot) + k, static_cast<uint32_t>(c.number));
        return 0;
    default:
        return c.number == COUNTERS_CLEAR ? 0 : CSL_REFUSED;
    }
}

int row_user_oam(set_call &c, uint32_t channel)
{
    // A reference into the record: SUPPORTED tests the value held for this channel and COMMIT
    // overwrites it.
    uint8_t &admin = c.st[VKR_SA_CHNL_USER_OAMPDUS + channel - 1];
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT:
        admin = low_byte(c.number);
        c.msg->add(VKR_OID_CHNL_USER_OAMPDUS, vkr_slot_index(c.slot) + channel, static_cast<uint32_t>(c.number));
        return 0;
    default:
        // Refused in three cases: the held value is the not-reported mark, the caller tries to set
        // that mark itself, or the slot is not in a CO mode.
        return admin == NOT_REPORTED || c.number == NOT_REPORTED || !is_co(c.mode) ? CSL_REFUSED : 0;
    }
}

// ---- rows of the port objects ------------------------------------------------------------------

int row_preferred_xfp(set_call &c)
{
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT:
        // One object of the card tells which trunk is preferred, so the port and the value asked
        // for are turned into a single selection, sent at the slot's index and not at the port's.
        c.msg->add(VKR_OID_CARD_PREFERRED_XFP, vkr_slot_index(c.slot),
                   static_cast<uint32_t>(vkr_get_select(static_cast<int>(c.port), c.number)));
        return 0;
    default:
        // For the trunks, ports 1 and 2; the user ports have row_preferred_sfpplus.
        return c.port >= 3 ? CSL_REFUSED : 0;
    }
}

int row_preferred_sfpplus(set_call &c)
{
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT: {
        // The byte kept is a port number, not the yes or no that was set: vkr_get_preferred
        // compares the same byte with 3 or 4 to answer for each port.
        int preferred = vkr_get_pref(static_cast<int>(c.port), c.number);
        c.st[VKR_SA_PREFERRED_SFPPLUS] = static_cast<uint8_t>(preferred);
        c.msg->add(VKR_OID_CARD_PREFERRED_SFPPLUS, vkr_slot_index(c.slot), static_cast<uint32_t>(preferred));
        return 0;
    }
    default:
        return c.port <= 2 ? CSL_REFUSED : 0;
    }
}

int row_port_enable(set_call &c)
{
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT:
        admin_block(c)[VKR_PA_ENABLE] = low_byte(c.number);
        c.msg->add(VKR_OID_PORT_ENABLE, port_index(c), static_cast<uint32_t>(c.number));
        return 0;
    default:
        // The trunks of a remote slot carry the link over which that slot is managed, so their
        // enable is not offered there; ports 3 and 4 may be set on both ends.
        return c.port <= 2 && is_remote(c.slot) ? CSL_REFUSED : 0;
    }
}

int row_port_lin(set_call &c)
{
    // A held value of 1 means the module did not report LIN for this port, and SUPPORTED then
    // refuses the setting.
    uint8_t &admin = admin_block(c)[VKR_PA_LIN];
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT:
        admin = low_byte(c.number);
        // The loopback action goes into the same message ahead of LIN, and only when LIN is being
        // enabled; a disable sends the LIN object alone.
        if (c.number == LIN_ENABLE)
            c.msg->add(VKR_OID_PORT_LPBK_ACTION, port_index(c), LPBK_ACTION_LIN);
        c.msg->add(VKR_OID_PORT_LIN, port_index(c), static_cast<uint32_t>(c.number));
        return 0;
    default:
        return admin == NOT_REPORTED ? CSL_REFUSED : 0;
    }
}

int row_rate_limit(set_call &c)
{
    switch (c.set_op) {
    case SET_OP_CHECK:
        // The cast lets one comparison cover both ends: 0 and 10000 pass, 10001 is refused, and -1
        // becomes 4294967295 and is refused too.
        return static_cast<uint32_t>(c.number) > RATE_LIMIT_MAX ? CSL_REFUSED_NOW : 0;
    case SET_OP_COMMIT:
        put_be32(admin_block(c) + VKR_PA_RATE_LIMIT, static_cast<uint32_t>(c.number));
        c.msg->add(VKR_OID_PORT_RATE_LIMIT, port_index(c), static_cast<uint32_t>(c.number));
        return 0;
    default:
        // The limit exists for the user ports 3 and 4, the same two for which vkr_get_threshold
        // answers.
        return c.port <= 2 ? CSL_REFUSED : 0;
    }
}

// Sent as they are, never kept: the tunable password included, which no
// line of this driver prints.
int row_send_only(set_call &c, uint32_t id)
{
    // SUPPORTED and CHECK have nothing to test here and answer 0. As nothing is stored, these
    // values cannot be read back from the record.
    if (c.set_op == SET_OP_COMMIT)
        c.msg->add(id, port_index(c), static_cast<uint32_t>(c.number));
    return 0;
}

int row_tg_action(set_call &c)
{
    // Tested against the not-reported mark by SUPPORTED, so a port whose module never reported a
    // generator action takes no start or stop.
    uint8_t &admin = admin_block(c)[VKR_PA_TG_ACTION];
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT:
        admin = low_byte(c.number);
        // The configuration is added for a start alone; a stop sends just the action. The action
        // comes last so that the module has its parameters before it begins.
        if (c.number == TG_START)
            add_generator(c);
        c.msg->add(VKR_OID_TG_ACTION, port_index(c), static_cast<uint32_t>(c.number));
        return 0;
    default:
        return admin == NOT_REPORTED ? CSL_REFUSED : 0;
    }
}

// A byte string of the generator's configuration, kept for the start.
struct tg_bytes_row {
    uint32_t id;
    uint32_t at;      // in the admin block
    // Both the exact length a caller has to supply and the number of bytes the field takes in the
    // record.
    uint32_t size;
    const char *wrong_length;
};

// Looked up by id in port_row. A string added here is merely stored; it reaches the module once
// add_generator sends it too.
constexpr tg_bytes_row tg_bytes_rows[] = {
    {VKR_OID_TG_DA, VKR_PA_TG_DA, MAC_BYTES, TEXT_MAC_LENGTH},
    {VKR_OID_TG_SA, VKR_PA_TG_SA, MAC_BYTES, TEXT_MAC_LENGTH},
    {VKR_OID_TG_TAG, VKR_PA_TG_TAG, TAG_BYTES, TEXT_TAG_LENGTH},
    {VKR_OID_TG_HEADERS, VKR_PA_TG_HEADERS, HEADER_BYTES, TEXT_HEADER_LENGTH},
    {VKR_OID_TG_PATTERN, VKR_PA_TG_PATTERN, PATTERN_BYTES, TEXT_PATTERN_LENGTH},
};

// CHECK refuses a change while the generator runs, and then a string whose length is not exact: a
// tag of 3 or 5 bytes fails where 4 are needed. COMMIT stores without adding an object, so
// vkr_set_object sends nothing and the value waits for the next start.
int row_tg_bytes(set_call &c, const tg_bytes_row &r)
{
    switch (c.set_op) {
    case SET_OP_CHECK:
        // Asked before the length, so while the generator runs the caller reads about that, not
        // about the string.
        if (generator_running(c)) {
            refusal_text(c.e, TEXT_TG_RUNNING);
            return CSL_REFUSED_NOW;
        }
        if (bytes_length(c) != r.size) {
            refusal_text(c.e, r.wrong_length);
            return CSL_REFUSED;
        }
        return 0;
    case SET_OP_COMMIT:
        store_bytes(admin_block(c) + r.at, r.size, c);
        return 0;
    default:
        return 0;
    }
}

// A number of the generator's configuration, kept for the start: a byte, a
// 16-bit or a 32-bit field, refused while the module did not report it.
struct tg_value_row {
    uint32_t id;
    uint32_t at;
    // Width of the field in bytes: 1, 2 or 4.
    uint32_t width;
    // When set, SUPPORTED refuses the setting while the field still holds the mark of an
    // unreported value.
    bool reported_only;
};

// The widths must agree with the reads in add_generator. The two-byte row has to keep its flag
// false, because the test for an unreported value knows one-byte and four-byte fields.
constexpr tg_value_row tg_value_rows[] = {
    {VKR_OID_TG_DA_TYPE, VKR_PA_TG_DA_TYPE, 1, true},
    {VKR_OID_TG_SA_TYPE, VKR_PA_TG_SA_TYPE, 1, true},
    {VKR_OID_TG_TAG_TYPE, VKR_PA_TG_TAG_TYPE, 1, true},
    {VKR_OID_TG_PATTERN_TYPE, VKR_PA_TG_PATTERN_TYPE, 1, true},
    {VKR_OID_TG_FRAME_SIZE_TYPE, VKR_PA_TG_FRAME_SIZE_TYPE, 1, true},
    {VKR_OID_TG_FRAME_COUNT_TYPE, VKR_PA_TG_FRAME_COUNT_TYPE, 1, true},
    {VKR_OID_TG_FRAME_SIZE, VKR_PA_TG_FRAME_SIZE, 2, false},
    {VKR_OID_TG_FRAME_COUNT, VKR_PA_TG_FRAME_COUNT, 4, true},
    {VKR_OID_TG_IPG, VKR_PA_TG_IPG, 4, true},
};

// Works like row_tg_bytes for numbers: locked while the generator runs, stored in the admin block
// at COMMIT, and sent with the next start.
int row_tg_value(set_call &c, const tg_value_row &r)
{
    uint8_t *field = admin_block(c) + r.at;
    switch (c.set_op) {
    case SET_OP_CHECK:
        if (generator_running(c)) {
            refusal_text(c.e, TEXT_TG_RUNNING);
            return CSL_REFUSED_NOW;
        }
        return 0;
    case SET_OP_COMMIT:
        // The number is cut to the width of its field: in a one-byte field 258 would be kept as 2.
        if (r.width == 1)
            *field = low_byte(c.number);
        else if (r.width == 2)
            put_be16(field, static_cast<uint16_t>(c.number));
        else
            put_be32(field, static_cast<uint32_t>(c.number));
        return 0;
    default:
        if (!r.reported_only)
            return 0;
        // The mark depends on the width: 1 in a byte, all ones in a 32-bit word, where 1 is an
        // ordinary value.
        if (r.width == 1)
            return *field == NOT_REPORTED ? CSL_REFUSED : 0;
        return get_be32(field) == NOT_REPORTED_WORD ? CSL_REFUSED : 0;
    }
}

int row_pm_action(set_call &c)
{
    uint8_t *a = admin_block(c);
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT: {
        *pm_field(a, 0x01) = low_byte(c.number);
        uint32_t pi = port_index(c);
        // Size and duration were merely stored by row_pm_value, so they travel here, ahead of the
        // action. They are added for a stop as well as for a start.
        c.msg->add(VKR_OID_PM_SIZE, pi, get_be16(pm_field(a, 0x03)));
        c.msg->add(VKR_OID_PM_DURATION, pi, get_be32(pm_field(a, 0x04)));
        c.msg->add(VKR_OID_PM_ACTION, pi, static_cast<uint32_t>(c.number));
        return 0;
    }
    default:
        // Besides an unreported action, values other than 3 (start) and 4 (stop) are refused.
        return pm_action(c) == NOT_REPORTED || (c.number != MEASURE_START && c.number != MEASURE_STOP) ? CSL_REFUSED
                                                                                                        : 0;
    }
}

int row_pm_value(set_call &c, uint32_t attr)
{
    // Stored for the next PM action and not sent by itself. The width comes from the field table:
    // two bytes for the size, four for the duration, matching the reads in row_pm_action.
    if (c.set_op == SET_OP_COMMIT) {
        uint8_t *f = pm_field(admin_block(c), attr);
        if (vkr_sla_pm_field(attr).width == 2)
            put_be16(f, static_cast<uint16_t>(c.number));
        else
            put_be32(f, static_cast<uint32_t>(c.number));
        return 0;
    }
    if (c.set_op == SET_OP_CHECK)
        return 0;
    // The action stands for the whole function: while it is unreported, size and duration are
    // refused as well.
    return pm_action(c) == NOT_REPORTED ? CSL_REFUSED : 0;
}

int row_lga_action(set_call &c)
{
    uint8_t *a = admin_block(c);
    switch (c.set_op) {
    case SET_OP_CHECK:
        return 0;
    case SET_OP_COMMIT:
        // Kept as a 32-bit word, unlike the PM action, which is a byte.
        put_be32(lg_field(a, 0x01), static_cast<uint32_t>(c.number));
        // The interval kept by row_lga_interval goes out in front of the action, for a start and a
        // stop alike.
        c.msg->add(VKR_OID_LGA_INTERVAL, port_index(c), get_be32(lg_field(a, 0x02)));
        c.msg->add(VKR_OID_LGA_ACTION, port_index(c), static_cast<uint32_t>(c.number));
        return 0;
    default:
        // The loss-gain action is offered on local slots alone, and there once the module has
        // reported it.
        if (is_remote(c.slot) || lga_action(c) == NOT_REPORTED)
            return CSL_REFUSED;
        return c.number == MEASURE_START || c.number == MEASURE_STOP ? 0 : CSL_REFUSED;
    }
}

int row_lga_interval(set_call &c)
{
    if (c.set_op == SET_OP_COMMIT) {
        // Kept in the record; the module receives it together with the next loss-gain action.
        put_be32(lg_field(admin_block(c), 0x02), static_cast<uint32_t>(c.number));
        return 0;
    }
    if (c.set_op == SET_OP_CHECK)
        return 0;
    return lga_action(c) == NOT_REPORTED ? CSL_REFUSED : 0;
}

// Objects of the slot itself. The two user OAM ids end in one row function that is told the
// channel, and an id without a row is refused for each operation.
int slot_row(set_call &c, uint32_t id)
{
    switch (id) {
    case VKR_OID_CARD_RESET:
        return row_card_reset(c);
    case VKR_OID_CARD_NM_CONFIGURED:
        return row_nm_configured(c);
    case VKR_OID_ETH_STATS_COUNTERS_STATE:
        return row_counters_state(c);
    case VKR_VAR_USER_OAM_1:
        return row_user_oam(c, 1);
    case VKR_VAR_USER_OAM_2:
        return row_user_oam(c, 2);
    default:
        return CSL_REFUSED;
    }
}

// Objects of a port. The ids that need their own handling are in the switch; the generator's plain
// strings and numbers are found in their two tables afterwards. An id found in none of these is
// refused.
int port_row(set_call &c, uint32_t id)
{
    switch (id) {
    case VKR_OID_CARD_PREFERRED_XFP:
        return row_preferred_xfp(c);
    case VKR_OID_CARD_PREFERRED_SFPPLUS:
        return row_preferred_sfpplus(c);
    case VKR_OID_PORT_ENABLE:
        return row_port_enable(c);
    case VKR_OID_PORT_LIN:
        return row_port_lin(c);
    case VKR_OID_PORT_RATE_LIMIT:
        return row_rate_limit(c);
    case VKR_OID_PORT_LPBK_ACTION:
    case VKR_OID_PORT_TUNABLE_CHNL:
    case VKR_OID_PORT_TUNABLE_PSWD:
        return row_send_only(c, id);
    case VKR_OID_TG_ACTION:
        return row_tg_action(c);
    case VKR_OID_PM_ACTION:
        return row_pm_action(c);
    case VKR_OID_PM_SIZE:
        return row_pm_value(c, 0x03);
    case VKR_OID_PM_DURATION:
        return row_pm_value(c, 0x04);
    case VKR_OID_LGA_ACTION:
        return row_lga_action(c);
    case VKR_OID_LGA_INTERVAL:
        return row_lga_interval(c);
    default:
        break;
    }
    for (const tg_bytes_row &r : tg_bytes_rows)
        if (r.id == id)
            return row_tg_bytes(c, r);
    for (const tg_value_row &r : tg_value_rows)
        if (r.id == id)
            return row_tg_value(c, r);
    return CSL_REFUSED;
}

// ---- slot operations ----------------------------------------------------------------------------

int vkr_set_reset(element *e, int32_t value, int set_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    return vkr_set_int_object(e, value, set_op, VKR_OID_CARD_RESET);
}

int vkr_set_counters_state(element *e, int32_t value, int set_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    return vkr_set_int_object(e, value, set_op, VKR_OID_ETH_STATS_COUNTERS_STATE);
}

int vkr_get_redundancy(element *e, int32_t *value, int get_op)
{
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_OPER: {
        uint32_t m = 0;
        // Redundancy needs both trunks to lead to the same partner, which is the case in the two
        // single modes.
        if (read_mode(e, &m) && (m == VKR_MODE_CO_SINGLE || m == VKR_MODE_CPE_SINGLE)) {
            *value = REDUNDANCY_ENABLED;
            return 0;
        }
        *value = REDUNDANCY_NOT_SUPPORTED;
        // The value is filled in even though the answer says that there is none; callers see the
        // text value together with CSL_NO_VALUE.
        return CSL_NO_VALUE;
    }
    default:
        return CSL_NO_VALUE;
    }
}

int vkr_get_upgradable(element *e, int32_t *value, int)
{
    uint32_t m = 0;
    *value = read_mode(e, &m) && m == VKR_MODE_CO_SINGLE && !is_remote(e) ? UPGRADABLE_YES : UPGRADABLE_NO;
    return 0;
}

int vkr_get_manageable(element *e)
{
    uint32_t m = 0;
    // A module in a local chassis that is set to a CPE mode answers 0: it is meant to be managed
    // from its CO end. A remote slot, and a slot whose mode does not read, answers 1.
    if (!is_remote(e) && read_mode(e, &m) && is_cpe(m))
        return 0;
    return 1;
}

void vkr_set_mark(element *e)
{
    // Goes through the setting table, so the mark is written into the record and sent to the
    // module in one step. The result is not passed on, as this operation returns nothing.
    vkr_set_int_object(e, 1, SET_OP_COMMIT, VKR_OID_CARD_NM_CONFIGURED);
}

void vkr_clear_mark(element *e)
{
    // With the mark at 0 the next plug-in of the ports stops their measurements first.
    vkr_set_int_object(e, 0, SET_OP_COMMIT, VKR_OID_CARD_NM_CONFIGURED);
}

// The LED table row of LED `led` of a slot or its twin: -1 for none.
int led_row(element *e, int led)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    // One table of 10 rows serves both slots: the twin's LEDs 1 and 2 take numbers 1 and 2, and
    // the module's LEDs 1 to 8 are moved up by two to 3 to 10.
    return vkr_led_pair_row(element_idc(e) == VKR_BOARD ? led + 2 : led, static_cast<int>(VKR_LED_ROWS));
}

// ---- user OAM meta-MIB rows -------------------------------------------------------------------

int vkr_set_user_oam_1(element *e, metamib_arg value, int set_op)
{
    return vkr_set_int_object(e, static_cast<int32_t>(value.word), set_op, VKR_VAR_USER_OAM_1);
}

int vkr_set_user_oam_2(element *e, metamib_arg value, int set_op)
{
    return vkr_set_int_object(e, static_cast<int32_t>(value.word), set_op, VKR_VAR_USER_OAM_2);
}

// The channels have separate lists, each closed by a row of zeros, so that greet_module can add
// the variable of one channel without the other.
constexpr metamib_var user_oam_vars_1[] = {{VKR_VAR_USER_OAM_1, METAMIB_TYPE_INTEGER, vkr_set_user_oam_1}, {0, 0, nullptr}};
constexpr metamib_var user_oam_vars_2[] = {{VKR_VAR_USER_OAM_2, METAMIB_TYPE_INTEGER, vkr_set_user_oam_2}, {0, 0, nullptr}};

// The channels whose operational user-OAM value was reported (not 1).
bool user_oam_reported(const uint8_t *st, uint32_t channel)
{
    // The seed is 2, so a channel counts as reported until the module itself sends a 1.
    return st[VKR_SO_CHNL_USER_OAMPDUS + channel - 1] != NOT_REPORTED;
}

void push_user_oam_rows(element *e, const uint8_t *st)
{
    for (uint32_t c = 1; c <= 2; c++) {
        if (!user_oam_reported(st, c))
            continue;
        // The row carries the reported value alone. It is built afresh at each slot poll, and a
        // channel that turns to 1 simply stops being pushed.
        metamib_row row = {};
        row.ifIndex = element_ifindex(e);
        row.id = c == 1 ? VKR_VAR_USER_OAM_1 : VKR_VAR_USER_OAM_2;
        row.oper.ops = &oid_uint32_ops;
        row.oper.d.u32 = st[VKR_SO_CHNL_USER_OAMPDUS + c - 1];
        metamib_push_row(&row);
    }
}

// The mode warnings of a remote slot against its local end, every poll.
void check_modes(element *e)
{
    // The remote parent of a remote slot is the local trunk port, so the local slot is that port's
    // parent.
    element *rp = e->remote_parent;
    if (!is_remote(e) || !rp)
        return;
    element *local = rp->parent;
    SB_ASSERT_TEXT(local, "elem->remote_parent->parent");
    uint32_t rm = 0, lm = 0;
    // Values of 8 and above are dropped here because the modes index mode_texts below.
    if (!read_mode(e, &rm) || !read_mode(local, &lm) || rm >= 8 || lm >= 8)
        return;
    // The tests form a chain, so one poll gives at most one warning for a pair. The repeater comes
    // first: it is reported whatever the local mode is, even an undefined one.
    if (rm == VKR_MODE_REPEATER)
        sbmlog(LOG_WARNING, nullptr, "Repeater not standalone: Local (%s): %s, Repeater(%s)\n", local->loc.text,
               mode_texts[lm], e->loc.text);
    else if (is_co(lm) && is_co(rm))
        sbmlog(LOG_WARNING, nullptr, "CO-CO link (%s/%s)\n", local->loc.text, e->loc.text);
    else if (is_cpe(lm) && is_cpe(rm))
        sbmlog(LOG_WARNING, nullptr, "CPE-CPE link (%s/%s)\n", local->loc.text, e->loc.text);
    else if (is_undefined(lm))
        sbmlog(LOG_WARNING, nullptr, "Mode setting undefined (%s)\n", local->loc.text);
    else if (is_undefined(rm))
        sbmlog(LOG_WARNING, nullptr, "Mode setting undefined (%s)\n", e->loc.text);
}

// Plug-in step 4: the cache's starting values.
void seed_state(uint8_t *st)
{
    // User OAM starts at 2 rather than at the not-reported 1, so its settings are offered unless
    // the module says otherwise.
    for (uint32_t c = 0; c < 2; c++) {
        st[VKR_SA_CHNL_USER_OAMPDUS + c] = USER_OAM_SEED;
        st[VKR_SO_CHNL_USER_OAMPDUS + c] = USER_OAM_SEED;
    }
    for (uint32_t n = 1; n <= VKR_LED_ROWS; n++)
        put_be32(st + vkr_led_color_at(n), LED_SEED_COLOUR);
    for (uint32_t p = 1; p <= VKR_PORTS; p++) {
        uint8_t *a = st + vkr_port_admin_at(p);
        uint8_t *o = st + vkr_port_oper_at(p);
        // The actions start as not reported, so SUPPORTED refuses generator and measurement
        // settings until the module has sent real values. For the generator the oper seed also
        // keeps its configuration locked, see generator_running.
        a[VKR_PA_TG_ACTION] = NOT_REPORTED;
        o[VKR_PO_TG_ACTION] = NOT_REPORTED;
        a[VKR_PA_SLA_PM + vkr_sla_pm_field(0x01).at] = NOT_REPORTED;
        o[VKR_PO_SLA_PM + vkr_sla_pm_field(0x01).at] = NOT_REPORTED;
        // Written as a word, since lga_action reads four bytes; a single byte set to 1 at this
        // offset would read as 16777216.
        put_be32(a + VKR_PA_SLA_LG + vkr_sla_lg_field(0x01).at, NOT_REPORTED);
        put_be32(o + VKR_PO_SLA_LG + vkr_sla_lg_field(0x01).at, NOT_REPORTED);
    }
}

// Plug-in steps 4-6: 0, or -1 when the module did not take the greeting or
// GetAdmin or did not answer them.
int greet_module(element *e, uint32_t *mode)
{
    const char *fn = "vx520_vkr_slot_plugin";
    uint8_t *st = vkr_full_state(e);
    // Events still waiting are taken first, so that the seeds overwrite whatever they put into the
    // record and not the other way round.
    vkrProcessAllEvents(e);
    seed_state(st);
    // Room for the GetAdmin answer; without memory the plug-in fails before anything is sent.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[VKR_MSG_MAX]);
    if (!buffer || vkr_greet_module(e, fn) != 0)
        return -1;

    // Not before the greeting: SLOT_MODE is taken from the DIP bytes of the record, and the
    // plug-in has just set those to zero.
    if (!read_mode(e, mode))
        return -1;
    // A local module in a CPE mode is not asked for its settings, in line with vkr_get_manageable;
    // a remote one is.
    if (is_co(*mode) || (is_remote(e) && is_cpe(*mode))) {
        if (vkrSendGetAdminAll(e) != 0)
            return -1;
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): GetAdmin msg sent\n", fn, e->loc.text);
        // Clears the mark of an earlier answer, so that it does not stand for the one awaited
        // here.
        put_be32(st + VKR_ST_ANSWERED, get_be32(st + VKR_ST_ANSWERED) & ~VKR_ADMIN_ANSWERED);
        if (vkrWaitResponse(e, cMgtGetAdmin, buffer.get()) != 0)
            return -1;
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): GetAdmin response received\n", fn, e->loc.text);
        if (is_co(*mode)) {
            // Only now is it known which channels reported a value, so the variables are added
            // after the answer has arrived.
            if (user_oam_reported(st, 1))
                metamib_add_rows(e, user_oam_vars_1);
            if (user_oam_reported(st, 2))
                metamib_add_rows(e, user_oam_vars_2);
        }
    }
    return 0;
}

// ---- port operations ----------------------------------------------------------------------------

uint32_t port_number(element *port)
{
    SB_ASSERT_TEXT(port->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    return vkr_port_number(port);
}

const uint8_t *port_blocks(element *port, uint32_t *p)
{
    *p = port_number(port);
    // The number is handed back even when the pointer is null. Callers treat null as nothing known
    // and show 0, and a port number of 0 gives null so that no block offset is computed from it.
    const uint8_t *st = vkr_full_state(port->parent);
    return *p ? st : nullptr;
}

// The speed is fixed, so admin, oper and default agree; there is no jumper for it.
int vkr_get_speed(element *, int32_t *value, int get_op)
{
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = SPEED_10G;
    return 0;
}

// Admin and oper come from the port's two blocks. Default and jumper come from the DIP switch,
// which counts in the single modes alone; in the others there is no default.
int vkr_get_lin(element *e, int32_t *value, int get_op)
{
    uint32_t p;
    const uint8_t *st = port_blocks(e, &p);
    switch (get_op) {
    case GET_OP_ADMIN:
        *value = st ? st[vkr_port_admin_at(p) + VKR_PA_LIN] : 0;
        return 0;
    case GET_OP_OPER:
        *value = st ? st[vkr_port_oper_at(p) + VKR_PO_LIN] : 0;
        return 0;
    case GET_OP_DEFAULT:
    case GET_OP_JUMPER: {
        uint32_t m = 0, lin = 0;
        if (!read_mode(e->parent, &m) || (m != VKR_MODE_CO_SINGLE && m != VKR_MODE_CPE_SINGLE) ||
            bitGet(e->parent, PORT_LIN, e->id, &lin, GET_OP_JUMPER) != 0)
            return CSL_NO_DEFAULT;
        *value = static_cast<int32_t>(2 + lin);
        return 0;
    }
    default:
        return CSL_NO_VALUE;
    }
}

// Answers for the user ports 3 and 4 alone, the ports on which row_rate_limit accepts a limit.
// Without a record the admin and oper values are 0, while the default is the maximum of 10000.
int vkr_get_threshold(element *e, int32_t *value, int get_op)
{
    uint32_t p;
    const uint8_t *st = port_blocks(e, &p);
    if (p != 3 && p != 4)
        return CSL_NO_VALUE;
    switch (get_op) {
    case GET_OP_ADMIN:
        *value = st ? static_cast<int32_t>(get_be32(st + vkr_port_admin_at(p) + VKR_PA_RATE_LIMIT)) : 0;
        return 0;
    case GET_OP_DEFAULT:
        *value = static_cast<int32_t>(RATE_LIMIT_MAX);
        return 0;
    case GET_OP_OPER:
        *value = st ? static_cast<int32_t>(get_be32(st + vkr_port_oper_at(p) + VKR_PO_RATE_LIMIT)) : 0;
        return 0;
    default:
        return CSL_NO_VALUE;
    }
}

// One byte of the record names the preferred port, and each of the two ports compares it with its
// own number: with 4 in it, port 4 answers yes and port 3 no. By default port 3 is preferred.
int vkr_get_preferred(element *e, int32_t *value, int get_op)
{
    uint32_t p;
    const uint8_t *st = port_blocks(e, &p);
    if (p != 3 && p != 4)
        return CSL_NO_VALUE;
    switch (get_op) {
    case GET_OP_ADMIN:
        *value = st && st[VKR_SA_PREFERRED_SFPPLUS] == p ? PREFERRED_YES : PREFERRED_NO;
        return 0;
    case GET_OP_DEFAULT:
        *value = p == 3 ? PREFERRED_YES : PREFERRED_NO;
        return 0;
    case GET_OP_OPER:
        *value = st && st[VKR_SO_PREFERRED_SFPPLUS] == p ? PREFERRED_YES : PREFERRED_NO;
        return 0;
    default:
        return CSL_NO_VALUE;
    }
}

int vkr_get_proto(element *e, int32_t *value, int get_op)
{
    uint32_t p = port_number(e);
    switch (get_op) {
    case GET_OP_ADMIN:
        return -90;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    default:
        break;
    }
    // User ports are LAN whatever the switches say; the switches are asked for the trunks alone.
    if (p == 3 || p == 4) {
        *value = PROTO_LAN;
        return 0;
    }
    uint32_t wan = 0;
    // Port 1 reads bit 4 and port 2 bit 6 of the second DIP byte, the switches SW2_5 and SW2_7; a
    // set bit means WAN.
    if (bitGet(e->parent, PORT_PROTOCOL, e->id, &wan, GET_OP_JUMPER) != 0)
        return CSL_NO_DEFAULT;
    *value = wan ? PROTO_WAN : PROTO_LAN;
    return 0;
}

// Decided by the kind of port found, so the XFP trunks answer yes and the SFP ports no.
int vkr_get_supports_efm(element *e, int32_t *value)
{
    *value = static_cast<uint32_t>(sg_port_code(e)) == PORT_CODE_XFP ? EFM_YES : EFM_NO;
    return 0;
}

// Each setter differs from the next in its object id alone. All of them end in vkr_set_object,
// where the row for that id decides what is accepted, stored and sent.
#define VKR_INT_SETTER(name, id)                                                                    \
    int name(element *e, int32_t value, int set_op)                                                 \
    {                                                                                               \
        SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");                        \
        return vkr_set_int_object(e, value, set_op, id);                                            \
    }
// The same for byte strings; a setter of this kind passes no number, so its row has to look at the
// bytes.
#define VKR_OCTETS_SETTER(name, id)                                                                 \
    int name(element *e, const MIB_OctetString *value, int set_op)                                  \
    {                                                                                               \
        SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");                        \
        return vkr_set_octets_object(e, value, set_op, id);                                         \
    }

// The id given here needs a row in port_row or in one of the two generator tables; without one the
// setting is refused for each operation.
VKR_INT_SETTER(vkr_set_loopback, VKR_OID_PORT_LPBK_ACTION)
VKR_INT_SETTER(vkr_set_enable, VKR_OID_PORT_ENABLE)
VKR_INT_SETTER(vkr_set_lin, VKR_OID_PORT_LIN)
VKR_INT_SETTER(vkr_set_select_link, VKR_OID_CARD_PREFERRED_XFP)
VKR_INT_SETTER(vkr_set_threshold, VKR_OID_PORT_RATE_LIMIT)
VKR_INT_SETTER(vkr_set_preferred, VKR_OID_CARD_PREFERRED_SFPPLUS)
VKR_OCTETS_SETTER(vkr_set_tg_da, VKR_OID_TG_DA)
VKR_INT_SETTER(vkr_set_tg_da_type, VKR_OID_TG_DA_TYPE)
VKR_OCTETS_SETTER(vkr_set_tg_sa, VKR_OID_TG_SA)
VKR_INT_SETTER(vkr_set_tg_sa_type, VKR_OID_TG_SA_TYPE)
VKR_OCTETS_SETTER(vkr_set_tg_tag, VKR_OID_TG_TAG)
VKR_INT_SETTER(vkr_set_tg_tag_type, VKR_OID_TG_TAG_TYPE)
VKR_OCTETS_SETTER(vkr_set_tg_pattern, VKR_OID_TG_PATTERN)
VKR_INT_SETTER(vkr_set_tg_pattern_type, VKR_OID_TG_PATTERN_TYPE)
VKR_INT_SETTER(vkr_set_tg_frame_size, VKR_OID_TG_FRAME_SIZE)
VKR_INT_SETTER(vkr_set_tg_frame_size_type, VKR_OID_TG_FRAME_SIZE_TYPE)
VKR_INT_SETTER(vkr_set_tg_frame_count_type, VKR_OID_TG_FRAME_COUNT_TYPE)
VKR_INT_SETTER(vkr_set_tg_ipg, VKR_OID_TG_IPG)
VKR_INT_SETTER(vkr_set_tg_action, VKR_OID_TG_ACTION)
VKR_OCTETS_SETTER(vkr_set_tg_headers, VKR_OID_TG_HEADERS)
VKR_INT_SETTER(vkr_set_pm_action, VKR_OID_PM_ACTION)
VKR_INT_SETTER(vkr_set_pm_size, VKR_OID_PM_SIZE)
VKR_INT_SETTER(vkr_set_pm_duration, VKR_OID_PM_DURATION)
VKR_INT_SETTER(vkr_set_lga_action, VKR_OID_LGA_ACTION)
VKR_INT_SETTER(vkr_set_lga_interval, VKR_OID_LGA_INTERVAL)

#undef VKR_INT_SETTER
#undef VKR_OCTETS_SETTER

int vkr_set_tg_frame_count(element *e, uint32_t value, int set_op)
{
    // Written out because the count is unsigned. The cast to the table's signed number loses
    // nothing, as row_tg_value casts it back before storing: 4294967295 travels as -1.
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    return vkr_set_int_object(e, static_cast<int32_t>(value), set_op, VKR_OID_TG_FRAME_COUNT);
}

// The management channel of a port by the slot's mode (0 none).
uint32_t port_channel(uint32_t mode, uint32_t p)
{
    // One channel serves both trunks in single mode, so the port number does not matter there.
    if (mode == VKR_MODE_CO_SINGLE)
        return 1;
    if (mode == VKR_MODE_CO_DUAL && (p == 1 || p == 2))
        return p;
    return 0;
}

void link_peers(element *a, element *b)
{
    // Both directions are set together; vx520_vkr_port_plugout clears them together again.
    a->remote_link = b;
    b->remote_link = a;
}

// The port-poll result of a slot.
uint32_t port_poll_word(element *slot)
{
    // Written by port 1 in vx520_vkr_port_poll and read by the other ports; 0 without a record.
    const uint8_t *st = vkr_full_state(slot);
    return st ? get_be32(st + VX_ST_PORT_POLL) : 0;
}

// ---- bit tables -----------------------------------------------------------------------------------

constexpr uint32_t POPER = BIT_KIND_POPER;
// The kind tells which read a row serves: jumper rows answer for switch positions, oper rows for
// reported state. SLOT_MODE is a jumper row, so read_mode has to ask with GET_OP_JUMPER.
constexpr uint32_t PJUMPER = BIT_KIND_PJUMPER;

constexpr auto vkr_dip_bits = vkr_make_dip_bits();

// Port values are bytes holding the two-state enumerations (2 off, 3 on):
// their bit 0 is the state.
constexpr uint32_t PORT_ROW_FUNCS = 8;
// Has to cover the rows added in vkr_make_bits. The table is built at compile time, so a row past
// the end fails the build instead of writing outside the array.
constexpr size_t VKR_BITS = 4 + 2 + PORT_ROW_FUNCS * VKR_PORTS + 2 + 1 + 2 + 1;

constexpr std::array<BitEntry, VKR_BITS> vkr_make_bits()
{
    std::array<BitEntry, VKR_BITS> t{};
    size_t k = 0;
    // Three bits from bit 0 of the first DIP byte, the switches SW1_1 to SW1_3, which gives the
    // modes 0 to 7.
    t[k++] = vkr_row(SLOT_MODE, VKR_SO_DIP, 0, 0, PJUMPER | bit_width(3));
    t[k++] = vkr_row(HW_CONFIGURED, VKR_SO_NM_CONFIGURED, 0, 0, POPER);
    // Read in vx520_vkr_port_plugout on the local module to find out whether the far unit went
    // away for lack of power.
    t[k++] = vkr_row(SLOT_PWR_FAIL, VKR_SO_CHNL_FLAGS, 7, 0, POPER);
    t[k++] = vkr_row(PORT_LIN, VKR_SO_DIP, 6, 0, PJUMPER);
    t[k++] = vkr_row(PORT_PROTOCOL, VKR_SO_DIP + 1, 4, 1, PJUMPER);
    t[k++] = vkr_row(PORT_PROTOCOL, VKR_SO_DIP + 1, 6, 2, PJUMPER);
    // The rows of the four ports are added by a shared helper, which returns the next free index;
    // the rows after them go on from there.
    for (uint32_t p = 1; p <= VKR_PORTS; p++)
        k = vkr_port_rows(t.data(), k, p, true);
    k = vkr_channel_rows(t.data(), k);
    t[k++] = vkr_row(PORT_FLOW_CONTROL, VKR_SO_DIP + 1, 4, 0, PJUMPER);
    // Leads on to the table of the DIP switches, which the twin's table uses as well.
    t[k++] = vkr_follow(vkr_dip_bits.data());
    t[k++] = vkr_row(FUNC_END, 0, 0, 0, 0);
    return t;
}

constexpr auto vkr_bits = vkr_make_bits();
// A reader walks the table up to its end marker, so the last entry must be one.
static_assert(vkr_bits.back().func == FUNC_END);

// The twin shows the mode and the switches and has no port or channel rows.
const BitEntry vkrv_bits[] = {
    vkr_row(SLOT_MODE, VKR_SO_DIP, 0, 0, PJUMPER | bit_width(3)),
    vkr_follow(vkr_dip_bits.data()),
    vkr_row(FUNC_END, 0, 0, 0, 0),
};

// The two texts are the meanings of the switch in position 0 and 1. The switches with a use in
// this driver are the mode, LIN and the two LAN/WAN switches, read through the bit table.
const dip_row vkr_dip_rows[] = {
    {SW1_F01, 0, "Off", "On", "SW1_1", "SW1_1: Mode 1"},
    {SW1_F02, 0, "Off", "On", "SW1_2", "SW1_2: Mode 2"},
    {SW1_F03, 0, "Off", "On", "SW1_3", "SW1_3: Mode 3"},
    {SW1_F04, 0, "Discard", "Transparent", "SW1_4", "SW1_4: User port OAMPDU handling"},
    {SW1_F05, 0, "Off", "On", "SW1_5", "SW1_5: Reserved"},
    {SW1_F06, 0, "Off", "On", "SW1_6", "SW1_6: Reserved"},
    {SW1_F07, 0, "Disable", "Enable", "SW1_7", "SW1_7: LIN"},
    {SW1_F08, 0, "Off", "On", "SW1_8", "SW1_8: Reserved"},
    {SW2_F01, 0, "Off", "On", "SW2_1", "SW2_1: Reserved"},
    {SW2_F02, 0, "Off", "On", "SW2_2", "SW2_2: Reserved"},
    {SW2_F03, 0, "Off", "On", "SW2_3", "SW2_3: Reserved"},
    {SW2_F04, 0, "Off", "On", "SW2_4", "SW2_4: Reserved"},
    {SW2_F05, 0, "LAN", "WAN", "SW2_5", "SW2_5: LAN/WAN Phy Trunk 1"},
    {SW2_F06, 0, "Off", "On", "SW2_6", "SW2_6: Reserved"},
    {SW2_F07, 0, "LAN", "WAN", "SW2_7", "SW2_7: LAN/WAN Phy Trunk 2"},
    {SW2_F08, 0, "Off", "On", "SW2_8", "SW2_8: Reserved"},
};
constexpr int32_t VKR_DIP_ROWS = static_cast<int32_t>(std::size(vkr_dip_rows));
static_assert(VKR_DIP_ROWS == 16);

// ---- operation tables -------------------------------------------------------------------------------

const ElementOps vkr_port_elem_ops = [] {
    // Built in layers: the defaults, then the operations of pluggable ports, then the module's
    // own. The order matters, as each layer overwrites the one before.
    ElementOps ops = default_port_elem_ops;
    sg_port_elem_ops_fill(&ops);
    ops.detect = vx520_vkr_port_detect;
    ops.plugin = vx520_vkr_port_plugin;
    ops.plugout = vx520_vkr_port_plugout;
    ops.poll = vx520_vkr_port_poll;
    ops.csl_adjust = vkr_Port_csl_adjust;
    return ops;
}();

const PortOps vkr_port_ops = [] {
    // Starts from the defaults, so an operation not named here keeps its default. The getters read
    // the state record, and the setters go through vkr_set_object.
    PortOps ops = default_gport_ops;
    ops.getLink = vkr_port_get_link;
    ops.getRxActivity = vkr_port_get_rx_activity;
    ops.getTxActivity = vkr_port_get_tx_activity;
    ops.getRevision = vkr_port_get_revision;
    ops.getOperational = vkr_port_get_operational;
    ops.getRMChassis = vkr_port_get_rm_chassis;
    ops.getRMSlot = vkr_port_get_rm_slot;
    ops.getRMPort = vkr_port_get_rm_port;
    ops.getPluggablesData = vkr_port_get_pluggables_data;
    ops.setPluggablesData = vx520_vkr_port_set_pluggables_data;
    ops.getSupportsEnsk = vkr_port_get_SupportsEnsk;
    ops.getSupportsEfm = vkr_get_supports_efm;
    ops.setRefresh = vkr_port_set_refresh;
    ops.getStats = vkr_port_get_stats;
    ops.setLoopback = vkr_set_loopback;
    ops.setEnable = vkr_set_enable;
    ops.getSpeed = vkr_get_speed;
    // Refused outright: the speed of these ports is fixed, see vkr_get_speed.
    ops.setAutoNegotiation = port_set_not_supported;
    ops.getLIN = vkr_get_lin;
    ops.setLIN = vkr_set_lin;
    ops.setSelectLink = vkr_set_select_link;
    ops.getThreshold = vkr_get_threshold;
    ops.setThreshold = vkr_set_threshold;
    ops.getProto = vkr_get_proto;
    ops.getPreferred = vkr_get_preferred;
    ops.setPreferred = vkr_set_preferred;
    ops.getTrafficGenDa = vkr_get_TrafficGenDa;
    ops.setTrafficGenDa = vkr_set_tg_da;
    ops.getTrafficGenDaType = vkr_get_TrafficGenDaType;
    ops.setTrafficGenDaType = vkr_set_tg_da_type;
    ops.getTrafficGenSa = vkr_get_TrafficGenSa;
    ops.setTrafficGenSa = vkr_set_tg_sa;
    ops.getTrafficGenSaType = vkr_get_TrafficGenSaType;
    ops.setTrafficGenSaType = vkr_set_tg_sa_type;
    ops.getTrafficGenTag = vkr_get_TrafficGenTag;
    ops.setTrafficGenTag = vkr_set_tg_tag;
    ops.getTrafficGenTagType = vkr_get_TrafficGenTagType;
    ops.setTrafficGenTagType = vkr_set_tg_tag_type;
    ops.getTrafficGenPattern = vkr_get_TrafficGenPattern;
    ops.setTrafficGenPattern = vkr_set_tg_pattern;
    ops.getTrafficGenMaxPattern = vkr_get_TrafficGenMaxPattern;
    ops.getTrafficGenPatternType = vkr_get_TrafficGenPatternType;
    ops.setTrafficGenPatternType = vkr_set_tg_pattern_type;
    ops.getTrafficGenFrameSize = vkr_get_TrafficGenFrameSize;
    ops.setTrafficGenFrameSize = vkr_set_tg_frame_size;
    ops.getTrafficGenFrameSizeType = vkr_get_TrafficGenFrameSizeType;
    ops.setTrafficGenFrameSizeType = vkr_set_tg_frame_size_type;
    ops.getTrafficGenFrameCount = vkr_get_TrafficGenFrameCount;
    ops.setTrafficGenFrameCount = vkr_set_tg_frame_count;
    ops.getTrafficGenFrameCountType = vkr_get_TrafficGenFrameCountType;
    ops.setTrafficGenFrameCountType = vkr_set_tg_frame_count_type;
    ops.getTrafficGenInterPacketGap = vkr_get_TrafficGenInterPacketGap;
    ops.setTrafficGenInterPacketGap = vkr_set_tg_ipg;
    ops.getTrafficGenAction = vkr_get_TrafficGenAction;
    ops.setTrafficGenAction = vkr_set_tg_action;
    ops.getTrafficGenHeaders = vkr_get_TrafficGenHeaders;
    ops.setTrafficGenHeaders = vkr_set_tg_headers;
    ops.getTrafficGenMaxHeaders = vkr_get_TrafficGenMaxHeaders;
    ops.getPerfMonAction = vkr_get_PerfMonAction;
    ops.setPerfMonAction = vkr_set_pm_action;
    ops.getPerfMonSize = vkr_get_PerfMonSize;
    ops.setPerfMonSize = vkr_set_pm_size;
    ops.getPerfMonDuration = vkr_get_PerfMonDuration;
    ops.setPerfMonDuration = vkr_set_pm_duration;
    ops.getLossGainAction = vkr_get_LossGainAction;
    ops.setLossGainAction = vkr_set_lga_action;
    ops.getLossGainInterval = vkr_get_LossGainInterval;
    ops.setLossGainInterval = vkr_set_lga_interval;
    return ops;
}();

const port_driver vkr_port_driver = {.elem_ops = &vkr_port_elem_ops, .port_ops = &vkr_port_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};

// Ports 1 and 2 are the XFP trunks and 3 and 4 the SFP user ports; all share one driver, whose
// functions tell them apart by number. The list needs its end entry.
const port_override vkr_overrides[] = {
    {.port = 1, .variant = 0, .code_source = 0, .code = PORT_CODE_XFP, .driver = &vkr_port_driver},
    {.port = 2, .variant = 0, .code_source = 0, .code = PORT_CODE_XFP, .driver = &vkr_port_driver},
    {.port = 3, .variant = 0, .code_source = 0, .code = PORT_CODE_SFP, .driver = &vkr_port_driver},
    {.port = 4, .variant = 0, .code_source = 0, .code = PORT_CODE_SFP, .driver = &vkr_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const SlotOps vkr_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = vkr_set_reset;
    ops.getOperationType = vkr_slot_get_operation_type;
    ops.getRedundancy = vkr_get_redundancy;
    ops.getMacAddress = vkr_slot_get_mac_address;
    ops.getTemperature = vkr_slot_get_temperature;
    ops.setCountersState = vkr_set_counters_state;
    ops.getModel = vkr_slot_get_model;
    ops.getHardwareRevision = vkr_slot_get_revision;
    ops.getUpgradable = vkr_get_upgradable;
    ops.getUserPortIR = vkr_slot_get_UserPortIR;
    ops.setRmTrace = rm_slot_set_rm_trace;
    ops.getRmTrace = rm_slot_get_rm_trace;
    ops.getSupportsEnsk = vkr_slot_get_SupportsEnsk;
    ops.setRefresh = vkr_slot_set_refresh;
    ops.getLedColor = vx520_vkr_get_led_color;
    ops.getLedDescription = vx520_vkr_get_led_description;
    return ops;
}();

const SlotOps vkrv_slot_ops = [] {
    // The twin offers the reset, identity, refresh and LED operations; counters, temperature and
    // trace stay with the module.
    SlotOps ops = default_slot_ops;
    ops.setReset = vkr_set_reset;
    ops.getOperationType = vkr_slot_get_operation_type;
    ops.getModel = vkr_slot_get_model;
    ops.getHardwareRevision = vkr_slot_get_revision;
    ops.setRefresh = vkr_slot_set_refresh;
    ops.getLedColor = vx520_vkr_get_led_color;
    ops.getLedDescription = vx520_vkr_get_led_description;
    return ops;
}();

const ElementOps vkr_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    // The detect function serves slots and ports alike and branches on the element's type, which
    // is why a function named after the port stands here.
    ops.detect = vx520_vkr_port_detect;
    ops.con_open = vx520_vkr_con_open;
    ops.con_close = vkr_slot_con_close;
    ops.plugin = vx520_vkr_slot_plugin;
    ops.plugout = vx520_vkr_slot_plugout;
    ops.poll = vx520_vkr_slot_poll;
    ops.get_manageable = vkr_get_manageable;
    ops.get_mark = vkr_slot_get_mark;
    ops.set_mark = vkr_set_mark;
    ops.clear_mark = vkr_clear_mark;
    ops.getNVAreaBanks = vkr_get_nvarea_banks;
    ops.getNVArea = vkr_get_nvarea;
    ops.setNVArea = vkr_set_nvarea;
    ops.get_nv_area_info = vkr_get_nv_area_info;
    ops.loader_cmd = vkr_loader_cmd;
    return ops;
}();

const ElementOps vkrv_slot_elem_ops = [] {
    // The twin has its own detection and plug-in and otherwise the default operations, so it sends
    // no greeting and does not poll the module a second time.
    ElementOps ops = default_slot_elem_ops;
    ops.detect = vkrv_detect;
    ops.plugin = vkrv_slot_plugin;
    return ops;
}();

}  // namespace

// ---- the setting table's entry ----------------------------------------------------------------------

const char *vx520_vkr_mode_text(uint32_t mode)
{
    // Takes modes outside the table as well, so it can be called with an unchecked value.
    return mode < 8 ? mode_texts[mode] : "undefined";
}

int vkr_set_object(element *e, int32_t number, const MIB_OctetString *bytes, int set_op, uint32_t id)
{
    SB_ASSERT_TEXT(e && (e->type == ELEMENT_SLOT || e->type == ELEMENT_PORT), "elem");
    // Setting path for slots and ports: fill the call, run the one row for the id, then send what
    // the row added. SUPPORTED and CHECK use the same rows without a message, so one row function
    // holds all the rules for its object.
    set_call c{};
    c.e = e;
    c.slot = slot_of(e);
    c.st = vkr_full_state(c.slot);
    c.number = number;
    c.bytes = bytes;
    c.set_op = set_op;
    c.to = c.slot;
    vkr_commit msg;
    if (set_op == SET_OP_COMMIT) {
        // The message is prepared before the row runs, because the row writes the record and adds
        // objects in the same step; without memory nothing has been changed yet.
        if (!msg.start(VKR_SET_BUFFER)) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): no memory for the settings\n", "vkr_set_object", e->loc.text);
            return -1;
        }
        c.msg = &msg;
    }
    // Comes before the mode is read, so an unmanageable slot refuses settings even while its mode
    // is unknown.
    if (!is_manageable(c.slot))
        return CSL_REFUSED;
    // While the mode does not read, the call answers 0 and does nothing: no row runs, so nothing
    // is stored or sent.
    if (!c.st || !read_mode(c.slot, &c.mode))
        return 0;
    int rc;
    if (e->type == ELEMENT_PORT) {
        c.port = vkr_port_number(e);
        // The block offsets are computed from the port number, so numbers outside 1 to 4 must not
        // reach the rows.
        if (c.port == 0 || c.port > VKR_PORTS)
            return CSL_REFUSED;
        rc = port_row(c, id);
    } else {
        rc = slot_row(c, id);
    }
    // A COMMIT without objects is normal: the generator's configuration and the measurement
    // parameters are just kept in the record until their action is set.
    if (rc != 0 || set_op != SET_OP_COMMIT || msg.objects == 0)
        return rc;
    // Closes the message and gives its length; 0 means the objects did not fit into
    // VKR_SET_BUFFER.
    uint32_t length = vkr_finish_trans(msg.buf, msg.pos);
    if (length == 0) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): settings do not fit their message\n", "vkr_set_object", e->loc.text);
        return 1;
    }
    // The result speaks of the sending alone. The row has already put its value into the record by
    // this time, whatever the result is.
    return vkrSendMsg(c.to, msg.buf, length) == 0 ? 0 : 1;
}

int vkr_set_int_object(element *e, int32_t value, int set_op, uint32_t id)
{
    return vkr_set_object(e, value, nullptr, set_op, id);
}

int vkr_set_octets_object(element *e, const MIB_OctetString *value, int set_op, uint32_t id)
{
    // The number is 0 for these calls and the string rows do not look at it.
    return vkr_set_object(e, 0, value, set_op, id);
}

// ---- pluggable writes --------------------------------------------------------------------------------

int vkr_write_pluggables(element *port, int page, int offset, const uint8_t *data, int length, const char *fn,
                         int (*set)(element *e, int32_t value, int set_op, uint32_t id))
{
    // Returns the number of bytes taken, with 0 for a refused write. Two places can be written,
    // the tunable channel at 112 and the password at 123. The setter is a parameter, so the same
    // range checks can serve a driver with another setting table.
    SB_ASSERT_TEXT(port->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    if (length <= 0 || !data)
        return 0;
    const char *where = port->loc.text;
    if (page != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s only supports page 0", where, fn);
        return 0;
    }
    if (offset > 255) {
        sbmlog(LOG_ERR, nullptr, "%s: %s bad offset %d", where, fn, offset);
        return 0;
    }
    // The last byte written must be at 255 or below: offset 250 takes 6 bytes (250 + 6 - 1 = 255),
    // while 7 would reach 256.
    if (offset + length - 1 > 255) {
        sbmlog(LOG_ERR, nullptr, "%s: %s bad offset+len %d+%d", where, fn, offset, length);
        return 0;
    }
    int32_t value = 0;
    uint32_t id;
    // The value is read most significant byte first, so the bytes 0 and 20 at offset 112 select
    // channel 20; fewer than two bytes are refused as not supported.
    if (offset == 112 && length >= 2) {
        value = static_cast<int32_t>(get_be16(data));
        id = VKR_OID_PORT_TUNABLE_CHNL;
    } else if (offset == 123 && length >= 4) {
        value = static_cast<int32_t>(get_be32(data));
        id = VKR_OID_PORT_TUNABLE_PSWD;
    } else {
        sbmlog(LOG_ERR, nullptr, "%s: %s offset %d not supported", where, fn, offset);
        return 0;
    }
    // Goes straight to COMMIT. The row for these two objects has nothing to refuse in SUPPORTED or
    // CHECK, and it keeps no copy of the value. The log lines above name offset and length, not
    // the data.
    return set(port, value, SET_OP_COMMIT, id) == 0 ? length : 0;
}

int vx520_vkr_port_set_pluggables_data(element *port, int page, int offset, const uint8_t *data, int length)
{
    return vkr_write_pluggables(port, page, offset, data, length, PLUGGABLES_FN, vkr_set_int_object);
}

// ---- LEDs --------------------------------------------------------------------------------------------

int vkr_led_pair_row(int n, int rows)
{
    // Turns an LED number counted from 1 into a table row counted from 0. The first two map
    // straight, and after that the rows of each pair are swapped: 3 gives row 3 and 4 gives row 2,
    // 5 gives 5 and 6 gives 4. The number of rows has to be even, or the last LED would land one
    // row past the end.
    int k = n - 1;
    if (k < 0 || k > rows - 1)
        return -1;
    if (k <= 1)
        return k;
    return k % 2 == 0 ? n : n - 2;
}

void vkr_led_row_color(element *e, int row, int32_t *colour)
{
    const uint8_t *st = vkr_full_state(e);
    // A row of -1 from vkr_led_pair_row ends here, and the caller's colour stays as it was.
    if (row < 0 || row >= static_cast<int>(VKR_MAX_LEDS) || !st)
        return;
    uint32_t c = get_be32(st + vkr_led_color_at(static_cast<uint32_t>(row) + 1));
    *colour = static_cast<int32_t>(c > LED_COLOUR_FOLD ? c - LED_COLOUR_SHIFT : c);
}

int vkr_led_row_description(element *e, int row, char *buf, int size)
{
    const uint8_t *st = vkr_full_state(e);
    if (row < 0 || row >= static_cast<int>(VKR_MAX_LEDS) || !st)
        return 0;
    char text[VKR_LED_DESC_SIZE];
    // The text in the record may fill its field without a terminator, so one byte less is copied
    // and the terminator is added here.
    memcpy(text, st + vkr_led_desc_at(static_cast<uint32_t>(row) + 1), VKR_LED_DESC_SIZE - 1);
    text[VKR_LED_DESC_SIZE - 1] = '\0';
    return bounded_text(buf, size, text);
}

void vx520_vkr_get_led_color(element *e, int led, int32_t *colour)
{
    vkr_led_row_color(e, led_row(e, led), colour);
}

int vx520_vkr_get_led_description(element *e, int led, char *buf, int size)
{
    return vkr_led_row_description(e, led_row(e, led), buf, size);
}

// ---- the plug-in's steps shared with the demarcation module -------------------------------------------

int vx520_vkr_con_open(element *e, uint32_t con_id)
{
    // Opening the EEPROM first closes the slot's register connection, so the two are not open at
    // the same time.
    if (e->type == ELEMENT_SLOT && con_kind(con_id) == CON_KIND_EEPROM)
        vkr_slot_con_close(e, CON_ID_REGS);
    return vkr_slot_con_open(e, con_id);
}

void vkr_apply_stored_trace(element *e)
{
    char *text = nullptr;
    int32_t length = 0;
    int rc;
    {
        ro_tree_read_locked lock;
        // The lock covers the lookup alone. The text handed back belongs to this function, so it
        // can be used after the lock is released, and it is freed below whether or not it was
        // applied.
        rc = csl_string_get(&e->loc, VKR_TAG_RM_TRACE, &text, &length, GET_OP_ADMIN);
    }
    if (rc == 0 && text)
        rm_slot_set_rm_trace(e, text, length, SET_OP_COMMIT);
    free(text);
}

int vkr_greet_module(element *e, const char *fn)
{
    uint8_t *st = vkr_full_state(e);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[VKR_MSG_MAX]);
    if (!st || !buffer)
        return -1;
    // A module pulled in the middle of a message left its fragments on the
    // link, which would refuse this one's answer.  A remote unit shares its
    // local module's link: that module's greeting drops them.
    if (!e->loc.remote)
        vkrForgetMessages(e);
    if (vkrSendGreetMsg(e) != 0)
        return -1;
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): Greet/Event msg sent\n", fn, e->loc.text);
    // Drops the mark of an earlier greeting, so that the wait is for the answer to this one.
    put_be32(st + VKR_ST_ANSWERED, get_be32(st + VKR_ST_ANSWERED) & ~VKR_GREET_ANSWERED);
    if (vkrWaitResponse(e, cMgtGreet, buffer.get()) != 0)
        return -1;
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): Greet/Event response received\n", fn, e->loc.text);
    // The mark in the record is meaningful once the greeting has been answered; the port plug-in
    // later acts on the same byte.
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): TAVNM will %s linecard\n", fn, e->loc.text,
           st[VKR_SO_NM_CONFIGURED] ? "READ configuration FROM" : "WRITE configuration TO");
    // Takes the events that came along with the answer, so the record is up to date when the
    // caller goes on to read the mode.
    vkrProcessAllEvents(e);
    return 0;
}

// ---- slot element operations ---------------------------------------------------------------------------

// The twin in the slot below, unless a module of its own is there.
void vkr_place_span(element *e)
{
    // The twin sits one slot lower: a module in slot 5 puts board 100595 into slot 4. In slot 1
    // there is no room and nothing is placed.
    element *twin = e->id > 1 ? detect_element_sibling(e, e->id - 1, element_idc(e) + VKR_TWIN_STEP, 0,
                                                       DETECT_PRESENT | DETECT_FORCE_IDC)
                              : nullptr;
    if (twin)
        to_slot(twin)->module_type = element_idc(e);
}

int vx520_vkr_slot_plugin(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    // Too low for its twin: it stays out before it leaves anything behind,
    // in every pass; tried each pass, said once per arrival.
    if (!is_remote(e) && !span_exists(e, 1)) {
        // Said once per arrival, because the plug-in is tried again on each pass and would
        // otherwise fill the log.
        if (first_said(e, "span"))
            sbmlog(LOG_ERR, nullptr, "%s: no slot left of slot 1 for the module's twin\n", e->loc.text);
        return -1;
    }
    // The state record, and the trace mask within it, live in pmem.
    e->flags |= ELEM_KEEPS_CONFIG | ELEM_STATE_IN_PMEM;
    // A plug-in that failed is tried again, so a record from the earlier attempt may still be
    // here; it is freed before the new one is allocated.
    if (e->pmem)
        freeRegs(e->pmem);
    e->pmem = reallocRegs(nullptr, VKR_STATE_SIZE, 8);
    uint8_t *st = vkr_full_state(e);
    if (!st)
        return -1;
    // Zero is the starting point for the whole record; the seeds that differ from zero are set
    // later, in greet_module.
    memset(st, 0, VKR_STATE_SIZE);
    if (vkr_dnload_plugin(e) != 0)
        return -1;
    // These fields follow the clearing, which would wipe them.
    put_be32(st + VKR_ST_ENTRIES, VKR_ENTRIES_COMMON);
    st[VKR_ST_PORT_COUNT] = VKR_PORTS;
    st[VKR_ST_OPER_POLL_COUNTDOWN] = VKR_POLL_COUNTDOWN;
    // Replaces the driver record's variant 0 for this slot.
    to_slot(e)->portmap_variant = 2;
    // In this case the slot is plugged in without greeting the module, so there is no seeding, no
    // twin and no trap from here.
    if (FirstPollThrough())
        return default_slot_plugin(e);
    // Done before the greeting, so that the stored trace setting already applies to the first
    // messages.
    vkr_apply_stored_trace(e);
    uint32_t mode = 0;
    // On failure the twin has not been placed and the remote parent not linked, so the next
    // attempt starts without either.
    if (greet_module(e, &mode) != 0)
        return -1;

    vkr_place_span(e);
    if (is_remote(e)) {
        if (e->remote_parent)
            e->remote_parent->remote_child = e;
    } else if (is_cpe(mode)) {
        // A local module set to a CPE mode is reported by a trap, as it belongs at the far end of
        // a CO module.
        cpe_in_managed_chassis_trap(CPE_TRAP_SEVERITY, e);
    }
    return default_slot_plugin(e);
}

int vx520_vkr_slot_plugout(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    // The twin goes first, while the module's slot still stands; the loader's data is released
    // before the default plug-out.
    if (e->id > 1)
        remove_element_sibling(e, e->id - 1);
    vkr_dnload_release(e);
    return default_slot_plugout(e);
}

int vx520_vkr_slot_poll(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    uint32_t mode = 0;
    uint8_t *st = vkr_full_state(e);
    if (!st || !read_mode(e, &mode))
        return 0;
    // Answers to earlier requests enter the record here, ahead of the steps below that read it.
    vkrProcessAllEvents(e);
    if (is_co(mode))
        push_user_oam_rows(e, st);
    check_modes(e);
    uint8_t &countdown = st[VKR_ST_OPER_POLL_COUNTDOWN];
    if (countdown == 0) {
        countdown = VKR_POLL_COUNTDOWN;
        // The answer is not awaited: it arrives as an event and is taken in by a later poll. The
        // poll therefore does not block on a slow module.
        vkrSendGetOper(e);
    } else {
        countdown--;
    }
    if (is_co(mode)) {
        // An empty object gives the firmware loader its turn even when no message for it has come
        // in.
        VkrObject tick{};
        vkr_dnload(e, &tick);
    }
    default_slot_poll(e);
    return 0;
}

// ---- port element operations -----------------------------------------------------------------------------

void vx520_vkr_port_detect(element *e, int flags, int forced_idc)
{
    // The function is installed for slots and for ports, so the slot cases are settled first.
    if (e->type == ELEMENT_SLOT) {
        if (is_remote(e)) {
            vkr_remote_slot_detect(e, flags, forced_idc);
            return;
        }
        default_slot_detect(e, flags, forced_idc);
        return;
    }
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    element *sl = e->parent;
    uint32_t m = 0;
    read_mode(sl, &m);
    const uint8_t *st = vkr_full_state(sl);
    // Channel states of the slot the port is on. Without a record both are 0, which counts as
    // down.
    bool ch1 = channel_state(st, 1) == CHANNEL_UP, ch2 = channel_state(st, 2) == CHANNEL_UP;
    int32_t p = e->id;
    // The other trunk, as seen from ports 1 and 2; for the user ports this finds port 1.
    element *sibling = findChild(sl, p == 1 ? 2 : 1, ELEMENT_PORT, 0);

    // In single mode channel 1 decides for both trunks. In dual mode port 1 depends on channel 1
    // and port 2 on channel 2, so one far unit can be lost while the other stays.
    if (!is_remote(sl) && ((m == VKR_MODE_CO_SINGLE && !ch1) || (m == VKR_MODE_CO_DUAL && p == 1 && !ch1) ||
                           (m == VKR_MODE_CO_DUAL && p == 2 && !ch2))) {
        // No far unit to show behind this port.
        if (vkrCheckAccess(sl) == 0) {
            // Done only while the module can be reached; otherwise the flag keeps its last value.
            e->flags &= ~ELEM_REMOTE_PEER;
            if (p == 2)
                e->remote_chassis_offset = 0;
        }
        return;
    }
    // In single mode both trunks lead to one far unit, so once one of them carries the remote slot
    // the other must not open a second one.
    if (m == VKR_MODE_CO_SINGLE && sibling && (sibling->flags & ELEM_REMOTE_PEER)) {
        default_port_detect(e, flags, forced_idc);
        return;
    }
    if (is_remote(sl)) {
        element *rp = sl->remote_parent;
        // On the far unit the trunk port is tied to the local trunk port that carries the slot, so
        // each end can find the other.
        if (rp && ((p == 1 && ch1) || (p == 2 && ch2)))
            link_peers(e, rp);
        default_port_detect(e, flags, forced_idc);
        return;
    }
    // Runs once per appearance: the flag stays set until the far unit is lost or the port is
    // unplugged, so neither the offset nor the log line is repeated on each pass.
    if (((p == 1 && ch1) || (p == 2 && ch2)) && !(e->flags & ELEM_REMOTE_PEER)) {
        e->flags |= ELEM_REMOTE_PEER;
        // The offset picks the chassis of the far unit: port 2 in dual mode gets 1 and so chassis
        // 3, the other cases get 0 and chassis 2.
        e->remote_chassis_offset = p == 2 && m == VKR_MODE_CO_DUAL ? 1 : 0;
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): detected remote slot: offset = %d\n", "vx520_vkr_port_detect",
               ll_name(e), static_cast<int>(e->remote_chassis_offset));
    }
    default_port_detect(e, flags, forced_idc);
}

int vx520_vkr_port_plugin(element *port)
{
    SB_ASSERT_TEXT(port->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    port->flags |= ELEM_KEEPS_CONFIG;
    element *sl = port->parent;
    const uint8_t *st = vkr_full_state(sl);
    if (is_remote(sl) && sl->remote_parent && st) {
        uint32_t m = 0;
        read_mode(sl, &m);
        uint32_t ch = port_channel(m, static_cast<uint32_t>(port->id));
        // An existing link of the local trunk port is left alone, so a port plugged in later does
        // not take it over.
        if (ch && channel_state(st, ch) != 0 && !sl->remote_parent->remote_link)
            link_peers(port, sl->remote_parent);
    }
    // The pluggable port is set up before any setting is sent to it.
    int rc = sg_port_plugin(port);
    if (st && st[VKR_SO_NM_CONFIGURED] == 0) {
        // The daemon writes its configuration: the measurements stop first.
        struct {
            uint32_t id;
            int32_t value;
        } const stops[] = {{VKR_OID_TG_ACTION, TG_STOP}, {VKR_OID_PM_ACTION, MEASURE_STOP},
                           {VKR_OID_LGA_ACTION, MEASURE_STOP}};
        for (const auto &s : stops)
            if (vkr_set_int_object(port, s.value, SET_OP_SUPPORTED, s.id) == 0)
                vkr_set_int_object(port, s.value, SET_OP_COMMIT, s.id);
    }
    return rc;
}

int vx520_vkr_port_plugout(element *port)
{
    SB_ASSERT_TEXT(port->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    element *sl = port->parent;
    element *peer = port->remote_link;
    if (is_remote(sl) && peer) {
        element *rp = sl->remote_parent;
        element *local = rp ? rp->parent : nullptr;
        uint32_t fail = 0;
        // The local module holds the power-fail flag of the far unit, since the unit itself can no
        // longer be asked. If the flag is set, the trap names the remote slot; if it cannot be
        // read, that is only logged.
        if (!local || bitGet(local, SLOT_PWR_FAIL, 0, &fail, GET_OP_OPER) != 0)
            sbmlog(LOG_DEBUG, nullptr, "Lasp Gasp can not be confirmed.");
        else if (fail)
            slot_shutting_down_trap(LAST_GASP_SEVERITY, sl, "Last gasp");
        // The peer may have been linked to another port meanwhile, so its pointer is cleared only
        // while it still points here.
        if (peer->remote_link == port)
            peer->remote_link = nullptr;
        port->remote_link = nullptr;
    } else {
        // A local port forgets its far unit, so that detection can set the flag and the offset
        // afresh.
        port->flags &= ~ELEM_REMOTE_PEER;
        port->remote_chassis_offset = 0;
    }
    return sg_port_plugout(port);
}

int vx520_vkr_port_poll(element *port)
{
    SB_ASSERT_TEXT(port->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    element *sl = port->parent;
    uint8_t *st = vkr_full_state(sl);
    // Port 1 keeps its result in the slot's record for the other ports, which relies on port 1
    // being polled before them.
    if (port->id == 1) {
        uint32_t rc = static_cast<uint32_t>(vkr_port_poll(port));
        if (st)
            put_be32(st + VX_ST_PORT_POLL, rc);
        return static_cast<int>(rc);
    }
    uint32_t word = port_poll_word(sl);
    // A nonzero result of port 1 is passed on without polling this port. After a 0 the port is
    // polled, and the stored word is still what is returned.
    if (word == 0)
        vkr_port_poll(port);
    return static_cast<int>(word);
}

// ---- records -----------------------------------------------------------------------------------------

const slot_driver vx520_vkr_driver = {
    .reset = 2, .operation_type = 3, .portmap_variant = 0, .led_count = 8, .port_data_rows = 4, .model_suffix = 0,
    .pout_count = 256, .pin_count = 0, .slot_ops = &vkr_slot_ops, .elem_ops = &vkr_slot_elem_ops,
    .bits = vkr_bits.data(), .overrides = vkr_overrides, .descriptions = nullptr, .firmware = nullptr,
    .dip_rows = vkr_dip_rows, .dip_count = VKR_DIP_ROWS, .far_end = vkr_far_end,
    .place_span = vkr_place_span,
};

const slot_driver vx520_vkrv_driver = {
    .reset = 2, .operation_type = 3, .portmap_variant = 0, .led_count = 2, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 4, .pin_count = 0, .slot_ops = &vkrv_slot_ops, .elem_ops = &vkrv_slot_elem_ops,
    .bits = vkrv_bits, .overrides = nullptr, .descriptions = nullptr, .firmware = nullptr,
    .dip_rows = vkr_dip_rows, .dip_count = VKR_DIP_ROWS, .virtual_slot = true,
};
