// The T1/E1 converter module's driver in process against its model: a CO
// in slot 4 of the kit's sbt chassis, an SFP in cage 2.  The register
// writes are read back from the kit's transaction log, the traps from the
// event ring.
#include "sbtd/slots/telecom/vx520_t1e1qz.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/core/driver.h"
#include "sbtd/ports/sfp_hacks.h"
#include "sbtd/ports/tests/quirks_reach_nothing.h"
#include "simhw/modules/vx520_t1e1qz.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"
#include "test_octets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the converter's driver against a simulated module and checks it from three sides: the
// model's registers, the log of bus transfers and the event ring. The fixture builds a chassis,
// starts the daemon and polls, after which the tests call the port and slot operations directly.
// Setters change the driver's output image, which generic_reg_flush sends to the model; changes
// made in the model reach the getters after generic_reg_read or a poll pass. A second fixture adds
// far modules behind trunks 2 and 3, and has to remove them before the base fixture takes the
// element tree down. Tests that start several kits in a loop call TearDown themselves after each
// round.
constexpr int32_t T1E1_SLOT = 4;
constexpr uint32_t T1E1_ADDR = 0x23;  // the controller of slot 4

// The register numbers as the module's manual gives them.
constexpr uint32_t R_TRUNK2 = 24, R_LINE1 = 26, R_LINE4 = 27, R_TRUNK_CTL = 197, R_REMOTE = 207, R_LINE1_A = 208,
                   R_LINE1_B = 209;

// Slot 1 holds the management module; the SFP is the kit's default one.
const std::string SFP = R"(, "pluggables": [)" + kit_sfp(2) + "]";


// Nothing is built until a test calls start(), so s and m are null before that. s is the driver's
// element and m the model behind it: a set_bit or set_reg on m bypasses the driver, as a switch or
// a line change would.
class T1e1 : public KitTest {
protected:
    element *s = nullptr;
    sim_t1e1qz_block *m = nullptr;
    double cookie = 0;

    // The kit with the module of these model parameters (JSON members),
    // polled once as an ordinary pass.
    void start(const std::string &params = "", bool sfp = true)
    {
        // The params are pasted straight behind the model's name, so a non-empty one must begin
        // with a comma, as in R"(, "e1": 1)". Without the SFP the slot has no pluggables member
        // and the cages stay empty.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 4, "board_id": 559, "model": {"name": "vx520_t1e1qz")" +
                  params + "}" + (sfp ? SFP : std::string()) + "}]}");
        // A failed ASSERT returns only from the function it stands in, so start() has to look for
        // failures of its helpers itself.
        if (HasFatalFailure())
            return;
        m = sim_t1e1qz_of(T1E1_SLOT);
        ASSERT_NE(m, nullptr);
        // Taken before the daemon starts, so that the traps raised while the module plugs in are
        // counted too.
        cookie = ringtest::current();
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(T1E1_SLOT);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
        // The set-up's writes reach the module with the next pass.
        poll_system();
    }

    element *port(int32_t n)
    {
        location loc;
        calc_element_loc(&loc, s, ELEMENT_PORT, n, 0);
        return GetElementAt(poller_tree, &loc);
    }

    const PortOps *ops(element *p) { return to_port(p)->port_ops; }

    // The event messages since the last call that contain `text`.
    int events(const std::string &text)
    {
        // Counting starts at cookie, so a test that wants only the traps of one action sets cookie
        // to ringtest::current() just before it.
        int n = 0;
        for (const std::string &msg : ringtest::messages_after(cookie))
            if (msg.find(text) != std::string::npos)
                n++;
        return n;
    }

    // The bytes written to a register of the module, in order.
    std::vector<uint8_t> written(uint32_t reg)
    {
        std::vector<uint8_t> out;
        // One transfer may cover several registers, so the wanted one is picked out of its bytes:
        // for register 197, a write of 10 bytes at offset 192 yields byte 5. Failed writes are
        // left out by the result test, and writes without an offset by offset >= 0.
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == T1E1_ADDR && e.result > 0 && e.offset >= 0 &&
                reg >= static_cast<uint32_t>(e.offset) && reg < static_cast<uint32_t>(e.offset) + e.bytes.size())
                out.push_back(e.bytes[reg - static_cast<uint32_t>(e.offset)]);
        return out;
    }

    // The transfers without offset to the module's own device.
    std::vector<std::vector<uint8_t>> route_writes()
    {
        std::vector<std::vector<uint8_t>> out;
        // An offset of -1 marks a write that carried none. The result is not looked at, so an
        // unanswered write is listed as well.
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == T1E1_ADDR && e.offset == -1)
                out.push_back(e.bytes);
        return out;
    }
};

TEST_F(T1e1, PlugInRaisesOneModuleTrapStartsTheLoaderAndReadsTheSfpThroughTheRoute)
{
    start();
    EXPECT_EQ(element_idc(s), 559);
    EXPECT_NE(s->loader, nullptr) << "the s3an loader session";
    EXPECT_EQ(s->pmem->nregs, T1E1_PMEM_SIZE);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    // The loader's plug-in runs the advanced-module plug-in once: one trap.
    EXPECT_EQ(events("Slot 1.4 Module In"), 1);
    EXPECT_EQ(events("Port 1.4.2 Inserted"), 1);

    element *p2 = port(2);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(to_port(p2)->driver, &vx520_t1e1qz_fibre_port_driver);
    EXPECT_EQ(to_port(port(1))->driver, &vx520_t1e1qz_copper_port_driver);
    char vendor[51] = {};
    ops(p2)->getVendorInfo(p2, vendor, sizeof vendor);
    EXPECT_STREQ(vendor, "SIMULATED SFP");
    EXPECT_GT(m->route_writes, 0u);

    // Area 3 starts at byte 128 of the page copy: never more than its rest.
    uint8_t buf[256];
    // The fill makes an overrun visible: 200 bytes are asked for and 128 come back, so buf[128]
    // must still hold 0xAA.
    memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(ops(p2)->getPluggablesData(p2, 3, 0, buf, 200), 128);
    EXPECT_EQ(buf[128], 0xAA);
    EXPECT_EQ(ops(p2)->getPluggablesData(p2, 0, 0, buf, 4), 4);
    EXPECT_EQ(buf[0], 0x03);
    uint8_t page = 1;
    EXPECT_EQ(ops(p2)->getPluggablesData(p2, 4, 0, &page, 1), 0) << "page selects are not written";
    EXPECT_EQ(ops(p2)->getPluggablesData(p2, 9, 0, buf, 4), 0);
}

TEST_F(T1e1, AnEmptyCageIsNotRead)
{
    start("", false);
    sim_log_clear();
    poll_system();
    poll_system();
    for (const sim_log_entry &e : sim_log())
        if (e.kind == 'I' && e.dev == 0x59) {  // the cages' route
            // Reading an empty cage would fail or come back short, so each transfer to this device
            // must move its full length. No transfer at all passes as well.
            EXPECT_EQ(e.result, static_cast<int>(e.len)) << "offset " << e.offset << ", " << e.len << " bytes";
        }
}

TEST_F(T1e1, ThePatternGeneratorLoadsItsSelectionOnTheStrobe)
{
    start();
    element *p1 = port(1);
    ASSERT_NE(p1, nullptr);
    // The index is bounded; this refused value leaves nothing behind, and the index 4 set next is
    // what the getter returns.
    EXPECT_EQ(ops(p1)->setPrbsGenPatternIndex(p1, T1E1_PMEM_SIZE, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(ops(p1)->setPrbsGenPatternIndex(p1, 4, SET_OP_COMMIT), 0);
    int32_t v = 0;
    EXPECT_EQ(ops(p1)->getPrbsGenPatternIndex(p1, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 4);
    sim_log_clear();
    EXPECT_EQ(ops(p1)->setPrbsGenAction(p1, 3, SET_OP_COMMIT), 0);
    std::vector<uint8_t> pattern = written(R_LINE1_A), strobe = written(R_REMOTE);
    ASSERT_FALSE(pattern.empty());
    EXPECT_EQ(pattern.front() & 0x03, 3);
    // The generator takes its selection when bit 0x10 of register 207 rises. The output image
    // holds just one state of the bit, so the low and the high state need a flush each; with a
    // single flush the module would see no edge.
    ASSERT_EQ(strobe.size(), 2u) << "two flushes";
    EXPECT_EQ(strobe[0] & 0x10, 0);
    EXPECT_EQ(strobe[1] & 0x10, 0x10);
    // The status comes from the input image, which must be read again before the getters can see
    // what the module did with the strobe.
    generic_reg_read(s);
    EXPECT_EQ(ops(p1)->getPrbsGenStatus(p1, &v), 0);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(ops(p1)->getPrbsGenAction(p1, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);

    EXPECT_EQ(ops(p1)->setPrbsGenAction(p1, 2, SET_OP_COMMIT), 0);
    // Action 2 has to end with the two pattern bits of register 208 at 0; the flush makes sure the
    // image has reached the model before they are checked there.
    generic_reg_flush(s);
    EXPECT_EQ(m->reg(R_LINE1_A) & 0x03, 0);
    generic_reg_read(s);
    EXPECT_EQ(ops(p1)->getPrbsGenStatus(p1, &v), 0);
    EXPECT_EQ(v, 3);
}

// A setter's answer, and the register bits it leaves in the module.
struct setter_case {
    const char *name;
    int32_t port;
    int (*call)(const PortOps *, element *, int32_t);
    int32_t value;
    int rc;
    uint32_t reg;      // 0: nothing to look at
    // bits is compared with the masked register, so it is written in the field's own position: T1
    // length value 4 is code 2, and in mask 0x1C that is 2 << 2 = 8.
    uint8_t mask, bits;
};

// The wrappers give operations with different names one signature, so that a table row can name
// the operation it calls. They commit, except for lin.
int cable_len(const PortOps *o, element *p, int32_t v) { return o->setCableLen(p, v, SET_OP_COMMIT); }
int error_select(const PortOps *o, element *p, int32_t v) { return o->setErrorSelect(p, v, SET_OP_COMMIT); }
int enable(const PortOps *o, element *p, int32_t v) { return o->setEnable(p, v, SET_OP_COMMIT); }
int termination(const PortOps *o, element *p, int32_t v) { return o->setTermination(p, v, SET_OP_COMMIT); }
int loopback(const PortOps *o, element *p, int32_t v) { return o->setLoopback(p, v, SET_OP_COMMIT); }
int proto(const PortOps *o, element *p, int32_t v) { return o->setProto(p, v, SET_OP_COMMIT); }
int mdi(const PortOps *o, element *p, int32_t v) { return o->setMDIPinout(p, v, SET_OP_COMMIT); }
// Stops at the check, because the one row that uses it expects the refusal to come there already.
int lin(const PortOps *o, element *p, int32_t v) { return o->setLIN(p, v, SET_OP_CHECK); }

class T1e1Setters : public T1e1 {
protected:
    void run(const std::vector<setter_case> &cases)
    {
        // The rows share one module and run in order, so each finds the bits the earlier ones
        // left. The flush follows refused calls too, and a register is compared only when the row
        // names one.
        for (const setter_case &k : cases) {
            SCOPED_TRACE(k.name);
            element *p = port(k.port);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(k.call(ops(p), p, k.value), k.rc);
            generic_reg_flush(s);
            if (k.reg) {
                EXPECT_EQ(m->reg(k.reg) & k.mask, k.bits);
            }
        }
    }
};

TEST_F(T1e1Setters, OnAT1Module)
{
    start();
    // Order matters where a row expects a bit to go back to 0: bpvExz follows prbs, ohm100 follows
    // ohm120 and B8ZS follows AMI. Put first, such a row could pass with a setter that does
    // nothing.
    run({
        {"shortHaul is E1's", 1, cable_len, 7, CSL_REFUSED, 0, 0, 0},
        {"no length 9", 1, cable_len, 9, CSL_REFUSED, 0, 0, 0},
        {"len399", 1, cable_len, 4, 0, R_LINE1_A, 0x1C, 2 << 2},
        {"len655 on port 4", 4, cable_len, 6, 0, 210, 0x1C, 4 << 2},
        {"cvExz is E1's", 1, error_select, 3, CSL_REFUSED, 0, 0, 0},
        {"prbs as the error source", 1, error_select, 4, 0, R_LINE1_B, 0x20, 0x20},
        {"bpvExz", 1, error_select, 2, 0, R_LINE1_B, 0x20, 0},
        {"copper port 1 disabled", 1, enable, 2, 0, R_LINE1, 0x20, 0x20},
        {"copper port 4 enabled", 4, enable, 3, 0, R_LINE4, 0x20, 0},
        {"fibre port 2 of a CO disabled", 2, enable, 2, 0, R_TRUNK2, 0xE0, 5 << 5},
        {"no such enable value", 2, enable, 4, CSL_REFUSED, 0, 0, 0},
        {"ohm120", 1, termination, 3, 0, R_LINE1_B, 0x08, 0x08},
        {"ohm100", 1, termination, 4, 0, R_LINE1_B, 0x08, 0},
        {"loopback on", 1, loopback, 3, 0, R_LINE1_B, 0x01, 0x01},
        {"trunk loopback on", 2, loopback, 3, 0, 202, 0x01, 0x01},
        {"E1 AMI on T1", 1, proto, 27, CSL_REFUSED, 0, 0, 0},
        {"T1 AMI", 1, proto, 21, 0, R_LINE1_B, 0x10, 0x10},
        {"T1 B8ZS", 1, proto, 22, 0, R_LINE1_B, 0x10, 0},
        {"mdi", 1, mdi, 2, 0, R_LINE1_B, 0x06, 0x06},
        {"mdix", 1, mdi, 3, 0, R_LINE1_B, 0x06, 0x02},
        {"LIN 4 refused at the check", 1, lin, 4, CSL_REFUSED, 0, 0, 0},
    });
}

TEST_F(T1e1Setters, OnAnE1Module)
{
    start(R"(, "e1": 1)");
    // On E1 the length is the single sensitivity bit 0x20 of register 208, not the code in 0x1C
    // that T1 uses. R_LINE4 + 184 is 27 + 184 = 211, which is to port 4 what 209 is to port 1.
    run({
        {"len399 is T1's", 1, cable_len, 4, CSL_REFUSED, 0, 0, 0},
        {"no length 9", 1, cable_len, 9, CSL_REFUSED, 0, 0, 0},
        {"shortHaul", 1, cable_len, 7, 0, R_LINE1_A, 0x20, 0x20},
        {"longHaul", 1, cable_len, 8, 0, R_LINE1_A, 0x20, 0},
        {"bpvExz is T1's", 1, error_select, 2, CSL_REFUSED, 0, 0, 0},
        {"cvExz", 1, error_select, 3, 0, R_LINE1_B, 0x20, 0},
        {"E1 HDB3", 4, proto, 28, 0, R_LINE4 + 184, 0x10, 0},
        {"T1 B8ZS on E1", 4, proto, 22, CSL_REFUSED, 0, 0, 0},
    });
}

TEST_F(T1e1, TheCableLengthFollowsTheLineType)
{
    // The value set differs from what the switch says in its short position: T1 is set to 5 while
    // the switch gives 2, and E1 to 8 while it gives 7. A getter that mixed up the admin field and
    // the switch would therefore be caught.
    struct {
        const char *name;
        std::string params;
        int32_t set;
        int32_t admin, oper, jumper_short, jumper_long;
    } kinds[] = {
        {"T1", "", 5, 5, 5, 2, 6},
        {"E1", R"(, "e1": 1)", 8, 8, 8, 7, 8},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        start(k.params);
        element *p1 = port(1);
        EXPECT_EQ(ops(p1)->setCableLen(p1, k.set, SET_OP_COMMIT), 0);
        generic_reg_flush(s);
        m->set_bit(200, 2, true);  // port 1's DIP switch: short
        // The switch was moved in the model only; without this read the getters would still answer
        // from the older image.
        generic_reg_read(s);
        int32_t v = 0;
        EXPECT_EQ(ops(p1)->getCableLen(p1, &v, GET_OP_ADMIN), 0);
        EXPECT_EQ(v, k.admin);
        EXPECT_EQ(ops(p1)->getCableLen(p1, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.oper);
        for (int op : {GET_OP_JUMPER, GET_OP_DEFAULT}) {
            EXPECT_EQ(ops(p1)->getCableLen(p1, &v, op), 0);
            EXPECT_EQ(v, k.jumper_short) << op;
        }
        m->set_bit(200, 2, false);
        generic_reg_read(s);
        EXPECT_EQ(ops(p1)->getCableLen(p1, &v, GET_OP_JUMPER), 0);
        EXPECT_EQ(v, k.jumper_long);
        // The next round builds a new kit, so this one has to go first. The test framework calls
        // TearDown once more after the last round, so it must bear being called twice in a row.
        TearDown();
    }
}

TEST_F(T1e1, AnUnmanagedModuleRefusesEverySetter)
{
    start(R"(, "managed": 0)");
    element *p1 = port(1), *p2 = port(2);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(vx520_t1e1qz_get_manageable(s), 0);
    const PortOps *c = ops(p1), *f = ops(p2);
    // The calls are made while the table is filled, all at the check. Length 4, protocol 21 and
    // termination 3 are accepted in the T1 setter test, so their refusal here comes from the
    // management switch and not from the value.
    struct {
        const char *name;
        int rc;
    } answers[] = {
        {"setLoopback", c->setLoopback(p1, 3, SET_OP_CHECK)},
        {"setEnable", c->setEnable(p1, 3, SET_OP_CHECK)},
        {"setLIN", c->setLIN(p1, 3, SET_OP_CHECK)},
        {"setMDIPinout", c->setMDIPinout(p1, 2, SET_OP_CHECK)},
        {"setProto", c->setProto(p1, 21, SET_OP_CHECK)},
        {"setErrorSelect", c->setErrorSelect(p1, 4, SET_OP_CHECK)},
        {"setCableLen", c->setCableLen(p1, 4, SET_OP_CHECK)},
        {"setTermination", c->setTermination(p1, 3, SET_OP_CHECK)},
        {"setPrbsGenPatternIndex", c->setPrbsGenPatternIndex(p1, 4, SET_OP_CHECK)},
        {"setPrbsGenAction", c->setPrbsGenAction(p1, 3, SET_OP_CHECK)},
        {"fibre setEnable", f->setEnable(p2, 3, SET_OP_CHECK)},
        {"setSelectLink", f->setSelectLink(p2, 3, SET_OP_CHECK)},
    };
    for (const auto &a : answers) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.rc, CSL_REFUSED);
    }
    int32_t reset = 0;
    EXPECT_EQ(to_slot(s)->slot_ops->setReset(s, 5, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(to_slot(s)->slot_ops->getReset(s, &reset, GET_OP_OPER), 0);
    EXPECT_EQ(reset, 2);
    // The 0xFF fill tells clearing from leaving alone: the length drops to 2, yet all four bytes
    // must read 0.
    test_octets caps(4, {}, 0xFF);
    EXPECT_EQ(c->getPrbsGenPatternCaps(p1, caps.os()), 0);
    EXPECT_EQ(caps.cur_len(), 2u);
    EXPECT_EQ(caps.bytes(4), (std::vector<uint8_t>{0, 0, 0, 0})) << "zeroed over its whole length";
}

TEST_F(T1e1, ProtocolsFollowTheLineTypeAndTheEncoding)
{
    start(R"(, "e1": 1, "ami": 1)");
    element *p1 = port(1);
    int32_t v = 0;
    EXPECT_EQ(ops(p1)->getProto(p1, &v, GET_OP_JUMPER), 0);
    EXPECT_EQ(v, 27);
    test_octets caps(12, {}, 0xEE);
    EXPECT_EQ(ops(p1)->getProtoCapabilities(p1, caps.os(), GET_OP_OPER), 0);
    EXPECT_EQ(caps.cur_len(), 10u);
    // Bits are numbered from the top of byte 0: protocol 27 is byte 3, bit 3 (0x10), and 28 is
    // byte 3, bit 4 (0x08), together 0x18. The buffer has room for 12 bytes, but 10 are filled.
    EXPECT_EQ(caps.bytes(10), (std::vector<uint8_t>{0, 0, 0, 0x18, 0, 0, 0, 0, 0, 0}));
    char info[32];
    ops(p1)->getTrapErrorInfo(p1, info, sizeof info);
    EXPECT_STREQ(info, "cv Exz.");
}

TEST_F(T1e1, AT1ModuleWithoutAmiRunsB8zs)
{
    start();
    element *p4 = port(4);
    int32_t v = 0;
    EXPECT_EQ(ops(p4)->getProto(p4, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 22);
    test_octets caps(10, {}, 0xEE);
    EXPECT_EQ(ops(p4)->getProtoCapabilities(p4, caps.os(), GET_OP_OPER), 0);
    // The same numbering puts protocols 21 and 22 in byte 2 as 0x04 and 0x02, together 0x06.
    EXPECT_EQ(caps.bytes(10), (std::vector<uint8_t>{0, 0, 0x06, 0, 0, 0, 0, 0, 0, 0}));
    char info[32];
    ops(p4)->getTrapErrorInfo(p4, info, sizeof info);
    EXPECT_STREQ(info, "bpv Exz.");
    test_octets pcaps(2);
    EXPECT_EQ(ops(p4)->getPrbsGenPatternCaps(p4, pcaps.os()), 0);
    // Read in the same way, these are bits 4, 10 and 11; 4 is the index the generator test
    // selects.
    EXPECT_EQ(pcaps.bytes(2), (std::vector<uint8_t>{0x08, 0x30}));
    // Two bytes are needed, so a buffer of one gets -1 instead of a shortened answer.
    test_octets short_caps(1);
    EXPECT_EQ(ops(p4)->getPrbsGenPatternCaps(p4, short_caps.os()), -1) << "refused, not a stop";
}

TEST_F(T1e1, TheRedundantTrunkSwitchesOnTheStateMachineEdge)
{
    start(R"(, "mode": 2)");
    ASSERT_EQ(m->reg(R_TRUNK_CTL), 0x01) << "the set-up's override";
    // Each selection takes two writes to register 197: first 0x80 is up and 0x20 down, then the
    // reverse. Bit 0x40 names the trunk, clear for port 2 and set for port 3, and the override bit
    // 0x01 stays on throughout. The third row goes back to port 2 to show that 0x40 is cleared
    // again.
    struct {
        int32_t port;
        std::vector<uint8_t> writes;
        int32_t active_port;
    } cases[] = {{2, {0x81, 0x21}, 2}, {3, {0xC1, 0x61}, 3}, {2, {0x81, 0x21}, 2}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.port);
        element *p = port(k.port);
        sim_log_clear();
        EXPECT_EQ(ops(p)->setSelectLink(p, 3, SET_OP_COMMIT), 0);
        EXPECT_EQ(written(R_TRUNK_CTL), k.writes);
        generic_reg_read(s);
        // Both trunks are asked each time, since a selection has to change the answer of the other
        // port as well: the active one answers 3, the other 2.
        for (int32_t n : {2, 3}) {
            int32_t v = 0;
            EXPECT_EQ(ops(port(n))->getSelectLink(port(n), &v, GET_OP_OPER), 0);
            EXPECT_EQ(v, n == k.active_port ? 3 : 2) << "port " << n;
        }
    }
    element *p2 = port(2);
    // In redundant mode this value gets the refusal for now; outside that mode, as the next test
    // shows, a selection gets the plain one.
    EXPECT_EQ(ops(p2)->setSelectLink(p2, 4, SET_OP_CHECK), CSL_REFUSED_NOW);
    int32_t redundancy = 0;
    EXPECT_EQ(to_slot(s)->slot_ops->getRedundancy(s, &redundancy, GET_OP_OPER), 0);
    EXPECT_EQ(redundancy, 3);
}

TEST_F(T1e1, TrunkSelectionNeedsTheRedundantMode)
{
    start();
    element *p2 = port(2);
    int32_t v = 0;
    // The refusal comes as early as the supported query, and the getter answers 1, which is
    // neither of the two states of a redundant trunk.
    EXPECT_EQ(ops(p2)->setSelectLink(p2, 3, SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_EQ(ops(p2)->getSelectLink(p2, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1);
}

TEST_F(T1e1, LedTextsAndTheOperationType)
{
    start();
    const SlotOps *so = to_slot(s)->slot_ops;
    char text[8];
    for (int led : {0, 9}) {
        // The five bytes include the terminator. LED numbers just outside 1 to 8 must leave the
        // caller's buffer as it was.
        memcpy(text, "keep", 5);
        so->getLedDescription(s, led, text, sizeof text);
        EXPECT_STREQ(text, "keep") << led;
    }
    so->getLedDescription(s, 2, text, sizeof text);
    EXPECT_STREQ(text, "RM type") << "cut to the buffer";
    so->getLedDescription(s, 7, text, sizeof text);
    EXPECT_STREQ(text, "LOS");

    // Bit 0 of register 199 is the management switch and stays on in each row. The CO and CPE rows
    // differ in bit 0x40 of 199 and in the value of 201; with 201 at 0 the module is a repeater
    // although 0x40 is set.
    struct {
        const char *name;
        uint8_t dip1, dip3;
        int32_t type;
    } types[] = {
        {"repeater", 0x41, 0, 4},
        {"CO", 0x41, 1, 13},
        {"CPE", 0x01, 2, 14},
    };
    for (const auto &k : types) {
        SCOPED_TRACE(k.name);
        m->set_reg(199, k.dip1);
        m->set_reg(201, k.dip3);
        generic_reg_read(s);
        int32_t type = 0;
        EXPECT_EQ(so->getOperationType(s, &type, GET_OP_OPER), 0);
        EXPECT_EQ(type, k.type);
    }

    // The loop above ends as a CPE, so the module is made a CO again before the LEDs are read.
    m->set_reg(199, 0x41);
    m->set_reg(201, 1);
    // The states are two-bit fields packed from the low end: 2, 1, 2, 3 make 0xE6 in register 137,
    // and 1, 2 make 0x09 in 136.
    m->set_reg(137, 0x02 | (0x01 << 2) | (0x02 << 4) | (0x03 << 6));
    m->set_reg(136, 0x01 | (0x02 << 2));
    generic_reg_read(s);
    // Nine entries let the LED number serve as the index; entry 0 is unused and left out of the
    // comparison.
    int32_t colours[9] = {};
    for (int led = 1; led <= 8; led++)
        so->getLedColor(s, led, &colours[led]);
    EXPECT_EQ(std::vector<int32_t>(colours + 1, colours + 9), (std::vector<int32_t>{3, 2, 3, 2, 1, 1, 3, 1}));
}

TEST_F(T1e1, AisOnACopperPortRaisesOneTrapEachWay)
{
    start();
    // Each state is held for two passes. The trap belongs to the change, so the second pass with
    // the same state must raise nothing.
    struct {
        bool ais;
        int detected, stopped;
    } passes[] = {{true, 1, 0}, {true, 0, 0}, {false, 0, 1}, {false, 0, 0}};
    for (const auto &k : passes) {
        // No generic_reg_read is needed here, because the pass that follows refreshes the image
        // itself.
        m->set_bit(R_LINE4, 2, k.ais);
        cookie = ringtest::current();
        poll_system();
        EXPECT_EQ(events("Port 1.4.4 Errors Detected"), k.detected) << k.ais;
        EXPECT_EQ(events("AIS detected"), k.detected) << k.ais;
        EXPECT_EQ(events("Port 1.4.4 Errors Stopped"), k.stopped) << k.ais;
    }
}


// ---- the far modules ---------------------------------------------------------------------------

class T1e1Remote : public T1e1 {
protected:
    // Slot 4 of the virtual chassis n, or null.
    element *remote_slot(uint32_t chassis)
    {
        // The chassis number follows the trunk: the CPE behind port 2 is looked up in chassis 2,
        // the one behind port 3 in chassis 3. The last argument asks for a remote chassis, and
        // null means that no far module has been plugged in.
        element *c = GetChassisAtIndex(poller_tree, static_cast<int32_t>(chassis), 1);
        if (!c)
            return nullptr;
        location loc;
        calc_element_loc(&loc, c, ELEMENT_SLOT, T1E1_SLOT, 1);
        return GetElementAt(poller_tree, &loc);
    }

    element *port_of(element *slot, int32_t n)
    {
        location loc;
        // The remote mark is taken from the slot, so the lookup works for a local slot and for a
        // far one.
        calc_element_loc(&loc, slot, ELEMENT_PORT, n, slot->loc.remote);
        return GetElementAt(poller_tree, &loc);
    }

    void passes(int n)
    {
        for (int i = 0; i < n; i++)
            poll_system();
    }

    // The remote chassis go with their far modules, before the tree does.
    void TearDown() override
    {
        // After a failed start() the model or the tree may not exist, and then there are no far
        // modules to remove.
        if (m && poller_tree && poller_tree->root) {
            // A probe that gets no answer leaves the remote as it is, so leftover refusals would
            // keep the far module plugged in through the passes below.
            m->probe_nacks = 0;
            m->trunk(2, false);
            m->trunk(3, false);
            passes(2);
        }
        // The model goes with the kit. Clearing the pointer makes a second call, as after a test
        // that tears down in its own loop, skip the trunk steps.
        m = nullptr;
        T1e1::TearDown();
    }
};

TEST_F(T1e1Remote, ASingleCpeOnTrunk2ShowsAsARemoteSlotUntilBothTrunksGoDown)
{
    testlog::clear();
    start(R"(, "mode": 1, "far2": 1)");
    passes(2);
    element *r = remote_slot(2);
    ASSERT_NE(r, nullptr) << "the CPE in chassis 2";
    EXPECT_EQ(r->remote_parent, port(2));
    EXPECT_TRUE(port(2)->flags & ELEM_REMOTE_PEER);
    EXPECT_EQ(r->bits ? r->bits->table : nullptr, vx520_t1e1qz_single_bits);
    EXPECT_TRUE(testlog::contains("plugging in CPE A"));
    EXPECT_EQ(remote_slot(3), nullptr);
    element *rp2 = port_of(r, 2);
    ASSERT_NE(rp2, nullptr);
    // The link must hold in both directions, from the far port to the local trunk port and back;
    // both ends are needed before the unplugging below can show that it is cleared.
    EXPECT_EQ(rp2->remote_link, port(2));
    EXPECT_EQ(port(2)->remote_link, rp2);
    int32_t type = 0;
    EXPECT_EQ(to_slot(r)->slot_ops->getOperationType(r, &type, GET_OP_OPER), 0);
    EXPECT_EQ(type, 14) << "a customer-premises module";

    // The CPE's controls go to the CO, which passes them on.
    element *rp1 = port_of(r, 1);
    ASSERT_NE(rp1, nullptr);
    EXPECT_EQ(ops(rp1)->setTermination(rp1, 3, SET_OP_COMMIT), 0);
    generic_reg_flush(r);
    // far[0] is the module behind trunk 2. Its termination bit for port 1 is the same 0x08 as on a
    // local module but sits in register 227 instead of 209, since a single CPE has a field table
    // of its own.
    EXPECT_EQ(m->far[0].regs->bytes[227] & 0x08, 0x08);

    m->trunk(2, false);
    m->trunk(3, false);
    // Only the events of the loss are to be counted, not those of the plug-in.
    cookie = ringtest::current();
    passes(2);
    EXPECT_EQ(remote_slot(2), nullptr);
    EXPECT_FALSE(port(2)->flags & ELEM_REMOTE_PEER);
    EXPECT_EQ(port(2)->remote_link, nullptr);
    EXPECT_EQ(events("Last gasp"), 0) << "no power fail";
}

TEST_F(T1e1Remote, TheCpesLastGaspIsOneTrap)
{
    start(R"(, "mode": 1, "far2": 1)");
    passes(2);
    ASSERT_NE(remote_slot(2), nullptr);
    // The previous test loses its CPE with the power fail bit clear and expects no trap; here the
    // bit is set as well, and the two passes together must give exactly one.
    m->trunk(2, false);
    m->set_bit(207, 2, true);  // the CPE behind trunk 2 lost its power
    cookie = ringtest::current();
    passes(2);
    EXPECT_EQ(remote_slot(2), nullptr);
    EXPECT_EQ(events("Last gasp"), 1);
}

TEST_F(T1e1Remote, TwoCosFacingEachOtherMakeNoRemote)
{
    testlog::clear();
    // far2 tells what stands at the other end of trunk 2: 1 is a CPE, 2 another CO. Two COs cannot
    // manage each other, so the driver logs the link and plugs in no slot.
    start(R"(, "mode": 1, "far2": 2)");
    passes(2);
    EXPECT_EQ(remote_slot(2), nullptr);
    EXPECT_TRUE(testlog::contains("(1.4.2): CO-CO link, reconfigure remote(s)\n"));
}

TEST_F(T1e1Remote, DualRemotesTakeOneChassisEach)
{
    start(R"(, "mode": 1, "dual": 1, "far2": 1, "far2_dual": 1, "far3": 1, "far3_dual": 1)");
    passes(2);
    element *a = remote_slot(2), *b = remote_slot(3);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->remote_parent, port(2));
    EXPECT_EQ(b->remote_parent, port(3));
    // The offset moves the CPE of port 3 one chassis on from that of port 2, so that the two far
    // modules, both in slot 4, do not collide.
    EXPECT_EQ(port(3)->remote_chassis_offset, 1);
    EXPECT_EQ(a->bits->table, vx520_t1e1qz_cpe_a_bits);
    EXPECT_EQ(b->bits->table, vx520_t1e1qz_cpe_b_bits);

    // Ports 3 and 4 of CPE A are out of use.
    element *a3 = port_of(a, 3), *a2 = port_of(a, 2);
    ASSERT_NE(a3, nullptr);
    // The operation works the answer out anew, while is_manageable below returns the value kept
    // since plug-in. Both have to say no, because the setters go by the kept one.
    EXPECT_EQ(a3->ops->get_manageable(a3), 0);
    EXPECT_EQ(a2->ops->get_manageable(a2), 1);
    EXPECT_FALSE(is_manageable(a3)) << "as cached at its plug-in";
    EXPECT_EQ(ops(a3)->setLoopback(a3, 3, SET_OP_CHECK), CSL_REFUSED);
    int32_t v = 0;
    EXPECT_EQ(ops(a3)->getOperational(a3, &v), 0);
    EXPECT_EQ(v, 1);
}

// A stand-in for the interlock rule: records whom it was asked about.
std::vector<element *> rule_calls;
int rule_refusal = 0;
int recording_rule(element *e, csldb *, csl_entry *, int)
{
    rule_calls.push_back(e);
    // The element is recorded first, so a size of 1 means the first call. Only that call gets the
    // chosen answer; a refusal in the result can therefore only come from the side that was asked
    // first.
    return rule_calls.size() == 1 ? rule_refusal : 0;
}

TEST_F(T1e1Remote, TheInterlockRunsFirstOnTheOtherSide)
{
    start(R"(, "mode": 1, "dual": 1, "far2": 1, "far2_dual": 1, "far3": 1, "far3_dual": 1)");
    passes(2);
    element *a = remote_slot(2), *b = remote_slot(3);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    element *b1 = port_of(b, 1), *b2 = port_of(b, 2), *a1 = port_of(a, 1);
    ASSERT_NE(b1, nullptr);
    // The other side is asked through its port 1 whichever port is being changed: a change on the
    // CO's port 4 asks CPE B's port 1 and then port 4, and one on CPE B's port 2 asks the CO's
    // port 1 and then itself. When the first answer is not 0, the changed port is not asked at
    // all.
    struct {
        const char *name;
        element *port;
        int refusal;
        std::vector<element *> calls;
        int rc;
    } cases[] = {
        {"a CO port: CPE B first", port(4), 0, {b1, port(4)}, 0},
        {"a CPE A port: CPE B first", a1, 0, {b1, a1}, 0},
        {"a CPE B port: the CO first", b2, 0, {port(1), b2}, 0},
        {"the other side's refusal stands", port(1), CSL_REFUSED, {b1}, CSL_REFUSED},
        {"and so does its not-handled", port(1), CSL_NOT_HANDLED, {b1}, CSL_NOT_HANDLED},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // The rule tells the first call by the size of this list, so entries left from the row
        // before would suppress the refusal.
        rule_calls.clear();
        rule_refusal = k.refusal;
        EXPECT_EQ(vx520_t1e1qz_chain_csl_adjust(k.port, nullptr, nullptr, SET_OP_CHECK, recording_rule), k.rc);
        EXPECT_EQ(rule_calls, k.calls);
    }
}

TEST_F(T1e1Remote, TheInterlockRunsOnceWithOneRemote)
{
    start(R"(, "mode": 1, "far2": 1)");
    passes(2);
    rule_calls.clear();
    rule_refusal = CSL_REFUSED;
    EXPECT_EQ(vx520_t1e1qz_chain_csl_adjust(port(1), nullptr, nullptr, SET_OP_CHECK, recording_rule), CSL_REFUSED);
    // With one remote there is no second side to consult, so the changed port is asked directly
    // and its own refusal is returned.
    EXPECT_EQ(rule_calls, std::vector<element *>{port(1)});
}

TEST_F(T1e1Remote, TheRedundantModeCarriesOneRemote)
{
    // Both trunks have a CPE in redundant mode at the far end. They count as two paths to one
    // remote, so only port 2 gets a slot and the remote flag.
    start(R"(, "mode": 2, "far2": 1, "far2_mode": 2, "far3": 1, "far3_mode": 2)");
    passes(2);
    EXPECT_NE(remote_slot(2), nullptr);
    EXPECT_EQ(remote_slot(3), nullptr);
    EXPECT_FALSE(port(3)->flags & ELEM_REMOTE_PEER);
}

TEST_F(T1e1Remote, ANackedFarReadChangesNothing)
{
    testlog::clear();
    start(R"(, "mode": 1, "far2": 1)");
    passes(2);
    // The flag has to be set beforehand, or keeping it through the failed probe would prove
    // nothing.
    ASSERT_TRUE(port(2)->flags & ELEM_REMOTE_PEER);
    // Enough refusals to last the whole pass. A failed probe means neither present nor absent, so
    // the far module must stay plugged in.
    m->probe_nacks = 1000;
    passes(1);
    EXPECT_TRUE(port(2)->flags & ELEM_REMOTE_PEER);
    EXPECT_TRUE(testlog::contains("ck_cpe_rm(1.4): failed i2c read\n"));
    m->probe_nacks = 0;
}

TEST_F(T1e1Remote, ARemoteBehindAnUnmanagedCoIsNotManageable)
{
    start(R"(, "mode": 1, "far2": 1)");
    passes(2);
    element *r = remote_slot(2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(vx520_t1e1qz_get_manageable(r), 1);
    m->set_bit(199, 0, false);  // the CO's management switch off
    // Only the CO's image is read again. The remote's own registers have not changed, so its new
    // answer can come only from the CO it is reached through.
    generic_reg_read(s);
    EXPECT_EQ(vx520_t1e1qz_get_manageable(r), 0);
}

TEST_F(T1e1Remote, RoutesFollowTheSideAndTheKind)
{
    start(R"(, "mode": 1, "dual": 1, "far2": 1, "far2_dual": 1, "far3": 1, "far3_dual": 1)");
    passes(2);
    element *b = remote_slot(3);
    ASSERT_NE(b, nullptr);
    // The top digit of the connection number is its kind. Kind 4 carries a port index counted from
    // 0, so 0x4001 is port 2 and 0x4002 port 3. The selectors of CPE B all have 0xC0 set, while
    // the local ones have neither of those bits.
    struct {
        const char *name;
        element *e;
        uint32_t con;
        std::vector<uint8_t> route;
    } cases[] = {
        {"local port 2's cage", s, 0x4001, {0x01, 0x00}},
        {"local port 3's cage", s, 0x4002, {0x01, 0x08}},
        {"local registers", s, 0x0003, {0x01, 0x00}},
        {"CPE B's registers", b, 0x0003, {0x01, 0xE0}},
        {"CPE B's EEPROM", b, 0x2000, {0x01, 0xD8}},
        {"CPE B's port 2 cage", b, 0x4001, {0x01, 0xC0}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        con_fini();
        // Cleared after con_fini, so that anything written while ending the earlier connection is
        // not taken for this open's route.
        sim_log_clear();
        EXPECT_EQ(vx520_t1e1qz_con_open(k.e, k.con), 0);
        std::vector<std::vector<uint8_t>> writes = route_writes();
        ASSERT_FALSE(writes.empty());
        // The last write decides where the device points, so earlier ones are allowed.
        EXPECT_EQ(writes.back(), k.route);
        sim_log_clear();
        EXPECT_EQ(vx520_t1e1qz_con_close(k.e, k.con), 0);
        writes = route_writes();
        ASSERT_FALSE(writes.empty());
        // Closing must send the single byte 0. A route left behind would stay in force for
        // whatever accesses the module next.
        EXPECT_EQ(writes.back(), (std::vector<uint8_t>{0x00}));
    }
    // Was: the flash window's close wrote the route byte only, and the
    // window stayed on 0x58, which every module's shares.
    con_fini();
    EXPECT_EQ(vx520_t1e1qz_con_open(s, T1E1_CON_FLASH), 0);
    EXPECT_EQ(m->read_reg(0), 0x41);
    EXPECT_EQ(vx520_t1e1qz_con_close(s, T1E1_CON_FLASH), 0);
    EXPECT_EQ(m->read_reg(0), 0);
    // Both trunks down: the far module cannot be reached.
    m->trunk(2, false);
    m->trunk(3, false);
    // The image is refreshed by hand because a poll pass would unplug CPE B, and b must still
    // exist for the open to fail on it.
    generic_reg_read(s);
    testlog::clear();
    EXPECT_EQ(vx520_t1e1qz_con_open(b, 0x0003), -1);
    EXPECT_TRUE(testlog::contains("(1.4/3.4): failing con_open - no trunk to remote\n") ||
                testlog::contains("failing con_open - no trunk to remote"));
}

TEST_F(T1e1Remote, ConfigurationErrorsAreLoggedEveryPass)
{
    // t2 and t3 are what trunks 2 and 3 report about their far ends. The correct pairing is 1 on
    // trunk 2 and 2 on trunk 3; the same two swapped mean crossed trunks, and 3 on both means back
    // to back.
    struct {
        const char *name;
        std::string params;
        uint8_t t2, t3;
        const char *line;
    } cases[] = {
        {"a CPE in repeater mode", R"(, "mode": 0, "cpe": 1)", 0, 0,
         "Repeater(1.4): CO/CPE dipswitch must be in the CO position\n"},
        {"crossed trunks", R"(, "mode": 1, "dual": 1)", 2, 1, "Dual remote error(1.4): connect ports 2<->2, 3<->3\n"},
        {"back to back", R"(, "mode": 1, "dual": 1)", 3, 3, "Dual remote error(1.4): CO-CPE back-to-back\n"},
        {"a correct topology", R"(, "mode": 1, "dual": 1)", 1, 2, nullptr},
        {"dual remotes when redundant", R"(, "mode": 2, "dual": 1)", 0, 0,
         "Dual remote error(1.4): not allowed in Redundant mode\n"},
        {"undefined mode", R"(, "mode": 3)", 0, 0, "Mode setting undefined (1.4)\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        start(k.params, false);
        // The report sits in bits 2 and 3, so crossed trunks put 2 << 2 = 8 in register 202 and 1
        // << 2 = 4 in 204. The rest of both registers is set to 0.
        m->set_reg(202, static_cast<uint8_t>(k.t2 << 2));
        m->set_reg(204, static_cast<uint8_t>(k.t3 << 2));
        // start() has already polled and may have logged the same line, so the count begins here
        // and two passes must give exactly two lines.
        testlog::clear();
        passes(2);
        if (k.line) {
            EXPECT_EQ(testlog::count(k.line), 2) << "once a pass";
        } else {
            EXPECT_FALSE(testlog::contains("Dual remote error"));
        }
        // Each row needs a kit with its own mode, so the current one is taken down before the next
        // start().
        TearDown();
    }
}

// Nothing on the port's path reaches the SFP: the module keeps its copy.
TEST_F(T1e1, AQuirkReadsNothingWhereNoPathReachesTheSfp)
{
    start();
    expect_quirks_reach_nothing(port(2));
}

}  // namespace
