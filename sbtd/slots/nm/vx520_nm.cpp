// The management module's own slot driver (board ids 457, 458 and 459,
// vx520_nm_driver): the module as a slot of up to four ports, its LEDs,
// its configured mark, its two boot-image banks, and its Ethernet ports
// mapped onto the module's five-port switch chip.  Port 1 of every variant
// is the RS-232 console without a switch port; the others are RJ-45 ports
// driven through the chip's registers and SFP cages driven by the pluggable
// port driver plus the chip.
//
// The chip's port control and status registers are mirrored in `pmem`
// (three 16-bit registers per port) so that the bit tables reach them: a
// poll writes the dirty control registers back over SPI, then reads all
// three again.  Switch tables, port states and frames are the spanning-tree
// daemon's (nm_kendin); this file leaves them alone.
#include "sbtd/slots/nm/vx520_nm.h"

#include "libbuslink/buslink.h"
#include "libhearth/env.h"
#include "libhearth/fpgaimg.h"
#include "libhearth/hearth.h"
#include "libhearth/rawsock.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"

#include "sbtd/core/slot_ops.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/ports/sfp_ddiag.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/slots/nm/nm_kendin.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr const char *NM_SRC = "slots/vx520-nm";

// ---- management FPGA (pout, 8-bit registers) ----
constexpr int32_t NM_REG_CAGE_SP4 = 17;  // cage of switch port 4: bit 0 present, 1 no signal, 3 tx disable
constexpr int32_t NM_REG_CAGE_SP5 = 18;  // cage of switch port 5, the same bits
constexpr int32_t NM_REG_DD_LEDS = 24;   // SFP diagnostics LEDs
constexpr int32_t NM_REG_SLOT_LEDS = 25; // active low
constexpr int32_t NM_REG_MARK = 77;
constexpr uint8_t NM_MARK_BIT = 0x01;    // the configured mark
constexpr uint32_t NM_CAGE_PRESENT_BIT = 0, NM_CAGE_NO_SIGNAL_BIT = 1, NM_CAGE_TX_DISABLE_BIT = 3;
constexpr uint32_t NM_ALARM_LED_BIT = 4, NM_PWR_LED_BIT = 5;

// ---- switch chip on SPI chip 0 ----
constexpr uint32_t NM_SWITCH_CHIP = 0;
// The chip is addressed by switch port, not by slot port: a register is 16 * s plus its offset.
// Port 3 of board 457 sits on switch port 4, so its control 5 is 64 + 12 = 76 and its status 64 +
// 14 = 78.
constexpr int32_t NM_SW_PORT_BLOCK = 16;  // registers of port s start at 16 s
constexpr int32_t NM_SW_CTRL5 = 12;       // auto-negotiation, forced mode, advertisement
constexpr int32_t NM_SW_CTRL6 = 13;       // transmit disable, MDI
constexpr int32_t NM_SW_STATUS = 14;      // read only
constexpr uint32_t NM_CTRL5_ANEG_DISABLE_BIT = 7, NM_CTRL5_FORCE_100_BIT = 6, NM_CTRL5_FORCE_FULL_BIT = 5;
constexpr uint32_t NM_CTRL6_TX_DISABLE_BIT = 6, NM_CTRL6_MDI_AUTO_OFF_BIT = 2, NM_CTRL6_FORCE_MDI_BIT = 1;
constexpr uint32_t NM_STATUS_MDIX_BIT = 7, NM_STATUS_LINK_BIT = 5;
// Ability bits of control 5 and the status alike.
constexpr uint32_t NM_AB_10_HALF = 0x01, NM_AB_10_FULL = 0x02, NM_AB_100_HALF = 0x04, NM_AB_100_FULL = 0x08;
constexpr uint32_t NM_AB_PAUSE = 0x10;
// Cuts the AND of control 5 and status down to the abilities. The higher bits mean different
// things in the two registers (bit 5 is forced full duplex in one, link in the other) and must not
// be compared.
constexpr uint32_t NM_AB_MASK = 0x1F;

// ---- pmem: three registers per port mirroring control 5, control 6, status ----
constexpr int NM_PORTS = 4;
constexpr int32_t NM_PMEM_PER_PORT = 3;
// Registers 0 to 11. Port 1 has its three as well, though the console never uses them; the gap
// keeps nm_pmem_reg a plain multiplication.
constexpr int32_t NM_PMEM_REGS = NM_PORTS * NM_PMEM_PER_PORT;
constexpr int32_t NM_PMEM_WIDTH = 16;
constexpr int32_t NM_PMEM_CTRL5 = 0, NM_PMEM_CTRL6 = 1, NM_PMEM_STATUS = 2;
constexpr int32_t NM_PMEM_SP2 = NM_PMEM_PER_PORT;  // port 2's block, the first with a switch port
// The chip register each of a port's pmem registers mirrors.
constexpr int32_t nm_mirrored[NM_PMEM_PER_PORT] = {NM_SW_CTRL5, NM_SW_CTRL6, NM_SW_STATUS};

// The auto-negotiation advertisement byte of the tables: bits 0-3 the
// abilities, bit 6 pause (bit 4 of control 5).
constexpr uint8_t NM_AD_ABILITIES = 0x0F;
constexpr uint8_t NM_AD_PAUSE = 0x40;
constexpr uint8_t NM_AD_REFUSED = 0xB0;  // bits 4, 5, 7
// The exact complement of NM_AD_REFUSED: 0x4F | 0xB0 is 0xFF and no bit is in both. Change the two
// together, or the setter would refuse a bit that is reported as editable.
constexpr uint8_t NM_AD_EDITABLE = 0x4F;
constexpr int NM_AD_PAUSE_SHIFT = 2;     // control 5 bit 4 <-> advertisement bit 6

// Port codes of the map.
constexpr uint32_t NM_CODE_RS232 = 87;
constexpr uint32_t NM_CODE_RJ45 = 1;
constexpr uint32_t NM_CODE_SFP = 125;

// Values of the port tables.
constexpr int32_t NM_SPEED_OTHER = 1, NM_SPEED_10 = 2, NM_SPEED_100 = 3;
constexpr int32_t NM_DUPLEX_OTHER = 1, NM_DUPLEX_HALF = 2, NM_DUPLEX_FULL = 3;
constexpr int32_t NM_MDI = 2, NM_MDIX = 3, NM_MDI_AUTO = 4;
constexpr int32_t NM_LED_OFF = 1, NM_LED_GREEN = 2, NM_LED_AMBER = 3, NM_LED_OTHER = 4;
constexpr int NM_LINK_MASK_PORTS = 8;

constexpr int NM_BANKS = 2;
constexpr size_t NM_IMAGE_NAME_SIZE = sizeof(uimage_header::name);
constexpr int NM_TEXT_MAX = LOADER_TEXT_SIZE - 1;
constexpr const char *NM_MAC_IF = "eth0";
constexpr int NM_MAC_SIZE = 6;

// SFP pluggable areas: device and offset.
struct nm_sfp_area {
    uint32_t dev;
    int32_t offset;
};
// Indexed by the area number nm_sfp_get_pluggables_data receives, so the order matters to callers.
// Area 2, for example, starts at byte 96 of device 0x50.
constexpr nm_sfp_area nm_sfp_areas[] = {{0x50, 0}, {0x50, 64}, {0x50, 96}, {0x51, 0}};

// ---- helpers ----------------------------------------------------------------------------------

int32_t nm_board(const element *slot)
{
    return element_idc(slot);
}

// Port operations receive the port element, but the bit tables and pmem belong to the slot above
// it. Both asserts must hold before the parent is used as a slot.
element *nm_slot_of(element *port)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    SB_ASSERT(port->parent && port->parent->type == ELEMENT_SLOT);
    return port->parent;
}

// Answers -1 both for a port the board does not have and for the console, whose row carries -1.
// Callers therefore need just one test, s < 0, to leave out ports without chip registers.
int32_t nm_switch_port(element *slot, int32_t port)
{
    const vx520_nm_port_map_row *row = vx520_nm_find_port(nm_board(slot), port);
    return row ? row->switch_port : -1;
}

// Port 2's control 5 is 3 * 1 + 0 = 3 and port 4's status 3 * 3 + 2 = 11, the last register. The
// port is not checked here: callers must have it within 1 to NM_PORTS, or the index leaves the
// image.
constexpr int32_t nm_pmem_reg(int32_t port, int32_t which)
{
    return NM_PMEM_PER_PORT * (port - 1) + which;
}

// A mirrored chip register of a port, 0 when the port has no switch port.
uint32_t nm_mirror(element *slot, int32_t port, int32_t which)
{
    // The range test comes before nm_pmem_reg because that does no checking of its own. A 0 result
    // reads as "no ability, no link", so callers need no separate error path.
    if (!slot->pmem || port < 1 || port > NM_PORTS || nm_switch_port(slot, port) < 0)
        return 0;
    return getReg(slot->pmem, nm_pmem_reg(port, which));
}

// Moves exactly one byte, the width of the chip's registers, although pmem holds them in 16 bits.
// Success is a return of 1, the value both callers compare with; anything else counts as failed.
int nm_spi(bool write, int32_t reg, uint8_t *byte)
{
    spi_cmd c = {NM_SWITCH_CHIP, write ? SPI_F_WRITE : 0u, static_cast<uint32_t>(reg), 1, byte};
    return spi_access(&c);
}

// The dirty control registers go to the chip; a failed write stays dirty
// and is tried again at the next write-back.
void nm_switch_write_back(element *e)
{
    if (!e->pmem)
        return;
    // Bounded by NM_PORTS as well as by the slot's children, since pmem has blocks for four ports
    // only. The index k selects the pmem block while s selects the chip block; the two numbers
    // differ on most ports.
    for (int32_t k = 1; k <= e->nmaxchildren && k <= NM_PORTS; k++) {
        int32_t s = nm_switch_port(e, k);
        if (s < 0)
            continue;
        // The status register is left out because it is read only.
        for (int32_t which : {NM_PMEM_CTRL5, NM_PMEM_CTRL6}) {
            int32_t rn = nm_pmem_reg(k, which);
            if (!(e->pmem->dirty[rn] & REG_DIRTY_WRITE))
                continue;
            int32_t reg = NM_SW_PORT_BLOCK * s + nm_mirrored[which];
            uint8_t v = static_cast<uint8_t>(getReg(e->pmem, rn));
            // Only the write flag is cleared, and only after the chip took the byte. Other flags
            // in the same dirty byte survive.
            if (nm_spi(true, reg, &v) == 1)
                e->pmem->dirty[rn] &= static_cast<uint8_t>(~REG_DIRTY_WRITE);
            else
                sbmlog(LOG_DEBUG, nullptr, "woops, SPI write failed: %d, %d: %x\n", static_cast<int>(s),
                       static_cast<int>(reg), static_cast<unsigned>(v));
        }
    }
}

// Control 5, control 6 and the status of each switch port into the image;
// a failed read keeps the old value.  A control register whose write is
// still to be retried keeps the setting: the chip's stale value read over
// it would be what the retry writes.
void nm_switch_read(element *e)
{
    if (!e->pmem)
        return;
    for (int32_t k = 1; k <= e->nmaxchildren && k <= NM_PORTS; k++) {
        int32_t s = nm_switch_port(e, k);
        if (s < 0)
            continue;
        for (int32_t which : {NM_PMEM_CTRL5, NM_PMEM_CTRL6, NM_PMEM_STATUS}) {
            // This is also why the poll has to write back before it reads: a register still
            // flagged here is skipped and keeps its pending value until a write-back succeeds.
            if (e->pmem->dirty[nm_pmem_reg(k, which)] & REG_DIRTY_WRITE)
                continue;
            int32_t reg = NM_SW_PORT_BLOCK * s + nm_mirrored[which];
            uint8_t v = 0;
            if (nm_spi(false, reg, &v) == 1)
                __setReg(e->pmem, nm_pmem_reg(k, which), v);
            else
                sbmlog(LOG_DEBUG, nullptr, "woops, SPI read failed: %d, %d\n", static_cast<int>(s),
                       static_cast<int>(reg));
        }
    }
}

// The cases have to match the boards in vx520_nm_port_map. A board without a case gets nullptr,
// which makes vx520nm_slot_plugin fail.
const BitEntry *nm_bits_of(int32_t board)
{
    switch (board) {
    case 457: return vx520_nm_457_bits;
    case 458: return vx520_nm_458_bits;
    case 459: return vx520_nm_459_bits;
    default: return nullptr;
    }
}

// Takes the logical state: the LED rows are inverted, so on = 1 clears the active-low bit in
// register 25. Needs e->bits to be compiled already, which is why plug-in calls it after
// installing the table.
void nm_set_led(element *e, uint32_t func, uint32_t on)
{
    bitSet(e, func, 0, on, SET_OP_COMMIT);
    generic_reg_flush(e);
}

// Read, modify, write, so the other seven bits of the register survive: 0x81 with clear = 0x01
// becomes 0x80. A failed read returns before the write, otherwise b = 0 would wipe those bits. A
// bit passed in both masks ends up set, because set is applied last.
int nm_mark_write(uint8_t set, uint8_t clear)
{
    uint8_t b = 0;
    int rc = nmtv_fpga_access(0, &b, NM_REG_MARK, 1);
    if (rc != 0)
        return rc;
    b = static_cast<uint8_t>((b & ~clear) | set);
    return nmtv_fpga_access(I2C_F_WRITE, &b, NM_REG_MARK, 1);
}

// ---- element operations of the slot ---------------------------------------------------------------

void vx520nm_set_mark(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    nm_mark_write(NM_MARK_BIT, 0);
}

void vx520nm_clear_mark(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    nm_mark_write(0, NM_MARK_BIT);
}

int vx520nm_get_nvarea_banks(element *, int32_t *value, int)
{
    *value = NM_BANKS;
    return 0;
}

int vx520nm_get_nvarea(element *, int32_t *value, int)
{
    *value = 0;
    return 0;
}

// The image name "description:version" of a header into a row; a name
// without ":" is all description and leaves the version alone.
void nm_split_image_name(const uimage_header &h, nv_bank_info *row)
{
    // One byte longer than the header field and zeroed, because a name that fills the whole field
    // has no terminator of its own; strchr and the prints below depend on the extra zero.
    char name[NM_IMAGE_NAME_SIZE + 1] = {};
    memcpy(name, h.name, NM_IMAGE_NAME_SIZE);
    // The first colon splits, so later ones stay in the version: "boot:1.4:b" gives the
    // description "boot" and the version "1.4:b".
    char *colon = strchr(name, ':');
    if (!colon) {
        snprintf(row->Descr, sizeof row->Descr, "%.*s", NM_TEXT_MAX, name);
        return;
    }
    *colon = '\0';
    snprintf(row->Descr, sizeof row->Descr, "%.*s", NM_TEXT_MAX, name);
    snprintf(row->Version, sizeof row->Version, "%.*s", NM_TEXT_MAX, colon + 1);
    chomp(row->Version);
}

// Fills one row per boot image, bank 1 the primary and bank 2 the backup. The caller must pass
// exactly NM_BANKS rows; any other count or a null array gets 0 and nothing is written.
int vx520nm_get_nv_area_info(element *e, nv_bank_info *rows, int count)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    struct bank {
        const char *path;
        const char *sim_path;
        uint32_t status;
    };
    // The array index is the bank number less one, so the order of these entries decides which
    // file is reported as bank 1. The second path of each is relative and used under simulation.
    static constexpr bank banks[NM_BANKS] = {
        {"/flash/uImage.initrd", "uImage.initrd", NV_BANK_PRIMARY},
        {"/flash/uImage.initrd.1", "uImage.initrd.1", NV_BANK_BACKUP},
    };
    if (count != NM_BANKS || !rows)
        return 0;
    for (int i = 0; i < NM_BANKS; i++) {
        nv_bank_info *row = &rows[i];
        row->Bank = static_cast<uint32_t>(i + 1);
        row->Cksum = 0;
        uimage_header h;
        // A bank whose header cannot be read still counts in the result: its row has the bank
        // number and checksum 0, while status and texts keep what the caller had put there.
        if (uimage_get_header(is_simulation() ? banks[i].sim_path : banks[i].path, &h) != 0)
            continue;
        row->Status = banks[i].status;
        // Taken from the image header as stored; the image data is not summed here.
        row->Cksum = h.dcrc;
        nm_split_image_name(h, row);
    }
    return NM_BANKS;
}

// ---- slot operations ----------------------------------------------------------------------------

// The address's read error is answered (with length 0) rather than hidden.
int vx520nm_get_mac_address(element *e, MIB_OctetString *value, int)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    uint8_t mac[NM_MAC_SIZE];
    // Set before anything can fail, so each early return leaves an empty value instead of a stale
    // length.
    value->cur_len = 0;
    int rc = eth_get_mac_address(NM_MAC_IF, mac);
    if (rc != 0)
        return rc;
    // A buffer under six bytes is refused rather than filled with part of the address.
    if (value->max_len < NM_MAC_SIZE)
        return CSL_REFUSED;
    memcpy(value->data, mac, NM_MAC_SIZE);
    value->cur_len = NM_MAC_SIZE;
    return 0;
}

// The module's serial number is the MAC address of eth0 as twelve lower-case hex digits without
// separators; a byte 0x0a prints as "0a", so the length never varies. It takes 13 bytes with the
// terminator, and a shorter buffer gets a truncated text. Returns 0 on success, not the length.
int vx520nm_get_serial_num(element *e, char *buf, int size)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    if (!buf || size <= 0)
        return 0;
    buf[0] = '\0';
    uint8_t m[NM_MAC_SIZE];
    int rc = eth_get_mac_address(NM_MAC_IF, m);
    if (rc != 0)
        return rc;
    snprintf(buf, static_cast<size_t>(size), "%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
}

int vx520nm_get_hardware_revision(element *e, char *buf, int size)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    if (!buf || size <= 0)
        return 0;
    // Unlike the serial number this returns snprintf's result, the length the full text needs,
    // which can be size or more when the buffer was too short.
    return snprintf(buf, static_cast<size_t>(size), "%d, Firmware:%s", static_cast<int>(element_rev(e)),
                    get_short_version());
}

// One LED for the slot plus two for each port with a switch port: 1 + 3 * 2 = 7 on boards 457 and
// 458, 1 + 2 = 3 on 459. The count doubles as the highest LED number because the switch ports of
// each board follow on from port 2 without a gap.
void vx520nm_get_max_led(element *e, int32_t *count)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    int32_t board = nm_board(e);
    int32_t n = 1;
    for (int i = 0; i < vx520_nm_port_map_size; i++)
        if (vx520_nm_port_map[i].board_id == board && vx520_nm_port_map[i].switch_port >= 0)
            n += 2;
    *count = n;
}

// The port code of LED n's port (LEDs 2k and 2k+1 are port k+1's), 0 none.
uint32_t nm_led_port_code(element *e, int led, int32_t *port)
{
    *port = led / 2 + 1;
    // LED 7 gives 7 / 2 + 1 = port 4. LEDs 0 and 1 would both come out as port 1, the console, so
    // the callers ask only for led > 1.
    const vx520_nm_port_map_row *row = vx520_nm_find_port(nm_board(e), *port);
    return row ? row->override.code : 0;
}

int vx520nm_get_led_description(element *e, int led, char *buf, int size)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    if (led == 1)
        return bounded_text(buf, size, "PWR/NMS");
    // An LED number below 1 keeps code 0, as does one whose port is not in the map (LED 4 on board
    // 459 is port 3); both fall through to the "unknown" text.
    int32_t port = 0;
    uint32_t code = led > 1 ? nm_led_port_code(e, led, &port) : 0;
    bool even = led % 2 == 0;
    if (code == NM_CODE_RJ45)
        return bounded_text(buf, size, even ? "Link/Act" : "Speed");
    if (code == NM_CODE_SFP)
        return bounded_text(buf, size, even ? "DD" : "SP");
    char text[32];
    snprintf(text, sizeof text, "<unknown LED %d>", led);
    return bounded_text(buf, size, text);
}

// False means either another value or a failed read, so asking for 0 is not the negation of asking
// for 1. The colour code below depends on this: an unreadable row takes the same branch as a value
// that differs from the wanted one.
bool nm_bit_is(element *e, uint32_t func, int32_t idx, int get_op, uint32_t want)
{
    uint32_t v = 0;
    return bitGet(e, func, idx, &v, get_op) == 0 && v == want;
}

// Works the colour out from register bits and port state. LED 1 combines the power and alarm bits;
// an RJ-45 pair shows link and speed; an SFP pair shows the diagnostics LED and the state of the
// cage. Unknown LEDs stay off, the value set first.
void vx520nm_get_led_color(element *e, int led, int32_t *colour)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    *colour = NM_LED_OFF;
    if (led == 1) {
        bool pwr = nm_bit_is(e, SLOT_PWR_LED, 0, GET_OP_ADMIN, 1);
        bool alarm = nm_bit_is(e, SLOT_ALARM_LED, 0, GET_OP_ADMIN, 1);
        *colour = pwr && alarm ? NM_LED_OTHER : pwr ? NM_LED_GREEN : alarm ? NM_LED_AMBER : NM_LED_OFF;
        return;
    }
    int32_t port = 0;
    uint32_t code = led > 1 ? nm_led_port_code(e, led, &port) : 0;
    bool even = led % 2 == 0;
    if (code == NM_CODE_RJ45) {
        bool link = nm_bit_is(e, PORT_LINK, port, GET_OP_OPER, 1);
        if (even) {
            *colour = link ? NM_LED_GREEN : NM_LED_OFF;
            return;
        }
        // The speed is asked of the port through its own operations, so on a negotiating port it
        // is the negotiated one. The LED is amber at 100 Mb/s with link; at 10 Mb/s, without link
        // or without a port element it stays off.
        element *p = findChild(e, port, ELEMENT_PORT, 0);
        int32_t speed = 0;
        if (p && link && to_port(p)->port_ops && to_port(p)->port_ops->getSpeed(p, &speed, GET_OP_OPER) == 0 &&
            speed == NM_SPEED_100)
            *colour = NM_LED_AMBER;
    } else if (code == NM_CODE_SFP) {
        // The diagnostics LED has an on bit and a colour bit; the colour bit counts only once the
        // LED is not off.
        if (even) {
            if (nm_bit_is(e, PORT_DD_LED_ON, port, GET_OP_ADMIN, 0))
                *colour = NM_LED_OFF;
            else
                *colour = nm_bit_is(e, PORT_DD_LED_YELLOW, port, GET_OP_ADMIN, 1) ? NM_LED_AMBER : NM_LED_GREEN;
        } else {
            // An empty cage is dark. With a module in it, green means a signal is received and
            // amber that it is not.
            if (nm_bit_is(e, PORT_PO_PRESENT, port, GET_OP_OPER, 0))
                *colour = NM_LED_OFF;
            else
                *colour = nm_bit_is(e, PORT_SD, port, GET_OP_OPER, 1) ? NM_LED_GREEN : NM_LED_AMBER;
        }
    }
}

const port_override *vx520nm_get_port_driver(element *e, int, int port)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    const vx520_nm_port_map_row *row = vx520_nm_find_port(nm_board(e), port);
    // A port without a row is a programming error here, not an answer: port 3 of board 459 would
    // trip this. The console does have a row, with a null driver. The result points into the
    // constant map, so the caller neither copies nor frees it.
    SB_ASSERT_SRC_TEXT(NM_SRC, row, "row");
    return &row->override;
}

// ---- port operations --------------------------------------------------------------------------

// The abilities both ends share, when the port negotiates and the
// operational value is asked for.
bool nm_rj45_negotiated(element *e, int get_op, uint32_t *common)
{
    // PORT_PHY_ANEG is tried only when the table cannot answer PORT_ANEG. On false, *common is
    // left untouched and the speed and duplex getters use the default port functions instead, as
    // they do for administrative values.
    element *sl = nm_slot_of(e);
    uint32_t aneg = 0;
    if (bitGet(sl, PORT_ANEG, e->id, &aneg, GET_OP_OPER) != 0 &&
        bitGet(sl, PORT_PHY_ANEG, e->id, &aneg, GET_OP_OPER) != 0)
        return false;
    if (!aneg || get_op != GET_OP_OPER)
        return false;
    *common = nm_mirror(sl, e->id, NM_PMEM_CTRL5) & nm_mirror(sl, e->id, NM_PMEM_STATUS) & NM_AB_MASK;
    return true;
}

int nm_sfp_speed_or_duplex(element *e, int32_t *value, int)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    *value = NM_SPEED_100;  // 100 Mb/s, full duplex: both 3
    return 0;
}

// The administrative value can be "automatic", so that bit is looked at first; the operational one
// goes straight to the selection, which is what the link really uses. If the table has no row for
// a question, the port answers as one without the setting.
int nm_rj45_get_mdi_pinout(element *e, int32_t *value, int get_op)
{
    element *sl = nm_slot_of(e);
    uint32_t v = 0;
    if (get_op == GET_OP_ADMIN) {
        if (bitGet(sl, PORT_MDI_AUTO, e->id, &v, get_op) != 0)
            return port_get_not_supported_MDIPinout(e, value, get_op);
        if (v == 1) {
            *value = NM_MDI_AUTO;
            return 0;
        }
    }
    if (bitGet(sl, PORT_MDI_SEL, e->id, &v, get_op) != 0)
        return port_get_not_supported_MDIPinout(e, value, get_op);
    *value = v == 1 ? NM_MDI : NM_MDIX;
    return 0;
}

int nm_rj45_set_mdi_pinout(element *e, int32_t value, int set_op)
{
    element *sl = nm_slot_of(e);
    if (!is_manageable(e))
        return CSL_REFUSED;
    // Asked only whether the setting exists, so value is not looked at; the manageable test above
    // still applies.
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    uint32_t automatic, select;
    // Runs before the operation is examined, so a value outside the three is refused even by an
    // operation that would store nothing.
    switch (value) {
    case NM_MDI: automatic = 0, select = 1; break;
    case NM_MDIX: automatic = 0, select = 0; break;
    case NM_MDI_AUTO: automatic = 1, select = 0; break;
    default: return CSL_REFUSED;
    }
    if (set_op != SET_OP_CACHE && set_op != SET_OP_COMMIT)
        return 0;
    // The automatic bit goes first and the selection follows only if that worked and automatic is
    // off. For automatic the old selection stays in the register, where it has no effect.
    int rc = bitSet(sl, PORT_MDI_AUTO, e->id, automatic, set_op);
    if (rc == 0 && automatic == 0)
        rc = bitSet(sl, PORT_MDI_SEL, e->id, select, set_op);
    return rc;
}

int nm_rj45_get_autoneg_editable(element *e, MIB_OctetString *value, int)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    value->cur_len = 0;
    if (value->max_len < 1)
        return 0;
    value->data[0] = NM_AD_EDITABLE;
    value->cur_len = 1;
    return 0;
}

// Translates control 5 into the tables' byte: the abilities keep their places and pause moves from
// bit 4 to bit 6, so 0x1C becomes 0x0C | 0x40 = 0x4C. For operations other than the administrative
// and operational reads it answers all that can be advertised, 0x4F. A buffer without room yields
// length 0 and no error.
int nm_rj45_get_autoneg_ad(element *e, MIB_OctetString *value, int get_op)
{
    element *sl = nm_slot_of(e);
    value->cur_len = 0;
    if (value->max_len < 1)
        return 0;
    uint8_t ad = NM_AD_EDITABLE;
    if (get_op == GET_OP_ADMIN || get_op == GET_OP_OPER) {
        uint32_t c5 = nm_mirror(sl, e->id, NM_PMEM_CTRL5);
        ad = static_cast<uint8_t>((c5 & NM_AD_ABILITIES) | ((c5 & NM_AB_PAUSE) << NM_AD_PAUSE_SHIFT));
    }
    value->data[0] = ad;
    value->cur_len = 1;
    return 0;
}

// The whole of control 5 is replaced: forced-mode bits cleared, so the
// port negotiates with what is advertised.
int nm_rj45_set_autoneg_ad(element *e, const MIB_OctetString *value, int set_op)
{
    element *sl = nm_slot_of(e);
    if (!value || value->cur_len == 0)
        return 0;
    // Checked for every operation, so a trial set reports a bad byte before a commit is attempted.
    // An empty value was let through above as nothing to do.
    if (value->cur_len != 1 || (value->data[0] & NM_AD_REFUSED))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (nm_switch_port(sl, e->id) >= 0 && sl->pmem) {
        uint8_t ad = value->data[0];
        // The reverse of the getter: 0x4C becomes 0x0C | 0x10 = 0x1C. Bit 7 of the result is
        // always 0, and that is what turns negotiation on.
        setReg(sl->pmem, nm_pmem_reg(e->id, NM_PMEM_CTRL5),
               (ad & NM_AD_ABILITIES) | ((ad & NM_AD_PAUSE) >> NM_AD_PAUSE_SHIFT));
        // Sends the setting now instead of at the next poll, along with any other control register
        // of the slot still waiting. If SPI fails the register stays dirty and the caller still
        // gets 0, since the poll tries again.
        nm_switch_write_back(sl);
    }
    return 0;
}

int nm_sfp_get_pluggables_data(element *e, int area, int, uint8_t *buf, int length)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    // Other areas have nothing to read: answering their length would hand
    // the caller an unread buffer as data.
    if (area < 0 || area >= static_cast<int>(std::size(nm_sfp_areas)) || !buf || length <= 0)
        return 0;
    // The length is the caller's and is not cut at the next area's offset: area 0 with length 96
    // reads on into what area 1 covers.
    i2c_cmd c = {I2C_F_AUTO_STOP, nm_sfp_areas[area].dev, nm_sfp_areas[area].offset, static_cast<uint32_t>(length),
                 0, buf};
    return generic_i2c(e, &c);
}

// Each port owns a zeroed block of counters from plug-in to plug-out. The first assert catches a
// second plug-in without a plug-out between, which would leak the earlier block.
void nm_port_stats_new(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    port *p = to_port(e);
    SB_ASSERT_SRC_TEXT(NM_SRC, !p->history.stats, "!history.stats");
    p->history.stats = static_cast<port_stats *>(calloc(1, sizeof(port_stats)));
    SB_ASSERT_SRC_TEXT(NM_SRC, p->history.stats, "history.stats");
}

void nm_port_accumulate(element *e)
{
    port *p = to_port(e);
    int32_t s = nm_switch_port(nm_slot_of(e), e->id);
    // Skips the console, a port that is not plugged in, and the time when the switch object has no
    // accumulate function set.
    if (s < 0 || !p->history.stats || !nm_kdn.accumulate_port_stats)
        return;
    // The cast hands the port's own counters to the switch code, so port_stats and kdn_port_stats
    // must keep the same layout; the compiler will not notice if one of them changes.
    nm_kdn.accumulate_port_stats(&nm_kdn, s, reinterpret_cast<kdn_port_stats *>(p->history.stats));
}

int nm_rj45_port_plugin(element *e)
{
    nm_port_stats_new(e);
    return default_port_plugin(e);
}

int nm_sfp_port_plugin(element *e)
{
    nm_port_stats_new(e);
    return sg_port_plugin(e);
}

// Shared by the RJ-45 and SFP drivers, since both allocate through nm_port_stats_new. The pointer
// is cleared so that the next plug-in passes its assert and a late accumulate finds nothing to
// write to.
int nm_port_plugout(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    port *p = to_port(e);
    free(p->history.stats);
    p->history.stats = nullptr;
    return default_port_plugout(e);
}

int nm_rj45_port_poll(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    nm_port_accumulate(e);
    return default_port_poll(e);
}

int nm_sfp_port_poll(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    nm_port_accumulate(e);
    return sg_port_poll(e);
}

}  // namespace

// ---- exported operations -------------------------------------------------------------------------

const vx520_nm_port_map_row *vx520_nm_find_port(int32_t board_id, int32_t port)
{
    // Both keys must match, as port numbers repeat between boards. Port 3 of board 459 has no row
    // and gives nullptr. The result points into the constant map and stays valid for the life of
    // the program.
    for (int i = 0; i < vx520_nm_port_map_size; i++)
        if (vx520_nm_port_map[i].board_id == board_id && vx520_nm_port_map[i].port == port)
            return &vx520_nm_port_map[i];
    return nullptr;
}

int vx520nm_slot_plugin(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    // Set ahead of the register map test, so the element carries the flag even if plug-in then
    // fails.
    e->flags |= ELEM_KEEPS_CONFIG;
    const BitEntry *bits = nm_bits_of(nm_board(e));
    // Leaves before pmem and the bit table are touched, so a failed plug-in does not disturb what
    // the element had.
    if (!bits) {
        sbmlog(LOG_ERR, nullptr, "%s: no register map for board %d\n", e->loc.text, static_cast<int>(nm_board(e)));
        return -1;
    }
    e->pmem = reallocRegs(e->pmem, NM_PMEM_REGS, NM_PMEM_WIDTH);
    // The image has to exist before this call and be filled before any setting is changed:
    // write-back sends whole bytes, so a single bit set in an unread image would clear the chip's
    // other settings in that register.
    nm_switch_read(e);
    // The old table is freed only after the new one is in place, so e->bits never points at
    // released memory. The LED calls below already go through the new table.
    BitTableCache *old = e->bits;
    e->bits = bitTableCompile(bits, e->model_name);
    if (old)
        freeBitTableCache(old);
    if (FirstPollThrough()) {
        // The power LED stays dark until the first regular pass.
        nm_set_led(e, SLOT_PWR_LED, 0);
        nm_set_led(e, SLOT_ALARM_LED, 0);
        int mark = 0;
        vx520nm_get_mark(e, &mark);
        // The mark tells the kinds of restart apart: bit set means warm. If the register cannot be
        // read the mark is -1, which is reported as a cold reset.
        device_rebooted_trap(0, mark == 1 ? "Warm Reset" : "Cold Reset");
    } else {
        nm_set_led(e, SLOT_PWR_LED, 1);
    }
    return default_slot_plugin(e);
}

// One pass: pending settings go out, the chip's registers come in, and the link mask is built from
// the refreshed image. Writing first clears the dirty flags, without which the read would skip
// those registers.
int vx520nm_slot_poll(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    nm_switch_write_back(e);
    nm_switch_read(e);
    uint32_t mask = 0;
    // Bit p - 1 stands for port p, so links on ports 2 and 4 give 0x0A. The cap of eight is the
    // width of the mask, not the module's port count.
    for (int32_t p = 1; p <= e->nmaxchildren && p <= NM_LINK_MASK_PORTS; p++) {
        uint32_t enabled = 0, link = 0;
        if (bitGet(e, PORT_ENABLE, p, &enabled, GET_OP_OPER) != 0 || !enabled)
            continue;
        // The signal row is a fallback for a port whose link row cannot be read; a link that reads
        // 0 is taken as down without asking for the signal.
        if (bitGet(e, PORT_LINK, p, &link, GET_OP_OPER) != 0 && bitGet(e, PORT_SD, p, &link, GET_OP_OPER) != 0)
            continue;
        if (link)
            mask |= 1u << (p - 1);
    }
    mark_nm_link(mask);
    return default_slot_poll(e);
}

// Also the mark of the passive backplane units, which keep none of their own.
int vx520nm_get_mark(element *e, int *mark)
{
    SB_ASSERT(e->type == ELEMENT_SLOT || e->type == ELEMENT_CHASSIS);
    uint8_t b = 0;
    if (nmtv_fpga_access(0, &b, NM_REG_MARK, 1) != 0) {
        *mark = -1;
        return -1;
    }
    *mark = b & NM_MARK_BIT;
    return 0;
}

// On a negotiating port the operational speed is the highest both ends share: 0x0C or 0x07 gives
// 100, 0x03 gives 10, and no shared ability gives "other", as when there is no partner. All other
// cases go to the default getter, which knows the forced setting.
int vx520_nm_rj45_port_get_speed(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    uint32_t common = 0;
    if (!nm_rj45_negotiated(e, get_op, &common))
        return default_port_get_speed(e, value, get_op);
    *value = (common & (NM_AB_100_HALF | NM_AB_100_FULL))  ? NM_SPEED_100
             : (common & (NM_AB_10_HALF | NM_AB_10_FULL)) ? NM_SPEED_10
                                                            : NM_SPEED_OTHER;
    return 0;
}

int vx520_nm_rj45_port_get_duplex(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    uint32_t common = 0;
    if (!nm_rj45_negotiated(e, get_op, &common))
        return default_port_get_duplex(e, value, get_op);
    *value = (common & (NM_AB_10_FULL | NM_AB_100_FULL))  ? NM_DUPLEX_FULL
             : (common & (NM_AB_10_HALF | NM_AB_100_HALF)) ? NM_DUPLEX_HALF
                                                             : NM_DUPLEX_OTHER;
    return 0;
}

// Through the tables' inversions, enabling clears the cage's transmit
// disable and the switch port's.
int vx520_nm_sfp_port_set_enable(element *e, int32_t value, int set_op)
{
    element *sl = nm_slot_of(e);
    if (value != TWO_STATE_OFF && value != TWO_STATE_ON)
        return CSL_BAD_ARGUMENT;
    uint32_t on = value == TWO_STATE_ON;
    // The cage comes first, and the switch port is left alone if the cage refuses. The first goes
    // to a management FPGA register, the second to the pmem mirror, from where
    // nm_switch_write_back carries it to the chip.
    int rc = bitSet(sl, PORT_TXDIS, e->id, on, set_op);
    if (rc == 0)
        rc = bitSet(sl, PORT_ENABLE, e->id, on, set_op);
    return rc;
}

// ---- port map ---------------------------------------------------------------------------------

namespace {

constexpr port_override nm_override(uint32_t code, const port_driver *driver)
{
    return {.port = 0, .variant = 0, .code_source = 0, .code = code, .driver = driver};
}

}  // namespace

// Columns are board, port, switch port (-1 for none) and the port's code and driver. Port and
// switch port order differ: on 457 port 3 is switch port 4 and port 4 is switch port 3. The bit
// tables depend on these pairs through their cage registers, so a changed row needs its table
// changed too, and a new board also a case in nm_bits_of.
const vx520_nm_port_map_row vx520_nm_port_map[] = {
    {457, 1, -1, nm_override(NM_CODE_RS232, nullptr)},
    {457, 2, 2, nm_override(NM_CODE_RJ45, &vx520_nm_rj45_port_driver)},
    {457, 3, 4, nm_override(NM_CODE_SFP, &vx520_nm_sfp_port_driver)},
    {457, 4, 3, nm_override(NM_CODE_RJ45, &vx520_nm_rj45_port_driver)},
    {458, 1, -1, nm_override(NM_CODE_RS232, nullptr)},
    {458, 2, 5, nm_override(NM_CODE_SFP, &vx520_nm_sfp_port_driver)},
    {458, 3, 4, nm_override(NM_CODE_SFP, &vx520_nm_sfp_port_driver)},
    {458, 4, 3, nm_override(NM_CODE_RJ45, &vx520_nm_rj45_port_driver)},
    {459, 1, -1, nm_override(NM_CODE_RS232, nullptr)},
    {459, 2, 3, nm_override(NM_CODE_RJ45, &vx520_nm_rj45_port_driver)},
};
const int vx520_nm_port_map_size = static_cast<int>(std::size(vx520_nm_port_map));

// ---- bit tables ----------------------------------------------------------------------------------

namespace {

// Flag words of the rows.
constexpr uint32_t NM_CONST = BIT_CONST | BIT_KIND_DEFAULT;                        // 0x2003
constexpr uint32_t NM_POUT = BIT_KIND_ADMIN;                                         // 0x1
constexpr uint32_t NM_POUT_INV = BIT_KIND_ADMIN | BIT_INVERT;                        // 0x9
// Each further port index moves the register on by three: a row that starts at port 2 with
// register 3 reaches register 6 for port 3 and 9 for port 4, the same places nm_pmem_reg computes.
constexpr uint32_t NM_PORT_STEP = bit_stride(NM_PMEM_PER_PORT) | BIT_STRIDE_REG;     // next port's block
constexpr uint32_t NM_PMEM_RW = NM_PORT_STEP | BIT_KIND_PADMIN;                      // 0x20025
constexpr uint32_t NM_PMEM_RW_INV = NM_PMEM_RW | BIT_INVERT;                         // 0x2002D
constexpr uint32_t NM_PMEM_RO = NM_PORT_STEP | BIT_KIND_POPER;                       // 0x20024
constexpr uint32_t NM_PMEM_RO_INV = NM_PMEM_RO | BIT_INVERT;                         // 0x2002C
constexpr uint32_t NM_UNSUPPORTED = BIT_ANY_KIND | BIT_KILL;                         // 0x1008000
// Counts registers downwards from the last port: port 3 uses the row's register 17 and port 2 the
// next one, 18.
constexpr uint32_t NM_CAGE_DOWN = BIT_REVERSE | BIT_STRIDE_REG | BIT_KIND_ADMIN;     // 0x61
// The same downward count in steps of two bits: port 3 has diagnostics LED bits 0 and 1, port 2
// bits 2 and 3.
constexpr uint32_t NM_LED_DOWN = bit_stride(2) | BIT_REVERSE | BIT_STRIDE_BIT | BIT_KIND_ADMIN;  // 0x10051
// Pins the composed words to their numeric values, so a changed flag definition stops the build
// instead of silently altering how the rows are read.
static_assert(NM_PMEM_RW_INV == 0x2002D && NM_PMEM_RO_INV == 0x2002C && NM_CAGE_DOWN == 0x61 &&
              NM_LED_DOWN == 0x10051 && NM_UNSUPPORTED == 0x1008000 && NM_CONST == 0x2003);

// Names each field, so the order of arguments is fixed here once. FUNC_END closes each table,
// which carries no length.
#define NM_ROW(f, r, b, first, last, fl, v) \
    {.func = (f), .reg = (r), .bit = (b), .idx = (first), .max = (last), .flags = (fl), .value = (v)}
#define NM_END NM_ROW(FUNC_END, 0, 0, 0, 0, 0, 0)

// The pmem register of port 2's mirror of a chip register.
constexpr uint32_t nm_sp2(int32_t which)
{
    // Registers 3, 4 and 5 for control 5, control 6 and status.
    return static_cast<uint32_t>(NM_PMEM_SP2 + which);
}

// Slot rows, then the switch-port rows of ports 2-4 (each port three
// registers further on).  The constant rows answer what the pmem rows do
// not (the module has no jumpers for these settings).
#define NM_SHARED_ROWS                                                                                             \
    NM_ROW(PORT_ENABLE, 0, 0, 2, 5, NM_CONST, 1),                                                                  \
    NM_ROW(SLOT_ALARM_LED, NM_REG_SLOT_LEDS, NM_ALARM_LED_BIT, 0, 0, NM_POUT_INV, 0),                               \
    NM_ROW(SLOT_PWR_LED, NM_REG_SLOT_LEDS, NM_PWR_LED_BIT, 0, 0, NM_POUT_INV, 0),                                   \
    NM_ROW(PORT_SPEED, 0, 0, 2, 4, NM_CONST, 1),                                                                   \
    NM_ROW(PORT_ANEG, 0, 0, 2, 4, NM_CONST, 1),                                                                    \
    NM_ROW(PORT_DUPLEX, 0, 0, 2, 4, NM_CONST, 0),                                                                  \
    NM_ROW(PORT_ANEG, nm_sp2(NM_PMEM_CTRL5), NM_CTRL5_ANEG_DISABLE_BIT, 2, 4, NM_PMEM_RW_INV, 0),                   \
    NM_ROW(PORT_SPEED, nm_sp2(NM_PMEM_CTRL5), NM_CTRL5_FORCE_100_BIT, 2, 4, NM_PMEM_RW, 0),                        \
    NM_ROW(PORT_DUPLEX, nm_sp2(NM_PMEM_CTRL5), NM_CTRL5_FORCE_FULL_BIT, 2, 4, NM_PMEM_RW, 0),                      \
    NM_ROW(PORT_ENABLE, nm_sp2(NM_PMEM_CTRL6), NM_CTRL6_TX_DISABLE_BIT, 2, 4, NM_PMEM_RW_INV, 0),                  \
    NM_ROW(PORT_MDI_AUTO, nm_sp2(NM_PMEM_CTRL6), NM_CTRL6_MDI_AUTO_OFF_BIT, 2, 4, NM_PMEM_RW_INV, 0),              \
    NM_ROW(PORT_MDI_SEL, nm_sp2(NM_PMEM_CTRL6), NM_CTRL6_FORCE_MDI_BIT, 2, 4, NM_PMEM_RW_INV, 0),                  \
    NM_ROW(PORT_MDI_SEL, nm_sp2(NM_PMEM_STATUS), NM_STATUS_MDIX_BIT, 2, 4, NM_PMEM_RO_INV, 0),                     \
    NM_ROW(PORT_LINK, nm_sp2(NM_PMEM_STATUS), NM_STATUS_LINK_BIT, 2, 4, NM_PMEM_RO, 0)

// Port 3's pmem register of a chip register, for rows of port 3 alone.
constexpr uint32_t nm_p3(int32_t which)
{
    // Registers 6, 7 and 8. A row that begins at port 3 must begin at port 3's block, because the
    // stride counts from the row's first port.
    return static_cast<uint32_t>(nm_pmem_reg(3, which));
}

}  // namespace

// The order of rows matters. The shared rows describe ports 2 to 4 as RJ-45; the FUNC_ANY row then
// withdraws everything for port 3, and the rows after it add back what a cage has. A port 3 row
// placed above the FUNC_ANY row would be withdrawn with the rest.
const BitEntry vx520_nm_457_bits[] = {
    NM_SHARED_ROWS,
    NM_ROW(FUNC_ANY, 0, 0, 3, 0, NM_UNSUPPORTED, 0),
    // Port 3, the SFP cage on switch port 4.
    NM_ROW(PORT_ENABLE, nm_p3(NM_PMEM_CTRL6), NM_CTRL6_TX_DISABLE_BIT, 3, 3, NM_PMEM_RW_INV, 0),
    NM_ROW(PORT_PO_PRESENT, NM_REG_CAGE_SP4, NM_CAGE_PRESENT_BIT, 3, 3, BIT_STRIDE_REG | NM_POUT, 0),
    NM_ROW(PORT_DD_LED_ON, NM_REG_DD_LEDS, 0, 3, 0, NM_POUT, 0),
    NM_ROW(PORT_DD_LED_GREEN, NM_REG_DD_LEDS, 1, 3, 0, NM_POUT_INV, 0),
    NM_ROW(PORT_DD_LED_YELLOW, NM_REG_DD_LEDS, 1, 3, 0, NM_POUT, 0),
    NM_ROW(PORT_LINK, nm_p3(NM_PMEM_STATUS), NM_STATUS_LINK_BIT, 3, 3, NM_PMEM_RO, 0),
    NM_ROW(PORT_SD, NM_REG_CAGE_SP4, NM_CAGE_NO_SIGNAL_BIT, 3, 0, NM_POUT_INV, 0),
    NM_ROW(PORT_TXDIS, NM_REG_CAGE_SP4, NM_CAGE_TX_DISABLE_BIT, 3, 0, NM_POUT_INV, 0),
    NM_END,
};

// Ports 2 (switch port 5, cage register 18) and 3 (switch port 4, cage
// register 17) are both SFP cages: the cage rows count down from port 3.
const BitEntry vx520_nm_458_bits[] = {
    NM_SHARED_ROWS,
    NM_ROW(FUNC_ANY, 0, 0, 2, 3, NM_UNSUPPORTED, 0),
    NM_ROW(PORT_ENABLE, nm_sp2(NM_PMEM_CTRL6), NM_CTRL6_TX_DISABLE_BIT, 2, 3, NM_PMEM_RW_INV, 0),
    NM_ROW(PORT_PO_PRESENT, NM_REG_CAGE_SP4, NM_CAGE_PRESENT_BIT, 2, 3, NM_CAGE_DOWN, 0),
    NM_ROW(PORT_DD_LED_ON, NM_REG_DD_LEDS, 0, 2, 3, NM_LED_DOWN, 0),
    NM_ROW(PORT_DD_LED_GREEN, NM_REG_DD_LEDS, 1, 2, 3, NM_LED_DOWN | BIT_INVERT, 0),
    NM_ROW(PORT_DD_LED_YELLOW, NM_REG_DD_LEDS, 1, 2, 3, NM_LED_DOWN, 0),
    NM_ROW(PORT_LINK, nm_sp2(NM_PMEM_STATUS), NM_STATUS_LINK_BIT, 2, 3, NM_PMEM_RO, 0),
    NM_ROW(PORT_TXDIS, NM_REG_CAGE_SP5, NM_CAGE_TX_DISABLE_BIT, 2, 3, NM_POUT_INV, 0),
    NM_ROW(PORT_TXDIS, NM_REG_CAGE_SP4, NM_CAGE_TX_DISABLE_BIT, 3, 0, NM_POUT_INV, 0),
    NM_ROW(PORT_SD, NM_REG_CAGE_SP5, NM_CAGE_NO_SIGNAL_BIT, 2, 3, NM_POUT_INV, 0),
    NM_ROW(PORT_SD, NM_REG_CAGE_SP4, NM_CAGE_NO_SIGNAL_BIT, 3, 0, NM_POUT_INV, 0),
    NM_END,
};

// Two ports: 3 and 4 do not exist.
const BitEntry vx520_nm_459_bits[] = {
    NM_SHARED_ROWS,
    NM_ROW(FUNC_ANY, 0, 0, 3, 4, NM_UNSUPPORTED, 0),
    NM_END,
};

#undef NM_SHARED_ROWS
#undef NM_END
#undef NM_ROW

// ---- tables and records --------------------------------------------------------------------------

namespace {

// Starts from a copy of the default operations and replaces some, so each operation not named here
// keeps its default behaviour. The other operation tables below are built the same way.
const ElementOps vx520_nm_rj45_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.plugin = nm_rj45_port_plugin;
    // Must go with a plug-in that calls nm_port_stats_new, as it releases what that allocates.
    ops.plugout = nm_port_plugout;
    ops.poll = nm_rj45_port_poll;
    ops.csl_adjust = tavnm_Port_csl_adjust;
    return ops;
}();

const PortOps vx520_nm_rj45_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getDuplex = vx520_nm_rj45_port_get_duplex;
    ops.getSpeed = vx520_nm_rj45_port_get_speed;
    ops.getMDIPinout = nm_rj45_get_mdi_pinout;
    ops.setMDIPinout = nm_rj45_set_mdi_pinout;
    ops.getAutoNegAd = nm_rj45_get_autoneg_ad;
    ops.setAutoNegAd = nm_rj45_set_autoneg_ad;
    ops.getAutoNegEditable = nm_rj45_get_autoneg_editable;
    return ops;
}();

// The SFP port takes plug-in, poll, register and I2C access from the pluggable port driver; the
// local plug-in and poll wrap its functions to add the switch chip's counters.
const ElementOps vx520_nm_sfp_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.plugin = nm_sfp_port_plugin;
    ops.plugout = nm_port_plugout;
    ops.poll = nm_sfp_port_poll;
    ops.dump = sg_element_dump;
    ops.get_reg = sg_get_reg;
    ops.set_reg = sg_set_reg;
    ops.i2c = sg_cage_own_devices_i2c;
    return ops;
}();

const PortOps vx520_nm_sfp_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getConnector = sg_port_get_connector;
    ops.getMedium = sg_port_get_medium;
    ops.getVendorInfo = sg_port_get_vendor_info;
    ops.getSerialNumber = sg_port_get_serial_number;
    ops.getRevision = sg_port_get_revision;
    ops.getWavelength = sg_port_get_wavelength;
    ops.getWavelengthX = sg_port_get_wavelength_x;
    ops.getNominalBitRate = sg_port_get_nominal_bit_rate;
    ops.setTunableChannelFreq = sg_port_setTunableChannelFreq;
    ops.getChannel = sg_port_get_channel;
    ops.getDDiag = sg_port_get_ddiag;
    // The cage runs at a fixed 100 Mb/s full duplex, which the two getters below report, so there
    // is nothing to negotiate.
    ops.setAutoNegotiation = port_set_not_supported;
    ops.getDuplex = nm_sfp_speed_or_duplex;
    ops.getSpeed = nm_sfp_speed_or_duplex;
    // Replaces the default because two transmitters have to be switched, the cage's and the switch
    // port's.
    ops.setEnable = vx520_nm_sfp_port_set_enable;
    ops.getPluggablesData = nm_sfp_get_pluggables_data;
    return ops;
}();

}  // namespace

// The port map refers to these two records by address, and through vx520nm_get_port_driver they
// decide which operations a port gets.
const port_driver vx520_nm_rj45_port_driver = {.elem_ops = &vx520_nm_rj45_port_elem_ops,
                                               .port_ops = &vx520_nm_rj45_port_ops};
const port_driver vx520_nm_sfp_port_driver = {.elem_ops = &vx520_nm_sfp_port_elem_ops,
                                              .port_ops = &vx520_nm_sfp_port_ops};

namespace {

// Plug-in and poll keep the chip mirror and finish in the default slot functions. Plug-out is not
// replaced, so the default one handles the slot's teardown.
const ElementOps vx520_nm_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.plugin = vx520nm_slot_plugin;
    ops.poll = vx520nm_slot_poll;
    ops.get_mark = vx520nm_get_mark;
    ops.set_mark = vx520nm_set_mark;
    ops.clear_mark = vx520nm_clear_mark;
    ops.getNVAreaBanks = vx520nm_get_nvarea_banks;
    ops.getNVArea = vx520nm_get_nvarea;
    ops.get_nv_area_info = vx520nm_get_nv_area_info;
    return ops;
}();

const SlotOps vx520_nm_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getMacAddress = vx520nm_get_mac_address;
    ops.getSerialNum = vx520nm_get_serial_num;
    ops.getHardwareRevision = vx520nm_get_hardware_revision;
    ops.getMaxLed = vx520nm_get_max_led;
    ops.getLedDescription = vx520nm_get_led_description;
    ops.getLedColor = vx520nm_get_led_color;
    ops.getPortDriver = vx520nm_get_port_driver;
    return ops;
}();

}  // namespace

// Access family 1 (the record's first word), operation type 2; the bit
// table is chosen at plug-in.
const slot_driver vx520_nm_driver = {
    .reset = 1,
    .operation_type = 2,
    .portmap_variant = 0,
    .led_count = 0,
    .port_data_rows = 0,
    .model_suffix = 0,
    .pout_count = 0,
    .pin_count = 0,
    .slot_ops = &vx520_nm_slot_ops,
    .elem_ops = &vx520_nm_elem_ops,
    .bits = nullptr,
    .overrides = nullptr,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = nullptr,
    .dip_count = 0,
};
