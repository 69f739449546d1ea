// The 10G demarcation switch module (board 626, three slots wide): the
// main element vx520_nkr_driver carries the processor link and XFP ports
// 1-2, twin 1 (100626) sits in the slot below it, twin 2 (200626) two
// below with SFP ports 1-8.  Towards the module the ports are numbered
// 1-10: SFP port n is module port n + 2.
#pragma once

#include <cstdint>

struct element;

// Object ids of the setting table.
enum : uint32_t {
    NKR_OID_CARD_RESET = 0x01000009,
    NKR_OID_CARD_IP_ADDRESS = 0x01000010,
    NKR_OID_CARD_NM_CONFIGURED = 0x01002713,
    NKR_OID_CARD_AGING_TIME = 0x0100271a,
    NKR_OID_CARD_MANAGEMENT_VID = 0x0100271b,
    NKR_OID_PORT_AUTONEG = 0x03000007,
    NKR_OID_PORT_LOOPBACK = 0x0300000d,
    NKR_OID_PORT_ENABLE = 0x0300000e,
    NKR_OID_PORT_SELECT_LINK = 0x0300000f,
    NKR_OID_PORT_LIN = 0x03000010,
    NKR_OID_PORT_REMOTE_LOOPBACK = 0x03000013,
    NKR_OID_PORT_FLOW_CONTROL = 0x03000031,
    NKR_OID_PORT_PREFERRED = 0x0300004c,
    NKR_OID_PORT_OAM_ADMIN_STATE = 0x03002713,
    NKR_OID_PORT_TUNABLE_CHNL = 0x03002779,
    NKR_OID_PORT_TUNABLE_PSWD = 0x0300277a,
    NKR_OID_PORT_SGMII_PHY = 0x0300277b,
    NKR_OID_ETH_STATS_COUNTERS_STATE = 0x05000002,
    NKR_OID_VLAN_FWD_VID_LIST = 0x18000004,
    NKR_OID_VLAN_FWD_VID = 0x18000005,
    NKR_OID_VLAN_FWD_PRIORITY = 0x18000006,
    NKR_OID_VLAN_FWD_EGRESS_ACTION = 0x18000007,
    NKR_OID_VLAN_FWD_INGRESS_ACTION = 0x18000009,
};

// Meta-MIB variables of the main element.
enum : uint32_t {
    NKR_VAR_AGING_TIMER = 27,
    NKR_VAR_USER_OAM_1 = 28,
};

// The setting table: a number, or the text of VlanFwdVidList, for the
// object `id` of a slot or port element.  SET_OP_SUPPORTED, SET_OP_CHECK
// and SET_OP_COMMIT run their columns: -95 refused, -96 refused now (the
// text in the element's message buffer off the poller thread), 0
// accepted; a commit answers 0 when its SetCommit went out, 1 when not.
// -1 while the module's SLOT_MODE does not read.
int nkr_set_object(element *e, int32_t number, const char *text, int32_t length, int set_op, uint32_t id);

// SlotOps ipAddressChanged: the management address (numeric) as CardIPAddress.
void nkr_ip_change(element *e, const uint32_t *address);

// The index translation of the record's entries: in module mode 2 (or 6)
// an index of the module's chassis 4 and up names the daemon's chassis
// seven higher, two slots lower.
uint32_t nkr_translate_index(element *slot, uint32_t index);

// ElementOps detect of a remote slot under one of the module's ports (the
// ports' own detect passes it on): a remote service unit (board 100545) in
// module mode 2, else a remote copy of the module.  Its image is the local
// module's; it is never read on its own.  A local slot gets the default
// slot detect.
void nkr_remote_slot_detect(element *e, int flags, int forced_idc);

// The placeholder management address of the remote unit behind SFP port n
// (1-8), seeded until the module reports its own.
const char *nkr_unit_placeholder_ip(uint32_t n);
