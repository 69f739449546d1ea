// The digital diagnostics of a pluggable read out of its cached images:
// raw 16-bit big-endian words turned into engineering units with the
// pluggable's own calibration, its flags in one layout for every kind of
// cage, and the numbers and texts of the port table.
#include "sbtd/ports/sfp_ddiag_image.h"

#include "libhearth/byteorder.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// ---- positions in the images ---------------------------------------------------------------

constexpr int NONE = -1;

// Where a layout keeps each block's raw value and its four thresholds (high
// alarm, low alarm, high warning, low warning, 2 bytes apart), by block.
struct dd_map {
    // NONE is not checked at run time. The decoders list by hand the blocks they read, so a block
    // may be added to such a list only when its map has a real position for it.
    int value[DDIAG_BLOCKS];
    int thresholds[DDIAG_BLOCKS];
};
//                                  Rx    Tx    bias  VCC  temp  aux 1 aux 2
constexpr dd_map SFP_MAP = {.value = {104, 102, 100, 98, 96, NONE, NONE},
                            .thresholds = {32, 24, 16, 8, 0, NONE, NONE}};
// Positions combine a block's start with the TH_ offsets: the XFP bias low warning is at 18 + 6 =
// 24.
constexpr dd_map XFP_MAP = {.value = {104, 102, 100, 98, 96, 106, 108},
                            .thresholds = {34, 26, 18, 10, 2, 42, 50}};
// QSFP: Rx power and bias of lane 1 (2 bytes further per lane); the
// thresholds in the page 03h image.
constexpr dd_map QSFP_MAP = {.value = {34, NONE, 42, 26, 22, NONE, NONE},
                             .thresholds = {48, NONE, 56, 16, 0, NONE, NONE}};
// Lane 3 has its Rx power at 34 + 2 * 2 = 38 and its bias at 42 + 2 * 2 = 46.
constexpr int QSFP_LANE_STRIDE = 2;
constexpr int TH_HIGH_ALARM = 0, TH_LOW_ALARM = 2, TH_HIGH_WARNING = 4, TH_LOW_WARNING = 6;

// Header bytes, as indexes of the extended image (A0h 92, 93; upper 220, 222).
constexpr int EXT_DIAG_TYPE = 92 - 64;
constexpr uint8_t DIAG_EXT_CALIBRATED = 0x10;
constexpr uint8_t DIAG_POWER_AVERAGE = 0x08;
constexpr int EXT_ENHANCED_OPTIONS = 93 - 64;
constexpr uint8_t ENHANCED_FLAGS = 0x80;
constexpr int EXT_UPPER_DIAG_TYPE = 220 - 192;
constexpr int EXT_UPPER_AUX_TYPES = 222 - 192;  // auxiliary 1 in bits 7-4, 2 in bits 3-0

// SFP-like calibration constants in A2h: the Rx_PWR floats from (4) down to
// (0), 4 bytes apart; slope (unsigned 8.8) and offset (signed) pairs.
constexpr int CAL_RX_PWR4 = 56;
constexpr int CAL_RX_PWR_STEP = 4;
constexpr int CAL_RX_PWR_COUNT = 5;
constexpr int CAL_BIAS = 76, CAL_TX = 80, CAL_TEMP = 84, CAL_VCC = 88;
// A slope word of 0x0180 is 384, and 384 / 256 = 1.5.
constexpr float CAL_SLOPE_ONE = 256.0f;

// Flags: alarms then warnings, two bytes each.
constexpr int SFP_ALARM = 112, SFP_WARNING = 116;
constexpr int XFP_ALARM = 80, XFP_WARNING = 82;
// The other bits of the second byte are dropped for an SFP, because the record uses bits 5-2 there
// for the XFP auxiliaries.
constexpr uint8_t SFP_SECOND_KEPT = 0xC0;     // Rx power high and low
constexpr uint8_t XFP_FIRST_RESERVED = 0x30;  // where VCC sits in the record
constexpr uint8_t XFP_SECOND_RESERVED = 0x03;
constexpr uint8_t FLAGS_VCC = 0x30;           // first byte
constexpr uint8_t FLAGS_AUX1 = 0x30;          // second byte
constexpr uint8_t FLAGS_AUX2 = 0x0C;
// Moves the auxiliary 2 pair from bits 3-2 to bits 5-4, so 0x08 (high) becomes 0x20, the VCC high
// flag.
constexpr unsigned AUX2_TO_VCC_SHIFT = 2;

// QSFP lower-page flags: temperature and VCC alarms in bits 7-6, warnings
// 5-4; per lane a nibble of high alarm, low alarm, high warning, low warning.
constexpr int QSFP_TEMP_FLAGS = 6, QSFP_VCC_FLAGS = 7, QSFP_RX_FLAGS = 9, QSFP_BIAS_FLAGS = 11;
constexpr uint8_t QSFP_ALARMS = 0xC0, QSFP_WARNINGS = 0x30;
constexpr uint8_t NIBBLE_ALARMS = 0x0C, NIBBLE_WARNINGS = 0x03;

// XFP auxiliary types.
constexpr int AUX_TEC_CURRENT = 3, AUX_LASER_TEMP = 4;
constexpr int AUX_SUPPLY_FIRST = 6, AUX_SUPPLY_LAST = 9, AUX_MINUS_SUPPLY = 9;
constexpr int AUX_SUPPLY_CURRENT_5V = 10, AUX_SUPPLY_CURRENT_FIRST = 13, AUX_SUPPLY_CURRENT_LAST = 15;

// ---- units ---------------------------------------------------------------------------------

constexpr float TEMP_DIVISOR = 256.0f;  // 1/256 degree C
constexpr float VCC_UNIT = 0.0001f;     // 100 uV
constexpr float BIAS_UNIT = 0.002f;     // 2 uA
constexpr float AUX_UNIT = 0.0001f;
constexpr double POWER_UNIT_MW = 0.0001;  // 0.1 uW
constexpr float MILLI = 1000.0f;
// In degrees C: neighbouring thresholds may be out of order by this much and still count as
// consistent.
constexpr double TEMP_TOLERANCE = 0.1;

uint16_t dd_raw(const uint8_t *image, int pos)
{
    return get_be16(image + pos);
}

float dd_float_of(uint32_t bits)
{
    // The calibration words are kept as integers that may hold float bits. Copying the bytes
    // reinterprets them without breaking the aliasing rules, where a cast would convert the number
    // instead.
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t dd_bits_of(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Takes power in units of 0.1 uW: 10000 is 1 mW, so 0 dBm, and 5000 is about -3.01 dBm. Zero and
// negative power become minus infinity, which sg_milli later turns into its own sentinel. A NaN
// fails the comparison and comes out as NaN.
float dd_power_dbm(float x)
{
    if (x <= 0.0f)
        return -INFINITY;
    return static_cast<float>(10.0 * log10(static_cast<double>(x) * POWER_UNIT_MW));
}

// NaN passes through unchanged, so dd_unsigned_milli can still recognise it.
float dd_not_negative(float x)
{
    return x < 0.0f ? 0.0f : x;
}

// A raw value or threshold of a block in its unit, with the block's
// calibration words.
float dd_convert(int block, const ddiag_block &b, uint16_t r)
{
    // Received power is a fourth-degree polynomial in the raw word, with cal[i] the float
    // coefficient of x to the power i. Under the default calibration only cal[1] is set, to 1.0,
    // and the sum is the raw word itself.
    if (block == DDIAG_RX_POWER) {
        float x = static_cast<float>(r);
        float sum = 0.0f, power = 1.0f;
        for (int i = 0; i < CAL_RX_PWR_COUNT; i++) {
            sum += dd_float_of(b.cal[i]) * power;
            power *= x;
        }
        return dd_power_dbm(sum);
    }
    // Only the temperature is signed: 0xFF00 is -256, or -1 degree C, where an unsigned reading
    // would give 255.
    float value = block == DDIAG_TEMPERATURE ? static_cast<float>(static_cast<int16_t>(r)) : static_cast<float>(r);
    // The offset is in raw units, so it is added before any scaling to engineering units. A raw
    // temperature of 6400 with slope 1.0 and offset 256 gives 6656 / 256 = 26 degrees C. The word
    // is cast back to signed first, or an offset of -2 would add over four billion.
    float x = dd_float_of(b.cal[0]) * value + static_cast<float>(static_cast<int32_t>(b.cal[1]));
    switch (block) {
    case DDIAG_TX_POWER:
        return dd_power_dbm(x);
    case DDIAG_BIAS:
        // Clamped after the calibration, because a negative offset can take a small reading below
        // zero. A calibrated 5000 is 10 mA.
        return dd_not_negative(x) * BIAS_UNIT;
    case DDIAG_VCC:
        return dd_not_negative(x) * VCC_UNIT;
    default:
        // Temperature is what remains here; the auxiliary blocks go through dd_convert_aux
        // instead.
        return x / TEMP_DIVISOR;
    }
}

bool dd_aux_is_supply(int type)
{
    return type >= AUX_SUPPLY_FIRST && type <= AUX_SUPPLY_LAST;
}

// An XFP auxiliary word by its type; no calibration applies.
float dd_convert_aux(int type, uint16_t r)
{
    // Supply types share the VCC unit, so such a block can stand in for the VCC block without
    // rescaling.
    if (dd_aux_is_supply(type))
        return static_cast<float>(r) * VCC_UNIT;
    if (type == AUX_TEC_CURRENT || type == AUX_SUPPLY_CURRENT_5V ||
        (type >= AUX_SUPPLY_CURRENT_FIRST && type <= AUX_SUPPLY_CURRENT_LAST))
        return static_cast<float>(r) * AUX_UNIT;
    if (type == AUX_LASER_TEMP)
        return static_cast<float>(static_cast<int16_t>(r)) / TEMP_DIVISOR;
    // A type without a conversion, such as 1 or 5, reads as 0 for its value and its thresholds
    // alike, even where AUX_NAMES has a name for it.
    return 0.0f;
}

// The four thresholds at pos, each through conv.
template <typename F>
void dd_thresholds(ddiag_block &b, const uint8_t *image, int pos, F conv)
{
    // The stored order alternates high and low, alarms before warnings; it is not ascending.
    b.high_alarm = conv(dd_raw(image, pos + TH_HIGH_ALARM));
    b.low_alarm = conv(dd_raw(image, pos + TH_LOW_ALARM));
    b.high_warning = conv(dd_raw(image, pos + TH_HIGH_WARNING));
    b.low_warning = conv(dd_raw(image, pos + TH_LOW_WARNING));
}

void dd_read_thresholds(ddiag_record *r, int block, const uint8_t *image, int pos)
{
    // The conversion reads b.cal while the thresholds of the same block are being written. That
    // works because dd_thresholds touches no calibration word, but dd_set_calibration must have
    // run before.
    ddiag_block &b = r->block[block];
    dd_thresholds(b, image, pos, [&](uint16_t raw) { return dd_convert(block, b, raw); });
}

void dd_read_aux(ddiag_record *r, int block, int type, const uint8_t *d, const dd_map &m)
{
    ddiag_block &b = r->block[block];
    // The type picks the unit for value and thresholds together; the block's calibration words are
    // not used.
    b.value = dd_convert_aux(type, dd_raw(d, m.value[block]));
    if (type == AUX_MINUS_SUPPLY)
        b.value = -b.value;  // the thresholds stay as the part gives them
    dd_thresholds(b, d, m.thresholds[block], [type](uint16_t raw) { return dd_convert_aux(type, raw); });
}

// Slopes 1.0, offsets 0, Rx_PWR(1) 1.0; with `a2` (externally calibrated)
// the pluggable's own constants.
void dd_set_calibration(ddiag_record *r, const uint8_t *a2)
{
    // Only cal[0] is written, so the zero offsets rely on the caller having cleared the record.
    for (ddiag_block &b : r->block)
        b.cal[0] = dd_bits_of(1.0f);
    // For Rx power cal[0] is the constant term of the polynomial, not a slope. The 1.0 just stored
    // there has to go, and the linear term takes its place.
    r->block[DDIAG_RX_POWER].cal[0] = 0;
    r->block[DDIAG_RX_POWER].cal[1] = dd_bits_of(1.0f);
    if (!a2)
        return;
    // The image holds the highest power first and cal[] the lowest, so the loop reverses them:
    // cal[0] comes from 56 + 4 * 4 = 72 and cal[4] from 56.
    for (int i = 0; i < CAL_RX_PWR_COUNT; i++)
        r->block[DDIAG_RX_POWER].cal[i] = get_be32(a2 + CAL_RX_PWR4 + (CAL_RX_PWR_COUNT - 1 - i) * CAL_RX_PWR_STEP);
    const struct {
        int block;
        int pos;
    } pairs[] = {{DDIAG_BIAS, CAL_BIAS}, {DDIAG_TX_POWER, CAL_TX}, {DDIAG_TEMPERATURE, CAL_TEMP}, {DDIAG_VCC, CAL_VCC}};
    for (const auto &p : pairs) {
        ddiag_block &b = r->block[p.block];
        b.cal[0] = dd_bits_of(static_cast<float>(dd_raw(a2, p.pos)) / CAL_SLOPE_ONE);
        // Sign-extended before it is stored in the unsigned word: 0xFFFE becomes 0xFFFFFFFE, which
        // dd_convert reads back as -2.
        b.cal[1] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(dd_raw(a2, p.pos + 2))));
    }
}

// Uses the block's calibration words, so it must run after dd_set_calibration.
void dd_read_value(ddiag_record *r, int block, const uint8_t *d, int pos)
{
    r->block[block].value = dd_convert(block, r->block[block], dd_raw(d, pos));
}

// Expects low alarm, low warning, high warning and high alarm in ascending order, within the
// tolerance. A low alarm of -10 with a low warning of -10.05 passes, since -10 is not above -9.95.
// Equal limits, including four zeros, pass too.
bool dd_temperature_consistent(const ddiag_record *r)
{
    const ddiag_block &t = r->block[DDIAG_TEMPERATURE];
    double la = t.low_alarm, lw = t.low_warning, hw = t.high_warning, ha = t.high_alarm;
    return la <= lw + TEMP_TOLERANCE && lw <= hw + TEMP_TOLERANCE && hw <= ha + TEMP_TOLERANCE;
}

void dd_decode_qsfp(int lane, const sg_eeprom_cache *c, ddiag_record *r)
{
    const uint8_t *d = c->diag;
    // The lane must be 1-4 here; sg_decode_images replaces anything else before the call.
    int lane_offset = QSFP_LANE_STRIDE * (lane - 1);
    // Clears the slope that dd_set_calibration put in every block, leaving the Tx power block all
    // zero, as this layout fills in nothing for it.
    memset(&r->block[DDIAG_TX_POWER], 0, sizeof r->block[DDIAG_TX_POWER]);
    dd_read_value(r, DDIAG_TEMPERATURE, d, QSFP_MAP.value[DDIAG_TEMPERATURE]);
    dd_read_value(r, DDIAG_VCC, d, QSFP_MAP.value[DDIAG_VCC]);
    dd_read_value(r, DDIAG_RX_POWER, d, QSFP_MAP.value[DDIAG_RX_POWER] + lane_offset);
    dd_read_value(r, DDIAG_BIAS, d, QSFP_MAP.value[DDIAG_BIAS] + lane_offset);
    uint8_t f[4];
    sg_qsfp_flags(d, lane, f);
    memcpy(r->alarm, f, 2);
    memcpy(r->warning, f + 2, 2);
    // Values and flags come from the lower-page image, the thresholds from a separate one. The
    // thresholds are shared by the four lanes, so no lane offset applies.
    for (int block : {DDIAG_RX_POWER, DDIAG_BIAS, DDIAG_VCC, DDIAG_TEMPERATURE})
        dd_read_thresholds(r, block, c->qsfp_thresh, QSFP_MAP.thresholds[block]);
}

void dd_decode_sfp_xfp(bool xfp, const sg_eeprom_cache *c, ddiag_record *r)
{
    const uint8_t *d = c->diag;
    const dd_map &m = xfp ? XFP_MAP : SFP_MAP;
    for (int block : {DDIAG_RX_POWER, DDIAG_TX_POWER, DDIAG_BIAS, DDIAG_TEMPERATURE, DDIAG_VCC})
        dd_read_value(r, block, d, m.value[block]);
    // The byte is fetched for an SFP as well, but each use of the two types below depends on xfp.
    int aux1 = sg_xfp_aux_types(c) >> 4, aux2 = sg_xfp_aux_types(c) & 0x0F;
    if (xfp) {
        // Both auxiliaries must be complete, thresholds included, before the supply-voltage step
        // further down copies one of them whole.
        dd_read_aux(r, DDIAG_AUX1, aux1, d, m);
        dd_read_aux(r, DDIAG_AUX2, aux2, d, m);
    }
    // Without implemented flags the bytes keep the zeros of the cleared record, so each level
    // reads as OK.
    if (r->flags_implemented) {
        int alarm = xfp ? XFP_ALARM : SFP_ALARM, warning = xfp ? XFP_WARNING : SFP_WARNING;
        memcpy(r->alarm, d + alarm, 2);
        memcpy(r->warning, d + warning, 2);
        for (uint8_t *f : {r->alarm, r->warning}) {
            if (xfp) {
                // Clears the bits where the record keeps VCC. They are set again below only from a
                // supply-voltage auxiliary.
                f[0] &= static_cast<uint8_t>(~XFP_FIRST_RESERVED);
                f[1] &= static_cast<uint8_t>(~XFP_SECOND_RESERVED);
            } else {
                f[1] &= SFP_SECOND_KEPT;
            }
        }
    }
    for (int block : {DDIAG_RX_POWER, DDIAG_TX_POWER, DDIAG_BIAS})
        dd_read_thresholds(r, block, d, m.thresholds[block]);
    // An XFP shows a supply-voltage auxiliary as its supply voltage.
    if (xfp && (dd_aux_is_supply(aux1) || dd_aux_is_supply(aux2))) {
        // When both auxiliaries are supply voltages, the first one wins.
        bool first = dd_aux_is_supply(aux1);
        // Copies the whole block, so value and thresholds stay together and replace the VCC value
        // read earlier.
        r->block[DDIAG_VCC] = r->block[first ? DDIAG_AUX1 : DDIAG_AUX2];
        for (uint8_t *f : {r->alarm, r->warning}) {
            // Auxiliary 1 has its flags in bits 5-4 of the second byte, the same bits VCC has in
            // the first, and needs no shift. Auxiliary 2 has to be moved up by two.
            uint8_t vcc = first ? f[1] & FLAGS_AUX1 : static_cast<uint8_t>((f[1] & FLAGS_AUX2) << AUX2_TO_VCC_SHIFT);
            f[0] = static_cast<uint8_t>((f[0] & ~FLAGS_VCC) | vcc);
        }
    } else {
        dd_read_thresholds(r, DDIAG_VCC, d, m.thresholds[DDIAG_VCC]);
    }
    dd_read_thresholds(r, DDIAG_TEMPERATURE, d, m.thresholds[DDIAG_TEMPERATURE]);
}

// Gives one level for a quantity whose high flag is high_bit and whose low flag is the bit below
// it. Alarms are tested before warnings, so a low alarm outranks a high warning. For Rx power,
// byte 1 and bit 7, the low flag is bit 6.
int32_t dd_level(const ddiag_record *r, int byte, int high_bit)
{
    auto raised = [&](const uint8_t *f, int bit) { return (f[byte] >> bit) & 1; };
    if (raised(r->alarm, high_bit))
        return DDIAG_LEVEL_HIGH_ALARM;
    if (raised(r->alarm, high_bit - 1))
        return DDIAG_LEVEL_LOW_ALARM;
    if (raised(r->warning, high_bit))
        return DDIAG_LEVEL_HIGH_WARNING;
    if (raised(r->warning, high_bit - 1))
        return DDIAG_LEVEL_LOW_WARNING;
    return DDIAG_LEVEL_OK;
}

// Thousandths of a value that cannot be negative (bias, supply voltage).
uint32_t dd_unsigned_milli(float value)
{
    if (std::isnan(value))
        return DDIAG_NO_UNSIGNED;
    if (value < 0.0f)
        return 0;
    float m = value * MILLI;
    // Written as a negated comparison to catch values of 2^32 and up, infinity included, before
    // the cast, which would be undefined for them. A value of 6.5 gives 6500; fractions of a
    // thousandth are cut off.
    if (!(m < 4294967296.0f))
        return DDIAG_NO_UNSIGNED;
    return static_cast<uint32_t>(m);
}

int32_t dd_whole(float value)
{
    // The negated range test also catches NaN, for which each comparison is false. Values in range
    // are cut towards zero: 41.9 gives 41 and -0.5 gives 0.
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return static_cast<int32_t>(DDIAG_NO_VALUE);
    return static_cast<int32_t>(value);
}

// The alarm texts in priority order; an auxiliary's text follows its
// type's name.
struct alarm_name {
    // Byte and bit follow the record's flag layout, the one sg_qsfp_flags builds and dd_level
    // reads.
    uint8_t byte;
    uint8_t bit;
    uint8_t aux;  // 0, or the auxiliary (1, 2) whose name comes first
    const char *text;
};
// The first row whose bit is set supplies the text, so moving a row changes what is shown when
// several flags are raised. Neither pairs nor bits are in numeric order: low Rx power comes before
// high.
constexpr alarm_name ALARM_NAMES[] = {
    {0, 7, 0, "Temperature Too High"},
    {0, 6, 0, "Temperature Too Low"},
    {0, 5, 0, "VCC Too High"},
    {0, 4, 0, "VCC Too Low"},
    {0, 1, 0, "Tx Power Too High"},
    {0, 0, 0, "Tx Power Too Low"},
    {1, 6, 0, "Rx Power Too Low"},
    {1, 7, 0, "Rx Power Too High"},
    {0, 3, 0, "Bias Current Too High"},
    {0, 2, 0, "Bias Current Too Low"},
    {1, 3, 2, " Too High"},
    {1, 2, 2, " Too Low"},
    {1, 5, 1, " Too High"},
    {1, 4, 1, " Too Low"},
};

// Indexed by the 4-bit type, with null for a type that has no name. The longest names that can get
// a suffix have 20 characters; with " Too High" and the terminator they fill DD_ALARM_TEXT_SIZE
// exactly, so a longer name would be cut.
constexpr const char *AUX_NAMES[16] = {
    nullptr,
    "APD Bias",
    nullptr,
    "TEC Current",
    "Laser Temperature",
    "Laser Wavelength",
    "+5V Supply Voltage",
    "+3.3V Supply Voltage",
    "+1.8V Supply Voltage",
    "-5.2V Supply Voltage",
    "+5V Supply Current",
    nullptr,
    nullptr,
    "+3.3V Supply Current",
    "+1.8V Supply Current",
    "-5.2V Supply Current",
};

}  // namespace

// The order matters: the record is cleared, the header bits are read, the calibration is set from
// them, and only then are values, flags and thresholds decoded, since the decoders use both. The
// return value judges the temperature thresholds only.
bool sg_decode_images(sg_dd_layout layout, int lane, const sg_eeprom_cache *c, ddiag_record *r)
{
    memset(r, 0, sizeof *r);
    if (layout == sg_dd_layout::sfp) {
        uint8_t type = c->ext[EXT_DIAG_TYPE];
        r->ext_calibrated = (type & DIAG_EXT_CALIBRATED) != 0;
        r->power_type = (type & DIAG_POWER_AVERAGE) != 0;
        r->flags_implemented = (c->ext[EXT_ENHANCED_OPTIONS] & ENHANCED_FLAGS) != 0;
    } else {
        // For XFP and QSFP ext_calibrated stays 0 from the clearing, so they are decoded with the
        // default calibration.
        r->power_type = (c->ext[EXT_UPPER_DIAG_TYPE] & DIAG_POWER_AVERAGE) != 0;
        r->flags_implemented = 1;
    }
    dd_set_calibration(r, r->ext_calibrated ? c->diag : nullptr);
    // A lane outside 1-4 is decoded as lane 1.
    if (layout == sg_dd_layout::qsfp)
        dd_decode_qsfp(lane >= 1 && lane <= SG_QSFP_LANE_COUNT ? lane : 1, c, r);
    else
        dd_decode_sfp_xfp(layout == sg_dd_layout::xfp, c, r);
    return dd_temperature_consistent(r);
}

void sg_temp_limit_words(sg_dd_layout layout, const sg_eeprom_cache *c, uint16_t words[4])
{
    const uint8_t *image = layout == sg_dd_layout::qsfp ? c->qsfp_thresh : c->diag;
    const dd_map &m = layout == sg_dd_layout::sfp ? SFP_MAP : layout == sg_dd_layout::xfp ? XFP_MAP : QSFP_MAP;
    int pos = m.thresholds[DDIAG_TEMPERATURE];
    // Picks the words in ascending order of limit, not as stored: for a QSFP they come from bytes
    // 2, 6, 4 and 0. No calibration is applied.
    words[0] = dd_raw(image, pos + TH_LOW_ALARM);
    words[1] = dd_raw(image, pos + TH_LOW_WARNING);
    words[2] = dd_raw(image, pos + TH_HIGH_WARNING);
    words[3] = dd_raw(image, pos + TH_HIGH_ALARM);
}

void sg_qsfp_flags(const uint8_t *d, int lane, uint8_t out[4])
{
    // The mask works because the lane count is a power of two. It keeps the index within 0-3 for
    // any lane number, so lane 5 is read as lane 1.
    int i = (lane - 1) & (SG_QSFP_LANE_COUNT - 1);  // 0-3
    // Lanes 1-2 share a byte, 3-4 the next; the odd lane has the high nibble.
    auto nibble = [&](int first) -> uint8_t {
        // For lane 3, i is 2: the second byte, high nibble.
        uint8_t b = d[first + i / 2];
        return i % 2 == 0 ? static_cast<uint8_t>(b >> 4) : static_cast<uint8_t>(b & 0x0F);
    };
    uint8_t temp = d[QSFP_TEMP_FLAGS], vcc = d[QSFP_VCC_FLAGS];
    uint8_t bias = nibble(QSFP_BIAS_FLAGS), rx = nibble(QSFP_RX_FLAGS);
    // Temperature alarms already sit in bits 7-6 and bias alarms in bits 3-2; VCC alarms move from
    // 7-6 to 5-4, so 0x40 (low) becomes 0x10. Bits 1-0, the Tx power flags, stay 0.
    out[0] = static_cast<uint8_t>((temp & QSFP_ALARMS) | ((vcc & QSFP_ALARMS) >> 2) | (bias & NIBBLE_ALARMS));
    out[1] = static_cast<uint8_t>((rx & NIBBLE_ALARMS) << 4);
    // Here VCC is already in place in bits 5-4, while temperature moves up to 7-6 and bias from
    // 1-0 to 3-2.
    out[2] = static_cast<uint8_t>(((temp & QSFP_WARNINGS) << 2) | (vcc & QSFP_WARNINGS) | ((bias & NIBBLE_WARNINGS) << 2));
    out[3] = static_cast<uint8_t>((rx & NIBBLE_WARNINGS) << 6);
}

void sg_format_limits(const ddiag_block *b, char *buf, size_t size)
{
    // The blank in each format keeps a column for the sign, so positive and negative values line
    // up. Output that does not fit is cut at size.
    snprintf(buf, size, "(L:% 8.3f/% 8.3f) [% 8.3f] (H:% 8.3f/% 8.3f)", static_cast<double>(b->low_alarm),
             static_cast<double>(b->low_warning), static_cast<double>(b->value), static_cast<double>(b->high_warning),
             static_cast<double>(b->high_alarm));
}

uint8_t sg_xfp_aux_types(const sg_eeprom_cache *c)
{
    return c->ext[EXT_UPPER_AUX_TYPES];
}

const char *xfp_aux_source_name(int type)
{
    // The bounds are tested before the table is indexed, and a null entry counts as unknown, so
    // callers always get a printable string.
    if (type < 0 || type >= static_cast<int>(std::size(AUX_NAMES)) || !AUX_NAMES[type])
        return "Unknown Source";
    return AUX_NAMES[type];
}

bool sg_alarm_text(const uint8_t flags[2], uint8_t aux_types, char *text)
{
    // With flags[1] 0x20, flags[0] 0 and aux_types 0x60, the row for byte 1, bit 5 matches, type 6
    // is looked up, and the text is "+5V Supply Voltage Too High".
    for (const alarm_name &n : ALARM_NAMES) {
        if (!((flags[n.byte] >> n.bit) & 1))
            continue;
        if (n.aux)
            snprintf(text, DD_ALARM_TEXT_SIZE, "%s%s",
                     xfp_aux_source_name(n.aux == 1 ? aux_types >> 4 : aux_types & 0x0F), n.text);
        else
            snprintf(text, DD_ALARM_TEXT_SIZE, "%s", n.text);
        return true;
    }
    // Also reached when only bits without a row are set, such as bits 1-0 of the second byte.
    snprintf(text, DD_ALARM_TEXT_SIZE, "Unknown");
    return false;
}

int32_t sg_milli(float value)
{
    // Only minus infinity is below -FLT_MAX. It is what dd_power_dbm gives for no light, and it
    // has to be told apart before the range test below would turn it into DDIAG_NO_VALUE.
    if (value < -FLT_MAX)
        return static_cast<int32_t>(DDIAG_MINUS_INFINITY);
    float m = value * MILLI;
    // NaN and plus infinity fail this test as well. A value of -2.5 gives -2500.
    if (!(m >= -2147483648.0f && m < 2147483648.0f))
        return static_cast<int32_t>(DDIAG_NO_VALUE);
    return static_cast<int32_t>(m);
}

void sg_ddiag_numbers(const ddiag_record *r, bool has_tx, ddiag_result *out)
{
    const ddiag_block *b = r->block;
    out->rx_power = sg_milli(b[DDIAG_RX_POWER].value);
    if (has_tx)
        out->tx_power = sg_milli(b[DDIAG_TX_POWER].value);
    out->bias = dd_unsigned_milli(b[DDIAG_BIAS].value);
    out->volts = dd_unsigned_milli(b[DDIAG_VCC].value);
    out->temperature = dd_whole(b[DDIAG_TEMPERATURE].value);
    // The last argument is the bit of the high flag; dd_level takes the low flag from the bit
    // below.
    out->temperature_level = dd_level(r, 0, 7);
    out->volts_level = dd_level(r, 0, 5);
    out->bias_level = dd_level(r, 0, 3);
    if (has_tx)
        out->tx_power_level = dd_level(r, 0, 1);
    out->rx_power_level = dd_level(r, 1, 7);
    // Whole flag bytes are tested, so an auxiliary's flag can set the status although no level
    // column shows it. An alarm outranks any warning, and without implemented flags the status is
    // OK.
    if (r->flags_implemented && (r->alarm[0] || r->alarm[1]))
        out->status = DDIAG_ALARM;
    else if (r->flags_implemented && (r->warning[0] || r->warning[1]))
        out->status = DDIAG_WARNING;
    else
        out->status = DDIAG_OK;
}
