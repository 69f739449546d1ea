// The remote-managed T1/E1 layer and its drivers against the model's T1/E1
// personality, in the kit's daemon core: an extender in slot 3 and the CPE
// behind it, a four-line multiplexer in slot 3, and the Ethernet
// multiplexer in slot 4 with its lines in slot 3.
#include "sbtd/slots/rm/rm_t1e1.h"

#include "sbtd/slots/tests/module_kit.h"

#include "libtagtree/mib_octet.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/element.h"
#include "sbtd/core/poller.h"
#include "sbtd/csl/codes.h"
#include "simhw/modules/rm.h"
#include "simhw/slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tb_bytes = std::vector<uint8_t>;

// The multiplexer sits one slot above TB_SLOT because its lines appear in the slot below it, so
// slot 3 must stay free whenever slot 4 is populated.
constexpr int32_t TB_SLOT = 3;
constexpr int32_t TB_MUX_SLOT = 4;
constexpr uint32_t TB_LR = SIM_RM_LOCREM;
constexpr uint32_t TB_MARK_BYTE = TB_LR + 9;  // the module's configured mark: bit 3
constexpr uint8_t TB_MARK = 0x08;
// Two bytes on the line of port 2: bit 2 of the first selects the 100 ohm termination, bit 0 of
// the second is its LOS.
constexpr uint32_t TB_PAIRS = TB_LR + 18;
constexpr uint32_t TB_SPARE = 47;             // a byte of the status block no one reads
// Change counters are four bits wide. The low half of the first byte belongs to port 5, the high
// half of the second to port 3, so 0x10 written to the second byte moves port 3's count to 1.
constexpr uint32_t TB_SFP_COUNTERS = TB_LR + 6;
// Values of the enable and loopback settings. NS also stands for "not supported" where a port has
// no such property, for example the speed of a line.
constexpr int32_t NS = 1, OFF = 2, ON = 3;

const std::string TB_SFP = R"(, "pluggables": [)" + kit_sfp(1) + "]";

// The tests work on both ends of the link: they change the model's status bytes through m->local
// and read what it received from m->frames, m->sets and m->cfg_blocks, while s is the daemon's
// slot element. A change in m->local reaches the daemon's getters at a poll, so each such write is
// followed by poll_system().
class T1e1Kit : public ModuleKitTest<sim_rm_block, sim_rm_of> {
protected:
    // A module of board `board` in `slot`; the model's parameters in params.
    void start(int board, int32_t slot = TB_SLOT, const std::string &params = "", const std::string &extra = TB_SFP)
    {
        start_module(slot, board, "vx520_rm_t1e1", params, extra);
        // A fatal assertion inside a helper ends only that helper, so the check is repeated here
        // before m is used.
        if (HasFatalFailure())
            return;
        // The status the module shows from power-up, announced.
        m->local.at(TB_LR + TB_SPARE) = 1;
        poll_system();
    }

    // The module marked configured and polled, so that settings are sent.
    void mark_configured(void)
    {
        // Without this bit a COMMIT stays in the daemon's cache and no SET frame is sent.
        m->local.at(TB_MARK_BYTE) |= TB_MARK;
        poll_system();
    }

    // The trunk up with OAM stable: the CPE behind it shows at the next polls.
    void trunk_up(void)
    {
        // Both bits are needed: the trunk's link in one status byte and the stable OAM in the
        // next.
        m->local.at(TB_LR + 1) |= SIM_RM_TRUNK_UP;
        m->local.at(TB_LR + 2) |= SIM_RM_OAM_STABLE;
        for (int i = 0; i < 3; i++)
            poll_system();
    }

    // The remote slot behind the trunk port, or null.
    element *remote(int trunk)
    {
        // The port itself may be missing too, so both pointers are tested, and a caller must
        // assert on the result before using it.
        element *p = port(trunk);
        return p && p->remote_child ? p->remote_child : nullptr;
    }

    // Returns copies in the order of arrival, for local and remote SETs alike; a test that cares
    // which side was addressed checks cmd. Clearing m->sets beforehand limits the result to the
    // step under test.
    std::vector<sim_rm_set> sets_of(uint8_t id)
    {
        std::vector<sim_rm_set> out;
        for (const sim_rm_set &x : m->sets)
            if (x.id == id)
                out.push_back(x);
        return out;
    }

    // Commands of the frames the model took since `from`.
    int frames_of(uint8_t cmd, size_t from = 0)
    {
        // The command is the second byte of a frame. Shorter frames count as no match, and the
        // size test comes first so that the byte is not read from them.
        int n = 0;
        for (size_t i = from; i < m->frames.size(); i++)
            n += m->frames[i].size() > 1 && m->frames[i][1] == cmd;
        return n;
    }

    // Calls one getter and returns its value, with the return code on request. A getter that
    // refuses may leave the value alone, so tests of a refusal look at rc and not at the value.
    int32_t op_get(csl_get_int_fn fn, element *e, int get_op, int *rc = nullptr)
    {
        // A value none of the tests expects, so a getter that writes nothing fails the comparison.
        int32_t v = -12345;
        int r = fn(e, &v, get_op);
        if (rc)
            *rc = r;
        return v;
    }

    // Points into the live cache, not at a copy: tests write through it to prepare a state and see
    // later settings through the same pointer. Ports count from 1.
    uint8_t *item(element *slot, int p) { return slot->pmem->bank + rm_port_cfg_at(p); }
};

// ---- the extender ----------------------------------------------------------------------------

TEST_F(T1e1Kit, ExtenderPlugsInWithoutTimeStampAndItsPorts)
{
    start(369);
    EXPECT_EQ(s->flags & ELEM_PLUGGED_IN, ELEM_PLUGGED_IN);
    EXPECT_EQ(to_slot(s)->row->driver, &vx520_eft1e1rm_e1_bnc_driver);
    EXPECT_STREQ(to_slot(s)->row->name, "VX520EFE1RM");
    EXPECT_EQ(to_slot(s)->module_type, 369);
    // The greet asks DO {StatResp, checksum, handshake} only.
    bool greeted = false;
    // The payload starts at byte 4 and ten bytes of it are compared, hence the minimum length of
    // 14. The flag makes the test fail when no greet was sent at all, which the loop alone would
    // let pass.
    for (const tb_bytes &f : m->frames)
        if (f.size() >= 14 && f[1] == RM_CMD_GREET) {
            greeted = true;
            EXPECT_EQ(tb_bytes(f.begin() + 4, f.begin() + 14), (tb_bytes{1, 2, 2, 3, 3, 3, 1, 2, 3, 7}));
        }
    EXPECT_TRUE(greeted);
    struct {
        int32_t n;
        uint32_t code;
    } want[] = {{1, RM_T1E1_CODE_COPPER}, {2, RM_T1E1_CODE_BNC}, {3, RM_T1E1_CODE_TRUNK}};
    for (const auto &w : want) {
        ASSERT_NE(port(w.n), nullptr) << w.n;
        EXPECT_EQ(to_port(port(w.n))->row->code, w.code) << w.n;
    }
    EXPECT_TRUE(rm_t1e1_IsTrunkPort(port(3)));
    EXPECT_FALSE(rm_t1e1_IsTrunkPort(port(2)));
    uint8_t num = 0;
    rm_t1e1_Port_to_Port_Num(port(2), &num);
    // A line is addressed by its port number with the top bit set: port 2 gives 0x80 + 2. The
    // Ethernet ports use a plain interface number, 0 for the copper port and 1 for the trunk.
    EXPECT_EQ(num, 0x82);
    rm_t1e1_Port_to_Interface(port(3), &num);
    EXPECT_EQ(num, 1);
    rm_t1e1_Port_to_Interface(port(1), &num);
    EXPECT_EQ(num, 0);
    EXPECT_TRUE(is_manageable(s));
    // The statistics and the trunk's pluggable are polled, interface status never.
    size_t from = m->frames.size();
    poll_system();
    // The two statistics commands are added together, so either one satisfies the check.
    EXPECT_GT(frames_of(RM_CMD_GET_MAC_STATS, from) + frames_of(RM_CMD_GET_HC_STATS1, from), 0);
    EXPECT_EQ(frames_of(RM_CMD_GET_IF_STATUS, from), 0);
    // Its trunk's change counter (port 3's) moves: the pluggable is read again.
    from = m->frames.size();
    // A poll with an unchanged counter must not read the pluggable, which shows that the single
    // read below comes from the change and not from the polling round.
    poll_system();
    EXPECT_EQ(frames_of(RM_CMD_GET_SFP_INFO, from), 0);
    m->local.at(TB_SFP_COUNTERS + 1) = 0x10;
    poll_system();
    EXPECT_EQ(frames_of(RM_CMD_GET_SFP_INFO, from), 1);
}

TEST_F(T1e1Kit, CableLengthFollowsTheLineTypeAtSupportedOnly)
{
    // Values 2 to 6 are T1 lengths and 7 and 8 are E1 lengths. A length of the other line type is
    // refused, while 1 and 9 lie outside both ranges and are a bad argument, so the two error
    // codes tell the cases apart.
    struct {
        int board;
        int32_t value;
        int supported;
    } cases[] = {
        {370, 2, 0}, {370, 6, 0}, {370, 7, CSL_REFUSED}, {370, 8, CSL_REFUSED},
        {369, 7, 0}, {369, 8, 0}, {369, 2, CSL_REFUSED}, {369, 6, CSL_REFUSED},
        {370, 1, CSL_BAD_ARGUMENT}, {369, 9, CSL_BAD_ARGUMENT},
    };
    for (int board : {370, 369}) {
        SCOPED_TRACE(board);
        start(board);
        for (const auto &c : cases) {
            if (c.board == board) {
                EXPECT_EQ(rm_t1e1_port_set_cable_len(port(2), c.value, SET_OP_SUPPORTED), c.supported) << c.value;
            }
        }
        // The copper port and the trunk have no cable length to set.
        EXPECT_EQ(rm_t1e1_port_set_cable_len(port(1), 7, SET_OP_SUPPORTED), CSL_REFUSED);
        // The next board needs a fresh kit, so the fixture is taken down by hand. The framework
        // calls TearDown once more after the test, so it has to bear a second call.
        TearDown();
    }
}

TEST_F(T1e1Kit, CableLengthCommitSendsTheMappedCode)
{
    start(370);
    mark_configured();
    // Drops whatever start-up and configuration sent, so that the count of three below covers
    // these commits alone.
    m->sets.clear();
    EXPECT_EQ(rm_t1e1_port_set_cable_len(port(2), 6, SET_OP_COMMIT), 0);
    // COMMIT does not ask the line type again: an E1 value maps as well.
    EXPECT_EQ(rm_t1e1_port_set_cable_len(port(2), 8, SET_OP_COMMIT), 0);
    EXPECT_EQ(rm_t1e1_port_set_cable_len(port(2), 2, SET_OP_COMMIT), 0);
    std::vector<sim_rm_set> sets = sets_of(16);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].cmd, RM_CMD_SET_LOCAL);
    // The value is the line's address, the length code and the long-cable flag. T1 length 6
    // becomes code 4 with the flag set, E1 length 8 becomes code 1 with the flag, and the shortest
    // T1 length, 2, becomes code 0 without it.
    EXPECT_EQ(sets[0].value, (tb_bytes{0x82, 4, 1}));
    EXPECT_EQ(sets[1].value, (tb_bytes{0x82, 1, 1}));
    EXPECT_EQ(sets[2].value, (tb_bytes{0x82, 0, 0}));
    // The cache keeps the code and its long-cable flag.
    EXPECT_EQ(item(s, 2)[13] & 0x47, 0x00);
    // The model's status follows: the operational value reads back.
    poll_system();
    EXPECT_EQ(op_get(rm_t1e1_port_get_cable_len, port(2), GET_OP_OPER), 2);
    EXPECT_EQ(rm_t1e1_port_set_cable_len(port(2), 5, SET_OP_COMMIT), 0);
    poll_system();
    // Length 5 differs from the 2 read before, so a stale status would be noticed.
    EXPECT_EQ(op_get(rm_t1e1_port_get_cable_len, port(2), GET_OP_OPER), 5);
    EXPECT_EQ(op_get(rm_t1e1_port_get_cable_len, port(2), GET_OP_ADMIN), 5);
}

TEST_F(T1e1Kit, UnconfiguredModuleKeepsSettingsInTheCache)
{
    start(370);
    // The complement is computed as an int, hence the cast back to a byte before the mark is
    // cleared.
    m->local.at(TB_MARK_BYTE) &= static_cast<uint8_t>(~TB_MARK);
    poll_system();
    m->sets.clear();
    EXPECT_EQ(rm_t1e1_port_set_cable_len(port(2), 4, SET_OP_COMMIT), 0);
    EXPECT_EQ(rm_t1e1_port_set_proto_selection(port(2), 21, SET_OP_COMMIT), 0);
    EXPECT_EQ(rm_t1e1_port_set_enable(port(2), OFF, SET_OP_COMMIT), 0);
    EXPECT_TRUE(m->sets.empty());
    const uint8_t *it = item(s, 2);
    // Length 4 is cached as code 2 in the low bits with the long-cable flag 0x40. Bit 0x80 of the
    // same byte holds line code 21, so the two settings must not overwrite each other. In byte 6 a
    // cleared top bit means the port is disabled.
    EXPECT_EQ(it[13] & 0x07, 2);
    EXPECT_EQ(it[13] & 0x40, 0x40);
    EXPECT_EQ(it[13] & 0x80, 0x80);
    EXPECT_EQ(it[6] & 0x80, 0);
    // The extender reads its line's settings back from the status only.
    EXPECT_EQ(op_get(rm_t1e1_port_get_proto_selection, port(2), GET_OP_ADMIN), 22);
    EXPECT_EQ(op_get(rm_t1e1_port_get_cable_len, port(2), GET_OP_ADMIN), 4);
    EXPECT_EQ(op_get(rm_t1e1_port_get_enable, port(2), GET_OP_ADMIN), OFF);
    // The one-shot carries them: byte 9 of every port item raised by one.
    m->cfg_blocks.clear();
    // A start value other than zero shows that the byte is counted up from what it was: 7 leaves
    // as 8, while port 1's 0 leaves as 1.
    item(s, 3)[9] = 7;
    EXPECT_EQ(rm_t1e1_slot_exec_oneshot_cfg(s), 0);
    ASSERT_EQ(m->cfg_blocks.size(), 1u);
    const tb_bytes &b = m->cfg_blocks[0];
    // The block is a 16-byte head followed by 20 bytes for each of the three ports, 76 in all. The
    // item of port p starts at 16 + 20 * (p - 1), so port 2's byte 13 is at offset 49 and port 3's
    // byte 9 at offset 65.
    ASSERT_EQ(b.size(), 16u + 20u * 3u);
    EXPECT_EQ(b[16 + 20 + 13], it[13]);
    EXPECT_EQ(b[16 + 40 + 9], 8);
    EXPECT_EQ(b[16 + 9], 1);
    // Configured now, the module takes settings as SETs.
    poll_system();
    m->sets.clear();
    EXPECT_EQ(rm_t1e1_port_set_enable(port(2), ON, SET_OP_COMMIT), 0);
    ASSERT_EQ(sets_of(2).size(), 1u);
    EXPECT_EQ(sets_of(2)[0].value, (tb_bytes{0x82, 1}));
}

// A setting the module takes before it shows itself configured goes out
// with the one-shot block of the next poll.
TEST_F(T1e1Kit, ASettingBeforeTheMarkShowsGoesOutAtTheNextPoll)
{
    start(433);
    // The case depends on the mark being absent: with it, the settings would leave as SETs and the
    // block would not be needed.
    ASSERT_EQ(m->local.at(TB_MARK_BYTE) & TB_MARK, 0);
    m->cfg_blocks.clear();
    EXPECT_EQ(rm_t1e1_port_set_enable(port(2), OFF, SET_OP_COMMIT), 0);
    EXPECT_EQ(rm_t1e1_port_set_cable_len(port(2), 4, SET_OP_COMMIT), 0);
    EXPECT_TRUE(sets_of(2).empty());
    poll_system();
    // The second poll must not send the block again, so the count below stays at 1 although two
    // polls have run.
    poll_system();
    EXPECT_EQ(m->cfg_blocks.size(), 1u);
    EXPECT_EQ(op_get(rm_t1e1_port_get_enable, port(2), GET_OP_OPER), OFF);
    EXPECT_EQ(op_get(rm_t1e1_port_get_cable_len, port(2), GET_OP_OPER), 4);
}

TEST_F(T1e1Kit, LineCodeTerminationAndCapabilities)
{
    start(370);
    EXPECT_EQ(op_get(rm_t1e1_port_get_proto_selection, port(2), GET_OP_DEFAULT), 22);
    EXPECT_EQ(op_get(rm_t1e1_port_get_proto_selection, port(2), GET_OP_OPER), 22);
    EXPECT_EQ(op_get(rm_t1e1_port_get_proto_selection, port(1), GET_OP_OPER), NS);
    // RJ48: 120 ohm until the status says 100.
    EXPECT_EQ(op_get(rm_t1e1_port_get_termination, port(2), GET_OP_OPER), 3);
    // Bit 2 of the byte belongs to this line; the reading moves from 3 to 4 once a poll has
    // fetched it.
    m->local.at(TB_PAIRS) |= 0x04;
    poll_system();
    EXPECT_EQ(op_get(rm_t1e1_port_get_termination, port(2), GET_OP_OPER), 4);
    // Even the termination now in effect is refused, at SUPPORTED already: it is read from the
    // module and cannot be set.
    EXPECT_EQ(rm_t1e1_port_set_termination(port(2), 4, SET_OP_SUPPORTED), CSL_REFUSED);
    // Stands in memory for a MIB_OctetString with room for ten bytes: the current length, the
    // room, then the data. The order of the fields matters because the struct is passed through a
    // cast.
    struct {
        uint32_t cur_len = 0;
        uint32_t max_len = 10;
        uint8_t data[10];
    } caps;
    // The filler shows bytes the getter fails to write: data[3] must come back as 0x00 and not as
    // 0xEE.
    memset(caps.data, 0xEE, sizeof caps.data);
    auto *os = reinterpret_cast<MIB_OctetString *>(&caps);
    EXPECT_EQ(rm_t1e1_port_get_proto_capabilities(port(2), os, GET_OP_OPER), 0);
    EXPECT_EQ(caps.cur_len, 10u);
    // Capabilities are a bit string counted from the top bit of byte 0. Code 21 is bit 5 of byte
    // 2, 0x04, and 22 is bit 6, 0x02, which gives 0x06. In the same way 27 and 28 fall in byte 3
    // as 0x10 and 0x08.
    EXPECT_EQ(caps.data[2], 0x06);  // 21 and 22
    EXPECT_EQ(caps.data[3], 0x00);
    EXPECT_EQ(rm_t1e1_port_get_proto_capabilities(port(1), os, GET_OP_OPER), -1);
    // The first kit has to go before another board is started in the same slot. caps and os are
    // plain memory of the test and stay usable.
    TearDown();

    start(369);
    EXPECT_EQ(op_get(rm_t1e1_port_get_proto_selection, port(2), GET_OP_JUMPER), 28);
    EXPECT_EQ(op_get(rm_t1e1_port_get_termination, port(2), GET_OP_OPER), 5);
    EXPECT_EQ(op_get(rm_t1e1_port_get_cable_len, port(2), GET_OP_DEFAULT), 7);
    EXPECT_EQ(rm_t1e1_port_get_proto_capabilities(port(2), os, GET_OP_OPER), 0);
    EXPECT_EQ(caps.data[3], 0x18);  // 27 and 28
    EXPECT_EQ(rm_t1e1_port_set_termination(port(2), 5, SET_OP_COMMIT), CSL_REFUSED);
    char text[16] = {};
    rm_t1e1_port_get_traperrorinfo(port(2), text, sizeof text);
    EXPECT_STREQ(text, "AIS.");
}

TEST_F(T1e1Kit, SpeedDuplexAndStatisticsByPortKind)
{
    start(370);
    EXPECT_EQ(op_get(rm_t1e1_port_get_speed, port(3), GET_OP_ADMIN), 3);
    EXPECT_EQ(op_get(rm_t1e1_port_get_speed, port(3), GET_OP_OPER), 3);
    EXPECT_EQ(op_get(rm_t1e1_port_get_speed, port(2), GET_OP_OPER), NS);
    EXPECT_EQ(op_get(rm_t1e1_port_get_duplex, port(2), GET_OP_OPER), NS);
    // Administratively the cached autonegotiation bit hides both.
    item(s, 1)[11] |= 0x80;
    int rc = 0;
    op_get(rm_t1e1_port_get_speed, port(1), GET_OP_ADMIN, &rc);
    EXPECT_EQ(rc, NOT_IN_CSL);
    op_get(rm_t1e1_port_get_duplex, port(1), GET_OP_ADMIN, &rc);
    EXPECT_EQ(rc, NOT_IN_CSL);
    item(s, 1)[11] &= 0x7F;
    item(s, 1)[9] = 1;
    EXPECT_EQ(op_get(rm_t1e1_port_get_speed, port(1), GET_OP_ADMIN, &rc), 3);
    EXPECT_EQ(rc, 0);
    // Operationally from the status: 100M, else 10M, else not supported.
    m->local.at(TB_LR + 1) = static_cast<uint8_t>((m->local.at(TB_LR + 1) & ~0x0C) | 0x04);
    poll_system();
    EXPECT_EQ(op_get(rm_t1e1_port_get_speed, port(1), GET_OP_OPER), 2);
    uint8_t stats[PORT_STATS_SIZE];
    // A line has no Ethernet counters, so the call fails for port 2 and succeeds for the copper
    // port.
    EXPECT_EQ(rm_t1e1_port_get_stats(port(2), stats), -1);
    EXPECT_EQ(rm_t1e1_port_get_stats(port(1), stats), 0);
    int32_t link = 0;
    rm_t1e1_port_get_link(port(2), &link);
    EXPECT_EQ(link, 2);  // the model's lines start with LOS
    // Clears the LOS bit of the line. The link reading then moves from 2 to 4 at the next poll.
    m->local.at(TB_PAIRS + 1) &= 0xFE;
    poll_system();
    rm_t1e1_port_get_link(port(2), &link);
    EXPECT_EQ(link, 4);
}

// Taken as a SET by a configured module, or with the block of the next
// poll before the module shows itself configured.
TEST_F(T1e1Kit, AutonegotiationSetOnTheCopperPortReadsBackAsOper)
{
    start(370);
    ASSERT_EQ(op_get(rm_t1e1_port_get_autoneg, port(1), GET_OP_OPER), 3);
    m->cfg_blocks.clear();
    EXPECT_EQ(rm_port_set_autoneg(port(1), 2, SET_OP_COMMIT), 0);
    poll_system();
    poll_system();
    // The setting was made without the mark, so it travels in one block, and the second poll does
    // not repeat it.
    EXPECT_EQ(m->cfg_blocks.size(), 1u);
    EXPECT_EQ(op_get(rm_t1e1_port_get_autoneg, port(1), GET_OP_OPER), 2);
    mark_configured();
    // The port stands at 2 from the block, so starting with 3 makes each of the three rounds a
    // real change that the status must follow.
    for (int32_t v : {3, 2, 3}) {
        SCOPED_TRACE("configured, " + std::to_string(v));
        EXPECT_EQ(rm_port_set_autoneg(port(1), v, SET_OP_COMMIT), 0);
        poll_system();
        EXPECT_EQ(op_get(rm_t1e1_port_get_autoneg, port(1), GET_OP_OPER), v);
    }
}

TEST_F(T1e1Kit, LoopbackOfACoWithManagementEnabled)
{
    start(370);
    mark_configured();
    // The CO's trunk is not for looping; the line reads its own bit.
    EXPECT_EQ(op_get(rm_t1e1_port_get_loopback, port(3), GET_OP_OPER), NS);
    EXPECT_EQ(op_get(rm_t1e1_port_get_loopback, port(2), GET_OP_OPER), OFF);
    EXPECT_EQ(rm_t1e1_port_set_loopback(port(3), ON, SET_OP_CHECK), CSL_REFUSED);
    m->sets.clear();
    // Called through the port's operation table, which also shows that the driver has put its own
    // loopback function there.
    EXPECT_EQ(to_port(port(2))->port_ops->setLoopback(port(2), ON, SET_OP_COMMIT), 0);
    ASSERT_EQ(sets_of(4).size(), 1u);
    EXPECT_EQ(sets_of(4)[0].value, (tb_bytes{0x82, 1}));
    poll_system();
    EXPECT_EQ(op_get(rm_t1e1_port_get_loopback, port(2), GET_OP_OPER), ON);
    EXPECT_EQ(to_port(port(1))->port_ops->setLoopback(port(1), ON, SET_OP_COMMIT), 0);
    // The copper port is addressed by its interface number 0, without the line's top bit. The list
    // was not cleared in between, so the newest entry is the one to check.
    EXPECT_EQ(sets_of(4).back().value, (tb_bytes{0, 1}));
    // The jumper selector: the switches loop nothing.
    EXPECT_EQ(op_get(rm_t1e1_port_get_loopback, port(2), GET_OP_JUMPER), OFF);
}

TEST_F(T1e1Kit, ExtenderCpeLoopsOnlyItsTrunk)
{
    start(370);
    trunk_up();
    element *r = remote(3);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(isRemote(r));
    EXPECT_EQ(r->idc, 370);
    element *copper = findChild(r, 1, ELEMENT_PORT, 1), *line = findChild(r, 2, ELEMENT_PORT, 1),
            *trunk = findChild(r, 3, ELEMENT_PORT, 1);
    ASSERT_TRUE(copper && line && trunk);
    EXPECT_TRUE(RmIsCpe(r));
    EXPECT_TRUE(rm_t1e1_slot_get_manageable(r));
    for (element *p : {copper, line}) {
        const PortOps *ops = to_port(p)->port_ops;
        // Refusal must come at each of the three stages and for OFF as well as ON, so that a
        // caller going straight to COMMIT is stopped too.
        for (int op : {SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_COMMIT})
            for (int32_t v : {OFF, ON})
                EXPECT_EQ(ops->setLoopback(p, v, op), CSL_REFUSED) << p->loc.text;
        EXPECT_EQ(op_get(ops->getLoopback, p, GET_OP_OPER), NS);
    }
    m->sets.clear();
    const PortOps *tops = to_port(trunk)->port_ops;
    ASSERT_EQ(tops->setLoopback(trunk, ON, SET_OP_COMMIT), 0);
    ASSERT_EQ(sets_of(4).size(), 1u);
    // The command selects the far side, and the value names the trunk by its interface number:
    // interface 1, loop on.
    EXPECT_EQ(sets_of(4)[0].cmd, RM_CMD_SET_REMOTE);
    EXPECT_EQ(sets_of(4)[0].value, (tb_bytes{1, 1}));
    // Polling of the CPE stops while its trunk is looped and resumes when the loop is taken off.
    // The administrative bit of the slot records the loop in the meantime.
    EXPECT_FALSE(rm_has_state(get_rm(r), RM_STATE_POLLING));
    EXPECT_EQ(to_port(trunk)->last_loopback, ON);
    uint32_t lpbk = 0;
    EXPECT_EQ(bitGet(r, SLOT_TRUNK_LPBK, 0, &lpbk, GET_OP_ADMIN), 0);
    EXPECT_EQ(lpbk, 1u);
    ASSERT_EQ(tops->setLoopback(trunk, OFF, SET_OP_COMMIT), 0);
    EXPECT_TRUE(rm_has_state(get_rm(r), RM_STATE_POLLING));
    // The CO side refuses the CPE's items.
    EXPECT_FALSE(rm_t1e1_IsConfigAllowed(s, port(3), 4));
    EXPECT_TRUE(rm_t1e1_IsConfigAllowed(r, trunk, 4));
    // Item 254 without a port is refused on the CPE, while PermissionByItemAndPort finds it
    // allowed on the local slot.
    EXPECT_FALSE(rm_t1e1_IsConfigAllowed(r, nullptr, 254));
}

TEST_F(T1e1Kit, PermissionByItemAndPort)
{
    start(370);
    // Among the items, 2 is the enable, 4 the loopback, 16 the cable length and 17 the line code.
    // The last two are accepted on the line and refused on the other ports tried; the trunk, port
    // 3, is refused in each of its cases.
    struct {
        int port;  // 0 none
        int item;
        int allowed;
    } cases[] = {
        {1, 2, 1},  {2, 2, 1},  {3, 2, 0},  {1, 4, 1},  {2, 4, 1},  {3, 4, 0},   {1, 5, 1},  {2, 5, 0},
        {1, 7, 1},  {1, 8, 1},  {3, 8, 0},  {2, 16, 1}, {1, 16, 0}, {2, 17, 1},  {3, 17, 0}, {2, 18, 1},
        {1, 18, 0}, {0, 254, 1}, {1, 3, 0},  {2, 20, 0},
    };
    // Port 0 in the table stands for an item of the whole module and is passed as null.
    for (const auto &c : cases)
        EXPECT_EQ(rm_t1e1_IsConfigAllowed(s, c.port ? port(c.port) : nullptr, c.item), c.allowed)
            << c.port << "/" << c.item;
    // The code depends on the file and the side. The application is 2 locally and 4 remotely, the
    // FPGA image 1 and 3, so the remote code is two higher. A name that is no such image gives -1.
    EXPECT_EQ(rm_t1e1_GetFileCode(RM_DL_PHASE_LOCAL, "raxapp.bin"), 2);
    EXPECT_EQ(rm_t1e1_GetFileCode(RM_DL_PHASE_REMOTE, "jyoapp.bin"), 4);
    EXPECT_EQ(rm_t1e1_GetFileCode(RM_DL_PHASE_LOCAL, "vupfpga.bin"), 1);
    EXPECT_EQ(rm_t1e1_GetFileCode(RM_DL_PHASE_REMOTE, "vupfpga.bin"), 3);
    EXPECT_EQ(rm_t1e1_GetFileCode(RM_DL_PHASE_LOCAL, "raxvrsn"), -1);
}

TEST_F(T1e1Kit, ResetSendsItsByteAndHidesTheSlot)
{
    start(370);
    // Value 7 is refused at CHECK and 5 accepted, so the commit below uses a value that has passed
    // the check.
    EXPECT_EQ(rm_t1e1_set_reset(s, 7, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(rm_t1e1_set_reset(s, 5, SET_OP_CHECK), 0);
    size_t from = m->frames.size();
    EXPECT_EQ(rm_t1e1_set_reset(s, 5, SET_OP_COMMIT), 0);
    // Exactly one reset frame may leave. The loop below then finds it among the others and checks
    // the first byte of its payload.
    ASSERT_EQ(frames_of(RM_CMD_RESET, from), 1);
    for (size_t i = from; i < m->frames.size(); i++) {
        if (m->frames[i][1] == RM_CMD_RESET) {
            EXPECT_EQ(m->frames[i][4], 0x1B);
        }
    }
    EXPECT_TRUE(rm_has_state(get_rm(s), RM_STATE_RESET));
}

TEST_F(T1e1Kit, LedsOfTheExtender)
{
    start(370);
    const SlotOps *ops = slot_ops();
    char text[32];
    const char *want[] = {"Link/Activity", "Speed", "Power", "RM type (CO/CPE)", "RxLOS", "Digital Diagnostics",
                          "SFP Present"};
    // LEDs count from 1 and the array from 0. Number 8, one past the last, must fail instead of
    // giving a text.
    for (int led = 1; led <= 7; led++) {
        ASSERT_EQ(ops->getLedDescription(s, led, text, sizeof text), 0);
        EXPECT_STREQ(text, want[led - 1]);
    }
    EXPECT_EQ(ops->getLedDescription(s, 8, text, sizeof text), -1);
    // Starts from -1, which no check expects, so a LED whose colour is not filled in is noticed.
    auto colour = [&](int led) {
        int32_t c = -1;
        ops->getLedColor(s, led, &c);
        return c;
    };
    EXPECT_EQ(colour(3), 2);
    EXPECT_EQ(colour(4), 1);  // OAM not stable
    EXPECT_EQ(colour(5), 3);  // LOS
    EXPECT_EQ(colour(7), 3);  // the SFP is in, the trunk down
    // One status byte carries both the trunk's link and the copper port's 100M bit, so a single
    // poll changes LEDs 2 and 7; the OAM bit in the next byte changes LED 4.
    m->local.at(TB_LR + 1) |= SIM_RM_TRUNK_UP | 0x08;
    m->local.at(TB_LR + 2) |= SIM_RM_OAM_STABLE;
    poll_system();
    EXPECT_EQ(colour(4), 2);  // a CO
    EXPECT_EQ(colour(7), 2);
    EXPECT_EQ(colour(2), 3);  // 100M
}

// ---- the four-line multiplexer ----------------------------------------------------------------

TEST_F(T1e1Kit, FourLineMultiplexerPollsOnlyItsTrunkPluggable)
{
    start(433);
    EXPECT_STREQ(to_slot(s)->row->name, "VX520T1MUX4RM");
    for (int32_t n = 1; n <= 4; n++)
        EXPECT_EQ(to_port(port(n))->row->code, RM_T1E1_CODE_RJ48);
    EXPECT_EQ(to_port(port(5))->row->code, RM_T1E1_CODE_TRUNK);
    // Several rounds are run so that a command sent only in some of them would still show up in
    // the counts of zero.
    for (int i = 0; i < 3; i++)
        poll_system();
    EXPECT_EQ(frames_of(RM_CMD_GET_MAC_STATS), 0);
    EXPECT_EQ(frames_of(RM_CMD_GET_IF_STATUS), 0);
    EXPECT_EQ(frames_of(RM_CMD_GET_HC_STATS1), 0);
    // The trunk's pluggable is read when its change counter moves.
    EXPECT_EQ(frames_of(RM_CMD_GET_SFP_INFO), 0);
    m->local.at(TB_SFP_COUNTERS) = 0x01;
    poll_system();
    // The daemon keeps its own copy of the counter, which lets the next poll see whether it has
    // moved. Port 5 uses the low four bits.
    EXPECT_EQ(get_rm(s)[RM_SFP_CHANGE_PORT5] & 0x0F, 1);
    EXPECT_EQ(frames_of(RM_CMD_GET_SFP_INFO), 1);
    const uint8_t *a0 = s->pmem->bank + rm_pluggable_at(5);
    // The pluggable's vendor name starts at byte 20 of its identification page; 13 is the length
    // of the expected text, without the padding after it.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a0) + 20, 13), "SIMULATED SFP");
    // A line's settings live in its own item.
    mark_configured();
    m->sets.clear();
    EXPECT_EQ(rm_t1e1_port_set_proto_selection(port(3), 21, SET_OP_COMMIT), 0);
    EXPECT_EQ(item(s, 3)[13] & 0x80, 0x80);
    ASSERT_EQ(sets_of(17).size(), 1u);
    // Port 3 is addressed as 0x83, and line code 21 is sent as 1, the same bit that was set in the
    // cache as 0x80.
    EXPECT_EQ(sets_of(17)[0].value, (tb_bytes{0x83, 1}));
    // No poll has run since the commit, so 21 comes from the cache. The extender answers the same
    // question from the status instead.
    EXPECT_EQ(op_get(rm_t1e1_port_get_proto_selection, port(3), GET_OP_ADMIN), 21);
    poll_system();
    EXPECT_EQ(op_get(rm_t1e1_port_get_proto_selection, port(3), GET_OP_OPER), 21);
    // The neighbouring line keeps 22, so the setting reached the addressed line alone.
    EXPECT_EQ(op_get(rm_t1e1_port_get_proto_selection, port(4), GET_OP_OPER), 22);
    uint8_t stats[PORT_STATS_SIZE];
    // Comparing the function pointers shows that the lines keep the default statistics function
    // without having to call it.
    EXPECT_EQ(to_port(port(1))->port_ops->getStats, default_port_ops.getStats);
    (void)stats;
    char text[32];
    ASSERT_EQ(slot_ops()->getLedDescription(s, 6, text, sizeof text), 0);
    EXPECT_STREQ(text, "RxLOS");
    int32_t c = -1;
    slot_ops()->getLedColor(s, 3, &c);
    EXPECT_EQ(c, 3);
}

// ---- the Ethernet multiplexer and its lines ------------------------------------------------------

TEST_F(T1e1Kit, EthernetMultiplexerShowsItsLinesBelow)
{
    start(427, TB_MUX_SLOT);
    EXPECT_EQ(to_slot(s)->row->driver, &vx520_eft1e1mux4_driver);
    EXPECT_EQ(to_slot(s)->module_type, 427);
    EXPECT_EQ(to_slot(s)->portmap_variant, 2);
    // The lines have no board of their own in the kit: starting the multiplexer in slot 4 creates
    // the element in slot 3. Its idc is the board number plus 100000.
    element *v = slot_at(TB_MUX_SLOT - 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->idc, 100427);
    EXPECT_EQ(to_slot(v)->row->driver, &vx520_eft1e1mux4v_rj48_driver);
    EXPECT_EQ(to_slot(v)->module_type, 427);
    // Both slots use one memory block, so a setting made on a line is found in the multiplexer's
    // cache, and a change to either slot's items affects both.
    EXPECT_EQ(v->pmem, s->pmem);
    EXPECT_TRUE(v->flags & ELEM_MANAGEABLE);
    for (int32_t n = 1; n <= 4; n++) {
        element *line = findChild(v, n, ELEMENT_PORT, 1);
        ASSERT_NE(line, nullptr);
        uint8_t num = 0;
        ASSERT_EQ(rm_hook_PortToPortNum(line, &num), 0);
        EXPECT_EQ(num, 0x82 + n);
        ASSERT_EQ(rm_hook_PortToInterface(line, &num), 0);
        EXPECT_EQ(num, 0x82 + n);
    }
    // A setting of line 1 lands in item 3 of the shared cache.
    element *line1 = findChild(v, 1, ELEMENT_PORT, 1);
    EXPECT_EQ(rm_t1e1_port_set_cable_len(line1, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(item(s, 3)[13] & 0x07, 1);
    EXPECT_EQ(op_get(rm_t1e1_port_get_cable_len, line1, GET_OP_ADMIN), 3);

    // Command 129: six items, the last four the lines, then their loopbacks off.
    m->cfg_blocks.clear();
    m->sets.clear();
    // Different start values, 10 to 60, make swapped or repeated items visible: port 3 must arrive
    // as 31 and nothing else.
    for (int p = 1; p <= 6; p++)
        item(s, p)[9] = static_cast<uint8_t>(10 * p);
    EXPECT_EQ(rm_t1e1_slot_exec_oneshot_cfg(s), 0);
    ASSERT_EQ(m->cfg_blocks.size(), 1u);
    const tb_bytes &b = m->cfg_blocks[0];
    ASSERT_EQ(b.size(), 16u + 20u * 6u);
    for (int p = 1; p <= 6; p++) {
        EXPECT_EQ(b[16 + 20 * (p - 1) + RM_CFG_PORT], p);
        EXPECT_EQ(b[16 + 20 * (p - 1) + 9], 10 * p + 1);
    }
    std::vector<sim_rm_set> loops = sets_of(4);
    // One SET per line, in the order of the lines, 0x83 to 0x86, each with 0 for off. The exact
    // count also rules out a loopback SET for the two Ethernet ports.
    ASSERT_EQ(loops.size(), 4u);
    for (int n = 0; n < 4; n++)
        EXPECT_EQ(loops[n].value, (tb_bytes{static_cast<uint8_t>(0x83 + n), 0}));

    // The lines' LEDs and the multiplexer's.
    char text[32];
    ASSERT_EQ(to_slot(v)->slot_ops->getLedDescription(v, 4, text, sizeof text), 0);
    EXPECT_STREQ(text, "RX_LOS");
    ASSERT_EQ(slot_ops()->getLedDescription(s, 6, text, sizeof text), 0);
    EXPECT_STREQ(text, "SFP Present");

    // Out goes the multiplexer, and its lines with it.
    std::string error;
    // Only slot 4 is emptied in the model. The poll has to remove both elements, since the lines
    // cannot outlive the module whose memory they share.
    ASSERT_EQ(sim_slot_empty(TB_MUX_SLOT, &error), 0) << error;
    poll_system();
    EXPECT_EQ(slot_at(TB_MUX_SLOT), nullptr);
    EXPECT_EQ(slot_at(TB_MUX_SLOT - 1), nullptr);
}

TEST_F(T1e1Kit, CatalogueTypeOfTheMultiplexerIsItsBoard)
{
    for (int board : {427, 428, 429}) {
        SCOPED_TRACE(board);
        start(board, TB_MUX_SLOT);
        // The three boards share one catalogue row, whose type is 428. The slot's own module_type
        // must therefore come from the board, or 427 and 429 would be reported as 428.
        EXPECT_EQ(to_slot(s)->row->module_type, 428);
        EXPECT_EQ(to_slot(s)->module_type, board);
        element *v = slot_at(TB_MUX_SLOT - 1);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->idc, 100000 + board);
        EXPECT_EQ(to_slot(v)->module_type, board);
        TearDown();
    }
}

TEST_F(T1e1Kit, OneShotWithoutTheLineModuleSkipsItsLoopbacks)
{
    start(429, TB_MUX_SLOT);
    element *v = slot_at(TB_MUX_SLOT - 1);
    ASSERT_NE(v, nullptr);
    // Takes away the line element alone and leaves the multiplexer running. The block must still
    // go out, while the loopback SETs that would need the lines are left out.
    ASSERT_EQ(remove_element_sibling(s, TB_MUX_SLOT - 1), 0);
    ASSERT_EQ(slot_at(TB_MUX_SLOT - 1), nullptr);
    m->sets.clear();
    m->cfg_blocks.clear();
    EXPECT_EQ(rm_t1e1_slot_exec_oneshot_cfg(s), 0);
    EXPECT_EQ(m->cfg_blocks.size(), 1u);
    EXPECT_TRUE(sets_of(4).empty());
}

TEST_F(T1e1Kit, NotManageableModuleIsNotConfigured)
{
    // The model's DIP setting given here makes the module report itself as not manageable.
    start(370, TB_SLOT, R"(, "dip": 32)");
    EXPECT_FALSE(rm_t1e1_slot_get_manageable(s));
    EXPECT_FALSE(is_manageable(s));
    m->cfg_blocks.clear();
    // Cleared beforehand so that the check below proves the call did not raise it. The call still
    // returns 0: having nothing to configure is not an error.
    s->flags &= ~ELEM_ONESHOT_CFG;
    EXPECT_EQ(rm_t1e1_slot_exec_oneshot_cfg(s), 0);
    EXPECT_TRUE(m->cfg_blocks.empty());
    EXPECT_FALSE(s->flags & ELEM_ONESHOT_CFG);
    EXPECT_EQ(rm_t1e1_port_set_enable(port(2), ON, SET_OP_CHECK), CSL_REFUSED);
    // Without management the switches decide the line's loopback.
    EXPECT_EQ(op_get(rm_t1e1_port_get_loopback, port(2), GET_OP_OPER), OFF);
}

}  // namespace

namespace {

// Two modules on the shared windows: each answers while its own slot's
// connection is open.
class T1e1Pair : public KitTest {
protected:
    // The extender in slot 3 and the multiplexer in slot 5, polled once.
    void start_pair(void)
    {
        // The two modules stand in slots 3 and 5 with different boards, so an answer taken from
        // the wrong slot would show as a wrong type or slot number.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16}, "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 3, "board_id": 369, "model": {"name": "vx520_rm_t1e1"}},
                                {"slot": 5, "board_id": 433, "model": {"name": "vx520_rm_t1e1"}}]})");
        ASSERT_FALSE(HasFatalFailure());
        start_daemon(false);
        poll_system();
    }
};

TEST_F(T1e1Pair, ExtenderAndFourLineMultiplexerShareTheBackplane)
{
    ASSERT_NO_FATAL_FAILURE(start_pair());
    for (int32_t n : {3, 5}) {
        element *s = slot_at(n);
        ASSERT_NE(s, nullptr) << n;
        EXPECT_EQ(to_slot(s)->module_type, n == 3 ? 369 : 433);
        EXPECT_TRUE(is_manageable(s)) << n;
        const uint8_t *rm = get_rm(s);
        ASSERT_NE(rm, nullptr);
        EXPECT_TRUE(rm_has_state(rm, RM_STATE_GEN_STATUS)) << n;
        // Each slot's block names the slot it belongs to, which shows that the two modules' data
        // were not mixed on the shared windows.
        EXPECT_EQ(rm[RM_SLOT_NUMBER], n);
    }
}

// Settings made while a module is unconfigured reach it in the one-shot
// block: each line's status shows them after the next poll.
TEST_F(T1e1Pair, TheOneShotSetsTheLinesItCarries)
{
    ASSERT_NO_FATAL_FAILURE(start_pair());
    struct {
        const char *name;
        int32_t slot, line, cable, protocol;
    } const cases[] = {
        {"extender, E1 line", 3, 2, 8, 27},
        {"four-line T1, line 1", 5, 1, 3, 21},
        {"four-line T1, line 4", 5, 4, 6, 21},
    };
    // The modules are not configured yet: the settings wait in the cache.
    for (int32_t n : {3, 5})
        sim_rm_of(static_cast<uint32_t>(n))->sets.clear();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        element *p = slot_at(k.slot) ? slot_at(k.slot)->children_map[k.line] : nullptr;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(sim_rm_of(static_cast<uint32_t>(k.slot))->local.at(TB_MARK_BYTE) & TB_MARK, 0);
        EXPECT_EQ(rm_t1e1_port_set_enable(p, OFF, SET_OP_COMMIT), 0);
        EXPECT_EQ(rm_t1e1_port_set_cable_len(p, k.cable, SET_OP_COMMIT), 0);
        EXPECT_EQ(rm_t1e1_port_set_proto_selection(p, k.protocol, SET_OP_COMMIT), 0);
        EXPECT_TRUE(sim_rm_of(static_cast<uint32_t>(k.slot))->sets.empty());
    }
    // Sent after all the cases are cached, so the one block of slot 5 carries the settings of both
    // its lines.
    for (int32_t n : {3, 5})
        EXPECT_EQ(rm_t1e1_slot_exec_oneshot_cfg(slot_at(n)), 0);
    poll_system();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        element *p = slot_at(k.slot)->children_map[k.line];
        int32_t v = 0;
        EXPECT_EQ(rm_t1e1_port_get_enable(p, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, OFF);
        EXPECT_EQ(rm_t1e1_port_get_cable_len(p, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.cable);
        EXPECT_EQ(rm_t1e1_port_get_proto_selection(p, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.protocol);
    }
}

}  // namespace
