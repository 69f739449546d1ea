// Start-up and shutdown of the device tree and the configuration store, the
// poller thread with its passes, poll control, and the management network
// the poller looks after.
#pragma once

#include "libhearth/hearth.h"

#include <cstdint>

struct element;

// Poller actions of poll_ctl.
enum : int {
    POLL_WARM_RESET = 0,
    POLL_COLD_RESET = 1,
    POLL_UPGRADE_RESET = 2,
    POLL_STOP = 3,
    POLL_START = 4,
};

// Brings up the tree, the store, the bus and the write queue and starts the
// poller unless the daemon loads the startup configuration first.  0.
int InitSarbit(void);
// Stops the poller and undoes InitSarbit.
void FiniSarbit(void);
// Starts, stops or ends the poller (POLL_*); other codes do nothing.
void poll_ctl(int action);
// Nonzero while no poller runs after start-up: settings are only stored.
int loading_config(void);

// The NM module's uplink ports with link (bit n-1 for port n).
void mark_nm_link(uint32_t mask);
// Hundredths of a second since start-up.
uint32_t get_sys_uptime(void);
// Applies the stored management IP settings; 0 or -1.  err, when given,
// also receives the texts for the user.
int ip_interface_update(sbuf *err);
// Takes the management interface off DHCP, without addresses.
void release_ip_interface(void);

// Detects and polls every chassis once (one pass without its publication).
void poll_system(void);
// One network step of the poller loop (link, interface, online state).
void poller_network_step(void);
