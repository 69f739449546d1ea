// The T1/E1 ports of the 18-port telecom carrier card (board 530, port
// code 58): line protocol (framing family and line code), termination and
// enable, set in the port's LIU inside one grant of the card's LIU bus.
// The store re-applies the settings after plug-in; the getters read what
// the card reports in its port register.
#include "sbtd/ports/hd_lqd_telecom_port.h"

#include "sbtd/chassis/hd_lqd_liu.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include <syslog.h>

namespace {

// ---- LIU registers ----
constexpr uint32_t LIU_CCR1 = 0;
constexpr uint8_t CCR1_T1 = 0x80;            // bit 7: 1 T1, 0 E1
constexpr uint32_t LIU_CCR2 = 1;
constexpr uint8_t CCR2_AMI = 0x0C;           // bits 2-3 both set for AMI
constexpr uint32_t LIU_ENABLE = 2;
constexpr uint8_t ENABLE_ON = 0x80;          // bit 7
constexpr uint32_t LIU_TERMINATION = 4;
constexpr uint8_t TERMINATION_MASK = 0x03;   // bits 0-1

// ---- values ----
constexpr int32_t ENABLE_OFF_VALUE = 2, ENABLE_ON_VALUE = 3;
constexpr int32_t PROTO_DEFAULT = 22;        // T1 B8ZS
constexpr int32_t TERMINATION_DEFAULT = 4;   // 100 ohm
constexpr uint32_t PORT_CODE_RJ48 = 58;

struct t1e1_protocol_row {
    int32_t protocol;
    uint32_t t1;         // PORT_PROTOCOL
    uint32_t ami;        // PORT_ENCODING
};

constexpr t1e1_protocol_row t1e1_protocols[] = {
    {21, 1, 1},  // T1 AMI
    {22, 1, 0},  // T1 B8ZS
    {27, 0, 1},  // E1 AMI
    {28, 0, 0},  // E1 HDB3
};

struct t1e1_termination_row {
    int32_t value;
    uint32_t code;
};

constexpr t1e1_termination_row t1e1_terminations[] = {
    {2, 0},  // disable
    {3, 1},  // 120 ohm
    {4, 2},  // 100 ohm
    {5, 3},  // 75 ohm
};

const t1e1_protocol_row *t1e1_protocol_of(int32_t protocol)
{
    for (const auto &row : t1e1_protocols)
        if (row.protocol == protocol)
            return &row;
    return nullptr;
}

const t1e1_termination_row *t1e1_termination_of(int32_t value)
{
    for (const auto &row : t1e1_terminations)
        if (row.value == value)
            return &row;
    return nullptr;
}

// One change of an LIU register: read, keep the bits outside mask, set
// bits, write.  Nothing is written when the read fails.
int t1e1_liu_change(element *card, int32_t port, uint32_t reg, uint8_t mask, uint8_t bits)
{
    uint8_t v = 0;
    if (hd_lqd_t1e1_liu_read_reg(card, port, reg, &v) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s.%d: LIU register %u unreadable, left as it is\n", card->loc.text,
               static_cast<int>(port), static_cast<unsigned>(reg));
        return -1;
    }
    v = static_cast<uint8_t>((v & ~mask) | (bits & mask));
    return hd_lqd_t1e1_liu_write_reg(card, port, reg, v);
}

// A change of one or two LIU registers inside one grant of the LIU bus.
struct t1e1_change {
    uint32_t reg;
    uint8_t mask, bits;
};

int t1e1_commit(element *e, const t1e1_change *changes, int n)
{
    element *card = hd_lqd_telecom_card_of(e);
    if (hd_lqd_t1e1_slot_set_bus_state(card, 1) != 0)
        return -1;
    int rc = 0;
    for (int i = 0; i < n && rc == 0; i++)
        rc = t1e1_liu_change(card, e->id, changes[i].reg, changes[i].mask, changes[i].bits);
    if (hd_lqd_t1e1_slot_set_bus_state(card, 0) != 0)
        return -1;
    return rc == 0 ? 0 : -1;
}

}  // namespace

int hd_lqd_t1e1_port_set_enable(element *e, int32_t value, int set_op)
{
    if (value != ENABLE_OFF_VALUE && value != ENABLE_ON_VALUE)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    const t1e1_change c = {LIU_ENABLE, ENABLE_ON, value == ENABLE_ON_VALUE ? ENABLE_ON : uint8_t{0}};
    return t1e1_commit(e, &c, 1);
}

int hd_lqd_t1e1_port_set_protocol(element *e, int32_t value, int set_op)
{
    const t1e1_protocol_row *row = t1e1_protocol_of(value);
    if (!row)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    const t1e1_change c[] = {
        {LIU_CCR1, CCR1_T1, row->t1 ? CCR1_T1 : uint8_t{0}},
        {LIU_CCR2, CCR2_AMI, row->ami ? CCR2_AMI : uint8_t{0}},
    };
    return t1e1_commit(e, c, 2);
}

int hd_lqd_t1e1_port_get_protocol(element *e, int32_t *value, int get_op)
{
    *value = PROTO_DEFAULT;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    element *card = hd_lqd_telecom_card_of(e);
    uint32_t t1 = 0, ami = 0;
    if (bitGet(card, PORT_PROTOCOL, e->id, &t1, GET_OP_OPER) != 0 ||
        bitGet(card, PORT_ENCODING, e->id, &ami, GET_OP_OPER) != 0)
        return -1;
    for (const auto &row : t1e1_protocols) {
        if (row.t1 == t1 && row.ami == ami) {
            *value = row.protocol;
            return 0;
        }
    }
    return -1;
}

int hd_lqd_t1e1_port_set_termination(element *e, int32_t value, int set_op)
{
    const t1e1_termination_row *row = t1e1_termination_of(value);
    if (!row)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    const t1e1_change c = {LIU_TERMINATION, TERMINATION_MASK, static_cast<uint8_t>(row->code)};
    return t1e1_commit(e, &c, 1);
}

int hd_lqd_t1e1_port_get_termination(element *e, int32_t *value, int get_op)
{
    *value = TERMINATION_DEFAULT;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    uint32_t code = 0;
    if (bitGet(hd_lqd_telecom_card_of(e), PORT_TERMINATION, e->id, &code, GET_OP_OPER) != 0)
        return -1;
    for (const auto &row : t1e1_terminations) {
        if (row.code == code) {
            *value = row.value;
            return 0;
        }
    }
    return -1;
}

int hd_lqd_t1e1_port_plugin(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "me->me.type==ELEMENT_PORT");
    e->flags |= ELEM_XP_MAPPING;
    return default_port_plugin(e);
}

// ---- tables and records -------------------------------------------------------------------

const PortOps hd_lqd_t1e1_port_ops = [] {
    PortOps ops = default_port_ops;
    hd_lqd_telecom_port_ops_fill(&ops);
    ops.setEnable = hd_lqd_t1e1_port_set_enable;
    ops.getProto = hd_lqd_t1e1_port_get_protocol;
    ops.setProto = hd_lqd_t1e1_port_set_protocol;
    ops.getTermination = hd_lqd_t1e1_port_get_termination;
    ops.setTermination = hd_lqd_t1e1_port_set_termination;
    return ops;
}();

const ElementOps hd_lqd_t1e1_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.plugin = hd_lqd_t1e1_port_plugin;
    return ops;
}();

const port_driver hd_lqd_t1e1_port_driver = {.elem_ops = &hd_lqd_t1e1_port_elem_ops,
                                             .port_ops = &hd_lqd_t1e1_port_ops};

const port_override hd_lqd_t1e1_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = PORT_CODE_RJ48, .driver = &hd_lqd_t1e1_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
