// The shared settings of remote-managed modules and the frame tracer, in
// the kit's daemon core: the test family of the slot-context tests with
// five ports (a board of five), its setting bits and hooks, against the "rm" model, whose log
// of SETs shows what reached the module.
#include "sbtd/slots/rm/rm.h"

#include "../rm_slot/rm_slot_family.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl.h"
#include "simhw/modules/rm.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Highest port index on the board, not a count: ports start at 0, so the five are 0 to 4. SetUp
// proves the board is complete by looking for this one.
constexpr int RS_PORTS = 4;
// The family's setting flags, a byte after the test family's own.
constexpr uint32_t RS_FLAGS = SLT_OPER + 1;
// These masks must agree with the bit numbers in rs_bits: RS_SELECT is 0x10 because its row there
// names bit 4. The getter tests write the masks, while the getters find the bits through the
// table.
constexpr uint8_t RS_DUAL = 0x01, RS_REDUNDANCY = 0x02, RS_FLOW = 0x04, RS_THRESHOLD = 0x08, RS_SELECT = 0x10;
constexpr uint32_t RS_SELECT_LINK_FUNC = 226;

using rs_bytes = std::vector<uint8_t>;

// Hooks: port n is the module's port n + 3 (so element 1 is its port 4),
// interface n + 0x40; one item code refused; the cache's answer for
// homing and preamble.
int rs_refused_item = -1;
// With 1 the homing and preamble setters go on to send a configuration block. With 0 they send
// none, and then homing still succeeds while preamble returns -1.
int rs_cache_answer = 1;
std::vector<rs_bytes> rs_cached;  // id, then the value bytes

// The frames expected below carry this number, not the element's own: element 1 shows up as 0x04,
// element 2 as 0x05 and element 3 as 0x06.
int rs_port_num(element *port, uint8_t *out)
{
    *out = static_cast<uint8_t>(port->id + 3);
    return 0;
}
// Kept well apart from the port numbers, so a frame shows which of the two a setter used: element
// 3 is 0x43 here but 0x06 as a module port.
int rs_interface(element *port, uint8_t *out)
{
    *out = static_cast<uint8_t>(port->id + 0x40);
    return 0;
}
int rs_is_config_allowed(element *, element *, int code) { return code != rs_refused_item; }
// Records the offer before answering, so a test can look at the bytes even when the answer is 0.
// Ids other than 24 and 28 get 1 whatever rs_cache_answer holds.
int rs_update_cache(element *, uint8_t id, const uint8_t *value, int n)
{
    rs_bytes b{id};
    b.insert(b.end(), value, value + n);
    rs_cached.push_back(b);
    return id == 24 || id == 28 ? rs_cache_answer : 1;
}

// Starts from a copy of the slot tests' hooks, so whatever is not replaced here behaves as it does
// in those tests.
const RmHooks rs_hooks = [] {
    RmHooks h = slt_hooks;
    h.IsConfigAllowed = rs_is_config_allowed;
    h.UpdateCache = rs_update_cache;
    h.PortToPortNum = rs_port_num;
    h.PortToInterface = rs_interface;
    return h;
}();
const RmFamily rs_family = {&rs_hooks, nullptr};

// A row for one flag in the RS_FLAGS byte; only the function and the bit number differ from row to
// row.
#define RS_ROW(f, b) {.func = (f), .reg = RS_FLAGS, .bit = (b), .idx = 0, .max = 0, .flags = BIT_KIND_POPER, .value = 0}
// The first row chains in the slot tests' table, so their bits stay reachable next to the five
// added here. The FUNC_END row closes the table and has to stay last.
const BitEntry rs_bits[] = {
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0, .follow = slt_bits},
    RS_ROW(SLOT_DUAL_HOMING, 0),
    RS_ROW(SLOT_REDUNDANCY, 1),
    RS_ROW(SLOT_FLOW_CTRL, 2),
    RS_ROW(SLOT_THRESHOLD, 3),
    RS_ROW(RS_SELECT_LINK_FUNC, 4),
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

// The default port operations with just the threshold pair replaced, which lets a threshold queued
// by its CSL name reach the rm setter.
const PortOps rs_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.setThreshold = rm_port_set_threshold;
    ops.getThreshold = rm_port_get_threshold;
    return ops;
}();
const port_driver rs_port_driver = {&slt_port_elem_ops, &rs_port_ops};
const port_override rs_overrides[] = {
    {.port = 2, .variant = 0, .code_source = PORT_CODE_OWN_BYTE, .code = 125, .driver = &rs_port_driver},
    {.port = 0, .variant = 0, .code_source = PORT_CODE_OWN_BYTE, .code = 1, .driver = &rs_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

// A copy of the slot tests' driver with the bits, the port overrides and the family swapped. It
// has static storage because the fixture's row keeps a pointer to it.
const slot_driver rs_driver = [] {
    slot_driver d = slt_driver;
    d.bits = rs_bits;
    d.overrides = rs_overrides;
    d.rm_family = &rs_family;
    return d;
}();

// Brings up a simulated chassis, lets the daemon detect the module, then adopts the slot again
// under rs_driver. Tests call setters through set() and getters through get(), and compare the
// model's SET log, the slot's memory bank or the log text. SetUp leaves the SET log and the text
// log empty, so a test sees just what it caused itself.
class RmSettingsKit : public KitTest {
protected:
    // The simulated module. It belongs to the simulation and goes away when the slot is emptied,
    // so the pull test sets this to null.
    sim_rm_block *m = nullptr;
    element *s = nullptr;
    // A private copy of the detected row with another driver in it. It is a member because
    // slt_adopt receives its address, and a local would be gone once SetUp returned.
    module_row row{};

    void SetUp() override
    {
        // The hooks are plain functions with file-level state, which outlives a fixture. Without
        // these resets one test's refusal or cache answer would leak into the next.
        rs_refused_item = -1;
        rs_cache_answer = 1;
        rs_cached.clear();
        // The tracer's record of past requests also outlives a test. ANackDumpsTheRequestsBeforeIt
        // expects an empty previous request and would depend on test order without this.
        rm_trace_forget_requests();
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 5, "board_id": 435, "model": {"name": "rm"}}]})");
        // A fatal assertion inside a helper returns from that helper only, so SetUp has to ask for
        // itself whether to go on.
        ASSERT_FALSE(HasFatalFailure());
        m = sim_rm_of(SLT_SLOT);
        ASSERT_NE(m, nullptr);
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        s = slot_at(SLT_SLOT);
        ASSERT_NE(s, nullptr);
        // Adoption works on the row detection chose, changed in its driver alone; the poll after
        // it must produce the ports, which the next assertion checks on the highest one.
        row = *to_slot(s)->row;
        row.driver = &rs_driver;
        ASSERT_TRUE(slt_adopt(s, &row));
        poll_system();
        ASSERT_NE(port_at(SLT_SLOT, RS_PORTS), nullptr);
        // The first status poll greets the module.
        con_open(s, CON_ID_REGS);
        // The result is kept and asserted after con_close, because a failing ASSERT returns at
        // once and would leave the connection open.
        int polled = rm_slot_poll(s);
        con_close();
        ASSERT_EQ(polled, 0);
        // The module's port 4 item: autonegotiation 0x8F, 100 Mbit/s, full duplex.
        uint8_t *item = item_of(1);
        // These three bytes come back in the speed and duplex frames. Setting speed 10 sends 0x8F,
        // 0x00, 0x01: the autonegotiation byte and full duplex from here, with only the speed
        // changed.
        item[11] = 0x8F;
        item[9] = 1;
        item[6] |= 0x04;
        // The greeting may have sent SETs and logged text of its own; dropping both lets the tests
        // compare whole logs.
        m->sets.clear();
        testlog::clear();
    }

    void TearDown() override
    {
        s = nullptr;
        KitTest::TearDown();
    }

    // Points straight into the slot's memory bank, so a write through it changes what the getters
    // and the setters' read-back find.
    uint8_t *item_of(int port) { return s->pmem->bank + rm_port_cfg_at(port); }
    uint8_t &flags(void) { return s->pmem->bank[RS_FLAGS]; }
    element *port(int n) { return port_at(SLT_SLOT, n); }

    // The connection is opened on the slot even when the element is a port. The result is held
    // until the connection is closed again, so callers can assert on it freely.
    int set(csl_set_int_fn fn, element *e, int32_t value, int set_op = SET_OP_COMMIT)
    {
        con_open(s, CON_ID_REGS);
        int rc = fn(e, value, set_op);
        con_close();
        return rc;
    }

    // The odd start value shows whether a getter wrote anything: one that succeeds but leaves its
    // output alone returns -12345 here.
    int32_t get(csl_get_int_fn fn, element *e, int get_op, int *rc)
    {
        int32_t v = -12345;
        *rc = fn(e, &v, get_op);
        return v;
    }

    // The SETs the model took, as {cmd, id, value bytes...}.
    std::vector<rs_bytes> sets(void)
    {
        std::vector<rs_bytes> out;
        for (const sim_rm_set &x : m->sets) {
            rs_bytes b{x.cmd, x.id};
            b.insert(b.end(), x.value.begin(), x.value.end());
            out.push_back(b);
        }
        return out;
    }

    // The debug text of the traces logged since the last clear.
    std::string traces(void)
    {
        // Only dumps carry this marker, so other lines, such as the one logged when a mask is set,
        // do not count as traces.
        std::string all;
        for (const testlog::Line &l : testlog::lines())
            if (l.text.find("(done printing") != std::string::npos)
                all += l.text;
        return all;
    }

    int trace_set(const char *text, int set_op = SET_OP_COMMIT)
    {
        return rm_slot_set_rm_trace(s, text, static_cast<int32_t>(strlen(text)), set_op);
    }
    rs_bytes stored_mask(void) { return rs_bytes(get_rm(s) + RM_TRACE_MASK, get_rm(s) + RM_TRACE_MASK + 8); }
};

// ---- setters ----------------------------------------------------------------------------------

TEST_F(RmSettingsKit, SettersSendTheirSetFrames)
{
    // Values are the CSL codes, frames what the module gets. Threshold 1000 is 0x03E8, sent high
    // byte first after an on byte of 0x01; off sends three zeros. On and off are 3 and 2 and
    // become 1 and 0, but MDI runs the other way: 2 becomes 1 and 3 becomes 0.
    const struct {
        const char *name;
        csl_set_int_fn fn;
        bool on_slot;
        int port;
        int32_t value;
        rs_bytes frame;  // cmd, id, value bytes
    } cases[] = {
        {"speed 10 keeps duplex and autoneg", rm_port_set_speed, false, 1, 2, {15, 7, 0x04, 0x8F, 0x00, 0x01}},
        {"duplex half keeps speed and autoneg", rm_port_set_duplex, false, 1, 2, {15, 7, 0x04, 0x8F, 0x01, 0x00}},
        {"threshold 1000", rm_port_set_threshold, false, 1, 1000, {15, 21, 0x01, 0x03, 0xE8}},
        {"threshold off", rm_port_set_threshold, false, 1, 0, {15, 21, 0x00, 0x00, 0x00}},
        {"flow control on", rm_port_set_flow_control, false, 1, 3, {15, 25, 0x01}},
        {"MDI", rm_port_set_mdi_pinout, false, 2, 2, {15, 31, 0x05, 0x01}},
        {"MDIX", rm_port_set_mdi_pinout, false, 2, 3, {15, 31, 0x05, 0x00}},
        {"auto-neg wait", rm_port_set_auto_neg_wait, false, 1, 254, {15, 29, 0x04, 0xFE}},
        {"enable by interface", rm_port_set_enable, false, 3, 3, {15, 34, 0x43, 0x01}},
        {"user port disable", rm_user_port_set_enable, false, 3, 2, {15, 2, 0x06, 0x00}},
        {"link-integrity notification", rm_port_set_lin, false, 1, 3, {15, 38, 0x04, 0x01}},
        {"select link standby", rm_port_set_select_link, false, 2, 2, {15, 39, 0x42, 0x02}},
        {"operation type active", rm_slot_set_operation_type, true, 0, 25, {15, 23, 0x01}},
        {"operation type inactive", rm_slot_set_operation_type, true, 0, 26, {15, 23, 0x00}},
        {"redundancy on", rm_slot_set_redundancy, true, 0, 3, {15, 22, 0x01}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m->sets.clear();
        element *e = c.on_slot ? s : port(c.port);
        // CHECK has to run first: the empty log after it proves that the single frame seen later
        // came from the commit alone.
        EXPECT_EQ(set(c.fn, e, c.value, SET_OP_CHECK), 0);
        EXPECT_TRUE(m->sets.empty()) << "CHECK sends nothing";
        EXPECT_EQ(set(c.fn, e, c.value), 0);
        EXPECT_EQ(sets(), std::vector<rs_bytes>{c.frame});
    }
}

// The module pulled while settings are queued for it (a plug-in's replay):
// the first SET that fails finds it gone, the SETs after it are skipped,
// each still stored, and detection takes the module out.  Was: every SET
// went through its ownership asks and failed on its own.
TEST_F(RmSettingsKit, SetsQueuedForAPulledModuleStopAtTheFirstFailure)
{
    static const uint32_t threshold = find_csl_from_name("tqsTorvPortThreshold");
    // Queues a threshold for port 1 the way a plug-in's replay would, by CSL entry rather than by
    // calling the setter. The local entry's value is cleared after it has been queued.
    auto queue = [&](int32_t value) {
        csl_entry ent;
        csl_entry_init_value(&ent, threshold);
        ent.v.d.i32 = value;
        csl_add_writeq_entry(port(1), &ent);
        ent.v.ops->clear(&ent.v.d);
    };
    queue(1000);
    // The pull is a queue entry itself, so it happens between the first threshold and the five
    // that follow, while the queue is being worked off.
    writeq_entry *pull = alloc_writeq_entry();
    pull->run = [](writeq_entry *) { return sim_slot_empty(SLT_SLOT, nullptr); };
    queue_writeq_entry(pull);
    for (int32_t value : {100, 200, 300, 400, 500})
        queue(value);
    m = nullptr;  // the pull takes the model
    // Taken after queueing, so the difference covers the processing alone.
    const uint64_t before = sim_transfer_count();
    process_writeq();
    // Exactly one message for five doomed SETs: the later ones were skipped and did not fail by
    // themselves.
    EXPECT_EQ(testlog::count("1.5: the module no longer answers"), 1);
    EXPECT_TRUE(module_gone(port(RS_PORTS)));
    // The SET before the pull and one failed SET take some 14 transfers
    // here; the five failed SETs took 30.
    EXPECT_LT(sim_transfer_count() - before, 20u);

    // Detection drops the element here, so s and the port pointers must not be used after this
    // poll.
    poll_system();
    EXPECT_EQ(slot_at(SLT_SLOT), nullptr);
}

TEST_F(RmSettingsKit, AutonegWritesItsBitBackIntoTheItemFirst)
{
    // Value 2 clears the top bit of byte 11 and keeps the rest, 0x8F to 0x0F; value 3 sets it
    // again. The frame is built from the changed item, so it carries the new byte along with the
    // unchanged speed and duplex.
    EXPECT_EQ(set(rm_port_set_autoneg, port(1), 2), 0);
    EXPECT_EQ(item_of(1)[11], 0x0F);
    EXPECT_EQ(sets(), (std::vector<rs_bytes>{{15, 7, 0x04, 0x0F, 0x01, 0x01}}));
    EXPECT_EQ(set(rm_port_set_autoneg, port(1), 3), 0);
    EXPECT_EQ(item_of(1)[11], 0x8F);
    // The log was not cleared in between, so the second frame is the last of two.
    EXPECT_EQ(sets().back(), (rs_bytes{15, 7, 0x04, 0x8F, 0x01, 0x01}));
}

TEST_F(RmSettingsKit, RefusalsSendNothing)
{
    // The kind of refusal matters: a threshold over the limit gives CSL_REFUSED_NOW, values that
    // make no sense give CSL_REFUSED. An auto-neg wait of 300 does not fit the frame's one byte,
    // yet it passes the check and fails with -1 only at commit.
    const struct {
        const char *name;
        csl_set_int_fn fn;
        int32_t value;
        int set_op;
        int want;
    } cases[] = {
        {"threshold above 1000 at check", rm_port_set_threshold, 1001, SET_OP_CHECK, CSL_REFUSED_NOW},
        {"threshold above 1000 at commit", rm_port_set_threshold, 1001, SET_OP_COMMIT, CSL_REFUSED_NOW},
        {"negative threshold", rm_port_set_threshold, -1, SET_OP_CHECK, CSL_REFUSED},
        {"speed 1", rm_port_set_speed, 1, SET_OP_CHECK, CSL_REFUSED},
        {"duplex 4", rm_port_set_duplex, 4, SET_OP_COMMIT, CSL_REFUSED},
        {"auto-neg wait 300 at commit", rm_port_set_auto_neg_wait, 300, SET_OP_COMMIT, -1},
        {"select link beyond a byte", rm_port_set_select_link, 256, SET_OP_CHECK, CSL_REFUSED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set(c.fn, port(1), c.value, c.set_op), c.want);
    }
    EXPECT_EQ(set(rm_port_set_auto_neg_wait, port(1), 300, SET_OP_CHECK), 0) << "any value at check";
    // 13 is a value the getter reports when dual homing is off, but it cannot be set; the setter
    // cases above use 25 and 26.
    EXPECT_EQ(set(rm_slot_set_operation_type, s, 13, SET_OP_CHECK), CSL_REFUSED);

    // The family refuses the item; a port that is not manageable.
    rs_refused_item = 5;
    // The value is valid, so the refusal can come only from the hook, which is asked about speed
    // under item code 5.
    EXPECT_EQ(set(rm_port_set_speed, port(1), 3), CSL_REFUSED);
    rs_refused_item = -1;
    element *p = port(1);
    uint32_t kept = p->flags;
    // The manageable bit is cleared and marked as cached together, so the setters meet a port
    // already settled as not manageable. The old flags are put back below.
    p->flags = (p->flags | ELEM_MANAGEABLE_CACHED) & ~ELEM_MANAGEABLE;
    EXPECT_EQ(set(rm_port_set_speed, p, 3), CSL_REFUSED);
    EXPECT_EQ(set(rm_port_set_lin, p, 3), CSL_REFUSED);
    p->flags = kept;
    // The log is not cleared anywhere in this test, so this one line covers every refusal above,
    // those at commit included.
    EXPECT_TRUE(m->sets.empty());
}

TEST_F(RmSettingsKit, AModuleRefusalIsAFailedSet)
{
    // Two ways for the module to say no, and both must reach the caller as -1. Each fault is used
    // up by one SET, which is why the last speed setting goes through.
    m->fault_set_nack(1);
    EXPECT_EQ(set(rm_port_set_flow_control, port(1), 3), -1);
    m->fault_nack(115, 1, RM_CMD_SET_LOCAL);
    EXPECT_EQ(set(rm_port_set_speed, port(1), 3), -1);
    // The model logs the SETs it accepted, so refused ones leave no entry.
    EXPECT_TRUE(m->sets.empty());
    EXPECT_EQ(set(rm_port_set_speed, port(1), 3), 0);
    EXPECT_EQ(m->sets.size(), 1u);
}

TEST_F(RmSettingsKit, HomingAndPreambleGoIntoTheConfigurationBlock)
{
    // What the cache was offered of one item, last first.
    auto cached = [](uint8_t id) {
        // Searches from the end because the same id is offered more than once in this test. If
        // nothing was offered the result is empty and the comparison fails.
        for (auto it = rs_cached.rbegin(); it != rs_cached.rend(); ++it)
            if ((*it)[0] == id)
                return *it;
        return rs_bytes{};
    };
    // Blocks may have been sent during SetUp, so the test counts from here instead of from zero.
    size_t blocks = m->cfg_blocks.size();
    EXPECT_EQ(set(rm_slot_set_homing, s, 3), 0);
    EXPECT_EQ(cached(24), (rs_bytes{24, 0x01}));
    EXPECT_EQ(m->cfg_blocks.size(), blocks + 1);
    EXPECT_EQ(set(rm_port_set_preamble_len, port(2), 2), 0);
    // Preamble code 2 is stored as 1, while code 3 below is stored as 3, not 2. PortGetters reads
    // the same two bytes back as 2 and 3.
    EXPECT_EQ(cached(28), (rs_bytes{28, 0x05, 0x01}));
    EXPECT_EQ(m->cfg_blocks.size(), blocks + 2);

    // Recorded only: homing is done, preamble fails.
    rs_cache_answer = 0;
    // The cache still records the new value, but the block count stays where it was.
    EXPECT_EQ(set(rm_slot_set_homing, s, 2), 0);
    EXPECT_EQ(cached(24), (rs_bytes{24, 0x00}));
    EXPECT_EQ(set(rm_port_set_preamble_len, port(2), 3), -1);
    EXPECT_EQ(cached(28), (rs_bytes{28, 0x05, 0x03}));
    EXPECT_EQ(m->cfg_blocks.size(), blocks + 2);
    for (const sim_rm_set &x : m->sets)
        EXPECT_EQ(x.id, RM_SET_MARK) << "no SET of their own";
}

// ---- getters ----------------------------------------------------------------------------------

TEST_F(RmSettingsKit, OperationTypeHomingAndRedundancy)
{
    // Starts at 1 so that a getter which does not report success is noticed.
    int rc = 1;
    get_rm(s)[RM_CO_STATUS] = RM_CO_ACTIVE;
    flags() = 0;
    // With the dual homing flag off the answer is 13 even though the module is active. The status
    // counts only once the flag is set: active gives 25, inactive 26, and undefined succeeds
    // without writing a value.
    EXPECT_EQ(get(rm_slot_get_operation_type, s, GET_OP_OPER, &rc), 13);
    EXPECT_EQ(get(rm_slot_get_homing, s, GET_OP_OPER, &rc), 2);
    EXPECT_EQ(get(rm_slot_get_redundancy, s, GET_OP_OPER, &rc), 2);
    flags() = RS_DUAL | RS_REDUNDANCY;
    EXPECT_EQ(get(rm_slot_get_operation_type, s, GET_OP_OPER, &rc), 25);
    get_rm(s)[RM_CO_STATUS] = RM_CO_INACTIVE;
    EXPECT_EQ(get(rm_slot_get_operation_type, s, GET_OP_OPER, &rc), 26);
    get_rm(s)[RM_CO_STATUS] = RM_CO_UNDEFINED;
    EXPECT_EQ(get(rm_slot_get_operation_type, s, GET_OP_OPER, &rc), -12345) << "left unchanged";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(get(rm_slot_get_homing, s, GET_OP_OPER, &rc), 3);
    EXPECT_EQ(get(rm_slot_get_homing, s, GET_OP_DEFAULT, &rc), 2);
    EXPECT_EQ(get(rm_slot_get_redundancy, s, GET_OP_OPER, &rc), 3);
    // The CPE bit outranks the rest: dual homing is still on and the status still undefined, yet
    // the type is 14.
    s->pmem->bank[SLT_DIP] |= SLT_CPE;
    EXPECT_EQ(get(rm_slot_get_operation_type, s, GET_OP_OPER, &rc), 14);
    EXPECT_EQ(rc, 0);
    s->pmem->bank[SLT_DIP] &= static_cast<uint8_t>(~SLT_CPE);
}

TEST_F(RmSettingsKit, PortGetters)
{
    int rc = 1;
    EXPECT_EQ(get(rm_port_get_flow_control, port(1), GET_OP_DEFAULT, &rc), 2);
    EXPECT_EQ(get(rm_port_get_flow_control, port(1), GET_OP_OPER, &rc), 2);
    // Two flags at once, to show that each getter picks out its own bit: flow control is bit 2,
    // select link bit 4.
    flags() = RS_FLOW | RS_SELECT;
    EXPECT_EQ(get(rm_port_get_flow_control, port(1), GET_OP_OPER, &rc), 3);
    EXPECT_EQ(get(rm_port_get_select_link, port(1), GET_OP_OPER, &rc), 3);
    EXPECT_EQ(rc, 0);

    // Preamble: port 2 is a pluggable port, port 1 copper.
    get(rm_port_get_preamble_len, port(1), GET_OP_DEFAULT, &rc);
    EXPECT_EQ(rc, CSL_NO_VALUE);
    // The copper port has no preamble default but still reports 1 as its operating value.
    EXPECT_EQ(get(rm_port_get_preamble_len, port(1), GET_OP_OPER, &rc), 1);
    EXPECT_EQ(get(rm_port_get_preamble_len, port(2), GET_OP_DEFAULT, &rc), 3);
    item_of(2)[8] = 1;
    EXPECT_EQ(get(rm_port_get_preamble_len, port(2), GET_OP_OPER, &rc), 2);
    item_of(2)[8] = 3;
    EXPECT_EQ(get(rm_port_get_preamble_len, port(2), GET_OP_OPER, &rc), 3);

    // Auto-negotiation wait: only the primary user port (4) has one.
    item_of(4)[10] = 77;
    EXPECT_EQ(get(rm_port_get_auto_neg_wait, port(4), GET_OP_DEFAULT, &rc), 4);
    EXPECT_EQ(get(rm_port_get_auto_neg_wait, port(4), GET_OP_OPER, &rc), 77);
    // Port 3 succeeds with 0 instead of reporting that it has no value; only the jumper query says
    // so.
    EXPECT_EQ(get(rm_port_get_auto_neg_wait, port(3), GET_OP_OPER, &rc), 0);
    get(rm_port_get_auto_neg_wait, port(3), GET_OP_JUMPER, &rc);
    EXPECT_EQ(rc, CSL_NO_VALUE);
}

TEST_F(RmSettingsKit, ThresholdIsTheStoredSettingOnlyWhileInForce)
{
    int rc = 1;
    get(rm_port_get_threshold, port(1), GET_OP_DEFAULT, &rc);
    EXPECT_EQ(rc, CSL_NO_DEFAULT);
    flags() = 0;
    // Compared as unsigned because 0x80000000 does not fit a positive int32_t; it is what the
    // getter gives while the threshold flag is off.
    EXPECT_EQ(static_cast<uint32_t>(get(rm_port_get_threshold, port(1), GET_OP_OPER, &rc)), 0x80000000u);
    EXPECT_EQ(rc, 0);

    // In force: what the store holds for the port, read under the tree lock.
    int32_t stored = -7;
    int stored_rc = 0;
    {
        // The lock ends with this block, so the getter below runs without the test holding it.
        ro_tree_read_locked lock;
        stored_rc = csl_integer_get(&port(1)->loc, 287, &stored, GET_OP_ADMIN);
    }
    flags() = RS_THRESHOLD;
    int32_t v = get(rm_port_get_threshold, port(1), GET_OP_OPER, &rc);
    EXPECT_EQ(rc, stored_rc);
    // The store may have no value for the port. Then only the return codes have to agree, as the
    // two start values, -7 and -12345, differ.
    if (stored_rc == 0) {
        EXPECT_EQ(v, stored);
    }
}

// ---- trace keywords ---------------------------------------------------------------------------

TEST_F(RmSettingsKit, TraceKeywordsSetTheMask)
{
    // Words may be split by spaces, commas or tabs. One word can set many bits, as tlv sets 19,
    // and several can share one, as the four in the vtag case do. The word off clears what the
    // words before it had set.
    const struct {
        const char *text;
        rs_bytes mask;
    } cases[] = {
        {"get hs", {0, 0, 0, 0, 0, 0, 0x01, 0x01}},
        {"talk", {0, 0, 0, 0x01, 0x40, 0, 0, 0}},
        {"tlv", {0, 0, 0, 0, 0x7F, 0xFF, 0xF0, 0}},
        {"vtag,storm\tremark blk", {0, 0, 0, 0, 0, 0, 0x04, 0}},
        {"poll objloss", {0x80, 0, 0, 0x01, 0, 0, 0, 0}},
        {"get,set off", {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared in each round, so the two log checks after the loop see the last case only, the
        // one ending in off.
        testlog::clear();
        EXPECT_EQ(trace_set(c.text, SET_OP_CHECK), 0);
        EXPECT_EQ(trace_set(c.text), 0);
        EXPECT_EQ(stored_mask(), c.mask);
        EXPECT_STREQ(reinterpret_cast<const char *>(get_rm(s) + RM_TRACE_TEXT), c.text);
    }
    EXPECT_TRUE(testlog::contains("Trace = off\n"));
    EXPECT_TRUE(testlog::contains("1.5 setting rm trace mask=0 get,set off"));

    int n = 0;
    // The table ends at an entry with an empty text. The fixed count makes an added or lost
    // keyword show up here.
    for (const rm_trace_keyword *k = rm_trace_keywords; k->text[0]; k++)
        n++;
    EXPECT_EQ(n, 67);
}

TEST_F(RmSettingsKit, TraceTextsRefusedCutAndCleared)
{
    testlog::clear();
    // A text is refused only when none of its words is known; one good word is enough to accept
    // it.
    EXPECT_EQ(trace_set("bogus", SET_OP_CHECK), CSL_REFUSED);
    EXPECT_TRUE(testlog::contains("unmatched trace cmd: bogus\n"));
    EXPECT_EQ(trace_set("bogus get", SET_OP_CHECK), 0) << "an unknown word is skipped";
    EXPECT_EQ(trace_set("x", SET_OP_SUPPORTED), 0);

    // Grows to 71 characters and is then cut to 70, so it is longer than the 64 that are stored.
    // The cut falls just after a comma, and the text is still accepted.
    std::string long_text = "get";
    while (long_text.size() < 70)
        long_text += ",set";
    long_text.resize(70);
    EXPECT_EQ(trace_set(long_text.c_str()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(get_rm(s) + RM_TRACE_TEXT)), long_text.substr(0, 64));
    const char *text = nullptr;
    int32_t length = 0;
    EXPECT_EQ(rm_slot_get_rm_trace(s, &text, &length, GET_OP_OPER), 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), long_text.substr(0, 64));
    EXPECT_EQ(rm_slot_get_rm_trace(s, &text, &length, GET_OP_ADMIN), 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "N/A");
    EXPECT_EQ(rm_slot_get_rm_trace(s, &text, &length, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(rm_slot_get_rm_trace(s, &text, &length, GET_OP_JUMPER), CSL_NO_VALUE);

    // An empty text turns tracing off at commit only.
    EXPECT_EQ(rm_slot_set_rm_trace(s, "", 0, SET_OP_CHECK), 0);
    // The check must leave the earlier mask in place; rs_bytes(8) is eight zero bytes, the mask
    // for no tracing.
    EXPECT_NE(stored_mask(), rs_bytes(8));
    testlog::clear();
    EXPECT_EQ(rm_slot_set_rm_trace(s, "", 0, SET_OP_COMMIT), 0);
    EXPECT_EQ(stored_mask(), rs_bytes(8));
    EXPECT_EQ(get_rm(s)[RM_TRACE_TEXT], 0);
    EXPECT_TRUE(testlog::contains("1.5 setting rm trace mask=0 off"));
}

// ---- the tracer -------------------------------------------------------------------------------

TEST_F(RmSettingsKit, TlvFramesTraceUnderTheirTypesHeading)
{
    // Byte 5 holds the type that picks the category. The two frames differ in nothing else, so any
    // difference in tracing comes from the type.
    const uint8_t type1[] = {1, 0x30, 5, 3, 1, 1, 0};
    const uint8_t type17[] = {1, 0x30, 5, 3, 1, 17, 0};
    // Type 17 is not part of tlv and needs dscpt or priot; its heading follows whichever of the
    // two keywords is on.
    const struct {
        const char *keywords;
        const uint8_t *frame;
        const char *heading;  // none: nothing printed
    } cases[] = {
        {"tlv", type1, "\n\nRM USER PORT IR (1.5) Req len=7"},
        {"tlv", type17, nullptr},
        {"dscpt", type17, "\n\nRM COS DSCP (1.5) Req len=7"},
        {"priot", type17, "\n\nRM TAG PRIO (1.5) Req len=7"},
        {"get", type1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keywords);
        ASSERT_EQ(trace_set(c.keywords), 0);
        // Setting the keywords logs a line too, so the log is emptied before the frame is traced.
        testlog::clear();
        rm_trace_msg(s, c.frame, 7, rm_tlv_category(s, c.frame[5]), RM_TRACE_REQUEST);
        std::string t = traces();
        if (c.heading)
            EXPECT_EQ(t.rfind(c.heading, 0), 0u) << t;
        else
            EXPECT_EQ(t, "");
    }
}

TEST_F(RmSettingsKit, SuppressedTracesNeedPoll)
{
    const uint8_t frame[] = {1, 7, 0, 3, 1, 1, 0xF2};
    // The state bit is set by hand here. With it on, a frame whose own keyword is active stays
    // silent until poll is added to the mask.
    rm_set_state(get_rm(s), RM_STATE_TRACE_SUPPRESS, true);
    ASSERT_EQ(trace_set("get"), 0);
    testlog::clear();
    rm_trace_msg(s, frame, sizeof frame, RM_TRACE_GET, RM_TRACE_REQUEST);
    EXPECT_EQ(traces(), "");
    ASSERT_EQ(trace_set("get poll"), 0);
    testlog::clear();
    rm_trace_msg(s, frame, sizeof frame, RM_TRACE_GET, RM_TRACE_REQUEST);
    EXPECT_NE(traces().find("\n\nRM GET (1.5) Req len=7"), std::string::npos);
    rm_set_state(get_rm(s), RM_STATE_TRACE_SUPPRESS, false);
}

TEST_F(RmSettingsKit, StatisticsTraceOnlyWithStats)
{
    ASSERT_EQ(trace_set("get"), 0);
    testlog::clear();
    uint8_t buf[RM_MAC_STATS_SIZE];
    con_open(s, CON_ID_REGS);
    ASSERT_EQ(rm_get_message(s, RM_CMD_GET_MAC_STATS, 1, buf, sizeof buf), 0);
    // Reading statistics is a get message, yet the get keyword alone does not show it; it has a
    // category of its own.
    EXPECT_EQ(traces(), "");
    ASSERT_EQ(trace_set("stats"), 0);
    testlog::clear();
    ASSERT_EQ(rm_get_message(s, RM_CMD_GET_MAC_STATS, 1, buf, sizeof buf), 0);
    con_close();
    std::string t = traces();
    EXPECT_NE(t.find("\n\nRM STATS (1.5) Req len="), std::string::npos) << t;
    EXPECT_NE(t.find("\n\nRM STATS (1.5) Resp len="), std::string::npos) << t;
}

TEST_F(RmSettingsKit, StatisticsFramesAreDecodedAfterTheirDumps)
{
    ASSERT_EQ(trace_set("stats"), 0);
    testlog::clear();
    uint8_t buf[RM_MAC_STATS_SIZE];
    con_open(s, CON_ID_REGS);
    ASSERT_EQ(rm_get_message(s, RM_CMD_GET_MAC_STATS, 1, buf, sizeof buf), 0);
    con_close();
    std::string all;
    // Gathers every line instead of using traces(), since the decoded text need not carry the
    // marker that function looks for.
    for (const testlog::Line &l : testlog::lines())
        all += l.text;
    size_t dump = all.find("\n\nRM STATS (1.5) Resp len=");
    size_t decoded = all.find("GetMacStats Resp(1.5):\n\n");
    ASSERT_NE(dump, std::string::npos) << all;
    ASSERT_NE(decoded, std::string::npos) << all;
    EXPECT_LT(dump, decoded);
    EXPECT_NE(all.find("GetMacStats Req(1.5):\n\n"), std::string::npos) << all;
    // The search starts at the decoded response, so the decoded request before it cannot satisfy
    // the check.
    EXPECT_NE(all.find("port:       1\n(x)Valid:", decoded), std::string::npos) << all;
    EXPECT_EQ(all.find("(frame truncated)"), std::string::npos) << all;
}

TEST_F(RmSettingsKit, ANackDumpsTheRequestsBeforeIt)
{
    ASSERT_EQ(trace_set("resperr"), 0);
    // Arms a refusal for one SET, so it is armed again before the second attempt below.
    m->fault_nack(7, 1, RM_CMD_SET_LOCAL);
    testlog::clear();
    EXPECT_EQ(set(rm_port_set_flow_control, port(1), 3), -1);
    std::string t = traces();
    // No earlier request is on record at this point, so the previous one is shown with length 0.
    // After the second refusal that slot holds the first SET, seven bytes long.
    EXPECT_NE(t.find("\n\nRM RESP ERR (1.5) Prev Req len=0"), std::string::npos) << t;
    EXPECT_NE(t.find("\nRM RESP ERR (1.5) Curr Req len=7"), std::string::npos) << t;
    EXPECT_NE(t.find("\nRM RESP ERR (1.5) Read Cmd 1 len=7"), std::string::npos) << t;
    EXPECT_NE(t.find("\nRM RESP ERR  (1.5) Resp len="), std::string::npos) << t;

    // The next one shows the first as the previous request.
    m->fault_nack(7, 1, RM_CMD_SET_LOCAL);
    testlog::clear();
    EXPECT_EQ(set(rm_port_set_flow_control, port(1), 3), -1);
    t = traces();
    EXPECT_NE(t.find("Prev Req len=7"), std::string::npos) << t;
}

}  // namespace
