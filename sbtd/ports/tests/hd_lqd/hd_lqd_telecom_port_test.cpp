// The telecom carrier ports against the kit's card models (an 18-port
// T1/E1 card in slot 1, a DS3/E3 or a 36-port T1/E1 card in slot 2): line
// settings in the LIUs at commit, the getters, plug-in from the store and
// the LIU, and the cards' RX_LOS LEDs.
#include "sbtd/ports/hd_lqd_telecom_port.h"

#include "sbtd/chassis/hd_lqd_liu.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"
#include "simhw/modules/hd_lqd_telecom.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// A setter's call and the LIU register bits it leaves.
struct LiuSetCase {
    const char *name;
    int (*set)(element *, int32_t, int);
    int32_t value;
    // Decides how far the call goes. In the tables below SET_OP_COMMIT reaches the LIU, while
    // SET_OP_SUPPORTED, SET_OP_CHECK and SET_OP_CACHE must leave the register as it was.
    int set_op;
    int rc;
    uint32_t reg;
    // Compared after the call whatever rc is, so a refused or check-only row repeats the bits that
    // the rows before it left behind.
    uint8_t mask, bits;
};

constexpr uint32_t TAG_ENABLE = 278;
constexpr uint32_t TAG_PROTO = 337;

// Builds a location from an interface index of 100000 + slot * 1000 + port: slot 2, port 7 gives
// 102007.
location telecom_port_loc(int32_t slot, int32_t port)
{
    location loc;
    loc_from_ifindex(&loc, static_cast<uint32_t>(100000 + slot * 1000 + port));
    return loc;
}

// Each test calls start() itself, because the board in slot 2 differs between tests. The pointers
// to the card models let a test change registers behind the driver's back and look at what a
// setter really wrote.
class HdLqdTelecomPort : public KitTest {
protected:
    // The order matters: the LIU presets have to be in the models before the daemon starts, or
    // plug-in would not find them. Assertions in here only leave this function, so callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    void start(uint32_t slot2 = 533)
    {
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
                      "management_slot": 3,
                      "slots": [{"slot": 1, "board_id": 530}, {"slot": 2, "board_id": )" +
                  std::to_string(slot2) + R"(}, {"slot": 3, "board_id": 457}]})");
        // A fatal failure inside build_kit returns only from build_kit. Without this check the
        // model lookups would run on a kit that was not built.
        if (HasFatalFailure())
            return;
        t1e1 = sim_telecom_fpga<sim_t1e1_fpga>(1);
        ASSERT_NE(t1e1, nullptr);
        // Slot 2 is asked for both models, and the null checks below pick the presets for the card
        // that is there. Neither pointer is asserted here; a test that depends on one has to start
        // the matching board.
        ds3 = sim_telecom_fpga<sim_ds3_fpga>(2);
        t36 = sim_telecom_fpga<sim_36t1e1_fpga>(2);
        // The LIU is indexed by chip, then port within the chip, four to a chip: port 5 is (5 - 1)
        // / 4 = 1 and (5 - 1) % 4 = 0. The 24 has to read back as cable length 8.
        if (ds3)
            ds3->liu[1][0][3] = 24;  // port 5 long haul
        if (t36)
            t36->liu[6][1] = 0x04;   // port 7: one AMI bit
        start_daemon();
        poll_system();  // the ports come in on the pass after their cards
        if (t36 && port(2, 7)) {
            // What plug-in took from the LIU, before the store re-applies.
            hd_lqd_36t1e1_port_get_protocol(port(2, 7), &plugged_protocol, GET_OP_OPER);
            hd_lqd_36t1e1_port_get_enable(port(2, 7), &plugged_enable, GET_OP_OPER);
        }
        // Fills ro_tree, which the plug-in and LED tests read instead of poller_tree.
        publish_copy();
    }

    void before_first_poll(void) override
    {
        // Port 2.3 was committed disabled and E3.
        location loc = telecom_port_loc(2, 3);
        csl_array *ary = csl_user_find_or_insert(&loc);
        // Only the first pair spells out its type; the second is a bare braced list that takes it
        // over. Each entry is initialised with its tag before the value is set, and both values
        // are 32-bit integers.
        for (auto [tag, value] : {std::pair<uint32_t, int32_t>{TAG_ENABLE, 2}, {TAG_PROTO, 29}}) {
            csl_entry ent;
            csl_entry_init_value(&ent, tag);
            ent.v.d.i32 = value;
            csl_array_insert(ary, &ent);
        }
    }

    // Without a tree the lookup goes to poller_tree, the one the setters are tested on. Tests
    // check the result for null before they use it.
    element *port(int32_t slot, int32_t n, element_tree *tree = nullptr)
    {
        location loc = telecom_port_loc(slot, n);
        return GetPortAt(tree ? tree : poller_tree, &loc);
    }

    const PortOps *ops(element *e) { return to_port(e)->port_ops; }

    sim_t1e1_fpga *t1e1 = nullptr;
    sim_ds3_fpga *ds3 = nullptr;
    sim_36t1e1_fpga *t36 = nullptr;
    // Filled only when the 36-port card is in slot 2; otherwise they stay 0.
    int32_t plugged_protocol = 0, plugged_enable = 0;
};

TEST_F(HdLqdTelecomPort, T1e1LineSettingsGoIntoTheLiuInsideOneGrant)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ops(p), &hd_lqd_t1e1_port_ops);
    EXPECT_TRUE(p->flags & ELEM_XP_MAPPING);
    // The model's LIU array counts ports from 0, so port 4 is entry 3.
    uint8_t *liu = t1e1->liu[3];
    // Bits 2 and 3 start clear and the others set. T1 AMI must turn 0xF3 into 0xFF and E1 HDB3
    // must bring 0xF3 back, which shows that the setter changes just these two bits.
    liu[1] = 0xF3;
    liu[4] = 0xA8;

    // The rows share one port and run in order, so they can't be shuffled. "enable checked"
    // expects 0x00 because the disable before it cleared the bit and a check must not set it. The
    // CCR1 rows repeat a commit to look at a second register.
    const LiuSetCase cases[] = {
        {"T1 AMI", hd_lqd_t1e1_port_set_protocol, 21, SET_OP_COMMIT, 0, 1, 0xFF, 0xFF},
        {"T1 AMI, CCR1", hd_lqd_t1e1_port_set_protocol, 21, SET_OP_COMMIT, 0, 0, 0x80, 0x80},
        {"E1 HDB3", hd_lqd_t1e1_port_set_protocol, 28, SET_OP_COMMIT, 0, 1, 0xFF, 0xF3},
        {"E1 HDB3, CCR1", hd_lqd_t1e1_port_set_protocol, 28, SET_OP_COMMIT, 0, 0, 0x80, 0x00},
        {"E1 AMI", hd_lqd_t1e1_port_set_protocol, 27, SET_OP_COMMIT, 0, 1, 0x0C, 0x0C},
        {"protocol 25 refused", hd_lqd_t1e1_port_set_protocol, 25, SET_OP_SUPPORTED, CSL_REFUSED, 1, 0x0C, 0x0C},
        {"75 ohm", hd_lqd_t1e1_port_set_termination, 5, SET_OP_COMMIT, 0, 4, 0xFF, 0xAB},
        {"termination 6 supported?", hd_lqd_t1e1_port_set_termination, 6, SET_OP_SUPPORTED, CSL_REFUSED, 4, 0xFF, 0xAB},
        {"termination 6 at commit", hd_lqd_t1e1_port_set_termination, 6, SET_OP_COMMIT, CSL_REFUSED, 4, 0xFF, 0xAB},
        {"disable", hd_lqd_t1e1_port_set_enable, 2, SET_OP_COMMIT, 0, 2, 0x80, 0x00},
        {"enable checked", hd_lqd_t1e1_port_set_enable, 3, SET_OP_CHECK, 0, 2, 0x80, 0x00},
        {"enable", hd_lqd_t1e1_port_set_enable, 3, SET_OP_COMMIT, 0, 2, 0x80, 0x80},
        {"enable 4", hd_lqd_t1e1_port_set_enable, 4, SET_OP_COMMIT, CSL_REFUSED, 2, 0x80, 0x80},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.set(p, k.value, k.set_op), k.rc);
        EXPECT_EQ(liu[k.reg] & k.mask, k.bits);
        EXPECT_EQ(t1e1->bytes[195] & 0xC0, 0);  // released
    }
    EXPECT_EQ(t1e1->ignored, 0);

    // A read that never ends writes nothing and still releases the bus.
    const int writes = t1e1->liu_writes;
    t1e1->busy_stuck = true;
    EXPECT_EQ(hd_lqd_t1e1_port_set_termination(p, 3, SET_OP_COMMIT), -1);
    EXPECT_EQ(t1e1->liu_writes, writes);
    EXPECT_EQ(t1e1->bytes[195] & 0xC0, 0);
    t1e1->busy_stuck = false;

    // A bus that is never granted, and one that is not released after a good write.
    t1e1->never_grant = true;
    // Drops earlier messages, so that the text found below comes from this call.
    testlog::clear();
    EXPECT_EQ(hd_lqd_t1e1_port_set_enable(p, 2, SET_OP_COMMIT), -1);
    EXPECT_TRUE(testlog::contains("Bus is busy"));
    EXPECT_EQ(t1e1->liu_writes, writes);
    // The grant has to work again here, or the next call would fail before its write and never get
    // as far as the release.
    t1e1->never_grant = false;
    t1e1->never_release = true;
    EXPECT_EQ(hd_lqd_t1e1_port_set_enable(p, 2, SET_OP_COMMIT), -1);
    EXPECT_TRUE(testlog::contains("Can't release Bus"));
    // The write went through although the setter returned -1: the last row had left this bit set.
    // A failure code therefore does not mean that the register is unchanged.
    EXPECT_EQ(liu[2] & 0x80, 0);
}

TEST_F(HdLqdTelecomPort, T1e1GettersReadTheCardsPortRegister)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *card = slot_at(1);
    element *p = port(1, 2);
    ASSERT_NE(p, nullptr);
    struct {
        const char *name;
        uint8_t reg;       // card register 24 + 2 - 1
        // The default and jumper rows expect the same 22 and 4 from different register bytes, so
        // these two ops must not depend on the card register.
        int get_op;
        int proto_rc;
        int32_t proto;
        int32_t termination;
    } const cases[] = {
        {"defaults", 0x00, GET_OP_DEFAULT, 0, 22, 4},
        {"jumper", 0x41, GET_OP_JUMPER, 0, 22, 4},
        {"E1 AMI, 75 ohm", 0x70, GET_OP_OPER, 0, 27, 5},
        {"T1 B8ZS, disabled", 0x01, GET_OP_OPER, 0, 22, 2},
        {"T1 AMI, 120 ohm", 0x51, GET_OP_OPER, 0, 21, 3},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        t1e1->bytes[25] = k.reg;
        // The getters are tested on what the card's poll took in, so the poll has to follow every
        // change of the model's byte.
        ASSERT_EQ(hd_lqd_t1e1_slot_poll(card), 0);
        int32_t v = -1;
        EXPECT_EQ(hd_lqd_t1e1_port_get_protocol(p, &v, k.get_op), k.proto_rc);
        EXPECT_EQ(v, k.proto);
        // v still holds the protocol here. No row has equal protocol and termination values, so a
        // getter that writes nothing is caught.
        EXPECT_EQ(hd_lqd_t1e1_port_get_termination(p, &v, k.get_op), 0);
        EXPECT_EQ(v, k.termination);
    }
}

// What a setter put into the LIU reads back as oper after the card's poll.
TEST_F(HdLqdTelecomPort, T1e1OperShowsWhatTheLiuTook)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *card = slot_at(1);
    element *p = port(1, 5);
    ASSERT_NE(p, nullptr);
    struct {
        const char *name;
        int32_t protocol, termination, enable;
    } const cases[] = {
        {"T1 AMI, 120 ohm, disabled", 21, 3, 2},
        {"E1 HDB3, 75 ohm, enabled", 28, 5, 3},
        {"E1 AMI, no termination", 27, 2, 3},
        {"T1 B8ZS, 100 ohm", 22, 4, 3},
    };
    // Three commits are followed by one poll, so each setter also has to leave alone what the
    // other two put into the LIU.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(hd_lqd_t1e1_port_set_protocol(p, k.protocol, SET_OP_COMMIT), 0);
        ASSERT_EQ(hd_lqd_t1e1_port_set_termination(p, k.termination, SET_OP_COMMIT), 0);
        ASSERT_EQ(hd_lqd_t1e1_port_set_enable(p, k.enable, SET_OP_COMMIT), 0);
        ASSERT_EQ(hd_lqd_t1e1_slot_poll(card), 0);
        int32_t v = -1;
        EXPECT_EQ(hd_lqd_t1e1_port_get_protocol(p, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.protocol);
        EXPECT_EQ(hd_lqd_t1e1_port_get_termination(p, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.termination);
        // Goes through the port's own ops table, unlike the direct calls above, so the table's
        // getEnable entry is covered too.
        EXPECT_EQ(ops(p)->getEnable(p, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.enable);
    }
}

TEST_F(HdLqdTelecomPort, Ds3SettingsAreCommittedToTheLiuAndKept)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(2, 7);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ops(p), &hd_lqd_ds3_port_ops);
    uint8_t *liu = ds3->liu[1][2];  // port 7: chip 1, select 5

    ASSERT_EQ(hd_lqd_ds3_port_set_protocol(p, 25, SET_OP_COMMIT), 0);
    EXPECT_EQ(liu[0] & 0x03, 0x01);
    EXPECT_EQ(liu[2] & 0x0C, 0x00);
    // Sets one of the two bits by hand. The commit of 29 must end with both set, and the commit of
    // 18 after it must clear both.
    liu[2] |= 0x08;
    ASSERT_EQ(hd_lqd_ds3_port_set_protocol(p, 29, SET_OP_COMMIT), 0);
    EXPECT_EQ(liu[0] & 0x03, 0x03);
    EXPECT_EQ(liu[2] & 0x0C, 0x0C);
    ASSERT_EQ(hd_lqd_ds3_port_set_protocol(p, 18, SET_OP_COMMIT), 0);
    EXPECT_EQ(liu[0] & 0x03, 0x00);
    EXPECT_EQ(liu[2] & 0x0C, 0x00);
    int32_t v = 0;
    // No card poll comes between commit and getter, so oper has to follow the commit at once.
    EXPECT_EQ(hd_lqd_ds3_port_get_protocol(p, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 18);
    EXPECT_EQ(hd_lqd_ds3_port_set_protocol(p, 21, SET_OP_SUPPORTED), CSL_REFUSED);

    ASSERT_EQ(hd_lqd_ds3_port_set_cable_len(p, 8, SET_OP_COMMIT), 0);
    // Length 8 is stored as 24 and length 7 as 9. The whole byte is compared, not a masked part.
    EXPECT_EQ(liu[3], 24);
    EXPECT_EQ(hd_lqd_ds3_port_get_cable_len(p, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 8);
    ASSERT_EQ(hd_lqd_ds3_port_set_cable_len(p, 7, SET_OP_COMMIT), 0);
    EXPECT_EQ(liu[3], 9);
    EXPECT_EQ(hd_lqd_ds3_port_set_cable_len(p, 9, SET_OP_CHECK), CSL_REFUSED);

    // Enable answers what was committed, not the register.
    ASSERT_EQ(hd_lqd_ds3_port_set_enable(p, 2, SET_OP_COMMIT), 0);
    // The sense is the reverse of the T1/E1 LIU: here a set bit means disabled, there a set 0x80
    // means enabled.
    EXPECT_EQ(liu[0] & 0x08, 0x08);
    liu[0] &= static_cast<uint8_t>(~0x08);
    EXPECT_EQ(hd_lqd_ds3_port_get_enable(p, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(hd_lqd_ds3_port_get_enable(p, &v, GET_OP_ADMIN), 1);
    EXPECT_EQ(hd_lqd_ds3_port_get_enable(p, &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(hd_lqd_ds3_port_get_enable(p, &v, GET_OP_JUMPER), CSL_NO_VALUE);
    EXPECT_EQ(hd_lqd_ds3_port_set_enable(p, 5, SET_OP_SUPPORTED), CSL_REFUSED);

    // A read of the LIU that NACKs writes nothing and keeps the byte.
    liu[0] = 0x41;
    ds3->fail_data_reads = 1;
    EXPECT_EQ(hd_lqd_ds3_port_set_enable(p, 3, SET_OP_COMMIT), -1);
    EXPECT_EQ(liu[0], 0x41);
    // The kept value is still the 2 of the last good commit; a failed commit must not replace it.
    EXPECT_EQ(hd_lqd_ds3_port_get_enable(p, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
}

TEST_F(HdLqdTelecomPort, Ds3PlugInTakesTheStoreAndTheCableLength)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Port 5 gets its length from the LIU preset in start(), port 6 has neither preset nor stored
    // values, and port 3 takes enable and protocol from the store but keeps length 7, as none was
    // stored for it.
    struct {
        const char *name;
        int32_t port;
        int32_t enable, protocol, cable;
    } const cases[] = {
        {"long haul in the LIU", 5, 3, 25, 8},
        {"defaults", 6, 3, 25, 7},
        {"stored settings", 3, 2, 29, 7},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        element *p = port(2, k.port, ro_tree);
        ASSERT_NE(p, nullptr);
        int32_t v = 0;
        // Held to the end of the loop body, so every getter of a row runs under the read lock and
        // the next row takes it anew.
        ro_tree_read_locked lock;
        EXPECT_EQ(hd_lqd_ds3_port_get_enable(p, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.enable);
        EXPECT_EQ(hd_lqd_ds3_port_get_protocol(p, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.protocol);
        EXPECT_EQ(hd_lqd_ds3_port_get_cable_len(p, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.cable);
        // The default stays 7 on port 5 as well, whose oper length is 8.
        EXPECT_EQ(hd_lqd_ds3_port_get_cable_len(p, &v, GET_OP_DEFAULT), 0);
        EXPECT_EQ(v, 7);
    }
}

TEST_F(HdLqdTelecomPort, LinkAndRxLosLeds)
{
    ASSERT_NO_FATAL_FAILURE(start());
    t1e1->bytes[24 + 2] = 0x04;   // port 3: no signal (inverted bit 2)
    t1e1->bytes[24 + 3] = 0x00;   // port 4: signal
    ds3->bytes[8 + 0] = 0x00;     // port 1: link (inverted bit 1)
    ds3->bytes[8 + 1] = 0x02;     // port 2: none
    poll_system();
    publish_copy();
    // Looked up after publish_copy, so that the elements belong to the copy that holds the new
    // register values.
    element *t1 = GetElementAt(ro_tree, &slot_at(1)->loc);
    element *d3 = GetElementAt(ro_tree, &slot_at(2)->loc);
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(d3, nullptr);
    ro_tree_read_locked lock;
    int32_t link = 0;
    EXPECT_EQ(hd_lqd_ds3_port_get_link(port(2, 1, ro_tree), &link), 0);
    EXPECT_EQ(link, 3);
    EXPECT_EQ(hd_lqd_ds3_port_get_link(port(2, 2, ro_tree), &link), 0);
    EXPECT_EQ(link, 2);
    struct {
        const char *name;
        const SlotOps *ops;
        element *card;
        int led;
        int32_t colour;
    } const cases[] = {
        {"T1/E1 without signal", &hd_lqd_t1e1_slot_ops, t1, 3, 2},
        {"T1/E1 with signal", &hd_lqd_t1e1_slot_ops, t1, 4, 1},
        {"T1/E1 LED without a port", &hd_lqd_t1e1_slot_ops, t1, 30, 99},
        {"DS3 with link", &hd_lqd_ds3_slot_ops, d3, 1, 1},
        {"DS3 without", &hd_lqd_ds3_slot_ops, d3, 2, 2},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // 99 is no expected colour but a marker: the row for LED 30, beyond the card's 18 ports,
        // passes only if getLedColor leaves it untouched. The description is still RX_LOS there.
        int32_t colour = 99;
        k.ops->getLedColor(k.card, k.led, &colour);
        EXPECT_EQ(colour, k.colour);
        char text[16] = "";
        k.ops->getLedDescription(k.card, k.led, text, sizeof text);
        EXPECT_STREQ(text, "RX_LOS");
    }
}

TEST_F(HdLqdTelecomPort, ThirtySixPortLineSettingsAndCableType)
{
    ASSERT_NO_FATAL_FAILURE(start(564));
    ASSERT_NE(t36, nullptr);
    element *p = port(2, 7);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ops(p), &hd_lqd_36t1e1_port_ops);
    EXPECT_EQ(plugged_protocol, 21);  // T1 from the set-up, AMI from bit 2 alone
    EXPECT_EQ(plugged_enable, 2);
    int32_t v = 0;

    uint8_t *liu = t36->liu[6];
    liu[4] = 0xA8;
    // Order counts here too. "disable cached" expects the bit set by the enable before it, since
    // caching a value must not reach the LIU.
    const LiuSetCase cases[] = {
        {"E1 AMI, CCR1", hd_lqd_36t1e1_port_set_protocol, 27, SET_OP_COMMIT, 0, 0, 0x80, 0x00},
        {"E1 AMI, CCR2", hd_lqd_36t1e1_port_set_protocol, 27, SET_OP_COMMIT, 0, 1, 0x0C, 0x0C},
        {"E1 HDB3", hd_lqd_36t1e1_port_set_protocol, 28, SET_OP_COMMIT, 0, 1, 0x0C, 0x00},
        {"T1 B8ZS", hd_lqd_36t1e1_port_set_protocol, 22, SET_OP_COMMIT, 0, 0, 0x80, 0x80},
        {"protocol 18 refused", hd_lqd_36t1e1_port_set_protocol, 18, SET_OP_CHECK, CSL_REFUSED, 0, 0x80, 0x80},
        {"75 ohm", hd_lqd_36t1e1_port_set_termination, 5, SET_OP_COMMIT, 0, 4, 0xFF, 0xAB},
        {"termination 1 refused", hd_lqd_36t1e1_port_set_termination, 1, SET_OP_SUPPORTED, CSL_REFUSED, 4, 0xFF,
         0xAB},
        {"enable", hd_lqd_36t1e1_port_set_enable, 3, SET_OP_COMMIT, 0, 2, 0x80, 0x80},
        {"disable cached", hd_lqd_36t1e1_port_set_enable, 2, SET_OP_CACHE, 0, 2, 0x80, 0x80},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.set(p, k.value, k.set_op), k.rc);
        EXPECT_EQ(liu[k.reg] & k.mask, k.bits);
    }
    EXPECT_EQ(hd_lqd_36t1e1_port_get_termination(p, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 5);
    // Admin still answers 3: the cached disable changed neither the register nor this value.
    EXPECT_EQ(hd_lqd_36t1e1_port_get_enable(p, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 3);

    // A CCR1 read that NACKs: nothing written, the byte kept.
    t36->fail_data_reads = 1;
    // E1 AMI would clear 0x80 in this register, so finding it still set shows that the failed read
    // stopped the write. The protocol stays at the 22 committed last.
    EXPECT_EQ(hd_lqd_36t1e1_port_set_protocol(p, 27, SET_OP_COMMIT), -1);
    EXPECT_EQ(liu[0] & 0x80, 0x80);
    EXPECT_EQ(hd_lqd_36t1e1_port_get_protocol(p, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 22);

    // The cable type: refused values, then mdix in the card after 35 ms.
    EXPECT_EQ(hd_lqd_36t1e1_port_set_cable_type(p, 4, SET_OP_SUPPORTED), CSL_REFUSED);
    {
        // The manual clock lets the wait be compared with exactly 35 ms, and the braces limit it
        // to this one commit.
        testclock::manual clock;
        const int64_t before = clock_monotonic_ms();
        EXPECT_EQ(hd_lqd_36t1e1_port_set_cable_type(p, 3, SET_OP_COMMIT), 0);
        EXPECT_EQ(clock_monotonic_ms() - before, 35);
    }
    EXPECT_EQ(t36->bytes[8 + 6] & 0x01, 0x01);
    EXPECT_EQ(hd_lqd_36t1e1_port_get_cable_type(p, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(hd_lqd_36t1e1_port_set_cable_type(p, 2, SET_OP_COMMIT), 0);
    // Type 2 has to clear the bit that type 3 set. The card byte for port 7 is 8 + 7 - 1.
    EXPECT_EQ(t36->bytes[8 + 6] & 0x01, 0x00);
    EXPECT_EQ(hd_lqd_36t1e1_port_get_cable_type(p, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(hd_lqd_36t1e1_port_get_cable_type(p, &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 3);
}

TEST_F(HdLqdTelecomPort, ThirtySixPortCableTypeWithoutTheCardField)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // The DS3/E3 card has no CABLE_TYPE.
    int32_t v = 0;
    // Calls the 36-port getter directly on a DS3/E3 port, past that port's own ops table. Without
    // the field it still succeeds and answers 3, the same as the default above.
    EXPECT_EQ(hd_lqd_36t1e1_port_get_cable_type(port(2, 1), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3);
}

}  // namespace
