// The 10G service-module printers against a state record filled by hand.
#include "sbtd/slots/vkr/vkr_print.h"

#include "libhearth/hearth.h"
#include "sbtd/core/element.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/slots/vkr/vkr_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The LED getters of a driver with six LEDs.
constexpr int VP_DRIVER_LEDS = 6;
// Success is returned for an unknown LED too, with the number set into a placeholder text, so a
// table longer than six LEDs still gets a line for each: LED 7 reads "<unknown LED 7>".
int vp_led_description(element *, int led, char *buf, int size)
{
    if (led < 1 || led > VP_DRIVER_LEDS)
        snprintf(buf, static_cast<size_t>(size), "<unknown LED %d>", led);
    else
        snprintf(buf, static_cast<size_t>(size), "led %d", led);
    return 0;
}
// Each known LED gets a colour that carries its own number, 3 giving 0x103, so a line with the
// wrong LED's colour shows up in the text. Past six the colour is a flat 1, printed as 0001.
void vp_led_color(element *, int led, int32_t *colour) { *colour = led <= VP_DRIVER_LEDS ? 0x100 + led : 1; }

// Built once by a lambda called on the spot. Just the two getters are assigned; the other members
// stay as SlotOps' own initialisation leaves them. The fixture stores this object's address, so it
// has to outlive every test.
const SlotOps vp_slot_ops = [] {
    SlotOps o;
    o.getLedDescription = vp_led_description;
    o.getLedColor = vp_led_color;
    return o;
}();

// Runs a whole-slot printer that must return 0 and hands back its text. The copy is taken before
// sbfree releases the buffer, and a buffer that was never allocated becomes an empty string. The
// check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::string vp_print(int (*fn)(element *, sbuf *), element *e)
{
    sbuf sb;
    EXPECT_EQ(fn(e, &sb), 0);
    std::string s = sb.buf ? std::string(sb.buf, static_cast<size_t>(sb.len)) : std::string();
    sbfree(&sb);
    return s;
}

// Does the same for one port. The port is the zero-based index the printer takes, so 0 gives the
// text headed "Port 1.3.1".
std::string vp_print_port(element *e, int port)
{
    sbuf sb;
    EXPECT_EQ(vkr_print_port(e, port, &sb), 0);
    std::string s = sb.buf ? std::string(sb.buf, static_cast<size_t>(sb.len)) : std::string();
    sbfree(&sb);
    return s;
}

int vp_count(const std::string &text, const std::string &what)
{
    int n = 0;
    // The search resumes one character after the last hit, not after its end, so overlapping
    // matches would count separately. The labels counted here cannot overlap themselves.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// A slot held by value, with e pointing at the element inside it, so both live exactly as long as
// the test. The printers receive only e, and the LED lines they must produce come from the
// slot_ops set on the surrounding slot.
struct VkrPrint : ::testing::Test {
    slot rec{};
    element *e = &rec.me;
    uint8_t *st = nullptr;

    void SetUp() override
    {
        e->type = ELEMENT_SLOT;
        // The element is its own parent, so a step upwards from it lands on a valid element
        // instead of null.
        e->parent = e;
        // This text is the stem of the headings: "Slot 1.3" for the slot and "Port 1.3.1" for its
        // first port.
        snprintf(e->loc.text, sizeof e->loc.text, "1.3");
        e->pmem = reallocRegs(nullptr, VKR_STATE_SIZE, 8);
        // A cached pointer into the register image. Anything that reallocates e->pmem may leave it
        // stale, so a test that does so must not write through st or text() afterwards. The
        // expected texts also count on bytes no test wrote reading as zero.
        st = e->pmem->bank;
        rec.slot_ops = &vp_slot_ops;
        board(595);
    }
    // Frees whatever image the element holds at that point, which may be the one a test put in
    // place of the first.
    void TearDown() override
    {
        freeRegs(e->pmem);
        e->pmem = nullptr;
    }
    // Changes the module type without touching the record, so one filled record can be printed as
    // several types in turn.
    void board(int32_t idc) { e->_idc = idc; }
    // Copies the characters without a terminating zero, so the string ends only because the byte
    // after it is still zero. The offset counts from the start of the record, also for fields
    // inside a port's block.
    void text(uint32_t at, const char *t) { memcpy(st + at, t, strlen(t)); }
};

// Without a whole record there is nothing to print: no image, or one a
// byte short of the record.
TEST_F(VkrPrint, AnElementWithoutTheWholeRecordPrintsNothing)
{
    // Value-initialised, so its pmem is null: the case of no image at all.
    slot bare{};
    sbuf sb;
    EXPECT_EQ(vkr_print_slot(&bare.me, &sb), -1);
    EXPECT_EQ(vkr_print_port(&bare.me, 0, &sb), -1);
    // One byte less than VKR_STATE_SIZE has to be refused as firmly as no image. The result goes
    // back into e->pmem so that TearDown frees the right one.
    e->pmem = reallocRegs(e->pmem, VKR_STATE_SIZE - 1, 8);
    EXPECT_EQ(vkr_print_slot(e, &sb), -1);
    EXPECT_EQ(vkr_print_port(e, 0, &sb), -1);
    // One buffer went through all four refused calls, so a zero length shows that none of them
    // wrote even a heading before giving up.
    EXPECT_EQ(sb.len, 0);
    sbfree(&sb);
}

// A 595 module: the ten LEDs of its type (the driver knows six), both
// firmware banks, the admin and oper blocks without the management VLAN.
TEST_F(VkrPrint, SlotOfTheServiceModule)
{
    text(VKR_SO_FW_NAME, "app.bin");
    put_be32(st + VKR_SO_FW_SIZE, 0x12345);
    text(VKR_SO_FW_VERSION, "1.2.3");
    // The second bank's name and version lie VKR_FW_TEXT_SIZE further on, but the sizes are packed
    // 32-bit words, so the second size is only 4 bytes after the first.
    text(VKR_SO_FW_NAME + VKR_FW_TEXT_SIZE, "boot.bin");
    put_be32(st + VKR_SO_FW_SIZE + 4, 0x800);
    text(VKR_SO_FW_VERSION + VKR_FW_TEXT_SIZE, "0.9");
    text(VKR_SA_CARD_NAME, "edge-1");
    // This is the one XFP byte the test writes, yet 01 is expected under both Admin and Oper. The
    // SFP+ preference, by contrast, is written once for each block.
    st[VKR_SO_PREFERRED_XFP] = 1;
    st[VKR_SA_PREFERRED_SFPPLUS] = 2;
    // Three channels take the values 3, 2 and 9 for passThru, discard and invalid; the other seven
    // stay 0 and read null. Value 1, notSupported, is covered by the oper block below.
    st[VKR_SA_CHNL_USER_OAMPDUS] = 3;
    st[VKR_SA_CHNL_USER_OAMPDUS + 1] = 2;
    st[VKR_SA_CHNL_USER_OAMPDUS + 2] = 9;
    put_be32(st + VKR_SA_AGING_TIME, 300);
    // Both management VLANs are filled in although the expected text has no line for them: on a
    // 595 they must be left out because of the type, not because they are zero.
    put_be32(st + VKR_SA_MANAGEMENT_VID, 4000);
    st[VKR_SO_DIP] = 0x44;
    st[VKR_SO_DIP + 1] = 0x50;
    st[VKR_SO_NM_CONFIGURED] = 1;
    // Channel states 3, 2, 7 and the untouched 0 give up, down, invalid and null.
    st[VKR_SO_CHNL_STATE] = 3;
    st[VKR_SO_CHNL_STATE + 1] = 2;
    st[VKR_SO_CHNL_STATE + 2] = 7;
    st[VKR_SO_CHNL_FLAGS] = 0x81;
    st[VKR_SO_CHNL_USER_OAMPDUS] = 1;
    const uint8_t mac[6] = {0x00, 0x20, 0x30, 0x40, 0x50, 0x6f};
    memcpy(st + VKR_SO_MAC, mac, 6);
    put_be32(st + VKR_SO_OPERATION_TYPE, 5);
    put_be32(st + VKR_SO_UPGRADABLE, 1);
    // A negative temperature is stored as its two's complement, ff ff ff fb for -5, and must come
    // back signed, not as 4294967291.
    put_be32(st + VKR_SO_TEMPERATURE, static_cast<uint32_t>(-5));
    st[VKR_SO_PREFERRED_SFPPLUS] = 2;
    // One more than the admin value, 0x12d against 0x12c, so a printer that read the wrong block
    // would be caught. The VLANs differ by one for the same check.
    put_be32(st + VKR_SO_AGING_TIME, 301);
    put_be32(st + VKR_SO_MANAGEMENT_VID, 4001);
    // The count shows up only in the MgtChannels line; the channel tables still list all ten rows.
    st[VKR_SO_CHANNEL_COUNT] = 2;
    put_be32(st + VKR_SO_CARD_DOWNLOAD, 1);
    text(VKR_SO_MODEL, "VKR-10G");
    text(VKR_SO_HW_REVISION, "B");
    text(VKR_SO_CARD_NAME, "edge-1");
    text(VKR_SO_SERIAL, "SN123");
    text(VKR_SO_SW_VERSION, "4.5");

    // The full text is compared, so order, padding and number base all count: aging time is in
    // hex, while operation type and temperature are decimal. Description is never filled and must
    // still print its label with the trailing blanks.
    const char *expected = "Slot 1.3\n"
                           "LED Table\n"
                           "  01: led 1 (color=0101)\n"
                           "  02: led 2 (color=0102)\n"
                           "  03: led 3 (color=0103)\n"
                           "  04: led 4 (color=0104)\n"
                           "  05: led 5 (color=0105)\n"
                           "  06: led 6 (color=0106)\n"
                           "  07: <unknown LED 7> (color=0001)\n"
                           "  08: <unknown LED 8> (color=0001)\n"
                           "  09: <unknown LED 9> (color=0001)\n"
                           "  10: <unknown LED 10> (color=0001)\n"
                           "Firmware Table\n"
                           "Name[00]:     app.bin\n"
                           "Size[00]:     00012345\n"
                           "Version[00]:  1.2.3\n"
                           "Name[01]:     boot.bin\n"
                           "Size[01]:     00000800\n"
                           "Version[01]:  0.9\n"
                           "Admin:\n"
                           "Name:               edge-1\n"
                           "PreferredXFP:       01\n"
                           "PreferredSFPPlus:   02\n"
                           "ChnlUserOAMPDUs:\n"
                           "        chnl 01:   passThru\n"
                           "        chnl 02:   discard\n"
                           "        chnl 03:   invalid\n"
                           "        chnl 04:   null\n"
                           "        chnl 05:   null\n"
                           "        chnl 06:   null\n"
                           "        chnl 07:   null\n"
                           "        chnl 08:   null\n"
                           "        chnl 09:   null\n"
                           "        chnl 0a:   null\n"
                           "AgingTime:          0000012c\n"
                           "Oper:\n"
                           "DipSwitches:        4450\n"
                           "    mode:           cpe\n"
                           "    lin:            on\n"
                           "    p1 protocol:    wan\n"
                           "    p2 protocol:    wan\n"
                           "NmConfigured:       01\n"
                           "MgtChnl[]:    State      Flags    UserOAMPDUs\n"
                           "       01:    up         81       notSupported\n"
                           "       02:    down       00       null\n"
                           "       03:    invalid       00       null\n"
                           "       04:    null       00       null\n"
                           "       05:    null       00       null\n"
                           "       06:    null       00       null\n"
                           "       07:    null       00       null\n"
                           "       08:    null       00       null\n"
                           "       09:    null       00       null\n"
                           "       0a:    null       00       null\n"
                           "MAC Addr:           00-20-30-40-50-6f\n"
                           "OperationType:      5\n"
                           "Upgradable:         1\n"
                           "Temperature:        -5\n"
                           "PreferredXFP:       01\n"
                           "PreferredSFPPlus:   02\n"
                           "AgingTime:          0000012d\n"
                           "MgtChannels:        02\n"
                           "DownloadState:      01\n"
                           "Model:              VKR-10G\n"
                           "HwRevision:         B\n"
                           "Name:               edge-1\n"
                           "Description:        \n"
                           "SerialNum:          SN123\n"
                           "SwRevision:         4.5\n";
    EXPECT_EQ(vp_print(vkr_print_slot, e), expected);
}

TEST_F(VkrPrint, DemarcationModuleAndItsTwinsShowTwentyTwoLedsAndTheManagementVlan)
{
    put_be32(st + VKR_SA_MANAGEMENT_VID, 4000);
    put_be32(st + VKR_SO_MANAGEMENT_VID, 4001);
    for (int32_t idc : {626, 100626, 200626}) {
        board(idc);
        std::string t = vp_print(vkr_print_slot, e);
        // The colour suffix occurs once per LED line, so counting it counts the rows of the table.
        EXPECT_EQ(vp_count(t, " (color="), 22) << idc;
        EXPECT_NE(t.find("  22: <unknown LED 22> (color=0001)\n"), std::string::npos) << idc;
        // Matching across line ends pins the place of the VLAN line, after the aging time and
        // before the Oper heading. The VLAN is decimal, unlike the hex line above it.
        EXPECT_NE(t.find("AgingTime:          00000000\nMgmtVid:            4000\nOper:\n"), std::string::npos) << idc;
        EXPECT_NE(t.find("AgingTime:          00000000\nMgmtVid:            4001\nMgtChannels:"), std::string::npos)
            << idc;
    }
    board(595);
    // The record still holds 4000 and 4001 here; only the type has changed, and that alone must
    // remove the lines.
    EXPECT_EQ(vp_print(vkr_print_slot, e).find("MgmtVid"), std::string::npos);
}

TEST_F(VkrPrint, ModeNamesByModuleType)
{
    // The same switch value names different modes by type: 0x04 is cpe on a 595 and undefined on a
    // 626. 0xF9 reads as mux just like 0x01, so the upper five bits must not matter. 1595 is
    // expected to behave as a 595.
    struct {
        int32_t idc;
        uint8_t dip0;
        const char *mode;
    } cases[] = {{595, 0x00, "co"},       {595, 0x04, "cpe"},     {595, 0x01, "undefined"}, {595, 0x0B, "undefined"},
                 {626, 0x00, "switch"},   {626, 0x01, "mux"},     {626, 0x02, "multi-co"},  {626, 0x03, "adm"},
                 {626, 0x04, "undefined"}, {200626, 0xF9, "mux"}, {1595, 0x04, "cpe"}};
    for (const auto &c : cases) {
        board(c.idc);
        st[VKR_SO_DIP] = c.dip0;
        std::string t = vp_print(vkr_print_slot, e);
        // The label and the line end are part of the match; a bare "co" would also be found inside
        // "multi-co".
        EXPECT_NE(t.find("    mode:           " + std::string(c.mode) + "\n"), std::string::npos)
            << c.idc << " " << int(c.dip0);
    }
}

// Module port p's blocks named after it.
void vp_name_ports(uint8_t *st)
{
    // Module ports count from 1 up to and including VKR_MAX_PORTS, unlike the zero-based index
    // given to the printer.
    for (uint32_t p = 1; p <= VKR_MAX_PORTS; p++) {
        char name[16];
        snprintf(name, sizeof name, "mp%u", p);
        memcpy(st + vkr_port_admin_at(p) + VKR_PA_NAME, name, strlen(name));
        memcpy(st + vkr_port_oper_at(p) + VKR_PO_PART_NAME, name, strlen(name));
        // The OAM data has its own offset from the start of the record, outside the admin and oper
        // blocks, so it is marked separately to show that it follows the same port.
        st[vkr_oam_at(p) + VKR_OAM_SERVICE] = static_cast<uint8_t>(p);
        put_be32(st + vkr_port_oper_at(p) + VKR_PO_ETH_MAX, p);
    }
}

TEST_F(VkrPrint, SfpPortOfTheEightPortTwinShowsModulePortPlusTwo)
{
    vp_name_ports(st);
    // The heading is always index + 1, but the blocks are not: on a 200626 index 7 is headed 1.3.8
    // and shows module port 10, while a 626 needs index 9 to reach that port.
    struct {
        int32_t idc;
        int port;
        const char *head, *name;
        unsigned module_port;
    } cases[] = {
        {200626, 0, "\nPort 1.3.1\n\n", "mp3", 3}, {200626, 7, "\nPort 1.3.8\n\n", "mp10", 10},
        {626, 0, "\nPort 1.3.1\n\n", "mp1", 1},    {626, 9, "\nPort 1.3.10\n\n", "mp10", 10},
        {595, 1, "\nPort 1.3.2\n\n", "mp2", 2},
    };
    for (const auto &c : cases) {
        board(c.idc);
        std::string t = vp_print_port(e, c.port);
        // Position 0 means the heading opens the text, with nothing printed ahead of it.
        EXPECT_EQ(t.find(c.head), 0u) << c.idc << " " << c.port;
        // The closing newline keeps "mp1" from matching a line that says "mp10".
        EXPECT_NE(t.find("Name:               " + std::string(c.name) + "\n"), std::string::npos) << t;
        EXPECT_NE(t.find("PartRev:            " + std::string(c.name) + "\n"), std::string::npos);
        char oam[64], ethmax[64];
        // Both numbers print in hex, so module port 10 is looked for as 0a and as 0000000a.
        snprintf(oam, sizeof oam, "OamService:         %02x\n", c.module_port);
        snprintf(ethmax, sizeof ethmax, "EthMax:             %08x\n", c.module_port);
        EXPECT_NE(t.find(oam), std::string::npos);
        EXPECT_NE(t.find(ethmax), std::string::npos);
    }

    // Indexes the record has no blocks for print nothing.
    struct {
        // Just past each end: index 8 on a 200626 and index 10 on a 626 would both be module port
        // 11, and -1 would be module port 0.
        int32_t idc;
        int port;
    } outside[] = {{200626, 8}, {626, 10}, {595, -1}};
    for (const auto &c : outside) {
        board(c.idc);
        sbuf sb;
        EXPECT_EQ(vkr_print_port(e, c.port, &sb), -1) << c.idc << " " << c.port;
        EXPECT_EQ(sb.len, 0);
        sbfree(&sb);
    }
}

TEST_F(VkrPrint, PortStatisticsInTheirOrder)
{
    // Module port 2 is what index 1 prints on the fixture's default 595.
    uint8_t *o = st + vkr_port_oper_at(2);
    put_be32(o + VKR_PO_ETH_MAX, 1522);
    // Eight bytes are written but five are expected in the text; the trailing aa bytes would give
    // away a printer that ran on.
    const uint8_t valid[8] = {0xff, 0xfe, 0x01, 0x80, 0x7f, 0xaa, 0xaa, 0xaa};
    memcpy(o + VKR_PO_ETH_VALID, valid, sizeof valid);
    // Each counter holds 1000 plus its number, so the printed value tells which counter a line
    // reads. The order is not plain counting: TxPkts is counter 45, TxSizeMax1522Pkts is 62, and
    // 34 is not printed at all.
    for (uint32_t n = 0; n < VKR_ETH_COUNTERS; n++)
        vkr_eth_set_counter(o, n, 1000 + n);
    // The largest 64-bit value shows that a counter is neither cut to 32 bits nor printed as
    // signed.
    vkr_eth_set_counter(o, 0, 18446744073709551615ull);
    std::string t = vp_print_port(e, 1);
    const char *stats = "\n == Statistics ==\n"
                        "EthMax:             000005f2\n"
                        "Valid:              ff fe 01 80 7f\n"
                        "TxOctets:           18446744073709551615\n"
                        "TxPkts:             1045\n"
                        "TxUnicastPkts:      1001\n"
                        "TxMulticastPkts:    1002\n"
                        "TxBroadcastPkts:    1003\n"
                        "TxSize64Pkts:       1004\n"
                        "TxSizeMax127Pkts:   1005\n"
                        "TxSizeMax255Pkts:   1006\n"
                        "TxSizeMax511Pkts:   1007\n"
                        "TxSizeMax1023Pkts:  1008\n"
                        "TxSizeMax1518Pkts:  1009\n"
                        "TxSizeMax1522Pkts:  1062\n"
                        "TxSizeMax2047Pkts:  1010\n"
                        "TxSizeMax4095Pkts:  1011\n"
                        "TxSizeMax8191Pkts:  1012\n"
                        "TxSize8192Pkts:     1013\n"
                        "TxBadOctets:        1014\n"
                        "TxBadFrames:        1015\n"
                        "TxPauseFrames:      1016\n"
                        "TxDiscards:         1017\n"
                        "TxFCSErrs:          1018\n"
                        "TxCollisions:       1019\n"
                        "RxOctets:           1020\n"
                        "RxPkts:             1046\n"
                        "RxUnicastPkts:      1021\n"
                        "RxMulticastPkts:    1022\n"
                        "RxBroadcastPkts:    1023\n"
                        "RxSize64Pkts:       1024\n"
                        "RxSizeMax127Pkts:   1025\n"
                        "RxSizeMax255Pkts:   1026\n"
                        "RxSizeMax511Pkts:   1027\n"
                        "RxSizeMax1023Pkts:  1028\n"
                        "RxSizeMax1518Pkts:  1029\n"
                        "RxSizeMax1522Pkts:  1063\n"
                        "RxSizeMax2047Pkts:  1030\n"
                        "RxSizeMax4095Pkts:  1031\n"
                        "RxSizeMax8191Pkts:  1032\n"
                        "RxSize8192Pkts:     1033\n"
                        "RxErrs:             1035\n"
                        "RxPausePkts:        1036\n"
                        "RxLostPkts:         1037\n"
                        "RxFCSErrs:          1038\n"
                        "RxFragment:         1039\n"
                        "RxUndersize:        1040\n"
                        "RxOversize:         1041\n"
                        "RxJabbers:          1042\n";
    size_t at = t.find("\n == Statistics ==\n");
    ASSERT_NE(at, std::string::npos);
    // Comparing from the heading to the end of the text also proves that nothing follows the last
    // statistic.
    EXPECT_EQ(t.substr(at), stats);
}

TEST_F(VkrPrint, PortAdminAndOperBlocks)
{
    uint8_t *a = st + vkr_port_admin_at(1), *o = st + vkr_port_oper_at(1);
    a[VKR_PA_ENABLE] = 1;
    a[VKR_PA_SPEED] = 4;
    put_be32(a + VKR_PA_RATE_LIMIT, 0x10000);
    text(vkr_port_admin_at(1) + VKR_PA_VF_VID_LIST, "10-20");
    // All ones must print as -1, so this field is read as signed.
    put_be32(a + VKR_PA_VF_VID, static_cast<uint32_t>(-1));
    const uint8_t da[6] = {1, 2, 3, 4, 5, 6};
    memcpy(a + VKR_PA_TG_DA, da, 6);
    put_be16(a + VKR_PA_TG_FRAME_SIZE, 1518);
    // Above 2147483647, the largest signed 32-bit value, so a signed print would turn negative.
    put_be32(a + VKR_PA_TG_FRAME_COUNT, 4000000000u);
    put_be32(a + VKR_PA_TG_PATTERN, 0xA5A5F00F);
    // Values 0 to 47 fill three dump rows of 16. The first two rows are control codes, shown as
    // dots; the third starts at 0x20, a space, and so shows its characters.
    for (uint32_t i = 0; i < 48; i++)
        a[VKR_PA_TG_HEADERS + i] = static_cast<uint8_t>(i);
    o[VKR_PO_LINK] = 1;
    o[VKR_PO_VENDOR + 2] = 0x07;
    put_be16(o + VKR_PO_TG_MAX_HEADERS, 3);
    put_be32(o + VKR_PO_VF_EGRESS_CAP, 7);
    std::string t = vp_print_port(e, 0);
    // Some entries span two lines on purpose: they check that the second line comes directly after
    // the first, such as Enable right under the Admin heading.
    for (const char *line : {" == Admin ==\nEnable:             01\n", "Speed:              00000004\n",
                             "RateLimit:          00010000\n", "VidList:            10-20\nVid:                -1\n",
                             "TrafficGenDA:       01-02-03-04-05-06\n", "TrafficGenFS:       1518\n",
                             "TrafficGenFC:       4000000000\n", "TrafficGenPattern:  a5 a5 f0 0f\n",
                             " == Oper ==\n", "Link:               01\n", "Connector:          07\n",
                             "EgressCap:          7\n", "TrafficGenMaxHdrs:  3\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line;
    // OamAdminState is appended to the last row so that the dump must stop after 48 bytes.
    std::string headers =
        "TrafficGen Headers:\n" +
        std::string("[00] 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ................\n") +
        "[10] 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f ................\n" +
        "[20] 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f  !\"#$%&'()*+,-./\n" + "OamAdminState:      0\n";
    EXPECT_NE(t.find(headers), std::string::npos);
    // The heading is expected twice in one port's text, though only the admin headers were filled
    // in by this test.
    EXPECT_EQ(vp_count(t, "TrafficGen Headers:\n"), 2);
    EXPECT_EQ(vp_count(t, "MSAInfoVendor:\n"), 1);
}

}  // namespace
