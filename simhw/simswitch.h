// The simulated management-module switch: a stand-in for the chip behind
// bridgewd, for tests only.  It runs when the environment setting
// SIMSW_ENV names "CPU P1 P2 P3 P4": the interface that faces "eth0" (its
// veth peer) and the four port interfaces, all in the caller's own network
// namespace.  Without it the switch is absent and nothing is opened.
//
// Relay: a frame from the CPU side loses its special tag and leaves by each
// port of its mask; a frame arriving on port n goes to the CPU side with
// {0x81, 1 << (n - 1), 0, 0} after its addresses.  Nothing is switched
// between ports, so a ring of ports cannot storm.
//
// Link: port n is 3 ("100BT/full") while its interface has carrier, else -1,
// unless a test set it.  Port states, static entries, starts and flushes are
// recorded and logged at level 7.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr const char SIMSW_ENV[] = "SB_SIMSWITCH";
constexpr int SIMSW_PORTS = 4;

// 1 when the switch is there: on the first call with the setting the relay
// starts (0 when an interface cannot be opened, with a log line).
int simsw_present(void);
// Tests without interfaces: present, no relay, every link -1 until set.
void simsw_test_begin(void);
// Stops the relay, forgets the links, states and records.
void simsw_end(void);

int simsw_link(int port);
// A test's link state -2..3 for port 1-4; any other value gives the port
// back to its interface's carrier.
void simsw_set_link(int port, int state);

// Operations of the chip, recorded.  state: "disabled", "blocking",
// "learning", "forwarding".
void simsw_set_port(int port, const char *state);
int simsw_port_forwarding(int port);
void simsw_static_entry(int index, const uint8_t entry[8]);
void simsw_start(void);
void simsw_flush(void);
void simsw_init(void);

// What was done, one line each ("port 1 forwarding", "static 1 0070...",
// "start", "flush", "init"), oldest first.
std::vector<std::string> simsw_records(void);
void simsw_clear_records(void);
