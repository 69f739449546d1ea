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
