// The QSFP carrier ports of the 9-QSFP card (board 673, port code 219):
// one protocol, 10G LAN, as code 3 in the card's FPGA RAM; the pluggable
// through the card's proxy.
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_clc_proxy.h"
#include "sbtd/ports/hd_lqd_proto.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "sbtd/ports/sfp_gbic.h"

namespace {

constexpr int32_t PROTO_10G_LAN = 39;  // the default
constexpr uint32_t CODE_QSFP = 219;

// {protocol, RAM code}
constexpr hd_lqd_proto_row qsfp_protocols[] = {
    {PROTO_10G_LAN, 3, 0},
};

}  // namespace

int hd_lqd_qsfp_port_get_protocol(element *e, int32_t *value, int get_op)
{
    *value = PROTO_10G_LAN;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    return hd_lqd_proto_from_ram(e, qsfp_protocols, value);
}

int hd_lqd_qsfp_port_set_protocol(element *e, int32_t protocol, int set_op)
{
    const hd_lqd_proto_row *row = hd_lqd_proto_row_of(qsfp_protocols, protocol);
    if (!row)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    hd_lqd_proto_write_ram(e, static_cast<uint8_t>(row->setting));
    return 0;
}

int hd_lqd_qsfp_port_plugin(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    e->flags |= ELEM_XP_MAPPING;
    e->pmem = reallocRegs(e->pmem, HD_LQD_PMEM_REGS, 8);
    hd_lqd_proto_forget_ram(e);
    // The I2C speed too: the port reports it from its private byte.
    hd_lqd_port_read_settings(e, false);
    return sg_port_plugin(e);
}

const PortOps hd_lqd_qsfp_port_ops = [] {
    PortOps ops = hd_lqd_carrier_port_ops();
    ops.getProto = hd_lqd_qsfp_port_get_protocol;
    ops.setProto = hd_lqd_qsfp_port_set_protocol;
    return ops;
}();

const ElementOps hd_lqd_qsfp_port_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_port_elem_ops();
    ops.i2c = hd_lqd_clc_stretc_port_i2c;
    ops.plugin = hd_lqd_qsfp_port_plugin;
    return ops;
}();

const port_driver hd_lqd_qsfp_port_driver = {.elem_ops = &hd_lqd_qsfp_port_elem_ops,
                                              .port_ops = &hd_lqd_qsfp_port_ops};

const port_override hd_lqd_qsfp_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = CODE_QSFP, .driver = &hd_lqd_qsfp_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
