// The service modules' firmware download against the module model: loader
// commands, the blocks of a tick, missing blocks and their retransmission,
// time-outs and aborts, the bank swap and the NV-area rows.
#include "sbtd/slots/vkr/tests/vkr_dnload/dnload_fixture.h"

#include "sbtd/slots/vkr/vkr_common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vkr_dnload_test;

// Drives the download state machine by hand and checks what the module model was sent, the
// download state, the loader row and the log. A load normally goes by loader() to INIT, by
// events() to TRANSMIT, by tick() to FINISHED and by events() back to IDLE; a report of missing
// blocks leads through RETRANSMIT to FINISHED again. tick() sends blocks and notices time-outs,
// while events() delivers the model's answers, so their order decides what a test sees. taken()
// empties the model's request list, so a count covers only what was sent since the last call.
class VkrDnload : public DnloadFixture {};

// ---- the blocks of a tick --------------------------------------------------------------

struct blocks_case {
    uint32_t size;
    std::vector<uint32_t> per_tick;  // data blocks sent in each tick, the last followed by the end
    bool short_last;                 // the last block enters finished
};

// The sizes cover the ways a file can end: 3840 is one full block, 3841 a full block and one of a
// single byte, and 100000 makes 27 blocks, of which 15 go out in the first tick and 12 in the
// second.
TEST_F(VkrDnload, FileGoesOutInBlocksOfATickAndTheModuleTakesIt)
{
    for (const blocks_case &c : std::vector<blocks_case>{{3840, {1}, false}, {3841, {2}, true}, {100000, {15, 12}, true}}) {
        SCOPED_TRACE(c.size);
        // Each size starts from an empty model record, so the data and the verified flag below
        // come from this round.
        m->download = {};
        transmitting(c.size);
        ASSERT_FALSE(HasFatalFailure());
        uint32_t offset = 0;
        for (size_t k = 0; k < c.per_tick.size(); k++) {
            SCOPED_TRACE(k);
            tick();
            std::vector<sim_vkr_transaction> sent = taken();
            bool last = k + 1 == c.per_tick.size();
            // Data blocks, then (last tick) Complete for a file that ends on a
            // block boundary, and the end.
            size_t expect = c.per_tick[k] + (last ? (c.short_last ? 1 : 2) : 0);
            ASSERT_EQ(sent.size(), expect);
            for (uint32_t b = 0; b < c.per_tick[k]; b++) {
                ASSERT_EQ(action_of(sent[b]), cDnldDataAction);
                ASSERT_NE(object_of(sent[b], cDnldOffset), nullptr);
                EXPECT_EQ(object_of(sent[b], cDnldOffset)->number(), offset);
                // A block is 3840 bytes except the last, which holds what is left: for 100000 the
                // 27th starts at 99840 and carries 160.
                uint32_t n = c.size - offset < 3840 ? c.size - offset : 3840;
                EXPECT_EQ(object_of(sent[b], cDnldData)->value.size(), n);
                EXPECT_EQ(object_of(sent[b], cDnldData)->kind, cTlvDnld);
                offset += n;
            }
            if (last) {
                // A file of 3840 bytes gives block, Complete, End, so Complete is second from the
                // back. After a short block End follows directly.
                if (!c.short_last) {
                    EXPECT_EQ(action_of(sent[sent.size() - 2]), cDnldComplete);
                }
                EXPECT_EQ(action_of(sent.back()), cDnldEnd);
                EXPECT_EQ(state(), VKR_DNLD_FINISHED);
            } else {
                EXPECT_EQ(state(), VKR_DNLD_TRANSMIT);
                // After the first tick of 100000 bytes 57600 are out, so the row and the log must
                // both say 42400.
                EXPECT_EQ(req()->remaining, c.size - offset);
                EXPECT_TRUE(testlog::contains("Code remaining - " + std::to_string(c.size - offset) + " bytes"));
            }
        }
        // This line is logged when a short block ends the file and must be absent for 3840 bytes.
        // transmitting() cleared the log, so a line from an earlier size cannot count.
        EXPECT_EQ(testlog::contains("file sent (transmit->finished)"), c.short_last);
        EXPECT_EQ(req()->remaining, 0u);
        EXPECT_EQ(req()->total, c.size);
        // The module checks the file, says it is finished, then reports the end.
        events();
        EXPECT_TRUE(m->download.verified);
        EXPECT_EQ(m->download.data, firmware(c.size));
        EXPECT_TRUE(testlog::contains("vkr_DnloadFinished(1.3): Code download finished."));
        EXPECT_TRUE(testlog::contains("Slot 1.3: Code download complete(idle)."));
        EXPECT_EQ(state(), VKR_DNLD_IDLE);
        EXPECT_EQ(req()->status, LOADER_COMPLETED);
        EXPECT_EQ(s->loader->state, 0u);
    }
}

// ---- the start ---------------------------------------------------------------------------

TEST_F(VkrDnload, StartNamesTheMemberWithoutItsFolderAndSizes)
{
    // The same member is sent unforced and forced. The action changes from Start to Force; name,
    // size, checksum and the states that follow must be alike.
    for (bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        vkr_set_force(forced);
        ASSERT_EQ(loader(LOADER_CMD_DNLOAD, package("/config/fw/vkr.bin", firmware(5000))), 0);
        std::vector<sim_vkr_transaction> sent = taken();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(action_of(sent[0]), forced ? cDnldForce : cDnldStart);
        const sim_vkr_item *name = object_of(sent[0], cDnldName);
        ASSERT_NE(name, nullptr);
        // The leading /config/ is dropped while the fw/ folder below it stays; the log line
        // further down keeps the full name.
        EXPECT_EQ(std::string(name->value.begin(), name->value.end()), "fw/vkr.bin");
        // The size counts the member alone, without the manifest or the package around it.
        EXPECT_EQ(object_of(sent[0], cDnldSize)->number(), 5000u);
        EXPECT_EQ(object_of(sent[0], cDnldCksum)->value.size(), 16u);
        EXPECT_EQ(object_of(sent[0], cDnldName)->index, SLOT_INDEX);
        EXPECT_EQ(state(), VKR_DNLD_INIT);
        EXPECT_EQ(req()->total, 5000u);
        EXPECT_EQ(req()->remaining, 5000u);
        EXPECT_TRUE(testlog::contains("Slot 1.3: loading /config/fw/vkr.bin in " + dir + "/fw.rev"));
        EXPECT_TRUE(testlog::contains("Slot 1.3: Code download started"));
        // The state stays INIT until the model's answer is delivered here.
        events();
        EXPECT_EQ(state(), VKR_DNLD_TRANSMIT);
        EXPECT_EQ(req()->status, LOADER_TRANSFERRING);
        EXPECT_EQ(s->loader->state, LOADER_SESSION_LOADING);
        EXPECT_EQ(req()->row.Index, FILE_ID);
        EXPECT_TRUE(testlog::contains("vkr_DnloadInit(1.3): lc resp: start download"));
        EXPECT_TRUE(testlog::contains("vkr_DnloadInit(1.3): start response (idle->transmit)"));
        // Stopping brings the state back to idle for the next round; the abort it sends and its
        // log lines are then discarded.
        ASSERT_EQ(loader(LOADER_CMD_STOP), 0);
        taken();
        testlog::clear();
    }
}

TEST_F(VkrDnload, LoadsThatCannotStartAnswerMinusOneAndSendNothing)
{
    // Each package breaks one rule: a load wants two records, the manifest and then the member,
    // and a member name of at most 128 bytes.
    struct refused {
        const char *what;
        std::vector<pkg::record> records;
    };
    std::string long_name(129, 'n');
    for (const refused &c : std::vector<refused>{
             {"three members", {{"a", pkg::text("1")}, {"b", pkg::text("2")}, {"c", pkg::text("3")}}},
             {"one member", {{"vkr.bin", pkg::text("1")}}},
             {"a name longer than 128 bytes", {{"manifest", pkg::text("1")}, {long_name, pkg::text("2")}}}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loader(LOADER_CMD_DNLOAD, package_of(c.records)), -1);
        EXPECT_TRUE(taken().empty());
        // The refusal has to come before the state leaves idle, or the next load would find the
        // machine busy.
        EXPECT_EQ(state(), VKR_DNLD_IDLE);
    }
    // A name of exactly 128 bytes past its folder is sent whole.
    std::string fits = "/var/tmp/" + std::string(128, 'f');
    ASSERT_EQ(loader(LOADER_CMD_DNLOAD, package(fits, firmware(10))), 0);
    std::vector<sim_vkr_transaction> sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    // With /var/tmp/ the name is 137 bytes, so the limit applies to what is left once the folder
    // is removed.
    EXPECT_EQ(object_of(sent[0], cDnldName)->value.size(), 128u);
}

// ---- the loader commands' checks ------------------------------------------------------------

TEST_F(VkrDnload, CommandsAreCheckedAgainstTheDownloadState)
{
    struct check {
        uint8_t state;
        int cmd;
        int answer;
    };
    // Stop needs a load under way, while load, swap and reload need idle. Command 5 is refused
    // even in idle.
    for (const check &c : std::vector<check>{{VKR_DNLD_IDLE, LOADER_CMD_STOP, CSL_REFUSED_NOW},
                                             {VKR_DNLD_IDLE, LOADER_CMD_DNLOAD, 0},
                                             {VKR_DNLD_IDLE, LOADER_CMD_SWAP_PRIMARY, 0},
                                             {VKR_DNLD_IDLE, LOADER_CMD_RELOAD, 0},
                                             {VKR_DNLD_IDLE, 5, CSL_REFUSED_NOW},
                                             {VKR_DNLD_TRANSMIT, LOADER_CMD_DNLOAD, CSL_REFUSED_NOW},
                                             {VKR_DNLD_TRANSMIT, LOADER_CMD_SWAP_PRIMARY, CSL_REFUSED_NOW},
                                             {VKR_DNLD_FINISHED, LOADER_CMD_RELOAD, CSL_REFUSED_NOW},
                                             {VKR_DNLD_TRANSMIT, LOADER_CMD_STOP, 0},
                                             {VKR_DNLD_INIT, LOADER_CMD_STOP, 0}}) {
        SCOPED_TRACE(testing::Message() << int{c.state} << " " << c.cmd);
        set_state(c.state);
        EXPECT_EQ(loader(c.cmd, "", SET_OP_CHECK), c.answer);
        // SET_OP_SUPPORTED answers 0 in all these states, even for command 5, which the check
        // refuses. Neither op may change the state or send a transaction.
        EXPECT_EQ(loader(c.cmd, "", SET_OP_SUPPORTED), 0);
        EXPECT_EQ(state(), c.state);
    }
    EXPECT_TRUE(taken().empty());
    // A swap checked while idle is queued: a download begun before its
    // commit writes the bank the swap names, so the commit refuses it.
    set_state(VKR_DNLD_TRANSMIT);
    EXPECT_EQ(loader(LOADER_CMD_SWAP_PRIMARY), CSL_REFUSED_NOW);
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(state(), VKR_DNLD_TRANSMIT);
    set_state(VKR_DNLD_IDLE);
    // On commit an unknown command answers -1, not the refusal that the check gives for command 5.
    EXPECT_EQ(loader(9), -1);
}

TEST_F(VkrDnload, StopWhileTransmittingAbortsBothSides)
{
    transmitting(100000);
    ASSERT_FALSE(HasFatalFailure());
    // One tick sends 15 of the 27 blocks, so the stop comes with 42400 bytes still to go.
    tick();
    taken();
    ASSERT_EQ(loader(LOADER_CMD_STOP), 0);
    std::vector<sim_vkr_transaction> sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(action_of(sent[0]), cDnldAbort);
    EXPECT_EQ(state(), VKR_DNLD_IDLE);
    EXPECT_EQ(req()->status, LOADER_ABORTED);
    // The row keeps the progress the load reached.
    EXPECT_EQ(req()->total, 100000u);
    EXPECT_LT(req()->remaining, req()->total);
    EXPECT_FALSE(m->download.active);
    EXPECT_TRUE(testlog::contains("Slot 1.3: stopping download"));
    EXPECT_TRUE(testlog::contains("Slot 1.3: Code download aborted."));
    // Ticks in idle send nothing.
    tick();
    EXPECT_TRUE(taken().empty());
}

// ---- the module's answers to the start ------------------------------------------------------

TEST_F(VkrDnload, UnansweredStartTimesOutAfterThirtySeconds)
{
    // The model takes the start but gives no answer, so the way out of INIT is the time-out.
    m->vfaults.start_silent = true;
    ASSERT_EQ(loader(LOADER_CMD_DNLOAD, package("vkr.bin", firmware(9000))), 0);
    taken();
    events();
    // The limit must be passed, not just reached: at 30 s the tick still waits, at 31 s it gives
    // up.
    clock->advance_ms(30000);
    tick();
    EXPECT_EQ(state(), VKR_DNLD_INIT);
    clock->advance_ms(1000);
    tick();
    EXPECT_TRUE(testlog::contains("vkr_DnloadInit(1.3): lc resp timeout to start download"));
    EXPECT_EQ(state(), VKR_DNLD_IDLE);
    EXPECT_EQ(req()->status, LOADER_ABORTED);
    std::vector<sim_vkr_transaction> sent = taken();
    // The start was taken off the list above, so the abort stands alone: the module is told even
    // though it did not answer.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(action_of(sent[0]), cDnldAbort);
}

TEST_F(VkrDnload, NewLoadDoesNotShowTheLastOnesOutcome)
{
    // The row of an earlier load that ended well, then a start the module
    // does not answer: no success is shown for it.
    req()->status = LOADER_COMPLETED;
    // An index other than FILE_ID, so the check below shows that the new load rewrote the row.
    req()->row.Index = 5;
    m->vfaults.start_silent = true;
    ASSERT_EQ(loader(LOADER_CMD_DNLOAD, package("vkr.bin", firmware(9000))), 0);
    EXPECT_EQ(state(), VKR_DNLD_INIT);
    // The status stays LOADER_IDLE until the module accepts the start, and only then becomes
    // LOADER_TRANSFERRING.
    EXPECT_EQ(req()->status, LOADER_IDLE);
    EXPECT_EQ(req()->row.Index, FILE_ID);
}

TEST_F(VkrDnload, FilePresentOrAnotherRemoteGoesToFinished)
{
    // Both answers skip TRANSMIT: no block is sent, and the machine waits in FINISHED for the
    // module's report. Here the log line alone tells them apart.
    for (uint32_t answer : {14u, 17u}) {
        SCOPED_TRACE(answer);
        m->vfaults.start_answer = answer;
        ASSERT_EQ(loader(LOADER_CMD_DNLOAD, package("vkr.bin", firmware(9000))), 0);
        events();
        EXPECT_EQ(state(), VKR_DNLD_FINISHED);
        EXPECT_EQ(req()->status, LOADER_TRANSFERRING);
        EXPECT_TRUE(testlog::contains(answer == 14 ? "vkr_DnloadInit(1.3): file already present (idle->finished)"
                                                   : "vkr_DnloadInit(1.3): linecard loading another remote (idle->finished)"));
        // The long wait of a file already present: five minutes pass quietly.
        clock->advance_ms(301000);
        // 301 s would end the wait that follows a last block, as the next test shows; after these
        // answers the tick must leave the state alone.
        tick();
        EXPECT_EQ(state(), VKR_DNLD_FINISHED);
        EXPECT_TRUE(taken().size() == 1);  // the start only
        // The module's report ends it.
        uint8_t word[4];
        put_be32(word, 9);
        // The end comes as a card object with the value 9, not as a download object such as give()
        // builds.
        VkrObject done = {cTlvObject, VKR_OID_CARD_DOWNLOAD, SLOT_INDEX, 4, word};
        vkr_dnload(s, &done);
        EXPECT_TRUE(testlog::contains("Slot 1.3: Code download complete(finished->idle)."));
        EXPECT_EQ(state(), VKR_DNLD_IDLE);
        EXPECT_EQ(req()->status, LOADER_COMPLETED);
        testlog::clear();
    }
}

TEST_F(VkrDnload, FinishedTimesOutFiveMinutesAfterTheLastBlock)
{
    // 3000 bytes fit in one short block, so a single tick takes the machine to FINISHED.
    transmitting(3000);
    ASSERT_FALSE(HasFatalFailure());
    // Set only now, because transmitting() needs the start to be answered.
    m->vfaults.start_silent = true;  // nothing more from the module
    m->download.active = false;
    tick();
    ASSERT_EQ(state(), VKR_DNLD_FINISHED);
    clock->advance_ms(300000);
    tick();
    EXPECT_EQ(state(), VKR_DNLD_FINISHED);
    // As with the start, the wait ends past its limit: 300 s still holds and 301 s does not.
    clock->advance_ms(1000);
    tick();
    EXPECT_TRUE(testlog::contains("vkr_DnloadFinished(1.3): lc resp timeout: download complete"));
    EXPECT_EQ(state(), VKR_DNLD_IDLE);
    EXPECT_EQ(req()->status, LOADER_ABORTED);
}

TEST_F(VkrDnload, ModuleAbortsMidway)
{
    m->vfaults.abort_after = 3;
    transmitting(100000);
    ASSERT_FALSE(HasFatalFailure());
    tick();
    // The model's abort waits until events() delivers it, so the tick still sends its full 15
    // blocks.
    EXPECT_EQ(taken().size(), 15u);
    events();
    EXPECT_TRUE(testlog::contains("Slot 1.3: linecard aborting download"));
    EXPECT_EQ(state(), VKR_DNLD_IDLE);
    EXPECT_EQ(req()->status, LOADER_ABORTED);
    tick();
    EXPECT_TRUE(taken().empty());
}

TEST_F(VkrDnload, ModuleReportsTheEndAsAborted)
{
    // The whole file goes out, as 3840 and 1160 bytes, yet a final status of 10 marks the row
    // aborted where 9 marks it completed.
    m->vfaults.end_status = 10;
    transmitting(5000);
    ASSERT_FALSE(HasFatalFailure());
    tick();
    events();
    EXPECT_TRUE(testlog::contains("Slot 1.3: Code download aborted by linecard(idle)."));
    EXPECT_EQ(req()->status, LOADER_ABORTED);
}

TEST_F(VkrDnload, MemberGoneBeforeItsBlocksAborts)
{
    transmitting(8000);
    ASSERT_FALSE(HasFatalFailure());
    // The tick has to open the member again, so a package deleted after the start must end the
    // load on both sides and not leave the module waiting for blocks.
    std::filesystem::remove(dir + "/fw.rev");
    tick();
    EXPECT_TRUE(testlog::contains("1.3: failed to open vkr.bin"));
    EXPECT_EQ(state(), VKR_DNLD_IDLE);
    EXPECT_EQ(req()->status, LOADER_ABORTED);
    std::vector<sim_vkr_transaction> sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(action_of(sent[0]), cDnldAbort);
}

TEST_F(VkrDnload, ReleasedMemberIsOpenedAgainWhereTheSendingStopped)
{
    transmitting(100000);
    ASSERT_FALSE(HasFatalFailure());
    tick();
    taken();
    // The release falls between two ticks, after 15 blocks. The offset has to outlive it: the next
    // tick goes on at 57600 with the other 12 blocks and the end, 13 transactions in all.
    vkr_dnload_release(s);
    tick();
    std::vector<sim_vkr_transaction> sent = taken();
    ASSERT_EQ(sent.size(), 13u);
    EXPECT_EQ(object_of(sent[0], cDnldOffset)->number(), 15u * 3840);
    events();
    EXPECT_EQ(m->download.data, firmware(100000));
    EXPECT_EQ(req()->status, LOADER_COMPLETED);
}

// ---- missing blocks ---------------------------------------------------------------------------

struct missing_case {
    uint32_t file;
    // Offsets of the blocks to send again, in sending order.
    std::vector<uint32_t> queued;
    // Bytes the report adds to remaining: the part of it that lies inside the file.
    uint32_t added;
};

TEST_F(VkrDnload, MissingBlockReportQueuesTheBlocksInsideTheFile)
{
    // The report covers 8000 bytes from 3840, up to 11840. In a file of 20000 it touches the
    // blocks at 3840, 7680 and 11520 and adds 8000. In a file of 10000 it is cut at the end, which
    // leaves two blocks and 10000 - 3840 = 6160 bytes.
    for (const missing_case &c : std::vector<missing_case>{{20000, {3840, 7680, 11520}, 8000}, {10000, {3840, 7680}, 6160}}) {
        SCOPED_TRACE(c.file);
        transmitting(c.file);
        ASSERT_FALSE(HasFatalFailure());
        m->vfaults.start_silent = true;  // the model keeps quiet; the report is given by hand
        m->download.active = false;
        tick();
        taken();
        ASSERT_EQ(state(), VKR_DNLD_FINISHED);
        ASSERT_EQ(req()->remaining, 0u);
        // The offset must come first: the size object completes the report and queues the blocks.
        give(cDnldOffset, 3840);
        give(cDnldTagDataSize, 8000);
        EXPECT_EQ(state(), VKR_DNLD_RETRANSMIT);
        EXPECT_EQ(req()->remaining, c.added);
        // The log shows the size as reported, hex 1f40 for 8000, even where the file's end cuts it
        // to 6160.
        EXPECT_TRUE(testlog::contains(
            "vkr_add_retransmit(1.3): added block for retransmit(offset=00000f00 size=    1f40), state=cDnldRetransmit"));
        tick();
        std::vector<sim_vkr_transaction> sent = taken();
        ASSERT_EQ(sent.size(), c.queued.size() + 2);
        for (size_t i = 0; i < c.queued.size(); i++)
            EXPECT_EQ(object_of(sent[i], cDnldOffset)->number(), c.queued[i]);
        // Resending closes with Complete and End even when the last queued block is the file's
        // short one, as with 10000 bytes; the first sending leaves Complete out in that case.
        EXPECT_EQ(action_of(sent[c.queued.size()]), cDnldComplete);
        EXPECT_EQ(action_of(sent.back()), cDnldEnd);
        EXPECT_EQ(state(), VKR_DNLD_FINISHED);
        EXPECT_EQ(req()->remaining, 0u);
        ASSERT_EQ(loader(LOADER_CMD_STOP), 0);
        // The next round's transmitting() needs the start answered again.
        m->vfaults.start_silent = false;
        testlog::clear();
    }
}

TEST_F(VkrDnload, ReportsOutsideTheFileAreRefused)
{
    // No tick runs before the reports, so all 10000 bytes remain and a change in that number can
    // only come from a report.
    transmitting(10000);
    ASSERT_FALSE(HasFatalFailure());
    struct report {
        int32_t offset;  // -1: no offset given
        uint32_t size;
        const char *line;
    };
    // Offset 10000 is one past the last byte. The second row depends on the first, whose report
    // must have used up its offset, or the log would show 10000 instead of -1.
    for (const report &r : std::vector<report>{{10000, 100, "invalid - offset = 10000  data_size = 100"},
                                               {-1, 100, "invalid - offset = -1  data_size = 100"},
                                               {0, 0, "invalid - offset = 0  data_size = 0"},
                                               {static_cast<int32_t>(0x80000000u), 3840, "invalid - offset = -2147483648"}}) {
        SCOPED_TRACE(r.line);
        if (r.offset != -1)
            give(cDnldOffset, static_cast<uint32_t>(r.offset));
        give(cDnldTagDataSize, r.size);
        EXPECT_TRUE(testlog::contains(r.line));
        EXPECT_EQ(req()->remaining, 10000u);
    }
    // A size of 4 GB from the start queues the file's three blocks once each.
    give(cDnldOffset, 0);
    give(cDnldTagDataSize, 0xFFFFFFFFu);
    give(cDnldOffset, 3840);
    give(cDnldTagDataSize, 3840);
    // 10000 bytes still to send plus 10000 from the first report, cut at the file's end. The
    // second report names a block already queued and adds nothing.
    EXPECT_EQ(req()->remaining, 20000u);
}

TEST_F(VkrDnload, RetransmitEndsWhenTheModuleSaysFinished)
{
    transmitting(20000);
    ASSERT_FALSE(HasFatalFailure());
    m->vfaults.start_silent = true;
    m->download.active = false;
    tick();
    give(cDnldOffset, 0);
    give(cDnldTagDataSize, 20000);
    ASSERT_EQ(state(), VKR_DNLD_RETRANSMIT);
    // All six blocks are queued when this code arrives. Going idle must keep them from being sent,
    // which the tick below checks.
    give(cDnldTagRespCode, 14);
    EXPECT_EQ(state(), VKR_DNLD_IDLE);
    taken();
    tick();
    EXPECT_TRUE(taken().empty());
}

TEST_F(VkrDnload, DroppedBlockIsResentAndTheFileCompletes)
{
    // Blocks count from 0 here: block 2 starts at 2 * 3840 = 7680, the offset checked below.
    m->vfaults.drop_block = 2;
    transmitting(20000);
    ASSERT_FALSE(HasFatalFailure());
    tick();
    EXPECT_EQ(taken().size(), 7u);  // six blocks and the end
    events();                       // the module misses block 2
    EXPECT_EQ(state(), VKR_DNLD_RETRANSMIT);
    // Only the lost block counts as remaining, not the file from there on.
    EXPECT_EQ(req()->remaining, 3840u);
    tick();
    std::vector<sim_vkr_transaction> sent = taken();
    // The resent block, Complete and End.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(object_of(sent[0], cDnldOffset)->number(), 7680u);
    EXPECT_EQ(action_of(sent[1]), cDnldComplete);
    events();
    EXPECT_EQ(m->download.data, firmware(20000));
    EXPECT_EQ(state(), VKR_DNLD_IDLE);
    EXPECT_EQ(req()->status, LOADER_COMPLETED);
}

// ---- what the machine passes over -------------------------------------------------------------

TEST_F(VkrDnload, IdlePassesOnlyTheCardsDownloadObjects)
{
    // With no load under way a stray answer or action changes no state, sends nothing and logs
    // nothing.
    give(cDnldTagRespCode, 9);
    give(cDnldAction, cDnldStart);
    EXPECT_EQ(state(), VKR_DNLD_IDLE);
    EXPECT_TRUE(taken().empty());
    EXPECT_TRUE(testlog::lines().empty());
}

TEST_F(VkrDnload, ModuleObjectOfIdZeroIsNoTick)
{
    m->vfaults.start_silent = true;
    ASSERT_EQ(loader(LOADER_CMD_DNLOAD, package("vkr.bin", firmware(9000))), 0);
    // 40 s is past the start's limit, so a tick would time it out. tick() passes a zeroed object,
    // and a module object with id 0 must not be mistaken for it; the tick at the end shows that
    // the time-out was due.
    clock->advance_ms(40000);
    feed(vkr_test::message().trans(cMgtDnld).obj(0, SLOT_INDEX, 0, cTlvDnld).done());
    EXPECT_EQ(state(), VKR_DNLD_INIT);
    tick();
    EXPECT_EQ(state(), VKR_DNLD_IDLE);
}

TEST_F(VkrDnload, NullStateSaysSo)
{
    // State 7 has no handler, so the object is only logged. The length 4 and value 3 in the line
    // are what give() packs.
    set_state(7);
    give(cDnldAction, 3);
    EXPECT_TRUE(testlog::contains("vkr_null_state(1.3): null state - invalid state machine call"));
    EXPECT_TRUE(testlog::contains("        tag = 00000001  len = 00000004  value = 00000003"));
}

// ---- swap and NV areas ------------------------------------------------------------------------

void put_bank(uint8_t *st, uint32_t bank, const std::string &name, const std::string &version)
{
    // Banks count from 1 and their texts lie one after another, VKR_FW_TEXT_SIZE bytes each, so
    // bank 2 starts one text size in. A longer text is cut to leave room for its terminator.
    char *n = reinterpret_cast<char *>(st + VKR_SO_FW_NAME + (bank - 1) * VKR_FW_TEXT_SIZE);
    char *v = reinterpret_cast<char *>(st + VKR_SO_FW_VERSION + (bank - 1) * VKR_FW_TEXT_SIZE);
    snprintf(n, VKR_FW_TEXT_SIZE, "%s", name.c_str());
    snprintf(v, VKR_FW_TEXT_SIZE, "%s", version.c_str());
}

TEST_F(VkrDnload, SwapWithoutBankNamesSendsNothing)
{
    // The answer 1 sets a swap with nothing to name apart from one that was sent, which answers 0.
    EXPECT_EQ(loader(LOADER_CMD_SWAP_PRIMARY), 1);
    EXPECT_TRUE(taken(cMgtSetCommit).empty());
    EXPECT_TRUE(testlog::contains("Slot 1.3: No file in Firmware Table to swap"));
}

TEST_F(VkrDnload, SwapNamesTheBackupBankAndTheRemoteUnit)
{
    struct swap_case {
        bool forced;
        uint8_t channel1;
        const char *bank1, *bank2, *sent;
    };
    // The first row names bank 2, the backup. The second forces the swap with bank 2 empty and
    // sends bank 1's name. The third sets the channel state to 3, which adds objects for a second
    // index, 203000.
    for (const swap_case &c : std::vector<swap_case>{{false, 1, "one.bin", "two.bin", "two.bin"},
                                                    {true, 1, "one.bin", "", "one.bin"},
                                                    {false, 3, "one.bin", "two.bin", "two.bin"}}) {
        SCOPED_TRACE(testing::Message() << c.forced << " " << int{c.channel1});
        vkr_set_force(c.forced);
        put_bank(st(), 1, c.bank1, "1.0");
        put_bank(st(), 2, c.bank2, "2.0");
        st()[VKR_SO_CHNL_STATE] = c.channel1;
        ASSERT_EQ(loader(LOADER_CMD_SWAP_PRIMARY), 0);
        EXPECT_EQ(state(), VKR_DNLD_IDLE);
        std::vector<sim_vkr_transaction> sent = taken(cMgtSetCommit);
        ASSERT_EQ(sent.size(), 1u);
        std::vector<uint32_t> indexes = {SLOT_INDEX};
        if (c.channel1 == 3)
            indexes.push_back(203000);
        // Each index takes two objects, the action and then the name, all in one transaction: two
        // objects for one index, four for two.
        ASSERT_EQ(sent[0].objects.size(), 2 * indexes.size());
        for (size_t i = 0; i < indexes.size(); i++) {
            const sim_vkr_item &action = sent[0].objects[2 * i], &name = sent[0].objects[2 * i + 1];
            EXPECT_EQ(action.id, VKR_OID_CARD_DOWNLOAD);
            EXPECT_EQ(action.number(), c.forced ? cDnldForceRevert : cDnldRevert);
            EXPECT_EQ(action.index, indexes[i]);
            EXPECT_EQ(name.id, VKR_OID_CARD_DNLD_FILENAME);
            EXPECT_EQ(std::string(name.value.begin(), name.value.end()), c.sent);
            EXPECT_EQ(name.index, indexes[i]);
        }
    }
}

TEST_F(VkrDnload, ModelSwapsItsBanksAndTheRowsFollow)
{
    // The model's banks as the daemon reads them.
    m->report({{0x08000003, SLOT_INDEX + 1}, {0x08000003, SLOT_INDEX + 2}, {0x08000006, SLOT_INDEX + 1},
               {0x08000006, SLOT_INDEX + 2}, {0x01000004, SLOT_INDEX}});
    // The reports must be processed before the rows are read, as the rows come from what the slot
    // has stored.
    events();
    nv_bank_info rows[2];
    ASSERT_EQ(vkr_get_nv_area_info(s, rows, 2), 2);
    EXPECT_EQ(rows[0].Status, NV_BANK_PRIMARY);
    EXPECT_STREQ(rows[0].Version, "3.1.1");
    EXPECT_STREQ(rows[0].Descr, "Service Module");
    EXPECT_EQ(rows[1].Status, NV_BANK_BACKUP);
    EXPECT_STREQ(rows[1].Version, "3.1.2");
    uint32_t sum = 0;
    // The row's checksum is rev_sum over the five characters of the version text, not a sum over
    // the firmware.
    EXPECT_EQ(rows[1].Cksum, rev_sum("3.1.2", 5, &sum));
    ASSERT_EQ(loader(LOADER_CMD_SWAP_PRIMARY), 0);
    // The versions change places in the rows once the model's reports after the swap have been
    // processed.
    events();
    ASSERT_EQ(vkr_get_nv_area_info(s, rows, 2), 2);
    EXPECT_STREQ(rows[0].Version, "3.1.2");
    EXPECT_STREQ(rows[1].Version, "3.1.1");
}

TEST_F(VkrDnload, NvAreaAnswers)
{
    int32_t v = 0;
    EXPECT_EQ(vkr_get_nvarea_banks(s, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    struct get_case {
        int get_op, answer;
        int32_t value;
    };
    for (const get_case &c : std::vector<get_case>{{GET_OP_ADMIN, 0, 1}, {GET_OP_OPER, 0, 1},
                                                  {GET_OP_DEFAULT, CSL_NO_DEFAULT, 99},
                                                  {GET_OP_JUMPER, CSL_NO_VALUE, 99}, {7, 0, -1}}) {
        // 99 marks an untouched value: without a default or a jumper setting the call must leave v
        // alone, while op 7 answers 0 and stores -1.
        v = 99;
        EXPECT_EQ(vkr_get_nvarea(s, &v, c.get_op), c.answer) << c.get_op;
        EXPECT_EQ(v, c.value) << c.get_op;
    }
    for (int32_t bank : {0, 1})
        EXPECT_EQ(vkr_set_nvarea(s, bank, SET_OP_COMMIT), 0) << bank;
    // Bank 2 without firmware never becomes primary: a stored 2 replayed
    // on the poller is refused, its reason logged.
    EXPECT_EQ(vkr_set_nvarea(s, 2, SET_OP_COMMIT), CSL_REFUSED_NOW);
    EXPECT_TRUE(testlog::contains("1.3: bank 2 is invalid, NV area change refused\n"));
    // Bank 2 is made primary only by a swap: a client hears how; a stored 2
    // replayed on the poller does nothing and is not refused.
    put_bank(st(), 2, "two.bin", "2.0");
    EXPECT_EQ(vkr_set_nvarea(s, 2, SET_OP_COMMIT), 0);
    // From here the calls count as a client's, so the set of bank 2 that the poller just got
    // through is refused with a message naming the command to use.
    mark_poller_thread(false);
    for (int op : {SET_OP_CHECK, SET_OP_COMMIT}) {
        // Freed before each call, so the text found was written by this op and not left by the one
        // before.
        sbfree(&s->msg);
        EXPECT_EQ(vkr_set_nvarea(s, 2, op), CSL_REFUSED_NOW) << op;
        EXPECT_NE(std::string(s->msg.buf ? s->msg.buf : "").find("server.firmwareCmd swap-primary 1.3"),
                  std::string::npos);
    }
    EXPECT_EQ(vkr_set_nvarea(s, 2, SET_OP_SUPPORTED), 0);
    mark_poller_thread(true);
    sbfree(&s->msg);
    // Values outside 0 to 2 answer -1, unlike the refusal given for a bank that exists.
    for (int32_t bank : {-1, 3})
        EXPECT_EQ(vkr_set_nvarea(s, bank, SET_OP_CHECK), -1) << bank;
    // Bank 2 without a file name is invalid; a port or a short table has no rows.
    put_bank(st(), 1, "one.bin", "1.0");
    put_bank(st(), 2, "", "");
    nv_bank_info rows[2];
    ASSERT_EQ(vkr_get_nv_area_info(s, rows, 2), 2);
    EXPECT_EQ(rows[1].Status, NV_BANK_INVALID);
    EXPECT_EQ(rows[1].Bank, 2u);
    // Two banks need two rows: with room for one the answer is 0, not part of the table.
    EXPECT_EQ(vkr_get_nv_area_info(s, rows, 1), 0);
    EXPECT_EQ(vkr_get_nv_area_info(port(1), rows, 2), 0);
}

// ---- the model's control requests --------------------------------------------------------------

TEST_F(VkrDnload, ModelTakesDownloadFaultsFromItsControlChannel)
{
    sim_module *card = sim_slot_module(vkr_test::SLOT);
    ASSERT_NE(card, nullptr);
    std::string reply, error;
    // Numbers may come quoted or bare: drop and end are strings here, abort is a number.
    ASSERT_EQ(card->request(R"({"action":"download","start":"silent","drop":"2","abort":5,"end":"10"})", &reply,
                            &error),
              0)
        << error;
    EXPECT_TRUE(m->vfaults.start_silent);
    EXPECT_EQ(m->vfaults.drop_block, 2);
    EXPECT_EQ(m->vfaults.abort_after, 5);
    EXPECT_EQ(m->vfaults.end_status, 10u);
    // Naming an answer for the start also turns its silence off.
    ASSERT_EQ(card->request(R"({"action":"download","start":"17"})", &reply, &error), 0) << error;
    EXPECT_FALSE(m->vfaults.start_silent);
    EXPECT_EQ(m->vfaults.start_answer, 17u);
    // A start outside the listed choices is refused with an error that names them; an end of 11 is
    // refused too.
    EXPECT_EQ(card->request(R"({"action":"download","start":"5"})", &reply, &error), -1);
    EXPECT_EQ(error, "download: start is 9, 14, 17 or silent");
    EXPECT_EQ(card->request(R"({"action":"download","end":"11"})", &reply, &error), -1);
}

}  // namespace
