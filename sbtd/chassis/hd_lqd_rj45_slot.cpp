// The copper carrier cards: boards 387 and 450 (hd_lqd_rj45_slot_driver)
// and 583 (hd_lqd_rj45c_slot_driver).  Both take the generic carrier-card
// operations and add the PHY status copy (plug-in and poll), their set-up
// writes, the PHY polling control the port drivers wrap their PHY accesses
// in, and the LNK/SPD LEDs.  The PHYs themselves belong to the port drivers.
#include "sbtd/chassis/hd_lqd_rj45_slot.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/hd_lqd_rj45c_port.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include <syslog.h>

#include <cstdio>

namespace {

// ---- card FPGA (pout, 8-bit registers) ----
constexpr uint32_t RJ45_CARD_REGS = 128;
constexpr uint32_t RJ45_REG_FPGA_VERSION = 1;
constexpr uint32_t RJ45_REG_MARK = 3;            // bit 6 supports the mark, bit 7 the mark
constexpr uint32_t RJ45_WINDOW_BIT = 0x01;       // register 3: the PHY status copy at 0-95
constexpr uint32_t RJ45_REG_SETUP_A = 5;
constexpr uint32_t RJ45_REG_SETUP_B = 6;
constexpr uint32_t RJ45_REG_PORT = 8;            // + port - 1
constexpr uint32_t RJ45C_REG_SETUP_C = 45;
constexpr uint32_t RJ45C_REG_SETUP_D = 46;
constexpr uint32_t RJ45C_REG_SETUP_E = 47;
constexpr uint32_t RJ45C_REG_SETUP_F = 48;
// Offset 60 names two different bytes: here a card register in pout, on the next line a byte of
// the PHY status copy in pmem. For port 36 both come to 60 + 35 = 95, which for the copy is the
// last of its 96 bytes.
constexpr uint32_t RJ45_REG_PHY_STATE = 60;      // + port - 1
constexpr uint32_t RJ45_PMEM_CAPABILITIES = 60;  // + port - 1, in the PHY status copy
constexpr int32_t RJ45_LAST_PORT = 36;
constexpr uint32_t RJ45_SETUP_ALL = 0xFF;
constexpr uint32_t RJ45_SETUP_ONE = 1;
constexpr uint32_t RJ45_SETUP_THREE = 3;

// ---- LEDs ----
constexpr int32_t RJ45_LED_GREEN = 2;
constexpr int32_t RJ45_LED_AMBER = 3;
constexpr int32_t RJ45_SPEED_10M = 2;            // getSpeed
constexpr int32_t RJ45_SPEED_100M = 3;

// The open stop requests of all RJ-45 cards.  Every PHY access runs on the
// poller thread, so one plain counter is enough.
int rj45_polling_stops = 0;

// Folds whatever non-zero code the generic flush gives into -1, so callers here need to tell just
// 0 from failure.
int rj45_flush(element *e)
{
    return generic_reg_flush(e) == 0 ? 0 : -1;
}

// The PHY status copy: the window switched over, 96 bytes from offset 0 into
// pmem, the window switched back whatever the read did.
int rj45_read_status_copy(element *e)
{
    // Register 3 also holds the mark bits 6 and 7, so the window bit is merged into the current
    // value instead of written alone.
    const uint32_t old = getReg(e->pout, RJ45_REG_MARK);
    setReg(e->pout, RJ45_REG_MARK, old | RJ45_WINDOW_BIT);
    // The window has to be open on the card before the read starts; without this flush the read at
    // offset 0 would meet the ordinary card registers.
    rj45_flush(e);
    int moved = -1;
    if (con_elem_is_already_open(e, CON_ID_FLUSH) || con_open(e, CON_ID_FLUSH) == 0) {
        i2c_cmd c = {0, e->main_devid, 0, HD_LQD_RJ45_STATUS_COPY, TARGET_BACKPLANE, e->pmem->bank};
        moved = generic_i2c(e, &c);
        con_close();
    }
    // The transfer answers with a byte count, so a short read counts as a failure too, and so does
    // a connection that did not open, which leaves -1.
    if (moved != static_cast<int>(HD_LQD_RJ45_STATUS_COPY))
        sbmlog(LOG_DEBUG, nullptr, "%s: %s: the PHY status copy could not be read\n", __func__, e->loc.text);
    // Clears the window bit even if it was set in the old value, so ordinary register access comes
    // back in either case. The answer is that of this last flush; a failed read shows in the debug
    // log alone.
    setReg(e->pout, RJ45_REG_MARK, old & ~RJ45_WINDOW_BIT);
    return rj45_flush(e);
}

// The present port n of a card, or none.
element *rj45_port(element *card, int32_t n)
{
    // The list is circular with the card's own list head as its end mark, so a card without
    // children falls straight through to nullptr.
    for (list_head *p = card->children.next; p != &card->children; p = p->next) {
        element *kid = list_entry(p, element, siblings);
        if (kid->type == ELEMENT_PORT && kid->id == n && (kid->flags & ELEM_PRESENT))
            return kid;
    }
    return nullptr;
}

// The colour of LED n: 0 with the colour, or the failing read's code.
int rj45_led_colour(element *card, int led, int32_t *colour)
{
    *colour = LED_OFF;
    // Two LEDs per port, the odd one first: LEDs 1 and 2 give port 1, LEDs 71 and 72 give port 36.
    // LED 73 gives port 37 and stays off. LEDs below 1 are refused by their own number.
    const int32_t port = (led + 1) / 2;
    if (led < 1 || port > RJ45_LAST_PORT)
        return 0;
    uint32_t sd = 0;
    int rc = bitGet(card, PORT_SD, port, &sd, GET_OP_OPER);
    if (rc != 0)
        return rc;
    // Without signal both LEDs of the port are off, and the port driver is not asked for a speed.
    if (!sd)
        return 0;
    // The odd LED needs nothing beyond the signal bit: LED 5 is green as soon as port 3 has
    // signal, while LED 6 goes on to ask for port 3's speed.
    if (led % 2) {
        *colour = RJ45_LED_GREEN;
        return 0;
    }
    element *pe = rj45_port(card, port);
    const PortOps *ops = pe ? to_port(pe)->port_ops : nullptr;
    // An absent port, or a port driver without a speed operation, is no error: the LED just stays
    // off.
    if (!ops || !ops->getSpeed)
        return 0;
    int32_t speed = 0;
    // Code 3 shows green and code 2 amber; any other speed code leaves the LED off even though the
    // port has signal.
    rc = ops->getSpeed(pe, &speed, GET_OP_OPER);
    if (rc != 0)
        return rc;
    *colour = speed == RJ45_SPEED_100M ? RJ45_LED_GREEN : speed == RJ45_SPEED_10M ? RJ45_LED_AMBER : LED_OFF;
    return 0;
}

}  // namespace

// ---- PHY polling control ----------------------------------------------------------------

int hd_lqd_rj45_slot_set_fpga_polling(element *card, int request)
{
    // Stops nest, so a caller must pair every stop with one release. Two stops and two releases
    // take the counter through 1, 2, 1, 0: off is written at the first, nothing at the second, off
    // again at the third, and on at the last. Any other request value leaves the counter alone and
    // goes through the same choice below.
    if (request == HD_LQD_RJ45_POLLING_STOP)
        rj45_polling_stops++;
    else if (request == HD_LQD_RJ45_POLLING_RELEASE)
        rj45_polling_stops--;
    if (rj45_polling_stops > 1)
        return 0;
    if (rj45_polling_stops == 1) {
        setReg(card->pout, HD_LQD_RJ45_REG_POLLING, HD_LQD_RJ45_POLLING_OFF);
        return rj45_flush(card);
    }
    if (rj45_polling_stops < 0) {
        // A release without a stop would leave the counter at -1, and the next stop would then
        // reach just 0 and switch polling on. Resetting to 0 keeps later pairs right.
        sbmlog(LOG_DEBUG, nullptr, "Error:fpga polling counter < 0\n");
        rj45_polling_stops = 0;
    }
    setReg(card->pout, HD_LQD_RJ45_REG_POLLING, HD_LQD_RJ45_POLLING_ON);
    return rj45_flush(card);
}

int hd_lqd_rj45_slot_fpga_polling_count(void)
{
    return rj45_polling_stops;
}

// ---- element operations --------------------------------------------------------------------

int hd_lqd_rj45_slot_plugin(element *e)
{
    // The buffer for the status copy must exist before the first poll, which asserts it and reads
    // into it.
    e->pmem = reallocRegs(e->pmem, HD_LQD_RJ45_STATUS_COPY, 8);
    e->flags |= ELEM_KEEPS_CONFIG;
    return hd_lqd_slot_plugin(e);
}

int hd_lqd_rj45_slot_poll(element *e)
{
    SB_ASSERT_TEXT(e->pmem, "elem->pmem");
    // The copy is refreshed ahead of the generic poll, so capability bits looked up there come
    // from this round. Its result is ignored: a card whose copy cannot be read is still polled.
    rj45_read_status_copy(e);
    return hd_lqd_slot_poll(e);
}

int hd_lqd_rj45_slot_hardware_setup(element *e)
{
    setReg(e->pout, RJ45_REG_SETUP_A, 0);
    setReg(e->pout, RJ45_REG_SETUP_B, 0);
    // This flush sends the zeros out by themselves. Without it the next two writes would replace
    // them in the register image and the card would never see the change from 0.
    rj45_flush(e);
    setReg(e->pout, RJ45_REG_SETUP_A, RJ45_SETUP_ALL);
    setReg(e->pout, RJ45_REG_SETUP_B, RJ45_SETUP_ONE);
    rj45_flush(e);
    // Writes the polling register directly and leaves the stop counter as it is.
    setReg(e->pout, HD_LQD_RJ45_REG_POLLING, HD_LQD_RJ45_POLLING_ON);
    rj45_flush(e);
    return hd_lqd_slot_hardware_setup(e);
}

// Unlike the other card's set-up there is no zero step: registers 5, 6 and 45 go out in one flush,
// then 46 to 48 in a second. Flush failures are not reported; the answer is the generic set-up's.
int hd_lqd_rj45c_slot_hardware_setup(element *e)
{
    setReg(e->pout, RJ45_REG_SETUP_A, RJ45_SETUP_ALL);
    setReg(e->pout, RJ45_REG_SETUP_B, RJ45_SETUP_ALL);
    setReg(e->pout, RJ45C_REG_SETUP_C, RJ45_SETUP_THREE);
    rj45_flush(e);
    setReg(e->pout, RJ45C_REG_SETUP_D, RJ45_SETUP_ALL);
    setReg(e->pout, RJ45C_REG_SETUP_E, RJ45_SETUP_ALL);
    setReg(e->pout, RJ45C_REG_SETUP_F, RJ45_SETUP_THREE);
    rj45_flush(e);
    setReg(e->pout, HD_LQD_RJ45_REG_POLLING, HD_LQD_RJ45_POLLING_ON);
    rj45_flush(e);
    return hd_lqd_slot_hardware_setup(e);
}

// ---- LEDs ------------------------------------------------------------------------------------

// The SlotOps member has no answer: a failed read leaves the LED off.
void hd_lqd_rj45_slot_get_led_color(element *e, int led, int32_t *colour)
{
    // The colour is set to off before anything is read, so dropping the code here is enough.
    rj45_led_colour(e, led, colour);
}

int hd_lqd_rj45_slot_get_led_description(element *, int led, char *buf, int size)
{
    // Also keeps a negative size from turning into a huge one in the cast below.
    if (size <= 0)
        return 0;
    // Uses the same odd and even split as the colour, without a range check. The answer is the
    // full text length, 3, even when a smaller buffer cut the text.
    return snprintf(buf, static_cast<size_t>(size), "%s", led % 2 ? "LNK" : "SPD");
}

// ---- tables and records ---------------------------------------------------------------------

namespace {

// A row for a whole run of ports, one register apart: with reg 8, port 5 is found in register 12.
// Extra flags such as BIT_INVERT are added to the common ones.
constexpr BitEntry rj45_port_row(uint32_t func, uint32_t reg, uint32_t bit, uint32_t flags = 0)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = 0, .max = RJ45_LAST_PORT,
            .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN | flags, .value = 0};
}

// A capability bit of the PHY status copy; read-only.
constexpr BitEntry rj45_capability_row(uint32_t func, uint32_t bit)
{
    // The offset counts within pmem, not within the card registers, so the value is as fresh as
    // the last successful status copy.
    return {.func = func, .reg = RJ45_PMEM_CAPABILITIES, .bit = bit, .idx = 0, .max = RJ45_LAST_PORT,
            .flags = BIT_STRIDE_REG | BIT_KIND_POPER, .value = 0};
}

// The answer is the value in the row itself; no register stands behind it.
constexpr BitEntry rj45_const_row(uint32_t func, uint32_t value)
{
    return {.func = func, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_CONST | BIT_KIND_DEFAULT,
            .value = value};
}

constexpr BitEntry rj45_slot_row(uint32_t func, uint32_t reg, uint32_t bit, uint32_t width = 1)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = 0, .max = 0, .flags = bit_width(width) | BIT_KIND_ADMIN,
            .value = 0};
}

}  // namespace

// PORT_LIN and the six capabilities appear twice, once as a constant of the default kind and once
// as a real bit; the kind flag tells the rows apart. PORT_ENABLE is inverted, so a 0 in bit 6
// means enabled. The FUNC_END row must stay last.
const BitEntry hd_lqd_rj45_slot_bits[] = {
    rj45_const_row(PORT_LIN, 0),
    rj45_const_row(PORT_1000FULL_CAPABLE, 1),
    rj45_const_row(PORT_1000HALF_CAPABLE, 1),
    rj45_const_row(PORT_100FULL_CAPABLE, 1),
    rj45_const_row(PORT_100HALF_CAPABLE, 1),
    rj45_const_row(PORT_10FULL_CAPABLE, 1),
    rj45_const_row(PORT_10HALF_CAPABLE, 1),
    rj45_slot_row(FPGA_VERSION, RJ45_REG_FPGA_VERSION, 0, 8),
    rj45_slot_row(SUPPORTS_MARK, RJ45_REG_MARK, 6),
    rj45_slot_row(HW_CONFIGURED, RJ45_REG_MARK, 7),
    rj45_port_row(PORT_LIN, RJ45_REG_PORT, 0),
    rj45_port_row(PORT_ANEG, RJ45_REG_PORT, 1),
    rj45_port_row(PORT_SPEED, RJ45_REG_PORT, 2),
    rj45_port_row(PORT_PHY_SPEED, RJ45_REG_PORT, 3),
    rj45_port_row(PORT_DUPLEX, RJ45_REG_PORT, 4),
    rj45_port_row(PORT_SD, RJ45_REG_PORT, 5),
    rj45_port_row(PORT_ENABLE, RJ45_REG_PORT, 6, BIT_INVERT),
    rj45_port_row(PORT_PHY_ANEG, RJ45_REG_PHY_STATE, 0),
    rj45_port_row(PORT_RESTARTED, RJ45_REG_PHY_STATE, 4),
    rj45_port_row(PORT_MRESTART, RJ45_REG_PHY_STATE, 5),
    rj45_capability_row(PORT_1000FULL_CAPABLE, 6),
    rj45_capability_row(PORT_1000HALF_CAPABLE, 5),
    rj45_capability_row(PORT_100FULL_CAPABLE, 3),
    rj45_capability_row(PORT_100HALF_CAPABLE, 2),
    rj45_capability_row(PORT_10FULL_CAPABLE, 1),
    rj45_capability_row(PORT_10HALF_CAPABLE, 0),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

const port_override hd_lqd_rj45_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = 1, .driver = &hd_lqd_rj45_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const port_override hd_lqd_rj45c_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = 1, .driver = &hd_lqd_rj45c_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// Starts from the generic carrier operations and replaces the two LED members, so later changes to
// the generic set carry over.
const SlotOps hd_lqd_rj45_slot_ops = [] {
    SlotOps ops = hd_lqd_carrier_slot_ops();
    ops.getLedColor = hd_lqd_rj45_slot_get_led_color;
    ops.getLedDescription = hd_lqd_rj45_slot_get_led_description;
    return ops;
}();

const ElementOps hd_lqd_rj45_slot_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_slot_elem_ops();
    ops.plugin = hd_lqd_rj45_slot_plugin;
    ops.poll = hd_lqd_rj45_slot_poll;
    ops.hardware_setup = hd_lqd_rj45_slot_hardware_setup;
    return ops;
}();

// Copies the table above while the program starts, so it must stay below it in this file: objects
// in one file are initialised in order, and placed earlier it would copy an empty table.
const ElementOps hd_lqd_rj45c_slot_elem_ops = [] {
    ElementOps ops = hd_lqd_rj45_slot_elem_ops;
    ops.hardware_setup = hd_lqd_rj45c_slot_hardware_setup;
    return ops;
}();

namespace {

// Both cards share the register count, LED operations and bit table; a change here reaches both.
// What differs comes in as the element operations and the port overrides.
constexpr slot_driver rj45_card(const ElementOps *elem_ops, const port_override *ov)
{
    return {
        .reset = SLOT_RESET_NOT_SUPPORTED,
        .operation_type = 27,
        .portmap_variant = 0,
        .led_count = 0,
        .port_data_rows = 0,
        .model_suffix = 0,
        .pout_count = RJ45_CARD_REGS,
        .pin_count = 0,
        .slot_ops = &hd_lqd_rj45_slot_ops,
        .elem_ops = elem_ops,
        .bits = hd_lqd_rj45_slot_bits,
        .overrides = ov,
        .descriptions = nullptr,
        .firmware = nullptr,
        .dip_rows = nullptr,
        .dip_count = 0,
    };
}

}  // namespace

const slot_driver hd_lqd_rj45_slot_driver = rj45_card(&hd_lqd_rj45_slot_elem_ops, hd_lqd_rj45_port_override);
const slot_driver hd_lqd_rj45c_slot_driver = rj45_card(&hd_lqd_rj45c_slot_elem_ops, hd_lqd_rj45c_port_override);
