// The 10G converter module (board id 574, vx520_10gqz_driver).  Port 1 is
// an SFP cage, ports 2 and 3 XFP cages.  A DIP switch picks repeater mode
// (ports 2 and 3 repeat each other, port 1 out of service) or redundant
// mode (port 1 carried over port 2 or 3).  The module's EDC chip holds a
// PRBS generator and checker; the driver reaches the chip's registers over
// the MDIO master in the module FPGA, mirrors the PRBS registers in pmem on
// every poll and keeps the checker's timers there.  Pluggables go through
// the proxy engine; the FPGA loads through the s3an loader.
#include "sbtd/slots/advanced/vx520_10gqz.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/protocol.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/ports/sfp_ddiag.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/slots/advanced/vx520_converter.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// ---- registers (pout, 8-bit) ------------------------------------------------------------------
constexpr uint32_t QZ_REG_PE_ENABLE = 0;
// Bits 0 to 2 carry the slot switches: LIN, management disable and loopback. The management switch
// is read inverted, the other two as they stand.
constexpr uint32_t QZ_REG_DIP1 = 1;
constexpr uint32_t QZ_REG_LIN_OUT = 2;          // LIN of an unmanaged module
constexpr uint32_t QZ_REG_CHILD = 4;
constexpr uint32_t QZ_REG_CHANGED = 8;
constexpr uint32_t QZ_REG_PORT1 = 24;
constexpr uint32_t QZ_REG_RESET1 = 62, QZ_REG_RESET2 = 63;
constexpr uint32_t QZ_REG_TXEN1 = 72;
constexpr uint32_t QZ_REG_BEACON1 = 74;
constexpr uint32_t QZ_REG_SETUP = 194;
// A whole-byte write here touches loopback and protocol together. qz_hardware_setup writes 0x80,
// which clears bit 4 and sets protocol index 0, so a loopback set has to come after it.
constexpr uint32_t QZ_REG_LINE = 195;           // 4 loopback, 0-3 protocol
constexpr uint32_t QZ_REG_MODE = 196;           // DIP, inverted
// One register serves two users: the bus handshake in the top bits and the protocol switches in
// the low four. An unmanaged module takes its protocol from here, a managed one from QZ_REG_LINE.
constexpr uint32_t QZ_REG_MDIO_BUS = 197;       // 7 grant, 6 request, 0-3 DIP protocol
constexpr uint32_t QZ_REG_DIP3 = 198;           // DIP, inverted
constexpr uint32_t QZ_REG_SETUP_199 = 199;
constexpr uint32_t QZ_REG_MDIO_DATA_LO = 200, QZ_REG_MDIO_DATA_HI = 201, QZ_REG_MDIO_CMD = 202;
constexpr uint32_t QZ_REG_MDIO_CTL = 203;       // 7 error, 6 go / busy
constexpr uint32_t QZ_REG_MDIO_RDATA_LO = 204, QZ_REG_MDIO_RDATA_HI = 205;
constexpr uint32_t QZ_REG_PE_DEVID = 209, QZ_REG_PE_OFFSET = 210, QZ_REG_PE_SIZE = 212;
constexpr uint32_t QZ_REG_SETUP_211 = 211, QZ_REG_SETUP_213 = 213;
constexpr uint32_t QZ_REG_PE_STATUS = 214;
constexpr uint32_t QZ_REG_BEACON2 = 223;
constexpr uint32_t QZ_REG_ACTIVE = 224;
constexpr uint32_t QZ_REG_TRUNK = 225;
constexpr uint32_t QZ_REG_MARK = 251;
constexpr uint32_t QZ_REG_VERSION = 255;
// Registers are numbered 0 to 255, so a bank of 256 covers QZ_REG_VERSION, the highest.
// qz_hardware_setup refuses a smaller bank before it writes.
constexpr int32_t QZ_REGS = 256;

// Bit functions of this driver (the private range).
constexpr uint32_t QZ10G_MDIO_BUSGNT = 224;
constexpr uint32_t QZ10G_MDIO_BUSREQ = 225;
constexpr uint32_t QZ10G_MDIO_DATA_LO = 226;
constexpr uint32_t QZ10G_MDIO_DATA_HI = 227;
constexpr uint32_t QZ10G_MDIO_CMD = 228;
constexpr uint32_t QZ10G_MDIO_ERROR = 229;
// GO and BUSY are the same bit of register 203, one as a control and one as a status: writing 1
// starts a command, reading 1 means that the master is still at work.
constexpr uint32_t QZ10G_MDIO_GO = 230;
constexpr uint32_t QZ10G_MDIO_BUSY = 231;
constexpr uint32_t QZ10G_MDIO_RDATA_LO = 232;
constexpr uint32_t QZ10G_MDIO_RDATA_HI = 233;
constexpr uint32_t QZ10G_TRUNK_SELECT = 234;
// The same two bits also appear as SW3_F01 and SW3_F02, but inverted. Here a switch that is on
// reads 0, so raw 3 means both off and raw 0 both on.
constexpr uint32_t QZ10G_MODE_RAW = 235;        // 196 bits 0-1 as the switches read

// MDIO: Clause-45 frames to device 30.
constexpr int QZ_MDIO_TRIES = 100;
// In Clause 45, device 30 is one of the addresses left to the vendor, so the register layout
// behind it is the chip's own.
constexpr uint32_t QZ_EDC_DEVICE = 30;
constexpr uint32_t QZ_MDIO_OP_ADDRESS = 0, QZ_MDIO_OP_WRITE = 1, QZ_MDIO_OP_READ_INC = 2;
// The opcode sits in bits 6-7 and the device in the low bits. With device 30 (0x1E) this gives
// 0x1E for address, 0x5E for write and 0x9E for read with increment.
constexpr uint32_t qz_mdio_cmd(uint32_t op) { return (op << 6) | QZ_EDC_DEVICE; }
// These are the high bytes of the 16-bit register address; edc_reg_address picks one from the
// index. An index up to QZ_EDC_LOW_LAST uses the low page, except 0, which has a page of its own.
constexpr uint32_t QZ_EDC_PAGE_ZERO = 0x8A, QZ_EDC_PAGE_LOW = 0x80, QZ_EDC_PAGE_HIGH = 0x83;
constexpr int32_t QZ_EDC_LOW_LAST = 50;

// EDC registers (indices) the driver works.
constexpr int32_t EDC_GEN_LINE = 24;
// Register 26 is shared by generator and checker: the generator works bits 0, 3 and 4, the checker
// bits 1 and 2. Starting or stopping one must carry the other's bits over.
constexpr int32_t EDC_PATH = 26;
constexpr int32_t EDC_GEN_OUT = 50;
// The polled block runs from 66 to 100. An EDC index is also its pmem offset, so a value that the
// driver alone keeps must lie outside this block, or the next poll overwrites it.
constexpr int32_t EDC_POLL_FIRST = 66, EDC_POLL_COUNT = 35;
constexpr uint8_t EDC_GEN_LINE_ON = 0x0E, EDC_GEN_LINE_OFF = 0x02;
// OFF and KEEP are complements (0x19 and 0xE6). A start clears the three bits and sets 0x08: from
// 0x1F it goes to 0x06, then to 0x0E, with the checker's bits untouched.
constexpr uint8_t EDC_PATH_GEN_OFF = 0x19, EDC_PATH_GEN_KEEP = 0xE6, EDC_PATH_GEN_ON = 0x08;
// Both checker bits set means that no port is checked. A start clears them and, for port 1, sets
// 0x02; ports 2 and 3 share the value 0.
constexpr uint8_t EDC_PATH_CHECK_OFF = 0x06, EDC_PATH_CHECK_KEEP = 0xF9, EDC_PATH_CHECK_PORT1 = 0x02;
constexpr uint8_t EDC_PATH_CHECK_MASK = 0x06;
// Layout of a control byte: pattern code in bits 0-2, enable in bit 3 and, for the checker,
// untimed in bit 5. An untimed check with code 2, which is pattern 5, is therefore 0x2A.
constexpr uint8_t EDC_CHECK_CODE = 0x07, EDC_ENABLED = 0x08, EDC_CHECK_UNTIMED = 0x20;

// Operating modes (tqsTorvSlotOperationType).
constexpr int32_t QZ_MODE_OTHER = 1, QZ_MODE_REPEATER = 4, QZ_MODE_REDUNDANT = 12;
constexpr int32_t QZ_PORT1 = 1, QZ_PORT2 = 2, QZ_PORT3 = 3, QZ_PORTS = 3;
constexpr uint32_t QZ_CODE_SFP = 125, QZ_CODE_XFP = 197;
// Values of the three-bit trunk field: 6 makes port 2 the active one, 4 makes port 3 active.
constexpr uint32_t QZ_TRUNK_PORT2 = 6, QZ_TRUNK_PORT3 = 4;

constexpr int32_t QZ_RESET_OPERATING = 2;
constexpr int32_t QZ_REDUNDANCY_OFF = 1, QZ_REDUNDANCY_ON = 3;
constexpr int32_t LINK_STANDBY = 2, LINK_ACTIVE = 3;
constexpr uint32_t QZ_PRBS_CAPS_SIZE = 2;
// Bits count from the most significant end, so index n is 0x80 >> n: 0x20, 0x10, 0x04 and 0x02 add
// up to 0x36. Keep this in step with qz_patterns.
constexpr uint8_t QZ_PRBS_CAPS_0 = 0x36;       // patterns 2, 3, 5 and 6
// Ten bytes give room for protocol numbers 0 to 79; the highest in qz_protocols is 61.
constexpr uint32_t QZ_PROTO_CAPS_SIZE = 10;
constexpr int32_t QZ_PROTO_DEFAULT = 39;       // 10G-LAN

constexpr int QZ_LEDS = 7;
constexpr uint32_t QZ_TAG_CHECK_DURATION = 1079;
constexpr uint32_t QZ_TAG_LOOPBACK = 277, QZ_TAG_LIN = 280, QZ_TAG_PROTO = 337;
constexpr uint32_t QZ_FLASH_SUBADDR = 0x20;
constexpr uint8_t QZ_FLASH_WINDOW = 0x41;
// The plug's addresses as seen from outside are two above its real ones: qz_i2c turns 0x52 into
// 0x50 and 0x53 into 0x51.
constexpr uint32_t QZ_PLUG_A0_ALIAS = 0x52, QZ_PLUG_A2_ALIAS = 0x53, QZ_PLUG_A0 = 0x50;

// PORT_PROTOCOL 0-13 and the protocol each stands for.
constexpr int32_t qz_protocols[] = {12, 61, 39, 50, 14, 13, 43, 42, 52, 51, 38, 15, 17, 16};
// There are 14 entries, but the field is four bits wide, so 14 and 15 can be read and have no
// entry. Code that indexes the table with a register value must check against this first.
constexpr uint32_t QZ_PROTOCOLS = std::size(qz_protocols);

// The EDC's pattern codes 0-3 by pattern index.
constexpr vx520_prbs_pattern qz_patterns[] = {{2, 0}, {3, 1}, {5, 2}, {6, 3}};
// Handed to vx520_pattern_index together with the table, beside which it has the same value as the
// entry for code 3.
constexpr int32_t QZ_PATTERN_OTHER = 6;

const char *const QZ_TEXT_LOOPBACK_FIXED =
    "Loopback can not be changed. Current operation DIP-switch position prevents any change.";
const char *const QZ_TEXT_LOOPBACK_PRBS = "Loopback not allowed while Pattern Generator/Checker is ON.\n";
const char *const QZ_TEXT_PORT1_ENABLE = "Port 1 cannot be enabled in repeater mode.\n";
const char *const QZ_TEXT_PORT1_PROTO = "Port 1 cannot be used in repeater mode. Use Port 2 or Port 3 to change\n";

// ---- helpers ----------------------------------------------------------------------------------

uint8_t qz_pmem(element *sl, int32_t at)
{
    return sl->pmem->bank[at];
}

void qz_pmem_set(element *sl, int32_t at, uint8_t v)
{
    sl->pmem->bank[at] = v;
}

uint32_t qz_pmem32(element *sl, int32_t at)
{
    // 32-bit values are kept big-endian in the bank, so read and write them through this pair and
    // not by a cast. Neither helper checks the offset.
    return get_be32(sl->pmem->bank + at);
}

void qz_pmem_set32(element *sl, int32_t at, uint32_t v)
{
    put_be32(sl->pmem->bank + at, v);
}

bool qz_port_ok(const element *port)
{
    // The per-port pmem slots are found with id - 1 and have no bounds check of their own. Callers
    // must pass this test before they do that arithmetic, or they reach into a neighbouring field.
    return port->id >= QZ_PORT1 && port->id <= QZ_PORTS;
}

// The operating mode from the two mode switches, with the warning each
// time both are on.
int32_t qz_mode(element *sl)
{
    uint32_t raw = 0;
    // A failed read counts as raw 0, so it ends in the default case: the mode is QZ_MODE_OTHER and
    // the switch warning is logged.
    if (bitGet(sl, QZ10G_MODE_RAW, 0, &raw, GET_OP_JUMPER) != 0)
        raw = 0;
    // The switches read inverted: 3 is both off and gives repeater, 1 or 2 is exactly one switch
    // on and gives redundant. Which of the two it is matters only to qz_hardware_setup, which
    // reads the raw value again.
    switch (raw) {
    case 3:
        return QZ_MODE_REPEATER;
    case 1:
    case 2:
        return QZ_MODE_REDUNDANT;
    default:
        sbmlog(LOG_WARNING, nullptr, "Invalid DIP-switch setting at %s. mode1 & mode2 are both ON", ll_name(sl));
        return QZ_MODE_OTHER;
    }
}

// The mode is asked for anew on each call and not remembered, so these answers follow the
// switches. The registers that qz_hardware_setup derives from the mode change only when that runs
// again.
bool qz_repeater(element *sl)
{
    return qz_mode(sl) == QZ_MODE_REPEATER;
}

// Port 1 is out of service in repeater mode. The port operations ask this first and then refuse,
// or answer with a fixed value, instead of going on to the shared bits.
bool qz_port1_repeater(element *port)
{
    return port->id == QZ_PORT1 && qz_repeater(vx520_slot_of(port));
}

// Refusal texts go to the caller, never from the poller.
void qz_refusal(element *e, int set_op, const char *text)
{
    // A query with SET_OP_SUPPORTED leaves no text, since nobody has tried to change anything yet.
    if ((set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT) && !in_poller())
        sbprintf(&e->msg, "%s", text);
}

// PORT_PROTOCOL as a line rate in Mb/s: 0 with a log line when it does
// not read.
uint32_t qz_rate(element *sl, const char *who)
{
    uint32_t idx = 0;
    // A managed module runs on the protocol in QZ_REG_LINE, an unmanaged one on the DIP switches.
    // The wrong choice would give a rate that the line does not have.
    int get_op = is_manageable(sl) ? GET_OP_ADMIN : GET_OP_JUMPER;
    const protocol_row *row = nullptr;
    // The index is tested before the table is used, because the four-bit field can hold 14 and 15.
    // Those leave row null and end in the error path below.
    if (bitGet(sl, PORT_PROTOCOL, 0, &idx, get_op) == 0 && idx < QZ_PROTOCOLS)
        row = protocol_get_entry(static_cast<uint32_t>(qz_protocols[idx]));
    if (!row || row->nominal == PROTOCOL_NO_RATE || row->nominal == 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s bitGet PROTO failed", who, ll_name(sl));
        return 0;
    }
    return row->nominal;
}

// Seconds to 40-bit ticks: all ones (no limit) when the rate does not
// read, or the result is 0 or does not fit.
uint64_t qz_seconds_to_ticks(element *sl, uint32_t seconds)
{
    uint32_t r = qz_rate(sl, "timer_seconds_to_ticks");
    // Callers see no error from here: a rate that does not read turns the timed run into one
    // without a limit.
    if (r == 0)
        return VX520_TICKS_MAX;
    // One tick is 64 bit times, so ticks are rate times seconds times 15625. At a nominal 10000
    // Mb/s one second is 156,250,000 ticks.
    double ticks = std::llround((r / 64000.0) * (seconds * 1e9));
    // Zero seconds land here too and give the no-limit value. The comparison is made before the
    // cast, so a product too large for the field is never cut down to a short time.
    if (ticks <= 0 || ticks > static_cast<double>(VX520_TICKS_MAX))
        return VX520_TICKS_MAX;
    return static_cast<uint64_t>(ticks);
}

// Ticks to seconds; -1 when the rate does not read.
int64_t qz_ticks_to_seconds(element *sl, uint64_t ticks)
{
    uint32_t r = qz_rate(sl, "timer_ticks_to_seconds");
    if (r == 0)
        return -1;
    // The reverse of the conversion above, rounded to whole seconds: at 10000 Mb/s, 1,562,500,000
    // ticks come back as 10.
    return std::llround((64000.0 / r) * (static_cast<double>(ticks) / 1e9));
}

int32_t qz_duration_max(element *sl)
{
    int64_t s = qz_ticks_to_seconds(sl, VX520_TICKS_MAX);
    // The result is -1 both when the rate does not read and when the limit does not fit an
    // int32_t. qz_set_check_duration takes any negative answer as no upper bound.
    return s < 0 || s > INT32_MAX ? -1 : static_cast<int32_t>(s);
}

// ---- MDIO access to the EDC ------------------------------------------------------------------

int edc_bus_req(element *sl)
{
    // The request bit stays set on the failure paths too, so the caller has to call
    // edc_bus_release whatever this returns. Both callers do.
    if (vx520_write_field(sl, QZ10G_MDIO_BUSREQ, 1) != 0)
        return -1;
    for (int i = 0; i < QZ_MDIO_TRIES; i++) {
        uint32_t gnt = 0;
        if (vx520_read_field(sl, QZ10G_MDIO_BUSGNT, &gnt) != 0)
            return -1;
        if (gnt == 1)
            return 0;
        if (gnt != 0)
            return -1;
    }
    sbmlog(LOG_ERR, nullptr, "%s: failed EDC bus grant for %s\n", "edc_bus_req", ll_name(sl));
    return -1;
}

void edc_bus_release(element *sl)
{
    vx520_write_field(sl, QZ10G_MDIO_BUSREQ, 0);
}

// Waits while the master is busy or shows an error, clearing the error:
// 0 once a read shows neither, -1 after QZ_MDIO_TRIES reads.
int edc_check_busy(element *sl)
{
    uint32_t busy = 1, error = 1;
    // There is no delay between tries, so the time this waits is that of 100 rounds of register
    // reads. An error cleared in the last round still gives -1, since no later read confirms it.
    for (int i = 0; i < QZ_MDIO_TRIES; i++) {
        if (vx520_read_field(sl, QZ10G_MDIO_BUSY, &busy) != 0 || vx520_read_field(sl, QZ10G_MDIO_ERROR, &error) != 0)
            return -1;
        if (!busy && !error)
            return 0;
        if (error) {
            // GO shares the register: written as 0 so the clear starts nothing.
            bitSet(sl, QZ10G_MDIO_GO, 0, 0, SET_OP_COMMIT);
            vx520_write_field(sl, QZ10G_MDIO_ERROR, 1);
        }
    }
    if (busy)
        sbmlog(LOG_ERR, nullptr, "%s: failed EDC bus not-busy for %s\n", "edc_check_busy", ll_name(sl));
    if (error)
        sbmlog(LOG_ERR, nullptr, "%s: failed EDC error clear for %s\n", "edc_check_busy", ll_name(sl));
    return -1;
}

// Starts the command of the master's registers.
int edc_go(element *sl)
{
    return vx520_write_field(sl, QZ10G_MDIO_GO, 1);
}

int edc_reg_address(element *sl, int32_t idx)
{
    // edc_write returns as soon as its command is started, so the master may still be busy when
    // the next access begins. Loading the registers before it is idle would disturb that command.
    if (edc_check_busy(sl) != 0)
        return -1;
    // The index is the low byte of the address and the page the high byte. Register 26 becomes
    // 0x801A, register 66 becomes 0x8342 and register 0 becomes 0x8A00.
    uint32_t page = idx == 0 ? QZ_EDC_PAGE_ZERO : idx <= QZ_EDC_LOW_LAST ? QZ_EDC_PAGE_LOW : QZ_EDC_PAGE_HIGH;
    // Data and command must be in place before GO. The final wait makes sure that the chip has
    // taken the address before the caller loads the data or read command over it.
    bool ok = bitSet(sl, QZ10G_MDIO_DATA_LO, 0, static_cast<uint32_t>(idx), SET_OP_COMMIT) == 0 &&
              vx520_write_field(sl, QZ10G_MDIO_DATA_HI, page) == 0 &&
              vx520_write_field(sl, QZ10G_MDIO_CMD, qz_mdio_cmd(QZ_MDIO_OP_ADDRESS)) == 0 && edc_go(sl) == 0 &&
              edc_check_busy(sl) == 0;
    if (ok)
        return 0;
    sbmlog(LOG_ERR, nullptr, "%s: error in writing the EDC register address! %s\n", "edc_reg_address",
           ll_name(sl));
    return -1;
}

// Writes one EDC register and its pmem copy: 0, or -1 (the copy kept).
int edc_write(element *sl, int32_t idx, uint8_t v)
{
    // The chain stops at the first step that fails, so GO for the write is not given after a
    // failed address. The EDC registers are eight bits wide as used here, hence the high data byte
    // of 0.
    bool ok = edc_bus_req(sl) == 0 && edc_reg_address(sl, idx) == 0 &&
              bitSet(sl, QZ10G_MDIO_DATA_LO, 0, v, SET_OP_COMMIT) == 0 &&
              vx520_write_field(sl, QZ10G_MDIO_DATA_HI, 0) == 0 &&
              vx520_write_field(sl, QZ10G_MDIO_CMD, qz_mdio_cmd(QZ_MDIO_OP_WRITE)) == 0 && edc_go(sl) == 0;
    // Released on failure as well, even when the grant never came, because the request bit was
    // raised all the same.
    edc_bus_release(sl);
    if (!ok) {
        sbmlog(LOG_ERR, nullptr, "%s: error in writing to EDC registers! %s\n", "edc_access_write", ll_name(sl));
        return -1;
    }
    // The copy follows at once and does not wait for the next poll. Later steps of a start or stop
    // build their new value from it, and a stale copy would undo the bits just written.
    qz_pmem_set(sl, idx, v);
    return 0;
}

// Reads n EDC registers from idx into their pmem copy (the bus held by the
// caller): 0, or -1 with the copy kept.
int edc_read(element *sl, int32_t idx, int32_t n)
{
    // Bytes are collected here first, so a read that breaks off half way leaves the mirror as a
    // whole from the previous poll instead of a mix of old and new.
    uint8_t buf[EDC_POLL_COUNT] = {};
    bool ok = n >= 1 && n <= EDC_POLL_COUNT && idx + n <= QZ10G_PMEM_SIZE && edc_reg_address(sl, idx) == 0 &&
              vx520_write_field(sl, QZ10G_MDIO_CMD, qz_mdio_cmd(QZ_MDIO_OP_READ_INC)) == 0;
    // The read command advances the address after each access, so the address is set once and each
    // GO fetches the next register.
    for (int32_t k = 0; ok && k < n; k++) {
        uint32_t v = 0;
        ok = edc_go(sl) == 0 && vx520_read_field(sl, QZ10G_MDIO_RDATA_LO, &v) == 0;
        buf[k] = static_cast<uint8_t>(v);
    }
    if (!ok) {
        sbmlog(LOG_ERR, nullptr, "%s: error reading from EDC registers! %s\n", "edc_reg_read", ll_name(sl));
        return -1;
    }
    memcpy(sl->pmem->bank + idx, buf, static_cast<size_t>(n));
    return 0;
}

int edc_read_all(element *sl)
{
    // The bus is held across all four reads, so the edc_read calls do not take it themselves.
    // Calling edc_write from in here would release it too early.
    if (edc_bus_req(sl) != 0) {
        edc_bus_release(sl);
        return -1;
    }
    // Registers 0, 26 and 50 are read singly and 66 to 100 in one run. Register 24 is not polled:
    // its copy holds what the driver last wrote.
    bool ok = edc_read(sl, 0, 1) == 0 && edc_read(sl, EDC_PATH, 1) == 0 && edc_read(sl, EDC_GEN_OUT, 1) == 0 &&
              edc_read(sl, EDC_POLL_FIRST, EDC_POLL_COUNT) == 0;
    edc_bus_release(sl);
    if (ok)
        return 0;
    sbmlog(LOG_ERR, nullptr, "%s: error in reading from EDC registers! %s\n", "edc_access_read_all", ll_name(sl));
    return -1;
}

// ---- PRBS state from the EDC copy ---------------------------------------------------------------

bool qz_check_enabled(element *sl)
{
    // These tests look at the mirror and not at the chip. They are as fresh as the last poll or
    // the last successful edc_write.
    return qz_pmem(sl, QZ10G_PMEM_CHECK_CTL) & EDC_ENABLED;
}

bool qz_gen_enabled(element *sl)
{
    return qz_pmem(sl, QZ10G_PMEM_GEN_CTL) & EDC_ENABLED;
}

bool qz_check_on_path(element *port)
{
    element *sl = vx520_slot_of(port);
    uint8_t path = qz_pmem(sl, EDC_PATH) & EDC_PATH_CHECK_MASK;
    // After qz_check_stop both bits are set, and the value 0x06 matches no port. Ports 2 and 3 are
    // not told apart: with the bits at 0 both answer true.
    return path == (port->id == QZ_PORT1 ? EDC_PATH_CHECK_PORT1 : 0);
}

bool qz_gen_on_port(element *port)
{
    element *sl = vx520_slot_of(port);
    // qz_gen_commit writes 1 to register 50 for ports 2 and 3 and 0 for port 1. The test asks for
    // the 1 on ports 2 and 3, while for port 1 the enable bit is enough.
    return qz_gen_enabled(sl) && (port->id == QZ_PORT1 || qz_pmem(sl, EDC_GEN_OUT) == 1);
}

// A timed run whose elapsed count is still 0.
bool qz_timed_at_zero(element *sl)
{
    // qz_check_running treats such a run as no longer running although the enable bit is set. An
    // untimed run is left out, as its time is kept in pmem and not in this count.
    return !(qz_pmem(sl, QZ10G_PMEM_CHECK_CTL) & EDC_CHECK_UNTIMED) &&
           vx520_ticks_at(sl->pmem->bank, QZ10G_PMEM_ELAPSED_TICKS) == 0;
}

int32_t qz_now_seconds(void)
{
    timespec ts{};
    // The monotonic clock is used because only differences are taken: setting the wall clock must
    // not change the progress of a check that is running.
    clock_monotonic(&ts);
    return static_cast<int32_t>(ts.tv_sec);
}

// ---- slot operations -------------------------------------------------------------------------------

int qz_get_reset(element *, int32_t *value, int)
{
    *value = QZ_RESET_OPERATING;
    return 0;
}

int qz_get_operation_type(element *e, int32_t *value, int)
{
    *value = qz_mode(e);
    return 0;
}

int qz_get_redundancy(element *e, int32_t *value, int get_op)
{
    *value = QZ_REDUNDANCY_OFF;
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    // Outside redundant mode the caller gets CSL_NO_VALUE, with the value already set to off for
    // anyone who reads it regardless.
    if (get_op == GET_OP_OPER && qz_mode(e) == QZ_MODE_REDUNDANT) {
        *value = QZ_REDUNDANCY_ON;
        return 0;
    }
    return CSL_NO_VALUE;
}

void qz_get_max_led(element *, int32_t *count)
{
    *count = QZ_LEDS;
}

int qz_get_led_description(element *, int led, char *buf, int size)
{
    // The order must match the leds table in qz_get_led_color: name n here describes the LED whose
    // colour is worked out from row n there.
    static constexpr const char *names[QZ_LEDS] = {"PWR/NMS", "DD", "SP", "SP", "DD", "SP", "DD"};
    return vx520_led_description(names, led, buf, size);
}

int32_t qz_sp_colour(element *port)
{
    const PortOps *ops = to_port(port)->port_ops;
    int32_t v = 0;
    // Link wins over presence: green with a link, amber when a plug sits in the cage without one,
    // off for an empty cage. The getters are called through the port's table, where either may be
    // null.
    if (ops->getLinked && ops->getLinked(port, &v) == 0 && v == LINKED_YES)
        return VX520_LED_GREEN;
    v = 0;
    if (ops->getPresent && ops->getPresent(port, &v) == 0 && v != 0)
        return VX520_LED_AMBER;
    return VX520_LED_OFF;
}

int32_t qz_dd_colour(element *port)
{
    const PortOps *ops = to_port(port)->port_ops;
    ddiag_result r{};
    if (ops->getDDiag)
        ops->getDDiag(port, &r);
    // Warning and alarm share amber. A plug without diagnostics keeps the LED dark, so green means
    // that a diagnosis was made and found nothing.
    if (r.status == DDIAG_WARNING || r.status == DDIAG_ALARM)
        return VX520_LED_AMBER;
    return r.status == DDIAG_NOT_SUPPORTED ? VX520_LED_OFF : VX520_LED_GREEN;
}

void qz_get_led_color(element *e, int led, int32_t *colour)
{
    // LED 1 the module; SP of ports 1-3 on 3, 4 and 6, DD on 2, 5 and 7.
    struct led_row {
        int32_t port;
        bool dd;
    };
    static constexpr led_row leds[QZ_LEDS] = {{0, false}, {1, true},  {1, false}, {2, false},
                                              {2, true},  {3, false}, {3, true}};
    *colour = VX520_LED_OFF;
    // LED numbers start at 1, so the check comes before the table is indexed with led - 1.
    if (led < 1 || led > QZ_LEDS)
        return;
    const led_row &row = leds[led - 1];
    if (row.port == 0) {
        *colour = VX520_LED_GREEN;
        return;
    }
    // The child map is indexed by the port number itself, and nmaxchildren is a valid index. A
    // port that is not there leaves its LEDs off.
    element *port = e->children_map && row.port <= e->nmaxchildren ? e->children_map[row.port] : nullptr;
    if (!port)
        return;
    *colour = row.dd ? qz_dd_colour(port) : qz_sp_colour(port);
}

// ---- element operations of the slot ---------------------------------------------------------------

int qz_slot_plugin(element *e)
{
    // The bank has to exist before the ports plug in: qz_port_plugin stores its duration there,
    // and the pmem helpers test neither the pointer nor the size.
    vx520_slot_fresh_pmem(e, QZ10G_PMEM_SIZE);
    return s3an_slot_plugin(e);
}

int qz_slot_poll(element *e)
{
    // The loader gets its turn first and the mirror is refreshed before the general poll. A failed
    // edc_read_all is not passed on: the old mirror stays and the next poll tries again.
    s3an_poll(e);
    if (is_manageable(e))
        edc_read_all(e);
    return default_slot_poll(e);
}

int qz_hardware_setup(element *e)
{
    Regs *out = e->pout;
    if (!out || out->nregs < QZ_REGS)
        return -1;
    if (is_manageable(e)) {
        // The whole register is set, clearing loopback and protocol index. It must stay ahead of
        // the loopback set below, which would otherwise be lost.
        setReg(out, QZ_REG_LINE, 0x80);
        setReg(out, QZ_REG_SETUP_199, 2);
        setReg(out, QZ_REG_SETUP_211, 0);
        setReg(out, QZ_REG_SETUP_213, 0);
        int32_t mode = qz_mode(e);
        if (mode != QZ_MODE_REDUNDANT)
            setReg(out, QZ_REG_ACTIVE, 0);
        if (mode == QZ_MODE_REPEATER) {
            setReg(out, QZ_REG_SETUP, 0x31);
            // The row for this bit is inverted, so enable 0 is written as a 1 in the register.
            // qz_get_enable and qz_set_enable keep port 1 off from then on.
            bitSet(e, PORT_ENABLE, QZ_PORT1, 0, SET_OP_COMMIT);
        } else if (mode == QZ_MODE_OTHER) {
            // With an invalid switch setting the module is put into loopback. This is the state
            // that qz_get_loopback reports as fixed and qz_set_loopback refuses to change.
            bitSet(e, PORT_LOOPBACK, 0, 1, SET_OP_COMMIT);
            setReg(out, QZ_REG_SETUP, 0x24);
        } else {
            // Redundant mode has two switch positions that qz_mode does not tell apart. The setup
            // byte depends on which it is: raw 1 gives 0x0A, raw 2 gives 0x1A.
            uint32_t raw = 0;
            bitGet(e, QZ10G_MODE_RAW, 0, &raw, GET_OP_JUMPER);
            setReg(out, QZ_REG_SETUP, raw == 1 ? 0x0A : 0x1A);
            setReg(out, QZ_REG_ACTIVE, 1);
        }
    } else {
        uint32_t lin = 0;
        // Without management nobody sets LIN per port, so the switch is carried over to the
        // module's own output bit. It is set here but never cleared.
        if (bitGet(e, SLOT_LIN_RAW, 0, &lin, GET_OP_JUMPER) == 0 && lin)
            setReg(out, QZ_REG_LIN_OUT, 1);
    }
    generic_reg_flush(e);
    return 0;
}

int qz_con_open(element *e, uint32_t code)
{
    if (con_kind(code) != CON_KIND_CHILD)
        return default_con_open(e, code);
    // The write below needs ASBT_REG_SFP_EN to exist in this element's register image, so a
    // shorter image is turned away first.
    if (!asbt_image_reaches(e, ASBT_REG_SFP_EN))
        return -1;
    uint32_t sub = code & 0xFFu;
    if (sub == QZ_FLASH_SUBADDR) {
        setReg(e->pout, QZ_REG_PE_ENABLE, QZ_FLASH_WINDOW);
    } else {
        vx520_default_pe_slot_proxy_prep(e, 1);
        // The enable value falls by one as the subaddress rises: 1 gives ASBT_SFP_EN_FIRST + 1, 2
        // gives ASBT_SFP_EN_FIRST itself. The mask keeps the result within the eight-bit register.
        setReg(e->pout, ASBT_REG_SFP_EN, (ASBT_SFP_EN_FIRST + 2 - sub) & 0xFFu);
    }
    generic_reg_flush(e);
    return 0;
}

int qz_i2c(element *e, i2c_cmd *request)
{
    // The request is changed in place, so the caller finds the real address in it afterwards. Both
    // aliases move by the same 2. Requests for the slot itself keep their address.
    if (e->type == ELEMENT_PORT && (request->dev == QZ_PLUG_A0_ALIAS || request->dev == QZ_PLUG_A2_ALIAS))
        request->dev -= QZ_PLUG_A0_ALIAS - QZ_PLUG_A0;
    return vx520_default_pe_slot_i2c(e, request);
}

// The loopback is one bit of the module, as the protocol beside it: a port
// that stored it apart would undo the others' at the next replay.
int qz_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    if (tag == QZ_TAG_LOOPBACK || tag == QZ_TAG_LIN || tag == QZ_TAG_PROTO) {
        // In repeater mode port 1 takes no part in the shared setting, so a pair that includes it
        // is judged by the general rule. Ports 2 and 3 remain one group.
        if ((a->id == QZ_PORT1 || b->id == QZ_PORT1) && qz_repeater(parent))
            return default_kid_same_group(parent, tag, a, b);
        return 1;
    }
    return default_slot_kid_same_group(parent, tag, a, b);
}

// ---- port operations ------------------------------------------------------------------------------

int qz_set_loopback(element *e, int32_t value, int set_op);

int qz_port_plugin(element *e);

int qz_get_nominal_bit_rate(element *e, int32_t *value, int get_op)
{
    // Port 1 has no rate of its own in repeater mode: value is left untouched and the kind of
    // refusal depends on what was asked.
    if (qz_port1_repeater(e)) {
        if (get_op == GET_OP_DEFAULT)
            return CSL_NO_DEFAULT;
        return get_op == GET_OP_JUMPER ? CSL_NO_VALUE : -1;
    }
    return sg_port_get_nominal_bit_rate(e, value, get_op);
}

int qz_get_loopback(element *e, int32_t *value, int get_op)
{
    element *sl = vx520_slot_of(e);
    int32_t mode = qz_mode(sl);
    // This comes before the look at get_op, so even the default and the jumper value read as on.
    // The loopback bit is shared by the ports, hence no test of the port here.
    if (mode == QZ_MODE_OTHER) {
        *value = TWO_STATE_ON;
        return 0;
    }
    if (e->id == QZ_PORT1 && mode == QZ_MODE_REPEATER) {
        *value = TWO_STATE_NOT_SUPPORTED;
        int rc = 0;
        return vx520_no_default_or_jumper(get_op, &rc) ? rc : 0;
    }
    // An unmanaged module has its loopback on the DIP switch, so whatever the caller asked for,
    // the jumper row is the one to read.
    return default_port_get_loopback(e, value, is_manageable(sl) ? get_op : GET_OP_JUMPER);
}

int qz_set_loopback(element *e, int32_t value, int set_op)
{
    element *sl = vx520_slot_of(e);
    int32_t mode = qz_mode(sl);
    if (mode == QZ_MODE_OTHER) {
        qz_refusal(e, set_op, QZ_TEXT_LOOPBACK_FIXED);
        return CSL_REFUSED;
    }
    if (e->id == QZ_PORT1 && mode == QZ_MODE_REPEATER)
        return CSL_REFUSED;
    // Switching loopback off is let through while PRBS runs, which qz_loopback_off relies on when
    // a check is restarted. A SET_OP_SUPPORTED query passes too, because this refusal lasts only
    // until the generator and checker stop.
    if (value == TWO_STATE_ON && (set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT) &&
        (qz_gen_enabled(sl) || qz_check_enabled(sl))) {
        qz_refusal(e, set_op, QZ_TEXT_LOOPBACK_PRBS);
        return CSL_REFUSED_NOW;
    }
    return default_port_set_loopback(e, value, set_op);
}

// Switches an active loopback of the port off (commit, on the poller).
void qz_loopback_off(element *e)
{
    int32_t lb = 0;
    // The result is dropped on purpose of the flow: with an invalid switch setting the loopback
    // reads as on and the set is refused, and the PRBS action goes on regardless.
    if (qz_get_loopback(e, &lb, GET_OP_ADMIN) == 0 && lb == TWO_STATE_ON)
        qz_set_loopback(e, TWO_STATE_OFF, SET_OP_COMMIT);
}

int qz_get_enable(element *e, int32_t *value, int get_op)
{
    if (qz_port1_repeater(e)) {
        *value = TWO_STATE_OFF;
        return 0;
    }
    return default_port_get_enable(e, value, get_op);
}

int qz_set_enable(element *e, int32_t value, int set_op)
{
    // Checked before the repeater case, so an unmanaged module refuses without a text.
    if (!is_manageable(vx520_slot_of(e)))
        return CSL_REFUSED;
    if (qz_port1_repeater(e)) {
        qz_refusal(e, set_op, QZ_TEXT_PORT1_ENABLE);
        return CSL_REFUSED;
    }
    return default_port_set_enable(e, value, set_op);
}

int qz_get_lin(element *e, int32_t *value, int get_op)
{
    element *sl = vx520_slot_of(e);
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (qz_port1_repeater(e)) {
        if (get_op == GET_OP_JUMPER)
            return CSL_NO_VALUE;
        *value = TWO_STATE_NOT_SUPPORTED;
        return 0;
    }
    uint32_t bit = 0;
    // The failure values differ: a switch that does not read counts as LIN on, a managed port bit
    // that does not read counts as off. Any other get_op returns 0 with value untouched.
    if (!is_manageable(sl) || get_op == GET_OP_JUMPER) {
        if (bitGet(sl, SLOT_LIN_RAW, 0, &bit, GET_OP_JUMPER) != 0)
            bit = 1;
    } else if (vx520_admin_or_oper(get_op)) {
        if (bitGet(sl, PORT_LIN, e->id, &bit, get_op) != 0)
            bit = 0;
    } else {
        return 0;
    }
    *value = bit ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

int qz_set_lin(element *e, int32_t value, int set_op)
{
    if (qz_port1_repeater(e))
        return CSL_REFUSED;
    return default_port_set_lin(e, value, set_op);
}

int qz_get_select_link(element *e, int32_t *value, int get_op)
{
    element *sl = vx520_slot_of(e);
    *value = TWO_STATE_NOT_SUPPORTED;
    int32_t mode = qz_mode(sl);
    if (e->id == QZ_PORT1 || mode == QZ_MODE_REPEATER) {
        int rc = 0;
        return vx520_no_default_or_jumper(get_op, &rc) ? rc : 0;
    }
    if (mode != QZ_MODE_REDUNDANT)
        return 0;
    int32_t link = 0;
    const PortOps *ops = to_port(e)->port_ops;
    // A port without signal is reported as standby whatever the trunk register says. Asking the
    // link first keeps the general getter from calling a dead port active.
    if (ops->getLink && ops->getLink(e, &link) == 0 && link == PORT_LINK_NO_SIGNAL) {
        *value = LINK_STANDBY;
        return 0;
    }
    return default_port_get_select_link(e, value, get_op);
}

int qz_set_select_link(element *e, int32_t value, int set_op)
{
    element *sl = vx520_slot_of(e);
    if (!is_manageable(sl) || e->id == QZ_PORT1 || !qz_port_ok(e) || qz_mode(sl) == QZ_MODE_REPEATER)
        return CSL_REFUSED;
    if (value != LINK_STANDBY && value != LINK_ACTIVE)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The trunk always points at one of the two ports, so setting one to standby makes the other
    // active. Port 3 to standby: false == false is true, port 2 gets the trunk with 6. Port 3 to
    // active: false == true is false, so 4 is written.
    bool port2_active = (e->id == QZ_PORT2) == (value == LINK_ACTIVE);
    if (bitSet(sl, QZ10G_TRUNK_SELECT, 0, port2_active ? QZ_TRUNK_PORT2 : QZ_TRUNK_PORT3, SET_OP_COMMIT) != 0)
        return -1;
    return generic_reg_flush(sl) == 0 ? 0 : -1;
}

int qz_get_revertive(element *e, int32_t *value)
{
    if (e->id != QZ_PORT1 && !qz_repeater(vx520_slot_of(e)))
        return default_port_ops.getRevertive(e, value);
    *value = 1;
    return 0;
}

int qz_get_proto(element *e, int32_t *value, int get_op)
{
    element *sl = vx520_slot_of(e);
    *value = QZ_PROTO_DEFAULT;
    // The order matters: port 1 in repeater mode reads the operating value, but an unmanaged
    // module overrides this with the switches.
    if (qz_port1_repeater(e))
        get_op = GET_OP_OPER;
    if (!is_manageable(sl))
        get_op = GET_OP_JUMPER;
    uint32_t idx = 0;
    int rc = bitGet(sl, PORT_PROTOCOL, 0, &idx, get_op);
    if (rc != 0)
        return rc;
    // Index 14 or 15 leaves the 10G-LAN default in place, and the call still succeeds.
    if (idx < QZ_PROTOCOLS)
        *value = qz_protocols[idx];
    return 0;
}

int qz_set_proto(element *e, int32_t value, int set_op)
{
    element *sl = vx520_slot_of(e);
    uint32_t idx = 0;
    // The table is searched backwards from protocol to index: 39 is found at index 2, which is
    // what goes into the register. A value that is not found leaves idx at QZ_PROTOCOLS and is
    // refused.
    while (idx < QZ_PROTOCOLS && qz_protocols[idx] != value)
        idx++;
    if (idx == QZ_PROTOCOLS || !is_manageable(sl))
        return CSL_REFUSED;
    if (qz_port1_repeater(e)) {
        qz_refusal(e, set_op, QZ_TEXT_PORT1_PROTO);
        return CSL_REFUSED;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The field belongs to the module, as its index 0 says, so a change made through one port
    // changes the protocol of the others.
    if (bitSet(sl, PORT_PROTOCOL, 0, idx, SET_OP_COMMIT) != 0)
        return -1;
    return generic_reg_flush(sl) == 0 ? 0 : -1;
}

void qz_caps_bit(uint8_t *caps, int32_t proto)
{
    // Same bit order as the PRBS capabilities: protocol 39 is byte 4, bit 0x01, and 61 is byte 7,
    // bit 0x04. The range check keeps a stray number from writing past the array.
    if (proto >= 0 && static_cast<uint32_t>(proto) < QZ_PROTO_CAPS_SIZE * 8)
        caps[proto / 8] |= static_cast<uint8_t>(0x80u >> (proto % 8));
}

int qz_get_proto_capabilities(element *e, MIB_OctetString *value, int)
{
    if (!value || value->max_len < 1)
        return -1;
    uint8_t caps[QZ_PROTO_CAPS_SIZE] = {};
    if (qz_port1_repeater(e)) {
        int32_t proto = QZ_PROTO_DEFAULT;
        // Port 1 in repeater mode offers a single protocol, the one in use. A failed read leaves
        // the default, so the set is not empty.
        qz_get_proto(e, &proto, GET_OP_OPER);
        qz_caps_bit(caps, proto);
    } else {
        for (int32_t p : qz_protocols)
            qz_caps_bit(caps, p);
    }
    // A buffer shorter than ten bytes gets the leading bytes, and cur_len tells how many.
    uint32_t n = value->max_len < QZ_PROTO_CAPS_SIZE ? value->max_len : QZ_PROTO_CAPS_SIZE;
    memcpy(value->data, caps, n);
    value->cur_len = n;
    return 0;
}

int qz_get_tx_beaconing(element *e)
{
    uint32_t bit = 0;
    return bitGet(vx520_slot_of(e), PORT_TX_BEACONING, e->id, &bit, GET_OP_OPER) == 0 && bit ? 1 : 0;
}

int qz_get_rx_beaconing(element *e)
{
    uint32_t bit = 0;
    if (bitGet(vx520_slot_of(e), PORT_RX_BEACONING, e->id, &bit, GET_OP_OPER) == 0 && bit)
        return 1;
    return default_port_ops.getRxBeaconing(e);
}

// ---- PRBS ----------------------------------------------------------------------------------------

int qz_get_prbs_caps(element *e, MIB_Array *value)
{
    static constexpr uint8_t caps[] = {QZ_PRBS_CAPS_0};
    return vx520_prbs_caps(value, QZ_PRBS_CAPS_SIZE, caps, is_manageable(vx520_slot_of(e)));
}

int qz_get_pattern(element *e, int32_t *value, int get_op, int32_t ctl)
{
    int rc = 0;
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    if (!vx520_admin_or_oper(get_op))
        return 0;
    // What is reported is the running control byte and not the stored choice. A pattern that has
    // been set but not started reads as VX520_PRBS_NONE; 0x0A reads as code 2, which is pattern 5.
    uint8_t c = qz_pmem(vx520_slot_of(e), ctl);
    *value = VX520_PRBS_NONE;
    if (c & EDC_ENABLED)
        *value = vx520_pattern_index(qz_patterns, c & EDC_CHECK_CODE, QZ_PATTERN_OTHER);
    return 0;
}

int qz_get_gen_pattern(element *e, int32_t *value, int get_op)
{
    return qz_get_pattern(e, value, get_op, QZ10G_PMEM_GEN_CTL);
}

int qz_get_check_pattern(element *e, int32_t *value, int get_op)
{
    return qz_get_pattern(e, value, get_op, QZ10G_PMEM_CHECK_CTL);
}

int qz_set_pattern(element *e, int32_t value, int set_op, int32_t store)
{
    element *sl = vx520_slot_of(e);
    if (!is_manageable(sl) || qz_repeater(sl))
        return CSL_REFUSED;
    int code = vx520_pattern_code(qz_patterns, value);
    if (code < 0)
        return CSL_REFUSED;
    // Only the code is stored, and nothing goes to the chip. It takes effect at the next start, so
    // a new pattern does not disturb a run in progress.
    if (set_op == SET_OP_COMMIT)
        qz_pmem_set(sl, store, static_cast<uint8_t>(code));
    return 0;
}

int qz_set_gen_pattern(element *e, int32_t value, int set_op)
{
    return qz_set_pattern(e, value, set_op, QZ10G_PMEM_GEN_CODE);
}

int qz_set_check_pattern(element *e, int32_t value, int set_op)
{
    return qz_set_pattern(e, value, set_op, QZ10G_PMEM_CHECK_CODE);
}

// A generator or checker action as it reads back: `running` says whether
// it runs on the port.
int qz_get_action(element *e, int32_t *value, int get_op, bool (*running)(element *port))
{
    element *sl = vx520_slot_of(e);
    *value = VX520_PRBS_NONE;
    if (!is_manageable(sl))
        return CSL_NO_VALUE;
    int rc = 0;
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    *value = running(e) ? VX520_PRBS_START : VX520_PRBS_STOP;
    return 0;
}

int qz_get_gen_action(element *e, int32_t *value, int get_op)
{
    return qz_get_action(e, value, get_op, qz_gen_on_port);
}

int qz_get_gen_status(element *e, int32_t *value)
{
    *value = qz_gen_on_port(e) ? VX520_GEN_GENERATING : VX520_GEN_IDLE;
    return 0;
}

// The EDC's register 26 moved from old to new, logged as `what`.
int qz_path(element *sl, uint8_t v, const char *what)
{
    // The old value must be fetched before the write, since a successful edc_write replaces it in
    // the copy. The log line appears even if the write failed.
    uint8_t old = qz_pmem(sl, EDC_PATH);
    int rc = edc_write(sl, EDC_PATH, v);
    sbmlog(LOG_DEBUG, nullptr, "%s: %s %02x->%02x", ll_name(sl), what, old, v);
    return rc;
}

int qz_gen_commit(element *e, int32_t value)
{
    element *sl = vx520_slot_of(e);
    int rc = 0;
    if (value == VX520_PRBS_STOP) {
        // A stop clears the enable first and takes the path apart afterwards. Errors are collected
        // and not returned at once, so one failed write does not keep the remaining steps from
        // being tried.
        rc |= edc_write(sl, QZ10G_PMEM_GEN_CTL, 0);
        rc |= qz_path(sl, static_cast<uint8_t>(qz_pmem(sl, EDC_PATH) | EDC_PATH_GEN_OFF), "gen stop tx");
        rc |= edc_write(sl, EDC_GEN_OUT, 0);
        rc |= edc_write(sl, EDC_GEN_LINE, EDC_GEN_LINE_OFF);
    } else {
        // A start goes the other way round: line, path and output are set up before the enable in
        // the last write, so the generator does not begin on a path that is half set.
        rc |= edc_write(sl, EDC_GEN_LINE, EDC_GEN_LINE_ON);
        rc |= qz_path(sl, static_cast<uint8_t>((qz_pmem(sl, EDC_PATH) & EDC_PATH_GEN_KEEP) | EDC_PATH_GEN_ON),
                      "gen start tx");
        rc |= edc_write(sl, EDC_GEN_OUT, e->id == QZ_PORT1 ? 0 : 1);
        rc |= edc_write(sl, QZ10G_PMEM_GEN_CTL,
                        static_cast<uint8_t>((qz_pmem(sl, QZ10G_PMEM_GEN_CODE) & EDC_CHECK_CODE) | EDC_ENABLED));
    }
    return rc ? -1 : 0;
}

// What a generator or checker action answers short of committing: true
// with *rc set when that is all it does.
bool qz_action_answered(element *e, int32_t value, int set_op, int *rc)
{
    element *sl = vx520_slot_of(e);
    *rc = 0;
    // The test for refusal comes first, so a SET_OP_SUPPORTED query on a repeater or unmanaged
    // module learns that the action is not available. It also covers the port number for the pmem
    // arithmetic in qz_check_start.
    if (!is_manageable(sl) || qz_repeater(sl) || !qz_port_ok(e)) {
        *rc = CSL_REFUSED;
        return true;
    }
    if (set_op == SET_OP_SUPPORTED)
        return true;
    if (value != VX520_PRBS_STOP && value != VX520_PRBS_START) {
        *rc = CSL_REFUSED;
        return true;
    }
    return set_op != SET_OP_COMMIT;
}

int qz_set_gen_action(element *e, int32_t value, int set_op)
{
    int rc = 0;
    if (qz_action_answered(e, value, set_op, &rc))
        return rc;
    // Loopback and PRBS exclude each other: qz_set_loopback refuses to switch on during a run, and
    // a start clears a loopback that is already there.
    if (value == VX520_PRBS_START)
        qz_loopback_off(e);
    return qz_gen_commit(e, value);
}

int qz_check_stop(element *sl)
{
    // Disable first, then set both path bits, the value that belongs to no port. The generator's
    // bits in the same register are carried over by the OR.
    int rc = edc_write(sl, QZ10G_PMEM_CHECK_CTL, 0);
    rc |= qz_path(sl, static_cast<uint8_t>(qz_pmem(sl, EDC_PATH) | EDC_PATH_CHECK_OFF), "check stop tx");
    return rc ? -1 : 0;
}

int qz_check_start(element *e)
{
    element *sl = vx520_slot_of(e);
    int32_t p = e->id;
    uint8_t control = qz_pmem(sl, QZ10G_PMEM_CHECK_CODE) & EDC_CHECK_CODE;
    // The caller must have passed qz_port_ok, as p - 1 picks the port's own duration. A duration
    // of 0 means a check without time limit.
    uint32_t duration = qz_pmem32(sl, QZ10G_PMEM_DURATION + 4 * (p - 1));
    int rc = 0;
    if (duration == 0) {
        control |= EDC_CHECK_UNTIMED;
        // The chip does not time an untimed run, so its start is noted here and
        // qz_get_check_progress takes the difference to the present time.
        put_be64(sl->pmem->bank + QZ10G_PMEM_START + 8 * (p - 1), static_cast<uint64_t>(qz_now_seconds()));
    } else {
        uint64_t ticks = qz_seconds_to_ticks(sl, duration);
        // The limit is written most significant byte first: 156,250,000 ticks (0x09502F90) end in
        // the bytes 09 50 2F 90. All of them must be in place before the enable below.
        for (int i = 0; i < VX520_TICK_BYTES; i++)
            rc |= edc_write(sl, QZ10G_PMEM_DURATION_TICKS + i,
                            static_cast<uint8_t>(ticks >> (8 * (VX520_TICK_BYTES - 1 - i))));
    }
    uint8_t path = static_cast<uint8_t>(qz_pmem(sl, EDC_PATH) & EDC_PATH_CHECK_KEEP);
    if (p == QZ_PORT1)
        path |= EDC_PATH_CHECK_PORT1;
    rc |= qz_path(sl, path, "check start tx");
    // Comes last, so that time limit and path are valid when the checker begins. A failure in an
    // earlier step does not hold this write back, but the result is then -1.
    rc |= edc_write(sl, QZ10G_PMEM_CHECK_CTL, static_cast<uint8_t>(control | EDC_ENABLED));
    return rc ? -1 : 0;
}

int qz_set_check_action(element *e, int32_t value, int set_op)
{
    int rc = 0;
    if (qz_action_answered(e, value, set_op, &rc))
        return rc;
    element *sl = vx520_slot_of(e);
    // A running checker is disabled before a restart, so the time limit and path are not changed
    // underneath it.
    if (value == VX520_PRBS_START && qz_check_enabled(sl))
        rc |= edc_write(sl, QZ10G_PMEM_CHECK_CTL, 0);
    qz_loopback_off(e);
    rc |= value == VX520_PRBS_STOP ? qz_check_stop(sl) : qz_check_start(e);
    return rc ? -1 : 0;
}

bool qz_check_running(element *port)
{
    element *sl = vx520_slot_of(port);
    // All three must hold: enabled, routed to this port's path, and not a timed run with its count
    // at 0. The status getter leaves out the last test, so a run that has ended can still show its
    // result.
    return qz_check_enabled(sl) && qz_check_on_path(port) && !qz_timed_at_zero(sl);
}

int qz_get_check_action(element *e, int32_t *value, int get_op)
{
    return qz_get_action(e, value, get_op, qz_check_running);
}

int qz_get_check_status(element *e, int32_t *value)
{
    element *sl = vx520_slot_of(e);
    *value = VX520_CHECK_IDLE;
    if (!qz_check_enabled(sl) || !qz_check_on_path(e))
        return 0;
    *value = vx520_check_state(qz_pmem(sl, QZ10G_PMEM_CHECK_STATUS));
    return 0;
}

int qz_get_check_errors(element *e, int32_t *value)
{
    element *sl = vx520_slot_of(e);
    *value = vx520_check_errors(qz_pmem32(sl, QZ10G_PMEM_ERRORS), qz_pmem(sl, QZ10G_PMEM_CHECK_STATUS));
    return 0;
}

int qz_get_check_duration(element *e, int32_t *value, int get_op)
{
    int rc = 0;
    if (vx520_no_default_or_jumper(get_op, &rc))
        return rc;
    if (!vx520_admin_or_oper(get_op))
        return 0;
    *value = qz_port_ok(e) ? static_cast<int32_t>(qz_pmem32(vx520_slot_of(e), QZ10G_PMEM_DURATION + 4 * (e->id - 1)))
                           : -1;
    return 0;
}

int qz_get_check_duration_max(element *e, int32_t *value)
{
    element *sl = vx520_slot_of(e);
    *value = -1;
    // Without a stored duration there is no limit to report, and the answer stays -1.
    if (qz_port_ok(e) && qz_pmem32(sl, QZ10G_PMEM_DURATION + 4 * (e->id - 1)) != 0)
        *value = qz_duration_max(sl);
    return 0;
}

int qz_set_check_duration(element *e, int32_t value, int set_op)
{
    element *sl = vx520_slot_of(e);
    if (!is_manageable(sl) || qz_repeater(sl) || !qz_port_ok(e))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    int32_t max = qz_duration_max(sl);
    // The upper bound applies only when it is known. With a rate that does not read, max is -1 and
    // any value from 0 up is accepted.
    if (value < 0 || (max >= 0 && value > max))
        return -1;
    if (set_op != SET_OP_COMMIT)
        return 0;
    qz_pmem_set32(sl, QZ10G_PMEM_DURATION + 4 * (e->id - 1), static_cast<uint32_t>(value));
    if (!qz_check_enabled(sl))
        return 0;
    // With the count at 0 a new nonzero duration is just stored for the next start. In the other
    // cases the checker is restarted below so that the new limit takes effect, and a 0 turns the
    // run into an untimed one.
    if (vx520_ticks_at(sl->pmem->bank, QZ10G_PMEM_ELAPSED_TICKS) == 0 && value != 0)
        return 0;
    uint8_t ctl = qz_pmem(sl, QZ10G_PMEM_CHECK_CTL);
    // The restart takes its pattern from the stored code, which may have been changed since.
    // Copying the running code back first keeps the pattern the same across the restart.
    qz_pmem_set(sl, QZ10G_PMEM_CHECK_CODE, static_cast<uint8_t>(ctl & EDC_CHECK_CODE));
    int rc = qz_check_stop(sl);
    rc |= qz_check_start(e);
    return rc ? -1 : 0;
}

int qz_get_check_progress(element *e, int32_t *value)
{
    element *sl = vx520_slot_of(e);
    if (!qz_port_ok(e)) {
        *value = 0;
        return 0;
    }
    int32_t at = QZ10G_PMEM_PROGRESS + 4 * (e->id - 1);
    // The last value reported is the fallback: it is returned when the checker is off, or when the
    // noted start lies after the present time.
    int32_t progress = static_cast<int32_t>(qz_pmem32(sl, at));
    uint8_t ctl = qz_pmem(sl, QZ10G_PMEM_CHECK_CTL);
    if (ctl & EDC_ENABLED) {
        if (ctl & EDC_CHECK_UNTIMED) {
            int64_t start = static_cast<int64_t>(get_be64(sl->pmem->bank + QZ10G_PMEM_START + 8 * (e->id - 1)));
            int64_t now = qz_now_seconds();
            if (now >= start)
                progress = static_cast<int32_t>(now - start);
        } else {
            int64_t elapsed = qz_ticks_to_seconds(sl, vx520_ticks_at(sl->pmem->bank, QZ10G_PMEM_ELAPSED_TICKS));
            if (elapsed < 0)
                elapsed = 0;
            int64_t duration = qz_pmem32(sl, QZ10G_PMEM_DURATION + 4 * (e->id - 1));
            // The count is subtracted from the duration: with 60 seconds set and a count worth 45,
            // progress is 15, and a count of 0 gives the full 60. A count above the duration, or a
            // duration of 0, is reported as it is.
            progress = static_cast<int32_t>(duration != 0 && elapsed <= duration ? duration - elapsed : elapsed);
        }
    }
    // Stored on each read, so the figure outlives the stop of the checker. qz_port_plugin sets it
    // back to 0.
    qz_pmem_set32(sl, at, static_cast<uint32_t>(progress));
    *value = progress;
    return 0;
}

int qz_port_plugin(element *e)
{
    element *sl = vx520_slot_of(e);
    if (qz_port_ok(e)) {
        int32_t duration = 0;
        {
            ro_tree_write_locked lock;
            // A duration that is missing or negative in the configuration becomes 0, an untimed
            // check. The lock covers this read alone and is gone before the slow MDIO writes
            // below.
            if (csl_integer_get(&e->loc, QZ_TAG_CHECK_DURATION, &duration, GET_OP_ADMIN) != 0 || duration < 0)
                duration = 0;
        }
        qz_pmem_set32(sl, QZ10G_PMEM_DURATION + 4 * (e->id - 1), static_cast<uint32_t>(duration));
        qz_pmem_set32(sl, QZ10G_PMEM_PROGRESS + 4 * (e->id - 1), 0);
        // Plugging in a port puts the PRBS block into a known idle state. On an unmanaged or
        // repeater module both calls are refused before any register is touched, and the results
        // are not used.
        qz_set_check_action(e, VX520_PRBS_STOP, SET_OP_COMMIT);
        qz_set_gen_action(e, VX520_PRBS_STOP, SET_OP_COMMIT);
    }
    return sg_port_plugin(e);
}

}  // namespace

// ---- bit table ----------------------------------------------------------------------------------

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;
// For switches that read 0 when on; after the inversion 1 means on, as the rows of qz_dip_rows
// expect.
constexpr uint32_t DIP_INV = BIT_KIND_JUMPER | BIT_INVERT;

#define QZ_ROW(f, r, b, i, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}
// The width is packed into the flags next to the kind, so QZ_FIELD is a QZ_ROW with the number of
// bits added. The argument b is the lowest bit.
#define QZ_FIELD(f, r, b, n, i, fl) QZ_ROW(f, r, b, i, (fl) | bit_width(n))

// A function can have several rows, told apart by kind: PORT_PROTOCOL is register 195 as a setting
// and register 197 as a switch. Hence the get_op that a caller passes decides which register is
// read. Port 3's active bit is port 2's, inverted. The FUNC_END row closes the table and must stay
// last.
const BitEntry qz_bits[] = {
    QZ_ROW(PE_ENABLE, QZ_REG_PE_ENABLE, 0, 0, CTL),
    QZ_ROW(PORT_LOOPBACK, QZ_REG_DIP1, 2, 0, DIP),
    QZ_ROW(SLOT_MNG_DISABLE, QZ_REG_DIP1, 1, 0, DIP_INV),
    QZ_ROW(SLOT_LIN_RAW, QZ_REG_DIP1, 0, 0, DIP),
    QZ_FIELD(I2C_CHILD_SELECT, QZ_REG_CHILD, 0, 8, 0, CTL),
    QZ_ROW(PORT_SFP_CHANGED, QZ_REG_CHANGED, 0, QZ_PORT1, CTL),
    QZ_ROW(PORT_LIN, QZ_REG_PORT1, 7, QZ_PORT1, CTL),
    QZ_ROW(PORT_ENABLE, QZ_REG_PORT1, 5, QZ_PORT1, CTL | BIT_INVERT),
    QZ_ROW(PORT_SD, QZ_REG_PORT1, 3, QZ_PORT1, ST),
    QZ_ROW(PORT_PO_PRESENT, QZ_REG_PORT1, 0, QZ_PORT1, ST | BIT_INVERT),
    QZ_FIELD(SLOT_RESET1, QZ_REG_RESET1, 0, 8, 0, CTL),
    QZ_FIELD(SLOT_RESET2, QZ_REG_RESET2, 0, 8, 0, CTL),
    QZ_ROW(PORT_ENABLE, QZ_REG_TXEN1, 0, QZ_PORT1, ST | BIT_INVERT),
    QZ_ROW(PORT_RX_BEACONING, QZ_REG_BEACON1, 0, QZ_PORT1, ST),
    QZ_ROW(PORT_LOOPBACK, QZ_REG_LINE, 4, 0, CTL),
    QZ_FIELD(PORT_PROTOCOL, QZ_REG_LINE, 0, 4, 0, CTL),
    QZ_FIELD(QZ10G_MODE_RAW, QZ_REG_MODE, 0, 2, 0, DIP),
    QZ_ROW(SW3_F01, QZ_REG_MODE, 0, 0, DIP_INV), QZ_ROW(SW3_F02, QZ_REG_MODE, 1, 0, DIP_INV),
    QZ_ROW(SW3_F03, QZ_REG_MODE, 2, 0, DIP_INV), QZ_ROW(SW3_F04, QZ_REG_MODE, 3, 0, DIP_INV),
    QZ_ROW(SW3_F05, QZ_REG_MODE, 4, 0, DIP_INV), QZ_ROW(SW3_F06, QZ_REG_MODE, 5, 0, DIP_INV),
    QZ_ROW(SW2_F06, QZ_REG_MODE, 6, 0, DIP_INV), QZ_ROW(SW2_F05, QZ_REG_MODE, 7, 0, DIP_INV),
    QZ_ROW(QZ10G_MDIO_BUSGNT, QZ_REG_MDIO_BUS, 7, 0, ST),
    QZ_ROW(QZ10G_MDIO_BUSREQ, QZ_REG_MDIO_BUS, 6, 0, CTL),
    QZ_FIELD(PORT_PROTOCOL, QZ_REG_MDIO_BUS, 0, 4, 0, DIP),
    QZ_ROW(SW2_F01, QZ_REG_MDIO_BUS, 0, 0, DIP), QZ_ROW(SW2_F02, QZ_REG_MDIO_BUS, 1, 0, DIP),
    QZ_ROW(SW2_F03, QZ_REG_MDIO_BUS, 2, 0, DIP), QZ_ROW(SW2_F04, QZ_REG_MDIO_BUS, 3, 0, DIP),
    QZ_ROW(SW1_F04, QZ_REG_DIP3, 0, 0, DIP_INV), QZ_ROW(SW3_F07, QZ_REG_DIP3, 1, 0, DIP_INV),
    QZ_ROW(SW3_F08, QZ_REG_DIP3, 2, 0, DIP_INV), QZ_ROW(SW2_F07, QZ_REG_DIP3, 3, 0, DIP_INV),
    QZ_ROW(SW2_F08, QZ_REG_DIP3, 4, 0, DIP_INV),
    QZ_FIELD(QZ10G_MDIO_DATA_LO, QZ_REG_MDIO_DATA_LO, 0, 8, 0, CTL),
    QZ_FIELD(QZ10G_MDIO_DATA_HI, QZ_REG_MDIO_DATA_HI, 0, 8, 0, CTL),
    QZ_FIELD(QZ10G_MDIO_CMD, QZ_REG_MDIO_CMD, 0, 8, 0, CTL),
    QZ_ROW(QZ10G_MDIO_ERROR, QZ_REG_MDIO_CTL, 7, 0, CTL),
    QZ_ROW(QZ10G_MDIO_GO, QZ_REG_MDIO_CTL, 6, 0, CTL),
    QZ_ROW(QZ10G_MDIO_BUSY, QZ_REG_MDIO_CTL, 6, 0, ST),
    QZ_FIELD(QZ10G_MDIO_RDATA_LO, QZ_REG_MDIO_RDATA_LO, 0, 8, 0, ST),
    QZ_FIELD(QZ10G_MDIO_RDATA_HI, QZ_REG_MDIO_RDATA_HI, 0, 8, 0, ST),
    QZ_FIELD(PE_REG_I2CDEVID, QZ_REG_PE_DEVID, 0, 8, 0, CTL),
    QZ_FIELD(PE_REG_I2COFFSET, QZ_REG_PE_OFFSET, 0, 8, 0, CTL),
    QZ_FIELD(PE_REG_I2CSIZE, QZ_REG_PE_SIZE, 0, 8, 0, CTL),
    QZ_ROW(PE_GO, QZ_REG_PE_STATUS, 7, 0, CTL),
    QZ_ROW(PE_BUSY, QZ_REG_PE_STATUS, 7, 0, ST),
    QZ_ROW(PE_FAILDEVID, QZ_REG_PE_STATUS, 6, 0, ST),
    QZ_ROW(PE_FAIL, QZ_REG_PE_STATUS, 5, 0, ST),
    QZ_ROW(PE_IGNORED, QZ_REG_PE_STATUS, 2, 0, CTL),
    QZ_ROW(PE_BUSGNT, QZ_REG_PE_STATUS, 1, 0, CTL),
    QZ_ROW(PE_BUSREQ, QZ_REG_PE_STATUS, 0, 0, CTL),
    QZ_ROW(PORT_TX_BEACONING, QZ_REG_BEACON2, 0, QZ_PORT2, ST | BIT_INVERT),
    QZ_ROW(PORT_ACTIVE_CHANNEL_A, QZ_REG_ACTIVE, 4, QZ_PORT2, ST),
    QZ_ROW(PORT_ACTIVE_CHANNEL_A, QZ_REG_ACTIVE, 4, QZ_PORT3, ST | BIT_INVERT),
    QZ_FIELD(QZ10G_TRUNK_SELECT, QZ_REG_TRUNK, 0, 3, 0, CTL),
    QZ_ROW(HW_CONFIGURED, QZ_REG_MARK, 4, 0, CTL),
    QZ_FIELD(FPGA_VERSION, QZ_REG_VERSION, 0, 8, 0, ST),
    QZ_ROW(FUNC_END, 0, 0, 0, 0),
};

// The two texts stand for the values 0 and 1 after any inversion by the bit table. A row needs a
// jumper row of the same function there.
const dip_row qz_dip_rows[] = {
    {SLOT_MNG_DISABLE, 0, "Managed", "Unmanaged", "NM DIS", "SW1_1:  NM Mgmt"},
    {SLOT_LIN_RAW, 0, "Disable", "Enable", "LIN EN", "SW1_2:  LIN"},
    {PORT_LOOPBACK, 0, "Disable", "Enable", "LPBK EN", "SW1_3:  Loopback"},
    {SW1_F04, 0, "Off", "On", "FUNC1", "SW1_4:  Reserved"},
    {SW3_F01, 0, "Off", "On", "MODE 1", "SW3_1:  Mode 1"},
    {SW3_F02, 0, "Off", "On", "MODE 2", "SW3_2:  Mode 2"},
    {SW3_F03, 0, "Off", "On", "MODE 3", "SW3_3:  Mode 3"},
    {SW3_F04, 0, "Off", "On", "MODE 4", "SW3_4:  Mode 4"},
    {SW3_F05, 0, "Off", "On", "MODE 5", "SW3_5:  Mode 5"},
    {SW3_F06, 0, "Off", "On", "MODE 6", "SW3_6:  Mode 6"},
    {SW3_F07, 0, "Off", "On", "FUNC2", "SW3_7:  Reserved"},
    {SW3_F08, 0, "Off", "On", "FUNC3", "SW3_8:  Reserved"},
    {SW2_F01, 0, "Off", "On", "DATA RATE1", "SW2_1:  Data Rate 1"},
    {SW2_F02, 0, "Off", "On", "DATA RATE2", "SW2_2:  Data Rate 2"},
    {SW2_F03, 0, "Off", "On", "DATA RATE3", "SW2_3:  Data Rate 3"},
    {SW2_F04, 0, "Off", "On", "DATA RATE4", "SW2_4:  Data Rate 4"},
    {SW2_F05, 0, "Off", "On", "PRE EN", "SW2_5:  Pre-Emphasis"},
    {SW2_F06, 0, "Off", "On", "EQ EN", "SW2_6:  Equalization"},
    {SW2_F07, 0, "Off", "On", "FUNC4", "SW2_7:  Reserved"},
    {SW2_F08, 0, "Disable", "Enable", "FUNC5", "SW2_8:  FPGA Bank 2"},
};
// Four switches on SW1 and eight each on SW2 and SW3. A row lost or added by mistake stops the
// build.
static_assert(std::size(qz_dip_rows) == 20);

// The port element needs just its own plugin step; qz_port_plugin ends in sg_port_plugin, so the
// common work is still done.
const ElementOps qz_port_elem_ops = vx520_cage_port_elem_ops(qz_port_plugin);

const PortOps qz_port_ops = [] {
    PortOps ops = default_port_ops;
    // The common pluggable getters go in before the assignments below. Called later, this could
    // put its own entries over those of this driver.
    sg_port_ops_fill(&ops);
    ops.getNominalBitRate = qz_get_nominal_bit_rate;
    ops.getLoopback = qz_get_loopback;
    ops.setLoopback = qz_set_loopback;
    ops.getEnable = qz_get_enable;
    ops.setEnable = qz_set_enable;
    ops.getLIN = qz_get_lin;
    ops.setLIN = qz_set_lin;
    ops.getSelectLink = qz_get_select_link;
    ops.setSelectLink = qz_set_select_link;
    ops.getRevertive = qz_get_revertive;
    ops.getProto = qz_get_proto;
    ops.setProto = qz_set_proto;
    ops.getProtoCapabilities = qz_get_proto_capabilities;
    ops.getTxBeaconing = qz_get_tx_beaconing;
    ops.getRxBeaconing = qz_get_rx_beaconing;
    ops.getPrbsGenPatternCaps = qz_get_prbs_caps;
    ops.getPrbsCheckPatternCaps = qz_get_prbs_caps;
    ops.getPrbsGenPatternIndex = qz_get_gen_pattern;
    ops.getPrbsCheckPatternIndex = qz_get_check_pattern;
    ops.setPrbsGenPatternIndex = qz_set_gen_pattern;
    ops.setPrbsCheckPatternIndex = qz_set_check_pattern;
    ops.getPrbsGenAction = qz_get_gen_action;
    ops.setPrbsGenAction = qz_set_gen_action;
    ops.getPrbsGenStatus = qz_get_gen_status;
    ops.getPrbsCheckAction = qz_get_check_action;
    ops.setPrbsCheckAction = qz_set_check_action;
    ops.getPrbsCheckStatus = qz_get_check_status;
    ops.getPrbsCheckErrors = qz_get_check_errors;
    ops.getPrbsCheckDuration = qz_get_check_duration;
    ops.setPrbsCheckDuration = qz_set_check_duration;
    ops.getPrbsCheckDurationMax = qz_get_check_duration_max;
    ops.getPrbsCheckProgress = qz_get_check_progress;
    return ops;
}();

}  // namespace

const port_driver vx520_10gqz_port_driver = {.elem_ops = &qz_port_elem_ops, .port_ops = &qz_port_ops};

namespace {

// Port 1 gets the SFP code and ports 2 and 3 the XFP code, all with the same driver; the
// operations tell the ports apart by id. The PORT_OVERRIDE_END row closes the list.
const port_override qz_overrides[] = {
    {.port = QZ_PORT1, .variant = 0, .code_source = 0, .code = QZ_CODE_SFP, .driver = &vx520_10gqz_port_driver},
    {.port = QZ_PORT2, .variant = 0, .code_source = 0, .code = QZ_CODE_XFP, .driver = &vx520_10gqz_port_driver},
    {.port = QZ_PORT3, .variant = 0, .code_source = 0, .code = QZ_CODE_XFP, .driver = &vx520_10gqz_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const ElementOps qz_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.i2c = qz_i2c;
    ops.con_open = qz_con_open;
    // The counterpart of qz_con_open. The two must be changed together, since one has to undo the
    // register settings that the other made.
    ops.con_close = s3an_pe_slot_con_close;
    ops.plugin = qz_slot_plugin;
    ops.plugout = s3an_slot_plugout;
    ops.poll = qz_slot_poll;
    // Runs the mode-dependent setup. Registers written there are not refreshed by the poll, so a
    // setting that must survive a reload of the FPGA belongs in that function.
    ops.hardware_setup = qz_hardware_setup;
    ops.kid_same_group = qz_kid_same_group;
    ops.firstpoll = vx520_default_pe_slot_firstpoll;
    ops.getNVAreaBanks = s3an_get_nvarea_banks;
    ops.getNVArea = s3an_get_nvarea;
    ops.setNVArea = s3an_set_nvarea;
    ops.get_nv_area_info = s3an_get_nv_area_info;
    ops.loader_cmd = s3an_loader_cmd;
    return ops;
}();

const SlotOps qz_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = s3an_slot_set_reset;
    ops.getUpgradable = s3an_slot_get_upgradable;
    ops.getReset = qz_get_reset;
    ops.getOperationType = qz_get_operation_type;
    ops.getRedundancy = qz_get_redundancy;
    // The count here, the names and the colour table all rest on QZ_LEDS, so an LED added to one
    // has to be added to the others.
    ops.getMaxLed = qz_get_max_led;
    ops.getLedColor = qz_get_led_color;
    ops.getLedDescription = qz_get_led_description;
    return ops;
}();

}  // namespace

// The register count meets the minimum that qz_hardware_setup asks for. Reset state and operation
// type are given here as fixed values, and the slot operations also answer them: the first with
// the same 2, the second from the switches.
const slot_driver vx520_10gqz_driver = {
    .reset = 2,
    .operation_type = 4,
    .portmap_variant = 0,
    .led_count = 0,
    .port_data_rows = 0,
    .model_suffix = 0,
    .pout_count = QZ_REGS,
    .pin_count = 0,
    .slot_ops = &qz_slot_ops,
    .elem_ops = &qz_slot_elem_ops,
    .bits = qz_bits,
    .overrides = qz_overrides,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = qz_dip_rows,
    .dip_count = static_cast<int32_t>(std::size(qz_dip_rows)),
};
