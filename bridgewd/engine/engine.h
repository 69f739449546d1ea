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
    // The whole 64-byte frame; the result is passed on.
    int (*tx_bpdu)(int port_index, int tag, const uint8_t *frame, size_t length, int trace);
};

struct stp_engine {
    stpm *instances = nullptr;          // head of the instance list
    uint8_t frame[STP_FRAME_SIZE] = {};  // the one frame every BPDU is built in
    int dbg_loop_cnt = 0;               // entries run by the last tick's update
    std::recursive_mutex lock;          // held by the callers around every engine call
    const stp_out_ops *out = nullptr;
};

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
