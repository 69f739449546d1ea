// Spanning-tree engine: the state machine record every protocol machine is
// built on, its trace line and the state moves the machines share.
#pragma once

#include <cstdint>

struct stp_port;
struct stpm;

constexpr uint32_t BEGIN = 9999;

struct state_mach;
using stp_enter_fn = void (*)(state_mach *m);
using stp_check_fn = uint32_t (*)(state_mach *m);  // 1 when it moved the machine
using stp_name_fn = const char *(*)(int state);

struct state_mach {
    state_mach *next;        // next machine of the owner's list
    char name[9];
    uint8_t debug;           // trace flag
    uint32_t changeState;    // an entry into State is pending
    uint32_t State;          // BEGIN or an index into the machine's name table
    stp_enter_fn enter_state;
    stp_check_fn check_conditions;
    stp_name_fn get_state_name;
    union {
        stp_port *port;      // the nine port machines
        stpm *instance;      // the role selection machine
        void *any;
    } owner;
};

// A new reset machine; an allocation failure ends the process (-6).
// Freed with STP_state_mach_delete.
state_mach *STP_state_mach_create(stp_enter_fn enter_state, stp_check_fn check_conditions,
                                  stp_name_fn get_state_name, void *owner, const char *name);
void STP_state_mach_delete(state_mach *m);
void STP_state_mach_reset(state_mach *m);
void STP_state_mach_begin(state_mach *m);

// Separators of the trace line: a move decided by a check, a follow-on
// entry run at once, and any other move an entry makes by itself.
constexpr const char *STP_SEP_CHECK = " ";
constexpr const char *STP_SEP_FOLLOW = "s";
constexpr const char *STP_SEP_ENTRY = "";

// Writes the trace line for a move of a traced port machine from `from`
// to `to` (nothing out of BEGIN or onto the same state).
void STP_state_mach_trace(const state_mach *m, uint32_t from, uint32_t to, const char *sep);
// The line itself, written whenever the machine is traced.
void STP_state_mach_trace_line(const state_mach *m, uint32_t from, uint32_t to, const char *sep);

// The move a check makes: trace, State = new_state, changeState = 1; returns 1.
uint32_t STP_state_mach_move(state_mach *m, uint32_t new_state);
// The move of an entry onto a follow-on state whose entry runs at once.
void STP_state_mach_follow(state_mach *m, uint32_t new_state);
// The move of an entry onto a state whose entry does not run now.
void STP_state_mach_settle(state_mach *m, uint32_t new_state);
// As a check's move, traced with separator "".  Returns 1.
int STP_hop_2_state(state_mach *m, uint32_t new_state);

// Name of a state from a machine's table: "Begin" for BEGIN, "?" outside it.
const char *STP_state_name(const char *const *names, int count, int state);
