// The Gigabit Ethernet multiplexer module: a physical slot (board id 671,
// vx520_hlrq4r_driver) with two trunk ports (1, 2; one active at a time)
// and four access ports (3-6), and a virtual slot to its left (100671,
// vx520_hlrq4rv_driver).  Every port is an SFP cage; the module shows one
// SFP page or one access port's counter page at a time at 0x59
// (two_slot_sfp.h), and reaches an SFP's A2h page for writes through its
// proxy engine.  The poll reads the counter pages into the slot's private
// memory; getStats turns them into the port statistics record.  The FPGA
// loads through the altera loader.
#include "libhearth/byteorder.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/firmware/firmware-altera.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/switches/two_slot_sfp.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

// ---- registers (pout, 8-bit) ------------------------------------------------------------------
constexpr int32_t HL_REGS = 256;
constexpr uint32_t HL_REG_DIP = 1;              // b0 LIN, b1 unmanaged, b2 loopback
constexpr uint32_t HL_REG_SPM = 5;              // the page shown at 0x59
constexpr uint32_t HL_REG_CHANGED = 8;          // port bits as in 72
constexpr uint32_t HL_REG_ENABLE = 72;          // b4-5 ports 1-2, b0-3 ports 3-6, as written
constexpr uint32_t HL_REG_COUNTER_RESET = 80;   // port bits as in 72
constexpr uint32_t HL_REG_SELECT = 94;          // b0-2: 1 trunk 1 active, 5 trunk 2
constexpr uint32_t HL_REG_ACTIVE = 95;          // b5: trunk 2 active, as read
constexpr uint32_t HL_REG_PE_SFP = 194;         // b1-3: the SFP the proxy engine reaches
// Device id, offset and size describe one transfer, and 198 holds the engine's control and status
// bits. The proxy function below does not write them itself: it passes an i2c_cmd to
// vx520_default_pe_exec_i2c, and the bit table ties these registers to the shared PE_ functions.
constexpr uint32_t HL_REG_PE_DEVID = 195, HL_REG_PE_OFFSET = 196, HL_REG_PE_SIZE = 197, HL_REG_PE = 198;
constexpr uint32_t HL_REG_MARK = 251;           // b4 HW_CONFIGURED
constexpr uint32_t HL_REG_VERSION = 255;

// Status register bits (one register per port).
constexpr uint32_t HL_ST_PRESENT = 0, HL_ST_LOOPBACK = 2, HL_ST_SD = 3, HL_ST_TX_FAIL = 4, HL_ST_ENABLE = 5,
                   HL_ST_LIN = 7;
constexpr uint32_t HL_DIP_LIN = 0, HL_DIP_UNMANAGED = 1, HL_DIP_LOOPBACK = 2;
constexpr uint32_t HL_ACTIVE_TRUNK2 = 5;
constexpr uint32_t HL_PE_SFP_SHIFT = 1, HL_PE_SFP_BITS = 3;
constexpr uint32_t HL_PE_GO = 0, HL_PE_BUSY = 1, HL_PE_FAIL = 3, HL_PE_FAILDEVID = 4, HL_PE_BUSREQ = 6,
                   HL_PE_BUSGNT = 7;
constexpr uint32_t HL_MARK_BIT = 4;
constexpr uint32_t HL_SELECT_TRUNK1 = 1, HL_SELECT_TRUNK2 = 5;
// The field needs three bits because the select value for trunk 2, 5, is 101 in binary.
constexpr uint32_t HL_SELECT_BITS = 3;

// Private bit functions.
constexpr uint32_t HL_COUNTER_RESET = 224;
// Private numbers have a meaning only within one driver's bit table. The VX520SW-QZ driver uses
// 224 and 225 for other bits, so these two may be passed to bitSet only with this module's slot.
constexpr uint32_t HL_PE_SFP = 225;

// Ports.
constexpr int32_t HL_PORTS = 6;
constexpr int32_t HL_TRUNK1 = 1, HL_TRUNK2 = 2, HL_FIRST_ACCESS = 3;
// Indexed by port id - 1. The access ports come first in the register order and the trunks after
// them, so port 1 reads register 28 while port 3 reads 24.
constexpr uint32_t hl_status_regs[HL_PORTS] = {28, 29, 24, 25, 26, 27};
constexpr uint32_t hl_port_bits[HL_PORTS] = {4, 5, 0, 1, 2, 3};   // in 8, 72 and 80
// The SFP number that two_slot_sfp_read, two_slot_sfp_i2c and register 194 take. It has the same
// order as the port bits, but is kept as a table of its own because it is a number and not a bit
// position.
constexpr uint32_t hl_sfp[HL_PORTS] = {4, 5, 0, 1, 2, 3};

// Counter blocks (pmem): block k for access port k + 3.  Bytes 0-148 the
// module's page; then the last seen bytes 20 and 148 and their wrap counts.
constexpr int32_t HL_BLOCKS = 4;
// 149 page bytes, two last seen bytes and two wrap counts of four bytes: 149 + 2 + 8 = 159. The
// offsets HL_LAST20 to HL_WRAP148 depend on this layout, so a change of the page size moves them
// too.
constexpr int32_t HL_BLOCK_SIZE = 159;
constexpr int32_t HL_PMEM_SIZE = HL_BLOCKS * HL_BLOCK_SIZE;  // 636
constexpr uint32_t HL_PAGE_SIZE = 149;
constexpr int HL_LAST20 = 149, HL_LAST148 = 150, HL_WRAP20 = 151, HL_WRAP148 = 155;
// Each upper byte directly follows its group of five words: words 0-4 fill bytes 0-19, words 32-36
// fill bytes 128-147. Byte 148 is therefore also the last byte of the 149-byte page.
constexpr int HL_HIGH_A = 20, HL_HIGH_B = 148;       // the upper bytes of the 40-bit counters
constexpr int HL_WORDS_A = 0, HL_WORDS_B = 128;      // words 0-4 and 32-36
constexpr int HL_WORD_B_FIRST = 32;
// Blocks 0-3 give the selectors 208-211, so the page of port 5 (block 2) is shown by writing 210
// to register 5.
constexpr uint32_t HL_COUNTER_SELECTOR = 208;        // + block

// Answers.
constexpr int32_t HL_SPEED_1G = 4;
constexpr int32_t HL_OFF = 2, HL_ON = 3, HL_NOT_SUPPORTED = 1;
constexpr int32_t HL_COUNTERS_RUNNING = 2, HL_COUNTERS_CLEAR = 3;
constexpr int32_t HL_LINK_NO_SIGNAL = 2;
constexpr uint32_t HL_PORT_CODE = 125;
constexpr int32_t HL_NO_REVISION = 255;

// Pluggable areas of getPluggablesData beyond the shared ones: the A2h
// page select (written) and the user page behind it.
constexpr int HL_KIND_PAGE_SELECT = 6, HL_KIND_USER_PAGE = 7;
constexpr int32_t HL_A2_PAGE_SELECT = 127, HL_A2_USER_PAGE = 128;
constexpr int HL_WRITE_PAGE = 2;  // setPluggablesData: the A2h page
constexpr int32_t HL_LAST_OFFSET = 255;

// hl_kid_same_group compares its tag with this number; other tags keep the default grouping.
constexpr uint32_t HL_TAG_LOOPBACK = 277;  // trunk ports share one loopback object

constexpr const char *HL_PLUGGABLE_NAME = "vx520_hlrq4r_port_get_pluggables_data";
constexpr const char *HL_SET_NAME = "vx520_hlrq4r_port_set_pluggables_data";
constexpr const char *HL_PROXY_NAME = "vx520_hlrq4r_port_access_proxy_data";
constexpr const char *HL_COUNTERS_NAME = "hlrq4r_user_counters";
constexpr const char *HL_TEXT_LOOPBACK_LIN = "Loopback not allowed if LIN is enabled\n";

// ---- helpers ------------------------------------------------------------------------------------

bool hl_port_ok(const element *port)
{
    // The port tables have six entries and are indexed with id - 1, so an id outside 1-6 must not
    // reach them.
    return port->id >= 1 && port->id <= HL_PORTS;
}

bool hl_trunk(const element *port)
{
    return port->id == HL_TRUNK1 || port->id == HL_TRUNK2;
}

bool hl_access(const element *port)
{
    return port->id >= HL_FIRST_ACCESS && port->id <= HL_PORTS;
}

uint32_t hl_sfp_of(const element *port)
{
    // A port id outside 1-6 falls back to the SFP of port 1, number 4, so the table is not read
    // out of bounds.
    return hl_port_ok(port) ? hl_sfp[port->id - 1] : hl_sfp[0];
}

// The counter block of an access port in the slot's private memory.
uint8_t *hl_block(element *slot, int32_t port)
{
    // A block exists only for ports 3-6 and when the slot's private memory is there, is byte wide
    // and holds all 636 bytes. Callers must handle nullptr: the poll ends its round, getStats
    // answers that it has no value, and clearing does nothing.
    if (!slot->pmem || slot->pmem->width != 8 || slot->pmem->nregs < HL_PMEM_SIZE || port < HL_FIRST_ACCESS ||
        port > HL_PORTS)
        return nullptr;
    // Port 5, for example, starts at 159 * 2 = 318 and ends at byte 476.
    return slot->pmem->bank + HL_BLOCK_SIZE * (port - HL_FIRST_ACCESS);
}

void hl_zero_block(element *slot, int32_t port)
{
    // The whole block goes, with the last seen bytes and the wrap counts. If the last seen byte
    // survived a reset, the smaller byte read afterwards would look like a wrap and add one to the
    // count.
    if (uint8_t *b = hl_block(slot, port))
        memset(b, 0, HL_BLOCK_SIZE);
}

// Refusal texts go to the caller, never from the poller.
void hl_tell(element *e, const char *text)
{
    if (!in_poller())
        sbprintf(&e->msg, "%s", text);
}

// Logs one failure at two levels and returns 0, so a caller can log and return its "nothing
// transferred" answer in one statement.
int hl_fail(const char *who, element *e)
{
    sbmlog(LOG_ERR, nullptr, "%s: %s: PEM read failed\n", who, ll_name(e));
    sbmlog(LOG_DEBUG, nullptr, "%s: %s: failed\n", who, ll_name(e));
    return 0;
}

// The buffer comes from calloc, so it has to go back through free; the default deleter of
// unique_ptr would use delete.
struct hl_free {
    void operator()(uint8_t *p) const { free(p); }
};

// One proxy-engine transfer with the SFP page the engine reaches (0x51 of
// the SFP register 194 names), `selector` on SPM_ENABLE meanwhile: the
// length, or 0 after the failure lines.
int vx520_hlrq4r_port_access_proxy_data(element *port, uint32_t selector, bool write, int32_t offset, uint8_t *data,
                                        int length)
{
    element *sl = port->parent;
    // Has to come before the casts to size_t: a negative length would turn into a huge allocation
    // and copy.
    if (length < 1)
        return hl_fail(HL_PROXY_NAME, port);
    // The engine works on a private copy, so a failed or short read leaves the caller's buffer as
    // it was.
    std::unique_ptr<uint8_t, hl_free> tmp(static_cast<uint8_t *>(calloc(static_cast<size_t>(length), 1)));
    if (!tmp) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: no memory for %d bytes\n", HL_PROXY_NAME, ll_name(port), length);
        return hl_fail(HL_PROXY_NAME, port);
    }
    // The copy is made for reads as well, so the caller's buffer must hold length readable bytes
    // in both directions.
    memcpy(tmp.get(), data, static_cast<size_t>(length));
    two_slot_path_take(sl);
    // The prep call with 1 and the one with 0 bracket the transfer. Nothing between them returns
    // early, so the closing call also runs when the transfer fails; keep it that way when adding
    // steps.
    vx520_default_pe_slot_proxy_prep(sl, 1);
    bitSet(sl, SPM_ENABLE, 0, selector, SET_OP_COMMIT);
    // The selector must be in the module before the engine starts, hence the flush before the
    // transfer. An SFP number set by hl_aim_proxy goes out here at the latest.
    generic_reg_flush(sl);
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, TWO_SLOT_SFP_A2, offset, static_cast<uint32_t>(length), TARGET_BACKPLANE,
                 tmp.get()};
    int moved = vx520_default_pe_exec_i2c(sl, &c);
    vx520_default_pe_slot_proxy_prep(sl, 0);
    generic_reg_flush(sl);
    // The result is examined only after the engine has been handed back. A partial transfer counts
    // as a failure, so callers see either the full length or 0.
    if (moved != length)
        return hl_fail(HL_PROXY_NAME, port);
    if (!write)
        memcpy(data, tmp.get(), static_cast<size_t>(length));
    return length;
}

// The proxy engine aimed at the port's SFP: 0, or -1.
int hl_aim_proxy(element *port)
{
    // Must precede the proxy transfer, which itself does not choose an SFP. Port 1 writes SFP
    // number 4, port 3 writes 0.
    return bitSet(port->parent, HL_PE_SFP, 0, hl_sfp_of(port), SET_OP_COMMIT) == 0 ? 0 : -1;
}

// ---- slot operations ----------------------------------------------------------------------------

int hl_get_slot_descr(element *, char *buf, int size)
{
    return bounded_text(buf, size, "Actual");
}

int hlv_get_slot_descr(element *, char *buf, int size)
{
    return bounded_text(buf, size, "Virtual");
}

// Prefers the assembly text from the EEPROM and falls back to the numeric revision, where 255
// means none and leaves the empty string. The firmware part is added only when the version
// register could be read: revision 3 with version 18 gives "3, Firmware: 0x12". As snprintf does,
// it returns the length of the uncut text, which can exceed size - 1.
int hl_get_hardware_revision(element *e, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    buf[0] = '\0';
    uint32_t version = 0;
    bool have_version = bitGet(e, FPGA_VERSION, 0, &version, GET_OP_OPER) == 0;
    const char *text = eeprom_get_tlv_value(e->eeprom + EEPROM_TLV_START, TLV_TAG_ASSEMBLY, 0);
    if (text && *text) {
        if (have_version)
            return snprintf(buf, static_cast<size_t>(size), "%s, Firmware: 0x%02x", text, version);
        return snprintf(buf, static_cast<size_t>(size), "%s", text);
    }
    int32_t rev = element_rev(e);
    if (rev == HL_NO_REVISION)
        return 0;
    if (have_version)
        return snprintf(buf, static_cast<size_t>(size), "%d, Firmware: 0x%02x", static_cast<int>(rev), version);
    return snprintf(buf, static_cast<size_t>(size), "%d", static_cast<int>(rev));
}

// Serves the slot and the ports alike. Clearing is a command and not a state that lasts, so the
// answer is the same before and after it.
int hl_get_counters_state(element *, int32_t *value, int)
{
    *value = HL_COUNTERS_RUNNING;
    return 0;
}

// Accepts just the clear command, and touches the hardware only on commit; the other set
// operations merely learn that the value is acceptable.
int hl_slot_set_counters_state(element *e, int32_t value, int set_op)
{
    if (value != HL_COUNTERS_CLEAR)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The module's counters are reset first. If one of the six writes fails, the stored blocks
    // keep their values and the caller gets -1.
    for (int32_t p = 1; p <= HL_PORTS; p++)
        if (bitSet(e, HL_COUNTER_RESET, p, 1, SET_OP_COMMIT) != 0)
            return -1;
    // Starts at port 3 because the trunks have a reset bit but no counter block.
    for (int32_t p = HL_FIRST_ACCESS; p <= HL_PORTS; p++)
        hl_zero_block(e, p);
    return 0;
}

// LED 1 "RNM" (off), 2 "PWR/NMS" (green), then per port p: 2p + 1 "SP",
// 2p + 2 "DD".
constexpr two_slot_led_row hl_leds[] = {
    {"RNM", two_slot_led::off, 0},  {"PWR/NMS", two_slot_led::green, 0}, {"SP", two_slot_led::sp, 1},
    {"DD", two_slot_led::dd, 1},    {"SP", two_slot_led::sp, 2},         {"DD", two_slot_led::dd, 2},
    {"SP", two_slot_led::sp, 3},    {"DD", two_slot_led::dd, 3},         {"SP", two_slot_led::sp, 4},
    {"DD", two_slot_led::dd, 4},    {"SP", two_slot_led::sp, 5},         {"DD", two_slot_led::dd, 5},
    {"SP", two_slot_led::sp, 6},    {"DD", two_slot_led::dd, 6},
};

// Taken from the table, so a new row is counted without a second edit: two module LEDs and two for
// each of six ports make 14.
void hl_get_max_led(element *, int32_t *count)
{
    *count = static_cast<int32_t>(std::size(hl_leds));
}

int hl_get_led_description(element *, int led, char *buf, int size)
{
    return two_slot_led_description(hl_leds, led, buf, size);
}

void hl_get_led_color(element *e, int led, int32_t *colour)
{
    two_slot_led_color(e, hl_leds, led, colour);
}

// ---- element operations of the slot -----------------------------------------------------------------

constexpr two_slot_module hl_module = {
    .virtual_idc = 100671, .virtual_module_type = 672, .module_type = 671, .pmem_size = HL_PMEM_SIZE,
    .finish = altera_slot_plugin,
};

int hl_slot_plugin(element *e)
{
    // The shared two-slot code learns the module's particulars from hl_module: the id of the
    // virtual slot, altera_slot_plugin as the finishing step, and the 636 bytes of private memory
    // without which hl_block returns nullptr.
    return two_slot_plugin(e, &hl_module);
}

void hl_place_span(element *e)
{
    two_slot_place_span(e, &hl_module);
}

int hl_slot_plugout(element *e)
{
    return two_slot_plugout(e, altera_slot_plugout);
}

// The counter pages of the access ports, one after the other; a page that
// does not read stops the round and keeps its block's previous values.
void hl_read_counter_pages(element *e)
{
    // The window at 0x59 shows one page at a time, so the path and the engine are taken once for
    // the whole round and the selector is moved for each port.
    two_slot_path_take(e);
    vx520_default_pe_slot_proxy_prep(e, 1);
    for (int32_t k = 0; k < HL_BLOCKS; k++) {
        uint8_t *blk = hl_block(e, HL_FIRST_ACCESS + k);
        if (!blk)
            break;
        bitSet(e, SPM_ENABLE, 0, HL_COUNTER_SELECTOR + static_cast<uint32_t>(k), SET_OP_COMMIT);
        // Without the flush the read below could still meet the page of the port before, and its
        // counters would land in the wrong block.
        generic_reg_flush(e);
        // Read into a local page first, so that a short read cannot leave a mixture of old and new
        // counters in the block.
        uint8_t page[HL_PAGE_SIZE];
        i2c_cmd c = {0, TWO_SLOT_SFP_WINDOW, 0, HL_PAGE_SIZE, TARGET_BACKPLANE, page};
        if (sbt_i2c(e, &c) != static_cast<int>(HL_PAGE_SIZE)) {
            hl_fail(HL_COUNTERS_NAME, e);
            break;
        }
        // Copies 149 bytes and no more: bytes 149-158 hold the last seen bytes and wrap counts,
        // which hl_upper keeps from one statistics call to the next.
        memcpy(blk, page, HL_PAGE_SIZE);
    }
    // Both breaks in the loop lead here, so the engine is given back after a failed round too.
    vx520_default_pe_slot_proxy_prep(e, 0);
    generic_reg_flush(e);
}

int hl_slot_poll(element *e)
{
    altera_poll(e);
    // The pages are read before the default poll, so whatever that poll does with the statistics
    // finds this round's counters. Its result is the one returned; a failed page read is logged
    // and does not fail the poll.
    hl_read_counter_pages(e);
    return default_slot_poll(e);
}

int hl_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    if (tag != HL_TAG_LOOPBACK)
        return default_slot_kid_same_group(parent, tag, a, b);
    // Ports 1 and 2 fall into one group, while ports 3 and 4 do not. An access port is grouped
    // with itself alone.
    return a == b || (hl_trunk(a) && hl_trunk(b));
}

// ---- port operations ------------------------------------------------------------------------------

int hl_get_speed(element *e, int32_t *value, int get_op)
{
    // The access ports run at a fixed speed. A trunk has no speed to report, so its value stays
    // untouched and the return code says which kind of answer is lacking.
    if (hl_access(e))
        return fixed_setting(value, get_op, HL_SPEED_1G);
    return get_op == GET_OP_DEFAULT ? CSL_NO_DEFAULT : CSL_NO_VALUE;
}

int hl_get_select_link(element *e, int32_t *value, int get_op)
{
    if (!hl_trunk(e)) {
        *value = HL_NOT_SUPPORTED;
        return get_op == GET_OP_DEFAULT ? CSL_NO_DEFAULT : get_op == GET_OP_JUMPER ? CSL_NO_VALUE : 0;
    }
    // Starts at 0, so a port without a getLink operation goes on to the select state below.
    int32_t link = 0;
    const PortOps *ops = to_port(e)->port_ops;
    if (ops->getLink)
        ops->getLink(e, &link);
    // A trunk without a signal reads as off for each kind of get, whatever the select register
    // says, because it cannot be the one carrying traffic.
    if (link == HL_LINK_NO_SIGNAL) {
        *value = HL_OFF;
        return 0;
    }
    // The read-back state has one row per trunk in the bit table, so the default getter can handle
    // it. Only the written field needs the decoding below.
    if (get_op != GET_OP_ADMIN)
        return default_port_get_select_link(e, value, get_op);
    // The written field names the active trunk, not a bit per port.
    uint32_t field = 0;
    // With field 5, port 2 compares true with true and answers on, and port 1 compares true with
    // false and answers off. With field 1 it is the other way round. A field other than 5 counts
    // as trunk 1.
    if (bitGet(e->parent, PORT_ACTIVE_CHANNEL_A, e->id, &field, GET_OP_ADMIN) != 0) {
        *value = HL_NOT_SUPPORTED;
        return 0;
    }
    *value = (field == HL_SELECT_TRUNK2) == (e->id == HL_TRUNK2) ? HL_ON : HL_OFF;
    return 0;
}

// Value 3 on a trunk makes it the active one, 2 the other one.
int hl_set_select_link(element *e, int32_t value, int set_op)
{
    element *sl = e->parent;
    if (!hl_trunk(e) || (value != HL_OFF && value != HL_ON) || !is_manageable(sl))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Port 1 on and port 2 off both select trunk 1. For port 2 off, both comparisons are false and
    // hence equal, so 1 is written; port 2 on gives true against false and writes 5.
    bool trunk1 = (value == HL_ON) == (e->id == HL_TRUNK1);
    return bitSet(sl, PORT_ACTIVE_CHANNEL_A, e->id, trunk1 ? HL_SELECT_TRUNK1 : HL_SELECT_TRUNK2, SET_OP_COMMIT) == 0
               ? 0
               : -1;
}

int hl_get_lin(element *e, int32_t *value, int get_op)
{
    element *sl = e->parent;
    if (!hl_access(e)) {
        *value = HL_NOT_SUPPORTED;
        return get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER ? CSL_NO_VALUE : 0;
    }
    uint32_t v = 0;
    // An unmanaged module follows its DIP switches. The loopback switch is looked at first because
    // loopback and LIN exclude each other: with it set, LIN answers off whatever the LIN switch
    // says.
    if (!is_manageable(sl)) {
        if (bitGet(sl, SLOT_LOOPBACK, 0, &v, GET_OP_JUMPER) != 0)
            return -1;
        if (v) {
            *value = HL_OFF;
            return 0;
        }
    } else if (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER) {
        if (bitGet(sl, PORT_LIN, e->id, &v, get_op) != 0)
            return -1;
        *value = v ? HL_ON : HL_OFF;
        return 0;
    }
    // Reached by an unmanaged module without loopback, and by a managed one asked for its default
    // or jumper value. Both answer with the LIN switch.
    if (bitGet(sl, SLOT_LIN_RAW, 0, &v, GET_OP_JUMPER) != 0)
        return 0;
    *value = v ? HL_ON : HL_OFF;
    return 0;
}

int hl_set_lin(element *e, int32_t value, int set_op)
{
    element *sl = e->parent;
    if (!is_manageable(sl) || !hl_access(e))
        return CSL_REFUSED;
    // LIN and loopback exclude each other: LIN on takes the loopback off.
    if (set_op == SET_OP_COMMIT && value == HL_ON && bitSet(sl, PORT_LOOPBACK, e->id, 0, SET_OP_COMMIT) != 0)
        return -1;
    // Comes after the loopback bit was cleared, so the two settings are not on together. When that
    // clearing fails, LIN stays as it was.
    return default_port_set_lin(e, value, set_op);
}

int hl_get_loopback(element *e, int32_t *value, int get_op)
{
    // Without management the switch decides, so the kind of get that was asked for is replaced by
    // the jumper one.
    if (!is_manageable(e->parent))
        get_op = GET_OP_JUMPER;
    return default_port_get_loopback(e, value, get_op);
}

int hl_set_loopback(element *e, int32_t value, int set_op)
{
    element *sl = e->parent;
    if (!is_manageable(sl))
        return CSL_REFUSED;
    // The conflict is tested in the check step only; a commit goes straight to the default setter.
    // The trunks skip the test because they have no LIN setting.
    if (set_op == SET_OP_CHECK && hl_access(e)) {
        uint32_t lin = 0;
        if (bitGet(sl, PORT_LIN, e->id, &lin, GET_OP_ADMIN) == 0 && lin) {
            hl_tell(e, HL_TEXT_LOOPBACK_LIN);
            // A different code from the plain CSL_REFUSED above, since this refusal ends once LIN
            // is switched off.
            return CSL_REFUSED_NOW;
        }
    }
    return default_port_set_loopback(e, value, set_op);
}

int hl_port_set_counters_state(element *e, int32_t value, int set_op)
{
    element *sl = e->parent;
    if (value != HL_COUNTERS_CLEAR || !is_manageable(sl) || !hl_access(e))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (bitSet(sl, HL_COUNTER_RESET, e->id, 1, SET_OP_COMMIT) != 0)
        return -1;
    // Zeroed only after the reset was accepted, for the same reason as in the slot's version: a
    // stale last seen byte would count as a wrap.
    hl_zero_block(sl, e->id);
    return 0;
}

// The port statistics record (host order, as the table cache keeps it).
struct hl_stats {
    uint64_t valid;
    uint64_t counter[64];
};
// The record is copied whole into the caller's buffer, so its 65 words of 8 bytes, 520 in all,
// must match the size the table cache reserves.
static_assert(sizeof(hl_stats) == PORT_STATS_SIZE);

// The upper byte of a 40-bit counter and its wrap count: the count grows
// whenever the byte is below the value seen last.
uint64_t hl_upper(uint8_t *blk, int high, int last, int wrap)
{
    uint8_t now = blk[high];
    uint32_t wraps = get_be32(blk + wrap);
    // With 250 seen last and 3 now, the count goes from 0 to 1 and the result is 256 + 3 = 259. An
    // unchanged byte is no wrap. The function alters the block, so call it once per counter for
    // each statistics record.
    if (now < blk[last]) {
        wraps++;
        put_be32(blk + wrap, wraps);
    }
    blk[last] = now;
    return static_cast<uint64_t>(wraps) * 256 + now;
}

uint32_t hl_word(const uint8_t *blk, int n)
{
    // Word 4 lies at byte 16 and word 33 at 128 + 4 = 132. Valid numbers are 0-4 and 32-36; word 5
    // would already begin at the upper byte of the first counter.
    return n < HL_WORD_B_FIRST ? get_be32(blk + HL_WORDS_A + 4 * n)
                               : get_be32(blk + HL_WORDS_B + 4 * (n - HL_WORD_B_FIRST));
}

uint64_t hl_difference(uint32_t a, uint32_t b)
{
    // The subtraction is unsigned, so 5 - 7 would give 4294967294. A subtrahend that is ahead
    // gives 0 instead.
    return a > b ? a - b : 0;
}

int hl_get_stats(element *e, uint8_t *buf)
{
    element *sl = e->parent;
    if (!is_manageable(sl))
        return CSL_REFUSED;
    if (!hl_access(e))
        return CSL_NO_VALUE;
    int32_t linked = 0;
    const PortOps *ops = to_port(e)->port_ops;
    if (ops->getLinked)
        ops->getLinked(e, &linked);
    // A port without a link gives no record at all, rather than a record of old counters.
    if (linked == LINKED_NO)
        return CSL_NO_VALUE;
    uint8_t *blk = hl_block(sl, e->id);
    if (!blk)
        return CSL_NO_VALUE;
    hl_stats st = {};
    // Stores a value and marks it valid in one step. The shifted 1 must be 64 bits wide, since
    // slots up to 63 are used.
    auto put = [&st](int slot, uint64_t v) {
        st.counter[slot] = v;
        st.valid |= uint64_t{1} << slot;
    };
    put(31, hl_word(blk, 0));
    // The shift binds tighter than the or: an upper part of 259 lands in bits 32 and above, and
    // the 32-bit word fills the rest.
    put(29, hl_upper(blk, HL_HIGH_A, HL_LAST20, HL_WRAP20) << 32 | hl_word(blk, 4));
    put(63, hl_difference(hl_word(blk, 0), hl_word(blk, 1)));
    put(57, hl_word(blk, 2));
    put(49, hl_word(blk, 3));
    put(2, hl_word(blk, 32));
    put(0, hl_upper(blk, HL_HIGH_B, HL_LAST148, HL_WRAP148) << 32 | hl_word(blk, 36));
    put(61, hl_difference(hl_word(blk, 32), hl_word(blk, 33)));
    put(59, hl_word(blk, 34));
    put(58, hl_word(blk, 35));
    // Copied at the end and by bytes, so the buffer is untouched on the early returns and needs no
    // alignment.
    memcpy(buf, &st, sizeof st);
    return 0;
}

int hl_get_pluggables_data(element *e, int page, int, uint8_t *buf, int length)
{
    if (page == HL_KIND_PAGE_SELECT || page == HL_KIND_USER_PAGE) {
        // The engine must point at this port's SFP before either access. Kind 6 writes the
        // caller's bytes at offset 127, kind 7 reads from 128; a caller that wants a certain user
        // page therefore asks for kind 6 first.
        if (!buf || hl_aim_proxy(e) != 0)
            return 0;
        bool write = page == HL_KIND_PAGE_SELECT;
        return vx520_hlrq4r_port_access_proxy_data(e, 0, write, write ? HL_A2_PAGE_SELECT : HL_A2_USER_PAGE, buf,
                                                   length);
    }
    // Kinds above 7 are read as kind 0; kinds below 6 go through the window as they are.
    if (page > HL_KIND_USER_PAGE)
        page = 0;
    return two_slot_sfp_read(e, hl_sfp_of(e), page, buf, length, HL_PLUGGABLE_NAME);
}

// The port's own I2C operation: the SFP's pages are read through the
// window, its A2h written through the proxy engine aimed at it.
int hl_port_i2c(element *e, i2c_cmd *request)
{
    // Two device codes stand for the A2h page, and a write to either has to take the proxy path.
    bool a2 = request->dev == SG_SFP_A2 || request->dev == SG_CAGE_HOST_A2;
    if (!a2 || !(request->flags & I2C_F_WRITE))
        return two_slot_sfp_i2c(e, hl_sfp_of(e), request, HL_PLUGGABLE_NAME);
    // Checks the pointer and the length before the engine is aimed, so a request that is refused
    // for them leaves the SFP selection alone.
    if (!request->data || request->len < 1 || request->len > TWO_SLOT_SFP_PAGE || hl_aim_proxy(e) != 0)
        return -1;
    int length = static_cast<int>(request->len);
    return vx520_hlrq4r_port_access_proxy_data(e, 0, true, request->offset, request->data, length) == length ? length
                                                                                                              : -1;
}

int hl_set_pluggables_data(element *e, int page, int offset, const uint8_t *data, int length)
{
    if (length < 1 || !data)
        return 0;
    if (page != HL_WRITE_PAGE) {
        sbmlog(LOG_ERR, nullptr, "%s: %s only supports page 2", HL_SET_NAME, ll_name(e));
        return 0;
    }
    if (offset < 0 || offset > HL_LAST_OFFSET) {
        sbmlog(LOG_ERR, nullptr, "%s: %s bad offset %d", HL_SET_NAME, ll_name(e), offset);
        return 0;
    }
    // Together with the offset test this keeps the transfer within one page: offset 250 with 6
    // bytes ends at 255 and passes, with 7 bytes it is refused.
    if (offset + length - 1 > HL_LAST_OFFSET) {
        sbmlog(LOG_ERR, nullptr, "%s: %s bad offset+len %d+%d", HL_SET_NAME, ll_name(e), offset, length);
        return 0;
    }
    if (hl_aim_proxy(e) != 0)
        return 0;
    // The proxy function takes a writable pointer, so the caller's constant data is copied first.
    uint8_t bytes[TWO_SLOT_SFP_PAGE];
    memcpy(bytes, data, static_cast<size_t>(length));
    return vx520_hlrq4r_port_access_proxy_data(e, 0, true, offset, bytes, length);
}

// ---- bit table ---------------------------------------------------------------------------------------

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

constexpr BitEntry hl_row(uint32_t func, uint32_t reg, uint32_t bit, int32_t idx, uint32_t flags)
{
    // A max of 0 limits the row to the one index given. The trunk select row spans ports 1 and 2
    // and is therefore written out by hand below.
    return {.func = func, .reg = reg, .bit = bit, .idx = idx, .max = 0, .flags = flags, .value = 0};
}

constexpr int HL_PORT_ROWS = 8;    // per port
constexpr int HL_ACCESS_ROWS = 2 + 4;  // the trunks' active state, the access ports' LIN
// The table has 6 * 8 + 6 + 17 + 1 = 72 rows. It is built at compile time, so one row too many
// stops the build; a count set too high would leave empty rows after FUNC_END. Change the counts
// along with the rows.
constexpr int HL_SLOT_ROWS = 17;
using hl_table = std::array<BitEntry, HL_PORTS * HL_PORT_ROWS + HL_ACCESS_ROWS + HL_SLOT_ROWS + 1>;

constexpr hl_table hl_make_bits(void)
{
    hl_table t{};
    size_t k = 0;
    for (int32_t p = 1; p <= HL_PORTS; p++) {
        uint32_t status = hl_status_regs[p - 1], bit = hl_port_bits[p - 1];
        t[k++] = hl_row(PORT_PO_PRESENT, status, HL_ST_PRESENT, p, ST);
        t[k++] = hl_row(PORT_LOOPBACK, status, HL_ST_LOOPBACK, p, CTL);
        t[k++] = hl_row(PORT_SD, status, HL_ST_SD, p, ST);
        t[k++] = hl_row(PORT_TX_FAIL, status, HL_ST_TX_FAIL, p, ST);
        t[k++] = hl_row(PORT_ENABLE, status, HL_ST_ENABLE, p, ST);
        t[k++] = hl_row(PORT_ENABLE, HL_REG_ENABLE, bit, p, CTL);
        t[k++] = hl_row(PORT_SFP_CHANGED, HL_REG_CHANGED, bit, p, CTL);
        t[k++] = hl_row(HL_COUNTER_RESET, HL_REG_COUNTER_RESET, bit, p, CTL);
    }
    // The active trunk as read: one bit, set while trunk 2 carries.
    t[k++] = hl_row(PORT_ACTIVE_CHANNEL_A, HL_REG_ACTIVE, HL_ACTIVE_TRUNK2, HL_TRUNK1, ST | BIT_INVERT);
    // The same bit serves both trunks: when it is set, trunk 2 reads 1 and the inverted row of
    // trunk 1 reads 0.
    t[k++] = hl_row(PORT_ACTIVE_CHANNEL_A, HL_REG_ACTIVE, HL_ACTIVE_TRUNK2, HL_TRUNK2, ST);
    for (int32_t p = HL_FIRST_ACCESS; p <= HL_PORTS; p++)
        t[k++] = hl_row(PORT_LIN, hl_status_regs[p - 1], HL_ST_LIN, p, CTL);
    // The trunk select as written: one field for both trunks.
    t[k++] = {.func = PORT_ACTIVE_CHANNEL_A, .reg = HL_REG_SELECT, .bit = 0, .idx = HL_TRUNK1, .max = HL_TRUNK2,
              .flags = CTL | bit_width(HL_SELECT_BITS), .value = 0};
    t[k++] = hl_row(SLOT_LIN_RAW, HL_REG_DIP, HL_DIP_LIN, 0, DIP);
    t[k++] = hl_row(SLOT_MNG_DISABLE, HL_REG_DIP, HL_DIP_UNMANAGED, 0, DIP);
    t[k++] = hl_row(SLOT_LOOPBACK, HL_REG_DIP, HL_DIP_LOOPBACK, 0, DIP);
    t[k++] = hl_row(SPM_ENABLE, HL_REG_SPM, 0, 0, CTL | bit_width(8));
    // The field starts at bit 1, so SFP 5 appears in register 194 as 10, that is 5 shifted left by
    // one.
    t[k++] = hl_row(HL_PE_SFP, HL_REG_PE_SFP, HL_PE_SFP_SHIFT, 0, CTL | bit_width(HL_PE_SFP_BITS));
    t[k++] = hl_row(PE_REG_I2CDEVID, HL_REG_PE_DEVID, 0, 0, CTL | bit_width(8));
    t[k++] = hl_row(PE_REG_I2COFFSET, HL_REG_PE_OFFSET, 0, 0, CTL | bit_width(8));
    t[k++] = hl_row(PE_REG_I2CSIZE, HL_REG_PE_SIZE, 0, 0, CTL | bit_width(8));
    t[k++] = hl_row(PE_GO, HL_REG_PE, HL_PE_GO, 0, CTL);
    t[k++] = hl_row(PE_BUSY, HL_REG_PE, HL_PE_BUSY, 0, CTL);
    t[k++] = hl_row(PE_FAIL, HL_REG_PE, HL_PE_FAIL, 0, CTL);
    t[k++] = hl_row(PE_FAILDEVID, HL_REG_PE, HL_PE_FAILDEVID, 0, CTL);
    t[k++] = hl_row(PE_BUSREQ, HL_REG_PE, HL_PE_BUSREQ, 0, CTL);
    t[k++] = hl_row(PE_BUSGNT, HL_REG_PE, HL_PE_BUSGNT, 0, CTL);
    t[k++] = hl_row(HW_CONFIGURED, HL_REG_MARK, HL_MARK_BIT, 0, CTL);
    t[k++] = hl_row(FPGA_VERSION, HL_REG_VERSION, 0, 0, ST | bit_width(8));
    // Ends the table for code that walks it, so new rows belong above it.
    t[k++] = hl_row(FUNC_END, 0, 0, 0, 0);
    return t;
}

constexpr hl_table hl_bits = hl_make_bits();

// The DIP switches: the first three are read, the rest reserved.
const dip_row hl_dip_rows[] = {
    {SLOT_LIN_RAW, 0, "Disable", "Enable", nullptr, "SW1_1: LIN"},
    {SLOT_MNG_DISABLE, 1, "Unmanaged", "Managed", nullptr, "SW1_2: NM Mgmt"},
    {SLOT_LOOPBACK, 0, "Disable", "Enable", nullptr, "SW1_3: Loopback"},
    {SW1_F04, 0, "Off", "On", nullptr, "SW1_4: Reserved"},
    {SW1_F05, 0, "Off", "On", nullptr, "SW1_5: Reserved"},
    {SW1_F06, 0, "Off", "On", nullptr, "SW1_6: Reserved"},
    {SW1_F07, 0, "Off", "On", nullptr, "SW1_7: Reserved"},
    {SW1_F08, 0, "Off", "On", nullptr, "SW1_8: Reserved"},
    {SW2_F01, 0, "Off", "On", nullptr, "SW2_1: Reserved"},
    {SW2_F02, 0, "Off", "On", nullptr, "SW2_2: Reserved"},
    {SW2_F03, 0, "Off", "On", nullptr, "SW2_3: Reserved"},
    {SW2_F04, 0, "Off", "On", nullptr, "SW2_4: Reserved"},
    {SW2_F05, 0, "Off", "On", nullptr, "SW2_5: Reserved"},
    {SW2_F06, 0, "Off", "On", nullptr, "SW2_6: Reserved"},
    {SW2_F07, 0, "Off", "On", nullptr, "SW2_7: Reserved"},
    {SW2_F08, 0, "Off (Invalid)", "On (Required)", nullptr, "SW2_8: Reserved"},
};

// ---- tables and records ---------------------------------------------------------------------------------

const ElementOps hl_port_elem_ops = [] {
    // Defaults first, then the SFP additions, then this driver's own entry. With another order a
    // fill could overwrite hl_port_i2c, and A2h writes would miss the proxy engine.
    ElementOps ops = default_port_elem_ops;
    sg_port_elem_ops_fill(&ops);
    ops.i2c = hl_port_i2c;
    return ops;
}();

const PortOps hl_port_ops = [] {
    PortOps ops = default_gport_ops;
    default_asbt_port_ops_fill(&ops);
    ops.getSpeed = hl_get_speed;
    ops.getSelectLink = hl_get_select_link;
    ops.setSelectLink = hl_set_select_link;
    ops.getLIN = hl_get_lin;
    ops.setLIN = hl_set_lin;
    ops.getLoopback = hl_get_loopback;
    ops.setLoopback = hl_set_loopback;
    ops.getCountersState = hl_get_counters_state;
    ops.setCountersState = hl_port_set_counters_state;
    ops.getStats = hl_get_stats;
    ops.getPluggablesData = hl_get_pluggables_data;
    ops.setPluggablesData = hl_set_pluggables_data;
    return ops;
}();

// Trunk and access ports share this one driver, which is why the port functions above tell them
// apart by id.
const port_driver hl_port_driver = {.elem_ops = &hl_port_elem_ops, .port_ops = &hl_port_ops};

const port_override hl_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = HL_PORT_CODE, .driver = &hl_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// The virtual slot's ports carry the same code, but use the default driver and so do not reach for
// an SFP or a counter block.
const port_override hlv_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = HL_PORT_CODE, .driver = &default_asbt_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const port_description hl_descriptions[] = {
    {1, "Trunk"}, {2, "Trunk"}, {3, "Access"}, {4, "Access"}, {5, "Access"}, {6, "Access"}, {0, nullptr},
};

const SlotOps hl_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = altera_slot_set_reset;
    ops.getUpgradable = altera_slot_get_upgradable;
    ops.setCountersState = hl_slot_set_counters_state;
    ops.getCountersState = hl_get_counters_state;
    ops.getHardwareRevision = hl_get_hardware_revision;
    ops.getSlotDescr = hl_get_slot_descr;
    ops.getMaxLed = hl_get_max_led;
    ops.getLedColor = hl_get_led_color;
    ops.getLedDescription = hl_get_led_description;
    return ops;
}();

// Has no counter or LED operations of its own, since those work on registers and private memory of
// the physical slot.
const SlotOps hlv_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getHardwareRevision = hl_get_hardware_revision;
    ops.getSlotDescr = hlv_get_slot_descr;
    return ops;
}();

const ElementOps hl_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.i2c = vx520_default_pe_slot_i2c;
    ops.firstpoll = vx520_default_pe_slot_firstpoll;
    ops.con_open = altera_pe_slot_con_open;
    ops.con_close = altera_pe_slot_con_close;
    ops.plugin = hl_slot_plugin;
    ops.plugout = hl_slot_plugout;
    ops.poll = hl_slot_poll;
    ops.hardware_setup = default_asbt_hardware_setup;
    ops.kid_same_group = hl_kid_same_group;
    ops.getNVAreaBanks = altera_get_nvarea_banks;
    ops.getNVArea = altera_get_nvarea;
    ops.setNVArea = altera_set_nvarea;
    ops.get_nv_area_info = altera_get_nv_area_info;
    ops.loader_cmd = altera_loader_cmd;
    return ops;
}();

const ElementOps hlv_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = two_slot_virtual_detect;
    ops.con_open = default_asbt_slot_con_open;
    ops.con_close = default_asbt_slot_con_close;
    // Its images are the module's: writes go through the module's own
    // driver, never to the empty backplane address of this slot.
    ops.plugin = two_slot_virtual_plugin;
    ops.hardware_setup = default_asbt_hardware_setup;
    return ops;
}();

}  // namespace

const slot_driver vx520_hlrq4r_driver = {
    .reset = 2, .operation_type = 15, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = HL_REGS, .pin_count = 0, .slot_ops = &hl_slot_ops, .elem_ops = &hl_slot_elem_ops,
    .bits = hl_bits.data(), .overrides = hl_overrides, .descriptions = hl_descriptions, .firmware = nullptr,
    .dip_rows = hl_dip_rows, .dip_count = static_cast<int32_t>(std::size(hl_dip_rows)),
    .place_span = hl_place_span,
};

// Has no registers of its own (pout_count 0) and no place_span; placing the pair is left to the
// physical driver. The bit table is shared with it.
const slot_driver vx520_hlrq4rv_driver = {
    .reset = 2, .operation_type = 15, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &hlv_slot_ops, .elem_ops = &hlv_slot_elem_ops,
    .bits = hl_bits.data(), .overrides = hlv_overrides, .descriptions = nullptr, .firmware = nullptr,
    .dip_rows = nullptr, .dip_count = 0, .virtual_slot = true,
};
