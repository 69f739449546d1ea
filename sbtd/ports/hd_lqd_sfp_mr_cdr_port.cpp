// The multi-rate SFP carrier ports with clock and data recovery (board
// 544, port code 125): the CDR ports' VSC8228 programming and set-up, with
// two more protocols (Gigabit Ethernet and SONET) in the card's protocol
// field.
#include "sbtd/core/bits.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_proto.h"
#include "sbtd/ports/hd_lqd_sfp_cdr_port.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "sbtd/ports/sfp_gbic.h"

#include <syslog.h>

namespace {

constexpr int32_t PROTO_FC_REPEATER = 53;   // the default
// Shares protocol field value 0 with the repeater; the timer field alone, 1 here and 0 there,
// tells the two apart.
constexpr int32_t PROTO_FC_RETIMER = 55;

// {protocol, PORT_PROTOCOL, PORT_TIMER_CTRL}
constexpr hd_lqd_proto_row mr_cdr_protocols[] = {
    {PROTO_FC_REPEATER, 0, 0},
    {PROTO_FC_RETIMER, 0, 1},
    {44, 1, 0},  // "Ethernet" "10/100/1000"
    {19, 2, 0},  // "SONET" "OC1/3/12/24/48"
    {2, 3, 0},   // "Transparent"
};

}  // namespace

// The operating protocol is worked out from the pair of card fields: field 0 with timer 1 gives
// 55, field 1 with timer 0 gives 44. A pair outside the table, such as 3 with 1, gives -1 and
// leaves *value at 53.
int hd_lqd_sfp_mr_cdr_port_get_protocol(element *e, int32_t *value, int get_op)
{
    *value = PROTO_FC_REPEATER;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    element *card = hd_lqd_proto_card_of(e);
    uint32_t field = 0, timer = 0;
    if (bitGet(card, PORT_PROTOCOL, e->id, &field, GET_OP_OPER) != 0 ||
        bitGet(card, PORT_TIMER_CTRL, e->id, &timer, GET_OP_OPER) != 0)
        return -1;
    const hd_lqd_proto_row *row = hd_lqd_proto_row_of_pair(mr_cdr_protocols, field, timer);
    if (!row)
        return -1;
    *value = row->protocol;
    return 0;
}

// The protocols in this table each have a settings row in vsc8228_set_cdr_protocol too. A row
// added here without one there would pass SET_OP_CHECK and then fail at SET_OP_COMMIT.
int hd_lqd_sfp_mr_cdr_port_set_protocol(element *e, int32_t protocol, int set_op)
{
    const hd_lqd_proto_row *row = hd_lqd_proto_row_of(mr_cdr_protocols, protocol);
    if (!row)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The card fields report the protocol: they follow only a CDR that runs it.
    if (vsc8228_set_cdr_protocol(e, protocol) != 0) {
        sbmlog(LOG_WARNING, nullptr, "%s: CDR settings for protocol %d failed\n", e->loc.text,
               static_cast<int>(protocol));
        return -1;
    }
    element *card = hd_lqd_proto_card_of(e);
    // Both fields are written even when the first write fails, and one failure is enough for -1.
    // For SONET (19) they become 2 and 0.
    const int rc_protocol = bitSet(card, PORT_PROTOCOL, e->id, row->setting, SET_OP_COMMIT);
    const int rc_timer = bitSet(card, PORT_TIMER_CTRL, e->id, row->extra, SET_OP_COMMIT);
    return rc_protocol == 0 && rc_timer == 0 ? 0 : -1;
}

// The inherited getProtoCapabilities probes setProto through this table, so replacing the two
// protocol operations also makes it offer 2, 19, 44, 53 and 55.
const PortOps hd_lqd_sfp_mr_cdr_port_ops = [] {
    PortOps ops = hd_lqd_carrier_port_ops();
    ops.getProto = hd_lqd_sfp_mr_cdr_port_get_protocol;
    ops.setProto = hd_lqd_sfp_mr_cdr_port_set_protocol;
    return ops;
}();

// With these register operations type 4 requests reach the CDR, and types other than 3 and 4 are
// logged instead of going to the sg functions.
const ElementOps hd_lqd_sfp_mr_cdr_port_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_port_elem_ops();
    ops.plugout = hd_lqd_port_plugout;
    ops.poll = hd_lqd_port_poll;
    ops.hardware_setup = hd_lqd_sfp_cdr_port_hardware_setup;
    ops.get_reg = hd_lqd_cdr_port_get_reg;
    ops.set_reg = hd_lqd_cdr_port_set_reg;
    return ops;
}();

const port_driver hd_lqd_sfp_mr_cdr_port_driver = {.elem_ops = &hd_lqd_sfp_mr_cdr_port_elem_ops,
                                                    .port_ops = &hd_lqd_sfp_mr_cdr_port_ops};

const port_override hd_lqd_sfp_mr_cdr_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = SG_CODE_SFP, .driver = &hd_lqd_sfp_mr_cdr_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
