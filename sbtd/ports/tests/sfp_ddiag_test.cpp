// Pluggable diagnostics: the image decode and its port-table numbers as
// pure functions, getDDiag and the port table writer on a port whose cache
// the test fills, and the threshold traps through the pluggable port poll
// against the kit.
#include "sbtd/ports/sfp_ddiag.h"

#include "cage_card.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/table_rows.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/csl/write_table.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/traps/traps.h"
#include "libhearth/byteorder.h"
#include "libtagtree/tablecache.h"
#include "libtagtree/tagtree.h"
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"
#include "testlog.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace cagecard;

constexpr uint8_t DIAG_IMPLEMENTED = 0x40, EXT_CALIBRATED = 0x10;  // A0h 92
constexpr uint8_t FLAGS_IMPLEMENTED = 0x80;                        // A0h 93

// Writes the value high byte first through put_be16, the order the module images use, so a test
// can give a word as it reads in hex. The byte at position at and the one after it must lie inside
// the image.
void put16(uint8_t *image, int at, uint16_t v)
{
    put_be16(image + at, v);
}

// An SFP port's cache with a current diagnostics image of zeros.
sg_eeprom_cache sfp_cache(bool ext_cal = false, bool flags = true)
{
    // Value initialisation zeroes the whole cache, so limits, calibration words, flags and
    // report_once start at 0 and a test sets just what it needs.
    sg_eeprom_cache c{};
    // ext holds the A0h bytes from 64 on, so byte 92 is ext[28] and byte 93 is ext[29].
    c.ext[92 - 64] = static_cast<uint8_t>(DIAG_IMPLEMENTED | (ext_cal ? EXT_CALIBRATED : 0));
    c.ext[93 - 64] = flags ? FLAGS_IMPLEMENTED : 0;
    // Without this state the decode counts the image as not current: sg_decode_ddiag returns 0 for
    // SG_DD_SUPPORTED, as a later test checks.
    c.dd_ok = SG_DD_VALID;
    return c;
}

// The port-table field of a block as the row holds it.
uint32_t shown(const ddiag_result &r, int block)
{
    // Signed fields are cast so that one uint32_t can hold any expected column: -40000 compares as
    // 0xFFFF63C0. The default branch takes each other block number for Rx power, so callers pass
    // one of the five blocks with a column, not an auxiliary one.
    switch (block) {
    case DDIAG_TEMPERATURE:
        return static_cast<uint32_t>(r.temperature);
    case DDIAG_VCC:
        return r.volts;
    case DDIAG_BIAS:
        return r.bias;
    case DDIAG_TX_POWER:
        return static_cast<uint32_t>(r.tx_power);
    default:
        return static_cast<uint32_t>(r.rx_power);
    }
}

void expect_float(float want, float got)
{
    // NaN is unequal to itself and needs its own test. An infinity is compared exactly, so its
    // sign counts. Finite values go through the tolerant float comparison, because results such as
    // 3.3 have no exact binary form.
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << got;
    else if (std::isinf(want))
        EXPECT_EQ(want, got);
    else
        EXPECT_FLOAT_EQ(want, got);
}

// ---- the decode as pure functions ------------------------------------------------------------

TEST(SgDdiagImage, GoldenValuesAndTheirColumns)
{
    struct Case {
        const char *name;
        bool ext_cal;
        int block, pos;
        uint16_t raw;
        // Each word is the bit pattern of a single precision float, stored big-endian: 0x3F800000
        // is 1.0, 0x461C3C00 is 9999.0 and 0x7FC00000 is a NaN.
        std::vector<std::pair<int, uint32_t>> words;  // 32-bit calibration words at A2h positions
        // Slopes and offsets of the linear calibration. A slope is unsigned 8.8 fixed point, so
        // 0x0200 is 2.0. An offset is a signed count of raw units, so 0xFF9C is -100.
        std::vector<std::pair<int, uint16_t>> halves;
        float value;
        // Whole degrees, millivolts, microamperes or thousandths of a dBm, depending on the block,
        // while value is in degrees, volts, milliamperes or dBm.
        uint32_t column;
    };
    const float nan = std::nanf("");
    // Temperature counts 1/256 degree: 0x1980 is 6528 / 256 = 25.5, and the column drops the
    // fraction. Supply counts 100 uV, bias 2 uA, power 0.1 uW, so Rx 1 is 0.0001 mW or -40 dBm.
    // External bias is 1050 * 2.0 - 100 = 2000 counts, or 4 mA. External Rx is 1 * 1.0 + 9999 =
    // 10000 counts, or 0 dBm. The supply of 10 counts with offset -256 comes to -246 and is held
    // at 0.
    const Case cases[] = {
        {"temperature 0x1980", false, DDIAG_TEMPERATURE, 96, 0x1980, {}, {}, 25.5f, 25},
        {"temperature 0xFF00 is signed", false, DDIAG_TEMPERATURE, 96, 0xFF00, {}, {}, -1.0f, 0xFFFFFFFFu},
        {"supply 33000: the float 3.3 shows as 3300 mV", false, DDIAG_VCC, 98, 33000, {}, {}, 3.3f, 3300},
        {"bias 3000", false, DDIAG_BIAS, 100, 3000, {}, {}, 6.0f, 6000},
        {"Tx 10000 is 1 mW", false, DDIAG_TX_POWER, 102, 10000, {}, {}, 0.0f, 0},
        {"Rx 10000 is 1 mW", false, DDIAG_RX_POWER, 104, 10000, {}, {}, 0.0f, 0},
        {"Rx 1", false, DDIAG_RX_POWER, 104, 1, {}, {}, -40.0f, static_cast<uint32_t>(-40000)},
        {"Rx 0 is no light", false, DDIAG_RX_POWER, 104, 0, {}, {}, -INFINITY, DDIAG_MINUS_INFINITY},
        {"external bias slope 2.0, offset -100", true, DDIAG_BIAS, 100, 1050, {}, {{76, 0x0200}, {78, 0xFF9C}},
         4.0f, 4000},
        {"external temperature offset", true, DDIAG_TEMPERATURE, 96, 0x1980, {}, {{84, 0x0100}, {86, 0x0100}},
         26.5f, 26},
        {"external Rx_PWR(1) 1.0 is the internal scale", true, DDIAG_RX_POWER, 104, 10000,
         {{68, 0x3F800000}, {72, 0}}, {}, 0.0f, 0},
        {"external Rx_PWR(0) 9999 adds to the reading", true, DDIAG_RX_POWER, 104, 1,
         {{68, 0x3F800000}, {72, 0x461C3C00}}, {}, 0.0f, 0},
        {"a NaN Rx_PWR is unknown", true, DDIAG_RX_POWER, 104, 10000, {{68, 0x7FC00000}}, {}, nan, DDIAG_NO_VALUE},
        {"an Rx_PWR that overflows is unknown", true, DDIAG_RX_POWER, 104, 10000, {{68, 0x7F7FFFFF}}, {},
         INFINITY, DDIAG_NO_VALUE},
        {"a zero slope without light", true, DDIAG_TX_POWER, 102, 500, {}, {{80, 0}}, -INFINITY,
         DDIAG_MINUS_INFINITY},
        {"a negative supply shows 0", true, DDIAG_VCC, 98, 10, {}, {{88, 0x0100}, {90, 0xFF00}}, 0.0f, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh cache for each case keeps the calibration words of one case from leaking into
        // the next.
        sg_eeprom_cache c = sfp_cache(k.ext_cal);
        put16(c.diag, k.pos, k.raw);
        for (auto [at, v] : k.words)
            put_be32(c.diag + at, v);
        for (auto [at, v] : k.halves)
            put16(c.diag, at, v);
        ddiag_record r;
        // The return value also covers the order of the temperature limits. Here all four are
        // zero, and equal limits pass.
        EXPECT_TRUE(sg_decode_images(sg_dd_layout::sfp, 1, &c, &r));
        EXPECT_EQ(k.ext_cal ? 1u : 0u, r.ext_calibrated);
        expect_float(k.value, r.block[k.block].value);
        ddiag_result out{};
        // The second argument asks for the Tx columns as well; the QSFP test passes false and
        // finds its preset Tx values untouched.
        sg_ddiag_numbers(&r, true, &out);
        EXPECT_EQ(k.column, shown(out, k.block));
        // The status follows the flag bytes, which are zero here, and not the values: even the NaN
        // case, whose column is DDIAG_NO_VALUE, reports DDIAG_OK.
        EXPECT_EQ(DDIAG_OK, out.status);
    }
}

TEST(SgDdiagImage, QsfpLaneTwoReadsItsOwnWordsAndNibblesAndLeavesTx)
{
    sg_eeprom_cache c{};
    c.dd_ok = SG_DD_VALID;
    // Rx words start at 34 and bias words at 42, two bytes for each lane. The lane 1 words hold
    // other values on purpose: reading them by mistake would give -40 dBm and 0.2 mA in place of 0
    // dBm and 6 mA.
    put16(c.diag, 34, 1);       // lane 1
    put16(c.diag, 36, 10000);   // lane 2
    put16(c.diag, 42, 100);
    put16(c.diag, 44, 3000);
    // Two lanes share a flag byte, lane 1 in the high nibble and lane 2 in the low one. The full
    // high nibble would raise every level of lane 1, so a decode that took the wrong half would
    // show up in the alarm and warning bytes below.
    c.diag[9] = 0xF4;           // lane 2 Rx: low alarm
    c.diag[11] = 0xF1;          // lane 2 bias: low warning
    put16(c.qsfp_thresh, 0, 0x4600);  // page 03h byte 128: temperature high alarm
    ddiag_record r;
    // Port 6 maps to lane 2 here, as the values checked below show.
    EXPECT_TRUE(sg_decode_images(sg_dd_layout::qsfp, sg_qsfp_lane(6), &c, &r));
    EXPECT_EQ(1u, r.flags_implemented);
    EXPECT_FLOAT_EQ(0.0f, r.block[DDIAG_RX_POWER].value);
    EXPECT_FLOAT_EQ(6.0f, r.block[DDIAG_BIAS].value);
    EXPECT_FLOAT_EQ(70.0f, r.block[DDIAG_TEMPERATURE].high_alarm);
    // The decode repacks the lane's nibbles into the flag layout of an SFP: Rx low alarm 0x4
    // becomes bit 0x40 of the second alarm byte, and bias low warning 0x1 becomes bit 0x04 of the
    // first warning byte. The text and level code can then treat each module kind alike.
    EXPECT_EQ(0x00, r.alarm[0]);
    EXPECT_EQ(0x40, r.alarm[1]);
    EXPECT_EQ(0x04, r.warning[0]);
    EXPECT_EQ(0x00, r.warning[1]);
    ddiag_result out{};
    // Values the decode would not produce, so that a write to the Tx fields would be noticed.
    out.tx_power = 1234;
    out.tx_power_level = DDIAG_LEVEL_NOT_SUPPORTED;
    sg_ddiag_numbers(&r, false, &out);
    EXPECT_EQ(1234, out.tx_power);
    EXPECT_EQ(DDIAG_LEVEL_NOT_SUPPORTED, out.tx_power_level);
    EXPECT_EQ(DDIAG_LEVEL_LOW_ALARM, out.rx_power_level);
    EXPECT_EQ(DDIAG_LEVEL_LOW_WARNING, out.bias_level);
    EXPECT_EQ(6000u, out.bias);
    // Bias has just a warning, but the Rx alarm decides the status of the whole port.
    EXPECT_EQ(DDIAG_ALARM, out.status);
}

TEST(SgDdiagImage, XfpSupplyAuxiliaryStandsInForTheSupplyVoltage)
{
    sg_eeprom_cache c{};
    c.dd_ok = SG_DD_VALID;
    // For an XFP, ext starts at byte 192 of the upper page. Byte 222 holds the two auxiliary
    // types, auxiliary 1 in the high nibble and auxiliary 2 in the low one, so 0x90 means type 9
    // and type 0.
    c.ext[222 - 192] = 0x90;     // auxiliary 1: -5.2 V supply
    put16(c.diag, 98, 33000);   // the supply word, replaced
    put16(c.diag, 106, 52000);
    put16(c.diag, 42, 55000);   // auxiliary 1 high alarm
    // These two bits are where an SFP keeps its supply flags. They must be dropped before the
    // auxiliary's flags are copied there, or the supply would show a low alarm too and alarm[0]
    // would be 0x30 instead of 0x20.
    c.diag[80] = 0x30;          // reserved in an XFP
    c.diag[81] = 0x23;          // auxiliary 1 high alarm, reserved bits
    ddiag_record r;
    EXPECT_TRUE(sg_decode_images(sg_dd_layout::xfp, 1, &c, &r));
    EXPECT_FLOAT_EQ(-5.2f, r.block[DDIAG_AUX1].value);
    EXPECT_FLOAT_EQ(-5.2f, r.block[DDIAG_VCC].value);
    EXPECT_FLOAT_EQ(5.5f, r.block[DDIAG_VCC].high_alarm);
    EXPECT_EQ(0x20, r.alarm[0]);
    EXPECT_EQ(0x20, r.alarm[1]);
    ddiag_result out{};
    sg_ddiag_numbers(&r, true, &out);
    // The column is unsigned, so a negative supply shows as 0 mV, while its level still reports
    // the alarm.
    EXPECT_EQ(0u, out.volts);
    EXPECT_EQ(DDIAG_LEVEL_HIGH_ALARM, out.volts_level);
    char text[DD_ALARM_TEXT_SIZE];
    // The flag is set both as supply and as auxiliary 1; the supply is looked at first and gives
    // the text.
    EXPECT_TRUE(sg_alarm_text(r.alarm, 0x90, text));
    EXPECT_STREQ("VCC Too High", text);

    // Auxiliary 2 as the supply: its flags move up to the supply's bits.
    c.ext[222 - 192] = 0x47;
    // Low alarm of auxiliary 2. Shifted left by two bits, 0x04 becomes 0x10, the supply's low
    // alarm. The reserved 0x30 is still in byte 80 and must not add to it.
    c.diag[81] = 0x04;
    put16(c.diag, 108, 33000);
    // The word that was a voltage before is now read as a temperature, because the high nibble of
    // 0x47 gives auxiliary 1 the type 4: 0x1980 is 25.5 degrees.
    put16(c.diag, 106, 0x1980);
    EXPECT_TRUE(sg_decode_images(sg_dd_layout::xfp, 1, &c, &r));
    EXPECT_FLOAT_EQ(3.3f, r.block[DDIAG_VCC].value);
    EXPECT_FLOAT_EQ(25.5f, r.block[DDIAG_AUX1].value);
    EXPECT_EQ(0x10, r.alarm[0]);
}

TEST(SgDdiagImage, AlarmTextsFollowTheirPriority)
{
    struct Case {
        const char *name;
        uint8_t flags[2];
        uint8_t aux_types;
        const char *text;
        bool named;
    };
    // Several flags are raised at once to pin the order of the tests. {0x03, 0xC0} has both Tx and
    // both Rx flags and yields Tx high. {0x00, 0xC0} has both Rx flags and yields Rx low. With
    // types 0x9D and flags 0x3C, auxiliary 2 of type 13 is named before auxiliary 1 of type 9. An
    // auxiliary without a known type still counts as named; bit 0x01 does not, though the text is
    // filled in either way.
    const Case cases[] = {
        {"temperature first", {0xFF, 0xFF}, 0, "Temperature Too High", true},
        {"Tx before Rx", {0x03, 0xC0}, 0, "Tx Power Too High", true},
        {"Rx low before Rx high", {0x00, 0xC0}, 0, "Rx Power Too Low", true},
        {"Rx before bias", {0x0C, 0x80}, 0, "Rx Power Too High", true},
        {"bias low", {0x04, 0x00}, 0, "Bias Current Too Low", true},
        {"auxiliary 2 before 1", {0x00, 0x3C}, 0x9D, "+3.3V Supply Current Too High", true},
        {"auxiliary 1 of no known type", {0x00, 0x10}, 0x20, "Unknown Source Too Low", true},
        {"nothing named", {0x00, 0x01}, 0, "Unknown", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        char text[DD_ALARM_TEXT_SIZE];
        EXPECT_EQ(k.named, sg_alarm_text(k.flags, k.aux_types, text));
        EXPECT_STREQ(k.text, text);
    }
    EXPECT_STREQ("APD Bias", xfp_aux_source_name(1));
    EXPECT_STREQ("-5.2V Supply Current", xfp_aux_source_name(15));
    // Types 0, 2, 11 and 12 have no name, while 16 and -1 lie outside the four-bit range and must
    // get the fallback too instead of indexing past the names.
    for (int type : {0, 2, 11, 12, 16, -1})
        EXPECT_STREQ("Unknown Source", xfp_aux_source_name(type));
}

// High alarm 70 under high warning 75, low warning 0, low alarm -5.
void corrupt_temperature_limits(sg_eeprom_cache &c)
{
    put16(c.diag, 96, 0x1980);
    // The four words are stored as high alarm, low alarm, high warning, low warning. 0x4600 is 70,
    // 0xFB00 is -5 as a signed number, and 0x4B00 is 75.
    put16(c.diag, 0, 0x4600);
    put16(c.diag, 2, 0xFB00);
    put16(c.diag, 4, 0x4B00);
    put16(c.diag, 6, 0x0000);
}

TEST(SgDdiagImage, TemperatureLimitsAreCheckedWithTheirTolerance)
{
    sg_eeprom_cache c = sfp_cache();
    corrupt_temperature_limits(c);
    ddiag_record r;
    // A failed limit check still leaves the record filled in, which the formatting below relies
    // on.
    EXPECT_FALSE(sg_decode_images(sg_dd_layout::sfp, 1, &c, &r));
    char text[256];
    sg_format_limits(&r.block[DDIAG_TEMPERATURE], text, sizeof text);
    // The text goes outward to inward on the low side and inward to outward on the high side: low
    // alarm, low warning, reading, high warning, high alarm. In sound limits the numbers rise from
    // left to right; here 75 before 70 shows the corruption.
    EXPECT_STREQ("(L:  -5.000/   0.000) [  25.500] (H:  75.000/  70.000)", text);
    uint16_t words[4];
    sg_temp_limit_words(sg_dd_layout::sfp, &c, words);
    // The raw words come back in the same rising order as the text, not in the order of the image.
    EXPECT_EQ((std::vector<uint16_t>{0xFB00, 0x0000, 0x4B00, 0x4600}), std::vector<uint16_t>(words, words + 4));
    put16(c.diag, 0, 0x4B19);  // 75.098: within 0.1 of the high warning
    EXPECT_TRUE(sg_decode_images(sg_dd_layout::sfp, 1, &c, &r));
}

// ---- getDDiag and the port table writer on a port filled by hand ---------------------------------

class SgDdiagPort : public TreeTest {
protected:
    element *port = nullptr;

    void SetUp() override
    {
        TreeTest::SetUp();
        // Created before the elements so that the getters and the port table writer find a
        // configuration database to read.
        csl_db = csldb_alloc();
        element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
        to_chassis(c)->chassis_ops = &default_sbt_chassis_ops;
        element *s = add(c, ELEMENT_SLOT, 3, 4);
        port = add(s, ELEMENT_PORT, 1, 0);
        ::port *p = to_port(port);
        // The row chosen by the port code decides which image layout the decode uses; tests swap
        // it to turn the same port into a QSFP.
        p->row = lookup_portcode(SG_CODE_SFP);
        p->driver = p->row->driver;
        p->port_ops = &sg_port_ops;
        // The name becomes the prefix of the port's log lines, which tests match as "P1: ...".
        port->freeform_name = strdup("P1");
        p->sg = sfp_cache();
        testlog::clear();
    }

    void TearDown() override
    {
        TreeTest::TearDown();
        // The tree goes first, then the configuration of each table, and the database last.
        // Clearing the pointer keeps a later test from seeing freed memory.
        csl_list_for_each_table(TABLE_ANY, [](csl_array *a, void *) { csl_remove_config(a); }, nullptr);
        csldb_free(csl_db);
        csl_db = nullptr;
    }

    sg_eeprom_cache &cache() { return to_port(port)->sg; }

    // The port's row as the port table writer fills it.
    bytes port_row()
    {
        // A table cache of one row is built by hand around local storage. The writer fills row
        // through tc.rows; the location lives just as long as the call, while the row's bytes are
        // returned to the caller.
        uint32_t size = oidtree_table(TABLE_PORT)->row_size;
        bytes row(size);
        location loc;
        table_cache tc{};
        tc.rows = row.data();
        tc.locs = &loc;
        tc.count = 1;
        tc.entsize = size;
        EXPECT_EQ(0, write_port(&tc, tree));
        // The writer must keep the row; a lower count would mean the port was skipped and the
        // bytes are not its values.
        EXPECT_EQ(1, tc.count);
        return row;
    }
};

// Distinct numbers in the value fields tell a field that was left alone from one that was written.
// The levels of 0 differ from the levels 2 to 6 that the flag test expects.
const ddiag_result PRESET = {
    .temperature = 11,
    .tx_power = 12,
    .rx_power = 13,
    .bias = 14,
    .volts = 15,
    .status = 0,
    .cause = "preset",
    .temperature_level = 0,
    .tx_power_level = 0,
    .rx_power_level = 0,
    .bias_level = 0,
    .volts_level = 0,
};

TEST_F(SgDdiagPort, StatusCauseAndLevelsFollowTheFlags)
{
    struct Case {
        const char *name;
        uint8_t alarm[2], warning[2];
        int32_t status;
        const char *cause;
        // The numbers run from low alarm 2, low warning 3 and ok 4 to high warning 5 and high
        // alarm 6.
        int32_t levels[5];  // temperature, Tx, Rx, bias, supply
    };
    // In the fourth case the temperature has a low alarm and a high warning, and the alarm sets
    // its level to 2, while Tx keeps its own warning level 5. In the fifth, 0x11 is supply low and
    // Tx low and 0x08 is bias high; the supply is named as the cause. An SFP uses the top two bits
    // of the second byte, so 0x3F there raises nothing.
    const Case cases[] = {
        {"nothing raised", {0, 0}, {0, 0}, DDIAG_OK, "N/A", {4, 4, 4, 4, 4}},
        {"temperature high alarm", {0x80, 0x00}, {0, 0}, DDIAG_ALARM, "Temperature Too High Alarm", {6, 4, 4, 4, 4}},
        {"Rx low warning", {0, 0}, {0x00, 0x40}, DDIAG_WARNING, "Rx Power Too Low Warning", {4, 4, 3, 4, 4}},
        {"an alarm outranks a warning", {0x40, 0x00}, {0x82, 0x00}, DDIAG_ALARM, "Temperature Too Low Alarm",
         {2, 5, 4, 4, 4}},
        {"bias, supply and Tx", {0x11, 0x00}, {0x08, 0x00}, DDIAG_ALARM, "VCC Too Low Alarm", {4, 2, 4, 5, 2}},
        {"SFP flags beyond Rx are dropped", {0x00, 0x3F}, {0, 0}, DDIAG_OK, "N/A", {4, 4, 4, 4, 4}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        memcpy(cache().diag + 112, k.alarm, 2);
        memcpy(cache().diag + 116, k.warning, 2);
        ddiag_result r = PRESET;
        sg_port_get_ddiag(port, &r);
        EXPECT_EQ(k.status, r.status);
        EXPECT_STREQ(k.cause, r.cause);
        const int32_t levels[5] = {r.temperature_level, r.tx_power_level, r.rx_power_level, r.bias_level,
                                   r.volts_level};
        EXPECT_EQ(std::vector<int32_t>(k.levels, k.levels + 5), std::vector<int32_t>(levels, levels + 5));
    }

    // Without flags the status stays ok whatever the bytes say.
    cache().ext[93 - 64] = 0;
    ddiag_result r = PRESET;
    sg_port_get_ddiag(port, &r);
    EXPECT_EQ(DDIAG_OK, r.status);
}

TEST_F(SgDdiagPort, WithoutCurrentDiagnosticsTheValuesAreUnknownAndTheLevelsKept)
{
    for (int32_t code : {SG_CODE_SFP, SG_CODE_QSFP}) {
        SCOPED_TRACE(code);
        to_port(port)->row = lookup_portcode(static_cast<uint32_t>(code));
        // Diagnostics exist but the image is not current, so none of its bytes may reach the
        // result.
        cache().dd_ok = SG_DD_SUPPORTED;
        ddiag_result r = PRESET;
        sg_port_get_ddiag(port, &r);
        EXPECT_EQ(static_cast<int32_t>(DDIAG_NO_VALUE), r.temperature);
        EXPECT_EQ(static_cast<int32_t>(DDIAG_NO_VALUE), r.rx_power);
        // A QSFP's getter leaves Tx alone altogether, so the preset 12 survives even where the
        // other values turn unknown.
        EXPECT_EQ(code == SG_CODE_QSFP ? 12 : static_cast<int32_t>(DDIAG_NO_VALUE), r.tx_power);
        EXPECT_EQ(DDIAG_NO_UNSIGNED, r.bias);
        EXPECT_EQ(DDIAG_NO_UNSIGNED, r.volts);
        EXPECT_EQ(DDIAG_NOT_SUPPORTED, r.status);
        EXPECT_STREQ("N/A", r.cause);
        EXPECT_EQ(0, r.temperature_level);
        EXPECT_EQ(0, r.volts_level);
    }
}

TEST_F(SgDdiagPort, UnnamedFlagsAreLoggedAndCorruptLimitsOncePerInsertion)
{
    char text[DD_ALARM_TEXT_SIZE];
    const uint8_t unnamed[2] = {0x00, 0x01};
    get_alarm_string(port, text, unnamed);
    EXPECT_STREQ("Unknown", text);
    // The log shows both flag bytes as four hex digits, 0x00 and 0x01 as 0001.
    EXPECT_EQ(1, testlog::count("get_alarm_string: Unknown alarm/warning flag 0001"));

    corrupt_temperature_limits(cache());
    ddiag_record r;
    // Each insertion is polled twice but may add one line, so the expected count equals the
    // insertion number. Corrupt limits do not make the decode fail: it returns 1 in each poll.
    for (int insertion = 1; insertion <= 2; insertion++) {
        for (int poll = 0; poll < 2; poll++)
            EXPECT_EQ(1, sg_decode_ddiag(port, &r));
        EXPECT_EQ(insertion,
                  testlog::count("P1: Temperature limits corrupted (L:  -5.000/   0.000) [  25.500] (H:  75.000/  70.000)"));
        EXPECT_EQ(insertion, testlog::count("P1: Temp limit values: (fb00/0000 4b00/4600)"));
        cache().report_once = 0;  // as the removal leaves it
    }
    cache().dd_ok = SG_DD_SUPPORTED;
    EXPECT_EQ(0, sg_decode_ddiag(port, &r));
}

TEST_F(SgDdiagPort, PortTableShowsTheDiagnosticsColumnsAndLeavesTheOthers)
{
    uint8_t *d = cache().diag;
    put16(d, 96, 0x1980);
    put16(d, 98, 33000);
    put16(d, 100, 3000);
    put16(d, 102, 10000);
    put16(d, 104, 1);
    // Temperature high alarm. It decides the status, the cause and one level, while the other four
    // levels must read ok.
    d[112] = 0x80;
    bytes with = port_row();

    struct Column {
        const char *name;
        uint32_t value;
    };
    const Column columns[] = {
        {"tqsTorvPortTemperature", 25},
        {"tqsTorvPortTxPower", 0},
        {"tqsTorvPortRxPower", static_cast<uint32_t>(-40000)},
        {"tqsTorvPortBiasAmps", 6000},
        {"tqsTorvPortSupplyVolts", 3300},
        {"tqsTorvPortDigitalDiags", DDIAG_ALARM},
        {"tqsTorvPortTemperatureLevel", DDIAG_LEVEL_HIGH_ALARM},
        {"tqsTorvPortTxPowerLevel", DDIAG_LEVEL_OK},
        {"tqsTorvPortRxPowerLevel", DDIAG_LEVEL_OK},
        {"tqsTorvPortBiasAmpsLevel", DDIAG_LEVEL_OK},
        {"tqsTorvPortSupplyVoltsLevel", DDIAG_LEVEL_OK},
    };
    for (const Column &c : columns)
        EXPECT_EQ(c.value, col_value(with.data(), c.name)) << c.name;
    EXPECT_STREQ("Temperature Too High Alarm", reinterpret_cast<const char *>(column(with.data(), "tqsTorvPortAlarmCause")));

    // The same row without getDDiag differs in those columns only.
    PortOps plain = sg_port_ops;
    plain.getDDiag = default_port_get_ddiag;
    to_port(port)->port_ops = &plain;
    bytes without = port_row();
    EXPECT_EQ(1u, col_value(without.data(), "tqsTorvPortDigitalDiags"));
    // Copying the diagnostics columns over from the first row leaves a difference just where
    // getDDiag touched some other column. The whole-row comparison works because port_row starts
    // from zeroed bytes, so gaps between columns are equal.
    for (const Column &c : columns)
        memcpy(column(without.data(), c.name), column(with.data(), c.name), sizeof(uint32_t));
    const oid_entry *cause = column_leaf("tqsTorvPortAlarmCause");
    // The cause is a string, so its size comes from the column description and not from
    // sizeof(uint32_t).
    memcpy(column(without.data(), cause->name), column(with.data(), cause->name), cause->size);
    EXPECT_TRUE(with == without);
}

// The wavelength getter answers the value it writes: the column shows it.
TEST_F(SgDdiagPort, PortTableShowsTheWavelength)
{
    const struct {
        uint16_t nm;
        uint32_t shown;
    } cases[] = {{1310, 1310}, {0, static_cast<uint32_t>(-1)}};
    cache().present = 1;
    for (const auto &c : cases) {
        // A0h bytes 60 and 61 hold the wavelength in nanometres. A stored 0 means no wavelength
        // and shows as -1.
        put16(cache().base, 60, c.nm);
        bytes row = port_row();
        EXPECT_EQ(c.shown, col_value(row.data(), "tqsTorvPortWavelength")) << c.nm;
    }
}

// ---- the threshold traps through the pluggable port poll on the kit -------------------------------

// The toggle mode (GET_OP_OPER) and beaconing of the port under test.
int32_t toggle_mode = 2;
// File-scope variables, because the operations table holds plain function pointers that carry no
// test object. SetUp puts them back, so one test's muting does not reach the next.
int32_t tx_beaconing = 0, rx_beaconing = 0;

int test_get_toggle_mode(element *, int32_t *value, int)
{
    *value = toggle_mode;
    return 0;
}

int test_get_tx_beaconing(element *)
{
    return tx_beaconing;
}

int test_get_rx_beaconing(element *)
{
    return rx_beaconing;
}

// An SFP's A0h: LC connector, diagnostics, and flags when asked.
bytes sfp_a0(bool flags)
{
    bytes b(256, 0);
    b[0] = 3;
    b[2] = 0x07;
    b[12] = 103;
    for (size_t i = 20; i < 60; i++)
        b[i] = 'A';
    // The sum must be taken after bytes 0 to 62 have their final values. The same holds for 92 and
    // 93 and the second sum below.
    seal(b, 0, 63);
    b[92] = DIAG_IMPLEMENTED;
    b[93] = flags ? FLAGS_IMPLEMENTED : 0;
    seal(b, 64, 95);
    return b;
}

// Its A2h: temperature limits -5/0/70/75, Tx low alarm -30 dBm, Rx low
// alarm -10 dBm and low warning -22.007 dBm; temperature 80, Tx -40 and Rx
// -20 dBm; no flag.
bytes sfp_a2()
{
    bytes b(256, 0);
    put16(b.data(), 0, 0x4B00);
    put16(b.data(), 2, 0xFB00);
    put16(b.data(), 4, 0x4600);
    put16(b.data(), 6, 0x0000);
    // Power words count 0.1 uW: 10 is 1 uW or -30 dBm, 1000 is 0.1 mW or -10 dBm, and 63 is 6.3 uW
    // or -22.007 dBm.
    put16(b.data(), 26, 10);
    put16(b.data(), 34, 1000);
    put16(b.data(), 38, 63);
    seal(b, 0, 95);
    // Readings and flags lie beyond the summed bytes 0 to 94, so tests can change flags without
    // sealing again. 0x5000 is 80 degrees, above both high limits, yet no trap is due until a flag
    // is raised.
    put16(b.data(), 96, 0x5000);
    put16(b.data(), 102, 1);
    // 100 counts are -20 dBm, which is below the low alarm of -10 but above the low warning of
    // -22.007. One reading thus serves both for a real alarm and for a transient warning.
    put16(b.data(), 104, 100);
    return b;
}

struct DdTrap {
    int severity;
    std::string message;  // without the quoted names
};

// The test card of the kit in slot 3, its first cage an SFP port with the
// test's toggle mode.
class SgDdTraps : public CageCard {
protected:
    element *port = nullptr;
    PortOps toggling_ops{};  // the driver's, with the test's toggle mode
    double start = 0;

    void SetUp() override
    {
        // The base class reads these fields while it sets up the card, so they are assigned before
        // its SetUp runs.
        slot = 3;
        slot_ops = &default_slot_ops;
        debug_messages = false;
        port_prefix = "P";
        CageCard::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone; without this test
        // the code below would use a card that is not there.
        if (HasFatalFailure())
            return;
        toggling_ops = sg_port_ops;
        toggling_ops.getToggleMode = test_get_toggle_mode;
        toggling_ops.getTxBeaconing = test_get_tx_beaconing;
        toggling_ops.getRxBeaconing = test_get_rx_beaconing;
        toggle_mode = 2;
        tx_beaconing = rx_beaconing = 0;
        port = plug_port(1, SG_CODE_SFP, &toggling_ops);
        testlog::clear();
        // Taken after the port is plugged, so that events from the setup are not counted as traps.
        start = ringtest::current();
    }

    void poll() { EXPECT_EQ(0, CageCard::poll(1)); }

    // A pluggable in cage 1, polled in.
    void insert(bool flags = true) { insert_images(sfp_a0(flags), sfp_a2()); }

    void insert_images(const bytes &a0, const bytes &a2)
    {
        control(cage_request("fill", 1) + R"(, "model": "sfp", "a0": ")" + hex(a0) + R"(", "a2": ")" + hex(a2) +
                "\"}");
        poll();
        // Drops the insertion trap, so that a test's next call returns threshold traps alone.
        traps();
    }

    static void write_a2(size_t offset, const bytes &b)
    {
        control(R"({"op": "write", "device": "slot 3/cage1-a2", "offset": )" + std::to_string(offset) +
                R"(, "bytes": ")" + hex(b) + "\"}");
    }

    int32_t ddiag_status()
    {
        ddiag_result r{};
        sg_port_get_ddiag(port, &r);
        return r.status;
    }

    // Sets the alarm (112-113) and warning (116-117) flags of the pluggable.
    static void flags(const char *alarm, const char *warning)
    {
        // Alarms and warnings are written apart, which leaves bytes 114 and 115 between them as
        // they were.
        control(std::string(R"({"op": "write", "device": "slot 3/cage1-a2", "offset": 112, "bytes": ")") + alarm +
                "\"}");
        control(std::string(R"({"op": "write", "device": "slot 3/cage1-a2", "offset": 116, "bytes": ")") +
                warning + "\"}");
    }

    // The events raised since the last call, their quoted names cut out.
    std::vector<DdTrap> traps()
    {
        ringtest::Answer a;
        ringtest::read_after(a, start);
        start = ringtest::current();
        std::vector<DdTrap> out;
        for (const ringtest::Ev &e : a.events) {
            std::string m = e.message;
            size_t q = m.find(" \"");
            // Cuts from the space before the first quote through the last quote in one piece, so
            // several quoted names vanish together with the text between them.
            if (size_t last = m.rfind('"'); q != std::string::npos && last > q)
                m.erase(q, last + 1 - q);
            out.push_back({e.priority & LOG_PRIMASK, m});
        }
        return out;
    }
};

std::ostream &operator<<(std::ostream &os, const DdTrap &t)
{
    return os << t.severity << " " << t.message;
}

bool operator==(const DdTrap &a, const DdTrap &b)
{
    return a.severity == b.severity && a.message == b.message;
}

using traps_t = std::vector<DdTrap>;

TEST_F(SgDdTraps, AnAlarmIsTrappedOnceAndClearedOnce)
{
    insert();
    flags("80 00", "00 00");
    poll();
    EXPECT_EQ((traps_t{{3, "Port 1.3.1 Temp Too High, 80.000 > 75.000"}}), traps());
    poll();
    EXPECT_TRUE(traps().empty());
    flags("00 00", "00 00");
    poll();
    // The reading is still 80, above the limit: it is the cleared flag that ends the alarm. The
    // message keeps the severity of the original trap.
    EXPECT_EQ((traps_t{{3, "Port 1.3.1 Temp Ok, 80.000"}}), traps());
    poll();
    EXPECT_TRUE(traps().empty());

    // An alarm and a warning of one bit: the alarm's limit and severity.
    flags("80 00", "80 00");
    poll();
    EXPECT_EQ((traps_t{{3, "Port 1.3.1 Temp Too High, 80.000 > 75.000"}}), traps());
}

TEST_F(SgDdTraps, AWarningThatEscalatesStaysReportedUntilItClears)
{
    insert();
    flags("00 00", "80 00");
    poll();
    EXPECT_EQ((traps_t{{4, "Port 1.3.1 Temp Too High, 80.000 > 70.000"}}), traps());
    flags("80 00", "80 00");
    poll();
    // What is remembered is the temperature's high condition as reported, not its level, so the
    // step from warning to alarm is silent. The clearing message below accordingly carries the
    // warning's severity 4.
    EXPECT_TRUE(traps().empty());
    flags("00 00", "00 00");
    poll();
    EXPECT_EQ((traps_t{{4, "Port 1.3.1 Temp Ok, 80.000"}}), traps());
}

TEST_F(SgDdTraps, AValueBackInsideIsATransientLookedAtEveryPoll)
{
    insert();
    flags("00 00", "00 40");
    const std::string line = "1.3.1: Transient Rx Power Too Low Warning, -20.000 is back above limit -22.007";
    for (int n = 1; n <= 2; n++) {
        poll();
        EXPECT_TRUE(traps().empty());
        // A transient is not recorded as reported, so each poll judges it anew and logs one more
        // line.
        EXPECT_EQ(n, testlog::count(line));
    }
    int transients = 0;
    for (const testlog::Line &l : testlog::lines()) {
        if (l.text.find("Transient") == std::string::npos)
            continue;
        transients++;
        EXPECT_EQ(LOG_WARNING, l.level);
    }
    EXPECT_EQ(2, transients);
}

TEST_F(SgDdTraps, LowTxAndRxAreMutedWhileTheyAreExpected)
{
    struct Case {
        const char *name;
        const char *alarm;
        int32_t *control;
        int32_t muted, unmuted;
        const char *trap;
    };
    // 0x01 in the first byte is Tx low and 0x40 in the second is Rx low. Toggle mode 3 and
    // beaconing 1 mute, while mode 2 and beaconing 0 let the trap through.
    const Case cases[] = {
        {"Tx while the link toggles", "01 00", &toggle_mode, 3, 2, "Port 1.3.1 Tx Power Too Low, -40.000 < -30.000"},
        {"Tx while beaconing", "01 00", &tx_beaconing, 1, 0, "Port 1.3.1 Tx Power Too Low, -40.000 < -30.000"},
        {"Rx while beaconing", "00 40", &rx_beaconing, 1, 0, "Port 1.3.1 Rx Power Too Low, -20.000 < -10.000"},
        {"Rx while the link toggles", "00 40", &toggle_mode, 3, 2, "Port 1.3.1 Rx Power Too Low, -20.000 < -10.000"},
    };
    insert();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        *k.control = k.muted;
        flags(k.alarm, "00 00");
        poll();
        poll();
        EXPECT_EQ(traps_t{}, traps());
        *k.control = k.unmuted;
        poll();
        // Muting must not mark the condition as reported, otherwise the trap that is due once the
        // mute ends would be lost.
        EXPECT_EQ((traps_t{{3, k.trap}}), traps());
        flags("00 00", "00 00");
        poll();
        // Drains the back-to-normal trap so the next case starts with nothing reported and an
        // empty list.
        traps();
    }
}

TEST_F(SgDdTraps, RemovalForgetsWhatWasReportedWithoutBackToNormal)
{
    insert();
    flags("80 00", "00 00");
    poll();
    EXPECT_EQ(1u, traps().size());
    control(R"({"op": "empty", "slot": 3, "port": 1})");
    poll();
    traps_t got = traps();
    // One event, the removal itself: the pending temperature alarm must not add a "Temp Ok" for a
    // module that is gone.
    ASSERT_EQ(1u, got.size());
    EXPECT_NE(std::string::npos, got[0].message.find("Removed")) << got[0];
    EXPECT_EQ(traps_t{}, traps());

    // The same condition on the next pluggable is new again.
    insert();
    flags("80 00", "00 00");
    poll();
    EXPECT_EQ((traps_t{{3, "Port 1.3.1 Temp Too High, 80.000 > 75.000"}}), traps());
}

// A page of 0xFF bytes, or calibration constants that are NaN floats, is
// no diagnostics: no trap, no NaN in a log line, the columns unknown.
TEST_F(SgDdTraps, AnUnusablePageMarksTheDiagnosticsInvalid)
{
    // A plain SFP's reads refuse a page that ends in 0xFF bytes before it
    // gets here; other cages hand such a page over.
    insert();
    EXPECT_FALSE(sg_diag_image_usable(port, bytes(128, 0xFF).data()));
    EXPECT_TRUE(sg_diag_image_usable(port, sfp_a2().data()));
    // A blank QSFP's lower page: all 0xFF but the page select.
    const portcode_row *sfp_row = to_port(port)->row;
    to_port(port)->row = lookup_portcode(SG_CODE_QSFP);
    bytes blank(128, 0xFF);
    // The clear last byte means that a check for trailing ones alone would accept this page.
    blank[127] = 0;
    EXPECT_FALSE(sg_diag_image_usable(port, blank.data()));
    to_port(port)->row = sfp_row;
    control(R"({"op": "empty", "slot": 3, "port": 1})");
    poll();
    traps();

    bytes calibrated = sfp_a0(true);
    calibrated[92] |= EXT_CALIBRATED;
    // Changing byte 92 invalidates the second checksum, so it is computed again.
    seal(calibrated, 64, 95);
    insert_images(calibrated, sfp_a2());
    ASSERT_NE(DDIAG_NOT_SUPPORTED, ddiag_status());
    testlog::clear();
    // Covers bytes 56 to 75, five floats of four bytes. A float of all one bits is a NaN, so the
    // Rx power could not be computed.
    write_a2(56, bytes(20, 0xFF));  // the Rx power constants
    poll();
    poll();
    EXPECT_EQ(traps_t{}, traps());
    EXPECT_EQ(DDIAG_NOT_SUPPORTED, ddiag_status());
    // Two polls see the bad page but one line is logged: the message marks the change of state, as
    // does the "usable again" line after the good page is written.
    EXPECT_EQ(1, testlog::count("DD page unusable"));
    for (const testlog::Line &l : testlog::lines())
        EXPECT_EQ(std::string::npos, l.text.find("nan")) << l.text;

    bytes good = sfp_a2();
    good.resize(128);
    write_a2(0, good);
    poll();
    EXPECT_NE(DDIAG_NOT_SUPPORTED, ddiag_status());
    EXPECT_EQ(1, testlog::count("DD page usable again"));
}

TEST_F(SgDdTraps, WithoutFlagsImplementedNothingIsTrapped)
{
    insert(false);
    // Raises all the flags an SFP has, alarms and warnings alike, so silence can come just from
    // the missing capability bit in A0h 93.
    flags("FF C0", "FF C0");
    poll();
    poll();
    EXPECT_TRUE(traps().empty());
}

}  // namespace
