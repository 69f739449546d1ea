// Detection, plug-in, polling and plug-out on a live tree whose hardware
// is a table: a position answers when the table holds it.  The chassis is
// forced (board id 93, two slots); elements found are handed test tables
// that detect from the table and record their plug-outs.
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/lasting.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/registers.h"
#include "sbtd/startup/startup.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/loader.h"
#include "store_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int32_t TWO_SLOT_CHASSIS = 93;
constexpr int32_t MODULE_A = 74;  // two ports
constexpr int32_t MODULE_B = 75;

// Position: remote flag, chassis, slot, port.
typedef std::tuple<int, int, int, int> position;

struct module_state {
    int32_t idc;
    int mark;  // the configured mark the module reports; -1 none
};

std::map<position, module_state> hw;
std::vector<std::pair<std::string, int>> plugouts;  // location text, cold
int oneshots;

position position_of(const element *e)
{
    return {e->loc.remote ? 1 : 0, static_cast<int>(e->loc.idx[0]), e->type >= ELEMENT_SLOT ? static_cast<int>(e->loc.idx[1]) : 0,
            e->type == ELEMENT_PORT ? static_cast<int>(e->loc.idx[2]) : 0};
}

void table_detect(element *e, int, int)
{
    if (e->type == ELEMENT_CHASSIS) {
        e->flags |= ELEM_PRESENT;
        return;
    }
    auto it = hw.find(position_of(e));
    if (it == hw.end()) {
        e->flags &= ~ELEM_PRESENT;
        return;
    }
    e->flags |= ELEM_PRESENT;
    e->_idc = it->second.idc;
    // The 16-bit images the backplane detection gives a module, which the
    // bit tables of its driver read; kept when they have that width, as the
    // backplane detection keeps them.
    if (e->type == ELEMENT_SLOT) {
        for (Regs **image : {&e->pin, &e->pout})
            if (!*image || (*image)->width != 16)
                *image = reallocRegs(*image, 1, 16);
    }
}

bool mark_unread_at_plugin;  // the plug-in's read of the mark fails

int table_get_mark(element *e, int *mark)
{
    if (mark_unread_at_plugin && !(e->flags & ELEM_PLUGGED_IN))
        return CSL_NO_VALUE;
    auto it = hw.find(position_of(e));
    if (it == hw.end() || it->second.mark < 0)
        return CSL_NO_VALUE;
    *mark = it->second.mark;
    return 0;
}

int recording_plugout(element *e)
{
    plugouts.emplace_back(e->loc.text, (e->flags & ELEM_COLD) ? 1 : 0);
    element_plugout_children(e);
    return 0;
}

int counting_oneshot(element *)
{
    oneshots++;
    return 0;
}

int always(element *)
{
    return 1;
}

ElementOps with_table(const ElementOps &base)
{
    ElementOps ops = base;
    ops.detect = table_detect;
    ops.get_mark = table_get_mark;
    ops.plugout = recording_plugout;
    ops.poll = default_poll;
    ops.exec_oneshot_cfg = counting_oneshot;
    ops.get_manageable = always;
    return ops;
}

const ElementOps chassis_ops = with_table(default_sbt_chassis_elem_ops);
const ElementOps slot_ops = with_table(default_slot_elem_ops);
const ElementOps port_ops = with_table(default_port_elem_ops);

class PollerDetect : public ::testing::Test {
protected:
    void SetUp() override
    {
        hw.clear();
        plugouts.clear();
        oneshots = 0;
        mark_unread_at_plugin = false;
        open_test_store();
        init_writeq();
        mark_poller_thread(true);
        poller_tree = alloc_element_tree();
        set_first_poll_done(1);
        root = force_detect_chassis(TWO_SLOT_CHASSIS);
        ASSERT_NE(root, nullptr);
        root->ops = &chassis_ops;
        testlog::clear();
    }

    void TearDown() override
    {
        free_poller_tree_root(0);
        list_head *head = &poller_tree->chassis_list;
        while (!list_empty(head)) {
            element *c = list_entry(head->next, element, type_link);
            plugout_element(c, 0);
            free_element(c);
        }
        free_element_tree(poller_tree);
        poller_tree = nullptr;
        mark_poller_thread(false);
        fini_writeq();
        close_test_store();
    }

    // Elements found since the last pass detect from the table from now on.
    void adopt()
    {
        for (uint32_t type : {ELEMENT_SLOT, ELEMENT_PORT}) {
            list_head *head = get_type_list(poller_tree, type);
            for (list_head *p = head->next; p != head; p = p->next) {
                element *e = list_entry(p, element, type_link);
                e->ops = type == ELEMENT_SLOT ? &slot_ops : &port_ops;
            }
        }
        list_head *head = &poller_tree->chassis_list;
        for (list_head *p = head->next; p != head; p = p->next) {
            element *c = list_entry(p, element, type_link);
            if (c->loc.remote)
                c->ops = &chassis_ops;
        }
    }

    element *slot_at(int32_t c, int32_t s, int32_t remote = 0)
    {
        location loc;
        loc_init(&loc, ELEMENT_SLOT);
        loc.idx[0] = static_cast<uint32_t>(c);
        loc.idx[1] = static_cast<uint32_t>(s);
        loc.remote = remote;
        loc_s_update(&loc);
        return GetElementAt(poller_tree, &loc);
    }

    element *root = nullptr;
};

TEST_F(PollerDetect, NoChassisAnsweringForcesChassisOneAsTheOneSlotChassis)
{
    free_poller_tree_root(0);
    poll_system();
    element *c = poller_tree->root;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, 1);
    EXPECT_EQ(c->idc, 3);
    EXPECT_EQ(c->_idc, IDC_FROM_EEPROM_MAX);
    EXPECT_TRUE(c->flags & ELEM_PLUGGED_IN);
    EXPECT_TRUE(c->flags & ELEM_NOT_DETECTED);
    EXPECT_STREQ(c->default_name, "Chassis 1");
    EXPECT_EQ(how_many_of(poller_tree, ELEMENT_CHASSIS), 1);
}

// The discovery pass finds modules but no ports, and its plug-outs are
// cold; the first regular pass adds the ports.
TEST_F(PollerDetect, DiscoveryFindsModulesWithoutPortsAndARegularPassAddsThem)
{
    hw[{0, 1, 1, 0}] = {MODULE_A, -1};
    hw[{0, 1, 2, 0}] = {MODULE_B, -1};
    hw[{0, 1, 1, 1}] = {0, -1};
    hw[{0, 1, 1, 2}] = {0, -1};
    hw[{0, 1, 2, 1}] = {0, -1};
    set_first_poll_done(0);
    poll_system();
    EXPECT_EQ(how_many_of(poller_tree, ELEMENT_SLOT), 2);
    adopt();
    poll_system();
    EXPECT_EQ(how_many_of(poller_tree, ELEMENT_PORT), 0);
    element *s1 = slot_at(1, 1);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->_idc, MODULE_A);
    EXPECT_STREQ(s1->default_name, (std::string(s1->model_name) + " at " + s1->loc.text).c_str());

    set_first_poll_done(1);
    poll_system();
    EXPECT_EQ(how_many_of(poller_tree, ELEMENT_PORT), 3);

    set_first_poll_done(0);
    adopt();
    plugouts.clear();
    root->flags &= ~ELEM_COLD;
    free_poller_tree_root(1);
    root = nullptr;
    ASSERT_FALSE(plugouts.empty());
    for (auto &[text, cold] : plugouts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cold, 1);
    }
}

TEST_F(PollerDetect, ReplugRules)
{
    struct Case {
        const char *name;
        void (*change)(element *slot);
        const char *line;  // logged with the slot's location first
        int plugouts;      // of the slot
        int cold;
    } cases[] = {
        {"another board id", [](element *) { hw[{0, 1, 1, 0}].idc = MODULE_B; }, " old and new idc mismatch so pup'ing\n",
         1, 0},
        {"type cleared", [](element *s) { s->flags |= ELEM_TYPE_CLEARED; }, " type_was_cleared so pup'ing\n", 1, 1},
        {"mark lost", [](element *s) {
             s->flags |= ELEM_MARK_READ;
             hw[{0, 1, 1, 0}].mark = 0;
         },
         " mark bit says module was swapped so pup'ing\n", 1, 0},
        {"nothing changed", [](element *) {}, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hw.clear();
        hw[{0, 1, 1, 0}] = {MODULE_A, 1};
        poll_system();
        adopt();
        element *s = slot_at(1, 1);
        ASSERT_NE(s, nullptr);
        s->flags |= ELEM_MARK_READ;
        c.change(s);
        plugouts.clear();
        testlog::clear();
        poll_system();
        int mine = 0, cold = -1;
        for (auto &[text, was_cold] : plugouts)
            if (text == "1.1") {
                mine++;
                cold = was_cold;
            }
        EXPECT_EQ(mine, c.plugouts);
        if (c.plugouts) {
            EXPECT_EQ(cold, c.cold);
        }
        if (c.line) {
            EXPECT_EQ(testlog::count(std::string("1.1") + c.line), 1);
        }
        element *now = slot_at(1, 1);
        ASSERT_NE(now, nullptr);
        EXPECT_TRUE(now->flags & ELEM_PLUGGED_IN);
        EXPECT_EQ(now->_idc, (hw[{0, 1, 1, 0}].idc));
        // Clean slate for the next case.
        hw.clear();
        adopt();
        poll_system();
        EXPECT_EQ(slot_at(1, 1), nullptr);
    }
}

// The configured state is the module's that carried it: a module put in
// its place whose mark cannot be read at its plug-in counts as unmarked,
// so that the store replays its settings into it.
TEST_F(PollerDetect, AModulePutInPlaceOfAConfiguredOneStartsUnconfigured)
{
    struct Case {
        const char *name;
        void (*change)(element *slot);
    } cases[] = {
        {"mark lost", [](element *) { hw[{0, 1, 1, 0}].mark = 0; }},
        {"another board id", [](element *) { hw[{0, 1, 1, 0}].idc = MODULE_B; }},
        {"type cleared", [](element *s) { s->flags |= ELEM_TYPE_CLEARED; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hw.clear();
        hw[{0, 1, 1, 0}] = {MODULE_A, 1};
        mark_unread_at_plugin = false;
        poll_system();
        adopt();
        element *s = slot_at(1, 1);
        ASSERT_NE(s, nullptr);
        // Plugged in with its mark.
        s->flags |= ELEM_CONFIGURED | ELEM_MARK_READ;
        c.change(s);
        mark_unread_at_plugin = true;
        plugouts.clear();
        poll_system();
        ASSERT_EQ(std::count_if(plugouts.begin(), plugouts.end(), [](const auto &p) { return p.first == "1.1"; }), 1);
        element *now = slot_at(1, 1);
        ASSERT_NE(now, nullptr);
        EXPECT_TRUE(now->flags & ELEM_PLUGGED_IN);
        EXPECT_FALSE(now->flags & ELEM_CONFIGURED);
        hw.clear();
        adopt();
        poll_system();
    }
}

TEST_F(PollerDetect, ConfiguredMarkLines)
{
    hw[{0, 1, 1, 0}] = {MODULE_A, 0};
    poll_system();
    adopt();
    slot_at(1, 1)->flags |= ELEM_MANAGEABLE;
    poll_system();
    poll_system();
    const char *waiting = "1.1 is not configured yet.  If this message keeps appearing, please remove/re-insert the card";
    EXPECT_EQ(testlog::count(waiting), 2);
    for (const testlog::Line &l : testlog::lines())
        if (l.text.find(waiting) == 0) {
            EXPECT_TRUE(l.text.ends_with(".\n") || l.text.ends_with(" \n")) << l.text;
        }
    hw[{0, 1, 1, 0}].mark = 1;
    poll_system();
    EXPECT_EQ(testlog::count("1.1 is now configured.\n"), 1);
    poll_system();
    EXPECT_EQ(testlog::count("1.1 is now configured.\n"), 1);
}

TEST_F(PollerDetect, ARemovedModuleIsPluggedOutAndFreed)
{
    hw[{0, 1, 2, 0}] = {MODULE_A, -1};
    hw[{0, 1, 2, 1}] = {0, -1};
    poll_system();
    adopt();
    poll_system();
    adopt();
    ASSERT_NE(slot_at(1, 2), nullptr);
    EXPECT_EQ(how_many_of(poller_tree, ELEMENT_PORT), 1);
    hw.erase({0, 1, 2, 0});
    plugouts.clear();
    poll_system();
    EXPECT_EQ(slot_at(1, 2), nullptr);
    EXPECT_EQ(how_many_of(poller_tree, ELEMENT_SLOT), 0);
    EXPECT_EQ(how_many_of(poller_tree, ELEMENT_PORT), 0);
    ASSERT_EQ(plugouts.size(), 2u);
    EXPECT_EQ(plugouts[0].first, "1.2");
    EXPECT_EQ(plugouts[1].first, "1.2.1");
}

TEST_F(PollerDetect, OneShotConfigurationRunsOnceOnAnUnchangedModule)
{
    hw[{0, 1, 1, 0}] = {MODULE_A, -1};
    poll_system();
    adopt();
    slot_at(1, 1)->flags |= ELEM_ONESHOT_CFG;
    poll_system();
    poll_system();
    EXPECT_EQ(oneshots, 1);
    EXPECT_FALSE(slot_at(1, 1)->flags & ELEM_ONESHOT_CFG);
}

// A slot with a remote peer gets a virtual chassis beside the tree; when
// the remote slot goes, the chassis goes in the same pass.
TEST_F(PollerDetect, RemoteChassisComesAndGoesWithItsOnlySlot)
{
    hw[{0, 1, 2, 0}] = {MODULE_A, -1};
    hw[{1, 2, 2, 0}] = {MODULE_B, -1};
    poll_system();
    adopt();
    element *local = slot_at(1, 2);
    ASSERT_NE(local, nullptr);
    local->flags |= ELEM_REMOTE_PEER;
    poll_system();
    element *rc = GetChassisAtIndex(poller_tree, 2, 1);
    ASSERT_NE(rc, nullptr);
    element *rs = slot_at(2, 2, 1);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(local->remote_child, rs);
    EXPECT_EQ(rs->remote_parent, local);
    EXPECT_EQ(rs->_idc, MODULE_B);
    adopt();
    poll_system();
    EXPECT_EQ(GetChassisAtIndex(poller_tree, 2, 1), rc);

    hw.erase({1, 2, 2, 0});
    poll_system();
    EXPECT_EQ(GetChassisAtIndex(poller_tree, 2, 1), nullptr);
    EXPECT_EQ(local->remote_child, nullptr);
    EXPECT_EQ(how_many_of(poller_tree, ELEMENT_CHASSIS), 1);
}

// A failed child poll is logged and the loop goes on to the next position;
// the last position's result is the answer.
int failing_poll(element *)
{
    return -7;
}

TEST_F(PollerDetect, AFailedChildPollIsLoggedAndTheLoopGoesOn)
{
    static const ElementOps failing = [] {
        ElementOps ops = slot_ops;
        ops.poll = failing_poll;
        return ops;
    }();
    hw[{0, 1, 1, 0}] = {MODULE_A, -1};
    hw[{0, 1, 2, 0}] = {MODULE_A, -1};
    poll_system();
    adopt();
    slot_at(1, 1)->ops = &failing;
    testlog::clear();
    EXPECT_EQ(default_poll(root), 0);
    EXPECT_EQ(testlog::count("element_pollfor_child: Polling failed on 1 child 1, bailing out\n"), 1);
    slot_at(1, 2)->ops = &failing;
    EXPECT_EQ(default_poll(root), -7);
}

// A garbage board id binds the unknown module, never a crash.
TEST_F(PollerDetect, AnyBoardIdGivesAnElement)
{
    for (int32_t idc : {-5, 0, 99999, 0x7fffffff}) {
        SCOPED_TRACE(idc);
        hw[{0, 1, 1, 0}] = {idc, -1};
        poll_system();
        adopt();
        element *s = slot_at(1, 1);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->flags & ELEM_PLUGGED_IN);
        hw.clear();
        poll_system();
    }
}

// What the old type's driver left in the element (its memory, its flags,
// its module type) is not the new driver's.
TEST_F(PollerDetect, AnotherBoardIdStartsTheNewDriverFromItsOwnState)
{
    hw[{0, 1, 1, 0}] = {MODULE_A, -1};
    poll_system();
    adopt();
    element *s = slot_at(1, 1);
    ASSERT_NE(s, nullptr);
    s->pmem = reallocRegs(s->pmem, 3, 8);
    s->pout = reallocRegs(s->pout, 3, 16);  // sized and written by the old type's driver
    setReg(s->pout, 0, 0xBEEF);
    s->flags |= ELEM_STATE_IN_PMEM | ELEM_KEEPS_CONFIG;
    to_slot(s)->module_type = 999;
    hw[{0, 1, 1, 0}].idc = MODULE_B;
    poll_system();
    element *now = slot_at(1, 1);
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->flags & ELEM_PLUGGED_IN);
    EXPECT_FALSE(now->flags & (ELEM_STATE_IN_PMEM | ELEM_KEEPS_CONFIG));
    EXPECT_TRUE(!now->pmem || now->pmem->nregs != 3);
    EXPECT_NE(to_slot(now)->module_type, 999);
    ASSERT_NE(now->pout, nullptr);
    EXPECT_EQ(getReg(now->pout, 0), 0u);
}

// A module that is there but did not plug in keeps its slot: no wide module
// beside it places a virtual slot over it (which would take its stored
// configuration for the wide module's).
TEST_F(PollerDetect, NoVirtualSlotOverAModuleThatDidNotPlugIn)
{
    constexpr int32_t REFUSING = 681;  // its plug-in asks the module, which does not answer
    hw[{0, 1, 1, 0}] = {REFUSING, -1};
    hw[{0, 1, 2, 0}] = {MODULE_A, -1};
    poll_system();
    adopt();
    element *wide = slot_at(1, 2);
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(slot_at(1, 1), nullptr);
    EXPECT_TRUE(sibling_slot_taken(wide, 1));
    EXPECT_EQ(detect_element_sibling(wide, 1, MODULE_B, 1, DETECT_PRESENT | DETECT_FORCE_IDC), nullptr);
    EXPECT_EQ(slot_at(1, 1), nullptr);

    // The slot emptied: free for a virtual slot again.
    hw.erase({0, 1, 1, 0});
    poll_system();
    EXPECT_FALSE(sibling_slot_taken(wide, 1));
}

bool placing_fails;

// A wide module's plug-in: its virtual slot in slot 1 first, then what
// may fail (the module's greeting, its set-up).
int placing_plugin(element *e)
{
    if (!detect_element_sibling(e, 1, MODULE_B, 0, DETECT_PRESENT | DETECT_FORCE_IDC))
        return -1;
    return placing_fails ? -1 : 0;
}

// A wide module whose plug-in failed after it placed its virtual slot left
// that slot behind, which then held the span against its next plug-in.
TEST_F(PollerDetect, AFailedPlugInTakesBackItsVirtualSlots)
{
    hw[{0, 1, 2, 0}] = {MODULE_A, -1};
    poll_system();
    adopt();
    element *wide = slot_at(1, 2);
    ASSERT_NE(wide, nullptr);
    static const ElementOps placing = [] {
        ElementOps ops = slot_ops;
        ops.plugin = placing_plugin;
        return ops;
    }();
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the plug-in fails" : "the plug-in works");
        placing_fails = fails;
        plugout_element(wide, 0);
        wide->ops = &placing;
        wide->flags |= ELEM_PRESENT;
        plugin_element(wide, 0);
        EXPECT_EQ((wide->flags & ELEM_PRESENT) != 0, !fails);
        element *virtual_slot = slot_at(1, 1);
        EXPECT_EQ(virtual_slot != nullptr, !fails);
        EXPECT_EQ(virtual_slot && is_phy_sibling(wide, virtual_slot), !fails);
        EXPECT_FALSE(sibling_slot_taken(wide, 1));
    }
}

// ---- wide modules' spans --------------------------------------------------------------------

constexpr int32_t WIDE_BOARD = 998;  // no catalogue row: bound to the test row below

// A wide module of one virtual slot to its left, placed where it can be.
int spanning_plugin(element *e)
{
    detect_element_sibling(e, e->id - 1, MODULE_B, 0, DETECT_PRESENT | DETECT_FORCE_IDC);
    return 0;
}

int spanning_plugout(element *e)
{
    remove_element_sibling(e, e->id - 1);
    return recording_plugout(e);
}

const ElementOps spanning_ops = [] {
    ElementOps ops = slot_ops;
    ops.plugin = spanning_plugin;
    ops.plugout = spanning_plugout;
    return ops;
}();

const slot_driver spanning_driver = [] {
    slot_driver d = dummy_slot_driver;
    d.elem_ops = &spanning_ops;
    return d;
}();

const module_row spanning_row = {.name = "WIDE-TEST", .idc = WIDE_BOARD, .driver = &spanning_driver, .ports = 0,
                                 .nl_mask = 0, .min_rev = 0, .max_rev = 0, .module_type = WIDE_BOARD};

struct test_row_scope {
    explicit test_row_scope(const module_row *row) { set_slot_test_row(row); }
    ~test_row_scope() { set_slot_test_row(nullptr); }
    test_row_scope(const test_row_scope &) = delete;
    test_row_scope &operator=(const test_row_scope &) = delete;
};

// Was: a wide module that came in beside a module of its own ran on
// without that slot after the module was removed, until it was pulled and
// put back.  The slot it takes keeps the module's stored configuration.
TEST_F(PollerDetect, AWideModuleTakesItsSpanWhenTheRoomFreesUp)
{
    test_row_scope bound(&spanning_row);
    hw[{0, 1, 1, 0}] = {MODULE_A, -1};
    hw[{0, 1, 2, 0}] = {WIDE_BOARD, -1};
    poll_system();
    adopt();
    element *wide = slot_at(1, 2);
    ASSERT_NE(wide, nullptr);
    wide->ops = &spanning_ops;
    ASSERT_NE(slot_at(1, 1), nullptr);
    EXPECT_FALSE(is_phy_sibling(wide, slot_at(1, 1)));
    csl_array *stored = csl_find_loc(&slot_at(1, 1)->loc);
    ASSERT_NE(stored, nullptr);
    const std::string module_model = stored->model ? stored->model : "";

    // Nothing changed: no plug-in again.
    testlog::clear();
    poll_system();
    EXPECT_EQ(testlog::count("1.2: the module's span has room again so pup'ing\n"), 0);

    hw.erase({0, 1, 1, 0});
    poll_system();
    EXPECT_EQ(testlog::count("1.2: the module's span has room again so pup'ing\n"), 1);
    wide = slot_at(1, 2);
    ASSERT_NE(wide, nullptr);
    element *virtual_slot = slot_at(1, 1);
    ASSERT_NE(virtual_slot, nullptr);
    EXPECT_TRUE(is_phy_sibling(wide, virtual_slot));
    EXPECT_EQ(span_owner(virtual_slot), wide);
    EXPECT_EQ(span_owner(wide), nullptr);
    // The module's configuration waits for it.
    stored = csl_find_loc(&virtual_slot->loc);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::string(stored->model ? stored->model : ""), module_model);
    EXPECT_EQ(testlog::count("purging old config"), 0);
    EXPECT_EQ(testlog::count("kept for its module"), 1);

    // Taken once: the next passes leave it.
    poll_system();
    poll_system();
    EXPECT_EQ(testlog::count("1.2: the module's span has room again so pup'ing\n"), 1);
}

// A wide module whose span of one slot cannot exist in slot 1: its plug-in
// refuses it as the wide families' do, and its readiness probes count.
int readiness_probes;

int counting_is_ready(element *)
{
    readiness_probes++;
    return 1;
}

int too_low_plugin(element *e)
{
    if (!span_exists(e, 1)) {
        if (first_said(e, "span"))
            sbmlog(LOG_ERR, nullptr, "%s: no room for the test span\n", e->loc.text);
        return -1;
    }
    return spanning_plugin(e);
}

const ElementOps too_low_ops = [] {
    ElementOps ops = spanning_ops;
    ops.plugin = too_low_plugin;
    ops.is_ready = counting_is_ready;
    return ops;
}();

const slot_driver too_low_driver = [] {
    slot_driver d = dummy_slot_driver;
    d.elem_ops = &too_low_ops;
    return d;
}();

const module_row too_low_row = {.name = "LOW-TEST", .idc = WIDE_BOARD, .driver = &too_low_driver, .ports = 0,
                                .nl_mask = 0, .min_rev = 0, .max_rev = 0, .module_type = WIDE_BOARD};

// Was: a board too low for its span was probed again every pass, and its
// refusal, said once, was not said again when it came back after another
// board, its condition ending only when some board plugged in.  Refused,
// it is left alone while it stays; its condition ends when it leaves, and
// each arrival says the refusal again.
TEST_F(PollerDetect, ABoardTooLowForItsSpanIsSaidOncePerArrivalAndNotProbedWhileItStays)
{
    test_row_scope bound(&too_low_row);
    readiness_probes = 0;
    hw[{0, 1, 1, 0}] = {WIDE_BOARD, -1};
    for (int i = 0; i < 4; i++)
        poll_system();
    EXPECT_EQ(readiness_probes, 1);
    EXPECT_EQ(testlog::count("1.1: no room for the test span\n"), 1);
    EXPECT_EQ(slot_at(1, 1), nullptr);

    const std::string ended = "1.1: board " + std::to_string(WIDE_BOARD) + " without room for its span ended: ";
    hw[{0, 1, 1, 0}] = {MODULE_A, -1};
    poll_system();
    adopt();
    EXPECT_EQ(testlog::count(ended + "its board left\n"), 1);
    hw[{0, 1, 1, 0}] = {WIDE_BOARD, -1};
    for (int i = 0; i < 3; i++)
        poll_system();
    EXPECT_EQ(testlog::count("1.1: no room for the test span\n"), 2);
    EXPECT_EQ(readiness_probes, 2);
    lasting_conditions_clear();
}

// A wide module that follows its span on its own, as the wide families do.
void following_place_span(element *e)
{
    detect_element_sibling(e, e->id - 1, MODULE_B, 0, DETECT_PRESENT | DETECT_FORCE_IDC);
}

const slot_driver following_driver = [] {
    slot_driver d = spanning_driver;
    d.place_span = following_place_span;
    return d;
}();

const module_row following_row = {.name = "WIDE-TEST", .idc = WIDE_BOARD, .driver = &following_driver,
                                  .ports = 0, .nl_mask = 0, .min_rev = 0, .max_rev = 0, .module_type = WIDE_BOARD};

// Was: room that freed up was taken by plugging the wide module out and in
// again, which cut its running firmware load (the row then read Idle).
TEST_F(PollerDetect, RoomTakenLeavesTheWideModuleAndItsLoad)
{
    test_row_scope bound(&following_row);
    hw[{0, 1, 1, 0}] = {MODULE_A, -1};
    hw[{0, 1, 2, 0}] = {WIDE_BOARD, -1};
    poll_system();
    adopt();
    element *wide = slot_at(1, 2);
    ASSERT_NE(wide, nullptr);
    wide->ops = &spanning_ops;
    auto *load = static_cast<Loader *>(calloc(1, sizeof(Loader)));
    ASSERT_NE(load, nullptr);
    load->req = static_cast<LoaderReq *>(calloc(1, sizeof(LoaderReq)));
    ASSERT_NE(load->req, nullptr);
    load->req->status = LOADER_TRANSFERRING;
    wide->loader = load;
    plugouts.clear();
    testlog::clear();

    hw.erase({0, 1, 1, 0});
    poll_system();
    poll_system();
    ASSERT_EQ(slot_at(1, 2), wide);
    element *virtual_slot = slot_at(1, 1);
    ASSERT_NE(virtual_slot, nullptr);
    EXPECT_TRUE(is_phy_sibling(wide, virtual_slot));
    EXPECT_EQ(span_owner(virtual_slot), wide);
    EXPECT_TRUE(wide->flags & ELEM_PLUGGED_IN);
    EXPECT_EQ(wide->loader, load);
    EXPECT_EQ(load->req->status, LOADER_TRANSFERRING);
    EXPECT_EQ(std::count_if(plugouts.begin(), plugouts.end(), [](const auto &p) { return p.first == "1.2"; }), 0);
    EXPECT_EQ(testlog::count("1.2: the module's span has room again: its virtual slots follow\n"), 1);
    EXPECT_EQ(testlog::count("so pup'ing"), 0);
    EXPECT_EQ(testlog::count("purging old config"), 0);
}

// Was: a wide module swapped in place (a board id that changed, a mark
// gone) had its virtual slot, detected first, plugged in again by the mark
// on its own, which bound the virtual slot's board id as a module's: an
// unknown board for one pass.  The mark is the wide module's: its own
// detection replaces the virtual slot with it.
TEST_F(PollerDetect, AVirtualSlotLeavesTheMarkToItsWideModule)
{
    test_row_scope bound(&following_row);
    hw[{0, 1, 2, 0}] = {WIDE_BOARD, 1};
    poll_system();
    adopt();
    element *wide = slot_at(1, 2);
    ASSERT_NE(wide, nullptr);
    wide->ops = &spanning_ops;
    element *virtual_slot = slot_at(1, 1);
    ASSERT_NE(virtual_slot, nullptr);
    ASSERT_TRUE(is_phy_sibling(wide, virtual_slot));
    // The virtual slot reads the module's mark, as the wide families' do.
    hw[{0, 1, 1, 0}] = {element_idc(virtual_slot), 1};
    poll_system();
    poll_system();
    plugouts.clear();
    testlog::clear();

    hw[{0, 1, 1, 0}].mark = 0;
    hw[{0, 1, 2, 0}].mark = 0;
    poll_system();
    EXPECT_EQ(testlog::count("1.1 mark bit says module was swapped"), 0);
    EXPECT_EQ(testlog::count("1.2 mark bit says module was swapped so pup'ing\n"), 1);
    EXPECT_EQ(testlog::count("unknown board"), 0);
    element *again = slot_at(1, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(span_owner(again), slot_at(1, 2));
}

// Was: a board whose EEPROM says 684 got the virtual slot's driver, whose
// detection never reads the hardware: it stuck after the board was removed.
TEST_F(PollerDetect, ABoardIdOnlyAVirtualSlotHasIsAnUnknownBoard)
{
    for (int32_t idc : {682, 684, 633, 634, 643, 645, 655, 656, 667, 668}) {
        SCOPED_TRACE(idc);
        testlog::clear();
        hw[{0, 1, 1, 0}] = {idc, -1};
        poll_system();
        element *s = slot_at(1, 1);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->flags & ELEM_PLUGGED_IN);
        EXPECT_TRUE(is_unknown(s));
        EXPECT_EQ(testlog::count("1.1: board id " + std::to_string(idc) + " names a virtual slot only: an unknown board\n"),
                  1);
        adopt();
        hw.clear();
        poll_system();
        EXPECT_EQ(slot_at(1, 1), nullptr);
    }
}

// A virtual slot its wide module places keeps its own driver.
TEST_F(PollerDetect, AVirtualSlotPlacedByItsModuleKeepsItsDriver)
{
    static const slot_driver virtual_driver = [] {
        slot_driver d = dummy_slot_driver;
        d.elem_ops = &slot_ops;
        d.virtual_slot = true;
        return d;
    }();
    static const module_row virtual_row = {.name = "VIRTUAL-TEST", .idc = MODULE_B, .driver = &virtual_driver,
                                           .ports = 0, .nl_mask = 0, .min_rev = 0, .max_rev = 0,
                                           .module_type = MODULE_B};
    hw[{0, 1, 2, 0}] = {MODULE_A, -1};
    poll_system();
    adopt();
    element *wide = slot_at(1, 2);
    ASSERT_NE(wide, nullptr);
    test_row_scope bound(&virtual_row);
    element *sib = detect_element_sibling(wide, 1, MODULE_B, 0, DETECT_PRESENT | DETECT_FORCE_IDC);
    ASSERT_NE(sib, nullptr);
    EXPECT_FALSE(is_unknown(sib));
    EXPECT_STREQ(sib->model_name, "VIRTUAL-TEST");
    EXPECT_EQ(testlog::count("names a virtual slot only"), 0);
}

// A condition of a position ends with its module: found empty, the
// position's conditions and its ports' are forgotten, another position's
// stay (1.10 is not 1.1).
TEST_F(PollerDetect, APositionFoundEmptyForgetsItsConditions)
{
    for (const char *key : {"1.1 span 683", "1.1.2 link", "1.10 span 683", "1.2 span 663"})
        lasting_condition(key, true);
    hw[{0, 1, 2, 0}] = {MODULE_A, -1};
    poll_system();
    EXPECT_FALSE(lasting_condition_holds("1.1 span 683"));
    EXPECT_FALSE(lasting_condition_holds("1.1.2 link"));
    EXPECT_TRUE(lasting_condition_holds("1.10 span 683"));
    EXPECT_TRUE(lasting_condition_holds("1.2 span 663"));
    lasting_conditions_clear();
}

// Was: a condition said when it started and ended by its module's removal
// was forgotten without a word.  Each gets its end line once, a key's own
// words when it has no name; another position's goes on.  A board that
// stayed out ends too when another board is found at its position.
TEST_F(PollerDetect, AConditionThatEndsWithItsModuleSaysSo)
{
    constexpr int32_t TWO_WIDE = 663;  // no room in slot 1
    hw[{0, 1, 1, 0}] = {MODULE_A, -1};
    hw[{0, 1, 2, 0}] = {MODULE_B, -1};
    poll_system();
    adopt();
    element *s = slot_at(1, 1), *other = slot_at(1, 2);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(other, nullptr);
    csl_array *stored = csl_find_loc(&s->loc);
    ASSERT_NE(stored, nullptr);
    char *own = stored->model;
    stored->model = strdup("ANOTHER-MODEL");
    EXPECT_EQ(csl_match_slot(stored, s), 1);
    lasting_condition("1.1.2 link", true);
    EXPECT_TRUE(first_said(other, "span"));
    testlog::clear();

    hw.erase({0, 1, 1, 0});
    poll_system();
    poll_system();
    EXPECT_EQ(testlog::count("1.1: configuration type mismatch ended: module removed\n"), 1);
    EXPECT_EQ(testlog::count("1.1.2: link ended: module removed\n"), 1);
    EXPECT_EQ(testlog::count(" ended: "), 2);
    free(stored->model);
    stored->model = own;

    const std::string stayed_out = "1.1: board " + std::to_string(TWO_WIDE) + " without room for its span ended: ";
    hw[{0, 1, 1, 0}] = {TWO_WIDE, -1};
    for (int i = 0; i < 3; i++)
        poll_system();
    EXPECT_EQ(testlog::count("1.1: I can't fit 2 slots to my left!"), 1);
    hw[{0, 1, 1, 0}] = {MODULE_A, -1};
    poll_system();
    adopt();
    EXPECT_EQ(testlog::count(stayed_out + "its board left\n"), 1);
    hw[{0, 1, 1, 0}] = {TWO_WIDE, -1};
    for (int i = 0; i < 3; i++)
        poll_system();
    EXPECT_EQ(testlog::count("1.1: I can't fit 2 slots to my left!"), 2);
    hw.erase({0, 1, 1, 0});
    poll_system();
    poll_system();
    EXPECT_EQ(testlog::count(stayed_out + "module removed\n"), 1);
    EXPECT_EQ(testlog::count(" ended: "), 4);
    EXPECT_FALSE(first_said(other, "span")) << "1.2's goes on";
    lasting_conditions_clear();
}

// Was: asked many times a pass, a slot that holds another type than its
// stored configuration logged the mismatch at every asking.
TEST_F(PollerDetect, ATypeMismatchIsSaidOnceWhileItLasts)
{
    hw[{0, 1, 1, 0}] = {MODULE_A, -1};
    poll_system();
    element *s = slot_at(1, 1);
    ASSERT_NE(s, nullptr);
    csl_array *stored = csl_find_loc(&s->loc);
    ASSERT_NE(stored, nullptr);
    char *own = stored->model;
    stored->model = strdup("ANOTHER-MODEL");
    testlog::clear();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(csl_match_slot(stored, s), 1);
    EXPECT_EQ(testlog::count("csl_match_slot failed: "), 1);
    free(stored->model);
    stored->model = own;
    EXPECT_EQ(csl_match_slot(stored, s), 0);
    EXPECT_EQ(csl_match_slot(stored, s), 0);
    EXPECT_EQ(testlog::count("csl_match_slot: 1.1 matches its configuration again\n"), 1);
}

}  // namespace
