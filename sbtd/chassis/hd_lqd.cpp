// Cross-connect chassis core: the 72-port chassis (board ids 384, 406, 407,
// 408; hd_lqd_chassis_driver) and the 72- and 144-port modular chassis with
// M2xxxx cross-point chips (468, 465, 469, 470, 385, 446;
// hd_lqd_chassis_modular_driver), and what every cross-connect family
// shares: ch_info and its wiring maps, the cross-point access through the
// chassis FPGA, the connections of a carrier-card port, the mapping rule
// of cards, the configured mark, register debugging, NV areas, supplies,
// temperature and voltages.
//
// The Vitesse, 8X, high-speed, 36- and 288-port families keep their own
// files; this one fills their maps into ch_info and dispatches their
// 288-port paths.
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_bp_config.h"
#include "sbtd/chassis/hd_lqd_bp_tuning.h"
#include "sbtd/chassis/vts_vsc3x40.h"
#include "sbtd/core/chassis_temperature.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lasting.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/firmware/xfl.h"

#include <syslog.h>

#include <bit>
#include <cstdio>
#include <string>

namespace {

// ---- chassis FPGA (pout, 8-bit registers) ----
constexpr int32_t REG_VERSION = 1;
constexpr int32_t REG_SETUP_A = 3;       // := 1 at set-up
constexpr int32_t REG_CHANNEL = 4;       // I2C channel switch
constexpr int32_t REG_STATUS = 88;       // supplies 1 and 2 good in bits 0 and 2
// The three access registers are adjacent: hd_lqd_chassis_set_xp_map names the first and the last
// as the bounds when it drops a failed write, so they have to stay together.
constexpr int32_t REG_XP_ADDR = 93;      // chip register bits 0-7
constexpr int32_t REG_XP_PAGE = 94;      // chip * 16 + register bits 8-11
constexpr int32_t REG_XP_DATA = 95;
constexpr int32_t REG_SETUP_B = 96;      // := 15 at set-up
// The highest FPGA register used here. hd_lqd_has_pout sizes its test by it, so a register added
// above 98 needs that test raised as well.
constexpr int32_t REG_MARK = 98;         // bit 0: configured
constexpr uint32_t SETUP_A_VALUE = 1;
constexpr uint32_t SETUP_B_VALUE = 15;
constexpr int STATUS_PS1_BIT = 0;
constexpr int STATUS_PS2_BIT = 2;
constexpr int MARK_BIT = 0;

// Channels of the switch in register 4.
constexpr uint32_t CHANNEL_NONE = 0;
constexpr uint32_t CHANNEL_TEMP = 2;
// ADC channels count from 1, so channel 1 selects switch value 3 and channel 5 selects 7. Value 2
// itself belongs to the temperature sensor.
constexpr uint32_t CHANNEL_ADC_BASE = 2;  // + ADC channel 1-5
constexpr int ADC_CHANNELS = 5;

// Devices behind the switch, read without offset at 100 kHz.
constexpr uint32_t TEMP_ADDR = 0x4a;
constexpr uint32_t ADC_ADDR = 0x14;
constexpr uint8_t TEMP_HALF_BIT = 0x80;    // of byte 1
constexpr uint32_t TEMP_COUNTER_MAX = 65534;
// Above TEMP_BELIEVE_AFTER on purpose: a counter that starts again here still counts as a lasting
// condition, whereas a restart at 0 would bring back four readings of doubt.
constexpr uint32_t TEMP_COUNTER_RESTART = 5;
constexpr uint32_t TEMP_BELIEVE_AFTER = 4;  // readings or failures in a row
constexpr int TEMP_OUT_OF_RANGE = 0, TEMP_I2C_ERRORS = 1;  // chassis.temp_read_failures
constexpr uint32_t VOLT_FIRST_VAR = 30;     // meta-MIB volt-monitor-1
// As a bit pattern the factor is the same float on every build. A reading of 13107 steps gives
// 13107 * 5 / 65535, which is 1 V.
const float VOLT_PER_STEP = std::bit_cast<float>(0x38A000A0u);  // 5 V over 65535 steps

// ---- M2xxxx chips ----
constexpr int M2_CHIPS = 6;
constexpr int VTS_CHIPS = 4;
// Sixteen pages of 256 registers. An address below this limit has a page number of at most 15,
// which fits under the chip number in the page register.
constexpr uint32_t M2_REGS = 4096;         // per chip
constexpr uint32_t PAGE_CHIP_SHIFT = 4;
constexpr uint32_t PAGE_ADDR_SHIFT = 8;
constexpr uint8_t XP_DISCONNECT = 0xFF;
constexpr uint32_t XP_SETUP_BASE = 0x100;  // page 1: input settings
constexpr uint8_t XP_SETUP_VALUE = 0x47;
constexpr uint8_t XP_EQ_REG = 0xBA;
constexpr uint8_t XP_EQ_VALUE = 0x57;
constexpr uint8_t XP_DC_PAGE = 1;
constexpr uint8_t XP_DC_BIT = 0x80;

constexpr uint32_t SLOT_LANES = MAX_ZBT_SLOT_PORTS;

// ---- chassis types and boards ----
constexpr int32_t TYPE_72 = 11, TYPE_72_MODULAR = 17, TYPE_144 = 12, TYPE_288 = 18, TYPE_36 = 21;
constexpr int32_t BOARD_144_VTS = 447, BOARD_144_8X = 584, BOARD_144_HS = 621;
constexpr int32_t BOARD_36_8X = 670, BOARD_36_HS = 674;
constexpr int32_t BOARD_288_VTS = 535, BOARD_288_VTS_6X = 556;
// Membership selects the two-byte register access and the lower chip limit. A board added to the
// Vitesse branches of hd_lqd_chassis_init_ch_info has to be listed here too.
constexpr int32_t vts_boards[] = {BOARD_288_VTS, BOARD_288_VTS_6X, BOARD_144_VTS, BOARD_144_8X,
                                  BOARD_144_HS, BOARD_36_8X, BOARD_36_HS};

// ---- cards (module codes) ----
constexpr int32_t CODE_T1E1_18 = 530, CODE_DS3_18 = 533, CODE_XFP_9 = 451, CODE_XFP_MR_8 = 555;

// Cards of one class map onto each other only through an allowed pair.
struct mapping_class_row {
    int32_t code;
    int32_t mapping_class;
};
// A code that has no row gets class 0, which hd_lqd_allow_mapping does not restrict.
constexpr mapping_class_row mapping_classes[] = {
    {386, 1}, {448, 1}, {543, 1}, {544, 1}, {449, 1}, {449, 1}, {565, 1}, {592, 1},
    {387, 2}, {450, 2}, {451, 3}, {530, 4}, {533, 5}, {564, 6}, {622, 7},
};
// Unordered pairs: {1, 2} also allows class 2 with class 1. Codes 386 and 387 are classes 1 and 2
// and may be mapped, while 387 and 564 are classes 2 and 6 and may not.
constexpr int32_t allowed_class_pairs[][2] = {{1, 2}, {1, 6}, {1, 7}};

// Supply states (tqsTorvChassisPS1Status).
constexpr int32_t PS_NOT_SUPPORTED = 6, PS_GOOD = 7, PS_BAD = 8;
constexpr int32_t NO_REVISION = 255;
constexpr uint32_t REG_TYPE_FPGA = 1, REG_TYPE_XP = 2;
constexpr uint32_t XP_POSITION_IN = 0, XP_POSITION_OUT = 1;

// Checks the element type before the conversion, since to_chassis on a slot or a port would treat
// the wrong record as a chassis.
chassis *hd_lqd_chassis_of(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_CHASSIS, "elem->type==ELEMENT_CHASSIS");
    return to_chassis(e);
}

// Answers 0 while no driver row is attached. That matches no TYPE_ constant, so callers fall
// through to their default branch.
int32_t hd_lqd_type(const element *e)
{
    const chassis *c = to_chassis(e);
    return c->row ? c->row->chassis_type : 0;
}

bool hd_lqd_is_vts(const element *e)
{
    int32_t idc = element_idc(e);
    for (int32_t id : vts_boards)
        if (id == idc)
            return true;
    return false;
}

// The register block must reach up to the mark register. The version and status registers have
// lower numbers, so this one test covers them as well.
bool hd_lqd_has_pout(const element *e)
{
    return e->pout && e->pout->nregs > REG_MARK;
}

// Writes what the image owes the FPGA, in the chassis's connection.
int hd_lqd_flush(element *e)
{
    // Reduces the result to 0 or -1, so that callers can return it directly.
    return generic_reg_flush(e) == 0 ? 0 : -1;
}

// One access to a device behind the channel switch (already set).
int hd_lqd_read_behind_switch(element *e, uint32_t dev, uint8_t *bytes)
{
    // The caller must have selected the channel and flushed it: which device answers depends on
    // the switch and not on anything passed here.
    if (!con_elem_is_already_open(e, CON_ID_FLUSH) && con_open(e, CON_ID_FLUSH) != 0)
        return -1;
    i2c_cmd c = {I2C_F_100, dev, -1, 2, TARGET_BACKPLANE, bytes};
    int moved = generic_i2c(e, &c);
    con_close();
    // Both bytes must arrive. A transfer of one byte is a failure, so a half-filled reading is
    // never used as a temperature or a voltage.
    return moved == 2 ? 0 : -1;
}

// ---- defaults of the ch_info operations ----

int hd_lqd_no_set_xp_map(element *, port_pair *, int) { return CSL_REFUSED; }
int hd_lqd_no_get_xp_in_port(element *, uint8_t *, uint32_t) { return CSL_REFUSED; }
int hd_lqd_no_level(element *, uint32_t, int32_t, int) { return CSL_REFUSED; }
int hd_lqd_no_mapped_backplane(element *, port_pair *) { return CSL_REFUSED; }
int hd_lqd_no_cdr_state(element *, int32_t, int32_t, int32_t, int) { return CSL_REFUSED; }
int hd_lqd_no_cdr_get(element *, int32_t, int32_t, int32_t *, int) { return CSL_NO_VALUE; }

// No operation is ever null, so callers invoke them untested and a family fills in only what it
// supports. The two maps do start as null and have to be tested before use.
constexpr ch_info ch_info_defaults = {
    .num_of_io_slots = 0,
    .input_map = nullptr,
    .output_map = nullptr,
    .set_xp_map = hd_lqd_no_set_xp_map,
    .get_xp_in_port = hd_lqd_no_get_xp_in_port,
    .set_xp_input_level = hd_lqd_no_level,
    .set_xp_output_level = hd_lqd_no_level,
    .set_mapped_backplane = hd_lqd_no_mapped_backplane,
    .set_bp_cdr_state = hd_lqd_no_cdr_state,
    .bypass_bp_cdr = hd_lqd_no_cdr_state,
    .bp_cdr_get_enable = hd_lqd_no_cdr_get,
    .bp_cdr_set_enable = hd_lqd_no_cdr_state,
};

// ---- wiring maps ----

// The board wiring gives only the first entries of the 72- and 144-port
// maps: hd_lqd_placeholder_map (hd_lqd.h) fills them.

constexpr uint32_t map_72a_in_first[] = {36, 38, 18, 28, 32, 10};
constexpr uint32_t map_72a_out_first[] = {4, 16, 28, 2, 14, 26};
constexpr uint32_t map_72b_in_first[] = {41, 33, 37, 31, 29, 23};
constexpr uint32_t map_72b_out_first[] = {40, 38, 46, 44, 52, 36};
constexpr uint32_t map_144a_in_first[] = {67, 55, 59, 49, 51, 47};
constexpr uint32_t map_144a_out_first[] = {68, 72, 74, 78, 80, 84};
constexpr uint32_t map_144b_in_first[] = {65, 83, 71, 91, 79, 95};
constexpr uint32_t map_144b_out_first[] = {79, 59, 83, 131, 91, 135};
constexpr uint32_t map_144c_in_first[] = {83, 107, 91, 119, 95, 127};
constexpr uint32_t map_144c_out_first[] = {103, 81, 95, 87, 91, 85};

// ---- connections ----

int32_t hd_lqd_mapping_class(int32_t code)
{
    // The first matching row wins, so the order would matter if one code were given two different
    // classes.
    for (const mapping_class_row &row : mapping_classes)
        if (row.code == code)
            return row.mapping_class;
    return 0;
}

// The map index of a lane of an io slot, or -1 outside the wiring.
int32_t hd_lqd_lane_index(const ch_info *ci, int64_t io_slot, int64_t lane)
{
    // Slot and lane are 64-bit so that products of large stored numbers arrive here unwrapped and
    // fail the range test. Lane 0, which stands for no position, is refused as well.
    if (io_slot < 1 || io_slot > ci->num_of_io_slots || lane < 1 || lane > SLOT_LANES)
        return -1;
    // Lanes of one slot lie next to each other: slot 2, lane 5 gives 1 * 36 + 4 = 40.
    return static_cast<int32_t>((io_slot - 1) * SLOT_LANES + lane - 1);
}

int hd_lqd_xp_max(const element *e)
{
    // This is the highest valid chip number and not a count: 3 for the Vitesse boards, 5 for the
    // M2xxxx boards.
    return hd_lqd_is_vts(e) ? VTS_CHIPS - 1 : M2_CHIPS - 1;
}

uint8_t hd_lqd_page(uint32_t xp_num, uint32_t addr)
{
    // Chip 2, register 0x147 gives 0x20 + 0x01 = 0x21; the low byte 0x47 goes to the address
    // register. The address must be below 4096, or its upper bits would change the chip number.
    return static_cast<uint8_t>((xp_num << PAGE_CHIP_SHIFT) + (addr >> PAGE_ADDR_SHIFT));
}

// A chip register request must name a chip of the chassis and stay inside
// it: requests come from the RPC command.
bool hd_lqd_xp_num_ok(const element *e, const reg_request *r)
{
    // The comparison is signed, so a negative number in the request is refused here instead of
    // being shifted into the page as a huge unsigned one.
    if (static_cast<int32_t>(r->dev) < 0 || static_cast<int32_t>(r->dev) > hd_lqd_xp_max(e)) {
        sbmlog(LOG_DEBUG, nullptr, "'xp_num' out of range\n");
        return false;
    }
    return true;
}

int hd_lqd_read_chip(element *e, uint32_t xp_num, uint32_t addr, uint32_t *value)
{
    // Both chip families are reached through the same FPGA data register but differ in width:
    // Vitesse registers join two bytes into 16 bits, M2xxxx registers use the first byte only. The
    // value is written only after a successful read.
    uint8_t low = 0, high = 0;
    uint8_t page = hd_lqd_page(xp_num, addr);
    if (hd_lqd_is_vts(e)) {
        if (vts_vsc3x40_read_reg(e, REG_XP_DATA, static_cast<uint8_t>(addr), page, static_cast<int32_t>(xp_num), &low,
                                 &high) != 0)
            return -1;
        *value = static_cast<uint32_t>(high) << 8 | low;
        return 0;
    }
    if (ms_M2xxxx_read_reg(e, REG_XP_DATA, static_cast<uint8_t>(addr), page, &low, &high) != 0)
        return -1;
    *value = low;
    return 0;
}

}  // namespace

// ---- lanes of a card -------------------------------------------------------------------

int32_t hd_lqd_card_code(element *slot_e)
{
    const slot *s = to_slot(slot_e);
    // With a driver row attached, its module type counts; otherwise the type recorded in the slot
    // itself is used.
    return s->row ? s->row->module_type : s->module_type;
}

// The result must not exceed 4, because hd_lqd_chassis_set_xp keeps the lane indexes of a port in
// arrays of four.
uint32_t hd_lqd_lanes_per_port(int32_t code)
{
    if (code == CODE_T1E1_18 || code == CODE_DS3_18)
        return 2;
    if (code == CODE_XFP_9)
        return 4;
    return 1;
}

// ---- wiring maps ------------------------------------------------------------------------

const hd_lqd_map36 hd_lqd_map_36_in = {32, 40, 28, 34, 24, 26, 20, 22, 16, 18, 12, 14, 8, 10, 4, 6, 0,  2,
                                       5,  1,  9,  3,  13, 7,  17, 11, 21, 43, 25, 39, 29, 23, 27, 41, 35, 33};
// Lane 1 leaves at output 2 and lane 36 at output 1. Each output from 0 to 35 occurs once, so no
// two lanes of the slot drive the same output.
const hd_lqd_map36 hd_lqd_map_36_out = {2,  0,  6,  4,  10, 8,  14, 12, 18, 16, 22, 20, 26, 24, 30, 28, 34, 32,
                                        35, 33, 31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9,  7,  5,  3,  1};
constexpr hd_lqd_map72 hd_lqd_map_72a_in = hd_lqd_placeholder_map<72>(map_72a_in_first);
constexpr hd_lqd_map72 hd_lqd_map_72a_out = hd_lqd_placeholder_map<72>(map_72a_out_first);
constexpr hd_lqd_map72 hd_lqd_map_72b_in = hd_lqd_placeholder_map<72>(map_72b_in_first);
constexpr hd_lqd_map72 hd_lqd_map_72b_out = hd_lqd_placeholder_map<72>(map_72b_out_first);
constexpr hd_lqd_map144 hd_lqd_map_144a_in = hd_lqd_placeholder_map<144>(map_144a_in_first);
constexpr hd_lqd_map144 hd_lqd_map_144a_out = hd_lqd_placeholder_map<144>(map_144a_out_first);
constexpr hd_lqd_map144 hd_lqd_map_144b_in = hd_lqd_placeholder_map<144>(map_144b_in_first);
constexpr hd_lqd_map144 hd_lqd_map_144b_out = hd_lqd_placeholder_map<144>(map_144b_out_first);
constexpr hd_lqd_map144 hd_lqd_map_144c_in = hd_lqd_placeholder_map<144>(map_144c_in_first);
constexpr hd_lqd_map144 hd_lqd_map_144c_out = hd_lqd_placeholder_map<144>(map_144c_out_first);

// ---- M2xxxx cross-point access ----------------------------------------------------------

int ms_M2xxxx_write_reg(element *e, uint8_t addr, uint8_t page, uint8_t data)
{
    // Chip registers are reached indirectly: address and page choose the register, then the data
    // register carries its content. Two calls must not interleave, since the selection is shared
    // by the whole chassis.
    setReg(e->pout, REG_XP_ADDR, addr);
    setReg(e->pout, REG_XP_PAGE, page);
    int rc = hd_lqd_flush(e);
    // The address must reach the FPGA before the data that the FPGA stores there.
    setReg(e->pout, REG_XP_DATA, data);
    if (hd_lqd_flush(e) != 0)
        rc = -1;
    return rc;
}

// Fetches two bytes from the device itself and not from the register image. Both results stay
// untouched on failure, so a value the caller put there beforehand survives.
int hd_lqd_read_reg(element *e, int32_t offset, uint8_t *first, uint8_t *second)
{
    if (!con_elem_is_already_open(e, CON_ID_FLUSH) && con_open(e, CON_ID_FLUSH) != 0)
        return -1;
    uint8_t b[2] = {0, 0};
    // A local buffer receives the bytes, so that a short transfer cannot leave one of the caller's
    // two results changed.
    int moved = zbt_i2c_msg(e, 0, offset, b, 2);
    con_close();
    if (moved != 2)
        return -1;
    *first = b[0];
    *second = b[1];
    return 0;
}

int ms_M2xxxx_read_reg(element *e, int32_t offset, uint8_t addr, uint8_t page, uint8_t *low, uint8_t *high)
{
    setReg(e->pout, REG_XP_ADDR, addr);
    setReg(e->pout, REG_XP_PAGE, page);
    // Without the new selection the data register would answer for whichever chip register was
    // chosen before, so nothing is read after a failed flush.
    if (hd_lqd_flush(e) != 0)
        return -1;
    return hd_lqd_read_reg(e, offset, low, high);
}

// Here in_xp and out_xp are already chip input and output numbers, translated through the wiring
// maps by hd_lqd_chassis_set_xp. The answer is 1 for done and 0 for failed, unlike the 0 and -1 of
// the register functions.
int hd_lqd_chassis_set_xp_map(element *slot_e, port_pair *pp, int set_op)
{
    element *e = slot_e->parent;
    Regs *r = e->pout;
    // Short of a commit the values only go into the register image; nothing is flushed here, and
    // so this path cannot fail.
    if (set_op != SET_OP_COMMIT) {
        __setReg(r, REG_XP_ADDR, pp->out_xp & 0xFF);
        __setReg(r, REG_XP_PAGE, 0);
        __setReg(r, REG_XP_DATA, pp->in_xp & 0xFF);
        return 1;
    }
    setReg(r, REG_XP_ADDR, pp->out_xp & 0xFF);
    // Page 0 is chip 0 with a register number below 256. There the output number is the address
    // and the input number the content, the same layout that ms_M2xxxx_get_xp_in_port reads back.
    setReg(r, REG_XP_PAGE, 0);
    setReg(r, REG_XP_DATA, pp->in_xp & 0xFF);
    if (hd_lqd_flush(e) == 0)
        return 1;
    // A later flush must not make the connection behind the caller's back.
    dropRegWrites(r, REG_XP_ADDR, REG_XP_DATA);
    sbmlog(LOG_ERR, nullptr, "%s: cross-point output %u from input %u not written\n", e->loc.text,
           static_cast<unsigned>(pp->out_xp & 0xFF), static_cast<unsigned>(pp->in_xp & 0xFF));
    return 0;
}

int ms_M2xxxx_get_xp_in_port(element *e, uint8_t *in, uint32_t out)
{
    uint8_t high = 0;
    // The register numbered like the output holds the input that feeds it. On failure the caller's
    // input value stays as it was, which hd_lqd_chassis_get_hw_mapping relies on.
    return ms_M2xxxx_read_reg(e, REG_XP_DATA, static_cast<uint8_t>(out), 0, in, &high) == 0 ? 0 : -1;
}

void hd_lqd_set_eq_mode(element *e, int n, const uint8_t *bytes)
{
    // Byte i goes to chip i: the shift puts i into the chip half of the page, so i = 2 gives page
    // 0x20. The caller supplies n bytes, and n must not exceed 16, as page 256 would wrap round to
    // chip 0.
    for (int i = 0; i < n; i++)
        ms_M2xxxx_write_reg(e, XP_EQ_REG, static_cast<uint8_t>(i << PAGE_CHIP_SHIFT), bytes[i]);
}

// ---- connections of a carrier-card port ---------------------------------------------------

int hd_lqd_chassis_set_xp(element *e, port_pair *pp, int set_op)
{
    // The element is the destination card, and its id serves as the destination io slot. The
    // source card is known only by pp->in_slot.
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT && e->parent && e->parent->type == ELEMENT_CHASSIS,
                   "elem->type==ELEMENT_SLOT");
    SB_ASSERT_TEXT(pp && pp->out_port, "port_pair && port_pair->out_port");
    element *ce = e->parent;
    chassis *c = to_chassis(ce);
    // This branch has to come before the test of the maps: the 288-port type gets none from
    // hd_lqd_chassis_init_ch_info and would be reported as a bug below.
    if (hd_lqd_type(ce) == TYPE_288) {
        int32_t idc = element_idc(ce);
        if (idc == BOARD_288_VTS || idc == BOARD_288_VTS_6X)
            return hd_lqd_288_vts_chas_set_xp(e, pp, set_op);
        return hd_lqd_288chassis_set_xp(e, pp, set_op);
    }
    const ch_info *ci = &c->ch_info;
    bool no_maps = !ci->input_map || !ci->output_map;
    SB_BUG(no_maps);

    const int32_t code = hd_lqd_card_code(e);
    const uint32_t lanes = hd_lqd_lanes_per_port(code);
    const bool crossed = code == CODE_DS3_18;  // its two lanes cross
    // Port positions become lanes, counted from 1. On a two-lane card position 3 covers lanes 5
    // and 6; with crossing the output starts at 6 and goes down to 5 while the input runs 5, 6.
    // Position 0 stays 0 and is refused by the range check.
    int64_t first_out = pp->out_xp ? int64_t(lanes) * (pp->out_xp - 1) + 1 + (crossed ? 1 : 0) : 0;
    int64_t first_in = pp->in_xp ? int64_t(lanes) * (pp->in_xp - 1) + 1 : 0;
    // A missing source slot or a missing source port is enough to make the request a
    // disconnection.
    const bool disconnect = pp->in_slot == 0 || pp->in_port == 0;

    // Lanes come from stored settings and user mappings: every one must lie
    // inside the wiring before anything is written.
    int32_t out_index[4], in_index[4];
    // Checking and writing are separate loops, so a port whose last lane is invalid does not end
    // up with its first lanes connected.
    for (uint32_t l = 0; l < lanes; l++) {
        int64_t o = first_out + (crossed ? -int64_t(l) : int64_t(l));
        int64_t i = first_in + l;
        out_index[l] = hd_lqd_lane_index(ci, e->id, o);
        // A disconnection has no source lane. Index 0 merely passes the check and is not used to
        // look up an input afterwards.
        in_index[l] = disconnect ? 0 : hd_lqd_lane_index(ci, pp->in_slot, i);
        if (out_index[l] < 0 || in_index[l] < 0) {
            sbmlog(LOG_ERR, nullptr,
                   "%s: port %u from slot %u port %u: lane %lld or %lld lies outside the cross-point wiring, "
                   "nothing set\n",
                   e->loc.text, static_cast<unsigned>(pp->out_port), static_cast<unsigned>(pp->in_slot),
                   static_cast<unsigned>(pp->in_port), static_cast<long long>(o), static_cast<long long>(i));
            return 0;
        }
    }

    for (uint32_t l = 0; l < lanes; l++) {
        // From here on the request holds chip numbers instead of lane positions. The loop works
        // from the indexes computed above, and a caller that uses the request again must first put
        // its positions back.
        pp->out_xp = ci->output_map[out_index[l]];
        pp->in_xp = disconnect ? XP_DISCONNECT : ci->input_map[in_index[l]];
        // No lane after a failed one: the port is set back as a whole
        // (hd_lqd_slot_set_xp).
        if (ci->set_xp_map(e, pp, set_op) != 1)
            return 0;
        // Tuning applies to real connections only. Its result is ignored because families without
        // tuning answer refused here, and that must not fail the connection.
        if (set_op == SET_OP_COMMIT)
            ci->set_mapped_backplane(ce, pp);
    }
    return 1;
}

// Finds the source of one output lane by reading the cross-point. On entry out_xp is a lane
// position on the card in slot_number; on a match in_slot and in_xp receive the source slot and
// its lane. That is a lane and not a port, which differs on cards with several lanes per port.
int hd_lqd_chassis_get_hw_mapping(element *e, port_pair *pp, int32_t slot_number)
{
    SB_ASSERT_TEXT(e, "chassis");
    chassis *c = hd_lqd_chassis_of(e);
    if (hd_lqd_type(e) == TYPE_288) {
        int32_t idc = element_idc(e);
        if (idc == BOARD_288_VTS || idc == BOARD_288_VTS_6X)
            return hd_lqd_288_vts_chas_get_hw_mapping(e, pp, slot_number);
        return hd_lqd_288chassis_get_hw_mapping(e, pp, slot_number);
    }
    const ch_info *ci = &c->ch_info;
    if (!ci->input_map || !ci->output_map)
        return -1;
    int32_t index = hd_lqd_lane_index(ci, slot_number, pp->out_xp & 0xFF);
    if (index < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: slot %d lane %u lies outside the cross-point wiring\n", e->loc.text,
               static_cast<int>(slot_number), static_cast<unsigned>(pp->out_xp & 0xFF));
        return -1;
    }
    // The preset covers a read that fails or is not supported: the output then looks disconnected
    // instead of yielding a random source.
    uint8_t in = XP_DISCONNECT;
    ci->get_xp_in_port(e, &in, ci->output_map[index] & 0xFF);
    // The input map is searched backwards, from chip input to lane. With the 36-port map input 40
    // is the second entry, so the answer is slot 1, lane 2.
    for (uint32_t s = 1; s <= ci->num_of_io_slots; s++)
        for (uint32_t lane = 1; lane <= SLOT_LANES; lane++)
            if (ci->input_map[(s - 1) * SLOT_LANES + lane - 1] == in) {
                pp->in_slot = s;
                pp->in_xp = lane;
                return 0;
            }
    // No lane carries this input, as for a disconnected output. The call still succeeds and leaves
    // in_slot and in_xp alone, so the caller has to clear them beforehand to recognise this case.
    return 0;
}

int hd_lqd_allow_mapping(element *a, element *b)
{
    const int32_t code_a = hd_lqd_card_code(a), code_b = hd_lqd_card_code(b);
    // This card maps only within its own slot. The test must come before the one for equal codes,
    // which would otherwise allow two such cards in different slots.
    if (code_a == CODE_XFP_MR_8 || code_b == CODE_XFP_MR_8)
        return a->id == b->id ? 0 : -1;
    if (code_a == code_b)
        return 0;
    const int32_t class_a = hd_lqd_mapping_class(code_a), class_b = hd_lqd_mapping_class(code_b);
    // A card without a class is not restricted.
    if (class_a == 0 || class_b == 0)
        return 0;
    // Each pair is compared both ways round, so the answer does not depend on which card is the
    // source.
    for (const auto &pair : allowed_class_pairs)
        if ((pair[0] == class_a && pair[1] == class_b) || (pair[0] == class_b && pair[1] == class_a))
            return 0;
    return -1;
}

namespace {

// The chassis and the map index of a port's lane for the xp_reg_data pair.
element *hd_lqd_port_lane(element *port_e, reg_request *r, uint32_t lane)
{
    SB_ASSERT_TEXT(port_e->type == ELEMENT_PORT, "elem_port->type==ELEMENT_PORT");
    element *slot_e = port_e->parent;
    SB_ASSERT_TEXT(slot_e && slot_e->parent && slot_e->parent->type == ELEMENT_CHASSIS,
                   "elem_chassis->type==ELEMENT_CHASSIS");
    element *ce = slot_e->parent;
    const ch_info *ci = &to_chassis(ce)->ch_info;
    // The selector decides between two maps that translate the same lane to different numbers, so
    // any other value is refused rather than taken as one of them.
    if (r->sel != XP_POSITION_IN && r->sel != XP_POSITION_OUT) {
        sbmlog(LOG_DEBUG, nullptr,
               "Loc:%s port position indication is wrong. Should be 0 for in port or 1 for out port\n", ce->loc.text);
        return nullptr;
    }
    const uint32_t *map = r->sel == XP_POSITION_IN ? ci->input_map : ci->output_map;
    int32_t index = hd_lqd_lane_index(ci, slot_e->id, lane);
    // Refused before the request is changed, so the caller gets it back as it was.
    if (!map || index < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: lane %u lies outside the cross-point wiring\n", port_e->loc.text,
               static_cast<unsigned>(lane));
        return nullptr;
    }
    // The caller's register is a base to which the chip number of the lane is added: base 0x100
    // and map entry 40 give 0x128. As the request itself is changed, using it a second time would
    // add the number again.
    r->reg += map[index];
    r->bank = REG_TYPE_XP;
    return ce;
}

}  // namespace

int hd_lqd_chassis_set_xp_reg_data(element *port_e, reg_request *r, uint32_t lane)
{
    element *ce = hd_lqd_port_lane(port_e, r, lane);
    if (!ce)
        return -1;
    // Goes through the operation table, so a family that replaces set_reg gets its own access. The
    // chip is still the one the caller put into dev.
    ce->ops->set_reg(ce, r);
    return 0;
}

int hd_lqd_chassis_get_xp_reg_data(element *port_e, reg_request *r, uint32_t lane)
{
    element *ce = hd_lqd_port_lane(port_e, r, lane);
    if (!ce)
        return -1;
    // For get_reg the value is a count of registers, so 1 reads exactly this one. The content goes
    // to the debug log and is not handed back in the request.
    r->value = 1;
    ce->ops->get_reg(ce, r);
    return 0;
}

// ---- register debugging ----------------------------------------------------------------------

int hd_lqd_chassis_set_reg(element *e, reg_request *r)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_CHASSIS, "elem->type==ELEMENT_CHASSIS");
    switch (r->bank) {
    case REG_TYPE_FPGA:
        if (!e->pout || !e->pout->bank)
            return -1;
        // The register number comes with the request, so it is checked against the size of the
        // block before it is used as an index.
        if (r->reg >= static_cast<uint32_t>(e->pout->nregs)) {
            sbmlog(LOG_DEBUG, nullptr, "Address:%x is out of range\n", static_cast<unsigned>(r->reg));
            return -1;
        }
        // Changes the register image without flushing it here; the FPGA sees the value with the
        // next flush of the chassis.
        setReg(e->pout, static_cast<int32_t>(r->reg), r->value & 0xFF);
        sbmlog(LOG_DEBUG, nullptr, "Writing %x to Reg:%x in Loc:%s OK\n", static_cast<unsigned>(r->value),
               static_cast<unsigned>(r->reg), e->loc.text);
        return 0;
    case REG_TYPE_XP: {
        if (!hd_lqd_xp_num_ok(e, r))
            return -1;
        // A larger register number would run into the chip half of the page and write to another
        // chip than the one checked above.
        if (r->reg >= M2_REGS) {
            sbmlog(LOG_DEBUG, nullptr, "Address:%x is out of range\n", static_cast<unsigned>(r->reg));
            return -1;
        }
        uint8_t page = hd_lqd_page(r->dev, r->reg);
        uint8_t addr = static_cast<uint8_t>(r->reg);
        if (hd_lqd_is_vts(e))
            vts_vsc3x40_write_reg(e, addr, page, static_cast<uint8_t>(r->value), static_cast<uint8_t>(r->value >> 8));
        else
            ms_M2xxxx_write_reg(e, addr, page, static_cast<uint8_t>(r->value));
        sbmlog(LOG_DEBUG, nullptr, "Writing %x to Reg:%x in Loc:%s XP:%d OK\n", static_cast<unsigned>(r->value),
               static_cast<unsigned>(r->reg), e->loc.text, static_cast<int>(r->dev));
        return 0;
    }
    default:
        sbmlog(LOG_DEBUG, nullptr, "chassis_set_reg: can't find the requested register in Loc:%s\n", e->loc.text);
        return 0;
    }
}

// Reads r->value registers starting at r->reg and logs each at debug level. Registers logged
// before an error stay logged, and the request is not changed.
int hd_lqd_chassis_get_reg(element *e, reg_request *r)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_CHASSIS, "elem->type==ELEMENT_CHASSIS");
    switch (r->bank) {
    case REG_TYPE_FPGA:
        if (!e->pout || !e->pout->bank)
            return -1;
        // The sum is 64 bits wide, so a start near the top of the 32-bit range cannot wrap round
        // to valid registers. With 128 registers, start 126 and count 5 log 126 and 127 and then
        // end with -1.
        for (uint64_t n = 0; n < r->value; n++) {
            uint64_t a = r->reg + n;
            if (a >= static_cast<uint64_t>(e->pout->nregs)) {
                sbmlog(LOG_DEBUG, nullptr, "Address:%x is out of range\n", static_cast<unsigned>(a));
                return -1;
            }
            sbmlog(LOG_DEBUG, nullptr, "Reg:%x, Data:%x\n", static_cast<unsigned>(a),
                   static_cast<unsigned>(getReg(e->pout, static_cast<int32_t>(a))));
        }
        return 0;
    case REG_TYPE_XP:
        // The count comes from the RPC command: reads stop at the chip's end.
        for (uint64_t n = 0; n < r->value; n++) {
            uint64_t a = r->reg + n;
            // The chip number is checked inside the loop, so a request with count 0 succeeds
            // without any check or access.
            if (!hd_lqd_xp_num_ok(e, r))
                return -1;
            if (a >= M2_REGS) {
                sbmlog(LOG_DEBUG, nullptr, "Address:%x is out of range\n", static_cast<unsigned>(a));
                return -1;
            }
            uint32_t value = 0;
            if (hd_lqd_read_chip(e, r->dev, static_cast<uint32_t>(a), &value) != 0)
                return -1;
            sbmlog(LOG_DEBUG, nullptr, "XP:%d, Reg:%x, Data:%x\n", static_cast<int>(r->dev), static_cast<unsigned>(a),
                   static_cast<unsigned>(value));
        }
        return 0;
    default:
        sbmlog(LOG_DEBUG, nullptr, "chassis_get_reg: can't find the requested register in Loc:%s\n", e->loc.text);
        return 0;
    }
}

// ---- NV area, mark, supplies, revision, DC offset --------------------------------------------

int hd_lqd_get_nvarea(element *e, int32_t *bank, int get_op)
{
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    case GET_OP_ADMIN:
        *bank = xf_l_get_primary_bank(e);
        return 0;
    // The operational bank is found through the running FPGA: its version byte as two lower-case
    // hex digits, for example 0x1A as "1a", is matched against the flash. The mask keeps the text
    // at two digits.
    case GET_OP_OPER: {
        char version[8];
        snprintf(version, sizeof version, "%02x", static_cast<unsigned>(getReg(e->pout, REG_VERSION) & 0xFF));
        *bank = xf_l_match_active_version(e, version);
        return 0;
    }
    // Other operations succeed without setting the bank, so the caller must not rely on its
    // content then.
    default:
        return 0;
    }
}

int hd_lqd_chassis_get_mark(element *e, int *mark)
{
    *mark = hd_lqd_has_pout(e) ? getRegBit(e->pout, REG_MARK, MARK_BIT) : 0;
    return 0;
}

void hd_lqd_chassis_set_mark(element *e)
{
    // The flush follows at once because the mark has to be in the hardware to be of use: after a
    // restart of the daemon, hd_lqd_chassis_poll decides by it whether to read the connections
    // back.
    setRegBit(e->pout, REG_MARK, MARK_BIT);
    hd_lqd_flush(e);
}

void hd_lqd_chassis_clear_mark(element *e)
{
    clrRegBit(e->pout, REG_MARK, MARK_BIT);
    hd_lqd_flush(e);
    default_clear_mark(e);
}

int hd_lqd_chassis_get_power_supply_status(element *e, int n, int32_t *status)
{
    // Supply 1 is bit 0 and supply 2 is bit 2. Any other number gives -1 and is reported as not
    // supported, as is a chassis whose registers are not there.
    int bit = n == 1 ? STATUS_PS1_BIT : n == 2 ? STATUS_PS2_BIT : -1;
    if (bit < 0 || !hd_lqd_has_pout(e)) {
        *status = PS_NOT_SUPPORTED;
        return 0;
    }
    *status = getRegBit(e->pout, REG_STATUS, bit) ? PS_GOOD : PS_BAD;
    return 0;
}

int hd_lqd_chassis_get_hardware_revision(element *e, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    unsigned fpga = hd_lqd_has_pout(e) ? getReg(e->pout, REG_VERSION) & 0xFF : 0;
    const char *item = eeprom_get_tlv_value(e->eeprom + EEPROM_TLV_START, TLV_TAG_ASSEMBLY, 0);
    // The assembly item of the EEPROM is preferred; the numeric revision is used only where the
    // item is missing or empty.
    if (item && *item) {
        snprintf(buf, static_cast<size_t>(size), "%s, Firmware: 0x%x", item, fpga);
        return 0;
    }
    int32_t rev = element_rev(e);
    // Revision 3 with FPGA version 0x1A reads "3, Firmware: 0x1a". For revision 255 nothing is
    // written although the call succeeds, so the buffer should hold a usable text beforehand.
    if (rev != NO_REVISION)
        snprintf(buf, static_cast<size_t>(size), "%d, Firmware: 0x%x", static_cast<int>(rev), fpga);
    return 0;
}

int hd_lqd_set_xp_input_dc_offset(element *e, int32_t port_ifindex, int on)
{
    chassis *c = hd_lqd_chassis_of(e);
    const ch_info *ci = &c->ch_info;
    if (!ci->input_map) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s: input_map not set?\n", e->loc.text, __func__);
        return -1;
    }
    // Unsigned, so that the divisions below cannot give negative parts for a negative index.
    uint32_t ifindex = static_cast<uint32_t>(port_ifindex);
    // The last three digits are used as the lane and the two before them as the io slot: 102005
    // gives slot 2, lane 5 and so map index 40.
    int32_t index = hd_lqd_lane_index(ci, (ifindex / 1000) % 100, ifindex % 1000);
    if (index < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: port %u lies outside the cross-point wiring\n", e->loc.text, __func__,
               static_cast<unsigned>(ifindex));
        return -1;
    }
    uint8_t n = static_cast<uint8_t>(ci->input_map[index]);
    uint8_t value = 0, high = 0;
    // Only one bit of the register may change, so it is read first. If the read fails nothing is
    // written, as the other bits would be lost.
    if (ms_M2xxxx_read_reg(e, REG_XP_DATA, n, XP_DC_PAGE, &value, &high) != 0)
        return -1;
    value = on ? value | XP_DC_BIT : value & static_cast<uint8_t>(~XP_DC_BIT);
    return ms_M2xxxx_write_reg(e, n, XP_DC_PAGE, value) == 0 ? 0 : -1;
}

// ---- temperature and voltages --------------------------------------------------------------

int hd_lqd_chassis_scan_temps(element *e)
{
    chassis *c = hd_lqd_chassis_of(e);
    uint32_t &out_of_range = c->temp_read_failures[TEMP_OUT_OF_RANGE];
    uint32_t &i2c_errors = c->temp_read_failures[TEMP_I2C_ERRORS];
    // The sensor sits behind the channel switch, and the setting has to reach the FPGA before the
    // read below addresses the device.
    setReg(e->pout, REG_CHANNEL, CHANNEL_TEMP);
    hd_lqd_flush(e);
    // Restarting well below the limit keeps a condition that lasts for very long from overflowing
    // its counter.
    if (out_of_range > TEMP_COUNTER_MAX)
        out_of_range = TEMP_COUNTER_RESTART;
    if (i2c_errors > TEMP_COUNTER_MAX)
        i2c_errors = TEMP_COUNTER_RESTART;

    uint8_t b[2] = {0, 0};
    if (hd_lqd_read_behind_switch(e, TEMP_ADDR, b) != 0) {
        i2c_errors++;
        sbmlog(LOG_DEBUG, nullptr, "Can't read chassis temp. - i2c_err_count=%d\n", static_cast<int>(i2c_errors));
        // Failures 1 to 4 in a row keep the last temperature, so a short bus fault does not show.
        // The fifth replaces it by the no-temperature value.
        if (i2c_errors > TEMP_BELIEVE_AFTER) {
            c->temperature = CHASSIS_NO_TEMPERATURE;
            c->temperature_tenths = 0;
        }
    } else {
        int32_t min, limit;
        chassis_temperature_bounds(e, &min, &limit);
        // Any successful read ends the run of failures, even if its temperature turns out to be
        // out of range.
        i2c_errors = 0;
        int32_t t = b[0];
        bool take = true;
        bool outside = t < min || t > limit;
        // A reading out of range lasts: said when it starts and when it ends.
        bool changed = lasting_condition(std::string(e->loc.text) + " temperature", outside, "temperature out of range",
                                         LOG_DEBUG);
        if (!outside) {
            out_of_range = 0;
            if (changed)
                sbmlog(LOG_DEBUG, nullptr, "Chassis Temperature is in range again: %d\n", static_cast<int>(t));
        } else {
            // This run is ended only by a reading within the bounds; a failed read in between does
            // not reset it.
            out_of_range++;
            if (changed)
                sbmlog(LOG_DEBUG, nullptr, "Chassis Temperature is out of range: %d, count=%d\n", static_cast<int>(t),
                       static_cast<int>(out_of_range));
            // The first four readings out of range are held back and the earlier temperature
            // stays. The fifth in a row is taken as real, so true overheating is reported, only
            // later.
            take = out_of_range > TEMP_BELIEVE_AFTER;
        }
        if (take) {
            c->temperature = t;
            // Byte 0 holds whole degrees and the top bit of byte 1 a half: 0x2A, 0x80 is 42.5
            // degrees.
            c->temperature_tenths = (b[1] & TEMP_HALF_BIT) ? 5 : 0;
        }
    }
    // The switch is closed on every path, including a failed read, so that the sensor does not
    // stay connected.
    setReg(e->pout, REG_CHANNEL, CHANNEL_NONE);
    // The result tells only whether the switch was closed. A failed temperature read shows in the
    // counters instead.
    return hd_lqd_flush(e);
}

// Reads whichever ADC channel is selected at the moment, so the caller has to set and flush the
// channel first. The high byte comes first: 0x33, 0x33 is 0x3333, or 13107 steps.
int hd_lqd_chassis_get_voltage_monitor(element *e, uint32_t *value)
{
    uint8_t b[2] = {0, 0};
    if (hd_lqd_read_behind_switch(e, ADC_ADDR, b) != 0)
        return -1;
    *value = static_cast<uint32_t>(b[0]) << 8 | b[1];
    return 0;
}

int hd_lqd_chassis_scan_voltage_monitor(element *e)
{
    for (int ch = 1; ch <= ADC_CHANNELS; ch++) {
        setReg(e->pout, REG_CHANNEL, CHANNEL_ADC_BASE + static_cast<uint32_t>(ch));
        hd_lqd_flush(e);
        uint32_t value = 0;
        // A channel that cannot be read pushes no row in this pass, and the remaining channels are
        // still tried.
        if (hd_lqd_chassis_get_voltage_monitor(e, &value) != 0)
            continue;
        metamib_row row = {};
        row.ifIndex = element_ifindex(e);
        // Channels 1 to 5 become variables 30 to 34.
        row.id = VOLT_FIRST_VAR + static_cast<uint32_t>(ch - 1);
        row.oper.ops = &oid_float_ops;
        row.oper.d.f = static_cast<float>(value) * VOLT_PER_STEP;
        metamib_push_row(&row);
    }
    setReg(e->pout, REG_CHANNEL, CHANNEL_NONE);
    return hd_lqd_flush(e);
}

// ---- plug-in, set-up, poll, detect -------------------------------------------------------------

void hd_lqd_chassis_init_ch_info(element *e)
{
    // The defaults are laid down first and each family then overrides what it has. A repeated
    // plug-in therefore leaves nothing behind from the board that was there before.
    chassis *c = hd_lqd_chassis_of(e);
    ch_info *ci = &c->ch_info;
    *ci = ch_info_defaults;
    const int32_t idc = element_idc(e);
    auto maps = [ci](const uint32_t *in, const uint32_t *out) {
        ci->input_map = in;
        ci->output_map = out;
    };
    auto m2xxxx = [ci] {
        ci->set_xp_map = hd_lqd_chassis_set_xp_map;
        ci->get_xp_in_port = ms_M2xxxx_get_xp_in_port;
    };
    auto vitesse = [ci] {
        ci->set_xp_map = hd_lqd_vts_chassis_set_xp_map;
        ci->get_xp_in_port = hd_lqd_vts_get_xp_in_port;
    };
    // The 8X and 36-port families tune the levels of a connection, the
    // high-speed family its CDRs too.
    auto tuned_8x = [ci](int (*mapped_backplane)(element *, port_pair *)) {
        ci->set_xp_input_level = hd_lqd_8x_vts_chas_set_xp_input_level;
        ci->set_xp_output_level = hd_lqd_8x_vts_chas_set_xp_output_level;
        ci->set_mapped_backplane = mapped_backplane;
    };
    auto tuned_hs = [ci] {
        ci->set_xp_input_level = hd_lqd_144_hs_vts_chassis_set_xp_input_level;
        ci->set_xp_output_level = hd_lqd_144_hs_vts_chassis_set_xp_output_level;
        ci->set_mapped_backplane = hd_lqd_144_hs_vts_set_mapped_backplane;
        ci->set_bp_cdr_state = hd_lqd_144_hs_vts_set_bp_cdr_state;
        ci->bypass_bp_cdr = hd_lqd_144_hs_vts_bypass_bp_cdr;
        ci->bp_cdr_get_enable = hd_lqd_144_hs_vts_bp_cdr_get_enable;
        ci->bp_cdr_set_enable = hd_lqd_144_hs_vts_bp_cdr_set_enable;
    };
    // The chassis type fixes the number of io slots, and with it the valid length of the maps:
    // slots * 36 entries. A map shorter than that would be read past its end by
    // hd_lqd_lane_index's callers.
    switch (hd_lqd_type(e)) {
    case TYPE_72:
        ci->num_of_io_slots = 2;
        maps(hd_lqd_map_72a_in.data(), hd_lqd_map_72a_out.data());
        m2xxxx();
        break;
    case TYPE_72_MODULAR:
        ci->num_of_io_slots = 2;
        maps(hd_lqd_map_72b_in.data(), hd_lqd_map_72b_out.data());
        m2xxxx();
        break;
    case TYPE_144:
        ci->num_of_io_slots = 4;
        if (idc == BOARD_144_VTS || idc == BOARD_144_8X) {
            maps(hd_lqd_map_144b_in.data(), hd_lqd_map_144b_out.data());
            vitesse();
            // The 8X board shares maps and cross-point access with the plain Vitesse board and
            // differs only in the tuning added here.
            if (idc == BOARD_144_8X)
                tuned_8x(hd_lqd_8x_vts_set_mapped_backplane);
        } else if (idc == BOARD_144_HS) {
            maps(hd_lqd_map_144c_in.data(), hd_lqd_map_144c_out.data());
            vitesse();
            tuned_hs();
        } else {
            maps(hd_lqd_map_144a_in.data(), hd_lqd_map_144a_out.data());
            m2xxxx();
        }
        break;
    // No maps and no access functions: connecting and reading back branch off to the 288-port
    // functions before they look at ch_info.
    case TYPE_288:
        ci->num_of_io_slots = 8;
        break;
    case TYPE_36:
        ci->num_of_io_slots = 1;
        // Another board of this type keeps the refusing defaults and has no maps, so
        // hd_lqd_chassis_get_hw_mapping answers -1 for it.
        if (idc == BOARD_36_8X || idc == BOARD_36_HS) {
            maps(hd_lqd_map_36_in.data(), hd_lqd_map_36_out.data());
            vitesse();
            // The 36-port boards use the 8X level functions but tune the backplane with a function
            // of their own.
            tuned_8x(hd_lqd_36_vts_set_mapped_backplane);
        }
        break;
    default: {
        const bool unknown_chassis_type = true;
        SB_BUG(unknown_chassis_type);
    }
    }
}

namespace {

int hd_lqd_plugin_common(element *e, int32_t own_slot)
{
    chassis *c = hd_lqd_chassis_of(e);
    e->pmem = reallocRegs(e->pmem, 1, 8);
    sbmlog(LOG_DEBUG, nullptr, "%s chassis plugged in. Call me #%d (type %d)\n", e->model_name ? e->model_name : "",
           static_cast<int>(e->id), static_cast<int>(element_idc(e)));
    e->i2c_speed = ELEM_SPEED_400;
    e->flags |= ELEM_XP_MAPPING;
    // Holds until the first scan of the sensor succeeds, so that an unread chassis does not report
    // 0 degrees.
    c->temperature = CHASSIS_NO_TEMPERATURE;
    xf_l_plugin(e);
    c->nm_slot = own_slot;
    // Depends on the driver row and the board id, which must be in place before plug-in: without a
    // row the type is 0 and is reported as an unknown chassis type.
    hd_lqd_chassis_init_ch_info(e);
    return 0;
}

}  // namespace

int hd_lqd_chassis_plugin(element *e)
{
    return hd_lqd_plugin_common(e, e->nmaxchildren);
}

int hd_lqd_chassis_modular_plugin(element *e)
{
    // The modular chassis records a slot number one below its child count: with 6 children nm_slot
    // is 5, where the fixed chassis would record 6.
    return hd_lqd_plugin_common(e, e->nmaxchildren - 1);
}

// Uses M2xxxx register writes and the slot count from ch_info, so it must run after plug-in and
// does not suit a Vitesse board.
int hd_lqd_chassis_hardware_setup(element *e)
{
    chassis *c = hd_lqd_chassis_of(e);
    setReg(e->pout, REG_SETUP_A, SETUP_A_VALUE);
    hd_lqd_flush(e);
    setReg(e->pout, REG_SETUP_B, SETUP_B_VALUE);
    hd_lqd_flush(e);
    // One input register per lane: two io slots cover 0x100 to 0x147 and four cover 0x100 to
    // 0x18F. All of these lie in page 1 of chip 0.
    for (uint32_t i = 0; i < c->ch_info.num_of_io_slots * SLOT_LANES; i++) {
        uint32_t reg = XP_SETUP_BASE + i;
        ms_M2xxxx_write_reg(e, static_cast<uint8_t>(reg), static_cast<uint8_t>(reg >> PAGE_ADDR_SHIFT), XP_SETUP_VALUE);
    }
    ms_M2xxxx_write_reg(e, XP_EQ_REG, 0, XP_EQ_VALUE);
    return 0;
}

int hd_lqd_chassis_poll(element *e)
{
    // Called only for its check of the element type.
    hd_lqd_chassis_of(e);
    // The flash and the backplane configuration stored in it are served only while the element has
    // a loader.
    if (e->loader) {
        xf_l_poll(e);
        bp_config_poll(e);
    }
    hd_lqd_chassis_scan_temps(e);
    int rc = default_chassis_poll(e);
    // Connections the hardware kept across a restart of the daemon are read back.
    if (e->poll_count == 1 && !FirstPollThrough()) {
        int mark = 0;
        // Asked through the operation table, so a family with its own mark is respected. The
        // preset 0 means not configured if the operation leaves the value alone.
        e->ops->get_mark(e, &mark);
        if (mark & 1) {
            for (list_head *p = e->children.next; p != &e->children; p = p->next) {
                element *s = list_entry(p, element, siblings);
                // The list of children can hold elements other than slots, and only slots have a
                // port mapping to read.
                if (s->type != ELEMENT_SLOT)
                    continue;
                sbmlog(LOG_DEBUG, nullptr, "%s: reading xport mapping\n", s->loc.text);
                hd_lqd_slot_get_hw_mapping(s);
            }
        }
    }
    return rc;
}

// One detect operation serves the chassis and the elements below it, so the type decides. Whatever
// is neither port nor slot is treated as a chassis.
void hd_lqd_chassis_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_PORT)
        default_port_detect(e, flags, forced_idc);
    else if (e->type == ELEMENT_SLOT)
        hd_lqd_slot_detect(e, flags, forced_idc);
    else
        default_chassis_detect(e, flags, forced_idc);
}

// ---- tables and records --------------------------------------------------------------------------

void hd_lqd_chassis_fill_elem_ops(ElementOps *ops)
{
    // Overwrites only these entries, so the table passed in must already hold the defaults.
    // Plug-in, poll and hardware set-up are left out because each table sets its own.
    ops->detect = hd_lqd_chassis_detect;
    ops->get_mark = hd_lqd_chassis_get_mark;
    ops->set_mark = hd_lqd_chassis_set_mark;
    ops->clear_mark = hd_lqd_chassis_clear_mark;
    ops->getNVAreaBanks = xf_l_get_nvarea_banks;
    ops->getNVArea = hd_lqd_get_nvarea;
    ops->setNVArea = xf_l_set_nvarea;
    ops->get_nv_area_info = xf_l_get_nv_area_info;
    ops->loader_cmd = xf_l_loader_cmd;
    ops->get_reg = hd_lqd_chassis_get_reg;
    ops->set_reg = hd_lqd_chassis_set_reg;
}

const ElementOps hd_lqd_chassis_elem_ops = [] {
    // The copy is made during static initialisation, so the default table has to be initialised by
    // then; a change made to it later does not show up here.
    ElementOps ops = default_sbt_chassis_elem_ops;
    hd_lqd_chassis_fill_elem_ops(&ops);
    ops.plugin = hd_lqd_chassis_plugin;
    ops.poll = hd_lqd_chassis_poll;
    ops.hardware_setup = hd_lqd_chassis_hardware_setup;
    return ops;
}();

const ElementOps hd_lqd_chassis_modular_elem_ops = [] {
    // Copies the table defined just above, which must stay ahead of this one: objects within a
    // file are initialised in the order of their definition.
    ElementOps ops = hd_lqd_chassis_elem_ops;
    ops.plugin = hd_lqd_chassis_modular_plugin;
    return ops;
}();

const ChassisOps hd_lqd_chassis_ops = [] {
    ChassisOps ops = default_sbt_chassis_ops;
    ops.getFanStatus = default_chassis_get_zbt_fan_status;
    ops.getPsStatus = hd_lqd_chassis_get_power_supply_status;
    ops.setXpInputDcOffset = hd_lqd_set_xp_input_dc_offset;
    ops.getHardwareRevision = hd_lqd_chassis_get_hardware_revision;
    return ops;
}();

// The 128 output registers cover the highest one used here, 98, as hd_lqd_has_pout requires.
const chassis_driver hd_lqd_chassis_driver = {
    .pin_count = 0,
    .pout_count = 128,
    .no_sfp = 0,
    .elem_ops = &hd_lqd_chassis_elem_ops,
    .chassis_ops = &hd_lqd_chassis_ops,
    .bits = nullptr,
};

// Differs from the fixed chassis only in its element operations, and there only in plug-in; the
// chassis operations are shared, so a change to them affects both.
const chassis_driver hd_lqd_chassis_modular_driver = {
    .pin_count = 0,
    .pout_count = 128,
    .no_sfp = 0,
    .elem_ops = &hd_lqd_chassis_modular_elem_ops,
    .chassis_ops = &hd_lqd_chassis_ops,
    .bits = nullptr,
};
