// The cross-point card built into the LQD layer-1 box, slot 2 of the box:
// boards 275 and 350 (34 and 32 SFP ports, layer1_slot_driver) and 317 and
// 351 (the same with a clock-and-data-recovery stage per port,
// layer1_plus_cdr_slot_driver).  Any port can be fed from any other port of
// the card through its one cross-point chip; connections never leave the
// card.  The chip and the CDR chips are reached through registers of the
// box FPGA, whose image the card shares (lqd.cpp); the ports are pluggable
// SFP ports whose zone ifIndex (port.src_ifindex) is their source.
//
// Left out: reading the connections back after a restart; the card's
// set-up restores the default pairing instead.
#include "sbtd/chassis/layer1.h"
#include "sbtd/chassis/lqd.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "sbtd/ports/sfp_gbic.h"
#include "libhearth/clock.h"
#include "libtagtree/mib_octet.h"

#include <syslog.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// ---- box FPGA registers the card uses (pout, 8-bit) ----
constexpr int32_t REG_SETUP = 3;             // written 0 at set-up
constexpr int32_t REG_XP_OUTPUT = 94;        // cross-point register addressed (an output: a connection)
constexpr int32_t REG_XP_INPUT = 95;         // value written to it (an input number; 0 none)
constexpr int32_t REG_XP_CONTROL = 97;
constexpr uint32_t XP_RUN = 0x02;            // low holds the chip in reset
constexpr uint32_t XP_SETUP_BITS = 0x0E;     // run, and bits 2-3 as the set-up leaves them
constexpr int32_t REG_CDR_ACCESS = 98;       // CDR channel and register addressed
constexpr uint32_t CDR_CHANNEL_SHIFT = 6;
constexpr uint32_t CDR_REG_MASK = 0x3F;
constexpr int32_t REG_CDR_DATA = 99;         // + CDR chip
constexpr int32_t REG_CDR_CONTROL = 108;
constexpr uint32_t CDR_ENABLE = 0x01;        // set at set-up of the plus-CDR card

// ---- cross-point addresses ----
constexpr uint32_t XP_INPUT_REGS_FIRST = 128;  // per-input registers
constexpr uint32_t XP_INPUT_REGS_SETUP = 3;
constexpr uint32_t XP_INPUT_REGS_BASE = 64;    // their last is (ports + 64) * 2 - 1

// ---- ports and ifIndex ----
constexpr int32_t MAX_PORTS = 34;
constexpr int32_t IFINDEX_CHASSIS = 100000;
constexpr int32_t IFINDEX_SLOT = 1000;
constexpr int32_t IFINDEX_SLOTS = 100;

// ---- the plus-CDR port's rate (pmem, one 32-bit register) ----
constexpr int32_t PMEM_RATE = 0;
constexpr int32_t PMEM_REGS = 1;
constexpr int32_t PMEM_WIDTH = 32;
constexpr int32_t RATE_DEFAULT = 1250;       // Mb/s
constexpr int32_t PROTO_IN_USE = 1;
constexpr uint32_t PROTO_CAPS_BYTES = 7;
constexpr uint8_t PROTO_CAPS_FIRST = 0x80 >> PROTO_IN_USE;

// Output numbers of ports 1-34 on the chip.
constexpr std::array<uint8_t, MAX_PORTS> output_number = {32, 30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10,
                                                          8,  6,  4,  2,  0,  1,  3,  5,  7,  9,  11, 13,
                                                          15, 17, 19, 21, 23, 25, 27, 29, 31, 33};

// ---- CDR tables ----
struct rate_range {
    int32_t min, max;  // Mb/s, both inclusive
};

constexpr int CDR_CLASSES = 32;  // class 0 is rate 0

// Row n is class n; row 0 stands for rate 0 and is never searched.
constexpr std::array<rate_range, CDR_CLASSES> rate_classes = {{
    {0, 0},       {3000, 3250}, {2850, 3000}, {2510, 2700}, {2370, 2550}, {2130, 2230}, {1960, 2050},
    {1500, 1625}, {1425, 1500}, {1255, 1350}, {1185, 1275}, {1065, 1115}, {980, 1025},  {750, 813},
    {713, 750},   {628, 675},   {593, 638},   {533, 558},   {490, 513},   {375, 406},   {356, 375},
    {314, 338},   {296, 319},   {266, 279},   {245, 256},   {188, 203},   {178, 188},   {157, 169},
    {148, 159},   {133, 139},   {123, 128},   {94, 102},
}};

constexpr int CDR_REGS = 14;
// The CDR registers a class sets, in the order they are written.
constexpr std::array<uint8_t, CDR_REGS> cdr_regs = {0, 1, 2, 3, 4, 5, 6, 7, 9, 14, 15, 16, 18, 32};
using cdr_values = std::array<uint8_t, CDR_REGS>;

constexpr int CDR_REG2 = 2, CDR_REG16 = 11;  // indexes into cdr_regs
constexpr int CLASS_REG2_WIDE = 10, CLASS_REG16_SET = 4;

constexpr cdr_values class0_values = {0x14, 0x3A, 0x3B, 0x08, 0x01, 0xC2, 0x39, 0x24, 0x80, 0x00, 0x3C, 0x00, 0x98, 0x22};
constexpr cdr_values class1_values = {0x14, 0x3A, 0x3B, 0x08, 0x01, 0xC2, 0x39, 0x54, 0x80, 0x00, 0x3C, 0x00, 0x88, 0x22};
constexpr cdr_values class13_values = {0x50, 0x3A, 0x3B, 0x08, 0x01, 0xC2, 0x39, 0x54, 0x80, 0x02, 0x3C, 0x00, 0x88, 0x22};

// Classes 0, 1 and 13 are the board's values.  The others are not board
// data: class 1's bytes for CDR registers 0, 3, 7 and 14, with the two
// registers known to differ (2 in class 10, 16 in class 4) set.
constexpr std::array<cdr_values, CDR_CLASSES> class_values = [] {
    std::array<cdr_values, CDR_CLASSES> t{};
    for (auto &row : t)
        row = class1_values;
    t[0] = class0_values;
    t[13] = class13_values;
    t[CLASS_REG2_WIDE][CDR_REG2] = 0x48;
    t[CLASS_REG16_SET][CDR_REG16] = 0x04;
    return t;
}();

// Channels of the four ports a CDR chip serves, in port order.
constexpr std::array<uint8_t, 4> cdr_channel_of = {0, 3, 1, 2};
constexpr int32_t PORTS_PER_CDR = 4;
constexpr uint32_t CDR_CHIP_SHIFT = 4;
constexpr uint32_t CDR_CHANNEL_MASK = 0x03;

int32_t layer1_card_ports(const element *card)
{
    const slot *s = to_slot(const_cast<element *>(card));
    return std::min(s->row ? s->row->ports : card->nmaxchildren, MAX_PORTS);
}

int layer1_flush(element *card)
{
    if (generic_reg_flush(card) == 0)
        return 0;
    sbmlog(LOG_WARNING, nullptr, "%s: cross-point card registers not written\n", card->loc.text);
    return -1;
}

// Sets a register and writes it at once.
int layer1_write(element *card, int32_t reg, uint32_t value)
{
    setReg(card->pout, reg, value);
    return layer1_flush(card);
}

element *layer1_card_of(element *port)
{
    element *card = port->parent;
    SB_ASSERT_TEXT(card && card->type == ELEMENT_SLOT, "elem_slot->type==ELEMENT_SLOT");
    return card;
}

void layer1_log_time(void)
{
    timeval tv{};
    clock_gettimeofday(&tv);
    sbmlog(LOG_DEBUG, nullptr, "I am here to init xp %d, %d\n", static_cast<int>(tv.tv_sec),
           static_cast<int>(tv.tv_usec));
}

// Whether a source ifIndex names a port of this port's own card: the same
// box (chassis) and the card's slot.
bool layer1_source_on_card(element *port, int32_t s)
{
    element *card = layer1_card_of(port);
    return s / IFINDEX_CHASSIS == loc_chassis(&port->loc) && (s / IFINDEX_SLOT) % IFINDEX_SLOTS == card->id;
}

Regs *layer1_rate_image(element *port)
{
    Regs *r = port->pmem;
    if (r && r->nregs > PMEM_RATE && r->width == PMEM_WIDTH)
        return r;
    sbmlog(LOG_ERR, nullptr, "%s: the port has no CDR rate (not plugged in)\n", port->loc.text);
    return nullptr;
}

// Programs the port's CDR from class `from` (-1: unknown) to class `to`:
// the registers whose values differ.  0, or -1 at the first failed write.
int layer1_program_cdr(element *port, int from, int to)
{
    element *card = layer1_card_of(port);
    const int32_t cdr = layer1_port_cdr(port->id);
    if (cdr < 0 || !card->pout) {
        sbmlog(LOG_ERR, nullptr, "%s: the port has no CDR\n", port->loc.text);
        return -1;
    }
    const uint32_t chip = static_cast<uint32_t>(cdr) >> CDR_CHIP_SHIFT;
    const uint32_t channel = static_cast<uint32_t>(cdr) & CDR_CHANNEL_MASK;
    const cdr_values &now = class_values[static_cast<size_t>(to)];
    for (int k = 0; k < CDR_REGS; k++) {
        if (from >= 0 && class_values[static_cast<size_t>(from)][k] == now[k])
            continue;
        if (layer1_write(card, REG_CDR_ACCESS, channel << CDR_CHANNEL_SHIFT | (cdr_regs[k] & CDR_REG_MASK)) != 0 ||
            layer1_write(card, REG_CDR_DATA + static_cast<int32_t>(chip), now[k]) != 0)
            return -1;
    }
    return 0;
}

}  // namespace

// ---- tables of the card ---------------------------------------------------------------

int32_t layer1_output_number(int32_t port)
{
    return port >= 1 && port <= MAX_PORTS ? output_number[static_cast<size_t>(port - 1)] : -1;
}

int32_t layer1_input_number(int32_t port)
{
    return port > 0 ? 2 * port - 1 : 0;
}

int32_t layer1_port_cdr(int32_t port)
{
    if (port < 1 || port > MAX_PORTS)
        return -1;
    const int32_t chip = (port - 1) / PORTS_PER_CDR;
    return chip << CDR_CHIP_SHIFT | cdr_channel_of[static_cast<size_t>((port - 1) % PORTS_PER_CDR)];
}

int layer1_rate_class(int32_t rate)
{
    if (rate == 0)
        return 0;
    for (int n = 1; n < CDR_CLASSES; n++)
        if (rate >= rate_classes[static_cast<size_t>(n)].min && rate <= rate_classes[static_cast<size_t>(n)].max)
            return n;
    return -1;
}

// ---- connections ------------------------------------------------------------------------

int set_xp(element *card, int32_t i, int32_t o, int set_op)
{
    const int32_t ports = layer1_card_ports(card);
    if (o < 1 || o > ports || i < 0 || i > ports)
        return 1;
    if (!card->pout) {
        sbmlog(LOG_ERR, nullptr, "%s: the card has no register image\n", card->loc.text);
        return 1;
    }
    // Below a commit the image alone: a later flush must not connect.
    auto store = set_op == SET_OP_COMMIT ? setReg : __setReg;
    store(card->pout, REG_XP_OUTPUT, static_cast<uint32_t>(layer1_output_number(o)));
    store(card->pout, REG_XP_INPUT, static_cast<uint32_t>(layer1_input_number(i)));
    if (set_op == SET_OP_COMMIT && layer1_flush(card) != 0) {
        dropRegWrites(card->pout, REG_XP_OUTPUT, REG_XP_INPUT);
        return 1;
    }
    return 0;
}

namespace {

// Steps of the set-up after the first line: the chip reset and left
// running, every input register set, the default pairs connected.  0, or
// -1 at the first failed write (a box that does not answer is not asked
// a hundred times more).
int layer1_reset_crosspoint(element *card)
{
    const int32_t ports = layer1_card_ports(card);
    const uint32_t control = getReg(card->pout, REG_XP_CONTROL);
    if (layer1_write(card, REG_XP_CONTROL, control & ~XP_RUN) != 0 ||
        layer1_write(card, REG_XP_CONTROL, control | XP_RUN) != 0 ||
        layer1_write(card, REG_XP_CONTROL, control | XP_SETUP_BITS) != 0)
        return -1;
    const uint32_t last = static_cast<uint32_t>(ports + XP_INPUT_REGS_BASE) * 2 - 1;
    for (uint32_t r = XP_INPUT_REGS_FIRST; r <= last; r++) {
        setReg(card->pout, REG_XP_OUTPUT, r);
        setReg(card->pout, REG_XP_INPUT, XP_INPUT_REGS_SETUP);
        if (layer1_flush(card) != 0)
            return -1;
    }
    for (int32_t p = 1; p <= ports; p++)
        if (set_xp(card, p % 2 ? p + 1 : p - 1, p, SET_OP_COMMIT) != 0)
            return -1;
    return 0;
}

}  // namespace

int xp32_init_crosspoint(element *card)
{
    if (!card->pout) {
        sbmlog(LOG_ERR, nullptr, "%s: the card has no register image\n", card->loc.text);
        return 0;
    }
    layer1_log_time();
    if (layer1_reset_crosspoint(card) != 0)
        sbmlog(LOG_ERR, nullptr, "%s: cross-point set-up abandoned\n", card->loc.text);
    layer1_log_time();
    return 0;
}

// ---- slot operations ------------------------------------------------------------------------

int layer1_slot_plugin(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    e->flags |= ELEM_XP_MAPPING;
    return default_slot_plugin(e);
}

int layer1_slot_hardware_setup(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    if (e->pout)
        layer1_write(e, REG_SETUP, 0);
    return xp32_init_crosspoint(e);
}

int layer1_plus_cdr_slot_hardware_setup(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    if (e->pout)
        layer1_write(e, REG_CDR_CONTROL, getReg(e->pout, REG_CDR_CONTROL) | CDR_ENABLE);
    return layer1_slot_hardware_setup(e);
}

// ---- port operations ------------------------------------------------------------------------

int layer1_port_plugin(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    e->flags |= ELEM_XP_MAPPING;
    return sg_port_plugin(e);
}

int layer1_plus_cdr_port_plugin(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    e->flags |= ELEM_XP_MAPPING;
    e->pmem = reallocRegs(e->pmem, PMEM_REGS, PMEM_WIDTH);
    __setReg(e->pmem, PMEM_RATE, RATE_DEFAULT);
    return sg_port_plugin(e);
}

int layer1_port_set_zone_ifindex(element *e, int32_t s, int set_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    if (s != 0 && !layer1_source_on_card(e, s))
        return CSL_REFUSED;
    element *card = layer1_card_of(e);
    const int32_t source = s % IFINDEX_SLOT;
    // A source ifIndex without its port part names no port.
    const bool no_port = s != 0 && source == 0;
    switch (set_op) {
    case SET_OP_SUPPORTED:
        return 0;
    case SET_OP_CHECK:
        return !no_port && source <= layer1_card_ports(card) && (card->flags & ELEM_XP_MAPPING) ? 0 : -1;
    case SET_OP_CACHE:
    case SET_OP_COMMIT:
        if (no_port || set_xp(card, source, e->id, set_op) != 0)
            return -1;
        to_port(e)->src_ifindex = static_cast<uint32_t>(s);
        return 0;
    case SET_OP_RESTORE_DEFAULT:
        // The store turns a restore of the source into a commit of its
        // default; nothing else is restored here.
        return CSL_REFUSED;
    default:
        return -1;
    }
}

int layer1_plus_cdr_get_rate(element *e, int32_t *rate, int get_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    if (get_op == GET_OP_DEFAULT) {
        *rate = RATE_DEFAULT;
        return 0;
    }
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    const Regs *r = layer1_rate_image(e);
    if (!r)
        return CSL_NO_VALUE;
    *rate = static_cast<int32_t>(getReg(r, PMEM_RATE));
    return 0;
}

int layer1_plus_cdr_set(element *e, int32_t rate, int set_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    const int to = layer1_rate_class(rate);
    if (to < 0) {
        sbmlog(LOG_WARNING, nullptr, "%s: no CDR rate class holds %d Mb/s\n", e->loc.text, static_cast<int>(rate));
        return -1;
    }
    Regs *r = layer1_rate_image(e);
    if (!r)
        return -1;
    // A check changes nothing: the request may still be refused elsewhere.
    if (set_op == SET_OP_CHECK)
        return 0;
    if (set_op != SET_OP_CACHE && set_op != SET_OP_COMMIT)
        return -1;
    if (set_op == SET_OP_COMMIT) {
        const int from = layer1_rate_class(static_cast<int32_t>(getReg(r, PMEM_RATE)));
        // The rate stays the old one after a failed write, so that the next
        // try writes every register that may still differ.
        if (from != to && layer1_program_cdr(e, from, to) != 0)
            return -1;
    }
    __setReg(r, PMEM_RATE, static_cast<uint32_t>(rate));
    return 0;
}

int layer1_plus_cdr_get_proto(element *e, int32_t *value, int get_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    if (get_op != GET_OP_ADMIN && get_op != GET_OP_OPER)
        return CSL_NO_VALUE;
    *value = PROTO_IN_USE;
    return 0;
}

int layer1_plus_cdr_get_proto_caps(element *e, MIB_OctetString *caps, int)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    if (!caps || caps->max_len < 1)
        return -1;
    const uint32_t n = std::min(caps->max_len, PROTO_CAPS_BYTES);
    memset(caps->data, 0, n);
    caps->data[0] = PROTO_CAPS_FIRST;
    caps->cur_len = n;
    return 0;
}

// ---- tables and records ---------------------------------------------------------------------

namespace {

const PortOps layer1_port_ops = [] {
    PortOps ops = default_gport_ops;
    sg_port_ops_fill(&ops);
    ops.setRMChassis = port_set_not_supported;
    ops.setRMSlot = port_set_not_supported;
    ops.setRMPort = port_set_not_supported;
    ops.getZoneIfIndex = hd_lqd_port_get_zone_ifindex;
    ops.setZoneIfIndex = layer1_port_set_zone_ifindex;
    ops.getMappingType = hd_lqd_port_get_mapping_type;
    ops.setMappingType = hd_lqd_port_set_mapping_type;
    return ops;
}();

const PortOps layer1_plus_cdr_port_ops = [] {
    PortOps ops = layer1_port_ops;
    ops.getNominalBitRate = layer1_plus_cdr_get_rate;
    ops.setNominalBitRate = layer1_plus_cdr_set;
    ops.getProto = layer1_plus_cdr_get_proto;
    ops.getProtoCapabilities = layer1_plus_cdr_get_proto_caps;
    return ops;
}();

const ElementOps layer1_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    sg_port_elem_ops_fill(&ops);
    ops.plugin = layer1_port_plugin;
    return ops;
}();

const ElementOps layer1_plus_cdr_port_elem_ops = [] {
    ElementOps ops = layer1_port_elem_ops;
    ops.plugin = layer1_plus_cdr_port_plugin;
    return ops;
}();

constexpr slot_driver layer1_card(const ElementOps *elem_ops, const port_override *overrides)
{
    return {
        .reset = SLOT_RESET_NOT_SUPPORTED,
        .operation_type = 27,
        .portmap_variant = 0,
        .led_count = 0,
        .port_data_rows = 0,
        .model_suffix = 0,
        .pout_count = 128,  // the box's image, which the card shares
        .pin_count = 0,
        .slot_ops = &default_slot_ops,
        .elem_ops = elem_ops,
        .bits = lqd_slot_bits,
        .overrides = overrides,
        .descriptions = nullptr,
        .firmware = nullptr,
        .dip_rows = nullptr,
        .dip_count = 0,
    };
}

}  // namespace

const ElementOps layer1_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = lqd_slot_detect;
    ops.con_open = lqd_slot_con_open;
    ops.con_close = lqd_slot_con_close;
    ops.plugin = layer1_slot_plugin;
    ops.get_manageable = always_manageable;
    ops.hardware_setup = layer1_slot_hardware_setup;
    return ops;
}();

const ElementOps layer1_plus_cdr_slot_elem_ops = [] {
    ElementOps ops = layer1_slot_elem_ops;
    ops.hardware_setup = layer1_plus_cdr_slot_hardware_setup;
    return ops;
}();

const port_driver layer1_port_driver = {.elem_ops = &layer1_port_elem_ops, .port_ops = &layer1_port_ops};
const port_driver layer1_plus_cdr_port_driver = {.elem_ops = &layer1_plus_cdr_port_elem_ops,
                                                 .port_ops = &layer1_plus_cdr_port_ops};

const port_override layer1_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = 125, .driver = &layer1_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const port_override layer1_plus_cdr_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = 125, .driver = &layer1_plus_cdr_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const slot_driver layer1_slot_driver = layer1_card(&layer1_slot_elem_ops, layer1_port_override);
const slot_driver layer1_plus_cdr_slot_driver = layer1_card(&layer1_plus_cdr_slot_elem_ops,
                                                            layer1_plus_cdr_port_override);
