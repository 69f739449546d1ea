// Cross-connect (zone) maps between ports: the port mapping engine
// (sbtd/map/map.cpp), part of the management server's library, which
// registers it with the store at start-up (map_engine_register).
#pragma once

// zone_map_pair, map and bulk_map are declared with the store's paths, whose
// zone shim calls them: map applies the operation named by a unique prefix
// of its name between the ports named by the two location texts; bulk_map
// sets the zone source of every listed port as one operation, all or
// nothing.  Both answer 0 or a negative code with the reasons in msg, and
// their callers hold ro_tree_lock for writing.
#include "sbtd/csl/csl_paths.h"
