// Spanning-tree engine: the engine context that holds everything the engine
// keeps beyond its records, and the table of callbacks into the program.
//
// Every engine operation acts on the calling thread's current context: the
// program's one context unless a scoped selector chose another (tests that
// run several bridges in one process).  The engine takes no lock itself: its
// callers hold the context's lock around every call.
#pragma once

#include "bridgewd/engine/vector.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

struct stpm;

constexpr int STP_FRAME_SIZE = 64;

// Port states of set_port_state.
constexpr int STP_PORT_BLOCKING = 1;
constexpr int STP_PORT_LEARNING = 2;
constexpr int STP_PORT_FORWARDING = 3;

// Bridge configuration record of the engine API layer.  On a set, `mask`
// names the fields to apply; on a get, the fields that differ from the
// defaults.
struct stpm_cfg {
    uint32_t vlan_id;
    uint32_t mask;
    uint32_t uid_en;        // admin state wanted: 0, 1 or 2
    uint32_t type;          // 0 port-based, 2 tag-based
    uint16_t adminDesignatedRxTag;
    uint16_t adminDesignatedTxTag;
    char name[20];          // always terminated
    port_bitmap port_bmp;
    int32_t bridge_priority;
    int32_t max_age;
    int32_t hello_time;
    int32_t forward_delay;
    int32_t force_version;  // below 2: STP only
    int32_t hold_time;
};

// stpm_cfg mask bits.
constexpr uint32_t BR_CFG_STATE = 0x1;
constexpr uint32_t BR_CFG_PRIO = 0x2;
constexpr uint32_t BR_CFG_AGE = 0x4;
constexpr uint32_t BR_CFG_HELLO = 0x8;
constexpr uint32_t BR_CFG_DELAY = 0x10;
constexpr uint32_t BR_CFG_FORCE_VER = 0x20;
constexpr uint32_t BR_CFG_RX_TAG = 0x4000;
constexpr uint32_t BR_CFG_TX_TAG = 0x8000;

// Port configuration record of the engine API layer; the engine reads a
// port's defaults from it when the port is created.
struct port_cfg {
    uint32_t mask;
    port_bitmap port_bmp;
    int32_t port_priority;
    uint32_t admin_port_path_cost;  // 0 = automatic
    int32_t adminPointToPointMac;   // 0 force yes, 1 force no, 2 from the duplex
    uint8_t adminEdge;
    uint8_t autoEdge;
    uint8_t adminNonStp;
    uint8_t strictTxFlags;
    uint32_t skip_rx;
    uint32_t skip_tx;
};

// port_cfg mask bits.
constexpr uint32_t PT_CFG_COST = 0x2;
constexpr uint32_t PT_CFG_PRIO = 0x4;
constexpr uint32_t PT_CFG_P2P = 0x8;
constexpr uint32_t PT_CFG_EDGE = 0x10;
constexpr uint32_t PT_CFG_MCHECK = 0x20;  // no field: a protocol check
constexpr uint32_t PT_CFG_NON_STP = 0x40;
constexpr uint32_t PT_CFG_STRICT = 0x80;
constexpr uint32_t PT_CFG_AUTO_EDGE = 0x100;
constexpr uint32_t PT_CFG_SKIP_RX = 0x10000;
constexpr uint32_t PT_CFG_SKIP_TX = 0x20000;

// The callbacks into the program (the switch side in bridgewd).  The engine
// uses no result beyond those named here.  Every member must be set.
struct stp_out_ops {
    void (*get_port_mac)(int port_index, uint8_t mac[6]);
    const char *(*get_port_name)(int port_index);
    int (*get_init_port_cfg)(int vlan_id, int port_index, port_cfg *cfg);
    int (*get_port_link_status)(int port_index);      // nonzero: link up
    int (*get_port_oper_speed)(int port_index, int *factor);  // Mb/s; cost divisor
    int (*get_duplex)(int port_index);                // 1 full duplex
    int (*set_port_state)(int port_index, stp_tags *tags, int state, const char *reason);
    int (*flush_lt)(const port_bitmap *ports, stp_tags *tags, const char *reason);
    int (*set_new_root_trap)(int vlan_id);
    int (*set_topology_change_trap)(int vlan_id, int port_index, const char *port_name,
                                    int forwarding);
    int (*is_rstp_global_mode)();
    void (*get_dst_mac)(uint8_t mac[6]);
    // The whole frame; the result is passed on.
    int (*tx_bpdu)(int port_index, int tag, const uint8_t *frame, size_t length, int trace);

    // Used by the engine API layer.
    void (*get_all_ports_bmp)(port_bitmap *ports);
    int (*get_init_stpm_cfg)(int vlan_id, stpm_cfg *cfg);
    int (*flush_port_lt)(int port_index);
    int (*set_hardware_mode)(int mode, const char *reason);
    int (*is_vlan_mode)();
    int (*is_tag_alive)(int tag);
    int (*get_vlans_ports)(const stp_tags *tags, port_bitmap *ports);
    int (*select_tagged_ports)(const port_bitmap *ports, port_bitmap *selected);
    int (*get_tagged_vlan_ports)(int tag, port_bitmap *ports);
    void (*show_bmp)(const char *label, const port_bitmap *ports);
};

struct stp_engine {
    stpm *instances = nullptr;          // head of the instance list
    uint8_t frame[STP_FRAME_SIZE] = {};  // the one frame every BPDU is built in
    int dbg_loop_cnt = 0;               // entries run by the last tick's update
    std::recursive_mutex lock;          // held by the callers around every engine call
    const stp_out_ops *out = nullptr;

    // The engine API layer's values.
    uint32_t max_port = 0;              // port indexes run 1..max_port
    port_bitmap present_ports = {};
    port_bitmap enabled_ports = {};     // ports with a link
    stp_tags free_tags = {};            // tags no tag-based instance uses
    uint16_t tb_enabled = 0;            // enabled tag-based instances
    uint32_t active = 1;                // 0: link changes are only recorded
    uint32_t tev = 0;                   // kind of the last event fed in
    uint32_t nev = 0;                   // events fed in, 0..99
    uint32_t dbg_rstp_deny = 0;         // 1: every received BPDU is dropped
    uint32_t sec_trace_cnt = 0;         // ticks left of the trace burst
    uint32_t rstp_hw_trace = 0;
};

// The current context's lock, recursive, taken by every engine API entry
// point.  The source name and line are not used.
void stp_out_init_semaphore(const char *file, int line);
void stp_out_get_semaphore(const char *file, int line);
void stp_out_release_semaphore(const char *file, int line);

// The calling thread's current context.
stp_engine *stp_engine_current();
// The program's one context.
stp_engine *stp_engine_program();

// Selects another context for the calling thread while it lives.
class stp_engine_scope {
public:
    explicit stp_engine_scope(stp_engine *ctx);
    ~stp_engine_scope();
    stp_engine_scope(const stp_engine_scope &) = delete;
    stp_engine_scope &operator=(const stp_engine_scope &) = delete;

private:
    stp_engine *saved_;
};

// The current context's callbacks (a program that installed none is broken).
const stp_out_ops &stp_out();
