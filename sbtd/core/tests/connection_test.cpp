// The connection layer on hand-built trees whose connection operations
// count their calls.
#include "sbtd/core/lldriver.h"
#include "testlog.h"
#include "tree_fixture.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;
int close_result = 0;

std::string call(const char *what, element *e, uint32_t id)
{
    char buf[192];
    snprintf(buf, sizeof buf, "%s %s 0x%x", what, e->loc.text, id);
    return buf;
}

int counting_open(element *e, uint32_t id)
{
    calls.push_back(call("open", e, id));
    return 0;
}

int counting_close(element *e, uint32_t id)
{
    calls.push_back(call("close", e, id));
    return close_result;
}

ElementOps with_counting(const ElementOps &base)
{
    ElementOps ops = base;
    ops.con_open = counting_open;
    ops.con_close = counting_close;
    return ops;
}

const ElementOps chassis_ops = with_counting(default_sbt_chassis_elem_ops);
const ElementOps slot_ops = with_counting(default_slot_elem_ops);
const ElementOps port_ops = with_counting(default_port_elem_ops);

class Connection : public TreeTest {
protected:
    element *chassis1 = nullptr, *slot1 = nullptr, *slot2 = nullptr, *port1 = nullptr, *port2 = nullptr;

    void SetUp() override
    {
        TreeTest::SetUp();
        con_init();
        calls.clear();
        close_result = 0;
        chassis1 = add(nullptr, ELEMENT_CHASSIS, 1, 4);
        slot1 = add(chassis1, ELEMENT_SLOT, 1, 4);
        slot2 = add(chassis1, ELEMENT_SLOT, 2, 4);
        port1 = add(slot1, ELEMENT_PORT, 1, 0);
        port2 = add(slot1, ELEMENT_PORT, 2, 0);
        chassis1->ops = &chassis_ops;
        slot1->ops = slot2->ops = &slot_ops;
        port1->ops = port2->ops = &port_ops;
    }

    void TearDown() override
    {
        con_init();
        TreeTest::TearDown();
    }

    std::vector<std::string> opened(element *e, uint32_t id)
    {
        calls.clear();
        EXPECT_EQ(con_open(e, id), 0);
        return calls;
    }
};

using lines = std::vector<std::string>;

TEST_F(Connection, APathOpensTopDownAndStaysOpenForTheSameElement)
{
    EXPECT_EQ(opened(slot1, CON_ID_FLUSH), (lines{"open 1 0x4000", "open 1.1 0x3"}));
    EXPECT_EQ(con_get_elem(), slot1);
    EXPECT_EQ(opened(slot1, CON_ID_FLUSH), lines{});
    calls.clear();
    EXPECT_EQ(con_close(), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Connection, AnotherKindOnTheSameSlotClosesItButKeepsTheChildSelect)
{
    opened(slot1, CON_ID_EEPROM);
    EXPECT_EQ(opened(slot1, CON_ID_FLUSH), (lines{"close 1.1 0x2000", "open 1.1 0x3"}));
    EXPECT_EQ(chassis1->con_state, CON_STATE_OPEN);
    EXPECT_EQ(chassis1->con_id, 0x4000u);
}

TEST_F(Connection, MovingToASiblingPortReselectsOnlyTheSlot)
{
    EXPECT_EQ(opened(port1, CON_ID_REGS), (lines{"open 1 0x4000", "open 1.1 0x4000", "open 1.1.1 0x1"}));
    EXPECT_EQ(opened(port2, CON_ID_REGS), (lines{"close 1.1.1 0x1", "open 1.1 0x4001", "open 1.1.2 0x1"}));
    EXPECT_EQ(port1->con_state, CON_STATE_CLOSED);
    EXPECT_EQ(slot1->con_id, 0x4001u);
    // To the other slot: the port and its slot close, the chassis reselects.
    EXPECT_EQ(opened(slot2, CON_ID_FLUSH),
              (lines{"close 1.1.2 0x1", "close 1.1 0x4001", "open 1 0x4001", "open 1.2 0x3"}));
}

// Was: a port's child select replaced a module's loader window (code
// 0x4020, no child's) without its close, and the window stayed on.
TEST_F(Connection, AWindowOnTheSlotClosesBeforeAChildSelect)
{
    const uint32_t window = 0x4020;
    opened(slot1, window);
    EXPECT_EQ(opened(port2, CON_ID_REGS), (lines{"close 1.1 0x4020", "open 1.1 0x4001", "open 1.1.2 0x1"}));
    EXPECT_EQ(opened(slot1, window), (lines{"close 1.1.2 0x1", "close 1.1 0x4001", "open 1.1 0x4020"}));
    EXPECT_EQ(opened(slot1, window), lines{});
    EXPECT_EQ(opened(slot1, CON_ID_CHILD), (lines{"close 1.1 0x4020", "open 1.1 0x4000"}));
}

TEST_F(Connection, FiniClosesTheWholePath)
{
    opened(port2, CON_ID_REGS);
    calls.clear();
    con_fini();
    EXPECT_EQ(calls, (lines{"close 1.1.2 0x1", "close 1.1 0x4001", "close 1 0x4000"}));
    EXPECT_EQ(con_get_elem(), nullptr);
    EXPECT_EQ(chassis1->con_state, CON_STATE_CLOSED);
}

TEST_F(Connection, ASwappedElementIsNoticedAndThePathReopensFromTheRoot)
{
    opened(slot2, CON_ID_FLUSH);
    // The element at the path's end no longer says it is open.
    slot2->con_state = CON_STATE_CLOSED;
    testlog::clear();
    EXPECT_EQ(opened(slot2, CON_ID_FLUSH), (lines{"open 1 0x4001", "open 1.2 0x3"}));
    EXPECT_EQ(testlog::count("con_get_elem: 1.2 con_id 3 wasn't open (probably swapped), reinitializing system"), 1);
}

// Was: an element freed with its path open (a module not ready, a plug-in
// that failed) left the module's window on, and the next slot's window
// went on beside it at the address both share.
TEST_F(Connection, AnElementFreedWithItsPathOpenClosesItFirst)
{
    opened(port2, CON_ID_REGS);
    calls.clear();
    close_result = 5;  // a module gone answers no close: nothing logged
    testlog::clear();
    remove_child(port2);
    remove_type_list(port2);
    free_element(port2);
    EXPECT_EQ(calls, (lines{"close 1.1.2 0x1", "close 1.1 0x4001", "close 1 0x4000"}));
    EXPECT_FALSE(testlog::contains("close failed"));
    EXPECT_EQ(con_get_elem(), nullptr);
    close_result = 0;
    EXPECT_EQ(opened(slot2, CON_ID_FLUSH), (lines{"open 1 0x4001", "open 1.2 0x3"}));
    EXPECT_EQ(testlog::count("wasn't open"), 0);
    // An element the path does not end at closes nothing.
    calls.clear();
    remove_child(port1);
    remove_type_list(port1);
    free_element(port1);
    EXPECT_EQ(calls, lines{});
    EXPECT_EQ(con_get_elem(), slot2);
}

TEST_F(Connection, AFailedCloseIsReportedAndForgetsThePath)
{
    opened(slot1, CON_ID_EEPROM);
    close_result = 5;
    testlog::clear();
    calls.clear();
    EXPECT_EQ(con_open(slot2, CON_ID_FLUSH), -1);
    EXPECT_TRUE(testlog::contains("generic_con_close: WARNING!!! close failed on 1.1:8192"));
    EXPECT_EQ(con_get_elem(), nullptr);
}

TEST_F(Connection, TheLowLevelDriverServesWhereTheTablesLeaveItOut)
{
    opslo_ops lo = dummy_opslo;
    lo.con_open = counting_open;
    slot1->ops = &default_slot_elem_ops;
    chassis1->ops = &default_sbt_chassis_elem_ops;
    slot1->opslo = &lo;
    // The chassis has neither: it opens nothing.
    EXPECT_EQ(opened(port1, CON_ID_REGS), (lines{"open 1.1 0x4000", "open 1.1.1 0x1"}));
    // The default operations skip the root's driver.
    chassis1->opslo = &lo;
    slot1->opslo = nullptr;
    slot1->pout = reallocRegs(nullptr, 1, 16);
    calls.clear();
    EXPECT_EQ(default_con_open(slot1, CON_ID_FLUSH), 0);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
