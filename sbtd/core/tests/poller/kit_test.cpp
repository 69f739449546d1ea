// Detection through the backplane drivers against the kit's default
// chassis, in process: the chassis, its modules, and a module taken out.
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/sarbit.h"
#include "sbtd/csl/writeq.h"
#include "simhw/chassis.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "store_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const bool own_ipc = (sim_private_ipc(), true);

class PollerKit : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)own_ipc;
        sim_begin();
        sim_chassis_desc d;
        sim_chassis_default(&d);
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        const i2c_driver *list[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        open_test_store();
        init_writeq();
        con_init();
        mark_poller_thread(true);
        poller_tree = alloc_element_tree();
        set_first_poll_done(1);
    }

    void TearDown() override
    {
        free_poller_tree_root(0);
        free_element_tree(poller_tree);
        poller_tree = nullptr;
        mark_poller_thread(false);
        con_init();
        fini_writeq();
        close_test_store();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    element *slot_at(int32_t s)
    {
        location loc;
        calc_element_loc(&loc, poller_tree->root, ELEMENT_SLOT, s, 0);
        return GetElementAt(poller_tree, &loc);
    }
};

TEST_F(PollerKit, TheChassisIsDetectedAndItsModulesComeAndGo)
{
    poll_system();
    element *c = poller_tree->root;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->_idc, 2);
    EXPECT_FALSE(c->flags & ELEM_NOT_DETECTED);
    EXPECT_TRUE(c->flags & ELEM_PLUGGED_IN);
    for (auto [n, idc] : {std::pair{2, 457}, std::pair{3, 272}, std::pair{4, 0xFEFF}}) {
        SCOPED_TRACE(n);
        element *s = slot_at(n);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(element_idc(s), idc);
        EXPECT_TRUE(s->flags & ELEM_PLUGGED_IN);
    }

    std::string error;
    ASSERT_EQ(sim_slot_empty(3, &error), 0) << error;
    poll_system();
    EXPECT_EQ(slot_at(3), nullptr);
    EXPECT_NE(slot_at(2), nullptr);
    EXPECT_NE(slot_at(4), nullptr);
}

}  // namespace
