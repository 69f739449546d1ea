// The default port operation tables and the check of a port table's
// mandatory members.
#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"

namespace {

// Builds the constant tables of function pointers through which a port is read and configured, and
// checks that a given table has its mandatory pointers filled in. default_port_ops gives every
// member a function, either a default_ one or one named as not supported, and default_gport_ops is
// a compile-time copy of it with one getter replaced. Each table is then paired with the shared
// element operations in a port_driver. assert_PortOps is a separate run-time call that building a
// table does not trigger. The tag below is handed to each of its assertions.
constexpr const char *PORT_ASSERT_SRC = "port-assert";

}  // namespace

// getVkrFrameCount, setVkrFrameCount, getTrafficGenFrameCount and
// setTrafficGenFrameCount are not checked.
void assert_PortOps(const PortOps *ops)
{
    // ops itself is not tested before it is dereferenced here, so the caller must pass a valid
    // table. Each assertion takes the pointer as its condition, so it shows only that the slot is
    // not null. A slot holding a not-supported function passes just as a working one does.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPresent);
    // The checks follow the member order used in default_port_ops, one line per member, so the two
    // lists can be compared side by side. No check depends on another. When PortOps gains a
    // mandatory member, add its line at the matching place here as well as its entry in the
    // default table.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getLink);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPortCode);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getRxActivity);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTxActivity);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getErrorActivity);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrapErrorInfo);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getCollisionActivity);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getConnector);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getMedium);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVendorInfo);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getSerialNumber);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getRevision);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getWavelength);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getWavelengthX);
    // First member checked as a getter and setter pair; the members above it have getters alone. A
    // pair needs both slots even when a port can only be read. The default table shows how:
    // getNominalBitRate has a default_port function, while setNominalBitRate is filled with
    // port_set_not_supported rather than left null.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getNominalBitRate);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setNominalBitRate);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getDuplex);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setDuplex);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getLoopback);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setLoopback);
    // Checked separately from the getLoopback and setLoopback pair because a driver may offer one
    // and not the other. The default table does so: local loopback has default_port functions, and
    // remote loopback has the not-supported ones.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getRemoteLoopback);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setRemoteLoopback);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getEnable);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setEnable);
    // The one slot in which the two default tables differ. default_port_ops holds
    // default_port_get_speed here and default_gport_ops holds default_gport_get_speed, so both
    // tables meet this check. The setSpeed slot that follows is the same function in both.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getSpeed);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setSpeed);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAutoNegotiation);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setAutoNegotiation);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getLIN);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setLIN);
    // Both halves are not-supported functions in the default table. A driver that wants this
    // setting must replace the getter and the setter together, because replacing one alone still
    // passes here and leaves the pair answering inconsistently.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getZoneIfIndex);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setZoneIfIndex);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAging);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setAging);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getFlowControl);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setFlowControl);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getSelectLink);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setSelectLink);
    // From here to setAutoNegWait the default table holds only not-supported functions. A driver
    // that starts from a copy of that table gets these slots filled without effort, whereas one
    // that writes its own initializer must name every one of them.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getThreshold);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setThreshold);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getThresholdAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setThresholdAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getLinkMatch);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setLinkMatch);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getMDIPinout);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setMDIPinout);
    // The receive and send members are separate from getFlowControl and setFlowControl above. In
    // the default table the combined pair has default_port functions and these four slots have
    // not-supported ones, so overriding the combined pair does not change what these answer.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getFCRecv);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setFCRecv);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getFCSend);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setFCSend);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAutoNegWait);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setAutoNegWait);
    // From here to setClearType both the getter and the setter have default_port functions, so a
    // table copied from the default answers these members without any override.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getRMChassis);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setRMChassis);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getRMSlot);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setRMSlot);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getRMPort);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setRMPort);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getClearType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setClearType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAmpGain);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setAmpGain);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAmpOutputPwr);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setAmpOutputPwr);
    // The minimum, maximum and step size have no setters in the list, unlike the gain itself. All
    // three are not-supported getters by default, so a driver that overrides getAmpGain and
    // setAmpGain should consider these slots too, as the check cannot tell that they were left
    // behind.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAmpGainMinimum);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAmpGainMaximum);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAmpGainStepSize);
    // In this pair and the next two, getTransmitUnmapped and getMappingType, the default table
    // joins a not-supported getter to a default_port setter. Code that walks the table must
    // therefore not take a failing read as proof that the matching write is unsupported.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getToggleMode);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setToggleMode);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTransmitUnmapped);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTransmitUnmapped);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getMappingType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setMappingType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getI2CSpeed);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setI2CSpeed);
    // The reverse mix of the three pairs before getI2CSpeed: the default getter is
    // default_port_get_proto_selection and the default setter is port_set_not_supported. Judge
    // each half of a pair by its own entry.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getProto);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setProto);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPreambleLen);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPreambleLen);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPreferred);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPreferred);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getCountersState);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setCountersState);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getCrossConnect);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setCrossConnect);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getErrorSelect);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setErrorSelect);
    // This member and the next four, up to getValue, have getters alone, and the default table
    // gives each a default_port function. There is no setter slot to fill for them.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getProtoCapabilities);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getChanged);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getLinked);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getOperational);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getValue);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAutoNegAd);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setAutoNegAd);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAutoNegEditable);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getRedundantTxMode);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setRedundantTxMode);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getSniffer);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setSniffer);
    // A getter without a setter, even though it stands between pairs. Do not add a setter check
    // here by analogy with its neighbours, since it would need a member that the table does not
    // initialise.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getRevertive);
    // From here to setCableTestStatus every default entry is a not-supported function. A driver
    // offering any of these features supplies its own functions, and a slot it does not override
    // keeps answering through the default one.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getCableLen);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setCableLen);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTermination);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTermination);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVlanTagAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVlanTagAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVlanTagVid);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVlanTagVid);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVlanTagPriority);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVlanTagPriority);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getSmartLoopbackAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setSmartLoopbackAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getSmartLoopbackSwap);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setSmartLoopbackSwap);
    // The address slots use the octet variants, port_get_octet_not_supported and
    // port_set_octet_not_supported, instead of the plain ones used for the action, swap and VID
    // beside them. A function pointer does not convert to one of another signature, so a
    // replacement must match the type of its own slot, not that of a neighbour.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getSmartLoopbackMac);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setSmartLoopbackMac);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getSmartLoopbackVid);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setSmartLoopbackVid);
    // In the Vkr group, the addresses, tag and pattern take octet functions, while their matching
    // Type members take plain ones. Each value and its Type are separate slots, so a driver that
    // overrides the value usually has to look at four entries: two getters and two setters.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrDa);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrDa);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrDaType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrDaType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrSa);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrSa);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrSaType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrSaType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrTag);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrTag);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrTagType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrTagType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrPattern);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrPattern);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrPatternType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrPatternType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrFrameSize);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrFrameSize);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrFrameSizeType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrFrameSizeType);
    // Only the Type pair is checked. A table whose getVkrFrameCount is null and whose checked
    // members are all filled gets through every assertion, so passing this function does not
    // entitle a caller to call the two count slots without testing them first. The default table
    // does fill both, using port_set_uint32_not_supported for the setter.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrFrameCountType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrFrameCountType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrInterPacketGap);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrInterPacketGap);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVkrAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVkrAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenDa);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenDa);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenDaType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenDaType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenSa);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenSa);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenSaType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenSaType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenTag);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenTag);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenTagType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenTagType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenPattern);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenPattern);
    // The limit has a getter but no setter, and it is a plain slot although the pattern it
    // accompanies is an octet one. getTrafficGenMaxHeaders stands in the same relation to the
    // headers pair further down.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenMaxPattern);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenPatternType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenPatternType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenFrameSize);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenFrameSize);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenFrameSizeType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenFrameSizeType);
    // As in the Vkr group, a null frame count getter or setter goes unnoticed here while a null
    // count type does not. Anyone adding the two counts to this list must first make sure that
    // every table passed in fills them, or tables accepted until now would begin to fail.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenFrameCountType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenFrameCountType);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenInterPacketGap);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenInterPacketGap);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenHeaders);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTrafficGenHeaders);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTrafficGenMaxHeaders);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPerfMonAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPerfMonAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPerfMonSize);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPerfMonSize);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPerfMonDuration);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPerfMonDuration);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getLossGainAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setLossGainAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getLossGainInterval);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setLossGainInterval);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getCableTestStatus);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setCableTestStatus);
    // The result has only a getter, and the default table gives it
    // default_port_get_cable_test_result although both status slots are not-supported functions. A
    // driver that implements cable tests therefore has three slots to override, and forgetting
    // this one is not caught because it is already filled.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getCableTestResult);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getSupportsEnsk);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getSupportsEfm);
    // The default getter is default_getTunableChannelFreq, which lacks the default_port prefix of
    // the other working defaults, so a search for that prefix will not find it. The setter is the
    // plain not-supported one.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTunableChannelFreq);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTunableChannelFreq);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAttenuation);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setAttenuation);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getMapWithIfIndex);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setMapWithIfIndex);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getRefresh);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setRefresh);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAccControlActionUntag);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setAccControlActionUntag);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAccControlActionTag);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setAccControlActionTag);
    // List setters, here and in setVidList, use port_set_str_not_supported by default, whereas the
    // single setVid uses the plain setter. Take the signature from the slot being filled, because
    // the names alone do not show the difference.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getAccControlVidList);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setAccControlVidList);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVidList);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVidList);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getVid);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setVid);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPriority);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPriority);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getEgressTagAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setEgressTagAction);
    // The capability pairs for egress and ingress are octet slots, while the action pairs next to
    // them are plain ones. Swapping a capability function with an action function of a different
    // signature is rejected by the compiler, but swapping egress with ingress is not.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getEgressTagCapability);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setEgressTagCapability);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getIngressTagAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setIngressTagAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getIngressTagCapability);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setIngressTagCapability);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getChannel);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getOamAdminState);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setOamAdminState);
    // Read-only state: the administrative state has both slots and the operational one has a
    // getter alone. By default that getter is the octet variant, unlike the plain getter of
    // getOamAdminState.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getOamOperState);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getHasSgmiiPhy);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setHasSgmiiPhy);
    // The pattern capabilities of both the generator and the checker default to
    // port_ro_get_octet_not_supported, a different function from the one used by the other octet
    // getters. Neither has a setter slot.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsGenPatternCaps);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsGenPatternIndex);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPrbsGenPatternIndex);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsGenDurationMax);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsGenDuration);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPrbsGenDuration);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsGenAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPrbsGenAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsGenStatus);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsGenProgress);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsCheckPatternCaps);
    // The checker repeats the generator's members and adds getPrbsCheckErrors and the update
    // frequency pair. Generator and checker have separate slots, so a driver that supports one
    // direction leaves the other on its not-supported defaults.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsCheckPatternIndex);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPrbsCheckPatternIndex);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsCheckDurationMax);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsCheckDuration);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPrbsCheckDuration);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsCheckAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPrbsCheckAction);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsCheckStatus);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsCheckProgress);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsCheckErrors);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPrbsCheckUpdateFreq);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPrbsCheckUpdateFreq);
    // The only setter in the list without a getter of the same name. getChannel is a different
    // member and is checked on its own above.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setChannelRow);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getRxAttenu);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setRxAttenu);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTxAttenu);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setTxAttenu);
    // The getter has a default_port function while the setter is not supported. The attenuation
    // pairs just above are not supported in either direction.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPumpPwr);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPumpPwr);
    // From here to the end every default entry is a default_port function, and setPluggablesData
    // is the only setter among them.
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getReflection);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getPluggablesData);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->setPluggablesData);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getDDiag);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getTxBeaconing);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getRxBeaconing);
    SB_ASSERT_SRC(PORT_ASSERT_SRC, ops->getStats);
}

// Names all 266 members, 262 of which are checked above. Designated initializers must follow the
// declaration order of PortOps, and a member left out is set to null without an error, so a new
// member needs an entry here in the right place. Unsupported operations get a function instead of
// null, which lets callers call through the slot. Being constexpr, the table also has internal
// linkage unless an earlier declaration makes it extern.
constexpr PortOps default_port_ops = {
    .getPresent = default_port_get_present,
    .getLink = default_port_get_link,
    .getPortCode = default_port_get_port_code,
    .getType = default_port_get_type,
    .getRxActivity = default_port_get_rxactivity,
    .getTxActivity = default_port_get_txactivity,
    .getErrorActivity = default_port_get_erroractivity,
    .getTrapErrorInfo = default_port_get_traperrorinfo,
    .getCollisionActivity = default_port_get_collisionactivity,
    .getConnector = default_port_get_connector,
    .getMedium = default_port_get_medium,
    .getVendorInfo = default_port_get_vendor_info,
    .getSerialNumber = default_port_get_serial_number,
    .getRevision = default_port_get_revision,
    .getWavelength = default_port_get_wavelength,
    .getWavelengthX = default_port_get_wavelength_x,
    .getNominalBitRate = default_port_get_nominal_bit_rate,
    .setNominalBitRate = port_set_not_supported,
    .getDuplex = default_port_get_duplex,
    .setDuplex = default_port_set_duplex,
    .getLoopback = default_port_get_loopback,
    .setLoopback = default_port_set_loopback,
    .getRemoteLoopback = port_get_not_supported_RemoteLoopback,
    .setRemoteLoopback = port_set_not_supported,
    .getEnable = default_port_get_enable,
    .setEnable = default_port_set_enable,
    .getSpeed = default_port_get_speed,
    .setSpeed = default_port_set_speed,
    .getAutoNegotiation = default_port_get_autoneg,
    .setAutoNegotiation = default_port_set_autoneg,
    .getLIN = default_port_get_lin,
    .setLIN = default_port_set_lin,
    .getZoneIfIndex = port_get_not_supported_ZoneIfIndex,
    .setZoneIfIndex = port_set_not_supported,
    .getAging = default_port_get_aging,
    .setAging = default_port_set_aging,
    .getFlowControl = default_port_get_flow_control,
    .setFlowControl = default_port_set_flow_control,
    .getSelectLink = default_port_get_select_link,
    .setSelectLink = default_port_set_select_link,
    .getThreshold = port_get_not_supported_Threshold,
    .setThreshold = port_set_not_supported,
    .getThresholdAction = port_get_not_supported_ThresholdAction,
    .setThresholdAction = port_set_not_supported,
    .getLinkMatch = port_get_not_supported_LinkMatch,
    .setLinkMatch = port_set_not_supported,
    .getMDIPinout = port_get_not_supported_MDIPinout,
    .setMDIPinout = port_set_not_supported,
    .getFCRecv = port_get_not_supported_FCRecv,
    .setFCRecv = port_set_not_supported,
    .getFCSend = port_get_not_supported_FCSend,
    .setFCSend = port_set_not_supported,
    .getAutoNegWait = port_get_not_supported_AutoNegWait,
    .setAutoNegWait = port_set_not_supported,
    .getRMChassis = default_port_get_rm_chassis,
    .setRMChassis = default_port_set_rm_chassis,
    .getRMSlot = default_port_get_rm_slot,
    .setRMSlot = default_port_set_rm_slot,
    .getRMPort = default_port_get_rm_port,
    .setRMPort = default_port_set_rm_port,
    .getClearType = default_port_get_clear_type,
    .setClearType = default_port_set_clear_type,
    .getAmpGain = port_get_not_supported_AmpGain,
    .setAmpGain = port_set_not_supported,
    .getAmpOutputPwr = port_get_not_supported_AmpOutputPwr,
    .setAmpOutputPwr = port_set_not_supported,
    .getAmpGainMinimum = port_get_not_supported_AmpGainMinimum,
    .getAmpGainMaximum = port_get_not_supported_AmpGainMaximum,
    .getAmpGainStepSize = port_get_not_supported_AmpGainStepSize,
    .getToggleMode = port_get_not_supported_ToggleMode,
    .setToggleMode = default_port_set_toggle_mode,
    .getTransmitUnmapped = port_get_not_supported_TransmitUnmapped,
    .setTransmitUnmapped = default_port_set_transmit_unmapped,
    .getMappingType = port_get_not_supported_MappingType,
    .setMappingType = default_port_set_mapping_type,
    .getI2CSpeed = port_get_not_supported_I2CSpeed,
    .setI2CSpeed = port_set_not_supported,
    .getProto = default_port_get_proto_selection,
    .setProto = port_set_not_supported,
    .getPreambleLen = port_get_not_supported_PreambleLen,
    .setPreambleLen = port_set_not_supported,
    .getPreferred = default_port_get_preferred,
    .setPreferred = default_port_set_preferred,
    .getCountersState = default_port_get_counters_state,
    .setCountersState = default_port_set_counters_state,
    .getCrossConnect = default_port_get_cross_connect,
    .setCrossConnect = default_port_set_cross_connect,
    .getErrorSelect = port_get_not_supported_ErrorSelect,
    .setErrorSelect = port_set_not_supported,
    .getProtoCapabilities = default_port_get_proto_capabilities,
    .getChanged = default_port_get_changed,
    .getLinked = default_port_get_linked,
    .getOperational = default_port_get_operational,
    .getValue = default_port_get_value,
    .getAutoNegAd = default_port_get_auto_neg_ad,
    .setAutoNegAd = default_port_set_auto_neg_ad,
    .getAutoNegEditable = default_port_get_auto_neg_editable,
    .getRedundantTxMode = default_port_get_redundant_tx_mode,
    .setRedundantTxMode = default_port_set_redundant_tx_mode,
    .getSniffer = port_get_not_supported_Sniffer,
    .setSniffer = port_set_not_supported,
    .getRevertive = default_port_get_revertive,
    .getCableLen = port_get_not_supported_CableLen,
    .setCableLen = port_set_not_supported,
    .getTermination = port_get_not_supported_Termination,
    .setTermination = port_set_not_supported,
    .getVlanTagAction = port_get_not_supported_VlanTagAction,
    .setVlanTagAction = port_set_not_supported,
    .getVlanTagVid = port_get_not_supported_VlanTagVid,
    .setVlanTagVid = port_set_not_supported,
    .getVlanTagPriority = port_get_not_supported_VlanTagPriority,
    .setVlanTagPriority = port_set_not_supported,
    .getSmartLoopbackAction = port_get_not_supported_SmartLoopbackAction,
    .setSmartLoopbackAction = port_set_not_supported,
    .getSmartLoopbackSwap = port_get_not_supported_SmartLoopbackSwap,
    .setSmartLoopbackSwap = port_set_not_supported,
    .getSmartLoopbackMac = port_get_octet_not_supported,
    .setSmartLoopbackMac = port_set_octet_not_supported,
    .getSmartLoopbackVid = port_get_not_supported_SmartLoopbackVid,
    .setSmartLoopbackVid = port_set_not_supported,
    .getVkrDa = port_get_octet_not_supported,
    .setVkrDa = port_set_octet_not_supported,
    .getVkrDaType = port_get_not_supported_VkrDaType,
    .setVkrDaType = port_set_not_supported,
    .getVkrSa = port_get_octet_not_supported,
    .setVkrSa = port_set_octet_not_supported,
    .getVkrSaType = port_get_not_supported_VkrSaType,
    .setVkrSaType = port_set_not_supported,
    .getVkrTag = port_get_octet_not_supported,
    .setVkrTag = port_set_octet_not_supported,
    .getVkrTagType = port_get_not_supported_VkrTagType,
    .setVkrTagType = port_set_not_supported,
    .getVkrPattern = port_get_octet_not_supported,
    .setVkrPattern = port_set_octet_not_supported,
    .getVkrPatternType = port_get_not_supported_VkrPatternType,
    .setVkrPatternType = port_set_not_supported,
    .getVkrFrameSize = port_get_not_supported_VkrFrameSize,
    .setVkrFrameSize = port_set_not_supported,
    .getVkrFrameSizeType = port_get_not_supported_VkrFrameSizeType,
    .setVkrFrameSizeType = port_set_not_supported,
    .getVkrFrameCount = port_get_not_supported_VkrFrameCount,
    .setVkrFrameCount = port_set_uint32_not_supported,
    .getVkrFrameCountType = port_get_not_supported_VkrFrameCountType,
    .setVkrFrameCountType = port_set_not_supported,
    .getVkrInterPacketGap = port_get_not_supported_VkrInterPacketGap,
    .setVkrInterPacketGap = port_set_not_supported,
    .getVkrAction = port_get_not_supported_VkrAction,
    .setVkrAction = port_set_not_supported,
    .getTrafficGenDa = port_get_octet_not_supported,
    .setTrafficGenDa = port_set_octet_not_supported,
    .getTrafficGenDaType = port_get_not_supported_TrafficGenDaType,
    .setTrafficGenDaType = port_set_not_supported,
    .getTrafficGenSa = port_get_octet_not_supported,
    .setTrafficGenSa = port_set_octet_not_supported,
    .getTrafficGenSaType = port_get_not_supported_TrafficGenSaType,
    .setTrafficGenSaType = port_set_not_supported,
    .getTrafficGenTag = port_get_octet_not_supported,
    .setTrafficGenTag = port_set_octet_not_supported,
    .getTrafficGenTagType = port_get_not_supported_TrafficGenTagType,
    .setTrafficGenTagType = port_set_not_supported,
    .getTrafficGenPattern = port_get_octet_not_supported,
    .setTrafficGenPattern = port_set_octet_not_supported,
    .getTrafficGenMaxPattern = port_get_not_supported_TrafficGenMaxPattern,
    .getTrafficGenPatternType = port_get_not_supported_TrafficGenPatternType,
    .setTrafficGenPatternType = port_set_not_supported,
    .getTrafficGenFrameSize = port_get_not_supported_TrafficGenFrameSize,
    .setTrafficGenFrameSize = port_set_not_supported,
    .getTrafficGenFrameSizeType = port_get_not_supported_TrafficGenFrameSizeType,
    .setTrafficGenFrameSizeType = port_set_not_supported,
    .getTrafficGenFrameCount = port_get_not_supported_TrafficGenFrameCount,
    .setTrafficGenFrameCount = port_set_uint32_not_supported,
    .getTrafficGenFrameCountType = port_get_not_supported_TrafficGenFrameCountType,
    .setTrafficGenFrameCountType = port_set_not_supported,
    .getTrafficGenInterPacketGap = port_get_not_supported_TrafficGenInterPacketGap,
    .setTrafficGenInterPacketGap = port_set_not_supported,
    .getTrafficGenAction = port_get_not_supported_TrafficGenAction,
    .setTrafficGenAction = port_set_not_supported,
    .getTrafficGenHeaders = port_get_octet_not_supported,
    .setTrafficGenHeaders = port_set_octet_not_supported,
    .getTrafficGenMaxHeaders = port_get_not_supported_TrafficGenMaxHeaders,
    .getPerfMonAction = port_get_not_supported_PerfMonAction,
    .setPerfMonAction = port_set_not_supported,
    .getPerfMonSize = port_get_not_supported_PerfMonSize,
    .setPerfMonSize = port_set_not_supported,
    .getPerfMonDuration = port_get_not_supported_PerfMonDuration,
    .setPerfMonDuration = port_set_not_supported,
    .getLossGainAction = port_get_not_supported_LossGainAction,
    .setLossGainAction = port_set_not_supported,
    .getLossGainInterval = port_get_not_supported_LossGainInterval,
    .setLossGainInterval = port_set_not_supported,
    .getCableTestStatus = port_get_not_supported_CableTestStatus,
    .setCableTestStatus = port_set_not_supported,
    .getCableTestResult = default_port_get_cable_test_result,
    .getSupportsEnsk = port_get_not_supported_SupportsEnsk,
    .getSupportsEfm = port_get_not_supported_SupportsEfm,
    .getTunableChannelFreq = default_getTunableChannelFreq,
    .setTunableChannelFreq = port_set_not_supported,
    .getAttenuation = port_get_not_supported_Attenuation,
    .setAttenuation = port_set_not_supported,
    .getMapWithIfIndex = port_get_not_supported_MapWithIfIndex,
    .setMapWithIfIndex = port_set_not_supported,
    .getRefresh = port_get_not_supported_Refresh,
    .setRefresh = port_set_not_supported,
    .getAccControlActionUntag = port_get_not_supported_AccControlActionUntag,
    .setAccControlActionUntag = port_set_not_supported,
    .getAccControlActionTag = port_get_not_supported_AccControlActionTag,
    .setAccControlActionTag = port_set_not_supported,
    .getAccControlVidList = port_get_not_supported_AccControlVidList,
    .setAccControlVidList = port_set_str_not_supported,
    .getVidList = port_get_not_supported_VidList,
    .setVidList = port_set_str_not_supported,
    .getVid = port_get_not_supported_Vid,
    .setVid = port_set_not_supported,
    .getPriority = port_get_not_supported_Priority,
    .setPriority = port_set_not_supported,
    .getEgressTagAction = port_get_not_supported_EgressTagAction,
    .setEgressTagAction = port_set_not_supported,
    .getEgressTagCapability = port_get_octet_not_supported,
    .setEgressTagCapability = port_set_octet_not_supported,
    .getIngressTagAction = port_get_not_supported_IngressTagAction,
    .setIngressTagAction = port_set_not_supported,
    .getIngressTagCapability = port_get_octet_not_supported,
    .setIngressTagCapability = port_set_octet_not_supported,
    .getChannel = port_get_not_supported_Channel,
    .getOamAdminState = port_get_not_supported_OamAdminState,
    .setOamAdminState = port_set_not_supported,
    .getOamOperState = port_get_octet_not_supported,
    .getHasSgmiiPhy = port_get_not_supported_HasSgmiiPhy,
    .setHasSgmiiPhy = port_set_not_supported,
    .getPrbsGenPatternCaps = port_ro_get_octet_not_supported,
    .getPrbsGenPatternIndex = port_get_not_supported_PrbsGenPatternIndex,
    .setPrbsGenPatternIndex = port_set_not_supported,
    .getPrbsGenDurationMax = port_get_not_supported_PrbsGenDurationMax,
    .getPrbsGenDuration = port_get_not_supported_PrbsGenDuration,
    .setPrbsGenDuration = port_set_not_supported,
    .getPrbsGenAction = port_get_not_supported_PrbsGenAction,
    .setPrbsGenAction = port_set_not_supported,
    .getPrbsGenStatus = port_get_not_supported_PrbsGenStatus,
    .getPrbsGenProgress = port_get_not_supported_PrbsGenProgress,
    .getPrbsCheckPatternCaps = port_ro_get_octet_not_supported,
    .getPrbsCheckPatternIndex = port_get_not_supported_PrbsCheckPatternIndex,
    .setPrbsCheckPatternIndex = port_set_not_supported,
    .getPrbsCheckDurationMax = port_get_not_supported_PrbsCheckDurationMax,
    .getPrbsCheckDuration = port_get_not_supported_PrbsCheckDuration,
    .setPrbsCheckDuration = port_set_not_supported,
    .getPrbsCheckAction = port_get_not_supported_PrbsCheckAction,
    .setPrbsCheckAction = port_set_not_supported,
    .getPrbsCheckStatus = port_get_not_supported_PrbsCheckStatus,
    .getPrbsCheckProgress = port_get_not_supported_PrbsCheckProgress,
    .getPrbsCheckErrors = port_get_not_supported_PrbsCheckErrors,
    .getPrbsCheckUpdateFreq = port_get_not_supported_PrbsCheckUpdateFreq,
    .setPrbsCheckUpdateFreq = port_set_not_supported,
    .setChannelRow = default_port_set_channel_row,
    .getRxAttenu = port_get_not_supported_RxAttenu,
    .setRxAttenu = port_set_not_supported,
    .getTxAttenu = port_get_not_supported_TxAttenu,
    .setTxAttenu = port_set_not_supported,
    .getPumpPwr = default_port_get_pump_power,
    .setPumpPwr = port_set_not_supported,
    .getReflection = default_port_get_reflection,
    .getPluggablesData = default_port_get_pluggables_data,
    .setPluggablesData = default_port_set_pluggables_data,
    .getDDiag = default_port_get_ddiag,
    .getTxBeaconing = default_port_get_tx_beaconing,
    .getRxBeaconing = default_port_get_rx_beaconing,
    .getStats = default_port_get_stats,
};

// A gigabit port answers its speed without reading a register.
constexpr PortOps default_gport_ops = [] {
    // Copies the whole table, so a later change to any default entry reaches this one too, apart
    // from the getter replaced below. The copy can be made at compile time because
    // default_port_ops is itself constexpr and is already defined above; keep that order. A local,
    // non-const copy is needed because the finished tables cannot be modified.
    PortOps ops = default_port_ops;
    // Only reading the speed changes. setSpeed still points to default_port_set_speed, and
    // getDuplex, getEnable and the rest are those of the ordinary port.
    ops.getSpeed = default_gport_get_speed;
    // Returned by value, so the constant holds its own set of pointers and keeps no link to the
    // local copy.
    return ops;
}();

// Holds addresses, not copies, of the two tables. Both must have static storage for the addresses
// to be constant expressions, which also means they last as long as the program. A driver needing
// a different operation should point to a table of its own, built the way default_gport_ops is,
// since this one serves every user of the default.
constexpr port_driver default_port_driver = {
    .elem_ops = &default_port_elem_ops,
    .port_ops = &default_port_ops,
};

// Differs from default_port_driver only in port_ops. The element operations are the same object,
// so a change to default_port_elem_ops affects both kinds of port.
constexpr port_driver default_gport_driver = {
    .elem_ops = &default_port_elem_ops,
    .port_ops = &default_gport_ops,
};
