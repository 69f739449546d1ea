// How many lines each sender on the log socket may have relayed: every
// local user may write there, and each relayed line takes a slot of sbtd's
// event ring, so a flood would push the audit lines out of it.  Senders are
// told apart by the credentials the kernel attaches to each datagram, never
// by what a message says about itself.
#pragma once

#include <sys/types.h>

#include <cstdint>

// Lines a process may have relayed in one window, and the window.
constexpr int SENDER_PROCESS_BURST = 200;
constexpr int64_t SENDER_PROCESS_WINDOW_MS = 5 * 1000;
// Lines all processes of one user other than root together may have
// relayed in one window: a user who starts process after process gets no
// more than this.
constexpr int SENDER_USER_BURST = 200;
constexpr int64_t SENDER_USER_WINDOW_MS = 60 * 1000;

// Who sent a datagram, as the kernel says.
struct sender_id {
    pid_t pid;
    uid_t uid;
};

// Receives a line of the limiter's own: when a sender starts being held
// back, and how many of its lines were held back once its window is over.
typedef void (*sender_note_fn)(const char *text, void *arg);

// Non-zero when the sender's next line is relayed, 0 when it is held back.
// Reports through `note` first (the clock seam's monotonic time decides).
int sender_admit(const sender_id *who, sender_note_fn note, void *arg);

// Ends the windows that are over, with their notes of lines held back,
// whether or not the sender writes again.
void sender_limit_tick(sender_note_fn note, void *arg);
// Milliseconds until the next window with lines held back ends (0 when one
// is over), or -1 when no line is held back.
int64_t sender_limit_next_ms(void);

// Forgets every sender (tests).
void sender_limit_reset(void);
