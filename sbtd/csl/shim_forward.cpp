// Shims whose own behaviour comes with their objects: until then each
// hands its request to the store's generic path unchanged.
#include "sbtd/csl/shims.h"

#include "sbtd/csl/csl_paths.h"

// Defines one whole function with the signature that shims.h declares. All four arguments go on in
// the same order and the result of csl_set_generic comes back untouched. Keep the parameter list
// identical to the header's: in C++ a different list defines an overload, and the declared
// function is then left without a body at link time.
#define FORWARD_SET(name) \
    int name(const location *loc, csl_entry *entry, int set_op, sbuf *message) \
    { \
        return csl_set_generic(loc, entry, set_op, message); \
    }
// Differs from FORWARD_SET only in the function called, because set_op and get_op are both plain
// int. The compiler therefore accepts the wrong macro: FORWARD_SET(sysUpTimeShimGet) would still
// match its declaration, yet send every read to csl_set_generic.
#define FORWARD_GET(name) \
    int name(const location *loc, csl_entry *entry, int get_op, sbuf *message) \
    { \
        return csl_get_generic(loc, entry, get_op, message); \
    }

// Each use expands to a complete function body, so it needs no semicolon after it. A shim that
// gets a body of its own elsewhere must lose its line here, since two definitions of one function
// break the link. The header's declaration stays as it is in both cases, so whatever refers to the
// shim by name needs no change.
FORWARD_SET(tqsTorvSysTimeProtocolShimSet)
FORWARD_SET(tqsTorvSysLoaderAbortShimSet)
FORWARD_SET(tqsTorvSysLoaderAckShimSet)
FORWARD_SET(tqsTorvSysFirmwareURLShimSet)
FORWARD_SET(tqsTorvSysWebPortShimSet)
FORWARD_SET(tqsTorvSysTelnetPortShimSet)
FORWARD_SET(tqsTorvSysSshPortShimSet)
FORWARD_SET(tqsTorvSysLogRemoteServerShimSet)
FORWARD_SET(tqsTorvSysLogRemoteLevelShimSet)
FORWARD_SET(metaMibVariableAdminShimSet)
FORWARD_SET(tqsTorvSysGuiServerPortShimSet)
FORWARD_SET(tqsTorvSysIfconfigStateShimSet)
FORWARD_SET(tqsUserSessionRowStatusShimSet)
FORWARD_SET(tqsOsaPortAttenuationShimSet)
FORWARD_SET(tqsSigCondVoaPortRxAttenuAdminShimSet)
FORWARD_SET(tqsSigCondVoaPortTxAttenuAdminShimSet)
FORWARD_SET(tqsSyslogServerStatusShimSet)
FORWARD_SET(tqsSyslogServerAddressShimSet)

FORWARD_GET(sysUpTimeShimGet)
FORWARD_GET(tqsTorvSysFwDescrShimGet)
FORWARD_GET(tqsTorvSysFwVersShimGet)
FORWARD_GET(tqsTorvSysNumRestartsShimGet)
FORWARD_GET(tqsTorvSysErrUptimeShimGet)
FORWARD_GET(tqsTorvSysCurrentDateTimeShimGet)
FORWARD_GET(tqsTorvSysLastSetFailureShimGet)
FORWARD_GET(tqsTorvSysProtoTableSizeShimGet)
FORWARD_GET(tqsTorvSysTimeZoneTableSizeShimGet)
FORWARD_GET(tqsTorvSysLoaderTableSizeShimGet)
FORWARD_GET(tqsTorvSysFirmwareURLShimGet)
FORWARD_GET(tqsTorvSysFirmwareURLStatusShimGet)
FORWARD_GET(tqsTorvSysNVAreaTableSizeShimGet)
FORWARD_GET(tqsTorvSysRunBootpStateShimGet)
FORWARD_GET(tqsTorvSysArpAgingTimeShimGet)
FORWARD_GET(tqsTorvSysMaxTelnetSessionsShimGet)
FORWARD_GET(tqsTorvSysMaxPingSessionsShimGet)
FORWARD_GET(tqsTorvSysIpAddrOperShimGet)
FORWARD_GET(tqsTorvSysNetMaskOperShimGet)
FORWARD_GET(tqsTorvSysBcastAddrOperShimGet)
FORWARD_GET(tqsTorvSysDefaultGatewayOperShimGet)
FORWARD_GET(tqsTorvSysTrapTblMaxSizeShimGet)
FORWARD_GET(tqsTorvSysSnmpPortOperShimGet)
FORWARD_GET(tqsTorvTftpMaxSessionNumShimGet)
FORWARD_GET(tqsTorvChassisCountShimGet)
FORWARD_GET(tqsTorvSysRunningLogMessageTotalShimGet)
FORWARD_GET(tqsTorvSysNvramLogMessageTotalShimGet)
FORWARD_GET(tqsTorvSysAuditLogTotalShimGet)
FORWARD_GET(tqsTorvSysLogRemoteServerShimGet)
FORWARD_GET(tqsTorvSysLogRemoteLevelShimGet)
FORWARD_GET(tqsSffMsxTableSizeShimGet)
FORWARD_GET(tqsTorvSysApiServerPortShimGet)
FORWARD_GET(tqsTorvSysEngineIDShimGet)
FORWARD_GET(tqsTorvSysDhcpServerIdShimGet)
FORWARD_GET(tqsTorvSysDhcpLeaseTimeShimGet)
FORWARD_GET(tqsTorvSysVlanIDOperShimGet)
FORWARD_GET(tqsNtpServerTableSizeShimGet)
FORWARD_GET(tqsRemoteAAAServerTableSizeShimGet)
FORWARD_GET(tqsVlanFwdTableSizeShimGet)
FORWARD_GET(tqsVlanControlTableSizeShimGet)
FORWARD_GET(tqsSlaTrafficGenTableSizeShimGet)
FORWARD_GET(tqsSlaLossGainTableSizeShimGet)
FORWARD_GET(tqsSlaPerfMonTableSizeShimGet)
FORWARD_GET(tqsPrbsGenTableSizeShimGet)
FORWARD_GET(tqsPrbsCheckTableSizeShimGet)
FORWARD_GET(tqsSigCondVoaPortTableSizeShimGet)
FORWARD_GET(tqsSigCondRamanTableSizeShimGet)
