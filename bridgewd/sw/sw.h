// bridgewd's switch side: the raw packet socket on "eth0" through which
// BPDUs go in and out with the switch's special tag, the per-port link
// cache that turns link changes into engine events, and the callbacks
// through which the spanning-tree engine asks about ports and sets their
// states.  Everything here runs on bridgewd's main thread, apart from the
// callbacks, which run inside engine calls with the engine lock held.
#pragma once

#include "bridgewd/engine/engine.h"
#include "sbtd/slots/nm/nm_kendin.h"

#include <cstddef>
#include <cstdint>
#include <linux/filter.h>

constexpr const char SW_IFNAME[] = "eth0";
constexpr int SW_FRAME_BUF = 1500;
constexpr int SW_LINK_CACHE = 6;   // ports 1-4 used
constexpr int SW_STATIC_ENTRY = 1; // static address entry of the group MAC
constexpr int SW_FILTER_LEN = 9;

// 0, or -1 when there is no switch.  A socket that cannot be set up ends
// the process with status 1.
int sw_stp_init(const uint8_t group_mac[6]);
// Socket closed, every port forwarding (the recorded setters are kept),
// static entry 1 cleared, switch started.
void sw_non_stp(void);
// sw_check_port_link for ports 1-4 in order.
void sw_periodic(void);
// The raw socket, or -1 with a log line.
int sw_get_fd(void);
// A port outside 0-5 is an assertion stop.
int sw_cached_link(int port);
// Sends from the one port: nm_kdn_send's result, or -1 with the socket closed.
int sw_send_packet(int port, int tag, const uint8_t *frame, size_t length, int dump);
// Every waiting frame to the engine until one is not the switch's; 0.
int sw_handle_packets(void);
void sw_fini(void);
// Reads the port's link and feeds a change to the engine; 0.
int sw_check_port_link(kdn_device *sw, int port);
// The port's recorded setter again, for SFP ports only; 0.
int sw_apply_port_state(kdn_device *sw, int port);

// The socket filter that passes only tagged frames to the group MAC.
void sw_build_filter(const uint8_t group_mac[6], sock_filter prog[SW_FILTER_LEN]);

// The engine's event entries the switch side feeds; tests put recording
// ones in their place.
struct sw_engine_entries {
    int (*enable_port)(int port_index, int enable);
    int (*changed_port_speed)(int port_index, int speed);
    int (*changed_port_duplex)(int port_index);
    int (*rx_bpdu)(int tag, int port_index, const uint8_t *frame, size_t length);
};
extern const sw_engine_entries sw_engine_default;
extern const sw_engine_entries *sw_engine;

// ---- engine callbacks --------------------------------------------------------------

int stp_out_get_port_link_status(int port);
int stp_out_get_port_oper_speed(int port, int *factor);
int stp_out_get_duplex(int port);
int stp_out_set_port_state(int port, stp_tags *tags, int state, const char *reason);
int stp_out_flush_lt(const port_bitmap *ports, stp_tags *tags, const char *reason);
int stp_out_flush_port_lt(int port);
int stp_out_tx_bpdu(int port, int tag, const uint8_t *frame, size_t length, int dump);
void stp_out_get_dst_mac(uint8_t mac[6]);
void stp_out_get_port_mac(int port, uint8_t mac[6]);
const char *stp_out_get_port_name(int port);
void stp_out_get_all_ports_bmp(port_bitmap *ports);
// The defaults; -1.
int stp_out_get_init_stpm_cfg(int vlan_id, stpm_cfg *cfg);
int stp_out_get_init_port_cfg(int vlan_id, int port, port_cfg *cfg);
int stp_out_set_hardware_mode(int mode, const char *reason);
int stp_out_set_new_root_trap(int vlan_id);
int stp_out_set_topology_change_trap(int vlan_id, int port, const char *port_name, int forwarding);
int stp_out_is_vlan_mode(void);
int stp_out_is_tag_alive(int tag);
int stp_out_get_vlans_ports(const stp_tags *tags, port_bitmap *ports);
int stp_out_select_tagged_ports(const port_bitmap *ports, port_bitmap *selected);
int stp_out_get_tagged_vlan_ports(int tag, port_bitmap *ports);
int is_rstp_global_mode(void);
void stp_show_bmp(const char *label, const port_bitmap *ports);

// The callbacks as the engine's table.
extern const stp_out_ops sw_stp_out;
