// BPDU frames byte for byte, the transmit machine, reception of BPDUs and
// the test-mode settings.
#include "bridgewd/engine/transmit.h"

#include "bridgewd/engine/machines.h"
#include "libhearth/byteorder.h"

#include "stub_bridge.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <syslog.h>
#include <vector>

namespace {

// Checks what leaves and enters a port: the bytes of sent BPDUs, the transmit machine's choice of
// when and what to send, and how received BPDUs are stored or dropped. The first fixture puts the
// instance in test mode, loads the BPDU fields of port 1 through the STP_stpm_dbg_stt setters and
// sends single frames on demand. The second keeps the instance enabled and steps the transmit
// machine by hand; the reception tests reuse it and read the msg fields and counters of the port.
// Sent frames are read back from bridge.frames, which the setups clear so that counts start at
// zero.
class Transmit : public stub_fixture {
protected:
    // A started instance in test mode; port 1, which had no link and so sent
    // nothing yet, is set up as designated.
    void SetUp() override
    {
        // The link goes down before the ports exist. A frame sent during the start would raise the
        // transmit counter, and the byte-exact test expects sequence 0 and a count of 1.
        bridge.links[1].up = false;
        s = bridge.make_instance(0, "DSTi", {1, 2});
        ASSERT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK);
        STP_stpm_start(s);
        ASSERT_EQ(STP_stpm_enable(s, STP_TEST), STP_OK);
        p1 = stub_find_port(s, 1);
        stp_bmp_set(&one, 1);
        const bridge_id root = {0x7000, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50}};
        // The second argument picks the id to set: 0 is the root, 1 the designated bridge.
        STP_stpm_dbg_stt_set_brid(s, 0, &root, &one);
        STP_stpm_dbg_stt_set_brid(s, 1, &s->BrId, &one);
        STP_stpm_dbg_stt_set_rpc(s, 200000, &one);
        STP_stpm_dbg_stt_set_port_id(s, 0x8001, &one);
        STP_stpm_dbg_stt_set_message_age(s, 0, &one);
        STP_stpm_dbg_stt_set_max_age(s, 20, &one);
        STP_stpm_dbg_stt_set_hellot(s, 2, &one);
        STP_stpm_dbg_stt_set_fd(s, 15, &one);
        STP_stpm_dbg_stt_set_role(s, RSTP_PORT_ROLE_DESGN, &one);
        for (uint8_t bit : {TOPOLOGY_CHANGE_BIT, LEARN_BIT, FORWARD_BIT, AGREEMENT_BIT,
                            TOPOLOGY_CHANGE_ACK_BIT})
            STP_stpm_dbg_stt_set_bit(s, 0, bit, &one);
        STP_stpm_dbg_stt_set_bit(s, 1, PROPOSAL_BIT, &one);
        bridge.frames.clear();
        testlog::clear();
    }

    // Type 0 sends an RSTP BPDU, 1 a TCN and 2 a configuration BPDU. The returned pointer leads
    // into bridge.frames and is valid until the next send, which clears that vector.
    const uint8_t *send(int type)
    {
        bridge.frames.clear();
        STP_stpm_dbg_sttx(s, type, &one);
        EXPECT_EQ(bridge.frames.size(), 1u);
        return bridge.frames.empty() ? nullptr : bridge.frames.back().bytes.data();
    }

    uint8_t flags_of(int type) { return send(type)[BPDU_FLAGS]; }

    stpm *s = nullptr;
    stp_port *p1 = nullptr;
    port_bitmap one{};
};

TEST_F(Transmit, TheFirstRstpBpduOfADesignatedPortIsByteExact)
{
    // The length 0x27 is 39: three LLC bytes and 36 BPDU bytes up to the version 1 length, so the
    // sequence byte lies outside it. In the flags 0x0e, designated is role code 3 shifted left by
    // two, 0x0c, and the proposal adds 0x02.
    const uint8_t expected[STP_FRAME_SIZE] = {
        0x01, 0x80, 0xC2, 0x00, 0x00, 0x00,              // group address
        0x02, 0x00, 0x00, 0x01, 0x00, 0x01,              // the port's MAC
        0x00, 0x27, 0x42, 0x42, 0x03, 0x00, 0x00, 0x02, 0x02,
        0x0e,                                            // proposal, designated
        0x70, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50,  // root
        0x00, 0x03, 0x0d, 0x40,                          // 200000
        0x80, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01,  // this bridge
        0x80, 0x01,                                      // port
        0, 0, 20, 0, 2, 0, 15, 0,                        // ages and times
        0x00,                                            // version 1 length
        0x00,                                            // sequence
    };
    const uint8_t *f = send(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(0, memcmp(f, expected, sizeof expected));
    EXPECT_EQ(bridge.frames[0].port, 1);
    EXPECT_EQ(p1->tx_rstp_bpdu_cnt, 1u);
}

TEST_F(Transmit, ConfigurationAndTcnBpdusHaveTheirOwnShape)
{
    // Learning is switched on so that there is an RSTP bit for the configuration BPDU to leave
    // out.
    STP_stpm_dbg_stt_set_bit(s, 1, LEARN_BIT, &one);
    STP_stpm_dbg_stt_set_bit(s, 1, TOPOLOGY_CHANGE_BIT, &one);
    const uint8_t *f = send(2);
    EXPECT_EQ(get_be16(f + BPDU_LEN8023), BPDU_CONFIG_LEN8023);
    EXPECT_EQ(f[BPDU_VERSION], 0);
    EXPECT_EQ(f[BPDU_TYPE], 0);
    EXPECT_EQ(f[BPDU_FLAGS], TOPOLOGY_CHANGE_BIT) << "no RSTP bits";
    EXPECT_EQ(f[BPDU_VECTOR], 0x70);
    EXPECT_EQ(f[BPDU_FORWARD_DELAY], 15);
    EXPECT_EQ(f[BPDU_VER1_LEN], 0);
    EXPECT_EQ(f[BPDU_TX_SEQUENCE], 0) << "padding";
    EXPECT_EQ(p1->tx_cfg_bpdu_cnt, 1u);

    f = send(1);
    EXPECT_EQ(get_be16(f + BPDU_LEN8023), BPDU_TCN_LEN8023);
    EXPECT_EQ(f[BPDU_DSAP], 0x42);
    EXPECT_EQ(f[BPDU_TYPE], BPDU_TOPO_CHANGE_TYPE);
    for (int i = BPDU_FLAGS; i < STP_FRAME_SIZE; i++)
        ASSERT_EQ(f[i], 0) << "no earlier frame shows through at " << i;
    EXPECT_EQ(p1->tx_tcn_bpdu_cnt, 1u);
}

TEST_F(Transmit, TheSequenceByteCountsModulo255)
{
    EXPECT_EQ(send(0)[BPDU_TX_SEQUENCE], 0);
    // Count 254 still goes out as 254, and the next count, 255, gives 0. Plain truncation to a
    // byte would send 255 there.
    p1->tx_rstp_bpdu_cnt = 254;
    EXPECT_EQ(send(0)[BPDU_TX_SEQUENCE], 254);
    EXPECT_EQ(send(0)[BPDU_TX_SEQUENCE], 0);
}

TEST_F(Transmit, TimesAboveOneByteAreKeptAt255)
{
    // Cutting to the low byte would turn 300 into 44 and 256 into 0; both must be held at 255
    // instead.
    STP_stpm_dbg_stt_set_message_age(s, 300, &one);
    STP_stpm_dbg_stt_set_max_age(s, 256, &one);
    const uint8_t *f = send(0);
    EXPECT_EQ(f[BPDU_MESSAGE_AGE], 255);
    EXPECT_EQ(f[BPDU_MAX_AGE], 255);
}

TEST_F(Transmit, SkipTxDropsTheNextFramesAndSaysSo)
{
    // Two calls are swallowed while the count runs 2, 1, 0, and they do not raise
    // tx_rstp_bpdu_cnt. The third call sends and is the first one counted.
    p1->skip_tx = 2;
    EXPECT_EQ(STP_transmit_rstp(p1->transmit), STP_Nothing_To_Do);
    EXPECT_TRUE(testlog::contains("port p1 skip tx 2\n"));
    EXPECT_EQ(STP_transmit_rstp(p1->transmit), STP_Nothing_To_Do);
    EXPECT_TRUE(testlog::contains("port p1 stop tx skipping\n"));
    EXPECT_TRUE(bridge.frames.empty());
    EXPECT_EQ(STP_transmit_rstp(p1->transmit), 0);
    EXPECT_EQ(bridge.frames.size(), 1u);
    EXPECT_EQ(p1->tx_rstp_bpdu_cnt, 1u);

    testlog::clear();
    p1->skip_tx = 2;
    EXPECT_EQ(STP_transmit_config(p1->transmit), STP_Nothing_To_Do);
    EXPECT_FALSE(testlog::contains("skip tx")) << "the count is told for RSTP only";
}

TEST_F(Transmit, ANonStpPortSendsNothing)
{
    p1->adminNonStp = 1;
    EXPECT_EQ(STP_transmit_rstp(p1->transmit), 1);
    EXPECT_TRUE(bridge.frames.empty());
}

TEST_F(Transmit, FlagsFollowTheStrictAndAcknowledgementRules)
{
    // The expected bytes add up from agreement 0x40, forwarding 0x20, the role code times four,
    // proposal 0x02 and acknowledgement 0x80. The first row is 0x20 + 0x0c + 0x02 = 0x2e; strict
    // mode takes the proposal away from a forwarding port and leaves 0x2c. A synced root port
    // gives 0x40 + 0x08 = 0x48 even when strict.
    struct {
        const char *name;
        uint8_t strict;
        uint32_t role;  // BPDU role code
        uint32_t proposing, forwarding, synced, tc_ack;
        int type;
        uint8_t expected;
    } cases[] = {
        {"loose: proposal while forwarding", 0, 3, 1, 1, 0, 0, 0, 0x2e},
        {"strict: no proposal while forwarding", 0x80, 3, 1, 1, 0, 0, 0, 0x2c},
        {"strict: proposal while discarding", 0x80, 3, 1, 0, 0, 0, 0, 0x0e},
        {"loose: agreement on a designated port", 0, 3, 0, 0, 1, 0, 0, 0x4c},
        {"strict: no agreement on a designated port", 0x80, 3, 0, 0, 1, 0, 0, 0x0c},
        {"strict: agreement on a root port", 0x80, 2, 0, 0, 1, 0, 0, 0x48},
        {"alternate role code", 0, 1, 0, 0, 0, 0, 0, 0x04},
        {"RSTP acknowledges in test mode", 0, 3, 0, 0, 0, 1, 0, 0x8c},
        {"configuration acknowledges", 0, 3, 1, 1, 1, 1, 2, 0x80},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets all of its inputs again, so no row depends on the one before; learning and
        // topology change stay cleared from SetUp.
        p1->strictTxFlags = c.strict;
        STP_stpm_dbg_stt_set_role(s, c.role, &one);
        STP_stpm_dbg_stt_set_bit(s, c.proposing, PROPOSAL_BIT, &one);
        STP_stpm_dbg_stt_set_bit(s, c.forwarding, FORWARD_BIT, &one);
        STP_stpm_dbg_stt_set_bit(s, c.synced, AGREEMENT_BIT, &one);
        STP_stpm_dbg_stt_set_bit(s, c.tc_ack, TOPOLOGY_CHANGE_ACK_BIT, &one);
        EXPECT_EQ(flags_of(c.type), c.expected);
    }
}

TEST_F(Transmit, RstpOutsideTestModeNeverAcknowledges)
{
    // With test mode off the flags come from the port's own fields, which are therefore written
    // directly. The same tcAck is left out of the RSTP frame, 0x0c being the role alone, and sent
    // in the configuration BPDU.
    s->admin_state = STP_ENABLED;
    p1->tcAck = 1;
    p1->selectedRole = DesignatedPort;
    p1->proposing = 0;
    p1->synced = 0;
    STP_transmit_rstp(p1->transmit);
    EXPECT_EQ(bridge.frames.back().bytes[BPDU_FLAGS], 0x0c);
    STP_transmit_config(p1->transmit);
    EXPECT_EQ(bridge.frames.back().bytes[BPDU_FLAGS], TOPOLOGY_CHANGE_ACK_BIT);
}

TEST_F(Transmit, TestSettersReachOnlyTheSelectedPorts)
{
    stp_port *p2 = stub_find_port(s, 2);
    // For this bit the setter stores ten times the value: 3 gives 30 here, and 1 shows up as
    // tcWhile=10 in the trace test.
    STP_stpm_dbg_stt_set_bit(s, 3, TOPOLOGY_CHANGE_BIT, &one);
    EXPECT_EQ(p1->tcWhile, 30u);
    EXPECT_EQ(p2->tcWhile, 0u);
    STP_stpm_dbg_stt_set_role(s, 0, &one);
    EXPECT_EQ(p1->selectedRole, DisabledPort);
    EXPECT_EQ(STP_stpm_dbg_stt_set_flags(s, 1, &one), -1);
    EXPECT_TRUE(testlog::contains("I don't how how to implement it :(\n"));
}

TEST_F(Transmit, TraceLinesNameWhatWasSent)
{
    p1->transmit->debug = 1;
    STP_stpm_dbg_stt_set_bit(s, 1, TOPOLOGY_CHANGE_BIT, &one);
    STP_stpm_dbg_stt_set_bit(s, 1, FORWARD_BIT, &one);
    send(0);
    EXPECT_TRUE(testlog::contains("tx Desg TC PROPOSAL FWD  to port p1\n"));
    // Proposal and forwarding are set as well, but a configuration BPDU keeps just the topology
    // change bit, hence 0X1.
    send(2);
    EXPECT_TRUE(testlog::contains("port p1 txConfig flags=0X1\n"));
    send(1);
    EXPECT_TRUE(testlog::contains("txTcn to port p1 (tcWhile=10)\n"));
}

// ---- the machine ------------------------------------------------------------------

// The transmit machine of a started one-port instance, stepped on its own.
class TransmitMachine : public stub_fixture {
protected:
    void SetUp() override
    {
        s = bridge.make_instance(0, "DSTi", {1});
        ASSERT_EQ(STP_stpm_enable(s, STP_ENABLED), STP_OK);
        STP_stpm_start(s);
        p = s->ports;
        ASSERT_EQ(p->transmit->State, IDLE);
        // These values leave the machine with nothing to do: no information pending, the hello
        // timer running and no frame counted against the limit. A test then changes the conditions
        // it is about.
        p->role = p->selectedRole = DesignatedPort;
        p->newInfo = p->putOffNewInfo = 0;
        p->txCount = 0;
        p->helloWhen = 2;
        p->tcWhile = 0;
        p->sendRSTP = 1;
        bridge.frames.clear();
    }

    // One check of the machine, and its entries until it settles.
    void step()
    {
        state_mach *m = p->transmit;
        // A nonzero check means the machine has moved and its new state must be entered. Looping
        // until the check returns 0 carries it through the sending state and back to IDLE within
        // one step.
        while (m->check_conditions(m))
            m->enter_state(m);
    }

    stpm *s = nullptr;
    stp_port *p = nullptr;
};

TEST_F(TransmitMachine, PutOffNewInfoDefersOneCheck)
{
    p->newInfo = 1;
    p->putOffNewInfo = 1;
    // This step uses up putOffNewInfo and leaves newInfo pending, which is why the second step
    // sends without a new request.
    step();
    EXPECT_EQ(p->putOffNewInfo, 0u);
    EXPECT_TRUE(bridge.frames.empty());
    step();
    ASSERT_EQ(bridge.frames.size(), 1u);
    EXPECT_EQ(bridge.frames[0].bytes[BPDU_TYPE], BPDU_RSTP);
    EXPECT_EQ(p->newInfo, 0u);
    EXPECT_EQ(p->txCount, 1u);
    EXPECT_EQ(p->transmit->State, IDLE);
}

TEST_F(TransmitMachine, AtMostThreeFramesASecond)
{
    // The first three rounds raise txCount to 3, and rounds four and five find the limit reached.
    // Their request stays pending, so lowering txCount to 2 lets a fourth frame out without
    // setting newInfo again.
    for (int i = 0; i < 5; i++) {
        p->newInfo = 1;
        step();
    }
    EXPECT_EQ(bridge.frames.size(), 3u);
    p->txCount--;  // what the tick does
    step();
    EXPECT_EQ(bridge.frames.size(), 4u);
}

TEST_F(TransmitMachine, StpPortsSendConfigurationOrTcnByRole)
{
    p->sendRSTP = 0;
    p->newInfo = 1;
    p->tcAck = 1;
    step();
    ASSERT_EQ(bridge.frames.size(), 1u);
    EXPECT_EQ(bridge.frames[0].bytes[BPDU_TYPE], BPDU_CONFIG_TYPE);
    EXPECT_EQ(p->tcAck, 0u);

    p->role = RootPort;
    p->newInfo = 1;
    step();
    EXPECT_EQ(bridge.frames.size(), 1u) << "a root port tells only of a change";
    // The request is not repeated; a running tcWhile is enough to let the TCN out.
    p->tcWhile = 4;
    step();
    ASSERT_EQ(bridge.frames.size(), 2u);
    EXPECT_EQ(bridge.frames[1].bytes[BPDU_TYPE], BPDU_TOPO_CHANGE_TYPE);
}

TEST_F(TransmitMachine, HelloTimeSendsPeriodicallyOnADesignatedPort)
{
    step();
    EXPECT_TRUE(bridge.frames.empty());
    // An expired hello timer sends without newInfo having been set by the test, and the timer is
    // loaded again with the hello time of 2.
    p->helloWhen = 0;
    step();
    EXPECT_EQ(bridge.frames.size(), 1u);
    EXPECT_EQ(p->helloWhen, 2u);
}

TEST_F(TransmitMachine, NothingGoesOutOnADownPortOrOutsideRapidMode)
{
    p->newInfo = 1;
    p->portEnabled = 0;
    step();
    // The port is enabled again first, so the second step is held back by the global mode alone.
    p->portEnabled = 1;
    bridge.rstp_mode = false;
    step();
    EXPECT_TRUE(bridge.frames.empty());
}

// ---- reception ------------------------------------------------------------------

// A BPDU from its 802.3 length field on, as the port receives it.
std::vector<uint8_t> rx_bpdu(uint8_t type, uint8_t flags)
{
    // The BPDU_ offsets count from the start of the frame and the buffer starts at the length
    // field, so BPDU_LEN8023 is taken off them. The RX_ offsets are used as they are.
    std::vector<uint8_t> b(RX_CONFIG_MIN_LEN + 2, 0);
    put_be16(b.data(), type == BPDU_RSTP ? BPDU_RSTP_LEN8023 : BPDU_CONFIG_LEN8023);
    b[BPDU_DSAP - BPDU_LEN8023] = BPDU_L_SAP;
    b[BPDU_SSAP - BPDU_LEN8023] = BPDU_L_SAP;
    b[BPDU_LLC - BPDU_LEN8023] = LLC_UI;
    b[RX_VERSION] = type == BPDU_RSTP ? 2 : 0;
    b[RX_TYPE] = type;
    b[RX_FLAGS] = flags;
    const uint8_t vector[STP_VECT_WIRE_SIZE] = {0x80, 0x00, 1, 2, 3, 4, 5, 6, 0, 0, 0, 19,
                                                0x80, 0x00, 1, 2, 3, 4, 5, 7, 0x80, 0x02};
    memcpy(b.data() + RX_VECTOR, vector, sizeof vector);
    // Times are in 1/256 s: the message age 03 80 is 3 + 128/256 = 3.5 s, of which the port keeps
    // the whole 3.
    const uint8_t times[8] = {0x03, 0x80, 20, 0, 2, 0, 15, 0};
    memcpy(b.data() + RX_MESSAGE_AGE, times, sizeof times);
    return b;
}

using Receive = TransmitMachine;  // the BPDU is only stored, never stepped

TEST_F(Receive, AnRstpBpduIsCopiedIntoThePort)
{
    p->lnkWhile = 0;
    auto b = rx_bpdu(BPDU_RSTP, 0x4c);
    STP_port_rx_bpdu(p, b.data(), b.size());
    EXPECT_EQ(p->lnkWhile, STP_EDGE_DELAY);
    EXPECT_EQ(p->rcvdBpdu, 1u);
    EXPECT_EQ(p->rx_rstp_bpdu_cnt, 1u);
    EXPECT_EQ(p->msgBpduType, BPDU_RSTP);
    EXPECT_EQ(p->msgBpduVersion, 2);
    EXPECT_EQ(p->msgFlags, 0x4c);
    EXPECT_EQ(p->msgPrio.root_path_cost, 19u);
    EXPECT_EQ(p->msgPrio.design_bridge.addr[5], 7);
    EXPECT_EQ(p->msgPrio.design_port, 0x8002);
    // The last part of the vector is not in the BPDU; it is filled with the id of the receiving
    // port.
    EXPECT_EQ(p->msgPrio.bridge_port, p->port_id);
    EXPECT_EQ(p->msgTimes.MessageAge, 3) << "03 80 is 3 s";
    EXPECT_EQ(p->msgTimes.MaxAge, 20);
    EXPECT_EQ(p->msgTimes.HelloTime, 2);
    EXPECT_EQ(p->msgTimes.ForwardDelay, 15);
}

TEST_F(Receive, EachTypeIsCountedAndKeptOrDropped)
{
    // The columns from cfg to rcvd are the expected counters and rcvdBpdu. Counting comes before
    // dropping: RSTP under forced STP raises its counter but leaves rcvdBpdu at 0. RSTP flags 0x01
    // hold role code 0, so that BPDU is counted and stored as configuration.
    struct {
        const char *name;
        uint8_t type, flags;
        uint32_t force_version, non_stp;
        uint32_t cfg, rstp, tcn, rcvd;
        uint8_t msg_type;
        const char *log;
    } cases[] = {
        {"configuration", 0x00, 0x01, 2, 0, 1, 0, 0, 1, 0x00, nullptr},
        {"RSTP without a role is configuration", 0x02, 0x01, 2, 0, 1, 0, 0, 1, 0x00,
         "unknown port role in RSTP BPDU on port p1\n"},
        {"RSTP while STP is forced", 0x02, 0x0c, 0, 0, 0, 1, 0, 0, 0xff, nullptr},
        {"TCN", 0x80, 0x00, 2, 0, 0, 0, 1, 1, 0x80, nullptr},
        {"TCN on a non-STP port", 0x80, 0x00, 2, 1, 0, 0, 1, 0, 0xff, nullptr},
        {"RSTP on a non-STP port", 0x02, 0x0c, 2, 1, 0, 1, 0, 0, 0xff, nullptr},
        {"unknown type", 0x07, 0x00, 2, 0, 0, 0, 0, 0, 0xff, "port p1: RX undef bpdu type=7\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        p->rx_cfg_bpdu_cnt = p->rx_rstp_bpdu_cnt = p->rx_tcn_bpdu_cnt = 0;
        p->rcvdBpdu = 0;
        // This marker is the 0xff of the table, so rows expecting 0xff check that a dropped BPDU
        // left the stored type alone.
        p->msgBpduType = BPDU_NONE_RECEIVED;
        p->msgFlags = 0;
        s->ForceVersion = c.force_version;
        p->adminNonStp = c.non_stp;
        auto b = rx_bpdu(c.type, c.flags);
        STP_port_rx_bpdu(p, b.data(), b.size());
        EXPECT_EQ(p->rx_cfg_bpdu_cnt, c.cfg);
        EXPECT_EQ(p->rx_rstp_bpdu_cnt, c.rstp);
        EXPECT_EQ(p->rx_tcn_bpdu_cnt, c.tcn);
        EXPECT_EQ(p->rcvdBpdu, c.rcvd);
        EXPECT_EQ(p->msgBpduType, c.msg_type);
        if (c.type == 0x80) {
            EXPECT_EQ(p->msgFlags, 0) << "a TCN sets only version and type";
        }
        if (c.log) {
            EXPECT_TRUE(testlog::contains(c.log));
        }
    }
}

TEST_F(Receive, ShortBpdusAreDroppedBeforeAnyFieldIsRead)
{
    // Lengths sit at a minimum or one byte below it, and the minimum depends on the type: a TCN is
    // whole at its type byte, a configuration BPDU needs its times too.
    struct {
        const char *name;
        uint8_t type;
        size_t len;
        bool kept;
    } cases[] = {
        {"no type byte", 0x80, RX_TCN_MIN_LEN - 1, false},
        {"a whole TCN", 0x80, RX_TCN_MIN_LEN, true},
        {"configuration cut in its times", 0x00, RX_CONFIG_MIN_LEN - 1, false},
        {"a whole configuration", 0x00, RX_CONFIG_MIN_LEN, true},
        {"RSTP cut in its vector", 0x02, RX_VECTOR + 4, false},
        {"empty", 0x00, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        p->rcvdBpdu = 0;
        // Cleared so that a restart shows: a kept BPDU loads STP_EDGE_DELAY, while a dropped one
        // must leave the timer at 0.
        p->lnkWhile = 0;
        auto b = rx_bpdu(c.type, 0x0c);
        STP_port_rx_bpdu(p, b.data(), c.len);
        EXPECT_EQ(p->rcvdBpdu, c.kept ? 1u : 0u);
        EXPECT_EQ(p->lnkWhile, c.kept ? STP_EDGE_DELAY : 0u);
        if (!c.kept) {
            ASSERT_FALSE(testlog::lines().empty());
            EXPECT_EQ(testlog::lines().back().level, LOG_ERR);
        }
    }
}

}  // namespace
