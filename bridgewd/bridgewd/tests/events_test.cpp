// The on/off switch, the network state and the change events.
#include "bridgewd_fixture.h"

#include <cstdio>

using Bridgewd = bwtest::Bridgewd;

namespace {

// An event as the events thread hands it over; owns its value.
struct test_event {
    // Zeroed, so xml_value stays null for an event built without a value; the destructor and the
    // callback both test for that.
    event_record ev = {};
    xmlrpc_env env;
    // The default 142 is 136 plus severity 6, and 136 is the facility that stp_event_callback lets
    // through.
    test_event(int subcode, int priority = 142)
    {
        xmlrpc_env_init(&env);
        ev.subcode = subcode;
        ev.priority = priority;
    }
    // Drops the one reference that building the value created, so the event must outlive its
    // delivery.
    ~test_event()
    {
        if (ev.xml_value)
            xmlrpc_DECREF(ev.xml_value);
        xmlrpc_env_clean(&env);
    }
    // A change of `tag` to `value` as sbtd queues it.
    static std::unique_ptr<test_event> change(int tag, const char *value)
    {
        // Made on the heap and handed over by pointer: a copy of the struct would share xml_value
        // and release it twice.
        auto e = std::make_unique<test_event>(STP_EVENT_CHANGE);
        // The value travels as text even for a number, because stp_change_event reads it as a
        // string and converts it. The two empty arrays satisfy the keys it requires but does not
        // use.
        e->ev.xml_value =
            xmlrpc_build_value(&e->env, "{s:(),s:i,s:s,s:()}", "loc", "tag", tag, "value", value, "ent");
        return e;
    }
    int deliver() { return stp_event_callback(&ev, &env, nullptr); }
};

}  // namespace

TEST_F(Bridgewd, SetEnabledFollowsTheTwoKnownValues)
{
    // The order matters, since an unknown value must keep what was there: 7 follows 3 and leaves
    // 1, while 0 and 1 follow 2 and leave 0.
    const std::pair<int, int> rows[] = {{3, 1}, {7, 1}, {2, 0}, {0, 0}, {1, 0}, {3, 1}};
    for (const auto &[value, enabled] : rows) {
        SCOPED_TRACE(value);
        testlog::clear();
        stp_set_enabled(value);
        EXPECT_EQ(stp_enabled, enabled);
        bool unknown = value != 2 && value != 3;
        EXPECT_EQ(testlog::contains("unknown enum '" + std::to_string(value) + "' in tqsTorvSysLmp\n"), unknown);
    }
}

TEST_F(Bridgewd, NetworkStateFollowsTheForwardingLinkedPorts)
{
    // Off: up, written each time without a cache, once with one.
    stp_update_network_state(nullptr);
    stp_update_network_state(nullptr);
    // Already says up, so the third call writes nothing and two writes remain.
    int cache = 1;
    stp_update_network_state(&cache);
    EXPECT_EQ(network_writes(), (std::vector<std::string>{"779,3,3", "779,3,3"}));

    struct row {
        const char *name;
        int link;
        kdn_port_op setter;
        int up;
    };
    // Only a link together with forwarding counts as up. Link 0 is a link, as just negative values
    // mean none, so the rows cover both sides of that bound.
    const row rows[] = {
        {"no link, forwarding", -1, kdn_set_port_forwarding, 0},
        {"link, blocking", 3, kdn_set_port_blocking, 0},
        {"link, learning", 0, kdn_set_port_learning, 0},
        {"link, forwarding", 0, kdn_set_port_forwarding, 1},
        {"admin disable, forwarding", -2, kdn_set_port_forwarding, 0},
    };
    stp_enabled = 1;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        simsw_set_link(4, r.link);
        // Carries the simulated link into the cache that sw_cached_link reads. The port's state is
        // set after the scan, so the row's value is the one tested.
        sw_periodic();
        nm_kdn_get_info(4)->state = r.setter;
        fake->clear_requests();
        // The opposite of the expected result, so the first call has to write and the second finds
        // nothing changed: one write per row.
        cache = 1 - r.up;
        stp_update_network_state(&cache);
        stp_update_network_state(&cache);  // unchanged: nothing written
        EXPECT_EQ(cache, r.up);
        EXPECT_EQ(network_writes(), std::vector<std::string>{r.up ? "779,3,3" : "779,2,3"});
    }
}

TEST_F(Bridgewd, ChangeEventsSwitchSpanningTreeAndAskForDumps)
{
    EXPECT_EQ(test_event::change(79, "3")->deliver(), 0);
    EXPECT_EQ(stp_enabled, 1);
    EXPECT_EQ(test_event::change(79, "2")->deliver(), 0);
    EXPECT_EQ(stp_enabled, 0);
    EXPECT_EQ(test_event::change(79, "9")->deliver(), 0);
    EXPECT_TRUE(testlog::contains("unknown enum '9' in tqsTorvSysLmp\n"));
    // A neighbouring tag with the value that would enable, to show that the tag is checked.
    EXPECT_EQ(test_event::change(80, "3")->deliver(), 0);
    EXPECT_EQ(stp_enabled, 0);

    testlog::clear();
    // The value plays no part for this tag; while spanning tree is off the answer is a single line
    // and no dump.
    EXPECT_EQ(test_event::change(770, "3")->deliver(), 0);
    ASSERT_EQ(testlog::lines().size(), 1u);
    EXPECT_EQ(testlog::lines()[0].text, "stp is disabled!\n");
    EXPECT_EQ(testlog::lines()[0].level, 3);

    start_engine({3, -1, -1, -1});
    testlog::clear();
    EXPECT_EQ(test_event::change(770, "3")->deliver(), 0);
    EXPECT_TRUE(testlog::contains("stp is enabled!\n"));
    EXPECT_TRUE(testlog::contains("--               Bridge State                  --\n"));
    // One line for each of the four ports, with or without a link.
    EXPECT_EQ(testlog::count("port: p"), 4);
}

TEST_F(Bridgewd, EventsOfOtherSourcesAreIgnored)
{
    struct row {
        const char *name;
        int priority, flags;
    };
    // The first row has the right facility but the top flag bit set. The other two have clear
    // flags, and their priorities 14 and 6 mask to 8 and 0 instead of 136.
    const row rows[] = {{"relayed system-log line", 142, INT32_MIN}, {"other facility", 14, 0},
                        {"kernel", 6, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        auto e = test_event::change(79, "3");
        e->ev.priority = r.priority;
        e->ev.flags = r.flags;
        EXPECT_EQ(e->deliver(), 0);
        EXPECT_EQ(stp_enabled, 0);
    }
    // The filter comes before the subcode is looked at, so a crash event of another facility
    // writes nothing either.
    test_event crash(STP_EVENT_CRASH, 14);
    crash.deliver();
    EXPECT_TRUE(network_writes().empty());
}

// Three events fail in different ways: a missing key, a tag sent as text and no value at all. The
// first two would switch spanning tree on if they were accepted, so stp_enabled staying 0 shows
// they were skipped.
TEST_F(Bridgewd, AChangeEventThatDoesNotParseIsSkipped)
{
    testing::internal::CaptureStderr();
    auto no_ent = std::make_unique<test_event>(STP_EVENT_CHANGE);
    no_ent->ev.xml_value =
        xmlrpc_build_value(&no_ent->env, "{s:(),s:i,s:s}", "loc", "tag", 79, "value", "3");
    EXPECT_EQ(no_ent->deliver(), 0);
    auto text_tag = std::make_unique<test_event>(STP_EVENT_CHANGE);
    text_tag->ev.xml_value =
        xmlrpc_build_value(&text_tag->env, "{s:(),s:s,s:s,s:()}", "loc", "tag", "79", "value", "3", "ent");
    EXPECT_EQ(text_tag->deliver(), 0);
    test_event none(STP_EVENT_CHANGE);
    EXPECT_EQ(none.deliver(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stp_enabled, 0);
    size_t lines = 0;
    // Counts the fault lines; the at++ moves past the start of each match so that the next search
    // does not find it again.
    for (size_t at = 0; (at = err.find("XML-RPC Fault: bridgewd:stp_event_callback:", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 3u) << err;
}

// Spanning tree is off after SetUp, so the network counts as up and both deliveries write the same
// value.
TEST_F(Bridgewd, TheCrashEventWritesTheNetworkStateEvenWhenUnchanged)
{
    test_event crash(STP_EVENT_CRASH);
    EXPECT_EQ(crash.deliver(), 0);
    EXPECT_EQ(crash.deliver(), 0);
    EXPECT_EQ(network_writes(), (std::vector<std::string>{"779,3,3", "779,3,3"}));
    EXPECT_EQ(fake->last_set_op(system_location.text, TAG_STP_NETWORK_STATE), SET_OP_COMMIT);
}
