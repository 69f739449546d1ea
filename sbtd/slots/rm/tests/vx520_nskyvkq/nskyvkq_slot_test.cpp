// The TLV-managed service module's slot operations against the TLV
// personality of the controller model: the configuration gate, the service
// getters and setters, the four row tables and the LEDs, called through the
// family's SlotOps as the store calls them.
#include "nsk_kit.h"

#include "libtagtree/mib_octet.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/service_rows.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"

#include <functional>
#include <thread>

namespace {

// so_bits maps bits 0 and 1 of this byte to SLOT_USER_TYPE and SLOT_USER_LINK, and the LED test
// writes 0x03 here to set both.
constexpr uint32_t SO_USER = RM_IMG_GEN_STATUS + 40;  // 0x01 port 4 active, 0x02 its link up
// These masks must match the shift column of the NT_DIP rows in so_bits (0, 1, 2), because dip()
// writes them straight into the bank and the driver reads them back through the table.
constexpr uint8_t SO_CPE = 0x01, SO_SOLO = 0x02, SO_1000M = 0x04;

// DIP1: 0x01 CPE, 0x02 solo, 0x04 gigabit; DIP2 bits 0-1: the mode.
const BitEntry so_bits[] = {
    NT_ROW(SLOT_CPE, NT_DIP, 0, BIT_KIND_PJUMPER),
    NT_ROW(SLOT_SOLO, NT_DIP, 1, BIT_KIND_PJUMPER),
    NT_ROW(SLOT_1000M, NT_DIP, 2, BIT_KIND_PJUMPER),
    NT_ROW(SLOT_MODE, NT_DIP2, 0, BIT_KIND_PJUMPER | bit_width(2)),
    NT_ROW(SLOT_DUAL_HOMING, RM_SLOT_CFG + 6, 2, BIT_KIND_PADMIN),
    NT_ROW(SLOT_USER_TYPE, SO_USER, 0, BIT_KIND_POPER),
    NT_ROW(SLOT_USER_LINK, SO_USER, 1, BIT_KIND_POPER),
    NT_ROW(224, NT_MARK, 1, BIT_KIND_POPER),
    NT_ROW(FUNC_END, 0, 0, 0),
};

// The hooks are a copy of nt_hooks with one entry replaced, so the setters' configuration check
// reaches the real gate while the other hooks stay the kit's. The copy is taken at initialization,
// so a later change to nt_hooks would not show here.
const RmHooks so_hooks = [] {
    RmHooks h = nt_hooks;
    h.IsConfigAllowed = nskyv_IsConfigAllowed;
    return h;
}();
const RmFamily so_family = {&so_hooks, RmSm_States, nskyv_port_stats_timestamp};

// The kit's module as the store sees it: manageable, its SlotOps, its
// family's configuration gate, configured unless a test says otherwise.
class NskSlotOps : public NskTlvKit {
protected:
    const SlotOps &ops = nskyvkq_ops;

    // The rows are assigned in the constructor because gtest runs SetUp afterwards, so the kit's
    // SetUp already finds them.
    NskSlotOps() { bit_rows = so_bits; }

    void SetUp() override
    {
        NskTlvKit::SetUp();
        // A failed ASSERT in the kit's SetUp returns only from that function. Without this line
        // the code below would go on to use an element that may not have been built.
        ASSERT_FALSE(HasFatalFailure());
        driver.rm_family = &so_family;
        rec.slot_ops = &nskyvkq_ops;
        e->flags |= ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
        for (port &p : ports)
            p.port_ops = &default_port_ops;
        // The default matters to the setter tests: with the mark set a commit goes out to the
        // module, without it a commit is only cached.
        marked(true);
    }

    void TearDown() override
    {
        // Refusal texts collect in e->msg, and it is released while the kit's element still
        // exists.
        sbfree(&e->msg);
        NskTlvKit::TearDown();
    }

    // The configured mark in the module's general status.
    void marked(bool on)
    {
        uint8_t &b = e->pmem->bank[NT_MARK];
        // Only the mark bit changes and the rest of the status byte is kept. The cast is needed
        // because the bit operations yield int.
        b = static_cast<uint8_t>(on ? b | SIM_TLV_MARK_BIT : b & ~SIM_TLV_MARK_BIT);
    }
    void stage2(bool on)
    {
        // The feature bit and the table sizes move together. Changing only one would leave the row
        // counts in disagreement with what the gate and the getters answer.
        rm_set_features(get_rm(e), RM_FEAT_STAGE2, on);
        nsk_set_table_sizes(e, on);
    }
    void pm2(bool on) { rm_set_features(get_rm(e), RM_FEAT_PM2, on); }
    // Both bytes are replaced whole, so dip(SO_CPE) also clears solo and gigabit and puts the mode
    // back to 0.
    void dip(uint8_t dip1, uint8_t dip2 = 0)
    {
        e->pmem->bank[NT_DIP] = dip1;
        e->pmem->bank[NT_DIP2] = dip2;
    }
    uint8_t *c() { return cache(); }
    uint8_t *cfg() { return e->pmem->bank + RM_SLOT_CFG; }
    // A missing buffer reads as an empty string, which lets a test compare against "" to prove
    // that no text was left.
    std::string msg() const { return rec.me.msg.buf ? rec.me.msg.buf : ""; }

    // Runs f on a thread of its own: not the poller.
    template <typename F>
    void off_poller(F f)
    {
        // The join comes before the return, so lambdas may capture the test's locals by reference,
        // and the result and the message are complete when the caller looks at them. The test's
        // own thread plays the poller, whose refusals leave no text.
        std::thread t(f);
        t.join();
    }

    // Priority p goes to class p / 2 + 1, so 0 and 1 map to 1, 2 and 3 to 2, 4 and 5 to 3, and 6
    // and 7 to 4. The byte strings expected by the CoS tests rely on this map.
    void default_tag_map()
    {
        for (int p = 0; p < NSK_TAG_ROWS; p++) {
            uint8_t *r = nsk_tag_row(c(), p);
            put_be32(r + NSK_TR_PRIO, static_cast<uint32_t>(p));
            put_be32(r + NSK_TR_CLASS, static_cast<uint32_t>(p / 2 + 1));
        }
    }
    // The row is written directly into the cache as big-endian words, with nothing sent. The two
    // rate words are left alone, so a test can tell whether a setter touched them.
    void cache_flow(int i, uint32_t vid, uint32_t prio, uint32_t status, uint32_t clear)
    {
        uint8_t *r = nsk_flow_row(c(), i);
        put_be32(r + NSK_FR_VID, vid);
        put_be32(r + NSK_FR_PRIO, prio);
        put_be32(r + NSK_FR_STATUS, status);
        put_be32(r + NSK_FR_CLEAR, clear);
    }
};

// ---- the gate --------------------------------------------------------------------------------

struct so_gate_case {
    const char *name;
    int code;
    // Zero makes the loop pass a null port, which is how a slot-level code reaches the gate.
    int port;         // 0: the slot
    bool stage2;
    uint8_t dip1, dip2;
    bool remote;
    uint8_t aggr;     // cached aggregation admin
    // Bit 0x04 is the one so_bits reads as SLOT_DUAL_HOMING.
    uint8_t byte6;    // slot item byte 6
    int allowed;
};

TEST_F(NskSlotOps, GateJudgesEachCodeBySideStage2AndJumpers)
{
    // Neighbouring cases mostly differ in one input, so a failure points at one rule. Code 24
    // shows it: with stage 2, cached aggregation 0 or 5 refuses homing and 2 allows it, while
    // without stage 2 a cached 0 does no harm.
    const so_gate_case cases[] = {
        {"enable of a CO trunk", 2, 1, true, 0, 0, false, 0, 0, 1},
        {"enable of a CPE trunk", 2, 1, true, SO_CPE, 0, false, 0, 0, 0},
        {"enable of a CPE user port", 2, 4, true, SO_CPE, 0, false, 0, 0, 1},
        {"aneg port 4", 7, 4, true, 0, 0, false, 0, 0, 1},
        {"aneg port 3 at 100M", 7, 3, true, 0, 0, false, 0, 0, 0},
        {"aneg timer port 3 gigabit", 29, 3, true, SO_1000M, 0, false, 0, 0, 1},
        {"aneg port 1", 29, 1, true, SO_1000M, 0, false, 0, 0, 0},
        {"threshold user port without stage 2", 21, 3, false, 0, 0, false, 0, 0, 1},
        {"threshold user port with stage 2", 21, 4, true, 0, 0, false, 0, 0, 0},
        {"threshold trunk", 21, 1, false, 0, 0, false, 0, 0, 0},
        {"homing while aggregation never set", 24, 0, true, 0, 0, false, 0, 0, 0},
        {"homing while aggregation on", 24, 0, true, 0, 0, false, 5, 0, 0},
        {"homing with aggregation off", 24, 0, true, 0, 0, false, 2, 0, 1},
        {"homing without stage 2", 24, 0, false, 0, 0, false, 0, 0, 1},
        {"homing solo", 24, 0, false, SO_SOLO, 0, false, 0, 0, 0},
        {"homing on a remote slot", 24, 0, false, SO_CPE, 0, true, 0, 0, 0},
        {"RM setting 25", 25, 0, true, 0, 0, false, 0, 0, 0},
        {"RM setting 28", 28, 1, true, 0, 0, false, 0, 0, 0},
        {"MDI port 3", 31, 3, true, 0, 0, false, 0, 0, 0},
        {"MDI port 4", 31, 4, true, 0, 0, false, 0, 0, 1},
        {"access control", 34, 0, true, 0, 0, false, 0, 0, 1},
        {"access control without stage 2", 34, 0, false, 0, 0, false, 0, 0, 0},
        {"smart loopback", 40, 1, true, 0, 0, false, 0, 0, 1},
        {"storm on a CPE", 42, 0, true, SO_CPE, 0, false, 0, 0, 1},
        {"DSCP without stage 2", 44, 0, false, 0, 0, false, 0, 0, 0},
        {"traffic generator", 45, 2, true, 0, 0, false, 0, 0, 1},
        {"CoS mode", 47, 0, true, 0, 0, false, 0, 0, 1},
        {"user-port rate", 0x1003, 0, true, 0, 0, false, 0, 0, 1},
        {"debug command line without stage 2", 0x1004, 0, false, 0, 0, false, 0, 0, 0},
        {"link aggregation", 41, 0, true, 0, 0, false, 0, 0, 1},
        {"link aggregation with homing", 41, 0, true, 0, 0, false, 0, 0x04, 0},
        {"link aggregation on a CPE", 41, 0, true, SO_CPE, 0, false, 0, 0, 0},
        {"cable test port 4", 43, 4, true, 0, 0, false, 0, 0, 1},
        {"cable test port 3", 43, 3, true, 0, 0, false, 0, 0, 0},
        {"VLAN tag user port", 46, 3, true, 0, 0, false, 0, 0, 1},
        {"VLAN tag trunk", 46, 2, true, 0, 0, false, 0, 0, 0},
        {"preferred port mode 3", 252, 4, true, 0, 3, false, 0, 0, 0},
        {"preferred port mode 1", 252, 4, true, 0, 1, false, 0, 0, 1},
        {"I/O metrics", 0x1000, 0, true, 0, 0, false, 0, 0, 1},
        {"loss/gain on a CPE", 0x1001, 0, true, SO_CPE, 0, false, 0, 0, 0},
        {"performance monitor without stage 2", 0x1002, 0, false, 0, 0, false, 0, 0, 0},
        {"user OAM", 0x1005, 0, false, 0, 0, false, 0, 0, 1},
        {"user OAM on a CPE", 0x1005, 0, true, SO_CPE, 0, false, 0, 0, 0},
        {"YV rule: speed of port 4", 5, 4, true, 0, 0, false, 0, 0, 1},
        {"YV rule: speed of port 3", 5, 3, true, 0, 0, false, 0, 0, 0},
    };
    // Each pass writes every input the table names, so no case depends on the one before and they
    // can be reordered or extended freely.
    for (const so_gate_case &k : cases) {
        stage2(k.stage2);
        dip(k.dip1, k.dip2);
        e->loc.remote = k.remote;
        c()[NSKC_AGGR_ADMIN] = k.aggr;
        cfg()[6] = k.byte6;
        // Both sides are reduced to true or false, so the gate may return any nonzero value for
        // allowed.
        EXPECT_EQ(nskyv_IsConfigAllowed(e, k.port ? at(k.port) : nullptr, k.code) != 0, k.allowed != 0) << k.name;
    }
}

TEST_F(NskSlotOps, GateWithoutAModeJumperLeavesThePreferredPortOpen)
{
    // A table without the mode row: the jumper cannot be read.
    freeBitTableCache(e->bits);
    // The compiled table was just freed, so e->bits has to be replaced before the next gate call.
    // Only the CPE row remains, which leaves the mode and solo jumpers without an entry.
    const BitEntry bits[] = {NT_ROW(SLOT_CPE, NT_DIP, 0, BIT_KIND_PJUMPER), NT_ROW(FUNC_END, 0, 0, 0)};
    e->bits = bitTableCompile(bits, "NSKSLOT2");
    EXPECT_EQ(nskyv_IsConfigAllowed(e, at(1), 252), 1);
    EXPECT_EQ(nskyv_IsConfigAllowed(e, nullptr, 24), 0);  // aggregation admin never read
    c()[NSKC_AGGR_ADMIN] = 1;
    // Aggregation 1 gets past the check that stopped the call above, so the solo jumper is the
    // next thing to decide, and failing to read it does not refuse.
    EXPECT_EQ(nskyv_IsConfigAllowed(e, nullptr, 24), 1);  // solo unreadable
}

// ---- getters ---------------------------------------------------------------------------------

TEST_F(NskSlotOps, OperationTypeFollowsJumpersCoStatusAndHoming)
{
    // The first case sets solo and CPE together and expects 3, which proves solo is judged first.
    // The second is a CPE with an active CO status and homing set and still expects 14, so the
    // side is judged before those two.
    struct {
        const char *name;
        uint8_t dip1, co, homing;
        int rc;
        int32_t value;
    } cases[] = {
        {"solo", SO_SOLO | SO_CPE, RM_CO_ACTIVE, 0x04, 0, 3},
        {"CPE", SO_CPE, RM_CO_ACTIVE, 0x04, 0, 14},
        {"linked CO", 0, RM_CO_LINKED, 0x04, 0, 13},
        {"single-homed CO", 0, RM_CO_ACTIVE, 0, 0, 13},
        {"dual active", 0, RM_CO_ACTIVE, 0x04, 0, 25},
        {"dual inactive", 0, RM_CO_INACTIVE, 0x04, 0, 26},
        {"dual undefined", 0, RM_CO_UNDEFINED, 0x04, 0, -7},
    };
    for (const auto &k : cases) {
        dip(k.dip1);
        get_rm(e)[RM_CO_STATUS] = k.co;
        cfg()[6] = k.homing;
        // The sentinel shows whether the getter wrote anything. With an undefined CO status the
        // call returns 0 but leaves the value at -7.
        int32_t v = -7;
        EXPECT_EQ(ops.getOperationType(e, &v, GET_OP_OPER), k.rc) << k.name;
        EXPECT_EQ(v, k.value) << k.name;
    }
    freeBitTableCache(e->bits);
    const BitEntry none[] = {NT_ROW(FUNC_END, 0, 0, 0)};
    e->bits = bitTableCompile(none, "NSKSLOT3");
    int32_t v = 0;
    // With no jumper rows at all the getter fails instead of assuming a side.
    EXPECT_EQ(ops.getOperationType(e, &v, GET_OP_OPER), -1);
}

TEST_F(NskSlotOps, PmCapabilitiesByStage2SideAndPm2)
{
    auto caps = [this](int room) {
        // The vector is zero-filled, so cur_len starts at 0, and the 4 extra bytes are the room
        // for data behind the header.
        std::vector<uint8_t> mem(sizeof(MIB_OctetString) + 4);
        auto *o = reinterpret_cast<MIB_OctetString *>(mem.data());
        o->max_len = static_cast<uint32_t>(room);
        int rc = ops.getPmCapabilities(e, o, GET_OP_OPER);
        // A failure comes back as its own code and a success as the single data byte; -2 marks a
        // success whose length was not 1.
        return rc != 0 ? rc : (o->cur_len == 1 ? o->data[0] : -2);
    };
    pm2(true);
    EXPECT_EQ(caps(4), 0x3C);
    pm2(false);
    // Without PM2 the bits 0x0C drop out of 0x3C and leave 0x30.
    EXPECT_EQ(caps(4), 0x30);
    dip(SO_CPE);
    EXPECT_EQ(caps(4), 0x02);
    dip(0);
    stage2(false);
    // A CO module without stage 2 offers the same single capability as a CPE.
    EXPECT_EQ(caps(4), 0x02);
    EXPECT_EQ(caps(0), -1);
}

TEST_F(NskSlotOps, DscpGettersReadSlotItemByte14)
{
    // 0x43 has bits 0x40, 0x02 and 0x01 set. The AF setting lives in 0x20, which is clear, so it
    // reads 3, and the egress mode reads 3 from 0x02. The setter test below writes the same two
    // bits.
    cfg()[14] = 0x43;
    struct {
        csl_get_int_fn get;
        int32_t value;
    } cases[] = {{ops.getDscpRemark, 2},     {ops.getDscpEgressMode, 3},      {ops.getDscpIngressEf, 2},
                 {ops.getDscpIngressAf, 3},  {ops.getDscpIngressCs, 3},       {ops.getDscpIngressZeroDscp, 3},
                 {ops.getDscpIngressAllOther, 3}};
    for (size_t i = 0; i < std::size(cases); i++) {
        int32_t v = 0;
        EXPECT_EQ(cases[i].get(e, &v, GET_OP_ADMIN), 0) << i;
        EXPECT_EQ(v, cases[i].value) << i;
        EXPECT_EQ(cases[i].get(e, &v, GET_OP_DEFAULT), CSL_NO_DEFAULT) << i;
        EXPECT_EQ(cases[i].get(e, &v, GET_OP_JUMPER), CSL_NO_VALUE) << i;
    }
    // Broadcast storm control is byte 10 of the slot item; multicast is the byte after it.
    cfg()[10] = 7;
    int32_t v = 0;
    EXPECT_EQ(ops.getStormControlBroadcast(e, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 7);
}

TEST_F(NskSlotOps, TableSizesAndSupportFollowStage2)
{
    int32_t v = 0;
    ops.getMaxFlowCfgSize(e, &v);
    EXPECT_EQ(v, 32);
    ops.getMaxCosPrioSize(e, &v);
    EXPECT_EQ(v, 8);
    ops.getSupportsEnsk(e, &v);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(ops.getCoSTagPrioMapSize(e, GET_OP_ADMIN), 8);
    stage2(false);
    // The filler is fetched from the not-supported getter instead of being written out here. Both
    // variables start at -5, so the comparison also holds if the filler leaves its argument alone.
    int32_t filler = -5;
    slot_get_not_supported_MaxFlowCfgSize(e, &filler);
    v = -5;
    ops.getMaxFlowCfgSize(e, &v);
    EXPECT_EQ(v, filler);
    ops.getSupportsEnsk(e, &v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ops.getCoSTagPrioMapSize(e, GET_OP_ADMIN), 0);
    cos_tag_prio_map_row rows[8];
    // The table getter fails outright without stage 2, in step with the size of 0 just above, so
    // the rows stay unfilled.
    EXPECT_EQ(ops.getCoSTagPrioMapTable(e, rows), -1);
}

TEST_F(NskSlotOps, CpeAnswersCoObjectsAsFillersAndRefusesTheirSetters)
{
    dip(SO_CPE);
    const csl_get_int_fn getters[] = {ops.getLinkAggr,   ops.getIometrix,  ops.getLgaInterval, ops.getLgaAction,
                                      ops.getPmInterval, ops.getPmSelector, ops.getPmAction,   ops.getManagementVid};
    // The entries pair up by index with the getters above, so an object added to one list needs
    // its partner at the same place in the other.
    const csl_get_int_fn fillers[] = {
        slot_get_not_supported_LinkAggr,   slot_get_not_supported_Iometrix,   slot_get_not_supported_LgaInterval,
        slot_get_not_supported_LgaAction,  slot_get_not_supported_PmInterval, slot_get_not_supported_PmSelector,
        slot_get_not_supported_PmAction,   slot_get_not_supported_ManagementVid};
    for (size_t i = 0; i < std::size(getters); i++)
        for (int op : {GET_OP_DEFAULT, GET_OP_ADMIN, GET_OP_JUMPER, GET_OP_OPER}) {
            // Equal starting values make the second comparison meaningful even for operations
            // where neither getter writes a result.
            int32_t a = 11, b = 11;
            EXPECT_EQ(getters[i](e, &a, op), fillers[i](e, &b, op)) << i << " op " << op;
            EXPECT_EQ(a, b) << i << " op " << op;
        }
    const csl_set_int_fn setters[] = {ops.setLinkAggr,   ops.setIometrix,  ops.setLgaInterval,   ops.setLgaAction,
                                      ops.setPmInterval, ops.setPmSelector, ops.setPmAction, ops.setManagementVid};
    for (size_t i = 0; i < std::size(setters); i++)
        EXPECT_EQ(setters[i](e, 3, SET_OP_CHECK), CSL_REFUSED) << i;
    // The refusal happens before any traffic, so the module model has seen no set.
    EXPECT_TRUE(unit().sets.empty());
}

TEST_F(NskSlotOps, DefaultsOfTheCoObjectsAndTheUserPortRate)
{
    int32_t v = 0;
    EXPECT_EQ(ops.getLinkAggr(e, &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(ops.getCoSMode(e, &v, GET_OP_JUMPER), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(ops.getLgaInterval(e, &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(ops.getPmAction(e, &v, GET_OP_JUMPER), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(ops.getManagementVid(e, &v, GET_OP_DEFAULT), CSL_NO_VALUE);
    uint32_t ir = 0;
    EXPECT_EQ(ops.getUserPortIR(e, &ir, GET_OP_DEFAULT), 0);
    EXPECT_EQ(ir, 100000u);
    // The default rate follows the gigabit jumper and rises from 100000 to 1000000 without any
    // cached value changing.
    dip(SO_1000M);
    EXPECT_EQ(ops.getUserPortIR(e, &ir, GET_OP_DEFAULT), 0);
    EXPECT_EQ(ir, 1000000u);
    // Different admin and oper words prove that each operation reads its own field and does not
    // fall back on the other.
    put_be32(c() + NSKC_IR_ADMIN, 5000);
    put_be32(c() + NSKC_IR_OPER, 4096);
    ops.getUserPortIR(e, &ir, GET_OP_OPER);
    EXPECT_EQ(ir, 4096u);
    ops.getUserPortIR(e, &ir, GET_OP_ADMIN);
    EXPECT_EQ(ir, 5000u);
}

// ---- setters ---------------------------------------------------------------------------------

TEST_F(NskSlotOps, CoSModeSendsBothMapsInOneSet)
{
    // The set carries the tag map as well as the mode, so the cached map must hold known rows for
    // the bytes below to match.
    default_tag_map();
    size_t frames = m->frames.size();
    EXPECT_EQ(ops.setCoSMode(e, 4, SET_OP_CHECK), 0);
    EXPECT_EQ(m->frames.size(), frames);
    EXPECT_EQ(ops.setCoSMode(e, 4, SET_OP_COMMIT), 0);
    // Both items travel in a single frame: the frame count grows by one while the model records
    // two sets.
    EXPECT_EQ(m->frames.size(), frames + 1);
    // Type 17 (0x11), length 22 (0x16), the enable byte 1, then empty rows. The resize to 24 is
    // the 2 header bytes plus the 22 of the value.
    nt_bytes dscp = {0x11, 0x16, 0x01};
    dscp.resize(24);
    // Type 19 (0x13) and length 17 (0x11): one enable byte plus eight pairs of priority and class,
    // so 1 + 16 = 17.
    const nt_bytes tag = {0x13, 0x11, 0x01, 0, 1, 1, 1, 2, 2, 3, 2, 4, 3, 5, 3, 6, 4, 7, 4};
    ASSERT_EQ(unit().sets.size(), 2u);
    EXPECT_EQ(unit().sets[0], dscp);
    EXPECT_EQ(unit().sets[1], tag);
    EXPECT_EQ(c()[NSKC_COS_MODE], 4);
    // Only the DSCP item is made to fail. The call returns -1, yet each item is settled on its
    // own: the DSCP enable keeps the 1 from mode 4, while the tag enable takes the new 0.
    unit().faults[17] = {.status = 0x89};
    EXPECT_EQ(ops.setCoSMode(e, 2, SET_OP_COMMIT), -1);
    EXPECT_EQ(c()[NSKC_DSCP_ENABLE], 1);
    EXPECT_EQ(c()[NSKC_TAG_ENABLE], 0);
    EXPECT_EQ(ops.setCoSMode(e, 6, SET_OP_CHECK), CSL_REFUSED);
}

TEST_F(NskSlotOps, ValueSettersCheckAndStoreOnlyAtCommit)
{
    // The value has to fit the single byte it is stored in, so 256 is the first one past the end.
    EXPECT_EQ(ops.setStormControlMulticast(e, 256, SET_OP_CHECK), CSL_REFUSED_NOW);
    marked(false);  // not configured: the pass carries the cfg items
    EXPECT_EQ(ops.setStormControlMulticast(e, 200, SET_OP_CHECK), 0);
    EXPECT_EQ(cfg()[11], 0);
    EXPECT_EQ(ops.setStormControlMulticast(e, 200, SET_OP_COMMIT), 0);
    EXPECT_EQ(cfg()[11], 200);
    // The setting takes only 2 and 3, so these are the neighbours on either side.
    for (int32_t bad : {1, 4})
        EXPECT_EQ(ops.setDscpIngressAf(e, bad, SET_OP_CHECK), CSL_REFUSED) << bad;
    EXPECT_EQ(ops.setDscpIngressAf(e, 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(ops.setDscpEgressMode(e, 3, SET_OP_COMMIT), 0);
    // AF set to 2 gives bit 0x20 and egress mode 3 gives bit 0x02, together 0x22. Setting AF to 3
    // afterwards clears only its own bit and leaves 0x02, so the setters share the byte without
    // disturbing each other.
    EXPECT_EQ(cfg()[14], 0x22);
    EXPECT_EQ(ops.setDscpIngressAf(e, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(cfg()[14], 0x02);
    EXPECT_EQ(ops.setLgaAction(e, 5, SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_EQ(ops.setPmAction(e, 2, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(ops.setPmSelector(e, 4, SET_OP_CHECK), CSL_REFUSED);  // no PM2
    pm2(true);
    EXPECT_EQ(ops.setPmSelector(e, 4, SET_OP_CHECK), 0);
    // Without this flag the setters refuse already at the check, even for a value that is in
    // range.
    e->flags &= ~ELEM_MANAGEABLE;
    EXPECT_EQ(ops.setStormControlUnicast(e, 1, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(nskyv_slot_set_user_oam_1(e, 1, SET_OP_CHECK), CSL_REFUSED);
    // The mark was cleared early in the test, so every commit above ended in the cache and none
    // reached the module.
    EXPECT_TRUE(unit().sets.empty());
}

TEST_F(NskSlotOps, PerformanceMonitorSendsWhileRunningAndLossGainAlways)
{
    // With action 2 the monitor is not running, so the new interval is cached and nothing is sent.
    c()[NSKC_PM_ACTION] = 2;
    EXPECT_EQ(ops.setPmInterval(e, 900, SET_OP_COMMIT), 0);
    EXPECT_EQ(get_be32(c() + NSKC_PM_INTERVAL), 900u);
    EXPECT_TRUE(unit().sets.empty());
    c()[NSKC_PM_ACTION] = 5;
    EXPECT_EQ(ops.setPmInterval(e, 60, SET_OP_COMMIT), 0);
    ASSERT_EQ(unit().sets.size(), 1u);
    // Type 41, length 8, then the interval 60 as a big-endian word. The 5 further on is the
    // running action cached above, so the item carries the other monitor settings along with the
    // changed one.
    EXPECT_EQ(unit().sets[0], (nt_bytes{41, 8, 0, 0, 0, 60, 0, 5, 0, 0}));
    // A nonzero start makes the reset visible: setting the action puts the counter back to 0.
    c()[NSKC_LGA_COUNTER] = 9;
    EXPECT_EQ(ops.setLgaAction(e, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(c()[NSKC_LGA_COUNTER], 0);
    ASSERT_EQ(unit().sets.size(), 2u);
    EXPECT_EQ(unit().sets[1][0], 39);
    unit().faults[39] = {.status = 0x89};
    EXPECT_EQ(ops.setLgaInterval(e, 10, SET_OP_COMMIT), -1);
    EXPECT_EQ(get_be32(c() + NSKC_LGA_INTERVAL), 10u);  // kept either way
}

TEST_F(NskSlotOps, ManagementVidRefusedWhilePmRunsWithTheTextOffThePoller)
{
    c()[NSKC_PM_ACTION] = 5;
    int rc = 0;
    off_poller([&] { rc = ops.setManagementVid(e, 100, SET_OP_CHECK); });
    EXPECT_EQ(rc, CSL_REFUSED_NOW);
    EXPECT_EQ(msg(), "Mgmt VID config not allowed if 'pm' running.\n");
    // The earlier text must go first, or the check for an empty message after the next call would
    // find it still there.
    sbfree(&e->msg);
    EXPECT_EQ(ops.setManagementVid(e, 100, SET_OP_CHECK), CSL_REFUSED_NOW);
    EXPECT_EQ(msg(), "");  // the poller's own refusals carry no text
    c()[NSKC_PM_ACTION] = 6;
    EXPECT_EQ(ops.setManagementVid(e, 100, SET_OP_CHECK), 0);
    EXPECT_EQ(ops.setManagementVid(e, 100, SET_OP_COMMIT), 0);
    EXPECT_EQ(get_be16(c() + NSKC_MGMT_VID), 100);
    // Action 6 does not count as running, so the new VID stays in the cache, just as the interval
    // does while the monitor is stopped.
    EXPECT_TRUE(unit().sets.empty());
}

TEST_F(NskSlotOps, VidListIsCheckedAgainAtCommit)
{
    // One character over the limit of 128.
    const std::string long_text(129, '1');
    int rc = 0;
    // The commit is called with no check before it, so the refusal has to come from the commit's
    // own validation. The first byte of the cached text stays 0, which shows nothing was stored.
    off_poller([&] { rc = ops.setAccControlVidList(e, long_text.data(), 129, SET_OP_COMMIT); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(msg(), "Vid List string too long - max 128 characters.\n");
    EXPECT_EQ(c()[NSKC_VID_TEXT], 0);
    sbfree(&e->msg);
    off_poller([&] { rc = ops.setAccControlVidList(e, "10,x", 4, SET_OP_CHECK); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(msg(), "single values or dash-separated ranges, separated by commas.\n");
    EXPECT_EQ(ops.setAccControlVidList(e, nullptr, -1, SET_OP_COMMIT), -1);
    // At this stage the question is only whether the object is supported, so a missing value is
    // accepted, unlike at commit.
    EXPECT_EQ(ops.setAccControlVidList(e, nullptr, 0, SET_OP_SUPPORTED), 0);
    // A text not terminated where its length ends.
    EXPECT_EQ(ops.setAccControlVidList(e, "10-12,20xxxx", 8, SET_OP_COMMIT), 0);
    const char *text = nullptr;
    int32_t len = 0;
    EXPECT_EQ(ops.getAccControlVidList(e, &text, &len, GET_OP_ADMIN), 0);
    // The string is built from the returned length, which is 8 here; the xxxx behind the given
    // length must not have been stored.
    EXPECT_EQ(std::string(text, static_cast<size_t>(len)), "10-12,20");
    ASSERT_EQ(unit().sets.size(), 1u);
    EXPECT_EQ(unit().sets[0][0], 5);
}

TEST_F(NskSlotOps, UserPortRateTakesTheOperRateFromTheReply)
{
    marked(false);
    // Success here means cached only: the module is not marked as configured, so no set goes out.
    EXPECT_EQ(ops.setUserPortIR(e, 64000, SET_OP_COMMIT), 0);
    EXPECT_TRUE(unit().sets.empty());
    marked(true);
    EXPECT_EQ(ops.setUserPortIR(e, 64000, SET_OP_COMMIT), 0);
    ASSERT_EQ(unit().sets.size(), 1u);
    // Type 1, length 4, then the rate as a big-endian word: 0x0000FA00 is 64000.
    EXPECT_EQ(unit().sets[0], (nt_bytes{1, 4, 0, 0, 0xFA, 0}));
    uint32_t oper = 0;
    ops.getUserPortIR(e, &oper, GET_OP_OPER);
    EXPECT_EQ(oper, 64000u);
    // Still pending, the module answers the rate it runs at.
    unit().items[2] = {0, 0, 0, 0, 0, 0, 0x10, 0};  // the module's rate oper 4096
    // A pending status is not a failure. The call returns 0, and the oper rate becomes the
    // module's 4096 instead of the 32000 asked for.
    unit().faults[1] = {.status = NSK_ST_PENDING};
    EXPECT_EQ(ops.setUserPortIR(e, 32000, SET_OP_COMMIT), 0);
    ops.getUserPortIR(e, &oper, GET_OP_OPER);
    EXPECT_EQ(oper, 4096u);
    // No reply at all is a failure, in contrast to the pending answer above.
    unit().faults[1] = {.silent = true};
    EXPECT_EQ(ops.setUserPortIR(e, 1, SET_OP_COMMIT), -1);
}

TEST_F(NskSlotOps, DebugCommandLineRefusesAnOverlongText)
{
    const std::string text(193, 'a');
    int rc = 0;
    off_poller([&] { rc = ops.setDebugCli(e, text.data(), 193, SET_OP_CHECK); });
    EXPECT_EQ(rc, CSL_REFUSED);
    EXPECT_EQ(msg(), "command string invalid.\n");
    EXPECT_EQ(ops.setDebugCli(e, nullptr, 0, SET_OP_SUPPORTED), 0);
    EXPECT_EQ(ops.setDebugCli(e, nullptr, 0, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(ops.setDebugCli(e, "off", 3, SET_OP_COMMIT), 0);
    ASSERT_EQ(unit().sets.size(), 1u);
    // The word off is not sent as text: it becomes a type 9 item of length 1 whose value is 0.
    EXPECT_EQ(unit().sets[0], (nt_bytes{9, 1, 0}));
}

// ---- rows ------------------------------------------------------------------------------------

TEST_F(NskSlotOps, VlanTranslationTakesFreeRowsUntilFull)
{
    for (uint32_t k = 0; k < 4; k++) {
        // Status 4 asks for a new row. Each one lands in the first free cache row, so request k is
        // found at row k.
        vid_map_row r = {1, NT_SLOT, 100 + k, 200 + k, 4, 3};
        EXPECT_EQ(ops.setVidMapRow(e, &r, SET_OP_CHECK), 0) << k;
        EXPECT_EQ(ops.setVidMapRow(e, &r, SET_OP_COMMIT), 0) << k;
        EXPECT_EQ(get_be32(nsk_vlan_row(c(), static_cast<int>(k)) + NSK_VR_FROM), 100 + k);
    }
    EXPECT_EQ(ops.getVidMapSize(e, GET_OP_ADMIN), 4);
    // VID 102 already sits in row 2, so its target is rewritten in place from 202 to 300. That
    // works although the four rows are all in use.
    vid_map_row again = {1, NT_SLOT, 102, 300, 1, 3};
    EXPECT_EQ(ops.setVidMapRow(e, &again, SET_OP_COMMIT), 0);
    EXPECT_EQ(get_be32(nsk_vlan_row(c(), 2) + NSK_VR_TO), 300u);
    vid_map_row fifth = {1, NT_SLOT, 500, 501, 4, 3};
    EXPECT_EQ(ops.setVidMapRow(e, &fifth, SET_OP_CHECK), -1);
    EXPECT_EQ(msg(), "");
    int rc = 0;
    off_poller([&] { rc = ops.setVidMapRow(e, &fifth, SET_OP_CHECK); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(msg(), "No free Vlan Translation row available.\n");
    vid_map_row rows[4] = {};
    ops.getVidMapTable(e, rows);
    EXPECT_EQ(rows[2].from_vid, 102u);
    EXPECT_EQ(rows[2].to_vid, 300u);
    // Four new rows and one change make five sets; the refused fifth row added none.
    EXPECT_EQ(unit().sets.size(), 5u);
    EXPECT_EQ(unit().sets.back().size(), 24u);
}

TEST_F(NskSlotOps, RowRangesAtSupportedAndCheck)
{
    // Priorities run from 0 to 7, so 8 is the first one outside. The row is refused at both
    // stages, while a null row at the supported stage only asks about the table itself.
    cos_tag_prio_map_row tag = {1, NT_SLOT, 8, 1};
    EXPECT_EQ(ops.setCoSTagPrioMapRow(e, &tag, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(ops.setCoSTagPrioMapRow(e, &tag, SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_EQ(ops.setCoSTagPrioMapRow(e, nullptr, SET_OP_SUPPORTED), 0);
    // Class 5 is one above the highest class used by the default tag map.
    cos_dscp_map_row dscp = {1, NT_SLOT, 10, 5, 4, 3};
    EXPECT_EQ(ops.setCoSDscpMapRow(e, &dscp, SET_OP_CHECK), CSL_REFUSED);
    // The store's schema stops VID 4095 and priority 8 first; the driver's
    // own bounds are wider.
    flow_cfg_row flow = {};
    flow.vid = 4095;
    flow.priority = 8;
    flow.row_status = 4;
    EXPECT_EQ(ops.setFlowCfgRow(e, &flow, SET_OP_SUPPORTED), 0);
    EXPECT_EQ(ops.setFlowCfgRow(e, &flow, SET_OP_CHECK), 0);
    // One above 1000000, the default rate of a gigabit port.
    flow.ir_admin = 1000001;
    EXPECT_EQ(ops.setFlowCfgRow(e, &flow, SET_OP_CHECK), CSL_REFUSED);
    flow.vid = 0;
    EXPECT_EQ(ops.setFlowCfgRow(e, &flow, SET_OP_SUPPORTED), CSL_REFUSED);
    stage2(false);
    // Without stage 2 the table itself is unsupported, so even a null row is refused.
    EXPECT_EQ(ops.setFlowCfgRow(e, nullptr, SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_TRUE(unit().sets.empty());
}

TEST_F(NskSlotOps, FlowCounterClearNeedsItsRowAndLeavesTheCache)
{
    // Status 1 with a clear counter of 4 addresses an existing flow, here VID 100 with priority 2.
    // The check does not look for the row; the commit does, and it fails until the row is cached.
    flow_cfg_row clear = {1, NT_SLOT, 100, 2, 1, 3, 5000, 0, 4, {}};
    EXPECT_EQ(ops.setFlowCfgRow(e, &clear, SET_OP_CHECK), 0);
    EXPECT_EQ(ops.setFlowCfgRow(e, &clear, SET_OP_COMMIT), -1);
    EXPECT_TRUE(unit().sets.empty());
    cache_flow(3, 100, 2, 1, 2);
    EXPECT_EQ(ops.setFlowCfgRow(e, &clear, SET_OP_COMMIT), 0);
    ASSERT_EQ(unit().sets.size(), 1u);
    // Type 13, length 13, status 1, VID 100 in two bytes, priority 2, the rate 5000 as 0x00001388,
    // four zero bytes and the clear request 4.
    EXPECT_EQ(unit().sets[0], (nt_bytes{13, 13, 1, 0, 100, 2, 0, 0, 0x13, 0x88, 0, 0, 0, 0, 4}));
    // The cached row keeps its clear value 2 and its rate 0, although the item sent held 4 and
    // 5000. A clear is a one-time request, not a setting to remember.
    EXPECT_EQ(get_be32(nsk_flow_row(c(), 3) + NSK_FR_CLEAR), 2u);
    EXPECT_EQ(get_be32(nsk_flow_row(c(), 3) + NSK_FR_RATE_ADMIN), 0u);
}

TEST_F(NskSlotOps, FlowTableShowsAClearOnceAndNewRowsTakeFreeSlots)
{
    cache_flow(1, 100, 0, 1, 4);
    cache_flow(5, 200, 1, 6, 2);  // destroyed: absent
    // This is an ASSERT because the array below holds one row; a larger count would let the table
    // getter write past its end.
    ASSERT_EQ(ops.getFlowCfgSize(e, GET_OP_OPER), 1);
    flow_cfg_row rows[1] = {};
    ops.getFlowCfgTable(e, rows);
    EXPECT_EQ(rows[0].vid, 100u);
    EXPECT_EQ(rows[0].clear_counter, 4u);
    // Reading the table uses up the clear mark: the first read returns 4 and resets it, and the
    // second returns 2.
    ops.getFlowCfgTable(e, rows);
    EXPECT_EQ(rows[0].clear_counter, 2u);
    EXPECT_EQ(ops.getFlowCfgSize(e, GET_OP_DEFAULT), 0);

    flow_cfg_row add = {1, NT_SLOT, 300, 3, 4, 3, 2000, 0, 2, {}};
    unit().flows.clear();
    // The model answers 1999 to a request for 2000, so the cached oper rate can only have come
    // from the reply.
    m->tlv->flow_rate_oper = 1999;
    EXPECT_EQ(ops.setFlowCfgRow(e, &add, SET_OP_COMMIT), 0);
    // Rows 1 and 5 were filled above, so the first free one is row 0.
    EXPECT_EQ(get_be32(nsk_flow_row(c(), 0) + NSK_FR_VID), 300u);
    EXPECT_EQ(get_be32(nsk_flow_row(c(), 0) + NSK_FR_RATE_OPER), 1999u);
    // Every row gets its own VID and an active status, which leaves neither a match nor a free
    // place for VID 4000.
    for (int i = 0; i < NSK_FLOW_ROWS; i++)
        cache_flow(i, 1000 + static_cast<uint32_t>(i), 0, 1, 2);
    int rc = 0;
    flow_cfg_row extra = {1, NT_SLOT, 4000, 0, 4, 3, 0, 0, 2, {}};
    off_poller([&] { rc = ops.setFlowCfgRow(e, &extra, SET_OP_CHECK); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(msg(), "No free FlowCfg row available.\n");
}

TEST_F(NskSlotOps, DscpRowsGoOutWithTheTagMap)
{
    default_tag_map();
    cos_dscp_map_row r = {1, NT_SLOT, 46, 4, 4, 3};
    EXPECT_EQ(ops.setCoSDscpMapRow(e, &r, SET_OP_COMMIT), 0);
    ASSERT_EQ(unit().sets.size(), 2u);
    // Same layout as in the CoS mode test, but the enable byte is 0 because no mode was set here.
    // The row for DSCP 46 follows, padded with zeros to 24 bytes.
    nt_bytes dscp = {0x11, 0x16, 0x00, 4, 46, 4};
    dscp.resize(24);
    EXPECT_EQ(unit().sets[0], dscp);
    EXPECT_EQ(ops.getCoSDscpMapSize(e, GET_OP_ADMIN), 1);
    cos_tag_prio_map_row t = {1, NT_SLOT, 5, 4};
    EXPECT_EQ(ops.setCoSTagPrioMapRow(e, &t, SET_OP_COMMIT), 0);
    cos_tag_prio_map_row rows[8] = {};
    EXPECT_EQ(ops.getCoSTagPrioMapTable(e, rows), 0);
    EXPECT_EQ(rows[5].slc_prio, 4u);
    // The neighbour still has its default class, 4 / 2 + 1 = 3, so only the row for priority 5 was
    // changed.
    EXPECT_EQ(rows[4].slc_prio, 3u);
}

// ---- statistics and LEDs ---------------------------------------------------------------------

TEST_F(NskSlotOps, StatisticsRowsAreHostOrder)
{
    // The loop runs on past block 0 into block 1, which lies directly behind it. With 16 words a
    // block, lga[31] is the last word of the second, 0x01020300 + 31 = 0x0102031F.
    for (int k = 0; k < 2 * NSK_LGA_BLOCK_WORDS; k++)
        put_be32(nsk_lga_block(c(), 0) + 4 * k, 0x01020300u + static_cast<uint32_t>(k));
    put_be64(c() + NSKC_PM_AREA1 + NSK_PM_FRAMES + 8, 0x0102030405060708ull);
    put_be32(c() + NSKC_PM_AREA1 + NSK_PM_MAX, 77);
    uint32_t lga[32] = {};
    EXPECT_EQ(ops.getLgaStats(e, reinterpret_cast<lga_stats *>(lga)), 0);
    EXPECT_EQ(lga[0], 0x01020300u);
    EXPECT_EQ(lga[31], 0x0102031Fu);
    // The buffer is passed as a pm_stats, which holds 64-bit counters, so a plain byte array might
    // be aligned too weakly. The results are copied out with memcpy for the same reason.
    alignas(8) uint8_t pm[NSK_PM_AREA_SIZE] = {};
    EXPECT_EQ(ops.getPmStats(e, reinterpret_cast<pm_stats *>(pm)), 0);
    uint64_t frames = 0;
    memcpy(&frames, pm + NSK_PM_FRAMES + 8, 8);
    EXPECT_EQ(frames, 0x0102030405060708ull);
    uint32_t max = 0;
    memcpy(&max, pm + NSK_PM_MAX, 4);
    EXPECT_EQ(max, 77u);
}

TEST_F(NskSlotOps, RemoteCpeTakesTheLocalModulesPeerBlocksAndArea2)
{
    slot far{};
    element *r = &far.me;
    // The far module is built with e as its local partner, and that link is how its getters find
    // the peer data.
    rm_elements::make(&far, 1, e, {NT_SLOT, NT_CONTROLLER, &nt_slot_ops, NT_PORTS, &row});
    r->flags |= ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
    r->bits = bitTableCompile(so_bits, "NSKSLOTR");
    r->pmem->bank[NT_DIP] = SO_CPE;
    // Blocks 2 and 3 of the local cache hold the peer's statistics. Marking the first word of one
    // and the last of the other proves that both are copied, in this order.
    put_be32(nsk_lga_block(c(), 2), 0xA0A0A0A0u);
    put_be32(nsk_lga_block(c(), 3) + 4 * 15, 0xB0B0B0B0u);
    // The three areas hold different values, so the average read back tells its source: 22 is the
    // local module's area 2, 11 its area 1, and 33 the far module's own area 1.
    put_be32(c() + NSKC_PM_AREA2, 22);
    put_be32(c() + NSKC_PM_AREA1, 11);
    put_be32(nsk_cache(r) + NSKC_PM_AREA1, 33);
    uint32_t lga[32] = {};
    EXPECT_EQ(ops.getLgaStats(r, reinterpret_cast<lga_stats *>(lga)), 0);
    EXPECT_EQ(lga[0], 0xA0A0A0A0u);
    EXPECT_EQ(lga[31], 0xB0B0B0B0u);
    alignas(8) uint8_t pm[NSK_PM_AREA_SIZE] = {};
    uint32_t avg = 0;
    EXPECT_EQ(ops.getPmStats(r, reinterpret_cast<pm_stats *>(pm)), 0);
    memcpy(&avg, pm, 4);
    EXPECT_EQ(avg, 22u);
    // Not manageable: its own area 1.
    r->flags &= ~ELEM_MANAGEABLE;
    EXPECT_EQ(ops.getPmStats(r, reinterpret_cast<pm_stats *>(pm)), 0);
    memcpy(&avg, pm, 4);
    EXPECT_EQ(avg, 33u);
    // The far element is a local of this test and not the kit's, so its bit table and registers
    // are released here. The checks above are EXPECTs, which lets this cleanup run even when one
    // of them fails.
    freeBitTableCache(r->bits);
    r->bits = nullptr;
    freeRegs(r->pmem);
    r->pmem = nullptr;
}

TEST_F(NskSlotOps, LedsByPreferredPortAndJumpers)
{
    char text[32];
    EXPECT_EQ(ops.getLedDescription(e, 2, text, sizeof text), 0);
    EXPECT_STREQ(text, "RM type (CO/CPE)");
    // A size of 5 leaves room for four characters and the terminator, so the text is cut short and
    // the call still succeeds.
    EXPECT_EQ(ops.getLedDescription(e, 11, text, 5), 0);
    EXPECT_STREQ(text, "Full");
    EXPECT_EQ(ops.getLedDescription(e, 12, text, sizeof text), -1);
    int32_t colour = 0;
    dip(SO_CPE | SO_1000M);
    ops.getLedColor(e, 1, &colour);
    EXPECT_EQ(colour, 2);
    ops.getLedColor(e, 2, &colour);
    EXPECT_EQ(colour, 3);
    dip(0);
    ops.getLedColor(e, 1, &colour);
    EXPECT_EQ(colour, 3);
    // Port 4's link is up; preferred port 3 still turns its LEDs off.
    e->pmem->bank[SO_USER] = 0x03;
    ops.getLedColor(e, 10, &colour);
    EXPECT_EQ(colour, 2);
    // Byte 9 of the slot item is the preferred port. Port 3 turns LEDs 10 and 11 off, port 4 turns
    // off 8 and 9, and colour 1 stands for off.
    cfg()[9] = 3;
    for (int led : {10, 11}) {
        // Resetting the colour keeps a result left over from the previous LED from passing as this
        // one's.
        colour = 0;
        ops.getLedColor(e, led, &colour);
        EXPECT_EQ(colour, 1) << led;
    }
    cfg()[9] = 4;
    for (int led : {8, 9}) {
        colour = 0;
        ops.getLedColor(e, led, &colour);
        EXPECT_EQ(colour, 1) << led;
    }
}

// A setting made while the mark reads unset (the status poll shows the mark
// the pass set a pass late) is cached and requests the configuration pass,
// which carries it; once marked, it goes out at once.
TEST_F(NskSlotOps, SettingsMadeBeforeTheMarkAreCarriedByThePass)
{
    const struct {
        const char *what;
        std::function<int()> commit;
        uint8_t type;  // the item that carries it
        // The index counts from the start of the item, type and length included, so 2 is the first
        // value byte.
        size_t at;     // its value's byte in that item
        uint8_t value;
    } cases[] = {
        {"access control untagged", [&] { return ops.setAccControlActionUntag(e, 3, SET_OP_COMMIT); }, 5, 2, 3},
        {"link aggregation", [&] { return ops.setLinkAggr(e, 4, SET_OP_COMMIT); }, 7, 2, 4},
    };
    // The last matching set wins when an item went out more than once, and -1 means it was never
    // sent or was too short.
    auto sent = [&](uint8_t type, size_t at) {
        int value = -1;
        for (const nt_bytes &s : unit().sets)
            if (s[0] == type && s.size() > at)
                value = s[at];
        return value;
    };
    // Inside this loop c is the current case and hides the fixture's cache helper c().
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        marked(false);
        // A request left over from the previous case would satisfy the flag check below without
        // the setter having done anything.
        e->flags &= ~ELEM_ONESHOT_CFG;
        unit().sets.clear();
        ASSERT_EQ(c.commit(), 0);
        EXPECT_TRUE(unit().sets.empty());
        EXPECT_TRUE(e->flags & ELEM_ONESHOT_CFG);
        // The test stands in for the poll loop: it takes the request back and runs the pass
        // itself. The module is still unmarked here, and the pass sends the cached value all the
        // same.
        e->flags &= ~ELEM_ONESHOT_CFG;
        EXPECT_EQ(nskyv_slot_exec_oneshot_cfg(e), 0);
        EXPECT_EQ(sent(c.type, c.at), c.value);

        marked(true);
        // With the pass's sets discarded, the value found below can only come from this commit,
        // and the flag must stay clear because no pass is needed.
        unit().sets.clear();
        ASSERT_EQ(c.commit(), 0);
        EXPECT_EQ(sent(c.type, c.at), c.value);
        EXPECT_FALSE(e->flags & ELEM_ONESHOT_CFG);
    }
}

}  // namespace
