// bridgewd: rapid spanning tree on the management module's four user
// ports.  The program around the engine and the switch side: start-up, the
// on/off cycle, the one-second periods, the change events of sbtd and the
// network state it reports back, and the state dumps.
//
// Threads: the main thread runs start-up, the cycle, the switch and the
// engine; the events thread runs stp_event_callback.  stp_enabled is the
// only word both write.
#pragma once

#include "bridgewd/engine/vector.h"
#include "libhearth/misc.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <poll.h>

struct xmlrpc_env;

// Managed objects of the system location.
constexpr uint32_t TAG_STP_LMP = 79;            // 2 disabled, 3 enabled
constexpr uint32_t TAG_STP_DUMP_STATUS = 770;   // any change asks for a dump
constexpr uint32_t TAG_STP_NETWORK_STATE = 779; // 2 down, 3 up, written here
constexpr int32_t STP_LMP_DISABLED = 2;
constexpr int32_t STP_LMP_ENABLED = 3;
constexpr int32_t STP_NETWORK_DOWN = 2;
constexpr int32_t STP_NETWORK_UP = 3;

// Event subcodes.
constexpr int32_t STP_EVENT_CHANGE = 1;
constexpr int32_t STP_EVENT_CRASH = 2;

constexpr int STP_INSTANCE = 0;
constexpr const char STP_INSTANCE_NAME[] = "DSTi";
constexpr int STP_PERIOD_MS = 1000;

// 1 while spanning tree is wanted.  Written by both threads: last writer wins.
extern std::atomic<int> stp_enabled;

// 2 off, 3 on; other values are logged and change nothing.
void stp_set_enabled(int value);
void stp_network_up(void);
void stp_network_down(void);
// Writes the network state: with a cache (0 down, 1 up) only when it
// changed, without one always.
void stp_update_network_state(int *cache);
// The events thread's callback: always 0.
int stp_event_callback(event_record *ev, xmlrpc_env *env, void *arg);

void stp_dump_bridge(void);
void stp_dump_port(int port);
char *stp_fmt_bridge_id(char *buf, size_t size, const bridge_id *id);
char *stp_fmt_port_label(char *buf, size_t size, int port);

// Start-up up to the events thread.
void init_stp(void);
// The engine with bridgewd's callbacks over ports 1-4 and its one instance.
void stp_engine_start(void);
// Enables (1) or disables (0) the instance: the engine's result.
int stp_set_instance_state(uint32_t uid_en);
// One pass of the main loop: returns once spanning tree was switched on
// and off again, or off and on again.
void stp_cycle(void);
[[noreturn]] void stp_main_loop(void);

// One one-second period over the raw socket and the interrupt device
// (either may be -1), with poll_fn in place of poll; the network state
// cache as in stp_update_network_state.
typedef int (*stp_poll_fn)(pollfd *fds, nfds_t n, int timeout_ms);
void stp_one_second_period(int sock, int irq, int *cache, stp_poll_fn poll_fn);
