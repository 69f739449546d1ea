// The management IP interface's configured settings, read from the store.
#include "sbtd/core/mgmt_if.h"

#include "libhearth/env.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/dhcp_client.h"

#include <cstdio>

namespace {

constexpr uint32_t TAG_SYS_IP_ADDR = 109;           // tqsTorvSysIpAddr
constexpr uint32_t TAG_SYS_NET_MASK = 110;          // tqsTorvSysNetMask
constexpr uint32_t TAG_SYS_BCAST_ADDR = 111;        // tqsTorvSysBcastAddr
constexpr uint32_t TAG_SYS_DEFAULT_GATEWAY = 115;   // tqsTorvSysDefaultGateway
constexpr uint32_t TAG_SYS_ADMIN_BOOTP_STATE = 116; // tqsTorvSysAdminBootpState

constexpr uint32_t BOOTP_ENABLED = 3;  // tqsTorvSysAdminBootpState "enabled"

constexpr const char *BOARD_IFNAME = "vlan0";
constexpr const char *SIM_IFNAME = "eth0";

uint32_t admin_word(uint32_t tag)
{
    int32_t value = 0;
    csl_integer_get(&system_location, tag, &value, GET_OP_ADMIN);
    return static_cast<uint32_t>(value);
}

}  // namespace

const char *mgmt_if_name(void)
{
    return is_simulation() ? SIM_IFNAME : BOARD_IFNAME;
}

int sys_get_if_config_csl(ip_interface *ip)
{
    *ip = ip_interface{};
    snprintf(ip->text, sizeof ip->text, "%s", mgmt_if_name());
    ro_tree_read_locked hold;
    // The stored switch is two-state (enabled 3); the record's mode word is
    // static or DHCP, and a raw copy would start DHCP by default.
    ip->mode = admin_word(TAG_SYS_ADMIN_BOOTP_STATE) == BOOTP_ENABLED ? DHCP_MODE_DHCP : DHCP_MODE_STATIC;
    ip->address = admin_word(TAG_SYS_IP_ADDR);
    ip->netmask = admin_word(TAG_SYS_NET_MASK);
    ip->broadcast = admin_word(TAG_SYS_BCAST_ADDR);
    ip->gateway = admin_word(TAG_SYS_DEFAULT_GATEWAY);
    return 0;
}
