// The TLV-managed service module's port operations against the TLV
// personality of the remote-managed controller: the module in slot 3, four
// ports, the family's port operations in a table of their own.
#include "sbtd/slots/rm/vx520_nskyvkq.h"

#include "../rm_elements.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/slots/rm/vx520_rmyv.h"
#include "simhw/modules/rm.h"
#include "simhw/modules/rm_tlv.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "test_octets.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Drives the module's port operations, laid over the default ones in a table of their own, against
// the simulated controller. The fixture builds slot, ports and bit table by hand; the tests place
// state where the operations look for it: strap and link bytes in the bank, the stored port item,
// or the port's record in the cache. What a setter sends shows up in one of two lists, m->sets for
// plain remote-managed commands and the unit's sets for TLV items. Results also depend on the
// stage 2 feature and on whether the call is a check or a commit.
constexpr int32_t NP_T_SLOT = 3;
constexpr uint32_t NP_T_CONTROLLER = sim_slot_controller(NP_T_SLOT);
constexpr int NP_T_PORTS = 4;
constexpr uint32_t NP_T_DIP1 = RM_IMG_GEN_STATUS + RM_GEN_DIP1;  // 0x01 CPE
constexpr uint32_t NP_T_DIP2 = RM_IMG_GEN_STATUS + RM_GEN_DIP2;  // 0x01 strap, 0x06 port-4 speed
constexpr uint32_t NP_T_LR = RM_IMG_LOCREM_STATUS;

using np_bytes = std::vector<uint8_t>;

#define NP_T_ROW(f, r, b, k, i) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = 0, .flags = (k), .value = 0}
// PORT_SPEED is two bits wide from bit 1 and is given for index 4 only, so 0x02 reads 1 and 0x04
// reads 2. The two follow rows link in the shared tables, and FUNC_END has to stay last.
const BitEntry np_t_bits[] = {
    NP_T_ROW(SLOT_CPE, NP_T_DIP1, 0, BIT_KIND_PJUMPER, 0),
    NP_T_ROW(SLOT_1000M, NP_T_DIP2, 0, BIT_KIND_PJUMPER, 0),
    NP_T_ROW(PORT_SPEED, NP_T_DIP2, 1, BIT_KIND_PJUMPER | bit_width(2), 4),
    NP_T_ROW(SLOT_ASENSE, NP_T_DIP2, 3, BIT_KIND_PJUMPER, 0),
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
     .follow = OamDefaultBits},
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0,
     .follow = RmyvTlvBits},
    NP_T_ROW(FUNC_END, 0, 0, 0, 0),
};

// The cache update records what it is offered and answers "send".
std::vector<np_bytes> np_t_offered;  // id, then the value bytes
int np_t_update_cache(element *, uint8_t id, const uint8_t *value, int n)
{
    np_bytes b{id};
    b.insert(b.end(), value, value + n);
    np_t_offered.push_back(b);
    return 1;
}

// h{} leaves the hooks not named here null. UpdateCache is the local recorder, so a test can see
// what a setter offered even when nothing goes out to the module.
const RmHooks np_t_hooks = [] {
    RmHooks h{};
    h.IsTrunkPort = rmyv_IsTrunkPort;
    h.handshake = rmyv_handshake;
    h.PortToPortNum = rm_ops_PortToPortNum;
    h.UpdateCache = np_t_update_cache;
    return h;
}();
const RmFamily np_t_family = {&np_t_hooks, RmSm_States, nskyv_port_stats_timestamp};

const ElementOps np_t_slot_ops = [] {
    ElementOps o = default_slot_elem_ops;
    o.con_open = rmyv_slot_con_open;
    o.con_close = rmyv_slot_con_close;
    return o;
}();

// The defaults are copied first and the family's operations laid over them; in the other order the
// copy would wipe them out.
const PortOps np_t_ops = [] {
    PortOps o = default_port_ops;
    nskyv_fill_port_ops(&o);
    return o;
}();

// Octet strings with room for 16 bytes.
constexpr uint32_t NP_ROOM = 16;

// Slot, ports and map live inside the fixture and point at one another, so TearDown unhooks them
// before the members are destroyed. Tests start as the poller thread with stage 2 on and switch
// either off where they need to.
class NskPortKit : public KitTest {
protected:
    slot_driver driver{};
    module_row row{};
    slot rec{};
    std::array<port, NP_T_PORTS> ports{};
    // One longer than the ports, because the map is indexed by port number from 1; entry 0 stays
    // null.
    std::array<element *, NP_T_PORTS + 1> map{};
    sim_rm_block *m = nullptr;
    bool probed = false;
    element *e = &rec.me;
    const PortOps &ops = np_t_ops;

    void SetUp() override
    {
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 8}, "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1}, {"slot": 3, "board_id": 545}]})");
        ASSERT_FALSE(HasFatalFailure());
        const i2c_driver *list[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        probed = true;
        m = sim_rm_of(NP_T_SLOT);
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->tlv);
        con_init();
        // The tests act as the poller unless they say otherwise; those that read a refusal's text
        // clear the mark first.
        mark_poller_thread(true);
        rm_transport = {};
        np_t_offered.clear();
        driver = dummy_slot_driver;
        driver.rm_family = &np_t_family;
        row.name = "NSKPORT";
        row.idc = 545;
        row.driver = &driver;
        row.ports = NP_T_PORTS;
        rm_elements::make(&rec, 0, nullptr, {NP_T_SLOT, NP_T_CONTROLLER, &np_t_slot_ops, NP_T_PORTS, &row});
        e->devid = static_cast<int32_t>(NP_T_CONTROLLER);
        e->loc.idx[0] = 1;
        e->loc.idx[1] = NP_T_SLOT;
        e->nmaxchildren = NP_T_PORTS;
        e->bits = bitTableCompile(np_t_bits, "NSKPORT");
        e->children_map = map.data();
        for (int n = 1; n <= NP_T_PORTS; n++) {
            port &p = ports[static_cast<size_t>(n - 1)];
            p.me.type = ELEMENT_PORT;
            p.me.id = n;
            p.me.parent = e;
            p.me.flags = ELEM_PRESENT | ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
            snprintf(p.me.loc.text, sizeof p.me.loc.text, "1.%d.%d", NP_T_SLOT, n);
            map[static_cast<size_t>(n)] = &p.me;
        }
        uint8_t *rm = get_rm(e);
        rm_set_state(rm, RM_STATE_GEN_STATUS | RM_STATE_POLLING | RM_STATE_MANAGEABLE, true);
        rm_set_features(rm, RM_FEAT_SLOT_KNOWN | RM_FEAT_HS | RM_FEAT_CKSUM | RM_FEAT_STAGE2, true);
        nsk_set_table_sizes(e, true);
        ASSERT_EQ(con_open(e, CON_ID_REGS), 0);
        testlog::clear();
    }

    // Also runs after a SetUp that stopped early, hence the test of e->bits and the probed flag
    // handed to the release. The children map is a fixture array, so the slot lets go of it before
    // it is released.
    void TearDown() override
    {
        con_close();
        mark_poller_thread(true);
        for (port &p : ports)
            elem_msg_free(&p.me);
        if (e->bits) {
            freeBitTableCache(e->bits);
            e->bits = nullptr;
        }
        e->children_map = nullptr;
        slot spare{};
        rm_elements::release(e, &spare.me, probed);
        KitTest::TearDown();
    }

    element *at(int n) { return &ports[static_cast<size_t>(n - 1)].me; }
    uint8_t *prec(int n) { return nsk_data_from_port_num(e, n); }
    uint8_t *item(int n) { return nsk_tlv_from_pi(at(n)); }
    sim_tlv_unit &unit() { return m->tlv->unit(1); }
    void stage2(bool on) { rm_set_features(get_rm(e), RM_FEAT_STAGE2, on); }
    // Changes bit 0 alone and keeps the port 4 speed bits: turning it on makes 0x06 into 0x07. The
    // bank is written directly, so no status poll is needed.
    void strap(bool on) { e->pmem->bank[NP_T_DIP2] = static_cast<uint8_t>((e->pmem->bank[NP_T_DIP2] & ~1) | (on ? 1 : 0)); }
    std::string text_of(int n) { return at(n)->msg.buf ? at(n)->msg.buf : ""; }
    // The items of one type the module was sent with command set.
    std::vector<np_bytes> sets_of(uint8_t type)
    {
        std::vector<np_bytes> out;
        for (const np_bytes &s : unit().sets)
            if (s[0] == type)
                out.push_back(s);
        return out;
    }
};

// ---- high-capacity statistics -------------------------------------------------------------------

TEST_F(NskPortKit, HcStatisticsMapToTheRecord)
{
    // Lays out the statistics as a 64-bit validity mask and 48 counters, counter k holding k + 1
    // so that its origin can be told. The two address forms meet without a gap: counter 23 is at
    // offset 192 and counter 24 at 200.
    auto fill = [&](uint64_t mask) {
        uint8_t *hc = e->pmem->bank + rm_stats_at(2);
        put_be64(hc, mask);
        for (int k = 0; k < 48; k++)
            put_be64(k < 24 ? hc + 8 + 8 * k : hc + 200 + 8 * (k - 24), static_cast<uint64_t>(k + 1));
    };
    uint8_t r[PORT_STATS_SIZE];
    auto counter = [&r](int i) { return get_be64(r + 8 + 8 * i); };
    // The record's mask is one big-endian 64-bit value: counters 0 to 31 are bits of its second
    // word and 32 to 63 of its first, so counter 56 is bit 24 of the first word.
    auto valid = [&r](int i) { return i < 32 ? (get_be32(r + 4) >> i & 1) : (get_be32(r) >> (i - 32) & 1); };

    fill(0xFFFFFFFFFFFF0000ull);
    // The filler shows that places without a source are written as zero and not just left alone.
    memset(r, 0xAA, sizeof r);
    ASSERT_EQ(ops.getStats(at(2), r), 0);
    EXPECT_EQ(np_bytes(r, r + 8), (np_bytes{0x01, 0xED, 0x8D, 0xFF, 0xFB, 0xFC, 0x6F, 0xFF}));
    EXPECT_EQ(counter(0), 1u);
    // A value less one names the source counter: place 13 holds 13 and so comes from index 12,
    // place 50 from index 41 and place 56 from the last, 47.
    EXPECT_EQ(counter(13), 13u);
    EXPECT_EQ(counter(50), 42u);
    EXPECT_EQ(counter(56), 48u);
    for (int i : {12, 15, 16, 17, 26, 41, 44, 45, 46, 49, 52, 57, 58, 59, 60, 61, 62, 63}) {
        EXPECT_EQ(counter(i), 0u) << i;
        EXPECT_EQ(valid(i), 0u) << i;
    }

    // RxErrFrames and RxFragment have no place in the record.
    for (int k : {40, 43}) {
        // Bit 63 - k belongs to counter k. The other 47 still hold values but are not marked
        // valid, so an all-zero record shows that unmarked counters are dropped as well.
        fill(uint64_t{1} << (63 - k));
        ASSERT_EQ(ops.getStats(at(2), r), 0);
        EXPECT_EQ(np_bytes(r, r + PORT_STATS_SIZE), np_bytes(PORT_STATS_SIZE, 0)) << k;
    }
}

// ---- frames -------------------------------------------------------------------------------------

TEST_F(NskPortKit, ThresholdIsSentOnlyWithinTheStrapsRange)
{
    // Without stage 2 the setting goes out as a remote-managed command. The strap allows gigabit,
    // so 300 passes; the value sent is a leading 1 and then the threshold in two bytes, 0x012C
    // being 300.
    stage2(false);
    strap(true);
    ASSERT_EQ(ops.setThreshold(at(4), 300, SET_OP_CHECK), 0);
    ASSERT_EQ(ops.setThreshold(at(4), 300, SET_OP_COMMIT), 0);
    ASSERT_EQ(m->sets.size(), 1u);
    EXPECT_EQ(m->sets[0].cmd, RM_CMD_SET_LOCAL);
    EXPECT_EQ(m->sets[0].id, 21);
    EXPECT_EQ(m->sets[0].value, (np_bytes{0x01, 0x01, 0x2C}));
    // Port 3 keeps its setting in the store only.
    EXPECT_EQ(ops.setThreshold(at(3), 300, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->sets.size(), 1u);

    strap(false);
    mark_poller_thread(false);
    EXPECT_EQ(ops.setThreshold(at(4), 300, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(text_of(4), "Range 0-100 (Mbps).\n");
    EXPECT_EQ(m->sets.size(), 1u);

    int32_t v = 0;
    EXPECT_EQ(ops.getThreshold(at(4), &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 100);
    // With stage 2 the admin and oper readings return 0 with INT32_MIN in place of a rate, and
    // there is no default any more.
    stage2(true);
    for (int op : {GET_OP_ADMIN, GET_OP_OPER}) {
        v = 0;
        EXPECT_EQ(ops.getThreshold(at(4), &v, op), 0);
        EXPECT_EQ(v, INT32_MIN);
    }
    EXPECT_EQ(ops.getThreshold(at(4), &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(ops.getThreshold(at(4), &v, GET_OP_JUMPER), CSL_NO_VALUE);
}

TEST_F(NskPortKit, SpeedAndAdvertisementCarryThePortItem)
{
    // Byte 11 holds the autonegotiation bit 0x80 above the advertisement. Byte 9 holds the speed
    // code, the operator's value less 2: code 1 is speed 3 and code 2 is speed 4.
    item(4)[11] = 0x2F;
    item(4)[6] = 0x84;
    item(4)[9] = 0x01;
    ASSERT_EQ(ops.setSpeed(at(4), 3, SET_OP_COMMIT), 0);
    ASSERT_EQ(m->sets.size(), 1u);
    EXPECT_EQ(m->sets[0].id, 7);
    // The SET carries more than the speed: the port number, 4, comes first and the stored
    // advertisement, 0x2F, is repeated before the speed code.
    EXPECT_EQ(m->sets[0].value, (np_bytes{4, 0x2F, 1, 1}));
    EXPECT_EQ(ops.setSpeed(at(4), 4, SET_OP_CHECK), CSL_REFUSED);

    // Autonegotiation off: the advertisement is only recorded.
    np_t_offered.clear();
    test_octets adv(NP_ROOM, {0x0A});
    ASSERT_EQ(ops.setAutoNegAd(at(4), adv.os(), SET_OP_COMMIT), 0);
    EXPECT_EQ(m->sets.size(), 1u);
    ASSERT_EQ(np_t_offered.size(), 1u);
    EXPECT_EQ(np_t_offered[0], (np_bytes{7, 4, 0x0A, 0x01, 1}));

    // Autonegotiation on: sent as SET 7.
    item(4)[11] = 0x8F;
    ASSERT_EQ(ops.setAutoNegAd(at(4), adv.os(), SET_OP_COMMIT), 0);
    ASSERT_EQ(m->sets.size(), 2u);
    EXPECT_EQ(m->sets[1].value, (np_bytes{4, 0x8A, 0x01, 1}));

    mark_poller_thread(false);
    strap(false);
    // Bit 0x20 passes the check only with the gigabit strap on.
    test_octets wide(NP_ROOM, {0x20});
    EXPECT_EQ(ops.setAutoNegAd(at(4), wide.os(), SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(text_of(4), "invalid adv settings, default parameter and reconfigure.\n");
    strap(true);
    EXPECT_EQ(ops.setAutoNegAd(at(4), wide.os(), SET_OP_CHECK), 0);
    test_octets two(NP_ROOM, {0x01, 0x02});
    EXPECT_EQ(ops.setAutoNegAd(at(4), two.os(), SET_OP_CHECK), -1);
    EXPECT_EQ(ops.setAutoNegAd(at(3), adv.os(), SET_OP_CHECK), CSL_REFUSED);  // pluggable
    EXPECT_EQ(m->sets.size(), 2u);

    int32_t v = 0;
    // Autonegotiation is still on here, so there is no set speed to report; once bit 0x80 is
    // cleared below, the code in byte 9 counts again.
    EXPECT_EQ(ops.getSpeed(at(4), &v, GET_OP_ADMIN), NOT_IN_CSL);
    item(4)[11] = 0x0F;
    item(4)[9] = 2;
    EXPECT_EQ(ops.getSpeed(at(4), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 4);
    // A pluggable port's speed follows the strap: 4 with it on, 3 with it off.
    EXPECT_EQ(ops.getSpeed(at(1), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 4);
    strap(false);
    EXPECT_EQ(ops.getSpeed(at(1), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 3);
}

TEST_F(NskPortKit, ProtoCapabilitiesFollowTheStrap)
{
    test_octets cap(NP_ROOM);
    for (bool on : {true, false}) {
        strap(on);
        // Filled with 0xEE so that octets the getter fails to clear show up, including octet 10,
        // just past the reported length.
        memset(cap.os()->data, 0xEE, 16);
        ASSERT_EQ(ops.getProtoCapabilities(at(1), cap.os(), GET_OP_OPER), 0);
        ASSERT_EQ(cap.os()->cur_len, 10u);
        EXPECT_EQ(cap.os()->data[4], on ? 0x10 : 0x20);
        EXPECT_EQ(cap.os()->data[0], 0);
        EXPECT_EQ(cap.os()->data[10], 0);  // cleared beyond
    }
    EXPECT_EQ(ops.getProtoCapabilities(at(4), cap.os(), GET_OP_OPER), -1);
    EXPECT_EQ(cap.os()->cur_len, 0u);
}

TEST_F(NskPortKit, LinkGettersByOperation)
{
    uint8_t *lr = e->pmem->bank + NP_T_LR;
    uint8_t &dip2 = e->pmem->bank[NP_T_DIP2];
    struct getter_case {
        const char *what;
        std::function<void()> setup;
        csl_get_int_fn get;
        int port;
        int op;
        int rc;
        int32_t value;
    };
    // The setups are not undone, so a row inherits the bytes left by those before it, which
    // matters when rows are moved. In lr[1], 0x80 marks port 4 active: with 0x10 and 0x08 the
    // speed is 4, with 0x04 it is 2, and with none of them the getter returns -1 and still writes
    // 1.
    const getter_case cases[] = {
        {"aneg default", [] {}, ops.getAutoNegotiation, 4, GET_OP_DEFAULT, 0, 3},
        {"aneg jumper speed 0", [&] { dip2 = 0; }, ops.getAutoNegotiation, 4, GET_OP_JUMPER, 0, 3},
        {"aneg jumper speed 1", [&] { dip2 = 0x02; }, ops.getAutoNegotiation, 4, GET_OP_JUMPER, 0, 2},
        {"aneg admin", [&] { item(4)[11] = 0x80; }, ops.getAutoNegotiation, 4, GET_OP_ADMIN, 0, 3},
        {"aneg trunk", [] {}, ops.getAutoNegotiation, 1, GET_OP_ADMIN, 0, 1},
        {"speed jumper 10", [&] { dip2 = 0x04; }, ops.getSpeed, 4, GET_OP_JUMPER, 0, 2},
        {"speed default 100", [&] { dip2 = 0x02; }, ops.getSpeed, 4, GET_OP_DEFAULT, 0, 3},
        {"speed oper 1000", [&] { lr[1] = 0x80 | 0x10 | 0x08; }, ops.getSpeed, 4, GET_OP_OPER, 0, 4},
        {"speed oper 10", [&] { lr[1] = 0x80 | 0x04; }, ops.getSpeed, 4, GET_OP_OPER, 0, 2},
        {"speed oper none", [&] { lr[1] = 0x80; }, ops.getSpeed, 4, GET_OP_OPER, -1, 1},
        {"speed admin odd", [&] { item(4)[11] = 0; item(4)[9] = 3; }, ops.getSpeed, 4, GET_OP_ADMIN, 0, 1},
        {"mdi jumper", [&] { dip2 = 0x08; }, ops.getMDIPinout, 4, GET_OP_JUMPER, 0, 2},
        {"mdi admin", [&] { item(4)[6] = 0; }, ops.getMDIPinout, 4, GET_OP_ADMIN, 0, 3},
        {"wait default", [] {}, ops.getAutoNegWait, 4, GET_OP_DEFAULT, 0, 4},
        {"wait admin", [&] { item(4)[10] = 9; }, ops.getAutoNegWait, 4, GET_OP_ADMIN, 0, 9},
        {"enable trunk of a CO", [] {}, ops.getEnable, 1, GET_OP_DEFAULT, 0, 3},
    };
    for (const getter_case &c : cases) {
        c.setup();
        int32_t v = -7;
        EXPECT_EQ(c.get(at(c.port), &v, c.op), c.rc) << c.what;
        EXPECT_EQ(v, c.value) << c.what;
    }

    test_octets ad(NP_ROOM);
    dip2 = 0x01;
    ASSERT_EQ(ops.getAutoNegAd(at(4), ad.os(), GET_OP_DEFAULT), 0);
    EXPECT_EQ(ad.bytes(), np_bytes{0x2F});
    ASSERT_EQ(ops.getAutoNegAd(at(3), ad.os(), GET_OP_JUMPER), 0);
    EXPECT_EQ(ad.bytes(), np_bytes{0x20});
    // Only advertisement bits come back: 0xFF reads as 0x2F, without the autonegotiation bit 0x80
    // and without 0x40 and 0x10.
    item(4)[11] = 0xFF;
    ASSERT_EQ(ops.getAutoNegAd(at(4), ad.os(), GET_OP_ADMIN), 0);
    EXPECT_EQ(ad.bytes(), np_bytes{0x2F});
    ASSERT_EQ(ops.getAutoNegEditable(at(1), ad.os(), GET_OP_ADMIN), 0);
    EXPECT_EQ(ad.bytes(), np_bytes{0});
}

// ---- traffic generator --------------------------------------------------------------------------

TEST_F(NskPortKit, TrafficGeneratorHoldsItsSettingsWhileRunning)
{
    mark_poller_thread(false);
    // Action 2 is start and 3 is stop. While it is 2, a check of another setting is refused, but
    // the poller's commit is still stored, and only stored, as the empty list of sets shows.
    prec(1)[NSKP_VKR + NSK_VKR_ACTION] = 2;
    EXPECT_EQ(ops.setVkrFrameSize(at(1), 1500, SET_OP_CHECK), CSL_REFUSED_NOW);
    EXPECT_EQ(text_of(1), "traffic-gen config not allowed if action = start.\n");
    mark_poller_thread(true);
    EXPECT_EQ(ops.setVkrFrameSize(at(1), 1500, SET_OP_COMMIT), 0);
    int32_t v = 0;
    EXPECT_EQ(ops.getVkrFrameSize(at(1), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 1500);
    EXPECT_TRUE(unit().sets.empty());

    // Stopped by the module's leave, then the settings are free again.
    test_octets da(NP_ROOM, {0, 1, 2, 3, 4, 5});
    // An accepted action is written to the record at once, which frees or locks the other
    // settings: the destination address passes its check after 3 and is refused again after 2.
    ASSERT_EQ(ops.setVkrAction(at(1), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(prec(1)[NSKP_VKR + NSK_VKR_ACTION], 3);
    EXPECT_EQ(ops.setVkrDa(at(1), da.os(), SET_OP_CHECK), 0);
    ASSERT_EQ(ops.setVkrAction(at(1), 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(prec(1)[NSKP_VKR + NSK_VKR_ACTION], 2);
    EXPECT_EQ(ops.setVkrDa(at(1), da.os(), SET_OP_CHECK), CSL_REFUSED_NOW);
    std::vector<np_bytes> sent = sets_of(NSK_TLV_SET_TRAFFIC_GEN);
    ASSERT_EQ(sent.size(), 2u);
    // Two leading bytes, the port, then the whole settings block. The frame size of 1500 stored
    // earlier sits at block offset 22, so the start needs no separate item for it.
    ASSERT_EQ(sent[1].size(), 2u + 1 + NSK_VKR_SIZE);
    EXPECT_EQ(sent[1][2], 1);                       // the port
    EXPECT_EQ(get_be16(sent[1].data() + 3 + 22), 1500);  // the stored frame size goes along
    EXPECT_EQ(sent[1][3 + NSK_VKR_ACTION], 2);

    // A refused action is logged and not taken.
    unit().faults[NSK_TLV_SET_TRAFFIC_GEN].status = NSK_ST_RESTRICTED;
    EXPECT_EQ(ops.setVkrAction(at(1), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(prec(1)[NSKP_VKR + NSK_VKR_ACTION], 2);
    EXPECT_TRUE(testlog::contains("At 1.3.1 traffic-gen action is invalid"));
    unit().faults[NSK_TLV_SET_TRAFFIC_GEN].silent = true;
    EXPECT_EQ(ops.setVkrAction(at(1), 3, SET_OP_COMMIT), -1);
}

TEST_F(NskPortKit, TrafficGeneratorValueChecks)
{
    mark_poller_thread(false);
    struct octet_case {
        int (*set)(element *, const MIB_OctetString *, int);
        np_bytes value;
        const char *text;
    };
    const octet_case cases[] = {
        {ops.setVkrDa, {1, 2, 3, 4, 5}, "Not a valid MAC address.\n"},
        {ops.setVkrSa, {1, 2, 3, 4, 5, 6, 7}, "Not a valid MAC address.\n"},
        {ops.setVkrTag, {1, 2, 3}, "Not a valid Tag.\n"},
        {ops.setVkrPattern, {1}, "Not a valid Pattern.\n"},
    };
    for (const octet_case &c : cases) {
        // Frees the text left by the case before, so that each comparison sees messages of its
        // own.
        elem_msg_free(at(2));
        test_octets v(NP_ROOM, c.value);
        // SET_OP_SUPPORTED asks about the operation only, so even a malformed value passes there.
        EXPECT_EQ(c.set(at(2), v.os(), SET_OP_SUPPORTED), 0) << c.text;
        for (int op : {SET_OP_CHECK, SET_OP_COMMIT})
            EXPECT_EQ(c.set(at(2), v.os(), op), CSL_REFUSED) << c.text;
        EXPECT_EQ(text_of(2).substr(0, strlen(c.text)), c.text);
    }
    test_octets tag(NP_ROOM, {0x81, 0x00, 0x00, 0x0A});
    ASSERT_EQ(ops.setVkrTag(at(2), tag.os(), SET_OP_COMMIT), 0);
    test_octets got(NP_ROOM);
    ASSERT_EQ(ops.getVkrTag(at(2), got.os(), GET_OP_ADMIN), 0);
    EXPECT_EQ(got.bytes(), tag.bytes());

    // The gap may run from 12 to 134217727, which is 2^27 - 1; the cases take both ends, their
    // outer neighbours and a negative number.
    for (int32_t gap : {11, 134217728, -1})
        EXPECT_EQ(ops.setVkrInterPacketGap(at(2), gap, SET_OP_CHECK), CSL_REFUSED_NOW) << gap;
    for (int32_t gap : {12, 134217727})
        EXPECT_EQ(ops.setVkrInterPacketGap(at(2), gap, SET_OP_CHECK), 0) << gap;

    stage2(false);
    int32_t v = 0;
    EXPECT_EQ(ops.getVkrAction(at(2), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ops.setVkrAction(at(2), 2, SET_OP_CHECK), CSL_REFUSED);
}

// ---- smart loopback -----------------------------------------------------------------------------

TEST_F(NskPortKit, SmartLoopbackActionIsJudgedByTheModule)
{
    // Trunk port 1 is refused even at the support question, while user port 3 passes the check of
    // the same value 7. Value 3 through setLoopback is refused on port 3.
    EXPECT_EQ(ops.setSmartLoopbackAction(at(1), 7, SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_EQ(ops.setSmartLoopbackAction(at(3), 7, SET_OP_CHECK), 0);
    EXPECT_EQ(ops.setLoopback(at(3), 3, SET_OP_CHECK), CSL_REFUSED);

    prec(3)[NSKP_LB_ACTION] = 3;
    // A nonzero start time lets the test see it fall to 0 on an accepted set; the refused ones
    // below must leave the 77 alone.
    put_be32(prec(3) + NSKP_LB_START, 77);
    ASSERT_EQ(ops.setLoopback(at(3), 2, SET_OP_COMMIT), 0);
    std::vector<np_bytes> sent = sets_of(NSK_TLV_SET_LOOPBACK);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][2], 3);  // the port
    EXPECT_EQ(sent[0][3], 2);  // the new action
    EXPECT_EQ(prec(3)[NSKP_LB_ACTION], 3);  // until the module reports it
    EXPECT_EQ(get_be32(prec(3) + NSKP_LB_START), 0u);

    struct refusal {
        int status;
        const char *line;
    };
    // Each refusal gives -1, but the log line depends on the status: two statuses share one text,
    // 0x68 has its own, and 0x01 logs nothing about the port.
    const refusal refusals[] = {
        {NSK_ST_RESTRICTED, "At 1.3.3 loopback restriction violation"},
        {NSK_ST_QUIET_REFUSAL, "At 1.3.3 loopback restriction violation"},
        {0x68, "At 1.3.3 mac loopback not allowed for auto-neg port"},
        {0x01, nullptr},
    };
    for (const refusal &r : refusals) {
        testlog::clear();
        put_be32(prec(3) + NSKP_LB_START, 77);
        unit().faults[NSK_TLV_SET_LOOPBACK].status = r.status;
        EXPECT_EQ(ops.setSmartLoopbackAction(at(3), 7, SET_OP_COMMIT), -1) << r.status;
        EXPECT_EQ(get_be32(prec(3) + NSKP_LB_START), 77u);
        EXPECT_EQ(testlog::contains(r.line ? r.line : "At 1.3.3"), r.line != nullptr) << r.status;
    }
    unit().faults[NSK_TLV_SET_LOOPBACK].silent = true;
    EXPECT_EQ(ops.setSmartLoopbackAction(at(3), 2, SET_OP_COMMIT), -1);

    mark_poller_thread(false);
    test_octets mac(NP_ROOM, {1, 2, 3, 4, 5});
    EXPECT_EQ(ops.setSmartLoopbackMac(at(3), mac.os(), SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(text_of(3), "Not a valid MAC address.\n");
}

// Without stage 2 the loopback of port 4 goes out as plain command 4 and the TLV list stays empty.
// Value 3 is accepted here, unlike on port 3 with stage 2.
TEST_F(NskPortKit, LoopbackWithoutStage2IsTheRmSetting)
{
    stage2(false);
    int32_t v = 0;
    EXPECT_EQ(ops.getSupportsEnsk(at(4), &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(ops.setLoopback(at(4), 3, SET_OP_COMMIT), 0);
    ASSERT_EQ(m->sets.size(), 1u);
    EXPECT_EQ(m->sets[0].id, 4);
    EXPECT_EQ(m->sets[0].value, (np_bytes{0, 1}));
    EXPECT_TRUE(unit().sets.empty());
}

// ---- cable test, VLAN tag, state ----------------------------------------------------------------

TEST_F(NskPortKit, CableTestStartsOnce)
{
    int32_t v = 0;
    ASSERT_EQ(ops.getCableTestStatus(at(4), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(ops.setCableTestStatus(at(4), 4, SET_OP_CHECK), CSL_REFUSED_NOW);
    ASSERT_EQ(ops.setCableTestStatus(at(4), 2, SET_OP_COMMIT), 0);
    ASSERT_EQ(sets_of(NSK_TLV_SET_CABLE_TEST).size(), 1u);
    ASSERT_EQ(ops.getCableTestStatus(at(4), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);

    // In progress: nothing more is sent.
    EXPECT_EQ(ops.setCableTestStatus(at(4), 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(sets_of(NSK_TLV_SET_CABLE_TEST).size(), 1u);

    // Status 4 does not count as in progress, so a new start is sent; the module's refusal gives
    // -1 and leaves status 2.
    prec(4)[NSKP_CABLE_STATUS] = 4;
    unit().faults[NSK_TLV_SET_CABLE_TEST].status = NSK_ST_RESTRICTED;
    EXPECT_EQ(ops.setCableTestStatus(at(4), 2, SET_OP_COMMIT), -1);
    EXPECT_EQ(prec(4)[NSKP_CABLE_STATUS], 2);

    strcpy(reinterpret_cast<char *>(prec(4) + NSKP_CABLE_TEXT), "\npair1: good");
    // Eight bytes take the newline, the six characters up to the colon and the terminator, so the
    // longer result is cut to fit.
    char text[8];
    ASSERT_EQ(ops.getCableTestResult(at(4), text, sizeof text), 0);
    EXPECT_STREQ(text, "\npair1:");
    EXPECT_EQ(ops.setCableTestStatus(at(3), 2, SET_OP_CHECK), CSL_REFUSED);
}

TEST_F(NskPortKit, VlanTagBitsShareTheirBytes)
{
    ASSERT_EQ(ops.setVlanTagVid(at(4), 0xABC, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops.setVlanTagPriority(at(4), 5, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops.setVlanTagAction(at(4), 3, SET_OP_COMMIT), 0);
    // Byte 12 is the action. Bytes 13 and 14 hold the priority in the high nibble and the VID in
    // the low twelve bits: 5 and 0xABC make 0x5ABC. The priority is set after the VID and must
    // keep the VID's bits.
    EXPECT_EQ(np_bytes(item(4) + 12, item(4) + 15), (np_bytes{3, 0x5A, 0xBC}));
    int32_t v = 0;
    EXPECT_EQ(ops.getVlanTagVid(at(4), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 0xABC);
    EXPECT_EQ(ops.getVlanTagPriority(at(4), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(ops.getVlanTagVid(at(4), &v, GET_OP_JUMPER), CSL_NO_VALUE);
    EXPECT_EQ(ops.setVlanTagVid(at(1), 10, SET_OP_CHECK), CSL_REFUSED);
    at(4)->flags &= ~ELEM_MANAGEABLE;
    EXPECT_EQ(ops.setVlanTagVid(at(4), 10, SET_OP_CHECK), CSL_REFUSED);
}

TEST_F(NskPortKit, EnableAndOperationalState)
{
    uint8_t *lr = e->pmem->bank + NP_T_LR;
    // The operational state reads 2 with the active bit 0x80, the enable bit 0x40 and loopback
    // action 2 together; dropping 0x40 or changing the action to 3 gives 1.
    lr[1] = 0x80 | 0x40;  // port 4 active and enabled
    prec(4)[NSKP_LB_ACTION] = 2;
    int32_t v = 0;
    ASSERT_EQ(ops.getEnable(at(4), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);
    ASSERT_EQ(ops.getOperational(at(4), &v), 0);
    EXPECT_EQ(v, 2);
    lr[1] = 0x80;
    ASSERT_EQ(ops.getOperational(at(4), &v), 0);
    EXPECT_EQ(v, 1);
    lr[1] = 0xC0;
    prec(4)[NSKP_LB_ACTION] = 3;
    ASSERT_EQ(ops.getOperational(at(4), &v), 0);
    EXPECT_EQ(v, 1);

    e->pmem->bank[NP_T_DIP1] = 0x01;  // a CPE: its trunks are not the operator's
    ASSERT_EQ(ops.getEnable(at(1), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 1);
    // User port 4 stays settable on a CPE. Enable goes out as plain command 2 even with stage 2
    // on, carrying the port, 4, and then 0 for the operator's value 2.
    ASSERT_EQ(ops.setEnable(at(4), 2, SET_OP_COMMIT), 0);
    ASSERT_EQ(m->sets.size(), 1u);
    EXPECT_EQ(m->sets[0].id, 2);
    EXPECT_EQ(m->sets[0].value, (np_bytes{4, 0}));
}

}  // namespace
