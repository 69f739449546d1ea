// Spanning-tree engine: the port information machine ("info"): classifies
// each received BPDU and keeps the port's priority vector and times.
#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"
#include "bridgewd/engine/stpm.h"
#include "bridgewd/engine/transmit.h"

#include "libhearth/hearth.h"

#include <algorithm>
#include <iterator>
#include <syslog.h>

namespace {

// Turns received BPDUs and link changes into the port's stored vector, times and infoIs. A waiting
// BPDU moves CURRENT to RECEIVE, where it is classified and its flags are taken; rcvdMsg then
// picks SUPERIOR, REPEAT, AGREEMENT or a plain return to CURRENT. The machine shares the port
// record with role selection: when stored information is lost or replaced it clears selected and
// sets reselect, and role selection answers with selected and, where our own vector is to be
// adopted, updtInfo, which leads to UPDATE. In CURRENT, neither a BPDU nor an expiry is acted on
// while updtInfo is set.
constexpr const char *info_state_names[] = {
    "DISABLED", "ENABLED", "AGED", "UPDATE", "CURRENT", "RECEIVE", "SUPERIOR", "REPEAT",
    "AGREEMENT",
};

// rcvdInfoWhile: MaxAge above this counts the age in steps of MaxAge/16.
constexpr uint16_t INFO_AGE_STEP_MAX_AGE = 15;
constexpr uint16_t INFO_AGE_STEP_DIVISOR = 16;
constexpr uint32_t INFO_HELLOS_KEPT = 3;

bool info_traced_classify(const stp_port *port)
{
    return port->info->debug || port->edge->debug;
}

// The root and the path cost are not compared, so a neighbour that changes either one still counts
// as the same sender.
bool info_same_designated(const stp_vector *a, const stp_vector *b)
{
    return !STP_VECT_compare_bridge_id(&a->design_bridge, &b->design_bridge) &&
           a->design_port == b->design_port;
}

// Shared by BEGIN and INFO_DISABLED. Setting infoIs to Disabled stops the port-down test in
// STP_info_check_conditions from firing again, and clearing updtInfo and rcvdBpdu does the same
// for the two re-entry tests of INFO_DISABLED. With selected at 0 the port cannot go on to
// INFO_ENABLED until role selection has run.
void info_clear_disabled(stp_port *port)
{
    port->rcvdSTP = port->rcvdRSTP = port->rcvdBpdu = 0;
    port->proposing = port->updtInfo = port->proposed = port->agreed = 0;
    port->rcvdInfoWhile = 0;
    port->infoIs = Disabled;
    port->reselect = 1;
    port->selected = 0;
}

// A negative comparison means the message is better: the same root at cost 10 against a stored
// cost of 20 is superior. The sender and the times decide only when the vector is not better.
uint32_t info_classify_designated(stp_port *port, bool config)
{
    int cmp = STP_VECT_compare_vector(&port->msgPrio, &port->portPrio, 1);
    port->bos = cmp <= 0;
    bool times_differ = !STP_times_equal(&port->msgTimes, &port->portTimes);
    bool traced = info_traced_classify(port);

    if (cmp < 0) {
        if (traced)
            sbmlog(LOG_DEBUG, nullptr,
                   "SuperiorDesignateMsg:bridcmp=%d tcWhile=%d mdelayWhile=%d\n", cmp,
                   static_cast<int>(port->tcWhile), static_cast<int>(port->mdelayWhile));
        return SuperiorDesignateMsg;
    }
    if (info_same_designated(&port->msgPrio, &port->portPrio)) {
        // An acknowledgement in a configuration BPDU is taken as a repeat even when the times
        // differ, so it replaces nothing and triggers no role selection.
        if (config && (port->msgFlags & TOPOLOGY_CHANGE_ACK_BIT)) {
            if (traced)
                sbmlog(LOG_DEBUG, nullptr,
                       "RepeatedDesignateMsg: TcAck:timescmp=%d tcWhile=%d %s port %s\n",
                       times_differ ? 1 : 0, static_cast<int>(port->tcWhile),
                       port->sendRSTP ? "RSTP" : "STP", port->port_name);
            return RepeatedDesignateMsg;
        }
        // New times from the same sender have to go through INFO_SUPERIOR, the state that copies
        // msgTimes to portTimes; INFO_REPEAT would keep the old ones.
        if (times_differ) {
            if (traced)
                sbmlog(LOG_DEBUG, nullptr,
                       "SuperiorDesignateMsg:timescmp(%d %d) tcWhile=%d mdelayWhile=%d port %s\n",
                       1, cmp, static_cast<int>(port->tcWhile),
                       static_cast<int>(port->mdelayWhile), port->port_name);
            // The same designated port now announces worse: answer it a check later.
            if (cmp > 0) {
                port->putOffNewInfo = 1;
                if (port->info->debug || port->p2p->debug)
                    sbmlog(LOG_DEBUG, nullptr, "%s: set putOffNewInfo in info\n",
                           port->port_name);
            }
            return SuperiorDesignateMsg;
        }
    }
    if (times_differ || cmp) {
        if (traced)
            sbmlog(LOG_DEBUG, nullptr, "ROLE_DESGN: port %s: bridcmp=%ld timescmp=%ld\n",
                   port->port_name, static_cast<long>(cmp), times_differ ? 1L : 0L);
        return OtherMsg;
    }
    if (port->info->debug)
        sbmlog(LOG_DEBUG, nullptr, "RepeatedDesignateMsg port %s\n", port->port_name);
    return RepeatedDesignateMsg;
}

uint32_t info_classify_root(stp_port *port)
{
    int cmp = STP_VECT_compare_vector(&port->msgPrio, &port->portPrio, 0);
    bool traced = info_traced_classify(port);
    if (traced)
        sbmlog(LOG_DEBUG, nullptr, "rx PORT_ROLE_ROOT bridcmp=%d\n", cmp);
    // The vector must equal portPrio, because an agreement to other information says nothing about
    // what this port announces now.
    if (!cmp && (port->msgFlags & AGREEMENT_BIT)) {
        if (traced)
            sbmlog(LOG_DEBUG, nullptr, "%s\n", "ConfirmedRootMsg");
        return ConfirmedRootMsg;
    }
    if (traced) {
        sbmlog(LOG_DEBUG, nullptr, "bridcmp=%d msgPrio= %s\n", cmp,
               STP_VECT_sprint(&port->msgPrio));
        sbmlog(LOG_DEBUG, nullptr, "bridcmp=%d portPrio=%s\n", cmp,
               STP_VECT_sprint(&port->portPrio));
    }
    return OtherMsg;
}

// The RECEIVE entry's classification of the BPDU waiting in the port.
uint32_t info_classify(stp_port *port)
{
    port->bos = 0;
    if (port->msgBpduType == BPDU_TOPO_CHANGE_TYPE) {
        if (info_traced_classify(port))
            sbmlog(LOG_DEBUG, nullptr, "%s\n", "OtherMsg:BPDU_TOPO_CHANGE_TYPE");
        return OtherMsg;
    }

    // Only an RST BPDU carries a role. For a configuration BPDU it stays unknown, which makes
    // STP_info_record_proposed yield 0 later.
    port->msgPortRole = RSTP_PORT_ROLE_UNKN;
    if (port->msgBpduType == BPDU_RSTP)
        port->msgPortRole =
            static_cast<uint8_t>((port->msgFlags & PORT_ROLE_MASK) >> PORT_ROLE_OFFS);

    bool config = port->msgBpduType == BPDU_CONFIG_TYPE;
    uint32_t msg = OtherMsg;
    // A configuration BPDU is treated as sent by a designated port. A root port's message counts
    // only on a point-to-point link, since on a shared segment one neighbour's agreement does not
    // speak for the others.
    if (config || port->msgPortRole == RSTP_PORT_ROLE_DESGN)
        msg = info_classify_designated(port, config);
    else if (port->msgPortRole == RSTP_PORT_ROLE_ROOT && port->operPointToPointMac)
        msg = info_classify_root(port);

    if (msg == OtherMsg && info_traced_classify(port))
        sbmlog(LOG_DEBUG, nullptr, "%s OtherMsg Role=%d v:%s\n", port->port_name,
               port->msgPortRole, STP_VECT_sprint(&port->msgPrio));
    return msg;
}

void info_take_flags(stp_port *port)
{
    bool tcn = port->msgBpduType == BPDU_TOPO_CHANGE_TYPE;
    if (port->msgBpduVersion < BPDU_VERSION_RSTP || tcn ||
        port->msgBpduType == BPDU_CONFIG_TYPE)
        port->rcvdSTP = 1;
    if (port->msgBpduType == BPDU_RSTP)
        port->rcvdRSTP = 1;

    if (tcn) {
        port->rcvdTcn = 1;
        if (port->info->debug)
            sbmlog(LOG_DEBUG, nullptr, "port %s rx rcvdTcn\n", port->port_name);
        return;
    }
    if (port->msgFlags & TOPOLOGY_CHANGE_BIT) {
        port->rcvdTc = 1;
        if (port->info->debug)
            sbmlog(LOG_DEBUG, nullptr, "(%s-%s) rx rcvdTc 0X%lx\n",
                   STP_stpm_trace_name(port->owner), port->port_name,
                   static_cast<unsigned long>(port->msgFlags));
    }
    if (port->msgFlags & TOPOLOGY_CHANGE_ACK_BIT) {
        port->rcvdTcAck = 1;
        if (port->info->debug)
            sbmlog(LOG_DEBUG, nullptr, "port %s rx rcvdTcAck 0X%lx\n", port->port_name,
                   static_cast<unsigned long>(port->msgFlags));
    }
}

void STP_info_enter_state(state_mach *m)
{
    stp_port *port = m->owner.port;
    switch (m->State) {
    case BEGIN:
        port->rcvdMsg = OtherMsg;
        port->msgBpduType = BPDU_NONE_RECEIVED;
        port->msgPortRole = RSTP_PORT_ROLE_UNKN;
        port->msgFlags = 0;
        port->rx_cfg_bpdu_cnt = port->rx_rstp_bpdu_cnt = port->rx_tcn_bpdu_cnt = 0;
        port->tx_cfg_bpdu_cnt = port->tx_rstp_bpdu_cnt = port->tx_tcn_bpdu_cnt = 0;
        info_clear_disabled(port);
        break;
    case INFO_DISABLED:
        info_clear_disabled(port);
        break;
    case INFO_ENABLED:
        port->portPrio = port->designPrio;
        port->portTimes = port->designTimes;
        break;
    case INFO_AGED:
        port->infoIs = Aged;
        port->reselect = 1;
        port->selected = 0;
        if (port->transmit->debug || port->roletrns->debug)
            sbmlog(LOG_DEBUG, nullptr, "aged %s\n", port->port_name);
        break;
    case INFO_UPDATE:
        port->portPrio = port->designPrio;
        port->portTimes = port->designTimes;
        // Clearing synced and agreed voids a handshake made for the old vector. Clearing updtInfo
        // releases the role transition machine, which holds still while the flag is set.
        port->updtInfo = port->synced = port->agreed = port->proposing = port->proposed = 0;
        port->infoIs = Mine;
        port->newInfo = 1;
        if (port->transmit->debug || port->roletrns->debug || port->edge->debug)
            sbmlog(LOG_DEBUG, nullptr, "port %s proposed=%d : UPDATE, synced=%d agreed=%d\n",
                   port->port_name, static_cast<int>(port->proposed),
                   static_cast<int>(port->synced), static_cast<int>(port->agreed));
        if (m->debug)
            sbmlog(LOG_DEBUG, nullptr, "updated %s: %s\n", port->port_name,
                   STP_VECT_br_id_sprint(&port->portPrio));
        STP_state_mach_settle(m, INFO_CURRENT);
        break;
    case INFO_RECEIVE:
        port->rcvdMsg = info_classify(port);
        info_take_flags(port);
        // Left set, this flag would send CURRENT back to RECEIVE for the same message.
        port->rcvdBpdu = 0;
        break;
    case INFO_SUPERIOR:
        port->portPrio = port->msgPrio;
        port->portTimes = port->msgTimes;
        // This reads portTimes, so it must follow the copy above; otherwise the timer would be
        // worked out from the previous information.
        STP_info_updt_rcvd_info_while(m);
        port->agreed = port->proposing = port->synced = 0;
        port->proposed = static_cast<stp_bool>(STP_info_record_proposed(m));
        port->infoIs = Received;
        port->reselect = 1;
        port->selected = 0;
        if (m->debug)
            sbmlog(LOG_DEBUG, nullptr, "proposed=%d on port %s\n",
                   static_cast<int>(port->proposed), port->port_name);
        else if (port->p2p->debug || port->roletrns->debug)
            sbmlog(LOG_DEBUG, nullptr,
                   "port %s proposed=%d : SUPERIOR, synced=%d agreed=%d bos=%d\n",
                   port->port_name, static_cast<int>(port->proposed),
                   static_cast<int>(port->synced), static_cast<int>(port->agreed),
                   static_cast<int>(port->bos));
        STP_state_mach_settle(m, INFO_CURRENT);
        break;
    case INFO_REPEAT:
        port->proposed = static_cast<stp_bool>(STP_info_record_proposed(m));
        STP_info_updt_rcvd_info_while(m);
        STP_state_mach_settle(m, INFO_CURRENT);
        break;
    case INFO_AGREEMENT:
        if (port->roletrns->debug)
            sbmlog(LOG_DEBUG, nullptr, "(%s-%s) rx AGREEMENT flag !\n",
                   STP_stpm_trace_name(port->owner), port->port_name);
        // With agreed set, rt_check_designated_port lets the port learn and forward without
        // waiting for fdWhile, and does not propose again although proposing is cleared.
        port->agreed = 1;
        port->proposing = 0;
        STP_state_mach_settle(m, INFO_CURRENT);
        break;
    }
}

uint32_t STP_info_check_conditions(state_mach *m)
{
    stp_port *port = m->owner.port;
    if (m->State == BEGIN || (!port->portEnabled && port->infoIs != Disabled))
        return STP_state_mach_move(m, INFO_DISABLED);

    switch (m->State) {
    case INFO_DISABLED:
        if (port->updtInfo)
            return STP_state_mach_move(m, INFO_DISABLED);
        if (port->portEnabled && port->selected)
            return STP_state_mach_move(m, INFO_ENABLED);
        if (port->rcvdBpdu)
            return STP_state_mach_move(m, INFO_DISABLED);
        return 0;
    case INFO_ENABLED:
        // ENABLED is only passed through. From AGED, role selection makes an STP port designated
        // and sets updtInfo, and UPDATE then leaves infoIs at Mine.
        return STP_state_mach_move(m, INFO_AGED);
    case INFO_AGED:
        if (port->selected && port->updtInfo)
            return STP_state_mach_move(m, INFO_UPDATE);
        return 0;
    case INFO_CURRENT:
        if (port->selected && port->updtInfo)
            return STP_state_mach_move(m, INFO_UPDATE);
        // Only information from a neighbour expires. A BPDU already waiting holds the expiry back,
        // since handling it may restart the timer.
        if (port->infoIs == Received && !port->rcvdInfoWhile && !port->updtInfo &&
            !port->rcvdBpdu)
            return STP_state_mach_move(m, INFO_AGED);
        if (port->rcvdBpdu && !port->updtInfo)
            return STP_state_mach_move(m, INFO_RECEIVE);
        return 0;
    case INFO_RECEIVE:
        switch (port->rcvdMsg) {
        case RepeatedDesignateMsg:
            return STP_state_mach_move(m, INFO_REPEAT);
        case SuperiorDesignateMsg:
            return STP_state_mach_move(m, INFO_SUPERIOR);
        case ConfirmedRootMsg:
            return STP_state_mach_move(m, INFO_AGREEMENT);
        // OtherMsg leaves the vector and the timer untouched, so such messages do not keep old
        // information alive.
        default:
            return STP_state_mach_move(m, INFO_CURRENT);
        }
    default:
        return 0;
    }
}

const char *STP_info_get_state_name(int state)
{
    return STP_state_name(info_state_names, std::size(info_state_names), state);
}

}  // namespace

const stp_mach_ops STP_info_ops = {
    .name = "info",
    .enter_state = STP_info_enter_state,
    .check_conditions = STP_info_check_conditions,
    .get_state_name = STP_info_get_state_name,
};

int STP_info_record_proposed(state_mach *m)
{
    const stp_port *port = m->owner.port;
    return port->msgPortRole == RSTP_PORT_ROLE_DESGN && (port->msgFlags & PROPOSAL_BIT) &&
           port->operPointToPointMac;
}

void STP_info_updt_rcvd_info_while(state_mach *m)
{
    stp_port *port = m->owner.port;
    const stp_times &t = port->portTimes;
    // The division gives 1 for a MaxAge of 16 to 31 and 2 for 40. At 15 or less it would give 0,
    // hence the fixed 1.
    uint32_t increment = t.MaxAge > INFO_AGE_STEP_MAX_AGE ? t.MaxAge / INFO_AGE_STEP_DIVISOR : 1;
    uint32_t age = t.MessageAge + increment;
    // An age that reaches MaxAge leaves no time: it is null as well.
    if (age >= t.MaxAge) {
        // With MaxAge 20 and MessageAge 19 the age becomes 20 and the timer 0, so CURRENT ages the
        // information as soon as no BPDU or update is pending.
        port->rcvdInfoWhile = 0;
        sbmlog(LOG_DEBUG, nullptr,
               "port %s: MaxAge=%d MessageAge=%d HelloTime=%d rcvdInfoWhile=null !\n",
               port->port_name, t.MaxAge, t.MessageAge, t.HelloTime);
        return;
    }
    // Takes the smaller of the remaining lifetime and three hellos. With MaxAge 20 and HelloTime
    // 2, a MessageAge of 0 gives min(19, 6) = 6 and a MessageAge of 15 gives min(4, 6) = 4. The
    // check above keeps the unsigned subtraction from wrapping.
    port->rcvdInfoWhile = std::min<uint32_t>(t.MaxAge - age, INFO_HELLOS_KEPT * t.HelloTime);
}
