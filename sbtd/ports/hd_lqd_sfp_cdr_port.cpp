// The SFP carrier ports with clock and data recovery (board 448, port code
// 125): protocol selection, which programs the port's VSC8228 channel and
// then the card's protocol and timer fields, the CDR set-up at card set-up,
// and the debug register access of the CDR (register type 4).
//
// The CDR is reached through a window of the card FPGA: the register and
// the data go out one flush each, and writing the command register starts
// the access.  Reads are not checked for a busy master; writes wait for it.
#include "sbtd/ports/hd_lqd_sfp_cdr_port.h"

#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/registers.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "sbtd/ports/sfp_gbic.h"

#include <syslog.h>

namespace {

// ---- card FPGA: the CDR window ----
constexpr int32_t REG_CDR_ADDR = 100;       // CDR register, 0-127
constexpr int32_t REG_CDR_DATA = 101;       // data to write
constexpr int32_t REG_CDR_CMD = 102;        // port - 1; writing it starts the access
constexpr int32_t REG_CDR_READ_DATA = 103;
constexpr int32_t REG_CDR_STATUS = 104;
constexpr uint8_t CDR_CMD_READ = 0x80;
constexpr uint8_t CDR_STATUS_BUSY = 0x01;
constexpr int CDR_BUSY_READS = 1000;        // reads of 104, no sleep between them

// ---- VSC8228 ----
constexpr uint32_t CDR_REGS = 128;
constexpr uint8_t CDR_REG_MASK = 0xFF;
constexpr uint32_t VSC_SETUP_A = 0x1D, VSC_SETUP_B = 0x1E;
constexpr uint8_t VSC_SETUP_VALUE = 0xC0;
constexpr uint32_t VSC_SETUP_READ = 0x08;   // read once after set-up; the byte is not used
constexpr int VSC_SETTINGS = 6;
constexpr uint8_t vsc_setting_regs[VSC_SETTINGS] = {0x17, 0x1F, 0x20, 0x23, 0x24, 0x25};

// ---- protocols ----
constexpr int32_t PROTO_TRANSPARENT = 2;
constexpr int32_t PROTO_SONET = 19;         // "SONET" "OC1/3/12/24/48"
constexpr int32_t PROTO_GBE = 44;           // "Ethernet" "10/100/1000"
constexpr int32_t PROTO_FC_REPEATER = 53;   // "FibreChannel" "1/2/4g-repeater"
constexpr int32_t PROTO_FC_RETIMER = 55;    // "FibreChannel" "1/2/4g-retimer"

// ---- register requests ----
constexpr uint32_t REQ_XP_REGISTER = 3;
constexpr uint32_t REQ_CDR_REGISTER = 4;
constexpr uint32_t VAR_PATH_TRANSMITTERS = 25;

struct vsc_setting_row {
    int32_t protocol;
    uint8_t values[VSC_SETTINGS];  // for vsc_setting_regs in order
};

constexpr vsc_setting_row vsc_settings[] = {
    {PROTO_TRANSPARENT, {0x28, 0xC0, 0xC0, 0xE0, 0xE0, 0xE0}},
    {PROTO_SONET, {0xF8, 0xC0, 0xC0, 0x60, 0xC0, 0xC0}},
    {PROTO_GBE, {0xF8, 0xC0, 0xC0, 0xE0, 0xA0, 0xA0}},
    {PROTO_FC_REPEATER, {0xF8, 0xC0, 0xC0, 0xE0, 0xE0, 0xE0}},
    {PROTO_FC_RETIMER, {0xF8, 0x40, 0x40, 0xE0, 0xE0, 0xE0}},
};

struct cdr_proto_row {
    int32_t protocol;
    uint32_t protocol_field;  // PORT_PROTOCOL
    uint32_t timer;           // PORT_TIMER_CTRL
};

constexpr cdr_proto_row cdr_protocols[] = {
    {PROTO_FC_REPEATER, 0, 0},
    {PROTO_FC_RETIMER, 0, 1},
    {PROTO_TRANSPARENT, 3, 0},
};

const cdr_proto_row *cdr_row_of_protocol(int32_t protocol)
{
    for (const cdr_proto_row &r : cdr_protocols)
        if (r.protocol == protocol)
            return &r;
    return nullptr;
}

// The port's card, whose output image holds the CDR window.
element *cdr_card_of(element *e)
{
    SB_ASSERT_TEXT(e, "me");
    SB_ASSERT_TEXT(e->parent, "elem_parent");
    return e->parent;
}

bool cdr_window_exists(const element *card)
{
    return card->pout && card->pout->nregs > REG_CDR_STATUS;
}

// One register of the window, flushed on its own.
bool cdr_put(element *card, int32_t reg, uint8_t value)
{
    setReg(card->pout, reg, value);
    return generic_reg_flush(card) == 0;
}

void cdr_log_range(uint32_t address)
{
    sbmlog(LOG_DEBUG, nullptr, "Address:%x is out of vsc8228 range\n", static_cast<unsigned>(address));
}

void cdr_log_unknown(const element *e)
{
    sbmlog(LOG_DEBUG, nullptr, "Can't find the requested register in Loc:%s\n", e->loc.text);
}

}  // namespace

// ---- the CDR window ----------------------------------------------------------------------

int read_cdr_reg(element *e, uint32_t reg, uint8_t *value)
{
    element *card = cdr_card_of(e);
    *value = 0;
    if (!cdr_window_exists(card))
        return -1;
    if (!cdr_put(card, REG_CDR_ADDR, static_cast<uint8_t>(reg)) ||
        !cdr_put(card, REG_CDR_CMD, static_cast<uint8_t>((e->id - 1) | CDR_CMD_READ)))
        return -1;
    return hd_lqd_sfp_cdr_slot_read_fpga_reg(card, REG_CDR_READ_DATA, value);
}

int write_cdr_reg(element *e, uint32_t reg, uint8_t value)
{
    element *card = cdr_card_of(e);
    if (!cdr_window_exists(card))
        return -1;
    // A register or data byte that did not reach the card would start a
    // write of stale values.
    if (!cdr_put(card, REG_CDR_ADDR, static_cast<uint8_t>(reg)) || !cdr_put(card, REG_CDR_DATA, value))
        return -1;
    for (int n = 0; n < CDR_BUSY_READS; n++) {
        uint8_t status = CDR_STATUS_BUSY;
        if (hd_lqd_sfp_cdr_slot_read_fpga_reg(card, REG_CDR_STATUS, &status) != 0 || (status & CDR_STATUS_BUSY))
            continue;
        return cdr_put(card, REG_CDR_CMD, static_cast<uint8_t>(e->id - 1)) ? 0 : -1;
    }
    sbmlog(LOG_DEBUG, nullptr, "Error CDR i2c access is busy (at %s)\n", card->loc.text);
    return -1;
}

int vsc8228_set_cdr_protocol(element *e, int32_t protocol)
{
    for (const vsc_setting_row &row : vsc_settings) {
        if (row.protocol != protocol)
            continue;
        for (int i = 0; i < VSC_SETTINGS; i++)
            if (write_cdr_reg(e, vsc_setting_regs[i], row.values[i]) != 0)
                return -1;
        return 0;
    }
    return -1;
}

// ---- element operations -------------------------------------------------------------------

int hd_lqd_sfp_cdr_port_hardware_setup(element *e)
{
    if (write_cdr_reg(e, VSC_SETUP_A, VSC_SETUP_VALUE) != 0 || write_cdr_reg(e, VSC_SETUP_B, VSC_SETUP_VALUE) != 0)
        return -1;
    uint8_t unused = 0;
    read_cdr_reg(e, VSC_SETUP_READ, &unused);
    return 0;
}

int hd_lqd_cdr_port_set_reg(element *e, reg_request *r)
{
    if (r->bank == REQ_XP_REGISTER) {
        hd_lqd_slot_set_xp_reg_data(e, r);
        return 0;
    }
    if (r->bank != REQ_CDR_REGISTER) {
        cdr_log_unknown(e);
        return 0;
    }
    if (r->reg >= CDR_REGS) {
        cdr_log_range(r->reg);
        return -1;
    }
    const uint32_t reg = r->reg & CDR_REG_MASK, data = r->value & CDR_REG_MASK;
    const bool ok = write_cdr_reg(e, reg, static_cast<uint8_t>(data)) == 0;
    sbmlog(LOG_DEBUG, nullptr, ok ? "Writing %x to Reg:%x in Loc:%s OK\n" : "Writing %x to Reg:%x in Loc:%s Failed\n",
           static_cast<unsigned>(data), static_cast<unsigned>(reg), e->loc.text);
    return ok ? 0 : -1;
}

int hd_lqd_cdr_port_get_reg(element *e, reg_request *r)
{
    if (r->bank == REQ_XP_REGISTER) {
        hd_lqd_slot_get_xp_reg_data(e, r);
        return 0;
    }
    if (r->bank != REQ_CDR_REGISTER) {
        cdr_log_unknown(e);
        return 0;
    }
    if (r->value == 0)
        return 0;
    if (r->reg >= CDR_REGS) {
        cdr_log_range(r->reg);
        return -1;
    }
    uint32_t address = r->reg;
    for (uint32_t left = r->value; left > 0; left--, address++) {
        if (address >= CDR_REGS) {
            cdr_log_range(address);
            return -1;
        }
        uint8_t value = 0;
        read_cdr_reg(e, address, &value);
        sbmlog(LOG_DEBUG, nullptr, "Reg:%x, Data:%x\n", static_cast<unsigned>(address), static_cast<unsigned>(value));
    }
    return 0;
}

// ---- protocol ----------------------------------------------------------------------------

int hd_lqd_cdr_port_get_protocol(element *e, int32_t *value, int get_op)
{
    *value = PROTO_FC_REPEATER;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    element *card = cdr_card_of(e);
    uint32_t field = 0, timer = 0;
    if (bitGet(card, PORT_PROTOCOL, e->id, &field, GET_OP_OPER) != 0 ||
        bitGet(card, PORT_TIMER_CTRL, e->id, &timer, GET_OP_OPER) != 0)
        return -1;
    for (const cdr_proto_row &r : cdr_protocols) {
        if (r.protocol_field == field && r.timer == timer) {
            *value = r.protocol;
            return 0;
        }
    }
    return -1;
}

int hd_lqd_cdr_port_set_protocol(element *e, int32_t protocol, int set_op)
{
    const cdr_proto_row *row = cdr_row_of_protocol(protocol);
    if (!row)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The card fields are what getProto reports: they change only once the
    // CDR runs the protocol.
    if (vsc8228_set_cdr_protocol(e, protocol) != 0) {
        sbmlog(LOG_WARNING, nullptr, "%s: CDR settings for protocol %d failed\n", e->loc.text,
               static_cast<int>(protocol));
        return -1;
    }
    element *card = cdr_card_of(e);
    const int rc_protocol = bitSet(card, PORT_PROTOCOL, e->id, row->protocol_field, SET_OP_COMMIT);
    const int rc_timer = bitSet(card, PORT_TIMER_CTRL, e->id, row->timer, SET_OP_COMMIT);
    return rc_protocol == 0 && rc_timer == 0 ? 0 : -1;
}

// ---- tables and records -------------------------------------------------------------------

namespace {

constexpr metamib_var hd_lqd_sfp_cdr_port_metamib_vars[] = {
    {.id = VAR_PATH_TRANSMITTERS, .type = TYPE_Enum, .set = hd_lqd_port_set_path_transmitters},
    {.id = 0, .type = 0, .set = nullptr},
};

}  // namespace

const PortOps hd_lqd_sfp_cdr_port_ops = [] {
    PortOps ops = hd_lqd_carrier_port_ops();
    ops.getProto = hd_lqd_cdr_port_get_protocol;
    ops.setProto = hd_lqd_cdr_port_set_protocol;
    return ops;
}();

const ElementOps hd_lqd_sfp_cdr_port_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_port_elem_ops();
    ops.plugout = hd_lqd_port_plugout;
    ops.poll = hd_lqd_port_poll;
    ops.hardware_setup = hd_lqd_sfp_cdr_port_hardware_setup;
    ops.get_reg = hd_lqd_cdr_port_get_reg;
    ops.set_reg = hd_lqd_cdr_port_set_reg;
    ops.metamib_vars = hd_lqd_sfp_cdr_port_metamib_vars;
    return ops;
}();

const port_driver hd_lqd_sfp_cdr_port_driver = {.elem_ops = &hd_lqd_sfp_cdr_port_elem_ops,
                                                 .port_ops = &hd_lqd_sfp_cdr_port_ops};

const port_override hd_lqd_sfp_cdr_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = SG_CODE_SFP, .driver = &hd_lqd_sfp_cdr_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
