// The engine's callbacks into bridgewd: ports are the switch's user ports
// 1-4, port states are the switch's state setters, and BPDUs leave through
// the switch side's raw socket.
#include "bridgewd/sw/sw.h"

#include "libhearth/hearth.h"
#include "libhearth/rawsock.h"

#include <cstring>

namespace {

// The BPDU group address.
constexpr uint8_t SW_GROUP_MAC[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

// Initial bridge configuration.
constexpr uint32_t SW_STPM_CFG_MASK = 0xC3FF;
constexpr int32_t SW_BRIDGE_PRIORITY = 32768;
// These times satisfy the 802.1D relation 2 * (forward delay - 1) >= max age >= 2 * (hello time +
// 1): 28 >= 20 >= 6. Check it again when changing any of them.
constexpr int32_t SW_MAX_AGE = 20;        // s
constexpr int32_t SW_HELLO_TIME = 2;      // s
constexpr int32_t SW_FORWARD_DELAY = 15;  // s
constexpr int32_t SW_FORCE_VERSION = 2;   // rapid
constexpr uint16_t SW_DESIGNATED_TAG = 32768;

// Initial port configuration.
constexpr uint32_t SW_PORT_CFG_MASK = 0x1FF;
constexpr int32_t SW_PORT_PRIORITY = 128;
constexpr int32_t SW_P2P_AUTO = 2;

int sw_link(int port)
{
    return nm_kdn.get_port_link(&nm_kdn, port);
}

// The setter of an engine port state; none for an unknown state.
kdn_port_op sw_state_setter(int state)
{
    // States 0 and 4 both disable the port. A null result tells stp_out_set_port_state to keep the
    // setter it already has.
    switch (state) {
    case 0:
    case 4: return kdn_set_port_disabled;
    case STP_PORT_BLOCKING: return kdn_set_port_blocking;
    case STP_PORT_LEARNING: return kdn_set_port_learning;
    case STP_PORT_FORWARDING: return kdn_set_port_forwarding;
    default: return nullptr;
    }
}

}  // namespace

int stp_out_get_port_link_status(int port)
{
    // A negative link value means no link; zero or above is a link whose bits give speed and
    // duplex.
    return sw_link(port) >= 0;
}

int stp_out_get_port_oper_speed(int port, int *factor)
{
    *factor = 1;
    return sw_link(port) & KDN_LINK_100 ? 100 : 10;
}

int stp_out_get_duplex(int port)
{
    // This is the masked flag itself, not necessarily 1, so callers should test it for nonzero.
    return sw_link(port) & KDN_LINK_FULL;
}

// The chosen setter is stored in the port's info and then called from there. An unknown state
// therefore applies the stored setter again, which needs one to be in place already.
int stp_out_set_port_state(int port, stp_tags *, int state, const char *)
{
    NmKdnPortInfo *info = nm_kdn_get_info(port);
    if (kdn_port_op setter = sw_state_setter(state))
        info->state = setter;
    info->state(&nm_kdn, port);
    return 0;
}

int stp_out_flush_lt(const port_bitmap *, stp_tags *, const char *)
{
    // clear_lt is given no port, so the bitmap has no influence here, and a flush for one port
    // through stp_out_flush_port_lt makes the same call.
    nm_kdn.clear_lt(&nm_kdn);
    return 0;
}

int stp_out_flush_port_lt(int)
{
    nm_kdn.clear_lt(&nm_kdn);
    return 0;
}

// The 0 returned here is what the engine's STP_transmit functions pass on as their result for a
// frame that was sent.
int stp_out_tx_bpdu(int port, int tag, const uint8_t *frame, size_t length, int dump)
{
    sw_send_packet(port, tag, frame, length, dump);
    return 0;
}

void stp_out_get_dst_mac(uint8_t mac[6])
{
    memcpy(mac, SW_GROUP_MAC, sizeof SW_GROUP_MAC);
}

// The port number is ignored: every port reports the address of the SW_IFNAME interface.
void stp_out_get_port_mac(int, uint8_t mac[6])
{
    eth_get_mac_address(SW_IFNAME, mac);
}

const char *stp_out_get_port_name(int port)
{
    return nm_kdn_get_info(port)->name;
}

void stp_out_get_all_ports_bmp(port_bitmap *ports)
{
    *ports = port_bitmap{};
    // The bitmap was cleared just above, so nothing the caller left in it survives. Port indexes
    // start at 1; with four ports, word 0 ends up as 0x0000000F.
    for (int port = 1; port <= NPORTS; port++)
        stp_bmp_set(ports, port);
}

// cfg is filled in completely for the fields named here even though the result is -1, so that
// value doesn't mean cfg was left alone.
int stp_out_get_init_stpm_cfg(int, stpm_cfg *cfg)
{
    cfg->mask = SW_STPM_CFG_MASK;
    cfg->bridge_priority = SW_BRIDGE_PRIORITY;
    cfg->max_age = SW_MAX_AGE;
    cfg->hello_time = SW_HELLO_TIME;
    cfg->forward_delay = SW_FORWARD_DELAY;
    cfg->force_version = SW_FORCE_VERSION;
    // The bridge starts with uid_en at 0. Turning it on takes a later stp_in_stpm_set_cfg call
    // with BR_CFG_STATE in the mask, as the fuzz target does.
    cfg->uid_en = 0;
    cfg->adminDesignatedRxTag = SW_DESIGNATED_TAG;
    cfg->adminDesignatedTxTag = SW_DESIGNATED_TAG;
    return -1;
}

// The ports differ only in adminNonStp: those with sfp set get 0 and take part in the protocol,
// the others get 1.
int stp_out_get_init_port_cfg(int, int port, port_cfg *cfg)
{
    cfg->mask = SW_PORT_CFG_MASK;
    cfg->port_priority = SW_PORT_PRIORITY;
    cfg->admin_port_path_cost = 0;
    cfg->adminPointToPointMac = SW_P2P_AUTO;
    // No port is declared an edge port up front; autoEdge leaves that to detection.
    cfg->adminEdge = 0;
    cfg->autoEdge = 1;
    cfg->strictTxFlags = 0;
    // The RJ45 ports always forward.
    cfg->adminNonStp = nm_kdn_get_info(port)->sfp ? 0 : 1;
    return 0;
}

int stp_out_set_hardware_mode(int, const char *)
{
    return 0;
}

int stp_out_set_new_root_trap(int)
{
    return 0;
}

int stp_out_set_topology_change_trap(int, int, const char *, int)
{
    return 0;
}

int stp_out_is_vlan_mode(void)
{
    // With VLAN mode reported as off, the tag callbacks below have nothing to look up and answer
    // with 0 or an empty set.
    return 0;
}

int stp_out_is_tag_alive(int)
{
    return 0;
}

// The output is cleared even though there are no VLANs, so a caller that reads it finds an empty
// set rather than leftover data.
int stp_out_get_vlans_ports(const stp_tags *, port_bitmap *ports)
{
    *ports = port_bitmap{};
    return 0;
}

int stp_out_select_tagged_ports(const port_bitmap *, port_bitmap *selected)
{
    *selected = port_bitmap{};
    return 0;
}

int stp_out_get_tagged_vlan_ports(int, port_bitmap *ports)
{
    *ports = port_bitmap{};
    return 0;
}

int is_rstp_global_mode(void)
{
    // This agrees with SW_FORCE_VERSION, whose 2 is the RSTP protocol version; change the two
    // together.
    return 1;
}

void stp_show_bmp(const char *label, const port_bitmap *)
{
    sbmlog(7, nullptr, "%s%s\n", label, "not yet");
}

// The engine reaches these functions through its program's out pointer, which must be set to this
// table before an instance is created. Designated initialisers have to follow the member order of
// stp_out_ops, and a member left out would be null.
const stp_out_ops sw_stp_out = {
    .get_port_mac = stp_out_get_port_mac,
    .get_port_name = stp_out_get_port_name,
    .get_init_port_cfg = stp_out_get_init_port_cfg,
    .get_port_link_status = stp_out_get_port_link_status,
    .get_port_oper_speed = stp_out_get_port_oper_speed,
    .get_duplex = stp_out_get_duplex,
    .set_port_state = stp_out_set_port_state,
    .flush_lt = stp_out_flush_lt,
    .set_new_root_trap = stp_out_set_new_root_trap,
    .set_topology_change_trap = stp_out_set_topology_change_trap,
    .is_rstp_global_mode = is_rstp_global_mode,
    .get_dst_mac = stp_out_get_dst_mac,
    .tx_bpdu = stp_out_tx_bpdu,
    .get_all_ports_bmp = stp_out_get_all_ports_bmp,
    .get_init_stpm_cfg = stp_out_get_init_stpm_cfg,
    .flush_port_lt = stp_out_flush_port_lt,
    .set_hardware_mode = stp_out_set_hardware_mode,
    .is_vlan_mode = stp_out_is_vlan_mode,
    .is_tag_alive = stp_out_is_tag_alive,
    .get_vlans_ports = stp_out_get_vlans_ports,
    .select_tagged_ports = stp_out_select_tagged_ports,
    .get_tagged_vlan_ports = stp_out_get_tagged_vlan_ports,
    .show_bmp = stp_show_bmp,
};
