// A small live tree for the element tests: chassis, slots and ports made by
// hand, linked as detection would link them, on a thread marked as the
// poller.
#pragma once

#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/poller.h"

#include <gtest/gtest.h>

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
