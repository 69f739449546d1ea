// The firmware download by URL: a TFTP URL set by a user is fetched in the
// background into the remote firmware file, which becomes row 0 of the
// firmware list.
#pragma once

#include <cstdint>

// Values of the URL status.
enum : int32_t {
    URL_STATUS_NOT_SUPPORTED = 1,
    URL_STATUS_IDLE = 2,
    URL_STATUS_TRANSFERRING = 3,
    URL_STATUS_COMPLETED = 4,
    URL_STATUS_FAILED = 5,
};

int32_t firmware_url_status(void);
// Download threads that have not ended yet, aborted ones included.
int firmware_url_threads(void);
// A transfer fails after stall_seconds without a byte, or beyond max_bytes
// (defaults: 30 s, 64 MiB).  For tests.
void firmware_url_limits(int stall_seconds, uint32_t max_bytes);
