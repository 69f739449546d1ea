// The 144-port 8X cross-connect chassis (board id 584,
// hd_lqd_144_8x_vts_chas_modular_driver), and what it shares with the
// 36-port chassis (hd_lqd_36_vts_chas.cpp): plug-in with the reading of the
// shared backplane configuration, plug-out, set-up, printing the
// configuration, and the tuning of a connection's cross-point output level
// and input equalisation.  These chassis have no backplane CDRs.
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_144_vts_chas.h"
#include "sbtd/chassis/hd_lqd_bp_tuning.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"

#include <syslog.h>

namespace {

// ---- chassis FPGA (pout) ----
constexpr int32_t REG_SETUP_A = 3;   // := 1 at set-up
constexpr int32_t REG_SETUP_C = 97;  // := 1 at set-up
constexpr uint32_t SETUP_VALUE = 1;

// ---- cross-point (Vitesse pages) ----
constexpr uint8_t XP_PAGE_SETUP = 2;
constexpr uint8_t XP_SETUP_ADDR_A = 0x8B, XP_SETUP_DATA_A = 8;
constexpr uint8_t XP_SETUP_ADDR_B = 0x83, XP_SETUP_DATA_B = 0;
// On page 4 the register address is the output lane itself, and on page 6 it is the input lane, so
// tuning one connection takes one write on each page.
constexpr uint8_t XP_PAGE_OUT_LEVEL = 4;
constexpr uint8_t XP_PAGE_IN_EQ = 6;

// ---- cards, types, formats ----
constexpr int32_t CARD_8G_FC = 565;  // looked up by connection on the 8X chassis
constexpr int32_t CARD_SAS = 622;
// Fallback for the looked-up card when the rows are not loaded or hold no match for the
// connection.
constexpr uint32_t TYPE_DEFAULT = 1;
constexpr uint32_t TYPE_SAS = 5;
constexpr uint32_t TYPE_OTHER_CARD = 6;
constexpr int32_t FORMAT_DIGITS = 1;  // header.ver of the digit format

// Cross-point levels of a configuration type.
struct x8_levels {
    uint32_t type;
    // out_data and out_second are the low and high bytes of the output-level write. in_value is
    // the low byte of the equalisation write, whose high byte is 0.
    uint8_t out_data, out_second, in_value;
};
// Types 1, 2, 3 and 6 share one output level, and 1, 2 and 3 differ only in equalisation. Types 4
// and 5 use the other output level. A new type needs a row here, or x8_set_levels writes nothing
// for it.
constexpr x8_levels x8_type_levels[] = {
    {1, 2, 0, 0x80}, {6, 2, 0, 0x80}, {2, 2, 0, 0x40}, {3, 2, 0, 0xC0}, {4, 0, 1, 0x80}, {5, 0, 1, 0x80},
};

// A record of the two levels, each as a 16-bit value.
constexpr individual_config x8_record(uint16_t out_level, uint16_t in_eq)
{
    // Splits each value into the byte fields a loaded record has, so built-in and loaded records
    // go through the same x8_apply_record. For example, out_level 0x0100 gives msb 1 and lsb 0.
    individual_config r{};
    r.xp_reg_400_msb = static_cast<uint32_t>(out_level >> 8);
    r.xp_reg_400_lsb = static_cast<uint32_t>(out_level & 0xFF);
    r.xp_reg_600_msb = static_cast<uint32_t>(in_eq >> 8);
    r.xp_reg_600_lsb = static_cast<uint32_t>(in_eq & 0xFF);
    return r;
}
// These two records yield the same register bytes as types 6 and 5 of x8_type_levels, so a card
// that is not looked up gets equal levels in either configuration format. Change them together.
constexpr individual_config x8_most_cards_record = x8_record(0x0002, 0x0080);
constexpr individual_config x8_sas_record = x8_record(0x0100, 0x0080);

constexpr hd_lqd_8x_family x8_family = {.special_card = CARD_8G_FC, .name = "8x"};

void x8_write_flush(element *e, int32_t reg, uint32_t value)
{
    setReg(e->pout, reg, value);
    generic_reg_flush(e);
}

// With type 3, out_xp 20 and in_xp 7, this writes bytes 2 and 0 to address 20 of page 4, then 0xC0
// and 0 to address 7 of page 6.
void x8_set_levels(element *e, const port_pair *pp, uint32_t type)
{
    // A type missing from the table ends the loop without a write, and both lanes keep the levels
    // they had.
    for (const x8_levels &l : x8_type_levels)
        if (l.type == type) {
            vts_vsc3x40_write_reg(e, static_cast<uint8_t>(pp->out_xp), XP_PAGE_OUT_LEVEL, l.out_data, l.out_second);
            vts_vsc3x40_write_reg(e, static_cast<uint8_t>(pp->in_xp), XP_PAGE_IN_EQ, l.in_value, 0);
            return;
        }
}

void x8_apply_record(element *e, const port_pair *pp, const individual_config &r)
{
    // The register write takes the low byte first, so the lsb field goes before the msb field.
    vts_vsc3x40_write_reg(e, static_cast<uint8_t>(pp->out_xp), XP_PAGE_OUT_LEVEL,
                          static_cast<uint8_t>(r.xp_reg_400_lsb), static_cast<uint8_t>(r.xp_reg_400_msb));
    vts_vsc3x40_write_reg(e, static_cast<uint8_t>(pp->in_xp), XP_PAGE_IN_EQ, static_cast<uint8_t>(r.xp_reg_600_lsb),
                          static_cast<uint8_t>(r.xp_reg_600_msb));
}

}  // namespace

// ---- the tuning ---------------------------------------------------------------------------------

int hd_lqd_8x_tune(element *e, const port_pair *pp, const hd_lqd_8x_family &family)
{
    const bp_config_set &set = hd_lqd_8x_bp_config;
    bp_config_reading(&set, pp);  // a disconnect too: it ends what its lane had
    // A zero card, slot or port means there is no source to tune for, so the function returns
    // before any cross-point write.
    if (!pp->in_card || !pp->in_slot || !pp->in_port)
        return 0;
    const int32_t card = static_cast<int32_t>(pp->in_card);
    const int in_slot = static_cast<int>(pp->in_slot), in_port = static_cast<int>(pp->in_port);
    if (set.header.ver == FORMAT_DIGITS) {
        // Stands for cards other than the family's special card; for that one the lookup below
        // replaces it.
        uint32_t type = card == CARD_SAS ? TYPE_SAS : TYPE_OTHER_CARD;
        if (card == family.special_card) {
            const individual_config_ver1 *row = nullptr;
            if (!set.rows_loaded)
                sbmlog(LOG_DEBUG, nullptr, "Can't build config type list\n");
            else
                row = bp_config_find_row(set.rows, pp->in_slot, pp->in_port, pp->out_slot, pp->out_port);
            type = row ? row->config_type : TYPE_DEFAULT;
            sbmlog(LOG_DEBUG, nullptr, "(1)LOC:%d.%d, %s_config_type=%d\n", in_slot, in_port, family.name,
                   static_cast<int>(type));
        }
        x8_set_levels(e, pp, type);
        return 0;
    }
    // In the other format the levels come from whole records instead of type numbers. The pointer
    // may end up inside the shared table, so it is used at once and not kept.
    const individual_config *r = card == CARD_SAS ? &x8_sas_record : &x8_most_cards_record;
    if (card == family.special_card) {
        const individual_config *found = nullptr;
        if (!set.table.loaded)
            sbmlog(LOG_DEBUG, nullptr, "Can't build 8x bp config list\n");
        else
            found = bp_config_find_record(set.table.records, pp->in_slot, pp->in_port, pp->out_slot, pp->out_port);
        if (found)
            sbmlog(LOG_DEBUG, nullptr, "%s-LOC:%d.%d, special config found in flash\n", family.name, in_slot, in_port);
        // A failed lookup falls back to the common record, even in a family whose special card is
        // the SAS one.
        r = found ? found : &x8_most_cards_record;
    }
    x8_apply_record(e, pp, *r);
    return 0;
}

// ---- ch_info operations ---------------------------------------------------------------------

int hd_lqd_8x_vts_chas_set_xp_input_level(element *, uint32_t, int32_t, int)
{
    // Accepts the request without a register access; equalisation is written by hd_lqd_8x_tune
    // when a connection is mapped.
    return 0;
}

int hd_lqd_8x_vts_chas_set_xp_output_level(element *, uint32_t, int32_t, int)
{
    return 0;
}

int hd_lqd_8x_vts_set_mapped_backplane(element *e, port_pair *pp)
{
    return hd_lqd_8x_tune(e, pp, x8_family);
}

// ---- chassis operations, shared with the 36-port chassis ------------------------------------------

int hd_lqd_144_8x_chassis_plugin(element *e)
{
    hd_lqd_chassis_modular_plugin(e);
    // The configuration is read through the loader, so an element without one skips the request.
    // Asking comes before polling, so that the poll has a request to work on.
    if (e->loader) {
        bp_config_ask(e, &hd_lqd_8x_bp_config);
        bp_config_poll(e);
    }
    return 0;
}

int hd_lqd_144_8x_chassis_plugout(element *e)
{
    // Frees the rows and records that hd_lqd_8x_tune searches, so no pointer into them may be held
    // across a plug-out.
    bp_config_set_free(&hd_lqd_8x_bp_config);
    return default_chassis_plugout(e);
}

int hd_lqd_144_8x_chas_hardware_setup(element *e)
{
    // Both FPGA registers are written, each with its own flush, before the first cross-point
    // set-up write.
    x8_write_flush(e, REG_SETUP_A, SETUP_VALUE);
    x8_write_flush(e, REG_SETUP_C, SETUP_VALUE);
    vts_vsc3x40_write_reg(e, XP_SETUP_ADDR_A, XP_PAGE_SETUP, XP_SETUP_DATA_A, 0);
    vts_vsc3x40_write_reg(e, XP_SETUP_ADDR_B, XP_PAGE_SETUP, XP_SETUP_DATA_B, 0);
    return 0;
}

int hd_lqd_144_8x_vts_chas_get_bp_config(element *)
{
    get_pb_config(&hd_lqd_8x_bp_config.header, &hd_lqd_8x_bp_config.table, 0);
    return 0;
}

// ---- tables and the driver record ----------------------------------------------------------------

const ElementOps hd_lqd_144_8x_vts_chas_elem_ops = [] {
    ElementOps ops = default_sbt_chassis_elem_ops;
    // The order matters: defaults first, then the shared family operations, then this chassis's
    // own entries, so that a later step replaces what an earlier one put in.
    hd_lqd_chassis_fill_elem_ops(&ops);
    ops.plugin = hd_lqd_144_8x_chassis_plugin;
    ops.plugout = hd_lqd_144_8x_chassis_plugout;
    ops.poll = hd_lqd_144_vts_chas_poll;
    ops.hardware_setup = hd_lqd_144_8x_chas_hardware_setup;
    ops.get_bp_config = hd_lqd_144_8x_vts_chas_get_bp_config;
    return ops;
}();

const ChassisOps hd_lqd_144_8x_vts_chas_ops = [] {
    ChassisOps ops = default_sbt_chassis_ops;
    hd_lqd_144_vts_chassis_fill_ops(&ops);
    return ops;
}();

// Holds only the addresses of the two tables, which the lambdas above fill during start-up; their
// contents must not be read before that.
const chassis_driver hd_lqd_144_8x_vts_chas_modular_driver = {
    .pin_count = 0,
    .pout_count = 128,
    .no_sfp = 0,
    .elem_ops = &hd_lqd_144_8x_vts_chas_elem_ops,
    .chassis_ops = &hd_lqd_144_8x_vts_chas_ops,
    .bits = nullptr,
};
