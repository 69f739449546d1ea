// A hand-built live tree (also the read-only one) with the store, the write
// queue and the table cache in a working directory of the test's own,
// where the table writers' files land.
#pragma once

#include "libtagtree/tablecache.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/table_rows.h"
#include "sbtd/csl/writeq.h"
#include "tempdir.h"
#include "testlog.h"

class TableWriterTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        ro_tree = tree;
        fini_tablecache();
        init_tablecache();
        csl_init();
        init_writeq();
        testlog::clear();
    }

    void TearDown() override
    {
        sbfree(&message);
        fini_writeq();
        csl_fini();
        fini_tablecache();
        ro_tree = nullptr;
        TreeTest::TearDown();
    }

    testsupport::in_temp_dir dir;
    sbuf message;
};

// A location of a table row built from its index words.
inline location row_loc(uint32_t table, std::initializer_list<uint32_t> idx)
{
    location l;
    make_location(&l, table, idx);
    return l;
}

// Stores one integer setting directly, as the startup configuration would.
inline void store(const location &loc, uint32_t tag, int32_t value)
{
    csl_array *ary = csl_user_find_or_insert(&loc);
    ASSERT_NE(nullptr, ary);
    if (csl_entry *old = csl_array_find(ary, tag))
        csl_entry_destroy(old);
    csl_entry ent;
    csl_entry_init(&ent, tag);
    ent.v.d.i32 = value;
    csl_array_insert(ary, &ent);
}
