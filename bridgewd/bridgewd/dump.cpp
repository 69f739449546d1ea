// The state dumps that a change of the dump object asks for: the bridge
// and each port, one log call per line at level 6.
#include "bridgewd/bridgewd/bridgewd.h"

#include "bridgewd/engine/stp_in.h"
#include "bridgewd/sw/sw.h"
#include "libhearth/hearth.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr int STP_DUMP_LEVEL = 6;
// Eight hex digits at most for the priority, a dash and six two-digit bytes take 21 characters and
// a terminator, so a bridge id fits.
constexpr int STP_ID_TEXT = 32;
// A name and description too long for this are cut by snprintf in stp_fmt_port_label; the label
// then just ends early.
constexpr int STP_LABEL_TEXT = 96;
// A port id carries the priority above the port number: 0x8001 & 0x0fff leaves port 1.
constexpr uint16_t STP_PORT_NUMBER_MASK = 0x0fff;

void stp_dump_dashes(void)
{
    sbmlog(STP_DUMP_LEVEL, nullptr, "-------------------------------------------------\n");
}

// The number indexes the table, so both bounds are checked: -1 and 5 give "Unknown". A new name in
// the table needs the upper bound raised with it.
const char *stp_state_name(int32_t state)
{
    static const char *const names[] = {"Disabled", "Discaring", "Learning", "Forwarding", "NoStp"};
    return state >= 0 && state <= 4 ? names[state] : "Unknown";
}

const char *stp_p2p_name(int32_t admin)
{
    static const char *const names[] = {"ForceYes", "ForceNo", "Auto"};
    return admin >= 0 && admin <= 2 ? names[admin] : "Unknown";
}

// A blank role has no case here and would give "Unknown"; stp_dump_port leaves out the role line
// for it.
const char *stp_role_name(char role)
{
    switch (role) {
    case 'A': return "Alternate";
    case 'B': return "Backup";
    case 'D': return "Designated";
    case 'R': return "Root";
    case '-': return "NonStp";
    default: return "Unknown";
    }
}

const char *stp_yes_no(uint32_t flag)
{
    return flag ? "Y" : "N";
}

}  // namespace

// Returns buf so that the call can stand as an argument of a log call. Two ids in one log call
// would need two buffers, since the second would overwrite the first.
char *stp_fmt_bridge_id(char *buf, size_t size, const bridge_id *id)
{
    snprintf(buf, size, "%04" PRIX32 "-%02x%02x%02x%02x%02x%02x", static_cast<uint32_t>(id->prio), id->addr[0],
             id->addr[1], id->addr[2], id->addr[3], id->addr[4], id->addr[5]);
    return buf;
}

// Gives the port's name followed by its description in brackets, and returns buf for use inside a
// log call, like stp_fmt_bridge_id.
char *stp_fmt_port_label(char *buf, size_t size, int port)
{
    const NmKdnPortInfo *info = nm_kdn_get_info(port);
    snprintf(buf, size, "%s [%s]", info->name, info->descr);
    return buf;
}

// Reads the engine's state and then the configuration before it prints any value, so a failure of
// either leaves just the heading and one line that says what could not be read.
void stp_dump_bridge(void)
{
    stp_dump_dashes();
    sbmlog(STP_DUMP_LEVEL, nullptr, "--               Bridge State                  --\n");
    stp_dump_dashes();
    stpm_state st = {};
    if (stp_in_stpm_get_state(STP_INSTANCE, &st) != 0) {
        sbmlog(STP_DUMP_LEVEL, nullptr, "couldn't get bridge state!\n");
        return;
    }
    stpm_cfg cfg = {};
    if (int rc = stp_in_stpm_get_cfg(STP_INSTANCE, &cfg)) {
        sbmlog(STP_DUMP_LEVEL, nullptr, "can't get rstp bridge configuration: %s\n",
               stp_in_get_error_explanation(rc));
        return;
    }
    // One buffer serves both ids below, because each is formatted for the single log call that
    // uses it.
    char id[STP_ID_TEXT];
    // Kept as 32 bits because it is printed twice, in decimal and in hex: 32768 (0x8000).
    uint32_t prio = st.bridge_id.prio;
    sbmlog(STP_DUMP_LEVEL, nullptr, "       BridgeId: %s, Priority %" PRIu32 " (0x%" PRIX32 ")\n",
           stp_fmt_bridge_id(id, sizeof id, &st.bridge_id), prio, prio);
    sbmlog(STP_DUMP_LEVEL, nullptr, "Designated Root: %s\n", stp_fmt_bridge_id(id, sizeof id, &st.designated_root));
    // The line appears just for versions below 2; a bridge running the rapid protocol prints
    // nothing here.
    if (cfg.force_version < 2)
        sbmlog(STP_DUMP_LEVEL, nullptr, "  Force Version:   stp\n");
    // A root port of 0 means there is none, as when this bridge is itself the root.
    if (st.root_port) {
        char label[STP_LABEL_TEXT];
        sbmlog(STP_DUMP_LEVEL, nullptr, "      Root port: %04" PRIx32 " (%s), Root Cost: %" PRIu32,
               static_cast<uint32_t>(st.root_port),
               stp_fmt_port_label(label, sizeof label, st.root_port & STP_PORT_NUMBER_MASK), st.root_path_cost);
    } else {
        sbmlog(STP_DUMP_LEVEL, nullptr, "      Root Port: none\n");
    }
    // One of two lines is printed: the number of changes while a topology change is under way,
    // otherwise the time since the last one.
    if (st.Topo_Change)
        sbmlog(STP_DUMP_LEVEL, nullptr, "# Topo Changes: %" PRIu32 "\n", st.Topo_Change_Count);
    else
        sbmlog(STP_DUMP_LEVEL, nullptr, "Time Since Topology Change: %" PRIu32 "\n", st.timeSince_Topo_Change);
    // In this and the next two lines the left value comes from the engine's state and the right
    // one from the bridge's own configuration. The casts match the %d conversions.
    sbmlog(STP_DUMP_LEVEL, nullptr, "        Max Age: %2d         Bridge Max Age: %-2d\n", static_cast<int>(st.max_age),
           static_cast<int>(cfg.max_age));
    sbmlog(STP_DUMP_LEVEL, nullptr, "     Hello Time: %2d      Bridge Hello Time: %-2d\n",
           static_cast<int>(st.hello_time), static_cast<int>(cfg.hello_time));
    sbmlog(STP_DUMP_LEVEL, nullptr, "  Forward Delay: %2d   Bridge Forward Delay: %-2d\n",
           static_cast<int>(st.forward_delay), static_cast<int>(cfg.forward_delay));
    sbmlog(STP_DUMP_LEVEL, nullptr, "      Hold Time: %2d\n", static_cast<int>(cfg.hold_time));
}

// Fetches the port's state and configuration first and gives up with one line if either fails. How
// much follows depends on the role and state: a port outside spanning tree gets neither costs nor
// timers.
void stp_dump_port(int port)
{
    port_state ps = {};
    // The port number is an input here: stp_in_port_get_state takes no port argument and finds in
    // the structure which one is wanted.
    ps.port_no = port;
    if (int rc = stp_in_port_get_state(STP_INSTANCE, &ps)) {
        sbmlog(STP_DUMP_LEVEL, nullptr, "can't get rstp port state: %s\n", stp_in_get_error_explanation(rc));
        return;
    }
    port_cfg pc = {};
    if (int rc = stp_in_port_get_cfg(STP_INSTANCE, port, &pc)) {
        sbmlog(STP_DUMP_LEVEL, nullptr, "can't get rstp port config: %s\n", stp_in_get_error_explanation(rc));
        return;
    }
    char label[STP_LABEL_TEXT];
    char id[STP_ID_TEXT];
    stp_dump_dashes();
    // The priority is the part of the port id above its low eight bits: 0x8001 >> 8 is 128.
    sbmlog(STP_DUMP_LEVEL, nullptr, "port: %s (id: %04" PRIx32 ", prio: %d)\n",
           stp_fmt_port_label(label, sizeof label, port), static_cast<uint32_t>(ps.port_id), ps.port_id >> 8);
    sbmlog(STP_DUMP_LEVEL, nullptr, "state: %s, uptime: %-9" PRIu32 "\n", stp_state_name(ps.state), ps.uptime);
    // An administrative cost of 0 stands for automatic and is shown as "Auto"; the cost in use is
    // printed either way.
    if (pc.admin_port_path_cost)
        sbmlog(STP_DUMP_LEVEL, nullptr, "port path cost: admin: %-9" PRIu32 "   oper: %-9" PRIu32,
               pc.admin_port_path_cost, ps.oper_path_cost);
    else
        sbmlog(STP_DUMP_LEVEL, nullptr, "port path cost: admin: Auto        oper: %-9" PRIu32, ps.oper_path_cost);
    sbmlog(STP_DUMP_LEVEL, nullptr, "point2point:    admin: %-9s   oper: %s", stp_p2p_name(pc.adminPointToPointMac),
           stp_yes_no(ps.oper_p2p));
    sbmlog(STP_DUMP_LEVEL, nullptr, "edge:           admin: %s           oper: %s\n", stp_yes_no(pc.adminEdge),
           stp_yes_no(ps.oper_edge));
    sbmlog(STP_DUMP_LEVEL, nullptr, "partner:                           oper: %s\n",
           ps.partner_slow ? "slow" : "rapid");
    // A blank role skips the whole block. Role '-' gets its role line but no costs or designated
    // ids.
    if (ps.role != ' ') {
        if (ps.role != '-') {
            sbmlog(STP_DUMP_LEVEL, nullptr, "Path Cost: %-" PRIu32 "\n", ps.path_cost);
            sbmlog(STP_DUMP_LEVEL, nullptr, "Designated Root: %s, Designated Cost: %" PRId32 "\n",
                   stp_fmt_bridge_id(id, sizeof id, &ps.designated_root), static_cast<int32_t>(ps.designated_cost));
            sbmlog(STP_DUMP_LEVEL, nullptr, "Designated Bridge: %s, Designated Port: %" PRIx32 "\n",
                   stp_fmt_bridge_id(id, sizeof id, &ps.designated_bridge),
                   static_cast<uint32_t>(ps.designated_port));
        }
        sbmlog(STP_DUMP_LEVEL, nullptr, "role: %s\n", stp_role_name(ps.role));
        // The topology-change fields are shown for root and designated ports alone.
        if (ps.role == 'R' || ps.role == 'D')
            sbmlog(STP_DUMP_LEVEL, nullptr, "TcAck: %c, TcWhile: %3d\n", ps.tcAck ? 'Y' : 'N',
                   static_cast<int>(ps.tcWhile));
    }
    // Timers are left out for a disabled port (state 0) and for one outside spanning tree (role
    // '-').
    if (ps.state != 0 && ps.role != '-') {
        sbmlog(STP_DUMP_LEVEL, nullptr, "    fdWhile: %3d, rcvdInfoWhile: %3d,   rbWhile: %3d, rrWhile: %3d\n",
               static_cast<int>(ps.fdWhile), static_cast<int>(ps.rcvdInfoWhile), static_cast<int>(ps.rbWhile),
               static_cast<int>(ps.rrWhile));
        sbmlog(STP_DUMP_LEVEL, nullptr, "mdelayWhile: %3d,      lnkWhile: %3d, helloWhen: %3d, txCount: %3d\n",
               static_cast<int>(ps.mdelayWhile), static_cast<int>(ps.lnkWhile), static_cast<int>(ps.helloWhen),
               static_cast<int>(ps.txCount));
    }
    // Printed for whatever role or state the port has, so this line ends each dump that got past
    // the two reads.
    sbmlog(STP_DUMP_LEVEL, nullptr, "packet rx count: RSTP: %" PRIu32 ", CONFIG: %" PRIu32 ", TCN: %" PRIu32 "\n",
           ps.rx_rstp_bpdu_cnt, ps.rx_cfg_bpdu_cnt, ps.rx_tcn_bpdu_cnt);
}
