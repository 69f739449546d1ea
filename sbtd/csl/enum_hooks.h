// The daemon's time-zone and port-protocol enumerations (the schema library
// calls timezone_convert_enum and protocol_convert_enum, declared in
// libtagtree/tagtree.h), the zoneinfo lookup and the warm-restart counter.
#pragma once

#include <cstddef>

int timezone_get_n_zones(void);
int timezone_find_entry(const char *name);
char *timezone_get_zoneinfofile(char *buf, const char *value_text, size_t size);

int num_warm_restarts(void);
void count_warm_restart(const char *piddir);
// The counter file "<dir><sep>.n-warm-restarts" read without the cache.
int read_warm_restarts(const char *dir, const char *sep);
