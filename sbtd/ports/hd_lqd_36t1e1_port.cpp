// The ports of the 36-port T1/E1 carrier card (board 564, port code 58):
// the carrier-card port without its pluggable operations, keeping enable,
// line code and termination in the port's LIU (channel p - 1) and the
// cable type (MDI pinout) in the card.  The private bytes remember what was
// committed; plug-in starts them from what the LIU holds, and the store
// re-applies the stored settings afterwards.
#include "sbtd/ports/hd_lqd_telecom_port.h"

#include "sbtd/chassis/hd_lqd_liu.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "libhearth/clock.h"

#include <syslog.h>

namespace {

// ---- pmem (8-bit registers) ----
constexpr int32_t PMEM_ENABLE = 0;       // tqsTorvPortEnableAdmin: 2, 3
// Indexes into the port's pmem, which plug-in sizes to PMEM_REGS; a new setting needs its own
// index and a larger PMEM_REGS.
constexpr int32_t PMEM_PROTOCOL = 1;     // 21, 22, 27, 28
constexpr int32_t PMEM_TERMINATION = 2;  // tqsTorvPortTermination: 2-5
constexpr int32_t PMEM_REGS = 3;

// ---- LIU registers ----
constexpr uint32_t LIU_CCR1 = 0;
constexpr uint8_t CCR1_T1 = 0x80;            // bit 7: 1 T1, 0 E1
constexpr uint32_t LIU_CCR2 = 1;
constexpr uint8_t CCR2_AMI = 0x0C;           // bits 3-2: 11 AMI
constexpr uint32_t LIU_ENABLE = 2;
constexpr uint8_t ENABLE_ON = 0x80;          // bit 7
constexpr uint32_t LIU_TERMINATION = 4;
constexpr uint8_t TERMINATION_MASK = 0x03;   // bits 1-0

// ---- values ----
constexpr int32_t ENABLE_OFF_VALUE = 2, ENABLE_ON_VALUE = 3;
constexpr int32_t PROTO_DEFAULT = 22;        // T1 B8ZS
constexpr int32_t TERMINATION_DEFAULT = 4;   // 100 ohm
constexpr int32_t MDI = 2, MDIX = 3;
constexpr unsigned CABLE_SETTLE_MS = 35;
constexpr uint32_t PORT_CODE_RJ48 = 58;

// One protocol value as the two LIU settings that make it: t1 goes to CCR1 bit 7, ami to CCR2 bits
// 3-2. The setter goes from value to bits, plug-in from bits to value, over the same rows.
struct t36_protocol_row {
    int32_t protocol;
    bool t1, ami;
};

// The rows cover each combination of t1 and ami once, so plug-in finds exactly one row for
// whatever the two registers hold.
constexpr t36_protocol_row t36_protocols[] = {
    {21, true, true},    // T1 AMI
    {22, true, false},   // T1 B8ZS
    {27, false, true},   // E1 AMI
    {28, false, false},  // E1 HDB3
};

struct t36_termination_row {
    int32_t value;
    uint8_t code;
};

// Codes 0-3 use up the two register bits, so each register content maps back to one value. A
// repeated code would make plug-in take the later row, as its loop does not stop at a match.
constexpr t36_termination_row t36_terminations[] = {{2, 0}, {3, 1}, {4, 2}, {5, 3}};

// Null for a value outside the table; the setter turns that into CSL_REFUSED before it looks at
// set_op.
const t36_protocol_row *t36_protocol_of(int32_t p)
{
    for (const auto &row : t36_protocols)
        if (row.protocol == p)
            return &row;
    return nullptr;
}

const t36_termination_row *t36_termination_of(int32_t v)
{
    for (const auto &row : t36_terminations)
        if (row.value == v)
            return &row;
    return nullptr;
}

// Ports count from 1 and LIU channels from 0, so port 36 reads channel 35. Callers use *v only
// after a 0.
int t36_read(element *e, uint32_t reg, uint8_t *v)
{
    return hd_lqd_36t1e1_liu_read_reg(hd_lqd_telecom_card_of(e), e->id - 1, reg, v);
}

// Read, keep the bits outside mask, set bits, write: 0, or -1 with
// nothing written after a failed read.
int t36_change(element *e, uint32_t reg, uint8_t mask, uint8_t bits)
{
    uint8_t v = 0;
    if (t36_read(e, reg, &v) != 0)
        return -1;
    // bits is masked as well, so a caller cannot disturb neighbouring bits: register 0xF1 with
    // mask 0x03 and bits 0x02 becomes 0xF0 | 0x02 = 0xF2.
    v = static_cast<uint8_t>((v & ~mask) | (bits & mask));
    return hd_lqd_36t1e1_write_liu_reg(hd_lqd_telecom_card_of(e), e->id - 1, reg, v);
}

}  // namespace

int hd_lqd_36t1e1_port_get_enable(element *e, int32_t *value, int get_op)
{
    return hd_lqd_telecom_get_pmem_enable(e, PMEM_ENABLE, ENABLE_ON_VALUE, value, get_op);
}

// A value other than 2 or 3 is refused whatever set_op is. A good value answers 0 without touching
// the LIU until SET_OP_COMMIT.
int hd_lqd_36t1e1_port_set_enable(element *e, int32_t value, int set_op)
{
    if (value != ENABLE_OFF_VALUE && value != ENABLE_ON_VALUE)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (t36_change(e, LIU_ENABLE, ENABLE_ON, value == ENABLE_ON_VALUE ? ENABLE_ON : uint8_t{0}) != 0)
        return -1;
    // pmem follows only after the LIU write succeeded, so after a failure the getter goes on
    // answering the last committed value.
    hd_lqd_telecom_set_pmem(e, PMEM_ENABLE, value);
    return 0;
}

// Default and jumper queries answer 22. Other queries answer from pmem, with 22 passed as the
// fallback, and do not read the LIU.
int hd_lqd_36t1e1_port_get_protocol(element *e, int32_t *value, int get_op)
{
    *value = get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER ? PROTO_DEFAULT
                                                                 : hd_lqd_telecom_pmem(e, PMEM_PROTOCOL, PROTO_DEFAULT);
    return 0;
}

int hd_lqd_36t1e1_port_set_protocol(element *e, int32_t value, int set_op)
{
    const t36_protocol_row *row = t36_protocol_of(value);
    if (!row)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // CCR2 is changed only once CCR1 was written. Protocol 27 (E1 AMI) clears CCR1 bit 7 and sets
    // CCR2 bits 3-2. If the second step fails, CCR1 already has its new bit while pmem keeps the
    // former protocol.
    if (t36_change(e, LIU_CCR1, CCR1_T1, row->t1 ? CCR1_T1 : uint8_t{0}) != 0 ||
        t36_change(e, LIU_CCR2, CCR2_AMI, row->ami ? CCR2_AMI : uint8_t{0}) != 0)
        return -1;
    hd_lqd_telecom_set_pmem(e, PMEM_PROTOCOL, value);
    return 0;
}

int hd_lqd_36t1e1_port_get_termination(element *e, int32_t *value, int get_op)
{
    *value = get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER
                 ? TERMINATION_DEFAULT
                 : hd_lqd_telecom_pmem(e, PMEM_TERMINATION, TERMINATION_DEFAULT);
    return 0;
}

int hd_lqd_36t1e1_port_set_termination(element *e, int32_t value, int set_op)
{
    const t36_termination_row *row = t36_termination_of(value);
    if (!row)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Value 5 has code 3, so bits 1-0 become 11 and the upper six bits keep what was read.
    if (t36_change(e, LIU_TERMINATION, TERMINATION_MASK, row->code) != 0)
        return -1;
    hd_lqd_telecom_set_pmem(e, PMEM_TERMINATION, value);
    return 0;
}

// The answer comes from the card's CABLE_TYPE bit, not from pmem. MDIX is preset, so default and
// jumper queries and a failed bitGet end alike: MDIX with result 0.
int hd_lqd_36t1e1_port_get_cable_type(element *e, int32_t *value, int get_op)
{
    *value = MDIX;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    uint32_t crossed = 0;
    if (bitGet(hd_lqd_telecom_card_of(e), CABLE_TYPE, e->id, &crossed, get_op) != 0)
        return 0;
    *value = crossed > 0 ? MDIX : MDI;
    return 0;
}

int hd_lqd_36t1e1_port_set_cable_type(element *e, int32_t value, int set_op)
{
    if (value != MDI && value != MDIX)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    element *card = hd_lqd_telecom_card_of(e);
    bitSet(card, CABLE_TYPE, e->id, value == MDIX ? 1 : 0, SET_OP_COMMIT);
    // Sends the changed bit out now instead of leaving it for a later flush; the pause has to come
    // after it to cover the switch on the card.
    generic_reg_flush(card);
    // Blocks the caller for 35 ms at each commit, even when the value is the one already set.
    clock_sleep_ms(CABLE_SETTLE_MS);
    return 0;
}

// Fills the three pmem bytes from the LIU without writing to it. Each setting has its own default
// for a failed read, which is logged and does not stop the plug-in; the result is that of
// default_port_plugin.
int hd_lqd_36t1e1_port_plugin(element *e)
{
    e->flags |= ELEM_XP_MAPPING;
    // Must stay ahead of the hd_lqd_telecom_set_pmem calls below, which store into these
    // registers.
    e->pmem = reallocRegs(e->pmem, PMEM_REGS, 8);

    uint8_t v = 0;
    int32_t enable = ENABLE_ON_VALUE;
    if (t36_read(e, LIU_ENABLE, &v) == 0)
        enable = (v & ENABLE_ON) ? ENABLE_ON_VALUE : ENABLE_OFF_VALUE;
    else
        sbmlog(LOG_ERR, nullptr, "%s: unable to read LIU, enable port settings may be incorrect.\n", e->loc.text);
    hd_lqd_telecom_set_pmem(e, PMEM_ENABLE, enable);

    int32_t termination = TERMINATION_DEFAULT;
    if (t36_read(e, LIU_TERMINATION, &v) == 0) {
        // Reverse lookup by code: a register of 0x0E masks to 2, the code of value 4.
        for (const auto &row : t36_terminations)
            if (row.code == (v & TERMINATION_MASK))
                termination = row.value;
    } else {
        sbmlog(LOG_ERR, nullptr, "%s: unable to read termination from LIU, settings may be incorrect.\n",
               e->loc.text);
    }
    hd_lqd_telecom_set_pmem(e, PMEM_TERMINATION, termination);

    int32_t protocol = PROTO_DEFAULT;
    uint8_t ccr1 = 0, ccr2 = 0;
    // The protocol is derived only when both registers were read. With either missing it stays at
    // 22 rather than being put together from half the state.
    if (t36_read(e, LIU_CCR1, &ccr1) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: unable to read the protocol state from LIU (CCR1), settings may be incorrect.\n",
               e->loc.text);
    } else if (t36_read(e, LIU_CCR2, &ccr2) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: unable to read the protocol state from LIU (CCR2), settings may be incorrect.\n",
               e->loc.text);
    } else {
        const bool t1 = ccr1 & CCR1_T1, ami = ccr2 & CCR2_AMI;
        // CCR1 0x80 with CCR2 0x00 gives t1 true and ami false, which is protocol 22.
        for (const auto &row : t36_protocols)
            if (row.t1 == t1 && row.ami == ami)
                protocol = row.protocol;
    }
    hd_lqd_telecom_set_pmem(e, PMEM_PROTOCOL, protocol);
    // Comes last, so the default plug-in runs with pmem already holding all three settings.
    return default_port_plugin(e);
}

// ---- tables and records -------------------------------------------------------------------

const PortOps hd_lqd_36t1e1_port_ops = [] {
    PortOps ops = hd_lqd_carrier_port_ops();
    hd_lqd_fixed_port_ops_fill(&ops);
    ops.getEnable = hd_lqd_36t1e1_port_get_enable;
    ops.setEnable = hd_lqd_36t1e1_port_set_enable;
    ops.getMDIPinout = hd_lqd_36t1e1_port_get_cable_type;
    ops.setMDIPinout = hd_lqd_36t1e1_port_set_cable_type;
    ops.getProto = hd_lqd_36t1e1_port_get_protocol;
    ops.setProto = hd_lqd_36t1e1_port_set_protocol;
    ops.getTermination = hd_lqd_36t1e1_port_get_termination;
    ops.setTermination = hd_lqd_36t1e1_port_set_termination;
    return ops;
}();

// Plugout and poll go back to the default port versions in place of the carrier ones; slots not
// named here stay as the carrier table has them.
const ElementOps hd_lqd_36t1e1_port_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_port_elem_ops();
    ops.plugin = hd_lqd_36t1e1_port_plugin;
    ops.plugout = default_port_plugout;
    ops.poll = default_port_poll;
    ops.dump = element_dump;
    return ops;
}();

const port_driver hd_lqd_36t1e1_port_driver = {.elem_ops = &hd_lqd_36t1e1_port_elem_ops,
                                               .port_ops = &hd_lqd_36t1e1_port_ops};

// Ties port code 58 to this driver. The PORT_OVERRIDE_END row closes the list, so further rows
// belong above it.
const port_override hd_lqd_36t1e1_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = PORT_CODE_RJ48, .driver = &hd_lqd_36t1e1_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
