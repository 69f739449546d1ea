// The Fibre Channel card's flash programming on the card model: the
// control areas, the alternating image slots, the erase count, the card's
// identification, and the recovery after a failed write or a power cut.
#include "s3an_fixture.h"

#include "sbtd/firmware/loader-fc.h"
#include "simhw/modules/fc.h"

namespace s3an_test {
namespace {

const bool fc_own_ipc = (sim_private_ipc(), true);

constexpr uint32_t FC_SECTOR = 65536;

class FcProg : public S3anTest {
protected:
    sim_fc_card *card = nullptr;

    void SetUp() override
    {
        (void)fc_own_ipc;
        S3anTest::SetUp();
        fill_fc(0, 0);
    }

    void fill_fc(uint32_t straps, uint32_t in_loader)
    {
        sim_module_desc d;
        d.board_id = 602;
        d.model = "fc";
        d.params = {{"straps", straps}, {"in_loader", in_loader}};
        std::string error;
        ASSERT_EQ(sim_model_check(&d, &error), 0) << error;
        ASSERT_EQ(sim_slot_swap(SLOT, sim_model_create(d), &error), 0) << error;
        card = sim_fc_of(SLOT);
        ASSERT_NE(card, nullptr);
        testlog::clear();
    }

    int prog(const bytes &member)
    {
        std::string path = dir.dir + "/fc.rev";
        pkg::write(path, pkg::package({{.name = "de400", .data = member}}));
        rev_file *f = rev_open(path.c_str(), "de400");
        EXPECT_NE(nullptr, f);
        int rc = fc_prog(e, f);
        rev_close(f);
        return rc;
    }

    bytes area(uint8_t sector) const
    {
        return bytes(card->flash.begin() + sector * FC_SECTOR, card->flash.begin() + sector * FC_SECTOR + 11);
    }
    bytes at(uint32_t offset, uint32_t n) const
    {
        return bytes(card->flash.begin() + offset, card->flash.begin() + offset + n);
    }

    static bytes member(size_t n, uint8_t seed)
    {
        bytes b(n);
        for (size_t i = 0; i < n; i++)
            b[i] = static_cast<uint8_t>(i * 3 + seed);
        return b;
    }

    static std::string last_line()
    {
        std::vector<testlog::Line> lines = testlog::lines();
        return lines.empty() ? "" : lines.back().text;
    }
};

TEST_F(FcProg, LoadsAlternateBetweenTheImageSlots)
{
    bytes first = member(1000, 1);
    EXPECT_EQ(0, prog(first));
    const bytes expected = {0x02, 0xFF, 0xFF, 0xFF, 0x00, 0x03, 0xE8, 0x00, 0x03, 0xE9, 0xD6};
    EXPECT_EQ(expected, area(1));
    EXPECT_EQ(expected, area(0));
    bytes image = first;
    image.push_back(sum8(first.data(), first.size()));
    EXPECT_EQ(image, at(2 * FC_SECTOR, 1001));
    EXPECT_EQ(0xFF, card->flash[2 * FC_SECTOR + 1001]);
    EXPECT_EQ("1.3:load successful, in main fpga now\n", last_line());
    EXPECT_TRUE(testlog::contains("1.3:in loader now!\n"));
    EXPECT_FALSE(card->in_loader);
    EXPECT_EQ(0, card->regs[0] & 0x01);  // PEM enable restored

    // The next load goes to sector 5, the one after back to 2; the lengths
    // are the new image's.
    EXPECT_EQ(0, prog(member(2000, 2)));
    bytes second = area(0);
    EXPECT_EQ(5, second[0]);
    EXPECT_EQ(2, second[1]);
    EXPECT_EQ((bytes{0x00, 0x07, 0xD0, 0x00, 0x07, 0xD1}), bytes(second.begin() + 4, second.begin() + 10));
    EXPECT_EQ(second, area(1));
    EXPECT_EQ(0, prog(member(500, 3)));
    EXPECT_EQ(2, area(0)[0]);
    EXPECT_EQ(5, area(0)[1]);
}

// Was: control areas that could not be read counted as empty ones: the
// load made fresh areas and went into the first image sector, here the
// one that holds the image in use.  The load is refused instead, and the
// flash stays as it was.
TEST_F(FcProg, ControlAreasThatCannotBeReadRefuseTheLoad)
{
    ASSERT_EQ(0, prog(member(1000, 1)));
    const bytes areas = area(0);
    const bytes in_use = at(2 * FC_SECTOR, 1001);
    card->unreadable = 0x3;  // sectors 0 and 1: both areas
    EXPECT_NE(0, prog(member(2000, 2)));
    EXPECT_TRUE(testlog::contains("1.3: the card's control areas cannot be read: no load\n"));
    card->unreadable = 0;
    EXPECT_EQ(areas, area(0));
    EXPECT_EQ(areas, area(1));
    EXPECT_EQ(in_use, at(2 * FC_SECTOR, 1001));
}

// The card's waits on the manual clock: a command and a flash that stay
// busy for a few reads are waited for; ones that stay busy are given up
// after their bounds (40 s each) without the poller hanging.
TEST_F(FcProg, CommandAndFlashWaitsEndOnTheCardOrTheirBounds)
{
    struct {
        const char *name;
        int cmd_busy, flash_busy;
        int rc;
        int64_t min_ms;    // manual time the load takes at least
        const char *line;  // logged
    } cases[] = {
        {"a command busy for three reads", 3, 0, 0, 0, "1.3:load successful, in main fpga now\n"},
        {"a flash busy for three reads", 0, 3, 0, 0, "wait_for_flash... (3 tries).\n"},
        // Its areas cannot be read: the load stops at its start.
        {"a command that never ends", -1, 0, -1, 0, "1.3: the card's control areas cannot be read: no load\n"},
        {"a flash that stays busy", 0, -1, -1, 40000, "1.3: flash still busy after 40000 ms!\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill_fc(0, 0);
        card->cmd_busy_reads = c.cmd_busy;
        card->flash_busy_reads = c.flash_busy;
        int64_t start = clock_monotonic_ms();
        testing::internal::CaptureStdout();  // the card's ERROR lines
        EXPECT_EQ(c.rc, prog(member(1000, 1)));
        testing::internal::GetCapturedStdout();
        EXPECT_GE(clock_monotonic_ms() - start, c.min_ms);
        EXPECT_TRUE(testlog::contains(c.line));
    }
}

TEST_F(FcProg, EachSectorOfErasingCounts65280Bytes)
{
    struct {
        const char *name;
        size_t size;
        int sectors;
    } cases[] = {{"65,279 bytes", 65279, 1}, {"65,280 bytes", 65280, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill_fc(0, 0);
        EXPECT_EQ(0, prog(member(c.size, 4)));
        EXPECT_TRUE(testlog::contains("1.3:erase sector 2\n"));
        EXPECT_EQ(c.sectors == 2, testlog::contains("1.3:erase sector 3\n"));
        EXPECT_FALSE(testlog::contains("1.3:erase sector 4\n"));
    }
}

TEST_F(FcProg, RefusalsTouchNothing)
{
    e->id = 0;
    sim_log_clear();
    EXPECT_EQ(-1, prog(member(10, 5)));
    EXPECT_TRUE(testlog::contains("1.3:invalid slot number!\n"));
    EXPECT_TRUE(sim_log().empty());
    e->id = static_cast<int32_t>(SLOT);

    // An image that would reach the next slot is refused before any erase.
    testlog::clear();
    EXPECT_EQ(-1, prog(member(195840, 6)));
    EXPECT_TRUE(testlog::contains("1.3: size 195840 is too big! expect less then 195840\n"));
    EXPECT_FALSE(testlog::contains("erase sector"));
    EXPECT_EQ(bytes(11, 0xFF), area(0));
    EXPECT_EQ("1.3:new image not loaded, main fpga reloaded\n", last_line());
}

TEST_F(FcProg, AWatchdogDuringAChunkLeavesTheAreas)
{
    ASSERT_EQ(0, prog(member(1000, 7)));
    bytes before = area(0);
    card->chunk_writes = 0;
    card->watchdog_at_chunk = 2;
    testlog::clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, prog(member(1000, 8)));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("ERROR: watchdog timer went off.\n"));
    EXPECT_TRUE(testlog::contains("1.3: write failed!\n"));
    EXPECT_FALSE(testlog::contains("load successful"));
    EXPECT_EQ("1.3:new image not loaded, main fpga reloaded\n", last_line());
    EXPECT_EQ(before, area(0));
    EXPECT_EQ(before, area(1));
}

// The poller runs a load a piece at a time: a sector erased, a chunk
// written.  A stop between pieces leaves the areas naming the image in
// use, and the card runs it again.
TEST_F(FcProg, ALoadRunsInPiecesAndAStopKeepsTheImageInUse)
{
    ASSERT_EQ(0, prog(member(1000, 13)));
    const bytes in_use = area(0);
    std::string path = dir.dir + "/fc.rev";
    pkg::write(path, pkg::package({{.name = "de400", .data = member(1000, 14)}}));
    rev_file *f = rev_open(path.c_str(), "de400");
    ASSERT_NE(nullptr, f);
    fc_load *l = fc_load_start(e, f);
    rev_close(f);
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(2u * 1001 + 1, fc_load_total(l));
    EXPECT_EQ(1, fc_load_run(l, 0));  // the one sector
    EXPECT_EQ(1001u + 1, fc_load_left(l));
    const int chunks = card->chunk_writes;
    EXPECT_EQ(1, fc_load_run(l, 0));
    EXPECT_EQ(chunks + 1, card->chunk_writes);
    EXPECT_EQ(1001u + 1 - 256, fc_load_left(l));
    EXPECT_TRUE(card->in_loader);

    testlog::clear();
    fc_load_stop(l);
    int rc = 1;
    for (int pieces = 0; rc > 0 && pieces < 100; pieces++)
        rc = fc_load_run(l, 0);
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(1001u + 1 - 256, fc_load_left(l)) << "the progress the stopped load reached";
    fc_load_free(l);
    EXPECT_EQ(chunks + 1, card->chunk_writes);
    EXPECT_TRUE(testlog::contains("1.3: write stopped!\n"));
    EXPECT_EQ("1.3:new image not loaded, main fpga reloaded\n", last_line());
    EXPECT_EQ(in_use, area(0));
    EXPECT_EQ(in_use, area(1));
    EXPECT_FALSE(card->in_loader);
    EXPECT_EQ(0, card->regs[0] & 0x01);
}

TEST_F(FcProg, TheCardsStrapsChooseTheFlash)
{
    struct {
        const char *name;
        uint32_t straps;
        const char *text;
    } cases[] = {
        {"parallel", 0x02, "1.3:FPGA set to use parallel flash (resistor says serial flash is installed)\n"},
        {"serial", 0x00, "1.3:FPGA set to use serial flash (resistor says serial flash is installed)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill_fc(c.straps, 1);
        EXPECT_EQ(0, prog(member(100, 9)));
        EXPECT_TRUE(testlog::contains("1.3:already in loader!\n"));
        EXPECT_TRUE(testlog::contains(c.text));
        EXPECT_TRUE(testlog::contains("1.3: product=40 revision=3 slot=3)\n"));
    }
}

TEST_F(FcProg, ACutBetweenTheAreasLeavesTheSecondaryInUse)
{
    ASSERT_EQ(0, prog(member(1000, 10)));
    // Image erase and 4 chunks, the secondary's erase and chunk, the
    // primary's erase: then the power goes.
    card->cut_after = card->flash_ops + 1 + 4 + 2 + 1;
    EXPECT_EQ(-1, prog(member(1000, 11)));
    EXPECT_FALSE(leakcheck::leaked());
    card->powered = true;
    card->cut_after = -1;
    EXPECT_EQ(bytes(11, 0xFF), area(0));
    EXPECT_EQ(5, area(1)[0]);
    testlog::clear();
    EXPECT_EQ(0, prog(member(1000, 12)));
    EXPECT_TRUE(testlog::contains("1.3: primary control area is empty!\n"));
    EXPECT_TRUE(testlog::contains("1.3: using secondary control area.\n"));
    EXPECT_TRUE(testlog::contains("1.3: starting sector is 2\n"));
    EXPECT_EQ(area(0), area(1));
    EXPECT_EQ(5, area(0)[1]);
}


// A load run in pieces of half a second, as the card's slot poll runs it: a
// flash slower than a piece, or one that stays busy, holds no piece longer;
// the slow one's load ends well, the busy one's fails at the flash's bound,
// counted across the pieces, and says so.
TEST_F(FcProg, ASlowOrBusyFlashHoldsAPieceHalfASecondAtMost)
{
    struct {
        const char *name;
        int flash_busy;
        int rc;
        int64_t min_ms;    // manual time the load takes at least
        const char *line;  // logged
    } cases[] = {
        {"a flash busy 800 ms after each command", 800, 0, 800, "1.3:load successful, in main fpga now\n"},
        {"a flash that stays busy", -1, -1, 40000, "1.3: flash still busy after 40000 ms!\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        fill_fc(0, 0);
        const bytes image = member(1000, 21);
        std::string path = dir.dir + "/fc.rev";
        pkg::write(path, pkg::package({{.name = "de400", .data = image}}));
        rev_file *f = rev_open(path.c_str(), "de400");
        ASSERT_NE(nullptr, f);
        fc_load *l = fc_load_start(e, f);
        rev_close(f);
        ASSERT_NE(nullptr, l);
        card->flash_busy_reads = c.flash_busy;
        testing::internal::CaptureStdout();  // the card's ERROR lines
        const int64_t start = clock_monotonic_ms();
        int64_t longest = 0;
        int rc = 1, pieces = 0;
        while (rc > 0 && pieces++ < 1000) {
            const int64_t before = clock_monotonic_ms();
            rc = fc_load_run(l, 500);
            longest = std::max(longest, clock_monotonic_ms() - before);
        }
        testing::internal::GetCapturedStdout();
        fc_load_free(l);
        EXPECT_EQ(c.rc, rc);
        EXPECT_LE(longest, 550);
        EXPECT_GE(clock_monotonic_ms() - start, c.min_ms);
        EXPECT_GT(pieces, 2);
        EXPECT_TRUE(testlog::contains(c.line));
        if (c.rc == 0) {
            bytes stored = image;
            stored.push_back(sum8(image.data(), image.size()));
            EXPECT_EQ(stored, at(2 * FC_SECTOR, 1001));
            EXPECT_EQ(2, area(0)[0]);
            EXPECT_EQ(area(0), area(1));
        }
    }
}

}  // namespace
}  // namespace s3an_test
