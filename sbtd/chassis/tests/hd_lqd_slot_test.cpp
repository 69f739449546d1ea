// Link toggling of the carrier cards: rate rounding, the member list and the
// busy refusals on a card image; initialisation, paged times, the start and
// stop traps and paged register debugging in process against the kit's
// SFP carrier card.
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/chassis/hd_lqd_slot.h"
#include "sbtd/core/driver_records.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// An SFP card element of the given generation, in slot 1 of chassis 1,
// without a tree or hardware.
struct ToggleCard {
    // Value-initialised, so the message buffer starts out empty. The element lives inside this
    // struct and e() points into it, so the card must outlive every use of that pointer.
    slot s{};
    explicit ToggleCard(uint8_t generation)
    {
        element *e = &s.me;
        e->type = ELEMENT_SLOT;
        e->id = 1;
        e->flags = ELEM_MANAGEABLE | ELEM_MANAGEABLE_CACHED;
        loc_init(&e->loc, TABLE_SLOT);
        e->loc.idx[0] = 1;
        e->loc.idx[1] = 1;
        // Called after the indexes are set, so that the location's derived form matches them; the
        // log lines below print it as 1.1.
        loc_s_update(&e->loc);
        e->pout = reallocRegs(nullptr, 128, 8);
        // A second small image beside the register mirror, for what the driver remembers about the
        // card. Register 0 holds the generation, which decides the units and the attributes on
        // offer.
        e->pmem = reallocRegs(nullptr, 12, 8);
        setReg(e->pmem, 0, generation);
        e->bits = bitTableCompile(hd_lqd_slot_bits, "toggle-test");
    }
    // The card owns the compiled bit table, both images and whatever text the setters have added
    // to the message, and frees them all here.
    ~ToggleCard()
    {
        element *e = &s.me;
        freeBitTableCache(e->bits);
        freeRegs(e->pout);
        freeRegs(e->pmem);
        sbfree(&e->msg);
    }
    element *e(void) { return &s.me; }
    // Built from the stored length, and the buffer is not touched when the length is 0, so a card
    // without a message gives an empty string.
    std::string message(void) { return s.me.msg.len ? std::string(s.me.msg.buf, s.me.msg.len) : ""; }
};

TEST(LinkToggle, GenerationOneRoundsToTheNearestStep)
{
    ToggleCard card(TOGGLE_GEN_1);
    // One step is 1680 microseconds and the register holds steps less one, so n gives (n + 1) *
    // 1680. 2520 is exactly one and a half steps and goes down to n = 0, while 2521 goes up to n =
    // 1, or 3360. Times below one step give n = 0, and long ones stop at 255, which is 256 * 1680
    // = 430080.
    struct {
        int32_t usec;
        uint32_t n;
        int32_t actual;
    } cases[] = {{2520, 0, 1680}, {2521, 1, 3360}, {500000, 255, 430080}, {100, 0, 1680}, {1680, 0, 1680}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.usec);
        EXPECT_EQ(hd_lqd_slot_set_toggle_rate(card.e(), k.usec, SET_OP_COMMIT), 0);
        EXPECT_EQ(getReg(card.e()->pout, 89), k.n);
        int32_t got = 0;
        EXPECT_EQ(hd_lqd_slot_get_toggle_rate(card.e(), &got, GET_OP_ADMIN), 0);
        EXPECT_EQ(got, k.actual);
    }
    int32_t cycles = 0;
    EXPECT_EQ(hd_lqd_slot_get_toggle_cycles(card.e(), &cycles, GET_OP_ADMIN), CSL_NO_VALUE);
    // CSL_REFUSED is the answer of a card that has no such setting at all, in contrast to
    // CSL_REFUSED_NOW, which a running group gives.
    EXPECT_EQ(hd_lqd_slot_set_toggle_cycles(card.e(), 3, SET_OP_COMMIT), CSL_REFUSED);
}

TEST(LinkToggle, GenerationTwoIsFpgaVersion109)
{
    ToggleCard card(hd_lqd_sfp_slot_generation(109));
    // The low byte is in 110 and the high byte in 111: 0x03E7 is 999, and (999 + 1) * 1000 gives
    // 1000000 microseconds.
    setReg(card.e()->pout, 110, 0xE7);
    setReg(card.e()->pout, 111, 0x03);
    int32_t v = 0;
    EXPECT_EQ(hd_lqd_slot_get_toggle_rate(card.e(), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1000000);
    EXPECT_EQ(hd_lqd_slot_get_toggle_up_rate(card.e(), &v, GET_OP_ADMIN), CSL_NO_VALUE);
    // Null outputs are passed on purpose: a card without groups has to be turned away before
    // anything is stored through them.
    EXPECT_EQ(hd_lqd_slot_get_toggle_members(card.e(), nullptr, nullptr, GET_OP_ADMIN), CSL_NO_VALUE);
    EXPECT_EQ(hd_lqd_slot_get_toggle_cycles_max(card.e(), &v, GET_OP_ADMIN), CSL_NO_VALUE);
}

TEST(LinkToggle, GenerationsFollowTheFpgaVersion)
{
    // Each card family has its own function, and a higher version does not always mean a higher
    // generation: for the 8G FC card 59 gives 2, 61 gives 0 and 62 gives 3.
    struct {
        const char *name;
        uint8_t (*of)(uint32_t);
        uint32_t version;
        uint8_t generation;
    } cases[] = {
        {"SFP 58", hd_lqd_sfp_slot_generation, 58, 0},  {"SFP 107", hd_lqd_sfp_slot_generation, 107, 1},
        {"SFP 109", hd_lqd_sfp_slot_generation, 109, 2}, {"SFP 110", hd_lqd_sfp_slot_generation, 110, 3},
        {"9-XFP 60", hd_lqd_9xfp_slot_generation, 60, 2}, {"CDR 45", hd_lqd_sfp_cdr_slot_generation, 45, 2},
        {"8-XFP 26", hd_lqd_8xfp_slot_generation, 26, 1}, {"8G FC 61", hd_lqd_8g_fc_generation, 61, 0},
        {"8G FC 59", hd_lqd_8g_fc_generation, 59, 2},    {"8G FC 62", hd_lqd_8g_fc_generation, 62, 3},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.of(k.version), k.generation);
    }
}

TEST(LinkToggle, MembersAreParsedFromTheirPortDigits)
{
    ToggleCard card(TOGGLE_GEN_GROUP);
    // Registers 84 to 88 hold one bit per port, eight ports to a register. Port 5 is bit 4 of the
    // first, 0x10, and port 36 is bit 3 of the fifth, 0x08. The five registers have room for 40
    // bits, but port 40 is still refused because the card ends at 36.
    struct {
        const char *name;
        const char *text;
        std::vector<uint32_t> regs;
        const char *back;
        const char *logged;
    } cases[] = {
        {"two ports", "101005:101036", {0x10, 0, 0, 0, 0x08}, "101005:101036", nullptr},
        {"a port beyond the card", "101040", {0, 0, 0, 0, 0}, "0", "port: 40 is out of range"},
        {"dots are ignored", "1.01.007", {0x40, 0, 0, 0, 0}, "101007", nullptr},
        {"empty items", "::101001::", {0x01, 0, 0, 0, 0}, "101001", nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        testlog::clear();
        // The call succeeds even when a member is out of range; that member is logged and left
        // out. The cases share one card, so each call must also clear the ports of the case before
        // it.
        EXPECT_EQ(hd_lqd_slot_set_toggle_members(card.e(), k.text, static_cast<int32_t>(strlen(k.text)),
                                                 SET_OP_COMMIT),
                  0);
        std::vector<uint32_t> regs;
        for (int32_t r = 84; r <= 88; r++)
            regs.push_back(getReg(card.e()->pout, r));
        EXPECT_EQ(regs, k.regs);
        const char *text = nullptr;
        int32_t length = 0;
        EXPECT_EQ(hd_lqd_slot_get_toggle_members(card.e(), &text, &length, GET_OP_OPER), 0);
        EXPECT_STREQ(text, k.back);
        EXPECT_EQ(length, static_cast<int32_t>(strlen(k.back)));
        if (k.logged) {
            EXPECT_TRUE(testlog::contains(k.logged));
        }
    }
    const char *text = nullptr;
    int32_t length = 0;
    // The last case left port 1 in the registers, yet the default is still the empty list, which
    // is written as 0.
    EXPECT_EQ(hd_lqd_slot_get_toggle_members(card.e(), &text, &length, GET_OP_DEFAULT), 0);
    EXPECT_STREQ(text, "0");
}

TEST(LinkToggle, ARunningGroupRefusesChanges)
{
    ToggleCard card(TOGGLE_GEN_GROUP);
    // This bit alone makes the card count as running, which the status below reports as 3.
    setReg(card.e()->pout, 5, 0x04);
    mark_poller_thread(false);
    // A running group refuses at every stage, so a change is stopped at the check and cannot slip
    // through a direct commit either.
    for (int op : {SET_OP_CHECK, SET_OP_CACHE, SET_OP_COMMIT}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(hd_lqd_slot_set_toggle_cycles(card.e(), 3, op), CSL_REFUSED_NOW);
        EXPECT_EQ(hd_lqd_slot_set_toggle_down_rate(card.e(), 3000, op), CSL_REFUSED_NOW);
        EXPECT_EQ(hd_lqd_slot_set_toggle_members(card.e(), "101001", 6, op), CSL_REFUSED_NOW);
    }
    // Asking whether the setting is supported is not a change, so it succeeds while the group
    // runs.
    EXPECT_EQ(hd_lqd_slot_set_toggle_cycles(card.e(), 3, SET_OP_SUPPORTED), 0);
    EXPECT_EQ(hd_lqd_slot_set_toggle_up_rate(card.e(), 3000, SET_OP_CHECK), CSL_REFUSED_NOW);
    EXPECT_NE(card.message().find("Link Toggle is running, must be stopped to be able to add changes\n"),
              std::string::npos);
    int32_t status = 0;
    EXPECT_EQ(hd_lqd_slot_get_toggle_status(card.e(), &status, GET_OP_OPER), 0);
    EXPECT_EQ(status, 3);

    // With the group stopped, the range check decides: 255 is the largest count accepted, and 256
    // fails with -1 and a log line.
    setReg(card.e()->pout, 5, 0);
    testlog::clear();
    EXPECT_EQ(hd_lqd_slot_set_toggle_cycles(card.e(), 256, SET_OP_CHECK), -1);
    EXPECT_TRUE(testlog::contains("LOC:1.1 Count out of range, should be 0-255"));
    EXPECT_EQ(hd_lqd_slot_set_toggle_cycles(card.e(), 255, SET_OP_CHECK), 0);
}

TEST(LinkToggle, TheActualTimeIsToldOnlyOffThePoller)
{
    ToggleCard card(TOGGLE_GEN_GROUP);
    mark_poller_thread(false);
    // 1500 lies halfway between two steps of 1000 and goes down, so the message has to name the
    // 1000 that is really used.
    EXPECT_EQ(hd_lqd_slot_set_phase3_toggle_rate(card.e(), 1500, SET_OP_CHECK, 0), 0);
    EXPECT_EQ(card.message(), "Actual toggle rate was set to 1000.\n");
    // Freed so that the empty message expected next cannot be confused with text left over from
    // the first call.
    sbfree(&card.e()->msg);
    mark_poller_thread(true);
    EXPECT_EQ(hd_lqd_slot_set_phase3_toggle_rate(card.e(), 1500, SET_OP_CHECK, 0), 0);
    EXPECT_EQ(card.message(), "");
    // The thread mark outlives this test, so it is put back for the tests that run after it.
    mark_poller_thread(false);
}

class LinkToggleKit : public KitTest {
protected:
    // A 72-port chassis with an SFP carrier card of FPGA version 110
    // (generation 3) in slot 1, of the revisions whose poll watches the
    // toggle state.
    void SetUp() override
    {
        // card_keys is virtual, so a derived fixture can alter the card before the start. Its text
        // lands directly behind the revision and must therefore begin with a comma.
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3},
                      "management_slot": 3,
                      "slots": [{"slot": 1, "board_id": 449, "revision": 101)" +
                  card_keys() + R"(},
                                {"slot": 3, "board_id": 457}]})");
        ASSERT_FALSE(HasFatalFailure());
        sim_named n{};
        ASSERT_TRUE(sim_find_named("slot 1/fpga", &n));
        card = dynamic_cast<sim_memory *>(n.placement->device.get());
        ASSERT_NE(card, nullptr);
        // The down time the card kept: page 9's 110/111 read E7 03.
        card->bytes[6] = 9;
        // 0x03E7 is 999 with the low byte first, which the driver turns into (999 + 1) * 1000 =
        // 1000000 microseconds.
        uint8_t down[2] = {0xE7, 0x03};
        card->write({0, 0x60, 110, 0, 2}, down);
        card->bytes[5] = 1;  // a group left running
        card->bytes[6] = 0;
        // The start comes last, because the plug-in is what stops the left-over group and reads
        // the kept down time.
        start_daemon();
        ASSERT_NE(slot_at(1), nullptr);
    }

    // Values written to the page register, in order.
    std::vector<int> page_writes(void)
    {
        std::vector<int> out;
        // A write may cover the page register as part of a longer transfer, so the range is tested
        // and not just the start: three bytes from offset 5 cover 5, 6 and 7, and the page is the
        // byte at index 1. Failed transfers are left out.
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == 0x60 && e.slot == 0 && e.result >= 0 &&
                e.offset >= 0 && e.offset <= 6 && e.offset + static_cast<int32_t>(e.bytes.size()) > 6)
                out.push_back(e.bytes[static_cast<size_t>(6 - e.offset)]);
        return out;
    }

    // More keys of the card's module (model parameters).
    virtual std::string card_keys(void) { return ""; }

    // Borrowed from the kit's placement, which owns the model.
    sim_memory *card = nullptr;
};

TEST_F(LinkToggleKit, PlugInStopsTheGroupAndReadsTheDownTime)
{
    element *s1 = slot_at(1);
    EXPECT_EQ(to_slot(s1)->row->driver, &hd_lqd_clc_stretc_slot_driver);
    EXPECT_EQ(getReg(s1->pmem, 0), 3u);
    EXPECT_EQ(hd_lqd_slot_pmem_down_time(s1), 1000000u);
    // The plug-in has to stop the group that was left running, and return the page register to 0
    // after its visit to page 9.
    EXPECT_EQ(card->bytes[5] & 1, 0);
    EXPECT_EQ(card->bytes[6], 0);
    int32_t down = 0;
    EXPECT_EQ(hd_lqd_slot_get_toggle_down_rate(s1, &down, GET_OP_OPER), 0);
    EXPECT_EQ(down, 1000000);
}

TEST_F(LinkToggleKit, TimesAreWrittenOnTheirPages)
{
    element *s1 = slot_at(1);
    sim_log_clear();
    // Rounded down to 1000, which is one step and is stored as 0 in both registers.
    EXPECT_EQ(hd_lqd_slot_set_toggle_up_rate(s1, 1500, SET_OP_COMMIT), 0);
    EXPECT_EQ(card->bytes[110], 0);
    EXPECT_EQ(card->bytes[111], 0);
    // At 1000 microseconds a step this would need 99999, more than the 16 bits can hold, so the
    // stored value stops at 0xFA00, or 64000.
    EXPECT_EQ(hd_lqd_slot_set_toggle_up_rate(s1, 100000000, SET_OP_COMMIT), 0);
    EXPECT_EQ(card->bytes[110], 0x00);
    EXPECT_EQ(card->bytes[111], 0xFA);
    std::vector<int> pages = page_writes();
    ASSERT_FALSE(pages.empty());
    // Page 0 must be the last one selected, since the ordinary register accesses expect it.
    EXPECT_EQ(pages.back(), 0);

    EXPECT_EQ(hd_lqd_slot_set_toggle_down_rate(s1, 5000, SET_OP_COMMIT), 0);
    EXPECT_EQ(hd_lqd_slot_pmem_down_time(s1), 5000u);
    EXPECT_EQ(card->bytes[6], 0);
    EXPECT_EQ(card->bytes[111], 0xFA);  // page 0 kept the up time
    uint8_t b = 0;
    // A RAM access on page 9 comes between, then the down time is read from the card again.
    // Getting 5000 once more shows that it really was stored on its page and that the RAM read did
    // not disturb it.
    EXPECT_EQ(hd_lqd_slot_read_fpga_ram_byte(s1, 9, 200 - 128, &b), 0);
    EXPECT_EQ(hd_lqd_slot_read_hw_toggle_down_rate(s1, 110), 0);
    EXPECT_EQ(hd_lqd_slot_pmem_down_time(s1), 5000u);
    pages = page_writes();
    EXPECT_EQ(pages.back(), 0);
}

// Raised traps are dumped on standard error as "|TRAP|" lines.
int trap_lines(const std::string &dump, const std::string &text)
{
    int n = 0;
    // Counts occurrences, moving on by one character each time, so the text searched for should
    // appear once per trap line.
    for (size_t at = dump.find(text); at != std::string::npos; at = dump.find(text, at + 1))
        n++;
    return n;
}

TEST_F(LinkToggleKit, AStartAndTheEndOfTheRunRaiseOneTrapEach)
{
    element *s1 = slot_at(1);
    // Count and times are set before the action, because a running group would refuse them.
    ASSERT_EQ(hd_lqd_slot_set_toggle_cycles(s1, 2, SET_OP_COMMIT), 0);
    ASSERT_EQ(hd_lqd_slot_set_toggle_up_rate(s1, 1000, SET_OP_COMMIT), 0);
    ASSERT_EQ(hd_lqd_slot_set_toggle_down_rate(s1, 1000, SET_OP_COMMIT), 0);
    ASSERT_EQ(hd_lqd_slot_set_toggle_action(s1, 2, SET_OP_COMMIT), 0);
    testing::internal::CaptureStderr();
    poll_system();
    // The second poll sees the same running state and must not raise the start trap again.
    poll_system();
    std::string running = testing::internal::GetCapturedStderr();
    size_t start = running.find("toggle group Start");
    ASSERT_NE(start, std::string::npos);
    // Goes back from the text to the beginning of its line, or to 0 when it is the first line, so
    // that the severity is looked for in that line alone.
    size_t line = running.rfind('\n', start);
    line = line == std::string::npos ? 0 : line;
    EXPECT_NE(running.substr(line, start - line).find("|   warn|"), std::string::npos) << "severity 4";
    EXPECT_EQ(trap_lines(running, "toggle group Start"), 1);
    EXPECT_EQ(trap_lines(running, "toggle group Stop"), 0);
    int32_t status = 0;
    EXPECT_EQ(hd_lqd_slot_get_toggle_status(s1, &status, GET_OP_OPER), 0);
    EXPECT_EQ(status, 3);

    sim_clock_advance(4);  // two cycles of 1 ms up and 1 ms down
    testing::internal::CaptureStderr();
    poll_system();
    // Again a second poll, to show that the end of the run is reported once.
    poll_system();
    std::string ended = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trap_lines(ended, "toggle group Start"), 0);
    EXPECT_EQ(trap_lines(ended, "toggle group Stop"), 1);
}

// A card whose page register ignores writes: every paged access lands on
// page 0, where no RAM answers (the card is taken without the pluggable
// proxy, whose window page 0 would show) and registers 110/111 hold the
// up time.
class LinkToggleStuckPage : public LinkToggleKit {
protected:
    std::string card_keys(void) override
    {
        // Begins with a comma because SetUp inserts it into the middle of the slot's JSON object.
        return R"(, "model": {"name": "hd_lqd_sfp_card", "stuck_page": 1, "proxy": 0})";
    }
};

TEST_F(LinkToggleStuckPage, RamAccessFailsAndTimesLandOnPageZero)
{
    element *s1 = slot_at(1);
    // The plug-in took page 0's up time (0 -> 1 ms) for the down time.
    EXPECT_EQ(hd_lqd_slot_pmem_down_time(s1), 1000u);
    EXPECT_EQ(card->bytes[5] & 1, 0);

    testlog::clear();
    sim_log_clear();
    uint8_t b = 0;
    // The driver must not hand out a byte when the page did not change, so both RAM accesses
    // return -1.
    EXPECT_EQ(hd_lqd_slot_read_fpga_ram_byte(s1, 3, 5, &b), -1);
    EXPECT_EQ(hd_lqd_slot_ram_write_byte(s1, 3, 5, 0x5A), -1);
    reg_request r = {1, 0x10, 1, 3, 0};
    // The debug call still returns 0 when the RAM does not answer; the failure is visible in the
    // log alone, and the same holds for the write below.
    EXPECT_EQ(hd_lqd_slot_multi_pages_fpga_get_reg(s1, &r), 0);
    EXPECT_TRUE(testlog::contains("Can't read addr:10 from RAM"));
    r = {1, 0x10, 0x5A, 3, 0};
    EXPECT_EQ(hd_lqd_slot_multi_pages_fpga_set_reg(s1, &r), 0);
    EXPECT_TRUE(testlog::contains("Can't write to RAM addr:10"));

    // The down time overwrites the up time; the page never left 0.
    EXPECT_EQ(hd_lqd_slot_set_toggle_down_rate(s1, 5000, SET_OP_COMMIT), 0);
    // 5000 microseconds are five steps, stored as 4, here in the registers of page 0.
    EXPECT_EQ(card->bytes[110], 4);
    EXPECT_EQ(card->bytes[111], 0);
    EXPECT_EQ(hd_lqd_slot_pmem_down_time(s1), 5000u);
    std::vector<int> pages = page_writes();
    // The driver did try to select page 9, while the register itself still reads 0.
    EXPECT_NE(std::find(pages.begin(), pages.end(), 9), pages.end());
    EXPECT_EQ(card->bytes[6], 0);
}

TEST_F(LinkToggleKit, PagedDebugAccessStaysInTheRamWindow)
{
    element *s1 = slot_at(1);
    testlog::clear();
    // The fourth field is the page. Address 0x7f is the last one of the window, so the first of
    // the two reads is logged and the second ends the call with -1.
    reg_request r = {1, 0x7f, 2, 3, 0};
    EXPECT_EQ(hd_lqd_slot_multi_pages_fpga_get_reg(s1, &r), -1);
    EXPECT_TRUE(testlog::contains("Reg:7f, Data:0"));
    EXPECT_TRUE(testlog::contains("Address:80 is out of range"));
    // Page 10 lies outside the RAM, as page 9 is still read in a test above. The refusal is logged
    // and the result stays 0.
    r = {1, 0x10, 1, 10, 0};
    EXPECT_EQ(hd_lqd_slot_multi_pages_fpga_get_reg(s1, &r), 0);
    EXPECT_TRUE(testlog::contains("Can't read from RAM, Page num is out of range"));

    // On page 3 address 5 is a RAM byte. Reading it back through the RAM function shows that the
    // value went there.
    r = {1, 0x05, 0x5A, 3, 0};
    EXPECT_EQ(hd_lqd_slot_multi_pages_fpga_set_reg(s1, &r), 0);
    uint8_t b = 0;
    EXPECT_EQ(hd_lqd_slot_read_fpga_ram_byte(s1, 3, 5, &b), 0);
    EXPECT_EQ(b, 0x5A);
    r = {1, 0x80, 1, 3, 0};
    // Unlike the paged read, a write beyond the window returns 0 and reports the address in the
    // log.
    EXPECT_EQ(hd_lqd_slot_multi_pages_fpga_set_reg(s1, &r), 0);
    EXPECT_TRUE(testlog::contains("Address:80 is out of range"));
    // After all these accesses, refused ones included, the page register must be back at 0.
    EXPECT_EQ(card->bytes[6], 0);
}

}  // namespace
