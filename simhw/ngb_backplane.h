// The NG backplane's packet interface as the management FPGA's window shows
// it, with the far ends behind it: per slot nobody, a module that echoes
// (or spoils its echo), one that discards or refuses, or one that only
// takes packets.  The far end answers a GO at once; its replies, and the
// packets a test makes the far end send on its own, wait in a queue for the
// receive buffer.  Written from what the interface does, apart from rigsh's
// reading of it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

enum class sim_ngb_far {
    absent,    // nobody there: the backplane discards the packet
    echo,      // acknowledges good and sends the packet back to its source
    corrupt,   // the same, with one payload byte of the reply changed
    drop,      // there, but discards every packet
    refuse,    // acknowledges without the good status
    ack_drop,  // acknowledges and discards at once (a broken far end)
    sink,      // acknowledges good, sends nothing back
};

// A packet a GO took from the transmit buffer.
struct sim_ngb_packet {
    uint8_t dest;                // from byte 1, bits 4-7
    std::vector<uint8_t> bytes;  // the size register's count
};

// Puts the interface into the kit's window (after sim_begin): an NG
// backplane detected, every far end absent, nothing queued.
void sim_ngb_begin(void);
void sim_ngb_far_end(int slot, sim_ngb_far mode);
// The slot's transmit FIFO reads busy this many times.
void sim_ngb_fifo_busy(int slot, int reads);
// Register 196's detect bit (7) and old-backplane bit (1).
void sim_ngb_detect(bool detect, bool old);
// Faults of the next reply placed (receive overflow) and the next GO
// (transmit while busy).
void sim_ngb_overflow_next(void);
void sim_ngb_tx_overrun_next(void);
// A packet from the far end; with ok false it arrives without rx-ok.
void sim_ngb_send(std::vector<uint8_t> packet, bool ok = true);
// Packets the GOs took, oldest first.
const std::vector<sim_ngb_packet> &sim_ngb_taken(void);
// Called once register 196 has been read `reads` times in a row with no
// packet waiting and nothing queued (a waiting receiver), so that a test
// can stop it.
void sim_ngb_on_idle(int reads, std::function<void()> fn);
// CRC-8, polynomial 0x07, from 0: what the far end puts into a reply.
uint8_t sim_ngb_crc(const uint8_t *bytes, size_t n);
