// Test support: the recording callbacks of stub_bridge.
#include "stub_bridge.h"

#include <cstdlib>
#include <cstring>

namespace {

stub_bridge *stub_current()
{
    return static_cast<stub_bridge *>(stp_engine_current());
}

const stub_bridge::link &stub_link(int port_index)
{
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
    static const char *const names[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"};
    return port_index >= 0 && port_index <= stub_bridge::MAX_PORT ? names[port_index] : "p?";
}

int stub_get_init_port_cfg(int, int port_index, port_cfg *cfg)
{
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
    memcpy(f.bytes.data(), frame, std::min(length, f.bytes.size()));
    b->frames.push_back(f);
    if (b->on_tx)
        b->on_tx(port_index, f.bytes.data());
    return 0;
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
};

}  // namespace

stub_bridge::stub_bridge(uint8_t no) : bridge_no(no)
{
    out = &stub_out_ops;
    for (port_cfg &cfg : cfgs) {
        cfg = port_cfg{};
        cfg.port_priority = 128;
        cfg.adminPointToPointMac = 2;
        cfg.autoEdge = 1;
    }
}

std::array<uint8_t, 6> stub_bridge::port_mac(int port_index) const
{
    return {0x02, 0x00, 0x00, bridge_no, 0x00, static_cast<uint8_t>(port_index)};
}

stpm *stub_bridge::make_instance(int vlan_id, const char *name, std::initializer_list<int> ports)
{
    stpm *s = STP_stpm_create(vlan_id, name);
    s->BrId.prio = static_cast<uint16_t>(32768 + vlan_id);
    s->BrTimes = {.MessageAge = 0, .MaxAge = 20, .ForwardDelay = 15, .HelloTime = 2};
    s->ForceVersion = 2;
    s->ports_bmp = static_cast<port_bitmap *>(calloc(1, sizeof(port_bitmap)));
    s->tags = static_cast<stp_tags *>(calloc(1, sizeof(stp_tags)));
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
