// The frames of net-test: building, the CRC, the socket filter and the
// examination of what comes back, apart from sockets and threads.
#include "rigsh/net-test.h"

#include "libhearth/byteorder.h"
#include "sbtd/slots/nm/nm_kendin.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Builds numbered frames with a random payload and a CRC, makes the socket filter that picks out
// those for one port, and checks what was received. The examination removes the switch's tag
// first, because the header offsets count from an untagged frame, then checks magic, size,
// sequence and CRC and updates the counters in net_test_rx. Builder and checker share the offsets,
// the start value and the CRC routine, so a change to the format has to reach both.
constexpr uint32_t CRC_POLY = 0x04C11DB7;
constexpr uint32_t CRC_START = 0xFFFFFFFF;
constexpr uint16_t FRAME_MARK = 0xFAFA;
constexpr uint16_t FRAME_ALL_ONES = 0xFFFF;

// One test frame without its tag: true when something in it is wrong.
bool frame_has_error(net_test_rx *rx, const uint8_t *buf, size_t length)
{
    // The header is read before the length is checked, so buf must hold a whole header even when
    // the frame is short. receive_one passes its full-size buffer, filled beforehand.
    uint32_t magic = get_be32(buf + NET_TEST_OFF_MAGIC);
    uint32_t seq = get_be32(buf + NET_TEST_OFF_SEQ);
    uint32_t payload = get_be32(buf + NET_TEST_OFF_LENGTH);
    uint32_t said = get_be32(buf + NET_TEST_OFF_CRC);
    bool error = false;
    if (magic != NET_TEST_MAGIC) {
        printf("bad magic, got %x, wanted %x\n", magic, NET_TEST_MAGIC);
        error = true;
    }
    // The length field is the sender's word: the CRC reads only a payload
    // that the size check showed to be inside the buffer.
    bool size_ok = static_cast<uint64_t>(length) == static_cast<uint64_t>(payload) + NET_TEST_HEADER;
    if (!size_ok) {
        printf("bad size, rx %d bytes, expected %zu (%zd+%u) bytes\n", static_cast<int>(length),
               static_cast<size_t>(payload + NET_TEST_HEADER), static_cast<ssize_t>(NET_TEST_HEADER), payload);
        error = true;
    }
    uint32_t expected = rx->seq.load(std::memory_order_relaxed);
    // A late or repeated number is reported but is no error, and the expected number stays as it
    // is.
    if (seq < expected) {
        printf("dup seq, got %u, expected %u\n", seq, expected);
    } else if (seq > expected) {
        printf("bad seq, got %u, expected %u\n", seq, expected);
        error = true;
        // Resynchronises after a gap: with 5 expected and 7 received, 8 is expected next, so one
        // gap costs one error instead of one for each later frame.
        rx->seq.store(seq + 1, std::memory_order_relaxed);
    } else {
        rx->seq.store(expected + 1, std::memory_order_relaxed);
    }
    if (size_ok) {
        uint32_t crc = crc32_msb(CRC_START, buf + NET_TEST_HEADER, payload);
        if (crc != said) {
            printf("bad crc, packet said %x, i calculated %lx\n", said, static_cast<unsigned long>(crc));
            error = true;
        }
    }
    return error;
}

}  // namespace

void net_test_examine(net_test_rx *rx, uint8_t *buf, size_t length)
{
    if (length <= NM_KDN_TAG_OFFSET || buf[NM_KDN_TAG_OFFSET] != NM_KDN_TAG) {
        puts("dropped unknown packet - bad tag");
        return;
    }
    uint8_t ports = buf[NM_KDN_TAG_OFFSET + 1];
    if (ports & 0xF0) {
        puts("A dropped unknown packet - bad incoming port");
        return;
    }
    // Only one bit should be set. Values such as 0 or 3 are reported here and then dropped by the
    // comparison with sw_port below, which is a single bit.
    if (ports != 1 && ports != 2 && ports != 4 && ports != 8)
        printf("woops, got weird port %x\n", ports);
    size_t tagged_end = NM_KDN_TAG_OFFSET + NM_KDN_TAG_SIZE;
    // Closes the gap the tag leaves. The test keeps the unsigned subtraction from wrapping when
    // the frame ends inside the tag.
    if (length > tagged_end)
        memmove(buf + NM_KDN_TAG_OFFSET, buf + tagged_end, length - tagged_end);
    length = length > tagged_end ? length - NM_KDN_TAG_SIZE : NM_KDN_TAG_OFFSET;
    // Switch port 4 is bit 8. A frame from another port changes no counter.
    if (ports != 1 << (rx->sw_port - 1)) {
        printf("woops, wrong port %x, thought i was supposed to be listening to %d?\n", ports, rx->sw_port);
        return;
    }
    if (frame_has_error(rx, buf, length))
        rx->errors.fetch_add(1, std::memory_order_relaxed);
    // Frames with errors and duplicates count too: this number says what arrived, and errors is
    // kept apart.
    rx->count.fetch_add(1, std::memory_order_relaxed);
}

uint32_t crc32_msb(uint32_t crc, const uint8_t *data, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        // The highest bit goes first, without reflection or a final inversion, so a result can be
        // passed back in as crc to continue over more data.
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ CRC_POLY : crc << 1;
    }
    return crc;
}

void net_test_build_frame(uint8_t *frame, const uint8_t dst[6], const uint8_t src[6], uint32_t seq)
{
    memcpy(frame, dst, 6);
    memcpy(frame + 6, src, 6);
    put_be16(frame + 12, FRAME_MARK);
    put_be16(frame + 14, FRAME_ALL_ONES);
    put_be32(frame + NET_TEST_OFF_MAGIC, NET_TEST_MAGIC);
    put_be32(frame + NET_TEST_OFF_SEQ, seq);
    // Payload bytes only; the receiver adds NET_TEST_HEADER before comparing.
    put_be32(frame + NET_TEST_OFF_LENGTH, NET_TEST_PAYLOAD);
    for (size_t i = 0; i < NET_TEST_PAYLOAD; i++)
        frame[NET_TEST_HEADER + i] = static_cast<uint8_t>(random() >> 16);
    // Must come after the payload is filled in. It covers the payload alone, so changes to the
    // header do not show in it.
    put_be32(frame + NET_TEST_OFF_CRC, crc32_msb(CRC_START, frame + NET_TEST_HEADER, NET_TEST_PAYLOAD));
}

void net_test_filter(sock_filter program[NET_TEST_FILTER_LENGTH], const uint8_t mac[6])
{
    // Each failed comparison jumps to the last statement, which rejects the frame: the jump of 5
    // at index 1, of 3 at index 3 and of 1 at index 5 all land on index 7. A statement added in
    // between needs new distances. The address is compared as its last four bytes and then its
    // first two, in big-endian form because the filter's loads convert from network order.
    const sock_filter filter[NET_TEST_FILTER_LENGTH] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, NM_KDN_TAG_OFFSET),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NM_KDN_TAG, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 2),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, get_be32(mac + 2), 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, get_be16(mac), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    memcpy(program, filter, sizeof filter);
}

