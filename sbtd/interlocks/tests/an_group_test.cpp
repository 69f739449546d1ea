// The autonegotiation group's generator: its three variants and a module's
// inserted rules, checked at compile time.
#include "sbtd/interlocks/rules.h"

#include <gtest/gtest.h>

namespace {

using namespace interlock;

constexpr selector PORT_1 = on_local(port(1));

constexpr auto plain = an_group(PORT_1, AN_PLAIN);
static_assert(plain.count == AN_GROUP_ROWS);
static_assert(plain.rules[0].tag == TAG_AUTONEG && plain.rules[0].action_count == 2);
static_assert(plain.rules[6].effect == EFF_REFUSE && plain.rules[6].w.lo == SPEED_GIGABIT);
static_assert(plain.rules[7].tag == TAG_SPEED && plain.rules[7].w.kind == WHEN_RESTORE);

// With MDI pinout: every pin list ends with the pinout pinned, every reset list with it reset.
constexpr auto mdi = an_group(PORT_1, AN_WITH_MDI);
static_assert(mdi.rules[0].action_count == 3 && mdi.rules[0].actions[2].kind == ACT_PIN_ADMIN &&
              mdi.rules[0].actions[2].tag == TAG_MDI);
static_assert(mdi.rules[1].actions[2].kind == ACT_RESET && mdi.rules[1].actions[2].tag == TAG_MDI);
static_assert(mdi.rules[2].action_count == 4 && mdi.rules[2].actions[3].tag == TAG_MDI);
static_assert(mdi.rules[3].actions[2].kind == ACT_PIN_ADMIN && mdi.rules[3].actions[2].tag == TAG_MDI);
static_assert(mdi.rules[6].action_count == 0);  // the refusal has no list

// Without speed: Speed is not handled, nor pinned or reset.
constexpr auto no_speed = an_group(PORT_1, AN_WITHOUT_SPEED);
static_assert(no_speed.count == 5);
static_assert(no_speed.rules[0].action_count == 1 && no_speed.rules[0].actions[0].tag == TAG_DUPLEX);
static_assert(no_speed.rules[2].action_count == 2);
static_assert(no_speed.rules[4].tag == TAG_DUPLEX);

// A module's rule before the Speed rules.
constexpr auto inserted =
    an_group<1>(PORT_1, AN_PLAIN, 5, {refuse(TAG_SPEED, PORT_1, is(1), "not this one\n")});
static_assert(inserted.count == AN_GROUP_ROWS + 1);
static_assert(inserted.rules[5].w.lo == 1 && inserted.rules[6].tag == TAG_SPEED && inserted.rules[6].cond.count == 1);

}  // namespace

TEST(AnGroup, TheVariantsAreCheckedWhenBuilt)
{
    EXPECT_EQ(AN_GROUP_ROWS + 1, inserted.list().size());
}
