// The optical channel monitor module (board id 586, vx520_osa_driver):
// port 1 is its USB port, port 2 the monitored optical port.  A DIP switch
// gives the module to the management card (NM mode) or to a PC on the USB
// port (USB mode).  In NM mode port 2 runs the channel-monitor engine
// (osa.h), turns its channel rows into channel and threshold traps, takes
// per-channel thresholds and an attenuation, and shows the state on four
// LEDs.  The FPGA loads through the s3an loader.
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/slots/optical/osa.h"
#include "sbtd/slots/advanced/vx520_pe.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

#define OSA_ROW(f, r, b, fl) {.func = (f), .reg = (r), .bit = (b), .idx = 0, .max = 0, .flags = (fl), .value = 0}

// ---- registers (pout, 8 bits each) ----
constexpr uint32_t OSA_REG_SELECT = 0;       // 1: the monitor's PEM window on the bus
constexpr uint8_t OSA_SELECT_MODULE = 1;
constexpr uint32_t OSA_REG_DIP = 201;
constexpr uint32_t OSA_DIP_MNG_BIT = 1;      // low: USB mode
constexpr uint32_t OSA_REG_NO_SIGNAL = 209;  // bit 0: no channel present
constexpr uint32_t OSA_REG_ATTEN_B3 = 210;   // 210-213: attenuation bits 24-31 .. 0-7
constexpr uint32_t OSA_REG_MARK = 251;
constexpr uint32_t OSA_MARK_BIT = 4;
constexpr uint32_t OSA_REG_VERSION = 255;
constexpr int32_t OSA_POUT_REGS = 256;

// Bit functions of this driver (the private range).
constexpr uint32_t OSA_NO_SIGNAL = 224;
constexpr uint32_t OSA_ATTEN_B3 = 225, OSA_ATTEN_B2 = 226, OSA_ATTEN_B1 = 227, OSA_ATTEN_B0 = 228;
// Most significant byte first. osa_get_attenuation shifts the bytes in and osa_set_attenuation
// picks each byte by its index here, so the order must match in both.
constexpr uint32_t OSA_ATTEN[4] = {OSA_ATTEN_B3, OSA_ATTEN_B2, OSA_ATTEN_B1, OSA_ATTEN_B0};

// Connections: kind 4 sub-addresses.
constexpr uint32_t OSA_SUB_MODULE = 0x00;
constexpr uint32_t OSA_SUB_LOADER = 0x20;

constexpr int32_t OSA_PORT_USB = 1, OSA_PORT_MONITOR = 2;
constexpr uint32_t OSA_CODE_USB = 208, OSA_CODE_MONITOR = 120;
constexpr uint32_t OSA_OPTYPE_MONITOR = 9;
constexpr uint32_t OSA_ACCESS_FAMILY = 2;

constexpr int OSA_TRAP_SEVERITY = 3;
constexpr uint32_t OSA_PRESENT = 2;

// Alarm flags of a channel.
constexpr uint8_t OSA_AL_OSNR_HIGH = 0x01, OSA_AL_OSNR_LOW = 0x02;
constexpr uint8_t OSA_AL_POWER_HIGH = 0x04, OSA_AL_POWER_LOW = 0x08;

constexpr int32_t OSA_LEDS = 4;
constexpr int OSA_LED_PWR = 1, OSA_LED_NM = 2, OSA_LED_USB = 3, OSA_LED_SD = 4;
constexpr int32_t OSA_GREEN = 2;

// The switch row is inverted: a low bit 1 in register 201 reads as SLOT_MNG_DISABLE = 1, which is
// USB mode. The attenuation occupies four consecutive 8-bit registers. The FUNC_END row closes the
// table and must stay last.
const BitEntry osa_bits[] = {
    OSA_ROW(SLOT_MNG_DISABLE, OSA_REG_DIP, OSA_DIP_MNG_BIT, DIP | BIT_INVERT),
    OSA_ROW(OSA_NO_SIGNAL, OSA_REG_NO_SIGNAL, 0, CTL),
    OSA_ROW(OSA_ATTEN_B3, OSA_REG_ATTEN_B3, 0, CTL | bit_width(8)),
    OSA_ROW(OSA_ATTEN_B2, OSA_REG_ATTEN_B3 + 1, 0, CTL | bit_width(8)),
    OSA_ROW(OSA_ATTEN_B1, OSA_REG_ATTEN_B3 + 2, 0, CTL | bit_width(8)),
    OSA_ROW(OSA_ATTEN_B0, OSA_REG_ATTEN_B3 + 3, 0, CTL | bit_width(8)),
    OSA_ROW(HW_CONFIGURED, OSA_REG_MARK, OSA_MARK_BIT, CTL),
    OSA_ROW(FPGA_VERSION, OSA_REG_VERSION, 0, ST | bit_width(8)),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// This table has no end row. Its length is given by dip_count in vx520_osa_driver, which has to
// change together with it.
const dip_row osa_dip_rows[] = {
    {SLOT_MNG_DISABLE, 0, "In NM Mode", "In USB Mode", "NM/USB", "Switch between NM-managed and PC-managed"},
};

// ---- helpers ----

// NM mode: the switch reads 0.  An unreadable switch counts as USB mode,
// which starts nothing.
bool osa_nm_mode(element *sl)
{
    uint32_t v = 1;
    return bitGet(sl, SLOT_MNG_DISABLE, 0, &v, GET_OP_OPER) == 0 && v == 0;
}

// Null unless osa_port_plugin started the engine in NM mode, so the callers test the result before
// using it.
osa_record *osa_of(element *port)
{
    return to_port(port)->osa;
}

// Gives up the port's record: the engine lets go of it first, then the memory is freed. Clearing
// the pointer makes a second call do nothing, which lets both plugin and plugout call this without
// knowing whether an engine is running.
void osa_drop(element *port)
{
    auto *p = to_port(port);
    if (!p->osa)
        return;
    osa_plugout(p->osa);
    free(p->osa);
    p->osa = nullptr;
}

// One limit pair of a channel: its alarm bits and traps.
struct osa_limit {
    // osa_check_limit sets one of the two bits only while both are clear, so a pair never holds
    // high and low at once.
    uint8_t high_bit, low_bit;
    void (*too_high)(int severity, element *e, uint32_t band, int channel, int max, int oper);
    void (*too_low)(int severity, element *e, uint32_t band, int channel, int min, int oper);
    void (*ok)(int severity, element *e, uint32_t band, int channel, int oper);
};
constexpr osa_limit OSA_POWER = {OSA_AL_POWER_HIGH, OSA_AL_POWER_LOW, osa_port_rx_power_too_high_trap,
                                 osa_port_rx_power_too_low_trap, osa_port_rx_power_ok_trap};
constexpr osa_limit OSA_OSNR = {OSA_AL_OSNR_HIGH, OSA_AL_OSNR_LOW, osa_port_osnr_too_high_trap,
                                osa_port_osnr_too_low_trap, osa_port_osnrok_trap};

// Signed, strict: a value on a threshold is within bounds, and once one
// side has raised its trap, a jump to the other side raises none.
void osa_check_limit(element *port, const OsaChannelRow *r, uint8_t *flags, const osa_limit &l, int32_t value,
                     int32_t low, int32_t high)
{
    auto number = static_cast<int>(r->number);
    uint8_t both = l.high_bit | l.low_bit;
    // With low -200 and high 100, a value of 101 raises too_high once and later polls above 100
    // stay silent. A jump from 101 to -201 changes nothing, and a value of 100 or -200 clears the
    // pair and raises the ok trap.
    if (value > high) {
        if (!(*flags & both)) {
            *flags |= l.high_bit;
            l.too_high(OSA_TRAP_SEVERITY, port, r->band, number, high, value);
        }
    } else if (value < low) {
        if (!(*flags & both)) {
            *flags |= l.low_bit;
            l.too_low(OSA_TRAP_SEVERITY, port, r->band, number, low, value);
        }
    } else if (*flags & both) {
        *flags &= static_cast<uint8_t>(~both);
        l.ok(OSA_TRAP_SEVERITY, port, r->band, number, value);
    }
}

// The channel's traps for this poll; true while it is present.
bool osa_channel_traps(element *port, const OsaChannelRow *r, uint8_t prev, uint8_t *flags)
{
    auto number = static_cast<int>(r->number);
    auto nominal = static_cast<int>(r->frequency_nominal);
    if (r->status != prev) {
        if (r->status == OSA_PRESENT) {
            osa_port_channel_added_trap(OSA_TRAP_SEVERITY, port, r->band, number, nominal);
        } else {
            // The alarm bits are cleared without an ok trap, because the channel has no level left
            // to judge. If it comes back out of bounds, its threshold trap is raised anew.
            osa_port_channel_dropped_trap(OSA_TRAP_SEVERITY, port, r->band, number, nominal);
            *flags = 0;
            return false;
        }
    } else if (r->status != OSA_PRESENT) {
        *flags = 0;
        return false;
    }
    // A channel that has just appeared gets here in the same poll, so its added trap comes before
    // any threshold trap. Power and OSNR use separate bit pairs of the same flags byte and do not
    // silence each other.
    osa_check_limit(port, r, flags, OSA_POWER, r->rx_power_oper, r->rx_power_min, r->rx_power_max);
    osa_check_limit(port, r, flags, OSA_OSNR, r->osnr_oper, r->osnr_min, r->osnr_max);
    return true;
}

// ---- port operations ----

int osa_port_plugin(element *port)
{
    // Each path ends in default_port_plugin, so the port itself plugs in even in USB mode, without
    // memory or when the engine does not start. Only the record decides later whether there is a
    // monitor.
    SB_ASSERT(port->type == ELEMENT_PORT);
    element *sl = port->parent;
    if (!osa_nm_mode(sl)) {
        sbmlog(LOG_ERR, nullptr, "%s: USB mode\n", ll_name(sl));
        return default_port_plugin(port);
    }
    // A repeated plugin without a plugout in between would otherwise lose the old record while the
    // engine still held it.
    osa_drop(port);
    auto *m = static_cast<osa_record *>(calloc(1, sizeof(osa_record)));
    if (!m) {
        sbmlog(LOG_ERR, nullptr, "%s: Can't enable OSA, no memory!\n", ll_name(port));
        return default_port_plugin(port);
    }
    sbmlog(LOG_INFO, nullptr, "%s: NM mode\n", ll_name(sl));
    m->address = sl->main_devid;
    m->name = ll_name(sl);
    m->ifindex = element_ifindex(port);
    m->port.ifindex = m->ifindex;
    // Takes over the admin value from the registers, so that the engine starts with the
    // attenuation set there. If a register cannot be read, the field keeps the 0 from calloc.
    int32_t attenuation = 0;
    if (to_port(port)->port_ops->getAttenuation(port, &attenuation, GET_OP_ADMIN) == 0)
        m->port.attenuation = attenuation;
    // The engine's transfers need the module's PEM window, which the
    // port's path selects.
    con_open(port, CON_ID_REGS);
    // On success the port owns the record until osa_drop frees it. On failure it is freed here and
    // the port's pointer stays null, which makes the poll fall back to the default one.
    if (osa_plugin(m) != 0) {
        free(m);
        sbmlog(LOG_ERR, nullptr, "%s: unable to plugin OCPM\n", ll_name(sl));
    } else {
        to_port(port)->osa = m;
    }
    // Closes the connection after success and failure alike, before the default plugin runs.
    con_close();
    return default_port_plugin(port);
}

int osa_port_poll(element *port)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    osa_record *m = osa_of(port);
    if (!m)
        return default_port_poll(port);
    // The connection is held only around the engine's own transfers. The traps and the signal bit
    // are handled after it is closed, from the rows the engine left in the record.
    con_open(port, CON_ID_REGS);
    int rc = osa_poll(m, get_sys_uptime());
    con_close();
    // Unchanged rows would raise their last changes' traps again.
    if (rc != 0)
        return default_port_poll(port);
    bool present = false;
    // The |= form calls osa_channel_traps for each row. A short-circuiting || would stop calling
    // it after the first present channel, and the rows behind that one would lose their traps.
    for (int32_t i = 0; i < m->nchannels; i++)
        present |= osa_channel_traps(port, &m->channels[i], m->prev_status[i], &m->alarms[i]);
    element *sl = port->parent;
    // With no rows at all present stays false and the bit becomes 1. osa_get_link and the SD LED
    // read their state from this bit, so between polls, and after a poll the engine did not
    // complete, they show the last value written.
    bitSet(sl, OSA_NO_SIGNAL, 0, present ? 0 : 1, SET_OP_COMMIT);
    generic_reg_flush(sl);
    return default_port_poll(port);
}

int osa_port_plugout(element *port)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    osa_drop(port);
    return default_port_plugout(port);
}

// Succeeds without doing anything: selecting the module's window is the slot's step, in
// osa_con_open.
int osa_port_con_open(element *, uint32_t)
{
    return 0;
}

// The answer stays PORT_LINK_OTHER in USB mode and when the signal bit cannot be read. Otherwise 1
// in that bit gives no signal and 0 gives up. The call itself does not fail.
int osa_get_link(element *port, int32_t *value)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    *value = PORT_LINK_OTHER;
    element *sl = port->parent;
    uint32_t no_signal = 0;
    if (port->id == OSA_PORT_MONITOR && osa_nm_mode(sl) &&
        bitGet(sl, OSA_NO_SIGNAL, 0, &no_signal, GET_OP_OPER) == 0)
        *value = no_signal ? PORT_LINK_NO_SIGNAL : PORT_LINK_UP;
    return 0;
}

int osa_get_attenuation(element *port, int32_t *value, int get_op)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    // The attenuation has neither a default nor a jumper setting. Each gets its own code, so that
    // a caller can tell these cases from the -1 of an unknown operation or a failed read.
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    if (get_op != GET_OP_ADMIN && get_op != GET_OP_OPER)
        return -1;
    uint32_t v = 0;
    for (uint32_t func : OSA_ATTEN) {
        uint32_t byte = 0;
        if (bitGet(port->parent, func, 0, &byte, get_op) != 0)
            return -1;
        // Builds the value from the top byte down: the bytes 0, 0, 1 and 0x2C give 300. One
        // unreadable byte fails the whole read and leaves *value untouched, so no half-built
        // number gets out.
        v = v << 8 | (byte & 0xFF);
    }
    *value = static_cast<int32_t>(v);
    return 0;
}

int osa_set_attenuation(element *port, int32_t value, int set_op)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    element *sl = port->parent;
    if (!osa_nm_mode(sl))
        return CSL_REFUSED;
    osa_record *m = osa_of(port);
    // A check ends here with 0 and writes no register.
    if (!m || set_op != SET_OP_COMMIT)
        return 0;
    // The unsigned copy keeps the shifts well defined for a negative value, and the getter's cast
    // turns the same bits back into it.
    auto v = static_cast<uint32_t>(value);
    int rc = 0;
    // A value of 300 writes 0, 0, 1 and 0x2C to registers 210 to 213. The loop goes on after a
    // failed byte, and any failure turns the final result into -1.
    for (int i = 0; i < 4; i++)
        rc |= bitSet(sl, OSA_ATTEN[i], 0, (v >> (8 * (3 - i))) & 0xFF, SET_OP_COMMIT);
    generic_reg_flush(sl);
    // Keeps the engine's record in step with the registers. It is the same field osa_port_plugin
    // fills at the start.
    m->port.attenuation = value;
    return rc ? -1 : 0;
}

// The channel whose nominal frequency is the row's takes its thresholds
// (the oper frequency is 0 while a channel is absent).  A check looks the
// channel up as the commit does, so that a row for no channel is refused
// while the caller still waits for the answer.
int osa_set_channel_row(element *port, const OsaChannelRow *row, int set_op)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    if (!osa_nm_mode(port->parent))
        return CSL_REFUSED;
    if (set_op != SET_OP_CHECK && set_op != SET_OP_COMMIT)
        return 0;
    osa_record *m = osa_of(port);
    // Until the engine has delivered rows there is nothing to match a frequency against.
    if (!m || m->nchannels <= 0)
        return CSL_REFUSED;
    for (int32_t i = 0; i < m->nchannels; i++) {
        OsaChannelRow *r = &m->channels[i];
        if (r->frequency_nominal != row->frequency_nominal)
            continue;
        // Only the four limits are taken from the caller's row; status and measured values stay as
        // the engine left them. No trap is raised here: the new limits count from the next poll
        // the engine completes.
        if (set_op == SET_OP_COMMIT) {
            r->rx_power_min = row->rx_power_min;
            r->rx_power_max = row->rx_power_max;
            r->osnr_min = row->osnr_min;
            r->osnr_max = row->osnr_max;
        }
        return 0;
    }
    return CSL_REFUSED;
}

// ---- slot operations ----

int osa_con_open(element *sl, uint32_t code)
{
    // The loader's sub-address goes to the s3an code, the module's own is handled below, and other
    // codes take the default path.
    if (con_kind(code) == CON_KIND_CHILD && (code & CON_NUMBER_MASK) == OSA_SUB_LOADER)
        return s3an_pe_slot_con_open(sl, code);
    if (con_kind(code) == CON_KIND_CHILD && (code & CON_NUMBER_MASK) == OSA_SUB_MODULE) {
        SB_ASSERT_TEXT(sl->pout && sl->pout->nregs, "(elem)->pout->nregs");
        // The flush sends the selection out before the caller starts its transfers, which would
        // otherwise run without the module's window on the bus.
        setReg(sl->pout, OSA_REG_SELECT, OSA_SELECT_MODULE);
        generic_reg_flush(sl);
        return 0;
    }
    return vx520_default_pe_slot_con_open(sl, code);
}

void osa_get_max_led(element *, int32_t *count)
{
    *count = OSA_LEDS;
}

void osa_get_led_color(element *sl, int led, int32_t *colour)
{
    // Starts at 1 so that a failed read leaves the SD LED off instead of claiming a signal.
    uint32_t no_signal = 1;
    switch (led) {
    case OSA_LED_PWR:
        *colour = OSA_GREEN;
        return;
    // The NM and USB LEDs test the same condition with opposite colours, so exactly one of them is
    // lit.
    case OSA_LED_NM:
        *colour = is_manageable(sl) ? OSA_GREEN : LED_OFF;
        return;
    case OSA_LED_USB:
        *colour = is_manageable(sl) ? LED_OFF : OSA_GREEN;
        return;
    case OSA_LED_SD:
        bitGet(sl, OSA_NO_SIGNAL, 0, &no_signal, GET_OP_OPER);
        *colour = no_signal ? LED_OFF : OSA_GREEN;
        return;
    default:
        *colour = LED_OFF;
    }
}

int osa_get_led_description(element *, int led, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    static constexpr const char *texts[OSA_LEDS] = {"PWR", "NM", "USB", "SD"};
    // LED numbers start at 1 and the texts at index 0, so LED 4 takes texts[3]. Numbers outside 1
    // to 4 get a placeholder text, and snprintf cuts a text that is too long and still terminates
    // it.
    if (led >= 1 && led <= OSA_LEDS)
        snprintf(buf, static_cast<size_t>(size), "%s", texts[led - 1]);
    else
        snprintf(buf, static_cast<size_t>(size), "<unknown LED %d>", led);
    return 0;
}

// ---- tables ----

const ElementOps osa_port_elem_ops = [] {
    // Starts as a copy, so operations not replaced here keep their default. The copy is taken when
    // this table is initialised, so the default table must hold its values by then.
    ElementOps ops = default_port_elem_ops;
    ops.plugin = osa_port_plugin;
    ops.plugout = osa_port_plugout;
    ops.poll = osa_port_poll;
    ops.con_open = osa_port_con_open;
    return ops;
}();

const PortOps osa_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getLink = osa_get_link;
    ops.getAttenuation = osa_get_attenuation;
    ops.setAttenuation = osa_set_attenuation;
    ops.setChannelRow = osa_set_channel_row;
    return ops;
}();

const port_driver osa_port_driver = {.elem_ops = &osa_port_elem_ops, .port_ops = &osa_port_ops};

// Only the monitored port gets the driver with the engine; the USB port runs on the default one
// and never owns a record.
const port_override osa_overrides[] = {
    {.port = OSA_PORT_USB, .variant = 0, .code_source = 0, .code = OSA_CODE_USB, .driver = &default_port_driver},
    {.port = OSA_PORT_MONITOR, .variant = 0, .code_source = 0, .code = OSA_CODE_MONITOR, .driver = &osa_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// Firmware, memory areas and polling come from the s3an code. con_open is the module's own because
// of the window selection, while closing needs no extra step and stays with s3an.
const ElementOps osa_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.con_open = osa_con_open;
    ops.con_close = s3an_pe_slot_con_close;
    ops.plugin = s3an_slot_plugin;
    ops.plugout = s3an_slot_plugout;
    ops.poll = s3an_slot_poll;
    ops.hardware_setup = default_asbt_hardware_setup;
    ops.getNVAreaBanks = s3an_get_nvarea_banks;
    ops.getNVArea = s3an_get_nvarea;
    ops.setNVArea = s3an_set_nvarea;
    ops.get_nv_area_info = s3an_get_nv_area_info;
    ops.loader_cmd = s3an_loader_cmd;
    return ops;
}();

const SlotOps osa_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = s3an_slot_set_reset;
    ops.getUpgradable = s3an_slot_get_upgradable;
    ops.getMaxLed = osa_get_max_led;
    ops.getLedColor = osa_get_led_color;
    ops.getLedDescription = osa_get_led_description;
    return ops;
}();

}  // namespace

// pout_count of 256 covers the highest register used, 255. led_count is 0 here while
// osa_get_max_led reports four LEDs.
const slot_driver vx520_osa_driver = {.reset = OSA_ACCESS_FAMILY,
                                      .operation_type = OSA_OPTYPE_MONITOR,
                                      .portmap_variant = 0,
                                      .led_count = 0,
                                      .port_data_rows = 0,
                                      .model_suffix = 0,
                                      .pout_count = OSA_POUT_REGS,
                                      .pin_count = 0,
                                      .slot_ops = &osa_slot_ops,
                                      .elem_ops = &osa_slot_elem_ops,
                                      .bits = osa_bits,
                                      .overrides = osa_overrides,
                                      .descriptions = nullptr,
                                      .firmware = nullptr,
                                      .dip_rows = osa_dip_rows,
                                      .dip_count = 1};
