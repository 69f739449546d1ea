// The 100FX carrier ports (board 543, port code 125): the protocol picks
// the mode of the port's BCM5464, 100BASE-TX conversion (33) or bypass (2),
// which the card's PHY select bit (register 47 + port, bit 4) shows.  A
// copper port that feeds this one follows with its 1000BASE-X negotiation.
#include "sbtd/ports/hd_lqd_100fx_port.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_proto.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "sbtd/ports/sfp_gbic.h"

#include <syslog.h>

namespace {

// ---- card FPGA: the PHY window ----
constexpr int32_t REG_PHY_ADDR = 100;
constexpr int32_t REG_PHY_START = 101;       // (port - 1) | 0x40
constexpr int32_t REG_PHY_DATA_LOW = 102;
constexpr int32_t REG_PHY_DATA_HIGH = 103;
constexpr uint8_t PHY_START_WRITE = 0x40;
constexpr int32_t REG_PHY_SELECT_BASE = 47;  // + port; bit 4 the PHY select
constexpr uint32_t SELECT_MODE_MASK = 0x03;
constexpr unsigned SELECT_MODE_FOLD = 2;     // bits 3-2 fold onto 1-0
constexpr uint32_t SELECT_BYPASS = 0x10;

// ---- protocols ----
constexpr int32_t PROTO_TRANSPARENT = 2;     // bypass, the default
constexpr int32_t PROTO_100TX = 33;

// ---- the source ----
constexpr uint32_t TAG_ZONE_IFINDEX = 348;
// An ifIndex is chassis * 100000 + slot * 1000 + port, with the slot taken modulo 100.
constexpr int32_t IFINDEX_CHASSIS = 100000, IFINDEX_SLOT = 1000, IFINDEX_SLOTS = 100;
constexpr int32_t BOARD_RJ45 = 387, BOARD_RJ45_450 = 450;

// One 16-bit PHY register write; hd_lqd_100fx_port_set_protocol() splits the value into the two
// bytes that the card's window takes.
struct phy_write {
    uint32_t reg;
    uint16_t value;
};
// Sent in table order. Register 24 appears twice with different values, so the rows can't be
// merged or sorted by register.
constexpr phy_write phy_100tx[] = {{28, 0x8810}, {24, 0x0502}, {24, 0x0430}, {0, 0x2100}};
constexpr phy_write phy_bypass[] = {{0, 0x0C00}, {24, 0x0522}};

// {protocol, PHY select}
constexpr hd_lqd_proto_row fx_protocols[] = {
    {PROTO_TRANSPARENT, 1, 0},
    {PROTO_100TX, 0, 0},
};

// Stages one register and flushes the card at once, so that successive calls reach the card in the
// order they are made.
bool fx_put(element *card, int32_t reg, uint8_t value)
{
    setReg(card->pout, reg, value);
    return generic_reg_flush(card) == 0;
}

// The copper port the stored source names, when it sits on a copper card.
element *fx_copper_source(element *e)
{
    int32_t s = 0;
    {
        // The lock covers the store read alone. A failed read counts as no source, and so does a
        // stored 0.
        ro_tree_read_locked lock;
        if (csl_integer_get(&e->loc, TAG_ZONE_IFINDEX, &s, GET_OP_ADMIN) != 0)
            s = 0;
    }
    if (s <= 0)
        return nullptr;
    // For 101005 this gives chassis 1, slot 1 and port 5.
    const int32_t chassis = s / IFINDEX_CHASSIS, slot = (s / IFINDEX_SLOT) % IFINDEX_SLOTS, port = s % IFINDEX_SLOT;
    location loc;
    loc_from_ifindex(&loc, static_cast<uint32_t>(chassis * IFINDEX_CHASSIS + slot * IFINDEX_SLOT + port));
    // The stored source may name a port that isn't in the poller's tree, so a miss is an ordinary
    // answer and not an error.
    element *src = GetPortAt(poller_tree, &loc);
    if (!src || !src->parent)
        return nullptr;
    const int32_t board = element_idc(src->parent);
    return board == BOARD_RJ45 || board == BOARD_RJ45_450 ? src : nullptr;
}

// The PHYs need no set-up of their own.
int hd_lqd_100fx_port_hardware_setup(element *)
{
    return 0;
}

}  // namespace

// Writes one PHY register through the card's window: address, then data, then the start register
// that names the port. Port 3 starts with 2 | 0x40 = 0x42. A failed flush returns before the start
// is sent, so the PHY isn't told to take half-written data.
int hd_lqd_100fx_port_bcm5464_write_regs(element *e, uint32_t reg, uint8_t high, uint8_t low)
{
    element *card = e->parent;
    SB_ASSERT_TEXT(card, "elem_parent");
    SB_ASSERT_TEXT(card->pout && card->pout->nregs > REG_PHY_DATA_HIGH, "(elem_parent)->pout->nregs");
    if (!fx_put(card, REG_PHY_ADDR, static_cast<uint8_t>(reg)))
        return -1;
    // The low byte has no flush of its own; it goes out with the flush of the high byte.
    setReg(card->pout, REG_PHY_DATA_LOW, low);
    if (!fx_put(card, REG_PHY_DATA_HIGH, high))
        return -1;
    return fx_put(card, REG_PHY_START, static_cast<uint8_t>((e->id - 1) | PHY_START_WRITE)) ? 0 : -1;
}

// The default and jumper values are answered without touching the card. Other operations read the
// PHY select bit: clear means protocol 33, set means 2. If that read fails the result is -1 and
// the value holds the default.
int hd_lqd_100fx_port_get_protocol(element *e, int32_t *value, int get_op)
{
    *value = PROTO_TRANSPARENT;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return 0;
    uint32_t select = 0;
    if (bitGet(hd_lqd_proto_card_of(e), PORT_PHY_SELECT, e->id, &select, GET_OP_OPER) != 0)
        return -1;
    *value = select == 0 ? PROTO_100TX : PROTO_TRANSPARENT;
    return 0;
}

// A protocol outside the table is refused for any operation, and operations other than COMMIT stop
// after that test. On COMMIT a failed write is logged and the remaining steps still run; the -1 is
// returned at the end.
int hd_lqd_100fx_port_set_protocol(element *e, int32_t protocol, int set_op)
{
    if (!hd_lqd_proto_row_of(fx_protocols, protocol))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    element *card = hd_lqd_proto_card_of(e);
    const bool tx = protocol == PROTO_100TX;
    int rc = 0;
    // Value 0x8810 goes out as high byte 0x88 and low byte 0x10.
    for (const phy_write &w : tx ? std::span<const phy_write>(phy_100tx) : std::span<const phy_write>(phy_bypass)) {
        if (hd_lqd_100fx_port_bcm5464_write_regs(e, w.reg, static_cast<uint8_t>(w.value >> 8),
                                                 static_cast<uint8_t>(w.value & 0xFF)) != 0) {
            sbmlog(LOG_WARNING, nullptr, "%s: PHY register %u not written\n", e->loc.text, static_cast<unsigned>(w.reg));
            rc = -1;
        }
    }
    const int32_t reg = REG_PHY_SELECT_BASE + e->id;
    if (card->pout && reg < card->pout->nregs) {
        const uint32_t r = getReg(card->pout, reg);
        // Bits 3-2 are OR-ed onto bits 1-0 and the other bits are dropped. A register of 0x18
        // gives mode 2, written as 0x12 for bypass or 0x02 for protocol 33. Leaving bit 4 clear is
        // what makes the getter report 33.
        const uint32_t mode = ((r >> SELECT_MODE_FOLD) | r) & SELECT_MODE_MASK;
        setReg(card->pout, reg, tx ? mode : mode | SELECT_BYPASS);
    }
    if (generic_reg_flush(card) != 0) {
        sbmlog(LOG_WARNING, nullptr, "%s: PHY select not written to the card\n", e->loc.text);
        rc = -1;
    }
    // Comes after the mode change and runs even when a write above failed.
    if (element *src = fx_copper_source(e))
        hd_lqd_rj45_port_match_1000base_x_autoneg(src);
    return rc;
}

// Takes the carrier port operations as they are and replaces the protocol pair, so a change to the
// carrier's table carries over to these ports.
const PortOps hd_lqd_100fx_port_ops = [] {
    PortOps ops = hd_lqd_carrier_port_ops();
    ops.getProto = hd_lqd_100fx_port_get_protocol;
    ops.setProto = hd_lqd_100fx_port_set_protocol;
    return ops;
}();

const ElementOps hd_lqd_100fx_port_elem_ops = [] {
    ElementOps ops = hd_lqd_carrier_port_elem_ops();
    ops.plugout = hd_lqd_port_plugout;
    ops.poll = hd_lqd_port_poll;
    ops.hardware_setup = hd_lqd_100fx_port_hardware_setup;
    return ops;
}();

const port_driver hd_lqd_100fx_port_driver = {.elem_ops = &hd_lqd_100fx_port_elem_ops,
                                               .port_ops = &hd_lqd_100fx_port_ops};

// The row with PORT_OVERRIDE_END closes the table, so new rows go before it.
const port_override hd_lqd_100fx_port_override[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = SG_CODE_SFP, .driver = &hd_lqd_100fx_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
