// The version record and the model rename table.
#include "sbtd/core/version_record.h"

#include "tree_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Four threads race for the first call. Each stores its pointer in its own slot, so the slots need
// no lock, and the joins finish before the main thread reads them.
TEST(VersionRecord, ConcurrentFirstCallsShareOneRecord)
{
    version_record *seen[4] = {};
    std::vector<std::thread> threads;
    for (auto &slot : seen)
        threads.emplace_back([&slot] { slot = get_version_record(); });
    for (auto &t : threads)
        t.join();
    for (version_record *r : seen)
        EXPECT_EQ(seen[0], r);
    version_record *r = get_version_record();
    EXPECT_EQ(seen[0], r);
    char *boot = r->boot;
    // Comparing the pointer, not the characters, shows that a later call does not copy the text
    // again.
    EXPECT_EQ(boot, get_version_record()->boot) << "the same texts every time";
    EXPECT_STREQ("<running under simulation>", r->boot);
    EXPECT_STREQ("VX520TAVNM", r->program);
    EXPECT_EQ(1, r->filled);
    // No fixed content is expected of these three, just presence and the bound: an owned text
    // holds at most 255 characters plus its terminator.
    for (const char *text : {r->hardware, r->mac_address, r->kernel}) {
        ASSERT_NE(nullptr, text);
        EXPECT_LT(strlen(text), 256u);
    }
}

// The chassis rows, in order, as released: the two repeated rows included.
TEST(VersionRecord, TheRenameTableHasItsRows)
{
    // Written out a second time instead of read from the table, so that a changed, dropped or
    // reordered chassis row in model_renames shows up as a difference.
    const std::pair<const char *, const char *> chassis_rows[] = {
        {"ZR520-16ZQ", "ZR520ZQ-16"},
        {"ZR520-1ZQ", "ZR520ZQ-1"},
        {"ZR520-4ZQ", "ZR520ZQ-4"},
        {"ZR520-2ZQ", "ZR520ZQ-2"},
        {"ZR520-3ZQ", "ZR520ZQ-3"},
        {"VX520_XP34_2R", "ZR520-XP34-2NX"},
        {"VX520_XP34_3R", "ZR520-XP34-3NX"},
        {"VX520_XP32_2R", "ZR520-XP32-2NX"},
        {"VX520_XP32_3R", "ZR520-XP32-3NX"},
        {"ZR520XP72SFP-3", "ZR520XP72SFP-3X"},
        {"ZR520XP72SFP-4", "ZR520XP72SFP-4X"},
        {"ZR520XP72SFP-5", "ZR520XP72SFP-5X"},
        {"ZR520XP72SFP-3R", "ZR520XP72SFP-3NX"},
        {"ZR520-72LQD-3", "ZR520-72LQD-3X"},
        {"ZR520-72LQD-4", "ZR520-72LQD-4X"},
        {"ZR520-72LQD-5", "ZR520-72LQD-5X"},
        {"ZR520-72LQD-3R", "ZR520-72LQD-3NX"},
        {"ZR520-144LQD-3", "ZR520-144LQD-3X"},
        {"ZR520-144LQD-4", "ZR520-144LQD-4X"},
        {"ZR520-144LQD-4", "ZR520-144LQD-4X"},
        {"ZR520-144LQD-8", "ZR520-144LQD-8X"},
        {"ZR520-144LQD-HS", "ZR520-144LQDHS"},
        {"ZR520-288LQD-4", "ZR520-288LQD-4X"},
        {"ZR520-288LQD-4", "ZR520-288LQD-4X"},
        {"ZR520-288LQD-6", "ZR520-288LQD-6X"},
        {"ZR520-36LQD-8", "ZR520-36LQD-8X"},
        {"ZR520-36LQD-HS", "ZR520-36LQDHS"},
    };
    constexpr size_t CHASSIS_ROWS = std::size(chassis_rows);
    // Guards the expected list itself: the module count below starts at index 27, so a row lost
    // here would shift both checks.
    static_assert(CHASSIS_ROWS == 27);
    for (size_t i = 0; i < CHASSIS_ROWS; i++) {
        SCOPED_TRACE("row " + std::to_string(i));
        const model_rename &row = model_renames[i];
        EXPECT_EQ(row.type, ELEMENT_CHASSIS);
        EXPECT_STREQ(row.old_name, chassis_rows[i].first);
        EXPECT_STREQ(row.new_name, chassis_rows[i].second);
    }
    // The table has 62 rows and 27 belong to chassis, which leaves 35. Counting 35 slot rows from
    // there on shows that no chassis row stands among them.
    int modules = 0;
    for (size_t i = CHASSIS_ROWS; i < std::size(model_renames); i++)
        modules += model_renames[i].type == ELEMENT_SLOT;
    EXPECT_EQ(35, modules);
    // The type test matters, since chassis rows carry the same four new names. The set drops
    // repeats and ignores row order.
    std::set<std::string> crosspoint;
    for (const model_rename &row : model_renames)
        if (row.type == ELEMENT_SLOT && strstr(row.new_name, "-XP3"))
            crosspoint.insert(row.new_name);
    EXPECT_EQ((std::set<std::string>{"ZR520-XP32-2NX", "ZR520-XP32-3NX", "ZR520-XP34-2NX", "ZR520-XP34-3NX"}),
              crosspoint);
}

class RenameTest : public TreeTest {};

TEST_F(RenameTest, StoredOldNamesAreBroughtUpToDate)
{
    element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
    element *s = add(c, ELEMENT_SLOT, 2, 8);
    c->model_name = "ZR520ZQ-16";
    c->revision = 4;
    s->model_name = "HD-LQD-SFP";
    s->revision = 3;
    struct Case {
        const char *name;
        element *e;
        uint32_t type;
        const char *stored;
        int result;
    };
    // In the third case the old name matches row 1, but its new name ZR520ZQ-1 is not the
    // chassis's ZR520ZQ-16. The fourth and the last fail earlier, because the recorded type
    // differs from the element's.
    const Case cases[] = {
        {"a chassis under its old name", c, ELEMENT_CHASSIS, "ZR520-16ZQ", 1},
        {"case is ignored", c, ELEMENT_CHASSIS, "zr520-16zq", 1},
        {"another chassis", c, ELEMENT_CHASSIS, "ZR520-1ZQ", 0},
        {"a module stored under a chassis name", c, ELEMENT_SLOT, "ZR520-16ZQ", 0},
        {"a module's earlier spelling", s, ELEMENT_SLOT, "HD_LQD_SFP", 1},
        {"a chassis row never serves a module", s, ELEMENT_CHASSIS, "HD_LQD_SFP", 0},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        // Without this, a line logged by an earlier case could satisfy the search below.
        testlog::clear();
        csl_array *config = csl_alloc_array();
        ASSERT_NE(nullptr, config);
        config->type = cs.type;
        // Must come from malloc: a rename frees this string and puts another in its place.
        config->model = strdup(cs.stored);
        // Differs from both elements' revisions, 4 and 3, so that an update can be told from no
        // change.
        config->revision = 1;
        EXPECT_EQ(cs.result, maybe_it_was_renamed(config, cs.e));
        if (cs.result) {
            EXPECT_STREQ(cs.e->model_name, config->model);
            EXPECT_EQ(static_cast<uint32_t>(cs.e->revision), config->revision);
            // For the first case this is "object renamed: from ZR520-16ZQ(rev 1) to ZR520ZQ-16(rev
            // 4)". The old name keeps its stored spelling, lower case included.
            std::string line = std::string("object renamed: from ") + cs.stored + "(rev 1) to " + cs.e->model_name +
                               "(rev " + std::to_string(cs.e->revision) + ")\n";
            EXPECT_TRUE(testlog::contains(line)) << line;
        } else {
            EXPECT_STREQ(cs.stored, config->model);
            EXPECT_EQ(1u, config->revision);
        }
        csl_free_array(config);
    }
}

}  // namespace
