// The EEPROM TLV image: fixed fields, items added and read back, damaged
// areas, and the dump's exact text.
#include "sbtd/firmware/tlv-eeprom.h"

#include "libhearth/hearth.h"
#include "libhearth/tests/scratch_dir.h"
#include "simhw/chassis.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using image_t = std::array<uint8_t, TLV_IMAGE_SIZE>;

// An image as an erased chip holds it, every byte 0xFF. The walk takes such bytes after the last
// item as the end of the list.
image_t erased()
{
    image_t img;
    img.fill(0xFF);
    return img;
}

std::string dump(const image_t &img)
{
    sbuf sb;
    eeprom_dump_tlv(&sb, img.data());
    // The buffer may still be null if nothing was printed. The text is copied before sbfree
    // releases it.
    std::string s = sb.buf ? sb.buf : "";
    sbfree(&sb);
    return s;
}

std::string bytes_at(const image_t &img, size_t at, size_t n)
{
    std::string s;
    // Room for a blank, two digits and the NUL.
    char hex[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(hex, sizeof hex, i ? " %02X" : "%02X", img[at + i]);
        s += hex;
    }
    return s;
}

class TlvEeprom : public testing::Test {
protected:
    // The log is shared by the whole test program, so it is cleared to keep an earlier test's
    // message from satisfying a check.
    void SetUp() override { testlog::clear(); }
};

TEST_F(TlvEeprom, AnErasedImageHasNothing)
{
    image_t img = erased();
    uint8_t out[16];
    // Index 0 of the MAC and serial tags means the fixed fields ahead of the item list; higher
    // indexes are looked up in the list. Both answer 0 when nothing is stored.
    EXPECT_EQ(0, eeprom_get_item(img.data(), TLV_TAG_MAC, 0, out, 6));
    EXPECT_EQ(0, eeprom_get_item(img.data(), TLV_TAG_MAC, 1, out, 6));
    EXPECT_EQ(0, eeprom_get_item(img.data(), TLV_TAG_SERIAL, 0, out, sizeof out));
    const char *v = eeprom_get_tlv_value(img.data(), TLV_TAG_MODEL, 0);
    // A missing text gives an empty string and not null, so callers can print it without a check.
    ASSERT_NE(nullptr, v);
    EXPECT_STREQ("", v);
    EXPECT_EQ("  MAC: ff-ff-ff-ff-ff-ff\n"
              "  Serial Number: (raw) [ff ff ff ff ff ff ff ff ff ff ff ff ]\n",
              dump(img));
}

TEST_F(TlvEeprom, AddsTextItemsBackToBack)
{
    image_t img = erased();
    // The last argument is the most the text may take with its NUL, not its length; the result, 4,
    // is what was stored.
    EXPECT_EQ(4, eeprom_add_item(img.data(), TLV_TAG_MODEL, 0, "ABC", 51));
    // An item is a sum, a tag, a length and the value. The sum is the low byte of all that follows
    // it: 03 + 04 + 41 + 42 + 43 + 00 = CD in hex.
    EXPECT_EQ("CD 03 04 41 42 43 00", bytes_at(img, 26, 7));
    EXPECT_EQ("01 23", bytes_at(img, 24, 2));
    EXPECT_EQ(0xFF, img[33]);  // the erased byte after the item ends the list

    image_t before = img;
    // The same tag and index cannot be added twice; an existing item is neither replaced nor
    // changed.
    EXPECT_EQ(-1, eeprom_add_item(img.data(), TLV_TAG_MODEL, 0, "XYZ", 51));
    EXPECT_TRUE(testlog::contains("eeprom_add_tlv: 3,0 already exists\n"));
    EXPECT_EQ(before, img);

    EXPECT_EQ(3, eeprom_add_item(img.data(), TLV_TAG_MODEL, 1, "DE", 21));
    // No index is stored with an item. It is counted from the order of items with the same tag, so
    // this second model text becomes index 1.
    EXPECT_EQ("8F 03 03 44 45 00", bytes_at(img, 33, 6));
    EXPECT_STREQ("ABC", eeprom_get_tlv_value(img.data(), TLV_TAG_MODEL, 0));
    EXPECT_STREQ("DE", eeprom_get_tlv_value(img.data(), TLV_TAG_MODEL, 1));

    // Cut to a small buffer, still answering the full length.
    char small[3];
    EXPECT_EQ(4, eeprom_get_item(img.data(), TLV_TAG_MODEL, 0, small, sizeof small));
    EXPECT_STREQ("AB", small);
}

// The stop leaves its crash file in a scratch folder.
class TlvEepromDeath : public ScratchDir {};

TEST_F(TlvEepromDeath, ATextLongerThanItsAllowanceStops)
{
    image_t img = erased();
    // The text needs 7 bytes with its NUL and is allowed 4. An item's text is not cut to fit: a
    // mismatch between text and allowance is a caller's error and stops the program.
    EXPECT_DEATH(eeprom_add_item(img.data(), TLV_TAG_ASSEMBLY, 0, "ABCDEF", 4),
                 "tlv-eeprom.*strnlen\\(v->string, len\\)\\+1==new_tlv->len");
}

TEST_F(TlvEeprom, VlanIdIsBigEndian)
{
    image_t img = erased();
    uint16_t vlan = 100;
    EXPECT_EQ(2, eeprom_add_item(img.data(), TLV_TAG_VLAN, 0, &vlan, 2));
    // Callers pass and receive the number in host order, and the image holds the high byte first:
    // 100 is 00 64. The sum is 05 + 02 + 00 + 64 = 6B in hex.
    EXPECT_EQ("6B 05 02 00 64", bytes_at(img, 26, 5));
    uint16_t got = 0;
    EXPECT_EQ(2, eeprom_get_item(img.data(), TLV_TAG_VLAN, 0, &got, 2));
    EXPECT_EQ(100, got);
    uint8_t four[4];
    // A number must be asked for with its exact size; any other length answers 0 and is logged,
    // both here and in the add below.
    EXPECT_EQ(0, eeprom_get_item(img.data(), TLV_TAG_VLAN, 0, four, 4));
    EXPECT_TRUE(testlog::contains("eeprom_get_tlv 5[0] (MAPS VlanId): len 4 or tlv->len 2 !=2\n"));
    EXPECT_EQ(0, eeprom_add_item(img.data(), TLV_TAG_VLAN, 1, &vlan, 4));
    EXPECT_TRUE(testlog::contains("eeprom_set_tlv 5[1] (MAPS VLAN Id): len 4!=2\n"));
    EXPECT_EQ("  MAC: ff-ff-ff-ff-ff-ff\n"
              "  Serial Number: (raw) [ff ff ff ff ff ff ff ff ff ff ff ff ]\n"
              "  MAPS VLAN Id: 100\n",
              dump(img));
}

TEST_F(TlvEeprom, FixedFieldsAndMacItems)
{
    image_t img = erased();
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t zero[6] = {};
    const uint8_t item_mac[6] = {0x02, 0, 0, 0, 0, 0x09};
    EXPECT_EQ(6, eeprom_add_item(img.data(), TLV_TAG_MAC, 0, mac, 6));
    // An all-zero address is stored and takes index 1, although reading it answers 0 as if absent.
    // The next free index is therefore 2.
    EXPECT_EQ(6, eeprom_add_item(img.data(), TLV_TAG_MAC, 1, zero, 6));
    // The wrong length adds nothing, so index 2 is still free for the next line.
    EXPECT_EQ(0, eeprom_add_item(img.data(), TLV_TAG_MAC, 2, item_mac, 5));
    EXPECT_EQ(6, eeprom_add_item(img.data(), TLV_TAG_MAC, 2, item_mac, 6));
    uint8_t out[6];
    EXPECT_EQ(6, eeprom_get_item(img.data(), TLV_TAG_MAC, 0, out, 6));
    EXPECT_EQ(0, memcmp(mac, out, 6));
    EXPECT_EQ(0, eeprom_get_item(img.data(), TLV_TAG_MAC, 1, out, 6));  // all zero: absent
    EXPECT_EQ(6, eeprom_get_item(img.data(), TLV_TAG_MAC, 2, out, 6));
    EXPECT_EQ(0, memcmp(item_mac, out, 6));
    EXPECT_EQ(0, eeprom_get_item(img.data(), TLV_TAG_MAC, 0, out, 4));

    // A serial of twelve characters has no NUL and is read as those twelve.
    memcpy(img.data() + TLV_OFF_SERIAL, "SN0123456789", 12);
    char serial[20];
    // Twelve characters fill the whole field; the answer counts the NUL that is added in the
    // caller's buffer.
    EXPECT_EQ(13, eeprom_get_item(img.data(), TLV_TAG_SERIAL, 0, serial, sizeof serial));
    EXPECT_STREQ("SN0123456789", serial);
    EXPECT_EQ(6, eeprom_add_item(img.data(), TLV_TAG_SERIAL, 0, "AB-12", 20));
    EXPECT_EQ(6, eeprom_get_item(img.data(), TLV_TAG_SERIAL, 0, serial, sizeof serial));
    EXPECT_STREQ("AB-12", serial);
    // The field holds 12 bytes and an add always ends it with a NUL, so 11 characters stay. Here a
    // long text is cut, unlike in a list item.
    EXPECT_EQ(12, eeprom_add_item(img.data(), TLV_TAG_SERIAL, 0, "0123456789ABCDEF", 20));  // 11 kept
    EXPECT_EQ(4, eeprom_add_item(img.data(), TLV_TAG_SERIAL, 1, "TLV", 4));
    EXPECT_EQ(4, eeprom_get_item(img.data(), TLV_TAG_SERIAL, 1, serial, sizeof serial));
    EXPECT_STREQ("TLV", serial);
    // The all-zero address item gets no line of its own, while the one after it is shown.
    EXPECT_EQ("  MAC: 00-11-22-33-44-55\n"
              "  Serial Number:  0123456789A\n"
              "Mac address:\n"
              "[0] 02 00 00 00 00 09                               ......\n"
              "  Serial number: TLV\n",
              dump(img));
}

TEST_F(TlvEeprom, ADamagedItemHidesTheRest)
{
    image_t img = erased();
    uint16_t vlan = 7;
    eeprom_add_item(img.data(), TLV_TAG_MODEL, 0, "ABC", 51);
    eeprom_add_item(img.data(), TLV_TAG_VLAN, 0, &vlan, 2);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    eeprom_add_item(img.data(), TLV_TAG_MAC, 0, mac, 6);
    // The value starts at 29, so this turns 'B' into 'C' and raises the computed sum from 205 to
    // 206, while the stored one stays 205.
    img[26 + 4] ^= 0x01;  // a value byte of the first item

    EXPECT_STREQ("", eeprom_get_tlv_value(img.data(), TLV_TAG_MODEL, 0));
    uint16_t got;
    // The VLAN item itself is intact, but the walk stops at the first bad sum and does not reach
    // it.
    EXPECT_EQ(0, eeprom_get_item(img.data(), TLV_TAG_VLAN, 0, &got, 2));
    EXPECT_TRUE(testlog::contains("eeprom_find_tlv: 3[0] (s): item 0 csum 206!=205\n"));
    // A new item goes at the end of the list, and with a damaged item in the way that end cannot
    // be found.
    EXPECT_EQ(-1, eeprom_add_item(img.data(), TLV_TAG_ASSEMBLY, 0, "R1", 21));
    EXPECT_TRUE(testlog::contains("eeprom_add_tlv: can't find end of TLV area\n"));
    uint8_t out[6];
    EXPECT_EQ(6, eeprom_get_item(img.data(), TLV_TAG_MAC, 0, out, 6));  // fixed fields stay readable
    EXPECT_EQ("  MAC: 00-11-22-33-44-55\n"
              "  Serial Number: (raw) [ff ff ff ff ff ff ff ff ff ff ff ff ]\n"
              " TLV area corrupted, can't find end of list\n",
              dump(img));
}

TEST_F(TlvEeprom, ItemsStayInsideTheArea)
{
    // The area has 225 bytes and an item takes three more than its value. An allowance of 220 uses
    // 223 and leaves the two erased bytes that mark the end; 221 leaves one and is refused.
    struct {
        const char *name;
        int allowance;  // a text that fills it exactly
        int result;
    } cases[] = {
        {"ends at the area's end", 222, -1},
        {"ends one byte short", 221, -1},
        {"leaves the end byte", 220, 220},
        {"runs past the area", 230, -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        image_t img = erased();
        // One character less than the allowance, as the NUL takes the last byte.
        std::string text(static_cast<size_t>(c.allowance - 1), 'm');
        image_t before = img;
        EXPECT_EQ(c.result, eeprom_add_item(img.data(), TLV_TAG_MODEL, 0, text.c_str(), c.allowance));
        if (c.result < 0) {
            // The size is checked before anything is written, so a refused add changes no byte.
            EXPECT_EQ(before, img);
            EXPECT_TRUE(testlog::contains("eeprom_add_tlv: tried to write past end of TLV area (0+" +
                                          std::to_string(c.allowance) + "+2>225)"));
        } else {
            EXPECT_EQ(text, eeprom_get_tlv_value(img.data(), TLV_TAG_MODEL, 0));
            // The largest item leaves no room for another, not even a two-byte value.
            EXPECT_EQ(-1, eeprom_add_item(img.data(), TLV_TAG_VLAN, 0, "\0\1", 2));
        }
    }
}

// An add used to trust the bytes after the new item to be erased: a stale
// tail joined the list or cut its end off while the add answered success.
TEST_F(TlvEeprom, AnAddOnAStaleTailLeavesTheImageAsItWas)
{
    // The end of the list is looked for at the next item's sum and tag, bytes 33 and 34 here. Each
    // case spoils one of them, and the add must then be refused with the image restored.
    struct {
        const char *name;
        size_t at;  // image offset of a byte that is not erased (the new item takes 26..32)
        uint8_t value;
    } cases[] = {
        {"a stale tag where the list should end", 34, 0x03},
        {"a stale byte right after the new item", 33, 0x00},
        {"an invalid tag where the list should end", 34, 0x00},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        image_t img = erased();
        img[c.at] = c.value;
        image_t before = img;
        EXPECT_EQ(-1, eeprom_add_item(img.data(), TLV_TAG_MODEL, 0, "ABC", 51));
        EXPECT_EQ(before, img);
        EXPECT_TRUE(testlog::contains("eeprom_add_tlv: area not erased after the new item"));
    }

    // A stale byte beyond the erased end position does not matter.
    image_t img = erased();
    img[35] = 0x00;
    EXPECT_EQ(4, eeprom_add_item(img.data(), TLV_TAG_MODEL, 0, "ABC", 51));
    EXPECT_STREQ("ABC", eeprom_get_tlv_value(img.data(), TLV_TAG_MODEL, 0));
}

TEST_F(TlvEeprom, WalkRefusesBadAreas)
{
    // Writes a raw item at an offset in the area, past the checks of eeprom_add_item. The sum is
    // made correct so that the walk fails on the tag or length under test. Bytes beyond the image
    // are left out, since the lengths here may reach past it.
    auto item = [](image_t &img, size_t at, uint8_t tag, uint8_t len, uint8_t fill) {
        img[26 + at + 1] = tag;
        if (26 + at + 2 < TLV_IMAGE_SIZE)
            img[26 + at + 2] = len;
        unsigned sum = tag + len;
        for (unsigned i = 0; i < len && 26 + at + 3 + i < TLV_IMAGE_SIZE; i++) {
            img[26 + at + 3 + i] = fill;
            sum += fill;
        }
        img[26 + at] = static_cast<uint8_t>(sum);
        // The two bytes ahead of the first item have to be there, or the area would not be taken
        // as a list at all.
        img[24] = 0x01;
        img[25] = 0x23;
    };
    // In the last case the first item takes 220 + 3 = 223 bytes, so the second one's header would
    // end at 226, one past the area. A null log means no message is expected, only an empty
    // answer.
    struct {
        const char *name;
        void (*build)(image_t &, decltype(item) &);
        const char *log;
    } cases[] = {
        {"an unknown tag", [](image_t &img, decltype(item) &it) { it(img, 0, 9, 1, 'x'); },
         "eeprom_find_tlv: invalid tag 9\n"},
        {"an item past the area", [](image_t &img, decltype(item) &it) { it(img, 0, 3, 250, 'x'); },
         "eeprom_find_tlv: 3[0]: item 0 253>225\n"},
        {"a text without its NUL", [](image_t &img, decltype(item) &it) { it(img, 0, 3, 4, 'x'); }, nullptr},
        {"a next item past the area", [](image_t &img, decltype(item) &it) { it(img, 0, 4, 221, 0); },
         "eeprom_find_tlv: item 1 overflow 225>225\n"},
        {"a header at the area's end",
         [](image_t &img, decltype(item) &it) {
             it(img, 0, 4, 220, 0);
             it(img, 223, 3, 0, 0);
         },
         "eeprom_find_tlv: 3[0]: item 1 226>225\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        image_t img = erased();
        c.build(img, item);
        EXPECT_STREQ("", eeprom_get_tlv_value(img.data(), TLV_TAG_MODEL, 0));
        char out[8];
        EXPECT_EQ(0, eeprom_get_item(img.data(), TLV_TAG_MODEL, 1, out, sizeof out));
        if (c.log) {
            EXPECT_TRUE(testlog::contains(c.log));
        }
        std::string d = dump(img);  // bounded by the item for a text without NUL
        // The text without a NUL has four letters, so five in a row would mean the dump had read
        // on past its item.
        EXPECT_EQ(std::string::npos, d.find("xxxxx"));
    }
}

TEST_F(TlvEeprom, DumpsTheKitsModuleImages)
{
    sim_chassis_desc d;
    sim_chassis_default(&d);
    // Without modules the loop below would pass without checking anything.
    ASSERT_FALSE(d.modules.empty());
    for (const sim_module_desc &m : d.modules) {
        SCOPED_TRACE(m.slot);
        // The copy below reads from the middle of the module's EEPROM, so its size is checked
        // first.
        ASSERT_EQ(SIM_EEPROM_SIZE, m.eeprom.size());
        image_t img;
        memcpy(img.data(), m.eeprom.data() + TLV_EEPROM_OFFSET, img.size());
        std::string text = dump(img);
        EXPECT_EQ(0u, text.find("  MAC: "));
        std::string model = eeprom_get_tlv_value(img.data(), TLV_TAG_MODEL, 0);
        // A module may carry no model text; where it has one, the dump must show the same text
        // that the lookup returns.
        if (!model.empty()) {
            EXPECT_NE(std::string::npos, text.find("  Slot model: " + model + "\n"));
        }
    }
}

}  // namespace
