// The passive-module image builder on descriptions read through fmemopen,
// and the image checksum.
#include "sbtd/firmware/passive-eeprom.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

using eep_t = std::array<uint8_t, PASSIVE_EEP_SIZE>;

struct built {
    int rc;
    eep_t eep;
    std::string err;
};

// The text reaches the builder through a stream over copy, so copy must outlive the stream; it
// does, as fclose comes before the return. The size passed leaves out the string's terminator, so
// a description without a final newline ends right after its last character.
built build(const std::string &text)
{
    // Zeroing the image first means that a byte the builder leaves alone compares as 0 instead of
    // as stack noise.
    built b{};
    std::string copy = text;
    FILE *f = fmemopen(copy.data(), copy.size(), "r");
    if (!f)  // an empty buffer: read an empty stream instead
        f = fopen("/dev/null", "r");
    // Capturing starts just before the call and ends just after it, so err holds what the builder
    // printed to stderr and nothing from gtest's own failure messages.
    testing::internal::CaptureStderr();
    b.rc = passive_build_eep(f, b.eep.data());
    b.err = testing::internal::GetCapturedStderr();
    fclose(f);
    return b;
}

// Reads a word with its high byte first: bytes 0x02 and 0x01 give 0x0201, or 513. Nothing checks
// the index, so at + 1 must lie inside the image.
uint16_t be16(const eep_t &e, size_t at)
{
    return static_cast<uint16_t>(e[at] << 8 | e[at + 1]);
}

// A single port code next to a range of ports goes to all of them, so these 40 ports share code 5.
const std::string forty = "[module]\nslotcount=2\nportcount=40\n[slot]\nindex=1\n[port]\nindex=1-40\nportcode=5\n";

TEST(PassiveEeprom, AnEmptyDescriptionGivesTheDefaults)
{
    built b = build("");
    EXPECT_EQ(0, b.rc);
    // Bytes 0 and 4 are the low and high halves of the idc value, so the default reads as 0x0209.
    EXPECT_EQ(9, b.eep[0]);
    EXPECT_EQ(2, b.eep[4]);
    EXPECT_EQ(0, b.eep[16]);
    // A result of 1 means that the image has no checksum; 0 is a match and -1 a mismatch or a
    // place outside the image. Null is accepted for both outputs here.
    EXPECT_EQ(1, passive_get_checksum(b.eep.data(), nullptr, nullptr));
    EXPECT_EQ("", b.err);
}

TEST(PassiveEeprom, FortyPortsCarryAChecksum)
{
    built b = build(forty);
    ASSERT_EQ(0, b.rc) << b.err;
    EXPECT_EQ(0x28, b.eep[25]);
    // Port records are three bytes each from byte 26. The first two hold the connector shifted
    // left by 10, or'ed with the port code; the third holds the slot index in its high four bits
    // and the medium in the low ones. Code 5 in slot 1 therefore gives 00 05 10.
    for (int p = 0; p < 40; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(0x00, b.eep[26 + 3 * p]);
        EXPECT_EQ(0x05, b.eep[26 + 3 * p + 1]);
        EXPECT_EQ(0x10, b.eep[26 + 3 * p + 2]);
    }
    uint16_t sum = 0;
    // The checksum follows the last record, at 26 + 3 * 40 = 146, and adds up the bytes before it.
    // At most 146 * 255 = 37230, the sum cannot overflow 16 bits.
    for (int i = 0; i < 146; i++)
        sum = static_cast<uint16_t>(sum + b.eep[i]);
    EXPECT_EQ(sum, be16(b.eep, 146));
    uint16_t stored = 0, computed = 0;
    EXPECT_EQ(0, passive_get_checksum(b.eep.data(), &stored, &computed));
    EXPECT_EQ(sum, stored);
    EXPECT_EQ(sum, computed);

    // Byte 30 is the low half of port 2's code word. Flipping its lowest bit turns 5 into 4, so
    // the computed sum falls by one while the stored one stays.
    b.eep[30] ^= 1;
    EXPECT_EQ(-1, passive_get_checksum(b.eep.data(), &stored, &computed));
    EXPECT_NE(stored, computed);
}

// The 34 records end at 26 + 3 * 34 = 128, the largest size here that goes without a checksum; one
// more port moves the end to 131, where one is expected. With no portcount given, the count in
// byte 25 comes from the highest port index.
TEST(PassiveEeprom, ThirtyFourPortsFitWithoutAChecksum)
{
    built b = build("[module]\nslotcount=2\n[slot]\nindex=1\n[port]\nindex=1-34\nportcode=5\n");
    ASSERT_EQ(0, b.rc) << b.err;
    EXPECT_EQ(34, b.eep[25]);
    EXPECT_EQ(0, be16(b.eep, 128));
    EXPECT_EQ(1, passive_get_checksum(b.eep.data(), nullptr, nullptr));
}

TEST(PassiveEeprom, KeysOfEachSection)
{
    built b = build("# a passive module\n"
                    "name = ignored before any section\n"
                    "[module]\n"
                    "NAME = OADM 8 ch long name\n"
                    "rev=3\n"
                    "idc=66049\n"   // 0x10201: cut to 16 bits
                    "color=1\n"
                    "portcode=7,9\n"
                    "slotcount=257\n"  // taken as 1
                    "[slot]\n"
                    "index=2\n"
                    "snmptype=513\n"
                    "[port]\n"
                    "index=2,4\n"
                    "portcode=700,5\n"
                    "connector_type=65\n"
                    "medium=3 # fibre\n"
                    "[port]\n"
                    "index=3");  // a last line without its end
    ASSERT_EQ(0, b.rc) << b.err;
    // Blanks are dropped and the rest is cut to 11 characters, which fill bytes 5 to 15 right up
    // to the slot count in byte 16, leaving no terminator.
    EXPECT_EQ("OADM8chlong", std::string(b.eep.begin() + 5, b.eep.begin() + 16));
    EXPECT_EQ(3, b.eep[3]);
    // The idc keeps 0x0201 after the cut: 0x01 lands in byte 0 and 0x02 in byte 4, which it shares
    // with the color flag 0x80.
    EXPECT_EQ(0x01, b.eep[0]);
    EXPECT_EQ(0x80 | 0x02, b.eep[4]);
    EXPECT_EQ(7, b.eep[1]);
    EXPECT_EQ(9, b.eep[2]);
    EXPECT_EQ(2, b.eep[16]);  // raised by the slot index
    // Slot types are two-byte words from byte 17, so slot 2 is at 17 + 2 = 19.
    EXPECT_EQ(513, be16(b.eep, 19));
    // The count is the highest port described, so it includes port 1, which no section mentions.
    EXPECT_EQ(4, b.eep[25]);
    // Lists pair up by position: ports 2,4 with codes 700,5. Port 2's record starts at 26 + 3 =
    // 29, while the one connector and medium go to both ports.
    EXPECT_EQ(1 << 10 | 700, be16(b.eep, 29));  // port 2: connector 65 & 63
    EXPECT_EQ(0x23, b.eep[31]);
    EXPECT_EQ(1 << 10 | 5, be16(b.eep, 35));    // port 4
    EXPECT_EQ(0x20, b.eep[34]);                 // port 3: slot only
}

TEST(PassiveEeprom, ErrorsNameTheirLine)
{
    const std::string slot = "[module]\nslotcount=2\n[slot]\nindex=1\n[port]\n";  // port keys from line 6
    // The port limits follow from the layout: up to 4 slots, records start at byte 26 and 76 of
    // them end at 254; above 4 slots they start at 50 and 68 end at 254 too. A range's length is
    // checked before its values, so 1-80 is too long, while 10-80, with 71 items, fails on the
    // value 80. The "already set" messages count ports from 0.
    struct {
        const char *name;
        std::string text;
        const char *err;
    } cases[] = {
        {"a code short", slot + "index=1,2,3\nportcode=7,8\n",
         "line 7: No portcode for port 3! Last valid portcode was 8\n"},
        {"a port short", slot + "index=1,2,3\nportcode=7,8,9,10\n",
         "line 7: No port for portcode 10! Last valid port was 3\n"},
        {"a falling range", slot + "index=5-2\n", "line 6: bad range in \"5-2\"\n"},
        {"a range of one", slot + "index=3-3\n", "line 6: bad range in \"3-3\"\n"},
        {"a second dash", slot + "index=1-2-3\n", "line 6: bad range in \"1-2-3\" near \"2-3\"\n"},
        {"a leading dash", slot + "index=-3\n", "line 6: bad range in \"-3\"\n"},
        {"range and list", slot + "index=1-2,3\n", "line 6: can't specify a range AND a list\n"},
        {"a range too long", slot + "index=1-80\n", "line 6: list too long in \"1-80\"\n"},
        {"a range out of range", slot + "index=10-80\n", "line 6: list value out of range in \"10-80\" (80>76)\n"},
        {"a list item of 0", slot + "index=1,0\n", "line 6: bad list item 0 in \"0\"\n"},
        {"a port code twice", slot + "index=1\nportcode=5\nportcode=6\n", "line 8: port 0 type already set to 5!\n"},
        {"a connector twice", slot + "index=2\nconnector_type=1\nconnector_type=1\n",
         "line 8: port 1 connector already set to 1!\n"},
        {"a medium twice", slot + "index=2\nmedium=1\nmedium=2\n", "line 8: port 1 medium already set to 1!\n"},
        {"a code without ports", slot + "portcode=5\n",
         "line 6: port index unknown. Specify an \"index\" before a \"portcode\"\n"},
        {"ports without a slot", "[port]\nindex=1\n",
         "line 2: slot index unknown. Specify a [slot] section \"index\" before a [port] section\n"},
        {"a type without a slot index", "[slot]\nsnmptype=5\n",
         "line 2: slot index unknown. Specify an \"index\" before a \"snmptype\"\n"},
        {"a slot index list", "[slot]\nindex=1,2\n", "line 2: no ranges or lists allowed in a slot index\n"},
        {"a slot index twice", "[slot]\nindex=1\nindex=2\n", "line 3: slot index already specified\n"},
        {"a slot index of 16", "[slot]\nindex=16\n", "line 2: slot index 16 out of range\n"},
        {"slot count 0", "[module]\nslotcount=0\n", "line 2: slotcount is invalid number (found 0)\n"},
        {"slot count 17", "[module]\nslotcount=17\n", "line 2: slotcount is more than 16 (it is 17)\n"},
        {"port count first", "[module]\nportcount=4\n", "line 2: specify slotcount in previous line \"portcount\"\n"},
        {"port count 77", "[module]\nslotcount=4\nportcount=77\n", "line 3: portcount is more than 76 (it is 77)\n"},
        {"port count 69 of six slots", "[module]\nslotcount=6\nportcount=69\n",
         "line 3: portcount is more than 68 (it is 69)\n"},
        {"port 69 of six slots", "[module]\nslotcount=6\n[slot]\nindex=1\n[port]\nindex=69\n",
         "line 6: portcount is more than 68 (found port 69)\n"},
        {"module not first", "[slot]\n[module]\n",
         "line 2: invalid [module] section location - can only be at start of file\n"},
        {"port after module", "[module]\n[port]\n",
         "line 2: invalid [port] section location - can't follow [module] section\n"},
        {"an unknown key", "[module]\nwidth=3\n", "line 2: unknown key \"width\"\n"},
        {"a capital section", "[Module]\n", ""},
        {"a header without end", "[slot\n", ""},
        // A single number is taken without a range check; what it addresses is checked.
        // Broke: single numbers were range-checked like list items, hiding the found-port text.
        {"port 77 of four slots", "[module]\nslotcount=4\n[slot]\nindex=1\n[port]\nindex=77\n",
         "line 6: portcount is more than 76 (found port 77)\n"},
        {"a port that wraps below zero", slot + "index=4294967295\n", "line 6: bad list item -1 in \"4294967295\"\n"},
        {"a port code of 5000", slot + "index=1\nportcode=5000\n", "line 7: bad list item 5000 in \"5000\"\n"},
        {"a port code that wraps below zero", slot + "index=1\nportcode=4294967295\n",
         "line 7: bad list item -1 in \"4294967295\"\n"},
        {"a list code of 5000", slot + "index=1,2\nportcode=7,5000\n", "line 7: bad list item 5000 in \"5000\"\n"},
        // Broke: the large layout read the small one's ports and put its checksum past the image.
        {"the layout changed under described ports",
         "[module]\nslotcount=4\n[slot]\nindex=1\n[port]\nindex=1-40\n[slot]\nindex=6\n",
         "line 8: slot index 6 needs the layout of more than 4 slots, but ports were described before\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        built b = build(c.text);
        EXPECT_EQ(-1, b.rc);
        // The whole of stderr is compared, so a second message would fail the case. An empty err
        // means the description is refused without a message.
        EXPECT_EQ(c.err, b.err);
    }
}

TEST(PassiveEeprom, SingleNumbersAreTakenWithoutARangeCheck)
{
    const std::string slot = "[module]\nslotcount=2\n[slot]\nindex=1\n[port]\n";
    // Byte 28 ends port 1's record and holds slot 1 as 1 << 4, which shows that 2^32 + 1 was cut
    // to its low 32 bits. For port 0 the count in byte 25 stays 0.
    struct {
        const char *name;
        std::string text;
        size_t at;  // an image byte the number set
        uint8_t value;
    } cases[] = {
        {"a module code of 300 keeps its low byte", "[module]\nportcode=300\n", 1, 300 & 0xFF},
        {"port 2^32 + 1 reads as port 1", slot + "index=4294967297\n", 28, 1 << 4},
        {"port 0 describes no port", slot + "index=0\n", 25, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        built b = build(c.text);
        ASSERT_EQ(0, b.rc) << b.err;
        EXPECT_EQ(c.value, b.eep[c.at]);
    }
}

TEST(PassiveEeprom, LongLinesAreReadInPieces)
{
    // 80 characters then "index=1": the second piece is a line of its own.
    std::string filler = "#" + std::string(79, 'c');
    // The filler fills the first piece exactly, and its # does not carry over to the second. Had
    // index=1 been taken as part of the comment, snmptype would fail for want of a slot index.
    built b = build("[slot]\n" + filler + "index=1\nsnmptype=9\n");
    ASSERT_EQ(0, b.rc) << b.err;
    EXPECT_EQ(9, be16(b.eep, 17));
    b = build("[slot]\n" + filler + "index=1\nindex=2\n");
    EXPECT_EQ("line 4: slot index already specified\n", b.err);  // the piece counted as line 3
}

// Sets the count bytes by hand to reach sizes the builder refuses. More than 4 slots in byte 16
// moves the port count from byte 25 to byte 49.
TEST(PassiveEeprom, ChecksumPlaceOutsideTheImage)
{
    eep_t e{};
    e[16] = 6;
    e[49] = 69;  // 50 + 3 * 69 = 257
    // Starting both at 1 lets the last checks show that the call really wrote 0 and 39.
    uint16_t stored = 1, sum = 1;
    EXPECT_EQ(-1, passive_get_checksum(e.data(), &stored, &sum));
    // 50 + 3 * 26 = 128, the same end as 34 ports in the small layout, so again no checksum is
    // expected.
    e[49] = 26;
    EXPECT_EQ(1, passive_get_checksum(e.data(), &stored, &sum));
    // Byte 49 lies below 131 and would be added to the sum in the small layout, so it is cleared
    // first.
    e[49] = 0;
    e[16] = 4;
    e[25] = 35;  // the checksum at 131
    EXPECT_EQ(-1, passive_get_checksum(e.data(), &stored, &sum));
    EXPECT_EQ(0, stored);
    EXPECT_EQ(39, sum);  // 4 + 35
}

}  // namespace
