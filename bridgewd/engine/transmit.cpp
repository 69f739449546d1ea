// Spanning-tree engine: BPDU frames built byte by byte, the port transmit
// machine, received BPDUs copied into their port, and test-mode settings.
#include "bridgewd/engine/transmit.h"

#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/machines.h"
#include "bridgewd/engine/port.h"
#include "bridgewd/engine/stpm.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <algorithm>
#include <cstring>
#include <syslog.h>

namespace {

// Looked up by state number, so the order has to follow the state constants.
constexpr const char *transmit_state_names[] = {
    "TRANSMIT_INIT", "TRANSMIT_PERIODIC", "IDLE", "TRANSMIT_CONFIG", "TRANSMIT_TCN",
    "TRANSMIT_RSTP",
};

// Sequence numbers run from 0 to 254; frame count 255 gives 0 again.
constexpr uint32_t TX_SEQUENCE_MODULO = 255;
constexpr uint32_t TX_MAX_SECONDS = 255;  // one byte of whole seconds

// The values index the lengths and types arrays in tx_send, so a new kind needs an entry in both
// at the same position.
enum tx_kind { TX_CONFIG, TX_TCN, TX_RSTP };

stp_port *tx_port(state_mach *m)
{
    return m->owner.port;
}

// Alternate and backup ports share one code on the wire, so a receiver cannot tell them apart. A
// role without a code of its own, such as disabled, goes out as unknown.
uint8_t tx_role_code(uint32_t role)
{
    switch (role) {
    case AlternatePort:
    case BackupPort:
        return RSTP_PORT_ROLE_ALTBACK;
    case RootPort:
        return RSTP_PORT_ROLE_ROOT;
    case DesignatedPort:
        return RSTP_PORT_ROLE_DESGN;
    default:
        return RSTP_PORT_ROLE_UNKN;
    }
}

// A time above one byte of seconds goes out as 255, never as a younger age.
void tx_put_time(uint8_t *frame, int offset, uint16_t seconds)
{
    // The limit is applied before the cast, since a plain cast would keep only the low byte: 300
    // would go out as 44 and 256 as 0.
    frame[offset] = static_cast<uint8_t>(std::min<uint32_t>(seconds, TX_MAX_SECONDS));
    frame[offset + 1] = 0;
}

uint8_t tx_config_flags(const stp_port *port)
{
    uint8_t flags = 0;
    if (port->tcWhile)
        flags |= TOPOLOGY_CHANGE_BIT;
    if (port->tcAck)
        flags |= TOPOLOGY_CHANGE_ACK_BIT;
    return flags;
}

uint8_t tx_rstp_flags(const stp_port *port)
{
    uint8_t flags = 0;
    if (port->tcWhile)
        flags |= TOPOLOGY_CHANGE_BIT;
    // With strictTxFlags a port stops proposing once it forwards, even if proposing is still set.
    if (port->proposing && (!port->strictTxFlags || !port->forwarding))
        flags |= PROPOSAL_BIT;
    // The role comes from selectedRole, whereas the transmit machine decides by role whether to
    // send at all; the two can differ, for instance after STP_stpm_dbg_stt_set_role.
    flags |= static_cast<uint8_t>(tx_role_code(port->selectedRole) << PORT_ROLE_OFFS);
    if (port->learning)
        flags |= LEARN_BIT;
    if (port->forwarding)
        flags |= FORWARD_BIT;
    // With strictTxFlags only a root port may signal agreement; otherwise synced is enough.
    if (port->synced && (!port->strictTxFlags || port->selectedRole == RootPort))
        flags |= AGREEMENT_BIT;
    // An RSTP frame carries the acknowledgement only in the STP_TEST admin state; in Config BPDUs
    // tcAck is enough.
    if (port->owner->admin_state == STP_TEST && port->tcAck)
        flags |= TOPOLOGY_CHANGE_ACK_BIT;
    return flags;
}

void tx_trace_rstp(const stp_port *port, uint8_t flags)
{
    const char *role;
    // The role is read back from the flags that are really sent. Only the shared alternate and
    // backup code needs the port itself to pick the right name.
    switch ((flags & PORT_ROLE_MASK) >> PORT_ROLE_OFFS) {
    case RSTP_PORT_ROLE_ALTBACK:
        role = port->selectedRole == BackupPort ? "Bck " : "Alt ";
        break;
    case RSTP_PORT_ROLE_ROOT:
        role = "Root";
        break;
    case RSTP_PORT_ROLE_DESGN:
        role = "Desg";
        break;
    default:
        role = "Unk ";
        break;
    }
    // The longest text, a root port with all five flags, takes 35 characters and the terminator,
    // so it fits.
    char text[64];
    snprintf(text, sizeof text, "%s %s%s%s%s%s", role,
             flags & TOPOLOGY_CHANGE_BIT ? "TC " : "", flags & AGREEMENT_BIT ? "AGREEMENT " : "",
             flags & PROPOSAL_BIT ? "PROPOSAL " : "", flags & FORWARD_BIT ? "FWD " : "",
             flags & LEARN_BIT ? "LRN " : "");
    sbmlog(LOG_DEBUG, nullptr, "tx %s to port %s\n", text, port->port_name);
}

// Fills the shared frame for one BPDU of `kind` and sends it.
int tx_send(state_mach *m, tx_kind kind)
{
    stp_port *port = tx_port(m);
    // Each call uses up one skip, whatever the kind: with skip_tx at 3, three sends are dropped
    // and the fourth goes out. The transmit machine ignores the result, so a dropped frame still
    // clears newInfo and raises txCount.
    if (port->skip_tx) {
        if (port->skip_tx == 1)
            sbmlog(LOG_DEBUG, nullptr, "port %s stop tx skipping\n", port->port_name);
        else if (kind == TX_RSTP)
            sbmlog(LOG_DEBUG, nullptr, "port %s skip tx %d\n", port->port_name,
                   static_cast<int>(port->skip_tx));
        port->skip_tx--;
        return STP_Nothing_To_Do;
    }
    if (port->adminNonStp)
        return 1;

    // Zeroed each time, so that padding never carries an earlier frame's bytes.
    uint8_t *frame = stp_engine_current()->frame;
    memset(frame, 0, STP_FRAME_SIZE);
    stp_out().get_dst_mac(frame + BPDU_DST);
    memcpy(frame + BPDU_SRC, port->mac, sizeof port->mac);
    static constexpr uint16_t lengths[] = {BPDU_CONFIG_LEN8023, BPDU_TCN_LEN8023,
                                           BPDU_RSTP_LEN8023};
    static constexpr uint8_t types[] = {BPDU_CONFIG_TYPE, BPDU_TOPO_CHANGE_TYPE, BPDU_RSTP};
    // The length field depends on the kind, but the frame handed to tx_bpdu always has
    // STP_FRAME_SIZE bytes; what follows the BPDU is zero padding.
    put_be16(frame + BPDU_LEN8023, lengths[kind]);
    frame[BPDU_DSAP] = BPDU_L_SAP;
    frame[BPDU_SSAP] = BPDU_L_SAP;
    frame[BPDU_LLC] = LLC_UI;
    put_be16(frame + BPDU_PROTOCOL, 0);
    frame[BPDU_VERSION] = kind == TX_RSTP ? BPDU_VERSION_RSTP : BPDU_VERSION_STP;
    frame[BPDU_TYPE] = types[kind];

    // A TCN ends after its type byte: it has no flags, vector or times.
    if (kind != TX_TCN) {
        uint8_t flags = kind == TX_RSTP ? tx_rstp_flags(port) : tx_config_flags(port);
        frame[BPDU_FLAGS] = flags;
        // Writes the root, cost, designated bridge and designated port; the bridge port is not
        // sent.
        STP_VECT_set_vector(&port->portPrio, frame + BPDU_VECTOR);
        tx_put_time(frame, BPDU_MESSAGE_AGE, port->portTimes.MessageAge);
        tx_put_time(frame, BPDU_MAX_AGE, port->portTimes.MaxAge);
        tx_put_time(frame, BPDU_HELLO_TIME, port->portTimes.HelloTime);
        tx_put_time(frame, BPDU_FORWARD_DELAY, port->portTimes.ForwardDelay);
        if (kind == TX_CONFIG) {
            if (m->debug)
                sbmlog(LOG_DEBUG, nullptr, "port %s txConfig flags=0X%lx\n", port->port_name,
                       static_cast<unsigned long>(flags));
            port->tx_cfg_bpdu_cnt++;
        } else {
            if (m->debug)
                tx_trace_rstp(port, flags);
            frame[BPDU_VER1_LEN] = 0;
            // The count is taken before it is raised, so the first RSTP frame of a port whose
            // counter starts at 0 carries 0.
            frame[BPDU_TX_SEQUENCE] =
                static_cast<uint8_t>(port->tx_rstp_bpdu_cnt % TX_SEQUENCE_MODULO);
            port->tx_rstp_bpdu_cnt++;
        }
    } else {
        if (m->debug || port->topoch->debug)
            sbmlog(LOG_DEBUG, nullptr, "txTcn to port %s (tcWhile=%d)\n", port->port_name,
                   static_cast<int>(port->tcWhile));
        port->tx_tcn_bpdu_cnt++;
    }

    return stp_out().tx_bpdu(static_cast<int>(port->port_index),
                             port->owner->operDesignatedTxTag, frame, STP_FRAME_SIZE, m->debug);
}

// ---- the transmit machine ---------------------------------------------------------

void STP_transmit_enter_state(state_mach *m)
{
    // The sending states clear newInfo, send one frame and count it against the hold limit, then
    // rest in IDLE until STP_transmit_check_conditions finds a reason to move.
    stp_port *port = tx_port(m);
    switch (m->State) {
    case BEGIN:
    case TRANSMIT_INIT:
        port->newInfo = 0;
        port->putOffNewInfo = 0;
        port->helloWhen = 0;
        port->txCount = 0;
        break;
    case TRANSMIT_PERIODIC:
        // A designated port asks for a frame in every hello period, a root port only while a
        // topology change runs. In other roles an earlier request is kept as it was.
        port->newInfo = port->newInfo || port->role == DesignatedPort ||
                        (port->role == RootPort && port->tcWhile);
        // The timer must be reloaded here, because IDLE with helloWhen at 0 would come straight
        // back to this state.
        port->helloWhen = port->owner->rootTimes.HelloTime;
        break;
    case TRANSMIT_CONFIG:
        // Cleared before sending, so that a request raised during the send would survive.
        port->newInfo = 0;
        STP_transmit_config(m);
        port->txCount++;
        // Cleared only after the send, because the frame's flags are built from it. TRANSMIT_TCN
        // leaves tcAck alone, as a TCN has no flags to carry it.
        port->tcAck = 0;
        break;
    case TRANSMIT_TCN:
        port->newInfo = 0;
        STP_transmit_tcn(m);
        port->txCount++;
        break;
    case TRANSMIT_RSTP:
        port->newInfo = 0;
        STP_transmit_rstp(m);
        port->txCount++;
        port->tcAck = 0;
        break;
    }
    // BEGIN is left as it is, so that the next check moves the machine to TRANSMIT_INIT.
    if (m->State != BEGIN)
        STP_state_mach_settle(m, IDLE);
}

uint32_t STP_transmit_check_conditions(state_mach *m)
{
    stp_port *port = tx_port(m);
    if (m->State == BEGIN)
        return STP_state_mach_move(m, TRANSMIT_INIT);
    if (m->State != IDLE)
        return 0;

    // Holds a new request back for one check: this pass only clears the mark, and the next one may
    // send. With helloWhen at 0 the delay does not apply and the hello goes ahead.
    if (port->helloWhen && port->newInfo && port->putOffNewInfo) {
        port->putOffNewInfo = 0;
        if (port->p2p->debug)
            sbmlog(LOG_DEBUG, nullptr, "%s: reset putOffNewInfo\n", port->port_name);
        return 0;
    }
    // A port that may not send stays in IDLE and keeps its newInfo.
    if (!port->portEnabled || port->adminNonStp || !stp_out().is_rstp_global_mode())
        return 0;

    // Tested before sending, so that the hello timer is reloaded and the periodic request is
    // raised before a frame is chosen.
    if (!port->helloWhen)
        return STP_state_mach_move(m, TRANSMIT_PERIODIC);
    // At the hold limit newInfo stays set, so the frame is postponed and not lost.
    bool may_send = port->newInfo && port->txCount < STP_TX_HOLD_COUNT;
    // In the older protocol the role decides the frame: a designated port sends Config BPDUs, and
    // a root port sends only TCNs, while tcWhile runs. In RSTP mode both roles send the same kind.
    if (!port->sendRSTP) {
        if (may_send && port->role == DesignatedPort)
            return STP_state_mach_move(m, TRANSMIT_CONFIG);
        if (may_send && port->tcWhile && port->role == RootPort)
            return STP_state_mach_move(m, TRANSMIT_TCN);
    } else if (may_send && (port->role == RootPort || port->role == DesignatedPort)) {
        return STP_state_mach_move(m, TRANSMIT_RSTP);
    }
    return 0;
}

const char *STP_transmit_get_state_name(int state)
{
    return STP_state_name(transmit_state_names, std::size(transmit_state_names), state);
}

// ---- test mode ------------------------------------------------------------------

template <typename Fn>
int dbg_for_ports(stpm *this_, const port_bitmap *ports, Fn fn)
{
    // Ports in the bitmap that the bridge does not have are passed over silently; the result is 0
    // even if none matched.
    for (stp_port *port = this_->ports; port; port = port->next)
        if (stp_bmp_has(ports, static_cast<int>(port->port_index)))
            fn(port);
    return 0;
}

}  // namespace

const stp_mach_ops STP_transmit_ops = {
    .name = "transmit",
    .enter_state = STP_transmit_enter_state,
    .check_conditions = STP_transmit_check_conditions,
    .get_state_name = STP_transmit_get_state_name,
};

int STP_transmit_config(state_mach *m)
{
    return tx_send(m, TX_CONFIG);
}

int STP_transmit_tcn(state_mach *m)
{
    return tx_send(m, TX_TCN);
}

int STP_transmit_rstp(state_mach *m)
{
    return tx_send(m, TX_RSTP);
}

// Sends at once, past the machine's checks of role, timer and hold limit, and without raising
// txCount. The skip count and adminNonStp still apply, since tx_send tests them.
int STP_transmit_dbg_sttx(int type, state_mach *m)
{
    switch (type) {
    case 1:
        return STP_transmit_tcn(m);
    case 2:
        return STP_transmit_config(m);
    default:
        return STP_transmit_rstp(m);
    }
}

// ---- reception ------------------------------------------------------------------

void STP_info_rx_bpdu(stp_port *port, const uint8_t *bpdu, size_t len)
{
    // Nothing before this point has checked the length against the type.
    if (len < RX_TCN_MIN_LEN) {
        sbmlog(LOG_ERR, nullptr, "port %s: RX short bpdu len=%d\n", port->port_name,
               static_cast<int>(len));
        return;
    }
    uint8_t type = bpdu[RX_TYPE];
    // Only these two types carry flags, a vector and times, so only they need the longer minimum;
    // the reads further down rely on it. A TCN passes with the short one.
    if ((type == BPDU_CONFIG_TYPE || type == BPDU_RSTP) && len < RX_CONFIG_MIN_LEN) {
        sbmlog(LOG_ERR, nullptr, "port %s: RX short bpdu type=%d len=%d\n", port->port_name,
               type, static_cast<int>(len));
        return;
    }

    // Restarted before the type and adminNonStp are looked at, so even a BPDU that is dropped
    // below counts as a sign of a neighbour.
    port->lnkWhile = STP_EDGE_DELAY;

    if (type == BPDU_RSTP && !(bpdu[RX_FLAGS] & PORT_ROLE_MASK)) {
        sbmlog(LOG_ERR, nullptr, "unknown port role in RSTP BPDU on port %s\n", port->port_name);
        // Treated as a Config BPDU from here on: it is counted as one, stored with that type, and
        // passes even where ForceVersion would reject RSTP.
        type = BPDU_CONFIG_TYPE;
    }

    if (port->adminNonStp && port->edge->debug)
        sbmlog(LOG_DEBUG, nullptr, "Increment counters on %sabled/%sabled nonStp port %s]\n",
               port->portEnabled ? "En" : "Dis", port->adminEnable ? "En" : "Dis",
               port->port_name);

    switch (type) {
    case BPDU_RSTP:
        // The counters are raised before the port's settings are tested, so they include BPDUs
        // that are then ignored.
        port->rx_rstp_bpdu_cnt++;
        if (port->adminNonStp || port->owner->ForceVersion < STP_FORCE_RSTP)
            return;
        break;
    case BPDU_TOPO_CHANGE_TYPE:
        port->rx_tcn_bpdu_cnt++;
        if (port->adminNonStp)
            return;
        port->rcvdBpdu = 1;
        port->msgBpduVersion = bpdu[RX_VERSION];
        port->msgBpduType = type;
        // A TCN has nothing further to copy, so msgFlags, msgPrio and msgTimes keep the values of
        // an earlier BPDU.
        return;
    case BPDU_CONFIG_TYPE:
        port->rx_cfg_bpdu_cnt++;
        if (port->adminNonStp)
            return;
        break;
    default:
        sbmlog(LOG_ERR, nullptr, "port %s: RX undef bpdu type=%d\n", port->port_name, type);
        return;
    }

    port->rcvdBpdu = 1;
    port->msgBpduVersion = bpdu[RX_VERSION];
    port->msgBpduType = type;
    port->msgFlags = bpdu[RX_FLAGS];
    STP_VECT_get_vector(bpdu + RX_VECTOR, &port->msgPrio);
    // The bridge port is not on the wire and STP_VECT_get_vector leaves it untouched, so the
    // receiving port's own id is filled in.
    port->msgPrio.bridge_port = port->port_id;
    // Only whole seconds: the second byte of each time is a fraction.
    port->msgTimes.MessageAge = bpdu[RX_MESSAGE_AGE];
    port->msgTimes.MaxAge = bpdu[RX_MAX_AGE];
    port->msgTimes.HelloTime = bpdu[RX_HELLO_TIME];
    port->msgTimes.ForwardDelay = bpdu[RX_FORWARD_DELAY];
}

// ---- test-mode settings -----------------------------------------------------------

int STP_stpm_dbg_stt_set_rpc(stpm *this_, uint32_t value, const port_bitmap *ports)
{
    // Like the other setters here, this only changes the port's fields; the value shows up in the
    // next Config or RSTP frame that tx_send builds.
    return dbg_for_ports(this_, ports, [&](stp_port *p) { p->portPrio.root_path_cost = value; });
}

int STP_stpm_dbg_stt_set_port_id(stpm *this_, uint32_t value, const port_bitmap *ports)
{
    return dbg_for_ports(this_, ports, [&](stp_port *p) {
        // Only the low 16 bits are kept: 0x18001 becomes 0x8001.
        p->portPrio.design_port = static_cast<uint16_t>(value);
    });
}

int STP_stpm_dbg_stt_set_message_age(stpm *this_, uint32_t value, const port_bitmap *ports)
{
    return dbg_for_ports(this_, ports, [&](stp_port *p) {
        // Cut to 16 bits here and limited to 255 when sent: 300 goes out as 255, while 65536 is
        // already 0.
        p->portTimes.MessageAge = static_cast<uint16_t>(value);
    });
}

int STP_stpm_dbg_stt_set_max_age(stpm *this_, uint32_t value, const port_bitmap *ports)
{
    return dbg_for_ports(this_, ports,
                         [&](stp_port *p) { p->portTimes.MaxAge = static_cast<uint16_t>(value); });
}

int STP_stpm_dbg_stt_set_hellot(stpm *this_, uint32_t value, const port_bitmap *ports)
{
    return dbg_for_ports(this_, ports, [&](stp_port *p) {
        // Changes only the time announced in the frame; the pace of the hellos comes from
        // rootTimes.
        p->portTimes.HelloTime = static_cast<uint16_t>(value);
    });
}

int STP_stpm_dbg_stt_set_fd(stpm *this_, uint32_t value, const port_bitmap *ports)
{
    return dbg_for_ports(this_, ports, [&](stp_port *p) {
        p->portTimes.ForwardDelay = static_cast<uint16_t>(value);
    });
}

int STP_stpm_dbg_stt_set_role(stpm *this_, uint32_t value, const port_bitmap *ports)
{
    uint32_t role;
    // Reverses tx_role_code. The shared code always becomes AlternatePort, so a backup port cannot
    // be chosen, and any other value becomes DisabledPort, which goes out as unknown.
    switch (value) {
    case RSTP_PORT_ROLE_ALTBACK:
        role = AlternatePort;
        break;
    case RSTP_PORT_ROLE_ROOT:
        role = RootPort;
        break;
    case RSTP_PORT_ROLE_DESGN:
        role = DesignatedPort;
        break;
    default:
        role = DisabledPort;
        break;
    }
    return dbg_for_ports(this_, ports, [&](stp_port *p) { p->selectedRole = role; });
}

// The bit argument is a flag mask, not a bit position, and must match one flag exactly: two flags
// combined fall into the default and change nothing, yet the result is still 0.
int STP_stpm_dbg_stt_set_bit(stpm *this_, uint32_t value, uint32_t bit, const port_bitmap *ports)
{
    return dbg_for_ports(this_, ports, [&](stp_port *p) {
        switch (bit) {
        case TOPOLOGY_CHANGE_BIT:
            // The flag is sent while tcWhile is not 0, so a value of 1 stores 10 and 0 switches
            // the flag off.
            p->tcWhile = value * 10;
            break;
        case PROPOSAL_BIT:
            p->proposing = value;
            break;
        case LEARN_BIT:
            p->learning = value;
            break;
        case FORWARD_BIT:
            p->forwarding = value;
            break;
        case AGREEMENT_BIT:
            p->synced = value;
            break;
        case TOPOLOGY_CHANGE_ACK_BIT:
            p->tcAck = value;
            break;
        default:
            break;
        }
    });
}

int STP_stpm_dbg_stt_set_brid(stpm *this_, int which, const bridge_id *br_id,
                              const port_bitmap *ports)
{
    return dbg_for_ports(this_, ports, [&](stp_port *p) {
        // Zero selects the root bridge, anything else the designated bridge. The id is read once
        // per matching port, so br_id must stay valid for the whole call.
        if (which)
            p->portPrio.design_bridge = *br_id;
        else
            p->portPrio.root_bridge = *br_id;
    });
}

int STP_stpm_dbg_stt_set_flags(stpm *, uint32_t, const port_bitmap *)
{
    sbmlog(LOG_DEBUG, nullptr, "I don't how how to implement it :(\n");
    return -1;
}

int STP_stpm_dbg_sttx(stpm *this_, int type, const port_bitmap *ports)
{
    // Sends one frame on each chosen port through that port's own transmit machine; the results of
    // the single sends are not passed on.
    return dbg_for_ports(this_, ports,
                         [&](stp_port *p) { STP_transmit_dbg_sttx(type, p->transmit); });
}
