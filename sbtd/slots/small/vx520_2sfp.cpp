// The two-SFP module (board id 272): two pluggable cages on the module's
// backplane I2C, switched onto the bus by the module's enables, and a
// loopback and LIN set by DIP switch or, where the switch allows, by the
// management.  The ports are pluggable ports with the module's loopback
// and LIN in place of the pluggable driver's.
#include "sbtd/slots/small/vx520_small.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"

#include <iterator>

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

#define SFP2_ROW(f, r, b, i, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}

constexpr uint32_t REG_MAIN = 0;
// Register 1 carries what the pluggable driver and the cage switching
// need: pout 1 bits 0-2 the I2C enables (cage 2 needs both of its own),
// pin 1 bits 0-1 presence and 2-3 TX fail of cages 1 and 2.
constexpr uint32_t REG_CAGES = 1;
constexpr int32_t PORT1 = 1, PORT2 = 2;
constexpr int32_t PROTO_SFP = 2;

const char *const SFP2_TEXT_LOOPBACK_DIP =
    "Loopback can not be changed. Current DIP-switch position prevents any change.\n";

// The cage switches: a switched cage answers on the backplane's 0x50/0x51.
#define SFP2_CAGE_ROWS                                                                                      \
    SFP2_ROW(PORT_ENABLE_I2C, REG_CAGES, 0, PORT1, CTL), SFP2_ROW(PORT_ENABLE_I2C, REG_CAGES, 1, PORT2, CTL), \
        SFP2_ROW(PORT_ENABLE_I2C_2, REG_CAGES, 2, PORT2, CTL)
#define SFP2_END {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0}

// The cage enables stand in a table of their own for the driver's windows field and again in
// sfp2_bits. Both use SFP2_CAGE_ROWS, so a change to the enables reaches the two together.
const BitEntry sfp2_windows[] = {SFP2_CAGE_ROWS, SFP2_END};

// The kind of a row separates outputs from inputs that share a register and bit number. In
// register 1, bit 0 is cage 1's I2C enable as a CTL row and cage 1's presence as an ST row. LIN
// likewise uses bit 1 of register 0 twice, plain for the switch and inverted for the control. The
// loopback controls run downwards: port 1 has bit 5, port 2 bit 4.
const BitEntry sfp2_bits[] = {
    SFP2_ROW(SLOT_LOOPBACK, REG_MAIN, 8, 0, DIP | BIT_INVERT),
    SFP2_ROW(SLOT_LIN, REG_MAIN, 1, 0, DIP),
    SFP2_ROW(SLOT_LIN, REG_MAIN, 1, 0, CTL | BIT_INVERT),
    SFP2_ROW(PORT_LOOPBACK, REG_MAIN, 5, PORT1, CTL),
    SFP2_ROW(PORT_LOOPBACK, REG_MAIN, 4, PORT2, CTL),
    SFP2_ROW(SLOT_PWR_LED, REG_MAIN, 11, 0, CTL | BIT_INVERT),
    SFP2_CAGE_ROWS,
    SFP2_ROW(PORT_PO_PRESENT, REG_CAGES, 0, PORT1, ST),
    SFP2_ROW(PORT_PO_PRESENT, REG_CAGES, 1, PORT2, ST),
    SFP2_ROW(PORT_TX_FAIL, REG_CAGES, 2, PORT1, ST),
    SFP2_ROW(PORT_TX_FAIL, REG_CAGES, 3, PORT2, ST),
    SFP2_END,
};

// The table has no end row. The driver record takes its length with std::size, so an added row is
// counted without further change.
const dip_row sfp2_dip_rows[] = {
    {SLOT_LOOPBACK, 1, "Enable", "Disable", "LOOPBACK", "SW1_1: Loopback"},
    {SLOT_MNG_DISABLE, 0, "Managed", "Unmanaged", "NMS", "SW1_2: NM Mgmt"},
    {SLOT_LIN, 1, "Enable", "Disable", "LIN", "SW1_3: LIN"},
    {SW1_F04, 0, "N/A", "N/A", "", "SW1_4: Reserved"},
};

// A failed read counts as the switch being off, which leaves loopback to the management. The row
// is inverted, so a low bit 8 gives v == 1.
bool loopback_dip_on(element *sl)
{
    uint32_t v = 0;
    return bitGet(sl, SLOT_LOOPBACK, 0, &v, GET_OP_JUMPER) == 0 && v == 1;
}

int sfp2_port_plugin(element *port)
{
    int rc = sg_port_plugin(port);
    // The speed is set after sg_port_plugin, so it stands whatever that call stores there, and it
    // is set even when the call fails. The caller still gets that call's result.
    port->i2c_speed = ELEM_SPEED_25;
    return rc;
}

int sfp2_get_proto(element *, int32_t *value, int)
{
    *value = PROTO_SFP;
    return 0;
}

int sfp2_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    return small_kid_same_group(parent, tag, a, b, {SMALL_TAG_LOOPBACK, SMALL_TAG_LIN});
}

// The order matters: defaults first, then the pluggable driver's entries over them, then this
// module's plugin last, or the fill could replace it.
const ElementOps sfp2_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    sg_port_elem_ops_fill(&ops);
    ops.plugin = sfp2_port_plugin;
    return ops;
}();

// Built in the same layers. The module's loopback, LIN, protocol and speed entries have to follow
// sg_port_ops_fill to take the place of anything it puts there.
const PortOps sfp2_port_ops = [] {
    PortOps ops = default_port_ops;
    sg_port_ops_fill(&ops);
    ops.getLoopback = vx520_2sfp_port_get_loopback;
    ops.setLoopback = vx520_2sfp_port_set_loopback;
    ops.getLIN = small_port_get_lin;
    ops.getProto = sfp2_get_proto;
    ops.getSpeed = port_get_not_supported_Speed;
    ops.setAutoNegotiation = port_set_not_supported;
    return ops;
}();

const port_driver sfp2_port_driver = {.elem_ops = &sfp2_port_elem_ops, .port_ops = &sfp2_port_ops};

// The single row with port 0 serves both cages, as they share one code and one driver.
const port_override sfp2_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = SG_CODE_SFP, .driver = &sfp2_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const ElementOps sfp2_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.con_open = sg_xslot_con_open;
    ops.con_close = sg_xslot_con_close;
    ops.hardware_setup = small_lin_from_dip;
    ops.kid_same_group = sfp2_kid_same_group;
    return ops;
}();

}  // namespace

// The DIP switch wins for every get_op. With it off, the default is off without a look at the
// control bit, and the other selectors read the port's own bit: with bit 4 of register 0 set, an
// admin read of port 2 gives on while port 1 stays off. A failed read also gives off, and the call
// returns 0 in each case.
int vx520_2sfp_port_get_loopback(element *port, int32_t *value, int get_op)
{
    element *sl = port->parent;
    if (loopback_dip_on(sl)) {
        *value = TWO_STATE_ON;
        return 0;
    }
    *value = TWO_STATE_OFF;
    uint32_t v = 0;
    if (get_op != GET_OP_DEFAULT && bitGet(sl, PORT_LOOPBACK, port->id, &v, get_op) == 0 && v)
        *value = TWO_STATE_ON;
    return 0;
}

int vx520_2sfp_port_set_loopback(element *port, int32_t value, int set_op)
{
    element *sl = port->parent;
    // The switch is checked before the value, so while it is on a manageable port answers
    // CSL_REFUSED even to a value that would otherwise be CSL_BAD_ARGUMENT.
    if (is_manageable(port) && loopback_dip_on(sl)) {
        // The message goes to the port for an outside requester to read. The poller's own sets
        // leave it alone.
        if (!in_poller())
            sbprintf(&port->msg, "%s", SFP2_TEXT_LOOPBACK_DIP);
        return CSL_REFUSED;
    }
    // Without this check the comparison below would take any value other than on as off.
    if (value != TWO_STATE_OFF && value != TWO_STATE_ON)
        return CSL_BAD_ARGUMENT;
    return bitSet(sl, PORT_LOOPBACK, port->id, value == TWO_STATE_ON, set_op);
}

// The register counts of 2 cover registers 0 and 1, the ones the bit rows use. A row in a higher
// register needs them raised.
const slot_driver vx520_2sfp_driver = {.reset = 2,
                                       .operation_type = 3,
                                       .portmap_variant = 0,
                                       .led_count = 0,
                                       .port_data_rows = 0,
                                       .model_suffix = 0,
                                       .pout_count = 2,
                                       .pin_count = 2,
                                       .slot_ops = &default_slot_ops,
                                       .elem_ops = &sfp2_slot_elem_ops,
                                       .bits = sfp2_bits,
                                       .overrides = sfp2_overrides,
                                       .descriptions = nullptr,
                                       .firmware = nullptr,
                                       .dip_rows = sfp2_dip_rows,
                                       .dip_count = static_cast<int32_t>(std::size(sfp2_dip_rows)),
                                       .windows = sfp2_windows};
