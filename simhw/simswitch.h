// The simulated management-module switch: the kit's board in this process
// with the management module (its switch chip model on SPI chip 0, SFP
// modules in both cages) and, when the environment setting SIMSW_ENV names
// "CPU P1 P2 P3 P4", a frame relay between those interfaces of the caller's
// own network namespace: the interface that faces "eth0" (its veth peer)
// and the four user port interfaces.
//
// Relay: a frame from the CPU side loses its special tag and leaves by each
// port of its mask; a frame arriving on port n goes to the CPU side with
// {0x81, 1 << (n - 1), 0, 0} after its addresses.  Nothing is switched
// between ports, so a ring of ports cannot storm.  While it runs it copies
// each port interface's carrier into the chip's status of that port.
//
// The chip's records (port states, static entries, starts, flushes) are
// logged at level 7 as "simswitch: <record>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr const char SIMSW_ENV[] = "SB_SIMSWITCH";
constexpr int SIMSW_PORTS = 4;
constexpr uint32_t SIMSW_SLOT = 1;  // the management module's slot

// The board for a program (bridgewd in simulation): the chip answers only
// when the setting is there and its relay starts (0 when an interface
// cannot be opened, with a log line).  1 when the chip answers.  The sim
// driver is then the one that i2c_probe finds first.
int simsw_begin(void);
// The board for tests without interfaces: the chip answers, no relay,
// every link -1 until set; the sim driver probed.
void simsw_test_begin(void);
// Stops the relay and frees the board.
void simsw_end(void);

// A link state -2..3 of user port 1-4 into the chip's registers of its chip
// port (user port 1 is chip port 5): -2 powers the port down, -1 clears
// its link, 0-3 negotiate that state with the partner.
void simsw_set_link(int port, int state);

// The chip's learning table as the test fills it: entries 0..n-1, each read
// with the entry count; none reads as the empty table.
struct simsw_learned {
    uint8_t age;   // 0-3
    uint8_t port;  // source chip port 0-7
    uint8_t fid;   // 0-15
    uint8_t mac[6];
};
void simsw_set_learned(const std::vector<simsw_learned> &entries);
// A MIB counter of chip port 1-5 (0-31; bits 0-29 the count, bit 31
// overflow) and global counter 0-9 (16 bits); others are ignored.
void simsw_set_counter(int port, int counter, uint32_t value);
void simsw_set_global(int counter, uint16_t value);

// The processor's pins of the chip: a reset pulse and the managed-mode
// level, recorded as "reset" and "managed N" (the driver's pin watch in
// simulation).
void simsw_pin(const char *pin, int level);

// The chip's records, oldest first ("port 1 forwarding", "static 1
// 0070...", "start", "flush", "special tag 1", "reset", "managed 1").
std::vector<std::string> simsw_records(void);
void simsw_clear_records(void);
