// The shared interlock helpers.
#include "interlock_fixture.h"
#include "sbtd/interlocks/slotcsl.h"

#include <gtest/gtest.h>

namespace {

using namespace ilt;
using namespace interlock;

constexpr uint32_t TAG_WITHOUT_MEMBER = 282;  // settable, served by no driver member
// The replacement callback is a plain function with no context argument, so each step sets its
// answer through this global before asking.
int manageable_answer;
int answer_manageable(element *) { return manageable_answer; }
const ElementOps answering_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.get_manageable = answer_manageable;
    return ops;
}();

using Helpers = InterlockTest;

TEST_F(Helpers, ManageabilityIsTheCachedBitElseTheElementsAnswer)
{
    element *p = local_port(1);
    p->ops = &answering_ops;
    manageable_answer = 0;
    EXPECT_EQ(1, slotcsl::_is_manageable(p));  // cached manageable
    p->flags &= ~ELEM_MANAGEABLE;
    EXPECT_EQ(0, slotcsl::_is_manageable(p));
    // With the cached flag gone the callback decides. The answer goes from 1 to 0 between two
    // calls, so the helper must not keep the first answer.
    p->flags &= ~ELEM_MANAGEABLE_CACHED;
    manageable_answer = 1;
    EXPECT_EQ(1, slotcsl::_is_manageable(p));
    manageable_answer = 0;
    EXPECT_EQ(0, slotcsl::_is_manageable(p));
}

TEST_F(Helpers, ACheckSetAsksTheSetterInCheckMode)
{
    element *p = local_port(1);
    // The refusal is keyed by location, tag and value, so V_ON is refused while V_OFF on the same
    // port passes.
    driver_refusals[{p->loc.text, TAG_LIN, V_ON}] = CSL_REFUSED_NOW;
    EXPECT_EQ(CSL_REFUSED_NOW, slotcsl::_check_set(p, TAG_LIN, V_ON));
    EXPECT_EQ(0, slotcsl::_check_set(p, TAG_LIN, V_OFF));
    EXPECT_EQ(0, slotcsl::_check_set(p, TAG_WITHOUT_MEMBER, V_ON));
}

TEST_F(Helpers, ThePartOfAModuleIsTheSlotsSnmpId)
{
    // Part 0 matches the slot of part 2 and even the chassis, whereas a nonzero part demands a
    // slot and otherwise ends in the assertion.
    EXPECT_EQ(1, slotcsl::_is_snmp_id(mux_slots[0][2], 0, "src"));
    EXPECT_EQ(1, slotcsl::_is_snmp_id(mux_slots[0][2], 2, "src"));
    EXPECT_EQ(0, slotcsl::_is_snmp_id(mux_slots[0][2], 1, "src"));
    EXPECT_EQ(1, slotcsl::_is_snmp_id(local_chassis, 0, "src"));
    EXPECT_DEATH(slotcsl::_is_snmp_id(nullptr, 0, "vx520-nm_pl"), "vx520-nm_pl.*me");
    EXPECT_DEATH(slotcsl::_is_snmp_id(local_chassis, 1, "src"), "me->type == ELEMENT_SLOT");
}

}  // namespace
