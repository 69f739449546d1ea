// The four-port switch module VX520SW-QZ (board id 461).  Ports 1 and 4 are
// RJ-45 copper ports, 2 and 3 SFP cages; a five-port switch chip joins them.
// The module FPGA (the advanced register block) reports the mode the
// module runs in (repeater, converter, redundant trunk pair, switch), the
// ports' status and settings, and lends its SPI bus to the management
// module through the SPI proxy: the bytes of one chip access are staged in
// the proxy memory at 0x58.  The proxy's bus request and grant share the
// chip with the module's own controller, the SFP bus request and grant the
// cages' I2C bus.  In redundant mode port 4 is out of service.
//
// Only the poller thread touches the bus; the getters, which RPC threads
// call as well, read the register images the poller keeps current.
#include "sbtd/slots/switches/vx520_sw22.h"

#include "libhearth/hearth.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/i2c_path.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/nm/kendin.h"
#include "sbtd/slots/advanced/vx520_converter.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// ---- registers (pout, 8-bit) ------------------------------------------------------------------
constexpr uint32_t SW_REG_PE_ENABLE = 0;
constexpr uint32_t SW_REG_DIP1 = 1;
constexpr uint32_t SW_REG_CHILD = 4;
constexpr uint32_t SW_REG_CHANGED = 8;
constexpr uint32_t SW_REG_CAGE3 = 24;         // port p: 24 + (3 - p)
constexpr uint32_t SW_REG_TXDIS = 72;
constexpr uint32_t SW_REG_BUS = 194;          // 2 SFP request, 3 SFP grant, 6 SPI request, 7 SPI grant
constexpr uint32_t SW_REG_ENABLE = 195;       // 0-3 ports (low), 4-5 SPM_ENABLE
constexpr uint32_t SW_REG_DIP_ANEG = 197;
constexpr uint32_t SW_REG_LIN = 198;
constexpr uint32_t SW_REG_SETUP_199 = 199;
constexpr uint32_t SW_REG_MODE = 201;         // 6-7 mode, 0-1 LIN in force
constexpr uint32_t SW_REG_DIP_PORTS = 202;
constexpr uint32_t SW_REG_DIP_SFP = 203;
constexpr uint32_t SW_REG_PORT1 = 204, SW_REG_PORT4 = 205;
constexpr uint32_t SW_REG_TRUNK = 206;        // 0-2 command, 5 channel A active
constexpr uint32_t SW_REG_SPI_SIZE = 208, SW_REG_SPI_OFFSET = 209;
constexpr uint32_t SW_REG_SPI_CTL = 210;      // 1 RWN, 2 FAIL, 3 GO, 7 BUSY
constexpr uint32_t SW_REG_STATUS1 = 212;      // + p - 1
constexpr uint32_t SW_REG_SETUP_216 = 216;    // 216-219: 0; 216 and 219 also the ports' MDI sense
constexpr uint32_t SW_REG_SFP2 = 217;         // + p - 2
constexpr uint32_t SW_REG_SETUP_220 = 220;    // 220-223
constexpr uint32_t SW_REG_MARK = 251;
constexpr uint32_t SW_REG_VERSION = 255;
constexpr int32_t SW_REGS = 256;
constexpr int32_t SW_PMEM_SIZE = 1;           // byte 0: the DD LEDs

constexpr uint8_t SW_SETUP_199 = 3;
// Written in this order to registers 220-223 by sw_hardware_setup.
constexpr uint8_t SW_SETUP_220_223[] = {0x44, 0x10, 0x10, 0x44};

// Bit functions of this driver (the private range).
constexpr uint32_t SW22_AD_10HALF = 224;      // advertisement, mask bit 1
// The four functions must stay consecutive: the advertisement code loops from 224 to 227 and takes
// the function number minus 224 as the bit in the record.
constexpr uint32_t SW22_AD_LAST = 227;        // mask bit 8
constexpr uint32_t SW22_TRUNK_CMD = 229;
constexpr uint32_t SW22_MODE = 230;           // 201 bits 6-7
constexpr uint32_t SW22_SFP_223 = PRIVATE_BIT;

// Modes by the value of 201 bits 6-7, as operation types.
constexpr int32_t SW_MODE_REPEATER = 4, SW_MODE_CONVERTER = 3, SW_MODE_REDUNDANT = 12, SW_MODE_SWITCH = 5;
// Indexed by the raw two-bit field. A raw 2 gives 12, the redundant mode; the raw number also
// picks the row of sw_lin_pairs, so both tables keep this order.
constexpr int32_t sw_modes[] = {SW_MODE_REPEATER, SW_MODE_CONVERTER, SW_MODE_REDUNDANT, SW_MODE_SWITCH};
constexpr int SW_MODE_INDEX_REDUNDANT = 2;

constexpr int32_t SW_PORT1 = 1, SW_PORT2 = 2, SW_PORT3 = 3, SW_PORT4 = 4, SW_PORTS = 4;
constexpr uint32_t SW_CODE_RJ45 = 1, SW_CODE_SFP = 125;
constexpr int SW_LEDS = 9;

// The switch-chip port of each module port.
constexpr int sw_user_to_kendin[SW_PORTS + 1] = {-1, 1, 5, 4, 2};

// LIN pair of ports 1-4 by mode index (-1 none).
constexpr int32_t sw_lin_pairs[4][SW_PORTS] = {
    {2, 1, 1, 2},      // repeater
    {1, 1, 2, 2},      // converter
    {1, 1, 1, -1},     // redundant
    {-1, -1, -1, -1},  // switch
};

// Redundancy commands: channel of port 2 active, or of port 3.
constexpr uint32_t SW_TRUNK_PORT2_A = 6, SW_TRUNK_PORT2_B = 7;
constexpr uint32_t SW_TRUNK_PORT3_A = 4, SW_TRUNK_PORT3_B = 5;

constexpr int SW_POLLS = 100;          // grant and busy polls, no sleep between
constexpr int SW_SFP_GRANT_POLLS = 99; // a grant counts within these polls
constexpr int32_t SW_PROTO_100TX = 33;
constexpr int32_t SW_SPEED_10 = 2, SW_SPEED_100 = 3, SW_FULL = 3;
constexpr int32_t SW_MDI = 2, SW_MDIX = 3, SW_MDI_AUTO = 4;
constexpr uint8_t SW_AD_ALL = 0x0F;
constexpr int32_t SW_REDUNDANCY_ON = 3, SW_REDUNDANCY_OFF = 1;
constexpr uint32_t SW_SFP_EN_BASE = 26;  // sfp_en = 26 - (the child number - 1)
// Offset and length of a chip access also address the proxy memory, so the size of that memory
// limits both.
constexpr uint32_t SW_SPI_MAX = PE_PEM_SIZE;

constexpr const char *SW_ERROR_LINE = "%s: error somewhere?! %s\n";
const char *const SW_TEXT_LIN_DIP = "LIN can not be changed. Current DIP-switch position prevents any change.\n";
const char *const SW_TEXT_TRUNK = "Trunk ports can not be disabled for this module.\n";

// ---- helpers ----------------------------------------------------------------------------------

// The mode's index 0-3 from the register image the poller keeps current
// (getters also run on RPC threads, which never touch the bus); -1 when
// unreadable.
int sw_mode_index(element *sl)
{
    uint32_t v = 0;
    // The range test protects sw_modes and sw_lin_pairs, which are indexed with the result.
    if (bitGet(sl, SW22_MODE, 0, &v, GET_OP_OPER) != 0 || v >= std::size(sw_modes))
        return -1;
    return static_cast<int>(v);
}

bool sw_redundant(element *sl)
{
    // An unreadable mode counts as not redundant, so port 4 then stays in service.
    return sw_mode_index(sl) == SW_MODE_INDEX_REDUNDANT;
}

// Port 4 while the module runs the redundant trunk pair.
bool sw_disabled_port4(element *port)
{
    return port->id == SW_PORT4 && sw_redundant(vx520_slot_of(port));
}

// Refusal texts go to the caller, never from the poller.
void sw_refusal(element *e, int set_op, const char *text)
{
    // The support query, the cache step and the poller get no text; the first has no message to
    // deliver, and the poller has no caller waiting for one.
    if ((set_op == SET_OP_CHECK || set_op == SET_OP_COMMIT) && !in_poller())
        sbprintf(&e->msg, "%s", text);
}

bool sw_bit_is(element *sl, uint32_t func, int32_t idx, int get_op, uint32_t want)
{
    uint32_t v = 0;
    // A failed read answers false for either wanted value, so "is 0" is not the opposite of "is 1"
    // here.
    return bitGet(sl, func, idx, &v, get_op) == 0 && v == want;
}

// What the disabled port 4 answers for its settings.
int sw_not_in_service(int32_t *value, int get_op)
{
    *value = TWO_STATE_NOT_SUPPORTED;
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    return 0;
}

// ---- the SPI proxy ------------------------------------------------------------------------------

// 1 granted, 0 not granted after SW_POLLS polls, -1 the grant unreadable.
int sw_request_bus(element *sl)
{
    for (int i = 0; i < SW_POLLS; i++) {
        uint32_t gnt = 0;
        // Reads the field through vx520_read_field instead of bitGet, because a grant shows up in
        // the module and not in the register image. The function belongs to the poller thread for
        // that reason.
        if (vx520_read_field(sl, PE_BUSGNT, &gnt) != 0)
            return -1;
        if (gnt == 1)
            return 1;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s: failed SPI bus request for %s\n", "request_bus", ll_name(sl));
    return 0;
}

// 0 once PE_BUSY reads 0, -1 on a failed read or after SW_POLLS reads.
int sw_check_busy(element *sl)
{
    for (int i = 0; i < SW_POLLS; i++) {
        uint32_t busy = 0;
        if (vx520_read_field(sl, PE_BUSY, &busy) != 0)
            return -1;
        if (busy == 0)
            return 0;
    }
    sbmlog(LOG_DEBUG, nullptr, "%s: failed SPI bus not-busy for %s\n", "check_busy", ll_name(sl));
    return -1;
}

int sw_pem_transfer(element *sl, bool write, i2c_cmd *request)
{
    // The request's offset is used as it stands, so the bytes for chip register 16 are staged at
    // byte 16 of the proxy memory.
    i2c_cmd c = {write ? I2C_F_WRITE : 0, PE_PEM_ADDR, request->offset, request->len, TARGET_BACKPLANE,
                 request->data};
    return sbt_i2c(sl, &c);
}

bool sw_request_fits(const i2c_cmd *r)
{
    // The length is limited before it is added to the offset, so the sum cannot overflow. An
    // offset plus length equal to SW_SPI_MAX still fits.
    return r->data && r->offset >= 0 && r->len >= 1 && r->len <= SW_SPI_MAX &&
           static_cast<uint32_t>(r->offset) + r->len <= SW_SPI_MAX;
}

// ---- the chip's device record: the proxy as its bus -------------------------------------------------

// The record with the nesting depth of its lock: the generic operations
// lock around every table access inside an accumulation, which keeps the
// one proxy open of the whole accumulation.
struct sw_kdn {
    // Must stay the first member: lock and unlock get a pointer to it and cast that back to the
    // whole sw_kdn to reach the depth.
    kdn_device dev;
    int depth;
};

element *sw_kdn_slot(kdn_device *sw)
{
    return static_cast<element *>(sw->priv);
}

int sw_kdn_lock(kdn_device *sw)
{
    auto *k = reinterpret_cast<sw_kdn *>(sw);
    // Only the outermost lock opens the proxy. Two nested locks count to 1 and 2, and the matching
    // unlocks to 1 and 0, where the proxy is closed.
    if (k->depth++ > 0)
        return 0;
    if (!swqz_spi_proxy_open(sw_kdn_slot(sw))) {
        // Back to 0, so that a later unlock does not close a proxy that was not opened, and the
        // next lock tries again.
        k->depth = 0;
        sbmlog(LOG_ERR, nullptr, "%s: spi open failed\n", ll_name(sw_kdn_slot(sw)));
        return -1;
    }
    return 0;
}

int sw_kdn_unlock(kdn_device *sw)
{
    auto *k = reinterpret_cast<sw_kdn *>(sw);
    // An unlock without a lock is ignored, and the depth does not go below 0.
    if (k->depth == 0 || --k->depth > 0)
        return 0;
    if (!swqz_spi_proxy_close(sw_kdn_slot(sw))) {
        sbmlog(LOG_ERR, nullptr, "%s: spi close failed\n", ll_name(sw_kdn_slot(sw)));
        return -1;
    }
    return 0;
}

int sw_kdn_read_regs(kdn_device *sw, int reg, int count, uint8_t *buf)
{
    // swqz_spi_proxy_access reports failure as 0, so a count of 0 would compare equal and pass for
    // success.
    if (count < 1)
        return -1;
    i2c_cmd c = {0, 0, reg, static_cast<uint32_t>(count), TARGET_PROXY, buf};
    // Uses the bare access call, which expects an open proxy; the chip code gets it by calling
    // lock before it reads.
    return swqz_spi_proxy_access(sw_kdn_slot(sw), &c) == count ? 0 : -1;
}

int sw_kdn_write_regs(kdn_device *sw, int reg, int count, const uint8_t *buf)
{
    if (count < 1)
        return -1;
    // The request has one writable data pointer for both directions. With I2C_F_WRITE the buffer
    // is the source of the transfer, which is why the constness is cast away.
    i2c_cmd c = {I2C_F_WRITE, 0, reg, static_cast<uint32_t>(count), TARGET_PROXY, const_cast<uint8_t *>(buf)};
    return swqz_spi_proxy_access(sw_kdn_slot(sw), &c) == count ? 0 : -1;
}

sw_kdn sw_kdn_record(element *sl)
{
    // The bus hooks are this driver's own and the remaining operations are the generic chip code.
    // The record is returned by value with depth 0, so each user works on its own nesting count.
    return {.dev = {.name = "SW-QZ",
                    .lock = sw_kdn_lock,
                    .unlock = sw_kdn_unlock,
                    .read_regs = sw_kdn_read_regs,
                    .write_regs = sw_kdn_write_regs,
                    .reset = kdn_reset,
                    .read_reg = kdn_read_reg,
                    .write_reg = kdn_write_reg,
                    .detect = kdn_detect,
                    .start = kdn_start,
                    .started = kdn_started_p,
                    .clear_lt = kdn_clear_lt,
                    .read_static_mac_entry = kdn_read_static_mac_entry,
                    .write_static_mac_entry = kdn_write_static_mac_entry,
                    .delete_static_mac_entry = kdn_delete_static_mac_entry,
                    .read_vlan_entry = kdn_read_vlan_entry,
                    .write_vlan_entry = kdn_write_vlan_entry,
                    .read_dyn_mac_entry = kdn_read_dyn_mac_entry,
                    .read_port_counter = kdn_read_port_counter,
                    .read_global_counter = kdn_read_global_counter,
                    .set_port_blocking = kdn_set_port_blocking,
                    .set_port_disabled = kdn_set_port_disabled,
                    .set_port_learning = kdn_set_port_learning,
                    .set_port_forwarding = kdn_set_port_forwarding,
                    .get_port_forwarding = kdn_get_port_forwarding,
                    .get_port_link = kdn_get_port_link,
                    .port_aneg_complete = kdn_port_aneg_complete,
                    .accumulate_port_stats = kdn_acc_port_stats,
                    .enable_bs_prot = kdn_bs_protection,
                    .debug = 0,
                    .priv = sl},
            .depth = 0};
}

}  // namespace

// ---- the proxy's calls ---------------------------------------------------------------------------

int swqz_spi_proxy_open(element *slot)
{
    bitSet(slot, PE_BUSREQ, 0, 1, SET_OP_COMMIT);
    // The request has to reach the module before the grant is polled.
    generic_reg_flush(slot);
    if (sw_request_bus(slot) == 0) {
        sbmlog(LOG_DEBUG, nullptr, SW_ERROR_LINE, "swqz_spi_proxy_open", ll_name(slot));
        return 0;
    }
    int rc = bitSet(slot, PE_ENABLE, 0, 1, SET_OP_COMMIT);
    // The proxy is enabled only after the bus was granted, since the module's own controller uses
    // the same chip.
    generic_reg_flush(slot);
    // Both go out with the next flush.
    rc |= bitSet(slot, PE_FAIL, 0, 1, SET_OP_COMMIT);
    rc |= bitSet(slot, SPM_ENABLE, 0, 0, SET_OP_COMMIT);
    // The results were collected with |=, so one failed write does not keep the later ones from
    // being tried.
    if (rc != 0) {
        sbmlog(LOG_DEBUG, nullptr, SW_ERROR_LINE, "swqz_spi_proxy_open", ll_name(slot));
        return 0;
    }
    return 1;
}

int swqz_spi_proxy_close(element *slot)
{
    // Enable and request are dropped together with a single flush, and the second write is made
    // even when the first one failed. The plug-in also calls this without an open before it, to
    // start from a released bus.
    int rc = bitSet(slot, PE_ENABLE, 0, 0, SET_OP_COMMIT);
    rc |= bitSet(slot, PE_BUSREQ, 0, 0, SET_OP_COMMIT);
    generic_reg_flush(slot);
    if (rc != 0) {
        sbmlog(LOG_DEBUG, nullptr, SW_ERROR_LINE, "swqz_spi_proxy_close", ll_name(slot));
        return 0;
    }
    return 1;
}

// Runs one chip access on an open proxy and returns the full length or 0. A write stages its bytes
// in the proxy memory before GO; a read fetches them after the proxy has finished.
int swqz_spi_proxy_access(element *slot, i2c_cmd *request)
{
    auto fail = [slot] {
        sbmlog(LOG_DEBUG, nullptr, SW_ERROR_LINE, "swqz_spi_proxy_access", ll_name(slot));
        return 0;
    };
    // Offset and length index the proxy memory and go into byte registers.
    if (!sw_request_fits(request))
        return fail();
    bool write = request->flags & I2C_F_WRITE;
    // Size, offset and memory must not change while an earlier access still runs.
    if (sw_check_busy(slot) != 0)
        return fail();
    // A size of 256 is written as 0, as the byte register holds it.
    if (bitSet(slot, SPI_SIZE, 0, request->len & 0xFFu, SET_OP_COMMIT) != 0 ||
        bitSet(slot, SPI_OFFSET, 0, static_cast<uint32_t>(request->offset), SET_OP_COMMIT) != 0)
        return fail();
    int len = static_cast<int>(request->len);
    if (write && sw_pem_transfer(slot, true, request) != len)
        return fail();
    // RWN is 1 for a read and 0 for a write. It shares register 210 with GO, so direction and
    // start reach the module with the same flush.
    if (bitSet(slot, PE_RWN, 0, write ? 0 : 1, SET_OP_COMMIT) != 0 || bitSet(slot, PE_GO, 0, 1, SET_OP_COMMIT) != 0)
        return fail();
    generic_reg_flush(slot);
    // Until busy clears, the memory does not hold the whole answer of a read, and a write has not
    // fully reached the chip.
    if (sw_check_busy(slot) != 0)
        return fail();
    if (!write && sw_pem_transfer(slot, false, request) != len)
        return fail();
    return len;
}

// The one-shot form for single requests. Close runs after a failed access too, so the chip returns
// to the module's controller; if close fails, the result is 0 even when the bytes were moved.
int swqz_spi_proxy(element *slot, i2c_cmd *request)
{
    if (!swqz_spi_proxy_open(slot))
        return 0;
    int n = swqz_spi_proxy_access(slot, request);
    if (!swqz_spi_proxy_close(slot))
        return 0;
    return n;
}

int swqz_acc_port_stats(element *port, int chip_port)
{
    port_stats *stats = to_port(port)->history.stats;
    // The record exists between plug-in and plug-out only.
    if (!stats)
        return -1;
    // A new lock record on the stack for each accumulation. The generic code locks again around
    // its table accesses, and the depth count turns these into one open and one close.
    sw_kdn k = sw_kdn_record(vx520_slot_of(port));
    return kdn_acc_port_stats(&k.dev, chip_port, reinterpret_cast<kdn_port_stats *>(stats));
}

int sw22_user_to_kendin(int32_t port)
{
    // Port 2 is chip port 5, port 3 is 4 and port 4 is 2. Entry 0 of the table only fills the
    // place before port 1; ids outside 1-4 give -1.
    return port >= SW_PORT1 && port <= SW_PORTS ? sw_user_to_kendin[port] : -1;
}

namespace {

// ---- slot operations -------------------------------------------------------------------------------

int sw_get_operation_type(element *e, int32_t *value, int)
{
    // The type follows the mode the module reports, so it can differ from the fixed operation_type
    // 4 in the driver record.
    int m = sw_mode_index(e);
    if (m < 0)
        return -1;
    *value = sw_modes[m];
    return 0;
}

int sw_get_redundancy(element *e, int32_t *value, int get_op)
{
    *value = SW_REDUNDANCY_OFF;
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    // Only the state in force has a redundancy value. In the other cases the value is still preset
    // to off, but the return code says that it does not count.
    if (get_op == GET_OP_OPER && sw_redundant(e)) {
        *value = SW_REDUNDANCY_ON;
        return 0;
    }
    return CSL_NO_VALUE;
}

void sw_get_max_led(element *, int32_t *count)
{
    *count = SW_LEDS;
}

enum sw_led_kind { LED_PWR, LED_LNK, LED_FDX, LED_DD, LED_SP };

struct sw_led_row {
    int32_t port;
    sw_led_kind kind;
};

// LED n is row n - 1, and port 0 marks the LED that belongs to the module. The name list in
// sw_get_led_description has the same order, so change both together.
constexpr sw_led_row sw_leds[SW_LEDS] = {
    {0, LED_PWR}, {1, LED_LNK}, {1, LED_FDX}, {2, LED_DD}, {2, LED_SP},
    {3, LED_DD},  {3, LED_SP},  {4, LED_LNK}, {4, LED_FDX},
};

int sw_get_led_description(element *, int led, char *buf, int size)
{
    static constexpr const char *names[SW_LEDS] = {"PWR/NMS", "LNK/ACT", "FDX", "DD",     "SP",
                                                   "DD",      "SP",      "LNK/ACT", "FDX"};
    return vx520_led_description(names, led, buf, size);
}

int32_t sw_lnk_colour(element *sl, element *port)
{
    uint32_t link = 0;
    if (!port || bitGet(sl, PORT_LINK, port->id, &link, GET_OP_OPER) != 0 || !link)
        return VX520_LED_OFF;
    int32_t speed = 0;
    // The speed comes through the port's own operation and not from the bit, so the LED agrees
    // with what the port reports.
    if (to_port(port)->port_ops->getSpeed(port, &speed, GET_OP_OPER) != 0)
        return VX520_LED_OFF;
    return speed == SW_SPEED_100 ? VX520_LED_GREEN : speed == SW_SPEED_10 ? VX520_LED_AMBER : VX520_LED_OFF;
}

int32_t sw_fdx_colour(element *sl, element *port)
{
    uint32_t link = 0;
    if (!port || bitGet(sl, PORT_LINK, port->id, &link, GET_OP_OPER) != 0)
        return VX520_LED_OFF;
    // While a negotiating port has no link, its duplex is not settled and the LED stays off. With
    // negotiation switched off, the fixed duplex is shown even without a link.
    if (!link && sw_bit_is(sl, PORT_ANEG, port->id, GET_OP_ADMIN, 1))
        return VX520_LED_OFF;
    int32_t duplex = 0;
    if (to_port(port)->port_ops->getDuplex(port, &duplex, GET_OP_OPER) == 0 && duplex == SW_FULL)
        return VX520_LED_GREEN;
    return VX520_LED_OFF;
}

void sw_get_led_color(element *e, int led, int32_t *colour)
{
    *colour = VX520_LED_OFF;
    if (led < 1 || led > SW_LEDS)
        return;
    const sw_led_row &row = sw_leds[led - 1];
    // The module LED and a port that is not in the children map both give nullptr; the LNK and FDX
    // helpers answer off for it.
    element *port = row.port && e->children_map && row.port <= e->nmaxchildren ? e->children_map[row.port] : nullptr;
    switch (row.kind) {
    case LED_PWR:
        *colour = VX520_LED_GREEN;
        break;
    case LED_LNK:
        *colour = sw_lnk_colour(e, port);
        break;
    case LED_FDX:
        *colour = sw_fdx_colour(e, port);
        break;
    case LED_SP:
        // An empty cage leaves the LED off; a plugged SFP shows green with a signal and amber
        // without one.
        if (sw_bit_is(e, PORT_PO_PRESENT, row.port, GET_OP_OPER, 1))
            *colour = sw_bit_is(e, PORT_SD, row.port, GET_OP_OPER, 1) ? VX520_LED_GREEN : VX520_LED_AMBER;
        break;
    case LED_DD:
        // Read from private byte 0, not from the module: one bit lights the LED and a second one
        // chooses amber over green.
        if (sw_bit_is(e, PORT_DD_LED_ON, row.port, GET_OP_ADMIN, 1))
            *colour = sw_bit_is(e, PORT_DD_LED_YELLOW, row.port, GET_OP_ADMIN, 1) ? VX520_LED_AMBER
                                                                                  : VX520_LED_GREEN;
        break;
    }
}

// ---- element operations of the slot ---------------------------------------------------------------

int sw_slot_plugin(element *e)
{
    vx520_slot_fresh_pmem(e, SW_PMEM_SIZE);
    // Drops a bus request that may still stand from before the plug-in, since the chip is shared
    // with the module's controller.
    swqz_spi_proxy_close(e);
    return default_asbt_slot_plugin(e);
}

int sw_hardware_setup(element *e)
{
    Regs *out = e->pout;
    // Registers up to 223 are written below, so a smaller or absent register image is refused
    // first.
    if (!out || out->nregs < SW_REGS)
        return -1;
    // An unmanaged module runs from its DIP switches, so nothing is written and the setup counts
    // as done.
    if (!is_manageable(e))
        return 0;
    // These registers hold settings as well: zeroing them clears the written MDI sense of ports 1
    // and 4 in 216 and 219, and the loopback bits of ports 2 and 3 in 217 and 218.
    for (uint32_t r = SW_REG_SETUP_216; r < SW_REG_SETUP_220; r++)
        setReg(out, r, 0);
    for (uint32_t i = 0; i < std::size(SW_SETUP_220_223); i++)
        setReg(out, SW_REG_SETUP_220 + i, SW_SETUP_220_223[i]);
    setReg(out, SW_REG_SETUP_199, SW_SETUP_199);
    bitSet(e, SPM_ENABLE, 0, 0, SET_OP_COMMIT);
    // Port 4 takes no part in the redundant trunk pair, so it is switched off here;
    // sw_rj45_set_enable refuses to change that later.
    if (sw_redundant(e))
        bitSet(e, PORT_ENABLE, SW_PORT4, 0, SET_OP_COMMIT);
    // The writes above are gathered in the register image and go out together.
    generic_reg_flush(e);
    return 0;
}

int sw_con_open(element *e, uint32_t code)
{
    if (con_kind(code) != CON_KIND_CHILD)
        return default_con_open(e, code);
    if (!asbt_image_reaches(e, ASBT_REG_SFP_EN))
        return -1;
    // The code's low bits are the child number - 1: port 2 gets 25, port 3 24.
    setReg(e->pout, ASBT_REG_SFP_EN, (SW_SFP_EN_BASE - code) & 0xFFu);
    // The cage must be connected before the caller's transfer starts. The mask to one byte means
    // that code bits above bit 7 do not affect the written value.
    generic_reg_flush(e);
    return 0;
}

int sw_i2c(element *e, i2c_cmd *request)
{
    if (request->target != TARGET_PROXY)
        return non_sbt_i2c(e, request);
    // A request that begins behind the last proxy byte is answered as done, with its own length
    // and no bus traffic.
    if (request->offset > static_cast<int32_t>(SW_SPI_MAX - 1))
        return static_cast<int>(request->len);
    // The clipping works on a copy, so the caller's request keeps its length. The result is then
    // the clipped length, which tells the caller how much was moved.
    i2c_cmd c = *request;
    if (c.offset >= 0 && static_cast<uint32_t>(c.offset) + c.len > SW_SPI_MAX)
        c.len = SW_SPI_MAX - static_cast<uint32_t>(c.offset);
    // A negative offset is not clipped; sw_request_fits refuses it, and the result is 0.
    return swqz_spi_proxy(vx520_slot_of(e), &c);
}

// ---- port operations (both kinds) -------------------------------------------------------------------

int32_t sw_lin_pair(element *port)
{
    int m = sw_mode_index(vx520_slot_of(port));
    if (m < 0 || port->id < SW_PORT1 || port->id > SW_PORTS)
        return -1;
    // In converter mode port 3 belongs to pair 2, in repeater mode to pair 1. Ports of one pair
    // share one LIN bit, so setting it on one port changes the answer of its partner too.
    return sw_lin_pairs[m][port->id - 1];
}

int sw_get_lin(element *e, int32_t *value, int get_op)
{
    element *sl = vx520_slot_of(e);
    uint32_t dip = 0;
    // For an unmanaged module the switch holds in each mode, so it is asked before the pair is
    // looked up. If it cannot be read, the managed path below is tried.
    if (!is_manageable(e) && bitGet(sl, SLOT_LIN, 0, &dip, GET_OP_JUMPER) == 0) {
        *value = dip > 0 ? TWO_STATE_ON : TWO_STATE_OFF;
        return 0;
    }
    int32_t pair = sw_lin_pair(e);
    // No pair means switch mode, port 4 in redundant mode, or an unreadable mode.
    if (pair < 0)
        return sw_not_in_service(value, get_op);
    *value = TWO_STATE_NOT_SUPPORTED;
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    uint32_t lin = 0;
    if (bitGet(sl, PORT_LIN, pair, &lin, get_op) != 0)
        return -1;
    *value = lin > 0 ? TWO_STATE_ON : TWO_STATE_OFF;
    return 0;
}

int sw_set_lin(element *e, int32_t value, int set_op)
{
    element *sl = vx520_slot_of(e);
    int32_t pair = sw_lin_pair(e);
    if (pair < 0)
        return CSL_REFUSED;
    if (value != TWO_STATE_OFF && value != TWO_STATE_ON)
        return CSL_BAD_ARGUMENT;
    // A switch that reads 0 forbids a change, and this is decided in the support and check steps.
    // The text goes out for the check alone, because a support query is no attempt to change
    // something.
    if ((set_op == SET_OP_SUPPORTED || set_op == SET_OP_CHECK) && sw_bit_is(sl, SLOT_LIN, 0, GET_OP_JUMPER, 0)) {
        if (set_op == SET_OP_CHECK && !in_poller())
            sbprintf(&e->msg, "%s", SW_TEXT_LIN_DIP);
        return CSL_REFUSED;
    }
    // The set operation is handed on, so bitSet itself tells a check from a commit.
    return bitSet(sl, PORT_LIN, pair, value == TWO_STATE_ON ? 1 : 0, set_op);
}

int sw_port_stats_new(element *e)
{
    port *p = to_port(e);
    if (p->history.stats) {
        // A plug-in that failed after the allocation is being retried.
        sbmlog(LOG_DEBUG, nullptr, "%s: statistics record kept from an earlier plug-in\n", ll_name(e));
        // Zeroed in place, so that a retried plug-in starts from the same state as a fresh record
        // and no memory is lost.
        memset(p->history.stats, 0, sizeof *p->history.stats);
        return 0;
    }
    p->history.stats = static_cast<port_stats *>(calloc(1, sizeof(port_stats)));
    if (!p->history.stats) {
        sbmlog(LOG_ERR, nullptr, "%s: no memory for the port statistics\n", ll_name(e));
        return -1;
    }
    return 0;
}

int sw_port_plugout(element *e)
{
    port *p = to_port(e);
    free(p->history.stats);
    // The cleared pointer makes a late accumulation return -1 instead of using freed memory, and
    // lets the next plug-in allocate again.
    p->history.stats = nullptr;
    return default_port_plugout(e);
}

void sw_port_accumulate(element *e)
{
    int chip_port = sw22_user_to_kendin(e->id);
    if (chip_port < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: no switch port for port %d\n", ll_name(e), static_cast<int>(e->id));
        return;
    }
    // The result is not used: a failed counter read must not stop the port's poll, which goes on
    // after this call.
    swqz_acc_port_stats(e, chip_port);
}

// ---- RJ-45 ports ----------------------------------------------------------------------------------

int sw_rj45_plugin(element *e)
{
    // The record is made before the default plug-in, so it exists when the port's first poll
    // accumulates into it.
    if (sw_port_stats_new(e) != 0)
        return -1;
    return default_port_plugin(e);
}

int sw_rj45_poll(element *e)
{
    sw_port_accumulate(e);
    return default_port_poll(e);
}

int sw_rj45_get_enable(element *e, int32_t *value, int get_op)
{
    // Enable reads as plainly off for the port out of service, for each kind of get, while its
    // speed, duplex and negotiation read as not supported.
    if (sw_disabled_port4(e)) {
        *value = TWO_STATE_OFF;
        return 0;
    }
    return default_port_get_enable(e, value, get_op);
}

int sw_rj45_set_enable(element *e, int32_t value, int set_op)
{
    if (sw_disabled_port4(e))
        return CSL_REFUSED;
    return default_port_set_enable(e, value, set_op);
}

int sw_rj45_get_speed(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    if (sw_disabled_port4(e))
        return sw_not_in_service(value, get_op);
    return default_port_get_speed(e, value, get_op);
}

int sw_rj45_get_duplex(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    if (sw_disabled_port4(e))
        return sw_not_in_service(value, get_op);
    return default_port_get_duplex(e, value, get_op);
}

int sw_rj45_get_autoneg(element *e, int32_t *value, int get_op)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    if (sw_disabled_port4(e))
        return sw_not_in_service(value, get_op);
    return default_port_get_autoneg(e, value, get_op);
}

int sw_rj45_set_autoneg(element *e, int32_t value, int set_op)
{
    if (sw_disabled_port4(e))
        return CSL_REFUSED;
    return default_port_set_autoneg(e, value, set_op);
}

int sw_rj45_get_mdi_pinout(element *e, int32_t *value, int get_op)
{
    if (sw_disabled_port4(e))
        return sw_not_in_service(value, get_op);
    element *sl = vx520_slot_of(e);
    uint32_t sense = 0;
    if (get_op == GET_OP_OPER) {
        // In the status register a set bit means MDI. In the setting registers read below a set
        // bit means MDI-X, so the two conversions must not be merged.
        if (bitGet(sl, PORT_ASENSE, e->id, &sense, GET_OP_OPER) != 0)
            return port_get_not_supported_MDIPinout(e, value, get_op);
        *value = sense ? SW_MDI : SW_MDIX;
        return 0;
    }
    // There is no default row for these bits, so a default get is answered from the DIP switches.
    int kind = get_op == GET_OP_DEFAULT ? GET_OP_JUMPER : get_op;
    // With negotiation on, the pinout is automatic whatever the sense bit says; the bit is read
    // only when negotiation is off.
    if (sw_bit_is(sl, PORT_ANEG, e->id, kind, 1)) {
        *value = SW_MDI_AUTO;
        return 0;
    }
    if (bitGet(sl, PORT_ASENSE, e->id, &sense, kind) != 0)
        return port_get_not_supported_MDIPinout(e, value, get_op);
    *value = sense ? SW_MDIX : SW_MDI_AUTO;
    return 0;
}

int sw_rj45_set_mdi_pinout(element *e, int32_t value, int set_op)
{
    // Plain MDI can be reported but not set: the written bit only knows forced MDI-X (1) and
    // automatic (0).
    if (!is_manageable(e) || sw_disabled_port4(e) || (value != SW_MDIX && value != SW_MDI_AUTO))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (set_op != SET_OP_CHECK && set_op != SET_OP_CACHE && set_op != SET_OP_COMMIT)
        return CSL_REFUSED;
    return bitSet(vx520_slot_of(e), PORT_ASENSE, e->id, value == SW_MDIX ? 1 : 0, set_op);
}

// The advertisement record: one byte, bits 0-3 the abilities of 224-227.
int sw_rj45_get_autoneg_ad(element *e, MIB_OctetString *value, int get_op)
{
    value->cur_len = 0;
    // With no room for a byte the record stays empty, and the call still succeeds.
    if (value->max_len < 1)
        return 0;
    value->cur_len = 1;
    value->data[0] = 0;
    if (sw_disabled_port4(e))
        return 0;
    // The default and the switches have no rows for single abilities, so the answer is the full
    // set 0x0F.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        value->data[0] = SW_AD_ALL;
        return 0;
    }
    element *sl = vx520_slot_of(e);
    // If functions 225 and 227 read 1, the byte becomes 2 + 8 = 0x0A. An unreadable bit counts as
    // not advertised.
    for (uint32_t f = SW22_AD_10HALF; f <= SW22_AD_LAST; f++)
        if (sw_bit_is(sl, f, e->id, get_op, 1))
            value->data[0] |= static_cast<uint8_t>(1u << (f - SW22_AD_10HALF));
    return 0;
}

int sw_rj45_set_autoneg_ad(element *e, const MIB_OctetString *value, int set_op)
{
    if (!is_manageable(e) || sw_disabled_port4(e))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (!value)
        return -1;
    // Bits 4-7 have no ability behind them, so a value above 0x0F is refused rather than cut.
    if (value->cur_len < 1 || value->data[0] > SW_AD_ALL)
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    element *sl = vx520_slot_of(e);
    int rc = 0;
    // Each of the four bits is written, the cleared ones too: 0x05 sets 224 and 226 and clears 225
    // and 227.
    for (uint32_t f = SW22_AD_10HALF; f <= SW22_AD_LAST; f++)
        rc |= bitSet(sl, f, e->id, (value->data[0] >> (f - SW22_AD_10HALF)) & 1u, SET_OP_COMMIT);
    if (sw_bit_is(sl, PORT_ANEG, e->id, GET_OP_ADMIN, 1)) {
        // The new abilities take effect with a restart of the negotiation.
        rc |= bitSet(sl, PORT_ANEG, e->id, 0, SET_OP_COMMIT);
        // The flush between off and on is essential. Without it the image would hold just the
        // final on, and the module would not see the negotiation stop.
        generic_reg_flush(sl);
        rc |= bitSet(sl, PORT_ANEG, e->id, 1, SET_OP_COMMIT);
        generic_reg_flush(sl);
    }
    return rc ? -1 : 0;
}

int sw_rj45_get_autoneg_editable(element *e, MIB_OctetString *value, int)
{
    value->cur_len = 0;
    if (value->max_len < 1)
        return 0;
    value->cur_len = 1;
    value->data[0] = sw_disabled_port4(e) ? 0 : SW_AD_ALL;
    return 0;
}

// ---- SFP ports ------------------------------------------------------------------------------------

int sw_sfp_plugin(element *e)
{
    if (sw_port_stats_new(e) != 0)
        return -1;
    int rc = sg_port_plugin(e);
    // Set after sg_port_plugin, so this bus speed stands whatever the plug-in left in the field.
    e->i2c_speed = ELEM_SPEED_25;
    return rc;
}

int sw_sfp_poll(element *e)
{
    sw_port_accumulate(e);
    return sg_port_poll(e);
}

int sw_sfp_speed_or_duplex(element *, int32_t *value, int)
{
    *value = SW_SPEED_100;  // 100 Mb/s, full duplex: both 3
    return 0;
}

int sw_sfp_get_proto(element *, int32_t *value, int)
{
    *value = SW_PROTO_100TX;
    return 0;
}

int sw_sfp_set_enable(element *e, int32_t value, int set_op)
{
    // Both cages form the trunk pair in redundant mode, so neither may be switched off or on
    // there; the caller gets the reason as text.
    if (sw_redundant(vx520_slot_of(e))) {
        sw_refusal(e, set_op, SW_TEXT_TRUNK);
        return CSL_REFUSED;
    }
    return default_port_set_enable(e, value, set_op);
}

int sw_sfp_get_loopback(element *e, int32_t *value, int get_op)
{
    // Only the state in force is redirected to the switch on an unmanaged module; the other kinds
    // of get are passed on as asked.
    if (get_op == GET_OP_OPER && !is_manageable(e))
        get_op = GET_OP_JUMPER;
    return default_port_get_loopback(e, value, get_op);
}

int sw_sfp_get_tx_beaconing(element *e)
{
    uint32_t v = 0;
    // A failed read answers 0, the same as no beaconing.
    return bitGet(vx520_slot_of(e), PORT_TX_BEACONING, e->id, &v, GET_OP_OPER) == 0 && v > 0;
}

int sw_sfp_get_select_link(element *e, int32_t *value, int get_op)
{
    if (!sw_redundant(vx520_slot_of(e)))
        return port_not_supported_value(value, get_op, TWO_STATE_NOT_SUPPORTED, TWO_STATE_NOT_SUPPORTED);
    int32_t link = 0;
    const PortOps *ops = to_port(e)->port_ops;
    // A trunk port without a signal is reported as off before the active channel is looked at. If
    // getLink itself fails, the default getter decides.
    if (ops->getLink(e, &link) == 0 && link == PORT_LINK_NO_SIGNAL) {
        *value = TWO_STATE_OFF;
        return 0;
    }
    return default_port_get_select_link(e, value, get_op);
}

int sw_trunk_command(element *sl, uint32_t first, uint32_t second)
{
    int rc = bitSet(sl, SW22_TRUNK_CMD, 0, first, SET_OP_COMMIT);
    // Both commands use the same three bits of register 206, so the first has to go out before the
    // second replaces it. The pairs 6, 7 and 4, 5 each differ in bit 0 alone, which goes from 0 to
    // 1.
    generic_reg_flush(sl);
    rc |= bitSet(sl, SW22_TRUNK_CMD, 0, second, SET_OP_COMMIT);
    generic_reg_flush(sl);
    return rc ? -1 : 0;
}

int sw_sfp_set_select_link(element *e, int32_t value, int set_op)
{
    element *sl = vx520_slot_of(e);
    if (!is_manageable(e) || !sw_redundant(sl) || (value != TWO_STATE_OFF && value != TWO_STATE_ON))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    // Port 2 on and port 3 off both activate port 2: for port 3 off, each comparison is false, so
    // they are equal. Port 3 on gives true against false and activates port 3.
    bool port2_active = (value == TWO_STATE_ON) == (e->id == SW_PORT2);
    return port2_active ? sw_trunk_command(sl, SW_TRUNK_PORT2_A, SW_TRUNK_PORT2_B)
                        : sw_trunk_command(sl, SW_TRUNK_PORT3_A, SW_TRUNK_PORT3_B);
}

// The cages' bus is the module controller's too: requested and granted
// around each transfer.  False when no grant came (the request dropped).
bool sw_sfp_bus_take(element *sl, element *e)
{
    bool requested = bitSet(sl, SFP_BUS_REQ, 0, 1, SET_OP_COMMIT) == 0;
    generic_reg_flush(sl);
    // The loop has no end condition of its own; it leaves by a grant, a failed read or the timeout
    // at poll 100.
    for (int poll = 1; requested; poll++) {
        uint32_t gnt = 0;
        if (vx520_read_field(sl, SFP_BUS_GNT, &gnt) != 0)
            break;
        // Tested before the grant, so poll 100 is the timeout itself and a grant must have been
        // seen by poll 99.
        if (poll == SW_POLLS) {
            sbmlog(LOG_DEBUG, nullptr, "%s: timed out waiting for SFP bus on %s\n", "get_sfp_bus", ll_name(e));
            // Dropped at once: a request left standing keeps the module's
            // own controller off the cages.
            bitSet(sl, SFP_BUS_REQ, 0, 0, SET_OP_COMMIT);
            generic_reg_flush(sl);
            return false;
        }
        if (poll <= SW_SFP_GRANT_POLLS && gnt == 1)
            break;
    }
    return true;
}

// Transfers of this thread inside a granted stretch (the pluggable areas);
// the port's own I2C operation asks for the bus only outside one.
thread_local int sw_sfp_bus_held = 0;

int sw_sfp_get_pluggables_data(element *e, int area, int offset, uint8_t *buf, int length)
{
    element *sl = vx520_slot_of(e);
    if (!sw_sfp_bus_take(sl, e))
        return 0;
    // Raised around the shared SFP code, whose transfers may come back through sw_sfp_port_i2c.
    // Without the count that function would ask for the bus again and drop the request in the
    // middle of this stretch.
    sw_sfp_bus_held++;
    int n = sg_port_pluggables_data(e, area, offset, buf, length);
    sw_sfp_bus_held--;
    bitSet(sl, SFP_BUS_REQ, 0, 0, SET_OP_COMMIT);
    return n;
}

// The SFP port's own I2C operation: a transfer of its own (the quirk
// records') also waits for the grant.
int sw_sfp_port_i2c(element *e, i2c_cmd *request)
{
    // The bus is already held by this thread, so the transfer goes straight down and leaves the
    // request for the outer holder to drop.
    if (sw_sfp_bus_held > 0)
        return generic_i2c_below(e, request);
    element *sl = vx520_slot_of(e);
    // A bus that was not granted gives -1 here, while the pluggable areas answer 0 bytes.
    if (!sw_sfp_bus_take(sl, e))
        return -1;
    sw_sfp_bus_held++;
    int n = generic_i2c_below(e, request);
    sw_sfp_bus_held--;
    bitSet(sl, SFP_BUS_REQ, 0, 0, SET_OP_COMMIT);
    return n;
}

}  // namespace

// ---- bit table ----------------------------------------------------------------------------------

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;
constexpr uint32_t LOW = BIT_INVERT;
// A constant row names no real register; its value column is the answer to a default get.
constexpr uint32_t CONST = BIT_CONST | BIT_KIND_DEFAULT;
constexpr uint32_t BY_REG = BIT_STRIDE_REG;
constexpr uint32_t BY_BIT = BIT_STRIDE_BIT;
// For the cages the index runs backwards: with base register 24, port 3 uses 24 and port 2 uses
// 25.
constexpr uint32_t DOWN_REG = BIT_REVERSE | BIT_STRIDE_REG;  // 3 - p
constexpr uint32_t DOWN_BIT = BIT_REVERSE | BIT_STRIDE_BIT;
constexpr uint32_t PRIV = BIT_KIND_PADMIN;

#define SW_ROW(f, r, b, first, last, fl, v) \
    {.func = (f), .reg = (r), .bit = (b), .idx = (first), .max = (last), .flags = (fl), .value = (v)}
// A field of n bits that belongs to the slot, hence index 0.
#define SW_FIELD(f, r, b, n, fl) SW_ROW(f, r, b, 0, 0, (fl) | bit_width(n), 0)

// One function may have several rows, told apart by kind. PORT_LIN has a constant default of 0,
// the written bits in register 198 and the bits in force in 201. In private byte 0 the DD LEDs
// count down too: port 3 has bits 0 and 4, port 2 has bits 1 and 5. FUNC_END closes the table.
const BitEntry sw_bits[] = {
    SW_ROW(SLOT_LIN, SW_REG_DIP1, 0, 0, 0, DIP, 0),
    SW_ROW(SLOT_MNG_DISABLE, SW_REG_DIP1, 1, 0, 0, DIP | LOW, 0),
    SW_ROW(HW_CONFIGURED, SW_REG_MARK, 7, 0, 0, CTL, 0),
    SW_FIELD(FPGA_VERSION, SW_REG_VERSION, 0, 8, ST),
    SW_ROW(PORT_ENABLE, 0, 0, 1, 4, CONST, 1),
    SW_ROW(PORT_ENABLE, SW_REG_ENABLE, 0, 1, 4, BY_BIT | CTL | LOW, 0),
    SW_ROW(PORT_LIN, 0, 0, 1, 2, CONST, 0),
    SW_ROW(PORT_LIN, SW_REG_LIN, 0, 1, 2, BY_BIT | CTL, 0),
    SW_ROW(PORT_LIN, SW_REG_MODE, 0, 1, 2, BY_BIT | ST, 0),
    SW_ROW(PORT_SPEED, SW_REG_STATUS1, 0, 1, 4, BY_REG | ST | LOW, 0),
    SW_ROW(PORT_DUPLEX, SW_REG_STATUS1, 1, 1, 4, BY_REG | ST, 0),
    SW_ROW(PORT_LINK, SW_REG_STATUS1, 2, 1, 4, BY_REG | ST, 0),
    SW_ROW(PORT_RX_ACT, SW_REG_STATUS1, 3, 1, 4, BY_REG | ST, 0),
    SW_ROW(PORT_TX_ACT, SW_REG_STATUS1, 3, 1, 4, BY_REG | ST, 0),
    SW_ROW(PORT_ASENSE, SW_REG_STATUS1, 4, 1, 4, BY_REG | ST, 0),
    // Port 1.
    SW_ROW(SW22_AD_10HALF, SW_REG_PORT1, 0, 1, 0, CTL, 0),
    SW_ROW(SW22_AD_10HALF + 1, SW_REG_PORT1, 1, 1, 0, CTL, 0),
    SW_ROW(SW22_AD_10HALF + 2, SW_REG_PORT1, 2, 1, 0, CTL, 0),
    SW_ROW(SW22_AD_LAST, SW_REG_PORT1, 3, 1, 0, CTL, 0),
    SW_ROW(PORT_DUPLEX, SW_REG_PORT1, 5, 1, 0, CTL, 0),
    SW_ROW(PORT_SPEED, SW_REG_PORT1, 6, 1, 0, CTL, 0),
    SW_ROW(PORT_ANEG, SW_REG_PORT1, 7, 1, 0, CTL | LOW, 0),
    SW_ROW(PORT_ASENSE, SW_REG_SETUP_216, 2, 1, 0, CTL, 0),
    SW_ROW(PORT_ASENSE, SW_REG_DIP_PORTS, 2, 1, 0, DIP, 0),
    SW_ROW(PORT_ANEG, SW_REG_DIP_ANEG, 6, 1, 0, DIP | LOW, 0),
    SW_ROW(PORT_SPEED, SW_REG_DIP_PORTS, 0, 1, 0, DIP | LOW, 0),
    SW_ROW(PORT_DUPLEX, SW_REG_DIP_PORTS, 1, 1, 0, DIP | LOW, 0),
    // Port 4.
    SW_ROW(SW22_AD_10HALF, SW_REG_PORT4, 0, 4, 0, CTL, 0),
    SW_ROW(SW22_AD_10HALF + 1, SW_REG_PORT4, 1, 4, 0, CTL, 0),
    SW_ROW(SW22_AD_10HALF + 2, SW_REG_PORT4, 2, 4, 0, CTL, 0),
    SW_ROW(SW22_AD_LAST, SW_REG_PORT4, 3, 4, 0, CTL, 0),
    SW_ROW(PORT_DUPLEX, SW_REG_PORT4, 5, 4, 0, CTL, 0),
    SW_ROW(PORT_SPEED, SW_REG_PORT4, 6, 4, 0, CTL, 0),
    SW_ROW(PORT_ANEG, SW_REG_PORT4, 7, 4, 0, CTL | LOW, 0),
    SW_ROW(PORT_ASENSE, SW_REG_SETUP_216 + 3, 2, 4, 0, CTL, 0),
    SW_ROW(PORT_ASENSE, SW_REG_DIP_PORTS, 6, 4, 0, DIP, 0),
    SW_ROW(PORT_ANEG, SW_REG_DIP_ANEG, 7, 4, 0, DIP | LOW, 0),
    SW_ROW(PORT_SPEED, SW_REG_DIP_PORTS, 4, 4, 0, DIP | LOW, 0),
    SW_ROW(PORT_DUPLEX, SW_REG_DIP_PORTS, 5, 4, 0, DIP | LOW, 0),
    SW_FIELD(I2C_CHILD_SELECT, SW_REG_CHILD, 0, 8, CTL),
    // The cages, counted down from port 3.
    SW_ROW(PORT_SFP_CHANGED, SW_REG_CHANGED, 0, 2, 3, DOWN_BIT | CTL, 0),
    SW_ROW(PORT_PO_PRESENT, SW_REG_CAGE3, 0, 2, 3, DOWN_REG | CTL | LOW, 0),
    SW_ROW(PORT_SD, SW_REG_CAGE3, 3, 2, 3, DOWN_REG | CTL, 0),
    SW_ROW(PORT_TX_FAIL, SW_REG_CAGE3, 4, 2, 3, DOWN_REG | CTL, 0),
    SW_ROW(PORT_TXDIS, SW_REG_CAGE3, 5, 2, 3, DOWN_REG | CTL, 0),
    SW_ROW(PORT_TXDIS, SW_REG_TXDIS, 0, 2, 3, DOWN_BIT | CTL | LOW, 0),
    SW_ROW(PORT_LOOPBACK, SW_REG_SFP2, 4, 2, 3, BY_REG | CTL, 0),
    SW_ROW(PORT_LOOPBACK, SW_REG_DIP_PORTS, 3, 2, 0, DIP | LOW, 0),
    SW_ROW(PORT_LOOPBACK, SW_REG_DIP_PORTS, 7, 3, 0, DIP | LOW, 0),
    SW_ROW(SW22_SFP_223, SW_REG_SFP2, 5, 2, 3, BY_REG | CTL, 0),
    SW_ROW(SW22_SFP_223, SW_REG_DIP_SFP, 0, 2, 0, DIP | LOW, 0),
    SW_ROW(SW22_SFP_223, SW_REG_DIP_SFP, 1, 3, 0, DIP | LOW, 0),
    SW_ROW(PORT_TX_BEACONING, SW_REG_STATUS1 + 1, 7, 2, 0, ST, 0),
    SW_ROW(PORT_TX_BEACONING, SW_REG_STATUS1 + 2, 7, 3, 0, ST, 0),
    SW_ROW(SFP_BUS_REQ, SW_REG_BUS, 2, 0, 0, CTL, 0),
    SW_ROW(SFP_BUS_GNT, SW_REG_BUS, 3, 0, 0, ST, 0),
    SW_ROW(PORT_ACTIVE_CHANNEL_A, SW_REG_TRUNK, 5, 2, 0, ST, 0),
    SW_ROW(PORT_ACTIVE_CHANNEL_A, SW_REG_TRUNK, 5, 3, 0, ST | LOW, 0),
    SW_FIELD(SW22_TRUNK_CMD, SW_REG_TRUNK, 0, 3, CTL),
    SW_FIELD(SW22_MODE, SW_REG_MODE, 6, 2, ST),
    // The SPI proxy.
    SW_FIELD(SPM_ENABLE, SW_REG_ENABLE, 4, 2, CTL),
    SW_ROW(PE_ENABLE, SW_REG_PE_ENABLE, 0, 0, 0, CTL, 0),
    SW_ROW(PE_BUSREQ, SW_REG_BUS, 6, 0, 0, CTL, 0),
    SW_ROW(PE_BUSGNT, SW_REG_BUS, 7, 0, 0, CTL, 0),
    SW_ROW(PE_RWN, SW_REG_SPI_CTL, 1, 0, 0, CTL, 0),
    SW_ROW(PE_FAIL, SW_REG_SPI_CTL, 2, 0, 0, CTL, 0),
    SW_ROW(PE_GO, SW_REG_SPI_CTL, 3, 0, 0, CTL, 0),
    SW_ROW(PE_BUSY, SW_REG_SPI_CTL, 7, 0, 0, CTL, 0),
    SW_FIELD(SPI_SIZE, SW_REG_SPI_SIZE, 0, 8, CTL),
    SW_FIELD(SPI_OFFSET, SW_REG_SPI_OFFSET, 0, 8, CTL),
    // Private byte 0: the DD LEDs.
    SW_ROW(PORT_DD_LED_ON, 0, 0, 2, 3, DOWN_BIT | PRIV, 0),
    SW_ROW(PORT_DD_LED_YELLOW, 0, 4, 2, 3, DOWN_BIT | PRIV, 0),
    SW_ROW(FUNC_END, 0, 0, 0, 0, 0, 0),
};

#undef SW_FIELD
#undef SW_ROW

// ---- tables and records --------------------------------------------------------------------------

const ElementOps sw_rj45_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.plugin = sw_rj45_plugin;
    ops.plugout = sw_port_plugout;
    ops.poll = sw_rj45_poll;
    // The one adjust function is shared by the copper and the SFP ports.
    ops.csl_adjust = sw22_Port_csl_adjust;
    return ops;
}();

const PortOps sw_rj45_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getLIN = sw_get_lin;
    ops.setLIN = sw_set_lin;
    ops.getEnable = sw_rj45_get_enable;
    ops.setEnable = sw_rj45_set_enable;
    ops.getSpeed = sw_rj45_get_speed;
    ops.getDuplex = sw_rj45_get_duplex;
    ops.getAutoNegotiation = sw_rj45_get_autoneg;
    ops.setAutoNegotiation = sw_rj45_set_autoneg;
    ops.getMDIPinout = sw_rj45_get_mdi_pinout;
    ops.setMDIPinout = sw_rj45_set_mdi_pinout;
    ops.getAutoNegAd = sw_rj45_get_autoneg_ad;
    ops.setAutoNegAd = sw_rj45_set_autoneg_ad;
    ops.getAutoNegEditable = sw_rj45_get_autoneg_editable;
    return ops;
}();

const ElementOps sw_sfp_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    // The SFP fill has to run before this driver's own entries below, which replace some of the
    // operations; afterwards it could put the shared ones back and lose the statistics record and
    // the bus request.
    sg_port_elem_ops_fill(&ops);
    ops.plugin = sw_sfp_plugin;
    ops.plugout = sw_port_plugout;
    ops.poll = sw_sfp_poll;
    ops.csl_adjust = sw22_Port_csl_adjust;
    ops.i2c = sw_sfp_port_i2c;
    return ops;
}();

const PortOps sw_sfp_port_ops = [] {
    PortOps ops = default_gport_ops;
    // Runs before the assignments for the same reason: what follows must have the last word.
    default_asbt_port_ops_fill(&ops);
    ops.getLIN = sw_get_lin;
    ops.setLIN = sw_set_lin;
    ops.getSpeed = sw_sfp_speed_or_duplex;
    // One function serves speed and duplex, because both fixed answers have the value 3.
    ops.getDuplex = sw_sfp_speed_or_duplex;
    ops.getProto = sw_sfp_get_proto;
    ops.setEnable = sw_sfp_set_enable;
    ops.getLoopback = sw_sfp_get_loopback;
    ops.getTxBeaconing = sw_sfp_get_tx_beaconing;
    ops.getSelectLink = sw_sfp_get_select_link;
    ops.setSelectLink = sw_sfp_set_select_link;
    ops.getPluggablesData = sw_sfp_get_pluggables_data;
    return ops;
}();

const port_driver sw_rj45_driver = {.elem_ops = &sw_rj45_elem_ops, .port_ops = &sw_rj45_port_ops};
const port_driver sw_sfp_driver = {.elem_ops = &sw_sfp_elem_ops, .port_ops = &sw_sfp_port_ops};

// The ports are listed one by one because the two kinds alternate: copper on 1 and 4, cages on 2
// and 3. The code and the driver of a row have to match.
const port_override sw_overrides[] = {
    {.port = SW_PORT1, .variant = 0, .code_source = 0, .code = SW_CODE_RJ45, .driver = &sw_rj45_driver},
    {.port = SW_PORT2, .variant = 0, .code_source = 0, .code = SW_CODE_SFP, .driver = &sw_sfp_driver},
    {.port = SW_PORT3, .variant = 0, .code_source = 0, .code = SW_CODE_SFP, .driver = &sw_sfp_driver},
    {.port = SW_PORT4, .variant = 0, .code_source = 0, .code = SW_CODE_RJ45, .driver = &sw_rj45_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const ElementOps sw_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    // The fill brings the shared slot operations, and the lines after it take back those this
    // module handles differently: the proxy target in i2c, the cage select in con_open, the bus
    // release in plugin and the register setup.
    vx520_asbt_slot_elem_ops_fill(&ops);
    ops.i2c = sw_i2c;
    ops.con_open = sw_con_open;
    ops.plugin = sw_slot_plugin;
    ops.poll = default_slot_poll;
    ops.hardware_setup = sw_hardware_setup;
    return ops;
}();

const SlotOps sw_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getOperationType = sw_get_operation_type;
    ops.getRedundancy = sw_get_redundancy;
    ops.getLedColor = sw_get_led_color;
    ops.getLedDescription = sw_get_led_description;
    ops.getMaxLed = sw_get_max_led;
    return ops;
}();

}  // namespace

// The 256 registers asked for here are what sw_hardware_setup insists on. The operation type is a
// fixed entry; the live mode is answered by sw_get_operation_type.
const slot_driver vx520_sw22_driver = {
    .reset = 2,
    .operation_type = 4,
    .portmap_variant = 0,
    .led_count = 0,
    .port_data_rows = 0,
    .model_suffix = 0,
    .pout_count = SW_REGS,
    .pin_count = 0,
    .slot_ops = &sw_slot_ops,
    .elem_ops = &sw_slot_elem_ops,
    .bits = sw_bits,
    .overrides = sw_overrides,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = nullptr,
    .dip_count = 0,
};
