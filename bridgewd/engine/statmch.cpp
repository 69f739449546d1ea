// Spanning-tree engine: state machine records, their moves and trace line,
// and the engine context with its callback table.
#include "bridgewd/engine/statmch.h"

#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"
#include "bridgewd/engine/stpm.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

stp_engine mach_program_engine;
// Null until a scope sets it, and separate in each thread, so a thread outside a scope works on
// the program's engine.
thread_local stp_engine *mach_current_engine = nullptr;

}  // namespace

// ---- engine context ---------------------------------------------------------------

stp_engine *stp_engine_program()
{
    return &mach_program_engine;
}

stp_engine *stp_engine_current()
{
    return mach_current_engine ? mach_current_engine : &mach_program_engine;
}

// Scopes nest: each keeps the pointer it found and puts that one back at its end, so they must end
// in the reverse order of their start.
stp_engine_scope::stp_engine_scope(stp_engine *ctx) : saved_(mach_current_engine)
{
    mach_current_engine = ctx;
}

stp_engine_scope::~stp_engine_scope()
{
    mach_current_engine = saved_;
}

const stp_out_ops &stp_out()
{
    // Looked up through the current engine on each call, so the table must be set before the first
    // callback is used.
    const stp_out_ops *out = stp_engine_current()->out;
    SB_ASSERT(out != nullptr);
    return *out;
}

void stp_out_init_semaphore(const char *, int) {}

// Locks the engine that is current at this moment, so the release must run while the same engine
// is current. Both arguments are ignored.
void stp_out_get_semaphore(const char *, int)
{
    stp_engine_current()->lock.lock();
}

void stp_out_release_semaphore(const char *, int)
{
    stp_engine_current()->lock.unlock();
}

// ---- machines -------------------------------------------------------------------

state_mach *STP_state_mach_create(stp_enter_fn enter_state, stp_check_fn check_conditions,
                                  stp_name_fn get_state_name, void *owner, const char *name)
{
    // Zeroed memory leaves next null and debug 0, so a new machine is unlinked and untraced.
    auto *m = static_cast<state_mach *>(calloc(1, sizeof(state_mach)));
    if (!m) {
        sbmlog(LOG_ERR, nullptr, "failure: %s: %s: %d\n", "malloc", "state machine", -6);
        exit(-6);
    }
    // A name longer than eight characters is cut to fit the nine-byte field.
    snprintf(m->name, sizeof m->name, "%s", name);
    m->enter_state = enter_state;
    m->check_conditions = check_conditions;
    m->get_state_name = get_state_name;
    m->owner.any = owner;
    STP_state_mach_reset(m);
    return m;
}

state_mach *STP_mach_create(const stp_mach_ops *ops, void *owner)
{
    return STP_state_mach_create(ops->enter_state, ops->check_conditions, ops->get_state_name,
                                 owner, ops->name);
}

void STP_state_mach_delete(state_mach *m)
{
    free(m);
}

// Also drops a pending entry, and unlike begin runs no entry action.
void STP_state_mach_reset(state_mach *m)
{
    m->State = BEGIN;
    m->changeState = 0;
}

void STP_state_mach_begin(state_mach *m)
{
    m->State = BEGIN;
    m->enter_state(m);
}

void STP_state_mach_trace(const state_mach *m, uint32_t from, uint32_t to, const char *sep)
{
    if (from == BEGIN || from == to)
        return;
    STP_state_mach_trace_line(m, from, to, sep);
}

void STP_state_mach_trace_line(const state_mach *m, uint32_t from, uint32_t to, const char *sep)
{
    // Only port machines are ever traced: the role selection machine's
    // flag is never set.
    if (m->debug != 1)
        return;
    // The owner union is read as a port here, so setting debug to 1 on a machine owned by an
    // instance would misread the pointer.
    const stp_port *port = m->owner.port;
    sbmlog(LOG_DEBUG, nullptr, "%-8s(%s-%s)%s: %s=>%s\n", m->name,
           STP_stpm_trace_name(port->owner), port->port_name, sep,
           m->get_state_name(static_cast<int>(from)), m->get_state_name(static_cast<int>(to)));
}

uint32_t STP_state_mach_move(state_mach *m, uint32_t new_state)
{
    // Traced first, because the line needs the old State that the next step overwrites.
    STP_state_mach_trace(m, m->State, new_state, STP_SEP_CHECK);
    m->State = new_state;
    m->changeState = 1;
    return 1;
}

void STP_state_mach_follow(state_mach *m, uint32_t new_state)
{
    STP_state_mach_trace(m, m->State, new_state, STP_SEP_FOLLOW);
    m->State = new_state;
    // The entry function is handed nothing but the machine, so State must already hold the new
    // value.
    m->enter_state(m);
}

void STP_state_mach_settle(state_mach *m, uint32_t new_state)
{
    STP_state_mach_trace(m, m->State, new_state, STP_SEP_ENTRY);
    m->State = new_state;
}

int STP_hop_2_state(state_mach *m, uint32_t new_state)
{
    STP_state_mach_trace(m, m->State, new_state, STP_SEP_ENTRY);
    m->State = new_state;
    m->changeState = 1;
    return 1;
}

const char *STP_state_name(const char *const *names, int count, int state)
{
    // Tested before the range check, which would turn 9999 into "?".
    if (static_cast<uint32_t>(state) == BEGIN)
        return "Begin";
    if (state < 0 || state >= count)
        return "?";
    return names[state];
}
