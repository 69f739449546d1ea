// Test support: the recording callbacks of stub_bridge.
#include "stub_bridge.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// Plays the switch for the engine: a table of callbacks answers questions about ports from the
// current stub_bridge and appends requests such as port states, flushes, frames and traps to its
// vectors, where tests read them back in order. The callbacks get no context argument and find
// their object through stp_engine_current(), so a stub must be the thread's current engine before
// an engine call can reach them. The constructor loads the default settings, and make_instance
// then builds an instance and its ports on top of them.
stub_bridge *stub_current()
{
    // The cast is unchecked, so the current engine has to be a stub_bridge whenever one of these
    // callbacks runs.
    return static_cast<stub_bridge *>(stp_engine_current());
}

const stub_bridge::link &stub_link(int port_index)
{
    // Ports outside 1 to 8 share one link that is down, so index 0 or 9 reads as unplugged instead
    // of indexing links.
    static const stub_bridge::link down{.up = false};
    if (port_index < 1 || port_index > stub_bridge::MAX_PORT)
        return down;
    return stub_current()->links[port_index];
}

void stub_get_port_mac(int port_index, uint8_t mac[6])
{
    auto m = stub_current()->port_mac(port_index);
    memcpy(mac, m.data(), m.size());
}

const char *stub_get_port_name(int port_index)
{
    // Nine names cover index 0 to MAX_PORT; raising MAX_PORT needs more names here, or the lookup
    // runs past the table.
    static const char *const names[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"};
    return port_index >= 0 && port_index <= stub_bridge::MAX_PORT ? names[port_index] : "p?";
}

int stub_get_init_port_cfg(int, int port_index, port_cfg *cfg)
{
    // An index out of range leaves cfg as the caller passed it, and the result is still 0.
    if (port_index >= 1 && port_index <= stub_bridge::MAX_PORT)
        *cfg = stub_current()->cfgs[port_index];
    return 0;
}

int stub_get_port_link_status(int port_index)
{
    return stub_link(port_index).up;
}

int stub_get_port_oper_speed(int port_index, int *factor)
{
    *factor = stub_link(port_index).factor;
    return stub_link(port_index).speed;
}

int stub_get_duplex(int port_index)
{
    return stub_link(port_index).full_duplex;
}

int stub_set_port_state(int port_index, stp_tags *, int state, const char *reason)
{
    stub_current()->states.push_back({port_index, state, reason});
    return 0;
}

int stub_flush_lt(const port_bitmap *ports, stp_tags *, const char *reason)
{
    stub_bridge *b = stub_current();
    b->flushes.push_back({*ports, reason});
    // Calling an empty std::function throws, so an unset hook is skipped.
    if (b->on_flush)
        b->on_flush(*ports, reason);
    return 0;
}

int stub_set_new_root_trap(int vlan_id)
{
    stub_current()->traps.push_back({vlan_id, 0, 0});
    return 0;
}

int stub_set_topology_change_trap(int vlan_id, int port_index, const char *, int forwarding)
{
    stub_current()->traps.push_back({vlan_id, port_index, forwarding});
    return 0;
}

int stub_is_rstp_global_mode()
{
    return stub_current()->rstp_mode;
}

void stub_get_dst_mac(uint8_t mac[6])
{
    memcpy(mac, stub_bpdu_group.data(), stub_bpdu_group.size());
}

int stub_tx_bpdu(int port_index, int, const uint8_t *frame, size_t length, int)
{
    stub_bridge *b = stub_current();
    stub_bridge::frame f{port_index, {}};
    // The record starts zeroed and takes at most STP_FRAME_SIZE bytes: a shorter frame ends in
    // zeros, a longer one is cut.
    memcpy(f.bytes.data(), frame, std::min(length, f.bytes.size()));
    b->frames.push_back(f);
    // The hook gets the local copy, not the recorded one: if it makes the engine send again,
    // frames grows and may move its elements.
    if (b->on_tx)
        b->on_tx(port_index, f.bytes.data());
    return 0;
}

void stub_get_all_ports_bmp(port_bitmap *ports)
{
    *ports = stub_current()->all_ports;
}

int stub_get_init_stpm_cfg(int, stpm_cfg *cfg)
{
    *cfg = stub_current()->init_stpm_cfg;
    return -1;
}

int stub_flush_port_lt(int port_index)
{
    stub_current()->port_flushes.push_back(port_index);
    return 0;
}

int stub_set_hardware_mode(int mode, const char *)
{
    stub_current()->hardware_modes.push_back(mode);
    return 0;
}

int stub_no()
{
    return 0;
}

int stub_tag_alive(int)
{
    return 0;
}

int stub_get_vlans_ports(const stp_tags *, port_bitmap *ports)
{
    *ports = port_bitmap{};
    return 0;
}

int stub_select_tagged_ports(const port_bitmap *, port_bitmap *selected)
{
    *selected = port_bitmap{};
    return 0;
}

int stub_get_tagged_vlan_ports(int, port_bitmap *ports)
{
    *ports = port_bitmap{};
    return 0;
}

void stub_show_bmp(const char *label, const port_bitmap *)
{
    sbmlog(LOG_DEBUG, nullptr, "%s%s\n", label, "not yet");
}

const stp_out_ops stub_out_ops = {
    .get_port_mac = stub_get_port_mac,
    .get_port_name = stub_get_port_name,
    .get_init_port_cfg = stub_get_init_port_cfg,
    .get_port_link_status = stub_get_port_link_status,
    .get_port_oper_speed = stub_get_port_oper_speed,
    .get_duplex = stub_get_duplex,
    .set_port_state = stub_set_port_state,
    .flush_lt = stub_flush_lt,
    .set_new_root_trap = stub_set_new_root_trap,
    .set_topology_change_trap = stub_set_topology_change_trap,
    .is_rstp_global_mode = stub_is_rstp_global_mode,
    .get_dst_mac = stub_get_dst_mac,
    .tx_bpdu = stub_tx_bpdu,
    .get_all_ports_bmp = stub_get_all_ports_bmp,
    .get_init_stpm_cfg = stub_get_init_stpm_cfg,
    .flush_port_lt = stub_flush_port_lt,
    .set_hardware_mode = stub_set_hardware_mode,
    .is_vlan_mode = stub_no,
    .is_tag_alive = stub_tag_alive,
    .get_vlans_ports = stub_get_vlans_ports,
    .select_tagged_ports = stub_select_tagged_ports,
    .get_tagged_vlan_ports = stub_get_tagged_vlan_ports,
    .show_bmp = stub_show_bmp,
};

}  // namespace

stub_bridge::stub_bridge(uint8_t no) : bridge_no(no)
{
    out = &stub_out_ops;
    for (port_cfg &cfg : cfgs) {
        cfg = port_cfg{};
        // 128 is 0x80 and becomes the high byte of the port id, so port 1 gets 0x8001.
        cfg.port_priority = 128;
        cfg.adminPointToPointMac = 2;
        cfg.autoEdge = 1;
    }
    for (int p = 1; p <= MAX_PORT; p++)
        stp_bmp_set(&all_ports, p);
    init_stpm_cfg.mask = 0xC3FF;
    init_stpm_cfg.bridge_priority = 32768;
    init_stpm_cfg.max_age = 20;
    init_stpm_cfg.hello_time = 2;
    init_stpm_cfg.forward_delay = 15;
    init_stpm_cfg.force_version = 2;
    init_stpm_cfg.adminDesignatedRxTag = init_stpm_cfg.adminDesignatedTxTag = 32768;
}

std::array<uint8_t, 6> stub_bridge::port_mac(int port_index) const
{
    return {0x02, 0x00, 0x00, bridge_no, 0x00, static_cast<uint8_t>(port_index)};
}

stpm *stub_bridge::make_instance(int vlan_id, const char *name, std::initializer_list<int> ports)
{
    stpm *s = STP_stpm_create(vlan_id, name);
    // The instance id is added into the priority, so instance 7 gets 32775 and two instances on
    // one bridge differ in their bridge ids.
    s->BrId.prio = static_cast<uint16_t>(32768 + vlan_id);
    s->BrTimes = {.MessageAge = 0, .MaxAge = 20, .ForwardDelay = 15, .HelloTime = 2};
    s->ForceVersion = 2;
    s->ports_bmp = static_cast<port_bitmap *>(calloc(1, sizeof(port_bitmap)));
    s->tags = static_cast<stp_tags *>(calloc(1, sizeof(stp_tags)));
    // Creation follows the list while the engine keeps the newest port first: {1, 2} leaves port 2
    // at s->ports. Port settings come from cfgs, so a test changes cfgs before calling this.
    for (int p : ports) {
        stp_bmp_set(s->ports_bmp, p);
        STP_port_create(s, p);
    }
    return s;
}

stp_port *stub_find_port(stpm *instance, int port_index)
{
    for (stp_port *p = instance->ports; p; p = p->next)
        if (p->port_index == static_cast<uint32_t>(port_index))
            return p;
    return nullptr;
}
