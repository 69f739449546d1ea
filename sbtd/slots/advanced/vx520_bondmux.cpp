// The link multiplexers VX520HLRQ2R (board id 389, vx520_hlrq2r_driver)
// and VX520PWLQ2R (444, vx520_pwlq2r_driver): two client ports (3 and 4)
// carried over a protected pair of line ports (1 and 2), all four SFP
// cages.  The client protocol is one setting of the module, by management
// or by DIP switches; the line ports run at a fixed rate.  Only the second
// model lets the user set the client protocol.  A port's SFP is switched
// onto the backplane while register 3 selects it.
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/protocol.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

#include <iterator>

namespace {

// ---- registers (pout, 8-bit); q = 4 - p ---------------------------------------------------------
constexpr uint32_t BM_REG_SETUP = 0;       // b0-2 client index, b4 LIN, b5 TX mode (low), b6 revertive
constexpr uint32_t BM_REG_VERSION = 1;
constexpr uint32_t BM_REG_MARK = 2;
// Port 1 is selected by 11 and port 4 by 8.
constexpr uint32_t BM_REG_SELECT = 3;      // 12 - p while port p's SFP is on the bus, 0 none
constexpr uint32_t BM_REG_PREFERRED = 5;
// The register order runs against the port order: port 1 has q = 3 and uses register 11, port 4
// has q = 0 and uses register 8.
constexpr uint32_t BM_REG_STATUS = 8;      // + q: b0 present, b1 signal, b3 enable (low)
constexpr uint32_t BM_REG_DD_LED = 16;     // + q: b2 yellow, b3 green
constexpr uint32_t BM_REG_ACTIVE = 24;
// The switches give the index two bits, so they reach 0 to 3, while the three bits in register 0
// reach 0 to 7.
constexpr uint32_t BM_REG_DIP = 25;        // b0 management off, b1 LIN, b2 TX mode (low), b3 revertive, b4-5 index
constexpr uint32_t BM_REG_CHANGED = 26;    // bit q
constexpr int32_t BM_REGS = 128;

constexpr uint32_t BM_INDEX_MASK = 0x07;
constexpr uint32_t BM_SETUP_MARK = 14;
// Bits 6 and 7. The preferred line port is bit 2 of the same register, so writers must keep the
// other bits.
constexpr uint32_t BM_PREFERRED_SET = 0xC0;
constexpr uint32_t BM_SELECT_BASE = 11;    // minus the child's code: 12 - p

constexpr int32_t BM_PORTS = 4;
constexpr int32_t BM_LINE1 = 1, BM_LINE2 = 2, BM_CLIENT1 = 3, BM_CLIENT2 = 4;
constexpr uint32_t BM_CODE_SFP = 125;
constexpr uint32_t BM_TAG_PROTO = 337, BM_TAG_LIN = 280, BM_TAG_PREFERRED = 340, BM_TAG_TX_MODE = 342;
constexpr int32_t BM_LINE_RATE_HLRQ2R = 2500, BM_LINE_RATE_PWLQ2R = 2520;

// The client protocol index: the management's (register 0) and the DIP
// switches' (register 25).
constexpr uint32_t BM_CLIENT_INDEX = 224;

// The client protocol by index.
constexpr int32_t bm_protocols[] = {35, 45, 3, 62};
// Taken from the table, so the range check and the search in the setter follow when a protocol is
// added. The position in the table is the value written to the hardware, so existing entries must
// not be reordered.
constexpr int32_t BM_PROTOCOLS = static_cast<int32_t>(std::size(bm_protocols));

bool bm_line_port(const element *port)
{
    return port->id == BM_LINE1 || port->id == BM_LINE2;
}

bool bm_client_port(const element *port)
{
    return port->id == BM_CLIENT1 || port->id == BM_CLIENT2;
}

// The client index the selector reads (0-7 from the module), or -1.
int32_t bm_find_dipval(element *port, int get_op)
{
    element *sl = port->parent;
    uint32_t idx = 0;
    switch (get_op) {
    // The default is index 0, the first table entry, without reading the module.
    case GET_OP_DEFAULT:
        return 0;
    case GET_OP_JUMPER:
        break;
    case GET_OP_ADMIN:
    case GET_OP_OPER:
        // Admin and oper get the same answer. While the module is managed the index in register 0
        // rules; otherwise the DIP switches do, and the value left in register 0 is ignored.
        if (is_manageable(sl))
            get_op = GET_OP_ADMIN;
        else
            get_op = GET_OP_JUMPER;
        break;
    default:
        sbmlog(LOG_ERR, nullptr, "%s: bad get_op %d\n", ll_name(port), get_op);
        return -1;
    }
    // A failed read becomes -1, which no real index can be, so callers can tell it from index 0.
    if (bitGet(sl, BM_CLIENT_INDEX, 0, &idx, get_op) != 0)
        return -1;
    return static_cast<int32_t>(idx);
}

// The client protocol of the selector's index, or -1 for an index the
// table lacks (the module's register holds three bits).
int32_t bm_client_protocol(element *port, int get_op)
{
    int32_t idx = bm_find_dipval(port, get_op);
    // Index 2 gives protocol 3, while index 5, which register 0 can hold, gives -1. An index from
    // the switches fits, since two bits cannot exceed the table's four entries.
    return idx >= 0 && idx < BM_PROTOCOLS ? bm_protocols[idx] : -1;
}

// ---- slot -------------------------------------------------------------------------------------

Regs *bm_pout(element *e)
{
    // Checks only that there is a register image with something in it, not that a given register
    // lies inside it. That rests on the BM_REGS count in the record.
    SB_ASSERT_TEXT(e->pout && e->pout->nregs > 0, "me->pout && me->pout->nregs");
    return e->pout;
}

int bm_slot_con_open(element *e, uint32_t code)
{
    if (con_kind(code) != CON_KIND_CHILD)
        return default_con_open(e, code);
    // The low bits of the code are the port number minus one, so port 3 has 2 there and 11 - 2 = 9
    // is written, which is 12 - 3. The mask drops what the higher bits of the code leave in the
    // difference. The flush follows at once because the select must be in the module before the
    // SFP is addressed.
    setReg(bm_pout(e), BM_REG_SELECT, (BM_SELECT_BASE - code) & 0xFF);
    generic_reg_flush(e);
    return 0;
}

int bm_slot_con_close(element *e, uint32_t code)
{
    if (con_kind(code) != CON_KIND_CHILD)
        return default_con_close(e, code);
    // Zero takes every SFP off the bus, whichever child the code names. All SFPs answer at the
    // same addresses, so one left selected could answer a transfer meant for a pluggable
    // elsewhere.
    setReg(bm_pout(e), BM_REG_SELECT, 0);
    generic_reg_flush(e);
    return 0;
}

int bm_slot_plugin(element *e)
{
    if (default_slot_plugin(e) != 0)
        return 1;
    // Status and control both live in the pout image here, so the pin registers are given back.
    // The null pointer keeps later code from using the freed block.
    if (e->pin)
        freeRegs(e->pin);
    e->pin = nullptr;
    e->i2c_speed = ELEM_SPEED_100;
    e->flags |= ELEM_KEEPS_CONFIG;
    return 0;
}

int bm_slot_hardware_setup(element *e)
{
    Regs *r = bm_pout(e);
    // Zero selects client index 0 and turns LIN and revertive mode off. The transmit mode bit is
    // active low, so the cleared bit reads back as 1 through SLOT_REDUNDANT_TX_MODE.
    setReg(r, BM_REG_SETUP, 0);
    // 14 sets bits 1 to 3; bit 0, which the table maps to HW_CONFIGURED, stays clear.
    setReg(r, BM_REG_MARK, BM_SETUP_MARK);
    // Read and OR rather than a plain write, so bit 2 survives and the preferred line port is not
    // changed by set-up.
    setReg(r, BM_REG_PREFERRED, getReg(r, BM_REG_PREFERRED) | BM_PREFERRED_SET);
    generic_reg_flush(e);
    return 0;
}

// Tells which ports share a setting, so that a change on one counts for the others. LIN covers the
// whole module, the protocol covers the two client ports, and the preferred port and transmit mode
// cover the line pair. A port outside the pair that a tag concerns is grouped only with itself.
int bm_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    switch (tag) {
    case BM_TAG_PROTO:
        return a == b || (bm_client_port(a) && bm_client_port(b));
    case BM_TAG_LIN:
        return 1;
    case BM_TAG_PREFERRED:
    case BM_TAG_TX_MODE:
        return a == b || (bm_line_port(a) && bm_line_port(b));
    default:
        return default_slot_kid_same_group(parent, tag, a, b);
    }
}

// ---- ports ------------------------------------------------------------------------------------

int bm_port_plugin(element *e)
{
    // The speed is set after the pluggable's plug-in so that 25 remains whatever that call chose.
    // It is lower than the slot's own 100, and is set even when rc reports a failure.
    int rc = sg_port_plugin(e);
    e->i2c_speed = ELEM_SPEED_25;
    return rc;
}

int bm_get_proto(element *e, int32_t *value, int get_op)
{
    // Line ports have no selectable protocol: they report 0, with no default and no switch value.
    // An unknown get_op leaves the inner switch and ends in bm_find_dipval, which logs it and
    // makes this method return -1.
    if (bm_line_port(e)) {
        switch (get_op) {
        case GET_OP_ADMIN:
        case GET_OP_OPER:
            *value = 0;
            return 0;
        case GET_OP_DEFAULT:
            return CSL_NO_DEFAULT;
        case GET_OP_JUMPER:
            return CSL_NO_VALUE;
        default:
            break;
        }
    }
    int32_t proto = bm_client_protocol(e, get_op);
    // On failure *value is left untouched, so the caller must look at the return code first.
    if (proto < 0)
        return -1;
    *value = proto;
    return 0;
}

int bm_nominal_bit_rate(element *e, int32_t *value, int get_op, int32_t line_rate)
{
    // The line rate is fixed by the model, so get_op is not examined for these ports.
    if (bm_line_port(e)) {
        *value = line_rate;
        return 0;
    }
    int32_t proto = bm_client_protocol(e, get_op);
    // The lookup is skipped for -1, which the cast would turn into a huge unsigned protocol
    // number. A protocol without a row, or with a row that states no rate, also ends in -1.
    const protocol_row *row = proto < 0 ? nullptr : protocol_get_entry(static_cast<uint32_t>(proto));
    if (!row || row->nominal == PROTOCOL_NO_RATE)
        return -1;
    *value = static_cast<int32_t>(row->nominal);
    return 0;
}

// The operations table has no place for a rate argument, so each model has a thin wrapper that
// supplies its own line rate.
int bm_hlrq2r_get_nominal_bit_rate(element *e, int32_t *value, int get_op)
{
    return bm_nominal_bit_rate(e, value, get_op, BM_LINE_RATE_HLRQ2R);
}

int bm_pwlq2r_get_nominal_bit_rate(element *e, int32_t *value, int get_op)
{
    return bm_nominal_bit_rate(e, value, get_op, BM_LINE_RATE_PWLQ2R);
}

// The client protocol, written with the next flush.
int vx520_bondmux_port_set_protocol(element *e, int32_t value, int set_op)
{
    if ((set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK) && bm_line_port(e))
        return CSL_REFUSED;
    element *sl = e->parent;
    // With management off the switches choose the protocol and a value written to register 0 would
    // have no effect, so the request is refused.
    if (!is_manageable(sl))
        return CSL_REFUSED;
    int32_t idx = 0;
    // The reverse of bm_client_protocol: value 3 is found at index 2. Running off the end means
    // the module cannot carry that protocol.
    while (idx < BM_PROTOCOLS && bm_protocols[idx] != value)
        idx++;
    if (idx == BM_PROTOCOLS)
        return CSL_REFUSED;
    // The query operations stop here: reaching this line already means the value is acceptable,
    // and nothing may be written for them.
    if (set_op != SET_OP_CACHE && set_op != SET_OP_COMMIT)
        return 0;
    Regs *r = bm_pout(sl);
    // Only bits 0 to 2 change, because LIN, transmit mode and revertive mode share the register.
    // With 0x51 in it, protocol 62 at index 3 gives 0x50 | 3 = 0x53.
    setReg(r, BM_REG_SETUP, (getReg(r, BM_REG_SETUP) & ~BM_INDEX_MASK) | static_cast<uint32_t>(idx));
    return 0;
}

// ---- tables -----------------------------------------------------------------------------------

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;
constexpr uint32_t CONST = BIT_CONST | BIT_KIND_DEFAULT;
// Port p's register or bit at q = 4 - p from the named one.
constexpr uint32_t PER_Q_REG = BIT_STRIDE_REG | BIT_REVERSE;
// For the change register this puts port 1 at bit 3 and port 4 at bit 0.
constexpr uint32_t PER_Q_BIT = BIT_STRIDE_BIT | BIT_REVERSE;

#define BM_ROW(f, r, b, i, m, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = (m), .flags = (fl), .value = 0}
// Register and bit are only fillers in such a row; the answer is the value given here.
#define BM_CONST(f, i, v) {.func = (f), .reg = 0, .bit = 0, .idx = (i), .max = 0, .flags = CONST, .value = (v)}

const BitEntry bm_bits[] = {
    BM_ROW(BM_CLIENT_INDEX, BM_REG_SETUP, 0, 0, 0, CTL | bit_width(3)),
    BM_ROW(SLOT_LIN, BM_REG_SETUP, 4, 0, 0, CTL),
    BM_ROW(SLOT_REDUNDANT_TX_MODE, BM_REG_SETUP, 5, BM_LINE1, BM_LINE2, CTL | BIT_INVERT),
    BM_ROW(SLOT_REVERTIVE_MODE, BM_REG_SETUP, 6, 0, 0, CTL),
    BM_ROW(FPGA_VERSION, BM_REG_VERSION, 0, 0, 0, ST | bit_width(8)),
    BM_ROW(HW_CONFIGURED, BM_REG_MARK, 0, 0, 0, CTL),
    BM_ROW(PORT_PREFERRED, BM_REG_PREFERRED, 2, BM_LINE1, 0, CTL),
    BM_ROW(PORT_PREFERRED, BM_REG_PREFERRED, 2, BM_LINE2, 0, CTL | BIT_INVERT),
    BM_ROW(PORT_PO_PRESENT, BM_REG_STATUS, 0, 0, BM_PORTS, CTL | PER_Q_REG),
    BM_ROW(PORT_SD, BM_REG_STATUS, 1, 0, BM_PORTS, CTL | PER_Q_REG),
    BM_ROW(PORT_ENABLE, BM_REG_STATUS, 3, 0, BM_PORTS, CTL | PER_Q_REG | BIT_INVERT),
    BM_ROW(PORT_DD_LED_YELLOW, BM_REG_DD_LED, 2, 0, BM_PORTS, CTL | PER_Q_REG),
    BM_ROW(PORT_DD_LED_GREEN, BM_REG_DD_LED, 3, 0, BM_PORTS, CTL | PER_Q_REG),
    BM_ROW(PORT_ACTIVE_CHANNEL_A, BM_REG_ACTIVE, 5, BM_LINE1, 0, ST),
    BM_ROW(PORT_ACTIVE_CHANNEL_A, BM_REG_ACTIVE, 5, BM_LINE2, 0, ST | BIT_INVERT),
    BM_ROW(SLOT_MNG_DISABLE, BM_REG_DIP, 0, 0, 0, DIP),
    BM_ROW(SLOT_LIN, BM_REG_DIP, 1, 0, 0, DIP),
    BM_ROW(SLOT_REDUNDANT_TX_MODE, BM_REG_DIP, 2, 0, 0, DIP | BIT_INVERT),
    BM_ROW(SLOT_REVERTIVE_MODE, BM_REG_DIP, 3, 0, 0, DIP),
    BM_ROW(BM_CLIENT_INDEX, BM_REG_DIP, 4, 0, 0, DIP | bit_width(2)),
    BM_ROW(PORT_SFP_CHANGED, BM_REG_CHANGED, 0, 0, BM_PORTS, CTL | PER_Q_BIT),
    BM_CONST(SLOT_REDUNDANCY, 0, 1),
    BM_CONST(PORT_ENABLE, 0, 1),
    BM_CONST(PORT_PREFERRED, BM_LINE1, 0),
    BM_CONST(PORT_PREFERRED, BM_LINE2, 1),
    BM_ROW(FUNC_END, 0, 0, 0, 0, 0),
};

// The SFP select: 12 - p puts port p's SFP on 0x50/0x51, shared by every slot.
const BitEntry bm_windows[] = {
    BM_ROW(I2C_CHILD_SELECT, BM_REG_SELECT, 0, 0, 0, bit_width(4)),
    BM_ROW(FUNC_END, 0, 0, 0, 0, 0),
};

const ElementOps bm_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    sg_port_elem_ops_fill(&ops);
    // Installed after the shared fill so that the slower bus speed is not lost. bm_port_plugin
    // calls sg_port_plugin itself, so the pluggable's own plug-in still runs.
    ops.plugin = bm_port_plugin;
    return ops;
}();

const PortOps bm_hlrq2r_port_ops = [] {
    PortOps ops = default_gport_ops;
    default_asbt_port_ops_fill(&ops);
    ops.getProto = bm_get_proto;
    ops.getNominalBitRate = bm_hlrq2r_get_nominal_bit_rate;
    ops.getSpeed = port_get_not_supported_Speed;
    return ops;
}();

// Differs from the other model in the setters. The protocol can be set, while the bit rate cannot,
// since the getter derives it from the protocol or the fixed line rate.
const PortOps bm_pwlq2r_port_ops = [] {
    PortOps ops = default_gport_ops;
    default_asbt_port_ops_fill(&ops);
    ops.getProto = bm_get_proto;
    ops.setProto = vx520_bondmux_port_set_protocol;
    ops.getNominalBitRate = bm_pwlq2r_get_nominal_bit_rate;
    ops.setNominalBitRate = port_set_not_supported;
    ops.getSpeed = port_get_not_supported_Speed;
    ops.setSpeed = port_set_not_supported;
    return ops;
}();

const port_driver bm_hlrq2r_port_driver = {.elem_ops = &bm_port_elem_ops, .port_ops = &bm_hlrq2r_port_ops};
const port_driver bm_pwlq2r_port_driver = {.elem_ops = &bm_port_elem_ops, .port_ops = &bm_pwlq2r_port_ops};

const port_override bm_hlrq2r_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = BM_CODE_SFP, .driver = &bm_hlrq2r_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const port_override bm_pwlq2r_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = BM_CODE_SFP, .driver = &bm_pwlq2r_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const ElementOps bm_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    // The select of these modules is register 3 with its own numbering, so the shared
    // advanced-module connection operations do not fit here.
    ops.con_open = bm_slot_con_open;
    ops.con_close = bm_slot_con_close;
    ops.plugin = bm_slot_plugin;
    ops.hardware_setup = bm_slot_hardware_setup;
    ops.kid_same_group = bm_kid_same_group;
    return ops;
}();

// Both models share everything but the port overrides, through which they get their different line
// rates and setters. A change to the bits, windows or slot operations therefore affects both.
constexpr slot_driver bm_record(const port_override *overrides)
{
    return {
        .reset = 2,
        .operation_type = 15,
        .portmap_variant = 0,
        .led_count = 0,
        .port_data_rows = 0,
        .model_suffix = 0,
        .pout_count = BM_REGS,
        .pin_count = 0,
        .slot_ops = &default_slot_ops,
        .elem_ops = &bm_slot_elem_ops,
        .bits = bm_bits,
        .overrides = overrides,
        .descriptions = nullptr,
        .firmware = nullptr,
        .dip_rows = nullptr,
        .dip_count = 0,
        .windows = bm_windows,
    };
}

}  // namespace

const slot_driver vx520_hlrq2r_driver = bm_record(bm_hlrq2r_overrides);
const slot_driver vx520_pwlq2r_driver = bm_record(bm_pwlq2r_overrides);
