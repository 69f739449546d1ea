// The configuration methods over real connections: a server on its own
// socket with the group registered, a hand-built tree (chassis 1, slot 1.3
// with ports 1.3.1 and 1.3.2 whose speed member accepts speeds 1-3), users
// and groups in the store, and the event ring read back for audit lines.
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libhearth/hearth.h"
#include "libwirecall/client.h"
#include "libwirecall/server.h"
#include "libwirecall/tests/wctest.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/map/map.h"
#include "sbtd/csl/csl.h"
#include "sbtd/xmlsrv/tests/store_rows.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/csl/writeq.h"
#include "other_user.h"
#include "testclock.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

std::atomic<bool> have_credential{false};

namespace {

constexpr uint32_t TABLE_USER = 39;
constexpr uint32_t TABLE_GROUP = 40;
constexpr uint32_t TABLE_SYS_NVRAM = 4;
constexpr uint32_t TAG_USER_GROUPS = 821;
constexpr uint32_t TAG_USER_PASSWORD = 819;
constexpr uint32_t TAG_USER_CLASS = 820;
constexpr uint32_t TAG_PORTS_READ = 828;
constexpr uint32_t TAG_PORTS_WRITE = 829;
constexpr uint32_t TAG_PORT_SPEED = 273;
constexpr uint32_t TAG_SLOT_NAME = 229;
constexpr uint32_t TAG_SLOT_NV_AREA = 248;
constexpr uint32_t TAG_COUNTERS_STATE = 352;  // transient: never listed
constexpr uint32_t TAG_ZONE_SOURCE = 348;
constexpr uint32_t TAG_NVRAM_BLOCK = 55;      // octet string of 756 / 3 bytes
constexpr int NVRAM_BLOCK_MAX = 252;
constexpr int32_t SPEED_MAX_ACCEPTED = 3;
constexpr uid_t OTHER_UID = 65534;

int test_set_speed(element *, int32_t value, int)
{
    return value >= 1 && value <= SPEED_MAX_ACCEPTED ? 0 : CSL_REFUSED;
}

int test_get_speed(element *, int32_t *value, int get_op)
{
    if (get_op != GET_OP_DEFAULT)
        return CSL_NO_VALUE;
    *value = SPEED_MAX_ACCEPTED;
    return 0;
}

// Every port is open to mapping and takes any source.
int test_get_mapping_type(element *, int32_t *value, int)
{
    *value = 3;
    return 0;
}

int test_set_zone(element *, int32_t, int)
{
    return 0;
}

const PortOps test_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.setSpeed = test_set_speed;
    ops.getSpeed = test_get_speed;
    ops.getMappingType = test_get_mapping_type;
    ops.setZoneIfIndex = test_set_zone;
    return ops;
}();

// An owned RPC value.
struct Val {
    xmlrpc_value *v = nullptr;
    Val() = default;
    explicit Val(xmlrpc_value *x) : v(x) {}
    Val(Val &&o) noexcept : v(o.v) { o.v = nullptr; }
    Val &operator=(Val &&o) noexcept
    {
        std::swap(v, o.v);
        return *this;
    }
    ~Val()
    {
        if (v)
            xmlrpc_DECREF(v);
    }
};

location loc_text(uint32_t table, const char *text)
{
    location l;
    if (table == TABLE_SYS)
        return system_location;
    if (table == TABLE_USER || table == TABLE_GROUP)
        EXPECT_EQ(0, locparse(&l, table, text));
    else
        loc_atoi(&l, text);
    return l;
}

Val lv(const location &l)
{
    Env env;
    return Val(xmlrpc_build_loc(&env.e, &l));
}

// A reply as text: numbers, "quoted texts", b<count> for bytes, [lists];
// "fault: <text>" for a fault and "none" for the empty success reply.
std::string show(const xmlrpc_value *v)
{
    Env env;
    switch (xmlrpc_value_type(v)) {
    case XMLRPC_TYPE_INT: {
        int i = 0;
        xmlrpc_parse_value(&env.e, const_cast<xmlrpc_value *>(v), "i", &i);
        return std::to_string(i);
    }
    case XMLRPC_TYPE_STRING:
        return "\"" + std::string(reinterpret_cast<const char *>(xmlrpc_value_payload(v))) + "\"";
    case XMLRPC_TYPE_BASE64:
        return "b" + std::to_string(xmlrpc_value_length(v));
    case XMLRPC_TYPE_ARRAY: {
        std::string s = "[";
        int n = xmlrpc_array_size(&env.e, v);
        for (int i = 0; i < n; i++)
            s += (i ? ", " : "") + show(xmlrpc_array_get_item(&env.e, v, i));
        return s + "]";
    }
    default:
        return "?";
    }
}

std::string host;

std::string rpc_params(const char *method, xmlrpc_value *params)
{
    Env env;
    Val r(xmlrpc_client_call_params(&env.e, host.c_str(), method, params));
    if (env.e.fault_occurred)
        return std::string("fault: ") + (env.e.fault_string ? env.e.fault_string : "");
    return r.v ? show(r.v) : "none";
}

std::string rpc(const char *method, const char *fmt, ...)
{
    Env env;
    va_list ap;
    va_start(ap, fmt);
    Val params(xmlrpc_build_value_va(&env.e, fmt, ap));
    va_end(ap);
    EXPECT_FALSE(env.e.fault_occurred) << fmt;
    return rpc_params(method, params.v);
}

// Announces a credential on fresh connections; none for an empty app.
void as(const char *app, const char *user)
{
    xmlrpc_client_cleanup();
    if (!*app)
        return;
    Env env;
    xmlrpc_set_credentials(&env.e, "{s:s,s:s,s:i,s:i}", "app", app, "user", user, "via", 1, "remotely_authed", 0);
    ASSERT_FALSE(env.e.fault_occurred);
}

void as_super() { as("cli", "$supr$"); }
void as_alice() { as("cli", "alice"); }

void put_int(const location &where, uint32_t tag, int32_t value)
{
    csl_array *ary = csl_user_find_or_insert(&where);
    ASSERT_NE(ary, nullptr);
    csl_entry ent;
    csl_entry_init(&ent, tag);
    ent.v.d.i32 = value;
    csl_array_insert(ary, &ent);
}

int32_t stored(const char *where, uint32_t tag)
{
    location l = loc_text(TABLE_PORT, where);
    const csl_entry *ent = csl_get_entry(&l, tag);
    return ent ? ent->v.d.i32 : -999;
}

int count_arrays()
{
    int n = 0;
    csl_list_for_each_table(TABLE_ANY, [](csl_array *, void *arg) { ++*static_cast<int *>(arg); }, &n);
    return n;
}

// The audit lines queued since `cookie`.
std::vector<std::string> audits_after(double cookie)
{
    std::vector<std::string> out;
    for (const std::string &m : messages_after(cookie))
        if (m.find(" user ") != std::string::npos || m.find("*unknown app*") != std::string::npos)
            out.push_back(m);
    return out;
}

class CslRpc : public TreeTest {
protected:
    std::thread loop;
    std::optional<WriteqServer> poller;  // runs the writes the requests queue

    // A server of its own per test: its threads end before the store does.
    void start_server()
    {
        static int serial;
        mlog_set_ident("sbtd");
        xmlrpc_client_init();
        xmlrpc_server_init();
        csl_add_methods();
        xmlrpc_server_add_method_w_doc("system.authLoc", systemAuthLoc, nullptr, "is:Vi", "");
        host = "unix://sbtnix-" + std::to_string(getpid()) + "-csl" + std::to_string(++serial);
        Env env;
        xmlrpc_listen_on(&env.e, host.c_str());
        ASSERT_FALSE(env.e.fault_occurred);
        poller.emplace();
        loop = std::thread(xmlrpc_server_run);
    }

    void stop_server()
    {
        xmlrpc_client_cleanup();
        xmlrpc_server_stop();
        if (loop.joinable())
            loop.join();
        xmlrpc_server_fini();
        poller.reset();
    }

    void SetUp() override
    {
        TreeTest::SetUp();
        ro_tree = tree;
        csl_init();
        map_engine_register();
        init_writeq();
        set_dumping_events(0);
        set_debug_messages(0);
        fini_collected_events();
        element *c = add(nullptr, ELEMENT_CHASSIS, 1, 20);
        to_chassis(c)->row = lookup_chassis(1, 0);
        to_chassis(c)->chassis_ops = &default_sbt_chassis_ops;
        element *s = add(c, ELEMENT_SLOT, 3, 2);
        to_slot(s)->row = lookup_slot(457, 0);
        to_slot(s)->slot_ops = &default_slot_ops;
        for (int32_t id = 1; id <= 2; id++)
            to_port(add(s, ELEMENT_PORT, id, 0))->port_ops = &test_port_ops;

        put_text(TABLE_USER, "alice", TAG_USER_GROUPS, "lab");
        put_text(TABLE_GROUP, "lab", TAG_PORTS_WRITE, "1.3.1");
        put_text(TABLE_GROUP, "lab", TAG_PORTS_READ, "1.3.2");
        start = current();
        start_server();
    }

    void TearDown() override
    {
        stop_server();
        fini_collected_events();
        fini_writeq();
        csl_fini();
        ro_tree = nullptr;
        TreeTest::TearDown();
    }

    double start = 0;
};

// Each case runs after the ones before it, as the named caller.
struct Step {
    const char *name;
    const char *caller;  // "alice", "super" or "" (no credential)
    std::string (*call)();
    const char *reply;
    std::vector<std::string> audits;
};

Val at(const char *text) { return lv(loc_text(TABLE_PORT, text)); }

std::string get_int(const char *where, uint32_t tag, int op)
{
    return rpc("system.getInteger", "(Vii)", at(where).v, tag, op);
}

std::string set_int(const char *where, uint32_t tag, int value, int op)
{
    return rpc("system.setInteger", "(Viii)", at(where).v, tag, value, op);
}

// The first row of the NVRAM block table.
location nvram_row()
{
    location l;
    EXPECT_EQ(0, locparse(&l, TABLE_SYS_NVRAM, "1"));
    return l;
}

std::string set_octets(uint32_t tag, int n, const location &where = nvram_row())
{
    std::vector<unsigned char> bytes(static_cast<size_t>(n), 0xa5);
    return rpc("system.setOctetString", "(Vi6i)", lv(where).v, tag, bytes.data(), bytes.size(),
               SET_OP_COMMIT);
}


TEST_F(CslRpc, ValueMethodsCheckRightsCallTheStoreAndAudit)
{
    Step steps[] = {
        {"read a readable port", "alice", [] { return get_int("1.3.2", TAG_PORT_SPEED, GET_OP_DEFAULT); },
         "[0, \"\", 3]", {}},
        {"read denied", "alice", [] { return get_int("1", 221, GET_OP_ADMIN); },
         "[-1, \"Read access denied for user 'alice'\n\", -1]", {}},
        {"a value the store refuses", "alice", [] { return set_int("1.3.1", TAG_PORT_SPEED, 9, SET_OP_COMMIT); },
         "[-1, \"1.3.1: Port Speed: invalid value '9'\"]", {}},
        {"a value the element refuses", "alice",
         [] { return set_int("1.3.1", TAG_PORT_SPEED, 4, SET_OP_COMMIT); },
         "[-1, \"1.3.1: setting tqsTorvPortSpeed failed: not supported or bad value.\n\"]", {}},
        {"check stores nothing", "alice", [] { return set_int("1.3.1", TAG_PORT_SPEED, 2, SET_OP_CHECK); },
         "[0, \"\"]", {}},
        {"commit", "alice", [] { return set_int("1.3.1", TAG_PORT_SPEED, 2, SET_OP_COMMIT); }, "[0, \"\"]",
         {"1.3.1: cli user alice set tqsTorvPortSpeed to spd10Mbps"}},
        {"an enumeration reads as its text", "alice",
         [] { return rpc("system.getString", "(Vii)", at("1.3.1").v, TAG_PORT_SPEED, GET_OP_ADMIN); },
         "[0, \"\", \"spd10Mbps\"]", {}},
        {"a slot's integer at a chassis", "super", [] { return set_int("1", TAG_SLOT_NV_AREA, 1, SET_OP_COMMIT); },
         "[-1, \"1: tqsTorvSlotNVAreaAdmin cannot be set here\n\"]", {}},
        {"a slot's text at a chassis", "super",
         [] { return rpc("system.setString", "(Visii)", at("1").v, TAG_SLOT_NAME, "lab", 3, SET_OP_COMMIT); },
         "[-1, \"1: tqsTorvSlotName cannot be set here\n\"]", {}},
        {"a slot's text at a slot", "super",
         [] { return rpc("system.setString", "(Visii)", at("1.3").v, TAG_SLOT_NAME, "lab", 3, SET_OP_COMMIT); },
         "[0, \"\"]", {"1.3: cli user $supr$ set tqsTorvSlotName to lab"}},
        {"write denied", "alice", [] { return set_int("1.3.2", TAG_PORT_SPEED, 2, SET_OP_COMMIT); },
         "[-1, \"Write access denied for user 'alice'\n\"]", {}},
        {"octets at the limit", "super", [] { return set_octets(TAG_NVRAM_BLOCK, NVRAM_BLOCK_MAX); }, "[0, \"\"]",
         {"1: cli user $supr$ set tqsTorvSysNvramBlock to a5:a5:a5:"}},
        {"octets read back", "super",
         [] {
             return rpc("system.getOctetString", "(Vii)", lv(nvram_row()).v, TAG_NVRAM_BLOCK, GET_OP_ADMIN);
         },
         "[0, \"\", b252]", {}},
        {"one octet too many", "super", [] { return set_octets(TAG_NVRAM_BLOCK, NVRAM_BLOCK_MAX + 1); },
         "[-1, \"tqsTorvSysNvramBlock : length 253 too long (max 252)\n\"]", {}},
        {"octets of a tag without leaf", "super", [] { return set_octets(1200, 4); },
         "[-1, \"Unknown tag 1200.\n\"]", {}},
        {"octets of a tag without leaf read", "super",
         [] { return rpc("system.getOctetString", "(Vii)", lv(system_location).v, 1200, GET_OP_ADMIN); }, "[]",
         {}},
        {"octets denied before the tag is looked at", "alice",
         [] { return set_octets(1200, 4, loc_text(TABLE_PORT, "1.3.2")); },
         "[-1, \"Write access denied for user 'alice'\n\"]", {}},
        {"a secret is audited masked", "super",
         [] {
             return rpc("system.setString", "(Visii)", lv(loc_text(TABLE_USER, "alice")).v, TAG_USER_PASSWORD,
                        "s3cret", 6, SET_OP_COMMIT);
         },
         "[0, \"\"]", {"alice: cli user $supr$ set tqsUserPassword to [password hidden]"}},
        {"the system's own tools read it", "super",
         [] {
             return rpc("system.getString", "(Vii)", lv(loc_text(TABLE_USER, "alice")).v, TAG_USER_PASSWORD,
                        GET_OP_ADMIN);
         },
         "[0, \"\", \"s3cret\"]", {}},
        {"restore denied, audited as the refused attempt it was", "alice",
         [] { return rpc("system.restoreDefaults", "(Vi)", at("1").v, 1); },
         "[-1, \"Write access denied for user 'alice'\n\"]",
         {"1: cli user alice refused to restore 1 and children back to default settings"}},
        {"restore of a permitted port", "alice", [] { return rpc("system.restoreDefaults", "(Vi)", at("1.3.1").v, 0); },
         "[0, \"Restored defaults for 1.3.1.\nRemoved configuration for 1.3.1.\n\"]",
         {"1.3.1: cli user alice restored 1.3.1 back to default settings"}},
        {"table restore of rows at their defaults", "super",
         [] { return rpc("system.restoreTableDefaults", "(Vi)", at("1.3").v, 0); }, "[\"\"]", {}},
        {"exists for anyone", "", [] { return rpc("system.getCslExists", "V", lv(loc_text(TABLE_USER, "alice")).v); },
         "1", {}},
        {"exists: nothing stored", "", [] { return rpc("system.getCslExists", "V", at("1.3.2").v); }, "0", {}},
        {"configure: no element", "super",
         [] { return rpc("system.cslConfigObj", "(Vsi)", at("1.4").v, "QX-1", 2); }, "-92", {}},
        {"configure: another model", "super",
         [] { return rpc("system.cslConfigObj", "(Vsi)", at("1.4").v, "QX-2", 0); }, "-93", {}},
        {"configure: same model, any case", "super",
         [] { return rpc("system.cslConfigObj", "(Vsi)", at("1.3").v, "qx-1", 0); }, "0", {}},
        {"configure denied", "alice", [] { return rpc("system.cslConfigObj", "(Vsi)", at("1.3").v, "x", 0); },
         "-1", {}},
        {"configure asks for the read right only", "alice",
         [] { return rpc("system.cslConfigObj", "(Vsi)", at("1.3.2").v, "", 0); }, "0", {}},
        {"config denied", "alice", [] { return rpc("system.getConfig", "(V)", at("1").v); }, "[]", {}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (strcmp(s.caller, "alice") == 0)
            as_alice();
        else if (strcmp(s.caller, "super") == 0)
            as_super();
        else
            as("", "");
        const double before = current();
        EXPECT_EQ(s.reply, s.call());
        // Each audit line starts with the expected text.
        std::vector<std::string> got = audits_after(before);
        ASSERT_EQ(s.audits.size(), got.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(s.audits[i], got[i].substr(0, s.audits[i].size()));
    }
    EXPECT_EQ(-999, stored("1.3.1", TAG_PORT_SPEED));  // restored
}

// Tags of the user, group and system tables sent with a port's location:
// each is refused with its reason, and nothing is stored or audited, for
// the super user and for a user with write rights on the port alike.
TEST_F(CslRpc, ATagOfAnotherTableIsRefusedAtAPort)
{
    const int arrays = count_arrays();
    const struct {
        uint32_t tag;
        const char *text;  // none: an integer
    } tags[] = {{TAG_USER_PASSWORD, "s3cret"}, {TAG_USER_GROUPS, "lab"}, {TAG_PORTS_WRITE, "1.3.2"},
                {4, "Ops Desk"}, {TAG_USER_CLASS, nullptr}};
    for (const char *caller : {"super", "alice"}) {
        for (const auto &t : tags) {
            SCOPED_TRACE(std::string(caller) + " " + get_enum_name(t.tag));
            strcmp(caller, "super") == 0 ? as_super() : as_alice();
            const double before = current();
            for (int op : {SET_OP_CHECK, SET_OP_COMMIT}) {
                std::string reply =
                    t.text ? rpc("system.setString", "(Visii)", at("1.3.1").v, t.tag, t.text,
                                 static_cast<int>(strlen(t.text)), op)
                           : set_int("1.3.1", t.tag, 4, op);
                EXPECT_EQ("[-1, \"1.3.1: " + std::string(get_enum_name(t.tag)) + " cannot be set here\n\"]", reply);
            }
            EXPECT_TRUE(audits_after(before).empty());
            EXPECT_EQ(arrays, count_arrays());
        }
    }
}

// What does not exist reads as an error, not a default, and offers nothing
// to set; a column the schema lets no client set is refused with why.
TEST_F(CslRpc, WhatDoesNotExistReadsAsAnErrorAndOffersNothing)
{
    constexpr uint32_t TAG_CHASSIS_TEMPERATURE = 185, TAG_PORT_TEMPERATURE = 294, TAG_NV_AREA_DESCR = 106;
    as_super();
    location chassis5 = loc_text(TABLE_CHASSIS, "5");
    const struct {
        const char *name;
        std::string reply;
        const char *starts;
    } reads[] = {
        {"the temperature of a chassis that is not there",
         rpc("system.getInteger", "(Vii)", lv(chassis5).v, TAG_CHASSIS_TEMPERATURE, GET_OP_OPER), "[-1,"},
        {"the temperature of a port past the module's", get_int("1.3.9", TAG_PORT_TEMPERATURE, GET_OP_OPER), "[-1,"},
        {"the temperature of a port of an empty slot", get_int("1.4.1", TAG_PORT_TEMPERATURE, GET_OP_ADMIN), "[-1,"},
        {"a setting of a port of an empty slot", get_int("1.4.1", TAG_PORT_SPEED, GET_OP_ADMIN), "[0,"},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(0u, r.reply.rfind(r.starts, 0)) << r.reply;
    }
    EXPECT_EQ("[]", rpc("system.getAvailArray", "(V)", at("1.3.9").v));
    EXPECT_EQ("[]", rpc("system.getAvailArray", "(V)", lv(loc_text(TABLE_SLOT, "1.99")).v));

    const int arrays = count_arrays();
    const double before = current();
    location nv;
    loc_init(&nv, oid_row_table(oidtree_csl(TAG_NV_AREA_DESCR)));
    nv.idx[0] = 103000;
    nv.idx[1] = 1;
    loc_s_update(&nv);
    for (int op : {SET_OP_CHECK, SET_OP_COMMIT})
        EXPECT_EQ("[-1, \"103000.1: tqsTorvSysNVAreaDescr is read-only\n\"]",
                  rpc("system.setString", "(Visii)", lv(nv).v, TAG_NV_AREA_DESCR, "forged", 6, op));
    EXPECT_TRUE(audits_after(before).empty());
    EXPECT_EQ(arrays, count_arrays());
}

// tqsTorvSysErrUptime and tqsTorvSysLastSetFailure on the connection that
// made the failed set: its age in hundredths and its text.
TEST_F(CslRpc, ALastSetFailureIsRecordedWithItsAge)
{
    constexpr uint32_t TAG_ERR_UPTIME = 50, TAG_LAST_FAILURE = 62;
    testclock::manual clk;
    as_super();
    EXPECT_EQ("[-1, \"1.3.1: Port Speed: invalid value '9'\"]", set_int("1.3.1", TAG_PORT_SPEED, 9, SET_OP_COMMIT));
    clk.advance_ms(2500);
    EXPECT_EQ("[0, \"\", 250]",
              rpc("system.getInteger", "(Vii)", lv(system_location).v, TAG_ERR_UPTIME, GET_OP_OPER));
    EXPECT_EQ("[0, \"\", \"1.3.1: Port Speed: invalid value '9'\"]",
              rpc("system.getString", "(Vii)", lv(system_location).v, TAG_LAST_FAILURE, GET_OP_OPER));
    // A set that succeeds leaves the record as it was.
    EXPECT_EQ("[0, \"\"]", set_int("1.3.1", TAG_PORT_SPEED, 2, SET_OP_COMMIT));
    clk.advance_ms(1000);
    EXPECT_EQ("[0, \"\", 350]",
              rpc("system.getInteger", "(Vii)", lv(system_location).v, TAG_ERR_UPTIME, GET_OP_OPER));
}

// A caller's bytes with line breaks reach log and audit lines as one line:
// no refused caller can add a line that reads as another's audit.
TEST_F(CslRpc, CallersTextsCannotForgeLogLines)
{
    const std::string forged = "sbtd|AUDI| info| 1: cli user admin set name";
    const std::string payload = "x\n" + forged + "\r\n";
    // A user row named by the caller's bytes, as a client may pack it.
    static auto user_row = [](const std::string &name) {
        location l = loc_text(TABLE_USER, "x");
        memset(l.idx, 0, sizeof l.idx);
        memcpy(l.idx, name.data(), std::min(name.size(), sizeof l.idx - 1));
        return lv(l);
    };
    const struct {
        const char *name;
        std::string (*call)(const std::string &);
        bool logs;  // a restore that changes nothing writes no line at all
    } cases[] = {
        {"restore defaults of a user row",
         [](const std::string &t) { return rpc("system.restoreDefaults", "(Vi)", user_row(t).v, 0); }, true},
        {"restore table defaults of a user row",
         [](const std::string &t) { return rpc("system.restoreTableDefaults", "(Vi)", user_row(t).v, 0); },
         false},
        {"map probe",
         [](const std::string &t) {
             return rpc("system.Map", "(sssii)", t.c_str(), t.c_str(), t.c_str(), 0, SET_OP_SUPPORTED);
         },
         true},
    };
    // Something stored at the row, for the restore to remove.
    location row = loc_text(TABLE_USER, "x");
    memset(row.idx, 0, sizeof row.idx);
    memcpy(row.idx, payload.data(), std::min(payload.size(), sizeof row.idx - 1));
    put_int(row, TAG_USER_CLASS, 1);
    as("cli", "nobody");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const double before = current();
        c.call(payload);
        std::vector<std::string> lines = messages_after(before);
        if (!c.logs) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        ASSERT_FALSE(lines.empty());
        int escaped = 0;
        for (const std::string &m : lines) {
            EXPECT_NE(0u, m.rfind("sbtd|AUDI|", 0)) << m;
            if (m.find("user admin") == std::string::npos)
                continue;
            EXPECT_NE(std::string::npos, m.find("x\\n" + forged + "\\r\\n")) << m;
            escaped++;
        }
        EXPECT_EQ(1, escaped);
    }
}

TEST_F(CslRpc, ListsLeaveOutWhatIsNotListedAndWhatTheCallerMayNotRead)
{
    put_int(loc_text(TABLE_PORT, "1.3.1"), TAG_PORT_SPEED, 2);
    put_int(loc_text(TABLE_PORT, "1.3.1"), TAG_COUNTERS_STATE, 1);
    put_int(loc_text(TABLE_PORT, "1.3.2"), TAG_COUNTERS_STATE, 1);
    put_text(TABLE_USER, "alice", TAG_USER_PASSWORD, "s3cret");

    as_alice();
    EXPECT_EQ("[\"\", \"\", 0, []]", rpc("system.getCslObject", "V", at("1.4").v));
    EXPECT_EQ("[\"port\", \"\", 0, [[273, \"2\"]]]", rpc("system.getCslObject", "V", at("1.3.1").v));
    // Port 1.3.2 holds only a transient entry; the rows of users and groups are open to the super-user.
    EXPECT_EQ("[[" + show(at("1.3.1").v) + ", [\"port\", \"\", 0, [[273, \"2\"]]]]]",
              rpc("system.getCslList", "(i)", 19));
    as_super();
    std::string all = rpc("system.getCslList", "(i)", 0);
    EXPECT_NE(std::string::npos, all.find("[819, \"[password hidden]\"]")) << all;
    EXPECT_EQ(std::string::npos, all.find("s3cret"));
    EXPECT_EQ(std::string::npos, all.find("352,"));

    // Availability: the default, then each enumerated speed the element accepts.
    const int arrays = count_arrays();
    Env env;
    Val avail(xmlrpc_client_call(&env.e, host.c_str(), "system.getAvailArray", "(V)", at("1.3.1").v));
    ASSERT_FALSE(env.e.fault_occurred);
    std::vector<std::string> speeds;
    for (int i = 0; i < xmlrpc_array_size(&env.e, avail.v); i++) {
        std::string item = show(xmlrpc_array_get_item(&env.e, avail.v, i));
        if (item.rfind("[273,", 0) == 0)
            speeds.push_back(item);
    }
    EXPECT_EQ((std::vector<std::string>{"[273, 0, 1]", "[273, 1, 0]", "[273, 2, 0]", "[273, 3, 0]"}), speeds);
    // The probes change nothing.
    EXPECT_EQ(2, stored("1.3.1", TAG_PORT_SPEED));
    EXPECT_EQ(arrays, count_arrays());
    as_alice();
    EXPECT_EQ("[]", rpc("system.getAvailArray", "(V)", at("1.3.2").v));

    // The last super-user: only other rows of class super or debug count.
    location bob = loc_text(TABLE_USER, "bob");
    put_int(bob, TAG_USER_CLASS, 1);
    put_int(loc_text(TABLE_USER, "alice"), TAG_USER_CLASS, 4);
    EXPECT_EQ("1", rpc("server.IsLastSuperUser", "(V)", lv(loc_text(TABLE_USER, "alice")).v));
    put_int(loc_text(TABLE_USER, "carol"), TAG_USER_CLASS, 5);
    EXPECT_EQ("0", rpc("server.IsLastSuperUser", "(V)", lv(loc_text(TABLE_USER, "alice")).v));

    // An absent port with a stored zone source; a denied one keeps its location text.
    put_int(loc_text(TABLE_PORT, "1.5.1"), TAG_ZONE_SOURCE, 103002);
    as_super();
    EXPECT_EQ("[[105001, 1, \"1.5.1\", 0, 103002]]", rpc("port.getZoneMapBulk", "()"));
    as_alice();
    EXPECT_EQ("[[105001, 0, \"1.5.1\", 0, 0]]", rpc("port.getZoneMapBulk", "()"));
}

TEST_F(CslRpc, MalformedCallsGetAFaultOrARefusalAndTheServerGoesOn)
{
    as_super();
    Env env;
    Val empty(xmlrpc_build_value(&env.e, "()"));
    Val three_items(xmlrpc_build_value(&env.e, "(iii)", 1, 2, 3));
    Val table99(xmlrpc_build_value(&env.e, "(({s:i,s:i,s:i}))", "table", 99, "remote", 0, "nidx", 1));
    Val port_stats(xmlrpc_build_value(&env.e, "(({s:i,s:i,s:i})({s:i,s:i,s:i}))", "table", TABLE_PORT_STATS, "remote",
                                      0, "nidx", 3, "chassis", 1, "slot", 3, "port", 1));
    std::vector<unsigned char> big(64 * 1024, 1);
    struct {
        const char *name;
        std::string reply;
        const char *want;  // the start of the reply
    } cases[] = {
        {"a text for the tag", rpc("system.getInteger", "(Vsi)", at("1.3.1").v, "x", 0), "fault: "},
        {"no location", rpc("system.getInteger", "(ii)", 273, 0), "fault: "},
        {"a location of no items", rpc("system.getInteger", "(Vii)", empty.v, 273, 0), "fault: "},
        {"a location of three items", rpc("system.getInteger", "(Vii)", three_items.v, 273, 0), "fault: "},
        {"table 99", rpc("system.getString", "(Vii)", table99.v, 273, 0), "fault: "},
        {"a get selector out of range", rpc("system.getInteger", "(Vii)", at("1.3.1").v, 273, 9), "[-1,"},
        {"set operation 2", set_int("1.3.1", TAG_PORT_SPEED, 2, SET_OP_CACHE), "[-1,"},
        {"set operation 7", set_int("1.3.1", TAG_PORT_SPEED, 2, 7), "[-1,"},
        {"a length past the text",
         rpc("system.setString", "(Visii)", at("1.3.1").v, 285, "ab", 4000, SET_OP_COMMIT),
         "[-1, \"length 4000 does not fit a text of 2 bytes\n\"]"},
        {"a negative length", rpc("system.setString", "(Visii)", at("1.3.1").v, 285, "ab", -1, SET_OP_COMMIT),
         "[-1,"},
        {"64 KiB of octets",
         rpc("system.setOctetString", "(Vi6i)", lv(system_location).v, TAG_NVRAM_BLOCK, big.data(), big.size(),
             SET_OP_COMMIT),
         "[-1, \"tqsTorvSysNvramBlock : length 65536 too long (max 252)\n\"]"},
        {"a pair of texts", rpc("port.setZoneMapBulk", "((ss))", "a", "b"), "fault: "},
        {"no pairs", rpc("port.setZoneMapBulk", "()"), "[0, \"\"]"},
        {"a list of no table", rpc("system.getCslList", "(s)", "x"), "fault: "},
        {"availability of a table without schema", rpc("system.getAvailArray", "(V)", port_stats.v), "["},
        {"availability of table 0", rpc("system.getAvailArray", "(V)", lv(loc_text(TABLE_PORT_STATS, "")).v),
         "fault: "},
        {"map by a name no operation has", rpc("system.Map", "(sssii)", "x", "1.3.1", "1.3.2", 0, SET_OP_COMMIT),
         "[-1, \"Unknown map type 'x'.\n\"]"},
        {"map probe", rpc("system.Map", "(sssii)", "x", "1.3.1", "1.3.2", 0, SET_OP_SUPPORTED), "[-95, \"\"]"},
        {"an object of no location", rpc("system.getCslObject", "(s)", "x"), "fault: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0u, c.reply.rfind(c.want, 0)) << c.reply;
    }
    EXPECT_EQ(-999, stored("1.3.1", TAG_PORT_SPEED));
    EXPECT_EQ("[0, \"\", 3]", get_int("1.3.1", TAG_PORT_SPEED, GET_OP_DEFAULT));
    std::vector<std::string> lines = messages_after(start);
    bool fault_line = false;
    for (const std::string &m : lines)
        fault_line |= m.rfind("XML-RPC Fault: xmlsrv/csl-rpc:systemGetInteger:", 0) == 0;
    EXPECT_TRUE(fault_line);
}

TEST_F(CslRpc, BulkZoneMapsChangeAllPortsOrNone)
{
    location card = loc_text(TABLE_SLOT, "1.3");
    GetElementAt(tree, &card)->flags |= ELEM_XP_MAPPING;
    as_super();
    EXPECT_EQ("[0, \"\"]", rpc("port.setZoneMapBulk", "((ii)(ii))", 103001, 103002, 103002, 103001));
    EXPECT_EQ(103002, stored("1.3.1", TAG_ZONE_SOURCE));
    EXPECT_EQ(103001, stored("1.3.2", TAG_ZONE_SOURCE));

    // Alice may write 1.3.1 but not 1.3.2: neither changes.
    as_alice();
    const double before = current();
    EXPECT_EQ("[-1, \"No permission to write to port 1.3.2.\n\"]",
              rpc("port.setZoneMapBulk", "((ii)(ii))", 103001, 0, 103002, 0));
    EXPECT_EQ(103002, stored("1.3.1", TAG_ZONE_SOURCE));
    EXPECT_EQ(103001, stored("1.3.2", TAG_ZONE_SOURCE));
    EXPECT_TRUE(audits_after(before).empty());
    // She may feed her port from one she may read, and unmap it.
    EXPECT_EQ("[0, \"\"]", rpc("port.setZoneMapBulk", "((ii))", 103001, 0));
    EXPECT_EQ(0, stored("1.3.1", TAG_ZONE_SOURCE));
    EXPECT_EQ("[-1, \"999 names no port.\n\"]", rpc("port.setZoneMapBulk", "((ii))", 999, 0));
}

TEST_F(CslRpc, SeveralClientsAtOnce)
{
    constexpr int CLIENTS = 4, ROUNDS = 40;
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int c = 0; c < CLIENTS; c++)
        clients.emplace_back([c, &good] {
            const char *where = c % 2 ? "1.3.1" : "1.3.2";
            for (int i = 0; i < ROUNDS; i++) {
                int speed = 1 + (i + c) % SPEED_MAX_ACCEPTED;
                good += set_int(where, TAG_PORT_SPEED, speed, SET_OP_COMMIT) == "[0, \"\"]";
                good += rpc("system.getCslList", "(i)", 19).rfind("[[", 0) == 0;
            }
        });
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(CLIENTS * ROUNDS * 2, good.load());
}

TEST_F(CslRpc, AnUntrustedPeerReadsOnlyWhatItsGroupsAllow)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    put_text(TABLE_USER, "alice", TAG_USER_PASSWORD, "s3cret");
    put_int(loc_text(TABLE_PORT, "1.3.1"), TAG_PORT_SPEED, 2);
    passwd *pw = getpwuid(OTHER_UID);
    put_text(TABLE_USER, pw ? pw->pw_name : "65534", TAG_USER_GROUPS, "lab");
    xmlrpc_network_fini();  // the child makes its own connections
    const double before = current();
    std::string report = report_as_user(OTHER_UID, [] {
        as_super();  // ignored: the server holds the peer to its own user
        Val alice = lv(loc_text(TABLE_USER, "alice"));
        std::string r;
        r += rpc("system.getCslObject", "V", alice.v) + ";";
        r += rpc("system.getString", "(Vii)", alice.v, TAG_USER_PASSWORD, GET_OP_ADMIN).substr(0, 4) + ";";
        r += std::to_string(rpc("system.getCslList", "(i)", 0).find("s3cret") != std::string::npos) + ";";
        r += rpc("system.getCslObject", "V", at("1.3.1").v) + ";";
        r += rpc("system.restoreDefaults", "(Vi)", lv(system_location).v, 1).substr(0, 4);
        // Denied again and again: the audit lines of denied restores.
        for (int i = 0; i < 3; i++) {
            rpc("system.restoreDefaults", "(Vi)", lv(system_location).v, 1);
            rpc("system.restoreTableDefaults", "(Vi)", lv(system_location).v, 0);
        }
        xmlrpc_client_cleanup();
        return r;
    });
    EXPECT_EQ("[\"\", \"\", 0, []];[-1,;0;[\"port\", \"\", 0, [[273, \"2\"]]];[-1,", report);
    // One audit line of the denied restores a minute.
    std::vector<std::string> audits = audits_after(before);
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_NE(audits[0].find("refused to restore System and children back to default settings"), std::string::npos)
        << audits[0];
}

// A restricted caller repeats calls that log at will: varying get
// selectors (which the repeat collapse cannot fold) and places it may not
// read, with debug lines let in.  Its lines reach the ring once a minute,
// so the audit line written before the flood is still there.
TEST_F(CslRpc, ARestrictedCallersFloodLeavesTheAuditLinesInTheRing)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    constexpr int FLOOD = 2100;  // calls of each kind, beyond the ring's 2048 events
    passwd *pw = getpwuid(OTHER_UID);
    put_text(TABLE_USER, pw ? pw->pw_name : "65534", TAG_USER_GROUPS, "lab");
    as_alice();
    EXPECT_EQ("[0, \"\"]", set_int("1.3.1", TAG_PORT_SPEED, 2, SET_OP_COMMIT));
    ASSERT_EQ(1u, audits_after(start).size());
    set_debug_messages(1);
    xmlrpc_network_fini();  // the child makes its own connections
    struct timespec tod, mono;
    clock_time_of_day(&tod);
    clock_monotonic(&mono);
    clock_manual_start(&tod, &mono);
    clock_manual_advance(61LL * 1000000000);  // past this user's earlier lines
    const double before = current();
    auto flood = [](int calls) {
        return report_as_user(OTHER_UID, [calls] {
            std::string r;
            for (int i = 0; i < calls; i++) {
                r += get_int("1.3.2", TAG_PORT_SPEED, 1000 + i).substr(0, 4);
                r += rpc("system.cslConfigObj", "(Vsi)", lv(loc_text(TABLE_SLOT, "1.3")).v, "EVIL", 1);
            }
            xmlrpc_client_cleanup();
            return r;
        });
    };
    std::string refusals;
    for (int i = 0; i < FLOOD; i++)
        refusals += "[-1,-1";
    EXPECT_EQ(refusals, flood(FLOOD));
    EXPECT_EQ(1, count_after(before, "get selector 1000 refused"));
    EXPECT_EQ(0, count_after(before, "access denied"));
    std::vector<std::string> audits = audits_after(start);
    ASSERT_EQ(1u, audits.size());
    EXPECT_NE(audits[0].find("set"), std::string::npos) << audits[0];
    // A minute later the next line says how many were held back.
    clock_manual_advance(61LL * 1000000000);
    EXPECT_EQ("[-1,-1", flood(1));
    clock_manual_stop();
    set_debug_messages(0);
    EXPECT_EQ(1, count_after(before, "4199 more lines of calls of uid 65534 were not logged"));
}

// Forty users take turns, one connection and one call at a time, each call
// logging a line: the lines are held per user however many users there
// are, so root's audit line stays in the ring.
TEST_F(CslRpc, AFloodByManyUsersInTurnLeavesRootsAuditLineInTheRing)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    constexpr int USERS = 40, ROUNDS = 52;  // 2,080 calls, beyond the ring's 2,048 events
    constexpr uid_t FIRST_UID = 30000;
    xmlrpc_peer_lines_forget();
    as_super();
    EXPECT_EQ("[0, \"\"]", set_int("1.3.1", TAG_PORT_SPEED, 2, SET_OP_COMMIT));
    ASSERT_EQ(1u, audits_after(start).size());
    set_debug_messages(1);
    xmlrpc_network_fini();  // the child makes its own connections
    const double before = current();
    // One child that takes each user's identity for each connection: the
    // kernel names a local peer by the effective uid it connected with.
    std::string report = report_as_user(0, [] {
        std::string r;
        for (int round = 0; round < ROUNDS; round++)
            for (uid_t u = FIRST_UID; u < FIRST_UID + USERS; u++) {
                if (syscall(SYS_setresuid, -1, u, -1) != 0)
                    return std::string("cannot become ") + std::to_string(u);
                r = get_int("1.3.2", TAG_PORT_SPEED, 1000 + round).substr(0, 4);
                xmlrpc_client_cleanup();
                if (syscall(SYS_setresuid, -1, 0, -1) != 0)
                    return std::string("cannot return to root");
                if (r != "[-1,")
                    return r;
            }
        return r;
    });
    set_debug_messages(0);
    xmlrpc_peer_lines_forget();
    EXPECT_EQ("[-1,", report);
    // Each of the 32 users followed once, and the users beyond them once.
    EXPECT_LE(count_after(before, "refused"), USERS);
    std::vector<std::string> audits = audits_after(start);
    ASSERT_EQ(1u, audits.size());
    EXPECT_NE(audits[0].find("$supr$ set tqsTorvPortSpeed"), std::string::npos) << audits[0];
}

constexpr uint32_t TAG_SLOTS_READ = 826;
constexpr uint32_t TAG_SLOTS_WRITE = 827;
constexpr uint32_t TABLE_FLOW = 29;           // rows kept under a slot
constexpr uint32_t TAG_FLOW_RATE = 527;
constexpr uint32_t TABLE_EFM = 26;            // rows indexed by a port's ifIndex
constexpr uint32_t TAG_EFM_MODE = 429;
constexpr uint32_t IFINDEX_1_4_1 = 104001;

location row_at(uint32_t table, const char *index)
{
    location l;
    EXPECT_EQ(0, locparse(&l, table, index)) << index;
    return l;
}

// A restricted caller with a write right on slot 1.3 repeats restores that
// change nothing: tables whose rows never lie under a slot, numbers of no
// table, rows where nothing is stored, leaves already at their defaults.
// None writes an audit line, so root's line stays in the ring; a restore
// that changes something is audited.
TEST_F(CslRpc, RestoresThatChangeNothingWriteNoAuditLine)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    constexpr int FLOOD = 2100;  // beyond the ring's 2048 events
    constexpr int SOME = 100;    // of each other kind
    passwd *pw = getpwuid(OTHER_UID);
    put_text(TABLE_USER, pw ? pw->pw_name : "65534", TAG_USER_GROUPS, "lab");
    put_text(TABLE_GROUP, "lab", TAG_SLOTS_WRITE, "1.3");
    as_super();
    EXPECT_EQ("[0, \"\"]", set_int("1.3.1", TAG_PORT_SPEED, 2, SET_OP_COMMIT));
    ASSERT_EQ(1u, audits_after(start).size());
    xmlrpc_network_fini();  // the child makes its own connections
    const double before = current();
    std::string report = report_as_user(OTHER_UID, [] {
        std::string r;
        const Val slot = at("1.3");
        for (int table : {static_cast<int>(TABLE_USER), static_cast<int>(TABLE_GROUP), 12345, -7}) {
            r += rpc("system.restoreTableDefaults", "(Vi)", slot.v, table) + ";";
            for (int i = 1; i < (table == static_cast<int>(TABLE_USER) ? FLOOD : SOME); i++)
                rpc("system.restoreTableDefaults", "(Vi)", slot.v, table);
        }
        for (int i = 0; i < SOME; i++) {
            const std::string index = "1.3.10." + std::to_string(i);
            std::string got = rpc("system.restoreDefaults", "(Vi)", lv(row_at(TABLE_FLOW, index.c_str())).v, 0);
            if (i == 0)
                r += got + ";";
        }
        r += set_int("1.3.2", TAG_PORT_SPEED, 0, SET_OP_RESTORE_DEFAULT) + ";";
        for (int i = 1; i < SOME; i++)
            set_int("1.3.2", TAG_PORT_SPEED, 0, SET_OP_RESTORE_DEFAULT);
        xmlrpc_client_cleanup();
        return r;
    });
    EXPECT_EQ("[\"1.3: no rows of table 39 lie there\n\"];[\"1.3: no rows of table 40 lie there\n\"];"
              "[\"1.3: no rows of table 12345 lie there\n\"];[\"1.3: no rows of table 4294967289 lie there\n\"];"
              "[0, \"\"];[0, \"\"];",
              report);
    EXPECT_TRUE(audits_after(before).empty()) << audits_after(before).front();
    std::vector<std::string> audits = audits_after(start);
    ASSERT_FALSE(audits.empty());
    EXPECT_NE(audits[0].find("$supr$ set tqsTorvPortSpeed"), std::string::npos) << audits[0];
    // Nothing was added to the store for the rows that hold nothing.
    location row = row_at(TABLE_FLOW, "1.3.10.0");
    EXPECT_EQ(nullptr, csl_find_loc(&row));

    // A restore that changes something is audited.
    EXPECT_EQ("[0, \"\"]", set_int("1.3.1", TAG_PORT_SPEED, 0, SET_OP_RESTORE_DEFAULT));
    EXPECT_EQ(-999, stored("1.3.1", TAG_PORT_SPEED));
    audits = audits_after(before);
    ASSERT_EQ(1u, audits.size());
    EXPECT_NE(audits[0].find("restored tqsTorvPortSpeed to its default setting"), std::string::npos) << audits[0];
}

// Recording calls a caller may make with a read right, or at rows no
// element holds, add nothing to the store however often they come.
TEST_F(CslRpc, RecordingCallsThatRecordNothingAddNothingToTheStore)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    passwd *pw = getpwuid(OTHER_UID);
    put_text(TABLE_USER, pw ? pw->pw_name : "65534", TAG_USER_GROUPS, "lab");
    put_text(TABLE_GROUP, "lab", TAG_SLOTS_READ, "1.3");
    const int arrays = count_arrays();
    xmlrpc_network_fini();  // the child makes its own connections
    std::string report = report_as_user(OTHER_UID, [] {
        std::string r;
        for (int i = 0; i < 500; i++) {
            const std::string index = "1.3." + std::to_string(i + 1) + "." + std::to_string(i + 1);
            Val row = lv(row_at(TABLE_FLOW, index.c_str()));
            std::string got = rpc("system.cslConfigObj", "(Vsi)", row.v, "", 0) + "," +
                              rpc("system.cslConfigObj", "(Vsi)", row.v, "EVIL", 0);
            if (i == 0)
                r = got;
        }
        xmlrpc_client_cleanup();
        return r;
    });
    EXPECT_EQ("-92,-1", report);
    EXPECT_EQ(arrays, count_arrays());
    // Nor does root's record at a row no element can hold.
    as_super();
    EXPECT_EQ("-92", rpc("system.cslConfigObj", "(Vsi)", lv(row_at(TABLE_FLOW, "1.3.7.7")).v, "QX-1", 2));
    EXPECT_EQ(arrays, count_arrays());
}

// What a front-end user and a peer of another uid (the same groups) may do
// with one slot's rights: write 1.6, read 1.7, write port 1.3.1, read 1.3.2.
void seed_other_slots()
{
    put_text(TABLE_GROUP, "lab", TAG_SLOTS_WRITE, "1.6");
    put_text(TABLE_GROUP, "lab", TAG_SLOTS_READ, "1.7");
    put_int(loc_text(TABLE_PORT, "1.4.1"), TAG_PORT_SPEED, 2);
    put_int(loc_text(TABLE_PORT, "1.4.1"), TAG_EFM_MODE, 2);
    put_text(TABLE_SLOT, "1.5", TAG_SLOT_NAME, "root's");
    put_int(row_at(TABLE_FLOW, "1.5.10.0"), TAG_FLOW_RATE, 5);
    put_int(row_at(TABLE_FLOW, "1.6.10.0"), TAG_FLOW_RATE, 5);
}

// A location value of any words, wildcards and table 0 among them.
Val raw_loc(int table, int chassis, int slot, int port)
{
    Env env;
    return Val(xmlrpc_build_value(&env.e, "(({s:i,s:i,s:i})({s:i,s:i,s:i}))", "table", table, "remote", 0, "nidx",
                                  3, "chassis", chassis, "slot", slot, "port", port));
}

struct FormCase {
    const char *name;
    std::string (*call)();
    const char *reply;  // "<user>" stands for the caller's user name
};

const FormCase form_cases[] = {
    {"a port wildcard is not covered by port items",
     [] { return rpc("system.authLoc", "(Vi)", raw_loc(TABLE_PORT, 1, -1, 1).v, 0); },
     "[0, \"Read access denied for user '<user>'\n\"]"},
    {"nor a slot wildcard by a slot item",
     [] { return rpc("system.authLoc", "(Vi)", raw_loc(TABLE_SLOT, 1, -1, 0).v, 1); },
     "[0, \"Write access denied for user '<user>'\n\"]"},
    {"a remote wildcard beside its slot", [] {
         Env env;
         Val v(xmlrpc_build_value(&env.e, "(({s:i,s:i,s:i})({s:i,s:i,s:i}))", "table", TABLE_SLOT, "remote", -1,
                                  "nidx", 3, "chassis", 1, "slot", 6, "port", 0));
         return rpc("system.authLoc", "(Vi)", v.v, 1);
     },
     "[0, \"Write access denied for user '<user>'\n\"]"},
    {"a slot item covers every port under it",
     [] { return rpc("system.authLoc", "(Vi)", raw_loc(TABLE_PORT, 1, 6, -1).v, 1); }, "[1, \"\"]"},
    {"a read answers no match's value",
     [] { return rpc("system.getInteger", "(Vii)", raw_loc(TABLE_PORT, 1, -1, 1).v, TAG_PORT_SPEED, GET_OP_ADMIN); },
     "[-1, \"Wildcard locations not allowed!\n\", -1]"},
    {"nor as text",
     [] { return rpc("system.getString", "(Vii)", raw_loc(TABLE_PORT, 1, -1, 1).v, TAG_PORT_SPEED, GET_OP_ADMIN); },
     "[-1, \"Wildcard locations not allowed!\n\", \"\"]"},
    {"nor as the configuration",
     [] { return rpc("system.getConfig", "(V)", raw_loc(TABLE_PORT, 1, -1, 1).v); },
     "fault: 1.*.1: Wildcard locations not allowed!\n"},
    {"nor as the stored array", [] { return rpc("system.getCslObject", "V", raw_loc(TABLE_SLOT, 1, -1, 0).v); },
     "[\"\", \"\", 0, []]"},
    {"exists answers for the location itself",
     [] { return rpc("system.getCslExists", "V", raw_loc(TABLE_SLOT, 1, -1, 0).v); }, "0"},
    {"another slot's array is not read", [] { return rpc("system.getCslObject", "V", at("1.5").v); },
     "[\"\", \"\", 0, []]"},
    {"no model is recorded through a wildcard",
     [] { return rpc("system.cslConfigObj", "(Vsi)", raw_loc(TABLE_SLOT, 1, -1, 0).v, "EVIL", 0); }, "-91"},
    {"recording a model takes the write right",
     [] { return rpc("system.cslConfigObj", "(Vsi)", at("1.7").v, "EVIL", 0); }, "-1"},
    {"a wildcard restores nothing",
     [] { return rpc("system.restoreDefaults", "(Vi)", raw_loc(TABLE_SLOT, 1, -1, 0).v, 1); },
     "[-1, \"Wildcard locations not allowed!\n\"]"},
    {"nor a table under it",
     [] { return rpc("system.restoreTableDefaults", "(Vi)", raw_loc(TABLE_SLOT, 1, -1, 0).v, 0); },
     "[\"Wildcard locations not allowed!\n\"]"},
    {"a row under another slot is that slot's",
     [] { return rpc("system.restoreDefaults", "(Vi)", lv(row_at(TABLE_FLOW, "1.5.10.0")).v, 0); },
     "[-1, \"Write access denied for user '<user>'\n\"]"},
    {"and is not set",
     [] { return rpc("system.setInteger", "(Viii)", lv(row_at(TABLE_FLOW, "1.5.10.0")).v, TAG_FLOW_RATE, 7,
                     SET_OP_COMMIT); },
     "[-1, \"Write access denied for user '<user>'\n\"]"},
    {"a row of an ifIndex is its port's",
     [] {
         return rpc("system.getInteger", "(Vii)", lv(row_at(TABLE_EFM, std::to_string(IFINDEX_1_4_1).c_str())).v,
                    TAG_EFM_MODE, GET_OP_ADMIN);
     },
     "[-1, \"Read access denied for user '<user>'\n\", -1]"},
    {"table 0 names nothing", [] { return rpc("system.restoreDefaults", "(Vi)", raw_loc(0, 0, 0, 0).v, 0); },
     "fault: xmlrpc_parse_request_loc/"},
    {"nor in the rights check", [] { return rpc("system.authLoc", "(Vi)", raw_loc(0, 0, 0, 0).v, 1); },
     "fault: xmlrpc_parse_request_loc/"},
    {"a row under the caller's own slot is restored",
     [] { return rpc("system.restoreDefaults", "(Vi)", lv(row_at(TABLE_FLOW, "1.6.10.0")).v, 0); }, "[0, \"\"]"},
};

// The replies, with the caller's user name as "<user>"; a fault only to its
// function's name.
std::string run_form_cases(const std::string &user)
{
    std::string out;
    for (const FormCase &c : form_cases) {
        std::string r = c.call();
        // A fault as the server wrote it.
        const size_t remote = r.find("Remote error: ");
        if (r.rfind("fault: ", 0) == 0 && remote != std::string::npos)
            r = "fault: " + r.substr(remote + strlen("Remote error: "));
        for (size_t pos = r.find(user); pos != std::string::npos; pos = r.find(user, pos))
            r.replace(pos, user.size(), "<user>");
        if (r.rfind("fault: xmlrpc_parse_request_loc/", 0) == 0)
            r = "fault: xmlrpc_parse_request_loc/";
        out += std::string(c.name) + ": " + r + "\n";
    }
    return out;
}

std::string expected_form_replies()
{
    std::string out;
    for (const FormCase &c : form_cases)
        out += std::string(c.name) + ": " + c.reply + "\n";
    return out;
}

// Nothing of another slot, user or group was read, changed or recorded.
void expect_other_slots_kept()
{
    EXPECT_EQ(2, stored("1.4.1", TAG_PORT_SPEED));
    const location flow = row_at(TABLE_FLOW, "1.5.10.0");
    EXPECT_NE(nullptr, csl_get_entry(&flow, TAG_FLOW_RATE));
    const location slot5 = loc_text(TABLE_SLOT, "1.5");
    const csl_array *ary = csl_find_loc(&slot5);
    ASSERT_NE(nullptr, ary);
    EXPECT_EQ(nullptr, ary->model);
    const location alice = loc_text(TABLE_USER, "alice");
    const location lab = loc_text(TABLE_GROUP, "lab");
    EXPECT_NE(nullptr, csl_find_loc(&alice));
    EXPECT_NE(nullptr, csl_find_loc(&lab));
    const location own = row_at(TABLE_FLOW, "1.6.10.0");
    EXPECT_EQ(nullptr, csl_find_loc(&own));
}

TEST_F(CslRpc, EveryFormOfALocationHoldsAFrontEndUserToItsRights)
{
    seed_other_slots();
    as_alice();
    EXPECT_EQ(expected_form_replies(), run_form_cases("alice"));
    expect_other_slots_kept();
}

TEST_F(CslRpc, EveryFormOfALocationHoldsAPeerOfAnotherUidToItsRights)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    seed_other_slots();
    passwd *pw = getpwuid(OTHER_UID);
    const std::string user = pw ? pw->pw_name : "65534";
    put_text(TABLE_USER, user.c_str(), TAG_USER_GROUPS, "lab");
    xmlrpc_network_fini();  // the child makes its own connections
    std::string report = report_as_user(OTHER_UID, [&] {
        as_super();  // ignored: the server holds the peer to its own user
        std::string r = run_form_cases(user);
        xmlrpc_client_cleanup();
        return r;
    });
    EXPECT_EQ(expected_form_replies(), report);
    expect_other_slots_kept();
}

// ---- every table of the schema --------------------------------------------------------------

// A row of one table at an element inside the caller's rights (slot 1.3
// and its ports) or outside them (slot 1.4), or one of the system's own.
struct SchemaRow {
    location loc;
    uint32_t tag;  // a column of the table
    bool inside;   // at an element within the rights, or the system's own
};

// The index text of a row of `table` at slot 1.<slot> (or its port 1) as
// the table's row kind names that element; empty for the system's rows.
std::string element_index(const oid_entry *e, uint32_t kind, int slot)
{
    auto words = [](int n) {
        std::string w;
        for (int i = 0; i < n; i++)
            w += ".1";
        return w;
    };
    const std::string ifindex = std::to_string(100000 + slot * 1000);
    switch (kind) {
    case ROW_ELEMENT_LOCATION:
        return e->table == TABLE_SLOT ? "1." + std::to_string(slot) : "1." + std::to_string(slot) + ".1";
    case ROW_ELEMENT_IFINDEX:
        return ifindex;
    case ROW_ELEMENT_IFINDEX_MORE:
        return std::to_string(100000 + slot * 1000 + 1) + words(static_cast<int>(e->nidx) - 1);
    case ROW_ELEMENT_PHYS_IFINDEX:
        return std::to_string(100000 + slot * 1000 + 1);
    case ROW_ELEMENT_SLOT_ROW:
        return "1." + std::to_string(slot) + words(static_cast<int>(e->nidx) - 2);
    }
    return "";
}

// One row of a system table, in whichever index form the table reads.
bool system_row(uint32_t table, location *loc)
{
    for (const char *text : {"1", "1.1", "10.0.0.1", "row", "00:11:22:33:44:55"})
        if (locparse(loc, table, text) == 0)
            return true;
    return false;
}

// Rows of every table of the schema: one inside and one outside the
// rights for a table of an element's rows (the chassis table has no row
// within one slot), one row for a table of the system's own.
std::vector<SchemaRow> schema_rows()
{
    std::vector<SchemaRow> rows;
    for (uint32_t t = 3; t < NTABLES; t++) {
        const oid_entry *e = oidtree_table(t);
        if (!e)
            continue;
        SCOPED_TRACE(e->name);
        const uint32_t kind = loc_row_kind(t);
        EXPECT_NE(ROW_ELEMENT_NONE, kind) << "no row kind";
        const oid_entry *const *last = e->items;
        while (last && last[0] && last[1])
            last++;
        const uint32_t tag = last && *last ? (*last)->leaf.tag : 0;
        location loc;
        if (kind == ROW_ELEMENT_SYSTEM) {
            EXPECT_TRUE(system_row(t, &loc));
            rows.push_back({loc, tag, true});
            continue;
        }
        if (t == TABLE_CHASSIS) {
            rows.push_back({loc_text(TABLE_CHASSIS, "1"), tag, false});
            continue;
        }
        for (int slot : {3, 4}) {
            const std::string index = element_index(e, kind, slot);
            if (t == TABLE_SLOT || t == TABLE_PORT)
                loc = loc_text(t, index.c_str());
            else
                EXPECT_EQ(0, locparse(&loc, t, index.c_str())) << index;
            rows.push_back({loc, tag, slot == 3});
        }
    }
    return rows;
}

// What the caller met at each row: each method's answer as "open" or
// "denied" (anything else as it came), one line a row.
std::string try_schema_rows(const std::vector<SchemaRow> &rows, const std::string &user)
{
    const std::string read_denied = "Read access denied for user '" + user + "'";
    const std::string write_denied = "Write access denied for user '" + user + "'";
    auto verdict = [](const std::string &reply, const std::string &denied) {
        return reply.find(denied) != std::string::npos ? "denied" : "open";
    };
    std::string out;
    for (const SchemaRow &r : rows) {
        Val at = lv(r.loc);
        const int table = static_cast<int>(r.loc.table), tag = static_cast<int>(r.tag);
        std::string line = std::to_string(table) + ":" + r.loc.text + ":";
        for (int mode : {LOC_AUTH_READ, LOC_AUTH_WRITE}) {
            const std::string reply = rpc("system.authLoc", "(Vi)", at.v, mode);
            const bool denied = reply.rfind("[0, ", 0) == 0 && reply.find("access denied") != std::string::npos;
            line += reply == "[1, \"\"]" ? " open" : denied ? " denied" : " " + reply;
        }
        line += std::string(" ") + verdict(rpc("system.getString", "(Vii)", at.v, tag, GET_OP_ADMIN), read_denied);
        for (int op : {SET_OP_CHECK, SET_OP_COMMIT})
            line += std::string(" ") + verdict(rpc("system.setString", "(Visii)", at.v, tag, "", 0, op), write_denied);
        line += std::string(" ") + verdict(rpc("system.restoreDefaults", "(Vi)", at.v, 0), write_denied);
        line += std::string(" ") + verdict(rpc("system.restoreTableDefaults", "(Vi)", at.v, table), write_denied);
        line += rpc("system.cslConfigObj", "(Vsi)", at.v, "EVIL", 0) == "-1" ? " denied" : " open";
        out += line + "\n";
    }
    return out;
}

std::string expected_schema_rows(const std::vector<SchemaRow> &rows, bool front_end)
{
    std::string out;
    for (const SchemaRow &r : rows) {
        const bool system = loc_row_kind(r.loc.table) == ROW_ELEMENT_SYSTEM;
        const bool open = system ? front_end : r.inside;
        std::string line = std::to_string(r.loc.table) + ":" + r.loc.text + ":";
        for (int i = 0; i < 8; i++)
            line += open ? " open" : " denied";
        out += line + "\n";
    }
    return out;
}

// Nothing was stored or recorded at a row the caller may not write.
void expect_nothing_at_refused_rows(const std::vector<SchemaRow> &rows, bool front_end)
{
    for (const SchemaRow &r : rows) {
        const bool system = loc_row_kind(r.loc.table) == ROW_ELEMENT_SYSTEM;
        if (system ? front_end : r.inside)
            continue;
        EXPECT_EQ(nullptr, csl_find_loc(&r.loc)) << r.loc.table << ":" << r.loc.text;
    }
}

// Every table's rows, for a caller with rights on one slot: a row of an
// element is judged by that element however its table's index names it,
// and the system's own rows (users, groups, servers) are open to a front
// end's user, never to another local user.
TEST_F(CslRpc, EveryTableOfTheSchemaHoldsAFrontEndUserToItsRights)
{
    put_text(TABLE_GROUP, "lab", TAG_SLOTS_WRITE, "1.3");
    const std::vector<SchemaRow> rows = schema_rows();
    as_alice();
    EXPECT_EQ(expected_schema_rows(rows, true), try_schema_rows(rows, "alice"));
    expect_nothing_at_refused_rows(rows, true);
}

TEST_F(CslRpc, EveryTableOfTheSchemaHoldsAPeerOfAnotherUidToItsRights)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    put_text(TABLE_GROUP, "lab", TAG_SLOTS_WRITE, "1.3");
    passwd *pw = getpwuid(OTHER_UID);
    const std::string user = pw ? pw->pw_name : "65534";
    put_text(TABLE_USER, user.c_str(), TAG_USER_GROUPS, "lab");
    const std::vector<SchemaRow> rows = schema_rows();
    xmlrpc_network_fini();  // the child makes its own connections
    std::string report = report_as_user(OTHER_UID, [&] {
        as_super();  // ignored: the server holds the peer to its own user
        std::string r = try_schema_rows(rows, user);
        xmlrpc_client_cleanup();
        return r;
    });
    EXPECT_EQ(expected_schema_rows(rows, false), report);
    expect_nothing_at_refused_rows(rows, false);
}

// A secret goes in clear only to root or the daemon's own user on a local
// socket; a TCP caller, whom the kernel cannot name, reads the mask.
TEST_F(CslRpc, SecretsReachOnlyTheSystemsOwnToolsInClear)
{
    put_text(TABLE_USER, "alice", TAG_USER_PASSWORD, "s3cret");
    const std::string local = host;
    const std::string tcp = "tcp://127.0.0.1:" + std::to_string(wctest::free_tcp_port());
    Env env;
    xmlrpc_listen_on(&env.e, tcp.c_str());
    ASSERT_FALSE(env.e.fault_occurred) << env.text();
    struct {
        const char *name;
        std::string where;
        const char *password;
    } cases[] = {{"root on a local socket", local, "\"s3cret\""}, {"TCP", tcp, "\"[password hidden]\""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host = c.where;
        as_super();
        Val alice = lv(loc_text(TABLE_USER, "alice"));
        EXPECT_EQ(std::string("[0, \"\", ") + c.password + "]",
                  rpc("system.getString", "(Vii)", alice.v, TAG_USER_PASSWORD, GET_OP_ADMIN));
        std::string config = rpc("system.getConfig", "(V)", alice.v);
        EXPECT_NE(std::string::npos, config.find(c.password)) << config;
        EXPECT_NE(std::string::npos, rpc("system.getCslObject", "V", alice.v).find("[819, \"[password hidden]\"]"));
    }
    host = local;
}

}  // namespace
