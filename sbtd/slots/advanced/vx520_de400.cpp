// The 1/2/4G Fibre Channel module (board id 541, vx520_de400_driver): two
// SFP ports joined through a CDR chip that carries the line rate, a
// loopback and a PRBS generator and checker.  The CDR's registers sit
// behind a proxy bus in the module FPGA (a window at 0x59 while the
// connection 0x4002 is open); pmem holds a copy of its first 128
// registers, refreshed every poll.  The module's firmware is loaded from a
// package member "de400" by the Fibre Channel card loader.  The CDR
// features need FPGA version 92 or later.
#include "sbtd/slots/advanced/vx520_de400.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl.h"
#include "sbtd/firmware/loader-fc.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/rev-api.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/ports/sfp_ddiag.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/slots/advanced/vx520_converter.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// ---- registers (pout, 8-bit) ------------------------------------------------------------------
constexpr uint32_t DE_REG_PE_ENABLE = 0;
constexpr uint32_t DE_REG_LIN = 2;
constexpr uint32_t DE_REG_CHILD = 4;
constexpr uint32_t DE_REG_CHANGED = 8;
// Both port registers share one layout: bit 5 enable, bit 4 transmit failure, bit 3 signal, bit 0
// presence. The rows in de_bits invert enable and presence, so a 0 in either chip bit reads as 1.
constexpr uint32_t DE_REG_PORT1 = 24, DE_REG_PORT2 = 25;
constexpr uint32_t DE_REG_TXEN = 72;
constexpr uint32_t DE_REG_DIP = 194;
constexpr uint32_t DE_REG_PE_DEVID = 195, DE_REG_PE_OFFSET = 196, DE_REG_PE_SIZE = 197, DE_REG_PE = 198;
constexpr uint32_t DE_REG_SETUP200 = 200;
constexpr uint8_t DE_SETUP200 = 0x30;
constexpr uint32_t DE_REG_LEDS = 202;
constexpr uint32_t DE_REG_LOOPBACK = 203;
constexpr uint32_t DE_REG_CDR_ADDR = 207, DE_REG_CDR_LEN = 208, DE_REG_CDR_BUS = 209;
constexpr uint32_t DE_REG_SETUP2 = 230;
constexpr uint32_t DE_REG_CDR_MODE = 238;
constexpr uint32_t DE_REG_MARK = 251;
constexpr uint32_t DE_REG_VARIANT = 254, DE_REG_VERSION = 255;
constexpr int32_t DE_REGS = 256;

// Bit functions of this driver (the private range).
constexpr uint32_t DE400_DD_LED = 224;
// These numbers are the keys by which bitSet and bitGet find a row in de_bits. A new one needs its
// row there and must not repeat a number already used in that table.
constexpr uint32_t DE400_SP_LED = 225;
constexpr uint32_t DE400_SETUP1 = 226;
constexpr uint32_t DE400_CDR_ADDR = 227;
constexpr uint32_t DE400_CDR_LEN = 228;
constexpr uint32_t DE400_CDR_BUSGNT = 229;
constexpr uint32_t DE400_CDR_BUSREQ = 230;
constexpr uint32_t DE400_CDR_GO_B = 231;
constexpr uint32_t DE400_CDR_BIT2 = 232;
constexpr uint32_t DE400_CDR_BUSY = 233;
constexpr uint32_t DE400_CDR_GO_A = 234;
constexpr uint32_t DE400_SETUP2 = 235;
constexpr uint32_t DE400_CDR_MODE = 236;
constexpr uint32_t DE400_FW_VARIANT = 237;

// The CDR proxy bus.
constexpr int DE_BUS_TRIES = 100;
constexpr uint32_t DE_CDR_DEV = 0x59;

// CDR registers.
constexpr int32_t CDR_MODE = 23;
// One register holds one of these values at a time, so loopback, a pattern on port 1 and a pattern
// on port 2 exclude each other for the whole pair. The start and loopback checks rest on that.
constexpr uint8_t MODE_NORMAL = 0xF8, MODE_LOOPBACK = 0xD8, MODE_PRBS_P1 = 0xC8, MODE_PRBS_P2 = 0x18;
constexpr int32_t CDR_PATH1 = 29, CDR_PATH2 = 30;
constexpr uint8_t PATH_IDLE = 0xD0, PATH_PRBS = 0x20;
constexpr int32_t CDR_AUX1 = 31, CDR_AUX2 = 32;
constexpr uint8_t AUX_IDLE = 0xC0, AUX_PRBS = 0x40;
constexpr int32_t CDR_RATE_CHANGE = 35;
constexpr uint8_t RATE_CHANGE = 0xE0;
// de_set_proto writes the same code to both registers, which is why the readers look at the first
// one alone.
constexpr int32_t CDR_RATE1 = 36, CDR_RATE2 = 37;
constexpr uint8_t RATE_1G = 0xA0, RATE_2G = 0xC0, RATE_4G = 0xE0;
// Both counts are VX520_TICK_BYTES long, so the duration fills registers 66 to 70 and the elapsed
// count 71 to 75. The error count at 78 is a 32-bit big-endian word, 78 to 81.
constexpr int32_t CDR_DURATION = 66, CDR_ELAPSED = 71;
constexpr int32_t CDR_ERRORS = 78;
constexpr int32_t CDR_CHECK_CTL = 82;
// A control byte of 0x55 reads as enabled (0x10), untimed (0x40) and code 5, which de_patterns
// turns into pattern index 7.
constexpr uint8_t CHECK_ENABLED = 0x10, CHECK_UNTIMED = 0x40, CHECK_CODE = 0x07;
constexpr int32_t CDR_CHECK_STATUS = 84;
constexpr int32_t CDR_GEN_CTL = 98;
constexpr uint8_t GEN_ENABLED = 0x10, GEN_CODE = 0x07;

constexpr uint32_t DE_FEATURE_VERSION = 92;
constexpr int32_t DE_PORT1 = 1, DE_PORT2 = 2;
constexpr uint32_t DE_CODE_SFP = 125;
constexpr int32_t PROTO_1GFC = 45, PROTO_2GFC = 56, PROTO_4GFC = 57;
// Ticks per second at each rate. They convert the checker's 40-bit counts to seconds and limit the
// longest timed run.
constexpr uint64_t TICKS_1GFC = 66406250, TICKS_2GFC = 132812500, TICKS_4GFC = 265625000;
constexpr uint32_t DE_PRBS_CAPS_SIZE = 2;
// Bit 0 is the top bit of the first byte: 0x27 sets bits 2, 5, 6 and 7, and 0xC0 sets bits 8 and
// 9. The set has to match the indices in de_patterns, or a port would offer a pattern that its
// setter refuses.
constexpr uint8_t DE_PRBS_CAPS_0 = 0x27, DE_PRBS_CAPS_1 = 0xC0;  // patterns 2, 5, 6, 7, 8, 9
constexpr int DE_LEDS = 5;
constexpr uint32_t DE_TAG_CHECK_DURATION = 1079;
constexpr uint32_t DE_TAG_LOOPBACK = 277, DE_TAG_LIN = 280, DE_TAG_PROTO = 337;
constexpr uint8_t VARIANT_KVO = 207, VARIANT_TALVEX = 231;
constexpr uint32_t DE_PLUG_A0 = 0x50, DE_PLUG_A2 = 0x51;
constexpr int32_t DE_NV_BANKS = 1;

// Searched in both directions. Codes 3 and 4 have no row, so a control register that holds one of
// them is reported as VX520_PRBS_NONE.
constexpr vx520_prbs_pattern de_patterns[] = {{2, 0}, {5, 1}, {6, 2}, {7, 5}, {8, 6}, {9, 7}};

// The pluggable data blocks: device and first offset.
struct de_block {
    uint32_t dev;
    int32_t offset;
};
// The block number of a request is the index into this table, so the order of the rows matters:
// block 2 is device 0x50 from offset 96.
constexpr de_block de_blocks[] = {{DE_PLUG_A0, 0}, {DE_PLUG_A0, 64}, {DE_PLUG_A0, 96}, {DE_PLUG_A2, 0}};

const char *const DE_TEXT_LOOPBACK_ON = "Loopback is ON.\n";
const char *const DE_TEXT_PRBS_ALREADY = "Pattern Generator/Checker is already ON.\n";
const char *const DE_TEXT_PRBS_ON = "Pattern Generator/Checker is ON.\n";
const char *const DE_TEXT_CHECKER_ON = "Checker is ON. Stop Checker before modifying Duration.\n";

// ---- helpers ----------------------------------------------------------------------------------

uint8_t de_cdr(element *sl, int32_t reg)
{
    // Answers from the copy in pmem, not from the chip. The value is as old as the last poll,
    // unless de400_cdr_proxy or de_mode has written the register since.
    return sl->pmem->bank[reg];
}

uint32_t de_duration(element *sl, int32_t port)
{
    // Port 1 has its word at DE400_PMEM_DURATION and port 2 four bytes further. Check de_port_ok
    // first: an id of 0 would point four bytes before the area.
    return get_be32(sl->pmem->bank + DE400_PMEM_DURATION + 4 * (port - 1));
}

bool de_port_ok(const element *port)
{
    // Guards the code that turns a port id into an offset in pmem or into a choice between the two
    // CDR paths.
    return port->id == DE_PORT1 || port->id == DE_PORT2;
}

bool de_featured(element *sl)
{
    // A version that cannot be read counts as too old, so the CDR features stay off. The limit of
    // 92 shows as 0x5c in the hardware revision text.
    uint32_t v = 0;
    return bitGet(sl, FPGA_VERSION, 0, &v, GET_OP_OPER) == 0 && v >= DE_FEATURE_VERSION;
}

void de_refusal(element *e, const char *text)
{
    // Only a request has a message to fill; in the poller the refusal is left to the return code.
    if (!in_poller())
        sbprintf(&e->msg, "%s", text);
}

// Ticks per second of the line rate in CDR register 36.
uint64_t de_tick_rate(element *sl)
{
    // The default covers 4G and any other byte, such as the zero in a pmem that no poll has filled
    // yet. The answer is therefore never 0, and callers may divide by it.
    switch (de_cdr(sl, CDR_RATE1)) {
    case RATE_1G:
        return TICKS_1GFC;
    case RATE_2G:
        return TICKS_2GFC;
    default:
        return TICKS_4GFC;
    }
}

int32_t de_duration_max(element *sl)
{
    // The longest run whose ticks still fit in 40 bits, rounded down: 16557 seconds at 1G, 8278 at
    // 2G and 4139 at 4G. The limit changes with the line rate.
    return static_cast<int32_t>(VX520_TICKS_MAX / de_tick_rate(sl));
}

// The PRBS path (CDR 23) is this port's.
bool de_prbs_here(element *port)
{
    // The ports share one CDR, so an engine that runs for port 1 must not show as running on port
    // 2. The mode byte tells which port has it.
    uint8_t mode = de_cdr(vx520_slot_of(port), CDR_MODE);
    return mode == (port->id == DE_PORT1 ? MODE_PRBS_P1 : MODE_PRBS_P2);
}

bool de_check_enabled(element *sl)
{
    return de_cdr(sl, CDR_CHECK_CTL) & CHECK_ENABLED;
}

// A timed run whose elapsed count still reads 0.
bool de_timed_at_zero(element *sl)
{
    // An elapsed count of 0 is taken as a timed run that has expired. The action then reads as
    // stopped, the duration may be changed, and de_check_start stops the engine before it starts
    // it again.
    return !(de_cdr(sl, CDR_CHECK_CTL) & CHECK_UNTIMED) && vx520_ticks_at(sl->pmem->bank, CDR_ELAPSED) == 0;
}

// ---- the CDR proxy bus --------------------------------------------------------------------------

// Sets the bus request and waits for the grant to follow: 0, or -1.
int cdr_bus_rqst(element *sl, uint32_t request)
{
    // Serves request and release alike: it writes the wanted level and then waits until the grant
    // bit shows the same level.
    if (vx520_write_field(sl, DE400_CDR_BUSREQ, request) != 0)
        return -1;
    // Starts at the opposite of the wanted level, so that nothing but a value read from the module
    // can end the wait with success.
    uint32_t gnt = request ? 0 : 1;
    // The limit counts register reads, not time: at most 100 refreshes from the module before the
    // wait is given up.
    for (int i = 0; i < DE_BUS_TRIES; i++) {
        if (vx520_read_field(sl, DE400_CDR_BUSGNT, &gnt) != 0)
            return -1;
        if (gnt == request)
            return 0;
    }
    sbmlog(LOG_ERR, nullptr, "%s: failed CDR bus %s (%d) for %s\n", "cdr_bus_rqst", request ? "request" : "release",
           static_cast<int>(gnt), ll_name(sl));
    return -1;
}

int cdr_check_busy(element *sl)
{
    for (int i = 0; i < DE_BUS_TRIES; i++) {
        // Starts as busy, so the transfer goes ahead only on a clear bit that was really read.
        uint32_t busy = 1;
        if (vx520_read_field(sl, DE400_CDR_BUSY, &busy) != 0)
            return -1;
        if (!busy)
            return 0;
    }
    sbmlog(LOG_ERR, nullptr, "%s: failed CDR bus not-busy for %s\n", "cdr_check_busy", ll_name(sl));
    return -1;
}

// Starts the prepared transfer; the GO bits are cleared in the image at
// once so that no later flush repeats it.
int cdr_go(element *sl)
{
    // Both GO bits are set in the image first, and the single flush then sends them together.
    int rc = bitSet(sl, DE400_CDR_GO_B, 0, 1, SET_OP_COMMIT);
    rc |= bitSet(sl, DE400_CDR_GO_A, 0, 1, SET_OP_COMMIT);
    if (generic_reg_flush(sl) != 0)
        rc = -1;
    // These bits share register 209 with the bus request. The release that follows writes that
    // register again, and with GO still set in the image it would start the transfer a second
    // time.
    bitSet(sl, DE400_CDR_GO_B, 0, 0, SET_OP_COMMIT);
    bitSet(sl, DE400_CDR_GO_A, 0, 0, SET_OP_COMMIT);
    return rc ? -1 : 0;
}

// The window's I2C step: true when every byte moved.
bool cdr_readwrite(element *sl, bool write, uint8_t addr, uint8_t *data, uint32_t len)
{
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, DE_CDR_DEV, addr, len, TARGET_BACKPLANE, data};
    // A short count is a failure too: the transfer succeeds only if all len bytes moved.
    if (sbt_i2c(sl, &c) == static_cast<int>(len))
        return true;
    sbmlog(LOG_ERR, nullptr, "%s: error somewhere?! %s\n", "cdr_readwrite", ll_name(sl));
    return false;
}

// One transfer of len CDR registers from reg: len, or 0 on failure (the
// pmem copy kept).  The caller holds the connection DE400_CON_CDR.
int de400_cdr_proxy(element *sl, bool write, int32_t reg, uint8_t *data, uint32_t len)
{
    // The whole range must lie inside the copy: with its 128 registers, 3 registers from 126 would
    // end at 129 and are refused. Testing reg for a negative value first keeps the cast to
    // unsigned sound.
    bool ok = len > 0 && reg >= 0 && static_cast<uint32_t>(reg) + len <= DE400_PMEM_CDR_SIZE;
    bool requested = false;
    if (ok) {
        // Set before the request is made, so that a request that fails or times out is also
        // followed by a release.
        requested = true;
        ok = cdr_bus_rqst(sl, 1) == 0 && cdr_check_busy(sl) == 0;
    }
    // The register number is shifted up by one and the low bit marks a write: register 36 becomes
    // 72 to read and 73 to write. Register 127 written gives 255, so a register within the range
    // never wraps.
    uint8_t addr = static_cast<uint8_t>((reg * 2 + (write ? 1 : 0)) & 0xFF);
    // The length is only put into the image here; it leaves with the flush that vx520_write_field
    // does for the address. Both have to be in place before GO.
    if (ok)
        ok = bitSet(sl, DE400_CDR_LEN, 0, len, SET_OP_COMMIT) == 0 &&
             vx520_write_field(sl, DE400_CDR_ADDR, addr) == 0;
    // The two directions run in opposite order. A write fills the window and then starts the
    // transfer; a read starts it first and then empties the window, since before GO the window
    // does not hold the registers asked for.
    if (ok)
        ok = write ? cdr_readwrite(sl, true, addr, data, len) && cdr_go(sl) == 0
                   : cdr_go(sl) == 0 && cdr_readwrite(sl, false, addr, data, len);
    // The bus is given back after a failure as well. A release that fails makes the whole transfer
    // fail, even though the bytes may have moved.
    if (requested && cdr_bus_rqst(sl, 0) != 0)
        ok = false;
    if (!ok) {
        sbmlog(LOG_ERR, nullptr, "%s: error ! %s\n", "de400_cdr_proxy", ll_name(sl));
        return 0;
    }
    // A successful write shows in the copy at once, so getters need not wait for the next poll. A
    // read leaves the copy alone; its caller decides what to do with the bytes.
    if (write)
        memcpy(sl->pmem->bank + reg, data, len);
    return static_cast<int>(len);
}

// A write of one CDR register: 0, or -1.
int cdr_set(element *sl, int32_t reg, uint8_t v)
{
    // Each call requests and releases the bus by itself. A series of them is not one step: if one
    // fails, the writes before it stay in the chip.
    return de400_cdr_proxy(sl, true, reg, &v, 1) == 1 ? 0 : -1;
}

// The operating mode through its mirror register; the copy follows.
int de_mode(element *sl, uint8_t mode)
{
    // Goes to the FPGA's mode register and not through the proxy. The copy is changed by hand once
    // the flush has worked, so that de_prbs_here and de_start_refused see the new mode before the
    // next poll.
    if (vx520_write_field(sl, DE400_CDR_MODE, mode) != 0)
        return -1;
    sl->pmem->bank[CDR_MODE] = mode;
    return 0;
}

int cdr_reset(element *sl)
{
    uint8_t zero[VX520_TICK_BYTES] = {};
    // The results are joined with a bitwise or, which does not stop at the first failure: all four
    // writes are tried and one failure is enough for -1.
    int rc = cdr_set(sl, CDR_PATH1, PATH_IDLE) | cdr_set(sl, CDR_PATH2, PATH_IDLE) | cdr_set(sl, CDR_AUX1, AUX_IDLE) |
             cdr_set(sl, CDR_AUX2, AUX_IDLE);
    if (de400_cdr_proxy(sl, true, CDR_DURATION, zero, VX520_TICK_BYTES) != VX520_TICK_BYTES)
        rc = -1;
    return rc ? -1 : 0;
}

int cdr_path_on(element *sl)
{
    // Sets only the two registers that generator and checker starts have in common. The path
    // register of the port itself is written later by the caller.
    return (cdr_set(sl, CDR_AUX1, AUX_PRBS) | cdr_set(sl, CDR_AUX2, AUX_PRBS)) ? -1 : 0;
}

// Stops an engine by its control register: 0, or -1.
int de_engine_stop(element *sl, int32_t control)
{
    // The engine is switched off before its paths go idle and the pair returns to normal mode. The
    // later steps run even if an earlier one failed, to bring the chip as near to idle as
    // possible.
    int rc = cdr_set(sl, control, 0);
    rc |= cdr_reset(sl);
    rc |= de_mode(sl, MODE_NORMAL);
    return rc ? -1 : 0;
}

// The CDR work of an operation inside the window's connection: the
// work's answer, or -1 when the connection did not open.
template <typename Work>
int de_with_cdr(element *sl, Work work)
{
    // The close is called after a failed open as well, so each open here is paired with a close on
    // either way out.
    if (con_open(sl, DE400_CON_CDR) != 0) {
        con_close();
        sbmlog(LOG_ERR, nullptr, "%s: CDR path did not open\n", ll_name(sl));
        return -1;
    }
    int rc = work();
    con_close();
    return rc;
}

// ---- slot operations ---------------------------------------------------------------------------

int de_get_hardware_revision(element *e, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    // A field that cannot be read keeps its 0, which prints as firmware 0x0 and the name
    // \"Unknown\".
    uint32_t variant = 0, version = 0;
    bitGet(e, DE400_FW_VARIANT, 0, &variant, GET_OP_OPER);
    bitGet(e, FPGA_VERSION, 0, &version, GET_OP_OPER);
    const char *name = variant == VARIANT_KVO ? "KVO" : variant == VARIANT_TALVEX ? "Talvex" : "Unknown";
    // The assembly tag may be absent or empty in the EEPROM; the revision number of the element is
    // then printed in its place.
    const char *item = eeprom_get_tlv_value(e->eeprom + EEPROM_TLV_START, TLV_TAG_ASSEMBLY, 0);
    if (item && *item)
        snprintf(buf, static_cast<size_t>(size), "%s, Firmware 0x%x (%s)\n", item, static_cast<unsigned>(version),
                 name);
    else
        snprintf(buf, static_cast<size_t>(size), "%d, Firmware 0x%x (%s)\n", static_cast<int>(element_rev(e)),
                 static_cast<unsigned>(version), name);
    return 0;
}

void de_get_max_led(element *, int32_t *count)
{
    *count = DE_LEDS;
}

int de_get_led_description(element *, int led, char *buf, int size)
{
    // LED 1 belongs to the module, 2 and 3 to port 1, and 4 and 5 to port 2. de_get_led_color
    // relies on the same order.
    static constexpr const char *names[DE_LEDS] = {"PWR/NMS", "DD", "SP", "DD", "SP"};
    return vx520_led_description(names, led, buf, size);
}

void de_get_led_color(element *e, int led, int32_t *colour)
{
    // Indexed by the 2-bit field of register 202. The value 3 shows as off, the same as 0.
    static constexpr int32_t by_field[4] = {VX520_LED_OFF, VX520_LED_GREEN, VX520_LED_AMBER, VX520_LED_OFF};
    *colour = VX520_LED_OFF;
    if (led < 1 || led > DE_LEDS)
        return;
    // This LED has no field in the register; it is reported green without a look at the module.
    if (led == 1) {
        *colour = VX520_LED_GREEN;
        return;
    }
    // Even numbers are DD and odd ones SP. With 0x90 in register 202, LED 4 takes bits 7 and 6,
    // value 2, and is amber; LED 5 takes bits 5 and 4, value 1, and is green.
    uint32_t func = (led % 2 == 0) ? DE400_DD_LED : DE400_SP_LED;
    int32_t port = led <= 3 ? DE_PORT1 : DE_PORT2;
    uint32_t v = 0;
    if (bitGet(e, func, port, &v, GET_OP_OPER) == 0)
        *colour = by_field[v & 3u];
}

// ---- element operations of the slot ------------------------------------------------------------

// The loader's own record: the card load under way, if any.
struct de_loader {
    fc_load *run;
};

void de_loader_free(void *kind)
{
    fc_load_free(static_cast<de_loader *>(kind)->run);
}

de_loader *de_loader_of(const element *e)
{
    // Null when the slot has no loader record, which happens if de_slot_plugin ran out of memory.
    return e->loader ? static_cast<de_loader *>(e->loader->kind) : nullptr;
}

// The card's main FPGA is not running while its loader writes the flash:
// the CDR and the ports are left alone until the load has ended.
bool de_loading(const element *e)
{
    // The run pointer is the one sign of a load under way: de_load_start sets it and de_load_run
    // clears it. Detection, the mark, the poll and the loader commands all go by it.
    const de_loader *l = de_loader_of(e);
    return l && l->run;
}

// A card found answering as its loader (a load cut by a stopped daemon, a
// card put in that way): its main FPGA does not run until a load or a
// reload brings it back, and only the loader's own steps may reach it.
bool de_in_loader(const element *e)
{
    return e->_idc == IDC_LOADER;
}

// While the card's loader runs, neither the main FPGA's registers nor the
// identification EEPROM answer: the module stays in until its load ends.
// A card pulled meanwhile fails the next piece of the load, which ends it.
void de_detect(element *e, int flags, int32_t idc)
{
    if (!de_loading(e))
        default_slot_detect(e, flags, idc);
}

// The mark as last read while the loader runs: the loader's registers
// would read as a module swapped.
int de_get_mark(element *e, int *mark)
{
    // A card in its loader takes no set-up and no mark.
    if (de_in_loader(e) && !de_loading(e)) {
        *mark = 1;
        return 0;
    }
    if (!de_loading(e))
        return default_get_mark(e, mark);
    *mark = (e->flags & ELEM_MARK_READ) ? 1 : 0;
    return 0;
}

int de_slot_plugin(element *e)
{
    // Clears the stored pattern codes and durations too. de_port_plugin puts the durations back
    // from the configuration; the pattern codes start again at 0.
    vx520_slot_fresh_pmem(e, DE400_PMEM_SIZE);
    // A card that leaves its loader at the end of a load is plugged in
    // again: the load's outcome stays in its row.
    LoaderReq last{};
    last.status = LOADER_IDLE;
    if (e->loader) {
        // The old row has to be copied before freeLoader drops the record it belongs to. With a
        // load still running the row is not kept, and the new one starts as idle.
        if (e->loader->req && !de_loading(e))
            last = *e->loader->req;
        freeLoader(e->loader);
    }
    // calloc leaves state at 0 and the run pointer null, which means no load committed and none
    // under way.
    e->loader = static_cast<Loader *>(calloc(1, sizeof(Loader)));
    if (e->loader) {
        e->loader->req = static_cast<LoaderReq *>(calloc(1, sizeof(LoaderReq)));
        e->loader->kind = calloc(1, sizeof(de_loader));
        // The record is kept only with both parts in place. Otherwise it is dropped whole, so that
        // a loader that exists after this point has its row and its kind.
        if (e->loader->req && e->loader->kind) {
            *e->loader->req = last;
            e->loader->stops_module = 1;
            e->loader->kind_size = sizeof(de_loader);
            e->loader->kind_free = de_loader_free;
        } else {
            freeLoader(e->loader);
            e->loader = nullptr;
        }
    }
    // Running out of memory here does not keep the module out: it is plugged in without a loader,
    // and de_loader_cmd then refuses a load.
    if (!e->loader)
        sbmlog(LOG_ERR, nullptr, "%s: no memory for the loader\n", ll_name(e));
    return default_asbt_slot_plugin(e);
}

// The load the last loader command asked for, started on the poller.
void de_load_start(element *e)
{
    LoaderReq *req = e->loader->req;
    // One piece of one remains until the real numbers are known, so a load that fails to open its
    // file does not look finished.
    req->total = req->remaining = 1;
    rev_file *f = rev_open(req->row.Filename, "de400");
    if (!f) {
        sbmlog(LOG_ERR, nullptr, "%s: cannot open %s for loading\n", ll_name(e), req->row.Filename);
        req->status = LOADER_ABORTED;
        return;
    }
    fc_load *run = fc_load_start(e, f);
    // The file is closed whether or not the load started, before run is tested, so neither way out
    // leaves it open.
    rev_close(f);
    if (!run) {
        req->status = LOADER_ABORTED;
        return;
    }
    req->status = LOADER_TRANSFERRING;
    req->total = fc_load_total(run);
    req->remaining = fc_load_left(run);
    // Set last: from here on de_loading answers true and the rest of the driver leaves the card
    // alone.
    de_loader_of(e)->run = run;
}

// Half a second of the load: the pass then goes on to the other slots,
// and a stop queued meanwhile is taken before the slot's next poll.
constexpr int64_t DE_LOAD_MS = 500;

void de_load_run(element *e)
{
    de_loader *l = de_loader_of(e);
    LoaderReq *req = e->loader->req;
    // A positive answer means there is more to do, 0 that the load is complete, and a negative one
    // that it failed.
    int rc = fc_load_run(l->run, DE_LOAD_MS);
    // Read before the run is freed, so the row keeps the last true figure even for a load that
    // ends in this pass.
    req->remaining = fc_load_left(l->run);
    if (rc > 0)
        return;
    fc_load_free(l->run);
    l->run = nullptr;
    req->status = rc == 0 ? LOADER_COMPLETED : LOADER_ABORTED;
    if (rc != 0)
        sbmlog(LOG_ERR, nullptr, "%s: loading %s failed\n", ll_name(e), req->row.Filename);
}

int de_slot_poll(element *e)
{
    // de_loader_cmd sets the state to 1 at commit, and the poller picks it up here. It is cleared
    // before the start, so a start that fails is not tried again at each poll. A start that works
    // goes straight on to its first piece below.
    if (e->loader && e->loader->req && e->loader->state == 1) {
        e->loader->state = 0;
        de_load_start(e);
    }
    if (de_loading(e)) {
        de_load_run(e);
        // Even a load just ended leaves the card to the slot's next
        // detection: it may run its new image, or be another module.
        return 0;
    }
    // The loader has neither the CDR nor the cages behind it.
    if (de_in_loader(e))
        return 0;
    if (is_manageable(e)) {
        de_with_cdr(e, [e] {
            // The read goes to a local buffer first. If the transfer fails part of the way, pmem
            // keeps the complete copy of an earlier poll and not a mix of old and new registers.
            uint8_t copy[DE400_PMEM_CDR_SIZE];
            if (de400_cdr_proxy(e, false, 0, copy, sizeof copy) != DE400_PMEM_CDR_SIZE)
                return -1;
            memcpy(e->pmem->bank, copy, sizeof copy);
            return 0;
        });
    }
    return default_slot_poll(e);
}

int de_slot_firstpoll(element *e)
{
    return de_in_loader(e) ? 0 : vx520_default_pe_slot_firstpoll(e);
}

int de_hardware_setup(element *e)
{
    if (de_in_loader(e))
        return 0;
    if (is_manageable(e)) {
        // Stays in the image for now; the next flush, at the latest the one at the end of this
        // function, sends it.
        bitSet(e, DE400_SETUP1, 0, 1, SET_OP_COMMIT);
        if (de_featured(e)) {
            de_with_cdr(e, [e] {
                // Both engines are stopped before the paths and the mode are reset, so that a
                // pattern left running in the chip does not outlast the set-up. A failure does not
                // hold up the rest of the set-up.
                int rc = cdr_set(e, CDR_GEN_CTL, 0);
                rc |= cdr_set(e, CDR_CHECK_CTL, 0);
                rc |= cdr_reset(e);
                rc |= de_mode(e, MODE_NORMAL);
                return rc;
            });
        }
    } else {
        // Without management the switch on the module decides: its LIN setting is copied into the
        // control register, and an unreadable or clear switch leaves that register as it is.
        uint32_t lin = 0;
        if (bitGet(e, SLOT_LIN, 0, &lin, GET_OP_JUMPER) == 0 && lin)
            setReg(e->pout, DE_REG_LIN, 1);
    }
    setReg(e->pout, DE_REG_SETUP200, DE_SETUP200);
    bitSet(e, DE400_SETUP2, 0, 1, SET_OP_COMMIT);
    generic_reg_flush(e);
    return 0;
}

int de_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    // The ports share one CDR, so these settings cannot differ between them. Reporting both ports
    // as one group makes a change on one count for the other; other tags follow the default
    // grouping.
    if (tag == DE_TAG_LOOPBACK || tag == DE_TAG_LIN || tag == DE_TAG_PROTO) {
        if (a == b || a->id == b->id)
            return 1;
        return de_port_ok(a) && de_port_ok(b) ? 1 : 0;
    }
    return default_slot_kid_same_group(parent, tag, a, b);
}

// A load under way or committed and not yet started; the read-only copy,
// which has no card load of its own, sees both in its session.
bool de_load_pending(const element *e)
{
    return e->loader && (e->loader->state == 1 || (e->loader->req && e->loader->req->status == LOADER_TRANSFERRING));
}

int de_loader_cmd(element *e, int cmd, SysFirmware *row, int set_op)
{
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // The card has a single firmware bank (DE_NV_BANKS), so there is no second one to swap with.
    if (cmd == LOADER_CMD_SWAP_PRIMARY)
        return -1;
    const bool busy = de_loading(e) || de_load_pending(e);
    if (cmd == LOADER_CMD_DNLOAD && busy) {
        // A second load would replace the one committed before it.
        sbmlog(LOG_ERR, nullptr, "%s: already loading!\n", ll_name(e));
        if (!in_poller())
            sbprintf(&e->msg, "already loading, load refused until the running one has ended.\n");
        return -1;
    }
    if (cmd == LOADER_CMD_STOP && !busy)
        return CSL_REFUSED;
    // The refusals above hold for a check as well as a commit. Below this line the row and the
    // state are changed, which a check must not do.
    if (set_op != SET_OP_COMMIT)
        return 0;
    switch (cmd) {
    case LOADER_CMD_DNLOAD: {
        if (!row || !e->loader || !e->loader->req)
            return -1;
        // strnlen stops at the size of the field, so a name without a terminator is caught by the
        // length test. The name must also leave room for the terminator in the loader's row.
        size_t n = strnlen(row->Filename, sizeof row->Filename);
        if (n == 0 || n >= sizeof e->loader->req->row.Filename) {
            sbmlog(LOG_ERR, nullptr, "%s: firmware file name does not fit\n", ll_name(e));
            return -1;
        }
        sbmlog(LOG_INFO, nullptr, "%s: setting up %s for loading\n", ll_name(e), row->Filename);
        // The row is filled before the state becomes 1, because de_load_start reads the file name
        // from it as soon as the poller sees that state.
        e->loader->req->row = *row;
        e->loader->state = 1;
        return 0;
    }
    case LOADER_CMD_STOP:
        if (de_loading(e)) {
            // The run is not freed here; it stays with de_load_run, which frees it when the load
            // reports its end.
            fc_load_stop(de_loader_of(e)->run);
        } else {
            // Committed and not yet started: it never starts.
            e->loader->state = 0;
            if (LoaderReq *req = e->loader->req) {
                req->status = LOADER_ABORTED;
                req->total = req->remaining = 0;
                sbmlog(LOG_INFO, nullptr, "%s: load of %s stopped before it started\n", ll_name(e),
                       req->row.Filename);
            }
        }
        return 0;
    case LOADER_CMD_RELOAD:
        // A card left in its loader starts its main FPGA again from the
        // image in use; detection then finds it and plugs it in afresh.
        return de_in_loader(e) && !de_loading(e) ? fc_reload(e) : 0;
    default:
        return -1;
    }
}

int de_get_nvarea_banks(element *, int32_t *value, int)
{
    *value = DE_NV_BANKS;
    return 0;
}

int de_get_nvarea(element *, int32_t *value, int get_op)
{
    // With one bank the area in use is a constant, so nothing is read from the module. Other
    // selectors get -1 as the value.
    switch (get_op) {
    case GET_OP_ADMIN:
    case GET_OP_OPER:
        *value = 1;
        return 0;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    default:
        *value = -1;
        return 0;
    }
}

int de_set_nvarea(element *e, int32_t bank, int set_op)
{
    int32_t banks = 0;
    if (de_get_nvarea_banks(e, &banks, GET_OP_OPER) != 0 || banks < 1)
        return -1;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (bank < 1 || bank > banks)
        return -1;
    return loader_check(e, LOADER_ACT_NVAREA, bank, nullptr);
}

int de_get_nv_area_info(element *e, nv_bank_info *rows, int count)
{
    // The answer is the number of rows filled: 0 for a port or an unusable buffer, otherwise 1,
    // however many rows were offered.
    if (e->type != ELEMENT_SLOT || !rows || count < 1)
        return 0;
    nv_bank_info &r = rows[0];
    memset(&r, 0, sizeof r);
    r.IfIndex = element_ifindex(e);
    r.Bank = 1;
    r.Status = NV_BANK_PRIMARY;
    bounded_text(r.Descr, sizeof r.Descr, "DE400 firmware");
    uint32_t version = 0;
    bitGet(e, FPGA_VERSION, 0, &version, GET_OP_OPER);
    // Two hex digits: version 92 is written as 5c.
    snprintf(r.Version, sizeof r.Version, "%02x", static_cast<unsigned>(version & 0xFF));
    uint32_t sum = 0;
    // The sum is taken over the version text just written, not over the firmware image, so it
    // changes only when the version does.
    r.Cksum = rev_sum(r.Version, static_cast<uint32_t>(strlen(r.Version)), &sum);
    return 1;
}

// ---- port operations ----------------------------------------------------------------------------

int de_get_proto(element *e, int32_t *value, int get_op)
{
    *value = PROTO_4GFC;
    // The 4G value set above is the default's answer, and it also stays in place for selectors not
    // handled below.
    if (get_op == GET_OP_DEFAULT)
        return 0;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    if (!vx520_admin_or_oper(get_op))
        return 0;
    // Taken from the copy of register 36. A byte that is none of the known rates reads as 4G, in
    // line with de_tick_rate.
    uint8_t rate = de_cdr(vx520_slot_of(e), CDR_RATE1);
    *value = rate == RATE_1G ? PROTO_1GFC : rate == RATE_2G ? PROTO_2GFC : PROTO_4GFC;
    return 0;
}

int de_set_proto(element *e, int32_t value, int set_op)
{
    element *sl = vx520_slot_of(e);
    if (!is_manageable(sl))
        return CSL_REFUSED;
    // A protocol without a rate gives 0 and is refused, at a check as well as at commit. Protocol
    // 56, for example, gives 0xC0.
    uint8_t rate = value == PROTO_1GFC ? RATE_1G : value == PROTO_2GFC ? RATE_2G : value == PROTO_4GFC ? RATE_4G : 0;
    if (!rate)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return de_with_cdr(sl, [sl, rate] {
        // The rate change register is written before the two rates. Both rate registers get the
        // same byte, so the pair runs at one speed whichever port was asked.
        int rc = cdr_set(sl, CDR_RATE_CHANGE, RATE_CHANGE);
        rc |= cdr_set(sl, CDR_RATE1, rate);
        rc |= cdr_set(sl, CDR_RATE2, rate);
        return rc ? -1 : 0;
    });
}

int de_get_loopback(element *e, int32_t *value, int get_op)
{
    element *sl = vx520_slot_of(e);
    // An FPGA below version 92 has no CDR mode to consult, so loopback is left to the default
    // operation and its bits in de_bits.
    if (!de_featured(sl))
        return default_port_get_loopback(e, value, get_op);
    uint32_t v = 0;
    if (!is_manageable(sl) || get_op == GET_OP_JUMPER) {
        // The switch has a single loopback bit for the module, in the row with index 0, so both
        // ports give the same answer.
        bitGet(sl, PORT_LOOPBACK, 0, &v, GET_OP_JUMPER);
        *value = v ? TWO_STATE_ON : TWO_STATE_OFF;
        return 0;
    }
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (!vx520_admin_or_oper(get_op))
        return 0;
    // A mode that cannot be read becomes 0, which is not MODE_LOOPBACK, so the port reports
    // loopback as off.
    if (bitGet(sl, DE400_CDR_MODE, 0, &v, get_op) != 0)
        v = 0;
    *value = v == MODE_LOOPBACK ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

int de_set_loopback(element *e, int32_t value, int set_op)
{
    element *sl = vx520_slot_of(e);
    if (!is_manageable(sl))
        return CSL_REFUSED;
    if (!de_featured(sl))
        return default_port_set_loopback(e, value, set_op);
    if (value != TWO_STATE_ON && value != TWO_STATE_OFF)
        return CSL_REFUSED;
    uint8_t mode = de_cdr(sl, CDR_MODE);
    // Turning loopback on would overwrite the mode a pattern runs in, so it is refused until the
    // pattern is stopped. Turning it off is not refused here and writes the normal mode.
    if (value == TWO_STATE_ON && (set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT) &&
        (mode == MODE_PRBS_P1 || mode == MODE_PRBS_P2)) {
        de_refusal(e, DE_TEXT_PRBS_ON);
        return CSL_REFUSED;
    }
    uint8_t want = value == TWO_STATE_ON ? MODE_LOOPBACK : MODE_NORMAL;
    // set_op is passed on, so a check goes through the same bitSet without being flushed below.
    int rc = bitSet(sl, DE400_CDR_MODE, 0, want, set_op);
    if (set_op == SET_OP_COMMIT && rc == 0) {
        if (generic_reg_flush(sl) != 0)
            return -1;
        // The copy changes only after the flush has worked; otherwise a start would be judged by a
        // mode the chip does not have.
        sl->pmem->bank[CDR_MODE] = want;
    }
    return rc;
}

int de_get_pluggables_data(element *e, int block, int, uint8_t *buf, int length)
{
    if (block < 0 || block >= static_cast<int>(std::size(de_blocks)) || !buf || length <= 0)
        return 0;
    const de_block &b = de_blocks[block];
    // The caller's length is used as it stands, and reading begins at the block's own offset in
    // its device.
    i2c_cmd c = {0, b.dev, b.offset, static_cast<uint32_t>(length), TARGET_BACKPLANE, buf};
    return vx520_default_pe_slot_i2c(e, &c);
}

int de_get_prbs_caps(element *e, MIB_Array *value)
{
    static constexpr uint8_t caps[] = {DE_PRBS_CAPS_0, DE_PRBS_CAPS_1};
    element *sl = vx520_slot_of(e);
    return vx520_prbs_caps(value, DE_PRBS_CAPS_SIZE, caps, is_manageable(sl) && de_featured(sl));
}

int de_get_pattern(element *e, int32_t *value, int get_op, int32_t ctl, uint8_t enabled)
{
    element *sl = vx520_slot_of(e);
    if (!de_featured(sl))
        return CSL_NO_VALUE;
    int rc = 0;
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    if (!vx520_admin_or_oper(get_op))
        return 0;
    // Shows the pattern of an enabled engine, not the one stored for the next start: 0x12 is
    // enabled with code 2 and gives index 6. CHECK_CODE serves the generator too because GEN_CODE
    // is the same 0x07.
    uint8_t c = de_cdr(sl, ctl);
    *value = (c & enabled) ? vx520_pattern_index(de_patterns, c & CHECK_CODE, VX520_PRBS_NONE) : VX520_PRBS_NONE;
    return 0;
}

int de_get_gen_pattern(element *e, int32_t *value, int get_op)
{
    return de_get_pattern(e, value, get_op, CDR_GEN_CTL, GEN_ENABLED);
}

int de_get_check_pattern(element *e, int32_t *value, int get_op)
{
    return de_get_pattern(e, value, get_op, CDR_CHECK_CTL, CHECK_ENABLED);
}

int de_set_pattern(element *e, int32_t value, int set_op, int32_t store)
{
    element *sl = vx520_slot_of(e);
    if (!de_featured(sl) || !is_manageable(sl))
        return CSL_REFUSED;
    int code = vx520_pattern_code(de_patterns, value);
    if (code < 0)
        return CSL_REFUSED;
    // The code is only stored here. The chip receives it at the next start, so a running engine
    // keeps its pattern. There is one stored code per engine for the slot, shared by both ports.
    if (set_op == SET_OP_COMMIT)
        sl->pmem->bank[store] = static_cast<uint8_t>(code);
    return 0;
}

int de_set_gen_pattern(element *e, int32_t value, int set_op)
{
    return de_set_pattern(e, value, set_op, DE400_PMEM_GEN_CODE);
}

int de_set_check_pattern(element *e, int32_t value, int set_op)
{
    return de_set_pattern(e, value, set_op, DE400_PMEM_CHECK_CODE);
}

int de_get_action(element *e, int32_t *value, int get_op, bool running)
{
    element *sl = vx520_slot_of(e);
    *value = VX520_PRBS_NONE;
    // The value is already VX520_PRBS_NONE at this point, so a module without the feature reports
    // that next to CSL_NO_VALUE.
    if (!is_manageable(sl) || !de_featured(sl))
        return CSL_NO_VALUE;
    int rc = 0;
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    if (!vx520_admin_or_oper(get_op))
        return 0;
    *value = de_prbs_here(e) && running ? VX520_PRBS_START : VX520_PRBS_STOP;
    return 0;
}

int de_get_gen_action(element *e, int32_t *value, int get_op)
{
    return de_get_action(e, value, get_op, de_cdr(vx520_slot_of(e), CDR_GEN_CTL) & GEN_ENABLED);
}

int de_get_check_action(element *e, int32_t *value, int get_op)
{
    element *sl = vx520_slot_of(e);
    // A timed run that has expired still has its enable bit set; without the second test the
    // checker would read as started after its time was up.
    return de_get_action(e, value, get_op, de_check_enabled(sl) && !de_timed_at_zero(sl));
}

int de_get_gen_status(element *e, int32_t *value)
{
    element *sl = vx520_slot_of(e);
    if (!de_featured(sl)) {
        *value = VX520_PRBS_NONE;
        return CSL_NO_VALUE;
    }
    *value = de_prbs_here(e) && (de_cdr(sl, CDR_GEN_CTL) & GEN_ENABLED) ? VX520_GEN_GENERATING : VX520_GEN_IDLE;
    return 0;
}

// A loopback committed to the pair: the CDR copy a request sees shows it
// only after the poll that follows.
bool de_loopback_stored(element *port)
{
    int32_t v = TWO_STATE_OFF;
    ro_tree_read_locked lock;
    return csl_integer_get(&port->loc, DE_TAG_LOOPBACK, &v, GET_OP_ADMIN) == 0 && v == TWO_STATE_ON;
}

// A start refused unless the pair is in normal mode, with its text.
bool de_start_refused(element *e)
{
    uint8_t mode = de_cdr(vx520_slot_of(e), CDR_MODE);
    // The stored setting is consulted only for a request and only while the copy says normal. The
    // poller itself goes by the copy alone.
    if (mode == MODE_NORMAL && !in_poller() && de_loopback_stored(e))
        mode = MODE_LOOPBACK;
    if (mode == MODE_NORMAL)
        return false;
    // Any mode other than normal and loopback gets the pattern text, whichever port the pattern
    // runs on.
    de_refusal(e, mode == MODE_LOOPBACK ? DE_TEXT_LOOPBACK_ON : DE_TEXT_PRBS_ALREADY);
    return true;
}

int de_set_gen_action(element *e, int32_t value, int set_op)
{
    element *sl = vx520_slot_of(e);
    if (!de_featured(sl) || !is_manageable(sl) || !de_port_ok(e))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // Refused at commit too: the poller's copy is the current one.
    if ((set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT) && value == VX520_PRBS_START && de_start_refused(e))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (value != VX520_PRBS_STOP && value != VX520_PRBS_START)
        return CSL_REFUSED;
    // The port is settled before the lambda, which captures plain values besides the slot.
    bool port1 = e->id == DE_PORT1;
    return de_with_cdr(sl, [sl, value, port1] {
        if (value == VX520_PRBS_STOP)
            return de_engine_stop(sl, CDR_GEN_CTL);
        // The order builds the path before anything is sent: common registers, mode, the port's
        // own path, and last the control register whose enable bit starts the generator. A stored
        // code of 5 is written as 0x15.
        int rc = cdr_path_on(sl);
        rc |= de_mode(sl, port1 ? MODE_PRBS_P1 : MODE_PRBS_P2);
        rc |= cdr_set(sl, port1 ? CDR_PATH1 : CDR_PATH2, PATH_PRBS);
        rc |= cdr_set(sl, CDR_GEN_CTL,
                      static_cast<uint8_t>((sl->pmem->bank[DE400_PMEM_GEN_CODE] & GEN_CODE) | GEN_ENABLED));
        return rc ? -1 : 0;
    });
}

int de_check_start(element *sl, int32_t port)
{
    uint8_t control = sl->pmem->bank[DE400_PMEM_CHECK_CODE] & CHECK_CODE;
    uint32_t duration = de_duration(sl, port);
    int rc = 0;
    // An expired timed run leaves the checker enabled. It is stopped before anything else is
    // written, because the stop also clears the duration registers and sets the normal mode, and
    // would undo the steps below if it came later.
    if (de_check_enabled(sl) && duration != 0 && vx520_ticks_at(sl->pmem->bank, CDR_ELAPSED) == 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: timer expired, restarting checker", ll_name(sl));
        rc |= de_engine_stop(sl, CDR_CHECK_CTL);
    }
    rc |= cdr_path_on(sl);
    if (duration == 0) {
        // A duration of 0 means a run without an end. Code 5 becomes 0x45 here and 0x55 once the
        // enable bit is added; the duration registers are not written.
        control |= CHECK_UNTIMED;
    } else {
        // 10 seconds at 4G are 2656250000 ticks, sent most significant byte first as 00 9E 53 28
        // 90.
        uint64_t ticks = static_cast<uint64_t>(duration) * de_tick_rate(sl);
        // The stored duration may come from a slower rate: 16557 seconds fit at 1G but need more
        // than 40 bits at 4G. Such a run is cut to the longest possible one, as the upper bits
        // would otherwise be lost.
        if (ticks == 0 || ticks > VX520_TICKS_MAX)
            ticks = VX520_TICKS_MAX;
        uint8_t bytes[VX520_TICK_BYTES];
        for (int i = 0; i < VX520_TICK_BYTES; i++)
            bytes[i] = static_cast<uint8_t>(ticks >> (8 * (VX520_TICK_BYTES - 1 - i)));
        if (de400_cdr_proxy(sl, true, CDR_DURATION, bytes, VX520_TICK_BYTES) != VX520_TICK_BYTES)
            rc = -1;
    }
    rc |= de_mode(sl, port == DE_PORT1 ? MODE_PRBS_P1 : MODE_PRBS_P2);
    rc |= cdr_set(sl, port == DE_PORT1 ? CDR_PATH1 : CDR_PATH2, PATH_PRBS);
    // Enabled last, after the duration, the mode and the path are in place, so that the checker
    // does not start on a half-built path.
    rc |= cdr_set(sl, CDR_CHECK_CTL, static_cast<uint8_t>(control | CHECK_ENABLED));
    return rc ? -1 : 0;
}

int de_set_check_action(element *e, int32_t value, int set_op)
{
    element *sl = vx520_slot_of(e);
    if (!de_featured(sl) || !is_manageable(sl) || !de_port_ok(e))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // Asked at check and at commit: the mode may change between the two, and a stop passes this
    // test in any mode.
    if (value == VX520_PRBS_START && de_start_refused(e))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (value != VX520_PRBS_STOP && value != VX520_PRBS_START)
        return CSL_REFUSED;
    int32_t port = e->id;
    return de_with_cdr(sl, [sl, value, port] {
        return value == VX520_PRBS_STOP ? de_engine_stop(sl, CDR_CHECK_CTL) : de_check_start(sl, port);
    });
}

int de_get_check_status(element *e, int32_t *value)
{
    element *sl = vx520_slot_of(e);
    *value = VX520_CHECK_IDLE;
    if (!de_featured(sl))
        return CSL_NO_VALUE;
    // The status byte belongs to the CDR and not to a port. The port that does not have the
    // pattern path stays at idle, as does a checker that is off.
    if (!de_prbs_here(e) || !de_check_enabled(sl))
        return 0;
    *value = vx520_check_state(de_cdr(sl, CDR_CHECK_STATUS));
    return 0;
}

int de_get_check_progress(element *e, int32_t *value)
{
    element *sl = vx520_slot_of(e);
    *value = -1;
    if (!de_featured(sl))
        return CSL_NO_VALUE;
    uint8_t ctl = de_cdr(sl, CDR_CHECK_CTL);
    // Only a timed run has a progress; otherwise the value stays -1. Seconds are rounded down:
    // 400000000 ticks at 4G give 1.
    if ((ctl & CHECK_ENABLED) && !(ctl & CHECK_UNTIMED))
        *value = static_cast<int32_t>(vx520_ticks_at(sl->pmem->bank, CDR_ELAPSED) / de_tick_rate(sl));
    return 0;
}

int de_get_check_errors(element *e, int32_t *value)
{
    element *sl = vx520_slot_of(e);
    *value = 0;
    if (!de_featured(sl))
        return CSL_NO_VALUE;
    // With the checker off the count registers are not read, and the port reports 0 errors.
    if (!de_check_enabled(sl))
        return 0;
    *value = vx520_check_errors(get_be32(sl->pmem->bank + CDR_ERRORS), de_cdr(sl, CDR_CHECK_STATUS));
    return 0;
}

int de_get_check_duration(element *e, int32_t *value, int get_op)
{
    int rc = 0;
    // Default and jumper are answered before the slot is touched, so they need neither a valid
    // port nor a module that is managed.
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    if (!vx520_admin_or_oper(get_op))
        return 0;
    *value = de_port_ok(e) ? static_cast<int32_t>(de_duration(vx520_slot_of(e), e->id)) : -1;
    return 0;
}

int de_get_check_duration_max(element *e, int32_t *value)
{
    element *sl = vx520_slot_of(e);
    *value = de_port_ok(e) && de_duration(sl, e->id) != 0 ? de_duration_max(sl) : -1;
    return 0;
}

int de_set_check_duration(element *e, int32_t value, int set_op)
{
    element *sl = vx520_slot_of(e);
    if (!is_manageable(sl) || !de_port_ok(e))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // The upper limit depends on the present line rate: 5000 seconds are accepted at 2G and
    // rejected at 4G, where the limit is 4139.
    if (value < 0 || value > de_duration_max(sl))
        return -1;
    bool synchronised = de_cdr(sl, CDR_CHECK_STATUS) & VX520_ST_SYNC;
    // The change is refused only while a run is really in progress: enabled, with the sync bit set
    // and not expired. A checker that is on but has not synchronised does not block it.
    if (de_check_enabled(sl) && synchronised && !de_timed_at_zero(sl)) {
        de_refusal(e, DE_TEXT_CHECKER_ON);
        return CSL_REFUSED_NOW;
    }
    // Only stored; de_check_start turns it into ticks at the next start, with the rate that
    // applies then.
    if (set_op == SET_OP_COMMIT)
        put_be32(sl->pmem->bank + DE400_PMEM_DURATION + 4 * (e->id - 1), static_cast<uint32_t>(value));
    return 0;
}

int de_port_plugin(element *e)
{
    if (de_port_ok(e)) {
        int32_t duration = 0;
        {
            ro_tree_write_locked lock;
            // A setting that is missing or negative becomes 0, which de_check_start takes as a run
            // without an end.
            if (csl_integer_get(&e->loc, DE_TAG_CHECK_DURATION, &duration, GET_OP_ADMIN) != 0 || duration < 0)
                duration = 0;
        }
        // Needs the slot's pmem, so the slot must be plugged in before its ports. The write comes
        // after the block that holds the tree lock, which is kept no longer than the lookup.
        put_be32(vx520_slot_of(e)->pmem->bank + DE400_PMEM_DURATION + 4 * (e->id - 1), static_cast<uint32_t>(duration));
    }
    return sg_port_plugin(e);
}

}  // namespace

// ---- bit table ----------------------------------------------------------------------------------

namespace {

// A function and index may have one row of each kind. PORT_LOOPBACK uses all three: the switch in
// register 194, the control bits 0 and 1 of register 203, and the state bits 3 and 4 of the same
// register.
constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

#define DE_ROW(f, r, b, i, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}
// A field is a row whose flags also carry its width; its bit number is the lowest bit.
// DE400_DD_LED of port 2 starts at bit 6 with width 2 and so covers bits 6 and 7.
#define DE_FIELD(f, r, b, n, i, fl) DE_ROW(f, r, b, i, (fl) | bit_width(n))

// The FUNC_END row closes the table, so new rows go before it. Register 209 of the CDR bus places
// grant, request, busy and GO at bits 7, 6, 1 and 0, the same as register 198 of the pluggable
// bus.
const BitEntry de_bits[] = {
    DE_ROW(PE_ENABLE, DE_REG_PE_ENABLE, 0, 0, CTL),
    DE_ROW(SLOT_LIN, DE_REG_LIN, 0, 0, CTL),
    DE_FIELD(I2C_CHILD_SELECT, DE_REG_CHILD, 0, 8, 0, CTL),
    DE_ROW(PORT_SFP_CHANGED, DE_REG_CHANGED, 1, DE_PORT2, CTL),
    DE_ROW(PORT_SFP_CHANGED, DE_REG_CHANGED, 0, DE_PORT1, CTL),
    DE_ROW(PORT_ENABLE, DE_REG_PORT1, 5, DE_PORT1, CTL | BIT_INVERT),
    DE_ROW(PORT_TX_FAIL, DE_REG_PORT1, 4, DE_PORT1, ST),
    DE_ROW(PORT_SD, DE_REG_PORT1, 3, DE_PORT1, ST),
    DE_ROW(PORT_PO_PRESENT, DE_REG_PORT1, 0, DE_PORT1, ST | BIT_INVERT),
    DE_ROW(PORT_ENABLE, DE_REG_PORT2, 5, DE_PORT2, CTL | BIT_INVERT),
    DE_ROW(PORT_TX_FAIL, DE_REG_PORT2, 4, DE_PORT2, ST),
    DE_ROW(PORT_SD, DE_REG_PORT2, 3, DE_PORT2, ST),
    DE_ROW(PORT_PO_PRESENT, DE_REG_PORT2, 0, DE_PORT2, ST | BIT_INVERT),
    DE_ROW(PORT_ENABLE, DE_REG_TXEN, 1, DE_PORT2, ST | BIT_INVERT),
    DE_ROW(PORT_ENABLE, DE_REG_TXEN, 0, DE_PORT1, ST | BIT_INVERT),
    DE_ROW(SLOT_LIN, DE_REG_DIP, 5, 0, DIP),
    DE_ROW(SLOT_MNG_DISABLE, DE_REG_DIP, 4, 0, DIP),
    DE_ROW(PORT_LOOPBACK, DE_REG_DIP, 0, 0, DIP),
    DE_FIELD(PE_REG_I2CDEVID, DE_REG_PE_DEVID, 0, 8, 0, CTL),
    DE_FIELD(PE_REG_I2COFFSET, DE_REG_PE_OFFSET, 0, 8, 0, CTL),
    DE_FIELD(PE_REG_I2CSIZE, DE_REG_PE_SIZE, 0, 8, 0, CTL),
    DE_ROW(PE_BUSGNT, DE_REG_PE, 7, 0, CTL),
    DE_ROW(PE_BUSREQ, DE_REG_PE, 6, 0, CTL),
    DE_ROW(PE_FAILDEVID, DE_REG_PE, 4, 0, CTL),
    DE_ROW(PE_FAIL, DE_REG_PE, 3, 0, CTL),
    DE_ROW(PE_BUSY, DE_REG_PE, 1, 0, CTL),
    DE_ROW(PE_GO, DE_REG_PE, 0, 0, CTL),
    DE_FIELD(DE400_DD_LED, DE_REG_LEDS, 6, 2, DE_PORT2, ST),
    DE_FIELD(DE400_SP_LED, DE_REG_LEDS, 4, 2, DE_PORT2, ST),
    DE_FIELD(DE400_DD_LED, DE_REG_LEDS, 2, 2, DE_PORT1, ST),
    DE_FIELD(DE400_SP_LED, DE_REG_LEDS, 0, 2, DE_PORT1, ST),
    DE_ROW(PORT_LOOPBACK, DE_REG_LOOPBACK, 4, DE_PORT2, ST),
    DE_ROW(PORT_LOOPBACK, DE_REG_LOOPBACK, 3, DE_PORT1, ST),
    DE_ROW(DE400_SETUP1, DE_REG_LOOPBACK, 2, 0, CTL),
    DE_ROW(PORT_LOOPBACK, DE_REG_LOOPBACK, 1, DE_PORT2, CTL),
    DE_ROW(PORT_LOOPBACK, DE_REG_LOOPBACK, 0, DE_PORT1, CTL),
    DE_FIELD(DE400_CDR_ADDR, DE_REG_CDR_ADDR, 0, 8, 0, CTL),
    DE_FIELD(DE400_CDR_LEN, DE_REG_CDR_LEN, 0, 8, 0, CTL),
    DE_ROW(DE400_CDR_BUSGNT, DE_REG_CDR_BUS, 7, 0, CTL),
    DE_ROW(DE400_CDR_BUSREQ, DE_REG_CDR_BUS, 6, 0, CTL),
    DE_ROW(DE400_CDR_GO_B, DE_REG_CDR_BUS, 3, 0, CTL),
    DE_ROW(DE400_CDR_BIT2, DE_REG_CDR_BUS, 2, 0, CTL),
    DE_ROW(DE400_CDR_BUSY, DE_REG_CDR_BUS, 1, 0, CTL),
    DE_ROW(DE400_CDR_GO_A, DE_REG_CDR_BUS, 0, 0, CTL),
    DE_ROW(DE400_SETUP2, DE_REG_SETUP2, 1, 0, CTL),
    DE_FIELD(DE400_CDR_MODE, DE_REG_CDR_MODE, 0, 8, 0, CTL),
    DE_ROW(HW_CONFIGURED, DE_REG_MARK, 4, 0, CTL),
    DE_FIELD(DE400_FW_VARIANT, DE_REG_VARIANT, 0, 8, 0, ST),
    DE_FIELD(FPGA_VERSION, DE_REG_VERSION, 0, 8, 0, ST),
    DE_ROW(FUNC_END, 0, 0, 0, 0),
};

const ElementOps de_port_elem_ops = [] {
    ElementOps ops = vx520_cage_port_elem_ops(de_port_plugin);
    ops.i2c = sg_cage_own_devices_i2c;
    return ops;
}();

const PortOps de_port_ops = [] {
    PortOps ops = default_port_ops;
    // The order matters: the defaults come first, the SFP operations go over them, and this
    // driver's own assignments follow, so that the later ones win.
    sg_port_ops_fill(&ops);
    // Bit rate and speed are answered as not supported; the line rate of the pair is read and set
    // through getProto and setProto.
    ops.getNominalBitRate = port_get_not_supported_Speed;
    ops.getSpeed = port_get_not_supported_Speed;
    ops.getProto = de_get_proto;
    ops.setProto = de_set_proto;
    ops.getLoopback = de_get_loopback;
    ops.setLoopback = de_set_loopback;
    ops.getPluggablesData = de_get_pluggables_data;
    // Generator and checker know the same patterns, so both capability getters are one function.
    ops.getPrbsGenPatternCaps = de_get_prbs_caps;
    ops.getPrbsCheckPatternCaps = de_get_prbs_caps;
    ops.getPrbsGenPatternIndex = de_get_gen_pattern;
    ops.getPrbsCheckPatternIndex = de_get_check_pattern;
    ops.setPrbsGenPatternIndex = de_set_gen_pattern;
    ops.setPrbsCheckPatternIndex = de_set_check_pattern;
    ops.getPrbsGenAction = de_get_gen_action;
    ops.setPrbsGenAction = de_set_gen_action;
    ops.getPrbsGenStatus = de_get_gen_status;
    ops.getPrbsCheckAction = de_get_check_action;
    ops.setPrbsCheckAction = de_set_check_action;
    ops.getPrbsCheckStatus = de_get_check_status;
    ops.getPrbsCheckProgress = de_get_check_progress;
    ops.getPrbsCheckErrors = de_get_check_errors;
    ops.getPrbsCheckDuration = de_get_check_duration;
    ops.setPrbsCheckDuration = de_set_check_duration;
    ops.getPrbsCheckDurationMax = de_get_check_duration_max;
    return ops;
}();

}  // namespace

const port_driver vx520_de400_port_driver = {.elem_ops = &de_port_elem_ops, .port_ops = &de_port_ops};

namespace {

// The PORT_OVERRIDE_END row closes the list; a further kind of port needs its row before it.
const port_override de_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = DE_CODE_SFP, .driver = &vx520_de400_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const ElementOps de_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    // The proxy's window and the pluggable data are both reached over I2C, so the slot needs these
    // three operations for de_with_cdr and de_get_pluggables_data to work.
    ops.i2c = vx520_default_pe_slot_i2c;
    ops.con_open = vx520_default_pe_slot_con_open;
    ops.con_close = vx520_default_pe_slot_con_close;
    ops.firstpoll = de_slot_firstpoll;
    ops.plugin = de_slot_plugin;
    ops.poll = de_slot_poll;
    ops.hardware_setup = de_hardware_setup;
    ops.kid_same_group = de_kid_same_group;
    ops.getNVAreaBanks = de_get_nvarea_banks;
    ops.getNVArea = de_get_nvarea;
    ops.setNVArea = de_set_nvarea;
    ops.get_nv_area_info = de_get_nv_area_info;
    ops.loader_cmd = de_loader_cmd;
    // Replaced together with the mark: while a load runs neither may touch the main FPGA, or the
    // module could be taken as pulled or swapped in the middle of it.
    ops.detect = de_detect;
    ops.get_mark = de_get_mark;
    return ops;
}();

const SlotOps de_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getHardwareRevision = de_get_hardware_revision;
    ops.getLedColor = de_get_led_color;
    ops.getLedDescription = de_get_led_description;
    ops.getMaxLed = de_get_max_led;
    return ops;
}();

}  // namespace

// The 256 output registers are the whole register space, numbers 0 to 255. There is no input
// block, so state bits are read from the same registers as the controls, in line with the null pin
// that vx520_slot_fresh_pmem leaves. A card that answers as its loader is accepted, and
// de_in_loader keeps the main FPGA's steps away from it.
const slot_driver vx520_de400_driver = {
    .reset = 2,
    .operation_type = 3,
    .portmap_variant = 0,
    .led_count = 0,
    .port_data_rows = 0,
    .model_suffix = 0,
    .pout_count = DE_REGS,
    .pin_count = 0,
    .slot_ops = &de_slot_ops,
    .elem_ops = &de_slot_elem_ops,
    .bits = de_bits,
    .overrides = de_overrides,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = nullptr,
    .dip_count = 0,
    .answers_as_loader = true,
};
