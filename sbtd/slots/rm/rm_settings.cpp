// The slot and port settings every remote-managed family shares: setters
// that check a value (manageable, allowed by the family, in range) and at
// commit send it to the module as a SET (15 for the module, 16 for its
// peer), and the getters that answer from bit functions, the status image
// and the configuration items.
//
// Setters run on the RPC threads with SET_OP_CHECK and SET_OP_CACHE, where
// they only validate, and on the poller thread with SET_OP_COMMIT.
#include "sbtd/slots/rm/rm.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/sfp_gbic.h"

#include <syslog.h>

#include <cstdint>
#include <initializer_list>

namespace {

// SET parameter ids.
enum : uint8_t {
    RM_SET_USER_PORT_ENABLE = 2,
    RM_SET_SPEED_DUPLEX = 7,
    RM_SET_THRESHOLD = 21,
    RM_SET_REDUNDANCY = 22,
    RM_SET_OPERATION_TYPE = 23,
    RM_SET_FLOW_CONTROL = 25,
    RM_SET_AUTO_NEG_WAIT = 29,
    RM_SET_MDI = 31,
    RM_SET_PORT_ENABLE = 34,
    RM_SET_LIN = 38,
    RM_SET_SELECT_LINK = 39,
};

// Configuration item codes the family's IsConfigAllowed is asked, where
// they differ from the SET id; homing and preamble have no SET.
constexpr int RM_ITEM_SPEED = 5;
constexpr int RM_ITEM_AUTONEG = 7;
constexpr int RM_ITEM_DUPLEX = 8;
constexpr uint8_t RM_ITEM_HOMING = 24;
constexpr uint8_t RM_ITEM_PREAMBLE = 28;

// The schema's two-valued settings: 2 off / no, 3 on / yes.
constexpr int32_t RM_V_OFF = 2;
constexpr int32_t RM_V_ON = 3;
constexpr int32_t RM_V_NOT_SUPPORTED = 1;
// Operation type.
constexpr int32_t RM_OP_CO = 13;
constexpr int32_t RM_OP_CPE = 14;
constexpr int32_t RM_OP_CO_ACTIVE = 25;
constexpr int32_t RM_OP_CO_INACTIVE = 26;

constexpr int32_t RM_THRESHOLD_MAX = 1000;
constexpr int32_t RM_AUTO_NEG_WAIT_MAX = 254;
constexpr int32_t RM_NO_THRESHOLD = INT32_MIN;  // 0x80000000: no threshold in force
constexpr uint32_t RM_TAG_THRESHOLD = 287;
constexpr uint32_t RM_FUNC_SELECT_LINK = 226;
constexpr int RM_PRIMARY_USER_PORT = 4;
constexpr int32_t RM_AUTO_NEG_WAIT_DEFAULT = 4;
constexpr int32_t RM_PORT_CODE_COPPER = 1;

// Port configuration item bytes (relative to the item).
constexpr int RM_ITEM_DUPLEX_BYTE = 6;
constexpr uint8_t RM_ITEM_FULL_DUPLEX = 0x04;
constexpr int RM_ITEM_PREAMBLE_BYTE = 8;
constexpr int RM_ITEM_SPEED_BYTE = 9;
constexpr int RM_ITEM_AUTO_NEG_WAIT_BYTE = 10;
constexpr int RM_ITEM_AUTONEG_BYTE = 11;
constexpr uint8_t RM_AUTONEG_ON = 0x80;
constexpr uint8_t RM_PREAMBLE_STANDARD = 1;
constexpr uint8_t RM_PREAMBLE_VARIABLE = 3;

bool rm_two_valued(int32_t v) { return v == RM_V_OFF || v == RM_V_ON; }
uint8_t rm_on_byte(int32_t v) { return v == RM_V_ON ? 1 : 0; }

bool rm_bit_read(element *e, uint32_t func, int get_op, bool *on)
{
    uint32_t v = 0;
    if (!e || bitGet(e, func, 0, &v, get_op) != 0)
        return false;
    *on = v != 0;
    return true;
}

// Common steps of every setter: the element's kind, manageable, the
// family allows the item, the value is acceptable.  0 to go on, else the
// answer.  `managed` is the element whose manageability counts.
int rm_set_checks(element *e, int kind, element *managed, int item, bool value_ok)
{
    if (!e || e->type != static_cast<decltype(e->type)>(kind))
        return -1;
    element *slot = kind == ELEMENT_PORT ? e->parent : e;
    if (!slot || !is_manageable(managed))
        return CSL_REFUSED;
    if (!rm_hook_IsConfigAllowed(slot, kind == ELEMENT_PORT ? e : nullptr, item))
        return CSL_REFUSED;
    return value_ok ? 0 : CSL_REFUSED;
}

uint8_t rm_set_cmd_of(const element *e) { return isRemote(e) ? RM_CMD_SET_REMOTE : RM_CMD_SET_LOCAL; }

int rm_send_set(element *slot, uint8_t id, const uint8_t *value, int n)
{
    return rm_set_cmd_message(slot, rm_set_cmd_of(slot), id, value, n) == 0 ? 0 : -1;
}

// A port SET: the module's number of the port (or its interface), then
// the value bytes.
int rm_send_port_set(element *port, uint8_t id, bool by_interface, std::initializer_list<uint8_t> value)
{
    uint8_t bytes[8] = {};
    int rc = by_interface ? rm_hook_PortToInterface(port, bytes) : rm_hook_PortToPortNum(port, bytes);
    if (rc != 0)
        return -1;
    int n = 1;
    for (uint8_t b : value)
        bytes[n++] = b;
    return rm_send_set(port->parent, id, bytes, n);
}

// The port's configuration item in its slot's context, or none.
uint8_t *rm_port_item(element *port)
{
    element *slot = port ? port->parent : nullptr;
    if (!slot || !get_rm(slot) || port->id < 1)
        return nullptr;
    int at = rm_port_cfg_at(port->id);
    if (at + RM_PORT_CFG_SIZE > static_cast<int>(slot->pmem->nregs))
        return nullptr;
    return slot->pmem->bank + at;
}

// SET 7 of a port from its item's bytes, with speed or duplex replaced
// when given (-1 keeps the item's).
int rm_send_speed_duplex(element *port, int speed, int duplex)
{
    const uint8_t *item = rm_port_item(port);
    if (!item)
        return -1;
    uint8_t s = speed >= 0 ? static_cast<uint8_t>(speed) : item[RM_ITEM_SPEED_BYTE];
    uint8_t d = duplex >= 0 ? static_cast<uint8_t>(duplex) : (item[RM_ITEM_DUPLEX_BYTE] & RM_ITEM_FULL_DUPLEX) ? 1 : 0;
    return rm_send_port_set(port, RM_SET_SPEED_DUPLEX, false, {item[RM_ITEM_AUTONEG_BYTE], s, d});
}

// Homing and preamble go into the configuration block, sent whole when
// the family's cache asks for it (a missing cache hook always does).
int rm_update_block(element *slot, uint8_t item, const uint8_t *value, int n, bool zero_fails)
{
    const RmHooks *h = rm_hooks(slot);
    if (h && h->UpdateCache && h->UpdateCache(slot, item, value, n) == 0)
        return zero_fails ? -1 : 0;
    if (!slot->ops || !slot->ops->exec_oneshot_cfg)
        return -1;
    return slot->ops->exec_oneshot_cfg(slot) == 0 ? 0 : -1;
}

// A two-valued port setting sent as [port or interface, 0 / 1].
int rm_port_set_onoff(element *port, int32_t value, int set_op, int item, uint8_t id, bool by_interface)
{
    int rc = rm_set_checks(port, ELEMENT_PORT, port, item, rm_two_valued(value));
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    return rm_send_port_set(port, id, by_interface, {rm_on_byte(value)});
}

}  // namespace

// ---- slot setters ----------------------------------------------------------------------------

int rm_slot_set_operation_type(element *slot, int32_t value, int set_op)
{
    int rc = rm_set_checks(slot, ELEMENT_SLOT, slot, RM_SET_OPERATION_TYPE,
                           value == RM_OP_CO_ACTIVE || value == RM_OP_CO_INACTIVE);
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    uint8_t active = value == RM_OP_CO_ACTIVE ? 1 : 0;
    return rm_send_set(slot, RM_SET_OPERATION_TYPE, &active, 1);
}

int rm_slot_set_redundancy(element *slot, int32_t value, int set_op)
{
    int rc = rm_set_checks(slot, ELEMENT_SLOT, slot, RM_SET_REDUNDANCY, rm_two_valued(value));
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    uint8_t on = rm_on_byte(value);
    return rm_send_set(slot, RM_SET_REDUNDANCY, &on, 1);
}

int rm_slot_set_homing(element *slot, int32_t value, int set_op)
{
    int rc = rm_set_checks(slot, ELEMENT_SLOT, slot, RM_ITEM_HOMING, rm_two_valued(value));
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    uint8_t dual = rm_on_byte(value);
    return rm_update_block(slot, RM_ITEM_HOMING, &dual, 1, false);
}

// ---- port setters ----------------------------------------------------------------------------

int rm_port_set_flow_control(element *port, int32_t value, int set_op)
{
    int rc = rm_set_checks(port, ELEMENT_PORT, port, RM_SET_FLOW_CONTROL, rm_two_valued(value));
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    uint8_t on = rm_on_byte(value);
    return rm_send_set(port->parent, RM_SET_FLOW_CONTROL, &on, 1);
}

int rm_port_set_threshold(element *port, int32_t value, int set_op)
{
    int rc = rm_set_checks(port, ELEMENT_PORT, port, RM_SET_THRESHOLD, value >= 0);
    if (rc != 0)
        return rc;
    // Also refused at commit: the module takes 16 bits, a larger value
    // would arrive cut.
    if (value > RM_THRESHOLD_MAX && (set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT))
        return CSL_REFUSED_NOW;
    if (set_op != SET_OP_COMMIT)
        return 0;
    const uint8_t bytes[] = {static_cast<uint8_t>(value != 0), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value & 0xFF)};
    return rm_send_set(port->parent, RM_SET_THRESHOLD, bytes, sizeof bytes);
}

int rm_port_set_duplex(element *port, int32_t value, int set_op)
{
    int rc = rm_set_checks(port, ELEMENT_PORT, port, RM_ITEM_DUPLEX, rm_two_valued(value));
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    return rm_send_speed_duplex(port, -1, rm_on_byte(value));
}

int rm_port_set_speed(element *port, int32_t value, int set_op)
{
    int rc = rm_set_checks(port, ELEMENT_PORT, port, RM_ITEM_SPEED, rm_two_valued(value));
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    return rm_send_speed_duplex(port, rm_on_byte(value), -1);
}

int rm_port_set_autoneg(element *port, int32_t value, int set_op)
{
    int rc = rm_set_checks(port, ELEMENT_PORT, port, RM_ITEM_AUTONEG, rm_two_valued(value));
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    uint8_t *item = rm_port_item(port);
    if (!item)
        return -1;
    uint8_t &an = item[RM_ITEM_AUTONEG_BYTE];
    an = static_cast<uint8_t>(value == RM_V_ON ? an | RM_AUTONEG_ON : an & ~RM_AUTONEG_ON);
    return rm_send_speed_duplex(port, -1, -1);
}

int rm_port_set_mdi_pinout(element *port, int32_t value, int set_op)
{
    int rc = rm_set_checks(port, ELEMENT_PORT, port, RM_SET_MDI, rm_two_valued(value));
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    // 2 is MDI, sent as 1.
    return rm_send_port_set(port, RM_SET_MDI, false, {static_cast<uint8_t>(value == RM_V_OFF ? 1 : 0)});
}

int rm_port_set_auto_neg_wait(element *port, int32_t value, int set_op)
{
    int rc = rm_set_checks(port, ELEMENT_PORT, port, RM_SET_AUTO_NEG_WAIT, true);
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    if (value < 0 || value > RM_AUTO_NEG_WAIT_MAX)
        return -1;
    return rm_send_port_set(port, RM_SET_AUTO_NEG_WAIT, false, {static_cast<uint8_t>(value)});
}

int rm_port_set_enable(element *port, int32_t value, int set_op)
{
    return rm_port_set_onoff(port, value, set_op, RM_SET_PORT_ENABLE, RM_SET_PORT_ENABLE, true);
}

int rm_user_port_set_enable(element *port, int32_t value, int set_op)
{
    return rm_port_set_onoff(port, value, set_op, RM_SET_USER_PORT_ENABLE, RM_SET_USER_PORT_ENABLE, false);
}

int rm_port_set_lin(element *port, int32_t value, int set_op)
{
    return rm_port_set_onoff(port, value, set_op, RM_SET_LIN, RM_SET_LIN, false);
}

int rm_port_set_select_link(element *port, int32_t value, int set_op)
{
    // Any value of a byte: the module takes it as it is.
    int rc = rm_set_checks(port, ELEMENT_PORT, port, RM_SET_SELECT_LINK, value >= 0 && value <= UINT8_MAX);
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    return rm_send_port_set(port, RM_SET_SELECT_LINK, true, {static_cast<uint8_t>(value)});
}

int rm_port_set_preamble_len(element *port, int32_t value, int set_op)
{
    if (!port || port->type != ELEMENT_PORT || !port->parent)
        return -1;
    int rc = rm_set_checks(port, ELEMENT_PORT, port->parent, RM_ITEM_PREAMBLE, rm_two_valued(value));
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    uint8_t bytes[2] = {};
    if (rm_hook_PortToPortNum(port, bytes) != 0)
        return -1;
    bytes[1] = value == RM_V_OFF ? RM_PREAMBLE_STANDARD : RM_PREAMBLE_VARIABLE;
    return rm_update_block(port->parent, RM_ITEM_PREAMBLE, bytes, sizeof bytes, true);
}

// ---- getters ---------------------------------------------------------------------------------

int rm_slot_get_operation_type(element *slot, int32_t *value, int get_op)
{
    // Bits a module's tables give no default or switch for make no default.
    const int unreadable = get_op == GET_OP_DEFAULT  ? CSL_NO_DEFAULT
                           : get_op == GET_OP_JUMPER ? CSL_NO_VALUE
                                                     : -1;
    bool on = false;
    if (!rm_bit_read(slot, SLOT_CPE, get_op, &on))
        return unreadable;
    if (on) {
        *value = RM_OP_CPE;
        return 0;
    }
    if (!rm_bit_read(slot, SLOT_DUAL_HOMING, get_op, &on))
        return unreadable;
    if (!on) {
        *value = RM_OP_CO;
        return 0;
    }
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = RM_OP_CO_ACTIVE;
        return 0;
    }
    const uint8_t *rm = get_rm(slot);
    uint8_t co = rm ? rm[RM_CO_STATUS] : RM_CO_STATUS_NONE;
    if (co == RM_CO_ACTIVE)
        *value = RM_OP_CO_ACTIVE;
    else if (co == RM_CO_INACTIVE)
        *value = RM_OP_CO_INACTIVE;
    return 0;
}

int rm_slot_get_homing(element *slot, int32_t *value, int get_op)
{
    bool dflt = get_op == GET_OP_DEFAULT, jumper = get_op == GET_OP_JUMPER;
    if (isRemote(slot)) {
        if (dflt)
            return CSL_NO_DEFAULT;
        if (jumper)
            return CSL_NO_VALUE;
        *value = RM_V_NOT_SUPPORTED;
        return 0;
    }
    if (dflt || jumper) {
        *value = RM_V_OFF;
        return 0;
    }
    bool on = false;
    *value = !rm_bit_read(slot, SLOT_DUAL_HOMING, get_op, &on) ? RM_V_NOT_SUPPORTED : on ? RM_V_ON : RM_V_OFF;
    return 0;
}

int rm_slot_get_redundancy(element *slot, int32_t *value, int get_op)
{
    bool on = false;
    if (rm_bit_read(slot, SLOT_REDUNDANCY, get_op, &on))
        *value = on ? RM_V_ON : RM_V_OFF;
    else
        *value = get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER ? RM_V_OFF : RM_V_NOT_SUPPORTED;
    return 0;
}

int rm_port_get_flow_control(element *port, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = RM_V_OFF;
        return 0;
    }
    bool on = false;
    if (!rm_bit_read(port->parent, SLOT_FLOW_CTRL, get_op, &on))
        return -1;
    *value = on ? RM_V_ON : RM_V_OFF;
    return 0;
}

int rm_port_get_threshold(element *port, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return CSL_NO_DEFAULT;
    bool on = false;
    if (!rm_bit_read(port->parent, SLOT_THRESHOLD, GET_OP_OPER, &on))
        return -1;
    *value = RM_NO_THRESHOLD;
    if (!on)
        return 0;
    // Nests in the poller's own write hold when it commits.
    ro_tree_read_locked lock;
    return csl_integer_get(&port->loc, RM_TAG_THRESHOLD, value, GET_OP_ADMIN);
}

int rm_port_get_select_link(element *port, int32_t *value, int get_op)
{
    *value = RM_V_NOT_SUPPORTED;
    bool on = false;
    if (rm_bit_read(port->parent, RM_FUNC_SELECT_LINK, get_op, &on))
        *value = on ? RM_V_ON : RM_V_OFF;
    return 0;
}

int rm_port_get_preamble_len(element *port, int32_t *value, int get_op)
{
    bool dflt = get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER;
    if (sg_port_code(port) == RM_PORT_CODE_COPPER) {
        if (dflt)
            return CSL_NO_VALUE;
        *value = RM_V_NOT_SUPPORTED;
        return 0;
    }
    if (dflt) {
        *value = RM_V_ON;
        return 0;
    }
    const uint8_t *item = rm_port_item(port);
    if (!item)
        return -1;
    *value = item[RM_ITEM_PREAMBLE_BYTE] == RM_PREAMBLE_STANDARD ? RM_V_OFF : RM_V_ON;
    return 0;
}

int rm_port_get_auto_neg_wait(element *port, int32_t *value, int get_op)
{
    bool dflt = get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER;
    if (port->id != RM_PRIMARY_USER_PORT) {
        if (dflt)
            return CSL_NO_VALUE;
        *value = 0;
        return 0;
    }
    if (dflt) {
        *value = RM_AUTO_NEG_WAIT_DEFAULT;
        return 0;
    }
    const uint8_t *item = rm_port_item(port);
    if (!item)
        return -1;
    *value = item[RM_ITEM_AUTO_NEG_WAIT_BYTE];
    return 0;
}
