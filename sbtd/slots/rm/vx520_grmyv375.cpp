// The GbE YV remote-managed module: catalogue rows 375 "VX520GRMYVKQ" and
// 418 "RLW640KE" (general-status board 19), vx520_grmyv375_driver.  Four
// ports: trunks A and B and the SFP data port (pluggable cages) and the
// copper data port; the module manages its peer at the far end of the
// active trunk, which shows as a remote slot of this driver.  The YV layer
// (vx520_rmyv.h) and the part shared with the Fast-Ethernet module
// (vx520_rmyv_eth.h) do most of the work; here are the GbE settings: speed
// and MDI of the copper port, the 16-bit trunk threshold, the
// advertisement and the autonegotiation wait.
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
constexpr int32_t GRMYV_NOT_SUPPORTED = 1;
// These are the values shown to management, not the codes the module stores. The module's item
// uses 0, 1 and 2 for the same three rates, and the getter and setter translate between them.
constexpr int32_t GRMYV_SPEED_10M = 2, GRMYV_SPEED_100M = 3, GRMYV_SPEED_1G = 4;
constexpr int32_t GRMYV_MDI = 2, GRMYV_MDIX = 3;
constexpr int32_t GRMYV_THRESHOLD_MAX = 1000;
constexpr int32_t GRMYV_ANEG_WAIT_DEFAULT = 4;

// Advertisement bits of byte 11: 0x10 would be 1000 half, which the module
// does not do; 0x80 autonegotiation and 0x10 stay when a new one is set,
// and so does the pause bit of the flow-control setting: an advertisement
// replayed after a swap would otherwise turn it off.
constexpr uint8_t GRMYV_AD_LIMIT = 0x70, GRMYV_AD_1000_HALF = 0x10, GRMYV_AD_SHOWN = 0x6F;
constexpr uint8_t GRMYV_AD_KEEP = 0x90 | YVETH_ANEG_FLOW;
// The copper port offers 0x2F by default, which is also its editable mask, while the SFP data port
// offers the single bit 0x20.
constexpr uint8_t GRMYV_AD_SFP_DEFAULT = 0x20, GRMYV_AD_COPPER_DEFAULT = 0x2F;
constexpr uint8_t GRMYV_AD_EDITABLE = 0x2F;

constexpr uint32_t GRMYV_FUNC_MARK = 224, GRMYV_FUNC_REMOTE_MARK = 225;

// A bit function of the slot read with the selector; false on a failed read.
bool grmyv_bit(element *slot, uint32_t func, int32_t idx, int get_op, uint32_t *v)
{
    *v = 0;
    // Callers have to test the result and not just v: a 0 there can be a cleared bit or a read
    // that failed.
    return bitGet(slot, func, idx, v, get_op) == 0;
}

// ---- hooks ---------------------------------------------------------------------------------

int grmyv375_IsConfigAllowed(element *slot, element *port, int item)
{
    // The tests here come before the YV layer's rules, and the first match decides. The wait item
    // is allowed for either data port; with no port given, this test does not apply and the YV
    // layer has the last word.
    if (item == YVETH_ITEM_ANEG_WAIT && port && RmyvIsUserPort(port))
        return 1;
    // MDI exists only on the copper data port, so a null port is refused here instead of being
    // passed on.
    if (item == YVETH_ITEM_MDI && (!port || port->id != RMYV_PRI_USER))
        return 0;
    if (item == YVETH_ITEM_ANEG && port && rmyv_IsTrunkPort(port))
        return 0;
    return rmyv_IsConfigAllowed(slot, port, item);
}

// yveth_gbe selects the GbE variant in code shared with the Fast-Ethernet module. The cache
// update, the trunk threshold and the protocol capabilities pass it in the same way.
int grmyv375_GetFileCode(int local, const char *file)
{
    return yveth_file_code(yveth_gbe, local, file);
}

int grm375_UpdateCache(element *slot, uint8_t id, const uint8_t *data, int n)
{
    return yveth_update_cache(yveth_gbe, slot, id, data, n);
}

// The module asks the trunks by their numbers and the data ports as its
// interface 0.
int grmyv375_PortToInterface(element *port, uint8_t *out)
{
    *out = static_cast<uint8_t>(rmyv_IsTrunkPort(port) ? port->id : 0);
    return 0;
}

// ---- port getters --------------------------------------------------------------------------

// PORT_SPEED of the copper port's item: 0 10, 1 100, 2 1000 Mbit/s.
int grmyv375_admin_speed(element *slot, int32_t *value)
{
    uint32_t v = 0;
    if (!grmyv_bit(slot, PORT_SPEED, RMYV_PRI_USER, GET_OP_ADMIN, &v))
        return -1;
    // A code above 2 matches no branch: *value keeps what the caller put there and the call still
    // succeeds. grmyv375_port_get_speed stores "not supported" beforehand, so that is what gets
    // reported.
    if (v == 0)
        *value = GRMYV_SPEED_10M;
    else if (v == 1)
        *value = GRMYV_SPEED_100M;
    else if (v == 2)
        *value = GRMYV_SPEED_1G;
    return 0;
}

// The copper port's speed has three sources, chosen by get_op: the switches, the configured item
// and the operating status. Other ports answer 1000 Mbit/s before get_op is even looked at.
int grmyv375_port_get_speed(element *port, int32_t *value, int get_op)
{
    element *slot = port->parent;
    if (!RmyvIsPriUserPort(port)) {
        *value = GRMYV_SPEED_1G;
        return 0;
    }
    *value = GRMYV_NOT_SUPPORTED;
    uint32_t v = 0;
    switch (get_op) {
    case GET_OP_DEFAULT:
    case GET_OP_JUMPER:
        if (!grmyv_bit(slot, SLOT_100M, 0, GET_OP_JUMPER, &v))
            return -1;
        *value = v ? GRMYV_SPEED_100M : GRMYV_SPEED_10M;
        return 0;
    case GET_OP_ADMIN:
        if (!grmyv_bit(slot, PORT_ANEG, RMYV_PRI_USER, GET_OP_ADMIN, &v))
            return -1;
        // With autonegotiation on there is no fixed speed to report, so the caller gets NOT_IN_CSL
        // and *value stays at "not supported".
        if (v)
            return NOT_IN_CSL;
        return grmyv375_admin_speed(slot, value);
    case GET_OP_OPER: {
        // The rate bits below belong to the slot and not to a port. They speak for the copper port
        // only while it is the active data port; otherwise the configured speed is given instead.
        if (!RmyvIsActiveUserPort(port))
            return grmyv375_admin_speed(slot, value);
        const struct {
            uint32_t func;
            int32_t speed;
        } rates[] = {{SLOT_1000M, GRMYV_SPEED_1G}, {SLOT_100M, GRMYV_SPEED_100M}, {SLOT_10M, GRMYV_SPEED_10M}};
        // Tries the fastest rate first and takes the first bit that is set: with SLOT_1000M clear
        // and SLOT_100M set the answer is 3. A failed read ends the search at once, so a slower
        // rate is not reported by mistake.
        for (const auto &r : rates) {
            if (!grmyv_bit(slot, r.func, 0, GET_OP_OPER, &v))
                return -1;
            if (v) {
                *value = r.speed;
                return 0;
            }
        }
        // No rate bit is set, so there is no operating speed to give, and the call fails with
        // *value still at "not supported".
        return -1;
    }
    default:
        return -1;
    }
}

// Only the source of the bit depends on get_op; the conversion at the end is common, with 1 giving
// MDI (2) and 0 giving MDI-X (3).
int grmyv375_port_get_mdi_pinout(element *port, int32_t *value, int get_op)
{
    if (!RmyvIsPriUserPort(port))
        return CSL_NO_VALUE;
    element *slot = port->parent;
    uint32_t v = 0;
    bool ok;
    switch (get_op) {
    case GET_OP_DEFAULT:
    case GET_OP_JUMPER:
        ok = grmyv_bit(slot, SLOT_ASENSE, 0, GET_OP_JUMPER, &v);
        break;
    case GET_OP_ADMIN:
        ok = grmyv_bit(slot, PORT_ASENSE, RMYV_PRI_USER, GET_OP_ADMIN, &v);
        break;
    case GET_OP_OPER:
        // As with the speed, the slot's operating bit counts for the copper port only while that
        // port is active; otherwise the configured bit is used.
        ok = RmyvIsActiveUserPort(port) ? grmyv_bit(slot, SLOT_ASENSE, 0, GET_OP_OPER, &v)
                                        : grmyv_bit(slot, PORT_ASENSE, RMYV_PRI_USER, GET_OP_ADMIN, &v);
        break;
    default:
        return -1;
    }
    // Must come before the conversion, as v can be 0 after a failed read and would then be shown
    // as MDI-X.
    if (!ok)
        return -1;
    *value = v ? GRMYV_MDI : GRMYV_MDIX;
    return 0;
}

// The threshold is a trunk setting, so both data ports are answered as not supported before the
// shared trunk code is reached.
int grmyv375_port_get_threshold(element *port, int32_t *value, int get_op)
{
    if (RmyvIsUserPort(port))
        return port_get_not_supported_Threshold(port, value, get_op);
    return yveth_trunk_threshold(yveth_gbe, port, value, get_op);
}

// The default and switch views give the fixed value 4. Other views read the port's configuration
// item, and the call fails if there is none.
int grmyv_port_get_auto_neg_wait(element *port, int32_t *value, int get_op)
{
    if (!RmyvIsUserPort(port))
        return port_get_not_supported_AutoNegWait(port, value, get_op);
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = GRMYV_ANEG_WAIT_DEFAULT;
        return 0;
    }
    const uint8_t *item = yveth_port_item(port);
    if (!item)
        return -1;
    *value = item[YVETH_CFG_ANEG_WAIT];
    return 0;
}

// A mask of 0 tells the reader that no advertisement bit can be changed. That fits
// grmyv_port_set_auto_neg_ad, which declares support for the copper port alone.
int grmyv375_port_get_auto_neg_editable(element *port, MIB_OctetString *value, int)
{
    yveth_octet(value, RmyvIsPriUserPort(port) ? GRMYV_AD_EDITABLE : 0);
    return 0;
}

int grmyv_port_get_auto_neg_ad(element *port, MIB_OctetString *value, int get_op)
{
    if (!RmyvIsUserPort(port))
        return port_get_octet_not_supported(port, value, get_op);
    // These views need no configuration item, so they are answered before the lookup that can
    // fail.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        yveth_octet(value, RmyvIsPriUserPort(port) ? GRMYV_AD_COPPER_DEFAULT : GRMYV_AD_SFP_DEFAULT);
        return 0;
    }
    const uint8_t *item = yveth_port_item(port);
    if (!item)
        return -1;
    // The mask 0x6F hides 0x80 and 0x10, which are not part of the advertisement shown: a stored
    // 0xAF reads as 0x2F.
    yveth_octet(value, static_cast<uint8_t>(item[RMYV_CFG_ANEG] & GRMYV_AD_SHOWN));
    return 0;
}

int grmyv375_port_get_proto_capabilities(element *port, MIB_OctetString *value, int)
{
    return yveth_proto_capabilities(yveth_gbe, port, value);
}

// ---- port setters --------------------------------------------------------------------------

int grmyv375_port_set_speed(element *port, int32_t value, int set_op)
{
    // The setters share one pattern: the common checks, whose nonzero result is passed on
    // unchanged, then the test of the value, and a message to the module only at commit. Other
    // set_op values end with 0 before anything is sent.
    if (int rc = yveth_setter_checks(port, YVETH_ITEM_SPEED); rc != 0)
        return rc;
    // 1000 Mbit/s can be read but not chosen as a fixed speed, so 2 and 3 pass and 4 is refused.
    if (value != GRMYV_SPEED_10M && value != GRMYV_SPEED_100M)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    const uint8_t *item = yveth_port_item(port);
    if (!item)
        return -1;
    // Speed and autonegotiation travel in one message, so the stored autonegotiation byte is sent
    // back unchanged. The speed goes out in the item's code, 1 for 100 and 0 for 10 Mbit/s, as
    // grmyv375_admin_speed reads it.
    return yveth_send_port_mode(port, item[RMYV_CFG_ANEG], value == GRMYV_SPEED_100M ? 1 : 0);
}

int grmyv375_port_set_mdi_pinout(element *port, int32_t value, int set_op)
{
    if (int rc = yveth_setter_checks(port, YVETH_ITEM_MDI); rc != 0)
        return rc;
    if (value != GRMYV_MDI && value != GRMYV_MDIX)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The reverse of the getter's conversion: MDI (2) is sent as 1 and MDI-X (3) as 0. Change both
    // together.
    const uint8_t mdi = value == GRMYV_MDI ? 1 : 0;
    return yveth_send_port_set(port, YVETH_ITEM_MDI, &mdi, 1);
}

// The module keeps one threshold for its trunks, set through port 1; the
// CPE takes the CO's.  A value the 16 bits cannot carry is refused also at
// commit, so that it never arrives cut.
int grmyv375_port_set_threshold(element *port, int32_t value, int set_op)
{
    if (int rc = yveth_setter_checks(port, YVETH_ITEM_THRESHOLD); rc != 0)
        return rc;
    // The two limits give different answers: -1 gets CSL_REFUSED, while 1001 gets CSL_REFUSED_NOW.
    if (value < 0)
        return CSL_REFUSED;
    if (value > GRMYV_THRESHOLD_MAX)
        return CSL_REFUSED_NOW;
    element *slot = port->parent;
    // Besides the trial calls, a commit on trunk B or on a remote CPE ends here: it reports
    // success although nothing is sent, and the threshold changes only through trunk A.
    if (set_op != SET_OP_COMMIT || port->id != RMYV_TRUNK_A || yveth_remote_cpe(slot))
        return 0;
    // The first byte says whether a threshold is set at all, and the value follows with its high
    // byte first. 1000 is 0x03E8 and goes out as 1, 0x03, 0xE8; 0 goes out as three zero bytes.
    const uint8_t bytes[] = {static_cast<uint8_t>(value != 0), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value & 0xFF)};
    // The bytes are the same for both ends, so the command alone tells the module whether its own
    // threshold or its peer's is meant.
    uint8_t cmd = isRemote(slot) ? RM_CMD_SET_REMOTE : RM_CMD_SET_LOCAL;
    return rm_set_cmd_message(slot, cmd, YVETH_ITEM_THRESHOLD, bytes, sizeof bytes) == 0 ? 0 : -1;
}

int grmyv_port_set_auto_neg_ad(element *port, const MIB_OctetString *value, int set_op)
{
    // This asks whether the port can be set at all, so it is answered before the value is looked
    // at.
    if (set_op == SET_OP_SUPPORTED)
        return RmyvIsPriUserPort(port) ? 0 : CSL_REFUSED;
    if (int rc = yveth_setter_checks(port, YVETH_ITEM_ANEG); rc != 0)
        return rc;
    // Has to stand before data[0] is read. An absent or empty string is a failure, while a string
    // with the wrong length or bits is a refusal.
    if (!value || value->cur_len == 0)
        return -1;
    uint8_t ad = value->data[0];
    // Exactly one byte is accepted, below 0x70 and with 0x10 clear: 0x2F passes, 0x3F carries the
    // 0x10 bit and 0x80 is over the limit. The caller can therefore not touch the autonegotiation
    // bit itself.
    if (value->cur_len != 1 || ad >= GRMYV_AD_LIMIT || (ad & GRMYV_AD_1000_HALF))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    const uint8_t *item = yveth_port_item(port);
    if (!item)
        return -1;
    // The kept bits come from the stored byte and the rest from the new one: a stored 0x80 and a
    // new 0x2F make 0xAF. The speed shares the message and is sent back as stored.
    return yveth_send_port_mode(port, static_cast<uint8_t>((item[RMYV_CFG_ANEG] & GRMYV_AD_KEEP) | ad),
                                item[RMYV_CFG_SPEED]);
}

// ---- tables --------------------------------------------------------------------------------

constexpr uint32_t SW1 = RM_IMG_GEN_STATUS + 11, SW2 = RM_IMG_GEN_STATUS + 10;
constexpr uint32_t LOCREM = RM_IMG_LOCREM_STATUS;

// Rows made here leave idx and max at 0. Functions asked for by port, such as PORT_SPEED, have no
// row of their own in grmyv375_bits and are left to the tables it follows.
constexpr BitEntry grmyv_row(uint32_t func, uint32_t reg, uint32_t bit, uint32_t flags)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = 0, .max = 0, .flags = flags, .value = 0};
}
constexpr BitEntry grmyv_follow(const BitEntry *table)
{
    return {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
            .follow = table};
}
constexpr uint32_t J = BIT_KIND_PJUMPER, O = BIT_KIND_POPER;

const RmHooks grmyv375_hooks = [] {
    RmHooks h{};
    h.IsTrunkPort = rmyv_IsTrunkPort;
    h.IsActiveTrunkPort = rmyv_IsActiveTrunkPort;
    h.GetActiveTrunkPort = rmyv_GetActiveTrunkPort;
    h.IsConfigAllowed = grmyv375_IsConfigAllowed;
    h.GetFileCode = grmyv375_GetFileCode;
    h.UpdateCache = grm375_UpdateCache;
    h.PortToInterface = grmyv375_PortToInterface;
    h.PortToPortNum = rm_ops_PortToPortNum;
    h.CheckSfpChanged = rm_ops_CheckSfpChanged;
    h.IsPortPollAllowed = rm_ops_IsPortPollAllowed;
    h.handshake = rmyv_handshake;
    return h;
}();

const RmFamily grmyv375_family = {.hooks = &grmyv375_hooks, .dnload_states = RmSm_States};

const SlotOps grmyv375_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    yveth_slot_ops_fill(&ops);
    return ops;
}();

// csl_adjust is set after the shared fill, so that the GbE version is the one that stands.
const ElementOps grmyv375_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    yveth_slot_elem_ops_fill(&ops);
    ops.csl_adjust = grmyv_Slot_csl_adjust;
    return ops;
}();

// pluggable only steers the shared fill; the GbE entries are the same for all four ports. The
// functions behind them therefore have to tell trunk, SFP and copper apart at each call, as they
// do with RmyvIsUserPort and RmyvIsPriUserPort.
PortOps grmyv375_port_ops_of(bool pluggable)
{
    PortOps ops = default_port_ops;
    yveth_port_ops_fill(&ops, pluggable);
    ops.getSpeed = grmyv375_port_get_speed;
    ops.setSpeed = grmyv375_port_set_speed;
    ops.getMDIPinout = grmyv375_port_get_mdi_pinout;
    ops.setMDIPinout = grmyv375_port_set_mdi_pinout;
    ops.getThreshold = grmyv375_port_get_threshold;
    ops.setThreshold = grmyv375_port_set_threshold;
    ops.getAutoNegWait = grmyv_port_get_auto_neg_wait;
    ops.getProtoCapabilities = grmyv375_port_get_proto_capabilities;
    ops.getAutoNegAd = grmyv_port_get_auto_neg_ad;
    ops.setAutoNegAd = grmyv_port_set_auto_neg_ad;
    ops.getAutoNegEditable = grmyv375_port_get_auto_neg_editable;
    return ops;
}

ElementOps grmyv375_port_elem_ops_of(bool pluggable)
{
    ElementOps ops = default_port_elem_ops;
    yveth_port_elem_ops_fill(&ops, pluggable);
    ops.csl_adjust = grmyv_Port_csl_adjust;
    return ops;
}

// true builds the tables for ports 1 to 3, the trunks and the SFP data port, and false those for
// copper port 4, which is how grmyv375_overrides hands them out.
const PortOps grmyv375_sfp_ops = grmyv375_port_ops_of(true);
const PortOps grmyv375_copper_ops = grmyv375_port_ops_of(false);
const ElementOps grmyv375_sfp_elem_ops = grmyv375_port_elem_ops_of(true);
const ElementOps grmyv375_copper_elem_ops = grmyv375_port_elem_ops_of(false);

// Switch n of a bank is bit n - 1 of its byte: SW1_6, CO or CPE, is bit 5 of SW1, and SW2_4 is bit
// 3 of SW2. SLOT_DUPLEX is the one inverted row, so a set bit 4 reads as 0. The order of the names
// in grmyv375_dips must keep to the same bits.
const BitEntry grmyv375_bits[] = {
    grmyv_follow(OamDefaultBits),
    grmyv_follow(RmyvTlvBits),
    grmyv_follow(YvethSwitchBits),
    grmyv_row(SLOT_MNG_DISABLE, SW2, 0, J),
    grmyv_row(SLOT_LOOPBACK, SW2, 1, J),
    grmyv_row(SLOT_PRE_EN, SW2, 2, J),
    grmyv_row(SLOT_TRUNK_ANEG, SW2, 3, J),
    grmyv_row(SLOT_RM_DIS, SW1, 7, J),
    grmyv_row(SLOT_LIN, SW1, 6, J),
    grmyv_row(SLOT_CPE, SW1, 5, J),
    grmyv_row(SLOT_DUPLEX, SW1, 4, J | BIT_INVERT),
    grmyv_row(SLOT_100M, SW1, 3, J),
    grmyv_row(SLOT_1000M, SW1, 2, J),
    grmyv_row(SLOT_ANEG, SW1, 1, J),
    grmyv_row(SLOT_ASENSE, SW1, 0, J),
    grmyv_row(GRMYV_FUNC_MARK, LOCREM + 9, 3, O),
    grmyv_row(GRMYV_FUNC_REMOTE_MARK, LOCREM + 9, 1, O),
    grmyv_row(FUNC_END, 0, 0, 0),
};

const port_driver grmyv375_sfp_driver = {.elem_ops = &grmyv375_sfp_elem_ops, .port_ops = &grmyv375_sfp_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};
const port_driver grmyv375_copper_driver = {.elem_ops = &grmyv375_copper_elem_ops, .port_ops = &grmyv375_copper_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};

const port_override grmyv375_overrides[] = {
    {.port = 1, .variant = 0, .code_source = 0, .code = 125, .driver = &grmyv375_sfp_driver},
    {.port = 2, .variant = 0, .code_source = 0, .code = 125, .driver = &grmyv375_sfp_driver},
    {.port = 3, .variant = 0, .code_source = 0, .code = 125, .driver = &grmyv375_sfp_driver},
    {.port = 4, .variant = 0, .code_source = 0, .code = 1, .driver = &grmyv375_copper_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// This list ends with port 0 and a null text, unlike the override list above, which ends with
// PORT_OVERRIDE_END.
const port_description grmyv375_descriptions[] = {
    {1, "Trunk A"}, {2, "Trunk B"}, {3, "Data SFP"}, {4, "Data Copper"}, {0, nullptr},
};

const firmware_file grmyv375_firmware[] = {{"puxvrsn"}, {"puxfpga.bin"}, {"puxapp.bin"}, {nullptr}};

// There is no end row here. The length is the dip_count of 12 in the driver record, eight switches
// of SW1 and four of SW2, so adding or removing a row means changing that number too.
const dip_row grmyv375_dips[] = {
    {SW1_F01, 0, "MDI-X", "MDI", "MX DIS", "SW1_1: Port 4 MDI/MDI-X"},
    {SW1_F02, 0, "Disable", "Enable", "AUTO", "SW1_2: Port 4 Auto-Negotiation"},
    {SW1_F03, 0, "Use SW1_4", "1000 Mbps", "1000Tx", "SW1_3: Port 4 Speed 1"},
    {SW1_F04, 0, "10 Mbps", "100 Mbps", "100Tx", "SW1_4: Port 4 Speed 2"},
    {SW1_F05, 0, "Full", "Half", "H DPLX", "SW1_5: Port 4 Duplex"},
    {SW1_F06, 0, "CO", "CPE", "CPE EN", "SW1_6: CO/CPE Mode"},
    {SW1_F07, 0, "Disable", "Enable", "LIN EN", "SW1_7: LIN"},
    {SW1_F08, 0, "Enable (Required)", "Disable (Invalid)", "RM DIS", "SW1_8: Remote Mgmt"},
    {SW2_F01, 0, "Managed", "Unmanaged", "NM DIS", "SW2_1: NM Mgmt"},
    {SW2_F02, 0, "Disable", "Enable", "LPBK", "SW2_2: Port 1 & 2 Loopback"},
    {SW2_F03, 0, "Disable (Required)", "Enable (Invalid)", "PRE EN", "SW2_3: Preamble"},
    {SW2_F04, 0, "Disable (Required)", "Enable (Invalid)", "T-AUTO", "SW2_4: Trunk Auto-Negotiation"},
};

}  // namespace

// The local module and its peer's remote slot share this record, so code reached from it has to
// tell them apart at run time, as grmyv375_port_set_threshold does with isRemote.
const slot_driver vx520_grmyv375_driver = {
    .reset = 2, .operation_type = 3, .portmap_variant = 0, .led_count = 10, .port_data_rows = 4, .model_suffix = 0,
    .pout_count = 4, .pin_count = 0, .slot_ops = &grmyv375_slot_ops, .elem_ops = &grmyv375_slot_elem_ops,
    .bits = grmyv375_bits, .overrides = grmyv375_overrides, .descriptions = grmyv375_descriptions,
    .firmware = grmyv375_firmware, .dip_rows = grmyv375_dips, .dip_count = 12, .rm_family = &grmyv375_family,
    .far_end = rm_far_end,
};
