// ':'-separated lists: finding and counting items, the written list of
// every add and remove, and the walk orders.
#include "tool_fixture.h"

namespace {

using tooltest::Tool;

constexpr uint32_t TAG_CONTACT = 4;        // a text leaf without list default
constexpr uint32_t TAG_SERVICE_ACCESS = 830;  // default console:telnet:ssh:api:gui

TEST(ColonList, FindsWholeItemsAndCountsNonEmptyOnes)
{
    struct Find {
        const char *list;
        const char *item;
        int want;
    };
    // The wanted number is the offset of a whole item, not of the first match. In "abc:ab" the
    // "ab" at 0 is only the start of "abc", so the answer is 4; in "aa:a" both early matches lie
    // inside "aa", so it is 3.
    const Find finds[] = {
        {"abc:ab", "ab", 4}, {"ab:c", "b", -1}, {"", "a", -1},       {"a", "a", 0},
        {"b:a", "a", 2},     {"aa:a", "a", 3},  {"x:ab:abc", "abc", 5}, {"ab", "abc", -1},
    };
    for (const Find &f : finds) {
        SCOPED_TRACE(std::string(f.list) + " / " + f.item);
        EXPECT_EQ(colon_strstr(f.list, f.item), f.want);
    }
    EXPECT_EQ(colon_strstr(nullptr, "a"), -1);

    struct Count {
        const char *list;
        int want;
    };
    // Empty items between, before or after separators don't count: "a::b:" has four parts, of
    // which only "a" and "b" are non-empty, hence 2.
    const Count counts[] = {{"a::b:", 2}, {":", 0}, {"", 0}, {"a", 1}, {":a", 1}, {"a:b:c", 3}, {"::", 0}};
    for (const Count &c : counts) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(colon_string_count(c.list), c.want);
    }
}

TEST_F(Tool, AddAndRemoveWriteTheListBack)
{
    struct Case {
        const char *name;
        const char *current;  // none: sbtd refuses the read
        const char *item;
        int add;
        const char *fallback;
        int want;
        const char *written;  // none: nothing written
        int op;
    };
    // The rows that matter most are the edges. Removing the only item restores the default instead
    // of writing an empty list, unless a fallback text is given, and adding a present item still
    // writes the unchanged list.
    const Case cases[] = {
        {"remove from the middle", "a:b:c", "b", 0, nullptr, 0, "a:c", SET_OP_COMMIT},
        {"remove the first", "a:b", "a", 0, nullptr, 0, "b", SET_OP_COMMIT},
        {"remove before a final separator", "a:b:", "b", 0, nullptr, 0, "a", SET_OP_COMMIT},
        {"remove the last", "a:b", "b", 0, nullptr, 0, "a", SET_OP_COMMIT},
        {"remove the only item", "a", "a", 0, nullptr, 0, "", SET_OP_RESTORE_DEFAULT},
        {"remove the only item with a fallback", "a", "a", 0, "none", 0, "none", SET_OP_COMMIT},
        {"remove an absent item", "a:b", "c", 0, nullptr, -1, nullptr, 0},
        {"remove a part of an item", "abc", "b", 0, nullptr, -1, nullptr, 0},
        {"remove from an unreadable value", nullptr, "a", 0, nullptr, -1, nullptr, 0},
        {"add", "a", "b", 1, nullptr, 0, "a:b", SET_OP_COMMIT},
        {"add a present item", "a", "a", 1, nullptr, 0, "a", SET_OP_COMMIT},
        {"add to an empty value", "", "a", 1, nullptr, 0, "a", SET_OP_COMMIT},
        {"add to an unreadable value", nullptr, "a", 1, nullptr, 0, "a", SET_OP_COMMIT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake->act();
        fake->put(loc.text, TAG_CONTACT, fakesbtd::Value::text(c.current ? c.current : "unread"));
        if (!c.current)
            fake->answer(-1, "");  // the read and the write are refused alike
        // Storing the value is only preparation. Clearing the record here lets the checks below
        // count just the requests of the call under test.
        fake->clear_requests();
        // Rows with a fallback go through rpcDelColonString, which has no add argument, so their
        // add column is not used.
        int rc = c.fallback ? rpcDelColonString(&loc, TAG_CONTACT, c.item, c.fallback)
                            : rpcAddDelColonString(&loc, TAG_CONTACT, c.item, c.add);
        if (!c.current) {
            // Only the write's own refusal tells the result; what was sent is the point.
            auto reqs = fake->requests();
            if (c.written) {
                // The first request is the read, the second the write. Its arguments are tag,
                // quoted text, length and operation, so adding "a" to an unreadable value has to
                // begin with 4,"a",1 and end with the commit operation.
                ASSERT_EQ(reqs.size(), 2u);
                EXPECT_EQ(reqs[1].args, std::to_string(TAG_CONTACT) + ",\"" + c.written + "\"," +
                                            std::to_string(strlen(c.written)) + "," + std::to_string(c.op));
            } else {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(reqs.size(), 1u);
            }
            continue;
        }
        EXPECT_EQ(rc, c.want);
        if (c.written) {
            EXPECT_EQ(fake->get(loc.text, TAG_CONTACT).s, c.written);
            EXPECT_EQ(fake->last_set_op(loc.text, TAG_CONTACT), c.op);
        } else {
            EXPECT_EQ(fake->requests().size(), 1u);  // the read only
        }
    }
    // Both lines come from rows of the table: removing "c" from "a:b", and removing "a" where the
    // read was refused. They tell apart two failures that return the same -1.
    EXPECT_TRUE(testlog::contains("_rpcAddDelColonString: \"System\" sysContact: Can't remove \"c\" from \"a:b\"\n"));
    EXPECT_TRUE(testlog::contains("_rpcAddDelColonString: \"System\" sysContact: Can't remove \"a\" from nonexistent string\n"));
}

struct Seen {
    std::vector<std::string> items;
    std::vector<int> index;
    std::vector<int> count;
};

// Each call returns 10, so a walk's total shows both that the results are added up and how many
// calls were made: 30 means three items.
int record_item(const char *item, colon_string_iter *it)
{
    auto *seen = static_cast<Seen *>(it->arg);
    seen->items.push_back(item);
    seen->index.push_back(it->index);
    seen->count.push_back(it->count);
    return 10;
}

TEST_F(Tool, WalksGoFromTheLastItemToTheFirst)
{
    // The location as sbtd reads it back from the wire.
    for (const char *list : {"x:y:z", ":x::y:z:"}) {
        // The second list holds the same three items among empty ones, so the expected values are
        // the same for both. The index follows the order of the calls, from 0 up, although the
        // items come last to first.
        SCOPED_TRACE(list);
        fake->put(loc.text, TAG_CONTACT, fakesbtd::Value::text(list));
        Seen seen;
        EXPECT_EQ(rpcForeachColonString("", TABLE_SYS, TAG_CONTACT, record_item, &seen), 30);
        EXPECT_EQ(seen.items, (std::vector<std::string>{"z", "y", "x"}));
        EXPECT_EQ(seen.index, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(seen.count, (std::vector<int>{3, 3, 3}));
    }

    // The default list has five items and two of them are set, so the walk visits the other three,
    // again from the end. The count is 5, the length of the default list, and not the 3 items
    // visited.
    fake->put(loc.text, TAG_SERVICE_ACCESS, fakesbtd::Value::text("telnet:api"));
    Seen missing;
    EXPECT_EQ(rpcForeachColonStringNo("", TABLE_SYS, TAG_SERVICE_ACCESS, record_item, &missing), 30);
    EXPECT_EQ(missing.items, (std::vector<std::string>{"gui", "ssh", "console"}));
    EXPECT_EQ(missing.index, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(missing.count, (std::vector<int>{5, 5, 5}));

    // The refusal holds for both walks below. The plain one then visits nothing and returns 0,
    // while the other treats every default item as missing: five calls of 10 make 50.
    fake->answer(-1, "");
    Seen none, all;
    EXPECT_EQ(rpcForeachColonString("", TABLE_SYS, TAG_CONTACT, record_item, &none), 0);
    EXPECT_TRUE(none.items.empty());
    EXPECT_TRUE(testlog::contains("rpcForeachColonString: rpcGetString failed"));
    EXPECT_EQ(rpcForeachColonStringNo("", TABLE_SYS, TAG_SERVICE_ACCESS, record_item, &all), 50);
    EXPECT_EQ(all.items, (std::vector<std::string>{"gui", "api", "ssh", "telnet", "console"}));
}

TEST_F(Tool, AWalkOverALeafWithoutDefaultCallsNothing)
{
    uint32_t tag = 0;
    // The tag is searched for in the schema, not fixed, so the test goes on working when tags
    // change; if no such leaf exists it is skipped.
    for (uint32_t t = 1; t <= CSL_TAG_MAX && !tag; t++) {
        const oid_entry *oe = oidtree_csl(t);
        if (oe && oe->leaf.type == TYPE_String && (oe->leaf.flags & LEAF_NO_DEFAULT))
            tag = t;
    }
    if (!tag)
        GTEST_SKIP() << "the schema has no text leaf without default";
    Seen seen;
    EXPECT_EQ(rpcForeachColonStringNo("", TABLE_SYS, tag, record_item, &seen), 0);
    // Without a default list there is nothing to compare with, so the walk must end before it asks
    // sbtd for the value.
    EXPECT_TRUE(fake->requests().empty());
}

using ToolDeathTest = Tool;

TEST_F(ToolDeathTest, AWalkOverADefaultListNeedsATextLeaf)
{
    uint32_t tag = 0;
    for (uint32_t t = 1; t <= CSL_TAG_MAX && !tag; t++) {
        const oid_entry *oe = oidtree_csl(t);
        // The leaf must have a default, or the walk would return early as in the test above and
        // never reach the assertion on the type.
        if (oe && oe->leaf.type == TYPE_Int32 && !(oe->leaf.flags & LEAF_NO_DEFAULT))
            tag = t;
    }
    ASSERT_NE(tag, 0u);
    Seen seen;
    // The text is matched against the output of the dying child process, so rewording the
    // assertion in the walk means changing it here too.
    EXPECT_DEATH(rpcForeachColonStringNo("", TABLE_SYS, tag, record_item, &seen), "oe->leaf.type == TYPE_String");
}

}  // namespace
