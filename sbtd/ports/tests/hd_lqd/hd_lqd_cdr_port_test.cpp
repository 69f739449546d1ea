// The XFP and clock-recovery carrier ports' protocol selection, the
// VSC8228 programming through the card's CDR window, its set-up and debug
// register access, against the kit's card model with the VSC8228 model.
// The ports sit on a generic SFP carrier card (its bit table has the
// protocol and timer fields) and take the drivers under test.
#include "sbtd/ports/hd_lqd_sfp_cdr_port.h"
#include "sbtd/ports/hd_lqd_xfp_port.h"

#include "sbtd/core/bits.h"
#include "sbtd/csl/csl.h"
#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "simhw/modules/hd_lqd_proxy.h"
#include "simhw/modules/vsc8228.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the protocol, set-up and register functions of the XFP and CDR port drivers on a simulated
// card, and checks them against the card's bit fields, the CDR model's recorded writes and the
// transfer log. The fixture starts the daemon and polls once so that the ports exist, then puts
// the drivers under test on ports 2 and 7. A CDR protocol commit programs the chip and afterwards
// PORT_PROTOCOL and PORT_TIMER_CTRL, from which the getter works the protocol back out. Records
// accumulate, so tests clear them before the step they measure.
constexpr int32_t CDR_PORT = 7;   // CDR channel 6
constexpr int32_t XFP_PORT = 2;
constexpr uint8_t CDR_CHANNEL = CDR_PORT - 1;

class HdLqdCdrPort : public KitTest {
protected:
    // A generic SFP carrier card in slot 1 with the VSC8228 window.
    void SetUp() override
    {
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
                      "management_slot": 3,
                      "slots": [{"slot": 1, "board_id": 449, "revision": 1,
                                 "model": {"name": "hd_lqd_sfp_card", "cdr": 1}},
                                {"slot": 3, "board_id": 457}]})");
        // A fatal assertion inside build_kit() returns only from that function, so SetUp has to
        // stop here itself.
        if (HasFatalFailure())
            return;
        start_daemon();
        poll_system();
        cdr = sim_hd_lqd_card_cdr(1);
        ASSERT_NE(cdr, nullptr);
        ASSERT_NE(port(CDR_PORT), nullptr);
        use_driver(port(CDR_PORT), &hd_lqd_sfp_cdr_port_driver);
        use_driver(port(XFP_PORT), &hd_lqd_xfp_port_driver);
        // One call against a busy CDR logs 1000 transfers at a single register, so the log needs
        // room for far more than that.
        sim_log_limit(20000);
    }

    // The index is 101000 plus the port number: 101007 is port 7 of slot 1, shown as 1.1.7 in the
    // log messages.
    element *port(int32_t n)
    {
        location loc;
        loc_from_ifindex(&loc, static_cast<uint32_t>(101000 + n));
        return GetPortAt(poller_tree, &loc);
    }

    // The port holds its port and element operations in pointers of their own, so all three are
    // changed together; otherwise calls would still reach the old driver.
    static void use_driver(element *p, const port_driver *d)
    {
        to_port(p)->driver = d;
        to_port(p)->port_ops = d->port_ops;
        p->ops = d->elem_ops;
    }

    // The card's (PORT_PROTOCOL, PORT_TIMER_CTRL) of a port.
    std::pair<uint32_t, uint32_t> fields(int32_t n)
    {
        // Starts at 99, a value no test expects, so a failed bitGet cannot look like a real field.
        uint32_t protocol = 99, timer = 99;
        EXPECT_EQ(bitGet(slot_at(1), PORT_PROTOCOL, n, &protocol, GET_OP_OPER), 0);
        EXPECT_EQ(bitGet(slot_at(1), PORT_TIMER_CTRL, n, &timer, GET_OP_OPER), 0);
        return {protocol, timer};
    }

    // Writes the fields past the drivers, to create combinations no protocol uses. Being a
    // separate function with fatal assertions, it returns void and is called inside
    // ASSERT_NO_FATAL_FAILURE.
    void set_fields(int32_t n, uint32_t protocol, uint32_t timer)
    {
        ASSERT_EQ(bitSet(slot_at(1), PORT_PROTOCOL, n, protocol, SET_OP_COMMIT), 0);
        ASSERT_EQ(bitSet(slot_at(1), PORT_TIMER_CTRL, n, timer, SET_OP_COMMIT), 0);
    }

    // Card FPGA transfers of the log at one register: 'R' or 'W' with bytes.
    std::vector<std::pair<char, std::vector<uint8_t>>> card_log(int32_t reg)
    {
        // In the card's CDR window, 100 takes the register address, 102 the command, 103 returns
        // the data and 104 is polled while the master is busy.
        std::vector<std::pair<char, std::vector<uint8_t>>> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && e.dev == 0x60 && e.offset == reg)
                out.push_back({(e.flags & I2C_F_WRITE) ? 'W' : 'R', e.bytes});
        return out;
    }

    std::vector<sim_vsc8228::write_rec> writes(void) const { return cdr->writes; }

    sim_vsc8228 *cdr = nullptr;
};

// Order matters: the same writes in another sequence do not match. Sizes are compared first
// because the loop indexes both lists.
bool same_writes(const std::vector<sim_vsc8228::write_rec> &got, const std::vector<sim_vsc8228::write_rec> &want)
{
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); i++)
        if (got[i].channel != want[i].channel || got[i].reg != want[i].reg || got[i].value != want[i].value)
            return false;
    return true;
}

TEST_F(HdLqdCdrPort, ProtocolsOutsideTheTablesAreRefusedAtEverySetOp)
{
    const int ops[] = {SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_CACHE, SET_OP_COMMIT};
    sim_log_clear();
    for (int op : ops) {
        SCOPED_TRACE(op);
        // 44 is a protocol the CDR knows, but not one of these ports.
        EXPECT_EQ(hd_lqd_cdr_port_set_protocol(port(CDR_PORT), 44, op), CSL_REFUSED);
        EXPECT_EQ(hd_lqd_xfp_port_set_protocol(port(XFP_PORT), 37, op), CSL_REFUSED);
    }
    // Checks touch nothing.
    EXPECT_EQ(hd_lqd_xfp_port_set_protocol(port(XFP_PORT), 50, SET_OP_CHECK), 0);
    EXPECT_EQ(hd_lqd_cdr_port_set_protocol(port(CDR_PORT), 55, SET_OP_CHECK), 0);
    // The log was cleared before the loop, so this covers the refused calls as well as the two
    // accepted checks.
    EXPECT_TRUE(sim_log().empty());
    EXPECT_TRUE(writes().empty());
}

TEST_F(HdLqdCdrPort, TheXfpRateFollowsTheCardField)
{
    element *p = port(XFP_PORT);
    int32_t value = 0;
    EXPECT_EQ(hd_lqd_xfp_port_get_protocol(p, &value, GET_OP_DEFAULT), 0);
    EXPECT_EQ(value, 39);
    ASSERT_EQ(hd_lqd_xfp_port_set_protocol(p, 50, SET_OP_COMMIT), 0);
    // Protocol 50 is kept as field value 1; the getter maps it back below.
    EXPECT_EQ(fields(XFP_PORT).first, 1u);
    EXPECT_EQ(hd_lqd_xfp_port_get_protocol(p, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 50);
    ASSERT_EQ(hd_lqd_xfp_port_set_protocol(p, 39, SET_OP_COMMIT), 0);
    EXPECT_EQ(hd_lqd_xfp_port_get_protocol(p, &value, GET_OP_ADMIN), 0);
    EXPECT_EQ(value, 39);
    // A field value without a protocol.
    ASSERT_NO_FATAL_FAILURE(set_fields(XFP_PORT, 2, 0));
    EXPECT_EQ(hd_lqd_xfp_port_get_protocol(p, &value, GET_OP_OPER), -1);
}

TEST_F(HdLqdCdrPort, ACommitProgramsTheCdrThenTheCardFields)
{
    element *p = port(CDR_PORT);
    ASSERT_EQ(hd_lqd_cdr_port_set_protocol(p, 55, SET_OP_COMMIT), 0);
    // Port 7 is channel 6, and all six writes go there in this fixed order.
    EXPECT_TRUE(same_writes(writes(), {{CDR_CHANNEL, 0x17, 0xF8},
                                       {CDR_CHANNEL, 0x1F, 0x40},
                                       {CDR_CHANNEL, 0x20, 0x40},
                                       {CDR_CHANNEL, 0x23, 0xE0},
                                       {CDR_CHANNEL, 0x24, 0xE0},
                                       {CDR_CHANNEL, 0x25, 0xE0}}));
    // Protocol 55 is stored as the pair (0, 1), and protocol 2 further down as (3, 0).
    EXPECT_EQ(fields(CDR_PORT), std::make_pair(0u, 1u));
    int32_t value = 0;
    EXPECT_EQ(hd_lqd_cdr_port_get_protocol(p, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 55);

    cdr->writes.clear();
    ASSERT_EQ(hd_lqd_cdr_port_set_protocol(p, 2, SET_OP_COMMIT), 0);
    ASSERT_EQ(writes().size(), 6u);
    EXPECT_EQ(writes()[0].value, 0x28);
    EXPECT_EQ(fields(CDR_PORT), std::make_pair(3u, 0u));
    EXPECT_EQ(hd_lqd_cdr_port_get_protocol(p, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 2);

    // Below COMMIT nothing happens; the default needs no hardware.
    cdr->writes.clear();
    EXPECT_EQ(hd_lqd_cdr_port_set_protocol(p, 53, SET_OP_CACHE), 0);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(hd_lqd_cdr_port_get_protocol(p, &value, GET_OP_DEFAULT), 0);
    EXPECT_EQ(value, 53);
    // 3 is the protocol field of protocol 2 and 1 the timer field of protocol 55. Each occurs in a
    // valid pair but the two together match no protocol, so the getter fails.
    ASSERT_NO_FATAL_FAILURE(set_fields(CDR_PORT, 3, 1));
    EXPECT_EQ(hd_lqd_cdr_port_get_protocol(p, &value, GET_OP_OPER), -1);
}

TEST_F(HdLqdCdrPort, AStuckCdrMasterLeavesTheCardFieldsAlone)
{
    element *p = port(CDR_PORT);
    // Puts the fields at (0, 1) first. Had the failing commit to protocol 2 gone on to the card,
    // they would read (3, 0) at the end.
    ASSERT_EQ(hd_lqd_cdr_port_set_protocol(p, 55, SET_OP_COMMIT), 0);
    cdr->writes.clear();
    cdr->stuck_busy = true;
    sim_log_clear();
    testlog::clear();
    EXPECT_EQ(hd_lqd_cdr_port_set_protocol(p, 2, SET_OP_COMMIT), -1);
    // The driver polls the busy register 1000 times before it gives up, and issues no command at
    // 102.
    EXPECT_EQ(card_log(104).size(), 1000u);
    EXPECT_TRUE(card_log(102).empty());
    EXPECT_EQ(testlog::count("Error CDR i2c access is busy (at 1.1)"), 1);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(fields(CDR_PORT), std::make_pair(0u, 1u));
}

TEST_F(HdLqdCdrPort, SetUpWritesTheRateWindowAndReadsTheChip)
{
    sim_log_clear();
    ASSERT_EQ(hd_lqd_sfp_cdr_port_hardware_setup(port(CDR_PORT)), 0);
    EXPECT_TRUE(same_writes(writes(), {{CDR_CHANNEL, 0x1D, 0xC0}, {CDR_CHANNEL, 0x1E, 0xC0}}));
    // The read: register 0x08, then the read command for channel 6, one
    // flush each, and the byte from 103.
    const auto addr = card_log(100), cmd = card_log(102), data = card_log(103);
    ASSERT_FALSE(addr.empty());
    ASSERT_FALSE(cmd.empty());
    // The two set-up writes use registers 100 and 102 too, so the read's address and command are
    // the last entries there.
    EXPECT_EQ(addr.back().second, std::vector<uint8_t>{0x08});
    // 0x86 is 0x80 for a read plus channel 6.
    EXPECT_EQ(cmd.back().second, std::vector<uint8_t>{0x86});
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].first, 'R');

    cdr->stuck_busy = true;
    EXPECT_EQ(hd_lqd_sfp_cdr_port_hardware_setup(port(CDR_PORT)), -1);
}

TEST_F(HdLqdCdrPort, DebugRegisterRequestsStayInsideTheChip)
{
    element *p = port(CDR_PORT);
    // 126 and 127 are the chip's last two registers; different values show which one was read.
    cdr->regs[CDR_CHANNEL][126] = 0x11;
    cdr->regs[CDR_CHANNEL][127] = 0x22;
    testlog::clear();
    // Asks for four registers from 126. The first two are logged, then 128 (0x80) is out of range
    // and the call returns -1, so a dump that fails may already have printed values.
    reg_request dump = {4, 126, 4, 0, 1};
    EXPECT_EQ(hd_lqd_cdr_port_get_reg(p, &dump), -1);
    EXPECT_EQ(testlog::count("Reg:7e, Data:11"), 1);
    EXPECT_EQ(testlog::count("Reg:7f, Data:22"), 1);
    EXPECT_EQ(testlog::count("Address:80 is out of vsc8228 range"), 1);

    // The third number is the count for a dump and the value for a write. An empty dump from 200
    // succeeds because no address is reached. The write of 0x1AB keeps only the low byte, 0xAB. An
    // unknown type logs a message yet returns 0.
    struct {
        const char *name;
        reg_request r;
        bool set;
        int rc;
        const char *text;
    } const cases[] = {
        {"dump from 200", {4, 200, 1, 0, 1}, false, -1, "Address:c8 is out of vsc8228 range"},
        {"empty dump", {4, 200, 0, 0, 1}, false, 0, nullptr},
        {"write 0x80", {4, 0x80, 5, 0, 1}, true, -1, "Address:80 is out of vsc8228 range"},
        {"write 0x10", {4, 0x10, 0x1AB, 0, 1}, true, 0, "Writing ab to Reg:10 in Loc:1.1.7 OK"},
        {"unknown type get", {7, 0, 1, 0, 1}, false, 0, "Can't find the requested register in Loc:1.1.7"},
        {"unknown type set", {7, 0, 1, 0, 1}, true, 0, "Can't find the requested register in Loc:1.1.7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reg_request r = c.r;
        cdr->writes.clear();
        sim_log_clear();
        testlog::clear();
        EXPECT_EQ(c.set ? hd_lqd_cdr_port_set_reg(p, &r) : hd_lqd_cdr_port_get_reg(p, &r), c.rc);
        if (c.text) {
            EXPECT_EQ(testlog::count(c.text), 1);
        }
        if (c.rc != 0 || !c.set) {
            EXPECT_TRUE(writes().empty());
        }
        // A request that is out of range or of unknown type must be turned away before a command
        // reaches the CDR window.
        if (c.rc != 0 || c.r.bank != 4) {
            EXPECT_TRUE(card_log(102).empty());
        }
    }
    EXPECT_EQ(cdr->regs[CDR_CHANNEL][0x10], 0xAB);

    cdr->stuck_busy = true;
    reg_request w = {4, 0x10, 0x01, 0, 1};
    testlog::clear();
    EXPECT_EQ(hd_lqd_cdr_port_set_reg(p, &w), -1);
    EXPECT_EQ(testlog::count("Writing 1 to Reg:10 in Loc:1.1.7 Failed"), 1);
}

TEST_F(HdLqdCdrPort, CapabilitiesListTheTableRows)
{
    struct {
        const char *name;
        int32_t port;
        // Protocols are numbered from the top bit of the first byte. For the XFP, 0x01 in byte 4
        // is 4 * 8 + 7 = 39 and 0x20 in byte 6 is 6 * 8 + 2 = 50. For the CDR, 0x20 in byte 0 is
        // 2, and 0x05 in byte 6 is 53 and 55.
        std::vector<uint8_t> want;
    } const cases[] = {
        {"XFP", XFP_PORT, {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00}},
        {"CDR", CDR_PORT, {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MIB_OctetString *caps = MIB_Array_malloc(10);
        element *p = port(c.port);
        // Called through port_ops, so this also checks that each driver's table carries the right
        // function.
        ASSERT_EQ(to_port(p)->port_ops->getProtoCapabilities(p, caps, GET_OP_OPER), 0);
        EXPECT_EQ(std::vector<uint8_t>(caps->data, caps->data + caps->cur_len), c.want);
        free(caps);
    }
}

}  // namespace
