// A live tree whose chassis 1 and slot 1.3 carry a loader of a test kind
// that runs the loader state machine with scripted steps.  The test is the
// poller: it runs the write queue and the polls itself.  The read-only tree
// is the live one.
#pragma once

#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/loader.h"
#include "testsupport/testlog.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// What the test kind's steps answer.
struct test_kind_script {
    int dnload_rc = 0;   // a failing step's answer (-97: out of memory)
    int swap_rc = 0;
    int reload_rc = 0;
    int keep_wait = 0;   // the first k download steps leave `wait` set
    int dnload_calls = 0;
    int swap_calls = 0;
    int reload_calls = 0;
};
inline test_kind_script test_kind;

inline int test_kind_dnload(element *e)
{
    test_kind.dnload_calls++;
    if (test_kind.dnload_rc)
        return test_kind.dnload_rc;
    e->loader->req->wait = test_kind.dnload_calls <= test_kind.keep_wait;
    return 0;
}

inline int test_kind_swap(element *)
{
    test_kind.swap_calls++;
    return test_kind.swap_rc;
}

inline int test_kind_reload(element *)
{
    test_kind.reload_calls++;
    return test_kind.reload_rc;
}

inline int test_kind_name(element *e, const char **text, int32_t *length, int)
{
    *text = e->type == ELEMENT_CHASSIS ? "Chassis 1" : "Slot 1.3";
    *length = static_cast<int32_t>(strlen(*text));
    return 0;
}

inline const ElementOps test_kind_chassis_ops = [] {
    ElementOps ops = default_sbt_chassis_elem_ops;
    ops.getName = test_kind_name;
    ops.loader_cmd = xf_l_loader_cmd;
    return ops;
}();

inline const ElementOps test_kind_slot_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.getName = test_kind_name;
    ops.loader_cmd = xf_l_loader_cmd;
    return ops;
}();

class LoaderTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        ro_tree = tree;
        init_writeq();
        test_kind = {};
        chassis1 = add(nullptr, ELEMENT_CHASSIS, 1, 16);
        slot3 = add(chassis1, ELEMENT_SLOT, 3, 2);
        port1 = add(slot3, ELEMENT_PORT, 1, 0);
        give_loader(chassis1, &test_kind_chassis_ops);
        give_loader(slot3, &test_kind_slot_ops);
        testlog::clear();
    }

    void TearDown() override
    {
        fini_writeq();
        ro_tree = nullptr;
        TreeTest::TearDown();
    }

    static void give_loader(element *e, const ElementOps *ops)
    {
        e->ops = ops;
        e->loader = static_cast<Loader *>(calloc(1, sizeof(Loader)));
        e->loader->req = static_cast<LoaderReq *>(calloc(1, sizeof(LoaderReq)));
        e->loader->req->status = LOADER_IDLE;
        e->loader->dnload = test_kind_dnload;
        e->loader->swap = test_kind_swap;
        e->loader->reload = test_kind_reload;
    }

    // Jobs queued and not yet run.
    static int queued(void)
    {
        int n = -1;
        block_on_writeq(0, INT_MAX, &n);
        return n;
    }

    element *chassis1 = nullptr, *slot3 = nullptr, *port1 = nullptr;
};
