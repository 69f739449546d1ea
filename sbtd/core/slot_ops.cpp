// The default slot operation table and the check of a slot table's
// mandatory members.
#include "sbtd/core/driver.h"
#include "sbtd/core/slot_ops.h"

namespace {

// Holds the fallback slot table, the driver record for unrecognised modules and empty slots, and
// the completeness check for any slot table. A module driver normally starts from a copy of
// default_slot_ops and replaces members by name; assert_SlotOps then confirms that no mandatory
// member is empty. dummy_slot_driver points straight at the default table, so a slot without a
// known module is reached through the same calls as a real one. A table has to be complete before
// calls go through it, since only ipAddressChanged is tested by its caller. The tag below marks
// the check's failures.
constexpr const char *SLOT_ASSERT_SRC = "slot-assert";

}  // namespace

// Tests members 0 to 146 in declaration order, one line each, so the first gap is the one named:
// with setReset and getHoming both empty, setReset is reported. The table pointer is dereferenced
// at once and must not be null. A new mandatory member needs a field in SlotOps, an entry in
// default_slot_ops and a line here; without the line, an empty pointer shows up only when
// something calls it. ipAddressChanged is left out because it may be null.
void assert_SlotOps(const SlotOps *ops)
{
    // The function pointer itself is the condition, and null counts as false. This proves presence
    // only: a member filled with the wrong function of the same type passes.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setPowerLED);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setReset);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getReset);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setOperationType);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getOperationType);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setRedundancy);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getRedundancy);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setHoming);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getHoming);
    // From here the getter stands before its setter, the reverse of the members above. The two
    // have different pointer types, so swapping them in an initialiser fails to compile, while
    // swapping two getters would not.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getClearType);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setClearType);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getToggleRate);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setToggleRate);
    // The link toggle group begins here and runs to the trap emit members. A driver that takes
    // over part of it keeps the default functions for the rest, so settings, status and limits
    // should be looked at together.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupCycles);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setLinkToggleGroupCycles);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupUpRate);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setLinkToggleGroupUpRate);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupDnRate);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setLinkToggleGroupDnRate);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupAction);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setLinkToggleGroupAction);
    // Has no setter beside it: the status can only be read.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupStatus);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupMembers);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setLinkToggleGroupMembers);
    // The seven limits from here to getLinkToggleGroupDnRateMax are getters without setters. A
    // driver that replaces a setter with one of another range has to replace the matching limits
    // as well, or readers are shown the default range while the setter enforces its own.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupCyclesMin);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupCyclesMax);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupGranularity);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupUpRateMin);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupUpRateMax);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupDnRateMin);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleGroupDnRateMax);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleTrapStartEmit);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setLinkToggleTrapStartEmit);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkToggleTrapStopEmit);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setLinkToggleTrapStopEmit);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMacAddress);
    // The address members are mandatory even for a module without an address. Such a module fills
    // them with slot_get_ret_not_supported and slot_set_not_supported, which answer with a result
    // code; a null pointer is no way to say that an object is missing.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getIPAddress);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setIPAddress);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getSubnetMask);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setSubnetMask);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getBroadcastAddr);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setBroadcastAddr);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getDefGateway);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setDefGateway);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getSerialNum);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getTemperature);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setCountersState);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getCountersState);
    // A read-only member that returns nothing, so the check here is the only point at which a
    // missing one can be reported; the call itself has no way to signal it.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getType);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getModel);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getHardwareRevision);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getSlotDescr);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getUpgradable);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setCrossConnect);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getCrossConnect);
    // Most members from here to setMgmtVid describe service functions, and the default table fills
    // nearly all of them with not-supported answers. An omission in a hand-written table is
    // therefore still an error, even where the module lacks the function.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getAccControlActionUntag);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setAccControlActionUntag);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getAccControlActionTag);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setAccControlActionTag);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getAccControlVidList);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setAccControlVidList);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLinkAggr);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setLinkAggr);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getStormControlBroadcast);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setStormControlBroadcast);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getStormControlMulticast);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setStormControlMulticast);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getStormControlUnicast);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setStormControlUnicast);
    // Fourteen setters come in a row here, and their getters follow in the same order 21 places
    // later: setCoSMode is member 69 and getCoSMode 90, setPmAction is 82 and getPmAction 103.
    // Whoever adds a pair to this run has to extend both halves.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setCoSMode);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setDscpRemark);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setDscpEgressMode);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setDscpIngressEf);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setDscpIngressAf);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setDscpIngressCs);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setDscpIngressZeroDscp);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setDscpIngressAllOther);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setIometrix);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setLgaInterval);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setLgaAction);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setPmInterval);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setPmSelector);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setPmAction);
    // A getter between two runs of setters. It has no setter of its own, and it fills an octet
    // string where its neighbours take integers.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getPmCapabilities);
    // The getters of these six setters are further apart: getManagementVid is 20 places on, at
    // 104, while the five Maps getters are 32 places on, at 117 to 121.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setManagementVid);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setMapsHeartbeat);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setMapsMode);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setMapsVid);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setMapsTxTimer);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setMapsRxTimer);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getCoSMode);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getDscpRemark);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getDscpEgressMode);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getDscpIngressEf);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getDscpIngressAf);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getDscpIngressCs);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getDscpIngressZeroDscp);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getDscpIngressAllOther);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getIometrix);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLgaInterval);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLgaAction);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getPmInterval);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getPmSelector);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getPmAction);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getManagementVid);
    // The one unsigned pair of the table. Its types keep it from being filled with the int32_t
    // not-supported functions, which is why it has its own.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getUserPortIR);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setUserPortIR);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getDebugCli);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setDebugCli);
    // Here the setter comes before the getter, unlike the DebugCli pair just above. The order
    // follows the struct, and initialisers by name have to follow it too.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setRmTrace);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getRmTrace);
    // The six members from here to getMaxCosPrioSize store a value and return nothing.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getSupportsEnsk);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getSupportsEfm);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMaxFlowCfgSize);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMaxVlanTranSize);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMaxDscpMapSize);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMaxCosPrioSize);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMapsHeartbeat);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMapsMode);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMapsVid);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMapsTxTimer);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMapsRxTimer);
    // Read as text into a buffer of the caller, unlike the Maps settings before it, which are
    // integers with a get_op.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMapsStatus);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getRefresh);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setRefresh);
    // Separate from getManagementVid and setManagementVid, members 104 and 84. Both pairs are
    // required, and a driver that replaces only one leaves the other answering -1 and refusing
    // writes.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMgmtVid);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setMgmtVid);
    // The members from here to getPortDescription take a port or LED number besides the element,
    // so one function serves all of a slot's ports or LEDs. The check says nothing about which
    // numbers a function accepts.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getModDef);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLedColor);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLedDescription);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getPortDescription);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getMaxLed);
    // Only the function has to exist. The override it returns may be null, and that is a normal
    // answer that callers have to handle.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getPortDriver);
    // Each of the four map tables needs three members: a row setter here, a size getter four
    // places on and a table getter eight places on. For the flow configuration these are members
    // 133, 137 and 141. Replacing one without the others would mix a driver's own rows with the
    // default's size or contents.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setFlowCfgRow);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setVidMapRow);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setCoSDscpMapRow);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->setCoSTagPrioMapRow);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getFlowCfgSize);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getVidMapSize);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getCoSDscpMapSize);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getCoSTagPrioMapSize);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getFlowCfgTable);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getVidMapTable);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getCoSDscpMapTable);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getCoSTagPrioMapTable);
    // The statistics getters close the mandatory range at member 146. The member after them,
    // ipAddressChanged, is deliberately absent from the list.
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getLgaStats);
    SB_ASSERT_SRC(SLOT_ASSERT_SRC, ops->getPmStats);
}

// Fills all 147 mandatory members, so a driver that copies it and replaces some by name still
// passes assert_SlotOps. ipAddressChanged is not named and keeps its null initialiser. Designated
// initialisers have to follow the declaration order of SlotOps, so moving a field there means
// moving its entry here. Where an object is answered as not supported, its getter and setter are
// paired: LinkAggr reads 1 and refuses writes. A driver that replaces only such a getter leaves
// the object read-only. Being constexpr, the table is ready before any dynamic initialisation in
// other sources copies from it.
constexpr SlotOps default_slot_ops = {
    .setPowerLED = default_slot_set_power_led,
    .setReset = default_slot_set_reset,
    .getReset = default_slot_get_reset,
    .setOperationType = default_slot_set_operation_type,
    .getOperationType = default_slot_get_operation_type,
    .setRedundancy = default_slot_set_redundancy,
    .getRedundancy = default_slot_get_redundancy,
    .setHoming = default_slot_set_homing,
    .getHoming = default_slot_get_homing,
    .getClearType = default_slot_get_clear_type,
    .setClearType = default_slot_set_clear_type,
    .getToggleRate = default_slot_get_toggle_rate,
    .setToggleRate = default_slot_set_toggle_rate,
    .getLinkToggleGroupCycles = default_slot_get_toggle_cycles,
    .setLinkToggleGroupCycles = default_slot_set_toggle_cycles,
    .getLinkToggleGroupUpRate = default_slot_get_toggle_up_rate,
    .setLinkToggleGroupUpRate = default_slot_set_toggle_up_rate,
    .getLinkToggleGroupDnRate = default_slot_get_toggle_down_rate,
    .setLinkToggleGroupDnRate = default_slot_set_toggle_down_rate,
    .getLinkToggleGroupAction = default_slot_get_toggle_action,
    .setLinkToggleGroupAction = default_slot_set_toggle_action,
    .getLinkToggleGroupStatus = default_slot_get_toggle_status,
    .getLinkToggleGroupMembers = default_slot_get_toggle_members,
    .setLinkToggleGroupMembers = default_slot_set_toggle_members,
    .getLinkToggleGroupCyclesMin = default_slot_get_toggle_cycles_min,
    .getLinkToggleGroupCyclesMax = default_slot_get_toggle_cycles_max,
    .getLinkToggleGroupGranularity = default_slot_get_toggle_granularity,
    .getLinkToggleGroupUpRateMin = default_slot_get_toggle_up_rate_min,
    .getLinkToggleGroupUpRateMax = default_slot_get_toggle_up_rate_max,
    .getLinkToggleGroupDnRateMin = default_slot_get_toggle_down_rate_min,
    .getLinkToggleGroupDnRateMax = default_slot_get_toggle_down_rate_max,
    .getLinkToggleTrapStartEmit = default_slot_get_toggle_trap_start_emit,
    .setLinkToggleTrapStartEmit = default_slot_set_toggle_trap_start_emit,
    .getLinkToggleTrapStopEmit = default_slot_get_toggle_trap_stop_emit,
    .setLinkToggleTrapStopEmit = default_slot_set_toggle_trap_stop_emit,
    .getMacAddress = default_slot_get_mac_address,
    .getIPAddress = slot_get_ret_not_supported,
    .setIPAddress = slot_set_not_supported,
    .getSubnetMask = slot_get_ret_not_supported,
    .setSubnetMask = slot_set_not_supported,
    .getBroadcastAddr = slot_get_ret_not_supported,
    .setBroadcastAddr = slot_set_not_supported,
    .getDefGateway = slot_get_ret_not_supported,
    .setDefGateway = slot_set_not_supported,
    .getSerialNum = default_slot_get_serial_num,
    .getTemperature = default_slot_get_temperature,
    .setCountersState = default_slot_set_counters_state,
    .getCountersState = default_slot_get_counters_state,
    .getType = default_slot_get_type,
    .getModel = default_slot_get_model,
    .getHardwareRevision = default_slot_get_hardware_revision,
    .getSlotDescr = default_slot_get_slot_descr,
    .getUpgradable = default_slot_get_upgradable,
    .setCrossConnect = default_slot_set_cross_connect,
    .getCrossConnect = default_slot_get_cross_connect,
    .getAccControlActionUntag = slot_get_not_supported_AccControlActionUntag,
    .setAccControlActionUntag = slot_set_not_supported,
    .getAccControlActionTag = slot_get_not_supported_AccControlActionTag,
    .setAccControlActionTag = slot_set_not_supported,
    .getAccControlVidList = slot_get_not_supported_AccControlVidList,
    .setAccControlVidList = slot_str_set_not_supported,
    .getLinkAggr = slot_get_not_supported_LinkAggr,
    .setLinkAggr = slot_set_not_supported,
    .getStormControlBroadcast = slot_get_not_supported_StormControlBroadcast,
    .setStormControlBroadcast = slot_set_not_supported,
    .getStormControlMulticast = slot_get_not_supported_StormControlMulticast,
    .setStormControlMulticast = slot_set_not_supported,
    .getStormControlUnicast = slot_get_not_supported_StormControlUnicast,
    .setStormControlUnicast = slot_set_not_supported,
    .setCoSMode = slot_set_not_supported,
    .setDscpRemark = slot_set_not_supported,
    .setDscpEgressMode = slot_set_not_supported,
    .setDscpIngressEf = slot_set_not_supported,
    .setDscpIngressAf = slot_set_not_supported,
    .setDscpIngressCs = slot_set_not_supported,
    .setDscpIngressZeroDscp = slot_set_not_supported,
    .setDscpIngressAllOther = slot_set_not_supported,
    .setIometrix = slot_set_not_supported,
    .setLgaInterval = slot_set_not_supported,
    .setLgaAction = slot_set_not_supported,
    .setPmInterval = slot_set_not_supported,
    .setPmSelector = slot_set_not_supported,
    .setPmAction = slot_set_not_supported,
    .getPmCapabilities = slot_get_octet_not_supported,
    .setManagementVid = slot_set_not_supported,
    .setMapsHeartbeat = slot_set_not_supported,
    .setMapsMode = slot_set_not_supported,
    .setMapsVid = slot_set_not_supported,
    .setMapsTxTimer = slot_set_not_supported,
    .setMapsRxTimer = slot_set_not_supported,
    .getCoSMode = slot_get_not_supported_CoSMode,
    .getDscpRemark = slot_get_not_supported_DscpRemark,
    .getDscpEgressMode = slot_get_not_supported_DscpEgressMode,
    .getDscpIngressEf = slot_get_not_supported_DscpIngressEf,
    .getDscpIngressAf = slot_get_not_supported_DscpIngressAf,
    .getDscpIngressCs = slot_get_not_supported_DscpIngressCs,
    .getDscpIngressZeroDscp = slot_get_not_supported_DscpIngressZeroDscp,
    .getDscpIngressAllOther = slot_get_not_supported_DscpIngressAllOther,
    .getIometrix = slot_get_not_supported_Iometrix,
    .getLgaInterval = slot_get_not_supported_LgaInterval,
    .getLgaAction = slot_get_not_supported_LgaAction,
    .getPmInterval = slot_get_not_supported_PmInterval,
    .getPmSelector = slot_get_not_supported_PmSelector,
    .getPmAction = slot_get_not_supported_PmAction,
    .getManagementVid = slot_get_not_supported_ManagementVid,
    .getUserPortIR = slot_get_not_supported_UserPortIR,
    .setUserPortIR = slot_uint32_set_not_supported,
    .getDebugCli = slot_get_not_supported_DebugCli,
    .setDebugCli = slot_str_set_not_supported,
    .setRmTrace = slot_str_set_not_supported,
    .getRmTrace = slot_get_not_supported_RmTrace,
    .getSupportsEnsk = slot_get_not_supported_SupportsEnsk,
    .getSupportsEfm = slot_get_not_supported_SupportsEfm,
    .getMaxFlowCfgSize = slot_get_not_supported_MaxFlowCfgSize,
    .getMaxVlanTranSize = slot_get_not_supported_MaxVlanTranSize,
    .getMaxDscpMapSize = slot_get_not_supported_MaxDscpMapSize,
    .getMaxCosPrioSize = slot_get_not_supported_MaxCosPrioSize,
    .getMapsHeartbeat = slot_get_not_supported_MapsHeartbeat,
    .getMapsMode = slot_get_not_supported_MapsMode,
    .getMapsVid = slot_get_not_supported_MapsVid,
    .getMapsTxTimer = slot_get_not_supported_MapsTxTimer,
    .getMapsRxTimer = slot_get_not_supported_MapsRxTimer,
    .getMapsStatus = default_slot_get_maps_status,
    .getRefresh = slot_get_not_supported_Refresh,
    .setRefresh = slot_set_not_supported,
    .getMgmtVid = slot_get_not_supported_MgmtVid,
    .setMgmtVid = slot_set_not_supported,
    .getModDef = default_slot_get_mod_def,
    .getLedColor = default_slot_get_led_color,
    .getLedDescription = default_slot_get_led_description,
    .getPortDescription = default_slot_get_port_description,
    .getMaxLed = default_slot_get_max_led,
    .getPortDriver = default_slot_get_port_driver,
    .setFlowCfgRow = default_slot_set_flowcfg,
    .setVidMapRow = default_slot_set_vidmap,
    .setCoSDscpMapRow = default_slot_set_dscpmap,
    .setCoSTagPrioMapRow = default_slot_set_tagmap,
    .getFlowCfgSize = default_get_flowcfg_size,
    .getVidMapSize = default_get_vidmap_size,
    .getCoSDscpMapSize = default_get_dscpmap_size,
    .getCoSTagPrioMapSize = default_get_tagmap_size,
    .getFlowCfgTable = default_get_flowcfg_table,
    .getVidMapTable = default_get_vidmap_table,
    .getCoSDscpMapTable = default_get_dscpmap_table,
    .getCoSTagPrioMapTable = default_get_tagmap_table,
    .getLgaStats = default_get_lga_stats,
    .getPmStats = default_get_pm_stats,
};

// Unrecognised modules and empty slots.
constexpr slot_driver dummy_slot_driver = {
    .reset = SLOT_RESET_NOT_SUPPORTED,
    .operation_type = 1,
    .portmap_variant = 0,
    .led_count = 0,
    .port_data_rows = 0,
    .model_suffix = 0,
    .pout_count = 6,
    .pin_count = 5,
    .slot_ops = &default_slot_ops,
    .elem_ops = &default_slot_elem_ops,
    .bits = nullptr,
    .overrides = nullptr,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = nullptr,
    .dip_count = 0,
};
