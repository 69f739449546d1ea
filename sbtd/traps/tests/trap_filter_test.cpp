// The trap filter on the hand-built chain.
#include "trap_fixture.h"

#include "sbtd/traps/trap-desc.h"

#include <functional>
#include <sstream>

namespace {

// A switch of the whole system: the tests store it at system_location, not on a chassis.
constexpr uint32_t TAG_POWER_SUPPLY_SWITCH = 158;
constexpr uint32_t TAG_MODULE_SWITCH = 159;
constexpr uint32_t TAG_LINK_TRAP_SWITCH = 189;
constexpr uint32_t TAG_CHASSIS_TRAPS = 190;
constexpr int32_t SWITCH_DISABLED = 1;
// The two scales differ: a global switch passes at 2 only, while a chassis enable object passes at
// 3 only. So 2 turns a chassis object off, yet would leave a global switch on.
constexpr int32_t TRAPS_DISABLED = 2;

// Splits the descriptor's dotted text at the dots, one arc per subid. The id must be 1 to 77, as
// the descriptor is used without a null test.
MIB_OID oid_of(uint32_t id)
{
    MIB_OID oid{};
    std::stringstream in(trap_desc_of(id)->oid);
    for (std::string arc; std::getline(in, arc, '.');)
        oid.subids[oid.len++] = static_cast<uint32_t>(std::stoul(arc));
    return oid;
}

// Undoes one bit that init_trap_cfg() set, counting from the high end of each byte: id 16 is mask
// 0x80 of byte 2. cur_len stays, so the trap is deselected by its bit and not by the string's
// length.
void clear_bit(row_octets256 &bits, uint32_t id)
{
    bits.data[id / 8] &= static_cast<uint8_t>(~(0x80u >> (id % 8)));
}

struct Filter : TrapTest {
    // Asks the filter as the trap's builder would.
    int allowed(uint32_t id, element *e)
    {
        const trap_desc *d = trap_desc_of(id);
        MIB_OID oid = oid_of(id);
        return trap_allowed(static_cast<int>(id), e, &oid, d->short_name, e ? d->enable_tag : 0, d->enable_name);
    }

    // Slot traps get slot 4 while the port hangs under slot 3, so a case can cut slot 3 off its
    // chassis without touching the slot traps. Device traps get no element.
    element *element_of(uint32_t id)
    {
        switch (trap_desc_of(id)->elem) {
        case TE_CHASSIS:
            return &c.me;
        case TE_SLOT:
            return &s4.me;
        case TE_PORT:
            return &p.me;
        default:
            return nullptr;
        }
    }
};

TEST_F(Filter, EveryTrapPassesOnItsElementByDefault)
{
    for (uint32_t id = 1; id <= TRAP_COUNT; id++)
        EXPECT_EQ(1, allowed(id, element_of(id))) << id;
    // An empty log also proves that each trap's bit is in TrapsCaps, since a missing one passes
    // but leaves a line.
    EXPECT_TRUE(testlog::lines().empty());
}

TEST_F(Filter, TheSwitchesAndStringsSquelchWhatTheyGovern)
{
    struct Case {
        const char *name;
        std::function<void(Filter &)> setup;
        std::vector<uint32_t> squelched;
        std::vector<uint32_t> passed;
    };
    // In the TrapsSelect case, 3 bytes hold the bits of ids 0 to 23, so 23 still passes and 24 is
    // the first one lost. In the last case slot 3 becomes its own parent, which ends the search
    // for a chassis; trap 69 passes because its enable tag is 0.
    const Case cases[] = {
        {"device traps pass whatever is switched off",
         [](Filter &) {
             set_stored(&system_location, TAG_POWER_SUPPLY_SWITCH, SWITCH_DISABLED);
             set_stored(&system_location, TAG_MODULE_SWITCH, SWITCH_DISABLED);
         },
         {},
         {1, 2, 3}},
        {"the power-supply switch governs traps 4 and 5 only",
         [](Filter &) { set_stored(&system_location, TAG_POWER_SUPPLY_SWITCH, SWITCH_DISABLED); },
         {4, 5},
         {1, 6, 7, 8, 9, 10, 11, 16, 59}},
        {"the module switch governs TORV 13.0.13 on, OSA, PRBS and toggle traps",
         [](Filter &) { set_stored(&system_location, TAG_MODULE_SWITCH, SWITCH_DISABLED); },
         {11, 12, 13, 16, 24, 45, 55, 56, 57, 58, 59, 66, 67, 68, 69, 77},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"a TrapsSelect shorter than TrapsCaps squelches every trap beyond it",
         [](Filter &f) { f.p.me.trapif.tqsTrapIfTrapsSelect.cur_len = 3; },
         {24, 45, 77},
         {13, 16, 23}},
        {"an element outside any chassis has no enable object to pass",
         [](Filter &f) { f.s3.me.parent = &f.s3.me; },
         {16},
         {69}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Must come before the setup: it empties the store and rebuilds the elements, so no case
        // inherits a switch or a cut string.
        reset();
        k.setup(*this);
        for (uint32_t id : k.squelched)
            EXPECT_EQ(0, allowed(id, element_of(id))) << id;
        for (uint32_t id : k.passed)
            EXPECT_EQ(1, allowed(id, element_of(id))) << id;
    }
}

// The select test returns at once, so the disabled link object is not reached and adds no second
// line.
TEST_F(Filter, AClearSelectBitSquelchesAloneEvenWithTheChassisObjectOff)
{
    clear_bit(p.me.trapif.tqsTrapIfTrapsSelect, 16);
    set_stored(&c.me.loc, TAG_LINK_TRAP_SWITCH, TRAPS_DISABLED);
    testlog::clear();
    EXPECT_EQ(0, allowed(16, &p.me));
    ASSERT_EQ(1u, testlog::lines().size());
    EXPECT_EQ("Trap PortLinkDown squelched.\n", testlog::lines()[0].text);
    EXPECT_EQ(LOG_DEBUG, testlog::lines()[0].level);
}

// A global switch that is off only sets the result to 0 and lets the filter go on to the chassis
// object. Hence both lines, the switch's first.
TEST_F(Filter, ASquelchedPowerSupplyTrapOnAChassisWithItsTrapsOffLogsTwoLines)
{
    set_stored(&system_location, TAG_POWER_SUPPLY_SWITCH, SWITCH_DISABLED);
    set_stored(&c.me.loc, TAG_CHASSIS_TRAPS, TRAPS_DISABLED);
    testlog::clear();
    EXPECT_EQ(0, allowed(4, &c.me));
    std::vector<testlog::Line> lines = testlog::lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Power-supply trap PowerSupplyFailure squelched, see 'snmp-server traps power-supply'\n", lines[0].text);
    EXPECT_EQ("PowerSupplyFailureTrap squelched, tqsTorvChassisEnableChassisTraps traps disabled on chassis 1\n",
              lines[1].text);
}

TEST_F(Filter, ATrapMissingInTrapsCapsIsOnlyLogged)
{
    clear_bit(p.me.trapif.tqsTrapIfTrapsCaps, 16);
    EXPECT_EQ(1, allowed(16, &p.me));
    EXPECT_TRUE(testlog::contains(
        "Trap PortLinkDown not in TrapsCaps. Should be in default_port_bits in traps, but isn't?\n"));
}

// The OID of trap 69 ends in 10, which is within the range that escapes the module switch for TORV
// traps. It is squelched because its OID lies outside that group.
TEST_F(Filter, AModuleTrapLogsTheModuleSwitch)
{
    set_stored(&system_location, TAG_MODULE_SWITCH, SWITCH_DISABLED);
    EXPECT_EQ(0, allowed(69, &p.me));
    EXPECT_TRUE(testlog::contains("Module trap prbs_GeneratorStarted squelched, see 'snmp-server traps module'\n"));
}

TEST_F(Filter, AnEnableObjectThatCannotBeReadSquelches)
{
    // The OID is that of PortLinkDown, so the module switch passes by default and the result rests
    // on the enable object alone. A failed read counts as 0, which is not the 3 that the filter
    // asks for.
    MIB_OID oid = oid_of(16);
    // Tag 1 holds text: the integer read fails.
    EXPECT_EQ(0, trap_allowed(16, &p.me, &oid, "PortLinkDown", 1, "sysDescr"));
}

}  // namespace
