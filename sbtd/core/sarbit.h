// Start-up and shutdown of the device tree and the configuration store, and
// the poller's control entry.  Until the poller is built these set up only
// the store, the write queue and the event queue, and there is no poller
// thread: the startup configuration is then always "loading".
#pragma once

struct sbuf;

// Poller actions of poll_ctl.
enum : int {
    POLL_WARM_RESET = 0,
    POLL_COLD_RESET = 1,
    POLL_UPGRADE_RESET = 2,
    POLL_STOP = 3,
    POLL_START = 4,
};

// 0.  Creates the configuration store and the write queue; the read-only
// tree lock needs no set-up.
int InitSarbit(void);
// Undoes InitSarbit: stops the poller, frees the store, the write queue and
// the events still held.
void FiniSarbit(void);
// Starts, stops or ends the poller (POLL_*).  No poller runs yet: nothing.
void poll_ctl(int action);
// True from InitSarbit on while the poller has not been started (settings
// are only stored).
int loading_config(void);
// Applies the configured management IP settings to the interface; user
// text goes to msg (may be none).  0, or -1.  Comes with the poller: until
// then it applies nothing and answers -1.
int ip_interface_update(sbuf *msg);
