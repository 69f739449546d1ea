// The not-supported members of ports: what every port driver answers for
// an object its port does not have.
#include "sbtd/core/answers.h"
#include "sbtd/core/port_ops.h"

#include <climits>

// Unsigned counterpart of port_not_supported_value. It takes no element and keeps no state: value,
// get_op and both constants go unchanged to not_supported_uvalue, whose return code is the answer.
// The frame-count getters below need it because their constant, UINT32_MAX, does not fit an
// int32_t.
int port_not_supported_uvalue(uint32_t *value, int get_op, uint32_t admin, uint32_t oper)
{
    return not_supported_uvalue(value, get_op, admin, oper);
}

// The signed getters that take get_op end here, each bringing its own pair of constants. In each
// of them the admin and oper constants are equal, so a choice between the two yields the same
// number. A getter whose two sides must differ can pass different values without any change here.
int port_not_supported_value(int32_t *value, int get_op, int32_t admin, int32_t oper)
{
    return not_supported_value(value, get_op, admin, oper);
}

// Leaves both the contents of value and the return code to not_supported_array; the element plays
// no part, so the answer is the same for any port.
int port_get_octet_not_supported(element *, MIB_OctetString *value, int get_op)
{
    return not_supported_array(value, get_op);
}

// The read-only form has no get_op to pass on, so it answers by itself: the caller's array is
// emptied and the call succeeds. A caller sees the missing object as an empty array, not as an
// error.
int port_ro_get_octet_not_supported(element *, MIB_Array *value)
{
    MIB_Array_clear(value);
    return 0;
}

// Refuses whatever the value or the last argument is, and stores nothing, so a refused set has
// nothing to undo. The unnamed parameters keep the signature that integer setters share.
int port_set_not_supported(element *, int32_t, int)
{
    return CSL_REFUSED;
}

// The string is never read, so its pointer and length do not matter; the refusal comes before any
// check of the text.
int port_set_str_not_supported(element *, const char *, int32_t, int)
{
    return CSL_REFUSED;
}

// Separate from the int32_t setter because a function pointer's type must match exactly: one
// taking uint32_t cannot point at the other without a cast.
int port_set_uint32_not_supported(element *, uint32_t, int)
{
    return CSL_REFUSED;
}

// The octet string is neither read nor kept, so it stays wholly the caller's.
int port_set_octet_not_supported(element *, const MIB_OctetString *, int)
{
    return CSL_REFUSED;
}

// Answers 1, as do the getters below whose names end in Action or Type. Those named for a size, an
// index or a VLAN id answer -1 instead. Keep to that split when adding a getter, since callers
// tell the answer by its value.
int port_get_not_supported_RemoteLoopback(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_ZoneIfIndex(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_Speed(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

// The chassis, slot and port getters of this group all answer -1, so a caller that reads the three
// together gets -1, -1, -1 and never a half-valid position.
int port_get_not_supported_RMChassis(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_RMSlot(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_RMPort(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

// Uses INT32_MIN (-2147483648) rather than -1, so a threshold of -1 stays distinct from this
// answer.
int port_get_not_supported_Threshold(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, INT32_MIN, INT32_MIN);
}

int port_get_not_supported_ThresholdAction(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_LinkMatch(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_MDIPinout(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_FCRecv(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_FCSend(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

// The one getter here that answers 0, neither 1 nor -1; a test for those two values does not catch
// it.
int port_get_not_supported_AutoNegWait(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 0, 0);
}

int port_get_not_supported_AmpGain(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

// INT32_MIN as for the threshold, while the gain getters around it use -1: a caller handling the
// Amp values together must test for both.
int port_get_not_supported_AmpOutputPwr(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, INT32_MIN, INT32_MIN);
}

// Minimum, maximum and step size all answer -1. Check for that before using them as a range: the
// bounds would be equal and the step negative.
int port_get_not_supported_AmpGainMinimum(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_AmpGainMaximum(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_AmpGainStepSize(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_ToggleMode(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_TransmitUnmapped(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_MappingType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_I2CSpeed(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_PreambleLen(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_ErrorSelect(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_Sniffer(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_CableLen(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_Termination(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_VlanTagAction(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

// A VLAN id has 12 bits (0 to 4095), so -1 cannot be mistaken for a real one; 0 could be.
int port_get_not_supported_VlanTagVid(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

// Priority 0 is a valid 802.1Q priority (the range is 0 to 7), so the answer has to lie outside
// it.
int port_get_not_supported_VlanTagPriority(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_SmartLoopbackAction(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_SmartLoopbackSwap(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_SmartLoopbackVid(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_VkrDaType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_VkrSaType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_VkrTagType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_VkrPatternType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_VkrFrameSize(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_VkrFrameSizeType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

// UINT32_MAX is 4294967295, the same 32 bits as -1 in the signed getters. Code that copies it into
// an int32_t sees -1; code that compares it as unsigned must test for UINT32_MAX.
int port_get_not_supported_VkrFrameCount(element *, uint32_t *value, int get_op)
{
    return port_not_supported_uvalue(value, get_op, UINT32_MAX, UINT32_MAX);
}

int port_get_not_supported_VkrFrameCountType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_VkrInterPacketGap(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_VkrAction(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_TrafficGenDaType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_TrafficGenSaType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_TrafficGenTagType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

// Without get_op there is no admin or oper side to choose, so the constant is written straight
// through value, which must point to writable storage.
int port_get_not_supported_TrafficGenMaxPattern(element *, int32_t *value)
{
    *value = -1;
    // The return code reports success; only the -1 in value tells that the object is absent, so
    // callers must look at the value too.
    return 0;
}

int port_get_not_supported_TrafficGenPatternType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_TrafficGenFrameSize(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_TrafficGenFrameSizeType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

// Same unsigned answer as the Vkr frame count; the matching FrameCountType getter stays signed and
// answers 1.
int port_get_not_supported_TrafficGenFrameCount(element *, uint32_t *value, int get_op)
{
    return port_not_supported_uvalue(value, get_op, UINT32_MAX, UINT32_MAX);
}

int port_get_not_supported_TrafficGenFrameCountType(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_TrafficGenInterPacketGap(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_TrafficGenAction(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_TrafficGenMaxHeaders(element *, int32_t *value)
{
    *value = -1;
    return 0;
}

int port_get_not_supported_PerfMonAction(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_PerfMonSize(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_PerfMonDuration(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_LossGainAction(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_LossGainInterval(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_CableTestStatus(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

// Here 1 is the not-supported answer, not a boolean true: do not test the result as a yes or no.
int port_get_not_supported_SupportsEnsk(element *, int32_t *value)
{
    *value = 1;
    return 0;
}

int port_get_not_supported_SupportsEfm(element *, int32_t *value)
{
    *value = 1;
    return 0;
}

int port_get_not_supported_Attenuation(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_MapWithIfIndex(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_Refresh(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_AccControlActionUntag(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_AccControlActionTag(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

// Text getters have two outputs, the pointer and its length; both are filled, if at all, by
// not_available_text, whose return code is passed back.
int port_get_not_supported_AccControlVidList(element *, const char **text, int32_t *length, int get_op)
{
    return not_available_text(text, length, get_op);
}

int port_get_not_supported_VidList(element *, const char **text, int32_t *length, int get_op)
{
    return not_available_text(text, length, get_op);
}

int port_get_not_supported_Vid(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_Priority(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_EgressTagAction(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_IngressTagAction(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_Channel(element *, int32_t *value)
{
    *value = -1;
    return 0;
}

int port_get_not_supported_OamAdminState(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

// As with the Supports getters, 1 does not mean that the port has the part; it is the answer of a
// port without the object.
int port_get_not_supported_HasSgmiiPhy(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_PrbsGenPatternIndex(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_PrbsGenDurationMax(element *, int32_t *value)
{
    *value = -1;
    return 0;
}

int port_get_not_supported_PrbsGenDuration(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_PrbsGenAction(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

// Status answers 1, while the progress getter next to it answers -1, so the two need different
// tests.
int port_get_not_supported_PrbsGenStatus(element *, int32_t *value)
{
    *value = 1;
    return 0;
}

int port_get_not_supported_PrbsGenProgress(element *, int32_t *value)
{
    *value = -1;
    return 0;
}

int port_get_not_supported_PrbsCheckPatternIndex(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_PrbsCheckDurationMax(element *, int32_t *value)
{
    *value = -1;
    return 0;
}

int port_get_not_supported_PrbsCheckDuration(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

int port_get_not_supported_PrbsCheckAction(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, 1, 1);
}

int port_get_not_supported_PrbsCheckStatus(element *, int32_t *value)
{
    *value = 1;
    return 0;
}

int port_get_not_supported_PrbsCheckProgress(element *, int32_t *value)
{
    *value = -1;
    return 0;
}

// Answers -1 and not 0, since 0 would read as a check that ran and found no errors.
int port_get_not_supported_PrbsCheckErrors(element *, int32_t *value)
{
    *value = -1;
    return 0;
}

int port_get_not_supported_PrbsCheckUpdateFreq(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -1, -1);
}

// Both attenuation getters named Rx and Tx use -200000, unlike the plain Attenuation getter, which
// uses -1. The constant is written out in each of the two, so change them together.
int port_get_not_supported_RxAttenu(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -200000, -200000);
}

int port_get_not_supported_TxAttenu(element *, int32_t *value, int get_op)
{
    return port_not_supported_value(value, get_op, -200000, -200000);
}
