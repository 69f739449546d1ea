// libFuzzer target: any bytes received as a BPDU on a started two-port
// instance end in a stored message or a refusal, never in a crash, a read
// past the input or machines that do not settle.
#include "bridgewd/engine/engine.h"
#include "bridgewd/engine/port.h"
#include "bridgewd/engine/stpm.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>

// The few platform pieces the engine uses, without the rest of the platform
// library (built with another compiler).
void failure(const char *kind, const char *file, int line, const char *text)
{
    fprintf(stderr, "%s at <%s:%d>: %s\n", kind, file, line, text);
    abort();
}

void sbmlog(int, sbuf *, const char *fmt, ...)
{
    // Machines that never settle are a finding, not a log line.
    if (strstr(fmt, "did not settle"))
        abort();
}

namespace {

void fz_get_port_mac(int port_index, uint8_t mac[6])
{
    const uint8_t m[6] = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(port_index)};
    memcpy(mac, m, sizeof m);
}

const char *fz_get_port_name(int port_index)
{
    return port_index == 1 ? "p1" : "p2";
}

int fz_get_init_port_cfg(int, int, port_cfg *cfg)
{
    cfg->port_priority = 128;
    cfg->adminPointToPointMac = 2;
    cfg->autoEdge = 1;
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
};

stpm *fz_instance()
{
    static stpm *s = [] {
        stp_engine_program()->out = &fz_out;
        stpm *n = STP_stpm_create(0, "DSTi");
        n->BrId.prio = 32768;
        n->BrTimes = {.MessageAge = 0, .MaxAge = 20, .ForwardDelay = 15, .HelloTime = 2};
        n->ForceVersion = 2;
        n->ports_bmp = static_cast<port_bitmap *>(calloc(1, sizeof(port_bitmap)));
        stp_bmp_set(n->ports_bmp, 1);
        stp_bmp_set(n->ports_bmp, 2);
        STP_port_create(n, 1);
        STP_port_create(n, 2);
        STP_stpm_enable(n, 1);
        STP_stpm_start(n);
        return n;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    stpm *s = fz_instance();
    // An exact-size copy, so that any read past the BPDU is caught.
    auto *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (size)
        memcpy(copy, data, size);
    STP_port_rx_bpdu(s->ports, copy, size);
    STP_stpm_update(s);
    STP_stpm_one_second(s);
    free(copy);
    return 0;
}
