// The shims the info table names: per-tag handlers that take the place of
// the store's generic set or get path.  Each is named after its leaf.
#pragma once

#include "sbtd/csl/tagmap.h"

// Set shims.
int tqsTorvSysTimeProtocolShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
// All set shims share one signature, so they can stand in for each other as function pointers. The
// get shims further down have the same parameter types too, as set_op and get_op are both int. A
// set shim put where a get shim belongs therefore compiles without a warning, and only the name
// suffix tells the two apart.
int tqsTorvSysLockTypesShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvSysCrossConnectShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
// From here to tqsTorvSysSshPortShimSet the bodies come from FORWARD_SET in shim_forward.cpp: a
// set goes straight to csl_set_generic and its result is returned unchanged. To give one of them a
// body of its own, take its line out of that list first.
int tqsTorvSysLoaderAbortShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvSysLoaderAckShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvSysFirmwareURLShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvSysWebPortShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvSysTelnetPortShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvSysSshPortShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
// The shims for chassis, slot and port leaves, from here to the link-toggle group, are not in the
// FORWARD_SET list. Adding one there as well would define it twice.
int tqsTorvChassisNameShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvChassisCrossConnectShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvSlotResetShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvSlotNameShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvSlotCrossConnectShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvSlotClearTypeShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvPortSpeedShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvPortNameShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvPortZoneIdAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvPortNominalBitRateShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvPortZoneChassisAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvPortZoneSlotAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvPortProtoAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvPortPreferredShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvPortCrossConnectShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvPortZoneIfIndexAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
// Toggle mode at a port and the link-toggle group's member list write the
// same member bits: a committed list replaces the modes stored at the
// slot's ports, a committed mode rewrites the slot's stored list.
int tqsTorvPortToggleModeShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
// Has to be changed together with tqsTorvPortToggleModeShimSet, because each side rewrites what
// the other one stored. If only one of them did so, the member list and the port modes could
// disagree about the same port.
int tqsQcxLinkToggleGroupMembersShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
// Forwarded by FORWARD_SET, like the remote log level and metaMibVariableAdminShimSet below. The
// remote log server and level also have get shims, which are forwarded separately by FORWARD_GET,
// so replacing the set side leaves reads on the generic path.
int tqsTorvSysLogRemoteServerShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvSysLogRemoteLevelShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int metaMibVariableAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsEnskFlowCfgClearCounterShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
// This shim and the next two are plain forwards to csl_set_generic, so the set_op they receive
// reaches the store exactly as the caller gave it.
int tqsTorvSysGuiServerPortShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTorvSysIfconfigStateShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsUserSessionRowStatusShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsTunableChannelFreqAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
// A forward to csl_set_generic, while its neighbours tqsTunableChannelFreqAdminShimSet and
// tqsSourceFileActionShimSet are not. Being next to each other in this header says nothing about
// which path a shim takes; the lists in shim_forward.cpp do.
int tqsOsaPortAttenuationShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsSourceFileActionShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
// The last four set shims, from here on, are all forwards, so both attenuation directions and both
// syslog server leaves are stored by the same generic code.
int tqsSigCondVoaPortRxAttenuAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsSigCondVoaPortTxAttenuAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsSyslogServerStatusShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int tqsSyslogServerAddressShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message);

// Get shims.
int sysUpTimeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
// With three exceptions, the get shims are defined by FORWARD_GET and return what csl_get_generic
// returns. The exceptions are tqsTorvPortZoneIfIndexAdminShimGet, tqsTrapIfTrapsCapsShimGet and
// tqsTrapIfTrapsSelectShimGet, which do not appear in that list.
int tqsTorvSysFwDescrShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysFwVersShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysNumRestartsShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysErrUptimeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysCurrentDateTimeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysLastSetFailureShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
// The table-size shims are forwarded as well: they count nothing themselves, and the number comes
// from whatever csl_get_generic finds for the entry.
int tqsTorvSysProtoTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysTimeZoneTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysLoaderTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
// Pairs with tqsTorvSysFirmwareURLShimSet. Both are forwards today, so a written value and a read
// value go through the same store; giving only one of them its own body would end that symmetry.
int tqsTorvSysFirmwareURLShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysFirmwareURLStatusShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysNVAreaTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysRunBootpStateShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysArpAgingTimeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysMaxTelnetSessionsShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysMaxPingSessionsShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysIpAddrOperShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysNetMaskOperShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysBcastAddrOperShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysDefaultGatewayOperShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysTrapTblMaxSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysSnmpPortOperShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvTftpMaxSessionNumShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvChassisCountShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
// One of the three get shims outside the FORWARD_GET list. Its set counterpart,
// tqsTorvPortZoneIfIndexAdminShimSet, is likewise outside the FORWARD_SET list, so neither
// direction of this leaf is a plain forward.
int tqsTorvPortZoneIfIndexAdminShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysRunningLogMessageTotalShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysNvramLogMessageTotalShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysAuditLogTotalShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysLogRemoteServerShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysLogRemoteLevelShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsSffMsxTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysApiServerPortShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysEngineIDShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysDhcpServerIdShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysDhcpLeaseTimeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTorvSysVlanIDOperShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsNtpServerTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsRemoteAAAServerTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
// This shim and the next are not generated by FORWARD_GET, unlike the declarations on both sides
// of them. Keep them out of that list, or they are defined twice.
int tqsTrapIfTrapsCapsShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsTrapIfTrapsSelectShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
// From here to the end every get shim is a forward again. A new one needs both this declaration
// and a line in shim_forward.cpp, or a body elsewhere; with the declaration alone, code that
// refers to it fails at link time.
int tqsVlanFwdTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsVlanControlTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsSlaTrafficGenTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsSlaLossGainTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsSlaPerfMonTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsPrbsGenTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsPrbsCheckTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsSigCondVoaPortTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int tqsSigCondRamanTableSizeShimGet(const location *loc, csl_entry *entry, int get_op, sbuf *message);
