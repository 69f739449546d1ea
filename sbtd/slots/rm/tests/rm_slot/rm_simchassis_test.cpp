// A remote slot behind a CO of the chassis simchassis serves: the daemon's
// core polls the remote-managed module over the bus bridge, the test family
// takes it over, and simchassis-ctl changes the module's status through the
// control channel while it runs.
#include "sbtd/slots/rm/rm.h"

#include "rm_slot_family.h"

#include "libbuslink/bridge.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/startup/startup.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/slots/rm/tests/rm_board.h"
#include "simhw/modules/rm.h"
#include "simhw/simhw.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// 127.B.C.D from the pid, B apart from the transport tests' addresses: the
// bridge port is fixed, so runs keep apart by address.
std::string sim_rm_ip(void)
{
    uint32_t p = static_cast<uint32_t>(getpid());
    char ip[16];
    snprintf(ip, sizeof ip, "127.%u.%u.%u", 193 + ((p >> 16) & 31), (p >> 8) & 255, p & 255);
    return ip;
}

class RmOnSimchassis : public ::testing::Test {
protected:
    rm_board::scope board;
    std::string dir, ctl;
    child_process *server = nullptr;
    // slt_adopt stores a pointer to this row in the slot, so it lives in the fixture and lasts
    // until TearDown has freed the tree.
    module_row row{};
    // Set once the core and its tree exist. TearDown also runs after a SetUp that stopped early,
    // and then skips the daemon's part.
    bool started = false;

    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so dir then holds the real name that ctl and TearDown
        // use.
        dir = testing::TempDir() + "rm-slot-sim-" + std::to_string(getpid()) + "-XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        ctl = dir + "/ctl";
        std::string ip = sim_rm_ip();
        server = new child_process({"--listen", ip, "--control", ctl, RM_CHASSIS_FILE}, SIMCHASSIS_PATH,
                                   SIMCHASSIS_EMULATOR);
        ASSERT_TRUE(server->wait_for("serving")) << server->out_text << server->err_text;
        setenv("IBRIDGE_HOST", ip.c_str(), 1);
        const i2c_driver *list[] = {&i2c_bridge_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        csl_init();
        init_writeq();
        con_init();
        mark_poller_thread(true);
        poller_tree = alloc_element_tree();
        started = true;
        set_first_poll_done(1);
        poll_system();
        // slot() reads through the root, so the first pass must have made it.
        ASSERT_NE(poller_tree->root, nullptr);
    }

    void TearDown() override
    {
        if (started) {
            if (element *s = slot(); s && get_rm(s)) {
                // Board id 0 means no remote slot type, so the passes take the remote slot away
                // while its CO and the tree still exist.
                get_rm(s)[RM_REMOTE_BOARD_ID] = 0;
                poll_system();
                poll_system();
            }
            free_poller_tree_root(0);
            free_element_tree(poller_tree);
            poller_tree = nullptr;
            mark_poller_thread(false);
            con_init();
            fini_writeq();
            csl_fini();
            i2c_fini();
            sim_drop_bus_sems();
            unsetenv("IBRIDGE_HOST");
        }
        if (server) {
            kill(server->pid, SIGTERM);
            EXPECT_EQ(server->finish(), 0) << server->err_text;
            delete server;
        }
        // rmdir only removes an empty directory, so the control path goes first.
        unlink(ctl.c_str());
        rmdir(dir.c_str());
    }

    element *slot(void)
    {
        location loc;
        calc_element_loc(&loc, poller_tree->root, ELEMENT_SLOT, SLT_SLOT, 0);
        return GetElementAt(poller_tree, &loc);
    }

    element *remote_slot(void)
    {
        // Without a remote chassis there is no remote slot either, so both cases answer null.
        element *c = GetChassisAtIndex(poller_tree, 2, 1);
        if (!c)
            return nullptr;
        location loc;
        calc_element_loc(&loc, c, ELEMENT_SLOT, SLT_SLOT, 1);
        return GetElementAt(poller_tree, &loc);
    }

    // simchassis-ctl with these words; its output.
    std::string control(std::vector<std::string> words)
    {
        // The option goes ahead of the command words; words is the function's own copy.
        words.insert(words.begin(), {"--control", ctl});
        child_process c(words, SIMCHASSIS_CTL_PATH, SIMCHASSIS_EMULATOR);
        EXPECT_EQ(c.finish(), 0) << c.out_text << c.err_text;
        return c.out_text;
    }

    int init(element *e)
    {
        // On an adopted slot, opening the registers also selects the controller's window, which
        // RmInitSlot's exchange needs; con_close deselects it.
        con_open(e, CON_ID_REGS);
        int rc = RmInitSlot(e);
        con_close();
        return rc;
    }
};

TEST_F(RmOnSimchassis, ARemoteSlotAppearsBehindTheCoAndGoesWithItsResetFlag)
{
    element *s = slot();
    ASSERT_NE(s, nullptr);
    // The row is copied so that only the driver changes and the catalogue's row stays as it was.
    row = *to_slot(s)->row;
    row.driver = &slt_driver;
    ASSERT_TRUE(slt_adopt(s, &row));
    poll_system();

    // The module's units are reachable by name, never on the bus.
    EXPECT_NE(control({"read", "device=slot 5/rm-co", "offset=13", "len=1"}).find(R"("bytes":"02")"),
              std::string::npos);
    EXPECT_NE(control({"read", "device=slot 5/rm-cpe", "offset=0", "len=1"}).find(R"("bytes":"13")"),
              std::string::npos);
    // Trunk up, then OAM stable below. These change only the model; the predicates read the
    // daemon's image, which init refreshes.
    control({"write", "device=slot 5/rm-co", "offset=55", "bytes=01"});
    control({"write", "device=slot 5/rm-co", "offset=56", "bytes=08"});
    ASSERT_EQ(init(s), 0);
    ASSERT_TRUE(rm_has_feature(get_rm(s), RM_FEAT_SLOT_KNOWN));
    ASSERT_TRUE(RmOamIsStable(s));
    ASSERT_TRUE(RmIsActiveCo(s));
    // Type 2 stands for board 370, the id looked up below. The next pass needs it together with an
    // active CO and a stable OAM to create the remote slot.
    get_rm(s)[RM_REMOTE_BOARD_ID] = 2;
    poll_system();

    element *rs = remote_slot();
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(to_slot(rs)->row, lookup_slot(370, element_rev(rs)));
    EXPECT_STREQ(rs->model_name, "VX520EFT1E1RM-RJ48");
    module_row remote_row = *to_slot(rs)->row;
    remote_row.driver = &slt_driver;
    ASSERT_TRUE(slt_adopt(rs, &remote_row));
    poll_system();
    // The same pointer shows that the pass kept the adopted element instead of building a new one.
    ASSERT_EQ(remote_slot(), rs);
    ASSERT_EQ(init(rs), 0);
    EXPECT_EQ(rs->pmem->bank[RM_IMG_GEN_STATUS + 4], SLT_SLOT) << "the peer's general status, over the bridge";

    rm_set_state(get_rm(rs), RM_STATE_RESET, true);
    poll_system();
    // rs is gone from here on. Its removal also clears the CO's board id, so the id is set again
    // below; otherwise the last check would hold for want of an id, whatever the OAM did.
    EXPECT_EQ(remote_slot(), nullptr);

    // The OAM drops at run time: the trunk port no longer leads to a peer.
    get_rm(s)[RM_REMOTE_BOARD_ID] = 2;
    control({"write", "device=slot 5/rm-co", "offset=56", "bytes=00"});
    // The cleared OAM byte reaches the image only through this status read, so it comes before the
    // predicate and the pass.
    ASSERT_EQ(init(s), 0);
    EXPECT_FALSE(RmOamIsStable(s));
    poll_system();
    EXPECT_EQ(remote_slot(), nullptr);
}

}  // namespace
