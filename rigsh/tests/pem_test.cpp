// The paged window routines, the masters' busy waits and the fjw and lpv
// groups in-process against the bench models in slot 1 (device 0x20), on
// the manual clock: what they print and answer, and every transfer.
#include "rigsh/i2c.h"
#include "rigsh/pem.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/modules/pem_bench.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Evaluated while statics are initialised, before any fixture builds a chassis. start() mentions
// the variable so that it counts as used.
const bool pem_own_ipc = (sim_private_ipc(), true);


constexpr uint32_t PEM_TEST_DEV = 0x20;

// A command line run through the registry: its answer and what it printed.

// Transfers as "dev offset len", writes with " [bytes]".
std::vector<std::string> pem_xfers(void)
{
    // Device and bytes are in hex, but offset and length are decimal: "58 208 1 [05]" is the byte
    // 05 written to offset 0xD0 of device 0x58, and without the brackets it would be a read of one
    // byte.
    return kit_shell::transfers(kit_shell::PLAIN);
}

// Shared by the fjw and lpv fixtures. A derived SetUp calls start() with its model and then
// fetches its own pointer to it. The tests compare three things: the printed text, the answer, and
// the logged transfers.
class PemBench : public testing::Test {
protected:
    // Builds a chassis with the model in slot 1.
    void start(const std::string &model)
    {
        (void)pem_own_ipc;
        // model is pasted in as JSON, so the caller supplies the quotes of a plain name or a whole
        // object. A fatal failure returns from start() alone. The derived SetUp goes on, and its
        // own check for a null model then stops the test.
        ASSERT_NO_FATAL_FAILURE(kit_shell::begin(R"({"chassis": {"kind": "sbt", "slots": 16}, "management_slot": 16,
                                        "slots": [{"slot": 1, "board_id": 999, "model": )" +
                                        model + "}]}"));
        // The waits are called here without a command, which would clear a
        // stop left by an earlier test.
        rigsh_stop_clear();
        // Drops the transfers made while the chassis was set up, so that a test may compare the
        // whole log.
        sim_log_clear();
        // Set last, so that TearDown ends the shell session only if it was fully begun.
        started = true;
    }
    void TearDown() override
    {
        if (clock_manual_running())
            clock_manual_stop();
        if (started)
            kit_shell::end();
        // Puts the trace switch back on. Tests change it, and some commands switch it off and
        // leave it so.
        debug_print = 1;
    }

    // ASSERT_EQ needs a function returning void, which is why the result is checked in here. A
    // failure leaves this helper but not the test that called it.
    static void reg(int r, uint8_t v) { ASSERT_EQ(i2cw_byte(PEM_TEST_DEV, r, v), 0); }
    static std::string captured(void (*fn)(void))
    {
        testing::internal::CaptureStdout();
        fn();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    bool started = false;
};

// ---- the window routines ----------------------------------------------------------------

class PemWindow : public PemBench {
protected:
    sim_fjw_ms_block *m = nullptr;
    void SetUp() override
    {
        start(R"("fjw_ms")");
        m = sim_fjw_ms_of(1);
        ASSERT_NE(m, nullptr);
    }
    // Opens the window on page p (traces off).
    void open(uint8_t p)
    {
        // Register 5 selects the page and register 0 is the window switch: 1 opens it and 0 closes
        // it.
        reg(5, p);
        reg(0, 1);
    }
};

// The window shows 256 pages through two devices: pages below 0x80 at 0x58 and the rest at 0x59.
// The caller must pass the matching upper flag, because the other device does not answer for the
// selected page.
TEST_F(PemWindow, UpperPagesGoThroughTheSecondDevice)
{
    struct pem_page_case {
        uint8_t page;
        int upper;  // page >> 7
    };
    // 0x7F and 0x80 are the last page of the lower device and the first of the upper one.
    for (pem_page_case c : {pem_page_case{0x12, 0}, pem_page_case{0x90, 1}, pem_page_case{0x7F, 0},
                            pem_page_case{0x80, 1}}) {
        SCOPED_TRACE(c.page);
        // The byte holds its own page number, so a read from the wrong page shows itself.
        m->window.page(c.page)[0x33] = c.page;
        open(c.page);
        sim_log_clear();
        uint8_t byte = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(pem_rd(0x33, &byte, 1, c.upper), 0);
        EXPECT_EQ(byte, c.page);
        EXPECT_EQ(pem_wr_byte(0x34, 0x5A, c.upper), 0);
        // The other device does not show this page.
        EXPECT_EQ(pem_rd(0x33, &byte, 1, !c.upper), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), " -- RD FAIL\n");
        EXPECT_EQ(m->window.page(c.page)[0x34], 0x5A);
        // Page 0x90 has upper 1 and so expects "59 51 1", where 51 is offset 0x33 in decimal.
        uint32_t dev = 0x58u + static_cast<uint32_t>(c.upper);
        char want[40];
        snprintf(want, sizeof want, "%02x 51 1", dev);
        EXPECT_EQ(pem_xfers().front(), want);
    }
}

// With debug_print off a success prints nothing, but a failure still does. read_result then prints
// its whole line, while pem_rd and pem_wr_byte print only the " -- RD FAIL" or " -- WR FAIL" tail.
TEST_F(PemWindow, RoutinesTraceOnlyWithDebugAndAlwaysReportFailures)
{
    m->window.page(0)[0] = 0x1e;
    m->window.page(0)[1] = 0x2d;
    m->window.page(0x90)[4] = 0xab;
    uint8_t buf[2] = {};
    spi_cmd cmd = {.chip = PEM_DEV, .flags = 0, .address = 0, .len = 2, .data = buf};
    open(0);

    testing::internal::CaptureStdout();
    debug_print = 1;
    EXPECT_EQ(read_result(PEM_TEST_DEV, &cmd), 0);
    debug_print = 0;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\trd devid 58 reg 0 len 2 -- RD OK [ 1e 2d ]\n");
    EXPECT_EQ(buf[1], 0x2d);

    testing::internal::CaptureStdout();
    EXPECT_EQ(read_result(PEM_TEST_DEV, &cmd), 0);
    // From here on reads of page 0 come back short. The call before it succeeded in silence, so
    // the single line captured belongs to the failure.
    m->window.short_pages.insert(0);
    EXPECT_EQ(read_result(PEM_TEST_DEV, &cmd), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\trd devid 58 reg 0 len 2 -- RD FAIL\n");

    // pem_rd and the byte routines.
    open(0x90);
    uint8_t byte = 0;
    testing::internal::CaptureStdout();
    debug_print = 1;
    EXPECT_EQ(pem_rd(4, &byte, 1, 1), 0);
    EXPECT_EQ(pem_wr_byte(7, 0x5a, 1), 0);
    EXPECT_EQ(pem_wr_byte(7, 0x5a, 0), -1);
    debug_print = 0;
    EXPECT_EQ(pem_wr_byte(7, 0x5a, 0), -1);
    EXPECT_EQ(pem_wr_byte(7, 0x5b, 1), 0);
    // Write traces carry no newline, unlike read traces, so the text of consecutive writes runs
    // together. The last tail is the failed write made with traces off, and the successful one
    // after it adds nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\trd devid 59 reg 4 -- data 0xab -- RD OK\n"
              "\twr devid 59 reg 7 -- data 0x5a -- WR OK"
              "\twr devid 58 reg 7 -- data 0x5a -- WR FAIL"
              " -- WR FAIL");

    // A failed byte read answers 0 and leaves the byte as it was.
    byte = 0x77;
    // Since the answer is 0 either way, a caller can tell a failed read only by the printed text
    // or by a byte that kept its earlier value.
    testing::internal::CaptureStdout();
    EXPECT_EQ(pem_rd_byte(4, &byte, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " -- RD FAIL\n");
    EXPECT_EQ(byte, 0x77);
    EXPECT_EQ(pem_rd_byte(4, &byte, 1), 0);
    EXPECT_EQ(byte, 0xab);
}

// ---- the busy waits ------------------------------------------------------------------------

int64_t pem_now_ns(void)
{
    // Reads the clock that the code under test sleeps on, so the difference of two calls is the
    // time a wait spent. The seconds are widened to 64 bits before the multiplication, as 5000 s
    // is already 5000000000000 ns.
    timespec ts;
    clock_monotonic(&ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TEST_F(PemWindow, EdcWaitClearsAGoErrorAndSleepsBeforeEveryRead)
{
    open(0x10);
    sim_log_clear();
    // The scripted answers are used up one per read: first a GO error, then an idle status.
    // Without them the model's own page would answer.
    sim_script_read(TARGET_BACKPLANE, PEM_DEV, {0x05});
    sim_script_read(TARGET_BACKPLANE, PEM_DEV, {0x00});
    debug_print = 1;
    int64_t before = pem_now_ns();
    testing::internal::CaptureStdout();
    int status = pem_wait_not_busy(0xD0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    // Two sleeps of 200000 ns, one before each of the two reads. A wait that read first would have
    // spent half of that.
    EXPECT_EQ(pem_now_ns() - before, 400000);
    EXPECT_EQ(out, "## waiting for edc not busy\n"
                   "\trd devid 58 reg 208 -- data 0x5 -- RD OK\n"
                   "   -> GO Error, clearing\n"
                   "\twr devid 58 reg 208 -- data 0x5 -- WR OK"
                   "\trd devid 58 reg 208 -- data 0x0 -- RD OK\n"
                   "## ok, not busy!\n");
    // The error is cleared by writing the status just read, 05, back to the same register. The
    // command itself is not issued again, unlike in the i2c wait.
    EXPECT_EQ(pem_xfers(), (std::vector<std::string>{"58 208 1", "58 208 1 [05]", "58 208 1"}));
}

TEST_F(PemWindow, I2cWaitNamesTheErrorClearsItAndIssuesTheCommandAgain)
{
    struct pem_i2c_case {
        uint8_t status;
        const char *reason;
    };
    open(0x14);
    // Bit 2 is the GO error, bit 3 the access failure and bit 4 the DID failure. 0x0D has bits 2
    // and 3 both set and is reported as a GO error, so bit 2 is looked at first.
    for (pem_i2c_case c : {pem_i2c_case{0x09, "Access FAIL"}, pem_i2c_case{0x05, "GO Error"},
                           pem_i2c_case{0x0D, "GO Error"}, pem_i2c_case{0x11, "DID FAIL"}}) {
        SCOPED_TRACE(c.reason);
        sim_log_clear();
        sim_script_read(TARGET_BACKPLANE, PEM_DEV, {c.status});
        sim_script_read(TARGET_BACKPLANE, PEM_DEV, {0x00});
        int64_t before = pem_now_ns();
        testing::internal::CaptureStdout();
        int status = pem_i2c_wait_not_busy(0x41);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0);
        // This wait reads at once and sleeps between reads, so two reads cost one sleep of 200000
        // ns.
        EXPECT_EQ(pem_now_ns() - before, 200000);  // one sleep only
        char want[80];
        snprintf(want, sizeof want, "   -> %s, clearing (reg209 data is %x)\n", c.reason, c.status);
        EXPECT_EQ(out, want);
        // 1c is 0x10 + 0x08 + 0x04, the three error bits cleared together whichever was set.
        // Clearing alone would leave the failed operation undone, so the caller's command 41 is
        // written again before the next read.
        EXPECT_EQ(pem_xfers(), (std::vector<std::string>{"58 209 1", "58 209 1 [1c]", "58 209 1 [41]", "58 209 1"}));
    }
    debug_print = 1;
    // A status without the busy and error bits ends the wait, and the caller gets the status byte
    // itself, here 0x80, and not a plain 0.
    m->window.page(0x14)[0xD1] = 0x80;
    testing::internal::CaptureStdout();
    EXPECT_EQ(pem_i2c_wait_not_busy(0x41), 0x80);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(kit_shell::has(out, "## waiting for i2c not busy\n")) << out;
    EXPECT_TRUE(kit_shell::has(out, "## ok, not busy!(reg209 data is 80)\n")) << out;
}

TEST_F(PemWindow, WaitsGiveUpOnAStuckMasterOrAnUnreadableStatus)
{
    open(0x10);
    // Bit 0 alone means busy with no error to clear. Set in the model's page, it stays for as many
    // reads as the wait makes.
    m->window.page(0x10)[0xD1] = 0x01;
    m->window.page(0x10)[0xDD] = 0x01;

    sim_log_clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(pem_i2c_wait_not_busy(0x41), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "pem_i2c_wait_not_busy: no answer from device 0x58 after 10000 ms, giving up\n");
    EXPECT_EQ(sim_log().size(), 4096u);  // the log's limit: the reads went on that long

    // The EDC wait sleeps before each read: the clock seam ends it.
    int64_t before = pem_now_ns();
    testing::internal::CaptureStdout();
    EXPECT_EQ(pem_wait_not_busy(0xDD), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "pem_wait_not_busy: no answer from device 0x58 after 10000 ms, giving up\n");
    // The sleeps advance the manual clock in steps of 200000 ns, so the end may miss 10 s by a few
    // steps. The tolerance of 1 ms is five of them.
    EXPECT_NEAR(pem_now_ns() - before, 10000000000LL, 1000000);

    // A closed window: the status cannot be read, so no wait goes on.
    reg(0, 0);
    // The unary plus turns each lambda without captures into a plain function pointer, which gives
    // the list one element type. Each wait must stop after a single failed read instead of polling
    // until its time runs out.
    for (int (*wait)(void) : {+[] { return pem_wait_not_busy(0xDD); }, +[] { return pem_i2c_wait_not_busy(0x41); }}) {
        sim_log_clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(wait(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), " -- RD FAIL\n");
        EXPECT_EQ(pem_xfers().size(), 1u);
    }
}

// This wait reads register 217 of the module itself, so it needs no open window. It returns the
// error bits to the caller, and the single logged read proves that it writes nothing back.
TEST_F(PemWindow, MsWaitShowsErrorsAndClearsNothing)
{
    struct pem_ms_case {
        uint8_t errors;
        const char *out;
    };
    // 0x18 has both error bits set, and the access failure is the one named.
    for (pem_ms_case c : {pem_ms_case{0x00, ""}, pem_ms_case{0x08, "   -> Access FAIL, \n"},
                          pem_ms_case{0x18, "   -> Access FAIL, \n"}, pem_ms_case{0x10, "   -> DID FAIL, \n"}}) {
        SCOPED_TRACE(c.errors);
        m->errors = c.errors;
        sim_log_clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(ms_wait_not_busy(PEM_TEST_DEV, 0x02), c.errors);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(pem_xfers(), std::vector<std::string>{"20 217 1"});
    }

    // The errors go back to 0 so that the busy master is the one condition left. The -1 for giving
    // up cannot be confused with an error byte, which is not negative.
    m->errors = 0;
    m->ms.busy_forever = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ms_wait_not_busy(PEM_TEST_DEV, 0x02), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ms_wait_not_busy: no answer from device 0x20 after 10000 ms, giving up\n");
}

// ---- fjw ---------------------------------------------------------------------------------

const char PEM_HEX[] = "ALL VALUES ARE IN HEX\n";

// Two usage texts are in play: a length outside 1 to ff names that range, while a wrong number of
// words or an address above ff gets the general one. Either way the answer is -1 and the bus stays
// untouched.
TEST_F(PemWindow, FjwRefusesBadArgumentsWithoutATransfer)
{
    struct pem_usage_case {
        const char *line;
        std::string out;
    };
    const std::string r_opt = "usage: fjw-ms-r devid address len(optional)\n" + std::string(PEM_HEX);
    const std::string w_use = "usage: fjw-ms-w devid address data ...\n" + std::string(PEM_HEX);
    for (const pem_usage_case &c : {
             pem_usage_case{"fjw-ms-r 20 10 100", "usage: fjw-ms-r devid address len(1-ff)\n" + std::string(PEM_HEX)},
             pem_usage_case{"fjw-ms-r 20 10 0", "usage: fjw-ms-r devid address len(1-ff)\n" + std::string(PEM_HEX)},
             pem_usage_case{"fjw-ms-r 20", r_opt},
             pem_usage_case{"fjw-ms-r 20 10 3 4", r_opt},
             pem_usage_case{"fjw-ms-r 20 100 1", r_opt},  // the address register holds one byte
             pem_usage_case{"fjw-ms-w 20 40", w_use},
             pem_usage_case{"fjw-ms-w 20 100 1", w_use},
         }) {
        SCOPED_TRACE(c.line);
        // Cleared for each line, so a transfer is blamed on the line that made it.
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, -1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(pem_xfers().empty());
    }
}

TEST_F(PemWindow, FjwReadRunsTheHandshakeAndDumpsTheDevice)
{
    m->device[0x10] = 0xaa;
    m->device[0x11] = 0xbb;
    m->device[0x12] = 0xcc;
    m->device[0x13] = 0xdd;
    // A device id past 7 bits or a length past one byte is refused, not cut.
    for (const char *line : {"fjw-ms-r 120 10 3", "fjw-ms-r 20 10 103", "fjw-ms-r 20 fe 3", "fjw-ms-r 20 zz"}) {
        SCOPED_TRACE(line);
        kit_shell::typed refused = kit_shell::type_line(line);
        EXPECT_EQ(refused.answer, -1);
        EXPECT_TRUE(pem_xfers().empty());
    }
    kit_shell::typed r = kit_shell::type_line("fjw-ms-r 20 10 3");
    EXPECT_EQ(r.answer, 0);
    // The dump row has 16 cells of three characters. Three bytes use 9 of the 48, which leaves 39
    // spaces before the text column, where unprintable bytes show as dots.
    EXPECT_EQ(r.out, "## got BUS grant!\nread LSB:\n[10] aa bb cc " + std::string(39, ' ') + "...\n");
    // The log starts empty, because the refused lines made no transfers. In the first write a1 has
    // its low bit set for a read, where the write command sends a0. Register 217 takes 80 to
    // request the bus, 81 to go and 00 to release it, and its second read after the request brings
    // the grant. The window is open just for the one data read.
    EXPECT_EQ(pem_xfers(), (std::vector<std::string>{
                               "20 214 1 [a1]", "20 215 1 [10]", "20 216 1 [03]",  // the master programmed
                               "20 217 1",                                         // not busy
                               "20 217 1 [80]", "20 217 1", "20 217 1",            // request, granted
                               "20 217 1 [80]", "20 217 1 [81]",                   // GO
                               "20 0 1 [01]", "58 16 3", "20 0 1 [00]",            // the window read
                               "20 217 1 [00]",                                    // released
                           }));
    EXPECT_FALSE(m->ms.requested);

    // With traces, each step names itself; the default length is one byte.
    debug_print = 1;
    r = kit_shell::type_line("fjw-ms-r 20 13");
    EXPECT_EQ(r.answer, 0);
    // Checks that each step's text is present, not in which order. The order is fixed by the
    // transfer list above.
    for (const char *step : {"## waiting for i2c not busy\n", "## i2c BUS request\n", "## got BUS grant!\n",
                             "## enable pem\n", " -- RD OK [ dd ]\n", "## disable pem\n",
                             "## release i2c BUS request\n", "read LSB:\n[13] dd "})
        EXPECT_TRUE(kit_shell::has(r.out, step)) << step << r.out;
}

TEST_F(PemWindow, FjwWriteLeavesTheBytesInTheDeviceAndReleasesAtOnce)
{
    // A byte past ff or below 0 is refused, not cut; so are bytes past the window.
    std::string past = "fjw-ms-w 25 f0";
    for (int i = 0; i < 300; i++)
        past += " 1";
    for (const std::string &line : {std::string("fjw-ms-w 20 40 1 2 103"), std::string("fjw-ms-w 20 40 1 -5"),
                                    std::string("fjw-ms-w 20 40 zz"), std::string("fjw-ms-w 20 fe 1 2 3"), past}) {
        // Shortened because the last line is over 600 characters long.
        SCOPED_TRACE(line.substr(0, 40));
        kit_shell::typed refused = kit_shell::type_line(line);
        EXPECT_EQ(refused.answer, -1);
        EXPECT_TRUE(pem_xfers().empty());
    }
    // The order differs from the read: the bus is requested first, the bytes go into the window
    // while it is granted, and only then is the master programmed and started. The data must be in
    // the window before GO, since the master takes it from there.
    kit_shell::typed r = kit_shell::type_line("fjw-ms-w 20 40 1 2 3");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(m->device[0x40], 0x01);
    EXPECT_EQ(m->device[0x41], 0x02);
    EXPECT_EQ(m->device[0x42], 0x03);
    EXPECT_EQ(r.out, "MS-write:\n[0] 01 02 03 " + std::string(39, ' ') + "...\n");
    EXPECT_EQ(pem_xfers(), (std::vector<std::string>{
                               "20 217 1 [80]", "20 217 1", "20 217 1",             // request, granted
                               "20 0 1 [01]", "58 64 3 [01 02 03]", "20 0 1 [00]",  // the window write
                               "20 214 1 [a0]", "20 215 1 [40]", "20 216 1 [03]",  // the master programmed
                               "20 217 1",                                          // not busy
                               "20 217 1 [81]", "20 217 1 [00]",                    // GO, released at once
                           }));
}

TEST_F(PemWindow, FjwShowsMasterErrorsAndGoesOn)
{
    // The error bit is set but the master is not busy. The command reports it and carries on, so
    // the answer is still 0 and the data is dumped.
    m->errors = 0x08;
    m->device[0x20] = 0x42;
    kit_shell::typed r = kit_shell::type_line("fjw-ms-r 20 20");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, "   -> Access FAIL, \n## got BUS grant!\n")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, "[20] 42 ")) << r.out;
}

// A master that never grants or stays busy: the command gives up, releases
// the master, closes the window and answers -1.
TEST_F(PemWindow, FjwGivesUpOnAMasterThatNeverGrantsOrStaysBusy)
{
    struct pem_stuck_case {
        const char *line;
        bool never_grant, busy_forever;
        const char *gave_up;
    };
    // Both commands meet both kinds of stuck master. The grant timeout names the command itself,
    // while the busy timeout is printed by ms_wait_not_busy under its own name.
    for (const pem_stuck_case &c : {
             pem_stuck_case{"fjw-ms-r 20 10 3", true, false, "fjw-ms-r bus grant: no answer from device 0x20"},
             pem_stuck_case{"fjw-ms-w 20 10 3", true, false, "fjw-ms-w bus grant: no answer from device 0x20"},
             pem_stuck_case{"fjw-ms-r 20 10 3", false, true, "ms_wait_not_busy: no answer from device 0x20"},
             pem_stuck_case{"fjw-ms-w 20 10 3", false, true, "ms_wait_not_busy: no answer from device 0x20"},
         }) {
        SCOPED_TRACE(c.line);
        // Clears what the previous case left in the master before the next fault is set.
        m->ms.release();
        m->ms.never_grant = c.never_grant;
        m->ms.busy_forever = c.busy_forever;
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, -1);
        EXPECT_TRUE(kit_shell::has(r.out, std::string(c.gave_up) + " after 10000 ms, giving up\n")) << r.out;
        // The read waits for a master that is not busy before it asks for the bus, so it gets no
        // grant here. The write prints no grant line with traces off, even when it succeeds. The
        // lower-case "bus grant" of the timeout text does not match.
        EXPECT_FALSE(kit_shell::has(r.out, "BUS grant!")) << r.out;
        std::vector<std::string> x = pem_xfers();
        // The two lines below index from the end, which needs at least two entries. The master is
        // released first and the window closed after it.
        ASSERT_GE(x.size(), 2u);
        EXPECT_EQ(x[x.size() - 2], "20 217 1 [00]");
        EXPECT_EQ(x.back(), "20 0 1 [00]");
        EXPECT_EQ(m->regs[0], 0);
    }
}

TEST_F(PemWindow, TheOperatorsStopEndsAGrantWait)
{
    m->ms.never_grant = true;
    int reads = 0;
    // Raises the signal inside the fifth status read, so the handler has run before that read
    // returns. The count staying at 5 shows that the stop is seen before another poll.
    m->ms.on_read = [&reads] {
        if (++reads == 5)
            raise(SIGINT);
    };
    kit_shell::typed r = kit_shell::type_line("fjw-ms-r 20 10 3");
    EXPECT_EQ(r.answer, -1);
    EXPECT_EQ(reads, 5);
    // A stop ends in the same message as a timeout. The 0 ms tells them apart: the wait had spent
    // less than a millisecond.
    EXPECT_TRUE(kit_shell::has(r.out, "fjw-ms-r bus grant: no answer from device 0x20 after 0 ms, giving up\n"))
        << r.out;
    EXPECT_EQ(pem_xfers().back(), "20 0 1 [00]");
    // The hook refers to the local counter, and the model outlives this function.
    m->ms.on_read = nullptr;
}

// ---- lpv ---------------------------------------------------------------------------------

class PemLpv : public PemBench {
protected:
    sim_lpv_block *m = nullptr;
    void SetUp() override
    {
        // The two numbers are the temperatures that the model reports. 200 does not fit a signed
        // byte, so a reading taken as signed would print a negative value.
        start(R"({"name": "lpv", "board": 30, "fpga": 200})");
        m = sim_lpv_of(1);
        ASSERT_NE(m, nullptr);
    }
};

TEST_F(PemLpv, TempReadsTheChosenSensorAndLeavesTracesOff)
{
    struct pem_temp_case {
        const char *line;
        const char *out;
        uint8_t select;
    };
    // The sensor is chosen by the first letter in either case: f selects 1 and b selects 0, and
    // what follows the letter does not matter, as FPGA-ish shows.
    for (const pem_temp_case &c : {
             pem_temp_case{"lpv-temp 20 Fpga", "\nFpga Temp(C): 200\n", 1},
             pem_temp_case{"lpv-temp 20 FPGA-ish", "\nFpga Temp(C): 200\n", 1},
             pem_temp_case{"lpv-temp 20 board", "\nBoard Temp(C): 30\n", 0},
             pem_temp_case{"lpv-temp 20 B", "\nBoard Temp(C): 30\n", 0},
         }) {
        SCOPED_TRACE(c.line);
        // Switched on first, so that the 0 found afterwards can be the command's doing. The
        // refused lines below must leave it at 1, since they stop before that point.
        debug_print = 1;
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(c.line);
        EXPECT_EQ(r.answer, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(debug_print, 0);
        char select[20];
        snprintf(select, sizeof select, "20 205 1 [%02x]", c.select);
        // The window is opened on page 2 before the master is programmed through registers 203 to
        // 207, with the sensor choice in 205. Register 208 then takes 40 to request, 41 to go and
        // 00 to release. Two bytes are read from the window before the release, and the window is
        // closed last.
        EXPECT_EQ(pem_xfers(), (std::vector<std::string>{
                                   "20 0 1 [01]", "20 5 1 [02]",                                      // page 2
                                   "20 203 1 [99]", "20 204 1 [00]", select, "20 206 1 [00]", "20 207 1 [02]",
                                   "20 208 1 [40]", "20 208 1", "20 208 1",                           // granted
                                   "20 208 1 [41]", "58 0 2",                                         // GO, read
                                   "20 208 1 [00]", "20 0 1 [00]",
                               }));
        // Runs an ordinary read afterwards, to show that the traces really are off and not just
        // the variable cleared.
        EXPECT_FALSE(kit_shell::has(kit_shell::type_line("i2cr 20 0 1").out, "flags:"));
    }

    for (const char *line : {"lpv-temp 20 x", "lpv-temp 20", "lpv-temp 20 f b"}) {
        SCOPED_TRACE(line);
        debug_print = 1;
        sim_log_clear();
        kit_shell::typed r = kit_shell::type_line(line);
        EXPECT_EQ(r.answer, -1);
        EXPECT_EQ(r.out, "usage: lpv-temp devid temp(fpga or board)\n");
        EXPECT_TRUE(pem_xfers().empty());
        EXPECT_EQ(debug_print, 1);
    }
}

TEST_F(PemLpv, TempGivesUpOnAMasterThatNeverGrants)
{
    m->temp.never_grant = true;
    kit_shell::typed r = kit_shell::type_line("lpv-temp 20 f");
    EXPECT_EQ(r.answer, -1);
    EXPECT_EQ(r.out, "lpv-temp bus grant: no answer from device 0x20 after 10000 ms, giving up\n");
    std::vector<std::string> x = pem_xfers();
    // Giving up still releases the master and then closes the window, in the same order as a
    // successful run.
    EXPECT_EQ(x[x.size() - 2], "20 208 1 [00]");
    EXPECT_EQ(x.back(), "20 0 1 [00]");

    m->temp.never_grant = false;
    int reads = 0;
    // Raises the stop on the third read. The grant is put off to 50 reads below, so the stop must
    // be what ends the wait.
    m->temp.on_read = [&reads] {
        if (++reads == 3)
            raise(SIGINT);
    };
    m->temp.grant_reads = 50;
    m->temp.release();
    r = kit_shell::type_line("lpv-temp 20 f");
    EXPECT_EQ(r.answer, -1);
    EXPECT_EQ(reads, 3);
    m->temp.on_read = nullptr;
}

// One counter row: the name and the eight columns.
std::string pem_row(const std::string &name, const std::vector<std::string> &cols)
{
    // The columns are joined without a separator, because each string brings its own padding: 13
    // characters, right-aligned, and two spaces. 4,294,967,295 fills the 13 exactly.
    std::string s = name;
    for (const auto &c : cols)
        s += c;
    return s + "\n\n";
}

std::string pem_zero_row(const std::string &name)
{
    return pem_row(name, std::vector<std::string>(8, "            0  "));
}

const std::string PEM_HEADER =
    "\nPort   TX Pkts        TX Errs        TX Symbol      TX Disp        RX Pkts        RX Errs        RX Symbol"
    "      RX Disp\n"
    "====== =============  =============  =============  =============  =============  =============  "
    "=============  =============\n";

TEST_F(PemLpv, CountersPrintEveryChannelAndUserFromBigEndianWords)
{
    sim_pem_window &w = m->window;
    // Words 0 to 3 are packets, good packets, symbol and disparity counts as printed, with the
    // same four for transmit 32 words further on. Errors are packets minus good packets in 32
    // bits: 1234567 - 1234560 = 7, while 5 - 6 wraps to 4294967295.
    const uint32_t tr0[] = {5, 6, 999, 4294967295u};  // receive
    const uint32_t tx0[] = {1234567, 1234560, 1000, 0};
    for (uint32_t i = 0; i < 4; i++) {
        w.set_word(0xD4, i, tr0[i]);
        w.set_word(0xD4, 32 + i, tx0[i]);
    }
    // The column widths at each step of the grouping, on user 2.
    const uint32_t steps[] = {1000000, 1, 999999999, 1000000000};
    for (uint32_t i = 0; i < 4; i++)
        w.set_word(0xD2, i, steps[i]);
    w.set_word(0xD2, 33, 1);  // no transmit packets, one good: the difference wraps
    // Channel 3 of transceiver 1 at its own words.
    w.set_word(0xD5, 24, 7);
    w.set_word(0xD5, 56, 8);

    debug_print = 1;
    sim_log_clear();
    kit_shell::typed r = kit_shell::type_line("lpv-counters 20");
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(debug_print, 0);
    std::string want = PEM_HEADER;
    want += pem_row("Tr0Ch0 ", {"    1,234,567  ", "            7  ", "        1,000  ", "            0  ",
                                "            5  ", "4,294,967,295  ", "          999  ", "4,294,967,295  "});
    for (const char *name : {"Tr0Ch1 ", "Tr0Ch2 ", "Tr0Ch3 ", "Tr1Ch0 ", "Tr1Ch1 ", "Tr1Ch2 "})
        want += pem_zero_row(name);
    want += pem_row("Tr1Ch3 ", {"            8  ", "            8  ", "            0  ", "            0  ",
                                "            7  ", "            7  ", "            0  ", "            0  "});
    want += pem_zero_row("User 0 ") + pem_zero_row("User 1 ");
    want += pem_row("User 2 ", {"            0  ", "4,294,967,295  ", "            0  ", "            0  ",
                                "    1,000,000  ", "      999,999  ", "  999,999,999  ", "1,000,000,000  "});
    want += pem_zero_row("User 3 ");
    EXPECT_EQ(r.out, want);

    std::vector<std::string> x = pem_xfers();
    std::vector<std::string> pages = {"20 0 1 [01]"};
    // The transceiver pages d4 and d5 come before the user pages d0 to d3, in the order of the
    // printed rows. Each page is fetched whole in one read of 256 bytes, from device 59 because
    // its number is above 7f. The window opens once and stays open across the page changes.
    for (const char *p : {"d4", "d5", "d0", "d1", "d2", "d3"}) {
        pages.push_back(std::string("20 5 1 [") + p + "]");
        pages.push_back("59 0 256");
    }
    pages.push_back("20 0 1 [00]");
    EXPECT_EQ(x, pages);
}

// A page that cannot be read whole gives a row of zeros, not part of its data: the 42 put on page
// d1 must not appear. The failure text stands before that row, the later pages are still read, and
// the answer stays 0.
TEST_F(PemLpv, AShortPageReadCountsZeros)
{
    m->window.set_word(0xD1, 0, 42);
    m->window.set_word(0xD3, 0, 43);
    m->window.short_pages.insert(0xD1);
    kit_shell::typed r = kit_shell::type_line("lpv-counters 20");
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(kit_shell::has(r.out, pem_zero_row("User 0 ") + " -- RD FAIL\n" + pem_zero_row("User 1 ")))
        << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, pem_row("User 3 ", {"            0  ", "            0  ", "            0  ",
                                                          "            0  ", "           43  ", "           43  ",
                                                          "            0  ", "            0  "})))
        << r.out;

    r = kit_shell::type_line("lpv-counters");
    EXPECT_EQ(r.answer, -1);
    EXPECT_EQ(r.out, "usage: lpv-counters devid\n");
}

}  // namespace
