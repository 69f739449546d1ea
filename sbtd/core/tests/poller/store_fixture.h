// A configuration store for the poller tests, opened and closed around a
// test as start-up and shutdown do.
#pragma once

#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"

inline void open_test_store()
{
    csl_init();
}

inline void close_test_store()
{
    csl_fini();
}

// Puts a value of a system object straight into the store, as a restored
// configuration would (the state objects are not kept by a set).
inline void store_system_int(uint32_t tag, int32_t value)
{
    csl_array *ary = csl_user_find_or_insert(&system_location);
    if (csl_entry *old = csl_array_find(ary, tag))
        csl_entry_destroy(old);
    csl_entry ent;
    csl_entry_init_value(&ent, tag);
    ent.v.d.i32 = value;
    csl_array_insert(ary, &ent);
}
