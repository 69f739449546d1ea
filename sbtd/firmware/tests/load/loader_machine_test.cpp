// The loader state machine with the test kind's scripted steps.
#include "loader_fixture.h"

namespace {

// Drives the loader state machine of slot 1.3 poll by poll and compares where it lands with a
// table of expected moves. A test commits a command through the kind's loader_cmd and then polls
// on its own thread, so it can look at the state, the pending command, the request status and the
// log between two steps. The state and the pending command together pick the table cell, and a
// move to state 0 ends the command. Some tests set these fields by hand to reach a cell directly;
// others follow downloads, swaps, reloads and stops to their end.
constexpr int NONE = 13;  // a cell without action

// The machine's table as released: the action of each state (row) and
// command (download, swap, reload, stop). Action n leaves the machine in
// state n when its step succeeds, so the action is also the next state.
constexpr int released_table[13][4] = {
    {1, 5, 8, 0},           // INACTIVE
    {2, NONE, NONE, 4},     // DNLOAD_START
    {3, NONE, NONE, 4},     // DNLOAD_WAIT
    {0, NONE, NONE, 4},     // DNLOAD_DONE
    {0, NONE, NONE, 0},     // DNLOAD_STOP
    {NONE, 6, NONE, 7},     // SWAP_PRIMARY
    {NONE, 0, NONE, 7},     // SWAP_PRIMARY_DONE
    {NONE, 0, NONE, NONE},  // SWAP_PRIMARY_STOP
    {NONE, NONE, 9, 11},    // RELOAD_START
    {NONE, NONE, 10, 11},   // RELOAD_WAIT
    {NONE, NONE, 0, 11},    // RELOAD_DONE
    {NONE, NONE, 0, NONE},  // RELOAD_STOP
    {4, 7, 11, NONE},       // INAPPLICABLE
};

// Cells mended on purpose: a stop committed while a failed swap or reload
// waits for its next poll would otherwise stay pending and log on every
// poll for ever; it ends the command instead.
struct mended_cell {
    int state, cmd, action;
};
constexpr mended_cell mended[] = {
    {7, LOADER_CMD_STOP, 0},   // SWAP_PRIMARY_STOP, stop
    {11, LOADER_CMD_STOP, 0},  // RELOAD_STOP, stop
};

// The expected action for a state and a command, with the mended cells taking precedence. For
// state 7 and stop the table holds NONE but the mended cell answers 0; for state 2 and stop no
// mended cell matches, and released_table[2][3] gives 4.
constexpr int next_state(int st, int cmd)
{
    for (const mended_cell &m : mended)
        if (m.state == st && m.cmd == cmd)
            return m.action;
    // Commands count from 1 and columns from 0. Command 0 means nothing is pending and must not be
    // passed in, as it would index before the row.
    return released_table[st][cmd - 1];
}

class LoaderSm : public LoaderTest {
protected:
    Loader *loader() { return slot3->loader; }

    // Commits straight to the machine, past the write queue, so the command is taken or refused on
    // return. Only a download carries a row, and its commit without one stops the program.
    int commit(int cmd)
    {
        SysFirmware row{};
        row.Index = 5;
        snprintf(row.Filename, sizeof row.Filename, "./image.rev");
        return xf_l_loader_cmd(slot3, cmd, cmd == LOADER_CMD_DNLOAD ? &row : nullptr, SET_OP_COMMIT);
    }

    // Polls until the command is finished; the number of polls.
    int polls_to_inactive(int most = 50)
    {
        int n = 0;
        // The bound ends the loop when the machine is stuck in a cell without action; the check
        // for state 0 below then fails instead of the test hanging.
        while (loader()->cmd != LOADER_CMD_NONE && n < most) {
            xfl_loader_poll(slot3);
            n++;
        }
        EXPECT_EQ(0u, loader()->state);
        return n;
    }
};

TEST_F(LoaderSm, EveryCellMovesAsTheTableSays)
{
    for (uint32_t st = 0; st < 13; st++) {
        for (uint32_t cmd = 1; cmd < 5; cmd++) {
            SCOPED_TRACE("st=" + std::to_string(st) + " cmd=" + std::to_string(cmd));
            testlog::clear();
            // A zeroed script makes the steps succeed and leave `wait` clear, so no move is held
            // back by a step.
            test_kind = {};
            loader()->state = st;
            loader()->cmd = cmd;
            loader()->req->status = LOADER_TRANSFERRING;
            int want = next_state(static_cast<int>(st), static_cast<int>(cmd));
            int rc = xfl_loader_poll(slot3);
            // NONE is one past the last state, 12, and the machine prints the same 13 as the
            // action in its complaint.
            std::string complaint = "state machine error st=" + std::to_string(st) + " cmd=" + std::to_string(cmd) +
                                    " act=13\n";
            if (want == NONE) {
                EXPECT_EQ(-1, rc);
                EXPECT_EQ(1, testlog::count(complaint));
                // A refused cell must leave state, command and status exactly as they were set
                // above.
                EXPECT_EQ(st, loader()->state);
                EXPECT_EQ(cmd, loader()->cmd);
                EXPECT_EQ(uint32_t{LOADER_TRANSFERRING}, loader()->req->status);
                continue;
            }
            EXPECT_EQ(0, rc);
            EXPECT_FALSE(testlog::contains("state machine error"));
            EXPECT_EQ(static_cast<uint32_t>(want), loader()->state);
            EXPECT_EQ(want == 0 ? 0u : cmd, loader()->cmd);  // INACTIVE ends the command
        }
    }
}

TEST_F(LoaderSm, DownloadRunsItsStepsThenCompletes)
{
    test_kind.keep_wait = 7;  // eight steps, as the xfl kind takes
    // A stale count, as an earlier load could leave it; the commit must clear it.
    loader()->req->remaining = 99;
    EXPECT_EQ(0, commit(LOADER_CMD_DNLOAD));
    EXPECT_EQ(uint32_t{LOADER_TRANSFERRING}, loader()->req->status);
    EXPECT_EQ(0u, loader()->req->remaining);
    EXPECT_EQ(5u, loader()->req->row.Index);
    EXPECT_TRUE(testlog::contains("LOC:1.3 - loader_cmd: cmd=0\n"));
    EXPECT_TRUE(testlog::contains("loader_cmd: cmd=1\n"));
    // Without waiting a download takes four polls, through states 1, 2, 3 and back to 0. The seven
    // steps that leave `wait` set stretch this to ten polls, eight of them running a step.
    EXPECT_EQ(10, polls_to_inactive());
    EXPECT_EQ(8, test_kind.dnload_calls);
    EXPECT_EQ(uint32_t{LOADER_COMPLETED}, loader()->req->status);
    EXPECT_TRUE(testlog::contains("Slot 1.3: 'Download Firmware' was successful\n"));
}

TEST_F(LoaderSm, DownloadWithoutRequestFails)
{
    free(loader()->req);
    loader()->req = nullptr;
    // The command is set by hand because a commit would allocate the missing request.
    loader()->cmd = LOADER_CMD_DNLOAD;
    EXPECT_EQ(-1, xfl_loader_poll(slot3));
    EXPECT_TRUE(testlog::contains("Slot 1.3: No loader request?\n"));
    EXPECT_EQ(12u, loader()->state);
}

TEST_F(LoaderSm, FailedStepsEndInInactive)
{
    struct {
        const char *name;
        int cmd;
        int dnload_rc, swap_rc, reload_rc;
        const char *line;
        uint32_t failed_state;
        // Polls needed after the failing one, by the table. A failed download or reload goes from
        // 12 through its stop state (4 or 11) to 0, which is two; a failed swap already stands in
        // its stop state 7 and needs one.
        int more_polls;
        uint32_t status;
    } cases[] = {
        {"download out of memory", LOADER_CMD_DNLOAD, -97, 0, 0,
         "Slot 1.3: 'Download Firmware' failed - Not enough memory\n", 12, 2, LOADER_ABORTED},
        {"download", LOADER_CMD_DNLOAD, -5, 0, 0, "Slot 1.3: 'Download Firmware' failed\n", 12, 2, LOADER_ABORTED},
        {"swap", LOADER_CMD_SWAP_PRIMARY, 0, -1, 0, "'Swap primary Firmware at location: Slot 1.3' failed\n", 7, 1,
         LOADER_IDLE},
        {"reload", LOADER_CMD_RELOAD, 0, 0, -1, "Slot 1.3: 'Reload Firmware' failed\n", 12, 2, LOADER_IDLE},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        test_kind = {.dnload_rc = c.dnload_rc, .swap_rc = c.swap_rc, .reload_rc = c.reload_rc};
        // The download rows leave ABORTED behind. Swap and reload do not touch the status, so
        // without this reset their rows would not find LOADER_IDLE.
        loader()->req->status = LOADER_IDLE;
        EXPECT_EQ(0, commit(c.cmd));
        EXPECT_EQ(-1, xfl_loader_poll(slot3));
        EXPECT_TRUE(testlog::contains(c.line));
        EXPECT_EQ(c.failed_state, loader()->state);
        EXPECT_EQ(c.more_polls, polls_to_inactive());
        EXPECT_EQ(c.status, loader()->req->status);
    }
}

TEST_F(LoaderSm, BusyMachineTakesOnlyAStop)
{
    test_kind.keep_wait = 100;
    EXPECT_EQ(0, commit(LOADER_CMD_DNLOAD));
    xfl_loader_poll(slot3);
    // From here a step clears `wait`, so the second poll brings the machine to state 2.
    test_kind.keep_wait = 0;
    xfl_loader_poll(slot3);
    ASSERT_EQ(2u, loader()->state);  // DNLOAD_WAIT
    // The swap's check already says no: its commit is queued.
    EXPECT_EQ(-1, xf_l_loader_cmd(slot3, LOADER_CMD_SWAP_PRIMARY, nullptr, SET_OP_CHECK));
    for (int cmd : {LOADER_CMD_DNLOAD, LOADER_CMD_SWAP_PRIMARY, LOADER_CMD_RELOAD}) {
        testlog::clear();
        EXPECT_EQ(-1, commit(cmd));
        EXPECT_TRUE(testlog::contains("Slot 1.3: Loader busy. Please try again later.\n"));
    }
    EXPECT_EQ(0, commit(LOADER_CMD_STOP));
    // Stop leads from state 2 to 4 and from 4 to 0.
    EXPECT_EQ(2, polls_to_inactive());
    EXPECT_EQ(uint32_t{LOADER_ABORTED}, loader()->req->status);
    // An aborted status does not keep the machine busy: once the command has ended, the next one
    // is taken.
    EXPECT_EQ(0, commit(LOADER_CMD_RELOAD));
}

TEST_F(LoaderSm, AStopBeforeTheFirstPollAbortsTheDownload)
{
    EXPECT_EQ(0, commit(LOADER_CMD_DNLOAD));
    EXPECT_EQ(0, commit(LOADER_CMD_STOP));
    // The stop replaces the pending download while the state is still 0, so one poll ends it and
    // no download step runs, yet the status must still say aborted.
    EXPECT_EQ(1, polls_to_inactive());
    EXPECT_EQ(0, test_kind.dnload_calls);
    EXPECT_EQ(uint32_t{LOADER_ABORTED}, loader()->req->status);
}

TEST_F(LoaderSm, StopDuringSwapOrReloadFinishesTwoPollsLater)
{
    for (int cmd : {LOADER_CMD_SWAP_PRIMARY, LOADER_CMD_RELOAD}) {
        SCOPED_TRACE(cmd);
        testlog::clear();
        EXPECT_EQ(0, commit(cmd));
        EXPECT_EQ(0, xfl_loader_poll(slot3));
        EXPECT_EQ(0, commit(LOADER_CMD_STOP));
        // The first poll stands in state 5 (swap) or 8 (reload). Stop leads to 7 or 11, and from
        // there the mended cells lead to 0; with NONE in those cells the stop would stay pending.
        EXPECT_EQ(2, polls_to_inactive());
        EXPECT_FALSE(testlog::contains("state machine error"));
        // A full download afterwards shows that the stop left nothing behind in the machine.
        EXPECT_EQ(0, commit(LOADER_CMD_DNLOAD));
        EXPECT_EQ(4, polls_to_inactive());
    }
}

TEST_F(LoaderSm, StopAfterAFailureLeavesTheFailedCommandToFinish)
{
    struct {
        const char *name;
        int cmd;
        int polls;
    } cases[] = {
        {"swap", LOADER_CMD_SWAP_PRIMARY, 1},
        {"reload", LOADER_CMD_RELOAD, 2},
        {"download", LOADER_CMD_DNLOAD, 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        test_kind = {.dnload_rc = -5, .swap_rc = -1, .reload_rc = -1};
        EXPECT_EQ(0, commit(c.cmd));
        EXPECT_EQ(-1, xfl_loader_poll(slot3));
        EXPECT_EQ(0, commit(LOADER_CMD_STOP));
        // The stop answers 0 but does not replace the failed command. State 12 has no action for
        // stop, so a download or reload could not leave it if the stop took over.
        EXPECT_EQ(static_cast<uint32_t>(c.cmd), loader()->cmd);
        EXPECT_TRUE(testlog::contains("stop left to the pending cmd="));
        EXPECT_EQ(c.polls, polls_to_inactive());
        EXPECT_FALSE(testlog::contains("state machine error"));
    }
}

TEST_F(LoaderSm, ChecksChangeNothing)
{
    struct {
        const char *name;
        uint32_t status;
        int cmd;
        int answer;
    } cases[] = {
        {"stop while idle", LOADER_IDLE, LOADER_CMD_STOP, -1},
        {"stop while completed", LOADER_COMPLETED, LOADER_CMD_STOP, -1},
        {"stop while transferring", LOADER_TRANSFERRING, LOADER_CMD_STOP, 0},
        {"download", LOADER_IDLE, LOADER_CMD_DNLOAD, 0},
        {"reload", LOADER_TRANSFERRING, LOADER_CMD_RELOAD, 0},
        {"a command beyond stop", LOADER_IDLE, LOADER_CMD_NUM, -1},
        {"a negative command", LOADER_IDLE, -1, -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        loader()->req->status = c.status;
        EXPECT_EQ(c.answer, xf_l_loader_cmd(slot3, c.cmd, nullptr, SET_OP_CHECK));
        EXPECT_EQ(0u, loader()->cmd);
        EXPECT_EQ(c.status, loader()->req->status);
    }
    // The commit refuses numbers outside the command range too, and leaves nothing pending.
    EXPECT_EQ(-1, commit(LOADER_CMD_NUM));
    EXPECT_EQ(-1, commit(-1));
    EXPECT_EQ(0u, loader()->cmd);
}

TEST_F(LoaderSm, DownloadOfAFreshLoaderAllocatesItsRequest)
{
    free(loader()->req);
    loader()->req = nullptr;
    EXPECT_EQ(0, commit(LOADER_CMD_DNLOAD));
    ASSERT_NE(nullptr, loader()->req);
    EXPECT_EQ(uint32_t{LOADER_TRANSFERRING}, loader()->req->status);
    EXPECT_STREQ("./image.rev", loader()->req->row.Filename);
    // The death test runs its statement in a child process, so the loader of chassis 1 stays
    // unchanged in this one.
    EXPECT_DEATH(xf_l_loader_cmd(chassis1, LOADER_CMD_DNLOAD, nullptr, SET_OP_COMMIT), "row");
}

TEST_F(LoaderSm, NothingPendingIsNoStep)
{
    // Idle polls must stay silent, or each round of the poller would add to the log.
    EXPECT_EQ(0, xfl_loader_poll(slot3));
    EXPECT_TRUE(testlog::lines().empty());
}

}  // namespace
