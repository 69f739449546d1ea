// Priority vectors, their wire form and text, port bitmaps and error names.
#include "bridgewd/engine/vector.h"

#include "stub_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Fixes the four middle address bytes, so two ids can differ only in priority and in the first or
// last address byte; br(0x1000, 0x05) prints as 1000-001122334405.
bridge_id br(uint16_t prio, uint8_t last, uint8_t first = 0x00)
{
    return {prio, {first, 0x11, 0x22, 0x33, 0x44, last}};
}

stp_vector vec(bridge_id root, uint32_t cost, bridge_id design, uint16_t dport, uint16_t bport)
{
    stp_vector v;
    STP_VECT_create(&v, &root, cost, &design, dport, bport);
    return v;
}

// Reduces a comparison to -1, 0 or 1, so the tests pin the order and not the size of the result;
// -7 gives 0 - 1 = -1.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(Vector, ComparesFieldByFieldInOrder)
{
    const bridge_id a = br(0x8000, 0x01);
    // Rows often let later fields point the other way, to show that the earlier field decides:
    // root priority 0x7000 wins although its cost is 99 against 0. In the wrap row, 0x80000001 - 0
    // read as a signed 32-bit number is negative, so the larger cost ranks as the better one.
    struct {
        const char *name;
        stp_vector a, b;
        int with_bridge_port;
        int expected;  // sign
    } cases[] = {
        {"equal", vec(a, 10, a, 0x8001, 0x8001), vec(a, 10, a, 0x8001, 0x8001), 1, 0},
        {"only the bridge port differs, not counted", vec(a, 10, a, 0x8001, 0x8001),
         vec(a, 10, a, 0x8001, 0x8002), 0, 0},
        {"only the bridge port differs, counted", vec(a, 10, a, 0x8001, 0x8001),
         vec(a, 10, a, 0x8001, 0x8002), 1, -1},
        {"lower root priority wins", vec(br(0x7000, 0xff), 99, a, 9, 9),
         vec(br(0x8000, 0x00), 0, a, 0, 0), 1, -1},
        {"priority is unsigned", vec(br(0x8000, 0x00), 0, a, 0, 0),
         vec(br(0x7fff, 0xff), 0, a, 0, 0), 0, 1},
        {"address byte 0x80 is worse than 0x7f", vec(br(0x8000, 0x00, 0x80), 0, a, 0, 0),
         vec(br(0x8000, 0xff, 0x7f), 0, a, 0, 0), 0, 1},
        {"lower cost wins", vec(a, 19, a, 9, 9), vec(a, 20, a, 0, 0), 0, -1},
        {"cost difference wraps at 2^31", vec(a, 0x80000001u, a, 0, 0), vec(a, 0, a, 0, 0), 0, -1},
        {"designated bridge", vec(a, 5, br(0x8000, 0x02), 0, 0), vec(a, 5, br(0x8000, 0x03), 0, 0),
         0, -1},
        {"designated port", vec(a, 5, a, 0x8002, 0), vec(a, 5, a, 0x8001, 0), 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sign(STP_VECT_compare_vector(&c.a, &c.b, c.with_bridge_port)), c.expected);
        // Swapping the operands must flip the sign. That is why the wrap row uses 0x80000001 and
        // not 0x80000000, whose wrapped difference would be negative both ways.
        EXPECT_EQ(sign(STP_VECT_compare_vector(&c.b, &c.a, c.with_bridge_port)), -c.expected);
    }
}

TEST(Vector, WireFormIsBigEndianAndLeavesTheBridgePort)
{
    const stp_vector v = vec({0x8001, {0x00, 0x80, 0xc2, 0x01, 0x02, 0x03}}, 0x01020304,
                             {0x9002, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}}, 0x8005, 0x8007);
    // The rows add up to 8 + 4 + 8 + 2 = 22 bytes; the bridge port 0x8007 has no place among them.
    const uint8_t wire[STP_VECT_WIRE_SIZE] = {
        0x80, 0x01, 0x00, 0x80, 0xc2, 0x01, 0x02, 0x03,  // root
        0x01, 0x02, 0x03, 0x04,                          // cost
        0x90, 0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,  // designated bridge
        0x80, 0x05,                                      // designated port
    };
    // The extra byte is a guard: it must still hold 0x5a after the call, or the writer ran past
    // the wire size.
    uint8_t out[STP_VECT_WIRE_SIZE + 1];
    memset(out, 0x5a, sizeof out);
    STP_VECT_set_vector(&v, out);
    EXPECT_EQ(0, memcmp(out, wire, sizeof wire));
    EXPECT_EQ(out[STP_VECT_WIRE_SIZE], 0x5a);

    stp_vector back{};
    back.bridge_port = 0x1234;
    STP_VECT_get_vector(wire, &back);
    EXPECT_EQ(back.bridge_port, 0x1234);
    // The comparison below counts the bridge port, so the marker 0x1234 has to be replaced first
    // or the vectors would differ there.
    back.bridge_port = v.bridge_port;
    EXPECT_EQ(STP_VECT_compare_vector(&back, &v, 1), 0);
}

TEST(Vector, TextIsTheSameOnEveryHostAndTwoFitOneLine)
{
    const stp_vector v = vec({0x8000, {0x00, 0x80, 0xc2, 0x01, 0x02, 0x03}}, 200000,
                             {0x9000, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}}, 0x8001, 0x8002);
    // The cost 0xfffffffe is printed as signed, hence -2, padded to six columns; ports are
    // hexadecimal, padded with blanks to four.
    const stp_vector w = vec(br(0x1000, 0x05), 0xfffffffeu, br(0x1000, 0x05), 0, 1);
    // C++ leaves the order of these operands open, so neither call may overwrite the text the
    // other one returned.
    std::string line = std::string(STP_VECT_sprint(&v)) + "|" + STP_VECT_br_id_sprint(&w);
    EXPECT_EQ(line,
              "8000-0080c2010203 200000 9000-aabbccddeeff 8001 8002|"
              "1000-001122334405     -2 1000-001122334405    0    1");
}

TEST(Bitmap, IndexesMapToWordAndBit)
{
    for (int k = 0; k < STP_MAX_PORTS; k++)
        ASSERT_EQ(BitmapDelta[k], k % 32);
    port_bitmap b{};
    // Port indexes start at 1: port 32 is bit 31 of word 0, port 33 is bit 0 of word 1, and port
    // 200 is 199 = 6 * 32 + 7, so bit 7 of word 6.
    for (int i : {1, 32, 33, 200})
        stp_bmp_set(&b, i);
    // Both indexes lie just outside the valid range and must be ignored; the word checks and the
    // final empty check would reveal a stray bit.
    stp_bmp_set(&b, 0);
    stp_bmp_set(&b, 201);
    EXPECT_EQ(b.part[0], 0x80000001u);
    EXPECT_EQ(b.part[1], 0x1u);
    EXPECT_EQ(b.part[6], 1u << 7);
    EXPECT_TRUE(stp_bmp_has(&b, 200));
    EXPECT_FALSE(stp_bmp_has(&b, 201));
    EXPECT_FALSE(stp_bmp_has(&b, 2));
    for (int i : {1, 32, 33, 200})
        stp_bmp_clear(&b, i);
    EXPECT_TRUE(stp_bmp_is_empty(&b));
}

TEST(Errors, NamesByCodeKeepTheirSpelling)
{
    struct {
        int code;
        const char *name;
    } cases[] = {
        {0, "STP_OK"},
        {2, "STP_Imlicite_Instance_Create_Failed"},
        {17, "STP_Big_len8023_Format"},
        {29, "STP_There_Are_No_Ports"},
        {30, "STP_Cannot_Compute_Bridge_Prio"},
        {40, "STP_Ports_Ovellapping"},
        {42, "STP_Tags_Ovellapping"},
        {49, "STP_Nothing_To_Do"},
        {50, "STP_Invalid_Mcheck"},
        {51, "STP_LAST_DUMMY"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The code is the array index, so an entry added or dropped in the middle shifts the later
        // names and makes their rows fail.
        EXPECT_STREQ(stp_error_names[c.code], c.name);
    }
    EXPECT_EQ(STP_There_Are_No_Ports, 29);
    EXPECT_EQ(STP_Nothing_To_Do, 49);
}

TEST(Tags, EveryOperationIsEmpty)
{
    stp_tags t{}, u{};
    EXPECT_EQ(UI_TAGS_set_all(&t), 0);
    EXPECT_EQ(UI_TAGS_set_tag(&t, 5), 0);
    // Tag 5 was just set, yet it reads back as 0: setting a tag has no visible effect.
    EXPECT_EQ(UI_TAGS_get_tag(&t, 5), 0);
    EXPECT_EQ(UI_TAGS_copy(&u, &t), 0);
    EXPECT_EQ(UI_TAGS_reset_tag(&t, 5), 0);
}

}  // namespace
