// The Raman amplifier module (board id 701): four slots wide, its own slot
// (module slot 4) with three virtual slots to its left, of which the first
// (100701, module slot 1) carries the optical ports "Raman OUTPUT" and
// "Raman INPUT".  The module slot reads the amplifier controller through
// the mailbox once per poll into the private image (pmem) that the virtual
// slots share; the slot temperature, the ports' diagnostics, pump power,
// gain and reflection and the traps come from that image.
#include "sbtd/slots/optical/vx520_raman.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/slots/optical/amp_mailbox.h"
#include "sbtd/slots/optical/vx520_edfa.h"
#include "sbtd/slots/advanced/vx520_pe.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The mailbox waits' lines carry the wait's kind.
const AmpMailboxLog raman_mailbox_log = {
    .read_failed = "%s(%d) %d.%d generic_i2c (0x%x:0x%x) 0x%x failed \n",
    .timed_out = "%s(%d) %d.%d RS232 %s wait timed out (status=0x%02x)\n",
    .numbered_by_kind = true,
};

namespace {

// ---- module registers (pout, 8 bits each) ----
constexpr int32_t RAMAN_REGS = 256;
// The alarms that drive the traps and the LEDs are bits of this one register; raman_status_bit
// reads them.
constexpr int32_t RAMAN_REG_STATUS = 203;
constexpr uint32_t RAMAN_STATUS_TEMP_BIT = 3;
constexpr uint32_t RAMAN_STATUS_RX_LOS_BIT = 6;
constexpr uint32_t RAMAN_STATUS_PUMP_LOSS_BIT = 7;
constexpr int32_t RAMAN_REG_VERSION = 255;  // the FPGA's version, as on every amplifier block

// ---- the controller's commands and the reading words they fill ----
constexpr uint8_t RCMD_TYPE = 6;
constexpr uint16_t RAMAN_TYPE = 5;
// A word's number is its place in the image: word w lies at byte 2 * w. W_TYPE, the last, fills
// bytes 30 and 31, right before the flags word at 32, so a word 16 would overwrite the flags.
enum raman_word : int {
    W_SERIAL_LOW = 0,
    W_SERIAL_HIGH = 1,
    W_ALARMS = 2,       // bit 2: back reflection
    W_INPUT = 3,        // signed, 0.01 dBm
    W_OUTPUT = 4,       // signed, 0.01 dBm
    W_TEMPERATURE = 6,  // 0.1 degree C
    W_SUPPLY = 7,       // hundredths
    W_PUMP = 8,         // signed, 0.1 mW
    W_REFLECTION = 9,   // signed, 0.01 dB
    W_POWER_SETTING = 10,
    W_GAIN = 11,        // signed, 0.01 dB
    W_TYPE = 15,
};
constexpr uint16_t ALARMS_REFLECTION = 0x0004;

// Ties a mailbox command to the word its answer is stored in. The order of the table is the order
// on the mailbox, and a failed command ends the cycle there.
struct raman_read_row {
    uint8_t command;
    raman_word word;
};
// The poll's reading cycle, in order.
constexpr raman_read_row raman_cycle[] = {
    {RCMD_TYPE, W_TYPE},       {3, W_SERIAL_LOW},  {4, W_SERIAL_HIGH}, {49, W_ALARMS},
    {50, W_INPUT},             {51, W_OUTPUT},     {53, W_TEMPERATURE}, {54, W_SUPPLY},
    {68, W_POWER_SETTING},     {71, W_GAIN},       {58, W_PUMP},        {59, W_REFLECTION},
};

// ---- values ----
constexpr int32_t OPT_AMP_PREAMP_APPC = 39;  // tqsTorvSlotOperationType
constexpr int32_t BOARD_RAMAN = 701;
constexpr int32_t BOARD_RAMAN_PORTS = 100701, BOARD_RAMAN_FILLER = 200701;
constexpr int32_t MODULE_SLOT_RAMAN = 4;
constexpr int32_t SIBLINGS = 3;
constexpr int32_t SIBLING_VARIANT = 1;
constexpr uint32_t SERIAL_HIGH_SCALE = 100000;
constexpr int IDENTITY_TRIES = 2;
constexpr int TRAP_SEVERITY = 4;
constexpr uint32_t TOO_LOW_LEVEL = 3;
// Used both ways: as a factor it turns hundredths into thousandths (-350, which is -3.50 dBm,
// becomes -3500), as a divisor it turns tenths of a degree into whole degrees.
constexpr int32_t TENTHS_PER_UNIT = 10;     // 0.01 units to 0.001 ones
constexpr int32_t PUMP_TO_MICROWATT = 100;  // 0.1 mW to 0.001 mW
constexpr double HUNDREDTHS = 100.0;
constexpr double TENTHS = 10.0;
// Handed out as the admin value together with CSL_NO_VALUE, for readings that have no setting
// behind them.
constexpr int32_t NO_GAIN = -1, NO_PUMP_POWER = -1, NO_REFLECTION = -100000;
constexpr int32_t LED_GREEN = 2;
constexpr int32_t RAMAN_LEDS = 3;
// The longest text without its terminator; the snprintf calls add the 1 back, which gives the full
// size of the cause buffer.
constexpr int TEXT_MAX = DDIAG_CAUSE_SIZE - 1;

// The three slots left of the module, by their distance.
struct raman_sibling {
    int32_t board_id;
    int32_t module_type;
    int32_t module_slot;
};
// Row d - 1 belongs to the slot d places to the left. For a module in slot 8, slots 7 and 6 become
// fillers with module slots 3 and 2, and slot 5 becomes the port slot with module slot 1.
constexpr raman_sibling raman_siblings[SIBLINGS] = {
    {BOARD_RAMAN_FILLER, 704, 3},
    {BOARD_RAMAN_FILLER, 704, 2},
    {BOARD_RAMAN_PORTS, 702, 1},
};
constexpr int32_t RAMAN_MODULE_TYPE = 701;

// ---- the image --------------------------------------------------------------------------------

bool raman_has_image(const element *e)
{
    // Every access to the image goes through this test, since the offsets are fixed. The last
    // diagnostics record starts at 132 and ends at RAMAN_PMEM_SIZE, so a shorter or
    // wider-registered block must not be used.
    return e->pmem && e->pmem->bank && e->pmem->width == 8 && e->pmem->nregs >= RAMAN_PMEM_SIZE;
}

// Without an image the answer is 0, which looks like a reading of 0; a caller that must tell them
// apart asks raman_has_image or looks at RAMAN_FLAG_VALID.
uint16_t raman_word_of(const element *e, raman_word w)
{
    return raman_has_image(e) ? get_be16(e->pmem->bank + 2 * w) : 0;
}

// The cast to 16 bits comes first so that the sign is carried up: 0xFF38 becomes -200, not 65336.
int32_t raman_signed(const element *e, raman_word w)
{
    return static_cast<int16_t>(raman_word_of(e, w));
}

// Without an image the value is dropped silently.
void raman_set_word(element *e, raman_word w, uint16_t value)
{
    if (raman_has_image(e))
        put_be16(e->pmem->bank + 2 * w, value);
}

uint32_t raman_flags(const element *e)
{
    return raman_has_image(e) ? get_be32(e->pmem->bank + RAMAN_PMEM_FLAGS) : 0;
}

// Replaces the whole word. A caller has to start from raman_flags and change its own bits, or it
// wipes the trap latches and the valid mark of the others.
void raman_set_flags(element *e, uint32_t flags)
{
    if (raman_has_image(e))
        put_be32(e->pmem->bank + RAMAN_PMEM_FLAGS, flags);
}

// A slot without its register block, or with one too short, reports the bit as clear, so callers
// see no alarm.
bool raman_status_bit(const element *e, uint32_t bit)
{
    if (!e->pout || e->pout->nregs <= RAMAN_REG_STATUS)
        return false;
    return (getReg(e->pout, RAMAN_REG_STATUS) >> bit) & 1;
}

// Whole degrees, with the tenth cut off: a word of 357 gives 35.
int32_t raman_temperature(const element *e)
{
    return static_cast<int32_t>(raman_word_of(e, W_TEMPERATURE) / TENTHS_PER_UNIT);
}

// Any port but 1 gets the second record; both callers assert that the port is 1 or 2.
int32_t raman_ddiag_offset(int32_t port)
{
    return port == 1 ? RAMAN_PMEM_DDIAG_PORT1 : RAMAN_PMEM_DDIAG_PORT2;
}

// ---- the family ---------------------------------------------------------------------------------

const slot_driver *raman_driver_of(const element *e)
{
    // The row can be missing, and then there is no driver to compare with.
    const module_row *row = to_slot(e)->row;
    return row ? row->driver : nullptr;
}

// The board id counts as well as the driver, so a slot whose row carries another driver under the
// id 701 is still taken for the module.
bool raman_is_module(const element *e)
{
    const module_row *row = to_slot(e)->row;
    return row && (row->driver == &vx520_raman_driver || row->idc == BOARD_RAMAN);
}

// The module's own slot, whose registers and controller a virtual slot
// shows, or the slot itself.
element *raman_home(element *e)
{
    if (raman_is_module(e))
        return e;
    // The list is a ring that closes at e's own link, which ends the walk; the null test covers a
    // link that was never joined to a ring. A virtual slot that finds no module answers with
    // itself, so callers get a slot in any case.
    for (list_head *p = e->phy_siblings.next; p && p != &e->phy_siblings; p = p->next) {
        element *sib = list_entry(p, element, phy_siblings);
        if (sib->type == ELEMENT_SLOT && raman_is_module(sib))
            return sib;
    }
    return e;
}

// ---- the slot poll ------------------------------------------------------------------------------

// Asks twice whether the controller is a Raman amplifier: 0, or -1.
int raman_check_identity(element *e)
{
    uint16_t type = 0;
    for (int i = 0; i < IDENTITY_TRIES; i++) {
        // A mailbox failure ends the check at once and without a line from here; only a wrong type
        // is asked for a second time.
        if (rs232cmd(e, &raman_mailbox_log, 0, RCMD_TYPE, 0, &type) != 0)
            return -1;
        if (type == RAMAN_TYPE)
            return 0;
    }
    // The check runs at each poll of the module, so a wrong controller brings this line each time.
    sbmlog(LOG_ERR, nullptr, "Module at %s is not a Raman Amplifier!!!\n", e->loc.text);
    return -1;
}

// One reading cycle into the image: 0, or -1 at the first failed command.
int raman_read_amplifier(element *e)
{
    // Words are stored as they arrive. If the output command fails, alarms and input are already
    // new while output and all later words keep their values from the cycle before.
    for (const raman_read_row &row : raman_cycle) {
        uint16_t v = 0;
        if (rs232cmd(e, &raman_mailbox_log, 0, row.command, 0, &v) != 0)
            return -1;
        raman_set_word(e, row.word, v);
    }
    return 0;
}

// Sends a trap on a change, not on a state: the flag remembers that the alarm was reported. An
// alarm lasting ten polls sends one trap at the first, and the OK trap follows at the first poll
// without it. The bit comes from the module register, the temperature from the image.
void raman_temperature_traps(element *e)
{
    uint32_t flags = raman_flags(e);
    bool alarm = raman_status_bit(e, RAMAN_STATUS_TEMP_BIT);
    if (alarm && !(flags & RAMAN_FLAG_TEMP_TRAP)) {
        slot_temp_too_high_trap(TRAP_SEVERITY, e, raman_temperature(e));
        flags |= RAMAN_FLAG_TEMP_TRAP;
    } else if (!alarm && (flags & RAMAN_FLAG_TEMP_TRAP)) {
        slot_temp_ok_trap(TRAP_SEVERITY, e, raman_temperature(e));
        flags &= ~RAMAN_FLAG_TEMP_TRAP;
    }
    raman_set_flags(e, flags);
}

// Virtual slots run this poll too, but their module slots are 1 to 3, so the mailbox is used for
// module slot 4 alone. A failed identity check or reading cycle skips the traps and the valid
// mark, while the default poll still runs.
int raman_slot_poll(element *e)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    to_slot(e)->operation_type = OPT_AMP_PREAMP_APPC;
    if (raman_is_module(e) && raman_check_identity(e) != 0)
        return default_slot_poll(e);
    if (to_slot(e)->module_slot == MODULE_SLOT_RAMAN && raman_has_image(e) && raman_read_amplifier(e) == 0) {
        raman_temperature_traps(e);
        // The flags are fetched again because raman_temperature_traps has just written them; an
        // older copy would undo its latch. Nothing in the polls clears the valid mark, so after a
        // later failed cycle the ports go on showing the stored words.
        raman_set_flags(e, raman_flags(e) | RAMAN_FLAG_VALID);
    }
    return default_slot_poll(e);
}

// ---- the port poll ------------------------------------------------------------------------------

void raman_ddiag_reset(ddiag_result *r)
{
    *r = {};
    // Zero would be a believable reading, so the fields get explicit no-value marks after the
    // clearing.
    r->temperature = static_cast<int32_t>(DDIAG_NO_VALUE);
    r->tx_power = static_cast<int32_t>(DDIAG_NO_VALUE);
    r->rx_power = static_cast<int32_t>(DDIAG_NO_VALUE);
    r->bias = DDIAG_NO_UNSIGNED;
    r->volts = DDIAG_NO_UNSIGNED;
    r->status = DDIAG_OK;
    snprintf(r->cause, sizeof r->cause, "N/A");
}

// The input port's three alarms; the last active one names the cause.
void raman_input_alarms(element *port_e, const element *sl, ddiag_result *r, uint32_t *flags)
{
    // Signed hundredths to dBm for the text and the traps: -2350 gives -23.50.
    double rx_dbm = raman_signed(sl, W_INPUT) / HUNDREDTHS;
    if (raman_status_bit(sl, RAMAN_STATUS_RX_LOS_BIT)) {
        r->status = DDIAG_ALARM;
        snprintf(r->cause, TEXT_MAX + 1, "RX Loss of Signal Alarm (rx %.2fdBm)", rx_dbm);
        // The latch is tested before it is set, so the trap goes out on the first poll with the
        // alarm; status and cause are written on each one.
        if (!(*flags & RAMAN_FLAG_RX_TRAP))
            port_rx_power_too_low_trap(TRAP_SEVERITY, port_e, static_cast<float>(rx_dbm), 0, TOO_LOW_LEVEL);
        *flags |= RAMAN_FLAG_RX_TRAP;
    } else {
        if (*flags & RAMAN_FLAG_RX_TRAP)
            port_rx_power_ok_trap(TRAP_SEVERITY, port_e, static_cast<float>(rx_dbm));
        *flags &= ~RAMAN_FLAG_RX_TRAP;
    }

    // Tenths of a milliwatt here: 253 gives 25.30 in the text. If both alarms are active, this
    // block's cause replaces the receive one.
    double pump_mw = raman_signed(sl, W_PUMP) / TENTHS;
    if (raman_status_bit(sl, RAMAN_STATUS_PUMP_LOSS_BIT)) {
        r->status = DDIAG_ALARM;
        snprintf(r->cause, TEXT_MAX + 1, "TX Loss of Pump Power Alarm (tx %.2fmW)", pump_mw);
        if (!(*flags & RAMAN_FLAG_PUMP_TRAP))
            port_tx_power_too_low_trap(TRAP_SEVERITY, port_e, static_cast<float>(pump_mw), 0, TOO_LOW_LEVEL);
        *flags |= RAMAN_FLAG_PUMP_TRAP;
    } else {
        if (*flags & RAMAN_FLAG_PUMP_TRAP)
            port_tx_power_ok_trap(TRAP_SEVERITY, port_e, static_cast<float>(pump_mw));
        *flags &= ~RAMAN_FLAG_PUMP_TRAP;
    }

    // This alarm comes from a controller word, not from the status register. It changes the status
    // but writes no text, so the cause stays as the blocks above left it, or "N/A".
    if (raman_word_of(sl, W_ALARMS) & ALARMS_REFLECTION) {
        r->status = DDIAG_ALARM;
        if (!(*flags & RAMAN_FLAG_REFLECTION_TRAP))
            port_reflection_detected_trap(TRAP_SEVERITY, port_e);
        *flags |= RAMAN_FLAG_REFLECTION_TRAP;
    } else {
        if (*flags & RAMAN_FLAG_REFLECTION_TRAP)
            port_reflection_ceased_trap(TRAP_SEVERITY, port_e);
        *flags &= ~RAMAN_FLAG_REFLECTION_TRAP;
    }
}

// Turns the shared image into one port's diagnostics record. The image is that of the parent slot,
// and port 1 takes the output side while port 2 takes the input side and the alarms.
int raman_port_poll(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    SB_ASSERT(e->id == 1 || e->id == 2);
    element *sl = e->parent;
    if (!sl || !raman_has_image(sl))
        return default_port_poll(e);
    ddiag_result r;
    raman_ddiag_reset(&r);
    // One local copy passes through all three alarm checks and is written back once, so each check
    // sees the latches the others have changed.
    uint32_t flags = raman_flags(sl);
    if (flags & RAMAN_FLAG_VALID) {
        r.temperature = raman_temperature(sl);
        if (e->id == 1) {
            // Thousandths are expected in the record: an output word of 1250 (12.50 dBm) is stored
            // as 12500. The supply word is scaled the same way below, but read as unsigned.
            r.tx_power = raman_signed(sl, W_OUTPUT) * TENTHS_PER_UNIT;
            r.volts = static_cast<uint32_t>(raman_word_of(sl, W_SUPPLY)) * TENTHS_PER_UNIT;
            // Alarms are judged on the input port alone, so the output port reports no alarm state
            // of its own.
            r.status = DDIAG_NOT_SUPPORTED;
        } else {
            r.rx_power = raman_signed(sl, W_INPUT) * TENTHS_PER_UNIT;
            raman_input_alarms(e, sl, &r, &flags);
            raman_set_flags(sl, flags);
        }
    }
    // Packed even before the first full cycle, so the record then holds the no-value marks instead
    // of the zeros left by the plug-in.
    edfa_ddiag_pack(sl->pmem->bank + raman_ddiag_offset(e->id), &r);
    return default_port_poll(e);
}

// ---- port operations ----------------------------------------------------------------------------

void raman_port_get_ddiag(element *e, ddiag_result *result)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    SB_ASSERT(e->id == 1 || e->id == 2);
    element *sl = e->parent;
    // No image means no record to unpack; the caller still gets a fully filled result.
    if (!raman_has_image(sl)) {
        raman_ddiag_reset(result);
        return;
    }
    // Gives what the last port poll packed; the module is not asked, so repeated calls between two
    // polls agree.
    edfa_ddiag_unpack(sl->pmem->bank + raman_ddiag_offset(e->id), result);
}

// The input port's readings: the operational value from the image; no
// default, no jumper and no setting.
int raman_port_reading(element *e, int32_t *value, int get_op, raman_word w, int32_t scale, int32_t no_setting)
{
    // Only the operational value exists. The admin case fills in the caller's placeholder but
    // still answers "no value", and an unknown operation returns 0 with *value untouched.
    switch (get_op) {
    case GET_OP_OPER:
        *value = raman_signed(e->parent, w) * scale;
        return 0;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        return CSL_NO_VALUE;
    case GET_OP_ADMIN:
        *value = no_setting;
        return CSL_NO_VALUE;
    default:
        return 0;
    }
}

int raman_port_get_amp_gain(element *e, int32_t *value, int get_op)
{
    // From 0.01 to 0.001 dB: a gain word of 1234 becomes 12340.
    return raman_port_reading(e, value, get_op, W_GAIN, TENTHS_PER_UNIT, NO_GAIN);
}

int raman_port_get_pump_power(element *e, int32_t *value, int get_op)
{
    // This word is in tenths of a milliwatt, so it needs a factor of 100: 253 becomes 25300
    // microwatts.
    return raman_port_reading(e, value, get_op, W_PUMP, PUMP_TO_MICROWATT, NO_PUMP_POWER);
}

// Reflection is read only in force: the member takes no get operation.
int raman_port_get_reflection(element *e, int32_t *value)
{
    // With the operation fixed, the placeholder argument is never used; it only completes the
    // call.
    return raman_port_reading(e, value, GET_OP_OPER, W_REFLECTION, TENTHS_PER_UNIT, NO_REFLECTION);
}

// ---- slot operations ----------------------------------------------------------------------------

int raman_set_reset(element *e, int32_t value, int set_op)
{
    // Passes the slot that was asked and the slot that owns the hardware, since a virtual slot's
    // reset concerns the module.
    return amp_set_reset(e, raman_home(e), value, set_op);
}

int raman_get_temperature(element *e, int32_t *value, int)
{
    *value = raman_temperature(e);
    return 0;
}

int raman_get_hardware_revision(element *e, char *buf, int size)
{
    uint32_t version = 0;
    // A version that can't be read counts as 0, so the revision text is still built.
    if (bitGet(e, FPGA_VERSION, 0, &version, GET_OP_OPER) != 0)
        version = 0;
    // The serial number is split in decimal, not in 16-bit halves: high 12 and low 345 give
    // 1200345.
    uint32_t serial = raman_word_of(e, W_SERIAL_HIGH) * SERIAL_HIGH_SCALE + raman_word_of(e, W_SERIAL_LOW);
    // The board id is taken from the module's own slot, so a virtual slot names the module's board
    // and not its own.
    return amp_hardware_revision(e, buf, size, version, serial, static_cast<int>(element_idc(raman_home(e))));
}

// LED 1 is always green. The other two turn off when their loss bit is set, and a number outside 1
// to 3 leaves *colour as the caller set it.
void raman_get_led_color(element *e, int led, int32_t *colour)
{
    switch (led) {
    case 1:
        *colour = LED_GREEN;
        break;
    case 2:
        *colour = raman_status_bit(e, RAMAN_STATUS_PUMP_LOSS_BIT) ? LED_OFF : LED_GREEN;
        break;
    case 3:
        *colour = raman_status_bit(e, RAMAN_STATUS_RX_LOS_BIT) ? LED_OFF : LED_GREEN;
        break;
    default:
        break;
    }
}

int raman_get_led_description(element *, int led, char *buf, int size)
{
    // Without a usable buffer nothing is written and the call still counts as done.
    if (!buf || size <= 0)
        return 0;
    static constexpr const char *texts[] = {"PWR/NMS", "OpticalOutput OK", "SD"};
    // The range test guards the table index: LED 3 reads texts[2], and 0 or 4 gets the "unknown"
    // text.
    if (led >= 1 && led <= RAMAN_LEDS)
        snprintf(buf, static_cast<size_t>(size), "%s", texts[led - 1]);
    else
        snprintf(buf, static_cast<size_t>(size), "<unknown LED %d>", led);
    return 0;
}

void raman_get_max_led(element *, int32_t *count)
{
    *count = RAMAN_LEDS;
}

void raman_virtual_get_max_led(element *, int32_t *count)
{
    *count = 0;
}

// ---- plug-in and plug-out -----------------------------------------------------------------------

void raman_remove_siblings(element *e)
{
    // Near the left end part of the span doesn't exist: for a module in slot 2 only slot 1 is
    // tried.
    for (int32_t d = 1; d <= SIBLINGS; d++)
        if (e->id - d >= 1)
            remove_element_sibling(e, e->id - d);
}

// No virtual slot over a module of its own: none at all then.
void raman_place_span(element *e)
{
    // All or nothing: one occupied slot in the span also removes the virtual slots that already
    // stand. It can run again later, as the driver record offers it as place_span.
    if (!siblings_fit(e, SIBLINGS)) {
        raman_remove_siblings(e);
        return;
    }
    for (int32_t d = 1; d <= SIBLINGS; d++) {
        const raman_sibling &want = raman_siblings[d - 1];
        // The board id is forced from the table. If a sibling doesn't come up it is passed over,
        // and the others are still placed.
        element *sib = detect_element_sibling(e, e->id - d, want.board_id, SIBLING_VARIANT,
                                              DETECT_PRESENT | DETECT_FORCE_IDC);
        if (sib) {
            to_slot(sib)->module_type = want.module_type;
            to_slot(sib)->module_slot = want.module_slot;
        }
    }
}

int raman_plugin(element *e)
{
    // Freed and cleared together, so the pointer can't be used or freed again at the next plug-in.
    if (e->pin)
        freeRegs(e->pin);
    e->pin = nullptr;
    e->flags |= ELEM_KEEPS_CONFIG;
    e->pmem = reallocRegs(e->pmem, RAMAN_PMEM_SIZE, 8);
    // Tested before the memset, which would otherwise write through a missing or too small block.
    if (!raman_has_image(e)) {
        sbmlog(LOG_ERR, nullptr, "%s: no memory for the amplifier's readings\n", e->loc.text);
        return 1;
    }
    // Clears the flags along with the readings. After a new plug-in the ports show no values until
    // a full cycle has passed, and an alarm that is still active is reported by a trap again.
    memset(e->pmem->bank, 0, RAMAN_PMEM_SIZE);
    // Too low for its span: it stays out, tried each pass, said once.
    if (!span_exists(e, SIBLINGS)) {
        // The row named is the first sibling that would fall below slot 1. For a module in slot 2,
        // distance 1 is slot 1 and distance 2 would be slot 0, so row 1 is meant.
        if (first_said(e, "span"))
            sbmlog(LOG_WARNING, nullptr, "%s: no slot left of slot 1 for board %d\n", e->loc.text,
                   static_cast<int>(raman_siblings[e->id - 1].board_id));
        return -1;
    }
    raman_place_span(e);
    // The poll reads the amplifier only where module_slot is 4, so without these two assignments
    // the image would stay empty.
    to_slot(e)->module_type = RAMAN_MODULE_TYPE;
    to_slot(e)->module_slot = MODULE_SLOT_RAMAN;
    return default_asbt_slot_plugin(e);
}

// The virtual slots go first, while the module they show is still plugged in.
int raman_plugout(element *e)
{
    raman_remove_siblings(e);
    return default_slot_plugout(e);
}

// Replaces the default step with one that does nothing and reports success.
int raman_hardware_setup(element *)
{
    return 0;
}

}  // namespace

// ---- the debug command ----------------------------------------------------------------------------

int raman_debug_body(int argc, char **argv, sbuf *out)
{
    constexpr const char *usage = "usage: raman C.S cmd [dxdy]\n";
    // argv[0] is already the slot, so two or three arguments remain: slot, command and optional
    // data. Errors are told in `out`; the return value is 0 on every path.
    if (argc < 2 || argc > 3) {
        sbprintf(out, "%s", usage);
        return 0;
    }
    location loc;
    if (locparse(&loc, TABLE_SLOT, argv[0]) != 0) {
        sbprintf(out, "'%s' is not a slot!\n%s", argv[0], usage);
        return 0;
    }
    element *e = poller_tree ? GetSlotAt(poller_tree, &loc) : nullptr;
    if (!e) {
        sbprintf(out, "Slot %s doesn't exist!\n", argv[0]);
        return 0;
    }
    // Stricter than raman_is_module: the driver itself must match, so a virtual slot of the module
    // is refused.
    if (raman_driver_of(e) != &vx520_raman_driver) {
        sbprintf(out, "Slot %s is not an RAMAN!\n", argv[0]);
        return 0;
    }
    // Both numbers are read as hexadecimal, with or without 0x, and cut to the width of the
    // mailbox fields: "3b" sends 0x3b, and "13b" would send 0x3b too.
    uint8_t command = static_cast<uint8_t>(strtoul(argv[1], nullptr, 16));
    uint16_t data = argc == 3 ? static_cast<uint16_t>(strtoul(argv[2], nullptr, 16)) : 0;
    if (con_open(e, CON_ID_REGS) == 0)
        rs232cmd_report(e, &raman_mailbox_log, command, data, nullptr, out);
    else
        sbprintf(out, "rs232 cmd=0x%02x, dxdy=0x%04x failed\n", static_cast<unsigned>(command),
                 static_cast<unsigned>(data));
    con_close();
    return 0;
}

// ---- bit tables and records ---------------------------------------------------------------------

namespace {

// The one function raman_get_hardware_revision asks for, 8 bits wide at register 255. FUNC_END
// closes the table.
const BitEntry raman_bits[] = {
    {.func = FPGA_VERSION, .reg = RAMAN_REG_VERSION, .bit = 0, .idx = 0, .max = 0,
     .flags = BIT_KIND_ADMIN | bit_width(8), .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// Starts from a copy of the default table and replaces the poll alone. The copy is made once at
// start-up, so the defaults must already hold their values then, as for the other tables below.
const ElementOps raman_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.poll = raman_port_poll;
    return ops;
}();

const PortOps raman_output_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getDDiag = raman_port_get_ddiag;
    return ops;
}();

// Gain, pump power and reflection are offered on the input port only; the output port has just the
// diagnostics.
const PortOps raman_input_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getDDiag = raman_port_get_ddiag;
    ops.getAmpGain = raman_port_get_amp_gain;
    ops.getPumpPwr = raman_port_get_pump_power;
    ops.getReflection = raman_port_get_reflection;
    return ops;
}();

// Both drivers share one poll, which tells the ports apart by their id.
const port_driver raman_output_port_driver = {.elem_ops = &raman_port_elem_ops, .port_ops = &raman_output_port_ops};
const port_driver raman_input_port_driver = {.elem_ops = &raman_port_elem_ops, .port_ops = &raman_input_port_ops};

// The port numbers must agree with raman_port_poll, which treats 1 as output and 2 as input;
// swapping the rows' drivers would offer the gain on the wrong port.
const port_override raman_port_overrides[] = {
    {.port = 1, .variant = 0, .code_source = PORT_CODE_EEPROM_1, .code = 0, .driver = &raman_output_port_driver},
    {.port = 2, .variant = 0, .code_source = PORT_CODE_EEPROM_2, .code = 0, .driver = &raman_input_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const port_description raman_descriptions[] = {
    {1, "Raman OUTPUT"},
    {2, "Raman INPUT"},
    {0, nullptr},
};

// The module's own table keeps the default setReset and replaces getReset; the virtual table below
// does the reverse.
const SlotOps raman_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getReset = amp_get_reset;
    ops.getTemperature = raman_get_temperature;
    ops.getHardwareRevision = raman_get_hardware_revision;
    ops.getLedColor = raman_get_led_color;
    ops.getLedDescription = raman_get_led_description;
    ops.getMaxLed = raman_get_max_led;
    return ops;
}();

// LED count 0 here, so the module's LEDs are not shown a second time on a virtual slot.
const SlotOps raman_virtual_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = raman_set_reset;
    ops.getTemperature = raman_get_temperature;
    ops.getHardwareRevision = raman_get_hardware_revision;
    ops.getMaxLed = raman_virtual_get_max_led;
    return ops;
}();

const ElementOps raman_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.con_open = default_con_open;
    ops.con_close = default_con_close;
    ops.plugin = raman_plugin;
    ops.plugout = raman_plugout;
    ops.poll = raman_slot_poll;
    ops.hardware_setup = raman_hardware_setup;
    return ops;
}();

// Shares the module's poll but not its plug-in: raman_plugin would allocate an image and place
// siblings of its own.
const ElementOps raman_virtual_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.con_open = default_con_open;
    ops.con_close = default_con_close;
    ops.plugin = default_asbt_slot_plugin;
    ops.hardware_setup = default_asbt_hardware_setup;
    ops.poll = raman_slot_poll;
    return ops;
}();

}  // namespace

// 256 output registers cover both the status register 203 and the version register 255. place_span
// lets the virtual slots be placed apart from a plug-in.
const slot_driver vx520_raman_driver = {
    .reset = 2, .operation_type = 8, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = RAMAN_REGS, .pin_count = 0, .slot_ops = &raman_slot_ops, .elem_ops = &raman_elem_ops,
    .bits = raman_bits, .overrides = vx520_default_asbt_override, .descriptions = nullptr,
    .firmware = nullptr, .dip_rows = nullptr, .dip_count = 0,
    .place_span = raman_place_span,
};

// The record with the two Raman ports. It asks for no registers of its own, and virtual_slot marks
// it as part of another module.
const slot_driver vx520_ramanv_driver = {
    .reset = 2, .operation_type = 8, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &raman_virtual_slot_ops, .elem_ops = &raman_virtual_elem_ops,
    .bits = raman_bits, .overrides = raman_port_overrides, .descriptions = raman_descriptions,
    .firmware = nullptr, .dip_rows = nullptr, .dip_count = 0, .virtual_slot = true,
};

// Virtual like the one above, but with the default port overrides and no descriptions. It uses the
// module's slot operations, so it reports three LEDs.
const slot_driver vx520_ramanv1_driver = {
    .reset = 2, .operation_type = 8, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &raman_slot_ops, .elem_ops = &raman_virtual_elem_ops,
    .bits = raman_bits, .overrides = vx520_default_asbt_override, .descriptions = nullptr,
    .firmware = nullptr, .dip_rows = nullptr, .dip_count = 0, .virtual_slot = true,
};
