// The frames of "net-test": the CRC, the frame layout and the socket filter's
// constants, the same on both byte orders.
#include "rigsh/net-test.h"

#include "libhearth/byteorder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(NetTestFrames, CrcIsTheMsbFirstCheckValue)
{
    const char *check = "123456789";
    EXPECT_EQ(crc32_msb(0xFFFFFFFF, reinterpret_cast<const uint8_t *>(check), 9), 0x0376E6E7u);
    EXPECT_EQ(crc32_msb(0xFFFFFFFF, nullptr, 0), 0xFFFFFFFFu);
    // Chained over two halves as over the whole.
    uint32_t part = crc32_msb(0xFFFFFFFF, reinterpret_cast<const uint8_t *>(check), 4);
    EXPECT_EQ(crc32_msb(part, reinterpret_cast<const uint8_t *>(check) + 4, 5), 0x0376E6E7u);
}

TEST(NetTestFrames, FrameFieldsAreBigEndianAndTheCrcCoversThePayload)
{
    const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x03}, src[6] = {0x02, 0, 0, 0, 0, 0x02};
    uint8_t frame[NET_TEST_FRAME];
    net_test_build_frame(frame, dst, src, 0x01020304);
    EXPECT_EQ(memcmp(frame, dst, 6), 0);
    EXPECT_EQ(memcmp(frame + 6, src, 6), 0);
    const uint8_t head[] = {0xFA, 0xFA, 0xFF, 0xFF, 0xFA, 0x83, 0x57, 0xAB, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x04, 0x00};
    EXPECT_EQ(memcmp(frame + 12, head, sizeof head), 0);
    EXPECT_EQ(get_be32(frame + NET_TEST_OFF_CRC), crc32_msb(0xFFFFFFFF, frame + NET_TEST_HEADER, NET_TEST_PAYLOAD));

    // Each frame carries a payload of its own.
    uint8_t next[NET_TEST_FRAME];
    net_test_build_frame(next, dst, src, 0x01020305);
    EXPECT_NE(memcmp(frame + NET_TEST_HEADER, next + NET_TEST_HEADER, NET_TEST_PAYLOAD), 0);
}

TEST(NetTestFrames, FilterComparesTheTagAndBothPartsOfTheAddress)
{
    const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x03};
    sock_filter program[NET_TEST_FILTER_LENGTH];
    net_test_filter(program, mac);
    EXPECT_EQ(program[0].k, 12u);
    EXPECT_EQ(program[1].k, 0x81u);
    EXPECT_EQ(program[2].k, 2u);
    EXPECT_EQ(program[3].k, 0x00000003u);
    EXPECT_EQ(program[4].k, 0u);
    EXPECT_EQ(program[5].k, 0x0200u);
    EXPECT_EQ(program[7].k, 0u);
    // Every failed comparison lands on the reject.
    for (int i : {1, 3, 5})
        EXPECT_EQ(i + 1 + program[i].jf, 7) << i;

    const uint8_t other[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    net_test_filter(program, other);
    EXPECT_EQ(program[3].k, 0xC3D4E5F6u);
    EXPECT_EQ(program[5].k, 0xA1B2u);
}

}  // namespace
