// logrelayd's NVRAM log writer: every event within the NVRAM level becomes
// one line of the two log files that sbtd reads back (sbtd/csl/nvlog.h),
// within a size budget shared by both files.
#pragma once

#include "libhearth/misc.h"

#include <cstdint>

// The budget before the first positive size: tag 366's default.
constexpr int32_t NVLOG_DEFAULT_KIB = 100;

// Budget = kib * 1024 bytes when kib > 0; else the budget stays.
void set_nvram_log_size(int32_t kib);
// The budget in bytes.
uint32_t nvram_log_budget(void);

// Appends the event's line under the NVRAM-log lock, moving the second
// file over the first when the budget is reached.  A failed write logs one
// line per run of failures; a lock failure drops the line.
void logrelayd_nvlog_message(const event_record *ev);
