// Spanning-tree engine: the port protocol migration machine ("migrate"):
// decides whether the port speaks RSTP or STP towards its neighbour.
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"
#include "bridgewd/engine/stpm.h"

#include "libhearth/hearth.h"

#include <iterator>
#include <syslog.h>

namespace {

// Chooses between RSTP and STP for sending on a port and records the choice in sendRSTP. The check
// function works from the received-protocol flags, mcheck, ForceVersion and the mdelayWhile timer.
// SEND_RSTP and SEND_STP are passing states: entering one starts the timer, sets sendRSTP and
// settles in the matching SENDING state. There the received flags are ignored while the timer
// runs, with one exception for neighbours that have sent no RSTP, so the port does not flip at
// each stray frame.
constexpr const char *migrate_state_names[] = {
    "INIT", "SEND_RSTP", "SENDING_RSTP", "SEND_STP", "SENDING_STP",
};

constexpr uint32_t MIGRATE_TIME = 3;  // seconds of mdelayWhile

// The edge machine's trace switch counts too, because its conditions read the sendRSTP flag
// decided here.
bool migrate_traced(const stp_port *port)
{
    return port->migrate->debug || port->edge->debug;
}

// The order of the tests matters: mcheck wins over a received STP frame, and the shortcut for a
// pure STP neighbour must come before the test that discards flags during the delay. With
// rcvdSTP=1 and mdelayWhile=2, rx_rstp_bpdu_cnt=0 gives SEND_STP at once, while a count of 5 only
// re-enters SENDING_RSTP.
uint32_t migrate_check_sending_rstp(state_mach *m, stp_port *port)
{
    if (port->mdelayWhile && port->rcvdSTP && migrate_traced(port))
        sbmlog(LOG_DEBUG, nullptr, "rcvdSTP mdelayWhile=%d on port %s, rx_rstp_bpdu_cnt=%d\n",
               static_cast<int>(port->mdelayWhile), port->port_name,
               static_cast<int>(port->rx_rstp_bpdu_cnt));
    if (port->mcheck)
        return STP_state_mach_move(m, SEND_RSTP);
    // A neighbour that never sent RSTP since the start is an STP bridge.
    if (port->rcvdSTP && !port->rx_rstp_bpdu_cnt) {
        if (migrate_traced(port))
            sbmlog(LOG_DEBUG, nullptr,
                   "%s: hops to SEND_STP tcWhile=%d (rx_rstp_bpdu_cnt, mdelayWhile=%d)\n",
                   port->port_name, static_cast<int>(port->tcWhile),
                   static_cast<int>(port->mdelayWhile));
        return STP_state_mach_move(m, SEND_STP);
    }
    if (!port->mdelayWhile && port->rcvdSTP) {
        if (migrate_traced(port))
            sbmlog(LOG_DEBUG, nullptr, "%s: hops to SEND_STP tcWhile=%d (mdelayWhile)\n",
                   port->port_name, static_cast<int>(port->tcWhile));
        return STP_state_mach_move(m, SEND_STP);
    }
    // Moving to the state the machine is already in is deliberate: entering it clears both
    // received flags, so a frame seen during the delay is forgotten and cannot trigger a change
    // when the timer ends.
    if (port->mdelayWhile && (port->rcvdSTP || port->rcvdRSTP))
        return STP_state_mach_move(m, SENDING_RSTP);
    if (port->owner->ForceVersion < STP_FORCE_RSTP) {
        if (port->migrate->debug)
            sbmlog(LOG_DEBUG, nullptr, "ForceVersion=%d\n",
                   static_cast<int>(port->owner->ForceVersion));
        return STP_state_mach_move(m, SEND_STP);
    }
    return 0;
}

uint32_t migrate_check_sending_stp(state_mach *m, stp_port *port)
{
    if (port->mdelayWhile && port->rcvdRSTP && migrate_traced(port))
        sbmlog(LOG_DEBUG, nullptr, "rcvdRSTP mdelayWhile=%d on port %s\n",
               static_cast<int>(port->mdelayWhile), port->port_name);
    if (port->mcheck)
        return STP_state_mach_move(m, SEND_RSTP);
    if (!port->mdelayWhile && port->rcvdRSTP)
        return STP_state_mach_move(m, SEND_RSTP);
    if (port->mdelayWhile && (port->rcvdSTP || port->rcvdRSTP))
        return STP_state_mach_move(m, SENDING_STP);
    return 0;
}

void STP_migrate_enter_state(state_mach *m)
{
    stp_port *port = m->owner.port;
    switch (m->State) {
    case BEGIN:
    case MIGRATE_INIT:
        // Marks the initialisation as done, so that the check function does not move a disabled
        // port back here on each call.
        port->initPm = 1;
        port->mcheck = 0;
        break;
    case SEND_RSTP:
        port->mdelayWhile = MIGRATE_TIME;
        if (m->debug)
            sbmlog(LOG_DEBUG, nullptr, "mdelayWhile=%d (MigrateTime) in SEND_RSTP\n",
                   static_cast<int>(port->mdelayWhile));
        // mcheck is a one-shot request; left set, it would restart SEND_RSTP at every check.
        // Clearing initPm lets the next loss of portEnabled lead back to MIGRATE_INIT.
        port->initPm = port->mcheck = 0;
        port->sendRSTP = 1;
        STP_state_mach_settle(m, SENDING_RSTP);
        port->rcvdSTP = port->rcvdRSTP = 0;
        break;
    case SEND_STP:
        port->mdelayWhile = MIGRATE_TIME;
        if (m->debug)
            sbmlog(LOG_DEBUG, nullptr, "mdelayWhile=%d (MigrateTime) in SEND_STP\n",
                   static_cast<int>(port->mdelayWhile));
        port->sendRSTP = 0;
        port->initPm = 0;
        STP_state_mach_settle(m, SENDING_STP);
        port->rcvdSTP = port->rcvdRSTP = 0;
        break;
    case SENDING_RSTP:
    case SENDING_STP:
        port->rcvdSTP = port->rcvdRSTP = 0;
        break;
    }
}

uint32_t STP_migrate_check_conditions(state_mach *m)
{
    stp_port *port = m->owner.port;
    // Tested ahead of the states, so a port that goes down leaves any of them. Going down in
    // SENDING_RSTP finds initPm=0 and moves to MIGRATE_INIT, which sets initPm=1; the next check
    // then falls through to the switch and waits for portEnabled.
    if (m->State == BEGIN || (!port->portEnabled && !port->initPm))
        return STP_state_mach_move(m, MIGRATE_INIT);
    switch (m->State) {
    case MIGRATE_INIT:
        if (port->portEnabled)
            return STP_state_mach_move(
                m, port->owner->ForceVersion >= STP_FORCE_RSTP ? SEND_RSTP : SEND_STP);
        return 0;
    case SENDING_RSTP:
        return migrate_check_sending_rstp(m, port);
    case SENDING_STP:
        return migrate_check_sending_stp(m, port);
    default:
        return 0;
    }
}

const char *STP_migrate_get_state_name(int state)
{
    return STP_state_name(migrate_state_names, std::size(migrate_state_names), state);
}

}  // namespace

const stp_mach_ops STP_migrate_ops = {
    .name = "migrate",
    .enter_state = STP_migrate_enter_state,
    .check_conditions = STP_migrate_check_conditions,
    .get_state_name = STP_migrate_get_state_name,
};
