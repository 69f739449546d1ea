// The part of the GbE and Fast-Ethernet YV module drivers they share
// (vx520_rmyv_eth.h).
#include "sbtd/slots/rm/vx520_rmyv_eth.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "libtagtree/mib_octet.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/sfp_ddiag.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"

#include <syslog.h>

#include <cstring>

// The threshold travels in two bytes here, so the default of 1000 (0x03E8) fits.
// caches_preamble_mdi lets yveth_update_cache take the preamble and MDI items.
const yveth_variant yveth_gbe = {
    .fpga_file = "puxfpga.bin", .app_file = "puxapp.bin", .threshold_24bit = false, .caches_preamble_mdi = true,
    .threshold_default = 1000, .proto_bit = 0x10,
};
// A default of 100000 (0x0186A0) does not fit in 16 bits, which is why this family needs
// threshold_24bit.
const yveth_variant yveth_fe = {
    .fpga_file = "oizfpga.bin", .app_file = "oizapp.bin", .threshold_24bit = true, .caches_preamble_mdi = false,
    .threshold_default = 100000, .proto_bit = 0x20,
};

namespace {

constexpr char YVETH_SRC[] = "slots/vx520-rmyv-eth";

// Byte 7 of the slot item: the user-port mode, forced.
constexpr int YVETH_CFG_USER_MODE = 7;
constexpr uint8_t YVETH_USER_MODE_MASK = 0x03, YVETH_USER_MODE_FORCED = 0x02;
// Bits of byte 6: the slot item's LIN, redundancy, homing; a port item's
// MDI, duplex, flow control and enable.
constexpr uint8_t YVETH_SLOT_LIN = 0x01, YVETH_SLOT_REDUNDANCY = 0x02, YVETH_SLOT_HOMING = 0x04;
constexpr uint8_t YVETH_PORT_MDI = 0x01, YVETH_PORT_FLOW = 0x08, YVETH_PORT_ENABLE = 0x80;
// The same offset holds the speed in a port item (RMYV_CFG_SPEED), so this constant is valid only
// on the slot item.
constexpr int YVETH_CFG_PREFERRED = 9;     // the slot item's preferred user port
constexpr int YVETH_PROTO_BYTES = 10;
constexpr int32_t YVETH_PORT_CODE_PLUGGABLE = 125;

// The configuration item of port p in the slot's cache, or none when the
// port is outside the driver's rows or the context.
uint8_t *yveth_item_of(element *slot, int p)
{
    // The context is checked first because the code below reads slot->pmem. Port numbers start at
    // 1, so 0 and negative numbers have no item.
    if (!get_rm(slot) || p < 1)
        return nullptr;
    uint32_t rows = to_slot(slot)->port_data_rows;
    int at = rm_port_cfg_at(p);
    // A row count of 0 lifts the row limit and leaves only the bank size. The whole item must fit,
    // not just its first byte, since callers write at offsets inside it without further checks.
    if ((rows && static_cast<uint32_t>(p) > rows) || at + RM_PORT_CFG_SIZE > static_cast<int>(slot->pmem->nregs))
        return nullptr;
    return slot->pmem->bank + at;
}

// Changes only the masked bits. The flag bytes are shared by several settings, so a plain
// assignment would wipe the neighbours.
void yveth_put_bit(uint8_t &byte, uint8_t mask, bool on)
{
    byte = static_cast<uint8_t>(on ? byte | mask : byte & ~mask);
}

// Every port item of the slot's cache.
template <typename F> void yveth_each_item(element *slot, F f)
{
    // Trunk and user ports alike are visited; a port without an item in the cache is skipped.
    for (int p = 1; p <= slot->nmaxchildren; p++)
        if (uint8_t *it = yveth_item_of(slot, p))
            f(it);
}

// Returns false for a null element or a failed read and then leaves *on untouched, so callers set
// their own starting value before the call.
bool yveth_bit(element *e, uint32_t func, int get_op, bool *on)
{
    uint32_t v = 0;
    if (!e || bitGet(e, func, 0, &v, get_op) != 0)
        return false;
    *on = v != 0;
    return true;
}

constexpr uint32_t YVETH_SW1 = RM_IMG_GEN_STATUS + 11, YVETH_SW2 = RM_IMG_GEN_STATUS + 10;

constexpr BitEntry yveth_switch(uint32_t func, uint32_t reg, uint32_t bit)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = 0, .max = 0, .flags = BIT_KIND_PJUMPER, .value = 0};
}

}  // namespace

// Each row ties one switch to one bit, for example SW1_F03 to bit 2 of YVETH_SW1. The FUNC_END row
// closes the table, so new switches go before it.
const BitEntry YvethSwitchBits[] = {
    yveth_switch(SW1_F01, YVETH_SW1, 0), yveth_switch(SW1_F02, YVETH_SW1, 1), yveth_switch(SW1_F03, YVETH_SW1, 2),
    yveth_switch(SW1_F04, YVETH_SW1, 3), yveth_switch(SW1_F05, YVETH_SW1, 4), yveth_switch(SW1_F06, YVETH_SW1, 5),
    yveth_switch(SW1_F07, YVETH_SW1, 6), yveth_switch(SW1_F08, YVETH_SW1, 7), yveth_switch(SW2_F01, YVETH_SW2, 0),
    yveth_switch(SW2_F02, YVETH_SW2, 1), yveth_switch(SW2_F03, YVETH_SW2, 2), yveth_switch(SW2_F04, YVETH_SW2, 3),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// ---- operation tables -----------------------------------------------------------------------

void yveth_slot_ops_fill(SlotOps *ops)
{
    // These assignments overwrite whatever the table holds. A family that needs its own version of
    // an entry must set it after this call; entries not named here keep their earlier value.
    ops->setReset = rm_slot_set_reset;
    ops->getReset = rmyv_slot_get_reset;
    ops->setOperationType = rm_slot_set_operation_type;
    ops->getOperationType = rm_slot_get_operation_type;
    ops->setRedundancy = rm_slot_set_redundancy;
    ops->getRedundancy = rmyv_slot_get_redundancy;
    ops->setHoming = rm_slot_set_homing;
    ops->getHoming = rm_slot_get_homing;
    ops->getMacAddress = rm_slot_get_mac_address;
    ops->setCountersState = rmyv_slot_set_reset_counters;
    ops->getCountersState = rmyv_slot_get_reset_counters;
    ops->getHardwareRevision = rmyv_slot_get_hardware_revision;
    ops->getUpgradable = rm_slot_get_upgradable;
    ops->setRmTrace = rm_slot_set_rm_trace;
    ops->getRmTrace = rm_slot_get_rm_trace;
    ops->getSupportsEfm = rm_slot_get_SupportsEfm;
    ops->getLedColor = rmyv_slot_get_led_color;
    ops->getLedDescription = rmyv_slot_get_led_description;
}

void yveth_slot_elem_ops_fill(ElementOps *ops)
{
    ops->detect = rm_slot_detect;
    ops->con_open = rmyv_slot_con_open;
    ops->con_close = rmyv_slot_con_close;
    ops->is_ready = rm_dflt_slot_is_ready;
    ops->plugin = yveth_slot_plugin;
    ops->plugout = rm_slot_plugout;
    ops->firstpoll = rm_slot_firstpoll;
    ops->clear_mark = yveth_slot_clear_mark;
    ops->poll = rmyv_eg_slot_poll;
    ops->get_manageable = rmyv_slot_get_manageable;
    ops->get_mark = rmyv_slot_get_mark;
    ops->set_mark = rmyv_slot_set_mark;
    ops->kid_same_group = rmyv_slot_kid_same_group;
    ops->exec_oneshot_cfg = rmyv_slot_exec_oneshot_cfg;
    ops->getNVAreaBanks = rmyv_get_nvarea_banks;
    ops->getNVArea = rmyv_get_nvarea;
    ops->setNVArea = rmyv_set_nvarea;
    ops->get_nv_area_info = rmyv_get_nv_area_info;
    ops->loader_cmd = rmyv_loader_cmd;
}

void yveth_port_ops_fill(PortOps *ops, bool pluggable)
{
    ops->getLink = rmyv_port_get_link;
    ops->getConnector = rmyv_port_get_connector;
    ops->getNominalBitRate = rmyv_port_get_nominal_bit_rate;
    ops->getDuplex = rmyv_port_get_duplex;
    ops->setDuplex = rm_port_set_duplex;
    ops->getLoopback = rmyv_port_get_loopback;
    ops->setLoopback = rmyv_port_set_loopback;
    ops->getEnable = rmyv_port_get_enable;
    ops->setEnable = rm_user_port_set_enable;
    ops->getAutoNegotiation = rmyv_port_get_autoneg;
    ops->setAutoNegotiation = rm_port_set_autoneg;
    ops->getLIN = rmyv_port_get_lin;
    ops->setLIN = rmyv_port_set_lin;
    ops->getSelectLink = rmyv_port_get_select_link;
    ops->setSelectLink = rmyv_port_set_select_link;
    ops->getPreferred = rmyv_port_get_preferred_port;
    ops->setPreferred = rmyv_port_set_preferred_port;
    ops->getChanged = rmyv_port_get_changed;
    ops->getStats = rmyv_port_get_stats;
    ops->getFlowControl = rm_port_get_flow_control;
    ops->setFlowControl = rm_port_set_flow_control;
    ops->setAutoNegWait = rm_port_set_auto_neg_wait;
    ops->getPreambleLen = rm_port_get_preamble_len;
    ops->setPreambleLen = rm_port_set_preamble_len;
    ops->getPluggablesData = rm_port_get_pluggables_data;
    ops->setRMChassis = port_set_not_supported;
    ops->setRMSlot = port_set_not_supported;
    ops->setRMPort = port_set_not_supported;
    // For ports without a pluggable module the entries below stay as the caller's table had them,
    // including getRevision and getMedium.
    if (!pluggable)
        return;
    ops->getMedium = sg_port_get_medium;
    ops->getVendorInfo = sg_port_get_vendor_info;
    ops->getSerialNumber = sg_port_get_serial_number;
    ops->getRevision = sg_port_get_revision;
    ops->getWavelength = sg_port_get_wavelength;
    ops->getWavelengthX = sg_port_get_wavelength_x;
    ops->setTunableChannelFreq = sg_port_setTunableChannelFreq;
    ops->getChannel = sg_port_get_channel;
    ops->getDDiag = sg_port_get_ddiag;
}

void yveth_port_elem_ops_fill(ElementOps *ops, bool pluggable)
{
    ops->detect = rmyv_port_detect;
    ops->plugin = rm_port_plugin;
    ops->plugout = rm_port_plugout;
    ops->poll = rm_port_poll;
    ops->get_manageable = rmyv_port_get_manageable;
    if (!pluggable)
        return;
    ops->dump = sg_element_dump;
    ops->get_reg = sg_get_reg;
    ops->set_reg = sg_set_reg;
}

// ---- plug-in -----------------------------------------------------------------------------------

bool yveth_remote_cpe(element *slot)
{
    return isRemote(slot) && RmIsCpe(slot);
}

int yveth_slot_plugin(element *slot)
{
    // This must come first: the lines below write straight into the bank without a check, so a
    // failure has to return before they run.
    int rc = rm_slot_plugin(slot);
    if (rc != 0)
        return rc;
    uint8_t &mode = slot->pmem->bank[RM_SLOT_CFG + YVETH_CFG_USER_MODE];
    // Only the low two bits are replaced. For example 0x41 becomes 0x42: the mask leaves 0x40,
    // then 0x02 is set.
    mode = static_cast<uint8_t>((mode & ~YVETH_USER_MODE_MASK) | YVETH_USER_MODE_FORCED);
    // The status and configuration reads share one connection, opened before them and closed
    // after. Their results do not affect the return value. A CPE asks for two blocks so that the
    // peer's configuration is taken.
    if (!FirstPollThrough()) {
        con_open(slot, CON_ID_REGS);
        RmInitSlot(slot);
        rmyv_get_slot_config(slot, RmIsCpe(slot) ? 2 : 1);
        con_close();
    }
    if (isRemote(slot) && RmIsCpe(slot)) {
        // A loop closed at either end would answer the peer's polls from
        // the wrong side; a bit that cannot be read counts as open.
        bool user_loop = false, trunk_loop = false;
        // The two loops are looked up on different elements: the user loop on the local module,
        // the trunk loop on the remote slot itself. user_loop starts as false because a failed
        // read, or no local module, leaves it unchanged.
        yveth_bit(rm_local_module(slot), SLOT_USER_LPBK, GET_OP_OPER, &user_loop);
        if (user_loop || (yveth_bit(slot, SLOT_TRUNK_LPBK, GET_OP_ADMIN, &trunk_loop) && trunk_loop))
            RmSetPolling(slot, false);
    }
    return 0;
}

void yveth_slot_clear_mark(element *slot)
{
    rm_slot_clear_mark(slot);
}

// The match is on the exact, case-sensitive name. With yveth_gbe, "puxapp.bin" gives 2 for the
// local side and 4 for the remote; a null or unknown name gives -1.
int yveth_file_code(const yveth_variant &v, int local, const char *file)
{
    if (!file)
        return -1;
    if (strcmp(file, v.fpga_file) == 0)
        return local ? 1 : 3;
    if (strcmp(file, v.app_file) == 0)
        return local ? 2 : 4;
    return -1;
}

// ---- configuration cache -----------------------------------------------------------------------

// The changes of a SET (id and value bytes, data[0] the port number of a
// port item) to the cache.  Item 29 carries {port, wait}.  A SET too short
// for its item, or for a port outside the rows, changes nothing.
int yveth_update_cache(const yveth_variant &v, element *slot, uint8_t id, const uint8_t *data, int n)
{
    // Without a context or data there is nothing to cache and the answer is 1, the same as for an
    // item the cache does not hold.
    uint8_t *cache = get_rm(slot) ? slot->pmem->bank + RM_SLOT_CFG : nullptr;
    if (!cache || !data || n < 1)
        return 1;
    // Looked up for every item, though for slot-wide items data[0] is a flag and not a port. Those
    // cases must not use this pointer, and the port cases must test it for null.
    uint8_t *port = yveth_item_of(slot, data[0]);
    switch (id) {
    case YVETH_ITEM_USER_ENABLE:
        if (port && n >= 2)
            yveth_put_bit(port[RMYV_CFG_BYTE6], YVETH_PORT_ENABLE, data[1] & 1);
        break;
    case YVETH_ITEM_LIN:
        yveth_put_bit(cache[RMYV_CFG_BYTE6], YVETH_SLOT_LIN, data[0] & 1);
        break;
    case YVETH_ITEM_ANEG:
        // The bytes are port, byte 11, speed and duplex, as yveth_send_port_mode builds them. Byte
        // 11 is replaced whole, so a sender that wants to keep the pause bit 0x40 must include it.
        if (port && n >= 4) {
            port[RMYV_CFG_ANEG] = data[1];
            port[RMYV_CFG_SPEED] = data[2];
            yveth_put_bit(port[RMYV_CFG_BYTE6], YVETH_CFG_FULL_DUPLEX, data[3] & 1);
        }
        break;
    case YVETH_ITEM_SELECT_LINK:
        // Only the two user ports can be preferred; another number leaves the old choice in place.
        if (data[0] == RMYV_SEC_USER || data[0] == RMYV_PRI_USER)
            cache[YVETH_CFG_PREFERRED] = data[0];
        break;
    case YVETH_ITEM_THRESHOLD:
        // The length is tested once here because the lambda reads the bytes unchecked. The value
        // goes to every port item, whatever port data[0] names.
        if (n >= (v.threshold_24bit ? 5 : 3))
            yveth_each_item(slot, [&](uint8_t *it) {
                // High byte first. In the 24-bit form data[1] is skipped: bytes 2 to 4 of 01 86 A0
                // give 100000. In the 16-bit form bytes 1 and 2 of 03 E8 give 1000.
                uint32_t value = v.threshold_24bit ? (uint32_t{data[2]} << 16 | uint32_t{data[3]} << 8 | data[4])
                                                   : (uint32_t{data[1]} << 8 | data[2]);
                put_be32(it + YVETH_CFG_THRESHOLD, value);
            });
        break;
    case YVETH_ITEM_REDUNDANCY:
        yveth_put_bit(cache[RMYV_CFG_BYTE6], YVETH_SLOT_REDUNDANCY, data[0] & 1);
        break;
    case YVETH_ITEM_HOMING:
        yveth_put_bit(cache[RMYV_CFG_BYTE6], YVETH_SLOT_HOMING, data[0] & 1);
        break;
    case YVETH_ITEM_FLOW_CONTROL:
        // Flow control is held twice in each port item and both copies change together: 1 sets
        // 0x08 in byte 6 and 0x40 in byte 11, 0 clears both.
        yveth_each_item(slot, [&](uint8_t *it) {
            yveth_put_bit(it[RMYV_CFG_BYTE6], YVETH_PORT_FLOW, data[0] & 1);
            yveth_put_bit(it[RMYV_CFG_ANEG], YVETH_ANEG_FLOW, data[0] != 0);
        });
        break;
    case YVETH_ITEM_PREAMBLE:
        // A family that does not cache this item leaves before rmyv_send_now, so no one-shot
        // configuration is requested for it.
        if (!v.caches_preamble_mdi)
            return 1;
        if (port && n >= 2)
            port[YVETH_CFG_PREAMBLE] = data[1];
        break;
    case YVETH_ITEM_ANEG_WAIT:
        if (port && n >= 2)
            port[YVETH_CFG_ANEG_WAIT] = data[1];
        break;
    case YVETH_ITEM_MDI:
        if (!v.caches_preamble_mdi)
            return 1;
        if (port && n >= 2)
            yveth_put_bit(port[RMYV_CFG_BYTE6], YVETH_PORT_MDI, data[1] & 1);
        break;
    default:
        // Items without a case, such as YVETH_ITEM_SPEED, leave the cache as it is and do not
        // consult rmyv_send_now.
        return 1;
    }
    // Asked only after the cache has been updated, because a one-shot configuration requested here
    // has to carry the new value. SETs that were too short to change anything also arrive here.
    return rmyv_send_now(slot);
}

// ---- setters ------------------------------------------------------------------------------------

uint8_t *yveth_port_item(element *port)
{
    element *slot = port->parent;
    int rows = static_cast<int>(to_slot(slot)->port_data_rows);
    // Stricter than yveth_item_of: a row count of 0 here rejects every positive port instead of
    // lifting the limit. The log line comes before the assertion so that the port's location is
    // recorded.
    if (port->id > rows) {
        sbmlog(LOG_ERR, nullptr, "tlv_from_pi(%s) failed! max %d!\n", port->loc.text, rows);
        SB_ASSERT_SRC_TEXT(YVETH_SRC, port->id <= rows, "tlv_from_pi");
    }
    return yveth_item_of(slot, port->id);
}

int yveth_setter_checks(element *port, int item)
{
    // Manageability is tested first, so the family's permission hook is not asked about a port
    // that cannot be managed.
    if (!is_manageable(port) || !rm_hook_IsConfigAllowed(port->parent, port, item))
        return CSL_REFUSED;
    return 0;
}

int yveth_send_port_set(element *port, uint8_t id, const uint8_t *bytes, int n)
{
    uint8_t value[8] = {};
    // The port number takes the first of the eight bytes, which leaves room for at most seven: n
    // of 7 passes, n of 8 returns -1 before anything is copied or sent.
    if (n < 0 || n + 1 > static_cast<int>(sizeof value) || rm_hook_PortToPortNum(port, value) != 0)
        return -1;
    // With n of 0 the message holds the port number alone, and bytes may then be null.
    if (n > 0)
        memcpy(value + 1, bytes, static_cast<size_t>(n));
    element *slot = port->parent;
    uint8_t cmd = isRemote(slot) ? RM_CMD_SET_REMOTE : RM_CMD_SET_LOCAL;
    return rm_set_cmd_message(slot, cmd, id, value, n + 1) == 0 ? 0 : -1;
}

int yveth_send_port_mode(element *port, uint8_t byte11, uint8_t speed)
{
    const uint8_t *item = yveth_port_item(port);
    if (!item)
        return -1;
    // The message always carries the duplex setting, so it is taken from the cache to keep a
    // change of speed or advertisement from altering it. For example a byte 6 of 0x84 has bit 0x04
    // set and sends 1.
    const uint8_t bytes[] = {byte11, speed, static_cast<uint8_t>(item[RMYV_CFG_BYTE6] & YVETH_CFG_FULL_DUPLEX ? 1 : 0)};
    return yveth_send_port_set(port, YVETH_ITEM_ANEG, bytes, sizeof bytes);
}

// ---- getters ------------------------------------------------------------------------------------

int yveth_trunk_threshold(const yveth_variant &v, element *port, int32_t *value, int get_op)
{
    // Answered from the variant alone, so the default is available even when the slot has no
    // context.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = v.threshold_default;
        return 0;
    }
    *value = 0;
    // The CPE keeps no threshold of its own: the CO's is in force.
    element *slot = port->parent;
    if (yveth_remote_cpe(slot))
        slot = rm_local_module(slot);
    if (!slot)
        return -1;
    // The operational value depends on the SLOT_THRESHOLD bit: while it is off the result is 0
    // with success, whatever the cache holds. An unreadable bit is a failure. Other reads go
    // straight to the cached number.
    if (get_op == GET_OP_OPER) {
        bool on = false;
        if (!yveth_bit(slot, SLOT_THRESHOLD, GET_OP_OPER, &on))
            return -1;
        if (!on)
            return 0;
    }
    // For a remote CPE this is the local module's item under the same port number.
    const uint8_t *item = yveth_item_of(slot, port->id);
    if (!item)
        return -1;
    // The field is four bytes wide, and the mask keeps just the part the family uses. 0x000186A0
    // reads as 100000 with the 24-bit mask; a 16-bit mask would cut it to 34464.
    uint32_t raw = get_be32(item + YVETH_CFG_THRESHOLD);
    *value = static_cast<int32_t>(v.threshold_24bit ? raw & 0xFFFFFF : raw & 0xFFFF);
    return 0;
}

void yveth_octet(MIB_OctetString *value, uint8_t byte)
{
    // The length is cleared before the room check, so a buffer without room comes back as an empty
    // value and not with a stale length.
    value->cur_len = 0;
    if (value->max_len < 1)
        return;
    value->data[0] = byte;
    value->cur_len = 1;
}

int yveth_proto_capabilities(const yveth_variant &v, element *port, MIB_OctetString *value)
{
    // The whole buffer is zeroed first because only one byte is set below; the other nine reported
    // bytes rely on this.
    if (value->max_len > 0)
        memset(value->data, 0, value->max_len);
    value->cur_len = 0;
    const uint8_t *rm = get_rm(port->parent);
    // A module that is not manageable gives an empty value with success, unlike the wrong port
    // code or a short buffer below, which fail.
    if (!rm || !rm_has_state(rm, RM_STATE_MANAGEABLE))
        return 0;
    if (sg_port_code(port) != YVETH_PORT_CODE_PLUGGABLE || value->max_len < YVETH_PROTO_BYTES)
        return -1;
    // The result is ten bytes with only byte 4 filled: 0x10 for yveth_gbe, 0x20 for yveth_fe.
    value->data[4] = v.proto_bit;
    value->cur_len = YVETH_PROTO_BYTES;
    return 0;
}
