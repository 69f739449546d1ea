// The not-supported members of slots: what every module driver answers
// for an object its module does not have.
#include "sbtd/core/answers.h"
#include "sbtd/core/slot_ops.h"

#include <climits>

// Supplies fixed answers for slot objects that a module does not have, so that a driver can still
// fill its whole operation table. Integer getters with a placeholder pass it through
// slot_not_supported_value, once for the admin and once for the oper reading; text, octet-string
// and unsigned getters go to helpers of their own, and setters refuse outright. Nothing here looks
// at an element or keeps state, so an answer depends on the object and the operation alone and is
// the same for each slot.
int slot_not_supported_value(int32_t *value, int get_op, int32_t admin, int32_t oper)
{
    return not_supported_value(value, get_op, admin, oper);
}

// The shared array helper gets no placeholder to report, unlike the integer getters. The default
// table uses this for getPmCapabilities.
int slot_get_octet_not_supported(element *, MIB_OctetString *value, int get_op)
{
    return not_supported_array(value, get_op);
}

// Stores nothing: the caller's integer keeps what it held before, so the result code has to be
// tested before the value is used.
int slot_get_ret_not_supported(element *, int32_t *, int get_op)
{
    return get_op == GET_OP_DEFAULT ? CSL_NO_DEFAULT : CSL_NO_VALUE;
}

// Refuses without looking at the value, so writing back what the getter reports fails too:
// LinkAggr reads as 1, yet setting it to 1 gives CSL_REFUSED.
int slot_set_not_supported(element *, int32_t, int)
{
    return CSL_REFUSED;
}

// Neither the text nor its length is read, so a null text or a zero length gets the same refusal.
int slot_str_set_not_supported(element *, const char *, int32_t, int)
{
    return CSL_REFUSED;
}

// Needed beside the int32_t setter because a function pointer has to match its member's type
// exactly.
int slot_uint32_set_not_supported(element *, uint32_t, int)
{
    return CSL_REFUSED;
}

int slot_get_not_supported_AccControlActionUntag(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_AccControlActionTag(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_AccControlVidList(element *, const char **text, int32_t *length, int get_op)
{
    return not_available_text(text, length, get_op);
}

int slot_get_not_supported_LinkAggr(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

// The three storm control getters report -1, not the 1 of LinkAggr, so the value has to stay
// signed on its way to the reader.
int slot_get_not_supported_StormControlBroadcast(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, -1, -1);
}

int slot_get_not_supported_StormControlMulticast(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, -1, -1);
}

int slot_get_not_supported_StormControlUnicast(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, -1, -1);
}

int slot_get_not_supported_CoSMode(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_DscpRemark(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_DscpEgressMode(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_DscpIngressEf(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_DscpIngressAf(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_DscpIngressCs(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_DscpIngressZeroDscp(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_DscpIngressAllOther(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_Iometrix(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_LgaInterval(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, -1, -1);
}

int slot_get_not_supported_LgaAction(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_PmInterval(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, -1, -1);
}

int slot_get_not_supported_PmSelector(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_PmAction(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_ManagementVid(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, -1, -1);
}

int slot_get_not_supported_UserPortIR(element *, uint32_t *value, int get_op)
{
    // The unsigned form of the -1 placeholder: UINT32_MAX is 4294967295, the same 32 bits.
    return not_supported_uvalue(value, get_op, UINT32_MAX, UINT32_MAX);
}

int slot_get_not_supported_DebugCli(element *, const char **text, int32_t *length, int get_op)
{
    return not_available_text(text, length, get_op);
}

int slot_get_not_supported_RmTrace(element *, const char **text, int32_t *length, int get_op)
{
    return not_available_text(text, length, get_op);
}

// There is no get_op and no result code, so the store has to happen on each call; the caller has
// no other sign of an answer.
void slot_get_not_supported_SupportsEnsk(element *, int32_t *value)
{
    *value = 1;
}

void slot_get_not_supported_SupportsEfm(element *, int32_t *value)
{
    *value = 1;
}

// The four size limits store -1, which stays distinct from a limit of 0. Converted to uint32_t it
// would turn into 4294967295 and pass for a huge limit.
void slot_get_not_supported_MaxFlowCfgSize(element *, int32_t *value)
{
    *value = -1;
}

void slot_get_not_supported_MaxVlanTranSize(element *, int32_t *value)
{
    *value = -1;
}

void slot_get_not_supported_MaxDscpMapSize(element *, int32_t *value)
{
    *value = -1;
}

void slot_get_not_supported_MaxCosPrioSize(element *, int32_t *value)
{
    *value = -1;
}

int slot_get_not_supported_MapsHeartbeat(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_MapsMode(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_MapsVid(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, -1, -1);
}

int slot_get_not_supported_MapsTxTimer(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, -1, -1);
}

int slot_get_not_supported_MapsRxTimer(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, -1, -1);
}

int slot_get_not_supported_Refresh(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, 1, 1);
}

int slot_get_not_supported_MgmtVid(element *, int32_t *value, int get_op)
{
    return slot_not_supported_value(value, get_op, -1, -1);
}
