// The four-port 3G repeater module (board id 436, vx520_fjw3g_3r_driver).
// Four SFP cages; a cross-point in the module FPGA forwards each port to a
// port "zone" chosen by software or by DIP switches, through clock and data
// recovery set up per port for the selected protocol.  In redundant mode
// ports 1-2 and 3-4 form protected pairs whose active member the select
// link (or a DIP switch) picks.
//
// The cross-point and CDR settings live in a second register device (0x50)
// behind the module's proxy engine.  pmem 0-255 mirrors it (bank 5, bus
// target 5); pmem 256-261 exist only here and hold the administrative
// state between polls: the cached redundancy, zones, enables, select links
// and loopbacks.  Every change of that state runs the zone fix-up, which
// derives the hardware enable and zone registers from it.
#include "sbtd/slots/advanced/vx520_fjw3g_3r.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/advanced/vx520_converter.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

#include <cstdio>
#include <iterator>
#include <string>

namespace {

// ---- registers (pout, 8-bit) --------------------------------------------------------------------
constexpr uint32_t FJ_REG_CHILD = 4;
constexpr uint32_t FJ_REG_CHANGED = 8;
// The port stride is one register, so ports 1 to 4 sit in registers 24 to 27.
constexpr uint32_t FJ_REG_PORT1 = 24;         // + p - 1
constexpr uint32_t FJ_REG_TXEN1 = 72;
// The stride of four bits runs on into the next register: ports 1 and 2 use bits 2-3 and 6-7 of
// register 136, ports 3 and 4 the same bits of 137.
constexpr uint32_t FJ_REG_DD_LED = 136;       // four bits per port from bit 2
constexpr uint32_t FJ_REG_CONTROL = 209;      // 0 241, 1-2 239, 3 redundancy, 5-6 239 in force, 7 242
constexpr uint32_t FJ_REG_DIP1 = 210;
constexpr uint32_t FJ_REG_DIP2 = 211;
constexpr uint32_t FJ_REG_XP = 213;
constexpr uint32_t FJ_REG_PE_DEVID = 214, FJ_REG_PE_OFFSET = 215, FJ_REG_PE_SIZE = 216, FJ_REG_PE = 217;
constexpr uint32_t FJ_REG_PORT_CTL = 221;
// Select-link state (248, 249, 251) and three bits the driver never
// writes; it only ever clears 248 and 249, so no run leaves one on.
constexpr uint32_t FJ_REG_SELECT = 222;
constexpr uint32_t FJ_REG_MARK = 251;
constexpr uint32_t FJ_REG_VERSION = 255;
constexpr int32_t FJ_REGS = 256;

// ---- the private device (pmem 0-255) and the memory-only registers ------------------------------
constexpr uint32_t FJ_PM_STROBE = 0;          // 7 224, 0 225
// Four two-bit fields fill this one register, so a field holds 0 to 3 and stands for zones 1 to 4.
// There is no value for "no zone"; a port without one is switched off instead.
constexpr uint32_t FJ_PM_ZONE = 1;            // two bits per port
constexpr uint32_t FJ_PM_234 = 4;
constexpr uint32_t FJ_PM_226 = 5;
constexpr uint32_t FJ_PM_PLL = 48;            // bit p - 1: PLL lost (low), CDR loss of lock
constexpr uint32_t FJ_PM_LOS = 49;
// The block of port p starts at 64 + 16 (p - 1): port 1 at 64, port 2 at 80, port 4 at 112. The
// offsets below are added to that start, so 229 of port 2 is register 81.
constexpr uint32_t FJ_PM_RATE = 64;           // + 16 (p - 1): 227 (7 228), 229, 230, 231, 232, 233
constexpr uint32_t FJ_PM_RATE_STRIDE = 16;
constexpr uint32_t FJ_PM_229 = FJ_PM_RATE + 1, FJ_PM_230 = FJ_PM_RATE + 2, FJ_PM_231 = FJ_PM_RATE + 3,
                   FJ_PM_232 = FJ_PM_RATE + 6, FJ_PM_233 = FJ_PM_RATE + 10;
constexpr uint32_t FJ_PM_REDUNDANCY = 256;    // 0-3 254, 4 256
// Both halves hold one bit per port, so the loopback of port 3 is bit 2 and its cached enable bit
// 6.
constexpr uint32_t FJ_PM_LOOPBACK = 257;      // 0-3 loopbacks, 4-7 cached enables
// Four bits per port, unlike the hardware field's two, because the cache must also hold 0 for "no
// zone" beside 1 to 4.
constexpr uint32_t FJ_PM_CACHED_ZONE = 258;   // two ports a register
constexpr uint32_t FJ_PM_CACHED_SELECT = 260;
constexpr int32_t FJ_PMEM_SIZE = FJW3G_PMEM_SIZE;
// This must stay apart from FJ_PMEM_SIZE: fj_i2c uses it to keep the memory-only registers above
// 255 off the bus.
constexpr int32_t FJ_DEVICE_SIZE = 256;       // what the device behind the engine holds

// Bit functions of this driver (the private range).
constexpr uint32_t FJ_PRIV_224 = 224;
constexpr uint32_t FJ_STROBE = 225;
constexpr uint32_t FJ_PRIV_226 = 226;
constexpr uint32_t FJ_RATE_227 = 227;         // compared on its low 7 bits
constexpr uint32_t FJ_RATE_CHANGED = 228;     // a protocol change the next poll clears
constexpr uint32_t FJ_RATE_229 = 229, FJ_RATE_230 = 230, FJ_RATE_231 = 231, FJ_RATE_232 = 232, FJ_RATE_233 = 233;
constexpr uint32_t FJ_PRIV_234 = 234;
constexpr uint32_t FJ_PRIV_235 = 235;
constexpr uint32_t FJ_DIP_PROTOCOL = 236;
constexpr uint32_t FJ_DIP_REF_CLOCK = 237;
constexpr uint32_t FJ_XP_SELECT = 239;
constexpr uint32_t FJ_DIP_EQUALISATION = 240;
constexpr uint32_t FJ_PRIV_241 = 241;
constexpr uint32_t FJ_BLKXPSEL = 242;         // FPGA_PDIP_BLKXPSEL
constexpr uint32_t FJ_PRIV_243 = 243, FJ_PRIV_244 = 244, FJ_PRIV_245 = 245;
constexpr uint32_t FJ_PRIV_246 = 246, FJ_PRIV_247 = 247, FJ_SEL_248 = 248, FJ_SEL_249 = 249, FJ_PRIV_250 = 250;
constexpr uint32_t FJ_SEL_251 = 251;
constexpr uint32_t FJ_CACHED_ZONE = 252;
constexpr uint32_t FJ_CACHED_ENABLE = 253;
constexpr uint32_t FJ_CACHED_REDUNDANCY = 254;
constexpr uint32_t FJ_CACHED_SELECT = 255;
constexpr uint32_t FJ_SELECT_CHANGED = 256;
constexpr uint32_t FJ_LOOPBACKS = 257;
constexpr uint32_t FJ_DIP_CDR1 = 259, FJ_DIP_CDR2 = 260, FJ_DIP_CDR3 = 261, FJ_DIP_CDR4 = 262;
constexpr uint32_t FJ_DIP_XP_SEL1 = 263, FJ_DIP_XP_SEL2 = 264;

// Values written as stated for the CDRs after a protocol change.
constexpr uint32_t FJ_234_RATE_SET = 2, FJ_235_RATE_SET = 1, FJ_231_RATE_SET = 132;

// The private device's connection (kind 1, sub-code 1).
constexpr uint32_t FJ_CON_KIND_DEVICE = 1;
constexpr uint32_t FJ_CON_DEVICE = 0x1001;
constexpr uint32_t FJ_DEVICE_ADDR = 0x50;
constexpr int FJ_FLUSH_TRIES = 10;
constexpr unsigned FJ_FLUSH_PAUSE_MS = 100;

constexpr int32_t FJ_PORTS = 4;
constexpr uint32_t FJ_CODE_SFP = 125;
constexpr int32_t FJ_LEDS = 9;
constexpr int32_t FJ_MODE_REPEATER = 4, FJ_MODE_REDUNDANT = 12;
// The last two equal FJ_OFF and FJ_ON, and fj_set_redundancy relies on that when it checks its
// value with fj_two_state.
constexpr int32_t FJ_REDUNDANCY_NONE = 1, FJ_NOT_REDUNDANT = 2, FJ_REDUNDANT = 3;
constexpr int32_t FJ_OFF = 2, FJ_ON = 3;       // two-state values; select link standby / active
constexpr int32_t FJ_PROTO_TRANSPARENT = 2, FJ_PROTO_100M = 33, FJ_PROTO_1G = 35;
constexpr int32_t FJ_SPEED_OTHER = 1, FJ_SPEED_100M = 3, FJ_SPEED_1G = 4;
// An interface index is chassis * 100000 + slot * 1000 + zone, so chassis 1, slot 5, zone 3 gives
// 105003. IFINDEX_SLOTS is the modulus that takes the slot number back out.
constexpr int32_t IFINDEX_CHASSIS = 100000, IFINDEX_SLOT = 1000, IFINDEX_SLOTS = 100;
constexpr uint32_t FJ_TAG_SELECT_LINK = 279, FJ_TAG_LIN = 280;

// ---- the rate table -------------------------------------------------------------------------------

// A protocol and the CDR values that set a port up for it.
struct fj_rate {
    // The register values are listed in the order 227, 229, 233, 232, 230, not by number. The
    // table below is filled by position, so a change of this order would silently move values to
    // other registers.
    int32_t protocol;
    uint8_t r227, r229, r233, r232, r230;
};

// The position of the first 16 rows matters, as the protocol switches give the row number
// directly; a new protocol belongs after them. Protocol 2 fills row 7 and again rows 11 to 15 with
// equal values, so every switch setting has a row. Searches run from the top and give row 7 for
// it.
constexpr fj_rate fj_rates[] = {
    {10, 5, 0, 96, 158, 199},  {35, 5, 1, 96, 144, 200}, {8, 5, 2, 64, 144, 199},   {62, 5, 3, 64, 144, 173},
    {3, 5, 4, 64, 144, 192},   {7, 5, 5, 64, 144, 199},  {33, 5, 6, 64, 144, 240},  {2, 5, 192, 64, 144, 199},
    {6, 5, 8, 64, 144, 199},   {46, 5, 0, 64, 144, 170}, {45, 5, 1, 64, 144, 170},  {2, 5, 192, 64, 144, 199},
    {2, 5, 192, 64, 144, 199}, {2, 5, 192, 64, 144, 199}, {2, 5, 192, 64, 144, 199}, {2, 5, 192, 64, 144, 199},
    {11, 5, 0, 96, 158, 213},  {9, 5, 1, 96, 144, 199},  {25, 5, 8, 64, 144, 172},  {58, 5, 6, 64, 144, 240},
    {59, 5, 0, 96, 158, 200},  {64, 5, 2, 64, 144, 173}, {66, 5, 1, 96, 144, 238},  {5, 5, 7, 64, 144, 199},
    {68, 5, 0, 96, 158, 250},
};
constexpr int FJ_RATES = static_cast<int>(std::size(fj_rates));
static_assert(FJ_RATES == 25);
constexpr int FJ_DIP_RATES = 16;  // the protocol switches pick rows 0-15
// Bit 7 of that register is the change flag (228). It is masked off before the comparison, or a
// port whose protocol was just set would match no row until a poll clears the flag.
constexpr uint8_t FJ_227_MASK = 0x7F;

// The DIP zone table by the jumper cross-point select: ports 1-4.
constexpr uint8_t fj_dip_zones_redundant[4][FJ_PORTS] = {{4, 4, 2, 2}, {4, 4, 2, 2}, {3, 3, 1, 1}, {3, 3, 1, 1}};
// The column is p - 1 and the entry a zone from 1, not a register value. With select 1 and no
// redundancy, port 1 gets zone 3 and port 4 gets zone 2.
constexpr uint8_t fj_dip_zones_plain[4][FJ_PORTS] = {{2, 1, 4, 3}, {3, 4, 1, 2}, {4, 3, 2, 1}, {2, 1, 1, 2}};

constexpr const char *FIXUP_NAME = "vx520_fjw3g_3r_port_fixup_zone_reg";
constexpr const char *PLUGIN_NAME = "vx520_fjw3g_3r_slot_plugin";
constexpr const char *POLL_NAME = "vx520_fjw3g_3r_slot_poll";

// ---- helpers ----------------------------------------------------------------------------------

// The slot of a port.
element *fj_slot(element *port)
{
    // The parent is used as a slot with this driver's bit table, so a port that hangs under
    // anything else stops here.
    SB_ASSERT(port->type == ELEMENT_PORT);
    SB_ASSERT(port->parent && port->parent->type == ELEMENT_SLOT);
    return port->parent;
}

// A field, or `fallback` when it does not read.
uint32_t fj_get(element *sl, uint32_t func, int32_t idx, int get_op, uint32_t fallback = 0)
{
    uint32_t v = fallback;
    // A failed read and a field that holds the fallback look the same to the caller. Code that
    // must tell them apart calls bitGet itself, as fj_get_link does for the signal.
    if (bitGet(sl, func, idx, &v, get_op) != 0)
        return fallback;
    return v;
}

int fj_set(element *sl, uint32_t func, int32_t idx, uint32_t v, int set_op = SET_OP_COMMIT)
{
    // Slot-wide fields take index 0, port fields the port number 1 to 4. The callers in this
    // driver do not look at the result.
    return bitSet(sl, func, idx, v, set_op);
}

bool fj_valid_port(int32_t p)
{
    return p >= 1 && p <= FJ_PORTS;
}

// Redundant mode as SLOT_REDUNDANCY reads with the selector.
bool fj_redundant(element *sl, int get_op)
{
    // A field that does not read counts as not redundant, as fj_get then gives 0.
    return fj_get(sl, SLOT_REDUNDANCY, 0, get_op) != 0;
}

// The cached redundancy (254): 3 redundant, 2 not.
uint32_t fj_cached_redundancy(element *sl)
{
    // A failed read gives 0, which equals neither 2 nor 3, so comparisons with either value are
    // false.
    return fj_get(sl, FJ_CACHED_REDUNDANCY, 0, GET_OP_ADMIN);
}

// Whether cross-point select x picks port p: bit 1 port 1 (set) or 2
// (clear), bit 0 port 3 (set) or 4 (clear).
bool fj_selects(uint32_t x, int32_t p)
{
    // One bit decides a whole pair, so exactly one member of each pair is picked. With x = 2,
    // ports 1 and 4 are active and ports 2 and 3 stand by.
    switch (p) {
    case 1:
        return (x & 2) != 0;
    case 2:
        return (x & 2) == 0;
    case 3:
        return (x & 1) != 0;
    default:
        return (x & 1) == 0;
    }
}

// The rate row a port's CDR registers describe, or -1.
int fj_port_rate_row(element *sl, int32_t p)
{
    // The protocol is not stored as such; it is recognised from the five registers that
    // fj_set_proto writes. The administrative values are read, so a protocol reads back as soon as
    // it is set.
    const uint32_t r227 = fj_get(sl, FJ_RATE_227, p, GET_OP_ADMIN) & FJ_227_MASK;
    const uint32_t r229 = fj_get(sl, FJ_RATE_229, p, GET_OP_ADMIN);
    const uint32_t r233 = fj_get(sl, FJ_RATE_233, p, GET_OP_ADMIN);
    const uint32_t r232 = fj_get(sl, FJ_RATE_232, p, GET_OP_ADMIN);
    const uint32_t r230 = fj_get(sl, FJ_RATE_230, p, GET_OP_ADMIN);
    // All five values must agree. The lowest matching row wins, which settles the case of rows
    // with equal values, such as 7 and 11 to 15.
    for (int i = 0; i < FJ_RATES; i++) {
        const fj_rate &r = fj_rates[i];
        if (r.r227 == r227 && r.r229 == r229 && r.r233 == r233 && r.r232 == r232 && r.r230 == r230)
            return i;
    }
    return -1;
}

// The row the protocol switches pick, read with the selector, or -1.
int fj_dip_rate_row(element *sl, int get_op)
{
    uint32_t v = 0;
    // The result indexes fj_rates directly, so the limit also guards that access.
    if (bitGet(sl, FJ_DIP_PROTOCOL, 0, &v, get_op) != 0 || v >= FJ_DIP_RATES)
        return -1;
    return static_cast<int>(v);
}

// The first row of a protocol, or -1.
int fj_protocol_row(int32_t protocol)
{
    // The first match decides which register values a protocol is set up with.
    for (int i = 0; i < FJ_RATES; i++)
        if (fj_rates[i].protocol == protocol)
            return i;
    return -1;
}

// The row in force for a selector: a manageable module's port registers,
// else the switches.
int fj_rate_row(element *port, int get_op)
{
    element *sl = fj_slot(port);
    // The switches answer a jumper query even on a managed module, so this test must come before
    // the one for manageability.
    if (get_op == GET_OP_JUMPER)
        return fj_dip_rate_row(sl, GET_OP_JUMPER);
    // A managed port gives the same row for the other selectors, since fj_port_rate_row reads the
    // administrative registers whatever was asked.
    if (is_manageable(sl))
        return fj_port_rate_row(sl, port->id);
    return fj_dip_rate_row(sl, get_op);
}

int32_t fj_ifindex(element *sl, uint32_t zone)
{
    // Zone 0 means no mapping and must give plain 0; the formula below would turn it into the
    // number of the slot itself, such as 105000.
    if (zone == 0)
        return 0;
    return loc_chassis(&sl->loc) * IFINDEX_CHASSIS + sl->id * IFINDEX_SLOT + static_cast<int32_t>(zone);
}

// The select state of port p for a selector (the jumper for OPER of a
// module that cannot be managed): 3 active, 2 standby, 1 unknown.
int32_t fj_select_state(element *sl, int32_t p, int get_op)
{
    if (get_op == GET_OP_OPER && !is_manageable(sl))
        get_op = GET_OP_JUMPER;
    uint32_t v = 0;
    // In redundant mode the two cross-point bits decide and the port number matters. Otherwise the
    // answer comes from 248 and 251 and is the same for all ports.
    if (fj_redundant(sl, get_op)) {
        if (bitGet(sl, FJ_XP_SELECT, 0, &v, get_op) != 0)
            return FJ_REDUNDANCY_NONE;
        return fj_selects(v, p) ? FJ_ON : FJ_OFF;
    }
    if (bitGet(sl, FJ_SEL_248, 0, &v, get_op) != 0)
        return FJ_REDUNDANCY_NONE;
    // With 248 clear there is no selection to follow, so the port counts as active; 251 is
    // consulted only when 248 is set.
    if (v == 0)
        return FJ_ON;
    return fj_get(sl, FJ_SEL_251, 0, get_op) ? FJ_ON : FJ_OFF;
}

// The values a two-state setter takes.
bool fj_two_state(int32_t v)
{
    // 0 and 1 are refused as well: the setters take 2 for off and 3 for on, and turn that into a
    // register bit themselves.
    return v == FJ_OFF || v == FJ_ON;
}

// A set operation that only asks.
bool fj_probe(int set_op)
{
    // Setters test this after their checks and before their first write, so that a question gets
    // the same refusal as the real change but alters nothing.
    return set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK;
}

}  // namespace

// ---- zone fix-up ---------------------------------------------------------------------------------

// Derives port p's hardware enable and zone registers from the cached
// administrative state, written with the caller's set operation.
int vx520_fjw3g_3r_port_fixup_zone_reg(element *sl, int32_t p, int set_op)
{
    SB_ASSERT(sl->type == ELEMENT_SLOT);
    if (!fj_valid_port(p))
        return -1;
    // The inputs are the cached wishes, not the hardware registers this function writes, so it can
    // run again at any time with the same result. A setter must therefore update the cache before
    // it calls here.
    uint32_t enable = fj_get(sl, FJ_CACHED_ENABLE, p, GET_OP_ADMIN);
    const uint32_t zone = fj_get(sl, FJ_CACHED_ZONE, p, GET_OP_ADMIN);
    const uint32_t loopback = fj_get(sl, PORT_LOOPBACK, p, GET_OP_ADMIN);
    const uint32_t loopbacks = fj_get(sl, FJ_LOOPBACKS, 0, GET_OP_ADMIN);
    const uint32_t redundancy = fj_cached_redundancy(sl);
    // The select is read as it is in force, since the zone of a protected port must follow the
    // member that is really active.
    const uint32_t xp = fj_get(sl, FJ_XP_SELECT, 0, GET_OP_OPER);
    const bool redundant = redundancy == FJ_REDUNDANT;

    // The condition covers both terms before the question mark: 243 becomes 3 when the module is
    // not redundant or when any port is looped, and 0 only in redundant mode without loopbacks.
    fj_set(sl, FJ_PRIV_243, 0, redundancy == FJ_NOT_REDUNDANT || loopbacks ? 3 : 0, set_op);
    fj_set(sl, FJ_PRIV_244, 0, 1, set_op);

    // A port without a zone is kept off even if it is enabled. Only the local copy changes; the
    // cached enable stays, so giving the port a zone later brings it up without another enable.
    if (zone == 0)
        enable = 0;
    sbmlog(LOG_DEBUG, nullptr, "%s %s.%d port enable %d->%d", FIXUP_NAME, ll_name(sl), p,
           static_cast<int>(fj_get(sl, PORT_ENABLE, p, GET_OP_ADMIN)), static_cast<int>(enable));
    fj_set(sl, PORT_ENABLE, p, enable, set_op);
    // The zone register of a port that is off is left alone, and so is the block bit further down.
    // The slot-wide fields 243 and 244 have been written by now.
    if (!enable)
        return 0;

    // The register counts from 0, so it is always the zone less one.
    uint32_t reg;
    // The order of the cases is their priority. A looped port gets its own zone in either mode:
    // port 3 gets register value 2, which is zone 3.
    if (loopback)
        reg = static_cast<uint32_t>(p - 1);
    else if (redundant && p <= 2)
        reg = 3 - (xp & 1);
    else if (redundant)
        reg = (xp & 2) ? 0 : 1;
    else
        reg = zone - 1;
    sbmlog(LOG_DEBUG, nullptr, "%s %s.%d port zone %d->%d", FIXUP_NAME, ll_name(sl), p,
           static_cast<int>(fj_get(sl, PORT_REG_ZONE, p, GET_OP_ADMIN)), static_cast<int>(reg));
    // In redundant mode a port follows the active member of the other pair. Bit 0 of the select
    // set means port 3, so ports 1 and 2 get 2, else 3 for port 4. Bit 1 set means port 1, so
    // ports 3 and 4 get 0, else 1 for port 2. The cached zone then counts only as zero or not
    // zero.
    fj_set(sl, PORT_REG_ZONE, p, reg, set_op);

    // Outside redundant mode the block bit keeps the 1 that fj_set_redundancy writes. In redundant
    // mode any loopback on the slot raises it, and it drops again when a fix-up finds none.
    if (redundant) {
        const uint32_t block = loopbacks != 0;
        sbmlog(LOG_DEBUG, nullptr, "%s %s.%d FPGA_PDIP_BLKXPSEL is set to %d", FIXUP_NAME, ll_name(sl), p,
               static_cast<int>(block));
        fj_set(sl, FJ_BLKXPSEL, 0, block, set_op);
    }
    return 0;
}

// ---- connections ---------------------------------------------------------------------------------

namespace {

// Flushes until one succeeds, at most FJ_FLUSH_TRIES times 100 ms apart.
int fj_flush_retried(element *sl, const char *who)
{
    int rc = -1;
    for (int t = 1; t <= FJ_FLUSH_TRIES; t++) {
        // The pause comes before a retry only, so a first success costs no time and a complete
        // failure waits nine times, 900 ms in all.
        if (t > 1)
            clock_sleep_ms(FJ_FLUSH_PAUSE_MS);
        rc = generic_reg_flush(sl);
        // A flush that works at once is not logged; a late success is, so that the log shows how
        // many tries it took.
        if (rc != 0 || t > 1)
            sbmlog(LOG_DEBUG, nullptr, "%s: %s reg_flush %s try #%d\n", ll_name(sl), who, rc ? "fail" : "ok", t);
        if (rc == 0)
            break;
    }
    // This is the code of the last try: 0 after a success, else that try's error.
    return rc;
}

}  // namespace

int vx520_fjw3g_3r_slot_con_open(element *e, uint32_t code)
{
    // A port's connection needs nothing from the slot hooks, so it is reported as open.
    if (e->type == ELEMENT_PORT)
        return 0;
    if (con_kind(code) != FJ_CON_KIND_DEVICE)
        return default_asbt_slot_con_open(e, code);
    // Other sub-codes of this kind succeed without touching the engine. The close below has the
    // same tests in the same order, so that each open is undone by its own branch.
    if (code != FJ_CON_DEVICE)
        return 0;
    // The engine reaches the device only while no cage is selected; the
    // connection layer has closed the ports' paths before it opens this
    // one, so a port's connection selects its cage again when it next opens.
    fj_set(e, I2C_CHILD_SELECT, 0, 0);
    // The cleared cage select and the engine settings are both put in the register image first,
    // and the flush below carries them to the module together.
    vx520_default_pe_slot_proxy_prep(e, 1);
    int rc = fj_flush_retried(e, "vx520_fjw3g_3r_slot_con_open");
    // A failed open is never closed: the image must not switch the engine
    // on at the next flush of another path.
    if (rc != 0)
        vx520_default_pe_slot_proxy_prep(e, 0);
    // The caller gets the result of the first flushes; the clean-up above changes only the image
    // and cannot hide the failure.
    return rc;
}

int vx520_fjw3g_3r_slot_con_close(element *e, uint32_t code)
{
    if (e->type == ELEMENT_PORT)
        return 0;
    if (con_kind(code) != FJ_CON_KIND_DEVICE)
        return default_asbt_slot_con_close(e, code);
    if (code != FJ_CON_DEVICE)
        return 0;
    vx520_default_pe_slot_proxy_prep(e, 0);
    // A failed flush is logged but not returned. The image already has the engine off, so a later
    // flush of it can still carry that to the module.
    fj_flush_retried(e, "vx520_fjw3g_3r_slot_con_close");
    return 0;
}

namespace {

// The slot's I2C: bus target 5 is the private device behind the proxy
// engine, whose registers end at 255; the rest of pmem is memory only.
int fj_i2c(element *e, i2c_cmd *request)
{
    // Requests for other elements or bus targets take the ordinary route; only this target needs
    // the engine.
    if (e->type != ELEMENT_SLOT || request->target != TARGET_PROXY)
        return non_sbt_i2c(e, request);
    // An access that starts in the memory-only part is reported as done in full, without bus
    // traffic. Passing it on would address the device beyond its last register.
    if (request->offset > FJ_DEVICE_SIZE - 1)
        return static_cast<int>(request->len);
    // The work is done on a copy, so the device address and the shorter length do not show in the
    // caller's request.
    i2c_cmd c = *request;
    c.dev = FJ_DEVICE_ADDR;
    // A transfer that crosses the end is cut at register 255: offset 250 with length 12 goes out
    // with length 6. A sync of the whole pmem bank can need this, as the bank is longer than the
    // device.
    if (c.offset >= 0 && c.len > static_cast<uint32_t>(FJ_DEVICE_SIZE - c.offset))
        c.len = static_cast<uint32_t>(FJ_DEVICE_SIZE - c.offset);
    // The engine must have been switched on by an open of FJ_CON_DEVICE; this is why plug-in and
    // poll open that connection around their pmem traffic.
    return vx520_default_pe_exec_i2c(e, &c);
}

int fj_hardware_setup(element *sl)
{
    SB_ASSERT(sl->type == ELEMENT_SLOT);
    // The flag makes the next poll in redundant mode write the cross-point select from the cached
    // select links.
    fj_set(sl, FJ_SELECT_CHANGED, 0, 1);
    if (is_manageable(sl)) {
        fj_set(sl, FJ_PRIV_241, 0, 1);
        // Software takes over with the selection the switches show, so that taking control does
        // not by itself change which members are active.
        fj_set(sl, FJ_XP_SELECT, 0, fj_get(sl, FJ_XP_SELECT, 0, GET_OP_JUMPER));
    }
    for (int32_t p = 1; p <= FJ_PORTS; p++) {
        // Only a cage that holds a module and reports a transmit fault is pulsed; the others keep
        // their transmitter undisturbed.
        if (!fj_get(sl, PORT_PO_PRESENT, p, GET_OP_OPER) || !fj_get(sl, PORT_TX_FAIL, p, GET_OP_OPER))
            continue;
        sbmlog(LOG_DEBUG, nullptr, "Port %s.%d SFP TX FAIL recovered during initialization", ll_name(sl), p);
        fj_set(sl, PORT_TXDIS, p, 1);
        // Each step of the pulse needs its own flush. With a single one at the end the image would
        // hold only the final 0, and the module would never see the transmitter go off.
        generic_reg_flush(sl);
        fj_set(sl, PORT_TXDIS, p, 0);
        generic_reg_flush(sl);
    }
    return 0;
}

int fj_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    // Integer division forms the pairs: ids 1 and 2 give 0, ids 3 and 4 give 1.
    if (tag == FJ_TAG_SELECT_LINK)
        return (a->id - 1) / 2 == (b->id - 1) / 2;
    // In redundant mode all ports share one LIN group; otherwise the default grouping applies.
    if (tag == FJ_TAG_LIN && fj_redundant(parent, GET_OP_OPER))
        return 1;
    return default_slot_kid_same_group(parent, tag, a, b);
}

}  // namespace

// ---- plug-in and poll ---------------------------------------------------------------------------

int vx520_fjw3g_3r_slot_plugin(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // The bank must have the full size before the first access, as the caches filled below lie
    // above register 255.
    vx520_slot_fresh_pmem(e, FJ_PMEM_SIZE);
    e->flags |= ELEM_DETECT_BANK | ELEM_XP_MAPPING;

    // Through the connection layer: it must know the engine's windows on,
    // or a path it opens elsewhere would leave them on under another
    // module's.
    if (con_open(e, FJ_CON_DEVICE) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s con_open failed\n", ll_name(e), PLUGIN_NAME);
        return -1;
    }
    // The caches are derived from what the device holds now, so its registers must be read in
    // before the loop below uses them.
    int rc = bitRegRefreshBank(e, BIT_BANK_PMEM);
    // The path is closed before the result is looked at, so a failed refresh does not leave the
    // engine on.
    con_close();
    if (rc != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s bitRegRefreshBank failed ret %d \n", ll_name(e), PLUGIN_NAME, rc);
        return -1;
    }

    // From here on the administrative state is rebuilt from the hardware instead of being set to
    // defaults, so a port map that is already running is taken over as it is.
    const bool redundant = fj_redundant(e, GET_OP_ADMIN);
    fj_set(e, FJ_CACHED_REDUNDANCY, 0, redundant ? FJ_REDUNDANT : FJ_NOT_REDUNDANT);
    for (int32_t p = 1; p <= FJ_PORTS; p++) {
        // In redundant mode the ports are all recorded as enabled, whatever their enable bits say.
        uint32_t en = redundant ? 1 : fj_get(e, PORT_ENABLE, p, GET_OP_ADMIN);
        const uint32_t z = fj_get(e, PORT_REG_ZONE, p, GET_OP_OPER);
        const int32_t select = fj_select_state(e, p, GET_OP_ADMIN);
        sbmlog(LOG_DEBUG, nullptr, "%s: %s.%d red=%d enable=%d port_reg=%d\n", PLUGIN_NAME, ll_name(e), p,
               redundant ? 1 : 0, static_cast<int>(en), static_cast<int>(z));
        fj_set(e, FJ_CACHED_ENABLE, p, en);
        sbmlog(LOG_DEBUG, nullptr, "%s: %s.%d cache enable set to %d\n", PLUGIN_NAME, ll_name(e), p,
               static_cast<int>(en));
        // An enabled port with register value 3 is cached as zone 4. A disabled one is cached as
        // zone 0, so enabling it later has no effect until it also gets a zone.
        const uint32_t zone = en ? z + 1 : 0;
        fj_set(e, FJ_CACHED_ZONE, p, zone);
        sbmlog(LOG_DEBUG, nullptr, "%s: %s.%d cache zone set to %d\n", PLUGIN_NAME, ll_name(e), p,
               static_cast<int>(zone));
        fj_set(e, FJ_CACHED_SELECT, p, static_cast<uint32_t>(select));
        // A loopback is not carried over: each port starts without one, as its bit exists only in
        // memory.
        fj_set(e, PORT_LOOPBACK, p, 0);
    }
    // The generic plug-in comes last, when the caches are already filled.
    return default_slot_plugin(e);
}

int vx520_fjw3g_3r_slot_poll(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // Select-link changes are collected in the cache and take effect here. Outside redundant mode
    // the flag is left set, so a pending choice is applied once the module becomes redundant.
    if (fj_redundant(e, GET_OP_OPER) && fj_get(e, FJ_SELECT_CHANGED, 0, GET_OP_ADMIN)) {
        // Ports 1 and 3 speak for their pairs, as the other member is always the opposite. Port 1
        // active and port 3 on standby give 2. A value other than standby, also an unknown one,
        // counts as active.
        const uint32_t x = (fj_get(e, FJ_CACHED_SELECT, 1, GET_OP_ADMIN) != FJ_OFF ? 2u : 0u) +
                           (fj_get(e, FJ_CACHED_SELECT, 3, GET_OP_ADMIN) != FJ_OFF ? 1u : 0u);
        fj_set(e, FJ_SELECT_CHANGED, 0, 0);
        fj_set(e, FJ_XP_SELECT, 0, x);
    }
    // The select written above goes to a module register, not to the private device, so it needs
    // no open connection; the pmem traffic below does.
    if (con_open(e, FJ_CON_DEVICE) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s con_open failed\n", ll_name(e), POLL_NAME);
        return -1;
    }
    for (int32_t p = 1; p <= FJ_PORTS; p++) {
        for (uint32_t f : {PORT_ENABLE, PORT_PLL, PORT_PO_PRESENT, PORT_SFP_CHANGED, PORT_REG_ZONE, PORT_DD_LED_GREEN})
            bitRegRefreshFunc(e, f, p, 0);
        // The change flag thus lasts from the protocol change to the next poll that reaches the
        // device.
        if (fj_get(e, FJ_RATE_CHANGED, p, GET_OP_ADMIN) == 1)
            fj_set(e, FJ_RATE_CHANGED, p, 0);
    }
    bitRegRefreshFunc(e, FJ_XP_SELECT, 0, 0);
    bitRegRefreshFunc(e, FPGA_VERSION, 0, 0);

    // Pending writes go out before the refresh reads, so that the values read back already reflect
    // them. Reading first would bring the old hardware values into the image.
    ll_bank_sync(e, e->pout, BANK_POUT);
    ll_bank_sync(e, e->pmem, BANK_PMEM);
    ll_bank_sync(e, e->pout, BANK_REFRESH | BANK_POUT);
    ll_bank_sync(e, e->pmem, BANK_REFRESH | BANK_PMEM);

    // The strobe needs a sync after each of its two writes; otherwise only the final 0 would reach
    // the device and there would be no pulse.
    fj_set(e, FJ_STROBE, 0, 1);
    ll_bank_sync(e, e->pmem, BANK_PMEM);
    fj_set(e, FJ_STROBE, 0, 0);
    ll_bank_sync(e, e->pmem, BANK_PMEM);

    // The bits are taken before the generic poll and cleared after it, so that poll still finds
    // them set. Only the bits noted here are written back; a change that arrives in between stays
    // for the next round.
    const uint32_t changed = fj_get(e, PORTS_SFP_CHANGED, 0, GET_OP_ADMIN);
    int rc = default_slot_poll(e);
    if (changed) {
        // A written 1 clears a change bit.
        fj_set(e, PORTS_SFP_CHANGED, 0, changed);
        ll_bank_sync(e, e->pout, BANK_POUT);
    }
    // The connection stays open across the generic poll and is closed on both its good and its
    // failing result.
    con_close();
    return rc;
}

// ---- slot operations ----------------------------------------------------------------------------

namespace {

int fj_get_redundancy(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    *value = FJ_REDUNDANCY_NONE;
    const bool manageable = is_manageable(e);
    // A module that cannot be managed has no administrative setting to report, only the state its
    // switches put in force.
    if (!manageable && get_op != GET_OP_OPER)
        return CSL_NO_VALUE;
    // The administrative value comes from the cache, which already uses the 2 and 3 of this
    // interface. The register bit read further down is 0 or 1 and has to be translated.
    if (manageable && get_op == GET_OP_ADMIN) {
        uint32_t v = 0;
        if (bitGet(e, FJ_CACHED_REDUNDANCY, 0, &v, GET_OP_ADMIN) != 0)
            return -1;
        *value = static_cast<int32_t>(v);
        return 0;
    }
    uint32_t v = 0;
    if (bitGet(e, SLOT_REDUNDANCY, 0, &v, manageable ? get_op : GET_OP_JUMPER) != 0)
        return -1;
    *value = v ? FJ_REDUNDANT : FJ_NOT_REDUNDANT;
    return 0;
}

int fj_set_redundancy(element *e, int32_t value, int set_op)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // 254 holds 3 or 2: anything else would read back as neither.
    if (!is_manageable(e) || !fj_two_state(value))
        return CSL_REFUSED;
    if (fj_probe(set_op))
        return 0;
    // The block bit gets its basic value here, 1 without redundancy and 0 with it. The fix-up
    // below may raise it again in redundant mode if a loopback is set, so these writes must come
    // first.
    fj_set(e, SLOT_REDUNDANCY, 0, value == FJ_REDUNDANT, set_op);
    fj_set(e, FJ_BLKXPSEL, 0, value != FJ_REDUNDANT, set_op);
    fj_set(e, FJ_SEL_248, 0, 0, set_op);
    fj_set(e, FJ_SEL_249, 0, 0, set_op);
    // The cache must change before the loop, because the fix-up reads the mode from it and would
    // otherwise derive the zones for the old one.
    fj_set(e, FJ_CACHED_REDUNDANCY, 0, static_cast<uint32_t>(value), set_op);
    // The mode changes how the zone of each port is derived, so all four are done again, not just
    // one pair.
    for (int32_t p = 1; p <= FJ_PORTS; p++)
        vx520_fjw3g_3r_port_fixup_zone_reg(e, p, set_op);
    return 0;
}

int fj_get_operation_type(element *e, int32_t *value, int get_op)
{
    int32_t r = 0;
    fj_get_redundancy(e, &r, get_op);
    *value = r == FJ_NOT_REDUNDANT ? FJ_MODE_REPEATER : FJ_MODE_REDUNDANT;
    return 0;
}

int fj_get_led_description(element *, int led, char *buf, int size)
{
    // The order must match the numbering in fj_get_led_color: the power light first, then two
    // lights per port.
    static constexpr const char *names[FJ_LEDS] = {
        "Power",       "Digital Diagnostics", "SFP Present", "Digital Diagnostics", "SFP Present",
        "Digital Diagnostics", "SFP Present", "Digital Diagnostics", "SFP Present"};
    return vx520_led_description(names, led, buf, size);
}

void fj_get_led_color(element *e, int led, int32_t *colour)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    *colour = VX520_LED_OFF;
    if (led == 1) {
        *colour = VX520_LED_GREEN;
        return;
    }
    if (led < 2 || led > FJ_LEDS)
        return;
    // Lights 2 and 3 belong to port 1, lights 8 and 9 to port 4; the even one shows diagnostics,
    // the odd one the module.
    const int32_t p = led / 2;
    if (led % 2 == 0) {
        if (fj_get(e, PORT_DD_LED_GREEN, p, GET_OP_ADMIN))
            *colour = VX520_LED_GREEN;
        else if (fj_get(e, PORT_DD_LED_YELLOW, p, GET_OP_ADMIN))
            *colour = VX520_LED_AMBER;
        return;
    }
    // The signal is tested first: green means a signal, amber a module without one, and off an
    // empty cage.
    if (fj_get(e, PORT_SD, p, GET_OP_OPER))
        *colour = VX520_LED_GREEN;
    else if (fj_get(e, PORT_PO_PRESENT, p, GET_OP_OPER))
        *colour = VX520_LED_AMBER;
}

// ---- port operations ------------------------------------------------------------------------------

// The once-per-change flag of the protocol mismatch line: the port's
// driver_state points here while the line stands logged.
char fj_mismatch_logged;

int fj_port_plugin(element *e)
{
    int rc = sg_port_plugin(e);
    // The speed is set after the generic plug-in, so that this value is the one that stands.
    e->i2c_speed = ELEM_SPEED_25;
    return rc;
}

int fj_get_link(element *e, int32_t *value)
{
    *value = PORT_LINK_OTHER;
    element *sl = fj_slot(e);
    const int32_t p = e->id;
    uint32_t sd = 0;
    // If the signal does not read, the state stays at "other" instead of claiming that there is no
    // signal.
    if (bitGet(sl, PORT_SD, p, &sd, GET_OP_OPER) != 0)
        return 0;
    if (!sd) {
        *value = PORT_LINK_NO_SIGNAL;
        return 0;
    }
    // This row is the yardstick for the ports mapped to this one. It may be -1, which matches only
    // other ports that are not recognised either.
    const int row = fj_port_rate_row(sl, p);
    bool mapped = false, all_pll = true;
    std::string mismatched;
    // The search runs backwards, over the ports whose zone register points at this port. If port 3
    // holds 0, it belongs to zone 1 and counts for port 1. Their PLLs decide about the lock; the
    // port's own PLL counts only if it is mapped to itself.
    for (int32_t q = 1; q <= FJ_PORTS; q++) {
        uint32_t zone = 0;
        if (bitGet(sl, PORT_REG_ZONE, q, &zone, GET_OP_OPER) != 0 || static_cast<int32_t>(zone) + 1 != p)
            continue;
        mapped = true;
        if (!fj_get(sl, PORT_PLL, q, GET_OP_OPER))
            all_pll = false;
        if (fj_port_rate_row(sl, q) != row) {
            // The first number stands alone and later ones get a comma in front, which gives a
            // list such as "2,4".
            char n[16];
            snprintf(n, sizeof n, mismatched.empty() ? "%d" : ",%d", static_cast<int>(q));
            mismatched += n;
        }
    }
    port *pt = to_port(e);
    // The flag's address serves as a marker. A lasting mismatch is logged once, and agreement
    // resets the marker so that the next mismatch is logged again.
    if (mismatched.empty()) {
        pt->driver_state = nullptr;
    } else if (pt->driver_state != &fj_mismatch_logged) {
        sbmlog(LOG_ERR, nullptr,
               "Slot %s port %d is mapped with %s but not all ports have the same protocol setting.\n", ll_name(sl),
               static_cast<int>(p), mismatched.c_str());
        pt->driver_state = &fj_mismatch_logged;
    }
    // The test for a mapping is needed because all_pll starts as true and would stay so for a port
    // that nobody is mapped to. A transparent port has no protocol to lock to and shows signal
    // detect at best.
    const bool lock = mapped && all_pll && row >= 0 && fj_rates[row].protocol != FJ_PROTO_TRANSPARENT;
    *value = lock ? PORT_LINK_LOCK : PORT_LINK_SIGNAL_DETECT;
    return 0;
}

int fj_get_speed(element *e, int32_t *value, int get_op)
{
    *value = FJ_SPEED_OTHER;
    // Speed follows from the protocol and has neither a default nor a switch of its own, so these
    // two selectors get special codes.
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    const int row = fj_rate_row(e, get_op);
    // Registers that match no row are treated as transparent, which leaves the speed at "other".
    const int32_t protocol = row < 0 ? FJ_PROTO_TRANSPARENT : fj_rates[row].protocol;
    if (protocol == FJ_PROTO_1G)
        *value = FJ_SPEED_1G;
    else if (protocol == FJ_PROTO_100M)
        *value = FJ_SPEED_100M;
    return 0;
}

int fj_get_proto(element *e, int32_t *value, int get_op)
{
    *value = FJ_PROTO_TRANSPARENT;
    if (get_op == GET_OP_DEFAULT)
        return 0;
    // When no row is found the transparent value set above stands, so the caller gets a valid
    // protocol in any case.
    const int row = fj_rate_row(e, get_op);
    if (row >= 0)
        *value = fj_rates[row].protocol;
    return 0;
}

int fj_set_proto(element *e, int32_t value, int set_op)
{
    element *sl = fj_slot(e);
    const int row = fj_protocol_row(value);
    // The row is checked before the probe is answered, so a mere question also learns that a
    // protocol is not in the table.
    if (!is_manageable(sl) || row < 0)
        return CSL_REFUSED;
    if (fj_probe(set_op))
        return 0;
    const fj_rate &r = fj_rates[row];
    const int32_t p = e->id;
    // These five registers are the ones fj_port_rate_row compares. Leaving one out would make the
    // port read back as another protocol or as none.
    fj_set(sl, FJ_RATE_227, p, r.r227, set_op);
    fj_set(sl, FJ_RATE_229, p, r.r229, set_op);
    fj_set(sl, FJ_RATE_233, p, r.r233, set_op);
    fj_set(sl, FJ_RATE_232, p, r.r232, set_op);
    fj_set(sl, FJ_RATE_230, p, r.r230, set_op);
    // 234 and 235 exist once for the whole module, hence index 0, while 231 is written for this
    // port only.
    fj_set(sl, FJ_PRIV_234, 0, FJ_234_RATE_SET, set_op);
    fj_set(sl, FJ_PRIV_235, 0, FJ_235_RATE_SET, set_op);
    fj_set(sl, FJ_RATE_231, p, FJ_231_RATE_SET, set_op);
    // The flag must come after 227, since it is bit 7 of the same register and the write of 5
    // would wipe it. Together they leave 133 there until the next poll clears the flag.
    fj_set(sl, FJ_RATE_CHANGED, p, 1, SET_OP_COMMIT);
    return 0;
}

int fj_set_enable(element *e, int32_t value, int set_op)
{
    element *sl = fj_slot(e);
    if (!is_manageable(sl) || !fj_two_state(value))
        return CSL_REFUSED;
    if (fj_probe(set_op))
        return 0;
    // Only the wish is stored here; the fix-up decides whether the port really goes on, which it
    // does not while its zone is 0.
    fj_set(sl, FJ_CACHED_ENABLE, e->id, value == FJ_ON, set_op);
    return vx520_fjw3g_3r_port_fixup_zone_reg(sl, e->id, set_op);
}

int fj_get_loopback(element *e, int32_t *value, int get_op)
{
    // On a module that cannot be managed the loopback switch answers for the port, whatever
    // selector was asked for.
    return default_port_get_loopback(e, value, is_manageable(fj_slot(e)) ? get_op : GET_OP_JUMPER);
}

int fj_set_loopback(element *e, int32_t value, int set_op)
{
    element *sl = fj_slot(e);
    if (!is_manageable(sl) || !fj_two_state(value))
        return CSL_REFUSED;
    if (fj_probe(set_op))
        return 0;
    // The bit is also one of the four in FJ_LOOPBACKS, so the fix-up of this one port brings the
    // slot-wide fields up to date too. The zones of the other ports do not depend on it.
    fj_set(sl, PORT_LOOPBACK, e->id, value == FJ_ON, set_op);
    return vx520_fjw3g_3r_port_fixup_zone_reg(sl, e->id, set_op);
}

int fj_get_zone_ifindex(element *e, int32_t *value, int get_op)
{
    element *sl = fj_slot(e);
    const int32_t p = e->id;
    uint32_t zone = 0;
    switch (get_op) {
    case GET_OP_ADMIN:
        // The cached zone is the configured one. It can differ from the operational answer, for
        // instance in redundant mode or while the port is disabled.
        zone = fj_get(sl, FJ_CACHED_ZONE, p, GET_OP_ADMIN);
        sbmlog(LOG_DEBUG, nullptr, "%s: %s cache zone read as %d\n", "vx520_fjw3g_3r_port_get_zone_ifindex",
               ll_name(e), static_cast<int>(zone));
        break;
    case GET_OP_DEFAULT:
        // By default neighbours are crossed: port 1 gets zone 2 and port 2 zone 1, likewise 3 and
        // 4.
        zone = static_cast<uint32_t>(p % 2 ? p + 1 : p - 1);
        break;
    case GET_OP_JUMPER: {
        // The mask keeps the select within the four rows of the zone tables.
        const uint32_t x = fj_get(sl, FJ_XP_SELECT, 0, GET_OP_JUMPER) & 3;
        zone = fj_redundant(sl, GET_OP_JUMPER) ? fj_dip_zones_redundant[x][p - 1] : fj_dip_zones_plain[x][p - 1];
        break;
    }
    case GET_OP_OPER: {
        uint32_t reg = 0;
        // A register value of 0 is zone 1, so a disabled port must keep zone 0 here and not be
        // reported as mapped to port 1.
        if (fj_get(sl, PORT_ENABLE, p, GET_OP_OPER) && bitGet(sl, PORT_REG_ZONE, p, &reg, GET_OP_OPER) == 0)
            zone = reg + 1;
        break;
    }
    default:
        return -1;
    }
    *value = fj_ifindex(sl, zone);
    return 0;
}

int fj_set_zone_ifindex(element *e, int32_t value, int set_op)
{
    element *sl = fj_slot(e);
    // Value 0 removes the mapping and skips the test. Others must name this very slot: 105003
    // gives chassis 1 and, by 105 modulo 100, slot 5.
    if (value != 0 && (value < 0 || value / IFINDEX_CHASSIS != loc_chassis(&sl->loc) ||
                       (value / IFINDEX_SLOT) % IFINDEX_SLOTS != sl->id))
        return CSL_REFUSED;
    if (!is_manageable(sl))
        return CSL_REFUSED;
    // Whether the setting is supported does not depend on the zone, so this is answered before the
    // range check; SET_OP_CHECK is answered after it. Index 105007 therefore passes the first
    // question and fails the second.
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    const int32_t zone = value % IFINDEX_SLOT;
    if (zone < 0 || zone > FJ_PORTS)
        return -1;
    if (set_op == SET_OP_CHECK)
        return 0;
    to_port(e)->src_ifindex = static_cast<uint32_t>(value);
    fj_set(sl, FJ_CACHED_ZONE, e->id, static_cast<uint32_t>(zone), set_op);
    sbmlog(LOG_DEBUG, nullptr, "%s: %s cache zone set to %d\n", "vx520_fjw3g_3r_port_set_zone_ifindex", ll_name(e),
           static_cast<int>(zone));
    // In redundant mode the zone is stored but does not steer the cross-point, except that 0 turns
    // the port off. The stored map takes effect when redundancy is switched off and the fix-ups
    // run again.
    if (set_op == SET_OP_COMMIT && fj_cached_redundancy(sl) == FJ_REDUNDANT)
        sbmlog(LOG_WARNING, nullptr, "Port map for %s admin only: %s in redundant mode\n", ll_name(e), ll_name(sl));
    return vx520_fjw3g_3r_port_fixup_zone_reg(sl, e->id, set_op);
}

int fj_get_select_link(element *e, int32_t *value, int get_op)
{
    element *sl = fj_slot(e);
    const int32_t p = e->id;
    *value = FJ_REDUNDANCY_NONE;
    switch (get_op) {
    // This is the last choice made or, before that, the state found at plug-in. It may run ahead
    // of the operational answer until a poll applies it.
    case GET_OP_ADMIN:
        *value = static_cast<int32_t>(fj_get(sl, FJ_CACHED_SELECT, p, GET_OP_ADMIN));
        return 0;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        *value = fj_selects(fj_get(sl, FJ_XP_SELECT, 0, GET_OP_JUMPER), p) ? FJ_ON : FJ_OFF;
        return 0;
    case GET_OP_OPER:
        *value = fj_select_state(sl, p, GET_OP_OPER);
        return 0;
    default:
        return CSL_BAD_ARGUMENT;
    }
}

int fj_set_select_link(element *e, int32_t value, int set_op)
{
    element *sl = fj_slot(e);
    // The cache holds 2 or 3 in four bits.
    if (fj_cached_redundancy(sl) == FJ_NOT_REDUNDANT || !fj_two_state(value))
        return CSL_REFUSED;
    // The cross-point is not touched here. The flag and the cached choice wait for the next poll,
    // which turns the choices for both pairs into one two-bit select.
    fj_set(sl, FJ_SELECT_CHANGED, 0, 1, set_op);
    fj_set(sl, FJ_CACHED_SELECT, e->id, static_cast<uint32_t>(value), set_op);
    return 0;
}

// ---- bit table --------------------------------------------------------------------------------------

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;
// The two P kinds address pmem, the others the module's own registers, so a row's kind must fit
// the register constant it is used with.
constexpr uint32_t PST = BIT_KIND_POPER;
constexpr uint32_t PCTL = BIT_KIND_PADMIN;
constexpr uint32_t CONST = BIT_CONST | BIT_KIND_DEFAULT;
// With this stride, port p uses register r + (p - 1) times the stride and the bit position stays
// the same.
constexpr uint32_t PORTREG = BIT_STRIDE_REG;   // the register moves with the port
constexpr uint32_t PORTBIT = BIT_STRIDE_BIT;   // the bit moves with the port

// Index 0 marks a slot-wide function; a port function runs from index 1 to its maximum, which is
// why the accessors take the port number unchanged.
#define FJ_ROW(f, r, b, i, m, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = (m), .flags = (fl), .value = 0}
#define FJ_SLOT(f, r, b, fl) FJ_ROW(f, r, b, 0, 0, fl)
// The width is packed into the flags; rows without one, such as those made by FJ_SLOT, are single
// bits.
#define FJ_FIELD(f, r, b, n, fl) FJ_ROW(f, r, b, 0, 0, (fl) | bit_width(n))
#define FJ_PORT(f, r, b, fl) FJ_ROW(f, r, b, 1, FJ_PORTS, fl)
// A constant row has no register; it supplies the value that a query for the default gets.
#define FJ_CONST(f, v) {.func = (f), .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = CONST, .value = (v)}

// One function may have several rows that differ by kind: the cross-point select is bits 0-1 of
// register 211 for the switches, bits 1-2 of 209 as set and bits 5-6 of 209 in force. Some rows
// share bits. PORT_ENABLE and PORT_TXDIS are one bit with opposite sense, so writing either
// changes both. FUNC_END closes the table and must stay last.
const BitEntry fj_bits[] = {
    FJ_CONST(PORT_ENABLE, 1),
    FJ_CONST(PORT_LIN, 0),
    FJ_CONST(SLOT_REDUNDANCY, 0),
    FJ_CONST(FJ_SEL_248, 0),
    FJ_FIELD(FJ_DIP_PROTOCOL, FJ_REG_DIP1, 0, 4, DIP),
    FJ_SLOT(FJ_DIP_CDR1, FJ_REG_DIP1, 0, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_CDR2, FJ_REG_DIP1, 1, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_CDR3, FJ_REG_DIP1, 2, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_CDR4, FJ_REG_DIP1, 3, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_REF_CLOCK, FJ_REG_DIP1, 4, DIP | BIT_INVERT),
    FJ_SLOT(PORT_LOOPBACK, FJ_REG_DIP1, 5, DIP),
    FJ_SLOT(SLOT_MNG_DISABLE, FJ_REG_DIP1, 6, DIP),
    FJ_SLOT(SLOT_LIN, FJ_REG_DIP1, 7, DIP),
    FJ_FIELD(FJ_XP_SELECT, FJ_REG_DIP2, 0, 2, DIP),
    FJ_FIELD(FJ_XP_SELECT, FJ_REG_CONTROL, 1, 2, CTL),
    FJ_FIELD(FJ_XP_SELECT, FJ_REG_CONTROL, 5, 2, ST),
    FJ_SLOT(FJ_DIP_XP_SEL1, FJ_REG_DIP2, 0, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_XP_SEL2, FJ_REG_DIP2, 1, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_EQUALISATION, FJ_REG_DIP2, 3, DIP | BIT_INVERT),
    FJ_SLOT(SLOT_REDUNDANCY, FJ_REG_DIP2, 2, DIP),
    FJ_SLOT(SLOT_REDUNDANCY, FJ_REG_CONTROL, 3, CTL),
    FJ_FIELD(I2C_CHILD_SELECT, FJ_REG_CHILD, 0, 8, CTL),
    FJ_SLOT(PE_GO, FJ_REG_PE, 0, CTL),
    FJ_SLOT(PE_BUSY, FJ_REG_PE, 1, CTL),
    FJ_SLOT(PE_FAIL, FJ_REG_PE, 3, CTL),
    FJ_SLOT(PE_FAILDEVID, FJ_REG_PE, 4, CTL),
    FJ_SLOT(PE_BUSGNT, FJ_REG_PE, 6, CTL),
    FJ_SLOT(PE_BUSREQ, FJ_REG_PE, 7, CTL),
    FJ_FIELD(PE_REG_I2CDEVID, FJ_REG_PE_DEVID, 0, 8, CTL),
    FJ_FIELD(PE_REG_I2COFFSET, FJ_REG_PE_OFFSET, 0, 8, CTL),
    FJ_FIELD(PE_REG_I2CSIZE, FJ_REG_PE_SIZE, 0, 8, CTL),
    FJ_PORT(PORT_SFP_CHANGED, FJ_REG_CHANGED, 0, ST | PORTBIT),
    FJ_FIELD(PORTS_SFP_CHANGED, FJ_REG_CHANGED, 0, 4, CTL),
    FJ_PORT(PORT_DD_LED_GREEN, FJ_REG_DD_LED, 2, CTL | PORTBIT | bit_stride(4)),
    FJ_PORT(PORT_DD_LED_YELLOW, FJ_REG_DD_LED, 3, CTL | PORTBIT | bit_stride(4)),
    FJ_PORT(PORT_SD, FJ_REG_PORT1, 3, ST | PORTREG),
    FJ_PORT(PORT_PO_PRESENT, FJ_REG_PORT1, 0, ST | PORTREG | BIT_INVERT),
    FJ_PORT(PORT_TX_FAIL, FJ_REG_PORT1, 4, ST | PORTREG),
    FJ_PORT(PORT_ENABLE, FJ_REG_PORT1, 5, CTL | PORTREG | BIT_INVERT),
    FJ_PORT(PORT_TXDIS, FJ_REG_PORT1, 5, CTL | PORTREG),
    FJ_PORT(PORT_LIN, FJ_REG_PORT1, 7, CTL | PORTREG),
    FJ_PORT(PORT_ENABLE, FJ_REG_TXEN1, 0, ST | PORTBIT | BIT_INVERT),
    FJ_SLOT(HW_CONFIGURED, FJ_REG_MARK, 4, CTL),
    FJ_FIELD(FJ_PRIV_235, FJ_REG_MARK, 0, 4, CTL),
    FJ_SLOT(FJ_PRIV_241, FJ_REG_CONTROL, 0, CTL),
    FJ_SLOT(FJ_BLKXPSEL, FJ_REG_CONTROL, 7, CTL),
    FJ_FIELD(FJ_PRIV_243, FJ_REG_XP, 3, 2, CTL),
    FJ_SLOT(FJ_PRIV_244, FJ_REG_XP, 2, CTL),
    FJ_PORT(FJ_PRIV_245, FJ_REG_PORT_CTL, 0, CTL | PORTBIT),
    FJ_SLOT(FJ_PRIV_246, FJ_REG_SELECT, 0, CTL),
    FJ_SLOT(FJ_PRIV_247, FJ_REG_SELECT, 1, CTL),
    FJ_SLOT(FJ_SEL_248, FJ_REG_SELECT, 2, CTL),
    FJ_SLOT(FJ_SEL_249, FJ_REG_SELECT, 3, CTL),
    FJ_SLOT(FJ_PRIV_250, FJ_REG_SELECT, 6, CTL),
    FJ_SLOT(FJ_SEL_251, FJ_REG_SELECT, 7, ST),
    FJ_FIELD(FPGA_VERSION, FJ_REG_VERSION, 0, 8, ST),
    FJ_SLOT(FJ_PRIV_224, FJ_PM_STROBE, 7, PCTL),
    FJ_SLOT(FJ_STROBE, FJ_PM_STROBE, 0, PCTL),
    FJ_FIELD(FJ_PRIV_226, FJ_PM_226, 0, 8, PCTL),
    FJ_PORT(PORT_REG_ZONE, FJ_PM_ZONE, 0, PCTL | PORTBIT | bit_stride(2) | bit_width(2)),
    FJ_PORT(PORT_PLL, FJ_PM_PLL, 0, PST | PORTBIT | BIT_INVERT),
    FJ_PORT(PORT_CDR_LOL, FJ_PM_PLL, 0, PST | PORTBIT),
    FJ_PORT(PORT_CDR_LOS, FJ_PM_LOS, 0, PST | PORTBIT),
    FJ_FIELD(FJ_PRIV_234, FJ_PM_234, 0, 8, PCTL),
    FJ_PORT(FJ_RATE_227, FJ_PM_RATE, 0, PCTL | PORTREG | bit_stride(FJ_PM_RATE_STRIDE) | bit_width(8)),
    FJ_PORT(FJ_RATE_CHANGED, FJ_PM_RATE, 7, PCTL | PORTREG | bit_stride(FJ_PM_RATE_STRIDE)),
    FJ_PORT(FJ_RATE_229, FJ_PM_229, 0, PCTL | PORTREG | bit_stride(FJ_PM_RATE_STRIDE) | bit_width(8)),
    FJ_PORT(FJ_RATE_230, FJ_PM_230, 0, PCTL | PORTREG | bit_stride(FJ_PM_RATE_STRIDE) | bit_width(8)),
    FJ_PORT(FJ_RATE_231, FJ_PM_231, 0, PCTL | PORTREG | bit_stride(FJ_PM_RATE_STRIDE) | bit_width(8)),
    FJ_PORT(FJ_RATE_232, FJ_PM_232, 0, PCTL | PORTREG | bit_stride(FJ_PM_RATE_STRIDE) | bit_width(8)),
    FJ_PORT(FJ_RATE_233, FJ_PM_233, 0, PCTL | PORTREG | bit_stride(FJ_PM_RATE_STRIDE) | bit_width(8)),
    FJ_FIELD(FJ_CACHED_REDUNDANCY, FJ_PM_REDUNDANCY, 0, 4, PCTL),
    FJ_SLOT(FJ_SELECT_CHANGED, FJ_PM_REDUNDANCY, 4, PCTL),
    FJ_FIELD(FJ_LOOPBACKS, FJ_PM_LOOPBACK, 0, 4, PCTL),
    FJ_PORT(PORT_LOOPBACK, FJ_PM_LOOPBACK, 0, PCTL | PORTBIT),
    FJ_PORT(FJ_CACHED_ENABLE, FJ_PM_LOOPBACK, 4, PCTL | PORTBIT),
    FJ_PORT(FJ_CACHED_ZONE, FJ_PM_CACHED_ZONE, 0, PCTL | PORTBIT | bit_stride(4) | bit_width(4)),
    FJ_PORT(FJ_CACHED_SELECT, FJ_PM_CACHED_SELECT, 0, PCTL | PORTBIT | bit_stride(4) | bit_width(4)),
    FJ_SLOT(FUNC_END, 0, 0, 0),
};

#undef FJ_CONST
#undef FJ_PORT
#undef FJ_FIELD
#undef FJ_SLOT
#undef FJ_ROW

// The rows follow the switches as numbered in their labels, eight on SW1 and four on SW2. The CDR
// switches are shown one by one, though the same four bits together form the protocol number.
const dip_row fj_dip_rows[] = {
    {FJ_DIP_CDR1, 0, "Off", "On", "CDR1", "SW1_1: CDR1"},
    {FJ_DIP_CDR2, 0, "Off", "On", "CDR2", "SW1_2: CDR2"},
    {FJ_DIP_CDR3, 0, "Off", "On", "CDR3", "SW1_3: CDR3"},
    {FJ_DIP_CDR4, 0, "Off", "On", "CDR4", "SW1_4: CDR4"},
    {FJ_DIP_REF_CLOCK, 0, "Off", "On", "REF EN", "SW1_5: CDR Ref Clk"},
    {PORT_LOOPBACK, 0, "Disable", "Enable", "LPBK EN", "SW1_6: Loopback"},
    {SLOT_MNG_DISABLE, 0, "Managed", "Unmanaged", "NMS DIS", "SW1_7: NM Mgmt"},
    {SLOT_LIN, 0, "Disable", "Enable", "LIN EN", "SW1_8: LIN"},
    {FJ_DIP_XP_SEL1, 0, "Off", "On", "XPT1", "SW2_1: XP SEL1"},
    {FJ_DIP_XP_SEL2, 0, "Off", "On", "XPT2", "SW2_2: XP SEL2"},
    {SLOT_REDUNDANCY, 1, "On", "Off", "XPT3", "SW2_3: Redundancy"},
    {FJ_DIP_EQUALISATION, 0, "Off", "On", "EQ EN", "SW2_4: Equalization"},
};
static_assert(std::size(fj_dip_rows) == 12);

const ElementOps fj_port_elem_ops = [] {
    // The tables below start as a copy of the defaults, and later assignments win. The driver's
    // own functions must therefore come after the fill calls, or these would replace them.
    ElementOps ops = default_port_elem_ops;
    sg_port_elem_ops_fill(&ops);
    ops.plugin = fj_port_plugin;
    ops.csl_adjust = fjw3g_3r_Port_csl_adjust;
    return ops;
}();

const PortOps fj_port_ops = [] {
    PortOps ops = default_gport_ops;
    default_asbt_port_ops_fill(&ops);
    ops.getLink = fj_get_link;
    ops.getSpeed = fj_get_speed;
    // The speed cannot be set by itself, because it follows from the protocol.
    ops.setSpeed = port_set_not_supported;
    ops.getProto = fj_get_proto;
    ops.setProto = fj_set_proto;
    ops.setEnable = fj_set_enable;
    ops.getLoopback = fj_get_loopback;
    ops.setLoopback = fj_set_loopback;
    ops.getLIN = bothport_get_lin;
    ops.setLIN = bothport_set_lin;
    ops.getZoneIfIndex = fj_get_zone_ifindex;
    ops.setZoneIfIndex = fj_set_zone_ifindex;
    ops.getSelectLink = fj_get_select_link;
    ops.setSelectLink = fj_set_select_link;
    return ops;
}();

const port_driver fj_port_driver = {.elem_ops = &fj_port_elem_ops, .port_ops = &fj_port_ops};

// The end marker closes the list, so new entries go before it.
const port_override fj_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = FJ_CODE_SFP, .driver = &fj_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const ElementOps fj_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    vx520_pe_slot_elem_ops_fill(&ops);
    // The I2C and connection hooks belong together: the first sends pmem traffic through the
    // engine that the other two switch on and off.
    ops.i2c = fj_i2c;
    ops.con_open = vx520_fjw3g_3r_slot_con_open;
    ops.con_close = vx520_fjw3g_3r_slot_con_close;
    ops.plugin = vx520_fjw3g_3r_slot_plugin;
    ops.poll = vx520_fjw3g_3r_slot_poll;
    // Set-up, plug-in and poll share the select-changed flag and the cached select links, so a
    // change to one of them has to be checked against the others.
    ops.hardware_setup = fj_hardware_setup;
    ops.kid_same_group = fj_kid_same_group;
    return ops;
}();

const SlotOps fj_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getOperationType = fj_get_operation_type;
    ops.setRedundancy = fj_set_redundancy;
    ops.getRedundancy = fj_get_redundancy;
    ops.getLedColor = fj_get_led_color;
    ops.getLedDescription = fj_get_led_description;
    return ops;
}();

}  // namespace

// The register count covers the module's own registers 0 to 255. The size of pmem is not part of
// this record; the plug-in sets it when it creates the bank.
const slot_driver vx520_fjw3g_3r_driver = {
    .reset = 2,
    .operation_type = 4,
    .portmap_variant = 0,
    .led_count = FJ_LEDS,
    .port_data_rows = 0,
    .model_suffix = 0,
    .pout_count = FJ_REGS,
    .pin_count = 0,
    .slot_ops = &fj_slot_ops,
    .elem_ops = &fj_slot_elem_ops,
    .bits = fj_bits,
    .overrides = fj_overrides,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = fj_dip_rows,
    .dip_count = static_cast<int32_t>(std::size(fj_dip_rows)),
};
