// The CSL info table: the set and get shims of each tag, indexed by tag.
#include "sbtd/csl/shims.h"

#include <array>

namespace {

// Maps a setting's tag to the functions that handle it specially. The sparse rows written by hand
// are spread at compile time into a table with one slot per tag, so a lookup is a bounds check and
// an index. The table is constant, and therefore needs no start-up step and no lock.
struct info_row {
    uint32_t tag;
    // Null when the tag has no set function of its own.
    csl_shim_fn set;
    // When present, csl_hl_getting answers with this function's result and tries neither the
    // published row nor csl_getting. When null, the read takes that general path.
    csl_shim_fn get;
};

// A tag that needs both functions has them in one row, as 100 and 348 do. The rows stand in tag
// order for the reader; the table comes out the same in another order as long as no tag repeats.
constexpr info_row info_rows[] = {
    {3, nullptr, sysUpTimeShimGet},
    {46, nullptr, tqsTorvSysFwDescrShimGet},
    {47, nullptr, tqsTorvSysFwVersShimGet},
    {49, nullptr, tqsTorvSysNumRestartsShimGet},
    {50, nullptr, tqsTorvSysErrUptimeShimGet},
    {53, nullptr, tqsTorvSysCurrentDateTimeShimGet},
    {62, nullptr, tqsTorvSysLastSetFailureShimGet},
    {63, tqsTorvSysTimeProtocolShimSet, nullptr},
    {80, tqsTorvSysLockTypesShimSet, nullptr},
    {82, tqsTorvSysCrossConnectShimSet, nullptr},
    {85, nullptr, tqsTorvSysProtoTableSizeShimGet},
    {89, nullptr, tqsTorvSysTimeZoneTableSizeShimGet},
    {92, nullptr, tqsTorvSysLoaderTableSizeShimGet},
    {97, tqsTorvSysLoaderAbortShimSet, nullptr},
    {98, tqsTorvSysLoaderAckShimSet, nullptr},
    {100, tqsTorvSysFirmwareURLShimSet, tqsTorvSysFirmwareURLShimGet},
    {101, nullptr, tqsTorvSysFirmwareURLStatusShimGet},
    {102, nullptr, tqsTorvSysNVAreaTableSizeShimGet},
    {117, nullptr, tqsTorvSysRunBootpStateShimGet},
    {120, nullptr, tqsTorvSysArpAgingTimeShimGet},
    {121, nullptr, tqsTorvSysMaxTelnetSessionsShimGet},
    {130, nullptr, tqsTorvSysMaxPingSessionsShimGet},
    {140, nullptr, tqsTorvSysIpAddrOperShimGet},
    {141, nullptr, tqsTorvSysNetMaskOperShimGet},
    {142, nullptr, tqsTorvSysBcastAddrOperShimGet},
    {143, nullptr, tqsTorvSysDefaultGatewayOperShimGet},
    {145, tqsTorvSysWebPortShimSet, nullptr},
    {146, tqsTorvSysTelnetPortShimSet, nullptr},
    {147, tqsTorvSysSshPortShimSet, nullptr},
    {151, nullptr, tqsTorvSysTrapTblMaxSizeShimGet},
    {163, nullptr, tqsTorvSysSnmpPortOperShimGet},
    {165, nullptr, tqsTorvTftpMaxSessionNumShimGet},
    {200, tqsTorvChassisNameShimSet, nullptr},
    {209, tqsTorvChassisCrossConnectShimSet, nullptr},
    {219, nullptr, tqsTorvChassisCountShimGet},
    {228, tqsTorvSlotResetShimSet, nullptr},
    {229, tqsTorvSlotNameShimSet, nullptr},
    {243, tqsTorvSlotCrossConnectShimSet, nullptr},
    {244, tqsTorvSlotClearTypeShimSet, nullptr},
    {273, tqsTorvPortSpeedShimSet, nullptr},
    {285, tqsTorvPortNameShimSet, nullptr},
    {303, tqsTorvPortZoneIdAdminShimSet, nullptr},
    {304, tqsTorvPortNominalBitRateShimSet, nullptr},
    {310, tqsTorvPortZoneChassisAdminShimSet, nullptr},
    {311, tqsTorvPortZoneSlotAdminShimSet, nullptr},
    {337, tqsTorvPortProtoAdminShimSet, nullptr},
    {340, tqsTorvPortPreferredShimSet, nullptr},
    {346, tqsTorvPortToggleModeShimSet, nullptr},
    {347, tqsTorvPortCrossConnectShimSet, nullptr},
    {348, tqsTorvPortZoneIfIndexAdminShimSet, tqsTorvPortZoneIfIndexAdminShimGet},
    {371, nullptr, tqsTorvSysRunningLogMessageTotalShimGet},
    {379, nullptr, tqsTorvSysNvramLogMessageTotalShimGet},
    {389, nullptr, tqsTorvSysAuditLogTotalShimGet},
    {394, tqsTorvSysLogRemoteServerShimSet, tqsTorvSysLogRemoteServerShimGet},
    {395, tqsTorvSysLogRemoteLevelShimSet, tqsTorvSysLogRemoteLevelShimGet},
    {494, metaMibVariableAdminShimSet, nullptr},
    {529, tqsEnskFlowCfgClearCounterShimSet, nullptr},
    {761, nullptr, tqsSffMsxTableSizeShimGet},
    {774, tqsTorvSysGuiServerPortShimSet, nullptr},
    {777, nullptr, tqsTorvSysApiServerPortShimGet},
    {778, nullptr, tqsTorvSysEngineIDShimGet},
    {780, tqsTorvSysIfconfigStateShimSet, nullptr},
    {781, nullptr, tqsTorvSysDhcpServerIdShimGet},
    {782, nullptr, tqsTorvSysDhcpLeaseTimeShimGet},
    {785, nullptr, tqsTorvSysVlanIDOperShimGet},
    {798, nullptr, tqsNtpServerTableSizeShimGet},
    {803, nullptr, tqsRemoteAAAServerTableSizeShimGet},
    {833, tqsUserSessionRowStatusShimSet, nullptr},
    {847, tqsTunableChannelFreqAdminShimSet, nullptr},
    {861, tqsOsaPortAttenuationShimSet, nullptr},
    {886, tqsSourceFileActionShimSet, nullptr},
    {895, nullptr, tqsTrapIfTrapsCapsShimGet},
    {896, nullptr, tqsTrapIfTrapsSelectShimGet},
    {904, nullptr, tqsVlanFwdTableSizeShimGet},
    {913, nullptr, tqsVlanControlTableSizeShimGet},
    {930, tqsQcxLinkToggleGroupMembersShimSet, nullptr},
    {933, nullptr, tqsSlaTrafficGenTableSizeShimGet},
    {952, nullptr, tqsSlaLossGainTableSizeShimGet},
    {999, nullptr, tqsSlaPerfMonTableSizeShimGet},
    {1065, nullptr, tqsPrbsGenTableSizeShimGet},
    {1074, nullptr, tqsPrbsCheckTableSizeShimGet},
    {1085, nullptr, tqsSigCondVoaPortTableSizeShimGet},
    {1087, tqsSigCondVoaPortRxAttenuAdminShimSet, nullptr},
    {1089, tqsSigCondVoaPortTxAttenuAdminShimSet, nullptr},
    {1097, nullptr, tqsSigCondRamanTableSizeShimGet},
    {1108, tqsSyslogServerStatusShimSet, nullptr},
    {1110, tqsSyslogServerAddressShimSet, nullptr},
};

// The braces zero the whole array first, so a tag without a row ends up with two null functions.
constexpr auto info_table = [] {
    std::array<csl_info_entry, CSL_INFO_ENTRIES> table{};
    // Each row replaces the whole slot: a second row for the same tag would drop the first row's
    // functions without an error. A tag of CSL_INFO_ENTRIES or above does not compile, because a
    // constant expression may not index past the array.
    for (const info_row &r : info_rows)
        table[r.tag] = {r.set, r.get};
    return table;
}();

// Adding or removing a row means changing this number too. It counts rows, not distinct tags, so
// it does not notice a repeated tag.
static_assert(std::size(info_rows) == 87);

}  // namespace

// An answer other than nullptr does not mean the tag has a function, so callers test the member
// they need, as csl_hl_getting does with get. Tag 3 answers a slot with only a get, tag 4 a slot
// with neither, and a tag past the end of the table nullptr. The slot belongs to the table and is
// not freed.
const csl_info_entry *csl_lookup_info_entry(uint32_t tag)
{
    return tag < info_table.size() ? &info_table[tag] : nullptr;
}
