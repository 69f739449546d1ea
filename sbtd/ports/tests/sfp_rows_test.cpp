// The pluggable port's getters, transceiver codes, rows and dump over cache
// images filled by hand, the rows read back through the table files the
// writers publish, and the debug register access and the two-cage bus
// connection against the kit's test card.
#include "sbtd/ports/sfp_getters.h"
#include "sbtd/ports/sfp_rows.h"

#include "cage_card.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/tests/table_check.h"
#include "sbtd/csl/tests/writer_fixture.h"
#include "sbtd/csl/tunable.h"
#include "sbtd/csl/write_table.h"
#include "sbtd/ports/sfp_gbic.h"
#include "simhw/control.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"
#include "testlog.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace cagecard;

// The expected interface index 103001 belongs to port 1 of this slot, so moving the card means
// changing that number in the row test too.
constexpr uint32_t CARD_SLOT = 3;  // of both fixtures here

using image_setup = std::function<void(sg_eeprom_cache &)>;

// Writes exactly `size` bytes: the text, cut if it is longer, then blanks, with no terminating
// zero. That is how the module images hold their texts, so a 16-character serial fills its 16
// bytes with nothing after it.
void put_text(uint8_t *at, const char *text, size_t size)
{
    for (size_t i = 0; i < size; i++)
        at[i] = i < strlen(text) ? static_cast<uint8_t>(text[i]) : ' ';
}

// A present, readable SFP-like pluggable with valid images.
void plugged(sg_eeprom_cache &c)
{
    // The flags are set by hand, so nothing checks the bytes against them. No checksum byte is
    // filled in either; a test that needs a matching sum stores it itself, after its last change
    // to the image. Setups call this first and then overwrite single bytes.
    c.present = 1;
    c.i2c = 1;
    c.std_ok = c.ext_ok = c.vendor_ok = 1;
    c.base[0] = 3;
    put_text(c.base + 20, "KVO OPTICS", 16);
    put_text(c.base + 40, "PN-1 X", 16);
    put_text(c.base + 56, "A1", 4);
    put_text(c.ext + 4, "SN0001", 16);
    put_text(c.ext + 20, "26121400", 8);
}

// Layout of the SFP image: whole nanometres in bytes 60 and 61, high byte first, hundredths in
// byte 62. For 1550.12 nm that is 0x06, 0x0E, 12.
void wavelength(sg_eeprom_cache &c, uint16_t nm, uint8_t hundredths)
{
    c.base[60] = static_cast<uint8_t>(nm >> 8);
    c.base[61] = static_cast<uint8_t>(nm);
    c.base[62] = hundredths;
}

// XFP/QSFP 186-187 in units of 0.05 nm, 188-189 the tolerance in 0.005 nm.
void upper_wavelength(sg_eeprom_cache &c, uint16_t units, uint16_t tolerance)
{
    // The base image of these modules starts at byte 128, so byte 186 is base[58]. A value of
    // 31002 units is 1550.10 nm. Call it after plugged(), whose four-byte revision field puts
    // blanks into base[58] and base[59] and would overwrite the wavelength.
    c.base[58] = static_cast<uint8_t>(units >> 8);
    c.base[59] = static_cast<uint8_t>(units);
    c.base[60] = static_cast<uint8_t>(tolerance >> 8);
    c.base[61] = static_cast<uint8_t>(tolerance);
}

// Fixture for tests that need no bus traffic: a chassis with one slot, and ports whose module
// cache the test fills directly. Getters, row builders and dumps then work from that cache, and
// the inherited writer fixture publishes the rows to table files.
class SgCache : public TableWriterTest {
protected:
    element *c = nullptr;
    element *s = nullptr;
    // Counts up with each port made, so that one test can hold several ports side by side. Rows
    // read back from a table are addressed in this order: the first port made is rows[0].
    int next_port = 1;

    void SetUp() override
    {
        // The base fixture comes first, since the elements are added to what it sets up.
        TableWriterTest::SetUp();
        c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
        s = add(c, ELEMENT_SLOT, CARD_SLOT, 64);
    }

    // A new port of the port code whose cache `setup` fills.
    element *port_with(int32_t code, const image_setup &setup)
    {
        element *e = add(s, ELEMENT_PORT, next_port++, 0);
        ::port *p = to_port(e);
        // The port code picks the table row, and the row picks the driver and both operation
        // tables. The same image bytes can therefore give different answers under SFP, XFP and
        // QSFP codes, which many cases below depend on.
        p->row = lookup_portcode(static_cast<uint32_t>(code));
        p->driver = p->row->driver;
        p->port_ops = p->driver->port_ops;
        e->ops = p->driver->elem_ops;
        // Runs last and before the port is returned, so a setup may capture locals by reference.
        // Without a setup the cache stays as the element was created, which is what the empty cage
        // case tests.
        if (setup)
            setup(p->sg);
        return e;
    }

    // Calls a text getter and also checks its return value: the length of the text really stored,
    // so a cut text counts as cut. With size 4, "KVO OPTICS" has to come back as "KVO" and 3.
    static std::string text_of(int (*fn)(element *, char *, int), element *e, int size = 64)
    {
        // Filled with 'x' so that the terminator found by strlen is one the getter wrote, not a
        // zero left over in a fresh buffer.
        std::vector<char> buf(static_cast<size_t>(size), 'x');
        int n = fn(e, buf.data(), size);
        EXPECT_EQ(static_cast<int>(strlen(buf.data())), n);
        return buf.data();
    }
};

// ---- getters ------------------------------------------------------------------------------------

TEST_F(SgCache, GettersAnswerFromTheCachedImages)
{
    // The value -9 and a null text mean "not checked in this case". -1 could not serve for that,
    // because it is a real answer here, namely no wavelength or no channel.
    struct expect {
        int32_t connector = -9, medium = -9, wavelength = -9, channel = -9;
        const char *wavelength_x = nullptr;
        const char *vendor = nullptr, *serial = nullptr, *revision = nullptr;
    };
    // Media in the cases: 1 undecided, 3 twisted pair, 4 single mode, 5 multimode. For the SONET
    // fallback, bits 0x18 of byte 4 form the reach: 0x10 is reach 2 and gives single mode, none is
    // reach 0 and gives multimode, 0x18 is reach 3 and stays undecided. DWDM channels follow the
    // 100 GHz grid: 1550.12 nm is 193.40 THz, channel 34; 1550.52 nm is 193.35 THz and still gives
    // 33; 1549.88 nm is 193.43 THz and gives none.
    struct {
        const char *name;
        int32_t code;
        image_setup setup;
        expect want;
    } cases[] = {
        {"empty cage", SG_CODE_SFP, nullptr, {2, 1, -1, -1, "N/A", "N/A", "N/A", "N/A"}},
        {"emptied cage: the removed pluggable's bytes stay in the images", SG_CODE_SFP,
         [](sg_eeprom_cache &k) {
             // Had the getters looked at the bytes instead of the flags, this cage would answer
             // 850 nm and the old module's texts.
             plugged(k), wavelength(k, 850, 0), k.base[0] = 11;
             k.present = 0, k.std_ok = k.ext_ok = k.vendor_ok = 0;
         },
         {2, 1, -1, -1, "N/A", "N/A", "N/A", "N/A"}},
        {"present without a valid base image", SG_CODE_SFP, [](sg_eeprom_cache &k) { k.present = 1; },
         {.connector = 1, .medium = 1}},
        {"LC with byte 6 0x40 is fo1LC", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[2] = 0x07, k.base[6] = 0x40; }, {.connector = 25}},
        {"LC otherwise foLC", SG_CODE_SFP, [](sg_eeprom_cache &k) { plugged(k), k.base[2] = 0x07; }, {.connector = 6}},
        {"SC with 0x40 is foSC, the any row first", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[2] = 0x01, k.base[6] = 0x40; }, {.connector = 4}},
        {"unlisted connector", SG_CODE_SFP, [](sg_eeprom_cache &k) { plugged(k), k.base[2] = 0x42; }, {.connector = 1}},
        {"copper 0x22 is twisted pair whatever the lengths", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[2] = 0x22, k.base[14] = 10, k.base[16] = 5; },
         {.connector = 5, .medium = 3}},
        {"single-mode lengths", SG_CODE_SFP, [](sg_eeprom_cache &k) { plugged(k), k.base[15] = 100; }, {.medium = 4}},
        {"multimode lengths", SG_CODE_SFP, [](sg_eeprom_cache &k) { plugged(k), k.base[17] = 30; }, {.medium = 5}},
        {"two codes proposing two media", SG_CODE_SFP, [](sg_eeprom_cache &k) { plugged(k), k.base[6] = 0x11; },
         {.medium = 1}},
        {"one code proposing", SG_CODE_SFP, [](sg_eeprom_cache &k) { plugged(k), k.base[6] = 0x01; }, {.medium = 5}},
        {"OC-3 short reach, SONET reach 2", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[5] = 0x01, k.base[4] = 0x10; }, {.medium = 4}},
        {"OC-12 short reach, SONET reach 0", SG_CODE_SFP, [](sg_eeprom_cache &k) { plugged(k), k.base[5] = 0x10; },
         {.medium = 5}},
        {"OC-3 short reach, SONET reach 3", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[5] = 0x01, k.base[4] = 0x18; }, {.medium = 1}},
        {"QSFP: L14 alone single mode", SG_CODE_QSFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[14] = 2; }, {.medium = 4}},
        {"QSFP: L14 with L15 undecided", SG_CODE_QSFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[14] = 2, k.base[15] = 2; }, {.medium = 1}},
        {"QSFP: L15 alone multimode", SG_CODE_QSFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[15] = 2; }, {.medium = 5}},
        {"XFP: no SONET fallback", SG_CODE_XFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[4] = 0x10, k.base[5] = 0x10; }, {.medium = 1}},
        {"SFP: the same bytes take the fallback", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[4] = 0x10, k.base[5] = 0x10; }, {.medium = 4}},
        {"1550.12 nm", SG_CODE_SFP, [](sg_eeprom_cache &k) { plugged(k), wavelength(k, 1550, 12); },
         {.wavelength = 1550, .channel = -1, .wavelength_x = "1550.12"}},
        {"1550 nm whole", SG_CODE_SFP, [](sg_eeprom_cache &k) { plugged(k), wavelength(k, 1550, 0); },
         {.wavelength = 1550, .wavelength_x = "1550"}},
        {"DWDM at 1550.12 nm", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[0] = 11, wavelength(k, 1550, 12); },
         {.channel = 34}},
        {"DWDM 50 GHz off the grid", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[0] = 11, wavelength(k, 1550, 52); }, {.channel = 33}},
        {"DWDM 30 GHz off the grid", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[0] = 11, wavelength(k, 1549, 88); }, {.channel = -1}},
        {"DWDM outside both bands", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[0] = 11, wavelength(k, 1310, 0); }, {.channel = -1}},
        {"XFP within tolerance", SG_CODE_XFP, [](sg_eeprom_cache &k) { plugged(k), upper_wavelength(k, 31002, 39); },
         {.wavelength = 1550, .channel = 34, .wavelength_x = "1550.10"}},
        {"XFP tolerance 0.2 nm", SG_CODE_XFP, [](sg_eeprom_cache &k) { plugged(k), upper_wavelength(k, 31002, 40); },
         {.channel = -1}},
        {"QSFP wavelength", SG_CODE_QSFP, [](sg_eeprom_cache &k) { plugged(k), upper_wavelength(k, 26200, 0); },
         {.wavelength = 1310, .wavelength_x = "1310"}},
        {"GBIC has no wavelength", SG_CODE_GBIC, [](sg_eeprom_cache &k) { plugged(k), wavelength(k, 1550, 0); },
         {.wavelength = -1, .wavelength_x = "N/A"}},
        {"tunable SFP without its page", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[0] = 13, k.ext[1] = 0x40, wavelength(k, 1550, 0); },
         {.wavelength = -1, .channel = -1}},
        {"texts", SG_CODE_SFP, plugged, {.vendor = "KVO OPTICS", .serial = "SN0001", .revision = "PN-1 X/A1"}},
        {"16 printable serial characters whole", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), put_text(k.ext + 4, "ABCDEFGHIJKLMNOP", 16); },
         {.serial = "ABCDEFGHIJKLMNOP"}},
        {"unprintable bytes cleaned", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[21] = 0x07, k.base[22] = 0xC3; }, {.vendor = "K?? OPTICS"}},
        {"serial needs the extended image", SG_CODE_SFP, [](sg_eeprom_cache &k) { plugged(k), k.ext_ok = 0; },
         {.vendor = "KVO OPTICS", .serial = "N/A"}},
        {"XFP revision of two characters", SG_CODE_XFP, plugged, {.revision = "PN-1 X/A1"}},
        {"QSFP revision cut to two", SG_CODE_QSFP,
         [](sg_eeprom_cache &k) { plugged(k), put_text(k.base + 56, "B2C3", 4); },
         {.revision = "PN-1 X/B2"}},
    };
    // Every case gets a new port, so no cache content carries over from the case before. Only the
    // fields a case names are compared.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        element *e = port_with(k.code, k.setup);
        int32_t v = -9;
        if (k.want.connector != -9) {
            EXPECT_EQ(0, sg_port_get_connector(e, &v));
            EXPECT_EQ(k.want.connector, v);
        }
        if (k.want.medium != -9) {
            EXPECT_EQ(0, sg_port_get_medium(e, &v));
            EXPECT_EQ(k.want.medium, v);
        }
        if (k.want.wavelength != -9) {
            // Unlike the connector, medium and channel getters, which return 0 and store the
            // answer, this one returns the wavelength as well as storing it, with -1 for none in
            // both places.
            EXPECT_EQ(k.want.wavelength, sg_port_get_wavelength(e, &v));
            EXPECT_EQ(k.want.wavelength, v);
        }
        if (k.want.channel != -9) {
            EXPECT_EQ(0, sg_port_get_channel(e, &v));
            EXPECT_EQ(k.want.channel, v);
        }
        if (k.want.wavelength_x) {
            // The text form keeps the hundredths that the integer getter drops: 1550.12 against
            // 1550. A whole value is printed without a fraction.
            EXPECT_EQ(k.want.wavelength_x, text_of(sg_port_get_wavelength_x, e));
        }
        if (k.want.vendor) {
            EXPECT_EQ(k.want.vendor, text_of(sg_port_get_vendor_info, e));
        }
        if (k.want.serial) {
            EXPECT_EQ(k.want.serial, text_of(sg_port_get_serial_number, e));
        }
        if (k.want.revision) {
            EXPECT_EQ(k.want.revision, text_of(sg_port_get_revision, e));
        }
    }
}

// A buffer of n bytes takes at most n - 1 characters and the terminator. The sizes 7, 8 and 9 walk
// across the joint of the revision text: first the part number alone, then with the slash, then
// with one character of the revision.
TEST_F(SgCache, TextsStayWithinSmallBuffersAndOtherElementsAreRefused)
{
    element *e = port_with(SG_CODE_SFP, plugged);
    EXPECT_EQ("KVO", text_of(sg_port_get_vendor_info, e, 4));
    EXPECT_EQ("PN-1 X", text_of(sg_port_get_revision, e, 7));
    EXPECT_EQ("PN-1 X/", text_of(sg_port_get_revision, e, 8));
    EXPECT_EQ("PN-1 X/A", text_of(sg_port_get_revision, e, 9));
    // plugged() leaves the wavelength bytes at zero, so the text here is "N/A", cut to its first
    // character.
    EXPECT_EQ("N", text_of(sg_port_get_wavelength_x, e, 2));
    char none = 'x';
    // With size 0 there is no room even for a terminator, so the byte must keep its 'x' and the
    // length is 0.
    EXPECT_EQ(0, sg_port_get_serial_number(e, &none, 0));
    EXPECT_EQ('x', none);

    int32_t v = 0;
    // A slot is not a port. The integer getters report that as CSL_REFUSED, whereas the text
    // getter returns 0 and leaves the caller's buffer untouched.
    EXPECT_EQ(CSL_REFUSED, sg_port_get_connector(s, &v));
    EXPECT_EQ(CSL_REFUSED, sg_port_get_channel(s, &v));
    char buf[8] = "x";
    EXPECT_EQ(0, sg_port_get_vendor_info(s, buf, sizeof buf));
    EXPECT_STREQ("x", buf);
}

TEST_F(SgCache, TunableRowGivesTheWavelengthAndChannelOfXfp)
{
    // The image says 26200 units of 0.05 nm, which is 1310 nm. This is far from the tuned 1550 nm,
    // so each answer shows which source it came from.
    element *e = port_with(SG_CODE_XFP, [](sg_eeprom_cache &k) { plugged(k), upper_wavelength(k, 26200, 10); });
    tunable_row *row = tunable_get_row(e);
    ASSERT_NE(nullptr, row);
    // The frequency is FreqOper times ten to the power FreqExponent, in Hz: 19340 x 10^10 Hz is
    // 193.40 THz. Divided into the speed of light this gives 1550.116 nm, hence the tolerance of
    // 0.005 around 1550.12, and channel 34.
    row->FreqExponent = 10;
    row->FreqOper = 19340;  // 193.40 THz
    tunable_put_row(row);
    int32_t v = 0;
    EXPECT_EQ(1550, sg_port_get_wavelength(e, &v));
    EXPECT_NEAR(1550.12, sg_wavelength_nm(e), 0.005);
    EXPECT_EQ(0, sg_port_get_channel(e, &v));
    EXPECT_EQ(34, v);
    // With the tunable row gone the getter falls back to the module image, so the row's wavelength
    // must not have been kept anywhere in the port.
    tunable_delete_row(&e->loc);
    EXPECT_EQ(1310, sg_port_get_wavelength(e, &v));
}

// Byte 12 counts in units of 100 Mb/s, so 103 is 10300 Mb/s. The speed getter reduces that to a
// class: 5 for 10 Gb/s, 4 for 1.2 Gb/s, 3 for 100 Mb/s.
TEST_F(SgCache, BitRateAndSpeed)
{
    struct {
        const char *name;
        int32_t code;
        uint8_t byte12;
        int get_op;
        int rc;
        int32_t speed;  // not looked at unless rc is 0
    } speeds[] = {
        {"default", SG_CODE_SFP, 103, GET_OP_DEFAULT, CSL_NO_DEFAULT, 0},
        {"jumper", SG_CODE_SFP, 103, GET_OP_JUMPER, CSL_NO_VALUE, 0},
        {"10 Gb/s", SG_CODE_SFP, 103, GET_OP_OPER, 0, 5},
        {"1.2 Gb/s", SG_CODE_SFP, 12, GET_OP_OPER, 0, 4},
        {"100 Mb/s", SG_CODE_SFP, 1, GET_OP_OPER, 0, 3},
        {"XFP 10 Gb/s", SG_CODE_XFP, 103, GET_OP_ADMIN, 0, 5},
    };
    for (const auto &k : speeds) {
        SCOPED_TRACE(k.name);
        // The parameter `c` is the module cache and hides the fixture's chassis of the same name
        // inside the lambda.
        element *e = port_with(k.code, [&](sg_eeprom_cache &c) { plugged(c), c.base[12] = k.byte12; });
        int32_t v = 0;
        EXPECT_EQ(k.rc, sg_port_get_speed(e, &v, k.get_op));
        if (k.rc == 0) {
            EXPECT_EQ(k.speed, v);
        }
    }
    element *e = port_with(SG_CODE_SFP, [](sg_eeprom_cache &c) { plugged(c), c.base[12] = 103; });
    int32_t rate = 0;
    // The two getters differ for the default: the bit rate call succeeds and stores -1, while the
    // speed call above returns CSL_NO_DEFAULT.
    EXPECT_EQ(0, sg_port_get_nominal_bit_rate(e, &rate, GET_OP_DEFAULT));
    EXPECT_EQ(-1, rate);
    EXPECT_EQ(0, sg_port_get_nominal_bit_rate(e, &rate, GET_OP_OPER));
    EXPECT_EQ(10300, rate);
}

TEST_F(SgCache, TunableFrequencySetterIsRefusedUntilTheTunersExist)
{
    // The ports hold a readable module, so the refusal cannot be put down to an empty cage or an
    // invalid image.
    for (int32_t code : {SG_CODE_SFP, SG_CODE_XFP, SG_CODE_QSFP}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(CSL_REFUSED, sg_port_setTunableChannelFreq(port_with(code, plugged), 19340, SET_OP_COMMIT));
    }
}

// ---- transceiver codes ---------------------------------------------------------------------------

TEST_F(SgCache, TransceiverCodesNameTheStandardsOfEachLayout)
{
    struct {
        const char *name;
        int32_t code;
        image_setup setup;
        const char *text;
        int32_t medium;  // proposed, -9: none
    } cases[] = {
        {"none", SG_CODE_SFP, plugged, "", -9},
        {"two media", SG_CODE_SFP, [](sg_eeprom_cache &k) { plugged(k), k.base[6] = 0x11; },
         "100Base-LX/LX10, 1000Base-SX", 1},
        {"reserved bits and rates", SG_CODE_SFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[3] = 0x80, k.base[10] = 0x15; },
         "Infiniband ???, 400MB/sec, 200MB/sec, 100MB/sec", -9},
        {"XFP whole bytes", SG_CODE_XFP, [](sg_eeprom_cache &k) { plugged(k), k.base[5] = 0x42, k.base[10] = 0x01; },
         "10GigabitCopper, SONET/SDH-VLH", 1},
        {"XFP bits", SG_CODE_XFP, [](sg_eeprom_cache &k) { plugged(k), k.base[3] = 0x41, k.base[6] = 0x01; },
         "10GigabitBase-LR, 10GigabitBase???, Unknown LSL", 4},
        {"QSFP OC3-SR is single mode", SG_CODE_QSFP, [](sg_eeprom_cache &k) { plugged(k), k.base[5] = 0x01; },
         "SONET OC3-SR", 4},
        {"QSFP OM3 and rates", SG_CODE_QSFP,
         [](sg_eeprom_cache &k) { plugged(k), k.base[9] = 0x02, k.base[10] = 0xC0; },
         "FibreChannel-OM3, 1200MB/sec, 800MB/sec", 5},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        element *e = port_with(k.code, k.setup);
        sbuf text;
        int32_t medium = -9;
        sg_transceiver_list(e, &medium, &text);
        // With no codes set nothing is appended and the buffer pointer may still be null, which
        // std::string cannot be built from.
        EXPECT_EQ(k.text, std::string(text.buf ? text.buf : ""));
        EXPECT_EQ(k.medium, medium);
        sbfree(&text);
    }
}

// ---- rows through the table files ----------------------------------------------------------------

std::string text_col(const std::vector<uint8_t> &row, const char *name)
{
    // The length is bounded by the column's size, because a text that fills its column need not
    // end in a zero.
    const char *p = reinterpret_cast<const char *>(row.data() + column_leaf(name)->offset);
    return std::string(p, strnlen(p, column_leaf(name)->size));
}

int32_t int_col(const std::vector<uint8_t> &row, const char *name)
{
    // The cast brings back the sign, so that -5 degrees and the markers 0x80000000 and 0x80000001
    // compare equal to the int32_t values in the tests.
    return static_cast<int32_t>(col_value(row.data(), name));
}

std::vector<uint8_t> octets_col(const std::vector<uint8_t> &row, const char *name)
{
    // An octet column starts with a four-byte length in host order, and its data begins at offset
    // 8, not 4. The bytes in between are skipped.
    const uint8_t *p = row.data() + column_leaf(name)->offset;
    uint32_t len;
    memcpy(&len, p, sizeof len);
    return std::vector<uint8_t>(p + 8, p + 8 + len);
}

void dwdm(sg_eeprom_cache &k)
{
    // Has to come first: it sets identifier 3, which the next line turns into 11 for DWDM. With
    // that identifier bytes 13 to 19 hold the WDM values instead of link lengths.
    plugged(k);
    k.base[0] = 11;
    // In bit pairs 0x2D is 00 10 11 01, giving the classes 2, 3 and 1 from left to right. The row
    // stores each one higher, so 3, 4 and 2 are expected. The identifier, connector and encoding
    // columns are shifted the same way: 11 becomes 12, 7 becomes 8, 3 becomes 4.
    k.base[1] = 0x2D;  // WDM class 2 (dwdm), power class 3, temperature class 1
    k.base[2] = 0x07;
    memcpy(k.base + 3, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    k.base[11] = 3;
    k.base[12] = 25;
    // High byte first: 0x012C is 300. Read as an SFP link length, byte 14 would be 44 km, so the
    // expected zeros in the link length columns show that the row builder leaves these bytes out
    // for DWDM.
    k.base[13] = 0x01, k.base[14] = 0x2C;  // reach 300 (also L14)
    // Case temperatures are signed bytes, and 0xFB is -5 in two's complement.
    k.base[15] = 70, k.base[16] = 0xFB;    // case +70 / -5
    k.base[17] = 250;
    k.base[18] = 7;
    k.base[19] = 0x68;
    // As bits this is 1 011 0101. The pilot tone field of 3 is stored one higher, as 4; flags that
    // are set come out as 2 and clear ones as 1.
    k.base[36] = 0xB5;  // interrupt pin, pilot tone 3, ext power, decision threshold
    k.base[37] = 0x00, k.base[38] = 0x11, k.base[39] = 0x22;
    wavelength(k, 1550, 12);
    // The base checksum column follows this flag, not the bytes: 2 here for a match. The flag of
    // the extended image stays clear, so its column is expected to be 1.
    k.base_sum_ok = 1;
    // 0x2A has bits 5, 3 and 1 set. The row does not code them alike: rate select uses 2 for yes,
    // while Tx fault and loss of signal use 1 for yes and 0 for no.
    k.ext[1] = 0x2A;  // rate select, Tx fault, LOS implemented
    k.ext[2] = 5, k.ext[3] = 3;
}

TEST_F(SgCache, MsaAndWdmRowsOfADwdmSfpAreReadBackFromTheirTables)
{
    element *e = port_with(SG_CODE_SFP, dwdm);
    ::port *p = to_port(e);
    // The writer reaches the rows through the port, so they have to be attached and built before
    // the tables are written.
    p->sff_msa = static_cast<SffMsaRow *>(calloc(1, sizeof(SffMsaRow)));
    p->sff_wdm = static_cast<SffWdmRow *>(calloc(1, sizeof(SffWdmRow)));
    sg_build_msa_row(e, p->sff_msa);
    sg_build_wdm_row(e, p->sff_wdm);
    // Table 33 holds the MSA rows and table 34 the WDM rows. One port with both rows attached must
    // give one row in each.
    ASSERT_EQ(0, write_a_table(tree, 33));
    ASSERT_EQ(0, write_a_table(tree, 34));
    auto msa = table_check::read_table(33), wdm = table_check::read_table(34);
    ASSERT_EQ(1u, msa.rows.size());
    ASSERT_EQ(1u, wdm.rows.size());
    const auto &m = msa.rows[0], &w = wdm.rows[0];
    struct col {
        const char *name;
        int32_t value;
    };
    for (const col &k : std::initializer_list<col>{
             {"tqsSffMsaPhysicalIfIndex", 103001},   {"tqsSffMsaIdentifier", 12},
             {"tqsSffMsaExtIdentifier", 0x2D},       {"tqsSffMsaOpticalConnector", 8},
             {"tqsSffMsaSerialEncoding", 4},         {"tqsSffMsaNominalBitRate", 25},
             {"tqsSffMsaLinkLengthSmfKm", 0},        {"tqsSffMsaLinkLengthSmf100m", 0},
             {"tqsSffMsaLinkLengthMmf10m", 0},       {"tqsSffMsaLinkLength625Mmf10m", 0},
             {"tqsSffMsaCopperLinkLength", 0},       {"tqsSffMsaBaseChecksumMatch", 2},
             {"tqsSffMsaLossOfSignalImplemented", 1}, {"tqsSffMsaLossOfSignalInverted", 0},
             {"tqsSffMsaTxFault", 1},                {"tqsSffMsaTxDisable", 0},
             {"tqsSffMsaRateSelectImplemented", 2},  {"tqsSffMsaMaxBitRate", 5},
             {"tqsSffMsaMinBitRate", 3},             {"tqsSffMsaExtChecksumMatch", 1},
             {"tqsSffWdmClassOfPower", 4},           {"tqsSffWdmClassOfTemperature", 2},
             {"tqsSffWdmClassOfWdm", 3},             {"tqsSffWdmOpticalReach", 300},
             {"tqsSffWdmMaxCaseTemperature", 70},    {"tqsSffWdmMinCaseTemperature", -5},
             {"tqsSffWdmMaxSupplyCurrent", 250},     {"tqsSffWdmNumberOfChannels", 40},
             {"tqsSffWdmChannelSpacing", 3},         {"tqsSffWdmVariableDecisionThreshold", 2},
             {"tqsSffWdmWavelengthMonitorType", 1},  {"tqsSffWdmExtTransmitPowerType", 2},
             {"tqsSffWdmVariableOpticalAttenuator", 1}, {"tqsSffWdmPilotToneFunctionality", 4},
             {"tqsSffWdmOptionalInterruptPin", 2}}) {
        SCOPED_TRACE(k.name);
        // The column name's prefix decides which of the two rows is read, so a single list can
        // cover both tables.
        EXPECT_EQ(k.value, int_col(strncmp(k.name, "tqsSffMsa", 9) == 0 ? m : w, k.name));
    }
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}), octets_col(m, "tqsSffMsaTransceiverCodes"));
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x11, 0x22}), octets_col(m, "tqsSffMsaVendorOUI"));
    EXPECT_EQ("KVO OPTICS", text_col(m, "tqsSffMsaVendorName"));
    EXPECT_EQ("PN-1 X", text_col(m, "tqsSffMsaVendorPartNumber"));
    EXPECT_EQ("A1", text_col(m, "tqsSffMsaVendorRevision"));
    EXPECT_EQ("SN0001", text_col(m, "tqsSffMsaVendorSerialNumber"));
    EXPECT_EQ("26121400", text_col(m, "tqsSffMsaVendorDateCode"));
    EXPECT_EQ("1550.12", text_col(w, "tqsSffWdmLaserWavelength"));
}

// A record as the diagnostics decode gives it: values, thresholds, slope
// 1.0 and offset 0, except where a case says otherwise.
ddiag_record a_record()
{
    // Value-initialised, so blocks and flags not set below stay zero. The auxiliary blocks are
    // among them, which is why the dump test sees thresholds of 0.000 for Aux1.
    ddiag_record r{};
    auto block = [&](int b, float value, float la, float lw, float hw, float ha) {
        ddiag_block &k = r.block[b];
        k.value = value, k.low_alarm = la, k.low_warning = lw, k.high_warning = hw, k.high_alarm = ha;
        float one = 1.0f;
        // cal[0] carries the bit pattern of a float slope and cal[1] an int32_t offset. Copying
        // the bytes stores the slope without converting it to a number of another type.
        memcpy(&k.cal[0], &one, sizeof one);
    };
    block(DDIAG_TEMPERATURE, 25.5f, -5.0f, 0.0f, 70.0f, 75.7f);
    block(DDIAG_VCC, 3.3f, 3.0f, 3.1f, 3.5f, 3.6f);
    block(DDIAG_BIAS, 6.0f, 2.0f, 2.5f, 10.0f, 12.0f);
    block(DDIAG_TX_POWER, -2.5f, -8.0f, -7.0f, 1.0f, 2.0f);
    // The low alarm is minus infinity, which is what a threshold of zero power becomes on the
    // logarithmic dBm scale. It needs a marker of its own in the integer columns.
    block(DDIAG_RX_POWER, -40.0f, -std::numeric_limits<float>::infinity(), -22.0f, 0.0f, 1.0f);
    r.flags_implemented = 1;
    return r;
}

TEST_F(SgCache, DiagsRowsFromARecordOrNoneReadBackFromTheirTable)
{
    // Option and status columns come from these cache bytes: 0x68 sets the monitoring, internal
    // calibration and power type flags, 0x80 the alarm flags option, and compliance 3 is stored as
    // 4. Most options read 2 for yes and 1 for no, whereas the LOS, data ready and Tx disable
    // states of byte 110 are plain 1 or 0.
    auto sfp = [](sg_eeprom_cache &k) {
        plugged(k);
        k.dd_ok = SG_DD_VALID;
        k.ext[29] = 0x80;
        k.ext[28] = 0x68;
        k.ext[30] = 3;
        k.diag[110] = 0x82;
        k.diag[118] = 0x03;
    };
    // Values that do not fit their columns: a negative voltage, which the text column shows as
    // 0.000000, a NaN alarm, and 3.0e9 degrees, which is beyond int32_t. The last two must become
    // the no-value marker instead of an undefined conversion.
    ddiag_record odd = a_record();
    odd.block[DDIAG_VCC].value = -0.5f;
    odd.block[DDIAG_BIAS].high_alarm = std::numeric_limits<float>::quiet_NaN();
    odd.block[DDIAG_TEMPERATURE].high_alarm = 3.0e9f;
    int32_t offset = -100;
    memcpy(&odd.block[DDIAG_BIAS].cal[1], &offset, sizeof offset);
    float slope = 2.0f;
    memcpy(&odd.block[DDIAG_BIAS].cal[0], &slope, sizeof slope);
    ddiag_record record = a_record();

    element *with = port_with(SG_CODE_SFP, sfp);
    // Byte 118 loses bit 0 but keeps bit 1, so the power level select drops to 1 while the
    // operating state stays at 2. This shows that each column reads its own bit.
    element *odd_values = port_with(SG_CODE_SFP, [&](sg_eeprom_cache &k) { sfp(k), k.diag[118] = 0x02; });
    element *without = port_with(SG_CODE_SFP, sfp);
    element *qsfp = port_with(SG_CODE_QSFP, sfp);
    element *qsfp_without = port_with(SG_CODE_QSFP, sfp);
    // A null record stands for a failed decode. The columns read from the cache must still be
    // filled, while measured values and thresholds turn to -1 or "N/A". The ports are listed in
    // the order they were made, which is also the order of the rows read back.
    const std::pair<element *, const ddiag_record *> fills[] = {
        {with, &record}, {odd_values, &odd}, {without, nullptr}, {qsfp, &record}, {qsfp_without, nullptr}};
    for (auto [e, r] : fills) {
        to_port(e)->sff_diags = static_cast<SffDiagsRow *>(calloc(1, sizeof(SffDiagsRow)));
        sg_fill_diags_row(e, to_port(e)->sff_diags, r);
    }
    ASSERT_EQ(0, write_a_table(tree, 35));
    auto diags = table_check::read_table(35);
    ASSERT_EQ(5u, diags.rows.size());
    // A freshly initialised row supplies the schema's defaults, so the QSFP check below does not
    // need them written out and follows a change of the schema.
    SffDiagsRow defaults;
    init_row(35, &defaults, 0);
    const std::vector<uint8_t> fresh(defaults.bytes, defaults.bytes + sizeof defaults.bytes);

    struct col {
        const char *name;
        int32_t with, odd, without;
    };
    // Two neighbouring values at the bottom of the int32_t range act as markers: the lowest for no
    // usable number, the next one for minus infinity.
    constexpr int32_t MINUS_INF = static_cast<int32_t>(0x80000001u), NO_VALUE = static_cast<int32_t>(0x80000000u);
    // Thresholds are stored in thousandths, so 3.6 V is 3600 and 12 mA is 12000. Temperatures are
    // whole degrees with the fraction cut off: 75.7 gives 75 and 25.5 gives 25.
    for (const col &k : std::initializer_list<col>{
             {"tqsSffDiagsOptAlarmWarningFlags", 2, 2, 2},
             {"tqsSffDiagsOptSoftTxDisable", 1, 1, 1},
             {"tqsSffDiagsOptRateSelectControl", 1, 1, 1},
             {"tqsSffDiagsDDMonitoringImplemented", 2, 2, 2},
             {"tqsSffDiagsExternallyCalibrated", 1, 1, 1},
             {"tqsSffDiagsInternallyCalibrated", 2, 2, 2},
             {"tqsSffDiagsPowerMeasurementType", 2, 2, 2},
             {"tqsSffDiags8472Compliance", 4, 4, 4},
             {"tqsSffDiagsPowerLevelSelect", 2, 1, 2},
             {"tqsSffDiagsPowerLevelOpState", 2, 2, 2},
             {"tqsSffDiagsSoftRSSelect", 1, 1, 1},
             {"tqsSffDiagsRxLosState", 1, 1, 1},
             {"tqsSffDiagsDataReadyBarState", 0, 0, 0},
             {"tqsSffDiagsTxDisableState", 1, 1, 1},
             {"tqsSffDiagsTemperature", 25, 25, -1},
             {"tqsSffDiagsTempLowAlarm", -5, -5, -1},
             {"tqsSffDiagsTempHighAlarm", 75, NO_VALUE, -1},
             {"tqsSffDiagsVoltLowAlarm", 3000, 3000, -1},
             {"tqsSffDiagsVoltHighAlarm", 3600, 3600, -1},
             {"tqsSffDiagsBiasHighWarn", 10000, 10000, -1},
             {"tqsSffDiagsBiasHighAlarm", 12000, NO_VALUE, -1},
             {"tqsSffDiagsBiasCurrentOffset", 0, -100, -1},
             {"tqsSffDiagsTxPowerLowAlarm", -8000, -8000, -1},
             {"tqsSffDiagsRxPowerLowAlarm", MINUS_INF, MINUS_INF, -1},
             {"tqsSffDiagsRxPowerLowWarn", -22000, -22000, -1}}) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.with, int_col(diags.rows[0], k.name));
        EXPECT_EQ(k.odd, int_col(diags.rows[1], k.name));
        EXPECT_EQ(k.without, int_col(diags.rows[2], k.name));
    }
    struct text {
        const char *name;
        const char *with, *odd, *without;
    };
    // These columns are text with six decimals in the unit of the record, not in thousandths.
    for (const text &k : std::initializer_list<text>{{"tqsSffDiagsVoltage", "3.300000", "0.000000", "N/A"},
                                                      {"tqsSffDiagsBiasCurrent", "6.000000", "6.000000", "N/A"},
                                                      {"tqsSffDiagsTxPower", "-2.500000", "-2.500000", "N/A"},
                                                      {"tqsSffDiagsRxPower", "-40.000000", "-40.000000", "N/A"},
                                                      {"tqsSffDiagsBiasCurrentSlope", "1.000000", "2.000000", "N/A"},
                                                      {"tqsSffDiagsTxPowerSlope", "1.000000", "1.000000", "N/A"}}) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.with, text_col(diags.rows[0], k.name));
        EXPECT_EQ(k.odd, text_col(diags.rows[1], k.name));
        EXPECT_EQ(k.without, text_col(diags.rows[2], k.name));
    }
    // QSFP ports leave every Tx column at the schema's default, with a record or without.
    for (size_t i : {3u, 4u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ("-40.000000", text_col(diags.rows[3], "tqsSffDiagsRxPower"));
        for (const char *name : {"tqsSffDiagsTxPower", "tqsSffDiagsTxPowerSlope"})
            EXPECT_EQ(text_col(fresh, name), text_col(diags.rows[i], name)) << name;
        for (const char *name : {"tqsSffDiagsTxPowerLowAlarm", "tqsSffDiagsTxPowerLowWarn",
                                 "tqsSffDiagsTxPowerHighWarn", "tqsSffDiagsTxPowerHighAlarm", "tqsSffDiagsTxPowerOffset"})
            EXPECT_EQ(int_col(fresh, name), int_col(diags.rows[i], name)) << name;
    }
}

// A float outside the range of int32_t is undefined behaviour when cast, so the conversions test
// for it first. In thousandths 2.2e6 becomes 2.2e9, above 2147483647, and gives the no-value
// marker. Plus infinity shares that marker; minus infinity has its own.
TEST(SgConversions, GuardedFloatToIntegerConversions)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(3300, float_to_milli_int(3.3f));
    EXPECT_EQ(-40000, float_to_milli_int(-40.0f));
    EXPECT_EQ(static_cast<int32_t>(0x80000001u), float_to_milli_int(-inf));
    EXPECT_EQ(static_cast<int32_t>(0x80000000u), float_to_milli_int(inf));
    EXPECT_EQ(static_cast<int32_t>(0x80000000u), float_to_milli_int(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(static_cast<int32_t>(0x80000000u), float_to_milli_int(2.2e6f));
    // The lower bound itself is exactly representable as a float and must still convert. The
    // expected value is written as a subtraction because 2147483648 does not fit an int literal.
    EXPECT_EQ(-2147483647 - 1, sg_float_to_int(-2147483648.0f));
    // The fraction is cut towards zero, not rounded down, which would give -2.
    EXPECT_EQ(-1, sg_float_to_int(-1.9f));
}

// ---- dump ---------------------------------------------------------------------------------------------

TEST_F(SgCache, DumpOfAnSfpAtVerbosityTwo)
{
    element *e = port_with(SG_CODE_SFP, [](sg_eeprom_cache &k) {
        plugged(k);
        k.base[6] = 0x01;
        // Computed after byte 6 is changed, otherwise the dump would report the stored sum 0c as
        // bad.
        k.base[63] = sg_checksum(k.base, 63);
        k.ext[28] = 0x68;
        k.ext[29] = 0xF0;
        // A wrong extended checksum on purpose. The dump adds up the bytes itself and prints 8a/5a
        // bad, although ext_ok is still 1.
        k.ext[31] = 0x5A;
        k.dd_ok = SG_DD_VALID;
        for (int i = 0; i < SG_DIAG_SIZE; i++)
            k.diag[i] = static_cast<uint8_t>(i);
        // Stored after the loop, which would overwrite it. The bytes 0 to 94 add up to 4465, or
        // 0x1171, and the low byte 0x71 replaces the 0x5f the loop left there.
        k.diag[95] = sg_checksum(k.diag, 95);
    });
    sbuf plain, dump;
    // The port's dump has to begin with the generic element dump. Producing that separately lets
    // the test cut it off, so that the expected text covers just the part added for the pluggable.
    element_dump(e, &plain, 2);
    sg_element_dump(e, &dump, 2);
    std::string text = dump.buf;
    // rfind with position 0 tests whether the text starts with the prefix. It is an ASSERT because
    // the next step cuts by the prefix's length and would otherwise compare the wrong part.
    ASSERT_EQ(0u, text.rfind(plain.buf, 0));
    text = text.substr(strlen(plain.buf));
    // The diagnostics table follows when the decode gives a record.
    text = text.substr(0, text.find("Digital Diagnostics:\n"));
    sbfree(&plain);
    sbfree(&dump);
    // The offsets show the memory layout: the base, extended and vendor images follow one another
    // at 00, 40 and 60, while the diagnostics start again at 00. Their first 96 bytes are static
    // and covered by the checksum at 5f; the bytes from 60 on change while the module runs.
    const char *golden =
        "plugged in, i2c supported, digital diagnostics valid\n"
        "ext DiagType/Option: 68/f0\n"
        "std eeprom data:\n"
        "[00] 03 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 ................\n"
        "[10] 00 00 00 00 4b 56 4f 20 4f 50 54 49 43 53 20 20 ....KVO OPTICS  \n"
        "[20] 20 20 20 20 00 00 00 00 50 4e 2d 31 20 58 20 20     ....PN-1 X  \n"
        "[30] 20 20 20 20 20 20 20 20 41 31 20 20 00 00 00 0c         A1  ....\n"
        "ext eeprom data:\n"
        "[40] 00 00 00 00 53 4e 30 30 30 31 20 20 20 20 20 20 ....SN0001      \n"
        "[50] 20 20 20 20 32 36 31 32 31 34 30 30 68 f0 00 5a     26121400h..Z\n"
        "vendor eeprom data:\n"
        "[60] 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................\n"
        "[70] 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................\n"
        "[std_ok 1 (sum 0c/0c ok) ext_ok 1 (sum 8a/5a bad) vendor_ok 1]\n"
        "Transceiver types:\n"
        " 1000Base-SX\n"
        "dd eeprom static data:\n"
        "[00] 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ................\n"
        "[10] 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f ................\n"
        "[20] 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f  !\"#$%&'()*+,-./\n"
        "[30] 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f 0123456789:;<=>?\n"
        "[40] 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f @ABCDEFGHIJKLMNO\n"
        "[50] 50 51 52 53 54 55 56 57 58 59 5a 5b 5c 5d 5e 71 PQRSTUVWXYZ[\\]^q\n"
        "[dd_ok 2 (sum 71/71 ok)]\n"
        "dd eeprom dyn data:\n"
        "[60] 60 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f `abcdefghijklmno\n"
        "[70] 70 71 72 73 74 75 76 77 78 79 7a 7b 7c 7d 7e 7f pqrstuvwxyz{|}~.\n";
    EXPECT_EQ(golden, text);
}

TEST_F(SgCache, DiagnosticsTableOfTheDump)
{
    ddiag_record r = a_record();
    // Bit 0x80 of the first alarm byte is the high temperature alarm, and bit 0x40 of the second
    // warning byte the low warning of Rx power. They show up as AH and WL in the lines of those
    // two values.
    r.alarm[0] = 0x80;
    r.warning[1] = 0x40;
    element *sfp = port_with(SG_CODE_SFP, plugged);
    element *qsfp = port_with(SG_CODE_QSFP, plugged);
    element *xfp = port_with(SG_CODE_XFP, [](sg_eeprom_cache &k) {
        plugged(k);
        k.ext[30] = 0x90;  // auxiliary 1: -5.2 V supply
        // Raw auxiliary reading, 0x1234 or 4660. The dump prints it beside the value from the
        // record, -5.2; the two are set independently here.
        k.diag[106] = 0x12, k.diag[107] = 0x34;
    });
    r.block[DDIAG_AUX1].value = -5.2f;
    // Adds the high warning of Aux1 to the Rx flag, so the header prints 0060. The record is
    // shared by the cases, so SFP and QSFP print this header too, although they have no Aux1 line.
    r.warning[1] |= 0x20;
    // " AL WL WH AH" columns, two blanks for a flag not raised.
    const std::string none = "            \n";
    // The values have three decimals and each flag column is three characters wide, so a line
    // without flags ends in twelve blanks.
    const std::string head = "Digital Diagnostics:\n"
                             "  Alarm: 8000\n"
                             "Warning: 0060\n"
                             "       Low: Alarm/Warn      [  value ]  High: Warn/Alarm     AL WL WH AH\n"
                             "Temp: (L:  -5.000/   0.000) [  25.500] (H:  70.000/  75.700)          AH\n"
                             " VCC: (L:   3.000/   3.100) [   3.300] (H:   3.500/   3.600)" + none +
                             "Bias: (L:   2.000/   2.500) [   6.000] (H:  10.000/  12.000)" + none;
    // Printed for SFP and XFP. For QSFP the label and the values are left out and just the twelve
    // blanks of the flag columns remain.
    const std::string tx = "  Tx: (L:  -8.000/  -7.000) [  -2.500] (H:   1.000/   2.000)" + none;
    const std::string rx = "  Rx: (L:    -inf/ -22.000) [ -40.000] (H:   0.000/   1.000)    WL      \n";
    const std::string aux = "Aux1: -5.2V Supply Voltage (9): 0x1234 (4660) -> -5.200000\n"
                            "Aux1: (L:   0.000/   0.000) [  -5.200] (H:   0.000/   0.000)       WH   \n";
    struct {
        const char *name;
        element *e;
        std::string want;
    } cases[] = {
        {"SFP", sfp, head + tx + rx},
        {"QSFP: Tx flags only", qsfp, head + none + rx},
        {"XFP: auxiliaries", xfp, head + tx + rx + aux},
    };
    // The record is handed in directly, so the table is tested without running the decode of the
    // cached bytes.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        sbuf buf;
        sg_dump_ddiag(k.e, &r, &buf);
        EXPECT_EQ(k.want, std::string(buf.buf));
        sbfree(&buf);
    }
}

// ---- the kit: debug register access and the two-cage bus connection ---------------------------------------

constexpr int32_t REG_ENABLE = 56, REG_ENABLE_2 = 57;

// Cages count from 1 and each one moves the bit by one: cage 1 is bit 0 and cage 2 is bit 1, in
// both enable registers. The FUNC_END entry closes the list.
const BitEntry xslot_bits[] = {
    {.func = PORT_ENABLE_I2C, .reg = REG_ENABLE, .bit = 0, .idx = 1, .max = 2,
     .flags = BIT_KIND_ADMIN | BIT_STRIDE_BIT | bit_stride(1), .value = 0},
    {.func = PORT_ENABLE_I2C_2, .reg = REG_ENABLE_2, .bit = 0, .idx = 1, .max = 2,
     .flags = BIT_KIND_ADMIN | BIT_STRIDE_BIT | bit_stride(1), .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// The test card in slot 3 with two cages, its module enables mapped.
class SgKit : public CageCard {
protected:
    void SetUp() override
    {
        // These fields describe the card to the base fixture and so must be set before its SetUp
        // runs. The prefix "P" is what makes the first port appear as "P1" in the log lines
        // checked below.
        slot = CARD_SLOT;
        registers = 64;
        cage_bits = xslot_bits;
        port_prefix = "P";
        CageCard::SetUp();
    }

    uint8_t card_reg(int32_t reg) const
    {
        // Starts at 0xEE so that a read which stores nothing is not taken for 0x00, the value
        // expected after a connection is closed.
        uint8_t v = 0xEE;
        cc_controller(slot, false, reg, &v, 1);
        return v;
    }
};

TEST_F(SgKit, DebugAccessReachesThePluggableOnlyForPortAccessWithinTheDevice)
{
    element *e = add_port(1, SG_CODE_SFP);
    element *x = add_port(2, SG_CODE_XFP);
    // Each byte holds its own offset, so the data in the log shows where it was read from: four
    // bytes at 0x60 must print as 60 61 62 63.
    uint8_t a0[256] = {};
    for (int i = 0; i < 256; i++)
        a0[i] = static_cast<uint8_t>(i);
    sim_control_request(cage_request("fill", 1) + R"(, "model": "sfp", "a0": ")" + hex(bytes(a0, a0 + 256)) + "\"}");
    sim_control_request(cage_request("fill", 2) + R"(, "model": "xfp", "lower": ")" + hex(bytes(a0, a0 + 128)) +
                        R"(", "pages": {"1": ")" + hex(bytes(a0 + 128, a0 + 256)) + "\"}}");
    // Drops whatever traffic the setup and the filling of the cages caused, so that the transfers
    // compared below come from the register calls alone.
    sim_log_clear();

    // Bank 5 is the port access; any other bank, here 1, is answered with the log line and no bus
    // traffic. The calls return 0 even then, so the test has to look at the log and the transfers.
    // The count of 2 is one line for the read and one for the write.
    reg_request other = {.bank = 1, .reg = 0x60, .value = 4, .dev = 0, .sel = 1};
    EXPECT_EQ(0, sg_get_reg(e, &other));
    EXPECT_EQ(0, sg_set_reg(e, &other));
    EXPECT_EQ(2, testlog::count("P1: I only support po access."));
    EXPECT_TRUE(transfers().empty());

    // For a read, `value` is the number of bytes. A device of 0 selects the default, which is 0x52
    // for this SFP and 0x50 for the XFP below.
    reg_request read = {.bank = 5, .reg = 0x60, .value = 4, .dev = 0, .sel = 1};
    EXPECT_EQ(0, sg_get_reg(e, &read));
    EXPECT_EQ((std::vector<cage_transfer>{{0x52, 0x60, 4, 0x800}}), transfers());
    EXPECT_TRUE(testlog::contains("P1: read 4 bytes from offset 60, devid 52: OK(4)"));
    EXPECT_TRUE(testlog::contains("60 61 62 63"));

    // Nothing to read, more than the 256 bytes of the device, and a count that would be -1 if it
    // were taken as signed.
    for (uint32_t count : {0u, 300u, 0xFFFFFFFFu}) {
        reg_request big = {.bank = 5, .reg = 0, .value = count, .dev = 0, .sel = 1};
        EXPECT_EQ(0, sg_get_reg(e, &big));
    }
    // The start lies inside the device but the end does not: 0xFE + 4 is 0x102, past 0x100. The
    // write below already starts at the first offset outside.
    reg_request past_end = {.bank = 5, .reg = 0xFE, .value = 4, .dev = 0, .sel = 1};
    EXPECT_EQ(0, sg_get_reg(e, &past_end));
    reg_request far_write = {.bank = 5, .reg = 0x100, .value = 1, .dev = 0, .sel = 1};
    EXPECT_EQ(0, sg_set_reg(e, &far_write));
    // The transfer of the earlier read was taken out by the previous call of transfers(), so an
    // empty list here means that none of the refused requests reached the bus.
    EXPECT_TRUE(transfers().empty());

    // For a write, `value` is the data and just its low byte goes out: 0x102 is logged as 2 and
    // sent as one byte. The device 0x51 is given explicitly and replaces the default.
    reg_request write = {.bank = 5, .reg = 0x7F, .value = 0x102, .dev = 0x51, .sel = 1};
    EXPECT_EQ(0, sg_set_reg(e, &write));
    EXPECT_EQ((std::vector<cage_transfer>{{0x51, 0x7F, 1, 0x801}}), transfers());
    EXPECT_TRUE(testlog::contains("P1: write 2 to offset 7f, devid 51: "));

    // XFP: the page is selected first, device 0x50 by default.
    reg_request xfp_read = {.bank = 5, .reg = 0x80, .value = 2, .dev = 0, .sel = 1};
    EXPECT_EQ(0, sg_get_reg(x, &xfp_read));
    auto t = transfers();
    ASSERT_FALSE(t.empty());
    // The one-byte write to offset 127 is the page select. It must come before the read, or the
    // bytes from 0x80 on would be those of whichever page was selected last.
    EXPECT_EQ((cage_transfer{0x50, 127, 1, I2C_F_WRITE}), t.front());
    EXPECT_EQ((cage_transfer{0x50, 0x80, 2, 0x800}), t.back());
}

TEST_F(SgKit, TwoCageBusConnectionSwitchesTheModulesEnables)
{
    // The low bit of the path is the cage counted from 0, so 0x4001 is cage 2. That cage needs its
    // bit in both registers, whereas cage 1 sets the first register and leaves the second at zero.
    struct {
        const char *name;
        uint32_t path;
        uint8_t enable, enable_2;  // registers after the call
    } cases[] = {
        {"cage 2", 0x4001, 0x02, 0x02},
        {"cage 1", 0x4000, 0x01, 0x00},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        card_reg(REG_ENABLE);
        EXPECT_EQ(0, sg_xslot_con_open(s, k.path));
        EXPECT_EQ(k.enable, card_reg(REG_ENABLE));
        EXPECT_EQ(k.enable_2, card_reg(REG_ENABLE_2));
        // Closing must clear both registers, as the next case expects exactly its own bits after
        // opening.
        EXPECT_EQ(0, sg_xslot_con_close(s, k.path));
        EXPECT_EQ(0x00, card_reg(REG_ENABLE));
        EXPECT_EQ(0x00, card_reg(REG_ENABLE_2));
    }
    // Clears the traffic of the cage connections, so that front() is the first transfer caused by
    // opening the register path.
    sim_log_clear();
    sg_xslot_con_open(s, CON_ID_REGS);
    auto t = transfers();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ((cage_transfer{0x52, -1, 1, I2C_F_AUTO_STOP}), t.front());
}

}  // namespace
