// The T3/E3 fibre extender (board id 481, vx520_t3e3qz_driver).  Ports 1
// and 4 carry T3, E3 or STS-1 lines, ports 2 and 3 are fibre trunks with
// SFP cages; channel A is line port 1 with fibre port 2, channel B line
// port 4 with fibre port 3.  A DIP switch makes the board the CO unit in
// the chassis or the CPE unit at the far end, and picks the mode: a
// stand-alone repeater, a dual converter whose fibres lead to one CPE unit
// or to two (CPE A behind port 2, CPE B behind port 3), or a redundant pair
// of trunks to one CPE unit.  The CO manages its far ends through the
// trunks: they show as remote slots in the next virtual chassis (CPE B in
// the one after), reached through the module's channel selector and device
// 0x59.  The file drives the register file (one output image), the trunk
// probe and detection, the modes' rules, the line ports' settings, the
// error counters and the PRBS generator and checker, the LEDs and the FPGA
// loader of the s3an kind.
//
// Left out: the dual-remote topology check reads a field no register map
// defines, so it never reports; the module's reset guard words are not
// known here (see the trunk scheme's header).
#include "sbtd/slots/telecom/vx520_t3e3qz.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/ports/sfp_ddiag.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/slots/telecom/fibre_extender.h"
#include "sbtd/slots/advanced/vx520_pe.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// ---- the register file (pout, 8-bit) --------------------------------------------------------
constexpr uint32_t T3E3_REG_TRUNK2 = 24;       // p2: 4 tx fail, 3 signal, 1 link, 0 present
constexpr uint32_t T3E3_REG_TRUNK3 = 25;       // p3, the same
constexpr uint32_t T3E3_REG_LINE1 = 26;        // p1: 3 signal, 2 AIS, 1 link
constexpr uint32_t T3E3_REG_LINE4 = 27;        // p4, the same
constexpr uint32_t T3E3_REG_LINE1_CTL = 28;    // p1: 7 set-up, 5 tx disable
constexpr uint32_t T3E3_REG_LINE4_CTL = 29;    // p4, the same
constexpr uint32_t T3E3_REG_RESET1 = 62, T3E3_REG_RESET2 = 63;
constexpr uint32_t T3E3_REG_TXDIS = 72;        // 3 p4, 2 p1: transmitter disabled
constexpr uint32_t T3E3_REG_LEDS_A = 136;      // LEDs of ports 2 and 3
constexpr uint32_t T3E3_REG_LEDS_B = 137;      // LEDs of ports 1 and 4, the RM-type LEDs
constexpr uint32_t T3E3_REG_SLOT_CTL = 197;    // 7 set-up, 5-6 active trunk, 2 own, 0 override
constexpr uint32_t T3E3_REG_SLOT_ST = 198;     // 6 active trunk
constexpr uint32_t T3E3_REG_DIP1 = 199;        // SW1: dual, CPE, mode, line type, management
constexpr uint32_t T3E3_REG_DIP2 = 200;        // SW2: pattern, cable length, loopbacks
constexpr uint32_t T3E3_REG_TRUNK2_CTL = 202;  // p2: 7 override, 2 tx disable, 0 loopback
constexpr uint32_t T3E3_REG_TRUNK2_ST = 203;   // p2: 4 own, 2 tx disable, 1 far loopback, 0 loopback
constexpr uint32_t T3E3_REG_TRUNK3_CTL = 204;  // p3, as 202
constexpr uint32_t T3E3_REG_TRUNK3_ST = 205;   // p3, as 203
constexpr uint32_t T3E3_REG_REMOTE = 207;      // 6/7 far CO, 2/3 power fail, 0/1 RM OK (trunk 2/3)
constexpr uint32_t T3E3_REG_LINE1_A = 208;     // p1: 5 cable length, 0-1 pattern
constexpr uint32_t T3E3_REG_LINE1_B = 209;     // p1: 7 override, 6 error update, 5 error select, 0 loopback
constexpr uint32_t T3E3_REG_LINE4_A = 210, T3E3_REG_LINE4_B = 211;
constexpr uint32_t T3E3_REG_LINE1_ST_A = 212;  // as 208, in force
constexpr uint32_t T3E3_REG_LINE1_ST_B = 213;  // 7 errors, 6 in sync, 5 error select, 4 encoding, 0 loopback
constexpr uint32_t T3E3_REG_LINE4_ST_A = 214, T3E3_REG_LINE4_ST_B = 215;
constexpr uint32_t T3E3_REG_MARK_ST = 250, T3E3_REG_MARK = 251;  // 7 the configured mark
constexpr uint32_t T3E3_REG_VERSION = 255;
constexpr int32_t T3E3_REGS = 256;

// The far end's line-port settings that hardware set-up stops: 208-211.
constexpr uint32_t T3E3_FAR_LINES = T3E3_REG_LINE1_A;
constexpr uint32_t T3E3_FAR_LINES_LEN = 4;
constexpr uint8_t T3E3_FAR_KEEP_A = 0xFC;      // 208/210: the pattern generator off
constexpr uint8_t T3E3_FAR_KEEP_B = 0xFE;      // 209/211: the loopback off

// The error-counter page the selector of connection kind 3 shows: four
// 40-bit little-endian counters (PRBS p1, PRBS p4, BPV p1, BPV p4).
constexpr int32_t T3E3_COUNTER_PAGE = 30;
constexpr int32_t T3E3_COUNTER_BYTES = 5;
constexpr unsigned T3E3_COUNTER_LOW_BYTES = 4;

// Ports and chassis.
constexpr int32_t T3E3_PORT_LINE1 = 1, T3E3_PORT_TRUNK2 = 2, T3E3_PORT_TRUNK3 = 3, T3E3_PORT_LINE4 = 4;
constexpr int32_t T3E3_CHASSIS_A = 2, T3E3_CHASSIS_B = 3;  // the virtual chassis of CPE A and CPE B

// DIP-switch values (register 199).
constexpr uint32_t T3E3_MODE_REPEATER = 0, T3E3_MODE_DUAL = 1, T3E3_MODE_REDUNDANT = 2, T3E3_MODE_UNDEFINED = 3;
constexpr uint32_t T3E3_DIP_MODE_SHIFT = 4, T3E3_DIP_MODE_MASK = 0x3;
constexpr uint32_t T3E3_DIP_TDM_SHIFT = 1, T3E3_DIP_TDM_MASK = 0x3;
constexpr uint32_t T3E3_TDM_T3 = 2, T3E3_TDM_E3 = 3;  // 0 and 1: STS-1
constexpr uint32_t T3E3_SITE_CO = 0;

// Values of the managed objects.
constexpr int32_t T3E3_OPTYPE_REPEATER = 4, T3E3_OPTYPE_CO = 13, T3E3_OPTYPE_CPE = 14;
constexpr int32_t T3E3_REDUNDANCY_NONE = 1, T3E3_REDUNDANCY_OFF = 2, T3E3_REDUNDANCY_ON = 3;
constexpr int32_t T3E3_UPGRADABLE_NO = 1, T3E3_UPGRADABLE_YES = 2;
constexpr int T3E3_LEDS = FX_LEDS;
constexpr int32_t T3E3_PROTO_STS1 = 18, T3E3_PROTO_T3 = 24, T3E3_PROTO_E3 = 30;
constexpr uint32_t T3E3_PROTO_CAPS_SIZE = 10;
constexpr int32_t T3E3_ERR_BPV = 2, T3E3_ERR_PRBS = 4;
constexpr int32_t T3E3_LEN_SHORT = 7, T3E3_LEN_LONG = 8;
constexpr int32_t T3E3_LINK_STANDBY = 2, T3E3_LINK_ACTIVE = 3;
constexpr uint32_t T3E3_TRUNK2_ACTIVE = 0, T3E3_TRUNK3_ACTIVE = 2;  // SLOT_ACTIVE_TRUNK as written
constexpr int32_t T3E3_SPEED_100 = 3;
constexpr int32_t T3E3_PRBS_NONE = 1, T3E3_PRBS_15 = 4, T3E3_PRBS_23 = 5, T3E3_PRBS_ALL_ONES = 10,
                  T3E3_PRBS_ALTERNATING = 11;
constexpr uint32_t T3E3_PATTERN_OFF = 0, T3E3_PATTERN_ONES = 1, T3E3_PATTERN_ALTERNATING = 2, T3E3_PATTERN_PRBS = 3;
constexpr int32_t T3E3_PRBS_STOP = 2, T3E3_PRBS_START = 3;
constexpr int32_t T3E3_GEN_IDLE = 3, T3E3_GEN_GENERATING = 4;
constexpr int32_t T3E3_CHECK_IDLE = 2, T3E3_CHECK_SYNC_IN = 3, T3E3_CHECK_SYNC_OUT = 4;
constexpr uint32_t T3E3_CHECK_ERRORS_MAX = 0xFFFFFFFEu;  // all ones is read as this
constexpr uint32_t T3E3_PRBS_CAPS_SIZE = 2;
constexpr int T3E3_AIS_SEVERITY = 4;
constexpr int32_t T3E3_CONNECTOR_NONE = 0;

constexpr const char *t3e3_mode_names[] = {"repeater", "dual converter", "redundant", "undefined"};

// The channel selector values of the local unit, CPE A and CPE B.
constexpr uint8_t T3E3_SEL_FAR_A = 0x60, T3E3_SEL_FAR_B = 0xE0;  // the far ends' register windows
constexpr uint8_t T3E3_RM_OK2 = 0x01, T3E3_RM_OK3 = 0x02;        // the far end's 207: its trunk seen
constexpr fx_selectors t3e3_selectors[] = {
    {.eeprom_local = true, .eeprom = 0, .counters = 0x20, .child = {0x10, 0x00, 0x08, 0x10}, .other = 0x00},
    {.eeprom_local = false, .eeprom = 0x58, .counters = 0x68, .child = {0x50, 0x40, 0x48, 0x50},
     .other = T3E3_SEL_FAR_A},
    {.eeprom_local = false, .eeprom = 0xD8, .counters = 0xE8, .child = {0xD0, 0xC0, 0xC8, 0xD0},
     .other = T3E3_SEL_FAR_B},
};
constexpr int T3E3_ROLE_LOCAL = 0, T3E3_ROLE_CPE_A = 1, T3E3_ROLE_CPE_B = 2;

// ---- helpers ------------------------------------------------------------------------------

bool t3e3_is_fibre(const element *port)
{
    return port->id == T3E3_PORT_TRUNK2 || port->id == T3E3_PORT_TRUNK3;
}

bool t3e3_is_line(const element *port)
{
    return port->id == T3E3_PORT_LINE1 || port->id == T3E3_PORT_LINE4;
}

// A field written at the commit: 0, or -1 when it has no writable row.
int t3e3_commit(element *slot, uint32_t func, int32_t idx, uint32_t value)
{
    return bitSet(slot, func, idx, value, SET_OP_COMMIT) == 0 ? 0 : -1;
}

const char *t3e3_mode_name(uint32_t mode)
{
    return t3e3_mode_names[mode & T3E3_MODE_UNDEFINED];
}

int32_t t3e3_chassis_number(const element *e)
{
    return static_cast<int32_t>(e->loc.idx[0]);
}

// Register 199 of a slot's own image: the mode and line type even of a far
// end left without a register map.  False when the image is too short.
bool t3e3_dip1_raw(const element *slot, uint32_t *dip1)
{
    if (!slot->pout || slot->pout->nregs <= static_cast<int32_t>(T3E3_REG_DIP1) || slot->pout->width != 8)
        return false;
    *dip1 = getReg(slot->pout, T3E3_REG_DIP1);
    return true;
}

// Dual-converter mode with a second CPE unit, judged on the local slot.
bool t3e3_two_cpes(element *local)
{
    uint32_t mode = 0, dual = 0;
    return local && fx_jumper(local, SLOT_MODE, &mode) == 0 && fx_jumper(local, SLOT_DUAL_REMOTE, &dual) == 0 &&
           mode == T3E3_MODE_DUAL && dual;
}

// A port of the channel the far end does not carry with a second CPE unit:
// ports 3 and 4 of CPE A (chassis 2), ports 1 and 2 of CPE B (chassis 3).
bool t3e3_other_channel(const element *port)
{
    int32_t chassis = t3e3_chassis_number(port);
    return (chassis == T3E3_CHASSIS_A && (port->id == T3E3_PORT_TRUNK3 || port->id == T3E3_PORT_LINE4)) ||
           (chassis == T3E3_CHASSIS_B && (port->id == T3E3_PORT_LINE1 || port->id == T3E3_PORT_TRUNK2));
}

// A port of a remote slot that a second CPE unit keeps out of reach.
bool t3e3_port_excluded(element *port)
{
    element *sl = fx_slot_of(port);
    return fx_is_remote(sl) && t3e3_two_cpes(fx_local_slot(sl)) && t3e3_other_channel(port);
}

bool t3e3_is_cpe(element *slot)
{
    uint32_t cpe = 0;
    return fx_jumper(slot, SLOT_CPE, &cpe) == 0 && cpe != T3E3_SITE_CO;
}

// A remote slot in chassis 3 is CPE B, any other far end CPE A.
bool t3e3_is_cpe_b(const element *slot)
{
    return fx_is_remote(slot) && t3e3_chassis_number(slot) == T3E3_CHASSIS_B;
}

// The line type of a port as in force: 1 E3, 0 another, -1 unreadable.
int t3e3_is_e3(element *port)
{
    uint32_t tdm = 0;
    if (fx_bit(fx_slot_of(port), SLOT_TDM_IF, port->id, GET_OP_OPER, &tdm) != 0)
        return -1;
    return tdm == T3E3_TDM_E3 ? 1 : 0;
}

bool t3e3_pmem_ok(const element *sl)
{
    return sl->pmem && sl->pmem->nregs >= T3E3_PMEM_SIZE && sl->pmem->width == 8;
}

// The changed flag and the low word of a counter record.
bool t3e3_counter_changed(element *sl, int32_t k)
{
    return t3e3_pmem_ok(sl) && sl->pmem->bank[T3E3_PMEM_COUNTERS + T3E3_COUNTER_SIZE * k + T3E3_COUNTER_CHANGED] != 0;
}

uint32_t t3e3_counter_low(element *sl, int32_t k)
{
    return t3e3_pmem_ok(sl) ? get_be32(sl->pmem->bank + T3E3_PMEM_COUNTERS + T3E3_COUNTER_SIZE * k + T3E3_COUNTER_LOW)
                            : 0;
}

int32_t t3e3_line_counter(const element *port, int32_t prbs1, int32_t prbs4)
{
    return port->id == T3E3_PORT_LINE1 ? prbs1 : prbs4;
}

// ---- slot operations ---------------------------------------------------------------------

int t3e3_get_operation_type(element *e, int32_t *value, int)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    *value = to_slot(e)->operation_type;
    uint32_t mode = 0, cpe = 0;
    if (fx_jumper(e, SLOT_MODE, &mode) != 0)
        return -1;
    if (mode == T3E3_MODE_REPEATER) {
        *value = T3E3_OPTYPE_REPEATER;
        return 0;
    }
    if (fx_jumper(e, SLOT_CPE, &cpe) != 0)
        return -1;
    *value = cpe == T3E3_SITE_CO ? T3E3_OPTYPE_CO : T3E3_OPTYPE_CPE;
    return 0;
}

int t3e3_get_redundancy(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    case GET_OP_ADMIN:
        *value = T3E3_REDUNDANCY_NONE;
        return CSL_NO_VALUE;
    default:
        break;
    }
    uint32_t mode = 0;
    if (fx_jumper(e, SLOT_MODE, &mode) != 0)
        return -1;
    *value = mode == T3E3_MODE_DUAL        ? T3E3_REDUNDANCY_OFF
             : mode == T3E3_MODE_REDUNDANT ? T3E3_REDUNDANCY_ON
                                           : T3E3_REDUNDANCY_NONE;
    return 0;
}

int t3e3_get_upgradable(element *e, int32_t *value, int)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    uint32_t cpe = 0;
    if (fx_jumper(e, SLOT_CPE, &cpe) != 0)
        return -1;
    *value = !fx_is_remote(e) && cpe == T3E3_SITE_CO ? T3E3_UPGRADABLE_YES : T3E3_UPGRADABLE_NO;
    return 0;
}

// Reset: the guard-word sequence of the trunk scheme; a CPE unit's goes
// through the far end's register window of its trunk, with the far end's
// configured mark cleared first.
int t3e3_set_reset(element *e, int32_t value, int set_op)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    fx_reset_plan plan = {};
    plan.cpe = t3e3_is_cpe(e);
    plan.cpe_selector = fx_is_remote(e) && t3e3_chassis_number(e) == T3E3_CHASSIS_A ? T3E3_SEL_FAR_A : T3E3_SEL_FAR_B;
    plan.clear_far_mark = true;
    return fx_set_reset(e, value, set_op, &plan);
}

// ---- element operations of the slot -----------------------------------------------------------

int t3e3_get_nvarea(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    if (fx_is_remote(e))
        return 0;
    return s3an_get_nvarea(e, value, get_op);
}

// The register map of a remote slot, by its local slot's mode and the trunk
// that reaches it, with the plug-in's line; none in modes 0 and 3, so that
// every field of such a far end fails.
const BitEntry *t3e3_remote_table(element *e, uint32_t mode, uint32_t dual)
{
    if (mode != T3E3_MODE_DUAL && mode != T3E3_MODE_REDUNDANT)
        return nullptr;
    bool two = mode == T3E3_MODE_DUAL && dual;
    if (e->remote_parent->id == T3E3_PORT_TRUNK2) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): plugging in CPE A\n", __func__, ll_name(e));
        return two ? vx520_t3e3qz_cpe_a_bits : vx520_t3e3qz_bits;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): plugging in CPE B\n", __func__, ll_name(e));
    return two ? vx520_t3e3qz_cpe_b_bits : vx520_t3e3qz_bits;
}

int t3e3_slot_plugin(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    bool remote = fx_is_remote(e);
    uint32_t mode = T3E3_MODE_UNDEFINED, dual = 0;
    if (remote) {
        element *local = fx_local_slot(e);
        if (!local || fx_jumper(local, SLOT_MODE, &mode) != 0 || fx_jumper(local, SLOT_DUAL_REMOTE, &dual) != 0)
            mode = T3E3_MODE_UNDEFINED;
        BitTableCache *old = e->bits;
        const BitEntry *table = t3e3_remote_table(e, mode, dual);
        e->bits = table ? bitTableCompile(table, e->model_name) : nullptr;
        if (old)
            freeBitTableCache(old);
        sbmlog(LOG_INFO, nullptr, "%s is in %s mode\n", ll_name(e), t3e3_mode_name(mode));
    }
    fx_plugin_image(e, T3E3_PMEM_SIZE, "vx520_t3e3qz_slot_plugin");
    if (!remote) {
        // A local slot's mode is its own switches', read with the file.
        if (fx_jumper(e, SLOT_MODE, &mode) != 0)
            mode = T3E3_MODE_UNDEFINED;
        sbmlog(LOG_INFO, nullptr, "%s is in %s mode\n", ll_name(e), t3e3_mode_name(mode));
        return s3an_slot_plugin(e);
    }
    int rc = default_asbt_slot_plugin(e);
    // The image's connection is still open on 0x59.
    con_fini();
    eep_read_extended(e);
    return rc;
}

// A CPE unit leaves with its trunks' loopbacks cleared in the module,
// written within connection kind 1: the far end's register window for a
// remote slot ({1, 0x60} or {1, 0xE0}), the module's own for a local one.
int t3e3_slot_plugout(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    if (t3e3_is_cpe(e) && e->pout && e->pout->nregs >= T3E3_REGS) {
        // In the image whatever the manageability: a CPE unit in the
        // chassis is unmanageable, and its image still goes back to it.
        fx_image_bit_clear(e, PORT_LOOPBACK, T3E3_PORT_TRUNK2);
        fx_image_bit_clear(e, PORT_LOOPBACK, T3E3_PORT_TRUNK3);
        if (fx_write_image(e) != 0)
            sbmlog(LOG_DEBUG, nullptr, "%s: register file write failed\n", ll_name(e));
    }
    return s3an_slot_plugout(e);
}

// Moves len bytes at offset of the far end that the selector names,
// through 0x59: 0, or -1.
int t3e3_far_transfer(element *sl, uint8_t selector, uint32_t flags, int32_t offset, uint8_t *bytes, uint32_t len)
{
    const uint8_t select[2] = {FX_SELECT, selector};
    if (fx_selector_write(sl, select, sizeof select) != static_cast<int>(sizeof select))
        return -1;
    uint32_t speed = static_cast<uint32_t>(sl->i2c_speed) & I2C_F_SPEED_MASK;
    i2c_cmd c = {flags | speed, FX_FAR_DEV, offset, len, TARGET_BACKPLANE, bytes};
    return i2c_access(&c) == static_cast<int>(len) ? 0 : -1;
}

// Hardware set-up: a local CO first stops the far ends' line-port pattern
// generators and loopbacks, then every port's settings go to defaults.
int t3e3_hardware_setup(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    sbmlog(LOG_DEBUG, nullptr, "%s:%s\n", __func__, ll_name(e));
    uint32_t cpe = 1;
    if (!fx_is_remote(e) && fx_jumper(e, SLOT_CPE, &cpe) == 0 && cpe == T3E3_SITE_CO) {
        // The selector moves under the connection layer: the next
        // connection is opened afresh.
        con_fini();
        // The far ends' answers are not examined: a far end that is not
        // there has nothing running to stop.
        for (uint8_t sel : {T3E3_SEL_FAR_A, T3E3_SEL_FAR_B}) {
            uint8_t far[T3E3_FAR_LINES_LEN];
            if (t3e3_far_transfer(e, sel, 0, static_cast<int32_t>(T3E3_FAR_LINES), far, T3E3_FAR_LINES_LEN) != 0)
                continue;
            far[0] &= T3E3_FAR_KEEP_A;
            far[1] &= T3E3_FAR_KEEP_B;
            far[2] &= T3E3_FAR_KEEP_A;
            far[3] &= T3E3_FAR_KEEP_B;
            t3e3_far_transfer(e, sel, I2C_F_WRITE, static_cast<int32_t>(T3E3_FAR_LINES), far, T3E3_FAR_LINES_LEN);
        }
        const uint8_t deselect[2] = {FX_DESELECT, FX_DESELECT};
        fx_selector_write(e, deselect, sizeof deselect);
    }
    for (int32_t p = 1; p <= e->nmaxchildren; p++) {
        bitSet(e, PORT_OVERRIDE_ENABLE, p, 1, SET_OP_COMMIT);
        bitSet(e, PORT_LOOPBACK, p, 0, SET_OP_COMMIT);
        bitSet(e, PORT_PATTERN_TYPE, p, 0, SET_OP_COMMIT);
    }
    bitSet(e, T3E3_FN_LINE_SETUP, T3E3_PORT_LINE1, 1, SET_OP_COMMIT);
    bitSet(e, T3E3_FN_LINE_SETUP, T3E3_PORT_LINE4, 1, SET_OP_COMMIT);
    bitSet(e, SLOT_OVERRIDE_ENABLE, 0, 1, SET_OP_COMMIT);
    bitSet(e, T3E3_FN_SLOT_SETUP, 0, 1, SET_OP_COMMIT);
    return 0;
}

// The local slot's location and mode name for the configuration lines.
struct t3e3_local_view {
    const char *where;
    const char *mode;
};

t3e3_local_view t3e3_local_text(element *slot)
{
    element *local = fx_local_slot(slot);
    uint32_t mode = T3E3_MODE_UNDEFINED;
    if (!local || fx_jumper(local, SLOT_MODE, &mode) != 0)
        mode = T3E3_MODE_UNDEFINED;
    return {local ? ll_name(local) : "undefined", t3e3_mode_name(mode)};
}

// The dual-remote topology: the field has no row in any map, so the
// readings fail and nothing is logged (kept as the module defines it).
void t3e3_check_topology(element *e)
{
    uint32_t t2 = 0, t3 = 0;
    if (fx_bit(e, SLOT_DUAL_REMOTE_TOPOLOGY, T3E3_PORT_TRUNK2, GET_OP_OPER, &t2) != 0 ||
        fx_bit(e, SLOT_DUAL_REMOTE_TOPOLOGY, T3E3_PORT_TRUNK3, GET_OP_OPER, &t3) != 0)
        return;
    if ((t2 == 1 && t3 == 1) || (t2 == 2 && t3 == 1) || (t2 == 2 && t3 == 2))
        sbmlog(LOG_WARNING, nullptr, "Dual remote error(%s): connect ports 2<->2, 3<->3\n", ll_name(e));
    else if (t2 == 3 && t3 == 3)
        sbmlog(LOG_WARNING, nullptr, "Dual remote error(%s): CO-CPE back-to-back\n", ll_name(e));
}

// The DIP-switch settings that do not fit together, logged on every pass
// while they last.
void t3e3_check_configuration(element *e, uint32_t cpe, uint32_t mode, uint32_t dual)
{
    bool remote = fx_is_remote(e);
    if (remote && mode == T3E3_MODE_REPEATER) {
        t3e3_local_view local = t3e3_local_text(e);
        sbmlog(LOG_WARNING, nullptr, "Repeater not standalone: CO(%s): %s, Repeater(%s)\n", local.where, local.mode,
               ll_name(e));
        return;
    }
    if (!remote && cpe == T3E3_SITE_CO) {
        if (mode == T3E3_MODE_UNDEFINED)
            sbmlog(LOG_WARNING, nullptr, "Mode setting undefined (%s)\n", ll_name(e));
        else if (mode == T3E3_MODE_REDUNDANT && dual)
            sbmlog(LOG_WARNING, nullptr, "Dual remote error(%s): not allowed in Redundant mode\n", ll_name(e));
        else if (mode == T3E3_MODE_DUAL && dual)
            t3e3_check_topology(e);
        return;
    }
    if (!remote)
        return;
    if (cpe == T3E3_SITE_CO) {
        sbmlog(LOG_WARNING, nullptr, "CO-CO link (%s/%s)\n", t3e3_local_text(e).where, ll_name(e));
        return;
    }
    element *local = fx_local_slot(e);
    uint32_t local_mode = T3E3_MODE_UNDEFINED;
    if (!local || fx_jumper(local, SLOT_MODE, &local_mode) != 0)
        local_mode = T3E3_MODE_UNDEFINED;
    if (local_mode != mode) {
        t3e3_local_view view = t3e3_local_text(e);
        sbmlog(LOG_WARNING, nullptr, "Mode mismatch: CO(%s): %s, CPE(%s): %s\n", view.where, view.mode, ll_name(e),
               t3e3_mode_name(mode));
    }
}

// The four error counters from the counter page: changed when non-zero and
// unlike the stored value.
void t3e3_counters_update(element *e, const uint8_t *page)
{
    for (int32_t k = 0; k < T3E3_COUNTERS; k++) {
        const uint8_t *b = page + T3E3_COUNTER_BYTES * k;
        // The low word, then the high byte.
        uint64_t value = static_cast<uint64_t>(b[T3E3_COUNTER_LOW_BYTES]) << 32 | get_le(b, T3E3_COUNTER_LOW_BYTES);
        uint8_t *rec = e->pmem->bank + T3E3_PMEM_COUNTERS + T3E3_COUNTER_SIZE * k;
        uint64_t stored =
            static_cast<uint64_t>(get_be32(rec + T3E3_COUNTER_HIGH)) << 32 | get_be32(rec + T3E3_COUNTER_LOW);
        rec[T3E3_COUNTER_CHANGED] = value != 0 && value != stored ? 1 : 0;
        put_be32(rec + T3E3_COUNTER_HIGH, static_cast<uint32_t>(value >> 32));
        put_be32(rec + T3E3_COUNTER_LOW, static_cast<uint32_t>(value));
    }
}

void t3e3_counters_poll(element *e)
{
    if (!t3e3_pmem_ok(e))
        return;
    uint8_t page[T3E3_COUNTER_BYTES * T3E3_COUNTERS];
    con_open(e, FX_CON_COUNTERS);
    i2c_cmd c = {0, 0, T3E3_COUNTER_PAGE, sizeof page, 0, page};
    bool read = generic_i2c(e, &c) == static_cast<int>(sizeof page);
    con_open(e, FX_CON_IMAGE);
    if (!read) {
        sbmlog(LOG_DEBUG, nullptr, "%s: error counter read failed\n", ll_name(e));
        return;
    }
    t3e3_counters_update(e, page);
}

int t3e3_slot_poll(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    uint32_t cpe = 0, mode = 0, dual = 0;
    bool cpe_read = fx_jumper(e, SLOT_CPE, &cpe) == 0;
    if (cpe_read && fx_jumper(e, SLOT_MODE, &mode) == 0 && fx_jumper(e, SLOT_DUAL_REMOTE, &dual) == 0)
        t3e3_check_configuration(e, cpe, mode, dual);
    bool remote = fx_is_remote(e);
    if (remote || (cpe_read && cpe == T3E3_SITE_CO))
        t3e3_counters_poll(e);
    if (!remote)
        s3an_poll(e);
    return default_slot_poll(e);
}

// ---- detection of the far ends ----------------------------------------------------------------

// One trunk's far end: 0 present, 1 absent, -1 (logged) when the selector
// cannot be set or the far byte cannot be read.  The far end's 207 shows
// its own RM OK of the trunk that reaches it.
int t3e3_probe(element *sl, int32_t trunk)
{
    if (trunk == T3E3_PORT_TRUNK2)
        return fx_ck_cpe_rm(sl, trunk, T3E3_SEL_FAR_A, T3E3_RM_OK2);
    return fx_ck_cpe_rm(sl, trunk, T3E3_SEL_FAR_B, T3E3_RM_OK3);
}

int t3e3_far_end(element *unit)
{
    return fx_far_end(unit, t3e3_probe, T3E3_PORT_TRUNK2, T3E3_PORT_TRUNK3);
}

void t3e3_clear_remote(element *port)
{
    port->flags &= ~ELEM_REMOTE_PEER;
    port->remote_chassis_offset = 0;
}

// A local CO's trunk port: finds the far end behind it, then the default
// detection unless a step ends the pass.
void t3e3_trunk_detect(element *e, int flags, int forced_idc, uint32_t mode)
{
    element *sl = fx_slot_of(e);
    int32_t p = e->id;
    uint32_t dual = 0, rm2 = 0, rm3 = 0, rco2 = 0, rco3 = 0, l2 = 0, l3 = 0;
    fx_jumper(sl, SLOT_DUAL_REMOTE, &dual);
    fx_bit(sl, PORT_RM_OK, T3E3_PORT_TRUNK2, GET_OP_OPER, &rm2);
    fx_bit(sl, PORT_RM_OK, T3E3_PORT_TRUNK3, GET_OP_OPER, &rm3);
    fx_bit(sl, SLOT_REMOTE_CO, T3E3_PORT_TRUNK2, GET_OP_OPER, &rco2);
    fx_bit(sl, SLOT_REMOTE_CO, T3E3_PORT_TRUNK3, GET_OP_OPER, &rco3);
    fx_bit(sl, T3E3_FN_FAR_LOOPBACK, T3E3_PORT_TRUNK2, GET_OP_OPER, &l2);
    fx_bit(sl, T3E3_FN_FAR_LOOPBACK, T3E3_PORT_TRUNK3, GET_OP_OPER, &l3);
    int32_t other_id = p == T3E3_PORT_TRUNK2 ? T3E3_PORT_TRUNK3 : T3E3_PORT_TRUNK2;
    element *other = findChild(sl, other_id, ELEMENT_PORT, 1);

    // Behind a trunk without RM OK nothing answers 0x59: the far end is
    // absent, not a failed transfer that would keep a CO's own trunk port
    // undetected for as long as its fibre is dark.
    int own = t3e3_probe(sl, p);
    if (own < 0 && (p == T3E3_PORT_TRUNK2 ? rm2 : rm3))
        return;
    if (own < 0)
        own = 1;
    // A failed probe of the other trunk counts as absent.
    int far_other = other ? t3e3_probe(sl, other_id) : 1;
    bool absent2 = (p == T3E3_PORT_TRUNK2 ? own : far_other) != 0;
    bool absent3 = (p == T3E3_PORT_TRUNK3 ? own : far_other) != 0;
    bool two = mode == T3E3_MODE_DUAL && dual;
    uint32_t rm = p == T3E3_PORT_TRUNK2 ? rm2 : rm3;
    uint32_t rco = p == T3E3_PORT_TRUNK2 ? rco2 : rco3;
    uint32_t l = p == T3E3_PORT_TRUNK2 ? l2 : l3;
    bool absent = p == T3E3_PORT_TRUNK2 ? absent2 : absent3;

    if (two) {
        if (!rm || absent)
            t3e3_clear_remote(e);
    } else if (mode == T3E3_MODE_REDUNDANT || mode == T3E3_MODE_DUAL) {
        if ((!rm2 && !rm3) || (absent2 && absent3))
            t3e3_clear_remote(e);
    } else {
        // An undefined mode keeps no far end: it would outlive the setting.
        t3e3_clear_remote(e);
    }
    if (rco && rm && !l) {
        sbmlog(LOG_DEBUG, nullptr, "(%s): CO-CO link, reconfigure remote(s)\n", ll_name(e));
        return;
    }
    if (!two && other && (other->flags & ELEM_REMOTE_PEER)) {
        default_port_detect(e, flags, forced_idc);
        return;
    }
    if (mode != T3E3_MODE_UNDEFINED && rm && !(e->flags & ELEM_REMOTE_PEER) && !absent) {
        e->flags |= ELEM_REMOTE_PEER;
        e->remote_chassis_offset = p == T3E3_PORT_TRUNK3 && two ? 1 : 0;
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): detected remote slot: offset = %d\n", __func__, ll_name(e),
               static_cast<int>(e->remote_chassis_offset));
    }
    default_port_detect(e, flags, forced_idc);
}

void t3e3_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_SLOT) {
        if (fx_is_remote(e))
            fx_remote_slot_detect(e, flags, forced_idc);
        else
            default_slot_detect(e, flags, forced_idc);
        return;
    }
    element *sl = fx_slot_of(e);
    uint32_t mode = 0, cpe = 1;
    if (!fx_is_remote(sl) && t3e3_is_fibre(e) && fx_jumper(sl, SLOT_CPE, &cpe) == 0 && cpe == T3E3_SITE_CO &&
        fx_jumper(sl, SLOT_MODE, &mode) == 0 && mode != T3E3_MODE_REPEATER) {
        t3e3_trunk_detect(e, flags, forced_idc, mode);
        return;
    }
    default_port_detect(e, flags, forced_idc);
}

// ---- port operations of both kinds ---------------------------------------------------------------

int t3e3_get_loopback(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    if (to_port(e)->nl)
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    element *local = fx_local_slot(sl);
    uint32_t mode = 0, dual = 0;
    if (!local || fx_jumper(local, SLOT_MODE, &mode) != 0 || fx_jumper(local, SLOT_DUAL_REMOTE, &dual) != 0)
        return 0;
    if (t3e3_port_excluded(e))
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    if (fx_is_remote(sl) && t3e3_is_fibre(e) && get_op == GET_OP_OPER) {
        // The far end's loopback of this trunk shows on the local slot.
        uint32_t looped = 0;
        if (fx_bit(local, T3E3_FN_FAR_LOOPBACK, e->id, GET_OP_OPER, &looped) != 0)
            return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
        *value = looped ? TWO_STATE_ON : TWO_STATE_OFF;
        return 0;
    }
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op > GET_OP_OPER || get_op < GET_OP_DEFAULT)
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    uint32_t v = 0;
    if (fx_bit(sl, PORT_LOOPBACK, e->id, get_op, &v) != 0)
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    *value = v ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

int t3e3_set_loopback(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    if (!is_manageable(e) || (value != TWO_STATE_OFF && value != TWO_STATE_ON))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return t3e3_commit(sl, PORT_LOOPBACK, e->id, value == TWO_STATE_ON ? 1 : 0);
}

int t3e3_get_enable(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    uint32_t cpe = 0;
    if (fx_jumper(sl, SLOT_CPE, &cpe) != 0)
        return -1;
    int rc = 0;
    if (fx_no_default_or_jumper(get_op, &rc))
        return rc;
    if (t3e3_is_fibre(e) && cpe != T3E3_SITE_CO) {
        *value = TWO_STATE_NOT_SUPPORTED;
        return 0;
    }
    uint32_t v = 0;
    if (fx_bit(sl, PORT_TXDIS, e->id, get_op, &v) != 0)
        return -1;
    *value = v ? TWO_STATE_OFF : TWO_STATE_ON;
    return 0;
}

int t3e3_set_enable(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    if (!is_manageable(e) || (value != TWO_STATE_OFF && value != TWO_STATE_ON))
        return CSL_REFUSED;
    // The trunks carry the management of a far end: never switched off there.
    if (t3e3_is_fibre(e) && fx_is_remote(sl) && t3e3_is_cpe(sl))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return t3e3_commit(sl, PORT_TXDIS, e->id, value == TWO_STATE_OFF ? 1 : 0);
}

int t3e3_get_operational(element *e, int32_t *value)
{
    element *sl = fx_slot_of(e);
    element *local = fx_local_slot(sl);
    uint32_t mode = 0, dual = 0, tdm = 0;
    if (!local || fx_jumper(local, SLOT_MODE, &mode) != 0 || fx_jumper(local, SLOT_DUAL_REMOTE, &dual) != 0 ||
        fx_jumper(local, SLOT_TDM_IF, &tdm) != 0)
        return -1;
    const PortOps *ops = to_port(e)->port_ops;
    int32_t v = 0;
    *value = PORT_NOT_OPERATIONAL;
    if (ops->getLoopback(e, &v, GET_OP_OPER) == 0 && v == TWO_STATE_ON)
        return 0;
    if (t3e3_port_excluded(e))
        return 0;
    if (mode == T3E3_MODE_REDUNDANT && tdm < T3E3_TDM_T3 && e->id == T3E3_PORT_LINE4)
        return 0;
    int rc = ops->getEnable(e, &v, GET_OP_OPER);
    if (rc != 0)
        return rc;
    *value = v == TWO_STATE_OFF ? PORT_NOT_OPERATIONAL : PORT_OPERATIONAL;
    return 0;
}

// ---- line port operations ---------------------------------------------------------------------

int t3e3_get_link(element *e, int32_t *value)
{
    element *sl = fx_slot_of(e);
    *value = PORT_LINK_NO_SIGNAL;
    uint32_t sd = 0, link = 0;
    if (fx_bit(sl, PORT_SD, e->id, GET_OP_OPER, &sd) != 0)
        return -1;
    if (!sd)
        return 0;
    if (fx_bit(sl, PORT_LINK, e->id, GET_OP_OPER, &link) != 0)
        return -1;
    *value = link ? PORT_LINK_UP : PORT_LINK_SIGNAL_DETECT;
    return 0;
}

int t3e3_get_error_select(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    *value = TWO_STATE_NOT_SUPPORTED;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = T3E3_ERR_BPV;
        return 0;
    }
    if (get_op != GET_OP_ADMIN && get_op != GET_OP_OPER)
        return 0;
    uint32_t prbs = 0;
    if (fx_bit(sl, PORT_ERROR_SELECT, e->id, get_op, &prbs) != 0)
        return -1;
    *value = prbs ? T3E3_ERR_PRBS : T3E3_ERR_BPV;
    return 0;
}

int t3e3_set_error_select(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    if (!is_manageable(e) || (value != T3E3_ERR_BPV && value != T3E3_ERR_PRBS))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return t3e3_commit(sl, PORT_ERROR_SELECT, e->id, value == T3E3_ERR_PRBS ? 1 : 0);
}

int t3e3_get_trap_error_info(element *e, char *buf, int size)
{
    element *sl = fx_slot_of(e);
    uint32_t prbs = 0;
    bool is_prbs = fx_bit(sl, PORT_ERROR_SELECT, e->id, GET_OP_OPER, &prbs) == 0 && prbs;
    return bounded_text(buf, size, is_prbs ? "prbs." : "bpv.");
}

int t3e3_get_error_activity(element *e, int32_t *value)
{
    element *sl = fx_slot_of(e);
    *value = TWO_STATE_OFF;
    uint32_t prbs = 0;
    if (fx_bit(sl, PORT_ERROR_SELECT, e->id, GET_OP_OPER, &prbs) != 0)
        return -1;
    int32_t k = prbs ? t3e3_line_counter(e, T3E3_COUNTER_PRBS1, T3E3_COUNTER_PRBS4)
                     : t3e3_line_counter(e, T3E3_COUNTER_BPV1, T3E3_COUNTER_BPV4);
    if (t3e3_counter_changed(sl, k))
        *value = TWO_STATE_ON;
    return 0;
}

int t3e3_get_proto(element *e, int32_t *value, int get_op)
{
    if (!t3e3_is_line(e) || get_op != GET_OP_OPER)
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    uint32_t tdm = 0;
    if (fx_bit(fx_slot_of(e), SLOT_TDM_IF, e->id, GET_OP_OPER, &tdm) != 0)
        return -1;
    *value = tdm == T3E3_TDM_T3 ? T3E3_PROTO_T3 : tdm == T3E3_TDM_E3 ? T3E3_PROTO_E3 : T3E3_PROTO_STS1;
    return 0;
}

int t3e3_get_proto_capabilities(element *e, MIB_OctetString *value, int)
{
    element *sl = fx_slot_of(e);
    if (!value)
        return -1;
    memset(value->data, 0, value->max_len);
    uint32_t tdm = 0;
    const portcode_row *row = to_port(e)->row;
    if (fx_jumper(sl, SLOT_TDM_IF, &tdm) != 0 || !row || row->code != T3E3_CODE_LINE || value->max_len < 1)
        return -1;
    int32_t proto = tdm == T3E3_TDM_T3 ? T3E3_PROTO_T3 : tdm == T3E3_TDM_E3 ? T3E3_PROTO_E3 : T3E3_PROTO_STS1;
    uint8_t caps[T3E3_PROTO_CAPS_SIZE] = {};
    caps[proto / 8] |= static_cast<uint8_t>(0x80u >> (proto % 8));
    uint32_t n = std::min<uint32_t>(value->max_len, T3E3_PROTO_CAPS_SIZE);
    memcpy(value->data, caps, n);
    value->cur_len = n;
    return 0;
}

int t3e3_get_cable_len(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    *value = TWO_STATE_NOT_SUPPORTED;
    if (get_op > GET_OP_OPER)
        return 0;
    uint32_t v = 0;
    if (fx_bit(sl, PORT_CABLE_LEN, e->id, get_op, &v) != 0)
        return -1;
    *value = v ? T3E3_LEN_SHORT : T3E3_LEN_LONG;
    return 0;
}

int t3e3_set_cable_len(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    if (!is_manageable(e) || (value != T3E3_LEN_SHORT && value != T3E3_LEN_LONG))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return t3e3_commit(sl, PORT_CABLE_LEN, e->id, value == T3E3_LEN_SHORT ? 1 : 0);
}

// ---- PRBS generator and checker of the line ports ------------------------------------------------

// The PRBS polynomial of the line type: prbs23 on E3, prbs15 otherwise.
int t3e3_prbs_index(element *e, int32_t *index)
{
    int e3 = t3e3_is_e3(e);
    if (e3 < 0)
        return -1;
    *index = e3 ? T3E3_PRBS_23 : T3E3_PRBS_15;
    return 0;
}

void t3e3_caps_bit(uint8_t *caps, int32_t index)
{
    caps[index / 8] |= static_cast<uint8_t>(0x80u >> (index % 8));
}

int t3e3_prbs_caps(element *e, MIB_Array *value, bool generator)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    if (!value || value->max_len < T3E3_PRBS_CAPS_SIZE) {
        sbmlog(LOG_ERR, nullptr, "%s: pattern capabilities need %u bytes\n", ll_name(e),
               static_cast<unsigned>(T3E3_PRBS_CAPS_SIZE));
        return -1;
    }
    memset(value->data, 0, value->max_len);
    value->cur_len = T3E3_PRBS_CAPS_SIZE;
    int32_t index = 0;
    if (!is_manageable(e) || t3e3_prbs_index(e, &index) != 0)
        return 0;
    t3e3_caps_bit(value->data, index);
    if (generator) {
        t3e3_caps_bit(value->data, T3E3_PRBS_ALL_ONES);
        t3e3_caps_bit(value->data, T3E3_PRBS_ALTERNATING);
    }
    return 0;
}

int t3e3_get_gen_caps(element *e, MIB_Array *value)
{
    return t3e3_prbs_caps(e, value, true);
}

int t3e3_get_check_caps(element *e, MIB_Array *value)
{
    return t3e3_prbs_caps(e, value, false);
}

int t3e3_set_gen_index(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    uint32_t code;
    switch (value) {
    case T3E3_PRBS_15:
    case T3E3_PRBS_23:
        code = T3E3_PATTERN_PRBS;
        break;
    case T3E3_PRBS_ALL_ONES:
        code = T3E3_PATTERN_ONES;
        break;
    case T3E3_PRBS_ALTERNATING:
        code = T3E3_PATTERN_ALTERNATING;
        break;
    default:
        return CSL_REFUSED;
    }
    if (!is_manageable(e))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Writing the pattern starts the generator.
    return t3e3_commit(sl, PORT_PATTERN_TYPE, e->id, code);
}

int t3e3_get_gen_index(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    int rc = 0;
    if (fx_no_default_or_jumper(get_op, &rc))
        return rc;
    uint32_t code = 0;
    if (fx_bit(sl, PORT_PATTERN_TYPE, e->id, get_op, &code) != 0)
        return -1;
    switch (code) {
    case T3E3_PATTERN_OFF:
        *value = T3E3_PRBS_NONE;
        return 0;
    case T3E3_PATTERN_ONES:
        *value = T3E3_PRBS_ALL_ONES;
        return 0;
    case T3E3_PATTERN_ALTERNATING:
        *value = T3E3_PRBS_ALTERNATING;
        return 0;
    default:
        return t3e3_prbs_index(e, value);
    }
}

int t3e3_set_gen_action(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    if (!is_manageable(e))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT || value != T3E3_PRBS_STOP)
        return 0;
    return t3e3_commit(sl, PORT_PATTERN_TYPE, e->id, T3E3_PATTERN_OFF);
}

int t3e3_get_gen_action(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    int rc = 0;
    if (fx_no_default_or_jumper(get_op, &rc))
        return rc;
    *value = TWO_STATE_NOT_SUPPORTED;
    uint32_t code = 0;
    if (fx_bit(sl, PORT_PATTERN_TYPE, e->id, get_op, &code) != 0)
        return 0;
    *value = code ? T3E3_PRBS_START : T3E3_PRBS_STOP;
    return 0;
}

int t3e3_get_gen_status(element *e, int32_t *value)
{
    element *sl = fx_slot_of(e);
    *value = TWO_STATE_NOT_SUPPORTED;
    uint32_t code = 0;
    if (fx_bit(sl, PORT_PATTERN_TYPE, e->id, GET_OP_OPER, &code) != 0)
        return -1;
    *value = code ? T3E3_GEN_GENERATING : T3E3_GEN_IDLE;
    return 0;
}

int t3e3_get_check_index(element *e, int32_t *value, int get_op)
{
    if (get_op != GET_OP_OPER)
        return CSL_NO_VALUE;
    return t3e3_prbs_index(e, value);
}

int t3e3_get_check_status(element *e, int32_t *value)
{
    element *sl = fx_slot_of(e);
    *value = T3E3_CHECK_IDLE;
    uint32_t sync = 0;
    if (fx_bit(sl, T3E3_FN_CHECK_SYNC, e->id, GET_OP_OPER, &sync) != 0)
        return -1;
    *value = sync ? T3E3_CHECK_SYNC_IN : T3E3_CHECK_SYNC_OUT;
    return 0;
}

int t3e3_get_check_errors(element *e, int32_t *value)
{
    element *sl = fx_slot_of(e);
    int32_t status = 0;
    int rc = t3e3_get_check_status(e, &status);
    *value = 0;
    if (rc == 0 && status == T3E3_CHECK_SYNC_IN) {
        uint32_t errors = t3e3_counter_low(sl, t3e3_line_counter(e, T3E3_COUNTER_PRBS1, T3E3_COUNTER_PRBS4));
        *value = static_cast<int32_t>(std::min(errors, T3E3_CHECK_ERRORS_MAX));
    }
    return rc;
}

// ---- fibre port operations ------------------------------------------------------------------------

int t3e3_fibre_get_speed(element *e, int32_t *value, int)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    *value = T3E3_SPEED_100;
    return 0;
}

int t3e3_get_connector(element *e, int32_t *value)
{
    element *sl = fx_slot_of(e);
    uint32_t cpe = 0;
    if (fx_jumper(sl, SLOT_CPE, &cpe) != 0)
        return -1;
    if (!fx_is_remote(sl) && cpe != T3E3_SITE_CO) {
        *value = T3E3_CONNECTOR_NONE;
        return 0;
    }
    return sg_port_get_connector(e, value);
}

int t3e3_get_select_link(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    *value = TWO_STATE_NOT_SUPPORTED;
    uint32_t mode = 0;
    if (t3e3_is_fibre(e) && fx_jumper(sl, SLOT_MODE, &mode) != 0)
        return -1;
    if (!t3e3_is_fibre(e) || mode != T3E3_MODE_REDUNDANT)
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    uint32_t trunk = 0;
    if (fx_bit(sl, SLOT_ACTIVE_TRUNK, 0, get_op, &trunk) != 0)
        return -1;
    bool active = trunk ? e->id == T3E3_PORT_TRUNK3 : e->id == T3E3_PORT_TRUNK2;
    *value = active ? T3E3_LINK_ACTIVE : T3E3_LINK_STANDBY;
    return 0;
}

int t3e3_set_select_link(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    if (!is_manageable(e) || !t3e3_is_fibre(e) || fx_is_remote(sl))
        return CSL_REFUSED;
    uint32_t mode = 0;
    if (fx_jumper(sl, SLOT_MODE, &mode) != 0)
        return -1;
    if (mode != T3E3_MODE_REDUNDANT)
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (value != T3E3_LINK_STANDBY && value != T3E3_LINK_ACTIVE)
        return CSL_REFUSED_NOW;
    if (set_op != SET_OP_COMMIT)
        return 0;
    bool port2_active = (e->id == T3E3_PORT_TRUNK2) == (value == T3E3_LINK_ACTIVE);
    if (t3e3_commit(sl, SLOT_ACTIVE_TRUNK, 0, port2_active ? T3E3_TRUNK2_ACTIVE : T3E3_TRUNK3_ACTIVE) != 0)
        return -1;
    return 0;
}

int32_t t3e3_view_at(const element *port)
{
    return T3E3_PMEM_IMAGE + T3E3_IMAGE_SIZE * (port->id - T3E3_PORT_TRUNK2);
}

int t3e3_get_pluggables_data(element *e, int area, int, uint8_t *buf, int length)
{
    if (!t3e3_is_fibre(e))
        return 0;
    return fx_pluggables_data(e, t3e3_view_at(e), area, buf, length);
}

// ---- port element operations ----------------------------------------------------------------------

// A linked remote port going away: last gasp and the links undone (the
// trunk scheme's); any other port drops its far end.
void t3e3_port_unlink(element *e)
{
    if (!fx_port_unlink(e))
        t3e3_clear_remote(e);
}

int t3e3_line_plugout(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    t3e3_port_unlink(e);
    return default_port_plugout(e);
}

int t3e3_fibre_plugout(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    t3e3_port_unlink(e);
    return sg_port_plugout(e);
}

// What a port's poll does: 1 its own poll, 0 the default poll only, -1
// nothing (a local CPE's ports in repeater mode, or unreadable switches).
int t3e3_port_poll_kind(element *sl)
{
    uint32_t cpe = 0, mode = 0;
    if (fx_jumper(sl, SLOT_CPE, &cpe) != 0 || fx_jumper(sl, SLOT_MODE, &mode) != 0)
        return -1;
    if (!fx_is_remote(sl) && cpe != T3E3_SITE_CO)
        return mode != T3E3_MODE_REPEATER ? 0 : -1;
    return 1;
}

int t3e3_line_poll(element *e)
{
    element *sl = fx_slot_of(e);
    int kind = t3e3_port_poll_kind(sl);
    if (kind <= 0)
        return kind == 0 ? default_port_poll(e) : 0;
    if (t3e3_pmem_ok(sl))
        fx_ais_poll(e, sl, T3E3_PMEM_AIS + (e->id == T3E3_PORT_LINE1 ? 0 : 1), T3E3_AIS_SEVERITY);
    return default_port_poll(e);
}

int t3e3_fibre_poll(element *e)
{
    element *sl = fx_slot_of(e);
    int kind = t3e3_port_poll_kind(sl);
    if (kind <= 0)
        return kind == 0 ? default_port_poll(e) : 0;
    fx_view_refresh(e, t3e3_view_at(e));
    // The pluggable's poll ends in the default port poll.
    return sg_port_poll(e);
}

// The role of a slot's accesses: the local unit, CPE A, or CPE B (a
// remote slot in chassis 3); a remote slot needs either trunk's RM OK on
// its local slot.
int t3e3_role(element *slot)
{
    if (!fx_is_remote(slot))
        return T3E3_ROLE_LOCAL;
    element *local = fx_local_slot(slot);
    uint32_t rm2 = 0, rm3 = 0;
    if (local) {
        fx_bit(local, PORT_RM_OK, T3E3_PORT_TRUNK2, GET_OP_OPER, &rm2);
        fx_bit(local, PORT_RM_OK, T3E3_PORT_TRUNK3, GET_OP_OPER, &rm3);
    }
    if (!rm2 && !rm3)
        return -1;
    return t3e3_is_cpe_b(slot) ? T3E3_ROLE_CPE_B : T3E3_ROLE_CPE_A;
}

constexpr fx_family t3e3_family = {
    .roles = t3e3_selectors,
    .nroles = static_cast<int32_t>(std::size(t3e3_selectors)),
    .role = t3e3_role,
};

int t3e3_con_open(element *e, uint32_t con_id)
{
    return fx_con_open(e, con_id, &t3e3_family);
}

}  // namespace

// ---- exported operations ----------------------------------------------------------------------

// Manageability on register 199 of the slot's own image.
int vx520_t3e3qz_get_manageable(element *e)
{
    element *sl = fx_slot_of(e);
    if (!default_slot_get_manageable(sl))
        return 0;
    uint32_t dip1 = 0;
    if (!t3e3_dip1_raw(sl, &dip1))
        return 0;
    uint32_t mode = (dip1 >> T3E3_DIP_MODE_SHIFT) & T3E3_DIP_MODE_MASK;
    uint32_t tdm = (dip1 >> T3E3_DIP_TDM_SHIFT) & T3E3_DIP_TDM_MASK;
    if (mode == T3E3_MODE_REPEATER)
        return 1;
    if (mode == T3E3_MODE_REDUNDANT && tdm < T3E3_TDM_T3 && e->type == ELEMENT_PORT && e->id == T3E3_PORT_LINE4)
        return 0;
    uint32_t cpe = 0;
    if (!fx_is_remote(sl))
        return fx_jumper(sl, SLOT_CPE, &cpe) == 0 && cpe == T3E3_SITE_CO ? 1 : 0;
    element *local = fx_local_slot(sl);
    uint32_t local_cpe = 0, disabled = 0;
    if (local && fx_jumper(local, SLOT_CPE, &local_cpe) == 0 &&
        fx_jumper(local, SLOT_MNG_DISABLE, &disabled) == 0 && (local_cpe || disabled))
        return 0;
    uint32_t dual = 0;
    if (e->type == ELEMENT_PORT && mode == T3E3_MODE_DUAL && local &&
        fx_jumper(local, SLOT_DUAL_REMOTE, &dual) == 0 && dual && t3e3_other_channel(e))
        return 0;
    return 1;
}

// ---- bit tables ---------------------------------------------------------------------------------

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;
constexpr uint32_t DIP_INV = BIT_KIND_JUMPER | BIT_INVERT;

#define T3E3_ROW(f, r, b, i, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}
// A field of n bits from bit b up.
#define T3E3_FIELD(f, r, b, n, i, fl) T3E3_ROW(f, r, b, i, (fl) | bit_width(n))
#define T3E3_END T3E3_ROW(FUNC_END, 0, 0, 0, 0)

// The DIP switches bit by bit (SW2_F05 and SW2_F06 are bits 5 and 4).
const BitEntry t3e3_switches[] = {
    T3E3_ROW(SW1_F01, T3E3_REG_DIP1, 0, 0, DIP), T3E3_ROW(SW1_F02, T3E3_REG_DIP1, 1, 0, DIP_INV),
    T3E3_ROW(SW1_F03, T3E3_REG_DIP1, 2, 0, DIP_INV), T3E3_ROW(SW1_F04, T3E3_REG_DIP1, 3, 0, DIP),
    T3E3_ROW(SW1_F05, T3E3_REG_DIP1, 4, 0, DIP_INV), T3E3_ROW(SW1_F06, T3E3_REG_DIP1, 5, 0, DIP_INV),
    T3E3_ROW(SW1_F07, T3E3_REG_DIP1, 6, 0, DIP_INV), T3E3_ROW(SW1_F08, T3E3_REG_DIP1, 7, 0, DIP),
    T3E3_ROW(SW2_F01, T3E3_REG_DIP2, 0, 0, DIP), T3E3_ROW(SW2_F02, T3E3_REG_DIP2, 1, 0, DIP),
    T3E3_ROW(SW2_F03, T3E3_REG_DIP2, 2, 0, DIP_INV), T3E3_ROW(SW2_F04, T3E3_REG_DIP2, 3, 0, DIP),
    T3E3_ROW(SW2_F05, T3E3_REG_DIP2, 5, 0, DIP), T3E3_ROW(SW2_F06, T3E3_REG_DIP2, 4, 0, DIP),
    T3E3_ROW(SW2_F07, T3E3_REG_DIP2, 6, 0, DIP_INV), T3E3_ROW(SW2_F08, T3E3_REG_DIP2, 7, 0, DIP),
    T3E3_END,
};

// The rows of one line port's settings (208/209 port 1, 210/211 port 4).
#define T3E3_LINE_CONTROL_ROWS(p, a, b)                                                                            \
    T3E3_ROW(PORT_CABLE_LEN, a, 5, p, CTL), T3E3_FIELD(PORT_PATTERN_TYPE, a, 0, 2, p, CTL),                         \
    T3E3_ROW(PORT_OVERRIDE_ENABLE, b, 7, p, CTL), T3E3_ROW(PORT_ERROR_UPDATE, b, 6, p, CTL),                        \
    T3E3_ROW(PORT_ERROR_SELECT, b, 5, p, CTL), T3E3_ROW(PORT_LOOPBACK, b, 0, p, CTL)

// One line port's control register (28 port 1, 29 port 4).
#define T3E3_LINE_TXDIS_ROWS(p, r) T3E3_ROW(T3E3_FN_LINE_SETUP, r, 7, p, CTL), T3E3_ROW(PORT_TXDIS, r, 5, p, CTL)

// One trunk's control register (202 port 2, 204 port 3).
#define T3E3_TRUNK_CONTROL_ROWS(p, r)                                                                              \
    T3E3_ROW(PORT_OVERRIDE_ENABLE, r, 7, p, CTL), T3E3_ROW(PORT_TXDIS, r, 2, p, CTL),                               \
    T3E3_ROW(PORT_LOOPBACK, r, 0, p, CTL)

// Everything but the admin rows of the ports, which the CPE maps split.
#define T3E3_COMMON_ROWS                                                                                            \
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,                  \
     .follow = t3e3_switches},                                                                                      \
    T3E3_ROW(PORT_TX_FAIL, T3E3_REG_TRUNK2, 4, 2, ST), T3E3_ROW(PORT_SD, T3E3_REG_TRUNK2, 3, 2, ST),                 \
    T3E3_ROW(PORT_LINK, T3E3_REG_TRUNK2, 1, 2, ST), T3E3_ROW(PORT_PO_PRESENT, T3E3_REG_TRUNK2, 0, 2, ST),            \
    T3E3_ROW(PORT_TX_FAIL, T3E3_REG_TRUNK3, 4, 3, ST), T3E3_ROW(PORT_SD, T3E3_REG_TRUNK3, 3, 3, ST),                 \
    T3E3_ROW(PORT_LINK, T3E3_REG_TRUNK3, 1, 3, ST), T3E3_ROW(PORT_PO_PRESENT, T3E3_REG_TRUNK3, 0, 3, ST),            \
    T3E3_ROW(PORT_SD, T3E3_REG_LINE1, 3, 1, ST), T3E3_ROW(PORT_RX_AIS, T3E3_REG_LINE1, 2, 1, ST),                    \
    T3E3_ROW(PORT_LINK, T3E3_REG_LINE1, 1, 1, ST),                                                                  \
    T3E3_ROW(PORT_SD, T3E3_REG_LINE4, 3, 4, ST), T3E3_ROW(PORT_RX_AIS, T3E3_REG_LINE4, 2, 4, ST),                    \
    T3E3_ROW(PORT_LINK, T3E3_REG_LINE4, 1, 4, ST),                                                                  \
    T3E3_FIELD(SLOT_RESET1, T3E3_REG_RESET1, 0, 8, 0, CTL), T3E3_FIELD(SLOT_RESET2, T3E3_REG_RESET2, 0, 8, 0, CTL),  \
    T3E3_ROW(PORT_TXDIS, T3E3_REG_TXDIS, 3, 4, ST), T3E3_ROW(PORT_TXDIS, T3E3_REG_TXDIS, 2, 1, ST),                  \
    T3E3_FIELD(PORT_DD_LED_ON, T3E3_REG_LEDS_A, 6, 2, 3, ST), T3E3_FIELD(PORT_LED_ON, T3E3_REG_LEDS_A, 4, 2, 3, ST), \
    T3E3_FIELD(PORT_DD_LED_ON, T3E3_REG_LEDS_A, 2, 2, 2, ST), T3E3_FIELD(PORT_LED_ON, T3E3_REG_LEDS_A, 0, 2, 2, ST), \
    T3E3_FIELD(SLOT_RNM_LED, T3E3_REG_LEDS_B, 6, 2, 2, ST), T3E3_FIELD(PORT_LED_ON, T3E3_REG_LEDS_B, 4, 2, 4, ST),   \
    T3E3_FIELD(SLOT_RNM_LED, T3E3_REG_LEDS_B, 2, 2, 1, ST), T3E3_FIELD(PORT_LED_ON, T3E3_REG_LEDS_B, 0, 2, 1, ST),   \
    T3E3_ROW(T3E3_FN_SLOT_SETUP, T3E3_REG_SLOT_CTL, 7, 0, CTL),                                                     \
    T3E3_FIELD(SLOT_ACTIVE_TRUNK, T3E3_REG_SLOT_CTL, 5, 2, 0, CTL),                                                 \
    T3E3_ROW(T3E3_FN_229, T3E3_REG_SLOT_CTL, 2, 0, CTL), T3E3_ROW(SLOT_OVERRIDE_ENABLE, T3E3_REG_SLOT_CTL, 0, 0, CTL), \
    T3E3_ROW(SLOT_ACTIVE_TRUNK, T3E3_REG_SLOT_ST, 6, 0, ST),                                                        \
    T3E3_ROW(SLOT_DUAL_REMOTE, T3E3_REG_DIP1, 7, 0, DIP), T3E3_ROW(SLOT_CPE, T3E3_REG_DIP1, 6, 0, DIP_INV),          \
    T3E3_FIELD(SLOT_MODE, T3E3_REG_DIP1, 4, 2, 0, DIP), T3E3_FIELD(SLOT_TDM_IF, T3E3_REG_DIP1, 1, 2, 0, DIP),        \
    T3E3_ROW(SLOT_MNG_DISABLE, T3E3_REG_DIP1, 0, 0, DIP_INV),                                                       \
    T3E3_ROW(PORT_PATTERN_TYPE, T3E3_REG_DIP2, 7, 4, DIP), T3E3_ROW(PORT_CABLE_LEN, T3E3_REG_DIP2, 6, 4, DIP),       \
    T3E3_ROW(PORT_LOOPBACK, T3E3_REG_DIP2, 5, 4, DIP), T3E3_ROW(PORT_LOOPBACK, T3E3_REG_DIP2, 4, 3, DIP),            \
    T3E3_ROW(PORT_PATTERN_TYPE, T3E3_REG_DIP2, 3, 1, DIP), T3E3_ROW(PORT_CABLE_LEN, T3E3_REG_DIP2, 2, 1, DIP),       \
    T3E3_ROW(PORT_LOOPBACK, T3E3_REG_DIP2, 1, 2, DIP), T3E3_ROW(PORT_LOOPBACK, T3E3_REG_DIP2, 0, 1, DIP),            \
    T3E3_TRUNK_STATUS_ROWS(2, T3E3_REG_TRUNK2_ST), T3E3_TRUNK_STATUS_ROWS(3, T3E3_REG_TRUNK3_ST),                 \
    T3E3_ROW(SLOT_REMOTE_CO, T3E3_REG_REMOTE, 7, 3, ST), T3E3_ROW(SLOT_REMOTE_CO, T3E3_REG_REMOTE, 6, 2, ST),        \
    T3E3_ROW(SLOT_PWR_FAIL, T3E3_REG_REMOTE, 3, 3, ST), T3E3_ROW(SLOT_PWR_FAIL, T3E3_REG_REMOTE, 2, 2, ST),          \
    T3E3_ROW(PORT_RM_OK, T3E3_REG_REMOTE, 1, 3, ST), T3E3_ROW(PORT_RM_OK, T3E3_REG_REMOTE, 0, 2, ST),                \
    T3E3_LINE_STATUS_ROWS(1, T3E3_REG_LINE1_ST_A, T3E3_REG_LINE1_ST_B),                                             \
    T3E3_LINE_STATUS_ROWS(4, T3E3_REG_LINE4_ST_A, T3E3_REG_LINE4_ST_B),                                             \
    T3E3_ROW(HW_CONFIGURED, T3E3_REG_MARK_ST, 7, 0, ST), T3E3_ROW(HW_CONFIGURED, T3E3_REG_MARK, 7, 0, CTL),          \
    T3E3_FIELD(FPGA_VERSION, T3E3_REG_VERSION, 0, 8, 0, ST)

// A trunk as it runs (203 port 2, 205 port 3).
#define T3E3_TRUNK_STATUS_ROWS(p, r)                                                                               \
    T3E3_ROW(T3E3_FN_224, r, 4, p, ST), T3E3_ROW(PORT_TXDIS, r, 2, p, ST),                                           \
    T3E3_ROW(T3E3_FN_FAR_LOOPBACK, r, 1, p, ST), T3E3_ROW(PORT_LOOPBACK, r, 0, p, ST)

// A line port as it runs (212/213 port 1, 214/215 port 4).
#define T3E3_LINE_STATUS_ROWS(p, a, b)                                                                             \
    T3E3_ROW(PORT_CABLE_LEN, a, 5, p, ST), T3E3_FIELD(PORT_PATTERN_TYPE, a, 0, 2, p, ST),                           \
    T3E3_ROW(T3E3_FN_PRBS_ERRORS, b, 7, p, ST), T3E3_ROW(T3E3_FN_CHECK_SYNC, b, 6, p, ST),                          \
    T3E3_ROW(PORT_ERROR_SELECT, b, 5, p, ST), T3E3_ROW(PORT_ENCODING, b, 4, p, ST),                                 \
    T3E3_ROW(PORT_LOOPBACK, b, 0, p, ST)

}  // namespace

const BitEntry vx520_t3e3qz_bits[] = {
    T3E3_COMMON_ROWS,
    T3E3_LINE_TXDIS_ROWS(1, T3E3_REG_LINE1_CTL),
    T3E3_LINE_TXDIS_ROWS(4, T3E3_REG_LINE4_CTL),
    T3E3_TRUNK_CONTROL_ROWS(2, T3E3_REG_TRUNK2_CTL),
    T3E3_TRUNK_CONTROL_ROWS(3, T3E3_REG_TRUNK3_CTL),
    T3E3_LINE_CONTROL_ROWS(1, T3E3_REG_LINE1_A, T3E3_REG_LINE1_B),
    T3E3_LINE_CONTROL_ROWS(4, T3E3_REG_LINE4_A, T3E3_REG_LINE4_B),
    T3E3_END,
};

// CPE A: without registers 29, 204, 210 and 211.
const BitEntry vx520_t3e3qz_cpe_a_bits[] = {
    T3E3_COMMON_ROWS,
    T3E3_LINE_TXDIS_ROWS(1, T3E3_REG_LINE1_CTL),
    T3E3_TRUNK_CONTROL_ROWS(2, T3E3_REG_TRUNK2_CTL),
    T3E3_LINE_CONTROL_ROWS(1, T3E3_REG_LINE1_A, T3E3_REG_LINE1_B),
    T3E3_END,
};

// CPE B: without registers 28, 202, 208 and 209.
const BitEntry vx520_t3e3qz_cpe_b_bits[] = {
    T3E3_COMMON_ROWS,
    T3E3_LINE_TXDIS_ROWS(4, T3E3_REG_LINE4_CTL),
    T3E3_TRUNK_CONTROL_ROWS(3, T3E3_REG_TRUNK3_CTL),
    T3E3_LINE_CONTROL_ROWS(4, T3E3_REG_LINE4_A, T3E3_REG_LINE4_B),
    T3E3_END,
};

// ---- DIP switches, overrides and tables ------------------------------------------------------------

namespace {

const dip_row t3e3_dip_rows[] = {
    {SW1_F01, 0, "Disable", "Enable", "N/A", "SW1_1: Management"},
    {SW1_F02, 0, "E3", "T3", "N/A", "SW1_2: Protocol"},
    {SW1_F03, 0, "T3/E3", "STS-1", "N/A", "SW1_3: Protocol"},
    {SW1_F04, 0, "Off", "On", "N/A", "SW1_4: Reserved"},
    {SW1_F05, 0, "Off", "On", "N/A", "SW1_5: Mode"},
    {SW1_F06, 0, "Off", "On", "N/A", "SW1_6: Mode"},
    {SW1_F07, 0, "CO", "CPE", "N/A", "SW1_7: CO/CPE"},
    {SW1_F08, 0, "One CPE", "Two CPEs", "N/A", "SW1_8: 2nd CPE"},
    {SW2_F01, 0, "Disable", "Enable", "N/A", "SW2_1: LPBK T3E3 P1"},
    {SW2_F02, 0, "Disable", "Enable", "N/A", "SW2_2: LPBK FO P2"},
    {SW2_F03, 0, "Short", "Long", "N/A", "SW2_3: DIST T3E3 P1"},
    {SW2_F04, 0, "Disable", "Enable", "N/A", "SW2_4: PRBS T3E3 P1"},
    {SW2_F05, 0, "Disable", "Enable", "N/A", "SW2_5: LPBK T3E3 P4"},
    {SW2_F06, 0, "Disable", "Enable", "N/A", "SW2_6: LPBK FO P3"},
    {SW2_F07, 0, "Short", "Long", "N/A", "SW2_7: DIST T3E3 P4"},
    {SW2_F08, 0, "Disable", "Enable", "N/A", "SW2_8: PRBS T3E3 P4"},
};
static_assert(std::size(t3e3_dip_rows) == 16);

const port_override t3e3_overrides[] = {
    {.port = T3E3_PORT_LINE1, .variant = 0, .code_source = 0, .code = T3E3_CODE_LINE,
     .driver = &vx520_t3e3qz_line_port_driver},
    {.port = T3E3_PORT_TRUNK2, .variant = 0, .code_source = 0, .code = T3E3_CODE_SFP,
     .driver = &vx520_t3e3qz_fibre_port_driver},
    {.port = T3E3_PORT_TRUNK3, .variant = 0, .code_source = 0, .code = T3E3_CODE_SFP,
     .driver = &vx520_t3e3qz_fibre_port_driver},
    {.port = T3E3_PORT_LINE4, .variant = 0, .code_source = 0, .code = T3E3_CODE_LINE,
     .driver = &vx520_t3e3qz_line_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// Members both port drivers share.
void t3e3_port_elem_ops_fill(ElementOps *ops)
{
    ops->detect = t3e3_detect;
    ops->get_manageable = vx520_t3e3qz_get_manageable;
}

void t3e3_port_ops_fill(PortOps *ops)
{
    ops->getLoopback = t3e3_get_loopback;
    ops->setLoopback = t3e3_set_loopback;
    ops->getEnable = t3e3_get_enable;
    ops->setEnable = t3e3_set_enable;
    ops->getOperational = t3e3_get_operational;
    ops->getSelectLink = t3e3_get_select_link;
    ops->setSelectLink = t3e3_set_select_link;
}

const ElementOps t3e3_line_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    t3e3_port_elem_ops_fill(&ops);
    ops.plugin = fx_line_plugin;
    ops.plugout = t3e3_line_plugout;
    ops.poll = t3e3_line_poll;
    return ops;
}();

const PortOps t3e3_line_ops = [] {
    PortOps ops = default_port_ops;
    t3e3_port_ops_fill(&ops);
    ops.getLink = t3e3_get_link;
    ops.getErrorActivity = t3e3_get_error_activity;
    ops.getTrapErrorInfo = t3e3_get_trap_error_info;
    ops.getErrorSelect = t3e3_get_error_select;
    ops.setErrorSelect = t3e3_set_error_select;
    ops.getProto = t3e3_get_proto;
    ops.getProtoCapabilities = t3e3_get_proto_capabilities;
    ops.getCableLen = t3e3_get_cable_len;
    ops.setCableLen = t3e3_set_cable_len;
    ops.getPrbsGenPatternCaps = t3e3_get_gen_caps;
    ops.getPrbsGenPatternIndex = t3e3_get_gen_index;
    ops.setPrbsGenPatternIndex = t3e3_set_gen_index;
    ops.getPrbsGenAction = t3e3_get_gen_action;
    ops.setPrbsGenAction = t3e3_set_gen_action;
    ops.getPrbsGenStatus = t3e3_get_gen_status;
    ops.getPrbsCheckPatternCaps = t3e3_get_check_caps;
    ops.getPrbsCheckPatternIndex = t3e3_get_check_index;
    ops.getPrbsCheckStatus = t3e3_get_check_status;
    ops.getPrbsCheckErrors = t3e3_get_check_errors;
    return ops;
}();

const ElementOps t3e3_fibre_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    t3e3_port_elem_ops_fill(&ops);
    ops.plugin = fx_fibre_plugin;
    ops.plugout = t3e3_fibre_plugout;
    ops.poll = t3e3_fibre_poll;
    ops.dump = sg_element_dump;
    ops.get_reg = sg_get_reg;
    ops.set_reg = sg_set_reg;
    return ops;
}();

const PortOps t3e3_fibre_ops = [] {
    PortOps ops = default_port_ops;
    // The cage's identification getters, then the extender's own.
    sg_port_ops_fill(&ops);
    t3e3_port_ops_fill(&ops);
    ops.getConnector = t3e3_get_connector;
    ops.getSpeed = t3e3_fibre_get_speed;
    ops.getRMChassis = fx_get_rm_chassis;
    ops.getRMSlot = fx_get_rm_slot;
    ops.getRMPort = fx_get_rm_port;
    ops.getPluggablesData = t3e3_get_pluggables_data;
    return ops;
}();

}  // namespace

const port_driver vx520_t3e3qz_line_port_driver = {.elem_ops = &t3e3_line_elem_ops, .port_ops = &t3e3_line_ops};
const port_driver vx520_t3e3qz_fibre_port_driver = {.elem_ops = &t3e3_fibre_elem_ops, .port_ops = &t3e3_fibre_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};

namespace {

const ElementOps t3e3_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = t3e3_detect;
    ops.i2c = fx_i2c;
    ops.con_open = t3e3_con_open;
    ops.con_close = fx_con_close;
    ops.plugin = t3e3_slot_plugin;
    ops.plugout = t3e3_slot_plugout;
    ops.poll = t3e3_slot_poll;
    ops.get_manageable = vx520_t3e3qz_get_manageable;
    ops.hardware_setup = t3e3_hardware_setup;
    ops.get_mark = fx_get_mark;
    ops.set_mark = fx_set_mark;
    ops.clear_mark = fx_clear_mark;
    ops.getNVAreaBanks = s3an_get_nvarea_banks;
    ops.getNVArea = t3e3_get_nvarea;
    ops.setNVArea = s3an_set_nvarea;
    ops.get_nv_area_info = s3an_get_nv_area_info;
    ops.loader_cmd = s3an_loader_cmd;
    return ops;
}();

const SlotOps t3e3_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = t3e3_set_reset;
    ops.getReset = fx_get_reset;
    ops.getOperationType = t3e3_get_operation_type;
    ops.getRedundancy = t3e3_get_redundancy;
    ops.getUpgradable = t3e3_get_upgradable;
    ops.getLedColor = fx_get_led_color;
    ops.getLedDescription = fx_get_led_description;
    return ops;
}();

}  // namespace

// Access family 2, a converter (operation type 3); the whole register file
// is the output image.
const slot_driver vx520_t3e3qz_driver = {
    .reset = 2,
    .operation_type = 3,
    .portmap_variant = 0,
    .led_count = T3E3_LEDS,
    .port_data_rows = 4,
    .model_suffix = 0,
    .pout_count = T3E3_REGS,
    .pin_count = 0,
    .slot_ops = &t3e3_slot_ops,
    .elem_ops = &t3e3_slot_elem_ops,
    .bits = vx520_t3e3qz_bits,
    .overrides = t3e3_overrides,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = t3e3_dip_rows,
    .dip_count = static_cast<int32_t>(std::size(t3e3_dip_rows)),
    .far_end = t3e3_far_end,
};
