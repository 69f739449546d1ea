// The YV module layer against the YV personality of the remote-managed
// controller: a CO module in slot 5 and the CPE behind it, each a slot
// record with four ports, a test family whose bit table follows the shared
// rows, and the layer's hooks and operations.
#include "sbtd/slots/rm/vx520_rmyv.h"

#include "../rm_elements.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/rev-api.h"
#include "sbtd/firmware/tests/package_writer.h"
#include "simhw/modules/rm.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int32_t RY_SLOT = 5;
constexpr uint32_t RY_CONTROLLER = sim_slot_controller(RY_SLOT);
constexpr int RY_PORTS = 4;

// The family's switches and marks in the driver area of the context.
constexpr uint32_t RY_DIP = RM_BLOCK + RM_DRIVER_USE;  // 0x01 CPE, 0x02 solo, 0x04 management off
constexpr uint32_t RY_MARKS = RY_DIP + 1;              // 0x01 the module's mark, 0x02 the peer's
constexpr uint32_t RY_ADMIN = RY_DIP + 2;              // 0x01 autonegotiation, 0x02 full duplex
constexpr uint8_t RY_CPE = 0x01, RY_MARK = 0x01, RY_PEER_MARK = 0x02, RY_ANEG = 0x01, RY_DUPLEX = 0x02;

using ry_bytes = std::vector<uint8_t>;

// The rows leave `follow` out, so a designated initializer makes it null; idx, max and value are
// zero for each row built this way.
#define RY_ROW(f, r, b, k) {.func = (f), .reg = (r), .bit = (b), .idx = 0, .max = 0, .flags = (k), .value = 0}
// SLOT_DUPLEX stands here twice, as a jumper at bit 3 of RY_DIP and as an admin setting at bit 1
// of RY_ADMIN, so a lookup needs the kind as well as the function. The two BIT_FOLLOW rows chain
// in the shared tables; functions without a row of their own here, such as SLOT_FLOW_CTRL, are
// found through them. The FUNC_END row closes the table and has to stay last.
const BitEntry ry_bits[] = {
    RY_ROW(SLOT_CPE, RY_DIP, 0, BIT_KIND_PJUMPER),
    RY_ROW(SLOT_SOLO, RY_DIP, 1, BIT_KIND_PJUMPER),
    RY_ROW(SLOT_MNG_DISABLE, RY_DIP, 2, BIT_KIND_PJUMPER),
    RY_ROW(SLOT_DUPLEX, RY_DIP, 3, BIT_KIND_PJUMPER),
    RY_ROW(SLOT_LIN, RY_DIP, 4, BIT_KIND_PJUMPER),
    RY_ROW(224, RY_MARKS, 0, BIT_KIND_POPER),
    RY_ROW(225, RY_MARKS, 1, BIT_KIND_POPER),
    RY_ROW(SLOT_ANEG, RY_ADMIN, 0, BIT_KIND_PADMIN),
    RY_ROW(SLOT_DUPLEX, RY_ADMIN, 1, BIT_KIND_PADMIN),
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
     .follow = OamDefaultBits},
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
     .follow = RmyvTlvBits},
    RY_ROW(FUNC_END, 0, 0, 0),
};

// The cache update answers the module's mark as the test says.
int ry_cache_answer = 1;
// A global that outlives the fixture, so SetUp empties it and puts ry_cache_answer back to 1
// before each test.
std::vector<ry_bytes> ry_cached;  // id, then the value bytes
// Stands in for the cache update: it records the call and leaves the module's cache untouched. The
// value it returns decides what the setter does next: with 1 the preferred-port setter goes on to
// the one-shot configuration, with 0 it stops after the cache.
int ry_update_cache(element *, uint8_t id, const uint8_t *value, int n)
{
    ry_bytes b{id};
    b.insert(b.end(), value, value + n);
    ry_cached.push_back(b);
    return ry_cache_answer;
}

// The lambda runs once to build the constant from a zeroed record, so a hook that is not assigned
// here stays null.
const RmHooks ry_hooks = [] {
    RmHooks h{};
    h.UpdateCache = ry_update_cache;
    h.IsTrunkPort = rmyv_IsTrunkPort;
    h.IsActiveTrunkPort = rmyv_IsActiveTrunkPort;
    h.GetActiveTrunkPort = rmyv_GetActiveTrunkPort;
    h.IsConfigAllowed = rmyv_IsConfigAllowed;
    h.handshake = rmyv_handshake;
    return h;
}();
const RmFamily ry_family = {&ry_hooks, RmSm_States};

// Starts from a copy of the default slot operations, so what is not replaced below behaves as for
// an ordinary slot. The poll, the loader command and the getters are not installed here; the tests
// call those functions directly.
const ElementOps ry_slot_ops = [] {
    ElementOps o = default_slot_elem_ops;
    o.con_open = rmyv_slot_con_open;
    o.con_close = rmyv_slot_con_close;
    o.get_mark = rmyv_slot_get_mark;
    o.set_mark = rmyv_slot_set_mark;
    o.get_manageable = rmyv_slot_get_manageable;
    o.exec_oneshot_cfg = rmyv_slot_exec_oneshot_cfg;
    o.getNVAreaBanks = rmyv_get_nvarea_banks;
    return o;
}();

// Unlike the slot's operations these start from zero, so get_manageable is the one operation a
// port element offers.
const ElementOps ry_port_elem_ops = [] {
    ElementOps o{};
    o.get_manageable = rmyv_port_get_manageable;
    return o;
}();

portcode_row ry_code_row(const char *name, uint32_t code)
{
    portcode_row r{};
    r.name = name;
    r.code = code;
    return r;
}
const portcode_row ry_copper = ry_code_row("copper", 1);
const portcode_row ry_sfp = ry_code_row("sfp", 125);

// A module record with its four ports.
struct ry_module {
    slot rec{};
    std::array<port, RY_PORTS> ports{};
    // One entry more than there are ports, because the map is indexed by the port number itself:
    // ports 1 to 4 use entries 1 to 4 and entry 0 stays null.
    std::array<element *, RY_PORTS + 1> map{};

    element *me() { return &rec.me; }
    // Ports count from 1 as on the module, so n must be 1 to 4; at(0) would wrap round in the cast
    // and index far outside the array.
    element *at(int n) { return &ports[static_cast<size_t>(n - 1)].me; }
    // Follows the record's pmem pointer, so it and the three accessors below can be used only
    // after make() has set the record up.
    uint8_t *pmem() { return rec.me.pmem->bank; }
    // The cached configuration as the tests use it is 96 bytes: a slot item of 16, then four port
    // items of 20 each, so the item of port p starts at 16 + 20 * (p - 1).
    uint8_t *cache() { return pmem() + RM_SLOT_CFG; }
    uint8_t *item(int p) { return pmem() + rm_port_cfg_at(p); }
    // Returns a reference into the status image, so a test can assign a whole byte or set single
    // bits with |= and the getters see the change at once.
    uint8_t &locrem(int k) { return pmem()[RM_IMG_LOCREM_STATUS + k]; }
};

// Holds one CO and one CPE record that share slot 5 and its controller. SetUp builds the simulated
// chassis, checks that the controller has the YV personality, then makes both records. It does not
// open the connection: tests that exchange frames call open() first, while those that only read
// the images work without it. Settings are faked by writing the image bytes, and what reached the
// module is read from the simulator's lists of frames, sets and configuration blocks.
class RmyvKit : public KitTest {
protected:
    slot_driver driver{};
    module_row row{};
    ry_module co, cpe;
    sim_rm_block *m = nullptr;
    // Set once the I2C probe has succeeded and handed to the release in TearDown, which also runs
    // when SetUp stops early.
    bool probed = false;

    // Initialised from co and cpe, which must therefore stay declared above. In the tests e is the
    // CO's slot element and r the CPE's.
    element *e = co.me();
    element *r = cpe.me();

    void SetUp() override
    {
        // Slot 5 must match RY_SLOT and its board 375 the idc given to the module row below.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 8}, "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1}, {"slot": 5, "board_id": 375}]})");
        // A fatal failure inside build_kit() ends only that function, so it has to be checked here
        // to stop the set-up as well.
        ASSERT_FALSE(HasFatalFailure());
        const i2c_driver *list[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        probed = true;
        m = sim_rm_of(RY_SLOT);
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->yv);
        m->set_trunk(true);  // the peer is reached over a connected line
        con_init();
        mark_poller_thread(true);
        rm_transport = {};
        ry_cache_answer = 1;
        ry_cached.clear();
        // A copy of the dummy driver, so that a test can change it, as the load test does with its
        // firmware list, without touching the shared one.
        driver = dummy_slot_driver;
        driver.rm_family = &ry_family;
        row.name = "RMYVTEST";
        row.idc = 375;
        row.driver = &driver;
        row.ports = RY_PORTS;
        // The CO comes first because the CPE takes the CO's port RMYV_TRUNK_A as its remote
        // parent, which is the element the peer hangs from.
        make(co, 0, nullptr);
        make(cpe, 1, co.at(RMYV_TRUNK_A));
        // make() does not write the switches, so the record becomes a CPE only here. The
        // permission checks compare this bit with the record's remote flag and refuse everything
        // when the two disagree.
        cpe.pmem()[RY_DIP] = RY_CPE;
        // Both logs are cleared last, so a test that searches them finds only what it caused
        // itself.
        testlog::clear();
        sim_log_clear();
    }

    // Turns a bare record into a module as it looks after plug-in: location, ports, compiled bit
    // table, state and seeded configuration items. The record must be placed in the fixture for
    // good, since the element keeps pointers into the map and the ports.
    void make(ry_module &x, int32_t is_remote, element *remote_parent)
    {
        rm_elements::make(&x.rec, is_remote, remote_parent, {RY_SLOT, RY_CONTROLLER, &ry_slot_ops, RY_PORTS, &row});
        element *s = x.me();
        s->devid = static_cast<int32_t>(RY_CONTROLLER);
        // The first location number tells the sides apart, 1 for the local module and 2 for the
        // remote one, so port 3 of the CPE gets the text 2.5.3 and the CO's slot shows up in the
        // log as 1.5.
        s->loc.idx[0] = is_remote ? 2 : 1;
        s->loc.idx[1] = RY_SLOT;
        s->nmaxchildren = RY_PORTS;
        // Each module compiles a table of its own, and TearDown frees each one.
        s->bits = bitTableCompile(ry_bits, "RMYVTEST");
        s->children_map = x.map.data();
        for (int n = 1; n <= RY_PORTS; n++) {
            port &p = x.ports[static_cast<size_t>(n - 1)];
            p.me.type = ELEMENT_PORT;
            p.me.id = n;
            p.me.parent = s;
            p.me.loc.remote = is_remote;
            p.me.ops = &ry_port_elem_ops;
            p.me.flags = ELEM_PRESENT;
            snprintf(p.me.loc.text, sizeof p.me.loc.text, "%d.%d.%d", is_remote ? 2 : 1, RY_SLOT, n);
            p.me.loc.idx[0] = is_remote ? 2 : 1;
            p.me.loc.idx[1] = RY_SLOT;
            p.me.loc.idx[2] = static_cast<uint32_t>(n);
            p.me.loc.nidx = 3;
            // One user port is copper and the other three ports are SFP. The permission of items
            // such as 5 and 28 depends on this row, not on the port number alone.
            p.row = n == RMYV_PRI_USER ? &ry_copper : &ry_sfp;
            x.map[static_cast<size_t>(n)] = &p.me;
        }
        uint8_t *rm = get_rm(s);
        // The one-shot configuration goes out only when both states are set; with either one
        // missing it is put off. Tests that want the deferred path clear them one at a time.
        rm_set_state(rm, RM_STATE_GEN_STATUS | RM_STATE_POLLING, true);
        rm_set_features(rm, RM_FEAT_SLOT_KNOWN | RM_FEAT_HS | RM_FEAT_CKSUM, true);
        // Items as the plug-in seeds them: type, length, version, slot, role, port.
        uint8_t *c = x.cache();
        c[RM_CFG_TYPE] = RM_CFG_ITEM_SLOT;
        c[RM_CFG_ROLE] = is_remote ? RM_ROLE_CPE : 0;
        for (int p = 1; p <= RY_PORTS; p++) {
            uint8_t *it = x.item(p);
            it[RM_CFG_TYPE] = RM_CFG_ITEM_PORT;
            it[RM_CFG_PORT] = static_cast<uint8_t>(p);
            it[RM_CFG_ROLE] = is_remote ? RM_ROLE_CPE : 0;
        }
    }

    // The connection is closed while the records still exist, then the bit tables are freed, and
    // the release comes after that. It must also work when SetUp stopped before make(), hence the
    // test for a null table.
    void TearDown() override
    {
        con_close();
        for (ry_module *x : {&co, &cpe})
            if (x->me()->bits) {
                freeBitTableCache(x->me()->bits);
                x->me()->bits = nullptr;
            }
        // The maps are arrays inside the fixture, so they are detached before the elements are
        // released.
        co.me()->children_map = cpe.me()->children_map = nullptr;
        rm_elements::release(e, r, probed);
        KitTest::TearDown();
    }

    void open(void) { ASSERT_EQ(con_open(e, CON_ID_REGS), 0); }

    // The module's raw 2-byte transfers without offset since the last clear.
    std::vector<ry_bytes> raw_writes(void)
    {
        // Filters on slot, direction and an offset of -1, which marks a transfer without a
        // register offset; the length is not checked. SetUp clears the log, so an open() in the
        // test is part of the result.
        std::vector<ry_bytes> out;
        for (const sim_log_entry &x : sim_log())
            if (x.slot == static_cast<uint32_t>(RY_SLOT) && x.offset == -1 && (x.flags & I2C_F_WRITE))
                out.push_back(x.bytes);
        return out;
    }
};

// ---- permission ----------------------------------------------------------------------------

TEST_F(RmyvKit, ConfigurationPermissionFollowsSideAndItem)
{
    struct row_case {
        const char *what;
        bool remote;       // the CPE record, else the CO's
        int port;          // 0: none
        int item;
        int allowed;
    };
    // The same item gets opposite answers by side and port. Item 4 is allowed on the CO's user
    // port 3 and refused on its trunk port 1, while the CPE allows it on trunk port 2 and refuses
    // it on user port 4. Items 5 and 28 split by port type: copper port 4 allows 5 and refuses 28,
    // SFP port 3 the reverse. Port 0 passes a null port, for items that belong to the slot.
    const row_case cases[] = {
        {"CO user enable", false, 4, 2, 1},
        {"CO trunk enable", false, 1, 2, 0},
        {"CO user loopback", false, 3, 4, 1},
        {"CO trunk loopback", false, 1, 4, 0},
        {"CPE trunk loopback", true, 2, 4, 1},
        {"CPE user loopback", true, 4, 4, 0},
        {"speed copper", false, 4, 5, 1},
        {"speed sfp", false, 3, 5, 0},
        {"LIN", true, 0, 6, 1},
        {"MDI", false, 1, 31, 1},
        {"select link trunk", false, 1, 20, 1},
        {"select link user", false, 3, 20, 0},
        {"redundancy local", false, 0, 22, 1},
        {"redundancy remote", true, 0, 22, 0},
        {"homing local CO", false, 0, 24, 1},
        {"homing CPE", true, 0, 24, 0},
        {"operation single homed", false, 0, 23, 0},
        {"preamble copper", false, 4, 28, 0},
        {"preamble sfp", false, 3, 28, 1},
        {"preferred user", false, 3, 252, 1},
        {"reset remote", true, 0, 254, 0},
        {"port enable", false, 3, 34, 0},
    };
    for (const row_case &c : cases) {
        ry_module &x = c.remote ? cpe : co;
        element *p = c.port ? x.at(c.port) : nullptr;
        EXPECT_EQ(rmyv_IsConfigAllowed(x.me(), p, c.item), c.allowed) << c.what;
    }
    // Operation type only for a dual-homed local CO.
    co.locrem(8) |= 0x08;
    // Bit 0x08 of status byte 8 is what changes the answer: the table above had item 23 refused on
    // the same CO with the bit clear. The CPE still refuses it.
    EXPECT_EQ(rmyv_IsConfigAllowed(e, nullptr, 23), 1);
    EXPECT_EQ(rmyv_IsConfigAllowed(r, nullptr, 23), 0);

    // A CPE seen as a local module, or a CO seen as a remote one, refuses all.
    co.pmem()[RY_DIP] = RY_CPE;
    // Swapping the switch bits makes each record contradict its own remote flag. The list holds
    // items that were allowed above, such as 2 and 31, so the refusal can come only from the
    // mismatch.
    cpe.pmem()[RY_DIP] = 0;
    for (int item : {2, 4, 6, 7, 31, 22, 254})
        for (int n = 1; n <= RY_PORTS; n++) {
            EXPECT_EQ(rmyv_IsConfigAllowed(e, co.at(n), item), 0) << item << " port " << n;
            EXPECT_EQ(rmyv_IsConfigAllowed(r, cpe.at(n), item), 0) << item << " port " << n;
        }
}

TEST_F(RmyvKit, FlowControlFollowsTheMarkThenAutonegotiationThenDuplex)
{
    struct flow_case {
        uint8_t marks, admin;
        int allowed;
    };
    // With the mark clear the item is allowed although neither admin bit is set. Once the module
    // is marked, it takes autonegotiation or full duplex: marks 1 with admin 0 is refused, while
    // admin 1, 2 and 3 are allowed.
    const flow_case cases[] = {
        {0, 0, 1}, {RY_MARK, 0, 0}, {RY_MARK, RY_ANEG, 1}, {RY_MARK, RY_DUPLEX, 1}, {RY_MARK, RY_ANEG | RY_DUPLEX, 1},
    };
    for (const flow_case &c : cases) {
        co.pmem()[RY_MARKS] = c.marks;
        co.pmem()[RY_ADMIN] = c.admin;
        EXPECT_EQ(rmyv_IsConfigAllowed(e, co.at(4), 25), c.allowed) << int(c.marks) << "/" << int(c.admin);
    }
    // The peer's mark is read on the CO, through 225.
    cpe.pmem()[RY_MARKS] = RY_MARK;
    // The CPE's own mark is set and the CO's copy of it clear, and the answer is still 1, which
    // shows that the CPE's byte is not consulted. Setting bit 0x02 on the CO then turns the answer
    // to 0.
    co.pmem()[RY_MARKS] = 0;
    co.pmem()[RY_ADMIN] = 0;
    EXPECT_EQ(rmyv_IsConfigAllowed(r, cpe.at(4), 25), 1);
    co.pmem()[RY_MARKS] = RY_PEER_MARK;
    EXPECT_EQ(rmyv_IsConfigAllowed(r, cpe.at(4), 25), 0);
}

// ---- one-shot configuration and read-back -------------------------------------------------------

TEST_F(RmyvKit, OneShotOfACoSendsItsHalfAndZeros)
{
    open();
    co.cache()[6] = 0x05;
    // The selected link is not part of what a one-shot configuration sends: the 2 is cleared both
    // in the block and in the cache, as the checks below show.
    co.cache()[RMYV_CFG_SELECTED] = 2;
    co.item(3)[RMYV_CFG_SPEED] = 1;
    co.item(4)[RMYV_CFG_SPEED] = 1;
    ASSERT_EQ(rmyv_slot_exec_oneshot_cfg(e), 0);
    ASSERT_EQ(m->cfg_blocks.size(), 1u);
    const ry_bytes &b = m->cfg_blocks.back();
    // A block has 96 bytes for the CO and 96 for the CPE. A CO sends its own data in the first
    // half and zeros in the second.
    ASSERT_EQ(b.size(), 192u);
    EXPECT_EQ(ry_bytes(b.begin() + 96, b.end()), ry_bytes(96, 0));
    EXPECT_EQ(b[0], RM_CFG_ITEM_SLOT);
    EXPECT_EQ(b[6], 0x05);
    EXPECT_EQ(b[RMYV_CFG_SELECTED], 0);
    EXPECT_EQ(co.cache()[RMYV_CFG_SELECTED], 0);
    // The item of port 4 starts at 16 + 20 * 3 = 76. Its cached speed 1 goes out as 2, and the
    // conversion is made on the outgoing copy, so the cache still holds 1 afterwards.
    EXPECT_EQ(b[16 + 20 * 3 + RMYV_CFG_SPEED], 2);  // port 4 travels 1-based
    EXPECT_EQ(b[16 + 20 * 2 + RMYV_CFG_SPEED], 1);  // port 3 as cached
    EXPECT_EQ(co.item(4)[RMYV_CFG_SPEED], 1);
    EXPECT_EQ(e->flags & ELEM_ONESHOT_CFG, 0u);
}

TEST_F(RmyvKit, OneShotOfACpeCarriesBothHalvesWithTheCosHomingBits)
{
    open();
    co.cache()[6] = 0x07;
    // Byte 6 of the CPE's half combines both sides: the CO's 0x07 is added to the CPE's own 0x80
    // and 0x87 goes out. The CO's half carries its 0x07 unchanged.
    cpe.cache()[6] = 0x80;
    cpe.cache()[RMYV_CFG_SELECTED] = 1;
    cpe.item(4)[RMYV_CFG_SPEED] = 2;
    ASSERT_EQ(rmyv_slot_exec_oneshot_cfg(r), 0);
    ASSERT_EQ(m->cfg_blocks.size(), 1u);
    const ry_bytes &b = m->cfg_blocks.back();
    ASSERT_EQ(b.size(), 192u);
    EXPECT_EQ(b[6], 0x07);
    EXPECT_EQ(b[96 + 6], 0x87);
    EXPECT_EQ(b[96 + 4], RM_ROLE_CPE);
    EXPECT_EQ(b[96 + RMYV_CFG_SELECTED], 0);
    // Offsets in the second half are those of the first plus 96, so the speed of the CPE's port 4
    // is counted from 96 + 76 = 172. Its cached 2 travels as 3.
    EXPECT_EQ(b[96 + 16 + 20 * 3 + RMYV_CFG_SPEED], 3);
    EXPECT_EQ(b[96 + 16 + 20 * 3 + RM_CFG_TYPE], RM_CFG_ITEM_PORT);
}

TEST_F(RmyvKit, OneShotThatCannotGoKeepsTheRequest)
{
    open();
    // The simulated module refuses the slot configuration command, so this is a failed exchange:
    // the caller gets an error and the flag stays up for another try.
    m->fault_nack(0x70, 20, RM_CMD_SLOT_CFG);
    int rc = rmyv_slot_exec_oneshot_cfg(e);
    EXPECT_NE(rc, 0);
    EXPECT_NE(e->flags & ELEM_ONESHOT_CFG, 0u);
    EXPECT_TRUE(testlog::contains("rmyv_slot_exec_oneshot_cfg(1.5) failed(0x"));

    // Polling off: the request stays for the next pass, no frame goes.
    m->fault_nack(0, 0);
    // The flag is cleared by hand before each step, so that finding it set afterwards proves that
    // this call raised it.
    e->flags &= ~ELEM_ONESHOT_CFG;
    size_t frames = m->frames.size();
    rm_set_state(get_rm(e), RM_STATE_POLLING, false);
    // Putting the request off is not an error: the call returns 0, and only the flag tells that
    // the configuration has not been sent.
    EXPECT_EQ(rmyv_slot_exec_oneshot_cfg(e), 0);
    EXPECT_NE(e->flags & ELEM_ONESHOT_CFG, 0u);
    EXPECT_EQ(m->frames.size(), frames);

    // The general status not read since the plug-in (a fresh module that
    // has not answered yet): its role is not known, the request stays.
    rm_set_state(get_rm(e), RM_STATE_POLLING, true);
    rm_set_state(get_rm(e), RM_STATE_GEN_STATUS, false);
    e->flags &= ~ELEM_ONESHOT_CFG;
    EXPECT_EQ(rmyv_slot_exec_oneshot_cfg(e), 0);
    EXPECT_NE(e->flags & ELEM_ONESHOT_CFG, 0u);
    EXPECT_EQ(m->frames.size(), frames);
    rm_set_state(get_rm(e), RM_STATE_GEN_STATUS, true);

    // Not read-write: logged, no request kept.
    e->flags &= ~ELEM_ONESHOT_CFG;
    // Bit 0x04 switches management off. Here the request is dropped, in contrast to the two
    // deferred cases above, so a module that is not read-write does not gather retries.
    co.pmem()[RY_DIP] = 0x04;
    EXPECT_EQ(rmyv_slot_exec_oneshot_cfg(e), 0);
    EXPECT_EQ(e->flags & ELEM_ONESHOT_CFG, 0u);
    EXPECT_TRUE(testlog::contains("rmyv_slot_exec_oneshot_cfg(1.5) not read write"));
    EXPECT_EQ(m->frames.size(), frames);
}

TEST_F(RmyvKit, ReadBackTakesTheModulesBlock)
{
    open();
    // Byte i holds i + 3, which runs from 3 to 194. The bytes are all different, so a wrong offset
    // shows up, and none is 0, so taking 1 off a speed cannot wrap.
    ry_bytes block(192, 0);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = static_cast<uint8_t>(i + 3);
    m->cfg_blocks.push_back(block);

    // Mark clear: the seed stays and will be sent.
    size_t frames = m->frames.size();
    // The cache is compared as a whole with this copy, which shows that a module with a clear mark
    // leaves the seeded settings alone and is not even asked, since the frame count stays the
    // same.
    ry_bytes before(co.cache(), co.cache() + 96);
    EXPECT_EQ(rmyv_get_slot_config(e, 1), 0);
    EXPECT_TRUE(testlog::contains("rmyv_get_slot_config 1.5 TAVNM will configure the board"));
    EXPECT_EQ(m->frames.size(), frames);
    EXPECT_EQ(ry_bytes(co.cache(), co.cache() + 96), before);

    // Both bits are set because the CPE's mark is read on the CO through the peer's bit; one
    // assignment serves the two reads below.
    co.pmem()[RY_MARKS] = RY_MARK | RY_PEER_MARK;
    ASSERT_EQ(rmyv_get_slot_config(e, 1), 0);
    EXPECT_TRUE(testlog::contains("TAVNM will read READ configuration from board"));
    // The expected cache is the module's half with two changes: the selected link is cleared and
    // each port's speed is brought from counting from 1 to counting from 0. A speed byte at offset
    // i arrives as i + 3 and is cached as i + 2.
    ry_bytes want(block.begin(), block.begin() + 96);
    want[RMYV_CFG_SELECTED] = 0;
    for (int p = 0; p < RY_PORTS; p++)
        want[16 + 20 * p + RMYV_CFG_SPEED]--;
    EXPECT_EQ(ry_bytes(co.cache(), co.cache() + 96), want);

    // The CPE takes the second block.
    ASSERT_EQ(rmyv_get_slot_config(r, 2), 0);
    ry_bytes second(block.begin() + 96, block.end());
    second[RMYV_CFG_SELECTED] = 0;
    for (int p = 0; p < RY_PORTS; p++)
        second[16 + 20 * p + RMYV_CFG_SPEED]--;
    EXPECT_EQ(ry_bytes(cpe.cache(), cpe.cache() + 96), second);

    m->fault_nack(0x70, 50, RM_CMD_GET_CFG);
    EXPECT_EQ(rmyv_get_slot_config(e, 1), -1);
    EXPECT_TRUE(testlog::contains("rmyv_get_slot_config: failed local slot read config 1.5"));
}

// ---- handshake, connection, poll ---------------------------------------------------------------

TEST_F(RmyvKit, HandshakeAndConnectionBytes)
{
    open();
    EXPECT_EQ(m->yv_mode, 0x02);
    // A read of the handshake answers 0 for the command bit alone and 1 once the response bit is
    // asked for too. Neither read causes a raw write, as the list of transfers below shows.
    EXPECT_EQ(rmyv_handshake(e, RM_HS_READ, RM_HS_CMD, "t", 0), 0);
    EXPECT_EQ(rmyv_handshake(e, RM_HS_READ, RM_HS_CMD | RM_HS_RESP, "t", 0), 1);
    EXPECT_EQ(rmyv_handshake(e, RM_HS_WRITE, RM_HS_CMD | RM_HS_RESP, "t", 0), 0);
    EXPECT_EQ(rmyv_slot_con_close(e, CON_ID_REGS), 0);
    EXPECT_EQ(m->yv_mode, 0x00);
    // The three transfers are the open, the handshake write and the close, in that order. The
    // simulated mode is the first byte: 0x02 while the connection is open, 0x00 once it is closed.
    EXPECT_EQ(raw_writes(), (std::vector<ry_bytes>{{0x02, 0x00}, {0x02, 0x60}, {0x00, 0x00}}));
    // Closed, the windows do not answer: nothing reaches the module.
    size_t frames = m->frames.size();
    EXPECT_NE(rm_cmd_message(e, RM_CMD_SLOT_CFG, nullptr, 0), 0);
    EXPECT_EQ(m->frames.size(), frames);

    // The connection of the identification EEPROM is the backplane's, not
    // the module's: its select bit in the module's registers.
    e->pout = reallocRegs(nullptr, 4, 8);
    sim_log_clear();
    EXPECT_EQ(rmyv_slot_con_open(e, CON_ID_EEPROM), 0);
    EXPECT_NE(m->yv_mode, SIM_RMYV_MODE_ON);
    EXPECT_EQ(e->xfer_devid, SBT_EEPROM_ADDR);
    EXPECT_EQ(rmyv_slot_con_close(e, CON_ID_EEPROM), 0);
    freeRegs(e->pout);
    e->pout = nullptr;
}

TEST_F(RmyvKit, TheSfpUserPortHasACage)
{
    sim_pluggable_desc desc;
    desc.port = 3;
    std::string error;
    // These are references into the simulated registers, so they show each change of the cage
    // without being read again.
    uint8_t &present = m->local.at(SIM_RM_LOCREM + SIM_RM_OAM_BYTE);
    uint8_t &counters = m->local.at(SIM_RM_LOCREM + SIM_RM_SFP_COUNTERS + 1);
    uint8_t before = counters;
    ASSERT_EQ(m->change_cage(3, &desc, &error), 0) << error;
    EXPECT_NE(present & SIM_RMYV_CAGE3_FULL, 0);
    // The counter of this cage is the high half of its byte, which is why it is shifted down and
    // compared modulo 16: after 15 comes 0.
    EXPECT_EQ(counters >> 4, ((before >> 4) + 1) & 0x0F);
    ASSERT_EQ(m->change_cage(3, nullptr, &error), 0) << error;
    EXPECT_EQ(present & SIM_RMYV_CAGE3_FULL, 0);
    EXPECT_NE(m->change_cage(4, &desc, &error), 0);
}

TEST_F(RmyvKit, ExchangesRunThroughTheYvHandshake)
{
    open();
    // Value 3 asks for the reset, and what reaches the module is item 3 with the single byte 1.
    // The check stage refuses value 2 and refuses the CPE altogether.
    ASSERT_EQ(rmyv_slot_set_reset_counters(e, 3, SET_OP_COMMIT), 0);
    ASSERT_FALSE(m->sets.empty());
    EXPECT_EQ(m->sets.back().cmd, RM_CMD_SET_LOCAL);
    EXPECT_EQ(m->sets.back().id, 3);
    EXPECT_EQ(m->sets.back().value, ry_bytes{1});
    EXPECT_EQ(rmyv_slot_set_reset_counters(r, 3, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(rmyv_slot_set_reset_counters(e, 2, SET_OP_CHECK), CSL_REFUSED);
}

TEST_F(RmyvKit, PollRunsTheSendingDownloadOut)
{
    open();
    get_rm(e)[RM_DL_STATE] = RM_DL_ST_SENDING;  // with no file list: the machine gives up
    EXPECT_EQ(rmyv_slot_poll(e), 0);
    EXPECT_NE(get_rm(e)[RM_DL_STATE], RM_DL_ST_SENDING);
}

// A load the loader command starts runs on the slot's polls alone, each
// moving it on, to the module's last file.
TEST_F(RmyvKit, SlotPollsAloneRunALoadToItsEnd)
{
    // The null name ends the list. The load is complete after the last named file, and the log
    // line expected below names puxapp.bin for that reason.
    const firmware_file files[] = {{"puxvrsn"}, {"puxapp.bin"}, {nullptr}};
    driver.firmware = files;
    char dir[] = "/tmp/rmyv-load-XXXXXX";
    // mkdtemp() writes the final name into the array, so it must be a writable array and not a
    // string literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The package and the loader go when the test ends, however it ends.
    struct load_scope {
        // A failed ASSERT returns from the test in the middle, and the destructor still runs then.
        // It frees the loader and nulls the pointer before TearDown releases the element.
        element *slot;
        std::string dir;
        ~load_scope()
        {
            freeLoader(slot->loader);
            slot->loader = nullptr;
            std::filesystem::remove_all(dir);
        }
    } scope{e, dir};
    const std::string path = std::string(dir) + "/fw.rev";
    ry_bytes app = pkg::text("2.00-sim\n");
    // The file begins with the version text and is filled with 0x5A up to 700 bytes, so the
    // comparison at the end covers content and length.
    app.resize(700, 0x5A);
    pkg::write(path, pkg::package({{"puxvrsn", pkg::text("01020304 2.00-sim\n")}, {"puxapp.bin", app}}));
    e->loader = static_cast<Loader *>(calloc(1, sizeof(Loader)));
    e->loader->req = static_cast<LoaderReq *>(calloc(1, sizeof(LoaderReq)));
    e->loader->req->status = LOADER_IDLE;
    co.pmem()[RM_IMG_GEN_STATUS + RM_GEN_CO_STATUS] = RM_CO_ACTIVE;
    SysFirmware fw{};
    snprintf(fw.Filename, sizeof fw.Filename, "%s", path.c_str());
    open();
    ASSERT_EQ(rmyv_loader_cmd(e, RM_DL_EV_START, &fw, SET_OP_COMMIT), 0);
    // Ten polls are the limit, so a load that gets stuck fails the checks below instead of looping
    // for good.
    for (int poll = 0; poll < 10 && !testlog::contains("Slot download complete"); poll++)
        EXPECT_EQ(rmyv_slot_poll(e), 0);
    EXPECT_TRUE(testlog::contains("(1.5 local) Slot download complete puxapp.bin"));
    // The package holds two entries, but the module receives one file: puxvrsn is not downloaded
    // as a file of its own.
    ASSERT_EQ(m->files.size(), 1u);
    EXPECT_EQ(m->files[0].data, app);
    EXPECT_EQ(e->loader->req->status, LOADER_COMPLETED);
}

TEST_F(RmyvKit, EgPollWritesTheOutputWord)
{
    e->pout = reallocRegs(nullptr, 4, 8);
    open();
    rmyv_eg_slot_poll(e);
    // These are the same two bytes that opening the connection sends, 0x02 and 0x00, here found in
    // the output registers.
    EXPECT_EQ(getReg(e->pout, 0), 0x02u);
    EXPECT_EQ(getReg(e->pout, 1), 0x00u);
    freeRegs(e->pout);
    e->pout = nullptr;
}

// ---- getters -----------------------------------------------------------------------------

TEST_F(RmyvKit, LinkSelectLinkAndLeds)
{
    int32_t v = 0;
    // User type 1: port 4 active; its link up.  Trunk type 1: port 1 active.
    co.locrem(1) = 0x80 | 0x20 | 0x01;
    co.locrem(2) = 0x01;
    co.locrem(8) = 0x40;  // signal on trunk B
    struct link_case {
        int port;
        int32_t link;
    };
    // Ports 1 and 4 are the active ones with their link up and answer 4. Trunk B is not active but
    // has a signal and answers 3, and user port 3 has neither and answers 2.
    for (const link_case &c : {link_case{1, 4}, link_case{2, 3}, link_case{3, 2}, link_case{4, 4}}) {
        EXPECT_EQ(rmyv_port_get_link(co.at(c.port), &v), 0);
        EXPECT_EQ(v, c.link) << "port " << c.port;
    }

    // Select link with the admin selector: a configured 0 reads 1 even with
    // redundancy on; the configured trunk 3, the other 2.
    co.locrem(8) |= 0x20;
    co.cache()[RMYV_CFG_SELECTED] = 0;
    EXPECT_EQ(rmyv_port_get_select_link(co.at(1), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 1);
    // The cache counts trunks by port number, so 2 stands for trunk B: port 2 reads 3 (selected)
    // and port 1 reads 2.
    co.cache()[RMYV_CFG_SELECTED] = 2;
    EXPECT_EQ(rmyv_port_get_select_link(co.at(2), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(rmyv_port_get_select_link(co.at(1), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 2);
    // The operating answer does not follow the cache, which still says trunk B: it takes the
    // active trunk from the status, and that is port 1. A user port answers 1.
    EXPECT_EQ(rmyv_port_get_select_link(co.at(1), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(rmyv_port_get_select_link(co.at(4), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1);

    // The SFP-presence LED of a linked port is green with the presence bit
    // clear; of an unlinked port off, or amber when a module sits there.
    co.locrem(2) &= static_cast<uint8_t>(~0x20);
    int32_t colour = 0;
    rmyv_slot_get_led_color(e, 4, &colour);
    EXPECT_EQ(colour, 2);
    rmyv_slot_get_led_color(e, 8, &colour);
    EXPECT_EQ(colour, 1);
    // Bit 0x80 tells that a module sits in the cage behind LED 8, which turns the unlinked port
    // from off to amber.
    co.locrem(2) |= 0x80;
    rmyv_slot_get_led_color(e, 8, &colour);
    EXPECT_EQ(colour, 3);
    rmyv_slot_get_led_color(e, 9, &colour);
    EXPECT_EQ(colour, 2);
    rmyv_slot_get_led_color(e, 1, &colour);
    EXPECT_EQ(colour, 2);
    rmyv_slot_get_led_color(r, 1, &colour);
    EXPECT_EQ(colour, 3);
    char text[32];
    ASSERT_EQ(rmyv_slot_get_led_description(e, 10, text, sizeof text), 0);
    EXPECT_STREQ(text, "Full Duplex");
    // LED 10 is the last with a description; a number past it answers -1.
    EXPECT_EQ(rmyv_slot_get_led_description(e, 11, text, sizeof text), -1);
}

TEST_F(RmyvKit, PortSettingsReadFromTheCacheAndTheStatus)
{
    int32_t v = 0;
    co.locrem(1) = 0x80;  // port 4 the active user port
    // Enable: the cache for admin and for the inactive user port.
    co.item(3)[6] = 0x80;
    EXPECT_EQ(rmyv_port_get_enable(co.at(3), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(rmyv_port_get_enable(co.at(4), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(rmyv_port_get_enable(co.at(1), &v, GET_OP_JUMPER), CSL_NO_VALUE);
    // Duplex admin is not the store's while autonegotiation is configured.
    co.item(4)[RMYV_CFG_ANEG] = 0x80;
    EXPECT_EQ(rmyv_port_get_duplex(co.at(4), &v, GET_OP_ADMIN), NOT_IN_CSL);
    EXPECT_EQ(rmyv_port_get_autoneg(co.at(4), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 3);
    co.item(4)[RMYV_CFG_ANEG] = 0;
    // With autonegotiation off, bit 0x04 of the same byte 6 holds the duplex setting and reads as
    // 3.
    co.item(4)[6] = 0x04;
    EXPECT_EQ(rmyv_port_get_duplex(co.at(4), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(rmyv_port_get_duplex(co.at(3), &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    // Preferred user port, and LIN from the slot item.
    co.cache()[RM_CFG_PREFERRED_PORT] = 3;
    EXPECT_EQ(rmyv_port_get_preferred_port(co.at(3), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(rmyv_port_get_preferred_port(co.at(4), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 2);
    co.cache()[6] = 0x01;
    EXPECT_EQ(rmyv_port_get_lin(co.at(1), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 3);
    // The admin flow-control row reads what the cache update sets, bit 3.
    uint32_t flow = 0;
    co.item(4)[6] = 0x08;
    ASSERT_EQ(bitGet(e, SLOT_FLOW_CTRL, 0, &flow, GET_OP_ADMIN), 0);
    EXPECT_EQ(flow, 1u);
    // A pluggable change reads once.
    get_rm(e)[RM_SFP_CHANGE + 1] = 0x10;
    EXPECT_EQ(rmyv_port_get_changed(co.at(2), &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(rmyv_port_get_changed(co.at(2), &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(rmyv_port_get_connector(co.at(4), &v), 0);
    EXPECT_EQ(v, 5);
}

TEST_F(RmyvKit, StatisticsMapTheMacBlock)
{
    uint8_t *stats = co.pmem() + rm_stats_at(2);
    memset(stats, 0, RM_MAC_STATS_SIZE);
    // Every field holds its valid bit's number times 0x01010101 (octets
    // with a high word of 1); every bit valid but 29 (tx multicast).
    uint32_t mask = 0xFFFFFC00u & ~(1u << 29);
    put_be32(stats, mask);
    for (const rm_counter &c : rm_mac_fields) {
        if (c.width == 8) {
            put_be32(stats + c.at, 1);
            // The low word repeats the number of the valid bit, so each counter can be recognised.
            // The octets of bit 31 become 0x000000011F1F1F1F, and the high word 1 shows that the
            // 64 bits are carried over whole.
            put_be32(stats + c.at + 4, static_cast<uint32_t>(c.valid_bit) * 0x01010101u);
        } else if (c.width == 4) {
            put_be32(stats + c.at, static_cast<uint32_t>(c.valid_bit) * 0x01010101u);
        }
    }
    uint8_t buf[PORT_STATS_SIZE];
    ASSERT_EQ(rmyv_port_get_stats(co.at(2), buf), 0);
    // The record: a big-endian valid mask (counters 63 ... 0), then the
    // counters, 8 big-endian bytes each.
    const uint8_t valid[8] = {0x00, 0xed, 0x80, 0x07, 0xa3, 0xdc, 0x00, 0x2d};
    EXPECT_EQ(memcmp(buf, valid, sizeof valid), 0);
    const uint8_t octets[8] = {0x00, 0x00, 0x00, 0x01, 0x1f, 0x1f, 0x1f, 0x1f};  // counter 0
    EXPECT_EQ(memcmp(buf + 8, octets, sizeof octets), 0);
    uint64_t want[64] = {};
    // Each pair is a counter of the record and the valid bit of the field that feeds it. Counters
    // without a pair or a sum below must read 0, since the loop at the end compares all 64.
    const int rows[][2] = {{0, 31},  {3, 30},  {5, 28},  {18, 27}, {19, 26}, {20, 25}, {22, 24}, {23, 23},
                           {24, 21}, {25, 22}, {29, 20}, {32, 19}, {33, 18}, {34, 17}, {47, 16}, {48, 15},
                           {50, 14}, {51, 13}, {53, 12}, {54, 11}, {55, 10}};
    for (const auto &rw : rows)
        want[rw[0]] = static_cast<uint64_t>(rw[1]) * 0x01010101u;
    want[0] |= uint64_t{1} << 32;
    want[29] |= uint64_t{1} << 32;
    // Counter 2 adds only the parts that are valid: bits 30 and 28 give 58 times 0x01010101, or
    // 0x3A3A3A3A. Counter 31 adds three fields in the same way, 19 + 18 + 17 = 54, or 0x36363636.
    want[2] = want[3] + want[5];
    want[31] = want[32] + want[33] + want[34];
    for (int k = 0; k < 64; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(get_be64(buf + 8 + 8 * k), want[k]);
    }
}

// ---- setters -----------------------------------------------------------------------------

TEST_F(RmyvKit, TrunkLoopbackOfTheCpeStopsItsPollingAndMarksItSeen)
{
    open();
    co.locrem(2) = 0x01;  // trunk A active
    ASSERT_EQ(rmyv_port_set_loopback(cpe.at(1), 3, SET_OP_CHECK), 0);
    EXPECT_EQ(rmyv_port_set_loopback(cpe.at(4), 3, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(rmyv_port_set_loopback(cpe.at(1), 5, SET_OP_CHECK), CSL_REFUSED);
    ASSERT_EQ(rmyv_port_set_loopback(cpe.at(1), 3, SET_OP_COMMIT), 0);
    ASSERT_FALSE(m->sets.empty());
    EXPECT_EQ(m->sets.back().cmd, RM_CMD_SET_REMOTE);
    EXPECT_EQ(m->sets.back().id, 4);
    // The first byte is 1 for a trunk loopback and 0 for a user loopback, the second switches it
    // on or off. The CPE is reached with the remote command, the CO with the local one.
    EXPECT_EQ(m->sets.back().value, (ry_bytes{1, 1}));
    EXPECT_FALSE(rm_has_state(get_rm(r), RM_STATE_POLLING));
    EXPECT_EQ(to_port(cpe.at(1))->last_loopback, 3);
    // Polling of the CPE is off now, so its image will not be refreshed. The setter writes the
    // loopback bit into it, and the getter below therefore agrees with last_loopback.
    EXPECT_NE(cpe.locrem(2) & 0x02, 0);
    // What the next port poll compares: no change, so no second trap.
    int32_t now = 0;
    ASSERT_EQ(rmyv_port_get_loopback(cpe.at(1), &now, GET_OP_OPER), 0);
    EXPECT_EQ(now, to_port(cpe.at(1))->last_loopback);
    ASSERT_EQ(rmyv_port_set_loopback(cpe.at(1), 2, SET_OP_COMMIT), 0);
    EXPECT_TRUE(rm_has_state(get_rm(r), RM_STATE_POLLING));
    EXPECT_EQ(m->sets.back().value, (ry_bytes{1, 0}));
}

TEST_F(RmyvKit, LoopbackStateBySideAndStage)
{
    int32_t v = 0;
    co.locrem(0) = 0x40;  // user loopback in force
    cpe.locrem(2) = 0x02; // trunk loopback in force
    struct lb_case {
        bool remote;
        int port, get_op, rc;
        int32_t value;
    };
    // On a CO the user ports have a loopback state and on a CPE the trunk ports; the other ports
    // answer 1. For those the default and jumper stages give an error code instead of a value.
    const lb_case cases[] = {
        {false, 4, GET_OP_OPER, 0, 3},          {false, 1, GET_OP_OPER, 0, 1},
        {true, 1, GET_OP_OPER, 0, 3},           {true, 4, GET_OP_ADMIN, 0, 1},
        {false, 3, GET_OP_DEFAULT, 0, 2},       {true, 2, GET_OP_JUMPER, 0, 2},
        {false, 1, GET_OP_DEFAULT, CSL_NO_DEFAULT, 0}, {true, 4, GET_OP_JUMPER, CSL_NO_VALUE, 0},
    };
    for (const lb_case &c : cases) {
        // Cleared for each row, so the expected 0 in the error rows shows that the getter left the
        // value alone.
        v = 0;
        EXPECT_EQ(rmyv_port_get_loopback((c.remote ? cpe : co).at(c.port), &v, c.get_op), c.rc)
            << c.remote << " " << c.port << " " << c.get_op;
        EXPECT_EQ(v, c.value) << c.remote << " " << c.port << " " << c.get_op;
    }
    // A port the catalogue marks without loopback.
    to_port(co.at(4))->nl = 1;
    EXPECT_EQ(rmyv_port_get_loopback(co.at(4), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1);
    to_port(co.at(4))->nl = 0;
    // Stage 2: the defaults have no value, admin neither.
    rm_set_features(get_rm(e), RM_FEAT_STAGE2, true);
    EXPECT_EQ(rmyv_port_get_loopback(co.at(4), &v, GET_OP_DEFAULT), CSL_NO_VALUE);
    EXPECT_EQ(rmyv_port_get_loopback(co.at(4), &v, GET_OP_ADMIN), CSL_NO_VALUE);
}

TEST_F(RmyvKit, SelectLinkAndLinSetters)
{
    open();
    EXPECT_EQ(rmyv_port_set_select_link(co.at(1), 3, SET_OP_CHECK), CSL_REFUSED);  // no redundancy
    co.locrem(8) = 0x20;
    // Taking the selection away from trunk port 1 is sent as selecting the other trunk: item 20
    // with value 2. Selecting port 2 in the next step sends the same byte.
    ASSERT_EQ(rmyv_port_set_select_link(co.at(1), 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->sets.back().id, 20);
    EXPECT_EQ(m->sets.back().value, ry_bytes{2});
    ASSERT_EQ(rmyv_port_set_select_link(co.at(2), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->sets.back().value, ry_bytes{2});

    EXPECT_EQ(rmyv_port_set_lin(co.at(1), 4, SET_OP_CHECK), CSL_BAD_ARGUMENT);
    size_t sets = m->sets.size();
    // LIN belongs to the slot, so a commit on port 2 is accepted without a message, and the one on
    // port 1 sends item 6. A change made on all ports thus reaches the module once.
    ASSERT_EQ(rmyv_port_set_lin(co.at(2), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->sets.size(), sets);
    ASSERT_EQ(rmyv_port_set_lin(co.at(1), 3, SET_OP_COMMIT), 0);
    ASSERT_EQ(m->sets.size(), sets + 1);
    EXPECT_EQ(m->sets.back().cmd, RM_CMD_SET_LOCAL);
    EXPECT_EQ(m->sets.back().id, 6);
    EXPECT_EQ(m->sets.back().value, ry_bytes{1});
}

TEST_F(RmyvKit, UserLoopbackStopsThePeersPolling)
{
    open();
    co.locrem(2) = 0x01;  // trunk A active
    // No detection has run in this test, so the link to the peer is set by hand. The setter
    // follows it from the active trunk port to the module whose polling it has to stop.
    co.at(1)->remote_link = cpe.at(1);
    ASSERT_EQ(rmyv_port_set_loopback(co.at(4), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->sets.back().cmd, RM_CMD_SET_LOCAL);
    EXPECT_EQ(m->sets.back().value, (ry_bytes{0, 1}));
    EXPECT_FALSE(rm_has_state(get_rm(r), RM_STATE_POLLING));
    EXPECT_TRUE(rm_has_state(get_rm(e), RM_STATE_POLLING));
    ASSERT_EQ(rmyv_port_set_loopback(co.at(4), 2, SET_OP_COMMIT), 0);
    EXPECT_TRUE(rm_has_state(get_rm(r), RM_STATE_POLLING));
    // Without a peer on the active trunk nothing else changes.
    co.locrem(2) = 0x00;
    ASSERT_EQ(rmyv_port_set_loopback(co.at(4), 3, SET_OP_COMMIT), 0);
    EXPECT_TRUE(rm_has_state(get_rm(r), RM_STATE_POLLING));
}

TEST_F(RmyvKit, PreferredPortGoesThroughTheCacheAndTheOneShot)
{
    open();
    ASSERT_EQ(rmyv_port_set_preferred_port(co.at(3), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(ry_cached, (std::vector<ry_bytes>{{20, 3}}));
    EXPECT_EQ(m->cfg_blocks.size(), 1u);
    // The cache update now reports that nothing needs sending. The call is still recorded, but the
    // number of configuration blocks stays at 1.
    ry_cache_answer = 0;
    ASSERT_EQ(rmyv_port_set_preferred_port(co.at(4), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->cfg_blocks.size(), 1u);
    // Value 2 is accepted without effect: no further cache update is recorded, because the
    // preference moves only when a port is chosen with 3.
    ASSERT_EQ(rmyv_port_set_preferred_port(co.at(4), 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(ry_cached.size(), 2u);
    EXPECT_EQ(rmyv_port_set_preferred_port(co.at(1), 3, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(rmyv_port_set_preferred_port(co.at(3), 1, SET_OP_CHECK), CSL_REFUSED);
}

TEST_F(RmyvKit, RedundancyBySide)
{
    int32_t v = 0;
    co.locrem(8) = 0x20;  // in force
    co.cache()[6] = 0x00; // not configured
    struct red_case {
        bool remote;
        int get_op, rc;
        int32_t value;
    };
    // The status and the cache disagree on purpose, so the CO answers 3 for the operating value
    // and 2 for the admin one. v is not cleared between rows, so the 1 next to CSL_NO_VALUE is
    // written by the getter itself.
    const red_case cases[] = {
        {false, GET_OP_DEFAULT, 0, 3}, {false, GET_OP_JUMPER, 0, 3}, {false, GET_OP_ADMIN, 0, 2},
        {false, GET_OP_OPER, 0, 3},    {true, GET_OP_ADMIN, CSL_NO_VALUE, 1}, {true, GET_OP_OPER, 0, 2},
    };
    for (const red_case &c : cases) {
        EXPECT_EQ(rmyv_slot_get_redundancy(c.remote ? r : e, &v, c.get_op), c.rc) << c.remote << c.get_op;
        EXPECT_EQ(v, c.value) << c.remote << c.get_op;
    }
}

TEST_F(RmyvKit, HardwareRevisionNamesFpgaApplicationAndCpld)
{
    uint8_t *gen = co.pmem() + RM_IMG_GEN_STATUS;
    const uint8_t word[] = {1, 2, 3, 4};
    memcpy(gen + RM_GEN_FPGA_WORD, word, sizeof word);
    memset(gen + RM_GEN_APP_TEXT, 0, RM_GEN_APP_TEXT_SIZE);
    memcpy(gen + RM_GEN_APP_TEXT, "v2.1", 4);
    struct hw_case {
        uint8_t fpga, app, cpld;
        const char *tail;
    };
    const hw_case cases[] = {
        {0x12, 0x34, 0, ", FPGA: 12, APP: 0x34"},
        {0xFF, 0xFE, 7, ", FPGA: 01.02.03.04, APP: v2.1, CPLD: 07"},
    };
    for (const hw_case &c : cases) {
        gen[RM_GEN_FPGA_REV] = c.fpga;
        gen[RM_GEN_APP_REV] = c.app;
        gen[RM_GEN_CPLD] = c.cpld;
        char buf[256];
        rmyv_slot_get_hardware_revision(e, buf, sizeof buf);
        std::string text = buf, tail = c.tail;
        ASSERT_GE(text.size(), tail.size()) << text;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    }
    char small[6];
    // The buffer is filled with x and has no terminator, so finding one inside the six bytes shows
    // that the text was cut to fit.
    memset(small, 'x', sizeof small);
    rmyv_slot_get_hardware_revision(e, small, sizeof small);
    EXPECT_LT(strnlen(small, sizeof small), sizeof small);
}

// ---- NV area, loader, detection ---------------------------------------------------------------

TEST_F(RmyvKit, NvAreaRowsByBoard)
{
    struct nv_case {
        uint8_t board, sub;
        const char *descr;
    };
    // The board number alone is not enough for board 14, where sub-board 2 and sub-board 133 get
    // different names. An unknown board such as 7 still yields a row, with an empty description.
    const nv_case cases[] = {
        {19, 0, "GRMYVKQ firmware"},          {21, 0, "EFRMYVKQ firmware"},
        {35, 0, "ENSK firmware"},             {255, 130, "EFT1E1MUX4RM firmware"},
        {14, 2, "EFT1E1RM firmware"},         {14, 133, "T1E1RM firmware"},
        {7, 0, ""},
    };
    uint8_t *gen = co.pmem() + RM_IMG_GEN_STATUS;
    put_be32(gen + RM_GEN_FPGA_WORD, 0x01020a0b);
    // All 32 characters are used, so the reader has to stop at the size of the field; otherwise
    // bytes that follow it would appear in the version.
    memset(gen + RM_GEN_APP_TEXT, 'A', RM_GEN_APP_TEXT_SIZE);  // no terminator in the field
    snprintf(reinterpret_cast<char *>(get_rm(e) + RM_BOOT_TEXT), RM_BOOT_TEXT_SIZE, "boot 1.2");
    for (const nv_case &c : cases) {
        gen[RM_GEN_BOARD] = c.board;
        gen[RM_GEN_SUB_BOARD] = c.sub;
        nv_bank_info info{};
        ASSERT_EQ(rmyv_get_nv_area_info(e, &info, 1), 1);
        EXPECT_STREQ(info.Descr, c.descr) << int(c.board);
        EXPECT_EQ(info.Bank, 1u);
        EXPECT_EQ(info.Status, 2u);
        std::string version = "01020a0b\"" + std::string(32, 'A') + "\"boot 1.2";
        EXPECT_EQ(std::string(info.Version), version);
        uint32_t sum = 0;
        EXPECT_EQ(info.Cksum, rev_sum(version.data(), static_cast<uint32_t>(version.size()), &sum));
    }
    nv_bank_info rows[2]{};
    // The 9 marks rows that must not be written: there is one bank, so with room for two the
    // second row keeps its value, and so does the row offered with room for none or for a port
    // element.
    rows[1].Bank = 9;
    EXPECT_EQ(rmyv_get_nv_area_info(e, rows, 2), 1);
    EXPECT_EQ(rows[1].Bank, 9u);
    nv_bank_info untouched{};
    untouched.Bank = 9;
    EXPECT_EQ(rmyv_get_nv_area_info(e, &untouched, 0), 0);
    EXPECT_EQ(rmyv_get_nv_area_info(cpe.at(1), &untouched, 1), 0);
    EXPECT_EQ(untouched.Bank, 9u);

    int32_t v = 0;
    EXPECT_EQ(rmyv_get_nvarea(e, &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(rmyv_get_nvarea(e, &v, GET_OP_JUMPER), CSL_NO_VALUE);
    EXPECT_EQ(rmyv_set_nvarea(e, 1, SET_OP_CHECK), 0);
    EXPECT_EQ(rmyv_set_nvarea(e, 2, SET_OP_CHECK), -1);
    EXPECT_EQ(rmyv_set_nvarea(e, 7, SET_OP_SUPPORTED), 0);
}

TEST_F(RmyvKit, LoaderCommands)
{
    SysFirmware fw{};
    snprintf(fw.Filename, sizeof fw.Filename, "pkg.rev");
    struct loader_case {
        const char *what;
        bool remote, list_held;
        int cmd, set_op, answer;
    };
    const loader_case cases[] = {
        {"remote", true, false, 1, SET_OP_CHECK, CSL_REFUSED_NOW},
        {"start while a list is held", false, true, 1, SET_OP_CHECK, -1},
        {"start check", false, false, 1, SET_OP_CHECK, 0},
        {"stop check", false, false, 4, SET_OP_CHECK, 0},
        {"stop commit", false, false, 4, SET_OP_COMMIT, 0},
        {"other", false, false, 2, SET_OP_CHECK, -1},
    };
    for (const loader_case &c : cases) {
        // Set or cleared for each row, as a file list still held from an earlier load refuses a
        // new start.
        rm_set_state(get_rm(e), RM_STATE_FILE_LIST, c.list_held);
        EXPECT_EQ(rmyv_loader_cmd(c.remote ? r : e, c.cmd, &fw, c.set_op), c.answer) << c.what;
    }
    rm_set_state(get_rm(e), RM_STATE_FILE_LIST, false);

    // A start keeps the package and the request, then runs the machine.
    fw.Index = 7;
    ASSERT_EQ(rmyv_loader_cmd(e, 1, &fw, SET_OP_COMMIT), 0);
    EXPECT_TRUE(testlog::contains("1.5: loading pkg.rev"));
    EXPECT_STREQ(reinterpret_cast<const char *>(get_rm(e) + RM_DL_PATH), "pkg.rev");
    EXPECT_EQ(get_be32(get_rm(e) + RM_DL_REQUEST), 7u);
}

TEST_F(RmyvKit, SmallSlotAnswers)
{
    int32_t v = 0;
    EXPECT_EQ(rmyv_slot_get_reset(e, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(rmyv_slot_get_reset_counters(e, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(rmyv_slot_get_reset_counters(r, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1);
    // Setting the mark sends nothing itself: it raises the one-shot flag, and the mark goes with
    // the configuration that follows.
    rmyv_slot_set_mark(e);
    EXPECT_NE(e->flags & ELEM_ONESHOT_CFG, 0u);
    EXPECT_EQ(rmyv_slot_get_manageable(e), 1);
    EXPECT_EQ(rmyv_slot_get_manageable(r), 1);
    co.pmem()[RY_DIP] = 0x04;  // management off on the CO: the peer too
    EXPECT_EQ(rmyv_port_get_manageable(cpe.at(1)), 0);
    EXPECT_EQ(rmyv_slot_kid_same_group(e, 313, co.at(1), co.at(3)), 1);
    EXPECT_EQ(rmyv_slot_kid_same_group(e, 313, co.at(1), cpe.at(1)), 0);
    char text[8];
    ASSERT_EQ(rmyv_port_get_revision(co.at(1), text, sizeof text), 0);
    EXPECT_STREQ(text, "N/A");
    // The active trunk port: none when the trunk type cannot be read.
    co.locrem(2) = 0x00;
    // A type byte of 0 has bit 0x01 clear, which reads as trunk B, so port 2 is the active trunk
    // and port 1 is not. User port 3 answers 0 as well.
    EXPECT_EQ(rmyv_GetActiveTrunkPort(e), co.at(2));
    EXPECT_EQ(rmyv_IsActiveTrunkPort(co.at(2)), 1);
    EXPECT_EQ(rmyv_IsActiveTrunkPort(co.at(1)), 0);
    EXPECT_EQ(rmyv_IsActiveTrunkPort(co.at(3)), 0);
}

TEST_F(RmyvKit, TrunkDetectionFollowsTheStatus)
{
    struct detect_case {
        uint8_t trunk, oam_type, co_status;
        bool peer_a, peer_b;
    };
    // 0x09 is the stable OAM bit 0x08 plus 0x01 for trunk A. A peer needs the link, the stable bit
    // and a CO status of 2 or 4 together. The rows run on the same records, so the second also
    // shows that the peer flag of port 1 is taken back.
    const detect_case cases[] = {
        {0x01, 0x09, 2, true, false},   // linked, OAM stable, trunk A, active CO
        {0x01, 0x08, 4, false, true},   // trunk B
        {0x01, 0x01, 2, false, false},  // OAM not stable
        {0x00, 0x09, 2, false, false},  // no link
        {0x01, 0x09, 1, false, false},  // CO status undefined
    };
    for (const detect_case &c : cases) {
        co.locrem(1) = c.trunk;
        co.locrem(2) = c.oam_type;
        co.pmem()[RM_IMG_GEN_STATUS + RM_GEN_CO_STATUS] = c.co_status;
        rmyv_port_detect(co.at(1), 0, 0);
        rmyv_port_detect(co.at(2), 0, 0);
        EXPECT_EQ((co.at(1)->flags & ELEM_REMOTE_PEER) != 0, c.peer_a) << int(c.oam_type) << "/" << int(c.co_status);
        EXPECT_EQ((co.at(2)->flags & ELEM_REMOTE_PEER) != 0, c.peer_b) << int(c.oam_type) << "/" << int(c.co_status);
    }
    // The CPE's port does without a good CO status and links back.
    cpe.locrem(1) = 0x01;
    cpe.locrem(2) = 0x09;
    // A status of 0 would not do for the CO. The CPE's port is accepted all the same, and
    // detection joins the two ports in both directions.
    cpe.pmem()[RM_IMG_GEN_STATUS + RM_GEN_CO_STATUS] = 0;
    rmyv_port_detect(cpe.at(1), 0, 0);
    EXPECT_NE(cpe.at(1)->flags & ELEM_REMOTE_PEER, 0u);
    EXPECT_EQ(cpe.at(1)->remote_link, co.at(1));
    EXPECT_EQ(co.at(1)->remote_link, cpe.at(1));
}

}  // namespace
