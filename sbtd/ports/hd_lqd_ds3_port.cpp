// The DS3/E3 ports of the 18-port telecom carrier card (board 533, port
// code 47): enable, protocol (STS-1, DS3, E3) and cable length in the
// port's LIU, and the link the card reports.  The getters answer what was
// committed (or read from the store and the LIU at plug-in), kept in pmem.
#include "sbtd/ports/hd_lqd_telecom_port.h"

#include "sbtd/chassis/hd_lqd_liu.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include <syslog.h>

namespace {

// ---- pmem (8-bit registers) ----
constexpr int32_t PMEM_ENABLE = 0;     // tqsTorvPortEnableAdmin: 2, 3
constexpr int32_t PMEM_PROTOCOL = 1;   // 18, 25 or 29
constexpr int32_t PMEM_CABLE_LEN = 2;  // 7 short haul, 8 long haul
constexpr int32_t PMEM_REGS = 3;

// ---- stored settings ----
constexpr uint32_t TAG_ENABLE_ADMIN = 278;
constexpr uint32_t TAG_PROTO_ADMIN = 337;

// ---- LIU registers ----
constexpr uint32_t LIU_MODE = 0;
// Inverse sense: the bit set means off, so enabling the port clears it.
constexpr uint8_t MODE_DISABLED = 0x08;      // bit 3
constexpr uint8_t MODE_E3 = 0x02;            // bit 1
constexpr uint8_t MODE_DS3 = 0x01;           // bit 0
constexpr uint32_t LIU_FRAMING = 2;
constexpr uint8_t FRAMING_E3 = 0x04;         // bit 2
constexpr uint8_t FRAMING_MASK = 0x0C;       // bits 2-3
constexpr uint32_t LIU_CABLE = 3;
constexpr uint8_t CABLE_SHORT = 9;
constexpr uint8_t CABLE_LONG = 24;

// ---- values ----
constexpr int32_t ENABLE_DEFAULT = 3;
constexpr int32_t PROTO_STS1 = 18, PROTO_DS3 = 25, PROTO_E3 = 29;
constexpr int32_t CABLE_LEN_SHORT = 7, CABLE_LEN_LONG = 8;
constexpr uint32_t PORT_CODE_2BNC = 47;
// Handed back as the function result, not through *value.
constexpr int32_t ENABLE_ADMIN_ANSWER = 1;   // getEnable's answer for ADMIN
constexpr uint32_t VAR_PATH_TRANSMITTERS = 25;

// Read, keep the bits outside mask, set bits, write; nothing is written
// when the read fails.
int ds3_liu_change(element *e, uint32_t reg, uint8_t mask, uint8_t bits)
{
    element *card = hd_lqd_telecom_card_of(e);
    uint8_t v = 0;
    // This LIU is addressed with the port number as it stands, without subtracting one.
    if (hd_lqd_ds3_liu_read_reg(card, e->id, reg, &v) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: LIU register %u unreadable, left as it is\n", e->loc.text,
               static_cast<unsigned>(reg));
        return -1;
    }
    // Mode 0x0A with mask 0x03 and bits 0x01 becomes 0x08 | 0x01 = 0x09: DS3 is selected and bit 3
    // still keeps the port disabled.
    v = static_cast<uint8_t>((v & ~mask) | (bits & mask));
    return hd_lqd_ds3_liu_write_reg(card, e->id, reg, v);
}

bool ds3_protocol_known(int32_t p)
{
    return p == PROTO_STS1 || p == PROTO_DS3 || p == PROTO_E3;
}

}  // namespace

// Asks the card for the current state instead of pmem. When bitGet fails its code is passed on and
// *value stays at PORT_LINK_NO_SIGNAL.
int hd_lqd_ds3_port_get_link(element *e, int32_t *value)
{
    *value = PORT_LINK_NO_SIGNAL;
    uint32_t link = 0;
    int rc = bitGet(hd_lqd_telecom_card_of(e), PORT_LINK, e->id, &link, GET_OP_OPER);
    if (rc != 0)
        return rc;
    if (link)
        *value = PORT_LINK_SIGNAL_DETECT;
    return 0;
}

// Only GET_OP_OPER fills *value. The other queries leave it untouched and answer with a code, so a
// caller has to check the result before using the value.
int hd_lqd_ds3_port_get_enable(element *e, int32_t *value, int get_op)
{
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_ADMIN:
        return ENABLE_ADMIN_ANSWER;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    case GET_OP_OPER:
        *value = hd_lqd_telecom_pmem(e, PMEM_ENABLE, ENABLE_DEFAULT);
        return 0;
    default:
        return -1;
    }
}

// hd_lqd_port_enable_to_bit serves twice: its failure marks a value to refuse, before set_op
// matters, and its bit tells on from off at commit.
int hd_lqd_ds3_port_set_enable(element *e, int32_t value, int set_op)
{
    uint32_t bit = 0;
    if (hd_lqd_port_enable_to_bit(value, &bit) != 0)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The mask is bit 3 alone, so the protocol bits survive: mode 0x09 becomes 0x01 when the port
    // is enabled and 0x09 again when it is disabled.
    if (ds3_liu_change(e, LIU_MODE, MODE_DISABLED, bit ? uint8_t{0} : MODE_DISABLED) != 0)
        return -1;
    // Reached only after the LIU took the change, so GET_OP_OPER never reports a value whose write
    // failed.
    hd_lqd_telecom_set_pmem(e, PMEM_ENABLE, value);
    return 0;
}

int hd_lqd_ds3_port_get_protocol(element *e, int32_t *value, int get_op)
{
    *value = PROTO_DS3;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    const int32_t p = hd_lqd_telecom_pmem(e, PMEM_PROTOCOL, PROTO_DS3);
    // A pmem byte outside 18, 25 and 29 gives -1, with *value left at the DS3 preset.
    if (!ds3_protocol_known(p))
        return -1;
    *value = p;
    return 0;
}

int hd_lqd_ds3_port_set_protocol(element *e, int32_t value, int set_op)
{
    if (!ds3_protocol_known(value))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Register 0 first, then register 2.
    uint8_t mode_mask = MODE_E3 | MODE_DS3, mode_bits = 0, framing_mask = FRAMING_MASK, framing_bits = 0;
    // STS-1 takes neither branch and so clears both mode bits and both framing bits. DS3 clears
    // the same bits and then sets mode bit 0.
    if (value == PROTO_DS3) {
        mode_bits = MODE_DS3;
    } else if (value == PROTO_E3) {
        mode_mask = MODE_E3;
        mode_bits = MODE_E3;
        framing_mask = FRAMING_E3;
        framing_bits = FRAMING_E3;
    }
    // A failed mode change ends the sequence before the framing register is touched. Either
    // failure skips the pmem update, so the getter keeps answering the previous protocol.
    if (ds3_liu_change(e, LIU_MODE, mode_mask, mode_bits) != 0 ||
        ds3_liu_change(e, LIU_FRAMING, framing_mask, framing_bits) != 0)
        return -1;
    hd_lqd_telecom_set_pmem(e, PMEM_PROTOCOL, value);
    return 0;
}

int hd_lqd_ds3_port_get_cable_len(element *e, int32_t *value, int get_op)
{
    *value = CABLE_LEN_SHORT;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    *value = hd_lqd_telecom_pmem(e, PMEM_CABLE_LEN, CABLE_LEN_SHORT);
    return 0;
}

// Accepts 7 and 8 only; other values are refused whatever set_op is, and nothing is written before
// SET_OP_COMMIT.
int hd_lqd_ds3_port_set_cable_len(element *e, int32_t value, int set_op)
{
    if (value != CABLE_LEN_SHORT && value != CABLE_LEN_LONG)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    const uint8_t v = value == CABLE_LEN_LONG ? CABLE_LONG : CABLE_SHORT;
    // The register is written whole, 9 for short haul or 24 for long haul, with no read first;
    // plug-in compares the whole byte in the same way.
    if (hd_lqd_ds3_liu_write_reg(hd_lqd_telecom_card_of(e), e->id, LIU_CABLE, v) != 0)
        return -1;
    hd_lqd_telecom_set_pmem(e, PMEM_CABLE_LEN, value);
    return 0;
}

// Enable and protocol come from the store, the cable length from the LIU. All three end in pmem
// for the getters, and no LIU register is written here.
int hd_lqd_ds3_port_plugin(element *e)
{
    element *card = hd_lqd_telecom_card_of(e);
    e->flags |= ELEM_XP_MAPPING;
    // The pmem stores below rely on these registers, so this has to come before them.
    e->pmem = reallocRegs(e->pmem, PMEM_REGS, 8);
    {
        // Held for both store reads and released at the end of the block, so the LIU read that
        // follows runs without it.
        ro_tree_read_locked lock;
        int32_t enable = ENABLE_DEFAULT, protocol = PROTO_DS3;
        // Without a stored value the store answers the schema's default,
        // which need not be a value of this port: the preset stays then.
        uint32_t bit = 0;
        // The value is tested only after a successful read. bit is needed just for the call; what
        // counts is whether the conversion accepts the value, and if not, enable goes back to 3.
        if (csl_integer_get(&e->loc, TAG_ENABLE_ADMIN, &enable, GET_OP_ADMIN) != 0 ||
            hd_lqd_port_enable_to_bit(enable, &bit) != 0)
            enable = ENABLE_DEFAULT;
        // A stored 22, for example, is read without error but is none of 18, 25 and 29, so the
        // protocol becomes 25.
        if (csl_integer_get(&e->loc, TAG_PROTO_ADMIN, &protocol, GET_OP_ADMIN) != 0 || !ds3_protocol_known(protocol))
            protocol = PROTO_DS3;
        hd_lqd_telecom_set_pmem(e, PMEM_ENABLE, enable);
        hd_lqd_telecom_set_pmem(e, PMEM_PROTOCOL, protocol);
    }
    uint8_t cable = 0;
    // Only a successful read of exactly 24 counts as long haul; a failed read or another byte is
    // recorded as short haul.
    const bool long_haul = hd_lqd_ds3_liu_read_reg(card, e->id, LIU_CABLE, &cable) == 0 && cable == CABLE_LONG;
    hd_lqd_telecom_set_pmem(e, PMEM_CABLE_LEN, long_haul ? CABLE_LEN_LONG : CABLE_LEN_SHORT);
    return default_port_plugin(e);
}

// ---- tables and records -------------------------------------------------------------------

namespace {

// The row with id 0 closes the table, which is handed over without a length; new variables go
// above it.
constexpr metamib_var ds3_metamib_vars[] = {
    {.id = VAR_PATH_TRANSMITTERS, .type = TYPE_Enum, .set = hd_lqd_port_set_path_transmitters},
    {.id = 0, .type = 0, .set = nullptr},
};

}  // namespace

// The order counts: defaults first, then the fill shared by the telecom ports, then this port's
// own functions, which replace whatever the fill put in the same slots.
const PortOps hd_lqd_ds3_port_ops = [] {
    PortOps ops = default_port_ops;
    hd_lqd_telecom_port_ops_fill(&ops);
    ops.getLink = hd_lqd_ds3_port_get_link;
    ops.getEnable = hd_lqd_ds3_port_get_enable;
    ops.setEnable = hd_lqd_ds3_port_set_enable;
    ops.getProto = hd_lqd_ds3_port_get_protocol;
    ops.setProto = hd_lqd_ds3_port_set_protocol;
    ops.getCableLen = hd_lqd_ds3_port_get_cable_len;
    ops.setCableLen = hd_lqd_ds3_port_set_cable_len;
    ops.getProtoCapabilities = hd_lqd_port_get_proto_capabilities;
    return ops;
}();

// Starts from the default port table, so plugout and poll keep their default versions; only
// plug-in, register access and the variable table are replaced.
const ElementOps hd_lqd_ds3_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.plugin = hd_lqd_ds3_port_plugin;
    ops.get_reg = hd_lqd_port_get_reg;
    ops.set_reg = hd_lqd_port_set_reg;
    ops.metamib_vars = ds3_metamib_vars;
    return ops;
}();

const port_driver hd_lqd_ds3_port_driver = {.elem_ops = &hd_lqd_ds3_port_elem_ops, .port_ops = &hd_lqd_ds3_port_ops};

// Ties port code 47 to this driver; the PORT_OVERRIDE_END row has to stay last.
const port_override hd_lqd_ds3_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = PORT_CODE_2BNC, .driver = &hd_lqd_ds3_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
