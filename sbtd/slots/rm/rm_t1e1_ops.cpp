// The operation tables the remote-managed T1/E1 driver records share
// (rm_t1e1.h): the drivers copy the defaults, fill them here and replace
// what is their own.
#include "sbtd/slots/rm/rm_t1e1.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/ports/sfp_ddiag.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/slots/rm/vx520_rmyv.h"

namespace {

constexpr int T1E1_READ_BACK_SELF = 1;

// Adapter for the clear_mark hook, which takes the element alone and returns nothing; any result
// of rm_slot_clear_mark is dropped here.
void t1e1_clear_mark(element *slot) { rm_slot_clear_mark(slot); }

}  // namespace

// Overwrites six hooks and leaves the rest as the caller's table had them, so the defaults must be
// copied in before this call. csl_adjust is the one hook each driver supplies itself; it is stored
// unchecked, so a null replaces the default as well.
void rm_t1e1_port_elem_ops(ElementOps *ops, rm_t1e1_csl_adjust_fn csl_adjust)
{
    ops->detect = rm_t1e1_port_detect;
    ops->plugin = rm_port_plugin;
    ops->plugout = rm_port_plugout;
    ops->poll = rm_port_poll;
    ops->get_manageable = rm_t1e1_port_get_manageable;
    ops->csl_adjust = csl_adjust;
}

namespace {

// What both port sets take alike.
void t1e1_common_port_ops(PortOps *ops)
{
    // Both port sets start with this fill, so an assignment made after it, there or in a driver,
    // wins over the entry made here.
    ops->getLink = rm_t1e1_port_get_link;
    ops->getConnector = rmyv_port_get_connector;
    ops->setDuplex = rm_port_set_duplex;
    // The extenders have a loopback pair of their own (rm_t1e1rm_port_get_loopback and its
    // setter); a driver that wants it has to assign it after this fill.
    ops->getLoopback = rm_t1e1_port_get_loopback;
    ops->setLoopback = rm_t1e1_port_set_loopback;
    ops->getSpeed = rm_t1e1_port_get_speed;
    ops->setSpeed = rm_port_set_speed;
    ops->setAutoNegotiation = rm_port_set_autoneg;
    ops->setFlowControl = rm_port_set_flow_control;
    ops->setLIN = rm_port_set_lin;
    ops->setMDIPinout = rm_port_set_mdi_pinout;
    ops->setPreambleLen = rm_port_set_preamble_len;
    ops->setSelectLink = rm_port_set_select_link;
    ops->setThreshold = rm_port_set_threshold;
    ops->getAutoNegotiation = rm_t1e1_port_get_autoneg;
    ops->getThreshold = rm_port_get_threshold;
    ops->getStats = rm_t1e1_port_get_stats;
    ops->getPluggablesData = rm_port_get_pluggables_data;
    // The remote chassis, slot and port setters are replaced explicitly, since otherwise the
    // entries copied from the defaults would stay in force.
    ops->setRMChassis = port_set_not_supported;
    ops->setRMSlot = port_set_not_supported;
    ops->setRMPort = port_set_not_supported;
}

}  // namespace

void rm_t1e1_line_port_ops(PortOps *ops)
{
    t1e1_common_port_ops(ops);
    ops->getTrapErrorInfo = rm_t1e1_port_get_traperrorinfo;
    ops->getRevision = rmyv_port_get_revision;
    ops->getDuplex = rm_t1e1_port_get_duplex;
    ops->getEnable = rm_t1e1_port_get_enable;
    ops->setEnable = rm_t1e1_port_set_enable;
    ops->getCableLen = rm_t1e1_port_get_cable_len;
    ops->setCableLen = rm_t1e1_port_set_cable_len;
    ops->getTermination = rm_t1e1_port_get_termination;
    ops->setTermination = rm_t1e1_port_set_termination;
    ops->getProto = rm_t1e1_port_get_proto_selection;
    ops->setProto = rm_t1e1_port_set_proto_selection;
    ops->getProtoCapabilities = rm_t1e1_port_get_proto_capabilities;
}

void rm_t1e1_trunk_port_ops(PortOps *ops)
{
    t1e1_common_port_ops(ops);
    ops->getRevision = sg_port_get_revision;
    // Only the setter is filled for the trunk. getEnable and getDuplex are set for line ports
    // alone, so here they stay what the caller's table held.
    ops->setEnable = rm_port_set_enable;
    ops->getChanged = rmyv_port_get_changed;
    ops->getNominalBitRate = rmyv_port_get_nominal_bit_rate;
    ops->getMedium = sg_port_get_medium;
    ops->getVendorInfo = sg_port_get_vendor_info;
    ops->getSerialNumber = sg_port_get_serial_number;
    ops->getWavelength = sg_port_get_wavelength;
    ops->getWavelengthX = sg_port_get_wavelength_x;
    ops->setTunableChannelFreq = sg_port_setTunableChannelFreq;
    ops->getChannel = sg_port_get_channel;
    ops->getDDiag = sg_port_get_ddiag;
}

void rm_t1e1_slot_elem_ops(ElementOps *ops)
{
    ops->detect = rm_slot_detect;
    ops->con_open = rm_t1e1_slot_con_open;
    ops->con_close = rm_t1e1_slot_con_close;
    ops->is_ready = rm_dflt_slot_is_ready;
    ops->firstpoll = rm_slot_firstpoll;
    ops->clear_mark = t1e1_clear_mark;
    // This hook also greets the module after the plug-in. A driver that replaces it must call
    // rm_t1e1_slot_greet itself if it still needs the greet and the read-back.
    ops->plugin = rm_t1e1_slot_plugin;
    ops->plugout = rm_slot_plugout;
    ops->poll = rmyv_slot_poll;
    ops->get_manageable = rm_t1e1_slot_get_manageable;
    ops->get_mark = rmyv_slot_get_mark;
    ops->set_mark = rmyv_slot_set_mark;
    ops->exec_oneshot_cfg = rm_t1e1_slot_exec_oneshot_cfg;
    ops->getNVAreaBanks = rmyv_get_nvarea_banks;
    ops->getNVArea = rmyv_get_nvarea;
    ops->setNVArea = rmyv_set_nvarea;
    ops->get_nv_area_info = rmyv_get_nv_area_info;
    ops->loader_cmd = rmyv_loader_cmd;
}

void rm_t1e1_slot_ops(SlotOps *ops)
{
    ops->setReset = rm_t1e1_set_reset;
    ops->getReset = rmyv_slot_get_reset;
    ops->getMacAddress = rm_slot_get_mac_address;
    ops->setCountersState = rmyv_slot_set_reset_counters;
    ops->getCountersState = rmyv_slot_get_reset_counters;
    ops->getHardwareRevision = rmyv_slot_get_hardware_revision;
    ops->getUpgradable = rm_slot_get_upgradable;
    ops->setRmTrace = rm_slot_set_rm_trace;
    ops->getRmTrace = rm_slot_get_rm_trace;
    ops->getSupportsEfm = rm_slot_get_SupportsEfm;
}

void rm_t1e1_slot_greet(element *slot, void (*more)(element *slot))
{
    uint8_t *rm = get_rm(slot);
    // Without an rm block there is nothing to greet, and while FirstPollThrough() holds the whole
    // sequence is skipped, `more` included.
    if (!rm || FirstPollThrough())
        return;
    // Set before RmInitSlot so that the greet already runs under it. It is not cleared again here.
    rm_set_features(rm, RM_FEAT_NO_TIMESTAMP, true);
    // The connection spans the greet, the read-back and `more`. A return added between here and
    // con_close() would have to close it first.
    con_open(slot, CON_ID_REGS);
    RmInitSlot(slot);
    rmyv_get_slot_config(slot, T1E1_READ_BACK_SELF);
    // Runs last on the open connection, so the hook can build on the configuration just read back;
    // it must leave the closing to this function.
    if (more)
        more(slot);
    con_close();
}

int rm_t1e1_slot_plugin(element *slot)
{
    int rc = rm_slot_plugin(slot);
    // Only a successful plug-in is followed by the greet. The greet returns nothing, so trouble in
    // it cannot change the answer the caller gets.
    if (rc == 0)
        rm_t1e1_slot_greet(slot, nullptr);
    return rc;
}
