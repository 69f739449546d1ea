// Spanning-tree engine: the port record of an instance and its lifecycle.
#pragma once

#include "bridgewd/engine/statmch.h"
#include "bridgewd/engine/vector.h"

#include <cstddef>
#include <cstdint>

struct stpm;

// Port roles (role, selectedRole).
enum stp_role : uint32_t {
    DisabledPort = 0,
    AlternatePort = 1,
    BackupPort = 2,
    RootPort = 3,
    DesignatedPort = 4,
    NonStpPort = 5,
};
extern const char *const stp_role_names[6];

// BPDU role codes (bits 2-3 of the flags).
constexpr uint8_t RSTP_PORT_ROLE_UNKN = 0;
constexpr uint8_t RSTP_PORT_ROLE_ALTBACK = 1;
constexpr uint8_t RSTP_PORT_ROLE_ROOT = 2;
constexpr uint8_t RSTP_PORT_ROLE_DESGN = 3;

// BPDU types.
constexpr uint8_t BPDU_CONFIG_TYPE = 0x00;
constexpr uint8_t BPDU_RSTP = 0x02;
constexpr uint8_t BPDU_TOPO_CHANGE_TYPE = 0x80;
constexpr uint8_t BPDU_NONE_RECEIVED = 0xff;

// infoIs.
enum stp_info_is : uint32_t { Mine = 0, Aged = 1, Received = 2, Disabled = 3 };

// rcvdMsg.
enum stp_rcvd_msg : uint32_t {
    SuperiorDesignateMsg = 0,
    RepeatedDesignateMsg = 1,
    ConfirmedRootMsg = 2,
    OtherMsg = 3,
};

constexpr int STP_TIMERS = 9;
constexpr uint32_t STP_EDGE_DELAY = 5;  // seconds of lnkWhile

struct stp_port {
    stp_port *next;
    state_mach *info, *roletrns, *sttrans, *topoch, *migrate, *transmit, *p2p, *edge, *pcost;
    state_mach *machines;   // stepping order: info, edge, pcost, p2p, roletrns, ...
    stpm *owner;

    // The nine timers, in seconds, in the order of `timers`.
    uint32_t fdWhile, helloWhen, mdelayWhile, rbWhile, rcvdInfoWhile, rrWhile, tcWhile,
        txCount, lnkWhile;
    uint32_t *timers[STP_TIMERS];

    stp_bool agreed;
    stp_vector designPrio;
    stp_times designTimes;
    stp_bool forward, forwarding;
    uint32_t infoIs;
    stp_bool initPm;
    stp_bool learn, learning;
    stp_bool mcheck;
    stp_vector msgPrio;
    stp_times msgTimes;
    stp_bool newInfo;
    stp_bool putOffNewInfo;
    stp_bool autoEdge;
    stp_bool operEdge;
    stp_bool adminEdge;
    stp_bool portEnabled;
    uint16_t port_id;       // priority << 8 plus the port index
    stp_vector portPrio;
    stp_times portTimes;
    stp_bool proposed, proposing;
    stp_bool rcvdBpdu;
    uint32_t rcvdMsg;
    stp_bool rcvdRSTP, rcvdSTP, rcvdTc, rcvdTcAck, rcvdTcn;
    stp_bool reRoot, reselect;
    uint32_t role;
    stp_bool selected;
    uint32_t selectedRole;
    stp_bool sendRSTP;
    stp_bool sync, synced, tc, tcAck, tcProp, updtInfo;
    stp_bool bos;           // last designated message better than or equal to portPrio
    uint8_t msgBpduVersion, msgBpduType, msgPortRole, msgFlags;
    uint32_t adminPCost;    // 0: from the link speed
    uint32_t operPCost;
    uint32_t operSpeed;     // Mb/s
    uint32_t usedSpeed;     // all ones: none yet
    stp_bool adminEnable;
    stp_bool adminNonStp;
    stp_bool p2p_recompute;
    stp_bool operPointToPointMac;
    uint32_t adminPointToPointMac;
    uint8_t strictTxFlags;
    uint32_t rx_cfg_bpdu_cnt, rx_rstp_bpdu_cnt, rx_tcn_bpdu_cnt;
    uint32_t tx_cfg_bpdu_cnt, tx_rstp_bpdu_cnt, tx_tcn_bpdu_cnt;
    uint32_t uptime;
    stp_bool tcTrap;
    uint32_t port_index;    // 1-based
    char port_name[9];
    uint8_t mac[6];
    uint32_t skip_rx;
    uint32_t skip_tx;
};

// A new port at the head of the instance's list, or null (and an error
// line) when the instance has a port with that index.  An allocation
// failure ends the process (-6).  Freed with STP_port_delete.
stp_port *STP_port_create(stpm *stpm, int port_index);
void STP_port_init(stp_port *this_, stpm *stpm, int check_link);
void STP_port_delete(stp_port *this_);

// Hands a received BPDU, from its 802.3 length field on, to the port.
int STP_port_rx_bpdu(stp_port *this_, const uint8_t *bpdu, size_t len);

// Switches tracing of the named machine, or of all with "all".  Returns 0.
int STP_port_trace_state_machine(stp_port *this_, const char *mach_name, int enadis,
                                 int vlan_id);
// Hook called by the role transition machine on entering a traced state.
void STP_port_trace_flags(const char *title, stp_port *port);
