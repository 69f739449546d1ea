// The service modules' object dictionary and message trace: names, value
// forms, the trace filter and the walk over hostile lengths, on messages
// built here; and the trace of a real exchange with the service-module
// model through the smart-I2C sender and receiver.
#include "sbtd/slots/vkr/vkr_decode.h"

#include "sbtd/slots/vkr/tests/vkr_kit.h"
#include "kit_fixture.h"
#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_common.h"
#include "sbtd/slots/vkr/vkr_state.h"
#include "simhw/modules/vkr_module.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <syslog.h>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using lines = std::vector<std::string>;

// Mask bits: bN of the high word, sN of the low word.
constexpr uint64_t b(int n) { return uint64_t{1} << (32 + n); }
// The 64-bit one is needed for shifts past bit 31: b(2) is bit 34 and s(12) is bit 12.
constexpr uint64_t s(int n) { return uint64_t{1} << n; }

// Numbers in these messages go most significant byte first, whatever the order of the host.
bytes u32(uint32_t v)
{
    bytes out(4);
    put_be32(out.data(), v);
    return out;
}

// The left side is taken by value, so it is a copy that gets extended and messages can be chained
// from parts that are used again.
bytes operator+(bytes a, const bytes &c)
{
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

// No terminator is added, and a NUL within the text is kept, which the cut at "abc" in the value
// forms relies on.
bytes text_bytes(const std::string &t) { return bytes(t.begin(), t.end()); }

// One object: kind, length, id, index, value.
bytes object(uint32_t id, uint32_t index, const bytes &value, uint16_t kind = cTlvObject)
{
    // The head is 12 bytes, but the length counts what follows kind and length: 8 for id and
    // index, then the value. A 4-byte value gives 12, printed as 000c.
    bytes o(12);
    put_be16(o.data(), kind);
    put_be16(o.data() + 2, static_cast<uint16_t>(8 + value.size()));
    put_be32(o.data() + 4, id);
    put_be32(o.data() + 8, index);
    return o + value;
}

// An error object: its text after the 4-byte head.
bytes error_object(const std::string &text)
{
    // Unlike an object it has no id or index, so the length is that of the text alone.
    bytes o(4);
    put_be16(o.data(), cTlvError);
    put_be16(o.data() + 2, static_cast<uint16_t>(text.size()));
    return o + text_bytes(text);
}

// A transaction: time stamp 2^32 + 2, version 1, id 0x0203, reserved 1-8.
bytes transaction(uint32_t select, const bytes &objects, int32_t error = 0)
{
    // Of the 32 bytes the length leaves out the first four. One object of 16 bytes gives 28 + 16 =
    // 44, the 002c in golden_head.
    bytes t(32);
    put_be16(t.data(), cTlvMgtTrans);
    put_be16(t.data() + 2, static_cast<uint16_t>(28 + objects.size()));
    put_be32(t.data() + 4, select);
    // High word 1 and low word 2 of the time stamp, which must be joined to 4294967298 when
    // printed.
    put_be32(t.data() + 8, 1);
    put_be32(t.data() + 12, 2);
    put_be16(t.data() + 16, 1);
    put_be16(t.data() + 18, 0x0203);
    for (int i = 0; i < 8; i++)
        t[20 + i] = static_cast<uint8_t>(i + 1);
    // Error codes are negative numbers and travel as their 32-bit two's complement.
    put_be32(t.data() + 28, static_cast<uint32_t>(error));
    return t + objects;
}

// A console text stands beside transactions at the top level of a message, not inside one.
bytes cli_string(const std::string &text)
{
    bytes c(4);
    put_be16(c.data(), cTlvCliString);
    put_be16(c.data() + 2, static_cast<uint16_t>(text.size()));
    return c + text_bytes(text);
}

// A slot element with a context of its own, traced by mask.
class VkrTraceTest : public ::testing::Test {
protected:
    // Backs the registers that regs describes. It is a member so that it lives as long as the
    // element that points to it.
    std::vector<uint8_t> mem = std::vector<uint8_t>(VKR_STATE_SIZE);
    Regs regs = {};
    element slot = {};

    void SetUp() override
    {
        // No daemon or chassis runs in these tests. The element is put together by hand, with just
        // the register block, the flag and the location text "1.3" that shows up in console texts.
        regs.bank = mem.data();
        regs.nregs = VKR_STATE_SIZE;
        regs.width = 8;
        slot.pmem = &regs;
        slot.flags = ELEM_STATE_IN_PMEM;
        strcpy(slot.loc.text, "1.3");
        // The default mask admits objects of a cMgtGetOper transaction, which is what most tests
        // below send.
        set_mask(b(2));
    }

    // The mask lives in the slot's own context, so it holds for later traces until it is set
    // again.
    void set_mask(uint64_t mask) { rm_set_trace_mask(get_rm(&slot), mask); }

    // Runs one decode and returns what it logged, one entry per log call. A direction of 1 prints
    // as Tx and 0 as Rx. The log is cleared first, so testlog::count after a call covers that
    // message alone.
    lines trace(const bytes &message, int direction = 1)
    {
        testlog::clear();
        rm_decode_vkr_tlvs(&slot, message.data(), static_cast<uint32_t>(message.size()), direction);
        lines out;
        for (const testlog::Line &l : testlog::lines()) {
            // The trace must stay at debug level for whatever message is decoded, so this is
            // checked in every test that comes through here.
            EXPECT_EQ(l.level, LOG_DEBUG) << l.text;
            out.push_back(l.text);
        }
        return out;
    }

    // The value lines of the one object of a GetOper: what follows its index line.
    lines value_lines(uint32_t id, const bytes &value)
    {
        // The object is wrapped in a transaction that the default mask admits. What remains after
        // the index line depends on the form of the value and may be nothing at all.
        lines all = trace(transaction(cMgtGetOper, object(id, 103001, value)));
        size_t at = 0;
        // Finds the first line that starts with "index "; rfind from position 0 compares the start
        // of the line and nothing further in.
        while (at < all.size() && all[at].rfind("index ", 0) != 0)
            at++;
        EXPECT_LT(at, all.size()) << "no object printed";
        // When no object was printed the result is an empty list, so the test fails on the line
        // above without reading past the end.
        return at < all.size() ? lines(all.begin() + static_cast<long>(at) + 1, all.end()) : lines{};
    }
};

// Builds the expected text with hexdump itself. The tests thus check which bytes are dumped, and
// not the layout of a dump.
std::string dump_of(const bytes &v)
{
    sbuf sb = {};
    hexdump(&sb, "octets", 0, v.data(), static_cast<int>(v.size()));
    std::string text = std::string(sb.buf, static_cast<size_t>(sb.len)) + "\n";
    sbfree(&sb);
    return text;
}

// The ten entries for a GetOper transaction with one 16-byte object. The error code entry ends in
// two newlines but is still one entry, and a blank line follows it.
const lines golden_head = {
    "Transaction Tlv (Tx)##########\n",
    "type            1 cTlvMgtTrans\n",
    "len             002c\n",
    "select          00000002 cMgtGetOper\n",
    "timestamp       0000004294967298\n",
    "version         0001\n",
    "id              0203\n",
    "reserved        01 02 03 04 05 06 07 08\n",
    "error code      00000000 cErrNone(0000)\n\n",
    " \n",
};

// ---- the dictionary ----------------------------------------------------------------------

TEST(VkrDictionary, HoldsExactlyTheIdsOfTheGroupLists)
{
    // The top byte of an id is the group and the rest the attribute. The highest attributes named
    // below are just above 10100, so a scan to 10200 covers them.
    int named = 0;
    for (uint32_t group = 0; group < 32; group++)
        for (uint32_t attr = 0; attr <= 10200; attr++)
            if (strcmp(vkr_tag_name(group << 24 | attr), "Tag not found") != 0)
                named++;
    // The exact total catches a name added or lost anywhere, while the table below spot-checks the
    // names themselves.
    EXPECT_EQ(named, 481);

    struct tag_case {
        uint32_t id;
        const char *name;
    };
    for (const tag_case &c : {
             // Naming the type in the first element lets the compiler deduce the initializer list
             // for the loop; the others are then plain braces. The same is done with name_case.
             tag_case{0x00000001, "cDnldAction"}, {0x0000000a, "cDnldTagDataSize"}, {0x01000000, "CardTable"},
             {0x0100271b, "CardManagementVid"}, {0x02000005, "LedDescription"}, {0x0300277a, "PortTunablePswd"},
             {0x0300277b, "PortSgmiiPhy"}, {0x04000004, "MSAInfoDynDD"}, {0x05000021, "RxSize1024toEthMax"},
             {0x05000041, "EthStatsTxOversize"}, {0x07000003, "MgtChnlFlags"}, {0x08000006, "FirmwareVersion"},
             {0x09000003, "null"}, {0x09000034, "vkrOamFramesLostDueToOamError"}, {0x0a00000e, "TrafficGenPatternType"},
             {0x0b000001, "vkrEthLgaAction"}, {0x0b00002d, "vkrEthLgaAdTimeSpan"}, {0x0c000002, "invalid tag"},
             {0x0c00003d, "vkrEthPmOctets8192orMore"}, {0x0d00001a, "MaxSizePrioTable"}, {0x0e000003, "3-N/A"},
             {0x0e00000b, "vkrEnskFlowRxOctets"}, {0x0f000004, "vkrEnskVidMapToVid"}, {0x10000006,
             "vkrEnskCoSDscpMapStorageType"}, {0x11000004, "vkrEnskCoSTagPrioMapSlcPrio"},
             {0x12000005, "PortSmartLoopbackVid"}, {0x14000022, "LgaAction"}, {0x15000030, "PmAction"},
             {0x16000002, "ADMVPId"}, {0x1800000a, "VlanFwdIngressCapability"}, {0x19000009, "ADMPortRmStatus"},
             // Attribute 0 and the first past the arrays of groups 11 and 12; ids between names.
             {0x0b000000, "Tag not found"}, {0x0b00002e, "Tag not found"}, {0x0c000000, "Tag not found"},
             {0x0c00003e, "Tag not found"}, {0x01000001, "Tag not found"}, {0x06000000, "Tag not found"},
             {0x09000001, "Tag not found"}, {0x1a000000, "Tag not found"}, {0xff000001, "Tag not found"}}) {
        SCOPED_TRACE(c.name);
        // "null", "invalid tag" and "3-N/A" are names held in the dictionary and are told apart
        // from "Tag not found", the answer for an id it lacks.
        EXPECT_STREQ(vkr_tag_name(c.id), c.name) << std::hex << c.id;
    }
}

TEST(VkrDictionary, ValueNames)
{
    struct name_case {
        uint32_t id, value;
        const char *name;
    };
    // The cases sit at the ends of the lists: 5 is "lock" for the port link and 6, the first past
    // it, "invalid". An id without a list of values gives "no value decode", whether or not the id
    // has a name.
    for (const name_case &c : {
             name_case{0x0100000d, 1, "no"}, {0x0100000d, 3, "yes"}, {0x0100000d, 0, "no"},
             {0x02000004, 9, "blink amber"}, {0x03000006, 0, "invalid"}, {0x03000006, 5, "lock"},
             {0x03000006, 6, "invalid"}, {0x0a000001, 0, "null"}, {0x0e000009, 0, "notSupported"},
             {0x07000003, 6, "Peer detects link fault"}, {0x07000003, 7, "Last Gasp"}, {0x07000003, 0, "invalid"},
             {0x01000002, 103000, "CCSSxxx"}, {0x11000001, 1, "CCSSxxx"}, {0x03000003, 1, "CCSSPPP"},
             {0x0e000002, 5, "PVVVV(prio/vid)"}, {0x11000002, 5, "P(prio)"}, {0x01002718, 13, "cDnldForceRevert"},
             {0x0d000010, 3, "enable"}, {0x0d000013, 3, "no value decode"}, {0x19000009, 6, "invalidVpId"},
             {0x03000004, 1, "no value decode"}, {0x06000001, 1, "no value decode"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(vkr_value_name(c.id, c.value), c.name) << std::hex << c.id << " " << c.value;
    }
}

// ---- value forms -------------------------------------------------------------------------

TEST_F(VkrTraceTest, EachFormPrintsItsLines)
{
    struct form_case {
        const char *name;
        uint32_t id;
        bytes value;
        lines want;
    };
    // Longer than a text line holds, so the expected text is its first 247 characters.
    const std::string long_text(300, 'x');
    const bytes eprom = {1, 2, 3};
    // A value whose size does not suit its form is dumped instead, as two bytes for a hex number
    // or four for a MAC address. For the flags every set bit is looked up by its number, highest
    // first: 0xc0 has bits 7 and 6, so "Last Gasp" comes before "Peer detects link fault".
    const form_case cases[] = {
        {"hex with name", 0x03000006, u32(0), {"value           00000000 invalid\n"}},
        {"hex of a list", 0x02000004, u32(9), {"value           00000009 blink amber\n"}},
        {"hex without list", 0x03000004, u32(0xabc), {"value           00000abc no value decode\n"}},
        {"decimal", 0x01000002, u32(103000), {"value           103000 CCSSxxx\n"}},
        {"negative decimal", 0x0a000002, u32(0xffffffff), {"value           -1 no value decode\n"}},
        {"swconfigurable", 0x0100000d, u32(3), {"value           00000003 yes\n"}},
        {"text", 0x0100000a, text_bytes(std::string("abc\0def", 7)), {"text            abc\n"}},
        {"text cut", 0x0100000a, text_bytes(long_text), {"text            " + long_text.substr(0, 247) + "\n"}},
        {"text escaped", 0x03000015, text_bytes("a\nb"), {"text            a\\nb\n"}},
        {"mac", 0x0100000f, {0, 0xc0, 0xf2, 0x12, 0x34, 0xab}, {"octets          00-c0-f2-12-34-ab\n"}},
        {"two octets", 0x01002714, {0x12, 0x34}, {"octets          12 34\n"}},
        {"one octet", 0x03000032, {0x3f, 0, 0, 0}, {"octet           3f\n"}},
        {"dump", 0x01002715, eprom, {dump_of(eprom)}},
        {"empty dump", 0x01002715, {}, {}},
        {"flags", 0x07000003, {0xc0}, {"value           c0\n", "                Last Gasp\n",
                                       "                Peer detects link fault\n"}},
        {"flags off the list", 0x07000003, {0x01}, {"value           01\n", "                invalid\n"}},
        {"none", 0x01000000, u32(5), {}},
        {"short hex as a dump", 0x03000006, {4, 4}, {dump_of({4, 4})}},
        {"short mac as a dump", 0x0100000f, {1, 2, 3, 4}, {dump_of({1, 2, 3, 4})}},
        {"ip address in hex", 0x19000007, {10, 0, 0, 1}, {"value           0a000001 no value decode\n"}},
    };
    for (const form_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value_lines(c.id, c.value), c.want);
    }
}

TEST_F(VkrTraceTest, AdmRecordPrintsNineFieldsAndItsFirst36Bytes)
{
    // Ten words, of which the record has nine. The tenth, 0xeeeeeeee, must appear neither as a
    // field nor in the dump, which ends after 9 * 4 = 36 bytes.
    bytes record;
    for (uint32_t v : {101003u, 1000u, 200u, 3u, 17u, 18u, 0x0a000001u, 101004u, 5u, 0xeeeeeeeeu})
        record = record + u32(v);
    const lines want = {
        "ifIndex         101003\n", "LineSpeed       1000 Mbps\n", "BwRsvd          200 Mbps\n",
        "VcVdSupport     3 filterYes\n", "RmVpId          17\n", "RmAdmId         18\n",
        "RmIpAddr        0a000001\n", "RmIfIndex       101004\n", "RmStatus        5 invalidAdmId\n",
        dump_of(bytes(record.begin(), record.begin() + 36)),
    };
    EXPECT_EQ(value_lines(0x19000000, record), want);
    // A record cut short is dumped, never read past.
    bytes cut(record.begin(), record.begin() + 35);
    EXPECT_EQ(value_lines(0x19000000, cut), lines{dump_of(cut)});
}

TEST_F(VkrTraceTest, TunablePasswordIsNeverShown)
{
    // Two single bits and then a mask with every bit set, so that the value stays hidden whichever
    // bit admits the object.
    for (uint64_t mask : {b(4), b(10), ~uint64_t{0}}) {
        SCOPED_TRACE(mask);
        set_mask(mask);
        // The right size, one byte short and one byte long. Other forms dump a value of the wrong
        // size, so the password has to be caught before that fallback.
        for (const bytes &value : {u32(0x12345678), bytes{0x12, 0x34, 0x56}, bytes{0x12, 0x34, 0x56, 0x78, 0x9a}}) {
            lines out = trace(transaction(cMgtSetCommit, object(0x0300277a, 103001, value)));
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.back(), "value           ********\n");
            for (const std::string &l : out) {
                // Searches for both spellings, the plain hex number and the spaced octets of a
                // dump.
                EXPECT_EQ(l.find("12345678"), std::string::npos) << l;
                EXPECT_EQ(l.find("12 34 56"), std::string::npos) << l;
            }
        }
    }
}

// ---- the walk ------------------------------------------------------------------------------

TEST_F(VkrTraceTest, TransactionHeadThenEachAdmittedObject)
{
    // Two objects of 16 bytes each: the transaction's length is 28 + 32 = 60, which is 003c in the
    // head.
    bytes objects = object(0x03000006, 103001, u32(0)) + object(0x0300002c, 103002, u32(2));
    lines want = golden_head;
    want[2] = "len             003c\n";
    for (const lines &o : {lines{"Object Tlv (Tx) ----------\n", "type            2 cTlvObject\n",
                                 "len             000c\n", "tag             03000006 PortLink\n",
                                 "index           103001\n", "value           00000000 invalid\n"},
                           lines{"Object Tlv (Tx) ----------\n", "type            2 cTlvObject\n",
                                 "len             000c\n", "tag             0300002c PortLinked\n",
                                 "index           103002\n", "value           00000002 yes\n"}})
        want.insert(want.end(), o.begin(), o.end());
    EXPECT_EQ(trace(transaction(cMgtGetOper, objects)), want);

    // Received, with an error code and a select past the table.
    const bytes past_table = transaction(13, object(0x03000006, 103001, u32(4)), cErrInvalidType);
    // The default mask asks for GetOper, and a select outside the table must not match it by
    // accident.
    EXPECT_EQ(trace(past_table, 0), lines{}) << "select 13 counts as 0, not as GetOper";
    // This bit admits the link id for select 13 as well, so the same message is now printed and
    // its select shown as Invalid.
    set_mask(b(9));
    lines out = trace(past_table, 0);
    ASSERT_GE(out.size(), 10u);
    EXPECT_EQ(out[0], "Transaction Tlv (Rx)##########\n");
    EXPECT_EQ(out[3], "select          0000000d Invalid\n");
    // -1005 as a 32-bit number is fffffc13. A code the decoder has no name for, like fffffc0a
    // further down, prints as invalid without the number in brackets.
    EXPECT_EQ(out[8], "error code      fffffc13 cErrInvalidType(-1005)\n\n");
    EXPECT_EQ(out[10], "Object Tlv (Rx) ----------\n");
    out = trace(transaction(cMgtEvent, object(0x03000006, 103001, u32(4)), cErrCustomerPremise));
    ASSERT_GE(out.size(), 10u);
    EXPECT_EQ(out[8], "error code      fffffc0a invalid\n\n");
}

TEST_F(VkrTraceTest, NothingOfATransactionWithoutAdmittedObjects)
{
    const bytes oper = transaction(cMgtGetOper, object(0x03000006, 103001, u32(0)));
    // With no bit set even a well-formed transaction leaves no line.
    set_mask(0);
    EXPECT_EQ(trace(oper), lines{});
    set_mask(b(2));
    // The head is held back until an object is admitted, so a transaction without objects prints
    // nothing, not even its head.
    EXPECT_EQ(trace(transaction(cMgtGetOper, {})), lines{}) << "no objects: length 28";
    EXPECT_EQ(trace(transaction(cMgtGetOperDiff, object(0x03000006, 103001, u32(0)))), lines{});

    // Of two transactions only the admitted one, and its head once.
    lines out = trace(transaction(cMgtGetAdmin, object(0x03000006, 103001, u32(0))) + oper);
    EXPECT_EQ(testlog::count("Transaction Tlv"), 1);
    EXPECT_EQ(out.size(), golden_head.size() + 6);
}

TEST_F(VkrTraceTest, FilterAdmitsBySelectAndIdRange)
{
    // A row gives a mask, the select and id of the one object in the message, and whether it
    // should be printed.
    struct filter_case {
        const char *name;
        uint64_t mask;
        uint32_t select, id;
        bool printed;
    };
    // Many rows sit on the edges of a range: 0x0500002f is the last id that b(17) takes, and
    // 0x05000030 belongs to b(3) instead. An id without a name passes b(1) but fails b(6) even
    // inside its range. With several bits set, one match is enough.
    const filter_case cases[] = {
        {"mgtoper other select", b(2), cMgtGetOperDiff, 0x03000006, false},
        {"mgtadmin unnamed id", b(1), cMgtGetAdmin, 0x06000001, true},
        {"mgtoperdiff link", b(3), cMgtGetOperDiff, 0x03000006, true},
        {"mgtoperdiff dyn dd", b(3), cMgtGetOperDiff, 0x04000004, false},
        {"mgtoperdiff counter", b(3), cMgtGetOperDiff, 0x0500002f, false},
        {"mgtoperdiff time stamp", b(3), cMgtGetOperDiff, 0x05000030, true},
        {"objopercard model", b(6), cMgtGetOper, 0x01000004, true},
        {"objopercard unnamed id in range", b(6), cMgtGetOper, 0x01000005, false},
        {"objopercard admin", b(6), cMgtGetAdmin, 0x01000004, false},
        {"objlink event", b(9), cMgtEvent, 0x0300002d, true},
        {"objlink select 13 counts as 0", b(9), 13, 0x0300000b, true},
        {"objlink enable", b(9), cMgtEvent, 0x0300000e, false},
        {"objmsa password", b(10), cMgtSetCommit, 0x0300277a, true},
        {"objstats last", b(17), cMgtGetOperDiff, 0x0500002f, true},
        {"objstats time stamp", b(17), cMgtGetOperDiff, 0x05000030, false},
        {"objstats commit", b(17), cMgtSetCommit, 0x05000004, false},
        {"objdnld download", b(20), cMgtDnld, 0x01002718, true},
        {"objperf invalid tag", b(30), cMgtGetOper, 0x0c000002, false},
        {"objperf size", b(30), cMgtGetOper, 0x0c000003, true},
        {"objloss rd all octets", b(31), cMgtGetOper, 0x0b000015, true},
        {"objloss rd bad octets", b(31), cMgtGetOper, 0x0b000016, false},
        {"rmensk unnamed card id", b(27), cMgtGetOper, 0x0d000001, false},
        {"rmensk pm action", b(27), cMgtGetAdmin, 0x15000030, true},
        {"lga counter", s(12), cMgtGetOperDiff, 0x14000001, true},
        {"lga interval", s(12), cMgtGetOper, 0x14000021, false},
        {"lga admin", s(12), cMgtGetAdmin, 0x14000001, false},
        {"pm last counter", s(13), cMgtGetOper, 0x1500002d, true},
        {"unused low bit", s(0) | s(14), cMgtGetOper, 0x03000006, false},
        {"any of two bits", b(13) | b(9), cMgtGetOper, 0x0300000e, true},
    };
    for (const filter_case &c : cases) {
        SCOPED_TRACE(c.name);
        set_mask(c.mask);
        trace(transaction(c.select, object(c.id, 103001, u32(1))));
        // Object and head must agree: a rejected object takes the head of its transaction with it.
        EXPECT_EQ(testlog::count("Object Tlv"), c.printed ? 1 : 0);
        EXPECT_EQ(testlog::count("Transaction Tlv"), c.printed ? 1 : 0);
    }
}

TEST_F(VkrTraceTest, ErrorTextsAndConsoleTexts)
{
    // The error object prints four entries, and the object behind it still prints its six. The
    // carriage return comes out as a backslash and an r, so it cannot disturb the log line.
    lines out = trace(transaction(cMgtGetOper, error_object("bad\rport") + object(0x03000006, 103001, u32(4))));
    ASSERT_EQ(out.size(), golden_head.size() + 4 + 6);
    EXPECT_EQ(out[golden_head.size() + 1], "type            3 cTlvError\n");
    EXPECT_EQ(out[golden_head.size() + 3], "err text        bad\\rport\n");
    // An error text is cut at 255 characters, unlike the 247 of an object's text.
    out = trace(transaction(cMgtGetOper, error_object(std::string(300, 'e'))));
    EXPECT_EQ(out.back(), "err text        " + std::string(255, 'e') + "\n");

    // Console texts print whatever the mask.
    set_mask(0);
    // The console text gets through with an empty mask while the transaction after it in the same
    // message stays silent.
    EXPECT_EQ(trace(cli_string("hello") + transaction(cMgtGetOper, object(0x03000006, 103001, u32(4)))),
              lines{"dbg(1.3):\nhello\n"});
    // Console texts have a limit of their own, 4094 characters of the 5000 sent.
    EXPECT_EQ(trace(cli_string(std::string(5000, 'c'))), lines{"dbg(1.3):\n" + std::string(4094, 'c') + "\n"});
}

TEST_F(VkrTraceTest, BadLengthsEndTheDecode)
{
    const std::string stop = "unrecognized tlv type - terminating decode\n";
    const bytes link = object(0x03000006, 103001, u32(4));
    // Claims 29 + 16 = 45 bytes where 28 + 16 = 44 follow, so it ends one byte past the message.
    bytes past_message = transaction(cMgtGetOper, link);
    put_be16(past_message.data() + 2, 29 + 16);
    // 20 is less than the 28 bytes that the fixed part of a transaction takes after its length
    // field.
    bytes short_head = transaction(cMgtGetOper, {});
    put_be16(short_head.data() + 2, 20);
    // The object starts at offset 32 and its length is at 34. 13 is one more than the 12 bytes the
    // transaction still has.
    bytes object_past_trans = transaction(cMgtGetOper, link);
    put_be16(object_past_trans.data() + 32 + 2, 13);
    // A length of 4 has room for the id but not for the index; 8 is the least an object needs.
    bytes object_without_index = transaction(cMgtGetOper, link);
    put_be16(object_without_index.data() + 32 + 2, 4);
    bytes unknown_kind = transaction(cMgtGetOper, object(0x03000006, 103001, u32(4), 7) + link);
    struct length_case {
        const char *name;
        bytes message;
        // Counts the "Object Tlv" headings. Several messages have a valid transaction behind the
        // broken one, which must not be decoded once the walk has stopped.
        int objects;  // printed before the stop
    };
    const length_case cases[] = {
        {"transaction past the message", past_message, 0},
        {"transaction shorter than its head", short_head + link, 0},
        {"three stray bytes", transaction(cMgtGetOper, link) + bytes{0, 1, 0}, 1},
        {"object past its transaction", object_past_trans + transaction(cMgtGetOper, link), 0},
        {"object without id and index", object_without_index, 0},
        {"unknown object kind", unknown_kind + transaction(cMgtGetOper, link), 1},
        {"stray bytes in a transaction", transaction(cMgtGetOper, link + bytes{1, 2}), 1},
    };
    for (const length_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Decodes every shorter piece of the message too, from one byte up to all but the last.
        // Nothing is expected of the text, but the walk must come to an end and stay within a
        // vector of just that size.
        for (size_t cut = 1; cut < c.message.size(); cut++)
            trace(bytes(c.message.begin(), c.message.begin() + static_cast<long>(cut)));
        lines out = trace(c.message);
        ASSERT_FALSE(out.empty());
        // The stop message is the last entry and appears once, whichever level of the walk met the
        // bad length.
        EXPECT_EQ(out.back(), stop);
        EXPECT_EQ(testlog::count(stop), 1);
        EXPECT_EQ(testlog::count("Object Tlv"), c.objects);
    }
    // The notice obeys the mask as well, so a damaged message is silent when tracing is off.
    set_mask(0);
    EXPECT_EQ(trace(past_message), lines{});
}

// ---- through the exchange with the model ----------------------------------------------------

constexpr int32_t VKR_SLOT = vkr_kit::SLOT;

// The element keeps a pointer to this table after take_slot, so it has namespace scope like the
// fixture-independent data it is.
ElementOps vkr_decode_link_ops;

// Runs the daemon and the service-module model together, so the trace is seen where the sender and
// receiver call it.
class VkrTraceExchange : public KitTest {
protected:
    std::unique_ptr<testclock::manual> clock;
    element *s = nullptr;

    void SetUp() override
    {
        build_kit(vkr_kit::CHASSIS);
        ASSERT_FALSE(HasFatalFailure());
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        // The model is settled after the daemon has started and before the test takes the slot
        // over, so that start-up is finished when the exchange begins.
        vkr_kit::settle(sim_vkr_of_slot(vkr_kit::SLOT));
        s = slot_at(VKR_SLOT);
        ASSERT_NE(s, nullptr);
        vkr_kit::take_slot(s, &vkr_decode_link_ops);
        // The entries and the port count are written directly into the register block, for no
        // discovery fills them in here. The sender builds its request from them: four ports are
        // what makes the 16 objects expected below.
        s->flags |= ELEM_STATE_IN_PMEM;
        put_be32(s->pmem->bank + VKR_ST_ENTRIES, VKR_ENTRIES_COMMON);
        s->pmem->bank[VKR_ST_PORT_COUNT] = 4;
        // Set last, so the time stamp in the request is the clock's fixed start value and can be
        // compared as text.
        clock = std::make_unique<testclock::manual>();
        testlog::clear();
    }

    void TearDown() override
    {
        // As in SetUp's reverse order, the clock goes before the kit is taken down.
        clock.reset();
        KitTest::TearDown();
    }

    // The daemon logs at other levels too during an exchange, so these are filtered out here,
    // whereas trace() above treats them as a failure.
    lines debug_lines()
    {
        lines out;
        for (const testlog::Line &l : testlog::lines())
            if (l.level == LOG_DEBUG)
                out.push_back(l.text);
        return out;
    }
};

TEST_F(VkrTraceExchange, GetOperOfFourPortsUnderMgtoper)
{
    // The model holds 4 for the link of port 103001. The request goes out with 0 in that place, so
    // the same tag shows "invalid" when sent and "link" when it comes back.
    sim_vkr_of_slot(VKR_SLOT)->set(0x03000006, 103001, 4);
    rm_set_trace_mask(get_rm(s), b(2));
    ASSERT_EQ(vkrSendGetOper(s), 0);
    lines out = debug_lines();
    // The handshake's own debug lines follow the trace.
    ASSERT_GE(out.size(), 10u + 16 * 6);
    EXPECT_EQ(testlog::count("Object Tlv (Tx)"), 16);
    EXPECT_EQ(out[0], "Transaction Tlv (Tx)##########\n");
    EXPECT_EQ(out[1], "type            1 cTlvMgtTrans\n");
    // 28 + 16 * 16 = 284, which is 011c.
    EXPECT_EQ(out[2], "len             011c\n");
    EXPECT_EQ(out[3], "select          00000002 cMgtGetOper\n");
    EXPECT_EQ(out[4], "timestamp       7301444403200000000\n");  // the manual clock's start
    EXPECT_EQ(out[5], "version         0001\n");
    EXPECT_EQ(out[8], "error code      00000000 cErrNone(0000)\n\n");
    EXPECT_EQ(out[9], " \n");
    const lines first = {"Object Tlv (Tx) ----------\n", "type            2 cTlvObject\n",
                         "len             000c\n",      "tag             03000006 PortLink\n",
                         "index           103001\n",    "value           00000000 invalid\n"};
    EXPECT_EQ(lines(out.begin() + 10, out.begin() + 16), first);

    // The module's answer comes back through the receiver.
    testlog::clear();
    // The event message goes out before the receiver is called. The mask is still b(2), so one
    // received head with the value 4 in it shows that the GetOper answer arrived and was traced.
    ASSERT_EQ(vkrSendEventMsg(s), 0);
    uint8_t answer[VKR_MSG_MAX];
    ASSERT_GT(vkrReceiveMsg(s, answer), 0);
    EXPECT_EQ(testlog::count("Transaction Tlv (Rx)"), 1);
    EXPECT_EQ(testlog::count("value           00000004 link\n"), 1);

    // Tracing must not be needed for the exchange: with an empty mask the request still succeeds
    // and leaves no transaction in the log.
    rm_set_trace_mask(get_rm(s), 0);
    testlog::clear();
    ASSERT_EQ(vkrSendGetOper(s), 0);
    EXPECT_EQ(testlog::count("Transaction Tlv"), 0);
}

}  // namespace
