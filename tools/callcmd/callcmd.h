// callcmd: sbtd's command-line client.  Reads or writes one managed object
// at one location, writes values read from standard input, asks sbtd about
// its write queue, event queue and allocator, and runs the two load
// generators (stress.cpp).
#pragma once

#include <cstdarg>
#include <cstdint>

// Object value types of -T.
enum : int {
    CALLCMD_TYPE_INT = 0,
    CALLCMD_TYPE_ADDR = 1,
    CALLCMD_TYPE_STRING = 2,
};

// Parses the command line and does what it asks: the program's exit status.
int wirecmd_main(int argc, char **argv);

// The formatted message (no line end added), the usage text, exit 1.
[[noreturn]] void callcmd_usage(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The formatted message, then perror(" "), exit 255.
[[noreturn]] void callcmd_die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// -S: `loops` iterations (-1 endless) on the calling thread when threads is
// 0, else on that many threads.
void stress_tables(int loops, int threads);
// One worker's loop; prints "<index> done" at its end.
void stress_worker(int index, int loops);
// -E: nrx readers long-polling the event queue and ntx writers logging
// `count` lines each through sbtd; ntx 0 runs until the program is ended.
void stress_event(int count, int ntx, int nrx);

// The calling thread's last log line of error severity or worse, for the
// reason of a refused read; "" when none.
const char *callcmd_last_error(void);
