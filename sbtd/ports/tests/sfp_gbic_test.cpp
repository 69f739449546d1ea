// The pluggable port driver against the kit: a test card with four cages in
// slot 3, its controller's cage registers mapped by a small bit table, and
// pluggables filled and emptied through the control channel.
#include "sbtd/ports/sfp_gbic.h"

#include "cage_card.h"
#include "sbtd/csl/tests/events/ring_helpers.h"

namespace {

using namespace cagecard;

constexpr int GBIC_CAGES = 4;
// A function number from the private range, used between this card's bit table and its getter, so
// it does not collide with the shared port functions.
constexpr uint32_t FUNC_MODDEF = PRIVATE_BIT + 1;

// Four cages, each with its module definition pins.
const BitEntry four_cage_bits[] = {
    CC_CAGE_ROW_OF(PORT_PO_PRESENT, REG_STATUS, 0, BIT_KIND_OPER, 1, GBIC_CAGES),
    CC_CAGE_ROW_OF(PORT_TX_FAIL, REG_STATUS, 2, BIT_KIND_OPER, 1, GBIC_CAGES),
    CC_CAGE_ROW_OF(FUNC_MODDEF, REG_STATUS, 4, BIT_KIND_OPER, 3, GBIC_CAGES),
    CC_CAGE_ROW_OF(PORT_SFP_CHANGED, REG_STATUS, 7, BIT_KIND_OPER, 1, GBIC_CAGES),
    CC_CAGE_ROW_OF(PORT_SFP_CHANGED, REG_STATUS, 7, BIT_KIND_ADMIN, 1, GBIC_CAGES),
    CC_CAGE_ROW_OF(PORT_DD_LED_ON, REG_LED, 0, BIT_KIND_ADMIN, 1, GBIC_CAGES),
    CC_CAGE_ROW_OF(PORT_DD_LED_YELLOW, REG_LED, 1, BIT_KIND_ADMIN, 1, GBIC_CAGES),
    CC_CAGE_ROW_OF(PORT_DD_LED_GREEN, REG_LED, 2, BIT_KIND_ADMIN, 1, GBIC_CAGES),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

void card_get_moddef(element *e, int port, int32_t *value)
{
    // The table gives the function three bits in the status register, from bit 4 on, so bitGet
    // yields a number from 0 to 7. Starting at 0 gives a defined result if the lookup writes
    // nothing.
    uint32_t v = 0;
    bitGet(e, FUNC_MODDEF, port, &v, GET_OP_OPER);
    *value = static_cast<int32_t>(v);
}

const SlotOps card_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getModDef = card_get_moddef;
    return ops;
}();

// A layered table whose getPluggablesData hands back what the cage holds
// without judging it, as some module drivers' do.
int raw_pluggables_data(element *e, int area, int, uint8_t *buf, int length)
{
    // Areas 0 to 3 are the base image at 0, the extended area at 64, the vendor area at 96 and the
    // diagnostics on the second device. The same area numbers appear in the driver's log lines,
    // such as "P1 2 fail" for the vendor area.
    constexpr uint32_t devs[] = {0x52, 0x52, 0x52, 0x53};
    constexpr int32_t offsets[] = {0, 64, 96, 0};
    // An area outside the tables returns before the arrays are indexed and leaves the buffer as it
    // was.
    if (area < 0 || area > 3)
        return 0;
    i2c_cmd c = {I2C_F_AUTO_STOP, devs[area], offsets[area], static_cast<uint32_t>(length), 0, buf};
    return generic_i2c(e, &c);
}

const PortOps raw_port_ops = [] {
    // The order matters: the defaults first, then the pluggable driver's entries on top, and the
    // raw reader last, since a later fill could replace it.
    PortOps ops = default_port_ops;
    sg_port_ops_fill(&ops);
    ops.getPluggablesData = raw_pluggables_data;
    return ops;
}();

void put_text(bytes &image, size_t at, const char *text, size_t size)
{
    // Pads with spaces and adds no terminator, as the fixed-width text fields of these images
    // require. Text longer than the field is cut.
    for (size_t i = 0; i < size; i++)
        image[at + i] = i < strlen(text) ? static_cast<uint8_t>(text[i]) : ' ';
}

// An A0h image (or an upper page at 128-255): identifier, LC connector,
// 10.3 Gb/s, vendor, part number, diagnostics implemented, both sums.
bytes ident_image(uint8_t id, const char *vendor, size_t at = 0, bool diagnostics = true, uint8_t options = 0)
{
    // With at 0 the identity fills bytes 0 to 127 as an SFP has it; with at 128 it forms the upper
    // page of an XFP or QSFP, with the same layout moved up.
    bytes b(256, 0);
    b[at + 0] = id;
    b[at + 2] = 0x07;
    b[at + 12] = 103;
    put_text(b, at + 20, vendor, 16);
    b[at + 37] = 0x00;
    b[at + 38] = 0x11;
    b[at + 39] = 0x22;
    put_text(b, at + 40, "PN-1 X", 16);
    put_text(b, at + 56, "A", 4);
    seal(b, at, at + 63);
    b[at + 65] = options;
    b[at + 92] = diagnostics ? 0x40 : 0x00;
    put_text(b, at + 68, "SN0001", 16);
    // Sealed after options, diagnostics byte and serial number are in place. The vendor bytes from
    // 96 on lie outside both sums.
    seal(b, at + 64, at + 95);
    // Nonzero filler, since an all-zero read counts as implausible and would be tried again, which
    // would upset the expected transfer lists.
    for (size_t i = at + 96; i < at + 128; i++)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

bytes page(const bytes &image, size_t from)
{
    return bytes(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(from) + 128);
}

// Lower memory of an XFP or QSFP: no flag raised, some values.
bytes lower_image()
{
    bytes b(256, 0);
    // Some nonzero readings keep this page from looking like a failed all-zero read, while the
    // flag bytes stay clear.
    for (size_t i = 96; i < 110; i++)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

// An A2h image with sensible values and its checksum.
bytes a2_image()
{
    bytes b(256, 0);
    for (size_t i = 0; i < 95; i++)
        b[i] = static_cast<uint8_t>(i + 1);
    b[112] = b[113] = b[116] = b[117] = 0;
    // The sum covers bytes 0 to 94, which hold 1 to 95. The flag bytes lie behind it, so no alarm
    // changes the LED colour.
    seal(b, 0, 95);
    return b;
}

constexpr uint32_t R = I2C_F_AUTO_STOP, W = I2C_F_WRITE;
const std::vector<std::string> inserted = {"4 Inserted"}, removed = {"4 Removed"};

// The test card in slot 3 with four cages.
class SgPort : public CageCard {
protected:
    double start = 0;

    void SetUp() override
    {
        // Set before the base SetUp, which builds the card from the cage count, bit table and slot
        // operations.
        slot = 3;
        cages = GBIC_CAGES;
        cage_bits = four_cage_bits;
        slot_ops = &card_slot_ops;
        port_prefix = "P";
        CageCard::SetUp();
        start = ringtest::current();
    }

    // images is a fragment of JSON that begins with its own comma, as images_of and upper_images
    // build it, or is empty.
    void fill(int n, const std::string &model, const std::string &images) const
    {
        control(cage_request("fill", n) + R"(, "model": ")" + model + "\"" + images + "}");
    }

    void empty(int n) const { control(cage_request("empty", n) + "}"); }

    sim_cage *cage(int n) const
    {
        std::lock_guard<std::recursive_mutex> lock(sim_board_mutex());
        return sim_test_card_cage(slot, static_cast<uint32_t>(n));
    }

    // The port traps raised since the last call: "<severity> Inserted" or
    // "<severity> Removed".
    std::vector<std::string> traps()
    {
        ringtest::Answer a;
        ringtest::read_after(a, start);
        // Moving the start forward makes each call return new events only; a test that wants to
        // see an event twice must read it before calling this.
        start = ringtest::current();
        std::vector<std::string> out;
        for (const ringtest::Ev &e : a.events)
            for (const char *kind : {"Inserted", "Removed"})
                if (e.message.find(std::string(kind) + ",") != std::string::npos)
                    out.push_back(std::to_string(e.priority & LOG_PRIMASK) + " " + kind);
        return out;
    }

    static const sg_eeprom_cache &cache(element *e) { return to_port(e)->sg; }
};

std::string images_of(const bytes &a0, const bytes &a2)
{
    return R"(, "a0": ")" + hex(a0) + R"(", "a2": ")" + hex(a2) + "\"";
}

std::string upper_images(const bytes &lower, int page_no, const bytes &upper, int page2 = -1,
                         const bytes &upper2 = {})
{
    std::string s = R"(, "lower": ")" + hex(lower) + R"(", "pages": {")" + std::to_string(page_no) + R"(": ")" +
                    hex(upper) + "\"";
    // The default -1 leaves the second page out; the XFP case uses one page and the QSFP case adds
    // page 3 with its thresholds.
    if (page2 >= 0)
        s += R"(, ")" + std::to_string(page2) + R"(": ")" + hex(upper2) + "\"";
    return s + "}";
}

// ---- the helpers the PowerPC build must agree on ------------------------------------------

TEST(SgHelpers, ChecksumTrailingOnesAndBitRates)
{
    const bytes sum = {0x80, 0x90, 0x01};
    // 0x80 + 0x90 + 0x01 is 0x111, and the checksum keeps the low byte, 0x11.
    EXPECT_EQ(0x11, sg_checksum(sum.data(), 3));

    // The scan goes backwards from the last byte and goes on to the one before while bit 0 is set.
    // {0x00, 0x01, 0x7F, 0xFF} gives 8 + 7 + 1 = 16. In {0xFF, 0xFE, 0xFF} the 0xFE ends in a
    // clear bit, so its ones and those before it do not count and the result is 8.
    struct {
        const char *name;
        bytes tail;
        int ones;
    } ones[] = {
        {"ends in FF", {0x00, 0xFF}, 8},
        {"a set bit 0 carries on", {0x00, 0x01, 0x7F, 0xFF}, 16},
        {"one more bit is 17", {0x00, 0x03, 0x7F, 0xFF}, 17},
        {"a clear bit 0 stops the scan", {0xFF, 0xFE, 0xFF}, 8},
        {"all FF", bytes(32, 0xFF), 256},
        {"no trailing ones", {0xFF, 0x00}, 0},
    };
    for (const auto &c : ones) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ones, sg_trailing_ones(c.tail.data(), static_cast<int>(c.tail.size())));
    }

    // Nominal rates count 100 Mb/s: 103 is 10300, with 5 % above giving 10815 and 3 % below 9991.
    // An XFP stores a minimum and a maximum instead, 99 and 105, and has no nominal. The QSFP row
    // shows that its margin bytes are ignored. Margins come from the extended area, so they stay 0
    // until ext_ok is set.
    struct {
        const char *name;
        int32_t code;
        uint8_t b12, b13, margin_max, margin_min;
        sg_bit_rates want;
        uint8_t ext_ok = 1;
    } rates[] = {
        {"SFP nominal only", 125, 103, 0, 0, 0, {0, 0, 10300}},
        {"SFP margins in single precision", 125, 103, 0, 5, 3, {9991, 10815, 10300}},
        {"SFP 1.25 Gb/s with 10 %", 125, 13, 0, 10, 10, {1170, 1430, 1300}},
        {"SFP margins of an extended area not read (yet)", 125, 103, 0, 5, 3, {0, 0, 10300}, 0},
        {"XFP minimum and maximum", 197, 99, 105, 0, 0, {9900, 10500, 0}},
        {"QSFP nominal", 219, 103, 0, 9, 9, {0, 0, 10300}},
    };
    for (const auto &c : rates) {
        SCOPED_TRACE(c.name);
        // A port on the stack is enough, because the calculation uses nothing but the row and the
        // cached image.
        port p{};
        p.me.type = ELEMENT_PORT;
        p.row = lookup_portcode(static_cast<uint32_t>(c.code));
        p.sg.base[12] = c.b12;
        p.sg.base[13] = c.b13;
        p.sg.ext[2] = c.margin_max;
        p.sg.ext[3] = c.margin_min;
        p.sg.ext_ok = c.ext_ok;
        sg_bit_rates r = sg_bit_rates_of(&p.me);
        EXPECT_EQ(c.want.min, r.min);
        EXPECT_EQ(c.want.max, r.max);
        EXPECT_EQ(c.want.nominal, r.nominal);
    }
}

// ---- insertion over the kinds --------------------------------------------------------------

TEST_F(SgPort, FirstPollsOfEachKindReadTheirAreasSetTheLedAndTrapOnce)
{
    bytes sfp = ident_image(3, "KVO OPTICS"), dwdm = ident_image(11, "KVO OPTICS");
    bytes tunable = ident_image(13, "KVO OPTICS", 0, true, 0x40);
    bytes gbic = ident_image(1, "KVO OPTICS", 0, false);
    bytes bad_sum = sfp;
    // Flipping bits of the stored sum guarantees a mismatch whatever the text fields add up to.
    bad_sum[63] ^= 0x5A;
    bytes xfp = ident_image(6, "KVO OPTICS", 128), xfp_lower = lower_image();
    bytes qsfp = ident_image(13, "KVO OPTICS", 128), qsfp_lower = lower_image();
    bytes thresholds(256, 0x11);
    // The first pass reads base, vendor and extended areas in that order and then the diagnostics;
    // later passes repeat the diagnostics alone, since the identity does not change while the
    // module stays.
    const std::vector<cage_transfer> sfp_first = {{0x52, 0, 64, R}, {0x52, 96, 32, R}, {0x52, 64, 32, R}, {0x53, 0, 128, R}};
    const std::vector<cage_transfer> sfp_next = {{0x53, 0, 128, R}};
    std::vector<cage_transfer> zero_a2 = {{0x52, 0, 64, R}, {0x52, 96, 32, R}, {0x52, 64, 32, R}};
    // An all-zero diagnostics read is tried ten times before the poll gives up, and again in each
    // later pass.
    for (int i = 0; i < 10; i++)
        zero_a2.push_back({0x53, 0, 128, R});
    struct {
        const char *name;
        int32_t code;
        std::string model, images;
        std::vector<cage_transfer> first, next;
        // dd_ok is 2 for a valid image, 1 for diagnostics that exist but could not be read, and 0
        // for none. LED 0x05 is bit 0, on, plus bit 2, green.
        uint8_t dd_ok, ext_ok, led;
        bool msa, wdm, stnbl;
    } cases[] = {
        {"SFP", 125, "sfp", images_of(sfp, a2_image()), sfp_first, sfp_next, 2, 1, 0x05, true, false, false},
        {"DWDM SFP", 125, "sfp", images_of(dwdm, a2_image()), sfp_first, sfp_next, 2, 1, 0x05, true, true, false},
        {"tunable SFP", 125, "sfp",
         images_of(tunable, a2_image()) + R"(, "a2_pages": {"2": ")" + hex(bytes(128, 0x22)) + "\"}",
         {{0x52, 0, 64, R}, {0x52, 96, 32, R}, {0x52, 64, 32, R}, {0x53, 0, 128, R}, {0x51, 127, 1, W},
          {0x51, 128, 42, R}},
         {{0x53, 0, 128, R}, {0x51, 127, 1, W}, {0x51, 128, 42, R}}, 2, 1, 0x05, true, false, true},
        {"GBIC", 147, "gbic", images_of(gbic, {}), {{0x52, 0, 64, R}, {0x52, 96, 32, R}, {0x52, 64, 32, R}}, {}, 0,
         1, 0x00, false, false, false},
        {"XFP", 197, "xfp", upper_images(xfp_lower, 1, page(xfp, 128)),
         {{0x50, 127, 1, W}, {0x50, 128, 64, R}, {0x50, 224, 32, R}, {0x50, 192, 32, R}, {0x50, 0, 128, R}},
         {{0x50, 0, 128, R}}, 2, 1, 0x05, false, false, false},
        {"QSFP", 219, "qsfp", upper_images(qsfp_lower, 0, page(qsfp, 128), 3, thresholds),
         {{0x50, 127, 1, W}, {0x50, 128, 64, R}, {0x50, 224, 32, R}, {0x50, 127, 1, W}, {0x50, 128, 96, R},
          {0x50, 127, 1, W}, {0x50, 192, 32, R}, {0x50, 0, 128, R}},
         {{0x50, 0, 128, R}}, 2, 1, 0x05, true, false, false},
        {"bad base checksum", 125, "sfp", images_of(bad_sum, a2_image()), sfp_first, sfp_next, 2, 1, 0x05, true,
         false, false},
        {"all-zero A2h", 125, "sfp", images_of(sfp, bytes(256, 0)), zero_a2,
         std::vector<cage_transfer>(10, {0x53, 0, 128, R}), 1, 1, 0x00, true, false, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        element *e = plug_port(1, k.code);
        fill(1, k.model, k.images);
        // Reading the transfer list also empties it, so the comparison after the poll sees that
        // poll's bus traffic alone. The trap list is drained for the same reason.
        transfers();
        traps();
        EXPECT_EQ(0, poll(1));
        EXPECT_EQ(k.first, transfers());
        const sg_eeprom_cache &sg = cache(e);
        EXPECT_EQ(1, sg.std_ok);
        EXPECT_EQ(k.ext_ok, sg.ext_ok);
        EXPECT_EQ(1, sg.vendor_ok);
        EXPECT_EQ(k.dd_ok, sg.dd_ok);
        EXPECT_EQ(k.stnbl, sg.stnbl_ok != 0);
        EXPECT_EQ(k.msa, to_port(e)->sff_msa != nullptr);
        EXPECT_EQ(k.wdm, to_port(e)->sff_wdm != nullptr);
        // The diagnostics row is attached just for a valid image; the all-zero case has
        // diagnostics but no row.
        EXPECT_EQ(k.dd_ok == 2, to_port(e)->sff_diags != nullptr);
        EXPECT_EQ(k.led, cage(1)->leds);
        EXPECT_EQ(inserted, traps());

        EXPECT_EQ(0, poll(1));
        EXPECT_EQ(k.next, transfers());
        EXPECT_EQ(k.dd_ok, cache(e).dd_ok);
        EXPECT_TRUE(traps().empty());

        empty(1);
        EXPECT_EQ(0, poll(1));
        // A removal is seen from the presence bit, so clearing the cache and the rows takes no bus
        // access.
        EXPECT_TRUE(transfers().empty());
        EXPECT_EQ(0, cache(e).dd_ok);
        EXPECT_EQ(nullptr, to_port(e)->sff_msa);
        EXPECT_EQ(0x00, cage(1)->leds);
        EXPECT_EQ(removed, traps());
    }
}

// ---- checksums, retries and vanishing pluggables ------------------------------------------

// The management module's pluggable of the default chassis with a wrong
// sum on purpose: byte 63 cleared while bytes 0-62 sum to E6.
TEST_F(SgPort, PluggableWithAWrongChecksumIsUsedAndLoggedOncePerInsertion)
{
    sim_chassis_desc d;
    sim_chassis_default(&d);
    bytes wrong_sum = d.modules[0].pluggables[0].a0;
    wrong_sum.resize(64);
    // Guards the premise of the test: if the default image changed, the sum in the expected log
    // line would no longer hold.
    ASSERT_EQ(0xE6, wrong_sum[63]);
    wrong_sum[63] = 0x00;
    plug_port(1, 125);
    for (int insertion = 1; insertion <= 2; insertion++) {
        SCOPED_TRACE(insertion);
        fill(1, "sfp", R"(, "a0": ")" + hex(wrong_sum) + "\"");
        for (int n = 0; n < 3; n++)
            EXPECT_EQ(0, poll(1));
        EXPECT_EQ(1, cache(ports[1]).std_ok);
        // The image is used although its sum is wrong: std_ok stays 1 and base_sum_ok alone
        // records the mismatch.
        EXPECT_EQ(0, cache(ports[1]).base_sum_ok);
        // Three polls per insertion add one line, so the count equals the insertion number.
        // "wanted" is the stored byte 00 and "got" the computed sum e6.
        EXPECT_EQ(insertion, testlog::count("P1: SFP bad checksum, wanted 00 got e6: ignoring"));
        EXPECT_EQ(insertion, testlog::count("SFP at 1.3.1 reports 10300 Mb/s nominal bit rate"));
        empty(1);
        EXPECT_EQ(0, poll(1));
    }
}

// A part keeps its nominal rate in 100 Mb/s units, rounded: a protocol
// rate within that rounding is the part's own (10G Ethernet's 10312 Mb/s on
// a part that reads 10300), one a unit or more away is said.
TEST_F(SgPort, AProtocolRateDiffersFromTheNominalOnlyPastItsRounding)
{
    sim_chassis_desc d;
    sim_chassis_default(&d);
    bytes image = d.modules[0].pluggables[0].a0;
    image.resize(96);
    plug_port(1, 125);
    fill(1, "sfp", R"(, "a0": ")" + hex(image) + "\"");
    for (int n = 0; n < 3; n++)
        EXPECT_EQ(0, poll(1));
    ASSERT_EQ(1, testlog::count("SFP at 1.3.1 reports 10300 Mb/s nominal bit rate"));
    // Static, because a lambda stored in the operations table cannot capture; it reads the current
    // case's rate from here.
    static int32_t protocol = 0;
    PortOps layered = *to_port(ports[1])->port_ops;
    layered.getNominalBitRate = [](element *, int32_t *v, int) {
        *v = protocol;
        return 0;
    };
    const PortOps *own = to_port(ports[1])->port_ops;
    to_port(ports[1])->port_ops = &layered;
    // The difference from 10300 decides: 10201 and 10399 are 99 away and pass in silence, while
    // 10200 and 10400 are a full unit of 100 away and are reported.
    const struct {
        int32_t rate;
        bool said;
    } cases[] = {{10300, false}, {10312, false}, {10201, false}, {10399, false},
                 {10200, true},  {10400, true},  {9953, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        protocol = c.rate;
        testlog::clear();
        sg_check_bit_rate(ports[1]);
        EXPECT_EQ(c.said ? 1 : 0, testlog::count("reported supported bit rate of 10300 Mb/s"));
    }
    // layered is local to this test, so the port must get its own table back before the function
    // returns.
    to_port(ports[1])->port_ops = own;
}

TEST_F(SgPort, ImplausibleReadsAreTriedTenTimesAndAVanishingPluggableEndsTheRead)
{
    bytes sfp = ident_image(3, "KVO OPTICS");
    bytes ones16 = page(sfp, 0), ones17 = page(sfp, 0), diag97(128, 0xFF);
    ones16.resize(64);
    ones17.resize(64);
    // Bytes 61 to 63 end the base image with exactly 16 ones, which is accepted; the 0x01 on the
    // next line makes it 17, logged as 2.1, two bytes and one bit.
    ones16[61] = 0x00, ones16[62] = 0xFF, ones16[63] = 0xFF;
    ones17[61] = 0x01, ones17[62] = 0xFF, ones17[63] = 0xFF;
    // Bytes 116 to 127 give 96 ones and bit 0 of byte 115 one more, so the log says 12.1. The
    // clear byte 114 stops the scan there.
    diag97[115] = 0x01;
    diag97[114] = 0x00;
    struct {
        const char *name;
        uint32_t dev;
        bytes script;  // every read of the device answers this
        int reads;     // of that device in the first poll
        const char *line;
        uint8_t std_ok, dd_ok;
    } cases[] = {
        {"an all-zero base read", 0x52, bytes(64, 0), 10, "P1 0 is 64 zeros (try #10)", 0, 0},
        {"a base read ending in 17 ones", 0x52, ones17, 10, "P1 0 got 2.1/64.0 trailing 1s (try #10)", 0, 0},
        {"16 ones pass", 0x52, ones16, 1, "P1 0 fail", 1, 2},
        {"a diagnostics read ending in 97 ones", 0x53, diag97, 10, "P1 3 got 12.1/128.0 trailing 1s (try #10)", 1,
         1},
    };
    plug_port(1, 125);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        fill(1, "sfp", images_of(sfp, a2_image()));
        transfers();
        testlog::clear();
        // Ten answers cover the ten tries. Those left over when a read passes early are cleared
        // after the poll, so they cannot reach the next case.
        for (int i = 0; i < 10; i++)
            sim_script_read(TARGET_BACKPLANE, k.dev, k.script);
        EXPECT_EQ(0, poll(1));
        sim_faults_clear(TARGET_BACKPLANE, k.dev);
        int reads = 0;
        for (const cage_transfer &t : transfers())
            reads += t.dev == k.dev && t.offset == 0;
        EXPECT_EQ(k.reads, reads);
        EXPECT_EQ(k.reads == 10, testlog::contains(k.line));
        EXPECT_EQ(k.std_ok, cache(ports[1]).std_ok);
        EXPECT_EQ(k.dd_ok, cache(ports[1]).dd_ok);
        empty(1);
        EXPECT_EQ(0, poll(1));
    }

    // The cage empties after the base read: the vendor and extended reads
    // find it gone at their first try.
    fill(1, "sfp", images_of(sfp, a2_image()));
    // The cage goes empty after one transfer, in the middle of the identification.
    cage(1)->empty_after = 1;
    transfers();
    testlog::clear();
    EXPECT_EQ(0, poll(1));
    // The base read and one attempt each for vendor and extended area. A missing module ends the
    // retries at once, and the diagnostics are not tried at all.
    EXPECT_EQ(3u, transfers().size());
    EXPECT_TRUE(testlog::contains("P1 2 fail ret=-1, len=32 (try #1)"));
    EXPECT_EQ(2, testlog::count("P1 po present disappeared"));
    EXPECT_EQ(0, cache(ports[1]).vendor_ok);
    EXPECT_EQ(0, poll(1));
    // The first poll had already seen the module present; it is the second that notices the empty
    // cage and clears the cache.
    EXPECT_EQ(0, cache(ports[1]).present);
}

// A blank XFP (no identity page) fails its base read's ten tries on its
// first pass; later passes leave it alone and log nothing until it leaves
// the cage or the module reports a change.
TEST_F(SgPort, BaseImageThatFailedAllItsTriesIsNotReadEveryPass)
{
    const std::string blank = R"(, "lower": ")" + hex(lower_image()) + "\"";
    bytes xfp = ident_image(6, "KVO OPTICS", 128);
    const char *failed = "P1: i2c error while reading std data", *again = "P1: std data read again";
    // Counts base reads since the last call, because fetching the transfers empties the list. The
    // offset and length set them apart from the other reads of the same device.
    auto base_reads = [] {
        int n = 0;
        for (const cage_transfer &t : transfers())
            n += t.dev == 0x50 && t.offset == 128 && t.len == 64;
        return n;
    };
    plug_port(1, 197);
    struct {
        const char *name;
        std::string images;  // what the cage holds next (empty: nothing)
        bool swap;           // in place of what it held, the module reporting the change
        int first_reads;     // base reads of the first pass after it
        // Running totals over all steps: the swap adds the one "read again" line, and refilling
        // the blank module after a removal adds a second failure but no further "read again".
        int failed_lines, again_lines;  // logged since the start
    } steps[] = {
        {"blank XFP filled", blank, false, 10, 1, 0},
        {"swapped for a readable one", upper_images(lower_image(), 1, page(xfp, 128)), true, 1, 1, 1},
        {"emptied", "", false, 0, 1, 1},
        {"blank XFP filled again", blank, false, 10, 2, 1},
    };
    testlog::clear();
    for (const auto &k : steps) {
        SCOPED_TRACE(k.name);
        if (k.images.empty())
            empty(1);
        else if (k.swap)
            control(cage_request("swap", 1) + R"(, "model": "xfp")" + k.images + "}");
        else
            fill(1, "xfp", k.images);
        // Drops transfers left from the previous step, so the first pass is counted alone.
        transfers();
        EXPECT_EQ(0, poll(1));
        EXPECT_EQ(k.first_reads, base_reads());
        // Four further passes must do no base read, both for a module that failed its tries and
        // for one that was read well.
        for (int pass = 2; pass <= 5; pass++) {
            SCOPED_TRACE(pass);
            EXPECT_EQ(0, poll(1));
            EXPECT_EQ(0, base_reads());
        }
        EXPECT_EQ(k.failed_lines, testlog::count(failed));
        EXPECT_EQ(k.again_lines, testlog::count(again));
    }
}

TEST_F(SgPort, GbicWithoutModuleDefinitionFourIsInsertedOnceAndNeverRead)
{
    plug_port(2, 147);
    // Without definition 4 the module announces no readable identity, so the driver must leave the
    // bus alone.
    cage(2)->mod_def = 2;
    fill(2, "gbic", images_of(ident_image(1, "KVO OPTICS", 0, false), {}));
    transfers();
    traps();
    for (int n = 0; n < 3; n++)
        EXPECT_EQ(0, poll(2));
    EXPECT_TRUE(transfers().empty());
    {
        // Without an image the trap names the connector unknown.
        ringtest::Answer a;
        // Reads with the same start that traps() uses below. As start has not moved yet, the
        // insertion event can be looked at here in full and is still returned there.
        ringtest::read_after(a, start);
        ASSERT_EQ(1u, a.events.size());
        EXPECT_EQ(0u, a.events[0].message.find("Port 1.3.2 Inserted, unknown Port Wavelength: -1")) << a.events[0].message;
    }
    EXPECT_EQ(inserted, traps());
    EXPECT_EQ(0, cache(ports[2]).std_ok);
    empty(2);
    EXPECT_EQ(0, poll(2));
    EXPECT_EQ(removed, traps());
}

// An all-zero A2h has a matching checksum: refused by the access itself, or,
// where the port's table hands the zeros back, by the poll; never valid.
TEST_F(SgPort, AllZeroDiagnosticsNeverBecomeValid)
{
    const std::string images = images_of(ident_image(3, "KVO OPTICS"), bytes(256, 0));
    plug_port(1, 125);
    // This port gets the table that returns the zeros unjudged, so the poll's own check is
    // reached; port 1 stops earlier, in the access.
    plug_port(2, 125, &raw_port_ops);
    fill(1, "sfp", images);
    fill(2, "sfp", images);
    for (int n = 0; n < 2; n++) {
        EXPECT_EQ(0, poll(1));
        EXPECT_EQ(0, poll(2));
    }
    // One line per poll on each path: both ports are polled twice, and neither failure is
    // remembered to silence the next.
    EXPECT_EQ(2, testlog::count("P1: i2c error while reading ddiag data"));
    EXPECT_EQ(0, testlog::count("P1: DD all zeros; marking invalid"));
    EXPECT_EQ(2, testlog::count("P2: DD all zeros; marking invalid"));
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(1, cache(ports[n]).dd_ok);
        EXPECT_EQ(nullptr, to_port(ports[n])->sff_diags);
        EXPECT_EQ(0x00, cage(n)->leds);
    }
}

TEST_F(SgPort, SwappedPluggableIsReadAgainWithFreshRowsAndNoTrap)
{
    plug_port(1, 125);
    fill(1, "sfp", images_of(ident_image(3, "KVO OPTICS"), a2_image()));
    EXPECT_EQ(0, poll(1));
    EXPECT_EQ(0, poll(1));
    EXPECT_EQ(nullptr, to_port(ports[1])->sff_wdm);
    // Forgets the insertion trap and its reads, so that what follows belongs to the swap alone.
    traps();
    transfers();
    control(cage_request("swap", 1) + R"(, "model": "sfp")" +
            images_of(ident_image(11, "KVO OPTICS"), a2_image()) + "}");
    EXPECT_EQ(0, poll(1));
    EXPECT_TRUE(testlog::contains("P1: std data different: marking changed"));
    EXPECT_TRUE(testlog::contains("std data 2"));
    const std::vector<cage_transfer> all = {{0x52, 0, 64, R}, {0x52, 96, 32, R}, {0x52, 64, 32, R}, {0x53, 0, 128, R}};
    EXPECT_EQ(all, transfers());
    // The module was replaced between two polls and the cage never looked empty, so neither a
    // removal nor an insertion is raised.
    EXPECT_TRUE(traps().empty());
    EXPECT_EQ(11, cache(ports[1]).base[0]);
    EXPECT_NE(nullptr, to_port(ports[1])->sff_msa);
    EXPECT_NE(nullptr, to_port(ports[1])->sff_wdm);  // the DWDM SFP's own row
    // The rows of the old module must be released before those of the new one are attached; this
    // line would be logged otherwise.
    EXPECT_FALSE(testlog::contains("the sff is not empty"));
}

TEST_F(SgPort, ForeignVendorIsWarnedOncePerIdentificationWhenEnabled)
{
    constexpr uint32_t TAG_WARN = 766;
    plug_port(1, 125);
    plug_port(2, 125);
    ASSERT_EQ(0, csl_integer_set(&system_location, TAG_WARN, 3, SET_OP_COMMIT, nullptr));
    // The control character in the vendor name must not reach the log as it is; it is shown as a
    // question mark.
    fill(1, "sfp", images_of(ident_image(3, "ACME\u0007"), a2_image()));
    // The usual vendor name in lower case draws no warning, so the comparison ignores case.
    fill(2, "sfp", images_of(ident_image(3, "kvo optics"), a2_image()));
    for (int n = 0; n < 3; n++) {
        EXPECT_EQ(0, poll(1));
        EXPECT_EQ(0, poll(2));
    }
    // Three polls but one warning, since it belongs to the identification and not to the pass.
    EXPECT_EQ(1, testlog::count("Non-KVO pluggable at 1.3.1. Vendor is ACME?, Part #/Rev is PN-1 X"));
    EXPECT_EQ(0, testlog::count("Non-KVO pluggable at 1.3.2"));
}

TEST_F(SgPort, TxFailIsReportedForAnIdentifiedPluggable)
{
    plug_port(1, 125);
    fill(1, "sfp", images_of(ident_image(3, "KVO OPTICS"), a2_image()));
    // Raised before the first poll, so the failure is already there when the module is identified
    // and is reported in the same pass.
    cage(1)->tx_fail = true;
    EXPECT_EQ(0, poll(1));
    EXPECT_EQ(1, testlog::count("Port 1.3.1 SFP TX-FAIL. If fails again toggle 'shutdown' to recover"));
}

TEST_F(SgPort, PlugInSetsTheI2CSpeedOfTheCage)
{
    constexpr uint32_t TAG_I2C_SPEED = 791;
    struct {
        const char *name;
        int32_t code;
        int32_t stored;  // 0: none
        int32_t speed;
    } cases[] = {
        {"SFP without a setting reads the default, normal", 125, 0, I2C_F_100},
        {"SFP set slow", 125, 2, I2C_F_25},
        {"SFP set normal", 125, 3, I2C_F_100},
        {"QSFP", 219, 0, I2C_F_400},
        {"XFP", 197, 0, I2C_F_100},
    };
    int n = 1;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        location at = loc_of(TABLE_PORT, 1, slot, n);
        if (k.stored) {
            // Stored before the port is plugged, because plugging is what reads the setting and
            // fixes the speed of the element.
            ASSERT_EQ(0, csl_integer_set(&at, TAG_I2C_SPEED, k.stored, SET_OP_COMMIT, nullptr));
        }
        element *e = plug_port(n, k.code);
        // The speed is in place right after plugging, with no poll and no module in the cage.
        EXPECT_EQ(k.speed, e->i2c_speed);
        // Walks through cages 1 to 4 and back to 1. The fifth case reuses cage 1, which has no
        // stored setting, so settings of cages 2 and 3 do not affect it.
        n = n % cages + 1;
    }
}

}  // namespace
