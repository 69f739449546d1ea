// The read-only copy and the plug-in restore: what a copy owns and shares,
// an element announced once, the configured mark, type locking when a
// module of another model comes, and a module that keeps its own values.
#include "defaults_fixture.h"

#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/loader.h"

#include <cstdlib>
#include <map>
#include <string>

namespace {

// Column tags as the store knows them, for use with the helpers that reach the store directly.
constexpr uint32_t TAG_SLOT_NAME = 229;
constexpr uint32_t TAG_PORT_NAME = 285;
constexpr uint32_t TAG_PORT_ENABLE = 278;
constexpr uint32_t TAG_PORT_ZONE_IFINDEX = 348;
constexpr uint32_t TAG_SYS_LOCK_TYPES = 80;
constexpr uint32_t TAG_SLOT_STORM_BROADCAST = 502;
constexpr uint32_t TAG_PORT_MAP_WITH_IFINDEX = 794;
constexpr uint32_t TAG_VOA_RX_ATTENUATION = 1087;
// The off value both of a port's enable and of the type locking column.
constexpr int32_t DISABLED = 2;

// Gives the fixture's tree model rows, a write queue and a published copy. The two module models
// share driver and port count and differ in name and numbers, so exchanging them is a change of
// model and nothing else. The rows are members because the elements point at them and at their
// names.
struct RestoreTest : DefaultsTest {
    slot_driver drv{};
    module_row alpha{}, beta{};
    chassis_row chassis_r{};

    void SetUp() override
    {
        DefaultsTest::SetUp();
        init_writeq();
        // Locking is a process-wide variable, so it is set before each test and again after it.
        csl_type_locking = CSL_TYPE_LOCKING_DISABLED;
        drv = dummy_slot_driver;
        alpha = {"ALPHA-2", 9001, &drv, 2, 0, 0, 0, 3061};
        beta = {"BETA-2", 9002, &drv, 2, 0, 0, 0, 3062};
        chassis_r = {"TESTCHASSIS", 9000, 0, 4, 0, 0, 1, nullptr};
        to_chassis(c)->row = &chassis_r;
        c->model_name = chassis_r.name;
        fit(&alpha);
        for (element *p : {p1, p2})
            p->model_name = "PX";
    }

    void TearDown() override
    {
        // The copy goes first, while the live elements whose bit tables it shares still exist.
        // Queued settings then run while their elements are there, and the base class takes the
        // tree and the store down last.
        destroySbtnixTree(ro_tree);
        ro_tree = nullptr;
        process_writeq();
        fini_writeq();
        csl_type_locking = CSL_TYPE_LOCKING_DISABLED;
        DefaultsTest::TearDown();
    }

    // Row and model name change together; the name is borrowed from the row, so the row must
    // outlive its use by the slot.
    void fit(const module_row *row)
    {
        to_slot(s)->row = row;
        s->model_name = row->name;
    }

    // One pass's end as the poller makes it: copy, post-restore hooks,
    // publish, the old copy gone, the queued settings run.
    void pass()
    {
        element_tree *fresh = nullptr;
        // The copy is made before the hooks run, and the settings they queue run after publishing.
        // A change made by a queued setting is therefore seen in the live tree at once and in the
        // copy after the next pass.
        copySbtnixTree(&fresh, poller_tree);
        for_each_element(poller_tree, exec_post_restore_hook, nullptr);
        element_tree *old;
        {
            // The lock covers just the exchange of the pointer, so readers don't wait for the
            // copying. The old tree is destroyed after it, when readers that take the lock find
            // the new one.
            ro_tree_write_locked lock;
            old = ro_tree;
            ro_tree = fresh;
        }
        destroySbtnixTree(old);
        process_writeq();
    }

    // The module leaves with its ports, and another comes in its place.
    void swap_in(const module_row *row)
    {
        // The old module leaves under its own row; the new row must be in place before the
        // plug-in, which compares the model with the recorded one. The old p1 and p2 are gone
        // afterwards, so both members get new ports.
        plugout_element(s, 0);
        fit(row);
        s->flags |= ELEM_PRESENT;
        plugin_element(s, 0);
        p1 = new_port(1);
        p2 = new_port(2);
    }

    element *new_port(int32_t id)
    {
        element *p = add(s, ELEMENT_PORT, id, 0);
        to_port(p)->port_ops = &default_port_ops;
        p->model_name = "PX";
        p->flags |= ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
        // The port is announced to the store directly, and that call is made with the write lock
        // held.
        ro_tree_write_locked lock;
        csl_plugged_in(p, 0, 0);
        return p;
    }

    // Finds the copy of a live element by location. The pointer is good until the next pass, which
    // destroys that tree.
    static element *ro(const element *live) { return GetElementAt(ro_tree, &live->loc); }

    static std::string stored_text(const location *loc, uint32_t tag)
    {
        const csl_entry *ent = csl_get_entry(loc, tag);
        if (!ent)
            return "<none>";
        // The text is allocated for the caller: it is copied and freed here.
        char *text = ent->v.ops->to_text(&ent->v.d);
        std::string out = text ? text : "";
        free(text);
        return out;
    }

    // Goes through the store's normal set with its checks; expect lets a test ask for a refusal.
    // It takes the write lock itself.
    static void set_text(const location *loc, uint32_t tag, const char *text, int expect = 0)
    {
        ro_tree_write_locked lock;
        EXPECT_EQ(expect, csl_string_set(loc, tag, text, static_cast<int32_t>(strlen(text)), SET_OP_COMMIT, nullptr));
    }

    // Writes straight into the store, past setters and checks, so a value can be put at a location
    // that has no element. An entry already there under the tag is destroyed first, so the tag
    // isn't held twice.
    static void put_int(const location *loc, uint32_t tag, int32_t value)
    {
        csl_array *ary = csl_user_find_or_insert(loc);
        if (csl_entry *old = csl_array_find(ary, tag))
            csl_entry_destroy(old);
        csl_entry ent;
        csl_entry_init_value(&ent, tag);
        ent.v.d.i32 = value;
        csl_array_insert(ary, &ent);
    }

    // Counts restores of one column at one element since the log was last cleared. The " value="
    // after the name keeps a longer column name with the same beginning from being counted.
    static int commits(const element *e, const char *leaf)
    {
        return testlog::count(std::string("csl_restore_settings ") + e->loc.text + " COMMIT for " + leaf + " value=");
    }
};

TEST_F(RestoreTest, AChassisWithoutModulesCopiesToOneChassisWithoutChildren)
{
    // Ports go before the slot that holds them, each plugged out and unlinked before it is freed.
    // The fixture's s, p1 and p2 are dead from here on.
    for (element *e : {p1, p2, s}) {
        plugout_element(e, 0);
        remove_child(e);
        free_element(e);
    }
    pass();
    ASSERT_EQ(1, how_many_of(ro_tree, ELEMENT_CHASSIS));
    EXPECT_EQ(0, how_many_of(ro_tree, ELEMENT_SLOT));
    element *copy = ro(c);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(c, copy);
    // The copied chassis must have an empty child list of its own: a list head copied byte by byte
    // would still point into the live chassis.
    EXPECT_TRUE(list_empty(&copy->children));
    EXPECT_EQ(nullptr, copy->parent);
    EXPECT_EQ(nullptr, ro_tree->root);
    EXPECT_EQ(ro_tree, copy->tree);
}

// What the live loader's kind data owns is released by the live element
// alone: the copy has neither the data nor the hook.
int kind_frees = 0;
void count_kind_free(void *)
{
    kind_frees++;
}

TEST_F(RestoreTest, ACopyOwnsItsImagesNamesLoaderAndPortBlocksAndSharesTheBitTable)
{
    // The counter is a global, so an earlier run of the test may have left it raised.
    kind_frees = 0;
    s->loader = static_cast<Loader *>(calloc(1, sizeof(Loader)));
    s->loader->req = static_cast<LoaderReq *>(calloc(1, sizeof(LoaderReq)));
    s->loader->req->status = 2;
    s->loader->name = strdup("fw.bin");
    s->loader->kind = malloc(16);
    s->loader->kind_size = 16;
    s->loader->kind_free = count_kind_free;
    port *lp = to_port(p1);
    lp->history.stats = static_cast<port_stats *>(calloc(1, sizeof(port_stats)));
    lp->history.stats->counters[5] = 7;
    lp->pluggable = MIB_Array_malloc(64);
    lp->pluggable->cur_len = 2;
    lp->pluggable->data[1] = 0x51;
    setReg(s->pout, 7, 0x5A);
    for (element *e : {c, s, p1, p2})
        e->flags |= ELEM_ANNOUNCED;  // a pure copy: nothing restored into it
    const int32_t refs = s->bits->refcount;

    pass();
    element *cs = ro(s);
    ASSERT_NE(nullptr, cs);
    // The slot's copy holds one more reference to the same table; the images, names, loader and
    // port blocks below must be at new addresses instead.
    EXPECT_EQ(refs + 1, s->bits->refcount);
    EXPECT_EQ(s->bits, cs->bits);
    ASSERT_NE(s->pout, cs->pout);
    EXPECT_EQ(0x5Au, getReg(cs->pout, 7));
    // The mark of a pending write is copied with the register's value.
    EXPECT_TRUE(cs->pout->dirty[7] & REG_DIRTY_WRITE);
    ASSERT_NE(s->freeform_name, cs->freeform_name);
    EXPECT_STREQ("S", cs->freeform_name);
    ASSERT_NE(nullptr, cs->loader);
    EXPECT_NE(s->loader, cs->loader);
    EXPECT_NE(s->loader->req, cs->loader->req);
    EXPECT_EQ(2u, cs->loader->req->status);
    EXPECT_STREQ("fw.bin", cs->loader->name);
    EXPECT_EQ(nullptr, cs->loader->kind);
    EXPECT_EQ(nullptr, cs->loader->kind_free);
    port *cp = to_port(ro(p1));
    ASSERT_NE(lp->history.stats, cp->history.stats);
    EXPECT_EQ(7, cp->history.stats->counters[5]);
    ASSERT_NE(lp->pluggable, cp->pluggable);
    // The copy keeps the full capacity of 64, not just the 2 bytes in use.
    EXPECT_EQ(64u, cp->pluggable->max_len);
    EXPECT_EQ(0x51, cp->pluggable->data[1]);
    EXPECT_EQ(nullptr, cp->sff_msa);
    EXPECT_EQ(ro(s), ro(p1)->parent);

    // A live change after the copy is not seen by readers, and dropping the
    // copy gives the bit table's reference back.
    setReg(s->pout, 7, 0x11);
    EXPECT_EQ(0x5Au, getReg(cs->pout, 7));
    // Destroyed here, ahead of teardown, to see the reference come back; ro_tree is cleared so
    // teardown doesn't destroy the same tree again. The kind data must still be unfreed at this
    // point.
    destroySbtnixTree(ro_tree);
    ro_tree = nullptr;
    EXPECT_EQ(refs, s->bits->refcount);
    EXPECT_EQ(0, kind_frees);
    // Freeing the live loader runs its hook once. The pointer is cleared so the slot no longer
    // refers to freed memory.
    freeLoader(s->loader);
    s->loader = nullptr;
    EXPECT_EQ(1, kind_frees);
}

TEST_F(RestoreTest, AnElementPluggedInIsRestoredOnceAndAnUnconfiguredModuleIsMarked)
{
    pass();
    // One pass is enough: the names are pushed once to the slot and to both ports, the announced
    // flag is set in the live tree and its copy, and no restore stays pending.
    EXPECT_EQ(1, commits(s, "tqsTorvSlotName"));
    EXPECT_EQ(1, commits(p1, "tqsTorvPortName"));
    EXPECT_EQ(1, commits(p2, "tqsTorvPortName"));
    for (element *e : {c, s, p1, p2}) {
        EXPECT_TRUE(e->flags & ELEM_ANNOUNCED) << e->loc.text;
        EXPECT_FALSE(e->flags & ELEM_RESTORE_PENDING) << e->loc.text;
        EXPECT_TRUE(ro(e)->flags & ELEM_ANNOUNCED) << e->loc.text;
    }
    // The slot came without the configured flag, so the restore writes bit 3 of its control
    // register and records the model in the store.
    EXPECT_EQ(1, getRegBit(s->pout, MOD_SLOT_BITS, 3)) << "the configured mark";
    ASSERT_NE(nullptr, csl_find_loc(&s->loc));
    EXPECT_STREQ("ALPHA-2", csl_find_loc(&s->loc)->model);

    testlog::clear();
    // Two further passes over the announced elements must push nothing.
    pass();
    pass();
    EXPECT_EQ(0, testlog::count("COMMIT for"));
}

TEST_F(RestoreTest, AConfiguredModuleIsNotMarkedAgain)
{
    // The image starts at 0, so bit 3 still being clear shows that the mark was not written.
    s->flags |= ELEM_CONFIGURED;
    pass();
    EXPECT_EQ(0, getRegBit(s->pout, MOD_SLOT_BITS, 3));
    EXPECT_EQ(1, commits(s, "tqsTorvSlotName")) << "names are pushed to a configured module too";
}

// Was: settings taken for a port while the slot was empty stayed stored and
// read back once a module without that port came, though the module
// refuses them.  They are said and dropped; its own ports keep theirs.
TEST_F(RestoreTest, SettingsKeptForAPortTheArrivingModuleLacksAreSaidAndDropped)
{
    const location past = loc_of(TABLE_PORT, 1, 3, 5);
    location past_row;
    // The index starts with an ifIndex built as chassis * 100000 + slot * 1000 + port: 103005 is
    // 1.3.5. The module has two ports, so this row and the one at the port itself have no owner.
    ASSERT_EQ(0, locparse(&past_row, 49, "103005.1"));
    // Written directly, as there is no port 5 to take a setting.
    put_int(&past, TAG_PORT_ENABLE, DISABLED);
    put_int(&past_row, 899, 1);
    put_int(&p1->loc, TAG_PORT_ENABLE, DISABLED);
    testlog::clear();
    pass();
    EXPECT_EQ(nullptr, csl_find_loc(&past));
    EXPECT_EQ(nullptr, csl_find_loc(&past_row));
    EXPECT_NE(nullptr, csl_get_entry(&p1->loc, TAG_PORT_ENABLE));
    // Two rows are dropped for port 5, but it is said once.
    EXPECT_EQ(1, testlog::count("1.3.5: ALPHA-2 has no port 5: the settings kept for it are dropped\n"));
}

TEST_F(RestoreTest, AnotherModelUnderDisabledLockingPurgesTheSlotItsPortsAndZoneMappings)
{
    pass();
    set_text(&s->loc, TAG_SLOT_NAME, "old slot");
    set_text(&p1->loc, TAG_PORT_NAME, "old port");
    // This mapping is stored at port 1.2.1, outside the slot being replaced, but its value 103001
    // names 1.3.1. It has to go too, or it would point at a port of the new module.
    const location elsewhere = loc_of(TABLE_PORT, 1, 2, 1);
    put_int(&elsewhere, TAG_PORT_ZONE_IFINDEX, 103001);
    location jumper, other_jumper;
    ASSERT_EQ(0, locparse(&jumper, 49, "103002.1"));
    ASSERT_EQ(0, locparse(&other_jumper, 49, "104002.1"));
    for (const location *l : {&jumper, &other_jumper})
        put_int(l, 899, 1);
    // Lets the queued settings run before the log is cleared, so what is logged next comes from
    // the exchange.
    pass();
    testlog::clear();

    // The purge happens at the plug-in itself, before any pass: the rows are checked right after
    // it, and the model is already recorded as BETA-2.
    swap_in(&beta);
    EXPECT_EQ(nullptr, csl_find_loc(&jumper)) << "a row kept under a port of the slot goes with it";
    EXPECT_NE(nullptr, csl_find_loc(&other_jumper));
    EXPECT_TRUE(testlog::contains("1.3: Different type plugged in <ALPHA-2 != BETA-2>, purging old config.\n"));
    EXPECT_TRUE(testlog::contains("Removing CSL config for 1.3\n"));
    EXPECT_TRUE(testlog::contains("Removing CSL config for 1.3.1\n"));
    EXPECT_TRUE(testlog::contains("Removing zone mapping 1.3.1 -> 1.2.1 because 1.3 is a new slot.\n"));
    EXPECT_EQ("<none>", stored_text(&s->loc, TAG_SLOT_NAME));
    EXPECT_EQ("<none>", stored_text(&p1->loc, TAG_PORT_NAME));
    ASSERT_NE(nullptr, csl_find_loc(&s->loc));
    EXPECT_STREQ("BETA-2", csl_find_loc(&s->loc)->model);

    pass();
    EXPECT_EQ(1, commits(s, "tqsTorvSlotName")) << "the new module's defaults are pushed";
    EXPECT_EQ(1, commits(p1, "tqsTorvPortName"));
}

// Rows of the tables keyed by an ifIndex and more (optical channels,
// jumpers, spectrum points, flash banks) go with the element their ifIndex
// names, whichever way its stored configuration is dropped, and only they.
TEST_F(RestoreTest, DroppingAnElementsConfigurationTakesTheRowsKeptUnderIt)
{
    // The element that the row's ifIndex names: 103002 is port 1.3.2 and 103000 the slot 1.3
    // itself. SLOT_1_4 stands for the rows of the neighbouring slot, its port 2 included, which no
    // case may touch.
    enum kept_under { PORT_1_3_2, PORT_1_3_1, SLOT_1_3, SLOT_1_4 };
    struct row_at {
        kept_under under;
        uint32_t table, tag;
        const char *index;
    } rows[] = {
        {PORT_1_3_2, 45, 872, "103002.7"}, {PORT_1_3_2, 49, 899, "103002.1"}, {PORT_1_3_2, 44, 865, "103002.4"},
        {PORT_1_3_1, 45, 872, "103001.7"}, {PORT_1_3_1, 49, 899, "103001.1"}, {SLOT_1_3, 10, 104, "103000.2"},
        {SLOT_1_4, 45, 872, "104002.7"},   {SLOT_1_4, 49, 899, "104002.1"},   {SLOT_1_4, 10, 104, "104000.2"},
    };
    enum drop { PURGE, RESTORE_WITH_CHILDREN, RESTORE };
    struct {
        const char *name;
        drop how;
        bool slot;  // at 1.3, else at 1.3.2
    } cases[] = {{"purge 1.3.2", PURGE, false},
                 {"purge 1.3", PURGE, true},
                 {"restore 1.3.2 with children", RESTORE_WITH_CHILDREN, false},
                 {"restore 1.3 with children", RESTORE_WITH_CHILDREN, true},
                 {"restore 1.3.2", RESTORE, false},
                 {"restore 1.3", RESTORE, true}};
    auto at = [](const row_at &r) {
        location l;
        EXPECT_EQ(0, locparse(&l, r.table, r.index)) << r.index;
        return l;
    };
    pass();
    for (const auto &c : cases) {
        // The rows are stored anew for each case, since the case before dropped some of them.
        for (const row_at &r : rows) {
            const location l = at(r);
            put_int(&l, r.tag, 5);
        }
        const location where = c.slot ? s->loc : p2->loc;
        {
            ro_tree_write_locked lock;
            if (c.how == PURGE)
                csl_purge_config(&where);
            else
                EXPECT_EQ(0, csl_restore_defaults(&where, nullptr, nullptr, c.how == RESTORE_WITH_CHILDREN));
        }
        for (const row_at &r : rows) {
            // A restore at the slot without children keeps its ports' rows.
            const bool goes = r.under == PORT_1_3_2   ? !c.slot || c.how != RESTORE
                              : r.under == PORT_1_3_1 ? c.slot && c.how != RESTORE
                                                      : r.under == SLOT_1_3 && c.slot;
            const location l = at(r);
            EXPECT_EQ(goes, csl_find_loc(&l) == nullptr) << c.name << ": " << r.table << ":" << r.index;
        }
        // Runs what the restore queued, so it can't reach into the next case.
        pass();
    }
}

TEST_F(RestoreTest, AnotherModelUnderEnabledLockingKeepsTheSettingsUntilLockingIsDisabled)
{
    pass();
    set_text(&s->loc, TAG_SLOT_NAME, "old slot");
    set_text(&p1->loc, TAG_PORT_NAME, "old port");
    // Switched on after the first pass has recorded ALPHA-2 and after the names are stored: the
    // lock holds against a model that is already known.
    csl_type_locking = CSL_TYPE_LOCKING_ENABLED;
    testlog::clear();

    swap_in(&beta);
    pass();
    EXPECT_TRUE(
        testlog::contains("1.3: Different type plugged in <ALPHA-2 != BETA-2>, type locked: not configuring\n"));
    EXPECT_EQ(0, testlog::count("COMMIT for")) << "neither the slot nor its ports are restored";
    // The old model's settings and its recorded name wait for the module to come back. Until then
    // new settings are refused at the slot and at its ports alike.
    EXPECT_EQ("old slot", stored_text(&s->loc, TAG_SLOT_NAME));
    EXPECT_EQ("old port", stored_text(&p1->loc, TAG_PORT_NAME));
    EXPECT_STREQ("ALPHA-2", csl_find_loc(&s->loc)->model);
    set_text(&s->loc, TAG_SLOT_NAME, "new", CSL_REFUSED);
    set_text(&p1->loc, TAG_PORT_NAME, "new", CSL_REFUSED);
    {
        ro_tree_read_locked lock;
        EXPECT_EQ(1, csl_element_locked(ro(s)));
        EXPECT_EQ(1, csl_element_locked(ro(p1)));
    }

    // Disabling locking clears the type of the locked slot: its settings go,
    // and the next module there is recorded afresh.
    testlog::clear();
    {
        ro_tree_write_locked lock;
        // Set through its column, not by the variable, because clearing the locked slot is part of
        // what the setting does.
        ASSERT_EQ(0, csl_integer_set(&system_location, TAG_SYS_LOCK_TYPES, DISABLED, SET_OP_COMMIT, nullptr));
    }
    EXPECT_EQ(CSL_TYPE_LOCKING_DISABLED, csl_type_locking);
    EXPECT_TRUE(testlog::contains("Removing CSL config for 1.3\n"));
    // Only the two states reach the plug-in, whose assertions stop the daemon otherwise.
    for (int32_t refused : {1, 4, 0}) {
        ro_tree_write_locked lock;
        EXPECT_NE(0, csl_integer_set(&system_location, TAG_SYS_LOCK_TYPES, refused, SET_OP_COMMIT, nullptr));
        EXPECT_EQ(CSL_TYPE_LOCKING_DISABLED, csl_type_locking) << refused;
    }
    ASSERT_NE(nullptr, csl_find_loc(&s->loc));
    // The row is still there but names no model, so the next module to come is recorded without a
    // mismatch.
    EXPECT_TRUE(csl_unrecorded(csl_find_loc(&s->loc)));
    EXPECT_EQ("<none>", stored_text(&s->loc, TAG_SLOT_NAME));
    EXPECT_EQ(0, csl_element_locked(ro(s)));
}

TEST_F(RestoreTest, AConfiguredModuleKeepingItsValuesGivesTheStoreOnlyThoseOffTheDefault)
{
    // Port 1 runs disabled, port 2 enabled (the default), which the store
    // held as disabled.
    flip(s->pout, MOD_ENABLE_LOOP, 0, false);
    flip(s->pout, MOD_ENABLE_LOOP, 1, true);
    put_int(&p2->loc, TAG_PORT_ENABLE, DISABLED);
    // Both flags are needed. With the configured flag alone, as in the test above, stored settings
    // are still pushed to the module; keeping its values turns the direction round, and the store
    // follows the module.
    for (element *e : {s, p1, p2})
        e->flags |= ELEM_CONFIGURED | ELEM_KEEPS_CONFIG;
    pass();
    // Port 1 differs from the default, so its value is stored. Port 2 agrees with it, so the
    // contradicting entry is removed instead of being rewritten as enabled.
    EXPECT_EQ("2", stored_text(&p1->loc, TAG_PORT_ENABLE));
    EXPECT_TRUE(testlog::contains("1.3.1: tqsTorvPortEnableAdmin: 'disable' inserted\n"));
    EXPECT_EQ("<none>", stored_text(&p2->loc, TAG_PORT_ENABLE));
    EXPECT_TRUE(testlog::contains("1.3.2: tqsTorvPortEnableAdmin: GET_OP_ADMIN 'enable' matches default, removed\n"));
    EXPECT_EQ(0, commits(p1, "tqsTorvPortEnableAdmin")) << "a kept value is not pushed back";
    EXPECT_EQ(0, getRegBit(s->pout, MOD_SLOT_BITS, 3));
}

TEST_F(RestoreTest, ConfiguringALocationAheadOfItsModule)
{
    pass();
    const location empty = loc_of(TABLE_SLOT, 1, 4, 0);
    // The chassis has four slots: 1.4 is empty but possible, 1.9 can't exist.
    const location impossible = loc_of(TABLE_SLOT, 1, 9, 0);
    ro_tree_write_locked lock;
    // Model names are compared without regard to case.
    EXPECT_EQ(0, csl_configure_object(&s->loc, "alpha-2", 0));
    EXPECT_EQ(0, csl_configure_object(&s->loc, "ALPHA-2", 0));
    EXPECT_EQ(CSL_TYPE_MISMATCH, csl_configure_object(&s->loc, "BETA-2", 0));
    // CSL_NO_ELEMENT isn't a failure here: no module is present, but the row is made with model
    // and revision, and repeating the call gives the same answer.
    EXPECT_EQ(CSL_NO_ELEMENT, csl_configure_object(&empty, "BETA-2", 7));
    EXPECT_EQ(CSL_NO_ELEMENT, csl_configure_object(&empty, "BETA-2", 7));
    EXPECT_EQ(CSL_TYPE_MISMATCH, csl_configure_object(&empty, "", 8));
    // A location that can't exist leaves no row behind.
    EXPECT_EQ(CSL_BAD_LOCATION, csl_configure_object(&impossible, "BETA-2", 0));
    EXPECT_EQ(nullptr, csl_find_loc(&impossible));
    const csl_array *ary = csl_find_loc(&empty);
    ASSERT_NE(nullptr, ary);
    EXPECT_EQ(uint32_t(TABLE_SLOT), ary->type);
    EXPECT_STREQ("BETA-2", ary->model);
    // The mismatching call with revision 8 changed nothing; 7 stays recorded.
    EXPECT_EQ(7u, ary->revision);
}

TEST_F(RestoreTest, SiblingRingsAndRemoteLinksPointIntoTheCopy)
{
    element *s2 = add(c, ELEMENT_SLOT, 2, 0);
    to_slot(s2)->slot_ops = &default_slot_ops;
    to_slot(s2)->row = &alpha;
    s2->model_name = alpha.name;
    // The two slots form a ring without a separate head, so the next entry after each is the other
    // one.
    list_add_tail(&s2->phy_siblings, &s->phy_siblings);
    element *rc = add(nullptr, ELEMENT_CHASSIS, 2, 4, 1);
    rc->parent = nullptr;
    rc->remote_parent = c;
    element *rs = add(rc, ELEMENT_SLOT, 3, 0, 1);
    to_slot(rs)->slot_ops = &default_slot_ops;
    rs->remote_parent = s;
    // The remote link is kept in both directions, so the copy has to translate both ends.
    s->remote_child = rs;

    pass();
    element *cs = ro(s), *cs2 = ro(s2), *crs = ro(rs);
    ASSERT_TRUE(cs && cs2 && crs);
    ASSERT_FALSE(list_empty(&cs->phy_siblings));
    // Compared with the copies, not the live slots: links carried over unchanged would lead
    // readers into the tree the poller is changing.
    EXPECT_EQ(cs2, list_entry(cs->phy_siblings.next, element, phy_siblings));
    EXPECT_EQ(cs, list_entry(cs2->phy_siblings.next, element, phy_siblings));
    EXPECT_EQ(cs, crs->remote_parent);
    EXPECT_EQ(crs, cs->remote_child);
    EXPECT_EQ(ro(c), ro(rc)->remote_parent);
    EXPECT_EQ(nullptr, ro(rc)->parent);

    // The links made by hand are undone before rs is freed, so nothing in the live tree points at
    // it when the fixture takes the rest down.
    list_del(&s2->phy_siblings);
    s->remote_child = nullptr;
    rs->remote_parent = nullptr;
    plugout_element(rs, 0);
    remove_child(rs);
    free_element(rs);
    rc->parent = rc;
    rc->remote_parent = nullptr;
}

TEST_F(RestoreTest, SettingsLoadedBeforeTheModuleWasSeenAreRecordedAndApplied)
{
    // Stored before the first pass, so the row exists without a model. This must not count as
    // another model being plugged in: the setting is used, not purged.
    set_text(&s->loc, TAG_SLOT_NAME, "ready");
    ASSERT_TRUE(csl_unrecorded(csl_find_loc(&s->loc)));
    pass();
    EXPECT_TRUE(testlog::contains("1.3: CSL: new slot plugged in, generic config found, using it!\n"));
    EXPECT_TRUE(testlog::contains("csl_restore_settings 1.3 COMMIT for tqsTorvSlotName value=ready"));
    EXPECT_STREQ("ALPHA-2", csl_find_loc(&s->loc)->model);
    // The name was "S" from the fixture; it changes when the pass runs the queue at its end.
    EXPECT_STREQ("ready", s->freeform_name) << "the queued setting reached the module";
}

// What the setters of the row test below were given at COMMIT: "<location>
// <member>" -> value.
std::map<std::string, int32_t> committed;

template <const char *member>
int record_commit(element *e, int32_t value, int set_op)
{
    if (set_op == SET_OP_COMMIT)
        committed[std::string(e->loc.text) + " " + member] = value;
    return 0;
}
// Named arrays, because a string literal can't be a template argument.
constexpr char STORM[] = "StormControlBroadcast", MAP[] = "MapWithIfIndex", RX_ATTENU[] = "RxAttenu";

// A column of each kind a row has beyond its own table's, with setters that
// record: the slot's extending table, the port's, and the table at the
// port's ifIndex.
struct RowColumns {
    // Copies of the default tables with one or two setters exchanged. Elements keep pointers into
    // this object, so it must live as long as they use it.
    SlotOps slot_ops = default_slot_ops;
    PortOps port_ops = default_port_ops;
    RowColumns()
    {
        slot_ops.setStormControlBroadcast = record_commit<STORM>;
        port_ops.setMapWithIfIndex = record_commit<MAP>;
        port_ops.setRxAttenu = record_commit<RX_ATTENU>;
    }
    // Stores a value in each, none committed yet.
    static void store(const element *slot, const element *port)
    {
        // Direct writes call no setter; the record is cleared as well, so whatever is found in it
        // later comes from a restore.
        RestoreTest::put_int(&slot->loc, TAG_SLOT_STORM_BROADCAST, 100);
        RestoreTest::put_int(&port->loc, TAG_PORT_MAP_WITH_IFINDEX, 103002);
        RestoreTest::put_int(&port->loc, TAG_VOA_RX_ATTENUATION, 2500);
        committed.clear();
    }
};

// A module's settings live in every column of its row: a table extending
// the slot's or the port's, and a table indexed by the port's ifIndex, whose
// values the store keeps at the port.  A fresh module gets them through
// their setters.
TEST_F(RestoreTest, AFreshModuleGetsTheSettingsOfEveryColumnOfItsRows)
{
    const RowColumns columns;
    to_slot(s)->slot_ops = &columns.slot_ops;
    pass();
    RowColumns::store(s, p1);

    // The same model comes back, so the stored settings are kept and have to reach the new module.
    // The exchange makes new ports with default operations, so the recording ones can be set only
    // after it and must be in place before the pass.
    swap_in(&alpha);
    for (element *p : {p1, p2})
        to_port(p)->port_ops = &columns.port_ops;
    pass();
    // The whole map is compared, so a setter called for anything else would show: port 2 has
    // nothing stored in these columns and gets no commit.
    EXPECT_EQ((std::map<std::string, int32_t>{{"1.3 StormControlBroadcast", 100},
                                              {"1.3.1 MapWithIfIndex", 103002},
                                              {"1.3.1 RxAttenu", 2500}}),
              committed);
    EXPECT_EQ(1, commits(p1, "tqsSigCondVoaPortRxAttenuAdmin")) << "a column is restored once";
    to_slot(s)->slot_ops = &default_slot_ops;
}

// Restoring defaults reaches the same columns, of every element below.
TEST_F(RestoreTest, RestoringDefaultsReachesEveryColumnOfTheRows)
{
    const RowColumns columns;
    to_slot(s)->slot_ops = &columns.slot_ops;
    for (element *p : {p1, p2})
        to_port(p)->port_ops = &columns.port_ops;
    // Gets the first restore out of the way before values are stored and the record is cleared.
    pass();
    RowColumns::store(s, p1);
    {
        ro_tree_write_locked lock;
        EXPECT_EQ(0, csl_restore_defaults(&s->loc, nullptr, nullptr, 1));
    }
    pass();
    // The expected values are asked from the store's own defaults, so the test doesn't depend on
    // what they are.
    auto default_of = [](uint32_t tag, element *e) { return csl_get_default(tag, e)->v.d.i32; };
    // Port 2 is in the list although nothing was stored for it: defaults are pushed to each port
    // below the slot, not just where a setting existed.
    EXPECT_EQ((std::map<std::string, int32_t>{
                  {"1.3 StormControlBroadcast", default_of(TAG_SLOT_STORM_BROADCAST, s)},
                  {"1.3.1 MapWithIfIndex", default_of(TAG_PORT_MAP_WITH_IFINDEX, p1)},
                  {"1.3.1 RxAttenu", default_of(TAG_VOA_RX_ATTENUATION, p1)},
                  {"1.3.2 MapWithIfIndex", default_of(TAG_PORT_MAP_WITH_IFINDEX, p2)},
                  {"1.3.2 RxAttenu", default_of(TAG_VOA_RX_ATTENUATION, p2)}}),
              committed);
    to_slot(s)->slot_ops = &default_slot_ops;
    for (element *p : {p1, p2})
        to_port(p)->port_ops = &default_port_ops;
}

TEST_F(RestoreTest, RestoringDefaultsWithChildrenDoesThePortsFirstAndKeepsTheRecords)
{
    pass();
    set_text(&s->loc, TAG_SLOT_NAME, "slot");
    set_text(&p1->loc, TAG_PORT_NAME, "port");
    sbuf msg = {};
    {
        ro_tree_write_locked lock;
        EXPECT_EQ(0, csl_restore_defaults(&s->loc, nullptr, &msg, 1));
    }
    // Defaults are pushed to the ports first and the slot last; the stored configuration is then
    // removed from the slot downwards.
    EXPECT_STREQ("Restored defaults for 1.3.1.\nRestored defaults for 1.3.2.\nRestored defaults for 1.3.\n"
                 "Removed configuration for 1.3.\nRemoved configuration for 1.3.1.\n"
                 "Removed configuration for 1.3.2.\n",
                 msg.buf);
    sbfree(&msg);
    EXPECT_EQ("<none>", stored_text(&s->loc, TAG_SLOT_NAME));
    EXPECT_EQ("<none>", stored_text(&p1->loc, TAG_PORT_NAME));
    // The settings are gone but the row with the model stays, so the slot still knows which module
    // belongs there.
    ASSERT_NE(nullptr, csl_find_loc(&s->loc));
    EXPECT_STREQ("ALPHA-2", csl_find_loc(&s->loc)->model);
}

// A firmware load is a request, not a setting: it starts once, and the
// module plugged in again there is not loaded a second time.
int restore_load_commits = 0;
int restore_count_load(element *, const MIB_OctetString *, int set_op)
{
    // Adds 1 at COMMIT and 0 for any other operation, so the check before a commit isn't counted
    // as a load.
    restore_load_commits += set_op == SET_OP_COMMIT;
    return 0;
}

TEST_F(RestoreTest, AFirmwareLoadStartsOnceAndNotAgainWhenTheModuleIsPluggedInAgain)
{
    constexpr uint32_t TAG_SLOT_FIRMWARE_LOAD = 247;
    // Static: the slot is plugged out with these operations after the test.
    static ElementOps ops;
    // A copy of the slot's present operations with the one setter exchanged; it is filled at run
    // time, since a static initializer would keep the values of the first run.
    ops = *s->ops;
    ops.setFirmwareLoad = restore_count_load;
    s->ops = &ops;
    restore_load_commits = 0;
    pass();
    MIB_OctetString *file3 = MIB_Array_malloc(1);
    file3->cur_len = 1;
    file3->data[0] = 0x10;
    {
        ro_tree_write_locked lock;
        EXPECT_EQ(0, csl_octet_string_set(&s->loc, TAG_SLOT_FIRMWARE_LOAD, file3, SET_OP_COMMIT, nullptr));
    }
    // Freed before the queue runs, so the queued request can't rely on the caller's buffer.
    free(file3);
    process_writeq();
    EXPECT_EQ(1, restore_load_commits);
    // The request leaves no entry in the store, which is why the plug-in below has nothing to
    // repeat.
    EXPECT_EQ("<none>", stored_text(&s->loc, TAG_SLOT_FIRMWARE_LOAD));

    swap_in(&alpha);
    pass();
    // A second pass, so that a load queued late by the first would be counted too.
    pass();
    EXPECT_EQ(1, restore_load_commits);
    EXPECT_EQ(0, commits(s, "tqsTorvSlotFirmwareLoad"));
}

}  // namespace
