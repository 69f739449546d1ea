// The frames of "net-test": the CRC, the frame layout and the socket filter's
// constants, the same on both byte orders.
#include "rigsh/net-test.h"

#include "libhearth/byteorder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls the frame builder, the CRC, the socket filter and the frame examination directly on byte
// arrays, with no socket open. net_tagged takes a frame from the real builder and puts a four-byte
// tag after the two addresses, and net_examine copies it into a filled buffer and captures what
// net_test_examine prints. The counters and the next sequence stay in the caller's net_test_rx, so
// a second call on the same one continues where the first ended.
TEST(NetTestFrames, CrcIsTheMsbFirstCheckValue)
{
    const char *check = "123456789";
    EXPECT_EQ(crc32_msb(0xFFFFFFFF, reinterpret_cast<const uint8_t *>(check), 9), 0x0376E6E7u);
    // No bytes give the seed back, so there is no final inversion; that is what lets a result
    // serve as the next seed.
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
    // Bytes 12 to 27: the type 0xFAFA, then the magic at 16, the sequence at 20 and the payload
    // length at 24, here 0x400 = 1024.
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
    // A classic filter loads at most four bytes, so the address is compared as its last four bytes
    // from offset 2, then its first two from offset 0. Of the tag only 0x81 is compared, since the
    // byte after it carries the ports.
    EXPECT_EQ(program[0].k, 12u);
    EXPECT_EQ(program[1].k, 0x81u);
    EXPECT_EQ(program[2].k, 2u);
    EXPECT_EQ(program[3].k, 0x00000003u);
    EXPECT_EQ(program[4].k, 0u);
    EXPECT_EQ(program[5].k, 0x0200u);
    // Returning 0 drops the frame. Jumps count from the following instruction, so jf at 1 must be
    // 5.
    EXPECT_EQ(program[7].k, 0u);
    // Every failed comparison lands on the reject.
    for (int i : {1, 3, 5})
        EXPECT_EQ(i + 1 + program[i].jf, 7) << i;

    // Six different bytes show a swap that the zeros of the first address would hide.
    const uint8_t other[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    net_test_filter(program, other);
    EXPECT_EQ(program[3].k, 0xC3D4E5F6u);
    EXPECT_EQ(program[5].k, 0xA1B2u);
}

// A tagged test frame for switch port 4 as the socket hands it over.
std::vector<uint8_t> net_tagged(uint32_t seq, uint8_t ports = 0x08)
{
    const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x03}, src[6] = {0x02, 0, 0, 0, 0, 0x02};
    uint8_t frame[NET_TEST_FRAME];
    net_test_build_frame(frame, dst, src, seq);
    std::vector<uint8_t> t(frame, frame + 12);
    // The port travels as a bit: 0x08 is bit 3, port 4. Messages print the bits, so "wrong port 4"
    // below means 0x04, port 3.
    t.insert(t.end(), {0x81, ports, 0x00, 0x00});
    t.insert(t.end(), frame + 12, frame + NET_TEST_FRAME);
    return t;
}

std::string net_examine(net_test_rx &rx, std::vector<uint8_t> f)
{
    uint8_t buf[NET_TEST_RX_BUFFER];
    memset(buf, 0xA5, sizeof buf);
    size_t n = std::min(f.size(), sizeof buf);
    memcpy(buf, f.data(), n);
    testing::internal::CaptureStdout();
    net_test_examine(&rx, buf, n);
    return testing::internal::GetCapturedStdout();
}

TEST(NetTestFrames, ExaminationCountsErrorsAndSequence)
{
    struct net_case {
        const char *name;
        std::vector<uint8_t> frame;
        std::string printed;
        uint32_t count, errors, next_seq;
    };
    std::vector<uint8_t> untagged = net_tagged(0), high = net_tagged(0, 0x18), weird = net_tagged(0, 0x0C),
                         other = net_tagged(0, 0x04), later = net_tagged(7), crc = net_tagged(0), huge = net_tagged(0),
                         small = net_tagged(0);
    std::vector<uint8_t> cut = net_tagged(0);
    // Fourteen bytes keep the addresses, 0x81 and the port bits, so the frame is still counted.
    cut.resize(14);
    untagged[12] = 0x08;
    crc[4 + NET_TEST_HEADER + 5] ^= 0x40;
    memset(huge.data() + 4 + NET_TEST_OFF_LENGTH, 0xFF, 4);
    put_be32(small.data() + 4 + NET_TEST_OFF_LENGTH, 4);
    const net_case cases[] = {
        {"good", net_tagged(0), "", 1, 0, 1},
        {"untagged", untagged, "dropped unknown packet - bad tag\n", 0, 0, 0},
        {"high nibble", high, "A dropped unknown packet - bad incoming port\n", 0, 0, 0},
        {"two ports", weird, "woops, got weird port c\nwoops, wrong port c, thought i was supposed to be listening to 4?\n", 0, 0, 0},
        {"other port", other, "woops, wrong port 4, thought i was supposed to be listening to 4?\n", 0, 0, 0},
        {"later", later, "bad seq, got 7, expected 0\n", 1, 1, 8},
        {"crc", crc, "", 1, 1, 1},
        // Ends after the tag: the rest reads as the buffer's fill.
        {"short", cut, "", 1, 1, 0xA5A5A5A6},
        {"small length", small, "", 1, 1, 1},
    };
    for (const auto &c : cases) {
        net_test_rx rx;
        rx.sw_port = 4;
        std::string out = net_examine(rx, c.frame);
        // An empty text means the output is not compared, not that nothing was printed.
        if (!c.printed.empty()) {
            EXPECT_EQ(out, c.printed) << c.name;
        }
        EXPECT_EQ(rx.count.load(), c.count) << c.name;
        EXPECT_EQ(rx.errors.load(), c.errors) << c.name;
        EXPECT_EQ(rx.seq.load(), c.next_seq) << c.name;
    }

    // The CRC is read only when the length field fits what came.
    net_test_rx rx;
    rx.sw_port = 4;
    std::string out = net_examine(rx, crc);
    EXPECT_NE(out.find("bad crc, packet said "), std::string::npos) << out;
    // This frame has a bad size and repeats sequence 0, yet adds only one error: a repeat is
    // reported but not counted.
    out = net_examine(rx, huge);
    EXPECT_NE(out.find("bad size, rx 1056 bytes, expected "), std::string::npos) << out;
    EXPECT_NE(out.find(" (32+4294967295) bytes\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("bad crc"), std::string::npos) << out;
    EXPECT_NE(out.find("dup seq, got 0, expected 1\n"), std::string::npos) << out;
    EXPECT_EQ(rx.errors.load(), 2u);
    EXPECT_EQ(rx.count.load(), 2u);
}

}  // namespace
