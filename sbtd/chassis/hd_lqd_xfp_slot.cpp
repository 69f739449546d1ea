// The XFP carrier cards: the 9-port card (board 451,
// hd_lqd_9xfp_slot_driver) and the 8-port multi-rate card (555,
// hd_lqd_8xfp_mr_slot_driver).  Both take the generic carrier-card
// operations with link toggling in registers 18/19, their own LEDs and
// set-up writes; the 9-port card has one protocol bit for all its ports, the
// 8-port card connects its own ports through a switch of its own instead of
// the chassis cross-point.
#include "sbtd/chassis/hd_lqd_xfp_slot.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/chassis/hd_lqd_slot.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "sbtd/ports/sfp_gbic.h"

#include <syslog.h>

#include <array>
#include <cstdio>

namespace {

// ---- card FPGA (pout, 8-bit registers) ----
constexpr uint32_t XFP_CARD_REGS = 129;
constexpr uint32_t XFP_REG_FPGA_VERSION = 1;
constexpr uint32_t XFP_REG_MARK = 3;          // bit 6 supports the mark, bit 7 the mark
// On the 9-port card bit 0 of register 3 is the protocol bit, while the 8-port card sets the same
// bit in its set-up (XFP_MR_SETUP_BIT), so code for one card must not be reused on the other.
constexpr uint32_t XFP_REG_PROTOCOL_9 = 3;    // bit 0: the protocol of every port of the 9-port card
constexpr uint32_t XFP_REG_SETUP_A = 5;
constexpr uint32_t XFP_REG_SETUP_B = 6;
// One register per port: the nine ports of the larger card take 8-16, which ends below the toggle
// register 18.
constexpr uint32_t XFP_REG_PORT = 8;          // + port - 1
constexpr uint32_t XFP_REG_TOGGLE = 18;       // bit 0 action, bit 2 state
constexpr uint32_t XFP_REG_PAGE = 19;
// Nine ports take registers 20-28, below the switch registers that start at 30 on the 8-port card.
constexpr uint32_t XFP_REG_LED = 20;          // + port - 1: bits 0-1 SP, 2-3 DD
constexpr uint32_t XFP_MR_REG_OUTPUT = 30;    // selects an output of the card's switch
constexpr uint32_t XFP_MR_REG_INPUT = 31;     // the input connected to the selected output
constexpr int32_t XFP_MR_READ_INPUT = 32;     // I2C offset: the input of the selected output
constexpr uint32_t XFP_MR_REG_PROTOCOL = 40;  // two bits a port across 40-41
constexpr uint32_t XFP_REG_SETUP_C = 44;
constexpr uint32_t XFP_REG_SETUP_D = 45;
constexpr uint32_t XFP_REG_TX_TOGGLING = 84;  // bit port - 1 across 84-85
constexpr uint32_t XFP_REG_TOGGLE_RATE = 89;
constexpr uint32_t XFP_REG_TOGGLE_LSB = 110;
constexpr uint32_t XFP_REG_TOGGLE_MSB = 111;
constexpr int32_t XFP_9_PORTS = 9;
constexpr int32_t XFP_MR_PORTS = 8;
constexpr uint32_t XFP_SETUP_ALL = 0xFF;
constexpr uint32_t XFP_SETUP_ONE = 1;
constexpr uint32_t XFP_MR_SETUP_BIT = 0;      // register 3
constexpr uint32_t XFP_MR_SETUP_OUTPUT = 10;
constexpr uint32_t XFP_MR_SETUP_INPUT = 3;
// One above the highest input number, 7, so it matches no entry of xfp_mr_input and reads back as
// not connected.
constexpr uint32_t XFP_MR_NO_INPUT = 8;
constexpr uint32_t XFP_TAG_PORT_PROTO_ADMIN = 337;

// ---- LEDs ----
constexpr uint32_t XFP_LED_MASK = 0x03;
constexpr uint32_t XFP_LED_DD_SHIFT = 2;
constexpr int32_t XFP_LED_GREEN = 2;
constexpr int32_t XFP_LED_AMBER = 3;

// The 8-port card's switch numbers of ports 1-8.
constexpr std::array<uint8_t, XFP_MR_PORTS> xfp_mr_input = {7, 5, 1, 3, 6, 2, 0, 4};
// A port's input and output numbers are unrelated: port 2 is input 5 but output 3. Each table
// holds 0-7 once, so a number read from the switch leads back to a single port.
constexpr std::array<uint8_t, XFP_MR_PORTS> xfp_mr_output = {7, 3, 6, 2, 5, 1, 4, 0};

// Reduces a flush result to 0 or -1. The set-up routines ignore it; the commit in
// hd_lqd_8xfp_mr_slot_set_xp depends on it.
int xfp_flush(element *e)
{
    return generic_reg_flush(e) == 0 ? 0 : -1;
}

// The two-bit field also has the value 3, both bits set, which shows as off just like 0.
int32_t xfp_sp_led_color_from_value(uint32_t v)
{
    return v == 1 ? XFP_LED_AMBER : v == 2 ? XFP_LED_GREEN : LED_OFF;
}

// Agrees with the DD rows of the bit table: value 1 is register bit 2 (PORT_DD_LED_YELLOW), value
// 2 is register bit 3 (PORT_DD_LED_GREEN).
int32_t xfp_dd_led_color_from_value(uint32_t v)
{
    return v == 1 ? XFP_LED_AMBER : v == 2 ? XFP_LED_GREEN : LED_OFF;
}

// One byte at an I2C offset of the card itself: 0, or -1.
int xfp_read_card_byte(element *e, int32_t offset, uint8_t *b)
{
    // con_open is tried only when the element has no open connection. If it fails, the function
    // leaves before con_close and *b keeps the caller's value.
    if (!con_elem_is_already_open(e, CON_ID_FLUSH) && con_open(e, CON_ID_FLUSH) != 0)
        return -1;
    i2c_cmd c = {0, e->main_devid, offset, 1, TARGET_BACKPLANE, b};
    // The result is compared with the one byte asked for, so any other result counts as a failed
    // read.
    int moved = generic_i2c(e, &c);
    con_close();
    return moved == 1 ? 0 : -1;
}

}  // namespace

// ---- element operations --------------------------------------------------------------------

int hd_lqd_9xfp_slot_plugin(element *e)
{
    // The shared toggle-card routine does the work; the two functions passed in are what makes it
    // specific to this card.
    return hd_lqd_toggle_card_plugin(e, hd_lqd_9xfp_slot_generation, hd_lqd_9xfp_slot_toggle_init);
}

int hd_lqd_8xfp_mr_slot_plugin(element *e)
{
    return hd_lqd_toggle_card_plugin(e, hd_lqd_8xfp_slot_generation, hd_lqd_8xfp_slot_toggle_init);
}

int hd_lqd_9xfp_slot_hardware_setup(element *e)
{
    // Registers 5 and 6 are pulsed: set, flushed, then cleared and flushed again. Without the
    // flush in between, the zeros would replace the first values in the image and the card would
    // not see the pulse. Registers 44 and 45 are then set and left set. The return value is that
    // of the generic set-up alone.
    setReg(e->pout, XFP_REG_SETUP_A, XFP_SETUP_ALL);
    setReg(e->pout, XFP_REG_SETUP_B, XFP_SETUP_ONE);
    xfp_flush(e);
    setReg(e->pout, XFP_REG_SETUP_A, 0);
    setReg(e->pout, XFP_REG_SETUP_B, 0);
    xfp_flush(e);
    setReg(e->pout, XFP_REG_SETUP_C, XFP_SETUP_ALL);
    setReg(e->pout, XFP_REG_SETUP_D, XFP_SETUP_ONE);
    xfp_flush(e);
    return hd_lqd_slot_hardware_setup(e);
}

int hd_lqd_8xfp_mr_slot_hardware_setup(element *e)
{
    // Sets a single bit because register 3 also holds the mark bits 6 and 7, which a
    // whole-register write would overwrite.
    setRegBit(e->pout, XFP_REG_MARK, XFP_MR_SETUP_BIT);
    xfp_flush(e);
    // Unlike on the 9-port card, register 5 keeps this value; there is no second write of 0.
    setReg(e->pout, XFP_REG_SETUP_A, XFP_SETUP_ALL);
    xfp_flush(e);
    // Output 10 lies outside the numbers 0-7 in xfp_mr_output, so this write does not address the
    // output of any port.
    setReg(e->pout, XFP_MR_REG_OUTPUT, XFP_MR_SETUP_OUTPUT);
    setReg(e->pout, XFP_MR_REG_INPUT, XFP_MR_SETUP_INPUT);
    xfp_flush(e);
    return hd_lqd_slot_hardware_setup(e);
}

int hd_lqd_9xfp_slot_kid_same_group(element *e, uint32_t tag, element *a, element *b)
{
    // The two ports are not looked at: a protocol change on one port changes the bit that all the
    // others read, so they have to count as one group.
    if (tag == XFP_TAG_PORT_PROTO_ADMIN)
        return 1;
    return default_slot_kid_same_group(e, tag, a, b);
}

// ---- the 8-port card's switch ---------------------------------------------------------------

int hd_lqd_8xfp_mr_slot_set_xp(element *e, port_pair *pp, int set_op)
{
    // Returns 1 when done and 0 when refused or not written, the reverse of the 0 or -1 used by
    // most functions here. An out_port of 0 must be stopped by the assertion below, since the
    // table is indexed with out_port - 1.
    SB_ASSERT_TEXT(pp, "port_pair");
    SB_ASSERT_TEXT(pp->out_port, "port_pair->out_port");
    // The carrier port bounds a source port only to 36; the switch has 8.
    if (pp->in_port > static_cast<uint32_t>(XFP_MR_PORTS) || pp->out_port > static_cast<uint32_t>(XFP_MR_PORTS)) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: port %u from port %u: the card's switch has ports 1-%d\n", __func__,
               e->loc.text, static_cast<unsigned>(pp->out_port), static_cast<unsigned>(pp->in_port),
               static_cast<int>(XFP_MR_PORTS));
        return 0;
    }
    // The 0 stored for "no source" is also the real input number of port 7, so in_xp alone cannot
    // tell the two apart. The write of the input register therefore tests in_slot and in_port
    // instead.
    pp->in_xp = pp->in_port == 0 ? 0 : xfp_mr_input[pp->in_port - 1];
    pp->out_xp = xfp_mr_output[pp->out_port - 1];
    // Below a commit the image alone: a later flush must not connect.
    auto store = set_op == SET_OP_COMMIT ? setReg : __setReg;
    // Feeding port 2 from port 3 gives out_xp 3 and in_xp 1, so register 30 gets 3 and register 31
    // gets 1. With in_slot or in_port 0, register 31 gets 8 and the output is disconnected.
    store(e->pout, XFP_MR_REG_OUTPUT, pp->out_xp);
    store(e->pout, XFP_MR_REG_INPUT, pp->in_slot && pp->in_port ? pp->in_xp : XFP_MR_NO_INPUT);
    if (set_op == SET_OP_COMMIT && xfp_flush(e) != 0) {
        // The two writes are withdrawn, otherwise a later flush for some other purpose would make
        // a connection that was reported as failed.
        dropRegWrites(e->pout, static_cast<int32_t>(XFP_MR_REG_OUTPUT), static_cast<int32_t>(XFP_MR_REG_INPUT));
        sbmlog(LOG_ERR, nullptr, "%s: switch output %u from input %u not written\n", e->loc.text,
               static_cast<unsigned>(pp->out_xp), static_cast<unsigned>(pp->in_xp));
        return 0;
    }
    return 1;
}

// Here out_xp comes in as a port number 1-8, not as the switch number that set_xp leaves in that
// field, and in_xp goes out as a port number too, with 0 for no source. Example: out_xp 2 selects
// output 3; if the byte read is 1, the search finds it at index 2 and in_xp becomes 3.
int hd_lqd_8xfp_mr_get_hw_mapping(element *e, port_pair *pp, int32_t slot_number)
{
    SB_ASSERT_TEXT(e, "elem");
    const uint32_t o = pp->out_xp;
    if (o < 1 || o > static_cast<uint32_t>(XFP_MR_PORTS)) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: output port %u: the card's switch has ports 1-%d\n", __func__, e->loc.text,
               static_cast<unsigned>(o), static_cast<int>(XFP_MR_PORTS));
        return -1;
    }
    // The selection has to reach the card before the read, because offset 32 answers for whichever
    // output is selected at that moment.
    setReg(e->pout, XFP_MR_REG_OUTPUT, xfp_mr_output[o - 1]);
    xfp_flush(e);
    // Starting from the "no input" number means that a read which gets no connection ends as in_xp
    // 0 rather than as some port.
    uint8_t input = XFP_MR_NO_INPUT;
    xfp_read_card_byte(e, XFP_MR_READ_INPUT, &input);
    pp->in_xp = 0;
    for (uint32_t i = 0; i < xfp_mr_input.size(); i++)
        if (xfp_mr_input[i] == input)
            pp->in_xp = i + 1;
    // Set whether or not a source was found, so callers must look at in_xp to learn if the output
    // is fed.
    pp->in_slot = static_cast<uint32_t>(slot_number);
    return 0;
}

// ---- LEDs ------------------------------------------------------------------------------------

void hd_lqd_xfp_slot_get_led_color(element *e, int led, int32_t *colour)
{
    *colour = LED_OFF;
    if (led < 1 || !e->pout)
        return;
    // Two LEDs share a register: 1 and 2 give register 20, 3 and 4 give 21, and 17 and 18, those
    // of port 9, give 28.
    const uint32_t reg = XFP_REG_LED - 1 + static_cast<uint32_t>((led + 1) / 2);
    // The limit is the size of the register image, not the number of ports on the card.
    if (reg >= static_cast<uint32_t>(e->pout->nregs))
        return;
    const uint32_t v = getReg(e->pout, static_cast<int32_t>(reg));
    if (led % 2)
        *colour = xfp_sp_led_color_from_value(v & XFP_LED_MASK);
    else
        *colour = xfp_dd_led_color_from_value((v >> XFP_LED_DD_SHIFT) & XFP_LED_MASK);
}

int hd_lqd_xfp_slot_get_led_description(element *e, int led, char *buf, int size)
{
    return hd_lqd_slot_get_led_description(e, led, buf, size);
}

// ---- tables and records ---------------------------------------------------------------------

namespace {

// A row repeated per port with a stride of one register: PORT_SD starts at register 8, so port 3
// is bit 1 of register 10.
constexpr BitEntry xfp_port_row(uint32_t func, uint32_t reg, uint32_t bit, int32_t ports, uint32_t flags = 0)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = 0, .max = ports,
            .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN | flags, .value = 0};
}

// A row for the card as a whole: no stride and a max of 0. The width is one bit unless given, as
// with the 8-bit version and rate registers.
constexpr BitEntry xfp_slot_row(uint32_t func, uint32_t reg, uint32_t bit, uint32_t width = 1)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = 0, .max = 0, .flags = bit_width(width) | BIT_KIND_ADMIN,
            .value = 0};
}

// A fixed value with no register behind it, marked as a default. This is why PORT_LIN and
// PORT_ENABLE appear twice in the table: once as the default, once as the register bit holding the
// configured state.
constexpr BitEntry xfp_const_row(uint32_t func, uint32_t value)
{
    return {.func = func, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_CONST | BIT_KIND_DEFAULT,
            .value = value};
}

// Counts the FUNC_END row as well. Adding a row without raising this number does not compile.
constexpr size_t XFP_BIT_ROWS = 22;

// The rows of a card of `ports` ports; `protocol` is the card's own.
constexpr std::array<BitEntry, XFP_BIT_ROWS> xfp_bits(int32_t ports, const BitEntry &protocol)
{
    // FUNC_END has to stay last, since the table is handed on as a bare pointer without a length.
    // Rows with BIT_INVERT read the opposite of the register bit: a port is enabled while bit 3 is
    // clear.
    return {{
        xfp_const_row(PORT_LIN, 0),
        xfp_const_row(PORT_ENABLE, 1),
        xfp_slot_row(FPGA_VERSION, XFP_REG_FPGA_VERSION, 0, 8),
        xfp_slot_row(SUPPORTS_MARK, XFP_REG_MARK, 6),
        xfp_slot_row(HW_CONFIGURED, XFP_REG_MARK, 7),
        xfp_port_row(PORT_PO_PRESENT, XFP_REG_PORT, 0, ports),
        xfp_port_row(PORT_SD, XFP_REG_PORT, 1, ports),
        xfp_port_row(PORT_ENABLE, XFP_REG_PORT, 3, ports, BIT_INVERT),
        xfp_port_row(PORT_LIN, XFP_REG_PORT, 5, ports),
        xfp_port_row(PORT_TXDIS, XFP_REG_PORT, 6, ports, BIT_INVERT),
        xfp_port_row(PORT_SFP_CHANGED, XFP_REG_PORT, 7, ports),
        xfp_slot_row(SLOT_TOGGLE_ACTION, XFP_REG_TOGGLE, 0),
        xfp_slot_row(SLOT_TOGGLE_STATE, XFP_REG_TOGGLE, 2),
        xfp_slot_row(SLOT_PAGE_SELECT, XFP_REG_PAGE, 0, 8),
        xfp_port_row(PORT_DD_LED_YELLOW, XFP_REG_LED, 2, ports),
        xfp_port_row(PORT_DD_LED_GREEN, XFP_REG_LED, 3, ports),
        {.func = PORT_TX_TOGGLING, .reg = XFP_REG_TX_TOGGLING, .bit = 0, .idx = 0, .max = ports,
         .flags = BIT_STRIDE_BIT | BIT_KIND_ADMIN, .value = 0},
        xfp_slot_row(SLOT_TOGGLE_RATE, XFP_REG_TOGGLE_RATE, 0, 8),
        xfp_slot_row(SLOT_LSB_TOGGLE_RATE, XFP_REG_TOGGLE_LSB, 0, 8),
        xfp_slot_row(SLOT_MSB_TOGGLE_RATE, XFP_REG_TOGGLE_MSB, 0, 8),
        protocol,
        {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
    }};
}

// Not strided: every port of the 9-port card reads the card's one bit.
constexpr auto xfp9_bits = xfp_bits(XFP_9_PORTS, {.func = PORT_PROTOCOL, .reg = XFP_REG_PROTOCOL_9, .bit = 0,
                                                  .idx = 0, .max = XFP_9_PORTS, .flags = BIT_KIND_ADMIN,
                                                  .value = 0});
// Each port's two-bit field follows the previous one: ports 1-4 fill register 40, and port 5
// starts at bit 0 of register 41.
constexpr auto xfp_mr_bits =
    xfp_bits(XFP_MR_PORTS, {.func = PORT_PROTOCOL, .reg = XFP_MR_REG_PROTOCOL, .bit = 0, .idx = 0,
                            .max = XFP_MR_PORTS,
                            .flags = BIT_STRIDE_BIT | bit_stride(2) | bit_width(2) | BIT_KIND_ADMIN, .value = 0});

}  // namespace

const BitEntry *const hd_lqd_9xfp_slot_bits = xfp9_bits.data();
const BitEntry *const hd_lqd_8xfp_mr_slot_bits = xfp_mr_bits.data();

namespace {

// The toggle rate, the group limits and the XFP variants of the group.
SlotOps xfp_slot_ops(void)
{
    // Starts from a copy of the carrier SFP card's table, so an operation not replaced below
    // behaves as on that card.
    SlotOps ops = hd_lqd_carrier_sfp_slot_ops();
    ops.getLedColor = hd_lqd_xfp_slot_get_led_color;
    ops.getLedDescription = hd_lqd_xfp_slot_get_led_description;
    // The cycle, rate, action and status functions serve both cards despite the 9xfp in their
    // names; just the member functions differ.
    ops.getLinkToggleGroupCycles = hd_lqd_9xfp_slot_get_toggle_cycles;
    ops.setLinkToggleGroupCycles = hd_lqd_9xfp_slot_set_toggle_cycles;
    ops.getLinkToggleGroupUpRate = hd_lqd_9xfp_slot_get_toggle_up_rate;
    ops.setLinkToggleGroupUpRate = hd_lqd_9xfp_slot_set_toggle_up_rate;
    ops.getLinkToggleGroupDnRate = hd_lqd_9xfp_slot_get_toggle_down_rate;
    ops.setLinkToggleGroupDnRate = hd_lqd_9xfp_slot_set_toggle_down_rate;
    ops.getLinkToggleGroupAction = hd_lqd_9xfp_slot_get_toggle_action;
    ops.setLinkToggleGroupAction = hd_lqd_9xfp_slot_set_toggle_action;
    ops.getLinkToggleGroupStatus = hd_lqd_9xfp_slot_get_toggle_status;
    ops.getLinkToggleGroupMembers = hd_lqd_9xfp_slot_get_toggle_members;
    ops.setLinkToggleGroupMembers = hd_lqd_9xfp_slot_set_toggle_members;
    return ops;
}

}  // namespace

const SlotOps hd_lqd_9xfp_slot_ops = xfp_slot_ops();

// The member list depends on the card's ports, so the 8-port card puts its own pair over the one
// set by xfp_slot_ops.
const SlotOps hd_lqd_8xfp_mr_slot_ops = [] {
    SlotOps ops = xfp_slot_ops();
    ops.getLinkToggleGroupMembers = hd_lqd_8xfp_slot_get_toggle_members;
    ops.setLinkToggleGroupMembers = hd_lqd_8xfp_slot_set_toggle_members;
    return ops;
}();

const ElementOps hd_lqd_9xfp_slot_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_slot_elem_ops();
    ops.plugin = hd_lqd_9xfp_slot_plugin;
    ops.poll = hd_lqd_9xfp_slot_poll;
    ops.hardware_setup = hd_lqd_9xfp_slot_hardware_setup;
    ops.kid_same_group = hd_lqd_9xfp_slot_kid_same_group;
    return ops;
}();

// kid_same_group stays as the carrier table has it, because each port of this card has its own
// protocol bits. The poll function is shared with the 9-port card.
const ElementOps hd_lqd_8xfp_mr_slot_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_slot_elem_ops();
    ops.plugin = hd_lqd_8xfp_mr_slot_plugin;
    ops.poll = hd_lqd_9xfp_slot_poll;
    ops.hardware_setup = hd_lqd_8xfp_mr_slot_hardware_setup;
    return ops;
}();

namespace {

// Holds what the two drivers have in common; the operation tables, bit rows and port overrides are
// passed in. The tables are kept by address, so they must live as long as the driver record.
constexpr slot_driver xfp_card(const SlotOps *slot_ops, const ElementOps *elem_ops, const BitEntry *bits,
                               const port_override *ov)
{
    return {
        .reset = SLOT_RESET_NOT_SUPPORTED,
        .operation_type = 27,
        .portmap_variant = 0,
        .led_count = 0,
        .port_data_rows = 0,
        .model_suffix = 0,
        .pout_count = XFP_CARD_REGS,
        .pin_count = 0,
        .slot_ops = slot_ops,
        .elem_ops = elem_ops,
        .bits = bits,
        .overrides = ov,
        .descriptions = nullptr,
        .firmware = nullptr,
        .dip_rows = nullptr,
        .dip_count = 0,
    };
}

}  // namespace

// Takes just the addresses of the operation tables, which are filled in at start-up, so the order
// in which these globals are initialised does not matter here.
const slot_driver hd_lqd_9xfp_slot_driver =
    xfp_card(&hd_lqd_9xfp_slot_ops, &hd_lqd_9xfp_slot_elem_ops, xfp9_bits.data(), hd_lqd_xfp_port_override);
const slot_driver hd_lqd_8xfp_mr_slot_driver = xfp_card(&hd_lqd_8xfp_mr_slot_ops, &hd_lqd_8xfp_mr_slot_elem_ops,
                                                        xfp_mr_bits.data(), hd_lqd_xfp_mr_port_override);
