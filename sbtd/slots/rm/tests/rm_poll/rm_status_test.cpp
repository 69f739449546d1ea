// The decoders of the status records: revisions, board and CO names, the
// T1/E1 TDM ports, preambles and the statistics tables.
#include "sbtd/slots/rm/rm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using rs_block = std::array<uint8_t, RM_GEN_STATUS_SIZE>;

// A revision byte is either the number itself or a marker that the value lies elsewhere.
// Application byte 0x12 comes out as decimal "18", while 0xFE and 0xFF both lead to the text at
// byte 14; FPGA bytes 0xFE and 0xFF both lead to the big-endian word at byte 46.
TEST(RmStatusRecords, Revisions)
{
    struct {
        const char *name;
        uint8_t app, fpga;
        const char *text;       // bytes 14..., zero-padded unless 32 long
        uint32_t word;          // bytes 46-49
        const char *app_rev;
        uint32_t fpga_rev;
    } cases[] = {
        {"numbers", 0x12, 0x05, "ignored", 0x01020304, "18", 5},
        {"text and word", 0xFE, 0xFF, "V2.10b", 0x01020304, "V2.10b", 0x01020304},
        {"0xFF text, 0xFE word", 0xFF, 0xFE, "R7", 0xA0B0C0D0, "R7", 0xA0B0C0D0},
        {"text without its zero", 0xFE, 0x00, "0123456789ABCDEF0123456789ABCDEF", 0, "0123456789ABCDEF0123456789ABCDEF",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rs_block gen{};
        gen[RM_GEN_APP_REV] = c.app;
        gen[RM_GEN_FPGA_REV] = c.fpga;
        // Copies no terminator: a short text ends at the zeros the block was created with. The cap
        // of 32 keeps the copy off the word, which starts at 14 + 32 = 46.
        memcpy(gen.data() + RM_GEN_APP_TEXT, c.text, std::min<size_t>(strlen(c.text), RM_GEN_APP_TEXT_SIZE));
        put_be32(gen.data() + RM_GEN_FPGA_WORD, c.word);
        // Whatever follows the text is not part of it.
        memset(gen.data() + RM_GEN_FPGA_WORD + 4, 'X', RM_GEN_STATUS_SIZE - RM_GEN_FPGA_WORD - 4);
        char rev[RM_REV_TEXT_SIZE];
        // The filler makes a missing terminator visible, since '#' characters would then trail the
        // text and the comparison would fail.
        memset(rev, '#', sizeof rev);
        rm_gen_app_revision(gen.data(), rev);
        EXPECT_STREQ(rev, c.app_rev);
        EXPECT_EQ(rm_gen_fpga_revision(gen.data()), c.fpga_rev);
    }
}

TEST(RmStatusRecords, NamesOfBoardsVariantsAndCoStatus)
{
    EXPECT_STREQ(rm_board_name(19), "GRMYVKQ");
    EXPECT_STREQ(rm_board_name(21), "EFRMYVKQ");
    EXPECT_STREQ(rm_board_name(23), "FJW_RM");
    EXPECT_STREQ(rm_board_name(35), "NSKYVKQ");
    EXPECT_STREQ(rm_board_name(0), "unknown");
    // The lookup needs board and sub-board together: 133 has a name under 14, but 2 does not.
    EXPECT_STREQ(rm_sub_board_name(255, 130), "EFT1RM_MUX");
    EXPECT_STREQ(rm_sub_board_name(14, 133), "T1XRM");
    EXPECT_STREQ(rm_sub_board_name(14, 2), "unknown") << "an EF variant under board 14";
    EXPECT_STREQ(rm_co_status_name(0), "CO_NOTCO");
    EXPECT_STREQ(rm_co_status_name(2), "CO_ACTIVE");
    EXPECT_STREQ(rm_co_status_name(5), "CO_OVERFLOW");
    EXPECT_STREQ(rm_co_status_name(6), "unknown");
    EXPECT_STREQ(rm_co_status_name(255), "unknown");
}

TEST(RmStatusRecords, TdmPortsOfTheT1E1Side)
{
    // The rows sit on the edges of two ranges: 1 to 6 carry one port, 129 to 134 four, and the
    // neighbours 0, 7, 128 and 135 none.
    struct {
        uint8_t sub;
        int ports;
    } cases[] = {{1, 1}, {6, 1}, {129, 4}, {134, 4}, {7, 0}, {0, 0}, {128, 0}, {135, 0}};
    uint8_t side[RM_LR_SIDE_SIZE] = {};
    // Port 1: 400-533 ft, long haul, enabled, 100 ohm, AMI, loopback; T1
    // with receive AIS.  Port 4: cable code 5 without a name, E1, both LOS.
    side[RM_SIDE_TDM] = 0x7F;
    // A port takes two bytes. In the first, 0x7F is 011 and five ones: cable code 3 with the five
    // flags set. In the second, 0x0C sets AIS and T1 and leaves both loss bits clear. Port 4
    // therefore starts at (4 - 1) * 2 = 6.
    side[RM_SIDE_TDM + 1] = 0x0C;
    side[RM_SIDE_TDM + 6] = 0xA0;
    side[RM_SIDE_TDM + 7] = 0x03;
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.sub));
        rm_tdm_status tdm[4];
        EXPECT_EQ(rm_tdm_ports(c.sub), c.ports);
        // A wrong count must end the test here, because the array is not initialised and entries
        // beyond the returned count hold nothing to read.
        ASSERT_EQ(rm_side_tdm_ports(side, c.sub, tdm), c.ports);
        if (c.ports == 0)
            continue;
        EXPECT_STREQ(rm_cable_length_name(tdm[0].cable_length), "400-533");
        EXPECT_TRUE(tdm[0].long_haul && tdm[0].enabled && tdm[0].term_100_ohm && tdm[0].ami && tdm[0].loopback);
        EXPECT_TRUE(tdm[0].rx_ais && tdm[0].t1);
        EXPECT_FALSE(tdm[0].tx_los || tdm[0].rx_los);
        if (c.ports == 4) {
            EXPECT_EQ(tdm[3].cable_length, 5);
            EXPECT_STREQ(rm_cable_length_name(tdm[3].cable_length), "unknown");
            EXPECT_FALSE(tdm[3].t1);
            EXPECT_TRUE(tdm[3].tx_los && tdm[3].rx_los);
        }
    }
    EXPECT_STREQ(rm_cable_length_name(0), "0-133");
    EXPECT_STREQ(rm_cable_length_name(4), "534-655");
}

TEST(RmStatusRecords, PreambleAndChangeCounters)
{
    // The two top bits decide: 10 is long, 11 is short, and with bit 7 clear the result is unknown
    // whatever bit 6 says, as 0x40 and 0x7F show.
    struct {
        uint8_t byte3;
        rm_preamble p;
        const char *name;
    } cases[] = {{0x00, RM_PREAMBLE_UNKNOWN, "unknown"},
                 {0x40, RM_PREAMBLE_UNKNOWN, "unknown"},
                 {0x80, RM_PREAMBLE_LONG, "long"},
                 {0xC0, RM_PREAMBLE_SHORT, "short"},
                 {0x7F, RM_PREAMBLE_UNKNOWN, "unknown"}};
    // Four change counters are packed as nibbles, high one first: 0x12 and 0x3F give 1, 2, 3 and
    // 15. Their numbering starts at 1, and asking for a fifth yields 0.
    uint8_t side[RM_LR_SIDE_SIZE] = {0x12, 0x3F};
    for (const auto &c : cases) {
        side[RM_SIDE_CONFIG] = c.byte3;
        EXPECT_EQ(rm_side_preamble(side), c.p) << static_cast<int>(c.byte3);
        EXPECT_STREQ(rm_preamble_name(rm_side_preamble(side)), c.name);
    }
    EXPECT_EQ(rm_side_sfp_counter(side, 1), 0x1);
    EXPECT_EQ(rm_side_sfp_counter(side, 2), 0x2);
    EXPECT_EQ(rm_side_sfp_counter(side, 3), 0x3);
    EXPECT_EQ(rm_side_sfp_counter(side, 4), 0xF);
    EXPECT_EQ(rm_side_sfp_counter(side, 5), 0);
}

TEST(RmStatusRecords, InterfaceStatus)
{
    // 0xA5 has four bits set, one for each flag expected to be true. 0xE8 splits into 11, 10 and
    // 1: maximum speed 3, running speed 2, SFP present.
    const uint8_t b[RM_IF_STATUS_SIZE] = {7, 6, 0xA5, 0xE8, 0};
    rm_if_status st = rm_decode_if_status(b);
    EXPECT_EQ(st.port_type, 7);
    EXPECT_EQ(st.phys_type, 6);
    EXPECT_TRUE(st.trunk && st.running && st.full_duplex && st.copper);
    EXPECT_FALSE(st.admin_on || st.admin_main || st.main || st.aneg);
    EXPECT_EQ(st.max_speed, 3);
    EXPECT_EQ(st.speed, 2);
    EXPECT_TRUE(st.sfp_present);
}

TEST(RmStatusRecords, StatisticsTablesFollowTheirValidBits)
{
    // MAC: every field in the order of its valid bit, 31 down to 3.
    for (int i = 0; i < RM_MAC_FIELDS; i++)
        EXPECT_EQ(rm_mac_fields[i].valid_bit, 31 - i) << rm_mac_fields[i].name;
    EXPECT_STREQ(rm_mac_fields[RM_MAC_FIELDS - 1].name, "TxCollisions");
    // The last field must end exactly where the record does, here 115 + 4 = 119.
    EXPECT_EQ(rm_mac_fields[RM_MAC_FIELDS - 1].at + 4, RM_MAC_STATS_SIZE);
    uint8_t mac[RM_MAC_STATS_SIZE] = {};
    // Field i is valid by bit 31 - i, so bits 31, 20, 4 and 3 of this mask select fields 0, 11, 27
    // and 28.
    put_be32(mac, 0x80100018);  // TxOctets, RxOctets, the MAC address, TxCollisions
    put_be32(mac + 8, 0x00000001);
    put_be32(mac + 12, 0x00000002);
    const uint8_t address[6] = {0x00, 0x60, 0xAB, 0x05, 0x00, 0x01};
    memcpy(mac + 109, address, sizeof address);
    put_be32(mac + 115, 77);
    // Set without its valid bit: reading a value does not consult the mask, so a caller has to ask
    // rm_stats_valid first.
    mac[104] = 1;
    EXPECT_TRUE(rm_stats_valid(mac, rm_mac_fields[0].valid_bit));
    EXPECT_FALSE(rm_stats_valid(mac, rm_mac_fields[1].valid_bit));
    EXPECT_TRUE(rm_stats_valid(mac, rm_mac_fields[11].valid_bit));
    EXPECT_FALSE(rm_stats_valid(mac, rm_mac_fields[22].valid_bit)) << "full duplex, not valid";
    EXPECT_TRUE(rm_stats_valid(mac, rm_mac_fields[27].valid_bit));
    EXPECT_EQ(rm_counter_value(mac, rm_mac_fields[0]), 0x100000002ull);
    EXPECT_EQ(rm_counter_value(mac, rm_mac_fields[22]), 1u);
    EXPECT_EQ(rm_counter_value(mac, rm_mac_fields[27]), 0x0060AB050001ull);
    EXPECT_EQ(rm_counter_value(mac, rm_mac_fields[RM_MAC_FIELDS - 1]), 77u);

    // HC: 24 counters each, valid by bits 63..40 of the first block's mask.
    uint8_t hc1[RM_HC_STATS1_SIZE] = {}, hc2[RM_HC_STATS2_SIZE] = {};
    // Counter i has bit 63 - i, so bit 63 is counter 0 and bit 40 is counter 23. Index 24 is past
    // the last counter and must read as not valid.
    put_be64(hc1, 0x8000010000000000ull);  // counters 0 and 23
    put_be64(hc1 + 8 + 8 * 23, 0x0102030405060708ull);
    // The second block carries no mask of its own, so its counters start at offset 0 and not at 8
    // as in the first.
    put_be64(hc2 + 8 * 23, 42);
    EXPECT_TRUE(rm_hc_valid(hc1, 0));
    EXPECT_FALSE(rm_hc_valid(hc1, 1));
    EXPECT_TRUE(rm_hc_valid(hc1, 23));
    EXPECT_FALSE(rm_hc_valid(hc1, 24));
    EXPECT_STREQ(rm_hc1_counters[23].name, "TxOversize");
    EXPECT_EQ(rm_counter_value(hc1, rm_hc1_counters[23]), 0x0102030405060708ull);
    EXPECT_STREQ(rm_hc2_counters[23].name, "RxSlowProtocol");
    EXPECT_EQ(rm_counter_value(hc2, rm_hc2_counters[23]), 42u);
    EXPECT_EQ(rm_hc2_counters[23].at + 8, RM_HC_STATS2_SIZE);
}

TEST(RmStatusRecords, OamRevisionAndCounters)
{
    // The revision byte holds two decimal digits, major then minor: 33 becomes 3.3.
    uint8_t cfg[RM_OAM_CONFIG_SIZE] = {0, 33};
    char text[16];
    rm_oam_revision(cfg, text, sizeof text);
    EXPECT_STREQ(text, "3.3");
    EXPECT_EQ(rm_oam_counters[RM_OAM_COUNTERS - 1].at + 4, RM_OAM_LOCAL_FLAGS);
    EXPECT_STREQ(rm_oam_counters[9].name, "RxInformation");
}

}  // namespace
