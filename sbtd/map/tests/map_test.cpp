// The port mapping engine on a hand-built read-only tree: chassis 1 of board
// 384 with a 36-port carrier card (386) in slot 1 and a 9-port card (451) in
// slot 2, both supporting mapping, ports whose setZoneIfIndex records its
// calls, stored settings in the store.  Rights are checked over a real
// connection, as a caller of "system.Map" and "port.setZoneMapBulk".
#include "sbtd/map/map.h"

#include "libhearth/hearth.h"
#include "libwirecall/client.h"
#include "libwirecall/server.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/xmlsrv/tests/store_rows.h"
#include "sbtd/xmlsrv/xmlsrv.h"
#include "testlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t TABLE_USER = 39;
constexpr uint32_t TABLE_GROUP = 40;
constexpr uint32_t TAG_USER_GROUPS = 821;
constexpr uint32_t TAG_PORTS_READ = 828;
constexpr uint32_t TAG_PORTS_WRITE = 829;
constexpr uint32_t TAG_ZONE = 348;
constexpr uint32_t TAG_MAP_TYPE = 351;
constexpr int32_t NONE = -999;  // nothing stored

// One recorded setZoneIfIndex call: the port's location text, the source ifIndex it was given and
// the set operation. Equality covers the three fields, so a test can compare a whole sequence of
// calls, order included.
struct ZoneCall {
    std::string where;
    int32_t source;
    int op;
    bool operator==(const ZoneCall &o) const { return where == o.where && source == o.source && op == o.op; }
};

// The hook below reaches these three globals from the server's and the poller's threads as well.
// Tests fill the refusal sets without the lock, so a test with a server has to fill them before
// start_server().
std::vector<ZoneCall> zone_calls;
std::set<std::pair<std::string, int32_t>> zone_refusals;  // {port, source} the hardware cannot do
std::set<std::pair<std::string, int32_t>> write_refusals; // {port, source} whose chip write fails

std::mutex zone_calls_mu;  // the server's requests and the poller call at once

// Records the call before deciding on it, so refused calls show up in zone_calls too.
int mt_set_zone(element *e, int32_t source, int op)
{
    std::lock_guard<std::mutex> hold(zone_calls_mu);
    zone_calls.push_back({e->loc.text, source, op});
    // A write refusal bites at COMMIT alone: the check and the store's CACHE call still succeed,
    // and the failure first appears when the queued chip write runs. A zone refusal below answers
    // -1 whatever the operation, so a check already meets it.
    if (op == SET_OP_COMMIT && write_refusals.count({e->loc.text, source}))
        return -1;
    return zone_refusals.count({e->loc.text, source}) ? -1 : 0;
}

// Offers a value for the default alone: 0, no source. Other get operations report no value, so a
// port's mapping in these tests comes from what is stored for it.
int mt_get_zone(element *, int32_t *value, int op)
{
    if (op != GET_OP_DEFAULT)
        return CSL_NO_VALUE;
    *value = 0;
    return 0;
}

// Type 3 is the one the rule texts further down call an open port. Ports without a stored type can
// therefore be mapped to each other freely, and a test stores TAG_MAP_TYPE just where it wants a
// rule to apply.
int mt_get_mapping_type(element *, int32_t *value, int)
{
    *value = 3;
    return 0;
}

// Starts from the default port operations and replaces three of them, so whatever else the engine
// asks of a port gets the default answer.
const PortOps map_test_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.setZoneIfIndex = mt_set_zone;
    ops.getZoneIfIndex = mt_get_zone;
    ops.getMappingType = mt_get_mapping_type;
    return ops;
}();

location at(const char *text)
{
    location loc;
    loc_atoi(&loc, text);
    return loc;
}

// Puts a value straight into the store's user array instead of going through a setter, so it adds
// nothing to zone_calls and sets up a starting state without disturbing writes(). The ASSERT needs
// a void function, and its failure leaves this helper, not the calling test.
void store(const char *where, uint32_t tag, int32_t value)
{
    location loc = at(where);
    csl_array *ary = csl_user_find_or_insert(&loc);
    ASSERT_NE(ary, nullptr);
    if (csl_entry *old = csl_array_find(ary, tag))
        csl_entry_destroy(old);
    csl_entry ent;
    csl_entry_init_value(&ent, tag);
    ent.v.d.i32 = value;
    csl_array_insert(ary, &ent);
}

// Tells "never stored" (NONE) from a stored 0. The difference matters because an unmapped port
// keeps an explicit 0, while a refused request must leave an untouched port at NONE.
int32_t stored(const char *where, uint32_t tag = TAG_ZONE)
{
    location loc = at(where);
    csl_array *ary = csl_find_loc(&loc);
    const csl_entry *ent = ary ? csl_array_find(ary, tag) : nullptr;
    return ent ? ent->v.d.i32 : NONE;
}

struct Answer {
    int result;
    std::string text;
};

// Calls the store's map() in process, holding the tree's write lock for just that call. The
// message is copied before its buffer is freed, and a buffer that was never filled reads as an
// empty text.
Answer run_map(const char *type, const char *first, const char *second, int keep_going = 0,
               int set_op = SET_OP_COMMIT)
{
    sbuf msg;
    int r;
    {
        ro_tree_write_locked hold;
        r = map(type, first, second, keep_going, set_op, &msg);
    }
    Answer a{r, msg.buf ? msg.buf : ""};
    sbfree(&msg);
    return a;
}

// The bulk counterpart of run_map(). A pair is {source, destination}: {101002, 101001} makes port
// 1.1.1 take its input from port 1.1.2, and a source of 0 unmaps the destination.
Answer run_bulk(const std::vector<zone_map_pair> &pairs, int keep_going = 0, int set_op = SET_OP_COMMIT)
{
    sbuf msg;
    int r;
    {
        ro_tree_write_locked hold;
        r = bulk_map(pairs.data(), static_cast<int>(pairs.size()), keep_going, set_op, &msg);
    }
    Answer a{r, msg.buf ? msg.buf : ""};
    sbfree(&msg);
    return a;
}

// The writes the store made: its CACHE calls, in order.
std::vector<std::pair<std::string, int32_t>> writes(void)
{
    std::vector<std::pair<std::string, int32_t>> out;
    std::lock_guard<std::mutex> hold(zone_calls_mu);
    // CHECK calls are probes and COMMIT calls come from the write queue, so both are skipped. What
    // remains is the order in which the engine handed its changes to the store.
    for (const ZoneCall &c : zone_calls)
        if (c.op == SET_OP_CACHE)
            out.emplace_back(c.where, c.source);
    return out;
}

// "r" fits both "repeater" and "ring-to", and the empty text fits each name, so both are ambiguous
// and give none. "withx" is longer than the name it resembles, and the capitals of "REPEATER" show
// that case counts. EXPECT_STREQ accepts a null pointer on both sides as equal, which lets the
// null rows share the loop.
TEST(MapTypes, ANameIsChosenByAUniquePrefix)
{
    struct {
        const char *text;
        const char *name;  // none: unknown or ambiguous
    } cases[] = {
        {"re", "repeater"}, {"r", nullptr},        {"", nullptr},          {"with", "with"},
        {"w", "with"},      {"withx", nullptr},    {"a", "also-to"},       {"to", "to-self"},
        {"c", "clear-all"}, {"clear-all", "clear-all"}, {"l", "loopback"}, {"o", "only-to"},
        {"n", "not-to"},    {"ring", "ring-to"},   {"REPEATER", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *got = map_type_name(c.text);
        EXPECT_STREQ(got, c.name);
    }
}

// An ifIndex is chassis * 100000 + slot * 1000 + port, so 101005 is port 5 of slot 1 in chassis 1.
// Target 101000 has port 0, so 101036 matches on chassis and slot, while 201001 fails on the
// chassis although its slot is also 1. Target 5 fixes the port alone, which is why 203005 matches
// it.
TEST(MapTypes, IfIndexesMatchAtOrUnderATarget)
{
    struct {
        const char *name;
        uint32_t candidate, target;
        int matches;
    } cases[] = {
        {"the port itself", 101005, 101005, 1},
        {"another port", 101006, 101005, 0},
        {"a port of the card", 101036, 101000, 1},
        {"a port of another card", 102001, 101000, 0},
        {"a port of the chassis", 102009, 100000, 1},
        {"a port of another chassis", 201001, 100000, 0},
        {"the same slot of another chassis", 201001, 101000, 0},
        {"port 5 of every card of every chassis", 203005, 5, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map_ifindex_matches(c.candidate, c.target), c.matches);
    }
}

// Each test starts with the tree, the store and the write queue set up afresh. Most tests call the
// engine in process; those about rights or chip writes also run a server and a poller on threads
// of their own.
class Map : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        ro_tree = tree;
        csl_init();
        map_engine_register();
        init_writeq();
        // The chassis has room for four slots and two of them get cards. Slot 3 is thus a place
        // that could hold a card but doesn't, and slot 9 one that can't exist; the two give
        // different messages.
        element *c = add(nullptr, ELEMENT_CHASSIS, 1, 4);
        to_chassis(c)->row = lookup_chassis(384, 0);
        to_chassis(c)->chassis_ops = &default_zbt_chassis_ops;
        c->flags |= ELEM_XP_MAPPING;
        card(1, 386, 36);
        card(2, 451, 9);
        // These globals outlive a test, so what the previous one recorded or refused has to go
        // before the next begins.
        zone_calls.clear();
        zone_refusals.clear();
        write_refusals.clear();
        testlog::clear();
    }

    void TearDown() override
    {
        // The server goes first because its threads use the store, the queue and the tree. The
        // rest is undone in the reverse order of SetUp(), and ro_tree is cleared before the base
        // fixture gives up the tree it points to.
        stop_server();
        fini_writeq();
        csl_fini();
        ro_tree = nullptr;
        TreeTest::TearDown();
    }

    // Adds a card of the given board with ports 1 to `ports`, each of them using the recording
    // operations. The port count also bounds what can exist: on the 9-port card, 1.2.10 is refused
    // as impossible, not as missing.
    element *card(int32_t n, int32_t board, int32_t ports)
    {
        element *s = add(tree->root, ELEMENT_SLOT, n, ports);
        to_slot(s)->row = lookup_slot(board, 0);
        to_slot(s)->slot_ops = &default_slot_ops;
        s->flags |= ELEM_XP_MAPPING;
        for (int32_t p = 1; p <= ports; p++)
            to_port(add(s, ELEMENT_PORT, p, 0))->port_ops = &map_test_port_ops;
        return s;
    }

    element *elem(const char *where)
    {
        location loc = at(where);
        return GetElementAt(tree, &loc);
    }

    // ---- a server for callers with rights of their own ----

    std::string host;
    // Also serves as the sign that a server is running: stop_server() does nothing unless this
    // thread can be joined, so TearDown() may call it after any test.
    std::thread loop;
    std::optional<WriteqServer> poller;  // runs the chip writes the requests queue

    // Brings up the poller before the server takes requests, since a committed request waits for
    // its queued chip writes. Its ASSERT leaves this function alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. Call as() afterwards to choose the user.
    void start_server()
    {
        poller.emplace();
        xmlrpc_client_init();
        xmlrpc_server_init();
        csl_add_methods();
        // The process id keeps test processes that run side by side from sharing a socket name.
        host = "unix://sbtnix-" + std::to_string(getpid()) + "-map";
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_listen_on(&env, host.c_str());
        ASSERT_FALSE(env.fault_occurred);
        xmlrpc_env_clean(&env);
        loop = std::thread(xmlrpc_server_run);
    }

    // The order matters: the client's connections close first, then the loop is told to stop and
    // is joined before the server's state is released. The poller goes last, because a request
    // still being served may be waiting for a chip write that it runs.
    void stop_server()
    {
        if (!loop.joinable())
            return;
        xmlrpc_client_cleanup();
        xmlrpc_server_stop();
        loop.join();
        xmlrpc_server_fini();
        poller.reset();
    }

    // The caller's application and user on fresh connections.
    void as(const char *user)
    {
        xmlrpc_client_cleanup();
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_set_credentials(&env, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", user, "via", 1, "remotely_authed",
                               0);
        EXPECT_FALSE(env.fault_occurred);
        xmlrpc_env_clean(&env);
    }

    // Sends a committed map without keep-going through the server, as the user set by as(). A
    // refusal by the engine comes back as a result and a text, not as a fault, so a fault here is
    // a test failure. Both location arguments have to be strings; pass "" for a missing second
    // one.
    Answer rpc_map(const char *type, const char *first, const char *second)
    {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_value *r = xmlrpc_client_call(&env, host.c_str(), "system.Map", "(sssii)", type, first, second, 0,
                                             SET_OP_COMMIT);
        Answer a{-999, ""};
        const char *text = "";
        if (r)
            xmlrpc_parse_value(&env, r, "(is)", &a.result, &text);
        EXPECT_FALSE(env.fault_occurred) << env.fault_string;
        // Copied while the reply is still held, because the parsed text may point into it.
        a.text = text;
        if (r)
            xmlrpc_DECREF(r);
        xmlrpc_env_clean(&env);
        return a;
    }
};

TEST_F(Map, UnknownAndAmbiguousTypesAreRefused)
{
    Answer a = run_map("r", "1.1.1", "1.1.2");
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.text, "Unknown map type 'r'.\n");
    a = run_map("", "1.1.1", "1.1.2");
    EXPECT_EQ(a.text, "Unknown map type ''.\n");
    // Without a buffer nothing is written anywhere.
    ro_tree_write_locked hold;
    EXPECT_EQ(map("r", "1.1.1", "1.1.2", 0, SET_OP_COMMIT, nullptr), -1);
}

// SET_OP_SUPPORTED is refused before a port is asked, so zone_calls stays empty. The log line
// spells out the arguments, and a null second location has to print as an empty text.
TEST_F(Map, AProbeIsABadIdeaAndIsLoggedWithItsTexts)
{
    Answer a = run_map("with", "1.1.1", "1.1.2", 0, SET_OP_SUPPORTED);
    EXPECT_EQ(a.result, CSL_REFUSED);
    EXPECT_EQ(a.text, "");
    EXPECT_TRUE(testlog::contains("map(with, 1.1.1, 1.1.2, SUPPORTED): bad idea, my friend."));
    // The cross-connect shims name no second location.
    ro_tree_write_locked hold;
    EXPECT_EQ(map("clear-all", "1.1", nullptr, 0, SET_OP_SUPPORTED, nullptr), CSL_REFUSED);
    EXPECT_TRUE(testlog::contains("map(clear-all, 1.1, , SUPPORTED): bad idea, my friend."));
    EXPECT_TRUE(zone_calls.empty());
}

// Each case pins down one way an argument can fail. "1.3.1" names an empty slot and "does not
// exist", whereas "1.2.10" lies past a 9-port card and "could never exist". The last two cases
// differ in keep-going alone: without it the second argument is not reported once the first has
// failed.
TEST_F(Map, ArgumentsAreLocationsOrNamesOfExistingElements)
{
    elem("1.1.3")->freeform_name = strdup("Uplink");
    const std::string port_table = get_table_name(TABLE_PORT);
    struct {
        const char *name;
        const char *first, *second;
        int keep_going;
        int result;
        std::string text;
    } cases[] = {
        {"a wildcard", "1.*.1", "1.1.2", 0, -1, "Wildcard locations not allowed!\n"},
        {"a port no card has", "1.3.1", "1.1.2", 0, -1, port_table + " 1.3.1 does not exist.\n"},
        {"a port past its card", "1.2.10", "1.1.2", 0, -1, port_table + " 1.2.10 could never exist!\n"},
        {"a slot the chassis cannot have", "1.9.1", "1.1.2", 0, -1, port_table + " 1.9.1 could never exist!\n"},
        {"a name of nothing", "nowhere", "1.1.2", 0, -1, "'nowhere' does not match any elements.\n"},
        {"a card for a port", "1.1", "1.1.2", 0, -1, "1.1: I expect a port!\n"},
        {"the first failure ends the request", "nowhere", "elsewhere", 0, -1,
         "'nowhere' does not match any elements.\n"},
        {"keep-going parses both", "nowhere", "elsewhere", 1, -1,
         "'nowhere' does not match any elements.\n'elsewhere' does not match any elements.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = run_map("with", c.first, c.second, c.keep_going);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.text, c.text);
    }
    EXPECT_TRUE(writes().empty());

    // A name in any case finds the port.
    Answer a = run_map("also-to", "uPLINK", "1.1.4");
    // The first argument is the source and the second the destination, so 1.1.4 stores 101003, the
    // ifIndex of the port named "Uplink".
    EXPECT_EQ(a.result, 0) << a.text;
    EXPECT_EQ(stored("1.1.4"), 101003);
}

// "with" maps two ports to each other and first drops whatever else listened to either one. Port
// 1.1.5 listened to 1.1.1 and 1.1.6 to 1.1.2, so both go to 0. Port 1.2.1 takes its input from
// 1.1.6, which is neither of the pair, and keeps it.
TEST_F(Map, WithUnmapsWhatBothPortsFedFirst)
{
    store("1.1.5", TAG_ZONE, 101001);
    store("1.1.6", TAG_ZONE, 101002);
    store("1.2.1", TAG_ZONE, 101006);  // fed from a port that is not touched
    Answer a = run_map("with", "1.1.1", "1.1.2");
    EXPECT_EQ(a.result, 0) << a.text;
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(stored("1.1.5"), 0);
    EXPECT_EQ(stored("1.1.6"), 0);
    EXPECT_EQ(stored("1.1.1"), 101002);
    EXPECT_EQ(stored("1.1.2"), 101001);
    EXPECT_EQ(stored("1.2.1"), 101006);
    using W = std::vector<std::pair<std::string, int32_t>>;
    EXPECT_EQ(writes(), (W{{"1.1.6", 0}, {"1.1.5", 0}, {"1.1.2", 101001}, {"1.1.1", 101002}}));
}

TEST_F(Map, UnmappingsAreStoredBeforeMappings)
{
    store("1.1.3", TAG_ZONE, 101004);
    store("1.1.1", TAG_ZONE, 101004);
    using W = std::vector<std::pair<std::string, int32_t>>;
    // Unmaps before maps, in either request order: list order alone would write 1.1.3 first in both.
    EXPECT_EQ(run_bulk({{0, 101003}, {101002, 101001}}).result, 0);
    EXPECT_EQ(writes(), (W{{"1.1.3", 0}, {"1.1.1", 101002}}));
    zone_calls.clear();
    EXPECT_EQ(run_bulk({{0, 101001}, {101002, 101003}}).result, 0);
    EXPECT_EQ(writes(), (W{{"1.1.1", 0}, {"1.1.3", 101002}}));
}

// Source 0 is exempt from the rule that the destination must exist: a stale mapping for 1.3.1 can
// be cleared though slot 3 is empty. With a real source the same port is refused, as the next test
// shows.
TEST_F(Map, ABulkSourceOfZeroUnmapsEvenAPortThatIsGone)
{
    store("1.3.1", TAG_ZONE, 101001);  // no card in slot 3
    store("1.1.2", TAG_ZONE, 101001);
    Answer a = run_bulk({{0, 103001}, {0, 101002}});
    EXPECT_EQ(a.result, 0) << a.text;
    EXPECT_EQ(stored("1.3.1"), 0);
    EXPECT_EQ(stored("1.1.2"), 0);
    // A port of no chassis, slot or port is refused before anything is read.
    a = run_bulk({{0, 101000}});
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.text, "101000 names no port.\n");
}

// A request is stored whole or not at all: the good pair for 1.1.2 is not written because its
// neighbours are bad. The bad ports are reported from the last pair to the first, so without
// keep-going the one named is 1.3.2, not 1.3.1.
TEST_F(Map, KeepGoingReportsEveryBadPortAndWritesNothing)
{
    Answer a = run_bulk({{101001, 103001}, {101001, 101002}, {101001, 103002}, {101001, 103003}}, 1);
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.text, "Port 1.3.3 does not exist.\nPort 1.3.2 does not exist.\nPort 1.3.1 does not exist.\n");
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(stored("1.1.2"), NONE);
    // Without it the first refusal ends the check.
    a = run_bulk({{101001, 103001}, {101001, 103002}});
    EXPECT_EQ(a.text, "Port 1.3.2 does not exist.\n");
}

TEST_F(Map, ACheckThatPassesAnswersZeroWithAnEmptyBuffer)
{
    Answer a = run_map("with", "1.1.1", "1.1.2", 0, SET_OP_CHECK);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(stored("1.1.1"), NONE);
    EXPECT_TRUE(writes().empty());
    // A check still asks the hardware about both directions, one call per destination, and goes no
    // further: no CACHE call is made and nothing is stored.
    EXPECT_EQ(zone_calls, (std::vector<ZoneCall>{{"1.1.2", 101001, SET_OP_CHECK}, {"1.1.1", 101002, SET_OP_CHECK}}));
}

// Refusing one direction is enough to fail a mutual mapping, and the text shows the pair with
// "<->"; a one-way mapping prints "->". An unmapping is checked as well, with its source printed
// as "<clear>", and when it is refused the stored source stays.
TEST_F(Map, TheHardwareCheckNamesBothDirections)
{
    zone_refusals.insert({"1.1.1", 101002});
    Answer a = run_map("with", "1.1.1", "1.1.2");
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.text, "Hardware incompatibility: 1.1.2<->1.1.1.\n");
    EXPECT_TRUE(writes().empty());
    a = run_map("also-to", "1.1.2", "1.1.1");
    EXPECT_EQ(a.text, "Hardware incompatibility: 1.1.2->1.1.1.\n");
    store("1.1.4", TAG_ZONE, 101001);
    zone_refusals.insert({"1.1.4", 0});
    a = run_bulk({{0, 101004}});
    EXPECT_EQ(a.text, "Hardware incompatibility: <clear>->1.1.4.\n");
    EXPECT_EQ(stored("1.1.4"), 101001);
}

// The two types are stored again for each row on the same two ports, and "also-to" tries to feed
// 1.1.2 from 1.1.1. By the texts, 2 is unavailable, 3 open, 4 source, 5 destination, 6
// sourceHelper and 7 inter-chas-link. The texts are compared exactly, so a change of wording in
// the engine has to be made here too.
TEST_F(Map, EveryMappingTypeRuleHasItsOwnText)
{
    struct {
        int32_t source, dest;
        const char *text;
    } rules[] = {
        {2, 3, "1.1.1 is an unavailable port, no port can be mapped to/from an unavailable port.\n"},
        {3, 2, "1.1.2 is an unavailable port, no port can be mapped to/from an unavailable port.\n"},
        {7, 4, "Can't map an inter-chas-link port: (1.1.1) to a source port: (1.1.2).\n"},
        {7, 6, "Can't map an inter-chas-link port: (1.1.1) to a sourceHelper port: (1.1.2).\n"},
        {5, 3, "1.1.1 is a destination port, no port can be mapped from a destination port.\n"},
        {3, 4, "Can't map an open port: (1.1.1) to a source port: (1.1.2).\n"},
        {3, 6, "Can't map an open port: (1.1.1) to a sourceHelper port: (1.1.2).\n"},
        {4, 4, "Can't map a source port: (1.1.1) to a source port: (1.1.2).\n"},
        {4, 6, "Can't map a source port: (1.1.1) to a sourceHelper port: (1.1.2).\n"},
        {4, 7, "Can't map a source port: (1.1.1) to an inter-chas-link port: (1.1.2).\n"},
        {6, 3, "Can't map a sourceHelper port: (1.1.1) to an open port: (1.1.2).\n"},
        {6, 6, "Can't map a sourceHelper port: (1.1.1) to a sourceHelper port: (1.1.2).\n"},
        {6, 5, "Can't map a sourceHelper port: (1.1.1) to a destination port: (1.1.2).\n"},
        {6, 7, "Can't map a sourceHelper port: (1.1.1) to an inter-chas-link port port: (1.1.2).\n"},
    };
    for (const auto &r : rules) {
        SCOPED_TRACE(r.text);
        store("1.1.1", TAG_MAP_TYPE, r.source);
        store("1.1.2", TAG_MAP_TYPE, r.dest);
        Answer a = run_map("also-to", "1.1.1", "1.1.2");
        EXPECT_EQ(a.result, -1);
        EXPECT_EQ(a.text, r.text);
    }
    // A port that does not support mapping types takes any source.
    store("1.1.2", TAG_MAP_TYPE, 1);
    EXPECT_EQ(run_map("also-to", "1.1.1", "1.1.2").result, 0);
    EXPECT_EQ(stored("1.1.2"), 101001);
}

// A sourceHelper may feed a source port just while another port listens to that source port. Here
// nothing takes 101001 at first, so the mapping is refused; storing it as the source of 1.1.3 is
// what makes the second try succeed.
TEST_F(Map, ASourceHelperMustFeedAPortThatHasAnInput)
{
    store("1.1.2", TAG_MAP_TYPE, 6);
    store("1.1.1", TAG_MAP_TYPE, 4);
    Answer a = run_map("also-to", "1.1.2", "1.1.1");
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.text, "Mapping type problem: 1.1.2->1.1.1: 1.1.1 does not have an input.\n");
    // Once 1.1.1 feeds a port, its helper may feed it.
    store("1.1.3", TAG_ZONE, 101001);
    EXPECT_EQ(run_map("also-to", "1.1.2", "1.1.1").result, 0);
}

// Port 1.1.5 is a source port and 1.1.6 the one helper on the tree. Giving 1.1.5 its first
// listener also makes 1.1.5 take its input from 1.1.6 (101006), and removing the last listener
// sets it back to 0. Both extra changes are announced in the message though the result is 0.
TEST_F(Map, SourcePortsGetAndLoseTheirHelperWithTheirLastListener)
{
    store("1.1.5", TAG_MAP_TYPE, 4);
    store("1.1.6", TAG_MAP_TYPE, 6);
    Answer a = run_map("also-to", "1.1.5", "1.1.3");
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.text, "Auto-mapping source helper 1.1.6 -> 1.1.5.\n");
    EXPECT_EQ(stored("1.1.3"), 101005);
    EXPECT_EQ(stored("1.1.5"), 101006);
    a = run_map("not-to", "1.1.5", "1.1.3");
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.text, "Auto-unmapping source helper 1.1.6 -> 1.1.5.\n");
    EXPECT_EQ(stored("1.1.3"), 0);
    EXPECT_EQ(stored("1.1.5"), 0);
    // Not mapped: the text, and nothing changes.
    a = run_map("not-to", "1.1.5", "1.1.3");
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.text, "Port 1.1.5 is not mapped to port 1.1.3.\n");

    // No helper the port's hardware takes: a line, the mapping stands.
    zone_refusals.insert({"1.1.5", 101006});
    a = run_map("also-to", "1.1.5", "1.1.3");
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(stored("1.1.5"), 0);
    EXPECT_TRUE(testlog::contains("1.1.5: source port has no matching sourceHelper port.\n"));
}

// An odd port pairs with the one after it, so naming 1.1.2 also maps 1.1.1, and 1.1.3 is left
// alone. The second location is ignored whether it is empty or null.
TEST_F(Map, RepeaterPairsOddPortsWithTheNextPortOfTheirCard)
{
    Answer a = run_map("re", "1.1.2", "");
    EXPECT_EQ(a.result, 0) << a.text;
    EXPECT_EQ(stored("1.1.1"), 101002);
    EXPECT_EQ(stored("1.1.2"), 101001);
    EXPECT_EQ(stored("1.1.3"), NONE);

    // The 9-port card: port 9 has no partner, the others pair.
    a = run_map("repeater", "1.2", nullptr);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.text, "No partner for 1.2.9.\n");
    for (int32_t p = 1; p <= 8; p++) {
        SCOPED_TRACE(p);
        // Port 3 gives partner 4, stored as 102004, and port 4 gives partner 3, stored as 102003.
        // Port 9 would need a port 10, so it is reported and skipped without failing the request.
        const int32_t partner = p % 2 ? p + 1 : p - 1;
        EXPECT_EQ(stored(("1.2." + std::to_string(p)).c_str()), 102000 + partner);
    }
    EXPECT_EQ(stored("1.2.9"), NONE);
}

TEST_F(Map, LoopbackRingAndOnlyTo)
{
    store("1.1.7", TAG_ZONE, 101001);
    // A loopback feeds the port from itself. As with "with", its other listener, 1.1.7, is
    // unmapped first.
    EXPECT_EQ(run_map("loopback", "1.1.1", "").result, 0);
    EXPECT_EQ(stored("1.1.1"), 101001);
    EXPECT_EQ(stored("1.1.7"), 0);

    // From 1.2.8 along the port list, wrapping at its end, to 1.1.2, which
    // closes the ring.
    EXPECT_EQ(run_map("ring-to", "1.2.8", "1.1.2", 0).result, 0);
    EXPECT_EQ(stored("1.2.8"), 101002);
    EXPECT_EQ(stored("1.2.9"), 102008);
    EXPECT_EQ(stored("1.1.1"), 102009);
    EXPECT_EQ(stored("1.1.2"), 101001);

    // Beyond mapping 1.1.3 to 1.1.2, this cuts the destination's own listener, 1.2.8, and the
    // source's input, which is stored as an explicit 0 although nothing was there before. Port
    // 1.1.1 is fed from 1.2.9, so its link survives.
    EXPECT_EQ(run_map("only-to", "1.1.3", "1.1.2").result, 0);
    EXPECT_EQ(stored("1.1.2"), 101003);
    EXPECT_EQ(stored("1.1.3"), 0);
    EXPECT_EQ(stored("1.2.8"), 0);  // fed from 1.1.2
    EXPECT_EQ(stored("1.1.1"), 102009);
}

// Write rights are asked for each port whose source would change. Alice may write 1.1.2, 1.1.3 and
// 1.1.5 but just read 1.1.1 and 1.1.4. "with" would change 1.1.1 and fails as a whole, whereas
// "clear-all" reports that port, skips it and still answers 0.
TEST_F(Map, RightsAreCheckedPerPortAndIgnoredByClearAll)
{
    put_text(TABLE_USER, "alice", TAG_USER_GROUPS, "lab");
    put_text(TABLE_GROUP, "lab", TAG_PORTS_WRITE, "1.1.2:1.1.3:1.1.5");
    put_text(TABLE_GROUP, "lab", TAG_PORTS_READ, "1.1.1:1.1.4");
    store("1.1.1", TAG_ZONE, 101003);
    store("1.1.2", TAG_ZONE, 101003);
    store("1.1.3", TAG_ZONE, 101001);
    ASSERT_NO_FATAL_FAILURE(start_server());
    as("alice");

    // She may not write 1.1.1: nothing changes.
    Answer a = rpc_map("with", "1.1.1", "1.1.2");
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.text, "No permission to write to port 1.1.1.\n");
    EXPECT_TRUE(writes().empty());

    // "clear-all" on the card clears what she may write.
    a = rpc_map("clear-all", "1.1", "");
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.text, "No permission to write to port 1.1.1.\n");
    EXPECT_EQ(stored("1.1.1"), 101003);
    EXPECT_EQ(stored("1.1.2"), 0);
    EXPECT_EQ(stored("1.1.3"), 0);

    // The helper's port is written too, so its rights are asked.
    store("1.1.4", TAG_MAP_TYPE, 4);
    store("1.1.6", TAG_MAP_TYPE, 6);
    // Forgets the writes of "clear-all", so that the emptiness check below concerns the last
    // request alone.
    zone_calls.clear();
    // Alice may read the source 1.1.4 and write the destination 1.1.5, so the mapping by itself
    // would pass. It would also make helper 1.1.6 feed 1.1.4, a write she lacks the right to, and
    // that refuses the whole request.
    a = rpc_map("also-to", "1.1.4", "1.1.5");
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.text, "No permission to write to port 1.1.4.\n");
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(stored("1.1.5"), NONE);
}

// The store answers a COMMIT once the chip write is queued: a caller's
// request waits for its own writes, and one that fails fails the request,
// whatever another caller's request does meanwhile.
TEST_F(Map, AFailedChipWriteFailsTheRequestThatAskedForIt)
{
    put_text(TABLE_USER, "alice", TAG_USER_GROUPS, "lab");
    put_text(TABLE_GROUP, "lab", TAG_PORTS_WRITE, "1.1.1:1.1.2:1.1.5");
    put_text(TABLE_GROUP, "lab", TAG_PORTS_READ, "1.1.1:1.1.2:1.1.4");
    // This pair passes the check and is stored; it fails at COMMIT, when the poller runs the
    // queued write. It is set before the server starts because the poller's thread reads the set.
    write_refusals.insert({"1.1.5", 101004});
    ASSERT_NO_FATAL_FAILURE(start_server());
    as("alice");
    Answer failed, done;
    // Runs a second request at the same time, to show that the failure stays with the request that
    // caused it. Each thread fills its own Answer, and `done` is read after the join.
    std::thread other([&] { done = rpc_map("with", "1.1.1", "1.1.2"); });
    failed = rpc_map("also-to", "1.1.4", "1.1.5");
    other.join();
    EXPECT_EQ(failed.result, -1);
    EXPECT_EQ(failed.text, "1.1.5: tqsTorvPortZoneIfIndexAdmin 101004 not written to the hardware.\n");
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.text, "");
}

}  // namespace
