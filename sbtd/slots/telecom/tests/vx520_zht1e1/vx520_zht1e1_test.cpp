// The T1/E1 fibre extender's driver in process against its model: a CO in
// slot 3 of the kit's sbt chassis, an SFP in cage 2, and (where a case
// says so) a far-end unit behind port 2 that shows as a remote slot.  The
// transfers are read back from the kit's transaction log, the traps from
// the event ring.
#include "sbtd/slots/telecom/vx520_zht1e1.h"

#include "libhearth/clock.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/slots/telecom/fibre_extender.h"
#include "simhw/modules/vx520_zht1e1.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"
#include "test_octets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// The JSON in start() names slot 3 literally, and the expected log texts say 1.3, so a change here
// has to be made in those places too.
constexpr int32_t ZT_SLOT = 3;
constexpr uint32_t ZT_ADDR = 0x22;  // the controller of slot 3
// The address the far end's registers answer on while the CO's selector points at them;
// transfers() logs it beside ZT_ADDR.
constexpr uint32_t ZT_FAR = 0x59;

// The register numbers as the module's manual gives them.
constexpr uint32_t R_LINE1_A = 208, R_LINE1_B = 209, R_LINE4_A = 210, R_LINE4_B = 211, R_FIBRE2_CTL = 202,
                   R_FIBRE3_CTL = 204, R_REMOTE = 207, R_DIP1 = 199, R_LINE1 = 26;

// Starts with a comma because start() pastes it straight after the closing brace of the slot's
// "model" object.
const std::string ZT_SFP = R"(, "pluggables": [)" + kit_sfp(2) + "]";


// Base fixture. start() builds the kit and fills s, m and cookie, and everything else here depends
// on those. A case usually changes registers in the model m, brings them into the driver's image
// with generic_reg_read() or a pass, then asks through the ops tables; setters go the other way
// and need generic_reg_flush() or a pass before m shows the result.
class Zht1e1 : public KitTest {
protected:
    element *s = nullptr;
    sim_zht1e1_block *m = nullptr;
    // Position in the event ring from which events() counts. A case sets it again when only later
    // messages matter.
    double cookie = 0;

    // The kit with the module of these model parameters (JSON members),
    // polled once as an ordinary pass.
    void start(const std::string &params = "", bool configured = false, bool window_on = false)
    {
        // The extra parameters land inside the "model" object after its name, so a non-empty value
        // has to begin with a comma, as in R"(, "cpe": 1)".
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 3, "board_id": 662, "model": {"name": "vx520_zht1e1")" +
                  params + "}" + ZT_SFP + "}]}");
        // A fatal failure in a helper returns only from that helper, so it has to be checked for
        // here before its results are used.
        if (HasFatalFailure())
            return;
        // The model is looked up before the daemon starts, so that the registers preset below are
        // already there when the driver first reads the module.
        m = sim_zht1e1_of(ZT_SLOT);
        ASSERT_NE(m, nullptr);
        if (configured)
            m->write_reg(251, 0x80);  // the module kept its configuration
        if (window_on)
            m->write_reg(0, 0x41);  // an earlier run left the loader's window on
        // Taken before the daemon starts, so that the plug-in's own "Module In" event is counted.
        cookie = ringtest::current();
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(ZT_SLOT);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
        // The set-up's writes reach the module with the next pass.
        poll_system();
    }

    element *port(int32_t n) { return port_at(ZT_SLOT, n); }
    const PortOps *ops(element *p) { return to_port(p)->port_ops; }
    const SlotOps *sops(element *sl) { return to_slot(sl)->slot_ops; }

    // Each pass is one poll_system(). Several cases depend on the exact number, because detection
    // and the change to the tree it causes can fall into different passes.
    void passes(int n)
    {
        for (int i = 0; i < n; i++)
            poll_system();
    }

    // The event messages since the cookie that contain `text`.
    int events(const std::string &text)
    {
        int n = 0;
        for (const std::string &msg : ringtest::messages_after(cookie))
            if (msg.find(text) != std::string::npos)
                n++;
        return n;
    }

    // The selector writes (no offset) to the module's own device, in order.
    std::vector<std::vector<uint8_t>> selector_writes()
    {
        // An offset of -1 marks a write with no register offset, which is how a selector differs
        // from a register write to the same address.
        std::vector<std::vector<uint8_t>> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == ZT_ADDR && e.offset == -1)
                out.push_back(e.bytes);
        return out;
    }

    // The module's transfers as text: "W 22 -1 [01 60]", "R 59 207 1".
    std::vector<std::string> transfers()
    {
        // Both addresses go into one list, so that a case can check the order of selector writes
        // against far-end transfers.
        std::vector<std::string> out;
        for (const sim_log_entry &e : sim_log()) {
            if (e.kind != 'I' || (e.dev != ZT_ADDR && e.dev != ZT_FAR))
                continue;
            char head[48];
            bool write = e.flags & I2C_F_WRITE;
            snprintf(head, sizeof head, "%c %02x %d", write ? 'W' : 'R', static_cast<unsigned>(e.dev),
                     static_cast<int>(e.offset));
            std::string line = head;
            if (write) {
                line += " [";
                for (size_t i = 0; i < e.bytes.size(); i++) {
                    // Room for a space, two hex digits and the terminating null; the first byte
                    // goes without the space.
                    char b[4];
                    snprintf(b, sizeof b, i ? " %02x" : "%02x", e.bytes[i]);
                    line += b;
                }
                line += "]";
            } else {
                // A read shows its length, not its data: "R 59 207 1" is one byte read from
                // register 207.
                line += " " + std::to_string(e.len);
            }
            out.push_back(line);
        }
        return out;
    }
};

// ---- the local unit ---------------------------------------------------------------------------

TEST_F(Zht1e1, PlugInReadsTheImageAndServesThePluggableFromItsView)
{
    // Cleared before start(), because the message looked for below is logged during the plug-in.
    testlog::clear();
    start();
    EXPECT_EQ(element_idc(s), 662);
    EXPECT_EQ(s->nmaxchildren, 4);
    EXPECT_NE(s->loader, nullptr) << "the s3an loader session";
    ASSERT_NE(s->pmem, nullptr);
    EXPECT_EQ(s->pmem->nregs, ZHT1E1_PMEM_SIZE);
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    EXPECT_TRUE(testlog::contains("vx520_zht1e1_slot_plugin(1.3): config will be written to the card\n"));
    EXPECT_EQ(events("Slot 1.3 Module In"), 1);

    element *p2 = port(2), *p1 = port(1);
    ASSERT_NE(p2, nullptr);
    ASSERT_NE(p1, nullptr);
    // The module's ports have two drivers: port 2 gets the fibre one and port 1 the line one.
    EXPECT_EQ(to_port(p2)->driver, &vx520_zht1e1_fibre_port_driver);
    EXPECT_EQ(to_port(p1)->driver, &vx520_zht1e1_line_port_driver);
    char vendor[51] = {};
    ops(p2)->getVendorInfo(p2, vendor, sizeof vendor);
    EXPECT_STREQ(vendor, "SIMULATED SFP");

    // Area 3 starts at byte 128 of the view: never more than its rest.
    uint8_t buf[256];
    // The fill shows how far the read wrote: 200 bytes are asked for, 128 come back, and buf[128]
    // must still be 0xAA.
    memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(ops(p2)->getPluggablesData(p2, 3, 0, buf, 200), 128);
    EXPECT_EQ(buf[128], 0xAA);
    EXPECT_EQ(ops(p2)->getPluggablesData(p2, 0, 0, buf, 4), 4);
    EXPECT_EQ(buf[0], 0x03);
    // Areas outside the served range, on either side, yield no bytes rather than an error code.
    EXPECT_EQ(ops(p2)->getPluggablesData(p2, 4, 0, buf, 4), 0);
    EXPECT_EQ(ops(p2)->getPluggablesData(p2, -1, 0, buf, 4), 0);
    int32_t v = 0;
    EXPECT_EQ(ops(p2)->getSpeed(p2, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);
}

// A started sbtd (its store empty, as after a restart) reads the bank the
// module runs as a client reads it: from the pass's read-only copy.
TEST_F(Zht1e1, AClientReadsTheBankTheModuleRunsAfterAStart)
{
    start();
    // -7 is a value no answer here uses, so an output that was never written cannot pass for one.
    int32_t running = -7;
    ASSERT_EQ(s->ops->getNVArea(s, &running, GET_OP_OPER), 0);
    publish_copy();
    const uint32_t tag = find_csl_from_name("tqsTorvSlotNVAreaAdmin");
    int32_t read = -7;
    {
        // The read lock covers just this one client read and is released at the end of the block.
        ro_tree_read_locked hold;
        EXPECT_EQ(csl_integer_get(&s->loc, tag, &read, GET_OP_OPER), 0);
    }
    EXPECT_EQ(read, running);
    // Equality alone would also hold if both reads gave -1.
    EXPECT_NE(read, -1);
}

// The counterpart of the first case: with the module's kept-configuration bit set before the
// start, the plug-in reports reading the configuration from the card instead of writing it.
TEST_F(Zht1e1, AConfiguredModuleKeepsItsConfiguration)
{
    testlog::clear();
    start("", true);
    EXPECT_TRUE(testlog::contains("vx520_zht1e1_slot_plugin(1.3): config will be read from the card\n"));
    int mark = 0;
    EXPECT_EQ(s->ops->get_mark(s, &mark), 0);
    EXPECT_EQ(mark, 1);
    // No pass follows, so the clear has to flush register 250 itself for the model to show it.
    fx_clear_mark(s);
    EXPECT_EQ(m->reg(250) & 0x80, 0) << "written and flushed";
}

// Was: the window an earlier run left on stayed in the image, which the
// reset and the plug-out write back.
TEST_F(Zht1e1, AWindowLeftOnIsClosedWithTheImage)
{
    start("", true, true);
    // The model held 0x41 when the module was plugged in, but the image must already hold 0;
    // otherwise a later write of the image would open the window again.
    EXPECT_EQ(getReg(s->pout, 0), 0u);
    fx_clear_mark(s);
    EXPECT_EQ(m->read_reg(0), 0);
}

// Checks the two selector bytes that each kind of connection writes on opening, and that closing
// each of them writes 00 00.
TEST_F(Zht1e1, SelectorsFollowTheConnectionKind)
{
    start();
    struct {
        const char *name;
        uint32_t con;
        std::vector<uint8_t> selector;
    } cases[] = {
        {"port 3's view", 0x4002, {0x01, 0x08}},
        {"port 2's view", 0x4001, {0x01, 0x00}},
        {"line port 1", 0x4000, {0x01, 0x10}},
        {"the counter page", FX_CON_COUNTERS, {0x01, 0x20}},
        {"registers", CON_ID_FLUSH, {0x01, 0x00}},
    };
    // The child connections count from 0x4000: 0x4000 is port 1, 0x4001 port 2, 0x4002 port 3.
    // That makes 0x4005, tried further down, a sixth child on a module that has four.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Dropping whatever connection is still held makes the open below send its own selector;
        // the log is then cleared so that only this open's writes are compared.
        con_fini();
        sim_log_clear();
        EXPECT_EQ(vx520_zht1e1_con_open(s, k.con), 0);
        EXPECT_EQ(selector_writes(), std::vector<std::vector<uint8_t>>{k.selector});
        sim_log_clear();
        EXPECT_EQ(vx520_zht1e1_con_close(s, k.con), 0);
        EXPECT_EQ(selector_writes(), (std::vector<std::vector<uint8_t>>{{0x00, 0x00}}));
    }
    con_fini();

    // The loader's path opens in register 0 (flushed), not by a selector.
    sim_log_clear();
    EXPECT_EQ(vx520_zht1e1_con_open(s, 0x4020), 0);
    // Accepts 01 00, the register selector the flush needs, and anything that starts with 00 or is
    // a single byte. A selector such as 01 08, a port's view, would fail.
    for (const std::vector<uint8_t> &w : selector_writes())
        EXPECT_TRUE(w.size() < 2 || w[0] == 0 || w[1] == 0x00) << "only the flush's own connection";
    EXPECT_EQ(m->read_reg(0), 0x41);
    // Was: the close wrote the selector only, and the window stayed on 0x58.
    EXPECT_EQ(vx520_zht1e1_con_close(s, 0x4020), 0);
    EXPECT_EQ(m->read_reg(0), 0);
    EXPECT_EQ(getReg(s->pout, 0), 0u) << "no image write-back opens it again";
    // A child the module does not have selects nothing.
    EXPECT_EQ(vx520_zht1e1_con_open(s, 0x4005), -1);

    // A selector that does not reach the module fails the connection.
    con_fini();
    // The fault is set only after con_fini(), so it hits the selector write of this open; it is
    // removed afterwards so that later transfers are answered again.
    sim_nack(TARGET_BACKPLANE, ZT_ADDR, 1);
    EXPECT_EQ(vx520_zht1e1_con_open(s, 0x4002), -1);
    sim_faults_clear(TARGET_BACKPLANE, ZT_ADDR);
}

// A module strapped as CPE but plugged in locally: it refuses management from this chassis, yet
// still reports its state and cleans up its loopbacks when it leaves.
TEST_F(Zht1e1, ACpeStrappedModuleIsManagedOnlyFromItsPeer)
{
    start(R"(, "cpe": 1)");
    element *p2 = port(2);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(vx520_zht1e1_get_manageable(s), 0);
    EXPECT_EQ(vx520_zht1e1_get_manageable(p2), 0);
    int32_t v = 0;
    EXPECT_EQ(sops(s)->getOperationType(s, &v, GET_OP_OPER), 0);
    // The same value the CPE behind a CO reports in the remote cases, so the type follows the
    // strap and not where the module is plugged in.
    EXPECT_EQ(v, 14);
    EXPECT_EQ(ops(p2)->getEnable(p2, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1) << "the CPE's trunk port";
    EXPECT_EQ(sops(s)->getUpgradable(s, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ops(p2)->setLoopback(p2, 3, SET_OP_CHECK), CSL_REFUSED);
    sim_log_clear();
    fx_set_mark(s);
    EXPECT_TRUE(transfers().empty()) << "no mark on an unmanageable slot";

    // It leaves with its image written back, every loopback undone.
    for (uint32_t r : {R_FIBRE2_CTL, R_FIBRE3_CTL, R_LINE1_B, R_LINE4_B})
        m->set_reg(r, 0x81);
    // The bits above were set in the model only. They have to be read into the image first, or the
    // plug-out would have no loopback to undo.
    generic_reg_read(s);
    sim_log_clear();
    plugout_element(s, 0);
    const sim_log_entry *image = nullptr;
    // A copy kept to the end of the case, because image points into it.
    std::vector<sim_log_entry> log = sim_log();
    for (const sim_log_entry &e : log)
        if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.offset == 0 && e.bytes.size() == 256)
            image = &e;
    // If several whole-image writes were logged, this is the last one. The assertion also guards
    // the dereference below.
    ASSERT_NE(image, nullptr) << "the whole image, at offset 0";
    for (uint32_t r : {R_FIBRE2_CTL, R_FIBRE3_CTL, R_LINE1_B, R_LINE4_B}) {
        SCOPED_TRACE(r);
        // 0x81 becomes 0x80: the loopback bit 0 is cleared and bit 7 is kept, both in the transfer
        // and in the module.
        EXPECT_EQ(image->bytes[r], 0x80);
        EXPECT_EQ(m->reg(r), 0x80);
    }
}

// Colours come out of registers 136 and 137, while the description depends on the LED number
// alone. Numbers outside 1 to 8 leave the caller's variable untouched.
TEST_F(Zht1e1, LedsReadTheirFieldsAndLeaveOthersAlone)
{
    start();
    m->set_reg(136, 0x1E);  // port 3 LED 1, port 2 DD LED 3, LED 2
    m->set_reg(137, 0x42);  // RNM index 2: 1, index 1: 0, port 1 LED 2
    generic_reg_read(s);
    struct {
        int led;
        int32_t colour;
        const char *text;
    } cases[] = {
        {1, 3, "LOS"},
        {2, 4, "RM type (CO/CPE)"},
        {3, 1, "Digital Diagnostics"},
        {4, 3, "SFP Present"},
        {5, 1, "Digital Diagnostics"},
        {6, 2, "SFP Present"},
        {7, 1, "LOS"},
        {8, 2, "RM type (CO/CPE)"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.led);
        int32_t colour = -7;
        sops(s)->getLedColor(s, k.led, &colour);
        EXPECT_EQ(colour, k.colour);
        char text[40] = {};
        sops(s)->getLedDescription(s, k.led, text, sizeof text);
        EXPECT_STREQ(text, k.text);
    }
    // 0 and 9 lie just outside the valid numbers; the -7 must survive both calls.
    int32_t colour = -7;
    sops(s)->getLedColor(s, 9, &colour);
    sops(s)->getLedColor(s, 0, &colour);
    EXPECT_EQ(colour, -7);
}

// ---- the line ports ------------------------------------------------------------------------------

// A setter's answer, and the register bits it leaves in the module.
struct zt_setter_case {
    const char *name;
    int32_t port;
    // A plain function pointer, so that one table can mix different setters; the wrappers below
    // fit this signature.
    int (*call)(const PortOps *, element *, int32_t);
    int32_t value;
    int rc;
    uint32_t reg;  // 0: nothing to look at
    // The bits are given in place under the mask, not shifted down: len399 is 2 << 2, that is 0x08
    // under mask 0x1C.
    uint8_t mask, bits;
};

// The wrappers always commit, so an accepted value changes the image and a refused one is refused
// at the commit.
int zt_cable_len(const PortOps *o, element *p, int32_t v) { return o->setCableLen(p, v, SET_OP_COMMIT); }
int zt_error_select(const PortOps *o, element *p, int32_t v) { return o->setErrorSelect(p, v, SET_OP_COMMIT); }
int zt_termination(const PortOps *o, element *p, int32_t v) { return o->setTermination(p, v, SET_OP_COMMIT); }
int zt_proto(const PortOps *o, element *p, int32_t v) { return o->setProto(p, v, SET_OP_COMMIT); }
int zt_pattern(const PortOps *o, element *p, int32_t v) { return o->setPrbsGenPatternIndex(p, v, SET_OP_COMMIT); }
int zt_lin(const PortOps *o, element *p, int32_t v) { return o->setLIN(p, v, SET_OP_COMMIT); }
int zt_enable(const PortOps *o, element *p, int32_t v) { return o->setEnable(p, v, SET_OP_COMMIT); }

// Runs a table of setter cases against one started module, with start() called by the case
// beforehand.
class Zht1e1Setters : public Zht1e1 {
protected:
    // The cases share the module and run in order, so the register state carries over. The tables
    // use this: a case that expects a bit cleared usually follows one that set it, as ohm100
    // follows ohm120 on mask 0x08. Reordering them can make a clearing case pass without proving
    // anything.
    void run(const std::vector<zt_setter_case> &cases)
    {
        for (const zt_setter_case &k : cases) {
            SCOPED_TRACE(k.name);
            element *p = port(k.port);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(k.call(ops(p), p, k.value), k.rc);
            // The setter changes the driver's image; the flush carries it to the model, where the
            // bits are compared.
            generic_reg_flush(s);
            // Refused values carry register 0, which means no comparison here although the module
            // does have a register 0.
            if (k.reg) {
                EXPECT_EQ(m->reg(k.reg) & k.mask, k.bits);
            }
        }
    }
};

// Without parameters the model is a T1 module. The lengths 2 to 6 are stored as length minus 2 in
// bits 2 to 4: length 6 on port 4 gives 4 << 2 = 0x10 in register 210, that port's own register.
// The values that belong to E1 are refused.
TEST_F(Zht1e1Setters, OnAT1Module)
{
    start();
    run({
        {"cvExz is E1's", 1, zt_error_select, 3, CSL_REFUSED, 0, 0, 0},
        {"prbs as the error source", 1, zt_error_select, 4, 0, R_LINE1_B, 0x20, 0x20},
        {"bpvExz", 1, zt_error_select, 2, 0, R_LINE1_B, 0x20, 0},
        {"shortHaul is E1's", 1, zt_cable_len, 7, CSL_REFUSED, 0, 0, 0},
        {"longHaul is E1's", 1, zt_cable_len, 8, CSL_REFUSED, 0, 0, 0},
        {"len133", 1, zt_cable_len, 2, 0, R_LINE1_A, 0x1C, 0 << 2},
        {"len399", 1, zt_cable_len, 4, 0, R_LINE1_A, 0x1C, 2 << 2},
        {"len655 on port 4", 4, zt_cable_len, 6, 0, R_LINE4_A, 0x1C, 4 << 2},
        {"ohm120", 1, zt_termination, 3, 0, R_LINE1_B, 0x08, 0x08},
        {"ohm100", 1, zt_termination, 4, 0, R_LINE1_B, 0x08, 0},
        {"E1 AMI on T1", 1, zt_proto, 27, CSL_REFUSED, 0, 0, 0},
        {"T1 AMI", 1, zt_proto, 21, 0, R_LINE1_B, 0x10, 0x10},
        {"T1 B8ZS", 1, zt_proto, 22, 0, R_LINE1_B, 0x10, 0},
        {"prbs23 is not generated", 1, zt_pattern, 5, CSL_REFUSED, 0, 0, 0},
        {"LIN on port 1", 1, zt_lin, 3, CSL_NO_VALUE, 0, 0, 0},
        {"LIN on port 3", 3, zt_lin, 3, 0, 197, 0x02, 0x02},
        {"line port 1 disabled", 1, zt_enable, 2, 0, 28, 0x20, 0x20},
        {"the CO's trunk disabled", 2, zt_enable, 2, 0, R_FIBRE2_CTL, 0x04, 0x04},
    });
}

// The mirror of the T1 table: here the T1 values are refused. The two E1 haul settings use bit 5
// of the same register instead of the length field, set for short haul and clear for long haul.
TEST_F(Zht1e1Setters, OnAnE1Module)
{
    start(R"(, "e1": 1)");
    std::vector<zt_setter_case> cases = {
        {"bpvExz is T1's", 1, zt_error_select, 2, CSL_REFUSED, 0, 0, 0},
        {"cvExz", 1, zt_error_select, 3, 0, R_LINE1_B, 0x20, 0},
        {"shortHaul", 1, zt_cable_len, 7, 0, R_LINE1_A, 0x20, 0x20},
        {"longHaul", 1, zt_cable_len, 8, 0, R_LINE1_A, 0x20, 0},
        {"E1 HDB3", 4, zt_proto, 28, 0, R_LINE4_B, 0x10, 0},
        {"T1 B8ZS on E1", 4, zt_proto, 22, CSL_REFUSED, 0, 0, 0},
    };
    // Covers all five T1 lengths, each refused; the register is 0 because a refusal has no bits to
    // compare.
    for (int32_t len = 2; len <= 6; len++)
        cases.push_back({"a T1 length", 1, zt_cable_len, len, CSL_REFUSED, 0, 0, 0});
    run(cases);
}

// Line type decides the capabilities, the defaults and the trap text, so the same getters are run
// on a T1 and on an E1 module.
TEST_F(Zht1e1, LineGettersFollowTheLineType)
{
    struct {
        const char *name;
        std::string params;
        uint8_t caps_byte;
        uint8_t caps;
        int32_t error_select, proto;
        const char *trap_text;
    } kinds[] = {
        {"T1", "", 2, 0x06, 2, 22, "bpv Exz."},
        {"E1", R"(, "e1": 1)", 3, 0x18, 3, 28, "cv Exz."},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        start(k.params);
        element *p1 = port(1);
        ASSERT_NE(p1, nullptr);
        // Filled with 0xEE, so that bytes the getter leaves alone would show up as wrong in the
        // loop below.
        test_octets caps(16, {}, 0xEE);
        EXPECT_EQ(ops(p1)->getProtoCapabilities(p1, caps.os(), GET_OP_OPER), 0);
        EXPECT_EQ(caps.cur_len(), 10u);
        // Bits count from the top of each byte: 0x06 in byte 2 is bits 21 and 22, the T1 codes for
        // AMI and B8ZS; 0x18 in byte 3 is bits 27 and 28, the E1 codes for AMI and HDB3. All 16
        // bytes are checked, so the six beyond the reported length must be zero as well.
        for (uint32_t i = 0; i < 16; i++)
            EXPECT_EQ(caps.data()[i], i == k.caps_byte ? k.caps : 0) << i;
        int32_t v = 0;
        EXPECT_EQ(ops(p1)->getErrorSelect(p1, &v, GET_OP_DEFAULT), 0);
        EXPECT_EQ(v, k.error_select);
        EXPECT_EQ(ops(p1)->getProto(p1, &v, GET_OP_JUMPER), 0);
        EXPECT_EQ(v, k.proto);
        char text[16] = {};
        ops(p1)->getTrapErrorInfo(p1, text, sizeof text);
        EXPECT_STREQ(text, k.trap_text);
        // Takes the kit down so that the next kind can build its own. The test framework calls
        // TearDown() again after the body, so it has to stand a second call.
        TearDown();
    }
}

// Link comes from the signal-detect bit, and error activity from the checker's error bit together
// with the selected error source.
TEST_F(Zht1e1, LinkAndErrorActivityOfALinePort)
{
    start();
    element *p1 = port(1);
    ASSERT_NE(p1, nullptr);
    int32_t v = 0;
    EXPECT_EQ(ops(p1)->getLink(p1, &v), 0);
    EXPECT_EQ(v, 2) << "no signal";
    m->set_bit(R_LINE1, 3, true);
    m->set_reg(213, 0xA0);  // PRBS selected, the checker sees errors
    // The model was changed behind the driver's back; this brings the new registers into the
    // image.
    generic_reg_read(s);
    EXPECT_EQ(ops(p1)->getLink(p1, &v), 0);
    EXPECT_EQ(v, 3) << "signal detect: no link row on a line port";
    EXPECT_EQ(ops(p1)->getErrorActivity(p1, &v), 0);
    EXPECT_EQ(v, 3);
    // The error bit 0x80 is still set and only the selection 0x20 is gone, so the error bit alone
    // must not count as PRBS activity.
    m->set_reg(213, 0x80);  // bpvExz selected
    generic_reg_read(s);
    EXPECT_EQ(ops(p1)->getErrorActivity(p1, &v), 0);
    EXPECT_EQ(v, 2);
}

// Stopping clears the pattern code in the register's low two bits, so a restart can only restore
// it from the index the driver stored.
TEST_F(Zht1e1, ThePatternGeneratorStopsAndRestartsWithItsStoredCode)
{
    start();
    element *p1 = port(1);
    ASSERT_NE(p1, nullptr);
    test_octets caps(4, {}, 0xEE);
    EXPECT_EQ(ops(p1)->getPrbsGenPatternCaps(p1, caps.array()), 0);
    EXPECT_EQ(caps.cur_len(), 2u);
    // Counted from the top bit, 0x08 in byte 0 is pattern 4, and 0x30 in byte 1 is patterns 10 and
    // 11. Pattern 5 is absent, which matches its refusal in the T1 table. The bytes past the
    // length of 2 are zeroed.
    EXPECT_EQ((std::vector<uint8_t>{caps.data(), caps.data() + 4}), (std::vector<uint8_t>{0x08, 0x30, 0, 0}));

    EXPECT_EQ(ops(p1)->setPrbsGenPatternIndex(p1, 11, SET_OP_COMMIT), 0);
    int32_t v = 0;
    EXPECT_EQ(ops(p1)->getPrbsGenPatternIndex(p1, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 11);
    EXPECT_EQ(ops(p1)->getPrbsGenPatternIndex(p1, &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    // Each entry is action, register code, status. Start (3) writes code 2 and reads back status
    // 4; stop (2) writes code 0 and reads 3; the second start must bring code 2 back without the
    // pattern being set again.
    for (auto [action, code, status] : {std::tuple{3, 2, 4}, std::tuple{2, 0, 3}, std::tuple{3, 2, 4}}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(ops(p1)->setPrbsGenAction(p1, action, SET_OP_COMMIT), 0);
        generic_reg_flush(s);
        EXPECT_EQ(m->reg(R_LINE1_A) & 0x03, code);
        generic_reg_read(s);
        EXPECT_EQ(ops(p1)->getPrbsGenStatus(p1, &v), 0);
        EXPECT_EQ(v, status);
    }
}

// The message belongs to the change of state, not to the state itself.
TEST_F(Zht1e1, AisOnALinePortRaisesOneTrapEachWay)
{
    start();
    m->set_bit(R_LINE1, 2, true);
    // The second pass sees AIS still standing and must not report it again.
    passes(2);
    EXPECT_EQ(events("AIS detected"), 1);
    m->set_bit(R_LINE1, 2, false);
    passes(2);
    // Clearing adds no further message with this text.
    EXPECT_EQ(events("AIS detected"), 1);
}

// The module's counter page is collected by the pass and served as port 3's statistics record;
// port 2 has none.
TEST_F(Zht1e1, StatisticsOfPort3AreTheFarEndCounters)
{
    start();
    // Two 32-bit counters, lowest byte first: 78 56 34 12 reads as 0x12345678 and 01 00 00 00 as
    // 1.
    const uint8_t page[] = {0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00};
    std::copy(std::begin(page), std::end(page), m->pair->counters->bytes.begin() + 24);
    passes(1);
    element *p3 = port(3), *p2 = port(2);
    ASSERT_NE(p3, nullptr);
    uint8_t rec[PORT_STATS_SIZE];
    memset(rec, 0xEE, sizeof rec);
    ASSERT_EQ(ops(p3)->getStats(p3, rec), 0);
    uint64_t valid = 0, first = 0, second = 0, other = 0;
    memcpy(&valid, rec, 8);
    // The record is an 8-byte validity mask followed by 8-byte counters, so counter n sits at 8 +
    // 8n: counter 31 at byte 256, counter 2 at byte 24.
    memcpy(&first, rec + 8 + 8 * 31, 8);
    memcpy(&second, rec + 8 + 8 * 2, 8);
    memcpy(&other, rec + 8 + 8 * 5, 8);
    // One mask bit for each counter supplied: bit 31 (0x80000000) plus bit 2 (0x4).
    EXPECT_EQ(valid, 0x80000004u) << "counters 31 and 2 (bytes 00 00 00 00 80 00 00 04 on the target)";
    EXPECT_EQ(first, 0x12345678u);
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(other, 0u) << "the record starts cleared";
    EXPECT_EQ(ops(p2)->getStats(p2, rec), -1);

    // Clearing pulses the module's counter clear.
    EXPECT_EQ(sops(s)->setCountersState(s, 2, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(sops(s)->setCountersState(s, 3, SET_OP_COMMIT), 0);
    // The record comes from the last collected page, so a pass is needed before the cleared
    // counter can be seen.
    passes(1);
    ASSERT_EQ(ops(p3)->getStats(p3, rec), 0);
    memcpy(&first, rec + 8 + 8 * 31, 8);
    EXPECT_EQ(first, 0u);
}

// ---- reset ----------------------------------------------------------------------------------------

TEST_F(Zht1e1, ACoResetsWithTheGuardWordsOnItsOwnDevice)
{
    start();
    // Only the reset action 5 is accepted here; 4 is refused before anything is sent.
    EXPECT_EQ(sops(s)->setReset(s, 4, SET_OP_COMMIT), CSL_REFUSED);
    sim_log_clear();
    EXPECT_EQ(sops(s)->setReset(s, 5, SET_OP_COMMIT), 0);
    // The whole log is compared: the two guard words go to register 62 in this order, with no
    // selector and no other transfer around them.
    EXPECT_EQ(transfers(), (std::vector<std::string>{"W 22 62 [5a a5]", "W 22 62 [c3 3c]"}));
    EXPECT_EQ(m->guard.resets, 1);

    // Not while the FPGA is being loaded.
    ASSERT_NE(s->loader, nullptr);
    // The loading state is forced by hand; no load is running.
    s->loader->state = LOADER_SESSION_LOADING;
    EXPECT_EQ(sops(s)->setReset(s, 5, SET_OP_COMMIT), CSL_REFUSED_NOW);
    // An RPC caller's check gets the text.
    int rc = 0;
    // The check is made from a second thread because the refusal text is meant for RPC callers,
    // not for the polling thread. Joining before rc and the message are read keeps the two threads
    // from racing.
    std::thread caller([&] { rc = sops(s)->setReset(s, 5, SET_OP_CHECK); });
    caller.join();
    EXPECT_EQ(rc, CSL_REFUSED_NOW);
    // The buffer may be null if no message was written, and a string must not be built from a null
    // pointer.
    EXPECT_NE(std::string(s->msg.buf ? s->msg.buf : "").find("Slot is loading, ignored reset command.\n"),
              std::string::npos);
    // Put back so that the session no longer counts as loading when the kit is taken down.
    s->loader->state = 0;
    EXPECT_EQ(m->guard.resets, 1);
}

// ---- the far end ----------------------------------------------------------------------------------

class Zht1e1Remote : public Zht1e1 {
protected:
    // Slot 3 of the virtual chassis 2, or null.
    element *remote_slot(void)
    {
        // Null until a pass has built the remote chassis, and again after the trunk is lost; cases
        // use it to test both.
        element *c = GetChassisAtIndex(poller_tree, 2, 1);
        if (!c)
            return nullptr;
        location loc;
        calc_element_loc(&loc, c, ELEMENT_SLOT, ZT_SLOT, 1);
        return GetElementAt(poller_tree, &loc);
    }

    // Takes the remote mark from the slot itself, so the port is looked up in the same tree branch
    // as its slot.
    element *port_of(element *slot, int32_t n)
    {
        location loc;
        calc_element_loc(&loc, slot, ELEMENT_PORT, n, slot->loc.remote);
        return GetElementAt(poller_tree, &loc);
    }

    // The remote chassis go with their far units, before the tree does.
    void TearDown() override
    {
        // m is null when start() failed early, or when a case already called TearDown() itself;
        // then there is no trunk to take down.
        if (m && poller_tree && poller_tree->root) {
            // Leftover probe failures are cancelled first, then the trunk is dropped. The first
            // pass clears the peer flag and the second removes the remote slot.
            m->pair->probe_nacks = 0;
            m->pair->trunk(2, false);
            passes(2);
        }
        // The model goes with the kit, so the pointer is dropped to make a second TearDown() skip
        // the block above.
        m = nullptr;
        Zht1e1::TearDown();
    }
};

TEST_F(Zht1e1Remote, TheTrunkProbeIsThreeTransfers)
{
    testlog::clear();
    start(R"(, "far": 1)");
    // Starts the probe without a connection held from the passes in start(), so that its own
    // selector is the first transfer logged.
    con_fini();
    sim_log_clear();
    vx520_zht1e1_port_detect(port(2), 0, 0);
    std::vector<std::string> seen = transfers();
    // Detection may go on to further transfers; only the first three are fixed here.
    ASSERT_GE(seen.size(), 3u);
    // Select the far registers, read one byte of register 207 at the far address, then deselect.
    // The probe deselects with the single byte 00, while closing a connection writes 00 00.
    EXPECT_EQ((std::vector<std::string>{seen.begin(), seen.begin() + 3}),
              (std::vector<std::string>{"W 22 -1 [01 60]", "R 59 207 1", "W 22 -1 [00]"}));
    EXPECT_TRUE(port(2)->flags & ELEM_REMOTE_PEER);
    EXPECT_TRUE(testlog::contains("ck_cpe_rm(1.3.2): detected remote slot\n"));
}

// Follows one CPE from detection to use: its place in the tree, its links to the CO's trunk port,
// a setting written to it, its selectors, and the refusal once the trunk is unusable.
TEST_F(Zht1e1Remote, TheCpeShowsAsARemoteSlotReachedThroughTheCo)
{
    start(R"(, "far": 1)");
    passes(2);
    element *r = remote_slot();
    ASSERT_NE(r, nullptr) << "the CPE in chassis 2";
    EXPECT_EQ(r->remote_parent, port(2));
    EXPECT_FALSE(r->flags & ELEM_NOT_DETECTED) << "the core's not-detected flag stays clear";
    EXPECT_EQ(element_idc(r), 662);
    element *rp2 = port_of(r, 2), *rp1 = port_of(r, 1);
    ASSERT_NE(rp2, nullptr);
    ASSERT_NE(rp1, nullptr);
    // The two trunk ports point at each other, so both directions have to be kept in step.
    EXPECT_EQ(rp2->remote_link, port(2));
    EXPECT_EQ(port(2)->remote_link, rp2);
    int32_t v = 0;
    EXPECT_EQ(sops(r)->getOperationType(r, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 14);
    // Managed through its CO, whereas the same kind of module plugged in locally gives 0.
    EXPECT_EQ(vx520_zht1e1_get_manageable(r), 1);
    EXPECT_EQ(sops(r)->getUpgradable(r, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ops(port(2))->getRMChassis(port(2), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(ops(port(2))->getRMPort(port(2), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    // The far location is something detected, not configured, so an admin read finds no value.
    EXPECT_EQ(ops(port(2))->getRMSlot(port(2), &v, GET_OP_ADMIN), NOT_IN_CSL);
    EXPECT_EQ(ops(rp2)->setEnable(rp2, 2, SET_OP_CHECK), CSL_REFUSED) << "the CPE's trunk stays on";

    // Its settings flush through the CO into the far end's registers.
    EXPECT_EQ(ops(rp1)->setTermination(rp1, 3, SET_OP_COMMIT), 0);
    generic_reg_flush(r);
    // The bit is looked for in the far unit's registers, far[0] being the unit behind port 2, and
    // not in the CO's own.
    EXPECT_EQ(m->pair->far[0]->regs->bytes[R_LINE1_B] & 0x08, 0x08);

    // Its own selectors carry the far bit.
    struct {
        const char *name;
        uint32_t con;
        std::vector<uint8_t> selector;
    } cases[] = {
        {"its counters", FX_CON_COUNTERS, {0x01, 0x68}},
        {"its EEPROM", CON_ID_EEPROM, {0x01, 0x58}},
        {"its port 2's view", 0x4001, {0x01, 0x40}},
        {"its registers", CON_ID_FLUSH, {0x01, 0x60}},
    };
    // All four selectors have 0x40 set, which none of the local ones has: port 2's view is 0x00
    // locally and 0x40 at the far end.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        con_fini();
        sim_log_clear();
        EXPECT_EQ(vx520_zht1e1_con_open(r, k.con), 0);
        EXPECT_EQ(selector_writes(), std::vector<std::vector<uint8_t>>{k.selector});
        sim_log_clear();
        EXPECT_EQ(vx520_zht1e1_con_close(r, k.con), 0);
        EXPECT_EQ(selector_writes(), (std::vector<std::vector<uint8_t>>{{0x00, 0x00}}));
    }
    con_fini();

    // Without RM OK on the CO's trunk the CPE cannot be reached.
    m->pair->rm_ok(2, false);
    // The driver judges the trunk by its image, so the lost RM OK has to be read in before the
    // open can fail on it.
    generic_reg_read(s);
    testlog::clear();
    sim_log_clear();
    EXPECT_EQ(vx520_zht1e1_con_open(r, CON_ID_FLUSH), -1);
    // The open gives up before it touches the bus, so nothing is left selected.
    EXPECT_TRUE(selector_writes().empty());
    EXPECT_TRUE(testlog::contains("(2.3): failing con_open - no trunk to remote\n"));
}

// Each way of losing the trunk gets a fresh kit. The first pass only clears the peer flag; the
// slot leaves the tree with the pass after it.
TEST_F(Zht1e1Remote, ALostTrunkTakesTheRemoteSlotAwayOnTheNextPass)
{
    struct {
        const char *name;
        void (*lose)(sim_fx_pair *);
    } cases[] = {
        {"signal detect lost", [](sim_fx_pair *p) { p->signal(2, false); }},
        {"the far end no longer managed", [](sim_fx_pair *p) { p->far[0]->set_bit(R_REMOTE, 0, false); }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        start(R"(, "far": 1)");
        passes(2);
        ASSERT_NE(remote_slot(), nullptr);
        k.lose(m->pair.get());
        // Counts only events from the loss onwards. Without a power failure, the loss must not be
        // reported as a last gasp.
        cookie = ringtest::current();
        passes(1);
        EXPECT_FALSE(port(2)->flags & ELEM_REMOTE_PEER);
        passes(1);
        EXPECT_EQ(remote_slot(), nullptr);
        EXPECT_EQ(port(2)->remote_link, nullptr);
        EXPECT_EQ(events("Last gasp"), 0) << "no power fail";
        TearDown();
    }
}

TEST_F(Zht1e1Remote, TheCpesLinePortsReadTheTransmitterTheyWereGiven)
{
    start(R"(, "far": 1)");
    passes(2);
    element *r = remote_slot();
    ASSERT_NE(r, nullptr);
    // The first and the last line port, which lie at both ends of the module's port range.
    for (int32_t n : {1, 4}) {
        SCOPED_TRACE("line port " + std::to_string(n));
        element *rp = port_of(r, n);
        ASSERT_NE(rp, nullptr);
        // Disabled (2) and then enabled (3), so a getter that always gives the same answer fails
        // one of the two.
        for (int32_t want : {2, 3}) {
            EXPECT_EQ(ops(rp)->setEnable(rp, want, SET_OP_COMMIT), 0);
            generic_reg_flush(r);
            // The flush writes the far unit, and the pass reads its registers back, so the value
            // checked has made the round trip.
            passes(1);
            int32_t v = 0;
            EXPECT_EQ(ops(rp)->getEnable(rp, &v, GET_OP_OPER), 0);
            EXPECT_EQ(v, want);
        }
    }
}

TEST_F(Zht1e1Remote, TheCpesLastGaspIsOneTrap)
{
    start(R"(, "far": 1)");
    passes(2);
    ASSERT_NE(remote_slot(), nullptr);
    m->pair->trunk(2, false);
    // Set together with the dropped trunk and before any pass, so the driver sees the loss and its
    // cause at the same time.
    m->pair->power_fail(2, true);
    cookie = ringtest::current();
    // More passes than the removal needs, to show that a power-fail sign that stays on is reported
    // once.
    passes(3);
    EXPECT_EQ(remote_slot(), nullptr);
    EXPECT_EQ(events("Last gasp"), 1);
}

// Two failures with opposite results: if the selector to the CO fails, nothing was learned about
// the far end and the flag stays; if the selection works but the far end does not answer, the flag
// is cleared.
TEST_F(Zht1e1Remote, AFailedSelectionLeavesTheTrunkFlagAsItWas)
{
    testlog::clear();
    start(R"(, "far": 1)");
    passes(2);
    ASSERT_TRUE(port(2)->flags & ELEM_REMOTE_PEER);
    con_fini();
    sim_nack(TARGET_BACKPLANE, ZT_ADDR, 1);
    vx520_zht1e1_port_detect(port(2), 0, 0);
    sim_faults_clear(TARGET_BACKPLANE, ZT_ADDR);
    EXPECT_TRUE(port(2)->flags & ELEM_REMOTE_PEER);
    EXPECT_TRUE(testlog::contains("ck_cpe_rm(1.3): failed i2c write\n"));

    // A far end that does not answer has not seen its management.
    m->pair->probe_nacks = 1;
    vx520_zht1e1_port_detect(port(2), 0, 0);
    EXPECT_FALSE(port(2)->flags & ELEM_REMOTE_PEER);
}

// The remote slot's answer is taken from the CO's switch register, so it changes without any
// change at the far end.
TEST_F(Zht1e1Remote, TheCoDecidesWhetherItsCpeIsManaged)
{
    start(R"(, "far": 1)");
    passes(2);
    element *r = remote_slot();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(vx520_zht1e1_get_manageable(r), 1);
    m->set_bit(R_DIP1, 0, false);  // the CO's management switch off
    generic_reg_read(s);
    EXPECT_EQ(vx520_zht1e1_get_manageable(r), 0);
}

TEST_F(Zht1e1Remote, ACpeResetsThroughTheFarWindowWithAPause)
{
    start(R"(, "far": 1)");
    passes(2);
    element *r = remote_slot();
    ASSERT_NE(r, nullptr);
    struct timespec tod = {1700000000, 0}, mono = {1000, 0};
    // With the manual clock, time moves only when the code under test sleeps, so the pause can be
    // compared exactly with 100 ms.
    clock_manual_start(&tod, &mono);
    int64_t before = clock_monotonic_ms();
    sim_log_clear();
    EXPECT_EQ(sops(r)->setReset(r, 5, SET_OP_COMMIT), 0);
    int64_t paused = clock_monotonic_ms() - before;
    // Real time is restored before any check that could leave the case early.
    clock_manual_stop();
    EXPECT_EQ(paused, 100);
    EXPECT_EQ(m->pair->far[0]->guard.resets, 1);
    EXPECT_EQ(m->guard.resets, 0) << "the CO itself stays up";
    std::vector<std::string> seen = transfers();
    // Gives the index of the first match, or the size of the list when the transfer is absent.
    auto at = [&seen](const std::string &t) { return std::find(seen.begin(), seen.end(), t) - seen.begin(); };
    auto select = at("W 22 -1 [01 60]"), word1 = at("W 59 62 [5a a5]"), word2 = at("W 59 62 [c3 3c]");
    ASSERT_LT(select, word1) << "the far window selected first";
    ASSERT_LT(word1, word2);
    // An absent transfer has the list's size as its index, so this check together with the two
    // above proves that all three were found, in this order.
    ASSERT_LT(word2, static_cast<long>(seen.size()));
    // The flush between the words uses the selector as well, so the far window must be chosen anew
    // directly before the second word.
    EXPECT_EQ(seen[static_cast<size_t>(word2) - 1], "W 22 -1 [01 60]") << "selected again after the flush";
    // Between the words the image goes out, every loopback cleared.
    bool flushed = false;
    for (auto i = word1 + 1; i < word2; i++)
        flushed |= seen[static_cast<size_t>(i)].rfind("W 59 202 ", 0) == 0;
    EXPECT_TRUE(flushed);
}

}  // namespace
