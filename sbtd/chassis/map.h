// The port mapping engine's helpers that its tests reach; map and bulk_map
// themselves are declared with the store's paths (sbtd/csl/csl_paths.h).
#pragma once

#include <cstdint>

// 1 when ifIndex `candidate` lies at or under `target` (the target's zero
// parts are left out of the comparison), else 0.
int map_ifindex_matches(uint32_t candidate, uint32_t target);
// The mapping operation whose name starts with the whole text when exactly
// one does ("re": "repeater"), else none.
const char *map_type_name(const char *text);
