// The port mapping engine: its registration with the store, its two entry
// points, and the helpers that its tests reach.  The store's map and
// bulk_map (sbtd/csl/csl_paths.h) call the entry points once registered.
#pragma once

#include "sbtd/csl/csl_paths.h"

#include <cstdint>

// Hands the engine's entry points to the store; the server's start-up
// calls it before it serves.
void map_engine_register(void);
// map and bulk_map as the store's paths describe them (zone-map.h).
int map_engine_map(const char *type, const char *first, const char *second, int option, int set_op,
                   sbuf *message);
int map_engine_bulk_map(const zone_map_pair *pairs, int count, int option, int set_op, sbuf *message);

// 1 when ifIndex `candidate` lies at or under `target` (the target's zero
// parts are left out of the comparison), else 0.
int map_ifindex_matches(uint32_t candidate, uint32_t target);
// The mapping operation whose name starts with the whole text when exactly
// one does ("re": "repeater"), else none.
const char *map_type_name(const char *text);
