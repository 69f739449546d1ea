// The variable optical attenuator modules: the eight-channel attenuator
// (board id 681, with the virtual slot 682 to its left that carries the
// eight attenuated ports) and the 40-channel attenuated DWDM multiplexer
// (board id 683, channels 1-4, with the channel slots 100683 ... 900683 of
// four channels each and the line-port slot 684 to its left).  One table of
// variant rows drives every record.
//
// Both set a channel's attenuation through a five-byte command mailbox in
// the module's register window, always through the physical slot's
// device.  Each channel keeps its wanted (admin) and read-back (oper)
// value, in 0.001 dB, in the physical slot's private memory, which the
// virtual slots share.  A commit writes the setting; later polls read it
// back until both agree.  A module that says at plug-in it was configured
// before is read in, about a second of it in each pass, and the store
// takes its values once all are read; an unconfigured one gets its
// settings from the configuration store's replay.
//
// Not here: the 681's pluggable ports run the advanced modules' pluggable
// port driver; nothing of the module's LEDs is read.
#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/slots/advanced/vx520_pe.h"

#include <syslog.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

namespace {

// ---- registers (8 bits, the module's window, read and written directly) ----
constexpr uint32_t VOA_REG_DIP = 200;            // DIP switch SW1, bits 0-7
constexpr uint32_t VOA_REG_INIT = 221;           // bit 0: initialisation done
constexpr uint32_t VOA_INIT_BIT = 0;
constexpr int32_t VOA_REG_COMMAND = 226;         // 226-230: one five-byte command
constexpr int32_t VOA_REG_STATUS = 230;          // read: bit 0 busy
constexpr uint8_t VOA_STATUS_BUSY = 0x01;
constexpr uint32_t VOA_ANSWER_DB = 1;            // of the 3 bytes read at 230: 231 whole dB
constexpr uint32_t VOA_ANSWER_TENTHS = 2;        // 232 tenths, or the check's answer
constexpr uint8_t VOA_ANSWER_MASK = 0x0F;
constexpr uint8_t VOA_CHECK_ANSWER = 0xAA;
constexpr uint32_t VOA_REG_MARK = 251;           // bit 4: HW_CONFIGURED
constexpr uint32_t VOA_MARK_BIT = 4;
constexpr uint32_t VOA_REG_FW_LOW = 254, VOA_REG_FW_HIGH = 255;
constexpr int32_t VOA_POUT_REGS = 256;

// The command: {operation | direction, channel, dB, tenths, VOA_CMD_END}.
constexpr uint8_t VOA_OP_CHECK = 0, VOA_OP_SET = 1, VOA_OP_GET = 2;
constexpr uint8_t VOA_DIR_RX = 0, VOA_DIR_TX = 0x80;
constexpr uint8_t VOA_CMD_END = 15;
constexpr uint32_t VOA_COMMAND_BYTES = 5;
constexpr uint32_t VOA_ANSWER_BYTES = 3;

// Waits.
constexpr int VOA_BUSY_READS = 500;              // 1 ms apart
constexpr unsigned VOA_BUSY_PAUSE_MS = 1;
constexpr int VOA_CHECK_TRIES = 100;             // 100 ms apart: about 10 s
constexpr unsigned VOA_CHECK_PAUSE_MS = 100;
constexpr int VOA_INIT_READS = 10;               // 100 ms apart
constexpr unsigned VOA_INIT_PAUSE_MS = 100;
// The read-ins and read-backs of one module in one pass: a read started
// within this time runs to its end, the rest wait for the next pass.
constexpr int64_t VOA_POLL_BUDGET_MS = 1000;

// The module's own bit functions.
constexpr uint32_t VOA_INIT_DONE = 230;
constexpr uint32_t VOA_FW_LOW = 231, VOA_FW_HIGH = 232;

// Attenuation values, in 0.001 dB.
constexpr int32_t VOA_MDB_PER_DB = 1000, VOA_MDB_PER_TENTH = 100, VOA_TENTHS_PER_DB = 10;
constexpr int32_t VOA_MAX_ATTEN = 15000;
constexpr int32_t VOA_DEFAULT_ATTEN = 15000;
constexpr int32_t VOA_NO_TX_ATTEN = -200000;     // the 682's ports have no transmit attenuator
constexpr const char *VOA_RANGE_TEXT = "Attenuation range is 0.0 to 15.0 decibels.";

// Private memory: one entry of four big-endian signed words per channel,
// channel c at (c - 1) x 16, every byte 0xFF (-1) at plug-in.
constexpr int32_t VOA_ENTRY_SIZE = 16;
constexpr int32_t VOA_RX_ADMIN = 0, VOA_RX_OPER = 4, VOA_TX_ADMIN = 8, VOA_TX_OPER = 12;
constexpr uint8_t VOA_PMEM_FILL = 0xFF;
constexpr int32_t VOA_UNREAD = -1;               // a value of the fill
constexpr int32_t VOA4_CHANNELS = 8, RGN_CHANNELS = 40;

// Board ids and the layout of the two modules.
constexpr int32_t BOARD_VOA4 = 681, BOARD_VOA4V = 682, BOARD_RGN4 = 683, BOARD_RGN5V = 684;
constexpr int32_t RGN_CHANNEL_SLOTS = 9;         // 100683 ... 900683, at n - 1 ... n - 9
constexpr int32_t RGN_LINE_DISTANCE = 10;        // 684 at n - 10
constexpr int32_t RGN_PORTS = 4;                 // channels per slot
constexpr int32_t VOA4_MODULE_SLOT = 2, RGN_MODULE_SLOT = 11;
constexpr int32_t SIBLING_VARIANT = 1;
constexpr int SIBLING_FLAGS = DETECT_PRESENT | DETECT_FORCE_IDC;

// Records.
constexpr uint32_t VOA_RESET_OPERATING = 2;
constexpr uint32_t VOA_OPTYPE_ATTENUATOR = 36, VOA_OPTYPE_MULTIPLEXER = 15;
constexpr uint32_t VOA_CODE_LC = 207;
constexpr uint32_t VOA_CODE_CHANNELS = 300;      // + the ITU channel number
constexpr int32_t RGN_FIRST_ITU = 60;            // port 1 of the 683: CH60, counting down
constexpr int32_t VOA_CONNECTOR_LC = 6;
constexpr int32_t VOA4_LEDS = 1, VOA_NO_LEDS = 0;
constexpr int32_t LED_POWER = 1;
constexpr int32_t LED_GREEN = 2;
constexpr int32_t NO_MODULE_TYPE = 255;

// ---- the family of a slot -------------------------------------------------------------------

bool voa_is_physical(const element *e)
{
    int32_t idc = element_idc(e);
    return idc == BOARD_VOA4 || idc == BOARD_RGN4;
}

// How far right of a virtual slot its physical slot sits, by board id; 0
// for a physical slot or another board.
int32_t voa_home_distance(const element *e)
{
    int32_t idc = element_idc(e);
    if (idc == BOARD_VOA4V)
        return 1;
    if (idc == BOARD_RGN5V)
        return RGN_LINE_DISTANCE;
    int32_t variant = idc / IDC_VIRTUAL_STEP;
    if (idc % IDC_VIRTUAL_STEP == BOARD_RGN4 && variant >= 1 && variant <= RGN_CHANNEL_SLOTS)
        return variant;
    return 0;
}

// The slot whose device holds the mailbox: the physical slot itself, or
// the physical slot a virtual slot belongs to (found by position, so that
// it is known already while the virtual slot plugs in).  None for a
// virtual slot left without one.
element *voa_home(element *e)
{
    if (voa_is_physical(e))
        return e;
    int32_t distance = voa_home_distance(e);
    element *parent = e->parent;
    if (!distance || !parent || parent == e || !parent->children_map)
        return nullptr;
    element *home = findChild(parent, e->id + distance, ELEMENT_SLOT, 0);
    return home && voa_is_physical(home) ? home : nullptr;
}

// Poller thread: per module (its physical slot's position), the time its
// slots' read-ins and read-backs took in this pass, which ends with the
// physical slot's own poll (its virtual slots stand to its left and are
// polled first); per slot, the port its next pass's read-backs start from,
// so that ports whose read-back keeps differing do not keep the others
// waiting.
std::map<std::string, int64_t> voa_spent_ms;
std::map<std::string, int32_t> voa_next_port;

// Per slot of a configured module whose values are being read in, the next
// read: port index x 2, + 1 for transmit.
std::map<std::string, int32_t> voa_read_in_at;

// ---- channel entries -----------------------------------------------------------------------

// The word of (channel, direction, oper or admin) in the slot's private
// memory, or none outside it.
uint8_t *voa_word(element *slot, int32_t channel, uint8_t dir, bool oper)
{
    Regs *m = slot ? slot->pmem : nullptr;
    if (!m || !m->bank || m->width != 8 || channel < 1 || channel * VOA_ENTRY_SIZE > m->nregs)
        return nullptr;
    int32_t at = (dir == VOA_DIR_TX) ? (oper ? VOA_TX_OPER : VOA_TX_ADMIN) : (oper ? VOA_RX_OPER : VOA_RX_ADMIN);
    return m->bank + (channel - 1) * VOA_ENTRY_SIZE + at;
}

bool voa_get_value(element *slot, int32_t channel, uint8_t dir, bool oper, int32_t *value)
{
    const uint8_t *w = voa_word(slot, channel, dir, oper);
    if (!w)
        return false;
    *value = static_cast<int32_t>(get_be32(w));
    return true;
}

void voa_set_value(element *slot, int32_t channel, uint8_t dir, bool oper, int32_t value)
{
    if (uint8_t *w = voa_word(slot, channel, dir, oper))
        put_be32(w, static_cast<uint32_t>(value));
}

// A fresh private memory of `channels` entries, every value -1.
void voa_fresh_pmem(element *e, int32_t channels)
{
    if (e->pin)
        freeRegs(e->pin);
    e->pin = nullptr;
    e->flags |= ELEM_KEEPS_CONFIG;
    if (e->pmem)
        freeRegs(e->pmem);
    e->pmem = reallocRegs(nullptr, channels * VOA_ENTRY_SIZE, 8);
    memset(e->pmem->bank, VOA_PMEM_FILL, static_cast<size_t>(channels * VOA_ENTRY_SIZE));
}

// The channel of a port of `slot`, by the slot's board id.
int32_t voa_get_channel(element *slot, int32_t port)
{
    int32_t idc = element_idc(slot);
    if (idc == BOARD_VOA4V || idc == BOARD_RGN4)
        return port;
    int32_t variant = idc / IDC_VIRTUAL_STEP;
    if (idc % IDC_VIRTUAL_STEP == BOARD_RGN4 && variant >= 1 && variant <= RGN_CHANNEL_SLOTS)
        return port + variant * RGN_PORTS;
    sbmlog(LOG_ERR, nullptr, "%s: unknown slot type %d\n", "voa_get_channel", static_cast<int>(idc));
    return 1;
}

// ---- the mailbox ---------------------------------------------------------------------------

// One direct transfer with the module's device: true when every byte moved.
bool voa_xfer(element *home, bool write, int32_t reg, uint8_t *data, uint32_t len)
{
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, 0, reg, len, 0, data};
    return generic_i2c(home, &c) == static_cast<int>(len);
}

// Waits until the mailbox is idle: 0, or 1 after a failed read or 500
// busy reads.
int voa_check_busy(element *home)
{
    uint8_t status = 0;
    for (int reads = 1; reads <= VOA_BUSY_READS; reads++) {
        if (!voa_xfer(home, false, VOA_REG_STATUS, &status, 1)) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): failed generic_i2c\n", "voa_check_busy", home->loc.text);
            return 1;
        }
        if (!(status & VOA_STATUS_BUSY))
            return 0;
        clock_sleep_ms(VOA_BUSY_PAUSE_MS);
    }
    sbmlog(LOG_ERR, nullptr, "%s(%s): failed VOA not-busy (ctrl = %02x, wait = %d)\n", "voa_check_busy", home->loc.text,
           static_cast<unsigned>(status), VOA_BUSY_READS);
    return 1;
}

// Writes a command once the mailbox is idle: 0, or 1.
bool voa_command(element *home, uint8_t op, int32_t channel, int32_t db, int32_t tenths)
{
    uint8_t cmd[VOA_COMMAND_BYTES] = {op, static_cast<uint8_t>(channel), static_cast<uint8_t>(db),
                                      static_cast<uint8_t>(tenths), VOA_CMD_END};
    return voa_xfer(home, true, VOA_REG_COMMAND, cmd, sizeof cmd);
}

// The mailbox's self-check: 0 when it answers 0xAA, else 1.  Only a wrong
// answer is retried.
int voa_check(element *home, uint8_t dir)
{
    for (int attempt = 1; attempt <= VOA_CHECK_TRIES; attempt++) {
        if (attempt > 1)
            clock_sleep_ms(VOA_CHECK_PAUSE_MS);
        if (voa_check_busy(home)) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): voa_check_busy 1 failed\n", "voa_check", home->loc.text);
            return 1;
        }
        if (!voa_command(home, static_cast<uint8_t>(VOA_OP_CHECK | dir), 0, 0, 0)) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): failed write CHECK i2c\n", "voa_check", home->loc.text);
            return 1;
        }
        if (voa_check_busy(home)) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): voa_check_busy 2 failed\n", "voa_check", home->loc.text);
            return 1;
        }
        uint8_t answer[VOA_ANSWER_BYTES] = {};
        if (!voa_xfer(home, false, VOA_REG_STATUS, answer, sizeof answer)) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): failed generic_i2c 2\n", "voa_check", home->loc.text);
            return 1;
        }
        if (answer[VOA_ANSWER_TENTHS] == VOA_CHECK_ANSWER)
            return 0;
    }
    sbmlog(LOG_ERR, nullptr, "%s(%s): failed VOA CHECK\n", "voa_check", home->loc.text);
    return 1;
}

// Reads a channel's attenuation back: 0 with the value, or 1.
int voa_get_attenuation(element *home, int32_t channel, int32_t *value, uint8_t dir)
{
    if (voa_check(home, dir))
        return 1;
    if (!voa_command(home, static_cast<uint8_t>(VOA_OP_GET | dir), channel, 0, 0) || voa_check_busy(home))
        return 1;
    uint8_t answer[VOA_ANSWER_BYTES] = {};
    if (!voa_xfer(home, false, VOA_REG_STATUS, answer, sizeof answer))
        return 1;
    *value = (answer[VOA_ANSWER_DB] & VOA_ANSWER_MASK) * VOA_MDB_PER_DB +
             (answer[VOA_ANSWER_TENTHS] & VOA_ANSWER_MASK) * VOA_MDB_PER_TENTH;
    return 0;
}

// Reads a channel's value back into its oper word (and, for a read-in of
// the configuration, into its admin word too unless a client set it
// meanwhile): 0, or 1.
int voa_read_back(element *slot, int32_t channel, uint8_t dir, bool also_admin)
{
    element *home = voa_home(slot);
    int32_t value = 0;
    if (!home || con_open(home, CON_ID_REGS) != 0 || voa_get_attenuation(home, channel, &value, dir))
        return 1;
    voa_set_value(slot, channel, dir, true, value);
    int32_t admin = 0;
    if (also_admin && voa_get_value(slot, channel, dir, false, &admin) && admin == VOA_UNREAD)
        voa_set_value(slot, channel, dir, false, value);
    return 0;
}

// A configured module's slot is read in over as many passes as its mailbox
// takes; the store takes its values once all are read.
void voa_read_in_start(element *slot)
{
    voa_read_in_at[slot->loc.text] = 0;
    slot->flags |= ELEM_READING_IN;
}

void voa_read_in_end(element *slot)
{
    voa_read_in_at.erase(slot->loc.text);
    slot->flags &= ~ELEM_READING_IN;
}

// Reads in the values of ports 1 ... `ports` of the slot (receive, and
// transmit with `tx`) for as long as the module's time of this pass lasts,
// going on where the last pass stopped: 0, or -1 at a failure (that read
// is tried again at the next pass).
int voa_read_in(element *slot, int32_t first_channel, int32_t ports, bool tx, int level)
{
    auto at = voa_read_in_at.find(slot->loc.text);
    if (at == voa_read_in_at.end())
        return 0;
    element *home = voa_home(slot);
    if (!home)
        return -1;
    int64_t &spent = voa_spent_ms[home->loc.text];
    for (int32_t &next = at->second; next < ports * 2; next++) {
        const uint8_t dir = (next % 2) ? VOA_DIR_TX : VOA_DIR_RX;
        if (dir == VOA_DIR_TX && !tx)
            continue;
        if (spent >= VOA_POLL_BUDGET_MS)
            return 0;
        const int64_t t0 = clock_monotonic_ms();
        const int rc = voa_read_back(slot, first_channel + next / 2, dir, true);
        spent += clock_monotonic_ms() - t0;
        if (rc) {
            sbmlog(level, nullptr, dir == VOA_DIR_RX ? "%s(%s): read rx failed\n" : "%s(%s): read tx failed\n",
                   __func__, slot->loc.text);
            return -1;
        }
    }
    voa_read_in_end(slot);
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): done reading config\n", __func__, slot->loc.text);
    return 0;
}

// Waits for the module's initialisation: 0, or -1.
int voa_wait_init(element *home)
{
    for (int reads = 1; reads <= VOA_INIT_READS; reads++) {
        if (reads > 1)
            clock_sleep_ms(VOA_INIT_PAUSE_MS);
        uint32_t done = 0;
        if (bitRegRefreshFunc(home, VOA_INIT_DONE, 0, 1) != 0 || bitGet(home, VOA_INIT_DONE, 0, &done, GET_OP_OPER)) {
            sbmlog(LOG_DEBUG, nullptr, "%s: init done get failed\n", home->loc.text);
            return -1;
        }
        if (done) {
            sbmlog(LOG_DEBUG, nullptr, "%s: init done\n", home->loc.text);
            return 0;
        }
    }
    sbmlog(LOG_DEBUG, nullptr, "%s: init done timeout\n", home->loc.text);
    return -1;
}

// The configured mark as the image holds it: 0 with the mark, or -1.
int voa_mark(element *e, int get_op, uint32_t *mark)
{
    return bitGet(e, HW_CONFIGURED, 0, mark, get_op) == 0 ? 0 : -1;
}

// ---- slot operations ---------------------------------------------------------------------

int voa_get_hardware_revision(element *e, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    uint32_t low = 0, high = 0;
    if (bitGet(e, VOA_FW_LOW, 0, &low, GET_OP_OPER))
        low = 0;
    if (bitGet(e, VOA_FW_HIGH, 0, &high, GET_OP_OPER))
        high = 0;
    unsigned version = static_cast<unsigned>(high << 8 | low);
    const char *name = eeprom_get_tlv_value(e->eeprom + EEPROM_TLV_START, TLV_TAG_ASSEMBLY, 0);
    if (name && *name) {
        if (version)
            snprintf(buf, static_cast<size_t>(size), "%s, Firmware: 0x%04x", name, version);
        else
            snprintf(buf, static_cast<size_t>(size), "%s", name);
        return 0;
    }
    int32_t type = element_rev(e);
    if (type == NO_MODULE_TYPE)
        return 0;
    if (version)
        snprintf(buf, static_cast<size_t>(size), "%d, Firmware: 0x%04x", static_cast<int>(type), version);
    else
        snprintf(buf, static_cast<size_t>(size), "%d", static_cast<int>(type));
    return 0;
}

void voa4_get_led_color(element *, int led, int32_t *colour)
{
    if (led == LED_POWER)
        *colour = LED_GREEN;
}

int voa4_get_led_description(element *, int led, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    if (led == LED_POWER)
        snprintf(buf, static_cast<size_t>(size), "Power");
    else
        snprintf(buf, static_cast<size_t>(size), "<unknown LED %d>", led);
    return 0;
}

void voa_no_leds(element *, int32_t *count)
{
    *count = VOA_NO_LEDS;
}

// ---- port operations -----------------------------------------------------------------------

int voa_get_attenu(element *e, int32_t *value, int get_op, uint8_t dir)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    element *slot = e->parent;
    switch (get_op) {
    case GET_OP_DEFAULT:
        if (element_idc(slot) == BOARD_VOA4V)
            return CSL_NO_DEFAULT;
        *value = VOA_DEFAULT_ATTEN;
        return 0;
    case GET_OP_ADMIN:
    case GET_OP_OPER:
        return voa_get_value(slot, voa_get_channel(slot, e->id), dir, get_op == GET_OP_OPER, value) ? 0
                                                                                                   : CSL_NO_VALUE;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    default:
        return 0;
    }
}

int voa_set_attenu(element *e, int32_t value, int set_op, uint8_t dir)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    element *slot = e->parent;
    if (!is_manageable(slot))
        return CSL_REFUSED;
    bool in_range = value >= 0 && value <= VOA_MAX_ATTEN;
    if (set_op == SET_OP_CHECK) {
        if (in_range)
            return 0;
        if (!in_poller())
            sbprintf(&e->msg, "%s", VOA_RANGE_TEXT);
        return CSL_REFUSED_NOW;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    // A restored or queued value reaches the commit without a check: out
    // of range it would be sent as more than 15 dB.
    if (!in_range)
        return CSL_REFUSED_NOW;
    int32_t channel = voa_get_channel(slot, e->id);
    if (!voa_word(slot, channel, dir, false))
        return -1;
    voa_set_value(slot, channel, dir, false, value);
    element *home = voa_home(slot);
    if (!home || con_open(home, CON_ID_REGS) != 0 || voa_check(home, dir))
        return -1;
    // Hundredths and thousandths are dropped: the read-back differs and
    // the poll reads it again.
    if (!voa_command(home, static_cast<uint8_t>(VOA_OP_SET | dir), channel, value / VOA_MDB_PER_DB,
                     (value / VOA_MDB_PER_TENTH) % VOA_TENTHS_PER_DB))
        return -1;
    return 0;
}

int voa_get_rx_attenu(element *e, int32_t *value, int get_op)
{
    return voa_get_attenu(e, value, get_op, VOA_DIR_RX);
}

int voa_set_rx_attenu(element *e, int32_t value, int set_op)
{
    return voa_set_attenu(e, value, set_op, VOA_DIR_RX);
}

int voa_get_tx_attenu(element *e, int32_t *value, int get_op)
{
    return voa_get_attenu(e, value, get_op, VOA_DIR_TX);
}

int voa_set_tx_attenu(element *e, int32_t value, int set_op)
{
    return voa_set_attenu(e, value, set_op, VOA_DIR_TX);
}

int voa_get_connector(element *, int32_t *value)
{
    *value = VOA_CONNECTOR_LC;
    return 0;
}

int vx520_voav_port_plugin(element *e)
{
    e->flags |= ELEM_KEEPS_CONFIG;
    return default_port_plugin(e);
}

// ---- detection, plug-in, polls ------------------------------------------------------------

// A virtual slot is there while its module is: no hardware of its own.
void voa_virtual_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_PORT) {
        default_port_detect(e, flags, forced_idc);
        return;
    }
    e->flags |= ELEM_PRESENT;
}

// The virtual slot at n - distance, or none (logged); taken says that slot
// holds a module of its own, which the module comes in without.
element *voa_add_sibling(element *e, int32_t distance, int32_t board_id, int32_t module_type, int32_t module_slot,
                         bool keeps_config, bool *taken)
{
    *taken = false;
    int32_t id = e->id - distance;
    if (id < 1) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): no slot %d for board %d\n", __func__, e->loc.text, static_cast<int>(id),
               static_cast<int>(board_id));
        return nullptr;
    }
    if (sibling_slot_taken(e, id)) {
        sbmlog(LOG_WARNING, nullptr, "%s: slot %d holds a module of its own: in without board %d there\n",
               e->loc.text, static_cast<int>(id), static_cast<int>(board_id));
        span_held(e, id);
        *taken = true;
        return nullptr;
    }
    element *sib = detect_element_sibling(e, id, board_id, SIBLING_VARIANT, SIBLING_FLAGS);
    if (!sib) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): board %d at slot %d did not plug in\n", __func__, e->loc.text,
               static_cast<int>(board_id), static_cast<int>(id));
        return nullptr;
    }
    to_slot(sib)->module_type = module_type;
    if (module_slot)
        to_slot(sib)->module_slot = module_slot;
    if (keeps_config)
        sib->flags |= ELEM_KEEPS_CONFIG;
    return sib;
}

// Whether the module's span of `distance` slots exists; one too low for it
// stays out before it places anything (its plug-in is tried each pass, the
// refusal said once).
bool voa_span_fits(element *e, int32_t distance, int32_t board_id)
{
    if (span_exists(e, distance))
        return true;
    if (first_said(e, "span"))
        sbmlog(LOG_ERR, nullptr, "%s(%s): no slot %d for board %d\n", "voa_add_sibling", e->loc.text,
               static_cast<int>(e->id - distance), static_cast<int>(board_id));
    return false;
}

void voa_remove_siblings(element *e, int32_t count)
{
    for (int32_t d = 1; d <= count; d++)
        if (e->id - d >= 1)
            remove_element_sibling(e, e->id - d);
}

// The module's pass is over: its slots' next polls read back afresh.
void voa_pass_done(const element *home)
{
    voa_spent_ms.erase(home->loc.text);
}

// The attenuator's virtual slot: true when it stands, or its slot holds a
// module of its own.
bool voa4_place_span_of(element *e)
{
    con_open(e, CON_ID_REGS);
    bool taken = false;
    element *sib = voa_add_sibling(e, 1, BOARD_VOA4V, BOARD_VOA4, 0, true, &taken);
    con_close();
    return sib || taken;
}

void voa4_place_span(element *e)
{
    voa4_place_span_of(e);
}

// The multiplexer's channel slots and line slot: true when each stands, or
// its slot holds a module of its own.
bool rgn_place_span_of(element *e)
{
    con_open(e, CON_ID_REGS);
    int32_t made = 0;
    for (int32_t d = 1; d <= RGN_LINE_DISTANCE; d++) {
        bool line = d == RGN_LINE_DISTANCE, taken = false;
        if (voa_add_sibling(e, d, line ? BOARD_RGN5V : d * IDC_VIRTUAL_STEP + BOARD_RGN4, BOARD_RGN4,
                            line ? 0 : RGN_MODULE_SLOT - d, !line, &taken) ||
            taken)
            made++;
    }
    con_close();
    return made == RGN_LINE_DISTANCE;
}

void rgn_place_span(element *e)
{
    rgn_place_span_of(e);
}

int vx520_voa_slot_plugin(element *e)
{
    // Placement first, in every pass: one that stays out leaves nothing behind.
    if (!voa_span_fits(e, 1, BOARD_VOA4V))
        return -1;
    voa_fresh_pmem(e, VOA4_CHANNELS);
    to_slot(e)->module_slot = VOA4_MODULE_SLOT;
    if (!FirstPollThrough()) {
        uint32_t mark = 0;
        if (voa_mark(e, GET_OP_ADMIN, &mark))
            return -1;
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): will %s linecard\n", __func__, e->loc.text,
               mark ? "read config from" : "write config to");
        // A virtual slot that failed is tried again at the next pass; one
        // whose slot holds a module of its own stays away.
        if (!voa4_place_span_of(e))
            return -1;
    }
    return s3an_slot_plugin(e);
}

int vx520_voa_slot_plugout(element *e)
{
    voa_remove_siblings(e, 1);
    s3an_plugout(e);
    return default_slot_plugout(e);
}

int vx520_voa_slot_poll(element *e)
{
    s3an_poll(e);
    voa_pass_done(e);
    return default_slot_poll(e);
}

int vx520_rgn_slot_plugin(element *e)
{
    if (!voa_span_fits(e, RGN_LINE_DISTANCE, BOARD_RGN5V))
        return -1;
    voa_fresh_pmem(e, RGN_CHANNELS);
    voa_read_in_end(e);
    to_slot(e)->module_slot = RGN_MODULE_SLOT;
    if (!FirstPollThrough()) {
        uint32_t mark = 0;
        if (voa_mark(e, GET_OP_ADMIN, &mark) == 0)
            sbmlog(LOG_DEBUG, nullptr, "%s(%s): will %s linecard\n", __func__, e->loc.text,
                   mark ? "read config from" : "write config to");
        if (mark) {
            voa_read_in_start(e);
            voa_read_in(e, voa_get_channel(e, 1), RGN_PORTS, true, LOG_ERR);
        } else {
            if (voa_wait_init(e))
                return -1;
            sbmlog(LOG_INFO, nullptr, "Configuring DRGNXA40M at %s ...\n", e->loc.text);
        }
        if (!rgn_place_span_of(e)) {
            voa_remove_siblings(e, RGN_LINE_DISTANCE);
            return -1;
        }
    }
    return s3an_slot_plugin(e);
}

int vx520_rgn_slot_plugout(element *e)
{
    voa_remove_siblings(e, RGN_LINE_DISTANCE);
    s3an_plugout(e);
    return default_slot_plugout(e);
}

int vx520_rgnv_slot_plugin(element *e)
{
    voa_read_in_end(e);
    uint32_t mark = 0;
    if (FirstPollThrough() || voa_mark(e, GET_OP_ADMIN, &mark) || !mark)
        return default_slot_plugin(e);
    sbmlog(LOG_DEBUG, nullptr, "%s(%s): reading config from linecard\n", __func__, e->loc.text);
    voa_read_in_start(e);
    voa_read_in(e, voa_get_channel(e, 1), RGN_PORTS, true, LOG_DEBUG);
    return default_slot_plugin(e);
}

int vx520_voav_slot_plugin(element *e)
{
    voa_read_in_end(e);
    if (FirstPollThrough())
        return default_slot_plugin(e);
    uint32_t mark = 0;
    if (voa_mark(e, GET_OP_ADMIN, &mark))
        return -1;
    for (int32_t channel = 1; channel <= e->nmaxchildren; channel++) {
        voa_set_value(e, channel, VOA_DIR_TX, false, VOA_NO_TX_ATTEN);
        voa_set_value(e, channel, VOA_DIR_TX, true, VOA_NO_TX_ATTEN);
    }
    if (mark) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s): reading config from linecard\n", __func__, e->loc.text);
        voa_read_in_start(e);
        voa_read_in(e, 1, e->nmaxchildren, false, LOG_ERR);
    } else {
        element *home = voa_home(e);
        if (!home || voa_wait_init(home))
            return -1;
    }
    return default_slot_plugin(e);
}

// Reads back the channels of the slot's ports whose setting differs from
// their read-back, for as long as the module's time of this pass lasts:
// 0, or -1 at the first failure.
int voa_poll_channels(element *e, int32_t first_channel, bool tx)
{
    element *home = voa_home(e);
    if (!home || e->nmaxchildren < 1)
        return 0;
    int64_t &spent = voa_spent_ms[home->loc.text];
    int32_t &next = voa_next_port[e->loc.text];
    const int32_t ports = e->nmaxchildren;
    for (int32_t n = 0; n < ports; n++) {
        const int32_t i = (next + n) % ports;
        const int32_t channel = first_channel + i;
        for (uint8_t dir : {VOA_DIR_RX, VOA_DIR_TX}) {
            if (dir == VOA_DIR_TX && !tx)
                continue;
            int32_t admin = 0, oper = 0;
            if (!voa_get_value(e, channel, dir, false, &admin) || !voa_get_value(e, channel, dir, true, &oper) ||
                admin == oper)
                continue;
            if (spent >= VOA_POLL_BUDGET_MS) {
                next = i;
                return 0;
            }
            const int64_t t0 = clock_monotonic_ms();
            const int rc = voa_read_back(e, channel, dir, false);
            spent += clock_monotonic_ms() - t0;
            if (rc) {
                sbmlog(LOG_ERR, nullptr, dir == VOA_DIR_RX ? "%s(%s): read rx failed\n" : "%s(%s): read tx failed\n",
                       __func__, e->loc.text);
                return -1;
            }
        }
    }
    next = 0;
    return 0;
}

int vx520_rgn_slot_poll(element *e)
{
    s3an_poll(e);
    const int32_t first = voa_get_channel(e, 1);
    const int rc = FirstPollThrough() ? 0
                                      : (voa_read_in(e, first, RGN_PORTS, true, LOG_ERR) |
                                         voa_poll_channels(e, first, true));
    voa_pass_done(e);
    if (rc)
        return -1;
    return default_slot_poll(e);
}

int vx520_voav_slot_poll(element *e)
{
    if (!FirstPollThrough() && (voa_read_in(e, 1, e->nmaxchildren, false, LOG_ERR) | voa_poll_channels(e, 1, false)))
        return -1;
    return default_slot_poll(e);
}

// The mark is the module's: a virtual slot sets and clears it through the
// physical slot's device.
void voa_virtual_set_mark(element *e)
{
    if (element *home = voa_home(e))
        default_set_mark(home);
}

void voa_virtual_clear_mark(element *e)
{
    if (element *home = voa_home(e))
        default_clear_mark(home);
}

int vx520_voav_get_mark(element *e, int *mark)
{
    uint32_t v = 0;
    if (voa_mark(e, GET_OP_OPER, &v))
        return CSL_NO_VALUE;
    *mark = static_cast<int>(v);
    return 0;
}

}  // namespace

// ---- tables ---------------------------------------------------------------------------------

namespace {

constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t DIP = BIT_KIND_JUMPER;

#define VOA_ROW(f, r, b, fl) {.func = (f), .reg = (r), .bit = (b), .idx = 0, .max = 0, .flags = (fl), .value = 0}

const BitEntry voa_bits[] = {
    VOA_ROW(SW1_F01, VOA_REG_DIP, 0, DIP), VOA_ROW(SW1_F02, VOA_REG_DIP, 1, DIP),
    VOA_ROW(SW1_F03, VOA_REG_DIP, 2, DIP), VOA_ROW(SW1_F04, VOA_REG_DIP, 3, DIP),
    VOA_ROW(SW1_F05, VOA_REG_DIP, 4, DIP), VOA_ROW(SW1_F06, VOA_REG_DIP, 5, DIP),
    VOA_ROW(SW1_F07, VOA_REG_DIP, 6, DIP), VOA_ROW(SW1_F08, VOA_REG_DIP, 7, DIP),
    VOA_ROW(VOA_INIT_DONE, VOA_REG_INIT, VOA_INIT_BIT, ST),
    VOA_ROW(HW_CONFIGURED, VOA_REG_MARK, VOA_MARK_BIT, CTL),
    VOA_ROW(VOA_FW_LOW, VOA_REG_FW_LOW, 0, ST | bit_width(8)),
    VOA_ROW(VOA_FW_HIGH, VOA_REG_FW_HIGH, 0, ST | bit_width(8)),
    VOA_ROW(FPGA_VERSION, VOA_REG_FW_HIGH, 0, ST | bit_width(8)),
    VOA_ROW(FUNC_END, 0, 0, 0),
};

#undef VOA_ROW

const dip_row voa_dip_rows[] = {
    {SW1_F01, 0, "Off", "On", "F1", "SW1_1: Reserved"}, {SW1_F02, 0, "Off", "On", "F2", "SW1_2: Reserved"},
    {SW1_F03, 0, "Off", "On", "F3", "SW1_3: Reserved"}, {SW1_F04, 0, "Off", "On", "F4", "SW1_4: Reserved"},
    {SW1_F05, 0, "Off", "On", "F5", "SW1_5: Reserved"}, {SW1_F06, 0, "Off", "On", "F6", "SW1_6: Reserved"},
    {SW1_F07, 0, "Off", "On", "F7", "SW1_7: Reserved"}, {SW1_F08, 0, "Off", "On", "F8", "SW1_8: Reserved"},
};

// ---- ports ----

const ElementOps voa_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.plugin = vx520_voav_port_plugin;
    return ops;
}();

const PortOps voa4v_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getRxAttenu = voa_get_rx_attenu;
    ops.setRxAttenu = voa_set_rx_attenu;
    return ops;
}();

const PortOps rgn_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getRxAttenu = voa_get_rx_attenu;
    ops.setRxAttenu = voa_set_rx_attenu;
    ops.getTxAttenu = voa_get_tx_attenu;
    ops.setTxAttenu = voa_set_tx_attenu;
    ops.getConnector = voa_get_connector;
    return ops;
}();

const port_driver voa4v_port_driver = {.elem_ops = &voa_port_elem_ops, .port_ops = &voa4v_port_ops};
const port_driver rgn_port_driver = {.elem_ops = &voa_port_elem_ops, .port_ops = &rgn_port_ops};

const port_override voa4v_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = VOA_CODE_LC, .driver = &voa4v_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const port_description rgn5v_descriptions[] = {{1, "OSC"}, {2, "TRUNK"}, {3, "MUX"}, {4, "DEMUX"},
                                               {5, "MONITOR"}, {0, nullptr}};

const port_override rgn5v_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = VOA_CODE_LC, .driver = &default_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// The channel slots: slot k (0 the 683, 1-9 the 100683 ... 900683) carries
// the ITU channels 60 - 4k down to 57 - 4k on its ports 1-4.
constexpr const char *rgn_channel_names[RGN_CHANNELS] = {
    "CH60", "CH59", "CH58", "CH57", "CH56", "CH55", "CH54", "CH53", "CH52", "CH51",
    "CH50", "CH49", "CH48", "CH47", "CH46", "CH45", "CH44", "CH43", "CH42", "CH41",
    "CH40", "CH39", "CH38", "CH37", "CH36", "CH35", "CH34", "CH33", "CH32", "CH31",
    "CH30", "CH29", "CH28", "CH27", "CH26", "CH25", "CH24", "CH23", "CH22", "CH21",
};

struct rgn_slot_ports {
    std::array<port_description, RGN_PORTS + 1> descriptions;
    std::array<port_override, RGN_PORTS + 1> overrides;
};

constexpr rgn_slot_ports rgn_ports_of(int32_t k)
{
    rgn_slot_ports r{};
    for (int32_t p = 1; p <= RGN_PORTS; p++) {
        int32_t n = k * RGN_PORTS + p - 1;
        r.descriptions[p - 1] = {static_cast<uint32_t>(p), rgn_channel_names[n]};
        r.overrides[p - 1] = {.port = p, .variant = 0, .code_source = 0,
                              .code = static_cast<uint32_t>(VOA_CODE_CHANNELS + RGN_FIRST_ITU - n),
                              .driver = &rgn_port_driver};
    }
    r.descriptions[RGN_PORTS] = {0, nullptr};
    r.overrides[RGN_PORTS] = {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0,
                              .driver = nullptr};
    return r;
}

constexpr rgn_slot_ports rgn_ports[RGN_CHANNEL_SLOTS + 1] = {
    rgn_ports_of(0), rgn_ports_of(1), rgn_ports_of(2), rgn_ports_of(3), rgn_ports_of(4),
    rgn_ports_of(5), rgn_ports_of(6), rgn_ports_of(7), rgn_ports_of(8), rgn_ports_of(9),
};

// ---- slots ----

void voa_slot_elem_ops_fill(ElementOps *ops)
{
    ops->con_open = s3an_pe_slot_con_open;
    ops->con_close = s3an_pe_slot_con_close;
    ops->hardware_setup = default_asbt_hardware_setup;
    ops->getNVAreaBanks = s3an_get_nvarea_banks;
    ops->getNVArea = s3an_get_nvarea;
    ops->setNVArea = s3an_set_nvarea;
    ops->get_nv_area_info = s3an_get_nv_area_info;
    ops->loader_cmd = s3an_loader_cmd;
}

const ElementOps voa4_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    voa_slot_elem_ops_fill(&ops);
    ops.plugin = vx520_voa_slot_plugin;
    ops.plugout = vx520_voa_slot_plugout;
    ops.poll = vx520_voa_slot_poll;
    return ops;
}();

const ElementOps rgn4_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    voa_slot_elem_ops_fill(&ops);
    ops.plugin = vx520_rgn_slot_plugin;
    ops.plugout = vx520_rgn_slot_plugout;
    ops.poll = vx520_rgn_slot_poll;
    return ops;
}();

const ElementOps voa4v_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = voa_virtual_detect;
    ops.plugin = vx520_voav_slot_plugin;
    ops.poll = vx520_voav_slot_poll;
    ops.get_mark = vx520_voav_get_mark;
    ops.set_mark = voa_virtual_set_mark;
    ops.clear_mark = voa_virtual_clear_mark;
    return ops;
}();

const ElementOps rgn4v_elem_ops = [] {
    ElementOps ops = voa4v_elem_ops;
    ops.plugin = vx520_rgnv_slot_plugin;
    ops.poll = vx520_rgn_slot_poll;
    return ops;
}();

const ElementOps rgn5v_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.detect = voa_virtual_detect;
    ops.set_mark = voa_virtual_set_mark;
    ops.clear_mark = voa_virtual_clear_mark;
    return ops;
}();

const SlotOps voa4_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = s3an_slot_set_reset;
    ops.getUpgradable = s3an_slot_get_upgradable;
    ops.getHardwareRevision = voa_get_hardware_revision;
    ops.getLedColor = voa4_get_led_color;
    ops.getLedDescription = voa4_get_led_description;
    return ops;
}();

const SlotOps rgn4_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = s3an_slot_set_reset;
    ops.getUpgradable = s3an_slot_get_upgradable;
    ops.getHardwareRevision = voa_get_hardware_revision;
    return ops;
}();

const SlotOps voa_virtual_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = s3an_slot_set_reset;
    ops.getHardwareRevision = voa_get_hardware_revision;
    ops.getMaxLed = voa_no_leds;
    return ops;
}();

// One row per record.
struct voa_variant {
    uint32_t operation_type;
    uint32_t leds;
    const SlotOps *slot_ops;
    const ElementOps *elem_ops;
    const port_override *overrides;
    const port_description *descriptions;
};

constexpr voa_variant voa_row(const SlotOps *slot_ops, const ElementOps *elem_ops, int32_t k)
{
    return {VOA_OPTYPE_MULTIPLEXER, VOA_NO_LEDS, slot_ops, elem_ops, rgn_ports[k].overrides.data(),
            rgn_ports[k].descriptions.data()};
}

constexpr slot_driver voa_record(const voa_variant &v)
{
    return {.reset = VOA_RESET_OPERATING,
            .operation_type = v.operation_type,
            .portmap_variant = 0,
            .led_count = v.leds,
            .port_data_rows = 0,
            .model_suffix = 0,
            .pout_count = VOA_POUT_REGS,
            .pin_count = 0,
            .slot_ops = v.slot_ops,
            .elem_ops = v.elem_ops,
            .bits = voa_bits,
            .overrides = v.overrides,
            .descriptions = v.descriptions,
            .firmware = nullptr,
            .dip_rows = voa_dip_rows,
            .dip_count = static_cast<int32_t>(std::size(voa_dip_rows)),
            .rm_family = nullptr,
            .virtual_slot = v.slot_ops == &voa_virtual_slot_ops,
            .place_span = v.slot_ops == &voa4_slot_ops   ? voa4_place_span
                          : v.slot_ops == &rgn4_slot_ops ? rgn_place_span
                                                         : nullptr};
}

constexpr voa_variant voa_variants[] = {
    // 681, 682
    {VOA_OPTYPE_ATTENUATOR, VOA4_LEDS, &voa4_slot_ops, &voa4_elem_ops, vx520_default_asbt_override, nullptr},
    {VOA_OPTYPE_ATTENUATOR, VOA_NO_LEDS, &voa_virtual_slot_ops, &voa4v_elem_ops, voa4v_overrides, nullptr},
    // 683
    {VOA_OPTYPE_MULTIPLEXER, VOA4_LEDS, &rgn4_slot_ops, &rgn4_elem_ops, rgn_ports[0].overrides.data(),
     rgn_ports[0].descriptions.data()},
    // 100683 ... 900683
    voa_row(&voa_virtual_slot_ops, &rgn4v_elem_ops, 1),
    voa_row(&voa_virtual_slot_ops, &rgn4v_elem_ops, 2),
    voa_row(&voa_virtual_slot_ops, &rgn4v_elem_ops, 3),
    voa_row(&voa_virtual_slot_ops, &rgn4v_elem_ops, 4),
    voa_row(&voa_virtual_slot_ops, &rgn4v_elem_ops, 5),
    voa_row(&voa_virtual_slot_ops, &rgn4v_elem_ops, 6),
    voa_row(&voa_virtual_slot_ops, &rgn4v_elem_ops, 7),
    voa_row(&voa_virtual_slot_ops, &rgn4v_elem_ops, 8),
    voa_row(&voa_virtual_slot_ops, &rgn4v_elem_ops, 9),
    // 684
    {VOA_OPTYPE_MULTIPLEXER, VOA_NO_LEDS, &voa_virtual_slot_ops, &rgn5v_elem_ops, rgn5v_overrides,
     rgn5v_descriptions},
};
static_assert(std::size(voa_variants) == 3 + RGN_CHANNEL_SLOTS + 1);

}  // namespace

const slot_driver vx520_voa4_driver = voa_record(voa_variants[0]);
const slot_driver vx520_voa4v_driver = voa_record(voa_variants[1]);
const slot_driver vx520_rgn4_driver = voa_record(voa_variants[2]);
const slot_driver vx520_rgn4v1_driver = voa_record(voa_variants[3]);
const slot_driver vx520_rgn4v2_driver = voa_record(voa_variants[4]);
const slot_driver vx520_rgn4v3_driver = voa_record(voa_variants[5]);
const slot_driver vx520_rgn4v4_driver = voa_record(voa_variants[6]);
const slot_driver vx520_rgn4v5_driver = voa_record(voa_variants[7]);
const slot_driver vx520_rgn4v6_driver = voa_record(voa_variants[8]);
const slot_driver vx520_rgn4v7_driver = voa_record(voa_variants[9]);
const slot_driver vx520_rgn4v8_driver = voa_record(voa_variants[10]);
const slot_driver vx520_rgn4v9_driver = voa_record(voa_variants[11]);
const slot_driver vx520_rgn5v_driver = voa_record(voa_variants[12]);
