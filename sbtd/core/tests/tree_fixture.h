// A small live tree for the element tests: chassis, slots and ports made by
// hand, linked as detection would link them, on a thread marked as the
// poller.
#pragma once

#include "libtagtree/tablecache.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/csl/writeq.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// The poller's serving of the write queue on a thread of its own, for
// tests whose callers wait for the writes they queue.  It runs on the host's
// clock, whatever clock a test sets.
class WriteqServer {
public:
    WriteqServer() : thread([this] {
        while (!stop) {
            process_writeq();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    ~WriteqServer()
    {
        stop = true;
        thread.join();
    }
    WriteqServer(const WriteqServer &) = delete;
    WriteqServer &operator=(const WriteqServer &) = delete;

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mark_poller_thread(true);
        tree = alloc_element_tree();
        poller_tree = tree;
    }

    void TearDown() override
    {
        while (!list_empty(&tree->chassis_list)) {
            element *c = list_entry(tree->chassis_list.next, element, type_link);
            plugout_element(c, 0);
            free_element(c);
        }
        poller_tree = nullptr;
        free_element_tree(tree);
        mark_poller_thread(false);
        // A read of a published table opens the cache in this test's
        // folder; the next test has a folder of its own.
        fini_tablecache();
    }

    // A plugged-in element under `parent` (none: a root chassis).
    element *add(element *parent, uint32_t type, int32_t id, int32_t nmaxchildren, int32_t remote = 0)
    {
        size_t size = type == ELEMENT_CHASSIS ? sizeof(chassis) : type == ELEMENT_SLOT ? sizeof(slot) : sizeof(port);
        element *e = malloc_element(parent, -1, type, size);
        EXPECT_NE(nullptr, e);
        if (!parent)
            e->parent = e;
        e->id = id;
        e->nmaxchildren = nmaxchildren;
        e->flags = ELEM_PRESENT | ELEM_PLUGGED_IN;
        e->ops = type == ELEMENT_CHASSIS ? &default_sbt_chassis_elem_ops
                 : type == ELEMENT_SLOT  ? &default_slot_elem_ops
                                         : &default_port_elem_ops;
        calc_element_loc(&e->loc, parent, type, id, remote);
        alloc_child_map(e);
        if (parent)
            add_child(e);
        else if (!tree->root)
            tree->root = e;
        add_type_list(tree, e);
        return e;
    }

    element_tree *tree = nullptr;
};

inline location loc_of(uint32_t table, int32_t c, int32_t s, int32_t p, int32_t remote = 0)
{
    location l;
    loc_init(&l, table);
    l.idx[0] = static_cast<uint32_t>(c);
    l.idx[1] = static_cast<uint32_t>(s);
    l.idx[2] = static_cast<uint32_t>(p);
    l.remote = remote;
    loc_s_update(&l);
    return l;
}
