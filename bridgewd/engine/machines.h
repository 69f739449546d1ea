// Spanning-tree engine: the states of every protocol machine and the
// operation records through which instances and ports create them.
#pragma once

#include "bridgewd/engine/statmch.h"

#include <cstdint>

struct stp_port;
struct stpm;

// One machine kind: the name it is created with and its three operations.
struct stp_mach_ops {
    const char *name;
    stp_enter_fn enter_state;
    stp_check_fn check_conditions;
    stp_name_fn get_state_name;
};

enum rolesel_state : uint32_t { INIT_BRIDGE, ROLE_SELECTION };

enum info_state : uint32_t {
    INFO_DISABLED, INFO_ENABLED, INFO_AGED, INFO_UPDATE, INFO_CURRENT,
    INFO_RECEIVE, INFO_SUPERIOR, INFO_REPEAT, INFO_AGREEMENT,
};

enum roletrns_state : uint32_t {
    INIT_PORT, BLOCK_PORT, BLOCKED_PORT, BACKUP_PORT, ROOT_PROPOSED, ROOT_AGREED, REROOT,
    ROOT_PORT, REROOTED, ROOT_LEARN, ROOT_FORWARD, DESIGNATED_PROPOSE, DESIGNATED_SYNCED,
    DESIGNATED_RETIRED, DESIGNATED_PORT, DESIGNATED_LISTEN, DESIGNATED_LEARN,
    DESIGNATED_FORWARD,
};

enum sttrans_state : uint32_t { DISCARDING, LEARNING, FORWARDING };

enum topoch_state : uint32_t {
    TOPOCH_INIT, INACTIVE, TCACTIVE, DETECTED, NOTIFIED_TC, PROPAGATING, ACKNOWLEDGED,
    NOTIFIED_TCN, TCFLUSH,
};

enum migrate_state : uint32_t { MIGRATE_INIT, SEND_RSTP, SENDING_RSTP, SEND_STP, SENDING_STP };

enum transmit_state : uint32_t {
    TRANSMIT_INIT, TRANSMIT_PERIODIC, IDLE, TRANSMIT_CONFIG, TRANSMIT_TCN, TRANSMIT_RSTP,
};

enum p2p_state : uint32_t { P2P_INIT, P2P_RECOMPUTE, P2P_STABLE };

enum edge_state : uint32_t { EDGE, NOT_EDGE };

enum pcost_state : uint32_t { PCOST_AUTO, PCOST_FORCE, PCOST_STABLE };

extern const stp_mach_ops STP_rolesel_ops;
extern const stp_mach_ops STP_info_ops;
extern const stp_mach_ops STP_roletrns_ops;
extern const stp_mach_ops STP_sttrans_ops;
extern const stp_mach_ops STP_topoch_ops;
extern const stp_mach_ops STP_migrate_ops;
extern const stp_mach_ops STP_transmit_ops;
extern const stp_mach_ops STP_p2p_ops;
extern const stp_mach_ops STP_edge_ops;
extern const stp_mach_ops STP_pcost_ops;

// ---- operations the machines share ------------------------------------------------

// 1 when the last BPDU was a proposal from a designated port on a
// point-to-point link.
int STP_info_record_proposed(state_mach *m);
// rcvdInfoWhile from portTimes: 0 once the information is too old.
void STP_info_updt_rcvd_info_while(state_mach *m);

// Records a role chosen by role selection; `label` names why in the trace.
void STP_rolesel_set_role(const char *label, stpm *stpm, stp_port *port, uint32_t role);
// Resets the root vector and the vectors of ports with own or received
// information after the bridge priority changed; 1 when a port was reset.
int STP_rolesel_update_root_priority(stpm *stpm);

// The value for tcWhile on the machine's port.
uint32_t STP_topoch_new_tc_while(state_mach *m);
// Asks every other port to propagate a change and flushes the non-edge
// ports (the own one only with include_self).
void STP_topoch_flush(state_mach *m, const char *reason, int include_self);

// A machine of that kind owned by `owner`.
state_mach *STP_mach_create(const stp_mach_ops *ops, void *owner);
