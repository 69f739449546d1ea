// The VLAN access list converters: the encodings, the invalid texts and
// lists, the buffer bounds and round trips.
#include "sbtd/slots/rm/vlan_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns the list cut to the length the converter reports. A refused text gives an empty vector,
// so a test cannot tell it from a list without entries.
std::vector<uint8_t> rm_list_of(const char *text, size_t room = RM_VID_LIST_MAX)
{
    std::vector<uint8_t> list(room);
    int n = RmAccVidStringToList(list.data(), list.size(), text);
    list.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return list;
}

// The buffer starts with a known text, so a caller can see whether the converter wrote to it at
// all.
std::string rm_text_of(const std::vector<uint8_t> &list, int *rc = nullptr)
{
    char text[RM_VID_TEXT_MAX] = "untouched";
    int r = RmAccVidListtoString(list.data(), text, list.size(), sizeof text);
    if (rc)
        *rc = r;
    return text;
}

TEST(RmVidListTest, TextsBecomeTheirEntries)
{
    // An entry is two bytes: the count in the top four bits and the first VID in the other twelve.
    // 100-114 is 15 VIDs, so 0xF and 0x064. From 16 on the top bits are 0 and a 16-bit count
    // follows: 100-115 gives 0x0064, 0x0010. Leading zeros and one comma at the end are accepted.
    const struct {
        const char *text;
        std::vector<uint8_t> list;
    } cases[] = {
        {"100-114", {0xF0, 0x64}},
        {"100-115", {0x00, 0x64, 0x00, 0x10}},
        {"4095", {0x1F, 0xFF}},
        {"1", {0x10, 0x01}},
        {"10-20", {0xB0, 0x0A}},
        {"1-4095", {0x00, 0x01, 0x0F, 0xFF}},
        {"5,0300-0301,7,", {0x10, 0x05, 0x21, 0x2C, 0x10, 0x07}},
        {"1,5-7,100-115", {0x10, 0x01, 0x30, 0x05, 0x00, 0x64, 0x00, 0x10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rm_list_of(c.text), c.list);
    }
}

TEST(RmVidListTest, InvalidTextsGiveNoList)
{
    std::string long_text;
    // Each number is a valid VID, so the length of the text is the reason for its refusal.
    for (int v = 1000; long_text.size() <= RM_VID_TEXT_MAX; v++)
        long_text += std::to_string(v) + ",";
    // Covers a VID outside 1 to 4095, a range that does not rise, missing or repeated separators,
    // and characters other than digits.
    const char *cases[] = {"",      "1-1",    "0",     "4096",    "20-10", "12345", "1-40950", "a",
                           ",5",    "5,,6",   "-5",    "5-",      "5--6",  "1-5-9", "1 ,2",    "65535",
                           "0-10",  "10-4096", "10-5", "1-4096", "7a", long_text.c_str()};
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        std::vector<uint8_t> list(RM_VID_LIST_MAX, 0xAA);
        EXPECT_EQ(RmAccVidStringToList(list.data(), list.size(), text), 0);
    }
}

TEST(RmVidListTest, ListNeverRunsPastItsBuffer)
{
    // 3 single VIDs need 6 bytes, a long range 4.
    uint8_t buf[8];
    memset(buf, 0xAA, sizeof buf);
    // Two entries would fit in 5 bytes, but the result is 0 and not a shortened list.
    EXPECT_EQ(RmAccVidStringToList(buf, 5, "1,2,3"), 0);
    EXPECT_EQ(buf[5], 0xAA);
    EXPECT_EQ(RmAccVidStringToList(buf, 6, "1,2,3"), 6);
    EXPECT_EQ(RmAccVidStringToList(buf, 3, "100-200"), 0);
    // 0x02 is the second VID left by the "1,2,3" written before.
    EXPECT_EQ(buf[3], 0x02);  // untouched by the refused range
    EXPECT_EQ(RmAccVidStringToList(buf, 4, "100-200"), 4);
}

TEST(RmVidListTest, ListsBecomeTheirTexts)
{
    // The long form is also accepted for counts below 16, though the text converter itself writes
    // those in two bytes. In the mixed list 0x000A with count 0x0014 is 20 VIDs from 10, hence
    // 10-29.
    const struct {
        const char *name;
        std::vector<uint8_t> list;
        const char *text;
    } cases[] = {
        {"nibble range", {0xF0, 0x64}, "100-114"},
        {"long range", {0x00, 0x64, 0x00, 0x10}, "100-115"},
        {"short range in long form", {0x00, 0x64, 0x00, 0x02}, "100-101"},
        {"single in long form", {0x00, 0x64, 0x00, 0x01}, "100"},
        {"mixed", {0x10, 0x05, 0x00, 0x0A, 0x00, 0x14, 0x1F, 0xFF}, "5,10-29,4095"},
        {"all", {0x00, 0x01, 0x0F, 0xFF}, "1-4095"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int rc = 1;
        EXPECT_EQ(rm_text_of(c.list, &rc), c.text);
        EXPECT_EQ(rc, 0);
    }
}

TEST(RmVidListTest, InvalidListsGiveAnEmptyText)
{
    // The last VID is the first plus the count less one: 0x2FFF would end at 4096, and 0x0FF0 with
    // count 0x20 at 4111. The entries that start with a valid VID 5 show that a later error
    // empties the whole text.
    const struct {
        const char *name;
        std::vector<uint8_t> list;
    } cases[] = {
        {"odd byte", {0x10, 0x05, 0x10}},
        {"cut long entry", {0x10, 0x05, 0x00, 0x0A, 0x00}},
        {"count 0 with nothing after it", {0x00, 0x0A}},
        {"count 0", {0x00, 0x0A, 0x00, 0x00}},
        {"past 4095 (nibble)", {0x2F, 0xFF}},
        {"past 4095 (long)", {0x0F, 0xF0, 0x00, 0x20}},
        {"huge count", {0x00, 0x01, 0xFF, 0xFF}},
        {"VID 0", {0x10, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int rc = 0;
        EXPECT_EQ(rm_text_of(c.list, &rc), "");
        EXPECT_EQ(rc, -1);
    }
}

TEST(RmVidListTest, TextBoundsAndTheEmptyList)
{
    int rc = 1;
    // An empty list counts as success, but nothing is written, so a caller must set up the text
    // beforehand.
    EXPECT_EQ(rm_text_of({}, &rc), "untouched");
    EXPECT_EQ(rc, 0);

    // "1000-1015," takes 10 characters: 20 of them do not fit in 192.
    std::vector<uint8_t> list;
    // The first VIDs run from 1000 to 1304, so each range has four-digit ends and the same length
    // in text.
    for (int i = 0; i < 20; i++) {
        int first = 1000 + 16 * i;
        list.insert(list.end(), {uint8_t(first >> 8), uint8_t(first & 0xFF), 0x00, 0x10});
    }
    char text[RM_VID_TEXT_MAX];
    EXPECT_EQ(RmAccVidListtoString(list.data(), text, list.size(), sizeof text), -1);
    EXPECT_EQ(strlen(text), 19 * 10 - 1) << "the text keeps the entries that fit";
    // Drops the last four-byte entry. The remaining 19 fill the same 189 characters, now with a
    // result of 0, so the code alone tells a cut text from a complete one.
    list.resize(list.size() - 4);
    EXPECT_EQ(RmAccVidListtoString(list.data(), text, list.size(), sizeof text), 0);
    EXPECT_EQ(strlen(text), 19 * 10 - 1);
    char small[4];
    EXPECT_EQ(RmAccVidListtoString(list.data(), small, 2, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

TEST(RmVidListTest, AModulesLongListIsCutAfterAWholeVid)
{
    // 96 single VIDs of four digits take 96 x 5 - 1 characters.
    std::vector<uint8_t> list;
    for (int vid = 4000; vid <= 4095; vid++)
        list.insert(list.end(), {static_cast<uint8_t>(0x10 | vid >> 8), static_cast<uint8_t>(vid & 0xFF)});
    // Eight bytes more than the room passed to the call, so a write past that room lands in the
    // filler and can be seen.
    char text[RM_VID_TEXT_MAX + 8];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(RmAccVidListtoString(list.data(), text, list.size(), RM_VID_TEXT_MAX), -1);
    std::string kept = text;
    // 38 VIDs take 189 characters. One more would need 194 and exceed the room of 192, so the text
    // ends with 4000 + 37 and has no comma after it.
    ASSERT_EQ(kept.size(), 38u * 5 - 1);
    EXPECT_EQ(kept.substr(0, 10), "4000,4001,");
    EXPECT_EQ(kept.substr(kept.size() - 5), ",4037");
    EXPECT_EQ(text[RM_VID_TEXT_MAX], 'x') << "nothing past the room";
}

TEST(RmVidListTest, RoundTripsAndMembership)
{
    // The texts are already in the form the converter writes, without leading zeros or a last
    // comma; otherwise the comparison with the original would fail.
    for (const char *text :
         {"1-4095", "5,10-29,4095", "100-114,200,300-400", "1,2,3,4,5,6,7", "1,5-7,100-115"}) {
        SCOPED_TRACE(text);
        std::vector<uint8_t> list = rm_list_of(text);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(rm_text_of(list), text);
        EXPECT_EQ(rm_list_of(rm_text_of(list).c_str()), list);
    }
    std::vector<uint8_t> list = rm_list_of("5,10-29,4095");
    for (int vid : {5, 10, 20, 29, 4095})
        EXPECT_TRUE(rm_vid_list_has(list.data(), list.size(), vid)) << vid;
    // 9 and 30 lie just outside the range 10-29, and 4 and 6 on either side of the single VID 5.
    for (int vid : {0, 4, 6, 9, 30, 4094})
        EXPECT_FALSE(rm_vid_list_has(list.data(), list.size(), vid)) << vid;
    // The byte left over at the end is half an entry and must not be taken for a VID.
    const uint8_t cut[] = {0x10, 0x05, 0x00};
    EXPECT_FALSE(rm_vid_list_has(cut, sizeof cut, 0x0000));
}

}  // namespace
