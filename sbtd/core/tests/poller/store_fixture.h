// A configuration store for the poller tests, opened and closed around a
// test as start-up and shutdown do.
#pragma once

#include "sbtd/csl/csl.h"

inline void open_test_store()
{
    csldb_init();
    csl_db = csldb_alloc();
}

inline void close_test_store()
{
    csl_list_for_each_table(0, [](csl_array *ary, void *) { csl_remove_config(ary); }, nullptr);
    csldb_free(csl_db);
    csl_db = nullptr;
    csldb_fini();
}
