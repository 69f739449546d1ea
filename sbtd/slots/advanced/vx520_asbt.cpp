// The advanced modules' register block: the slot operations every module
// with the advanced interface shares (plug-in, hardware set-up, the path to
// one of its pluggable ports), the default port table of their pluggable
// ports, and the records of the modules without features of their own:
// VX520-ASBT (board id 0xFEFF) and the loader images VX520-LOADER (0xFDFF)
// and VX520-BRQE (482).
#include "sbtd/slots/advanced/vx520_pe.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lasting.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/ports/sfp_gbic.h"

#include <syslog.h>

#include <string>

namespace {

// ---- register block (pout, 8-bit) ----
constexpr uint32_t ASBT_REG_CHANGED = 8;       // bit p - 1: port p's pluggable changed
constexpr uint32_t ASBT_REG_PORT_STATUS = 24;  // + p - 1
constexpr uint32_t ASBT_REG_DD_LED = 136;      // four bits per port from bit 2
constexpr uint32_t ASBT_DD_LED_STRIDE = 4;
constexpr int32_t ASBT_LAST_PORT = 4;
// Smallest register count that still contains the pluggable select. asbt_write_sfp_en passes this
// value minus one, which is the index of the select register itself.
constexpr int32_t ASBT_MIN_REGS = ASBT_REG_SFP_EN + 1;
constexpr int32_t ASBT_REG_WIDTH = 8;
constexpr uint32_t ASBT_SFP_EN_NONE = 0;

// Port status register bits
constexpr uint32_t ASBT_PORT_PRESENT_LOW = 0;
// The names ending in _LOW are active low. Their rows in the table below carry BIT_INVERT, so
// callers of bitGet see 1 for present, interrupt or signal although the register holds 0.
constexpr uint32_t ASBT_PORT_INTERRUPT_LOW = 1;
constexpr uint32_t ASBT_PORT_NOTREADY = 2;
constexpr uint32_t ASBT_PORT_SD_LOW = 3;
constexpr uint32_t ASBT_PORT_TXDIS = 5;
constexpr uint32_t ASBT_PORT_LIN = 7;
// Offsets inside a port's group of four LED bits. The table adds the stride of 4 per port, so port
// 1 has green at bit 2 and yellow at bit 3, and port 2 has them at bits 6 and 7.
constexpr uint32_t ASBT_DD_GREEN = 2;
constexpr uint32_t ASBT_DD_YELLOW = 3;

constexpr uint32_t ASBT_PORT_CODE_SFP = 125;

bool asbt_is_child_con(uint32_t code)
{
    return con_kind(code) == CON_KIND_CHILD;
}

// Writes the pluggable select at once.
int asbt_write_sfp_en(element *e, uint32_t value)
{
    // The image is checked before the register is touched, so a missing or too short block gives
    // -1 and nothing is written.
    if (!asbt_image_reaches(e, ASBT_MIN_REGS - 1))
        return -1;
    // The mask keeps only the low byte, because con_open adds its base to the whole connection
    // code and the bits above the byte must not reach an 8-bit register.
    setReg(e->pout, ASBT_REG_SFP_EN, value & 0xFF);
    // The select must reach the module before the caller's next transfer to the pluggable, so it
    // cannot wait for a later flush.
    generic_reg_flush(e);
    return 0;
}

}  // namespace

bool asbt_image_reaches(element *e, int32_t reg)
{
    // The register index must lie strictly below nregs: an image of 255 registers reaches register
    // 254 but not 255. Any width other than 8 bits is refused as well.
    bool ok = e->pout && e->pout->nregs > reg && e->pout->width == ASBT_REG_WIDTH;
    // The key holds the element's location, so each module's condition is tracked apart from the
    // others. The call only decides whether a message is logged; the returned result is ok in
    // either case.
    if (lasting_condition(std::string(e->loc.text) + " register block", !ok, "no register block of the module's kind")) {
        if (ok)
            sbmlog(LOG_NOTICE, nullptr, "%s: the module's register block is there again\n", e->loc.text);
        else
            sbmlog(LOG_ERR, nullptr, "%s: no register block of the module's kind: refused\n", e->loc.text);
    }
    return ok;
}

int default_asbt_slot_plugin(element *e)
{
    // The common plug-in runs first, and if it fails the element's speed and registers are left as
    // it left them.
    if (default_slot_plugin(e) != 0)
        return 1;
    // sbt_i2c gives this speed to requests that name none.
    e->i2c_speed = ELEM_SPEED_100;
    // These modules work from the pout image alone, and their record asks for no pin registers.
    // The pointer is cleared after the release so that later tests of e->pin do not find freed
    // memory.
    if (e->pin)
        freeRegs(e->pin);
    e->pin = nullptr;
    return 0;
}

int default_asbt_hardware_setup(element *e)
{
    // LIN starts off. The flush is skipped when bitSet fails, and that failure does not fail the
    // set-up: 0 is returned in both cases. The shared bit table below has no SLOT_LIN row of its
    // own.
    if (bitSet(e, SLOT_LIN, 0, 0, SET_OP_COMMIT) == 0)
        generic_reg_flush(e);
    return 0;
}

int default_asbt_slot_con_open(element *e, uint32_t code)
{
    if (!asbt_is_child_con(code))
        return default_con_open(e, code);
    // 24 + child - 1: the child number minus one is the code's low bits.
    return asbt_write_sfp_en(e, code + ASBT_SFP_EN_FIRST);
}

// Closing clears the select without looking at which child is named. Connections to two pluggables
// of one module must therefore not overlap, since closing one would also cut off the other.
int default_asbt_slot_con_close(element *e, uint32_t code)
{
    if (!asbt_is_child_con(code))
        return default_con_close(e, code);
    return asbt_write_sfp_en(e, ASBT_SFP_EN_NONE);
}

// Replaces just these four entries and leaves the rest alone. Copy a complete base table first,
// and put a module's own operations in after this call or they are overwritten.
void vx520_asbt_slot_elem_ops_fill(ElementOps *ops)
{
    ops->plugin = default_asbt_slot_plugin;
    ops->hardware_setup = default_asbt_hardware_setup;
    ops->con_open = default_asbt_slot_con_open;
    ops->con_close = default_asbt_slot_con_close;
}

void vx520_loader_slot_elem_ops_fill(ElementOps *ops)
{
    // The order matters: the shared fill installs default_asbt_hardware_setup, which the next line
    // then replaces, so a loader image does not get the LIN write at set-up.
    vx520_asbt_slot_elem_ops_fill(ops);
    ops->hardware_setup = default_hardware_setup;
}

void default_asbt_port_ops_fill(PortOps *ops)
{
    sg_port_ops_fill(ops);
    // Set after sg_port_ops_fill so that the refusal stands whatever that call installed.
    ops->setAutoNegotiation = port_set_not_supported;
}

// ---- tables and the records ----------------------------------------------------------------

const BitEntry vx520_default_asbt_bits[] = {
    {.func = I2C_CHILD_SELECT, .reg = ASBT_REG_SFP_EN, .bit = 0, .idx = 0, .max = 0,
     .flags = bit_width(8) | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_SFP_CHANGED, .reg = ASBT_REG_CHANGED, .bit = 0, .idx = 0, .max = ASBT_LAST_PORT,
     .flags = BIT_STRIDE_BIT | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_DD_LED_GREEN, .reg = ASBT_REG_DD_LED, .bit = ASBT_DD_GREEN, .idx = 0, .max = ASBT_LAST_PORT,
     .flags = BIT_STRIDE_BIT | bit_stride(ASBT_DD_LED_STRIDE) | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_DD_LED_YELLOW, .reg = ASBT_REG_DD_LED, .bit = ASBT_DD_YELLOW, .idx = 0, .max = ASBT_LAST_PORT,
     .flags = BIT_STRIDE_BIT | bit_stride(ASBT_DD_LED_STRIDE) | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_PO_PRESENT, .reg = ASBT_REG_PORT_STATUS, .bit = ASBT_PORT_PRESENT_LOW, .idx = 0,
     .max = ASBT_LAST_PORT, .flags = BIT_STRIDE_REG | BIT_INVERT | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_INTERRUPT, .reg = ASBT_REG_PORT_STATUS, .bit = ASBT_PORT_INTERRUPT_LOW, .idx = 0,
     .max = ASBT_LAST_PORT, .flags = BIT_STRIDE_REG | BIT_INVERT | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_NOTREADY, .reg = ASBT_REG_PORT_STATUS, .bit = ASBT_PORT_NOTREADY, .idx = 0, .max = ASBT_LAST_PORT,
     .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_SD, .reg = ASBT_REG_PORT_STATUS, .bit = ASBT_PORT_SD_LOW, .idx = 0, .max = ASBT_LAST_PORT,
     .flags = BIT_STRIDE_REG | BIT_INVERT | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_ENABLE, .reg = ASBT_REG_PORT_STATUS, .bit = ASBT_PORT_TXDIS, .idx = 0, .max = ASBT_LAST_PORT,
     .flags = BIT_STRIDE_REG | BIT_INVERT | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_TXDIS, .reg = ASBT_REG_PORT_STATUS, .bit = ASBT_PORT_TXDIS, .idx = 0, .max = ASBT_LAST_PORT,
     .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN, .value = 0},
    {.func = PORT_LIN, .reg = ASBT_REG_PORT_STATUS, .bit = ASBT_PORT_LIN, .idx = 0, .max = ASBT_LAST_PORT,
     .flags = BIT_STRIDE_REG | BIT_KIND_ADMIN, .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// Holds just the terminator, so a walk over it ends at once without finding a function.
const BitEntry vx520_default_loader_bits[] = {
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

const ElementOps vx520_default_asbt_slot_elem_ops = [] {
    // The copy is made while the program's static objects are being initialised, so
    // default_slot_elem_ops must already hold its values by then. C++ gives no order between
    // run-time initialisers in different source files.
    ElementOps ops = default_slot_elem_ops;
    vx520_asbt_slot_elem_ops_fill(&ops);
    return ops;
}();

const ElementOps vx520_default_loader_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    vx520_loader_slot_elem_ops_fill(&ops);
    return ops;
}();

const PortOps default_asbt_port_ops = [] {
    PortOps ops = default_gport_ops;
    default_asbt_port_ops_fill(&ops);
    return ops;
}();

const port_driver default_asbt_port_driver = {.elem_ops = &sg_port_elem_ops, .port_ops = &default_asbt_port_ops};

// The PORT_OVERRIDE_END row closes the list; new rows go before it.
const port_override vx520_default_asbt_override[] = {
    {.port = 0, .variant = 0, .code_source = PORT_CODE_OWN_BYTE, .code = ASBT_PORT_CODE_SFP,
     .driver = &default_asbt_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

namespace {

// Advanced modules without features of their own.
constexpr slot_driver asbt_plain_record(void)
{
    // 255 registers means indices 0 to 254. A module that also uses register 255, as the XFP
    // repeaters do for their version, needs a record of its own with 256. The record stores only
    // the addresses of the operation tables, so it does not matter that those are filled later, at
    // program start.
    return {
        .reset = 2,
        .operation_type = 8,
        .portmap_variant = 0,
        .led_count = 0,
        .port_data_rows = 0,
        .model_suffix = 0,
        .pout_count = 255,
        .pin_count = 0,
        .slot_ops = &default_slot_ops,
        .elem_ops = &vx520_default_asbt_slot_elem_ops,
        .bits = vx520_default_asbt_bits,
        .overrides = vx520_default_asbt_override,
        .descriptions = nullptr,
        .firmware = nullptr,
        .dip_rows = nullptr,
        .dip_count = 0,
    };
}

}  // namespace

const slot_driver vx520_asbt_driver = asbt_plain_record();
const slot_driver vx520_loader_driver = asbt_plain_record();
