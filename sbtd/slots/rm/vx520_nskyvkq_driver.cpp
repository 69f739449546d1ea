// The TLV-managed Ethernet service module (board id 545): the driver record,
// its element and port tables, the bit and DIP tables, the family's hooks
// and the slot plug-in that seeds the cache.
#include "sbtd/slots/rm/vx520_nskyvkq_driver.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/ports/sfp_ddiag.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/slots/rm/nsk_dnload.h"
#include "sbtd/slots/rm/vx520_rmyv.h"
#include "libtagtree/tagtree.h"
#include "sbtd/traps/traps.h"

#include <cstring>
#include <iterator>

namespace {

// Binds a four-port service module into the slot framework: tables name the functions that serve
// the slot and its ports and the register bits that hold their settings, and a plug-in routine
// prepares a module when it appears. The driver record at the end ties these tables together, and
// its family entry carries the hooks that shared code reaches through the slot. Plug-in builds the
// context, opens the connection, seeds and reads back the cache, closes the connection and then
// writes the strapped mode to the memory bank. Later steps may overwrite what earlier ones stored,
// so their order matters.
constexpr uint32_t NSK_TAG_PORT_ENABLE = 278;  // tqsTorvPortEnableAdmin
// These codes go into the port override table: ports 1 to 3 carry the pluggable code and port 4
// the copper one, and each code is paired there with the matching port driver.
constexpr int NSK_CODE_PLUGGABLE = 125, NSK_CODE_COPPER = 1;
constexpr uint8_t NSK_CON_OPEN = 1, NSK_CON_CLOSED = 0;
constexpr int NSK_CPE_TRAP_SEVERITY = 4;
constexpr uint8_t NSK_SLOT_STORM_CONTROL = 0x80;  // byte 6 of the slot item
constexpr int NSK_CFG_PROTECTION = 7;              // slot item byte, bits 1-0
constexpr uint8_t NSK_OFF = 2, NSK_VKR_STOP = 3, NSK_CABLE_IDLE = 5;

// The connection kinds that select the module's own device.
bool nsk_rm_connection(const element *e, uint32_t con_id)
{
    // The kind group is bits 15 to 12 of the id: 0x4002 gives 4 and matches, while 0x5002 gives 5
    // and does not. An element that is not a slot never matches, whatever its id.
    return e->type == ELEMENT_SLOT && (con_id == 1 || con_id == 3 || ((con_id >> 12) & 0xF) == 4);
}

}  // namespace

// Selecting the module is a one-byte write of 1 at offset 0, and the result of that access is the
// result of the open. Other connection kinds never touch the select byte.
int nskyv_slot_con_open(element *e, uint32_t con_id)
{
    if (nsk_rm_connection(e, con_id))
        return rm_access(e, 0, 1, &NSK_CON_OPEN);
    return default_con_open(e, con_id);
}

// Uses the same test as the open, so a connection that set the select byte is also the one that
// clears it. If the two tests drifted apart, a module could stay selected or be deselected by an
// unrelated close.
int nskyv_slot_con_close(element *e, uint32_t con_id)
{
    if (nsk_rm_connection(e, con_id))
        return rm_access(e, 0, 1, &NSK_CON_CLOSED);
    return default_con_close(e, con_id);
}

// Answers whether a change of the given tag on one port also concerns another. For the port-enable
// tag a port is always grouped with itself, and the trunks 1 and 2 are grouped with nothing else.
// Other tags keep the default grouping.
int nskyv_slot_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    if (tag != NSK_TAG_PORT_ENABLE)
        return default_kid_same_group(parent, tag, a, b);
    if (a == b)
        return 1;
    // Ports 3 and 4 share the user side: enabling one enables both.
    bool user_pair = (a->id == 3 && b->id == 4) || (a->id == 4 && b->id == 3);
    // Both halves are needed: the ids must be the pair 3 and 4 in either order, and the first
    // location index must agree, so ports 3 and 4 of different chassis stay apart.
    return user_pair && a->loc.idx[0] == b->loc.idx[0];
}

// The module numbers its interfaces as the ports are numbered here, so the id passes through
// unchanged in one byte.
int nskyv_port_to_interface(element *port, uint8_t *out)
{
    *out = static_cast<uint8_t>(port->id);
    return 0;
}

namespace {

// Stage 2 values of a module new to this daemon: every service idle, the
// tables at their sizes and the tag priorities on the default map.
void nsk_seed_cache(element *slot)
{
    // Without a cache there is nowhere to put the defaults, and the configuration bank is then
    // left alone as well.
    uint8_t *c = nsk_cache(slot);
    if (!c)
        return;
    // Zero is not the idle value of these fields, so a cleared cache would not read as "off". The
    // off, stop and idle codes have to be written one by one.
    c[NSKC_AGGR_OPER] = NSK_OFF;
    c[NSKC_LGA_ACTION] = NSK_OFF;
    c[NSKC_PM_ACTION] = NSK_OFF;
    // This goes to the slot item in the configuration bank, not to the cache. The OR sets bit 7
    // and keeps the other flags that share the byte.
    slot->pmem->bank[RM_SLOT_CFG + RM_CFG_FLAGS] |= NSK_SLOT_STORM_CONTROL;
    for (int p = 1; p <= NSK_PORTS; p++) {
        // Port records lie back to back and ports count from 1, so port 3 starts two record sizes
        // after NSKC_PORTS.
        uint8_t *pc = c + NSKC_PORTS + NSK_PORT_CACHE_SIZE * (p - 1);
        // The traffic-generator setters refuse changes while the action byte says start, so a new
        // module begins at stop and can be configured at once.
        pc[NSKP_VKR + NSK_VKR_ACTION] = NSK_VKR_STOP;
        pc[NSKP_LB_ACTION] = NSK_OFF;
        pc[NSKP_LB_SWAP] = NSK_OFF;
        pc[NSKP_LB_LAST] = NSK_OFF;
        if (p == NSK_CABLE_PORT) {
            pc[NSKP_CABLE_STATUS] = NSK_CABLE_IDLE;
            constexpr char no_data[] = "no test data";
            // The size of the array includes the terminating zero, 13 bytes for 12 characters, and
            // the result getter relies on that zero to find the end of the text.
            memcpy(pc + NSKP_CABLE_TEXT, no_data, sizeof no_data);
        }
    }
    nsk_set_table_sizes(slot, true);
    for (int prio = 0; prio < NSK_TAG_ROWS; prio++) {
        uint8_t *r = nsk_tag_row(c, prio);
        put_be32(r + NSK_TR_CHASSIS, static_cast<uint32_t>(slot->loc.idx[0]));
        put_be32(r + NSK_TR_SLOT, static_cast<uint32_t>(slot->loc.idx[1]));
        put_be32(r + NSK_TR_PRIO, static_cast<uint32_t>(prio));
        // Two neighbouring priorities share a class and classes count from 1: priorities 0 and 1
        // give class 1, and priority 5 gives 5 / 2 + 1 = 3.
        put_be32(r + NSK_TR_CLASS, static_cast<uint32_t>(prio / 2 + 1));
    }
}

// The strapped mode decides the protection mode (slot item byte 7, bits 1-0:
// 1 revertive, 2 forced) and whether user port 3 is preferred.
void nsk_apply_mode(element *slot)
{
    uint32_t mode = 0;
    // If the switches can't be read, the protection bits and the preferred port keep what the bank
    // already holds.
    if (bitGet(slot, SLOT_MODE, 0, &mode, GET_OP_JUMPER) != 0)
        return;
    // Mode 2 is SW1_2 on with SW1_1 off. On a local module it raises the trap, but the mode is
    // still applied below; a remote module in the same mode raises none.
    if (mode == 2 && !isRemote(slot))
        cpe_in_managed_chassis_trap(NSK_CPE_TRAP_SEVERITY, slot);
    uint8_t *item = slot->pmem->bank + RM_SLOT_CFG;
    uint8_t protection = 0;
    bool port3 = false;
    // The mode field is two bits wide, so it runs from 0 to 3. Odd modes, those with SW1_1 on,
    // also prefer port 3; mode 1 is the only revertive one.
    switch (mode) {
    case 1: protection = 1; port3 = true; break;
    case 0:
    case 2: protection = 2; break;
    case 3: protection = 2; port3 = true; break;
    default: return;
    }
    // Only bits 1 and 0 are replaced, since the rest of the byte belongs to other settings: 0x85
    // with protection 2 becomes 0x84 | 2 = 0x86.
    item[NSK_CFG_PROTECTION] = static_cast<uint8_t>((item[NSK_CFG_PROTECTION] & ~0x03) | protection);
    // Modes 0 and 2 do not touch the preferred port, so the value already in the slot item stands.
    if (port3)
        item[RM_CFG_PREFERRED_PORT] = 3;
}

}  // namespace

// Brings a module into service in a fixed order. A failure of the shared plug-in is returned at
// once; after that the result is 0, whatever the later steps report. When FirstPollThrough()
// answers yes, only the context is built and the module itself is not addressed.
int nskyv_slot_plugin(element *slot)
{
    int rc = rm_slot_plugin(slot);
    if (rc != 0)
        return rc;
    // The hooks and the download table hang off the driver record's family.
    if (FirstPollThrough())
        return 0;
    // Through the connection layer, which keeps the windows on after it:
    // the mark read that follows the plug-in must meet this module's
    // windows, never none or another module's.
    con_open(slot, CON_ID_REGS);
    RmInitSlot(slot);
    uint8_t *rm = get_rm(slot);
    if (isRemote(slot)) {
        rm_send_remote_greet_message(slot);
        // A remote module gets the stage 2 feature only if the local module it is reached through
        // has it. With no local module or no record for it, the feature is switched off. This
        // happens before the stage 2 test below, which decides on the seeding.
        element *local = rm_local_module(slot);
        const uint8_t *local_rm = local ? get_rm(local) : nullptr;
        rm_set_features(rm, RM_FEAT_STAGE2, local_rm && rm_has_feature(local_rm, RM_FEAT_STAGE2));
    }
    // The seed has to come before the read-back: the other way round, its defaults would wipe what
    // the module has just reported.
    if (nsk_stage2(slot))
        nsk_seed_cache(slot);
    nskyv_get_slot_config(slot);
    con_close();
    // Runs last, so the strapped protection mode and preferred port win over what the read-back
    // left in the bank.
    nsk_apply_mode(slot);
    return 0;
}

namespace {

// Adapts the generic variable call to the typed setter: the argument's word is taken as a signed
// 32-bit value and the setter's result is passed back.
int nsk_user_oam_1_var(element *slot, metamib_arg value, int set_op)
{
    return nskyv_slot_set_user_oam_1(slot, static_cast<int32_t>(value.word), set_op);
}

// The row with a null handler ends the list; new variables go in front of it.
constexpr metamib_var nsk_metamib_vars[] = {
    {NSK_VAR_USER_OAM_1, METAMIB_TYPE_INTEGER, nsk_user_oam_1_var},
    {0, 0, nullptr},
};

void nsk_clear_mark(element *slot) { rm_slot_clear_mark(slot); }

// ---- tables ------------------------------------------------------------------------------------

const RmHooks nskyvkq_hooks = [] {
    // Starts from an all-null record, so a hook that is not assigned below stays null. Callers
    // have to allow for that, as the advertisement setter does with UpdateCache.
    RmHooks h{};
    h.IsTrunkPort = rmyv_IsTrunkPort;
    h.IsActiveTrunkPort = rmyv_IsActiveTrunkPort;
    h.GetActiveTrunkPort = rmyv_GetActiveTrunkPort;
    h.IsConfigAllowed = nskyv_IsConfigAllowed;
    h.GetFileCode = nskyv_get_file_code;
    h.UpdateCache = nskyv_update_cache_hook;
    h.PortToInterface = nskyv_port_to_interface;
    h.PortToPortNum = rm_ops_PortToPortNum;
    h.CheckSfpChanged = rm_ops_CheckSfpChanged;
    h.IsPortPollAllowed = rm_ops_IsPortPollAllowed;
    h.handshake = rm_slot_handshake;
    h.SlotPoll = nskyv_check_slot_poll;
    h.PortPoll = nskyv_port_poll;
    return h;
}();

// The slot's driver record points here, which is how shared code finds the hooks for a given slot.
const RmFamily nskyvkq_family = {&nskyvkq_hooks, Nsk_States, nskyv_port_stats_timestamp};

}  // namespace

// Copies the default slot operations and replaces those listed, so anything not named here keeps
// the default behaviour. The open and close entries have to be replaced together, since both drive
// the same select byte.
const ElementOps nskyvkq_elem_ops = [] {
    ElementOps o = default_slot_elem_ops;
    o.detect = rm_slot_detect;
    o.con_open = nskyv_slot_con_open;
    o.con_close = nskyv_slot_con_close;
    o.is_ready = rm_dflt_slot_is_ready;
    o.plugin = nskyv_slot_plugin;
    o.plugout = rm_slot_plugout;
    o.poll = nskyv_slot_poll;
    o.firstpoll = rm_slot_firstpoll;
    o.get_manageable = rmyv_slot_get_manageable;
    o.get_mark = rmyv_slot_get_mark;
    o.set_mark = rmyv_slot_set_mark;
    o.clear_mark = nsk_clear_mark;
    o.kid_same_group = nskyv_slot_kid_same_group;
    o.exec_oneshot_cfg = nskyv_slot_exec_oneshot_cfg;
    o.getNVAreaBanks = rmyv_get_nvarea_banks;
    o.getNVArea = rmyv_get_nvarea;
    o.setNVArea = rmyv_set_nvarea;
    o.get_nv_area_info = rmyv_get_nv_area_info;
    o.loader_cmd = rmyv_loader_cmd;
    o.csl_adjust = nskyv_Slot_csl_adjust;
    o.metamib_vars = nsk_metamib_vars;
    return o;
}();

namespace {

// Base table for the module's ports: defaults first, then the family's detection, plug and poll
// functions. The pluggable ports build on it.
const ElementOps nskyvkq_cu_port_elem_ops = [] {
    ElementOps o = default_port_elem_ops;
    o.detect = rmyv_port_detect;
    o.plugin = rm_port_plugin;
    o.plugout = rm_port_plugout;
    o.poll = rm_port_poll;
    o.get_manageable = rmyv_port_get_manageable;
    o.csl_adjust = nskyv_Port_csl_adjust;
    return o;
}();

// Copies the copper table and adds register access to the plugged-in transceiver. It has to stay
// below the copper table, because objects in one source file are initialised in the order they are
// defined.
const ElementOps nskyvkq_sfp_port_elem_ops = [] {
    ElementOps o = nskyvkq_cu_port_elem_ops;
    o.dump = sg_element_dump;
    o.get_reg = sg_get_reg;
    o.set_reg = sg_set_reg;
    return o;
}();

// Operations common to all four ports. The chassis, slot and port location can be read, but its
// setters are the "not supported" ones.
const PortOps nskyvkq_cu_port_ops = [] {
    PortOps o = default_port_ops;
    o.getLink = rmyv_port_get_link;
    o.getConnector = rmyv_port_get_connector;
    o.getNominalBitRate = rmyv_port_get_nominal_bit_rate;
    o.getDuplex = rmyv_port_get_duplex;
    o.getLoopback = rmyv_port_get_loopback;
    o.getLIN = rmyv_port_get_lin;
    o.setLIN = rmyv_port_set_lin;
    o.getSelectLink = rmyv_port_get_select_link;
    o.setSelectLink = rmyv_port_set_select_link;
    o.getChanged = rmyv_port_get_changed;
    o.setDuplex = rm_port_set_duplex;
    o.setAutoNegotiation = rm_port_set_autoneg;
    o.setFlowControl = rm_port_set_flow_control;
    o.setAutoNegWait = rm_port_set_auto_neg_wait;
    o.getPluggablesData = rm_port_get_pluggables_data;
    // Fills entries that the assignments around it leave alone, so its place among them does not
    // matter. Some pairs are split by this: the loopback getter is set above, while the loopback
    // setter comes from this call.
    nskyv_fill_port_ops(&o);
    o.getRMChassis = rm_port_get_rm_chassis;
    o.setRMChassis = port_set_not_supported;
    o.getRMSlot = rm_port_get_rm_slot;
    o.setRMSlot = port_set_not_supported;
    o.getRMPort = rm_port_get_rm_port;
    o.setRMPort = port_set_not_supported;
    return o;
}();

// The copper operations plus the getters that read identity, wavelength and diagnostics from the
// transceiver. As with the element table, the copy needs the copper version to be initialised
// first.
const PortOps nskyvkq_sfp_port_ops = [] {
    PortOps o = nskyvkq_cu_port_ops;
    o.getMedium = sg_port_get_medium;
    o.getVendorInfo = sg_port_get_vendor_info;
    o.getSerialNumber = sg_port_get_serial_number;
    o.getRevision = sg_port_get_revision;
    o.getWavelength = sg_port_get_wavelength;
    o.getWavelengthX = sg_port_get_wavelength_x;
    o.setTunableChannelFreq = sg_port_setTunableChannelFreq;
    o.getChannel = sg_port_get_channel;
    o.getDDiag = sg_port_get_ddiag;
    return o;
}();

}  // namespace

const port_driver nskyvkq_sfp_port_driver = {.elem_ops = &nskyvkq_sfp_port_elem_ops, .port_ops = &nskyvkq_sfp_port_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};
const port_driver nskyvkq_cu_port_driver = {.elem_ops = &nskyvkq_cu_port_elem_ops, .port_ops = &nskyvkq_cu_port_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};

// Assigns each port its code and driver by port number. The PORT_OVERRIDE_END row closes the
// table, so it must stay last.
const port_override nskyvkq_port_override[] = {
    {.port = 1, .variant = 0, .code_source = 0, .code = NSK_CODE_PLUGGABLE, .driver = &nskyvkq_sfp_port_driver},
    {.port = 2, .variant = 0, .code_source = 0, .code = NSK_CODE_PLUGGABLE, .driver = &nskyvkq_sfp_port_driver},
    {.port = 3, .variant = 0, .code_source = 0, .code = NSK_CODE_PLUGGABLE, .driver = &nskyvkq_sfp_port_driver},
    {.port = 4, .variant = 0, .code_source = 0, .code = NSK_CODE_COPPER, .driver = &nskyvkq_cu_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// ---- bit and DIP tables ------------------------------------------------------------------------

namespace {

constexpr uint32_t NSK_POPER = BIT_KIND_POPER, NSK_PADMIN = BIT_KIND_PADMIN, NSK_PJUMPER = BIT_KIND_PJUMPER;
// The DIP-switch bytes of the general status: SW2 then SW1.
constexpr uint32_t NSK_SW2 = RM_IMG_GEN_STATUS + 10, NSK_SW1 = RM_IMG_GEN_STATUS + 11;

// Builds one row of a bit table. The index stays 0 for a setting of the whole slot and is the port
// number for a per-port one; the width, inversion and kind all travel in the flags.
constexpr BitEntry nsk_row(uint32_t func, uint32_t reg, uint32_t bit, uint32_t flags, int32_t idx = 0)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = idx, .max = 0, .flags = flags, .value = 0};
}

// Makes a row that holds no bit itself but points the lookup at another table, so shared tables
// can be used without copying their rows.
constexpr BitEntry nsk_follow(const BitEntry *table)
{
    return {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
            .follow = table};
}

// The raw switch positions, one bit each and not inverted: SW1_1 to SW1_8 are bits 0 to 7 of their
// byte, SW2_1 to SW2_4 bits 0 to 3 of theirs. The display rows use these functions.
constexpr BitEntry nsk_dip_bits[] = {
    nsk_row(SW1_F01, NSK_SW1, 0, NSK_PJUMPER), nsk_row(SW1_F02, NSK_SW1, 1, NSK_PJUMPER),
    nsk_row(SW1_F03, NSK_SW1, 2, NSK_PJUMPER), nsk_row(SW1_F04, NSK_SW1, 3, NSK_PJUMPER),
    nsk_row(SW1_F05, NSK_SW1, 4, NSK_PJUMPER), nsk_row(SW1_F06, NSK_SW1, 5, NSK_PJUMPER),
    nsk_row(SW1_F07, NSK_SW1, 6, NSK_PJUMPER), nsk_row(SW1_F08, NSK_SW1, 7, NSK_PJUMPER),
    nsk_row(SW2_F01, NSK_SW2, 0, NSK_PJUMPER), nsk_row(SW2_F02, NSK_SW2, 1, NSK_PJUMPER),
    nsk_row(SW2_F03, NSK_SW2, 2, NSK_PJUMPER), nsk_row(SW2_F04, NSK_SW2, 3, NSK_PJUMPER),
    nsk_row(FUNC_END, 0, 0, 0),
};

// Turns a byte number inside a port's configuration item into a register number, so the rows below
// can name item bytes as the port code does.
constexpr uint32_t nsk_port_item(int port, int byte) { return static_cast<uint32_t>(rm_port_cfg_at(port) + byte); }

}  // namespace

// Maps functions to register bits. A function can appear once per kind, as PORT_ASENSE does with
// an operational and an administrative row. Several settings read the same switches: SLOT_MODE
// covers SW1_1 and SW1_2, which SLOT_SOLO and SLOT_CPE read singly, so mode 2 means CPE set and
// SOLO clear. Inverted rows give 1 for a switch that is off: SW1_3 off makes SLOT_1000M read 1.
// PORT_SPEED covers SW1_6 and SW1_7, so SW1_7 alone reads 2.
const BitEntry nskyvkq_bits[] = {
    nsk_follow(OamDefaultBits),
    nsk_follow(RmyvTlvBits),
    nsk_follow(nsk_dip_bits),
    nsk_row(NSK_FUNC_USER_OAM, NSK_SW2, 3, NSK_PJUMPER),
    nsk_row(SLOT_FGEN, NSK_SW2, 2, NSK_PJUMPER),
    nsk_row(PORT_PREFERRED, NSK_SW2, 1, NSK_PJUMPER),
    nsk_row(SLOT_DUPLEX, NSK_SW1, 7, NSK_PJUMPER | BIT_INVERT),
    nsk_row(PORT_SPEED, NSK_SW1, 5, NSK_PJUMPER | bit_width(2)),
    nsk_row(SLOT_ASENSE, NSK_SW1, 4, NSK_PJUMPER | BIT_INVERT),
    nsk_row(SLOT_LIN, NSK_SW1, 3, NSK_PJUMPER),
    nsk_row(SLOT_1000M, NSK_SW1, 2, NSK_PJUMPER | BIT_INVERT),
    nsk_row(SLOT_CPE, NSK_SW1, 1, NSK_PJUMPER),
    nsk_row(SLOT_SOLO, NSK_SW1, 0, NSK_PJUMPER),
    nsk_row(SLOT_MODE, NSK_SW1, 0, NSK_PJUMPER | bit_width(2)),
    nsk_row(PORT_ANEG, nsk_port_item(3, 11), 7, NSK_PADMIN, 3),
    nsk_row(PORT_ENABLE, nsk_port_item(1, RM_CFG_FLAGS), 7, NSK_PADMIN, 1),
    nsk_row(PORT_ENABLE, nsk_port_item(2, RM_CFG_FLAGS), 7, NSK_PADMIN, 2),
    nsk_row(PORT_ENABLE, nsk_port_item(3, RM_CFG_FLAGS), 7, NSK_PADMIN, 3),
    nsk_row(PORT_ENABLE, nsk_port_item(4, RM_CFG_FLAGS), 7, NSK_PADMIN, 4),
    nsk_row(PORT_ASENSE, RM_IMG_LOCREM_STATUS, 5, NSK_POPER | BIT_INVERT, 4),
    nsk_row(PORT_ASENSE, nsk_port_item(4, RM_CFG_FLAGS), 0, NSK_PADMIN, 4),
    nsk_row(PORT_LOOPBACK, 56, 1, NSK_POPER, 1),
    nsk_row(PORT_LOOPBACK, 56, 1, NSK_POPER, 2),
    nsk_row(PORT_LOOPBACK, 54, 6, NSK_POPER, 3),
    nsk_row(PORT_LOOPBACK, 54, 6, NSK_POPER, 4),
    nsk_row(NSK_FUNC_USER_OAM, 63, 3, NSK_POPER),
    nsk_row(225, 63, 1, NSK_POPER),
    nsk_row(FUNC_END, 0, 0, 0),
};

// Each row gives the text for the switch off, then on, a short label and the full name. The
// functions are the uninverted ones, so the first text belongs to a bit that reads 0.
const dip_row nskyvkq_dip_rows[] = {
    {SW1_F01, 0, "Off", "On", "MODE", "SW1_1: Mode 1"},
    {SW1_F02, 0, "Off", "On", "MODE", "SW1_2: Mode 2"},
    {SW1_F03, 0, "1000Base-X", "100Base-X", "FE", "SW1_3: FO Speed"},
    {SW1_F04, 0, "Disable", "Enable", "LIN", "SW1_4: LIN"},
    {SW1_F05, 0, "MDI", "MDI-X", "MDIX", "SW1_5: Port 4 MDI/MDI-X"},
    {SW1_F06, 0, "Off", "On", "SPD", "SW1_6: Speed 1"},
    {SW1_F07, 0, "Off", "On", "SPD", "SW1_7: Speed 2"},
    {SW1_F08, 0, "Full", "Half", "HDX", "SW1_8: Duplex"},
    {SW2_F01, 0, "Fixed", "AutoNeg", "T-AN", "SW2_1: Trunk ports Auto-Negotiation"},
    {SW2_F02, 0, "Port 4", "Port 3", "U-P3", "SW2_2: Preferred User Port"},
    {SW2_F03, 0, "Off", "On", "FGEN", "SW2_3: Reserved"},
    {SW2_F04, 0, "Discard", "Transparent", "UOAM", "SW2_4: User Port OAMPDU handling"},
};
constexpr int32_t NSK_DIP_ROWS = static_cast<int32_t>(std::size(nskyvkq_dip_rows));
// Eight switches of SW1 and four of SW2. The build stops if a row is added or dropped without this
// number being reconsidered.
static_assert(NSK_DIP_ROWS == 12);

namespace {
// The null name ends the list.
constexpr firmware_file nskyvkq_firmware[] = {{"nskvrsn"}, {"nskfpga.bin"}, {"nskapp.cof"}, {"nskboot.bin"}, {nullptr}};
}  // namespace

// The record the framework uses to run this module. The bit, override and firmware tables end with
// a marker row, but the switch rows have none, so their count has to be passed along with them.
const slot_driver vx520_nskyvkq_driver = {
    .reset = 2,
    .operation_type = 3,
    .portmap_variant = 0,
    .led_count = 11,
    .port_data_rows = NSK_PORTS,
    .model_suffix = 0,
    .pout_count = 4,
    .pin_count = 0,
    .slot_ops = &nskyvkq_ops,
    .elem_ops = &nskyvkq_elem_ops,
    .bits = nskyvkq_bits,
    .overrides = nskyvkq_port_override,
    .descriptions = nullptr,
    .firmware = nskyvkq_firmware,
    .dip_rows = nskyvkq_dip_rows,
    .dip_count = NSK_DIP_ROWS,
    .rm_family = &nskyvkq_family,
    .far_end = rm_far_end,
};
