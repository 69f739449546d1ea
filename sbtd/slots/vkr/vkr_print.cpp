// Status printers of the 10G service modules.  The formats keep the
// columns of the texts the operators know.
#include "sbtd/slots/vkr/vkr_print.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/element.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/slots/rm/print_text.h"
#include "sbtd/slots/vkr/vkr_state.h"

#include <cstdint>
#include <iterator>

namespace {

using namespace print_text;

constexpr int32_t VKR_TYPE_VKR = 595;
constexpr int32_t VKR_TYPE_NKR = 626;
// Compared against the full idc, not the reduced type: 200626 % 1000 is 626, so by type alone this
// module looks like any other NKR.
constexpr int32_t VKR_IDC_NKR_SFP_TWIN = 200626;  // carries SFP ports 1-8 = module ports 3-10
// Added to the 1-based port number, so SFP port 1 uses the record's blocks of port 3 and SFP port
// 8 those of port 10.
constexpr uint32_t VKR_SFP_TWIN_PORT_OFFSET = 2;
constexpr int VKR_LEDS_VKR = 10;
constexpr int VKR_LEDS_OTHER = 22;
constexpr int VKR_LED_TEXT = 64;
constexpr uint32_t VKR_TG_HEADERS_SIZE = 48;
constexpr uint32_t VKR_MSA_CONNECTOR = 2;  // connector code in the vendor block

// The channel's state byte is the index, so the order is part of the record's meaning. "up  " is
// padded to four characters to keep the columns after it aligned.
constexpr const char *VKR_CHNL_STATES[] = {"null", "none", "down", "up  "};
constexpr const char *VKR_USER_OAMPDUS[] = {"null", "notSupported", "discard", "passThru"};

// Keeps the last three decimal digits of the idc, so variants that differ only in the thousands
// share one type: 200626 gives 626, the NKR type.
int32_t vkr_type(const element *e) { return element_idc(e) % 1000; }

// Reads a field of the packed, big-endian record. Port admin blocks are 983 bytes long, so the
// same field falls on a different alignment from port to port; a cast to uint32_t * would be wrong
// in both alignment and byte order.
uint32_t u32_at(const uint8_t *st, uint32_t at) { return get_be32(st + at); }
// The same four bytes taken as signed, for the %d lines: ff ff ff ff prints as -1, not 4294967295.
int32_t i32_at(const uint8_t *st, uint32_t at) { return static_cast<int32_t>(get_be32(st + at)); }

// The low three bits of the first DIP byte select the mode, and their meaning depends on the type.
// With dip0 = 0x44 the mode is 4: "cpe" on a VKR, "undefined" on an NKR, which has names for 0 to
// 3 only. Any other type gives "undefined".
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

// Takes the LED texts and colours from the slot's operations, not from the state record the other
// printers read. LEDs are numbered from 1, and the type decides whether 10 or 22 are listed.
void vkr_print_leds(element *slot, int32_t type, sbuf *out)
{
    const SlotOps *ops = to_slot(slot)->slot_ops;
    int n = type == VKR_TYPE_VKR ? VKR_LEDS_VKR : VKR_LEDS_OTHER;
    sbprintf(out, "LED Table\n");
    for (int led = 1; led <= n; led++) {
        // Both values are reset for each LED, so a getter that writes nothing shows an empty text
        // and colour 0 instead of what the previous LED left.
        char desc[VKR_LED_TEXT] = "";
        int32_t colour = 0;
        // The description and the colour fall back to the default separately: a slot kind that
        // supplies only one of the two operations still gets the default for the other.
        if (ops && ops->getLedDescription)
            ops->getLedDescription(slot, led, desc, sizeof desc);
        else
            default_slot_get_led_description(slot, led, desc, sizeof desc);
        if (ops && ops->getLedColor)
            ops->getLedColor(slot, led, &colour);
        else
            default_slot_get_led_color(slot, led, &colour);
        // Guarantees a terminator for the %s below even if the getter filled the whole buffer; at
        // most 63 characters are shown.
        desc[sizeof desc - 1] = '\0';
        sbprintf(out, "  %02d: %s (color=%04x)\n", led, desc, static_cast<unsigned>(colour));
    }
}

// Banks are labelled from 0. Names and versions are 101 bytes apart and sizes 4 bytes apart, so
// bank 1 has its name at VKR_SO_FW_NAME + 101 and its size at VKR_SO_FW_SIZE + 4.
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
    // The length is the field's full width. The admin name has 50 bytes, one fewer than the oper
    // name, and the preferred SFP+ byte follows directly, so 51 here would reach into it.
    sbprintf(out, "Name:               %s\n", text_at(st + VKR_SA_CARD_NAME, 50).c_str());
    // The module reports its preferred XFP port only as an operational value.
    sbprintf(out, "PreferredXFP:       %02x\n", st[VKR_SO_PREFERRED_XFP]);
    sbprintf(out, "PreferredSFPPlus:   %02x\n", st[VKR_SA_PREFERRED_SFPPLUS]);
    sbprintf(out, "ChnlUserOAMPDUs:\n");
    // Channels are indexed from 0 in the record but labelled from 1, in hex: the tenth row reads
    // "0a".
    for (uint32_t c = 0; c < VKR_MAX_CHANNELS; c++)
        sbprintf(out, "        chnl %02x:   %s\n", c + 1,
                 name_of(VKR_USER_OAMPDUS, st[VKR_SA_CHNL_USER_OAMPDUS + c], "invalid"));
    sbprintf(out, "AgingTime:          %08x\n", u32_at(st, VKR_SA_AGING_TIME));
    if (type == VKR_TYPE_NKR)
        sbprintf(out, "MgmtVid:            %d\n", i32_at(st, VKR_SA_MANAGEMENT_VID));
}

void vkr_print_slot_oper(const uint8_t *st, int32_t type, sbuf *out)
{
    // The two DIP bytes are printed side by side as four hex digits: 0x41 and 0x10 show as 4110.
    // The mode and lin lines decode the first byte, the two protocol lines the second.
    uint8_t dip0 = st[VKR_SO_DIP], dip1 = st[VKR_SO_DIP + 1];
    sbprintf(out, "Oper:\n");
    sbprintf(out, "DipSwitches:        %02x%02x\n", dip0, dip1);
    sbprintf(out, "    mode:           %s\n", vkr_mode_name(type, dip0));
    sbprintf(out, "    lin:            %s\n", word(ON, dip0, 6));
    sbprintf(out, "    p1 protocol:    %s\n", bit_of(dip1, 4) ? "wan" : "lan");
    sbprintf(out, "    p2 protocol:    %s\n", bit_of(dip1, 6) ? "wan" : "lan");
    sbprintf(out, "NmConfigured:       %02x\n", st[VKR_SO_NM_CONFIGURED]);
    sbprintf(out, "MgtChnl[]:    State      Flags    UserOAMPDUs\n");
    // Joins three parallel ten-byte arrays into one row per channel; the record stores flags
    // before state, the table shows state first. All VKR_MAX_CHANNELS rows are printed, whatever
    // count the MgtChannels line reports.
    for (uint32_t c = 0; c < VKR_MAX_CHANNELS; c++)
        sbprintf(out, "       %02x:    %s       %02x       %s\n", c + 1,
                 name_of(VKR_CHNL_STATES, st[VKR_SO_CHNL_STATE + c], "invalid"), st[VKR_SO_CHNL_FLAGS + c],
                 name_of(VKR_USER_OAMPDUS, st[VKR_SO_CHNL_USER_OAMPDUS + c], "invalid"));
    print_mac(out, "MAC Addr:           %02x-%02x-%02x-%02x-%02x-%02x\n", st + VKR_SO_MAC);
    sbprintf(out, "OperationType:      %d\n", i32_at(st, VKR_SO_OPERATION_TYPE));
    sbprintf(out, "Upgradable:         %d\n", i32_at(st, VKR_SO_UPGRADABLE));
    // Read as signed so that a value below zero keeps its sign: ff ff ff fb prints as -5.
    sbprintf(out, "Temperature:        %d\n", i32_at(st, VKR_SO_TEMPERATURE));
    sbprintf(out, "PreferredXFP:       %02x\n", st[VKR_SO_PREFERRED_XFP]);
    sbprintf(out, "PreferredSFPPlus:   %02x\n", st[VKR_SO_PREFERRED_SFPPLUS]);
    sbprintf(out, "AgingTime:          %08x\n", u32_at(st, VKR_SO_AGING_TIME));
    if (type == VKR_TYPE_NKR)
        sbprintf(out, "MgmtVid:            %d\n", i32_at(st, VKR_SO_MANAGEMENT_VID));
    sbprintf(out, "MgtChannels:        %02x\n", st[VKR_SO_CHANNEL_COUNT]);
    sbprintf(out, "DownloadState:      %02x\n", u32_at(st, VKR_SO_CARD_DOWNLOAD));
    // The lengths passed to text_at here and below repeat the field widths given in vkr_state.h.
    // They are plain numbers, so a change of a width there must be made here too.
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
    // Each member is an offset from the start of a port block, not a value. The two blocks place
    // the same field differently: speed is at 11 in the admin block and at 367 + 8 * 64 = 879 in
    // the oper block.
    uint32_t select_link, preferred, rate_limit, autoneg, autoneg_wait, autoneg_ad, autoneg_editable, speed,
        duplex, mdi_pinout, vid_list, vid, priority, egress_action, ingress_action, tg_action, tg_da, tg_da_type,
        tg_sa, tg_sa_type, tg_frame_count, tg_frame_count_type, tg_frame_size;
};
// Initialised by position, in the member order of vkr_port_fields. All members are uint32_t, so
// two swapped entries still compile and only show as wrong values in the output.
constexpr vkr_port_fields VKR_ADMIN_FIELDS = {
    VKR_PA_SELECT_LINK,   VKR_PA_PREFERRED,         VKR_PA_RATE_LIMIT,       VKR_PA_AUTONEG,
    VKR_PA_AUTONEG_WAIT,  VKR_PA_AUTONEG_AD,        VKR_PA_AUTONEG_EDITABLE, VKR_PA_SPEED,
    VKR_PA_DUPLEX,        VKR_PA_MDI_PINOUT,        VKR_PA_VF_VID_LIST,      VKR_PA_VF_VID,
    VKR_PA_VF_PRIORITY,   VKR_PA_VF_EGRESS_ACTION,  VKR_PA_VF_INGRESS_ACTION, VKR_PA_TG_ACTION,
    VKR_PA_TG_DA,         VKR_PA_TG_DA_TYPE,        VKR_PA_TG_SA,            VKR_PA_TG_SA_TYPE,
    VKR_PA_TG_FRAME_COUNT, VKR_PA_TG_FRAME_COUNT_TYPE, VKR_PA_TG_FRAME_SIZE};
// Must follow the same order as the admin table, entry by entry; a new member needs an entry in
// both, since one left out at the end becomes offset 0, the block's first byte.
constexpr vkr_port_fields VKR_OPER_FIELDS = {
    VKR_PO_SELECT_LINK,   VKR_PO_PREFERRED,         VKR_PO_RATE_LIMIT,       VKR_PO_AUTONEG,
    VKR_PO_AUTONEG_WAIT,  VKR_PO_AUTONEG_AD,        VKR_PO_AUTONEG_EDITABLE, VKR_PO_SPEED,
    VKR_PO_DUPLEX,        VKR_PO_MDI_PINOUT,        VKR_PO_VF_VID_LIST,      VKR_PO_VF_VID,
    VKR_PO_VF_PRIORITY,   VKR_PO_VF_EGRESS_ACTION,  VKR_PO_VF_INGRESS_ACTION, VKR_PO_TG_ACTION,
    VKR_PO_TG_DA,         VKR_PO_TG_DA_TYPE,        VKR_PO_TG_SA,            VKR_PO_TG_SA_TYPE,
    VKR_PO_TG_FRAME_COUNT, VKR_PO_TG_FRAME_COUNT_TYPE, VKR_PO_TG_FRAME_SIZE};

// The record keeps no per-port aging value: it prints as 0.
constexpr uint8_t VKR_PORT_AGING_NOT_KEPT = 0;

// b and f must belong together: an admin block with VKR_ADMIN_FIELDS, an oper block with
// VKR_OPER_FIELDS. Nothing checks the pairing, and a wrong one prints unrelated bytes of the
// record.
void vkr_print_link_lines(const uint8_t *b, const vkr_port_fields &f, sbuf *out)
{
    sbprintf(out, "RateLimit:          %08x\n", u32_at(b, f.rate_limit));
    // From here on the fields are single bytes, printed with eight digits like the 32-bit rate
    // limit: a byte of 1 shows as 00000001. Reading them with u32_at would pull in the three
    // neighbouring bytes.
    sbprintf(out, "AutoNeg:            %08x\n", b[f.autoneg]);
    sbprintf(out, "AutoNegWait:        %08x\n", b[f.autoneg_wait]);
    sbprintf(out, "AutoNegAd:          %08x\n", b[f.autoneg_ad]);
    sbprintf(out, "AutoNegEditable:    %08x\n", b[f.autoneg_editable]);
    sbprintf(out, "Speed:              %08x\n", b[f.speed]);
    sbprintf(out, "Duplex:             %08x\n", b[f.duplex]);
    sbprintf(out, "MdiPinout:          %08x\n", b[f.mdi_pinout]);
}

// Prints only the traffic generator fields both blocks share, under the same pairing rule for b
// and f; the callers add their own lines after it.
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

// a points at the start of one port's admin block, and every offset is relative to it. The shared
// helpers are called in the middle of the listing, so their position fixes the order of the output
// lines.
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
    // Tag and pattern are shown as raw bytes. The pattern is kept as a big-endian u32, so the
    // bytes read in the order of its hex digits: 0x12345678 prints as 12 34 56 78.
    const uint8_t *tag = a + VKR_PA_TG_TAG, *pat = a + VKR_PA_TG_PATTERN;
    sbprintf(out, "TrafficGenTag:      %02x %02x %02x %02x\n", tag[0], tag[1], tag[2], tag[3]);
    sbprintf(out, "TrafficGenTagType:  %d\n", a[VKR_PA_TG_TAG_TYPE]);
    sbprintf(out, "TrafficGenPattern:  %02x %02x %02x %02x\n", pat[0], pat[1], pat[2], pat[3]);
    sbprintf(out, "TrafficGenPatternType: %d\n", a[VKR_PA_TG_PATTERN_TYPE]);
    sbprintf(out, "TrafficGenIPG:      %u\n", u32_at(a, VKR_PA_TG_IPG));
    // The 48 bytes fill the room from offset 112 up to the frame size at 160; a larger dump would
    // run into that field.
    hexdump(out, "TrafficGen Headers", 0, a + VKR_PA_TG_HEADERS, VKR_TG_HEADERS_SIZE);
    sbprintf(out, "OamAdminState:      %d\n", a[VKR_PA_OAM_ADMIN_STATE]);
}

// o is the port's oper block and oam its OAM block, which lies in a separate area of the record.
// Both must be for the same port number.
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
    // The connector code is byte 2 of the vendor block, so offset 91 + 2 = 93 of the oper block.
    // It is printed whatever the Present line shows.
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
    // Dumps the 128 vendor bytes, offsets 91 to 218; the diagnostics block starts at 219 and is
    // not part of this dump.
    hexdump(out, "MSAInfoVendor", 0, o + VKR_PO_VENDOR, VKR_PLUGGABLE_BLOCK);
}

// The statistics lines: label and the Ethernet counter it shows.
struct vkr_stat_line {
    const char *label;
    // An index into the oper block's 64 counters, not an attribute number; the two differ by
    // VKR_ETH_FIRST.
    uint32_t counter;
};
// Turns an attribute into its counter index at compile time: 0x04 gives 0, 0x31 gives 45. An
// attribute below 0x04 would wrap to a huge index.
constexpr uint32_t eth(uint32_t attr) { return vkr_eth_counter_of(attr); }
// Lines print in table order. The 1518 and 1522 sizes use named indexes because one attribute
// feeds two counters: for Tx, index 9 holds 1024-1518 and index 62 holds 1024-1522. RxOctets reads
// the counter of 0x18, into which 0x33 is folded.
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
// 22 Tx and 24 Rx lines; adding or dropping one stops the build until this number is changed as
// well.
static_assert(std::size(VKR_STAT_LINES) == 46);

// Takes the oper block, where the counters live. The valid bits are shown raw, highest bit first:
// counter 9 is bit 0x40 of v[1]. The counters are printed without consulting them, so a value
// whose bit is clear still appears.
void vkr_print_port_stats(const uint8_t *o, sbuf *out)
{
    const uint8_t *v = o + VKR_PO_ETH_VALID;
    sbprintf(out, "\n == Statistics ==\n");
    sbprintf(out, "EthMax:             %08x\n", u32_at(o, VKR_PO_ETH_MAX));
    sbprintf(out, "Valid:              %02x %02x %02x %02x %02x\n", v[0], v[1], v[2], v[3], v[4]);
    // Labels are padded to 20 columns, which leaves a gap even after the longest ones of 18
    // characters. The cast to uintmax_t matches %ju whatever type uint64_t is on the platform.
    for (const vkr_stat_line &l : VKR_STAT_LINES)
        sbprintf(out, "%-20s%ju\n", l.label, static_cast<uintmax_t>(vkr_eth_counter(o, l.counter)));
}

}  // namespace

int vkr_print_slot(element *slot, sbuf *out)
{
    // Checked before the first output, so a failure leaves out untouched. It also covers a null
    // slot, which the lines below dereference.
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
    // A negative index has to be refused before the conversion: -1 would become port number 0,
    // pass the upper check below and make the block offset wrap around.
    if (!st || port < 0)
        return -1;
    // Converted before adding, so even the largest int cannot overflow; the result is the 1-based
    // number the block offsets expect.
    uint32_t p = static_cast<uint32_t>(port) + 1;
    if (element_idc(slot) == VKR_IDC_NKR_SFP_TWIN)
        p += VKR_SFP_TWIN_PORT_OFFSET;
    // Tested after the twin's shift, so the limit applies to the module port. On the twin index 7
    // becomes 10 and is accepted, index 8 becomes 11 and is refused; elsewhere index 9 is the
    // last.
    if (p > VKR_MAX_PORTS)
        return -1;
    // The heading shows the slot's own port number, not p: index 0 on the twin is headed as port 1
    // while the values come from the blocks of port 3.
    sbprintf(out, "\nPort %s.%d\n\n", slot->loc.text, port + 1);
    vkr_print_port_admin(st + vkr_port_admin_at(p), out);
    vkr_print_port_oper(st + vkr_port_oper_at(p), st + vkr_oam_at(p), out);
    // The statistics are part of the oper block, hence the same offset as in the call before.
    vkr_print_port_stats(st + vkr_port_oper_at(p), out);
    return 0;
}
