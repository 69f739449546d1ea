// The per-object set shims and the protocol table, on a hand-built tree:
// chassis 1 with slot 1.3, whose grouping puts ports 1 and 2 together and
// leaves port 3 alone, and slot 1.4 empty.  The cross-connect operations
// are recorded here in place of the management server's.
#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/protocol.h"
#include "sbtd/csl/shims.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/csl/exe_path.h"
#include "testlog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Settings are made by tag on a small tree, and the tests check what ends up stored, which
// operations were called and what message came back. Stub setters installed in the port and slot
// operation tables append to `calls`, or refuse according to `accepted_protocols` and
// `maps_itself`; the fixture resets these globals before each test. A derived fixture adds a
// scratch directory for the settings that act on files. The protocol table test at the end needs
// no tree.
constexpr uint32_t TAG_SLOT_RESET = 228;
constexpr uint32_t TAG_SLOT_NAME = 229;
constexpr uint32_t TAG_PORT_SPEED = 273;
constexpr uint32_t TAG_PORT_ENABLE = 278;  // sticky
constexpr uint32_t TAG_PORT_NAME = 285;
constexpr uint32_t TAG_PORT_NOMINAL_BIT_RATE = 304;
constexpr uint32_t TAG_PORT_PREFERRED = 340;
constexpr uint32_t TAG_PORT_CROSS_CONNECT = 347;
constexpr uint32_t TAG_PORT_ZONE_SOURCE = 348;
constexpr uint32_t TAG_PORT_MAP_WITH_IFINDEX = 794;
constexpr uint32_t TAG_FLOW_CLEAR_COUNTER = 529;
constexpr uint32_t TAG_SOURCE_FILE_ACTION = 886;

std::vector<std::string> calls;   // "<what> <arguments>"
// What set_proto takes; other values are refused, which is how a test steers the protocol chosen
// for a speed or a bit rate.
std::set<int32_t> accepted_protocols;
bool maps_itself;                 // the ports map their own zone source
// A negative value makes get_cross_connect answer that there is no value.
int32_t cross_connect_oper = 2;   // operating

// Reads the stored entry itself and asks no port operation. -999 stands for "nothing stored", so
// it must not be used as a value in a test, and the tag must be an integer one.
int32_t value_of(const location &loc, uint32_t tag)
{
    const csl_entry *ent = csl_get_entry(&loc, tag);
    return ent ? ent->v.d.i32 : -999;
}

int record_int(element *e, const char *what, int32_t value, int set_op)
{
    // Checks and restores leave no trace in `calls`; a commit to port 1.3.1 is kept as, for
    // example, "zone 1.3.1 103002".
    if (set_op == SET_OP_COMMIT || set_op == SET_OP_CACHE)
        calls.push_back(std::string(what) + " " + e->loc.text + " " + std::to_string(value));
    return 0;
}

int set_enable(element *e, int32_t v, int op) { return record_int(e, "enable", v, op); }
int set_preferred(element *e, int32_t v, int op) { return record_int(e, "preferred", v, op); }
int set_speed(element *e, int32_t v, int op) { return record_int(e, "speed", v, op); }
int set_bit_rate(element *e, int32_t v, int op) { return record_int(e, "rate", v, op); }

int set_zone(element *e, int32_t v, int op) { return record_int(e, "zone", v, op); }
int set_toggle_mode(element *e, int32_t v, int op) { return record_int(e, "toggle", v, op); }

int set_proto(element *e, int32_t v, int op)
{
    // Refused whatever the operation is, so a protocol the port does not take already fails at the
    // check.
    if (!accepted_protocols.count(v))
        return CSL_REFUSED;
    return record_int(e, "proto", v, op);
}

int set_map_with_ifindex(element *e, int32_t v, int op)
{
    if (!maps_itself)
        return CSL_REFUSED;
    return record_int(e, "mapself", v, op);
}

int get_cross_connect(element *, int32_t *v, int get_op)
{
    // Only the operational value is offered; a request of another kind gets no value even while
    // cross_connect_oper is set.
    if (get_op != GET_OP_OPER || cross_connect_oper < 0)
        return CSL_NO_VALUE;
    *v = cross_connect_oper;
    return 0;
}

int set_name(element *e, const char *text, int32_t length, int op)
{
    // Narrower than record_int: a cached name is not recorded. The text is cut by its length, so
    // it need not end in a null.
    if (op == SET_OP_COMMIT)
        calls.push_back(std::string("name ") + e->loc.text + " " + std::string(text, length));
    return 0;
}

// Ports 1 and 2 share their settings; port 3 stands alone.
int group_1_2(element *, uint32_t, element *a, element *b)
{
    // Compares ids without looking at the slot, so 1.3.2 and 1.4.1 count as one group too. The
    // test that links two modules rests on this.
    return a == b || (a->id <= 2 && b->id <= 2);
}

const PortOps test_port_ops = [] {
    // Starting from a copy of the defaults keeps the operations that are not replaced below
    // working as usual.
    PortOps ops = default_port_ops;
    ops.setEnable = set_enable;
    ops.setPreferred = set_preferred;
    ops.setSpeed = set_speed;
    ops.setNominalBitRate = set_bit_rate;
    ops.setProto = set_proto;
    ops.setMapWithIfIndex = set_map_with_ifindex;
    ops.getCrossConnect = get_cross_connect;
    ops.setZoneIfIndex = set_zone;
    ops.setToggleMode = set_toggle_mode;
    return ops;
}();

const ElementOps test_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.setName = set_name;
    return ops;
}();

const ElementOps test_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    // Gives the slot the grouping of its ports; without it the ports would follow the default
    // grouping instead of group_1_2.
    ops.kid_same_group = group_1_2;
    ops.setName = set_name;
    return ops;
}();

const SlotOps toggle_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    // The member list is text like a name, so the same recorder serves, and a committed list shows
    // up in `calls` under "name".
    ops.setLinkToggleGroupMembers = set_name;
    return ops;
}();

location port_loc(int32_t s, int32_t p)
{
    return loc_of(TABLE_PORT, 1, s, p);
}

// Takes down its arguments and changes nothing in the tree. A null second location is written as
// "-", as in "map clear-all 1.3.1 - 0 3", where the last two numbers are the option and the set
// operation.
int os_map(const char *type, const char *first, const char *second, int option, int set_op, sbuf *)
{
    calls.push_back(std::string("map ") + type + " " + first + " " + (second ? second : "-") + " " +
                    std::to_string(option) + " " + std::to_string(set_op));
    return 0;
}

// Stores each zone source as the management server's own does.
int os_bulk_map(const zone_map_pair *pairs, int count, int, int set_op, sbuf *message)
{
    for (int i = 0; i < count; i++) {
        // Recorded before the store, so the "bulk_map" line precedes the "zone" line that the
        // store causes through set_zone.
        calls.push_back("bulk_map " + std::to_string(pairs[i].source) + " " + std::to_string(pairs[i].port));
        location loc;
        loc_from_ifindex(&loc, pairs[i].port);
        csl_entry ent;
        csl_entry_init(&ent, TAG_PORT_ZONE_SOURCE);
        ent.v.d.i32 = static_cast<int32_t>(pairs[i].source);
        // Without this store the zone source could not be read back at the port afterwards. The
        // first failure ends the loop and is returned; pairs handled before it are not undone.
        int r = csl_setting(csl_ro_element(&loc), &loc, &ent, set_op, message);
        if (r)
            return r;
    }
    return 0;
}

const zone_map_ops os_zone_map = {.map = os_map, .bulk_map = os_bulk_map};

}  // namespace

std::string program_dir;  // where the programs the shims run are found

// Takes the place of the library's function of this name, so it has to stand outside the unnamed
// namespace to be linked in. A path longer than the buffer is cut short.
void path_to_sbtnix_exe(const char *name, char *buf, size_t size)
{
    snprintf(buf, size, "%s/%s", program_dir.c_str(), name);
}

namespace {

class ObjectShims : public TreeTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since `tree` is handed to ro_tree just below and add() builds
        // on it.
        TreeTest::SetUp();
        csl_register_zone_map(&os_zone_map);
        ro_tree = tree;
        csl_init();
        init_writeq();
        // These globals outlive a test, so each one is put back here; otherwise a test that
        // narrows the accepted protocols would change the outcome of the next.
        calls.clear();
        accepted_protocols = {36, 59};
        maps_itself = false;
        cross_connect_oper = 2;
        testlog::clear();
        element *c = add(nullptr, ELEMENT_CHASSIS, 1, 20);
        to_chassis(c)->row = lookup_chassis(1, 0);
        to_chassis(c)->chassis_ops = &default_sbt_chassis_ops;
        slot13 = add(c, ELEMENT_SLOT, 3, 3);
        slot13->ops = &test_slot_elem_ops;
        to_slot(slot13)->row = lookup_slot(457, 0);
        to_slot(slot13)->slot_ops = &default_slot_ops;
        for (int32_t id = 1; id <= 3; id++) {
            element *p = add(slot13, ELEMENT_PORT, id, 0);
            // A port has two tables: the general one for its name and the port one for its
            // settings. Both must be replaced for the stubs to be reached.
            p->ops = &test_port_elem_ops;
            to_port(p)->port_ops = &test_port_ops;
        }
    }

    void TearDown() override
    {
        csl_register_zone_map(nullptr);
        sbfree(&message);
        fini_writeq();
        csl_fini();
        // Cleared before the base class takes its turn, so that ro_tree does not outlast the
        // fixture's tree.
        ro_tree = nullptr;
        TreeTest::TearDown();
    }

    // Commits unless told otherwise. What the shim says lands in the shared `message`; a test that
    // compares the whole text empties it with sbfree first.
    int set_int(const location &loc, uint32_t tag, int32_t value, int op = SET_OP_COMMIT)
    {
        return csl_integer_set(&loc, tag, value, op, &message);
    }

    int set_text(const location &loc, uint32_t tag, const char *text)
    {
        return csl_string_set(&loc, tag, text, static_cast<int32_t>(strlen(text)), SET_OP_COMMIT, &message);
    }

    // The buffer is null as long as nothing was said, and that reads as an empty string.
    std::string said() const { return message.buf ? message.buf : ""; }

    element *slot13 = nullptr;
    sbuf message;
};

TEST_F(ObjectShims, AStickySettingFollowsTheGroupOfThePort)
{
    EXPECT_EQ(0, set_int(port_loc(3, 1), TAG_PORT_ENABLE, 3));
    EXPECT_EQ(3, value_of(port_loc(3, 1), TAG_PORT_ENABLE));
    EXPECT_EQ(3, value_of(port_loc(3, 2), TAG_PORT_ENABLE));
    EXPECT_EQ(-999, value_of(port_loc(3, 3), TAG_PORT_ENABLE));
    // The message names the port that was changed along with the request, 1.3.2, and leaves out
    // 1.3.1, which was asked for by the caller.
    EXPECT_NE(std::string::npos, said().find("1.3.2")) << said();
    EXPECT_EQ(std::string::npos, said().find("1.3.1")) << said();

    // Restoring a port that stored nothing is no adjustment to report.
    sbfree(&message);
    EXPECT_EQ(0, set_int(port_loc(3, 3), TAG_PORT_ENABLE, 3, SET_OP_RESTORE_DEFAULT));
    EXPECT_EQ("", said());
}

TEST_F(ObjectShims, AStickySettingCrossesALinkToAnotherModule)
{
    // Port 1.3.3 is linked to module 1.4, whose ports 1 and 2 join the group.
    element *slot14 = add(slot13->parent, ELEMENT_SLOT, 4, 2);
    slot14->ops = &test_slot_elem_ops;
    to_slot(slot14)->row = lookup_slot(457, 0);
    to_slot(slot14)->slot_ops = &default_slot_ops;
    // Indexed by port id, so far[0] stays null.
    element *far[3] = {};
    for (int32_t id = 1; id <= 2; id++) {
        far[id] = add(slot14, ELEMENT_PORT, id, 0);
        far[id]->ops = &test_port_elem_ops;
        to_port(far[id])->port_ops = &test_port_ops;
    }
    element *linked = GetElementAt(ro_tree, &slot13->loc);
    // The ports were added in the order 1, 2, 3, so the last child in the list is 1.3.3.
    linked = list_entry(linked->children.prev, element, siblings);
    linked->remote_link = far[1];

    // Set at 1.3.2, while the link hangs on 1.3.3: the setting reaches the other module although
    // the port that carries the link is not in the group.
    EXPECT_EQ(0, set_int(port_loc(3, 2), TAG_PORT_ENABLE, 2));
    for (int32_t s : {3, 4}) {
        for (int32_t p = 1; p <= 2; p++) {
            SCOPED_TRACE(std::to_string(s) + "." + std::to_string(p));
            EXPECT_EQ(2, value_of(port_loc(s, p), TAG_PORT_ENABLE));
        }
    }
    // The linked port passes the setting on without taking it over, since its id 3 is outside
    // group_1_2.
    EXPECT_EQ(-999, value_of(port_loc(3, 3), TAG_PORT_ENABLE));
    // Taken off again so that the tree goes to teardown without a link between its branches.
    linked->remote_link = nullptr;
}

TEST_F(ObjectShims, PreferredIsExclusiveWithinTheGroup)
{
    EXPECT_EQ(0, set_int(port_loc(3, 1), TAG_PORT_PREFERRED, 3));
    EXPECT_EQ(0, set_int(port_loc(3, 2), TAG_PORT_PREFERRED, 3));
    EXPECT_EQ(3, value_of(port_loc(3, 2), TAG_PORT_PREFERRED));
    // Making port 2 preferred turned port 1 from 3 to 2; the entry is rewritten, not removed.
    EXPECT_EQ(2, value_of(port_loc(3, 1), TAG_PORT_PREFERRED));
    EXPECT_EQ(-999, value_of(port_loc(3, 3), TAG_PORT_PREFERRED));
    EXPECT_EQ(CSL_REFUSED, set_int(port_loc(3, 2), TAG_PORT_PREFERRED, 7));
}

TEST_F(ObjectShims, NamesAreUniqueAcrossChassisSlotsAndPorts)
{
    EXPECT_EQ(0, set_text(loc_of(TABLE_SLOT, 1, 3, 0), TAG_SLOT_NAME, "alpha"));
    EXPECT_EQ(0, set_text(port_loc(3, 1), TAG_PORT_NAME, "uplink"));
    struct {
        const char *name;
        const char *text;
    } cases[] = {
        {"", "1.3.1: tqsTorvPortName empty name rejected: empty names are not allowed!\n"},
        {"   ", "empty names are not allowed"},
        {"1.3", "1.3.1: tqsTorvPortName 1.3 rejected: looks like a slot location!\n"},
        {"alpha", "1.3.1: tqsTorvPortName alpha rejected: slot 1.3 has the same name!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sbfree(&message);
        // The port already holds "uplink", so each refusal can also be checked for leaving the old
        // name in place.
        EXPECT_EQ(CSL_REFUSED_NOW, set_text(port_loc(3, 1), TAG_PORT_NAME, c.name));
        EXPECT_NE(std::string::npos, said().find(c.text)) << said();
        location p = port_loc(3, 1);
        EXPECT_STREQ("uplink", csl_get_entry(&p, TAG_PORT_NAME)->v.d.s_c.ptr);
    }
    // A port may be given the name it already has; the same text at its neighbour is a duplicate
    // and is refused.
    EXPECT_EQ(0, set_text(port_loc(3, 1), TAG_PORT_NAME, "uplink"));
    EXPECT_EQ(CSL_REFUSED_NOW, set_text(port_loc(3, 2), TAG_PORT_NAME, "uplink"));
}

TEST_F(ObjectShims, ASpeedOrABitRateBecomesTheProtocolThePortAccepts)
{
    EXPECT_EQ(0, set_int(port_loc(3, 3), TAG_PORT_SPEED, 4));  // spdGigabit
    EXPECT_EQ(36, value_of(port_loc(3, 3), TAG_PORT_PROTO_ADMIN));
    // The speed was turned into protocol 36 and stored under the protocol's tag, so nothing
    // remains under the speed's own tag.
    EXPECT_EQ(-999, value_of(port_loc(3, 3), TAG_PORT_SPEED));
    EXPECT_NE(std::string::npos, said().find("1.3.3")) << said();

    // A port that refuses the protocol keeps the speed itself.
    accepted_protocols = {59};
    EXPECT_EQ(0, set_int(port_loc(3, 3), TAG_PORT_SPEED, 4));
    EXPECT_EQ(4, value_of(port_loc(3, 3), TAG_PORT_SPEED));

    // The nearest rate among the accepted rows wins. 1250 is the rate of row 36, and 1875 lies 625
    // above it and 625 below 2500, a tie that goes to row 59. Without a matching row the result is
    // 2. In the last case protocol 1 is missing from the set, and the result is 2 even though 36
    // would match exactly.
    struct {
        const char *name;
        std::set<int32_t> accepted;
        int32_t rate;
        int32_t protocol;
    } cases[] = {
        {"halfway goes to the later row", {1, 36, 59}, 1875, 59},
        {"an exact match", {1, 36, 59}, 1250, 36},
        {"a rate above every row", {1, 36, 59}, 2000000000, 59},
        {"no candidate", {1, 2}, 1000, 2},
        {"user defined refused", {2, 36}, 1250, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        accepted_protocols = c.accepted;
        EXPECT_EQ(0, set_int(port_loc(3, 3), TAG_PORT_NOMINAL_BIT_RATE, c.rate));
        EXPECT_EQ(c.protocol, value_of(port_loc(3, 3), TAG_PORT_PROTO_ADMIN));
    }
}

TEST_F(ObjectShims, ZoneSourcesMapThroughTheServerOrThePortItself)
{
    // The index ends in 000 and so names no port, compared with 103001 for port 1.3.1. It is
    // turned down before the engine or a setter is called, hence the empty `calls`.
    EXPECT_EQ(CSL_REFUSED, set_int(port_loc(3, 1), TAG_PORT_ZONE_SOURCE, 1003000));
    EXPECT_NE(std::string::npos, said().find("1.3.1: You must have all of chassis, slot and port to complete this mapping.\n"));
    EXPECT_TRUE(calls.empty());

    EXPECT_EQ(0, set_int(port_loc(3, 1), TAG_PORT_ZONE_SOURCE, 103002));
    // With maps_itself off the port refuses to map, so the request goes to the registered engine,
    // whose store then reaches set_zone.
    EXPECT_EQ((std::vector<std::string>{"bulk_map 103002 103001", "zone 1.3.1 103002"}), calls);
    EXPECT_EQ(103002, value_of(port_loc(3, 1), TAG_PORT_ZONE_SOURCE));

    calls.clear();
    maps_itself = true;
    EXPECT_EQ(0, set_int(port_loc(3, 2), TAG_PORT_ZONE_SOURCE, 1003001));
    // When the port takes the mapping itself, the value is kept under the tag of that operation
    // and the zone source stays unset.
    EXPECT_EQ(1003001, value_of(port_loc(3, 2), TAG_PORT_MAP_WITH_IFINDEX));
    EXPECT_EQ(-999, value_of(port_loc(3, 2), TAG_PORT_ZONE_SOURCE));
}

// A port's toggle mode and its slot's link-toggle member list write the same
// member bits of the card: what stays stored is what the card does.
// A program without the port mapping engine refuses every map it is asked.
TEST_F(ObjectShims, WithoutARegisteredEngineEveryMapIsRefused)
{
    // Withdraws what SetUp registered. The empty `calls` below shows that neither os_map nor
    // os_bulk_map was reached.
    csl_register_zone_map(nullptr);
    const zone_map_pair pair = {103002, 103001};
    EXPECT_EQ(map("with", "1.3.1", "1.3.2", 0, SET_OP_COMMIT, &message), CSL_REFUSED);
    EXPECT_EQ(bulk_map(&pair, 1, 0, SET_OP_COMMIT, &message), CSL_REFUSED);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ObjectShims, ToggleModesAndTheMemberListKeepOneMask)
{
    constexpr uint32_t TAG_TOGGLE_MODE = 346, TAG_MEMBERS = 930;
    constexpr int32_t ENABLED = 3, DISABLED = 2;
    // SetUp installs the default slot operations; here they are swapped for the table whose member
    // list setter is the recording stub.
    to_slot(slot13)->slot_ops = &toggle_slot_ops;
    location group;
    ASSERT_EQ(0, locparse(&group, 52, "103000"));
    auto members = [&] {
        const csl_entry *ent = csl_get_entry(&slot13->loc, TAG_MEMBERS);
        // "none" means no entry at all, which keeps it apart from a stored list without members,
        // "0".
        return ent ? std::string(ent->v.d.s_c.ptr, ent->v.d.s_c.len) : std::string("none");
    };

    // A list replaces the whole mask: the mode stored at a port it leaves
    // out goes.
    ASSERT_EQ(0, set_int(port_loc(3, 3), TAG_TOGGLE_MODE, ENABLED));
    // Ports 1 and 2 are listed and 3 is not, so the mode just stored at port 3 has to disappear.
    ASSERT_EQ(0, set_text(group, TAG_MEMBERS, "103001:103002"));
    EXPECT_EQ(-999, value_of(port_loc(3, 3), TAG_TOGGLE_MODE));
    EXPECT_EQ("103001:103002", members());

    // A mode set later changes the port's bit of the stored list.
    const struct {
        const char *name;
        int32_t port, mode;
        int op;
        const char *list;
    } steps[] = {
        {"a port joins", 3, ENABLED, SET_OP_COMMIT, "103001:103002:103003"},
        {"a port leaves", 1, DISABLED, SET_OP_COMMIT, "103002:103003"},
        {"a port back to its default leaves", 2, ENABLED, SET_OP_RESTORE_DEFAULT, "103003"},
        {"the last one leaves", 3, DISABLED, SET_OP_COMMIT, "0"},
        {"a check changes nothing", 1, ENABLED, SET_OP_CHECK, "0"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(0, set_int(port_loc(3, s.port), TAG_TOGGLE_MODE, s.mode, s.op));
        EXPECT_EQ(s.list, members());
    }
}

TEST_F(ObjectShims, CrossConnectsAreOnlyClearedAndNeverStored)
{
    EXPECT_EQ(CSL_REFUSED, set_int(port_loc(3, 1), TAG_PORT_CROSS_CONNECT, 2));
    EXPECT_EQ(0, set_int(port_loc(3, 1), TAG_PORT_CROSS_CONNECT, 3));
    // Value 3 is carried out as a clear-all on the port, with no second location; value 2 before
    // it was refused without a call.
    EXPECT_EQ(std::vector<std::string>{"map clear-all 1.3.1 - 0 3"}, calls);
    EXPECT_EQ(-999, value_of(port_loc(3, 1), TAG_PORT_CROSS_CONNECT));
    // The clear went through while the operational state was 2; with state 1, or with no value to
    // read, the same request is refused.
    for (int32_t oper : {1, -1}) {
        SCOPED_TRACE(oper);
        cross_connect_oper = oper;
        EXPECT_EQ(CSL_REFUSED, set_int(port_loc(3, 1), TAG_PORT_CROSS_CONNECT, 3));
    }
}

TEST_F(ObjectShims, SlotResetsAndFlowCounters)
{
    location slot = loc_of(TABLE_SLOT, 1, 3, 0);
    EXPECT_EQ(CSL_REFUSED, set_int(slot, TAG_SLOT_RESET, 9));
    EXPECT_EQ(0, set_int(slot, TAG_SLOT_RESET, 2, SET_OP_RESTORE_DEFAULT));
    EXPECT_EQ(0, set_int(slot, TAG_SLOT_RESET, 6));
    // A reset is an action, so the accepted value 6 leaves nothing stored.
    EXPECT_EQ(-999, value_of(slot, TAG_SLOT_RESET));

    uint32_t table = oid_row_table(oidtree_csl(TAG_FLOW_CLEAR_COUNTER));
    // Slot 3 holds no flows: the row is refused before the shim is asked.
    location flow = loc_of(table, 1, 3, 0);
    EXPECT_EQ(CSL_BAD_LOCATION, set_int(flow, TAG_FLOW_CLEAR_COUNTER, 4, SET_OP_CHECK));
    EXPECT_NE(std::string::npos, said().find("no element here holds a row of tqsEnskFlowCfgClearCounter")) << said();
}

// ---- configuration files -------------------------------------------------------------

class SourceFiles : public ObjectShims {
protected:
    void SetUp() override
    {
        ObjectShims::SetUp();
        // Remembered so that TearDown can step out of the scratch directory before deleting it.
        ASSERT_NE(nullptr, getcwd(home, sizeof home));
        // mkdtemp fills in the X's in place, so the name must fit uncut: 16 characters, up to 10
        // digits of pid, 7 more and the null make 34 of the 64 bytes.
        snprintf(dir, sizeof dir, "/tmp/sbtnix-src-%d-XXXXXX", static_cast<int>(getpid()));
        ASSERT_NE(nullptr, mkdtemp(dir));
        ASSERT_EQ(0, chdir(dir));
        // Makes path_to_sbtnix_exe answer with the scratch directory, so a shim that starts "cli"
        // finds the script a test puts there.
        program_dir = dir;
    }

    void TearDown() override
    {
        EXPECT_EQ(0, chdir(home));
        std::string rm = std::string("rm -rf ") + dir;
        EXPECT_EQ(0, system(rm.c_str()));
        ObjectShims::TearDown();
    }

    // The row's index is the file name itself. Even a name like "../a.src" must parse here, so
    // that the refusal comes from the set that follows.
    location file_loc(const char *name)
    {
        location loc;
        EXPECT_EQ(0, locparse(&loc, oid_row_table(oidtree_csl(TAG_SOURCE_FILE_ACTION)), name));
        return loc;
    }

    static void write_file(const char *name, const char *text, mode_t mode = 0644)
    {
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the mode changes and before a script is started.
        std::ofstream(name) << text;
        chmod(name, mode);
    }

    char home[PATH_MAX] = {};
    char dir[64] = {};
};

TEST_F(SourceFiles, NamesThatLeaveTheDirectoryAreRefusedUntouched)
{
    write_file("a.src", "x\n");
    const struct {
        const char *name, *said;
    } cases[] = {
        {"../a.src", "'../a.src' is not a file name: it holds \"/\" or \"..\"\n"},
        {"sub/a.src", "'sub/a.src' is not a file name: it holds \"/\" or \"..\"\n"},
        {"..", "'..' is not a file name: it holds \"/\" or \"..\"\n"},
        {"missing.src", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sbfree(&message);
        EXPECT_EQ(CSL_REFUSED, set_int(file_loc(c.name), TAG_SOURCE_FILE_ACTION, 3));
        EXPECT_EQ(c.said, said());
    }
    EXPECT_EQ(0, access("a.src", F_OK));
}

TEST_F(SourceFiles, DeletingRemovesTheFileWithAnAuditLine)
{
    write_file("a.src", "x\n");
    EXPECT_EQ(0, set_int(file_loc("a.src"), TAG_SOURCE_FILE_ACTION, 3));
    EXPECT_NE(0, access("a.src", F_OK));
    EXPECT_TRUE(testlog::contains("removed a.src"));
    // The action is carried out and not kept, so no entry is left for the row.
    EXPECT_EQ(-999, value_of(file_loc("a.src"), TAG_SOURCE_FILE_ACTION));
}

TEST_F(SourceFiles, SourcingStartsTheCommandLineAndDoesNotWaitForIt)
{
    write_file("a.src", "x\n");
    ASSERT_EQ(0, mkfifo("args", 0600));
    // The stand-in tells its pid and arguments, then runs until it is ended.
    std::string script = std::string("#!/bin/sh\nprintf '%s\\n' \"$$\" \"$@\" > ") + dir + "/args\nexec sleep 60\n";
    write_file("cli", script.c_str(), 0755);
    // The reading end is opened first and without blocking: a blocking open would wait for a
    // writer, and the script that writes is not started until the set below.
    int fd = open("args", O_RDONLY | O_NONBLOCK);
    ASSERT_LE(0, fd);
    EXPECT_EQ(0, set_int(file_loc("a.src"), TAG_SOURCE_FILE_ACTION, 2));

    // The answer came while the stand-in runs on; its words arrive later.
    std::string got;
    // Reads until the writer closes the pipe, which happens when the script's printf ends, not
    // when the script does. Waiting longer than 10 seconds for data fails the test.
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 10000)) << "the command line never ran";
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    std::vector<std::string> lines;
    std::istringstream in(got);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // One line for the pid and one for each of four arguments; "source a.src" arrives as a single
    // argument.
    ASSERT_EQ(5u, lines.size()) << got;
    EXPECT_EQ((std::vector<std::string>{"-U", "*unknown user*", "-tc", "source a.src"}),
              std::vector<std::string>(lines.begin() + 1, lines.end()));
    // The script replaces itself with sleep by exec, so the pid it printed is the sleeping
    // process, which would otherwise linger for up to a minute.
    kill(std::stoi(lines[0]), SIGTERM);
    EXPECT_TRUE(testlog::contains(std::string("running '") + dir + "/cli -U *unknown user* -tc source a.src'"));
}

// ---- the protocol table -----------------------------------------------------------------

TEST(ProtocolTable, RowsAndTheirSysProtoForm)
{
    // The nominal rate is in whole Mbps with the fraction dropped: 155.52 gives 155 and 10.7543
    // Gbps gives 10754. A row may have a family and no rate, as 69 does, and indexes outside the
    // table read as "Not supported".
    struct {
        uint32_t index;
        const char *family;
        const char *rate;
        uint32_t nominal;
    } cases[] = {
        {0, "", "Not supported", PROTOCOL_NO_RATE},
        {7, "SONET", "OC3 155.52 Mbps", 155},
        {48, "FibreChannel", "8GFC 8.5  Gbps", 8500},
        {58, "FDDI", "125 Mbps", 125},
        {69, "SLIP", "", PROTOCOL_NO_RATE},
        {72, "OTN", "OTU3 10.7543 Gbps", 10754},
        {73, "", "Not supported", PROTOCOL_NO_RATE},
        {0xFFFFFFFFu, "", "Not supported", PROTOCOL_NO_RATE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        SysProtoRow row;
        // Filled with a nonzero byte so that a field left unwritten or a text left without its
        // null shows up in the comparisons.
        memset(&row, 0x5A, sizeof row);
        protocol_to_mib_row(&row, c.index);
        // The index asked for is echoed even when the table has no such row; 0xFFFFFFFF comes back
        // as -1.
        EXPECT_EQ(static_cast<int32_t>(c.index), row.tqsTorvSysProtoIndex);
        EXPECT_STREQ(c.family, row.tqsTorvSysProtoFamily);
        EXPECT_STREQ(c.rate, row.tqsTorvSysProtoRate);
        EXPECT_EQ(c.nominal, protocol_get_entry(c.index)->nominal);
    }
    // Compares addresses: an index past the end yields the very entry of row 0.
    EXPECT_EQ(protocol_get_entry(0), protocol_get_entry(73));
}

}  // namespace
