// The 288-port Vitesse cross-connect chassis: ZR520-288LQD-4X (board id
// 535, revisions 101-150 hd_lqd_288_vts_chassis_driver, 151-199
// hd_lqd_288_vts_3140hr_chassis_driver) and ZR520-288LQD-6X (556,
// hd_lqd_288_vts_3040_chassis_driver).  Four VSC3x40 chips form a 2 x 2
// array in which each output can be driven by one of two chips: a
// connection is made on the chip that sees both its input and its output,
// and the output's pin on the other chip is switched off.  The families
// differ only in the input-setting table of their lookupXpPort.  The chips
// hold every connection: no routing state is kept, and the read-back reads
// the chips.  The LIN registers, supplies and fans are those of the
// three-stage 288-port chassis.
#include "sbtd/chassis/hd_lqd_288_vts_chas.h"
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_288chassis.h"
#include "sbtd/chassis/vts_vsc3x40.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"

#include <syslog.h>

namespace {

// ---- chassis FPGA (pout, 8-bit registers) ----
constexpr int32_t REG_SETUP_A = 3;   // := 1 at set-up
constexpr int32_t REG_SETUP_D = 99;  // := 1 at set-up
constexpr uint32_t SETUP_A_VALUE = 1;
constexpr uint32_t SETUP_D_VALUE = 1;
constexpr int32_t VTS_READ_OFFSET = 95;

// ---- the chip array ----
constexpr int VTS288_CHIPS = 4;
constexpr uint32_t VTS288_IO_SLOTS = 8;
constexpr uint32_t VTS288_HALF = 144;    // global lanes of io slots 1-4; also pins per chip
constexpr uint32_t VTS288_LOW_SLOTS = 4;  // io slots 1-4 sit on the first half

// Page-2 registers of every chip.
constexpr uint8_t VTS_REG_CORE_MODE = 0x83;
constexpr uint8_t VTS_REG_LINK_MODE = 0x8A;
constexpr uint8_t VTS_REG_CHIP_MODE = 0x8B;  // 8 once set up: 0 lost it, FF no power
constexpr uint8_t vts288_core_mode[VTS288_CHIPS] = {9, 0, 0, 9};
constexpr uint8_t VTS288_LINK_MODE = 2;  // chips 1 and 2 only
constexpr uint8_t VTS288_CHIP_MODE = 8;
constexpr uint8_t VTS288_CHIP_NO_POWER = 0xFF;
constexpr uint8_t VTS288_CHIP_DEFAULT = 0;

constexpr int VTS288_NO_LOOKUP_ROW = 64;

// ---- cards (module codes) ----
constexpr int32_t CODE_DS3_18 = 533;  // its output lanes run downwards

// The chip that makes a connection and the other chip of its output, by
// the halves of input and output: [input in 145-288][output in 145-288].
struct vts288_chip_pair {
    int connecting;
    int other;
};
constexpr vts288_chip_pair vts288_chips[2][2] = {{{0, 1}, {2, 3}}, {{1, 0}, {3, 2}}};

// First and second chip of an io slot's pair, for outputs and for inputs.
constexpr int vts288_out_chips[2][2] = {{0, 1}, {3, 2}};  // [io slot in 5-8]
constexpr int vts288_in_chips[2][2] = {{0, 2}, {3, 1}};

constexpr int vts288_row(const int (&chips)[2][2], uint32_t io_slot, int chip)
{
    if (io_slot < 1 || io_slot > VTS288_IO_SLOTS)
        return -1;
    const int(&pair)[2] = chips[io_slot > VTS288_LOW_SLOTS ? 1 : 0];
    const int first = static_cast<int>(io_slot - 1) * 2;
    if (chip == pair[0])
        return first;
    if (chip == pair[1])
        return first + 1;
    return -1;
}

// ---- stand-in wiring ----
// Only the first entries of row 0 are known board data.  Each chip's rows
// are filled as a permutation of its 144 pins (the known entries, then the
// missing pins in ascending order), so every pin is used once; the values
// are stand-ins, not board data.
constexpr uint32_t out_pin_row0_first[] = {37, 59, 51, 131, 49, 135};
constexpr uint32_t in_pin_row0_first[] = {97, 79, 99, 83, 113, 91};

template <size_t K>
constexpr vts288_pin_rows vts288_stand_in(const int (&chips)[2][2], const uint32_t (&chip0_first)[K])
{
    const std::array<uint32_t, VTS288_HALF> chip0 = hd_lqd_placeholder_map<VTS288_HALF>(chip0_first);
    vts288_pin_rows rows{};
    for (int chip = 0; chip < VTS288_CHIPS; chip++) {
        uint32_t next = 0;  // the chip's pins in order of its io slots
        for (uint32_t s = 1; s <= VTS288_IO_SLOTS; s++) {
            const int row = vts288_row(chips, s, chip);
            if (row < 0)
                continue;
            for (uint32_t lane = 0; lane < VTS288_LANES; lane++, next++)
                rows[static_cast<size_t>(row)][lane] = chip == 0 ? chip0[next] : next;
        }
    }
    return rows;
}

constexpr vts288_pin_rows vts288_out_pin = vts288_stand_in(vts288_out_chips, out_pin_row0_first);
constexpr vts288_pin_rows vts288_in_pin = vts288_stand_in(vts288_in_chips, in_pin_row0_first);

// Input settings: the board has 14, 56 and 64 rows for connections between
// io slots 1, 2, 8 and 1, 7, 8; only these first rows are known, the rest
// is board data not available here.
constexpr vts288_lookup_row vts288_lookup_rows[] = {
    {1, 36, 8, 3, 192},
    {1, 36, 8, 5, 192},
    {1, 36, 8, 9, 192},
};
constexpr vts288_lookup_row vts288_lookup_3140hr_rows[] = {
    {1, 1, 8, 1, 128},
    {1, 1, 8, 3, 128},
    {1, 1, 8, 5, 128},
};

int vts288_find(std::span<const vts288_lookup_row> rows, int in_slot, int in_lane, int out_slot, int out_lane)
{
    for (const vts288_lookup_row &r : rows)
        if (static_cast<int64_t>(r.in_slot) == in_slot && static_cast<int64_t>(r.in_lane) == in_lane &&
            static_cast<int64_t>(r.out_slot) == out_slot && static_cast<int64_t>(r.out_lane) == out_lane)
            return static_cast<int>(r.value);
    return VTS288_NO_LOOKUP_ROW;
}

// ---- helpers ----

uint8_t vts288_page(int chip, uint8_t page)
{
    return static_cast<uint8_t>(chip << VTS_PAGE_CHIP_SHIFT | page);
}

uint32_t vts288_global(uint32_t io_slot, uint32_t lane)
{
    return (io_slot - 1) * VTS288_LANES + lane;
}

// The chips that can drive output g, lower first.
const int *vts288_drivers(uint32_t g)
{
    static constexpr int low[2] = {0, 1}, high[2] = {2, 3};
    return g <= VTS288_HALF ? low : high;
}

uint32_t vts288_out_pin_of(uint32_t io_slot, int chip, uint32_t lane)
{
    return (*vts288_tables->out_pin)[static_cast<size_t>(vts288_out_row(io_slot, chip))][lane - 1];
}

uint32_t vts288_in_pin_of(uint32_t io_slot, int chip, uint32_t lane)
{
    return (*vts288_tables->in_pin)[static_cast<size_t>(vts288_in_row(io_slot, chip))][lane - 1];
}

// One lane of a request, checked before anything is written.
struct vts288_lane {
    uint32_t out_lane;
    uint32_t in_lane;  // 0 for a disconnect
};

bool vts288_lane_ok(element *slot_e, const port_pair *pp, bool disconnect, int64_t out_lane, int64_t in_lane)
{
    const int64_t slot_number = slot_e->id;
    bool ok = slot_number >= 1 && slot_number <= VTS288_IO_SLOTS && out_lane >= 1 && out_lane <= VTS288_LANES;
    if (ok && !disconnect)
        ok = pp->in_slot >= 1 && pp->in_slot <= VTS288_IO_SLOTS && in_lane >= 1 && in_lane <= VTS288_LANES;
    if (!ok) {
        sbmlog(LOG_ERR, nullptr,
               "%s: port %u from slot %u port %u: lane %lld or %lld lies outside the cross-point array, "
               "nothing set\n",
               slot_e->loc.text, static_cast<unsigned>(pp->out_port), static_cast<unsigned>(pp->in_slot),
               static_cast<unsigned>(pp->in_port), static_cast<long long>(out_lane), static_cast<long long>(in_lane));
        return false;
    }
    // The array wires every pair the connection table names; a table that
    // does not is refused, never read outside.
    const uint32_t g = vts288_global(static_cast<uint32_t>(slot_number), static_cast<uint32_t>(out_lane));
    bool rows = true;
    if (disconnect) {
        for (int i = 0; i < 2; i++)
            rows = rows && vts288_out_row(static_cast<uint32_t>(slot_number), vts288_drivers(g)[i]) >= 0;
    } else {
        const uint32_t g_in = vts288_global(pp->in_slot, static_cast<uint32_t>(in_lane));
        const vts288_chip_pair c = vts288_chips[g_in > VTS288_HALF][g > VTS288_HALF];
        rows = vts288_out_row(static_cast<uint32_t>(slot_number), c.connecting) >= 0 &&
               vts288_out_row(static_cast<uint32_t>(slot_number), c.other) >= 0 &&
               vts288_in_row(pp->in_slot, c.connecting) >= 0;
    }
    if (!rows)
        sbmlog(LOG_ERR, nullptr, "%s: port %u: the cross-point array has no wiring for lane %lld, nothing set\n",
               slot_e->loc.text, static_cast<unsigned>(pp->out_port), static_cast<long long>(out_lane));
    return rows;
}

// Switches output pin `out` of `chip` off.  True when done (or not a commit).
bool vts288_disconnect(element *slot_e, port_pair *pp, int chip, uint32_t out, int set_op)
{
    pp->out_xp = out;
    pp->in_xp = VTS_XP_DISCONNECT;
    return vts_vsc3x40_set_xp(slot_e, VTS_XP_DISCONNECT, out, chip, set_op) == 0;
}

// Makes one lane's connection; true when every chip write went through,
// false at the first that failed.
bool vts288_connect(element *slot_e, port_pair *pp, uint32_t slot_number, const vts288_lane &l, int set_op)
{
    element *ce = slot_e->parent;
    const uint32_t g = vts288_global(slot_number, l.out_lane);
    const uint32_t g_in = vts288_global(pp->in_slot, l.in_lane);
    const vts288_chip_pair c = vts288_chips[g_in > VTS288_HALF][g > VTS288_HALF];
    pp->out_xp = vts288_out_pin_of(slot_number, c.connecting, l.out_lane);
    pp->in_xp = vts288_in_pin_of(pp->in_slot, c.connecting, l.in_lane);
    if (vts_vsc3x40_set_xp(slot_e, pp->in_xp, pp->out_xp, c.connecting, set_op) != 0)
        return false;
    if (set_op == SET_OP_COMMIT) {
        const ChassisOps *ops = to_chassis(ce)->chassis_ops;
        const int v = ops && ops->lookupXpPort
                          ? ops->lookupXpPort(static_cast<int>(pp->in_slot), static_cast<int>(l.in_lane),
                                              static_cast<int>(slot_number), static_cast<int>(l.out_lane))
                          : VTS288_NO_LOOKUP_ROW;
        if (vts_vsc3x40_write_reg(ce, static_cast<uint8_t>(pp->in_xp), vts288_page(c.connecting, VTS_PAGE_IN_SETTING),
                                  static_cast<uint8_t>(v), 0) != 0)
            return false;
    }
    return vts288_disconnect(slot_e, pp, c.other, vts288_out_pin_of(slot_number, c.other, l.out_lane), set_op);
}

}  // namespace

// ---- tables ----------------------------------------------------------------------------------

const vts288_table_set vts288_board_tables = {
    .out_pin = &vts288_out_pin,
    .in_pin = &vts288_in_pin,
    .lookup = vts288_lookup_rows,
    .lookup_3140hr = vts288_lookup_3140hr_rows,
    .lookup_3040 = {},
};

const vts288_table_set *vts288_tables = &vts288_board_tables;

int vts288_out_row(uint32_t io_slot, int chip)
{
    return vts288_row(vts288_out_chips, io_slot, chip);
}

int vts288_in_row(uint32_t io_slot, int chip)
{
    return vts288_row(vts288_in_chips, io_slot, chip);
}

int vts288_lookup(int in_slot, int in_lane, int out_slot, int out_lane)
{
    return vts288_find(vts288_tables->lookup, in_slot, in_lane, out_slot, out_lane);
}

int vts288_lookup_3140hr(int in_slot, int in_lane, int out_slot, int out_lane)
{
    return vts288_find(vts288_tables->lookup_3140hr, in_slot, in_lane, out_slot, out_lane);
}

int vts288_lookup_3040(int in_slot, int in_lane, int out_slot, int out_lane)
{
    return vts288_find(vts288_tables->lookup_3040, in_slot, in_lane, out_slot, out_lane);
}

// ---- connections -----------------------------------------------------------------------------

int hd_lqd_288_vts_chas_set_xp(element *e, port_pair *pp, int set_op)
{
    SB_ASSERT_TEXT(e->parent && e->parent->type == ELEMENT_CHASSIS, "elem->parent->type==ELEMENT_CHASSIS");
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    const int32_t code = hd_lqd_card_code(e);
    const uint32_t lanes = hd_lqd_lanes_per_port(code);
    const bool downward = code == CODE_DS3_18;
    const bool disconnect = pp->in_slot == 0 || pp->in_port == 0;
    const int64_t first_out = pp->out_xp ? int64_t(lanes) * (int64_t(pp->out_xp) - 1) + 1 + (downward ? 1 : 0) : 0;
    const int64_t first_in = pp->in_xp ? int64_t(lanes) * (int64_t(pp->in_xp) - 1) + 1 : 0;

    // Lanes come from stored settings: all must lie inside the array before
    // anything is written, so that a port is never left half set.
    vts288_lane plan[4];
    for (uint32_t l = 0; l < lanes; l++) {
        const int64_t out_lane = first_out + (downward ? -int64_t(l) : int64_t(l));
        const int64_t in_lane = disconnect ? 0 : first_in + l;
        if (!vts288_lane_ok(e, pp, disconnect, out_lane, in_lane))
            return 0;
        plan[l] = {static_cast<uint32_t>(out_lane), static_cast<uint32_t>(in_lane)};
    }

    // No chip write after a failed one: the port is set back as a whole
    // (hd_lqd_slot_set_xp).
    const uint32_t slot_number = static_cast<uint32_t>(e->id);
    for (uint32_t l = 0; l < lanes; l++) {
        const vts288_lane &lane = plan[l];
        if (disconnect) {
            const int *drivers = vts288_drivers(vts288_global(slot_number, lane.out_lane));
            for (int i = 0; i < 2; i++)
                if (!vts288_disconnect(e, pp, drivers[i], vts288_out_pin_of(slot_number, drivers[i], lane.out_lane),
                                       set_op))
                    return 0;
        } else if (!vts288_connect(e, pp, slot_number, lane, set_op)) {
            return 0;
        }
        hd_lqd_288chas_set_lin(e, lane.out_lane, disconnect ? 0 : pp->in_slot, lane.in_lane, set_op);
    }
    return 1;
}

int hd_lqd_288_vts_chas_get_hw_mapping(element *e, port_pair *pp, int32_t slot_number)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_CHASSIS, "elem->type==ELEMENT_CHASSIS");
    const uint32_t lane = pp->out_xp & 0xFF;
    if (slot_number < 1 || static_cast<uint32_t>(slot_number) > VTS288_IO_SLOTS || lane < 1 || lane > VTS288_LANES) {
        sbmlog(LOG_ERR, nullptr, "%s: slot %d lane %u lies outside the cross-point array\n", e->loc.text,
               static_cast<int>(slot_number), static_cast<unsigned>(lane));
        return -1;
    }
    const uint32_t g = vts288_global(static_cast<uint32_t>(slot_number), lane);
    const int *drivers = vts288_drivers(g);
    for (int i = 0; i < 2; i++) {
        const int chip = drivers[i];
        uint8_t p = VTS_XP_DISCONNECT;
        if (vts_vsc3x40_get_xp_in_port(e, chip, &p, vts288_out_pin_of(static_cast<uint32_t>(slot_number), chip, lane)) !=
                0 ||
            p >= VTS288_HALF)
            continue;
        for (uint32_t s = 1; s <= VTS288_IO_SLOTS; s++) {
            const int row = vts288_in_row(s, chip);
            if (row < 0)
                continue;
            const auto &pins = (*vts288_tables->in_pin)[static_cast<size_t>(row)];
            for (uint32_t in_lane = 1; in_lane <= VTS288_LANES; in_lane++)
                if (pins[in_lane - 1] == p) {
                    pp->in_slot = s;
                    pp->in_xp = in_lane;
                    return 0;
                }
        }
    }
    return 0;
}

// ---- set-up and poll -------------------------------------------------------------------------

int hd_lqd_288_vts_chas_hw_setup(element *e)
{
    setReg(e->pout, REG_SETUP_A, SETUP_A_VALUE);
    generic_reg_flush(e);
    setReg(e->pout, REG_SETUP_D, SETUP_D_VALUE);
    generic_reg_flush(e);
    for (int chip = 0; chip < VTS288_CHIPS; chip++)
        vts_vsc3x40_write_reg(e, VTS_REG_CORE_MODE, vts288_page(chip, VTS_PAGE_SETUP), vts288_core_mode[chip], 0);
    for (int chip = 0; chip < VTS288_CHIPS; chip++) {
        vts_vsc3x40_write_reg(e, VTS_REG_CHIP_MODE, vts288_page(chip, VTS_PAGE_SETUP), VTS288_CHIP_MODE, 0);
        if (chip == 1 || chip == 2)
            vts_vsc3x40_write_reg(e, VTS_REG_LINK_MODE, vts288_page(chip, VTS_PAGE_SETUP), VTS288_LINK_MODE, 0);
    }
    return 0;
}

int hd_lqd_288_vts_chas_poll(element *e)
{
    for (int n = 1; n <= VTS288_CHIPS; n++) {
        uint8_t low = 0, high = 0;
        if (vts_vsc3x40_read_reg(e, VTS_READ_OFFSET, VTS_REG_CHIP_MODE, VTS_PAGE_SETUP, n - 1, &low, &high) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: XP%d does not answer\n", e->loc.text, n);
            continue;
        }
        if (low == VTS288_CHIP_NO_POWER) {
            sbmlog(LOG_ERR, nullptr,
                   "XP%d is in bad state (0xff) probably because of a power problem. Please check the bottom power "
                   "supplies\n",
                   n);
        } else if (low == VTS288_CHIP_DEFAULT) {
            sbmlog(LOG_ERR, nullptr,
                   "XP%d is in bad state (default), probably because of a power failure. To recover from this state "
                   "the system will restart soon and it will return to the current configuration after the "
                   "restart.\n",
                   n);
            hd_lqd_chassis_clear_mark(e);
        }
    }
    return hd_lqd_chassis_poll(e);
}

// ---- tables and records ----------------------------------------------------------------------

const ElementOps hd_lqd_288_vts_chas_elem_ops = [] {
    ElementOps ops = default_sbt_chassis_elem_ops;
    hd_lqd_chassis_fill_elem_ops(&ops);
    ops.plugin = hd_lqd_chassis_modular_plugin;
    ops.poll = hd_lqd_288_vts_chas_poll;
    ops.hardware_setup = hd_lqd_288_vts_chas_hw_setup;
    return ops;
}();

namespace {

ChassisOps vts288_ops(int (*lookup)(int, int, int, int))
{
    ChassisOps ops = default_sbt_chassis_ops;
    ops.lookupXpPort = lookup;
    ops.getFanStatus = hd_lqd_288chassis_get_zbt_fan_status;
    ops.getPsStatus = hd_lqd_288chassis_get_power_supply_status;
    return ops;
}

}  // namespace

const ChassisOps hd_lqd_288_vts_chas_ops = vts288_ops(vts288_lookup);
const ChassisOps hd_lqd_288_vts_3140hr_chas_ops = vts288_ops(vts288_lookup_3140hr);
const ChassisOps hd_lqd_288_vts_3040_chas_ops = vts288_ops(vts288_lookup_3040);

const chassis_driver hd_lqd_288_vts_chassis_driver = {
    .pin_count = 0,
    .pout_count = 128,
    .no_sfp = 0,
    .elem_ops = &hd_lqd_288_vts_chas_elem_ops,
    .chassis_ops = &hd_lqd_288_vts_chas_ops,
    .bits = nullptr,
};

const chassis_driver hd_lqd_288_vts_3140hr_chassis_driver = {
    .pin_count = 0,
    .pout_count = 128,
    .no_sfp = 0,
    .elem_ops = &hd_lqd_288_vts_chas_elem_ops,
    .chassis_ops = &hd_lqd_288_vts_3140hr_chas_ops,
    .bits = nullptr,
};

const chassis_driver hd_lqd_288_vts_3040_chassis_driver = {
    .pin_count = 0,
    .pout_count = 128,
    .no_sfp = 0,
    .elem_ops = &hd_lqd_288_vts_chas_elem_ops,
    .chassis_ops = &hd_lqd_288_vts_3040_chas_ops,
    .bits = nullptr,
};
