// The SFP-cage variants of the carrier card: hd_lqd_sfp_cdr_slot_driver
// (448), hd_lqd_sfp_mr_cdr_slot_driver (544), hd_lqd_100fx_slot_driver
// (543), hd_lqd_8g_fc_sfp_slot_driver (565), hd_lqd_10g_mr_sfp_slot_driver
// (592) and hd_lqd_9qsfp_slot_driver (673).  Each is the generic carrier
// card with its own plug-in (link toggling), poll, set-up writes, card
// connection and register access, as its rows below say; the 9-QSFP card's
// FPGA has 127 registers.
#include "sbtd/chassis/hd_lqd_sfp_variants_slot.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/chassis/hd_lqd_slot.h"
#include "sbtd/chassis/lqd.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "sbtd/ports/sfp_gbic.h"

#include <syslog.h>

namespace {

// ---- card FPGA (pout, 8-bit registers) ----
constexpr uint32_t SFPV_CARD_REGS = 128;
constexpr uint32_t SFPV_QSFP_CARD_REGS = 127;
constexpr uint32_t SFPV_REG_SETUP_A = 5;
constexpr uint32_t SFPV_REG_SETUP_B = 6;
constexpr uint32_t SFPV_QSFP_REG_SETUP_A = 94;
constexpr uint32_t SFPV_QSFP_REG_SETUP_B = 95;
constexpr uint32_t SFPV_SETUP_ALL = 0xFF;
constexpr uint32_t SFPV_SETUP_ONE = 1;
constexpr int32_t SFPV_LAST_OFFSET = 255;  // the card's device takes 8-bit offsets

// Folds any non-zero answer of generic_reg_flush into -1, so callers see only 0 or -1.
int sfpv_flush(element *e)
{
    return generic_reg_flush(e) == 0 ? 0 : -1;
}

// hd_lqd_toggle_card_plugin needs both functions: the first turns the card's FPGA version into a
// generation, and the second then runs only for cards of generation 3. Boards 448 and 544 share
// this plug-in because they share one ElementOps table.
int sfpv_sfp_cdr_plugin(element *e)
{
    return hd_lqd_toggle_card_plugin(e, hd_lqd_sfp_cdr_slot_generation, hd_lqd_sfp_cdr_slot_toggle_init);
}

int sfpv_8g_fc_plugin(element *e)
{
    return hd_lqd_toggle_card_plugin(e, hd_lqd_8g_fc_generation, hd_lqd_8g_fc_toggle_init);
}

// The null generation function means that no version table exists for this card. The toggle
// initialisation then runs on every plug-in and writes the generation into pmem itself, as it also
// does for the 9-QSFP card.
int sfpv_10g_mr_plugin(element *e)
{
    return hd_lqd_toggle_card_plugin(e, nullptr, hd_lqd_10g_mr_slot_toggle_init);
}

int sfpv_9qsfp_plugin(element *e)
{
    return hd_lqd_toggle_card_plugin(e, nullptr, hd_lqd_9qsfp_slot_toggle_init);
}

// What sets one variant's ElementOps apart from the generic card's.
struct sfpv_variant {
    // When true, con_open and con_close are both replaced. They work as a pair, so one must not be
    // changed without the other.
    bool own_pluggable_select;                   // the card selects its pluggables (CLC)
    int (*plugin)(element *e);
    int (*poll)(element *e);
    int (*hardware_setup)(element *e);
    bool paged;                                  // get_reg/set_reg reach the paged FPGA RAM
};

// Starts from a fresh copy of the generic table, not from hd_lqd_slot_elem_ops, because that
// object lives in another file and may not be initialised yet when the tables below are built.
// Plug-in, poll and hardware set-up are always overwritten, so a variant row must name all three,
// even where it wants the generic function.
ElementOps sfpv_elem_ops(const sfpv_variant &v)
{
    ElementOps ops = hd_lqd_carrier_slot_elem_ops();
    if (v.own_pluggable_select) {
        ops.con_open = lqd_clc_strec_slot_con_open;
        ops.con_close = lqd_clc_strec_slot_con_close;
    }
    ops.plugin = v.plugin;
    ops.poll = v.poll;
    ops.hardware_setup = v.hardware_setup;
    // Both directions change together, so that a register written through a page can be read back
    // through the same page. The paged functions fall back to the generic ones for requests that
    // name no page.
    if (v.paged) {
        ops.get_reg = hd_lqd_slot_multi_pages_fpga_get_reg;
        ops.set_reg = hd_lqd_slot_multi_pages_fpga_set_reg;
    }
    return ops;
}

}  // namespace

// ---- operations ------------------------------------------------------------------------------

int hd_lqd_sfp_cdr_slot_read_fpga_reg(element *e, int32_t offset, uint8_t *out)
{
    SB_ASSERT_TEXT(e, "elem");
    *out = 0;
    // Checked before the connection is opened, so a refused offset causes no bus traffic. *out is
    // already 0 by then.
    if (offset < 0 || offset > SFPV_LAST_OFFSET) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: offset %d is not on the card\n", __func__, e->loc.text,
               static_cast<int>(offset));
        return -1;
    }
    if (!con_elem_is_already_open(e, CON_ID_FLUSH) && con_open(e, CON_ID_FLUSH) != 0)
        return -1;
    i2c_cmd c = {0, e->main_devid, offset, 1, TARGET_BACKPLANE, out};
    int moved = generic_i2c(e, &c);
    con_close();
    // generic_i2c answers the number of bytes moved, so anything other than exactly 1 counts as a
    // failure.
    return moved == 1 ? 0 : -1;
}

int hd_lqd_100fx_slot_hardware_setup(element *e)
{
    // The two set-up values go into the register image first and are flushed once, before the
    // generic set-up runs. The answer is that of the generic set-up alone.
    setReg(e->pout, SFPV_REG_SETUP_A, SFPV_SETUP_ALL);
    setReg(e->pout, SFPV_REG_SETUP_B, SFPV_SETUP_ONE);
    sfpv_flush(e);
    return hd_lqd_slot_hardware_setup(e);
}

int hd_lqd_9qsfp_slot_hardware_setup(element *e)
{
    // Same sequence as the 100BASE-FX card, but at registers 94 and 95. Both lie inside the
    // 127-register image this card's record asks for.
    setReg(e->pout, SFPV_QSFP_REG_SETUP_A, SFPV_SETUP_ALL);
    setReg(e->pout, SFPV_QSFP_REG_SETUP_B, SFPV_SETUP_ONE);
    sfpv_flush(e);
    return hd_lqd_slot_hardware_setup(e);
}

// ---- tables and records ---------------------------------------------------------------------

const SlotOps hd_lqd_8g_fc_sfp_slot_ops = hd_lqd_carrier_sfp_slot_ops();
const SlotOps hd_lqd_10g_mr_sfp_slot_ops = hd_lqd_carrier_sfp_slot_ops();
const SlotOps hd_lqd_9qsfp_slot_ops = hd_lqd_carrier_sfp_slot_ops();

const ElementOps hd_lqd_sfp_cdr_slot_elem_ops =
    sfpv_elem_ops({false, sfpv_sfp_cdr_plugin, hd_lqd_slot_poll, hd_lqd_slot_hardware_setup, false});
// Uses hd_lqd_slot_plugin directly, so this card goes through no link-toggle plug-in, and its poll
// is the generic one.
const ElementOps hd_lqd_100fx_slot_elem_ops =
    sfpv_elem_ops({false, hd_lqd_slot_plugin, hd_lqd_slot_poll, hd_lqd_100fx_slot_hardware_setup, false});
// hd_lqd_slot_type2_poll adds the voltage scan, the firmware loader step and the toggle trap to
// the default poll. It reads the generation from pmem, so it belongs with a plug-in that sets pmem
// up.
const ElementOps hd_lqd_8g_fc_sfp_slot_elem_ops =
    sfpv_elem_ops({true, sfpv_8g_fc_plugin, hd_lqd_slot_type2_poll, hd_lqd_slot_hardware_setup, false});
const ElementOps hd_lqd_10g_mr_sfp_slot_elem_ops =
    sfpv_elem_ops({true, sfpv_10g_mr_plugin, hd_lqd_slot_type2_poll, hd_lqd_slot_hardware_setup, true});
const ElementOps hd_lqd_9qsfp_slot_elem_ops =
    sfpv_elem_ops({true, sfpv_9qsfp_plugin, hd_lqd_slot_type2_poll, hd_lqd_9qsfp_slot_hardware_setup, true});

namespace {

// Only the addresses of the two tables are stored, so it does not matter whether they have been
// filled when a record is built. What varies between the cards is passed in, and the remaining
// fields are common to all the records below.
constexpr slot_driver sfpv_card(const SlotOps *slot_ops, const ElementOps *elem_ops, uint32_t pout_count,
                                const port_override *ov)
{
    return {
        .reset = SLOT_RESET_NOT_SUPPORTED,
        .operation_type = 27,
        .portmap_variant = 0,
        .led_count = 0,
        .port_data_rows = 0,
        .model_suffix = 0,
        .pout_count = pout_count,
        .pin_count = 0,
        .slot_ops = slot_ops,
        .elem_ops = elem_ops,
        .bits = hd_lqd_slot_bits,
        .overrides = ov,
        .descriptions = nullptr,
        .firmware = nullptr,
        .dip_rows = nullptr,
        .dip_count = 0,
    };
}

}  // namespace

const slot_driver hd_lqd_sfp_cdr_slot_driver =
    sfpv_card(&hd_lqd_sfp_slot_ops, &hd_lqd_sfp_cdr_slot_elem_ops, SFPV_CARD_REGS, hd_lqd_sfp_cdr_port_override);
// Board 544 differs from 448 only in its port override list; the slot and element tables are the
// same objects.
const slot_driver hd_lqd_sfp_mr_cdr_slot_driver =
    sfpv_card(&hd_lqd_sfp_slot_ops, &hd_lqd_sfp_cdr_slot_elem_ops, SFPV_CARD_REGS, hd_lqd_sfp_mr_cdr_port_override);
// The one record here that takes the plain hd_lqd_slot_ops; the others use the SFP table or a copy
// of it.
const slot_driver hd_lqd_100fx_slot_driver =
    sfpv_card(&hd_lqd_slot_ops, &hd_lqd_100fx_slot_elem_ops, SFPV_CARD_REGS, hd_lqd_100fx_port_override);
const slot_driver hd_lqd_8g_fc_sfp_slot_driver = sfpv_card(&hd_lqd_8g_fc_sfp_slot_ops, &hd_lqd_8g_fc_sfp_slot_elem_ops,
                                                           SFPV_CARD_REGS, hd_lqd_8g_fc_port_override);
const slot_driver hd_lqd_10g_mr_sfp_slot_driver = sfpv_card(
    &hd_lqd_10g_mr_sfp_slot_ops, &hd_lqd_10g_mr_sfp_slot_elem_ops, SFPV_CARD_REGS, hd_lqd_10g_mr_port_override);
const slot_driver hd_lqd_9qsfp_slot_driver =
    sfpv_card(&hd_lqd_9qsfp_slot_ops, &hd_lqd_9qsfp_slot_elem_ops, SFPV_QSFP_CARD_REGS, hd_lqd_qsfp_port_override);
