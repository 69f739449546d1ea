// Poll control before any poller ran, the poller's state answers, the NM
// link mask, the walk order over a tree, and the network step between
// passes: online and offline with their trap and lines.
#include "sbtd/core/ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/startup/startup.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"
#include "sbtd/firmware/loader.h"
#include "store_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PollControl, WithoutAPollerStopReturnsAtOnceAndOtherCodesDoNothing)
{
    init_completion(&poller_done);
    // No poller thread exists to signal the completion, so a POLL_STOP that waited would hang the
    // test. The word is set to 1 beforehand, and the check after the restarts shows that no
    // poll_ctl call changed it.
    set_poller_done_word(1);
    EXPECT_TRUE(loading_config());
    EXPECT_TRUE(in_poller());
    testlog::clear();
    poll_ctl(POLL_STOP);
    for (int code : {5, -1, 100})
        poll_ctl(code);
    EXPECT_TRUE(testlog::lines().empty());
    struct Case {
        int code;
        const char *line;
    } restarts[] = {
        {POLL_WARM_RESET, "Going down for a warm restart !!\n"},
        {POLL_COLD_RESET, "Going down for a cold restart !!\n"},
        {POLL_UPGRADE_RESET, "Going down for a restart !!\n"},
    };
    for (const Case &c : restarts) {
        SCOPED_TRACE(c.code);
        testlog::clear();
        poll_ctl(c.code);
        ASSERT_EQ(testlog::lines().size(), 1u);
        EXPECT_EQ(testlog::lines()[0].level, 4);
        EXPECT_EQ(testlog::lines()[0].text, c.line);
    }
    EXPECT_EQ(poller_done_word(), 1);
    fini_completion(&poller_done);
    // Taking the completion down turns loading_config false but leaves in_poller true, so the two
    // answers cannot stand in for each other.
    EXPECT_FALSE(loading_config());
    EXPECT_TRUE(in_poller());
    // The word outlives the test; left at 1, in_poller would go on answering true on threads that
    // were not marked.
    set_poller_done_word(0);
}

TEST(PollControl, StateAnswers)
{
    set_poller_done_word(0);
    EXPECT_FALSE(loading_config());
    EXPECT_FALSE(in_poller());
    mark_poller_thread(true);
    EXPECT_TRUE(in_poller());
    mark_poller_thread(false);
    set_first_poll_done(0);
    // The answer is true while the flag is 0 and false once it is 1, so callers must not read it
    // as "the first poll is done".
    EXPECT_TRUE(FirstPollThrough());
    set_first_poll_done(1);
    EXPECT_FALSE(FirstPollThrough());
}

TEST(PollControl, NmLinkChangesCountOnlyTowardsANonzeroMask)
{
    // Drains a change left by an earlier test. The move to mask 0 that follows counts as no
    // change, so the steps start from a known state.
    take_nm_link_change();
    mark_nm_link(0);
    struct Step {
        // The logged mask keeps the low eight bits: 0x1ff shows as ff.
        uint32_t mask;
        const char *line;  // none: nothing logged
        int changed;
    } steps[] = {
        {1, "NM link 0 -> 1\n", 1}, {1, nullptr, 0}, {3, "NM link 1 -> 3\n", 1},
        {0, "NM link 3 -> 0\n", 0}, {0x1ff, "NM link 0 -> ff\n", 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.mask);
        testlog::clear();
        mark_nm_link(s.mask);
        if (s.line) {
            ASSERT_EQ(testlog::lines().size(), 1u);
            EXPECT_EQ(testlog::lines()[0].text, s.line);
            EXPECT_EQ(testlog::lines()[0].level, 7);
        } else {
            EXPECT_TRUE(testlog::lines().empty());
        }
        // Taking also clears: after the first step returned 1, the second, with the same mask,
        // must return 0. The drop from 3 to 0 is logged but still gives 0.
        EXPECT_EQ(take_nm_link_change(), s.changed);
    }
    mark_nm_link(0);
}

// ---- walks over a hand-built tree -------------------------------------------------

struct WalkTree : ::testing::Test {
    void SetUp() override
    {
        mark_poller_thread(true);
        tree = alloc_element_tree();
        poller_tree = tree;
    }
    void TearDown() override
    {
        // Ports leave their slots and slots their chassis before anything is freed, because the
        // last loop frees in creation order, parents first. The chassis is left out, being its own
        // parent.
        for (element *e : made)
            if (e->type == ELEMENT_PORT)
                remove_child(e);
        for (element *e : made)
            if (e->type == ELEMENT_SLOT)
                remove_child(e);
        for (element *e : made) {
            remove_type_list(e);
            free_element(e);
        }
        free_element_tree(tree);
        poller_tree = nullptr;
        mark_poller_thread(false);
    }
    element *add(element *parent, uint32_t type, int32_t id, int32_t kids)
    {
        size_t size = type == ELEMENT_CHASSIS ? sizeof(chassis) : type == ELEMENT_SLOT ? sizeof(slot) : sizeof(port);
        element *e = malloc_element(parent, -1, type, size);
        // A chassis is the top of the tree and points to itself, so its parent is never null.
        if (!parent)
            e->parent = e;
        // The order matters: id and child count are set before the location and child map that are
        // made from them, and the element joins its parent and the type list only when it is
        // complete.
        e->id = id;
        e->nmaxchildren = kids;
        calc_element_loc(&e->loc, parent, type, id, 0);
        alloc_child_map(e);
        if (parent)
            add_child(e);
        add_type_list(tree, e);
        made.push_back(e);
        return e;
    }
    element_tree *tree = nullptr;
    std::vector<element *> made;
};

void note_name(element *e, void *arg)
{
    // arg is whatever pointer the caller gave for_each_element; with this callback it has to be a
    // vector of strings.
    static_cast<std::vector<std::string> *>(arg)->push_back(e->loc.text);
}

TEST_F(WalkTree, PortsBeforeTheirSlotAndSlotsBeforeTheirChassis)
{
    element *c1 = add(nullptr, ELEMENT_CHASSIS, 1, 3);
    // Slot 3 is added before slot 1, and port 2 before port 1, so the expected order can only come
    // from positions, not from the order of insertion.
    element *s3 = add(c1, ELEMENT_SLOT, 3, 2);
    element *s1 = add(c1, ELEMENT_SLOT, 1, 2);
    add(s1, ELEMENT_PORT, 2, 0);
    add(s1, ELEMENT_PORT, 1, 0);
    add(s3, ELEMENT_PORT, 1, 0);
    std::vector<std::string> order;
    for_each_element(tree, note_name, &order);
    EXPECT_EQ(order, (std::vector<std::string>{"1.1.1", "1.1.2", "1.1", "1.3.1", "1.3", "1"}));
}

int post_restores;
void count_post_restore(element *, void *)
{
    post_restores++;
}

TEST_F(WalkTree, PostRestoreRunsOnceAndLoadersAreFound)
{
    // The table is static because TearDown still handles the slots after the test body's own
    // locals are gone, and their ops point here.
    static const ElementOps with_hook = [] {
        ElementOps ops = default_slot_elem_ops;
        ops.post_restore = count_post_restore;
        return ops;
    }();
    element *c1 = add(nullptr, ELEMENT_CHASSIS, 1, 2);
    element *s1 = add(c1, ELEMENT_SLOT, 1, 0);
    element *s2 = add(c1, ELEMENT_SLOT, 2, 0);
    s1->ops = &with_hook;
    s2->ops = &with_hook;
    // Both slots have the hook but only this one is pending. A count of 1 after two walks shows
    // that s2 is skipped and that the first run clears the flag.
    s1->flags |= ELEM_RESTORE_PENDING;
    post_restores = 0;
    for_each_element(tree, exec_post_restore_hook, nullptr);
    for_each_element(tree, exec_post_restore_hook, nullptr);
    EXPECT_EQ(post_restores, 1);
    EXPECT_FALSE(s1->flags & ELEM_RESTORE_PENDING);

    Loader idle = {}, loading = {};
    loading.state = LOADER_SESSION_LOADING;
    int busy = 0;
    s1->loader = &idle;
    for_each_element(tree, loader_session_active, &busy);
    EXPECT_EQ(busy, 0);
    s2->loader = &loading;
    for_each_element(tree, loader_session_active, &busy);
    EXPECT_EQ(busy, 1);
    // The loaders live on this function's stack; the pointers must be cleared before TearDown
    // frees the slots.
    s1->loader = s2->loader = nullptr;
}

// ---- the network step ------------------------------------------------------------------

struct NetworkStep : ::testing::Test {
    void SetUp() override
    {
        open_test_store();
        // Settings of the system objects are applied at once on the poller.
        mark_poller_thread(true);
        take_nm_link_change();
        mark_nm_link(0);
        testlog::clear();
    }
    void TearDown() override
    {
        // Offline again for the next test.
        mark_nm_link(0);
        // This step has to run while the store is open and the thread still counts as the poller;
        // both are undone right after it.
        poller_network_step();
        mark_poller_thread(false);
        close_test_store();
        fini_collected_events();
    }
    static void set_state(uint32_t tag, int32_t value)
    {
        // The guard holds the write lock until the function returns, so it covers the store call.
        ro_tree_write_locked lock;
        store_system_int(tag, value);
    }
};

// Up, down, up: two online traps, one offline line; the interface is
// configured at the first link change and only renewed afterwards.
TEST_F(NetworkStep, UpDownUp)
{
    set_state(116, 3);  // DHCP wanted
    set_state(779, 3);
    set_state(780, 3);
    mark_nm_link(1);
    poller_network_step();
    EXPECT_EQ(testlog::count("STP ready, NM link up: configuring IP interface\n"), 1);
    // In simulation no DHCP client runs while DHCP is wanted: the interface
    // was published down.  The operator's address brings it up.
    EXPECT_EQ(testlog::count("set_ifconfig_state: IfconfigState -> down"), 1);
    set_state(780, 3);
    // Each step online queues the online trap, and nothing else.
    double cookie = get_event_queue_current_cookie();
    poller_network_step();
    EXPECT_EQ(testlog::count("Network up, starting services\n"), 1);
    poller_network_step();
    EXPECT_EQ(testlog::count("Network up, starting services\n"), 1);

    mark_nm_link(0);
    poller_network_step();
    poller_network_step();
    EXPECT_EQ(testlog::count("Device Offline\n"), 1);
    for (const testlog::Line &l : testlog::lines())
        if (l.text == "Device Offline\n") {
            EXPECT_EQ(l.level, 0);
        }

    mark_nm_link(3);
    poller_network_step();
    EXPECT_EQ(testlog::count("Link change on NM: renewing DHCP lease\n"), 1);
    EXPECT_EQ(testlog::count("STP ready, NM link up: configuring IP interface\n"), 1);
    // The log is not cleared during the test, so counts add up: one line from the first time
    // online and one from this step.
    EXPECT_EQ(testlog::count("Network up, starting services\n"), 2);
    // Four steps follow the cookie and two of them come online, giving 2; the step that stayed
    // online and those offline add nothing.
    EXPECT_EQ(get_event_queue_current_cookie() - cookie, 2);
}

TEST_F(NetworkStep, NoLinkChangeIsTakenWhileSpanningTreeIsDown)
{
    set_state(779, 2);
    set_state(780, 3);
    mark_nm_link(1);
    poller_network_step();
    EXPECT_EQ(testlog::count("configuring IP interface"), 0);
    EXPECT_EQ(testlog::count("Network up"), 0);
    // The change is still pending, so the step did not consume it and a later one can act on it.
    EXPECT_EQ(take_nm_link_change(), 1);
}

}  // namespace
