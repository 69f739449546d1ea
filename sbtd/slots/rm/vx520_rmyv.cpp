// The YV remote-managed module layer (vx520_rmyv.h).
//
// A CO module in a chassis slot manages, over its active trunk, the CPE at
// the far end, which stands in the tree as a remote slot behind it.  The
// configuration cache (the items at RM_SLOT_CFG) mirrors what the module
// holds; until the module is marked configured, settings only change the
// cache and the one-shot configuration delivers it whole.
#include "sbtd/slots/rm/vx520_rmyv.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/rev-api.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr char RMYV_SRC[] = "slots/vx520-rmyv";
// Both macros hand the assertion a fixed text, so a report names me->me.type whatever the argument
// is called at the place of use. Handlers that serve slots and ports alike must look at the type
// before using either.
#define RMYV_IS_PORT(e) SB_ASSERT_SRC_TEXT(RMYV_SRC, (e)->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT")
#define RMYV_IS_SLOT(e) SB_ASSERT_SRC_TEXT(RMYV_SRC, (e)->type == ELEMENT_SLOT, "me->me.type==ELEMENT_SLOT")

// Read only through rmyv_bit. The first function is the module's own configuration mark; the
// second is also asked of the local module, but tells the mark of the peer behind it.
constexpr uint32_t RMYV_FUNC_MARK = 224;
constexpr uint32_t RMYV_FUNC_REMOTE_MARK = 225;

// MIB values.
constexpr int32_t V_NOT_SUPPORTED = 1, V_OFF = 2, V_ON = 3;
// Only an active port can be up. An inactive trunk reports V_LINK_SD when its signal-detect bit is
// set, while an inactive user port stays at V_LINK_NONE.
constexpr int32_t V_LINK_NONE = 2, V_LINK_SD = 3, V_LINK_UP = 4;
constexpr int32_t V_SELECT_NONE = 1, V_SELECT_STANDBY = 2, V_SELECT_ACTIVE = 3;
constexpr int32_t V_COLOUR_OFF = 1, V_COLOUR_GREEN = 2, V_COLOUR_AMBER = 3;

// Configuration items and SET parameters.
enum : int {
    // These numbers serve twice: as the key into the permission switch of rmyv_IsConfigAllowed
    // and, in the setters, as the id byte handed to rm_set_cmd_message. Renumbering one therefore
    // changes what goes to the module as well as which rule applies.
    ITEM_USER_ENABLE = 2,
    ITEM_COUNTERS = 3,
    ITEM_LOOPBACK = 4,
    ITEM_SPEED = 5,
    ITEM_LIN = 6,
    ITEM_ANEG = 7,
    ITEM_DUPLEX = 8,
    ITEM_SELECT_LINK = 20,
    ITEM_THRESHOLD = 21,
    ITEM_REDUNDANCY = 22,
    ITEM_OPERATION = 23,
    ITEM_HOMING = 24,
    ITEM_FLOW_CONTROL = 25,
    ITEM_PREAMBLE = 28,
    ITEM_ANEG_WAIT = 29,
    ITEM_MDI = 31,
    ITEM_PREFERRED = 252,
    ITEM_RESET = 254,
};

// Handshake bits in the second byte of the controller's 2-byte register.
constexpr uint8_t RMYV_HS_MODE = 0x02;
constexpr int RMYV_HS_SHIFT = 5;
constexpr uint8_t RMYV_HS_CALL_ME = 0x10;
// The low three bits move up to bits 5 to 7, so 0x05 gives 0xA0 before the call-me bit is looked
// at. That bit does not shift along; it is mapped separately to 0x10.
constexpr uint8_t rmyv_hs_bits(uint8_t bits)
{
    return static_cast<uint8_t>(((bits & 0x07) << RMYV_HS_SHIFT) | (bits & RM_HS_CALL_ME ? RMYV_HS_CALL_ME : 0));
}

constexpr int RMYV_LEDS = 10;
// Code packets go out for at most this share of a slot's poll: the pass
// goes on to the other slots, and an abort queued meanwhile is taken before
// the slot's next poll.
constexpr int64_t RMYV_SENDING_MS = 500;
// Bits 12 to 15 of a connection id hold its kind, so 0x4001 is of kind 4 and goes the
// remote-management way.
constexpr int RMYV_CON_KIND_SHIFT = 12;
constexpr uint32_t RMYV_CON_KIND_RM = 4;
constexpr uint32_t RMYV_TAG_FLOW_CONTROL = 313;
constexpr int RMYV_CODE_COPPER = 1;
constexpr int RMYV_CODE_PLUGGABLE = 125;

// ---- the shared bit rows --------------------------------------------------------------------

constexpr uint32_t POPER = BIT_KIND_POPER, PADMIN = BIT_KIND_PADMIN;
constexpr uint32_t LR = RM_IMG_LOCREM_STATUS;
constexpr uint32_t SFPC = RM_BLOCK + RM_SFP_CHANGE;

// idx is the port number for a PORT_ function and stays 0 for a slot-wide one. A lookup must pass
// the same index as the row it wants.
constexpr BitEntry row(uint32_t func, uint32_t reg, uint32_t bit, uint32_t flags, int32_t idx = 0)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = idx, .max = 0, .flags = flags, .value = 0};
}
// Closes both tables, so new rows go before it.
constexpr BitEntry end_row = row(FUNC_END, 0, 0, 0);

}  // namespace

// Rows over the local/remote status image and the SFP change bytes. One bit may answer to several
// functions: byte 0 bit 4 is the slot's autonegotiation and also that of ports 3 and 4.
// SLOT_FLOW_CTRL is two bits wide from bit 0 of byte 8 and so takes in the separate full and half
// rows. An edit to one such row usually needs the same edit to its twin.
const BitEntry OamDefaultBits[] = {
    row(SLOT_PING, LR + 0, 7, POPER),
    row(SLOT_ASENSE, LR + 0, 5, POPER | BIT_INVERT),
    row(SLOT_PWR_FAIL, LR + 0, 2, POPER),
    row(SLOT_LIN, LR + 0, 1, POPER),
    row(SLOT_USER_LPBK, LR + 0, 6, POPER),
    row(SLOT_ANEG, LR + 0, 4, POPER),
    row(PORT_ANEG, LR + 0, 4, POPER, 4),
    row(PORT_ANEG, LR + 0, 4, POPER, 3),
    row(SLOT_USER_TYPE, LR + 1, 7, POPER),
    row(SLOT_USER_ENABLE, LR + 1, 6, POPER),
    row(SLOT_USER_LINK, LR + 1, 5, POPER),
    row(SLOT_1000M, LR + 1, 4, POPER),
    row(SLOT_100M, LR + 1, 3, POPER),
    row(SLOT_10M, LR + 1, 2, POPER),
    row(SLOT_DUPLEX, LR + 1, 1, POPER),
    row(SLOT_TRUNK_LINK, LR + 1, 0, POPER),
    row(SLOT_CO_CPE_CHANGED, LR + 2, 4, POPER),
    row(SLOT_OAM_STABLE, LR + 2, 3, POPER),
    row(SLOT_TRUNK_LPBK, LR + 2, 1, PADMIN),
    row(SLOT_TRUNK_TYPE, LR + 2, 0, POPER),
    row(PORT_PO_PRESENT, LR + 2, 5, POPER, 1),
    row(PORT_PO_PRESENT, LR + 2, 2, POPER, 2),
    row(PORT_PO_PRESENT, LR + 2, 7, POPER, 3),
    row(SLOT_REDUNDANCY, LR + 8, 5, POPER),
    row(SLOT_CO_ENABLED, LR + 8, 4, POPER),
    row(SLOT_DUAL_HOMING, LR + 8, 3, POPER),
    row(SLOT_THRESHOLD, LR + 8, 2, POPER),
    row(SLOT_FLOW_CTRL_HALF, LR + 8, 1, POPER),
    row(SLOT_FLOW_CTRL_FULL, LR + 8, 0, POPER),
    row(SLOT_FLOW_CTRL, LR + 8, 0, POPER | bit_width(2)),
    row(PORT_SD, LR + 8, 7, POPER, 1),
    row(PORT_SD, LR + 8, 6, POPER, 2),
    row(PORT_SFP_CHANGED, SFPC + 0, 4, PADMIN, 1),
    row(PORT_SFP_CHANGED, SFPC + 1, 4, PADMIN, 2),
    row(PORT_SFP_CHANGED, SFPC + 2, 4, PADMIN, 3),
    end_row,
};

namespace {
constexpr uint32_t CS = RM_SLOT_CFG;
// Offset of a port's item in the configuration cache; the rows below add the byte within that
// item.
constexpr uint32_t cp(int port) { return static_cast<uint32_t>(rm_port_cfg_at(port)); }
}  // namespace

// Flow control stays in bit 3 of byte 6, where the cache update and the
// item layout keep it.
const BitEntry RmyvTlvBits[] = {
    row(SLOT_DUAL_HOMING, CS + 6, 2, PADMIN),
    row(SLOT_REDUNDANCY, CS + 6, 1, PADMIN),
    row(SLOT_LIN, CS + 6, 0, PADMIN),
    row(SLOT_ACTIVE_TRUNK, CS + 8, 0, PADMIN | bit_width(2)),
    row(PORT_PREFERRED, CS + 9, 0, PADMIN | bit_width(3)),
    row(PORT_ENABLE, cp(3) + 6, 7, PADMIN, 3),
    row(PORT_ENABLE, cp(4) + 6, 7, PADMIN, 4),
    row(SLOT_FLOW_CTRL, cp(4) + 6, 3, PADMIN),
    row(PORT_DUPLEX, cp(4) + 6, 2, PADMIN, 4),
    row(PORT_ASENSE, cp(4) + 6, 0, PADMIN, 4),
    row(PORT_ANEG, cp(4) + 11, 7, PADMIN, 4),
    row(PORT_SPEED, cp(4) + 9, 0, PADMIN | bit_width(2), 4),
    end_row,
};

namespace {

const char *rmyv_at(const element *e) { return e->loc.text; }

// A bit function of e read into *v: 0, or -1.
int rmyv_bit(element *e, uint32_t func, int32_t idx, uint32_t *v, int get_op)
{
    *v = 0;
    // The result was zeroed above, so a caller that looks only at the value sees a function it
    // could not read as clear.
    return bitGet(e, func, idx, v, get_op);
}

// Any nonzero value counts as on, so masked bits such as 0x80 may be passed without shifting them
// down.
int32_t on_off(uint32_t v) { return v ? V_ON : V_OFF; }

// The configuration cache of a slot, or none.
uint8_t *rmyv_cache(element *slot)
{
    // get_rm comes first, so the bank is only touched for a slot that has remote-management state.
    // Callers must be ready for the null.
    return get_rm(slot) ? slot->pmem->bank + RM_SLOT_CFG : nullptr;
}

// The port data rows of the driver: the port items of the cache.
int rmyv_rows(element *slot)
{
    // A driver that gives no row count falls back to the number of children. rmyv_get_slot_config
    // sizes its read and its copy into the cache by this number.
    uint32_t rows = to_slot(slot)->port_data_rows;
    return rows ? static_cast<int>(rows) : slot->nmaxchildren;
}

int rmyv_port_code(element *port)
{
    // A port without a code row yields 0, which is not the copper code. Such a port therefore
    // counts as non-copper: its duplex is reported as not supported.
    const portcode_row *r = to_port(port)->row;
    return r ? static_cast<int>(r->code) : 0;
}

bool rmyv_manageable(element *e)
{
    return is_manageable(e);
}

// The common front of the setters: -95 unless manageable and allowed.
// Slot-wide items are asked without the port.
int rmyv_setter_checks(element *port, int item, bool with_port = true)
{
    // Permission goes through rmyv_config_allowed rather than straight to rmyv_IsConfigAllowed, so
    // a module with its own hook is judged by that hook.
    if (!rmyv_manageable(port) || !rmyv_config_allowed(port->parent, with_port ? port : nullptr, item))
        return CSL_REFUSED;
    return 0;
}

// One item of the cache into a body at to: a port item's speed 1-based.
void rmyv_copy_item(uint8_t *to, const uint8_t *item, int size, bool speed_up)
{
    memcpy(to, item, static_cast<size_t>(size));
    // The increment is done on the copy in the message, never on the cache; otherwise each send
    // would move the cached speed one further. A cached 1 goes out as 2.
    if (speed_up)
        to[RMYV_CFG_SPEED] = static_cast<uint8_t>(to[RMYV_CFG_SPEED] + 1);
}

// The slot item and n port items of a cache into half of the body; the
// selected link is always sent as 0.
void rmyv_copy_half(uint8_t *to, uint8_t *cache, int ports)
{
    // The zero is written into the cache itself and not just into the message, so a selected link
    // held there is gone once a configuration has been built.
    cache[RMYV_CFG_SELECTED] = 0;
    rmyv_copy_item(to, cache, RM_SLOT_CFG_SIZE, false);
    // Port items follow the slot item without gaps, port 1 first. Only the primary user port has
    // its speed converted.
    for (int p = 1; p <= ports; p++)
        rmyv_copy_item(to + RM_SLOT_CFG_SIZE + RM_PORT_CFG_SIZE * (p - 1),
                       cache + RM_SLOT_CFG_SIZE + RM_PORT_CFG_SIZE * (p - 1), RM_PORT_CFG_SIZE,
                       p == RMYV_PRI_USER);
}

// The peer slot behind the active trunk of the slot, or none.
element *rmyv_peer_slot(element *slot)
{
    // Leads from the slot to its active trunk, across remote_link to the peer's trunk port, and up
    // to that port's slot. The link is made in rmyv_port_detect; until then the answer is null.
    element *trunk = rm_hook_GetActiveTrunkPort(slot);
    return trunk && trunk->remote_link ? trunk->remote_link->parent : nullptr;
}

int rmyv_send_set(element *slot, uint8_t cmd, uint8_t id, const uint8_t *value, int n)
{
    // Folds every failure code of the message layer into -1, so callers cannot tell a refused
    // message from a lost one.
    return rm_set_cmd_message(slot, cmd, id, value, n) == 0 ? 0 : -1;
}

uint8_t rmyv_set_cmd(element *slot) { return isRemote(slot) ? RM_CMD_SET_REMOTE : RM_CMD_SET_LOCAL; }

}  // namespace

// ---- port roles ----------------------------------------------------------------------------

int rmyv_IsTrunkPort(element *port)
{
    // Roles follow from the port number alone and hold whether or not the port is in use. Which of
    // a pair is in use is decided by the status bits below.
    RMYV_IS_PORT(port);
    return port->id == RMYV_TRUNK_A || port->id == RMYV_TRUNK_B;
}

bool RmyvIsSecUserPort(element *port)
{
    RMYV_IS_PORT(port);
    return port->id == RMYV_SEC_USER;
}

bool RmyvIsPriUserPort(element *port)
{
    RMYV_IS_PORT(port);
    return port->id == RMYV_PRI_USER;
}

bool RmyvIsUserPort(element *port) { return RmyvIsSecUserPort(port) || RmyvIsPriUserPort(port); }

// The slot's user type bit picks one port of the pair: 1 means the primary, 0 the secondary. If
// the bit cannot be read, neither port counts as active.
bool RmyvIsActiveUserPort(element *port)
{
    RMYV_IS_PORT(port);
    uint32_t v = 0;
    if (rmyv_bit(port->parent, SLOT_USER_TYPE, 0, &v, GET_OP_OPER) != 0)
        return false;
    return (port->id == RMYV_PRI_USER && v == 1) || (port->id == RMYV_SEC_USER && v == 0);
}

int rmyv_IsActiveTrunkPort(element *port)
{
    RMYV_IS_PORT(port);
    // Asks through the hook, so that a module with a different set of trunk ports can answer for
    // itself.
    if (!rm_hook_IsTrunkPort(port))
        return 0;
    uint32_t v = 0;
    if (rmyv_bit(port->parent, SLOT_TRUNK_TYPE, 0, &v, GET_OP_OPER) != 0)
        return 0;
    // The trunk type bit picks between the pair: set means trunk A, clear means trunk B.
    // rmyv_GetActiveTrunkPort, rmyv_port_get_link and rmyv_port_detect apply the same rule and
    // must change together with it.
    return (port->id == RMYV_TRUNK_A && v != 0) || (port->id == RMYV_TRUNK_B && v == 0);
}

element *rmyv_GetActiveTrunkPort(element *slot)
{
    RMYV_IS_SLOT(slot);
    uint32_t v = 0;
    // A failed read has to give no port at all: the zeroed value would otherwise name trunk B.
    if (rmyv_bit(slot, SLOT_TRUNK_TYPE, 0, &v, GET_OP_OPER) != 0)
        return nullptr;
    return findChild(slot, v ? RMYV_TRUNK_A : RMYV_TRUNK_B, ELEMENT_PORT, 1);
}

int rmyv_config_allowed(element *slot, element *port, int item)
{
    const RmHooks *h = rm_hooks(slot);
    // Without a hook everything is allowed. This is the opposite default to rmyv_trunk_port, where
    // a missing hook means that no port is a trunk.
    return h && h->IsConfigAllowed ? h->IsConfigAllowed(slot, port, item) : 1;
}

int rmyv_trunk_port(element *port)
{
    const RmHooks *h = rm_hooks(port->parent);
    return h && h->IsTrunkPort ? h->IsTrunkPort(port) : 0;
}

// ---- permission --------------------------------------------------------------------------

int rmyv_IsConfigAllowed(element *slot, element *port, int item)
{
    RMYV_IS_SLOT(slot);
    bool remote = isRemote(slot);
    bool cpe = RmIsCpe(slot);
    // Role and place must agree: a CPE is configured only as a remote slot, any other module only
    // in its chassis slot. Past this test cpe and remote are equal, so the cases below may ask
    // either one.
    if (cpe != remote)
        return 0;
    bool user = port && RmyvIsUserPort(port);
    uint32_t v = 0;
    switch (item) {
    case ITEM_USER_ENABLE:
    case ITEM_PREFERRED:
        return user;
    case ITEM_LOOPBACK:
        if (!port)
            return 0;
        // Each end loops a different side: the CPE its trunk ports, the CO module its user ports.
        return cpe ? rmyv_IsTrunkPort(port) : user;
    case ITEM_SPEED:
    case ITEM_DUPLEX:
    case ITEM_ANEG_WAIT:
        return port && RmyvIsPriUserPort(port);
    case ITEM_LIN:
    case ITEM_ANEG:
    case ITEM_MDI:
        return 1;
    case ITEM_SELECT_LINK:
    case ITEM_THRESHOLD:
        // A null port makes user false, so a slot-wide request passes here; only the user ports
        // are turned away.
        return !user;
    case ITEM_REDUNDANCY:
    case ITEM_RESET:
        return !remote;
    case ITEM_OPERATION:
        // Only meaningful while dual homing is on, and only for the module in the chassis. A
        // failed read of the homing bit refuses the item.
        return rmyv_bit(slot, SLOT_DUAL_HOMING, 0, &v, GET_OP_OPER) == 0 && v != 0 && !remote && !cpe;
    case ITEM_HOMING:
        return !remote && !cpe;
    case ITEM_FLOW_CONTROL: {
        int mark = 0;
        // While the module shows no configuration mark, the item is free to change, whatever the
        // link settings are. If the mark cannot be read, the stricter tests below decide.
        if (rmyv_slot_shown_mark(slot, &mark) == 0 && mark == 0)
            return 1;
        if (rmyv_bit(slot, SLOT_ANEG, 0, &v, GET_OP_ADMIN) != 0)
            return 0;
        // With a mark shown, flow control needs either autonegotiation or full duplex. With
        // autonegotiation off and duplex clear the item is refused.
        if (v)
            return 1;
        return rmyv_bit(slot, SLOT_DUPLEX, 0, &v, GET_OP_ADMIN) == 0 && v != 0;
    }
    case ITEM_PREAMBLE:
        return port && rmyv_port_code(port) != RMYV_CODE_COPPER;
    default:
        // Items not listed are refused, ITEM_COUNTERS among them; rmyv_slot_set_reset_counters
        // makes its own checks instead of asking here.
        return 0;
    }
}

// ---- handshake and connection ----------------------------------------------------------------

int rmyv_handshake(element *slot, int op, uint8_t bits, const char *, int)
{
    RMYV_IS_SLOT(slot);
    // The first byte keeps the controller in the mode that rmyv_slot_con_open selects, since both
    // bytes are written together. Sending another value there would change the mode along with the
    // handshake bits.
    uint8_t buf[2] = {RMYV_HS_MODE, rmyv_hs_bits(bits)};
    i2c_cmd c = {op == RM_HS_WRITE ? I2C_F_WRITE : 0, slot->main_devid, -1, 2, TARGET_BACKPLANE, buf};
    if (op == RM_HS_WRITE) {
        int rc = generic_i2c(slot, &c);
        // generic_i2c is expected to return the number of bytes moved, so anything but 2 is a
        // failure. The function itself answers 0 for success and 1 for failure, in both
        // directions.
        if (rc != 2) {
            sbmlog(LOG_DEBUG, nullptr, "%s: %s generic_i2c write (0x%x:0x%x) 0x%x failed\n", __func__,
                   rmyv_at(slot), slot->main_devid, 0u, static_cast<unsigned>(rc));
            return 1;
        }
        return 0;
    }
    // The buffer still holds the pattern meant for a write; it is cleared so that nothing of it
    // can pass for an answer.
    buf[0] = buf[1] = 0;
    int rc = generic_i2c(slot, &c);
    if (rc != 2) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s generic_i2c read (0x%x:0x%x) 0x%x failed\n", __func__, rmyv_at(slot),
               slot->main_devid, 0u, static_cast<unsigned>(rc));
        return 1;
    }
    // The read succeeds when every wanted bit is set, and further bits do not matter: wanting 0x20
    // and reading 0x60 gives 0. With no bits asked for, any completed read succeeds.
    uint8_t want = rmyv_hs_bits(bits);
    return (buf[1] & want) == want ? 0 : 1;
}

namespace {

// Recognises the connection ids that need the controller switched to its management mode. Ids 1
// and 3 are taken as they are, others by their kind; bits above 15 are ignored, so 0x14000 matches
// like 0x4000.
bool rmyv_rm_connection(element *e, uint32_t con_id)
{
    return e->type == ELEMENT_SLOT &&
           (con_id == 1 || con_id == 3 || ((con_id >> RMYV_CON_KIND_SHIFT) & 0xF) == RMYV_CON_KIND_RM);
}

int rmyv_select(element *e, uint8_t mode)
{
    // The second byte holds the handshake bits, so opening and closing a connection also writes
    // them all to zero.
    uint8_t buf[2] = {mode, 0};
    i2c_cmd c = {I2C_F_WRITE, e->main_devid, -1, 2, TARGET_BACKPLANE, buf};
    int rc = generic_i2c(e, &c);
    if (rc != 2) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s generic_i2c write (0x%x) 0x%x failed\n", __func__, rmyv_at(e),
               e->main_devid, static_cast<unsigned>(rc));
        return 1;
    }
    return 0;
}

}  // namespace

int rmyv_slot_con_open(element *e, uint32_t con_id)
{
    // Open and close must apply the same test to the id. If only one of them matched, the
    // controller would stay in management mode or be taken out of it under another user.
    if (rmyv_rm_connection(e, con_id))
        return rmyv_select(e, RMYV_HS_MODE);
    // Other paths (the EEPROM's) are the backplane's as for any module.
    return default_slot_elem_ops.con_open ? default_slot_elem_ops.con_open(e, con_id) : default_con_open(e, con_id);
}

int rmyv_slot_con_close(element *e, uint32_t con_id)
{
    // Mode 0 undoes the selection made on open.
    if (rmyv_rm_connection(e, con_id))
        return rmyv_select(e, 0);
    return default_slot_elem_ops.con_close ? default_slot_elem_ops.con_close(e, con_id)
                                           : default_con_close(e, con_id);
}

// ---- configuration -------------------------------------------------------------------------

int rmyv_slot_exec_oneshot_cfg(element *slot)
{
    RMYV_IS_SLOT(slot);
    uint8_t *rm = get_rm(slot);
    if (!rm)
        return 0;
    // Too early to send: the slot number is not set or polling has not begun. The flag keeps the
    // request pending, and 0 tells the caller that this is no error.
    if (!RmCheckSlotNumberSet(slot) || !rm_has_state(rm, RM_STATE_POLLING)) {
        slot->flags |= ELEM_ONESHOT_CFG;
        return 0;
    }
    if (rm_oneshot_waits_for_status(slot))
        return 0;
    int chassis = static_cast<int>(slot->loc.idx[0]), number = static_cast<int>(slot->loc.idx[1]);
    // A slot that may not be written drops the request: 0 is returned and the pending flag is not
    // raised here.
    if (!RmIsReadWrite(slot)) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d.%d) not read write\n", __func__, chassis, number);
        return 0;
    }
    // The first half of the message comes from the module in the chassis, even when the message is
    // for the remote slot. The peer's own settings go into the second half.
    element *source = isRemote(slot) ? rm_local_module(slot) : slot;
    uint8_t *src = source ? rmyv_cache(source) : nullptr;
    if (!src) {
        // Without a source cache there is nothing to send yet, so the request stays pending
        // although the caller gets an error.
        slot->flags |= ELEM_ONESHOT_CFG;
        return -1;
    }
    int ports = slot->nmaxchildren;
    int half = RM_SLOT_CFG_SIZE + RM_PORT_CFG_SIZE * ports;
    // The body is two halves of equal size, each one slot item plus the port items, and three more
    // bytes are allowed for beside it. A configuration that is too long is not marked pending,
    // because trying again could not make it fit.
    if (2 * half + 3 > RM_MESSAGE_MAX) {
        sbmlog(LOG_ERR, nullptr, "%s(%d.%d) configuration of %d bytes too long\n", __func__, chassis, number, 2 * half);
        return -1;
    }
    // Filled with zeros, so the second half goes out empty when the slot is not a CPE.
    std::vector<uint8_t> body(static_cast<size_t>(2 * half), 0);
    rmyv_copy_half(body.data(), src, ports);
    if (RmIsCpe(slot)) {
        rmyv_copy_half(body.data() + half, rmyv_cache(slot), ports);
        // The homing bits of a CPE follow the chassis module: they are taken from byte 6 of the
        // first half and replace the CPE's own, while the other bits of that byte stay as cached.
        // Both halves must be in place before this step.
        uint8_t &own = body[static_cast<size_t>(half + RMYV_CFG_BYTE6)];
        own = static_cast<uint8_t>((own & ~RMYV_CFG_HOMING_BITS) | (body[RMYV_CFG_BYTE6] & RMYV_CFG_HOMING_BITS));
    }
    int rc = rm_cmd_message(slot, RM_CMD_SLOT_CFG, body.data(), 2 * half);
    if (rc == 0)
        return 0;
    // The cache was not delivered, so the request is raised again for a later try.
    slot->flags |= ELEM_ONESHOT_CFG;
    sbmlog(LOG_ERR, nullptr, "%s(%d.%d) failed(0x%x)\n", __func__, chassis, number, static_cast<unsigned>(rc));
    return rc;
}

int rmyv_get_slot_config(element *slot, int count)
{
    RMYV_IS_SLOT(slot);
    uint8_t *cache = rmyv_cache(slot);
    // count is the number of halves in the answer, 1 or 2; other values are refused before the
    // buffer is sized from it.
    if (!cache || count < 1 || count > 2)
        return -1;
    int mark = 0;
    // No mark means that the module does not hold a valid configuration of ours. The cache is then
    // left as it is, to be sent rather than overwritten, and 0 is returned. A mark that cannot be
    // read is treated alike.
    if (!slot->ops || !slot->ops->get_mark || slot->ops->get_mark(slot, &mark) != 0 || mark == 0) {
        sbmlog(LOG_INFO, nullptr, "%s %s TAVNM will configure the board", __func__, rmyv_at(slot));
        return 0;
    }
    sbmlog(LOG_INFO, nullptr, "%s %s TAVNM will read READ configuration from board", __func__, rmyv_at(slot));
    int rows = rmyv_rows(slot);
    int block = RM_SLOT_CFG_SIZE + RM_PORT_CFG_SIZE * rows;
    std::vector<uint8_t> buf(static_cast<size_t>(count * block), 0);
    // The answer goes into a buffer of its own, so a failed read leaves the cache untouched.
    if (rm_get_cfg_message(slot, RM_CMD_GET_CFG, buf.data(), count * block) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: failed %s slot read config %d.%d\n", __func__,
               isRemote(slot) ? "remote" : "local", static_cast<int>(slot->loc.idx[0]),
               static_cast<int>(slot->loc.idx[1]));
        return -1;
    }
    // With two halves the slot's own settings are in the second. If a block were 50 bytes, count 2
    // would read 100 and keep bytes 50 to 99; count 1 would keep 0 to 49.
    const uint8_t *from = buf.data() + (count == 2 ? block : 0);
    memcpy(cache, from, static_cast<size_t>(block));
    cache[RMYV_CFG_SELECTED] = 0;
    for (int p = 1; p <= rows; p++) {
        uint8_t &speed = cache[RM_SLOT_CFG_SIZE + RM_PORT_CFG_SIZE * (p - 1) + RMYV_CFG_SPEED];
        // The module counts speeds from 1 and the cache from 0, so a 2 read here is cached as 1.
        // rmyv_copy_item adds the one back for the primary user port.
        speed = static_cast<uint8_t>(speed - 1);
    }
    return 0;
}

// ---- slot operations -----------------------------------------------------------------------

int rmyv_slot_get_reset(element *slot, int32_t *value, int)
{
    RMYV_IS_SLOT(slot);
    *value = SLOT_RESET_OPERATING;
    return 0;
}

int rmyv_slot_get_reset_counters(element *slot, int32_t *value, int)
{
    RMYV_IS_SLOT(slot);
    *value = isRemote(slot) ? 1 : 2;
    return 0;
}

int rmyv_slot_set_reset_counters(element *slot, int32_t value, int set_op)
{
    RMYV_IS_SLOT(slot);
    // Only the value 3 starts a reset, and only on a manageable module in the chassis. The getter
    // above reports 1 for a remote slot and 2 for a local one, never 3.
    if (!rmyv_manageable(slot) || isRemote(slot) || value != 3)
        return CSL_REFUSED;
    // Passes before the commit only validate; no message may leave until the commit.
    if (set_op != SET_OP_COMMIT)
        return 0;
    const uint8_t one = 1;
    return rmyv_send_set(slot, RM_CMD_SET_LOCAL, ITEM_COUNTERS, &one, 1);
}

void rmyv_slot_set_mark(element *slot)
{
    RMYV_IS_SLOT(slot);
    // Only raises the request. The sending is done by rmyv_slot_exec_oneshot_cfg, which raises the
    // same flag again when it is too early or the message fails.
    slot->flags |= ELEM_ONESHOT_CFG;
}

// Until the module shows its configuration mark the one-shot sends the
// whole cache; a setting cached after it went out asks for another, or it
// would never be sent.
int rmyv_send_now(element *slot)
{
    int mark = 0;
    // 1 tells the caller that the module is configured and a single setting may be sent at once.
    // With 0 the setting must already be in the cache, since it will travel with the whole
    // configuration. An unreadable mark counts as not configured.
    if (rmyv_slot_shown_mark(slot, &mark) == 0 && mark)
        return 1;
    rmyv_slot_set_mark(slot);
    return 0;
}

int rmyv_slot_shown_mark(element *slot, int *mark)
{
    RMYV_IS_SLOT(slot);
    // Judges by the status image as it stands, without refreshing it; rmyv_slot_get_mark refreshes
    // it first. For a remote slot the bit is looked up in the local module, since both marks are
    // kept there.
    element *e = isRemote(slot) ? rm_local_module(slot) : slot;
    uint32_t v = 0;
    *mark = 0;
    if (!e)
        return -1;
    int rc = rmyv_bit(e, isRemote(slot) ? RMYV_FUNC_REMOTE_MARK : RMYV_FUNC_MARK, 0, &v, GET_OP_OPER);
    if (rc != 0)
        return rc;
    *mark = v != 0;
    return 0;
}

int rmyv_slot_get_mark(element *slot, int *mark)
{
    RMYV_IS_SLOT(slot);
    element *e = isRemote(slot) ? rm_local_module(slot) : slot;
    *mark = 0;
    // The status is read afresh before the marks are looked at, so the answer is not taken from an
    // earlier poll. If that read fails there is no answer, which callers must keep apart from a
    // mark of 0.
    if (!e || RmReadLocRemStatus(e) != 0)
        return -1;
    // The peer is reached through the module: while the module shows
    // itself swapped, its plug-in afresh takes the peer along, and the
    // peer's mark decides nothing.
    uint32_t own = 0;
    // Applies to a remote slot only. A clear mark on the module itself holds the peer's answer
    // back once ELEM_MARK_READ is set on the module; without that flag the peer's mark is still
    // reported.
    if (e != slot && (rmyv_bit(e, RMYV_FUNC_MARK, 0, &own, GET_OP_OPER) != 0 || (!own && (e->flags & ELEM_MARK_READ))))
        return -1;
    return rmyv_slot_shown_mark(slot, mark);
}

int rmyv_slot_get_manageable(element *slot)
{
    RMYV_IS_SLOT(slot);
    return RmIsReadWrite(slot);
}

int rmyv_port_get_manageable(element *port)
{
    RMYV_IS_PORT(port);
    return RmIsReadWrite(port->parent);
}

int rmyv_get_nvarea_banks(element *slot, int32_t *value, int)
{
    RMYV_IS_SLOT(slot);
    *value = 1;
    return 0;
}

int rmyv_get_nvarea(element *slot, int32_t *value, int get_op)
{
    RMYV_IS_SLOT(slot);
    switch (get_op) {
    case GET_OP_ADMIN:
    case GET_OP_OPER:
        *value = 1;
        return 0;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    default:
        *value = -1;
        return 0;
    }
}

int rmyv_set_nvarea(element *e, int32_t value, int set_op)
{
    RMYV_IS_SLOT(e);
    int32_t banks = 0;
    const ElementOps *ops = e->ops;
    // The bank count comes from the element's own operation, so another module type can have more
    // banks. With rmyv_get_nvarea_banks it is 1, and the only value accepted further down is 1.
    if (!ops || !ops->getNVAreaBanks || ops->getNVAreaBanks(e, &banks, GET_OP_OPER) != 0 || banks < 1)
        return -1;
    // A question whether the item is supported comes with no meaningful value, so it is answered
    // before the range check.
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (value < 1 || value > banks)
        return -1;
    return loader_check(e, LOADER_ACT_NVAREA, value, nullptr);
}

namespace {

// A row matches on the board byte and an inclusive range of the sub-board byte. Boards with one
// name use 0 to 255, which makes the sub-board irrelevant.
struct rmyv_nv_name {
    uint8_t board;
    uint8_t sub_lo, sub_hi;  // for the T1/E1 boards
    const char *text;
};
constexpr rmyv_nv_name rmyv_nv_names[] = {
    {RM_BOARD_EFRMYVKQ, 0, 255, "EFRMYVKQ firmware"},
    {RM_BOARD_GRMYVKQ, 0, 255, "GRMYVKQ firmware"},
    {RM_BOARD_NSKYVKQ, 0, 255, "ENSK firmware"},
    {RM_BOARD_T1E1, 129, 131, "EFT1E1MUX4RM firmware"},
    {RM_BOARD_T1E1, 1, 3, "EFT1E1RM firmware"},
    {RM_BOARD_T1E1, 132, 134, "T1E1RM firmware"},
    {RM_BOARD_EF_T1E1, 129, 131, "EFT1E1MUX4RM firmware"},
    {RM_BOARD_EF_T1E1, 1, 3, "EFT1E1RM firmware"},
    {RM_BOARD_EF_T1E1, 132, 134, "T1E1RM firmware"},
};

const char *rmyv_nv_name_of(uint8_t board, uint8_t sub)
{
    // The first match wins. A RM_BOARD_T1E1 board with sub-board 130 falls into 129 to 131 and
    // gets the MUX4 name; with sub-board 50 it matches no row and gets an empty text.
    for (const rmyv_nv_name &n : rmyv_nv_names)
        if (n.board == board && sub >= n.sub_lo && sub <= n.sub_hi)
            return n.text;
    return "";
}

// The text of a fixed-size field that may lack its terminator.
void rmyv_field_text(const uint8_t *field, int size, char *out, size_t room)
{
    int n = 0;
    while (n < size && field[n])
        n++;
    // The precision stops the copy at the counted length, so formatting does not run past a field
    // that fills all its bytes.
    snprintf(out, room, "%.*s", n, reinterpret_cast<const char *>(field));
}

}  // namespace

int rmyv_get_nv_area_info(element *slot, nv_bank_info *info, int count)
{
    uint8_t *rm = get_rm(slot);
    // The return value is the number of entries filled, so 0 means no information and not success.
    if (slot->type != ELEMENT_SLOT || count < 1 || !info || !rm)
        return 0;
    const uint8_t *gen = slot->pmem->bank + RM_IMG_GEN_STATUS;
    info->Bank = 1;
    info->Status = 2;
    // Board and sub-board come from the general status image, so the name follows what the module
    // reported about itself.
    snprintf(info->Descr, sizeof info->Descr, "%s", rmyv_nv_name_of(gen[RM_GEN_BOARD], gen[RM_GEN_SUB_BOARD]));
    char app[RM_GEN_APP_TEXT_SIZE + 1], boot[RM_BOOT_TEXT_SIZE + 1];
    rmyv_field_text(gen + RM_GEN_APP_TEXT, RM_GEN_APP_TEXT_SIZE, app, sizeof app);
    rmyv_field_text(rm + RM_BOOT_TEXT, RM_BOOT_TEXT_SIZE, boot, sizeof boot);
    // The text is the FPGA word as eight hex digits, the application text in quotes, then the boot
    // text: a word of 0x00010203 begins 00010203.
    snprintf(info->Version, sizeof info->Version, "%08x\"%s\"%s",
             static_cast<unsigned>(get_be32(gen + RM_GEN_FPGA_WORD)), app, boot);
    uint32_t sum = 0;
    // The checksum is taken over the version text just built, not over the firmware. It changes
    // when a part of that text does, so a change in the format also alters it.
    info->Cksum = rev_sum(info->Version, static_cast<uint32_t>(strlen(info->Version)), &sum);
    return 1;
}

int rmyv_loader_cmd(element *slot, int cmd, SysFirmware *row, int set_op)
{
    RMYV_IS_SLOT(slot);
    // Downloads are driven from the chassis module only; every command for a remote slot is
    // refused here.
    if (isRemote(slot))
        return CSL_REFUSED_NOW;
    uint8_t *rm = get_rm(slot);
    switch (cmd) {
    case RM_DL_EV_START:
        // A start is refused while the module is in the file-list state. This is tested in the
        // validating pass too, so the refusal comes before the commit.
        if (!rm || rm_has_state(rm, RM_STATE_FILE_LIST))
            return -1;
        if (set_op != SET_OP_COMMIT)
            return 0;
        if (!row)
            return -1;
        sbmlog(LOG_INFO, nullptr, "%s: loading %s\n", rmyv_at(slot), row->Filename);
        // The file name and index are stored before the start event, because the event carries
        // only the slot and the command.
        rm_dnload_set_request(slot, row->Filename, row->Index);
        rm_dnload_cmd(slot, RM_DL_EV_START);
        return 0;
    case RM_DL_EV_STOP:
        // A stop succeeds even when there is nothing to do: before the commit, or on a slot
        // without management state.
        if (set_op == SET_OP_COMMIT && rm)
            rm_dnload_cmd(slot, RM_DL_EV_STOP);
        return 0;
    default:
        return -1;
    }
}

int rmyv_slot_get_hardware_revision(element *slot, char *buf, int size)
{
    RMYV_IS_SLOT(slot);
    int rc = default_slot_get_hardware_revision(slot, buf, size);
    // Without management state the default text stands alone. The additions below never alter the
    // default's return code.
    if (!get_rm(slot) || size <= 0)
        return rc;
    const uint8_t *gen = slot->pmem->bank + RM_IMG_GEN_STATUS;
    auto append = [buf, size](const char *fmt, auto... args) {
        // Each call measures the text anew, so the parts simply follow one another. A full buffer
        // is left alone: with size 16 and 15 characters used, 15 + 1 is not below 16 and nothing
        // is written. A part that only half fits is cut and still terminated.
        size_t used = strnlen(buf, static_cast<size_t>(size));
        if (used + 1 < static_cast<size_t>(size))
            snprintf(buf + used, static_cast<size_t>(size) - used, fmt, args...);
    };
    // A short revision is byte 8 itself, as the slot's show command prints
    // it; bytes 46-49 hold the revision only in its long form.
    if (gen[RM_GEN_FPGA_REV] >= 0xFE)
        append(", FPGA: %02x.%02x.%02x.%02x", gen[46], gen[47], gen[48], gen[49]);
    else
        append(", FPGA: %02x", gen[RM_GEN_FPGA_REV]);
    // Values 0xFE and 0xFF say that the revision is held as text elsewhere; lower ones are the
    // revision itself, so 0x12 prints as 0x12.
    if (gen[RM_GEN_APP_REV] >= 0xFE) {
        char app[RM_GEN_APP_TEXT_SIZE + 1];
        rmyv_field_text(gen + RM_GEN_APP_TEXT, RM_GEN_APP_TEXT_SIZE, app, sizeof app);
        append(", APP: %s", app);
    } else {
        append(", APP: 0x%02x", gen[RM_GEN_APP_REV]);
    }
    // A zero is taken as nothing to show, and the CPLD part is left out.
    if (gen[RM_GEN_CPLD])
        append(", CPLD: %02x", gen[RM_GEN_CPLD]);
    return rc;
}

namespace {
constexpr const char *rmyv_led_texts[RMYV_LEDS] = {
    "RM type (CO/CPE)",    "Power",       "Digital Diagnostics", "SFP Present",   "Digital Diagnostics",
    "SFP Present",         "Digital Diagnostics", "SFP Present", "Link/Activity", "Full Duplex",
};
}  // namespace

int rmyv_slot_get_led_description(element *slot, int led, char *buf, int size)
{
    RMYV_IS_SLOT(slot);
    // LEDs are numbered from 1, hence the offset into the text table.
    if (led < 1 || led > RMYV_LEDS || size <= 0)
        return -1;
    snprintf(buf, static_cast<size_t>(size), "%s", rmyv_led_texts[led - 1]);
    return 0;
}

void rmyv_slot_get_led_color(element *slot, int led, int32_t *colour)
{
    RMYV_IS_SLOT(slot);
    uint32_t v = 0;
    if (led == 1) {
        *colour = rmyv_bit(slot, SLOT_CPE, 0, &v, GET_OP_JUMPER) == 0 && v ? V_COLOUR_AMBER : V_COLOUR_GREEN;
        return;
    }
    if (led == 2) {
        *colour = V_COLOUR_GREEN;
        return;
    }
    // For an unknown LED, or one whose port is absent, the colour is left as the caller set it.
    // Callers should give it a starting value.
    if (led < 3 || led > RMYV_LEDS)
        return;
    // LEDs 3 to 8 come in pairs per port: 3 and 4 give port 1, 5 and 6 port 2, 7 and 8 port 3.
    // LEDs 9 and 10 both belong to the primary user port.
    int number = led <= 8 ? (led - 1) / 2 : RMYV_PRI_USER;
    element *port = slot->children_map && number <= slot->nmaxchildren ? slot->children_map[number] : nullptr;
    if (!port)
        return;
    int32_t link = 0;
    // The return code is not needed, since a failed read leaves the link at V_LINK_NONE, which
    // shows as no link.
    rmyv_port_get_link(port, &link);
    if (led == 3 || led == 5 || led == 7) {
        // Starts from zero, so a port without a diagnostics operation has status 0 and shows
        // green; only status 1 turns the LED off and 3 or 4 make it amber.
        ddiag_result dd{};
        const PortOps *ops = to_port(port)->port_ops;
        if (ops && ops->getDDiag)
            ops->getDDiag(port, &dd);
        *colour = dd.status == 3 || dd.status == 4 ? V_COLOUR_AMBER : dd.status == 1 ? V_COLOUR_OFF : V_COLOUR_GREEN;
    } else if (led == 4 || led == 6 || led == 8) {
        // Green needs a signal or a link. An SFP that is plugged in without either shows amber,
        // and an empty cage is off.
        if (link == V_LINK_SD || link == V_LINK_UP)
            *colour = V_COLOUR_GREEN;
        else
            *colour = rmyv_bit(slot, PORT_PO_PRESENT, number, &v, GET_OP_OPER) == 0 && v ? V_COLOUR_AMBER
                                                                                         : V_COLOUR_OFF;
    } else if (led == 9) {
        *colour = link == V_LINK_UP ? V_COLOUR_GREEN : V_COLOUR_OFF;
    } else {
        int32_t duplex = 0;
        // Full duplex is only shown together with a link, so a duplex value held over without a
        // link does not light the LED.
        rmyv_port_get_duplex(port, &duplex, GET_OP_OPER);
        *colour = duplex == V_ON && link == V_LINK_UP ? V_COLOUR_GREEN : V_COLOUR_OFF;
    }
}

int rmyv_slot_get_redundancy(element *slot, int32_t *value, int get_op)
{
    RMYV_IS_SLOT(slot);
    *value = V_NOT_SUPPORTED;
    uint32_t v = 0;
    int op = get_op;
    // A CPE, or a slot that cannot be managed, has no setting of its own to show: only the
    // operating value may be read from it, and other requests get no value.
    if (!rmyv_manageable(slot) || RmIsCpe(slot)) {
        if (get_op != GET_OP_OPER)
            return CSL_NO_VALUE;
    } else if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = V_ON;
        return 0;
    } else if (get_op != GET_OP_ADMIN && get_op != GET_OP_OPER) {
        return CSL_NO_VALUE;
    }
    // If the bit cannot be read, the value stays at not supported and the call still succeeds.
    if (rmyv_bit(slot, SLOT_REDUNDANCY, 0, &v, op) == 0)
        *value = on_off(v);
    return 0;
}

int rmyv_slot_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    RMYV_IS_SLOT(parent);
    // Flow control groups ports by the first location index alone, which is the chassis number.
    // Ports in different slots of one chassis therefore share a group; other tags use the default
    // rule.
    if (tag == RMYV_TAG_FLOW_CONTROL)
        return a->loc.idx[0] == b->loc.idx[0];
    return default_slot_kid_same_group(parent, tag, a, b);
}

namespace {
int rmyv_poll_common(element *slot, bool eg)
{
    RMYV_IS_SLOT(slot);
    // Every poll moves a download on by a step; while it sends code, by as
    // many packets as the module takes within the poll's share.
    const uint8_t *rm = get_rm(slot);
    const int64_t until = clock_monotonic_ms() + RMYV_SENDING_MS;
    // The step runs at least once per poll, also when no code is being sent. It repeats only in
    // the sending state and until 500 ms have passed; the state is read again each time, so the
    // loop ends as soon as the download leaves it.
    do
        rm_dnload_check(slot);
    while (rm && rm[RM_DL_STATE] == RM_DL_ST_SENDING && clock_monotonic_ms() < until);
    if (eg && !isRemote(slot) && slot->pout) {
        // The same output value is written to suit the register width: two 8-bit registers get
        // 0x02 and 0x00, a wide one gets 0x0200 in one write.
        if (slot->pout->width == 8 && slot->pout->nregs >= 2) {
            setReg(slot->pout, 0, 0x02);
            setReg(slot->pout, 1, 0x00);
        } else if (slot->pout->width >= 16) {
            setReg(slot->pout, 0, 0x0200);
        }
    }
    // Comes after the download step, so the general poll sees the download state that this pass
    // has reached.
    rm_slot_poll(slot);
    return 0;
}
}  // namespace

int rmyv_slot_poll(element *slot) { return rmyv_poll_common(slot, false); }
int rmyv_eg_slot_poll(element *slot) { return rmyv_poll_common(slot, true); }

// ---- port getters ------------------------------------------------------------------------

int rmyv_port_get_link(element *port, int32_t *value)
{
    RMYV_IS_PORT(port);
    element *slot = port->parent;
    *value = V_LINK_NONE;
    uint32_t type = 0, v = 0;
    int rc;
    if (RmyvIsUserPort(port)) {
        if ((rc = rmyv_bit(slot, SLOT_USER_TYPE, 0, &type, GET_OP_OPER)) != 0)
            return rc;
        bool active = (port->id == RMYV_PRI_USER && type == 1) || (port->id == RMYV_SEC_USER && type == 0);
        // The link bit belongs to the slot and describes the active user port. The other port of
        // the pair must not report it, so it stays at no link.
        if (!active)
            return 0;
        if ((rc = rmyv_bit(slot, SLOT_USER_LINK, 0, &v, GET_OP_OPER)) != 0)
            return rc;
        if (v)
            *value = V_LINK_UP;
        return 0;
    }
    if ((rc = rmyv_bit(slot, SLOT_TRUNK_TYPE, 0, &type, GET_OP_OPER)) != 0)
        return rc;
    bool active = (port->id == RMYV_TRUNK_A && type != 0) || (port->id == RMYV_TRUNK_B && type == 0);
    if (active) {
        if ((rc = rmyv_bit(slot, SLOT_TRUNK_LINK, 0, &v, GET_OP_OPER)) != 0)
            return rc;
        if (v)
            *value = V_LINK_UP;
        return 0;
    }
    // The trunk link bit only describes the active trunk. For the other one the port's own
    // signal-detect bit is the best that can be told.
    if ((rc = rmyv_bit(slot, PORT_SD, port->id, &v, GET_OP_OPER)) != 0)
        return rc;
    if (v)
        *value = V_LINK_SD;
    return 0;
}

int rmyv_port_get_select_link(element *port, int32_t *value, int get_op)
{
    RMYV_IS_PORT(port);
    element *slot = port->parent;
    *value = V_SELECT_NONE;
    // No switch imposes the link: the default comes from the module's state.
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    if (RmyvIsUserPort(port))
        return 0;
    uint32_t sel = 0, red = 0;
    if (get_op == GET_OP_ADMIN) {
        if (rmyv_bit(slot, SLOT_ACTIVE_TRUNK, 0, &sel, GET_OP_ADMIN) != 0 ||
            rmyv_bit(slot, SLOT_REDUNDANCY, 0, &red, GET_OP_OPER) != 0)
            return -1;
        // In the cache the active trunk is a port number, and 0 stands for no choice. A port then
        // shows none, even with redundancy on.
        if (sel == 0)
            return 0;
        if (static_cast<int32_t>(sel) == port->id)
            *value = V_SELECT_ACTIVE;
        else
            *value = red ? V_SELECT_STANDBY : V_SELECT_NONE;
        return 0;
    }
    // The operating answer comes from the trunk in use rather than from the cached choice, so the
    // two may differ after a switchover.
    if (rmyv_bit(slot, SLOT_TRUNK_TYPE, 0, &sel, GET_OP_OPER) != 0 ||
        rmyv_bit(slot, SLOT_REDUNDANCY, 0, &red, GET_OP_OPER) != 0)
        return -1;
    if ((port->id == RMYV_TRUNK_A && sel != 0) || (port->id == RMYV_TRUNK_B && sel == 0))
        *value = V_SELECT_ACTIVE;
    else
        *value = red ? V_SELECT_STANDBY : V_SELECT_NONE;
    return 0;
}

int rmyv_port_get_lin(element *port, int32_t *value, int get_op)
{
    RMYV_IS_PORT(port);
    *value = V_OFF;
    uint32_t v = 0;
    int op = GET_OP_JUMPER;
    // The fallback differs by request: an unreadable bit gives not supported for the configured
    // and operating values, but off for the defaults. The bit is the slot's, so all its ports
    // answer alike.
    if (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER) {
        *value = V_NOT_SUPPORTED;
        op = get_op;
    }
    if (rmyv_bit(port->parent, SLOT_LIN, 0, &v, op) == 0)
        *value = on_off(v);
    return 0;
}

int rmyv_port_get_autoneg(element *port, int32_t *value, int get_op)
{
    RMYV_IS_PORT(port);
    element *slot = port->parent;
    *value = V_NOT_SUPPORTED;
    if (rmyv_IsTrunkPort(port)) {
        *value = V_OFF;
        return 0;
    }
    uint32_t v = 0;
    switch (get_op) {
    case GET_OP_DEFAULT:
        *value = V_ON;
        return 0;
    case GET_OP_JUMPER:
        if (rmyv_bit(slot, SLOT_ANEG, 0, &v, GET_OP_JUMPER) != 0)
            return -1;
        break;
    case GET_OP_ADMIN: {
        // The port number is used as an index into the cache below, so a number beyond the port
        // rows is logged and asserted before the byte is touched.
        if (port->id > rmyv_rows(slot)) {
            sbmlog(LOG_ERR, nullptr, "tlv_from_pi(%s) failed! max %d!\n", rmyv_at(port), rmyv_rows(slot));
            SB_ASSERT_SRC_TEXT(RMYV_SRC, port->id <= rmyv_rows(slot), "tlv");
        }
        const uint8_t *cache = rmyv_cache(slot);
        if (!cache)
            return -1;
        // Bit 7 of the item's autonegotiation byte is the setting; the masked 0x80 is turned into
        // on by on_off.
        v = cache[RM_SLOT_CFG_SIZE + RM_PORT_CFG_SIZE * (port->id - 1) + RMYV_CFG_ANEG] & 0x80;
        break;
    }
    case GET_OP_OPER:
        // The slot's status bit describes the active user port only. An inactive one reports what
        // is configured for the primary user port instead.
        if (RmyvIsActiveUserPort(port) ? rmyv_bit(slot, SLOT_ANEG, 0, &v, GET_OP_OPER) != 0
                                       : rmyv_bit(slot, PORT_ANEG, RMYV_PRI_USER, &v, GET_OP_ADMIN) != 0)
            return -1;
        break;
    default:
        return -1;
    }
    *value = on_off(v);
    return 0;
}

int rmyv_port_get_duplex(element *port, int32_t *value, int get_op)
{
    RMYV_IS_PORT(port);
    element *slot = port->parent;
    // Duplex is a setting of the copper port alone. Other ports answer not supported for the
    // configured and operating values, and have neither default nor jumper value.
    if (rmyv_port_code(port) != RMYV_CODE_COPPER) {
        if (get_op == GET_OP_DEFAULT)
            return CSL_NO_DEFAULT;
        if (get_op == GET_OP_JUMPER)
            return CSL_NO_VALUE;
        *value = V_NOT_SUPPORTED;
        return 0;
    }
    uint32_t v = 0;
    int rc;
    switch (get_op) {
    case GET_OP_DEFAULT:
    case GET_OP_JUMPER:
        rc = rmyv_bit(slot, SLOT_DUPLEX, 0, &v, GET_OP_JUMPER);
        break;
    case GET_OP_ADMIN:
        // With autonegotiation configured the duplex setting has no effect, so it is left out of
        // the configuration listing instead of being shown as a fixed choice.
        if (rmyv_bit(slot, PORT_ANEG, RMYV_PRI_USER, &v, GET_OP_ADMIN) == 0 && v)
            return NOT_IN_CSL;
        rc = rmyv_bit(slot, PORT_DUPLEX, RMYV_PRI_USER, &v, GET_OP_ADMIN);
        break;
    default:
        rc = RmyvIsActiveUserPort(port) ? rmyv_bit(slot, SLOT_DUPLEX, 0, &v, GET_OP_OPER)
                                        : rmyv_bit(slot, PORT_DUPLEX, RMYV_PRI_USER, &v, GET_OP_ADMIN);
        break;
    }
    if (rc != 0)
        return -1;
    *value = on_off(v);
    return 0;
}

int rmyv_port_get_enable(element *port, int32_t *value, int get_op)
{
    RMYV_IS_PORT(port);
    bool user = RmyvIsUserPort(port);
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        if (!user)
            return CSL_NO_VALUE;
        *value = V_ON;
        return 0;
    }
    if (!user) {
        *value = V_ON;
        return 0;
    }
    uint32_t v = 0;
    // The configured bit is kept per port, the operating bit once per slot for the active user
    // port. An inactive port therefore answers with its configured value, even when asked for the
    // operating one.
    int rc = get_op == GET_OP_ADMIN || !RmyvIsActiveUserPort(port)
                 ? rmyv_bit(port->parent, PORT_ENABLE, port->id, &v, GET_OP_ADMIN)
                 : rmyv_bit(port->parent, SLOT_USER_ENABLE, 0, &v, get_op);
    if (rc != 0)
        return -1;
    *value = on_off(v);
    return 0;
}

int rmyv_port_get_preferred_port(element *port, int32_t *value, int get_op)
{
    RMYV_IS_PORT(port);
    bool defaults = get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER;
    if (!RmyvIsUserPort(port)) {
        if (defaults)
            return CSL_NO_VALUE;
        *value = V_NOT_SUPPORTED;
        return 0;
    }
    if (defaults) {
        *value = port->id == RMYV_PRI_USER ? V_ON : V_OFF;
        return 0;
    }
    uint32_t v = 0;
    // One number in the slot item names the preferred port, so at most one port of the pair can
    // show on. The configured number serves for the operating value too.
    if (rmyv_bit(port->parent, PORT_PREFERRED, 0, &v, GET_OP_ADMIN) != 0)
        return -1;
    *value = static_cast<int32_t>(v) == port->id ? V_ON : V_OFF;
    return 0;
}

int rmyv_port_get_nominal_bit_rate(element *port, int32_t *value, int get_op)
{
    RMYV_IS_PORT(port);
    return port_not_supported_value(value, get_op, 0, 0);
}

int rmyv_port_get_revision(element *port, char *buf, int size)
{
    RMYV_IS_PORT(port);
    if (size > 0)
        snprintf(buf, static_cast<size_t>(size), "N/A");
    return 0;
}

int rmyv_port_get_changed(element *port, int32_t *value)
{
    RMYV_IS_PORT(port);
    uint32_t v = 0;
    if (rmyv_bit(port->parent, PORT_SFP_CHANGED, port->id, &v, GET_OP_ADMIN) != 0)
        return -1;
    *value = static_cast<int32_t>(v);
    // Reading clears the change bit: a second read gives 0 until the bit is set again. Whoever
    // calls this takes the event away from other readers.
    bitSet(port->parent, PORT_SFP_CHANGED, port->id, 0, SET_OP_COMMIT);
    return 0;
}

int rmyv_port_get_connector(element *port, int32_t *value)
{
    RMYV_IS_PORT(port);
    switch (rmyv_port_code(port)) {
    case RMYV_CODE_COPPER:
        *value = 5;
        return 0;
    case 47:
        *value = 14;
        return 0;
    case 58:
        *value = 24;
        return 0;
    case RMYV_CODE_PLUGGABLE:
        // A pluggable port has no fixed connector, so the answer comes from the SFP getter.
        return sg_port_get_connector(port, value);
    default:
        // For other port codes the value is not written, and the caller keeps what it passed in.
        return 0;
    }
}

int rmyv_port_get_loopback(element *port, int32_t *value, int get_op)
{
    RMYV_IS_PORT(port);
    element *slot = port->parent;
    const uint8_t *rm = get_rm(slot);
    bool cpe = RmIsCpe(slot);
    bool stage2 = rm && rm_has_feature(rm, RM_FEAT_STAGE2);
    bool trunk = rmyv_IsTrunkPort(port) != 0;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        if (stage2)
            return CSL_NO_VALUE;
        // The side that can be looped follows the role, as in rmyv_IsConfigAllowed: user ports on
        // a CO module, trunks on a CPE. Only these have a default.
        if ((!cpe && !trunk) || (cpe && trunk)) {
            *value = V_OFF;
            return 0;
        }
        return get_op == GET_OP_DEFAULT ? CSL_NO_DEFAULT : CSL_NO_VALUE;
    }
    *value = V_NOT_SUPPORTED;
    if (to_port(port)->nl)
        return 0;
    uint32_t v = 0;
    if (stage2) {
        if (get_op == GET_OP_ADMIN)
            return CSL_NO_VALUE;
        // The port's own loopback: the slot's row of its number.
        if (rmyv_bit(slot, PORT_LOOPBACK, port->id, &v, GET_OP_OPER) == 0)
            *value = on_off(v);
        return 0;
    }
    // A port that its end cannot loop keeps function 0 and with it the answer not supported.
    uint32_t func = 0;
    if (!cpe && !trunk)
        func = SLOT_USER_LPBK;
    else if (cpe && trunk)
        func = SLOT_TRUNK_LPBK;
    if (func && rmyv_bit(slot, func, 0, &v, GET_OP_OPER) == 0)
        *value = on_off(v);
    return 0;
}

namespace {

// Counter k of the port record and the valid bit of RmMacStats it comes from.
struct rmyv_stat_map {
    // counter is both the index in the outgoing record and the bit set in its valid mask;
    // valid_bit is the key for finding the field in rm_mac_fields.
    int counter;
    int valid_bit;
};
// The pair {18, 27} takes the field with valid bit 27 into counter 18. Two pairs near 24 and 25 do
// not follow the falling order, so the numbers cannot be computed from the position.
constexpr rmyv_stat_map rmyv_stat_rows[] = {
    {0, 31},  {3, 30},  {4, 29},  {5, 28},  {18, 27}, {19, 26}, {20, 25}, {22, 24},
    {23, 23}, {24, 21}, {25, 22}, {29, 20}, {32, 19}, {33, 18}, {34, 17}, {47, 16},
    {48, 15}, {50, 14}, {51, 13}, {53, 12}, {54, 11}, {55, 10},
};
// These two are sums and not fields of the module: 2 adds counters 3 to 5, and 31 adds counters 32
// to 34. They must stay out of the table above, or the sums would be added on top of a copied
// value.
constexpr int RMYV_TX_PACKETS = 2, RMYV_RX_PACKETS = 31;
// The port record: a 64-bit valid mask, then 64 counters, all big-endian.
constexpr int RMYV_RECORD_COUNTERS = 64;
constexpr int RMYV_RECORD_COUNTERS_AT = 8;
// 8 bytes of mask and 64 counters of 8 bytes make 520, the size the caller's buffer must have.
static_assert(RMYV_RECORD_COUNTERS_AT + 8 * RMYV_RECORD_COUNTERS == PORT_STATS_SIZE);

const rm_counter *rmyv_mac_field(int valid_bit)
{
    for (const rm_counter &c : rm_mac_fields)
        if (c.valid_bit == valid_bit)
            return &c;
    return nullptr;
}

}  // namespace

int rmyv_port_get_stats(element *port, uint8_t *buf)
{
    RMYV_IS_PORT(port);
    uint64_t valid = 0;
    uint64_t counter[RMYV_RECORD_COUNTERS] = {};
    const uint8_t *rm = get_rm(port->parent);
    if (rm && port->id >= 1 && port->id <= RM_IMG_PORTS) {
        const uint8_t *stats = port->parent->pmem->bank + rm_stats_at(port->id);
        for (const rmyv_stat_map &m : rmyv_stat_rows) {
            const rm_counter *c = rmyv_mac_field(m.valid_bit);
            // A counter that the module does not mark valid stays 0 with its mask bit clear, so a
            // reader can tell it from a true zero.
            if (!c || !rm_stats_valid(stats, m.valid_bit))
                continue;
            counter[m.counter] = rm_counter_value(stats, *c);
            valid |= uint64_t{1} << m.counter;
        }
        for (int k : {3, 4, 5})
            counter[RMYV_TX_PACKETS] += counter[k];
        for (int k : {32, 33, 34})
            counter[RMYV_RX_PACKETS] += counter[k];
        // The sums are marked valid whenever the slot has management state; a part that was not
        // valid counts as 0 in them.
        valid |= uint64_t{1} << RMYV_TX_PACKETS | uint64_t{1} << RMYV_RX_PACKETS;
    }
    // The whole record is written in every case. Without management state it is all zeros, and the
    // empty mask says that nothing in it counts.
    put_be64(buf, valid);
    for (int k = 0; k < RMYV_RECORD_COUNTERS; k++)
        put_be64(buf + RMYV_RECORD_COUNTERS_AT + 8 * k, counter[k]);
    return 0;
}

// ---- setters -------------------------------------------------------------------------------

int rmyv_port_set_loopback(element *port, int32_t value, int set_op)
{
    RMYV_IS_PORT(port);
    if (int rc = rmyv_setter_checks(port, ITEM_LOOPBACK); rc != 0)
        return rc;
    if (value != V_OFF && value != V_ON)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    element *slot = port->parent;
    bool trunk = rmyv_trunk_port(port) != 0;
    bool on = value == V_ON;
    // The first byte names the side, 1 for trunk and 0 for user; the second is the new state.
    // Switching on a user loopback sends 0, 1.
    uint8_t bytes[2] = {static_cast<uint8_t>(trunk ? 1 : 0), static_cast<uint8_t>(on ? 1 : 0)};
    if (rmyv_send_set(slot, rmyv_set_cmd(slot), ITEM_LOOPBACK, bytes, 2) != 0)
        return -1;
    if (!trunk) {
        // A user loopback concerns the peer: its polling stops while the loop is on and resumes
        // when it is taken off. If no peer is linked, only the message goes out.
        if (element *peer = rmyv_peer_slot(slot))
            RmSetPolling(peer, !on);
        return 0;
    }
    RmSetPolling(slot, !on);
    if (on) {
        // Polling of this slot has just been stopped, so the loopback bit is set here by hand. The
        // trap goes out and last_loopback is recorded with it, only when switching on.
        bitSet(slot, SLOT_TRUNK_LPBK, 0, 1, SET_OP_COMMIT);
        port_loopback_on_trap(4, port);
        to_port(port)->last_loopback = V_ON;
    }
    return 0;
}

int rmyv_port_set_lin(element *port, int32_t value, int set_op)
{
    RMYV_IS_PORT(port);
    if (int rc = rmyv_setter_checks(port, ITEM_LIN, false); rc != 0)
        return rc;
    if (value != V_OFF && value != V_ON)
        return CSL_BAD_ARGUMENT;
    if (set_op != SET_OP_COMMIT)
        return 0;
    element *slot = port->parent;
    // The item belongs to the slot, so only trunk A of the chassis module sends it. The other
    // ports accept the value without effect, and setting all ports of a slot sends one message,
    // not several.
    if (port->id != RMYV_TRUNK_A || isRemote(slot) || RmIsCpe(port))
        return 0;
    const uint8_t lin = value == V_ON ? 1 : 0;
    return rmyv_send_set(slot, RM_CMD_SET_LOCAL, ITEM_LIN, &lin, 1);
}

int rmyv_port_set_select_link(element *port, int32_t value, int set_op)
{
    RMYV_IS_PORT(port);
    if (int rc = rmyv_setter_checks(port, ITEM_SELECT_LINK); rc != 0)
        return rc;
    if (value != V_SELECT_STANDBY && value != V_SELECT_ACTIVE)
        return CSL_REFUSED;
    element *slot = port->parent;
    uint32_t red = 0;
    if (rmyv_bit(slot, SLOT_REDUNDANCY, 0, &red, GET_OP_OPER) != 0)
        return -1;
    // Without redundancy there is no second trunk to switch to, so the choice is refused, in the
    // validating pass as well.
    if (!red)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Selecting a trunk is done by the module in the chassis, also when the port belongs to the
    // remote slot.
    element *local = isRemote(slot) ? rm_local_module(slot) : slot;
    if (!local)
        return -1;
    uint8_t trunk = static_cast<uint8_t>(port->id);
    // The message can only name the trunk to use, so putting one on standby means selecting the
    // other: standby on trunk A sends trunk B.
    if (value == V_SELECT_STANDBY)
        trunk = port->id == RMYV_TRUNK_A ? RMYV_TRUNK_B : RMYV_TRUNK_A;
    return rmyv_send_set(local, RM_CMD_SET_LOCAL, ITEM_SELECT_LINK, &trunk, 1);
}

int rmyv_port_set_preferred_port(element *port, int32_t value, int set_op)
{
    RMYV_IS_PORT(port);
    if (int rc = rmyv_setter_checks(port, ITEM_PREFERRED); rc != 0)
        return rc;
    if (value != V_OFF && value != V_ON)
        return CSL_REFUSED;
    // Off is accepted but changes nothing: a port stops being preferred when the other one is set.
    if (set_op != SET_OP_COMMIT || value != V_ON)
        return 0;
    element *slot = port->parent;
    const RmHooks *h = rm_hooks(slot);
    const uint8_t number = static_cast<uint8_t>(port->id);
    // A nonzero answer from the cache update calls for the whole configuration to be sent. With no
    // hook, or an answer of 0, nothing more is done here.
    if (h && h->UpdateCache && h->UpdateCache(slot, ITEM_SELECT_LINK, &number, 1) != 0)
        return rmyv_slot_exec_oneshot_cfg(slot) == 0 ? 0 : -1;
    return 0;
}

// ---- trunk detection -----------------------------------------------------------------------

void rmyv_port_detect(element *port, int flags, int forced_idc)
{
    // A remote slot behind a trunk is detected through the trunk's
    // operations: it is the slot context's to report.
    if (port->type == ELEMENT_SLOT) {
        rm_slot_detect(port, flags, forced_idc);
        return;
    }
    RMYV_IS_PORT(port);
    element *slot = port->parent;
    if (port->id == RMYV_TRUNK_A || port->id == RMYV_TRUNK_B) {
        uint32_t link = 0, type = 0, oam = 0;
        // If any of the status bits is unreadable, detection stops here: the peer flag and the
        // link keep their last state and the default detection is not run.
        if (rmyv_bit(slot, SLOT_TRUNK_LINK, 0, &link, GET_OP_OPER) != 0 ||
            rmyv_bit(slot, SLOT_TRUNK_TYPE, 0, &type, GET_OP_OPER) != 0 ||
            rmyv_bit(slot, SLOT_OAM_STABLE, 0, &oam, GET_OP_OPER) != 0 || !get_rm(slot))
            return;
        uint8_t co = slot->pmem->bank[RM_IMG_GEN_STATUS + RM_GEN_CO_STATUS];
        bool co_good = co == RM_CO_ACTIVE || co == RM_CO_INACTIVE || co == RM_CO_LINKED;
        bool remote = isRemote(port);
        bool right_trunk = port->id == RMYV_TRUNK_A ? type != 0 : type == 0;
        // A peer needs the trunk in use, its link and a stable OAM channel. A port in the chassis
        // also needs one of the three CO states; a port of a remote slot does without.
        bool peer = right_trunk && link && oam && (co_good || remote);
        if (peer) {
            port->flags |= ELEM_REMOTE_PEER;
            if (remote && slot->remote_parent && slot->remote_parent->type == ELEMENT_PORT) {
                // The two trunk ports are tied in both directions, so that rmyv_peer_slot works
                // from either end. One direction alone would leave one slot without its peer.
                port->remote_link = slot->remote_parent;
                slot->remote_parent->remote_link = port;
            }
        } else {
            // Only the flag is taken back here; remote_link is not touched in this branch.
            port->flags &= ~ELEM_REMOTE_PEER;
        }
    }
    // Runs last, so the default detection already sees the peer flag as just decided.
    default_port_detect(port, flags, forced_idc);
}
