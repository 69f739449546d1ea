// Detection through the backplane drivers against the kit's default
// chassis, in process: the chassis, its modules, and a module taken out.
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/sarbit.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class PollerKit : public KitTest {
protected:
    void SetUp() override { start_kit("", false); }
};

TEST_F(PollerKit, TheChassisIsDetectedAndItsModulesComeAndGo)
{
    element *c = poller_tree->root;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->_idc, 2);
    EXPECT_FALSE(c->flags & ELEM_NOT_DETECTED);
    EXPECT_TRUE(c->flags & ELEM_PLUGGED_IN);
    for (auto [n, idc] : {std::pair{1, 457}, std::pair{2, 74}, std::pair{3, 272}, std::pair{4, 0xFEFF}}) {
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
    EXPECT_NE(slot_at(1), nullptr);
    EXPECT_NE(slot_at(2), nullptr);
    EXPECT_NE(slot_at(4), nullptr);
}

}  // namespace
