// logrelayd, the system log daemon: start-up, the log socket and the exit.
#pragma once

#include "libhearth/hearth.h"
#include "libhearth/misc.h"

#include <cstddef>

// Posts one parsed line to sbtd; when sbtd refuses it, writes it to
// standard error and routes a notice and the line here.
void logrelayd_post_line(event_record *ev);

// Reads one datagram from `fd` and posts its messages, each as its
// sender's limit allows: the messages, 0 for an empty datagram or an
// interrupted read, -1 on a socket error.
int logrelayd_read_datagram(int fd);

// Binds the datagram socket at `path` (mode 0666), its datagrams carrying
// their senders' credentials: the descriptor.  An
// existing socket there is replaced; any other file, or a path too long,
// ends through logrelayd_die.  `bound` gets the path bound.
int logrelayd_bind(const char *path, char *bound, size_t size);

// Writes the text and the error's text to standard error; exit 255.
[[noreturn]] void logrelayd_die(const char *fmt, ...) SB_PRINTF(1, 2);

// The whole program after the configuration was read: options, NVRAM
// log, events thread, serving.  The exit status.
int logrelayd_main(int argc, char **argv);
// Start-up: the configuration, the options and serving.  The exit status.
int logrelayd_run(int argc, char **argv);
