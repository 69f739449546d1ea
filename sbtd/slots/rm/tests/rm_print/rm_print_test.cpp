// The status printers against status images and items built byte by byte:
// whole texts compared, one case per printer and board.  Dumps are
// libhearth's and built with it; every other line is spelled out.
#include "sbtd/slots/rm/rm_print.h"

#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/slots/rm/tests/rm_elements.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr int32_t RP_SLOT = 3;
constexpr int RP_PORTS = 4;

#define RP_JUMPER(f, r, b, extra) \
    {.func = (f), .reg = (r), .bit = (b), .idx = 0, .max = 0, .flags = BIT_KIND_PJUMPER | (extra), .value = 0}
// bitTableCompile receives just a pointer and no length, so a table has to close with this row.
#define RP_END {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0}

// The switch rows of the general status bytes 10 and 11; board 35 (the TLV
// module) has no loopback jumper.
const BitEntry rp_bits_35[] = {
    RP_JUMPER(SLOT_FGEN, 10, 2, 0),             RP_JUMPER(SLOT_DUPLEX, 11, 7, BIT_INVERT),
    RP_JUMPER(PORT_SPEED, 11, 5, bit_width(2)), RP_JUMPER(SLOT_ASENSE, 11, 4, BIT_INVERT),
    RP_JUMPER(SLOT_LIN, 11, 3, 0),              RP_JUMPER(SLOT_1000M, 11, 2, BIT_INVERT),
    RP_JUMPER(SLOT_CPE, 11, 1, 0),              RP_JUMPER(SLOT_SOLO, 11, 0, 0),
    RP_END,
};
// Byte 11 is 0x91 in the board 21 case: bits 7, 4 and 0 are set, so autonegotiation, loopback and
// MNG print on. Bit 6 is clear, but its row is inverted and HDX prints on too.
const BitEntry rp_bits_21[] = {
    RP_JUMPER(SLOT_PRE_EN, 10, 2, 0),   RP_JUMPER(SLOT_PKT_EN, 10, 1, 0),          RP_JUMPER(SLOT_ASENSE, 10, 0, 0),
    RP_JUMPER(SLOT_ANEG, 11, 7, 0),     RP_JUMPER(SLOT_DUPLEX, 11, 6, BIT_INVERT), RP_JUMPER(SLOT_10M, 11, 5, 0),
    RP_JUMPER(SLOT_LOOPBACK, 11, 4, 0), RP_JUMPER(SLOT_MDI_SEL, 11, 3, 0),         RP_JUMPER(SLOT_CPE, 11, 2, 0),
    RP_JUMPER(SLOT_LIN, 11, 1, 0),      RP_JUMPER(SLOT_MNG_DISABLE, 11, 0, 0),     RP_END,
};
const BitEntry rp_bits_none[] = {RP_END};

// Turns a buffer into a string and releases it. The copy has to come before sbfree, and a buffer
// whose buf is null becomes the empty string.
std::string rp_take(sbuf &sb)
{
    std::string s = sb.buf ? std::string(sb.buf, static_cast<size_t>(sb.len)) : std::string();
    sbfree(&sb);
    return s;
}

// Runs one printer against a fresh buffer and hands back its text. The callback's return value is
// dropped, so a test that cares about the printer's result checks it inside the callback.
template <typename F>
std::string rp_print(F &&fn)
{
    sbuf sb;
    fn(&sb);
    return rp_take(sb);
}

std::string rp_dump(const char *label, uint32_t first, const uint8_t *bytes, int n)
{
    return rp_print([&](sbuf *o) { hexdump(o, label, first, bytes, n); });
}

// Counts matches, overlapping ones included, because the search resumes one character after the
// start of the last hit: "aa" occurs twice in "aaa".
int rp_count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// An element with its own image and module context, which the tests fill in before printing.
// Offsets named RM_IMG_ count from img, while the features and the boot text go through rm().
struct RmPrint : ::testing::Test {
    module_row row{};
    slot rec{};
    element *e = &rec.me;
    // Borrowed from e->pmem, so it dies with freeRegs and must not be used after TearDown.
    uint8_t *img = nullptr;
    BitTableCache *bits = nullptr;

    void SetUp() override
    {
        rm_elements::make(&rec, 0, nullptr, {RP_SLOT, 0x40, &rm_elements::ops, RP_PORTS, &row});
        img = e->pmem->bank;
    }
    // The bit table goes first, while the element is still whole. Clearing pmem afterwards keeps
    // the element from holding a pointer to freed memory.
    void TearDown() override
    {
        use_bits(nullptr);
        freeRegs(e->pmem);
        e->pmem = nullptr;
    }
    // Replaces the element's switch table, or removes it on null. The fixture owns the compiled
    // table and the element merely points at it, so the element lets go before the old one is
    // freed.
    void use_bits(const BitEntry *table)
    {
        e->bits = nullptr;
        if (bits)
            freeBitTableCache(bits);
        bits = table ? bitTableCompile(table, "rm print test") : nullptr;
        e->bits = bits;
    }
    // The offset is absolute within the image and nothing checks it against the image size, so the
    // caller has to keep the list inside the field it targets. Later calls overwrite earlier ones
    // where they overlap.
    void put(int at, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            img[at++] = b;
    }
    uint8_t *rm() { return get_rm(e); }
    // Reads the image at the moment of the call, so it belongs after the test has filled in the
    // status bytes.
    std::string gen_dump() { return rp_dump("GenStatus", 0, img + RM_IMG_GEN_STATUS, RM_GEN_STATUS_SIZE); }
};

// ---- general status --------------------------------------------------------------------------

struct rp_gen_case {
    // Also becomes the test's name, so it must be unique and hold no spaces or punctuation.
    const char *name;
    const BitEntry *bits;
    std::vector<uint8_t> head;  // bytes 0-13
    // Null leaves the field as it was. The text is shown when the revision byte at offset 7 is
    // 0xFF, as in the board 21 row.
    const char *app_text;       // at byte 14
    // Bit 0 of the flags gives the pre-standard OAM remark, while a value of 2 prints none. A CPLD
    // version of 0 drops its line altogether.
    uint8_t flags, cpld;        // bytes 50, 51
    const char *expected;       // after the dump
};

const rp_gen_case rp_gen_cases[] = {
    {"Board35SpeedTwoAndNoLoopbackJumper", rp_bits_35,
     {35, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x12, 0xFE, 0x05, 0x04, 0x4D, 0x00, 2}, nullptr, 1, 7,
     "boardId(sub): 23 (00) (NSKYVKQ)\n"
     "macAddress  : 00-11-22-33-44-55\n"
     "appRev      : 0x12\n"
     "fpgaRev     : 0x01020304\n"
     "bootRev     : boot 1.2\n"
     "preamble    : enabled\n"
     "packetMode  : enabled\n"
     "COstatus    : CO_ACTIVE\n"
     "Flags       : peer pre-std OAM\n"
     "CPLD ver    : 07\n"
     "\nSOLO CPE  FE   LIN  MDIX SPD  HDX  FGEN LPBK\n"
     " on  off   on   on  off  0 1  off   on  ???  \n"
     "Note: MDIX/MDI setting only applies when auto-negotiation is operationally OFF.\n\n"
     "Note: GIGE, MDI and FDX settings are active low (ON  = dipsw OFF).\n\n"},
    {"Board21TextRevisionAndTable", rp_bits_21,
     {21, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x07, 0x00, 0x05, 0x91, 0x00, 0}, "v2.10", 0, 7,
     "boardId(sub): 15 (00) (EFRMYVKQ)\n"
     "macAddress  : 02-00-00-00-00-01\n"
     "appRev      : v2.10\n"
     "fpgaRev     : 0x07\n"
     "bootRev     : boot 1.2\n"
     "preamble    : disabled\n"
     "packetMode  : disabled\n"
     "COstatus    : CO_NOTCO\n"
     "Flags       : none\n"
     "CPLD ver    : 07\n"
     "\nMNG  LIN  CPE  MDI  LPBK 10M  HDX  ANEG AUTO PKT  PRE\n"
     "DIS            SEL                      SNSE EN   EN\n"
     " on  off  off  off   on  off   on   on   on  off   on  \n"
     "Note: MDI-SEL 'on' = MDI, MDI-SEL 'off' = auto-sense.\n\n"},
    {"Board23NoTable", rp_bits_35,
     {23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0xFF, 0xFF, 0x00, 9}, nullptr, 0, 0,
     "boardId(sub): 17 (00) (FJW_RM)\n"
     "macAddress  : 00-00-00-00-00-00\n"
     "appRev      : 0x01\n"
     "fpgaRev     : 0x02\n"
     "bootRev     : boot 1.2\n"
     "preamble    : disabled\n"
     "packetMode  : disabled\n"
     "COstatus    : unknown\n"
     "Flags       : none\n"},
    {"UnknownBoardNoTable", rp_bits_21,
     {0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0xFF, 0xFF, 0x07, 5}, nullptr, 0, 0x10,
     "boardId(sub): 42 (07)unknown\n"
     "macAddress  : 00-00-00-00-00-00\n"
     "appRev      : 0x01\n"
     "fpgaRev     : 0x02\n"
     "bootRev     : boot 1.2\n"
     "preamble    : disabled\n"
     "packetMode  : disabled\n"
     "COstatus    : CO_OVERFLOW\n"
     "Flags       : none\n"
     "CPLD ver    : 10\n"},
    {"T1E1BoardBySubId", rp_bits_none,
     {14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 133, 1}, nullptr, 2, 0,
     "boardId(sub): 0e (85) (T1XRM)\n"
     "macAddress  : 00-00-00-00-00-00\n"
     "appRev      : 0x01\n"
     "fpgaRev     : 0x02\n"
     "bootRev     : boot 1.2\n"
     "preamble    : disabled\n"
     "packetMode  : disabled\n"
     "COstatus    : CO_NO_LINK_CPE\n"
     "Flags       : none\n"
     "\n\n E1  MNG  CPE  LONG 100  LPBK LPBK ANEG\n"
     "     EN        HAUL TERM      TYPE\n"
     "???  ???  ???  ???  ???  ???  ???  ???  \n"},
};

// RmPrint already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class RmPrintGen : public RmPrint, public ::testing::WithParamInterface<rp_gen_case> {};

TEST_P(RmPrintGen, PrintsTheWholeGeneralStatus)
{
    const rp_gen_case &c = GetParam();
    use_bits(c.bits);
    size_t at = 0;
    for (uint8_t b : c.head)
        img[RM_IMG_GEN_STATUS + at++] = b;
    if (c.app_text)
        memcpy(img + RM_IMG_GEN_STATUS + RM_GEN_APP_TEXT, c.app_text, strlen(c.app_text));
    // Fills bytes 46 to 51 in one go: the word, then the flags at 50 and the CPLD version at 51.
    // The word is set for all rows but is printed only where byte 8 is 0xFE.
    put(RM_IMG_GEN_STATUS + RM_GEN_FPGA_WORD, {1, 2, 3, 4, c.flags, c.cpld});
    // The boot text is read from the module context and not from the general status record. It is
    // copied without a terminator, so the byte behind it has to be zero already.
    memcpy(rm() + RM_BOOT_TEXT, "boot 1.2", 8);

    std::string text = rp_print([&](sbuf *o) { EXPECT_EQ(rm_print_gen_status(e, o), 0); });
    EXPECT_EQ(text, gen_dump() + c.expected);
}

INSTANTIATE_TEST_SUITE_P(Boards, RmPrintGen, ::testing::ValuesIn(rp_gen_cases),
                         [](const ::testing::TestParamInfo<rp_gen_case> &i) { return std::string(i.param.name); });

// Both numbers print in hex, so sub-board 131 appears as 83. Without a name, the word unknown
// follows the bracket directly with no space. Board 19 has a name of its own, so its sub-board 1
// changes the number and not the name.
TEST_F(RmPrint, T1E1VariantsOfEitherFamilyAndUnknownOnes)
{
    struct {
        uint8_t board, sub;
        const char *line;
    } cases[] = {
        {255, 1, "boardId(sub): ff (01) (EFE1RM)\n"},  {255, 131, "boardId(sub): ff (83) (EFE1RMRJ_MUX)\n"},
        {14, 6, "boardId(sub): 0e (06) (E1RMRJ)\n"},   {255, 134, "boardId(sub): ff (86) (E1XRMRJ)\n"},
        {14, 7, "boardId(sub): 0e (07)unknown\n"},     {255, 0, "boardId(sub): ff (00)unknown\n"},
        {19, 1, "boardId(sub): 13 (01) (GRMYVKQ)\n"},
    };
    for (const auto &c : cases) {
        img[RM_IMG_GEN_STATUS + RM_GEN_BOARD] = c.board;
        img[RM_IMG_GEN_STATUS + RM_GEN_SUB_BOARD] = c.sub;
        std::string text = rp_print([&](sbuf *o) { rm_print_gen_status(e, o); });
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

TEST_F(RmPrint, BootTextWithoutTerminatorStopsAtItsField)
{
    memset(rm() + RM_BOOT_TEXT, 'b', RM_BOOT_TEXT_SIZE);
    // A marker just past the field: the text has no terminator, so reading one byte too far would
    // put an X before the newline and break the match.
    rm()[RM_BOOT_TEXT + RM_BOOT_TEXT_SIZE] = 'X';
    std::string text = rp_print([&](sbuf *o) { rm_print_gen_status(e, o); });
    EXPECT_NE(text.find("bootRev     : " + std::string(RM_BOOT_TEXT_SIZE, 'b') + "\n"), std::string::npos);
}

TEST_F(RmPrint, AnElementWithoutContextPrintsNothing)
{
    // A zeroed slot whose element was never set up, so there is no context to find. The four
    // printers must return -1 before writing, which is why they can share one buffer and its
    // length is checked once at the end.
    slot bare{};
    sbuf sb;
    EXPECT_EQ(rm_print_gen_status(&bare.me, &sb), -1);
    EXPECT_EQ(rm_print_loc_rem_status(&bare.me, &sb), -1);
    EXPECT_EQ(rm_print_slot_tlv(&bare.me, &sb), -1);
    EXPECT_EQ(rm_print_port_tlv(&bare.me, 0, &sb), -1);
    EXPECT_EQ(sb.len, 0);
    sbfree(&sb);
}

// ---- local/remote status ------------------------------------------------------------------------

constexpr int RP_LR = RM_IMG_LOCREM_STATUS;

// Builds the expected raw bytes of one side: three general bytes, two SFP counter bytes, then the
// rest as two dumps. These take 7 bytes from offset 2 and 11 from offset 9, so a side ends at 20.
// The second argument of rp_dump is the offset to show, which is why it moves together with the
// pointer.
std::string rp_side_head(const char *side, const uint8_t *gen, const uint8_t *s)
{
    char line[64];
    snprintf(line, sizeof line, "\n%s: (gen) %02x %02x %02x  (sfp) %02x %02x\n", side, gen[0], gen[1], gen[2], s[0],
             s[1]);
    return line + rp_dump("spec/priv", 2, s + 2, 7) + rp_dump(nullptr, 9, s + 9, 11);
}

// The local side is mostly set and the remote one nearly blank, so a printer that mixed them up
// would fail. Sub-board 4 lies in the range with one port, and the TDM block is expected under the
// local side and not under the remote one.
TEST_F(RmPrint, LocalAndRemoteStatusOfABoard14WithOneTdmPort)
{
    put(RM_IMG_GEN_STATUS, {14});
    img[RM_IMG_GEN_STATUS + RM_GEN_SUB_BOARD] = 4;
    // Local: every first-byte bit, a copper user at 100 full; side flow
    // control in half duplex, dual CO, CO enabled, primary SD; short
    // preamble, slot error, OAM 3.3, CPE configured.
    put(RP_LR + RM_LR_LOCAL_GEN, {0x7F, 0x8B, 0x2D});
    // The general bytes print top bit first. Local 0x8B is 10001011: copper; enable, link and 1000
    // off; 100 on; 10 off; full duplex; trunk link on. Remote 0x01 leaves just the trunk link.
    put(RP_LR + RM_LR_REMOTE_GEN, {0x00, 0x01, 0x00});
    put(RP_LR + RM_LR_LOCAL_SIDE, {0x12, 0x34, 0x9E, 0xE6, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xB1});
    // TDM port 1: length 2, long haul, enabled, 100 ohm, AMI, no loopback;
    // AIS, T1, no losses.
    put(RP_LR + RM_LR_LOCAL_SIDE + RM_SIDE_TDM, {0x5E, 0x0C});
    // The top bits of the fourth byte are the preamble: 0x80 starts with 10, long, where the local
    // 0xE6 starts with 11, short.
    put(RP_LR + RM_LR_REMOTE_SIDE, {0x00, 0x00, 0x01, 0x80});

    const uint8_t *lr = img + RP_LR;
    std::string expected =
        rp_side_head("L", lr + RM_LR_LOCAL_GEN, lr + RM_LR_LOCAL_SIDE) +
        rp_side_head("R", lr + RM_LR_REMOTE_GEN, lr + RM_LR_REMOTE_SIDE) +
        "\nLocal status:\n"
        "user loopback           on\tuser mdix               on\n"
        "user autoneg            on\n"
        "nm mgmt                 on\tlast gasp               on\n"
        "lin                     on\tlin dipswitch           on\n"
        "user type         1 copper\tuser enable            off\n"
        "user link              off\tuser speed 1000        off\n"
        "user speed 100          on\tuser speed 10          off\n"
        "user duplex         1 full\n"
        "trunk link              on\n"
        "user sfp               off\tuser txdis             off\n"
        "master trunk sfp        on\tCO/CPE changed         off\n"
        "oam stable              on\tslave trunk sfp         on\n"
        "trunk loopback         off\ttrunk active         1 pri\n"
        "sfp changed           1234\tflow control     half duplex\n"
        "threshold               on\thoming             dual CO\n"
        "CO enable          enabled\tredundancy             off\n"
        "pri/sec trunk sd   on  off\tpreamble len         short\n"
        "slot err               yes\tuser port enable       off\n"
        "OAM 3.3                yes\tco/cpe cfged       no  yes\n"
        "sfp changed          1234\n"
        "tdm port1 cable len     267-399\n"
        "tdm port1 rx sens     long haul\n"
        "tdm port1 enabled       enabled\n"
        "tdm port1 term          100 ohm\n"
        "tdm port1 encoding          ami\n"
        "tdm port1 loopback          off\n"
        "tdm port1 RxAis             yes\n"
        "tdm port1 select             T1\n"
        "tdm port1 LTxLos            off\n"
        "tdm port1 LRxLos            off\n\n"
        "\nRemote status:\n"
        "user loopback          off\tuser mdix              off\n"
        "user autoneg           off\n"
        "nm mgmt                off\tlast gasp              off\n"
        "lin                    off\tlin dipswitch          off\n"
        "user type          0 fiber\tuser enable            off\n"
        "user link              off\tuser speed 1000        off\n"
        "user speed 100         off\tuser speed 10          off\n"
        "user duplex         0 half\n"
        "trunk link              on\n"
        "user sfp               off\tuser txdis             off\n"
        "master trunk sfp       off\tCO/CPE changed         off\n"
        "oam stable             off\tslave trunk sfp        off\n"
        "trunk loopback         off\ttrunk active       0 slave\n"
        "sfp changed           0000\tflow control     full duplex\n"
        "threshold              off\thoming           single CO\n"
        "CO enable         disabled\tredundancy             off\n"
        "pri/sec trunk sd  off  off\tpreamble len          long\n"
        "slot err                no\tuser port enable       off\n"
        "OAM 3.3                 no\tco/cpe cfged       no   no\n";
    std::string text = rp_print([&](sbuf *o) { EXPECT_EQ(rm_print_loc_rem_status(e, o), 0); });
    EXPECT_EQ(text, expected);
}

TEST_F(RmPrint, TdmBlocksFollowTheSubBoardId)
{
    struct {
        uint8_t sub;
        int blocks;
    } cases[] = {{129, 4}, {134, 4}, {4, 1}, {1, 1}, {7, 0}, {135, 0}, {0, 0}};
    put(RM_IMG_GEN_STATUS, {255});
    for (const auto &c : cases) {
        img[RM_IMG_GEN_STATUS + RM_GEN_SUB_BOARD] = c.sub;
        std::string text = rp_print([&](sbuf *o) { rm_print_loc_rem_status(e, o); });
        EXPECT_EQ(rp_count(text, " cable len "), c.blocks) << "sub board " << int(c.sub);
        // The first and the last line of a block are both counted, so a block cut short is
        // noticed.
        EXPECT_EQ(rp_count(text, " LRxLos            off\n\n"), c.blocks) << "sub board " << int(c.sub);
        // This line is not part of a block: it prints once even for a sub-board without ports. The
        // newline in the pattern keeps out the similar line that continues with the flow control
        // field.
        EXPECT_EQ(rp_count(text, "sfp changed          0000\n"), 1) << "sub board " << int(c.sub);
        for (int p = 1; p <= 4; p++)
            EXPECT_EQ(text.find("tdm port" + std::to_string(p)) != std::string::npos, p <= c.blocks);
    }
}

TEST_F(RmPrint, CableLengthsWithoutNamePrintBlank)
{
    put(RM_IMG_GEN_STATUS, {14});
    img[RM_IMG_GEN_STATUS + RM_GEN_SUB_BOARD] = 5;
    // rm_cable_length_name answers "unknown" for code 5, but the printer leaves the field blank.
    // 0xA0 has zeros after its leading 101, hence the short haul.
    put(RP_LR + RM_LR_LOCAL_SIDE + RM_SIDE_TDM, {0xA0});  // length 5
    std::string text = rp_print([&](sbuf *o) { rm_print_loc_rem_status(e, o); });
    EXPECT_NE(text.find("tdm port1 cable len            \n"), std::string::npos);
    EXPECT_NE(text.find("tdm port1 rx sens      short haul\n"), std::string::npos);
}

TEST_F(RmPrint, Board23PrintsItsLossTableForTheLocalSideOnly)
{
    put(RM_IMG_GEN_STATUS, {23});
    // 01 is LOA, 00 is LOL, 12 34 is pmap, and the last two bytes are split into nibbles. 0x5A
    // gives sd 5 and lpb a in reading order, but 0xC6 gives lin from its low half, 6, and oam_if
    // from its high half, c.
    put(RP_LR + RM_LR_LOCAL_SIDE + 9, {0x01, 0x00, 0x12, 0x34, 0x5A, 0xC6});
    put(RP_LR + RM_LR_REMOTE_SIDE + 9, {0x0F, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF});
    std::string text = rp_print([&](sbuf *o) { rm_print_loc_rem_status(e, o); });
    std::string table = "\nLOA LOL pmap sd lpb lin oam_if\n"
                        " 1   0  1234  5  a   6   c\n";
    EXPECT_EQ(rp_count(text, "LOA LOL"), 1);
    size_t at = text.find(table);
    // The position is used just below, so a missing table has to end the test.
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_LT(at, text.find("\nRemote status:\n"));
    EXPECT_EQ(text.find("tdm port"), std::string::npos);
}

// ---- interface status and OAM --------------------------------------------------------------------

TEST_F(RmPrint, InterfaceStatus)
{
    // 0xD5 is 11010101 and prints top bit first, from LogType down to Phy IfType. 0xE8 is 11, 10
    // and 1: 1Gb, 100Mbs and SFP present. The last byte, 0x99, shows in the dump alone.
    const uint8_t b[RM_IF_STATUS_SIZE] = {0x07, 0x06, 0xD5, 0xE8, 0x99};
    std::string expected = rp_dump("IfStatus", 0, b, RM_IF_STATUS_SIZE) +
                           "PortTypeId        : 7\n"
                           "PhyType           : 6  Ethernet\n"
                           "LogType           : 1 trunk\n"
                           "Admin State       : on\n"
                           "Run State         : off\n"
                           "Admin Trunk State : 1 main\n"
                           "Trunk State       : 0 sec\n"
                           "Duplex State      : 1 full\n"
                           "AutoNeg Mode      : off\n"
                           "Phy IfType        : 1 copper\n"
                           "Max Admin Speed   : 1Gb\n"
                           "Running Speed     : 100Mbs\n"
                           "SFP Present       : 1 present\n\n";
    EXPECT_EQ(rp_print([&](sbuf *o) { rm_print_if_status(b, o); }), expected);

    const uint8_t other[RM_IF_STATUS_SIZE] = {0x00, 0x05, 0x2A, 0x10, 0x00};
    std::string text = rp_print([&](sbuf *o) { rm_print_if_status(other, o); });
    EXPECT_NE(text.find("PhyType           : 5  ???\n"), std::string::npos);
    EXPECT_NE(text.find("Max Admin Speed   : n/a\nRunning Speed     : 10Mbs\n"), std::string::npos);
    EXPECT_NE(text.find("Phy IfType        : 0 fiber optic\n"), std::string::npos);
}

TEST_F(RmPrint, OamStatistics)
{
    uint8_t b[RM_OAM_STATS_SIZE] = {};
    // Counter i holds i + 1, so a printed number tells which counter it came from. The RX column
    // is the TX column plus 9, since nine TX counters precede the RX ones.
    for (int i = 0; i < RM_OAM_COUNTERS; i++)
        put_be32(b + 4 * i, static_cast<uint32_t>(i + 1));
    // Must follow the loop, which would otherwise overwrite it. The ninth counter, total TX, gets
    // the largest 32-bit value to show that it prints unsigned and fits its column.
    put_be32(b + 8 * 4, 4294967295u);
    put_be16(b + RM_OAM_LOCAL_FLAGS, 0x0050);
    put_be16(b + RM_OAM_REMOTE_FLAGS, 0x1234);
    const uint8_t loc[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e}, rem[6] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5};
    memcpy(b + RM_OAM_LOCAL_MAC, loc, 6);
    memcpy(b + RM_OAM_REMOTE_MAC, rem, 6);
    const char *expected = "OAM Statistics\n\n"
                           "OAM COUNTS           TX           RX\n"
                           "Information:           1           10\n"
                           "UniEvtNotify:          2           11\n"
                           "DupEvtNotify:          3           12\n"
                           "Loopback:              4           13\n"
                           "VarRequest:            5           14\n"
                           "VarResponse:           6           15\n"
                           "VendorSpec:            7           16\n"
                           "Unexpected:            8           17\n"
                           "Total:        4294967295           18\n\n"
                           "Loopback:\n"
                           "Sent:                19\n"
                           "Echo:                20\n"
                           "Drop:                21\n"
                           "Rcvd:                22\n"
                           "Discard:             23\n"
                           "Badsubtype:          24\n"
                           "BadVersion:          25\n"
                           "FramesLost:          26\n"
                           "LostLink:            27\n"
                           "locFlags: 0x50\n"
                           "remFlags: 0x1234\n"
                           "locSA: 00-0a-0b-0c-0d-0e\n"
                           "remSA: f0-f1-f2-f3-f4-f5\n";
    EXPECT_EQ(rp_print([&](sbuf *o) { rm_print_oam_stats(b, o); }), expected);
}

TEST_F(RmPrint, OamConfiguration)
{
    // Bytes 10 and 11 are 0x05EE, 1518, and revision 23 becomes 2.3. Formats differ by line: the
    // device and version ids are padded hex with 0x, the OUI and the fault bit map hex without it,
    // and the option fields decimal, so 0xFF prints as 255.
    const uint8_t b[RM_OAM_CONFIG_SIZE] = {0x00, 23,   0x00, 0x12, 0x34, 0x56, 0xAB, 0xCD, 0x00, 0x01,
                                           0x05, 0xEE, 0x02, 0x03, 3,    1,    0,    0xFF, 0x80, 0x01};
    const char *expected = "\nOam Configuration\n\n"
                           "Revision:            2.3\n"
                           "Vendor OUI:          00123456\n"
                           "Device Id:           0xabcd\n"
                           "Version Id:          0x0001\n"
                           "Max PDU Size:        1518 bytes\n"
                           "Mux Action:          0x02\n"
                           "Parser Action:       0x03\n"
                           "Opt Discovery State: 3\n"
                           "Opt PDU:             1\n"
                           "Opt Loopback Ctrl:   0\n"
                           "Opt Flags        :   255\n"
                           "Link Fault Bit Map:  8001\n";
    EXPECT_EQ(rp_print([&](sbuf *o) { rm_print_oam_config(b, o); }), expected);
}

// ---- configuration items ---------------------------------------------------------------------------

constexpr uint8_t RP_SLOT_ITEM[RM_SLOT_CFG_SIZE] = {0x21, 16, 1, 3, 0x80, 0x00, 0xCD, 0x01,
                                                    2,    4,  10, 20, 30, 40, 0x53, 0x00};

constexpr const char *RP_SLOT_LINES = "cmd:           21 SlotCfg\n"
                                      "len:           16\n"
                                      "version:       1\n"
                                      "slot_num:      3\n"
                                      "type:          80 CPE\n"
                                      "storm ctrl     enable\n"
                                      "user oam 1     pass-thru\n"
                                      "co_enabled:    1\n"
                                      "homing:        1 DualCOs\n"
                                      "redundancy:    off\n"
                                      "lin:           on\n"
                                      "user_mode:     1 revert\n"
                                      "select_link:   2\n"
                                      "pref_user:     4\n";
// Appended after the common lines when stage two is on. Bytes 10 to 13 of the item supply the
// storm values 10, 20, 30 and 40.
constexpr const char *RP_STAGE2_LINES = "storm bcast    10\n"
                                        "storm mcast    20\n"
                                        "storm ucast    30\n"
                                        "storm burst    40\n"
                                        "dscp remark    enable\n"
                                        "egress         cs mode\n"
                                        "ingress Ef     enable\n"
                                        "ingress Af     disable\n"
                                        "ingress Cs     enable\n"
                                        "ingress Zero   disable\n"
                                        "ingress Other  disable\n";
// The raw item in hex, eight bytes a row, so its decimal 16, 10, 20, 30 and 40 appear as 10, 0a,
// 14, 1e and 28.
constexpr const char *RP_SLOT_BYTES = "SlotTlv:\n\n"
                                      "21 10 01 03 80 00 cd 01 \n"
                                      "02 04 0a 14 1e 28 53 00 \n\n";

// The stage two feature is left unset in the new context. The raw bytes still show the storm
// values; it is the decoded lines that must be missing.
TEST_F(RmPrint, SlotItemWithoutStageTwoHasNoStormOrDscpLines)
{
    memcpy(img + RM_SLOT_CFG, RP_SLOT_ITEM, sizeof RP_SLOT_ITEM);
    std::string text = rp_print([&](sbuf *o) { EXPECT_EQ(rm_print_slot_tlv(e, o), 0); });
    EXPECT_EQ(text, std::string(RP_SLOT_BYTES) + RP_SLOT_LINES);
}

TEST_F(RmPrint, SlotItemWithStageTwoHasAllElevenLines)
{
    memcpy(img + RM_SLOT_CFG, RP_SLOT_ITEM, sizeof RP_SLOT_ITEM);
    // Has to be set before printing, because rm_print_slot_tlv takes no such argument and finds
    // the setting through the element.
    rm_set_features(rm(), RM_FEAT_STAGE2, true);
    std::string text = rp_print([&](sbuf *o) { EXPECT_EQ(rm_print_slot_tlv(e, o), 0); });
    EXPECT_EQ(text, std::string(RP_SLOT_BYTES) + RP_SLOT_LINES + RP_STAGE2_LINES);
}

TEST_F(RmPrint, SlotItemOddValues)
{
    // Command 0x22 is not accepted as a slot item, yet the remaining lines still print: the field
    // is marked invalid and decoding goes on. Bytes left out of the list are zero.
    uint8_t item[RM_SLOT_CFG_SIZE] = {0x22, 16, 1, 3, 0x00, 0, 0x00, 0x03};
    std::string text = rp_print([&](sbuf *o) { rm_print_slot_item_lines(item, false, o); });
    EXPECT_NE(text.find("cmd:           22 invalid\n"), std::string::npos);
    EXPECT_NE(text.find("type:          00 CO\n"), std::string::npos);
    EXPECT_NE(text.find("user_mode:     3 forced\n"), std::string::npos);
    // Position 0 shows that this function writes the lines alone, without the raw bytes that
    // rm_print_slot_tlv puts first.
    EXPECT_EQ(text.find("cmd:"), 0u);
}

// Port 2's item: enabled, flow control, full, MDI, 1 Gbit/s, autonegotiation
// advertising flow control, 1000 full and 100 full.
constexpr uint8_t RP_PORT_ITEM[RM_PORT_CFG_SIZE] = {0x31, 20,   1,    3, 0x00, 2, 0x8D, 0,    1,    2,
                                                    7,    0xE8, 0x02, 0xD1, 0x23, 0, 0x00, 0x01, 0x00, 0x10};
// The part shared by all three kinds. Byte 11, 0xE8, is 11101000 and prints top bit first: aneg,
// flow and 1000 full on, 1000 half off, 100 full on, the rest off.
constexpr const char *RP_PORT_LINES = "\nPortTlv(2):\n\n"
                                      "31 14 01 03 00 02 8d 00 01 02 \n"
                                      "07 e8 02 d1 23 00 00 01 00 10 \n\n"
                                      "cmd:           31 PortCfg\n"
                                      "len:           20\n"
                                      "version:       1\n"
                                      "slot_num:      3\n"
                                      "type:          00 CO\n"
                                      "port_num:      2\n"
                                      "enabled:       enabled\n"
                                      "flow_ctrl:     enabled\n"
                                      "duplex:        full\n"
                                      "mdi:           mdi\n"
                                      "speed:         1Gbps\n"
                                      "aneg_tmr:      7\n"
                                      "aneg:          on\n"
                                      "ad flow:       yes\n"
                                      "ad 1gigfull:   yes\n"
                                      "ad 1gighalf:   no\n"
                                      "ad 100Mfull:   yes\n"
                                      "ad 100Mhalf:   no\n"
                                      "ad 10Mfull:    no\n"
                                      "ad 10Mhalf:    no\n";

struct rp_port_case {
    const char *name;
    int32_t module_type;
    bool stage2;
    const char *tail;  // before the threshold line
};
// The same item bytes serve both readings. For Ethernet, 0xD1 0x23 splits into 1, 101 and 0x123:
// add, priority 5, VID 291. For T1/E1, the low bits of 0xD1 give cable code 1. Ethernet without
// stage two has no lines here at all.
const rp_port_case rp_port_cases[] = {
    {"T1E1LineSettings", 369, true,
     "encoding:      ami\n"
     "rx_sens:       1\n"
     "cable_len:     1 long/len266>\n"},
    {"EthernetStageTwoVlanTag", 375, true,
     "vtag action:   add\n"
     "vtag priority: 5\n"
     "vtag vid:      291\n"},
    {"EthernetWithoutStageTwo", 375, false, ""},
};

class RmPrintPort : public RmPrint, public ::testing::WithParamInterface<rp_port_case> {};

TEST_P(RmPrintPort, PrintsTheWholePortItem)
{
    const rp_port_case &c = GetParam();
    rec.module_type = c.module_type;
    rm_set_features(rm(), RM_FEAT_STAGE2, c.stage2);
    // rm_port_cfg_at is given the port number, counted from 1, while rm_print_port_tlv takes an
    // index from 0: port 2 is index 1.
    memcpy(img + rm_port_cfg_at(2), RP_PORT_ITEM, sizeof RP_PORT_ITEM);
    std::string text = rp_print([&](sbuf *o) { EXPECT_EQ(rm_print_port_tlv(e, 1, o), 0); });
    // The threshold closes the item for all three kinds: bytes 16 to 19 are 00 01 00 10, which is
    // 65536 + 16 = 65552.
    EXPECT_EQ(text, std::string(RP_PORT_LINES) + c.tail + "threshold:     65552\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RmPrintPort, ::testing::ValuesIn(rp_port_cases),
                         [](const ::testing::TestParamInfo<rp_port_case> &i) { return std::string(i.param.name); });

TEST_F(RmPrint, PortItemOddValuesAndPortsOutsideTheContext)
{
    // Speed code 3 has no name. Byte 13 is the one varied below: zero under the VLAN reading means
    // no tag action, and the T1/E1 reading takes its cable code from it, 7 and then 0.
    uint8_t item[RM_PORT_CFG_SIZE] = {0x31, 20, 1, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0x05, 0x00};
    std::string text = rp_print([&](sbuf *o) { rm_print_port_item_lines(item, RM_PORT_ITEM_VLAN, o); });
    EXPECT_NE(text.find("speed:         invalid\n"), std::string::npos);
    EXPECT_NE(text.find("vtag action:   none\n"), std::string::npos);
    item[13] = 0x07;
    text = rp_print([&](sbuf *o) { rm_print_port_item_lines(item, RM_PORT_ITEM_T1E1, o); });
    EXPECT_NE(text.find("encoding:      b8zs/hdb3\nrx_sens:       0\ncable_len:     7 long/len266>\n"),
              std::string::npos);
    item[13] = 0;
    text = rp_print([&](sbuf *o) { rm_print_port_item_lines(item, RM_PORT_ITEM_T1E1, o); });
    EXPECT_NE(text.find("cable_len:     0 short/len133\n"), std::string::npos);

    sbuf sb;
    EXPECT_EQ(rm_print_port_tlv(e, RP_PORTS - 1, &sb), 0);
    // The buffer is used again, and the length check below relies on sbfree having reset it.
    sbfree(&sb);
    // Past the context's end.
    EXPECT_EQ(rm_print_port_tlv(e, 1000, &sb), -1);
    EXPECT_EQ(rm_print_port_tlv(e, -1, &sb), -1);
    EXPECT_EQ(sb.len, 0);
    sbfree(&sb);
}

}  // namespace
