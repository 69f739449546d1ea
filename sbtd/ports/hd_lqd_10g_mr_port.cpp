// The 10G multi-rate SFP carrier ports (board 592, port code 125): the
// rate bits of the port's rate register, its protocol code in the card's
// FPGA RAM, and the chassis's backplane CDR, bypassed for transparent
// traffic.
#include "sbtd/core/registers.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_clc_proxy.h"
#include "sbtd/ports/hd_lqd_proto.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "sbtd/ports/sfp_gbic.h"

namespace {

constexpr uint32_t RATE_MASK = 0x03;

constexpr int32_t PROTO_TRANSPARENT = 2;
constexpr int32_t PROTO_10G_LAN = 39;  // the default

// {protocol, RAM code, rate bits}
constexpr hd_lqd_proto_row mr_protocols[] = {
    {PROTO_TRANSPARENT, 1, 0},
    {12, 2, 3},  // SONET "OC192"
    {PROTO_10G_LAN, 3, 3},
};

}  // namespace

int hd_lqd_10g_mr_port_get_protocol(element *e, int32_t *value, int get_op)
{
    *value = PROTO_10G_LAN;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    return hd_lqd_proto_from_ram(e, mr_protocols, value);
}

int hd_lqd_10g_mr_port_set_protocol(element *e, int32_t protocol, int set_op)
{
    const hd_lqd_proto_row *row = hd_lqd_proto_row_of(mr_protocols, protocol);
    if (!row)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    hd_lqd_proto_chassis_of(e);
    Regs *image = hd_lqd_proto_card_of(e)->pout;
    const int32_t reg = hd_lqd_proto_rate_reg(e->id);
    if (!image || reg < 0 || reg >= image->nregs)
        return -1;
    const uint32_t old = getReg(image, reg);
    setReg(image, reg, row->extra ? old | row->extra : old & ~RATE_MASK);
    if (hd_lqd_proto_write_ram(e, static_cast<uint8_t>(row->setting)) != 0)
        return -1;
    // Chassis without a backplane CDR refuse: nothing to bypass there.
    hd_lqd_proto_bypass_bp_cdr(e, protocol == PROTO_TRANSPARENT ? 1 : 0, set_op);
    return 0;
}

const PortOps hd_lqd_10g_mr_port_ops = [] {
    PortOps ops = hd_lqd_carrier_port_ops();
    ops.getProto = hd_lqd_10g_mr_port_get_protocol;
    ops.setProto = hd_lqd_10g_mr_port_set_protocol;
    return ops;
}();

const ElementOps hd_lqd_10g_mr_port_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_port_elem_ops();
    ops.i2c = hd_lqd_clc_stretc_port_i2c;
    ops.plugout = hd_lqd_port_plugout;
    ops.poll = hd_lqd_port_poll;
    return ops;
}();

const port_driver hd_lqd_10g_mr_port_driver = {.elem_ops = &hd_lqd_10g_mr_port_elem_ops,
                                                .port_ops = &hd_lqd_10g_mr_port_ops};

const port_override hd_lqd_10g_mr_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = SG_CODE_SFP, .driver = &hd_lqd_10g_mr_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
