// Spanning-tree engine: the bridge instance record, its lifecycle, the
// stepping loop that settles all its machines and the one-second tick.
#pragma once

#include "bridgewd/engine/statmch.h"
#include "bridgewd/engine/vector.h"

#include <cstdint>

struct stp_port;

// Admin states.
constexpr uint32_t STP_DISABLED = 0;
constexpr uint32_t STP_ENABLED = 1;
constexpr uint32_t STP_TEST = 2;

// Highest ForceVersion that still means STP only is below this.
constexpr uint32_t STP_FORCE_RSTP = 2;

struct stpm {
    stpm *next;
    stp_port *ports;
    state_mach *rolesel;
    state_mach *machines;        // holds rolesel only
    uint32_t ForceVersion;       // below 2: every port speaks STP
    bridge_id BrId;
    stp_times BrTimes;
    uint16_t rootPortId;         // 0 while this bridge is root
    stp_vector rootPrio;
    stp_times rootTimes;
    uint32_t vlan_id;
    uint32_t type;
    port_bitmap *ports_bmp;      // owned
    stp_tags *tags;              // owned
    uint16_t adminDesignatedRxTag;
    uint16_t adminDesignatedTxTag;
    uint16_t operDesignatedRxTag;
    uint16_t operDesignatedTxTag;
    char name[9];                // empty: traces print "Glbl"
    uint32_t admin_state;
    uint32_t timeSince_Topo_Change;
    uint32_t Topo_Change_Count;
    uint32_t Topo_Change;
    uint32_t newRootTrap;
    port_bitmap sttx_ports;
    int32_t sttx_numbf;
    int32_t sttx_timet;
    int32_t sttx_countdown;
    uint32_t sttx_type;          // 0 RSTP, 1 TCN, 2 configuration
};

// Head of the current context's instance list (null when empty).
stpm *STP_stpm_get_the_list();

// A new disabled instance at the head of the list; an allocation failure
// ends the process (-6).  Freed with STP_stpm_delete.
stpm *STP_stpm_create(int vlan_id, const char *name);
// 0, STP_There_Are_No_Ports or STP_Cannot_Compute_Bridge_Prio.
int STP_stpm_enable(stpm *this_, uint32_t admin_state);
int STP_stpm_start(stpm *this_);
void STP_stpm_stop(stpm *this_);
void STP_stpm_delete(stpm *this_);

// Runs the machines until a check pass finds nothing to do; the number of
// state entries run.  Bounded: a pair of machines that never settles is
// logged and left.
int STP_stpm_update(stpm *this_);
constexpr int STP_UPDATE_MAX_PASSES = 1000;  // far above any real settle

void STP_stpm_one_second(stpm *param);

// &BrId with the address of the lowest port, or null without ports.
bridge_id *STP_compute_bridge_id(stpm *this_);
void STP_stpm_update_after_bridge_management(stpm *this_);
int STP_stpm_recaclulate_designated_tags(stpm *this_, const char *reason);

// The name of the first port with that identifier, or "Undef?".
const char *STP_stpm_get_port_name_by_id(stpm *this_, uint16_t port_id);

// The instance name for traces.
const char *STP_stpm_trace_name(const stpm *this_);
