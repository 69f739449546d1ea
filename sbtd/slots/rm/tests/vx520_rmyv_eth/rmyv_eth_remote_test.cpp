// The peer of a GbE YV module: with the module the active CO, its trunk A
// up and the OAM stable, the peer shows as remote slot 2.3 of the same
// driver, and its settings go to the model as SET 16 while its mark is set,
// else into the cache and the one-shot configuration.
#include "sbtd/slots/rm/vx520_rmyv_eth.h"

#include "sbtd/slots/tests/module_kit.h"

#include "libhearth/hearth.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/poller.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/tests/package_writer.h"
#include "simhw/modules/rm.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int32_t YR_SLOT = 3;
constexpr int YR_PASSES = 8;  // polls the peer takes to show at most
using yr_bytes = std::vector<uint8_t>;

class YvEthRemote : public ModuleKitTest<sim_rm_block, sim_rm_of> {
protected:
    element *rs = nullptr;

    void SetUp() override
    {
        start_module(YR_SLOT, 375, "vx520_rmyv", "", "");
        ASSERT_FALSE(HasFatalFailure());
        before_peer();
        // Trunk A up and the OAM stable; the module is the active CO.
        m->local.at(SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE) |= SIM_RM_TRUNK_UP;
        m->local.at(SIM_RM_LOCREM + SIM_RM_OAM_BYTE) |= SIM_RM_OAM_STABLE | 0x01;
        for (int i = 0; i < YR_PASSES && !(rs = remote_slot()); i++)
            poll_system();
        ASSERT_NE(rs, nullptr);
        ASSERT_TRUE(rs->flags & ELEM_PLUGGED_IN);
    }

    // What the module shows before its peer is found.
    virtual void before_peer(void) {}

    element *remote_slot(void)
    {
        element *c = GetChassisAtIndex(poller_tree, 2, 1);
        if (!c)
            return nullptr;
        location loc;
        calc_element_loc(&loc, c, ELEMENT_SLOT, YR_SLOT, 1);
        return GetElementAt(poller_tree, &loc);
    }

    element *rport(int p) { return rs->children_map[p]; }
    const PortOps *rops(int p) { return to_port(rport(p))->port_ops; }

    // The peer's configured mark, as the module reports it.
    void peer_mark(bool on)
    {
        uint8_t &marks = m->local.at(SIM_RM_LOCREM + 9);
        marks = static_cast<uint8_t>(on ? marks | 0x02 : marks & ~0x02);
        poll_system();
    }
};

TEST_F(YvEthRemote, ThePeerShowsAsARemoteSlotOfTheSameDriver)
{
    EXPECT_EQ(element_idc(rs), 375);
    EXPECT_STREQ(rs->model_name, "VX520GRMYVKQ");
    EXPECT_EQ(to_slot(rs)->row->driver, &vx520_grmyv375_driver);
    EXPECT_TRUE(RmIsCpe(rs));
    EXPECT_TRUE(RmIsReadWrite(rs));
    EXPECT_EQ(rs->nmaxchildren, 4);
    EXPECT_TRUE(port(1)->flags & ELEM_REMOTE_PEER);
    // The peer's general status came over the trunk.
    EXPECT_EQ(rs->pmem->bank[RM_IMG_GEN_STATUS], RM_BOARD_GRMYVKQ);
    EXPECT_EQ(rs->pmem->bank[RM_IMG_GEN_STATUS + 11] & 0x20, 0x20) << "the CPE switch";
}

TEST_F(YvEthRemote, APortEnableReachesThePeerAsSet16WhileItsMarkIsSet)
{
    peer_mark(true);
    // The peer's copper port in use: the status shows its enable.
    m->local.at(SIM_RM_LOCREM + 4) |= 0x80;
    size_t sets = m->sets.size();
    ASSERT_EQ(rops(4)->setEnable(rport(4), 2, SET_OP_COMMIT), 0);
    ASSERT_EQ(m->sets.size(), sets + 1);
    EXPECT_EQ(m->sets.back().cmd, RM_CMD_SET_REMOTE);
    EXPECT_EQ(m->sets.back().id, 2);
    EXPECT_EQ(m->sets.back().value, (yr_bytes{0x04, 0x00}));
    // The model shows it in the peer's half of the status block.
    EXPECT_EQ(m->local.at(SIM_RM_LOCREM + 4) & 0x40, 0);
    // Trunks have no enable of their own.
    EXPECT_EQ(rops(1)->setEnable(rport(1), 2, SET_OP_CHECK), CSL_REFUSED);
}

TEST_F(YvEthRemote, WithTheMarkClearTheCacheWaitsForTheOneShot)
{
    peer_mark(false);
    size_t sets = m->sets.size(), blocks = m->cfg_blocks.size();
    uint8_t *item4 = rs->pmem->bank + rm_port_cfg_at(4);
    item4[6] |= 0x80;
    ASSERT_EQ(rops(4)->setEnable(rport(4), 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->sets.size(), sets) << "nothing sent";
    EXPECT_EQ(item4[6] & 0x80, 0);
    ASSERT_EQ(rs->ops->exec_oneshot_cfg(rs), 0);
    ASSERT_EQ(m->cfg_blocks.size(), blocks + 1);
    const yr_bytes &b = m->cfg_blocks.back();
    ASSERT_EQ(b.size(), 192u);
    EXPECT_EQ(b[96 + 16 + 20 * 3 + 6] & 0x80, 0) << "the peer's half carries the port off";
    EXPECT_EQ(b[96 + 4], RM_ROLE_CPE);
}

TEST_F(YvEthRemote, TheCpesThresholdIsTheCos)
{
    peer_mark(true);
    size_t sets = m->sets.size();
    EXPECT_EQ(rops(1)->setThreshold(rport(1), 500, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->sets.size(), sets) << "a remote CPE sends none";
    // It reads the CO's.
    put_be32(s->pmem->bank + rm_port_cfg_at(1) + 16, 777);
    int32_t v = 0;
    ASSERT_EQ(rops(1)->getThreshold(rport(1), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 777);
}

// A cut line takes the peer's slot away; once the line is back the peer
// shows again with the settings it kept.
TEST_F(YvEthRemote, ThePeerComesBackWithItsSettingsOnceTheLineIsBack)
{
    peer_mark(true);
    ASSERT_EQ(rops(4)->setEnable(rport(4), 2, SET_OP_COMMIT), 0);
    m->set_trunk(false);
    for (int i = 0; i < YR_PASSES && remote_slot(); i++)
        poll_system();
    ASSERT_EQ(remote_slot(), nullptr);
    EXPECT_FALSE(port(1)->flags & ELEM_REMOTE_PEER);
    size_t sets = m->sets.size();
    m->set_trunk(true);
    for (int i = 0; i < YR_PASSES && !(rs = remote_slot()); i++)
        poll_system();
    ASSERT_NE(rs, nullptr);
    poll_system();
    int32_t v = 0;
    ASSERT_EQ(rops(4)->getEnable(rport(4), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(m->sets.size(), sets) << "a configured peer is read, not set again";
}

// The module's user port looped back: the peer's frames would come from
// the wrong side, so its plug-in stops polling it (the restored settings
// of the configuration pass may start it again).
class YvEthLoopedRemote : public YvEthRemote {
protected:
    void before_peer(void) override
    {
        m->local.at(SIM_RM_LOCREM) |= 0x40;
        testlog::clear();
    }
};

TEST_F(YvEthLoopedRemote, ItsPlugInStopsPollingAPeerBehindALoopedUserPort)
{
    EXPECT_TRUE(RmIsCpe(rs));
    EXPECT_EQ(testlog::count("2.3: Polling disabled"), 1);
}

TEST_F(YvEthRemote, AnOpenLoopLeavesThePeerPolled)
{
    EXPECT_TRUE(rm_has_state(get_rm(rs), RM_STATE_POLLING));
    EXPECT_FALSE(testlog::contains("2.3: Polling disabled"));
}

TEST_F(YvEthRemote, APuxPackageLoadsThePeerThenTheModule)
{
    std::string dir = testing::TempDir() + "yv-eth-dl-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string path = dir + "/pux.rev";
    const yr_bytes fpga(300, 0x11), app(120, 0x22);
    pkg::write(path, pkg::package({{.name = "puxvrsn", .data = pkg::text("01020304 2.00\n")},
                                   {.name = "puxfpga.bin", .data = fpga},
                                   {.name = "puxapp.bin", .data = app}}));
    sbuf out;
    rm_dnload_force(&out, 1);
    sbfree(&out);
    ASSERT_EQ(rm_dnload_set_request(s, path.c_str(), 7), 0);
    con_open(s, CON_ID_REGS);
    int rc = rm_dnload_cmd(s, RM_DL_EV_START);
    con_close();
    ASSERT_EQ(rc, RM_DL_OK);
    for (int i = 0; i < 200 && get_rm(s)[RM_DL_STATE] != RM_DL_ST_INACTIVE; i++) {
        con_open(s, CON_ID_REGS);
        rm_dnload_check(s);
        con_close();
    }
    EXPECT_EQ(get_rm(s)[RM_DL_STATE], RM_DL_ST_INACTIVE);
    rm_dnload_force(&out, 0);
    sbfree(&out);
    unlink(path.c_str());
    rmdir(dir.c_str());

    // The GetFileCode hook's codes: the peer's FPGA and application (3, 4)
    // first, then the module's (1, 2).
    ASSERT_EQ(m->files.size(), 4u);
    const struct {
        uint8_t side, code;
        const yr_bytes *data;
    } want[] = {{0, 3, &fpga}, {0, 4, &app}, {1, 1, &fpga}, {1, 2, &app}};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m->files[i].side, want[i].side);
        EXPECT_EQ(m->files[i].code, want[i].code);
        EXPECT_EQ(m->files[i].data, *want[i].data);
    }
}

}  // namespace
