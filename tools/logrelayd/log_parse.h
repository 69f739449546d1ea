// The parse of the syslog datagrams that local programs write to
// logrelayd's socket: any local user may write there, so every byte is
// outside input and every copy is bounded by the output buffer.
#pragma once

#include "libhearth/misc.h"

#include <climits>
#include <cstddef>
#include <cstdint>

// The flags of a line relayed from the system log: the top bit.
constexpr int32_t EVENT_RELAYED = INT32_MIN;

// The most one read takes from the socket.
constexpr size_t LOG_DGRAM_MAX = 1024;
// The output text of one message: ident and body, NUL-separated.
constexpr size_t LOG_PARSE_SIZE = 1024;

// Parses one message (the text of `in` up to its NUL) into `ev`: priority,
// pid, ident and message, flags marking a relayed line.  The ident points
// into `out` (LOG_PARSE_SIZE bytes) or at "system".
void logrelayd_parse_message(const char *in, char *out, event_record *ev);

// Parses every NUL-separated message of a datagram of `n` bytes held in
// `buf`, which has a NUL at buf[n], and hands each event to `post`.  The
// messages handed.
int logrelayd_parse_datagram(const char *buf, size_t n, void (*post)(event_record *ev, void *arg), void *arg);
