// The SAS carrier ports against the SAS card model and its CDR chips (a 622
// card in slot 1 of the kit's cross-connect chassis): the CDR access
// sequence and status wait, the line settings and their meta-MIB
// variables, enable as swing, plug-in read-backs and register debugging.
#include "sbtd/ports/hd_lqd_telecom_port.h"

#include "sbtd/core/driver_records.h"
#include "sbtd/csl/metamib.h"
#include "simhw/modules/hd_lqd_sfp_slot.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t SAS_CARD = 0x60;

// Holds one port's pmem registers 5, 6 and 7 as they stood right after the poll that brought the
// port in. They are captured because the tests overwrite them later.
struct sas_plugged {
    int32_t swing, eq, de_emphasis;
};

// Fixture for the SAS port tests. A test calls start() itself, because start() presets CDR
// registers between building the simulated chassis and starting the daemon. Plug-in then reads
// those presets, and start() saves the result in plugged. From there a test calls the driver
// functions directly and compares three views: the return code, the port's pmem, and the chip
// bytes in cdrs->regs. The first index of regs is the chip select minus one, so regs[0] is the Rx
// chip and regs[1] the Tx chip of ports 1 to 4.
class HdLqdSasPort : public KitTest {
protected:
    void start(void)
    {
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
                      "management_slot": 3,
                      "slots": [{"slot": 1, "board_id": 622}, {"slot": 3, "board_id": 457}]})");
        // A fatal assertion inside build_kit() leaves only that function, so start() has to look
        // for it before it uses the card.
        if (HasFatalFailure())
            return;
        card = sim_hd_lqd_card_of_slot(1);
        ASSERT_NE(card, nullptr);
        cdrs = card->cdrs.get();
        ASSERT_NE(cdrs, nullptr);
        // Port 1 before set-up: swing 2, de-emphasis 3, equalization level 7;
        // port 2's equalization code 0 has no level.
        cdrs->regs[1][6] = (3 << 5) | (2 << 2);
        // The byte carries two ports: the low nibble 9 is port 1's code and the high nibble 0 is
        // port 2's. Codes 8 to 15 stand for level 16 minus code, so 9 reads back as level 7.
        cdrs->regs[0][4] = 0x09;
        start_daemon();
        poll_system();  // the ports come in on the pass after their card
        for (int32_t n : {1, 2}) {
            element *p = port(n);
            ASSERT_NE(p, nullptr);
            plugged[n] = {static_cast<int32_t>(getReg(p->pmem, 5)), static_cast<int32_t>(getReg(p->pmem, 6)),
                          static_cast<int32_t>(getReg(p->pmem, 7))};
        }
        publish_copy();
    }

    void TearDown() override
    {
        // Gives up the fixture's share of the card before the kit is taken down. cdrs points into
        // that card, so it must not be used after this.
        card.reset();
        KitTest::TearDown();
    }

    // Finds port n of slot 1 in the live tree: port 6 has ifindex 101006. The result can be null,
    // so callers test it first.
    element *port(int32_t n)
    {
        location loc;
        loc_from_ifindex(&loc, static_cast<uint32_t>(101000 + n));
        return GetPortAt(poller_tree, &loc);
    }

    static metamib_arg word(uint32_t v)
    {
        metamib_arg a;
        a.word = v;
        return a;
    }

    std::shared_ptr<sim_hd_lqd_card_fpga> card;
    sim_hd_lqd_sas_cdrs *cdrs = nullptr;
    // Indexed by port number, which leaves entry 0 unused.
    sas_plugged plugged[3] = {};
};

// (offset, byte) of the writes to the card's window and the offsets read.
std::vector<std::pair<int32_t, int>> sas_window_traffic(void)
{
    std::vector<std::pair<int32_t, int>> t;
    for (const sim_log_entry &e : sim_log()) {
        // Offsets below 100 are left out because the same device address also carries the card's
        // other registers. What remains is the CDR window, where the expected traffic below shows
        // 100 taking the register, 101 the data to write, 102 the command, 103 the data read and
        // 104 the status.
        if (e.kind != 'I' || e.dev != SAS_CARD || e.offset < 100 || e.len != 1)
            continue;
        // A read is recorded as -1, which no written byte can equal.
        t.emplace_back(e.offset, (e.flags & I2C_F_WRITE) ? e.bytes[0] : -1);
    }
    return t;
}

TEST_F(HdLqdSasPort, PortsAreSetUpAndPlugInReadsTheCdrs)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(to_port(p)->port_ops, &hd_lqd_sas_port_ops);
    EXPECT_TRUE(p->flags & ELEM_XP_MAPPING);
    EXPECT_EQ(plugged[1].swing, 2);
    // The preset byte is 0x68. Its top three bits are 3, which is swing 2 plus one, and bits 3-2
    // are 2, which is de-emphasis 3 minus one.
    EXPECT_EQ(plugged[1].de_emphasis, 3);
    EXPECT_EQ(plugged[1].eq, 7);
    EXPECT_EQ(plugged[2].eq, 0);  // no level: the store's, none
    EXPECT_TRUE(testlog::contains("1.1.2: read HW eq - the CDR holds no equalization level, keeping 0"));
    for (const testlog::Line &l : testlog::lines())
        if (l.text.find("read HW eq") != std::string::npos)
            EXPECT_EQ(l.level, LOG_DEBUG) << "a chip as it powered up is no fault: " << l.text;
    // The set-up of group 0 on both chips.
    EXPECT_EQ(cdrs->regs[0][1], 0x08);
    EXPECT_EQ(cdrs->regs[0][9], 0x80);
    EXPECT_EQ(cdrs->regs[1][2], 0x40);
    EXPECT_EQ(cdrs->regs[1][5], 0xEE);
    // The set-up has replaced the preset 0x68, yet pmem still showed swing 2 and de-emphasis 3.
    // The read-back therefore has to come before the set-up writes this register.
    EXPECT_EQ(cdrs->regs[1][6], 0x80);
}

TEST_F(HdLqdSasPort, DeEmphasisGoesThroughTheWindowToTheTxCdr)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(6);
    ASSERT_NE(p, nullptr);
    cdrs->regs[3][7] = 0xF3;
    sim_log_clear();
    // Port 6 is the second port of the second group of four, so its Tx chip is select 4 and its
    // register is 7. The change is a read followed by a write: command 0x84 reads chip 4 and 0x04
    // writes it. Only bits 3-2 may change, and value 3 is stored there as 2, turning 0xF3 into
    // 0xFB.
    ASSERT_EQ(hd_lqd_sas_set_de_emphasis(p, word(3), SET_OP_COMMIT), 0);
    EXPECT_EQ(cdrs->regs[3][7], 0xFB);
    EXPECT_EQ(sas_window_traffic(), (std::vector<std::pair<int32_t, int>>{
                                        {100, 7}, {102, 0x84}, {104, -1}, {104, -1}, {103, -1},
                                        {100, 7}, {101, 0xFB}, {102, 0x04}, {104, -1}, {104, -1}}));
    EXPECT_EQ(getReg(p->pmem, 7), 3u);
    EXPECT_EQ(hd_lqd_sas_set_de_emphasis(p, word(5), SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_EQ(hd_lqd_sas_set_de_emphasis(p, word(0), SET_OP_COMMIT), CSL_REFUSED);
}

TEST_F(HdLqdSasPort, EachPortFindsItsChipsRegistersAndNibble)
{
    ASSERT_NO_FATAL_FAILURE(start());
    struct {
        const char *name;
        int32_t port;
        // Each group of four ports has an Rx and a Tx chip, with selects counted from 1. Port 36
        // is in the ninth group, hence 17 and 18.
        uint32_t rx, tx;        // chip selects
        uint32_t eq_reg, tx_reg;
        uint8_t eq_mask;
    } const cases[] = {
        {"port 4", 4, 1, 2, 5, 9, 0xF0},
        {"port 5", 5, 3, 4, 4, 6, 0x0F},
        {"port 36", 36, 17, 18, 5, 9, 0xF0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        element *p = port(k.port);
        ASSERT_NE(p, nullptr);
        cdrs->regs[k.rx - 1][k.eq_reg] = 0x00;
        ASSERT_EQ(hd_lqd_sas_set_equalization(p, word(9), SET_OP_COMMIT), 0);
        // Level 9 is code 1. Masking 0x11 leaves it in this port's nibble and demands that the
        // neighbour's nibble is still 0.
        EXPECT_EQ(cdrs->regs[k.rx - 1][k.eq_reg], 0x11 & k.eq_mask);
        ASSERT_EQ(hd_lqd_sas_set_swing(p, 5), 0);
        // The swing sits in the top three bits as value plus one, so 5 is stored as 6.
        EXPECT_EQ(cdrs->regs[k.tx - 1][k.tx_reg] >> 5, 6);
    }
}

TEST_F(HdLqdSasPort, EqualizationLevelsAndConfig)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1);
    ASSERT_NE(p, nullptr);
    struct {
        uint32_t level;
        int set_op;
        int rc;
        // The low nibble expected after the step. Levels 9 to 15 are stored as level minus 8 and
        // levels 1 to 8 as 16 minus level. The last four rows leave the chip alone, so they repeat
        // the 15 written for level 1.
        uint8_t code;
    } const cases[] = {
        {8, SET_OP_COMMIT, 0, 8}, {9, SET_OP_COMMIT, 0, 1}, {15, SET_OP_COMMIT, 0, 7}, {1, SET_OP_COMMIT, 0, 15},
        {0, SET_OP_COMMIT, CSL_REFUSED, 15}, {16, SET_OP_COMMIT, CSL_REFUSED, 15}, {0, SET_OP_CHECK, 0, 15},
        {16, SET_OP_CACHE, 0, 15},
    };
    // The high nibble belongs to port 2. Starting it at 0xA shows that port 1's writes preserve
    // it.
    cdrs->regs[0][4] = 0xA0;
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "level " << k.level << " op " << k.set_op);
        EXPECT_EQ(hd_lqd_sas_set_equalization(p, word(k.level), k.set_op), k.rc);
        EXPECT_EQ(cdrs->regs[0][4], 0xA0 | k.code);
    }
    EXPECT_EQ(getReg(p->pmem, 6), 1u);

    cdrs->regs[0][2] = 0x15;
    // The mode lives in the top two bits: 3 is 01, 2 is 11 and 1 is 00. The other bits, 0x15, must
    // survive each change.
    for (auto [mode, bits] : {std::pair<uint32_t, uint8_t>{3, 0x40}, {2, 0xC0}, {1, 0x00}}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(hd_lqd_sas_set_eq_config(p, word(mode), SET_OP_COMMIT), 0);
        EXPECT_EQ(cdrs->regs[0][2], 0x15 | bits);
    }
    EXPECT_EQ(hd_lqd_sas_set_eq_config(p, word(4), SET_OP_SUPPORTED), CSL_REFUSED);

    // The poll publishes the mode, and nothing for 10.
    auto published = [&](uint32_t id) {
        // The value is copied out before the row is handed back, and -1 stands for a missing row.
        metamib_row *row = metamib_table_get_row(element_ifindex(p), id);
        int32_t v = row ? row->oper.d.i32 : -1;
        metamib_table_put_row(row);
        return v;
    };
    cdrs->regs[0][2] = 0x40;
    ASSERT_EQ(hd_lqd_sas_port_poll(p), 0);
    EXPECT_EQ(published(12), 3);
    EXPECT_EQ(published(13), 1);
    // The top bits 10 match no mode, so variable 12 keeps the 3 published by the poll before.
    cdrs->regs[0][2] = 0x80;
    ASSERT_EQ(hd_lqd_sas_port_poll(p), 0);
    EXPECT_EQ(published(12), 3);
}

TEST_F(HdLqdSasPort, EnableIsTheSwing)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(3);
    ASSERT_NE(p, nullptr);
    // Port 3 is the third port of its group, which puts its swing in register 8 of the first Tx
    // chip. A top field of 0 means disabled, so disabling turns 0x9F into 0x1F and leaves the low
    // five bits alone.
    uint8_t &tx = cdrs->regs[1][8];
    tx = 0x9F;
    ASSERT_EQ(hd_lqd_sas_port_set_enable(p, 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(tx, 0x1F);
    int32_t v = 0;
    EXPECT_EQ(hd_lqd_sas_port_get_enable(p, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    // Swing set while disabled is kept for the next enable.
    ASSERT_EQ(hd_lqd_sas_set_swing_var(p, word(3), SET_OP_COMMIT), 0);
    EXPECT_EQ(tx, 0x1F);
    ASSERT_EQ(hd_lqd_sas_port_set_enable(p, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(tx, 0x9F);  // field 4
    EXPECT_EQ(getReg(p->pmem, 5), 3u);
    // Swing 7 passes CHECK but is refused at COMMIT, and the lower-level setter answers -1 for 8.
    // None of these calls may touch the chip.
    EXPECT_EQ(hd_lqd_sas_set_swing_var(p, word(7), SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(hd_lqd_sas_set_swing_var(p, word(7), SET_OP_CHECK), 0);
    EXPECT_EQ(hd_lqd_sas_set_swing(p, 8), -1);
    EXPECT_EQ(tx, 0x9F);
    EXPECT_EQ(hd_lqd_sas_port_get_enable(p, &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(hd_lqd_sas_port_get_enable(p, &v, GET_OP_JUMPER), CSL_NO_VALUE);

    // An enable whose swing write fails.
    cdrs->never_done = true;
    EXPECT_EQ(hd_lqd_sas_port_set_enable(p, 3, SET_OP_COMMIT), -1);
    cdrs->never_done = false;
}

TEST_F(HdLqdSasPort, TheStatusWaitIsBoundedAndStopsAtErrors)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1);
    ASSERT_NE(p, nullptr);
    cdrs->never_done = true;
    int before = cdrs->status_reads;
    testlog::clear();
    uint8_t v = 0;
    EXPECT_EQ(hd_lqd_sas_port_read_cdr_reg(p, 2, 0, &v, 0), -1);
    // The exact count pins the limit of the wait: a chip that does not finish costs 10001 status
    // reads before the access fails.
    EXPECT_EQ(cdrs->status_reads - before, 10001);
    EXPECT_TRUE(testlog::contains("1.1.1: SAS CDR read reg:2 - invalid"));
    cdrs->never_done = false;

    // A chip select the card does not have: DID error at the first read.
    element *slot1 = slot_at(1);
    // Puts the select straight into the card's output registers, since the port functions work out
    // the select from the port. The flush sends it to the card.
    setReg(slot1->pout, 102, 19);
    generic_reg_flush(slot1);
    before = cdrs->status_reads;
    testlog::clear();
    // The wait ends at the first read that shows an error instead of using up its limit. Here the
    // mismatch shows in the log, while the return value is 0.
    EXPECT_EQ(hd_lqd_sas_wait_cdr(p, 8, 5), 0);
    EXPECT_EQ(cdrs->status_reads - before, 1);
    EXPECT_TRUE(testlog::contains("SAS CDR I2C Access reg:5 - DID error (expect=8,actual=2)"));

    struct {
        const char *name;
        bool i2c_error;
        int fail_status, fail_data;
        const char *text;
    } const faults[] = {
        {"plain I2C error", true, 0, 0, "SAS CDR I2C Access reg:3 - plain I2C error (expect=8,actual=4)"},
        {"status NACK", false, 1, 0, "SAS CDR I2C Access reg:3 - fail to read status"},
        {"data NACK", false, 0, 1, "SAS CDR read reg:3 - fail to read data from CDR register"},
    };
    for (const auto &k : faults) {
        SCOPED_TRACE(k.name);
        // All three faults are set in each round, so none is left over from the row before.
        cdrs->i2c_error = k.i2c_error;
        cdrs->fail_status_reads = k.fail_status;
        cdrs->fail_data_reads = k.fail_data;
        testlog::clear();
        EXPECT_EQ(hd_lqd_sas_port_read_cdr_reg(p, 3, 1, &v, 0), -1);
        EXPECT_TRUE(testlog::contains(k.text));
    }
    cdrs->i2c_error = false;
    testlog::clear();
    EXPECT_EQ(hd_lqd_sas_port_write_cdr_reg(p, 3, 2, 1), -1);
    EXPECT_TRUE(testlog::contains("Write CDR reg - Invalid cdr_pos:2 (aka: xp_num) should be 0 or 1"));
    EXPECT_EQ(hd_lqd_sas_port_read_cdr_reg(p, 3, 2, &v, 0), -1);
    EXPECT_TRUE(testlog::contains("Read CDR reg - Invalid cdr:2"));
}

TEST_F(HdLqdSasPort, RegisterDebugging)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1);
    ASSERT_NE(p, nullptr);
    cdrs->regs[0][12] = 0x5C;
    testlog::clear();
    // Reads three registers from 12 on. Register 14 is not there, which is logged in its place and
    // does not fail the request.
    reg_request r = {4, 12, 3, 0, 0};
    EXPECT_EQ(hd_lqd_sas_port_get_reg(p, &r), 0);
    EXPECT_TRUE(testlog::contains("===== Rx CDR M21030 ====="));
    EXPECT_TRUE(testlog::contains("Reg:c, Data:5c"));
    EXPECT_TRUE(testlog::contains("Reg:d, Data:"));
    EXPECT_TRUE(testlog::contains("Reg:e, doesn't exist"));
    r = {4, 253, 1, 0, 0};
    EXPECT_EQ(hd_lqd_sas_port_get_reg(p, &r), -1);
    EXPECT_TRUE(testlog::contains("Read CDR regs - CDR address:fd is out of range "));
    // The range check takes the count into account: three registers from 251 reach 253, which was
    // just refused.
    r = {4, 251, 3, 0, 0};
    EXPECT_EQ(hd_lqd_sas_port_get_reg(p, &r), -1);
    r = {4, 10, 0, 0, 0};
    EXPECT_EQ(hd_lqd_sas_port_get_reg(p, &r), 0);
    // A first field of 7 selects nothing this driver knows. That is answered with 0 and a log
    // line, not with an error.
    r = {7, 10, 1, 0, 0};
    EXPECT_EQ(hd_lqd_sas_port_get_reg(p, &r), 0);
    EXPECT_TRUE(testlog::contains("Get reg - Can't find the requested register in Loc:1.1.1"));

    testlog::clear();
    // The last field picks the chip, 0 for Rx and 1 for Tx. Only the low byte of the value is
    // written, so 0x1A5 arrives as 0xA5.
    r = {4, 0x20, 0x1A5, 0, 1};
    EXPECT_EQ(hd_lqd_sas_port_set_reg(p, &r), 0);
    EXPECT_EQ(cdrs->regs[1][0x20], 0xA5);
    EXPECT_TRUE(testlog::contains("===== Tx CDR M21451 ====="));
    EXPECT_TRUE(testlog::contains("Writing a5 to Reg:20 in Loc:1.1.1 OK"));
    cdrs->never_done = true;
    EXPECT_EQ(hd_lqd_sas_port_set_reg(p, &r), -1);
    EXPECT_TRUE(testlog::contains("Writing a5 to Reg:20 in Loc:1.1.1 Failed"));
    cdrs->never_done = false;
    r = {9, 0, 0, 0, 0};
    EXPECT_EQ(hd_lqd_sas_port_set_reg(p, &r), 0);
    EXPECT_TRUE(testlog::contains("Can't find the requested register in Loc:1.1.1"));
}

}  // namespace
