// The identification getters of pluggable ports (connector, medium, texts,
// wavelength, DWDM channel, bit rate, speed), the forwarding of the tunable
// frequency setter, the debug register access to the pluggable and the bus
// connection operations of two-cage modules.  The getters touch no
// hardware: they read the port's sg_eeprom_cache and, for tunable optics,
// the port's TunableChannel row.
#include "sbtd/ports/sfp_getters.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/tunable.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_rows.h"
#include "sbtd/ports/tunable_pluggable.h"
#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

// ---- image positions (SFF-8472 numbering; upper-page kinds use the same indexes) ----------

constexpr int SG_ID = 0;
constexpr int SG_CONNECTOR = 2;
constexpr int SG_SONET_REACH = 4;        // bits 4-3: the SONET reach specifier
constexpr uint8_t SG_SONET_REACH_MASK = 0x18;
constexpr int SG_SONET_REACH_SHIFT = 3;
constexpr int SG_SONET_CODES = 5;
// Mask over bits 4 and 0 of byte 5; either bit set is enough for the medium getter to consult the
// reach specifier in byte 4.
constexpr uint8_t SG_SONET_SHORT_REACH = 0x11;  // OC-12 and OC-3 short reach
constexpr int SG_ETHERNET_CODES = 6;
constexpr int SG_BIT_RATE = 12;          // units of 100 Mb/s
constexpr int SG_LENGTH_FIRST = 14;      // L14-L17
constexpr int SG_VENDOR_NAME = 20, SG_VENDOR_NAME_SIZE = 16;
constexpr int SG_PART_NUMBER = 40, SG_PART_NUMBER_SIZE = 16;
constexpr int SG_REVISION = 56, SG_REVISION_SIZE = 4, SG_REVISION_SIZE_UPPER = 2;
constexpr int SG_WAVELENGTH = 60;        // SFP: nm, big-endian; byte 62 hundredths
constexpr int SG_WAVELENGTH_FRACTION = 62;
// Upper-page images start at byte 128 of the device, so byte 186 sits at index 186 - 128 = 58. The
// same base array therefore means different things at 58 to 61 depending on the port code.
constexpr int SG_UPPER_WAVELENGTH = 58;  // XFP/QSFP 186-187: units of 0.05 nm
constexpr int SG_UPPER_TOLERANCE = 60;   // 188-189: units of 0.005 nm
// Divisors, not factors: a raw wavelength of 31050 gives 31050 / 20 = 1552.5 nm, and a raw
// tolerance of 40 gives 40 / 200 = 0.2 nm.
constexpr double SG_UPPER_WAVELENGTH_UNIT = 20.0;
constexpr double SG_UPPER_TOLERANCE_UNIT = 200.0;
constexpr double SG_CHANNEL_TOLERANCE_NM = 0.2;
// The ext image begins at byte 64, so positions in it are written as the byte number minus 64.
constexpr int SG_EXT_OPTIONS = 65 - 64;
constexpr uint8_t SG_OPT_TUNABLE = 0x40;
constexpr int SG_EXT_SERIAL = 68 - 64, SG_SERIAL_SIZE = 16;
constexpr int SG_EXT_DATE = 84 - 64, SG_DATE_SIZE = 8;
constexpr uint8_t SG_ID_DWDM = 11;

// ---- answers ----------------------------------------------------------------------------------

constexpr int32_t SG_CONNECTOR_UNKNOWN = 1;
constexpr int32_t SG_CONNECTOR_REMOVED = 2;
constexpr int32_t SG_CONNECTOR_RJ45 = 5;
constexpr int32_t SG_CONNECTOR_RJ45_LEDS = 10;
constexpr int32_t SG_CHANNEL_NONE = -1;
constexpr int32_t SG_SPEED_OTHER = 1;
constexpr int32_t SG_SPEED_100M = 3;
// Both limits are compared with "greater than": 100 units and up are 10 Gb/s, 10 to 99 are 1 Gb/s
// and 1 to 9 are 100 Mb/s.
constexpr int32_t SG_SPEED_10G_UNITS = 99;  // byte 12 above this: 10 Gb/s
constexpr int32_t SG_SPEED_1G_UNITS = 9;
constexpr int32_t SG_MBPS_PER_UNIT = 100;

// ---- frequency grid (GHz) ------------------------------------------------------------------------

constexpr double SG_SPEED_OF_LIGHT = 299792458.0;  // m/s: c / F[GHz] = wavelength[nm]
constexpr double SG_GRID_SPACING = 100.0;
// Each band has the origin its channels count from and exclusive limits for the frequencies it
// accepts. Channel n lies at origin + 100 * n, so 193100 GHz is 190000 + 31 * 100, channel 31.
constexpr double SG_BAND_C = 190000.0, SG_BAND_C_LOW = 190100.0, SG_BAND_C_HIGH = 200100.0;
constexpr double SG_BAND_L = 180000.0, SG_BAND_L_LOW = 180100.0, SG_BAND_L_HIGH = 190100.0;
// Distances in GHz above the grid point below. Up to 5 counts as on the grid, 45 to 55 as on the
// half grid, above 95 as belonging to the next point; the gaps between are rejected.
constexpr double SG_OFF_GRID_NEAR = 5.0, SG_HALF_GRID_LOW = 45.0, SG_HALF_GRID_HIGH = 55.0,
                 SG_OFF_GRID_FAR = 95.0;
constexpr int32_t SG_CHANNEL_FIRST = 1, SG_CHANNEL_LAST = 72;

// ---- debug access -------------------------------------------------------------------------------

constexpr uint32_t SG_REG_ACCESS_PLUGGABLE = 5;  // reg_request.bank
constexpr uint32_t SG_DEBUG_DEV = 0x52;
constexpr uint32_t SG_DEBUG_DEV_XFP = 0x50;
constexpr int SG_DEVICE_SIZE = 256;              // bytes a pluggable device answers for
constexpr uint32_t SG_DEBUG_READ = I2C_F_AUTO_STOP;
constexpr uint32_t SG_DEBUG_WRITE = I2C_F_AUTO_STOP | I2C_F_WRITE;

// ---- two-cage modules ---------------------------------------------------------------------------

constexpr uint32_t SG_XSLOT_PROBE_DEV = 0x52;

// The connector table: rows with ANY set the result and the walk goes on, a
// row whose byte 6 matches too ends it.
constexpr int SG_ANY = -1;
struct sg_connector_row {
    uint8_t connector;   // base byte 2
    // Wider than a byte so that SG_ANY (-1) differs from each possible value 0 to 255 of base byte
    // 6.
    int16_t ethernet;    // base byte 6, or SG_ANY
    int32_t result;      // tqsTorvPortConnector
};

// A connector has one ANY row, and 0x01 and 0x07 have a second row for Ethernet code 0x40. That
// byte is compared whole, so 0x41 does not select the second row.
constexpr sg_connector_row connector_code_table[] = {
    {0x00, SG_ANY, 1},  {0x01, SG_ANY, 3},  {0x01, 0x40, 4},   {0x02, SG_ANY, 7},  {0x03, SG_ANY, 7},
    {0x05, SG_ANY, 7},  {0x04, SG_ANY, 8},  {0x06, SG_ANY, 15}, {0x07, SG_ANY, 6},  {0x07, 0x40, 25},
    {0x08, SG_ANY, 16}, {0x09, SG_ANY, 17}, {0x0A, SG_ANY, 18}, {0x0B, SG_ANY, 19}, {0x0C, SG_ANY, 30},
    {0x20, SG_ANY, 13}, {0x21, SG_ANY, 20}, {0x22, SG_ANY, 5},  {0x80, SG_ANY, 22}, {0x81, SG_ANY, 5},
    {0x82, SG_ANY, 10}, {0x83, SG_ANY, 8},  {0x84, SG_ANY, 27}, {0x85, SG_ANY, 28}, {0x86, SG_ANY, 29},
};
// Ties the table to its row count: a row added or dropped by accident fails the build, and a
// deliberate change must update the number.
static_assert(std::size(connector_code_table) == 25);

// Works for port elements only, since to_port is applied without a check. The sg_port_get_*
// functions test e->type first; sg_field_text and sg_wavelength_nm leave that test to their
// caller.
const sg_eeprom_cache *sg_getter_cache(element *e)
{
    return &to_port(e)->sg;
}

bool sg_is_xfp(const element *e)
{
    return sg_port_code(e) == SG_CODE_XFP;
}

bool sg_is_tunable_sfp(element *e)
{
    return sg_port_code(e) == SG_CODE_SFP && (sg_getter_cache(e)->ext[SG_EXT_OPTIONS] & SG_OPT_TUNABLE);
}

// The operational frequency of the port's TunableChannel row in GHz, 0 when
// there is no row or no frequency.  The row is released at once.
double sg_tunable_freq_ghz(element *e)
{
    // The two numbers are copied out before the row is put back, so nothing below touches the row
    // after its release.
    tunable_row *row = tunable_find_row(e);
    if (!row)
        return 0.0;
    uint32_t oper = row->FreqOper;
    int exponent = static_cast<int>(row->FreqExponent);
    tunable_put_row(row);
    if (oper == 0)
        return 0.0;
    // The stored number is scaled by a power of ten in Hz, and the 9 turns Hz into GHz. FreqOper
    // 1931 with exponent 11 gives 1931 * 10^2 = 193100 GHz; the signed exponent lets values below
    // 9 scale down.
    double f = oper * std::pow(10.0, exponent - 9);
    // A huge exponent makes pow overflow to infinity; that is answered as 0, the same as no
    // frequency, so callers need a single test.
    return std::isfinite(f) && f > 0.0 ? f : 0.0;
}

// Metres per second over GHz comes out directly in nm: 299792458 / 193100 is about 1552.52. A
// frequency of 0 becomes -1.0, the "none known" answer.
double sg_wavelength_of_freq(double ghz)
{
    return ghz > 0.0 ? SG_SPEED_OF_LIGHT / ghz : -1.0;
}

// Copies a text (bounded) into buf of size bytes; its length.
int sg_put_text(char *buf, int size, const char *text)
{
    if (size <= 0)
        return 0;
    // snprintf would return the length the text wanted, not what fitted, so the length is measured
    // in the buffer. With size 4, "N/A" fits exactly; with size 3 it becomes "N/" and 2 is
    // answered.
    snprintf(buf, static_cast<size_t>(size), "%s", text);
    return static_cast<int>(strlen(buf));
}

constexpr const char *SG_NA = "N/A";

}  // namespace

// ---- texts ------------------------------------------------------------------------------------------

int sg_field_text(element *e, sg_field field, char *buf, int size)
{
    if (size <= 0)
        return 0;
    const sg_eeprom_cache *c = sg_getter_cache(e);
    const uint8_t *at = nullptr;
    int n = 0;
    switch (field) {
    case sg_field::vendor:
        at = c->base + SG_VENDOR_NAME, n = SG_VENDOR_NAME_SIZE;
        break;
    case sg_field::part:
        at = c->base + SG_PART_NUMBER, n = SG_PART_NUMBER_SIZE;
        break;
    case sg_field::revision:
        // Upper-page kinds have only two revision characters, at 56 and 57; reading four would run
        // into the wavelength field at 58.
        at = c->base + SG_REVISION, n = sg_upper_page_kind(e) ? SG_REVISION_SIZE_UPPER : SG_REVISION_SIZE;
        break;
    case sg_field::serial:
        at = c->ext + SG_EXT_SERIAL, n = SG_SERIAL_SIZE;
        break;
    case sg_field::date:
        at = c->ext + SG_EXT_DATE, n = SG_DATE_SIZE;
        break;
    }
    // Leaves room for the NUL in the caller's buffer: size 9 shortens a 16-byte vendor name to 8
    // characters, and size 1 gives an empty text.
    if (n > size - 1)
        n = size - 1;
    // Sized by the longest fields, the 16-byte vendor, part and serial texts. A longer field added
    // to the switch needs a larger array here.
    char text[SG_VENDOR_NAME_SIZE + 1];
    sg_text(at, n, text);
    return sg_put_text(buf, size, text);
}

int sg_port_get_vendor_info(element *e, char *buf, int size)
{
    if (e->type != ELEMENT_PORT || size <= 0)
        return 0;
    // The vendor name lies in the base image, so std_ok decides. The serial number getter tests
    // ext_ok instead, because its field lies in the ext image; one image can be valid without the
    // other.
    if (!sg_getter_cache(e)->std_ok)
        return sg_put_text(buf, size, SG_NA);
    return sg_field_text(e, sg_field::vendor, buf, size);
}

int sg_port_get_serial_number(element *e, char *buf, int size)
{
    if (e->type != ELEMENT_PORT || size <= 0)
        return 0;
    if (!sg_getter_cache(e)->ext_ok)
        return sg_put_text(buf, size, SG_NA);
    return sg_field_text(e, sg_field::serial, buf, size);
}

int sg_port_get_revision(element *e, char *buf, int size)
{
    if (e->type != ELEMENT_PORT || size <= 0)
        return 0;
    const sg_eeprom_cache *c = sg_getter_cache(e);
    if (!c->std_ok)
        return sg_put_text(buf, size, SG_NA);
    // Builds "part/revision" piece by piece, len being the offset of the terminating NUL. Part
    // "ABC-1" and revision "A" give "ABC-1/A" and 7. Each further piece needs len < size - 1, room
    // for at least one character besides the NUL.
    int len = sg_field_text(e, sg_field::part, buf, size);
    if (len < size - 1)
        len += sg_put_text(buf + len, size - len, "/");
    if (len < size - 1)
        len += sg_field_text(e, sg_field::revision, buf + len, size - len);
    // no_sfp_hacks stands in for a missing quirk record, so only the hook pointer has to be
    // tested.
    const sfp_hack *q = c->quirk ? c->quirk : &no_sfp_hacks;
    if (q->revision && len < size - 1) {
        // The hook's answer is limited to the space that was left: with size 32 and len 20, an
        // answer of 40 adds 32 - 1 - 20 = 11. len thus stays at most size - 1.
        int added = q->revision(e, buf + len, size - len);
        if (added > 0)
            len += added < size - 1 - len ? added : size - 1 - len;
        // Also cuts off anything a hook wrote while answering 0 or a negative number.
        buf[len] = '\0';
    }
    return len;
}

// ---- connector and medium ------------------------------------------------------------------------

int sg_port_get_connector(element *e, int32_t *value)
{
    if (e->type != ELEMENT_PORT)
        return CSL_REFUSED;
    const sg_eeprom_cache *c = sg_getter_cache(e);
    // Tested before std_ok because the images keep the removed pluggable's bytes; an empty cage
    // must answer "removed", not the last connector.
    if (!c->present) {
        *value = SG_CONNECTOR_REMOVED;
        return 0;
    }
    *value = SG_CONNECTOR_UNKNOWN;
    if (!c->std_ok)
        return 0;
    uint8_t connector = c->base[SG_CONNECTOR], ethernet = c->base[SG_ETHERNET_CODES];
    // Connector 0x01 with Ethernet code 0x40 first takes 3 from the ANY row, then 4 from the
    // specific row, which ends the walk. With any other Ethernet code the 3 stands. A connector
    // absent from the table keeps "unknown".
    for (const sg_connector_row &r : connector_code_table) {
        if (r.connector != connector)
            continue;
        if (r.ethernet == SG_ANY) {
            *value = r.result;
        } else if (r.ethernet == ethernet) {
            *value = r.result;
            break;
        }
    }
    return 0;
}

// Sources are tried in order of precedence: the length bytes give a first answer, an RJ45
// connector overrides it, the transceiver list is asked only if there is still none, and the SONET
// codes come last.
int sg_port_get_medium(element *e, int32_t *value)
{
    if (e->type != ELEMENT_PORT)
        return CSL_REFUSED;
    const sg_eeprom_cache *c = sg_getter_cache(e);
    *value = SG_MEDIUM_NONE;
    if (!c->std_ok)
        return 0;
    const uint8_t *l = c->base + SG_LENGTH_FIRST;  // L14-L17
    // A nonzero length means that fibre type is supported. Lengths for both types, or for neither,
    // decide nothing here.
    bool single = l[0] || l[1], multi = l[2] || l[3];
    // On QSFP only byte 14 is a single-mode length, and byte 15 counts as multimode. Lengths {0,
    // 50, 0, 0} are multimode on a QSFP port but single mode on the other kinds.
    if (sg_port_code(e) == SG_CODE_QSFP) {
        if (l[0] && !l[1] && !l[2] && !l[3])
            *value = SG_MEDIUM_SINGLE_MODE;
        else if (!l[0] && (l[1] || l[2] || l[3]))
            *value = SG_MEDIUM_MULTIMODE;
    } else if (single && !multi) {
        *value = SG_MEDIUM_SINGLE_MODE;
    } else if (multi && !single) {
        *value = SG_MEDIUM_MULTIMODE;
    }
    int32_t connector = SG_CONNECTOR_UNKNOWN;
    // The result code needs no test: the element is known to be a port, which is the only thing
    // that getter refuses.
    sg_port_get_connector(e, &connector);
    if (connector == SG_CONNECTOR_RJ45 || connector == SG_CONNECTOR_RJ45_LEDS) {
        *value = SG_MEDIUM_TWISTED_PAIR;
        return 0;
    }
    if (*value != SG_MEDIUM_NONE)
        return 0;
    sg_transceiver_list(e, value, nullptr);
    // Last resort, and not for XFP, whose codes are left to the list above.
    if (*value == SG_MEDIUM_NONE && !sg_is_xfp(e) && (c->base[SG_SONET_CODES] & SG_SONET_SHORT_REACH)) {
        // Byte 4 = 0x10 gives (0x10 & 0x18) >> 3 = 2, single mode; both bits clear give 0,
        // multimode. Specifiers 1 and 3 leave the medium at none.
        switch ((c->base[SG_SONET_REACH] & SG_SONET_REACH_MASK) >> SG_SONET_REACH_SHIFT) {
        case 0:
            *value = SG_MEDIUM_MULTIMODE;
            break;
        case 2:
            *value = SG_MEDIUM_SINGLE_MODE;
            break;
        default:
            break;
        }
    }
    return 0;
}

// ---- wavelength and channel ---------------------------------------------------------------------

double sg_wavelength_nm(element *e)
{
    const sg_eeprom_cache *c = sg_getter_cache(e);
    // An emptied cage's images still hold the removed pluggable's bytes.
    if (!c->present)
        return -1.0;
    switch (sg_port_code(e)) {
    case SG_CODE_XFP:
        // The frequency a tunable XFP is set to wins over the wavelength in its image; without a
        // row or a frequency the image is used.
        if (double f = sg_tunable_freq_ghz(e); f > 0.0)
            return sg_wavelength_of_freq(f);
        // A zero field yields 0.0 rather than -1.0, so callers must test for w > 0, not compare
        // with -1.
        return get_be16(c->base + SG_UPPER_WAVELENGTH) / SG_UPPER_WAVELENGTH_UNIT;
    case SG_CODE_QSFP:
        return get_be16(c->base + SG_UPPER_WAVELENGTH) / SG_UPPER_WAVELENGTH_UNIT;
    case SG_CODE_SFP: {
        // A tunable SFP never falls back to bytes 60 to 62: until its tunable page has been read,
        // or while its row has no frequency, the answer is -1.0.
        if (sg_is_tunable_sfp(e))
            return c->stnbl_ok ? sg_wavelength_of_freq(sg_tunable_freq_ghz(e)) : -1.0;
        uint16_t w = get_be16(c->base + SG_WAVELENGTH);
        uint8_t h = c->base[SG_WAVELENGTH_FRACTION];
        if (w == 0)
            return -1.0;
        // 1552 in the word and 52 in byte 62 give 1552 + 52 / 100.0 = 1552.52 nm.
        return h == 0 ? w : w + h / 100.0;
    }
    default:
        return -1.0;
    }
}

int sg_port_get_wavelength(element *e, int32_t *nm)
{
    if (e->type != ELEMENT_PORT)
        return CSL_REFUSED;
    // The fraction is dropped, not rounded: 1552.52 becomes 1552. The upper bound keeps the
    // conversion to int32_t defined.
    double w = sg_wavelength_nm(e);
    *nm = w > 0.0 && w < INT32_MAX ? static_cast<int32_t>(w) : -1;
    return *nm;
}

int sg_port_get_wavelength_x(element *e, char *buf, int size)
{
    if (e->type != ELEMENT_PORT || size <= 0)
        return 0;
    double w = sg_wavelength_nm(e);
    // Written as a negated comparison so that a NaN also ends up as "N/A".
    if (!(w > 0.0) || !std::isfinite(w))
        return sg_put_text(buf, size, SG_NA);
    // Whole wavelengths print without decimals, others with two: 1310.0 gives "1310" and 1552.524
    // gives "1552.52".
    int decimals = w != std::trunc(w) ? 2 : 0;
    snprintf(buf, static_cast<size_t>(size), "%.*f", decimals, w);
    return static_cast<int>(strlen(buf));
}

int sg_channel_of_freq(double f)
{
    double origin;
    if (f > SG_BAND_C_LOW && f < SG_BAND_C_HIGH)
        origin = SG_BAND_C;
    else if (f > SG_BAND_L_LOW && f < SG_BAND_L_HIGH)
        origin = SG_BAND_L;
    else
        return SG_CHANNEL_NONE;
    // Finds the grid point at or below f, then judges the distance d above it. 193100 gives n =
    // 31, d = 0 and channel 31; 193098 gives n = 30, d = 98 and is moved up to 31; 193120 has d =
    // 20 and no channel; 193150 has d = 50 and keeps 31.
    int n = static_cast<int>(std::floor((f - origin) / SG_GRID_SPACING));
    double d = std::fabs(f - (origin + SG_GRID_SPACING * n));
    if ((d > SG_OFF_GRID_NEAR && d < SG_HALF_GRID_LOW) || (d > SG_HALF_GRID_HIGH && d < SG_OFF_GRID_FAR))
        return SG_CHANNEL_NONE;
    if (d > SG_OFF_GRID_FAR)
        n++;
    // Checked after the step up, since the bands are wider than the channel range: 199000 GHz
    // would be channel 90 and is answered as none.
    return n >= SG_CHANNEL_FIRST && n <= SG_CHANNEL_LAST ? n : SG_CHANNEL_NONE;
}

int sg_port_get_channel(element *e, int32_t *channel)
{
    if (e->type != ELEMENT_PORT)
        return CSL_REFUSED;
    *channel = SG_CHANNEL_NONE;
    const sg_eeprom_cache *c = sg_getter_cache(e);
    if (!c->present || !c->i2c)
        return 0;
    // Only optics meant for the grid get a channel. Upper-page kinds qualify by a tolerance under
    // 0.2 nm (raw 39 passes, 40 does not), the others by identifier 11 or the tunable option.
    if (sg_upper_page_kind(e)) {
        double tolerance = get_be16(c->base + SG_UPPER_TOLERANCE) / SG_UPPER_TOLERANCE_UNIT;
        if (!(tolerance < SG_CHANNEL_TOLERANCE_NM))
            return 0;
    } else if (c->base[SG_ID] != SG_ID_DWDM && !sg_is_tunable_sfp(e)) {
        return 0;
    }
    double f = sg_tunable_freq_ghz(e);
    if (!(f > 0.0)) {
        double w = sg_wavelength_nm(e);
        if (!(w > 0.0))
            return 0;
        // The same relation as sg_wavelength_of_freq, turned round: 1552.52 nm gives about
        // 193100.5 GHz, which sg_channel_of_freq accepts as channel 31.
        f = SG_SPEED_OF_LIGHT / w;
    }
    *channel = sg_channel_of_freq(f);
    return 0;
}

// ---- bit rate and speed -------------------------------------------------------------------------------

int sg_port_get_nominal_bit_rate(element *e, int32_t *rate, int get_op)
{
    if (e->type != ELEMENT_PORT)
        return CSL_REFUSED;
    if (get_op == GET_OP_DEFAULT) {
        *rate = -1;
        return 0;
    }
    const sg_eeprom_cache *c = sg_getter_cache(e);
    // A zero byte means no rate is given, so the port's default answer is used. A byte of 103
    // gives 10300 Mb/s.
    if (c->std_ok && c->base[SG_BIT_RATE]) {
        *rate = c->base[SG_BIT_RATE] * SG_MBPS_PER_UNIT;
        return 0;
    }
    return default_port_get_nominal_bit_rate(e, rate, get_op);
}

int sg_port_get_speed(element *e, int32_t *speed, int get_op)
{
    if (e->type != ELEMENT_PORT)
        return CSL_REFUSED;
    if (get_op == GET_OP_DEFAULT)
        return CSL_NO_DEFAULT;
    if (get_op == GET_OP_JUMPER)
        return CSL_NO_VALUE;
    *speed = SG_SPEED_OTHER;
    const sg_eeprom_cache *c = sg_getter_cache(e);
    if (c->std_ok) {
        int32_t units = c->base[SG_BIT_RATE];
        if (units > SG_SPEED_10G_UNITS) {
            *speed = PORT_SPEED_10G;
            return 0;
        }
        // Upper-page kinds trust byte 12 only for 10 Gb/s; anything lower goes to the default
        // getter. On an SFP, 12 units give 1 Gb/s and 2 units give 100 Mb/s.
        if (!sg_upper_page_kind(e) && units > 0) {
            *speed = units > SG_SPEED_1G_UNITS ? PORT_SPEED_1G : SG_SPEED_100M;
            return 0;
        }
    }
    return default_port_get_speed(e, speed, get_op);
}

int sg_port_setTunableChannelFreq(element *e, int32_t value, int set_op)
{
    if (e->type != ELEMENT_PORT)
        return CSL_REFUSED;
    int32_t code = sg_port_code(e);
    if (code == SG_CODE_XFP)
        return xfp_setTunableChannelFreq(e, value, set_op);
    if (code == SG_CODE_SFP)
        return sfp_setTunableChannelFreq(e, value, set_op);
    return CSL_REFUSED;
}

// ---- debug register access ------------------------------------------------------------------------

namespace {

// Checks the request and fills in the device: false (logged) when the port
// cannot serve it.
bool sg_reg_request_ok(element *e, reg_request *r, int count)
{
    if (r->bank != SG_REG_ACCESS_PLUGGABLE) {
        sbmlog(LOG_DEBUG, nullptr, "%s: I only support po access.\n", element_name(e));
        return false;
    }
    // The offset is tested before it is cast and subtracted, so the difference stays between 1 and
    // 256. At offset 250, 6 bytes are accepted and 7 refused.
    if (count < 1 || r->reg >= SG_DEVICE_SIZE || count > SG_DEVICE_SIZE - static_cast<int>(r->reg)) {
        sbmlog(LOG_ERR, nullptr, "%s: refused pluggable access of %d bytes at offset %x\n", element_name(e), count,
               r->reg);
        return false;
    }
    // Written back into the request, because the transfer and the log line of the callers both
    // take the device from there.
    if (!r->dev)
        r->dev = sg_is_xfp(e) ? SG_DEBUG_DEV_XFP : SG_DEBUG_DEV;
    return true;
}

void sg_reg_select_page(element *e, const reg_request *r)
{
    if (!sg_is_xfp(e))
        return;
    // Only the low 8 bits of sel select the page. Ports other than XFP ignore sel altogether.
    uint8_t page = static_cast<uint8_t>(r->sel);
    to_port(e)->port_ops->getPluggablesData(e, SG_AREA_PAGE_SELECT, 0, &page, 1);
}

}  // namespace

int sg_get_reg(element *e, reg_request *r)
{
    if (e->type != ELEMENT_PORT)
        return 0;
    // The count comes from a command line: more than a device holds is refused.
    int count = r->value <= SG_DEVICE_SIZE ? static_cast<int>(r->value) : SG_DEVICE_SIZE + 1;
    // A larger value has become 257 by now, which this check refuses; that is what keeps the
    // transfer within the 256-byte buffer below.
    if (!sg_reg_request_ok(e, r, count))
        return 0;
    uint8_t buf[SG_DEVICE_SIZE] = {};
    con_open(e, CON_ID_REGS);
    sg_reg_select_page(e, r);
    i2c_cmd cmd = {.flags = SG_DEBUG_READ, .dev = r->dev, .offset = static_cast<int32_t>(r->reg),
                   .len = static_cast<uint32_t>(count), .target = 0, .data = buf};
    int rc = generic_i2c(e, &cmd);
    con_close();
    sbmlog(LOG_DEBUG, nullptr, "%s: read %d bytes from offset %x, devid %x: %s(%d)\n", element_name(e), count, r->reg,
           r->dev, rc == count ? "OK" : "FAIL", rc);
    // The bytes go to the log only, and only after a full read; a short read is reported as FAIL
    // without a dump.
    if (rc == count)
        mlog_hexdump(element_name(e), buf, count);
    return 0;
}

int sg_set_reg(element *e, reg_request *r)
{
    if (e->type != ELEMENT_PORT)
        return 0;
    // The count is fixed at 1 because value carries the byte to write here, not a length as in
    // sg_get_reg.
    if (!sg_reg_request_ok(e, r, 1))
        return 0;
    uint8_t byte = static_cast<uint8_t>(r->value);
    sg_reg_select_page(e, r);
    con_open(e, CON_ID_REGS);
    i2c_cmd cmd = {.flags = SG_DEBUG_WRITE, .dev = r->dev, .offset = static_cast<int32_t>(r->reg), .len = 1,
                   .target = 0, .data = &byte};
    int rc = generic_i2c(e, &cmd);
    con_close();
    sbmlog(LOG_DEBUG, nullptr, "%s: write %x to offset %x, devid %x: %s(%d)\n", element_name(e), byte, r->reg, r->dev,
           rc == 1 ? "OK" : "FAIL", rc);
    return 0;
}

// ---- bus connection of two-cage modules ---------------------------------------------------------------

int sg_xslot_con_open(element *e, uint32_t con_id)
{
    if (con_kind(con_id) != CON_KIND_CHILD) {
        uint8_t byte = 0;
        i2c_cmd probe = {.flags = I2C_F_AUTO_STOP, .dev = SG_XSLOT_PROBE_DEV, .offset = -1, .len = 1, .target = 0,
                         .data = &byte};
        // The probe's result and byte are dropped: the default open follows whether or not the
        // device answered.
        generic_i2c(e, &probe);
        return default_con_open(e, con_id);
    }
    // Child numbers count from 0 and cages from 1, so number 0 is cage 1.
    int32_t p = static_cast<int32_t>(con_id & CON_NUMBER_MASK) + 1;
    bitSet(e, PORT_ENABLE_I2C, p, 1, SET_OP_COMMIT);
    // The other cage is switched off so that only one is connected. PORT_ENABLE_I2C_2 is addressed
    // with index 2 in both branches: 0 for cage 1, 1 for cage 2.
    if (p == 1) {
        bitSet(e, PORT_ENABLE_I2C, 2, 0, SET_OP_COMMIT);
        bitSet(e, PORT_ENABLE_I2C_2, 2, 0, SET_OP_COMMIT);
    } else if (p == 2) {
        bitSet(e, PORT_ENABLE_I2C, 1, 0, SET_OP_COMMIT);
        bitSet(e, PORT_ENABLE_I2C_2, 2, 1, SET_OP_COMMIT);
    }
    if (p == 1 || p == 2)
        generic_reg_flush(e);
    return 0;
}

int sg_xslot_con_close(element *e, uint32_t con_id)
{
    if (con_kind(con_id) != CON_KIND_CHILD)
        return default_con_close(e, con_id);
    // Clears the enables of both cages whichever one con_id names, so no cage stays connected
    // after a close.
    bitSet(e, PORT_ENABLE_I2C, 1, 0, SET_OP_COMMIT);
    bitSet(e, PORT_ENABLE_I2C, 2, 0, SET_OP_COMMIT);
    bitSet(e, PORT_ENABLE_I2C_2, 2, 0, SET_OP_COMMIT);
    generic_reg_flush(e);
    return 0;
}

