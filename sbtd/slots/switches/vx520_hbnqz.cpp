// The GbE switch module (board id 568, vx520_hbnqz_driver, "VX520HBN-QZ").
// Ports 1 and 4 are RJ-45 copper ports, ports 2 and 3 SFP cages.  DIP
// switches choose converter, repeater, redundant or switch mode.  The
// FPGA's registers are the pout image; behind the FPGA sits a switch chip
// whose registers (counters, PHYs, VLAN tables) the driver reaches through
// the FPGA's ZBT bus.  Pluggables go through the proxy engine; the FPGA
// loads through the s3an loader.  The VLAN features of switch mode live in
// vx520_hbnqz_vlan.cpp.
#include "sbtd/slots/switches/vx520_hbnqz.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "libtagtree/tagtree.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/registers.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/interlocks/driver_entries.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/advanced/vx520_converter.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

#include <cstring>
#include <iterator>

namespace {

// ---- registers (pout, 8-bit) ------------------------------------------------------------------
constexpr int32_t HB_REGS = 256;
// Takes the command byte that starts a bus cycle. Bit 1 of the same register reads back as
// HBNQZ_ZBT_BUSY, so one register both starts the engine and shows when it has finished.
constexpr uint32_t HB_REG_ZBT_CMD = 209;
constexpr uint32_t HB_REG_ZBT_ADDR = 210;       // 2 address bytes, then 4 data bytes (or a 24-byte record)
constexpr uint32_t HB_REG_ZBT_RDATA = 216;      // 216-219, little-endian
// Bits 0-2 carry the three mode switches. hb_raw_mode masks them out, and the bit table's rows
// leave this register alone.
constexpr uint32_t HB_REG_MODE = 234;
constexpr uint8_t HB_MODE_MASK = 0x07;

// 1 while an unsupported mode is logged and its end not yet: byte 467 of
// port 2's record, which only port 1's record uses (the FPGA version).
constexpr int32_t HB_MODE_LOGGED_PORT = 2;
constexpr int32_t HB_REC_MODE_LOGGED = HBNQZ_REC_FPGA_VERSION;

// Switch ports and PHY addresses of ports 1-4.
constexpr int32_t hb_sub_blocks[HBNQZ_PORTS] = {0, 6, 7, 1};
// Indexed by port - 1, as hb_sub_blocks is: port 3 is switch port 7 but PHY address 5, so the two
// numbers must not be mixed.
constexpr int32_t hb_phy_addresses[HBNQZ_PORTS] = {0, 4, 5, 1};

// Register 234's modes 0-3 as operation types.
constexpr int32_t hb_modes[] = {HBNQZ_MODE_CONVERTER, HBNQZ_MODE_REDUNDANT, HBNQZ_MODE_REPEATER, HBNQZ_MODE_SWITCH};

// One transfer with the module's own device at an FPGA register: bytes moved.
int hb_fpga_xfer(element *sl, bool write, uint32_t reg, uint8_t *data, uint32_t len)
{
    // The fields are flags, device, offset, length, target and data. Callers compare the returned
    // count with len, so a short transfer counts as a failure.
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, sl->main_devid, static_cast<int32_t>(reg), len, 0, data};
    return generic_i2c(sl, &c);
}

}  // namespace

// ---- port records ----------------------------------------------------------------------------

uint8_t *hbnqz_record(element *slot, int32_t port)
{
    // Without 8-bit private memory of the full size, or for a port outside 1-4, the answer is
    // null. The accessors below all test for it, so they can be called before hb_slot_plugin has
    // created the memory.
    if (!slot || !slot->pmem || slot->pmem->width != 8 || slot->pmem->nregs < HBNQZ_PMEM_SIZE || port < HBNQZ_PORT1 ||
        port > HBNQZ_PORTS)
        return nullptr;
    // Records lie back to back from port 1: port 3's starts at 2 * HBNQZ_REC_SIZE.
    return slot->pmem->bank + HBNQZ_REC_SIZE * (port - 1);
}

// Counters are kept as big-endian 64-bit values, 8 bytes apart. A missing record or an index out
// of range reads as 0, which a caller cannot tell from a counter that stands at zero.
uint64_t hbnqz_counter(element *slot, int32_t port, int32_t k)
{
    const uint8_t *rec = hbnqz_record(slot, port);
    if (!rec || k < 0 || k >= HBNQZ_COUNTERS)
        return 0;
    return get_be64(rec + HBNQZ_REC_COUNTERS + 8 * k);
}

// A value for a missing record or an index out of range is dropped without a sign to the caller.
void hbnqz_set_counter(element *slot, int32_t port, int32_t k, uint64_t v)
{
    uint8_t *rec = hbnqz_record(slot, port);
    if (rec && k >= 0 && k < HBNQZ_COUNTERS)
        put_be64(rec + HBNQZ_REC_COUNTERS + 8 * k, v);
}

// The version hb_slot_poll stored last, one byte wide like the FPGA_VERSION field. 0 stands for no
// version known, and hb_get_stats then reports no counters.
uint32_t hbnqz_stored_version(element *slot)
{
    const uint8_t *rec = hbnqz_record(slot, HBNQZ_PORT1);
    return rec ? rec[HBNQZ_REC_FPGA_VERSION] : 0;
}

// Port 2 gives 6 and port 4 gives 1. Outside 1-4 the answer is -1, so a caller that casts the
// result to unsigned must have checked the port first.
int32_t hbnqz_sub_block(int32_t port)
{
    return port >= HBNQZ_PORT1 && port <= HBNQZ_PORTS ? hb_sub_blocks[port - 1] : -1;
}

// The same range rule as hbnqz_sub_block; hb_phy_restart tests for the -1 before it builds a
// request.
int32_t hbnqz_phy_address(int32_t port)
{
    return port >= HBNQZ_PORT1 && port <= HBNQZ_PORTS ? hb_phy_addresses[port - 1] : -1;
}

// ---- mode and conditions ------------------------------------------------------------------------

element *hbnqz_slot_of(element *e)
{
    // The bit table and the records belong to the slot, so port operations go through here to
    // reach them; a slot passed in comes back unchanged.
    return e->type == ELEMENT_PORT ? e->parent : e;
}

namespace {

// Reads the mode bits straight from the pout image. An image too short to hold register 234 gives
// 7, which is no entry of hb_modes, so it is handled like an unsupported switch setting.
uint32_t hb_raw_mode(element *slot)
{
    // The register number itself must be a valid index, so the image needs at least 235 registers.
    return slot->pout && slot->pout->nregs > static_cast<int32_t>(HB_REG_MODE)
               ? getReg(slot->pout, HB_REG_MODE) & HB_MODE_MASK
               : HB_MODE_MASK;
}

// An unsupported mode lasts until the switches move: the poll logs it when
// it starts and when it ends, however often the mode is asked meanwhile.
void hb_report_mode(element *slot)
{
    // Without a record there is nowhere to remember that the message was given, so nothing is
    // logged rather than the same error at each poll.
    uint8_t *rec = hbnqz_record(slot, HB_MODE_LOGGED_PORT);
    if (!rec)
        return;
    // A reference into private memory, so the assignments below last until the next poll.
    uint8_t &logged = rec[HB_REC_MODE_LOGGED];
    uint32_t raw = hb_raw_mode(slot);
    // hb_modes has four entries, so raw values 4-7 are unsupported, which means the Mode2 bit is
    // set.
    bool bad = raw >= std::size(hb_modes);
    if (bad && !logged) {
        // A set bit is a switch in its OFF position.
        auto pos = [raw](uint32_t bit) { return raw & (1u << bit) ? "OFF" : "ON"; };
        // Raw 5 (binary 101) prints OFF,ON,OFF for Mode0, Mode1 and Mode2.
        sbmlog(LOG_ERR, nullptr,
               "Unsupported DIP-switch setting at %s .\nMode0, Mode1, Mode2 should NOT be %s,%s,%s.\n"
               "Module at %s is NOT OPERATIONAL.\n",
               ll_name(slot), pos(0), pos(1), pos(2), ll_name(slot));
        // Set once the error is out: later polls with the same bad setting stay silent, and the
        // notice below can appear when the setting is good again.
        logged = 1;
    } else if (!bad && logged) {
        sbmlog(LOG_NOTICE, nullptr, "DIP-switch setting at %s is supported again.\n", ll_name(slot));
        logged = 0;
    }
}

}  // namespace

// Raw 1 is redundant and raw 2 repeater mode. Unsupported settings answer switch mode, so callers
// get one of the four modes and need no error path; hb_report_mode is what tells the operator.
int32_t hbnqz_mode(element *slot)
{
    uint32_t raw = hb_raw_mode(slot);
    return raw < std::size(hb_modes) ? hb_modes[raw] : HBNQZ_MODE_SWITCH;
}

bool hbnqz_redundant(element *slot)
{
    return hbnqz_mode(slot) == HBNQZ_MODE_REDUNDANT;
}

bool hbnqz_switch(element *slot)
{
    return hbnqz_mode(slot) == HBNQZ_MODE_SWITCH;
}

// Port 4 counts as the protection port while the module is in redundant mode and HBNQZ_PROTECTION
// (register 140 bit 0) reads 0. Most port getters and setters ask this first, since such a port
// has no settings of its own to show or change.
bool hbnqz_protection_port(element *port)
{
    element *sl = hbnqz_slot_of(port);
    if (port->type != ELEMENT_PORT || port->id != HBNQZ_PORT4 || !hbnqz_redundant(sl))
        return false;
    // Starting from 1 and testing the return code means that a failed read does not turn port 4
    // into the protection port.
    uint32_t v = 1;
    return bitGet(sl, HBNQZ_PROTECTION, 0, &v, GET_OP_OPER) == 0 && v == 0;
}

namespace {

// A DIP switch function as the jumper rows give it. A failed read answers 0, the same as a switch
// that is off.
uint32_t hb_jumper(element *sl, uint32_t func)
{
    uint32_t v = 0;
    if (bitGet(sl, func, 0, &v, GET_OP_JUMPER) != 0)
        return 0;
    return v;
}

}  // namespace

// Both MAPS switches must be on: heartbeat (register 245 bit 6) and master (bit 5).
bool hbnqz_maps_available(element *slot)
{
    return hb_jumper(slot, HBNQZ_MAPS_HEARTBEAT) != 0 && hb_jumper(slot, HBNQZ_MAPS_MASTER) != 0;
}

// Q-in-Q needs switch mode, its own DIP switch on and the MAPS heartbeat switch off. As
// hbnqz_maps_available needs that heartbeat switch on, the two do not hold for the same switch
// setting.
bool hbnqz_qinq(element *slot)
{
    return hbnqz_switch(slot) && hb_jumper(slot, HBNQZ_MAPS_HEARTBEAT) == 0 && hb_jumper(slot, HBNQZ_QINQ_DIP) != 0;
}

bool hbnqz_manageable(element *slot)
{
    return is_manageable(slot);
}

// ---- ZBT bus ------------------------------------------------------------------------------------

void hbnqz_zbt_address(uint32_t block, uint32_t sub, uint32_t reg, uint8_t out[2])
{
    // The register number is shifted up by one across both bytes, its bit 7 landing in bit 0 of
    // the second. Block 1, port 6, register 87 gives AEh, 2Ch; block 2, port 0, register D0h gives
    // A0h, 41h.
    out[0] = static_cast<uint8_t>((reg << 1) & 0xFF);
    // The mask keeps the port to four bits so that it cannot run into the block number from bit 5
    // up.
    out[1] = static_cast<uint8_t>((reg >> 7) | (block << 5) | ((sub << 1) & 0x1E));
}

// The bus engine's registers serve an unmanaged module too (its settings are
// read back over the bus): the busy bit is read as the hardware's value,
// which the bit layer answers whether or not the module is manageable, and
// the command goes straight to register 209.
int hbnqz_zbt_check_busy(element *slot, const char *when)
{
    // The number of reads is bounded so that a stuck bus cannot hold the caller for ever. An error
    // from the refresh or the read ends the wait at once with -1 and no message; running out of
    // reads is what gets logged.
    for (int i = 0; i < HBNQZ_ZBT_BUSY_READS; i++) {
        uint32_t busy = 0;
        // The refresh precedes the bit read in each pass, since the loop waits for a change the
        // hardware makes.
        if (bitRegRefreshFunc(slot, HBNQZ_ZBT_BUSY, 0, 1) != 0 ||
            bitGet(slot, HBNQZ_ZBT_BUSY, 0, &busy, GET_OP_OPER) != 0)
            return -1;
        if (!busy)
            return 0;
    }
    sbmlog(LOG_ERR, nullptr, "%s(%s): Slot %s ZBT bus is still busy.\n", "zbt_check_busy", when, ll_name(slot));
    return -1;
}

namespace {

// Starts a bus command: 209 := cmd, flushed.
int hb_zbt_command(element *sl, uint8_t cmd)
{
    // Register 209 must lie inside the image before it is set.
    if (!sl->pout || sl->pout->nregs <= static_cast<int32_t>(HB_REG_ZBT_CMD))
        return -1;
    // setReg changes the image; the flush on the next line carries the command to the module and
    // so starts the cycle.
    setReg(sl->pout, HB_REG_ZBT_CMD, cmd);
    return generic_reg_flush(sl) == 0 ? 0 : -1;
}

// The bytes at 210 (address and data, or a long record), then a command.
int hb_zbt_send(element *sl, uint8_t *bytes, uint32_t len, uint8_t cmd)
{
    // Commands share the bytes at 210, so an earlier cycle must have ended before they are
    // overwritten.
    if (hbnqz_zbt_check_busy(sl, "start") != 0)
        return -1;
    // Address and data must be in place when the command arrives. The short-circuit also keeps the
    // command from starting if the bytes did not all go out.
    if (hb_fpga_xfer(sl, true, HB_REG_ZBT_ADDR, bytes, len) != static_cast<int>(len) || hb_zbt_command(sl, cmd) != 0)
        return -1;
    // Waiting here lets callers use the result at once: hbnqz_zbt_read and hb_phy_restart fetch
    // registers 216 and up right after this returns 0.
    return hbnqz_zbt_check_busy(sl, "done");
}

}  // namespace

// Sends the two address bytes alone with the read command, then fetches four bytes from register
// 216. On failure *value is left as it was.
int hbnqz_zbt_read(element *slot, uint32_t block, uint32_t sub, uint32_t reg, uint32_t *value)
{
    uint8_t addr[2];
    hbnqz_zbt_address(block, sub, reg, addr);
    if (hb_zbt_send(slot, addr, sizeof addr, HBNQZ_ZBT_READ) != 0)
        return -1;
    // Fetched with a direct transfer from the module and not out of the pout image.
    uint8_t data[HBNQZ_ZBT_DATA] = {};
    if (hb_fpga_xfer(slot, false, HB_REG_ZBT_RDATA, data, sizeof data) != static_cast<int>(sizeof data))
        return -1;
    *value = get_le32(data);
    return 0;
}

// Sends address and data as one six-byte transfer, data in the order given. The command is a
// parameter because a PHY read is also started by writing a request, as hb_phy_restart does.
int hbnqz_zbt_write_cmd(element *slot, uint32_t block, uint32_t sub, uint32_t reg, const uint8_t data[HBNQZ_ZBT_DATA],
                        uint8_t cmd)
{
    uint8_t bytes[2 + HBNQZ_ZBT_DATA];
    hbnqz_zbt_address(block, sub, reg, bytes);
    memcpy(bytes + 2, data, HBNQZ_ZBT_DATA);
    return hb_zbt_send(slot, bytes, sizeof bytes, cmd);
}

// The plain write, used for the switch's own registers and for PHY writes.
int hbnqz_zbt_write(element *slot, uint32_t block, uint32_t sub, uint32_t reg, const uint8_t data[HBNQZ_ZBT_DATA])
{
    return hbnqz_zbt_write_cmd(slot, block, sub, reg, data, HBNQZ_ZBT_WRITE);
}

// Unlike the other writes, no address is built here: the record fills the bytes from 210 on, so
// the caller's record must already hold whatever the long command expects there.
int hbnqz_zbt_long_write(element *slot, const uint8_t record[HBNQZ_ZBT_LONG_SIZE])
{
    uint8_t bytes[HBNQZ_ZBT_LONG_SIZE];
    // hb_zbt_send takes a pointer to non-const bytes, so the caller's const record is copied
    // first.
    memcpy(bytes, record, sizeof bytes);
    return hb_zbt_send(slot, bytes, sizeof bytes, HBNQZ_ZBT_LONG_WRITE);
}

namespace {

// ---- more registers ----------------------------------------------------------------------------
constexpr uint32_t HB_REG_PE_ENABLE = 0;
// Holds the child select that hb_con_open writes before a connection to a port.
constexpr uint32_t HB_REG_CHILD = 4;
// Bit 0 belongs to port 2 and bit 1 to port 3 (PORT_SFP_CHANGED).
constexpr uint32_t HB_REG_CHANGED = 8;
constexpr uint32_t HB_REG_AGING = 10;           // 10-14, bits 3-42 of the time in 10 ns steps
// The per-port registers mix settings and status: bit 7 is line-in and bit 5 disables the port,
// while the low bits report link on the RJ-45 ports and presence, signal and transmit failure on
// the SFP ports.
constexpr uint32_t HB_REG_SFP2 = 24, HB_REG_SFP3 = 25, HB_REG_RJ1 = 26, HB_REG_RJ4 = 27;
// A set bit turns port 4 off; the PORT_ENABLE row for it is inverted for that reason.
constexpr uint32_t HB_PORT4_DISABLE_BIT = 5;    // of register 27
constexpr uint32_t HB_REG_RESET1 = 62, HB_REG_RESET2 = 63;
// The bit positions differ between these registers: in the beaconing pair ports 2 and 3 are bits 0
// and 1 and ports 1 and 4 are bits 4 and 5, while in register 72 ports 1 and 4 are bits 2 and 3.
constexpr uint32_t HB_REG_BEACON_TX = 70, HB_REG_BEACON_RX = 71, HB_REG_TXEN = 72;
// The VLAN ID takes two registers, 78 for the low byte and 79 for the high one.
constexpr uint32_t HB_REG_MAPS = 77, HB_REG_MAPS_VID = 78, HB_REG_MAPS_TX = 80, HB_REG_MAPS_RX = 81;
constexpr uint32_t HB_REG_MAC = 82;             // 82-87, the MAC address last byte first
constexpr uint32_t HB_REG_MAPS_STATUS = 102;
// Two bits per LED: the low half of the register is port 2 and the high half port 3, SFP field
// below the DD field in both.
constexpr uint32_t HB_REG_LEDS = 136;
// Register 140 bit 0 tells whether port 4 is the protection port; register 141 bit 5 tells which
// SFP port carries.
constexpr uint32_t HB_REG_REDUNDANCY = 140, HB_REG_REDUNDANCY_STATUS = 141;
constexpr uint32_t HB_REG_COUNTER = 170;        // 7 ready, 6 latch (0x40), 0x01 clear all
// The switch port goes in bits 0-2 and the counter number from bit 3 up.
constexpr uint32_t HB_REG_COUNTER_SELECT = 171;
constexpr uint32_t HB_REG_COUNTER_DATA = 172;   // 172-179, little-endian
// Bits 4 and 5 are the two loopback functions that hb_loopback_func chooses between.
constexpr uint32_t HB_REG_SETUP_LOOPBACK = 194;
// The configured settings of the ports, which the table serves as ADMIN values; registers 235-238
// hold the matching OPER values.
constexpr uint32_t HB_REG_RJ1_CTL = 195, HB_REG_RJ4_CTL = 196, HB_REG_SFP2_CTL = 197, HB_REG_SFP3_CTL = 198;
constexpr uint32_t HB_REG_ACTIVE_LINK = 200;
constexpr uint32_t HB_REG_PE = 205, HB_REG_PE_DEVID = 206, HB_REG_PE_OFFSET = 207, HB_REG_PE_SIZE = 208;
constexpr uint32_t HB_REG_STATUS_RJ1 = 235, HB_REG_STATUS_RJ4 = 236, HB_REG_STATUS_SFP2 = 237,
                   HB_REG_STATUS_SFP3 = 238;
// What auto-negotiation arrived at. On the RJ-45 ports bits 0-1 are the speed, bit 2 the duplex
// and bit 3 the MDI state.
constexpr uint32_t HB_REG_NEG_SFP2 = 239, HB_REG_NEG_SFP3 = 240, HB_REG_NEG_RJ1 = 241, HB_REG_NEG_RJ4 = 242;
// 244 holds the switches of the whole slot, 245 those of port 2 together with MAPS and Q-in-Q, 246
// port 3, 247 port 1 and 248 port 4.
constexpr uint32_t HB_REG_DIP1 = 244, HB_REG_DIP2 = 245, HB_REG_DIP3 = 246, HB_REG_DIP4 = 247, HB_REG_DIP5 = 248;
// Bit 4 is HW_CONFIGURED, by which hb_slot_plugin tells a fresh module from one that already has
// its settings.
constexpr uint32_t HB_REG_MARK = 251;
constexpr uint32_t HB_REG_VERSION = 255;

// Hardware set-up values (the port settings and loopbacks cleared before
// the store applies its own).
constexpr uint8_t HB_SETUP_RJ1 = 1, HB_SETUP_RJ4 = 1, HB_SETUP_SFP = 0x11, HB_SETUP_LOOPBACK = 0xC0;
// Leaves bits 2-4, the HBNQZ_ACTIVE_LINK field, at zero, so neither of the two select codes is in
// force after set-up.
constexpr uint8_t HB_SETUP_ACTIVE_LINK = 0x23;
constexpr uint8_t HB_COUNTER_LATCH = 0x40, HB_COUNTER_IDLE = 0, HB_COUNTER_CLEAR_ALL = 1;
// Bounds the wait in hb_counter_check_ready, which runs once per latched counter: 32 times in a
// full pass over four ports.
constexpr int HB_COUNTER_READY_READS = 2500;

// Counters: FPGA versions up to 112 keep them in switch registers
// (block 1, port, 87 down to 80); later ones latch them through 170-179.
constexpr uint32_t HB_VERSION_COUNTER_ENGINE = 113;
constexpr uint32_t HB_MAC_BLOCK = 1;
// The eight registers are walked downwards, so 87 becomes stored counter 0 and 80 becomes stored
// counter 7.
constexpr uint32_t HB_MAC_COUNTERS_LAST = 87, HB_MAC_COUNTERS_FIRST = 80;
// Lies inside the counter range: read, it is stored counter 5; written, it clears the port's
// counters.
constexpr uint32_t HB_MAC_COUNTERS_CLEAR = 82;
constexpr uint8_t HB_MAC_CLEAR[HBNQZ_ZBT_DATA] = {1, 1, 1, 1};
constexpr uint32_t HB_MAC_SETUP = 121;
constexpr uint8_t HB_MAC_SETUP_DATA[HBNQZ_ZBT_DATA] = {0x80, 0, 0, 0};
// The switch ports of module ports 1-4 in that order, then 2 and 3, which belong to no port of the
// module but get the same set-up.
constexpr int32_t hb_setup_subs[] = {0, 6, 7, 1, 2, 3};
// Maps the counter numbers used in hb_get_stats to places in the port record. The poll fills
// places 0-7 in a different order for the two FPGA generations, so table and poll routine must
// change together.
constexpr int32_t hb_counter_index_v113[HBNQZ_COUNTERS] = {2, 0, 1, 4, 5, 6, 3, 7, 8, 9};
constexpr int32_t hb_counter_index_v112[HBNQZ_COUNTERS] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int HB_COUNTER_NO_SHIFT_A = 0, HB_COUNTER_NO_SHIFT_B = 4;  // latched counters not in 1/256 units
// Shifting right by 8 divides by 256: a latched 2560 is stored as 10.
constexpr int HB_COUNTER_SHIFT = 8;

// The VLAN table clear and the management VLAN (the identification
// EEPROM's item, 4094 without one).
constexpr uint32_t HB_VLAN_BLOCK = 2, HB_VLAN_ENTRY = 0xD0;
constexpr uint8_t HB_VLAN_CLEAR[HBNQZ_ZBT_DATA] = {3, 0, 0, 0};
constexpr uint16_t HB_MAPS_VID_DEFAULT = 4094;
// Fills the upper half of the high byte, above the four top bits of the VLAN ID. The default 4094
// (FFEh) is therefore written as EFh and FEh.
constexpr uint8_t HB_MAPS_VID_HIGH = 0xE0;

// PHY register 0 through the switch: block 3, register 1.
constexpr uint32_t HB_PHY_BLOCK = 3, HB_PHY_REG = 1;
// Set in the last data byte of a PHY request to ask for a read; the write that follows leaves it
// out.
constexpr uint8_t HB_PHY_READ_FLAG = 0x04;
// 12h in the high byte is bits 12 and 9 of the standard Ethernet PHY control register.
constexpr uint8_t HB_PHY_ANEG_RESTART = 0x12;  // high byte: auto-negotiation enable and restart

// Aging timer: meta-MIB variable 27, seconds in 10 ns steps, bits 3-42.
constexpr uint32_t HB_VAR_AGING = 27;
constexpr uint64_t HB_AGING_STEPS = 100000000;  // per second
constexpr int HB_AGING_BYTES = 5;
// Times must stay below 2^43 steps, which makes 87960 seconds the longest that fits.
constexpr int HB_AGING_LOW_BIT = 3, HB_AGING_BITS = 43;
// Reported as the jumper value of the aging time, whatever the registers hold.
constexpr int32_t HB_AGING_JUMPER = 300;

// Results.
constexpr int32_t HB_RESET_OPERATING = 2;
constexpr int32_t HB_REDUNDANCY_OFF = 1, HB_REDUNDANCY_ON = 3;
constexpr int32_t HB_COUNTERS_RUNNING = 2, HB_COUNTERS_CLEAR = 3;
constexpr int32_t HB_SPEED_OTHER = 1, HB_SPEED_10 = 2, HB_SPEED_100 = 3, HB_SPEED_1000 = 4;
constexpr int32_t HB_DUPLEX_HALF = 2, HB_DUPLEX_FULL = 3;
constexpr int32_t HB_MDI = 2, HB_MDIX = 3;
constexpr int32_t HB_LINK_STANDBY = 2, HB_LINK_ACTIVE = 3;
constexpr uint32_t HB_ACTIVE_PORT2 = 6, HB_ACTIVE_PORT3 = 4;
constexpr uint8_t HB_AD_PAUSE = 0x40;
// A duplex mask and a speed mask are ANDed in hb_get_aneg_ad: half duplex (5) with speeds up to
// 100 (15) gives 5, with 10 alone (3) gives 1.
constexpr uint8_t HB_AD_ALL = 63, HB_AD_HALF_ONLY = 5, HB_AD_UP_TO_100 = 15, HB_AD_10 = 3;
// 7Fh is the six speed and duplex bits plus pause (40h). Pause is editable in switch mode alone,
// and on an SFP port it is the one bit that can be.
constexpr uint8_t HB_EDITABLE_RJ45_SWITCH = 0x7F, HB_EDITABLE_RJ45 = 0x3F, HB_EDITABLE_SFP_SWITCH = 0x40;

constexpr int HB_LEDS = 11;
constexpr uint32_t HB_CODE_RJ45 = 1, HB_CODE_SFP = 125;

// Pluggable areas through the proxy engine: device and offset.
struct hb_area {
    uint32_t dev;
    int32_t offset;
};
// Indexed by the page argument of hb_pluggables_data: the first three read device 50h at different
// offsets, the last one device 51h from its start.
constexpr hb_area hb_areas[] = {{0x50, 0}, {0x50, 64}, {0x50, 96}, {0x51, 0}};

// Connections: the module's configuration EEPROM path, and child codes.
constexpr uint32_t HB_CON_EEPROM = 0x20;
constexpr uint8_t HB_EEPROM_WINDOW = 0x41;
constexpr uint32_t HB_CHILD_SELECT_BASE = 23;   // + the code's low byte (port - 1)

const char *const HB_TEXT_LOOPBACK_LIN = "Loopback not allowed if LIN enabled\n";

// ---- helpers ------------------------------------------------------------------------------------

bool hb_sfp(const element *port)
{
    return port->id == HBNQZ_PORT2 || port->id == HBNQZ_PORT3;
}

// Guards the tables indexed by id - 1 and the cast of hbnqz_sub_block's result.
bool hb_port_ok(const element *port)
{
    return port->id >= HBNQZ_PORT1 && port->id <= HBNQZ_PORTS;
}

// A port bit of the slot, read with get_op: 0, or -1.
int hb_port_bit(element *port, uint32_t func, uint32_t *v, int get_op)
{
    // Rows of hb_bits carry the port number as index and 0 for functions of the whole slot, so the
    // port's id selects its row.
    return bitGet(hbnqz_slot_of(port), func, port->id, v, get_op);
}

// Refusal texts go to the caller, never from the poller.
void hb_refusal(element *e, int set_op, const char *text)
{
    // A mere question whether a setting is supported leaves no text behind.
    if ((set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT) && !in_poller())
        sbprintf(&e->msg, "%s", text);
}

int hb_flush(element *sl)
{
    return generic_reg_flush(sl) == 0 ? 0 : -1;
}

// A failed read answers 0. The poll then takes the path for old FPGA versions, as 0 is below 113,
// and stores 0 as the version.
uint32_t hb_version(element *sl)
{
    uint32_t v = 0;
    if (bitGet(sl, FPGA_VERSION, 0, &v, GET_OP_OPER) != 0)
        return 0;
    return v;
}

// Auto-negotiation is on: PORT_ANEG as configured on a manageable module,
// else as the hardware runs it.
bool hb_aneg_on(element *port)
{
    // A failed read counts as auto-negotiation off.
    uint32_t v = 0;
    int get_op = hbnqz_manageable(hbnqz_slot_of(port)) ? GET_OP_ADMIN : GET_OP_OPER;
    return hb_port_bit(port, PORT_ANEG, &v, get_op) == 0 && v != 0;
}

// The PHY of port p: reads control register 0 and writes it back with
// auto-negotiation enabled and restarted.  0, or -1.
int hb_phy_restart(element *sl, int32_t port)
{
    // A request names the PHY in its last two data bytes. The read goes out as a bus write with
    // the PHY read command, its answer appears at register 216, and the changed value goes back
    // with the plain write command.
    int32_t a = hbnqz_phy_address(port);
    if (a < 0)
        return -1;
    // PHY addresses 4 and 5 (ports 2 and 3) sit behind sub-block 1, addresses 0 and 1 behind
    // sub-block 0.
    uint32_t sub = a > 1 ? 1 : 0;
    // The five-bit address straddles two bytes: its low three bits go to the top of this one, and
    // the cast drops the rest, which the next line places in the byte after. Address 5 gives A0h
    // here and 0 there.
    uint8_t high = static_cast<uint8_t>(a << 5);
    uint8_t top = static_cast<uint8_t>((a >> 3) & 3);
    const uint8_t read[HBNQZ_ZBT_DATA] = {0, 0, high, static_cast<uint8_t>(top | HB_PHY_READ_FLAG)};
    if (hbnqz_zbt_write_cmd(sl, HB_PHY_BLOCK, sub, HB_PHY_REG, read, HBNQZ_ZBT_PHY_READ) != 0)
        return -1;
    // The PHY register is 16 bits wide and arrives low byte first, so control[1] is the high byte
    // the restart bits belong in.
    uint8_t control[2] = {};
    i2c_cmd c = {0, sl->main_devid, static_cast<int32_t>(HB_REG_ZBT_RDATA), sizeof control, 0, control};
    // A short read must stop here: writing back half-read control bits would change settings of
    // the PHY other than auto-negotiation.
    if (generic_i2c(sl, &c) != static_cast<int>(sizeof control))
        return -1;
    // The bits read are kept and two are added: 0140h goes back as 1340h.
    const uint8_t write[HBNQZ_ZBT_DATA] = {control[0], static_cast<uint8_t>(control[1] | HB_PHY_ANEG_RESTART), high,
                                           top};
    return hbnqz_zbt_write(sl, HB_PHY_BLOCK, sub, HB_PHY_REG, write);
}

// After a speed, duplex or flow-control change: flush, then restart
// auto-negotiation where it is on.
int hb_settle(element *port)
{
    // The flush comes first so that the FPGA holds the new setting before the link partners
    // negotiate again. If the restart fails the caller gets -1, although the setting itself has
    // already gone out.
    element *sl = hbnqz_slot_of(port);
    if (hb_flush(sl) != 0)
        return -1;
    if (!hb_aneg_on(port))
        return 0;
    return hb_phy_restart(sl, port->id);
}

// Writes one port's counter-clear switch register.
int hb_clear_port_counters(element *sl, int32_t port)
{
    // The port must be 1-4: hbnqz_sub_block's -1 would become a huge sub-block number. Both
    // callers see to that, one by its loop bounds and one through hb_port_ok.
    return hbnqz_zbt_write(sl, HB_MAC_BLOCK, static_cast<uint32_t>(hbnqz_sub_block(port)), HB_MAC_COUNTERS_CLEAR,
                           HB_MAC_CLEAR);
}

// The common refusal of port settings: not manageable, or the protection port.
bool hb_port_locked(element *port)
{
    return !hbnqz_manageable(hbnqz_slot_of(port)) || hbnqz_protection_port(port);
}

// ---- slot operations ----------------------------------------------------------------------------

int hb_get_reset(element *, int32_t *value, int)
{
    *value = HB_RESET_OPERATING;
    return 0;
}

int hb_get_operation_type(element *e, int32_t *value, int)
{
    *value = hbnqz_mode(e);
    return 0;
}

int hb_get_redundancy(element *e, int32_t *value, int get_op)
{
    // Redundancy is read from the DIP switches' mode, so it has a value as an operating state
    // alone. Other requests still fill *value with off but return a code saying there is none.
    if (get_op == GET_OP_OPER && hbnqz_redundant(e)) {
        *value = HB_REDUNDANCY_ON;
        return 0;
    }
    *value = HB_REDUNDANCY_OFF;
    return get_op == GET_OP_DEFAULT ? CSL_NO_DEFAULT : CSL_NO_VALUE;
}

int hb_get_counters_state(element *, int32_t *value, int)
{
    *value = HB_COUNTERS_RUNNING;
    return 0;
}

int hb_slot_set_counters_state(element *e, int32_t value, int set_op)
{
    // Clearing is the one state that can be asked for; running is what the getter reports but
    // cannot be set.
    if (value != HB_COUNTERS_CLEAR || !hbnqz_manageable(e))
        return CSL_REFUSED;
    // Refusals are decided above this line, so a check gives the same answer as a commit without
    // touching the counters.
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Stops at the first port that fails; ports before it stay cleared.
    for (int32_t p = HBNQZ_PORT1; p <= HBNQZ_PORTS; p++)
        if (hb_clear_port_counters(e, p) != 0)
            return -1;
    // From version 113 on the poll reads the counters through the engine at register 170, so that
    // has to be cleared along with the switch's registers.
    if (hb_version(e) >= HB_VERSION_COUNTER_ENGINE) {
        setReg(e->pout, HB_REG_COUNTER, HB_COUNTER_CLEAR_ALL);
        return hb_flush(e);
    }
    return 0;
}

void hb_get_max_led(element *, int32_t *count)
{
    *count = HB_LEDS;
}

// LED 1 the module; then by LED the port it shows and what.
enum class hb_led { power, link, duplex, dd, speed, sp };
// Port 0 marks the LED of the module itself.
struct hb_led_row {
    int32_t port;
    hb_led kind;
};
// Entry led - 1. The order must match the names in hb_get_led_description, which are looked up by
// the same LED number.
constexpr hb_led_row hb_leds[HB_LEDS] = {
    {0, hb_led::power}, {1, hb_led::link}, {1, hb_led::duplex}, {2, hb_led::dd},   {2, hb_led::speed}, {2, hb_led::sp},
    {3, hb_led::dd},    {3, hb_led::speed}, {3, hb_led::sp},    {4, hb_led::link}, {4, hb_led::duplex},
};

int hb_get_led_description(element *, int led, char *buf, int size)
{
    static constexpr const char *names[HB_LEDS] = {"PWR/NMS", "LNK/ACT", "FDX", "DD", "SPD", "SP",
                                                   "DD",      "SPD",     "SP",  "LNK/ACT", "FDX"};
    return vx520_led_description(names, led, buf, size);
}

// A two-bit LED field: 1 amber, 2 green, else off.
int32_t hb_led_field(element *sl, uint32_t func, int32_t port)
{
    // Read with GET_OP_ADMIN because the LED fields have control rows alone in hb_bits. A failed
    // read and the value 3 both show as off.
    uint32_t v = 0;
    if (bitGet(sl, func, port, &v, GET_OP_ADMIN) != 0)
        return VX520_LED_OFF;
    return v == 1 ? VX520_LED_AMBER : v == 2 ? VX520_LED_GREEN : VX520_LED_OFF;
}

void hb_get_led_color(element *e, int led, int32_t *colour)
{
    *colour = VX520_LED_OFF;
    if (led < 1 || led > HB_LEDS)
        return;
    const hb_led_row &row = hb_leds[led - 1];
    // Row port 0, a missing child map or a port beyond it gives null, which the link and duplex
    // cases test before going on.
    element *port = row.port && e->children_map && row.port <= e->nmaxchildren ? e->children_map[row.port] : nullptr;
    uint32_t v = 0;
    switch (row.kind) {
    case hb_led::power:
        *colour = VX520_LED_GREEN;
        return;
    case hb_led::link:
        if (port && bitGet(e, PORT_LINK, row.port, &v, GET_OP_OPER) == 0 && v)
            *colour = VX520_LED_GREEN;
        return;
    case hb_led::duplex: {
        // Without link, negotiated duplex means nothing, so the LED stays off. With
        // auto-negotiation off the duplex is fixed and is shown even while the link is down.
        if (!port || bitGet(e, PORT_LINK, row.port, &v, GET_OP_OPER) != 0 || (hb_aneg_on(port) && !v))
            return;
        int32_t duplex = 0;
        // Goes through the port's own table, so the LED follows the same rules as the reported
        // duplex, including the value given for the protection port.
        const PortOps *ops = to_port(port)->port_ops;
        if (ops->getDuplex && ops->getDuplex(port, &duplex, GET_OP_OPER) == 0 && duplex == HB_DUPLEX_FULL)
            *colour = VX520_LED_GREEN;
        return;
    }
    // The two-bit LED registers hold what these LEDs show, so the port element is not needed.
    case hb_led::dd:
        *colour = hb_led_field(e, HBNQZ_DD_LED, row.port);
        return;
    case hb_led::sp:
        *colour = hb_led_field(e, HBNQZ_SFP_LED, row.port);
        return;
    // The SFP speed bit is 1 for 1000 Mbps: green for that, amber for 100 and also when the bit
    // cannot be read.
    case hb_led::speed:
        *colour = bitGet(e, PORT_SPEED, row.port, &v, GET_OP_OPER) == 0 && v ? VX520_LED_GREEN : VX520_LED_AMBER;
        return;
    }
}

// ---- aging timer ----------------------------------------------------------------------------------

int hb_set_aging(element *e, metamib_arg value, int set_op)
{
    // Aging belongs to the switch's address table, so the value is refused in the other three
    // modes and on an unmanaged module.
    if (!hbnqz_manageable(e) || !hbnqz_switch(e))
        return CSL_REFUSED;
    // Widened to 64 bits before the multiplication: 300 seconds are already 30,000,000,000 steps,
    // more than 32 bits hold.
    uint64_t v = static_cast<uint64_t>(value.word) * HB_AGING_STEPS;
    // The register holds 40 bits from bit 3: longer times would wrap.
    if (v >> HB_AGING_BITS)
        return CSL_BAD_ARGUMENT;
    // The range check stands above this line, so a time that is too long is refused at the check
    // and not first at the commit.
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Byte i takes bits 3 + 8i and up and goes to table index i + 1: the first is bits 3-10, the
    // last bits 35-42. The three dropped bits are zero for whole seconds, as 100,000,000 is
    // divisible by 8.
    for (int i = 0; i < HB_AGING_BYTES; i++)
        if (bitSet(e, HBNQZ_AGING, i + 1, static_cast<uint32_t>((v >> (HB_AGING_LOW_BIT + 8 * i)) & 0xFF),
                   SET_OP_COMMIT) != 0)
            return -1;
    // The five bytes are set in the image first and leave together.
    return hb_flush(e);
}

// Added at plug-in, not through the record: the core adds the record's
// variables whatever the module's state.
constexpr metamib_var hb_aging_vars[] = {
    {HB_VAR_AGING, METAMIB_TYPE_INTEGER, hb_set_aging},
    {0, 0, nullptr},
};

void hb_push_aging(element *e)
{
    uint64_t raw = 0;
    // Runs from the highest byte down, so that the shift builds the number in the right order.
    for (int i = HB_AGING_BYTES; i >= 1; i--) {
        uint32_t b = 0;
        // One byte that cannot be read drops the whole row; a time put together from some of the
        // bytes would be wrong.
        if (bitGet(e, HBNQZ_AGING, i, &b, GET_OP_ADMIN) != 0)
            return;
        raw = raw << 8 | (b & 0xFF);
    }
    // Undoes hb_set_aging: 300 seconds are stored as 3,750,000,000, times 8 is 30,000,000,000
    // steps, divided by 100,000,000 is 300. Forty stored bits give at most 87960 seconds, which
    // fits 32 bits.
    int32_t seconds = static_cast<int32_t>(raw * (1u << HB_AGING_LOW_BIT) / HB_AGING_STEPS);
    metamib_row row = {};
    row.ifIndex = element_ifindex(e);
    row.id = HB_VAR_AGING;
    row.jumper.ops = &oid_int32_ops;
    row.jumper.d.i32 = HB_AGING_JUMPER;
    // Operating and configured value are the same number, since both come from the one set of
    // registers.
    row.oper.ops = &oid_int32_ops;
    row.oper.d.i32 = seconds;
    row.admin.ops = &oid_int32_ops;
    row.admin.d.i32 = seconds;
    metamib_push_row(&row);
}

// ---- counters ------------------------------------------------------------------------------------

int hb_read_counters_old(element *sl)
{
    // Reads the switch's own counters over the ZBT bus, one bus cycle for each of the 32
    // registers. A failure ends the pass: counters already read are new, the rest keep their
    // values from earlier.
    for (int32_t p = HBNQZ_PORT1; p <= HBNQZ_PORTS; p++) {
        uint32_t sub = static_cast<uint32_t>(hbnqz_sub_block(p));
        for (uint32_t r = HB_MAC_COUNTERS_LAST; r >= HB_MAC_COUNTERS_FIRST; r--) {
            uint32_t v = 0;
            if (hbnqz_zbt_read(sl, HB_MAC_BLOCK, sub, r, &v) != 0)
                return -1;
            // Register 87 goes to place 0, register 82 to place 5. The values are 32 bits wide
            // here, while the engine's are 64.
            hbnqz_set_counter(sl, p, static_cast<int32_t>(HB_MAC_COUNTERS_LAST - r), v);
        }
    }
    return 0;
}

// The counterpart of hbnqz_zbt_check_busy with the sense reversed: it waits for the bit to become
// 1. Errors return at once without a message, and a wait that runs out is logged.
int hb_counter_check_ready(element *sl)
{
    for (int i = 0; i < HB_COUNTER_READY_READS; i++) {
        uint32_t ready = 0;
        if (bitRegRefreshFunc(sl, HBNQZ_COUNTER_READY, 0, 1) != 0 ||
            bitGet(sl, HBNQZ_COUNTER_READY, 0, &ready, GET_OP_OPER) != 0)
            return -1;
        if (ready)
            return 0;
    }
    sbmlog(LOG_ERR, nullptr, "%s: port counter is not ready.\n", "counter_check_ready");
    return -1;
}

// One latched counter n of switch port `sub`: 0, or -1.
int hb_latch_counter(element *sl, uint32_t sub, int n, uint64_t *value)
{
    // Counter 7 of switch port 6 is selected with 6 + 56 = 62.
    uint8_t select = static_cast<uint8_t>((sub & 7) | static_cast<uint32_t>(n) << 3);
    // The selection must be in the module before the latch command, as the latch acts on the
    // counter chosen here.
    if (hb_fpga_xfer(sl, true, HB_REG_COUNTER_SELECT, &select, 1) != 1)
        return -1;
    setReg(sl->pout, HB_REG_COUNTER, HB_COUNTER_LATCH);
    // The data registers are read after the ready bit, so that all eight bytes belong to one
    // latched value.
    if (hb_flush(sl) != 0 || hb_counter_check_ready(sl) != 0)
        return -1;
    uint8_t data[8] = {};
    if (hb_fpga_xfer(sl, false, HB_REG_COUNTER_DATA, data, sizeof data) != static_cast<int>(sizeof data))
        return -1;
    // Register 170 goes back to idle before the next counter is selected.
    setReg(sl->pout, HB_REG_COUNTER, HB_COUNTER_IDLE);
    if (hb_flush(sl) != 0)
        return -1;
    *value = static_cast<uint64_t>(get_le(data + 4, 4)) << 32 | get_le(data, 4);
    return 0;
}

int hb_read_counters_engine(element *sl)
{
    for (int32_t p = HBNQZ_PORT1; p <= HBNQZ_PORTS; p++) {
        uint32_t sub = static_cast<uint32_t>(hbnqz_sub_block(p));
        // Counter n is stored at place 7 - n, so latched counter 7 comes first in the record, and
        // hb_counter_index_v113 expects it there.
        for (int n = 7; n >= 0; n--) {
            uint64_t v = 0;
            if (hb_latch_counter(sl, sub, n, &v) != 0)
                return -1;
            // Latched counters 0 and 4 are stored as they come, at places 7 and 3; hb_get_stats
            // hands them out as statistics counters 29 and 0.
            if (n != HB_COUNTER_NO_SHIFT_A && n != HB_COUNTER_NO_SHIFT_B)
                v >>= HB_COUNTER_SHIFT;
            hbnqz_set_counter(sl, p, 7 - n, v);
        }
    }
    return 0;
}

// ---- element operations of the slot -----------------------------------------------------------------

// The fresh module: the VLAN table cleared, in plain switch mode the
// management VLAN, the MAC address, and the switch ports' set-up.  0, or
// -1 at the first failed write.
int hb_fresh_setup(element *e)
{
    // Every step returns -1 on failure, and hb_slot_plugin then reports the module as not plugged
    // in, so the whole sequence has to be repeatable from the start.
    if (hbnqz_zbt_write(e, HB_VLAN_BLOCK, 0, HB_VLAN_ENTRY, HB_VLAN_CLEAR) != 0)
        return -1;
    // In Q-in-Q operation and outside switch mode the management VLAN registers are left as they
    // are.
    if (hbnqz_switch(e) && !hbnqz_qinq(e)) {
        uint16_t vid = 0;
        // The item counts when it has exactly two bytes; a missing or odd-sized one gives the
        // default.
        if (eeprom_get_item(e->eeprom + EEPROM_TLV_START, TLV_TAG_VLAN, 0, &vid, sizeof vid) != sizeof vid)
            vid = HB_MAPS_VID_DEFAULT;
        // Index 1 is the high byte and index 0 the low one. Masking with 0Fh keeps the ID to 12
        // bits, and the flush sends both before the MAC address follows.
        if (bitSet(e, HBNQZ_MAPS_VID, 1, HB_MAPS_VID_HIGH | ((vid >> 8) & 0x0F), SET_OP_COMMIT) != 0 ||
            bitSet(e, HBNQZ_MAPS_VID, 0, vid & 0xFF, SET_OP_COMMIT) != 0 || hb_flush(e) != 0)
            return -1;
    }
    // The address is taken from the first bytes of the EEPROM's TLV area and turned round, because
    // register 82 wants its last byte.
    uint8_t mac[TLV_MAC_SIZE];
    for (size_t i = 0; i < TLV_MAC_SIZE; i++)
        mac[i] = e->eeprom[EEPROM_TLV_START + TLV_MAC_SIZE - 1 - i];
    if (hb_fpga_xfer(e, true, HB_REG_MAC, mac, sizeof mac) != static_cast<int>(sizeof mac))
        return -1;
    // Covers the two switch ports that have no connector as well as the four that do.
    for (int32_t sub : hb_setup_subs)
        if (hbnqz_zbt_write(e, HB_MAC_BLOCK, static_cast<uint32_t>(sub), HB_MAC_SETUP, HB_MAC_SETUP_DATA) != 0)
            return -1;
    return hb_flush(e);
}

int hb_slot_plugin(element *e)
{
    // The private memory comes first: hb_report_mode keeps its logged flag there and the poll its
    // counters.
    vx520_slot_fresh_pmem(e, HBNQZ_PMEM_SIZE);
    hb_report_mode(e);
    // In this case the switch is left as it runs: there is no set-up, no read-back and no aging
    // variable, and the loader's plug-in finishes the job.
    if (FirstPollThrough())
        return s3an_slot_plugin(e);
    // Both start at 0, so their return codes can be ignored: bits left untouched describe a
    // managed module that is not yet configured, which gets the full set-up.
    uint32_t configured = 0, unmanaged = 0;
    bitGet(e, HW_CONFIGURED, 0, &configured, GET_OP_ADMIN);
    bitGet(e, SLOT_MNG_DISABLE, 0, &unmanaged, GET_OP_JUMPER);
    // The full set-up would overwrite settings, so it is kept to a managed module without the
    // configured mark. The rest have their present settings read back instead.
    if (configured == 0 && unmanaged == 0) {
        // A half-done set-up must not count as plugged in: the next pass
        // tries again.
        if (hb_fresh_setup(e) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: %s: switch set-up failed; the module is tried again\n", "hbnqz_plugin",
                   ll_name(e));
            // Returning before s3an_slot_plugin leaves the loader's part of the plug-in undone
            // too.
            return -1;
        }
    } else if (hbnqz_read_back_config(e) != 0) {
        // Not fatal, unlike a failed set-up: the module already runs with its settings, so the
        // plug-in goes on.
        sbmlog(LOG_ERR, nullptr, "%s: %s: switch settings not read back\n", "hbnqz_plugin", ll_name(e));
    }
    // The same condition under which hb_set_aging accepts a value: a module that would refuse the
    // variable does not offer it.
    if (unmanaged == 0 && hbnqz_switch(e))
        metamib_add_rows(e, hb_aging_vars);
    // The loader's plug-in comes last and its result is the result of the whole.
    return s3an_slot_plugin(e);
}

int hb_slot_poll(element *e)
{
    // Its result is not used; the module's own polling goes on either way.
    s3an_poll(e);
    hb_report_mode(e);
    uint8_t *rec = hbnqz_record(e, HBNQZ_PORT1);
    // The version is read on each poll and chooses both how the counters are fetched and, once
    // stored, how hb_get_stats looks them up.
    uint32_t version = hb_version(e);
    // Stored before the counters are read, so that the lookup table chosen from it fits the order
    // in which they are about to be written.
    if (rec)
        rec[HBNQZ_REC_FPGA_VERSION] = static_cast<uint8_t>(version);
    // Version 112 still reads the switch registers, 113 is the first to use the latch engine.
    int rc = version < HB_VERSION_COUNTER_ENGINE ? hb_read_counters_old(e) : hb_read_counters_engine(e);
    // A bus failure ends the poll here, so neither the aging row nor the default slot poll runs in
    // this pass.
    if (rc != 0)
        return -1;
    if (hbnqz_manageable(e) && hbnqz_switch(e))
        hb_push_aging(e);
    return default_slot_poll(e);
}

int hb_hardware_setup(element *e)
{
    Regs *out = e->pout;
    // Demands the full 256-register image once, so that the register writes below need no checks
    // of their own.
    if (!out || out->nregs < HB_REGS)
        return -1;
    // An unmanaged module runs from its DIP switches; writing control registers would be
    // pointless, so this counts as success.
    if (!hbnqz_manageable(e))
        return 0;
    // Bit 0 alone: speed, duplex, flow control, MDI and auto-negotiation all start at 0 on the
    // RJ-45 ports.
    setReg(out, HB_REG_RJ1_CTL, HB_SETUP_RJ1);
    // 11h leaves bits 1-3 clear, which are flow control, speed and auto-negotiation of an SFP
    // port.
    setReg(out, HB_REG_SFP2_CTL, HB_SETUP_SFP);
    setReg(out, HB_REG_SFP3_CTL, HB_SETUP_SFP);
    setReg(out, HB_REG_RJ4_CTL, HB_SETUP_RJ4);
    // C0h clears bits 4 and 5, so both loopbacks are off after set-up.
    setReg(out, HB_REG_SETUP_LOOPBACK, HB_SETUP_LOOPBACK);
    if (hbnqz_redundant(e)) {
        // Starts at 1, so that a failed read does not disable port 4.
        uint32_t active = 1;
        // The bit disables port 4 while it is the protection port, the same condition as in
        // hbnqz_protection_port.
        if (bitGet(e, HBNQZ_PROTECTION, 0, &active, GET_OP_OPER) == 0 && active == 0)
            setRegBit(out, HB_REG_RJ4, HB_PORT4_DISABLE_BIT);
        setReg(out, HB_REG_ACTIVE_LINK, HB_SETUP_ACTIVE_LINK);
    }
    // One flush sends the whole set-up, after the redundant mode's changes are in the image too.
    return hb_flush(e);
}

int hb_con_open(element *e, uint32_t code)
{
    // Just child connections are special here; other kinds are opened in the default way.
    if (con_kind(code) != CON_KIND_CHILD)
        return default_con_open(e, code);
    // Register 4 is the highest one touched below, so an image that reaches it covers register 0
    // as well.
    if (!asbt_image_reaches(e, static_cast<int32_t>(HB_REG_CHILD)))
        return -1;
    // 20h in the low byte asks for the module's configuration EEPROM, which needs no child select,
    // just register 0 set to the window value.
    if ((code & 0xFFu) == HB_CON_EEPROM) {
        setReg(e->pout, HB_REG_PE_ENABLE, HB_EEPROM_WINDOW);
    } else {
        // The proxy path is opened before the child behind it is selected.
        vx520_default_pe_slot_proxy_prep(e, 1);
        // Port 3 has the low byte 2 and so selects child 25.
        setReg(e->pout, HB_REG_CHILD, ((code & 0xFFu) + HB_CHILD_SELECT_BASE) & 0xFFu);
    }
    // The connection takes effect with this flush; a failure tells the caller not to use the path.
    return hb_flush(e);
}

// ---- port operations ------------------------------------------------------------------------------

int hb_get_counters_state_port(element *, int32_t *value, int)
{
    *value = HB_COUNTERS_RUNNING;
    return 0;
}

int hb_port_set_counters_state(element *e, int32_t value, int set_op)
{
    // The port range is part of the refusal because hb_clear_port_counters relies on a port of
    // 1-4.
    if (value != HB_COUNTERS_CLEAR || hb_port_locked(e) || !hb_port_ok(e))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    return hb_clear_port_counters(hbnqz_slot_of(e), e->id) == 0 ? 0 : -1;
}

// The record of statistics counters (host order, as the table cache keeps it).
struct hb_stats {
    // Bit k is set when counter[k] holds a value, which lets a reader tell a zero count from a
    // counter this module does not have.
    uint64_t valid;
    uint64_t counter[64];
};
// The record is copied whole into the caller's buffer of PORT_STATS_SIZE bytes, so the two sizes
// have to agree.
static_assert(sizeof(hb_stats) == PORT_STATS_SIZE);

int hb_get_stats(element *e, uint8_t *buf)
{
    const PortOps *ops = to_port(e)->port_ops;
    int32_t linked = 0;
    // A port known to be down has no statistics. If the link state cannot be had, the counters are
    // still given.
    if (ops->getLinked && ops->getLinked(e, &linked) == 0 && linked == LINKED_NO)
        return CSL_NO_VALUE;
    hb_stats st = {};
    element *sl = hbnqz_slot_of(e);
    // Uses the version stored by the poll, since it describes the counters now in the record.
    // Before the first poll it is 0, and the answer is then a record with no valid counters and a
    // result of 0.
    uint32_t version = hbnqz_stored_version(sl);
    if (version != 0 && hb_port_ok(e)) {
        const int32_t *idx = version >= HB_VERSION_COUNTER_ENGINE ? hb_counter_index_v113 : hb_counter_index_v112;
        // k is the counter number common to both FPGA generations, idx[k] its place in the record:
        // l(2) reads place 1 with the engine and place 2 without it.
        auto l = [sl, e, idx](int k) { return hbnqz_counter(sl, e->id, idx[k]); };
        // The derived counter, 0 where the parts outgrew the whole.
        auto derived = [sl, e, idx](uint64_t whole, uint64_t a, uint64_t b) {
            // The numbers are unsigned, so a negative result wraps: 10 - 7 - 5 becomes a huge
            // number larger than 10, which the next line recognises. This can happen as the parts
            // are read at different moments.
            uint64_t d = whole - a - b;
            if (d > whole)
                d = 0;
            hbnqz_set_counter(sl, e->id, idx[9], d);
            return d;
        };
        st.counter[0] = l(6);
        st.counter[2] = l(2);
        // The total l(2) less the two kinds counted separately, which appear themselves as
        // counters 60 and 61.
        st.counter[3] = derived(l(2), l(1), l(0));
        st.counter[60] = l(1);
        st.counter[61] = l(0);
        st.counter[29] = l(7);
        st.counter[31] = l(5);
        st.counter[32] = derived(l(5), l(4), l(3));
        st.counter[62] = l(4);
        st.counter[63] = l(3);
        // This list must name exactly the counters filled above, or a reader would skip a value or
        // take an unset zero for a count.
        for (int k : {0, 2, 3, 29, 31, 32, 60, 61, 62, 63})
            st.valid |= uint64_t{1} << k;
    }
    memcpy(buf, &st, sizeof st);
    return 0;
}

// Speed.
int hb_rj45_get_speed(element *e, int32_t *value, int get_op)
{
    element *sl = hbnqz_slot_of(e);
    // The protection port has no speed of its own to report.
    if (hbnqz_protection_port(e))
        return CSL_NO_VALUE;
    uint32_t v = 0;
    // With auto-negotiation on no single speed is configured, so the configured value is "other".
    if (hb_aneg_on(e) && get_op == GET_OP_ADMIN) {
        *value = HB_SPEED_OTHER;
        return 0;
    }
    // The negotiated result replaces the speed setting: 0 is 10, 1 is 100 and higher values are
    // 1000 Mbps.
    if (hb_aneg_on(e) && get_op == GET_OP_OPER) {
        if (hb_port_bit(e, HBNQZ_NEG_SPEED, &v, GET_OP_OPER) != 0)
            return port_get_not_supported_Speed(e, value, get_op);
        *value = v == 0 ? HB_SPEED_10 : v == 1 ? HB_SPEED_100 : HB_SPEED_1000;
        return 0;
    }
    bool jumper = !hbnqz_manageable(sl) || get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER;
    if (hb_port_bit(e, PORT_SPEED, &v, jumper ? GET_OP_JUMPER : get_op) != 0)
        return -1;
    // The jumper field counts the other way round.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        *value = v == 3 ? HB_SPEED_10 : v == 2 ? HB_SPEED_100 : HB_SPEED_1000;
    else
        *value = v == 0 ? HB_SPEED_10 : v == 1 ? HB_SPEED_100 : HB_SPEED_1000;
    return 0;
}

int hb_sfp_get_speed(element *e, int32_t *value, int get_op)
{
    // As on the RJ-45 ports, auto-negotiation leaves no single configured speed.
    if (hb_aneg_on(e) && get_op == GET_OP_ADMIN) {
        *value = HB_SPEED_OTHER;
        return 0;
    }
    uint32_t v = 0;
    // The switch setting is the default, so a request for the default reads the jumper row. That
    // row is inverted in the table, so 1 means 1000 Mbps in all three kinds.
    if (hb_port_bit(e, PORT_SPEED, &v, get_op == GET_OP_DEFAULT ? GET_OP_JUMPER : get_op) != 0)
        return -1;
    *value = v == 1 ? HB_SPEED_1000 : HB_SPEED_100;
    return 0;
}

int hb_set_speed(element *e, int32_t value, int set_op)
{
    if (hb_port_locked(e) || !hb_port_ok(e))
        return CSL_REFUSED;
    // The same speed has different codes: RJ-45 ports count 0, 1, 2 for 10, 100 and 1000, SFP
    // ports 0 and 1 for 100 and 1000. So 1000 is written as 2 on port 1 and as 1 on port 2.
    bool copper = !hb_sfp(e);
    uint32_t field = 0;
    switch (value) {
    case HB_SPEED_100:
        field = copper ? 1 : 0;
        break;
    case HB_SPEED_10:
        // An SFP port has no 10 Mbps setting; its field is one bit wide.
        if (!copper)
            return CSL_REFUSED;
        field = 0;
        break;
    case HB_SPEED_1000:
        field = copper ? 2 : 1;
        break;
    default:
        return CSL_REFUSED;
    }
    // The value has been judged in full by now, so checks and commits agree.
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (bitSet(hbnqz_slot_of(e), PORT_SPEED, e->id, field, SET_OP_COMMIT) != 0)
        return -1;
    return hb_settle(e);
}

// Duplex (RJ-45).
int hb_get_duplex(element *e, int32_t *value, int get_op)
{
    if (hbnqz_protection_port(e))
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    if (hb_aneg_on(e) && get_op == GET_OP_ADMIN) {
        *value = 1;
        return 0;
    }
    // The running duplex comes from the negotiation result and not from the setting.
    if (hb_aneg_on(e) && get_op == GET_OP_OPER) {
        uint32_t v = 0;
        if (hb_port_bit(e, HBNQZ_NEG_DUPLEX, &v, GET_OP_OPER) != 0)
            return -1;
        *value = v ? HB_DUPLEX_FULL : HB_DUPLEX_HALF;
        return 0;
    }
    // An unmanaged module follows its switches, so the jumper value answers whatever was asked.
    return default_port_get_duplex(e, value, hbnqz_manageable(hbnqz_slot_of(e)) ? get_op : GET_OP_JUMPER);
}

int hb_set_duplex(element *e, int32_t value, int set_op)
{
    if (hb_port_locked(e))
        return CSL_REFUSED;
    int rc = default_port_set_duplex(e, value, set_op);
    // Refusals and mere checks end here; just a completed commit needs the flush and the new
    // negotiation.
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    return hb_settle(e);
}

// Auto-negotiation.
int hb_get_autoneg(element *e, int32_t *value, int get_op)
{
    if (hbnqz_protection_port(e))
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    return default_port_get_autoneg(e, value, get_op);
}

int hb_set_autoneg(element *e, int32_t value, int set_op)
{
    if (hb_port_locked(e))
        return CSL_REFUSED;
    return default_port_set_autoneg(e, value, set_op);
}

// Flow control.
int hb_get_flow_control(element *e, int32_t *value, int get_op)
{
    // Flow control exists in switch mode alone; the setter refuses in the other modes likewise.
    if (!hbnqz_switch(hbnqz_slot_of(e)))
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    uint32_t v = 0;
    bool jumper = get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER;
    if (hb_port_bit(e, PORT_FLOW_CONTROL, &v, jumper ? GET_OP_JUMPER : get_op) != 0)
        return -1;
    *value = v == 1 ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

int hb_set_flow_control(element *e, int32_t value, int set_op)
{
    element *sl = hbnqz_slot_of(e);
    if (hb_port_locked(e) || !hbnqz_switch(sl))
        return CSL_REFUSED;
    if (hb_sfp(e)) {
        // The MAPS heartbeat runs over the SFP ports with their own pause
        // settings.
        uint32_t maps_on = 1;
        // Starting from 1 and testing the return code, this refuses when the MAPS state is unknown
        // as well as when MAPS runs.
        if (bitGet(sl, HBNQZ_MAPS_ON, 0, &maps_on, GET_OP_OPER) != 0 || maps_on != 0)
            return CSL_REFUSED;
    }
    int rc = default_port_set_flow_control(e, value, set_op);
    if (rc != 0 || set_op != SET_OP_COMMIT)
        return rc;
    return hb_settle(e);
}

// MDI pin-out (RJ-45).
int hb_get_mdi(element *e, int32_t *value, int get_op)
{
    element *sl = hbnqz_slot_of(e);
    if (hbnqz_protection_port(e))
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    uint32_t v = 0;
    int rc;
    // While negotiating, the port picks the pin-out itself, so the running value comes from the
    // status register and not from the selection.
    if (hb_aneg_on(e) && get_op == GET_OP_OPER)
        rc = hb_port_bit(e, HBNQZ_MDI_STATUS, &v, GET_OP_OPER);
    else
        rc = hb_port_bit(e, PORT_MDI_SEL, &v,
                         !hbnqz_manageable(sl) || get_op == GET_OP_DEFAULT ? GET_OP_JUMPER : get_op);
    if (rc != 0)
        return -1;
    *value = v ? HB_MDIX : HB_MDI;
    return 0;
}

int hb_set_mdi(element *e, int32_t value, int set_op)
{
    if (hb_port_locked(e) || (value != HB_MDI && value != HB_MDIX))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    element *sl = hbnqz_slot_of(e);
    // The comparison turns the value into the bit: 1 for MDI-X, 0 for MDI. Unlike speed and
    // duplex, this needs a flush but no new negotiation.
    if (bitSet(sl, PORT_MDI_SEL, e->id, value == HB_MDIX, SET_OP_COMMIT) != 0)
        return -1;
    return hb_flush(sl);
}

// Auto-negotiation advertisement and what of it may change.
int hb_get_aneg_ad(element *e, MIB_OctetString *value, int get_op)
{
    // No room for the one byte: an empty string is a valid answer, and writing would overrun the
    // caller's buffer.
    if (value->max_len < 1) {
        value->cur_len = 0;
        return 0;
    }
    if (get_op != GET_OP_OPER)
        return CSL_NO_VALUE;
    element *sl = hbnqz_slot_of(e);
    bool manageable = hbnqz_manageable(sl);
    // An unmanaged module advertises what its switches say, a managed one what is configured.
    int op = manageable ? GET_OP_ADMIN : GET_OP_JUMPER;
    // The reads below go unchecked: a value that stays 0 leads to the smallest set, no pause, half
    // duplex and, on a managed module, 10 Mbps.
    uint32_t flow = 0, duplex = 0, speed = 0;
    hb_port_bit(e, PORT_FLOW_CONTROL, &flow, op);
    uint8_t duplex_mask = 0, speed_mask = 0;
    // An SFP port advertises just the pause bit here; both masks stay 0.
    if (!hb_sfp(e)) {
        hb_port_bit(e, PORT_DUPLEX, &duplex, op);
        hb_port_bit(e, PORT_SPEED, &speed, op);
        duplex_mask = duplex ? HB_AD_ALL : HB_AD_HALF_ONLY;
        // The jumper speed field counts backwards, so 3 means 10 Mbps there, while the configured
        // field has 2 for 1000.
        if (manageable)
            speed_mask = speed == 2 ? HB_AD_ALL : speed == 1 ? HB_AD_UP_TO_100 : HB_AD_10;
        else
            speed_mask = speed == 3 ? HB_AD_10 : speed == 2 ? HB_AD_UP_TO_100 : HB_AD_ALL;
    }
    // Managed, full duplex, speed code 1 and flow control on: 40h | (63 & 15) = 4Fh.
    value->data[0] = static_cast<uint8_t>((flow ? HB_AD_PAUSE : 0) | (duplex_mask & speed_mask));
    value->cur_len = 1;
    return 0;
}

int hb_get_aneg_editable(element *e, MIB_OctetString *value, int)
{
    if (value->max_len < 1) {
        value->cur_len = 0;
        return 0;
    }
    // Pause can be changed in switch mode alone, in line with hb_set_flow_control.
    bool sw = hbnqz_switch(hbnqz_slot_of(e));
    if (hb_sfp(e))
        value->data[0] = sw ? HB_EDITABLE_SFP_SWITCH : 0;
    else
        value->data[0] = sw ? HB_EDITABLE_RJ45_SWITCH : HB_EDITABLE_RJ45;
    value->cur_len = 1;
    return 0;
}

// Enable.
int hb_rj45_get_enable(element *e, int32_t *value, int get_op)
{
    element *sl = hbnqz_slot_of(e);
    // The protection port is reported as off, matching hb_hardware_setup, which disables it.
    if (get_op == GET_OP_OPER && hbnqz_protection_port(e)) {
        *value = TWO_STATE_OFF;
        return 0;
    }
    // In redundant mode a port that sends or receives beacons is neither on nor off in the usual
    // sense, so it is reported as not supported. Failed reads leave the bits 0 and the default
    // answer applies.
    if (get_op == GET_OP_OPER && hbnqz_redundant(sl)) {
        uint32_t tx = 0, rx = 0;
        hb_port_bit(e, PORT_TX_BEACONING, &tx, GET_OP_OPER);
        hb_port_bit(e, PORT_RX_BEACONING, &rx, GET_OP_OPER);
        if (tx || rx)
            return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    }
    return default_port_get_enable(e, value, get_op);
}

int hb_sfp_get_enable(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    // Both SFP ports count as running in redundant mode, where hb_set_enable does not let them be
    // switched off.
    if (get_op == GET_OP_OPER && hbnqz_redundant(hbnqz_slot_of(e))) {
        *value = TWO_STATE_ON;
        return 0;
    }
    uint32_t v = 0;
    if (hb_port_bit(e, PORT_ENABLE, &v, get_op) != 0)
        return -1;
    *value = v ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

int hb_set_enable(element *e, int32_t value, int set_op)
{
    element *sl = hbnqz_slot_of(e);
    if (!hbnqz_manageable(sl))
        return CSL_REFUSED;
    // The bar depends on the port kind: redundant mode locks both SFP ports, while on the RJ-45
    // side just port 4 is locked, and that while it is the protection port.
    if (hb_sfp(e) ? hbnqz_redundant(sl) : hbnqz_protection_port(e))
        return CSL_REFUSED;
    return default_port_set_enable(e, value, set_op);
}

// Loopback: the module's two loopback functions, by mode and port.
uint32_t hb_loopback_func(element *port)
{
    // Converter mode pairs port 1 with 2 and port 3 with 4; repeater mode below pairs 1 with 4 and
    // 2 with 3. Both ports of a pair share one loopback bit, so setting it on one changes the
    // other's reading too.
    static constexpr uint32_t converter[HBNQZ_PORTS] = {HBNQZ_LOOPBACK_A, HBNQZ_LOOPBACK_A, HBNQZ_LOOPBACK_B,
                                                        HBNQZ_LOOPBACK_B};
    static constexpr uint32_t repeater[HBNQZ_PORTS] = {HBNQZ_LOOPBACK_A, HBNQZ_LOOPBACK_B, HBNQZ_LOOPBACK_B,
                                                       HBNQZ_LOOPBACK_A};
    // Checked before the tables are indexed with id - 1.
    if (!hb_port_ok(port))
        return HBNQZ_LOOPBACK_A;
    switch (hbnqz_mode(hbnqz_slot_of(port))) {
    case HBNQZ_MODE_CONVERTER:
        return converter[port->id - 1];
    case HBNQZ_MODE_REPEATER:
        return repeater[port->id - 1];
    // Switch and redundant modes have one loopback for the whole module.
    default:
        return HBNQZ_LOOPBACK_A;
    }
}

int hb_get_loopback(element *e, int32_t *value, int get_op)
{
    element *sl = hbnqz_slot_of(e);
    *value = TWO_STATE_NOT_SUPPORTED;
    // The value is already "not supported"; just default and jumper requests also need a code that
    // says there is none.
    if (hbnqz_protection_port(e))
        return get_op == GET_OP_DEFAULT ? CSL_NO_DEFAULT : get_op == GET_OP_JUMPER ? CSL_NO_VALUE : 0;
    bool manageable = hbnqz_manageable(sl);
    if (manageable && get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    // A managed module gives no configured loopback: the request succeeds with "not supported",
    // and the real state is in the operating value.
    if (manageable && get_op == GET_OP_ADMIN)
        return 0;
    uint32_t v = 0;
    // An unmanaged module takes the loopback from its DIP switches.
    if (bitGet(sl, hb_loopback_func(e), 0, &v, manageable ? get_op : GET_OP_JUMPER) != 0)
        return -1;
    *value = v ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

int hb_set_loopback(element *e, int32_t value, int set_op)
{
    element *sl = hbnqz_slot_of(e);
    if (hb_port_locked(e))
        return CSL_REFUSED;
    if (value != TWO_STATE_OFF && value != TWO_STATE_ON)
        return CSL_BAD_ARGUMENT;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (set_op == SET_OP_CHECK) {
        uint32_t lin = 0;
        // Loopback and LIN exclude each other. Switch mode has no LIN, so the question does not
        // arise there; a LIN bit that cannot be read does not block the request.
        if (!hbnqz_switch(sl) && hb_port_bit(e, PORT_LIN, &lin, GET_OP_ADMIN) == 0 && lin) {
            hb_refusal(e, set_op, HB_TEXT_LOOPBACK_LIN);
            // Refused for now and not for good: the same request passes once LIN is switched off.
            return CSL_REFUSED_NOW;
        }
        return 0;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The bit belongs to the port pair or the module, hence index 0 and not the port's id.
    if (bitSet(sl, hb_loopback_func(e), 0, value == TWO_STATE_ON, SET_OP_COMMIT) != 0)
        return -1;
    return hb_flush(sl);
}

// Line-in.
int hb_get_lin(element *e, int32_t *value, int get_op)
{
    element *sl = hbnqz_slot_of(e);
    int32_t mode = hbnqz_mode(sl);
    if (mode == HBNQZ_MODE_SWITCH || hbnqz_protection_port(e))
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    uint32_t v = 0;
    // A managed module reports its own LIN bit. If that cannot be read the answer is off, still
    // with result 0.
    if (hbnqz_manageable(sl) && (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER)) {
        *value = TWO_STATE_OFF;
        if (hb_port_bit(e, PORT_LIN, &v, get_op) == 0)
            *value = v ? TWO_STATE_ON : TWO_STATE_OFF;
        return 0;
    }
    // The same port pairs as in hb_loopback_func: switch A serves ports 1 and 2 in converter mode,
    // ports 1 and 4 in repeater mode.
    static constexpr uint32_t converter[HBNQZ_PORTS] = {HBNQZ_LIN_DIP_A, HBNQZ_LIN_DIP_A, HBNQZ_LIN_DIP_B,
                                                        HBNQZ_LIN_DIP_B};
    static constexpr uint32_t repeater[HBNQZ_PORTS] = {HBNQZ_LIN_DIP_A, HBNQZ_LIN_DIP_B, HBNQZ_LIN_DIP_B,
                                                       HBNQZ_LIN_DIP_A};
    // The range check must precede the table lookup below.
    if (!hb_port_ok(e))
        return -1;
    if (mode == HBNQZ_MODE_CONVERTER || mode == HBNQZ_MODE_REPEATER) {
        uint32_t func = (mode == HBNQZ_MODE_CONVERTER ? converter : repeater)[e->id - 1];
        // These rows are not inverted and a switch in its ON position reads 0, so 0 means LIN on.
        if (bitGet(sl, func, 0, &v, GET_OP_JUMPER) != 0)
            return -1;
        *value = v == 0 ? TWO_STATE_ON : TWO_STATE_OFF;
        return 0;
    }
    // Redundant mode reads both switches as one field: 3 means both are OFF, so LIN is on as soon
    // as either switch is ON.
    if (bitGet(sl, HBNQZ_LIN_DIP, 0, &v, GET_OP_JUMPER) != 0)
        return -1;
    *value = v == 3 ? TWO_STATE_OFF : TWO_STATE_ON;
    return 0;
}

int hb_set_lin(element *e, int32_t value, int set_op)
{
    element *sl = hbnqz_slot_of(e);
    if (!hbnqz_manageable(sl) || hbnqz_switch(sl))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (value != TWO_STATE_OFF && value != TWO_STATE_ON)
        return CSL_BAD_ARGUMENT;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // The pair's loopback is cleared before LIN is written, since the two exclude each other. It
    // is cleared when LIN is being turned off as well.
    if (bitSet(sl, hb_loopback_func(e), 0, 0, SET_OP_COMMIT) != 0 ||
        bitSet(sl, PORT_LIN, e->id, value == TWO_STATE_ON, SET_OP_COMMIT) != 0)
        return -1;
    return hb_flush(sl);
}

// Redundancy (ports 2 and 3).
int hb_get_select_link(element *e, int32_t *value, int get_op)
{
    element *sl = hbnqz_slot_of(e);
    // No switch imposes the link and there is no default, redundant or not.
    if (!hbnqz_redundant(sl) || !hb_sfp(e) || get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER)
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    uint32_t a = 0;
    if (hb_port_bit(e, PORT_ACTIVE_CHANNEL_A, &a, GET_OP_OPER) != 0)
        return -1;
    // One status bit serves both SFP ports: set, port 3 carries and port 2 stands by; clear, the
    // other way round.
    bool active = e->id == HBNQZ_PORT3 ? a != 0 : a == 0;
    *value = active ? HB_LINK_ACTIVE : HB_LINK_STANDBY;
    return 0;
}

int hb_set_select_link(element *e, int32_t value, int set_op)
{
    element *sl = hbnqz_slot_of(e);
    if (!hbnqz_manageable(sl) || !hbnqz_redundant(sl) || !hb_sfp(e) ||
        (value != HB_LINK_STANDBY && value != HB_LINK_ACTIVE))
        return CSL_REFUSED;
    // Refusals come first, so a check succeeds exactly where a commit would go on to write.
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Standby for one port and active for the other are the same request, so the four combinations
    // of port and value fold into two codes.
    bool code6 = (value == HB_LINK_STANDBY && e->id == HBNQZ_PORT2) || (value == HB_LINK_ACTIVE && e->id == HBNQZ_PORT3);
    if (bitSet(sl, HBNQZ_ACTIVE_LINK, 0, code6 ? HB_ACTIVE_PORT2 : HB_ACTIVE_PORT3, SET_OP_COMMIT) != 0)
        return -1;
    return hb_flush(sl);
}

int hb_get_revertive(element *e, int32_t *value)
{
    element *sl = hbnqz_slot_of(e);
    // Outside redundant mode there is nothing to revert to, so the value is fixed.
    if (!hbnqz_redundant(sl)) {
        *value = 1;
        return 0;
    }
    uint32_t v = 0;
    // With the protection bit set the answer is fixed as well; otherwise, or if the bit cannot be
    // read, the default port operation answers.
    if (bitGet(sl, HBNQZ_PROTECTION, 0, &v, GET_OP_OPER) == 0 && v) {
        *value = 2;
        return 0;
    }
    return default_port_ops.getRevertive(e, value);
}

// Beaconing (SFP).
int hb_get_tx_beaconing(element *e)
{
    uint32_t v = 0;
    // A failed read counts as not beaconing.
    return hb_port_bit(e, PORT_TX_BEACONING, &v, GET_OP_OPER) == 0 && v ? 1 : 0;
}

int hb_get_rx_beaconing(element *e)
{
    uint32_t v = 0;
    // The FPGA's own detection is asked first; if it reports nothing, the default operation may
    // still find beaconing.
    if (hb_port_bit(e, PORT_RX_BEACONING, &v, GET_OP_OPER) == 0 && v)
        return 1;
    return default_port_ops.getRxBeaconing(e);
}

// One pluggable area through the proxy engine.  The driver serves areas
// 0-3; the others answer 0 (nothing read) rather than a stale buffer.
int hb_pluggables_data(element *e, int page, int, uint8_t *buf, int length)
{
    // The page number indexes hb_areas, and the length is cast to unsigned below, so negative
    // values of either must be stopped here.
    if (page < 0 || page >= static_cast<int>(std::size(hb_areas)) || length <= 0 || !buf)
        return 0;
    i2c_cmd c = {0, hb_areas[page].dev, hb_areas[page].offset, static_cast<uint32_t>(length), 0, buf};
    // The count of bytes read is passed on as it comes from the proxy engine.
    return vx520_default_pe_slot_i2c(e, &c);
}

}  // namespace

// ---- bit table ----------------------------------------------------------------------------------

namespace {

// The kind decides which request a row serves: operating state, configured value or DIP switch.
// One function can thus have a row of each kind in different registers.
constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;
// The hardware's bit has the opposite sense of the function, as with the port bits that disable
// when set.
constexpr uint32_t INV = BIT_INVERT;

// Takes register, bit and index in the order the tables below use; max and value stay 0 in every
// row.
#define HB_ROW(f, r, b, i, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}
// A field of n bits from bit b up.
#define HB_FIELD(f, r, b, n, i, fl) HB_ROW(f, r, b, i, (fl) | bit_width(n))

constexpr int32_t P1 = HBNQZ_PORT1, P2 = HBNQZ_PORT2, P3 = HBNQZ_PORT3, P4 = HBNQZ_PORT4;

// Found by function, index and kind. PORT_ENABLE of port 1 is configured in register 26 bit 5 and
// read back from register 72 bit 2, both inverted. Port functions carry the port number as index,
// slot functions 0, and FUNC_END closes the table.
const BitEntry hb_bits[] = {
    // Port 1 (RJ-45)
    HB_ROW(PORT_ANEG, HB_REG_RJ1_CTL, 6, P1, CTL), HB_ROW(PORT_ANEG, HB_REG_STATUS_RJ1, 6, P1, ST),
    HB_ROW(PORT_ANEG, HB_REG_DIP4, 5, P1, DIP | INV),
    HB_FIELD(PORT_SPEED, HB_REG_RJ1_CTL, 4, 2, P1, CTL), HB_FIELD(PORT_SPEED, HB_REG_STATUS_RJ1, 4, 2, P1, ST),
    HB_FIELD(PORT_SPEED, HB_REG_DIP4, 0, 2, P1, DIP),
    HB_ROW(PORT_DUPLEX, HB_REG_RJ1_CTL, 1, P1, CTL), HB_ROW(PORT_DUPLEX, HB_REG_STATUS_RJ1, 0, P1, ST),
    HB_ROW(PORT_DUPLEX, HB_REG_DIP4, 2, P1, DIP | INV),
    HB_ROW(PORT_FLOW_CONTROL, HB_REG_RJ1_CTL, 2, P1, CTL), HB_ROW(PORT_FLOW_CONTROL, HB_REG_STATUS_RJ1, 1, P1, ST),
    HB_ROW(PORT_FLOW_CONTROL, HB_REG_DIP4, 3, P1, DIP | INV),
    HB_ROW(PORT_MDI_SEL, HB_REG_RJ1_CTL, 3, P1, CTL), HB_FIELD(PORT_MDI_SEL, HB_REG_STATUS_RJ1, 2, 2, P1, ST),
    HB_ROW(PORT_MDI_SEL, HB_REG_DIP4, 4, P1, DIP),
    HB_ROW(PORT_LIN, HB_REG_RJ1, 7, P1, CTL),
    HB_ROW(PORT_ENABLE, HB_REG_RJ1, 5, P1, CTL | INV), HB_ROW(PORT_ENABLE, HB_REG_TXEN, 2, P1, ST | INV),
    HB_ROW(PORT_LINK, HB_REG_RJ1, 1, P1, ST),
    HB_ROW(PORT_TX_BEACONING, HB_REG_BEACON_TX, 4, P1, ST | INV), HB_ROW(PORT_RX_BEACONING, HB_REG_BEACON_RX, 4, P1, ST),
    HB_FIELD(HBNQZ_NEG_SPEED, HB_REG_NEG_RJ1, 0, 2, P1, ST), HB_ROW(HBNQZ_NEG_DUPLEX, HB_REG_NEG_RJ1, 2, P1, ST),
    HB_ROW(HBNQZ_MDI_STATUS, HB_REG_NEG_RJ1, 3, P1, ST),
    HB_ROW(HBNQZ_PORT_SETUP, HB_REG_RJ1_CTL, 0, P1, CTL),
    // Port 4 (RJ-45)
    HB_ROW(PORT_ANEG, HB_REG_RJ4_CTL, 6, P4, CTL), HB_ROW(PORT_ANEG, HB_REG_STATUS_RJ4, 6, P4, ST),
    HB_ROW(PORT_ANEG, HB_REG_DIP5, 5, P4, DIP | INV),
    HB_FIELD(PORT_SPEED, HB_REG_RJ4_CTL, 4, 2, P4, CTL), HB_FIELD(PORT_SPEED, HB_REG_STATUS_RJ4, 4, 2, P4, ST),
    HB_FIELD(PORT_SPEED, HB_REG_DIP5, 0, 2, P4, DIP),
    HB_ROW(PORT_DUPLEX, HB_REG_RJ4_CTL, 1, P4, CTL), HB_ROW(PORT_DUPLEX, HB_REG_STATUS_RJ4, 0, P4, ST),
    HB_ROW(PORT_DUPLEX, HB_REG_DIP5, 2, P4, DIP | INV),
    HB_ROW(PORT_FLOW_CONTROL, HB_REG_RJ4_CTL, 2, P4, CTL), HB_ROW(PORT_FLOW_CONTROL, HB_REG_STATUS_RJ4, 1, P4, ST),
    HB_ROW(PORT_FLOW_CONTROL, HB_REG_DIP5, 3, P4, DIP | INV),
    HB_ROW(PORT_MDI_SEL, HB_REG_RJ4_CTL, 3, P4, CTL), HB_FIELD(PORT_MDI_SEL, HB_REG_STATUS_RJ4, 2, 2, P4, ST),
    HB_ROW(PORT_MDI_SEL, HB_REG_DIP5, 4, P4, DIP),
    HB_ROW(PORT_LIN, HB_REG_RJ4, 7, P4, CTL),
    HB_ROW(PORT_ENABLE, HB_REG_RJ4, 5, P4, CTL | INV), HB_ROW(PORT_ENABLE, HB_REG_TXEN, 3, P4, ST | INV),
    HB_ROW(PORT_LINK, HB_REG_RJ4, 1, P4, ST),
    HB_ROW(PORT_TX_BEACONING, HB_REG_BEACON_TX, 5, P4, ST | INV), HB_ROW(PORT_RX_BEACONING, HB_REG_BEACON_RX, 5, P4, ST),
    HB_FIELD(HBNQZ_NEG_SPEED, HB_REG_NEG_RJ4, 0, 2, P4, ST), HB_ROW(HBNQZ_NEG_DUPLEX, HB_REG_NEG_RJ4, 2, P4, ST),
    HB_ROW(HBNQZ_MDI_STATUS, HB_REG_NEG_RJ4, 3, P4, ST),
    HB_ROW(HBNQZ_PORT_SETUP, HB_REG_SFP3_CTL, 0, P4, CTL),
    // Ports 2 and 3 (SFP)
    HB_ROW(PORT_ANEG, HB_REG_SFP2_CTL, 3, P2, CTL), HB_ROW(PORT_ANEG, HB_REG_STATUS_SFP2, 2, P2, ST),
    HB_ROW(PORT_ANEG, HB_REG_DIP2, 2, P2, DIP | INV),
    HB_ROW(PORT_ANEG, HB_REG_SFP3_CTL, 3, P3, CTL), HB_ROW(PORT_ANEG, HB_REG_STATUS_SFP3, 2, P3, ST),
    HB_ROW(PORT_ANEG, HB_REG_DIP3, 2, P3, DIP | INV),
    HB_ROW(PORT_SPEED, HB_REG_SFP2_CTL, 2, P2, CTL), HB_ROW(PORT_SPEED, HB_REG_STATUS_SFP2, 1, P2, ST),
    HB_ROW(PORT_SPEED, HB_REG_DIP2, 0, P2, DIP | INV),
    HB_ROW(PORT_SPEED, HB_REG_SFP3_CTL, 2, P3, CTL), HB_ROW(PORT_SPEED, HB_REG_STATUS_SFP3, 1, P3, ST),
    HB_ROW(PORT_SPEED, HB_REG_DIP3, 0, P3, DIP | INV),
    HB_ROW(PORT_FLOW_CONTROL, HB_REG_SFP2_CTL, 1, P2, CTL), HB_ROW(PORT_FLOW_CONTROL, HB_REG_STATUS_SFP2, 0, P2, ST),
    HB_ROW(PORT_FLOW_CONTROL, HB_REG_DIP2, 1, P2, DIP | INV),
    HB_ROW(PORT_FLOW_CONTROL, HB_REG_SFP3_CTL, 1, P3, CTL), HB_ROW(PORT_FLOW_CONTROL, HB_REG_STATUS_SFP3, 0, P3, ST),
    HB_ROW(PORT_FLOW_CONTROL, HB_REG_DIP3, 1, P3, DIP | INV),
    HB_ROW(PORT_LIN, HB_REG_SFP2, 7, P2, CTL), HB_ROW(PORT_LIN, HB_REG_SFP3, 7, P3, CTL),
    HB_ROW(PORT_ENABLE, HB_REG_SFP2, 5, P2, CTL | INV), HB_ROW(PORT_ENABLE, HB_REG_TXEN, 0, P2, ST | INV),
    HB_ROW(PORT_ENABLE, HB_REG_SFP3, 5, P3, CTL | INV), HB_ROW(PORT_ENABLE, HB_REG_TXEN, 1, P3, ST | INV),
    HB_ROW(PORT_PO_PRESENT, HB_REG_SFP2, 0, P2, ST | INV), HB_ROW(PORT_PO_PRESENT, HB_REG_SFP3, 0, P3, ST | INV),
    HB_ROW(PORT_SD, HB_REG_SFP2, 3, P2, ST), HB_ROW(PORT_SD, HB_REG_SFP3, 3, P3, ST),
    HB_ROW(PORT_TX_FAIL, HB_REG_SFP2, 4, P2, ST), HB_ROW(PORT_TX_FAIL, HB_REG_SFP3, 4, P3, ST),
    HB_ROW(PORT_SFP_CHANGED, HB_REG_CHANGED, 0, P2, CTL), HB_ROW(PORT_SFP_CHANGED, HB_REG_CHANGED, 1, P3, CTL),
    HB_ROW(PORT_TX_BEACONING, HB_REG_BEACON_TX, 0, P2, ST | INV), HB_ROW(PORT_RX_BEACONING, HB_REG_BEACON_RX, 0, P2, ST),
    HB_ROW(PORT_TX_BEACONING, HB_REG_BEACON_TX, 1, P3, ST | INV), HB_ROW(PORT_RX_BEACONING, HB_REG_BEACON_RX, 1, P3, ST),
    HB_FIELD(HBNQZ_NEG_SPEED, HB_REG_NEG_SFP2, 0, 3, P2, ST), HB_FIELD(HBNQZ_NEG_SPEED, HB_REG_NEG_SFP3, 0, 3, P3, ST),
    HB_FIELD(HBNQZ_NEG_DUPLEX, HB_REG_NEG_SFP2, 0, 3, P2, ST), HB_FIELD(HBNQZ_NEG_DUPLEX, HB_REG_NEG_SFP3, 0, 3, P3, ST),
    HB_FIELD(HBNQZ_DD_LED, HB_REG_LEDS, 2, 2, P2, CTL), HB_FIELD(HBNQZ_SFP_LED, HB_REG_LEDS, 0, 2, P2, CTL),
    HB_FIELD(HBNQZ_DD_LED, HB_REG_LEDS, 6, 2, P3, CTL), HB_FIELD(HBNQZ_SFP_LED, HB_REG_LEDS, 4, 2, P3, CTL),
    HB_ROW(HBNQZ_PORT_SETUP, HB_REG_RJ4_CTL, 0, P2, CTL), HB_ROW(HBNQZ_PORT_SETUP, HB_REG_SFP2_CTL, 0, P3, CTL),
    // The active link of a redundant pair: which of ports 2 and 3 carries.
    HB_ROW(PORT_ACTIVE_CHANNEL_A, HB_REG_REDUNDANCY_STATUS, 5, P2, ST),
    HB_ROW(PORT_ACTIVE_CHANNEL_A, HB_REG_REDUNDANCY_STATUS, 5, P3, ST),
    HB_ROW(SPM_ENABLE, HB_REG_PE_ENABLE, 4, P2, CTL), HB_ROW(SPM_ENABLE, HB_REG_PE_ENABLE, 4, P3, CTL),

    // The slot
    HB_ROW(HW_CONFIGURED, HB_REG_MARK, 4, 0, CTL),
    HB_FIELD(FPGA_VERSION, HB_REG_VERSION, 0, 8, 0, ST),
    HB_ROW(SLOT_MNG_DISABLE, HB_REG_DIP1, 4, 0, DIP),
    HB_FIELD(SLOT_MODE, HB_REG_DIP1, 5, 3, 0, DIP),
    HB_FIELD(SLOT_LIN, HB_REG_DIP1, 0, 2, 0, DIP),
    HB_FIELD(SLOT_RESET1, HB_REG_RESET1, 0, 8, 0, CTL),
    HB_FIELD(SLOT_RESET2, HB_REG_RESET2, 0, 8, 0, CTL),
    HB_ROW(HBNQZ_LOOPBACK_A, HB_REG_SETUP_LOOPBACK, 4, 0, CTL), HB_ROW(HBNQZ_LOOPBACK_A, HB_REG_DIP1, 2, 0, DIP | INV),
    HB_ROW(HBNQZ_LOOPBACK_B, HB_REG_SETUP_LOOPBACK, 5, 0, CTL), HB_ROW(HBNQZ_LOOPBACK_B, HB_REG_DIP1, 3, 0, DIP | INV),
    HB_ROW(HBNQZ_SETUP_230, HB_REG_SETUP_LOOPBACK, 6, 0, CTL),
    HB_ROW(HBNQZ_LIN_DIP_A, HB_REG_DIP1, 0, 0, DIP), HB_ROW(HBNQZ_LIN_DIP_B, HB_REG_DIP1, 1, 0, DIP),
    HB_FIELD(HBNQZ_LIN_DIP, HB_REG_DIP1, 0, 2, 0, DIP),
    HB_FIELD(HBNQZ_ACTIVE_LINK, HB_REG_ACTIVE_LINK, 2, 3, 0, CTL),
    HB_FIELD(HBNQZ_REDUNDANCY, HB_REG_REDUNDANCY, 2, 3, 0, CTL),
    HB_ROW(HBNQZ_REDUNDANCY_239, HB_REG_REDUNDANCY_STATUS, 5, 0, ST),
    HB_ROW(HBNQZ_PROTECTION, HB_REG_REDUNDANCY, 0, 0, ST),
    HB_FIELD(HBNQZ_AGING, HB_REG_AGING, 0, 8, 1, CTL), HB_FIELD(HBNQZ_AGING, HB_REG_AGING + 1, 0, 8, 2, CTL),
    HB_FIELD(HBNQZ_AGING, HB_REG_AGING + 2, 0, 8, 3, CTL), HB_FIELD(HBNQZ_AGING, HB_REG_AGING + 3, 0, 8, 4, CTL),
    HB_FIELD(HBNQZ_AGING, HB_REG_AGING + 4, 0, 8, 5, CTL),
    // MAPS and Q-in-Q
    HB_ROW(HBNQZ_MAPS_241, HB_REG_MAPS, 6, 0, CTL),
    HB_ROW(HBNQZ_MAPS_242, HB_REG_MAPS, 1, 0, CTL),
    HB_ROW(HBNQZ_MAPS_HEARTBEAT, HB_REG_MAPS, 7, 0, CTL), HB_ROW(HBNQZ_MAPS_HEARTBEAT, HB_REG_DIP2, 6, 0, DIP | INV),
    HB_ROW(HBNQZ_MAPS_MASTER, HB_REG_DIP2, 5, 0, DIP | INV),
    HB_FIELD(HBNQZ_MAPS_VID, HB_REG_MAPS_VID, 0, 8, 0, CTL), HB_FIELD(HBNQZ_MAPS_VID, HB_REG_MAPS_VID + 1, 0, 8, 1, CTL),
    HB_ROW(HBNQZ_MAPS_ON, HB_REG_MAPS, 5, 0, ST),
    HB_FIELD(HBNQZ_MAPS_TX_TIMER, HB_REG_MAPS_TX, 0, 5, 0, CTL),
    HB_FIELD(HBNQZ_MAPS_RX_TIMER, HB_REG_MAPS_RX, 0, 5, 0, CTL),
    HB_FIELD(HBNQZ_MAPS_STATUS, HB_REG_MAPS_STATUS, 0, 8, 0, ST),
    HB_ROW(HBNQZ_QINQ_DIP, HB_REG_DIP2, 4, 0, DIP | INV),
    // The ZBT bus and the counter engine
    HB_ROW(HBNQZ_ZBT_BUSY, HB_REG_ZBT_CMD, 1, 0, CTL),
    HB_FIELD(HBNQZ_ZBT_CMD, HB_REG_ZBT_CMD, 0, 8, 0, CTL),
    HB_ROW(HBNQZ_COUNTER_READY, HB_REG_COUNTER, 7, 0, CTL),
    HB_ROW(HBNQZ_COUNTER_254, HB_REG_COUNTER, 6, 0, CTL),
    // The proxy engine
    HB_ROW(PE_GO, HB_REG_PE, 0, 0, CTL),
    HB_ROW(PE_BUSY, HB_REG_PE, 1, 0, ST),
    HB_ROW(PE_FAIL, HB_REG_PE, 4, 0, ST),
    HB_ROW(PE_FAILDEVID, HB_REG_PE, 5, 0, ST),
    HB_ROW(PE_BUSREQ, HB_REG_PE, 6, 0, CTL),
    HB_ROW(PE_BUSGNT, HB_REG_PE, 7, 0, CTL),
    HB_FIELD(PE_REG_I2CDEVID, HB_REG_PE_DEVID, 0, 8, 0, CTL),
    HB_FIELD(PE_REG_I2COFFSET, HB_REG_PE_OFFSET, 0, 8, 0, CTL),
    HB_FIELD(SPI_OFFSET, HB_REG_PE_OFFSET, 0, 8, 0, CTL),
    HB_FIELD(PE_REG_I2CSIZE, HB_REG_PE_SIZE, 0, 8, 0, CTL),
    HB_FIELD(SPI_SIZE, HB_REG_PE_SIZE, 0, 8, 0, CTL),
    HB_ROW(PE_ENABLE, HB_REG_PE_ENABLE, 0, 0, CTL),
    HB_FIELD(I2C_CHILD_SELECT, HB_REG_CHILD, 0, 8, 0, CTL),
    // The DIP switches (registers 244-248)
    HB_ROW(SW1_F01, HB_REG_DIP1, 5, 0, DIP | INV), HB_ROW(SW1_F02, HB_REG_DIP1, 6, 0, DIP | INV),
    HB_ROW(SW1_F03, HB_REG_DIP1, 7, 0, DIP | INV), HB_ROW(SW1_F04, HB_REG_DIP1, 4, 0, DIP | INV),
    HB_ROW(SW1_F05, HB_REG_DIP1, 0, 0, DIP | INV), HB_ROW(SW1_F06, HB_REG_DIP1, 1, 0, DIP | INV),
    HB_ROW(SW1_F07, HB_REG_DIP1, 2, 0, DIP | INV), HB_ROW(SW1_F08, HB_REG_DIP1, 3, 0, DIP | INV),
    HB_ROW(SW2_F01, HB_REG_DIP5, 4, 0, DIP), HB_ROW(SW2_F02, HB_REG_DIP5, 5, 0, DIP | INV),
    HB_ROW(SW2_F03, HB_REG_DIP5, 0, 0, DIP | INV), HB_ROW(SW2_F04, HB_REG_DIP5, 1, 0, DIP | INV),
    HB_ROW(SW2_F05, HB_REG_DIP5, 2, 0, DIP | INV), HB_ROW(SW2_F06, HB_REG_DIP5, 3, 0, DIP | INV),
    HB_ROW(SW2_F07, HB_REG_DIP2, 5, 0, DIP | INV), HB_ROW(SW2_F08, HB_REG_DIP2, 6, 0, DIP | INV),
    HB_ROW(SW3_F01, HB_REG_DIP4, 4, 0, DIP), HB_ROW(SW3_F02, HB_REG_DIP4, 5, 0, DIP | INV),
    HB_ROW(SW3_F03, HB_REG_DIP4, 0, 0, DIP | INV), HB_ROW(SW3_F04, HB_REG_DIP4, 1, 0, DIP | INV),
    HB_ROW(SW3_F05, HB_REG_DIP4, 2, 0, DIP | INV), HB_ROW(SW3_F06, HB_REG_DIP4, 3, 0, DIP | INV),
    HB_ROW(SW3_F07, HB_REG_DIP2, 7, 0, DIP | INV), HB_ROW(SW3_F08, HB_REG_DIP2, 4, 0, DIP | INV),
    HB_ROW(SW4_F01, HB_REG_DIP2, 2, 0, DIP | INV), HB_ROW(SW4_F02, HB_REG_DIP2, 0, 0, DIP | INV),
    HB_ROW(SW4_F03, HB_REG_DIP2, 1, 0, DIP | INV), HB_ROW(SW4_F04, HB_REG_DIP3, 2, 0, DIP | INV),
    HB_ROW(SW4_F05, HB_REG_DIP3, 0, 0, DIP | INV), HB_ROW(SW4_F06, HB_REG_DIP3, 1, 0, DIP | INV),
    HB_ROW(FUNC_END, 0, 0, 0, 0),
};

// The two texts are for the values 0 and 1 after inversion. A managed module's SW1_4 is ON and
// reads 0 in the hardware, so SW1_F04 gives 1, "Managed", while SLOT_MNG_DISABLE reads the same
// bit uninverted as 0.
const dip_row hb_dip_rows[] = {
    {SW1_F08, 0, "Disable", "Enable", "F1", "SW1_8: Loopback 2"},
    {SW1_F07, 0, "Disable", "Enable", "F2", "SW1_7: Loopback 1"},
    {SW1_F06, 0, "Off", "On", "F3", "SW1_6: LIN2 - mode dependent"},
    {SW1_F05, 0, "Off", "On", "F4", "SW1_5: LIN1 - mode dependent"},
    {SW1_F04, 0, "Unmanaged", "Managed", "F5", "SW1_4: NM Mgmt"},
    {SW1_F03, 0, "Off", "On", "F6", "SW1_3: Mode 2"},
    {SW1_F02, 0, "Off", "On", "F7", "SW1_2: Mode 1"},
    {SW1_F01, 0, "Off", "On", "F8", "SW1_1: Mode 0"},
    {SW2_F08, 0, "Disable", "Enable", "F9", "SW2_8: MAPS Mode"},
    {SW2_F07, 0, "Slave", "Master", "F10", "SW2_7: MAPS Master/Slave"},
    {SW2_F06, 0, "Disable", "Enable", "F11", "SW2_6: Port 4 Flow Control"},
    {SW2_F05, 0, "Half", "Full", "F12", "SW2_5: Port 4 Duplex"},
    {SW2_F04, 0, "Uses 10/100 switch", "1000 Mbps", "F13", "SW2_4: Port 4 1000M"},
    {SW2_F03, 0, "10 Mbps", "100 Mbps", "F14", "SW2_3: Port 4 10M/100M"},
    {SW2_F02, 0, "Disable", "Enable", "F15", "SW2_2: Port 4 Auto-Negotiation"},
    {SW2_F01, 0, "MDI", "MDI-X", "F16", "SW2_1: Port 4 MDI/MDI-X"},
    {SW4_F06, 0, "Disable", "Enable", "F17", "SW4_6: Port 3 Flow Control"},
    {SW4_F05, 0, "100 Mbps", "1000 Mbps", "F18", "SW4_5: Port 3 100/1000"},
    {SW4_F04, 0, "Disable", "Enable", "F19", "SW4_4: Port 3 Auto-Negotiation"},
    {SW4_F03, 0, "Disable", "Enable", "F20", "SW4_3: Port 2 Flow Control"},
    {SW4_F02, 0, "100 Mbps", "1000 Mbps", "F21", "SW4_2: Port 2 100/1000"},
    {SW4_F01, 0, "Disable", "Enable", "F22", "SW4_1: Port 2 Auto-Negotiation"},
    {SW3_F08, 0, "Disable", "Enable", "F23", "SW3_8: Q-in-Q VLAN tagging"},
    {SW3_F07, 0, "Disable", "Enable", "F24", "SW3_7: Reserved"},
    {SW3_F06, 0, "Disable", "Enable", "F25", "SW3_6: Port 1 Flow Control"},
    {SW3_F05, 0, "Half", "Full", "F26", "SW3_5: Port 1 Duplex"},
    {SW3_F04, 0, "Uses 10/100 switch", "1000 Mbps", "F27", "SW3_4: Port 1 1000"},
    {SW3_F03, 0, "10 Mbps", "100 Mbps", "F28", "SW3_3: Port 1 10/100"},
    {SW3_F02, 0, "Disable", "Enable", "F29", "SW3_2: Port 1 Auto-Negotiation"},
    {SW3_F01, 0, "MDI", "MDI-X", "F30", "SW3_1: Port 1 MDI/MDI-X"},
};
static_assert(std::size(hb_dip_rows) == 30);

// Both port kinds: the module's own operations over the defaults.
void hb_port_ops_fill(PortOps *ops)
{
    // The entries written here replace what the table held before, so this has to run after the
    // defaults and, on SFP ports, after sg_port_ops_fill.
    ops->getLoopback = hb_get_loopback;
    ops->setLoopback = hb_set_loopback;
    ops->setEnable = hb_set_enable;
    ops->setSpeed = hb_set_speed;
    ops->getAutoNegotiation = hb_get_autoneg;
    ops->setAutoNegotiation = hb_set_autoneg;
    ops->getLIN = hb_get_lin;
    ops->setLIN = hb_set_lin;
    ops->getFlowControl = hb_get_flow_control;
    ops->setFlowControl = hb_set_flow_control;
    ops->getSelectLink = hb_get_select_link;
    ops->setSelectLink = hb_set_select_link;
    ops->getCountersState = hb_get_counters_state_port;
    ops->setCountersState = hb_port_set_counters_state;
    ops->getAutoNegAd = hb_get_aneg_ad;
    ops->getAutoNegEditable = hb_get_aneg_editable;
    ops->getRevertive = hb_get_revertive;
    ops->getStats = hb_get_stats;
    // Comes last, so the VLAN code has the final say over the entries it sets.
    hbnqz_vlan_port_ops_fill(ops);
}

// A copy of the default table with one entry replaced: operations not named here behave as on
// other ports.
const ElementOps hb_rj45_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.csl_adjust = vx520_hbnqz_port_csl_adjust;
    return ops;
}();

const ElementOps hb_sfp_elem_ops = [] {
    // Starts from the cage port's table with sg_port_plugin as its plug-in, then puts in the
    // module's own adjustment and i2c entries.
    ElementOps ops = vx520_cage_port_elem_ops(sg_port_plugin);
    ops.csl_adjust = vx520_hbnqz_port_csl_adjust;
    ops.i2c = sg_cage_own_devices_i2c;
    return ops;
}();

const PortOps hb_rj45_port_ops = [] {
    PortOps ops = default_port_ops;
    hb_port_ops_fill(&ops);
    // RJ-45 ports have their own enable and speed getters, because the protection port and the
    // three-speed field have to be handled; duplex and MDI are set up for this port kind alone.
    ops.getEnable = hb_rj45_get_enable;
    ops.getSpeed = hb_rj45_get_speed;
    ops.getDuplex = hb_get_duplex;
    ops.setDuplex = hb_set_duplex;
    ops.getMDIPinout = hb_get_mdi;
    ops.setMDIPinout = hb_set_mdi;
    return ops;
}();

const PortOps hb_sfp_port_ops = [] {
    // The order matters: defaults, then the pluggable code's entries, then the module's, then
    // those for SFP ports. Each step may overwrite what the one before it set.
    PortOps ops = default_port_ops;
    sg_port_ops_fill(&ops);
    hb_port_ops_fill(&ops);
    ops.getEnable = hb_sfp_get_enable;
    ops.getSpeed = hb_sfp_get_speed;
    // Pluggable data is read through the proxy engine with the areas of hb_areas.
    ops.getPluggablesData = hb_pluggables_data;
    ops.getTxBeaconing = hb_get_tx_beaconing;
    ops.getRxBeaconing = hb_get_rx_beaconing;
    return ops;
}();

}  // namespace

const port_driver vx520_hbnqz_rj45_port_driver = {.elem_ops = &hb_rj45_elem_ops, .port_ops = &hb_rj45_port_ops};
const port_driver vx520_hbnqz_sfp_port_driver = {.elem_ops = &hb_sfp_elem_ops, .port_ops = &hb_sfp_port_ops};

namespace {

// Fixes the kind of each port: 1 and 4 copper, 2 and 3 cages. The PORT_OVERRIDE_END row closes the
// list and must stay last.
const port_override hb_overrides[] = {
    {.port = P1, .variant = 0, .code_source = 0, .code = HB_CODE_RJ45, .driver = &vx520_hbnqz_rj45_port_driver},
    {.port = P2, .variant = 0, .code_source = 0, .code = HB_CODE_SFP, .driver = &vx520_hbnqz_sfp_port_driver},
    {.port = P3, .variant = 0, .code_source = 0, .code = HB_CODE_SFP, .driver = &vx520_hbnqz_sfp_port_driver},
    {.port = P4, .variant = 0, .code_source = 0, .code = HB_CODE_RJ45, .driver = &vx520_hbnqz_rj45_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const ElementOps hb_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.i2c = vx520_default_pe_slot_i2c;
    // Opening is the module's own, as it selects EEPROM or child; closing is left to the loader
    // module's routine.
    ops.con_open = hb_con_open;
    ops.con_close = s3an_pe_slot_con_close;
    // Plug-in, poll and hardware set-up are the module's own; the first two call the s3an loader's
    // versions themselves, so those still run.
    ops.plugin = hb_slot_plugin;
    ops.plugout = s3an_slot_plugout;
    ops.poll = hb_slot_poll;
    ops.hardware_setup = hb_hardware_setup;
    ops.firstpoll = vx520_default_pe_slot_firstpoll;
    ops.getNVAreaBanks = s3an_get_nvarea_banks;
    ops.getNVArea = s3an_get_nvarea;
    ops.setNVArea = s3an_set_nvarea;
    ops.get_nv_area_info = s3an_get_nv_area_info;
    ops.loader_cmd = s3an_loader_cmd;
    return ops;
}();

const SlotOps hb_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    // Resetting goes through the s3an loader, while hb_get_reset answers with a constant: the
    // module is reported as operating.
    ops.setReset = s3an_slot_set_reset;
    ops.getUpgradable = s3an_slot_get_upgradable;
    ops.getReset = hb_get_reset;
    ops.getOperationType = hb_get_operation_type;
    ops.getRedundancy = hb_get_redundancy;
    ops.getCountersState = hb_get_counters_state;
    ops.setCountersState = hb_slot_set_counters_state;
    ops.getMaxLed = hb_get_max_led;
    ops.getLedColor = hb_get_led_color;
    ops.getLedDescription = hb_get_led_description;
    // Added after the module's own entries, so the VLAN operations win where both set one.
    hbnqz_vlan_slot_ops_fill(&ops);
    return ops;
}();

}  // namespace

// The module has one register image: pin_count is 0 and status is read from pout too. pout_count
// must stay at 256, since hb_hardware_setup rejects a smaller image and the version sits in
// register 255.
const slot_driver vx520_hbnqz_driver = {
    .reset = 2,
    .operation_type = 4,
    .portmap_variant = 0,
    .led_count = 0,
    .port_data_rows = 0,
    .model_suffix = 0,
    .pout_count = HB_REGS,
    .pin_count = 0,
    .slot_ops = &hb_slot_ops,
    .elem_ops = &hb_slot_elem_ops,
    .bits = hb_bits,
    .overrides = hb_overrides,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = hb_dip_rows,
    .dip_count = static_cast<int32_t>(std::size(hb_dip_rows)),
};
