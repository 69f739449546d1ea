// The loader frame: the SysLoader row, abort and acknowledge with their
// jobs, the loader count and the firmware text command.
#include "loader_fixture.h"

#include <string>
#include <vector>

namespace {

// Checks how loaders are shown and commanded from outside the state machine: the session row,
// abort, acknowledge, the loader count and the text command. The tests set request status, state
// and command by hand, call the entry point and compare its answer, message and log. A check
// operation only answers, while a committed one puts a job on the write queue that acts when the
// queue is processed. The test thread normally plays the poller, so jobs can be counted, or
// elements removed, between commit and run. One test uses a queue server and a second thread to
// see a caller wait for its job.
SysLoaderRow session(element *e)
{
    SysLoaderRow row;
    // A non-zero pattern, so that a field the call forgets to write shows up as garbage and not as
    // a plausible 0.
    memset(&row, 0x5A, sizeof row);
    EXPECT_EQ(0, loader_get_sess_struct(e, &row));
    return row;
}

TEST_F(LoaderTest, ProgressCountsDownFromTheRemainingBytes)
{
    struct {
        const char *name;
        uint32_t remaining, total, progress;
        bool complaint;
    } cases[] = {
        {"nothing to write yet", 0, 0, 0, false},
        {"all written", 0, 1000, 100, false},
        {"a quarter left", 250, 1000, 75, false},
        {"a third left", 1, 3, 67, false},
        {"all left", 1000, 1000, 0, false},
        {"more left than in all", 1500, 1000, 100, true},
        {"far more left than in all", UINT32_MAX, 1, 100, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        slot3->loader->req->remaining = c.remaining;
        slot3->loader->req->total = c.total;
        EXPECT_EQ(c.progress, session(slot3).Progress);
        EXPECT_EQ(c.complaint, testlog::contains("Error while calculating firmware download percent\n"));
    }
}

// File row 1 is shown as 0 when the loader is idle or completed, but as 1 during a transfer; the
// other ids used here are shown as they are. Abort is offered only while transferring, and
// acknowledge only once a load has completed or aborted.
TEST_F(LoaderTest, RowShowsFileAbortAndAckByStatus)
{
    struct {
        const char *name;
        uint32_t status, file_id;
        uint32_t shown_file, abort, ack;
    } cases[] = {
        {"idle, first row", LOADER_IDLE, 1, 0, LOADER_NOT_SUPPORTED, LOADER_NOT_SUPPORTED},
        {"idle, other row", LOADER_IDLE, 4, 4, LOADER_NOT_SUPPORTED, LOADER_NOT_SUPPORTED},
        {"transferring", LOADER_TRANSFERRING, 1, 1, LOADER_SUPPORTED, LOADER_NOT_SUPPORTED},
        {"completed", LOADER_COMPLETED, 1, 0, LOADER_NOT_SUPPORTED, LOADER_SUPPORTED},
        {"aborted", LOADER_ABORTED, 7, 7, LOADER_NOT_SUPPORTED, LOADER_SUPPORTED},
    };
    slot3->loader->name = strdup("image.rev");
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        slot3->loader->req->status = c.status;
        slot3->loader->req->row.Index = c.file_id;
        SysLoaderRow row = session(slot3);
        EXPECT_EQ(103000u, row.Index);
        EXPECT_EQ(c.shown_file, row.FileId);
        EXPECT_EQ(c.status, row.Status);
        EXPECT_EQ(c.abort, row.Abort);
        EXPECT_EQ(c.ack, row.Ack);
        // The name comes from the loader itself; the file name in the request's row is empty here.
        EXPECT_STREQ("image.rev", row.Filename);
    }
    free(slot3->loader->req);
    slot3->loader->req = nullptr;
    SysLoaderRow row;
    // Without a request there is no session to show: the call answers -1, where a missing loader
    // stops the program.
    EXPECT_EQ(-1, loader_get_sess_struct(slot3, &row));
}

// The schema reaches the columns of a row by byte offset, so each struct must agree with it in
// size and in the place of each field. A field added, moved or resized on one side only breaks
// this test.
TEST_F(LoaderTest, RowsMatchTheSchema)
{
    struct {
        uint32_t tag;
        size_t offset;
    } fields[] = {{93, offsetof(SysLoaderRow, Index)},    {94, offsetof(SysLoaderRow, FileId)},
                  {95, offsetof(SysLoaderRow, Progress)}, {96, offsetof(SysLoaderRow, Status)},
                  {97, offsetof(SysLoaderRow, Abort)},    {98, offsetof(SysLoaderRow, Ack)},
                  {99, offsetof(SysLoaderRow, Filename)}, {103, offsetof(nv_bank_info, IfIndex)},
                  {104, offsetof(nv_bank_info, Bank)},    {105, offsetof(nv_bank_info, Status)},
                  {106, offsetof(nv_bank_info, Descr)},   {107, offsetof(nv_bank_info, Version)},
                  {108, offsetof(nv_bank_info, Cksum)}};
    EXPECT_EQ(sizeof(SysLoaderRow), oidtree_table(9)->row_size);
    EXPECT_EQ(sizeof(nv_bank_info), oidtree_table(10)->row_size);
    for (auto &f : fields)
        EXPECT_EQ(static_cast<int32_t>(f.offset), oidtree_csl(f.tag)->offset) << f.tag;
}

TEST_F(LoaderTest, CommittedAbortBecomesOneJobForThePoller)
{
    // The fields are set by hand to look like a download in progress, since no poll runs here. The
    // abort itself is offered because of the transferring status.
    slot3->loader->req->status = LOADER_TRANSFERRING;
    slot3->loader->state = 2;  // downloading
    slot3->loader->cmd = LOADER_CMD_DNLOAD;
    EXPECT_EQ(0, loader_abort(slot3, SET_OP_CHECK, nullptr));
    EXPECT_EQ(0, queued());

    EXPECT_EQ(0, loader_abort(slot3, SET_OP_COMMIT, nullptr));
    EXPECT_EQ(1, queued());
    EXPECT_EQ(uint32_t{LOADER_CMD_DNLOAD}, slot3->loader->cmd);  // nothing changed on the caller's thread
    // The test thread is the poller, so the job runs here, and only now does the stop replace the
    // download.
    process_writeq();
    EXPECT_EQ(0, queued());
    EXPECT_EQ(uint32_t{LOADER_CMD_STOP}, slot3->loader->cmd);
}

TEST_F(LoaderTest, AbortRefusals)
{
    sbuf msg;
    EXPECT_EQ(-1, loader_abort(slot3, SET_OP_CHECK, &msg));  // idle: nothing to stop
    EXPECT_STREQ("1.3: no load that can be stopped", msg.buf);
    // The commit repeats the check's test, so a stop with nothing to stop is answered at once and
    // makes no job.
    EXPECT_EQ(-1, loader_abort(slot3, SET_OP_COMMIT, &msg)) << "refused, not queued";
    sbfree(&msg);
    EXPECT_EQ(CSL_REFUSED, loader_abort(nullptr, SET_OP_COMMIT, &msg));
    EXPECT_EQ(CSL_REFUSED, loader_abort(port1, SET_OP_COMMIT, &msg));
    // Messages are appended to the buffer, so this exact match also shows that the refusal of the
    // null element wrote no text.
    EXPECT_STREQ("1.3.1 does not support loader", msg.buf);
    // The caller may pass no message buffer, also when the call is refused.
    EXPECT_EQ(CSL_REFUSED, loader_abort(port1, SET_OP_COMMIT, nullptr));
    EXPECT_EQ(0, queued());
    sbfree(&msg);
}

TEST_F(LoaderTest, StopJobOfAnUnpluggedElementOnlyLogs)
{
    slot3->loader->req->status = LOADER_TRANSFERRING;
    EXPECT_EQ(0, loader_abort(slot3, SET_OP_COMMIT, nullptr));
    // The port goes before the slot that holds it. The queued job has to look the slot up again by
    // its location when it runs, since the element it was committed for is gone by then.
    drop_element(port1);
    drop_element(slot3);
    process_writeq();
    EXPECT_TRUE(testlog::contains("download stop: 1.3 does not exist\n"));
}

TEST_F(LoaderTest, AcknowledgeReturnsAFinishedLoadToIdle)
{
    struct {
        const char *name;
        uint32_t status, after;
        bool complaint;
    } cases[] = {
        {"transferring", LOADER_TRANSFERRING, LOADER_TRANSFERRING, true},
        {"completed", LOADER_COMPLETED, LOADER_IDLE, false},
        {"aborted", LOADER_ABORTED, LOADER_IDLE, false},
        {"idle", LOADER_IDLE, LOADER_IDLE, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        slot3->loader->req->status = c.status;
        sbuf msg;
        EXPECT_EQ(0, loader_ack(&slot3->loc, SET_OP_CHECK, &msg));
        EXPECT_EQ(0, queued());
        EXPECT_EQ(0, loader_ack(&slot3->loc, SET_OP_COMMIT, &msg));
        EXPECT_EQ(nullptr, msg.buf);
        EXPECT_TRUE(testlog::contains("loader_ack 1.3 check"));
        EXPECT_TRUE(testlog::contains("loader_ack 1.3 commit"));
        // The status changes in the job and not in the commit, so it can be compared only after
        // the queue has run.
        process_writeq();
        EXPECT_EQ(c.after, slot3->loader->req->status);
        EXPECT_EQ(c.complaint, testlog::contains("download ack: 1.3: dload not completed or aborted"));
    }
    // The last case left the slot idle, and an idle loader has nothing to acknowledge.
    EXPECT_EQ(uint32_t{LOADER_NOT_SUPPORTED}, session(slot3).Ack);
}

TEST_F(LoaderTest, AcknowledgeRefusalsAndVanishedElements)
{
    sbuf msg;
    // A location that no element of the tree has. Acknowledge takes a location and not an element,
    // so it has to find the element itself and can fail there.
    location nowhere = loc_of(TABLE_SLOT, 1, 5, 0);
    EXPECT_EQ(CSL_REFUSED, loader_ack(&nowhere, SET_OP_COMMIT, &msg));
    EXPECT_STREQ("No object at 1.5", msg.buf);
    sbfree(&msg);
    EXPECT_EQ(CSL_REFUSED, loader_ack(&port1->loc, SET_OP_COMMIT, &msg));
    EXPECT_STREQ("1.3.1 does not support loader", msg.buf);
    sbfree(&msg);
    EXPECT_EQ(0, queued());

    // Accepted while the slot exists; the job then finds it gone and only logs, as the stop job
    // does.
    EXPECT_EQ(0, loader_ack(&slot3->loc, SET_OP_COMMIT, &msg));
    drop_element(port1);
    drop_element(slot3);
    process_writeq();
    EXPECT_TRUE(testlog::contains("download ack: 1.3 does not exist\n"));
}

TEST_F(LoaderTest, CountsChassisAndSlotsWithALoader)
{
    EXPECT_EQ(2u, loader_count());
    element *slot4 = add(chassis1, ELEMENT_SLOT, 4, 2);
    // A slot counts only once it has a loader, so the bare slot leaves the count at 2.
    EXPECT_EQ(2u, loader_count());
    give_loader(slot4, &test_kind_slot_ops);
    give_loader(port1, &default_port_elem_ops);  // ports are not loaders' elements
    EXPECT_EQ(3u, loader_count());
}

struct command_case {
    const char *name;
    std::vector<std::string> words;
    int answer;
    const char *text;  // the whole reply
    int jobs;
};

// Both the answer and the text have to be compared: an unknown word and a bad location answer 0
// with a complaint, and a port answers 0 with neither text nor job. The loaders are not polled
// between rows, so the accepted reload and swap stay pending. A new row for 1.3 or chassis 1 would
// meet that pending command.
TEST_F(LoaderTest, FirmwareCommandTable)
{
    add(chassis1, ELEMENT_SLOT, 4, 2);  // no loader, no name
    element *slot5 = add(chassis1, ELEMENT_SLOT, 5, 2);
    give_loader(slot5, &default_slot_elem_ops);  // a loader without loader_cmd
    const command_case cases[] = {
        {"reload a slot", {"reload", "1.3"}, 0, "", 1},
        {"swap a chassis", {"swap-primary", "1"}, 0, "", 1},
        {"a port is left alone", {"reload", "1.3.1"}, 0, "", 0},
        {"the documented word", {"swap-active", "1"}, 0, "unknown command \"swap-active 1\"\n", 0},
        {"unknown word with more", {"erase", "1.3", "now"}, 0, "unknown command \"erase 1.3 now\"\n", 0},
        {"no loader, empty name", {"reload", "1.4"}, -1, " does not support 'reload'\n", 0},
        {"no such slot", {"reload", "1.9"}, -1, "1.9 doesn't exist\n", 0},
        {"no location", {"reload"}, -1, "Wrong num of arguments 1\n", 0},
        {"bad location", {"reload", "slot"}, 0, "Bad location\n", 0},
        {"no loader_cmd", {"reload", "1.5"}, -1, "Command \"reload\" failed\n", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char *> argv;
        for (auto &w : c.words)
            argv.push_back(const_cast<char *>(w.c_str()));
        sbuf out;
        EXPECT_EQ(c.answer, firmware_cmd(static_cast<int>(argv.size()), argv.data(), &out));
        EXPECT_EQ(c.text, std::string(out.buf ? out.buf : ""));
        // The caller is on the poller's thread and does not wait for its own job, so the job can
        // still be counted here.
        EXPECT_EQ(c.jobs, queued());
        sbfree(&out);
        // Empties the queue so that the next row counts from 0.
        process_writeq();
    }

    free(chassis1->loader->req);
    free(chassis1->loader);
    // The chassis keeps its loader_cmd but has no loader, and that is enough for a refusal. Its
    // kind has a name, so the reply starts with it, unlike the nameless slot 1.4 above.
    chassis1->loader = nullptr;
    char reload[] = "reload", at[] = "1";
    char *argv[] = {reload, at};
    sbuf out;
    EXPECT_EQ(-1, firmware_cmd(2, argv, &out));
    EXPECT_STREQ("Chassis 1 does not support 'reload'\n", out.buf);
    sbfree(&out);
}

// Passes the check and fails the commit, so the command gets as far as the queue and the failure
// arises in the job.
int commit_fails(element *, int, SysFirmware *, int set_op)
{
    return set_op == SET_OP_COMMIT ? -1 : 0;
}

// A caller off the poller waits for the command's job: its answer is the
// job's own.
TEST_F(LoaderTest, FirmwareCommandAnswersItsJobsResult)
{
    ElementOps failing = test_kind_slot_ops;
    failing.loader_cmd = commit_fails;
    char swap[] = "swap-primary", at[] = "1.3";
    char *argv[] = {swap, at};
    struct job_case {
        const char *name;
        const ElementOps *ops;
        int answer;
        const char *text;
    };
    const job_case cases[] = {
        {"the kind fails the job", &failing, -1, "1.3: not done on the hardware.\nCommand \"swap-primary\" failed\n"},
        {"the machine takes it", &test_kind_slot_ops, 0, ""},
    };
    for (const job_case &c : cases) {
        SCOPED_TRACE(c.name);
        slot3->ops = c.ops;
        sbuf out{};
        // Neither expected answer is 1, so a call that leaves no result is noticed.
        int r = 1;
        {
            WriteqServer poller;
            std::thread caller([&] { r = firmware_cmd(2, argv, &out); });
            // Joined inside the block while the queue is still being served; the caller waits for
            // its job and would have nobody to run it once the server is gone.
            caller.join();
        }
        EXPECT_EQ(c.answer, r);
        EXPECT_EQ(c.text, std::string(out.buf ? out.buf : ""));
        sbfree(&out);
    }
    // The second case's job did reach the machine: its swap is pending, as nothing has polled the
    // loader since.
    EXPECT_EQ(uint32_t{LOADER_CMD_SWAP_PRIMARY}, slot3->loader->cmd);
    // The copy in `failing` ends with this function, so the slot must not go on pointing to it,
    // whatever the order of the cases.
    slot3->ops = &test_kind_slot_ops;
}

TEST_F(LoaderTest, SessionRowOfAnElementWithoutLoaderStops)
{
    SysLoaderRow row;
    // Callers must make sure that the element has a loader; this call asserts it and gives no
    // error answer.
    EXPECT_DEATH(loader_get_sess_struct(port1, &row), "elem->loader");
}

TEST_F(LoaderTest, CommittedSwapAndReloadReachTheLoaderOnThePoller)
{
    char reload[] = "reload", swap[] = "swap-primary", at_slot[] = "1.3", at_chassis[] = "1";
    char *a[] = {reload, at_slot}, *b[] = {swap, at_chassis};
    sbuf out;
    EXPECT_EQ(0, firmware_cmd(2, a, &out));
    EXPECT_EQ(0, firmware_cmd(2, b, &out));
    // Both commands answered 0, yet neither loader has changed: the answer on this thread means
    // queued, not done.
    EXPECT_EQ(0u, slot3->loader->cmd);
    process_writeq();
    EXPECT_EQ(uint32_t{LOADER_CMD_RELOAD}, slot3->loader->cmd);
    EXPECT_EQ(uint32_t{LOADER_CMD_SWAP_PRIMARY}, chassis1->loader->cmd);

    // Busy now: refused with the reason before anything is queued.
    EXPECT_EQ(0, xfl_loader_poll(slot3));
    EXPECT_EQ(-1, firmware_cmd(2, a, &out));
    EXPECT_STREQ("1.3: a loader command is under way, reload refused until it has ended\n"
                 "Command \"reload\" failed\n",
                 out.buf);
    sbfree(&out);
    EXPECT_EQ(0, queued());
    // A job that meets a busy machine (committed before it became busy) is
    // refused on the poller, its reason logged.
    slot3->loader->state = 0;
    slot3->loader->cmd = 0;
    EXPECT_EQ(0, firmware_cmd(2, a, &out));
    slot3->loader->state = 8;
    slot3->loader->cmd = LOADER_CMD_RELOAD;
    process_writeq();
    EXPECT_TRUE(testlog::contains("1.3: a loader command is under way, reload refused until it has ended\n"));

    // The chassis' swap runs to its end first.
    for (int i = 0; i < 3 && chassis1->loader->cmd; i++)
        EXPECT_EQ(0, xfl_loader_poll(chassis1));
    EXPECT_EQ(0u, chassis1->loader->cmd);
    drop_element(port1);
    drop_element(slot3);
    EXPECT_EQ(0, firmware_cmd(2, b, &out));
    chassis1->ops = &default_sbt_chassis_elem_ops;  // the chassis loses its loader_cmd before the job runs
    process_writeq();
    // The chassis is still in the tree; the job reports an element without loader_cmd in the same
    // words as a missing one.
    EXPECT_TRUE(testlog::contains("swap primary_firmware: 1 does not exist\n"));
    // The command had returned before its job failed, so the reason goes to the log and the reply
    // stays empty.
    EXPECT_EQ(nullptr, out.buf);
}

}  // namespace
