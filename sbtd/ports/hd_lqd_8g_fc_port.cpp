// The 8G Fibre Channel SFP carrier ports (board 565, port code 125): the
// low two bits of the port's rate register choose between 1/2/4/8G Fibre
// Channel and transparent.  The register goes out at the card's next
// flush.
#include "sbtd/core/registers.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_clc_proxy.h"
#include "sbtd/ports/hd_lqd_proto.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "sbtd/ports/sfp_gbic.h"

namespace {

constexpr uint32_t RATE_MASK = 0x03;

constexpr int32_t PROTO_FC_8G = 49;  // the default

// {protocol, rate bits}
constexpr hd_lqd_proto_row fc_protocols[] = {
    {PROTO_FC_8G, 3, 0},
    {2, 0, 0},  // "Transparent"
};

// The card's image and the port's register in it, or null.
Regs *fc_rate_image(element *e, int32_t *reg)
{
    Regs *image = hd_lqd_proto_card_of(e)->pout;
    *reg = hd_lqd_proto_rate_reg(e->id);
    return image && *reg >= 0 && *reg < image->nregs ? image : nullptr;
}

}  // namespace

int hd_lqd_8g_fc_port_get_protocol(element *e, int32_t *value, int get_op)
{
    *value = PROTO_FC_8G;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    int32_t reg = 0;
    const Regs *image = fc_rate_image(e, &reg);
    if (!image)
        return -1;
    const hd_lqd_proto_row *row = hd_lqd_proto_row_of_setting(fc_protocols, getReg(image, reg) & RATE_MASK);
    if (!row)
        return -1;
    *value = row->protocol;
    return 0;
}

int hd_lqd_8g_fc_port_set_protocol(element *e, int32_t protocol, int set_op)
{
    const hd_lqd_proto_row *row = hd_lqd_proto_row_of(fc_protocols, protocol);
    if (!row)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    int32_t reg = 0;
    Regs *image = fc_rate_image(e, &reg);
    if (!image)
        return -1;
    const uint32_t old = getReg(image, reg);
    setReg(image, reg, row->setting ? old | row->setting : old & ~RATE_MASK);
    return 0;
}

const PortOps hd_lqd_8g_fc_port_ops = [] {
    PortOps ops = hd_lqd_carrier_port_ops();
    ops.getProto = hd_lqd_8g_fc_port_get_protocol;
    ops.setProto = hd_lqd_8g_fc_port_set_protocol;
    return ops;
}();

const ElementOps hd_lqd_8g_fc_port_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_port_elem_ops();
    ops.i2c = hd_lqd_clc_stretc_port_i2c;
    ops.plugout = hd_lqd_port_plugout;
    ops.poll = hd_lqd_port_poll;
    return ops;
}();

const port_driver hd_lqd_8g_fc_port_driver = {.elem_ops = &hd_lqd_8g_fc_port_elem_ops,
                                               .port_ops = &hd_lqd_8g_fc_port_ops};

const port_override hd_lqd_8g_fc_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = SG_CODE_SFP, .driver = &hd_lqd_8g_fc_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
