// The 18-port T1/E1 carrier card (board 530): its FPGA at I2C 0x30 behind
// the carrier's slot selector, the LIU bus it must grant before any LIU
// access, the chip selects and request registers of that access, the
// card's own poll of its 256-register file, and the LEDs of the three
// telecom cards.
//
// The poll writes what the daemon changed run by run and then reads the
// whole file back.  A run that fails to write keeps its marks and is
// written again at the next poll; until then the read-back leaves those
// registers alone on a manageable, plugged-in card, so that a setting the
// store holds as committed is not lost to the hardware's old value.
//
// The card has no configured mark: it is set up at every plug-in, also
// when its chassis is marked.
//
// Left out: register debugging (the card has none: -94 and -95).
#include "sbtd/chassis/hd_lqd_liu.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/hd_lqd_telecom_port.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// ---- the carrier's slot selector ----
constexpr uint32_t SELECTOR_ADDR = 0x60;
constexpr int32_t SELECTOR_REG_SLOT = 2;

// ---- the card FPGA (256 eight-bit registers at 0x30) ----
constexpr uint32_t FPGA_ADDR = 0x30;
constexpr int32_t CARD_REGS = 256;
constexpr int32_t REG_PORT = 24;            // + port - 1
constexpr int32_t REG_BUS = 195;
constexpr uint8_t BUS_REQUEST = 0x40;       // bit 6
constexpr uint8_t BUS_GRANTED = 0x80;       // bit 7
constexpr uint8_t BUS_MODE_MASK = 0x03;     // bits 0-1, 01 after set-up
constexpr uint8_t BUS_MODE_RUN = 0x01;
constexpr int32_t REG_LIU_MODE = 203;
constexpr uint8_t LIU_MODE_RUN = 2;
constexpr int32_t REG_CHIP_SELECT = 204;    // 204-206, active low
constexpr int32_t CHIP_SELECT_REGS = 3;
constexpr int32_t PORTS_PER_SELECT = 8;
constexpr int32_t REG_LIU_ADDR = 219;       // LIU register * 2, + 1 to read
constexpr int32_t REG_LIU_DATA_OUT = 220;
constexpr int32_t REG_LIU_CTRL = 221;
constexpr uint8_t LIU_GO = 0x01;
constexpr uint8_t LIU_BUSY = 0x02;
constexpr int32_t REG_LIU_DATA_IN = 222;
constexpr int32_t REG_FPGA_VERSION = 255;
constexpr int32_t CARD_PORTS = 18;

// ---- waits ----
constexpr int BUS_TRIES = 100;              // reads of 195 for a grant or release
constexpr int LIU_TRIES = 100;              // reads of 221 for the end of an access

// ---- LIU start values ----
constexpr uint32_t LIU_REG_CCR1 = 0;
constexpr uint8_t LIU_CCR1_START = 200;
constexpr uint32_t LIU_REG_ENABLE = 2;
constexpr uint8_t LIU_ENABLE_START = 128;

// ---- LEDs ----
constexpr int32_t LED_GREEN = 2;

void t1e1_use_fpga(element *e)
{
    e->main_devid = FPGA_ADDR;
    ll_set_xfer(e, FPGA_ADDR);
}

// One transfer on the card's bus path, inside the card's connection.
int t1e1_i2c(element *e, bool write, uint32_t dev, int32_t offset, uint8_t *data, uint32_t len)
{
    if (!con_elem_is_already_open(e, CON_ID_FLUSH) && con_open(e, CON_ID_FLUSH) != 0)
        return -1;
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, len, TARGET_BACKPLANE, data};
    return generic_i2c(e, &c);
}

// The slot number to the carrier's selector: the card FPGA answers after it.
int t1e1_select(element *e)
{
    uint8_t n = static_cast<uint8_t>(e->id);
    return t1e1_i2c(e, true, SELECTOR_ADDR, SELECTOR_REG_SLOT, &n, 1) == 1 ? 0 : -1;
}

int t1e1_read_direct(element *e, int32_t reg, uint8_t *value)
{
    t1e1_select(e);
    return t1e1_i2c(e, false, FPGA_ADDR, reg, value, 1) == 1 ? 0 : -1;
}

int t1e1_write_direct(element *e, int32_t reg, uint8_t value)
{
    t1e1_select(e);
    return t1e1_i2c(e, true, FPGA_ADDR, reg, &value, 1) == 1 ? 0 : -1;
}

// A register written through the image and flushed at once.
int t1e1_write_image(element *e, int32_t reg, uint8_t value)
{
    t1e1_use_fpga(e);
    setReg(e->pout, reg, value);
    return hd_lqd_telecom_flush(e);
}

// All three selects high, then the port's line low; a port outside 1-18
// leaves none selected.
int t1e1_chip_select(element *e, int32_t port)
{
    t1e1_select(e);
    int rc = 0;
    for (int32_t i = 0; i < CHIP_SELECT_REGS; i++)
        rc |= t1e1_write_image(e, REG_CHIP_SELECT + i, 0xFF);
    if (port < 1 || port > CARD_PORTS)
        return rc;
    const int32_t group = (port - 1) / PORTS_PER_SELECT;
    const uint8_t line = static_cast<uint8_t>(1u << ((port - 1) % PORTS_PER_SELECT));
    return rc | t1e1_write_image(e, REG_CHIP_SELECT + group, static_cast<uint8_t>(~line));
}

// Up to LIU_TRIES reads of the control register until the busy bit clears.
bool t1e1_liu_done(element *e)
{
    for (int t = 0; t < LIU_TRIES; t++) {
        uint8_t ctrl = 0;
        if (t1e1_read_direct(e, REG_LIU_CTRL, &ctrl) == 0 && !(ctrl & LIU_BUSY))
            return true;
    }
    return false;
}

// Starts an access of an LIU register: address (with the read flag), the
// data of a write, then go.
int t1e1_liu_start(element *e, int32_t port, uint32_t reg, bool read, uint8_t value)
{
    if (port < 1 || port > CARD_PORTS || reg > 0x7F) {
        sbmlog(LOG_ERR, nullptr, "%s: no LIU register %u of port %d\n", e->loc.text, static_cast<unsigned>(reg),
               static_cast<int>(port));
        return -1;
    }
    t1e1_select(e);
    t1e1_use_fpga(e);
    if (t1e1_chip_select(e, port) != 0)
        return -1;
    if (t1e1_write_image(e, REG_LIU_ADDR, static_cast<uint8_t>(reg * 2 + (read ? 1 : 0))) != 0)
        return -1;
    if (!read && t1e1_write_image(e, REG_LIU_DATA_OUT, value) != 0)
        return -1;
    return t1e1_write_image(e, REG_LIU_CTRL, LIU_GO);
}

bool t1e1_manageable(element *e)
{
    return is_manageable(e);
}

}  // namespace

// ---- shared by the three cards -----------------------------------------------------------

int hd_lqd_telecom_flush(element *e)
{
    return generic_reg_flush(e) == 0 ? 0 : -1;
}

int hd_lqd_telecom_read_fpga(element *e, int32_t reg, uint8_t *value)
{
    return t1e1_i2c(e, false, e->main_devid, reg, value, 1) == 1 ? 0 : -1;
}

// ---- LIU access --------------------------------------------------------------------------------

int hd_lqd_t1e1_slot_set_bus_state(element *e, int state)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    const char *fail_text = state ? "Bus is busy (at %s)\n" : "Can't release Bus (at %s)\n";
    t1e1_select(e);
    t1e1_use_fpga(e);
    uint8_t bus = 0;
    if (t1e1_read_direct(e, REG_BUS, &bus) != 0 ||
        t1e1_write_direct(e, REG_BUS, static_cast<uint8_t>(state ? bus | BUS_REQUEST : bus & ~BUS_REQUEST)) != 0) {
        sbmlog(LOG_ERR, nullptr, fail_text, e->loc.text);
        return -1;
    }
    for (int t = 0; t < BUS_TRIES; t++) {
        if (t1e1_read_direct(e, REG_BUS, &bus) == 0 && ((bus & BUS_GRANTED) != 0) == (state != 0))
            return 0;
    }
    sbmlog(LOG_ERR, nullptr, fail_text, e->loc.text);
    return -1;
}

int hd_lqd_t1e1_liu_read_reg(element *e, int32_t port, uint32_t reg, uint8_t *value)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    if (t1e1_liu_start(e, port, reg, true, 0) != 0)
        return -1;
    if (!t1e1_liu_done(e)) {
        sbmlog(LOG_ERR, nullptr, "Error FPGA is busy (at %s)\n", e->loc.text);
        return -1;
    }
    return t1e1_read_direct(e, REG_LIU_DATA_IN, value);
}

int hd_lqd_t1e1_liu_write_reg(element *e, int32_t port, uint32_t reg, uint8_t value)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    if (t1e1_liu_start(e, port, reg, false, value) != 0)
        return -1;
    if (!t1e1_liu_done(e)) {
        sbmlog(LOG_ERR, nullptr, "Error T1/E1 FPGA is busy (at %s)\n", e->loc.text);
        return -1;
    }
    return 0;
}

// ---- set-up and poll ---------------------------------------------------------------------------

int hd_lqd_t1e1_slot_hardware_setup(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    t1e1_use_fpga(e);
    if (hd_lqd_t1e1_slot_set_bus_state(e, 1) != 0)
        return -1;
    t1e1_write_direct(e, REG_LIU_MODE, LIU_MODE_RUN);
    for (int32_t p = 1; p <= CARD_PORTS; p++) {
        hd_lqd_t1e1_liu_write_reg(e, p, LIU_REG_CCR1, LIU_CCR1_START);
        hd_lqd_t1e1_liu_write_reg(e, p, LIU_REG_ENABLE, LIU_ENABLE_START);
    }
    if (hd_lqd_t1e1_slot_set_bus_state(e, 0) != 0)
        return -1;
    uint8_t bus = 0;
    if (t1e1_read_direct(e, REG_BUS, &bus) == 0)
        t1e1_write_direct(e, REG_BUS, static_cast<uint8_t>((bus & ~BUS_MODE_MASK) | BUS_MODE_RUN));
    return hd_lqd_slot_hardware_setup(e);
}

int hd_lqd_t1e1_slot_poll(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    t1e1_select(e);
    Regs *r = e->pout;
    if (!r || r->nregs < 1 || r->width != 8)
        return 0;
    t1e1_use_fpga(e);

    // Write-back, run by run; a run that fails keeps its marks.
    for (int32_t first = 0; first < r->nregs;) {
        if (!(r->dirty[first] & REG_DIRTY_WRITE)) {
            first++;
            continue;
        }
        int32_t end = first;
        while (end < r->nregs && (r->dirty[end] & REG_DIRTY_WRITE))
            end++;
        const uint32_t len = static_cast<uint32_t>(end - first);
        int rc = t1e1_i2c(e, true, FPGA_ADDR, first, r->bank + first, len);
        if (rc == static_cast<int>(len)) {
            for (int32_t n = first; n < end; n++)
                r->dirty[n] &= static_cast<uint8_t>(~REG_DIRTY_WRITE);
        } else {
            sbmlog(LOG_ERR, nullptr, "%s 0x%x pout[%d-%d] w fail ret=%d\n", e->loc.text,
                   static_cast<unsigned>(FPGA_ADDR), static_cast<int>(first), static_cast<int>(end), rc);
        }
        first = end;
    }

    // Read-back of the whole file.
    t1e1_use_fpga(e);
    std::vector<uint8_t> hw(static_cast<size_t>(r->nregs));
    if (t1e1_i2c(e, false, FPGA_ADDR, 0, hw.data(), static_cast<uint32_t>(hw.size())) != r->nregs)
        return -1;
    if (memcmp(hw.data(), r->bank, hw.size()) != 0) {
        if (!(e->flags & ELEM_PLUGGED_IN)) {
            sbmlog(LOG_DEBUG, nullptr, "%s just plugged in, updating local cache\n", e->loc.text);
            memcpy(r->bank, hw.data(), hw.size());
        } else if (!t1e1_manageable(e)) {
            sbmlog(LOG_DEBUG, nullptr, "%s not manageable, updating local cache\n", e->loc.text);
            memcpy(r->bank, hw.data(), hw.size());
            for (int32_t n = 0; n < r->nregs; n++)
                r->dirty[n] &= static_cast<uint8_t>(~REG_DIRTY_WRITE);
        } else {
            for (int32_t n = 0; n < r->nregs; n++)
                if (!(r->dirty[n] & REG_DIRTY_WRITE))
                    r->bank[n] = hw[static_cast<size_t>(n)];
        }
    }
    default_poll(e);
    return 0;
}

// ---- LEDs ------------------------------------------------------------------------------------

element *hd_lqd_telecom_led_port(element *e, int led)
{
    if (led < 1)
        return nullptr;
    location loc;
    calc_element_loc(&loc, e, ELEMENT_PORT, led, 0);
    return ro_tree ? GetPortAt(ro_tree, &loc) : nullptr;
}

int32_t hd_lqd_telecom_led_colour(int32_t link)
{
    return link == PORT_LINK_SIGNAL_DETECT ? LED_OFF : LED_GREEN;
}

void hd_lqd_t1e1_slot_get_led_color(element *e, int led, int32_t *colour)
{
    element *port_e = hd_lqd_telecom_led_port(e, led);
    if (!port_e)
        return;
    const PortOps *ops = to_port(port_e)->port_ops;
    int32_t link = 0;
    if (!ops || !ops->getLink)
        return;
    ops->getLink(port_e, &link);
    *colour = hd_lqd_telecom_led_colour(link);
}

int hd_lqd_t1e1_slot_get_led_description(element *, int, char *buf, int size)
{
    if (size <= 0)
        return 0;
    return snprintf(buf, static_cast<size_t>(size), "%s", "RX_LOS");
}

SlotOps hd_lqd_telecom_slot_ops(void (*get_led_color)(element *, int, int32_t *))
{
    SlotOps ops = default_slot_ops;
    ops.getLedColor = get_led_color;
    ops.getLedDescription = hd_lqd_t1e1_slot_get_led_description;
    return ops;
}

// ---- tables and records ---------------------------------------------------------------------

namespace {

constexpr BitEntry t1e1_port_row(uint32_t func, uint32_t bit, uint32_t flags = 0)
{
    return {.func = func, .reg = REG_PORT, .bit = bit, .idx = 0, .max = CARD_PORTS,
            .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN | flags, .value = 0};
}

// The card keeps no configured mark: its mark is never read (a failure),
// and its plug-in forgets the configured state a new slot takes from a
// marked chassis, so that it is set up at every plug-in, a restart of the
// daemon included, without the poller calling it unconfigured every pass.
int t1e1_get_mark(element *, int *)
{
    return CSL_NO_VALUE;
}

int t1e1_plugin(element *e)
{
    e->flags &= ~ELEM_CONFIGURED;
    return hd_lqd_slot_plugin(e);
}

int t1e1_no_get_reg(element *, reg_request *)
{
    return CSL_NO_VALUE;
}

int t1e1_no_set_reg(element *, reg_request *)
{
    return CSL_REFUSED;
}

}  // namespace

const BitEntry hd_lqd_t1e1_slot_bits[] = {
    t1e1_port_row(PORT_PROTOCOL, 0),
    t1e1_port_row(PORT_ENABLE, 1),
    t1e1_port_row(PORT_SD, 2, BIT_INVERT),
    t1e1_port_row(PORT_TERMINATION, 4, bit_width(2)),
    t1e1_port_row(PORT_ENCODING, 6),
    {.func = FPGA_VERSION, .reg = REG_FPGA_VERSION, .bit = 0, .idx = 0, .max = 0,
     .flags = bit_width(8) | BIT_KIND_ADMIN, .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

const SlotOps hd_lqd_t1e1_slot_ops = hd_lqd_telecom_slot_ops(hd_lqd_t1e1_slot_get_led_color);

const ElementOps hd_lqd_t1e1_slot_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_slot_elem_ops();
    ops.plugin = t1e1_plugin;
    ops.poll = hd_lqd_t1e1_slot_poll;
    ops.hardware_setup = hd_lqd_t1e1_slot_hardware_setup;
    ops.get_mark = t1e1_get_mark;
    ops.get_reg = t1e1_no_get_reg;
    ops.set_reg = t1e1_no_set_reg;
    return ops;
}();

const slot_driver hd_lqd_t1e1_slot_driver =
    hd_lqd_telecom_slot_driver(CARD_REGS, &hd_lqd_t1e1_slot_ops, &hd_lqd_t1e1_slot_elem_ops, hd_lqd_t1e1_slot_bits, hd_lqd_t1e1_port_override);
