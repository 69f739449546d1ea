// Status printers of the remote-managed and 10G service modules.  The
// formats keep the columns of the texts the operators know, double blanks,
// tab-joined pairs and trailing blanks included.
#include "sbtd/slots/rm/rm_print.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/vkr/vkr_state.h"

#include <cstring>
#include <iterator>

namespace {

// ---- words -------------------------------------------------------------------------------------

struct word_pair {
    const char *set;
    const char *clear;
};
constexpr word_pair ON3 = {" on", "off"};
constexpr word_pair ON = {"on", "off"};
constexpr word_pair YES3 = {"yes", " no"};
constexpr word_pair YES = {"yes", "no"};
constexpr word_pair ENABLE = {"enable", "disable"};
constexpr word_pair ENABLED = {"enabled", "disabled"};
constexpr word_pair DUPLEX = {"1 full", "0 half"};
constexpr word_pair MEDIUM = {"1 copper", "0 fiber"};

bool bit_of(uint8_t b, int bit) { return (b >> bit) & 1; }
const char *word(const word_pair &w, uint8_t b, int bit) { return bit_of(b, bit) ? w.set : w.clear; }

template <size_t N>
const char *name_of(const char *const (&names)[N], unsigned v, const char *other)
{
    return v < N ? names[v] : other;
}

// A text field of the image, terminated: up to size bytes (at most
// FIELD_TEXT_MAX), ending at its first zero.
constexpr size_t FIELD_TEXT_MAX = 129;
struct field_text {
    char s[FIELD_TEXT_MAX + 1];
    const char *c_str() const { return s; }
};
field_text text_at(const uint8_t *p, size_t size)
{
    field_text t;
    size_t n = strnlen(reinterpret_cast<const char *>(p), size < FIELD_TEXT_MAX ? size : FIELD_TEXT_MAX);
    memcpy(t.s, p, n);
    t.s[n] = '\0';
    return t;
}

void print_mac(sbuf *out, const char *fmt, const uint8_t *m)
{
    sbprintf(out, fmt, m[0], m[1], m[2], m[3], m[4], m[5]);
}

const uint8_t *rm_status_image(const element *e) { return get_rm(e) ? e->pmem->bank : nullptr; }

// Revision bytes 0xFE and 0xFF say the revision is given in the long form.
bool rev_in_text(uint8_t rev) { return rev == 0xFE || rev == 0xFF; }

// ---- general status ------------------------------------------------------------------------------

constexpr uint8_t SUB_BOARDS[] = {RM_BOARD_T1E1, RM_BOARD_EF_T1E1};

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
struct dip_cell {
    uint32_t func;
    dip_cell_kind kind;
};
struct dip_table {
    uint8_t board;
    const char *header[2];
    const dip_cell *cells;
    size_t ncells;
    const char *notes[2];
};

constexpr dip_cell DIP_21[] = {{SLOT_MNG_DISABLE, DIP_HIGH}, {SLOT_LIN, DIP_HIGH},    {SLOT_CPE, DIP_HIGH},
                               {SLOT_MDI_SEL, DIP_HIGH},     {SLOT_LOOPBACK, DIP_HIGH}, {SLOT_10M, DIP_HIGH},
                               {SLOT_DUPLEX, DIP_HIGH},      {SLOT_ANEG, DIP_HIGH},   {SLOT_ASENSE, DIP_HIGH},
                               {SLOT_PKT_EN, DIP_HIGH},      {SLOT_PRE_EN, DIP_HIGH}};
constexpr dip_cell DIP_35[] = {{SLOT_SOLO, DIP_HIGH},  {SLOT_CPE, DIP_HIGH},   {SLOT_1000M, DIP_LOW},
                               {SLOT_LIN, DIP_HIGH},   {SLOT_ASENSE, DIP_LOW}, {PORT_SPEED, DIP_SPEED},
                               {SLOT_DUPLEX, DIP_LOW}, {SLOT_FGEN, DIP_HIGH},  {SLOT_LOOPBACK, DIP_HIGH}};
constexpr dip_cell DIP_19[] = {{SLOT_ASENSE, DIP_HIGH},  {SLOT_ANEG, DIP_HIGH},     {SLOT_1000M, DIP_HIGH},
                               {SLOT_100M, DIP_HIGH},    {SLOT_DUPLEX, DIP_HIGH},   {SLOT_CPE, DIP_HIGH},
                               {SLOT_LIN, DIP_HIGH},     {SLOT_RM_DIS, DIP_HIGH},   {SLOT_MNG_DISABLE, DIP_HIGH},
                               {SLOT_LOOPBACK, DIP_HIGH}, {SLOT_PRE_EN, DIP_HIGH}, {SLOT_TRUNK_ANEG, DIP_HIGH}};
constexpr dip_cell DIP_T1E1[] = {{SLOT_TDM_IF, DIP_HIGH},      {SLOT_MNG_ENABLE, DIP_HIGH}, {SLOT_CPE, DIP_HIGH},
                                 {SLOT_CABLE_LEN, DIP_HIGH},   {PORT_TERMINATION, DIP_HIGH}, {SLOT_LOOPBACK, DIP_HIGH},
                                 {SLOT_LOOPBACK_TYPE, DIP_HIGH}, {SLOT_ANEG, DIP_HIGH}};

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
    if (board == RM_BOARD_EF_T1E1)
        board = RM_BOARD_T1E1;
    for (const dip_table &t : DIP_TABLES)
        if (t.board == board)
            return &t;
    return nullptr;
}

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
    for (size_t i = 0; i < t->ncells; i++)
        sbprintf(out, "%3s  ", dip_cell_text(slot, t->cells[i]));
    sbprintf(out, "\n");
    for (const char *n : t->notes)
        if (n)
            sbprintf(out, "%s", n);
}

// ---- local/remote status ---------------------------------------------------------------------------

struct gen_line {
    int byte;
    int bit;
    const char *fmt;
    word_pair words;
};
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
    for (const gen_line &l : GEN_LINES)
        sbprintf(out, l.fmt, word(l.words, gen[l.byte], l.bit));
}

void print_side_lines(const uint8_t *side, sbuf *out)
{
    uint8_t f = side[RM_SIDE_FLAGS], c = side[RM_SIDE_CONFIG];
    const char *flow = bit_of(f, 0) ? "full duplex" : bit_of(f, 1) ? "half duplex" : "off";
    sbprintf(out, "sfp changed           %04x\t", get_be16(side + RM_SIDE_SFP_COUNTERS));
    sbprintf(out, "flow control     %9s\n", flow);
    sbprintf(out, "threshold        %9s\t", word(ON3, f, 2));
    sbprintf(out, "homing           %9s\n", bit_of(f, 3) ? "dual CO" : "single CO");
    sbprintf(out, "CO enable        %9s\t", word(ENABLED, f, 4));
    sbprintf(out, "redundancy       %9s\n", word(ON3, f, 5));
    sbprintf(out, "pri/sec trunk sd %4s %4s\t", word(ON3, f, 7), word(ON3, f, 6));
    sbprintf(out, "preamble len     %9s\n", rm_preamble_name(rm_side_preamble(side)));
    sbprintf(out, "slot err         %9s\t", word(YES3, c, 5));
    sbprintf(out, "user port enable %9s\n", word(ON3, c, 4));
    sbprintf(out, "OAM 3.3          %9s\t", word(YES3, c, 2));
    sbprintf(out, "co/cpe cfged     %4s %4s\n", word(YES3, c, 3), word(YES3, c, 1));
}

void print_fjw_lines(const uint8_t *side, sbuf *out)
{
    uint8_t pmap1 = side[11], pmap2 = side[12], sd_lpb = side[13], lin_oam = side[14];
    sbprintf(out, "\nLOA LOL pmap sd lpb lin oam_if\n");
    sbprintf(out, " %01x   %01x  %01x%01x%01x%01x  %01x  %01x   %01x   %01x\n", side[9], side[10], pmap1 >> 4,
             pmap1 & 0x0F, pmap2 >> 4, pmap2 & 0x0F, sd_lpb >> 4, sd_lpb & 0x0F, lin_oam & 0x0F, lin_oam >> 4);
}

void print_tdm_lines(const uint8_t *side, uint8_t sub_board, sbuf *out)
{
    sbprintf(out, "sfp changed          %04x\n", get_be16(side + RM_SIDE_SFP_COUNTERS));
    rm_tdm_status tdm[4];
    int n = rm_side_tdm_ports(side, sub_board, tdm);
    for (int i = 0; i < n; i++) {
        const rm_tdm_status &t = tdm[i];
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

void print_side_head(const char *side_name, const uint8_t *gen, const uint8_t *side, sbuf *out)
{
    sbprintf(out, "\n%s: (gen) %02x %02x %02x  (sfp) %02x %02x\n", side_name, gen[0], gen[1], gen[2], side[0],
             side[1]);
    hexdump(out, "spec/priv", 2, side + 2, 7);
    hexdump(out, nullptr, 9, side + 9, 11);
}

// ---- 10G service modules ---------------------------------------------------------------------------

constexpr int32_t VKR_TYPE_VKR = 595;
constexpr int32_t VKR_TYPE_NKR = 626;
constexpr int32_t VKR_IDC_NKR_SFP_TWIN = 200626;  // carries SFP ports 1-8 = module ports 3-10
constexpr uint32_t VKR_SFP_TWIN_PORT_OFFSET = 2;
constexpr int VKR_LEDS_VKR = 10;
constexpr int VKR_LEDS_OTHER = 22;
constexpr int VKR_LED_TEXT = 64;
constexpr uint32_t VKR_TG_HEADERS_SIZE = 48;
constexpr uint32_t VKR_MSA_CONNECTOR = 2;  // connector code in the vendor block

constexpr const char *VKR_CHNL_STATES[] = {"null", "none", "down", "up  "};
constexpr const char *VKR_USER_OAMPDUS[] = {"null", "notSupported", "discard", "passThru"};

int32_t vkr_type(const element *e) { return element_idc(e) % 1000; }

uint32_t u32_at(const uint8_t *st, uint32_t at) { return get_be32(st + at); }
int32_t i32_at(const uint8_t *st, uint32_t at) { return static_cast<int32_t>(get_be32(st + at)); }

const char *vkr_mode_name(int32_t type, uint8_t dip0)
{
    unsigned mode = dip0 & 0x07;
    if (type == VKR_TYPE_VKR)
        return mode == 0 ? "co" : mode == 4 ? "cpe" : "undefined";
    if (type == VKR_TYPE_NKR) {
        constexpr const char *modes[] = {"switch", "mux", "multi-co", "adm"};
        return name_of(modes, mode, "undefined");
    }
    return "undefined";
}

void vkr_print_leds(element *slot, int32_t type, sbuf *out)
{
    const SlotOps *ops = to_slot(slot)->slot_ops;
    int n = type == VKR_TYPE_VKR ? VKR_LEDS_VKR : VKR_LEDS_OTHER;
    sbprintf(out, "LED Table\n");
    for (int led = 1; led <= n; led++) {
        char desc[VKR_LED_TEXT] = "";
        int32_t colour = 0;
        if (ops && ops->getLedDescription)
            ops->getLedDescription(slot, led, desc, sizeof desc);
        else
            default_slot_get_led_description(slot, led, desc, sizeof desc);
        if (ops && ops->getLedColor)
            ops->getLedColor(slot, led, &colour);
        else
            default_slot_get_led_color(slot, led, &colour);
        desc[sizeof desc - 1] = '\0';
        sbprintf(out, "  %02d: %s (color=%04x)\n", led, desc, static_cast<unsigned>(colour));
    }
}

void vkr_print_firmware(const uint8_t *st, sbuf *out)
{
    sbprintf(out, "Firmware Table\n");
    for (uint32_t b = 0; b < VKR_MAX_BANKS; b++) {
        sbprintf(out, "Name[%02d]:     %s\n", static_cast<int>(b),
                 text_at(st + VKR_SO_FW_NAME + b * VKR_FW_TEXT_SIZE, VKR_FW_TEXT_SIZE).c_str());
        sbprintf(out, "Size[%02d]:     %08x\n", static_cast<int>(b), u32_at(st, VKR_SO_FW_SIZE + 4 * b));
        sbprintf(out, "Version[%02d]:  %s\n", static_cast<int>(b),
                 text_at(st + VKR_SO_FW_VERSION + b * VKR_FW_TEXT_SIZE, VKR_FW_TEXT_SIZE).c_str());
    }
}

void vkr_print_slot_admin(const uint8_t *st, int32_t type, sbuf *out)
{
    sbprintf(out, "Admin:\n");
    sbprintf(out, "Name:               %s\n", text_at(st + VKR_SA_CARD_NAME, 50).c_str());
    // The module reports its preferred XFP port only as an operational value.
    sbprintf(out, "PreferredXFP:       %02x\n", st[VKR_SO_PREFERRED_XFP]);
    sbprintf(out, "PreferredSFPPlus:   %02x\n", st[VKR_SA_PREFERRED_SFPPLUS]);
    sbprintf(out, "ChnlUserOAMPDUs:\n");
    for (uint32_t c = 0; c < VKR_MAX_CHANNELS; c++)
        sbprintf(out, "        chnl %02x:   %s\n", c + 1,
                 name_of(VKR_USER_OAMPDUS, st[VKR_SA_CHNL_USER_OAMPDUS + c], "invalid"));
    sbprintf(out, "AgingTime:          %08x\n", u32_at(st, VKR_SA_AGING_TIME));
    if (type == VKR_TYPE_NKR)
        sbprintf(out, "MgmtVid:            %d\n", i32_at(st, VKR_SA_MANAGEMENT_VID));
}

void vkr_print_slot_oper(const uint8_t *st, int32_t type, sbuf *out)
{
    uint8_t dip0 = st[VKR_SO_DIP], dip1 = st[VKR_SO_DIP + 1];
    sbprintf(out, "Oper:\n");
    sbprintf(out, "DipSwitches:        %02x%02x\n", dip0, dip1);
    sbprintf(out, "    mode:           %s\n", vkr_mode_name(type, dip0));
    sbprintf(out, "    lin:            %s\n", word(ON, dip0, 6));
    sbprintf(out, "    p1 protocol:    %s\n", bit_of(dip1, 4) ? "wan" : "lan");
    sbprintf(out, "    p2 protocol:    %s\n", bit_of(dip1, 6) ? "wan" : "lan");
    sbprintf(out, "NmConfigured:       %02x\n", st[VKR_SO_NM_CONFIGURED]);
    sbprintf(out, "MgtChnl[]:    State      Flags    UserOAMPDUs\n");
    for (uint32_t c = 0; c < VKR_MAX_CHANNELS; c++)
        sbprintf(out, "       %02x:    %s       %02x       %s\n", c + 1,
                 name_of(VKR_CHNL_STATES, st[VKR_SO_CHNL_STATE + c], "invalid"), st[VKR_SO_CHNL_FLAGS + c],
                 name_of(VKR_USER_OAMPDUS, st[VKR_SO_CHNL_USER_OAMPDUS + c], "invalid"));
    print_mac(out, "MAC Addr:           %02x-%02x-%02x-%02x-%02x-%02x\n", st + VKR_SO_MAC);
    sbprintf(out, "OperationType:      %d\n", i32_at(st, VKR_SO_OPERATION_TYPE));
    sbprintf(out, "Upgradable:         %d\n", i32_at(st, VKR_SO_UPGRADABLE));
    sbprintf(out, "Temperature:        %d\n", i32_at(st, VKR_SO_TEMPERATURE));
    sbprintf(out, "PreferredXFP:       %02x\n", st[VKR_SO_PREFERRED_XFP]);
    sbprintf(out, "PreferredSFPPlus:   %02x\n", st[VKR_SO_PREFERRED_SFPPLUS]);
    sbprintf(out, "AgingTime:          %08x\n", u32_at(st, VKR_SO_AGING_TIME));
    if (type == VKR_TYPE_NKR)
        sbprintf(out, "MgmtVid:            %d\n", i32_at(st, VKR_SO_MANAGEMENT_VID));
    sbprintf(out, "MgtChannels:        %02x\n", st[VKR_SO_CHANNEL_COUNT]);
    sbprintf(out, "DownloadState:      %02x\n", u32_at(st, VKR_SO_CARD_DOWNLOAD));
    sbprintf(out, "Model:              %s\n", text_at(st + VKR_SO_MODEL, 51).c_str());
    sbprintf(out, "HwRevision:         %s\n", text_at(st + VKR_SO_HW_REVISION, 101).c_str());
    sbprintf(out, "Name:               %s\n", text_at(st + VKR_SO_CARD_NAME, 51).c_str());
    // The record keeps no card description.
    sbprintf(out, "Description:        %s\n", "");
    sbprintf(out, "SerialNum:          %s\n", text_at(st + VKR_SO_SERIAL, 13).c_str());
    sbprintf(out, "SwRevision:         %s\n", text_at(st + VKR_SO_SW_VERSION, 101).c_str());
}

// The lines the admin and oper port blocks share, at their own offsets.
struct vkr_port_fields {
    uint32_t select_link, preferred, rate_limit, autoneg, autoneg_wait, autoneg_ad, autoneg_editable, speed,
        duplex, mdi_pinout, vid_list, vid, priority, egress_action, ingress_action, tg_action, tg_da, tg_da_type,
        tg_sa, tg_sa_type, tg_frame_count, tg_frame_count_type, tg_frame_size;
};
constexpr vkr_port_fields VKR_ADMIN_FIELDS = {
    VKR_PA_SELECT_LINK,   VKR_PA_PREFERRED,         VKR_PA_RATE_LIMIT,       VKR_PA_AUTONEG,
    VKR_PA_AUTONEG_WAIT,  VKR_PA_AUTONEG_AD,        VKR_PA_AUTONEG_EDITABLE, VKR_PA_SPEED,
    VKR_PA_DUPLEX,        VKR_PA_MDI_PINOUT,        VKR_PA_VF_VID_LIST,      VKR_PA_VF_VID,
    VKR_PA_VF_PRIORITY,   VKR_PA_VF_EGRESS_ACTION,  VKR_PA_VF_INGRESS_ACTION, VKR_PA_TG_ACTION,
    VKR_PA_TG_DA,         VKR_PA_TG_DA_TYPE,        VKR_PA_TG_SA,            VKR_PA_TG_SA_TYPE,
    VKR_PA_TG_FRAME_COUNT, VKR_PA_TG_FRAME_COUNT_TYPE, VKR_PA_TG_FRAME_SIZE};
constexpr vkr_port_fields VKR_OPER_FIELDS = {
    VKR_PO_SELECT_LINK,   VKR_PO_PREFERRED,         VKR_PO_RATE_LIMIT,       VKR_PO_AUTONEG,
    VKR_PO_AUTONEG_WAIT,  VKR_PO_AUTONEG_AD,        VKR_PO_AUTONEG_EDITABLE, VKR_PO_SPEED,
    VKR_PO_DUPLEX,        VKR_PO_MDI_PINOUT,        VKR_PO_VF_VID_LIST,      VKR_PO_VF_VID,
    VKR_PO_VF_PRIORITY,   VKR_PO_VF_EGRESS_ACTION,  VKR_PO_VF_INGRESS_ACTION, VKR_PO_TG_ACTION,
    VKR_PO_TG_DA,         VKR_PO_TG_DA_TYPE,        VKR_PO_TG_SA,            VKR_PO_TG_SA_TYPE,
    VKR_PO_TG_FRAME_COUNT, VKR_PO_TG_FRAME_COUNT_TYPE, VKR_PO_TG_FRAME_SIZE};

// The record keeps no per-port aging value: it prints as 0.
constexpr uint8_t VKR_PORT_AGING_NOT_KEPT = 0;

void vkr_print_link_lines(const uint8_t *b, const vkr_port_fields &f, sbuf *out)
{
    sbprintf(out, "RateLimit:          %08x\n", u32_at(b, f.rate_limit));
    sbprintf(out, "AutoNeg:            %08x\n", b[f.autoneg]);
    sbprintf(out, "AutoNegWait:        %08x\n", b[f.autoneg_wait]);
    sbprintf(out, "AutoNegAd:          %08x\n", b[f.autoneg_ad]);
    sbprintf(out, "AutoNegEditable:    %08x\n", b[f.autoneg_editable]);
    sbprintf(out, "Speed:              %08x\n", b[f.speed]);
    sbprintf(out, "Duplex:             %08x\n", b[f.duplex]);
    sbprintf(out, "MdiPinout:          %08x\n", b[f.mdi_pinout]);
}

void vkr_print_tg_lines(const uint8_t *b, const vkr_port_fields &f, sbuf *out)
{
    sbprintf(out, "TrafficGenAction:   %d\n", b[f.tg_action]);
    print_mac(out, "TrafficGenDA:       %02x-%02x-%02x-%02x-%02x-%02x\n", b + f.tg_da);
    sbprintf(out, "TrafficGenDaType:   %d\n", b[f.tg_da_type]);
    print_mac(out, "TrafficGenSA:       %02x-%02x-%02x-%02x-%02x-%02x\n", b + f.tg_sa);
    sbprintf(out, "TrafficGenSaType:   %d\n", b[f.tg_sa_type]);
    sbprintf(out, "TrafficGenFC:       %u\n", u32_at(b, f.tg_frame_count));
    sbprintf(out, "TrafficGenFCType:   %d\n", b[f.tg_frame_count_type]);
    sbprintf(out, "TrafficGenFS:       %d\n", get_be16(b + f.tg_frame_size));
}

void vkr_print_port_admin(const uint8_t *a, sbuf *out)
{
    const vkr_port_fields &f = VKR_ADMIN_FIELDS;
    sbprintf(out, " == Admin ==\n");
    sbprintf(out, "Enable:             %02x\n", a[VKR_PA_ENABLE]);
    sbprintf(out, "LIN:                %02x\n", a[VKR_PA_LIN]);
    sbprintf(out, "FlowControl:        %02x\n", a[VKR_PA_FLOW_CONTROL]);
    sbprintf(out, "SelectLink:         %02x\n", a[f.select_link]);
    sbprintf(out, "Preferred:          %02x\n", a[f.preferred]);
    sbprintf(out, "Aging:              %02x\n", VKR_PORT_AGING_NOT_KEPT);
    vkr_print_link_lines(a, f, out);
    sbprintf(out, "Loopback:           %02x\n", a[VKR_PA_LOOPBACK]);
    sbprintf(out, "RemLoopback:        %02x\n", a[VKR_PA_REMOTE_LOOPBACK]);
    sbprintf(out, "Name:               %s\n", text_at(a + VKR_PA_NAME, 51).c_str());
    sbprintf(out, "VidList:            %s\n", text_at(a + f.vid_list, 129).c_str());
    sbprintf(out, "Vid:                %d\n", i32_at(a, f.vid));
    sbprintf(out, "Priority:           %d\n", i32_at(a, f.priority));
    sbprintf(out, "EgressAction:       %d\n", i32_at(a, f.egress_action));
    sbprintf(out, "IngressAction:      %d\n", i32_at(a, f.ingress_action));
    vkr_print_tg_lines(a, f, out);
    sbprintf(out, "TrafficGenFSType:   %d\n", a[VKR_PA_TG_FRAME_SIZE_TYPE]);
    const uint8_t *tag = a + VKR_PA_TG_TAG, *pat = a + VKR_PA_TG_PATTERN;
    sbprintf(out, "TrafficGenTag:      %02x %02x %02x %02x\n", tag[0], tag[1], tag[2], tag[3]);
    sbprintf(out, "TrafficGenTagType:  %d\n", a[VKR_PA_TG_TAG_TYPE]);
    sbprintf(out, "TrafficGenPattern:  %02x %02x %02x %02x\n", pat[0], pat[1], pat[2], pat[3]);
    sbprintf(out, "TrafficGenPatternType: %d\n", a[VKR_PA_TG_PATTERN_TYPE]);
    sbprintf(out, "TrafficGenIPG:      %u\n", u32_at(a, VKR_PA_TG_IPG));
    hexdump(out, "TrafficGen Headers", 0, a + VKR_PA_TG_HEADERS, VKR_TG_HEADERS_SIZE);
    sbprintf(out, "OamAdminState:      %d\n", a[VKR_PA_OAM_ADMIN_STATE]);
}

void vkr_print_port_oper(const uint8_t *o, const uint8_t *oam, sbuf *out)
{
    const vkr_port_fields &f = VKR_OPER_FIELDS;
    sbprintf(out, " == Oper ==\n");
    sbprintf(out, "OamService:         %02x\n", oam[VKR_OAM_SERVICE]);
    sbprintf(out, "RxActivity:         %02x\n", o[VKR_PO_RX_ACTIVITY]);
    sbprintf(out, "TxActivity:         %02x\n", o[VKR_PO_TX_ACTIVITY]);
    sbprintf(out, "Linked:             %02x\n", o[VKR_PO_LINKED]);
    sbprintf(out, "LpbkAction:         %02x\n", o[VKR_PO_LPBK_ACTION]);
    sbprintf(out, "RemoteLoopback:     %02x\n", o[VKR_PO_REMOTE_LOOPBACK]);
    sbprintf(out, "Present:            %02x\n", o[VKR_PO_PLUGGABLE_PRESENT]);
    sbprintf(out, "SelectLink:         %02x\n", o[f.select_link]);
    sbprintf(out, "Preferred:          %02x\n", o[f.preferred]);
    sbprintf(out, "Link:               %02x\n", o[VKR_PO_LINK]);
    sbprintf(out, "Aging:              %02x\n", VKR_PORT_AGING_NOT_KEPT);
    vkr_print_link_lines(o, f, out);
    sbprintf(out, "MgtChannel:         %02x\n", o[VKR_PO_MGT_CHANNEL]);
    sbprintf(out, "Connector:          %02x\n", o[VKR_PO_VENDOR + VKR_MSA_CONNECTOR]);
    sbprintf(out, "PartRev:            %s\n", text_at(o + VKR_PO_PART_NAME, VKR_PART_NAME_SIZE).c_str());
    sbprintf(out, "Operational:        %02x\n", o[VKR_PO_OPERATIONAL]);
    sbprintf(out, "VidList:            %s\n", text_at(o + f.vid_list, 129).c_str());
    sbprintf(out, "Vid:                %d\n", i32_at(o, f.vid));
    sbprintf(out, "Priority:           %d\n", i32_at(o, f.priority));
    sbprintf(out, "EgressAction:       %d\n", i32_at(o, f.egress_action));
    sbprintf(out, "EgressCap:          %d\n", i32_at(o, VKR_PO_VF_EGRESS_CAP));
    sbprintf(out, "IngressAction:      %d\n", i32_at(o, f.ingress_action));
    sbprintf(out, "IngressCap:         %d\n", i32_at(o, VKR_PO_VF_INGRESS_CAP));
    vkr_print_tg_lines(o, f, out);
    sbprintf(out, "TrafficGenMaxHdrs:  %d\n", get_be16(o + VKR_PO_TG_MAX_HEADERS));
    sbprintf(out, "TrafficGenMaxPatt:  %d\n", get_be16(o + VKR_PO_TG_MAX_PATTERN));
    hexdump(out, "TrafficGen Headers", 0, o + VKR_PO_TG_HEADERS, VKR_TG_HEADERS_SIZE);
    hexdump(out, "MSAInfoVendor", 0, o + VKR_PO_VENDOR, VKR_PLUGGABLE_BLOCK);
}

// The statistics lines: label and the Ethernet counter it shows.
struct vkr_stat_line {
    const char *label;
    uint32_t counter;
};
constexpr uint32_t eth(uint32_t attr) { return vkr_eth_counter_of(attr); }
constexpr vkr_stat_line VKR_STAT_LINES[] = {
    {"TxOctets:", eth(0x04)},          {"TxPkts:", eth(0x31)},
    {"TxUnicastPkts:", eth(0x05)},     {"TxMulticastPkts:", eth(0x06)},
    {"TxBroadcastPkts:", eth(0x07)},   {"TxSize64Pkts:", eth(0x08)},
    {"TxSizeMax127Pkts:", eth(0x09)},  {"TxSizeMax255Pkts:", eth(0x0a)},
    {"TxSizeMax511Pkts:", eth(0x0b)},  {"TxSizeMax1023Pkts:", eth(0x0c)},
    {"TxSizeMax1518Pkts:", VKR_ETH_TX_1024_1518}, {"TxSizeMax1522Pkts:", VKR_ETH_TX_1024_1522},
    {"TxSizeMax2047Pkts:", eth(0x0e)}, {"TxSizeMax4095Pkts:", eth(0x0f)},
    {"TxSizeMax8191Pkts:", eth(0x10)}, {"TxSize8192Pkts:", eth(0x11)},
    {"TxBadOctets:", eth(0x12)},       {"TxBadFrames:", eth(0x13)},
    {"TxPauseFrames:", eth(0x14)},     {"TxDiscards:", eth(0x15)},
    {"TxFCSErrs:", eth(0x16)},         {"TxCollisions:", eth(0x17)},
    {"RxOctets:", VKR_ETH_RX_OCTETS},  {"RxPkts:", eth(0x32)},
    {"RxUnicastPkts:", eth(0x19)},     {"RxMulticastPkts:", eth(0x1a)},
    {"RxBroadcastPkts:", eth(0x1b)},   {"RxSize64Pkts:", eth(0x1c)},
    {"RxSizeMax127Pkts:", eth(0x1d)},  {"RxSizeMax255Pkts:", eth(0x1e)},
    {"RxSizeMax511Pkts:", eth(0x1f)},  {"RxSizeMax1023Pkts:", eth(0x20)},
    {"RxSizeMax1518Pkts:", VKR_ETH_RX_1024_1518}, {"RxSizeMax1522Pkts:", VKR_ETH_RX_1024_1522},
    {"RxSizeMax2047Pkts:", eth(0x22)}, {"RxSizeMax4095Pkts:", eth(0x23)},
    {"RxSizeMax8191Pkts:", eth(0x24)}, {"RxSize8192Pkts:", eth(0x25)},
    {"RxErrs:", eth(0x27)},            {"RxPausePkts:", eth(0x28)},
    {"RxLostPkts:", eth(0x29)},        {"RxFCSErrs:", eth(0x2a)},
    {"RxFragment:", eth(0x2b)},        {"RxUndersize:", eth(0x2c)},
    {"RxOversize:", eth(0x2d)},        {"RxJabbers:", eth(0x2e)},
};
static_assert(std::size(VKR_STAT_LINES) == 46);

void vkr_print_port_stats(const uint8_t *o, sbuf *out)
{
    const uint8_t *v = o + VKR_PO_ETH_VALID;
    sbprintf(out, "\n == Statistics ==\n");
    sbprintf(out, "EthMax:             %08x\n", u32_at(o, VKR_PO_ETH_MAX));
    sbprintf(out, "Valid:              %02x %02x %02x %02x %02x\n", v[0], v[1], v[2], v[3], v[4]);
    for (const vkr_stat_line &l : VKR_STAT_LINES)
        sbprintf(out, "%-20s%ju\n", l.label, static_cast<uintmax_t>(vkr_eth_counter(o, l.counter)));
}

}  // namespace

// ---- general status ------------------------------------------------------------------------------

int rm_print_gen_status(element *slot, sbuf *out)
{
    const uint8_t *image = rm_status_image(slot);
    if (!image)
        return -1;
    const uint8_t *gen = image + RM_IMG_GEN_STATUS;
    const uint8_t *rm = get_rm(slot);
    hexdump(out, "GenStatus", 0, gen, RM_GEN_STATUS_SIZE);
    print_board(gen, out);
    print_mac(out, "macAddress  : %02x-%02x-%02x-%02x-%02x-%02x\n", gen + RM_GEN_MAC);
    uint8_t app = gen[RM_GEN_APP_REV], fpga = gen[RM_GEN_FPGA_REV];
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
    sbprintf(out, "bootRev     : %s\n", text_at(rm + RM_BOOT_TEXT, RM_BOOT_TEXT_SIZE).c_str());
    uint8_t mode = gen[RM_GEN_MODE];
    sbprintf(out, "preamble    : %s\n", mode & RM_GEN_MODE_PREAMBLE ? ENABLED.set : ENABLED.clear);
    sbprintf(out, "packetMode  : %s\n", mode & RM_GEN_MODE_PACKET ? ENABLED.set : ENABLED.clear);
    sbprintf(out, "COstatus    : %s\n", rm_co_status_name(gen[RM_GEN_CO_STATUS]));
    sbprintf(out, "Flags       : %s\n", gen[RM_GEN_FLAGS] & RM_GEN_FLAG_PRESTD_OAM ? "peer pre-std OAM" : "none");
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
    const uint8_t *gen = image + RM_IMG_GEN_STATUS;
    const uint8_t *lgen = lr + RM_LR_LOCAL_GEN, *rgen = lr + RM_LR_REMOTE_GEN;
    const uint8_t *lside = lr + RM_LR_LOCAL_SIDE, *rside = lr + RM_LR_REMOTE_SIDE;
    print_side_head("L", lgen, lside, out);
    print_side_head("R", rgen, rside, out);
    sbprintf(out, "\nLocal status:\n");
    print_gen_lines(lgen, out);
    print_side_lines(lside, out);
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
    constexpr const char *speeds[] = {"n/a", "10Mbs", "100Mbs", "1Gb"};
    rm_if_status s = rm_decode_if_status(b);
    hexdump(out, "IfStatus", 0, b, RM_IF_STATUS_SIZE);
    sbprintf(out, "PortTypeId        : %d\n", s.port_type);
    sbprintf(out, "PhyType           : %d %s\n", s.phys_type, s.phys_type == 6 ? " Ethernet" : " ???");
    sbprintf(out, "LogType           : %s\n", s.trunk ? "1 trunk" : "0 user");
    sbprintf(out, "Admin State       : %s\n", s.admin_on ? ON.set : ON.clear);
    sbprintf(out, "Run State         : %s\n", s.running ? ON.set : ON.clear);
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
    constexpr const char *loop_lines[] = {"Sent:        %10u\n", "Echo:        %10u\n", "Drop:        %10u\n",
                                          "Rcvd:        %10u\n", "Discard:     %10u\n", "Badsubtype:  %10u\n",
                                          "BadVersion:  %10u\n", "FramesLost:  %10u\n", "LostLink:    %10u\n"};
    constexpr size_t kinds = std::size(pdu_lines);
    static_assert(3 * kinds == RM_OAM_COUNTERS && std::size(loop_lines) == kinds);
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
    sbprintf(out, "Link Fault Bit Map:  %02x%02x\n", b[18], b[19]);
}

// ---- configuration items -------------------------------------------------------------------------------

namespace {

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
    const char *name = cmd == RM_CFG_ITEM_SLOT ? "SlotCfg" : cmd == RM_CFG_ITEM_PORT ? "PortCfg" : "invalid";
    sbprintf(out, "cmd:           %02x %s\n", cmd, name);
    sbprintf(out, "len:           %d\n", item[RM_CFG_LENGTH]);
    sbprintf(out, "version:       %d\n", item[RM_CFG_VER]);
    sbprintf(out, "slot_num:      %d\n", item[RM_CFG_SLOT]);
    sbprintf(out, "type:          %02x %s\n", item[RM_CFG_ROLE], item[RM_CFG_ROLE] ? "CPE" : "CO");
}

}  // namespace

void rm_print_slot_item_lines(const uint8_t *item, bool stage2, sbuf *out)
{
    constexpr const char *user_modes[] = {"non-revert", "revert", "forced", "forced"};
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
    if (!stage2)
        return;
    sbprintf(out, "storm bcast    %d\n", item[10]);
    sbprintf(out, "storm mcast    %d\n", item[11]);
    sbprintf(out, "storm ucast    %d\n", item[12]);
    sbprintf(out, "storm burst    %d\n", item[13]);
    sbprintf(out, "dscp remark    %s\n", word(ENABLE, dscp, 0));
    sbprintf(out, "egress         %s\n", bit_of(dscp, 1) ? "cs mode" : "af mode");
    sbprintf(out, "ingress Ef     %s\n", word(ENABLE, dscp, 6));
    sbprintf(out, "ingress Af     %s\n", word(ENABLE, dscp, 5));
    sbprintf(out, "ingress Cs     %s\n", word(ENABLE, dscp, 4));
    sbprintf(out, "ingress Zero   %s\n", word(ENABLE, dscp, 3));
    sbprintf(out, "ingress Other  %s\n", word(ENABLE, dscp, 2));
}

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
    sbprintf(out, "speed:         %s\n", name_of(speeds, item[9], "invalid"));
    sbprintf(out, "aneg_tmr:      %d\n", item[10]);
    sbprintf(out, "aneg:          %s\n", word(ON, an, 7));
    sbprintf(out, "ad flow:       %s\n", word(YES, an, 6));
    sbprintf(out, "ad 1gigfull:   %s\n", word(YES, an, 5));
    sbprintf(out, "ad 1gighalf:   %s\n", word(YES, an, 4));
    sbprintf(out, "ad 100Mfull:   %s\n", word(YES, an, 3));
    sbprintf(out, "ad 100Mhalf:   %s\n", word(YES, an, 2));
    sbprintf(out, "ad 10Mfull:    %s\n", word(YES, an, 1));
    sbprintf(out, "ad 10Mhalf:    %s\n", word(YES, an, 0));
    if (kind == RM_PORT_ITEM_T1E1) {
        uint8_t line = item[13], len = item[13] & 0x07;
        sbprintf(out, "encoding:      %s\n", bit_of(line, 7) ? "ami" : "b8zs/hdb3");
        sbprintf(out, "rx_sens:       %d\n", bit_of(line, 6));
        sbprintf(out, "cable_len:     %d %s\n", len, len == 0 ? "short/len133" : "long/len266>");
    } else if (kind == RM_PORT_ITEM_VLAN) {
        const char *action = item[12] == 2 ? "add" : item[12] == 3 ? "remove" : "none";
        sbprintf(out, "vtag action:   %s\n", action);
        sbprintf(out, "vtag priority: %d\n", (item[13] >> 4) & 0x07);
        sbprintf(out, "vtag vid:      %d\n", (item[13] & 0x0F) << 8 | item[14]);
    }
    sbprintf(out, "threshold:     %u\n", get_be32(item + 16));
}

rm_port_item_kind rm_port_item_kind_of(element *slot)
{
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
    const uint8_t *item = image + RM_SLOT_CFG;
    sbprintf(out, "SlotTlv:\n\n");
    print_item_bytes(item, RM_SLOT_CFG_SIZE, 8, out);
    rm_print_slot_item_lines(item, rm_has_feature(get_rm(slot), RM_FEAT_STAGE2), out);
    return 0;
}

int rm_print_port_tlv(element *slot, int port, sbuf *out)
{
    const uint8_t *image = rm_status_image(slot);
    if (!image || port < 0)
        return -1;
    // The context holds an item for every port it was sized for.
    int64_t at = rm_port_cfg_at(port + 1);
    if (at + RM_PORT_CFG_SIZE > static_cast<int64_t>(slot->pmem->nregs))
        return -1;
    const uint8_t *item = image + at;
    sbprintf(out, "\nPortTlv(%d):\n\n", port + 1);
    print_item_bytes(item, RM_PORT_CFG_SIZE, 10, out);
    rm_print_port_item_lines(item, rm_port_item_kind_of(slot), out);
    return 0;
}

// ---- 10G service modules ---------------------------------------------------------------------------

int vkr_print_slot(element *slot, sbuf *out)
{
    const uint8_t *st = vkr_full_state(slot);
    if (!st)
        return -1;
    int32_t type = vkr_type(slot);
    sbprintf(out, "Slot %s\n", slot->loc.text);
    vkr_print_leds(slot, type, out);
    vkr_print_firmware(st, out);
    vkr_print_slot_admin(st, type, out);
    vkr_print_slot_oper(st, type, out);
    return 0;
}

int vkr_print_port(element *slot, int port, sbuf *out)
{
    const uint8_t *st = vkr_full_state(slot);
    if (!st || port < 0)
        return -1;
    uint32_t p = static_cast<uint32_t>(port) + 1;
    if (element_idc(slot) == VKR_IDC_NKR_SFP_TWIN)
        p += VKR_SFP_TWIN_PORT_OFFSET;
    if (p > VKR_MAX_PORTS)
        return -1;
    sbprintf(out, "\nPort %s.%d\n\n", slot->loc.text, port + 1);
    vkr_print_port_admin(st + vkr_port_admin_at(p), out);
    vkr_print_port_oper(st + vkr_port_oper_at(p), st + vkr_oam_at(p), out);
    vkr_print_port_stats(st + vkr_port_oper_at(p), out);
    return 0;
}
