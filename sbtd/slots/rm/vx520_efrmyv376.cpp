// The Fast-Ethernet YV remote-managed module: catalogue rows 376
// "VX520EFRMYVKQ" and 419 "RLW641KE" (general-status board 21),
// vx520_efrmyv376_driver.  The ports and the peer as on the GbE module
// (vx520_grmyv375.cpp); here the 100 Mbit/s settings: speed of the copper
// port by the shared setter, no MDI or preamble setting, the 24-bit trunk
// threshold in steps of 32 and the copper port's advertisement, which goes
// to the module only while autonegotiation is on.
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/slots/rm/vx520_rmyv_eth.h"
#include "libtagtree/mib_octet.h"

namespace {

// MIB values.
constexpr int32_t EFRMYV_NOT_SUPPORTED = 1;
constexpr int32_t EFRMYV_SPEED_10M = 2, EFRMYV_SPEED_100M = 3;
// The maximum is 3125 whole steps of 32, so rounding an accepted value up never carries it past
// 100000.
constexpr int32_t EFRMYV_THRESHOLD_MAX = 100000;
constexpr int32_t EFRMYV_THRESHOLD_STEP = 32;     // the module counts in steps of 32
// Reported for user ports, which have no threshold; a real threshold is never negative, so the two
// can't be confused.
constexpr int32_t EFRMYV_NO_THRESHOLD = INT32_MIN;  // 0x80000000

// Advertisement bits of byte 11: 0x80 autonegotiation, 0x30 and the
// flow-control setting's pause bit kept.
constexpr uint8_t EFRMYV_AD_MAX = 0x4F, EFRMYV_AD_SHOWN = 0x4F;
// Bits carried over from the cached byte 11 when a new advertisement is merged in. 0xB0 is the
// complement of the shown mask 0x4F, and the pause bit is added so that writing an advertisement
// can't clear the flow-control setting.
constexpr uint8_t EFRMYV_AD_KEEP = 0xB0 | YVETH_ANEG_FLOW;
constexpr uint8_t EFRMYV_AD_DEFAULT = 0x0F, EFRMYV_AD_EDITABLE = 0x0F;

constexpr uint32_t EFRMYV_FUNC_MARK = 224, EFRMYV_FUNC_REMOTE_MARK = 225;

// Turns bitGet's 0-for-success into true. The value is cleared first, so a failed read never
// leaves the caller with an old one.
bool efrmyv_bit(element *slot, uint32_t func, int32_t idx, int get_op, uint32_t *v)
{
    *v = 0;
    return bitGet(slot, func, idx, v, get_op) == 0;
}

// ---- hooks ---------------------------------------------------------------------------------

int efrmyv376_IsConfigAllowed(element *slot, element *port, int item)
{
    // The shared rule comes first, so the cases below can only narrow what it allows, never permit
    // something it refused.
    if (!rmyv_IsConfigAllowed(slot, port, item))
        return 0;
    switch (item) {
    case YVETH_ITEM_PREAMBLE:
    case YVETH_ITEM_MDI:
        return 0;
    // Both items belong to the copper port alone. A call without a port is answered with 0, and
    // the null test has to stay ahead of the id test.
    case YVETH_ITEM_ANEG:
    case YVETH_ITEM_RESERVED_253:
        return port && port->id == RMYV_PRI_USER;
    default:
        return 1;
    }
}

int efrmyv376_GetFileCode(int local, const char *file)
{
    return yveth_file_code(yveth_fe, local, file);
}

// Besides being the hook, this is called directly by efrmyv376_port_set_auto_neg_ad to store an
// advertisement that is not sent.
int efrm376_UpdateCache(element *slot, uint8_t id, const uint8_t *data, int n)
{
    return yveth_update_cache(yveth_fe, slot, id, data, n);
}

// The module asks the trunks and the SFP data port by their numbers and
// the copper port as its interface 0.
int efrmyv376_PortToInterface(element *port, uint8_t *out)
{
    *out = static_cast<uint8_t>(RmyvIsPriUserPort(port) ? 0 : port->id);
    return 0;
}

// ---- port getters --------------------------------------------------------------------------

// PORT_SPEED of the copper port's item: 0 10, 1 100 Mbit/s.
int efrmyv376_admin_speed(element *slot, int32_t *value)
{
    uint32_t v = 0;
    if (!efrmyv_bit(slot, PORT_SPEED, RMYV_PRI_USER, GET_OP_ADMIN, &v))
        return -1;
    // Any value other than 0 or 1 leaves *value as the caller set it, which is "not supported" for
    // both callers in efrmyv376_port_get_speed.
    if (v == 0)
        *value = EFRMYV_SPEED_10M;
    else if (v == 1)
        *value = EFRMYV_SPEED_100M;
    return 0;
}

// Ports other than the copper one run at a fixed 100 Mbit/s whatever is asked. For the copper port
// the source depends on get_op: the switch for default and jumper, the configured item for admin,
// the module's status for oper.
int efrmyv376_port_get_speed(element *port, int32_t *value, int get_op)
{
    element *slot = port->parent;
    if (!RmyvIsPriUserPort(port)) {
        *value = EFRMYV_SPEED_100M;
        return 0;
    }
    *value = EFRMYV_NOT_SUPPORTED;
    uint32_t v = 0;
    switch (get_op) {
    case GET_OP_DEFAULT:
    case GET_OP_JUMPER:
        // The default is also read from the switch, hence GET_OP_JUMPER for both cases: SW1_6 on
        // gives 10 Mbit/s, off gives 100.
        if (!efrmyv_bit(slot, SLOT_10M, 0, GET_OP_JUMPER, &v))
            return -1;
        *value = v ? EFRMYV_SPEED_10M : EFRMYV_SPEED_100M;
        return 0;
    case GET_OP_ADMIN:
        if (!efrmyv_bit(slot, PORT_ANEG, RMYV_PRI_USER, GET_OP_ADMIN, &v))
            return -1;
        // With autonegotiation on there is no fixed speed to save, so the configured one is not
        // read and *value stays at "not supported".
        if (v)
            return NOT_IN_CSL;
        return efrmyv376_admin_speed(slot, value);
    case GET_OP_OPER:
        // Without an active copper port there is no live speed to report, so the configured one
        // stands in, here without the autonegotiation test of the admin case.
        if (!RmyvIsActiveUserPort(port))
            return efrmyv376_admin_speed(slot, value);
        if (!efrmyv_bit(slot, SLOT_100M, 0, GET_OP_OPER, &v))
            return -1;
        *value = v ? EFRMYV_SPEED_100M : EFRMYV_SPEED_10M;
        return 0;
    default:
        return -1;
    }
}

int efrmyv376_port_get_threshold(element *port, int32_t *value, int get_op)
{
    if (!RmyvIsUserPort(port))
        return yveth_trunk_threshold(yveth_fe, port, value, get_op);
    // *value is left untouched here; only the other get operations hand out the no-threshold
    // marker, and they count as success.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *value = EFRMYV_NO_THRESHOLD;
    return 0;
}

// Ports other than the copper one answer an octet of 0, meaning nothing to edit, and still
// succeed, whereas the advertisement getter below answers them as not supported.
int efrmyv376_port_get_auto_neg_editable(element *port, MIB_OctetString *value, int)
{
    yveth_octet(value, RmyvIsPriUserPort(port) ? EFRMYV_AD_EDITABLE : 0);
    return 0;
}

int efrmyv376_port_get_auto_neg_ad(element *port, MIB_OctetString *value, int get_op)
{
    if (!RmyvIsPriUserPort(port))
        return port_get_octet_not_supported(port, value, get_op);
    // The default is a constant and needs no cached item, so it can be read before the module has
    // reported anything.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        yveth_octet(value, EFRMYV_AD_DEFAULT);
        return 0;
    }
    const uint8_t *item = yveth_port_item(port);
    if (!item)
        return -1;
    // Admin and oper both show the cached byte with its control bits masked off: 0x8F is shown as
    // 0x0F.
    yveth_octet(value, static_cast<uint8_t>(item[RMYV_CFG_ANEG] & EFRMYV_AD_SHOWN));
    return 0;
}

int efrmyv376_port_get_proto_capabilities(element *port, MIB_OctetString *value, int)
{
    return yveth_proto_capabilities(yveth_fe, port, value);
}

// ---- port setters --------------------------------------------------------------------------

// One threshold for the trunks, set through port 1 of the module or of a
// remote CO.  Refused above the maximum also at commit.
int efrmyv376_port_set_threshold(element *port, int32_t value, int set_op)
{
    if (int rc = yveth_setter_checks(port, YVETH_ITEM_THRESHOLD); rc != 0)
        return rc;
    // Both range tests come before the early return below, so a bad value is refused on every port
    // and in every set operation, not just where it would be sent.
    if (value < 0)
        return CSL_REFUSED;
    if (value > EFRMYV_THRESHOLD_MAX)
        return CSL_REFUSED_NOW;
    element *slot = port->parent;
    // Success without sending: a check before commit, the other trunk, or a remote CPE. The
    // threshold is shared, so sending it for Trunk A alone avoids a duplicate message.
    if (set_op != SET_OP_COMMIT || port->id != RMYV_TRUNK_A || yveth_remote_cpe(slot))
        return 0;
    // Rounds up to a whole step: 1000 becomes 1031 / 32 = 32 steps, or 1024, and 0 stays 0. The
    // range tests above keep the sum from overflowing.
    uint32_t v = static_cast<uint32_t>((value + EFRMYV_THRESHOLD_STEP - 1) / EFRMYV_THRESHOLD_STEP *
                                       EFRMYV_THRESHOLD_STEP);
    // The first byte switches the threshold on for any value but 0, the second is always 0, and
    // the 24-bit value follows with its high byte first: 1024 is sent as 1, 0, 0, 4, 0.
    const uint8_t bytes[] = {static_cast<uint8_t>(v != 0), 0, static_cast<uint8_t>(v >> 16),
                             static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    uint8_t cmd = isRemote(slot) ? RM_CMD_SET_REMOTE : RM_CMD_SET_LOCAL;
    return rm_set_cmd_message(slot, cmd, YVETH_ITEM_THRESHOLD, bytes, sizeof bytes) == 0 ? 0 : -1;
}

int efrmyv376_port_set_auto_neg_ad(element *port, const MIB_OctetString *value, int set_op)
{
    if (!RmyvIsPriUserPort(port))
        return CSL_REFUSED;
    if (int rc = yveth_setter_checks(port, YVETH_ITEM_ANEG); rc != 0)
        return rc;
    // Exactly one octet is taken. The null and length tests must precede the read of data[0].
    if (!value || value->cur_len != 1 || value->data[0] > EFRMYV_AD_MAX)
        return -1;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The cached item is needed only at commit, so an earlier check can pass even when this then
    // fails.
    const uint8_t *item = yveth_port_item(port);
    if (!item)
        return -1;
    // Kept bits come from the cache and the rest from the operator: a cached 0xB0 with a new 0x05
    // gives 0xB5.
    uint8_t byte11 = static_cast<uint8_t>((item[RMYV_CFG_ANEG] & EFRMYV_AD_KEEP) | value->data[0]);
    if (item[RMYV_CFG_ANEG] & YVETH_CFG_ANEG_ON)
        return yveth_send_port_mode(port, byte11, item[RMYV_CFG_SPEED]);
    // With autonegotiation off the module has no use for it yet: the cache
    // keeps it for the one-shot configuration.
    uint8_t mode[4] = {};
    // The payload has the layout the cache update expects for this item: the port number from the
    // hook, then byte 11, speed and duplex.
    if (rm_hook_PortToPortNum(port, mode) != 0)
        return -1;
    mode[1] = byte11;
    mode[2] = item[RMYV_CFG_SPEED];
    // The mask binds tighter than the conditional, so this is 1 for full duplex and 0 for half.
    mode[3] = item[RMYV_CFG_BYTE6] & YVETH_CFG_FULL_DUPLEX ? 1 : 0;
    efrm376_UpdateCache(port->parent, YVETH_ITEM_ANEG, mode, sizeof mode);
    return 0;
}

// ---- tables --------------------------------------------------------------------------------

constexpr uint32_t SW1 = RM_IMG_GEN_STATUS + 11, SW2 = RM_IMG_GEN_STATUS + 10;
constexpr uint32_t LOCREM = RM_IMG_LOCREM_STATUS;

constexpr BitEntry efrmyv_row(uint32_t func, uint32_t reg, uint32_t bit, uint32_t flags)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = 0, .max = 0, .flags = flags, .value = 0};
}
// Chains a shared table into this one. Only its address is stored, so the table must live as long
// as the driver.
constexpr BitEntry efrmyv_follow(const BitEntry *table)
{
    return {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
            .follow = table};
}
constexpr uint32_t J = BIT_KIND_PJUMPER, O = BIT_KIND_POPER;

// In the switch rows the bit number is the switch number less one: SW1_6, the 10 Mbit/s switch, is
// bit 5 of SW1. Duplex is inverted because its switch means half when on. The FUNC_END row must
// stay last.
const BitEntry efrmyv376_bits[] = {
    efrmyv_follow(OamDefaultBits),
    efrmyv_follow(RmyvTlvBits),
    efrmyv_follow(YvethSwitchBits),
    efrmyv_row(SLOT_MNG_DISABLE, SW1, 0, J),
    efrmyv_row(SLOT_LOOPBACK, SW1, 4, J),
    efrmyv_row(SLOT_PRE_EN, SW2, 2, J),
    efrmyv_row(SLOT_PKT_EN, SW2, 1, J),
    efrmyv_row(SLOT_LIN, SW1, 1, J),
    efrmyv_row(SLOT_CPE, SW1, 2, J),
    efrmyv_row(SLOT_DUPLEX, SW1, 6, J | BIT_INVERT),
    efrmyv_row(SLOT_10M, SW1, 5, J),
    efrmyv_row(SLOT_ANEG, SW1, 7, J),
    efrmyv_row(SLOT_ASENSE, SW2, 0, J),
    efrmyv_row(SLOT_MDI_SEL, SW1, 3, J),
    efrmyv_row(EFRMYV_FUNC_MARK, LOCREM + 9, 3, O),
    efrmyv_row(EFRMYV_FUNC_REMOTE_MARK, LOCREM + 9, 1, O),
    efrmyv_row(FUNC_END, 0, 0, 0),
};

// Value initialization leaves hooks that are not assigned here null.
const RmHooks efrmyv376_hooks = [] {
    RmHooks h{};
    h.IsTrunkPort = rmyv_IsTrunkPort;
    h.IsActiveTrunkPort = rmyv_IsActiveTrunkPort;
    h.GetActiveTrunkPort = rmyv_GetActiveTrunkPort;
    h.IsConfigAllowed = efrmyv376_IsConfigAllowed;
    h.GetFileCode = efrmyv376_GetFileCode;
    h.UpdateCache = efrm376_UpdateCache;
    h.PortToInterface = efrmyv376_PortToInterface;
    h.PortToPortNum = rm_ops_PortToPortNum;
    h.CheckSfpChanged = rm_ops_CheckSfpChanged;
    h.IsPortPollAllowed = rm_ops_IsPortPollAllowed;
    h.handshake = rmyv_handshake;
    return h;
}();

const RmFamily efrmyv376_family = {.hooks = &efrmyv376_hooks, .dnload_states = RmSm_States};

const SlotOps efrmyv376_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    yveth_slot_ops_fill(&ops);
    return ops;
}();

// The order matters: defaults first, then the shared fill, then this module's own handler, which a
// later fill could overwrite.
const ElementOps efrmyv376_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    yveth_slot_elem_ops_fill(&ops);
    ops.csl_adjust = efrmyv_Slot_csl_adjust;
    return ops;
}();

// Built in the same order as the slot tables. SFP and copper ports get the same handlers here, so
// the getters and setters above tell the ports apart themselves.
PortOps efrmyv376_port_ops_of(bool pluggable)
{
    PortOps ops = default_port_ops;
    yveth_port_ops_fill(&ops, pluggable);
    ops.getSpeed = efrmyv376_port_get_speed;
    ops.setSpeed = rm_port_set_speed;
    ops.setMDIPinout = rm_port_set_mdi_pinout;
    ops.getThreshold = efrmyv376_port_get_threshold;
    ops.setThreshold = efrmyv376_port_set_threshold;
    ops.getAutoNegWait = rm_port_get_auto_neg_wait;
    ops.getProtoCapabilities = efrmyv376_port_get_proto_capabilities;
    ops.getAutoNegAd = efrmyv376_port_get_auto_neg_ad;
    ops.setAutoNegAd = efrmyv376_port_set_auto_neg_ad;
    ops.getAutoNegEditable = efrmyv376_port_get_auto_neg_editable;
    return ops;
}

ElementOps efrmyv376_port_elem_ops_of(bool pluggable)
{
    ElementOps ops = default_port_elem_ops;
    yveth_port_elem_ops_fill(&ops, pluggable);
    ops.csl_adjust = efrmyv_Port_csl_adjust;
    return ops;
}

// One set of tables per kind of port; ports 1 to 3 share the SFP set. The drivers below keep
// pointers to them, so they can't be locals.
const PortOps efrmyv376_sfp_ops = efrmyv376_port_ops_of(true);
const PortOps efrmyv376_copper_ops = efrmyv376_port_ops_of(false);
const ElementOps efrmyv376_sfp_elem_ops = efrmyv376_port_elem_ops_of(true);
const ElementOps efrmyv376_copper_elem_ops = efrmyv376_port_elem_ops_of(false);

const port_driver efrmyv376_sfp_driver = {.elem_ops = &efrmyv376_sfp_elem_ops, .port_ops = &efrmyv376_sfp_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};
const port_driver efrmyv376_copper_driver = {.elem_ops = &efrmyv376_copper_elem_ops,
                                             .port_ops = &efrmyv376_copper_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};

// PORT_OVERRIDE_END closes the list; a new port goes before it.
const port_override efrmyv376_overrides[] = {
    {.port = 1, .variant = 0, .code_source = 0, .code = 125, .driver = &efrmyv376_sfp_driver},
    {.port = 2, .variant = 0, .code_source = 0, .code = 125, .driver = &efrmyv376_sfp_driver},
    {.port = 3, .variant = 0, .code_source = 0, .code = 125, .driver = &efrmyv376_sfp_driver},
    {.port = 4, .variant = 0, .code_source = 0, .code = 1, .driver = &efrmyv376_copper_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const port_description efrmyv376_descriptions[] = {
    {1, "Trunk A"}, {2, "Trunk B"}, {3, "Data SFP"}, {4, "Data Copper"}, {0, nullptr},
};

const firmware_file efrmyv376_firmware[] = {{"oizvrsn"}, {"oizfpga.bin"}, {"oizapp.bin"}, {nullptr}};

// The two texts are for the switch off and on, in that order. There is no closing row, so
// dip_count in the driver record has to follow any change in the number of rows.
const dip_row efrmyv376_dips[] = {
    {SW1_F01, 0, "Managed", "Unmanaged", "MANG_DIS", "SW1_1: NM Mgmt"},
    {SW1_F02, 0, "Disable", "Enable", "LIN_EN", "SW1_2: LIN"},
    {SW1_F03, 0, "CO", "CPE", "CPE_EN", "SW1_3: CO/CPE Mode"},
    {SW1_F04, 0, "Off", "On", "MDI_SEL", "SW1_4: Reserved"},
    {SW1_F05, 0, "Disable", "Enable", "LOOPBACK", "SW1_5: Port 1 & 2 Loopback"},
    {SW1_F06, 0, "AutoNeg or NM", "10 Mbps", "10M_EN", "SW1_6: Port 4 Speed"},
    {SW1_F07, 0, "Full", "Half", "HDPLX", "SW1_7: Port 4 Duplex"},
    {SW1_F08, 0, "Disable", "Enable", "AUTONEG_EN", "SW1_8: Port 4 Auto-Negotiation"},
    {SW2_F01, 0, "Off (Required)", "On (Invalid)", "SENSE_EN", "SW2_1: Reserved"},
    {SW2_F02, 0, "Disable (Invalid)", "Enable (Required)", "PACKET_EN", "SW2_2: Packet Mode"},
    {SW2_F03, 0, "Disable (Required)", "Enable (Invalid)", "PREAM_EN", "SW2_3: Preamble"},
    {SW2_F04, 0, "Off (Required)", "On (Invalid)", "N/A", "SW2_4: Reserved"},
};

}  // namespace

// Ties the tables above together. Being const, it is visible to other source files only through an
// earlier extern declaration.
const slot_driver vx520_efrmyv376_driver = {
    .reset = 2, .operation_type = 3, .portmap_variant = 0, .led_count = 10, .port_data_rows = 4, .model_suffix = 0,
    .pout_count = 4, .pin_count = 0, .slot_ops = &efrmyv376_slot_ops, .elem_ops = &efrmyv376_slot_elem_ops,
    .bits = efrmyv376_bits, .overrides = efrmyv376_overrides, .descriptions = efrmyv376_descriptions,
    .firmware = efrmyv376_firmware, .dip_rows = efrmyv376_dips, .dip_count = 12, .rm_family = &efrmyv376_family,
    .far_end = rm_far_end,
};
