// The dispatcher against messages built here, and the event bit, fetching
// and waiting against the service-module model.
#include "vkr_slot_fixture.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/slots/vkr/smart_i2c.h"

#include <list>

namespace {

using namespace vkr_test;

// Follows module messages from their bytes to the state record. The first tests build a message
// from trans() and the obj(), text() or raw() items under it, pass it to feed() and compare the
// record, the answered() flags and the log. The later ones send requests to the model m, whose
// faults hold back the event bit, the answer or the access. The select of a transaction decides
// whether an object lands in the admin copy, in the oper copy or nowhere. Object indexes are
// SLOT_INDEX, 103000, plus the number of a port, LED, channel or bank.
class VkrEvents : public VkrSlotFixture {};

// ---- the dispatcher ------------------------------------------------------------------------

TEST_F(VkrEvents, CustomerPremiseErrorMarksTheModuleAndStoresNothing)
{
    // The -1014 sets the operation type to 14 and the DIP byte to 4, and counts the greeting as
    // answered. Both objects of the failed transaction are passed over, so the configured flag and
    // the temperature keep their 0. The walk itself does not fail: feed() still returns 0.
    bytes msg = message().trans(cMgtGreet, -1014).obj(0x01002713, SLOT_INDEX, 1).obj(0x01000022, SLOT_INDEX, 40).done();
    EXPECT_EQ(feed(msg), 0);
    EXPECT_EQ(get_be32(st() + VKR_SO_OPERATION_TYPE), 14u);
    EXPECT_EQ(st()[VKR_SO_DIP], 4);
    EXPECT_EQ(answered(), VKR_GREET_ANSWERED);
    EXPECT_EQ(st()[VKR_SO_NM_CONFIGURED], 0);
    EXPECT_EQ(get_be32(st() + VKR_SO_TEMPERATURE), 0u);
    EXPECT_TRUE(testlog::contains("vkrProcessEvents(1.3) transaction error -1014\n"));

    // Another error stores nothing and marks nothing.
    st()[VKR_SO_DIP] = 0;
    put_be32(st() + VKR_ST_ANSWERED, 0);
    feed(message().trans(cMgtGreet, -1001).obj(0x01002713, SLOT_INDEX, 1).done());
    EXPECT_EQ(answered(), 0u);
    EXPECT_EQ(st()[VKR_SO_DIP], 0);
    EXPECT_EQ(st()[VKR_SO_NM_CONFIGURED], 0);

    // The same object in a greeting without an error is stored and raises the flag, which shows
    // that it was the status that held it back above.
    feed(message().trans(cMgtGreet).obj(0x01002713, SLOT_INDEX, 1).done());
    EXPECT_EQ(answered(), VKR_GREET_ANSWERED);
    EXPECT_EQ(st()[VKR_SO_NM_CONFIGURED], 1);
}

TEST_F(VkrEvents, AdminAnswersFillTheAdminCopy)
{
    // The two copies start out different, so a write to the wrong one cannot go unnoticed.
    put_be32(st() + VKR_SA_AGING_TIME, 5);
    put_be32(st() + VKR_SO_AGING_TIME, 6);
    feed(message()
             .trans(cMgtGetDef)
             .obj(0x0100271a, SLOT_INDEX, 300)
             .text(0x0100000a, SLOT_INDEX, std::string(60, 'n'))
             .obj(0x0300000e, SLOT_INDEX + 2, 3)
             .obj(0x14000021, SLOT_INDEX, 15)
             .obj(0x1500002e, SLOT_INDEX, 900)
             .done());
    // An answer to the request for defaults is filed in the admin copy and raises the admin flag
    // as well as its own.
    EXPECT_EQ(answered(), VKR_ADMIN_ANSWERED | VKR_DEFAULT_ANSWERED);
    EXPECT_EQ(get_be32(st() + VKR_SA_AGING_TIME), 300u);
    EXPECT_EQ(get_be32(st() + VKR_SO_AGING_TIME), 6u);
    // The admin name has room for 49 characters, the oper one for 50.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(st() + VKR_SA_CARD_NAME)), std::string(49, 'n'));
    // The port's value has likewise gone to the admin copy alone.
    EXPECT_EQ(admin(2)[VKR_PA_ENABLE], 3);
    EXPECT_EQ(oper(2)[VKR_PO_ENABLE], 0);
    EXPECT_EQ(get_be32(st() + VKR_SA_LGA_INTERVAL), 15u);
    EXPECT_EQ(get_be32(st() + VKR_SA_PM_INTERVAL), 900u);

    feed(message()
             .trans(cMgtGetOper)
             .text(0x0100000a, SLOT_INDEX, std::string(60, 'n'))
             .obj(0x14000021, SLOT_INDEX, 16)
             .obj(0x1500002e, SLOT_INDEX, 901)
             .done());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(st() + VKR_SO_CARD_NAME)), std::string(50, 'n'));
    EXPECT_EQ(get_be32(st() + VKR_SO_LGA_INTERVAL), 16u);
    EXPECT_EQ(get_be32(st() + VKR_SO_PM_INTERVAL), 901u);
    // The oper answer sent 901, one more than the admin value, so a write into both copies would
    // show here.
    EXPECT_EQ(get_be32(st() + VKR_SA_PM_INTERVAL), 900u);
}

TEST_F(VkrEvents, OperOnlyObjectsInAnAdminAnswerChangeNothing)
{
    // Comparing snapshots also catches a write to a place nobody thought of, which a check of the
    // two expected fields would miss.
    bytes before = record();
    feed(message().trans(cMgtGetAdmin).obj(0x01002711, SLOT_INDEX, 2).obj(0x03002778, SLOT_INDEX + 1, 2).done());
    EXPECT_EQ(record(), before);
    feed(message().trans(cMgtGetOper).obj(0x01002711, SLOT_INDEX, 2).obj(0x03002778, SLOT_INDEX + 1, 2).done());
    EXPECT_EQ(st()[VKR_SO_PREFERRED_XFP], 2);
    EXPECT_EQ(oper(1)[VKR_PO_LPBK_ACTION], 2);
    // Status objects have no place in an admin answer either.
    before = record();
    feed(message().trans(cMgtGetAdmin).obj(0x01000022, SLOT_INDEX, 40).done());
    EXPECT_EQ(record(), before);
}

TEST_F(VkrEvents, EthernetCountersKeepTheirValidFlags)
{
    constexpr uint32_t PORT = 2, INDEX = SLOT_INDEX + PORT;
    uint8_t *o = oper(PORT);
    // The low byte of the object id picks the counter through vkr_eth_counter_of. The first value
    // needs more than 32 bits, so losing its upper half would show. All ones means that the module
    // has no such count; it is stored as 0 with the valid flag off, which sets it apart from a
    // real count of 0.
    feed(message()
             .trans(cMgtGetOperDiff)
             .raw(0x05000005, INDEX, u64(0x0000000100000002ull))  // TxUcastFrames
             .raw(0x05000006, INDEX, u64(~0ull))                  // TxMcastFrames: not available
             .raw(0x05000033, INDEX, u64(77))                     // RxAllOctets folds into RxGoodOctets
             .done());
    EXPECT_EQ(vkr_eth_counter(o, vkr_eth_counter_of(0x05)), 0x0000000100000002ull);
    EXPECT_TRUE(vkr_eth_valid(o, vkr_eth_counter_of(0x05)));
    EXPECT_EQ(vkr_eth_counter(o, vkr_eth_counter_of(0x06)), 0u);
    EXPECT_FALSE(vkr_eth_valid(o, vkr_eth_counter_of(0x06)));
    EXPECT_EQ(vkr_eth_counter(o, VKR_ETH_RX_OCTETS), 77u);
    EXPECT_TRUE(vkr_eth_valid(o, VKR_ETH_RX_OCTETS));
    // The octet count stands under VKR_ETH_RX_OCTETS alone; the counter of its own attribute stays
    // invalid.
    EXPECT_FALSE(vkr_eth_valid(o, vkr_eth_counter_of(0x33)));

    // A counter that was valid becomes 0 and invalid.
    feed(message().trans(cMgtEvent).raw(0x05000005, INDEX, u64(~0ull)).done());
    EXPECT_EQ(vkr_eth_counter(o, vkr_eth_counter_of(0x05)), 0u);
    EXPECT_FALSE(vkr_eth_valid(o, vkr_eth_counter_of(0x05)));

    struct eth_max_case {
        const char *name;
        uint32_t eth_max;
        uint32_t tx, rx;  // the counters filled, or 64 for none
    };
    // The objects 0x0d and 0x21 serve two size classes. The maximum frame size decides which pair
    // of counters takes them, and a size of 1500 fits neither pair, so both values are dropped.
    const eth_max_case cases[] = {
        {"1500: neither", 1500, 64, 64},
        {"1518", 1518, VKR_ETH_TX_1024_1518, VKR_ETH_RX_1024_1518},
        {"1522", 1522, VKR_ETH_TX_1024_1522, VKR_ETH_RX_1024_1522},
    };
    for (const eth_max_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clear both pairs, or the 1522 case would still find the counters filled by the 1518
        // case.
        for (uint32_t n : {VKR_ETH_TX_1024_1518, VKR_ETH_RX_1024_1518, VKR_ETH_TX_1024_1522, VKR_ETH_RX_1024_1522}) {
            vkr_eth_set_counter(o, n, 0);
            vkr_eth_set_valid(o, n, false);
        }
        // The frame size comes ahead of the counters in the message: objects are taken in order,
        // and the size has to be known when the counters arrive.
        feed(message()
                 .trans(cMgtGetOperDiff)
                 .obj(0x05000003, INDEX, c.eth_max)
                 .raw(0x0500000d, INDEX, u64(1111))
                 .raw(0x05000021, INDEX, u64(2222))
                 .done());
        EXPECT_EQ(get_be32(o + VKR_PO_ETH_MAX), c.eth_max);
        for (uint32_t n : {VKR_ETH_TX_1024_1518, VKR_ETH_RX_1024_1518, VKR_ETH_TX_1024_1522, VKR_ETH_RX_1024_1522}) {
            // For 1518 this wants 1111 in the 1518 transmit counter, 2222 in the 1518 receive
            // counter, and 0 with the valid flag off in the 1522 pair.
            uint64_t want = n == c.tx ? 1111 : n == c.rx ? 2222 : 0;
            EXPECT_EQ(vkr_eth_counter(o, n), want) << n;
            EXPECT_EQ(vkr_eth_valid(o, n), want != 0) << n;
        }
    }
}

TEST_F(VkrEvents, AKindThreeTransactionEndsTheWalkAfterTheFirst)
{
    // The second transaction carries the item kind cTlvError, the 3 of the log line. The first one
    // is stored before the walk reaches it and is not taken back, so a result of -1 does not mean
    // that the record is unchanged.
    message msg;
    msg.trans(cMgtGetOper).obj(0x03000006, SLOT_INDEX + 1, 1);
    msg.trans(cMgtGetOper, 0, cTlvError).obj(0x03000006, SLOT_INDEX + 2, 1);
    EXPECT_EQ(feed(msg.done()), -1);
    EXPECT_EQ(oper(1)[VKR_PO_LINK], 1);
    EXPECT_EQ(oper(2)[VKR_PO_LINK], 0);
    EXPECT_TRUE(testlog::contains("vkrProcessEvents(1.3) incorrect transaction type:3, skipping Event processing\n"));

    // A command-line item ends it without a word.
    testlog::clear();
    // An item by hand: a 16-bit kind of 4, a 16-bit length of 3, then three bytes of text.
    bytes cli = {0, 4, 0, 3, 'h', 'i', 0};
    bytes first = message().trans(cMgtGetOper).obj(0x03000006, SLOT_INDEX + 3, 1).done();
    // It follows a complete transaction, so port 3 is stored before the walk ends. The result is 0
    // here, not the -1 of a wrong kind.
    first.insert(first.end(), cli.begin(), cli.end());
    EXPECT_EQ(feed(first), 0);
    EXPECT_EQ(oper(3)[VKR_PO_LINK], 1);
    EXPECT_TRUE(testlog::lines().empty());
}

TEST_F(VkrEvents, ObjectKindsAndModuleTexts)
{
    // A text item, a good object, one of kind 7 and another good one. The text is logged and the
    // walk goes on to port 1; kind 7 ends it, so port 3 behind it is not reached.
    message msg;
    msg.trans(cMgtGetOper)
        .raw(0, SLOT_INDEX, bytes{'f', 'a', 'n', ' ', '%', 's', '%', 'n', '\n', 'x'}, cTlvError)
        .obj(0x03000006, SLOT_INDEX + 1, 1)
        .obj(0x03000006, SLOT_INDEX + 2, 1, 7)
        .obj(0x03000006, SLOT_INDEX + 3, 1);
    EXPECT_EQ(feed(msg.done()), -1);
    // The module's text is an argument, its control characters escaped.
    EXPECT_TRUE(testlog::contains("fan %s%n\\nx\n"));
    EXPECT_TRUE(testlog::contains("vkrProcessEvents(1.3) incorrect object type:7, skipping Event processing\n"));
    EXPECT_EQ(oper(1)[VKR_PO_LINK], 1);
    EXPECT_EQ(oper(3)[VKR_PO_LINK], 0);

    // Objects naming no slot of the tree are skipped; the walk goes on.
    feed(message().trans(cMgtGetOper).obj(0x03000006, 104001, 1).obj(0x03000006, SLOT_INDEX + 4, 1).done());
    EXPECT_EQ(oper(4)[VKR_PO_LINK], 1);
}

TEST_F(VkrEvents, LengthsThatRunPastTheirRoomEndTheWalk)
{
    struct length_case {
        const char *name;
        bytes msg;
    };
    // The message has 48 bytes: 4 of kind and length, 28 of transaction header, then from byte 32
    // the object's own kind and length and 12 bytes of id, index and value. The lengths at bytes 2
    // and 34 are therefore 44 and 12, as neither counts the four bytes it stands in.
    bytes whole = message().trans(cMgtGetOper).obj(0x03000006, SLOT_INDEX + 1, 1).done();
    bytes trans_long = whole, obj_long = whole, trans_short = whole, obj_short = whole, tail = whole;
    put_be16(&trans_long[2], static_cast<uint16_t>(whole.size()));  // four bytes past the message
    put_be16(&obj_long[34], 13);                                    // one byte past its transaction
    put_be16(&trans_short[2], 27);                                  // shorter than its own header
    put_be16(&obj_short[34], 7);                                    // no room for id and index
    tail.push_back(0);
    const length_case cases[] = {
        {"transaction past the message", trans_long},
        {"object past its transaction", obj_long},
        {"transaction shorter than its header", trans_short},
        {"object shorter than its head", obj_short},
        {"a byte after the last item", tail},
        {"a lone byte", bytes{1}},
    };
    for (const length_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The link must be down before each case, as the one with the extra byte does set it.
        oper(1)[VKR_PO_LINK] = 0;
        EXPECT_EQ(feed(c.msg), -1);
        // The extra byte comes after a whole transaction, whose object has been stored by then. In
        // the other cases the walk stops before it stores anything.
        if (std::string(c.name) != "a byte after the last item") {
            EXPECT_EQ(oper(1)[VKR_PO_LINK], 0);
        }
    }
    // Short values are skipped, never read beyond.
    feed(message()
             .trans(cMgtGetOper)
             .raw(0x0100000f, SLOT_INDEX, {1, 2, 3, 4})  // a MAC of 4 bytes
             .raw(0x01000022, SLOT_INDEX, {1, 2})        // a 2-byte number
             .raw(0x05000005, SLOT_INDEX + 1, {0, 0, 0, 9})
             .done());
    // The four bytes that did come are not copied either: a MAC is taken whole or not at all.
    EXPECT_EQ(bytes(st() + VKR_SO_MAC, st() + VKR_SO_MAC + 6), bytes(6, 0));
    EXPECT_EQ(get_be32(st() + VKR_SO_TEMPERATURE), 0u);
    // Ethernet counters are eight bytes wide. Four bytes are not read as a small number; the
    // counter stays invalid.
    EXPECT_FALSE(vkr_eth_valid(oper(1), vkr_eth_counter_of(0x05)));
    EXPECT_TRUE(testlog::contains("dropped: value too short\n"));
}

TEST_F(VkrEvents, NumbersBeyondTheRecordAreDropped)
{
    bytes before = record();
    // The first five numbers sit just outside their tables: ports and management channels run from
    // 1 to 10, LEDs up to 26 and firmware banks up to 2. The number goes into the offset of the
    // bytes to write, so without the check a value would land in some other field of the record.
    feed(message()
             .trans(cMgtGetOper)
             .obj(0x03000006, SLOT_INDEX + 11, 1)   // port 11
             .obj(0x0300000e, SLOT_INDEX + 0, 1)    // port 0
             .obj(0x02000004, SLOT_INDEX + 27, 1)   // LED 27
             .obj(0x07000002, SLOT_INDEX + 11, 1)   // management channel 11
             .obj(0x08000004, SLOT_INDEX + 3, 1)    // firmware bank 3
             .raw(0x05000005, SLOT_INDEX + 999, u64(1))
             .obj(0x09000004, SLOT_INDEX + 12, 1)
             .obj(0x0c000004, SLOT_INDEX + 11, 1)
             .done());
    EXPECT_EQ(record(), before);
    EXPECT_TRUE(testlog::contains("object 03000006 index 103011 dropped: no such port\n"));
    EXPECT_TRUE(testlog::contains("object 02000004 index 103027 dropped: no such LED\n"));
    EXPECT_TRUE(testlog::contains("object 07000002 index 103011 dropped: no such management channel\n"));
    EXPECT_TRUE(testlog::contains("object 08000004 index 103003 dropped: no such firmware bank\n"));

    // The last of each still lands in its place.
    feed(message()
             .trans(cMgtGetOper)
             .obj(0x03000006, SLOT_INDEX + 10, 1)
             .obj(0x02000004, SLOT_INDEX + 26, 5)
             .obj(0x07000002, SLOT_INDEX + 10, 6)
             .obj(0x08000004, SLOT_INDEX + 2, 0x1234)
             .done());
    EXPECT_EQ(oper(10)[VKR_PO_LINK], 1);
    EXPECT_EQ(get_be32(st() + vkr_led_color_at(26)), 5u);
    // Numbers start at 1 and places at 0, so channel 10 is byte 9.
    EXPECT_EQ(st()[VKR_SO_CHNL_STATE + 9], 6);
    // Bank 2 is the second word, and of 0x1234 the low byte is kept.
    EXPECT_EQ(get_be32(st() + VKR_SO_FW_SIZE + 4), 0x34u);
}

TEST_F(VkrEvents, PartNamesFromThePluggableIdentifier)
{
    struct part_case {
        uint8_t identifier;
        const char *name;
    };
    const part_case cases[] = {
        {3, "SFP-ABCDEFGHIJ-1234"},    // 20 characters from byte 40
        {11, "QSFP-ABCDEFGHIJ12345"},
        {6, "XFP-ABCDEFGHIJ-123"},     // 18
        {9, "unknown part type"},
    };
    for (const part_case &c : cases) {
        SCOPED_TRACE(c.identifier);
        // The first byte of the vendor block identifies the kind of part, and this decides how
        // many characters from byte 40 make up the name.
        bytes vendor(128, 0);
        vendor[0] = c.identifier;
        // This text also stands in the block for identifier 9, whose name must be the fixed one
        // all the same.
        const char *padded = "SFP-ABCDEFGHIJ-1234 XYZ";
        if (c.identifier == 11)
            padded = "QSFP-ABCDEFGHIJ12345XYZ";
        if (c.identifier == 6)
            padded = "XFP-ABCDEFGHIJ-123XYZ";
        memcpy(&vendor[40], padded, strlen(padded));
        feed(message().trans(cMgtGetOper).raw(0x04000002, SLOT_INDEX + 1, vendor).done());
        std::string name(reinterpret_cast<char *>(oper(1) + VKR_PO_PART_NAME));
        // Twenty characters take in the blank after the 1234, and it is kept; the XYZ behind it is
        // cut off.
        if (c.identifier == 3)
            EXPECT_EQ(name, "SFP-ABCDEFGHIJ-1234 ");
        else
            EXPECT_EQ(name, c.name);
        EXPECT_EQ(oper(1)[VKR_PO_PLUGGABLE_PRESENT], 1);
        EXPECT_EQ(oper(1)[VKR_PO_VENDOR], c.identifier);
    }
    // An empty value clears the block, the name and the present flag.
    feed(message().trans(cMgtGetOper).raw(0x04000002, SLOT_INDEX + 1, {}).done());
    EXPECT_EQ(oper(1)[VKR_PO_PLUGGABLE_PRESENT], 0);
    EXPECT_EQ(oper(1)[VKR_PO_VENDOR], 0);
    EXPECT_EQ(oper(1)[VKR_PO_PART_NAME], 0);

    // The dynamic diagnostics refresh bytes 80-119 of the diagnostics block only.
    feed(message().trans(cMgtGetOper).raw(0x04000003, SLOT_INDEX + 1, bytes(128, 0x11)).done());
    feed(message().trans(cMgtGetOperDiff).raw(0x04000004, SLOT_INDEX + 1, bytes(40, 0x22)).done());
    const uint8_t *diags = oper(1) + VKR_PO_DIAGS;
    // The 40 new bytes cover 80 to 119. One byte on either side of each edge is checked, so a copy
    // shifted or too long by one would fail.
    EXPECT_EQ(diags[79], 0x11);
    EXPECT_EQ(diags[80], 0x22);
    EXPECT_EQ(diags[119], 0x22);
    EXPECT_EQ(diags[120], 0x11);
}

TEST_F(VkrEvents, StatusObjectsOnlyInTheirSelects)
{
    // One and the same object under six selects. The three that report operation keep it; for the
    // rest the temperature must stay at the 0 written before each feed.
    for (uint32_t select : {cMgtGetOper, cMgtGetOperDiff, cMgtEvent, cMgtGetAdmin, cMgtGetDef, cMgtGreet}) {
        SCOPED_TRACE(select);
        put_be32(st() + VKR_SO_TEMPERATURE, 0);
        feed(message().trans(select).obj(0x01000022, SLOT_INDEX, 33).done());
        bool kept = select == cMgtGetOper || select == cMgtGetOperDiff || select == cMgtEvent;
        EXPECT_EQ(get_be32(st() + VKR_SO_TEMPERATURE), kept ? 33u : 0u);
    }
    // The identification EEPROM only from a GetOper answer.
    bytes image(300, 0x5A);
    feed(message().trans(cMgtGetOperDiff).raw(0x01002715, SLOT_INDEX, image).done());
    // Looks at the first byte before the answer that may fill it, as the same image is used for
    // both.
    EXPECT_NE(s->eeprom[0], 0x5A);
    feed(message().trans(cMgtGetOper).raw(0x01002715, SLOT_INDEX, image).done());
    EXPECT_EQ(s->eeprom[0], 0x5A);
    EXPECT_EQ(s->eeprom[EEPROM_SIZE - 1], 0x5A);
    // The NM-configured flag only from a greeting or the answer to the
    // question the mark check asks (GetAdmin), each with its own flag.
    for (uint32_t select : {cMgtGetOper, cMgtGetOperDiff, cMgtEvent, cMgtGetDef}) {
        SCOPED_TRACE(select);
        feed(message().trans(select).obj(0x01002713, SLOT_INDEX, 1).done());
        EXPECT_EQ(st()[VKR_SO_NM_CONFIGURED], 0);
        EXPECT_EQ(answered(), 0u);
    }
    // The configured flag raised here is another one than in a greeting, so whoever waits for the
    // mark check is not satisfied by a greeting that happens to arrive.
    feed(message().trans(cMgtGetAdmin).obj(0x01002713, SLOT_INDEX, 1).done());
    EXPECT_EQ(st()[VKR_SO_NM_CONFIGURED], 1);
    EXPECT_EQ(answered(), uint32_t{VKR_NM_CONFIGURED_ANSWERED});
}

TEST_F(VkrEvents, OamLossGainAndPmBlocks)
{
    constexpr uint32_t INDEX = SLOT_INDEX + 2;
    feed(message()
             .trans(cMgtGetOperDiff)
             .obj(0x09000004, INDEX, 0x01020304)  // u32
             .obj(0x09000006, INDEX, 0x0A0B0C0D)  // low 16 bits
             .obj(0x09000005, INDEX, 0x1FF)       // a byte and its present word
             .obj(0x09000009, INDEX, 0x00A0C5)    // three bytes
             .obj(0x0900001c, INDEX, 9)           // {0, value}
             .obj(0x03002714, INDEX, 2)           // PortOAMService
             .obj(0x14000001, SLOT_INDEX, 41)
             .obj(0x14000020, SLOT_INDEX, 42)
             .obj(0x15000001, SLOT_INDEX, 51)
             .obj(0x1500002d, SLOT_INDEX, 52)
             .done());
    const uint8_t *oam = st() + vkr_oam_at(2);
    // How a 32-bit value is stored depends on the field. 0x04 keeps it whole, 0x06 keeps the low
    // half, so 0x0A0B0C0D becomes 0x0C0D, and 0x05 keeps the low byte, 0xFF of 0x1FF, followed by
    // a word of 1 that marks it as present.
    EXPECT_EQ(get_be32(oam + vkr_oam_field(0x04).at), 0x01020304u);
    EXPECT_EQ(get_be16(oam + vkr_oam_field(0x06).at), 0x0C0D);
    EXPECT_EQ(oam[vkr_oam_field(0x05).at], 0xFF);
    EXPECT_EQ(get_be32(oam + vkr_oam_field(0x05).at + 1), 1u);
    EXPECT_EQ(bytes(oam + vkr_oam_field(0x09).at, oam + vkr_oam_field(0x09).at + 3), (bytes{0x00, 0xA0, 0xC5}));
    // Behind the three bytes stands their count, 3, where a single byte has its present word.
    EXPECT_EQ(get_be32(oam + vkr_oam_field(0x09).at + 3), 3u);
    // Storing {0, value} makes a 64-bit number whose upper half is 0.
    EXPECT_EQ(get_be64(oam + vkr_oam_field(0x1c).at), 9u);
    EXPECT_EQ(oam[VKR_OAM_SERVICE], 2);
    EXPECT_EQ(get_be32(oam + VKR_OAM_SERVICE_PRESENT), 1u);
    EXPECT_EQ(get_be32(st() + VKR_SO_LGA_COUNTERS), 41u);
    // The counters are 32-bit words in the order of their attributes, counted from 1: attribute
    // 0x20 is number 32 and so word 31.
    EXPECT_EQ(get_be32(st() + VKR_SO_LGA_COUNTERS + 31 * 4), 42u);
    // vkrEnskPmAvgAllSizes is the first counter of the local block.
    EXPECT_EQ(get_be32(st() + VKR_SO_PM_LOCAL), 51u);
    EXPECT_EQ(get_be64(st() + VKR_SO_PM_LOCAL + vkr_pm_field(0x2d).at), 52u);
    EXPECT_EQ(get_be32(st() + VKR_SO_PM_REMOTE), 0u);

    // SLA values: admin for 1 and 4, oper for 2 and 3, never for reports.
    feed(message().trans(cMgtGetAdmin).obj(0x0c000004, INDEX, 60).obj(0x0b000001, INDEX, 2).done());
    feed(message().trans(cMgtGetOper).obj(0x0c000004, INDEX, 61).raw(0x0b000004, INDEX, u64(1ull << 40)).done());
    feed(message().trans(cMgtEvent).obj(0x0c000004, INDEX, 62).done());
    // The same attribute came with 60, 61 and 62. The first two sit in their own copies, and the
    // 62 of the event report changed neither.
    EXPECT_EQ(get_be32(admin(2) + VKR_PA_SLA_PM + vkr_sla_pm_field(4).at), 60u);
    EXPECT_EQ(get_be32(oper(2) + VKR_PO_SLA_PM + vkr_sla_pm_field(4).at), 61u);
    EXPECT_EQ(get_be32(admin(2) + VKR_PA_SLA_LG), 2u);
    // A value of 2 to the power 40 does not fit in 32 bits, so this also shows that the field is
    // eight bytes wide.
    EXPECT_EQ(get_be64(oper(2) + VKR_PO_SLA_LG + vkr_sla_lg_field(4).at), 1ull << 40);
}

// A remote chassis 2 with a slot 3 of its own record, in the kit's tree
// while it lives.
struct remote_slot {
    chassis ch{};
    slot sl{};
    // Children are found by their id, which starts at 1, so room for 4 children takes five entries
    // and entry 0 stays empty.
    element *map[5] = {};
    element *slot_e = &sl.me;

    explicit remote_slot(element_tree *tree)
    {
        element *c = &ch.me;
        // The list heads must be set up before add_type_list links the chassis into the tree.
        for (element *x : {c, slot_e}) {
            list_init(&x->children);
            list_init(&x->siblings);
            list_init(&x->type_link);
            list_init(&x->phy_siblings);
        }
        c->type = ELEMENT_CHASSIS;
        c->id = 2;
        // A chassis has nothing above it and stands as its own parent.
        c->parent = c;
        c->nmaxchildren = 4;
        c->children_map = map;
        calc_element_loc(&c->loc, nullptr, ELEMENT_CHASSIS, 2, 1);
        // The chassis alone goes on the tree's list; its slot is reached through children_map.
        add_type_list(tree, c);
        slot_e->type = ELEMENT_SLOT;
        slot_e->id = SLOT;
        slot_e->parent = c;
        slot_e->flags = ELEM_PRESENT;
        // A slot's location is worked out from that of its chassis, so the chassis must have its
        // own by now.
        calc_element_loc(&slot_e->loc, c, ELEMENT_SLOT, SLOT, 1);
        // The slot gets a record of its own, which is what lets the test tell the two records
        // apart.
        slot_e->pmem = reallocRegs(nullptr, VKR_STATE_SIZE, 8);
        slot_e->tree = tree;
        map[SLOT] = slot_e;
    }
    ~remote_slot()
    {
        // Leave the tree first: it must not keep a pointer to a chassis whose memory is about to
        // go.
        remove_type_list(&ch.me);
        freeRegs(slot_e->pmem);
    }
    // The tree and the map point into this object and the record is freed by the destructor. A
    // copy would free that record a second time.
    remote_slot(const remote_slot &) = delete;
    remote_slot &operator=(const remote_slot &) = delete;
};

TEST_F(VkrEvents, PmCountersOfARemoteElementGoToTheRemoteBlock)
{
    remote_slot r(s->tree);
    // Both objects have the same id and come in one message, so the index alone decides. 203000 is
    // chassis 2, slot 3: its 71 goes to the remote block of that slot's record, while this slot's
    // 72 goes to the local block of its own.
    feed(message().trans(cMgtGetOper).obj(0x15000001, 203000, 71).obj(0x15000001, SLOT_INDEX, 72).done());
    const uint8_t *rst = r.slot_e->pmem->bank;
    EXPECT_EQ(get_be32(rst + VKR_SO_PM_REMOTE), 71u);
    EXPECT_EQ(get_be32(rst + VKR_SO_PM_LOCAL), 0u);
    EXPECT_EQ(get_be32(st() + VKR_SO_PM_LOCAL), 72u);
    EXPECT_EQ(get_be32(st() + VKR_SO_PM_REMOTE), 0u);
    EXPECT_EQ(vkr_find_element(s, 203000), r.slot_e);
    // The port part of an index does not matter here: 103007 still leads to the slot.
    EXPECT_EQ(vkr_find_element(s, SLOT_INDEX + 7), s);
    EXPECT_EQ(vkr_find_element(s, 0), nullptr);
    EXPECT_EQ(vkr_find_element(s, 999999999), nullptr);
}

// ---- the event bit, fetching and waiting ------------------------------------------------------

TEST_F(VkrEvents, EventFlagIsReadAndCleared)
{
    EXPECT_EQ(vkrCheckEventFlag(s), 0);
    m->event = true;
    // The result is the bit itself, 8 and not 1. Reading it also takes the event down in the
    // model, so the caller has to act on the answer; asking again would not show the same event.
    EXPECT_EQ(vkrCheckEventFlag(s), 8);
    EXPECT_EQ(m->host, 0x08);
    EXPECT_FALSE(m->event);
    EXPECT_EQ(vkr_get_slot(s), 3u);
    // The slot number follows idc, so 595 is put back before the next call.
    s->idc = 100545;
    EXPECT_EQ(vkr_get_slot(s), 5u);
    s->idc = 595;

    m->faults.no_access = true;  // still answers its handshake byte
    m->event = true;
    EXPECT_EQ(vkrCheckEventFlag(s), 8);
}

TEST_F(VkrEvents, WaitResponseTakesTheAnswerWhenItComes)
{
    uint8_t buffer[VKR_MSG_MAX];
    ASSERT_EQ(vkrSendGetAdminAll(s), 0);
    // The answer is ready, but the model hides its event bit for the first four reads, which makes
    // the wait go round.
    m->faults.event_hidden_reads = 4;
    int64_t start = clock_monotonic_ms();
    EXPECT_EQ(vkrWaitResponse(s, cMgtGetAdmin, buffer), 0);
    // Four attempts saw no event bit, 10 ms apart; the fifth fetched the
    // answer (its exchange paced by a few 1 ms polls).
    int64_t took = clock_monotonic_ms() - start;
    EXPECT_GE(took, 40);
    EXPECT_LT(took, 50);
    EXPECT_TRUE(answered() & VKR_ADMIN_ANSWERED);
    EXPECT_EQ(get_be32(st() + VKR_SA_AGING_TIME), 300u);

    // No answer: 200 attempts, 2 s of the manual clock.
    testlog::clear();
    // Drop the flags of the exchange above, so that nothing but a new answer can end the wait.
    put_be32(st() + VKR_ST_ANSWERED, 0);
    m->vfaults.unanswered = 1;
    ASSERT_EQ(vkrSendGreetMsg(s), 0);
    start = clock_monotonic_ms();
    EXPECT_EQ(vkrWaitResponse(s, cMgtGreet, buffer), 1);
    EXPECT_EQ(clock_monotonic_ms() - start, 2000);
    EXPECT_TRUE(testlog::contains("vkrWaitResponse(1.3): timeout waiting for select=11\n"));

    // A select the wait does not know never matches.
    ASSERT_EQ(vkrSendGreetMsg(s), 0);
    // The greeting is fetched and filed, as its flag shows, but the result is still 1. It tells
    // whether the awaited select was answered, not whether a message came.
    EXPECT_EQ(vkrWaitResponse(s, cMgtGetOper, buffer), 1);
    EXPECT_TRUE(answered() & VKR_GREET_ANSWERED);

    // The event bit is up but the Event request cannot be sent.
    m->event = true;
    // Without access the event byte can still be read, as the test of the event flag shows. The
    // wait therefore gets past it and fails at the request that should fetch the message.
    m->faults.no_access = true;
    EXPECT_EQ(vkrWaitResponse(s, cMgtGreet, buffer), 1);
    EXPECT_TRUE(testlog::contains("vkrWaitResponse(1.3): vkrSendEventMsg failed\n"));
}

TEST_F(VkrEvents, ProcessAllEventsFetchesAtMostTen)
{
    // Twelve reports with the temperatures 1 to 12, two more than one call takes.
    for (uint32_t i = 1; i <= 12; i++) {
        m->set(0x01000022, SLOT_INDEX, i);
        m->report({{0x01000022, SLOT_INDEX}});
    }
    EXPECT_EQ(vkrProcessAllEvents(s), 10);
    EXPECT_EQ(m->pending.size(), 2u);
    // Ten is the value of the tenth report, so they are taken in the order in which they were
    // made. The two left over wait for the next call.
    EXPECT_EQ(get_be32(st() + VKR_SO_TEMPERATURE), 10u);
    EXPECT_EQ(vkrProcessAllEvents(s), 2);
    EXPECT_EQ(get_be32(st() + VKR_SO_TEMPERATURE), 12u);
    EXPECT_EQ(vkrProcessAllEvents(s), 0);
}

TEST_F(VkrEvents, TheModelsSeedReachesTheRecord)
{
    ASSERT_EQ(vkrSendGetOper(s), 0);
    vkrProcessAllEvents(s);
    ASSERT_EQ(vkrSendGetAdminAll(s), 0);
    vkrProcessAllEvents(s);
    // Every group of the slot, then of each port (one answer each fits a message).
    std::vector<message> asks(1 + SIM_VKR_PORTS);
    asks[0].trans(cMgtGetOper);
    // An object id that ends in zeros asks for the whole group of that index, here a LED's values
    // together.
    for (uint32_t n = 1; n <= SIM_VKR_LEDS; n++)
        asks[0].obj(0x02000000, SLOT_INDEX + n, 0);
    for (uint32_t n = 1; n <= 2; n++)
        asks[0].obj(0x08000000, SLOT_INDEX + n, 0).obj(0x07000000, SLOT_INDEX + n, 0);
    for (uint32_t p = 1; p <= SIM_VKR_PORTS; p++)
        asks[p].trans(cMgtGetOper)
            .obj(0x04000000, SLOT_INDEX + p, 0)
            .obj(0x05000000, SLOT_INDEX + p, 0)
            .obj(0x09000000, SLOT_INDEX + p, 0);
    // The requests go out one after another and their answers wait in the model until they are
    // fetched together below.
    for (message &ask : asks) {
        bytes request = ask.done();
        ASSERT_EQ(vkrSendMsg(s, request.data(), static_cast<uint32_t>(request.size())), 0);
    }
    // One answer for the slot and one for each port. They have to fit into a single call, which
    // stops after ten messages.
    EXPECT_EQ(vkrProcessAllEvents(s), 1 + static_cast<int>(SIM_VKR_PORTS));
    EXPECT_EQ(oper(1)[VKR_PO_LINK], 1);
    EXPECT_EQ(oper(2)[VKR_PO_LINK], 2);
    EXPECT_EQ(get_be32(admin(3) + VKR_PA_RATE_LIMIT), 300000u);
    EXPECT_EQ(get_be32(st() + VKR_SA_AGING_TIME), 300u);
    // The blanks that pad the name in the pluggable's block are kept.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(oper(2) + VKR_PO_PART_NAME)), "PLUG-2              ");
    // The model seeds a counter with port * 1000 + attribute: port 2 and attribute 5 give 2005. In
    // the same way the 3013 below is port 3 with attribute 0x0d, which is 13.
    EXPECT_EQ(vkr_eth_counter(oper(2), vkr_eth_counter_of(0x05)), 2005u);
    // The model reports this attribute as not available on port 1 but has it on port 2.
    EXPECT_FALSE(vkr_eth_valid(oper(1), vkr_eth_counter_of(SIM_VKR_NOT_AVAILABLE_ATTR)));
    EXPECT_TRUE(vkr_eth_valid(oper(2), vkr_eth_counter_of(SIM_VKR_NOT_AVAILABLE_ATTR)));
    EXPECT_EQ(vkr_eth_counter(oper(3), VKR_ETH_TX_1024_1518), 3013u);
    EXPECT_EQ(get_be32(st() + VKR_SO_FW_SIZE + 4), 0x20u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(st() + vkr_led_desc_at(26))), "LED 26");
}

TEST_F(VkrEvents, StrayNumbersFromTheModelAreDropped)
{
    // The model adds objects numbered just past the record to its answer. They are dropped one by
    // one, and the rest of the message, such as the flow table size below, is still stored.
    m->vfaults.stray = true;
    ASSERT_EQ(vkrSendGetOper(s), 0);
    EXPECT_EQ(vkrProcessAllEvents(s), 1);
    EXPECT_TRUE(testlog::contains("index 103011 dropped: no such port\n"));
    EXPECT_TRUE(testlog::contains("index 103027 dropped: no such LED\n"));
    EXPECT_TRUE(testlog::contains("index 103003 dropped: no such firmware bank\n"));
    // A table size of 40 is kept as reported and used up to the record's 32 rows.
    EXPECT_EQ(get_be32(st() + VKR_SO_MAX_FLOW), 40u);
    int32_t size = 0;
    vkr_slot_get_MaxFlowCfgSize(s, &size);
    EXPECT_EQ(size, 32);
}

// ---- the port poll and its switch ------------------------------------------------------------

TEST_F(VkrEvents, PollEventsOnlySwitch)
{
    sbuf out = {};
    // 255 prints the state and changes nothing. The second 1 finds the switch on already and says
    // so, and the 0 puts it back to off.
    vkr_poll_events(255, &out);
    vkr_poll_events(1, &out);
    vkr_poll_events(1, &out);
    vkr_poll_events(0, &out);
    // The text is taken by its length, so the comparison does not rely on a terminator in the
    // buffer.
    EXPECT_EQ(std::string(out.buf, static_cast<size_t>(out.len)),
              "PollEventsOnly = off\nPollEventsOnly = on \nNo change: PollEventsOnly = on \nPollEventsOnly = off\n");
    sbfree(&out);

    size_t sent = m->requests.size();
    // With the switch on, the port poll returns 0 and sends nothing. The switch is a global, so it
    // has to go back to 0 for the second half and for whatever runs afterwards.
    vkr_poll_events_only = 1;
    EXPECT_EQ(vkr_port_poll(port(1)), 0);
    EXPECT_EQ(m->requests.size(), sent);
    vkr_poll_events_only = 0;
    vkr_port_poll(port(1));
    ASSERT_EQ(m->requests.size(), sent + 1);
    // The poll asks for changes since the last answer, not for the whole oper state.
    EXPECT_EQ(m->requests.back().select, cMgtGetOperDiff);
    // A request that cannot be sent must reach the caller as -1, so that it is not taken for the
    // quiet 0 of the switched-off poll.
    m->faults.no_access = true;
    EXPECT_EQ(vkr_port_poll(port(1)), -1);
}

}  // namespace
