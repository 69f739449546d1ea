// libFuzzer target: any frame received on any port index, through the
// engine API, ends in a stored message, a flood or a refusal, never in a
// crash, a read past the input or machines that do not settle.
//
// Input: one byte of port index (signed, so indexes outside the bridge
// come up too), one byte of options (bit 0: tick afterwards), then the
// frame from its destination address.
#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/fuzz/fuzz_platform.h"
#include "bridgewd/engine/port.h"
#include "bridgewd/engine/stp_in.h"
#include "bridgewd/engine/stpm.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>

namespace {

void fz_get_port_mac(int port_index, uint8_t mac[6])
{
    const uint8_t m[6] = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(port_index)};
    memcpy(mac, m, sizeof m);
}

constexpr int FZ_PORTS = 6;
constexpr int FZ_NON_STP_PORT = 3;

const char *fz_get_port_name(int port_index)
{
    static const char *const names[] = {"p?", "p1", "p2", "p3", "p4", "p5", "p6"};
    return port_index >= 1 && port_index <= FZ_PORTS ? names[port_index] : names[0];
}

int fz_get_init_port_cfg(int, int port_index, port_cfg *cfg)
{
    cfg->port_priority = 128;
    cfg->adminPointToPointMac = 2;
    cfg->autoEdge = 1;
    cfg->adminNonStp = port_index == FZ_NON_STP_PORT;
    return 0;
}

int fz_link_up(int)
{
    return 1;
}

int fz_get_port_oper_speed(int, int *factor)
{
    *factor = 1;
    return 100;
}

int fz_set_port_state(int, stp_tags *, int, const char *)
{
    return 0;
}

int fz_flush_lt(const port_bitmap *, stp_tags *, const char *)
{
    return 0;
}

int fz_trap(int)
{
    return 0;
}

int fz_tc_trap(int, int, const char *, int)
{
    return 0;
}

int fz_rstp_mode()
{
    return 1;
}

void fz_get_dst_mac(uint8_t mac[6])
{
    const uint8_t group[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
    memcpy(mac, group, sizeof group);
}

int fz_tx_bpdu(int, int, const uint8_t *, size_t, int)
{
    return 0;
}

void fz_get_all_ports_bmp(port_bitmap *ports)
{
    *ports = port_bitmap{};
    for (int p = 1; p <= FZ_PORTS; p++)
        stp_bmp_set(ports, p);
}

int fz_get_init_stpm_cfg(int, stpm_cfg *cfg)
{
    cfg->bridge_priority = 32768;
    cfg->max_age = 20;
    cfg->hello_time = 2;
    cfg->forward_delay = 15;
    cfg->force_version = 2;
    return -1;
}

int fz_port_op(int)
{
    return 0;
}

int fz_hardware_mode(int, const char *)
{
    return 0;
}

int fz_no()
{
    return 0;
}

int fz_get_vlans_ports(const stp_tags *, port_bitmap *ports)
{
    *ports = port_bitmap{};
    return 0;
}

int fz_select_tagged_ports(const port_bitmap *, port_bitmap *selected)
{
    *selected = port_bitmap{};
    return 0;
}

int fz_get_tagged_vlan_ports(int, port_bitmap *ports)
{
    *ports = port_bitmap{};
    return 0;
}

void fz_show_bmp(const char *, const port_bitmap *) {}

const stp_out_ops fz_out = {
    .get_port_mac = fz_get_port_mac,
    .get_port_name = fz_get_port_name,
    .get_init_port_cfg = fz_get_init_port_cfg,
    .get_port_link_status = fz_link_up,
    .get_port_oper_speed = fz_get_port_oper_speed,
    .get_duplex = fz_link_up,
    .set_port_state = fz_set_port_state,
    .flush_lt = fz_flush_lt,
    .set_new_root_trap = fz_trap,
    .set_topology_change_trap = fz_tc_trap,
    .is_rstp_global_mode = fz_rstp_mode,
    .get_dst_mac = fz_get_dst_mac,
    .tx_bpdu = fz_tx_bpdu,
    .get_all_ports_bmp = fz_get_all_ports_bmp,
    .get_init_stpm_cfg = fz_get_init_stpm_cfg,
    .flush_port_lt = fz_port_op,
    .set_hardware_mode = fz_hardware_mode,
    .is_vlan_mode = fz_no,
    .is_tag_alive = fz_port_op,
    .get_vlans_ports = fz_get_vlans_ports,
    .select_tagged_ports = fz_select_tagged_ports,
    .get_tagged_vlan_ports = fz_get_tagged_vlan_ports,
    .show_bmp = fz_show_bmp,
};

port_bitmap fz_ports(std::initializer_list<int> ports)
{
    port_bitmap bmp{};
    for (int p : ports)
        stp_bmp_set(&bmp, p);
    return bmp;
}

// Instance 0, enabled, on ports 1-3 and 6 (3 non-STP); instance 1,
// disabled, on ports 4 and 5, whose frames are flooded.
void fz_setup()
{
    static const bool done = [] {
        stp_engine_program()->out = &fz_out;
        stp_in_init(FZ_PORTS);
        port_bitmap zero = fz_ports({1, 2, 3, 6});
        port_bitmap one = fz_ports({4, 5});
        stp_in_stpm_create(0, "DSTi", 0, &zero, nullptr);
        stp_in_stpm_create(1, "second", 0, &one, nullptr);
        for (int p = 1; p <= FZ_PORTS; p++)
            stp_in_enable_port(p, 1);
        stpm_cfg cfg{};
        cfg.mask = BR_CFG_STATE;
        cfg.uid_en = 1;
        stp_in_stpm_set_cfg(0, &cfg);
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t prefix = 2;
    if (size < prefix)
        return 0;
    fz_setup();
    int port_index = static_cast<int8_t>(data[0]);
    bool tick = data[1] & 1;
    size_t length = size - prefix;
    // An exact-size copy, so that any read past the frame is caught.
    auto *copy = static_cast<uint8_t *>(malloc(length ? length : 1));
    if (length)
        memcpy(copy, data + prefix, length);
    stp_in_rx_bpdu(0, port_index, copy, length);
    if (tick)
        stp_in_one_second();
    free(copy);
    return 0;
}
