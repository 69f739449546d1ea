// Spanning-tree engine: bridge instances, the stepping loop and the tick.
#include "bridgewd/engine/stpm.h"

#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// One check pass over every machine; all are checked, their results summed.
uint32_t stpm_check_all(stpm *this_)
{
    // The flags are cleared before each check, so stpm_enter_all acts only on moves found in this
    // pass.
    uint32_t sum = 0;
    this_->rolesel->changeState = 0;
    sum += this_->rolesel->check_conditions(this_->rolesel);
    for (stp_port *port = this_->ports; port; port = port->next) {
        if (port->adminNonStp)
            continue;
        for (state_mach *m = port->machines; m; m = m->next) {
            m->changeState = 0;
            sum += m->check_conditions(m);
        }
    }
    return sum;
}

// One enter pass; each machine settles before the next is entered.  False
// when a machine did not settle within the bound.
bool stpm_enter_all(stpm *this_, int *entries)
{
    // Entered once at most; a follow-up move of rolesel waits for the next check pass of
    // STP_stpm_update.
    if (this_->rolesel->changeState) {
        this_->rolesel->enter_state(this_->rolesel);
        (*entries)++;
    }
    for (stp_port *port = this_->ports; port; port = port->next) {
        if (port->adminNonStp)
            continue;
        for (state_mach *m = port->machines; m; m = m->next) {
            if (!m->changeState)
                continue;
            // Follows a chain of moves at once: an sttrans machine in DISCARDING with learn and
            // forward both set enters LEARNING, is rechecked, enters FORWARDING, and stops when
            // the recheck gives 0, which makes two entries.
            int rounds = 0;
            do {
                if (++rounds > STP_UPDATE_MAX_PASSES)
                    return false;
                m->enter_state(m);
                (*entries)++;
                // Cleared before the recheck in the loop condition, so a set flag can only come
                // from that recheck.
                m->changeState = 0;
            } while (m->check_conditions(m));
        }
    }
    return true;
}

void stpm_begin_all(stpm *this_)
{
    STP_state_mach_begin(this_->rolesel);
    for (stp_port *port = this_->ports; port; port = port->next) {
        if (port->adminNonStp)
            continue;
        for (state_mach *m = port->machines; m; m = m->next)
            STP_state_mach_begin(m);
    }
}

// Runs once per tick, so timeSince_Topo_Change counts seconds; it is held at 0 while any port's
// tcWhile runs. Topo_Change_Count grows only on the step from 0 to 1: two ports whose timers
// overlap count as one change.
void stpm_topology_bookkeeping(stpm *this_)
{
    uint32_t change = 0;
    for (stp_port *port = this_->ports; port; port = port->next)
        if (port->tcWhile)
            change = 1;
    if (change != this_->Topo_Change) {
        if (change)
            this_->Topo_Change_Count++;
        this_->Topo_Change = change;
    }
    if (this_->Topo_Change)
        this_->timeSince_Topo_Change = 0;
    else
        this_->timeSince_Topo_Change++;
}

// Turns the flags raised by the machines into traps and clears them, so each is reported once at
// most.
void stpm_send_traps(stpm *this_)
{
    bool new_root = false;
    if (this_->newRootTrap) {
        this_->newRootTrap = 0;
        stp_out().set_new_root_trap(static_cast<int>(this_->vlan_id));
        new_root = true;
    }
    for (stp_port *port = this_->ports; port; port = port->next) {
        if (!port->tcTrap)
            continue;
        // The new-root trap already tells of this tick's change.
        if (!new_root)
            stp_out().set_topology_change_trap(static_cast<int>(this_->vlan_id),
                                               static_cast<int>(port->port_index),
                                               port->port_name,
                                               static_cast<int>(port->forwarding));
        // Cleared even when the new-root trap stood in for it, or the same change would be
        // reported a tick later.
        port->tcTrap = 0;
    }
}

}  // namespace

stpm *STP_stpm_get_the_list()
{
    return stp_engine_current()->instances;
}

const char *STP_stpm_trace_name(const stpm *this_)
{
    return this_->name[0] ? this_->name : "Glbl";
}

stpm *STP_stpm_create(int vlan_id, const char *name)
{
    // The zeroed record gives empty port, bitmap and tag pointers, which STP_stpm_delete can free
    // as they are.
    auto *this_ = static_cast<stpm *>(calloc(1, sizeof(stpm)));
    if (!this_) {
        sbmlog(LOG_ERR, nullptr, "failure: %s: %s: %d\n", "malloc", "stp instance", -6);
        exit(-6);
    }
    stp_engine *ctx = stp_engine_current();
    this_->next = ctx->instances;
    ctx->instances = this_;
    this_->admin_state = STP_DISABLED;
    this_->vlan_id = static_cast<uint32_t>(vlan_id);
    // A longer name is cut to 8 characters plus the terminator; a null one leaves the name empty.
    if (name)
        snprintf(this_->name, sizeof this_->name, "%s", name);
    this_->sttx_numbf = 0;
    this_->sttx_timet = 2;
    this_->sttx_countdown = -1;
    this_->sttx_type = 0;
    this_->rolesel = STP_mach_create(&STP_rolesel_ops, this_);
    this_->machines = this_->rolesel;
    return this_;
}

// Asking for the current state returns STP_OK and touches nothing, so disabling a new instance
// leaves its ports alone.
int STP_stpm_enable(stpm *this_, uint32_t admin_state)
{
    if (admin_state == this_->admin_state)
        return STP_OK;

    if (admin_state == STP_ENABLED) {
        // Both checks come before admin_state changes, so a refused enable leaves the instance in
        // its old state.
        if (!this_->ports)
            return STP_There_Are_No_Ports;
        if (!STP_compute_bridge_id(this_))
            return STP_Cannot_Compute_Bridge_Prio;
        // The bridge starts out as its own root: its own identifier with zeros for the rest, and
        // its own times as the root times.
        STP_VECT_create(&this_->rootPrio, &this_->BrId, 0, &this_->BrId, 0, 0);
        this_->BrTimes.MessageAge = 0;
        this_->rootTimes = this_->BrTimes;
        // Must be set before the start, because STP_stpm_update returns at once in any other
        // state.
        this_->admin_state = STP_ENABLED;
        // Instance 0 is started by its caller.
        if (this_->vlan_id)
            STP_stpm_start(this_);
    } else if (admin_state == STP_TEST) {
        // The machines do not run in this state, so the ports stay blocked until another admin
        // state is set.
        this_->admin_state = STP_TEST;
        for (stp_port *port = this_->ports; port; port = port->next) {
            port->learn = port->forward = 0;
            stp_out().set_port_state(static_cast<int>(port->port_index), this_->tags,
                                     STP_PORT_BLOCKING, "Stp_Test");
        }
    } else {
        // Any value other than STP_ENABLED and STP_TEST lands here and is stored as given.
        this_->admin_state = admin_state;
        STP_stpm_stop(this_);
    }
    return STP_OK;
}

int STP_stpm_start(stpm *this_)
{
    // All ports are initialised before any machine begins, since the machines' checks read the
    // port fields.
    for (stp_port *port = this_->ports; port; port = port->next)
        STP_port_init(port, this_, 1);

    if (stp_out().is_rstp_global_mode()) {
        sbmlog(LOG_DEBUG, nullptr, "%s (all, start stpm[%d])\n", "clearFDB\n",
               static_cast<int>(this_->vlan_id));
        stp_out().flush_lt(this_->ports_bmp, this_->tags, "start stpm");
    }

    this_->timeSince_Topo_Change = 0;
    this_->Topo_Change_Count = 0;
    this_->Topo_Change = 0;
    // Drops a trap left from an earlier run; one raised by the update below goes out with the next
    // tick.
    this_->newRootTrap = 0;

    stpm_begin_all(this_);
    STP_stpm_update(this_);
    return 0;
}

// Opens every port, so traffic passes without the protocol. The switch is set directly because the
// machines no longer run once admin_state has left STP_ENABLED.
void STP_stpm_stop(stpm *this_)
{
    for (stp_port *port = this_->ports; port; port = port->next) {
        STP_port_init(port, this_, 1);
        port->selectedRole = port->role = NonStpPort;
        port->learn = port->forward = 1;
        stp_out().set_port_state(static_cast<int>(port->port_index), this_->tags,
                                 STP_PORT_FORWARDING, "Stp_Stop");
    }
}

void STP_stpm_delete(stpm *this_)
{
    // Comes first, while the ports and tags still exist: the stop hands the tags to the switch for
    // each port.
    STP_stpm_enable(this_, STP_DISABLED);

    for (state_mach *m = this_->machines; m;) {
        state_mach *next = m->next;
        STP_state_mach_delete(m);
        m = next;
    }
    this_->machines = this_->rolesel = nullptr;

    // Ends only because STP_port_delete takes the port off this list.
    while (this_->ports)
        STP_port_delete(this_->ports);

    free(this_->ports_bmp);
    free(this_->tags);

    stp_engine *ctx = stp_engine_current();
    // Walks the links rather than the records, so removing the head needs no special case. The
    // match is by vlan_id, which must therefore be unique in the list.
    for (stpm **link = &ctx->instances; *link; link = &(*link)->next) {
        if ((*link)->vlan_id == this_->vlan_id) {
            *link = (*link)->next;
            break;
        }
    }
    free(this_);
}

int STP_stpm_update(stpm *this_)
{
    if (this_->admin_state != STP_ENABLED)
        return 0;

    int entries = 0;
    // The normal way out is a check pass that sums to 0. Running out of passes and a machine that
    // fails to settle in stpm_enter_all both end at the log line, and the entries run so far are
    // still returned.
    for (int pass = 0; pass < STP_UPDATE_MAX_PASSES; pass++) {
        if (!stpm_check_all(this_))
            return entries;
        if (!stpm_enter_all(this_, &entries))
            break;
    }
    sbmlog(LOG_ERR, nullptr, "STP_stpm_update: %s: machines did not settle in %d passes\n",
           STP_stpm_trace_name(this_), STP_UPDATE_MAX_PASSES);
    return entries;
}

void STP_stpm_one_second(stpm *param)
{
    if (param->admin_state == STP_TEST) {
        sbmlog(LOG_DEBUG, nullptr, "sTP_stpm_one_second: STP_TEST\n");
        return;
    }
    if (param->admin_state != STP_ENABLED) {
        sbmlog(LOG_DEBUG, nullptr, "sTP_stpm_one_second: unknown state %d\n",
               static_cast<int>(param->admin_state));
        return;
    }

    for (stp_port *port = param->ports; port; port = port->next) {
        // The timers stop at 0 instead of wrapping. They are lowered before the update, so a timer
        // at 1 reaches 0 and its expiry is acted on in the same tick.
        if (port->adminNonStp)
            continue;
        for (uint32_t *timer : port->timers)
            if (*timer)
                (*timer)--;
        port->uptime++;
    }

    stp_engine_current()->dbg_loop_cnt = STP_stpm_update(param);
    // Follows the update, because it and the traps read the tcWhile and trap flags the machines
    // have just left.
    stpm_topology_bookkeeping(param);
    stpm_send_traps(param);
}

// Picks the lowest port_index whatever the list order, so the order in which ports were added does
// not matter. Only the address is written; the rest of BrId is kept.
bridge_id *STP_compute_bridge_id(stpm *this_)
{
    stp_port *lowest = nullptr;
    for (stp_port *port = this_->ports; port; port = port->next)
        if (!lowest || port->port_index < lowest->port_index)
            lowest = port;
    if (!lowest)
        return nullptr;
    stp_out().get_port_mac(static_cast<int>(lowest->port_index), this_->BrId.addr);
    return &this_->BrId;
}

// Only marks every port for a new role selection; the roles change when STP_stpm_update next runs.
void STP_stpm_update_after_bridge_management(stpm *this_)
{
    for (stp_port *port = this_->ports; port; port = port->next) {
        port->reselect = 1;
        port->selected = 0;
    }
}

int STP_stpm_recaclulate_designated_tags(stpm *, const char *)
{
    return 0;
}

const char *STP_stpm_get_port_name_by_id(stpm *this_, uint16_t port_id)
{
    for (stp_port *port = this_->ports; port; port = port->next)
        if (port->port_id == port_id)
            return port->port_name;
    return "Undef?";
}
