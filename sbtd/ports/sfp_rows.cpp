// The pluggable rows of a port: SffMsa (identification, at insertion),
// SffWdm (DWDM SFPs, at insertion) and SffDiags (capabilities, measurements
// and calibration, at every poll while the diagnostics are valid), the
// transceiver-code tables of the three image layouts, and the text dump of
// a pluggable port for the debug commands.
#include "sbtd/ports/sfp_rows.h"

#include "sbtd/core/port_ops.h"
#include "sbtd/csl/table_rows.h"
#include "sbtd/ports/sfp_ddiag.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_getters.h"
#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "libtagtree/mib_octet.h"
#include "libtagtree/tagtree.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// Each id goes to init_row together with its own row structure, so the two have to change
// together.
constexpr uint32_t SG_TABLE_SFF_MSA = 33;
constexpr uint32_t SG_TABLE_SFF_WDM = 34;
constexpr uint32_t SG_TABLE_SFF_DIAGS = 35;

// ---- image positions (SFF-8472 numbering; ext index = byte - 64) -----------------------------

constexpr int SG_ID = 0, SG_EXT_ID = 1, SG_CONNECTOR = 2;
// Bytes 3 to 10. The SFP code table covers exactly these, and the MSA row copies them unchanged.
constexpr int SG_CODES = 3, SG_CODES_SIZE = 8;
constexpr int SG_ENCODING = 11, SG_BIT_RATE = 12, SG_RATE_ID = 13;
// Five one-byte lengths in a row, bytes 14 to 18. A DWDM module keeps other data there, see the
// SG_WDM positions below.
constexpr int SG_LENGTHS = 14, SG_LENGTHS_COUNT = 5;
constexpr int SG_LENGTH_OM3 = 19;
constexpr int SG_OUI = 37, SG_OUI_SIZE = 3;
constexpr int SG_LASER_WAVELENGTH = 60;
constexpr int SG_BASE_SUM = 63;
// Written as image byte minus 64 so that the byte number stays readable: byte 92, for example,
// becomes index 28 of the extended image.
constexpr int SG_EXT_OPTIONS_HIGH = 64 - 64;
constexpr int SG_EXT_OPTIONS = 65 - 64;
constexpr int SG_EXT_MARGIN_MAX = 66 - 64, SG_EXT_MARGIN_MIN = 67 - 64;
constexpr int SG_EXT_DIAG_TYPE = 92 - 64;
constexpr int SG_EXT_ENHANCED = 93 - 64;
constexpr int SG_EXT_COMPLIANCE = 94 - 64;
constexpr int SG_EXT_SUM = 95 - 64;
// On an XFP the extended image starts at byte 192, which is 128 for the upper page plus 64, so
// byte 222 is index 30.
constexpr int SG_EXT_AUX_TYPES = 222 - 192;  // XFP: bits 7-4 auxiliary 1, 3-0 auxiliary 2
constexpr int SG_AUX1_TYPE_SHIFT = 4;
constexpr uint8_t SG_AUX2_TYPE_MASK = 0x0F;
// From here to SG_DIAG_EXT_CONTROL the positions index the diagnostics image, not the base or
// extended one. It splits at byte 96: static data below, closed by the check byte at 95, and
// changing data from there on.
constexpr int SG_DIAG_STATIC_SIZE = 96;
constexpr int SG_DIAG_SUM = 95;
constexpr int SG_DIAG_DYNAMIC = 96;
constexpr int SG_XFP_AUX1 = 106, SG_XFP_AUX2 = 108;
constexpr int SG_DIAG_STATUS = 110;
constexpr int SG_DIAG_EXT_CONTROL = 118;
constexpr int SG_UPPER = 128;

constexpr uint8_t SG_ID_DWDM = 11;
constexpr uint8_t SG_ID_TUNABLE = 13;

// SffWdm: base byte 1 classes, byte 19 channels, byte 36 features.
constexpr uint8_t SG_WDM_POWER_MASK = 0x0C, SG_WDM_TEMP_MASK = 0x03, SG_WDM_CLASS_MASK = 0x30;
constexpr int SG_WDM_POWER_SHIFT = 2, SG_WDM_CLASS_SHIFT = 4;
constexpr int SG_WDM_REACH = 13, SG_WDM_CASE_MAX = 15, SG_WDM_CASE_MIN = 16, SG_WDM_CURRENT = 17;
constexpr int SG_WDM_CHANNELS = 19;
constexpr uint8_t SG_WDM_CHANNELS_MASK = 0x3F;
constexpr int SG_WDM_SPACING_SHIFT = 6;
// Indexed by the top two bits of byte 19, which can only be 0 to 3, so the lookup needs no range
// check.
constexpr int32_t sg_wdm_spacing[4] = {4, 3, 2, 1};  // ghz200, ghz100, ghz50, notTunable
constexpr int SG_WDM_FEATURES = 36;
constexpr uint8_t SG_WDM_PILOT_MASK = 0x70;
constexpr int SG_WDM_PILOT_SHIFT = 4;
constexpr int32_t SG_WDM_PILOT_ENHANCED = 5;
constexpr int SG_WAVELENGTH_TEXT = 151;

// Columns built by sg_bit_plus_one follow the same scheme, so 0 never appears in them.
constexpr int32_t SG_NO = 1, SG_YES = 2;      // two-state columns
// Goes into integer columns when there is no decoded record; text columns get SG_NA instead.
constexpr int32_t SG_NO_MEASUREMENT = -1;
constexpr const char *SG_NA = "N/A";
// Read as a signed column this is -2147483647, one above SG_NO_VALUE, which is -2147483648. The
// two must stay distinct, or minus infinity could not be told from a value that does not fit.
constexpr uint32_t SG_MINUS_INFINITY = 0x80000001u;
constexpr uint32_t SG_NO_VALUE = 0x80000000u;
constexpr float SG_MILLI = 1000.0f;
constexpr int SG_MEASURE_TEXT = 32;

// ---- transceiver codes ---------------------------------------------------------------------------

constexpr int SG_WHOLE_BYTE = -1;

// One meaning of a code bit. Prefix and suffix are printed back to back, so a separating blank or
// dash belongs to the suffix. The medium is a vote that sg_transceiver_list weighs against those
// of the other matching rows.
struct transceiver_code_row {
    const char *prefix;
    const char *suffix;
    uint8_t byte;     // of the base image (SFP-like 3-10, upper page 131-138)
    int8_t bit;       // or SG_WHOLE_BYTE: the row applies when the byte is non-zero
    int32_t medium;   // SG_MEDIUM_*
};

// N casts no vote on the medium: a row that carries it only adds text.
constexpr int32_t N = SG_MEDIUM_NONE, CX = SG_MEDIUM_COAX, TP = SG_MEDIUM_TWISTED_PAIR,
                  SM = SG_MEDIUM_SINGLE_MODE, MM = SG_MEDIUM_MULTIMODE;

constexpr transceiver_code_row sfp_transceiver_codes[] = {
    {"Infiniband", " ???", 3, 7, N},
    {"Infiniband", " ???", 3, 6, N},
    {"Infiniband", " ???", 3, 5, N},
    {"Infiniband", " ???", 3, 4, N},
    {"Infiniband", " 1X SX", 3, 3, SM},
    {"Infiniband", " 1X LX", 3, 2, SM},
    {"Infiniband", " 1X Copper Active", 3, 1, TP},
    {"Infiniband", " 1X Copper Passive", 3, 0, TP},
    {"ESCON", " MMF", 4, 7, MM},
    {"ESCON", " SMF", 4, 6, SM},
    {"SONET", " ???", 4, 5, N},
    {"SONET reach", " SB1", 4, 4, N},
    {"SONET reach", " SB2", 4, 3, N},
    {"SONET", " OC48-LR", 4, 2, SM},
    {"SONET", " OC48-IR", 4, 1, SM},
    {"SONET", " OC48-SR", 4, 0, SM},
    {"SONET", " ???", 5, 7, N},
    {"SONET", " OC12-SM-LR", 5, 6, SM},
    {"SONET", " OC12-SM-IR", 5, 5, SM},
    {"SONET", " OC12-SR", 5, 4, N},
    {"SONET", " ???", 5, 3, N},
    {"SONET", " OC3-SM-LR", 5, 2, SM},
    {"SONET", " OC3-SM-IR", 5, 1, SM},
    {"SONET", " OC3-SR", 5, 0, N},
    {"Base", "-PX", 6, 7, N},
    {"Base", "-BX10", 6, 6, N},
    {"100Base", "-FX", 6, 5, MM},
    {"100Base", "-LX/LX10", 6, 4, SM},
    {"1000Base", "-T", 6, 3, TP},
    {"1000Base", "-CX", 6, 2, CX},
    {"1000Base", "-LX", 6, 1, N},
    {"1000Base", "-SX", 6, 0, MM},
    {"FibreChannel", "-VLR", 7, 7, N},
    {"FibreChannel", "-SR", 7, 6, N},
    {"FibreChannel", "-IR", 7, 5, N},
    {"FibreChannel", "-LL", 7, 4, N},
    {"FCTT", " ???", 7, 3, N},
    {"FCTT", " ???", 7, 2, N},
    {"FCTT", " LC", 7, 1, N},
    {"FCTT", " inter-EL", 7, 0, N},
    {"FCTT", " intra-EL", 8, 7, N},
    {"FCTT", " SN", 8, 6, N},
    {"FCTT", " SL", 8, 5, N},
    {"FCTT", " LL", 8, 4, N},
    {"FCTT", " ???", 8, 3, N},
    {"FCTT", " ???", 8, 2, N},
    {"FCTT", " ???", 8, 1, N},
    {"FCTT", " ???", 8, 0, N},
    {"FibreChannel", "-TW", 9, 7, TP},
    {"FibreChannel", "-TP", 9, 6, TP},
    {"FibreChannel", "-MI", 9, 5, CX},
    {"FibreChannel", "-TV", 9, 4, CX},
    {"FibreChannel", "-M6", 9, 3, MM},
    {"FibreChannel", "-M5", 9, 2, MM},
    {"FibreChannel", " ???", 9, 1, N},
    {"FibreChannel", "-SM", 9, 0, SM},
    {"???", "", 10, 7, N},
    {"???", "", 10, 6, N},
    {"???", "", 10, 5, N},
    {"400MB/sec", "", 10, 4, N},
    {"???", "", 10, 3, N},
    {"200MB/sec", "", 10, 2, N},
    {"???", "", 10, 1, N},
    {"100MB/sec", "", 10, 0, N},
};
// Eight bytes of eight bits. This catches a dropped or an added row, but not two rows that name
// the same bit.
static_assert(std::size(sfp_transceiver_codes) == 64);

// Bytes 131 to 138 have their own meanings here; they are not the SFP codes moved up by 128. Bytes
// 133 and 135 to 138 have a single row each, which applies to any non-zero value: 0x80 and 0x01 in
// byte 133 both print 10GigabitCopper.
constexpr transceiver_code_row xfp_transceiver_codes[] = {
    {"10GigabitBase", "-SR", 131, 7, MM},
    {"10GigabitBase", "-LR", 131, 6, SM},
    {"10GigabitBase", "-ER", 131, 5, SM},
    {"10GigabitBase", "-LRM", 131, 4, MM},
    {"10GigabitBase", "-SW", 131, 3, MM},
    {"10GigabitBase", "-LW", 131, 2, SM},
    {"10GigabitBase", "-EW", 131, 1, SM},
    {"10GigabitBase", "???", 131, 0, N},
    {"10GigabitFC", " 1200-MX-SN-I", 132, 7, MM},
    {"10GigabitFC", " 1200-SM-LL-L", 132, 6, SM},
    {"10GigabitFC", " ER 1550 nm", 132, 5, SM},
    {"10GigabitFC", " IR 1300 nm FP", 132, 4, SM},
    {"10GigabitFC", " ???", 132, 3, N},
    {"10GigabitFC", " ???", 132, 2, N},
    {"10GigabitFC", " ???", 132, 1, N},
    {"10GigabitFC", " ???", 132, 0, N},
    {"10GigabitCopper", "", 133, SG_WHOLE_BYTE, TP},
    {"1000Base", "-SX/1xFC MMF", 134, 7, MM},
    {"1000Base", "-LX/1xFC SMF", 134, 6, SM},
    {"2xFC", "-MMF", 134, 5, MM},
    {"2xFC", "-SMF", 134, 4, SM},
    {"OC-48", "-SR", 134, 3, SM},
    {"OC-48", "-IR", 134, 2, SM},
    {"OC-48", "-LR", 134, 1, SM},
    {"Unknown LSL", "", 134, 0, N},
    {"SONET/SDH", "-VSR", 135, SG_WHOLE_BYTE, MM},
    {"SONET/SDH", "-SH", 136, SG_WHOLE_BYTE, N},
    {"SONET/SDH", "-LH", 137, SG_WHOLE_BYTE, N},
    {"SONET/SDH", "-VLH", 138, SG_WHOLE_BYTE, SM},
};
// Bytes 131, 132 and 134 have eight rows each, and the five whole-byte rows make it 29.
static_assert(std::size(xfp_transceiver_codes) == 29);

// Close to the SFP table with 128 added to the byte, but not a copy: byte 131 lists 10GBase types,
// OC12-SR and OC3-SR vote for single mode, and some bits of bytes 135, 137 and 138 have other
// names. An edit to one table does not carry over to the other.
constexpr transceiver_code_row qsfp_transceiver_codes[] = {
    {"10GBase", " ???", 131, 7, N},
    {"10GBase", "-LRM", 131, 6, MM},
    {"10GBase", "-LR", 131, 5, SM},
    {"10GBase", "-SR", 131, 4, MM},
    {"10GBase", " ???", 131, 3, N},
    {"10GBase", " ???", 131, 2, N},
    {"10GBase", " ???", 131, 1, N},
    {"10GBase", " ???", 131, 0, N},
    {"ESCON", " MMF", 132, 7, MM},
    {"ESCON", " SMF", 132, 6, SM},
    {"SONET", " ???", 132, 5, N},
    {"SONET reach", " SB1", 132, 4, N},
    {"SONET reach", " SB2", 132, 3, N},
    {"SONET", " OC48-LR", 132, 2, SM},
    {"SONET", " OC48-IR", 132, 1, SM},
    {"SONET", " OC48-SR", 132, 0, SM},
    {"SONET", " ???", 133, 7, N},
    {"SONET", " OC12-SM-LR", 133, 6, SM},
    {"SONET", " OC12-SM-IR", 133, 5, SM},
    {"SONET", " OC12-SR", 133, 4, SM},
    {"SONET", " ???", 133, 3, N},
    {"SONET", " OC3-SM-LR", 133, 2, SM},
    {"SONET", " OC3-SM-IR", 133, 1, SM},
    {"SONET", " OC3-SR", 133, 0, SM},
    {"Base", "-PX", 134, 7, N},
    {"Base", "-BX10", 134, 6, N},
    {"100Base", "-FX", 134, 5, MM},
    {"100Base", "-LX/LX10", 134, 4, SM},
    {"1000Base", "-T", 134, 3, TP},
    {"1000Base", "-CX", 134, 2, CX},
    {"1000Base", "-LX", 134, 1, N},
    {"1000Base", "-SX", 134, 0, MM},
    {"FibreChannel", "-V", 135, 7, N},
    {"FibreChannel", "-S", 135, 6, N},
    {"FibreChannel", "-I", 135, 5, N},
    {"FibreChannel", "-L", 135, 4, N},
    {"FibreChannel", "-M", 135, 3, N},
    {"FCTT", " ???", 135, 2, N},
    {"FCTT", " LC", 135, 1, N},
    {"FCTT", " inter-EL", 135, 0, N},
    {"FCTT", " intra-EL", 136, 7, N},
    {"FCTT", "-SN", 136, 6, N},
    {"FCTT", "-SL", 136, 5, N},
    {"FCTT", "-LL", 136, 4, N},
    {"FCTT", " ???", 136, 3, N},
    {"FCTT", " ???", 136, 2, N},
    {"FCTT", " ???", 136, 1, N},
    {"FCTT", " ???", 136, 0, N},
    {"FibreChannel", "-TW", 137, 7, TP},
    {"FibreChannel", "-TP", 137, 6, TP},
    {"FibreChannel", "-MI", 137, 5, CX},
    {"FibreChannel", "-TV", 137, 4, CX},
    {"FibreChannel", "-M6", 137, 3, MM},
    {"FibreChannel", "-M5", 137, 2, MM},
    {"FibreChannel", "-OM3", 137, 1, MM},
    {"FibreChannel", "-SM", 137, 0, SM},
    {"1200MB/sec", "", 138, 7, N},
    {"800MB/sec", "", 138, 6, N},
    {"???", "", 138, 5, N},
    {"400MB/sec", "", 138, 4, N},
    {"???", "", 138, 3, N},
    {"200MB/sec", "", 138, 2, N},
    {"???", "", 138, 1, N},
    {"100MB/sec", "", 138, 0, N},
};
static_assert(std::size(qsfp_transceiver_codes) == 64);

// Every row's byte lies within the base image.
constexpr bool sg_codes_in_image(const transceiver_code_row *rows, size_t n, int first)
{
    // sg_transceiver_list reads the base image at byte minus first without a check of its own, so
    // this has to hold for each row. The limit on bit keeps the shift within one byte;
    // SG_WHOLE_BYTE is -1 and passes.
    for (size_t i = 0; i < n; i++)
        if (rows[i].byte < first || rows[i].byte >= first + SG_BASE_SIZE || rows[i].bit > 7)
            return false;
    return true;
}
// The last argument has to be the same first byte that sg_codes_of returns for the table, or the
// check proves nothing about the real lookup.
static_assert(sg_codes_in_image(sfp_transceiver_codes, std::size(sfp_transceiver_codes), 0));
static_assert(sg_codes_in_image(xfp_transceiver_codes, std::size(xfp_transceiver_codes), SG_UPPER));
static_assert(sg_codes_in_image(qsfp_transceiver_codes, std::size(qsfp_transceiver_codes), SG_UPPER));

struct sg_code_table {
    const transceiver_code_row *rows;
    size_t count;
    int first;  // image byte of the base image's index 0
};

sg_code_table sg_codes_of(const element *e)
{
    // The XFP and QSFP tables number bytes from 128 while the cached base image starts at index 0.
    // Subtracting first joins the two: byte 131 is read at index 3. Any other port code gets the
    // SFP layout.
    switch (sg_port_code(e)) {
    case SG_CODE_XFP:
        return {xfp_transceiver_codes, std::size(xfp_transceiver_codes), SG_UPPER};
    case SG_CODE_QSFP:
        return {qsfp_transceiver_codes, std::size(qsfp_transceiver_codes), SG_UPPER};
    default:
        return {sfp_transceiver_codes, std::size(sfp_transceiver_codes), 0};
    }
}

// ---- helpers ------------------------------------------------------------------------------------------

const sg_eeprom_cache *sg_row_cache(element *e)
{
    // The result points into the port, so it shows whatever the cache holds at the moment of
    // reading. The element must be a port: the sg_build functions assert that, and sg_element_dump
    // tests it before it calls.
    return &to_port(e)->sg;
}

bool sg_has_tx(const element *e)
{
    // False for QSFP makes sg_fill_measurements pass over transmit power and its calibration, so
    // those columns keep what init_row left in them.
    return sg_port_code(e) != SG_CODE_QSFP;
}

int32_t sg_bit(uint8_t byte, int bit)
{
    return (byte >> bit) & 1;
}

// A two-state column: bit set 2, clear 1.
int32_t sg_bit_plus_one(uint8_t byte, int bit)
{
    return sg_bit(byte, bit) + 1;
}

float sg_cal_slope(const ddiag_block &b)
{
    // cal[0] holds the bit pattern of a float, not a number to convert: 0x3F800000 is a slope of
    // 1.0. memcpy reinterprets it without breaking the aliasing rules, and the assertion stops the
    // build should the sizes ever differ.
    float slope;
    static_assert(sizeof slope == sizeof b.cal[0]);
    memcpy(&slope, &b.cal[0], sizeof slope);
    return slope;
}

int32_t sg_cal_offset(const ddiag_block &b)
{
    // Unlike the slope, this word is an integer, so a plain cast is enough: 0xFFFFFFFE becomes -2.
    return static_cast<int32_t>(b.cal[1]);
}

void sg_col_float_text(void *row, const char *name, float value)
{
    // %f writes six decimals, so 3.5 becomes 3.500000. A huge float can need 39 digits before the
    // point, more than fits; snprintf then cuts the text but still terminates it.
    char text[SG_MEASURE_TEXT];
    snprintf(text, sizeof text, "%f", static_cast<double>(value));
    col_text(row, name, text, 0);
}

void sg_col_int(void *row, const char *name, int32_t value)
{
    // The cast keeps the bit pattern, so -1 is handed on as 0xFFFFFFFF and reads as -1 again in a
    // signed column.
    col_u32(row, name, static_cast<uint32_t>(value));
}

// ---- SffDiags measurement columns ----------------------------------------------------------------

// The columns of one quantity: its value text (or integer) and four
// thresholds, in the order low alarm, low warning, high warning, high alarm.
struct sg_diags_quantity {
    // Index into the block array of ddiag_record; this, not the position in the table, links the
    // columns to their data.
    int block;
    const char *value;
    const char *limits[4];
    bool tx;           // left alone on QSFP ports
    bool temperature;  // whole degrees instead of thousandths
};

// sg_fill_measurements pairs the limit names with the decoded limits by position alone. Two
// swapped names would put a warning into an alarm column, and the compiler would not notice.
constexpr sg_diags_quantity sg_diags_quantities[] = {
    {DDIAG_TEMPERATURE, "tqsSffDiagsTemperature",
     {"tqsSffDiagsTempLowAlarm", "tqsSffDiagsTempLowWarn", "tqsSffDiagsTempHighWarn", "tqsSffDiagsTempHighAlarm"},
     false, true},
    {DDIAG_VCC, "tqsSffDiagsVoltage",
     {"tqsSffDiagsVoltLowAlarm", "tqsSffDiagsVoltLowWarn", "tqsSffDiagsVoltHighWarn", "tqsSffDiagsVoltHighAlarm"},
     false, false},
    {DDIAG_BIAS, "tqsSffDiagsBiasCurrent",
     {"tqsSffDiagsBiasLowAlarm", "tqsSffDiagsBiasLowWarn", "tqsSffDiagsBiasHighWarn", "tqsSffDiagsBiasHighAlarm"},
     false, false},
    {DDIAG_TX_POWER, "tqsSffDiagsTxPower",
     {"tqsSffDiagsTxPowerLowAlarm", "tqsSffDiagsTxPowerLowWarn", "tqsSffDiagsTxPowerHighWarn",
      "tqsSffDiagsTxPowerHighAlarm"},
     true, false},
    {DDIAG_RX_POWER, "tqsSffDiagsRxPower",
     {"tqsSffDiagsRxPowerLowAlarm", "tqsSffDiagsRxPowerLowWarn", "tqsSffDiagsRxPowerHighWarn",
      "tqsSffDiagsRxPowerHighAlarm"},
     false, false},
};

// Slope and offset columns of the calibrated quantities.
struct sg_diags_calibration {
    int block;
    const char *slope;
    const char *offset;
    bool tx;
};

// Received power has no entry, so no slope or offset column is written for it. The order of the
// entries is free, since each names its block.
constexpr sg_diags_calibration sg_diags_calibrations[] = {
    {DDIAG_BIAS, "tqsSffDiagsBiasCurrentSlope", "tqsSffDiagsBiasCurrentOffset", false},
    {DDIAG_TX_POWER, "tqsSffDiagsTxPowerSlope", "tqsSffDiagsTxPowerOffset", true},
    {DDIAG_TEMPERATURE, "tqsSffDiagsTemperatureSlope", "tqsSffDiagsTemperatureOffset", false},
    {DDIAG_VCC, "tqsSffDiagsVoltageSlope", "tqsSffDiagsVoltageOffset", false},
};

// Capability columns: bits of one image byte, each + 1.
struct sg_diags_bit_column {
    const char *name;
    int ext_index;  // into the extended image
    int bit;
};

// Byte 92 = 0x68 has bits 3, 5 and 6 set: power measurement type, internal calibration and
// monitoring become 2, while address change and external calibration become 1.
constexpr sg_diags_bit_column sg_diags_capabilities[] = {
    {"tqsSffDiagsLROutputImplemented", SG_EXT_OPTIONS_HIGH, 0},
    {"tqsSffDiagsPowerLevelDeclaration", SG_EXT_OPTIONS_HIGH, 1},
    {"tqsSffDiagsCooledTranDeclaration", SG_EXT_OPTIONS_HIGH, 2},
    {"tqsSffDiagsAddressChangeRequired", SG_EXT_DIAG_TYPE, 2},
    {"tqsSffDiagsPowerMeasurementType", SG_EXT_DIAG_TYPE, 3},
    {"tqsSffDiagsExternallyCalibrated", SG_EXT_DIAG_TYPE, 4},
    {"tqsSffDiagsInternallyCalibrated", SG_EXT_DIAG_TYPE, 5},
    {"tqsSffDiagsDDMonitoringImplemented", SG_EXT_DIAG_TYPE, 6},
    {"tqsSffDiagsOptRateSelectControl", SG_EXT_ENHANCED, 1},
    {"tqsSffDiagsOptAppSelectControl", SG_EXT_ENHANCED, 2},
    {"tqsSffDiagsOptSoftRSControlMon", SG_EXT_ENHANCED, 3},
    {"tqsSffDiagsOptSoftRxLoSMonitoring", SG_EXT_ENHANCED, 4},
    {"tqsSffDiagsOptSoftTxFaultMonitoring", SG_EXT_ENHANCED, 5},
    {"tqsSffDiagsOptSoftTxDisable", SG_EXT_ENHANCED, 6},
    {"tqsSffDiagsOptAlarmWarningFlags", SG_EXT_ENHANCED, 7},
};

// Diagnostics byte 110, bits 0 to 7, as 0 or 1.
constexpr const char *sg_diags_states[8] = {
    "tqsSffDiagsDataReadyBarState", "tqsSffDiagsRxLosState",   "tqsSffDiagsTxFaultState",
    "tqsSffDiagsSoftRateSelect",    "tqsSffDiagsRateSelectState0", "tqsSffDiagsRS1State",
    "tqsSffDiagsSoftTxDisableSelect", "tqsSffDiagsTxDisableState",
};

// A null record means that nothing was decoded: text columns then read N/A and integer ones -1, so
// old or random numbers never reach the row. The transmit entries of a QSFP port are skipped
// before that choice is made and get neither.
void sg_fill_measurements(element *e, void *row, const ddiag_record *r)
{
    bool has_tx = sg_has_tx(e);
    for (const sg_diags_quantity &q : sg_diags_quantities) {
        if (q.tx && !has_tx)
            continue;
        if (!r) {
            // Temperature is the one value column that holds an integer, so it cannot take the N/A
            // text.
            if (q.temperature)
                sg_col_int(row, q.value, SG_NO_MEASUREMENT);
            else
                col_text(row, q.value, SG_NA, 0);
            for (const char *limit : q.limits)
                sg_col_int(row, limit, SG_NO_MEASUREMENT);
            continue;
        }
        const ddiag_block &b = r->block[q.block];
        // This order has to match the limit names in sg_diags_quantities, because the loops below
        // join the two by index.
        const float limits[4] = {b.low_alarm, b.low_warning, b.high_warning, b.high_alarm};
        if (q.temperature) {
            // Whole degrees come from dropping the fraction: 36.9 gives 36, and -0.5 gives 0.
            sg_col_int(row, q.value, sg_float_to_int(b.value));
            for (int i = 0; i < 4; i++)
                sg_col_int(row, q.limits[i], sg_float_to_int(limits[i]));
            continue;
        }
        // A negative supply voltage or bias current is shown as 0.000000, while the two powers
        // keep their sign. Only the value is raised to zero; the limits go out as decoded.
        bool never_negative = q.block == DDIAG_VCC || q.block == DDIAG_BIAS;
        sg_col_float_text(row, q.value, never_negative && b.value < 0.0f ? 0.0f : b.value);
        // Limits are integers in thousandths although the value beside them is text in full units:
        // a limit of 3.5 is stored as 3500.
        for (int i = 0; i < 4; i++)
            sg_col_int(row, q.limits[i], float_to_milli_int(limits[i]));
    }
    for (const sg_diags_calibration &k : sg_diags_calibrations) {
        if (k.tx && !has_tx)
            continue;
        if (!r) {
            col_text(row, k.slope, SG_NA, 0);
            sg_col_int(row, k.offset, SG_NO_MEASUREMENT);
            continue;
        }
        sg_col_float_text(row, k.slope, sg_cal_slope(r->block[k.block]));
        sg_col_int(row, k.offset, sg_cal_offset(r->block[k.block]));
    }
}

// ---- dump ---------------------------------------------------------------------------------------------

const char *sg_dd_state_name(uint8_t dd_ok)
{
    static constexpr const char *names[] = {"not supported", "supported", "valid", "ready"};
    return dd_ok < std::size(names) ? names[dd_ok] : "???";
}

void sg_dump_limits(sbuf *buf, const ddiag_block &b)
{
    // The text is printed through %s and never used as the format itself, so a percent sign in it
    // would do no harm.
    char text[128];
    sg_format_limits(&b, text, sizeof text);
    sbprintf(buf, "%s", text);
}

// " AL WL WH AH" of one quantity: low conditions on the even bits of its
// mask, high ones on the odd bits.
void sg_dump_flag_row(sbuf *buf, uint8_t alarm, uint8_t warning, uint8_t mask)
{
    // Each quantity owns two neighbouring bits, and the mask hides those of the others in the same
    // byte. With mask 0xC0, alarm byte 0x40 prints AL and warning byte 0x80 prints WH. An unset
    // flag prints two blanks, which keeps the four columns in line.
    constexpr uint8_t EVEN = 0x55, ODD = 0xAA;
    const char *blank = "  ";
    sbprintf(buf, " %s %s %s %s\n", (alarm & mask & EVEN) ? "AL" : blank, (warning & mask & EVEN) ? "WL" : blank,
             (warning & mask & ODD) ? "WH" : blank, (alarm & mask & ODD) ? "AH" : blank);
}

}  // namespace

// ---- conversions ----------------------------------------------------------------------------------------

int32_t sg_float_to_int(float value)
{
    // Minus infinity has a code of its own and must be tested first, since the range check below
    // would turn it into SG_NO_VALUE. That is what happens to plus infinity.
    if (std::isinf(value) && value < 0.0f)
        return static_cast<int32_t>(SG_MINUS_INFINITY);
    // Calibration constants come from the EEPROM: NaN and huge values never
    // reach the cast.
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return static_cast<int32_t>(SG_NO_VALUE);
    // Truncates toward zero. The value now lies between -2147483648 and just below 2147483648,
    // where the conversion is defined. The check above is a negated range test because comparisons
    // with NaN are false, so NaN fails it too.
    return static_cast<int32_t>(value);
}

int32_t float_to_milli_int(float value)
{
    // 1.5 becomes 1500. The range check applies after scaling, so values from about 2147483.6
    // upwards give SG_NO_VALUE. Minus infinity survives the multiplication and keeps its code.
    return sg_float_to_int(value * SG_MILLI);
}

// ---- transceiver codes ----------------------------------------------------------------------------------

void sg_transceiver_list(element *e, int32_t *medium, sbuf *text)
{
    // Either output may be null: sg_element_dump asks for the text alone, and a caller that wants
    // only the medium can leave out the buffer.
    const sg_eeprom_cache *c = sg_row_cache(e);
    sg_code_table t = sg_codes_of(e);
    // The proposal is the first medium that a matching row names, and conflict records that a
    // later row named another. The flag is never cleared, so a third row that agrees with the
    // first cannot undo it.
    int32_t proposal = SG_MEDIUM_NONE;
    bool conflict = false;
    bool first = true;
    for (size_t i = 0; i < t.count; i++) {
        const transceiver_code_row &r = t.rows[i];
        uint8_t byte = c->base[r.byte - t.first];
        // Whole-byte rows need their own test, because their bit of -1 is not a valid shift count.
        if (r.bit == SG_WHOLE_BYTE ? byte == 0 : !(byte & (1u << r.bit)))
            continue;
        if (text) {
            sbprintf(text, "%s%s%s", first ? "" : ", ", r.prefix, r.suffix);
            first = false;
        }
        if (r.medium == SG_MEDIUM_NONE)
            continue;
        if (proposal == SG_MEDIUM_NONE)
            proposal = r.medium;
        else if (proposal != r.medium)
            conflict = true;
    }
    // Without any vote the caller's value stays as it was; contradicting votes overwrite it with
    // SG_MEDIUM_NONE. If only SFP byte 6 is set, 0x21 gives multimode from both rows, while 0x09
    // matches 1000Base-T and 1000Base-SX, twisted pair against multimode, and gives
    // SG_MEDIUM_NONE.
    if (medium && proposal != SG_MEDIUM_NONE)
        *medium = conflict ? SG_MEDIUM_NONE : proposal;
}

// ---- rows -------------------------------------------------------------------------------------------------

void sg_build_msa_row(element *e, SffMsaRow *row)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    init_row(SG_TABLE_SFF_MSA, row, 0);
    const sg_eeprom_cache *c = sg_row_cache(e);
    const uint8_t *b = c->base, *x = c->ext;
    col_u32(row, "tqsSffMsaPhysicalIfIndex", element_ifindex(e));
    // Identifier, connector and encoding are stored one above the image byte, so byte value 3
    // becomes 4. The extended identifier and the bit rates are stored as read.
    col_u32(row, "tqsSffMsaIdentifier", b[SG_ID] + 1u);
    col_u32(row, "tqsSffMsaExtIdentifier", b[SG_EXT_ID]);
    col_u32(row, "tqsSffMsaOpticalConnector", b[SG_CONNECTOR] + 1u);
    MIB_OctetString *codes = col_octets(row, "tqsSffMsaTransceiverCodes");
    // The length is cleared first, so the column stays empty rather than partly filled when its
    // buffer cannot take all eight bytes.
    codes->cur_len = 0;
    if (codes->max_len >= SG_CODES_SIZE) {
        memcpy(codes->data, b + SG_CODES, SG_CODES_SIZE);
        codes->cur_len = SG_CODES_SIZE;
    }
    col_u32(row, "tqsSffMsaSerialEncoding", b[SG_ENCODING] + 1u);
    col_u32(row, "tqsSffMsaNominalBitRate", b[SG_BIT_RATE]);
    // The names follow the byte order from byte 14 on; the loop pairs them by position.
    static constexpr const char *lengths[SG_LENGTHS_COUNT] = {
        "tqsSffMsaLinkLengthSmfKm", "tqsSffMsaLinkLengthSmf100m", "tqsSffMsaLinkLengthMmf10m",
        "tqsSffMsaLinkLength625Mmf10m", "tqsSffMsaCopperLinkLength"};
    // On a DWDM module bytes 14 to 17 hold the low byte of the reach, the case temperatures and
    // the supply current, which sg_build_wdm_row reads. They are no lengths, so all five columns
    // become 0.
    for (int i = 0; i < SG_LENGTHS_COUNT; i++)
        col_u32(row, lengths[i], b[SG_ID] == SG_ID_DWDM ? 0u : b[SG_LENGTHS + i]);
    char text[SG_WAVELENGTH_TEXT];
    sg_port_get_vendor_info(e, text, sizeof text);
    col_text(row, "tqsSffMsaVendorName", text, 0);
    MIB_OctetString *oui = col_octets(row, "tqsSffMsaVendorOUI");
    oui->cur_len = 0;
    // More than 2 means room for all three OUI bytes; otherwise the column stays empty.
    if (oui->max_len > 2) {
        memcpy(oui->data, b + SG_OUI, SG_OUI_SIZE);
        oui->cur_len = SG_OUI_SIZE;
    }
    sg_field_text(e, sg_field::part, text, sizeof text);
    col_text(row, "tqsSffMsaVendorPartNumber", text, 0);
    sg_field_text(e, sg_field::revision, text, sizeof text);
    col_text(row, "tqsSffMsaVendorRevision", text, 0);
    // This reports the verdict stored in the cache, whereas sg_element_dump calculates the sum
    // again.
    col_u32(row, "tqsSffMsaBaseChecksumMatch", c->base_sum_ok ? SG_YES : SG_NO);
    static constexpr const char *options[] = {"tqsSffMsaLossOfSignalImplemented", "tqsSffMsaLossOfSignalInverted",
                                              "tqsSffMsaTxFault", "tqsSffMsaTxDisable"};
    // Bits 1 to 4 go out as plain 0 or 1, but the rate select column after them is two-state. Byte
    // 65 = 0x1A gives 1, 0, 1, 1 and then 1 for a clear bit 5.
    for (int i = 0; i < 4; i++)
        sg_col_int(row, options[i], sg_bit(x[SG_EXT_OPTIONS], i + 1));
    col_u32(row, "tqsSffMsaRateSelectImplemented", sg_bit_plus_one(x[SG_EXT_OPTIONS], 5));
    col_u32(row, "tqsSffMsaMaxBitRate", x[SG_EXT_MARGIN_MAX]);
    col_u32(row, "tqsSffMsaMinBitRate", x[SG_EXT_MARGIN_MIN]);
    sg_port_get_serial_number(e, text, sizeof text);
    col_text(row, "tqsSffMsaVendorSerialNumber", text, 0);
    sg_field_text(e, sg_field::date, text, sizeof text);
    col_text(row, "tqsSffMsaVendorDateCode", text, 0);
    col_u32(row, "tqsSffMsaExtChecksumMatch", c->ext_sum_ok ? SG_YES : SG_NO);
}

void sg_build_wdm_row(element *e, SffWdmRow *row)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    init_row(SG_TABLE_SFF_WDM, row, 0);
    const uint8_t *b = sg_row_cache(e)->base;
    // Byte 1 packs three classes, each stored one higher than read: 0x16 gives power class 2,
    // temperature class 3 and WDM class 2.
    uint8_t classes = b[SG_EXT_ID], features = b[SG_WDM_FEATURES];
    col_u32(row, "tqsSffWdmClassOfPower", ((classes & SG_WDM_POWER_MASK) >> SG_WDM_POWER_SHIFT) + 1u);
    col_u32(row, "tqsSffWdmClassOfTemperature", (classes & SG_WDM_TEMP_MASK) + 1u);
    col_u32(row, "tqsSffWdmClassOfWdm", ((classes & SG_WDM_CLASS_MASK) >> SG_WDM_CLASS_SHIFT) + 1u);
    // Two bytes with the high one first: 0x00 0x50 is a reach of 80.
    col_u32(row, "tqsSffWdmOpticalReach", get_be16(b + SG_WDM_REACH));
    // Case temperatures are signed bytes. Without the int8_t cast 0xFB would come out as 251
    // instead of -5.
    sg_col_int(row, "tqsSffWdmMaxCaseTemperature", static_cast<int8_t>(b[SG_WDM_CASE_MAX]));
    sg_col_int(row, "tqsSffWdmMinCaseTemperature", static_cast<int8_t>(b[SG_WDM_CASE_MIN]));
    col_u32(row, "tqsSffWdmMaxSupplyCurrent", b[SG_WDM_CURRENT]);
    // Byte 19 holds the channel count in its low six bits and the spacing in the top two: 0x68
    // gives 40 channels and spacing value 3, which is ghz100.
    col_u32(row, "tqsSffWdmNumberOfChannels", b[SG_WDM_CHANNELS] & SG_WDM_CHANNELS_MASK);
    sg_col_int(row, "tqsSffWdmChannelSpacing", sg_wdm_spacing[b[SG_WDM_CHANNELS] >> SG_WDM_SPACING_SHIFT]);
    col_u32(row, "tqsSffWdmVariableDecisionThreshold", sg_bit_plus_one(features, 0));
    col_u32(row, "tqsSffWdmWavelengthMonitorType", sg_bit_plus_one(features, 1));
    col_u32(row, "tqsSffWdmExtTransmitPowerType", sg_bit_plus_one(features, 2));
    col_u32(row, "tqsSffWdmVariableOpticalAttenuator", sg_bit_plus_one(features, 3));
    // Raw values 0 to 3 move up by one, and 4 to 7 all become SG_WDM_PILOT_ENHANCED: 0x20 is raw 2
    // and gives 3, 0x60 is raw 6 and gives 5.
    int pilot = (features & SG_WDM_PILOT_MASK) >> SG_WDM_PILOT_SHIFT;
    sg_col_int(row, "tqsSffWdmPilotToneFunctionality", pilot < 4 ? pilot + 1 : SG_WDM_PILOT_ENHANCED);
    col_u32(row, "tqsSffWdmOptionalInterruptPin", sg_bit_plus_one(features, 7));
    char text[SG_WAVELENGTH_TEXT];
    sg_port_get_wavelength_x(e, text, sizeof text);
    col_text(row, "tqsSffWdmLaserWavelength", text, 0);
}

void sg_build_diags_row(element *e, SffDiagsRow *row)
{
    SB_ASSERT(e->type == ELEMENT_PORT);
    // The record holds no usable data until decoding succeeds. After a failure a null pointer is
    // passed on in its place, so nothing reads it and the row is still built.
    ddiag_record record;
    bool decoded = sg_decode_ddiag(e, &record) != 0;
    sg_fill_diags_row(e, row, decoded ? &record : nullptr);
}

void sg_fill_diags_row(element *e, SffDiagsRow *row, const ddiag_record *record)
{
    // Two sources feed this row: the cached images give the capability and state columns, the
    // record gives the measurements. The cached part is therefore filled even when the record is
    // null. The element type is not checked here, so the caller must pass a port.
    init_row(SG_TABLE_SFF_DIAGS, row, 0);
    const sg_eeprom_cache *c = sg_row_cache(e);
    const uint8_t *b = c->base, *x = c->ext, *d = c->diag;
    col_u32(row, "tqsSffDiagsRateIdentifier", b[SG_RATE_ID] + 1u);
    col_u32(row, "tqsSffDiagsLinkLengthOm3", b[SG_LENGTH_OM3]);
    col_u32(row, "tqsSffDiagsLaserWavelength", get_be16(b + SG_LASER_WAVELENGTH));
    for (const sg_diags_bit_column &k : sg_diags_capabilities)
        col_u32(row, k.name, sg_bit_plus_one(x[k.ext_index], k.bit));
    col_u32(row, "tqsSffDiags8472Compliance", x[SG_EXT_COMPLIANCE] + 1u);
    sg_fill_measurements(e, row, record);
    // These states hold 0 or 1, whereas the capability columns above and the byte 118 columns
    // below hold 1 or 2.
    for (int bit = 0; bit < 8; bit++)
        sg_col_int(row, sg_diags_states[bit], sg_bit(d[SG_DIAG_STATUS], bit));
    col_u32(row, "tqsSffDiagsPowerLevelSelect", sg_bit_plus_one(d[SG_DIAG_EXT_CONTROL], 0));
    col_u32(row, "tqsSffDiagsPowerLevelOpState", sg_bit_plus_one(d[SG_DIAG_EXT_CONTROL], 1));
    col_u32(row, "tqsSffDiagsSoftRSSelect", sg_bit_plus_one(d[SG_DIAG_EXT_CONTROL], 3));
}

// ---- dump ---------------------------------------------------------------------------------------------------

void sg_dump_ddiag(element *e, const ddiag_record *r, sbuf *buf)
{
    // Ties a quantity to its decoded block and to its two flag bits. One mask serves both the
    // alarm and the warning byte, since the two share a layout: byte 0 holds four quantities, and
    // received power has the top bits of byte 1.
    struct line {
        const char *label;
        int block;
        int flag_byte;
        uint8_t mask;
    };
    static constexpr line lines[] = {
        {"Temp: ", DDIAG_TEMPERATURE, 0, 0xC0}, {" VCC: ", DDIAG_VCC, 0, 0x30}, {"Bias: ", DDIAG_BIAS, 0, 0x0C},
        {"  Tx: ", DDIAG_TX_POWER, 0, 0x03},     {"  Rx: ", DDIAG_RX_POWER, 1, 0xC0},
    };
    sbprintf(buf, "Digital Diagnostics:\n");
    // Either summary line appears only when at least one bit of its two flag bytes is set.
    if (r->alarm[0] || r->alarm[1])
        sbprintf(buf, "  Alarm: %02x%02x\n", r->alarm[0], r->alarm[1]);
    if (r->warning[0] || r->warning[1])
        sbprintf(buf, "Warning: %02x%02x\n", r->warning[0], r->warning[1]);
    sbprintf(buf, "       Low: Alarm/Warn      [  value ]  High: Warn/Alarm     AL WL WH AH\n");
    for (const line &l : lines) {
        if (l.block != DDIAG_TX_POWER || sg_has_tx(e)) {
            sbprintf(buf, "%s", l.label);
            sg_dump_limits(buf, r->block[l.block]);
        }
        sg_dump_flag_row(buf, r->alarm[l.flag_byte], r->warning[l.flag_byte], l.mask);
    }
    // The auxiliary quantities below are printed for XFP ports only.
    if (sg_port_code(e) != SG_CODE_XFP)
        return;
    const sg_eeprom_cache *c = sg_row_cache(e);
    struct aux {
        const char *label;
        int type;
        int raw_at;
        int block;
        uint8_t mask;
    };
    // Built at run time because the types come from the module: byte 222 = 0x61 makes Aux1 type 6
    // and Aux2 type 1. A quantity of type 0 is left out of the dump.
    const aux auxes[] = {
        {"Aux1", c->ext[SG_EXT_AUX_TYPES] >> SG_AUX1_TYPE_SHIFT, SG_XFP_AUX1, DDIAG_AUX1, 0x30},
        {"Aux2", c->ext[SG_EXT_AUX_TYPES] & SG_AUX2_TYPE_MASK, SG_XFP_AUX2, DDIAG_AUX2, 0x0C},
    };
    for (const aux &a : auxes) {
        if (a.type == 0)
            continue;
        // The raw reading comes from the cached image and the converted value from the record.
        // Printing both lets a reader tell a bad conversion from a bad reading.
        uint16_t raw = get_be16(c->diag + a.raw_at);
        sbprintf(buf, "%s: %s (%d): 0x%02x (%d) -> %f\n", a.label, xfp_aux_source_name(a.type), a.type, raw, raw,
                 static_cast<double>(r->block[a.block].value));
        sbprintf(buf, "%s: ", a.label);
        sg_dump_limits(buf, r->block[a.block]);
        sg_dump_flag_row(buf, r->alarm[1], r->warning[1], a.mask);
    }
}

void sg_element_dump(element *e, sbuf *buf, int verbosity)
{
    // The general dump runs for each element at any verbosity. The pluggable part needs a
    // verbosity of at least 2 and a port; the type test must come before sg_row_cache, which
    // treats the element as one.
    element_dump(e, buf, verbosity);
    if (verbosity <= 1 || e->type != ELEMENT_PORT)
        return;
    const sg_eeprom_cache *c = sg_row_cache(e);
    // Shifts the addresses shown in the hex dumps to 128 and up, while the cache offsets stay the
    // same. Further down it also decides whether a diagnostics checksum can be shown.
    bool upper = sg_upper_page_kind(e);
    uint32_t from = upper ? SG_UPPER : 0;
    sbprintf(buf, "%splugged in, i2c %ssupported, digital diagnostics %s\n", c->present ? "" : "not ",
             c->i2c ? "" : "not ", sg_dd_state_name(c->dd_ok));
    if (c->present) {
        sbprintf(buf, "ext DiagType/Option: %02x/%02x\n", c->ext[SG_EXT_DIAG_TYPE], c->ext[SG_EXT_ENHANCED]);
        hexdump(buf, "std eeprom data", from, c->base, SG_BASE_SIZE);
        hexdump(buf, "ext eeprom data", from + SG_BASE_SIZE, c->ext, SG_EXT_SIZE);
        hexdump(buf, "vendor eeprom data", from + SG_BASE_SIZE + SG_EXT_SIZE, c->vendor, SG_VENDOR_SIZE);
        // Calculated afresh over the bytes in front of each check byte, index 63 of the base and
        // 31 of the extended image, so that the dump can show both numbers and not just a verdict.
        uint8_t base_sum = sg_checksum(c->base, SG_BASE_SUM), ext_sum = sg_checksum(c->ext, SG_EXT_SUM);
        sbprintf(buf, "[std_ok %d (sum %02x/%02x %s) ext_ok %d (sum %02x/%02x %s) vendor_ok %d]\n", c->std_ok, base_sum,
                 c->base[SG_BASE_SUM], base_sum == c->base[SG_BASE_SUM] ? "ok" : "bad", c->ext_ok, ext_sum,
                 c->ext[SG_EXT_SUM], ext_sum == c->ext[SG_EXT_SUM] ? "ok" : "bad", c->vendor_ok);
        sbprintf(buf, "Transceiver types:\n ");
        sg_transceiver_list(e, nullptr, buf);
        sbprintf(buf, "\n");
        // Both tests are needed: an ordinary module has no quirk record, and a record may come
        // without a dump hook.
        if (c->quirk && c->quirk->dump)
            c->quirk->dump(e, buf, verbosity);
    }
    // The raw diagnostics image is shown in this one state only, and it does not depend on the
    // presence test above.
    if (c->dd_ok == SG_DD_VALID) {
        hexdump(buf, "dd eeprom static data", 0, c->diag, SG_DIAG_STATIC_SIZE);
        if (!upper) {
            uint8_t sum = sg_checksum(c->diag, SG_DIAG_SUM);
            sbprintf(buf, "[dd_ok %d (sum %02x/%02x %s)]\n", c->dd_ok, sum, c->diag[SG_DIAG_SUM],
                     sum == c->diag[SG_DIAG_SUM] ? "ok" : "bad");
            // Only the tunable bytes of the user page are kept.
            if (sg_port_code(e) == SG_CODE_SFP && c->base[SG_ID] == SG_ID_TUNABLE)
                hexdump(buf, "user writable data", SG_UPPER, c->tunable, SG_TUNABLE_SIZE);
        } else {
            sbprintf(buf, "no dd cksum available\n");
        }
        // Pointer and printed address both start at 96, so the addresses shown match the positions
        // defined above, such as 110 for the status byte.
        hexdump(buf, "dd eeprom dyn data", SG_DIAG_DYNAMIC, c->diag + SG_DIAG_DYNAMIC, SG_DIAG_SIZE - SG_DIAG_DYNAMIC);
    }
    // Decoding is tried whatever dd_ok says; the return value alone decides, and the record is
    // read only after success.
    ddiag_record record;
    if (sg_decode_ddiag(e, &record))
        sg_dump_ddiag(e, &record, buf);
}
