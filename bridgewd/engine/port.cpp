// Spanning-tree engine: ports of an instance, their creation with the nine
// machines, initialisation, deletion, reception and trace switches.
#include "bridgewd/engine/port.h"

#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/stpm.h"
#include "bridgewd/engine/transmit.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// Creating each at the head of the list gives the stepping order info,
// edge, pcost, p2p, roletrns, sttrans, migrate, topoch, transmit.
struct port_mach_row {
    const stp_mach_ops *ops;
    // A pointer to member, which lets the one creation loop store each machine in its own named
    // field as well as in the list.
    state_mach *stp_port::*field;
};

const port_mach_row port_mach_creation[] = {
    {&STP_transmit_ops, &stp_port::transmit}, {&STP_topoch_ops, &stp_port::topoch},
    {&STP_migrate_ops, &stp_port::migrate},   {&STP_sttrans_ops, &stp_port::sttrans},
    {&STP_roletrns_ops, &stp_port::roletrns}, {&STP_p2p_ops, &stp_port::p2p},
    {&STP_pcost_ops, &stp_port::pcost},       {&STP_edge_ops, &stp_port::edge},
    {&STP_info_ops, &stp_port::info},
};

// Reads the tags through the owner, so owner and port_index must be set before the first call.
void port_set_state(stp_port *this_, int state, const char *reason)
{
    stp_out().set_port_state(static_cast<int>(this_->port_index), this_->owner->tags, state,
                             reason);
}

// Gathers the addresses of the port's counters so that they can be handled in a loop. lnkWhile
// must stay last, because STP_port_init clears all entries but the last. The pointers lead into
// this very record, so a byte copy of a port would still refer to the original's timers.
void port_fill_timers(stp_port *this_)
{
    uint32_t *const timers[STP_TIMERS] = {
        &this_->fdWhile, &this_->helloWhen, &this_->mdelayWhile,
        &this_->rbWhile, &this_->rcvdInfoWhile, &this_->rrWhile,
        &this_->tcWhile, &this_->txCount, &this_->lnkWhile,
    };
    memcpy(this_->timers, timers, sizeof timers);
}

}  // namespace

const char *const stp_role_names[6] = {"Disabled", "Alternate", "Backup",
                                       "Root",     "Designated", "NonStp"};

// Returns nullptr, changing nothing, when the instance already has a port with this index;
// STP_port_delete relies on that uniqueness. Running out of memory ends the process. The new port
// has its configuration and machines, but the link state, the designated vector and the speed are
// only filled in by STP_port_init.
stp_port *STP_port_create(stpm *stpm, int port_index)
{
    for (stp_port *port = stpm->ports; port; port = port->next) {
        if (port->port_index == static_cast<uint32_t>(port_index)) {
            sbmlog(LOG_ERR, nullptr, "port %s is present at id=%d\n", port->port_name,
                   static_cast<int>(stpm->vlan_id));
            return nullptr;
        }
    }

    // Zeroed memory matters: the machine list must start out empty, and fields not set below start
    // at 0.
    auto *this_ = static_cast<stp_port *>(calloc(1, sizeof(stp_port)));
    if (!this_) {
        sbmlog(LOG_ERR, nullptr, "failure: %s: %s: %d\n", "malloc", "port create", -6);
        exit(-6);
    }
    this_->next = stpm->ports;
    stpm->ports = this_;

    stp_out().get_port_mac(port_index, this_->mac);
    this_->owner = stpm;
    this_->port_index = static_cast<uint32_t>(port_index);
    const char *name = stp_out().get_port_name(port_index);
    snprintf(this_->port_name, sizeof this_->port_name, "%s", name ? name : "");
    this_->uptime = 0;

    // Cleared beforehand because the callback's result is ignored: a field it leaves alone counts
    // as 0, which for the path cost means automatic.
    port_cfg cfg{};
    stp_out().get_init_port_cfg(static_cast<int>(stpm->vlan_id), port_index, &cfg);
    sbmlog(LOG_DEBUG, nullptr, "create port %s non=%d edge=%d prio=%d cost=%d p2p=%d\n",
           this_->port_name, cfg.adminNonStp, cfg.adminEdge, static_cast<int>(cfg.port_priority),
           static_cast<int>(cfg.admin_port_path_cost),
           static_cast<int>(cfg.adminPointToPointMac));
    this_->adminNonStp = cfg.adminNonStp;
    this_->adminEdge = cfg.adminEdge;
    this_->autoEdge = cfg.autoEdge;
    this_->adminPCost = cfg.admin_port_path_cost;
    this_->adminPointToPointMac = static_cast<uint32_t>(cfg.adminPointToPointMac);
    this_->strictTxFlags = cfg.strictTxFlags;
    // The priority goes in the high byte and the index in the low one: priority 128 and index 3
    // give 0x8003. The index must stay below 256 or it would run into the priority.
    this_->port_id = static_cast<uint16_t>(port_index + (cfg.port_priority << 8));

    this_->lnkWhile = STP_EDGE_DELAY;
    this_->selectedRole = this_->role = NonStpPort;
    this_->learn = this_->forward = 0;
    port_fill_timers(this_);

    for (const port_mach_row &row : port_mach_creation) {
        state_mach *m = STP_mach_create(row.ops, this_);
        m->next = this_->machines;
        this_->machines = m;
        this_->*row.field = m;
    }

    // A non-STP port is opened at once, through learning and then forwarding, without waiting for
    // its machines.
    if (this_->adminNonStp) {
        this_->learn = this_->forward = 1;
        port_set_state(this_, STP_PORT_LEARNING, "STP_port_create:Lern");
        port_set_state(this_, STP_PORT_FORWARDING, "STP_port_create:Forw");
    }

    // State transitions of every port are traced from the start.
    this_->sttrans->debug = 1;
    return this_;
}

// Puts the port back to its starting point. With check_link it also rereads the link, makes this
// bridge the designated one and clears the timers; without it those keep their values, and only
// the roles, flags, speed and machines start over.
void STP_port_init(stp_port *this_, stpm *stpm, int check_link)
{
    if (check_link) {
        this_->portEnabled = this_->adminEnable =
            stp_out().get_port_link_status(static_cast<int>(this_->port_index)) ? 1 : 0;
        STP_VECT_create(&this_->designPrio, &stpm->BrId, 0, &stpm->BrId, this_->port_id,
                        this_->port_id);
        this_->designTimes = stpm->rootTimes;
        for (int i = 0; i < STP_TIMERS - 1; i++)  // lnkWhile runs on
            *this_->timers[i] = 0;
    }

    // Only the flags are cleared here; blocking is not reported to the switch side from this
    // function.
    this_->learn = this_->forward = 0;
    if (this_->adminNonStp) {
        this_->learn = this_->forward = 1;
        port_set_state(this_, STP_PORT_LEARNING, "port_init:lern");
        port_set_state(this_, STP_PORT_FORWARDING, "port_init:forwarding");
    }

    this_->msgPortRole = RSTP_PORT_ROLE_UNKN;
    this_->selectedRole = this_->role = NonStpPort;
    this_->sendRSTP = 1;

    int factor = 1;
    this_->operSpeed = static_cast<uint32_t>(
        stp_out().get_port_oper_speed(static_cast<int>(this_->port_index), &factor));
    // Differs from any real speed, so the path cost machine sees a change and recomputes an
    // automatic cost.
    this_->usedSpeed = ~0u;
    if (this_->pcost->debug)
        sbmlog(LOG_DEBUG, nullptr, "%s: operSpeed=%lu factor=%d in port_init\n",
               this_->port_name, static_cast<unsigned long>(this_->operSpeed), factor);

    this_->p2p_recompute = 1;
    this_->tcTrap = 0;
    // Comes last, since the machines' conditions read the fields set above.
    for (state_mach *m = this_->machines; m; m = m->next)
        STP_state_mach_reset(m);
}

// Frees the machines and the port itself, so neither may be used afterwards. The owner must still
// be valid, as its port list is edited here.
void STP_port_delete(stp_port *this_)
{
    for (state_mach *m = this_->machines; m;) {
        // Read before the delete, after which m can no longer be followed.
        state_mach *next = m->next;
        STP_state_mach_delete(m);
        m = next;
    }
    // Walking the links instead of the ports lets the head of the list be removed like any other
    // entry.
    for (stp_port **link = &this_->owner->ports; *link; link = &(*link)->next) {
        if ((*link)->port_index == this_->port_index) {
            *link = (*link)->next;
            // Needed after the removal: if the last port was unlinked, *link is now null and the
            // loop step would dereference it.
            break;
        }
    }
    free(this_);
}

int STP_port_rx_bpdu(stp_port *this_, const uint8_t *bpdu, size_t len)
{
    STP_info_rx_bpdu(this_, bpdu, len);
    return 0;
}

// The name must match exactly, or be "all". An unknown name changes no switch, and the result is 0
// even then.
int STP_port_trace_state_machine(stp_port *this_, const char *mach_name, int enadis,
                                 int vlan_id)
{
    bool all = !strcmp(mach_name, "all");
    for (state_mach *m = this_->machines; m; m = m->next) {
        if (!all && strcmp(m->name, mach_name))
            continue;
        // Logged before the switch is changed, because the line shows the old setting next to the
        // new one.
        sbmlog(LOG_DEBUG, nullptr, "port %s on %-7s(inst.=%d) trace %-8s (was %s) now %s\n",
               this_->port_name, this_->owner->name, vlan_id, m->name,
               m->debug ? " enabled" : "disabled", enadis ? " enabled" : "disabled");
        m->debug = enadis ? 1 : 0;
    }
    return 0;
}

void STP_port_trace_flags(const char *, stp_port *) {}
