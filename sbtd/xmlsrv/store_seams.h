// What the configuration methods need of the store's restore and
// type-locking subsystem, which is still to come: least bodies until then.
#pragma once

#include "libtagtree/configset.h"
#include "libtagtree/location.h"
#include "sbtd/csl/csl_paths.h"

#include <cstdint>

struct element;
struct sbuf;

// Records the model name (empty: none) and revision (0: none) of the array
// at loc, creating it: 0, CSL_BAD_LOCATION, CSL_TYPE_MISMATCH or
// CSL_NO_ELEMENT (recorded all the same).  Callers hold the write lock.
int csl_configure_object(const location *loc, const char *name, uint32_t revision);
// csl_restore_defaults (declared with the store's paths): removes the stored
// settings of loc (and of its children when `with_children` is non-zero)
// that the caller may write.  0.  Callers hold the write lock.
// Removes the stored rows of `table` (0: every table) under loc.  0.
int restore_table_defaults(const location *loc, element *e, sbuf *message, uint32_t table);
// The stored settings of loc as a configuration set (free_config), or none.
config_set *csl_get_settings(const location *loc);
