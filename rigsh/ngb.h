// The ngb group: the NG backplane's packet interface between the management
// module's FPGA and the slots, tested from the management FPGA's register
// window ("ngb-dump", "ngb-test", "ngb-loopback").
#pragma once

#include <cstddef>
#include <cstdint>

// Test packet: 0x55, source (bits 0-3) and destination (bits 4-7), length,
// 0, random bytes, and last the CRC-8 of everything before it.
constexpr int NGB_MAX_PACKET_SIZE = 255;
constexpr int NGB_MIN_PACKET_SIZE = 6;
constexpr uint8_t NGB_PACKET_MARK = 0x55;
constexpr int NGB_SLOTS = 16;

// A test packet of len bytes (6-255) from src to dest (0-15) into pkt.
void ngb_packet_build(uint8_t *pkt, int len, int src, int dest);
// Turns a received packet, held in a buffer of size bytes, into its echo:
// source and destination swapped, CRC redone.  The echo's length, or -1
// when byte 2 gives no length of a packet that fits the buffer.
int ngb_echo_prepare(uint8_t *pkt, size_t size);

// Maps the management FPGA's window: 0, or -1 when there is none big enough.
int ngb_map(void);
// 0 when register 196 shows an NG backplane, else 1 after saying why.
int ngb_detect(void);
// Sends len bytes (at most 256) to slot dest, at most tries times: 0
// delivered good, -1 discarded, -2 acknowledged but not good, -3 stopped
// or acknowledged with discard.  Its waits end only by the stop flag.
int ngb_tx(int dest, const uint8_t *data, int len, int tries);
// Waits for a packet and copies maxlen bytes (at most 255) of the receive
// buffer into buf: 1 received good, -1 bad, overflowed or stopped.
int ngb_rx(uint8_t *buf, int maxlen);
