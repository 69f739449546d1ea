// The remote-managed T1/E1 layer (rm_t1e1.h).
//
// A CO module in the chassis reaches its CPE over the SFP trunk; the CPE
// stands in the tree as a remote slot behind it.  Settings change the
// configuration cache (the items at RM_SLOT_CFG) and reach the module as
// SETs once it is marked configured; until then the one-shot configuration
// delivers the cache whole.
#include "sbtd/slots/rm/rm_t1e1.h"

#include "libhearth/hearth.h"
#include "libtagtree/mib_octet.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/slots/rm/vx520_rmyv.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

constexpr char T1E1_SRC[] = "slots/rm_t1e1";
// The asserted text is passed apart from the test itself, so a changed condition needs its text
// changed by hand as well.
#define T1E1_IS_PORT(e) SB_ASSERT_SRC_TEXT(T1E1_SRC, (e)->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT")
#define T1E1_IS_SLOT(e) SB_ASSERT_SRC_TEXT(T1E1_SRC, (e)->type == ELEMENT_SLOT, "me->me.type==ELEMENT_SLOT")

// MIB values.
constexpr int32_t V_NOT_SUPPORTED = 1, V_OFF = 2, V_ON = 3;
// rm_t1e1_port_get_link starts from V_LINK_NONE, so a bit that does not read is reported the same
// as a link that is down.
constexpr int32_t V_LINK_NONE = 2, V_LINK_UP = 4;
constexpr int32_t V_SPEED_10 = 2, V_SPEED_100 = 3;
constexpr int32_t V_TERM_120 = 3, V_TERM_100 = 4, V_TERM_75 = 5;
// The codes on the wire count from zero within each line type: T1 values 2 to 6 are codes 0 to 4,
// E1 values 7 and 8 are codes 0 and 1. The setter subtracts these bases and the getter adds them
// back, so both depend on the numbering being contiguous.
constexpr int32_t V_CABLE_T1_FIRST = 2, V_CABLE_T1_LAST = 6, V_CABLE_SHORT_HAUL = 7, V_CABLE_LONG_HAUL = 8;
// These numbers are also bit positions in the capabilities string built by
// rm_t1e1_port_get_proto_capabilities.
constexpr int32_t V_T1_AMI = 21, V_T1_B8ZS = 22, V_E1_AMI = 27, V_E1_HDB3 = 28;
constexpr int32_t V_RESET_SLOT = 5;
constexpr int32_t V_DDIAG_OFF = 1, V_DDIAG_ALARM = 4;
// Ten octets give bit positions 0 to 79, which leaves room for the highest line code value, 28.
constexpr int V_PROTO_CAPS_SIZE = 10;
constexpr int GET_OP_ANY = 4;  // a row of any kind

// Configuration items and SET parameters.
enum : int {
    ITEM_ENABLE = 2,
    ITEM_LOOPBACK = 4,
    ITEM_SPEED = 5,
    ITEM_ANEG = 7,
    ITEM_DUPLEX = 8,
    ITEM_CABLE_LEN = 16,
    ITEM_LINE_CODE = 17,
    ITEM_TERMINATION = 18,
    ITEM_RESET = 254,
};

// Port item bytes the cache update changes.
constexpr int CFG_BYTE6 = 6;         // bit 7 enable, bit 2 duplex
constexpr int CFG_SPEED = 9;
constexpr int CFG_ANEG = 11;         // bit 7 autonegotiation
constexpr int CFG_LINE = 13;         // bits 2-0 cable length, 5 termination, 6 long cable, 7 AMI
constexpr uint8_t CFG_ENABLE = 0x80, CFG_DUPLEX = 0x04, CFG_ANEG_ON = 0x80;
constexpr uint8_t CFG_CABLE_MASK = 0x07, CFG_TERM = 0x20, CFG_LONG = 0x40, CFG_AMI = 0x80;
constexpr int SLOT_CFG_SELECTED = 8;
constexpr int ITEM_COUNT_BYTE = 9;    // raised by one on the way to the module

constexpr uint8_t RESET_BYTE = 0x1B;
// The connection kind stands in bits 12 to 15 of the connection id; 0x4002, for example, has kind
// 4.
constexpr int CON_KIND_SHIFT = 12;
constexpr uint32_t CON_KIND_RM = 4;
constexpr int PORT_POLL_STATS = 0, PORT_POLL_SFP = 2;
constexpr uint8_t SFP_COUNTER_MASK = 0x0F;
constexpr int TRUNK_COUNTER_SHIFT = 8;
constexpr int TRAP_LOOPBACK_SEVERITY = 4;
constexpr uint8_t CON_OPEN = 1, CON_CLOSE = 0;

// ---- rows ------------------------------------------------------------------------------------

constexpr uint32_t POPER = BIT_KIND_POPER, PADMIN = BIT_KIND_PADMIN, PJUMPER = BIT_KIND_PJUMPER;
// All the jumper rows read bits of this one byte of the general status image, so they mean
// something only once that status has arrived.
constexpr uint32_t DIP = RM_IMG_GEN_STATUS + RM_GEN_DIP2;
constexpr uint32_t LINE_PAIRS = rm_t1e1_locrem(18);
// Two status bytes belong to each line, hence the stride of two; rows based at LINE_PAIRS and at
// LINE_PAIRS + 1 interleave without overlapping.
constexpr uint32_t PAIR = BIT_STRIDE_REG | bit_stride(2);
constexpr uint32_t ITEMS = BIT_STRIDE_REG | bit_stride(RM_PORT_CFG_SIZE);

}  // namespace

// Slot-wide functions. The eight jumper rows use up bits 7 to 0 of the DIP byte, while the rows
// below them read the local/remote status block. FUNC_END closes the table and has to stay last.
const BitEntry RmT1E1DefaultBits[] = {
    rm_t1e1_row(SLOT_ANEG, DIP, 7, PJUMPER),
    rm_t1e1_row(SLOT_LOOPBACK_TYPE, DIP, 6, PJUMPER),
    rm_t1e1_row(SLOT_LOOPBACK, DIP, 5, PJUMPER),
    rm_t1e1_row(PORT_TERMINATION, DIP, 4, PJUMPER),
    rm_t1e1_row(SLOT_CABLE_LEN, DIP, 3, PJUMPER),
    rm_t1e1_row(SLOT_CPE, DIP, 2, PJUMPER),
    rm_t1e1_row(SLOT_MNG_ENABLE, DIP, 1, PJUMPER),
    rm_t1e1_row(SLOT_TDM_IF, DIP, 0, PJUMPER),
    rm_t1e1_row(SLOT_TRUNK_LINK, rm_t1e1_locrem(1), 0, POPER),
    rm_t1e1_row(SLOT_OAM_STABLE, rm_t1e1_locrem(2), 3, POPER),
    rm_t1e1_row(SLOT_TRUNK_LPBK, rm_t1e1_locrem(2), 1, PADMIN),
    rm_t1e1_row(224, rm_t1e1_locrem(9), 3, POPER),
    rm_t1e1_row(225, rm_t1e1_locrem(9), 1, POPER),
    rm_t1e1_row(FUNC_END, 0, 0, 0),
};

// Per-line functions for indexes 1 to 4. Cable length, encoding and enable have two rows each: the
// operational one reads the module's status, the administrative one reads the cached port item,
// and the caller's get_op chooses between them. The bit positions differ as well: the length code
// is in bits 7 to 5 of the status byte but in bits 2 to 0 of the cached byte. Loopback,
// termination and receive sensitivity have an operational row alone here.
const BitEntry RmT1E1PortBits[] = {
    rm_t1e1_row(PORT_CABLE_LEN, LINE_PAIRS, 5, POPER | PAIR | bit_width(3), 1, 4),
    rm_t1e1_row(PORT_RX_SENS, LINE_PAIRS, 4, POPER | PAIR, 1, 4),
    rm_t1e1_row(PORT_ENABLE, LINE_PAIRS, 3, POPER | PAIR, 1, 4),
    rm_t1e1_row(PORT_TERMINATION, LINE_PAIRS, 2, POPER | PAIR, 1, 4),
    rm_t1e1_row(PORT_ENCODING, LINE_PAIRS, 1, POPER | PAIR, 1, 4),
    rm_t1e1_row(PORT_LOOPBACK, LINE_PAIRS, 0, POPER | PAIR, 1, 4),
    rm_t1e1_row(PORT_RX_AIS, LINE_PAIRS + 1, 3, POPER | PAIR, 1, 4),
    rm_t1e1_row(PORT_RX_LOS, LINE_PAIRS + 1, 0, POPER | PAIR, 1, 4),
    rm_t1e1_row(PORT_CABLE_LEN, rm_t1e1_item(3, CFG_LINE), 0, PADMIN | ITEMS | bit_width(3), 1, 4),
    rm_t1e1_row(PORT_ENCODING, rm_t1e1_item(3, CFG_LINE), 7, PADMIN | ITEMS, 1, 4),
    rm_t1e1_row(PORT_ENABLE, rm_t1e1_item(3, CFG_BYTE6), 7, PADMIN | ITEMS, 1, 4),
    rm_t1e1_row(FUNC_END, 0, 0, 0),
};

namespace {

const char *t1e1_at(const element *e) { return e->loc.text; }

// Clears the result before reading, so callers that go on after a failed read see 0 and not a
// stale value.
int t1e1_bit(element *e, uint32_t func, int32_t idx, uint32_t *v, int get_op)
{
    *v = 0;
    return bitGet(e, func, idx, v, get_op);
}

int32_t on_off(uint32_t v) { return v ? V_ON : V_OFF; }

// The common answer for a value the port does not have. A read of any kind gets "not supported" as
// a successful value; for the other kinds port_not_supported_value decides both value and return
// code.
int t1e1_not_supported(int32_t *value, int get_op)
{
    if (get_op == GET_OP_ANY) {
        *value = V_NOT_SUPPORTED;
        return 0;
    }
    return port_not_supported_value(value, get_op, V_NOT_SUPPORTED, V_NOT_SUPPORTED);
}

// A port without a port code row gives 0 instead of failing, so the role tests below can be called
// on it.
uint32_t t1e1_code(element *port)
{
    const portcode_row *r = to_port(port)->row;
    return r ? r->code : 0;
}

// Tests the state flag recorded in the module's data. rm_t1e1_slot_get_manageable is a different
// question: it works the answer out afresh from the jumpers and the side.
bool t1e1_manageable(element *slot)
{
    const uint8_t *rm = get_rm(slot);
    return rm && rm_has_state(rm, RM_STATE_MANAGEABLE);
}

// The port data rows of the slot's driver: the port items of the cache.
int t1e1_rows(element *slot)
{
    // A driver that names no row count has one item per child port.
    uint32_t rows = to_slot(slot)->port_data_rows;
    return rows ? static_cast<int>(rows) : slot->nmaxchildren;
}

// The ports the slot's context has items for.
int t1e1_context_ports(const element *slot)
{
    // RM_CONTEXT_SIZE already covers the first port's item, hence the + 1: a context of exactly
    // that size serves one port, and each further RM_PORT_CFG_SIZE registers add one more.
    return (slot->pmem->nregs - RM_CONTEXT_SIZE) / RM_PORT_CFG_SIZE + 1;
}

// The cached item of port p, or none (logged) when the context has no room.
uint8_t *t1e1_item(element *slot, int p)
{
    // Without module data there is no cache, and this case returns without logging.
    if (!get_rm(slot))
        return nullptr;
    // The multiplexer's context also holds the items of its line module.
    int max = t1e1_context_ports(slot);
    // Ports count from 1, so 0 is refused too. The upper limit comes from the context size and not
    // from the number of children, because the context may hold items of ports that are not this
    // slot's own.
    if (p < 1 || p > max) {
        sbmlog(LOG_ERR, nullptr, "tlv_from_pi(%s) failed! max %d!\n", t1e1_at(slot), max);
        return nullptr;
    }
    return slot->pmem->bank + rm_port_cfg_at(p);
}

// 0 while the port's cached autonegotiation bit is clear, else -90.
int t1e1_aneg_cached(element *port)
{
    const uint8_t *item = t1e1_item(port->parent, port->id);
    // An item that cannot be found counts as autonegotiation off, so the caller goes on to its own
    // read.
    return item && (item[CFG_ANEG] & CFG_ANEG_ON) ? NOT_IN_CSL : 0;
}

// The line type: 0 T1, 1 E1; -1 when the jumper does not read.
int t1e1_is_e1(element *slot)
{
    uint32_t v = 0;
    // T1 and E1 use different value ranges, so a failed read must stay distinct from 0; callers
    // test for a negative result before they use the type.
    if (t1e1_bit(slot, SLOT_TDM_IF, 0, &v, GET_OP_JUMPER) != 0)
        return -1;
    return v ? 1 : 0;
}

// The front of every setter: -95 unless manageable and the item allowed.
int t1e1_setter_checks(element *port, int item)
{
    element *slot = port->parent;
    // Asking through the hook and not calling rm_t1e1_IsConfigAllowed directly leaves the decision
    // to the slot's own driver. The setters run this before looking at the value, so a refused
    // port answers the same whatever the value is.
    if (!t1e1_manageable(slot) || !rm_hook_IsConfigAllowed(slot, port, item))
        return CSL_REFUSED;
    return 0;
}

uint8_t t1e1_set_cmd(element *slot) { return isRemote(slot) ? RM_CMD_SET_REMOTE : RM_CMD_SET_LOCAL; }

// Folds every failure of the message layer into -1, so its own codes do not reach the setters'
// callers.
int t1e1_send(element *slot, uint8_t id, const uint8_t *bytes, int n)
{
    return rm_set_cmd_message(slot, t1e1_set_cmd(slot), id, bytes, n) == 0 ? 0 : -1;
}

// Together with t1e1_remote_cpe this names the two manageable arrangements: a CO in the local
// chassis and a CPE behind it. A local CPE or a remote CO matches neither.
bool t1e1_local_co(element *slot) { return !isRemote(slot) && !RmIsCpe(slot); }
bool t1e1_remote_cpe(element *slot) { return isRemote(slot) && RmIsCpe(slot); }

// Remote ports are polled only while their local module is the active CO.
bool t1e1_pollable_side(element *port)
{
    element *slot = port->parent;
    if (!isRemote(slot))
        return true;
    // A remote slot whose local module cannot be found is not polled.
    element *local = rm_local_module(slot);
    return local && RmIsActiveCo(local);
}

}  // namespace

// ---- port roles ----------------------------------------------------------------------------

bool rm_t1e1_is_tdm(element *port)
{
    // Both line connectors count as TDM; they differ in termination, which is fixed on the BNC and
    // selectable on the RJ48.
    uint32_t code = t1e1_code(port);
    return code == RM_T1E1_CODE_BNC || code == RM_T1E1_CODE_RJ48;
}

bool rm_t1e1_is_copper(element *port) { return t1e1_code(port) == RM_T1E1_CODE_COPPER; }

int rm_t1e1_IsTrunkPort(element *port)
{
    T1E1_IS_PORT(port);
    return t1e1_code(port) == RM_T1E1_CODE_TRUNK;
}

// ---- hooks ---------------------------------------------------------------------------------

int rm_t1e1_IsConfigAllowed(element *slot, element *port, int item)
{
    T1E1_IS_SLOT(slot);
    bool remote = isRemote(slot);
    bool cpe = RmIsCpe(slot);
    // Lets through a local CO (both 0) and a remote CPE (both 1). A local CPE or a remote CO is
    // refused for every item, which the cases below rely on.
    if (cpe != remote)
        return 0;
    // The port may be null for slot items. Both roles are then false, and of the cases below only
    // the reset can still be allowed.
    bool tdm = port && rm_t1e1_is_tdm(port);
    bool copper = port && rm_t1e1_is_copper(port);
    switch (item) {
    case ITEM_ENABLE:
        // The trunk is left out, so the port that carries the management path cannot be disabled.
        return tdm || copper;
    case ITEM_LOOPBACK:
        // Lines can be looped on either side, copper only on the CO and the trunk only on the CPE.
        // rm_t1e1_port_get_loopback leaves out the same two cases, CO trunk and CPE copper, so the
        // two must change together.
        return tdm || (copper && !cpe) || (port && cpe && rm_t1e1_IsTrunkPort(port));
    case ITEM_SPEED:
    case ITEM_ANEG:
    case ITEM_DUPLEX:
        return copper;
    case ITEM_CABLE_LEN:
    case ITEM_LINE_CODE:
        return tdm;
    case ITEM_TERMINATION:
        return port && t1e1_code(port) == RM_T1E1_CODE_RJ48;
    case ITEM_RESET:
        // After the side test above, not remote means a local CO.
        return !remote;
    default:
        return 0;
    }
}

// Translates a download file name into the code for its target. An application image gives 2 for
// the local side and 4 for the remote one, the FPGA image 1 and 3. Any side other than
// RM_DL_PHASE_LOCAL counts as remote; a null or unknown name gives -1.
int rm_t1e1_GetFileCode(int side, const char *file)
{
    if (!file)
        return -1;
    bool local = side == RM_DL_PHASE_LOCAL;
    for (const char *app : {"raxapp.bin", "jyoapp.bin", "vupapp.bin"})
        if (strcmp(file, app) == 0)
            return local ? 2 : 4;
    if (strcmp(file, "vupfpga.bin") == 0)
        return local ? 1 : 3;
    return -1;
}

// Writes a SET's value into the cached port item, so that a later one-shot block carries it.
// Returns 0 when the cache changed and the slot was flagged for another one-shot. It returns 1
// when the item is not cached, when the value is too short or names no cached port, and also when
// the cache did change but the slot is already marked configured.
int rm_t1e1_UpdateCache(element *slot, uint8_t id, const uint8_t *value, int n)
{
    T1E1_IS_SLOT(slot);
    int need;
    switch (id) {
    case ITEM_ENABLE:
    case ITEM_CABLE_LEN:
    case ITEM_LINE_CODE:
    case ITEM_TERMINATION:
        // The port number and one value byte.
        need = 2;
        break;
    case ITEM_ANEG:
        // Port number, autonegotiation, speed and duplex travel together in one SET, so speed and
        // duplex have no cases of their own here.
        need = 4;
        break;
    default:
        // Loopback and reset end here too: they are momentary and are not kept in the cache.
        return 1;
    }
    if (n < need)
        return 1;
    // Bit 7 of the number is dropped before the lookup, so 0x83 finds the item of port 3.
    uint8_t *item = t1e1_item(slot, value[0] & 0x7F);
    if (!item)
        return 1;
    switch (id) {
    case ITEM_ENABLE:
        // Byte 6 holds the duplex bit as well, so only the enable bit may change.
        item[CFG_BYTE6] = static_cast<uint8_t>(value[1] ? item[CFG_BYTE6] | CFG_ENABLE : item[CFG_BYTE6] & ~CFG_ENABLE);
        break;
    case ITEM_ANEG:
        // The byte is stored whole. t1e1_aneg_cached tests bit 7 of it, so the sender has to
        // supply autonegotiation in that bit.
        item[CFG_ANEG] = value[1];
        item[CFG_SPEED] = value[2];
        item[CFG_BYTE6] =
            static_cast<uint8_t>(value[3] & 1 ? item[CFG_BYTE6] | CFG_DUPLEX : item[CFG_BYTE6] & ~CFG_DUPLEX);
        break;
    case ITEM_CABLE_LEN: {
        uint8_t len = value[1] & CFG_CABLE_MASK;
        // Length and long-cable bits are replaced while termination and AMI are kept. With the
        // byte at 0xE1 and a new length of 3, kept is 0xA0 and the result 0xE3; a length of 0
        // would leave 0xA0. The long bit is derived from the length, so the third byte sent by the
        // setter is not needed.
        uint8_t kept = item[CFG_LINE] & static_cast<uint8_t>(~(CFG_CABLE_MASK | CFG_LONG));
        item[CFG_LINE] = static_cast<uint8_t>(kept | len | (len ? CFG_LONG : 0));
        break;
    }
    case ITEM_LINE_CODE:
        item[CFG_LINE] = static_cast<uint8_t>(value[1] ? item[CFG_LINE] | CFG_AMI : item[CFG_LINE] & ~CFG_AMI);
        break;
    // Only ITEM_TERMINATION gets this far; the first switch has already returned for all items not
    // listed there.
    default:
        item[CFG_LINE] = static_cast<uint8_t>(value[1] & 1 ? item[CFG_LINE] | CFG_TERM : item[CFG_LINE] & ~CFG_TERM);
        break;
    }
    int mark = 0;
    // A mark that cannot be read counts as not configured, so the slot is flagged below. A
    // needless one-shot repeats the cache, whereas a missing one would lose the change.
    if (rmyv_slot_shown_mark(slot, &mark) == 0 && mark)
        return 1;
    // Not seen configured yet: a one-shot block already on its way does not
    // carry this change, so the next detection sends the cache again.
    slot->flags |= ELEM_ONESHOT_CFG;
    return 0;
}

// Gives the interface number that the loopback SET uses: 1 for the active trunk, the marked port
// id for a line, 0 for the rest. The other SETs use rm_t1e1_Port_to_Port_Num, which differs for
// trunk and copper, so the two are not interchangeable.
int rm_t1e1_Port_to_Interface(element *port, uint8_t *out)
{
    T1E1_IS_PORT(port);
    if (rm_hook_IsActiveTrunkPort(port))
        *out = 1;
    else if (rm_t1e1_is_tdm(port))
        *out = static_cast<uint8_t>(port->id | RM_T1E1_TDM_NUMBER);
    else
        *out = 0;
    return 0;
}

// Gives the port number for the enable, cable length and line code SETs. Lines carry the
// RM_T1E1_TDM_NUMBER mark on top of their id; other ports use the plain id.
int rm_t1e1_Port_to_Port_Num(element *port, uint8_t *out)
{
    T1E1_IS_PORT(port);
    *out = static_cast<uint8_t>(rm_t1e1_is_tdm(port) ? port->id | RM_T1E1_TDM_NUMBER : port->id);
    return 0;
}

// Compares the SFP change counter in the module's status with the one remembered for the active
// trunk, and asks for the SFP to be read again when they differ. Only the local side's counter is
// looked at.
void rm_t1e1_CheckSfpChanged(element *slot, const uint8_t *locrem_status)
{
    uint8_t *rm = get_rm(slot);
    element *trunk = rm ? rm_hook_GetActiveTrunkPort(slot) : nullptr;
    if (!trunk)
        return;
    const uint8_t *side = locrem_status + RM_LR_LOCAL_SIDE + RM_SIDE_SFP_COUNTERS;
    // The trunk's counter is the low four bits of the high byte: a word of 0x0503 gives 5. It
    // wraps from 15 to 0, so it can only be compared for inequality.
    uint8_t counter = static_cast<uint8_t>((get_be16(side) >> TRUNK_COUNTER_SHIFT) & SFP_COUNTER_MASK);
    uint8_t *state = rm_sfp_change_state(rm, trunk->id);
    if (!state)
        return;
    // While a reread is pending the remembered counter stays as it is, so a further change in that
    // time still shows as a difference later. The new counter and the flag are stored in one
    // assignment, which replaces the whole byte.
    if (counter != (*state & SFP_COUNTER_MASK) && !(*state & RM_PLUGGABLE_REREAD))
        *state = static_cast<uint8_t>(counter | RM_PLUGGABLE_REREAD);
}

int rm_t1e1_IsPortPollAllowed(element *port, int kind)
{
    if (!t1e1_pollable_side(port))
        return 0;
    switch (kind) {
    case PORT_POLL_STATS:
        // Agrees with rm_t1e1_port_get_stats, which has no counters for line ports.
        return !rm_t1e1_is_tdm(port);
    case PORT_POLL_SFP:
        return rm_t1e1_IsTrunkPort(port) && RmIsPollable(port->parent);
    default:
        return 0;
    }
}

// A narrower rule than rm_t1e1_IsPortPollAllowed: statistics are not polled at all, and the SFP
// poll needs a slot that is open for reading and writing, not merely pollable.
int rm_t1e1_q_IsPortPollAllowed(element *port, int kind)
{
    return t1e1_pollable_side(port) && kind == PORT_POLL_SFP && rm_t1e1_IsTrunkPort(port) &&
           RmIsReadWrite(port->parent);
}

// ---- slot operations -------------------------------------------------------------------------

int rm_t1e1_set_reset(element *slot, int32_t value, int set_op)
{
    T1E1_IS_SLOT(slot);
    uint8_t *rm = get_rm(slot);
    if (!rm || !t1e1_manageable(slot) || !rm_hook_IsConfigAllowed(slot, nullptr, ITEM_RESET) ||
        value != V_RESET_SLOT)
        return CSL_REFUSED;
    // Calls that only test the request end here, with every check done and nothing sent.
    if (set_op != SET_OP_COMMIT)
        return 0;
    const uint8_t how = RESET_BYTE;
    if (rm_cmd_message(slot, RM_CMD_RESET, &how, 1) != 0)
        return -1;
    // Set only after the command went out, so a failed send leaves the slot's state as it was.
    rm_set_state(rm, RM_STATE_RESET, true);
    return 0;
}

int rm_t1e1_slot_get_manageable(element *slot)
{
    T1E1_IS_SLOT(slot);
    const uint8_t *rm = get_rm(slot);
    // Until the general status has arrived the jumper byte holds nothing to judge by, so the slot
    // is not manageable yet.
    if (!rm || !rm_has_state(rm, RM_STATE_GEN_STATUS) || !(t1e1_local_co(slot) || t1e1_remote_cpe(slot)))
        return 0;
    uint32_t v = 0;
    // A jumper that does not read counts as management enabled.
    if (t1e1_bit(slot, SLOT_MNG_ENABLE, 0, &v, GET_OP_JUMPER) != 0)
        return 1;
    return v ? 1 : 0;
}

// Sends the whole cache to the module in one block: the slot part followed by the port items. When
// the send has to wait or fails, ELEM_ONESHOT_CFG is set again so that it is tried later.
int rm_t1e1_slot_exec_oneshot_cfg(element *slot)
{
    T1E1_IS_SLOT(slot);
    uint8_t *rm = get_rm(slot);
    if (!rm)
        return 0;
    if (!rm_has_state(rm, RM_STATE_MANAGEABLE)) {
        // Leaves without setting the flag, and logs only when the slot is not simply waiting for
        // its status.
        if (!rm_oneshot_waits_for_status(slot))
            sbmlog(LOG_DEBUG, nullptr, "%s: not mngable, not oneshoting, not mark_for_oneshot\n", t1e1_at(slot));
        return 0;
    }
    // Not an error, only too early: the flag is put back and 0 returned.
    if (!RmCheckSlotNumberSet(slot)) {
        slot->flags |= ELEM_ONESHOT_CFG;
        return 0;
    }
    int rows = t1e1_rows(slot);
    // Checking the last row is enough, since the limit is an upper bound on the port number; the
    // copy loop can then compute its addresses unchecked. A slot with no rows fails here as well,
    // because port 0 is invalid.
    if (!t1e1_item(slot, rows)) {
        slot->flags |= ELEM_ONESHOT_CFG;
        return -1;
    }
    uint8_t *cache = slot->pmem->bank + RM_SLOT_CFG;
    // Slot part first, then the items of ports 1 to rows without gaps. The size depends on the row
    // count, so the block is built per call.
    std::vector<uint8_t> block(static_cast<size_t>(RM_SLOT_CFG_SIZE + RM_PORT_CFG_SIZE * rows), 0);
    // Cleared in the cache itself, before the copy, so both the cache and the block hold 0.
    cache[SLOT_CFG_SELECTED] = 0;
    memcpy(block.data(), cache, RM_SLOT_CFG_SIZE);
    for (int p = 1; p <= rows; p++) {
        uint8_t *to = block.data() + RM_SLOT_CFG_SIZE + RM_PORT_CFG_SIZE * (p - 1);
        memcpy(to, slot->pmem->bank + rm_port_cfg_at(p), RM_PORT_CFG_SIZE);
        // Raised in the copy and not in the cache; otherwise every repeated send would add one
        // more.
        to[ITEM_COUNT_BYTE] = static_cast<uint8_t>(to[ITEM_COUNT_BYTE] + 1);
    }
    int rc = rm_cmd_message(slot, RM_CMD_SLOT_CFG, block.data(), static_cast<int>(block.size()));
    // A failure does not end the function: the loopback step below still runs, and rc is returned
    // after it.
    if (rc != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s exec_cfg failed, mark for oneshot\n", __func__, t1e1_at(slot));
        slot->flags |= ELEM_ONESHOT_CFG;
    }
    if (to_slot(slot)->portmap_variant == 2) {
        // The multiplexer's lines stand in the slot below: their loopbacks
        // go off with every configuration.
        element *sibling = slot->parent ? findChild(slot->parent, slot->id - 1, ELEMENT_SLOT, 1) : nullptr;
        if (!sibling) {
            sbmlog(LOG_DEBUG, nullptr, "%s: %s no line module in slot %d\n", __func__, t1e1_at(slot),
                   static_cast<int>(slot->id - 1));
        } else {
            // Position 0 is unused and empty positions are skipped. Each call makes its own checks
            // and its result is dropped, so one refusing port does not stop the others or change
            // rc.
            for (int p = 1; p <= sibling->nmaxchildren; p++)
                if (element *port = sibling->children_map ? sibling->children_map[p] : nullptr)
                    rm_t1e1_port_set_loopback(port, V_OFF, SET_OP_COMMIT);
        }
    }
    return rc;
}

namespace {

// Picks the connections that go through the module's access switch: ids 1 and 3, and those of kind
// 4. Open and close must share this test, or a connection opened on one path would be closed on
// the other.
bool t1e1_rm_connection(element *e, uint32_t con_id)
{
    return e->type == ELEMENT_SLOT &&
           (con_id == 1 || con_id == 3 || ((con_id >> CON_KIND_SHIFT) & 0xF) == CON_KIND_RM);
}

}  // namespace

int rm_t1e1_slot_con_open(element *e, uint32_t con_id)
{
    if (t1e1_rm_connection(e, con_id)) {
        const uint8_t on = CON_OPEN;
        return rm_access(e, 0, 1, &on);
    }
    // Ports and the other connection ids take the general path.
    return default_con_open(e, con_id);
}

int rm_t1e1_slot_con_close(element *e, uint32_t con_id)
{
    if (t1e1_rm_connection(e, con_id)) {
        const uint8_t off = CON_CLOSE;
        return rm_access(e, 0, 1, &off);
    }
    return default_con_close(e, con_id);
}

// ---- LEDs ------------------------------------------------------------------------------------

int32_t rm_t1e1_rm_type_colour(element *slot)
{
    uint32_t oam = 0, cpe = 0;
    // The partner's type is shown only while OAM with it is stable; an unreadable bit counts as
    // not stable.
    if (t1e1_bit(slot, SLOT_OAM_STABLE, 0, &oam, GET_OP_OPER) != 0 || !oam)
        return RM_T1E1_LED_OFF;
    // An unreadable jumper shows green, the CO colour.
    return t1e1_bit(slot, SLOT_CPE, 0, &cpe, GET_OP_JUMPER) == 0 && cpe ? RM_T1E1_LED_AMBER : RM_T1E1_LED_GREEN;
}

// Children are mapped from 1. The result may be null for an empty position, and the LED functions
// below then leave the caller's colour alone.
element *rm_t1e1_led_port(element *slot, int n)
{
    if (!slot->children_map || n < 1 || n > slot->nmaxchildren)
        return nullptr;
    return slot->children_map[n];
}

void rm_t1e1_led_link(element *port, int32_t *colour)
{
    if (!port)
        return;
    int32_t link = 0;
    rm_t1e1_port_get_link(port, &link);
    *colour = link == V_LINK_UP ? RM_T1E1_LED_GREEN : RM_T1E1_LED_OFF;
}

void rm_t1e1_led_speed(element *port, int32_t *colour)
{
    if (!port)
        return;
    int32_t speed = 0;
    // Autonegotiation does not hide the speed here: that check belongs to administrative reads,
    // and this one takes a row of any kind.
    rm_t1e1_port_get_speed(port, &speed, GET_OP_ANY);
    *colour = speed == V_SPEED_100 ? RM_T1E1_LED_AMBER : RM_T1E1_LED_OFF;
}

// The reverse of the link LED: amber means no link. On a line port the link follows the
// loss-of-signal bit, and a bit that cannot be read also shows amber.
void rm_t1e1_led_rx_los(element *port, int32_t *colour)
{
    if (!port)
        return;
    int32_t link = 0;
    rm_t1e1_port_get_link(port, &link);
    *colour = link == V_LINK_UP ? RM_T1E1_LED_OFF : RM_T1E1_LED_AMBER;
}

void rm_t1e1_led_ddiag(element *port, int32_t *colour)
{
    if (!port)
        return;
    // Zeroed because the port may have no getDDiag. The status is then neither alarm nor off and
    // falls into the last colour below.
    ddiag_result dd{};
    const PortOps *ops = to_port(port)->port_ops;
    if (ops && ops->getDDiag)
        ops->getDDiag(port, &dd);
    *colour = dd.status == V_DDIAG_ALARM ? RM_T1E1_LED_AMBER
              : dd.status == V_DDIAG_OFF ? RM_T1E1_LED_OFF
                                         : RM_T1E1_LED_GREEN;
}

// Link comes first: green when up, amber for an SFP present without link, off for an empty cage or
// an unreadable bit.
void rm_t1e1_led_present(element *port, int32_t *colour)
{
    if (!port)
        return;
    int32_t link = 0;
    rm_t1e1_port_get_link(port, &link);
    if (link == V_LINK_UP) {
        *colour = RM_T1E1_LED_GREEN;
        return;
    }
    uint32_t present = 0;
    *colour = t1e1_bit(port->parent, PORT_PO_PRESENT, port->id, &present, GET_OP_ANY) == 0 && present
                  ? RM_T1E1_LED_AMBER
                  : RM_T1E1_LED_OFF;
}

namespace {
// The order is the LED numbering less one and must match the cases in rm_t1e1_slot_get_led_color.
constexpr const char *t1e1_mux_leds[] = {"Link/Activity", "Speed", "Power", "RM type (CO/CPE)",
                                         "Digital Diagnostics", "SFP Present"};
// Child positions on the multiplexer, copper first and then trunk. The line module has one LED for
// each of its four ports.
constexpr int T1E1_MUX_COPPER = 1, T1E1_MUX_TRUNK = 2, T1E1_TDM_LEDS = 4;

int t1e1_led_text(const char *const *texts, int count, int led, char *buf, int size)
{
    if (led < 1 || led > count || size <= 0)
        return -1;
    // Longer texts are cut to the buffer and still terminated; a size of 0 or less was refused
    // above.
    snprintf(buf, static_cast<size_t>(size), "%s", texts[led - 1]);
    return 0;
}
}  // namespace

int rm_t1e1_slot_get_led_description(element *slot, int led, char *buf, int size)
{
    T1E1_IS_SLOT(slot);
    return t1e1_led_text(t1e1_mux_leds, static_cast<int>(std::size(t1e1_mux_leds)), led, buf, size);
}

void rm_t1e1_slot_get_led_color(element *slot, int led, int32_t *colour)
{
    T1E1_IS_SLOT(slot);
    switch (led) {
    case 1:
        rm_t1e1_led_link(rm_t1e1_led_port(slot, T1E1_MUX_COPPER), colour);
        break;
    case 2:
        rm_t1e1_led_speed(rm_t1e1_led_port(slot, T1E1_MUX_COPPER), colour);
        break;
    case 3:
        *colour = RM_T1E1_LED_GREEN;
        break;
    case 4:
        *colour = rm_t1e1_rm_type_colour(slot);
        break;
    case 5:
        rm_t1e1_led_ddiag(rm_t1e1_led_port(slot, T1E1_MUX_TRUNK), colour);
        break;
    case 6:
        rm_t1e1_led_present(rm_t1e1_led_port(slot, T1E1_MUX_TRUNK), colour);
        break;
    // Unknown LEDs leave the caller's colour unchanged.
    default:
        break;
    }
}

int rm_t1e1_tdm_slot_get_led_description(element *slot, int led, char *buf, int size)
{
    T1E1_IS_SLOT(slot);
    if (led < 1 || led > T1E1_TDM_LEDS || size <= 0)
        return -1;
    // All four LEDs carry the same text; the number tells only which port it belongs to.
    snprintf(buf, static_cast<size_t>(size), "RX_LOS");
    return 0;
}

void rm_t1e1_tdm_slot_get_led_color(element *slot, int led, int32_t *colour)
{
    T1E1_IS_SLOT(slot);
    if (led >= 1 && led <= T1E1_TDM_LEDS)
        rm_t1e1_led_rx_los(rm_t1e1_led_port(slot, led), colour);
}

// ---- port getters ------------------------------------------------------------------------

int rm_t1e1_port_get_manageable(element *port)
{
    T1E1_IS_PORT(port);
    return rm_t1e1_slot_get_manageable(port->parent);
}

// Serves slots and ports alike. For a trunk port it first decides whether a remote peer stands
// behind it, then hands on to the default detection, so the peer flag is already up to date when
// that runs.
void rm_t1e1_port_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_SLOT) {
        rm_slot_detect(e, flags, forced_idc);
        return;
    }
    element *slot = e->parent;
    if (rm_t1e1_IsTrunkPort(e)) {
        uint32_t link = 0, oam = 0;
        // When a bit does not read, nothing is decided: the peer flag keeps its value and the
        // default detection is skipped for this round.
        if (t1e1_bit(slot, SLOT_TRUNK_LINK, 0, &link, GET_OP_OPER) != 0 ||
            t1e1_bit(slot, SLOT_OAM_STABLE, 0, &oam, GET_OP_OPER) != 0 || !get_rm(slot))
            return;
        uint8_t co = slot->pmem->bank[RM_IMG_GEN_STATUS + RM_GEN_CO_STATUS];
        bool co_good = co == RM_CO_ACTIVE || co == RM_CO_INACTIVE || co == RM_CO_LINKED;
        // A peer needs all three: trunk link, stable OAM and a CO status among the accepted ones.
        // Link alone does not prove that a managed partner answers.
        if (link && oam && co_good) {
            e->flags |= ELEM_REMOTE_PEER;
            // On the remote side the two trunk ends are tied to each other: this port and the
            // local port that the remote slot hangs from. Both pointers are set together so the
            // link can be followed from either end.
            if (isRemote(e) && slot->remote_parent && slot->remote_parent->type == ELEMENT_PORT) {
                e->remote_link = slot->remote_parent;
                slot->remote_parent->remote_link = e;
            }
        } else {
            e->flags &= ~ELEM_REMOTE_PEER;
        }
    }
    default_port_detect(e, flags, forced_idc);
}

int rm_t1e1_port_get_link(element *port, int32_t *value)
{
    T1E1_IS_PORT(port);
    element *slot = port->parent;
    *value = V_LINK_NONE;
    uint32_t v = 0;
    if (rm_t1e1_is_copper(port)) {
        if (t1e1_bit(slot, SLOT_USER_LINK, 0, &v, GET_OP_OPER) == 0 && v)
            *value = V_LINK_UP;
    } else if (rm_t1e1_is_tdm(port)) {
        // The bit reports loss of signal, so the link is up when it is clear. The read must also
        // succeed: the value is 0 after a failure too, and would otherwise pass for a good link.
        if (t1e1_bit(slot, PORT_RX_LOS, port->id, &v, GET_OP_OPER) == 0 && !v)
            *value = V_LINK_UP;
    } else if (rm_t1e1_IsTrunkPort(port)) {
        if (t1e1_bit(slot, SLOT_TRUNK_LINK, 0, &v, GET_OP_OPER) == 0 && v)
            *value = V_LINK_UP;
    }
    return 0;
}

int rm_t1e1_port_get_enable(element *port, int32_t *value, int get_op)
{
    T1E1_IS_PORT(port);
    // The factory state is enabled, with no jumper to consult; this holds for the trunk as well,
    // although its other reads give "not supported".
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = V_ON;
        return 0;
    }
    *value = V_NOT_SUPPORTED;
    uint32_t v = 0;
    if (!rm_t1e1_IsTrunkPort(port) && t1e1_bit(port->parent, PORT_ENABLE, port->id, &v, get_op) == 0)
        *value = on_off(v);
    return 0;
}

int rm_t1e1_port_get_speed(element *port, int32_t *value, int get_op)
{
    T1E1_IS_PORT(port);
    element *slot = port->parent;
    if (rm_t1e1_is_tdm(port))
        return t1e1_not_supported(value, get_op);
    // The trunk runs at a fixed speed, so every kind of read gives the same answer.
    if (rm_t1e1_IsTrunkPort(port)) {
        *value = V_SPEED_100;
        return 0;
    }
    uint32_t v = 0;
    switch (get_op) {
    case GET_OP_DEFAULT:
    case GET_OP_JUMPER:
        *value = V_SPEED_100;
        return 0;
    case GET_OP_ADMIN:
        // With autonegotiation on, the configured speed has no effect, so t1e1_aneg_cached's code
        // is returned in place of a value.
        if (int rc = t1e1_aneg_cached(port); rc != 0)
            return rc;
        if (t1e1_bit(slot, PORT_SPEED, 0, &v, GET_OP_ADMIN) != 0)
            return -1;
        *value = v ? V_SPEED_100 : V_SPEED_10;
        return 0;
    default:
        // The module reports the two speeds as separate bits. With neither set, as without a link,
        // there is no speed to give.
        if (t1e1_bit(slot, SLOT_100M, 0, &v, get_op) == 0 && v)
            *value = V_SPEED_100;
        else if (t1e1_bit(slot, SLOT_10M, 0, &v, get_op) == 0 && v)
            *value = V_SPEED_10;
        else
            return t1e1_not_supported(value, get_op);
        return 0;
    }
}

int rm_t1e1_port_get_duplex(element *port, int32_t *value, int get_op)
{
    T1E1_IS_PORT(port);
    if (!rm_t1e1_is_copper(port))
        return t1e1_not_supported(value, get_op);
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = V_ON;
        return 0;
    }
    // As for speed, the configured duplex counts only while autonegotiation is off. V_ON stands
    // for the duplex bit being set.
    if (get_op == GET_OP_ADMIN)
        if (int rc = t1e1_aneg_cached(port); rc != 0)
            return rc;
    uint32_t v = 0;
    if (t1e1_bit(port->parent, SLOT_DUPLEX, 0, &v, get_op) != 0)
        return t1e1_not_supported(value, get_op);
    *value = on_off(v);
    return 0;
}

int rm_t1e1_port_get_autoneg(element *port, int32_t *value, int get_op)
{
    T1E1_IS_PORT(port);
    uint32_t v = 0;
    if (!rm_t1e1_is_copper(port) || t1e1_bit(port->parent, SLOT_ANEG, 0, &v, get_op) != 0)
        return t1e1_not_supported(value, get_op);
    *value = on_off(v);
    return 0;
}

int rm_t1e1_port_get_cable_len(element *port, int32_t *value, int get_op)
{
    T1E1_IS_PORT(port);
    element *slot = port->parent;
    int e1 = t1e1_is_e1(slot);
    // Without the line type the bit cannot be turned into a value, since T1 and E1 read different
    // rows and ranges.
    if (e1 < 0)
        return -1;
    uint32_t v = 0;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        // One jumper serves both line types. Set, it means long haul on E1 and the second T1
        // length, value 3; clear, it means short haul or the first T1 length, value 2.
        if (t1e1_bit(slot, SLOT_CABLE_LEN, 0, &v, GET_OP_JUMPER) != 0)
            return -1;
        *value = e1 ? (v ? V_CABLE_LONG_HAUL : V_CABLE_SHORT_HAUL) : (v ? V_CABLE_T1_FIRST + 1 : V_CABLE_T1_FIRST);
        return 0;
    }
    *value = V_NOT_SUPPORTED;
    // E1 has only short and long haul and takes them from the receive sensitivity bit; T1 has a
    // three-bit length code. A failed read is answered with "not supported" and success.
    if (t1e1_bit(slot, e1 ? PORT_RX_SENS : PORT_CABLE_LEN, port->id, &v, get_op) != 0)
        return 0;
    if (e1) {
        if (v > 1)
            return -1;
        *value = v ? V_CABLE_LONG_HAUL : V_CABLE_SHORT_HAUL;
        return 0;
    }
    // Three bits can hold 0 to 7 but only 0 to 4 are T1 lengths: code 3 gives value 5, while 5 to
    // 7 are an error and do not run into the E1 values.
    if (v > static_cast<uint32_t>(V_CABLE_T1_LAST - V_CABLE_T1_FIRST))
        return -1;
    *value = V_CABLE_T1_FIRST + static_cast<int32_t>(v);
    return 0;
}

int rm_t1e1_port_get_termination(element *port, int32_t *value, int get_op)
{
    T1E1_IS_PORT(port);
    switch (t1e1_code(port)) {
    // The coaxial connector has one possible impedance, so nothing is read.
    case RM_T1E1_CODE_BNC:
        *value = V_TERM_75;
        return 0;
    case RM_T1E1_CODE_RJ48: {
        uint32_t v = 0;
        if (t1e1_bit(port->parent, PORT_TERMINATION, port->id, &v, get_op) != 0)
            return t1e1_not_supported(value, get_op);
        *value = v ? V_TERM_100 : V_TERM_120;
        return 0;
    }
    default:
        return t1e1_not_supported(value, get_op);
    }
}

// Termination is read-only over management: every value is refused, even though
// rm_t1e1_IsConfigAllowed has a case for the item.
int rm_t1e1_port_set_termination(element *port, int32_t, int)
{
    T1E1_IS_PORT(port);
    return CSL_REFUSED;
}

int rm_t1e1_port_get_proto_selection(element *port, int32_t *value, int get_op)
{
    T1E1_IS_PORT(port);
    if (!rm_t1e1_is_tdm(port))
        return t1e1_not_supported(value, get_op);
    int e1 = t1e1_is_e1(port->parent);
    if (e1 < 0)
        return t1e1_not_supported(value, get_op);
    // The default is the zero-substituting code of the line type, whatever the jumpers say.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = e1 ? V_E1_HDB3 : V_T1_B8ZS;
        return 0;
    }
    uint32_t v = 0;
    if (t1e1_bit(port->parent, PORT_ENCODING, port->id, &v, get_op) != 0)
        return t1e1_not_supported(value, get_op);
    *value = e1 ? (v ? V_E1_AMI : V_E1_HDB3) : (v ? V_T1_AMI : V_T1_B8ZS);
    return 0;
}

int rm_t1e1_port_get_proto_capabilities(element *port, MIB_OctetString *value, int)
{
    T1E1_IS_PORT(port);
    if (!value)
        return -1;
    // Cleared to its full capacity first, because the loop below only ORs bits in.
    memset(value->data, 0, value->max_len);
    value->cur_len = 0;
    // An unmanageable slot gives an empty string and success, not an error.
    if (!t1e1_manageable(port->parent))
        return 0;
    int e1 = t1e1_is_e1(port->parent);
    // The length test must come before the writes below, which reach up to byte 3.
    if (!rm_t1e1_is_tdm(port) || value->max_len < V_PROTO_CAPS_SIZE || e1 < 0)
        return -1;
    // Bits count from the most significant bit of byte 0. E1 AMI, 27, is byte 3 mask 0x10 and
    // HDB3, 28, byte 3 mask 0x08; on T1, 21 and 22 give masks 0x04 and 0x02 in byte 2.
    for (int32_t proto : {e1 ? V_E1_AMI : V_T1_AMI, e1 ? V_E1_HDB3 : V_T1_B8ZS})
        value->data[proto / 8] |= static_cast<uint8_t>(0x80u >> (proto % 8));
    value->cur_len = V_PROTO_CAPS_SIZE;
    return 0;
}

int rm_t1e1_port_get_traperrorinfo(element *port, char *buf, int size)
{
    T1E1_IS_PORT(port);
    if (size > 0)
        snprintf(buf, static_cast<size_t>(size), "AIS.");
    return 0;
}

// Combines the jumpers, the side and the module's own report. Default reads and slots with
// management disabled follow the jumpers; otherwise the port's operational bit counts.
int rm_t1e1_port_get_loopback(element *port, int32_t *value, int get_op)
{
    T1E1_IS_PORT(port);
    element *slot = port->parent;
    if (to_port(port)->nl)
        return t1e1_not_supported(value, get_op);
    uint32_t cpe = 0, mng = 0, lpbk = 0, type = 0, own = 0;
    // All five must read, even those a given case does not use, so that no answer rests on half a
    // status.
    if (t1e1_bit(slot, SLOT_CPE, 0, &cpe, GET_OP_JUMPER) != 0 ||
        t1e1_bit(slot, SLOT_MNG_ENABLE, 0, &mng, GET_OP_JUMPER) != 0 ||
        t1e1_bit(slot, SLOT_LOOPBACK, 0, &lpbk, GET_OP_JUMPER) != 0 ||
        t1e1_bit(slot, SLOT_LOOPBACK_TYPE, 0, &type, GET_OP_JUMPER) != 0 ||
        t1e1_bit(slot, PORT_LOOPBACK, port->id, &own, GET_OP_OPER) != 0)
        return t1e1_not_supported(value, get_op);
    bool trunk = rm_hook_IsTrunkPort(port);
    bool tdm = rm_t1e1_is_tdm(port);
    // The loopback jumper is active when its bit is clear, and the type bit then chooses the loop:
    // 0 and 1 loop the user side, 0 and 0 the trunk, and a set loopback bit neither.
    bool line_loop = !lpbk && type;   // the jumpers loop the user side
    bool trunk_loop = !lpbk && !type; // the jumpers loop the trunk
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        // On a CO the user ports follow the line loop and the trunk has no loopback. On a CPE the
        // trunk follows the trunk loop, lines are off and copper has none.
        if (!cpe) {
            if (trunk)
                return t1e1_not_supported(value, get_op);
            *value = line_loop ? V_ON : V_OFF;
            return 0;
        }
        if (trunk) {
            *value = trunk_loop ? V_ON : V_OFF;
            return 0;
        }
        if (tdm) {
            *value = V_OFF;
            return 0;
        }
        return t1e1_not_supported(value, get_op);
    }
    // With management disabled the module obeys its jumpers, so they give the state for every kind
    // of read.
    if (!mng) {
        if (tdm)
            *value = line_loop ? V_ON : V_OFF;
        else if (trunk)
            *value = trunk_loop ? V_ON : V_OFF;
        else
            return t1e1_not_supported(value, get_op);
        return 0;
    }
    // The same ports that rm_t1e1_IsConfigAllowed refuses for loopback.
    if ((!cpe && trunk) || (cpe && rm_t1e1_is_copper(port)))
        return t1e1_not_supported(value, get_op);
    *value = on_off(own);
    return 0;
}

int rm_t1e1_port_get_stats(element *port, uint8_t *buf)
{
    T1E1_IS_PORT(port);
    // Line ports have no packet counters; the others share the reader of the base module family.
    if (rm_t1e1_is_tdm(port))
        return -1;
    return rmyv_port_get_stats(port, buf);
}

// ---- port setters ------------------------------------------------------------------------

int rm_t1e1_port_set_enable(element *port, int32_t value, int set_op)
{
    T1E1_IS_PORT(port);
    if (int rc = t1e1_setter_checks(port, ITEM_ENABLE); rc != 0)
        return rc;
    if (value != V_OFF && value != V_ON)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Byte 0 is filled in by the hook below, byte 1 is the new state: the layout that
    // rm_t1e1_UpdateCache expects.
    uint8_t bytes[2] = {0, static_cast<uint8_t>(value == V_ON ? 1 : 0)};
    if (rm_hook_PortToPortNum(port, &bytes[0]) != 0)
        return -1;
    return t1e1_send(port->parent, ITEM_ENABLE, bytes, 2);
}

int rm_t1e1_port_set_cable_len(element *port, int32_t value, int set_op)
{
    T1E1_IS_PORT(port);
    if (int rc = t1e1_setter_checks(port, ITEM_CABLE_LEN); rc != 0)
        return rc;
    bool t1_value = value >= V_CABLE_T1_FIRST && value <= V_CABLE_T1_LAST;
    bool e1_value = value == V_CABLE_SHORT_HAUL || value == V_CABLE_LONG_HAUL;
    if (!t1_value && !e1_value)
        return CSL_BAD_ARGUMENT;
    // Here the value must fit the line type: T1 takes 2 to 6, E1 takes 7 and 8.
    if (set_op == SET_OP_SUPPORTED) {
        int e1 = t1e1_is_e1(port->parent);
        if (e1 < 0 || (e1 ? !e1_value : !t1_value))
            return CSL_REFUSED;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    // T1 value 4 becomes code 2, E1 value 8 becomes code 1.
    uint8_t code = static_cast<uint8_t>(t1_value ? value - V_CABLE_T1_FIRST : value - V_CABLE_SHORT_HAUL);
    // The last byte marks a long cable whenever the code is not 0, the same rule the cache applies
    // to its long bit.
    uint8_t bytes[3] = {0, code, static_cast<uint8_t>(code ? 1 : 0)};
    if (rm_hook_PortToPortNum(port, &bytes[0]) != 0)
        return -1;
    return t1e1_send(port->parent, ITEM_CABLE_LEN, bytes, 3);
}

int rm_t1e1_port_set_proto_selection(element *port, int32_t value, int set_op)
{
    T1E1_IS_PORT(port);
    if (int rc = t1e1_setter_checks(port, ITEM_LINE_CODE); rc != 0)
        return rc;
    uint8_t ami;
    // Only AMI or not is sent, so the T1 and E1 names of each choice fall together; the line type
    // itself comes from the jumper.
    switch (value) {
    case V_T1_AMI:
    case V_E1_AMI:
        ami = 1;
        break;
    case V_T1_B8ZS:
    case V_E1_HDB3:
        ami = 0;
        break;
    default:
        return CSL_REFUSED;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint8_t bytes[2] = {0, ami};
    if (rm_hook_PortToPortNum(port, &bytes[0]) != 0)
        return -1;
    return t1e1_send(port->parent, ITEM_LINE_CODE, bytes, 2);
}

int rm_t1e1_port_set_loopback(element *port, int32_t value, int set_op)
{
    T1E1_IS_PORT(port);
    if (int rc = t1e1_setter_checks(port, ITEM_LOOPBACK); rc != 0)
        return rc;
    if (value != V_OFF && value != V_ON)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    element *slot = port->parent;
    bool on = value == V_ON;
    uint8_t bytes[2] = {0, static_cast<uint8_t>(on ? 1 : 0)};
    // Loopback addresses the interface number and not the port number. The steps below run only
    // once the SET has gone out, so a failure leaves polling and the recorded state unchanged.
    if (rm_hook_PortToInterface(port, &bytes[0]) != 0 || t1e1_send(slot, ITEM_LOOPBACK, bytes, 2) != 0)
        return -1;
    // Only a loop on the remote trunk affects the way to the peer; for other ports the SET is all
    // there is to do.
    if (!isRemote(port) || !rm_hook_IsTrunkPort(port))
        return 0;
    // The loop cuts the way to the peer: no polls while it stands.
    RmSetPolling(slot, !on);
    if (on) {
        // The looped trunk can no longer report its state, so the loop is recorded on this side:
        // in the slot's bit, in a trap and as the port's last known loopback.
        bitSet(slot, SLOT_TRUNK_LPBK, 0, 1, SET_OP_COMMIT);
        port_loopback_on_trap(TRAP_LOOPBACK_SEVERITY, port);
        to_port(port)->last_loopback = V_ON;
    }
    return 0;
}
