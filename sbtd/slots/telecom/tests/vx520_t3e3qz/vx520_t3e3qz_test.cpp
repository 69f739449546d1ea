// The T3/E3 fibre extender's driver in process against its model: a CO in
// slot 4 of the kit's sbt chassis with an SFP in cage 2 and, as the case
// asks, one CPE unit on both fibres or two (CPE A, CPE B).  Transfers are
// read back from the kit's transaction log, traps from the event ring.
#include "sbtd/slots/telecom/vx520_t3e3qz.h"

#include "libhearth/byteorder.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "simhw/modules/vx520_t3e3qz.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"
#include "test_octets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The kit JSON in start() spells out slot 4 itself, so changing this constant alone does not move
// the module. It also serves for the far ends: a remote unit appears in slot 4 of its virtual
// chassis.
constexpr int32_t T3E3_SLOT = 4;
// Log entries are matched against this address. The expected strings such as "23@62: 5a a5" carry
// the same number in text and must change with it.
constexpr uint32_t T3E3_ADDR = 0x23;  // the controller of slot 4

// The register numbers as the module's manual gives them.
constexpr uint32_t R_LINE1_CTL = 28, R_SLOT_CTL = 197, R_SLOT_ST = 198, R_LINE1_A = 208, R_LINE1_B = 209,
                   R_LINE1_ST_B = 213;

// Starts with a comma because it is appended after the closed "model" object, as one more member
// of the slot entry. The model parameters also start with a comma, but go inside the model object.
const std::string T3E3_SFP = R"(, "pluggables": [)" + kit_sfp(2) + "]";

// Two CPE units in a dual converter.
const char *const TWO_CPES = R"(, "mode": 1, "dual": 1, "cpes": 2)";


// Each test calls start() with the model it wants, changes the simulated module through m, and
// looks at the driver through s. A value set in the model reaches the getters only after
// generic_reg_read() or a poll, and a setter's value reaches the model only after
// generic_reg_flush() or a poll. Tests that loop over several kits call start() and TearDown()
// once per case.
class T3e3 : public KitTest {
protected:
    // The daemon's element for slot 4, found again by each start(). TearDown() leaves it as it is,
    // so it must not be used between a TearDown() and the next start().
    element *s = nullptr;
    // The simulated module, null until start() has found it. TearDown() takes null to mean that
    // there are no trunks to bring down.
    sim_t3e3qz_block *m = nullptr;
    // A position in the event ring; events() counts only what came after it. A test moves it with
    // ringtest::current() just before the step it wants to observe.
    double cookie = 0;

    // The kit with the module of these model parameters (JSON members),
    // polled once as an ordinary pass.
    void start(const std::string &params = "", bool sfp = true)
    {
        // The params text lands inside the model object, the "}" after it closes that object, and
        // the SFP text then becomes a member of the slot. The last "}]}" closes the slot, the slot
        // list and the document.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 4, "board_id": 481, "model": {"name": "vx520_t3e3qz")" +
                  params + "}" + (sfp ? T3E3_SFP : std::string()) + "}]}");
        // A fatal assertion only returns from the function it stands in, so a failure inside
        // build_kit() has to be looked for here before the model is used.
        if (HasFatalFailure())
            return;
        m = sim_t3e3qz_of(T3E3_SLOT);
        ASSERT_NE(m, nullptr);
        // Taken before the daemon starts, so that events raised while the module is plugged in are
        // counted too, unless the test moves the mark.
        cookie = ringtest::current();
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(T3E3_SLOT);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
        // Two polls run before the test body gets control, so a state that is logged on each pass
        // has already been logged at least twice when start() returns.
        passes(2);
    }

    void passes(int n)
    {
        for (int i = 0; i < n; i++)
            poll_system();
    }

    element *port(int32_t n) { return port_at(T3E3_SLOT, n); }
    const PortOps *ops(element *p) { return to_port(p)->port_ops; }
    const SlotOps *slot_ops(element *sl) { return to_slot(sl)->slot_ops; }

    // Slot 4 of the virtual chassis n, or null.
    element *remote_slot(uint32_t chassis)
    {
        // The local chassis is 1, so the far end behind fibre port 2 is looked up in chassis 2,
        // and a second CPE unit behind port 3 in chassis 3. A null result is the normal answer
        // while no remote slot exists, and several tests expect it.
        element *c = GetChassisAtIndex(poller_tree, static_cast<int32_t>(chassis), 1);
        if (!c)
            return nullptr;
        location loc;
        calc_element_loc(&loc, c, ELEMENT_SLOT, T3E3_SLOT, 1);
        return GetElementAt(poller_tree, &loc);
    }

    element *port_of(element *slot, int32_t n)
    {
        location loc;
        // The remote part of the location is copied from the slot, so the lookup stays in that
        // slot's own chassis; port() always means the local module.
        calc_element_loc(&loc, slot, ELEMENT_PORT, n, slot->loc.remote);
        return GetElementAt(poller_tree, &loc);
    }

    // Counts messages, not occurrences: a message that holds the text twice still adds one.
    int events(const std::string &text)
    {
        int n = 0;
        for (const std::string &msg : ringtest::messages_after(cookie))
            if (msg.find(text) != std::string::npos)
                n++;
        return n;
    }

    // The writes without offset to the module's own device.
    std::vector<std::vector<uint8_t>> selector_writes()
    {
        std::vector<std::vector<uint8_t>> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == T3E3_ADDR && e.offset == -1)
                out.push_back(e.bytes);
        return out;
    }

    // Every successful write to a device, as "dev@offset: bytes" in order.
    std::vector<std::string> writes()
    {
        std::vector<std::string> out;
        for (const sim_log_entry &e : sim_log()) {
            if (e.kind != 'I' || !(e.flags & I2C_F_WRITE) || e.result <= 0)
                continue;
            char head[32];
            // A write without offset has offset -1 and prints as "23@-1:". Each byte then adds its
            // own leading space, which gives "23@-1: 01 e0".
            snprintf(head, sizeof head, "%02x@%d:", static_cast<unsigned>(e.dev), static_cast<int>(e.offset));
            std::string text = head;
            for (uint8_t b : e.bytes) {
                // Room for the space, two hex digits and the terminating zero.
                char hex[4];
                snprintf(hex, sizeof hex, " %02x", b);
                text += hex;
            }
            out.push_back(text);
        }
        return out;
    }

    // Whether `want` appears in `have` in this order (not necessarily next
    // to each other).
    static bool in_order(const std::vector<std::string> &have, const std::vector<std::string> &want)
    {
        // i is the number of wanted entries found so far, and one logged write can satisfy only
        // one of them. With want {a, b}, the log {a, x, b} takes i to 2 and passes, while {b, a}
        // stops at 1. An entry wanted twice must therefore be logged twice.
        size_t i = 0;
        for (const std::string &h : have)
            if (i < want.size() && h == want[i])
                i++;
        return i == want.size();
    }

    // The remote chassis go with their far ends, before the tree does.
    void TearDown() override
    {
        // start() may have stopped before there was a model or a tree. Tests that loop call
        // TearDown() themselves and gtest calls it once more at the end; m is null by then, so
        // this part is skipped the second time.
        if (m && poller_tree && poller_tree->root) {
            m->pair->probe_nacks = 0;
            m->pair->trunk(2, false);
            m->pair->trunk(3, false);
            // Dropping the trunks changes only the model; these polls let the driver notice it and
            // remove the remote slots while the tree still stands.
            passes(2);
        }
        m = nullptr;
        KitTest::TearDown();
    }
};

TEST_F(T3e3, PlugInReadsTheRegisterFileAndServesTheSfpFromItsView)
{
    // Cleared before start(), because the mode message checked below is logged during start().
    testlog::clear();
    start();
    EXPECT_EQ(element_idc(s), 481);
    EXPECT_NE(s->loader, nullptr) << "the s3an loader session";
    ASSERT_NE(s->pmem, nullptr);
    EXPECT_EQ(s->pmem->nregs, T3E3_PMEM_SIZE);
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    EXPECT_EQ(s->nmaxchildren, 4);
    EXPECT_TRUE(testlog::contains("1.4 is in dual converter mode\n"));
    EXPECT_EQ(to_port(port(1))->driver, &vx520_t3e3qz_line_port_driver);
    EXPECT_EQ(to_port(port(4))->driver, &vx520_t3e3qz_line_port_driver);
    EXPECT_EQ(to_port(port(2))->driver, &vx520_t3e3qz_fibre_port_driver);
    EXPECT_EQ(to_port(port(3))->driver, &vx520_t3e3qz_fibre_port_driver);

    element *p2 = port(2);
    char vendor[51] = {};
    ops(p2)->getVendorInfo(p2, vendor, sizeof vendor);
    EXPECT_STREQ(vendor, "SIMULATED SFP");
    uint8_t buf[256];
    // The fill value makes it visible that the driver really wrote the byte checked below.
    memset(buf, 0xAA, sizeof buf);
    // 200 bytes are asked for, but the area ends after 128, and the return value is the number
    // delivered. An area that does not exist, such as 5 below, gives 0 bytes and no error code.
    EXPECT_EQ(ops(p2)->getPluggablesData(p2, 3, 0, buf, 200), 128) << "area 3 is the view's last 128 bytes";
    EXPECT_EQ(ops(p2)->getPluggablesData(p2, 0, 0, buf, 4), 4);
    EXPECT_EQ(buf[0], 0x03);
    EXPECT_EQ(ops(p2)->getPluggablesData(p2, 5, 0, buf, 4), 0);
    int32_t v = 0;
    EXPECT_EQ(ops(p2)->getSpeed(p2, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(ops(p2)->setAutoNegotiation(p2, 1, SET_OP_CHECK), CSL_REFUSED);

    // The DIP rows follow the switches, SW2_F05 on bit 5 and SW2_F06 on 4.
    ASSERT_NE(to_slot(s)->row, nullptr);
    EXPECT_EQ(to_slot(s)->row->driver, &vx520_t3e3qz_driver);
    EXPECT_EQ(to_slot(s)->row->driver->dip_count, 16);
    EXPECT_EQ(to_slot(s)->row->ports, 4);
    uint32_t sw = 0;
    // 0x20 sets bit 5 alone, so SW2_F05 reads 1 and SW2_F06, on bit 4, reads 0. SW2_F03 reads 1
    // from a clear bit because its row is inverted.
    m->set_reg(200, 0x20);
    generic_reg_read(s);
    EXPECT_EQ(bitGet(s, SW2_F05, 0, &sw, GET_OP_JUMPER), 0);
    EXPECT_EQ(sw, 1u);
    EXPECT_EQ(bitGet(s, SW2_F06, 0, &sw, GET_OP_JUMPER), 0);
    EXPECT_EQ(sw, 0u);
    EXPECT_EQ(bitGet(s, SW2_F03, 0, &sw, GET_OP_JUMPER), 0);
    EXPECT_EQ(sw, 1u) << "inverted";
}

TEST_F(T3e3, TheSelectorFollowsTheRoleAndTheConnectionKind)
{
    start(TWO_CPES);
    element *a = remote_slot(2), *b = remote_slot(3);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    using bytes = std::vector<uint8_t>;
    const bytes none;
    // Opening writes 0x01 and a select byte. The far ends' bytes all contain 0x40 and the local
    // ones never do; CPE B's byte is CPE A's plus 0x80. For the children the low bits are the
    // local ones: child 2 is 0x08 locally, 0x48 for CPE A and 0xC8 for CPE B.
    struct {
        const char *name;
        element *e;
        uint32_t con;
        bytes selector;  // empty: no selector write
    } cases[] = {
        {"local kind 2: the access family's", s, 0x2000, none},
        {"local kind 3", s, 0x3000, {0x01, 0x20}},
        {"local child 0", s, 0x4000, {0x01, 0x10}},
        {"local child 1", s, 0x4001, {0x01, 0x00}},
        {"local child 2", s, 0x4002, {0x01, 0x08}},
        {"local child 3", s, 0x4003, {0x01, 0x10}},
        {"local loader path", s, 0x4020, none},
        {"local other", s, 0x1000, {0x01, 0x00}},
        {"CPE A kind 2", a, 0x2000, {0x01, 0x58}},
        {"CPE A kind 3", a, 0x3000, {0x01, 0x68}},
        {"CPE A child 0", a, 0x4000, {0x01, 0x50}},
        {"CPE A child 1", a, 0x4001, {0x01, 0x40}},
        {"CPE A child 2", a, 0x4002, {0x01, 0x48}},
        {"CPE A child 3", a, 0x4003, {0x01, 0x50}},
        {"CPE A loader path", a, 0x4020, none},
        {"CPE A other", a, 0x1000, {0x01, 0x60}},
        {"CPE B kind 2", b, 0x2000, {0x01, 0xD8}},
        {"CPE B kind 3", b, 0x3000, {0x01, 0xE8}},
        {"CPE B child 0", b, 0x4000, {0x01, 0xD0}},
        {"CPE B child 1", b, 0x4001, {0x01, 0xC0}},
        {"CPE B child 2", b, 0x4002, {0x01, 0xC8}},
        {"CPE B child 3", b, 0x4003, {0x01, 0xD0}},
        {"CPE B loader path", b, 0x4020, none},
        {"CPE B other", b, 0x1000, {0x01, 0xE0}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Ends whatever connection the previous case left, so that con_open() starts afresh, and
        // does so before the log is cleared, so that closing writes are not taken for this case's
        // selector.
        con_fini();
        sim_log_clear();
        EXPECT_EQ(k.e->ops->con_open(k.e, k.con), 0);
        std::vector<bytes> sel = selector_writes();
        // For the loader rows the selector column is not compared; the test looks at register 0 in
        // the output copy instead.
        if (k.con == 0x4020) {
            // The loader's window: register 0 := 0x41, flushed through the
            // slot's own connection.
            EXPECT_EQ(getReg(k.e->pout, 0), 0x41u);
        } else if (k.selector.empty()) {
            EXPECT_TRUE(sel.empty());
        } else {
            ASSERT_EQ(sel.size(), 1u);
            EXPECT_EQ(sel[0], k.selector);
        }
        if (k.con == 0x4020) {
            // Its close switches the window off again; it had no selector.
            EXPECT_EQ(k.e->ops->con_close(k.e, k.con), 0);
            EXPECT_EQ(getReg(k.e->pout, 0), 0u);
        } else if (k.e != s || k.con != 0x2000) {
            sim_log_clear();
            EXPECT_EQ(k.e->ops->con_close(k.e, k.con), 0);
            sel = selector_writes();
            ASSERT_EQ(sel.size(), 1u);
            EXPECT_EQ(sel[0], (bytes{0x00, 0x00}));
        }
        // The only close for the local kind 2. For the other rows it repeats a close already
        // checked, and its result does not matter.
        k.e->ops->con_close(k.e, k.con);
    }
    con_fini();

    // Both trunks down: the far ends cannot be reached.
    m->pair->trunk(2, false);
    m->pair->trunk(3, false);
    // Only the CO's registers are refreshed and no poll runs, so the remote slots are still in the
    // tree and b can still be used to show that con_open() itself notices the dead trunks.
    generic_reg_read(s);
    testlog::clear();
    EXPECT_EQ(b->ops->con_open(b, 0x1000), -1);
    EXPECT_TRUE(testlog::contains("failing con_open - no trunk to remote\n"));
}

TEST_F(T3e3, ADualConverterWithTwoCpesPutsCpeBInTheNextChassis)
{
    testlog::clear();
    start(TWO_CPES);
    element *a = remote_slot(2), *b = remote_slot(3);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->remote_parent, port(2));
    EXPECT_EQ(b->remote_parent, port(3));
    // The offset is counted from chassis 2: offset 0 on port 2 leads to chassis 2, offset 1 on
    // port 3 to chassis 3.
    EXPECT_EQ(port(2)->remote_chassis_offset, 0);
    EXPECT_EQ(port(3)->remote_chassis_offset, 1);
    EXPECT_TRUE(testlog::contains("detected remote slot: offset = 1\n"));
    EXPECT_TRUE(testlog::contains("plugging in CPE A\n"));
    EXPECT_TRUE(testlog::contains("plugging in CPE B\n"));
    ASSERT_NE(a->bits, nullptr);
    ASSERT_NE(b->bits, nullptr);
    // Each unit needs its own bit table, because CPE A works with ports 1 and 2 and CPE B with
    // ports 3 and 4 of the same register layout.
    EXPECT_EQ(a->bits->table, vx520_t3e3qz_cpe_a_bits);
    EXPECT_EQ(b->bits->table, vx520_t3e3qz_cpe_b_bits);
    EXPECT_FALSE(a->flags & 0x20000000u) << "the core's not-detected flag stays clear";
    int32_t type = 0;
    EXPECT_EQ(slot_ops(b)->getOperationType(b, &type, GET_OP_OPER), 0);
    EXPECT_EQ(type, 14);

    // CPE A cannot touch ports 3 and 4, CPE B ports 1 and 2.
    struct {
        const char *name;
        element *slot;
        int32_t port;
        int manageable;
        int32_t operational;
    } ports[] = {
        {"CPE A port 1", a, 1, 1, 2}, {"CPE A port 3", a, 3, 0, 1}, {"CPE A port 4", a, 4, 0, 1},
        {"CPE B port 1", b, 1, 0, 1}, {"CPE B port 2", b, 2, 0, 1}, {"CPE B port 4", b, 4, 1, 2},
    };
    for (const auto &k : ports) {
        SCOPED_TRACE(k.name);
        element *p = port_of(k.slot, k.port);
        ASSERT_NE(p, nullptr);
        // The two answers go together: a port that is not manageable reports operational 1, a
        // manageable one 2.
        EXPECT_EQ(p->ops->get_manageable(p), k.manageable);
        int32_t v = 0;
        EXPECT_EQ(ops(p)->getOperational(p, &v), 0);
        EXPECT_EQ(v, k.operational);
    }

    // A setting of CPE B reaches its own register file through the CO.
    element *b4 = port_of(b, 4);
    // Length 7 sets bit 0x20 in register 210, port 4's counterpart of register 208 for port 1. The
    // setter alone changes only the daemon's copy; the flush of b carries it to the far end.
    EXPECT_EQ(ops(b4)->setCableLen(b4, 7, SET_OP_COMMIT), 0);
    generic_reg_flush(b);
    EXPECT_EQ(m->far(3)->regs->bytes[210] & 0x20, 0x20);
    EXPECT_EQ(m->far(2)->regs->bytes[210] & 0x20, 0) << "not CPE A's";
    con_fini();
    // The register file is read again over a fresh connection, so the length checked next comes
    // from the far end and is not just what the setter left behind.
    ASSERT_EQ(con_open(b, CON_ID_FLUSH), 0);
    generic_reg_read(b);
    con_fini();
    int32_t len = 0;
    EXPECT_EQ(ops(b4)->getCableLen(b4, &len, GET_OP_OPER), 0);
    EXPECT_EQ(len, 7) << "as the far end runs it";

    // CPE B's reset: its selector, its mark cleared, then the guard words.
    con_fini();
    sim_log_clear();
    EXPECT_EQ(slot_ops(b)->setReset(b, 5, SET_OP_COMMIT), 0);
    // The order matters: without the selector first, the writes to 0x59 would not be directed at
    // CPE B. The two guard words must follow each other at offset 62, and the model counts a reset
    // when it has received them.
    EXPECT_TRUE(in_order(writes(), {"23@-1: 01 e0", "59@251: 00", "59@62: 5a a5", "59@62: c3 3c"}));
    EXPECT_EQ(m->far(3)->guard.resets, 1);
    EXPECT_EQ(m->far(2)->guard.resets, 0);
    EXPECT_EQ(slot_ops(b)->setReset(b, 4, SET_OP_COMMIT), CSL_REFUSED);
}

TEST_F(T3e3, TheLocalCoResetsItselfWithTwoWordsAtRegister62)
{
    start();
    // Closing comes before the log is cleared, because the list below is compared as a whole and a
    // stray closing write would break it.
    con_fini();
    sim_log_clear();
    EXPECT_EQ(slot_ops(s)->setReset(s, 5, SET_OP_COMMIT), 0);
    std::vector<std::string> w = writes();
    // Exact equality, not in_order(): the local reset needs no selector and clears no mark at 251,
    // so the two words are all that may be written.
    EXPECT_EQ(w, (std::vector<std::string>{"23@62: 5a a5", "23@62: c3 3c"}));
    EXPECT_EQ(m->guard.resets, 1);
}

TEST_F(T3e3, TheRedundantModeSelectsTheActiveTrunk)
{
    start(R"(, "mode": 2, "cpes": 1)");
    EXPECT_NE(remote_slot(2), nullptr) << "one CPE unit on both fibres";
    EXPECT_EQ(remote_slot(3), nullptr);
    element *p1 = port(1), *p2 = port(2), *p3 = port(3);
    int32_t v = 0;
    EXPECT_EQ(slot_ops(s)->getRedundancy(s, &v, GET_OP_OPER), 0);
    // 3 stands for the redundant mode; the dual converter reports 2.
    EXPECT_EQ(v, 3);
    EXPECT_EQ(ops(p2)->getSelectLink(p2, &v, GET_OP_OPER), 0);
    // 3 means this trunk is active, 2 that it is the standby, and 1 that the choice does not
    // apply, as for a line port or outside the redundant mode.
    EXPECT_EQ(v, 3) << "198 bit 6 clear: port 2 active";
    EXPECT_EQ(ops(p3)->getSelectLink(p3, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(ops(p1)->getSelectLink(p1, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1) << "a line port";

    EXPECT_EQ(ops(p3)->setSelectLink(p3, 3, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    // The choice is a two-bit field under mask 0x60. Port 3 is value 2, and 2 << 5 = 0x40; port 2
    // is value 0.
    EXPECT_EQ(m->reg(R_SLOT_CTL) & 0x60, 0x40) << "value 2";
    // The getter goes by the status register, not by what was written to the control register, so
    // the registers must be read again before the new active trunk shows.
    generic_reg_read(s);
    EXPECT_EQ(ops(p3)->getSelectLink(p3, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(ops(p2)->setSelectLink(p2, 3, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    EXPECT_EQ(m->reg(R_SLOT_CTL) & 0x60, 0);
    EXPECT_EQ(m->reg(R_SLOT_ST) & 0x40, 0);

    EXPECT_EQ(ops(p1)->setSelectLink(p1, 3, SET_OP_SUPPORTED), CSL_REFUSED);
    // A port that can never be selected gives CSL_REFUSED, already at the SUPPORTED stage. A wrong
    // value on a port that can be selected gives CSL_REFUSED_NOW.
    EXPECT_EQ(ops(p2)->setSelectLink(p2, 4, SET_OP_CHECK), CSL_REFUSED_NOW);
    element *r2 = port_of(remote_slot(2), 2);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(ops(r2)->setSelectLink(r2, 3, SET_OP_SUPPORTED), CSL_REFUSED) << "a remote port";
}

TEST_F(T3e3, SelectLinkIsRefusedOutsideTheRedundantMode)
{
    start();
    element *p2 = port(2);
    int32_t v = 0;
    EXPECT_EQ(ops(p2)->setSelectLink(p2, 3, SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_EQ(ops(p2)->getSelectLink(p2, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(slot_ops(s)->getRedundancy(s, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2) << "dual converter";
    // The getter returns CSL_NO_VALUE and still stores 1, so callers find a defined value either
    // way.
    EXPECT_EQ(slot_ops(s)->getRedundancy(s, &v, GET_OP_ADMIN), CSL_NO_VALUE);
    EXPECT_EQ(v, 1);
}

TEST_F(T3e3, RedundantStsOneTakesPort4OutOfService)
{
    // Line type 0 is STS-1. Only this line type together with the redundant mode is used here, and
    // port 1 must stay in service.
    start(R"(, "mode": 2, "line": 0)");
    element *p4 = port(4), *p1 = port(1);
    EXPECT_EQ(p4->ops->get_manageable(p4), 0);
    EXPECT_EQ(p1->ops->get_manageable(p1), 1);
    int32_t v = 0;
    EXPECT_EQ(ops(p4)->getOperational(p4, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ops(p1)->getOperational(p1, &v), 0);
    EXPECT_EQ(v, 2);
}

TEST_F(T3e3, TheLineTypeSetsProtocolAndPrbsPolynomial)
{
    // The capability strings number their bits from the top of byte 0. Protocol 24 is byte 3, bit
    // 0, so 0x80; 30 is byte 3, bit 6, so 0x02; 18 is byte 2, bit 2, so 0x20. Pattern indexes work
    // alike: 4 gives 0x08, 5 gives 0x04, and 10 and 11 together give 0x30 in the second byte,
    // which only the generator has.
    struct {
        const char *name;
        int line;
        int32_t proto;
        uint32_t caps_byte;
        uint8_t caps;
        int32_t prbs_index;
        std::vector<uint8_t> gen_caps, check_caps;
    } kinds[] = {
        {"T3", 2, 24, 3, 0x80, 4, {0x08, 0x30}, {0x08, 0x00}},
        {"E3", 3, 30, 3, 0x02, 5, {0x04, 0x30}, {0x04, 0x00}},
        {"STS-1", 0, 18, 2, 0x20, 4, {0x08, 0x30}, {0x08, 0x00}},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        start(R"(, "line": )" + std::to_string(k.line));
        element *p1 = port(1);
        int32_t v = 0;
        EXPECT_EQ(ops(p1)->getProto(p1, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.proto);
        // Filled with 0xEE so that untouched bytes stand out: ten bytes are in use, and byte 12
        // must still have been zeroed.
        test_octets caps(16, {}, 0xEE);
        EXPECT_EQ(ops(p1)->getProtoCapabilities(p1, caps.os(), GET_OP_OPER), 0);
        EXPECT_EQ(caps.cur_len(), 10u);
        std::vector<uint8_t> want(10, 0);
        want[k.caps_byte] = k.caps;
        EXPECT_EQ(caps.bytes(10), want);
        EXPECT_EQ(caps.data()[12], 0) << "cleared to the maximum length";

        test_octets gen(4, {}, 0xEE), check(4, {}, 0xEE);
        EXPECT_EQ(ops(p1)->getPrbsGenPatternCaps(p1, reinterpret_cast<MIB_Array *>(gen.os())), 0);
        EXPECT_EQ(gen.bytes(2), k.gen_caps);
        EXPECT_EQ(ops(p1)->getPrbsCheckPatternCaps(p1, reinterpret_cast<MIB_Array *>(check.os())), 0);
        EXPECT_EQ(check.bytes(2), k.check_caps);
        EXPECT_EQ(ops(p1)->getPrbsCheckPatternIndex(p1, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.prbs_index);
        EXPECT_EQ(ops(p1)->getPrbsCheckPatternIndex(p1, &v, GET_OP_ADMIN), CSL_NO_VALUE);

        // Both PRBS indexes write code 3; it reads back as the line's.
        for (int32_t index : {4, 5}) {
            // On a T3 line, for example, index 5 is accepted and stored as code 3, but reads back
            // as 4, because the line type and not the code decides the polynomial.
            EXPECT_EQ(ops(p1)->setPrbsGenPatternIndex(p1, index, SET_OP_COMMIT), 0);
            generic_reg_flush(s);
            EXPECT_EQ(m->reg(R_LINE1_A) & 0x03, 3);
            EXPECT_EQ(ops(p1)->getPrbsGenPatternIndex(p1, &v, GET_OP_ADMIN), 0);
            EXPECT_EQ(v, k.prbs_index);
        }
        // Each line type needs a kit of its own, and the running one has to go before start()
        // builds the next.
        TearDown();
    }
}

TEST_F(T3e3, TheLinePortsSettersTakeTheirOwnValuesOnly)
{
    start();
    element *p1 = port(1), *p4 = port(4);
    struct {
        const char *name;
        element *port;
        // The lambdas capture nothing, so each converts to this plain function pointer and one
        // table can drive different setters.
        int (*call)(const PortOps *, element *, int32_t);
        int32_t value;
        int rc;
        uint32_t reg;  // 0: nothing to look at
        uint8_t mask, bits;
    } cases[] = {
        {"shortHaul", p1, [](const PortOps *o, element *p, int32_t v) { return o->setCableLen(p, v, SET_OP_COMMIT); },
         7, 0, R_LINE1_A, 0x20, 0x20},
        {"longHaul", p1, [](const PortOps *o, element *p, int32_t v) { return o->setCableLen(p, v, SET_OP_COMMIT); },
         8, 0, R_LINE1_A, 0x20, 0},
        {"no length 6", p1, [](const PortOps *o, element *p, int32_t v) { return o->setCableLen(p, v, SET_OP_COMMIT); },
         6, CSL_REFUSED, 0, 0, 0},
        {"prbs errors", p1,
         [](const PortOps *o, element *p, int32_t v) { return o->setErrorSelect(p, v, SET_OP_COMMIT); }, 4, 0,
         R_LINE1_B, 0x20, 0x20},
        {"bpv errors", p1,
         [](const PortOps *o, element *p, int32_t v) { return o->setErrorSelect(p, v, SET_OP_COMMIT); }, 2, 0,
         R_LINE1_B, 0x20, 0},
        {"no cv errors", p1,
         [](const PortOps *o, element *p, int32_t v) { return o->setErrorSelect(p, v, SET_OP_COMMIT); }, 3,
         CSL_REFUSED, 0, 0, 0},
        {"all ones", p4,
         [](const PortOps *o, element *p, int32_t v) { return o->setPrbsGenPatternIndex(p, v, SET_OP_COMMIT); }, 10,
         0, 210, 0x03, 1},
        {"alternating ones", p4,
         [](const PortOps *o, element *p, int32_t v) { return o->setPrbsGenPatternIndex(p, v, SET_OP_COMMIT); }, 11,
         0, 210, 0x03, 2},
        {"no pattern 6", p4,
         [](const PortOps *o, element *p, int32_t v) { return o->setPrbsGenPatternIndex(p, v, SET_OP_COMMIT); }, 6,
         CSL_REFUSED, 0, 0, 0},
        {"stop", p4, [](const PortOps *o, element *p, int32_t v) { return o->setPrbsGenAction(p, v, SET_OP_COMMIT); },
         2, 0, 210, 0x03, 0},
        {"start writes nothing", p4,
         [](const PortOps *o, element *p, int32_t v) { return o->setPrbsGenAction(p, v, SET_OP_COMMIT); }, 3, 0, 210,
         0x03, 0},
        {"line port 1 disabled", p1,
         [](const PortOps *o, element *p, int32_t v) { return o->setEnable(p, v, SET_OP_COMMIT); }, 2, 0, R_LINE1_CTL,
         0x20, 0x20},
        {"loopback on", p1,
         [](const PortOps *o, element *p, int32_t v) { return o->setLoopback(p, v, SET_OP_COMMIT); }, 3, 0, R_LINE1_B,
         0x01, 0x01},
    };
    // The rows run in order on one module and build on each other. "start writes nothing" expects
    // the zero that "stop" has just left, and the checks after the loop read what the last
    // accepted row for each setting wrote.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.call(ops(k.port), k.port, k.value), k.rc);
        generic_reg_flush(s);
        if (k.reg) {
            EXPECT_EQ(m->reg(k.reg) & k.mask, k.bits);
        }
    }
    generic_reg_read(s);
    int32_t v = 0;
    EXPECT_EQ(ops(p1)->getLoopback(p1, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(ops(p1)->getOperational(p1, &v), 0);
    EXPECT_EQ(v, 1) << "looped back";
    EXPECT_EQ(ops(p1)->getEnable(p1, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    char info[16];
    EXPECT_GT(ops(p1)->getTrapErrorInfo(p1, info, sizeof info), 0);
    // The last accepted error selection was 2, bpv; the refused 3 after it changed nothing. The
    // length below is 8 for the same reason, as 6 was refused.
    EXPECT_STREQ(info, "bpv.");
    EXPECT_EQ(ops(p1)->getCableLen(p1, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 8);
}

TEST_F(T3e3, TheLinksOfALinePortFollowSignalAndLink)
{
    start();
    element *p1 = port(1);
    // Signal is bit 0x08 and link bit 0x02 of register 26. Signal alone gives 3; 0x0A, both bits,
    // gives 4.
    struct {
        const char *name;
        uint8_t reg26;
        int32_t link;
    } cases[] = {{"no signal", 0x00, 2}, {"signal", 0x08, 3}, {"link", 0x0A, 4}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        m->set_reg(26, k.reg26);
        generic_reg_read(s);
        int32_t v = 0;
        EXPECT_EQ(ops(p1)->getLink(p1, &v), 0);
        EXPECT_EQ(v, k.link);
    }
}

TEST_F(T3e3, TheErrorCountersComeFromTheCounterPage)
{
    start();
    element *p1 = port(1);
    m->set_counter(0, 0x0504030201ull);
    poll_system();
    // A counter record holds the high word, then the low word, both big-endian, then a changed
    // flag at byte 8. 0x0504030201 is stored as 0x00000005 and 0x04030201. The pointer looks into
    // the live bank, so later polls show through it.
    const uint8_t *rec = s->pmem->bank + T3E3_PMEM_COUNTERS;
    EXPECT_EQ(get_be32(rec), 0x05u);
    EXPECT_EQ(get_be32(rec + 4), 0x04030201u);
    EXPECT_EQ(rec[8], 1) << "changed";

    // Sync and errors as the checker reports them.
    ASSERT_EQ(ops(p1)->setErrorSelect(p1, 4, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    m->set_bit(R_LINE1_ST_B, 6, true);
    generic_reg_read(s);
    int32_t v = 0;
    EXPECT_EQ(ops(p1)->getErrorActivity(p1, &v), 0);
    // Activity follows the changed flag: 3 while the counter moved between polls, 2 once a poll
    // finds the same value again.
    EXPECT_EQ(v, 3);
    EXPECT_EQ(ops(p1)->getPrbsCheckStatus(p1, &v), 0);
    EXPECT_EQ(v, 3) << "syncIn";
    EXPECT_EQ(ops(p1)->getPrbsCheckErrors(p1, &v), 0);
    // Only the low word is returned; the 0x05 in the high word does not appear.
    EXPECT_EQ(static_cast<uint32_t>(v), 0x04030201u);

    poll_system();
    EXPECT_EQ(rec[8], 0) << "the same value again";
    EXPECT_EQ(ops(p1)->getErrorActivity(p1, &v), 0);
    EXPECT_EQ(v, 2);
    // Without sync the error count reads 0 although the counter still holds its value.
    m->set_bit(R_LINE1_ST_B, 6, false);
    generic_reg_read(s);
    EXPECT_EQ(ops(p1)->getPrbsCheckErrors(p1, &v), 0);
    EXPECT_EQ(v, 0) << "out of sync";
    EXPECT_EQ(ops(p1)->getPrbsCheckStatus(p1, &v), 0);
    EXPECT_EQ(v, 4);

    // All ones in the low word reads one less; a zero count is no change.
    m->set_counter(0, 0xFFFFFFFFull);
    m->set_counter(2, 0);
    m->set_bit(R_LINE1_ST_B, 6, true);
    poll_system();
    EXPECT_EQ(ops(p1)->getPrbsCheckErrors(p1, &v), 0);
    EXPECT_EQ(static_cast<uint32_t>(v), 0xFFFFFFFEu);
    // Counter 2's record starts two record sizes into the page; its flag at byte 8 stays 0 because
    // the count is zero.
    EXPECT_EQ(s->pmem->bank[T3E3_PMEM_COUNTERS + 2 * T3E3_COUNTER_SIZE + 8], 0);
}

TEST_F(T3e3, AFarEndThatIsACoMakesNoRemoteSlot)
{
    testlog::clear();
    start(R"(, "cpes": 1)", false);
    ASSERT_NE(remote_slot(2), nullptr);
    // The existing remote slot must go first: the far units change to CO only while the trunks are
    // down, and the next link-up then meets them as COs.
    m->pair->trunk(2, false);
    m->pair->trunk(3, false);
    passes(2);
    ASSERT_EQ(remote_slot(2), nullptr);
    m->pair->trunk(2, true);
    m->pair->trunk(3, true);
    m->pair->far_co(2, true);
    m->pair->far_co(3, true);
    testlog::clear();
    passes(2);
    EXPECT_EQ(remote_slot(2), nullptr);
    EXPECT_TRUE(testlog::contains("(1.4.2): CO-CO link, reconfigure remote(s)\n"));
    EXPECT_FALSE(port(2)->flags & ELEM_REMOTE_PEER);

    // Looped back at the far end, the CO sees its own trunk: no CO-CO link.
    m->set_bit(203, 1, true);
    m->set_bit(205, 1, true);
    // The far units are still set to CO, yet the remote slot comes back, because the loopback bits
    // seen in 203 and 205 outweigh the CO-CO finding.
    passes(2);
    EXPECT_NE(remote_slot(2), nullptr);
}

// Dark trunks and empty cages: a pass asks nothing of 0x59 that cannot
// answer (no far-end probe, no view of an empty cage).
TEST_F(T3e3, NothingIsReadBehindADarkTrunkOrFromAnEmptyCage)
{
    start("", false);
    // Start-up transfers are left out; only the steady passes are judged.
    sim_log_clear();
    passes(3);
    for (const sim_log_entry &e : sim_log())
        if (e.kind == 'I' && e.dev == 0x59) {
            // A transfer that is not answered gives a result other than its length, so each one
            // made to 0x59 must have completed. Making none at all also passes.
            EXPECT_EQ(e.result, static_cast<int>(e.len)) << "offset " << e.offset << ", " << e.len << " bytes";
        }
}

TEST_F(T3e3, TheRepeaterModeStandsAlone)
{
    start(R"(, "mode": 0, "cpes": 1)");
    EXPECT_EQ(remote_slot(2), nullptr);
    sim_log_clear();
    passes(1);
    // Bit 0x40 of the select byte is what turns a connection towards a far end. Writes shorter
    // than two bytes carry no select byte and are passed over.
    for (const auto &w : selector_writes())
        EXPECT_TRUE(w.size() < 2 || (w[1] & 0x40) == 0) << "no far end is probed";
    int32_t type = 0;
    EXPECT_EQ(slot_ops(s)->getOperationType(s, &type, GET_OP_OPER), 0);
    EXPECT_EQ(type, 4);
    for (int32_t n = 1; n <= 4; n++)
        EXPECT_EQ(port(n)->ops->get_manageable(port(n)), 1) << n;
}

TEST_F(T3e3, ACpeInTheChassisIsManagedOnlyAsARepeater)
{
    struct {
        const char *name;
        std::string params;
        int manageable;
        int32_t type;
    } cases[] = {
        {"a CPE unit", R"(, "cpe": 1)", 0, 14},
        {"a CPE repeater: every repeater is", R"(, "cpe": 1, "mode": 0)", 1, 4},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        start(k.params);
        EXPECT_EQ(s->ops->get_manageable(s), k.manageable);
        int32_t v = 0;
        EXPECT_EQ(slot_ops(s)->getOperationType(s, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.type);
        EXPECT_EQ(slot_ops(s)->getUpgradable(s, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, 1);
        element *p2 = port(2);
        EXPECT_EQ(ops(p2)->getEnable(p2, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, 1) << "a CPE's trunk";
        EXPECT_EQ(ops(p2)->getConnector(p2, &v), 0);
        EXPECT_EQ(v, 0);
        // A CPE's own ports are polled by default only, or not at all: no
        // AIS check.
        m->set_bit(26, 2, true);
        cookie = ringtest::current();
        passes(2);
        EXPECT_EQ(events("AIS detected"), 0);

        // Plug-out writes the whole file back with the trunks' loopbacks clear.
        m->set_reg(202, 0x01);
        m->set_reg(204, 0x81);
        // Plug-out writes from the daemon's copy, so the values just set in the model have to be
        // read into it first.
        generic_reg_read(s);
        sim_log_clear();
        s->ops->plugout(s);
        bool whole = false;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == T3E3_ADDR && e.offset == 0 &&
                e.bytes.size() == 256) {
                whole = true;
                EXPECT_EQ(e.bytes[202] & 0x01, 0);
                EXPECT_EQ(e.bytes[204] & 0x01, 0);
                EXPECT_EQ(e.bytes[204] & 0x80, 0x80);
            }
        EXPECT_TRUE(whole);
        TearDown();
    }
}

TEST_F(T3e3, HardwareSetUpStopsTheFarEndsPatternsAndLoopbacks)
{
    start(TWO_CPES);
    // All bits are set beforehand so that the result shows exactly which ones are cleared: 0xFC
    // has lost the two pattern bits, 0xFE the loopback bit, and the rest must survive.
    for (uint32_t trunk : {2u, 3u})
        for (uint32_t r = R_LINE1_A; r < R_LINE1_A + 4; r++)
            m->far(trunk)->regs->bytes[r] = 0xFF;
    con_fini();
    sim_log_clear();
    EXPECT_EQ(s->ops->hardware_setup(s), 0);
    for (uint32_t trunk : {2u, 3u}) {
        SCOPED_TRACE(trunk);
        const std::vector<uint8_t> &far = m->far(trunk)->regs->bytes;
        EXPECT_EQ(std::vector<uint8_t>(far.begin() + R_LINE1_A, far.begin() + R_LINE1_A + 4),
                  (std::vector<uint8_t>{0xFC, 0xFE, 0xFC, 0xFE}));
    }
    // Each far end is selected before its four registers are written, and the selector is returned
    // to 00 00 at the end. Other writes may lie between these.
    EXPECT_TRUE(in_order(writes(), {"23@-1: 01 60", "59@208: fc fe fc fe", "23@-1: 01 e0", "59@208: fc fe fc fe",
                                    "23@-1: 00 00"}));
    // The far ends are written at once during the set-up, but the module's own settings wait in
    // the copy until this flush.
    generic_reg_flush(s);
    EXPECT_EQ(m->reg(R_SLOT_CTL) & 0x81, 0x81) << "override and set-up";
    EXPECT_EQ(m->reg(R_LINE1_CTL) & 0x80, 0x80);
    EXPECT_EQ(m->reg(R_LINE1_B) & 0x81, 0x80);
}

TEST_F(T3e3, LostSignalOrALastGaspEndsTheRemoteSlot)
{
    start(R"(, "cpes": 1)");
    ASSERT_NE(remote_slot(2), nullptr);
    EXPECT_TRUE(port(2)->flags & ELEM_REMOTE_PEER);
    // One CPE unit sits on both fibres, so both signals have to go before the remote slot is given
    // up.
    m->pair->signal(2, false);
    m->pair->signal(3, false);
    passes(2);
    EXPECT_EQ(remote_slot(2), nullptr);
    EXPECT_FALSE(port(2)->flags & ELEM_REMOTE_PEER);

    m->pair->signal(2, true);
    m->pair->signal(3, true);
    passes(2);
    ASSERT_NE(remote_slot(2), nullptr);
    m->pair->power_fail(2, true);
    m->pair->trunk(2, false);
    m->pair->trunk(3, false);
    cookie = ringtest::current();
    passes(2);
    EXPECT_EQ(remote_slot(2), nullptr);
    // Exactly one event, although two trunks dropped and two polls ran.
    EXPECT_EQ(events("Last gasp"), 1);
}

// What a failed write to the far end asks: the CO probes its trunks now,
// before any poll has seen them go; one fibre left carries the far end.
TEST_F(T3e3, TheCoSaysWhetherItsFarEndIsThereByAProbeOfItsTrunks)
{
    start(R"(, "cpes": 1)");
    element *r = remote_slot(2);
    ASSERT_NE(r, nullptr);
    // 1 means the far end answers, 0 that it is gone, and -1, as for the local port below, that
    // the element belongs to no remote unit.
    EXPECT_EQ(far_end_of(r), 1);
    m->pair->trunk(2, false);
    EXPECT_EQ(far_end_of(r), 1) << "trunk 3 still reaches it";
    m->pair->trunk(3, false);
    EXPECT_EQ(far_end_of(r), 0);
    // The slot is still the same element, which shows that the 0 came from a probe and not from a
    // poll that had already removed it.
    EXPECT_EQ(remote_slot(2), r) << "no poll ran";
    m->pair->trunk(2, true);
    EXPECT_EQ(far_end_of(r), 1);
    EXPECT_EQ(far_end_of(port(2)), -1) << "no remote unit";
}

TEST_F(T3e3, AnUndefinedModeKeepsNoRemoteSlot)
{
    testlog::clear();
    start(R"(, "mode": 3, "cpes": 1)");
    EXPECT_EQ(remote_slot(2), nullptr);
    EXPECT_FALSE(port(2)->flags & ELEM_REMOTE_PEER);
    // Two of the three come from the polls at the end of start(); the other is logged earlier in
    // start().
    EXPECT_EQ(testlog::count("Mode setting undefined (1.4)\n"), 3) << "on every pass";
}

TEST_F(T3e3, TheFarEndsOwnTrunkLoopbackShowsOnTheCo)
{
    start(R"(, "cpes": 1)");
    element *r = remote_slot(2);
    ASSERT_NE(r, nullptr);
    element *r2 = port_of(r, 2);
    ASSERT_NE(r2, nullptr);
    int32_t v = 0;
    EXPECT_EQ(ops(r2)->getLoopback(r2, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    // The CO reports its far end's trunk 2 loopback in bit 1 of its own register 203. That is why
    // s is read again here and not r.
    m->set_bit(203, 1, true);
    generic_reg_read(s);
    EXPECT_EQ(ops(r2)->getLoopback(r2, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(ops(r2)->getEnable(r2, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1) << "a CPE's trunk";
    EXPECT_EQ(ops(r2)->setEnable(r2, 2, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(r2->remote_link, port(2));
    EXPECT_EQ(ops(port(2))->getRMChassis(port(2), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
}

// A far unit that loops its own trunk back is what the CO shows as that
// trunk's far-end loopback: the remote trunk port's loopback reads back.
TEST_F(T3e3, AFarUnitsTrunkLoopbackReadsBackAsOper)
{
    start(R"(, "cpes": 1)");
    element *r = remote_slot(2);
    ASSERT_NE(r, nullptr);
    for (int32_t trunk : {2, 3}) {
        SCOPED_TRACE("trunk " + std::to_string(trunk));
        element *looped = port_of(r, trunk);
        element *other = port_of(r, trunk == 2 ? 3 : 2);
        ASSERT_NE(looped, nullptr);
        ASSERT_NE(other, nullptr);
        int32_t v = 0;
        // 3 switches the loopback on and 2 off again, so each trunk is back in its normal state
        // before the other one is tried.
        for (int32_t set : {3, 2}) {
            EXPECT_EQ(ops(looped)->setLoopback(looped, set, SET_OP_COMMIT), 0);
            // The polls carry the setting to the far unit and bring back the CO's view of it, from
            // which the getter answers.
            passes(2);
            EXPECT_EQ(ops(looped)->getLoopback(looped, &v, GET_OP_OPER), 0);
            EXPECT_EQ(v, set);
            EXPECT_EQ(ops(other)->getLoopback(other, &v, GET_OP_OPER), 0);
            EXPECT_EQ(v, 2) << "the other trunk";
        }
    }
}

TEST_F(T3e3, AisOnALinePortRaisesOneTrapEachWay)
{
    start();
    // Each step is one poll with the AIS bit of port 4 set or clear. Only a change raises a trap:
    // the second step repeats the first and must stay silent, and so must the fourth after the
    // third.
    struct {
        bool ais;
        int detected, stopped;
    } steps[] = {{true, 1, 0}, {true, 0, 0}, {false, 0, 1}, {false, 0, 0}};
    for (const auto &k : steps) {
        SCOPED_TRACE(k.ais);
        m->set_bit(27, 2, k.ais);
        // Moved forward at each step, so that a trap from the step before is not counted again.
        cookie = ringtest::current();
        poll_system();
        EXPECT_EQ(events("Port 1.4.4 Errors Detected"), k.detected);
        EXPECT_EQ(events("AIS detected"), k.detected);
        EXPECT_EQ(events("Port 1.4.4 Errors Stopped"), k.stopped);
    }
}

TEST_F(T3e3, SwitchesThatDoNotFitTogetherAreLoggedEveryPass)
{
    struct {
        const char *name;
        std::string params;
        uint8_t far_dip_set;  // bits set in the far end's 199 after start
        const char *line;
    } cases[] = {
        {"a far end in another mode", R"(, "cpes": 1, "far_mode": 2)", 0,
         "Mode mismatch: CO(1.4): dual converter, CPE(2.4): redundant\n"},
        {"a far end set to CO", R"(, "cpes": 1)", 0x40, "CO-CO link (1.4/2.4)\n"},
        {"a second CPE when redundant", R"(, "mode": 2, "dual": 1)", 0,
         "Dual remote error(1.4): not allowed in Redundant mode\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        start(k.params, false);
        // This mismatch is made by changing the running far end's switches in register 199, after
        // it has already come up as a CPE.
        if (k.far_dip_set)
            m->far(2)->regs->bytes[199] |= k.far_dip_set;
        // One pass lets the driver take in the changed switches before the log is cleared; the two
        // passes after it must then log the line once each.
        passes(1);
        testlog::clear();
        passes(2);
        EXPECT_EQ(testlog::count(k.line), 2) << "once a pass";
        TearDown();
    }
}

}  // namespace
