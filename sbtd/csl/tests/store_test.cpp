// The tag-to-operation map, the store's set and get paths and the
// interlock support, on a hand-built read-only tree: chassis 1 with slot
// 1.3 (ports 1.3.1 and 1.3.2 driven by recording test members, under a
// test interlock), slot 1.4 empty.
#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "libtagtree/table_index.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/interlock.h"
#include "sbtd/csl/shims.h"
#include "sbtd/csl/tagmap.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/traps/traps.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace store_cases {
namespace {

constexpr uint32_t TAG_SYS_NAME = 5;
constexpr uint32_t TAG_SYS_IP_ADDR = 109;        // no default
constexpr uint32_t TAG_SYS_TFTP_HOST = 164;      // no default, no hook
constexpr uint32_t TAG_SLOT_HOMING = 239;
constexpr uint32_t TAG_PORT_SPEED = 273;
constexpr uint32_t TAG_PORT_RX_ACTIVITY = 274;  // read-only
constexpr uint32_t TAG_PORT_REFRESH = 796;      // not stored
constexpr uint32_t TAG_AAA_SERVER_STATUS = 805;  // row status: delete value 1, enable value 2
constexpr uint32_t TAG_AAA_SERVER_PORT = 807;    // an ordinary column of its rows
constexpr uint32_t TAG_PRBS_GEN_PATTERN = 1068;  // rows indexed by a port's ifIndex, 1..32

constexpr int32_t SPEED_10M = 2;
constexpr int32_t SPEED_100M = 3;
constexpr int32_t SPEED_REFUSED = 5;       // the test interlock refuses it
constexpr int32_t SPEED_SPREAD = 4;        // the test interlock gives port 1 the same
constexpr int32_t SPEED_DEFAULT = SPEED_100M;

// What the test members saw: "<location> <member> <value> <op>".
std::vector<std::string> calls;
std::map<std::string, int32_t> hardware_speed;  // by location text
bool jumpers_broken;                            // the jumper read answers the "not set" value
int refused_op;                                 // the set operation the speed member refuses, or -1
constexpr int32_t SPEED_NOT_SET = 0;

void record(element *e, const char *member, int32_t value, int op)
{
    calls.push_back(std::string(e->loc.text) + " " + member + " " + std::to_string(value) + " " + std::to_string(op));
}

int test_set_speed(element *e, int32_t value, int set_op)
{
    record(e, "setSpeed", value, set_op);
    if (set_op == refused_op)
        return CSL_REFUSED;
    if (set_op == SET_OP_CACHE || set_op == SET_OP_COMMIT)
        hardware_speed[e->loc.text] = value;
    return 0;
}

int test_get_speed(element *e, int32_t *value, int get_op)
{
    if (get_op == GET_OP_DEFAULT) {
        *value = SPEED_DEFAULT;
        return 0;
    }
    if (get_op == GET_OP_JUMPER && jumpers_broken) {
        *value = SPEED_NOT_SET;
        return 0;
    }
    auto it = hardware_speed.find(e->loc.text);
    if (get_op != GET_OP_OPER || it == hardware_speed.end())
        return CSL_NO_VALUE;
    *value = it->second;
    return 0;
}

int test_set_refresh(element *e, int32_t value, int set_op)
{
    record(e, "setRefresh", value, set_op);
    return 0;
}

// The test interlock: refuses one speed with a text, spreads another (or
// a restore of the default) to port 1 of the module, leaves everything
// else to the generic path.
int test_adjust(element *e, csldb *db, csl_entry *entry, int set_op)
{
    if (entry->tag != TAG_PORT_SPEED || set_op == SET_OP_SUPPORTED)
        return CSL_NOT_HANDLED;
    if (entry->v.d.i32 == SPEED_REFUSED) {
        sbprintf(&e->msg, "the partner port cannot follow\n");
        return CSL_REFUSED;
    }
    element *partner = get_element_ptr(e, ELEMENT_PORT, 1, 0, 0, entry->tag);
    if (set_op == SET_OP_RESTORE_DEFAULT) {
        csl_remove(partner, db, entry->tag);
        csl_remove(e, db, entry->tag);
        return 0;
    }
    if (entry->v.d.i32 != SPEED_SPREAD || set_op != SET_OP_COMMIT)
        return CSL_NOT_HANDLED;
    csl_insert_int(partner, db, entry->tag, entry->v.d.i32);
    csl_insert(e, db, entry);
    return 0;
}

const PortOps test_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.setSpeed = test_set_speed;
    ops.getSpeed = test_get_speed;
    ops.setRefresh = test_set_refresh;
    return ops;
}();

const ElementOps test_port_elem_ops = [] {
    ElementOps ops = default_port_elem_ops;
    ops.csl_adjust = test_adjust;
    return ops;
}();

location port_loc(int32_t c, int32_t s, int32_t p, int32_t remote = 0)
{
    return loc_of(TABLE_PORT, c, s, p, remote);
}

// A stored value of an integer tag, or -999 when none.
int32_t stored(const location &loc, uint32_t tag)
{
    const csl_entry *ent = csl_get_entry(&loc, tag);
    return ent ? ent->v.d.i32 : -999;
}

class Store : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        ro_tree = tree;
        csl_init();
        init_writeq();
        calls.clear();
        hardware_speed.clear();
        jumpers_broken = false;
        refused_op = -1;
        testlog::clear();
        chassis1 = add(nullptr, ELEMENT_CHASSIS, 1, 20);
        to_chassis(chassis1)->row = lookup_chassis(1, 0);
        to_chassis(chassis1)->chassis_ops = &default_sbt_chassis_ops;
        slot13 = add(chassis1, ELEMENT_SLOT, 3, 2);
        to_slot(slot13)->row = lookup_slot(457, 0);
        to_slot(slot13)->slot_ops = &default_slot_ops;
        for (int32_t id = 1; id <= 2; id++) {
            element *p = add(slot13, ELEMENT_PORT, id, 0);
            p->ops = &test_port_elem_ops;
            to_port(p)->port_ops = &test_port_ops;
            ports[id] = p;
        }
    }

    void TearDown() override
    {
        sbfree(&message);
        fini_writeq();
        csl_fini();
        ro_tree = nullptr;
        TreeTest::TearDown();
    }

    // Runs the queued jobs and answers what the members saw meanwhile.
    std::vector<std::string> run_jobs()
    {
        calls.clear();
        process_writeq();
        return calls;
    }

    element *chassis1 = nullptr;
    element *slot13 = nullptr;
    element *ports[3] = {};
    sbuf message;
};

// ---- the map --------------------------------------------------------------------------

TEST_F(Store, TheMapResolvesEachTagToItsTableAndMember)
{
    element *port = ports[2];
    EXPECT_EQ(test_set_speed, get_set_op(port, TAG_PORT_SPEED).fn.set_int);
    EXPECT_EQ(test_get_speed, get_get_op(port, TAG_PORT_SPEED).fn.get_int);
    struct {
        const char *name;
        uint32_t tag;
        element *e;
        csl_member get, set;
    } cases[] = {
        {"chassis name", 200, chassis1, chassis1->ops->getName, chassis1->ops->setName},
        {"slot name", 229, slot13, slot13->ops->getName, slot13->ops->setName},
        {"port name", 285, port, port->ops->getName, port->ops->setName},
        {"chassis cross-connect", 209, chassis1, to_chassis(chassis1)->chassis_ops->getCrossConnect,
         to_chassis(chassis1)->chassis_ops->setCrossConnect},
        {"slot cross-connect", 243, slot13, to_slot(slot13)->slot_ops->getCrossConnect,
         to_slot(slot13)->slot_ops->setCrossConnect},
        {"port cross-connect", 347, port, to_port(port)->port_ops->getCrossConnect,
         to_port(port)->port_ops->setCrossConnect},
        {"no-operation tag", TAG_SYS_NAME, port, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        csl_member get = get_get_op(c.e, c.tag), set = get_set_op(c.e, c.tag);
        EXPECT_EQ(c.get.shape, get.shape);
        EXPECT_EQ(c.set.shape, set.shape);
        EXPECT_EQ(c.get.fn.get_int, get.fn.get_int);  // same word whatever the shape
        EXPECT_EQ(c.set.fn.set_int, set.fn.set_int);
    }
}

TEST(TagMap, TheInfoTableNamesEachTagsShims)
{
    ASSERT_NE(nullptr, csl_lookup_info_entry(1110));
    EXPECT_EQ(tqsSyslogServerAddressShimSet, csl_lookup_info_entry(1110)->set);
    EXPECT_EQ(nullptr, csl_lookup_info_entry(1111));
    EXPECT_EQ(nullptr, csl_lookup_info_entry(1112));
    EXPECT_EQ(nullptr, csl_lookup_info_entry(metamib_tag(1, 1)));
    EXPECT_NE(nullptr, csl_lookup_info_entry(100)->set);
    EXPECT_NE(nullptr, csl_lookup_info_entry(100)->get);
    EXPECT_EQ(nullptr, csl_lookup_info_entry(3)->set);
    EXPECT_EQ(sysUpTimeShimGet, csl_lookup_info_entry(3)->get);

    int sets = 0, gets = 0, both = 0;
    for (uint32_t tag = 0; tag < CSL_INFO_ENTRIES; tag++) {
        const csl_info_entry *e = csl_lookup_info_entry(tag);
        sets += e->set != nullptr;
        gets += e->get != nullptr;
        both += e->set && e->get;
    }
    EXPECT_EQ(41, sets);
    EXPECT_EQ(50, gets);
    EXPECT_EQ(4, both);
}

// The map and the schema's settable flag must name the same tags.
TEST(TagMap, MemberAndNoOperationTagsAreExactlyTheSettableLeaves)
{
    int members = 0, noops = 0;
    for (uint32_t tag = 1; tag <= CSL_TAG_MAX; tag++) {
        const oid_entry *leaf = oidtree_csl(tag);
        bool settable = leaf && (leaf->leaf.flags & LEAF_CONFIGURABLE);
        csl_map_kind kind = csl_tag_kind(tag);
        EXPECT_EQ(settable, kind != CSL_MAP_UNMAPPED) << tag;
        members += kind >= CSL_MAP_ELEMENT;
        noops += kind == CSL_MAP_NOOP;
    }
    EXPECT_EQ(168, members);
    EXPECT_EQ(174, noops);
    EXPECT_EQ(CSL_MAP_UNMAPPED, csl_tag_kind(0));
    EXPECT_EQ(CSL_MAP_UNMAPPED, csl_tag_kind(1113));
}

TEST_F(Store, BrokenInvariantsOfTheMapStopTheDaemon)
{
    element *port = ports[2];
    EXPECT_DEATH(get_get_op(port, TAG_PORT_RX_ACTIVITY), "get_get_op: unknown tag 274 'tqsTorvPortRxActivity'(.|\n)*BUG");
    EXPECT_DEATH(get_set_op(port, 0), "Assertion failed.*: tag");
    EXPECT_DEATH(get_set_op(slot13, TAG_PORT_SPEED), "elem->type == type");
    PortOps holed = test_port_ops;
    holed.getSpeed = nullptr;
    to_port(port)->port_ops = &holed;
    EXPECT_DEATH(get_get_op(port, TAG_PORT_SPEED), "get_const_port\\(obj\\)->ops->getSpeed");
    to_port(port)->port_ops = &test_port_ops;
}

TEST_F(Store, TrapCapabilitiesComeFromTheElementOrTheKindsDefaults)
{
    constexpr uint32_t TAG_TRAPS_CAPS = 895;
    row_octets256 &caps = ports[2]->trapif.tqsTrapIfTrapsCaps;
    caps.max_len = sizeof caps.data;
    caps.cur_len = 2;
    caps.data[0] = 0xa5;
    caps.data[1] = 0x5a;
    MIB_OctetString *os = MIB_Array_malloc(256);
    location p2 = port_loc(1, 3, 2), absent = port_loc(1, 4, 1);  // a port of an empty slot
    ASSERT_EQ(0, csl_octet_string_get(&p2, TAG_TRAPS_CAPS, os, GET_OP_OPER));
    ASSERT_EQ(2u, os->cur_len);
    EXPECT_EQ(0xa5, os->data[0]);
    EXPECT_EQ(0x5a, os->data[1]);

    EXPECT_EQ(CSL_NO_VALUE, csl_octet_string_get(&absent, TAG_TRAPS_CAPS, os, GET_OP_OPER));
    ASSERT_EQ(0, csl_octet_string_get(&absent, TAG_TRAPS_CAPS, os, GET_OP_ADMIN));
    MIB_OctetString *defaults = MIB_Array_malloc(256);
    memset(defaults->data, 0, defaults->max_len);
    init_trap_cfg(TABLE_PORT, defaults);
    EXPECT_LT(0u, os->cur_len);
    ASSERT_EQ(defaults->cur_len, os->cur_len);
    EXPECT_EQ(0, memcmp(defaults->data, os->data, os->cur_len));
    free(defaults);

    // Was: a port past its module's ports read the kind's defaults.
    constexpr uint32_t TAG_TRAPS_SELECT = 896;
    location past = port_loc(1, 3, 200);
    for (uint32_t tag : {TAG_TRAPS_CAPS, TAG_TRAPS_SELECT})
        for (int op : {GET_OP_ADMIN, GET_OP_OPER}) {
            SCOPED_TRACE(std::to_string(tag) + " " + std::to_string(op));
            EXPECT_NE(0, csl_octet_string_get(&past, tag, os, op));
        }
    free(os);
}

// ---- sets and gets -----------------------------------------------------------------------

TEST_F(Store, ACommitOnAnEmptySlotIsStoredAndQueuesNothing)
{
    location slot14 = loc_of(TABLE_SLOT, 1, 4, 0);
    EXPECT_EQ(0, csl_integer_set(&slot14, TAG_SLOT_HOMING, 3, SET_OP_COMMIT, &message));
    EXPECT_EQ(3, stored(slot14, TAG_SLOT_HOMING));
    EXPECT_TRUE(run_jobs().empty());
}

// A text an earlier request left in the element's buffer (a refused
// loader command asked under the read lock) is never served with the next.
TEST_F(Store, AnAnswerHoldsItsOwnRequestsTextOnly)
{
    location p = port_loc(1, 3, 2);
    sbprintf(&ports[2]->msg, "Slot is loading, ignored swap-primary command.\n");
    EXPECT_EQ(CSL_REFUSED, csl_integer_set(&p, TAG_PORT_SPEED, SPEED_REFUSED, SET_OP_COMMIT, &message));
    EXPECT_EQ("1.3.2: setting tqsTorvPortSpeed failed: the partner port cannot follow\n",
              std::string(message.buf ? message.buf : ""));
    sbfree(&message);
    sbprintf(&ports[2]->msg, "left over\n");
    EXPECT_EQ(0, csl_integer_set(&p, TAG_PORT_SPEED, SPEED_10M, SET_OP_COMMIT, &message));
    EXPECT_EQ(nullptr, message.buf);
    EXPECT_EQ(0u, ports[2]->msg.len);
}

// An action (a load, a refresh) is kept nowhere: at an empty position
// nothing would carry it out, so it is refused rather than answered done.
TEST_F(Store, AnActionWhereNoModuleIsIsRefused)
{
    const uint32_t slot_load = find_csl_from_name("tqsTorvSlotFirmwareLoad");
    location slot14 = loc_of(TABLE_SLOT, 1, 4, 0);
    location port141 = port_loc(1, 4, 1);
    for (int op : {SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_COMMIT}) {
        SCOPED_TRACE(op);
        sbfree(&message);
        EXPECT_EQ(CSL_REFUSED, csl_integer_set(&port141, TAG_PORT_REFRESH, 2, op, &message));
        MIB_OctetString *file = MIB_Array_malloc(4);
        file->cur_len = 4;
        memcpy(file->data, "\0\0\0\2", 4);
        EXPECT_EQ(CSL_REFUSED, csl_octet_string_set(&slot14, slot_load, file, op, &message));
        free(file);
        if (op != SET_OP_SUPPORTED) {
            EXPECT_NE(std::string::npos, std::string(message.buf ? message.buf : "")
                                             .find("1.4: no module here carries out tqsTorvSlotFirmwareLoad"));
        }
    }
    EXPECT_TRUE(csl_db->list.next == &csl_db->list);
    EXPECT_TRUE(run_jobs().empty());
    // The same action at a plugged port is carried out.
    location p = port_loc(1, 3, 2);
    EXPECT_EQ(0, csl_integer_set(&p, TAG_PORT_REFRESH, 2, SET_OP_COMMIT, &message));
    EXPECT_FALSE(run_jobs().empty());
}

TEST_F(Store, ACommitOnAPortCachesAtOnceAndQueuesTheHardwareWrite)
{
    location p = port_loc(1, 3, 2);
    EXPECT_EQ(0, csl_integer_set(&p, TAG_PORT_SPEED, SPEED_10M, SET_OP_COMMIT, &message));
    // Asked at SUPPORTED and CHECK, then cached.
    EXPECT_EQ((std::vector<std::string>{"1.3.2 setSpeed 2 0", "1.3.2 setSpeed 2 1", "1.3.2 setSpeed 2 2"}), calls);
    EXPECT_EQ(SPEED_10M, stored(p, TAG_PORT_SPEED));
    EXPECT_EQ(std::vector<std::string>{"1.3.2 setSpeed 2 3"}, run_jobs());

    // A leaf that is not stored is applied and kept nowhere.
    EXPECT_EQ(0, csl_integer_set(&p, TAG_PORT_REFRESH, 3, SET_OP_COMMIT, &message));
    EXPECT_EQ(-999, stored(p, TAG_PORT_REFRESH));
    EXPECT_EQ(std::vector<std::string>{"1.3.2 setRefresh 3 3"}, run_jobs());

    // A job whose element went away is dropped with its warning.
    EXPECT_EQ(0, csl_integer_set(&p, TAG_PORT_SPEED, SPEED_100M, SET_OP_COMMIT, &message));
    poller_tree = nullptr;
    EXPECT_TRUE(run_jobs().empty());
    poller_tree = tree;
    EXPECT_TRUE(testlog::contains("WARNING: no element at 1.3.2 while processing CSL set request for tqsTorvPortSpeed(273)"));
}

// A COMMIT once stored and queued what the member refused (the refusal came
// only from the cache call): now nothing is stored, queued or sent.
TEST_F(Store, ACommitTheMemberRefusesAtSupportedOrCheckLeavesNoTrace)
{
    location p = port_loc(1, 3, 2), empty_slot_port = port_loc(1, 3, 1);
    ASSERT_EQ(0, csl_integer_set(&p, TAG_PORT_SPEED, SPEED_10M, SET_OP_COMMIT, &message));
    run_jobs();
    sbfree(&message);
    const struct {
        const char *name;
        location loc;
        int refused_op;
        int32_t kept;  // the stored value afterwards
    } cases[] = {
        {"refused at SUPPORTED", p, SET_OP_SUPPORTED, SPEED_10M},
        {"refused at CHECK", p, SET_OP_CHECK, SPEED_10M},
        {"refused where nothing was stored", empty_slot_port, SET_OP_CHECK, -999},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        refused_op = c.refused_op;
        EXPECT_EQ(CSL_REFUSED, csl_integer_set(&c.loc, TAG_PORT_SPEED, SPEED_100M, SET_OP_COMMIT, &message));
        ASSERT_NE(nullptr, message.buf);
        EXPECT_NE(nullptr, strstr(message.buf, "setting tqsTorvPortSpeed failed"));
        EXPECT_EQ(c.kept, stored(c.loc, TAG_PORT_SPEED));
        EXPECT_TRUE(run_jobs().empty());
        sbfree(&message);
    }
    EXPECT_EQ(nullptr, csl_find_loc(&empty_slot_port));
}

TEST_F(Store, AnIfIndexRowActsOnItsPortAndAnInvalidValueIsRefused)
{
    uint32_t table = oid_row_table(oidtree_csl(TAG_PRBS_GEN_PATTERN));
    location row;
    loc_init(&row, table);
    row.idx[0] = 1002003;
    loc_s_update(&row);
    EXPECT_EQ(0, csl_integer_set(&row, TAG_PRBS_GEN_PATTERN, 7, SET_OP_COMMIT, &message));
    EXPECT_EQ(7, stored(port_loc(10, 2, 3, 1), TAG_PRBS_GEN_PATTERN));
    EXPECT_TRUE(testlog::contains("csl_set(tqsPrbsGenPatternIndex): converted IfIndex 1002003 to"));
    int32_t v = 0;
    EXPECT_EQ(0, csl_integer_get(&row, TAG_PRBS_GEN_PATTERN, &v, GET_OP_ADMIN));  // read where it was set
    EXPECT_EQ(7, v);

    EXPECT_EQ(CSL_REFUSED, csl_integer_set(&row, TAG_PRBS_GEN_PATTERN, 99, SET_OP_COMMIT, &message));
    ASSERT_NE(nullptr, message.buf);
    EXPECT_NE(nullptr, strstr(message.buf, ": Prbs Gen Pattern Index: invalid value '99'"));
    EXPECT_EQ(7, stored(port_loc(10, 2, 3, 1), TAG_PRBS_GEN_PATTERN));
    sbfree(&message);
}

TEST_F(Store, DefaultsAndTheRestoreOfALeafWithoutOne)
{
    int32_t v = 0;
    location p = port_loc(1, 3, 2);
    EXPECT_EQ(0, csl_integer_get(&p, TAG_PORT_SPEED, &v, GET_OP_ADMIN));
    EXPECT_EQ(SPEED_DEFAULT, v);  // the driver's default
    EXPECT_EQ(0, csl_integer_get(&p, TAG_PORT_SPEED, &v, GET_OP_OPER));
    EXPECT_EQ(SPEED_DEFAULT, v);  // nothing in the hardware yet

    // Jumpers that answer "not set" are a broken driver; the default comes from the driver.
    jumpers_broken = true;
    EXPECT_EQ(0, csl_integer_get(&p, TAG_PORT_SPEED, &v, GET_OP_DEFAULT));
    EXPECT_EQ(SPEED_DEFAULT, v);
    EXPECT_TRUE(testlog::contains("broken tqsTorvPortSpeed driver (see bug 3460)"));

    // Where defaults come from is a system setting with its own hook.
    EXPECT_EQ(0, csl_integer_set(&system_location, TAG_SYS_DEFAULTS_FROM, CSL_DEFAULTS_FROM_MANAGEMENT,
                                 SET_OP_COMMIT, &message));
    EXPECT_EQ(CSL_DEFAULTS_FROM_MANAGEMENT, csl_defaults_from);
    testlog::clear();
    EXPECT_EQ(0, csl_integer_get(&p, TAG_PORT_SPEED, &v, GET_OP_DEFAULT));
    EXPECT_FALSE(testlog::contains("broken"));

    // A leaf without a default is taken only at its own location: at a
    // port it is refused and nothing is stored.
    EXPECT_EQ(CSL_REFUSED, csl_integer_set(&p, TAG_SYS_IP_ADDR, 0x0a000001, SET_OP_COMMIT, &message));
    EXPECT_EQ(-999, stored(p, TAG_SYS_IP_ADDR));
    const location sys = system_location;
    EXPECT_EQ(-999, stored(sys, TAG_SYS_TFTP_HOST));
    EXPECT_EQ(0, csl_integer_set(&sys, TAG_SYS_TFTP_HOST, 0x0a000001, SET_OP_COMMIT, &message));
    EXPECT_EQ(0, csl_integer_get(&sys, TAG_SYS_TFTP_HOST, &v, GET_OP_ADMIN));
    EXPECT_EQ(0x0a000001, v);
    EXPECT_EQ(0, csl_integer_set(&sys, TAG_SYS_TFTP_HOST, 0, SET_OP_RESTORE_DEFAULT, &message));
    EXPECT_EQ(-999, stored(sys, TAG_SYS_TFTP_HOST));
    EXPECT_TRUE(run_jobs().empty());
}

TEST_F(Store, ARowLivesFromItsStatusToItsDeleteValue)
{
    location row;
    loc_init(&row, oid_row_table(oidtree_csl(TAG_AAA_SERVER_STATUS)));
    row.idx[0] = 1;
    loc_s_update(&row);
    double cookie = get_event_queue_current_cookie();
    EXPECT_EQ(0, csl_integer_set(&row, TAG_AAA_SERVER_PORT, 1645, SET_OP_COMMIT, &message));
    EXPECT_EQ(1645, stored(row, TAG_AAA_SERVER_PORT));
    EXPECT_EQ(cookie, get_event_queue_current_cookie());  // a column: no event

    EXPECT_EQ(0, csl_integer_set(&row, TAG_AAA_SERVER_STATUS, 2, SET_OP_COMMIT, &message));
    EXPECT_EQ(cookie + 1, get_event_queue_current_cookie());
    EXPECT_NE(nullptr, csl_find_loc(&row));

    EXPECT_EQ(0, csl_integer_set(&row, TAG_AAA_SERVER_STATUS, 1, SET_OP_COMMIT, &message));
    EXPECT_EQ(cookie + 2, get_event_queue_current_cookie());
    EXPECT_EQ(nullptr, csl_find_loc(&row));  // the whole row went
}

TEST_F(Store, TheInterlockRefusesWithItsTextOrAdjustsThePartnerPort)
{
    location p1 = port_loc(1, 3, 1), p2 = port_loc(1, 3, 2);
    EXPECT_EQ(CSL_REFUSED, csl_integer_set(&p2, TAG_PORT_SPEED, SPEED_REFUSED, SET_OP_COMMIT, &message));
    ASSERT_NE(nullptr, message.buf);
    EXPECT_STREQ("1.3.2: setting tqsTorvPortSpeed failed: the partner port cannot follow\n", message.buf);
    EXPECT_EQ(-999, stored(p2, TAG_PORT_SPEED));
    EXPECT_EQ(0, ports[2]->msg.len);
    sbfree(&message);

    EXPECT_EQ(0, csl_integer_set(&p2, TAG_PORT_SPEED, SPEED_SPREAD, SET_OP_COMMIT, &message));
    EXPECT_EQ(SPEED_SPREAD, stored(p1, TAG_PORT_SPEED));
    EXPECT_EQ(SPEED_SPREAD, stored(p2, TAG_PORT_SPEED));
    EXPECT_EQ(1, testlog::count("Auto-adjusted"));
    EXPECT_TRUE(testlog::contains("1.3.1: Auto-adjusted tqsTorvPortSpeed -> spd Gigabit Ok"));
    EXPECT_EQ(0u, csl_get_entry(&p1, TAG_PORT_SPEED)->flags);
    EXPECT_EQ((std::vector<std::string>{"1.3.1 setSpeed 4 3", "1.3.2 setSpeed 4 3"}), run_jobs());
    sbfree(&message);
}

// Operation codes, selectors, tags and locations reach the store from
// clients: each is refused with its code and the daemon goes on.
TEST_F(Store, WhatNoClientMayAskIsRefused)
{
    location p = port_loc(1, 3, 2);
    struct {
        const char *name;
        location loc;
        uint32_t tag;
        int set_op;
        int expected;
    } sets[] = {
        {"the cache operation", p, TAG_PORT_SPEED, SET_OP_CACHE, CSL_BAD_ARGUMENT},
        {"operation 5", p, TAG_PORT_SPEED, 5, CSL_BAD_ARGUMENT},
        {"operation -1", p, TAG_PORT_SPEED, -1, CSL_BAD_ARGUMENT},
        {"tag 0", p, 0, SET_OP_COMMIT, CSL_BAD_ARGUMENT},
        {"tag 1113", p, 1113, SET_OP_COMMIT, CSL_BAD_ARGUMENT},
        {"a read-only tag at a port", p, TAG_PORT_RX_ACTIVITY, SET_OP_COMMIT, CSL_REFUSED},
        {"a port tag at a slot", loc_of(TABLE_SLOT, 1, 3, 0), TAG_PORT_SPEED, SET_OP_COMMIT, CSL_REFUSED},
        {"slot 1.150", loc_of(TABLE_SLOT, 1, 150, 0), TAG_SLOT_HOMING, SET_OP_COMMIT, CSL_BAD_LOCATION},
        {"port 1.3.0", loc_of(TABLE_PORT, 1, 3, 0), TAG_PORT_SPEED, SET_OP_COMMIT, CSL_BAD_LOCATION},
        {"remote 7", loc_of(TABLE_SLOT, 1, 3, 0, 7), TAG_SLOT_HOMING, SET_OP_COMMIT, CSL_BAD_LOCATION},
        {"an ifIndex without a chassis", [] {
             location row;
             loc_init(&row, oid_row_table(oidtree_csl(TAG_PRBS_GEN_PATTERN)));
             row.idx[0] = 2003;
             loc_s_update(&row);
             return row;
         }(), TAG_PRBS_GEN_PATTERN, SET_OP_COMMIT, CSL_BAD_LOCATION},
    };
    for (const auto &c : sets) {
        SCOPED_TRACE(c.name);
        csl_entry ent = {};
        ent.tag = c.tag;
        ent.v.ops = &oid_int32_ops;
        ent.v.d.i32 = SPEED_10M;
        EXPECT_EQ(c.expected, csl_hl_setting(&c.loc, &ent, c.set_op, &message));
    }
    EXPECT_EQ(nullptr, csl_db->list.next == &csl_db->list ? nullptr : csl_db->list.next);  // nothing stored
    EXPECT_TRUE(calls.empty());

    int32_t v = -7;
    EXPECT_EQ(-1, csl_integer_get(&p, TAG_PORT_SPEED, &v, GET_OP_JUMPER));
    EXPECT_EQ(-1, csl_integer_get(&p, TAG_PORT_SPEED, &v, 4));
    EXPECT_EQ(-7, v);
    // Gets of tags the element does not serve answer without a member.
    testlog::clear();
    EXPECT_EQ(0, csl_integer_get(&p, TAG_PORT_RX_ACTIVITY, &v, GET_OP_OPER));
    EXPECT_TRUE(testlog::contains("(get)setting 3 274 not compatable with device"));
    location slot = loc_of(TABLE_SLOT, 1, 3, 0);
    EXPECT_EQ(0, csl_integer_get(&slot, TAG_PORT_SPEED, &v, GET_OP_ADMIN));
}

// Was: the defaults picked up for a module that came back ask whether each
// setting fits its location, before the published tree shows the module's
// ports: some 90 "no such location" warnings a port, enough to push audit
// lines out of the event ring.  A probe is refused without a line; a
// request still says why.
TEST_F(Store, AProbeOfALocationNotPublishedYetSaysNothing)
{
    const location absent = loc_of(TABLE_SLOT, 1, 150, 0);
    csl_entry ent = {};
    ent.tag = TAG_SLOT_HOMING;
    ent.v.ops = &oid_int32_ops;
    ent.v.d.i32 = 2;  // homing on
    testlog::clear();
    EXPECT_EQ(CSL_BAD_LOCATION, csl_hl_setting(&absent, &ent, SET_OP_SUPPORTED, nullptr));
    EXPECT_EQ(0, testlog::count("no such location"));
    EXPECT_EQ(CSL_BAD_LOCATION, csl_hl_setting(&absent, &ent, SET_OP_COMMIT, &message));
    EXPECT_EQ(1, testlog::count("no such location"));
}

// ---- the schema's gate ------------------------------------------------------------------

// A word its index column takes: its range's lowest, an enumeration's first
// value, a port's ifIndex, or 1.
uint32_t word_inside(const oid_entry *col)
{
    if (col->range)
        return col->range[0].u32 ? col->range[0].u32 : (col->leaf.type == TYPE_IfIndex ? 103002u : 1u);
    if (col->leaf.type == TYPE_Enum)
        for (uint32_t v = 1; v < col->leaf.enum_count; v++)
            if (col->leaf.enums[v].name)
                return v;
    return 1;
}

// A row of the table every index word of which its column takes.
location row_inside(uint32_t table)
{
    if (table == TABLE_SYS)
        return system_location;
    if (table == TABLE_CHASSIS || table == TABLE_SLOT || table == TABLE_PORT)
        return loc_of(table, 1, table == TABLE_CHASSIS ? 0 : 3, table == TABLE_PORT ? 2 : 0);
    location row;
    loc_init(&row, table);
    const oid_entry *t = oidtree_table(table);
    if (!t)
        return row;
    if (oid_table_index_words_numbers(t))
        for (int i = 0; oid_table_index(t->table)[i] && i < row.nidx; i++)
            row.idx[i] = word_inside(oid_table_index(t->table)[i]);
    else
        memcpy(row.idx, "row", 4);
    loc_s_update(&row);
    return row;
}

std::string text_of(const sbuf &sb)
{
    return sb.buf ? sb.buf : "";
}

bool nothing_stored()
{
    return csl_db->list.next == &csl_db->list;
}

TEST(Schema, EveryTableNamesTheColumnsOfItsIndexWords)
{
    for (uint32_t table = 3; table < NTABLES; table++) {
        const oid_entry *t = oidtree_table(table);
        if (!t)
            continue;
        SCOPED_TRACE(t->name);
        ASSERT_NE(nullptr, oid_table_index(t->table));
        ASSERT_NE(nullptr, oid_table_index(t->table)[0]);
        uint32_t n = 0;
        while (oid_table_index(t->table)[n])
            n++;
        if (oid_table_index_words_numbers(t)) {
            EXPECT_EQ(t->nidx, n);
        }
        for (uint32_t i = 0; i < n; i++)
            EXPECT_NE(0u, oid_table_index(t->table)[i]->leaf.tag);
    }
}

TEST_F(Store, NoClientSetsAColumnTheSchemaDoesNotLetItSet)
{
    int read_only = 0;
    for (uint32_t tag = 1; tag <= CSL_TAG_MAX; tag++) {
        const oid_entry *leaf = oidtree_csl(tag);
        if (!leaf || (leaf->leaf.flags & LEAF_CONFIGURABLE))
            continue;
        read_only++;
        uint32_t table = oid_row_table(leaf);
        location loc = row_inside(table ? table : TABLE_SYS);
        SCOPED_TRACE(std::string(leaf->name) + " at " + loc.text);
        for (int op : {SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_COMMIT, SET_OP_RESTORE_DEFAULT}) {
            csl_entry ent;
            csl_entry_init_value(&ent, tag);
            sbfree(&message);
            EXPECT_EQ(CSL_REFUSED, csl_hl_setting(&loc, &ent, op, &message)) << op;
            if (op != SET_OP_SUPPORTED) {
                EXPECT_EQ(std::string(loc.text) + ": " + leaf->name + " is read-only\n", text_of(message));
            }
            csl_entry_destroy(&ent);
        }
        ASSERT_TRUE(nothing_stored());
    }
    EXPECT_GT(read_only, 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(run_jobs().empty());
}

TEST_F(Store, NoClientSetsARowPastTheRangeOfAnIndexWord)
{
    int rows = 0;
    for (uint32_t table = 3; table < NTABLES; table++) {
        const oid_entry *t = oidtree_table(table);
        if (!t || !oid_table_index_words_numbers(t) || table == TABLE_CHASSIS || table == TABLE_SLOT || table == TABLE_PORT)
            continue;
        // Any column a client sets in the table's rows; a table of the
        // system's own rows has none, and the gate refuses it whole.
        const oid_entry *column = nullptr;
        for (const oid_entry *const *it = t->items; *it && !column; it++)
            if (((*it)->leaf.flags & LEAF_CONFIGURABLE) && oid_row_table(*it) == table)
                column = *it;
        if (!column)
            continue;
        for (int i = 0; oid_table_index(t->table)[i]; i++) {
            const oid_entry *col = oid_table_index(t->table)[i];
            uint32_t past;
            if (col->range && col->range[1].u32 < UINT32_MAX && col->range[1].u32 != INT32_MAX)
                past = col->range[1].u32 + 1;
            else if (col->leaf.type == TYPE_Enum)
                past = col->leaf.enum_count;
            else
                continue;
            location row = row_inside(table);
            row.idx[i] = past;
            loc_s_update(&row);
            SCOPED_TRACE(std::string(column->name) + " at " + row.text);
            rows++;
            for (int op : {SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_COMMIT}) {
                csl_entry ent;
                csl_entry_init_value(&ent, column->leaf.tag);
                sbfree(&message);
                // An element's word may be refused first as naming no element.
                EXPECT_NE(0, csl_hl_setting(&row, &ent, op, &message)) << op;
                if (op != SET_OP_SUPPORTED) {
                    EXPECT_NE("", text_of(message)) << op;
                }
                csl_entry_destroy(&ent);
            }
            ASSERT_TRUE(nothing_stored());
        }
    }
    EXPECT_GT(rows, 10);
    EXPECT_TRUE(run_jobs().empty());

    // A row of a word that names no element says which column refuses it.
    location flow = row_inside(29);
    flow.idx[2] = 5000;
    loc_s_update(&flow);
    sbfree(&message);
    csl_entry ent;
    csl_entry_init_value(&ent, oid_table_index(29)[0]->leaf.tag + 6);  // tqsEnskFlowCfgIRAdmin
    EXPECT_EQ(CSL_BAD_LOCATION, csl_hl_setting(&flow, &ent, SET_OP_COMMIT, &message));
    csl_entry_destroy(&ent);
    EXPECT_NE(std::string::npos, text_of(message).find("index 5000 is outside tqsEnskFlowCfgVid")) << text_of(message);
    EXPECT_TRUE(nothing_stored());

    // Inside the range the same row is taken.
    location vid = row_inside(30);
    vid.idx[0] = 1;
    vid.idx[1] = 3;
    vid.idx[2] = 4095;
    loc_s_update(&vid);
    EXPECT_TRUE(csl_row_index_in_range(&vid, nullptr, nullptr));
    vid.idx[2] = 4096;
    EXPECT_FALSE(csl_row_index_in_range(&vid, nullptr, nullptr));
}

// ---- interlock support --------------------------------------------------------------------

TEST_F(Store, StagedInsertsAndRemovalsAreFlushedAndReported)
{
    location p1 = port_loc(1, 3, 1), p2 = port_loc(1, 3, 2);
    element *port1 = ports[1];
    ASSERT_EQ(0, csl_integer_set(&p1, TAG_PORT_SPEED, SPEED_10M, SET_OP_COMMIT, &message));
    run_jobs();

    // An equal value stays unmarked: nothing to flush.
    EXPECT_EQ(0, csl_insert_int(port1, nullptr, TAG_PORT_SPEED, SPEED_10M));
    EXPECT_EQ(0u, csl_get_entry(&p1, TAG_PORT_SPEED)->flags);

    // A removal flushed by the next handled request applies the default.
    csl_remove(port1, nullptr, TAG_PORT_SPEED);
    EXPECT_EQ(CSL_ENTRY_CHANGED | CSL_ENTRY_TO_DEFAULT, csl_get_entry(&p1, TAG_PORT_SPEED)->flags);
    testlog::clear();
    EXPECT_EQ(0, csl_integer_set(&p2, TAG_PORT_SPEED, SPEED_SPREAD, SET_OP_COMMIT, &message));
    EXPECT_TRUE(testlog::contains("1.3.1: Auto-adjusted tqsTorvPortSpeed -> spd Gigabit Ok"));
    sbfree(&message);

    csl_remove(port1, nullptr, TAG_PORT_SPEED);
    testlog::clear();
    EXPECT_EQ(0, csl_integer_set(&p2, TAG_PORT_SPEED, SPEED_SPREAD, SET_OP_RESTORE_DEFAULT, &message));
    EXPECT_EQ(1, testlog::count("Auto-adjusted"));
    EXPECT_TRUE(testlog::contains("1.3.1: Auto-adjusted tqsTorvPortSpeed -> removed Ok"));
    EXPECT_EQ(-999, stored(p2, TAG_PORT_SPEED));
    EXPECT_EQ(-999, stored(p1, TAG_PORT_SPEED));
    calls.clear();
    process_writeq();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "1.3.1 setSpeed 3 3"));  // the default
    sbfree(&message);
}

TEST_F(Store, RelatedElementsAndValues)
{
    EXPECT_EQ(ports[1], get_element_ptr(ports[2], ELEMENT_PORT, 1, 0, 0, TAG_PORT_SPEED));
    EXPECT_EQ(slot13, get_element_ptr(ports[2], ELEMENT_SLOT, 0, 0, 0, TAG_PORT_SPEED));
    EXPECT_EQ(ports[1], get_element_ptr(slot13, ELEMENT_PORT, 0, 0, 0, TAG_PORT_SPEED));
    EXPECT_EQ(nullptr, get_element_ptr(ports[2], ELEMENT_PORT, 1, 1, 0, TAG_PORT_SPEED));  // no remote module

    // A module managed remotely through port 1.3.1.
    element *remote_chassis = add(nullptr, ELEMENT_CHASSIS, 2, 20, 1);
    element *remote_slot = add(remote_chassis, ELEMENT_SLOT, 1, 2, 1);
    element *remote_port = add(remote_slot, ELEMENT_PORT, 1, 0, 1);
    ports[1]->remote_link = remote_port;
    EXPECT_EQ(remote_port, get_element_ptr(ports[2], ELEMENT_PORT, 1, 1, 0, TAG_PORT_SPEED));

    // Two halves of one module, variants 1 and 2.
    element *half1 = add(chassis1, ELEMENT_SLOT, 5, 2), *half2 = add(chassis1, ELEMENT_SLOT, 6, 2);
    to_slot(half1)->portmap_variant = 1;
    to_slot(half2)->portmap_variant = 2;
    list_add_tail(&half2->phy_siblings, &half1->phy_siblings);
    element *half2_port = add(half2, ELEMENT_PORT, 1, 0);
    element *half1_port = add(half1, ELEMENT_PORT, 1, 0);
    EXPECT_EQ(half2_port, get_element_ptr(half1_port, ELEMENT_PORT, 1, 0, 2, TAG_PORT_SPEED));
    EXPECT_EQ(nullptr, get_element_ptr(half1_port, ELEMENT_PORT, 1, 0, 3, TAG_PORT_SPEED));
    EXPECT_TRUE(testlog::contains("1.5.1: Couldn't find other element "));
    list_del(&half2->phy_siblings);
    ports[1]->remote_link = nullptr;

    // Nothing stored, a default of 3.
    testlog::clear();
    EXPECT_EQ(1, csl_check_int(ports[2], nullptr, TAG_PORT_SPEED, 3, 3, 1, GET_OP_ADMIN));
    EXPECT_TRUE(testlog::contains("Command rejected because 1.3.2: tqsTorvPortSpeed is spd100 Mbps"));
    EXPECT_EQ(0, csl_check_int(ports[2], nullptr, TAG_PORT_SPEED, 4, 5, 1, GET_OP_OPER));
    EXPECT_EQ(SPEED_DEFAULT, csl_get_default_int(ports[2], TAG_PORT_SPEED));
    EXPECT_DEATH(csl_check_int(ports[2], nullptr, TAG_PORT_SPEED, 3, 3, 1, GET_OP_DEFAULT), "BUG");
    EXPECT_DEATH(csl_get_default_int(ports[2], TAG_SYS_IP_ADDR), "!ent");
}

}  // namespace

}  // namespace store_cases
