// The 8-port Fast Ethernet switch module: a physical slot (board id 663,
// vx520_sw8fx_driver, "Port 5" to "Port 8") and the virtual slot to its
// left (100663, vx520_sw8fxv_driver, "Port 1" to "Port 4").  Every port is
// an SFP cage; the module shows one SFP page at a time at 0x59
// (two_slot_sfp.h).  The module has one MAC aging setting, applied by a
// strobe.  The FPGA loads through the s3an loader.
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/switches/two_slot_sfp.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <array>
#include <iterator>

namespace {

// ---- registers (pout, 8-bit) ------------------------------------------------------------------
constexpr int32_t SW8FX_REGS = 256;
// Register 5 is covered by one eight-bit row in the bit table, so a page is written as a whole
// number and not bit by bit.
constexpr uint32_t SW8FX_REG_SPM = 5;            // the page shown at 0x59
constexpr uint32_t SW8FX_REG_CHANGED = 8;        // bit n: SFP n changed
constexpr uint32_t SW8FX_REG_STATUS = 24;        // + n: SFP n's status
constexpr uint32_t SW8FX_REG_ENABLE = 72;        // bit n: SFP n enabled, as written
constexpr uint32_t SW8FX_REG_AGING = 110;        // bit 0: aging as written
constexpr uint32_t SW8FX_REG_SETUP = 115;
constexpr uint32_t SW8FX_REG_DIP = 209;          // b0 unmanaged, b1 loopback, b3 aging
constexpr uint32_t SW8FX_REG_CONTROL = 238;      // b4 loopback state
constexpr uint32_t SW8FX_REG_APPLY = 239;        // b0 the strobe that applies aging
constexpr uint32_t SW8FX_REG_MARK = 251;         // b4 HW_CONFIGURED
constexpr uint32_t SW8FX_REG_VERSION = 255;

// Status register bits.
constexpr uint32_t SW8FX_ST_PRESENT = 0, SW8FX_ST_SD = 3, SW8FX_ST_TX_FAIL = 4, SW8FX_ST_ENABLE = 5;
// These three switches share register 209 and can be read only as jumper values, since their table
// rows are of the jumper kind.
constexpr uint32_t SW8FX_DIP_UNMANAGED = 0, SW8FX_DIP_LOOPBACK = 1, SW8FX_DIP_AGING = 3;
constexpr uint32_t SW8FX_CONTROL_LOOPBACK = 4;
constexpr uint32_t SW8FX_MARK_BIT = 4;

// Hardware set-up: 238 bit 7 on, the loopback (bit 4) off, 115 := 1.
constexpr uint8_t SW8FX_SETUP_CONTROL_ON = 0x80, SW8FX_SETUP_CONTROL_KEEP = 0xEF, SW8FX_SETUP_VALUE = 1;

// Private bit function: the aging strobe.
constexpr uint32_t SW8FX_APPLY = 224;

constexpr int32_t SW8FX_PORTS = 4;
constexpr int32_t SW8FX_SPEED_100M = 3;
// The managed values are 2 and 3, while the register bit is 0 or 1; the setter translates and
// refuses every other number.
constexpr int32_t SW8FX_AGING_OFF = 2, SW8FX_AGING_ON = 3;
constexpr int32_t SW8FX_RESET_OPERATING = 2;
constexpr uint32_t SW8FX_PORT_CODE = 125;

// SFP numbers of ports 1-4.
constexpr uint32_t sw8fx_physical_sfp[SW8FX_PORTS] = {6, 4, 2, 0};
// The two slots interleave on one SFP numbering: the physical slot has the even numbers, the
// virtual slot the odd ones, both falling as the port number rises. Together they use 0 to 7 once
// each, so a change to one map must keep clear of the other.
constexpr uint32_t sw8fx_virtual_sfp[SW8FX_PORTS] = {7, 5, 3, 1};

constexpr const char *SW8FX_PLUGGABLE_NAME = "vx520_sw8fx_port_get_pluggables_data";

// ---- helpers ------------------------------------------------------------------------------------

bool sw8fx_is_physical(const element *slot);

// The SFP number of a port of either slot.
uint32_t sw8fx_sfp(element *port)
{
    int32_t p = port->id;
    // Port ids start at 1 and the maps hold four entries, so an id outside 1-4 must not reach the
    // index below; it gets SFP 6 in either slot.
    if (p < 1 || p > SW8FX_PORTS)
        return sw8fx_physical_sfp[0];
    // Both slots number their ports 1-4, so the parent decides the map: port 2 is SFP 4 under the
    // physical slot and SFP 5 under the virtual one.
    return sw8fx_is_physical(port->parent) ? sw8fx_physical_sfp[p - 1] : sw8fx_virtual_sfp[p - 1];
}

// ---- slot operations ----------------------------------------------------------------------------

int sw8fx_get_reset(element *, int32_t *value, int)
{
    *value = SW8FX_RESET_OPERATING;
    // The value is a constant and the kind of read is ignored, so the answer is the same for each
    // request.
    return 0;
}

int sw8fx_get_slot_descr(element *, char *buf, int size)
{
    return bounded_text(buf, size, "Actual");
}

int sw8fxv_get_slot_descr(element *, char *buf, int size)
{
    return bounded_text(buf, size, "Virtual");
}

// LEDs 1-8 the ports' DD and SP, 9 the module's (physical slot only).
constexpr two_slot_led_row sw8fx_leds[] = {
    {"DD", two_slot_led::dd, 1}, {"SP", two_slot_led::sp, 1}, {"DD", two_slot_led::dd, 2},
    {"SP", two_slot_led::sp, 2}, {"DD", two_slot_led::dd, 3}, {"SP", two_slot_led::sp, 3},
    {"DD", two_slot_led::dd, 4}, {"SP", two_slot_led::sp, 4}, {"PWR/NMS", two_slot_led::green, 0},
};
// The view leaves out the last row, which gives the virtual slot eight LEDs against nine. The
// module's own LED therefore has to stay last in the array.
constexpr std::span<const two_slot_led_row> sw8fx_virtual_leds(sw8fx_leds, std::size(sw8fx_leds) - 1);

// The count, the descriptions and the colours all take their rows from here, so an LED number
// means the same thing in all three for a given slot.
std::span<const two_slot_led_row> sw8fx_leds_of(const element *slot)
{
    return sw8fx_is_physical(slot) ? std::span<const two_slot_led_row>(sw8fx_leds) : sw8fx_virtual_leds;
}

void sw8fx_get_max_led(element *e, int32_t *count)
{
    *count = static_cast<int32_t>(sw8fx_leds_of(e).size());
}

int sw8fx_get_led_description(element *e, int led, char *buf, int size)
{
    return two_slot_led_description(sw8fx_leds_of(e), led, buf, size);
}

void sw8fx_get_led_color(element *e, int led, int32_t *colour)
{
    two_slot_led_color(e, sw8fx_leds_of(e), led, colour);
}

// ---- element operations of the slots ------------------------------------------------------------

constexpr two_slot_module sw8fx_module = {
    .virtual_idc = 100663, .virtual_module_type = 664, .module_type = 663, .pmem_size = 0,
    .finish = s3an_slot_plugin,
};

// The work is done by the shared two-slot code from the record above, which ties board type 663 to
// virtual slot id 100663 and names the s3an plug-in as its finish step.
int sw8fx_slot_plugin(element *e)
{
    return two_slot_plugin(e, &sw8fx_module);
}

void sw8fx_place_span(element *e)
{
    two_slot_place_span(e, &sw8fx_module);
}

// The ordinary slot plug-out is handed to the shared two-slot routine as an argument instead of
// being called here.
int sw8fx_slot_plugout(element *e)
{
    return two_slot_plugout(e, default_slot_plugout);
}

// Prepares the register image in steps and sends it with a single flush. An unmanageable module
// counts as success with nothing written, because its switches and not the software govern it.
int sw8fx_hardware_setup(element *e)
{
    Regs *out = e->pout;
    // Registers up to 238 are touched below, so a missing or short image is refused first. This
    // test precedes the manageability test, so an unmanageable slot without a full image also
    // answers -1.
    if (!out || out->nregs < SW8FX_REGS)
        return -1;
    if (!is_manageable(e))
        return 0;
    // Both steps read the register back and change one bit, so the other six bits keep their
    // values: 0x13 becomes 0x93 here and 0x83 after the next line.
    setReg(out, SW8FX_REG_CONTROL, getReg(out, SW8FX_REG_CONTROL) | SW8FX_SETUP_CONTROL_ON);
    setReg(out, SW8FX_REG_CONTROL, getReg(out, SW8FX_REG_CONTROL) & SW8FX_SETUP_CONTROL_KEEP);
    setReg(out, SW8FX_REG_SETUP, SW8FX_SETUP_VALUE);
    // Any non-zero answer of the flush is reported as -1.
    return generic_reg_flush(e) == 0 ? 0 : -1;
}

// ---- port operations ------------------------------------------------------------------------------

int sw8fx_get_speed(element *, int32_t *value, int get_op)
{
    return fixed_setting(value, get_op, SW8FX_SPEED_100M);
}

int sw8fx_get_loopback(element *e, int32_t *value, int get_op)
{
    // Without management the request is turned into a jumper read, whatever the caller asked for.
    if (!is_manageable(e->parent))
        get_op = GET_OP_JUMPER;
    return default_port_get_loopback(e, value, get_op);
}

int sw8fx_get_aging(element *e, int32_t *value, int get_op)
{
    // The default is answered from the jumper too, even on a manageable module, so the aging
    // switch serves as the default setting. The loopback getter above leaves a default request as
    // it is.
    if (!is_manageable(e->parent) || get_op == GET_OP_DEFAULT)
        get_op = GET_OP_JUMPER;
    return default_port_get_aging(e, value, get_op);
}

// One setting for the whole module: the aging bit, then the strobe that
// makes the switch take it.
int sw8fx_set_aging(element *e, int32_t value, int set_op)
{
    element *sl = e->parent;
    // The refusal comes before the value is looked at and for every set_op, so an unmanageable
    // module answers CSL_REFUSED even to a bad value.
    if (!is_manageable(sl))
        return CSL_REFUSED;
    if (value != SW8FX_AGING_OFF && value != SW8FX_AGING_ON)
        return CSL_BAD_ARGUMENT;
    // The order matters: the strobe applies what the aging bit holds, and the short circuit skips
    // it when that bit could not be set. Value 3 puts 1 in bit 0 of register 110, then 1 in bit 0
    // of register 239; value 2 puts 0 in the first and still strobes. Both calls get the caller's
    // set_op.
    if (bitSet(sl, PORT_AGING, e->id, value == SW8FX_AGING_ON ? 1 : 0, set_op) != 0 ||
        bitSet(sl, SW8FX_APPLY, 0, 1, set_op) != 0)
        return -1;
    return 0;
}

int sw8fx_get_pluggables_data(element *e, int page, int, uint8_t *buf, int length)
{
    return two_slot_sfp_read(e, sw8fx_sfp(e), page, buf, length, SW8FX_PLUGGABLE_NAME);
}

// The SFP is seen only through the window: read, never written.
int sw8fx_port_i2c(element *e, i2c_cmd *request)
{
    return two_slot_sfp_i2c(e, sw8fx_sfp(e), request, SW8FX_PLUGGABLE_NAME);
}

// ---- bit tables ---------------------------------------------------------------------------------------

constexpr uint32_t ST = BIT_KIND_OPER;
// One function can have a row of each kind, and the kind tells a read of the live state from the
// written setting and from the switch.
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

// The index is the port number for port rows and 0 for module rows. With max left at 0 no row
// spans a range of indexes, so each port needs rows of its own.
constexpr BitEntry sw8fx_row(uint32_t func, uint32_t reg, uint32_t bit, int32_t idx, uint32_t flags)
{
    return {.func = func, .reg = reg, .bit = bit, .idx = idx, .max = 0, .flags = flags, .value = 0};
}

// These counts size the table: 4 ports of 6 rows, 9 module rows and the end mark make 34. They
// must follow any row added or removed below; a row too many fails to compile, because the table
// is built as a constant.
constexpr int SW8FX_PORT_ROWS = 6;
constexpr int SW8FX_SLOT_ROWS = 9;
using sw8fx_table = std::array<BitEntry, SW8FX_PORTS * SW8FX_PORT_ROWS + SW8FX_SLOT_ROWS + 1>;

// The rows of one slot: its ports' status registers and bits by their SFP
// numbers, then the module's own registers.
constexpr sw8fx_table sw8fx_make_bits(const uint32_t (&sfp)[SW8FX_PORTS])
{
    sw8fx_table t{};
    size_t k = 0;
    for (int32_t p = 1; p <= SW8FX_PORTS; p++) {
        uint32_t n = sfp[p - 1];
        // Each SFP has a status register of its own: port 3 of the virtual slot is SFP 3, so its
        // register is 27.
        uint32_t status = SW8FX_REG_STATUS + n;
        t[k++] = sw8fx_row(PORT_PO_PRESENT, status, SW8FX_ST_PRESENT, p, ST);
        t[k++] = sw8fx_row(PORT_SD, status, SW8FX_ST_SD, p, ST);
        t[k++] = sw8fx_row(PORT_TX_FAIL, status, SW8FX_ST_TX_FAIL, p, ST);
        // Enable has two rows: the live state is bit 5 of the SFP's status register, the written
        // one bit n of the shared register 72. For port 1 of the physical slot, SFP 6, that is
        // register 30 bit 5 and register 72 bit 6.
        t[k++] = sw8fx_row(PORT_ENABLE, status, SW8FX_ST_ENABLE, p, ST);
        t[k++] = sw8fx_row(PORT_ENABLE, SW8FX_REG_ENABLE, n, p, CTL);
        t[k++] = sw8fx_row(PORT_SFP_CHANGED, SW8FX_REG_CHANGED, n, p, CTL);
    }
    t[k++] = sw8fx_row(SPM_ENABLE, SW8FX_REG_SPM, 0, 0, CTL | bit_width(8));
    t[k++] = sw8fx_row(SLOT_MNG_DISABLE, SW8FX_REG_DIP, SW8FX_DIP_UNMANAGED, 0, DIP);
    t[k++] = sw8fx_row(SLOT_LOOPBACK, SW8FX_REG_DIP, SW8FX_DIP_LOOPBACK, 0, DIP);
    // Aging has this switch row and a written row, but no live one. Loopback is the other way
    // round, with a switch row and a live row but nothing to write.
    t[k++] = sw8fx_row(PORT_AGING, SW8FX_REG_DIP, SW8FX_DIP_AGING, 0, DIP);
    t[k++] = sw8fx_row(SLOT_LOOPBACK, SW8FX_REG_CONTROL, SW8FX_CONTROL_LOOPBACK, 0, ST);
    t[k++] = sw8fx_row(PORT_AGING, SW8FX_REG_AGING, 0, 0, CTL);
    t[k++] = sw8fx_row(SW8FX_APPLY, SW8FX_REG_APPLY, 0, 0, CTL);
    t[k++] = sw8fx_row(HW_CONFIGURED, SW8FX_REG_MARK, SW8FX_MARK_BIT, 0, CTL);
    t[k++] = sw8fx_row(FPGA_VERSION, SW8FX_REG_VERSION, 0, 0, ST | bit_width(8));
    // The drivers pass only the pointer to the first row and no length, so this row is what marks
    // the end of the table.
    t[k++] = sw8fx_row(FUNC_END, 0, 0, 0, 0);
    return t;
}

constexpr sw8fx_table sw8fx_bits = sw8fx_make_bits(sw8fx_physical_sfp);
// Only the port rows differ from the physical slot's table; the nine module rows name the same
// registers in both.
constexpr sw8fx_table sw8fxv_bits = sw8fx_make_bits(sw8fx_virtual_sfp);

// ---- tables and records ---------------------------------------------------------------------------------

const ElementOps sw8fx_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    // The order counts: defaults first, then the shared fill, then this module's own entries, so
    // that the later assignments win.
    sg_port_elem_ops_fill(&ops);
    ops.csl_adjust = sw8fx_Port_csl_adjust;
    ops.i2c = sw8fx_port_i2c;
    return ops;
}();

const PortOps sw8fx_port_ops = [] {
    PortOps ops = default_gport_ops;
    default_asbt_port_ops_fill(&ops);
    ops.getSpeed = sw8fx_get_speed;
    ops.getLoopback = sw8fx_get_loopback;
    ops.getAging = sw8fx_get_aging;
    ops.setAging = sw8fx_set_aging;
    ops.getPluggablesData = sw8fx_get_pluggables_data;
    return ops;
}();

const port_driver sw8fx_port_driver = {.elem_ops = &sw8fx_port_elem_ops, .port_ops = &sw8fx_port_ops,
                                       .pluggable_devices = PLUGGABLE_DEVICES_READ_ONLY};

// Both slot drivers use this one list, so the same port operations serve all eight ports and have
// to look at the parent slot to find the right SFP.
const port_override sw8fx_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = SW8FX_PORT_CODE, .driver = &sw8fx_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// The numbers are local to the slot, 1-4, and only the text continues the count of the virtual
// slot. The entry with a null text closes the list.
const port_description sw8fx_descriptions[] = {
    {1, "Port 5"}, {2, "Port 6"}, {3, "Port 7"}, {4, "Port 8"}, {0, nullptr},
};
const port_description sw8fxv_descriptions[] = {
    {1, "Port 1"}, {2, "Port 2"}, {3, "Port 3"}, {4, "Port 4"}, {0, nullptr},
};

// The address of this record also identifies the physical slot, so the virtual slot must keep a
// record of its own even if the contents became equal.
const SlotOps sw8fx_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = s3an_slot_set_reset;
    ops.getUpgradable = s3an_slot_get_upgradable;
    ops.getReset = sw8fx_get_reset;
    ops.getSlotDescr = sw8fx_get_slot_descr;
    ops.getMaxLed = sw8fx_get_max_led;
    ops.getLedColor = sw8fx_get_led_color;
    ops.getLedDescription = sw8fx_get_led_description;
    return ops;
}();

// Reset and upgrade keep the default operations here; the s3an versions are installed for the
// physical slot only.
const SlotOps sw8fxv_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getSlotDescr = sw8fxv_get_slot_descr;
    ops.getMaxLed = sw8fx_get_max_led;
    ops.getLedColor = sw8fx_get_led_color;
    ops.getLedDescription = sw8fx_get_led_description;
    return ops;
}();

const ElementOps sw8fx_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.con_open = s3an_pe_slot_con_open;
    ops.con_close = s3an_pe_slot_con_close;
    ops.plugin = sw8fx_slot_plugin;
    ops.plugout = sw8fx_slot_plugout;
    ops.poll = s3an_slot_poll;
    ops.hardware_setup = sw8fx_hardware_setup;
    ops.getNVAreaBanks = s3an_get_nvarea_banks;
    ops.getNVArea = s3an_get_nvarea;
    ops.setNVArea = s3an_set_nvarea;
    ops.get_nv_area_info = s3an_get_nv_area_info;
    ops.loader_cmd = s3an_loader_cmd;
    return ops;
}();

// Detection and plug-in come from the shared two-slot code, and no loader or NV area operations
// are replaced, since the FPGA is handled through the physical slot.
const ElementOps sw8fxv_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = two_slot_virtual_detect;
    ops.con_open = default_con_open;
    ops.con_close = default_con_close;
    ops.hardware_setup = default_asbt_hardware_setup;
    ops.plugin = two_slot_virtual_plugin;
    return ops;
}();

// Defined down here because it compares with the address of the slot record above. The type is
// tested first, as only a slot may be converted, so a port answers false and callers must pass its
// parent.
bool sw8fx_is_physical(const element *slot)
{
    return slot->type == ELEMENT_SLOT && to_slot(slot)->slot_ops == &sw8fx_slot_ops;
}

}  // namespace

// The 256 output registers are the size the hardware set-up insists on. Only this driver has a
// place_span operation, which involves the virtual neighbour through the module record.
const slot_driver vx520_sw8fx_driver = {
    .reset = 2, .operation_type = 5, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = SW8FX_REGS, .pin_count = 0, .slot_ops = &sw8fx_slot_ops, .elem_ops = &sw8fx_slot_elem_ops,
    .bits = sw8fx_bits.data(), .overrides = sw8fx_overrides, .descriptions = sw8fx_descriptions,
    .firmware = nullptr, .dip_rows = nullptr, .dip_count = 0,
    .place_span = sw8fx_place_span,
};

// The virtual slot is given no output registers, and the virtual_slot flag sets it apart from the
// physical driver.
const slot_driver vx520_sw8fxv_driver = {
    .reset = 2, .operation_type = 5, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &sw8fxv_slot_ops, .elem_ops = &sw8fxv_slot_elem_ops,
    .bits = sw8fxv_bits.data(), .overrides = sw8fx_overrides, .descriptions = sw8fxv_descriptions,
    .firmware = nullptr, .dip_rows = nullptr, .dip_count = 0, .virtual_slot = true,
};
