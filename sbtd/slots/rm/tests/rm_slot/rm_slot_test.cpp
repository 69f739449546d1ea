// The slot context of remote-managed modules in the kit's daemon core: a
// test family takes over the module a test catalogue row binds to the
// placeholder driver in slot 5, its plug-in, the remote slot that
// appears behind it, marks, reset, the one-shot block, getters and the
// role predicates, against the "rm" model driven through its control
// channel.
#include "sbtd/slots/rm/rm.h"

#include "rm_slot_family.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/loader.h"
#include "simhw/control.h"
#include "simhw/modules/rm.h"
#include "simhw/slots.h"
#include "sbtd/slots/rm/tests/rm_board.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class RmSlotKit : public KitTest {
protected:
    rm_board::scope board;
    sim_rm_block *m = nullptr;
    element *s = nullptr;
    module_row row{};

    // The model in slot 5 and the slot bound by the catalogue, taken over by
    // the test family and polled once more so that its ports are the family's.
    void start(const std::string &params = "")
    {
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 5, "board_id": 370, "model": {"name": "rm")" +
                  params + "}}]}");
        ASSERT_FALSE(HasFatalFailure());
        m = sim_rm_of(SLT_SLOT);
        ASSERT_NE(m, nullptr);
        slt_allow_reset = true;
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        s = slot_at(SLT_SLOT);
        ASSERT_NE(s, nullptr);
        row = *to_slot(s)->row;
        row.driver = &slt_driver;
        adopt(s);
        passes(1);
        ASSERT_NE(port_at(SLT_SLOT, 1), nullptr);
        testlog::clear();
    }

    void adopt(element *e) { ASSERT_TRUE(slt_adopt(e, &row)); }

    void passes(int n)
    {
        for (int i = 0; i < n; i++)
            poll_system();
    }

    // The model through its control channel, as simchassis-ctl reaches it.
    void control_write(const char *unit, int offset, const char *bytes)
    {
        std::string reply = sim_control_request(std::string(R"({"op": "write", "device": "slot 5/)") + unit +
                                                R"(", "offset": )" + std::to_string(offset) + R"(, "bytes": ")" +
                                                bytes + R"("})");
        ASSERT_EQ(reply.find("error"), std::string::npos) << reply;
    }

    // What the polls will do after a plug-in: greet, status and general status.
    int init(element *e)
    {
        con_open(e, CON_ID_REGS);
        int rc = RmInitSlot(e);
        con_close();
        return rc;
    }

    // The CO answers its peer: trunk up and OAM stable through the control
    // channel, the status read into the image, the peer's board id as GET
    // 140 leaves it.
    void peer_reported(uint8_t board = 2)
    {
        control_write("rm-co", SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE, "01");
        control_write("rm-co", SIM_RM_LOCREM + SIM_RM_OAM_BYTE, "08");
        ASSERT_EQ(init(s), 0);
        ASSERT_TRUE(RmOamIsStable(s));
        get_rm(s)[RM_REMOTE_BOARD_ID] = board;
    }

    element *remote_slot(void)
    {
        element *c = GetChassisAtIndex(poller_tree, 2, 1);
        if (!c)
            return nullptr;
        location loc;
        calc_element_loc(&loc, c, ELEMENT_SLOT, SLT_SLOT, 1);
        return GetElementAt(poller_tree, &loc);
    }

    element *remote_port(element *rs, int32_t n)
    {
        location loc;
        calc_element_loc(&loc, rs, ELEMENT_PORT, n, 1);
        return GetElementAt(poller_tree, &loc);
    }

    // The remote slot behind port 1, taken over by the family like the CO.
    element *bring_remote(void)
    {
        peer_reported();
        passes(1);
        element *rs = remote_slot();
        if (rs) {
            adopt(rs);
            passes(1);
        }
        return rs;
    }

    std::vector<slt_bytes> requests(void)
    {
        std::vector<slt_bytes> out;
        for (const sim_log_entry &x : sim_log())
            if (x.slot == static_cast<uint32_t>(SLT_SLOT) && x.device == "request")
                out.push_back(x.bytes);
        return out;
    }

    static uint8_t &pbyte(element *e, uint32_t at) { return e->pmem->bank[at]; }
    static slt_bytes pbytes(element *e, uint32_t at, uint32_t n)
    {
        return slt_bytes(e->pmem->bank + at, e->pmem->bank + at + n);
    }

    void TearDown() override
    {
        // Remote chassis go with their remote slots, before the tree does.
        if (poller_tree && poller_tree->root && s && get_rm(slot_at(SLT_SLOT))) {
            get_rm(s)[RM_REMOTE_BOARD_ID] = 0;
            passes(2);
        }
        s = nullptr;
        KitTest::TearDown();
    }
};

// ---- plug-in ---------------------------------------------------------------------------------

TEST_F(RmSlotKit, APlugInSeedsTheContextItemsAndLoader)
{
    start();
    ASSERT_EQ(s->pmem->nregs, 11028);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    EXPECT_TRUE(s->flags & ELEM_STATE_IN_PMEM);
    const uint8_t *rm = get_rm(s);
    ASSERT_NE(rm, nullptr);
    EXPECT_EQ(rm_features(rm), RM_FEAT_GREET_PENDING);
    EXPECT_EQ(rm[RM_STATE], RM_STATE_POLLING);
    EXPECT_EQ(rm[RM_CO_STATUS], 255);
    EXPECT_EQ(rm[RM_SLOT_NUMBER], SLT_SLOT);
    EXPECT_EQ(slt_bytes(rm + RM_SFP_CHANGE, rm + RM_SFP_CHANGE + 4), (slt_bytes{0x10, 0x10, 0, 0}));
    EXPECT_EQ(pbytes(s, RM_SLOT_CFG, 16), (slt_bytes{0x21, 0x10, 0x01, 0x05, 0x00, 0x00, 0x08, 0x00, 0x00, 0x04, 0, 0,
                                                     0, 0, 0, 0}));
    EXPECT_EQ(pbytes(s, rm_port_cfg_at(2), 20), (slt_bytes{0x31, 0x14, 0x01, 0x05, 0x00, 0x02, 0x80, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_NE(s->loader, nullptr);
    ASSERT_NE(s->loader->req, nullptr);
    EXPECT_EQ(s->loader->req->status, LOADER_IDLE);
    // Ports of the family keep their configuration too.
    EXPECT_TRUE(port_at(SLT_SLOT, 2)->flags & ELEM_KEEPS_CONFIG);
    // The first polls greet the module and read its status.
    ASSERT_EQ(init(s), 0);
    EXPECT_TRUE(rm_has_feature(get_rm(s), RM_FEAT_SLOT_KNOWN | RM_FEAT_CKSUM));
    EXPECT_TRUE(RmIsActiveCo(s));
}

// ---- the remote slot ----------------------------------------------------------------------------

TEST_F(RmSlotKit, ARemoteSlotAppearsBehindTheActiveCoAndGoesWithItsResetFlag)
{
    start();
    // Nothing appears while the OAM is not stable.
    get_rm(s)[RM_REMOTE_BOARD_ID] = 2;
    ASSERT_EQ(init(s), 0);
    passes(1);
    EXPECT_FALSE(port_at(SLT_SLOT, 1)->flags & ELEM_REMOTE_PEER);
    EXPECT_EQ(remote_slot(), nullptr);

    peer_reported(2);
    passes(1);
    element *p1 = port_at(SLT_SLOT, 1);
    EXPECT_TRUE(p1->flags & ELEM_REMOTE_PEER);
    EXPECT_FALSE(port_at(SLT_SLOT, 2)->flags & ELEM_REMOTE_PEER) << "not the active trunk";
    element *rs = remote_slot();
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->remote_parent, p1);
    EXPECT_EQ(to_slot(rs)->row, lookup_slot(370, element_rev(rs)));
    EXPECT_STREQ(rs->model_name, "VX520EFT1E1RM-RJ48");
    EXPECT_EQ(element_idc(rs), 370);
    EXPECT_TRUE(rs->flags & ELEM_NOT_DETECTED);
    EXPECT_EQ(rs->main_devid, s->main_devid);
    EXPECT_EQ(rs->opslo, &asbt_opslo);

    adopt(rs);
    passes(1);
    ASSERT_EQ(remote_slot(), rs);
    // Its role is the opposite of its CO's; it talks as the CO negotiated.
    EXPECT_EQ(pbytes(rs, RM_SLOT_CFG, 10), (slt_bytes{0x21, 0x10, 0x01, 0x05, 0x80, 0x00, 0x08, 0x00, 0x00, 0x04}));
    EXPECT_TRUE(rm_has_feature(get_rm(rs), RM_FEAT_CKSUM));
    // Its trunk port and the CO's point at each other.
    element *rp1 = remote_port(rs, 1);
    ASSERT_NE(rp1, nullptr);
    EXPECT_EQ(rp1->remote_link, p1);
    EXPECT_EQ(p1->remote_link, rp1);
    EXPECT_EQ(remote_port(rs, 2)->remote_link, nullptr);

    rm_set_state(get_rm(rs), RM_STATE_RESET, true);
    passes(1);
    EXPECT_EQ(remote_slot(), nullptr);
    EXPECT_EQ(p1->remote_link, nullptr);
    EXPECT_EQ(get_rm(s)[RM_REMOTE_BOARD_ID], 0) << "the CO asks for its peer again";
    passes(1);
    EXPECT_EQ(remote_slot(), nullptr) << "no board id, no remote slot";
}

TEST_F(RmSlotKit, ThePeerFlagFollowsTheCoStatus)
{
    start();
    peer_reported();
    struct {
        const char *name;
        const char *co_status;
        bool peer;
    } cases[] = {
        {"active CO", "02", true}, {"inactive CO", "03", true}, {"linked CO", "04", true},
        {"undefined CO", "01", false}, {"none", "00", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        control_write("rm-co", SIM_RM_GEN_STATUS + 13, c.co_status);
        ASSERT_EQ(init(s), 0);
        passes(1);
        EXPECT_EQ((port_at(SLT_SLOT, 1)->flags & ELEM_REMOTE_PEER) != 0, c.peer);
        EXPECT_EQ(remote_slot() != nullptr, c.peer);
    }
}

// ---- reset ----------------------------------------------------------------------------------------

TEST_F(RmSlotKit, AResetOfKind7SendsItsCommandAndTheSlotGoesUntilTheModuleReturns)
{
    start(R"(, "reset_reads": 3)");
    ASSERT_EQ(init(s), 0);  // greet (seq 1) and general status (seq 2)
    sim_log_clear();
    EXPECT_EQ(rm_slot_set_reset(s, 6, SET_OP_COMMIT), CSL_REFUSED);
    slt_allow_reset = false;
    EXPECT_EQ(rm_slot_set_reset(s, 7, SET_OP_COMMIT), CSL_REFUSED) << "the family refuses item 254";
    slt_allow_reset = true;
    EXPECT_EQ(rm_slot_set_reset(s, 7, SET_OP_CHECK), 0);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(rm_slot_set_reset(s, 7, SET_OP_COMMIT), 0);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0], (slt_bytes{0x03, 0x0E, 0x05, 0x02, 0x1D, 0xCA, 0x00}));
    EXPECT_TRUE(rm_has_state(get_rm(s), RM_STATE_RESET));
    // The module is away for three status reads: not ready.
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rm_dflt_slot_is_ready(s), 0);
    }
    EXPECT_TRUE(testlog::contains("rm_dflt_slot_is_ready: 1.5 failed\n"));
    EXPECT_EQ(rm_dflt_slot_is_ready(s), 1);
    EXPECT_TRUE(testlog::contains("rm_dflt_slot_is_ready: 1.5 success (13000000)"));
    passes(1);
    EXPECT_EQ(slot_at(SLT_SLOT), nullptr) << "detected absent and plugged out";
    s = nullptr;
    passes(1);
    element *again = slot_at(SLT_SLOT);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->flags & ELEM_PLUGGED_IN);
    // It forgot its slot number: any frame but a greet draws NACK 124.
    EXPECT_TRUE(m->after_reset);
}

// ---- the configuration block and the mark ---------------------------------------------------------

TEST_F(RmSlotKit, TheOneShotBlockCarriesTheCosItemsAndForACpeItsOwn)
{
    start();
    // Read-only until a general status came, and with management off.
    EXPECT_EQ(rm_slot_exec_oneshot_cfg(s), 0);
    EXPECT_TRUE(m->cfg_blocks.empty());
    s->flags &= ~ELEM_ONESHOT_CFG;  // the request it keeps goes at a later pass
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    pbyte(s, SLT_DIP) = SLT_MNG_OFF;
    EXPECT_EQ(rm_slot_exec_oneshot_cfg(s), 0);
    EXPECT_TRUE(m->cfg_blocks.empty());
    pbyte(s, SLT_DIP) = 0;

    // The CO: its items, then zeros; then its mark.
    ASSERT_EQ(rm_slot_exec_oneshot_cfg(s), 0);
    ASSERT_EQ(m->cfg_blocks.size(), 1u);
    slt_bytes block = m->cfg_blocks[0];
    ASSERT_EQ(block.size(), 112u);
    EXPECT_EQ(slt_bytes(block.begin(), block.begin() + 16), pbytes(s, RM_SLOT_CFG, 16));
    EXPECT_EQ(slt_bytes(block.begin() + 36, block.begin() + 56), pbytes(s, rm_port_cfg_at(2), 20));
    EXPECT_EQ(slt_bytes(block.begin() + 56, block.end()), slt_bytes(56, 0));
    ASSERT_FALSE(m->sets.empty());
    EXPECT_EQ(m->sets.back().cmd, 15);
    EXPECT_EQ(m->sets.back().id, 32);
    EXPECT_EQ(m->sets.back().value, slt_bytes{1});

    // The remote CPE: the CO's items, then its own; the mark on the peer.
    ASSERT_EQ(init(rs), 0);
    pbyte(rs, SLT_DIP) = SLT_CPE;
    ASSERT_TRUE(RmIsReadWrite(rs));
    ASSERT_EQ(rm_slot_exec_oneshot_cfg(rs), 0);
    ASSERT_EQ(m->cfg_blocks.size(), 2u);
    block = m->cfg_blocks[1];
    ASSERT_EQ(block.size(), 112u);
    EXPECT_EQ(slt_bytes(block.begin(), block.begin() + 56), slt_bytes(m->cfg_blocks[0].begin(),
                                                                       m->cfg_blocks[0].begin() + 56));
    EXPECT_EQ(slt_bytes(block.begin() + 56, block.begin() + 72), pbytes(rs, RM_SLOT_CFG, 16));
    EXPECT_EQ(block[56 + RM_CFG_ROLE], RM_ROLE_CPE);
    EXPECT_EQ(m->sets.back().cmd, 16);
    // The module keeps the block for GET 136.
    uint8_t half[56];
    con_open(rs, CON_ID_REGS);
    ASSERT_EQ(rm_get_cfg_message(rs, RM_CMD_GET_CFG, half, sizeof half), 0);
    con_close();
    EXPECT_EQ(slt_bytes(half, half + 56), slt_bytes(block.begin() + 56, block.end()));

    // Port numbers come from the tree: one the CO's context has no item for
    // stops the block before anything is sent.
    rs->nmaxchildren = 3;
    testlog::clear();
    EXPECT_EQ(rm_slot_exec_oneshot_cfg(rs), 1);
    rs->nmaxchildren = SLT_PORTS;
    EXPECT_EQ(m->cfg_blocks.size(), 2u);
    bool logged = false;
    for (const testlog::Line &l : testlog::lines())
        logged |= l.level == LOG_ERR && l.text == "tlv_from_pi(1.5) failed! max 2!\n";
    EXPECT_TRUE(logged);
}

// The detection pass clears the request before the one-shot: what cannot
// go yet must set it again, or a fresh module is never configured.
TEST_F(RmSlotKit, AOneShotThatCannotGoYetKeepsTheRequest)
{
    start();
    auto kept = [&] { return (s->flags & ELEM_ONESHOT_CFG) != 0; };

    // No general status since the plug-in: the role is not known yet.
    ASSERT_FALSE(rm_has_state(get_rm(s), RM_STATE_GEN_STATUS));
    s->flags &= ~ELEM_ONESHOT_CFG;
    EXPECT_EQ(rm_slot_exec_oneshot_cfg(s), 0);
    EXPECT_TRUE(kept());
    EXPECT_TRUE(m->cfg_blocks.empty());
    // The status read, the next pass sends it.
    ASSERT_EQ(init(s), 0);
    passes(1);
    EXPECT_FALSE(kept());
    EXPECT_EQ(m->cfg_blocks.size(), 1u);

    // Known not to take a configuration (management off): dropped.
    pbyte(s, SLT_DIP) = SLT_MNG_OFF;
    s->flags &= ~ELEM_ONESHOT_CFG;
    EXPECT_EQ(rm_slot_exec_oneshot_cfg(s), 0);
    EXPECT_FALSE(kept());
    pbyte(s, SLT_DIP) = 0;

    // A block the module refused: kept for the next pass.
    ASSERT_TRUE(RmIsReadWrite(s));
    m->fault_nack(0x7c, 1, RM_CMD_SLOT_CFG);
    EXPECT_NE(rm_slot_exec_oneshot_cfg(s), 0);
    EXPECT_TRUE(kept());
    EXPECT_EQ(m->cfg_blocks.size(), 1u);

    // Then the block goes and the request is not set again.
    s->flags &= ~ELEM_ONESHOT_CFG;
    EXPECT_EQ(rm_slot_exec_oneshot_cfg(s), 0);
    EXPECT_FALSE(kept());
    EXPECT_EQ(m->cfg_blocks.size(), 2u);
}

TEST_F(RmSlotKit, MarksAreSetAndClearedOnTheirSideAndReadFromTheirBits)
{
    start();
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    con_open(s, CON_ID_REGS);
    EXPECT_EQ(rm_slot_set_mark(s), 0);
    EXPECT_EQ(rm_slot_set_mark(rs), 0);
    pbyte(s, RM_IMG_CPE_CONFIGURED) = 0x03;
    EXPECT_EQ(rm_slot_clear_mark(rs), 0);
    con_close();
    ASSERT_EQ(m->sets.size(), 3u);
    EXPECT_EQ(m->sets[0].cmd, 15);
    EXPECT_EQ(m->sets[1].cmd, 16);
    EXPECT_EQ(m->sets[2].cmd, 16);
    EXPECT_EQ(m->sets[2].value, slt_bytes{0});
    EXPECT_EQ(pbyte(s, RM_IMG_CPE_CONFIGURED), 0x01) << "the CPE-configured bit of the CO's image";

    int mark = -1;
    pbyte(s, SLT_OPER) = SLT_PEER_MARK;
    ASSERT_EQ(rm_slot_get_mark(s, &mark), 0);
    EXPECT_EQ(mark, 0);
    ASSERT_EQ(rm_slot_get_mark(rs, &mark), 0);
    EXPECT_EQ(mark, 1) << "a remote slot's mark is its CO's bit 225";
    pbyte(s, SLT_OPER) = SLT_MARK;
    ASSERT_EQ(rm_slot_get_mark(s, &mark), 0);
    EXPECT_EQ(mark, 1);
}

// ---- getters and predicates ------------------------------------------------------------------------------

TEST_F(RmSlotKit, GettersReadTheStatusImage)
{
    start();
    ASSERT_EQ(init(s), 0);
    uint8_t buf[sizeof(MIB_OctetString) + 8] = {};
    MIB_OctetString *mac = reinterpret_cast<MIB_OctetString *>(buf);
    mac->max_len = 8;
    ASSERT_EQ(rm_slot_get_mac_address(s, mac, GET_OP_OPER), 0);
    EXPECT_EQ(slt_bytes(mac->data, mac->data + mac->cur_len), (slt_bytes{0x00, 0x60, 0xAB, 0x05, 0x00, 0x01}));
    int32_t v = 0;
    ASSERT_EQ(rm_slot_get_upgradable(s, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    pbyte(s, SLT_DIP) = SLT_CPE;
    ASSERT_EQ(rm_slot_get_upgradable(s, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1);
    rm_slot_get_SupportsEfm(s, &v);
    EXPECT_EQ(v, 2);
    element *p2 = port_at(SLT_SLOT, 2);
    EXPECT_EQ(rm_port_get_SupportsEfm(p2, &v), 0);
    EXPECT_EQ(v, 2);
    for (int i = 0; i < RM_PLUGGABLE_SIZE; i++)
        pbyte(s, static_cast<uint32_t>(rm_pluggable_at(2) + i)) = static_cast<uint8_t>(i);
    const struct {
        int page, offset, n, got;
        uint8_t first;
    } pages[] = {{0, 0, 4, 4, 0}, {1, 0, 4, 4, 64}, {2, 0, 4, 4, 96}, {3, 0, 128, 128, 128},
                 {3, 100, 40, 28, 228}, {4, 0, 4, 0, 0}, {-1, 0, 4, 0, 0}};
    for (const auto &c : pages) {
        SCOPED_TRACE(c.page);
        uint8_t out[128] = {};
        EXPECT_EQ(rm_port_get_pluggables_data(p2, c.page, c.offset, out, c.n), c.got);
        EXPECT_EQ(out[0], c.first);
    }
}

TEST_F(RmSlotKit, RolePredicatesFollowTheSwitchesAndTheStatus)
{
    start();
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(init(rs), 0);
    struct {
        const char *name;
        bool remote;
        uint8_t dip, co_dip;
        bool cpe, read_write, pollable;
    } cases[] = {
        {"local CO", false, 0, 0, false, true, true},
        {"local CO, management off", false, SLT_MNG_OFF, 0, false, false, true},
        {"local CPE", false, SLT_CPE, 0, true, false, false},
        {"local solo with the CPE switch", false, SLT_CPE | SLT_SOLO, 0, false, true, true},
        {"local solo, management off", false, SLT_SOLO | SLT_MNG_OFF, 0, false, false, true},
        {"remote CPE", true, SLT_CPE, 0, true, true, true},
        {"remote CPE, management off", true, SLT_CPE | SLT_MNG_OFF, 0, true, false, true},
        {"remote CPE, CO's management off", true, SLT_CPE, SLT_MNG_OFF, true, false, true},
        {"remote CO", true, 0, 0, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        element *x = c.remote ? rs : s;
        pbyte(s, SLT_DIP) = c.remote ? c.co_dip : c.dip;
        pbyte(rs, SLT_DIP) = c.remote ? c.dip : 0;
        EXPECT_EQ(RmIsCpe(x), c.cpe);
        EXPECT_EQ(RmIsReadWrite(x), c.read_write);
        EXPECT_EQ(RmIsPollable(x), c.pollable);
    }
    pbyte(s, SLT_DIP) = pbyte(rs, SLT_DIP) = 0;
    // Without a general status nothing is read-write.
    rm_set_state(get_rm(s), RM_STATE_GEN_STATUS, false);
    EXPECT_FALSE(RmIsReadWrite(s));
    EXPECT_FALSE(RmIsPollable(s));

    // Loopbacks: the module's own, or its peer's.
    EXPECT_FALSE(RmAnyLoopbackActive(s));
    pbyte(rs, SLT_OPER) = SLT_TRUNK_LPBK;
    EXPECT_TRUE(RmAnyLoopbackActive(s)) << "the remote slot behind the flagged trunk";
    EXPECT_TRUE(RmAnyLoopbackActive(rs));
    pbyte(rs, SLT_OPER) = 0;
    pbyte(s, SLT_OPER) = SLT_USER_LPBK;
    EXPECT_TRUE(RmAnyLoopbackActive(rs)) << "the CO's";
    pbyte(s, SLT_OPER) = 0;

    // Status bytes of the image.
    EXPECT_TRUE(RmIsActiveCo(s));
    EXPECT_TRUE(RmOamIsStable(s));
    EXPECT_TRUE(RmActiveTrunkLinkIsUp(s));
    control_write("rm-co", SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE, "00");
    ASSERT_EQ(init(s), 0);
    EXPECT_FALSE(RmActiveTrunkLinkIsUp(s));
    control_write("rm-co", SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE, "01");
    control_write("rm-co", SIM_RM_GEN_STATUS + 13, "03");
    ASSERT_EQ(init(s), 0);
    EXPECT_TRUE(RmActiveTrunkLinkIsUp(s));
    EXPECT_TRUE(RmIsInactiveCo(s));
    EXPECT_FALSE(RmIsActiveCo(s));
    EXPECT_FALSE(RmIsUndefinedCo(s));
    EXPECT_FALSE(RmIsHCStatsType(port_at(SLT_SLOT, 1)));
    rm_set_features(get_rm(s), RM_FEAT_STAGE2, true);
    EXPECT_TRUE(RmIsHCStatsType(port_at(SLT_SLOT, 1)));
    // The module stands on a T1/E1 board (370) of the YV family.
    EXPECT_TRUE(RmIsYv(s));
    EXPECT_TRUE(RmIsT1E1(s));
}

TEST_F(RmSlotKit, ALoopbackBehindAFlaggedTrunkWithoutRemoteSlotIsTheModulesOwn)
{
    start();
    element *p1 = port_at(SLT_SLOT, 1);
    p1->flags |= ELEM_REMOTE_PEER;
    ASSERT_EQ(p1->remote_child, nullptr);
    EXPECT_FALSE(RmAnyLoopbackActive(s));
    pbyte(s, SLT_OPER) = SLT_TRUNK_LPBK;
    EXPECT_TRUE(RmAnyLoopbackActive(s));
    p1->flags &= ~ELEM_REMOTE_PEER;
}

TEST_F(RmSlotKit, PollingChangesAreLogged)
{
    start();
    RmSetPolling(s, true);
    EXPECT_EQ(testlog::count("Polling"), 0) << "no change";
    RmSetPolling(s, false);
    EXPECT_FALSE(rm_has_state(get_rm(s), RM_STATE_POLLING));
    RmSetPolling(s, true);
    int warnings = 0;
    for (const testlog::Line &l : testlog::lines())
        warnings += l.level == LOG_WARNING && (l.text == "1.5: Polling disabled\n" || l.text == "1.5: Polling enabled\n");
    EXPECT_EQ(warnings, 2);
}

// ---- the tables and the neutral answers -----------------------------------------------------------------

class RmSlotTables : public ::testing::Test {};

TEST_F(RmSlotTables, RemoteSlotTypesAndBoardIds)
{
    slot local{};
    element *e = &local.me;
    e->type = ELEMENT_SLOT;
    Regs *pmem = reallocRegs(nullptr, rm_context_size(1), 8);
    e->pmem = pmem;
    e->flags = ELEM_STATE_IN_PMEM;
    snprintf(e->loc.text, sizeof e->loc.text, "1.5");
    const int32_t types[][2] = {{1, 369},   {2, 370},   {3, 371},   {19, 375},  {21, 376},  {35, 545},  {129, 429},
                                {130, 427}, {131, 428}, {132, 435}, {133, 433}, {134, 434}, {0, 0},     {7, 7}};
    for (const auto &t : types) {
        SCOPED_TRACE(t[0]);
        testlog::clear();
        get_rm(e)[RM_REMOTE_BOARD_ID] = static_cast<uint8_t>(t[0]);
        EXPECT_EQ(RmGetRemSlotType(e), t[1]);
        EXPECT_EQ(testlog::contains("1.5 unknown remote slot type 7\n"), t[0] == 7);
    }
    freeRegs(pmem);

    const struct {
        uint8_t byte0, byte12, id;
    } boards[] = {{19, 0, 19}, {21, 9, 21}, {23, 0, 23}, {35, 0, 35}, {14, 1, 1}, {255, 133, 133}, {7, 3, 0}};
    for (const auto &b : boards) {
        SCOPED_TRACE(b.byte0);
        testlog::clear();
        uint8_t gen[RM_GEN_STATUS_SIZE] = {};
        gen[0] = b.byte0;
        gen[12] = b.byte12;
        EXPECT_EQ(RmGetRemBoardId(gen), b.id);
        EXPECT_EQ(testlog::contains("unknown remote board id (7.3)\n"), b.byte0 == 7);
    }
}

TEST_F(RmSlotTables, AnElementWithoutContextAnswersNeutrally)
{
    slot bare{};
    element *e = &bare.me;
    e->type = ELEMENT_SLOT;
    e->parent = e;
    snprintf(e->loc.text, sizeof e->loc.text, "1.7");
    EXPECT_EQ(rm_hook_IsConfigAllowed(e, nullptr, RM_CFG_RESET_ITEM), 1);
    uint8_t out = 0;
    EXPECT_EQ(rm_hook_PortToInterface(e, &out), -1);
    EXPECT_EQ(rm_hook_PortToPortNum(e, &out), -1);
    EXPECT_FALSE(rm_hook_IsPortPollAllowed(e, 0));
    EXPECT_FALSE(rm_hook_IsActiveTrunkPort(e));
    EXPECT_EQ(rm_hook_GetActiveTrunkPort(e), nullptr);
    EXPECT_EQ(RmCheckSlotNumberSet(e), 0);
    EXPECT_EQ(rm_slot_set_mark(e), 0);
    EXPECT_EQ(rm_slot_clear_mark(e), 0);
    EXPECT_EQ(rm_slot_exec_oneshot_cfg(e), 0);
    EXPECT_EQ(rm_slot_set_reset(e, 7, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(RmGetRemSlotType(e), 0);
    EXPECT_EQ(RmInitSlot(e), 0);
    for (bool (*p)(element *) : {RmIsActiveCo, RmIsInactiveCo, RmIsUndefinedCo, RmOamIsStable, RmActiveTrunkLinkIsUp,
                                 RmIsPollable, RmIsReadWrite, RmIsHCStatsType})
        EXPECT_FALSE(p(e));
    RmSetPolling(e, false);
    uint8_t buf[8];
    EXPECT_EQ(rm_port_get_pluggables_data(e, 0, 0, buf, 4), 0);
}

}  // namespace
