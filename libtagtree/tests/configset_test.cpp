// Configuration sets: rows and items, the RPC form both ways, and sets from
// outside that are malformed.
#include "libtagtree/configset.h"

#include "rpc_env.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

location csp(const char *text)
{
    location l;
    // loc_atoi answers nonzero when it accepts the text, unlike the 0-for-success readers of the
    // tag tree.
    EXPECT_NE(0, loc_atoi(&l, text));
    return l;
}

// "row: tag=value/default(flags) ..." lines in list order.
std::string describe(config_set *set)
{
    std::string s = std::string(set->loc.text) + "\n";
    for (config_row *r = config_first_row(set); r; r = config_next_row(set, r)) {
        s += std::string(r->loc.text) + "(" + std::to_string(r->flags) + "):";
        for (config_item *i = config_first_item(r); i; i = config_next_item(r, i))
            s += " " + std::to_string(i->tag) + "=" + (i->value ? i->value : "<none>") + "/" +
                 (i->def ? i->def : "<none>") + "(" + std::to_string(i->flags) + ")";
        s += "\n";
    }
    return s;
}

TEST(ConfigSet, RowsAndItems)
{
    location slot = csp("1.3"), port = csp("1.3.2");
    config_set *set = get_config(&slot);
    // find_row only looks, while get_row creates the row when it is missing and afterwards answers
    // the same one. Items behave alike.
    EXPECT_EQ(nullptr, find_row(set, &port));
    config_row *r = get_row(set, &port);
    // A new row starts with flags 2, and so does a new item, until the caller sets something else.
    EXPECT_EQ(2u, r->flags);
    EXPECT_EQ(0, count_items(r));
    EXPECT_EQ(r, get_row(set, &port));
    EXPECT_EQ(r, find_row(set, &port));
    config_item *a = get_item(r, 300);
    EXPECT_EQ(2u, a->flags);
    EXPECT_EQ(a, get_item(r, 300));
    get_item(r, 301);
    EXPECT_EQ(2, count_items(r));
    EXPECT_EQ(nullptr, find_item(r, 302));
    // Freeing also takes the item out of its row: the count drops to 1 and 301 becomes the first.
    // Pointer a must not be used from here on.
    free_item(a);
    EXPECT_EQ(1, count_items(r));
    EXPECT_EQ(301u, config_first_item(r)->tag);
    // The row leaves the set's list as well, with the item it still holds.
    free_row(r);
    EXPECT_EQ(nullptr, config_first_row(set));
    free_config(set);
}

TEST(ConfigSet, RoundTrip)
{
    location slot = csp("1.3"), port = csp("1.3.2"), port2 = csp("1.3.4");
    config_set *set = get_config(&slot);
    config_row *r = get_row(set, &slot);
    r->flags = ITEM_SET_BY_USER;
    config_item *i = get_item(r, 229);
    // Texts are handed over as heap copies; the test does not free them itself.
    i->value = strdup("edge");
    i->def = strdup("N/A");
    i->flags = ITEM_SET_BY_USER;
    get_item(r, 240);  // both texts absent
    r = get_row(set, &port);
    i = get_item(r, 285);
    i->value = strdup("uplink");
    get_row(set, &port2);  // no items

    Env env;
    xmlrpc_value *v = xmlrpc_build_config(&env, set);
    ASSERT_FALSE(env.env.fault_occurred);
    // The array holds the set's location first and then one element per row: 1 + 3 = 4.
    EXPECT_EQ(4, xmlrpc_array_size(&env, v));
    xmlrpc_value *w = over_the_wire(v);
    config_set *back = xmlrpc_parse_config(&env, w);
    ASSERT_FALSE(env.env.fault_occurred) << env.env.fault_string;
    ASSERT_NE(nullptr, back);
    // Absent texts come back as empty ones: item 240 left with both missing and returns as
    // "240=/(2)". Rows without items survive, and list order is kept.
    EXPECT_EQ("1.3\n"
              "1.3(1): 229=edge/N/A(1) 240=/(2)\n"
              "1.3.2(2): 285=uplink/(2)\n"
              "1.3.4(2):\n",
              describe(back));
    // Compares the whole structure, so a location that prints alike but differs in another member
    // is still caught.
    EXPECT_EQ(0, memcmp(&slot, &back->loc, sizeof slot));
    free_config(back);
    free_config(set);
    xmlrpc_DECREF(v);
    xmlrpc_DECREF(w);

    config_set *empty = get_config(&system_location);
    // A set without rows is still an array of one, the location. It is parsed directly here,
    // without the trip over the wire.
    v = xmlrpc_build_config(&env, empty);
    EXPECT_EQ(1, xmlrpc_array_size(&env, v));
    back = xmlrpc_parse_config(&env, v);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("System\n", describe(back));
    free_config(back);
    free_config(empty);
    xmlrpc_DECREF(v);
}

xmlrpc_value *loc_value(const char *text)
{
    Env env;
    location l = csp(text);
    // The caller owns the value and must release it with xmlrpc_DECREF; the local environment is
    // not needed afterwards.
    return xmlrpc_build_loc(&env, &l);
}

TEST(ConfigSet, RepeatedRowsAndItemsMerge)
{
    Env env;
    xmlrpc_value *s = loc_value("1.3"), *p = loc_value("1.3.2");
    // After the set's location come two rows for the same port, each a head (location, flags)
    // followed by items (tag, value, default, flags). "V" takes its own reference, so s and p are
    // still released separately below.
    xmlrpc_value *v = xmlrpc_build_value(&env, "((V)((Vi)(issi))((Vi)(issi)(issi)))", s, p, 1, 285, "a", "", 2, p, 3,
                                         285, "b", "d", 1, 286, "c", "", 2);
    ASSERT_FALSE(env.env.fault_occurred);
    config_set *set = xmlrpc_parse_config(&env, v);
    ASSERT_NE(nullptr, set);
    // The later entry wins and flags are replaced, not combined: the row goes from 1 to 3, and
    // item 285 from a with flags 2 to b/d with flags 1, where combining would give 3.
    EXPECT_EQ("1.3\n1.3.2(3): 285=b/d(1) 286=c/(2)\n", describe(set));
    free_config(set);
    xmlrpc_DECREF(v);
    xmlrpc_DECREF(s);
    xmlrpc_DECREF(p);
}

// Sets from outside with zero flags or the wrong shape: a fault and no set.
TEST(ConfigSet, MalformedSetsAreRefused)
{
    xmlrpc_value *s = loc_value("1.3"), *p = loc_value("1.3.2");
    struct {
        const char *what, *fmt;
    } cases[] = {
        {"row flags 0", "((V)((Vi)))"},
        {"item flags 0", "((V)((Vi)(issi)))"},
        {"item of three members", "((V)((Vi)(iss)))"},
        {"tag as text", "((V)((Vi)(sssi)))"},
        {"row without its head", "((V)())"},
        {"row head without flags", "((V)((V)))"},
        {"set location bare", "(V)"},
        {"no set location", "()"},
        {"not an array", "i"},
        {"row not an array", "((V)i)"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh environment for each case, so that a fault from one cannot pass for a fault in
        // the next.
        Env env;
        std::string w = c.what;
        xmlrpc_value *v = nullptr;
        // The arguments are variadic and must match the format exactly in number and type, hence a
        // separate call for each shape.
        if (w == "row flags 0")
            v = xmlrpc_build_value(&env, c.fmt, s, p, 0);
        else if (w == "item flags 0")
            v = xmlrpc_build_value(&env, c.fmt, s, p, 1, 285, "a", "", 0);
        else if (w == "item of three members")
            v = xmlrpc_build_value(&env, c.fmt, s, p, 1, 285, "a", "");
        else if (w == "tag as text")
            v = xmlrpc_build_value(&env, c.fmt, s, p, 1, "285", "a", "", 1);
        else if (w == "row without its head")
            v = xmlrpc_build_value(&env, c.fmt, s);
        else if (w == "row head without flags")
            v = xmlrpc_build_value(&env, c.fmt, s, p);
        else if (w == "set location bare")
            v = xmlrpc_build_value(&env, c.fmt, s);
        else if (w == "no set location")
            v = xmlrpc_build_value(&env, c.fmt);
        else if (w == "not an array")
            v = xmlrpc_build_value(&env, c.fmt, 5);
        else
            v = xmlrpc_build_value(&env, c.fmt, s, 5);
        // The value itself must have been built, so that the fault expected below comes from the
        // parser.
        ASSERT_NE(nullptr, v);
        config_set *set = xmlrpc_parse_config(&env, v);
        EXPECT_TRUE(env.env.fault_occurred);
        EXPECT_EQ(nullptr, set);
        xmlrpc_DECREF(v);
    }
    xmlrpc_DECREF(s);
    xmlrpc_DECREF(p);
}

TEST(ConfigSetDeathTest, OwnRowWithoutFlagsIsABug)
{
    location slot = csp("1.3");
    config_set *set = get_config(&slot);
    // Zero flags in a set from outside are a fault to report; in a set the program built itself
    // they are a programming error, and building the RPC form ends the process.
    get_row(set, &slot)->flags = 0;
    Env env;
    // The statement runs in a child process, so the set is still alive here and has to be freed.
    // The pattern accepts any number after the tag, so moving the check does not break the test.
    EXPECT_DEATH(xmlrpc_build_config(&env, set), "BUG at <config-set:[0-9]+>");
    free_config(set);
}

}  // namespace
