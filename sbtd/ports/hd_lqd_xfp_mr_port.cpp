// The 8-port multi-rate XFP carrier ports (board 555, port code 197): the
// XFP port's speed and proxied pluggable, and four rates in the card's
// protocol field.  The field is also set at CACHE (the read-only copy's
// image) and at RESTORE_DEFAULT.
#include "sbtd/core/bits.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_clc_proxy.h"
#include "sbtd/ports/hd_lqd_proto.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"

namespace {

constexpr int32_t PROTO_10G_LAN = 39;  // the default

// {protocol, PORT_PROTOCOL}
constexpr hd_lqd_proto_row xfp_mr_protocols[] = {
    {PROTO_10G_LAN, 1, 0},
    {50, 0, 0},  // "FibreChannel" "10G"
    {12, 2, 0},  // SONET "OC192"
    {61, 3, 0},  // InfiniBand "10G"
};

}  // namespace

int hd_lqd_xfp_mr_port_get_protocol(element *e, int32_t *value, int get_op)
{
    *value = PROTO_10G_LAN;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    uint32_t field = 0;
    if (bitGet(hd_lqd_proto_card_of(e), PORT_PROTOCOL, e->id, &field, GET_OP_OPER) != 0)
        return -1;
    const hd_lqd_proto_row *row = hd_lqd_proto_row_of_setting(xfp_mr_protocols, field);
    if (!row)
        return -1;
    *value = row->protocol;
    return 0;
}

int hd_lqd_xfp_mr_port_set_protocol(element *e, int32_t protocol, int set_op)
{
    const hd_lqd_proto_row *row = hd_lqd_proto_row_of(xfp_mr_protocols, protocol);
    if (!row)
        return CSL_REFUSED;
    if (set_op == SET_OP_CACHE || set_op == SET_OP_COMMIT || set_op == SET_OP_RESTORE_DEFAULT)
        bitSet(hd_lqd_proto_card_of(e), PORT_PROTOCOL, e->id, row->setting, set_op);
    return 0;
}

const PortOps hd_lqd_xfp_mr_port_ops = [] {
    PortOps ops = hd_lqd_carrier_port_ops();
    ops.getSpeed = sg_port_get_speed;
    ops.getI2CSpeed = port_get_not_supported_I2CSpeed;
    ops.setI2CSpeed = port_set_not_supported;
    ops.getProto = hd_lqd_xfp_mr_port_get_protocol;
    ops.setProto = hd_lqd_xfp_mr_port_set_protocol;
    return ops;
}();

const ElementOps hd_lqd_xfp_mr_port_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_port_elem_ops();
    ops.i2c = hd_lqd_clc_stretc_port_i2c;
    ops.plugout = hd_lqd_port_plugout;
    ops.poll = hd_lqd_port_poll;
    return ops;
}();

const port_driver hd_lqd_xfp_mr_port_driver = {.elem_ops = &hd_lqd_xfp_mr_port_elem_ops,
                                                .port_ops = &hd_lqd_xfp_mr_port_ops};

const port_override hd_lqd_xfp_mr_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = SG_CODE_XFP, .driver = &hd_lqd_xfp_mr_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
