// The IC carrier ports (port code 220): the protocol is a code in the
// card's FPGA RAM and a rate mode in two registers of the port's CDR (at
// 0x24 on the card's bus while card register 1 selects the port), and the
// chassis's backplane CDR is bypassed for all but the 10G rates.
//
// The 36-port IC card (679) runs the carrier-port driver; its ports take
// their source's protocol through hd_lqd_ic_port_match_protocol whenever a
// mapping is committed.
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_clc_proxy.h"
#include "sbtd/ports/hd_lqd_proto.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include <syslog.h>

namespace {

// ---- card FPGA ----
constexpr int32_t REG_CDR_SELECT = 1;        // port + 10 while the port's CDR is on the bus
constexpr int32_t CDR_SELECT_OFFSET = 10;
constexpr uint8_t CDR_SELECT_NONE = 0;

// ---- the port's CDR ----
constexpr uint32_t CDR_DEV = 0x24;
constexpr uint32_t CDR_REG_RATE_A = 14, CDR_REG_RATE_B = 24;
struct ic_mode {
    uint8_t keep;    // bits each register keeps
    uint8_t rate;    // the mode's rate bits
    int32_t bypass;  // the backplane CDR bypassed
};
// Every mode clears bits 5-2, so that no rate bit of another mode survives.
constexpr ic_mode ic_modes[] = {
    {0xC3, 0x04, 1},
    {0xC3, 0x08, 1},
    {0xC3, 0x20, 0},
};

// ---- protocols ----
constexpr int32_t PROTO_10G_LAN = 39;        // the default
constexpr int32_t PROTO_TRANSPARENT = 2;
constexpr int32_t PROTO_QUARTER_10GE = 68;   // what a 9-port XFP source sends
constexpr int32_t BOARD_IC_36 = 679;
constexpr int32_t BOARD_XFP_9 = 451;
constexpr int32_t MAPPING_TYPE_INTER_CHASSIS = 7;

// {protocol, RAM code, mode}
constexpr hd_lqd_proto_row ic_protocols[] = {
    {2, 0, 0},   {31, 1, 0},  {32, 2, 0},  {33, 3, 0},  {34, 4, 0},  {35, 5, 0},  {37, 6, 0},
    {36, 7, 0},  {44, 8, 0},  {19, 9, 0},  {46, 10, 0}, {47, 11, 0}, {53, 12, 0}, {55, 13, 0},
    {56, 14, 0}, {57, 15, 0}, {59, 16, 0}, {45, 17, 0}, {68, 18, 0},
    {54, 19, 1}, {49, 20, 1},
    {12, 21, 2}, {15, 22, 2}, {38, 23, 2}, {39, 24, 2}, {61, 25, 2},
};

int ic_cdr_read(element *e, uint32_t reg, uint8_t *value)
{
    i2c_cmd c = {0, CDR_DEV, static_cast<int32_t>(reg), 1, 0, value};
    return hd_lqd_ic_port_generic_cdr_reg(e, &c);
}

int ic_cdr_write(element *e, uint32_t reg, uint8_t value)
{
    i2c_cmd c = {I2C_F_WRITE, CDR_DEV, static_cast<int32_t>(reg), 1, 0, &value};
    return hd_lqd_ic_port_generic_cdr_reg(e, &c);
}

// The new rate of a register read before: a register that could not be
// read is left as it is, since writing back a guess would clear its other
// bits.
int ic_cdr_set_rate(element *e, uint32_t reg, bool was_read, uint8_t value, const ic_mode &mode)
{
    if (!was_read) {
        sbmlog(LOG_WARNING, nullptr, "%s: CDR register %u not read, rate not set\n", e->loc.text,
               static_cast<unsigned>(reg));
        return -1;
    }
    if (ic_cdr_write(e, reg, static_cast<uint8_t>((value & mode.keep) | mode.rate)) != 0) {
        sbmlog(LOG_WARNING, nullptr, "%s: CDR register %u not written\n", e->loc.text, static_cast<unsigned>(reg));
        return -1;
    }
    return 0;
}

}  // namespace

int hd_lqd_ic_port_generic_cdr_reg(element *e, i2c_cmd *request)
{
    element *card = hd_lqd_proto_card_of(e);
    if (!card->pout || card->pout->nregs <= REG_CDR_SELECT)
        return -1;
    setReg(card->pout, REG_CDR_SELECT, static_cast<uint32_t>(e->id + CDR_SELECT_OFFSET) & 0xFF);
    bool ok = generic_reg_flush(card) == 0;
    if (ok)
        ok = generic_i2c(e, request) == static_cast<int>(request->len);
    setReg(card->pout, REG_CDR_SELECT, CDR_SELECT_NONE);
    if (generic_reg_flush(card) != 0)
        ok = false;
    return ok ? 0 : -1;
}

int hd_lqd_ic_port_get_protocol(element *e, int32_t *value, int get_op)
{
    *value = PROTO_10G_LAN;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    return hd_lqd_proto_from_ram(e, ic_protocols, value);
}

int hd_lqd_ic_port_set_protocol(element *e, int32_t protocol, int set_op)
{
    const hd_lqd_proto_row *row = hd_lqd_proto_row_of(ic_protocols, protocol);
    if (!row)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    hd_lqd_proto_chassis_of(e);
    const ic_mode &mode = ic_modes[row->extra];
    uint8_t rate_a = 0, rate_b = 0;
    const bool read_a = ic_cdr_read(e, CDR_REG_RATE_A, &rate_a) == 0;
    const bool read_b = ic_cdr_read(e, CDR_REG_RATE_B, &rate_b) == 0;
    int rc = 0;
    if (ic_cdr_set_rate(e, CDR_REG_RATE_A, read_a, rate_a, mode) != 0)
        rc = -1;
    if (ic_cdr_set_rate(e, CDR_REG_RATE_B, read_b, rate_b, mode) != 0)
        rc = -1;
    // Chassis without a backplane CDR refuse: nothing to bypass there.
    hd_lqd_proto_bypass_bp_cdr(e, mode.bypass, SET_OP_COMMIT);
    if (hd_lqd_proto_write_ram(e, static_cast<uint8_t>(row->setting)) != 0)
        rc = -1;
    return rc;
}

int hd_lqd_ic_port_match_protocol(element *e, const location *source)
{
    element *src = GetPortAt(poller_tree, source);
    if (!src || !src->parent)
        return -1;
    const int32_t board = element_idc(src->parent);
    if (board == BOARD_IC_36)
        return 0;
    int32_t protocol = PROTO_TRANSPARENT;
    if (board == BOARD_XFP_9) {
        protocol = PROTO_QUARTER_10GE;
    } else {
        // The source's own driver knows what it sends; one that cannot say
        // (a copper port) is taken as transparent.
        const PortOps *ops = to_port(src)->port_ops;
        if (!ops || !ops->getProto || ops->getProto(src, &protocol, GET_OP_OPER) != 0)
            protocol = PROTO_TRANSPARENT;
    }
    if (hd_lqd_ic_port_set_protocol(e, protocol, SET_OP_COMMIT) != 0) {
        sbmlog(LOG_INFO, nullptr, "Port:%s, can't set protocol\n", e->loc.text);
        return -1;
    }
    return 0;
}

int hd_lqd_ic_port_get_mapping_type(element *, int32_t *value, int)
{
    *value = MAPPING_TYPE_INTER_CHASSIS;
    return 0;
}

int hd_lqd_ic_port_set_mapping_type(element *, int32_t, int)
{
    return CSL_REFUSED;
}

const PortOps hd_lqd_ic_port_ops = [] {
    PortOps ops = hd_lqd_carrier_port_ops();
    ops.getMappingType = hd_lqd_ic_port_get_mapping_type;
    ops.setMappingType = hd_lqd_ic_port_set_mapping_type;
    ops.getProto = hd_lqd_ic_port_get_protocol;
    ops.setProto = hd_lqd_ic_port_set_protocol;
    return ops;
}();

const ElementOps hd_lqd_ic_port_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_port_elem_ops();
    ops.i2c = hd_lqd_clc_stretc_port_i2c;
    ops.plugout = hd_lqd_port_plugout;
    ops.poll = hd_lqd_port_poll;
    return ops;
}();

const port_driver hd_lqd_ic_port_driver = {.elem_ops = &hd_lqd_ic_port_elem_ops, .port_ops = &hd_lqd_ic_port_ops};

const port_override hd_lqd_ic_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = HD_LQD_PORT_TYPE_CXP, .driver = &hd_lqd_ic_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
