// The optical protection switch (197, 538: port code 200; 659: 207): two
// monitored line inputs (ports 1 and 2) and the common port 3.  The module
// measures each input's level, switches to the preferred or surviving input
// and takes one loss threshold per input, written as a lower and an upper
// 12-bit level through an address in register 2 and a value in register 3.
#include "sbtd/slots/small/vx520_ukvr.h"
#include "sbtd/slots/small/vx520_small.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/answers.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "libtagtree/mib_octet.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t ST = BIT_KIND_OPER;
constexpr uint32_t CTL = BIT_KIND_ADMIN;
constexpr uint32_t DIP = BIT_KIND_JUMPER;
constexpr uint32_t DEF = BIT_KIND_DEFAULT;

#define UKVR_ROW(f, r, b, i, fl) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = 0, .flags = (fl), .value = 0}
#define UKVR_FIELD(f, r, b, n, i, fl) UKVR_ROW(f, r, b, i, (fl) | bit_width(n))

// These ids serve as more than port numbers: the LED numbers 1 and 2 are passed on as input
// numbers, and the threshold addresses are computed from them. They cannot be renumbered on their
// own.
constexpr int32_t INPUT1 = 1, INPUT2 = 2, COMMON = 3;
// The level registers run against the port order, input 2 in register 0 and input 1 in register 1.
constexpr uint32_t REG_LEVEL2 = 0, REG_LEVEL1 = 1, REG_CONTROL = 2, REG_THRESHOLD = 3;
constexpr uint32_t LEVEL_BITS = 12;
// The threshold address is three bits wide: the commit's last address (7
// or 6) needs the third one, which the register leaves free.
constexpr uint32_t THRESHOLD_ADDRESS_SHIFT = 9, THRESHOLD_ADDRESS_BITS = 3;

// The preference is one control, pout bit 1, seen directly by input 2 and inverted by input 1, so
// preferring one input drops the other. Its status uses two pin bits, 1 for input 2 and 2 for
// input 1. PORT_FORCE_CHANNEL also has bit 2, but as a control in the pout word. SLOT_REDUNDANCY
// is a constant 1 and reads no register. FPGA_VERSION fills the four bits above the level in
// register 0.
const BitEntry ukvr_bits[] = {
    UKVR_ROW(SLOT_MNG_DISABLE, REG_CONTROL, 0, 0, DIP | BIT_INVERT),
    {.func = SLOT_REDUNDANCY, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = DEF | BIT_CONST, .value = 1},
    UKVR_FIELD(PORT_LEVEL_VALUE, REG_LEVEL2, 0, LEVEL_BITS, INPUT2, ST),
    UKVR_FIELD(PORT_LEVEL_VALUE, REG_LEVEL1, 0, LEVEL_BITS, INPUT1, ST),
    UKVR_ROW(PORT_PREFERRED, REG_CONTROL, 1, INPUT2, ST),
    UKVR_ROW(PORT_PREFERRED, REG_CONTROL, 2, INPUT1, ST),
    UKVR_ROW(PORT_PREFERRED, REG_CONTROL, 1, INPUT2, CTL),
    UKVR_ROW(PORT_PREFERRED, REG_CONTROL, 1, INPUT1, CTL | BIT_INVERT),
    UKVR_ROW(PORT_PREFERRED, REG_CONTROL, 7, INPUT2, DIP),
    UKVR_ROW(PORT_PREFERRED, REG_CONTROL, 7, INPUT1, DIP | BIT_INVERT),
    UKVR_ROW(PORT_FORCE_CHANNEL, REG_CONTROL, 2, 0, CTL),
    UKVR_ROW(PORT_GREEN_LED_ON, REG_CONTROL, 3, INPUT2, ST),
    UKVR_ROW(PORT_GREEN_LED_ON, REG_CONTROL, 4, INPUT1, ST),
    UKVR_ROW(PORT_ACTIVE_CHANNEL_A, REG_CONTROL, 3, INPUT2, ST),
    UKVR_ROW(PORT_ACTIVE_CHANNEL_A, REG_CONTROL, 4, INPUT1, ST),
    UKVR_ROW(PORT_YELLOW_LED_ON, REG_CONTROL, 5, INPUT2, ST),
    UKVR_ROW(PORT_YELLOW_LED_ON, REG_CONTROL, 6, INPUT1, ST),
    UKVR_ROW(SLOT_REVERTIVE_MODE, REG_CONTROL, 8, 0, CTL),
    UKVR_ROW(SLOT_REVERTIVE_MODE, REG_CONTROL, 8, 0, ST),
    UKVR_ROW(SLOT_REVERTIVE_MODE, REG_CONTROL, 8, 0, DIP),
    UKVR_FIELD(PORT_THRESHOLD_ADDRESS, REG_CONTROL, THRESHOLD_ADDRESS_SHIFT, THRESHOLD_ADDRESS_BITS, 0, CTL),
    UKVR_FIELD(PORT_THRESHOLD, REG_THRESHOLD, 0, LEVEL_BITS, 0, CTL),
    UKVR_FIELD(FPGA_VERSION, REG_LEVEL2, 12, 4, 0, ST),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// Level counts of the 12-bit measurement, one per dBm step.
constexpr uint32_t LEVELS[] = {1,    2,    64,   148,  233,  317,  401,  485,  569,  653,
                               738,  822,  906,  990,  1074, 1158, 1243, 1327, 1411, 1495,
                               1579, 1663, 1748, 1832, 1916, 2000, 2084, 2168, 2252, 2337,
                               2421, 2505, 2589, 2673, 2757, 2842, 2926, 3010, 3094, 3178};
constexpr int32_t LEVEL_DBM_OFFSET = 41;  // index i reads as i - 41 dBm
// These are the answers at the two ends: -41 for a count of 0 or 1, and -1 for a count above 3178,
// the last entry, which itself reads as -2.
constexpr int32_t LEVEL_DBM_FLOOR = -41, LEVEL_DBM_CEILING = -1;

// Thresholds: -40 .. -5 dBm, entry value + 40 of the table, written as a
// window of +-57 counts around it.
constexpr int32_t THRESHOLD_MIN = -40, THRESHOLD_MAX = -5, THRESHOLD_DEFAULT = -20;
// This puts -40 at index 0 and -5 at index 35, so the permitted range stays within the 40 entries.
constexpr int32_t THRESHOLD_INDEX_OFFSET = 40;
constexpr int32_t THRESHOLD_WINDOW = 57;
constexpr int32_t THRESHOLD_NONE = INT32_MIN;  // the common port's
// The input number is subtracted from each of these: input 1 uses the addresses 1, 3 and 7, input
// 2 uses 0, 2 and 6.
constexpr uint32_t ADDRESS_LOWER = 2, ADDRESS_UPPER = 4, ADDRESS_END = 8;

constexpr int32_t PRIVATE_SIZE = 8;  // bytes 0-3: the threshold, dBm, big-endian
constexpr int32_t PRIVATE_THRESHOLD = 0;

constexpr int32_t LED_INPUT1 = 1, LED_INPUT2 = 2, LED_POWER = 3, LED_COUNT = 3;
constexpr int32_t LED_OFF_COLOUR = 1, LED_GREEN = 2, LED_AMBER = 3;

constexpr int32_t PREFERRED_JUMPER_INPUT1 = 2, PREFERRED_JUMPER_INPUT2 = 3;

constexpr uint32_t TAG_PREFERRED = 340;  // tqsTorvPortPreferred

// ---- readings -------------------------------------------------------------------------------

bool input_bit(element *sl, uint32_t func, int32_t input)
{
    uint32_t v = 0;
    // A failed read counts as a clear bit, so an input whose LED bits cannot be read appears dark.
    return bitGet(sl, func, input, &v, GET_OP_OPER) == 0 && v;
}

int32_t input_led(element *sl, int32_t input)
{
    // Green is tested first and wins when both bits are set.
    if (input_bit(sl, PORT_GREEN_LED_ON, input))
        return LED_GREEN;
    if (input_bit(sl, PORT_YELLOW_LED_ON, input))
        return LED_AMBER;
    return LED_OFF_COLOUR;
}

int32_t level_dbm(uint32_t level)
{
    if (level <= LEVELS[0])
        return LEVEL_DBM_FLOOR;
    // The entries must stay in ascending order, as the first one not below the count decides. A
    // count between two entries takes the upper one: 1500 lies between 1495 and 1579, stops at
    // index 20 and reads as -21 dBm.
    for (int32_t i = 1; i < static_cast<int32_t>(std::size(LEVELS)); i++)
        if (LEVELS[i] >= level)
            return i - LEVEL_DBM_OFFSET;
    return LEVEL_DBM_CEILING;
}

// The DIP switch that takes the module out of management; the table always
// has it.
bool mng_disabled(element *sl)
{
    uint32_t v = 0;
    SB_BUG(bitGet(sl, SLOT_MNG_DISABLE, 0, &v, GET_OP_JUMPER) != 0);
    return v != 0;
}

bool is_input(const element *port)
{
    return port->id == INPUT1 || port->id == INPUT2;
}

void store_threshold(element *port, int32_t dbm)
{
    // A port without private memory is passed over. The negative value is stored as its two's
    // complement, so -20 becomes FF FF FF EC, and the getter casts it back.
    if (port->pmem)
        put_be32(port->pmem->bank + PRIVATE_THRESHOLD, static_cast<uint32_t>(dbm));
}

int write_threshold(element *sl, uint32_t address, uint32_t level)
{
    // The address goes first, since it says which level the value is meant for. Each pair uses the
    // same two fields, so the flush closes this pair before the next call overwrites them. A
    // failed address write does not skip the rest; the result only records it.
    int rc = bitSet(sl, PORT_THRESHOLD_ADDRESS, 0, address, SET_OP_COMMIT);
    rc |= bitSet(sl, PORT_THRESHOLD, 0, level, SET_OP_COMMIT);
    generic_reg_flush(sl);
    return rc;
}

// ---- slot operations ------------------------------------------------------------------------

void ukvr_get_led_color(element *sl, int led, int32_t *colour)
{
    // The LED number is handed over as the input number, which works because both count 1 and 2.
    if (led == LED_INPUT1 || led == LED_INPUT2)
        *colour = input_led(sl, led);
    else if (led == LED_POWER)
        *colour = LED_GREEN;
    else
        *colour = LED_OFF_COLOUR;
}

int ukvr_get_led_description(element *, int led, char *buf, int size)
{
    switch (led) {
    case LED_INPUT1:
        return bounded_text(buf, size, "LINK1");
    case LED_INPUT2:
        return bounded_text(buf, size, "LINK2");
    case LED_POWER:
        return bounded_text(buf, size, "PWR");
    default:
        return 0;
    }
}

void ukvr_get_max_led(element *, int32_t *count)
{
    *count = LED_COUNT;
}

int ukvr_slot_hardware_setup(element *sl)
{
    // When the DIP switch takes the module out of management, none of these controls is written.
    if (mng_disabled(sl))
        return 0;
    bitSet(sl, SLOT_REVERTIVE_MODE, 0, 1, SET_OP_COMMIT);
    // This one write settles both inputs: it sets pout bit 1, which the inverted row of input 1
    // reads as not preferred.
    bitSet(sl, PORT_PREFERRED, INPUT2, 1, SET_OP_COMMIT);
    bitSet(sl, PORT_FORCE_CHANNEL, 0, 0, SET_OP_COMMIT);
    generic_reg_flush(sl);
    return 0;
}

int ukvr_kid_same_group(element *parent, uint32_t tag, element *a, element *b)
{
    // Both inputs share one preference bit, so their stored settings form one group. Under this
    // tag the common port matches only itself.
    return small_kid_same_group(parent, tag, a, b, {TAG_PREFERRED});
}

// ---- port operations ------------------------------------------------------------------------

int ukvr_port_plugin(element *port)
{
    // A port that is plugged in again still holds the block from the time before, which would be
    // lost if it were not freed here. The new block is in place before the default plug-in work
    // runs.
    if (port->pmem)
        freeRegs(port->pmem);
    port->pmem = reallocRegs(nullptr, PRIVATE_SIZE, 8);
    return default_port_plugin(port);
}

int ukvr_port_hardware_setup(element *port)
{
    if (mng_disabled(port->parent))
        return 0;
    // 0 lies outside the permitted -40 to -5 and so cannot pass for a committed threshold. The
    // commit below replaces it on a manageable input; on the common port, or on a port that is not
    // manageable, it returns before storing and the 0 stays.
    store_threshold(port, 0);
    vx520_ukvr_port_set_both_thresholds(port, THRESHOLD_DEFAULT, SET_OP_COMMIT);
    return 0;
}

int ukvr_port_get_threshold(element *port, int32_t *value, int get_op)
{
    // These two selectors are answered before the port is looked at, so even the common port gives
    // -20 for them and THRESHOLD_NONE only for the others.
    if (get_op == GET_OP_DEFAULT || get_op == GET_OP_JUMPER) {
        *value = THRESHOLD_DEFAULT;
        return 0;
    }
    if (!is_input(port)) {
        *value = THRESHOLD_NONE;
        return 0;
    }
    // The answer is the last value stored in private memory and not a reading from the module, so
    // without that memory there is nothing to report.
    if (!port->pmem)
        return -1;
    *value = static_cast<int32_t>(get_be32(port->pmem->bank + PRIVATE_THRESHOLD));
    return 0;
}

int ukvr_port_get_preferred(element *port, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    // On a manageable port the jumper answer follows from the port id alone, and the common port
    // has none. A port that is not manageable goes on to the default getter, like the remaining
    // selectors.
    if (get_op == GET_OP_JUMPER && is_manageable(port)) {
        if (port->id == INPUT1)
            *value = PREFERRED_JUMPER_INPUT1;
        else if (port->id == INPUT2)
            *value = PREFERRED_JUMPER_INPUT2;
        else
            return CSL_NO_VALUE;
        return 0;
    }
    return default_port_get_preferred(port, value, get_op);
}

// An input's level in dBm as text; an unreadable level, or a buffer too
// small for the text, gives an empty one.
int ukvr_port_get_value(element *port, MIB_OctetString *value, int get_op)
{
    // The length is cleared first so that each early way out leaves an empty text. The common port
    // ends that way too, having no level row in the table.
    value->cur_len = 0;
    uint32_t level = 0;
    if (bitGet(port->parent, PORT_LEVEL_VALUE, port->id, &level, get_op) != 0)
        return 0;
    char text[16];
    int n = snprintf(text, sizeof text, "%d", static_cast<int>(level_dbm(level)));
    // The length travels in cur_len and the terminating zero is not copied, so a buffer of exactly
    // n bytes is enough: "-21" needs three.
    if (n > 0 && static_cast<uint32_t>(n) <= value->max_len) {
        memcpy(value->data, text, static_cast<size_t>(n));
        value->cur_len = static_cast<uint32_t>(n);
    }
    return 0;
}

const ElementOps ukvr_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.hardware_setup = ukvr_slot_hardware_setup;
    ops.kid_same_group = ukvr_kid_same_group;
    return ops;
}();

const SlotOps ukvr_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getLedColor = ukvr_get_led_color;
    ops.getLedDescription = ukvr_get_led_description;
    ops.getMaxLed = ukvr_get_max_led;
    return ops;
}();

const ElementOps ukvr_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.plugin = ukvr_port_plugin;
    ops.hardware_setup = ukvr_port_hardware_setup;
    return ops;
}();

const PortOps ukvr_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getLink = vx520_ukvr_port_get_link;
    ops.getThreshold = ukvr_port_get_threshold;
    ops.setThreshold = vx520_ukvr_port_set_both_thresholds;
    ops.getPreferred = ukvr_port_get_preferred;
    ops.getValue = ukvr_port_get_value;
    return ops;
}();

const port_driver ukvr_port_driver = {.elem_ops = &ukvr_port_elem_ops, .port_ops = &ukvr_port_ops};

constexpr uint32_t CODE_UKVR = 200, CODE_UKVR_LC = 207;

// The single entry with port 0 serves all three ports. That is why the port operations have to
// tell the inputs from the common port themselves, by is_input.
const port_override ukvr_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = CODE_UKVR, .driver = &ukvr_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};
const port_override ukvr_lc_overrides[] = {
    {.port = 0, .variant = 0, .code_source = 0, .code = CODE_UKVR_LC, .driver = &ukvr_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

constexpr uint32_t ACCESS_16BIT = 2, OPTYPE_UKVR = 10;
constexpr uint32_t UKVR_REGS = 4;

// The two modules differ only in the override list, and so in the port code. led_count and
// ukvr_get_max_led both use LED_COUNT and have to stay equal.
constexpr slot_driver ukvr_record(const port_override *overrides)
{
    return {.reset = ACCESS_16BIT,
            .operation_type = OPTYPE_UKVR,
            .portmap_variant = 0,
            .led_count = LED_COUNT,
            .port_data_rows = 0,
            .model_suffix = 0,
            .pout_count = UKVR_REGS,
            .pin_count = UKVR_REGS,
            .slot_ops = &ukvr_slot_ops,
            .elem_ops = &ukvr_slot_elem_ops,
            .bits = ukvr_bits,
            .overrides = overrides,
            .descriptions = nullptr,
            .firmware = nullptr,
            .dip_rows = nullptr,
            .dip_count = 0};
}

}  // namespace

int vx520_ukvr_port_get_link(element *port, int32_t *value)
{
    SB_ASSERT(port->type == ELEMENT_PORT);
    element *sl = port->parent;
    *value = PORT_LINK_NO_SIGNAL;
    // An input fills only the first entry and the second stays off, so the same tests serve both
    // kinds of port. The common port takes the better of the two inputs: one green is enough for
    // link up, and with input 1 dark and input 2 amber it reports signal detect.
    int32_t leds[2] = {LED_OFF_COLOUR, LED_OFF_COLOUR};
    if (is_input(port))
        leds[0] = input_led(sl, port->id);
    else
        leds[0] = input_led(sl, INPUT1), leds[1] = input_led(sl, INPUT2);
    if (leds[0] == LED_GREEN || leds[1] == LED_GREEN)
        *value = PORT_LINK_UP;
    else if (leds[0] == LED_AMBER || leds[1] == LED_AMBER)
        *value = PORT_LINK_SIGNAL_DETECT;
    return 0;
}

int vx520_ukvr_port_set_both_thresholds(element *port, int32_t value, int set_op)
{
    // This comes before the operation is looked at, so a port that is not manageable refuses even
    // the question whether thresholds are supported.
    if (!is_manageable(port))
        return CSL_REFUSED;
    bool in_range = value >= THRESHOLD_MIN && value <= THRESHOLD_MAX;
    // SUPPORTED depends on the port alone, CHECK on the port and the range. Only COMMIT goes on to
    // the registers; other operations end with 0 and no effect.
    switch (set_op) {
    case SET_OP_SUPPORTED:
        return is_input(port) ? 0 : -1;
    case SET_OP_CHECK:
        return is_input(port) && in_range ? 0 : -1;
    case SET_OP_COMMIT:
        break;
    default:
        return 0;
    }
    // A commit to the common port succeeds without writing, since hardware set-up sends the
    // default to it as well.
    if (!is_input(port))
        return 0;
    // A stored configuration reaches COMMIT without CHECK.
    if (!in_range) {
        sbmlog(LOG_ERR, nullptr, "%s: threshold %d dBm out of range\n", ll_name(port), static_cast<int>(value));
        return -1;
    }
    element *sl = port->parent;
    auto p = static_cast<uint32_t>(port->id);
    // The range test above keeps this index inside the table. -20 takes entry 20, 1579, and gives
    // the window 1522 to 1636. -40 and -39 have the entries 1 and 2, so their lower level becomes
    // 0. At -5 the upper level is 2842 + 57 = 2899, which still fits 12 bits.
    auto entry = static_cast<int32_t>(LEVELS[value + THRESHOLD_INDEX_OFFSET]);
    // The lowest thresholds' lower level would wrap in the 12-bit field.
    int32_t lower = entry > THRESHOLD_WINDOW ? entry - THRESHOLD_WINDOW : 0;
    // The three writes go out in the order lower level, upper level, last address with value 0;
    // for input 1 these are addresses 1, 3 and 7. A failure does not stop the later writes, but
    // any failure makes the result -1.
    int rc = write_threshold(sl, ADDRESS_LOWER - p, static_cast<uint32_t>(lower));
    rc |= write_threshold(sl, ADDRESS_UPPER - p, static_cast<uint32_t>(entry + THRESHOLD_WINDOW));
    store_threshold(port, value);
    rc |= write_threshold(sl, ADDRESS_END - p, 0);
    return rc ? -1 : 0;
}

const slot_driver vx520_ukvr_driver = ukvr_record(ukvr_overrides);
const slot_driver vx520_ukvr_lc_driver = ukvr_record(ukvr_lc_overrides);
