// Status printers of the remote-managed modules.  The formats keep the
// columns of the texts the operators know, double blanks, tab-joined pairs
// and trailing blanks included.
#include "sbtd/slots/rm/rm_print.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/slots/rm/print_text.h"
#include "sbtd/slots/rm/rm.h"

#include <cstring>
#include <iterator>

namespace {

using namespace print_text;

// ---- words -------------------------------------------------------------------------------------

constexpr word_pair ON3 = {" on", "off"};
// The first word is for a set bit, the second for a clear one. The leading blank keeps both at
// three characters; YES below is the unpadded pair.
constexpr word_pair YES3 = {"yes", " no"};
constexpr word_pair YES = {"yes", "no"};
constexpr word_pair ENABLE = {"enable", "disable"};
constexpr word_pair ENABLED = {"enabled", "disabled"};
constexpr word_pair DUPLEX = {"1 full", "0 half"};
constexpr word_pair MEDIUM = {"1 copper", "0 fiber"};

// Null for a slot without a module context, which the printers turn into -1 before anything is
// written.
const uint8_t *rm_status_image(const element *e) { return get_rm(e) ? e->pmem->bank : nullptr; }

// Revision bytes 0xFE and 0xFF say the revision is given in the long form.
bool rev_in_text(uint8_t rev) { return rev == 0xFE || rev == 0xFF; }

// ---- general status ------------------------------------------------------------------------------

constexpr uint8_t SUB_BOARDS[] = {RM_BOARD_T1E1, RM_BOARD_EF_T1E1};

// Only boards listed in the switch get a name, so a new board prints as unknown until it is added
// here.
void print_board(const uint8_t *gen, sbuf *out)
{
    uint8_t board = gen[RM_GEN_BOARD], sub = gen[RM_GEN_SUB_BOARD];
    sbprintf(out, "boardId(sub): %02x (%02x)", board, sub);
    const char *name = nullptr;
    switch (board) {
    case RM_BOARD_GRMYVKQ:
    case RM_BOARD_EFRMYVKQ:
    case RM_BOARD_FJW_RM:
    case RM_BOARD_NSKYVKQ:
        name = rm_board_name(board);
        break;
    // The text for the pair (0, 0) serves as the mark of an unnamed sub-board, and a family that
    // returns it is passed over.
    case RM_BOARD_T1E1:
    case RM_BOARD_EF_T1E1:
        // The twelve variant names of both families, whichever byte 0 says.
        for (uint8_t family : SUB_BOARDS)
            if (const char *n = rm_sub_board_name(family, sub); strcmp(n, rm_sub_board_name(0, 0)) != 0)
                name = n;
        break;
    default:
        break;
    }
    if (name)
        sbprintf(out, " (%s)\n", name);
    else
        sbprintf(out, "unknown\n");
}

// One cell of a DIP table: how its field's jumper value reads.
enum dip_cell_kind { DIP_HIGH, DIP_LOW, DIP_SPEED };
// The field is read through bitGet, and the kind tells whether 1 reads as on, as off, or as a pair
// of switches.
struct dip_cell {
    uint32_t func;
    dip_cell_kind kind;
};
// The cells must stand in the order of the header's columns, since nothing but position ties a
// value to its heading. A null header or note line is skipped.
struct dip_table {
    uint8_t board;
    const char *header[2];
    const dip_cell *cells;
    size_t ncells;
    const char *notes[2];
};

// Eleven cells for the eleven columns from MNG to PRE; a column added to the header needs its cell
// at the same position here.
constexpr dip_cell DIP_21[] = {{SLOT_MNG_DISABLE, DIP_HIGH}, {SLOT_LIN, DIP_HIGH},    {SLOT_CPE, DIP_HIGH},
                               {SLOT_MDI_SEL, DIP_HIGH},     {SLOT_LOOPBACK, DIP_HIGH}, {SLOT_10M, DIP_HIGH},
                               {SLOT_DUPLEX, DIP_HIGH},      {SLOT_ANEG, DIP_HIGH},   {SLOT_ASENSE, DIP_HIGH},
                               {SLOT_PKT_EN, DIP_HIGH},      {SLOT_PRE_EN, DIP_HIGH}};
// The DIP_LOW cells belong to headings that name the opposite of the field: the FE column shows on
// when SLOT_1000M reads 0, and HDX shows on when SLOT_DUPLEX reads 0.
constexpr dip_cell DIP_35[] = {{SLOT_SOLO, DIP_HIGH},  {SLOT_CPE, DIP_HIGH},   {SLOT_1000M, DIP_LOW},
                               {SLOT_LIN, DIP_HIGH},   {SLOT_ASENSE, DIP_LOW}, {PORT_SPEED, DIP_SPEED},
                               {SLOT_DUPLEX, DIP_LOW}, {SLOT_FGEN, DIP_HIGH},  {SLOT_LOOPBACK, DIP_HIGH}};
// Twelve cells, from MX DIS to TRNK ANEG. The MX column shows the SLOT_ASENSE switch, which is why
// its note speaks of MDI.
constexpr dip_cell DIP_19[] = {{SLOT_ASENSE, DIP_HIGH},  {SLOT_ANEG, DIP_HIGH},     {SLOT_1000M, DIP_HIGH},
                               {SLOT_100M, DIP_HIGH},    {SLOT_DUPLEX, DIP_HIGH},   {SLOT_CPE, DIP_HIGH},
                               {SLOT_LIN, DIP_HIGH},     {SLOT_RM_DIS, DIP_HIGH},   {SLOT_MNG_DISABLE, DIP_HIGH},
                               {SLOT_LOOPBACK, DIP_HIGH}, {SLOT_PRE_EN, DIP_HIGH}, {SLOT_TRUNK_ANEG, DIP_HIGH}};
// Eight cells. The two LPBK columns differ: the first is the loopback switch, the second its type.
constexpr dip_cell DIP_T1E1[] = {{SLOT_TDM_IF, DIP_HIGH},      {SLOT_MNG_ENABLE, DIP_HIGH}, {SLOT_CPE, DIP_HIGH},
                                 {SLOT_CABLE_LEN, DIP_HIGH},   {PORT_TERMINATION, DIP_HIGH}, {SLOT_LOOPBACK, DIP_HIGH},
                                 {SLOT_LOOPBACK_TYPE, DIP_HIGH}, {SLOT_ANEG, DIP_HIGH}};

// The table is searched by board, so its order is free. A board without an entry, such as
// RM_BOARD_FJW_RM, prints no DIP section.
constexpr dip_table DIP_TABLES[] = {
    {RM_BOARD_EFRMYVKQ,
     {"\nMNG  LIN  CPE  MDI  LPBK 10M  HDX  ANEG AUTO PKT  PRE\n",
      "DIS            SEL                      SNSE EN   EN\n"},
     DIP_21, std::size(DIP_21),
     {"Note: MDI-SEL 'on' = MDI, MDI-SEL 'off' = auto-sense.\n\n", nullptr}},
    {RM_BOARD_NSKYVKQ,
     {"\nSOLO CPE  FE   LIN  MDIX SPD  HDX  FGEN LPBK\n", nullptr},
     DIP_35, std::size(DIP_35),
     {"Note: MDIX/MDI setting only applies when auto-negotiation is operationally OFF.\n\n",
      "Note: GIGE, MDI and FDX settings are active low (ON  = dipsw OFF).\n\n"}},
    {RM_BOARD_GRMYVKQ,
     {"\nMX   USER 1000 100M HDLX  CPE  LIN  RM  MGMT LPBK PRE TRNK\n",
      "DIS  ANEG                           DIS DIS       EN  ANEG\n"},
     DIP_19, std::size(DIP_19),
     {"Note: MX-DIS dipSwitch only relevant when auto-neg is off (MDIPinout autoSense off).\n",
      "      MX-DIS 'on' = MDI, MX-DIS 'off' = MDIX.\n\n"}},
    {RM_BOARD_T1E1,
     {"\n\n E1  MNG  CPE  LONG 100  LPBK LPBK ANEG\n", "     EN        HAUL TERM      TYPE\n"},
     DIP_T1E1, std::size(DIP_T1E1),
     {nullptr, nullptr}},
};

const dip_table *dip_table_of(uint8_t board)
{
    // Both T1/E1 boards have the same switches and share one entry.
    if (board == RM_BOARD_EF_T1E1)
        board = RM_BOARD_T1E1;
    for (const dip_table &t : DIP_TABLES)
        if (t.board == board)
            return &t;
    return nullptr;
}

// GET_OP_JUMPER asks for the switch setting, not the value in force, so a cell may differ from the
// running configuration.
const char *dip_cell_text(element *slot, const dip_cell &c)
{
    uint32_t v = 0;
    if (bitGet(slot, c.func, 0, &v, GET_OP_JUMPER) != 0)
        return "???";
    switch (c.kind) {
    case DIP_LOW:
        return v ? "off" : " on";
    case DIP_SPEED: {
        // The two switches of the speed field, first switch first.
        constexpr const char *speeds[] = {"0 0", "1 0", "0 1", "1 1"};
        return name_of(speeds, v, "???");
    }
    default:
        return v ? " on" : "off";
    }
}

void print_dip_table(element *slot, uint8_t board, sbuf *out)
{
    const dip_table *t = dip_table_of(board);
    if (!t)
        return;
    for (const char *h : t->header)
        if (h)
            sbprintf(out, "%s", h);
    // Three characters and two blanks make five columns per cell, the pitch of the headings above.
    for (size_t i = 0; i < t->ncells; i++)
        sbprintf(out, "%3s  ", dip_cell_text(slot, t->cells[i]));
    sbprintf(out, "\n");
    for (const char *n : t->notes)
        if (n)
            sbprintf(out, "%s", n);
}

// ---- local/remote status ---------------------------------------------------------------------------

struct gen_line {
    // The byte counts within the three general bytes of one side, the bit from 0 as the lowest.
    int byte;
    int bit;
    // The format carries its own ending: a tab leaves the line open for a second value, a newline
    // closes it. It must take exactly one string.
    const char *fmt;
    word_pair words;
};
// The order of the entries is the order on the screen, so moving one also means checking the tab
// and newline pairing around it. Bit 7 of byte 0 has no line.
constexpr gen_line GEN_LINES[] = {
    {0, 6, "user loopback    %9s\t", ON3},     {0, 5, "user mdix        %9s\n", ON3},
    {0, 4, "user autoneg     %9s\n", ON3},     {0, 3, "nm mgmt          %9s\t", ON3},
    {0, 2, "last gasp        %9s\n", ON3},     {0, 1, "lin              %9s\t", ON3},
    {0, 0, "lin dipswitch    %9s\n", ON3},     {1, 7, "user type        %9s\t", MEDIUM},
    {1, 6, "user enable      %9s\n", ON3},     {1, 5, "user link        %9s\t", ON3},
    {1, 4, "user speed 1000  %9s\n", ON3},     {1, 3, "user speed 100   %9s\t", ON3},
    {1, 2, "user speed 10    %9s\n", ON3},     {1, 1, "user duplex      %9s\n", DUPLEX},
    {1, 0, "trunk link       %9s\n", ON3},     {2, 7, "user sfp         %9s\t", ON3},
    {2, 6, "user txdis       %9s\n", ON3},     {2, 5, "master trunk sfp %9s\t", ON3},
    {2, 4, "CO/CPE changed   %9s\n", ON3},     {2, 3, "oam stable       %9s\t", ON3},
    {2, 2, "slave trunk sfp  %9s\n", ON3},     {2, 1, "trunk loopback   %9s\t", ON3},
    {2, 0, "trunk active     %9s\n", {"1 pri", "0 slave"}},
};

void print_gen_lines(const uint8_t *gen, sbuf *out)
{
    // A byte 1 of 0x2A has bits 5, 3 and 1 set, so it prints user link on, speed 100 on and duplex
    // "1 full", while the clear bit 7 prints the medium as "0 fiber".
    for (const gen_line &l : GEN_LINES)
        sbprintf(out, l.fmt, word(l.words, gen[l.byte], l.bit));
}

void print_side_lines(const uint8_t *side, sbuf *out)
{
    uint8_t f = side[RM_SIDE_FLAGS], c = side[RM_SIDE_CONFIG];
    // Bit 0 wins over bit 1, so flags of 0x03 read as full duplex; "off" needs both bits clear.
    const char *flow = bit_of(f, 0) ? "full duplex" : bit_of(f, 1) ? "half duplex" : "off";
    sbprintf(out, "sfp changed           %04x\t", get_be16(side + RM_SIDE_SFP_COUNTERS));
    sbprintf(out, "flow control     %9s\n", flow);
    sbprintf(out, "threshold        %9s\t", word(ON3, f, 2));
    sbprintf(out, "homing           %9s\n", bit_of(f, 3) ? "dual CO" : "single CO");
    sbprintf(out, "CO enable        %9s\t", word(ENABLED, f, 4));
    sbprintf(out, "redundancy       %9s\n", word(ON3, f, 5));
    // Bit 7 is printed before bit 6, to match the primary/secondary order of the label.
    sbprintf(out, "pri/sec trunk sd %4s %4s\t", word(ON3, f, 7), word(ON3, f, 6));
    sbprintf(out, "preamble len     %9s\n", rm_preamble_name(rm_side_preamble(side)));
    sbprintf(out, "slot err         %9s\t", word(YES3, c, 5));
    sbprintf(out, "user port enable %9s\n", word(ON3, c, 4));
    sbprintf(out, "OAM 3.3          %9s\t", word(YES3, c, 2));
    // The two values come from bits 3 and 1 of the configuration byte; bit 2 between them is the
    // OAM line above.
    sbprintf(out, "co/cpe cfged     %4s %4s\n", word(YES3, c, 3), word(YES3, c, 1));
}

void print_fjw_lines(const uint8_t *side, sbuf *out)
{
    // Bytes 11 to 14 each pack two values, one per nibble. With 0x12 and 0x34 in bytes 11 and 12,
    // the pmap column reads 1234.
    uint8_t pmap1 = side[11], pmap2 = side[12], sd_lpb = side[13], lin_oam = side[14];
    sbprintf(out, "\nLOA LOL pmap sd lpb lin oam_if\n");
    // The last byte is printed low nibble first: 0x21 gives lin 1 and oam_if 2.
    sbprintf(out, " %01x   %01x  %01x%01x%01x%01x  %01x  %01x   %01x   %01x\n", side[9], side[10], pmap1 >> 4,
             pmap1 & 0x0F, pmap2 >> 4, pmap2 & 0x0F, sd_lpb >> 4, sd_lpb & 0x0F, lin_oam & 0x0F, lin_oam >> 4);
}

void print_tdm_lines(const uint8_t *side, uint8_t sub_board, sbuf *out)
{
    sbprintf(out, "sfp changed          %04x\n", get_be16(side + RM_SIDE_SFP_COUNTERS));
    // The array has room for four ports; the sub-board tells the decoder how many of them are
    // present, and only those are printed.
    rm_tdm_status tdm[4];
    int n = rm_side_tdm_ports(side, sub_board, tdm);
    for (int i = 0; i < n; i++) {
        const rm_tdm_status &t = tdm[i];
        // The array counts from 0, the printed port numbers from 1.
        int p = i + 1;
        // Lengths 5-7 have no name.
        const char *len = t.cable_length <= 4 ? rm_cable_length_name(t.cable_length) : "";
        sbprintf(out, "tdm port%d cable len   %9s\n", p, len);
        sbprintf(out, "tdm port%d rx sens     %9s\n", p, t.long_haul ? "long haul" : " short haul");
        sbprintf(out, "tdm port%d enabled     %9s\n", p, t.enabled ? " enabled" : "disabled");
        sbprintf(out, "tdm port%d term        %9s\n", p, t.term_100_ohm ? "100 ohm" : "120 ohm");
        sbprintf(out, "tdm port%d encoding    %9s\n", p, t.ami ? "ami" : "hdb3/b8zs");
        sbprintf(out, "tdm port%d loopback    %9s\n", p, t.loopback ? ON3.set : ON3.clear);
        sbprintf(out, "tdm port%d RxAis       %9s\n", p, t.rx_ais ? YES3.set : YES3.clear);
        sbprintf(out, "tdm port%d select      %9s\n", p, t.t1 ? "T1" : "E1");
        sbprintf(out, "tdm port%d LTxLos      %9s\n", p, t.tx_los ? ON3.set : ON3.clear);
        sbprintf(out, "tdm port%d LRxLos      %9s\n\n", p, t.rx_los ? ON3.set : ON3.clear);
    }
}

// The raw bytes come before the decoded lines, so a value that has no name below can still be read
// from the dump.
void print_side_head(const char *side_name, const uint8_t *gen, const uint8_t *side, sbuf *out)
{
    sbprintf(out, "\n%s: (gen) %02x %02x %02x  (sfp) %02x %02x\n", side_name, gen[0], gen[1], gen[2], side[0],
             side[1]);
    // The two dumps continue where the head line stops: bytes 2 to 8, then 9 to 19, which makes
    // twenty bytes of the side in all.
    hexdump(out, "spec/priv", 2, side + 2, 7);
    hexdump(out, nullptr, 9, side + 9, 11);
}

}  // namespace

// ---- general status ------------------------------------------------------------------------------

int rm_print_gen_status(element *slot, sbuf *out)
{
    const uint8_t *image = rm_status_image(slot);
    if (!image)
        return -1;
    const uint8_t *gen = image + RM_IMG_GEN_STATUS;
    // The boot revision is not part of the general status block; it is kept as text in the module
    // context.
    const uint8_t *rm = get_rm(slot);
    hexdump(out, "GenStatus", 0, gen, RM_GEN_STATUS_SIZE);
    print_board(gen, out);
    print_mac(out, "macAddress  : %02x-%02x-%02x-%02x-%02x-%02x\n", gen + RM_GEN_MAC);
    uint8_t app = gen[RM_GEN_APP_REV], fpga = gen[RM_GEN_FPGA_REV];
    // A revision byte of 0x12 prints as it is, while 0xFE or 0xFF sends the reader to the longer
    // text elsewhere in the block. The FPGA revision below follows the same rule with a 32-bit
    // number.
    if (rev_in_text(app)) {
        char text[RM_REV_TEXT_SIZE];
        rm_gen_app_revision(gen, text);
        sbprintf(out, "appRev      : %s\n", text);
    } else {
        sbprintf(out, "appRev      : 0x%02x\n", app);
    }
    if (rev_in_text(fpga))
        sbprintf(out, "fpgaRev     : 0x%08x\n", rm_gen_fpga_revision(gen));
    else
        sbprintf(out, "fpgaRev     : 0x%02x\n", fpga);
    // The size bounds the text to its field. The temporary string lives until the end of this
    // statement, so its pointer must not be kept for later use.
    sbprintf(out, "bootRev     : %s\n", text_at(rm + RM_BOOT_TEXT, RM_BOOT_TEXT_SIZE).c_str());
    uint8_t mode = gen[RM_GEN_MODE];
    sbprintf(out, "preamble    : %s\n", mode & RM_GEN_MODE_PREAMBLE ? ENABLED.set : ENABLED.clear);
    sbprintf(out, "packetMode  : %s\n", mode & RM_GEN_MODE_PACKET ? ENABLED.set : ENABLED.clear);
    sbprintf(out, "COstatus    : %s\n", rm_co_status_name(gen[RM_GEN_CO_STATUS]));
    sbprintf(out, "Flags       : %s\n", gen[RM_GEN_FLAGS] & RM_GEN_FLAG_PRESTD_OAM ? "peer pre-std OAM" : "none");
    // Zero means that no CPLD version was given, and the line is left out.
    if (gen[RM_GEN_CPLD])
        sbprintf(out, "CPLD ver    : %02x\n", gen[RM_GEN_CPLD]);
    print_dip_table(slot, gen[RM_GEN_BOARD], out);
    return 0;
}

// ---- local/remote status ----------------------------------------------------------------------------

int rm_print_loc_rem_status(element *slot, sbuf *out)
{
    const uint8_t *image = rm_status_image(slot);
    if (!image)
        return -1;
    const uint8_t *lr = image + RM_IMG_LOCREM_STATUS;
    // The status window does not say which board it came from, so the general status is needed to
    // choose the family's extra lines.
    const uint8_t *gen = image + RM_IMG_GEN_STATUS;
    // Local is the side of the element being printed: rm_process_loc_status has already swapped
    // the halves for a remote element, so they must not be swapped again here.
    const uint8_t *lgen = lr + RM_LR_LOCAL_GEN, *rgen = lr + RM_LR_REMOTE_GEN;
    const uint8_t *lside = lr + RM_LR_LOCAL_SIDE, *rside = lr + RM_LR_REMOTE_SIDE;
    print_side_head("L", lgen, lside, out);
    print_side_head("R", rgen, rside, out);
    sbprintf(out, "\nLocal status:\n");
    print_gen_lines(lgen, out);
    print_side_lines(lside, out);
    // The family lines are printed for the local side only; the remote side gets the common lines,
    // whatever the board.
    switch (gen[RM_GEN_BOARD]) {
    case RM_BOARD_FJW_RM:
        print_fjw_lines(lside, out);
        break;
    case RM_BOARD_T1E1:
    case RM_BOARD_EF_T1E1:
        print_tdm_lines(lside, gen[RM_GEN_SUB_BOARD], out);
        break;
    default:
        break;
    }
    sbprintf(out, "\nRemote status:\n");
    print_gen_lines(rgen, out);
    print_side_lines(rside, out);
    return 0;
}

// ---- interface status and OAM ------------------------------------------------------------------------

void rm_print_if_status(const uint8_t *b, sbuf *out)
{
    // The decoded speed is the index, so 1 is 10Mbs here. The port configuration item counts from
    // 0 instead and has a table of its own.
    constexpr const char *speeds[] = {"n/a", "10Mbs", "100Mbs", "1Gb"};
    // The caller must supply RM_IF_STATUS_SIZE bytes, as both the dump and the decoder work on the
    // raw block.
    rm_if_status s = rm_decode_if_status(b);
    hexdump(out, "IfStatus", 0, b, RM_IF_STATUS_SIZE);
    sbprintf(out, "PortTypeId        : %d\n", s.port_type);
    sbprintf(out, "PhyType           : %d %s\n", s.phys_type, s.phys_type == 6 ? " Ethernet" : " ???");
    sbprintf(out, "LogType           : %s\n", s.trunk ? "1 trunk" : "0 user");
    sbprintf(out, "Admin State       : %s\n", s.admin_on ? ON.set : ON.clear);
    sbprintf(out, "Run State         : %s\n", s.running ? ON.set : ON.clear);
    // This line gives the configured trunk role and the next one the role in force; they can
    // differ.
    sbprintf(out, "Admin Trunk State : %s\n", s.admin_main ? "1 main" : "0 sec");
    sbprintf(out, "Trunk State       : %s\n", s.main ? "1 main" : "0 sec");
    sbprintf(out, "Duplex State      : %s\n", s.full_duplex ? DUPLEX.set : DUPLEX.clear);
    sbprintf(out, "AutoNeg Mode      : %s\n", s.aneg ? ON.set : ON.clear);
    sbprintf(out, "Phy IfType        : %s\n", s.copper ? "1 copper" : "0 fiber optic");
    sbprintf(out, "Max Admin Speed   : %s\n", name_of(speeds, s.max_speed, "n/a"));
    sbprintf(out, "Running Speed     : %s\n", name_of(speeds, s.speed, "n/a"));
    sbprintf(out, "SFP Present       : %s\n\n", s.sfp_present ? "1 present" : "0 no");
}

void rm_print_oam_stats(const uint8_t *b, sbuf *out)
{
    // Transmitted counters 0-8, received 9-17, loopback 18-26.
    constexpr const char *pdu_lines[] = {"Information:  %10u   %10u\n", "UniEvtNotify: %10u   %10u\n",
                                         "DupEvtNotify: %10u   %10u\n", "Loopback:     %10u   %10u\n",
                                         "VarRequest:   %10u   %10u\n", "VarResponse:  %10u   %10u\n",
                                         "VendorSpec:   %10u   %10u\n", "Unexpected:   %10u   %10u\n",
                                         "Total:        %10u   %10u\n\n"};
    // These are used directly as formats, so each must take exactly one unsigned value, and its
    // position must match the counter's place in the loopback group.
    constexpr const char *loop_lines[] = {"Sent:        %10u\n", "Echo:        %10u\n", "Drop:        %10u\n",
                                          "Rcvd:        %10u\n", "Discard:     %10u\n", "Badsubtype:  %10u\n",
                                          "BadVersion:  %10u\n", "FramesLost:  %10u\n", "LostLink:    %10u\n"};
    constexpr size_t kinds = std::size(pdu_lines);
    // Three groups of nine make 27 counters. Adding a line to one table without the other, or
    // without the counters, stops the build here.
    static_assert(3 * kinds == RM_OAM_COUNTERS && std::size(loop_lines) == kinds);
    // The cast matches the %u of the formats, which would otherwise be given an argument of the
    // wrong type.
    auto counter = [b](size_t i) { return static_cast<unsigned>(rm_counter_value(b, rm_oam_counters[i])); };
    sbprintf(out, "OAM Statistics\n\n");
    sbprintf(out, "OAM COUNTS           TX           RX\n");
    for (size_t i = 0; i < kinds; i++)
        sbprintf(out, pdu_lines[i], counter(i), counter(kinds + i));
    sbprintf(out, "Loopback:\n");
    for (size_t i = 0; i < kinds; i++)
        sbprintf(out, loop_lines[i], counter(2 * kinds + i));
    sbprintf(out, "locFlags: 0x%x\n", get_be16(b + RM_OAM_LOCAL_FLAGS));
    sbprintf(out, "remFlags: 0x%x\n", get_be16(b + RM_OAM_REMOTE_FLAGS));
    print_mac(out, "locSA: %02x-%02x-%02x-%02x-%02x-%02x\n", b + RM_OAM_LOCAL_MAC);
    print_mac(out, "remSA: %02x-%02x-%02x-%02x-%02x-%02x\n", b + RM_OAM_REMOTE_MAC);
}

void rm_print_oam_config(const uint8_t *b, sbuf *out)
{
    unsigned rev = get_be16(b + RM_OAM_CFG_REVISION);
    sbprintf(out, "\nOam Configuration\n\n");
    // The revision is held in tenths: 33 prints as 3.3.
    sbprintf(out, "Revision:            %d.%d\n", rev / 10, rev % 10);
    sbprintf(out, "Vendor OUI:          %02x%02x%02x%02x\n", b[RM_OAM_CFG_OUI], b[RM_OAM_CFG_OUI + 1],
             b[RM_OAM_CFG_OUI + 2], b[RM_OAM_CFG_OUI + 3]);
    sbprintf(out, "Device Id:           0x%04x\n", get_be16(b + RM_OAM_CFG_DEVICE));
    sbprintf(out, "Version Id:          0x%04x\n", get_be16(b + RM_OAM_CFG_VERSION));
    sbprintf(out, "Max PDU Size:        %d bytes\n", get_be16(b + RM_OAM_CFG_MAX_PDU));
    sbprintf(out, "Mux Action:          0x%02x\n", b[12]);
    sbprintf(out, "Parser Action:       0x%02x\n", b[13]);
    sbprintf(out, "Opt Discovery State: %d\n", b[14]);
    sbprintf(out, "Opt PDU:             %d\n", b[15]);
    sbprintf(out, "Opt Loopback Ctrl:   %d\n", b[16]);
    sbprintf(out, "Opt Flags        :   %d\n", b[17]);
    // The two bytes are printed in stored order, so the map reads with its high byte first.
    sbprintf(out, "Link Fault Bit Map:  %02x%02x\n", b[18], b[19]);
}

// ---- configuration items -------------------------------------------------------------------------------

namespace {

// The line breaks once, after the given number of bytes; a number above n would give no break.
void print_item_bytes(const uint8_t *item, int n, int break_after, sbuf *out)
{
    for (int i = 0; i < n; i++) {
        sbprintf(out, "%02x ", item[i]);
        if (i + 1 == break_after)
            sbprintf(out, "\n");
    }
    sbprintf(out, "\n\n");
}

void print_common_item_lines(const uint8_t *item, sbuf *out)
{
    uint8_t cmd = item[RM_CFG_TYPE];
    // A wrong type is named invalid, but the remaining fields are still printed, which helps when
    // looking at a damaged or empty item.
    const char *name = cmd == RM_CFG_ITEM_SLOT ? "SlotCfg" : cmd == RM_CFG_ITEM_PORT ? "PortCfg" : "invalid";
    sbprintf(out, "cmd:           %02x %s\n", cmd, name);
    sbprintf(out, "len:           %d\n", item[RM_CFG_LENGTH]);
    sbprintf(out, "version:       %d\n", item[RM_CFG_VER]);
    sbprintf(out, "slot_num:      %d\n", item[RM_CFG_SLOT]);
    // Zero is the CO role, and any other value reads as CPE.
    sbprintf(out, "type:          %02x %s\n", item[RM_CFG_ROLE], item[RM_CFG_ROLE] ? "CPE" : "CO");
}

}  // namespace

void rm_print_slot_item_lines(const uint8_t *item, bool stage2, sbuf *out)
{
    // The mode is masked to two bits before it is used as index, so four entries cover it; 2 and 3
    // read alike.
    constexpr const char *user_modes[] = {"non-revert", "revert", "forced", "forced"};
    // Byte 14 is read before the stage test, so the item must be at least fifteen bytes long even
    // when stage2 is false.
    uint8_t f = item[6], mode = item[7] & 0x03, dscp = item[14];
    print_common_item_lines(item, out);
    sbprintf(out, "storm ctrl     %s\n", word(ENABLE, f, 7));
    sbprintf(out, "user oam 1     %s\n", bit_of(f, 6) ? "pass-thru" : "discard");
    sbprintf(out, "co_enabled:    %d\n", bit_of(f, 3));
    sbprintf(out, "homing:        %d %s\n", bit_of(f, 2), bit_of(f, 2) ? "DualCOs" : "SingleCO");
    sbprintf(out, "redundancy:    %s\n", word(ON, f, 1));
    sbprintf(out, "lin:           %s\n", word(ON, f, 0));
    sbprintf(out, "user_mode:     %d %s\n", mode, user_modes[mode]);
    sbprintf(out, "select_link:   %d\n", item[8]);
    sbprintf(out, "pref_user:     %d\n", item[RM_CFG_PREFERRED_PORT]);
    // The storm limits and the DSCP settings have a meaning only for modules with the stage 2
    // feature.
    if (!stage2)
        return;
    sbprintf(out, "storm bcast    %d\n", item[10]);
    sbprintf(out, "storm mcast    %d\n", item[11]);
    sbprintf(out, "storm ucast    %d\n", item[12]);
    sbprintf(out, "storm burst    %d\n", item[13]);
    // The DSCP bits are not printed in bit order. A byte of 0x43 gives remark enable, cs mode and
    // ingress Ef enable, with the other four ingress lines disabled.
    sbprintf(out, "dscp remark    %s\n", word(ENABLE, dscp, 0));
    sbprintf(out, "egress         %s\n", bit_of(dscp, 1) ? "cs mode" : "af mode");
    sbprintf(out, "ingress Ef     %s\n", word(ENABLE, dscp, 6));
    sbprintf(out, "ingress Af     %s\n", word(ENABLE, dscp, 5));
    sbprintf(out, "ingress Cs     %s\n", word(ENABLE, dscp, 4));
    sbprintf(out, "ingress Zero   %s\n", word(ENABLE, dscp, 3));
    sbprintf(out, "ingress Other  %s\n", word(ENABLE, dscp, 2));
}

// The kind chooses how bytes 12 to 14 are read, because T1/E1 line settings and VLAN tag settings
// share them; a plain item prints neither.
void rm_print_port_item_lines(const uint8_t *item, rm_port_item_kind kind, sbuf *out)
{
    constexpr const char *speeds[] = {"10Mbps", "100Mbps", "1Gbps"};
    uint8_t f = item[RM_CFG_FLAGS], an = item[11];
    print_common_item_lines(item, out);
    sbprintf(out, "port_num:      %d\n", item[RM_CFG_PORT]);
    sbprintf(out, "enabled:       %s\n", word(ENABLED, f, 7));
    sbprintf(out, "flow_ctrl:     %s\n", word(ENABLED, f, 3));
    sbprintf(out, "duplex:        %s\n", bit_of(f, 2) ? "full" : "half");
    sbprintf(out, "mdi:           %s\n", bit_of(f, 0) ? "mdi" : "mdix");
    // The values 0 to 2 have names, so a speed byte of 3 prints as invalid.
    sbprintf(out, "speed:         %s\n", name_of(speeds, item[9], "invalid"));
    sbprintf(out, "aneg_tmr:      %d\n", item[10]);
    // Bit 7 switches negotiation, the lower seven are what is advertised. A byte of 0xAA means
    // negotiation on, offering the full-duplex speeds only.
    sbprintf(out, "aneg:          %s\n", word(ON, an, 7));
    sbprintf(out, "ad flow:       %s\n", word(YES, an, 6));
    sbprintf(out, "ad 1gigfull:   %s\n", word(YES, an, 5));
    sbprintf(out, "ad 1gighalf:   %s\n", word(YES, an, 4));
    sbprintf(out, "ad 100Mfull:   %s\n", word(YES, an, 3));
    sbprintf(out, "ad 100Mhalf:   %s\n", word(YES, an, 2));
    sbprintf(out, "ad 10Mfull:    %s\n", word(YES, an, 1));
    sbprintf(out, "ad 10Mhalf:    %s\n", word(YES, an, 0));
    if (kind == RM_PORT_ITEM_T1E1) {
        // One byte holds three values: 0xC1 reads as ami, rx_sens 1 and cable length 1.
        uint8_t line = item[13], len = item[13] & 0x07;
        sbprintf(out, "encoding:      %s\n", bit_of(line, 7) ? "ami" : "b8zs/hdb3");
        sbprintf(out, "rx_sens:       %d\n", bit_of(line, 6));
        // Only length 0 counts as short; all other lengths share the second text, so the number
        // beside it tells them apart.
        sbprintf(out, "cable_len:     %d %s\n", len, len == 0 ? "short/len133" : "long/len266>");
    } else if (kind == RM_PORT_ITEM_VLAN) {
        // Any action other than 2 or 3 prints as none.
        const char *action = item[12] == 2 ? "add" : item[12] == 3 ? "remove" : "none";
        sbprintf(out, "vtag action:   %s\n", action);
        sbprintf(out, "vtag priority: %d\n", (item[13] >> 4) & 0x07);
        // The tag is split over two bytes: 0x53 and 0x21 give priority 5 and VLAN 0x321, which is
        // 801.
        sbprintf(out, "vtag vid:      %d\n", (item[13] & 0x0F) << 8 | item[14]);
    }
    // The threshold is a big-endian 32-bit number in bytes 16 to 19, so the item must reach that
    // far for every kind.
    sbprintf(out, "threshold:     %u\n", get_be32(item + 16));
}

rm_port_item_kind rm_port_item_kind_of(element *slot)
{
    // The T1/E1 test comes first: such a module keeps the line layout even if it also has the
    // stage 2 feature.
    if (RmIsT1E1(slot))
        return RM_PORT_ITEM_T1E1;
    const uint8_t *rm = get_rm(slot);
    return rm && rm_has_feature(rm, RM_FEAT_STAGE2) ? RM_PORT_ITEM_VLAN : RM_PORT_ITEM_PLAIN;
}

int rm_print_slot_tlv(element *slot, sbuf *out)
{
    const uint8_t *image = rm_status_image(slot);
    if (!image)
        return -1;
    // The configuration items lie in the same bank as the polled status, at offsets of their own.
    const uint8_t *item = image + RM_SLOT_CFG;
    sbprintf(out, "SlotTlv:\n\n");
    print_item_bytes(item, RM_SLOT_CFG_SIZE, 8, out);
    rm_print_slot_item_lines(item, rm_has_feature(get_rm(slot), RM_FEAT_STAGE2), out);
    return 0;
}

// The port is counted from 0 here, while the item offsets and the printed title count from 1.
int rm_print_port_tlv(element *slot, int port, sbuf *out)
{
    const uint8_t *image = rm_status_image(slot);
    if (!image || port < 0)
        return -1;
    // The context holds an item for every port it was sized for.
    int64_t at = rm_port_cfg_at(port + 1);
    // The end of the item is compared, not its start, so a partly covered item is refused as well.
    // The 64-bit signed sum avoids mixing signed and unsigned values in the test.
    if (at + RM_PORT_CFG_SIZE > static_cast<int64_t>(slot->pmem->nregs))
        return -1;
    const uint8_t *item = image + at;
    sbprintf(out, "\nPortTlv(%d):\n\n", port + 1);
    print_item_bytes(item, RM_PORT_CFG_SIZE, 10, out);
    // The kind comes from the slot, not from the item, since the item does not say how its shared
    // bytes are to be read.
    rm_print_port_item_lines(item, rm_port_item_kind_of(slot), out);
    return 0;
}
