// The cross-connect production tests against the kit: a 144-port 8x
// chassis with SFP CDR cards whose cages hold SFPs with loopback cables,
// the CDRs' pattern generators and checkers in the model, the crosspoint
// wiring handed in from rigsh's tables.  The tests and runners are called
// directly; the menu is typed through readline (its input a file, its
// prompts kept apart from what the dialogue prints), on the manual clock.
#include "rigsh/qcx-tests.h"

#include "rigsh/qcx-chassis.h"
#include "rigsh/rigsh.h"
#include "rigsh/tests/kit_shell.h"

#include "simhw/chassis.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/hd_lqd_sfp_slot.h"
#include "simhw/modules/vsc3x40.h"
#include "simhw/modules/vsc8228.h"
#include "simhw/simhw.h"
#include "testclock.h"

#include <gtest/gtest.h>

#include <readline/readline.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Evaluated while the program's statics are set up, so sim_private_ipc() has run before a test
// body begins; the comma operator drops its result and leaves true. build() mentions the name only
// to count it as used.
const bool qt_own_ipc = (sim_private_ipc(), true);
// The list ends with nullptr, as i2c_probe() is handed no count.
const i2c_driver *const qt_drivers[] = {&i2c_sim_driver, nullptr};
constexpr uint8_t QT_SIGNAL_DETECT = 0x02;
// Port 1's status is byte 8 and port 36's is byte 43, one byte a port.
constexpr int QT_STATUS_REG = 8;  // + port - 1 on the card FPGA

// Googletest allows one stdout capture at a time, so run must not capture again. mark(), run() and
// a detecting build() use this function themselves and have to be called outside it.
std::string qt_capture(const std::function<void()> &run)
{
    testing::internal::CaptureStdout();
    run();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

bool qt_has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Counts matches that don't overlap, since the search goes on behind the last match. The part must
// not be empty: an empty one would be found at the same place for ever.
size_t qt_count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

// A chassis description: the cards' slots, every cage of them with an SFP;
// the management module sits beyond the chassis's four card slots.
std::string qt_chassis_json(int board, const std::vector<int> &cards)
{
    std::string j = R"({"chassis": {"kind": "zbt", "board_id": )" + std::to_string(board) +
                    R"(, "revision": 1, "slots": 5}, "management_slot": 5, "slots": [)";
    for (size_t i = 0; i < cards.size(); i++) {
        // The comma goes in front of each card but the first, so a list of one card, or of none,
        // is still valid JSON.
        j += i ? ", " : "";
        j += R"({"slot": )" + std::to_string(cards[i]) + R"(, "board_id": 448, "revision": 3, "pluggables": [)";
        for (int p = 1; p <= QCX_PORTS; p++)
            j += (p > 1 ? ", " : "") + std::string(R"({"port": )") + std::to_string(p) + "}";
        j += "]}";
    }
    return j + "]}";
}

// Each test calls build() first and then either drives the test functions on `model` or types at
// the menu through run(). TearDown() undoes a build; a test that builds once per case calls it at
// the end of each case, so that no fault is carried into the next.
class QcxTests : public testing::Test {
protected:
    testclock::manual manual_clock;
    // Stays null after a build() with detect false, where the menu does its own detecting. mark(),
    // marks(), port() and slot() work on this model, so they are only for tests that let build()
    // detect.
    hw_system *model = nullptr;
    // Set as soon as the simulation has begun, so that a build() cut short by a failed ASSERT is
    // still taken down.
    bool built = false;
    FILE *in = nullptr;
    FILE *prompts = nullptr;

    void TearDown() override
    {
        // Readline gets its standard streams back before the files it was using are closed, as it
        // would otherwise hold closed ones.
        rl_instream = stdin;
        rl_outstream = stdout;
        if (in)
            fclose(in);
        if (prompts)
            fclose(prompts);
        in = prompts = nullptr;
        // A test that called TearDown() itself gets it a second time from googletest; the flag
        // makes that call stop here and not take the simulation down twice.
        if (!built)
            return;
        built = false;
        free_system(&model);
        sim_vsc8228_wiring(nullptr);
        sim_clock_follow(false);
        kit_shell::end();
    }

    // The chassis with cards in the slots given, each cage looped back
    // and showing signal; with `detect`, the model detected.
    void build(const std::vector<int> &cards, int board = 584, bool detect = true)
    {
        (void)qt_own_ipc;
        sim_begin();
        built = true;
        sim_log_limit(0);
        sim_clock_follow(true);
        sim_chassis_desc d;
        std::string error;
        // A failed ASSERT returns from the function it stands in, which is why build() has to be
        // void and why errors reach the test as googletest failures, not as an answer.
        ASSERT_EQ(sim_chassis_parse(qt_chassis_json(board, cards), &d, &error), 0) << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        ASSERT_TRUE(unplaced.empty());
        ASSERT_EQ(i2c_probe(qt_drivers), 0);
        i2c_target = TARGET_BACKPLANE;
        rigsh_register_all();
        // The model is wired from the same tables that driven_by() and input_of() read, so the
        // channels a test expects and the ones the simulation uses have one source.
        const sim_vsc8228_xp_wiring wiring = {qcx_144_8x_input, qcx_144_8x_output, QCX_ONE_CHIP_SLOTS};
        sim_vsc8228_wiring(&wiring);
        for (int s : cards)
            for (int p = 1; p <= QCX_PORTS; p++) {
                // Everything starts out good, and a test then spoils the one thing it is about,
                // such as a port's signal or its cable.
                signal(s, p, true);
                cdr(s)->loopback_cable[p - 1] = true;
            }
        prompts = tmpfile();
        ASSERT_NE(prompts, nullptr);
        rl_outstream = prompts;
        ASSERT_EQ(zbt_init(0), 0);
        // The menu tests stop here: the dialogue detects the hardware itself and keeps its own
        // model.
        if (!detect)
            return;
        std::string seen = qt_capture([&] { EXPECT_EQ(detect_system(&model), 0); });
        ASSERT_NE(model, nullptr) << seen;
        // The running time for the tests called directly, in seconds of the manual clock. It
        // equals the shortest fixed time the menu offers, 10^-9 (4 seconds).
        model->test_seconds = 4;
    }

    // Slots count from 1 here, while the per-port arrays of the answer count from 0:
    // loopback_cable[1] belongs to port 2.
    static sim_vsc8228 *cdr(int slot) { return sim_hd_lqd_card_cdr(static_cast<uint32_t>(slot)); }
    static void signal(int slot, int port, bool on)
    {
        // A reference into the card's own register bytes, so the assignment below changes the
        // model at once. Only the signal bit is touched and the port's other status bits stay.
        uint8_t &status = sim_hd_lqd_card_of_slot(static_cast<uint32_t>(slot))->bytes[QT_STATUS_REG + port - 1];
        status = static_cast<uint8_t>(on ? status | QT_SIGNAL_DETECT : status & ~QT_SIGNAL_DETECT);
    }
    // The pointer is lent by the simulated FPGA and must not be freed or kept beyond TearDown().
    static sim_vsc3x40 *chips(void) { return sim_hd_lqd_fpga_of_chassis()->vts.get(); }
    // The input channel driving the output of (slot, port).
    static int driven_by(int slot, int port) { return chips()->reg(0, 0, qcx_144_8x_output[slot - 1][port - 1]); }
    // A port is looped back on itself when driven_by() answers its own input_of(), and crossed
    // with another when it answers the other port's.
    static int input_of(int slot, int port) { return qcx_144_8x_input[slot - 1][port - 1]; }

    // Slot and port numbers count from 1 and the arrays from 0. The record belongs to the model,
    // so the pointer is not to be used once TearDown() has freed it.
    hw_record *port(int slot, int n) { return &model->chassis->children[slot - 1].ports[n - 1]; }
    hw_record *slot(int s) { return &model->chassis->children[s - 1]; }

    std::string mark(const std::string &pattern)
    {
        // The anchors bind tighter than an alternation: "^a|b$" would anchor a only at its start
        // and b only at its end. Patterns with a choice between whole names therefore bring their
        // own parentheses, as "(1\\.1\\.[1-3]|1\\.2\\.1)" does.
        return qt_capture([&] { EXPECT_EQ(mark_for_test(model, ("^" + pattern + "$").c_str()), 0); });
    }

    // Every mark of the model, slots and ports.
    std::vector<int> marks(void)
    {
        // The order is fixed: a slot's mark, then those of its ports if a card is present. Two
        // lists taken from the same chassis can thus be compared as they are, to show that a test
        // put back what it changed.
        std::vector<int> v;
        for (int s = 1; s <= model->chassis->child_count; s++) {
            v.push_back(slot(s)->known);
            for (int p = 1; slot(s)->present && p <= QCX_PORTS; p++)
                v.push_back(port(s, p)->known);
        }
        return v;
    }

    // Runs "qcx" with typed as its input: what the dialogue printed.
    std::string run(const std::string &typed)
    {
        // The file of the previous run stays open until here because readline still points at it.
        if (in)
            fclose(in);
        in = tmpfile();
        EXPECT_NE(in, nullptr);
        fwrite(typed.data(), 1, typed.size(), in);
        // Writing left the position at the end of the file; without the rewind readline would see
        // the end of input at once.
        rewind(in);
        rl_instream = in;
        return qt_capture([&] { rigsh_handle_line("qcx", 0); });
    }

    // Every prompt shown so far, with the echo of what was typed.
    std::string shown(void)
    {
        // Prompts still in the stream's buffer are written out before the file is read from its
        // start.
        fflush(prompts);
        std::string text;
        rewind(prompts);
        char buf[4096];
        size_t n;
        // Reading up to the end of the file matters: it leaves the position where the next prompt
        // belongs, and C lets a stream turn from reading to writing without a seek only after the
        // end was met.
        while ((n = fread(buf, 1, sizeof buf, prompts)) > 0)
            text.append(buf, n);
        return text;
    }
};

// ---- the route test ---------------------------------------------------------------------------

TEST_F(QcxTests, TheRouteTestPairsEveryMarkedPortWithEachOtherOnce)
{
    build({1, 2});
    mark("1\\.1\\.[1-3]");
    // Set after build() and mark(), just before the test whose crosspoint writes are read back
    // from the log below.
    sim_log_limit(100000);
    int rc = -1;
    std::string out = qt_capture([&] { rc = route_test(model); });
    EXPECT_EQ(rc, 0) << out;

    // Three ports make four passes: one with each port on itself, then one for each of the three
    // pairs, 1-2, 1-3 and 2-3.
    const char *const maps[] = {
        "\nmap:     1.1.1<->1.1.1     1.1.2<->1.1.2     1.1.3<->1.1.3 \n",
        "\nmap:     1.1.1<->1.1.2 \n",
        "\nmap:     1.1.1<->1.1.3 \n",
        "\nmap:     1.1.2<->1.1.3 \n",
    };
    // Each search starts where the last one ended, so the iteration line, its map and its verdict
    // must come in this order, pass after pass.
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i + 1);
        const size_t it = out.find("iteration " + std::to_string(i + 1) + "\n", at);
        ASSERT_NE(it, std::string::npos) << out;
        const size_t map = out.find(maps[i], it);
        ASSERT_NE(map, std::string::npos) << out;
        const size_t verdict = out.find("* Test route test has PASSED!\n", map);
        ASSERT_NE(verdict, std::string::npos) << out;
        at = verdict;
    }
    EXPECT_FALSE(qt_has(out, "iteration 5")) << out;
    EXPECT_EQ(qt_count(out, "* Test route test has PASSED!\n"), 4u) << out;
    EXPECT_FALSE(qt_has(out, "FAILED")) << out;

    // The connections each pass made, output channel and the input driving it.
    auto conn = [](int out_port, int in_port) {
        return std::make_pair(static_cast<int>(qcx_144_8x_output[0][out_port - 1]), input_of(1, in_port));
    };
    const std::vector<std::pair<int, int>> want = {
        conn(1, 1), conn(2, 2), conn(3, 3),  // every port to itself
        conn(1, 2), conn(2, 1),              // 1 with 2, both ways
        conn(1, 3), conn(3, 1),
        conn(2, 3), conn(3, 2),
    };
    // Picks the connection writes out of the log. The second byte is the output channel and the
    // last two are the input, high byte first: 00 05 01 02 reads as output 5 driven by input 258.
    // Comparing whole lists also catches a connection made twice, left out or made in another
    // order.
    std::vector<std::pair<int, int>> seen;
    for (const auto &e : sim_log())
        if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == 0x60 && e.offset == 0x5B && e.bytes.size() == 4 &&
            e.bytes[0] == 0)
            seen.emplace_back(e.bytes[1], e.bytes[2] << 8 | e.bytes[3]);
    EXPECT_EQ(seen, want);
    // The last pass's pairs stay in place.
    EXPECT_EQ(port(1, 2)->partner, port(1, 3));
    EXPECT_EQ(port(1, 3)->partner, port(1, 2));
    // 1.1.1 was last paired in the third pass, so a null partner shows that the fourth pass
    // dropped the older pairs before it made its own.
    EXPECT_EQ(port(1, 1)->partner, nullptr);
    EXPECT_EQ(model->pool->buf, nullptr);
}

TEST_F(QcxTests, ARoutePairThroughAPortWithoutItsCableFails)
{
    build({1, 2});
    mark("1\\.1\\.[12]");
    // Index 1 is port 1.1.2. Two marked ports give two passes, each on itself and then the pair,
    // and only the pair needs the cable.
    cdr(1)->loopback_cable[1] = false;
    std::string out = qt_capture([&] { EXPECT_NE(route_test(model), 0); });
    // Alone the port passes: its pattern never leaves the crosspoint.
    EXPECT_EQ(qt_count(out, "* Test route test has PASSED!\n"), 1u) << out;
    // A pair has one entry in the report, under the port and its partner, so the missing cable of
    // 1.1.2 shows in a line that begins with 1.1.1.
    EXPECT_TRUE(qt_has(out, "*  Port 1.1.1, 1.1.2 FAILED:\n*     regs: tx_status 0, rx_status 0, cmu_status 0, "
                            "fifo_status 0\n*     SYNC not established!\n"))
        << out;
}

// ---- marks ------------------------------------------------------------------------------------

TEST_F(QcxTests, AMarkPatternIsAnchoredAndMarksTheSlotsOfItsPorts)
{
    build({1, 2});
    std::string out = mark("1.2.1[0-9]");
    std::string want;
    for (int p = 10; p <= 19; p++)
        want += "marked 1.2." + std::to_string(p) + "\n";
    // The clearing counts all four card slots, although only two hold a card.
    EXPECT_TRUE(qt_has(out, "clear mark: all done! (4 slots)")) << out;
    // Checked first because substr() throws when it is given npos.
    ASSERT_NE(out.find("marked "), std::string::npos) << out;
    // The comparison runs from the first mark to the end of the output, so a port marked beyond 10
    // to 19, or any line after the last, fails it.
    EXPECT_EQ(out.substr(out.find("marked ")), want);
    for (int p = 1; p <= QCX_PORTS; p++) {
        EXPECT_EQ(port(2, p)->known, p >= 10 && p <= 19 ? 1 : 0) << p;
        EXPECT_EQ(port(1, p)->known, 0) << p;
    }
    EXPECT_EQ(slot(1)->known, 0);
    EXPECT_EQ(slot(2)->known, 1);

    // A pattern that does not compile changes nothing.
    const std::vector<int> before = marks();
    // The parenthesis is never closed. The call bypasses mark(), which expects the answer 0.
    out = qt_capture([&] { EXPECT_EQ(mark_for_test(model, "^1.(2$"), -1); });
    EXPECT_TRUE(qt_has(out, "regex error: ")) << out;
    EXPECT_EQ(marks(), before);
}

TEST_F(QcxTests, TheTestingLineListsWholeSlotsRunsAndSinglePorts)
{
    struct list_case {
        const char *pattern;
        const char *line;
    };
    // A full slot is shown as a star, neighbours as a range, even when there are just two of them,
    // and a lone port by its name. In the second case five names fill the first line and the other
    // two go on the next, indented.
    const list_case cases[] = {
        {"(1\\.1\\.([1-5]|7)|1\\.2\\.[0-9]+)", "* Testing: 1.1.[1-5] 1.1.7 1.2.* \n"},
        {"1\\.1\\.(1|3|5|7|9|11|13)", "* Testing: 1.1.1 1.1.3 1.1.5 1.1.7 1.1.9 \n*          1.1.11 1.1.13 \n"},
        {"1\\.2\\.3[56]", "* Testing: 1.2.[35-36] \n"},
    };
    build({1, 2});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        // One build serves all cases, because a new mark clears the ones before it.
        mark(c.pattern);
        std::string out = qt_capture([&] { EXPECT_EQ(cdr_only_port_test(model), 0); });
        EXPECT_TRUE(qt_has(out, std::string(47, '*') + "\n" + c.line + std::string(47, '*') + "\n")) << out;
        EXPECT_TRUE(qt_has(out, "* Test Internal CDR test (cdr pat gen->cdr pat check) has PASSED!\n")) << out;
    }
}

// ---- a port's checker ---------------------------------------------------------------------------

TEST_F(QcxTests, EachCheckerFaultFailsItsPortWithTheLinesItsStatusGives)
{
    const std::string regs = "*     regs: tx_status 0, rx_status 0, cmu_status 0, fifo_status 0\n";
    struct fault_case {
        const char *name;
        std::function<void(sim_vsc8228 *)> fault;
        std::string report;  // what the report holds after the port's FAILED line
        std::vector<std::string> absent;
    };
    // The faults sit at index 1, port 1.1.2, between two marked ports that must stay out of the
    // report. The absent texts keep the causes apart: a stuck timer, for one, fails the port with
    // its registers alone, without blaming errors or sync.
    const fault_case cases[] = {
        {"a stuck timer", [](sim_vsc8228 *c) { c->stuck_timer[1] = true; }, regs,
         {"errors\n", "SYNC not established"}},
        {"errors", [](sim_vsc8228 *c) { c->errors[1] = 5; }, "*     5 errors\n" + regs + "*     Error detected!\n",
         {"SYNC not established"}},
        {"no sync", [](sim_vsc8228 *c) { c->no_sync[1] = true; }, regs + "*     SYNC not established!\n",
         {"errors\n"}},
        {"status flags", [](sim_vsc8228 *c) { c->status_flags[1] = 0x27; },
         regs + "*     Checker busy!\n*     SYNC error!\n*     Error counter overflow!\n*     Fill word count! ahh!!\n",
         {"Error detected", "SYNC not established"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        build({1, 2});
        mark("1\\.1\\.[1-3]");
        c.fault(cdr(1));
        std::string out = qt_capture([&] { EXPECT_EQ(cdr_only_port_test(model), 1); });
        EXPECT_TRUE(qt_has(out, "* Test Internal CDR test (cdr pat gen->cdr pat check) has FAILED!\n")) << out;
        EXPECT_TRUE(qt_has(out, "*  Port 1.1.2 FAILED:\n" + c.report)) << out;
        EXPECT_FALSE(qt_has(out, "Port 1.1.1 FAILED")) << out;
        EXPECT_FALSE(qt_has(out, "Port 1.1.3 FAILED")) << out;
        for (const auto &a : c.absent)
            EXPECT_FALSE(qt_has(out, a)) << a << "\n" << out;
        // The text of the register dump made at the moment of failure, which belongs to verbose
        // reporting only; the verbose run below expects it.
        EXPECT_FALSE(qt_has(out, "port failed")) << out;
        EXPECT_EQ(model->pool->buf, nullptr);
        TearDown();
    }

    // Verbose: the failed port's registers at once, then the crosspoints.
    build({1, 2});
    mark("1\\.1\\.2");
    model->verbose = 1;
    cdr(1)->errors[1] = 1;
    std::string out = qt_capture([&] { EXPECT_EQ(cdr_only_port_test(model), 1); });
    const size_t dump = out.find("CDR regs for port 1.1.2: port failed\n");
    const size_t xp = out.find("dump xp[0] regs for chassis 1: xp0!\n");
    const size_t verdict = out.find("has FAILED!");
    // A text that isn't found gives npos, the largest size_t, and could pass the order checks
    // below, so both positions are checked first.
    ASSERT_NE(dump, std::string::npos) << out;
    ASSERT_NE(xp, std::string::npos) << out;
    EXPECT_LT(dump, xp);
    EXPECT_LT(xp, verdict);
}

// ---- line side, host side, backplane ----------------------------------------------------------------

TEST_F(QcxTests, TheLineSideTestNeedsTheSfpItsSignalAndTheCable)
{
    struct line_case {
        const char *name;
        std::function<void(QcxTests *)> fault;
        const char *report;  // empty: the test passes
    };
    const line_case cases[] = {
        {"ready", [](QcxTests *) {}, ""},
        {"no signal", [](QcxTests *) { signal(1, 2, false); },
         "*  Port 1.1.2: no signal detect! Cannot test! (loopback cable plugged in?)\n"},
        {"empty cage",
         [](QcxTests *) {
             // Empties the cage of port 1.1.2. An ASSERT in here leaves only the lambda, and the
             // case then goes on.
             std::string error;
             ASSERT_EQ(sim_hd_lqd_card_of_slot(1)->cages[1]->change(nullptr, false, &error), 0) << error;
         },
         "*  Port 1.1.2: no SFP present! Cannot test!\n"},
        {"signal but no cable", [](QcxTests *) { cdr(1)->loopback_cable[1] = false; },
         "*  Port 1.1.2 FAILED:\n*     regs: tx_status 0, rx_status 0, cmu_status 0, fifo_status 0\n"
         "*     SYNC not established!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        build({1, 2});
        mark("1\\.1\\.[1-3]");
        c.fault(this);
        int rc = -1;
        std::string out = qt_capture([&] { rc = line_side_test(model); });
        // An empty report stands for a case that must pass; the expected answer and verdict both
        // follow from it.
        const bool passes = *c.report == 0;
        EXPECT_EQ(rc, passes ? 0 : 1);
        EXPECT_TRUE(qt_has(out, std::string("* Test Line-side test (cdr->sfp->cdr) has ") +
                                    (passes ? "PASSED" : "FAILED") + "!\n"))
            << out;
        if (!passes) {
            // The report has to follow the row of stars directly, so an entry for 1.1.1 in front
            // of it would fail the check.
            EXPECT_TRUE(qt_has(out, std::string(47, '*') + "\n" + c.report)) << out;
        }
        TearDown();
    }
}

TEST_F(QcxTests, TheHostSideTestLoopsEachPortThroughTheCrosspoint)
{
    build({1, 2});
    mark("1\\.2\\.(7|8)");
    std::string out = qt_capture([&] { EXPECT_EQ(host_side_test(model), 0); });
    EXPECT_TRUE(qt_has(out, "* Test host-side test (cdr->xp->cdr) has PASSED!\n")) << out;
    // Each output is driven by the input of its own port, so the pattern goes through the
    // crosspoint and returns to the checker it came from.
    EXPECT_EQ(driven_by(2, 7), input_of(2, 7));
    EXPECT_EQ(driven_by(2, 8), input_of(2, 8));
    EXPECT_EQ(cdr(2)->regs[6][23], 0xC8);
    EXPECT_EQ(cdr(2)->regs[6][29], 0x20);
}

TEST_F(QcxTests, TheBackplaneTestLoopsThroughTheOtherCardAndTakesItsMarksBack)
{
    build({1, 2});
    mark("(1\\.1\\.[1-3]|1\\.2\\.1)");  // 1.2.2 and 1.2.3 join the test for its time
    const std::vector<int> before = marks();
    std::string out = qt_capture([&] { EXPECT_EQ(backplane_test(model), 0); });
    EXPECT_TRUE(qt_has(out, "active slot: 1\npassive slot: 2\n")) << out;
    EXPECT_TRUE(qt_has(out, "* Testing: 1.1.[1-3] 1.2.[1-3] \n")) << out;
    EXPECT_TRUE(qt_has(out, "* Test backplane test has PASSED!\n")) << out;
    // The two cards are crossed: port 1 of either slot listens to port 1 of the other.
    EXPECT_EQ(driven_by(1, 1), input_of(2, 1));
    EXPECT_EQ(driven_by(2, 1), input_of(1, 1));
    EXPECT_EQ(marks(), before);
    for (int p = 1; p <= 3; p++) {
        // The pairs are undone after the test, unlike those of the route test, while `active`
        // keeps telling the near card from the far one.
        EXPECT_EQ(port(1, p)->partner, nullptr);
        EXPECT_EQ(port(2, p)->partner, nullptr);
        EXPECT_EQ(port(1, p)->active, 1);
        EXPECT_EQ(port(2, p)->active, 0);
    }

    // The far card's cage without its cable: the near port fails, named
    // with its partner, and the marks still come back.
    cdr(2)->loopback_cable[1] = false;
    out = qt_capture([&] { EXPECT_EQ(backplane_test(model), 1); });
    EXPECT_TRUE(qt_has(out, "*  Port 1.1.2, 1.2.2 FAILED:\n")) << out;
    EXPECT_FALSE(qt_has(out, "Port 1.1.1, 1.2.1 FAILED")) << out;
    EXPECT_EQ(marks(), before);
}

TEST_F(QcxTests, AChassisWithoutCrosspointMappingFailsTheHostSideTest)
{
    // Board 446 is detected like the usual 584, but has no crosspoint mapping. The test must fail
    // before it starts, which the missing "start test" shows.
    build({1, 2}, 446);
    mark("1\\.1\\.1");
    std::string out = qt_capture([&] { EXPECT_EQ(host_side_test(model), 1); });
    EXPECT_TRUE(qt_has(out, "Sorry, there is not support for backplane mapping yet")) << out;
    EXPECT_TRUE(qt_has(out, "* Test host-side test (cdr->xp->cdr) has FAILED!\n")) << out;
    EXPECT_FALSE(qt_has(out, "start test")) << out;
}

TEST_F(QcxTests, TheBackplaneTestWantsExactlyTwoMarkedCards)
{
    // Nothing is marked by hand here, yet all three cards are counted: a freshly detected card
    // starts out marked.
    build({1, 2, 3});
    const std::vector<int> before = marks();
    std::string out = qt_capture([&] { EXPECT_EQ(backplane_test(model), 1); });
    EXPECT_EQ(out, "active slot: 1\npassive slot: 2\nextra slot 3\n"
                   "sorry, too many blades plugged in. I need exactly two blades for this test.\n");
    EXPECT_EQ(marks(), before);

    // Marking a port of slot 3 clears the other slots, so the same three cards now count as one.
    mark("1\\.3\\.4");
    out = qt_capture([&] { EXPECT_EQ(backplane_test(model), 1); });
    EXPECT_EQ(out, "active slot: 3\nsorry, I need exactly two blades plugged in for this test!\n");
}

// ---- the menu ---------------------------------------------------------------------------------------

// A menu row: key and label padded to the column (the longest label, its
// key and a blank), then its value.
std::string qt_row(char key, const std::string &label, const std::string &value = "", size_t column = 35)
{
    std::string row = std::string(1, key) + ") " + label;
    // The key, the bracket, the blank and the label must fit into the column, since the
    // subtraction is unsigned. "Q) Quit" has 7 characters and gets 28 blanks at column 35; a row
    // without a value is padded as well.
    row += std::string(column - row.size(), ' ');
    if (!value.empty())
        row += "currently: " + value;
    return row + "\n";
}

TEST_F(QcxTests, TheMenuShowsItsRowsAndTheirValues)
{
    build({1, 2}, 584, false);
    std::string out = run("q\n");
    // rfind() with position 0 only tries the very start, so the greeting has to be the first thing
    // printed.
    EXPECT_EQ(out.rfind("\nWelcome to your friendly CDR tester helper!\n"
                        "You can quit any time by typing in 'quit' or pressing ctrl-d.\n",
                        0),
              0u)
        << out;
    EXPECT_TRUE(qt_has(out, "detect: slot 2: 36 Port SFP CDR Slot")) << out;
    // The farewell with its two line ends is 10 characters long and must close the output.
    EXPECT_EQ(out.substr(out.size() - 10), "\ngoodbye!\n") << out;
    const std::string menu = qt_row('A', "CDR test (gen->chk)") + qt_row('B', "Line-side test (gen->sfp->chk)") +
                             qt_row('C', "Host-side test (gen->xp->chk)") + qt_row('D', "Backplane test") +
                             qt_row('E', "Run all tests (a, b, c, d)") + qt_row('F', "Route test") + "\n" +
                             qt_row('G', "Mark ports ") + qt_row('X', "Set test running time", "User-defined") +
                             qt_row('H', "Set test running time", "60 s") +
                             qt_row('R', "Set verbose reporting", "no") + "\n" +
                             qt_row('I', "Display detected hardware") + qt_row('Y', "Dump all XP state") +
                             qt_row('Z', "Dump marked CDR state") + "\n" + qt_row('Q', "Quit") + "\n\nWhat to do? ";
    // Looked up in shown() and not in out: the menu is part of readline's prompt and goes to the
    // prompts file.
    EXPECT_TRUE(qt_has(shown(), menu)) << shown();

    // Empty and unknown answers, then the quit row itself.
    out = run("\nK\nQa\n");
    // The empty answer and K are the two refused. "Qa" is taken as Q, so it is not counted.
    EXPECT_EQ(qt_count(out, "\n\nERROR: Please choose from the list below!!\n"), 2u) << out;
    // Only a known key detects the hardware again before its action.
    EXPECT_EQ(qt_count(out, "* Detecting hardware...\n"), 2u) << out;
    EXPECT_TRUE(qt_has(out, "\ngood bye!\n\ngoodbye!\n")) << out;
}

TEST_F(QcxTests, TheDumpRowsShowTheMarkedCdrsAndEveryCrosspoint)
{
    build({1, 2}, 584, false);
    // G asks for the pattern and takes the second line; Z then dumps that single port, while Y
    // dumps each crosspoint chip whatever is marked.
    std::string out = run("G\n1\\.2\\.36\nZ\nY\nq\n");
    EXPECT_TRUE(qt_has(out, "\nCDR regs for port 1.2.36: show\n")) << out;
    EXPECT_TRUE(qt_has(out, "port 1.2.36: SFP present!\nport 1.2.36: signal detect!\nport 1.2.36: enabled!\n")) << out;
    EXPECT_EQ(qt_count(out, "CDR regs for port"), 1u) << out;
    for (int chip = 0; chip < QCX_XP_CHIPS; chip++)
        EXPECT_TRUE(qt_has(out, "dump xp[" + std::to_string(chip) + "] regs for chassis 1: xp" +
                                    std::to_string(chip) + "!\n"))
            << out;
}

TEST_F(QcxTests, TheTimeAndVerbosePromptsAskUntilTheAnswerIsGood)
{
    build({1, 2}, 584, false);
    // H asks again after each bad answer until 4294967 is accepted. R then refuses "maybe" and the
    // empty line, which makes the two "y or n" replies, and takes Y.
    std::string out = run("H\n0\n4294968\nabc\n-1\n4294967\nR\nmaybe\n\nY\nq\n");
    EXPECT_TRUE(qt_has(out, "A test can't run for zero seconds! Try again!\n"
                            "sorry, 4294968 is out of range! I can only accept from 1 to 4294967 seconds!\n"
                            "sorry, abc is out of range! I can only accept from 1 to 4294967 seconds!\n"
                            "sorry, -1 is out of range! I can only accept from 1 to 4294967 seconds!\n"))
        << out;
    EXPECT_EQ(qt_count(out, "y or n please!\n"), 2u) << out;
    EXPECT_TRUE(qt_has(shown(), "Test time (in seconds)? ")) << shown();
    EXPECT_TRUE(qt_has(shown(), "currently: 4294967 s\n")) << shown();
    EXPECT_TRUE(qt_has(shown(), "currently: yes\n")) << shown();

    // Z is no choice in the list of times and is refused; C sets 40 seconds, which the X row shows
    // by its label and the H row in seconds.
    out = run("X\nZ\nC\nq\n");
    EXPECT_TRUE(qt_has(out, "\nPlease select the test time from the list below.\n")) << out;
    EXPECT_TRUE(qt_has(out, "ERROR: Please select one from the list below!\n")) << out;
    const std::string times = qt_row('A', "User-defined", "", 22) + qt_row('B', "10^-9 (4 seconds)", "", 22) +
                              qt_row('C', "10^-10 (40 s)", "", 22) + qt_row('D', "10^-11 (400 s)", "", 22) +
                              qt_row('E', "10^-12 (4000 s)", "", 22) + "\nTest time? ";
    EXPECT_TRUE(qt_has(shown(), times)) << shown();
    EXPECT_TRUE(qt_has(shown(), "currently: 10^-10 (40 s)\n")) << shown();
    EXPECT_TRUE(qt_has(shown(), "currently: 40 s\n")) << shown();
}

TEST_F(QcxTests, NoTimeSkipsTheRunningPhaseAndTheLongestRunsOnTheManualClock)
{
    build({1, 2}, 584, false);
    const int64_t start = clock_monotonic_ms();
    // X and the first A choose "User-defined", which leaves the test no running time here; the
    // second A starts the CDR test.
    std::string out = run("G\n1\\.1\\.1\nX\nA\nA\nq\n");
    EXPECT_TRUE(qt_has(out, "marked 1.1.1\n")) << out;
    EXPECT_FALSE(qt_has(out, "running test")) << out;
    // Without a running phase the checker's timer has not moved.
    EXPECT_TRUE(qt_has(out, "*  Port 1.1.1 FAILED:\n")) << out;
    const int64_t no_time = clock_monotonic_ms() - start;
    // Less than one 300 ms pause, so the running phase was not entered even once.
    EXPECT_LT(no_time, 300);

    out = run("G\n1\\.1\\.1\nX\nE\nA\nq\n");
    EXPECT_TRUE(qt_has(out, "running test: all done!")) << out;
    EXPECT_TRUE(qt_has(out, "100.0%")) << out;
    EXPECT_TRUE(qt_has(out, "* Test Internal CDR test (cdr pat gen->cdr pat check) has PASSED!\n")) << out;
    // Four 300 ms pauses to the second.
    const int64_t longest = clock_monotonic_ms() - start - no_time;
    // E is 4000 seconds, and four pauses of 300 ms make each of them 1200 ms on the clock: 4800000
    // ms in all. The upper bound leaves no room for one pause more.
    EXPECT_GE(longest, 4000 * 1200);
    EXPECT_LT(longest, 4000 * 1200 + 300);
}

TEST_F(QcxTests, RunAllTestsStopsAtTheFirstThatFails)
{
    build({1, 2}, 584, false);
    // The CDR test stays inside the CDR and passes without the signal; the line-side test, next in
    // the order, needs it.
    signal(1, 2, false);
    std::string out = run("G\n1\\.(1|2)\\.[12]\nH\n1\nE\nq\n");
    EXPECT_TRUE(qt_has(out, "* Test Internal CDR test (cdr pat gen->cdr pat check) has PASSED!\n")) << out;
    EXPECT_TRUE(qt_has(out, "* Test Line-side test (cdr->sfp->cdr) has FAILED!\n")) << out;
    // The menu's own labels can't disturb these checks, as they go to the prompts file and not
    // into out.
    EXPECT_FALSE(qt_has(out, "host-side test")) << out;
    EXPECT_FALSE(qt_has(out, "backplane test")) << out;

    // With the signal back every test passes.
    signal(1, 2, true);
    out = run("G\n1\\.(1|2)\\.[12]\nH\n1\nE\nq\n");
    // CDR, line-side, host-side and backplane; the route test is not part of row E.
    EXPECT_EQ(qt_count(out, " has PASSED!\n"), 4u) << out;
    EXPECT_FALSE(qt_has(out, "FAILED")) << out;
}

TEST_F(QcxTests, AnUnknownChassisRunsNoTests)
{
    build({1}, 384, false);
    std::string out = run("A\nq\n");
    EXPECT_TRUE(qt_has(out, "\nThis backplane is not supported, not running tests. Good bye!\n")) << out;
    // The refusal says "Good bye!" in two words, so a "goodbye" in the output could only come from
    // the dialogue's usual farewell.
    EXPECT_FALSE(qt_has(out, "goodbye")) << out;
}

}  // namespace
