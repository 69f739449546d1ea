// The passive module drivers against EEPROM images in the kit: the checks of
// the plug-in, the virtual slots of a wide module, the ports of each slot,
// the model text and the compatible modules' layout.
#include "passive_kit.h"
#include "sbtd/slots/optical/vx520_passive_layout.h"
#include "testlog.h"

#include "libhearth/byteorder.h"
#include "libtagtree/mib_octet.h"
#include "simhw/slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Three slots: two trunk ports in position 1, four channels in position 2,
// channels and a service channel in the physical position 3.
const char *const three_slots = R"(
[module]
name = PASV3
slotcount = 3
[slot]
index = 1
snmptype = 601
[port]
index = 1-2
portcode = 184
[slot]
index = 2
snmptype = 602
[port]
index = 3-6
portcode = 321,322,323,324
[slot]
index = 3
snmptype = 603
[port]
index = 7-8
portcode = 330,185
)";

// The fixture adds no state of its own. The helpers used below, such as start_passive, slot_at,
// model_of and code_of, come from PassiveKitTest or the kit header.
class PassiveWide : public PassiveKitTest {};

// A three-wide module puts its first two positions into the two slots to its left, and slot 2 has
// one. The refusal has to come before anything is placed, so slot 1 stays null. For slot 2 itself
// the test takes either no element or one without the plugged flag.
TEST_F(PassiveWide, ThreeSlotsInSlotTwoAreRefusedWithTheFitText)
{
    testlog::clear();
    start_passive({{2, passive_image(three_slots)}});
    element *s = slot_at(2);
    EXPECT_TRUE(s == nullptr || !(s->flags & ELEM_PLUGGED_IN));
    EXPECT_EQ(slot_at(1), nullptr);
    EXPECT_TRUE(testlog::contains(": I can't fit 3 slots to my left!"));
}

// Positions count from the left and the module sits in the last one, so in slot 3 position 1 lands
// in slot 1, position 2 in slot 2 and position 3 in slot 3. The virtual slots carry 100521, the
// physical slot 521, and portmap_variant holds the position.
TEST_F(PassiveWide, ThreeSlotsInSlotThreePlaceTwoVirtualSlotsWithTheirPorts)
{
    start_passive({{3, passive_image(three_slots)}});
    struct {
        int32_t slot, idc, variant, ports, type;
        std::vector<int32_t> codes;
    } cases[] = {
        {1, 100521, 1, 2, 601, {184, 184}},
        {2, 100521, 2, 4, 602, {321, 322, 323, 324}},
        {3, 521, 3, 2, 603, {330, 185}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE("slot " + std::to_string(k.slot));
        element *s = slot_at(k.slot);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->flags & ELEM_PLUGGED_IN);
        EXPECT_EQ(element_idc(s), k.idc);
        EXPECT_EQ(to_slot(s)->portmap_variant, k.variant);
        EXPECT_EQ(s->nmaxchildren, k.ports);
        int32_t type = 0;
        to_slot(s)->slot_ops->getType(s, &type);
        EXPECT_EQ(type, k.type);
        // module_type is 601, the type of position 1, in each of the three slots, while getType
        // above answers the slot's own type: 601, 602 and 603.
        EXPECT_EQ(to_slot(s)->module_type, 601);
        EXPECT_EQ(model_of(k.slot), "VX520PASV3");
        // Ports are numbered from 1 again in each slot. Image port 3 with code 321 is port 1 of
        // slot 2, and image port 8 with code 185 is port 2 of slot 3.
        for (size_t p = 0; p < k.codes.size(); p++)
            EXPECT_EQ(code_of(k.slot, static_cast<int32_t>(p + 1)), k.codes[p]) << "port " << p + 1;
    }
    // The text follows the port code: 184 gives Trunk, 185 Service Channel, and the channel code
    // 330 an empty text.
    EXPECT_EQ(description_of(1, 1), "Trunk");
    EXPECT_EQ(description_of(3, 2), "Service Channel");
    EXPECT_EQ(description_of(3, 1), "");

    // The shared image is the module's own: the slots keep their entries
    // apart from it.
    EXPECT_EQ(slot_at(1)->eeprom[PASSIVE_OFF_PORTS_SMALL + 2], 0x10);

    // The read-only copy the callers read answers the same from its own
    // copy of each slot's entries.
    publish_copy();
    // The element is looked up in ro_tree by its location, because a pointer from slot_at would
    // lead back to the poller's own tree. Port 4 of slot 2 is the last of the four channels, hence
    // code 324.
    location loc;
    calc_element_loc(&loc, slot_at(2), ELEMENT_PORT, 4, 0);
    element *copied = GetElementAt(ro_tree, &loc);
    ASSERT_NE(copied, nullptr);
    int32_t code = 0;
    to_port(copied)->port_ops->getPortCode(copied, &code);
    EXPECT_EQ(code, 324);

    std::string error;
    // Pulling the physical module in slot 3 has to take both virtual slots with it. An element may
    // remain in a slot, but not with either of the module's two idc values.
    ASSERT_EQ(sim_slot_empty(3, &error), 0) << error;
    poll_system();
    for (int32_t s : {1, 2, 3}) {
        SCOPED_TRACE("slot " + std::to_string(s));
        element *e = slot_at(s);
        EXPECT_TRUE(e == nullptr || (element_idc(e) != 100521 && element_idc(e) != 521));
    }
}

TEST_F(PassiveWide, PortsTakeTheConnectorAndMediumOfTheirCodeBelowTheChannels)
{
    start_passive({{1, passive_image("[module]\nname=P\n[slot]\nindex=1\nsnmptype=5\n[port]\nindex=1\nportcode=184\n"
                                     "[port]\nindex=2\nportcode=330\nconnector_type=9\nmedium=2\n"
                                     "[port]\nindex=3\nportcode=250\n")}});
    // Ports 1 and 3 name no connector or medium in their image text, port 2 does. The channel code
    // 330 therefore has to answer the 9 and 2 of the image, and the other two the values of a
    // catalogue row.
    struct {
        int32_t port, code, connector, medium;
    } cases[] = {
        {1, 184, 6, 1},    // LC from the catalogue row
        {2, 330, 9, 2},    // a channel keeps what the module says
        {3, 250, 1, 1},    // an unknown code: the catalogue's fallback row
    };
    for (const auto &k : cases) {
        SCOPED_TRACE("port " + std::to_string(k.port));
        EXPECT_EQ(code_of(1, k.port), k.code);
        EXPECT_EQ(port_value(1, k.port, &PortOps::getConnector), k.connector);
        EXPECT_EQ(port_value(1, k.port, &PortOps::getMedium), k.medium);
    }
    // The std::string on the right makes this a comparison of text; two plain char pointers would
    // be compared by address.
    EXPECT_EQ(port_of(1, 3)->model_name, std::string("unknown"));
    EXPECT_TRUE(testlog::contains("port 3 has unknown port code 250"));
}

// The model text is the five characters VX520 followed by the name. An eleven-character name
// brings it to exactly sixteen.
TEST_F(PassiveWide, TheModelTextIsBoundedByTheBufferAndSixteenCharacters)
{
    std::vector<uint8_t> eep = passive_image("[module]\nname=ABCDEFGHIJK\n[slot]\nindex=1\nsnmptype=5\n"
                                             "[port]\nindex=1\nportcode=184\n");
    eep[PASSIVE_OFF_SLOTCOUNT] = 1;
    start_passive({{1, eep}});
    // The name fills its eleven bytes without a terminator.
    EXPECT_EQ(model_of(1), "VX520ABCDEFGHIJK");
    // The second argument is the buffer size, terminator included: 9 leaves eight characters,
    // VX520 and ABC, and 6 leaves just the prefix.
    EXPECT_EQ(model_of(1, 9), "VX520ABC");
    EXPECT_EQ(model_of(1, 6), "VX520");
    // The serial number and the length below start with values that would be wrong answers, so the
    // empty results show that the getters wrote them and did not merely return 0.
    char serial[13] = "#";
    element *s = slot_at(1);
    EXPECT_EQ(to_slot(s)->slot_ops->getSerialNum(s, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "");
    // The octets follow the MIB_OctetString header in memory, so the block is the header plus six
    // bytes, matching max_len, and is aligned for the struct it is cast to.
    alignas(MIB_OctetString) uint8_t block[sizeof(MIB_OctetString) + 6] = {};
    MIB_OctetString *value = reinterpret_cast<MIB_OctetString *>(block);
    value->max_len = 6;
    value->cur_len = 99;
    EXPECT_EQ(to_slot(s)->slot_ops->getMacAddress(s, value, 0), 0);
    EXPECT_EQ(value->cur_len, 0u);
}

// Images a module might carry that are not what the layout allows: each is
// refused or cut with a line, and the daemon goes on.
TEST_F(PassiveWide, BadImagesAreRefusedOrCutWithALine)
{
    std::vector<uint8_t> bad_sum = passive_image(
        "[module]\nslotcount=1\n[slot]\nindex=1\nsnmptype=5\n[port]\nindex=1-40\nportcode=184\n");
    // The bit is flipped after passive_image has built the image, so the stored sum no longer
    // matches the bytes.
    bad_sum[30] ^= 1;
    // The sum stands right behind the last port entry, so its place moves with the port count,
    // here 40 entries. It covers the bytes before it, added up in 16 bits with the overflow
    // dropped, and is stored big-endian.
    size_t sum_at = PASSIVE_OFF_PORTS_SMALL + PASSIVE_PORT_ENTRY * 40;
    uint16_t sum = 0;
    for (size_t i = 0; i < sum_at; i++)
        sum = static_cast<uint16_t>(sum + bad_sum[i]);
    char sum_text[64];
    // The line names the stored sum first and the computed one second. Both are worked out here
    // from the image, so the expected text follows any change to its contents.
    snprintf(sum_text, sizeof sum_text, "passive eeprom checksum failed! %02x!=%02x", get_be16(&bad_sum[sum_at]), sum);

    // 77 entries: the last and the sum would lie past the image.
    std::vector<uint8_t> past_end = passive_image(
        "[module]\nslotcount=1\n[slot]\nindex=1\nsnmptype=5\n[port]\nindex=1-20\nportcode=184\n");
    past_end[PASSIVE_OFF_PORTCOUNT_SMALL] = 77;

    std::vector<uint8_t> zero_type = passive_image(three_slots);
    // The types are two bytes each, so an offset of 2 reaches the type of position 2, which is the
    // ModuleSlot named in the expected line.
    put_be16(&zero_type[PASSIVE_OFF_SNMPTYPE + 2], 0);

    std::vector<uint8_t> seventeen = passive_image(
        "[module]\nslotcount=1\n[slot]\nindex=1\nsnmptype=5\n[port]\nindex=1\nportcode=184\n");
    seventeen[PASSIVE_OFF_SLOTCOUNT] = 17;

    testlog::clear();
    // The four images go in together, so one refusal must not keep the others from being looked
    // at. The module in slot 4 would have used slots 2 and 3 for its first two positions, which is
    // why slot 3 is checked at the end.
    start_passive({{2, bad_sum}, {4, zero_type}, {13, past_end}, {15, seventeen}});
    struct {
        int32_t slot;
        bool plugged;
        std::string line;
    } cases[] = {
        {2, false, sum_text},
        {4, false, "passive eeprom has no slot type for ModuleSlot 2"},
        {13, false, "passive eeprom has no room for its checksum"},
        {15, false, "I can't fit 17 slots to my left!"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE("slot " + std::to_string(k.slot));
        element *s = slot_at(k.slot);
        // A missing element counts as not plugged in, the same as an element without the flag.
        EXPECT_EQ(s != nullptr && (s->flags & ELEM_PLUGGED_IN), k.plugged);
        EXPECT_TRUE(testlog::contains(k.line)) << k.line;
    }
    // Nothing was placed to the left of the refused wide module.
    EXPECT_EQ(slot_at(3), nullptr);
}

// The sum check refuses such an image first; the selection still reads
// only entries inside it.
TEST(PassiveLayout, EntriesPastTheImageAreNotRead)
{
    std::vector<uint8_t> eep(PASSIVE_EEP_SIZE, 0);
    eep[PASSIVE_OFF_SLOTCOUNT] = 1;
    eep[PASSIVE_OFF_PORTCOUNT_SMALL] = 255;
    // The third byte of each entry gets 0x10, the value the three-slot test finds in an entry of
    // position 1. The entries up to the end of the image then count for the position asked for,
    // and the result is the number that fits.
    for (size_t at = PASSIVE_OFF_PORTS_SMALL + 2; at < PASSIVE_EEP_SIZE; at += PASSIVE_PORT_ENTRY)
        eep[at] = 0x10;
    uint8_t out[PASSIVE_ENTRIES_BYTES];
    testlog::clear();
    EXPECT_EQ(passive_select_ports(eep.data(), 1, out, "M", "N", "1.2"), 76);
    EXPECT_TRUE(testlog::contains("1.2: passive eeprom port count 255 runs past the eeprom; 76 ports used"));
    // With five slots the count is set in the field of the large layout. It claims 69 entries,
    // just one more than the 68 expected back, so the limit is tested at its edge.
    eep[PASSIVE_OFF_SLOTCOUNT] = 5;
    eep[PASSIVE_OFF_PORTCOUNT_LARGE] = 69;
    EXPECT_EQ(passive_select_ports(eep.data(), 1, out, "M", "N", "1.2"), 68);
}

// The module sits in slot 5 and is two wide, so position 2 without ports is the physical slot and
// position 1 with its one port is slot 4. The lack of ports is logged but does not keep the module
// out.
TEST_F(PassiveWide, APositionWithoutPortsGetsNoneAndALine)
{
    std::vector<uint8_t> eep = passive_image(
        "[module]\nname=P\nslotcount=2\n[slot]\nindex=1\nsnmptype=7\n[port]\nindex=1\nportcode=184\n"
        "[slot]\nindex=2\nsnmptype=8\n");
    testlog::clear();
    start_passive({{5, eep}});
    ASSERT_NE(slot_at(5), nullptr);
    EXPECT_EQ(slot_at(5)->nmaxchildren, 0);
    EXPECT_EQ(slot_at(4)->nmaxchildren, 1);
    EXPECT_TRUE(testlog::contains("VX520-GEN-PASV (") &&
                testlog::contains("corrupted eeprom - can't find any ports for ModuleSlot 2"));
}

TEST_F(PassiveWide, CompatibleModulesGetTheLayoutFromTheCatalogue)
{
    // These images carry just a pair of numbers. The name, slot count, type and port entries read
    // from the EEPROM bytes below have to be filled in by the driver.
    start_passive({{1, passive_id_image(332, 167)}, {2, passive_id_image(301, 160)}});
    element *s = slot_at(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(s->eeprom + PASSIVE_OFF_NAME)), "MUXFROL16");
    EXPECT_EQ(model_of(1), "VX520MUXFROL16");
    EXPECT_EQ(s->eeprom[PASSIVE_OFF_SLOTCOUNT], 1);
    EXPECT_EQ(get_be16(s->eeprom + PASSIVE_OFF_SNMPTYPE), 332);
    EXPECT_EQ(s->eeprom[PASSIVE_OFF_PORTCOUNT_SMALL], 17);
    ASSERT_EQ(s->nmaxchildren, 17);
    // The codes run on without a gap over both loops: port 1 has 167, port 8 has 174, port 9 has
    // 175 and port 16 has 182. Port 17 breaks the row with 198.
    for (int32_t p = 1; p <= 8; p++)
        EXPECT_EQ(code_of(1, p), 166 + p) << "port " << p;
    for (int32_t p = 9; p <= 16; p++)
        EXPECT_EQ(code_of(1, p), 175 + p - 9) << "port " << p;
    EXPECT_EQ(code_of(1, 17), 198);
    EXPECT_EQ(port_value(1, 9, &PortOps::getConnector), 17);
    int32_t type = 0;
    to_slot(s)->slot_ops->getType(s, &type);
    EXPECT_EQ(type, 332);

    ASSERT_EQ(slot_at(2)->nmaxchildren, 9);
    EXPECT_EQ(code_of(2, 1), 160);
    EXPECT_EQ(code_of(2, 8), 184);
    EXPECT_EQ(code_of(2, 9), 185);
    EXPECT_EQ(description_of(2, 8), "Trunk");
    EXPECT_EQ(description_of(2, 9), "Service Channel");
}

}  // namespace
