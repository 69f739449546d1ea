// The four-port copper Ethernet switch module (board id 463): ports 1-4
// are RJ-45 ports with auto-negotiation, speed, duplex and MDI pinout set
// per port in the advanced register block, and their advertisement as four
// bits.  The module's DIP switches give the defaults of every port at once.
// The interlocks of the ports' settings are the_4sw_r_Port_csl_adjust's.
#include "libhearth/hearth.h"
#include "libtagtree/mib_octet.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <cstdio>
#include <iterator>

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

// ---- registers (pout, 8 bits each) ----
constexpr uint32_t SW4_REG_MNG = 1;
constexpr uint32_t SW4_MNG_BIT = 1;             // low: management disabled
// The four addresses follow no regular step from port to port, so the bit table gives each port
// its own set of rows in place of one strided row.
constexpr uint32_t SW4_REG_CTRL_P1 = 204, SW4_REG_CTRL_P2 = 193, SW4_REG_CTRL_P3 = 192, SW4_REG_CTRL_P4 = 205;
constexpr uint32_t SW4_CTRL_ANEG_BIT = 7;       // low: auto-negotiation on
constexpr uint32_t SW4_CTRL_SPEED_BIT = 6;
constexpr uint32_t SW4_CTRL_DUPLEX_BIT = 5;
constexpr uint32_t SW4_CTRL_AD_BIT0 = 0;        // advertisement bits 0-3
constexpr uint32_t SW4_REG_ENABLE = 195;        // bit p - 1, low: port p enabled
constexpr uint32_t SW4_REG_DIP_ANEG = 197;
constexpr uint32_t SW4_DIP_ANEG_BIT = 6;
constexpr uint32_t SW4_REG_DIP = 202;
constexpr uint32_t SW4_DIP_MDI_BIT = 2, SW4_DIP_DUPLEX_BIT = 1, SW4_DIP_SPEED_BIT = 0;
constexpr uint32_t SW4_REG_STATUS = 212;        // 212-215: ports 1-4
constexpr uint32_t SW4_ST_MDI_BIT = 4, SW4_ST_ACT_BIT = 3, SW4_ST_LINK_BIT = 2, SW4_ST_DUPLEX_BIT = 1;
constexpr uint32_t SW4_ST_SPEED_BIT = 0;        // low: 100 Mb/s
constexpr uint32_t SW4_REG_MDI = 216;           // 216-219: ports 1-4
constexpr uint32_t SW4_MDI_BIT = 2;
constexpr uint32_t SW4_REG_PHY_SETUP = 220;     // 220-223: one per port, written at set-up
constexpr uint8_t SW4_PHY_SETUP = 0x44;
constexpr uint32_t SW4_REG_MARK = 251;
constexpr uint32_t SW4_MARK_BIT = 7;
constexpr uint32_t SW4_REG_VERSION = 255;

// The advertisement bits, private functions.
constexpr uint32_t SW4_AD_BIT0 = 224, SW4_AD_BIT1 = 225, SW4_AD_BIT2 = 226, SW4_AD_BIT3 = 227;
// The position in this array is the bit number in the advertisement octet. The getter and the
// setter both rely on that, so the order has to stay as it is.
constexpr uint32_t sw4_ad_funcs[] = {SW4_AD_BIT0, SW4_AD_BIT1, SW4_AD_BIT2, SW4_AD_BIT3};
// Serves both as the octet with every bit set and as the largest octet the setter accepts.
constexpr uint8_t SW4_AD_ALL = 0x0F;

constexpr int32_t SW4_PORTS = 4;
constexpr uint32_t SW4_PORT_CODE_RJ45 = 1;
constexpr uint32_t SW4_OPTYPE_SWITCH = 5;
constexpr uint32_t SW4_RESET_OPERATING = 2;
// Large enough for index 255, the version register.
constexpr int32_t SW4_POUT_REGS = 256;

// getMDIPinout / setMDIPinout
constexpr int32_t MDI_NOT_SUPPORTED = 1, MDI_MDI = 2, MDI_MDIX = 3, MDI_AUTO = 4;
// getSpeed and getDuplex (oper) as the LEDs read them
constexpr int32_t SW4_SPEED_100 = TWO_STATE_ON, SW4_SPEED_10 = TWO_STATE_OFF, SW4_DUPLEX_FULL = TWO_STATE_ON;

// LEDs: 1 power, then LNK/ACT and FDX of each port.
constexpr int32_t SW4_LEDS = 1 + 2 * SW4_PORTS;
constexpr int32_t LED_GREEN = 2, LED_AMBER = 3;

#define SW4_ROW(f, r, b, i, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}
#define SW4_PORT_ROWS(p, r)                                                                                        \
    SW4_ROW(PORT_ANEG, r, SW4_CTRL_ANEG_BIT, p, CTL | BIT_INVERT), SW4_ROW(PORT_SPEED, r, SW4_CTRL_SPEED_BIT, p, CTL), \
        SW4_ROW(PORT_DUPLEX, r, SW4_CTRL_DUPLEX_BIT, p, CTL), SW4_ROW(SW4_AD_BIT3, r, SW4_CTRL_AD_BIT0 + 3, p, CTL), \
        SW4_ROW(SW4_AD_BIT2, r, SW4_CTRL_AD_BIT0 + 2, p, CTL), SW4_ROW(SW4_AD_BIT1, r, SW4_CTRL_AD_BIT0 + 1, p, CTL), \
        SW4_ROW(SW4_AD_BIT0, r, SW4_CTRL_AD_BIT0, p, CTL)
// One row covers ports 1 to 4, and the register steps with the port: port 3's status is in 212 + 2
// = 214.
#define SW4_PER_PORT(f, r, b, fl) \
    {.func = (f), .reg = (r), .bit = (b), .idx = 1, .max = SW4_PORTS, .flags = BIT_STRIDE_REG | (fl), .value = 0}

// Rows of the same function differ by kind: CTL for the setting, DIP for the switches, ST for what
// the port reports. The DIP rows carry index 0 because one switch speaks for all ports.
// PORT_ENABLE steps by bit instead of by register, so port 3 is bit 2 of register 195, and its
// default is the constant 1. Receive and transmit activity share one status bit, so the two read
// alike.
const BitEntry sw4_bits[] = {
    SW4_ROW(SLOT_MNG_DISABLE, SW4_REG_MNG, SW4_MNG_BIT, 0, DIP | BIT_INVERT),
    SW4_PORT_ROWS(1, SW4_REG_CTRL_P1),
    SW4_PORT_ROWS(2, SW4_REG_CTRL_P2),
    SW4_PORT_ROWS(3, SW4_REG_CTRL_P3),
    SW4_PORT_ROWS(4, SW4_REG_CTRL_P4),
    {.func = PORT_ENABLE, .reg = SW4_REG_ENABLE, .bit = 0, .idx = 1, .max = SW4_PORTS,
     .flags = BIT_STRIDE_BIT | CTL | BIT_INVERT, .value = 0},
    {.func = PORT_ENABLE, .reg = 0, .bit = 0, .idx = 0, .max = 0,
     .flags = BIT_CONST | BIT_KIND_DEFAULT, .value = 1},
    SW4_ROW(PORT_ANEG, SW4_REG_DIP_ANEG, SW4_DIP_ANEG_BIT, 0, DIP | BIT_INVERT),
    SW4_ROW(PORT_MDI_SEL, SW4_REG_DIP, SW4_DIP_MDI_BIT, 0, DIP | BIT_INVERT),
    SW4_ROW(PORT_DUPLEX, SW4_REG_DIP, SW4_DIP_DUPLEX_BIT, 0, DIP | BIT_INVERT),
    SW4_ROW(PORT_SPEED, SW4_REG_DIP, SW4_DIP_SPEED_BIT, 0, DIP | BIT_INVERT),
    SW4_PER_PORT(PORT_MDI_SEL, SW4_REG_STATUS, SW4_ST_MDI_BIT, ST),
    SW4_PER_PORT(PORT_RX_ACT, SW4_REG_STATUS, SW4_ST_ACT_BIT, ST),
    SW4_PER_PORT(PORT_TX_ACT, SW4_REG_STATUS, SW4_ST_ACT_BIT, ST),
    SW4_PER_PORT(PORT_LINK, SW4_REG_STATUS, SW4_ST_LINK_BIT, ST),
    SW4_PER_PORT(PORT_DUPLEX, SW4_REG_STATUS, SW4_ST_DUPLEX_BIT, ST),
    SW4_PER_PORT(PORT_SPEED, SW4_REG_STATUS, SW4_ST_SPEED_BIT, ST | BIT_INVERT),
    SW4_PER_PORT(PORT_MDI_SEL, SW4_REG_MDI, SW4_MDI_BIT, CTL),
    SW4_ROW(HW_CONFIGURED, SW4_REG_MARK, SW4_MARK_BIT, 0, CTL),
    SW4_ROW(FPGA_VERSION, SW4_REG_VERSION, 0, 0, ST | bit_width(8)),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// Reads on when the inverted control bit is low. A read that fails counts as off here, while
// sw4_set_auto_neg_ad takes the opposite view for its restart.
bool sw4_aneg_on(element *port, int get_op)
{
    uint32_t aneg = 0;
    return bitGet(port->parent, PORT_ANEG, port->id, &aneg, get_op) == 0 && aneg;
}

// ---- ports ----------------------------------------------------------------------------------

int sw4_get_auto_neg_editable(element *port, MIB_OctetString *value, int)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    value->cur_len = 0;
    // A buffer without room gets an empty string and success, not an error.
    if (value->max_len < 1)
        return 0;
    value->data[0] = SW4_AD_ALL;
    value->cur_len = 1;
    return 0;
}

// The admin and oper values are put together from the port's four advertisement bits, so bits 0
// and 2 set give 0x05. Other selectors, the default among them, get 0x0F without a register being
// read.
int sw4_get_auto_neg_ad(element *port, MIB_OctetString *value, int get_op)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    // Emptied first, so that the early return below leaves a valid empty string behind.
    value->cur_len = 0;
    if (value->max_len < 1)
        return 0;
    uint8_t ad = SW4_AD_ALL;
    if (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER) {
        ad = 0;
        for (uint32_t i = 0; i < std::size(sw4_ad_funcs); i++) {
            uint32_t v = 0;
            // A bit that cannot be read is left out of the octet, and the call still succeeds.
            if (bitGet(port->parent, sw4_ad_funcs[i], port->id, &v, get_op) == 0 && v)
                ad |= static_cast<uint8_t>(1u << i);
        }
    }
    value->data[0] = ad;
    value->cur_len = 1;
    return 0;
}

int sw4_set_auto_neg_ad(element *port, const MIB_OctetString *value, int set_op)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    element *sl = port->parent;
    if (!is_manageable(port))
        return CSL_REFUSED;
    // Answered before the value is looked at, so a caller asking whether the object can be set may
    // pass null.
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (!value)
        return -1;
    // The value has to be exactly one octet from 0x00 to 0x0F. 0x10, for example, is refused
    // because its bit has no place in the register.
    if (value->cur_len != 1 || value->data[0] > SW4_AD_ALL)
        return CSL_REFUSED;
    // Operations short of a commit end here: the value has been checked, and nothing is stored or
    // written.
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Clear bits are written as well as set ones, so the old advertisement is fully replaced: 0x05
    // sets bits 0 and 2 and clears 1 and 3.
    for (uint32_t i = 0; i < std::size(sw4_ad_funcs); i++)
        bitSet(sl, sw4_ad_funcs[i], port->id, (value->data[0] >> i) & 1, SET_OP_COMMIT);
    uint32_t aneg = 1;  // an unreadable setting counts as on
    bitGet(sl, PORT_ANEG, port->id, &aneg, GET_OP_OPER);
    if (aneg) {
        // Negotiation restarts with the new advertisement.
        bitSet(sl, PORT_ANEG, port->id, 0, SET_OP_COMMIT);
        // The off state has to reach the module on its own. Without this flush the off and on
        // writes would meet in the cached register, and the module would see no change.
        generic_reg_flush(sl);
        bitSet(sl, PORT_ANEG, port->id, 1, SET_OP_COMMIT);
    }
    // Sends the switch back to on or, with negotiation off, the advertisement bits alone.
    generic_reg_flush(sl);
    return 0;
}

// The status bit and the setting bit have opposite senses: a 1 means MDI in the status but MDI-X
// in the setting. An unreadable bit gives MDI_NOT_SUPPORTED, still with return value 0.
int sw4_get_mdi_pinout(element *port, int32_t *value, int get_op)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    element *sl = port->parent;
    *value = MDI_NOT_SUPPORTED;
    uint32_t v = 0;
    if (get_op == GET_OP_OPER) {
        if (bitGet(sl, PORT_MDI_SEL, port->id, &v, GET_OP_OPER) == 0)
            *value = v ? MDI_MDI : MDI_MDIX;
        return 0;
    }
    // The module's defaults are its DIP switches, so a default request reads the jumper rows for
    // both the pinout and auto-negotiation.
    int op = get_op == GET_OP_DEFAULT ? GET_OP_JUMPER : get_op;
    if (bitGet(sl, PORT_MDI_SEL, port->id, &v, op) != 0)
        return 0;
    // With auto-negotiation on, the pinout is automatic whatever the setting bit says. With it off
    // by DIP, a low MDI switch bit reads inverted as 1 and gives MDI_MDIX.
    if (sw4_aneg_on(port, op))
        *value = MDI_AUTO;
    else
        *value = v ? MDI_MDIX : MDI_AUTO;
    return 0;
}

int sw4_set_mdi_pinout(element *port, int32_t value, int set_op)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    if (!is_manageable(port))
        return CSL_REFUSED;
    // The single setting bit can express two choices, 1 for MDI-X and 0 for automatic, so fixed
    // MDI is refused.
    if (value != MDI_MDIX && value != MDI_AUTO)
        return CSL_REFUSED;
    // This follows the value check, so even a question about support needs an acceptable value,
    // unlike in sw4_set_auto_neg_ad.
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (set_op != SET_OP_CHECK && set_op != SET_OP_CACHE && set_op != SET_OP_COMMIT)
        return CSL_REFUSED;
    // Check and cache requests go on to bitSet with their operation instead of ending here.
    return bitSet(port->parent, PORT_MDI_SEL, port->id, value == MDI_MDIX, set_op);
}

// ---- the slot -------------------------------------------------------------------------------

int sw4_plugin(element *sl)
{
    // Set before the default plug-in runs, so that the flag is already there during it.
    sl->flags |= ELEM_KEEPS_CONFIG;
    return default_asbt_slot_plugin(sl);
}

int sw4_hardware_setup(element *sl)
{
    // An unmanaged module is left as it is, and the set-up still counts as done.
    if (!is_manageable(sl))
        return 0;
    // Here p counts from 0 and fills registers 220 to 223. The single flush after the loop covers
    // all four writes.
    for (int32_t p = 0; p < SW4_PORTS; p++)
        setReg(sl->pout, static_cast<int32_t>(SW4_REG_PHY_SETUP) + p, SW4_PHY_SETUP);
    generic_reg_flush(sl);
    return 0;
}

void sw4_get_max_led(element *, int32_t *count)
{
    *count = SW4_LEDS;
}

int sw4_get_led_description(element *, int led, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    // The text is chosen from parity alone and used only if the number is in range. LED 0 would
    // pick "LNK/ACT" here, but the test below turns it into the unknown text.
    const char *text = led == 1 ? "PWR/NMS" : led % 2 == 0 ? "LNK/ACT" : "FDX";
    if (led >= 1 && led <= SW4_LEDS)
        snprintf(buf, static_cast<size_t>(size), "%s", text);
    else
        snprintf(buf, static_cast<size_t>(size), "<unknown LED %d>", led);
    return 0;
}

// The children map is indexed by port number from 1. A number outside the range or a slot without
// a map gives null, which sw4_port_led takes as a dark LED.
element *sw4_port(element *sl, int32_t n)
{
    return n >= 1 && n <= sl->nmaxchildren && sl->children_map ? sl->children_map[n] : nullptr;
}

// Works out one of a port's two LEDs. A missing or absent port, or a link state that cannot be
// read, gives off for both.
int32_t sw4_port_led(element *port, bool link_led)
{
    uint32_t link = 0;
    // The null test has to stay first, as the later conditions use the port.
    if (!port || !(port->flags & ELEM_PRESENT) || bitGet(port->parent, PORT_LINK, port->id, &link, GET_OP_OPER) != 0)
        return LED_OFF;
    const PortOps *ops = to_port(port)->port_ops;
    int32_t v = 0;
    if (link_led) {
        if (!link || ops->getSpeed(port, &v, GET_OP_OPER) != 0)
            return LED_OFF;
        // Green stands for 100 Mb/s and amber for 10. Any other reading leaves the LED dark.
        return v == SW4_SPEED_100 ? LED_GREEN : v == SW4_SPEED_10 ? LED_AMBER : LED_OFF;
    }
    // Without a link, negotiation has not settled a duplex mode, so the LED is off. With
    // negotiation off the duplex is a fixed setting, and the LED shows it even without a link.
    if (!link && sw4_aneg_on(port, GET_OP_OPER))
        return LED_OFF;
    return ops->getDuplex(port, &v, GET_OP_OPER) == 0 && v == SW4_DUPLEX_FULL ? LED_GREEN : LED_OFF;
}

void sw4_get_led_color(element *sl, int led, int32_t *colour)
{
    if (led < 1 || led > SW4_LEDS) {
        *colour = LED_OFF;
        return;
    }
    if (led == 1) {
        *colour = LED_GREEN;
        return;
    }
    *colour = sw4_port_led(sw4_port(sl, led / 2), led % 2 == 0);
}

// ---- tables ---------------------------------------------------------------------------------

const ElementOps sw4_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.csl_adjust = the_4sw_r_Port_csl_adjust;
    return ops;
}();

// Speed and duplex keep their default operations, and sw4_port_led reaches them through this
// table.
const PortOps sw4_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getMDIPinout = sw4_get_mdi_pinout;
    ops.setMDIPinout = sw4_set_mdi_pinout;
    ops.getAutoNegAd = sw4_get_auto_neg_ad;
    ops.setAutoNegAd = sw4_set_auto_neg_ad;
    ops.getAutoNegEditable = sw4_get_auto_neg_editable;
    return ops;
}();

const port_driver sw4_port_driver = {.elem_ops = &sw4_port_elem_ops, .port_ops = &sw4_port_ops};

// Each port has its own row, so a change of SW4_PORTS needs the override list changed along with
// it.
#define SW4_OVERRIDE(p) {.port = (p), .variant = 0, .code_source = 0, .code = SW4_PORT_CODE_RJ45, .driver = &sw4_port_driver}
const port_override sw4_overrides[] = {
    SW4_OVERRIDE(1), SW4_OVERRIDE(2), SW4_OVERRIDE(3), SW4_OVERRIDE(4),
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const ElementOps sw4_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.plugin = sw4_plugin;
    ops.hardware_setup = sw4_hardware_setup;
    ops.con_open = default_asbt_slot_con_open;
    ops.con_close = default_asbt_slot_con_close;
    return ops;
}();

const SlotOps sw4_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getMaxLed = sw4_get_max_led;
    ops.getLedColor = sw4_get_led_color;
    ops.getLedDescription = sw4_get_led_description;
    return ops;
}();

}  // namespace

// There are no separate pin registers: the status registers are read from the pout block too.
// led_count stays 0, and the number of LEDs comes from getMaxLed.
const slot_driver vx520_4sw_r_driver = {.reset = SW4_RESET_OPERATING,
                                        .operation_type = SW4_OPTYPE_SWITCH,
                                        .portmap_variant = 0,
                                        .led_count = 0,
                                        .port_data_rows = 0,
                                        .model_suffix = 0,
                                        .pout_count = SW4_POUT_REGS,
                                        .pin_count = 0,
                                        .slot_ops = &sw4_slot_ops,
                                        .elem_ops = &sw4_elem_ops,
                                        .bits = sw4_bits,
                                        .overrides = sw4_overrides,
                                        .descriptions = nullptr,
                                        .firmware = nullptr,
                                        .dip_rows = nullptr,
                                        .dip_count = 0};
