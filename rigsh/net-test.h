// "net-test": the production test of a card's three Ethernet front ports,
// cabled to the management module's switch, with numbered CRC-checked
// frames through the switch's special tag.
#pragma once

#include <linux/filter.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The card processor's address on the test bench, which the test pings.
constexpr const char NET_TEST_BENCH_ADDRESS[] = "192.168.100.2";

// Test frame: addresses, 0xFAFA, 0xFFFF, magic, sequence, payload length,
// CRC of the payload, then the payload; big-endian.
constexpr size_t NET_TEST_HEADER = 32;
constexpr uint32_t NET_TEST_PAYLOAD = 1024;
constexpr size_t NET_TEST_FRAME = NET_TEST_HEADER + NET_TEST_PAYLOAD;
constexpr uint32_t NET_TEST_MAGIC = 0xFA8357AB;
constexpr size_t NET_TEST_OFF_MAGIC = 16;
constexpr size_t NET_TEST_OFF_SEQ = 20;
constexpr size_t NET_TEST_OFF_LENGTH = 24;
constexpr size_t NET_TEST_OFF_CRC = 28;
constexpr int NET_TEST_FILTER_LENGTH = 8;

// CRC-32 of polynomial 0x04C11DB7, most significant bit first, from `crc`,
// neither reflected nor inverted at the end.
uint32_t crc32_msb(uint32_t crc, const uint8_t *data, size_t length);
// A whole test frame into frame[NET_TEST_FRAME]: random payload, its CRC.
void net_test_build_frame(uint8_t *frame, const uint8_t dst[6], const uint8_t src[6], uint32_t seq);
// The socket filter that passes only tagged frames to `mac`.
void net_test_filter(sock_filter program[NET_TEST_FILTER_LENGTH], const uint8_t mac[6]);

// The receive side of a pair: written by its receive thread, read by the
// others for the status line and the sender's limit.
struct net_test_rx {
    int sw_port;  // the receive port's switch port
    std::atomic<uint32_t> seq{0};  // expected next sequence number
    std::atomic<uint32_t> errors{0};
    std::atomic<uint32_t> count{0};
};
// Bytes of the receive buffer: a tagged test frame and some room.
constexpr size_t NET_TEST_RX_BUFFER = 1066;
// One frame as read from the socket, tag included, in a buffer of
// NET_TEST_RX_BUFFER bytes; `length` bytes of it were received.
void net_test_examine(net_test_rx *rx, uint8_t *buf, size_t length);

// The running pair's progress, taken together, for a bench that steps a
// manual clock: false between pairs.
struct net_test_progress {
    bool sending;       // the send thread has not ended yet
    uint32_t sent;      // sequence numbers handed out to frames
    uint32_t expected;  // the receive side's next expected sequence number
};
bool net_test_pair_progress(net_test_progress *progress);

int net_test_cmd(int argc, char **argv);
