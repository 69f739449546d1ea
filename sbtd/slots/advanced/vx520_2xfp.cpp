// The two-port XFP repeater modules (board ids 417, vx520_2xfp_driver, and
// 551, vx520_2xfp_et_driver, whose engine arbitrates the XFP bus with the
// module's own controller).  The XFPs sit behind the proxy engine.  A port's
// loopback is realised in the XFPs themselves: line side in its own XFP,
// or else XFI side in the partner's.  The module's PORT_LOOPBACK admin bits
// hold the wanted loopback; every port poll pushes them into the XFPs, so a
// loopback follows an XFP swap.
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/advanced/vx520_converter.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

#include <iterator>

namespace {

// ---- registers (pout, 8-bit) ------------------------------------------------------------------
constexpr uint32_t X2_REG_DIP = 1;           // b0 LIN, b1 management disabled, both low
constexpr uint32_t X2_REG_LIN = 2;
constexpr uint32_t X2_REG_TXEN = 72;         // bit p - 1: port p's transmitter off
constexpr uint32_t X2_REG_LOOPBACK_DIP = 198;  // bit p - 1, low
constexpr uint32_t X2_REG_PHY_RESET = 204;
constexpr uint32_t X2_REG_MARK = 251;        // b4 configured, b(4 + p) port p's loopback
constexpr uint32_t X2_REG_VERSION = 255;
constexpr uint32_t X2_REG_PE_ARB = 227;      // -ET: b0 bus request, b1 bus grant
constexpr int32_t X2_REGS = 256;
constexpr int32_t X2_PMEM_SIZE = 2;

constexpr int32_t X2_PORT1 = 1, X2_PORT2 = 2, X2_PORTS = 2;
constexpr uint32_t X2_CODE_XFP = 197;
constexpr uint32_t X2_TAG_LIN = 280;
constexpr int X2_LEDS = 5;

// The XFP: the signal-conditioner control byte (lower memory) and the
// loopback support byte (identification page, 164 = base image index 36).
constexpr uint32_t XFP_DEV = 0x50;
constexpr int32_t XFP_SCC = 1;
constexpr uint8_t XFP_SCC_LINE_LOOP = 0x04, XFP_SCC_XFI_LOOP = 0x02;
constexpr int XFP_LOOP_CAPS = 164 - 128;
constexpr uint8_t XFP_CAN_LINE_LOOP = 0x02, XFP_CAN_XFI_LOOP = 0x01;

// ---- the XFPs ---------------------------------------------------------------------------------

const sg_eeprom_cache &x2_sg(element *port)
{
    return to_port(port)->sg;
}

// Both the identification and the diagnostics image are current.
bool x2_identified(element *port)
{
    const sg_eeprom_cache &c = x2_sg(port);
    return c.present && c.std_ok && c.dd_ok == SG_DD_VALID;
}

bool x2_can_line(element *port)
{
    return x2_sg(port).base[XFP_LOOP_CAPS] & XFP_CAN_LINE_LOOP;
}

bool x2_can_xfi(element *port)
{
    return x2_sg(port).base[XFP_LOOP_CAPS] & XFP_CAN_XFI_LOOP;
}

uint8_t x2_scc(element *port)
{
    return x2_sg(port).diag[XFP_SCC];
}

// The other port of the same slot, or null.
element *x2_partner(element *port)
{
    element *sl = port->parent;
    int32_t other = port->id == X2_PORT1 ? X2_PORT2 : port->id == X2_PORT2 ? X2_PORT1 : 0;
    if (other == 0 || !sl || !sl->children_map || other > sl->nmaxchildren)
        return nullptr;
    return sl->children_map[other];
}

// ---- slot -------------------------------------------------------------------------------------

int x2_slot_plugin(element *e)
{
    e->pmem = reallocRegs(e->pmem, X2_PMEM_SIZE, 8);
    if (!e->pmem)
        return 1;
    e->flags |= ELEM_KEEPS_CONFIG;
    return default_asbt_slot_plugin(e);
}

// The loopbacks start off; written with the next flush.
int x2_hardware_setup(element *e)
{
    for (int32_t p = X2_PORT1; p <= X2_PORTS; p++)
        bitSet(e, PORT_LOOPBACK, p, 0, SET_OP_COMMIT);
    return 0;
}

// Both ports share one LIN setting.
int x2_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    if (tag == X2_TAG_LIN)
        return 1;
    return default_slot_kid_same_group(parent, tag, a, b);
}

void x2_get_max_led(element *, int32_t *count)
{
    *count = X2_LEDS;
}

int x2_get_led_description(element *, int led, char *buf, int size)
{
    static constexpr const char *names[X2_LEDS] = {"PWR/NMS", "DD", "SP", "DD", "SP"};
    return vx520_led_description(names, led, buf, size);
}

bool x2_bit(element *sl, uint32_t func, int32_t port)
{
    uint32_t v = 0;
    return bitGet(sl, func, port, &v, GET_OP_ADMIN) == 0 && v != 0;
}

// The table has no PORT_DD_LED_ON: the two colour bits the pluggable
// driver writes decide, neither meaning off.
int32_t x2_dd_colour(element *sl, int32_t port)
{
    if (x2_bit(sl, PORT_DD_LED_GREEN, port))
        return VX520_LED_GREEN;
    if (x2_bit(sl, PORT_DD_LED_YELLOW, port))
        return VX520_LED_AMBER;
    return VX520_LED_OFF;
}

int32_t x2_sp_colour(element *sl, int32_t port)
{
    if (!x2_bit(sl, PORT_PO_PRESENT, port))
        return VX520_LED_OFF;
    return x2_bit(sl, PORT_SD, port) ? VX520_LED_GREEN : VX520_LED_AMBER;
}

// 1 the module; 2 and 3 DD and SP of port 1, 4 and 5 of port 2.
void x2_get_led_color(element *e, int led, int32_t *colour)
{
    *colour = VX520_LED_OFF;
    if (led == 1)
        *colour = VX520_LED_GREEN;
    else if (led >= 2 && led <= X2_LEDS)
        *colour = led % 2 == 0 ? x2_dd_colour(e, led / 2) : x2_sp_colour(e, led / 2);
}

// ---- ports ------------------------------------------------------------------------------------

int x2_set_loopback(element *e, int32_t value, int set_op)
{
    if (!is_manageable(e) || (value != TWO_STATE_OFF && value != TWO_STATE_ON))
        return CSL_REFUSED;
    element *partner = x2_partner(e);
    bool own = x2_identified(e) && x2_can_line(e);
    bool by_partner = partner && x2_identified(partner) && x2_can_xfi(partner);
    if (!own && !by_partner)
        return CSL_REFUSED;
    if (bitSet(e->parent, PORT_LOOPBACK, e->id, value == TWO_STATE_ON, set_op) != 0)
        sbmlog(LOG_DEBUG, nullptr, "%s: bitSet PORT_LOOPBACK %d failed\n", ll_name(e), set_op);
    return 0;
}

// What the XFPs do now.
int32_t x2_oper_loopback(element *e)
{
    if (!x2_identified(e))
        return TWO_STATE_NOT_SUPPORTED;
    if (x2_scc(e) & XFP_SCC_LINE_LOOP)
        return TWO_STATE_ON;
    if (x2_can_line(e))
        return TWO_STATE_OFF;
    element *partner = x2_partner(e);
    if (!partner)
        return TWO_STATE_OFF;
    if (x2_identified(partner) && (x2_scc(partner) & XFP_SCC_XFI_LOOP))
        return TWO_STATE_ON;
    if (x2_can_xfi(partner))
        return TWO_STATE_OFF;
    return TWO_STATE_NOT_SUPPORTED;
}

int x2_get_loopback(element *e, int32_t *value, int get_op)
{
    switch (get_op) {
    case GET_OP_DEFAULT:
    case GET_OP_ADMIN:
    case GET_OP_JUMPER:
        return default_port_get_loopback(e, value, get_op);
    case GET_OP_OPER:
        *value = x2_oper_loopback(e);
        return 0;
    default:
        sbmlog(LOG_ERR, nullptr, "%s: bad get_op %d\n", ll_name(e), get_op);
        *value = TWO_STATE_NOT_SUPPORTED;
        return 0;
    }
}

// Transparent: the module repeats whatever comes.
int x2_get_proto(element *, int32_t *value, int)
{
    *value = 2;
    return 0;
}

// The port's poll: the pluggable's, then the wanted loopbacks pushed into
// the XFP's control byte.
int x2_update_loopback(element *e)
{
    int rc = sg_port_poll(e);
    if (!is_manageable(e))
        return rc;
    element *sl = e->parent;
    element *partner = x2_partner(e);
    uint32_t mine = 0, theirs = 0;
    if (bitGet(sl, PORT_LOOPBACK, e->id, &mine, GET_OP_ADMIN) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: failed to get LOOPBACK hw cache\n", ll_name(e));
        return rc;
    }
    if (partner && bitGet(sl, PORT_LOOPBACK, partner->id, &theirs, GET_OP_ADMIN) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: failed to get LOOPBACK hw cache for %s\n", ll_name(e), ll_name(partner));
        return rc;
    }
    if (!x2_identified(e))
        return rc;
    uint8_t scc = x2_scc(e);
    uint8_t next = scc;
    auto put = [&next](uint8_t bit, bool on) { next = static_cast<uint8_t>(on ? next | bit : next & ~bit); };
    if (x2_can_line(e))
        put(XFP_SCC_LINE_LOOP, mine != 0);
    if (x2_can_xfi(e) && partner && x2_identified(partner)) {
        // A partner that loops on its own line side needs no help from here;
        // only a loop it no longer wants is taken down.
        if (!x2_can_line(partner))
            put(XFP_SCC_XFI_LOOP, theirs != 0);
        else if (theirs == 0)
            put(XFP_SCC_XFI_LOOP, false);
    }
    if (next == scc)
        return rc;
    sbmlog(LOG_DEBUG, nullptr, "%s flush_out SCC=%02x\n", ll_name(e), next);
    i2c_cmd request = {
        .flags = I2C_F_WRITE,
        .dev = XFP_DEV,
        .offset = XFP_SCC,
        .len = 1,
        .target = 0,
        .data = &next,
    };
    if (generic_i2c(e, &request) != 1)
        sbmlog(LOG_WARNING, nullptr, "%s: %s SCC flush failed\n", "update_loopback", ll_name(e));
    else
        to_port(e)->sg.diag[XFP_SCC] = next;
    return rc;
}

// ---- tables -----------------------------------------------------------------------------------

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

#define X2_ROW(f, r, b, i, m, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = (m), .flags = (fl), .value = 0}
#define X2_FOLLOW(t) {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0, .follow = (t)}

// Later rows win: the module's own after the shared tables.
#define X2_OWN_ROWS                                                                                    \
    X2_ROW(SLOT_LIN, X2_REG_DIP, 0, 0, 0, DIP | BIT_INVERT),                                           \
    X2_ROW(SLOT_MNG_DISABLE, X2_REG_DIP, 1, 0, 0, DIP | BIT_INVERT),                                   \
    X2_ROW(PORT_LOOPBACK, X2_REG_LOOPBACK_DIP, 0, 0, X2_PORTS, DIP | BIT_INVERT | BIT_STRIDE_BIT),    \
    X2_ROW(PORT_PHY_RESET, X2_REG_PHY_RESET, 0, 0, 0, CTL),                                            \
    X2_ROW(PORT_LIN, X2_REG_LIN, 0, 0, 0, CTL),                                                         \
    X2_ROW(PORT_LIN, X2_REG_LIN, 0, 0, 0, ST),                                                          \
    X2_ROW(HW_CONFIGURED, X2_REG_MARK, 4, 0, 0, CTL),                                                  \
    X2_ROW(PORT_LOOPBACK, X2_REG_MARK, 5, 0, X2_PORTS, CTL | BIT_STRIDE_BIT),                          \
    X2_ROW(PORT_ENABLE, X2_REG_TXEN, 0, 0, X2_PORTS, ST | BIT_INVERT | BIT_STRIDE_BIT),                 \
    X2_ROW(PORT_TXDIS, X2_REG_TXEN, 0, 0, X2_PORTS, ST | BIT_STRIDE_BIT),                              \
    X2_ROW(FPGA_VERSION, X2_REG_VERSION, 0, 0, 0, ST | bit_width(8))

const BitEntry x2_bits[] = {
    X2_FOLLOW(vx520_default_pe_bits),
    X2_FOLLOW(vx520_default_asbt_bits),
    X2_OWN_ROWS,
    X2_ROW(FUNC_END, 0, 0, 0, 0, 0),
};

const BitEntry x2_et_bits[] = {
    X2_FOLLOW(vx520_default_pe_bits),
    X2_ROW(PE_BUSREQ, X2_REG_PE_ARB, 0, 0, 0, CTL),
    X2_ROW(PE_BUSGNT, X2_REG_PE_ARB, 1, 0, 0, CTL),
    X2_FOLLOW(vx520_default_asbt_bits),
    X2_OWN_ROWS,
    X2_ROW(FUNC_END, 0, 0, 0, 0, 0),
};

const dip_row x2_dip_rows[] = {
    {SW1_F01, 0, "N/A", "N/A", "SW1_1", "SW1_1"},
    {SW1_F02, 0, "N/A", "N/A", "SW1_2", "SW1_2"},
    {SW1_F03, 0, "N/A", "N/A", "SW1_3", "SW1_3"},
    {SW1_F04, 0, "N/A", "N/A", "SW1_4", "SW1_4"},
    {SLOT_MNG_DISABLE, 0, "Managed", "Unmanaged", "SW2_1", "SW2_1: NM Mgmt"},
    {SLOT_LIN, 0, "Disable", "Enable", "SW2_2", "SW2_2: LIN"},
    {SW2_F03, 0, "N/A", "N/A", "SW2_3", "SW2_3"},
    {SW2_F04, 0, "N/A", "N/A", "SW2_4", "SW2_4"},
};
static_assert(std::size(x2_dip_rows) == 8);

const ElementOps x2_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    sg_port_elem_ops_fill(&ops);
    ops.plugin = sg_port_plugin;
    ops.poll = x2_update_loopback;
    return ops;
}();

const PortOps x2_port_ops = [] {
    PortOps ops = default_gport_ops;
    default_asbt_port_ops_fill(&ops);
    ops.getLoopback = x2_get_loopback;
    ops.setLoopback = x2_set_loopback;
    ops.getProto = x2_get_proto;
    ops.setSpeed = port_set_not_supported;
    ops.getLIN = bothport_get_lin;
    ops.setLIN = bothport_set_lin;
    return ops;
}();

const port_driver x2_port_driver = {.elem_ops = &x2_port_elem_ops, .port_ops = &x2_port_ops};

const port_override x2_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = X2_CODE_XFP, .driver = &x2_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const ElementOps x2_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    vx520_pe_slot_elem_ops_fill(&ops);
    ops.plugin = x2_slot_plugin;
    ops.hardware_setup = x2_hardware_setup;
    ops.kid_same_group = x2_kid_same_group;
    return ops;
}();

const SlotOps x2_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getMaxLed = x2_get_max_led;
    ops.getLedColor = x2_get_led_color;
    ops.getLedDescription = x2_get_led_description;
    return ops;
}();

constexpr slot_driver x2_record(const BitEntry *bits)
{
    return {
        .reset = 2,
        .operation_type = 4,
        .portmap_variant = 0,
        .led_count = 0,
        .port_data_rows = 0,
        .model_suffix = 0,
        .pout_count = X2_REGS,
        .pin_count = 0,
        .slot_ops = &x2_slot_ops,
        .elem_ops = &x2_slot_elem_ops,
        .bits = bits,
        .overrides = x2_overrides,
        .descriptions = nullptr,
        .firmware = nullptr,
        .dip_rows = x2_dip_rows,
        .dip_count = static_cast<int32_t>(std::size(x2_dip_rows)),
    };
}

}  // namespace

const slot_driver vx520_2xfp_driver = x2_record(x2_bits);
const slot_driver vx520_2xfp_et_driver = x2_record(x2_et_bits);
