// The trace decoders against traced frames built byte by byte: whole texts
// compared where the text is short, the telling lines where it is long.
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/rm/rm_decode.h"

#include "sbtd/core/registers.h"
#include "sbtd/slots/rm/tests/rm_elements.h"
#include "testlog.h"

#include <syslog.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using rd_bytes = std::vector<uint8_t>;

// The request head has the slot where the reply head has err, and the reply head adds tlvErr and
// puts loc last. Texts are compared exactly, so blanks count here and in the rows below.
const std::string RD_REQ_HEAD = "seq  cmd  slot len   loc   tlvCmd tlvLen\n"
                                "---- ---- ---- ---- ------ ------ ------\n";
const std::string RD_RESP_HEAD = "seq  cmd  err  len  tlvCmd tlvLen tlvErr  loc\n"
                                 "---- ---- ---- ---- ------ ------ ------ ------\n";

// Appends the value high byte first, as the frames carry it: 1000 becomes 00 00 03 E8.
void rd_put32(rd_bytes &f, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        f.push_back(static_cast<uint8_t>(v >> s));
}

// Feeds one frame at a time to rm_decode and compares the debug text it logs. The element is a
// bare slot record, with no simulated module behind it.
class RmDecode : public ::testing::Test {
protected:
    slot rec{};
    element *e = &rec.me;

    void SetUp() override
    {
        // Slot 3 gives the "(1.3)" in the titles.
        rm_elements::make(&rec, 0, nullptr, {3, 0x50, &rm_elements::ops, 4, nullptr});
        // The decoder remembers the valid mask of a statistics reply for the next one. Forgetting
        // it here keeps one test's mask out of another.
        rm_decode_forget_hc_mask();
        testlog::clear();
    }
    void TearDown() override
    {
        // The memory was attached to the element in SetUp, and the pointer is cleared so that the
        // freed block is not reached again.
        freeRegs(e->pmem);
        e->pmem = nullptr;
    }

    // The debug text logged for one frame.
    std::string decode(uint32_t category, const rd_bytes &frame)
    {
        // Cleared for each frame, so a test can call decode() repeatedly and get only the text of
        // the last call.
        testlog::clear();
        // A frame in a block of its own size: a read past it is an ASan finding.
        std::vector<uint8_t> copy(frame);
        // The frame as built may keep spare storage behind its last byte after insert or resize,
        // which is why the copy is passed and not the original.
        rm_decode(e, category, copy.data(), static_cast<int>(copy.size()));
        // Lines of other levels are left out, so a warning logged on the way does not upset the
        // comparison.
        std::string all;
        for (const testlog::Line &l : testlog::lines())
            if (l.level == LOG_DEBUG)
                all += l.text;
        return all;
    }
};

TEST_F(RmDecode, UserPortRateGetRequestPrintsTitleAndHead)
{
    // The bytes are sequence, command, slot, length, location, item and item length, then the
    // checksum. The first seven sum to 0x3C, whose complement is 0xC3. Location 1 prints as local
    // and 0 as remote.
    EXPECT_EQ(decode(0x4000, {0x01, 0x31, 0x03, 0x04, 0x01, 0x02, 0x00, 0xC3}),
              "GetUserPortIR Req(1.3):\n\n" + RD_REQ_HEAD + "0x01 0x31 0x03 0x04 local   0x02   0x00\n");
}

TEST_F(RmDecode, UserPortRateSetRequestAndReplies)
{
    // The length 8 counts location, item, item length, four bytes of rate and a checksum. The
    // checksum is not in this frame, and the decoder does not call the frame truncated for it.
    rd_bytes set = {0x02, 0x30, 0x03, 0x08, 0x00, 0x01, 0x04};
    rd_put32(set, 1000);
    EXPECT_EQ(decode(0x4000, set), "SetUserPortIR Req(1.3):\n\n" + RD_REQ_HEAD +
                                       "0x02 0x30 0x03 0x08 remote  0x01   0x04\n"
                                       "adminRate:  1000\n");
    // In a reply the third byte is the error and the item starts right after the length. The item
    // length 10 covers the item's error, the location and two rates of four bytes.
    rd_bytes get = {0x03, 0x31, 0x00, 0x0C, 0x02, 0x0A, 0x00, 0x01};
    rd_put32(get, 500);
    rd_put32(get, 400);
    EXPECT_EQ(decode(0x4000, get), "GetUserPortIR Resp(1.3):\n\n" + RD_RESP_HEAD +
                                       "0x03 0x31 0x00 0x0c  0x02   0x0a   0x00  local \n"
                                       "adminRate:  500\n"
                                       "operRate:   400\n");
}

TEST_F(RmDecode, DscpReplyPrintsHeadBeforeTitleAndOtherGetsAreUnrecognized)
{
    rd_bytes f = {0x05, 0x31, 0x00, 0x1A, 0x12, 0x18, 0x00, 0x01, 0x01};
    // Each row is status, DSCP and priority. The first is valid (1, 46, 4). The others carry
    // status 9 and priority 7, which lie outside the tables and must print as invalid.
    for (int r = 0; r < 7; r++)
        f.insert(f.end(), {static_cast<uint8_t>(r == 0 ? 1 : 9), static_cast<uint8_t>(46 + r),
                           static_cast<uint8_t>(r == 0 ? 4 : 7)});
    std::string text = decode(0x80000, f);
    // This reply prints its column head before its title, unlike the port rate replies above.
    EXPECT_EQ(text.substr(0, RD_RESP_HEAD.size()), RD_RESP_HEAD);
    EXPECT_NE(text.find("0x05 0x31 0x00 0x1a  0x12   0x18   0x00  local \nGetCosDscp Resp(1.3):\n\n"
                        "CosDscp enable:     1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" 1   46  4: high   1: active       \n"), std::string::npos) << text;
    EXPECT_NE(text.find(" 2   47  7: invalid 9: invalid\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("(frame truncated)"), std::string::npos);

    // Item 0x12 belongs to category 0x80000. Under 0x100000 it is not decoded.
    EXPECT_EQ(decode(0x100000, {0x05, 0x31, 0x03, 0x02, 0x01, 0x12, 0x00, 0x00}), "Unrecognized message\n");
}

TEST_F(RmDecode, DscpSetRequestCarriesThePriorityItemAfterIt)
{
    rd_bytes f = {0x1D, 0x30, 0x03, 0x2F, 0x01, 0x11, 0x16, 0x01};
    // Seven rows of three bytes and the enable byte make the item length 0x16, which is 22. The
    // DSCP values are 0, 8 and so on up to 48 in the last row.
    for (int r = 0; r < 7; r++)
        f.insert(f.end(), {1, static_cast<uint8_t>(8 * r), 2});
    // A second item follows in the same frame with its own length: 0x11 is 17, the enable byte and
    // eight rows of two.
    f.insert(f.end(), {0x13, 0x11, 0x01});
    for (int p = 0; p < 8; p++)
        f.insert(f.end(), {static_cast<uint8_t>(p), static_cast<uint8_t>(p / 2)});
    std::string text = decode(0x80000, f);
    EXPECT_EQ(text.find("SetDscpCosPrio Req(1.3):\n\n" + RD_REQ_HEAD), 0u) << text;
    EXPECT_NE(text.find(" 7   48  2: normal 1: active       \n"
                        "CosPrio tlvCmd:     0x13\n"
                        "CosPrio tlvLen:     0x11\n"
                        "CosPrio enable:     1\n"
                        "row prio  slcPrio \n"),
              std::string::npos)
        << text;
    // Priority 7 is paired with 7 / 2 = 3, which prints as medium.
    EXPECT_NE(text.find(" 8   7   3: medium\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("(frame truncated)"), std::string::npos) << text;
    // The reply claims more rows than it has. The one row present (5, 4) is printed before the
    // note about the cut.
    std::string prio = decode(0x100000, {0x1E, 0x31, 0x00, 0x13, 0x14, 0x13, 0x00, 0x00, 0x00, 0x05, 0x04});
    EXPECT_EQ(prio.find(RD_RESP_HEAD + "0x1e 0x31 0x00 0x13  0x14   0x13   0x00  remote\nGetCosPrio Resp(1.3):\n\n"
                                       "CosPrio enable:     0\n"),
              0u)
        << prio;
    EXPECT_NE(prio.find(" 1   5   4: high  \n(frame truncated)\n"), std::string::npos) << prio;
}

TEST_F(RmDecode, VlanTranslationReplyPrintsTitleFirst)
{
    rd_bytes f = {0x06, 0x31, 0x00, 0x1A, 0x10, 0x18, 0x00, 0x00, 0x00, 0x01};
    // A row is the status and two VIDs of two bytes: 0x0064 is 100 and 0x00C8 is 200.
    f.insert(f.end(), {0x01, 0x00, 0x64, 0x00, 0xC8});
    // Empty rows are printed too, with status null, so the table shows all four rows.
    for (int r = 1; r < 4; r++)
        f.insert(f.end(), {0, 0, 0, 0, 0});
    std::string text = decode(0x40000, f);
    // Here the title comes before the column head, the other way round from the DSCP reply.
    EXPECT_EQ(text, "GetVlanTran Resp(1.3):\n\n" + RD_RESP_HEAD +
                        "0x06 0x31 0x00 0x1a  0x10   0x18   0x00  remote\n"
                        "enable:     1\n"
                        "row   fromVid      toVid    status\n"
                        "--- ------------ ------------ -------------\n"
                        " 1  0x064(0100) 0x0c8(0200) 1: active       \n"
                        " 2  0x000(0000) 0x000(0000) 0: null         \n"
                        " 3  0x000(0000) 0x000(0000) 0: null         \n"
                        " 4  0x000(0000) 0x000(0000) 0: null         \n");
}

TEST_F(RmDecode, FlowConfigGetReplyRowsFollowTracedLength)
{
    rd_bytes f = {0x07, 0x31, 0x00, 0x37, 0x0E, 0x36, 0x00, 0x01};
    for (int r = 0; r < 4; r++) {
        // A row takes 13 bytes: status, a VID of two, the priority, two rates of four and a last
        // flag. The VIDs run from 10 to 13, so each row can be told apart in the text.
        f.insert(f.end(), {0x01, 0x00, static_cast<uint8_t>(10 + r), 0x02});
        rd_put32(f, 0x100);
        rd_put32(f, 0x80);
        f.push_back(0);
    }
    // 8 bytes of head and 4 x 13 bytes of rows. The cut below relies on the last row ending
    // exactly here.
    ASSERT_EQ(f.size(), 60u);
    std::string text = decode(0x20000, f);
    EXPECT_EQ(text.find("GetFlowCfg Resp(1.3):\n\n"), 0u) << text;
    EXPECT_NE(text.find("0x00a(0010)  2  00000100 00000080  0  1: active       \n"
                        "0x00b(0011)  2  00000100 00000080  0  1: active       \n"
                        "0x00c(0012)  2  00000100 00000080  0  1: active       \n"
                        "0x00d(0013)  2  00000100 00000080  0  1: active       \n"),
              std::string::npos)
        << text;
    // A cut fifth row is not a row.
    f.resize(59);
    // With 59 bytes the row of VID 13 has 12 of its 13 bytes, and it is left out altogether, not
    // printed in part.
    EXPECT_EQ(decode(0x20000, f).find("0x00d"), std::string::npos);
}

TEST_F(RmDecode, CableTestReplyShowsPairsOnlyWhenCompleted)
{
    // The last two bytes here are the port and the status. Status 3 is a test still running.
    rd_bytes f = {0x08, 0x31, 0x00, 0x12, 0x18, 0x10, 0x00, 0x01, 0x04, 0x03};
    rd_put32(f, 1700000000);
    // Each pair is a result and a length. They are in the frame from the start, but must not
    // appear while the test is running.
    f.insert(f.end(), {2, 0, 3, 12, 5, 40, 9, 0});
    std::string running = decode(0x400000, f);
    EXPECT_EQ(running, "GetCableTest Resp:\n\n" + RD_RESP_HEAD +
                           "0x08 0x31 0x00 0x12  0x18   0x10   0x00  local \n"
                           "port:         4\n"
                           "status:       testInProgress\n");
    // Only the status changes, to completed, so the added lines are due to that alone.
    f[9] = 4;
    std::string done = decode(0x400000, f);
    // The label is compared but not the time printed behind it.
    EXPECT_NE(done.find("status:       testCompleted\ntimestamp:    "), std::string::npos) << done;
    // A length follows the result for mismatch and open but not for good. Result 9 is not in the
    // table and prints as a number.
    EXPECT_NE(done.find("pair1:        good\n"
                        "pair2:        mismatch:12\n"
                        "pair3:        open:40\n"
                        "pair4:        unrecognized(09)\n"),
              std::string::npos)
        << done;
}

TEST_F(RmDecode, EepromReplyPrintsBoardIdColourAndImage)
{
    rd_bytes f = {0x09, 0x31, 0x00, 0x84, 0x2B, 0x82, 0x00, 0x01};
    // Filled with 0xFF, so fields not set below print as such, like the second address of six ff.
    rd_bytes payload(128, 0xFF);
    // The board number is split: 0x21 is its low byte and the byte 0x82 at offset 4 adds 0x200,
    // which gives 0x221 or 545. The same byte also decides the colour.
    payload[0] = 0x21;
    payload[1] = 3;
    payload[2] = 4;
    payload[3] = 7;
    payload[4] = 0x82;
    const uint8_t mac[] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50};
    // The first address takes bytes 5 to 10 and the second 11 to 16, so the serial number starts
    // at 17.
    memcpy(&payload[5], mac, 6);
    memcpy(&payload[17], "SN1234567890", 12);
    f.insert(f.end(), payload.begin(), payload.end());
    std::string text = decode(0x20000000, f);
    EXPECT_NE(text.find("idc:        545(0x21/0x82)\n"
                        "portcode1:  3\n\n"
                        "portcode2:  4\n\n"
                        "hw_rev:     7\n"
                        "color:      blk(1)\n"
                        "mac1:       00:10:20:30:40:50\n"
                        "mac2:       ff:ff:ff:ff:ff:ff\n"
                        "serial_num: SN1234567890\n"
                        "Ext/TLV Data:\n"),
              std::string::npos)
        << text;
    // Keeps the eight bytes of head and the first five of the image. The number and colour can
    // still be printed, but the first address can not. With 0 at offset 4 the number is just 0x21,
    // or 33.
    f.resize(8 + 5);
    f[8 + 4] = 0x00;
    std::string cut = decode(0x20000000, f);
    EXPECT_NE(cut.find("idc:        33(0x21/0x00)\n"), std::string::npos) << cut;
    EXPECT_NE(cut.find("color:      other(0)\n(frame truncated)\n"), std::string::npos) << cut;
}

// A HC statistics reply: the command, the port and the block (GET 26 with
// its mask first).
rd_bytes rd_hc_reply(uint8_t cmd, uint64_t mask)
{
    rd_bytes f = {0x0A, cmd, 0x00, 0x02};
    // The mask goes out as two words, high word first. For the other command the mask argument has
    // no effect.
    if (cmd == RM_CMD_GET_HC_STATS1) {
        rd_put32(f, static_cast<uint32_t>(mask >> 32));
        rd_put32(f, static_cast<uint32_t>(mask));
    }
    // Counters are 64 bits wide and counter k holds the value k, so a printed value tells which
    // position it was read from.
    for (int k = 1; k <= RM_HC_COUNTERS; k++) {
        rd_put32(f, 0);
        rd_put32(f, static_cast<uint32_t>(k));
    }
    // A byte in the checksum's place, which the decoder must not take for part of a counter.
    f.push_back(0x00);
    return f;
}

int rd_count(const std::string &text, const std::string &what)
{
    // The search goes on one character after each hit. Callers begin the text with a newline, so
    // that it counts only at the start of a line.
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(RmDecode, HcStatsSecondHalfTakesValidBitsBelowTheFirstHalf)
{
    // The mask has its upper 48 bits set. The first 24 belong to the Tx counters of this reply and
    // the next 24 to the Rx counters of the other.
    std::string first = decode(0x2000000, rd_hc_reply(RM_CMD_GET_HC_STATS1, 0xFFFFFFFFFFFF0000ull));
    EXPECT_NE(first.find("GetHCStats1 Resp(1.3):\n\n"), std::string::npos) << first;
    EXPECT_NE(first.find("(x)valid:                  ffffffffffff0000\n"), std::string::npos) << first;
    EXPECT_NE(first.find("(1)TxOctets:               0000000000000001 (1)\n"), std::string::npos) << first;
    EXPECT_EQ(rd_count(first, "\n(1)Tx"), RM_HC_COUNTERS);

    // This reply has no mask of its own. The valid bits come from the reply decoded just before,
    // so the order of the two calls matters.
    std::string all = decode(0x2000000, rd_hc_reply(RM_CMD_GET_HC_STATS2, 0));
    EXPECT_EQ(all.find("GetHCStats2 Resp(1.3):\n\nseq  cmd  loc\n"), 0u) << all;
    EXPECT_NE(all.find("(1)RxOctets:               0000000000000001 (1)\n"), std::string::npos) << all;
    // The 24th and last counter of the block, hence the value 0x18.
    EXPECT_NE(all.find("(1)RxSlowProtocol:         0000000000000018 (24)\n"), std::string::npos) << all;
    EXPECT_EQ(rd_count(all, "\n(1)Rx"), RM_HC_COUNTERS);

    // Now only the upper 24 bits are set, so the Tx half stays valid and each Rx counter must
    // print as not valid.
    decode(0x2000000, rd_hc_reply(RM_CMD_GET_HC_STATS1, 0xFFFFFF0000000000ull));
    std::string none = decode(0x2000000, rd_hc_reply(RM_CMD_GET_HC_STATS2, 0));
    EXPECT_EQ(rd_count(none, "\n(0)Rx"), RM_HC_COUNTERS) << none;
}

TEST_F(RmDecode, StatsRequestsPrintTheShortHeadAndPort)
{
    // Statistics requests have no item, so the head stops at loc and the port follows. The last
    // byte is not the right checksum for this frame, and the decoder prints the frame all the
    // same.
    EXPECT_EQ(decode(0x4000000, {0x0B, 0x07, 0x03, 0x03, 0x01, 0x02, 0xAA}),
              "GetMacStats Req(1.3):\n\n"
              "seq  cmd  slot len   loc\n"
              "---- ---- ---- ---- ------\n"
              "0x0b 0x07 0x03 0x03 local \n"
              "port:       2\n");
}

TEST_F(RmDecode, MacStatsReplyInLabelOrderWithValidBits)
{
    rd_bytes f = {0x0C, 0x07, 0x00, 0x01};
    rd_bytes block(RM_MAC_STATS_SIZE, 0);
    // The first word holds the valid bits, highest first. One bit covers both halves of TxOctets,
    // so two bits set make three lines valid.
    block[0] = 0xC0;  // TxOctets and TxUnicastPkts valid
    // Values are big-endian, so the small numbers go into the last byte of their words.
    block[15] = 5;    // TxOctets low word
    block[19] = 7;    // TxUnicastPkts
    block[104] = 1;   // FullDuplex
    block[114] = 0xAB;  // last byte of the address
    f.insert(f.end(), block.begin(), block.end());
    std::string text = decode(0x4000000, f);
    EXPECT_NE(text.find("port:       1\n"
                        "(x)Valid:                  c0000000\n"
                        "(1)TxOctetsHi:             00000000 (0)\n"
                        "(1)TxOctetsLo:             00000005 (5)\n"
                        "(1)TxUnicastPkts:          00000007 (7)\n"
                        "(0)TxMulticastPkts:        00000000 (0)\n"),
              std::string::npos)
        << text;
    // A value whose valid bit is clear is still printed, marked with (0).
    EXPECT_NE(text.find("(0)FullDuplex:             1\n"), std::string::npos) << text;
    // The address is printed before TxCollision, in the order of the labels.
    EXPECT_NE(text.find("(0)UnicastAddr:            00-00-00-00-00-ab\n(0)TxCollision:"), std::string::npos) << text;
    EXPECT_EQ(text.find("(frame truncated)"), std::string::npos);
}

TEST_F(RmDecode, FlowCountersRequestAndReply)
{
    // The item length 6 holds two rows of three bytes: a VID of two and the priority.
    EXPECT_EQ(decode(0x10000000, {0x0D, 0x31, 0x03, 0x08, 0x01, 0x26, 0x06, 0x00, 0x64, 0x03, 0x0F, 0xFF, 0x07}),
              "GetFlowCfgCtr Req(1.3):\n\n" + RD_REQ_HEAD +
                  "0x0d 0x31 0x03 0x08 local   0x26   0x06\n"
                  "flow    vid     pri\n"
                  "---- ----------- ---\n"
                  "  1  0x064( 100)  3\n"
                  "  2  0xfff(4095)  7\n");
    // The item length 0x14 is 20: error, location, two bytes of valid flags and one row of two
    // 64-bit counters.
    rd_bytes f = {0x0E, 0x31, 0x00, 0x18, 0x26, 0x14, 0x00, 0x01, 0x80, 0x00};
    rd_put32(f, 0);
    rd_put32(f, 12);
    rd_put32(f, 0);
    rd_put32(f, 3456);
    std::string text = decode(0x10000000, f);
    EXPECT_NE(text.find("Valid flags:  0x8000\n"
                        "flow    Rx Frames        Rx Octets\n"
                        "---- ---------------- ----------------\n"
                        "  1                12             3456\n"),
              std::string::npos)
        << text;
    // A row count past the traced bytes.
    f[5] = 0x24;
    // The length 0x24 is 36, which makes 32 bytes of rows, or two. The second is not there, so the
    // first is printed and the cut is noted.
    EXPECT_NE(decode(0x10000000, f).find("             3456\n(frame truncated)\n"), std::string::npos);
}

TEST_F(RmDecode, ConfigurationBlockPrintsBothCopiesAndPortsSideBySide)
{
    // 193 is two copies of 96 bytes and the checksum. A copy is the slot item and four port items
    // of 20 bytes.
    rd_bytes f = {0x0F, RM_CMD_SLOT_CFG, 0x03, 193};
    for (int copy = 0; copy < 2; copy++) {
        rd_bytes slot_item(RM_SLOT_CFG_SIZE, 0);
        slot_item[0] = RM_CFG_ITEM_SLOT;
        slot_item[1] = RM_SLOT_CFG_SIZE;
        // The number of the copy: 0 prints as CO and 1 as CPE. The port items carry it at the same
        // offset.
        slot_item[4] = static_cast<uint8_t>(copy);
        f.insert(f.end(), slot_item.begin(), slot_item.end());
        for (int p = 1; p <= 4; p++) {
            rd_bytes port(RM_PORT_CFG_SIZE, 0);
            port[0] = 0x22;
            port[1] = RM_PORT_CFG_SIZE;
            port[4] = static_cast<uint8_t>(copy);
            port[5] = static_cast<uint8_t>(p);
            port[6] = p == 1 ? 0x85 : 0x00;  // enabled, full duplex, mdi
            // The speeds run from 0 to 3. The first three have names and 3 prints as invalid, so
            // the fourth column shows the text for a value outside the table.
            port[9] = static_cast<uint8_t>(p - 1);
            // The low byte of the threshold, different for each port, so that swapped columns
            // would be noticed.
            port[19] = static_cast<uint8_t>(10 * p);
            f.insert(f.end(), port.begin(), port.end());
        }
    }
    f.push_back(0x00);
    std::string text = decode(0x400, f);
    EXPECT_EQ(text.find("SlotTlv:\n\ncmd:           21 SlotCfg\n"), 0u) << text;
    // One slot part and one port table for each copy. The four ports of a copy share a table and
    // do not get one each.
    EXPECT_EQ(rd_count(text, "SlotTlv:\n\n"), 2);
    EXPECT_EQ(rd_count(text, "\nPortTlv's:\n\n"), 2);
    EXPECT_EQ(rd_count(text, "storm bcast"), 2);
    EXPECT_NE(text.find("cmd:              0x22    0x22    0x22    0x22\n"
                        "len:                20      20      20      20\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("type:               CO      CO      CO      CO\n"), std::string::npos) << text;
    EXPECT_NE(text.find("type:              CPE     CPE     CPE     CPE\n"), std::string::npos) << text;
    EXPECT_NE(text.find("enabled:        enable disable disable disable\n"
                        "flow_ctrl:     disable disable disable disable\n"
                        "duplex:           full    half    half    half\n"
                        "mdi:               mdi    mdix    mdix    mdix\n"
                        "speed:          10Mbps 100Mbps   1Gbps invalid\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("threshold:          10      20      30      40\n"), std::string::npos) << text;

    // Any other length prints nothing; the reply of GET 136 one copy.
    f[3] = 97;
    // 97 would be the length of a single copy with its checksum, but a request is decoded only
    // with 193.
    EXPECT_EQ(decode(0x400, f), "");
    // This reply has just two bytes before the configuration, so the first copy is taken from the
    // request without its four bytes of head.
    rd_bytes reply = {0x10, 136};
    reply.insert(reply.end(), f.begin() + 4, f.begin() + 4 + 96);
    std::string one = decode(0x400, reply);
    EXPECT_EQ(rd_count(one, "SlotTlv:\n\n"), 1);
    EXPECT_EQ(one.find("(frame truncated)"), std::string::npos) << one;
}

TEST_F(RmDecode, TalkRequestAndReplyItems)
{
    // The fields of a talk frame are printed one to a line, without the column heads of the other
    // categories.
    EXPECT_EQ(decode(0x40000000, {0x11, 0x60, 0x03, 0x02, 0x01, 0x9A}),
              "GetTalkToMe Req(1.3):\n\n"
              "seq:        0x11\n"
              "cmd:        0x60\n"
              "slot:       3\n"
              "len:        2\n"
              "loc:        1\n");
    // Four items in 15 bytes: 3 + 6 + 2 + 4. Each is stepped over by its own length, so the
    // unknown item 0x33 with length 0 gets its line and the item behind it is still decoded.
    rd_bytes f = {0x12, 0x60, 0x00, 0x0F, 0x02, 0x01, 0x01, 0x0A, 0x04, 0x01, 0x00, 'o', 'k', 0x33, 0x00,
                  0x05, 0x02, 0x01, 0x00};
    EXPECT_EQ(decode(0x40000000, f), "GetTalkToMe Resp(1.3):\n\n"
                                     "seq:        0x12\n"
                                     "cmd:        0x60\n"
                                     "err:        0\n"
                                     "len:        15\n"
                                     "tlvCmd:     2: GetUserPortIR\n"
                                     "tlvLen:     1\n"
                                     "loc:        1\n"
                                     "tlvCmd:     10: GetDebugCli\n"
                                     "tlvLen:     4\n"
                                     "status:     1: moreData\n"
                                     "loc:        0\n"
                                     "string:     ok\n"
                                     "NskDnload response or unrecognized Talk_to_me tlv\n"
                                     "tlvCmd:     5: SetVlanAccControl delayed result\n"
                                     "tlvLen:     2\n"
                                     "err:        1: error\n"
                                     "loc:        0\n");
    // A debug text that claims more than was traced.
    rd_bytes cut = {0x13, 0x60, 0x00, 0x40, 0x0A, 0x40, 0x00, 0x01, 'a', 'b', 'c'};
    // The item claims 64 bytes but only three characters of text were traced. They are printed
    // before the note about the cut.
    std::string text = decode(0x40000000, cut);
    EXPECT_NE(text.find("string:     abc\n(frame truncated)\n"), std::string::npos) << text;
}

TEST_F(RmDecode, EnumerationsOutsideTheirTables)
{
    // The item is port, action, swap, an address of six bytes and a VID of two, 11 bytes in all.
    // Action 9 and swap 7 have no name and print with their number.
    rd_bytes loop = {0x14, 0x30, 0x03, 0x0D, 0x01, 0x15, 0x0B, 0x02, 0x09, 0x07, 1, 2, 3, 4, 5, 6, 0x00, 0x0A};
    EXPECT_EQ(decode(0x200000, loop), "SetSmartLoopback Req(1.3):\n\n" + RD_REQ_HEAD +
                                          "0x14 0x30 0x03 0x0d local   0x15   0x0b\n"
                                          "port:       2\n"
                                          "action:     unrecognized(9)\n"
                                          "swap:       unrecognized(7)\n"
                                          "mac:        01:02:03:04:05:06\n"
                                          "vid:        10\n");
    rd_bytes gen = {0x15, 0x31, 0x00, 0x26, 0x1A, 0x26, 0x00, 0x01, 0x01};
    // The offsets below count from the start of this block, which follows the port. With error,
    // location and port it makes the item length 0x26, or 38.
    rd_bytes block(35, 0);
    block[6] = 5;    // da type
    block[21] = 4;   // pattern type
    block[29] = 2;   // count type
    block[34] = 9;   // action
    gen.insert(gen.end(), block.begin(), block.end());
    std::string text = decode(0x800000, gen);
    EXPECT_NE(text.find("GetTrafficGen Resp(1.3):\n\n"), std::string::npos);
    EXPECT_NE(text.find("da type:    error(>4)\n"), std::string::npos) << text;
    // Zero has a text of its own, different from the one for values above the table.
    EXPECT_NE(text.find("sa type:    null=0(error)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("patt type:  error(>3)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("count type: continuous\n"), std::string::npos) << text;
    EXPECT_NE(text.find("action:     error(>4)\n"), std::string::npos) << text;

    EXPECT_EQ(decode(0x1000000, {0x16, 0x30, 0x03, 0x03, 0x01, 0x1D, 0x01, 0x05}),
              "SetIometrix Req(1.3):\n\n" + RD_REQ_HEAD + "0x16 0x30 0x03 0x03 local   0x1d   0x01\nstate:      5: invalid\n");
}

TEST_F(RmDecode, LossGainAndPerfMonSettingsAndDataRequests)
{
    // Request 0 is for the settings, so an interval of four bytes, the action and the test counter
    // follow. Together with error and location that is the item length 9.
    rd_bytes lga = {0x17, 0x31, 0x00, 0x0B, 0x28, 0x09, 0x00, 0x01, 0x00};
    rd_put32(lga, 60);
    lga.insert(lga.end(), {0x03, 0x02});
    EXPECT_EQ(decode(0x1000, lga), "GetLossGain Resp(1.3):\n\n" + RD_RESP_HEAD +
                                       "0x17 0x31 0x00 0x0b  0x28   0x09   0x00  local \n"
                                       "request:    0: lga_mgmt\n"
                                       "interval:   60\n"
                                       "action:     3: start\n"
                                       "testCtr:    2\n");
    // A request number for data gets a pointer to the command that shows it, and the data itself
    // is not decoded.
    std::string data = decode(0x1000, {0x18, 0x31, 0x00, 0x04, 0x28, 0x03, 0x00, 0x01, 0x02});
    EXPECT_NE(data.find("request:    2: lga_accum_co2cpe\ndata: use 'show lga statistics' command\n"),
              std::string::npos)
        << data;
    // The settings reply names only the first four selectors and seven actions.
    rd_bytes pm = {0x19, 0x31, 0x00, 0x0D, 0x2A, 0x0B, 0x00, 0x01, 0x00};
    rd_put32(pm, 15);
    pm.insert(pm.end(), {0x04, 0x08, 0x00, 0x64});
    std::string text = decode(0x2000, pm);
    // Selector 4 is the first past the named 0 to 3. The VID is read from two bytes, 00 64.
    EXPECT_NE(text.find("request:    0: pm_mgmt\n"
                        "interval:   15\n"
                        "selector:   4: invalid\n"
                        "action:     8: invalid\n"
                        "mgmtVid:    0x64\n"),
              std::string::npos)
        << text;
}

TEST_F(RmDecode, VlanAccessListOnlyForListActionsInRequests)
{
    // deny-list with VID 100 and the range 200-202.
    rd_bytes set = {0x1A, 0x30, 0x03, 0x08, 0x01, 0x05, 0x06, 0x02, 0x03, 0x10, 0x64, 0x30, 0xC8};
    // An entry has the VID in its low 12 bits and the number of VIDs in the upper four: 0x1064 is
    // 100 alone, and 0x30C8 is three from 200, printed as 200-202.
    std::string text = decode(0x8000, set);
    EXPECT_NE(text.find("untag:      2: permit\ntag:        3: deny-list\nvidList:    100,200-202\n"),
              std::string::npos)
        << text;
    // The entries are still in the frame. The action alone decides that they are not shown.
    set[8] = 5;  // permit-all: no list line
    EXPECT_EQ(decode(0x8000, set).find("vidList"), std::string::npos);
    // A reply prints the list line whatever the action, here with deny-all and without entries.
    std::string empty = decode(0x8000, {0x1B, 0x31, 0x00, 0x06, 0x06, 0x04, 0x00, 0x01, 0x03, 0x02});
    EXPECT_NE(empty.find("untag:      3: deny\ntag:        2: deny-all\nvidList:    empty VidList\n"), std::string::npos)
        << empty;
}

TEST_F(RmDecode, TruncatedFramesAndUnknownCategories)
{
    // A set request cut inside its row.
    std::string cut = decode(0x20000, {0x1C, 0x30, 0x03, 0x10, 0x01, 0x0D, 0x0D, 0x01, 0x00});
    EXPECT_NE(cut.find("    vid     pri  adminIR  operIR  clr  status        \n"), std::string::npos) << cut;
    // The note is 18 characters long with its newline, and it must be the last thing printed.
    EXPECT_EQ(cut.substr(cut.size() - 18), "(frame truncated)\n") << cut;
    // A head cut short prints the title and says so.
    EXPECT_EQ(decode(0x4000, {0x01, 0x31, 0x03, 0x04, 0x01, 0x02}),
              "GetUserPortIR Req(1.3):\n\n(frame truncated)\n");
    // A category without a decoder prints nothing, not even a title. The same goes for two
    // categories joined in one value.
    EXPECT_EQ(decode(0x8000000, {0x01, 0x31, 0x03, 0x04, 0x01, 0x02, 0x00}), "");
    EXPECT_EQ(decode(0x4000 | 0x8000, {0x01, 0x31, 0x03, 0x04, 0x01, 0x02, 0x00}), "");
}

TEST_F(RmDecode, SuppressedTracesDecodeOnlyWithThePollCategory)
{
    const rd_bytes f = {0x01, 0x31, 0x03, 0x04, 0x01, 0x02, 0x00, 0xC3};
    uint8_t *rm = get_rm(e);
    rm_set_state(rm, RM_STATE_TRACE_SUPPRESS, true);
    // The mask includes the frame's category, and yet nothing is printed, because the suppress
    // state outweighs it.
    rm_set_trace_mask(rm, 0x4000);
    EXPECT_EQ(decode(0x4000, f), "");
    // Bit 32 is added to the 0x4000 from before. With it set, frames are decoded in spite of the
    // suppress state.
    rm_set_trace_mask(rm, 0x100004000ull);
    EXPECT_EQ(decode(0x4000, f).find("GetUserPortIR Req(1.3):\n\n"), 0u);
    // Without the suppress state the plain mask is enough again, which shows that bit 32 matters
    // only while traces are suppressed.
    rm_set_state(rm, RM_STATE_TRACE_SUPPRESS, false);
    rm_set_trace_mask(rm, 0x4000);
    EXPECT_EQ(decode(0x4000, f).find("GetUserPortIR Req(1.3):\n\n"), 0u);
}

}  // namespace
