// logrelayd's routing of one event to the remote syslog servers and the
// NVRAM log, and the events thread's callback that feeds it.
#pragma once

#include "libhearth/misc.h"
#include "libwirecall/xmlrpc.h"

#include <cstdint>

constexpr uint32_t TAG_NV_LEVEL = 365;  // tqsTorvSysLogNvLevel
constexpr uint32_t TAG_NV_SIZE = 366;   // tqsTorvSysLogNvSize, KiB

// The NVRAM level: the highest severity written to the NVRAM log, -1 none.
void logrelayd_set_nv_level(int32_t level);
int32_t logrelayd_nv_level(void);

// The largest of the NVRAM level and the active servers' thresholds.
int32_t syslog_max_threshold(void);

// Routes one event: every active server whose threshold admits its
// severity, then the NVRAM log when the severity is within its level.
void logrelayd_log_event_real(const event_record *ev);

// The events thread's callback: relayed lines and events of other
// facilities are routed, configuration changes applied.  Always 0.
int log_event_callback(event_record *ev, xmlrpc_env *env, void *arg);
