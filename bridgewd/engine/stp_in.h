// Spanning-tree engine API: the only way into the engine.  Every entry
// point takes the engine lock of the current context (unless said
// otherwise), finds its instance and port, checks its arguments and answers
// a code of stp_error.
#pragma once

#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/vector.h"

#include <cstddef>
#include <cstdint>

// Instance types.
constexpr int STP_PORT_BASED = 0;
constexpr int STP_TAG_BASED = 2;

// Kinds of the last event fed in (stp_engine::tev).
constexpr uint32_t STP_EV_PORT_ENABLED = 0;
constexpr uint32_t STP_EV_PORT_DISABLED = 1;
constexpr uint32_t STP_EV_SPEED = 2;
constexpr uint32_t STP_EV_DUPLEX = 3;
constexpr uint32_t STP_EV_BPDU = 4;
constexpr uint32_t STP_EV_TICK = 5;
constexpr uint32_t STP_EV_CONFIG = 6;

// Bridge state record.
struct stpm_state {
    int32_t vlan_id;
    uint32_t admin_state;
    uint32_t reserved;
    port_bitmap ports;
    uint16_t operDesignatedRxTag;
    uint16_t operDesignatedTxTag;
    struct bridge_id designated_root;
    uint32_t root_path_cost;
    struct bridge_id designated_bridge;
    uint32_t timeSince_Topo_Change;
    uint32_t Topo_Change_Count;
    uint8_t Topo_Change;
    uint16_t root_port;
    int32_t max_age;
    int32_t hello_time;
    int32_t forward_delay;
    struct bridge_id bridge_id;
};

// Port state record; port_no is the input.
struct port_state {
    int32_t port_no;
    uint16_t port_id;
    int32_t state;          // 0 disabled, 1 discarding, 2 learning, 3 forwarding
    uint32_t path_cost;
    bridge_id designated_root;
    uint32_t designated_cost;
    bridge_id designated_bridge;
    uint16_t designated_port;
    int32_t infoIs;
    uint16_t synced;
    uint16_t proposing;
    uint32_t rx_cfg_bpdu_cnt, rx_rstp_bpdu_cnt, rx_tcn_bpdu_cnt;
    uint32_t tx_cfg_bpdu_cnt, tx_rstp_bpdu_cnt, tx_tcn_bpdu_cnt;
    int32_t fdWhile, helloWhen, mdelayWhile, rbWhile, rcvdInfoWhile, rrWhile, tcWhile, txCount,
        lnkWhile;
    uint32_t uptime;
    uint32_t oper_path_cost;
    char role;              // ' ' A B R D, '-' non-STP, '?' other
    uint8_t oper_p2p;
    uint8_t oper_edge;
    uint8_t partner_slow;   // the partner speaks only the old protocol
    uint8_t tcAck;
    uint8_t tc;
    uint8_t sendRSTP;
};

// ---- layer, instances and ports ------------------------------------------------

// No lock.  The number of ports is clipped to the bitmap's 200.
void stp_in_init(int max_port);
// No lock.  While 0, link changes are only recorded.
void stp_in_set_mode(int active);
// Type 0 reads ports (may be null), any other type reads tags.
int stp_in_stpm_create(int vlan_id, const char *name, int type, const port_bitmap *ports,
                       const stp_tags *tags);
int stp_in_stpm_delete(int vlan_id);
// Ports first..last (in either order, clipped to 1..number of ports).
int stp_in_insert_ports(int first, int last);
int stp_in_remove_ports(int first, int last);
void stp_in_update_instances();
// No lock.
const char *stp_in_get_error_explanation(int code);
// Logs and ends the process with the code.
[[noreturn]] void stp_in_fatal(const char *where, const char *what, int code);

// ---- configuration ------------------------------------------------------------------

// A disabling set clears cfg->mask.
int stp_in_stpm_set_cfg(int vlan_id, stpm_cfg *cfg);
int stp_in_stpm_get_cfg(int vlan_id, stpm_cfg *cfg);
int stp_in_set_port_cfg(int vlan_id, const port_cfg *cfg);
int stp_in_port_get_cfg(int vlan_id, int port_index, port_cfg *cfg);
// Sets cfg->mask to the fields that differ from the defaults.
void stp_in_get_port_cfg_mask(port_cfg *cfg);

// ---- events -------------------------------------------------------------------------

// A whole received frame, from the destination address, without a switch
// tag; length counts from the destination address.
int stp_in_rx_bpdu(int tag, int port_index, const uint8_t *frame, size_t length);
// Instances ticked plus test BPDUs sent.
int stp_in_one_second();
int stp_in_enable_port(int port_index, int enable);
int stp_in_changed_port_speed(int port_index, int speed);
int stp_in_changed_port_duplex(int port_index);
// No lock.  header points at the 802.3 length field (byte 12) of a frame of
// frame_length bytes; nothing is read unless the frame holds the 7 header
// bytes.  0 or 17-21.
int stp_in_check_bpdu_header(const uint8_t *header, size_t frame_length);

// ---- state queries ----------------------------------------------------------------

int stp_in_stpm_get_state(int vlan_id, stpm_state *state);
int stp_in_port_get_state(int vlan_id, port_state *state);
int stp_in_is_root_port(int port_index);
// With force, 1 without the lock.
int stp_in_is_port_in_active_topology(int port_index, int force);
int stp_in_get_is_stpm_created(int vlan_id);
int stp_in_get_is_stpm_enabled(int vlan_id);
// The name, always terminated within size; -1 without the instance.
int stp_in_stpm_get_name_by_id(int vlan_id, char *buf, size_t size);

// ---- tag-based instances --------------------------------------------------------------

int stp_in_check_set_vlan_ports(int tag);
int stp_in_check_set_vlan_tag(int old_tag, int new_tag);
int stp_in_check_del_vlan(int tag);
int stp_in_check_new_vlan(int tag, const port_bitmap *ports);
int stp_in_update_new_vlan(int tag);
int stp_in_update_del_vlan(int tag, const port_bitmap *ports);
int stp_in_update_clear_vlans();
int stp_in_update_set_vlan_ports();
int stp_in_update_set_vlan_tag();
// No lock.
void stp_in_disable_all_tagged();
int stp_in_get_number_of_enabled_tag_based();

// ---- test mode and traces -------------------------------------------------------------

// Each needs an instance in test mode, else STP_Another_Error.
int stp_in_dbg_stt_set_type(int vlan_id, int type);
int stp_in_dbg_sttx(int vlan_id, int count, int period, const port_bitmap *ports);
int stp_in_dbg_force_sttx(int vlan_id, const port_bitmap *ports);
int stp_in_dbg_stt_set_bit(int vlan_id, int bit, int value, const port_bitmap *ports);
int stp_in_dbg_stt_set_role(int vlan_id, int role, const port_bitmap *ports);
int stp_in_dbg_stt_set_flags(int vlan_id, int flags, const port_bitmap *ports);
int stp_in_dbg_stt_set_fd(int vlan_id, int seconds, const port_bitmap *ports);
int stp_in_dbg_stt_set_hellot(int vlan_id, int seconds, const port_bitmap *ports);
int stp_in_dbg_stt_set_max_age(int vlan_id, int seconds, const port_bitmap *ports);
int stp_in_dbg_stt_set_message_age(int vlan_id, int seconds, const port_bitmap *ports);
int stp_in_dbg_stt_set_port_id(int vlan_id, int port_id, const port_bitmap *ports);
int stp_in_dbg_stt_set_rpc(int vlan_id, int root_path_cost, const port_bitmap *ports);
int stp_in_dbg_stt_set_brid(int vlan_id, int which, const bridge_id *br_id,
                            const port_bitmap *ports);
// These two need only an existing instance.
int stp_in_dbg_stt_show(int vlan_id, const port_bitmap *ports);
int stp_in_dbg_set_port_trace(const char *mach_name, int enable, int vlan_id,
                              const port_bitmap *ports);
