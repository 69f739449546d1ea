// The XFP carrier ports of the 9-port XFP card (board 451, port code 197):
// the carrier port with the pluggable's speed, no I2C speed setting, the
// card's proxy for the pluggable and the rate select.  The rate field is
// one bit for the whole card, so setting one port's protocol sets all.
#include "sbtd/ports/hd_lqd_xfp_port.h"

#include "sbtd/core/bits.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_clc_proxy.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"

namespace {

constexpr int32_t PROTO_10G_LAN = 39;       // "Ethernet" "10G-LAN", 10.3125 Gbps
constexpr int32_t PROTO_10G_FC = 50;        // "FibreChannel" "10G", 10.5187 Gbps
constexpr uint32_t VAR_PATH_TRANSMITTERS = 25;

struct xfp_proto_row {
    int32_t protocol;
    uint32_t field;  // PORT_PROTOCOL
};

constexpr xfp_proto_row xfp_protocols[] = {
    {PROTO_10G_LAN, 0},
    {PROTO_10G_FC, 1},
};

const xfp_proto_row *xfp_row_of_protocol(int32_t protocol)
{
    for (const xfp_proto_row &r : xfp_protocols)
        if (r.protocol == protocol)
            return &r;
    return nullptr;
}

element *xfp_card_of(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    SB_ASSERT_TEXT(e->parent, "elem_parent");
    return e->parent;
}

}  // namespace

int hd_lqd_xfp_port_get_protocol(element *e, int32_t *value, int get_op)
{
    *value = PROTO_10G_LAN;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    uint32_t field = 0;
    if (bitGet(xfp_card_of(e), PORT_PROTOCOL, e->id, &field, GET_OP_OPER) != 0)
        return -1;
    for (const xfp_proto_row &r : xfp_protocols) {
        if (r.field == field) {
            *value = r.protocol;
            return 0;
        }
    }
    return -1;
}

int hd_lqd_xfp_port_set_protocol(element *e, int32_t protocol, int set_op)
{
    const xfp_proto_row *row = xfp_row_of_protocol(protocol);
    if (!row)
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK)
        return 0;
    return bitSet(xfp_card_of(e), PORT_PROTOCOL, e->id, row->field, set_op);
}

// ---- tables and records -------------------------------------------------------------------

namespace {

constexpr metamib_var hd_lqd_xfp_port_metamib_vars[] = {
    {.id = VAR_PATH_TRANSMITTERS, .type = TYPE_Enum, .set = hd_lqd_port_set_path_transmitters},
    {.id = 0, .type = 0, .set = nullptr},
};

}  // namespace

const PortOps hd_lqd_xfp_port_ops = [] {
    PortOps ops = hd_lqd_carrier_port_ops();
    ops.getSpeed = sg_port_get_speed;
    ops.getI2CSpeed = port_get_not_supported_I2CSpeed;
    ops.setI2CSpeed = port_set_not_supported;
    ops.getProto = hd_lqd_xfp_port_get_protocol;
    ops.setProto = hd_lqd_xfp_port_set_protocol;
    return ops;
}();

const ElementOps hd_lqd_xfp_port_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_port_elem_ops();
    ops.i2c = hd_lqd_clc_stretc_port_i2c;
    ops.plugout = hd_lqd_port_plugout;
    ops.poll = hd_lqd_port_poll;
    ops.metamib_vars = hd_lqd_xfp_port_metamib_vars;
    return ops;
}();

const port_driver hd_lqd_xfp_port_driver = {.elem_ops = &hd_lqd_xfp_port_elem_ops, .port_ops = &hd_lqd_xfp_port_ops};

const port_override hd_lqd_xfp_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = SG_CODE_XFP, .driver = &hd_lqd_xfp_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
