// The autonegotiation group's generator: its three variants and a module's
// inserted rules, checked at compile time and run as hooks through the
// store's set path on port 1.7.1.
#include "interlock_fixture.h"
#include "sbtd/interlocks/rules.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace interlock;
using namespace ilt;

// Mask 1u << 1, value 2, on the local side. The remote mask stays 0, so a remote port 1 matches
// none of these rules.
constexpr selector PORT_1 = on_local(interlock::port(1));

constexpr auto plain = an_group(PORT_1, AN_PLAIN);
static_assert(plain.count == AN_GROUP_ROWS);
static_assert(plain.rules[0].tag == TAG_AUTONEG && plain.rules[0].action_count == 2);
// Rows 5 to 7 are the Speed rules; the refusal is the middle one, after the rule for values 2 and
// 3.
static_assert(plain.rules[6].effect == EFF_REFUSE && plain.rules[6].w.lo == SPEED_GIGABIT);
static_assert(plain.rules[7].tag == TAG_SPEED && plain.rules[7].w.kind == WHEN_RESTORE);

// With MDI pinout: every pin list ends with the pinout pinned, every reset list with it reset.
constexpr auto mdi = an_group(PORT_1, AN_WITH_MDI);
// Row 0 begins with a pin, so the pinout is pinned as well, at index 2 behind duplex and speed.
static_assert(mdi.rules[0].action_count == 3 && mdi.rules[0].actions[2].kind == ACT_PIN_ADMIN &&
              mdi.rules[0].actions[2].tag == TAG_MDI);
// Row 1 is also an adjust, but its first action is a reset, and that makes the added action a
// reset.
static_assert(mdi.rules[1].actions[2].kind == ACT_RESET && mdi.rules[1].actions[2].tag == TAG_MDI);
// A restore has three resets of its own; the pinout makes the fourth.
static_assert(mdi.rules[2].action_count == 4 && mdi.rules[2].actions[3].tag == TAG_MDI);
// Row 3 begins with a set of autonegotiation. Only a leading reset selects a pinout reset, so this
// list pins it.
static_assert(mdi.rules[3].actions[2].kind == ACT_PIN_ADMIN && mdi.rules[3].actions[2].tag == TAG_MDI);
static_assert(mdi.rules[6].action_count == 0);  // the refusal has no list

// Without speed: Speed is not handled, nor pinned or reset.
constexpr auto no_speed = an_group(PORT_1, AN_WITHOUT_SPEED);
// The three Speed rows are skipped: 8 - 3 = 5.
static_assert(no_speed.count == 5);
static_assert(no_speed.rules[0].action_count == 1 && no_speed.rules[0].actions[0].tag == TAG_DUPLEX);
static_assert(no_speed.rules[2].action_count == 2);
static_assert(no_speed.rules[4].tag == TAG_DUPLEX);

// A module's rule before the Speed rules.
constexpr auto inserted =
    an_group<1>(PORT_1, AN_PLAIN, 5, {refuse(TAG_SPEED, PORT_1, is(1), "not this one\n")});
static_assert(inserted.count == AN_GROUP_ROWS + 1);
// The inserted rule takes index 5 and moves the group's row 5 to index 6. That row's single
// condition, autonegotiation on, tells it from the inserted rule, which has none.
static_assert(inserted.rules[5].w.lo == 1 && inserted.rules[6].tag == TAG_SPEED && inserted.rules[6].cond.count == 1);

// A hook's signature has no room for a rule set, so the list is a template argument and each list
// gets its own function with its own static tables.
template <const std::span<const rule> &List>
int group_hook(element *e, csldb *db, csl_entry *ent, int set_op)
{
    static constexpr std::span<const rule> lists[] = {List};
    static constexpr rule_set set{"an-group-test", lists};
    return interlock_run(set, e, db, ent, set_op);
}

// These spans point into the constexpr lists above. Both need static storage: the spans are passed
// as reference template arguments, and the hooks read the rules at run time.
constexpr std::span<const rule> plain_list = plain.list();
constexpr std::span<const rule> mdi_list = mdi.list();
constexpr std::span<const rule> no_speed_list = no_speed.list();
constexpr std::span<const rule> inserted_list = inserted.list();

using AnGroupSetPath = InterlockTest;

constexpr int32_t NONE = -999;  // nothing stored
constexpr int32_t SPEED_100 = 3;
constexpr int32_t MDI_CROSSED = 2;

// What port 1.7.1 stores and its driver reads, a request through
// csl_hl_setting, and what is stored after it.
struct an_case {
    const char *name;
    hook_fn hook;
    std::map<uint32_t, int32_t> stored_before;
    uint32_t tag;
    int32_t value;
    int set_op;
    // What the whole set path returns, which can differ from the hook's answer: the hook without
    // speed returns CSL_NOT_HANDLED for Speed, yet 0 is expected.
    int result;
    // Only the tags listed are compared; a tag left out may hold anything.
    std::map<uint32_t, int32_t> stored_after;
    const char *reply;
};

TEST_F(AnGroupSetPath, TheVariantsActThroughTheSetPath)
{
    const hook_fn plain_hook = group_hook<plain_list>, mdi_hook = group_hook<mdi_list>,
                  no_speed_hook = group_hook<no_speed_list>, inserted_hook = group_hook<inserted_list>;
    const std::map<uint32_t, int32_t> an_on = {{TAG_AUTONEG, V_ON}};
    // Duplex off and speed 2 differ from the driver's 3 and 3, so a value kept from before cannot
    // pass for one pinned from the driver.
    const std::map<uint32_t, int32_t> fixed = {{TAG_AUTONEG, V_OFF}, {TAG_DUPLEX, V_OFF}, {TAG_SPEED, 2},
                                               {TAG_MDI, MDI_CROSSED}};
    // The cases keep only c_str() pointers, so these strings must outlive the table.
    const std::string gigabit = "1.7.1: setting tqsTorvPortSpeed failed: Gigabit speeds are not supported.\n";
    const std::string not_this = "1.7.1: setting tqsTorvPortSpeed failed: not this one\n";
    // For example, speed 2 with autonegotiation stored as 3 fits the range 2..3 and the condition.
    // The request is stored, autonegotiation becomes 2 and duplex is pinned at the driver's 3. In
    // the restore cases the value plays no part: the rules for values do not apply in a restore,
    // so the tag's restore rule decides.
    const an_case cases[] = {
        {"autonegotiation off pins duplex and speed as running", plain_hook, {}, TAG_AUTONEG, V_OFF, SET_OP_COMMIT, 0,
         {{TAG_AUTONEG, V_OFF}, {TAG_DUPLEX, V_ON}, {TAG_SPEED, SPEED_100}, {TAG_MDI, NONE}}, ""},
        {"autonegotiation on resets duplex and speed", plain_hook, fixed, TAG_AUTONEG, V_ON, SET_OP_COMMIT, 0,
         {{TAG_AUTONEG, V_ON}, {TAG_DUPLEX, NONE}, {TAG_SPEED, NONE}, {TAG_MDI, MDI_CROSSED}}, ""},
        {"duplex under autonegotiation turns it off and pins speed", plain_hook, an_on, TAG_DUPLEX, V_OFF,
         SET_OP_COMMIT, 0, {{TAG_AUTONEG, V_OFF}, {TAG_DUPLEX, V_OFF}, {TAG_SPEED, SPEED_100}}, ""},
        {"speed under autonegotiation turns it off and pins duplex", plain_hook, an_on, TAG_SPEED, 2, SET_OP_COMMIT,
         0, {{TAG_AUTONEG, V_OFF}, {TAG_DUPLEX, V_ON}, {TAG_SPEED, 2}}, ""},
        {"gigabit speeds are refused", plain_hook, {}, TAG_SPEED, SPEED_GIGABIT, SET_OP_CHECK, CSL_REFUSED,
         {{TAG_SPEED, NONE}}, gigabit.c_str()},
        {"a restore resets all three", plain_hook, fixed, TAG_DUPLEX, V_OFF, SET_OP_RESTORE_DEFAULT, 0,
         {{TAG_AUTONEG, NONE}, {TAG_DUPLEX, NONE}, {TAG_SPEED, NONE}, {TAG_MDI, MDI_CROSSED}}, ""},
        {"with MDI: autonegotiation off pins the pinout too", mdi_hook, {}, TAG_AUTONEG, V_OFF, SET_OP_COMMIT, 0,
         {{TAG_AUTONEG, V_OFF}, {TAG_DUPLEX, V_ON}, {TAG_SPEED, SPEED_100}, {TAG_MDI, MDI_CROSSED}}, ""},
        {"with MDI: autonegotiation on resets the pinout too", mdi_hook, fixed, TAG_AUTONEG, V_ON, SET_OP_COMMIT, 0,
         {{TAG_AUTONEG, V_ON}, {TAG_DUPLEX, NONE}, {TAG_SPEED, NONE}, {TAG_MDI, NONE}}, ""},
        {"with MDI: a restore resets the pinout too", mdi_hook, fixed, TAG_SPEED, 1, SET_OP_RESTORE_DEFAULT, 0,
         {{TAG_AUTONEG, NONE}, {TAG_DUPLEX, NONE}, {TAG_SPEED, NONE}, {TAG_MDI, NONE}}, ""},
        {"without speed: autonegotiation off pins only duplex", no_speed_hook, {}, TAG_AUTONEG, V_OFF, SET_OP_COMMIT,
         0, {{TAG_AUTONEG, V_OFF}, {TAG_DUPLEX, V_ON}, {TAG_SPEED, NONE}}, ""},
        {"without speed: speed is the driver's, gigabit too", no_speed_hook, an_on, TAG_SPEED, SPEED_GIGABIT,
         SET_OP_CHECK, 0, {{TAG_AUTONEG, V_ON}, {TAG_DUPLEX, NONE}}, ""},
        {"without speed: a restore keeps speed", no_speed_hook, fixed, TAG_DUPLEX, V_OFF, SET_OP_RESTORE_DEFAULT, 0,
         {{TAG_AUTONEG, NONE}, {TAG_DUPLEX, NONE}, {TAG_SPEED, 2}}, ""},
        {"an inserted rule comes before the speed rules", inserted_hook, an_on, TAG_SPEED, 1, SET_OP_CHECK,
         CSL_REFUSED, {{TAG_AUTONEG, V_ON}, {TAG_SPEED, NONE}}, not_this.c_str()},
        {"and leaves the others alone", inserted_hook, an_on, TAG_SPEED, 2, SET_OP_COMMIT, 0,
         {{TAG_AUTONEG, V_OFF}, {TAG_DUPLEX, V_ON}, {TAG_SPEED, 2}}, ""},
    };
    element *p1 = local_port(1);
    for (const an_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh store; otherwise settings left by the case before would break the
        // NONE expectations.
        csl_fini();
        csl_init();
        install(p1, c.hook);
        driver_values.clear();
        // Duplex and speed are given as operational values because their pins use pin_oper. The
        // pinout is pinned with pin_admin, so its value is given under GET_OP_ADMIN.
        driver(p1, TAG_DUPLEX, GET_OP_OPER, V_ON);
        driver(p1, TAG_SPEED, GET_OP_OPER, SPEED_100);
        driver(p1, TAG_MDI, GET_OP_ADMIN, MDI_CROSSED);
        for (const auto &[tag, value] : c.stored_before)
            store(p1, tag, value);
        // A refusal writes its text only outside the poller, so the two cases that expect a reply
        // need this mark off during the request.
        mark_poller_thread(false);
        // The call with four arguments is the request helper, not the rule builder of the same
        // name, which takes three.
        EXPECT_EQ(c.result, set(p1, c.tag, c.value, c.set_op));
        mark_poller_thread(true);
        for (const auto &[tag, value] : c.stored_after)
            EXPECT_EQ(value, stored(p1, tag)) << "tag " << tag;
        // An empty expected reply means no comparison, not a check that nothing was written.
        if (*c.reply) {
            EXPECT_EQ(c.reply, reply_text());
        }
        // No mark may be left once the request has returned, whether it was committed, only
        // checked or refused.
        EXPECT_TRUE(marks().empty());
    }
}

TEST(AnGroup, TheVariantsAreCheckedWhenBuilt)
{
    // list() covers the rules added, not the capacity. Here both are 9, so the single inserted
    // rule fills the one extra place.
    EXPECT_EQ(AN_GROUP_ROWS + 1, inserted.list().size());
}

}  // namespace
