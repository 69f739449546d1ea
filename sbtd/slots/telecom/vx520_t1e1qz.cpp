// The T1/E1 converter module (board id 559, vx520_t1e1qz_driver): a
// central-office module (CO) with two copper T1/E1 ports (1 and 4, "RJ48")
// and two fibre trunks with SFP cages (2 and 3), whose far-end partners
// (CPE modules) show as remote slots.  The file drives the module's 256
// register file (one output image), its line settings, the test-pattern
// generator, the trunk selection of the redundant mode, its LEDs, the AIS
// traps of the copper ports, and the FPGA loader of the s3an kind.
//
// The module's own I2C device carries a route register: {0x01, route}
// written without offset opens a route, {0x00} closes it, and through an
// open route the pluggable of a cage (or a far module) answers at 0x59.
// The fibre ports read their pluggable's identification page through it
// once per poll and serve the pluggable support from that copy.
#include "sbtd/slots/telecom/vx520_t1e1qz.h"

#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/slots/advanced/vx520_pe.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/interlocks/driver_entries.h"
#include "sbtd/ports/sfp_ddiag.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/slots/telecom/fibre_extender.h"
#include "sbtd/slots/telecom/t1e1_line.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// ---- the register file (pout, 8-bit) --------------------------------------------------------
constexpr uint32_t T1E1_REG_TRUNK2 = 24;       // p2: 5-7 tx disable, 4 tx fail, 3 signal, 1 link, 0 present
constexpr uint32_t T1E1_REG_TRUNK3 = 25;       // p3, the same
constexpr uint32_t T1E1_REG_LINE1 = 26;        // p1: 5 tx disable, 3 signal, 2 AIS, 1 link
constexpr uint32_t T1E1_REG_LINE4 = 27;        // p4, the same
constexpr uint32_t T1E1_REG_RESET1 = 62;
constexpr uint32_t T1E1_REG_RESET2 = 63;
// The copper ports' transmitter state is read back here, bit 2 for port 1 and bit 3 for port 4,
// while the bit that switches it is bit 5 of registers 26 and 27. Reading and setting PORT_TXDIS
// on those ports therefore touch different registers.
constexpr uint32_t T1E1_REG_TXDIS = 72;        // 3 p4, 2 p1: transmitter disabled
constexpr uint32_t T1E1_REG_LEDS_A = 136;      // LEDs of ports 2 and 3
constexpr uint32_t T1E1_REG_LEDS_B = 137;      // LEDs of ports 1 and 4, the RM-type LEDs
// What is written here is read back from register 198 at the same bit positions (active trunk 6,
// blink 4, LIN 1). An operational read thus shows what the module reports and not what was last
// requested.
constexpr uint32_t T1E1_REG_TRUNK_CTL = 197;   // trunk selection, blink, LIN, override
constexpr uint32_t T1E1_REG_TRUNK_ST = 198;
constexpr uint32_t T1E1_REG_DIP1 = 199;        // DIP switch SW1
constexpr uint32_t T1E1_REG_DIP2 = 200;        // SW2
constexpr uint32_t T1E1_REG_DIP3 = 201;        // SW3
constexpr uint32_t T1E1_REG_TRUNK2_CTL = 202;  // p2: 7 loopback st, 2-3 topology, 1 override, 0 loopback
constexpr uint32_t T1E1_REG_TRUNK3_CTL = 204;  // p3, the same
// One byte carries several fields: bits 0 and 1 the far module seen on trunk 2 and 3, bits 2 and 3
// its power failure, bits 4 and 5 the load strobes of ports 1 and 4, bits 6 and 7 a far end set as
// CO. t1e1_probe reads the same register inside the far module.
constexpr uint32_t T1E1_REG_REMOTE = 207;      // far-module status, pattern load strobes
constexpr uint32_t T1E1_REG_LINE1_A = 208;     // p1: gain, rx sensitivity, cable length, pattern
constexpr uint32_t T1E1_REG_LINE1_B = 209;     // p1: override, error update/select, encoding, ...
constexpr uint32_t T1E1_REG_LINE4_A = 210;
constexpr uint32_t T1E1_REG_LINE4_B = 211;
// Registers 212 to 215 are the read side of 208 to 211. The two B layouts differ in bit 7, which
// is the override enable when written and the pattern checker's error bit when read.
constexpr uint32_t T1E1_REG_LINE1_ST_A = 212;  // what the line interface runs, as 208
constexpr uint32_t T1E1_REG_LINE1_ST_B = 213;  // as 209, 7 the pattern checker's errors
constexpr uint32_t T1E1_REG_LINE4_ST_A = 214;
constexpr uint32_t T1E1_REG_LINE4_ST_B = 215;
constexpr uint32_t T1E1_REG_LPBK2 = 230;       // 0: trunk 2 looped back on the far side
constexpr uint32_t T1E1_REG_LPBK3 = 231;
constexpr uint32_t T1E1_REG_MARK = 251;        // 7 the configured mark
constexpr uint32_t T1E1_REG_VERSION = 255;
constexpr int32_t T1E1_REGS = 256;

// The route register and the far side.
constexpr uint8_t T1E1_ROUTE_OPEN = 0x01;
constexpr uint8_t T1E1_ROUTE_CLOSE = 0x00;
// Several targets share this one address, so what answers depends on the route open at that
// moment. A read made under a stale route would return another target's bytes without any error.
constexpr uint32_t T1E1_ROUTE_DEV = 0x59;      // what answers through an open route
constexpr uint32_t T1E1_FLASH_SUBADDR = 0x20;
// The route tables below are indexed by the answer of t1e1_side. Its -1 must be turned away before
// any of them is used.
constexpr int T1E1_SIDES = 3;                  // 0 the module itself, 1 and 2 its far sides
constexpr int T1E1_TRUNK_PORTS = 4;            // kind-4 sub-addresses 0-3: port number - 1
// In this table and the three that follow, a side 2 code is the side 1 code with 0x80 added: 0x58
// becomes 0xD8, 0x68 becomes 0xE8, 0x40 becomes 0xC0 and 0x60 becomes 0xE0.
constexpr uint8_t T1E1_ROUTE_EEPROM[T1E1_SIDES] = {0x00, 0x58, 0xD8};  // side 0: no route
constexpr uint8_t T1E1_ROUTE_KIND3[T1E1_SIDES] = {0x20, 0x68, 0xE8};
constexpr uint8_t T1E1_ROUTE_PORT[T1E1_SIDES][T1E1_TRUNK_PORTS] = {
    {0x10, 0x00, 0x08, 0x10}, {0x50, 0x40, 0x48, 0x50}, {0xD0, 0xC0, 0xC8, 0xD0}};
constexpr uint8_t T1E1_ROUTE_OTHER[T1E1_SIDES] = {0x00, 0x60, 0xE0};
constexpr uint32_t T1E1_CON_KIND_IMAGE = 1;
constexpr uint32_t T1E1_CON_KIND_3 = 3;

// Ports.
constexpr int32_t T1E1_PORT_LINE1 = 1, T1E1_PORT_TRUNK2 = 2, T1E1_PORT_TRUNK3 = 3, T1E1_PORT_LINE4 = 4;
// The port overrides of this module assign T1E1_CODE_RJ48; t1e1_copper_code accepts this code as
// well, so the protocol getters answer for both.
constexpr uint32_t T1E1_CODE_RJ48_ALT = 47;    // the other copper code the protocol objects know
// These are compared with the chassis part of an element's location, so the dual-installation
// rules depend on the far modules being numbered 2 and 3.
constexpr int32_t T1E1_CHASSIS_A = 2, T1E1_CHASSIS_B = 3;  // the far chassis of CPE A and CPE B

// DIP-switch values.
constexpr uint32_t T1E1_MODE_REPEATER = 0, T1E1_MODE_DUAL = 1, T1E1_MODE_REDUNDANT = 2, T1E1_MODE_UNDEFINED = 3;
// SLOT_CPE is an inverted field of register 199 bit 6: a raw 1 reads as 0 and means CO, a raw 0
// reads as 1 and means CPE.
constexpr uint32_t T1E1_SITE_CO = 0;

// Values of the managed objects.
constexpr int32_t T1E1_OPTYPE_REPEATER = 4, T1E1_OPTYPE_CO = 13, T1E1_OPTYPE_CPE = 14;
constexpr int32_t T1E1_REDUNDANCY_OFF = 1, T1E1_REDUNDANCY_ON = 3;
constexpr int32_t T1E1_UPGRADABLE_NO = 1, T1E1_UPGRADABLE_YES = 2;
constexpr int32_t T1E1_RESET_SLOT = 5;
constexpr int32_t T1E1_LED_OFF = 1, T1E1_LED_GREEN = 2, T1E1_LED_AMBER = 3, T1E1_LED_OTHER = 4;
constexpr int T1E1_LEDS = 8;
constexpr int32_t T1E1_MDI = 2, T1E1_MDIX = 3;
constexpr int32_t T1E1_PROTO_T1_AMI = 21, T1E1_PROTO_T1_B8ZS = 22, T1E1_PROTO_E1_AMI = 27, T1E1_PROTO_E1_HDB3 = 28;
// Ten bytes hold one bit for each protocol value from 0 to 79. The highest value used here, 28,
// falls into byte 3.
constexpr uint32_t T1E1_PROTO_CAPS_SIZE = 10;
constexpr int32_t T1E1_ERR_BPV = 2, T1E1_ERR_CV = 3, T1E1_ERR_PRBS = 4;
constexpr int32_t T1E1_LINK_STANDBY = 2, T1E1_LINK_ACTIVE = 3;
constexpr int32_t T1E1_SPEED_100 = 3;
constexpr int32_t T1E1_PRBS_NONE = 1, T1E1_PRBS_15 = 4, T1E1_PRBS_ALL_ONES = 10, T1E1_PRBS_ALTERNATING = 11;
constexpr int32_t T1E1_PRBS_STOP = 2, T1E1_PRBS_START = 3;
constexpr int32_t T1E1_PRBS_IDLE = 3, T1E1_PRBS_GENERATING = 4;
constexpr uint32_t T1E1_PRBS_CAPS_SIZE = 2;
// Bits count from the top of a byte: index 4 is 0x80 >> 4 = 0x08 in byte 0, while indices 10 and
// 11 are 0x20 and 0x10 in byte 1, together 0x30. A new pattern index needs its bit here as well as
// its entry in t1e1_pattern_index.
constexpr uint8_t T1E1_PRBS_CAPS_0 = 0x08, T1E1_PRBS_CAPS_1 = 0x30;  // indices 4, 10 and 11
// Binary 101, for the field at bits 5 to 7 of registers 24 and 25. t1e1_set_enable passes the same
// value for the one-bit fields of the copper ports, and its lowest bit is set too.
constexpr uint32_t T1E1_TXDIS_TRUNK = 5;       // the trunks' 3-bit transmitter disable
constexpr int T1E1_AIS_SEVERITY = 4;

// The stored pattern selection (pmem) and its pattern index.
constexpr int32_t t1e1_pattern_index[] = {T1E1_PRBS_NONE, T1E1_PRBS_ALL_ONES, T1E1_PRBS_ALTERNATING, T1E1_PRBS_15};

// Page offsets of the pluggable areas 0-3 in the page copy.
constexpr int32_t t1e1_area_offset[] = {0, 64, 96, 128};

// The order follows the mode values 0 to 3. There must be four entries, because t1e1_mode_name
// masks its index with 3 and does no other range check.
constexpr const char *t1e1_mode_names[] = {"repeater", "dual converter", "redundant", "undefined"};

// The trunk probe's route to the far module's register file, by trunk.
constexpr uint8_t T1E1_PROBE_ROUTE2 = 0x60, T1E1_PROBE_ROUTE3 = 0xE0;
// It is far smaller than the 256 registers that t1e1_slot_plugin reads in one go, which is why
// that read first checks the size of the image.
constexpr int32_t T1E1_REMOTE_IMAGE = 5;       // the remote slot's image before its driver binds
constexpr int T1E1_LAST_GASP_SEVERITY = 3;

// The topology values of the dual-remote rule (trunk 2, trunk 3).
constexpr uint32_t T1E1_TOPOLOGY_1 = 1, T1E1_TOPOLOGY_2 = 2, T1E1_TOPOLOGY_3 = 3;

// ---- helpers ------------------------------------------------------------------------------

element *t1e1_slot_of(element *e)
{
    if (e->type == ELEMENT_SLOT)
        return e;
    // Anything that is neither a slot nor a port directly below a slot stops at these assertions,
    // so callers may use the result without a null check.
    SB_ASSERT(e->type == ELEMENT_PORT);
    SB_ASSERT(e->parent && e->parent->type == ELEMENT_SLOT);
    return e->parent;
}

// A remote slot hangs below a trunk port of its CO through remote_parent. That pointer alone
// decides the question here, so it must be set before any operation that has to treat the slot as
// remote.
bool t1e1_is_remote(const element *slot)
{
    return slot->remote_parent != nullptr;
}

// The CO slot behind a remote slot (its trunk port's slot), the slot itself
// for a local one; null when the remote slot has lost its trunk port.
element *t1e1_co_of(element *slot)
{
    if (!t1e1_is_remote(slot))
        return slot;
    element *trunk = slot->remote_parent;
    // Callers must test for null: a remote slot can outlive the link between its trunk port and
    // the CO slot.
    return trunk->parent && trunk->parent->type == ELEMENT_SLOT ? trunk->parent : nullptr;
}

// A port without a row answers 0, which matches neither copper code, so such a port counts as not
// copper.
uint32_t t1e1_port_code(const element *port)
{
    const portcode_row *row = to_port(port)->row;
    return row ? row->code : 0;
}

// Judged by port number, whereas t1e1_copper_code below goes by the port code. The two tests are
// therefore not strict opposites: a port 1 without a code row is neither fibre nor copper.
bool t1e1_is_fibre(const element *port)
{
    return port->id == T1E1_PORT_TRUNK2 || port->id == T1E1_PORT_TRUNK3;
}

bool t1e1_copper_code(const element *port)
{
    uint32_t code = t1e1_port_code(port);
    return code == T1E1_CODE_RJ48 || code == T1E1_CODE_RJ48_ALT;
}

// A thin form of bitGet with the value as the last argument; 0 means the field was read. Most
// callers preset the value, so that their own default applies when they ignore the result.
int t1e1_bit(element *slot, uint32_t func, int32_t idx, int get_op, uint32_t *value)
{
    return bitGet(slot, func, idx, value, get_op);
}

// The jumpers every rule starts from: 0, or -1 when one does not read.
int t1e1_jumper(element *slot, uint32_t func, uint32_t *value)
{
    return bitGet(slot, func, 0, value, GET_OP_JUMPER);
}

// 1 E1, 0 T1, -1 when the jumper does not read.
int t1e1_is_e1(element *slot)
{
    uint32_t e1 = 0;
    if (t1e1_jumper(slot, SLOT_TDM_IF, &e1) != 0)
        return -1;
    return e1 ? 1 : 0;
}

// Dual-converter mode with two remotes, judged on the CO.
bool t1e1_dual_remotes(element *co)
{
    uint32_t mode = 0, dual = 0;
    // A null CO or a jumper that does not read gives false, so the dual-installation rules stay
    // off until the CO's switches are known.
    return co && t1e1_jumper(co, SLOT_MODE, &mode) == 0 && t1e1_jumper(co, SLOT_DUAL_REMOTE, &dual) == 0 &&
           mode == T1E1_MODE_DUAL && dual;
}

const char *t1e1_mode_name(uint32_t mode)
{
    // The mask keeps the index within the four names whatever the caller passes.
    return t1e1_mode_names[mode & T1E1_MODE_UNDEFINED];
}

int32_t t1e1_chassis_number(const element *e)
{
    // The location's first index is the chassis; the second is the slot, as t1e1_get_rm_slot uses
    // it.
    return static_cast<int32_t>(e->loc.idx[0]);
}

// A port a dual installation keeps out of use: ports 3 and 4 of CPE A,
// ports 1 and 2 of CPE B.
bool t1e1_dual_excluded(const element *port)
{
    // In any other chassis, the CO's included, nothing is excluded. The rule looks at numbers
    // alone, so callers must first establish that the installation really has two remotes in
    // dual-converter mode.
    int32_t chassis = t1e1_chassis_number(port);
    return (chassis == T1E1_CHASSIS_A && (port->id == T1E1_PORT_TRUNK3 || port->id == T1E1_PORT_LINE4)) ||
           (chassis == T1E1_CHASSIS_B && (port->id == T1E1_PORT_LINE1 || port->id == T1E1_PORT_TRUNK2));
}

// Writes without offset to the module's own device on the backplane:
// the bytes moved, or -1.
int t1e1_route_write(element *slot, const uint8_t *bytes, uint32_t len)
{
    // The bytes are copied because the command's data pointer also serves reads and cannot point
    // to constant data. At most two bytes are sent; a longer request is cut, and the returned
    // count shows it.
    uint8_t data[2];
    std::copy_n(bytes, std::min<uint32_t>(len, sizeof data), data);
    uint32_t speed = static_cast<uint32_t>(slot->i2c_speed) & I2C_F_SPEED_MASK;
    // The offset -1 makes this a write without offset, which is what the route register takes. For
    // a remote slot main_devid is the CO's, copied in t1e1_remote_slot_detect, so the route is
    // switched in the CO and not in the far module.
    i2c_cmd c = {I2C_F_WRITE | speed, slot->main_devid, -1, std::min<uint32_t>(len, sizeof data), TARGET_BACKPLANE,
                 data};
    return i2c_access(&c);
}

// The side a slot's accesses take: 0 the module itself, 1 or 2 the far
// module behind a trunk; -1 (logged) when no trunk reaches it.
int t1e1_side(element *slot)
{
    if (!t1e1_is_remote(slot))
        return 0;
    element *co = t1e1_co_of(slot);
    uint32_t up2 = 0, up3 = 0;
    if (co) {
        // Both flags start at 0, so a trunk whose status does not read counts as down. Without a
        // CO both stay 0 and the slot ends as unreachable.
        t1e1_bit(co, PORT_RM_OK, T1E1_PORT_TRUNK3, GET_OP_OPER, &up3);
        t1e1_bit(co, PORT_RM_OK, T1E1_PORT_TRUNK2, GET_OP_OPER, &up2);
    }
    // A single remote seen over both trunks is reached over trunk 2, with trunk 3 as the fallback.
    // The chassis offset is 1 only for a remote found behind trunk 3 of a dual installation; with
    // trunk 2 also up, it directs that remote to side 2.
    if (up2)
        return slot->remote_parent->remote_chassis_offset != 0 ? 2 : 1;
    if (up3)
        return 2;
    sbmlog(LOG_DEBUG, nullptr, "(%s): failing con_open - no trunk to remote\n", ll_name(slot));
    return -1;
}

// ---- slot operations ---------------------------------------------------------------------

int t1e1_set_reset(element *e, int32_t value, int set_op)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // The value is judged before set_op is looked at, so a trial set is refused for the same
    // reasons as a commit. T1E1_RESET_SLOT is the one value accepted.
    if (!is_manageable(e) || value != T1E1_RESET_SLOT)
        return CSL_REFUSED;
    return s3an_slot_set_reset(e, T1E1_RESET_SLOT, set_op);
}

// No reset state is kept: whatever the selector, the answer is that the slot is operating, even
// right after t1e1_set_reset.
int t1e1_get_reset(element *e, int32_t *value, int)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    *value = SLOT_RESET_OPERATING;
    return 0;
}

int t1e1_get_operation_type(element *e, int32_t *value, int)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    *value = to_slot(e)->operation_type;
    // The mode is judged first, because a repeater is reported as such whatever its CO/CPE switch
    // says. If a jumper does not read, the call fails, though the driver's static type has already
    // been stored in the value.
    uint32_t mode = 0, cpe = 0;
    if (t1e1_jumper(e, SLOT_MODE, &mode) != 0)
        return -1;
    if (mode == T1E1_MODE_REPEATER) {
        *value = T1E1_OPTYPE_REPEATER;
        return 0;
    }
    if (t1e1_jumper(e, SLOT_CPE, &cpe) != 0)
        return -1;
    *value = cpe == T1E1_SITE_CO ? T1E1_OPTYPE_CO : T1E1_OPTYPE_CPE;
    return 0;
}

// Redundancy follows from the DIP switches, so there is no administrative setting to return: that
// selector stores "off" but answers CSL_NO_VALUE. Selectors not listed in the switch take the mode
// jumper.
int t1e1_get_redundancy(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    switch (get_op) {
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    case GET_OP_ADMIN:
        *value = T1E1_REDUNDANCY_OFF;
        return CSL_NO_VALUE;
    default:
        break;
    }
    uint32_t mode = 0;
    if (t1e1_jumper(e, SLOT_MODE, &mode) != 0)
        return -1;
    *value = mode == T1E1_MODE_REDUNDANT ? T1E1_REDUNDANCY_ON : T1E1_REDUNDANCY_OFF;
    return 0;
}

int t1e1_get_upgradable(element *e, int32_t *value, int)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // Starting at 1, a CPE, makes an unread switch count as not upgradable. The remote test comes
    // first in the chain, so the switch of a far module is not read here at all.
    uint32_t cpe = 1;
    bool local_co = !t1e1_is_remote(e) && t1e1_jumper(e, SLOT_CPE, &cpe) == 0 && cpe == T1E1_SITE_CO;
    *value = local_co ? T1E1_UPGRADABLE_YES : T1E1_UPGRADABLE_NO;
    return 0;
}

int t1e1_get_led_description(element *e, int led, char *buf, int size)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // The order is the LED number less one and must match the table in t1e1_get_led_color: 1 and 2
    // belong to port 1, 3 and 4 to port 2, 5 and 6 to port 3, 7 and 8 to port 4.
    static constexpr const char *texts[T1E1_LEDS] = {
        "LOS", "RM type (CO/CPE)", "Digital Diagnostics", "SFP Present",
        "Digital Diagnostics", "SFP Present", "LOS", "RM type (CO/CPE)",
    };
    if (led < 1 || led > T1E1_LEDS || !buf)
        return 0;
    return bounded_text(buf, size, texts[led - 1]);
}

// Each LED is a two-bit register field, translated by a table, because the same field value means
// different colours on different LEDs. Value 1 is off for the LOS LED of port 1 but green for an
// SFP LED; value 0 is off for both, yet "other" for an RM-type LED.
void t1e1_get_led_color(element *e, int led, int32_t *colour)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    struct led_row {
        uint32_t func;
        int32_t idx;
        int32_t colours[4];  // by field value 0-3
    };
    constexpr int32_t OFF = T1E1_LED_OFF, GRN = T1E1_LED_GREEN, AMB = T1E1_LED_AMBER, OTH = T1E1_LED_OTHER;
    static constexpr led_row leds[T1E1_LEDS] = {
        {PORT_LED_ON, T1E1_PORT_LINE1, {OFF, OFF, AMB, OFF}},
        {SLOT_RNM_LED, 1, {OTH, GRN, AMB, OFF}},
        {PORT_DD_LED_ON, T1E1_PORT_TRUNK2, {OFF, GRN, AMB, OFF}},
        {PORT_LED_ON, T1E1_PORT_TRUNK2, {OFF, GRN, AMB, OFF}},
        {PORT_DD_LED_ON, T1E1_PORT_TRUNK3, {OFF, GRN, AMB, OFF}},
        {PORT_LED_ON, T1E1_PORT_TRUNK3, {OFF, GRN, AMB, OFF}},
        {PORT_LED_ON, T1E1_PORT_LINE4, {OFF, OFF, AMB, OFF}},
        {SLOT_RNM_LED, 2, {OTH, GRN, AMB, OFF}},
    };
    // An LED number out of range leaves the caller's colour untouched.
    if (led < 1 || led > T1E1_LEDS)
        return;
    const led_row &row = leds[led - 1];
    uint32_t v = 0;
    // A failed read falls back to the colour of value 0: off for the port LEDs, "other" for LEDs 2
    // and 8. The mask keeps the index inside the four colours.
    bool read = t1e1_bit(e, row.func, row.idx, GET_OP_OPER, &v) == 0;
    *colour = row.colours[read ? v & 3u : 0];
}

// ---- element operations of the slot -----------------------------------------------------------

const BitEntry *t1e1_remote_table(element *e);

int t1e1_slot_plugin(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // The driver declares no input registers (pin_count 0), so an image left by an earlier binding
    // is released.
    if (e->pin)
        freeRegs(e->pin);
    e->pin = nullptr;
    e->flags |= ELEM_KEEPS_CONFIG;
    // The private memory holds the AIS state, the stored patterns and the page copies. It is
    // cleared on every plug-in, dirty marks included, so an AIS condition that is already there
    // raises its trap again at the first poll, and a pattern has to be selected anew.
    e->pmem = reallocRegs(e->pmem, T1E1_PMEM_SIZE, 8);
    SB_ASSERT_TEXT(e->pmem, "pmem");
    memset(e->pmem->bank, 0, static_cast<size_t>(T1E1_PMEM_SIZE));
    memset(e->pmem->dirty, 0, static_cast<size_t>(T1E1_PMEM_SIZE));
    if (t1e1_is_remote(e)) {
        // A remote slot's table depends on the CO's mode and on the trunk that reaches it, so it
        // is compiled again on each plug-in. The old cache is released only after the pointer has
        // been replaced, and e->bits is null when the CO's mode has no table.
        BitTableCache *old = e->bits;
        const BitEntry *table = t1e1_remote_table(e);
        e->bits = table ? bitTableCompile(table, e->model_name) : nullptr;
        if (old)
            freeBitTableCache(old);
    }

    // The whole register file at once, from the module itself.
    if (e->pout && e->pout->nregs >= T1E1_REGS && e->pout->width == 8) {
        // The size and width check above matters because 256 bytes go straight into the bank. The
        // connection has to stay open over the read: a remote module's registers answer at 0x59
        // through the route and nowhere else.
        con_open(e, T1E1_CON_IMAGE);
        // The zero flags, device and target are the fields that vx520_t1e1qz_i2c fills in from the
        // slot.
        i2c_cmd c = {0, 0, 0, static_cast<uint32_t>(T1E1_REGS), 0, e->pout->bank};
        // A short read is logged and plug-in goes on with whatever the image then holds.
        if (generic_i2c(e, &c) != T1E1_REGS)
            sbmlog(LOG_DEBUG, nullptr, "%s: register file read failed\n", ll_name(e));
        con_close();
    }
    // The FPGA loader support belongs to a module in the local chassis. A far module takes the
    // plain slot plug-in and then has its extended EEPROM data read.
    if (!t1e1_is_remote(e))
        return s3an_slot_plugin(e);
    int rc = default_asbt_slot_plugin(e);
    eep_read_extended(e);
    return rc;
}

int t1e1_hardware_setup(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    sbmlog(LOG_DEBUG, nullptr, "%s:%s\n", __func__, ll_name(e));
    // The results are ignored on purpose of the loop's shape: ports 2 and 3 have no control row
    // for the pattern type, and the tables of CPE A and CPE B cover just some of the ports, so
    // part of these writes find no field.
    for (int32_t p = 1; p <= e->nmaxchildren; p++) {
        bitSet(e, PORT_OVERRIDE_ENABLE, p, 1, SET_OP_COMMIT);
        bitSet(e, PORT_LOOPBACK, p, 0, SET_OP_COMMIT);
        bitSet(e, PORT_PATTERN_TYPE, p, 0, SET_OP_COMMIT);
    }
    bitSet(e, SLOT_OVERRIDE_ENABLE, 0, 1, SET_OP_COMMIT);
    return 0;
}

// On failure the caller's mark is left as it was, and -1 must not be taken for "not configured".
int t1e1_get_mark(element *e, int *mark)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    uint32_t v = 0;
    if (t1e1_bit(e, HW_CONFIGURED, 0, GET_OP_OPER, &v) != 0)
        return -1;
    *mark = v ? 1 : 0;
    return 0;
}

void t1e1_write_mark(element *e, uint32_t on)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    if (!is_manageable(e))
        return;
    // The flush sends the mark out at once instead of leaving it in the image. Neither step's
    // result is reported, and on a module that is not manageable the call does nothing.
    bitSet(e, HW_CONFIGURED, 0, on, SET_OP_COMMIT);
    generic_reg_flush(e);
}

void t1e1_set_mark(element *e)
{
    t1e1_write_mark(e, 1);
}

void t1e1_clear_mark(element *e)
{
    t1e1_write_mark(e, 0);
}

int t1e1_get_nvarea(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // A remote slot has no area of its own to report, so it answers 0 successfully instead of
    // asking the loader support, which t1e1_slot_plugin sets up for local modules alone.
    if (t1e1_is_remote(e)) {
        *value = 0;
        return 0;
    }
    return s3an_get_nvarea(e, value, get_op);
}

// The CO's location and mode name for the configuration lines; a missing
// CO's mode reads "undefined".
struct t1e1_co_view {
    // Location name of the CO, or "undefined" when the slot has lost its trunk port.
    const char *where;
    // One of the texts of t1e1_mode_names.
    const char *mode;
};

t1e1_co_view t1e1_co_text(element *slot)
{
    element *co = t1e1_co_of(slot);
    uint32_t mode = T1E1_MODE_UNDEFINED;
    // The mode is set again after a failed read, so the text does not depend on what that read
    // left in the variable. For a local slot t1e1_co_of returns the slot itself, and the view then
    // describes that slot.
    if (!co || t1e1_jumper(co, SLOT_MODE, &mode) != 0)
        mode = T1E1_MODE_UNDEFINED;
    return {co ? ll_name(co) : "undefined", t1e1_mode_name(mode)};
}

// The dual-remote topology the two trunks report, when it is wrong.
void t1e1_check_topology(element *e)
{
    uint32_t t2 = 0, t3 = 0;
    // Both trunks must read before anything is judged; half a picture logs nothing.
    if (t1e1_bit(e, SLOT_DUAL_REMOTE_TOPOLOGY, T1E1_PORT_TRUNK2, GET_OP_OPER, &t2) != 0 ||
        t1e1_bit(e, SLOT_DUAL_REMOTE_TOPOLOGY, T1E1_PORT_TRUNK3, GET_OP_OPER, &t3) != 0)
        return;
    // The pairs (1,1), (2,1) and (2,2) for trunk 2 and trunk 3 count as crossed, and (3,3) further
    // down as back-to-back. Any other pair, (1,2) for instance, passes silently.
    bool crossed = ((t2 == T1E1_TOPOLOGY_1 || t2 == T1E1_TOPOLOGY_2) && t3 == T1E1_TOPOLOGY_1) ||
                   (t2 == T1E1_TOPOLOGY_2 && t3 == T1E1_TOPOLOGY_2);
    if (crossed)
        sbmlog(LOG_WARNING, nullptr, "Dual remote error(%s): connect ports 2<->2, 3<->3\n", ll_name(e));
    else if (t2 == T1E1_TOPOLOGY_3 && t3 == T1E1_TOPOLOGY_3)
        sbmlog(LOG_WARNING, nullptr, "Dual remote error(%s): CO-CPE back-to-back\n", ll_name(e));
}

// The first configuration error of the DIP switches, logged on every pass
// while it lasts.
void t1e1_check_configuration(element *e, uint32_t cpe, uint32_t mode, uint32_t dual)
{
    // The tests run from the most basic contradiction to the finest and return at the first hit,
    // so one wrong switch does not produce several messages. Their order matters: later branches
    // rely on what the earlier ones have ruled out.
    bool remote = t1e1_is_remote(e);
    if (remote && mode == T1E1_MODE_REPEATER) {
        t1e1_co_view co = t1e1_co_text(e);
        sbmlog(LOG_WARNING, nullptr, "Repeater not standalone: CO(%s): %s, Repeater(%s)\n", co.where, co.mode,
               ll_name(e));
        return;
    }
    // A remote repeater has already returned above, so what arrives here is a local repeater with
    // its switch at CPE.
    if (cpe != T1E1_SITE_CO && mode == T1E1_MODE_REPEATER) {
        sbmlog(LOG_WARNING, nullptr, "Repeater(%s): CO/CPE dipswitch must be in the CO position\n", ll_name(e));
        return;
    }
    if (cpe != T1E1_SITE_CO) {
        element *co = remote ? t1e1_co_of(e) : nullptr;
        uint32_t co_mode = T1E1_MODE_UNDEFINED;
        // A CO whose mode does not read is treated as "undefined", so a CPE set to a proper mode
        // is reported until the CO's switches can be read.
        if (co && t1e1_jumper(co, SLOT_MODE, &co_mode) != 0)
            co_mode = T1E1_MODE_UNDEFINED;
        if (co_mode != mode) {
            t1e1_co_view view = t1e1_co_text(e);
            sbmlog(LOG_WARNING, nullptr, "Mode mismatch: CO(%s): %s, CPE(%s): %s\n", view.where, view.mode,
                   ll_name(e), t1e1_mode_name(mode));
        }
        return;
    }
    // The CPE position has returned above, so this slot is set as CO; being remote, it sits behind
    // another CO.
    if (remote) {
        sbmlog(LOG_WARNING, nullptr, "CO-CO link (%s/%s)\n", t1e1_co_text(e).where, ll_name(e));
        return;
    }
    // What is left is a local module set as CO and not in repeater mode. The topology is examined
    // only in dual-converter mode with two remotes, where the trunk fields are expected to tell
    // the cabling.
    if (mode == T1E1_MODE_UNDEFINED)
        sbmlog(LOG_WARNING, nullptr, "Mode setting undefined (%s)\n", ll_name(e));
    else if (mode == T1E1_MODE_DUAL && dual)
        t1e1_check_topology(e);
    else if (mode == T1E1_MODE_REDUNDANT && dual)
        sbmlog(LOG_WARNING, nullptr, "Dual remote error(%s): not allowed in Redundant mode\n", ll_name(e));
}

int t1e1_slot_poll(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    uint32_t cpe = 0, mode = 0, dual = 0;
    bool cpe_read = t1e1_jumper(e, SLOT_CPE, &cpe) == 0;
    // The check needs all three switches; a mode or dual-remote switch that does not read skips
    // the check but not the poll.
    if (cpe_read && t1e1_jumper(e, SLOT_MODE, &mode) == 0 && t1e1_jumper(e, SLOT_DUAL_REMOTE, &dual) == 0)
        t1e1_check_configuration(e, cpe, mode, dual);
    // An unreadable CO/CPE switch ends the poll here, before the loader support and the default
    // poll run.
    if (!cpe_read)
        return 0;
    // The loader support is polled for a local module only, in line with the split in
    // t1e1_slot_plugin.
    if (!t1e1_is_remote(e))
        s3an_poll(e);
    return default_slot_poll(e);
}

// ---- detection of the far modules ----------------------------------------------------------------

// Whether a far module answers on trunk P with its own trunk up: 0 when it
// does and the trunk has signal, 1 when not, -1 (logged, the route closed)
// when the route cannot be set or the far byte cannot be read.
int t1e1_probe(element *sl, int32_t trunk)
{
    // The probe moves the route under the connection layer's feet: the
    // next connection is opened afresh.
    con_fini();
    // 0x60 and 0xE0 are the same codes that T1E1_ROUTE_OTHER holds for sides 1 and 2, that is, the
    // far module's own registers.
    const uint8_t open[2] = {T1E1_ROUTE_OPEN, trunk == T1E1_PORT_TRUNK2 ? T1E1_PROBE_ROUTE2 : T1E1_PROBE_ROUTE3};
    // A count below two means the module did not take the whole route command, so nothing may be
    // read from 0x59.
    if (t1e1_route_write(sl, open, sizeof open) < static_cast<int>(sizeof open)) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed i2c write\n", "ck_cpe_rm", ll_name(sl));
        return -1;
    }
    // A byte that was not read must not pass for one: it would read as the
    // far module's trunk being up.
    uint8_t far = open[0];
    // This goes directly to i2c_access and not through vx520_t1e1qz_i2c, so speed, device and
    // target are filled in here. It fetches one byte, register 207 of the far module.
    i2c_cmd c = {static_cast<uint32_t>(sl->i2c_speed) & I2C_F_SPEED_MASK, T1E1_ROUTE_DEV,
                 static_cast<int32_t>(T1E1_REG_REMOTE), 1, TARGET_BACKPLANE, &far};
    bool read = i2c_access(&c) == 1;
    const uint8_t close[1] = {T1E1_ROUTE_CLOSE};
    // The route is closed before the outcome of the read is judged, so a failed read does not
    // leave it open for the next access to 0x59.
    bool closed = t1e1_route_write(sl, close, sizeof close) == static_cast<int>(sizeof close);
    if (!read || !closed) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): failed i2c read\n", "ck_cpe_rm", ll_name(sl));
        return -1;
    }
    uint32_t sd = 0;
    if (t1e1_bit(sl, PORT_SD, trunk, GET_OP_OPER, &sd) != 0)
        return 0;
    // These masks repeat the PORT_RM_OK rows of the bit table: bit 0 for trunk 2, bit 1 for trunk
    // 3. The byte comes straight from the far side, so the bit table cannot be used on it.
    uint8_t far_ok = trunk == T1E1_PORT_TRUNK2 ? 0x01 : 0x02;  // the far module's PORT_RM_OK of this trunk
    // Far end and local signal must agree. With far = 0x02 and signal present, the probe of trunk
    // 3 answers 0, while the probe of trunk 2 answers 1 because bit 0 is clear.
    if (far & far_ok)
        return sd ? 0 : 1;
    return 1;
}

// The shared far-end search does the work; this supplies the module's probe and its two trunk port
// numbers.
int t1e1_far_end(element *unit)
{
    return fx_far_end(unit, t1e1_probe, T1E1_PORT_TRUNK2, T1E1_PORT_TRUNK3);
}

void t1e1_clear_remote(element *port)
{
    port->flags &= ~ELEM_REMOTE_PEER;
    // Trunk 2 needs no reset of the offset: t1e1_trunk_detect gives a nonzero one to trunk 3
    // alone.
    if (port->id == T1E1_PORT_TRUNK3)
        port->remote_chassis_offset = 0;
}

// A local CO's trunk port: finds the far module behind it (steps of the
// far-module detection), then the default detection unless told not to.
void t1e1_trunk_detect(element *e, int flags, int forced_idc)
{
    element *sl = t1e1_slot_of(e);
    int32_t p = e->id;
    // All of these start at 0 and the results of the reads are ignored, so a field that does not
    // read counts as clear: no far module, no CO behind the trunk, no loopback.
    uint32_t dual = 0, ok2 = 0, ok3 = 0, co2 = 0, co3 = 0, lb2 = 0, lb3 = 0, mode = 0;
    t1e1_jumper(sl, SLOT_MODE, &mode);
    t1e1_jumper(sl, SLOT_DUAL_REMOTE, &dual);
    t1e1_bit(sl, PORT_RM_OK, T1E1_PORT_TRUNK2, GET_OP_OPER, &ok2);
    t1e1_bit(sl, PORT_RM_OK, T1E1_PORT_TRUNK3, GET_OP_OPER, &ok3);
    t1e1_bit(sl, SLOT_REMOTE_CO, T1E1_PORT_TRUNK2, GET_OP_OPER, &co2);
    t1e1_bit(sl, SLOT_REMOTE_CO, T1E1_PORT_TRUNK3, GET_OP_OPER, &co3);
    t1e1_bit(sl, T1E1_TRUNK_LPBK, T1E1_PORT_TRUNK2, GET_OP_ADMIN, &lb2);
    t1e1_bit(sl, T1E1_TRUNK_LPBK, T1E1_PORT_TRUNK3, GET_OP_ADMIN, &lb3);
    int32_t other_id = p == T1E1_PORT_TRUNK2 ? T1E1_PORT_TRUNK3 : T1E1_PORT_TRUNK2;
    // The other trunk's port may not exist; both uses below allow for null.
    element *other = findChild(sl, other_id, ELEMENT_PORT, 1);

    // When the own probe fails, nothing is known about the trunk, so the pass ends with the flags
    // as they were, and the default detection is not run either.
    int own = t1e1_probe(sl, p);
    if (own < 0)
        return;
    // Without the other port the answer is 1, "no far module". A failed probe gives -1, which the
    // comparisons with 0 below treat the same way.
    int far_other = other ? t1e1_probe(sl, other_id) : 1;
    // The two answers are sorted from own and other into trunk 2 and trunk 3, so the rules below
    // read the same whichever port is being detected.
    int c2 = p == T1E1_PORT_TRUNK2 ? own : far_other;
    int c3 = p == T1E1_PORT_TRUNK3 ? own : far_other;
    bool dual_dual = mode == T1E1_MODE_DUAL && dual;
    uint32_t ok = p == T1E1_PORT_TRUNK2 ? ok2 : ok3;
    uint32_t co = p == T1E1_PORT_TRUNK2 ? co2 : co3;
    uint32_t lb = p == T1E1_PORT_TRUNK2 ? lb2 : lb3;
    int c = p == T1E1_PORT_TRUNK2 ? c2 : c3;

    // With two remotes each trunk stands for its own far module, so the loss of this trunk alone
    // clears its mark.
    if (dual_dual) {
        if (!ok || c != 0)
            t1e1_clear_remote(e);
    } else if (mode == T1E1_MODE_REDUNDANT || mode == T1E1_MODE_DUAL) {
        // One far module may be reached over either trunk, so the mark goes only when neither
        // trunk reports a far module or neither probe succeeds. If trunk 2 fails while trunk 3
        // still answers, the remote stays.
        if ((!ok2 && !ok3) || (c2 != 0 && c3 != 0))
            t1e1_clear_remote(e);
    }
    // Two modules both set as CO do not form a CO/CPE pair, so no remote is marked and the default
    // detection is skipped. A trunk in loopback is exempt from this rule.
    if (co && ok && !lb) {
        sbmlog(LOG_DEBUG, nullptr, "(%s): CO-CO link, reconfigure remote(s)\n", ll_name(e));
        return;
    }
    // The single remote already belongs to the other trunk. Marking it here as well would show one
    // far module twice, so this port gets just the default detection.
    if (!dual_dual && other && (other->flags & ELEM_REMOTE_PEER)) {
        default_port_detect(e, flags, forced_idc);
        return;
    }
    // The test of the flag makes this a one-time step: the offset is assigned and logged when the
    // far module first appears, not on each pass.
    if (ok && !(e->flags & ELEM_REMOTE_PEER) && c == 0) {
        e->flags |= ELEM_REMOTE_PEER;
        // The offset tells the remote behind trunk 3 of a dual installation from the one behind
        // trunk 2, and t1e1_side uses it to choose the route. In all other cases it is 0.
        e->remote_chassis_offset = p == T1E1_PORT_TRUNK3 && dual_dual ? 1 : 0;
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): detected remote slot: offset = %d\n", __func__, ll_name(e),
               static_cast<int>(e->remote_chassis_offset));
    }
    default_port_detect(e, flags, forced_idc);
}

// A remote slot: present while its trunk port sees the far module; the
// first time it takes the CO's bus position and identity.
void t1e1_remote_slot_detect(element *e, int flags, int forced_idc)
{
    element *trunk = e->remote_parent;
    SB_ASSERT_TEXT(trunk, "elem->remote_parent");
    element *co = trunk->parent;
    SB_ASSERT_TEXT(co, "elem->remote_parent->parent");
    // The trunk's flag is the link between the two detections: t1e1_trunk_detect sets or clears
    // it, and the remote slot follows from here on its own pass.
    if (!(trunk->flags & ELEM_REMOTE_PEER)) {
        e->flags &= ~ELEM_PRESENT;
        return;
    }
    // The detected mark is the low-level driver: set once, here.
    if (e->opslo != &asbt_opslo) {
        // A small image to begin with; t1e1_slot_plugin skips its full read while the image is
        // shorter than the register file.
        e->pout = reallocRegs(e->pout, T1E1_REMOTE_IMAGE, 8);
        // Bus position and device ids are the CO's, because the far module has no place on the
        // backplane: route commands and register writes go to the CO's device.
        e->i2c_channel = co->i2c_channel;
        e->i2c_speed = co->i2c_speed;
        e->main_devid = co->main_devid;
        e->xfer_devid = co->xfer_devid;
        e->_idc = co->_idc;
        e->idc = co->idc;
        // Storing the driver marks the copying as done, so later passes skip this block.
        e->opslo = &asbt_opslo;
        e->flags |= ELEM_PRESENT;
    }
    default_slot_detect(e, flags, forced_idc);
}

void t1e1_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_SLOT) {
        if (t1e1_is_remote(e))
            t1e1_remote_slot_detect(e, flags, forced_idc);
        else
            default_slot_detect(e, flags, forced_idc);
        return;
    }
    element *sl = t1e1_slot_of(e);
    // cpe starts at 1 so that an unread switch does not pass for a CO.
    uint32_t mode = 0, cpe = 1;
    // The far-module search runs for a fibre port of a local CO outside repeater mode. The chain
    // stops at the first condition that fails or does not read, and the port then gets the default
    // detection.
    if (!t1e1_is_remote(sl) && t1e1_is_fibre(e) && t1e1_jumper(sl, SLOT_MODE, &mode) == 0 &&
        mode != T1E1_MODE_REPEATER && t1e1_jumper(sl, SLOT_CPE, &cpe) == 0 && cpe == T1E1_SITE_CO) {
        t1e1_trunk_detect(e, flags, forced_idc);
        return;
    }
    default_port_detect(e, flags, forced_idc);
}

// The remote slot's table, by its CO's mode and the trunk that reaches it;
// modes 0 and 3 have none, so the slot's fields do not read.
const BitEntry *t1e1_remote_table(element *e)
{
    // For remote slots only: remote_parent is used below without a null test. t1e1_slot_plugin
    // asks for the table only after checking that the slot is remote.
    element *co = t1e1_co_of(e);
    uint32_t mode = T1E1_MODE_UNDEFINED, dual = 0;
    if (!co || t1e1_jumper(co, SLOT_MODE, &mode) != 0 || t1e1_jumper(co, SLOT_DUAL_REMOTE, &dual) != 0)
        return nullptr;
    if (mode != T1E1_MODE_DUAL && mode != T1E1_MODE_REDUNDANT)
        return nullptr;
    bool dual_dual = mode == T1E1_MODE_DUAL && dual;
    // The trunk decides the log text in either case, but it decides the table only with two
    // remotes. A single remote gets the same table over trunk 2 and over trunk 3.
    if (e->remote_parent->id == T1E1_PORT_TRUNK2) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): plugging in CPE A\n", __func__, ll_name(e));
        return dual_dual ? vx520_t1e1qz_cpe_a_bits : vx520_t1e1qz_single_bits;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): plugging in CPE B\n", __func__, ll_name(e));
    return dual_dual ? vx520_t1e1qz_cpe_b_bits : vx520_t1e1qz_single_bits;
}

// ---- port helpers -----------------------------------------------------------------------------

// The checks every setter starts with: manageable, then the value.
int t1e1_setter_checks(element *e, bool value_ok)
{
    // Both causes give the same refusal. Setters call this before looking at set_op, so a trial
    // set and a commit are judged alike.
    if (!is_manageable(e) || !value_ok)
        return CSL_REFUSED;
    return 0;
}

// A two-state getter's answer from one field: 3 set, 2 clear.
int t1e1_two_state(element *slot, uint32_t func, int32_t idx, int get_op, int32_t *value)
{
    // On a failed read the caller's value stays as it was and -1 is returned.
    uint32_t v = 0;
    if (t1e1_bit(slot, func, idx, get_op, &v) != 0)
        return -1;
    *value = v ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

// A field written at the commit: 0, or -1 when it has no writable row.
int t1e1_commit(element *slot, uint32_t func, int32_t idx, uint32_t value)
{
    // bitSet's different failures are folded into -1, so setters can chain several writes with ||
    // and stop at the first that fails.
    return bitSet(slot, func, idx, value, SET_OP_COMMIT) == 0 ? 0 : -1;
}

// The flush after the write is what lets a caller produce an edge. Two writes of 0 and 1 to one
// image bit without a flush between them could reach the module as a single 1.
int t1e1_commit_flush(element *slot, uint32_t func, int32_t idx, uint32_t value)
{
    if (t1e1_commit(slot, func, idx, value) != 0)
        return -1;
    generic_reg_flush(slot);
    return 0;
}

// The selectors of getters without a default and a jumper value.
bool t1e1_no_default_or_jumper(int get_op, int *rc)
{
    // True means that rc holds the final answer. For other selectors rc is left alone and the
    // getter goes on to read its field.
    if (get_op == GET_OP_DEFAULT)
        *rc = CSL_NO_DEFAULT;
    else if (get_op == GET_OP_JUMPER)
        *rc = CSL_NO_VALUE;
    else
        return false;
    return true;
}

// ---- port operations of both kinds ---------------------------------------------------------------

int t1e1_get_loopback(element *e, int32_t *value, int get_op)
{
    element *sl = t1e1_slot_of(e);
    if (to_port(e)->nl || get_op > GET_OP_OPER || get_op < GET_OP_DEFAULT)
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    // A far module's fibre port is looked up on the CO, since its loopback is commanded in the
    // CO's registers 230 and 231. The jumper selector is the exception and reads the far module's
    // own DIP switch.
    if (t1e1_is_remote(sl) && t1e1_is_fibre(e) && get_op != GET_OP_JUMPER) {
        // The far side's loopback shows on the CO's trunk of the same number.
        element *co = t1e1_co_of(sl);
        if (!co)
            return -1;
        int32_t trunk = sl->remote_parent->id;
        // With two remotes a far module has one trunk to the CO. CPE A behind trunk 2 answers for
        // its port 2, while its port 3 is reported as not supported.
        if (t1e1_dual_remotes(co) && trunk != e->id)
            return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
        // The operational field is read whichever of the remaining selectors was asked for,
        // because T1E1_TRUNK_LPBK has a status row and no control row.
        return t1e1_two_state(co, T1E1_TRUNK_LPBK, e->id, GET_OP_OPER, value);
    }
    return t1e1_two_state(sl, PORT_LOOPBACK, e->id, get_op, value);
}

// The value is checked for a trial set too; the field is written at the commit. On a far module
// the control row leads to the CO's register, for example bit 0 of 230 for port 2.
int t1e1_set_loopback(element *e, int32_t value, int set_op)
{
    element *sl = t1e1_slot_of(e);
    int rc = t1e1_setter_checks(e, value == TWO_STATE_OFF || value == TWO_STATE_ON);
    if (rc || set_op != SET_OP_COMMIT)
        return rc;
    return t1e1_commit(sl, PORT_LOOPBACK, e->id, value == TWO_STATE_ON ? 1 : 0);
}

// An unread switch answers false, the same as CO. Callers that must tell the two apart have to
// read the jumper themselves.
bool t1e1_is_cpe(element *slot)
{
    uint32_t cpe = 0;
    return t1e1_jumper(slot, SLOT_CPE, &cpe) == 0 && cpe != T1E1_SITE_CO;
}

int t1e1_get_enable(element *e, int32_t *value, int get_op)
{
    element *sl = t1e1_slot_of(e);
    *value = TWO_STATE_NOT_SUPPORTED;
    int rc = 0;
    if (t1e1_no_default_or_jumper(get_op, &rc))
        return rc;
    // A CPE's trunk transmitter cannot be switched from here, so the call succeeds with "not
    // supported" as its value.
    if (t1e1_is_fibre(e) && t1e1_is_cpe(sl))
        return 0;
    // The field says "transmitter disabled", so the sense is turned round: any nonzero value, such
    // as 5 on a trunk, means the port is off.
    uint32_t v = 0;
    if (t1e1_bit(sl, PORT_TXDIS, e->id, get_op, &v) != 0)
        return -1;
    *value = v ? TWO_STATE_OFF : TWO_STATE_ON;
    return 0;
}

int t1e1_set_enable(element *e, int32_t value, int set_op)
{
    element *sl = t1e1_slot_of(e);
    int rc = t1e1_setter_checks(e, value == TWO_STATE_OFF || value == TWO_STATE_ON);
    if (rc)
        return rc;
    bool remote = t1e1_is_remote(sl);
    // The trunk of a far module carries the management access to it, and switching its transmitter
    // is refused before set_op is considered.
    if (remote && t1e1_is_fibre(e))
        return CSL_REFUSED;
    if (remote) {
        // A copper port of a remote module cannot be switched while its
        // trunk is looped back.
        element *co = t1e1_co_of(sl);
        // Port 1 pairs with trunk 2 and port 4 with trunk 3, the same pairing the far-trunk rows
        // use for T1E1_REMOTE_TXDIS.
        int32_t trunk = e->id == T1E1_PORT_LINE1 ? T1E1_PORT_TRUNK2 : T1E1_PORT_TRUNK3;
        uint32_t looped = 0;
        // The refusal also applies to a trial set. A loopback state that does not read does not
        // block the change.
        if (co && t1e1_bit(co, T1E1_TRUNK_LPBK, trunk, GET_OP_OPER, &looped) == 0 && looped)
            return CSL_REFUSED;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    uint32_t field = value == TWO_STATE_OFF ? T1E1_TXDIS_TRUNK : 0;
    uint32_t mode = 0;
    // The remote tables have no control row for PORT_TXDIS. A far CPE's copper transmitter is
    // switched through the CO instead, by bit 2 of register 230 for port 1 or 231 for port 4.
    if (remote && t1e1_jumper(sl, SLOT_MODE, &mode) == 0 && mode != T1E1_MODE_REPEATER && t1e1_is_cpe(sl))
        return t1e1_commit(sl, T1E1_REMOTE_TXDIS, e->id, field);
    return t1e1_commit(sl, PORT_TXDIS, e->id, field);
}

int t1e1_get_lin(element *e, int32_t *value, int get_op)
{
    element *sl = t1e1_slot_of(e);
    // The factory default of LIN is the position of its DIP switch, so the default selector is
    // answered from the jumper.
    int op = get_op == GET_OP_DEFAULT ? GET_OP_JUMPER : get_op;
    uint32_t v = 0;
    if (t1e1_bit(sl, SLOT_LIN, 0, op, &v) != 0)
        return -1;
    *value = v ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

int t1e1_set_lin(element *e, int32_t value, int set_op)
{
    element *sl = t1e1_slot_of(e);
    int rc = t1e1_setter_checks(e, value == TWO_STATE_OFF || value == TWO_STATE_ON);
    if (rc || set_op != SET_OP_COMMIT)
        return rc;
    // One port owns the module's LIN; the interlocks keep the others equal.
    int32_t chassis = t1e1_chassis_number(sl);
    // Port 1 owns the setting in chassis 1 and 2, port 3 in chassis 3, where ports 1 and 2 are out
    // of use in a dual installation. Other ports accept a valid value and return 0 without
    // writing.
    bool owner = (e->id == T1E1_PORT_LINE1 && chassis <= T1E1_CHASSIS_A) ||
                 (e->id == T1E1_PORT_TRUNK3 && chassis == T1E1_CHASSIS_B);
    if (!owner)
        return 0;
    return t1e1_commit(sl, SLOT_LIN, 0, value == TWO_STATE_ON ? 1 : 0);
}

int t1e1_get_operational(element *e, int32_t *value)
{
    element *sl = t1e1_slot_of(e);
    // Mode and dual-remote switch are taken from the CO, because it is the CO's setting that
    // defines the installation. A remote slot that has lost its CO cannot be judged.
    element *co = t1e1_co_of(sl);
    if (!co)
        return -1;
    uint32_t mode = 0, dual = 0;
    if (t1e1_jumper(co, SLOT_MODE, &mode) != 0 || t1e1_jumper(co, SLOT_DUAL_REMOTE, &dual) != 0)
        return -1;
    const PortOps *ops = to_port(e)->port_ops;
    int32_t v = 0;
    // Loopback is tested first, and through the port's own operations, so copper and fibre ports
    // share this code. A getter that fails or answers "not supported" does not count as looped.
    if (ops->getLoopback(e, &v, GET_OP_OPER) == 0 && v != TWO_STATE_NOT_SUPPORTED && v != TWO_STATE_OFF) {
        *value = PORT_NOT_OPERATIONAL;
        return 0;
    }
    if (mode == T1E1_MODE_DUAL && dual && t1e1_dual_excluded(e)) {
        *value = PORT_NOT_OPERATIONAL;
        return 0;
    }
    // Only an explicit "off" makes the port not operational. A CPE's fibre port, whose enable
    // reads as "not supported", therefore counts as operational.
    int rc = ops->getEnable(e, &v, GET_OP_OPER);
    if (rc != 0)
        return rc;
    *value = v == TWO_STATE_OFF ? PORT_NOT_OPERATIONAL : PORT_OPERATIONAL;
    return 0;
}

// ---- copper port operations -----------------------------------------------------------------------

int t1e1_get_link(element *e, int32_t *value)
{
    element *sl = t1e1_slot_of(e);
    *value = PORT_LINK_NO_SIGNAL;
    // Signal is judged before link, which gives three states: no signal, signal without link, and
    // link. A link bit read without signal would mean nothing, so it is not even fetched.
    uint32_t sd = 0, link = 0;
    if (t1e1_bit(sl, PORT_SD, e->id, GET_OP_OPER, &sd) != 0)
        return -1;
    if (!sd)
        return 0;
    if (t1e1_bit(sl, PORT_LINK, e->id, GET_OP_OPER, &link) != 0)
        return -1;
    *value = link ? PORT_LINK_UP : PORT_LINK_SIGNAL_DETECT;
    return 0;
}

int t1e1_get_error_activity(element *e, int32_t *value)
{
    element *sl = t1e1_slot_of(e);
    *value = TWO_STATE_OFF;
    uint32_t sd = 0, prbs = 0, v = 0;
    if (t1e1_bit(sl, PORT_SD, e->id, GET_OP_OPER, &sd) != 0 ||
        t1e1_bit(sl, PORT_ERROR_SELECT, e->id, GET_OP_OPER, &prbs) != 0)
        return -1;
    // Without a signal there is nothing to count as an error, so the answer stays "off" however
    // the error source is selected.
    if (!sd)
        return 0;
    // The selected error source decides which bit is read: the pattern checker's error bit, or the
    // link bit when line errors are selected.
    if (t1e1_bit(sl, prbs ? T1E1_PRBS_ERROR : PORT_LINK, e->id, GET_OP_OPER, &v) != 0)
        return -1;
    // The two sources have opposite senses. The checker's bit reports an error when it is 1, the
    // link bit when it is 0.
    if (prbs ? v != 0 : v == 0)
        *value = TWO_STATE_ON;
    return 0;
}

int t1e1_get_trap_error_info(element *e, char *buf, int size)
{
    element *sl = t1e1_slot_of(e);
    uint32_t prbs = 0;
    // The pattern checker has precedence. When it is not selected, or the selection does not read,
    // the text follows the line type: code violations for E1, bipolar violations for T1.
    if (t1e1_bit(sl, PORT_ERROR_SELECT, e->id, GET_OP_OPER, &prbs) == 0 && prbs)
        return bounded_text(buf, size, "prbs.");
    int e1 = t1e1_is_e1(sl);
    if (e1 < 0)
        return -1;
    return bounded_text(buf, size, e1 ? "cv Exz." : "bpv Exz.");
}

// After the checks come three flushed writes: the pinout, the request at 0, the request at 1. The
// flush after the 0 is what creates the edge even if the request bit was still 1 from the previous
// change. A failure returns -1 with the earlier steps already written.
int t1e1_set_mdi_pinout(element *e, int32_t value, int set_op)
{
    element *sl = t1e1_slot_of(e);
    int rc = t1e1_setter_checks(e, value == T1E1_MDI || value == T1E1_MDIX);
    if (rc || set_op != SET_OP_COMMIT)
        return rc;
    // The line interface takes a new pinout on the rising edge of its request.
    if (t1e1_commit_flush(sl, PORT_MDI_SEL, e->id, value == T1E1_MDI ? 1 : 0) != 0 ||
        t1e1_commit_flush(sl, PORT_MDI_REQ, e->id, 0) != 0 || t1e1_commit_flush(sl, PORT_MDI_REQ, e->id, 1) != 0)
        return -1;
    return 0;
}

int t1e1_get_proto(element *e, int32_t *value, int get_op)
{
    element *sl = t1e1_slot_of(e);
    if (!t1e1_copper_code(e))
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    int op = get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER ? GET_OP_JUMPER : get_op;
    uint32_t ami = 0;
    int e1 = t1e1_is_e1(sl);
    if (e1 < 0 || t1e1_bit(sl, op == GET_OP_JUMPER ? SLOT_ENCODING : PORT_ENCODING, e->id, op, &ami) != 0)
        return -1;
    // One encoding bit covers both line types: set is AMI, clear is HDB3 on E1 and B8ZS on T1. The
    // line type itself comes from the slot's jumper.
    if (ami)
        *value = e1 ? T1E1_PROTO_E1_AMI : T1E1_PROTO_T1_AMI;
    else
        *value = e1 ? T1E1_PROTO_E1_HDB3 : T1E1_PROTO_T1_B8ZS;
    return 0;
}

int t1e1_set_proto(element *e, int32_t value, int set_op)
{
    element *sl = t1e1_slot_of(e);
    // Manageability is tested before the jumper is read, so an unmanaged port answers "refused"
    // and not an error even when its line type is unknown.
    if (!is_manageable(e))
        return CSL_REFUSED;
    int e1 = t1e1_is_e1(sl);
    if (e1 < 0)
        return -1;
    int32_t ami = e1 ? T1E1_PROTO_E1_AMI : T1E1_PROTO_T1_AMI;
    int32_t other = e1 ? T1E1_PROTO_E1_HDB3 : T1E1_PROTO_T1_B8ZS;
    // Only the two codes of the module's line type pass. On a T1 module 21 and 22 are accepted,
    // while 27 and 28 are refused although they are valid on E1.
    if (value != ami && value != other)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return t1e1_commit(sl, PORT_ENCODING, e->id, value == ami ? 1 : 0);
}

int t1e1_get_proto_capabilities(element *e, MIB_OctetString *value, int)
{
    element *sl = t1e1_slot_of(e);
    if (!t1e1_copper_code(e) || value->max_len < 1)
        return -1;
    int e1 = t1e1_is_e1(sl);
    if (e1 < 0)
        return -1;
    uint8_t caps[T1E1_PROTO_CAPS_SIZE] = {};
    // Bits count from the top of each byte. On T1, 21 gives 0x80 >> 5 = 0x04 and 22 gives 0x02, so
    // byte 2 becomes 0x06; on E1, 27 and 28 make byte 3 equal to 0x18.
    for (int32_t proto : {e1 ? T1E1_PROTO_E1_AMI : T1E1_PROTO_T1_AMI, e1 ? T1E1_PROTO_E1_HDB3 : T1E1_PROTO_T1_B8ZS})
        caps[proto / 8] |= static_cast<uint8_t>(0x80u >> (proto % 8));
    // A smaller buffer receives the leading bytes and cur_len tells how many. With less than three
    // bytes for T1, or four for E1, the set bits are cut off.
    uint32_t n = std::min<uint32_t>(value->max_len, T1E1_PROTO_CAPS_SIZE);
    memcpy(value->data, caps, n);
    value->cur_len = n;
    return 0;
}

int t1e1_get_error_select(element *e, int32_t *value, int get_op)
{
    element *sl = t1e1_slot_of(e);
    *value = TWO_STATE_NOT_SUPPORTED;
    int e1 = t1e1_is_e1(sl);
    if (e1 < 0)
        return -1;
    // The name of the line-error choice depends on the line type: code violations on E1, bipolar
    // violations on T1. It is also the default and the jumper answer.
    int32_t line = e1 ? T1E1_ERR_CV : T1E1_ERR_BPV;
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = line;
        return 0;
    }
    uint32_t prbs = 0;
    if (t1e1_bit(sl, PORT_ERROR_SELECT, e->id, get_op, &prbs) != 0)
        return -1;
    *value = prbs ? T1E1_ERR_PRBS : line;
    return 0;
}

uint32_t t1e1_pattern_stored(element *sl, int32_t port)
{
    // Without usable private memory the answer is 0, the "no pattern" selection.
    if (!sl->pmem || sl->pmem->nregs < T1E1_PMEM_SIZE)
        return 0;
    // The entries are laid out by port number, so ports 1 and 4 use offsets 0 and 3 of the area.
    return getReg(sl->pmem, T1E1_PMEM_PATTERN + port - 1);
}

int t1e1_get_prbs_caps(element *e, MIB_Array *value)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    if (!value || value->max_len < T1E1_PRBS_CAPS_SIZE) {
        sbmlog(LOG_ERR, nullptr, "%s: pattern capabilities need %u bytes\n", ll_name(e),
               static_cast<unsigned>(T1E1_PRBS_CAPS_SIZE));
        return -1;
    }
    // The whole buffer is cleared, not just the two bytes reported in cur_len. A port that is not
    // manageable returns the full length with no bit set, so no pattern is offered.
    memset(value->data, 0, value->max_len);
    if (is_manageable(e)) {
        value->data[0] |= T1E1_PRBS_CAPS_0;
        value->data[1] |= T1E1_PRBS_CAPS_1;
    }
    value->cur_len = T1E1_PRBS_CAPS_SIZE;
    return 0;
}

int t1e1_get_prbs_index(element *e, int32_t *value, int get_op)
{
    element *sl = t1e1_slot_of(e);
    int rc = 0;
    if (t1e1_no_default_or_jumper(get_op, &rc))
        return rc;
    // The stored byte is a position in t1e1_pattern_index: 0 gives index 1 (none), 1 gives 10, 2
    // gives 11 and 3 gives 4. A value beyond the table is reported as none.
    uint32_t stored = t1e1_pattern_stored(sl, e->id);
    *value = stored < std::size(t1e1_pattern_index) ? t1e1_pattern_index[stored] : T1E1_PRBS_NONE;
    return 0;
}

int t1e1_set_prbs_index(element *e, int32_t value, int set_op)
{
    element *sl = t1e1_slot_of(e);
    uint32_t stored = 0;
    // The search starts at 1, so "none" cannot be selected: stored stays 0 for it, as for an
    // unknown index, and the value is refused. Index 10, for example, is found at position 1.
    for (uint32_t i = 1; i < std::size(t1e1_pattern_index); i++)
        if (t1e1_pattern_index[i] == value)
            stored = i;
    int rc = t1e1_setter_checks(e, stored != 0);
    if (rc || set_op != SET_OP_COMMIT)
        return rc;
    if (!sl->pmem || sl->pmem->nregs < T1E1_PMEM_SIZE)
        return -1;
    // The choice is only remembered. The generator's registers change when t1e1_set_prbs_action
    // starts it, so a running pattern is not affected by a new selection.
    __setReg(sl->pmem, T1E1_PMEM_PATTERN + e->id - 1, stored);
    return 0;
}

int t1e1_get_prbs_action(element *e, int32_t *value, int get_op)
{
    element *sl = t1e1_slot_of(e);
    int rc = 0;
    if (t1e1_no_default_or_jumper(get_op, &rc))
        return rc;
    *value = TWO_STATE_NOT_SUPPORTED;
    uint32_t type = 0;
    // A port whose pattern field does not read is reported as "not supported" with a successful
    // return, unlike t1e1_get_prbs_status, which fails in that case.
    if (t1e1_bit(sl, PORT_PATTERN_TYPE, e->id, get_op, &type) != 0)
        return 0;
    *value = type ? T1E1_PRBS_START : T1E1_PRBS_STOP;
    return 0;
}

int t1e1_set_prbs_action(element *e, int32_t value, int set_op)
{
    element *sl = t1e1_slot_of(e);
    int rc = t1e1_setter_checks(e, true);
    if (rc || set_op != SET_OP_COMMIT)
        return rc;
    // Stopping is writing pattern type 0, with no load strobe. Any other value takes the start
    // path below, which writes the stored selection and then strobes it in; with nothing selected
    // that type is 0 too.
    if (value == T1E1_PRBS_STOP)
        return t1e1_commit(sl, PORT_PATTERN_TYPE, e->id, 0);
    // The generator takes the selection on the strobe's rising edge.
    if (t1e1_commit(sl, PORT_PATTERN_TYPE, e->id, t1e1_pattern_stored(sl, e->id)) != 0 ||
        t1e1_commit_flush(sl, T1E1_PATTERN_LOAD, e->id, 0) != 0 ||
        t1e1_commit_flush(sl, T1E1_PATTERN_LOAD, e->id, 1) != 0)
        return -1;
    return 0;
}

int t1e1_get_prbs_status(element *e, int32_t *value)
{
    element *sl = t1e1_slot_of(e);
    *value = TWO_STATE_NOT_SUPPORTED;
    // Taken from the line interface's status register, so it tells what the generator is running
    // and not what was requested.
    uint32_t type = 0;
    if (t1e1_bit(sl, PORT_PATTERN_TYPE, e->id, GET_OP_OPER, &type) != 0)
        return -1;
    *value = type ? T1E1_PRBS_GENERATING : T1E1_PRBS_IDLE;
    return 0;
}

// ---- fibre port operations ------------------------------------------------------------------------

int t1e1_fibre_get_speed(element *e, int32_t *value, int)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    *value = T1E1_SPEED_100;
    return 0;
}

int t1e1_get_select_link(element *e, int32_t *value, int get_op)
{
    element *sl = t1e1_slot_of(e);
    uint32_t mode = 0;
    // Trunk selection exists in redundant mode alone. A copper port, another mode or an unread
    // mode jumper is answered as "not supported".
    if (t1e1_copper_code(e) || t1e1_jumper(sl, SLOT_MODE, &mode) != 0 || mode != T1E1_MODE_REDUNDANT)
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    *value = TWO_STATE_NOT_SUPPORTED;
    int rc = 0;
    if (t1e1_no_default_or_jumper(get_op, &rc))
        return rc;
    uint32_t trunk3 = 0;
    if (t1e1_bit(sl, SLOT_ACTIVE_TRUNK, 0, get_op, &trunk3) != 0)
        return -1;
    // A single bit names the active trunk. With it set, port 3 is active and port 2 is standby;
    // with it clear, the roles are swapped.
    bool active = trunk3 ? e->id == T1E1_PORT_TRUNK3 : e->id == T1E1_PORT_TRUNK2;
    *value = active ? T1E1_LINK_ACTIVE : T1E1_LINK_STANDBY;
    return 0;
}

int t1e1_set_select_link(element *e, int32_t value, int set_op)
{
    element *sl = t1e1_slot_of(e);
    if (!is_manageable(e))
        return CSL_REFUSED;
    uint32_t mode = 0;
    // The trunks of a far module follow the CO, so selection is accepted on the fibre ports of a
    // local module alone.
    if (!t1e1_is_fibre(e) || t1e1_is_remote(sl))
        return CSL_REFUSED;
    if (t1e1_jumper(sl, SLOT_MODE, &mode) != 0)
        return -1;
    if (mode != T1E1_MODE_REDUNDANT)
        return CSL_REFUSED;
    // The question whether the object can be set at all is answered before the value is looked at,
    // since the value carries no meaning for this selector.
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (value != T1E1_LINK_STANDBY && value != T1E1_LINK_ACTIVE)
        return CSL_REFUSED_NOW;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // A request on either port is turned into "is port 2 to be active?". Port 2 to active and port
    // 3 to standby both give true and write 0; port 3 to active compares false with true, gives
    // false and writes 1.
    bool port2_active = (e->id == T1E1_PORT_TRUNK2) == (value == T1E1_LINK_ACTIVE);
    // The module switches on a rising edge of its trunk state machine while
    // the trunk enable is held.
    if (t1e1_commit(sl, SLOT_ACTIVE_TRUNK, 0, port2_active ? 0 : 1) != 0 ||
        t1e1_commit(sl, SLOT_TRUNK_ENABLE, 0, 1) != 0 || t1e1_commit_flush(sl, SLOT_TRUNK_SM, 0, 0) != 0 ||
        t1e1_commit(sl, SLOT_TRUNK_SM, 0, 1) != 0 || t1e1_commit_flush(sl, SLOT_TRUNK_ENABLE, 0, 0) != 0)
        return -1;
    return 0;
}

// The remote behind the other trunk answers for this one in dual-converter
// mode, when this trunk sees the far module too.
bool t1e1_rm_from_other_trunk(element *e, int get_op, element **far)
{
    element *sl = t1e1_slot_of(e);
    uint32_t mode = 0, ok = 0;
    // False sends the caller to the default answer: for other selectors, for copper ports, outside
    // dual-converter mode, or when this port has a far port of its own.
    if (get_op != GET_OP_OPER || !t1e1_is_fibre(e) || e->remote_link || t1e1_jumper(sl, SLOT_MODE, &mode) != 0 ||
        mode != T1E1_MODE_DUAL)
        return false;
    int32_t other_id = e->id == T1E1_PORT_TRUNK2 ? T1E1_PORT_TRUNK3 : T1E1_PORT_TRUNK2;
    element *other = findChild(sl, other_id, ELEMENT_PORT, 1);
    *far = other ? other->remote_link : nullptr;
    // True with a null far port means that this rule applies but there is no partner to name. This
    // happens when the other trunk has none, or when this trunk does not see a far module.
    if (!*far || t1e1_bit(sl, PORT_RM_OK, e->id, GET_OP_OPER, &ok) != 0 || !ok)
        *far = nullptr;
    return true;
}

int t1e1_get_rm_chassis(element *e, int32_t *value, int get_op)
{
    element *far = nullptr;
    if (!t1e1_rm_from_other_trunk(e, get_op, &far))
        return default_port_get_rm_chassis(e, value, get_op);
    // Without a partner the call still succeeds and the caller's value is left as it was. The slot
    // and port getters below do the same.
    if (far)
        *value = t1e1_chassis_number(far);
    return 0;
}

int t1e1_get_rm_slot(element *e, int32_t *value, int get_op)
{
    element *far = nullptr;
    if (!t1e1_rm_from_other_trunk(e, get_op, &far))
        return default_port_get_rm_slot(e, value, get_op);
    if (far)
        *value = static_cast<int32_t>(far->loc.idx[1]);
    return 0;
}

int t1e1_get_rm_port(element *e, int32_t *value, int get_op)
{
    element *far = nullptr;
    if (!t1e1_rm_from_other_trunk(e, get_op, &far))
        return default_port_get_rm_port(e, value, get_op);
    // The link known from the other trunk names the far port at that trunk's end. This trunk ends
    // at the far module's other fibre port, hence the swap of 2 and 3.
    if (far)
        *value = far->id == T1E1_PORT_TRUNK2 ? T1E1_PORT_TRUNK3 : T1E1_PORT_TRUNK2;
    return 0;
}

// Areas 0-3 come from the page copy; the page selects (writes) and the
// other areas have nothing here.
int t1e1_get_pluggables_data(element *e, int area, int, uint8_t *buf, int length)
{
    element *sl = t1e1_slot_of(e);
    if (area < 0 || area >= static_cast<int>(std::size(t1e1_area_offset)) || !buf || length <= 0 ||
        !t1e1_is_fibre(e) || !sl->pmem || sl->pmem->nregs < T1E1_PMEM_SIZE || sl->pmem->width != 8)
        return 0;
    int32_t from = t1e1_area_offset[area];
    // The copy stops at the end of the page, so the result may be shorter than asked for. It does
    // not stop at the next area: more than 64 bytes from area 0 run on into area 1.
    int n = std::min(length, T1E1_PAGE_SIZE - from);
    // One page is kept for each trunk, port 2's first and port 3's directly after it. The earlier
    // test for a fibre port keeps this index at 0 or 1.
    const uint8_t *page = sl->pmem->bank + T1E1_PMEM_PAGE + T1E1_PAGE_SIZE * (e->id - T1E1_PORT_TRUNK2);
    memcpy(buf, page + from, static_cast<size_t>(n));
    return n;
}

// ---- port element operations ----------------------------------------------------------------------

// A remote port that sees its trunk pairs with the CO's trunk port that
// reaches its module.
void t1e1_port_link(element *e)
{
    element *sl = t1e1_slot_of(e);
    element *trunk = sl->remote_parent;
    uint32_t ok = 0;
    // A local slot has no trunk above it and leaves at once. The test of trunk->remote_link lets
    // the first far port that sees its trunk take the pair; a second one does not replace it.
    if (!trunk || trunk->remote_link || t1e1_bit(sl, PORT_RM_OK, e->id, GET_OP_OPER, &ok) != 0 || !ok)
        return;
    // Both ends point at each other, and t1e1_port_unlink must clear both. A pointer left on the
    // trunk would refer to a port that has gone.
    e->remote_link = trunk;
    trunk->remote_link = e;
    trunk->flags |= ELEM_REMOTE_PEER;
}

int t1e1_copper_plugin(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    e->flags |= ELEM_KEEPS_CONFIG;
    t1e1_port_link(e);
    return default_port_plugin(e);
}

int t1e1_fibre_plugin(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    e->flags |= ELEM_KEEPS_CONFIG;
    // Pairing comes before the shared plug-in, so the link is already in place when that code
    // runs.
    t1e1_port_link(e);
    return sg_port_plugin(e);
}

// A linked remote port going away: its module's last gasp, when the CO saw
// its power fail, and the pair undone.  Other ports drop their far module.
void t1e1_port_unlink(element *e)
{
    element *sl = t1e1_slot_of(e);
    element *trunk = e->remote_link;
    if (!t1e1_is_remote(sl) || !trunk) {
        t1e1_clear_remote(e);
        return;
    }
    element *co = t1e1_co_of(sl);
    uint32_t fail = 0;
    // The far module can no longer be asked, so the CO's own status bit for that trunk decides:
    // bit 2 of register 207 for port 2, bit 3 for port 3. Without it the trap is not sent.
    if (!co || t1e1_bit(co, SLOT_PWR_FAIL, e->id, GET_OP_OPER, &fail) != 0)
        sbmlog(LOG_DEBUG, nullptr, "Lasp Gasp can not be confirmed.");
    else if (fail)
        slot_shutting_down_trap(T1E1_LAST_GASP_SEVERITY, sl, "Last gasp");
    trunk->remote_link = nullptr;
    e->remote_link = nullptr;
    // t1e1_remote_slot_detect looks at this flag: once it is clear, the remote slot loses its
    // present mark at its next detection.
    trunk->flags &= ~ELEM_REMOTE_PEER;
}

int t1e1_copper_plugout(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    t1e1_port_unlink(e);
    return default_port_plugout(e);
}

int t1e1_fibre_plugout(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    t1e1_port_unlink(e);
    return sg_port_plugout(e);
}

// Whether a port of this slot is polled at all: a local CPE's ports only
// outside the repeater mode, and then with the default poll alone.
// 1 poll, 0 the default poll only, -1 nothing.
int t1e1_port_poll_kind(element *sl)
{
    uint32_t cpe = 0, mode = 0;
    if (t1e1_jumper(sl, SLOT_CPE, &cpe) != 0 || t1e1_jumper(sl, SLOT_MODE, &mode) != 0)
        return -1;
    // A local CPE is managed from its CO, so its own ports get no module-specific polling. Local
    // CO modules and far modules of either setting fall through to the full poll.
    if (!t1e1_is_remote(sl) && cpe != T1E1_SITE_CO)
        return mode != T1E1_MODE_REPEATER ? 0 : -1;
    return 1;
}

int t1e1_copper_poll(element *e)
{
    element *sl = t1e1_slot_of(e);
    int kind = t1e1_port_poll_kind(sl);
    if (kind <= 0)
        return kind == 0 ? default_port_poll(e) : 0;
    uint32_t ais = 0;
    // Two bytes hold the last AIS state: the first for port 1, the second for port 4.
    int32_t at = T1E1_PMEM_AIS + (e->id == T1E1_PORT_LINE1 ? 0 : 1);
    if (sl->pmem && sl->pmem->nregs >= T1E1_PMEM_SIZE &&
        t1e1_bit(sl, PORT_RX_AIS, e->id, GET_OP_OPER, &ais) == 0) {
        // Traps are sent on a change and not on each poll. Going from 0 to 1 sends "detected", 1
        // to 0 sends "stopped", and an unchanged state sends nothing. If the AIS bit does not
        // read, this block is skipped and the old state is kept.
        uint32_t was = getReg(sl->pmem, at);
        if (ais && !was)
            port_errors_detected_trap(T1E1_AIS_SEVERITY, e, "AIS detected");
        else if (!ais && was)
            port_errors_stopped_trap(T1E1_AIS_SEVERITY, e);
        __setReg(sl->pmem, at, ais ? 1 : 0);
    }
    return default_port_poll(e);
}

// The pluggable's page through the cage's route, which the port's
// connection has open.
void t1e1_page_refresh(element *e, element *sl)
{
    if (!sl->pmem || sl->pmem->nregs < T1E1_PMEM_SIZE || sl->pmem->width != 8)
        return;
    // An empty cage has no page to read.
    uint32_t present = 1;
    // Only a definite "no pluggable" skips the read. If the presence bit itself does not read, the
    // page is tried anyway.
    if (t1e1_bit(sl, PORT_PO_PRESENT, e->id, GET_OP_OPER, &present) == 0 && !present)
        return;
    // The page is read into a local buffer first, so a short or failed read cannot leave a mixture
    // of old and new bytes in the copy served to others.
    uint8_t page[T1E1_PAGE_SIZE];
    i2c_cmd c = {0, sl->xfer_devid, 0, static_cast<uint32_t>(T1E1_PAGE_SIZE), 0, page};
    if (generic_i2c(sl, &c) != T1E1_PAGE_SIZE) {
        sbmlog(LOG_DEBUG, nullptr, "%s: pluggable page read failed\n", ll_name(e));
        return;
    }
    memcpy(sl->pmem->bank + T1E1_PMEM_PAGE + T1E1_PAGE_SIZE * (e->id - T1E1_PORT_TRUNK2), page, sizeof page);
}

int t1e1_fibre_poll(element *e)
{
    element *sl = t1e1_slot_of(e);
    int kind = t1e1_port_poll_kind(sl);
    if (kind <= 0)
        return kind == 0 ? default_port_poll(e) : 0;
    // Refreshed before the shared poll, so that code relying on the page copy sees this poll's
    // data.
    t1e1_page_refresh(e, sl);
    return sg_port_poll(e);
}

}  // namespace

// ---- exported operations ----------------------------------------------------------------------

int vx520_t1e1qz_con_open(element *e, uint32_t con_id)
{
    // A port opens nothing itself; routes are set up through its slot's operations.
    if (e->type == ELEMENT_PORT)
        return 0;
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // The transfer device is set to the routed address first. The branches that do not go through
    // a route replace it later.
    ll_set_xfer(e, T1E1_ROUTE_DEV);
    int side = t1e1_side(e);
    if (side < 0) {
        // Nothing may stay on 0x59 that the far module's reads would take.
        const uint8_t close[1] = {T1E1_ROUTE_CLOSE};
        t1e1_route_write(e, close, sizeof close);
        return -1;
    }
    uint32_t kind = con_kind(con_id);
    uint32_t sub = con_id & CON_NUMBER_MASK;
    uint8_t route;
    switch (kind) {
    case CON_KIND_EEPROM:
        // The local module's EEPROM needs no route and uses the standard open. For a far module
        // the same request goes through the route.
        if (side == 0)
            return asbt_con_open(e, con_id);
        route = T1E1_ROUTE_EEPROM[side];
        break;
    case T1E1_CON_KIND_3:
        route = T1E1_ROUTE_KIND3[side];
        break;
    case CON_KIND_CHILD:
        // The flash window belongs to the loader support and needs a register image; without one
        // the open fails. This has to be tested before the range check, since 0x20 is no port
        // sub-address.
        if (sub == T1E1_FLASH_SUBADDR)
            return e->pout && e->pout->nregs > 0 ? s3an_pe_slot_con_open(e, con_id) : -1;
        // The bound protects the table access below, which has four entries for each side.
        if (sub >= static_cast<uint32_t>(T1E1_TRUNK_PORTS)) {
            sbmlog(LOG_WARNING, nullptr, "%s: no route to sub-address 0x%x\n", ll_name(e), static_cast<unsigned>(sub));
            return -1;
        }
        // The sub-address is the port number less one. Port 3 is sub-address 2: route 0x08 on the
        // module itself, 0x48 behind trunk 2 and 0xC8 behind trunk 3.
        route = T1E1_ROUTE_PORT[side][sub];
        break;
    default:
        route = T1E1_ROUTE_OTHER[side];
        // For the module's own registers there is nothing behind the route to address, so
        // transfers go directly to its main device.
        if (side == 0)
            ll_set_xfer(e, e->main_devid);
        break;
    }
    const uint8_t open[2] = {T1E1_ROUTE_OPEN, route};
    // A partly written command counts as a failure, so no transfer starts on a route that may not
    // be set.
    return t1e1_route_write(e, open, sizeof open) < static_cast<int>(sizeof open) ? -1 : 0;
}

int vx520_t1e1qz_con_close(element *e, uint32_t con_id)
{
    element *sl = t1e1_slot_of(e);
    // This mirrors the open: the local EEPROM was opened without a route and is closed the same
    // way. A far module's EEPROM goes on to the route close below.
    if (e == sl && con_kind(con_id) == CON_KIND_EEPROM && !t1e1_is_remote(sl))
        return asbt_con_close(e, con_id);
    // The flash window shares 0x58 with every other module's.
    if (e == sl && con_id == T1E1_CON_FLASH)
        return e->pout && e->pout->nregs > 0 ? s3an_pe_slot_con_close(e, con_id) : 0;
    const uint8_t close[1] = {T1E1_ROUTE_CLOSE};
    // The result is not checked, and the close is reported as successful in any case.
    t1e1_route_write(sl, close, sizeof close);
    return 0;
}

int vx520_t1e1qz_i2c(element *e, i2c_cmd *request)
{
    element *sl = t1e1_slot_of(e);
    // The slot's transfer device is put back after the access, so a transfer does not disturb the
    // device chosen by the open connection.
    uint32_t saved = sl->xfer_devid;
    // Zero means "not given" for target, device and speed; each is filled in from the slot, with
    // the speed taken from the element itself when it has one. The request is changed in place, so
    // a caller that reuses it finds the filled-in values.
    if (request->target == 0)
        request->target = static_cast<uint32_t>(sl->i2c_channel);
    if (request->dev == 0)
        request->dev = sl->xfer_devid;
    if (!(request->flags & I2C_F_SPEED_MASK))
        request->flags |= static_cast<uint32_t>(e->i2c_speed ? e->i2c_speed : sl->i2c_speed) & I2C_F_SPEED_MASK;
    // A remote module's registers are read through the route; its writes go
    // to the CO, which passes them on.
    if (t1e1_is_remote(sl) && !(request->flags & I2C_F_WRITE))
        request->dev = T1E1_ROUTE_DEV;
    // A slot without a channel number still has target 0 at this point and is addressed on the
    // backplane.
    if (request->target == 0)
        request->target = TARGET_BACKPLANE;
    int rc = i2c_access(request);
    sl->xfer_devid = saved;
    return rc;
}

int vx520_t1e1qz_get_manageable(element *e)
{
    element *sl = t1e1_slot_of(e);
    if (!default_slot_get_manageable(sl))
        return 0;
    uint32_t mode = 0, cpe = 0;
    // A repeater stands alone, so neither its CO/CPE switch nor a CO is consulted once the default
    // rule has agreed.
    if (t1e1_jumper(sl, SLOT_MODE, &mode) == 0 && mode == T1E1_MODE_REPEATER)
        return 1;
    // A local module is managed when it is the CO. A local CPE, or one whose switch does not read,
    // is not.
    if (!t1e1_is_remote(sl))
        return t1e1_jumper(sl, SLOT_CPE, &cpe) == 0 && cpe == T1E1_SITE_CO ? 1 : 0;
    element *co = t1e1_co_of(sl);
    uint32_t co_cpe = 0, co_disabled = 0;
    // A far module is closed to management when the module in front of it is itself set as CPE or
    // has management switched off. If the CO is gone or its switches do not read, this rule does
    // not apply.
    if (co && t1e1_jumper(co, SLOT_CPE, &co_cpe) == 0 && t1e1_jumper(co, SLOT_MNG_DISABLE, &co_disabled) == 0 &&
        (co_cpe || co_disabled))
        return 0;
    // This last rule concerns single ports: the slot of a dual installation stays manageable
    // although two of its ports do not.
    if (e->type == ELEMENT_PORT && t1e1_dual_remotes(co) && t1e1_dual_excluded(e))
        return 0;
    return 1;
}

namespace {

// The first port of a slot (lowest id), or none.
element *t1e1_first_port(element *slot)
{
    // The first port met in the list is returned, so "lowest id" depends on the child list being
    // kept in port order.
    for (list_head *l = slot->children.next; l != &slot->children; l = l->next) {
        element *kid = list_entry(l, element, siblings);
        if (kid->type == ELEMENT_PORT)
            return kid;
    }
    return nullptr;
}

}  // namespace

int vx520_t1e1qz_chain_csl_adjust(element *e, csldb *db, csl_entry *entry, int set_op, t1e1_csl_rule rule)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    element *sl = e->parent;
    // Without a slot above the port, or without a CO, the result is null, and the port's own rule
    // runs alone below.
    element *co = sl && sl->type == ELEMENT_SLOT ? t1e1_co_of(sl) : nullptr;
    // Only this module's installations chain; another module's port has
    // its rule alone.
    const module_row *row = co ? to_slot(co)->row : nullptr;
    if (!row || row->driver != &vx520_t1e1qz_driver)
        return rule(e, db, entry, set_op);
    uint32_t mode = 0, dual = 0;
    if (t1e1_jumper(co, SLOT_MODE, &mode) != 0 || t1e1_jumper(co, SLOT_DUAL_REMOTE, &dual) != 0)
        return -1;
    // With two remotes, a change on one side has to suit the other. A port in chassis 3 is checked
    // against the CO's first port; any other port is checked against the first port of the module
    // behind trunk 3, when there is one.
    if (mode == T1E1_MODE_DUAL && dual) {
        element *target = nullptr;
        if (t1e1_chassis_number(e) == T1E1_CHASSIS_B) {
            target = t1e1_first_port(co);
        } else {
            element *trunk3 = findChild(co, T1E1_PORT_TRUNK3, ELEMENT_PORT, 0);
            if (trunk3 && trunk3->remote_child)
                target = t1e1_first_port(trunk3->remote_child);
        }
        if (target) {
            // The other side's rule runs first, and a nonzero result ends the call, so the port's
            // own rule is applied only when the other side accepted the entry.
            int rc = rule(target, db, entry, set_op);
            if (rc != 0)
                return rc;
        }
    }
    return rule(e, db, entry, set_op);
}

// ---- bit table ----------------------------------------------------------------------------------

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;
// For switches whose raw bit has the opposite sense: a raw 1 then reads as 0.
constexpr uint32_t DIP_INV = BIT_KIND_JUMPER | BIT_INVERT;

// The arguments are field, register, lowest bit, index and flags. The index is the port number for
// port fields and 0 for most slot fields.
#define T1E1_ROW(f, r, b, i, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}
// A field of n bits from bit b up.
#define T1E1_FIELD(f, r, b, n, i, fl) T1E1_ROW(f, r, b, i, (fl) | bit_width(n))
// Every table must end with this row, since a table carries no length of its own.
#define T1E1_END T1E1_ROW(FUNC_END, 0, 0, 0, 0)

// The DIP switches bit by bit, as jumper fields.
const BitEntry t1e1_switches[] = {
    T1E1_ROW(SW1_F01, T1E1_REG_DIP1, 0, 0, DIP), T1E1_ROW(SW1_F02, T1E1_REG_DIP1, 1, 0, DIP_INV),
    T1E1_ROW(SW1_F03, T1E1_REG_DIP1, 2, 0, DIP), T1E1_ROW(SW1_F04, T1E1_REG_DIP1, 3, 0, DIP),
    T1E1_ROW(SW1_F05, T1E1_REG_DIP1, 4, 0, DIP), T1E1_ROW(SW1_F06, T1E1_REG_DIP1, 5, 0, DIP_INV),
    T1E1_ROW(SW1_F07, T1E1_REG_DIP1, 6, 0, DIP_INV), T1E1_ROW(SW1_F08, T1E1_REG_DIP1, 7, 0, DIP),
    T1E1_ROW(SW2_F01, T1E1_REG_DIP2, 0, 0, DIP), T1E1_ROW(SW2_F02, T1E1_REG_DIP2, 1, 0, DIP),
    T1E1_ROW(SW2_F03, T1E1_REG_DIP2, 2, 0, DIP_INV), T1E1_ROW(SW2_F04, T1E1_REG_DIP2, 3, 0, DIP),
    T1E1_ROW(SW2_F05, T1E1_REG_DIP2, 4, 0, DIP), T1E1_ROW(SW2_F06, T1E1_REG_DIP2, 5, 0, DIP),
    T1E1_ROW(SW2_F07, T1E1_REG_DIP2, 6, 0, DIP_INV), T1E1_ROW(SW2_F08, T1E1_REG_DIP2, 7, 0, DIP),
    T1E1_ROW(SW3_F01, T1E1_REG_DIP3, 0, 0, DIP_INV), T1E1_ROW(SW3_F02, T1E1_REG_DIP3, 1, 0, DIP_INV),
    T1E1_ROW(SW3_F03, T1E1_REG_DIP3, 2, 0, DIP_INV), T1E1_ROW(SW3_F04, T1E1_REG_DIP3, 3, 0, DIP_INV),
    T1E1_ROW(SW3_F05, T1E1_REG_DIP3, 4, 0, DIP_INV), T1E1_ROW(SW3_F06, T1E1_REG_DIP3, 5, 0, DIP_INV),
    T1E1_ROW(SW3_F07, T1E1_REG_DIP3, 6, 0, DIP), T1E1_ROW(SW3_F08, T1E1_REG_DIP3, 7, 0, DIP),
    T1E1_END,
};

}  // namespace

// The status and DIP rows every table of the module shares (a remote
// module's are its own register file's, read through the route).
#define T1E1_STATUS_ROWS                                                                                            \
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,                  \
     .follow = t1e1_switches},                                                                                      \
    T1E1_ROW(PORT_TX_FAIL, T1E1_REG_TRUNK2, 4, 2, ST), T1E1_ROW(PORT_SD, T1E1_REG_TRUNK2, 3, 2, ST),                 \
    T1E1_ROW(PORT_LINK, T1E1_REG_TRUNK2, 1, 2, ST), T1E1_ROW(PORT_PO_PRESENT, T1E1_REG_TRUNK2, 0, 2, ST),            \
    T1E1_ROW(PORT_TX_FAIL, T1E1_REG_TRUNK3, 4, 3, ST), T1E1_ROW(PORT_SD, T1E1_REG_TRUNK3, 3, 3, ST),                 \
    T1E1_ROW(PORT_LINK, T1E1_REG_TRUNK3, 1, 3, ST), T1E1_ROW(PORT_PO_PRESENT, T1E1_REG_TRUNK3, 0, 3, ST),            \
    T1E1_ROW(PORT_SD, T1E1_REG_LINE1, 3, 1, ST), T1E1_ROW(PORT_RX_AIS, T1E1_REG_LINE1, 2, 1, ST),                    \
    T1E1_ROW(PORT_LINK, T1E1_REG_LINE1, 1, 1, ST),                                                                  \
    T1E1_ROW(PORT_SD, T1E1_REG_LINE4, 3, 4, ST), T1E1_ROW(PORT_RX_AIS, T1E1_REG_LINE4, 2, 4, ST),                    \
    T1E1_ROW(PORT_LINK, T1E1_REG_LINE4, 1, 4, ST),                                                                  \
    T1E1_ROW(PORT_TXDIS, T1E1_REG_TXDIS, 3, 4, ST), T1E1_ROW(PORT_TXDIS, T1E1_REG_TXDIS, 2, 1, ST),                  \
    T1E1_FIELD(PORT_DD_LED_ON, T1E1_REG_LEDS_A, 6, 2, 3, ST), T1E1_FIELD(PORT_LED_ON, T1E1_REG_LEDS_A, 4, 2, 3, ST), \
    T1E1_FIELD(PORT_DD_LED_ON, T1E1_REG_LEDS_A, 2, 2, 2, ST), T1E1_FIELD(PORT_LED_ON, T1E1_REG_LEDS_A, 0, 2, 2, ST), \
    T1E1_FIELD(SLOT_RNM_LED, T1E1_REG_LEDS_B, 6, 2, 2, ST), T1E1_FIELD(PORT_LED_ON, T1E1_REG_LEDS_B, 4, 2, 4, ST),   \
    T1E1_FIELD(SLOT_RNM_LED, T1E1_REG_LEDS_B, 2, 2, 1, ST), T1E1_FIELD(PORT_LED_ON, T1E1_REG_LEDS_B, 0, 2, 1, ST),   \
    T1E1_ROW(SLOT_ACTIVE_TRUNK, T1E1_REG_TRUNK_ST, 6, 0, ST), T1E1_ROW(SLOT_BLINK_ALL, T1E1_REG_TRUNK_ST, 4, 0, ST), \
    T1E1_ROW(SLOT_LIN, T1E1_REG_TRUNK_ST, 1, 0, ST),                                                                \
    T1E1_ROW(SLOT_DUAL_REMOTE, T1E1_REG_DIP1, 7, 0, DIP), T1E1_ROW(SLOT_CPE, T1E1_REG_DIP1, 6, 0, DIP_INV),          \
    T1E1_ROW(SLOT_LIN, T1E1_REG_DIP1, 3, 0, DIP), T1E1_ROW(SLOT_ENCODING, T1E1_REG_DIP1, 2, 0, DIP),                 \
    T1E1_ROW(SLOT_TDM_IF, T1E1_REG_DIP1, 1, 0, DIP), T1E1_ROW(SLOT_MNG_DISABLE, T1E1_REG_DIP1, 0, 0, DIP_INV),       \
    T1E1_ROW(PORT_PATTERN_TYPE, T1E1_REG_DIP2, 7, 4, DIP), T1E1_ROW(PORT_RX_SENS, T1E1_REG_DIP2, 6, 4, DIP),         \
    T1E1_ROW(PORT_LOOPBACK, T1E1_REG_DIP2, 5, 3, DIP), T1E1_ROW(PORT_LOOPBACK, T1E1_REG_DIP2, 4, 4, DIP),            \
    T1E1_ROW(PORT_PATTERN_TYPE, T1E1_REG_DIP2, 3, 1, DIP), T1E1_ROW(PORT_RX_SENS, T1E1_REG_DIP2, 2, 1, DIP),         \
    T1E1_ROW(PORT_LOOPBACK, T1E1_REG_DIP2, 1, 2, DIP), T1E1_ROW(PORT_LOOPBACK, T1E1_REG_DIP2, 0, 1, DIP),            \
    T1E1_ROW(PORT_MDI_SEL, T1E1_REG_DIP3, 5, 4, DIP), T1E1_ROW(PORT_MDI_SEL, T1E1_REG_DIP3, 4, 1, DIP),              \
    T1E1_ROW(PORT_TERMINATION, T1E1_REG_DIP3, 3, 4, DIP), T1E1_ROW(PORT_TERMINATION, T1E1_REG_DIP3, 2, 1, DIP),      \
    T1E1_FIELD(SLOT_MODE, T1E1_REG_DIP3, 0, 2, 0, DIP),                                                             \
    T1E1_ROW(PORT_LOOPBACK, T1E1_REG_TRUNK2_CTL, 7, 2, ST),                                                         \
    T1E1_FIELD(SLOT_DUAL_REMOTE_TOPOLOGY, T1E1_REG_TRUNK2_CTL, 2, 2, 2, ST),                                         \
    T1E1_ROW(PORT_LOOPBACK, T1E1_REG_TRUNK3_CTL, 7, 3, ST),                                                         \
    T1E1_FIELD(SLOT_DUAL_REMOTE_TOPOLOGY, T1E1_REG_TRUNK3_CTL, 2, 2, 3, ST),                                         \
    T1E1_ROW(SLOT_REMOTE_CO, T1E1_REG_REMOTE, 7, 3, ST), T1E1_ROW(SLOT_REMOTE_CO, T1E1_REG_REMOTE, 6, 2, ST),        \
    T1E1_ROW(SLOT_PWR_FAIL, T1E1_REG_REMOTE, 3, 3, ST), T1E1_ROW(SLOT_PWR_FAIL, T1E1_REG_REMOTE, 2, 2, ST),          \
    T1E1_ROW(PORT_RM_OK, T1E1_REG_REMOTE, 1, 3, ST), T1E1_ROW(PORT_RM_OK, T1E1_REG_REMOTE, 0, 2, ST),                \
    T1E1_LINE_STATUS_ROWS(1, T1E1_REG_LINE1_ST_A, T1E1_REG_LINE1_ST_B),                                             \
    T1E1_LINE_STATUS_ROWS(4, T1E1_REG_LINE4_ST_A, T1E1_REG_LINE4_ST_B),                                             \
    T1E1_ROW(T1E1_TRUNK_LPBK, T1E1_REG_LPBK2, 0, 2, ST), T1E1_ROW(T1E1_TRUNK_LPBK, T1E1_REG_LPBK3, 0, 3, ST),        \
    T1E1_ROW(HW_CONFIGURED, T1E1_REG_MARK, 7, 0, ST), T1E1_FIELD(FPGA_VERSION, T1E1_REG_VERSION, 0, 8, 0, ST)

// The line interface of a copper port as it runs (registers 212/213 for
// port 1, 214/215 for port 4).
#define T1E1_LINE_STATUS_ROWS(p, a, b)                                                                             \
    T1E1_FIELD(PORT_GAIN_SELECT, a, 6, 2, p, ST), T1E1_ROW(PORT_RX_SENS, a, 5, p, ST),                              \
    T1E1_FIELD(PORT_CABLE_LEN, a, 2, 3, p, ST), T1E1_FIELD(PORT_PATTERN_TYPE, a, 0, 2, p, ST),                      \
    T1E1_ROW(T1E1_PRBS_ERROR, b, 7, p, ST), T1E1_ROW(PORT_ERROR_SELECT, b, 5, p, ST),                               \
    T1E1_ROW(PORT_ENCODING, b, 4, p, ST), T1E1_ROW(PORT_TERMINATION, b, 3, p, ST),                                 \
    T1E1_ROW(PORT_MDI_SEL, b, 2, p, ST), T1E1_ROW(PORT_MDI_REQ, b, 1, p, ST), T1E1_ROW(PORT_LOOPBACK, b, 0, p, ST)

// The line settings of a copper port (208/209 for port 1, 210/211 for port 4
// on the module; a remote module's through the CO's 226-229).
#define T1E1_LINE_CONTROL_ROWS(p, a, b)                                                                            \
    T1E1_FIELD(PORT_GAIN_SELECT, a, 6, 2, p, CTL), T1E1_ROW(PORT_RX_SENS, a, 5, p, CTL),                            \
    T1E1_FIELD(PORT_CABLE_LEN, a, 2, 3, p, CTL), T1E1_FIELD(PORT_PATTERN_TYPE, a, 0, 2, p, CTL),                    \
    T1E1_ROW(PORT_OVERRIDE_ENABLE, b, 7, p, CTL), T1E1_ROW(PORT_ERROR_UPDATE, b, 6, p, CTL),                        \
    T1E1_ROW(PORT_ERROR_SELECT, b, 5, p, CTL), T1E1_ROW(PORT_ENCODING, b, 4, p, CTL),                               \
    T1E1_ROW(PORT_TERMINATION, b, 3, p, CTL), T1E1_ROW(PORT_MDI_SEL, b, 2, p, CTL),                                 \
    T1E1_ROW(PORT_MDI_REQ, b, 1, p, CTL), T1E1_ROW(PORT_LOOPBACK, b, 0, p, CTL)

// The slot's trunk-selection and override controls (197 on the module).
#define T1E1_SLOT_CONTROL_ROWS(r)                                                                                  \
    T1E1_ROW(SLOT_TRUNK_ENABLE, r, 7, 0, CTL), T1E1_ROW(SLOT_ACTIVE_TRUNK, r, 6, 0, CTL),                           \
    T1E1_ROW(SLOT_TRUNK_SM, r, 5, 0, CTL), T1E1_ROW(SLOT_BLINK_ALL, r, 4, 0, CTL), T1E1_ROW(SLOT_LIN, r, 1, 0, CTL), \
    T1E1_ROW(SLOT_OVERRIDE_ENABLE, r, 0, 0, CTL)

// One field may have several rows that differ in kind. PORT_LOOPBACK of port 2 is read at register
// 202 bit 7, written at bit 0 of the same register and taken from register 200 bit 1 for the DIP
// switch. The status rows are shared; the control rows here are the module's own registers.
const BitEntry vx520_t1e1qz_bits[] = {
    T1E1_STATUS_ROWS,
    T1E1_FIELD(PORT_TXDIS, T1E1_REG_TRUNK2, 5, 3, 2, CTL),
    T1E1_FIELD(PORT_TXDIS, T1E1_REG_TRUNK3, 5, 3, 3, CTL),
    T1E1_ROW(PORT_TXDIS, T1E1_REG_LINE1, 5, 1, CTL),
    T1E1_ROW(PORT_TXDIS, T1E1_REG_LINE4, 5, 4, CTL),
    T1E1_FIELD(SLOT_RESET1, T1E1_REG_RESET1, 0, 8, 0, CTL),
    T1E1_FIELD(SLOT_RESET2, T1E1_REG_RESET2, 0, 8, 0, CTL),
    T1E1_SLOT_CONTROL_ROWS(T1E1_REG_TRUNK_CTL),
    T1E1_ROW(PORT_OVERRIDE_ENABLE, T1E1_REG_TRUNK2_CTL, 1, 2, CTL),
    T1E1_ROW(PORT_LOOPBACK, T1E1_REG_TRUNK2_CTL, 0, 2, CTL),
    T1E1_ROW(PORT_OVERRIDE_ENABLE, T1E1_REG_TRUNK3_CTL, 1, 3, CTL),
    T1E1_ROW(PORT_LOOPBACK, T1E1_REG_TRUNK3_CTL, 0, 3, CTL),
    T1E1_ROW(T1E1_PATTERN_LOAD, T1E1_REG_REMOTE, 5, 4, CTL),
    T1E1_ROW(T1E1_PATTERN_LOAD, T1E1_REG_REMOTE, 4, 1, CTL),
    T1E1_LINE_CONTROL_ROWS(1, T1E1_REG_LINE1_A, T1E1_REG_LINE1_B),
    T1E1_LINE_CONTROL_ROWS(4, T1E1_REG_LINE4_A, T1E1_REG_LINE4_B),
    T1E1_ROW(HW_CONFIGURED, T1E1_REG_MARK, 7, 0, CTL),
    T1E1_END,
};

// A remote module's controls go to the CO, which passes them on: the slot's
// in 232/234/236 (CPE A, or the one remote) or 233/235/237 (CPE B), port
// 1's line in 226/227, port 4's in 228/229, the trunks' in 230/231.
constexpr uint32_t T1E1_REG_FAR_LINE1_A = 226, T1E1_REG_FAR_LINE1_B = 227;
constexpr uint32_t T1E1_REG_FAR_LINE4_A = 228, T1E1_REG_FAR_LINE4_B = 229;
// The same two registers are read as T1E1_TRUNK_LPBK: a loopback commanded for a far trunk at bit
// 0 is what the CO then shows for the trunk of that number.
constexpr uint32_t T1E1_REG_FAR_TRUNK2 = 230, T1E1_REG_FAR_TRUNK3 = 231;
constexpr uint32_t T1E1_REG_FAR_SLOT_A = 232, T1E1_REG_FAR_SLOT_B = 233;
constexpr uint32_t T1E1_REG_FAR_MARK_A = 234, T1E1_REG_FAR_MARK_B = 235;
constexpr uint32_t T1E1_REG_FAR_RESET_A = 236, T1E1_REG_FAR_RESET_B = 237;

// Both reset fields land in one register for a far module, whereas the module itself has a
// register for each, 62 and 63.
#define T1E1_FAR_SLOT_ROWS(slot, mark, reset)                                                                      \
    T1E1_SLOT_CONTROL_ROWS(slot), T1E1_ROW(HW_CONFIGURED, mark, 7, 0, CTL),                                         \
    T1E1_FIELD(SLOT_RESET1, reset, 0, 8, 0, CTL), T1E1_FIELD(SLOT_RESET2, reset, 0, 8, 0, CTL)
// The line settings have registers of their own for the far side, but the load strobe uses the
// same bit of register 207 as the local port 1.
#define T1E1_FAR_LINE1_ROWS                                                                                        \
    T1E1_LINE_CONTROL_ROWS(1, T1E1_REG_FAR_LINE1_A, T1E1_REG_FAR_LINE1_B),                                          \
    T1E1_ROW(T1E1_PATTERN_LOAD, T1E1_REG_REMOTE, 4, 1, CTL)
#define T1E1_FAR_LINE4_ROWS                                                                                        \
    T1E1_LINE_CONTROL_ROWS(4, T1E1_REG_FAR_LINE4_A, T1E1_REG_FAR_LINE4_B),                                          \
    T1E1_ROW(T1E1_PATTERN_LOAD, T1E1_REG_REMOTE, 5, 4, CTL)
// With register 230, copper port 1 and trunk 2, bit 2 disables the far port 1's transmitter, bit 1
// enables the trunk's override and bit 0 loops the trunk.
#define T1E1_FAR_TRUNK_ROWS(reg, copper, trunk)                                                                    \
    T1E1_ROW(T1E1_REMOTE_TXDIS, reg, 2, copper, CTL), T1E1_ROW(PORT_OVERRIDE_ENABLE, reg, 1, trunk, CTL),           \
    T1E1_ROW(PORT_LOOPBACK, reg, 0, trunk, CTL)

// One far module owns both trunks, so both copper lines and both trunk registers are its controls,
// together with the slot registers of the A set.
const BitEntry vx520_t1e1qz_single_bits[] = {
    T1E1_STATUS_ROWS,
    T1E1_FAR_SLOT_ROWS(T1E1_REG_FAR_SLOT_A, T1E1_REG_FAR_MARK_A, T1E1_REG_FAR_RESET_A),
    T1E1_FAR_LINE1_ROWS,
    T1E1_FAR_LINE4_ROWS,
    T1E1_FAR_TRUNK_ROWS(T1E1_REG_FAR_TRUNK2, 1, 2),
    T1E1_FAR_TRUNK_ROWS(T1E1_REG_FAR_TRUNK3, 4, 3),
    T1E1_END,
};

// The controls stop at port 1 and trunk 2, which fits t1e1_dual_excluded: ports 3 and 4 of this
// far module have no control rows here.
const BitEntry vx520_t1e1qz_cpe_a_bits[] = {
    T1E1_STATUS_ROWS,
    T1E1_FAR_SLOT_ROWS(T1E1_REG_FAR_SLOT_A, T1E1_REG_FAR_MARK_A, T1E1_REG_FAR_RESET_A),
    T1E1_FAR_LINE1_ROWS,
    T1E1_FAR_TRUNK_ROWS(T1E1_REG_FAR_TRUNK2, 1, 2),
    T1E1_END,
};

// The counterpart for the far module behind trunk 3: port 4, trunk 3 and the B set of slot
// registers. Mixing the two sets would send one far module's settings to the other.
const BitEntry vx520_t1e1qz_cpe_b_bits[] = {
    T1E1_STATUS_ROWS,
    T1E1_FAR_SLOT_ROWS(T1E1_REG_FAR_SLOT_B, T1E1_REG_FAR_MARK_B, T1E1_REG_FAR_RESET_B),
    T1E1_FAR_LINE4_ROWS,
    T1E1_FAR_TRUNK_ROWS(T1E1_REG_FAR_TRUNK3, 4, 3),
    T1E1_END,
};

// ---- DIP switches, overrides and tables ------------------------------------------------------------

namespace {

constexpr const char *SW_OFF_REQUIRED = "Off (Required)", *SW_ON_INVALID = "On (Invalid)";

// The first text belongs to field value 0, the second to 1, after any inversion in t1e1_switches.
// SW1_F02 is inverted: a raw 1 reads as 0 and shows "E1", in step with SLOT_TDM_IF, which reads
// the same raw bit without inversion as 1 for E1.
const dip_row t1e1_dip_rows[] = {
    {SW1_F01, 0, "Unmanaged", "Managed", "MNG", "SW1_1: NM Mgmt"},
    {SW1_F02, 0, "E1", "T1", "PROTOCOL", "SW1_2: TDM Protocol"},
    {SW1_F03, 0, "HDB3/B8ZS", "AMI", "PROTOCOL", "SW1_3: Encoding Protocol"},
    {SW1_F04, 0, "Disable", "Enable", "LIN", "SW1_4: LIN"},
    {SW1_F05, 0, "Off", "On", "SPARE 1", "SW1_5: Reserved"},
    {SW1_F06, 0, "Off", "On", "SPARE 2", "SW1_6: Reserved"},
    {SW1_F07, 0, "CO", "CPE", "LOCATION", "SW1_7: CO/CPE Mode"},
    {SW1_F08, 0, "1", "2", "CPE ID", "SW1_8: CPE Identifier"},
    {SW2_F01, 0, "Disable", "Enable", "L.LPBK1", "SW2_1: Port 1 Local Loopback"},
    {SW2_F02, 0, "Disable", "Enable", "R.LPBK1", "SW2_2: Port 2 Remote Loopback"},
    {SW2_F03, 0, "Short", "Long", "DIST1", "SW2_3: Port 1 Cable Length"},
    {SW2_F04, 0, "Disable", "Enable", "PRBS1", "SW2_4: Port 1 PRBS"},
    {SW2_F05, 0, "Disable", "Enable", "L.LPBK2", "SW2_5: Port 4 Local Loopback"},
    {SW2_F06, 0, "Disable", "Enable", "R.LPBK2", "SW2_6: Port 3 Remote Loopback"},
    {SW2_F07, 0, "Short", "Long", "DIST4", "SW2_7: Port 4 Cable Length"},
    {SW2_F08, 0, "Disable", "Enable", "PRBS4", "SW2_8: Port 4 PRBS"},
    {SW3_F01, 0, "Off", "On", "CC0", "SW3_1: Mode CC0"},
    {SW3_F02, 0, "Off", "On", "CC1", "SW3_2: Mode CC1"},
    {SW3_F03, 0, "120", "100", "TERM1", "SW3_3: Port 1 Termination"},
    {SW3_F04, 0, "120", "100", "TERM2", "SW3_4: Port 4 Termination"},
    {SW3_F05, 0, "MDI", "MDI-X", "CABLE1", "SW3_5: Port 1 MDI/MDI-X"},
    {SW3_F06, 0, "MDI", "MDI-X", "CABLE2", "SW3_6: Port 4 MDI/MDI-X"},
    {SW3_F07, 0, SW_OFF_REQUIRED, SW_ON_INVALID, "N/A", "SW3_7: Reserved"},
    {SW3_F08, 0, SW_OFF_REQUIRED, SW_ON_INVALID, "N/A", "SW3_8: Reserved"},
};

// This table gives ports 1 and 4 the copper driver and ports 2 and 3 the fibre driver. The end row
// is needed, as the list has no count.
const port_override t1e1_overrides[] = {
    {.port = T1E1_PORT_LINE1, .variant = 0, .code_source = 0, .code = T1E1_CODE_RJ48,
     .driver = &vx520_t1e1qz_copper_port_driver},
    {.port = T1E1_PORT_TRUNK2, .variant = 0, .code_source = 0, .code = T1E1_CODE_SFP,
     .driver = &vx520_t1e1qz_fibre_port_driver},
    {.port = T1E1_PORT_TRUNK3, .variant = 0, .code_source = 0, .code = T1E1_CODE_SFP,
     .driver = &vx520_t1e1qz_fibre_port_driver},
    {.port = T1E1_PORT_LINE4, .variant = 0, .code_source = 0, .code = T1E1_CODE_RJ48,
     .driver = &vx520_t1e1qz_copper_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// Members both port drivers share.
void t1e1_port_elem_ops_fill(ElementOps *ops)
{
    // Plug-in, plug-out and poll are left out here because copper and fibre ports differ in them;
    // each driver's table sets its own.
    ops->detect = t1e1_detect;
    ops->get_manageable = vx520_t1e1qz_get_manageable;
    ops->csl_adjust = vx520_t1e1qz_port_csl_adjust;
}

void t1e1_port_ops_fill(PortOps *ops)
{
    ops->getLoopback = t1e1_get_loopback;
    ops->setLoopback = t1e1_set_loopback;
    ops->getEnable = t1e1_get_enable;
    ops->setEnable = t1e1_set_enable;
    ops->getLIN = t1e1_get_lin;
    ops->setLIN = t1e1_set_lin;
    ops->getOperational = t1e1_get_operational;
}

// The table starts as a copy of the default operations, so a member not set here keeps its
// default. The copy is made during static initialisation, which requires the default table to be
// initialised by then.
const ElementOps t1e1_copper_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    t1e1_port_elem_ops_fill(&ops);
    ops.plugin = t1e1_copper_plugin;
    ops.plugout = t1e1_copper_plugout;
    ops.poll = t1e1_copper_poll;
    return ops;
}();

const PortOps t1e1_copper_ops = [] {
    PortOps ops = default_port_ops;
    t1e1_port_ops_fill(&ops);
    ops.getLink = t1e1_get_link;
    ops.getErrorActivity = t1e1_get_error_activity;
    ops.getTrapErrorInfo = t1e1_get_trap_error_info;
    // The operations named t1e1_line_ come from the shared line code; the others in this table are
    // this module's own variants.
    ops.getMDIPinout = t1e1_line_get_mdi_pinout;
    ops.setMDIPinout = t1e1_set_mdi_pinout;
    ops.getProto = t1e1_get_proto;
    ops.setProto = t1e1_set_proto;
    ops.getErrorSelect = t1e1_get_error_select;
    ops.setErrorSelect = t1e1_line_set_error_select;
    ops.getProtoCapabilities = t1e1_get_proto_capabilities;
    ops.getCableLen = t1e1_line_get_cable_len;
    ops.setCableLen = t1e1_line_set_cable_len;
    ops.getTermination = t1e1_line_get_termination;
    ops.setTermination = t1e1_line_set_termination;
    ops.getPrbsGenPatternCaps = t1e1_get_prbs_caps;
    ops.getPrbsGenPatternIndex = t1e1_get_prbs_index;
    ops.setPrbsGenPatternIndex = t1e1_set_prbs_index;
    ops.getPrbsGenAction = t1e1_get_prbs_action;
    ops.setPrbsGenAction = t1e1_set_prbs_action;
    ops.getPrbsGenStatus = t1e1_get_prbs_status;
    return ops;
}();

const ElementOps t1e1_fibre_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    t1e1_port_elem_ops_fill(&ops);
    ops.plugin = t1e1_fibre_plugin;
    ops.plugout = t1e1_fibre_plugout;
    ops.poll = t1e1_fibre_poll;
    ops.dump = sg_element_dump;
    ops.get_reg = sg_get_reg;
    ops.set_reg = sg_set_reg;
    return ops;
}();

const PortOps t1e1_fibre_ops = [] {
    PortOps ops = default_port_ops;
    // The cage's identification getters, then the extender's own.
    sg_port_ops_fill(&ops);
    // This must follow the cage's fill: both work on the same table and the later assignment wins,
    // so the order decides whose getter is used where they overlap.
    t1e1_port_ops_fill(&ops);
    ops.getSpeed = t1e1_fibre_get_speed;
    ops.getSelectLink = t1e1_get_select_link;
    ops.setSelectLink = t1e1_set_select_link;
    ops.getRMChassis = t1e1_get_rm_chassis;
    ops.getRMSlot = t1e1_get_rm_slot;
    ops.getRMPort = t1e1_get_rm_port;
    ops.getPluggablesData = t1e1_get_pluggables_data;
    return ops;
}();

}  // namespace

const port_driver vx520_t1e1qz_copper_port_driver = {.elem_ops = &t1e1_copper_elem_ops,
                                                     .port_ops = &t1e1_copper_ops};
const port_driver vx520_t1e1qz_fibre_port_driver = {.elem_ops = &t1e1_fibre_elem_ops, .port_ops = &t1e1_fibre_ops,
    .pluggable_devices = PLUGGABLE_DEVICES_NONE};

namespace {

// Local and remote slots share this one table. Operations that must differ between them test
// t1e1_is_remote at run time, as the plug-in, poll, detection and transfer functions do.
const ElementOps t1e1_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = t1e1_detect;
    ops.i2c = vx520_t1e1qz_i2c;
    ops.con_open = vx520_t1e1qz_con_open;
    ops.con_close = vx520_t1e1qz_con_close;
    ops.plugin = t1e1_slot_plugin;
    ops.plugout = s3an_slot_plugout;
    ops.poll = t1e1_slot_poll;
    ops.get_manageable = vx520_t1e1qz_get_manageable;
    ops.hardware_setup = t1e1_hardware_setup;
    ops.get_mark = t1e1_get_mark;
    ops.set_mark = t1e1_set_mark;
    ops.clear_mark = t1e1_clear_mark;
    ops.getNVAreaBanks = s3an_get_nvarea_banks;
    ops.getNVArea = t1e1_get_nvarea;
    ops.setNVArea = s3an_set_nvarea;
    ops.get_nv_area_info = s3an_get_nv_area_info;
    ops.loader_cmd = s3an_loader_cmd;
    return ops;
}();

const SlotOps t1e1_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = t1e1_set_reset;
    ops.getReset = t1e1_get_reset;
    ops.getOperationType = t1e1_get_operation_type;
    ops.getRedundancy = t1e1_get_redundancy;
    ops.getUpgradable = t1e1_get_upgradable;
    ops.getLedColor = t1e1_get_led_color;
    ops.getLedDescription = t1e1_get_led_description;
    return ops;
}();

}  // namespace

// Access family 2, a converter (operation type 3); the whole register file
// is the output image.
const slot_driver vx520_t1e1qz_driver = {
    .reset = 2,
    .operation_type = 3,
    .portmap_variant = 0,
    .led_count = T1E1_LEDS,
    .port_data_rows = 4,
    .model_suffix = 0,
    .pout_count = T1E1_REGS,
    .pin_count = 0,
    .slot_ops = &t1e1_slot_ops,
    .elem_ops = &t1e1_slot_elem_ops,
    .bits = vx520_t1e1qz_bits,
    .overrides = t1e1_overrides,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = t1e1_dip_rows,
    .dip_count = static_cast<int32_t>(std::size(t1e1_dip_rows)),
    .far_end = t1e1_far_end,
};
