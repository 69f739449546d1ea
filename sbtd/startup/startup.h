// The daemon's start-up and shutdown of the device tree and the
// configuration store, the poller thread with its passes and its control,
// and the management network the poller looks after.
#pragma once

#include "libhearth/hearth.h"
#include "sbtd/csl/csl_paths.h"

// Brings up the tree, the store, the bus and the write queue and starts the
// poller unless the daemon loads the startup configuration first; registers
// the poll control and the port mapping engine with the store.  0.
int InitSarbit(void);
// Stops the poller and undoes InitSarbit.
void FiniSarbit(void);
// Starts, stops or ends the poller (POLL_*); other codes do nothing.
void poll_ctl(int action);

// Applies the stored management IP settings; 0 or -1.  err, when given,
// also receives the texts for the user.
int ip_interface_update(sbuf *err);
// Takes the management interface off DHCP, without addresses.
void release_ip_interface(void);

// Detects and polls every chassis once (one pass without its publication).
void poll_system(void);
// One network step of the poller loop (link, interface, online state).
void poller_network_step(void);
