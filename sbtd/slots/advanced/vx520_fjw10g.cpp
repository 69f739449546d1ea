// The four-port 10G regenerator module (board id 661, vx520_fjw10g_driver).
// Two port pairs (1-2, 3-4) behind a cross-point; every port has an SFP
// and an EDC chip, reached through a register mailbox in the module's
// window.  DIP switches F5/F6 pick the mode: converter (each port its own
// protocol), redundant or multicast (one protocol, that of port 1).
//
// The driver reaches the module through its 256 registers, a paged memory
// behind them (register 5 picks the page: the SFP images, a poll list the
// module runs over the EDCs itself, and a page of saved state) and the
// proxy engine for writes into an SFP.  Protocols are loaded by a start-up
// machine one register per poll; the module's own state survives a restart
// of the management card in page 255.
//
// Zones, redundancy, sniffer, LIN and loopback rules are in
// vx520_fjw10g_zones.cpp; not here: the PRBS engines.
#include "sbtd/slots/advanced/vx520_fjw10g.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/i2c_path.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/advanced/vx520_converter.h"
#include "sbtd/slots/advanced/vx520_pe.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// ---- registers (pout, 8-bit) --------------------------------------------------------------------
constexpr uint32_t FJ_REG_PE_ENABLE = 0;
constexpr uint32_t FJ_REG_DIP1 = 1;           // 1 management off, 2 loopback (inverted)
constexpr uint32_t FJ_REG_PAGE = 5;
constexpr uint32_t FJ_REG_SFP_CHANGED = 8;
constexpr uint32_t FJ_REG_LINK_CHANGED = 9;
constexpr uint32_t FJ_REG_UNI_MASK = 23;
constexpr uint32_t FJ_REG_PORT1 = 24;         // + p - 1
constexpr uint32_t FJ_REG_CROSS = 30;         // sniffers 0-3, cross pair 4-7
constexpr uint32_t FJ_REG_ZONE1 = 31;         // + 2 (p - 1)
constexpr uint32_t FJ_REG_LOOPBACK_STATE = 41;
constexpr uint32_t FJ_REG_DIP48 = 48;         // 0-1 reserved, 2-5 protocol of ports 3-4
constexpr uint32_t FJ_REG_DIP49 = 49;         // 0-1 mode, 4-7 protocol of ports 1-2
constexpr uint32_t FJ_REG_ENABLED = 72;
constexpr uint32_t FJ_REG_PROTOCOL1 = 121;    // + p - 1
constexpr uint32_t FJ_REG_DIP125 = 125;       // the pairs' LIN switches
constexpr uint32_t FJ_REG_PE_SELECT = 194;
constexpr uint32_t FJ_REG_PE_DEVID = 195, FJ_REG_PE_OFFSET = 196, FJ_REG_PE_SIZE = 197, FJ_REG_PE = 198;
constexpr uint32_t FJ_REG_203 = 203;
constexpr uint32_t FJ_REG_LOOPBACK = 211;
constexpr uint32_t FJ_REG_PROTO = 212;        // 0 software protocol override, 7 busy
constexpr uint8_t FJ_PROTO_OVERRIDE = 0x01;
constexpr uint32_t FJ_REG_ACTIVE_A = 217, FJ_REG_ACTIVE_B = 218, FJ_REG_ACTIVE_SET = 221;
constexpr uint32_t FJ_REG_PAIR_REDUNDANT = 222;
constexpr uint32_t FJ_REG_EDC_HI = 237, FJ_REG_EDC_LO = 238, FJ_REG_EDC_MMD = 239, FJ_REG_EDC_CHANNEL = 240;
constexpr uint32_t FJ_REG_EDC = 241;          // 0 GO/BUSY, 2 error, 3-4 op, 6 request, 7 grant
constexpr uint8_t FJ_EDC_GO_BIT = 0x01, FJ_EDC_ERROR_BIT = 0x04;
constexpr uint32_t FJ_REG_EDC_READ_HI = 243, FJ_REG_EDC_READ_LO = 244;
constexpr uint32_t FJ_REG_MARK = 251;         // 4 configured, 5 protocols done once
constexpr uint32_t FJ_REG_VERSION_HI = 254, FJ_REG_VERSION_LO = 255;
constexpr int32_t FJ_REGS = 256;
// The four registers follow no fixed step, so the bit table gives the LIN vector one row per port
// instead of a single strided row.
constexpr uint32_t FJ_LIN_VECTOR_REGS[FJW10G_PORTS] = {28, 29, 36, 38};

// Private DIP-switch bit functions (all jumper, inverted).
constexpr uint32_t FJ_DIP_LIN12 = 224, FJ_DIP_LIN34 = 225;
constexpr uint32_t FJ_DIP_MODE1 = 226, FJ_DIP_MODE2 = 227;
constexpr uint32_t FJ_DIP_RESERVED1 = 228, FJ_DIP_RESERVED2 = 229;
constexpr uint32_t FJ_DIP_SPEED12 = 230;      // 230-233
constexpr uint32_t FJ_DIP_SPEED34 = 234;      // 234-237

// Mode switches as read (a switch that is on reads 0).
constexpr uint32_t FJ_MODE_MASK = 0x03;
// Bit 0 is F5 and bit 1 is F6, and an on switch reads 0. Both on reads 0 (multicast), F5 off with
// F6 on reads 1 (converter), F5 on with F6 off reads 2 (redundant). Both off reads 3, which has no
// constant here and is handled as the invalid setting in fjw10g_mode.
constexpr uint32_t FJ_MODE_MULTICAST_READ = 0, FJ_MODE_CONVERTER_READ = 1, FJ_MODE_REDUNDANT_READ = 2;

// The EDC mailbox.
constexpr int FJ_EDC_GRANT_READS = 1000;
constexpr int FJ_EDC_IDLE_READS = 1000;
// These go into the two-bit field at bits 3-4 of register 241, so a read cycle shows there as
// 0x10. A read or write cycle works on the address that an earlier address cycle has set.
constexpr uint32_t FJ_EDC_OP_ADDRESS = 0, FJ_EDC_OP_WRITE = 1, FJ_EDC_OP_READ = 2;
constexpr uint32_t FJ_MMD_PMA = 1, FJ_MMD_VENDOR = 30;
constexpr uint32_t FJ_EDC_HI_PMA = 0x80, FJ_EDC_HI_VENDOR = 0x10;
// Upper bounds of the register-number ranges that fjw10g_edc_address maps to a device and a high
// address byte. The low address byte is the register number itself.
constexpr uint32_t FJ_EDC_LAST_PMA_DIRECT = 3, FJ_EDC_LAST_PMA = 26, FJ_EDC_LAST_VENDOR_LOW = 103;
// Bounds the mirror index taken from a poll-list address, so that an entry added to the list
// cannot store outside the polled part of a port's block.
constexpr uint32_t FJ_EDC_LAST_POLLED = 106;

// The EDC registers the hardware set-up puts back (both PRBS engines off).
constexpr uint32_t FJ_EDC_CHECK_CTL = 84, FJ_EDC_RX_PATH = 26, FJ_EDC_GEN_CTL = 100, FJ_EDC_TX_PATH = 18,
                   FJ_EDC_23 = 23;
// A register by its driver number, not its full chip address. The value is written with 16 bits,
// while the mirror keeps the low byte.
struct fjw10g_edc_default {
    uint32_t r;
    uint16_t value;
};
constexpr fjw10g_edc_default fjw10g_edc_defaults[] = {
    {FJ_EDC_CHECK_CTL, 0}, {FJ_EDC_RX_PATH, 6}, {FJ_EDC_GEN_CTL, 0}, {FJ_EDC_TX_PATH, 0x34}, {FJ_EDC_23, 2},
};

// The mirror refresh of old firmware: (first register, count) per port.
struct fjw10g_edc_span {
    // The registers r to r + count - 1, fetched with one address cycle and count read cycles. The
    // failure text is a printf format that must take exactly one string, the name of the calling
    // function.
    uint32_t r, count;
    const char *failure;
};
// Together these are 1 + 5 + 7 + 1 = 14 registers a port, the same set that fjw10g_poll_regs asks
// for: 26, 71-75, 80-86 and 100. Change both tables together, or the mirrors will hold different
// registers depending on the module's firmware.
constexpr fjw10g_edc_span fjw10g_edc_spans[] = {
    {26, 1, "%s read reg 1 failed\n"},
    {71, 5, "%s read reg 5 failed\n"},
    {80, 7, "%s read reg 7 failed\n"},
    {100, 1, "%s read reg 9 failed\n"},
};
// Compared with the whole 16-bit version, high byte first, so 0x0009 is the first version that
// uses the list and 0x0100 also passes.
constexpr uint32_t FJ_POLL_LIST_FIRMWARE = 9;

// The poll list: 14 address/read pairs a port.
struct fjw10g_poll_reg {
    // Must stay below 32, because the port index is put into the same byte from bit 5 upwards.
    uint8_t mmd;
    uint16_t address;
};
// The low byte of each address doubles as the index into the port's mirror: 0x1047 is stored at
// 0x47 = 71. Two entries with the same low byte would overwrite each other there.
constexpr fjw10g_poll_reg fjw10g_poll_regs[] = {
    {1, 0x801A},  {30, 0x1047}, {30, 0x1048}, {30, 0x1049}, {30, 0x104A}, {30, 0x104B}, {30, 0x1050},
    {30, 0x1051}, {30, 0x1052}, {30, 0x1053}, {30, 0x1054}, {30, 0x1055}, {30, 0x1056}, {30, 0x1064},
};
constexpr int FJ_POLL_PAIRS = static_cast<int>(std::size(fjw10g_poll_regs));
// 14 pairs of two 4-byte commands for 4 ports make 448 bytes: one full page of 256 and 192 bytes
// of the next. A register added to the table fails here until the list size follows.
static_assert(FJ_POLL_PAIRS * 2 * 4 * FJW10G_PORTS == FJW10G_POLL_LIST_BYTES);
// Both commands contain the 0x80 bit, which says that another command follows. It is taken out of
// the last command in the list, turning 0xCC into 0x4C.
constexpr uint8_t FJ_CMD_ADDRESS = 0xC0, FJ_CMD_READ = 0xCC, FJ_CMD_MORE = 0x80;
constexpr int FJ_CMD_PORT_SHIFT = 5;
constexpr int FJ_CMD_BYTES = 4, FJ_PAIR_BYTES = 8;
constexpr int FJ_PAGE = 256;

// The memory window's devices.
constexpr uint32_t FJ_WINDOW_LOW = 0x58, FJ_WINDOW_HIGH = 0x59;
// Pages 0-127 answer at device 0x58 and pages 128-255 at 0x59, so the poll list on page 16 uses
// the first device and the saved state on page 255 the second.
constexpr int FJ_HIGH_PAGES = 128;
constexpr uint32_t FJ_SFP_A2 = 0x51;
constexpr uint32_t FJ_SFP_A2_ALIAS = 0x53;  // A2h as the pluggable layer's quirks name it
constexpr int FJ_A2_PAGE_SELECT = 127, FJ_A2_USER_PAGE = 128;
constexpr int FJ_SFP_EXT = 64, FJ_SFP_VENDOR = 96;

constexpr int FJ_BUSY_READS = 10;
// Saved states 0 to 6 are accepted at plug-in, besides the waiting state. A state added to the
// start-up machine has to be covered by that test, or each plug-in will throw it away and start
// again.
constexpr uint32_t FJ_LAST_LOADING_STATE = 6;
// Code 11 and protocol 39 are the two sides of one row of the protocol table, so the two constants
// have to change together. They are the fallback when the switches select nothing valid.
constexpr uint32_t FJ_CODE_10G_LAN = 11;
constexpr int32_t FJ_PROTO_10G_LAN = 39;
// The highest value of the four-bit zone field, which leaves 0-14 for real zones.
constexpr uint32_t FJ_ZONE_NONE = 15;
constexpr uint32_t FJ_CODE_SFP = 125;
constexpr int32_t FJ_LEDS = 9;
constexpr int32_t FJ_OFF = 2, FJ_ON = 3;
constexpr int32_t FJ_REDUNDANCY_ENABLED = 3, FJ_REDUNDANCY_OTHER = 1;
constexpr int32_t FJ_SPEED_OTHER = 1;
// Ten bytes cover protocols 0-79. The highest number in the table is 61, in byte 7, so a protocol
// from 80 up would need a longer bitmap.
constexpr uint32_t FJ_PROTO_CAPS_BYTES = 10;
constexpr int32_t FJ_NO_REVISION = 255;

constexpr const char *FJ_ACCESS_NAME = "vx520_fjw10g_slot_access_proxy_data";
constexpr const char *FJ_PORT_ACCESS_NAME = "vx520_fjw10g_port_access_proxy_data";
constexpr const char *FJ_READ_SOME_NAME = "edc_access_read_some";
constexpr const char *FJ_SETUP_NAME = "vx520_fjw10g_slot_hardware_setup";
constexpr const char *FJ_SET_PROTO_NAME = "vx520_fjw10g_port_set_protocol";
constexpr const char *FJ_SET_PLUG_NAME = "vx520_fjw10g_port_set_pluggables_data";

// The protocol table, scanned in this order.
constexpr fjw10g_protocol fjw10g_protocols[] = {
    {12, 1, 0, 0},   {38, 0, 0, 0},   {15, 2, 0, 0},   {14, 4, 1, 0},   {41, 3, 1, 0},
    {17, 5, 1, 0},   {13, 7, 2, 0},   {40, 6, 2, 0},   {16, 8, 2, 0},   {39, 11, 4, 0},
    {42, 13, 6, 0},  {51, 17, 9, 0},  {50, 14, 7, 0},  {37, 20, 12, 3}, {48, 21, 13, 0},
    {47, 32, FJW10G_NO_DIP, 1},       {46, 33, FJW10G_NO_DIP, 2},       {45, 34, FJW10G_NO_DIP, 3},
    {61, 26, 14, 0}, {60, 35, FJW10G_NO_DIP, 1},       {59, 36, FJW10G_NO_DIP, 2},
    {43, 12, 5, 0},  {52, 15, 8, 0},
};
// Guards the row count only. The order matters too, since several rows share a switch code and the
// first one wins.
static_assert(std::size(fjw10g_protocols) == 23);

// ---- helpers ----------------------------------------------------------------------------------

element *fjw10g_slot(element *port)
{
    // Port operations depend on this for the slot, which holds the registers and the private
    // memory. A port hanging from anything but a slot is a programming error and stops here.
    SB_ASSERT(port->type == ELEMENT_PORT);
    SB_ASSERT(port->parent && port->parent->type == ELEMENT_SLOT);
    return port->parent;
}

// A failed read returns the fallback, so the caller cannot tell it from a real reading of that
// value. Where the difference matters, the code calls bitGet or fjw10g_read itself and looks at
// the result.
uint32_t fjw10g_get(element *sl, uint32_t func, int32_t idx, int get_op, uint32_t fallback = 0)
{
    uint32_t v = fallback;
    if (bitGet(sl, func, idx, &v, get_op) != 0)
        return fallback;
    return v;
}

// Callers set the fields that belong together and then call generic_reg_flush, and it is the flush
// whose result they check before starting a mailbox cycle.
int fjw10g_set(element *sl, uint32_t func, int32_t idx, uint32_t v)
{
    return bitSet(sl, func, idx, v, SET_OP_COMMIT);
}

// A field read again from the module: 0, or -1.
int fjw10g_read(element *sl, uint32_t func, int32_t idx, uint32_t *v)
{
    // Without the refresh the value would come from the driver's register copy, and loops that
    // wait for a busy or grant bit would look at the same old reading each time round.
    if (bitRegRefreshFunc(sl, func, idx, 1) != 0)
        return -1;
    return bitGet(sl, func, idx, v, GET_OP_OPER);
}

// Port numbers start at 1 here, while the chip channel, the cage select and the poll list count
// from 0, hence the many p - 1.
bool fjw10g_valid_port(int32_t p)
{
    return p >= 1 && p <= FJW10G_PORTS;
}

uint8_t *fjw10g_pm(element *sl, int32_t at)
{
    // Offsets into the private memory are not checked one by one. This assertion guarantees that
    // the bank was allocated at full size by the slot's plug-in before anything points into it.
    SB_ASSERT(sl->pmem && sl->pmem->nregs >= FJW10G_PMEM_SIZE);
    return sl->pmem->bank + at;
}

// The protocol block is copied byte for byte between this memory and the module's page 255, so a
// fixed byte order keeps the saved numbers readable whatever the host's own order is.
uint32_t fjw10g_pm32(element *sl, int32_t at)
{
    return get_be32(fjw10g_pm(sl, at));
}

void fjw10g_pm_put32(element *sl, int32_t at, uint32_t v)
{
    put_be32(fjw10g_pm(sl, at), v);
}

uint32_t fjw10g_state(element *sl)
{
    // The machine's state is the first word of the protocol block, so saving the block to the
    // module carries the state along with the port records.
    return fjw10g_pm32(sl, FJW10G_PM_PROTO);
}

void fjw10g_set_state(element *sl, uint32_t st)
{
    fjw10g_pm_put32(sl, FJW10G_PM_PROTO, st);
}

int32_t fjw10g_port_value_at(int32_t p)
{
    // Each port has an 8-byte record: the protocol number at +0 and the port's state at +4. Port 3
    // therefore starts 16 bytes in, with its state at 20.
    return FJW10G_PM_PROTO_PORTS + 8 * (p - 1);
}

uint32_t fjw10g_port_value(element *sl, int32_t p)
{
    return fjw10g_pm32(sl, fjw10g_port_value_at(p));
}

uint32_t fjw10g_port_state(element *sl, int32_t p)
{
    return fjw10g_pm32(sl, fjw10g_port_value_at(p) + 4);
}

uint32_t fjw10g_firmware(element *sl)
{
    // High byte first: 0x00 and 0x09 give 9. A byte that cannot be read counts as 0, so after such
    // a failure the version may look older than it is.
    return fjw10g_get(sl, FJW10G_FPGA_VERSION_HI, 0, GET_OP_OPER) << 8 |
           fjw10g_get(sl, FJW10G_FPGA_VERSION_LO, 0, GET_OP_OPER);
}

// The DIP protocol code of port p's pair, or -1.
int32_t fjw10g_dip_code(element *sl, int32_t p)
{
    uint32_t v = 0;
    // The switches exist once per pair, so ports 1 and 2 ask with index 1 and ports 3 and 4 with
    // index 3. The jumper operation matters: the same function also has a row for the software-set
    // protocol registers.
    if (bitGet(sl, PORT_PROTOCOL, p <= 2 ? 1 : 3, &v, GET_OP_JUMPER) != 0)
        return -1;
    return static_cast<int32_t>(v);
}

// The busy test: SLOT_PROTO_BUSY read from the module up to ten times in a
// row, a failed reading counting as busy.
bool fjw10g_proto_busy(element *sl)
{
    for (int i = 0; i < FJ_BUSY_READS; i++) {
        // Set to 1 again for each attempt, so that a failed read can never pass for an idle
        // module. One good reading of 0 ends the loop early.
        uint32_t busy = 1;
        if (fjw10g_read(sl, FJW10G_SLOT_PROTO_BUSY, 0, &busy) == 0 && busy == 0)
            return false;
    }
    return true;
}

void fjw10g_set_override(element *sl)
{
    // The old register value is kept and only bit 0 is added. From then on the protocol registers
    // written by software take the place of the switches.
    setReg(sl->pout, FJ_REG_PROTO, getReg(sl->pout, FJ_REG_PROTO) | FJ_PROTO_OVERRIDE);
    generic_reg_flush(sl);
}

}  // namespace

// ---- tables ----------------------------------------------------------------------------------------

int32_t fjw10g_dip_protocol(uint32_t dip)
{
    // The first match decides. Switch code 0 stands in the rows of protocols 12, 38 and 15 and
    // yields 12; code 1 yields 14 and code 2 yields 13. Codes 3, 10, 11 and 15 are in no row and
    // yield -1. Rows marked FJW10G_NO_DIP can be chosen by software only and are passed over.
    for (const fjw10g_protocol &row : fjw10g_protocols)
        if (row.dip != FJW10G_NO_DIP && row.dip == dip)
            return row.protocol;
    return -1;
}

int32_t fjw10g_code_protocol(uint32_t code)
{
    for (const fjw10g_protocol &row : fjw10g_protocols)
        if (row.code == code)
            return row.protocol;
    return -1;
}

int32_t fjw10g_protocol_code(int32_t protocol)
{
    // Protocol numbers and codes each occur once in the table, so this and fjw10g_code_protocol
    // undo each other for every row. A code of 0 is valid (protocol 38), which is why failure is
    // -1 and callers must test for a negative result.
    for (const fjw10g_protocol &row : fjw10g_protocols)
        if (row.protocol == protocol)
            return row.code;
    return -1;
}

uint32_t fjw10g_code_divider(uint32_t code)
{
    for (const fjw10g_protocol &row : fjw10g_protocols)
        if (row.code == code)
            return row.divider;
    // The same answer as for rows whose divider is 0, so the result does not tell whether the code
    // is known.
    return 0;
}

int32_t fjw10g_mode(element *sl)
{
    // Works on the driver's copy of register 49, which the slot poll refreshes. A switch moved on
    // the module is seen after the next poll, and callers that use the mode several times read it
    // once into a variable.
    switch (getReg(sl->pout, FJ_REG_DIP49) & FJ_MODE_MASK) {
    case FJ_MODE_MULTICAST_READ:
        return FJW10G_MODE_MULTICAST;
    case FJ_MODE_CONVERTER_READ:
        return FJW10G_MODE_CONVERTER;
    case FJ_MODE_REDUNDANT_READ:
        return FJW10G_MODE_REDUNDANT;
    default:
        sbmlog(LOG_WARNING, nullptr, "Invalid DIP-switch setting at %s. F5 & F6 are both OFF.", ll_name(sl));
        return FJW10G_MODE_OTHER;
    }
}

// For each port and register two commands follow each other, address then read, each as command,
// device, address high, address low. Port 2 (index 1) with device 30 and address 0x1047 has the
// device byte 0x1E | 0x20 = 0x3E and gives C0 3E 10 47, CC 3E 10 47. The reader of the answers
// builds the same list to find out which byte belongs where, so the order is part of the contract.
void fjw10g_poll_list(uint8_t list[FJW10G_POLL_LIST_BYTES])
{
    uint8_t *at = list;
    for (int32_t port = 0; port < FJW10G_PORTS; port++) {
        for (const fjw10g_poll_reg &r : fjw10g_poll_regs) {
            const uint8_t device = static_cast<uint8_t>(r.mmd | port << FJ_CMD_PORT_SHIFT);
            for (uint8_t cmd : {FJ_CMD_ADDRESS, FJ_CMD_READ}) {
                at[0] = cmd;
                at[1] = device;
                put_be16(at + 2, r.address);
                at += FJ_CMD_BYTES;
            }
        }
    }
    // Byte 444 is the command byte of the last entry. With its 0x80 bit cleared the list ends
    // there; otherwise the module would be told that more commands follow.
    list[FJW10G_POLL_LIST_BYTES - FJ_CMD_BYTES] &= static_cast<uint8_t>(~FJ_CMD_MORE);
}

void fjw10g_message(element *e, const char *text)
{
    // The message field is left alone during polling, so a background failure does not replace the
    // text belonging to an operation someone asked for.
    if (!in_poller())
        sbprintf(&e->msg, "%s", text);
}

uint8_t *fjw10g_edc_block(element *sl, int32_t port)
{
    SB_ASSERT(fjw10g_valid_port(port));
    return fjw10g_pm(sl, FJW10G_PM_EDC + FJW10G_EDC_BLOCK * (port - 1));
}

// ---- the module memory window ------------------------------------------------------------------

int vx520_fjw10g_slot_access_proxy_data(element *sl, int page, int offset, uint8_t *buf, int length, bool write)
{
    // Moves up to one page between buf and the module's paged memory. The result is the full
    // length or 0, never a part, so callers compare it with the length they asked for.
    SB_ASSERT(sl->type == ELEMENT_SLOT);
    // A transfer may end exactly at the page's end (offset 64 with 192 bytes) but not run past it.
    // Longer data, such as the 448-byte poll list, has to be split by the caller.
    if (page < 0 || page >= FJ_PAGE || offset < 0 || length < 1 || offset + length > FJ_PAGE || !buf) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: page %d offset %d length %d outside the window\n", FJ_ACCESS_NAME,
               ll_name(sl), page, offset, length);
        return 0;
    }
    // The transfer works on this copy, so after a failed read the caller's buffer still holds what
    // it held before.
    std::vector<uint8_t> data(buf, buf + length);
    vx520_default_pe_slot_proxy_prep(sl, 1);
    // The page has to reach the module before the transfer begins, hence the flush right after it.
    // Otherwise the access would land in whichever page was selected last.
    fjw10g_set(sl, SPM_ENABLE, 0, static_cast<uint32_t>(page));
    generic_reg_flush(sl);
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, page < FJ_HIGH_PAGES ? FJ_WINDOW_LOW : FJ_WINDOW_HIGH, offset,
                 static_cast<uint32_t>(length), TARGET_BACKPLANE, data.data()};
    const int n = sbt_i2c(sl, &c);
    // Runs whether or not the transfer succeeded, because the length is checked only afterwards.
    // An early return above this line would leave the slot prepared for proxy access.
    vx520_default_pe_slot_proxy_prep(sl, 0);
    generic_reg_flush(sl);
    if (n != length) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: PEM read failed\n", FJ_ACCESS_NAME, ll_name(sl));
        sbmlog(LOG_DEBUG, nullptr, "%s: %s: failed\n", FJ_ACCESS_NAME, ll_name(sl));
        return 0;
    }
    if (!write)
        memcpy(buf, data.data(), static_cast<size_t>(length));
    return n;
}

// Reaches the SFP itself at device 0x51 through the module's engine, where the slot variant
// reaches the module's memory. The engine talks to whichever cage FJW10G_PE_PORT_SELECT names, so
// callers must set that field first. Only page 0 is accepted, and the result is the full length or
// 0.
int vx520_fjw10g_port_access_proxy_data(element *port, int page, int offset, uint8_t *buf, int length, bool write)
{
    element *sl = fjw10g_slot(port);
    if (page != 0 || offset < 0 || length < 1 || offset + length > FJ_PAGE || !buf) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: page %d offset %d length %d outside the pluggable\n",
               FJ_PORT_ACCESS_NAME, ll_name(port), page, offset, length);
        return 0;
    }
    vx520_default_pe_slot_proxy_prep(sl, 1);
    fjw10g_set(sl, SPM_ENABLE, 0, 0);
    generic_reg_flush(sl);
    // Here the caller's buffer goes directly to the engine, with no copy in between, so its
    // contents should not be used when the result is 0.
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, FJ_SFP_A2, offset, static_cast<uint32_t>(length), TARGET_BACKPLANE, buf};
    const int n = vx520_default_pe_exec_i2c(sl, &c);
    vx520_default_pe_slot_proxy_prep(sl, 0);
    generic_reg_flush(sl);
    if (n != length) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s: failed\n", FJ_PORT_ACCESS_NAME, ll_name(port));
        return 0;
    }
    return n;
}

int fjw10g_save_proto_block(element *sl, const char *who)
{
    // Writes the whole block, state word and port records together, so that page 255 never mixes a
    // new state from one call with port records left out of it. Callers change the private memory
    // first and save last.
    if (vx520_fjw10g_slot_access_proxy_data(sl, FJW10G_PAGE_STATE, 0, fjw10g_pm(sl, FJW10G_PM_PROTO),
                                            FJW10G_PROTO_BLOCK, true) != FJW10G_PROTO_BLOCK) {
        sbmlog(LOG_DEBUG, nullptr, "%s FPGA access is wrong\n", who);
        return -1;
    }
    return 0;
}

// ---- the EDC mailbox ---------------------------------------------------------------------------

namespace {

// The control register is written as a whole: GO and the error flag go
// only where meant, so that a later write of the register neither starts a
// cycle nor clears an error by accident.
void fjw10g_edc_control_clean(element *sl)
{
    __setReg(sl->pout, FJ_REG_EDC,
             getReg(sl->pout, FJ_REG_EDC) & static_cast<uint32_t>(~(FJ_EDC_GO_BIT | FJ_EDC_ERROR_BIT)));
}

// The device and address of EDC register number r.
void fjw10g_edc_address(uint32_t r, uint32_t *mmd, uint32_t *hi)
{
    // The low address byte is added by fjw10g_edc_reg_address. Examples: register 2 is device 1 at
    // 0x0002, 26 is device 1 at 0x801A, 71 is device 30 at 0x1047, and 104 is device 30 at 0x0068.
    if (r <= FJ_EDC_LAST_PMA_DIRECT) {
        *mmd = FJ_MMD_PMA;
        *hi = 0;
    } else if (r <= FJ_EDC_LAST_PMA) {
        *mmd = FJ_MMD_PMA;
        *hi = FJ_EDC_HI_PMA;
    } else if (r <= FJ_EDC_LAST_VENDOR_LOW) {
        *mmd = FJ_MMD_VENDOR;
        *hi = FJ_EDC_HI_VENDOR;
    } else {
        *mmd = FJ_MMD_VENDOR;
        *hi = 0;
    }
}

// Waits while the mailbox is busy or in error, clearing the error each
// time it shows: 0 on a reading neither busy nor in error, else -1.
int fjw10g_edc_check_busy(element *sl)
{
    uint32_t busy = 1, error = 0;
    for (int i = 0; i < FJ_EDC_IDLE_READS; i++) {
        // Busy and error are bits of the same register, so this one refresh gives a fresh reading
        // of both.
        if (bitRegRefreshFunc(sl, FJW10G_EDC_BUSY, 0, 1) != 0 ||
            bitGet(sl, FJW10G_EDC_BUSY, 0, &busy, GET_OP_OPER) != 0 ||
            bitGet(sl, FJW10G_EDC_ERROR, 0, &error, GET_OP_OPER) != 0)
            return -1;
        if (error) {
            // Busy and GO are the same bit. A copy that was read while busy would start a new
            // cycle when written back, so it is cleaned before the error bit is written. The
            // second clean keeps that error bit from going out again with the next write.
            fjw10g_edc_control_clean(sl);
            setReg(sl->pout, FJ_REG_EDC, getReg(sl->pout, FJ_REG_EDC) | FJ_EDC_ERROR_BIT);
            generic_reg_flush(sl);
            fjw10g_edc_control_clean(sl);
        }
        // Clearing an error does not end the wait by itself. The loop goes round once more and
        // needs a new reading in which both bits are 0.
        if (!busy && !error)
            return 0;
    }
    if (busy)
        sbmlog(LOG_ERR, nullptr, "%s: failed EDC bus not-busy for %s\n", "edc_check_busy", ll_name(sl));
    if (error)
        sbmlog(LOG_ERR, nullptr, "%s: failed EDC error clear for %s\n", "edc_check_busy", ll_name(sl));
    return -1;
}

// Starts one cycle of `op` and waits for its end: 0, or -1.
int fjw10g_edc_cycle(element *sl, uint32_t op)
{
    // Operation and GO go out in the same write. With the bus request (0x40) held, a read cycle
    // writes 0x40 | 0x10 | 0x01 = 0x51, leaving the grant bit aside. The copy is cleaned after the
    // flush even if that failed, so GO does not stay behind for a later write.
    fjw10g_edc_control_clean(sl);
    fjw10g_set(sl, FJW10G_EDC_OP, 0, op);
    fjw10g_set(sl, FJW10G_EDC_GO, 0, 1);
    const int rc = generic_reg_flush(sl);
    fjw10g_edc_control_clean(sl);
    if (rc != 0)
        return -1;
    return fjw10g_edc_check_busy(sl);
}

}  // namespace

// Takes (1) or gives back (0) the EDC bus, which the driver shares with the module's own poll
// list. Returns 0, or -1 on failure. A failed request withdraws itself, so after -1 the bus is not
// left requested.
int fjw10g_edc_bus_req(element *sl, int on)
{
    fjw10g_edc_control_clean(sl);
    if (!on) {
        fjw10g_set(sl, FJW10G_EDC_BUS_REQ, 0, 0);
        if (generic_reg_flush(sl) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s request bus %d failed\n", ll_name(sl), on);
            return -1;
        }
        return 0;
    }
    fjw10g_set(sl, FJW10G_EDC_BUS_REQ, 0, 1);
    if (generic_reg_flush(sl) == 0) {
        // Each round reads the grant bit from the module again. A failed read ends the wait at
        // once and, like the thousandth reading without a grant, leads to the withdrawal below.
        for (int i = 0; i < FJ_EDC_GRANT_READS; i++) {
            uint32_t gnt = 0;
            if (fjw10g_read(sl, FJW10G_EDC_BUS_GNT, 0, &gnt) != 0)
                break;
            if (gnt)
                return 0;
            if (i == FJ_EDC_GRANT_READS - 1)
                sbmlog(LOG_ERR, nullptr, "%s: failed EDC bus grant for %s\n", "edc_bus_req", ll_name(sl));
        }
    }
    // A request left standing would keep the module's own poll list off
    // the bus.
    fjw10g_edc_control_clean(sl);
    fjw10g_set(sl, FJW10G_EDC_BUS_REQ, 0, 0);
    generic_reg_flush(sl);
    sbmlog(LOG_ERR, nullptr, "%s request bus %d failed\n", ll_name(sl), on);
    return -1;
}

// Sets the chip register that the next data cycle will use. The caller must hold the bus. Returns
// 1 on success and 0 on failure, unlike the 0 and -1 of the bus and cycle helpers, so do not mix
// up the tests.
int fjw10g_edc_reg_address(element *sl, int32_t port, uint32_t r)
{
    SB_ASSERT(fjw10g_valid_port(port));
    // The mailbox registers must not change under a cycle that is still running, so the mailbox
    // has to be idle before any of them is loaded.
    if (fjw10g_edc_check_busy(sl) != 0)
        return 0;
    uint32_t mmd = 0, hi = 0;
    fjw10g_edc_address(r, &mmd, &hi);
    fjw10g_set(sl, FJW10G_EDC_CHANNEL, 0, static_cast<uint32_t>(port - 1));
    // The high and low registers carry the address in this cycle and the data in a write cycle.
    // For register 71 on port 2 the four fields are channel 1, low 0x47, high 0x10 and device 30.
    fjw10g_set(sl, FJW10G_EDC_DATA_LO, 0, r & 0xFF);
    fjw10g_set(sl, FJW10G_EDC_DATA_HI, 0, hi);
    fjw10g_set(sl, FJW10G_EDC_MMD, 0, mmd);
    if (generic_reg_flush(sl) != 0 || fjw10g_edc_cycle(sl, FJ_EDC_OP_ADDRESS) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: error in writing the EDC register address! %s\n", ll_name(sl),
               "edc_reg_address");
        return 0;
    }
    return 1;
}

int fjw10g_edc_access_write(element *sl, int32_t port, uint32_t r, uint16_t value)
{
    // The register number is also the index into the mirror, so it must lie inside the mirror even
    // though the chip itself has more addresses.
    SB_ASSERT(fjw10g_valid_port(port) && r < FJW10G_EDC_MIRROR);
    fjw10g_edc_bus_req(sl, 1);
    bool done = false;
    if (fjw10g_edc_reg_address(sl, port, r)) {
        // Overwrites the address bytes just sent, which is why the address cycle has to be
        // complete before this point.
        fjw10g_set(sl, FJW10G_EDC_DATA_LO, 0, value & 0xFFu);
        fjw10g_set(sl, FJW10G_EDC_DATA_HI, 0, static_cast<uint32_t>(value >> 8));
        done = generic_reg_flush(sl) == 0 && fjw10g_edc_cycle(sl, FJ_EDC_OP_WRITE) == 0;
    }
    // Reached on both outcomes, so the bus goes back to the module's poll list after a failed
    // write too.
    fjw10g_edc_bus_req(sl, 0);
    if (!done) {
        sbmlog(LOG_ERR, nullptr, "%s: error in writing to EDC registers! %s\n", ll_name(sl), "edc_access_write");
        return 0;
    }
    // Only after the chip has taken the value, so a failed write leaves the mirror with the last
    // known contents. The mirror holds the low byte only; the high byte of the value is not kept.
    fjw10g_edc_block(sl, port)[r] = static_cast<uint8_t>(value);
    return 1;
}

// Reads count registers from r into mirror[r] onwards, where mirror is the start of the port's
// block. The address is set once, and the reads that follow rely on the chip stepping to the next
// register by itself. The caller takes the bus beforehand and gives it back, on failure too. After
// a failure, registers read before it have already been stored.
int fjw10g_edc_reg_read(element *sl, int32_t port, uint32_t r, uint8_t *mirror, uint32_t count)
{
    SB_ASSERT(r + count <= static_cast<uint32_t>(FJW10G_EDC_MIRROR));
    bool done = fjw10g_edc_reg_address(sl, port, r) != 0;
    for (uint32_t i = 0; done && i < count; i++) {
        uint32_t lo = 0;
        done = fjw10g_edc_cycle(sl, FJ_EDC_OP_READ) == 0 && fjw10g_read(sl, FJW10G_EDC_READ_LO, 0, &lo) == 0;
        if (done)
            mirror[r + i] = static_cast<uint8_t>(lo);
    }
    if (!done) {
        sbmlog(LOG_ERR, nullptr, "%s: error reading from EDC registers! %s\n", ll_name(sl), "edc_reg_read");
        return 0;
    }
    return 1;
}

namespace {

// The common way out of a failed refresh: it fills the function name into the text, reports it and
// gives the bus back. It returns 0 so that the caller can return its result directly as "nothing
// read".
int fjw10g_read_some_failed(element *sl, const char *text)
{
    char line[64];
    snprintf(line, sizeof line, text, FJ_READ_SOME_NAME);
    fjw10g_message(sl, line);
    fjw10g_edc_bus_req(sl, 0);
    sbmlog(LOG_ERR, nullptr, "%s: error in reading from EDC registers! %s %s\n", ll_name(sl), FJ_READ_SOME_NAME,
           line);
    return 0;
}

// The poll list written to pages 16 and 17 under the EDC bus: 0, or -1.
int fjw10g_write_poll_list(element *sl)
{
    // The list is built on the stack for each use, since it depends on nothing but the constant
    // table.
    uint8_t list[FJW10G_POLL_LIST_BYTES];
    fjw10g_poll_list(list);
    if (fjw10g_edc_bus_req(sl, 1) != 0)
        return -1;
    int n = vx520_fjw10g_slot_access_proxy_data(sl, FJW10G_PAGE_POLL_LIST, 0, list, FJ_PAGE, true);
    n += vx520_fjw10g_slot_access_proxy_data(sl, FJW10G_PAGE_POLL_LIST + 1, 0, list + FJ_PAGE,
                                             FJW10G_POLL_LIST_BYTES - FJ_PAGE, true);
    if (fjw10g_edc_bus_req(sl, 0) != 0 || n == 0)
        return -1;
    *fjw10g_pm(sl, FJW10G_PM_POLL_WRITTEN) = 1;
    return 0;
}

// The answers of the module's poll list into the mirrors: the bytes read.
int fjw10g_read_poll_answers(element *sl)
{
    // The answers lie at the same positions as the commands, so a second copy of the list tells
    // the port and register of each answer.
    uint8_t list[FJW10G_POLL_LIST_BYTES], answer[FJW10G_POLL_LIST_BYTES];
    fjw10g_poll_list(list);
    const int tail = FJW10G_POLL_LIST_BYTES - FJ_PAGE;
    int n = vx520_fjw10g_slot_access_proxy_data(sl, FJW10G_PAGE_POLL_ANSWER, 0, answer, FJ_PAGE, false);
    if (n == FJ_PAGE)
        n += vx520_fjw10g_slot_access_proxy_data(sl, FJW10G_PAGE_POLL_ANSWER + 1, 0, answer + FJ_PAGE, tail, false);
    // An incomplete read changes no mirror. The mirrors keep the answers of the previous poll
    // rather than a mixture.
    if (n != FJW10G_POLL_LIST_BYTES)
        return 0;
    for (int at = 0; at + FJ_PAIR_BYTES <= FJW10G_POLL_LIST_BYTES; at += FJ_PAIR_BYTES) {
        // Port and register come out of the list itself. The pair at offset 120 has device byte
        // 0x3E, so 0x3E >> 5 = 1 means port 2, and address low byte 0x47 means register 71. Its
        // answer is the last byte of the pair, at offset 127.
        const int32_t port = (list[at + 1] >> FJ_CMD_PORT_SHIFT) + 1;
        const uint32_t r = list[at + 3];
        if (fjw10g_valid_port(port) && r <= FJ_EDC_LAST_POLLED)
            fjw10g_edc_block(sl, port)[r] = answer[at + FJ_PAIR_BYTES - 1];
    }
    return n;
}

}  // namespace

// Brings the EDC mirrors up to date and returns how much was read, 0 for nothing. Newer firmware
// has already collected the registers, and two page reads fetch them; the older way goes through
// the mailbox register by register. The count is in bytes of the list for the first (448) and in
// registers for the second (56), so only its being 0 or not compares across firmware.
int fjw10g_edc_access_read_some(element *sl)
{
    if (fjw10g_firmware(sl) >= FJ_POLL_LIST_FIRMWARE && !*fjw10g_pm(sl, FJW10G_PM_POLL_WRITTEN)) {
        // Only the list is built again: a whole plug-in would announce the
        // module a second time and wipe the mirrors and the bookkeeping.
        sbmlog(LOG_DEBUG, nullptr, "%s: %s: no poll list in the module, writing it again\n", FJ_READ_SOME_NAME,
               ll_name(sl));
        // The module has had no time to run the new list, so this call reports nothing read and
        // the answers are fetched from a later poll on.
        fjw10g_write_poll_list(sl);
        return 0;
    }
    if (fjw10g_edc_bus_req(sl, 1) != 0)
        return fjw10g_read_some_failed(sl, "%s read reg 0 failed\n");
    if (fjw10g_firmware(sl) >= FJ_POLL_LIST_FIRMWARE) {
        const int n = fjw10g_read_poll_answers(sl);
        fjw10g_edc_bus_req(sl, 0);
        return n;
    }
    int regs = 0;
    for (int32_t p = 1; p <= FJW10G_PORTS; p++) {
        for (const fjw10g_edc_span &span : fjw10g_edc_spans) {
            // On failure the helper has given the bus back already, so the function leaves at
            // once. Ports done before the failure keep their new mirror values.
            if (!fjw10g_edc_reg_read(sl, p, span.r, fjw10g_edc_block(sl, p), span.count))
                return fjw10g_read_some_failed(sl, span.failure);
            regs += static_cast<int>(span.count);
        }
    }
    fjw10g_edc_bus_req(sl, 0);
    return regs;
}

// ---- the protocol start-up machine -------------------------------------------------------------

int vx520_fjw10g_slot_hardware_setup(element *sl)
{
    SB_ASSERT(sl->type == ELEMENT_SLOT);
    // Without management the switches rule the module, and the machine must not write protocols
    // over them.
    if (!is_manageable(sl))
        return 0;
    const int32_t mode = fjw10g_mode(sl);
    uint32_t st = fjw10g_state(sl);
    uint32_t code = FJ_CODE_10G_LAN;
    if (st >= 2 && st <= 5) {
        // States 2 and 3 load ports 1 and 2 and so look at the first pair's switches; states 4 and
        // 5 load ports 3 and 4 and use the second pair's. If the switches give no valid protocol,
        // the code stays at the 10G default of 11.
        const int32_t protocol = fjw10g_dip_protocol(static_cast<uint32_t>(fjw10g_dip_code(sl, st <= 3 ? 1 : 3)));
        if (protocol >= 0)
            code = static_cast<uint32_t>(fjw10g_protocol_code(protocol));
    }
    if (st == 2)
        sbmlog(LOG_WARNING, nullptr, "%s is still setting protocols, please wait.\n", ll_name(sl));
    sbmlog(LOG_DEBUG, nullptr, "%s: Hardware_Setup (%d/%d/%d/%d/%d proto=%d)\n", ll_name(sl), static_cast<int>(st),
           static_cast<int>(fjw10g_port_state(sl, 1)), static_cast<int>(fjw10g_port_state(sl, 2)),
           static_cast<int>(fjw10g_port_state(sl, 3)), static_cast<int>(fjw10g_port_state(sl, 4)),
           static_cast<int>(code));
    switch (st) {
    case FJW10G_ST_READY:
    case FJW10G_ST_STARTING:
        for (int32_t p = 1; p <= FJW10G_PORTS; p++) {
            // Converter mode clears the LIN vectors and redundant mode takes the ports out of
            // their zones before protocols are loaded. Multicast and an invalid switch setting
            // leave both alone.
            if (mode == FJW10G_MODE_CONVERTER)
                fjw10g_set(sl, FJW10G_PORT_LIN_VECTOR, p, 0);
            else if (mode == FJW10G_MODE_REDUNDANT)
                fjw10g_set(sl, FJW10G_PORT_ZONE, p, FJ_ZONE_NONE);
        }
        generic_reg_flush(sl);
        // Set before the busy test, so that a busy module leaves the machine in state 2 and the
        // next poll carries on from there. The done mark is cleared at the same time: if the card
        // restarts half way, plug-in finds it at 0 and begins the start-up anew.
        st = 2;
        fjw10g_set(sl, FJW10G_SLOT_PROTO_DONE, 0, 0);
        generic_reg_flush(sl);
        if (fjw10g_proto_busy(sl))
            break;
        [[fallthrough]];
    case 2:
        fjw10g_set(sl, PORT_PROTOCOL, 1, code);
        generic_reg_flush(sl);
        // Only converter mode has a protocol per port. In the other modes port 1 speaks for all of
        // them, so states 3 to 5 are skipped.
        st = mode == FJW10G_MODE_CONVERTER ? 3 : 6;
        break;
    case 3:
    case 4:
    case 5:
        // State 3 loads port 2, state 4 port 3 and state 5 port 4. After state 5 the increment
        // leads to state 6, which closes the start-up.
        fjw10g_set(sl, PORT_PROTOCOL, static_cast<int32_t>(st) - 1, code);
        generic_reg_flush(sl);
        st++;
        break;
    case 6:
        st = FJW10G_ST_READY;
        fjw10g_set(sl, FJW10G_SLOT_PROTO_DONE, 0, 1);
        generic_reg_flush(sl);
        break;
    default:
        sbmlog(LOG_ERR, nullptr, "I should not be here %d\n", static_cast<int>(st));
        break;
    }
    // Only state 6 arrives here as ready. The switches' protocols are now loaded, so control
    // passes to software, and the machine waits until fjw10g_set_proto has put in the configured
    // protocol of the last port.
    if (st == FJW10G_ST_READY) {
        st = FJW10G_ST_WAIT_CONFIG;
        fjw10g_set_override(sl);
    }
    fjw10g_set_state(sl, st);
    fjw10g_save_proto_block(sl, FJ_SETUP_NAME);
    return 0;
}

// Starts the protocol loading from the beginning and takes its first step; the slot poll takes the
// rest, one step per call. It serves both plug-in and the slot's hardware_setup operation. On an
// unmanaged module it resets the private state and the mark but writes neither protocols nor EDC
// registers.
int vx520_fjw10g_slot_hardware_setup_init(element *sl)
{
    SB_ASSERT(sl->type == ELEMENT_SLOT);
    // Also removes any pending mark of a port, so the port values have to be filled in again below
    // before the block is saved.
    memset(fjw10g_pm(sl, FJW10G_PM_PROTO), 0, FJW10G_PROTO_BLOCK);
    fjw10g_set_state(sl, FJW10G_ST_STARTING);
    if (is_manageable(sl)) {
        for (int32_t p = 1; p <= FJW10G_PORTS; p++) {
            // The protocol registers are read before the machine loads the switch settings into
            // them, so what they held is remembered as the wanted protocol. A code that is not in
            // the table is stored as -1.
            const int32_t protocol = fjw10g_code_protocol(fjw10g_get(sl, PORT_PROTOCOL, p, GET_OP_ADMIN));
            fjw10g_pm_put32(sl, fjw10g_port_value_at(p), static_cast<uint32_t>(protocol));
            for (const fjw10g_edc_default &d : fjw10g_edc_defaults)
                fjw10g_edc_access_write(sl, p, d.r, d.value);
        }
        fjw10g_save_proto_block(sl, "vx520_fjw10g_slot_hardware_setup_init");
    }
    sl->ops->clear_mark(sl);
    return vx520_fjw10g_slot_hardware_setup(sl);
}

// ---- slot element operations -----------------------------------------------------------------

int vx520_fjw10g_slot_plugin(element *sl)
{
    SB_ASSERT(sl->type == ELEMENT_SLOT);
    // Has to come first: everything below, from the saved state to the poll-list flag, lives in
    // this memory.
    vx520_slot_fresh_pmem(sl, FJW10G_PMEM_SIZE);
    if (fjw10g_mode(sl) != FJW10G_MODE_MULTICAST)
        sl->flags |= ELEM_XP_MAPPING;
    // Brings back the state and port protocols kept in the module, so that a restart of the card
    // can continue without loading the protocols again.
    if (vx520_fjw10g_slot_access_proxy_data(sl, FJW10G_PAGE_STATE, 0, fjw10g_pm(sl, FJW10G_PM_PROTO),
                                            FJW10G_PROTO_BLOCK, false) != FJW10G_PROTO_BLOCK)
        sbmlog(LOG_DEBUG, nullptr, "%s FPGA access is wrong\n", "vx520_fjw10g_slot_plugin");
    sbmlog(LOG_DEBUG, nullptr, "%s protocol state= %d %d %d %d, value = %d %d %d %d\n", ll_name(sl),
           static_cast<int>(fjw10g_port_state(sl, 1)), static_cast<int>(fjw10g_port_state(sl, 2)),
           static_cast<int>(fjw10g_port_state(sl, 3)), static_cast<int>(fjw10g_port_state(sl, 4)),
           static_cast<int>(fjw10g_port_value(sl, 1)), static_cast<int>(fjw10g_port_value(sl, 2)),
           static_cast<int>(fjw10g_port_value(sl, 3)), static_cast<int>(fjw10g_port_value(sl, 4)));
    if (!is_manageable(sl)) {
        vx520_fjw10g_slot_hardware_setup_init(sl);
        return s3an_slot_plugin(sl);
    }
    for (int32_t p = 1; p <= FJW10G_PORTS; p++) {
        uint32_t zone = 0;
        if (bitGet(sl, FJW10G_PORT_ZONE, p, &zone, GET_OP_ADMIN) != 0)
            return -1;
        // Kept shifted by one so that 0 can mean no zone: register value 15 becomes 0, value 0
        // becomes 1 and value 3 becomes 4.
        fjw10g_pm_put32(sl, FJW10G_PM_ZONE_ADMIN + 4 * (p - 1), zone == FJ_ZONE_NONE ? 0 : zone + 1);
        fjw10g_pm_put32(sl, FJW10G_PM_PRBS + FJW10G_PRBS_RECORD * (p - 1) + FJW10G_PRBS_CHECKER_STATE, FJ_OFF);
    }
    uint32_t done = 0;
    // The mark is read from the module and not from the copy, because it tells what the module
    // itself went through before the card started.
    if (fjw10g_read(sl, FJW10G_SLOT_PROTO_DONE, 0, &done) != 0)
        return -1;
    if (fjw10g_firmware(sl) >= FJ_POLL_LIST_FIRMWARE && fjw10g_write_poll_list(sl) != 0)
        return -1;
    // A saved state the machine never takes would stop every protocol
    // setting for good: the start-up runs again instead.
    const uint32_t st = fjw10g_state(sl);
    const bool known = st <= FJ_LAST_LOADING_STATE || st == FJW10G_ST_WAIT_CONFIG;
    if (!known)
        sbmlog(LOG_WARNING, nullptr, "%s: saved protocol state %u unknown, setting the protocols again\n",
               ll_name(sl), static_cast<unsigned>(st));
    // With the mark set and a known state the loaded protocols stay untouched, so a restart of the
    // card does not disturb running links. In any other case the start-up begins from its first
    // state.
    if (!done || !known)
        vx520_fjw10g_slot_hardware_setup_init(sl);
    return s3an_slot_plugin(sl);
}

int vx520_fjw10g_slot_plugout(element *sl)
{
    // The memory may be absent or of another size if plug-in never got that far, and fjw10g_pm
    // would assert. Clearing the flag makes the driver write the poll list into whatever module
    // comes next.
    if (sl->pmem && sl->pmem->nregs >= FJW10G_PMEM_SIZE)
        *fjw10g_pm(sl, FJW10G_PM_POLL_WRITTEN) = 0;
    return s3an_slot_plugout(sl);
}

namespace {

// The slot poll retries pending protocols through the same port operations that management uses,
// and these are defined further down.
int fjw10g_set_proto(element *port, int32_t protocol, int set_op);
int fjw10g_get_proto(element *port, int32_t *value, int get_op);

// The registers that change without the driver: switches, latches,
// status, version.
void fjw10g_refresh_status(element *sl)
{
    // These go into the register copy that fjw10g_mode, fjw10g_firmware and the link latch test
    // read, so the refresh must come before them in each poll. Registers 8-9, 24-27, 48-49,
    // 217-218 and 254-255 are fetched as runs.
    ll_refresh_reg(sl, sl->pout, FJ_REG_DIP1, 1, BANK_POUT | BANK_REFRESH);
    ll_refresh_reg(sl, sl->pout, FJ_REG_DIP48, 2, BANK_POUT | BANK_REFRESH);
    ll_refresh_reg(sl, sl->pout, FJ_REG_DIP125, 1, BANK_POUT | BANK_REFRESH);
    ll_refresh_reg(sl, sl->pout, FJ_REG_SFP_CHANGED, 2, BANK_POUT | BANK_REFRESH);
    ll_refresh_reg(sl, sl->pout, FJ_REG_PORT1, FJW10G_PORTS, BANK_POUT | BANK_REFRESH);
    ll_refresh_reg(sl, sl->pout, FJ_REG_LOOPBACK_STATE, 1, BANK_POUT | BANK_REFRESH);
    ll_refresh_reg(sl, sl->pout, FJ_REG_ENABLED, 1, BANK_POUT | BANK_REFRESH);
    ll_refresh_reg(sl, sl->pout, FJ_REG_ACTIVE_A, 2, BANK_POUT | BANK_REFRESH);
    ll_refresh_reg(sl, sl->pout, FJ_REG_VERSION_HI, 2, BANK_POUT | BANK_REFRESH);
}

// The first port whose protocol is still to be set, or 0.
int32_t fjw10g_pending_port(element *sl, int32_t mode)
{
    // Outside converter mode only port 1 carries a protocol, so the others are never looked at.
    // Ports are tried in rising order, one per poll, and a port without an element is passed over.
    const int32_t last = mode == FJW10G_MODE_CONVERTER ? FJW10G_PORTS : 1;
    for (int32_t p = 1; p <= last; p++) {
        if (!sl->children_map[p])
            continue;
        int32_t admin = -1;
        fjw10g_get_proto(sl->children_map[p], &admin, GET_OP_ADMIN);
        if (fjw10g_port_state(sl, p) == FJW10G_PORT_PENDING || static_cast<int32_t>(fjw10g_port_value(sl, p)) != admin)
            return p;
    }
    return 0;
}

}  // namespace

int vx520_fjw10g_slot_poll(element *sl)
{
    SB_ASSERT(sl->type == ELEMENT_SLOT);
    fjw10g_refresh_status(sl);
    vx520_fjw10g_zone_recompute(sl);
    const int32_t mode = fjw10g_mode(sl);
    // A module that is switching protocols is left alone for this round. Its mirrors, the machine
    // and pending ports all wait for the next poll, while the common poll at the end still runs.
    if (is_manageable(sl) && !fjw10g_proto_busy(sl)) {
        fjw10g_edc_access_read_some(sl);
        const uint32_t st = fjw10g_state(sl);
        // Start-up steps come before pending ports: fjw10g_set_proto would only mark a port
        // pending again while the machine is in these states.
        if (st >= 2 && st <= 6) {
            vx520_fjw10g_slot_hardware_setup(sl);
        } else if (int32_t p = fjw10g_pending_port(sl, mode); p != 0) {
            sbmlog(LOG_DEBUG, nullptr, "%s: SW needs to set protocol (%d %d/%d)\n", ll_name(sl), static_cast<int>(p),
                   static_cast<int>(fjw10g_port_state(sl, p)), static_cast<int>(fjw10g_port_value(sl, p)));
            // The stored value is committed again. If the module has become busy meanwhile, the
            // port simply stays pending and a later poll tries once more.
            fjw10g_set_proto(sl->children_map[p], static_cast<int32_t>(fjw10g_port_value(sl, p)), SET_OP_COMMIT);
        }
    }
    return s3an_slot_poll(sl);
}

// ---- port element operations -------------------------------------------------------------------

int vx520_fjw10g_port_plugin(element *port)
{
    element *sl = fjw10g_slot(port);
    const int32_t p = port->id;
    if (fjw10g_valid_port(p)) {
        // The slot must be plugged in before its ports, as this block lies in the slot's private
        // memory.
        uint8_t *b = fjw10g_edc_block(sl, p);
        struct {
            int at;
            uint8_t *to;
            int length;
        } const fields[] = {
            {FJW10G_MM_DURATION + 4 * (p - 1), b + FJW10G_EDC_DURATION, 4},
            {FJW10G_MM_INTERVAL + 4 * (p - 1), b + FJW10G_EDC_INTERVAL, 4},
            {FJW10G_MM_START + 8 * (p - 1), b + FJW10G_EDC_START, 8},
        };
        for (const auto &f : fields) {
            uint8_t data[8];
            // Each field is restored on its own, so one failed read leaves only that field as it
            // was. Port 3's start time, for example, lies 16 bytes after port 1's. This happens
            // before fjw10g_prbs_port_plugin, which can then find the restored values.
            if (vx520_fjw10g_slot_access_proxy_data(sl, FJW10G_PAGE_STATE, f.at, data, f.length, false) == f.length)
                memcpy(f.to, data, static_cast<size_t>(f.length));
            else
                sbmlog(LOG_DEBUG, nullptr, "%s FPGA access is wrong\n", "vx520_fjw10g_port_plugin");
        }
        fjw10g_prbs_port_plugin(port);
    }
    return sg_port_plugin(port);
}

namespace {

// A link latch raised while the link reads up
// before and after means it went down and up between two polls.
void fjw10g_link_change(element *port)
{
    element *sl = fjw10g_slot(port);
    const int32_t p = port->id;
    const struct port *pt = to_port(port);
    // Until the port has been polled once there is no earlier link state to compare with.
    if (!pt->port_polled)
        return;
    int32_t link = 0;
    pt->port_ops->getLink(port, &link);
    uint32_t latch = 0;
    // Taken from the copy that the slot poll has just refreshed.
    if (bitGet(sl, FJW10G_PORT_LINK_CHANGED, p, &latch, GET_OP_ADMIN) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: i2c access fail at %s\n", "vx520_fjw10g_get_linkchange", ll_name(port));
        return;
    }
    if (!latch)
        return;
    // Writing a 1 resets the latch, so only this port's bit is written: port 3 writes 0x04.
    setReg(sl->pout, FJ_REG_LINK_CHANGED, 1u << (p - 1));
    generic_reg_flush(sl);
    __setReg(sl->pout, FJ_REG_LINK_CHANGED, 0);
    // If either end of the interval reads down, this test does not hold and no pair of traps is
    // made up here. The down trap goes first so that the receiver ends with the link up.
    if (pt->last_link == PORT_LINK_UP && link == PORT_LINK_UP) {
        port_link_down_trap(3, port);
        port_link_changed_trap(3, port, PORT_LINK_UP);
    }
}

}  // namespace

int vx520_fjw10g_port_poll(element *port)
{
    if (fjw10g_valid_port(port->id))
        fjw10g_link_change(port);
    return sg_port_poll(port);
}

// ---- port operations -------------------------------------------------------------------------

namespace {

int fjw10g_get_speed(element *, int32_t *value, int get_op)
{
    *value = FJ_SPEED_OTHER;
    // The tests rely on the numeric order of the operations: the default is picked out first, and
    // what remains up to GET_OP_OPER has no value to give. The output is set to 1 in each case.
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op <= GET_OP_OPER)
        return CSL_NO_VALUE;
    return 0;
}

int fjw10g_set_proto(element *port, int32_t protocol, int set_op)
{
    element *sl = fjw10g_slot(port);
    const int32_t p = port->id;
    const int32_t code = fjw10g_protocol_code(protocol);
    // Everything that can refuse the request is tested before the commit check, so a trial call
    // without commit gives the same verdict as the real one and changes nothing.
    if (!is_manageable(sl) || code < 0 || !fjw10g_valid_port(p))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Stored before anything can get in the way, so that the slot poll knows what to set if the
    // module cannot take it now.
    fjw10g_pm_put32(sl, fjw10g_port_value_at(p), static_cast<uint32_t>(protocol));
    const uint32_t st = fjw10g_state(sl);
    // A new protocol must not cut into the start-up machine or a switch-over that is still
    // running. The port is marked pending and the call still succeeds; fjw10g_pending_port finds
    // the mark later.
    if ((st != FJW10G_ST_READY && st != FJW10G_ST_WAIT_CONFIG) || fjw10g_proto_busy(sl)) {
        fjw10g_pm_put32(sl, fjw10g_port_value_at(p) + 4, FJW10G_PORT_PENDING);
        sbmlog(LOG_DEBUG, nullptr, "%s busy setting protocol (st=%d/%d, val=%d/%d)\n", ll_name(port),
               static_cast<int>(st), static_cast<int>(FJW10G_PORT_PENDING), static_cast<int>(protocol),
               static_cast<int>(code));
    } else {
        const uint32_t reg212 = getReg(sl->pout, FJ_REG_PROTO);
        if (!(reg212 & FJ_PROTO_OVERRIDE)) {
            sbmlog(LOG_DEBUG, nullptr, "SW OVERIDE IS NOT SET (reg212=%x) ", static_cast<unsigned>(reg212));
            fjw10g_set_override(sl);
        }
        const int32_t mode = fjw10g_mode(sl);
        // With one protocol for the module the code goes to port 1's register whichever port was
        // asked; in converter mode each port has its own.
        const int32_t target = mode == FJW10G_MODE_CONVERTER ? p : 1;
        sbmlog(LOG_DEBUG, nullptr, "%s: Set protocol (st=%d/%d, val=%d)\n", ll_name(port), static_cast<int>(st),
               static_cast<int>(fjw10g_port_state(sl, target)), static_cast<int>(protocol));
        fjw10g_set(sl, PORT_PROTOCOL, target, static_cast<uint32_t>(code));
        generic_reg_flush(sl);
        fjw10g_pm_put32(sl, fjw10g_port_value_at(target) + 4, 0);
        const int32_t last = mode == FJW10G_MODE_CONVERTER ? FJW10G_PORTS : 1;
        // Ends the wait after start-up. The last port is 4 in converter mode and 1 otherwise, so
        // this counts on the configuration being applied in rising port order.
        if (st == FJW10G_ST_WAIT_CONFIG && target == last) {
            sbmlog(LOG_WARNING, nullptr, "%s: Protocols are now set and module is ready.\n", ll_name(sl));
            fjw10g_set_state(sl, FJW10G_ST_READY);
        }
    }
    fjw10g_save_proto_block(sl, FJ_SET_PROTO_NAME);
    return 0;
}

int fjw10g_get_proto(element *port, int32_t *value, int get_op)
{
    element *sl = fjw10g_slot(port);
    const int32_t p = port->id;
    if (!fjw10g_valid_port(p))
        return -1;
    const bool manageable = is_manageable(sl);
    // In redundant and multicast mode all four ports report the protocol of port 1.
    const int32_t own = fjw10g_mode(sl) == FJW10G_MODE_CONVERTER ? p : 1;
    // The admin answer is the wanted protocol from private memory, while the operational answer
    // below comes from the module's register. The two differ while a port is pending.
    if (manageable && get_op == GET_OP_ADMIN) {
        *value = static_cast<int32_t>(fjw10g_port_value(sl, own));
        return 0;
    }
    if (manageable && get_op == GET_OP_OPER) {
        uint32_t code = 0;
        // The register is described in the bit table as an admin field, so it is read with the
        // admin operation although it answers an operational question.
        if (bitGet(sl, PORT_PROTOCOL, own, &code, GET_OP_ADMIN) != 0)
            return -1;
        const int32_t protocol = fjw10g_code_protocol(code);
        if (protocol < 0)
            return -1;
        *value = protocol;
        return 0;
    }
    // Reached for default values, and for every request on an unmanaged module, where the switches
    // are what counts. Switch code 4, for instance, gives protocol 39.
    const int32_t dip = fjw10g_dip_code(sl, p);
    if (dip < 0)
        return -1;
    const int32_t protocol = fjw10g_dip_protocol(static_cast<uint32_t>(dip));
    if (protocol >= 0) {
        *value = protocol;
        return 0;
    }
    if (manageable) {
        *value = FJ_PROTO_10G_LAN;
        return 0;
    }
    *value = 0;
    sbmlog(LOG_WARNING, nullptr, "Invalid protocol DIP-switch setting at %s.", ll_name(sl));
    return CSL_NO_VALUE;
}

int fjw10g_get_proto_capabilities(element *, MIB_OctetString *value, int)
{
    if (!value)
        return -1;
    // Cleared in full before the size check, so a buffer that is too small comes back empty and
    // without old contents.
    memset(value->data, 0, value->max_len);
    value->cur_len = 0;
    if (value->max_len < FJ_PROTO_CAPS_BYTES)
        return -1;
    for (const fjw10g_protocol &row : fjw10g_protocols)
        value->data[row.protocol / 8] |= static_cast<uint8_t>(0x80u >> (row.protocol % 8));
    value->cur_len = FJ_PROTO_CAPS_BYTES;
    return 0;
}

int fjw10g_get_pluggables_data(element *port, int area, int, uint8_t *buf, int length)
{
    element *sl = fjw10g_slot(port);
    const int32_t p = port->id;
    if (!fjw10g_valid_port(p) || !buf || length < 1)
        return 0;
    // Each port has two pages of SFP image, A0h and then A2h, so port 3's begin four pages after
    // port 1's. The module keeps these images itself, which lets most areas be read without going
    // to the SFP.
    const int a0 = FJW10G_PAGE_SFP_A0 + 2 * (p - 1);
    int page = a0, offset = 0;
    switch (area) {
    case SG_AREA_EXT:
        offset = FJ_SFP_EXT;
        break;
    case SG_AREA_VENDOR:
        offset = FJ_SFP_VENDOR;
        break;
    case SG_AREA_DIAG:
        page = a0 + 1;
        break;
    case SG_AREA_PAGE_SELECT:
    case SG_AREA_QSFP_UPPER:
        return 0;  // the module has no path to an upper page
    case SG_AREA_A2_PAGE_SELECT:
    case SG_AREA_USER_PAGE:
        // The SFP's own page select and user page are not in the images, so these two areas go
        // through the engine to the real device. The select is a write of buf to byte 127; the
        // read from byte 128 returns whichever page was selected before.
        if (fjw10g_set(sl, FJW10G_PE_PORT_SELECT, 0, static_cast<uint32_t>(p - 1)) != 0)
            return 0;
        if (area == SG_AREA_A2_PAGE_SELECT)
            return vx520_fjw10g_port_access_proxy_data(port, 0, FJ_A2_PAGE_SELECT, buf, length, true);
        return vx520_fjw10g_port_access_proxy_data(port, 0, FJ_A2_USER_PAGE, buf, length, false);
    default:
        break;
    }
    return vx520_fjw10g_slot_access_proxy_data(sl, page, offset, buf, length, false);
}

// The port's own I2C operation: the SFP's A2h is reached only through the
// engine with the port's cage selected; every other request goes on down
// the port's path as it would without this operation.
int fjw10g_port_i2c(element *port, i2c_cmd *request)
{
    if (request->dev == FJ_SFP_A2_ALIAS) {
        // The length is limited before it is cast to int below. Whether offset and length together
        // fit is tested in the access function.
        if (request->offset < 0 || request->len < 1 || request->len > static_cast<uint32_t>(FJ_PAGE) ||
            fjw10g_set(fjw10g_slot(port), FJW10G_PE_PORT_SELECT, 0, static_cast<uint32_t>(port->id - 1)) != 0)
            return -1;
        return vx520_fjw10g_port_access_proxy_data(port, 0, request->offset, request->data,
                                                   static_cast<int>(request->len), request->flags & I2C_F_WRITE);
    }
    return generic_i2c_below(port, request);
}

int fjw10g_set_pluggables_data(element *port, int page, int offset, const uint8_t *data, int length)
{
    if (length < 1 || !data)
        return 0;
    // Page 2 is the caller's name for the A2h device. It is not passed on: the access function
    // knows just its page 0.
    if (page != 2) {
        sbmlog(LOG_ERR, nullptr, "%s: %s only supports page 2", ll_name(port), FJ_SET_PLUG_NAME);
        return 0;
    }
    if (offset < 0 || offset > FJ_PAGE - 1) {
        sbmlog(LOG_ERR, nullptr, "%s: %s bad offset %d", ll_name(port), FJ_SET_PLUG_NAME, offset);
        return 0;
    }
    if (offset + length > FJ_PAGE) {
        sbmlog(LOG_ERR, nullptr, "%s: %s bad offset+len %d+%d", ll_name(port), FJ_SET_PLUG_NAME, offset, length);
        return 0;
    }
    if (fjw10g_set(fjw10g_slot(port), FJW10G_PE_PORT_SELECT, 0, static_cast<uint32_t>(port->id - 1)) != 0)
        return 0;
    // The access function takes a writable buffer because it also reads, so the constant data is
    // copied first.
    std::vector<uint8_t> copy(data, data + length);
    return vx520_fjw10g_port_access_proxy_data(port, 0, offset, copy.data(), length, true);
}

// ---- slot operations ---------------------------------------------------------------------------

int fjw10g_get_reset(element *, int32_t *value, int)
{
    *value = SLOT_RESET_OPERATING;
    return 0;
}

int fjw10g_get_operation_type(element *sl, int32_t *value, int)
{
    *value = fjw10g_mode(sl);
    return 0;
}

int fjw10g_get_redundancy(element *sl, int32_t *value, int get_op)
{
    // Redundancy comes from the switches, so it exists only as an operational value. Other
    // requests get the value 1 together with a code saying that there is no default or no value.
    if (fjw10g_mode(sl) == FJW10G_MODE_REDUNDANT && get_op == GET_OP_OPER) {
        *value = FJ_REDUNDANCY_ENABLED;
        return 0;
    }
    *value = FJ_REDUNDANCY_OTHER;
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op <= GET_OP_OPER)
        return CSL_NO_VALUE;
    return 0;
}

int fjw10g_get_hardware_revision(element *sl, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    buf[0] = '\0';
    // A version of 0 is treated as unknown and the firmware part is left out. With version 9 the
    // text ends in "Firmware: 0x0009".
    const uint32_t version = fjw10g_firmware(sl);
    const char *item = eeprom_get_tlv_value(sl->eeprom + EEPROM_TLV_START, TLV_TAG_ASSEMBLY, 0);
    int n = 0;
    if (item && *item) {
        n = version ? snprintf(buf, static_cast<size_t>(size), "%s, Firmware: 0x%04x", item, version)
                    : snprintf(buf, static_cast<size_t>(size), "%s", item);
    } else {
        const int32_t rev = element_rev(sl);
        // With neither an assembly entry nor a revision the text stays empty, even if the firmware
        // version is known.
        if (rev == FJ_NO_REVISION)
            return 0;
        n = version ? snprintf(buf, static_cast<size_t>(size), "%d, Firmware: 0x%04x", static_cast<int>(rev), version)
                    : snprintf(buf, static_cast<size_t>(size), "%d", static_cast<int>(rev));
    }
    // snprintf returns the length the full text would have had, so a cut text is reported by what
    // the buffer really holds, without the terminator.
    return n < size ? n : size - 1;
}

void fjw10g_get_max_led(element *, int32_t *count)
{
    *count = FJ_LEDS;
}

int fjw10g_get_led_description(element *, int led, char *buf, int size)
{
    // One module LED and then a DD and SP pair for each of the four ports, 1 + 2 x 4 = 9.
    // fjw10g_get_led_color depends on this order.
    static constexpr const char *names[FJ_LEDS] = {"PWR/NMS", "DD", "SP", "DD", "SP", "DD", "SP", "DD", "SP"};
    return vx520_led_description(names, led, buf, size);
}

void fjw10g_get_led_color(element *sl, int led, int32_t *colour)
{
    *colour = VX520_LED_OFF;
    if (led < 1 || led > FJ_LEDS)
        return;
    if (led == 1) {
        *colour = VX520_LED_GREEN;
        return;
    }
    // LEDs 2 and 3 belong to port 1, 4 and 5 to port 2, and 8 and 9 to port 4. The even one shows
    // diagnostics, the odd one link and presence.
    element *port = sl->children_map[led / 2];
    if (!port)
        return;
    const PortOps *ops = to_port(port)->port_ops;
    if (led % 2 == 0) {
        ddiag_result d = {};
        ops->getDDiag(port, &d);
        // Amber for a warning or an alarm, off when the SFP has no diagnostics, green for any
        // other status.
        if (d.status == DDIAG_WARNING || d.status == DDIAG_ALARM)
            *colour = VX520_LED_AMBER;
        else if (d.status != DDIAG_NOT_SUPPORTED)
            *colour = VX520_LED_GREEN;
        return;
    }
    int32_t linked = 0, present = 0;
    ops->getLinked(port, &linked);
    if (linked == LINKED_YES) {
        *colour = VX520_LED_GREEN;
        return;
    }
    // Presence is asked only when there is no link, so amber means an SFP without link and off
    // means an empty cage.
    ops->getPresent(port, &present);
    if (present)
        *colour = VX520_LED_AMBER;
}

void fjw10g_get_port_description(element *sl, int port, char *buf, int size)
{
    if (!buf || size <= 0)
        return;
    buf[0] = '\0';
    // In the other modes the text stays empty, since the input and output roles in the description
    // table hold for multicast only.
    if (fjw10g_mode(sl) == FJW10G_MODE_MULTICAST)
        default_slot_get_port_description(sl, port, buf, size);
}

}  // namespace

// ---- bit table --------------------------------------------------------------------------------------

namespace {

// One function may have several rows of different kinds, and the operation given to bitGet picks
// among them. PORT_PROTOCOL is a jumper in registers 48 and 49 and an admin field from 121 on;
// PORT_LOOPBACK is read at 41 and set at 211.
constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;
// The register stride puts port p in register reg + p - 1, the bit stride in bit b + p - 1 of one
// register. A zone row adds a stride of 2 and so uses registers 31, 33, 35 and 37.
constexpr uint32_t PORTREG = BIT_STRIDE_REG;
constexpr uint32_t PORTBIT = BIT_STRIDE_BIT;

// The index range makes the difference between the forms below: 0 for the slot, 1 to 4 for all
// ports, one port alone, or a pair such as 3 to 4 sharing a bit. A new row must choose the range
// that matches the index its callers pass.
#define FJ_ROW(f, r, b, i, m, fl) \
    {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = (m), .flags = (fl), .value = 0}
#define FJ_SLOT(f, r, b, fl) FJ_ROW(f, r, b, 0, 0, fl)
#define FJ_FIELD(f, r, b, n, fl) FJ_ROW(f, r, b, 0, 0, (fl) | bit_width(n))
#define FJ_PORT(f, r, b, fl) FJ_ROW(f, r, b, 1, FJW10G_PORTS, fl)
#define FJ_ONE(f, r, b, p, fl) FJ_ROW(f, r, b, p, p, fl)

// The DIP switches, all inverted (a switch that is on reads 0).
const BitEntry fjw10g_dip_bits[] = {
    FJ_SLOT(SLOT_MNG_DISABLE, FJ_REG_DIP1, 1, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_LIN12, FJ_REG_DIP125, 0, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_LIN34, FJ_REG_DIP125, 1, DIP | BIT_INVERT),
    FJ_SLOT(SLOT_LOOPBACK, FJ_REG_DIP1, 2, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_MODE1, FJ_REG_DIP49, 0, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_MODE2, FJ_REG_DIP49, 1, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_RESERVED1, FJ_REG_DIP48, 0, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_RESERVED2, FJ_REG_DIP48, 1, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_SPEED12, FJ_REG_DIP49, 4, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_SPEED12 + 1, FJ_REG_DIP49, 5, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_SPEED12 + 2, FJ_REG_DIP49, 6, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_SPEED12 + 3, FJ_REG_DIP49, 7, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_SPEED34, FJ_REG_DIP48, 2, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_SPEED34 + 1, FJ_REG_DIP48, 3, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_SPEED34 + 2, FJ_REG_DIP48, 4, DIP | BIT_INVERT),
    FJ_SLOT(FJ_DIP_SPEED34 + 3, FJ_REG_DIP48, 5, DIP | BIT_INVERT),
    FJ_SLOT(FUNC_END, 0, 0, 0),
};

// Some bits appear under two names: GO and busy share bit 0, being a command when written and a
// status when read. An active channel is one bit per pair, with the odd port's row inverted, so
// exactly one port of each pair reads as active. The first row brings in the switch table, and
// FUNC_END closes the list.
const BitEntry fjw10g_bits[] = {
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
     .follow = fjw10g_dip_bits},
    FJ_SLOT(PE_ENABLE, FJ_REG_PE_ENABLE, 0, CTL),
    FJ_FIELD(SPM_ENABLE, FJ_REG_PAGE, 0, 8, CTL),
    FJ_PORT(PORT_SFP_CHANGED, FJ_REG_SFP_CHANGED, 0, CTL | PORTBIT),
    FJ_PORT(FJW10G_PORT_LINK_CHANGED, FJ_REG_LINK_CHANGED, 0, CTL | PORTBIT),
    FJ_FIELD(FJW10G_SLOT_UNI_MASK, FJ_REG_UNI_MASK, 0, 4, CTL),
    FJ_PORT(PORT_PO_PRESENT, FJ_REG_PORT1, 0, ST | PORTREG | BIT_INVERT),
    FJ_PORT(PORT_RX_LOS, FJ_REG_PORT1, 3, ST | PORTREG),
    FJ_PORT(PORT_TX_FAIL, FJ_REG_PORT1, 4, ST | PORTREG),
    FJ_PORT(PORT_ENABLE, FJ_REG_PORT1, 5, CTL | PORTREG | BIT_INVERT),
    FJ_PORT(PORT_LIN, FJ_REG_PORT1, 7, CTL | PORTREG),
    FJ_ONE(FJW10G_PORT_LIN_VECTOR, FJ_LIN_VECTOR_REGS[0], 0, 1, CTL | bit_width(8)),
    FJ_ONE(FJW10G_PORT_LIN_VECTOR, FJ_LIN_VECTOR_REGS[1], 0, 2, CTL | bit_width(8)),
    FJ_ONE(FJW10G_PORT_LIN_VECTOR, FJ_LIN_VECTOR_REGS[2], 0, 3, CTL | bit_width(8)),
    FJ_ONE(FJW10G_PORT_LIN_VECTOR, FJ_LIN_VECTOR_REGS[3], 0, 4, CTL | bit_width(8)),
    FJ_PORT(PORT_SNIFFER, FJ_REG_CROSS, 0, CTL | PORTBIT),
    FJ_PORT(FJW10G_PORT_CROSS_PAIR, FJ_REG_CROSS, 4, CTL | PORTBIT),
    FJ_PORT(FJW10G_PORT_ZONE, FJ_REG_ZONE1, 0, CTL | PORTREG | bit_stride(2) | bit_width(4)),
    FJ_PORT(PORT_LOOPBACK, FJ_REG_LOOPBACK_STATE, 0, ST | PORTBIT),
    FJ_ROW(PORT_PROTOCOL, FJ_REG_DIP48, 2, 3, 4, DIP | bit_width(4)),
    FJ_ROW(PORT_PROTOCOL, FJ_REG_DIP49, 4, 1, 2, DIP | bit_width(4)),
    FJ_PORT(PORT_ENABLE, FJ_REG_ENABLED, 0, ST | PORTBIT | BIT_INVERT),
    FJ_PORT(PORT_PROTOCOL, FJ_REG_PROTOCOL1, 0, CTL | PORTREG | bit_width(6)),
    FJ_ROW(PORT_LIN, FJ_REG_DIP125, 0, 1, 2, DIP),
    FJ_ROW(PORT_LIN, FJ_REG_DIP125, 1, 3, 4, DIP),
    FJ_FIELD(FJW10G_PE_PORT_SELECT, FJ_REG_PE_SELECT, 1, 2, CTL),
    FJ_FIELD(PE_REG_I2CDEVID, FJ_REG_PE_DEVID, 0, 8, CTL),
    FJ_FIELD(PE_REG_I2COFFSET, FJ_REG_PE_OFFSET, 0, 8, CTL),
    FJ_FIELD(PE_REG_I2CSIZE, FJ_REG_PE_SIZE, 0, 8, CTL),
    FJ_SLOT(PE_BUSY, FJ_REG_PE, 0, CTL),
    FJ_SLOT(PE_GO, FJ_REG_PE, 0, CTL),
    FJ_SLOT(PE_FAIL, FJ_REG_PE, 3, CTL),
    FJ_SLOT(PE_FAILDEVID, FJ_REG_PE, 4, CTL),
    FJ_SLOT(PE_BUSREQ, FJ_REG_PE, 6, CTL),
    FJ_SLOT(PE_BUSGNT, FJ_REG_PE, 7, ST),
    FJ_FIELD(FJW10G_PRIV_259, FJ_REG_203, 0, 8, CTL),
    FJ_PORT(PORT_LOOPBACK, FJ_REG_LOOPBACK, 0, CTL | PORTBIT),
    FJ_SLOT(FJW10G_SLOT_PROTO_BUSY, FJ_REG_PROTO, 7, ST),
    FJ_ONE(PORT_ACTIVE_CHANNEL_A, FJ_REG_ACTIVE_A, 4, 1, ST | BIT_INVERT),
    FJ_ONE(PORT_ACTIVE_CHANNEL_A, FJ_REG_ACTIVE_A, 4, 2, ST),
    FJ_ONE(PORT_ACTIVE_CHANNEL_A, FJ_REG_ACTIVE_B, 4, 3, ST | BIT_INVERT),
    FJ_ONE(PORT_ACTIVE_CHANNEL_A, FJ_REG_ACTIVE_B, 4, 4, ST),
    FJ_FIELD(PORT_ACTIVE_CHANNEL_A, FJ_REG_ACTIVE_SET, 0, 4, CTL),
    FJ_ROW(FJW10G_SLOT_PAIR_REDUNDANT, FJ_REG_PAIR_REDUNDANT, 0, 1, 2, CTL),
    FJ_ROW(FJW10G_SLOT_PAIR_REDUNDANT, FJ_REG_PAIR_REDUNDANT, 1, 3, 4, CTL),
    FJ_FIELD(FJW10G_EDC_DATA_LO, FJ_REG_EDC_LO, 0, 8, CTL),
    FJ_FIELD(FJW10G_EDC_DATA_HI, FJ_REG_EDC_HI, 0, 8, CTL),
    FJ_FIELD(FJW10G_EDC_MMD, FJ_REG_EDC_MMD, 0, 5, CTL),
    FJ_FIELD(FJW10G_EDC_CHANNEL, FJ_REG_EDC_CHANNEL, 0, 2, CTL),
    FJ_SLOT(FJW10G_EDC_GO, FJ_REG_EDC, 0, CTL),
    FJ_SLOT(FJW10G_EDC_BUSY, FJ_REG_EDC, 0, CTL),
    FJ_SLOT(FJW10G_EDC_ERROR, FJ_REG_EDC, 2, ST),
    FJ_FIELD(FJW10G_EDC_OP, FJ_REG_EDC, 3, 2, CTL),
    FJ_SLOT(FJW10G_EDC_BUS_REQ, FJ_REG_EDC, 6, CTL),
    FJ_SLOT(FJW10G_EDC_BUS_GNT, FJ_REG_EDC, 7, ST),
    FJ_FIELD(FJW10G_EDC_READ_HI, FJ_REG_EDC_READ_HI, 0, 8, ST),
    FJ_FIELD(FJW10G_EDC_READ_LO, FJ_REG_EDC_READ_LO, 0, 8, ST),
    FJ_SLOT(HW_CONFIGURED, FJ_REG_MARK, 4, CTL),
    FJ_SLOT(FJW10G_SLOT_PROTO_DONE, FJ_REG_MARK, 5, CTL),
    FJ_FIELD(FJW10G_FPGA_VERSION_HI, FJ_REG_VERSION_HI, 0, 8, ST),
    FJ_FIELD(FJW10G_FPGA_VERSION_LO, FJ_REG_VERSION_LO, 0, 8, ST),
    FJ_SLOT(FUNC_END, 0, 0, 0),
};

#undef FJ_ONE
#undef FJ_PORT
#undef FJ_FIELD
#undef FJ_SLOT
#undef FJ_ROW

// One row per switch in the order F1 to F16. The function numbers tie each row to its bit in
// fjw10g_dip_bits, so FJ_DIP_SPEED12 + 3 = 233 is switch F12.
const dip_row fjw10g_dip_rows[] = {
    {SLOT_MNG_DISABLE, 1, "Unmanaged", "Managed", "F1", "SW1_1: NM Mgmt"},
    {FJ_DIP_LIN12, 0, "Disable", "Enable", "F2", "SW1_2: Ports 1 & 2 LIN"},
    {FJ_DIP_LIN34, 0, "Disable", "Enable", "F3", "SW1_3: Ports 3 & 4 LIN"},
    {SLOT_LOOPBACK, 0, "Disable", "Enable", "F4", "SW1_4: Loopback"},
    {FJ_DIP_MODE1, 0, "Off", "On", "F5", "SW1_5: Mode 1"},
    {FJ_DIP_MODE2, 0, "Off", "On", "F6", "SW1_6: Mode 2"},
    {FJ_DIP_RESERVED1, 0, "Off", "On", "F7", "SW1_7: Reserved"},
    {FJ_DIP_RESERVED2, 0, "Off", "On", "F8", "SW1_8: Reserved"},
    {FJ_DIP_SPEED12, 0, "Off", "On", "F9", "SW2_1: Ports 1 & 2 Speed 1"},
    {FJ_DIP_SPEED12 + 1, 0, "Off", "On", "F10", "SW2_2: Ports 1 & 2 Speed 2"},
    {FJ_DIP_SPEED12 + 2, 0, "Off", "On", "F11", "SW2_3: Ports 1 & 2 Speed 3"},
    {FJ_DIP_SPEED12 + 3, 0, "Off", "On", "F12", "SW2_4: Ports 1 & 2 Speed 4"},
    {FJ_DIP_SPEED34, 0, "Off", "On", "F13", "SW2_5: Ports 3 & 4 Speed 1"},
    {FJ_DIP_SPEED34 + 1, 0, "Off", "On", "F14", "SW2_6: Ports 3 & 4 Speed 2"},
    {FJ_DIP_SPEED34 + 2, 0, "Off", "On", "F15", "SW2_7: Ports 3 & 4 Speed 3"},
    {FJ_DIP_SPEED34 + 3, 0, "Off", "On", "F16", "SW2_8: Ports 3 & 4 Speed 4"},
};
static_assert(std::size(fjw10g_dip_rows) == 16);

// The entry with port 0 ends the list, as real ports count from 1.
const port_description fjw10g_descriptions[] = {
    {1, "INPUT/OUTPUT"}, {2, "OUTPUT"}, {3, "OUTPUT"}, {4, "OUTPUT"}, {0, nullptr},
};

// The default table is copied, then the common SFP set is filled in, and this module's own
// functions come last. A fill placed after them could put the common versions back.
const ElementOps fjw10g_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    sg_port_elem_ops_fill(&ops);
    ops.plugin = vx520_fjw10g_port_plugin;
    ops.poll = vx520_fjw10g_port_poll;
    ops.i2c = fjw10g_port_i2c;
    return ops;
}();

// The zone and PRBS parts are filled in last, so where they set an operation that is also set
// above, theirs is the one used.
const PortOps fjw10g_port_ops = [] {
    PortOps ops = default_gport_ops;
    default_asbt_port_ops_fill(&ops);
    ops.getSpeed = fjw10g_get_speed;
    ops.setAutoNegotiation = port_set_not_supported;
    ops.getProto = fjw10g_get_proto;
    ops.setProto = fjw10g_set_proto;
    ops.getProtoCapabilities = fjw10g_get_proto_capabilities;
    ops.getPluggablesData = fjw10g_get_pluggables_data;
    ops.setPluggablesData = fjw10g_set_pluggables_data;
    vx520_fjw10g_zone_ops_fill(&ops);
    fjw10g_prbs_ops_fill(&ops);
    return ops;
}();

const port_driver fjw10g_port_driver = {.elem_ops = &fjw10g_port_elem_ops, .port_ops = &fjw10g_port_ops};

// Ties the port driver to code 125, and the PORT_OVERRIDE_END row closes the list.
const port_override fjw10g_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = FJ_CODE_SFP, .driver = &fjw10g_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// hardware_setup points at the init variant, which restarts the whole protocol loading. The
// single-step function is called from there and from the poll, and must not be put here in its
// place: it would act on whatever state the machine happens to be in.
const ElementOps fjw10g_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    vx520_pe_slot_elem_ops_fill(&ops);
    ops.con_open = s3an_pe_slot_con_open;
    ops.con_close = s3an_pe_slot_con_close;
    ops.plugin = vx520_fjw10g_slot_plugin;
    ops.plugout = vx520_fjw10g_slot_plugout;
    ops.poll = vx520_fjw10g_slot_poll;
    ops.hardware_setup = vx520_fjw10g_slot_hardware_setup_init;
    ops.getNVAreaBanks = s3an_get_nvarea_banks;
    ops.getNVArea = s3an_get_nvarea;
    ops.setNVArea = s3an_set_nvarea;
    ops.get_nv_area_info = s3an_get_nv_area_info;
    ops.loader_cmd = s3an_loader_cmd;
    ops.kid_same_group = vx520_fjw10g_kid_same_group;
    return ops;
}();

// Like the element tables, a copy of the defaults with this module's functions laid over it;
// operations not named here keep their default behaviour.
const SlotOps fjw10g_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = s3an_slot_set_reset;
    ops.getUpgradable = s3an_slot_get_upgradable;
    ops.getReset = fjw10g_get_reset;
    ops.getOperationType = fjw10g_get_operation_type;
    ops.getRedundancy = fjw10g_get_redundancy;
    ops.getHardwareRevision = fjw10g_get_hardware_revision;
    ops.getLedColor = fjw10g_get_led_color;
    ops.getLedDescription = fjw10g_get_led_description;
    ops.getMaxLed = fjw10g_get_max_led;
    ops.getPortDescription = fjw10g_get_port_description;
    return ops;
}();

}  // namespace

// All 256 registers are declared as outputs and none as inputs, so status bits also live in the
// pout bank. That is why the poll refreshes pout registers explicitly. The switch count comes from
// the table's size and follows it without further change.
const slot_driver vx520_fjw10g_driver = {
    .reset = 2,
    .operation_type = 4,
    .portmap_variant = 0,
    .led_count = 0,
    .port_data_rows = 0,
    .model_suffix = 0,
    .pout_count = FJ_REGS,
    .pin_count = 0,
    .slot_ops = &fjw10g_slot_ops,
    .elem_ops = &fjw10g_slot_elem_ops,
    .bits = fjw10g_bits,
    .overrides = fjw10g_overrides,
    .descriptions = fjw10g_descriptions,
    .firmware = nullptr,
    .dip_rows = fjw10g_dip_rows,
    .dip_count = static_cast<int32_t>(std::size(fjw10g_dip_rows)),
};
