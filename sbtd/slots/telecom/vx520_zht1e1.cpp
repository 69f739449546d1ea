// The T1/E1 fibre extender (board id 662, vx520_zht1e1_driver), which
// carries T1 or E1 lines over fibre.  The same board serves at both ends:
// the unit in the chassis is the central-office unit (CO), the far one the
// customer-premises unit (CPE, DIP switch SW1_7); a CO reaches its CPE over
// the trunk of port 2, where the device tree holds the CPE as a remote slot
// with this driver.  Ports 1 and 4 are the T1/E1 lines, ports 2 and 3 fibre
// ports with SFP cages.
//
// The file drives the module's 256-register image, the line settings, the
// pattern generator, the LEDs, the AIS traps, the far-end counters of port
// 3, the trunk probe and the module's reset; the channel selector, the
// remote slot and the last gasp are the trunk scheme both fibre extenders
// share (fibre_extender.cpp).  The FPGA loader is the s3an kind's.
//
// Line ports have no PORT_LINK row: with signal detect they report signal
// detect, and the error activity of the CV/BPV selections reports off.
#include "sbtd/slots/telecom/vx520_zht1e1.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/ports/sfp_ddiag.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/slots/telecom/fibre_extender.h"
#include "sbtd/slots/telecom/t1e1_line.h"
#include "sbtd/slots/advanced/vx520_pe.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// ---- the register image (pout, 8-bit) ---------------------------------------------------------
constexpr uint32_t ZHT_REG_FIBRE2 = 24;      // p2: 4 tx fail, 3 signal, 1 link, 0 present
constexpr uint32_t ZHT_REG_FIBRE3 = 25;      // p3, the same
constexpr uint32_t ZHT_REG_LINE1 = 26;       // p1: 5 tx disabled, 3 signal, 2 AIS
constexpr uint32_t ZHT_REG_LINE4 = 27;       // p4, the same
constexpr uint32_t ZHT_REG_LINE1_CTL = 28;   // p1: 7 function 228, 5 tx disable
constexpr uint32_t ZHT_REG_LINE4_CTL = 29;   // p4, the same
constexpr uint32_t ZHT_REG_RESET1 = 62;
constexpr uint32_t ZHT_REG_RESET2 = 63;
// The line transmitters' disabled state has two operational rows per port in the bit table: this
// register (bit 2 for port 1, bit 3 for port 4) and bit 5 of registers 26 and 27. A change to one
// of them must keep the other in step.
constexpr uint32_t ZHT_REG_TXDIS = 72;       // 3 p4, 2 p1: transmitter disabled
constexpr uint32_t ZHT_REG_LEDS_A = 136;     // LEDs of ports 2 and 3
constexpr uint32_t ZHT_REG_LEDS_B = 137;     // LEDs of ports 1 and 4, the RM-type LEDs
constexpr uint32_t ZHT_REG_SLOT_CTL = 197;   // 2 counter clear, 1 LIN, 0 override
constexpr uint32_t ZHT_REG_SLOT_ST = 198;    // 1 LIN in force
constexpr uint32_t ZHT_REG_DIP1 = 199;       // DIP switch SW1
constexpr uint32_t ZHT_REG_DIP2 = 200;       // SW2
constexpr uint32_t ZHT_REG_DIP3 = 201;       // SW3
constexpr uint32_t ZHT_REG_FIBRE2_CTL = 202; // p2: 7 override, 2 tx disable, 0 loopback
constexpr uint32_t ZHT_REG_FIBRE2_ST = 203;  // p2: 4 function 224, 2 tx disabled, 0 looped
constexpr uint32_t ZHT_REG_FIBRE3_CTL = 204; // p3, as 202
constexpr uint32_t ZHT_REG_FIBRE3_ST = 205;  // p3: 2 tx disabled, 0 looped
constexpr uint32_t ZHT_REG_REMOTE = 207;     // 6 far end is a CO, 2 far power fail, 0 RM OK
constexpr uint32_t ZHT_REG_LINE1_A = 208;    // p1: gain, rx sensitivity, cable length, pattern
constexpr uint32_t ZHT_REG_LINE1_B = 209;    // p1: override, error update/select, encoding, ...
constexpr uint32_t ZHT_REG_LINE4_A = 210;
constexpr uint32_t ZHT_REG_LINE4_B = 211;
// Settings are written to 208 to 211 and read back from 212 to 215. The bit table keeps the two
// apart as admin and operational rows, so a getter can show what was asked for or what the line
// interface runs.
constexpr uint32_t ZHT_REG_LINE1_ST_A = 212; // what the line interface runs, as 208
constexpr uint32_t ZHT_REG_LINE1_ST_B = 213; // as 209, 7 the pattern checker's errors
constexpr uint32_t ZHT_REG_LINE4_ST_A = 214;
constexpr uint32_t ZHT_REG_LINE4_ST_B = 215;
// The mark is written through register 251 and read back through 250; HW_CONFIGURED therefore has
// an admin row on one and an operational row on the other.
constexpr uint32_t ZHT_REG_MARK_ST = 250;    // 7 the configured mark as the module holds it
constexpr uint32_t ZHT_REG_MARK = 251;       // 7 the configured mark
constexpr uint32_t ZHT_REG_VERSION = 255;

// The far-end counter page behind port 3 (connection kind 3).
constexpr int32_t ZHT_COUNTERS_AT = 24;      // two 32-bit counters, little-endian
constexpr uint32_t ZHT_COUNTERS_SIZE = 8;
// The first four bytes of the page fill counter 31 and the next four fill counter 2. These numbers
// index the statistics record and also pick its valid bits.
constexpr int ZHT_STATS_FIRST = 31, ZHT_STATS_SECOND = 2;  // the statistics counters they fill

// Ports.
constexpr int32_t ZHT_PORT_LINE1 = 1, ZHT_PORT_TRUNK = 2, ZHT_PORT_FIBRE3 = 3, ZHT_PORT_LINE4 = 4;

// The trunk probe: the far end's register window, and its management-seen
// bit in its register 207.
constexpr uint8_t ZHT_FAR_MANAGED = 0x01;

// Values of the managed objects.
constexpr int32_t ZHT_UPGRADABLE_NO = 1, ZHT_UPGRADABLE_YES = 2;
constexpr int32_t ZHT_COUNTERS_COUNTING = 2, ZHT_COUNTERS_CLEARING = 3;
constexpr int32_t ZHT_MDI = 2, ZHT_MDIX = 3;
// These numbers double as bit positions in the protocol capability string, so a new protocol must
// stay below 80 to fit the 10 bytes of ZHT_PROTO_CAPS_SIZE.
constexpr int32_t ZHT_PROTO_T1_AMI = 21, ZHT_PROTO_T1_B8ZS = 22, ZHT_PROTO_E1_AMI = 27, ZHT_PROTO_E1_HDB3 = 28;
constexpr uint32_t ZHT_PROTO_CAPS_SIZE = 10;
constexpr int32_t ZHT_ERR_BPV = 2, ZHT_ERR_CV = 3, ZHT_ERR_PRBS = 4;
constexpr int32_t ZHT_SPEED_100 = 3;
constexpr int32_t ZHT_PRBS_NONE = 1, ZHT_PRBS_15 = 4, ZHT_PRBS_ALL_ONES = 10, ZHT_PRBS_ALTERNATING = 11;
constexpr int32_t ZHT_PRBS_STOP = 2, ZHT_PRBS_START = 3;
constexpr int32_t ZHT_PRBS_IDLE = 3, ZHT_PRBS_GENERATING = 4;
constexpr uint32_t ZHT_PRBS_CAPS_SIZE = 2;
// Bits count from the most significant end of each byte: index 4 is 0x80 >> 4 = 0x08 in byte 0,
// while 10 and 11 are 0x20 and 0x10 in byte 1, together 0x30. A new entry in zht_pattern_index
// needs its bit here too.
constexpr uint8_t ZHT_PRBS_CAPS_0 = 0x08, ZHT_PRBS_CAPS_1 = 0x30;  // indexes 4, 10 and 11
constexpr int ZHT_AIS_SEVERITY = 4;

// The pattern index of each stored code (0 off, 1 all ones, 2 alternating
// ones, 3 PRBS 15).
constexpr int32_t zht_pattern_index[] = {ZHT_PRBS_NONE, ZHT_PRBS_ALL_ONES, ZHT_PRBS_ALTERNATING, ZHT_PRBS_15};

// The selector values of the local unit and of the CPE behind port 2.
constexpr fx_selectors zht_roles[] = {
    {.eeprom_local = true, .eeprom = 0x00, .counters = 0x20, .child = {0x10, 0x00, 0x08, 0x10}, .other = 0x00},
    {.eeprom_local = false, .eeprom = 0x58, .counters = 0x68, .child = {0x50, 0x40, 0x48, 0x50}, .other = 0x60},
};

// ---- helpers ------------------------------------------------------------------------------

// The role of a slot's accesses: 0 local, 1 the CPE, -1 while the trunk
// to it is down.
int zht_role(element *slot)
{
    // The result is an index into zht_roles, so 0 and 1 must keep matching the order of that
    // table.
    if (!fx_is_remote(slot))
        return 0;
    element *local = fx_local_slot(slot);
    uint32_t ok = 0;
    // The trunk state is read from the local unit, since the CPE's own registers cannot be reached
    // while the trunk is down. A missing local slot, a failed read and a clear RM OK bit give the
    // same -1.
    if (!local || fx_bit(local, PORT_RM_OK, ZHT_PORT_TRUNK, GET_OP_OPER, &ok) != 0 || !ok)
        return -1;
    return 1;
}

// The shared trunk code takes the selector values and the role function from this record; nroles
// must equal the number of entries in zht_roles.
constexpr fx_family zht_family = {.roles = zht_roles, .nroles = 2, .role = zht_role};

// A port without a port code row yields 0 instead of a null dereference, and zht_line_code then
// compares that 0 with the two line codes.
uint32_t zht_port_code(const element *port)
{
    const portcode_row *row = to_port(port)->row;
    return row ? row->code : 0;
}

bool zht_is_fibre(const element *port)
{
    return port->id == ZHT_PORT_TRUNK || port->id == ZHT_PORT_FIBRE3;
}

// Two port codes count as a T1/E1 line. The protocol getters ask this before they offer line
// codings, and a port with another code is answered as not supported or with an error.
bool zht_line_code(const element *port)
{
    uint32_t code = zht_port_code(port);
    return code == ZHT1E1_CODE_LINE || code == ZHT1E1_CODE_LINE_ALT;
}

// SLOT_CPE: 1 a CPE unit, 0 a CO, -1 when the jumper does not read.
int zht_is_cpe(element *slot)
{
    // The jumper is read afresh on each call, and the answer has three states. Callers must test
    // for -1 before they use it as a truth value, because -1 would otherwise pass for a CPE.
    uint32_t cpe = 0;
    if (fx_jumper(slot, SLOT_CPE, &cpe) != 0)
        return -1;
    return cpe ? 1 : 0;
}

// SLOT_TDM_IF: 1 E1, 0 T1, -1 when the jumper does not read.
int zht_is_e1(element *slot)
{
    // As with zht_is_cpe, -1 is a distinct answer: used as a plain truth value it would select the
    // E1 names and codings.
    uint32_t e1 = 0;
    if (fx_jumper(slot, SLOT_TDM_IF, &e1) != 0)
        return -1;
    return e1 ? 1 : 0;
}

bool zht_pmem_ok(const element *slot)
{
    // The statistics and counter code indexes the bank directly, without a bounds check of its
    // own. This test of presence, size and 8-bit width is what keeps those byte offsets inside the
    // memory.
    return slot->pmem && slot->pmem->nregs >= ZHT1E1_PMEM_SIZE && slot->pmem->width == 8;
}

int32_t zht_view_at(const element *port)
{
    // Each fibre port owns one view of FX_VIEW_SIZE bytes: port 2 starts at ZHT1E1_PMEM_VIEW and
    // port 3 one view further. The formula holds for ports 2 and 3 alone; port 1 would land before
    // the area, so callers check or know the port first.
    return ZHT1E1_PMEM_VIEW + FX_VIEW_SIZE * (port->id - ZHT_PORT_TRUNK);
}

// The checks every setter starts with: manageable, then the value.
int zht_setter_checks(element *e, bool value_ok)
{
    // The refusal does not depend on the set operation, so a setter that calls this first rejects
    // a bad value in a trial pass as well as at the commit.
    if (!is_manageable(e) || !value_ok)
        return CSL_REFUSED;
    return 0;
}

// A field written at the commit: 0, or -1 when it has no writable row.
int zht_commit(element *slot, uint32_t func, int32_t idx, uint32_t value)
{
    // bitSet's result is folded into 0 or -1, so setters can return it directly and keep it
    // distinct from CSL_REFUSED, which means the request itself was not acceptable.
    return bitSet(slot, func, idx, value, SET_OP_COMMIT) == 0 ? 0 : -1;
}

// Used where the order of values at the hardware matters: the value is flushed before the call
// returns, so two successive values of one bit reach the module as two writes instead of merging
// into the last one.
int zht_commit_flush(element *slot, uint32_t func, int32_t idx, uint32_t value)
{
    if (zht_commit(slot, func, idx, value) != 0)
        return -1;
    generic_reg_flush(slot);
    return 0;
}

// ---- slot operations ---------------------------------------------------------------------

int zht_set_reset(element *e, int32_t value, int set_op)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    int cpe = zht_is_cpe(e);
    // The reset differs between CO and CPE, so a genuine slot reset fails when the jumper does not
    // read. An unmanageable slot or another value goes on to fx_set_reset, with the plan treating
    // an unread jumper as not a CPE.
    if (cpe < 0 && is_manageable(e) && value == FX_RESET_SLOT)
        return -1;
    fx_reset_plan plan = {.cpe = cpe > 0, .cpe_selector = FX_SEL_FAR_REGS, .clear_far_mark = false};
    return fx_set_reset(e, value, set_op, &plan);
}

// The driver's own operation type is stored first, so a caller that ignores the -1 of an unread
// jumper still finds a defined value. A successful read replaces it with the CPE or CO type.
int zht_get_operation_type(element *e, int32_t *value, int)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    *value = to_slot(e)->operation_type;
    int cpe = zht_is_cpe(e);
    if (cpe < 0)
        return -1;
    *value = cpe ? FX_OPTYPE_CPE : FX_OPTYPE_CO;
    return 0;
}

int zht_set_counters_state(element *e, int32_t value, int set_op)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // Clearing is the one state that can be requested; the counting state is merely reported by
    // the getter, so setting it is refused.
    if (!is_manageable(e) || value != ZHT_COUNTERS_CLEARING)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // A remote slot's registers are reached over the trunk, so the image connection is opened
    // before the flush that carries the pulse and closed once both halves are written.
    bool remote = fx_is_remote(e);
    if (remote)
        con_open(e, FX_CON_IMAGE);
    // The module clears on the function's pulse.
    zht_commit_flush(e, ZHT1E1_COUNTER_CLEAR, 0, 1);
    // The 1 has already been flushed; this 0 only goes into the register image and ends the pulse
    // with a later flush. Without it the function would stay set, and the next clear would bring
    // no new edge.
    zht_commit(e, ZHT1E1_COUNTER_CLEAR, 0, 0);
    if (remote)
        con_close();
    return 0;
}

// A clear is a pulse and not a lasting state, so no register is consulted and the answer is
// constantly counting.
int zht_get_counters_state(element *e, int32_t *value, int)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    *value = ZHT_COUNTERS_COUNTING;
    return 0;
}

// Only a local CO reports that it can be upgraded. A local CPE and a remote slot report no, and an
// unread CPE jumper is an error instead of a guess at either.
int zht_get_upgradable(element *e, int32_t *value, int)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    int cpe = zht_is_cpe(e);
    if (cpe < 0)
        return -1;
    *value = !fx_is_remote(e) && !cpe ? ZHT_UPGRADABLE_YES : ZHT_UPGRADABLE_NO;
    return 0;
}

// ---- element operations of the slot ------------------------------------------------------------

int zht_slot_plugin(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // The image and the private memory size are handed over before either plug-in path runs, for
    // local and remote slots alike; later code checks the memory with zht_pmem_ok before use.
    fx_plugin_image(e, ZHT1E1_PMEM_SIZE, "vx520_zht1e1_slot_plugin");
    // The loader's plug-in runs the advanced-family plug-in itself.
    if (!fx_is_remote(e))
        return s3an_slot_plugin(e);
    // A remote slot skips the FPGA loader and takes the plain plug-in, then reads its extended
    // EEPROM data. The plug-in's result is kept and returned, whatever the EEPROM read does.
    int rc = default_asbt_slot_plugin(e);
    eep_read_extended(e);
    return rc;
}

// Hands the module from its DIP switches to the registers: each port gets its override bit and
// starts with loopback and pattern off. Results are ignored because the loop also covers functions
// a port lacks; ports 2 and 3, for example, have no PORT_PATTERN_TYPE row.
int zht_hardware_setup(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    sbmlog(LOG_DEBUG, nullptr, "%s:%s\n", "vx520_zht1e1_slot_hardware_setup", ll_name(e));
    for (int32_t p = 1; p <= e->nmaxchildren; p++) {
        bitSet(e, PORT_OVERRIDE_ENABLE, p, 1, SET_OP_COMMIT);
        bitSet(e, PORT_LOOPBACK, p, 0, SET_OP_COMMIT);
        bitSet(e, PORT_PATTERN_TYPE, p, 0, SET_OP_COMMIT);
    }
    bitSet(e, ZHT1E1_FUNC_228, ZHT_PORT_LINE1, 1, SET_OP_COMMIT);
    bitSet(e, ZHT1E1_FUNC_228, ZHT_PORT_LINE4, 1, SET_OP_COMMIT);
    // The slot's own override comes after the port settings, so those settings are already in the
    // image when the slot-wide bit is set.
    bitSet(e, SLOT_OVERRIDE_ENABLE, 0, 1, SET_OP_COMMIT);
    return 0;
}

int zht_slot_poll(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // The loader belongs to the unit in the chassis, so its poll is skipped for a remote slot,
    // which gets the default poll alone.
    if (!fx_is_remote(e))
        s3an_poll(e);
    return default_slot_poll(e);
}

int zht_slot_plugout(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // A CPE unit leaves with its loopbacks undone in the module itself.
    if (zht_is_cpe(e) > 0) {
        // The bits are cleared in the register image and the image is then written as a whole. A
        // failed write is only logged, because the slot is leaving and the rest of the plug-out
        // must still run.
        for (int32_t p = 1; p <= e->nmaxchildren; p++)
            fx_image_bit_clear(e, PORT_LOOPBACK, p);
        if (fx_write_image(e) != 0)
            sbmlog(LOG_DEBUG, nullptr, "%s: register image not written back\n", ll_name(e));
    }
    return s3an_slot_plugout(e);
}

int zht_get_mark(element *e, int *mark)
{
    return fx_get_mark(e, mark);
}

int zht_get_nvarea(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // A remote slot answers 0 with success and does not reach the loader, which works on the local
    // unit.
    if (fx_is_remote(e)) {
        *value = 0;
        return 0;
    }
    return s3an_get_nvarea(e, value, get_op);
}

// Detection of a slot (a remote one behind its trunk port) and of a port.
void zht_detect(element *e, int flags, int forced_idc)
{
    // One function serves slot and port operations, so the element type is tested first; a slot is
    // then split into remote and local.
    if (e->type == ELEMENT_PORT)
        vx520_zht1e1_port_detect(e, flags, forced_idc);
    else if (fx_is_remote(e))
        fx_remote_slot_detect(e, flags, forced_idc);
    else
        default_detect(e, flags, forced_idc);
}

// ---- the trunk ---------------------------------------------------------------------------------

// Port 2 of a local CO: whether the far end is managed over the trunk.  0,
// or -1 when a probe transfer failed (the flag stays as it was).
int zht_ck_cpe_rm(element *port)
{
    element *sl = fx_slot_of(port);
    uint32_t ok = 0;
    // The RM OK bit alone does not prove a managed far end; it is combined with the probe below. A
    // failed read of the bit counts as no trunk and clears the flag, whereas a failed probe leaves
    // the flag untouched.
    bool ok_read = fx_bit(sl, PORT_RM_OK, ZHT_PORT_TRUNK, GET_OP_OPER, &ok) == 0;
    // The probe has three results: negative for a failed transfer, 0 when the far end is there,
    // positive when it is absent. Its negative case must return before the flag is changed, or one
    // lost transfer would drop the remote slot.
    int absent = fx_ck_cpe_rm(sl, ZHT_PORT_TRUNK, FX_SEL_FAR_REGS, ZHT_FAR_MANAGED);
    if (absent < 0)
        return -1;
    bool trunk = ok_read && ok && absent == 0;
    // The message is tied to the change from absent to present, so a steady trunk does not fill
    // the log on each detection.
    if (trunk && !(port->flags & ELEM_REMOTE_PEER))
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): detected remote slot\n", "ck_cpe_rm", ll_name(port));
    if (trunk)
        port->flags |= ELEM_REMOTE_PEER;
    else
        port->flags &= ~ELEM_REMOTE_PEER;
    return 0;
}

// Binds the selector and the management bit of this board to the probe signature that fx_far_end
// expects; it leaves the port's ELEM_REMOTE_PEER flag alone, unlike zht_ck_cpe_rm.
int zht_far_probe(element *sl, int32_t trunk)
{
    return fx_ck_cpe_rm(sl, trunk, FX_SEL_FAR_REGS, ZHT_FAR_MANAGED);
}

int zht_far_end(element *unit)
{
    // The device tree hangs the CPE behind port 2, so that is the trunk named here; port 3 is not
    // offered as a way to the far end.
    return fx_far_end(unit, zht_far_probe, ZHT_PORT_TRUNK, 0);
}

// ---- port operations of both kinds ---------------------------------------------------------------

int zht_get_loopback(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    if (to_port(e)->nl)
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    int op = get_op;
    // The trunk port of a remote CPE answers from the admin row whatever was asked, so even a
    // default or operational request shows the value set. This case must stay ahead of the default
    // check, which would otherwise return CSL_NO_DEFAULT.
    if (e->id == ZHT_PORT_TRUNK && fx_is_remote(sl))
        op = GET_OP_ADMIN;
    else if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    else if (get_op < GET_OP_DEFAULT || get_op > GET_OP_OPER)
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    uint32_t v = 0;
    // A loopback bit that does not read is reported as not supported and not as an error, so one
    // missing row does not fail the caller's whole query.
    if (fx_bit(sl, PORT_LOOPBACK, e->id, op, &v) != 0)
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    *value = v ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

int zht_set_loopback(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    int rc = zht_setter_checks(e, value == TWO_STATE_OFF || value == TWO_STATE_ON);
    if (rc || set_op != SET_OP_COMMIT)
        return rc;
    // Only the admin bit is written here. It leaves with a later flush, and the operational getter
    // shows the change once the read-back register follows.
    return zht_commit(sl, PORT_LOOPBACK, e->id, value == TWO_STATE_ON ? 1 : 0);
}

// The hardware bit is a disable bit, so the sense is turned round: PORT_TXDIS 1 reads as off and 0
// as on. Default and jumper requests end early, because the table has no switch for this function.
int zht_get_enable(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    int cpe = zht_is_cpe(sl);
    if (cpe < 0)
        return -1;
    int rc = 0;
    if (fx_no_default_or_jumper(get_op, &rc))
        return rc;
    // On a CPE, local or remote, the trunk port has no enable setting to show. The value is
    // neither on nor off, which zht_get_operational relies on to keep such a port operational.
    if (e->id == ZHT_PORT_TRUNK && cpe) {
        *value = TWO_STATE_NOT_SUPPORTED;
        return 0;
    }
    uint32_t v = 0;
    if (fx_bit(sl, PORT_TXDIS, e->id, get_op, &v) != 0)
        return -1;
    *value = v ? TWO_STATE_OFF : TWO_STATE_ON;
    return 0;
}

int zht_set_enable(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    // Manageability and the value are checked before the trunk rule below. That rule tests for not
    // equal to 0, so a remote slot whose CPE jumper does not read is refused as well; a doubtful
    // unit keeps its management path.
    int rc = zht_setter_checks(e, value == TWO_STATE_OFF || value == TWO_STATE_ON);
    if (rc)
        return rc;
    // The CPE's trunk port carries its management: it stays on.
    if (e->id == ZHT_PORT_TRUNK && fx_is_remote(sl) && zht_is_cpe(sl) != 0)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return zht_commit(sl, PORT_TXDIS, e->id, value == TWO_STATE_OFF ? 1 : 0);
}

int zht_get_lin(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    // Link integrity is one bit for the whole slot, so it is exposed through port 3 alone; the
    // other ports report not supported.
    if (e->id != ZHT_PORT_FIBRE3) {
        int rc = 0;
        if (fx_no_default_or_jumper(get_op, &rc))
            return rc;
        *value = TWO_STATE_NOT_SUPPORTED;
        return 0;
    }
    if (get_op > GET_OP_OPER) {
        *value = TWO_STATE_OFF;
        return 0;
    }
    // The default is what the switch says, so a default request is read from the jumper row.
    // Requests beyond the operational one were answered as off above and do not reach the bit
    // table.
    int op = get_op == GET_OP_DEFAULT ? GET_OP_JUMPER : get_op;
    uint32_t v = 0;
    if (fx_bit(sl, SLOT_LIN, 0, op, &v) != 0)
        return -1;
    *value = v ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

int zht_set_lin(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    if (!is_manageable(e))
        return CSL_REFUSED;
    // The port is checked before the value: on ports 1, 2 and 4 even a valid value gets
    // CSL_NO_VALUE, while CSL_REFUSED on port 3 points at the value itself.
    if (e->id != ZHT_PORT_FIBRE3)
        return CSL_NO_VALUE;
    if (value != TWO_STATE_OFF && value != TWO_STATE_ON)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return zht_commit(sl, SLOT_LIN, 0, value == TWO_STATE_ON ? 1 : 0);
}

int zht_get_operational(element *e, int32_t *value)
{
    // The state is taken through the port's own operations, so it follows the loopback and enable
    // rules of those getters. A looped port is not operational even when its transmitter is on.
    const PortOps *ops = to_port(e)->port_ops;
    *value = PORT_OPERATIONAL;
    int32_t v = 0;
    if (ops->getLoopback(e, &v, GET_OP_OPER) == 0 && v == TWO_STATE_ON) {
        *value = PORT_NOT_OPERATIONAL;
        return 0;
    }
    // A loopback that fails to read is passed over, but a failed enable read is returned as an
    // error. Only an explicit off makes the port not operational, so a CPE's trunk port, which
    // answers not supported, stays operational.
    int rc = ops->getEnable(e, &v, GET_OP_OPER);
    if (rc != 0)
        return rc;
    if (v == TWO_STATE_OFF)
        *value = PORT_NOT_OPERATIONAL;
    return 0;
}

// ---- line port operations -----------------------------------------------------------------------

int zht_get_link(element *e, int32_t *value)
{
    element *sl = fx_slot_of(e);
    *value = PORT_LINK_NO_SIGNAL;
    uint32_t sd = 0;
    // The no-signal value is already stored, so a failed read leaves a defined result beside the
    // -1. The line rows carry no PORT_LINK function, which is why this getter stops at signal
    // detect.
    if (fx_bit(sl, PORT_SD, e->id, GET_OP_OPER, &sd) != 0)
        return -1;
    if (sd)
        *value = PORT_LINK_SIGNAL_DETECT;
    return 0;
}

int zht_get_error_activity(element *e, int32_t *value)
{
    element *sl = fx_slot_of(e);
    *value = TWO_STATE_OFF;
    uint32_t sd = 0, prbs = 0, errors = 0;
    // The checker's error bit counts only with a signal present and the pattern checker selected.
    // A failed read of either condition reports off with success, while a failed read of the error
    // bit itself is an error.
    if (fx_bit(sl, PORT_SD, e->id, GET_OP_OPER, &sd) != 0 ||
        fx_bit(sl, PORT_ERROR_SELECT, e->id, GET_OP_OPER, &prbs) != 0 || !sd || !prbs)
        return 0;
    if (fx_bit(sl, ZHT1E1_PRBS_ERROR, e->id, GET_OP_OPER, &errors) != 0)
        return -1;
    if (errors)
        *value = TWO_STATE_ON;
    return 0;
}

int zht_get_trap_error_info(element *e, char *buf, int size)
{
    element *sl = fx_slot_of(e);
    uint32_t prbs = 0;
    // The operational selection decides the text, so the trap names what is being counted now. If
    // it does not read, the text falls back to the line error of the interface type: cv for E1,
    // bpv for T1.
    if (fx_bit(sl, PORT_ERROR_SELECT, e->id, GET_OP_OPER, &prbs) == 0 && prbs)
        return bounded_text(buf, size, "prbs.");
    int e1 = zht_is_e1(sl);
    if (e1 < 0)
        return -1;
    return bounded_text(buf, size, e1 ? "cv Exz." : "bpv Exz.");
}

int zht_get_error_select(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    *value = TWO_STATE_NOT_SUPPORTED;
    if (get_op > GET_OP_OPER || get_op < GET_OP_DEFAULT)
        return 0;
    int e1 = zht_is_e1(sl);
    if (e1 < 0)
        return -1;
    // The stored bit only separates pattern errors from line errors; the name of the line error
    // comes from the interface type. A bit of 0 therefore reads as 3 (CV) on E1 and 2 (BPV) on T1.
    int32_t line = e1 ? ZHT_ERR_CV : ZHT_ERR_BPV;
    // No switch selects the error source, so default and jumper requests give the line error
    // without touching PORT_ERROR_SELECT, which has no jumper row.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = line;
        return 0;
    }
    uint32_t prbs = 0;
    if (fx_bit(sl, PORT_ERROR_SELECT, e->id, get_op, &prbs) != 0)
        return -1;
    *value = prbs ? ZHT_ERR_PRBS : line;
    return 0;
}

int zht_get_proto(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    constexpr int32_t FILLER = TWO_STATE_NOT_SUPPORTED;
    if (!zht_line_code(e))
        return port_not_supported_value(value, get_op, FILLER, FILLER);
    int e1 = zht_is_e1(sl);
    if (e1 < 0)
        return -1;
    uint32_t ami = 0;
    // The switch sets one encoding for the whole slot, so default and jumper requests read
    // SLOT_ENCODING, while admin and operational requests read the port's own bit. In both a 1
    // means AMI.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        if (fx_jumper(sl, SLOT_ENCODING, &ami) != 0)
            return -1;
    } else if (fx_bit(sl, PORT_ENCODING, e->id, get_op, &ami) != 0) {
        return port_not_supported_value(value, get_op, FILLER, FILLER);
    }
    if (ami)
        *value = e1 ? ZHT_PROTO_E1_AMI : ZHT_PROTO_T1_AMI;
    else
        *value = e1 ? ZHT_PROTO_E1_HDB3 : ZHT_PROTO_T1_B8ZS;
    return 0;
}

int zht_set_proto(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    if (!is_manageable(e))
        return CSL_REFUSED;
    int e1 = zht_is_e1(sl);
    if (e1 < 0)
        return -1;
    int32_t ami = e1 ? ZHT_PROTO_E1_AMI : ZHT_PROTO_T1_AMI;
    int32_t other = e1 ? ZHT_PROTO_E1_HDB3 : ZHT_PROTO_T1_B8ZS;
    // The accepted pair depends on the interface type. On a T1 unit 21 writes 1 and 22 writes 0,
    // while the E1 values 27 and 28 are refused, and the other way round on E1.
    if (value != ami && value != other)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return zht_commit(sl, PORT_ENCODING, e->id, value == ami ? 1 : 0);
}

int zht_get_proto_capabilities(element *e, MIB_OctetString *value, int)
{
    element *sl = fx_slot_of(e);
    if (!value)
        return -1;
    // The whole buffer is cleared and the length set to 0 before the checks, so a caller that gets
    // -1 finds an empty string and not stale capabilities.
    memset(value->data, 0, value->max_len);
    value->cur_len = 0;
    if (!zht_line_code(e) || value->max_len < 1)
        return -1;
    int e1 = zht_is_e1(sl);
    if (e1 < 0)
        return -1;
    uint8_t caps[ZHT_PROTO_CAPS_SIZE] = {};
    // Each protocol number becomes a bit counted from the top of its byte. T1 sets 21 and 22, both
    // in byte 2, as 0x04 and 0x02, giving 0x06; E1 sets 27 and 28 in byte 3 as 0x10 and 0x08,
    // giving 0x18.
    for (int32_t proto : {e1 ? ZHT_PROTO_E1_AMI : ZHT_PROTO_T1_AMI, e1 ? ZHT_PROTO_E1_HDB3 : ZHT_PROTO_T1_B8ZS})
        caps[proto / 8] |= static_cast<uint8_t>(0x80u >> (proto % 8));
    // A shorter caller buffer receives the leading bytes and the matching length; with two bytes,
    // for example, neither pair of protocol bits would be visible.
    uint32_t n = std::min<uint32_t>(value->max_len, ZHT_PROTO_CAPS_SIZE);
    memcpy(value->data, caps, n);
    value->cur_len = n;
    return 0;
}

// Three writes in a fixed order: the selection, then the request at 0, both flushed, then the
// request at 1. If the 0 were not flushed it would be overwritten in the image by the 1, and a
// request left at 1 from an earlier change would show no edge.
int zht_set_mdi_pinout(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    int rc = zht_setter_checks(e, value == ZHT_MDI || value == ZHT_MDIX);
    if (rc || set_op != SET_OP_COMMIT)
        return rc;
    // The line interface takes a new pinout on the rising edge of its
    // request, which leaves with the next flush.
    if (zht_commit_flush(sl, PORT_MDI_SEL, e->id, value == ZHT_MDI ? 1 : 0) != 0 ||
        zht_commit_flush(sl, PORT_MDI_REQ, e->id, 0) != 0 || zht_commit(sl, PORT_MDI_REQ, e->id, 1) != 0)
        return -1;
    return 0;
}

// ---- the pattern generator of the line ports --------------------------------------------------------

uint32_t zht_pattern_stored(element *sl, int32_t port)
{
    if (!zht_pmem_ok(sl))
        return 0;
    // The choice is kept per port number in private memory, apart from the generator's own field,
    // so a pattern can be chosen without starting it. Without usable memory the answer is 0, the
    // code for off.
    return getReg(sl->pmem, ZHT1E1_PMEM_PATTERN + port);
}

int zht_get_prbs_caps(element *e, MIB_Array *value)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    if (!value || value->max_len < ZHT_PRBS_CAPS_SIZE) {
        sbmlog(LOG_ERR, nullptr, "%s: pattern capabilities need %u bytes\n", ll_name(e),
               static_cast<unsigned>(ZHT_PRBS_CAPS_SIZE));
        return -1;
    }
    memset(value->data, 0, value->max_len);
    // An unmanageable port still gets a two-byte answer with success, but with no pattern bit set.
    if (is_manageable(e)) {
        value->data[0] = ZHT_PRBS_CAPS_0;
        value->data[1] = ZHT_PRBS_CAPS_1;
    }
    value->cur_len = ZHT_PRBS_CAPS_SIZE;
    return 0;
}

int zht_get_prbs_index(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    int rc = 0;
    if (fx_no_default_or_jumper(get_op, &rc))
        return rc;
    // The stored code is bounded before it indexes the table, because private memory can hold a
    // value past the four known codes; such a value reads as no pattern.
    uint32_t stored = zht_pattern_stored(sl, e->id);
    *value = stored < std::size(zht_pattern_index) ? zht_pattern_index[stored] : ZHT_PRBS_NONE;
    return 0;
}

int zht_set_prbs_index(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    uint32_t stored = 0;
    // The search starts at 1, so the entry for no pattern cannot be chosen: value 1 leaves stored
    // at 0 and is refused. Value 10 finds code 1, and value 4 finds code 3.
    for (uint32_t i = 1; i < std::size(zht_pattern_index); i++)
        if (zht_pattern_index[i] == value)
            stored = i;
    int rc = zht_setter_checks(e, stored != 0);
    if (rc || set_op != SET_OP_COMMIT)
        return rc;
    if (!zht_pmem_ok(sl))
        return -1;
    // Only the choice is recorded. A generator that is already running keeps its pattern until the
    // next start copies this code into PORT_PATTERN_TYPE.
    __setReg(sl->pmem, ZHT1E1_PMEM_PATTERN + e->id, stored);
    return 0;
}

int zht_get_prbs_action(element *e, int32_t *value, int get_op)
{
    element *sl = fx_slot_of(e);
    int rc = 0;
    if (fx_no_default_or_jumper(get_op, &rc))
        return rc;
    *value = TWO_STATE_NOT_SUPPORTED;
    uint32_t type = 0;
    // A field that does not read is answered as not supported with success here, whereas the
    // status getter below returns an error in the same case.
    if (fx_bit(sl, PORT_PATTERN_TYPE, e->id, get_op, &type) != 0)
        return 0;
    *value = type ? ZHT_PRBS_START : ZHT_PRBS_STOP;
    return 0;
}

int zht_set_prbs_action(element *e, int32_t value, int set_op)
{
    element *sl = fx_slot_of(e);
    int rc = zht_setter_checks(e, true);
    if (rc || set_op != SET_OP_COMMIT)
        return rc;
    // A start writes the code chosen through zht_set_prbs_index; with none chosen that code is 0
    // and the generator stays off. The codes 0 to 3 fit the two-bit field exactly.
    uint32_t code = value == ZHT_PRBS_STOP ? 0 : zht_pattern_stored(sl, e->id);
    return zht_commit(sl, PORT_PATTERN_TYPE, e->id, code);
}

int zht_get_prbs_status(element *e, int32_t *value)
{
    element *sl = fx_slot_of(e);
    *value = TWO_STATE_NOT_SUPPORTED;
    uint32_t type = 0;
    // The status comes from the read-back register and not from the request, so it can still say
    // idle after a start whose write has not yet reached the line interface.
    if (fx_bit(sl, PORT_PATTERN_TYPE, e->id, GET_OP_OPER, &type) != 0)
        return -1;
    *value = type ? ZHT_PRBS_GENERATING : ZHT_PRBS_IDLE;
    return 0;
}

// ---- fibre port operations ------------------------------------------------------------------------

int zht_fibre_get_speed(element *e, int32_t *value, int)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    *value = ZHT_SPEED_100;
    return 0;
}

int zht_get_pluggables_data(element *e, int area, int, uint8_t *buf, int length)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    // The test must come before zht_view_at, whose offset is meaningful for ports 2 and 3 alone.
    // Another port answers with zero bytes.
    if (!zht_is_fibre(e))
        return 0;
    return fx_pluggables_data(e, zht_view_at(e), area, buf, length);
}

// The port statistics record (host order, as the table cache keeps it).
struct zht_stats {
    uint64_t valid;
    uint64_t counter[64];
};
// The record is copied into the caller's buffer as raw bytes, so its size must match the table's
// record exactly: 8 bytes of valid mask and 64 counters of 8 bytes make 520.
static_assert(sizeof(zht_stats) == PORT_STATS_SIZE);

int zht_get_stats(element *e, uint8_t *buf)
{
    element *sl = fx_slot_of(e);
    if (e->id != ZHT_PORT_FIBRE3 || !buf || !zht_pmem_ok(sl))
        return -1;
    // The values come from the copy made by the last successful poll, so a statistics query starts
    // no transfer over the trunk.
    const uint8_t *far = sl->pmem->bank + ZHT1E1_PMEM_COUNTERS;
    zht_stats st = {};
    // A counter and its valid bit are set together, so readers can tell a real zero from a counter
    // not kept here. The two calls below give the mask 0x80000004, bits 31 and 2.
    auto put = [&st](int n, uint64_t v) {
        st.counter[n] = v;
        st.valid |= uint64_t{1} << n;
    };
    put(ZHT_STATS_FIRST, get_le32(far));
    put(ZHT_STATS_SECOND, get_le32(far + 4));
    memcpy(buf, &st, sizeof st);
    return 0;
}

// ---- port element operations ----------------------------------------------------------------------

int zht_line_plugout(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    // The trunk scheme's link to the port is undone before the base plug-out runs, here and in the
    // fibre variant; the two differ in which base they finish with.
    fx_port_unlink(e);
    return default_port_plugout(e);
}

int zht_fibre_plugout(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    fx_port_unlink(e);
    return sg_port_plugout(e);
}

// Whether a port is polled in full: 1 yes, 0 the default poll only (a
// local CPE unit's), -1 not at all (SLOT_CPE does not read).
int zht_port_poll_kind(element *sl)
{
    int cpe = zht_is_cpe(sl);
    if (cpe < 0)
        return -1;
    // The conditional covers the whole test: a local CPE gives 0, while a CO and a remote CPE give
    // 1. A remote CPE is polled in full because its CO does that work over the trunk.
    return !fx_is_remote(sl) && cpe ? 0 : 1;
}

int zht_line_poll(element *e)
{
    element *sl = fx_slot_of(e);
    int kind = zht_port_poll_kind(sl);
    // A kind of -1 skips even the default poll and still returns 0, so a jumper that does not read
    // for a moment is not reported as a poll failure.
    if (kind <= 0)
        return kind == 0 ? default_port_poll(e) : 0;
    // The last AIS state of each line port has its own byte, port 1 at offset 0 and port 4 at
    // offset 1. Swapping or sharing them would compare one line with the other's history and raise
    // false traps.
    if (zht_pmem_ok(sl))
        fx_ais_poll(e, sl, ZHT1E1_PMEM_AIS + (e->id == ZHT_PORT_LINE1 ? 0 : 1), ZHT_AIS_SEVERITY);
    return default_port_poll(e);
}

// The far end's two counters from the counter page: 0, or -1.
int zht_counters_refresh(element *sl)
{
    if (!zht_pmem_ok(sl))
        return -1;
    // The transfer goes into a local buffer first, so a short or failed read leaves the previous
    // counters in private memory intact instead of half replaced.
    uint8_t page[ZHT_COUNTERS_SIZE];
    int rc = -1;
    if (con_open(sl, FX_CON_COUNTERS) == 0) {
        i2c_cmd c = {0, FX_FAR_DEV, ZHT_COUNTERS_AT, ZHT_COUNTERS_SIZE, 0, page};
        // generic_i2c returns the number of bytes moved, so anything but the full 8 is a failure;
        // accepting less could pair a new first counter with an old second one.
        if (generic_i2c(sl, &c) == static_cast<int>(ZHT_COUNTERS_SIZE)) {
            memcpy(sl->pmem->bank + ZHT1E1_PMEM_COUNTERS, page, sizeof page);
            rc = 0;
        }
    }
    con_close();
    return rc;
}

int zht_fibre_poll(element *e)
{
    element *sl = fx_slot_of(e);
    int kind = zht_port_poll_kind(sl);
    if (kind <= 0)
        return kind == 0 ? default_port_poll(e) : 0;
    // The pluggable view is refreshed before the cage's poll and serves zht_get_pluggables_data
    // between polls. On port 3 a failed counter read then turns the whole poll into -1, even when
    // the cage's poll succeeded.
    fx_view_refresh(e, zht_view_at(e));
    int rc = sg_port_poll(e);
    if (e->id == ZHT_PORT_FIBRE3 && zht_counters_refresh(sl) != 0)
        return -1;
    return rc;
}

}  // namespace

// ---- exported operations ----------------------------------------------------------------------

int vx520_zht1e1_con_open(element *e, uint32_t con_id)
{
    return fx_con_open(e, con_id, &zht_family);
}

int vx520_zht1e1_con_close(element *e, uint32_t con_id)
{
    return fx_con_close(e, con_id);
}

int vx520_zht1e1_i2c(element *e, i2c_cmd *request)
{
    return fx_i2c(e, request);
}

int vx520_zht1e1_get_manageable(element *e)
{
    element *sl = fx_slot_of(e);
    if (!default_slot_get_manageable(sl))
        return 0;
    // The comparison is with 0 and not a negation, so a unit whose jumper does not read (-1) is
    // not manageable, the same as a local CPE.
    if (!fx_is_remote(sl))
        return zht_is_cpe(sl) == 0 ? 1 : 0;
    // A CPE is managed from its CO unless the CO says otherwise.
    element *local = fx_local_slot(sl);
    // Both switches of the local unit must read before they can forbid management; if either
    // fails, the CPE stays manageable. A local unit set as CPE, or one with management disabled,
    // gives 0.
    uint32_t cpe = 0, disabled = 0;
    if (local && fx_jumper(local, SLOT_CPE, &cpe) == 0 && fx_jumper(local, SLOT_MNG_DISABLE, &disabled) == 0 &&
        (cpe || disabled))
        return 0;
    return 1;
}

void vx520_zht1e1_port_detect(element *e, int flags, int forced_idc)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    element *sl = fx_slot_of(e);
    // The probe runs only for port 2 of a local CO, as the last term of the condition. If its
    // transfer fails the detection is skipped for this round, so a lost transfer does not change
    // what was detected before.
    if (e->id == ZHT_PORT_TRUNK && !fx_is_remote(sl) && zht_is_cpe(sl) == 0 && zht_ck_cpe_rm(e) != 0)
        return;
    default_port_detect(e, flags, forced_idc);
}

// ---- bit table ----------------------------------------------------------------------------------

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;
// For switches whose named state corresponds to a 0 in the register, the reader returns the
// inverse. SLOT_CPE uses it: register 199 bit 6 at 0 reads as 1, a CPE.
constexpr uint32_t DIP_INV = BIT_KIND_JUMPER | BIT_INVERT;

// For port functions idx holds the port number, and slot-wide functions use 0. One function may
// have an admin, an operational and a jumper row for the same index, told apart by the flags.
#define ZHT_ROW(f, r, b, i, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}
// A field of n bits from bit b up.
#define ZHT_FIELD(f, r, b, n, i, fl) ZHT_ROW(f, r, b, i, (fl) | bit_width(n))

// The DIP switches bit by bit, as jumper fields.
const BitEntry zht_switches[] = {
    ZHT_ROW(SW1_F01, ZHT_REG_DIP1, 0, 0, DIP), ZHT_ROW(SW1_F02, ZHT_REG_DIP1, 1, 0, DIP_INV),
    ZHT_ROW(SW1_F03, ZHT_REG_DIP1, 2, 0, DIP), ZHT_ROW(SW1_F04, ZHT_REG_DIP1, 3, 0, DIP),
    ZHT_ROW(SW1_F05, ZHT_REG_DIP1, 4, 0, DIP), ZHT_ROW(SW1_F06, ZHT_REG_DIP1, 5, 0, DIP_INV),
    ZHT_ROW(SW1_F07, ZHT_REG_DIP1, 6, 0, DIP_INV), ZHT_ROW(SW1_F08, ZHT_REG_DIP1, 7, 0, DIP),
    ZHT_ROW(SW2_F01, ZHT_REG_DIP2, 0, 0, DIP), ZHT_ROW(SW2_F02, ZHT_REG_DIP2, 1, 0, DIP),
    ZHT_ROW(SW2_F03, ZHT_REG_DIP2, 2, 0, DIP_INV), ZHT_ROW(SW2_F04, ZHT_REG_DIP2, 3, 0, DIP),
    ZHT_ROW(SW2_F05, ZHT_REG_DIP2, 4, 0, DIP), ZHT_ROW(SW2_F06, ZHT_REG_DIP2, 5, 0, DIP),
    ZHT_ROW(SW2_F07, ZHT_REG_DIP2, 6, 0, DIP_INV), ZHT_ROW(SW2_F08, ZHT_REG_DIP2, 7, 0, DIP),
    ZHT_ROW(SW3_F01, ZHT_REG_DIP3, 0, 0, DIP), ZHT_ROW(SW3_F02, ZHT_REG_DIP3, 1, 0, DIP),
    ZHT_ROW(SW3_F03, ZHT_REG_DIP3, 2, 0, DIP_INV), ZHT_ROW(SW3_F04, ZHT_REG_DIP3, 3, 0, DIP_INV),
    ZHT_ROW(SW3_F05, ZHT_REG_DIP3, 4, 0, DIP_INV), ZHT_ROW(SW3_F06, ZHT_REG_DIP3, 5, 0, DIP_INV),
    ZHT_ROW(SW3_F07, ZHT_REG_DIP3, 6, 0, DIP_INV), ZHT_ROW(SW3_F08, ZHT_REG_DIP3, 7, 0, DIP_INV),
    ZHT_ROW(FUNC_END, 0, 0, 0, 0),
};

// A line port's settings (208/209 for port 1) and their read-back
// (212/213).
#define ZHT_LINE_ROWS(p, a, b, sa, sb)                                                                          \
    ZHT_FIELD(PORT_GAIN_SELECT, a, 6, 2, p, CTL), ZHT_ROW(PORT_RX_SENS, a, 5, p, CTL),                          \
    ZHT_FIELD(PORT_CABLE_LEN, a, 2, 3, p, CTL), ZHT_FIELD(PORT_PATTERN_TYPE, a, 0, 2, p, CTL),                  \
    ZHT_ROW(PORT_OVERRIDE_ENABLE, b, 7, p, CTL), ZHT_ROW(PORT_ERROR_UPDATE, b, 6, p, CTL),                      \
    ZHT_ROW(PORT_ERROR_SELECT, b, 5, p, CTL), ZHT_ROW(PORT_ENCODING, b, 4, p, CTL),                             \
    ZHT_ROW(PORT_TERMINATION, b, 3, p, CTL), ZHT_ROW(PORT_MDI_SEL, b, 2, p, CTL),                               \
    ZHT_ROW(PORT_MDI_REQ, b, 1, p, CTL), ZHT_ROW(PORT_LOOPBACK, b, 0, p, CTL),                                  \
    ZHT_FIELD(PORT_GAIN_SELECT, sa, 6, 2, p, ST), ZHT_ROW(PORT_RX_SENS, sa, 5, p, ST),                          \
    ZHT_FIELD(PORT_CABLE_LEN, sa, 2, 3, p, ST), ZHT_FIELD(PORT_PATTERN_TYPE, sa, 0, 2, p, ST),                  \
    ZHT_ROW(ZHT1E1_PRBS_ERROR, sb, 7, p, ST), ZHT_ROW(PORT_ERROR_SELECT, sb, 5, p, ST),                         \
    ZHT_ROW(PORT_ENCODING, sb, 4, p, ST), ZHT_ROW(PORT_TERMINATION, sb, 3, p, ST),                              \
    ZHT_ROW(PORT_MDI_SEL, sb, 2, p, ST), ZHT_ROW(PORT_MDI_REQ, sb, 1, p, ST), ZHT_ROW(PORT_LOOPBACK, sb, 0, p, ST)

}  // namespace

// The lookup table behind the getters and setters. Port 1's loopback, for example, is a jumper at
// register 200 bit 0, an admin bit at 209 bit 0 and a read-back at 213 bit 0. The first entry
// chains in the switch table, and FUNC_END must stay last.
const BitEntry vx520_zht1e1_bits[] = {
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
     .follow = zht_switches},
    ZHT_ROW(PORT_TX_FAIL, ZHT_REG_FIBRE2, 4, 2, ST), ZHT_ROW(PORT_SD, ZHT_REG_FIBRE2, 3, 2, ST),
    ZHT_ROW(PORT_LINK, ZHT_REG_FIBRE2, 1, 2, ST), ZHT_ROW(PORT_PO_PRESENT, ZHT_REG_FIBRE2, 0, 2, ST),
    ZHT_ROW(PORT_TX_FAIL, ZHT_REG_FIBRE3, 4, 3, ST), ZHT_ROW(PORT_SD, ZHT_REG_FIBRE3, 3, 3, ST),
    ZHT_ROW(PORT_LINK, ZHT_REG_FIBRE3, 1, 3, ST), ZHT_ROW(PORT_PO_PRESENT, ZHT_REG_FIBRE3, 0, 3, ST),
    ZHT_ROW(PORT_TXDIS, ZHT_REG_LINE1, 5, 1, ST), ZHT_ROW(PORT_SD, ZHT_REG_LINE1, 3, 1, ST),
    ZHT_ROW(PORT_RX_AIS, ZHT_REG_LINE1, 2, 1, ST),
    ZHT_ROW(PORT_TXDIS, ZHT_REG_LINE4, 5, 4, ST), ZHT_ROW(PORT_SD, ZHT_REG_LINE4, 3, 4, ST),
    ZHT_ROW(PORT_RX_AIS, ZHT_REG_LINE4, 2, 4, ST),
    ZHT_ROW(ZHT1E1_FUNC_228, ZHT_REG_LINE1_CTL, 7, 1, CTL), ZHT_ROW(PORT_TXDIS, ZHT_REG_LINE1_CTL, 5, 1, CTL),
    ZHT_ROW(ZHT1E1_FUNC_228, ZHT_REG_LINE4_CTL, 7, 4, CTL), ZHT_ROW(PORT_TXDIS, ZHT_REG_LINE4_CTL, 5, 4, CTL),
    ZHT_FIELD(SLOT_RESET1, ZHT_REG_RESET1, 0, 8, 0, CTL), ZHT_FIELD(SLOT_RESET2, ZHT_REG_RESET2, 0, 8, 0, CTL),
    ZHT_ROW(PORT_TXDIS, ZHT_REG_TXDIS, 3, 4, ST), ZHT_ROW(PORT_TXDIS, ZHT_REG_TXDIS, 2, 1, ST),
    ZHT_FIELD(PORT_DD_LED_ON, ZHT_REG_LEDS_A, 6, 2, 3, ST), ZHT_FIELD(PORT_LED_ON, ZHT_REG_LEDS_A, 4, 2, 3, ST),
    ZHT_FIELD(PORT_DD_LED_ON, ZHT_REG_LEDS_A, 2, 2, 2, ST), ZHT_FIELD(PORT_LED_ON, ZHT_REG_LEDS_A, 0, 2, 2, ST),
    ZHT_FIELD(SLOT_RNM_LED, ZHT_REG_LEDS_B, 6, 2, 2, ST), ZHT_FIELD(PORT_LED_ON, ZHT_REG_LEDS_B, 4, 2, 4, ST),
    ZHT_FIELD(SLOT_RNM_LED, ZHT_REG_LEDS_B, 2, 2, 1, ST), ZHT_FIELD(PORT_LED_ON, ZHT_REG_LEDS_B, 0, 2, 1, ST),
    ZHT_ROW(ZHT1E1_COUNTER_CLEAR, ZHT_REG_SLOT_CTL, 2, 0, CTL), ZHT_ROW(SLOT_LIN, ZHT_REG_SLOT_CTL, 1, 0, CTL),
    ZHT_ROW(SLOT_OVERRIDE_ENABLE, ZHT_REG_SLOT_CTL, 0, 0, CTL),
    ZHT_ROW(SLOT_LIN, ZHT_REG_SLOT_ST, 1, 0, ST),
    ZHT_ROW(SLOT_CPE, ZHT_REG_DIP1, 6, 0, DIP_INV), ZHT_ROW(SLOT_LIN, ZHT_REG_DIP1, 3, 0, DIP),
    ZHT_ROW(SLOT_ENCODING, ZHT_REG_DIP1, 2, 0, DIP), ZHT_ROW(SLOT_TDM_IF, ZHT_REG_DIP1, 1, 0, DIP),
    ZHT_ROW(SLOT_MNG_DISABLE, ZHT_REG_DIP1, 0, 0, DIP_INV),
    ZHT_ROW(PORT_PATTERN_TYPE, ZHT_REG_DIP2, 7, 4, DIP), ZHT_ROW(PORT_RX_SENS, ZHT_REG_DIP2, 6, 4, DIP),
    ZHT_ROW(PORT_LOOPBACK, ZHT_REG_DIP2, 5, 3, DIP), ZHT_ROW(PORT_LOOPBACK, ZHT_REG_DIP2, 4, 4, DIP),
    ZHT_ROW(PORT_PATTERN_TYPE, ZHT_REG_DIP2, 3, 1, DIP), ZHT_ROW(PORT_RX_SENS, ZHT_REG_DIP2, 2, 1, DIP),
    ZHT_ROW(PORT_LOOPBACK, ZHT_REG_DIP2, 1, 2, DIP), ZHT_ROW(PORT_LOOPBACK, ZHT_REG_DIP2, 0, 1, DIP),
    ZHT_ROW(PORT_MDI_SEL, ZHT_REG_DIP3, 5, 4, DIP), ZHT_ROW(PORT_MDI_SEL, ZHT_REG_DIP3, 4, 1, DIP),
    ZHT_ROW(PORT_TERMINATION, ZHT_REG_DIP3, 3, 4, DIP), ZHT_ROW(PORT_TERMINATION, ZHT_REG_DIP3, 2, 1, DIP),
    ZHT_ROW(PORT_OVERRIDE_ENABLE, ZHT_REG_FIBRE2_CTL, 7, 2, CTL), ZHT_ROW(PORT_TXDIS, ZHT_REG_FIBRE2_CTL, 2, 2, CTL),
    ZHT_ROW(PORT_LOOPBACK, ZHT_REG_FIBRE2_CTL, 0, 2, CTL),
    ZHT_ROW(ZHT1E1_FUNC_224, ZHT_REG_FIBRE2_ST, 4, 2, ST), ZHT_ROW(PORT_TXDIS, ZHT_REG_FIBRE2_ST, 2, 2, ST),
    ZHT_ROW(PORT_LOOPBACK, ZHT_REG_FIBRE2_ST, 0, 2, ST),
    ZHT_ROW(PORT_OVERRIDE_ENABLE, ZHT_REG_FIBRE3_CTL, 7, 3, CTL), ZHT_ROW(PORT_TXDIS, ZHT_REG_FIBRE3_CTL, 2, 3, CTL),
    ZHT_ROW(PORT_LOOPBACK, ZHT_REG_FIBRE3_CTL, 0, 3, CTL),
    ZHT_ROW(PORT_TXDIS, ZHT_REG_FIBRE3_ST, 2, 3, ST), ZHT_ROW(PORT_LOOPBACK, ZHT_REG_FIBRE3_ST, 0, 3, ST),
    ZHT_ROW(SLOT_REMOTE_CO, ZHT_REG_REMOTE, 6, 0, ST), ZHT_ROW(SLOT_PWR_FAIL, ZHT_REG_REMOTE, 2, 2, ST),
    ZHT_ROW(PORT_RM_OK, ZHT_REG_REMOTE, 0, 2, ST),
    ZHT_LINE_ROWS(1, ZHT_REG_LINE1_A, ZHT_REG_LINE1_B, ZHT_REG_LINE1_ST_A, ZHT_REG_LINE1_ST_B),
    ZHT_LINE_ROWS(4, ZHT_REG_LINE4_A, ZHT_REG_LINE4_B, ZHT_REG_LINE4_ST_A, ZHT_REG_LINE4_ST_B),
    ZHT_ROW(HW_CONFIGURED, ZHT_REG_MARK_ST, 7, 0, ST),
    ZHT_ROW(HW_CONFIGURED, ZHT_REG_MARK, 7, 0, CTL),
    ZHT_FIELD(FPGA_VERSION, ZHT_REG_VERSION, 0, 8, 0, ST),
    ZHT_ROW(FUNC_END, 0, 0, 0, 0),
};

// ---- DIP switches, overrides and tables ------------------------------------------------------------

namespace {

// The first text belongs to a field value of 0 and the second to 1, so each row depends on the
// inversion in zht_switches. With register 199 bit 1 set, SW1_F02 is inverted to 0 and shows E1,
// while SLOT_TDM_IF reads the same bit as 1, also E1.
const dip_row zht_dip_rows[] = {
    {SW1_F01, 0, "Unmanaged", "Managed", "MNG", "SW1_1: NM Mgmt"},
    {SW1_F02, 0, "E1", "T1", "PROTOCOL", "SW1_2: TDM protocol"},
    {SW1_F03, 0, "HDB3/B8ZS", "AMI", "PROTOCOL", "SW1_3: Encoding protocol"},
    {SW1_F04, 0, "Disable", "Enable", "LIN", "SW1_4: LIN"},
    {SW1_F05, 0, "Off", "On", "SPARE 1", "SW1_5: Reserved"},
    {SW1_F06, 0, "Off", "On", "SPARE 2", "SW1_6: Reserved"},
    {SW1_F07, 0, "CO", "CPE", "LOCATION", "SW1_7: CO/CPE Mode"},
    {SW1_F08, 0, "Off", "On", "CPE ID", "SW1_8: Reserved"},
    {SW2_F01, 0, "Disable", "Enable", "L.LPBK1", "SW2_1: Port 1 Local Loopback"},
    {SW2_F02, 0, "Disable", "Enable", "R.LPBK2", "SW2_2: Port 2 Remote Loopback"},
    {SW2_F03, 0, "Short", "Long", "DIST1", "SW2_3: Port 1 Cable Length"},
    {SW2_F04, 0, "Disable", "Enable", "PRBS1", "SW2_4: Port 1 PRBS"},
    {SW2_F05, 0, "Disable", "Enable", "L.LPBK3", "SW2_5: Port 3 Local Loopback"},
    {SW2_F06, 0, "Disable", "Enable", "L.LPBK4", "SW2_6: Port 4 Local Loopback"},
    {SW2_F07, 0, "Short", "Long", "DIST4", "SW2_7: Port 4 Cable Length"},
    {SW2_F08, 0, "Disable", "Enable", "PRBS4", "SW2_8: Port 4 PRBS"},
    {SW3_F01, 0, "Off", "On", "CC0", "SW3_1: Mode CC0"},
    {SW3_F02, 0, "Off", "On", "CC1", "SW3_2: Mode CC1"},
    {SW3_F03, 0, "120", "100", "TERM1", "SW3_3: Port 1 Termination"},
    {SW3_F04, 0, "120", "100", "TERM2", "SW3_4: Port 4 Termination"},
    {SW3_F05, 0, "MDI", "MDI-X", "CABLE1", "SW3_5: Port 1 MDI/MDI-X"},
    {SW3_F06, 0, "MDI", "MDI-X", "CABLE2", "SW3_6: Port 4 MDI/MDI-X"},
    {SW3_F07, 0, "Off", "On", "N/A", "SW3_7: Reserved"},
    {SW3_F08, 0, "Off", "On", "N/A", "SW3_8: Reserved"},
};

// Binds each port number to its code and driver, with the lines on 1 and 4 and the cages on 2 and
// 3. The search ends at the PORT_OVERRIDE_END row, so new rows go before it.
const port_override zht_overrides[] = {
    {.port = ZHT_PORT_LINE1, .variant = 0, .code_source = 0, .code = ZHT1E1_CODE_LINE,
     .driver = &vx520_zht1e1_line_port_driver},
    {.port = ZHT_PORT_TRUNK, .variant = 0, .code_source = 0, .code = ZHT1E1_CODE_SFP,
     .driver = &vx520_zht1e1_fibre_port_driver},
    {.port = ZHT_PORT_FIBRE3, .variant = 0, .code_source = 0, .code = ZHT1E1_CODE_SFP,
     .driver = &vx520_zht1e1_fibre_port_driver},
    {.port = ZHT_PORT_LINE4, .variant = 0, .code_source = 0, .code = ZHT1E1_CODE_LINE,
     .driver = &vx520_zht1e1_line_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// Members both port drivers share.
void zht_port_elem_ops_fill(ElementOps *ops)
{
    // A remote slot is detected behind the trunk port with its operations.
    ops->detect = zht_detect;
    ops->get_manageable = vx520_zht1e1_get_manageable;
    ops->csl_adjust = zht1e1_Port_csl_adjust;
}

// The loopback, enable and LIN functions serve both port kinds and sort out differences by port
// number, which is why they must be filled in for line and fibre ports alike.
void zht_port_ops_fill(PortOps *ops)
{
    ops->getLoopback = zht_get_loopback;
    ops->setLoopback = zht_set_loopback;
    ops->getEnable = zht_get_enable;
    ops->setEnable = zht_set_enable;
    ops->getLIN = zht_get_lin;
    ops->setLIN = zht_set_lin;
    ops->getOperational = zht_get_operational;
}

// The defaults are copied first and then overwritten, so an operation not named here keeps its
// default behaviour; filling before the copy would lose the entries.
const ElementOps zht_line_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    zht_port_elem_ops_fill(&ops);
    ops.plugin = fx_line_plugin;
    ops.plugout = zht_line_plugout;
    ops.poll = zht_line_poll;
    return ops;
}();

const PortOps zht_line_ops = [] {
    PortOps ops = default_port_ops;
    zht_port_ops_fill(&ops);
    ops.getLink = zht_get_link;
    ops.getErrorActivity = zht_get_error_activity;
    ops.getTrapErrorInfo = zht_get_trap_error_info;
    ops.getErrorSelect = zht_get_error_select;
    ops.setErrorSelect = t1e1_line_set_error_select;
    ops.getProto = zht_get_proto;
    ops.setProto = zht_set_proto;
    ops.getProtoCapabilities = zht_get_proto_capabilities;
    ops.getCableLen = t1e1_line_get_cable_len;
    ops.setCableLen = t1e1_line_set_cable_len;
    ops.getTermination = t1e1_line_get_termination;
    ops.setTermination = t1e1_line_set_termination;
    ops.getMDIPinout = t1e1_line_get_mdi_pinout;
    // The pinout setter is this driver's own because of its request edge, while the getter beside
    // it is the shared T1/E1 one. Both work on PORT_MDI_SEL, where 1 stands for MDI.
    ops.setMDIPinout = zht_set_mdi_pinout;
    ops.getPrbsGenPatternCaps = zht_get_prbs_caps;
    ops.getPrbsGenPatternIndex = zht_get_prbs_index;
    ops.setPrbsGenPatternIndex = zht_set_prbs_index;
    ops.getPrbsGenAction = zht_get_prbs_action;
    ops.setPrbsGenAction = zht_set_prbs_action;
    ops.getPrbsGenStatus = zht_get_prbs_status;
    return ops;
}();

const ElementOps zht_fibre_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    zht_port_elem_ops_fill(&ops);
    ops.plugin = fx_fibre_plugin;
    ops.plugout = zht_fibre_plugout;
    ops.poll = zht_fibre_poll;
    ops.dump = sg_element_dump;
    ops.get_reg = sg_get_reg;
    ops.set_reg = sg_set_reg;
    return ops;
}();

const PortOps zht_fibre_ops = [] {
    PortOps ops = default_port_ops;
    // The cage's identification getters, then the extender's own.
    sg_port_ops_fill(&ops);
    // This must follow sg_port_ops_fill, so that the extender's loopback, enable, LIN and
    // operational functions win over entries the cage's fill may have set for the same members.
    zht_port_ops_fill(&ops);
    ops.getSpeed = zht_fibre_get_speed;
    ops.getRMChassis = fx_get_rm_chassis;
    ops.getRMSlot = fx_get_rm_slot;
    ops.getRMPort = fx_get_rm_port;
    ops.getPluggablesData = zht_get_pluggables_data;
    ops.getStats = zht_get_stats;
    return ops;
}();

}  // namespace

const port_driver vx520_zht1e1_line_port_driver = {.elem_ops = &zht_line_elem_ops, .port_ops = &zht_line_ops};
const port_driver vx520_zht1e1_fibre_port_driver = {.elem_ops = &zht_fibre_elem_ops, .port_ops = &zht_fibre_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};

namespace {

const ElementOps zht_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = zht_detect;
    ops.i2c = vx520_zht1e1_i2c;
    ops.con_open = vx520_zht1e1_con_open;
    ops.con_close = vx520_zht1e1_con_close;
    ops.plugin = zht_slot_plugin;
    ops.plugout = zht_slot_plugout;
    ops.poll = zht_slot_poll;
    ops.get_manageable = vx520_zht1e1_get_manageable;
    ops.hardware_setup = zht_hardware_setup;
    ops.get_mark = zht_get_mark;
    ops.set_mark = fx_set_mark;
    ops.clear_mark = fx_clear_mark;
    ops.getNVAreaBanks = s3an_get_nvarea_banks;
    // Reading the area goes through a wrapper so that a remote slot answers 0, while the
    // neighbouring bank, write and loader entries point straight at the loader's functions.
    ops.getNVArea = zht_get_nvarea;
    ops.setNVArea = s3an_set_nvarea;
    ops.get_nv_area_info = s3an_get_nv_area_info;
    ops.loader_cmd = s3an_loader_cmd;
    return ops;
}();

const SlotOps zht_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = zht_set_reset;
    ops.getReset = fx_get_reset;
    ops.getOperationType = zht_get_operation_type;
    ops.setCountersState = zht_set_counters_state;
    ops.getCountersState = zht_get_counters_state;
    ops.getUpgradable = zht_get_upgradable;
    ops.getLedColor = fx_get_led_color;
    ops.getLedDescription = fx_get_led_description;
    return ops;
}();

}  // namespace

// Access family 2, a converter (operation type 3); the whole register
// image is the output image.
const slot_driver vx520_zht1e1_driver = {
    .reset = 2,
    .operation_type = 3,
    .portmap_variant = 0,
    .led_count = FX_LEDS,
    .port_data_rows = 4,
    .model_suffix = 0,
    .pout_count = FX_REGS,
    .pin_count = 0,
    .slot_ops = &zht_slot_ops,
    .elem_ops = &zht_slot_elem_ops,
    .bits = vx520_zht1e1_bits,
    .overrides = zht_overrides,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = zht_dip_rows,
    .dip_count = static_cast<int32_t>(std::size(zht_dip_rows)),
    .far_end = zht_far_end,
};
