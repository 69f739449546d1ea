// The optical amplifier modules and the passive DWDM parts sold with them:
// the fixed-gain amplifiers (board ids 503 and 669, vx520_edfa_driver), the
// variable-gain amplifier (660, vx520_eavg_driver), the micro amplifier
// (593), the large assembly of 632, 665 and 666 (vx520_kzt_edfa_driver)
// with its DWDM parts (vx520_kzt46_driver), and the virtual slots that carry
// the amplifier ports beside a physical module (vx520_edfav_driver,
// vx520_eavgv_driver).
//
// The amplifier has a controller of its own that the module's FPGA exposes
// as a command mailbox in the advanced register block.  The physical slot
// reads the amplifier once per poll into its private image (pmem), which
// its virtual siblings share; the ports' diagnostics and the traps come
// from that image.  Parameters the factory set writes are passed through as
// numbers.
#include "sbtd/slots/optical/vx520_edfa.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lasting.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/slots/optical/amp_mailbox.h"
#include "sbtd/slots/advanced/vx520_pe.h"
#include "sbtd/traps/traps.h"

#include <syslog.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

// The mailbox waits' lines carry the source line that logs.
const AmpMailboxLog edfa_mailbox_log = {
    .read_failed = "%s:%d %d.%d generic_i2c (0x%x:0x%x) 0x%x failed\n",
    .timed_out = "%s:%d %d.%d RS232 %s wait timed out (status=0x%02x)\n",
    .numbered_by_kind = false,
};

namespace {

// ---- module registers (pout, 8 bits each) ----
constexpr int32_t EDFA_REGS = 256;
constexpr int32_t EDFA_REG_CONFIG = 199;
constexpr uint8_t EDFA_CONFIG_KIND_MASK = 0x03;    // 0 booster, 1 inline, 2 preamplifier, 3 variable gain
constexpr uint32_t EDFA_CONFIG_APC_BIT = 2;         // power control instead of gain control
constexpr uint8_t EDFA_CONFIG_POWER_MASK = 0x18;    // index of the default output power
constexpr int EDFA_CONFIG_POWER_SHIFT = 3;
constexpr uint32_t EDFA_CONFIG_MNG_DISABLE_BIT = 5; // low: management disabled
constexpr int32_t EDFA_REG_ALARMS = 203;
constexpr uint32_t EDFA_ALARM_TX_LOS_BIT = 7;
constexpr uint32_t EDFA_ALARM_RX_LOS_BIT = 6;
constexpr uint32_t EDFA_ALARM_TEMP_BIT = 3;
constexpr uint32_t EDFA_ALARM_PORT1_DISABLE_BIT = 1;  // low: port 1 disabled
constexpr int32_t EDFA_REG_RESET = AMP_REG_RESET;   // also the configured mark
constexpr uint32_t EDFA_RESET_HW_CONFIGURED_BIT = 4;
constexpr int32_t EDFA_REG_VERSION = 255;

// ---- amplifier commands ----
constexpr uint8_t CMD_SERIAL_LOW = 3, CMD_SERIAL_HIGH = 4, CMD_TYPE = 6;
constexpr uint8_t CMD_ALARMS = 49, CMD_INPUT_POWER = 50, CMD_OUTPUT_POWER = 51, CMD_VG_GAIN = 52;
constexpr uint8_t CMD_TEMPERATURE = 53, CMD_SUPPLY = 54, CMD_POWER_SETTING = 68, CMD_GAIN_SETTING = 71;
constexpr uint8_t CMD_SET_GAIN = 72;
constexpr uint8_t CMD_VG_MAXIMUM = 105, CMD_VG_MINIMUM = 112, CMD_VG_STEP = 113;
constexpr uint16_t ALARMS_REFLECTION = 0x0004;
constexpr uint16_t TYPE_BOOSTER = 1, TYPE_INLINE = 2, TYPE_PREAMPLIFIER = 3, TYPE_VGOA = 4;
constexpr uint16_t TYPE_MIDSTAGE = 6;  // written by the plug-in of board id 669
constexpr uint32_t SERIAL_HIGH_SCALE = 100000;

// The amplifier's image, in the order the poll reads it.
constexpr uint8_t edfa_read_cycle[] = {CMD_TYPE,         CMD_SERIAL_LOW,  CMD_SERIAL_HIGH, CMD_ALARMS,
                                       CMD_INPUT_POWER,  CMD_OUTPUT_POWER, CMD_TEMPERATURE, CMD_SUPPLY,
                                       CMD_POWER_SETTING, CMD_GAIN_SETTING};
constexpr uint8_t edfa_vg_read_cycle[] = {CMD_VG_GAIN, CMD_VG_MAXIMUM, CMD_VG_MINIMUM, CMD_VG_STEP};

// Image words by command, at 2 bytes each.
struct edfa_word_row {
    uint8_t command;
    int32_t offset;
};
constexpr edfa_word_row edfa_words[] = {
    {CMD_SERIAL_LOW, 0},   {CMD_SERIAL_HIGH, 2},    {CMD_ALARMS, 4},         {CMD_INPUT_POWER, 6},
    {CMD_OUTPUT_POWER, 8}, {CMD_VG_GAIN, 10},       {CMD_TEMPERATURE, 12},   {CMD_SUPPLY, 14},
    {CMD_POWER_SETTING, 16}, {CMD_GAIN_SETTING, 18}, {CMD_VG_MAXIMUM, 20},  {CMD_VG_MINIMUM, 22},
    {CMD_VG_STEP, 24},     {CMD_TYPE, 26},
};

// ---- the diagnostics record in the image: big-endian fields ----
constexpr int32_t EDFA_DD_TEMPERATURE = 0, EDFA_DD_TX = 4, EDFA_DD_RX = 8, EDFA_DD_BIAS = 12, EDFA_DD_VOLTS = 16, EDFA_DD_STATUS = 20;
constexpr int32_t EDFA_DD_CAUSE = 24;
constexpr int32_t EDFA_DD_LEVELS = EDFA_DD_CAUSE + DDIAG_CAUSE_SIZE + 1;  // aligned to 4
constexpr int EDFA_DD_LEVEL_COUNT = 5;
static_assert(EDFA_DD_LEVELS + 4 * EDFA_DD_LEVEL_COUNT == EDFA_DDIAG_SIZE);
static_assert(EDFA_PMEM_DDIAG_PORT2 + EDFA_DDIAG_SIZE == EDFA_PMEM_SIZE);

// ---- values ----
constexpr int TRAP_SEVERITY = 4;
constexpr uint32_t TX_LOW_LEVEL = 3;       // level of the too-low traps
constexpr int32_t OPT_MIDSTAGE_AGC = 30;   // tqsTorvSlotOperationType
constexpr int32_t OPT_VARIABLE_GAIN = 29;
constexpr int32_t opt_by_kind[] = {19, 21, 23};  // booster, inline, preamplifier AGC; APC is one more
constexpr int32_t EDFA_APC_DBM[] = {0, 5, 10, 15};
constexpr int32_t MILLI = 1000;
constexpr int32_t TENTHS_PER_UNIT = 10;    // the image's 0.01 units to 0.001 ones
constexpr double HUNDREDTHS = 100.0;
constexpr int32_t LED_GREEN = 2;
constexpr int32_t EDFA_LEDS = 3;
constexpr int32_t EDFA_VARIANT_PHYSICAL = 2;
constexpr int32_t EDFA_VARIANT_KZT = 12;
constexpr int32_t EDFA_MIB_TYPE = 534;
constexpr int32_t KZT_MIB_TYPE = 632;
constexpr int32_t KZT_SIBLINGS = 11;
constexpr int32_t BOARD_MIDSTAGE = 669, BOARD_KZT_VG = 666;
constexpr int32_t BOARD_KZT_1 = 632, BOARD_KZT_2 = 665;
constexpr int32_t SIBLING_MIDSTAGE = 100669, SIBLING_FIXED = 100503, SIBLING_VG = 100660;
constexpr int TEXT_MAX = DDIAG_CAUSE_SIZE - 1;  // status texts: 50 characters

// Siblings of the large assembly, by their distance to the left.
struct kzt_sibling {
    int32_t board_id;
    int32_t variant;
    int32_t mib_type;
};
constexpr kzt_sibling kzt_632[KZT_SIBLINGS] = {
    {633, 11, 633}, {634, 10, 634}, {635, 9, 635}, {636, 8, 636}, {637, 7, 637}, {638, 6, 638},
    {639, 5, 639},  {640, 4, 640},  {641, 3, 641}, {642, 2, 642}, {643, 1, 643},
};
constexpr kzt_sibling kzt_665[KZT_SIBLINGS] = {
    {100633, 11, 633}, {100634, 10, 634}, {100635, 9, 635}, {100636, 8, 636}, {100637, 7, 637}, {100638, 6, 638},
    {100639, 5, 639},  {100640, 4, 640},  {100641, 3, 641}, {667, 2, 667},    {668, 1, 668},
};
constexpr kzt_sibling kzt_666[KZT_SIBLINGS] = {
    {200633, 11, 660}, {200634, 10, 634}, {200635, 9, 635}, {200636, 8, 636}, {200637, 7, 637}, {200638, 6, 638},
    {200639, 5, 639},  {200640, 4, 640},  {100666, 3, 666}, {100667, 2, 667}, {100668, 1, 668},
};

// What a slot of the family is.
struct edfa_family {
    bool physical;  // holds the registers and reads the amplifier (at variant 2 for edfa/eavg)
    bool any_variant;  // reads whatever its variant (micro, kzt)
    bool vg;        // a variable-gain driver
};
constexpr edfa_family FAMILY_FIXED = {true, false, false};
constexpr edfa_family FAMILY_VG = {true, false, true};
constexpr edfa_family FAMILY_OWN = {true, true, false};  // micro, kzt
constexpr edfa_family FAMILY_VIRTUAL = {false, false, false};

// ---- the image ----------------------------------------------------------------------------

bool edfa_has_image(const element *e)
{
    return e->pmem && e->pmem->bank && e->pmem->width == 8 && e->pmem->nregs >= EDFA_PMEM_SIZE;
}

uint16_t edfa_word(const element *e, uint8_t command)
{
    int32_t at = edfa_pmem_offset(command);
    if (at < 0 || !edfa_has_image(e))
        return 0;
    return get_be16(e->pmem->bank + at);
}

int32_t edfa_signed(const element *e, uint8_t command)
{
    return static_cast<int16_t>(edfa_word(e, command));
}

void edfa_set_word(element *e, uint8_t command, uint16_t value)
{
    int32_t at = edfa_pmem_offset(command);
    if (at >= 0 && edfa_has_image(e))
        put_be16(e->pmem->bank + at, value);
}

uint32_t edfa_state(const element *e)
{
    return edfa_has_image(e) ? get_be32(e->pmem->bank + EDFA_PMEM_STATE) : 0;
}

void edfa_set_state(element *e, uint32_t state)
{
    if (edfa_has_image(e))
        put_be32(e->pmem->bank + EDFA_PMEM_STATE, state);
}

uint8_t edfa_reg(const element *e, int32_t reg)
{
    return e->pout && reg < e->pout->nregs ? static_cast<uint8_t>(getReg(e->pout, reg)) : 0;
}

bool edfa_reg_bit(const element *e, int32_t reg, uint32_t bit)
{
    return (edfa_reg(e, reg) >> bit) & 1;
}

bool edfa_is_apc(const element *e)
{
    return edfa_reg_bit(e, EDFA_REG_CONFIG, EDFA_CONFIG_APC_BIT);
}

void edfa_alloc_image(element *e)
{
    if (e->pmem)
        freeRegs(e->pmem);
    e->pmem = reallocRegs(nullptr, EDFA_PMEM_SIZE, 8);
}

// ---- bus --------------------------------------------------------------------------------

// Reads registers from the module's own device: bytes moved.
int edfa_read_regs(element *e, int32_t reg, uint8_t *out, uint32_t len, i2c_cmd *c)
{
    *c = {0, 0, reg, len, 0, out};
    return generic_i2c(e, c);
}

// Refreshes one register of the image from the module: 0 or -1.
int edfa_refresh_reg(element *e, int32_t reg)
{
    uint8_t v = 0;
    i2c_cmd c;
    if (edfa_read_regs(e, reg, &v, 1, &c) != 1)
        return -1;
    __setReg(e->pout, reg, v);
    return 0;
}

// ---- the element's family -------------------------------------------------------------------

const slot_driver *edfa_driver_of(const element *e)
{
    const module_row *row = to_slot(e)->row;
    return row ? row->driver : nullptr;
}

bool edfa_is_physical_driver(const slot_driver *d)
{
    return d == &vx520_edfa_driver || d == &vx520_eavg_driver || d == &vx520_micro_edfa_driver ||
           d == &vx520_kzt_edfa_driver;
}

// The physical slot whose registers a virtual slot shows, or the slot itself.
element *edfa_home(element *e)
{
    if (edfa_is_physical_driver(edfa_driver_of(e)))
        return e;
    for (list_head *p = e->phy_siblings.next; p && p != &e->phy_siblings; p = p->next) {
        element *sib = list_entry(p, element, phy_siblings);
        if (sib->type == ELEMENT_SLOT && edfa_is_physical_driver(edfa_driver_of(sib)))
            return sib;
    }
    return e;
}

// ---- the slot poll -------------------------------------------------------------------------

void edfa_set_operation_type(element *e)
{
    to_slot(e)->operation_type = edfa_operation_type(edfa_reg(e, EDFA_REG_CONFIG), edfa_word(e, CMD_TYPE));
}

// Asks twice whether the module is a variable-gain amplifier: 0, or -1.
// A wrong answer lasts: said when it starts and when it ends.
int edfa_check_vgoa(element *e)
{
    uint16_t type = 0;
    bool vgoa = false;
    for (int i = 0; i < 2 && !vgoa; i++) {
        if (rs232cmd(e, &edfa_mailbox_log, 0, CMD_TYPE, 0, &type) != 0)
            return -1;
        vgoa = type == TYPE_VGOA;
    }
    if (lasting_condition(std::string(e->loc.text) + " not a VGOA", !vgoa, "not a VGOA")) {
        if (vgoa)
            sbmlog(LOG_NOTICE, nullptr, "Module at %s is a VGOA again.\n", e->loc.text);
        else
            sbmlog(LOG_ERR, nullptr, "Module at %s is not a VGOA!!!\n", e->loc.text);
    }
    return vgoa ? 0 : -1;
}

// One read cycle into the image: 0, or -1 at the first failed command.
int edfa_read_amplifier(element *e, bool vg)
{
    for (uint8_t command : edfa_read_cycle) {
        uint16_t v = 0;
        if (rs232cmd(e, &edfa_mailbox_log, 0, command, 0, &v) != 0)
            return -1;
        edfa_set_word(e, command, v);
    }
    if (!vg)
        return 0;
    for (uint8_t command : edfa_vg_read_cycle) {
        uint16_t v = 0;
        if (rs232cmd(e, &edfa_mailbox_log, 0, command, 0, &v) != 0)
            return -1;
        edfa_set_word(e, command, v);
    }
    return 0;
}

void edfa_temperature_traps(element *e)
{
    uint32_t state = edfa_state(e);
    bool alarm = edfa_reg_bit(e, EDFA_REG_ALARMS, EDFA_ALARM_TEMP_BIT);
    int temp = static_cast<int>(edfa_word(e, CMD_TEMPERATURE) / TENTHS_PER_UNIT);
    if (!alarm && (state & EDFA_STATE_TEMP_TRAP)) {
        slot_temp_ok_trap(TRAP_SEVERITY, e, temp);
        state &= ~EDFA_STATE_TEMP_TRAP;
    } else if (alarm && !(state & EDFA_STATE_TEMP_TRAP)) {
        slot_temp_too_high_trap(TRAP_SEVERITY, e, temp);
        state |= EDFA_STATE_TEMP_TRAP;
    }
    edfa_set_state(e, state);
}

int edfa_poll(element *e, const edfa_family &family)
{
    SB_ASSERT(e->type == ELEMENT_SLOT);
    if (family.physical) {
        edfa_refresh_reg(e, EDFA_REG_CONFIG);
        edfa_refresh_reg(e, EDFA_REG_ALARMS);
    }
    edfa_set_operation_type(e);
    bool vg = family.vg || element_idc(e) == BOARD_KZT_VG;
    if (vg && edfa_check_vgoa(e) != 0)
        return default_slot_poll(e);
    bool reads = family.physical && (family.any_variant || to_slot(e)->portmap_variant == EDFA_VARIANT_PHYSICAL);
    if (reads && edfa_has_image(e) && edfa_read_amplifier(e, vg) == 0) {
        edfa_temperature_traps(e);
        edfa_set_state(e, edfa_state(e) | EDFA_STATE_VALID);
    }
    return default_slot_poll(e);
}

int edfa_fixed_poll(element *e)
{
    return edfa_poll(e, FAMILY_FIXED);
}

int edfa_vg_poll(element *e)
{
    return edfa_poll(e, FAMILY_VG);
}

int edfa_own_poll(element *e)
{
    return edfa_poll(e, FAMILY_OWN);
}

int edfa_virtual_poll(element *e)
{
    return edfa_poll(e, FAMILY_VIRTUAL);
}

// The mark is the module's: a virtual slot, which has no device of its own,
// reads, sets and clears it through the physical slot's.
int edfa_virtual_get_mark(element *e, int *mark)
{
    element *home = edfa_home(e);
    return home != e ? default_get_mark(home, mark) : CSL_NO_VALUE;
}

void edfa_virtual_set_mark(element *e)
{
    if (element *home = edfa_home(e); home != e)
        default_set_mark(home);
}

void edfa_virtual_clear_mark(element *e)
{
    if (element *home = edfa_home(e); home != e)
        default_clear_mark(home);
}

// ---- the port poll -------------------------------------------------------------------------

void edfa_ddiag_reset(ddiag_result *r)
{
    *r = {};
    r->temperature = static_cast<int32_t>(DDIAG_NO_VALUE);
    r->tx_power = static_cast<int32_t>(DDIAG_NO_VALUE);
    r->rx_power = static_cast<int32_t>(DDIAG_NO_VALUE);
    r->bias = DDIAG_NO_UNSIGNED;
    r->volts = DDIAG_NO_UNSIGNED;
    r->status = DDIAG_OK;
    snprintf(r->cause, sizeof r->cause, "N/A");
}

int32_t edfa_ddiag_offset(int32_t port)
{
    return port == 1 ? EDFA_PMEM_DDIAG_PORT1 : EDFA_PMEM_DDIAG_PORT2;
}

void edfa_output_port(element *port_e, element *sl, ddiag_result *r, uint32_t *state)
{
    int32_t out = edfa_signed(sl, CMD_OUTPUT_POWER);
    r->tx_power = out * TENTHS_PER_UNIT;
    r->volts = static_cast<uint32_t>(edfa_signed(sl, CMD_SUPPLY) * TENTHS_PER_UNIT);
    bool tx_los = edfa_reg_bit(sl, EDFA_REG_ALARMS, EDFA_ALARM_TX_LOS_BIT);
    bool reflection = edfa_word(sl, CMD_ALARMS) & ALARMS_REFLECTION;
    float dbm = static_cast<float>(out / HUNDREDTHS);
    if (!tx_los && !reflection) {
        if (*state & EDFA_STATE_TX_TRAP) {
            port_tx_power_ok_trap(TRAP_SEVERITY, port_e, dbm);
            *state &= ~EDFA_STATE_TX_TRAP;
        }
    } else {
        r->status = DDIAG_ALARM;
        if (reflection) {
            snprintf(r->cause, TEXT_MAX + 1, "TX Loss of Signal due to BR Alarm");
            if (!(*state & EDFA_STATE_REFLECTION_TRAP)) {
                port_reflection_detected_trap(TRAP_SEVERITY, port_e);
                *state |= EDFA_STATE_REFLECTION_TRAP;
            }
        } else {
            snprintf(r->cause, TEXT_MAX + 1, "TX Loss of Signal Alarm (tx %.2fdBm)", out / HUNDREDTHS);
            if (!(*state & EDFA_STATE_TX_TRAP)) {
                port_tx_power_too_low_trap(TRAP_SEVERITY, port_e, dbm, 0, TX_LOW_LEVEL);
                *state |= EDFA_STATE_TX_TRAP;
            }
        }
    }
    if (!reflection) {
        if (*state & EDFA_STATE_REFLECTION_TRAP)
            port_reflection_ceased_trap(TRAP_SEVERITY, port_e);
        *state &= ~EDFA_STATE_REFLECTION_TRAP;
    }
}

void edfa_input_port(element *port_e, element *sl, ddiag_result *r, uint32_t *state)
{
    int32_t in = edfa_signed(sl, CMD_INPUT_POWER);
    r->rx_power = in * TENTHS_PER_UNIT;
    float dbm = static_cast<float>(in / HUNDREDTHS);
    if (!edfa_reg_bit(sl, EDFA_REG_ALARMS, EDFA_ALARM_RX_LOS_BIT)) {
        if (*state & EDFA_STATE_RX_TRAP) {
            port_rx_power_ok_trap(TRAP_SEVERITY, port_e, dbm);
            *state &= ~EDFA_STATE_RX_TRAP;
        }
        return;
    }
    r->status = DDIAG_ALARM;
    snprintf(r->cause, TEXT_MAX + 1, "RX Loss of Signal Alarm (rx %.2fdBm)", in / HUNDREDTHS);
    if (!(*state & EDFA_STATE_RX_TRAP)) {
        port_rx_power_too_low_trap(TRAP_SEVERITY, port_e, dbm, 0, TX_LOW_LEVEL);
        *state |= EDFA_STATE_RX_TRAP;
    }
}

int edfa_port_poll(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    element *sl = e->parent;
    if (!sl || !edfa_has_image(sl) || (e->id != 1 && e->id != 2))
        return default_port_poll(e);
    ddiag_result r;
    edfa_ddiag_reset(&r);
    uint32_t state = edfa_state(sl);
    if (state & EDFA_STATE_VALID) {
        r.temperature = static_cast<int32_t>(edfa_word(sl, CMD_TEMPERATURE) / TENTHS_PER_UNIT);
        if (e->id == 1)
            edfa_output_port(e, sl, &r, &state);
        else
            edfa_input_port(e, sl, &r, &state);
        edfa_set_state(sl, state);
    }
    edfa_ddiag_pack(sl->pmem->bank + edfa_ddiag_offset(e->id), &r);
    return default_port_poll(e);
}

// ---- slot operations ---------------------------------------------------------------------

int edfa_set_reset(element *e, int32_t value, int set_op)
{
    return amp_set_reset(e, edfa_home(e), value, set_op);
}

int edfa_get_temperature(element *e, int32_t *value, int)
{
    *value = static_cast<int32_t>(edfa_word(e, CMD_TEMPERATURE) / TENTHS_PER_UNIT);
    return 0;
}

int edfa_get_hardware_revision(element *e, char *buf, int size)
{
    uint32_t serial = edfa_word(e, CMD_SERIAL_HIGH) * SERIAL_HIGH_SCALE + edfa_word(e, CMD_SERIAL_LOW);
    return amp_hardware_revision(e, buf, size, edfa_reg(e, EDFA_REG_VERSION), serial,
                                 static_cast<int>(element_rev(e)));
}

void edfa_get_led_color(element *e, int led, int32_t *colour)
{
    switch (led) {
    case 1:
        *colour = LED_GREEN;
        break;
    case 2:
        *colour = edfa_reg_bit(e, EDFA_REG_ALARMS, EDFA_ALARM_TX_LOS_BIT) ? LED_OFF : LED_GREEN;
        break;
    case 3:
        *colour = edfa_reg_bit(e, EDFA_REG_ALARMS, EDFA_ALARM_RX_LOS_BIT) ? LED_OFF : LED_GREEN;
        break;
    default:
        *colour = LED_OFF;
    }
}

int edfa_get_led_description(element *, int led, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    static constexpr const char *texts[] = {"PWR/NMS", "OpticalOutput OK", "SD"};
    if (led >= 1 && led <= EDFA_LEDS)
        snprintf(buf, static_cast<size_t>(size), "%s", texts[led - 1]);
    else
        snprintf(buf, static_cast<size_t>(size), "<unknown LED %d>", led);
    return 0;
}

void edfa_get_max_led(element *, int32_t *count)
{
    *count = EDFA_LEDS;
}

void edfa_virtual_get_max_led(element *, int32_t *count)
{
    *count = 0;
}

// ---- port operations ---------------------------------------------------------------------

element *edfa_port_slot(element *e)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    return e->parent;
}

int edfa_port_get_amplifier_gain(element *e, int32_t *value, int get_op)
{
    element *sl = edfa_port_slot(e);
    if (edfa_is_apc(sl)) {
        *value = -1;
        return 0;
    }
    if (get_op == GET_OP_OPER)
        *value = (edfa_signed(sl, CMD_OUTPUT_POWER) - edfa_signed(sl, CMD_INPUT_POWER)) * TENTHS_PER_UNIT;
    else
        *value = edfa_signed(sl, CMD_GAIN_SETTING) * TENTHS_PER_UNIT;
    return 0;
}

int edfa_port_get_amplifier_output_power(element *e, int32_t *value, int get_op)
{
    element *sl = edfa_port_slot(e);
    if (!edfa_is_apc(sl))
        return port_get_not_supported_AmpOutputPwr(e, value, get_op);
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        uint8_t index = (edfa_reg(sl, EDFA_REG_CONFIG) & EDFA_CONFIG_POWER_MASK) >> EDFA_CONFIG_POWER_SHIFT;
        *value = EDFA_APC_DBM[index] * MILLI;
    } else {
        *value = edfa_signed(sl, CMD_POWER_SETTING) * TENTHS_PER_UNIT;
    }
    return 0;
}

int eavg_port_get_amplifier_gain(element *e, int32_t *value, int get_op)
{
    element *sl = edfa_port_slot(e);
    uint8_t command = get_op == GET_OP_ADMIN ? CMD_GAIN_SETTING : get_op == GET_OP_OPER ? CMD_VG_GAIN : CMD_VG_MINIMUM;
    *value = edfa_signed(sl, command) * TENTHS_PER_UNIT;
    return 0;
}

int eavg_port_get_gain_minimum(element *e, int32_t *value, int)
{
    *value = edfa_signed(edfa_port_slot(e), CMD_VG_MINIMUM) * TENTHS_PER_UNIT;
    return 0;
}

int eavg_port_get_gain_maximum(element *e, int32_t *value, int)
{
    *value = edfa_signed(edfa_port_slot(e), CMD_VG_MAXIMUM) * TENTHS_PER_UNIT;
    return 0;
}

int eavg_port_get_gain_step(element *e, int32_t *value, int)
{
    *value = edfa_signed(edfa_port_slot(e), CMD_VG_STEP) * TENTHS_PER_UNIT;
    return 0;
}

int eavg_port_set_amplifier_gain(element *e, int32_t millidb, int set_op)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    element *sl = e->parent;
    if (!is_manageable(sl))
        return CSL_REFUSED;
    int32_t v = millidb / TENTHS_PER_UNIT;
    int32_t minimum = edfa_signed(sl, CMD_VG_MINIMUM), maximum = edfa_signed(sl, CMD_VG_MAXIMUM);
    bool in_range = v >= minimum && v <= maximum;
    if (set_op == SET_OP_CHECK) {
        if (in_range)
            return 0;
        if (!in_poller())
            sbprintf(&e->msg, "%d millidB is out of range (min=%d,max=%d)\n", static_cast<int>(millidb),
                     static_cast<int>(minimum * TENTHS_PER_UNIT), static_cast<int>(maximum * TENTHS_PER_UNIT));
        return CSL_REFUSED_NOW;
    }
    if (set_op != SET_OP_COMMIT)
        return 0;
    // A stored setting reaches here without a check: nothing that does not
    // fit the data word, nor outside a range the module has told us.
    bool valid = edfa_state(sl) & EDFA_STATE_VALID;
    if (v < INT16_MIN || v > INT16_MAX || (valid && !in_range)) {
        sbmlog(LOG_WARNING, nullptr, "%s: gain of %d millidB refused\n", e->loc.text, static_cast<int>(millidb));
        return CSL_REFUSED_NOW;
    }
    element *home = edfa_home(sl);
    int rc = con_open(home, CON_ID_REGS) == 0 ? rs232cmd(home, &edfa_mailbox_log, 0, CMD_SET_GAIN, static_cast<uint16_t>(v), nullptr) : -1;
    con_close();
    return rc == 0 ? 0 : CSL_REFUSED_NOW;
}

void edfa_port_get_ddiag(element *e, ddiag_result *result)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    SB_ASSERT(e->id == 1 || e->id == 2);
    element *sl = e->parent;
    if (!edfa_has_image(sl)) {
        edfa_ddiag_reset(result);
        return;
    }
    edfa_ddiag_unpack(sl->pmem->bank + edfa_ddiag_offset(e->id), result);
}

int kzt46_port_get_port_code(element *e, int32_t *value)
{
    *value = e->parent ? kzt46_port_code(element_idc(e->parent), e->id) : -e->id;
    return 0;
}

constexpr int32_t KZT46_CONNECTOR = 6;
constexpr int32_t KZT46_MEDIUM = 4;

int kzt46_port_get_connector(element *, int32_t *value)
{
    *value = KZT46_CONNECTOR;
    return 0;
}

int kzt46_port_get_medium(element *, int32_t *value)
{
    *value = KZT46_MEDIUM;
    return 0;
}

// ---- plug-in, plug-out, set-up --------------------------------------------------------------

void edfa_add_sibling(element *e, int32_t distance, int32_t board_id, int32_t variant, int32_t mib_type)
{
    int32_t id = e->id - distance;
    if (id < 1) {
        sbmlog(LOG_WARNING, nullptr, "%s: no slot left of slot 1 for board %d\n", e->loc.text,
               static_cast<int>(board_id));
        return;
    }
    element *sib = detect_element_sibling(e, id, board_id, variant, DETECT_PRESENT | DETECT_FORCE_IDC);
    if (sib && mib_type)
        to_slot(sib)->module_type = mib_type;
}

void edfa_remove_siblings(element *e, int32_t count)
{
    for (int32_t d = 1; d <= count; d++)
        if (e->id - d >= 1)
            remove_element_sibling(e, e->id - d);
}

// Whether the module's span of `count` slots exists; one too low for it
// stays out before it places anything (its plug-in is tried each pass, the
// refusal said once).
bool edfa_span_fits(element *e, int32_t count, int32_t board_id)
{
    if (span_exists(e, count))
        return true;
    if (first_said(e, "span"))
        sbmlog(LOG_WARNING, nullptr, "%s: no slot left of slot 1 for board %d\n", e->loc.text,
               static_cast<int>(board_id));
    return false;
}

// The board of the module's virtual slot: a midstage module's own.
int32_t edfa_sibling_board(const element *e, int32_t sibling_board)
{
    return element_idc(e) == BOARD_MIDSTAGE ? SIBLING_MIDSTAGE : sibling_board;
}

int edfa_plugin_with(element *e, int32_t sibling_board)
{
    edfa_alloc_image(e);
    if (element_idc(e) == BOARD_MIDSTAGE)
        edfa_set_word(e, CMD_TYPE, TYPE_MIDSTAGE);
    sibling_board = edfa_sibling_board(e, sibling_board);
    if (!edfa_span_fits(e, 1, sibling_board))
        return -1;
    edfa_add_sibling(e, 1, sibling_board, 1, 0);
    to_slot(e)->portmap_variant = EDFA_VARIANT_PHYSICAL;
    to_slot(e)->module_type = EDFA_MIB_TYPE;
    return default_asbt_slot_plugin(e);
}

int edfa_plugin(element *e)
{
    return edfa_plugin_with(e, SIBLING_FIXED);
}

int eavg_plugin(element *e)
{
    return edfa_plugin_with(e, SIBLING_VG);
}

void edfa_place_span(element *e)
{
    edfa_add_sibling(e, 1, edfa_sibling_board(e, SIBLING_FIXED), 1, 0);
}

void eavg_place_span(element *e)
{
    edfa_add_sibling(e, 1, edfa_sibling_board(e, SIBLING_VG), 1, 0);
}

int edfa_plugout(element *e)
{
    edfa_remove_siblings(e, 1);
    return default_slot_plugout(e);
}

int micro_edfa_plugin(element *e)
{
    if (e->pin)
        freeRegs(e->pin);
    e->pin = nullptr;
    e->flags |= ELEM_KEEPS_CONFIG;  // 0x800000: the store restores it at plug-in
    edfa_alloc_image(e);
    return default_asbt_slot_plugin(e);
}

const kzt_sibling *kzt_siblings_of(const element *e)
{
    int32_t board = element_idc(e);
    return board == BOARD_KZT_2 ? kzt_665 : board == BOARD_KZT_VG ? kzt_666 : kzt_632;
}

void kzt_edfa_place_span(element *e)
{
    const kzt_sibling *table = kzt_siblings_of(e);
    for (int32_t d = 1; d <= KZT_SIBLINGS; d++)
        edfa_add_sibling(e, d, table[d - 1].board_id, table[d - 1].variant, table[d - 1].mib_type);
}

int kzt_edfa_plugin(element *e)
{
    edfa_alloc_image(e);
    if (!edfa_span_fits(e, KZT_SIBLINGS, kzt_siblings_of(e)[KZT_SIBLINGS - 1].board_id))
        return -1;
    kzt_edfa_place_span(e);
    to_slot(e)->portmap_variant = EDFA_VARIANT_KZT;
    to_slot(e)->module_type = KZT_MIB_TYPE;
    return default_asbt_slot_plugin(e);
}

int kzt_edfa_plugout(element *e)
{
    edfa_remove_siblings(e, KZT_SIBLINGS);
    return default_slot_plugout(e);
}

// The gain starts at the module's minimum.
int eavg_hardware_setup(element *e)
{
    if (!is_manageable(e))
        return 0;
    uint16_t minimum = 0;
    if (rs232cmd(e, &edfa_mailbox_log, 0, CMD_VG_MINIMUM, 0, &minimum) == 0)
        rs232cmd(e, &edfa_mailbox_log, 0, CMD_SET_GAIN, minimum, nullptr);
    return 0;
}

// ---- debug commands ------------------------------------------------------------------------

// Factory parameter rows: the command and its value per kind (BR, LPR, LR,
// PR, VG as the data sheet lists them).
struct edfa_param_row {
    uint8_t command;
    int16_t br, lpr, lr, pr, vg;
};
constexpr edfa_param_row edfa_params[] = {
    {82, -800, -3000, -2500, -3000, -2800}, {86, -1000, -3200, -2700, -3200, -1550},
    {84, -1000, -1000, -1000, -1000, -900}, {74, 1, 1, 1, 1, 1},
    {66, 3, 3, 3, 3, 3},                    {72, 900, 2500, 2000, 2000, 2250},
    {98, 0, 1, 0, 1, 1},                    {100, 0, 1, 0, 1, 1},
    {88, 0, 0, 0, 0, 0},                    {90, 700, 700, 700, 700, 700},
};
constexpr int EDFA_PARAMS_CHECKED = 9;  // the last row is not read back
constexpr uint16_t EDFA_READ_BACK_DATA = 1;

int16_t edfa_param_value(const edfa_param_row &row, edfa_init_kind kind)
{
    switch (kind) {
    case EDFA_INIT_BR:
        return row.br;
    case EDFA_INIT_LR:
        return row.lr;
    case EDFA_INIT_LPR:
        return row.lpr;
    case EDFA_INIT_PR:
        return row.pr;
    case EDFA_INIT_VG:
        return row.vg;
    }
    return 0;
}

struct edfa_init_need {
    const char *usage;
    uint16_t type;
    const char *refusal;
};
constexpr edfa_init_need edfa_init_needs[] = {
    {"edfa-init-br", TYPE_BOOSTER, "This EDFA is not a BR. So can not program BOOSTER data.\n"},
    {"edfa-init-lr", TYPE_INLINE, "This EDFA is not an LR. So can not program INLINE data\n"},
    {"edfa-init-lpr", TYPE_INLINE, "This EDFA is not an LPR. So can not program INLINE PREAMPLIFIER data\n"},
    {"edfa-init-pr", TYPE_PREAMPLIFIER, "This EDFA is not a PR. So can not program PREAMPLIFIER data.\n"},
    {"edfa-init-vg", TYPE_VGOA, "This EDFA is not a VGOA. So can not program VARIABLE GAIN data.\n"},
};

// The amplifier slot a "C.S" argument names, or none after the texts.
element *edfa_debug_slot(const char *text, const char *usage, sbuf *out)
{
    location loc;
    if (locparse(&loc, TABLE_SLOT, text) != 0) {
        sbprintf(out, "'%s' is not a slot!\nusage: %s\n", text, usage);
        return nullptr;
    }
    element *e = poller_tree ? GetSlotAt(poller_tree, &loc) : nullptr;
    if (!e) {
        sbprintf(out, "Slot %s doesn't exist!\n", text);
        return nullptr;
    }
    if (!edfa_is_physical_driver(edfa_driver_of(e))) {
        sbprintf(out, "Slot %s is not an EDFA!\n", text);
        return nullptr;
    }
    return e;
}

int edfa_program(element *e, edfa_init_kind kind, sbuf *out)
{
    const edfa_init_need &need = edfa_init_needs[kind];
    uint16_t type = 0;
    if (rs232cmd(e, &edfa_mailbox_log, 0, CMD_TYPE, 0, &type) != 0) {
        sbprintf(out, "rs232 cmd=0x06, dxdy=0x0000 failed\n");
        sbprintf(out, "So can not figure out if it is BR, LR, or PR\n");
        return 1;
    }
    if (type != need.type) {
        sbprintf(out, "%s", need.refusal);
        return 1;
    }
    for (const edfa_param_row &row : edfa_params) {
        uint16_t answer = 0;
        rs232cmd_report(e, &edfa_mailbox_log, row.command, static_cast<uint16_t>(edfa_param_value(row, kind)), &answer, out);
    }
    bool errors = false;
    for (int i = 0; i < EDFA_PARAMS_CHECKED; i++) {
        const edfa_param_row &row = edfa_params[i];
        uint16_t answer = 0;
        uint8_t query = static_cast<uint8_t>(row.command - 1);
        if (rs232cmd_report(e, &edfa_mailbox_log, query, EDFA_READ_BACK_DATA, &answer, out) != 0) {
            errors = true;
            continue;
        }
        uint16_t want = static_cast<uint16_t>(edfa_param_value(row, kind));
        if (answer != want) {
            sbprintf(out, "Error for cmd=0x%02x got data %d (0x%04x != 0x%04x)\n", static_cast<unsigned>(query),
                     static_cast<int>(static_cast<int16_t>(answer)), static_cast<unsigned>(answer),
                     static_cast<unsigned>(want));
            errors = true;
        }
    }
    sbprintf(out, "%s\n", errors ? "NOT OK to use this EDFA - as there are errors" : "OK, GOOD EDFA - ship it!");
    return errors ? 1 : 0;
}

}  // namespace

// ---- exported helpers ------------------------------------------------------------------------

int32_t edfa_pmem_offset(uint8_t command)
{
    for (const edfa_word_row &row : edfa_words)
        if (row.command == command)
            return row.offset;
    return -1;
}

int32_t edfa_operation_type(uint8_t config, uint16_t type_word)
{
    bool apc = (config >> EDFA_CONFIG_APC_BIT) & 1;
    if (type_word == TYPE_MIDSTAGE)
        return OPT_MIDSTAGE_AGC + (apc ? 1 : 0);
    uint8_t kind = config & EDFA_CONFIG_KIND_MASK;
    if (kind >= std::size(opt_by_kind))
        return OPT_VARIABLE_GAIN;
    return opt_by_kind[kind] + (apc ? 1 : 0);
}

void edfa_ddiag_pack(uint8_t *at, const ddiag_result *r)
{
    put_be32(at + EDFA_DD_TEMPERATURE, static_cast<uint32_t>(r->temperature));
    put_be32(at + EDFA_DD_TX, static_cast<uint32_t>(r->tx_power));
    put_be32(at + EDFA_DD_RX, static_cast<uint32_t>(r->rx_power));
    put_be32(at + EDFA_DD_BIAS, r->bias);
    put_be32(at + EDFA_DD_VOLTS, r->volts);
    put_be32(at + EDFA_DD_STATUS, static_cast<uint32_t>(r->status));
    memset(at + EDFA_DD_CAUSE, 0, EDFA_DD_LEVELS - EDFA_DD_CAUSE);
    memcpy(at + EDFA_DD_CAUSE, r->cause, strnlen(r->cause, DDIAG_CAUSE_SIZE - 1));
    const int32_t levels[EDFA_DD_LEVEL_COUNT] = {r->temperature_level, r->tx_power_level, r->rx_power_level, r->bias_level,
                                            r->volts_level};
    for (int i = 0; i < EDFA_DD_LEVEL_COUNT; i++)
        put_be32(at + EDFA_DD_LEVELS + 4 * i, static_cast<uint32_t>(levels[i]));
}

void edfa_ddiag_unpack(const uint8_t *at, ddiag_result *r)
{
    *r = {};
    r->temperature = static_cast<int32_t>(get_be32(at + EDFA_DD_TEMPERATURE));
    r->tx_power = static_cast<int32_t>(get_be32(at + EDFA_DD_TX));
    r->rx_power = static_cast<int32_t>(get_be32(at + EDFA_DD_RX));
    r->bias = get_be32(at + EDFA_DD_BIAS);
    r->volts = get_be32(at + EDFA_DD_VOLTS);
    r->status = static_cast<int32_t>(get_be32(at + EDFA_DD_STATUS));
    memcpy(r->cause, at + EDFA_DD_CAUSE, DDIAG_CAUSE_SIZE - 1);
    r->cause[DDIAG_CAUSE_SIZE - 1] = '\0';
    int32_t *levels[EDFA_DD_LEVEL_COUNT] = {&r->temperature_level, &r->tx_power_level, &r->rx_power_level, &r->bias_level,
                                       &r->volts_level};
    for (int i = 0; i < EDFA_DD_LEVEL_COUNT; i++)
        *levels[i] = static_cast<int32_t>(get_be32(at + EDFA_DD_LEVELS + 4 * i));
}

int32_t kzt46_port_code(int32_t board_id, int32_t p)
{
    struct code_row {
        int32_t board_id;
        int32_t base;     // code = base - p
        int32_t fixed;    // nonzero: every port
        int32_t port1;    // nonzero: port 1's own code
    };
    static constexpr code_row rows[] = {
        {634, 361, 0, 0},    {100634, 361, 0, 0}, {200634, 361, 0, 0}, {635, 356, 0, 0},    {100635, 356, 0, 0},
        {200635, 356, 0, 0}, {636, 351, 0, 0},    {100636, 351, 0, 0}, {200636, 351, 0, 0}, {637, 346, 0, 0},
        {100637, 346, 0, 0}, {200637, 346, 0, 0}, {638, 341, 0, 0},    {100638, 341, 0, 0}, {200638, 341, 0, 0},
        {639, 331, 0, 0},    {100639, 331, 0, 0}, {200639, 331, 0, 0}, {640, 326, 0, 0},    {100640, 326, 0, 0},
        {200640, 326, 0, 0}, {641, 102, 0, 0},    {100641, 102, 0, 0}, {100666, 102, 0, 0}, {642, 97, 0, 0},
        {643, 0, 184, 0},    {668, 0, 184, 0},    {100668, 0, 184, 0}, {667, 98, 0, 160},   {100667, 98, 0, 160},
    };
    for (const code_row &r : rows) {
        if (r.board_id != board_id)
            continue;
        if (r.fixed)
            return r.fixed;
        if (r.port1 && p == 1)
            return r.port1;
        return r.base - p;
    }
    return -p;
}

int edfa_debug_body(int argc, char **argv, sbuf *out)
{
    constexpr const char *usage = "edfa C.S cmd [dxdy]";
    if (argc < 2 || argc > 3) {
        sbprintf(out, "usage: %s\n", usage);
        return 1;
    }
    element *e = edfa_debug_slot(argv[0], usage, out);
    if (!e)
        return 1;
    uint8_t command = static_cast<uint8_t>(strtoul(argv[1], nullptr, 16));
    uint16_t data = argc == 3 ? static_cast<uint16_t>(strtoul(argv[2], nullptr, 16)) : 0;
    int rc = con_open(e, CON_ID_REGS);
    uint16_t answer = 0;
    if (rc == 0)
        rc = rs232cmd_report(e, &edfa_mailbox_log, command, data, &answer, out);
    else
        sbprintf(out, "rs232 cmd=0x%02x, dxdy=0x%04x failed\n", static_cast<unsigned>(command),
                 static_cast<unsigned>(data));
    con_close();
    return rc == 0 ? 0 : 1;
}

int edfa_init_body(edfa_init_kind kind, int argc, char **argv, sbuf *out)
{
    char usage[40];
    snprintf(usage, sizeof usage, "%s C.S", edfa_init_needs[kind].usage);
    if (argc < 1) {
        sbprintf(out, "usage: %s\n", usage);
        return 1;
    }
    element *e = edfa_debug_slot(argv[0], usage, out);
    if (!e)
        return 1;
    int rc = 1;
    if (con_open(e, CON_ID_REGS) == 0)
        rc = edfa_program(e, kind, out);
    else
        sbprintf(out, "rs232 cmd=0x06, dxdy=0x0000 failed\nSo can not figure out if it is BR, LR, or PR\n");
    con_close();
    return rc;
}

// ---- bit tables --------------------------------------------------------------------------------

namespace {

constexpr uint32_t EDFA_POUT = BIT_KIND_ADMIN;
constexpr uint32_t EDFA_POUT_LOW = BIT_KIND_ADMIN | BIT_INVERT;

#define EDFA_ROW(f, r, b, first, last, fl) \
    {.func = (f), .reg = (r), .bit = (b), .idx = (first), .max = (last), .flags = (fl), .value = 0}
#define EDFA_SLOT_ROWS                                                                                 \
    EDFA_ROW(SLOT_MNG_DISABLE, EDFA_REG_CONFIG, EDFA_CONFIG_MNG_DISABLE_BIT, 0, 0, EDFA_POUT_LOW),     \
    EDFA_ROW(HW_CONFIGURED, EDFA_REG_RESET, EDFA_RESET_HW_CONFIGURED_BIT, 0, 0, EDFA_POUT),            \
    EDFA_ROW(FPGA_VERSION, EDFA_REG_VERSION, 0, 0, 0, EDFA_POUT | bit_width(8))

}  // namespace

const BitEntry vx520_edfa_slot_bits[] = {
    EDFA_SLOT_ROWS,
    EDFA_ROW(FUNC_END, 0, 0, 0, 0, 0),
};

const BitEntry vx520_edfa_amp_bits[] = {
    EDFA_SLOT_ROWS,
    EDFA_ROW(PORT_SD, EDFA_REG_ALARMS, EDFA_ALARM_TX_LOS_BIT, 1, 1, EDFA_POUT_LOW),
    EDFA_ROW(PORT_SD, EDFA_REG_ALARMS, EDFA_ALARM_RX_LOS_BIT, 2, 2, EDFA_POUT_LOW),
    EDFA_ROW(PORT_ENABLE, EDFA_REG_ALARMS, EDFA_ALARM_PORT1_DISABLE_BIT, 1, 1, EDFA_POUT_LOW),
    EDFA_ROW(FUNC_END, 0, 0, 0, 0, 0),
};

#undef EDFA_SLOT_ROWS
#undef EDFA_ROW

// ---- tables and records -------------------------------------------------------------------------

namespace {

const ElementOps edfa_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.poll = edfa_port_poll;
    return ops;
}();

const PortOps edfa_output_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getAmpGain = edfa_port_get_amplifier_gain;
    ops.getAmpOutputPwr = edfa_port_get_amplifier_output_power;
    ops.getDDiag = edfa_port_get_ddiag;
    return ops;
}();

const PortOps eavg_output_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getAmpGain = eavg_port_get_amplifier_gain;
    ops.setAmpGain = eavg_port_set_amplifier_gain;
    ops.getAmpGainMinimum = eavg_port_get_gain_minimum;
    ops.getAmpGainMaximum = eavg_port_get_gain_maximum;
    ops.getAmpGainStepSize = eavg_port_get_gain_step;
    ops.getDDiag = edfa_port_get_ddiag;
    return ops;
}();

const PortOps edfa_input_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getDDiag = edfa_port_get_ddiag;
    return ops;
}();

const PortOps kzt46_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getPortCode = kzt46_port_get_port_code;
    ops.getConnector = kzt46_port_get_connector;
    ops.getMedium = kzt46_port_get_medium;
    return ops;
}();

const port_driver edfa_output_port_driver = {.elem_ops = &edfa_port_elem_ops, .port_ops = &edfa_output_port_ops};
const port_driver eavg_output_port_driver = {.elem_ops = &edfa_port_elem_ops, .port_ops = &eavg_output_port_ops};
const port_driver edfa_input_port_driver = {.elem_ops = &edfa_port_elem_ops, .port_ops = &edfa_input_port_ops};
const port_driver kzt46_port_driver = {.elem_ops = &default_port_elem_ops, .port_ops = &kzt46_port_ops};

// Ports 1 and 3 take their code from EEPROM byte 1, ports 2 and 4 from byte 2.
const port_override edfa_amp_overrides[] = {
    {.port = 1, .variant = 0, .code_source = PORT_CODE_EEPROM_1, .code = 0, .driver = &edfa_output_port_driver},
    {.port = 2, .variant = 0, .code_source = PORT_CODE_EEPROM_2, .code = 0, .driver = &edfa_input_port_driver},
    {.port = 3, .variant = 0, .code_source = PORT_CODE_EEPROM_1, .code = 0, .driver = nullptr},
    {.port = 4, .variant = 0, .code_source = PORT_CODE_EEPROM_2, .code = 0, .driver = nullptr},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const port_override eavg_amp_overrides[] = {
    {.port = 1, .variant = 0, .code_source = PORT_CODE_EEPROM_1, .code = 0, .driver = &eavg_output_port_driver},
    {.port = 2, .variant = 0, .code_source = PORT_CODE_EEPROM_2, .code = 0, .driver = &edfa_input_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const port_override kzt46_overrides[] = {
    {.port = 0, .variant = 0, .code_source = PORT_CODE_FROM_DRIVER, .code = 0, .driver = &kzt46_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const port_description edfa_descriptions[] = {
    {1, "EDFA OUTPUT"}, {2, "EDFA INPUT"}, {3, "FROM MSD"}, {4, "TO   MSD"}, {0, nullptr},
};

// Slot operations.
const SlotOps edfa_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getReset = amp_get_reset;
    ops.getTemperature = edfa_get_temperature;
    ops.getHardwareRevision = edfa_get_hardware_revision;
    ops.getLedColor = edfa_get_led_color;
    ops.getLedDescription = edfa_get_led_description;
    ops.getMaxLed = edfa_get_max_led;
    return ops;
}();

const SlotOps edfa_own_slot_ops = [] {
    SlotOps ops = edfa_slot_ops;
    ops.getReset = default_slot_ops.getReset;
    ops.setReset = edfa_set_reset;
    return ops;
}();

const SlotOps edfa_virtual_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setReset = edfa_set_reset;
    ops.getHardwareRevision = edfa_get_hardware_revision;
    ops.getMaxLed = edfa_virtual_get_max_led;
    return ops;
}();

// Element operations.
const ElementOps edfa_physical_base_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.con_open = default_con_open;
    ops.con_close = default_con_close;
    return ops;
}();

const ElementOps edfa_elem_ops = [] {
    ElementOps ops = edfa_physical_base_ops;
    ops.plugin = edfa_plugin;
    ops.plugout = edfa_plugout;
    ops.poll = edfa_fixed_poll;
    return ops;
}();

const ElementOps eavg_elem_ops = [] {
    ElementOps ops = edfa_physical_base_ops;
    ops.plugin = eavg_plugin;
    ops.plugout = edfa_plugout;
    ops.poll = edfa_vg_poll;
    ops.hardware_setup = eavg_hardware_setup;
    return ops;
}();

const ElementOps micro_edfa_elem_ops = [] {
    ElementOps ops = edfa_physical_base_ops;
    ops.plugin = micro_edfa_plugin;
    ops.poll = edfa_own_poll;
    return ops;
}();

const ElementOps kzt_edfa_elem_ops = [] {
    ElementOps ops = edfa_physical_base_ops;
    ops.plugin = kzt_edfa_plugin;
    ops.plugout = kzt_edfa_plugout;
    ops.poll = edfa_own_poll;
    return ops;
}();

const ElementOps edfa_virtual_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    vx520_asbt_slot_elem_ops_fill(&ops);
    ops.con_open = default_con_open;
    ops.con_close = default_con_close;
    ops.poll = edfa_virtual_poll;
    ops.get_mark = edfa_virtual_get_mark;
    ops.set_mark = edfa_virtual_set_mark;
    ops.clear_mark = edfa_virtual_clear_mark;
    return ops;
}();

}  // namespace

const slot_driver vx520_edfa_driver = {
    .reset = 2, .operation_type = 8, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = EDFA_REGS, .pin_count = 0, .slot_ops = &edfa_slot_ops, .elem_ops = &edfa_elem_ops,
    .bits = vx520_edfa_slot_bits, .overrides = vx520_default_asbt_override, .descriptions = nullptr,
    .firmware = nullptr, .dip_rows = nullptr, .dip_count = 0,
    .place_span = edfa_place_span,
};

const slot_driver vx520_eavg_driver = {
    .reset = 2, .operation_type = 8, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = EDFA_REGS, .pin_count = 0, .slot_ops = &edfa_slot_ops, .elem_ops = &eavg_elem_ops,
    .bits = vx520_edfa_slot_bits, .overrides = vx520_default_asbt_override, .descriptions = nullptr,
    .firmware = nullptr, .dip_rows = nullptr, .dip_count = 0,
    .place_span = eavg_place_span,
};

const slot_driver vx520_micro_edfa_driver = {
    .reset = 2, .operation_type = 8, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = EDFA_REGS, .pin_count = 0, .slot_ops = &edfa_own_slot_ops, .elem_ops = &micro_edfa_elem_ops,
    .bits = vx520_edfa_amp_bits, .overrides = edfa_amp_overrides, .descriptions = edfa_descriptions,
    .firmware = nullptr, .dip_rows = nullptr, .dip_count = 0,
};

const slot_driver vx520_kzt_edfa_driver = {
    .reset = 2, .operation_type = 8, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = EDFA_REGS, .pin_count = 0, .slot_ops = &edfa_own_slot_ops, .elem_ops = &kzt_edfa_elem_ops,
    .bits = vx520_edfa_amp_bits, .overrides = vx520_default_asbt_override, .descriptions = nullptr,
    .firmware = nullptr, .dip_rows = nullptr, .dip_count = 0,
    .place_span = kzt_edfa_place_span,
};

const slot_driver vx520_edfav_driver = {
    .reset = 2, .operation_type = 8, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &edfa_virtual_slot_ops, .elem_ops = &edfa_virtual_elem_ops,
    .bits = vx520_edfa_amp_bits, .overrides = edfa_amp_overrides, .descriptions = edfa_descriptions,
    .firmware = nullptr, .dip_rows = nullptr, .dip_count = 0, .virtual_slot = true,
};

const slot_driver vx520_eavgv_driver = {
    .reset = 2, .operation_type = 8, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &edfa_virtual_slot_ops, .elem_ops = &edfa_virtual_elem_ops,
    .bits = vx520_edfa_amp_bits, .overrides = eavg_amp_overrides, .descriptions = edfa_descriptions,
    .firmware = nullptr, .dip_rows = nullptr, .dip_count = 0, .virtual_slot = true,
};

// Passive DWDM parts: access family 1, operation type 15.
const slot_driver vx520_kzt46_driver = {
    .reset = 1, .operation_type = 15, .portmap_variant = 0, .led_count = 0, .port_data_rows = 0, .model_suffix = 0,
    .pout_count = 0, .pin_count = 0, .slot_ops = &default_slot_ops, .elem_ops = &default_passive_slot_elem_ops,
    .bits = nullptr, .overrides = kzt46_overrides, .descriptions = nullptr, .firmware = nullptr, .dip_rows = nullptr,
    .dip_count = 0, .virtual_slot = true,
};
