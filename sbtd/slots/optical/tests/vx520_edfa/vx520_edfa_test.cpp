// The optical amplifier drivers against the amplifier model in a 16-slot
// sbt chassis: the tables, the mailbox transaction and its time-outs, the
// readings in the getters and diagnostics, the gain setter, the traps over
// polls, the sibling slots, and the debug commands.
#include "sbtd/slots/optical/vx520_edfa.h"

#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/slots/optical/amp_mailbox.h"
#include "sbtd/xmlsrv/debug-rpc.h"
#include "simhw/modules/vx520_edfa.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Registers as the model keeps them.
constexpr uint32_t M_CONFIG = 199, M_ALARMS = 203, M_MAILBOX = 205, M_ANSWER = 206, M_RESET = 251;
constexpr uint8_t M_CONFIGURED = 0x10;  // register 251
// The traps test ORs the three alarm bits into register 203 and masks them out again one at a
// time, so that each alarm changes without disturbing the register's other bits.
constexpr uint8_t M_TX_LOS = 0x80, M_RX_LOS = 0x40, M_TEMP_ALARM = 0x08, M_MANAGED = 0x20;

// The type word chooses the kind of amplifier and config bit 0x04 chooses APC over AGC within it.
// Type 6 goes from 30 to 31 when 0x01 becomes 0x05, but type 4 stays at 29 for both 0x03 and 0x07:
// a variable-gain module has one operation type whatever that bit says.
TEST(EdfaTables, OperationTypeFollowsTheConfigurationAndTheTypeWord)
{
    struct {
        const char *name;
        uint8_t config;
        uint16_t type;
        int32_t want;
    } cases[] = {
        {"booster AGC", 0x00, 1, 19},   {"inline APC", 0x05, 2, 22},       {"preamplifier APC", 0x06, 3, 24},
        {"variable gain", 0x03, 4, 29}, {"variable gain APC bit", 0x07, 4, 29}, {"mid-stage", 0x01, 6, 30},
        {"mid-stage APC", 0x05, 6, 31},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(edfa_operation_type(k.config, k.type), k.want);
    }
}

// The code depends on the board and the port together: board 667 gives 160 for port 1 and 96 for
// port 2. Ids with 100000 or 200000 added are looked up as well, and board 999, which is not in
// the table, gives -2.
TEST(EdfaTables, PassivePartsTakeTheirPortCodesFromTheBoardId)
{
    struct {
        int32_t board, port, want;
    } cases[] = {
        {634, 1, 360}, {200634, 5, 356}, {635, 1, 355}, {638, 10, 331}, {640, 5, 321}, {641, 1, 101},
        {100666, 3, 99}, {642, 2, 95}, {643, 3, 184}, {100668, 1, 184}, {667, 1, 160}, {667, 2, 96},
        {100667, 4, 94}, {999, 2, -2},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.board) + " port " + std::to_string(k.port));
        EXPECT_EQ(kzt46_port_code(k.board, k.port), k.want);
    }
}

TEST(EdfaTables, DiagnosticsRecordsAreBigEndianFieldByField)
{
    ddiag_result r{};
    r.temperature = 25;
    // The negative power and the all-ones bias are the values that a wrong sign or width would
    // spoil on the way through the image and back.
    r.tx_power = -327680;
    r.rx_power = 17000;
    r.bias = 0xFFFFFFFFu;
    r.volts = 500;
    r.status = DDIAG_ALARM;
    snprintf(r.cause, sizeof r.cause, "%s", "RX Loss of Signal Alarm (rx -15.00dBm)");
    r.volts_level = 4;
    uint8_t image[EDFA_DDIAG_SIZE];
    // The filler differs from the bytes checked below, so a byte that the packing skipped cannot
    // pass for a right one.
    memset(image, 0xAA, sizeof image);
    edfa_ddiag_pack(image, &r);
    // The transmit power takes bytes 4 to 7, high byte first: -327680 is 0xFFFB0000 in two's
    // complement, hence FF FB 00 00.
    EXPECT_EQ(std::vector<uint8_t>(image + 4, image + 8), (std::vector<uint8_t>{0xFF, 0xFB, 0x00, 0x00}));
    // The cause text starts at byte 24, and the level, small enough for one byte, has its value in
    // byte 95. These offsets are a layout shared by pack and unpack, so a round trip alone would
    // not notice both of them moving.
    EXPECT_EQ(image[24], 'R');
    EXPECT_EQ(image[95], 4);
    ddiag_result back{};
    edfa_ddiag_unpack(image, &back);
    EXPECT_EQ(back.tx_power, -327680);
    EXPECT_EQ(back.bias, 0xFFFFFFFFu);
    EXPECT_STREQ(back.cause, r.cause);
    EXPECT_EQ(back.volts_level, 4);
}

// An amplifier module in a 16-slot sbt chassis with the management module
// in slot 16.
class Amp : public KitTest {
protected:
    void start(uint32_t slot, uint32_t board, const std::string &params = "")
    {
        // The extra parameters go in after the model's name and must come without a leading comma:
        // "type": 4 gives {"name": "vx520_edfa", "type": 4}, and an empty string leaves just the
        // name.
        std::string model = R"({"name": "vx520_edfa")" + (params.empty() ? "" : ", " + params) + "}";
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 16,
                      "slots": [{"slot": 16, "board_id": 457},
                                {"slot": )" + std::to_string(slot) + R"(, "board_id": )" + std::to_string(board) +
                  R"(, "port_codes": [125, 125], "model": )" + model + "}]}");
        // A fatal assertion inside a helper ends that helper and not its caller, so the failure
        // has to be asked for after each step before the next one relies on it.
        ASSERT_FALSE(HasFatalFailure());
        amp = sim_vx520_edfa_of(slot);
        ASSERT_NE(amp, nullptr);
        start_daemon();
        ASSERT_FALSE(HasFatalFailure());
        home = slot_at(static_cast<int32_t>(slot));
        ASSERT_NE(home, nullptr);
        // Two passes run before a test looks at the module, and tests that change the model's
        // readings later mostly allow two passes again.
        poll_system();
        poll_system();
    }

    ddiag_result ddiag(element *p)
    {
        // The call goes through the port's own operations table, so it also exercises the driver
        // the slot was given. The record starts at zero, so nothing in it is left over from an
        // earlier call.
        ddiag_result r{};
        to_port(p)->port_ops->getDDiag(p, &r);
        return r;
    }

    // A mailbox transaction in an open connection, as the poll makes it.
    int command(uint8_t cmd, uint16_t data, uint16_t *answer)
    {
        // The transaction needs the module's connection open around it. The result is kept in rc
        // so that the connection is closed on failure too; a null answer is accepted for callers
        // who want just the result.
        con_open(home, CON_ID_REGS);
        int rc = rs232cmd(home, &edfa_mailbox_log, 0, cmd, data, answer);
        con_close();
        return rc;
    }

    // A configured module whose mailbox hangs until the driver resets it:
    // the module stays configured and plugged in, its virtual slots with it.
    void reset_keeps_the_module(uint32_t slot, uint32_t board)
    {
        start(slot, board);
        ASSERT_FALSE(HasFatalFailure());
        // The mark is set first because the driver's reset goes through the register that holds
        // it. Without a mark there would be nothing for the reset to lose and the test would prove
        // nothing.
        home->ops->set_mark(home);
        poll_system();
        int mark = 0;
        ASSERT_EQ(home->ops->get_mark(home, &mark), 0);
        ASSERT_EQ(mark, 1);
        element *beside = slot_at(static_cast<int32_t>(slot) - 1);
        ASSERT_NE(beside, nullptr);
        testlog::clear();
        amp->busy_until_reset = true;
        // The first wait times out, the driver resets the module, which ends the hang, and the
        // second try succeeds: hence a result of 0 together with exactly one reset in the log.
        EXPECT_EQ(command(53, 0, nullptr), 0);
        EXPECT_EQ(testlog::count("Resetting slot"), 1);
        // These passes are where a lost mark would be taken for a swapped module.
        poll_system();
        poll_system();
        EXPECT_EQ(testlog::count("mark bit says module was swapped"), 0);
        EXPECT_EQ(home->ops->get_mark(home, &mark), 0);
        EXPECT_EQ(mark, 1);
        // Pointers are compared and not board ids, since a module plugged in afresh would show the
        // same id in a new element.
        EXPECT_EQ(home, slot_at(static_cast<int32_t>(slot)));
        EXPECT_EQ(beside, slot_at(static_cast<int32_t>(slot) - 1));
        EXPECT_TRUE(home->flags & ELEM_PLUGGED_IN);
    }

    // Both pointers are filled in by start(). Tests that build their own chassis without it leave
    // them null and must look up what they need themselves.
    sim_vx520_edfa_block *amp = nullptr;
    element *home = nullptr;
};

// Raised traps are dumped on standard error as "|TRAP|" lines.
int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    // The search resumes one character after the last hit, so overlapping occurrences count
    // separately: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(Amp, ReadingsReachTheGettersAndTheDiagnostics)
{
    start(5, 503, R"("config": 37)");  // 0x25: inline, APC, managed
    EXPECT_EQ(to_slot(home)->row->driver, &vx520_edfa_driver);
    // Config 0x25 has the low bits 0x05, and 22 is the inline APC row of the operation type table
    // above.
    EXPECT_EQ(to_slot(home)->operation_type, 22);
    EXPECT_EQ(to_slot(home)->module_type, 534);
    int32_t v = 0;
    EXPECT_EQ(to_slot(home)->slot_ops->getTemperature(home, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 25);  // 253 tenths
    char text[101] = {};
    to_slot(home)->slot_ops->getHardwareRevision(home, text, sizeof text);
    EXPECT_NE(std::string(text).find(", Firmware 0x12, KLOTZ S/N 1234567"), std::string::npos) << text;
    EXPECT_EQ(to_slot(home)->slot_ops->getReset(home, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1);

    // The ports belong to the virtual slot to the left of the module, slot 4 for a module in slot
    // 5. Port 1 is the output and port 2 the input.
    element *out = port_at(4, 1), *in = port_at(4, 2);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    ddiag_result r = ddiag(out);
    EXPECT_EQ(r.temperature, 25);
    EXPECT_EQ(r.tx_power, 17000);
    EXPECT_EQ(r.volts, 500u);
    EXPECT_EQ(r.status, DDIAG_OK);
    EXPECT_STREQ(r.cause, "N/A");
    EXPECT_EQ(ddiag(in).rx_power, -15000);
    // APC: no gain, the default output power from the table (index 0).
    EXPECT_EQ(to_port(out)->port_ops->getAmpGain(out, &v, GET_OP_OPER), 0);
    // Under APC the getter still succeeds and reports -1 in place of a gain.
    EXPECT_EQ(v, -1);
    EXPECT_EQ(to_port(out)->port_ops->getAmpOutputPwr(out, &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(to_port(out)->port_ops->getAmpOutputPwr(out, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 17000);

    // A reading of 0x8000 is a signed power.
    amp->answer_8000 = true;
    poll_system();
    poll_system();
    // 0x8000 read as a signed 16-bit value is -32768 hundredths of a dBm, or -327680 thousandths.
    // Read as unsigned it would come out as +327680.
    EXPECT_EQ(ddiag(out).tx_power, -327680);
}

TEST_F(Amp, AGainControlledModuleHasNoOutputPowerSetting)
{
    start(5, 503);
    element *out = port_at(4, 1);
    ASSERT_NE(out, nullptr);
    int32_t v = 0;
    EXPECT_EQ(to_port(out)->port_ops->getAmpGain(out, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 20000);
    EXPECT_EQ(to_port(out)->port_ops->getAmpGain(out, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 32000);  // 17.00 - (-15.00) dB
    int32_t want = 0;
    // The result and the value are compared with those of the shared handler for unsupported
    // settings, so the test does not fix either. Before the call v still holds 32000 from the gain
    // while want is 0, so their agreement shows that the getter went the same way.
    EXPECT_EQ(to_port(out)->port_ops->getAmpOutputPwr(out, &v, GET_OP_ADMIN),
              port_get_not_supported_AmpOutputPwr(out, &want, GET_OP_ADMIN));
    EXPECT_EQ(v, want);
}

TEST_F(Amp, ATransactionWritesTheCommandThenStartsIt)
{
    start(5, 503);
    // The set-up has already run transactions of its own, and the log must hold just the one made
    // below.
    sim_log_clear();
    uint16_t answer = 0;
    // Command 72 is 0x48 and 1800 is 0x0708, which gives the last three bytes 48 07 08 of the
    // write looked for at register 206.
    ASSERT_EQ(command(72, 1800, &answer), 0);
    EXPECT_EQ(answer, 1800);
    int command_at = -1, start_at = -1, i = 0;
    for (const sim_log_entry &e : sim_log()) {
        if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.slot == 5 && e.result > 0) {
            if (e.offset == static_cast<int32_t>(M_ANSWER) &&
                e.bytes == std::vector<uint8_t>{0x00, 0x00, 0x00, 0x48, 0x07, 0x08})
                command_at = i;
            if (e.offset == static_cast<int32_t>(M_MAILBOX) && e.bytes == std::vector<uint8_t>{0x8C})
                start_at = i;
        }
        // Every log entry is counted, matching or not, so the two positions found can be compared
        // as an order in time.
        i++;
    }
    EXPECT_GE(command_at, 0);
    // The start byte must follow the command: the other way round the module would be started on
    // whatever the mailbox held before.
    EXPECT_GT(start_at, command_at);
    // The model files answers under the command number less one, so command 72 is answers[71].
    EXPECT_EQ(amp->answers[71], 1800);
}

TEST_F(Amp, AStuckMailboxIsResetOnceThenTheCommandFails)
{
    start(5, 503);
    // With the mark set, the driver has to write it back after its reset, which is the third
    // register write expected below.
    home->ops->set_mark(home);  // a configured module
    struct {
        const char *name;
        // A pointer to member lets one loop switch on either fault of the model.
        bool sim_vx520_edfa_block::*fault;
        const char *logged;
    } cases[] = {
        {"busy for ever", &sim_vx520_edfa_block::busy_forever, " 1.5 RS232 busy wait timed out (status=0x01)\n"},
        {"never ready", &sim_vx520_edfa_block::never_ready, " 1.5 RS232 read wait timed out (status=0x00)\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        amp->*k.fault = true;
        testlog::clear();
        sim_log_clear();
        EXPECT_EQ(command(53, 0, nullptr), -1);
        // One time-out comes before the reset and one after it. These faults outlast a reset, so
        // the second try fails as well and the driver gives up without resetting again.
        EXPECT_EQ(testlog::count(k.logged), 2);
        // The amplifiers' lines carry a line number, not the wait's kind.
        EXPECT_EQ(testlog::count("rs232wait:"), 2);
        EXPECT_EQ(testlog::count("rs232wait("), 0);
        EXPECT_EQ(testlog::count("Resetting slot"), 1);
        std::vector<uint8_t> resets;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.offset == static_cast<int32_t>(M_RESET))
                resets.push_back(e.bytes[0]);
        // The pulse, then the configured mark the pulse cleared.
        EXPECT_EQ(resets.size(), 3u);
        // The size check above does not stop the test, so the elements are indexed only when there
        // are three of them.
        if (resets.size() == 3) {
            EXPECT_EQ(resets[0], 1);
            EXPECT_EQ(resets[1], 0);
            EXPECT_EQ(resets[2], M_CONFIGURED);
        }
        // The fault is lifted so that the next case, and the steps after the loop, start with a
        // working mailbox.
        amp->*k.fault = false;
    }
    // A reset ends a module's own hang.
    amp->busy_until_reset = true;
    EXPECT_EQ(command(53, 0, nullptr), 0);

    amp->short_answer = true;
    testlog::clear();
    EXPECT_EQ(command(53, 0, nullptr), -1);
    // Here the wait succeeds and it is the reading of the answer that fails, which is logged under
    // a different name from the time-outs.
    EXPECT_TRUE(testlog::contains("rs232data:"));
    amp->short_answer = false;

    amp->nack_status = 1;
    testlog::clear();
    EXPECT_EQ(command(53, 0, nullptr), -1);
    // A status read that fails on the bus ends the command at once: one line from the wait, not
    // the two that a time-out with its retry leaves.
    EXPECT_EQ(testlog::count("rs232wait:"), 1);
    EXPECT_EQ(testlog::count(" 1.5 generic_i2c ("), 1);
    EXPECT_EQ(testlog::count(" failed\n"), 1);
    // The two patterns differ in the blank before the newline, so this pair fixes the exact end of
    // the line.
    EXPECT_EQ(testlog::count(" failed \n"), 0);
}

// Was: the mailbox's time-out reset the controller through register 251,
// which also holds the configured mark, and the next pass took the module
// for a swapped one and plugged it and its virtual slot in again, pass
// after pass while the mailbox stayed slow.
TEST_F(Amp, AResetTheDriverMakesItselfIsNoSwap)
{
    reset_keeps_the_module(5, 503);
}

TEST_F(Amp, AResetOfTheLargeAssemblyIsNoSwap)
{
    // The same check for a module in slot 12, where the neighbour that must survive is the part in
    // slot 11.
    reset_keeps_the_module(12, 632);
}

TEST_F(Amp, VariableGainIsCheckedAgainstTheModulesRange)
{
    // Config 35 is 0x23, whose low bits are 0x03. With type word 4 that is the variable-gain row
    // of the table, operation type 29.
    start(5, 660, R"("type": 4, "config": 35)");
    EXPECT_EQ(to_slot(home)->operation_type, 29);
    element *out = port_at(4, 1);
    ASSERT_NE(out, nullptr);
    const PortOps *ops = to_port(out)->port_ops;
    int32_t v = 0;
    EXPECT_EQ(ops->getAmpGainMinimum(out, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 10000);
    EXPECT_EQ(ops->getAmpGainMaximum(out, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 20000);
    EXPECT_EQ(ops->getAmpGainStepSize(out, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 100);
    EXPECT_EQ(amp->answers[71], 1000) << "set-up starts at the minimum";

    EXPECT_EQ(ops->setAmpGain(out, 18000, SET_OP_CHECK), 0);
    EXPECT_EQ(ops->setAmpGain(out, 18000, SET_OP_COMMIT), 0);
    // The setter takes thousandths of a dB and the module hundredths, so 18000 is sent as 1800,
    // just as the minimum of 10000 was sent as 1000.
    EXPECT_EQ(amp->answers[71], 1800);

    // Off the poller the refusal explains itself; on it, it stays silent.
    sbfree(&out->msg);
    int rc = 0;
    // The test's own thread counts as the poller, so a fresh thread stands in for an outside
    // caller. It is joined before rc and the message are read, which keeps the two threads from
    // touching them together.
    std::thread caller([&] { rc = ops->setAmpGain(out, 25000, SET_OP_CHECK); });
    caller.join();
    EXPECT_EQ(rc, CSL_REFUSED_NOW);
    EXPECT_EQ(std::string(out->msg.buf ? out->msg.buf : ""),
              "25000 millidB is out of range (min=10000,max=20000)\n");
    // The message is emptied again so that the zero length below speaks for the poller's call and
    // not for the one before.
    sbfree(&out->msg);
    EXPECT_EQ(ops->setAmpGain(out, 25000, SET_OP_CHECK), CSL_REFUSED_NOW);
    EXPECT_EQ(out->msg.len, 0);

    // A stored value reaches COMMIT unchecked.
    amp->commands.clear();
    // 700000 is 70000 hundredths, more than the mailbox's 16-bit data can hold, while 25000 would
    // fit but lies above the maximum of 20000. Both must be refused before command 72 is sent.
    EXPECT_EQ(ops->setAmpGain(out, 700000, SET_OP_COMMIT), CSL_REFUSED_NOW);
    EXPECT_EQ(ops->setAmpGain(out, 25000, SET_OP_COMMIT), CSL_REFUSED_NOW);
    for (uint8_t c : amp->commands)
        EXPECT_NE(c, 72);
}

TEST_F(Amp, ANonVariableModuleBehindTheVariableDriverIsNotRead)
{
    // The board id selects the variable-gain driver while the type word says 2, so the driver and
    // the module disagree.
    start(5, 660, R"("type": 2, "config": 35)");
    EXPECT_TRUE(testlog::contains("Module at 1.5 is not a VGOA!!!"));
    element *out = port_at(4, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(ddiag(out).cause, "N/A");
    EXPECT_EQ(ddiag(out).tx_power, static_cast<int32_t>(DDIAG_NO_VALUE));

    // It lasts: said when it starts and when it ends, not every pass.
    poll_system();
    // The log has not been cleared since the start, so this count covers the set-up as well as the
    // passes after it.
    EXPECT_EQ(testlog::count("Module at 1.5 is not a VGOA!!!"), 1);
    // answers[6] is the module's type word. Setting it to 4 makes the module agree with its
    // driver, and the next passes must notice without its being plugged in again.
    amp->answers[6] = 4;
    poll_system();
    poll_system();
    EXPECT_EQ(testlog::count("Module at 1.5 is a VGOA again."), 1);
    EXPECT_EQ(testlog::count("Module at 1.5 is not a VGOA!!!"), 1);
}

// Placed by its board id alone, the variable-gain amplifier answers as one.
TEST_F(Amp, TheVariableGainModelIsOneByItsBoardId)
{
    // The slot is given no model entry here, which start() would always write, so the model and
    // its type word have to follow from board id 660. The daemon is not needed for that.
    build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 16,
                  "slots": [{"slot": 16, "board_id": 457}, {"slot": 5, "board_id": 660}]})");
    ASSERT_FALSE(HasFatalFailure());
    sim_vx520_edfa_block *vg = sim_vx520_edfa_of(5);
    ASSERT_NE(vg, nullptr);
    EXPECT_EQ(vg->answers[6], 4);
}

TEST_F(Amp, TrapsFireOncePerChangeOfState)
{
    start(5, 503);
    element *out = port_at(4, 1);
    ASSERT_NE(out, nullptr);
    // Each call returns the traps of two passes alone. The second pass is what shows a trap
    // repeated without a change, as a count of 2.
    auto polls = [this](void) {
        testing::internal::CaptureStderr();
        poll_system();
        poll_system();
        return testing::internal::GetCapturedStderr();
    };
    // Back reflection with the output lost: only the reflection shows.
    amp->answers[49] = 0x0004;
    amp->regs[M_ALARMS] |= M_TX_LOS;
    std::string seen = polls();
    // While the reflection lasts it explains the lost output, so the output's own trap is held
    // back. It is not dropped: it is raised in the next step, when the reflection has gone and the
    // output is still lost.
    EXPECT_EQ(count_of(seen, "Reflection Detected"), 1);
    EXPECT_EQ(count_of(seen, "Tx Power Too Low"), 0);
    EXPECT_STREQ(ddiag(out).cause, "TX Loss of Signal due to BR Alarm");
    EXPECT_EQ(ddiag(out).status, DDIAG_ALARM);
    // The reflection ends, the output stays lost.
    amp->answers[49] = 0;
    seen = polls();
    EXPECT_EQ(count_of(seen, "Reflection Ceased"), 1);
    EXPECT_EQ(count_of(seen, "Tx Power Too Low"), 1);
    // The text still says 17.00 because the test sets the alarm bit and leaves the measured power
    // alone: the state comes from the bit, not from the reading.
    EXPECT_STREQ(ddiag(out).cause, "TX Loss of Signal Alarm (tx 17.00dBm)");
    // The complement is computed as an int, so it is cut back to a byte before it masks the
    // register.
    amp->regs[M_ALARMS] &= static_cast<uint8_t>(~M_TX_LOS);
    seen = polls();
    EXPECT_EQ(count_of(seen, "Tx Power Ok"), 1);
    EXPECT_EQ(count_of(seen, "Reflection Ceased"), 0);
    EXPECT_EQ(ddiag(out).status, DDIAG_OK);

    struct {
        const char *name;
        uint8_t bit;
        const char *raised, *cleared;
    } cases[] = {
        {"input", M_RX_LOS, "Rx Power Too Low", "Rx Power Ok"},
        {"temperature", M_TEMP_ALARM, "Temp Too High, Slot Temperature: 25", "Temp Ok, Slot Temperature: 25"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        amp->regs[M_ALARMS] |= k.bit;
        seen = polls();
        EXPECT_EQ(count_of(seen, k.raised), 1);
        EXPECT_EQ(count_of(seen, k.cleared), 0);
        amp->regs[M_ALARMS] &= static_cast<uint8_t>(~k.bit);
        seen = polls();
        EXPECT_EQ(count_of(seen, k.raised), 0);
        EXPECT_EQ(count_of(seen, k.cleared), 1);
    }
    // The cause on the input port must be withdrawn once its alarm bit is cleared, just as the
    // traps are.
    EXPECT_STREQ(ddiag(port_at(4, 2)).cause, "N/A");
}

TEST_F(Amp, TheMidStageModuleShowsFourPortsBesideItself)
{
    start(5, 669, R"("type": 6)");
    element *v = slot_at(4);
    ASSERT_NE(v, nullptr);
    // The virtual slot's id is the module's board id plus 100000: 669 gives 100669.
    EXPECT_EQ(element_idc(v), 100669);
    EXPECT_EQ(to_slot(v)->row->driver, &vx520_edfav_driver);
    // The virtual slot works on the module's own memory, so both slots see the same readings, and
    // neither may outlive the other's use of it.
    EXPECT_EQ(v->pmem, home->pmem);
    EXPECT_EQ(v->pout, home->pout);
    int ports = 0;
    for (int32_t p = 1; p <= 4; p++)
        ports += port_at(4, p) != nullptr;
    EXPECT_EQ(ports, 4);
    EXPECT_EQ(to_slot(home)->operation_type, 30);
    EXPECT_EQ(to_slot(v)->operation_type, 30);

    std::string error;
    ASSERT_EQ(sim_slot_empty(5, &error), 0) << error;
    // A single pass after the module is pulled must remove the virtual slot along with the
    // physical one.
    poll_system();
    EXPECT_EQ(slot_at(5), nullptr);
    EXPECT_EQ(slot_at(4), nullptr);
}

// The virtual slot has no device of its own: its configured mark is the
// module's, read and set through the physical slot.
TEST_F(Amp, TheVirtualSlotIsConfiguredThroughTheModule)
{
    start(5, 503);
    element *v = slot_at(4);
    ASSERT_NE(v, nullptr);
    testlog::clear();
    // -1 is neither of the values a mark takes, so a getter that returned without writing it would
    // be noticed.
    int mark = -1;
    v->ops->set_mark(v);
    EXPECT_EQ(v->ops->get_mark(v, &mark), 0);
    EXPECT_EQ(mark, 1);
    EXPECT_EQ(home->ops->get_mark(home, &mark), 0);
    EXPECT_EQ(mark, 1) << "one mark for both slots";
    v->ops->clear_mark(v);
    EXPECT_EQ(home->ops->get_mark(home, &mark), 0);
    EXPECT_EQ(mark, 0);
    // A virtual slot that tried to reach a device at its own address would leave a failure in the
    // log.
    EXPECT_EQ(testlog::count("failed"), 0);
}

TEST_F(Amp, TheLargeAssemblyFillsElevenSlotsToItsLeft)
{
    start(12, 665);
    struct {
        int32_t slot, idc;
        const slot_driver *driver;
        int32_t ports;
    } want[] = {
        {11, 100633, &vx520_edfav_driver, 2}, {10, 100634, &vx520_kzt46_driver, 5},
        {7, 100637, &vx520_kzt46_driver, 5},  {6, 100638, &vx520_kzt46_driver, 10},
        {2, 667, &vx520_kzt46_driver, 4},     {1, 668, &vx520_kzt46_driver, 4},
    };
    for (const auto &k : want) {
        SCOPED_TRACE(k.slot);
        element *s = slot_at(k.slot);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(element_idc(s), k.idc);
        EXPECT_EQ(to_slot(s)->row->driver, k.driver);
        // The number of ports differs by part, from 2 for the amplifier in slot 11 to 10 for the
        // part in slot 6.
        EXPECT_EQ(s->nmaxchildren, k.ports);
    }
    element *p = port_at(2, 1);
    ASSERT_NE(p, nullptr);
    // Slot 2 holds part 667, and 160 is what the port code table gives for port 1 of that board.
    EXPECT_EQ(to_port(p)->row->code, 160u);
    EXPECT_EQ(to_slot(slot_at(2))->module_type, 667);
    EXPECT_EQ(to_slot(home)->module_type, 632);

    std::string error;
    ASSERT_EQ(sim_slot_empty(12, &error), 0) << error;
    poll_system();
    // Pulling the one module must clear slots 1 to 12 in a single pass, since the eleven to its
    // left exist just through it.
    for (int32_t s = 1; s <= 12; s++)
        EXPECT_EQ(slot_at(s), nullptr) << s;
}

TEST_F(Amp, TheFirstAssemblyNumbersItsPartsInOrder)
{
    start(12, 632);
    for (int32_t s = 1; s <= 11; s++) {
        SCOPED_TRACE(s);
        element *e = slot_at(s);
        ASSERT_NE(e, nullptr);
        // The ids fall as the slots rise: slot 1 has 643, slot 11 has 633, and the module itself
        // in slot 12 continues the row with 632.
        EXPECT_EQ(element_idc(e), 644 - s);
        EXPECT_EQ(to_slot(e)->portmap_variant, s);
    }
    EXPECT_EQ(to_slot(home)->portmap_variant, 12);
}

TEST_F(Amp, TheVariableGainAssemblyShowsAVariableAmplifier)
{
    start(12, 666, R"("type": 4, "config": 35)");
    element *v = slot_at(11);
    ASSERT_NE(v, nullptr);
    // The amplifier part of this assembly gets the variable-gain driver and module type 660, where
    // the other assembly has the plain amplifier's driver in slot 11.
    EXPECT_EQ(to_slot(v)->row->driver, &vx520_eavgv_driver);
    EXPECT_EQ(to_slot(v)->module_type, 660);
    EXPECT_EQ(element_idc(slot_at(3)), 100666);
    element *out = port_at(11, 1);
    ASSERT_NE(out, nullptr);
    int32_t gain = 0;
    EXPECT_EQ(to_port(out)->port_ops->getAmpGainMaximum(out, &gain, GET_OP_OPER), 0);
    EXPECT_EQ(gain, 20000) << "board 666 reads the variable-gain words";
}

TEST_F(Amp, TheMicroAmplifierCarriesItsOwnPorts)
{
    start(3, 593);
    // This module places no virtual slot beside it, so its ports are found in its own slot 3.
    EXPECT_EQ(slot_at(2), nullptr);
    EXPECT_TRUE(home->flags & ELEM_KEEPS_CONFIG);
    EXPECT_EQ(home->pin, nullptr);
    element *out = port_at(3, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ddiag(out).tx_power, 17000);
    char text[241] = {};
    to_slot(home)->slot_ops->getLedDescription(home, 2, text, sizeof text);
    EXPECT_STREQ(text, "OpticalOutput OK");
    to_slot(home)->slot_ops->getLedDescription(home, 7, text, sizeof text);
    // An LED number without a description still gives a text, with the number in it.
    EXPECT_STREQ(text, "<unknown LED 7>");
    // The whole register is replaced, so the lost input is the one alarm present: LED 3 goes off
    // while LED 2 keeps its colour.
    amp->regs[M_ALARMS] = M_RX_LOS;
    poll_system();
    int32_t colour = 0;
    to_slot(home)->slot_ops->getLedColor(home, 3, &colour);
    EXPECT_EQ(colour, LED_OFF);
    to_slot(home)->slot_ops->getLedColor(home, 2, &colour);
    EXPECT_EQ(colour, 2);

    EXPECT_EQ(to_slot(home)->slot_ops->setReset(home, 4, SET_OP_COMMIT), CSL_REFUSED);
    sim_log_clear();
    EXPECT_EQ(to_slot(home)->slot_ops->setReset(home, 5, SET_OP_COMMIT), 0);
    int pulses = 0;
    for (const sim_log_entry &e : sim_log())
        pulses += e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.offset == static_cast<int32_t>(M_RESET);
    // These two writes are the reset pulse. No write of the configured mark is expected after it,
    // unlike in the stuck-mailbox test.
    EXPECT_EQ(pulses, 2);
}

// A module too low for its span stays out before it places anything, and
// says so once however many passes try it.  Was: the large assembly in
// slot 6 came in with the five virtual slots there was room for.
TEST_F(Amp, AModuleTooLowForItsSpanStaysOutAndSaysItOnce)
{
    // Board 632 in slot 6 has five slots to its left and needs eleven; boards 503 and 660 need one
    // and have none in slot 1.
    const struct {
        uint32_t slot, board;
    } cases[] = {{6, 632}, {1, 503}, {1, 660}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board);
        // Each round needs a chassis of its own, so the one before is taken down first. The
        // framework calls TearDown once more at the end, so it has to bear being repeated.
        TearDown();
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 16,
                      "slots": [{"slot": 16, "board_id": 457}, {"slot": )" +
                  std::to_string(c.slot) + R"(, "board_id": )" + std::to_string(c.board) +
                  R"(, "port_codes": [125, 125], "model": {"name": "vx520_edfa"}}]})");
        ASSERT_FALSE(HasFatalFailure());
        testlog::clear();
        start_daemon();
        ASSERT_FALSE(HasFatalFailure());
        poll_system();
        poll_system();
        for (uint32_t s = 1; s <= c.slot; s++)
            EXPECT_EQ(slot_at(static_cast<int32_t>(s)), nullptr) << s;
        const std::string line = std::to_string(1) + "." + std::to_string(c.slot) + ": no slot left of slot 1";
        const int said = testlog::count(line);
        // One or two lines are accepted up to this point. The count is then kept and must not grow
        // over the later passes.
        EXPECT_GE(said, 1);
        EXPECT_LE(said, 2);
        poll_system();
        poll_system();
        EXPECT_EQ(testlog::count(line), said);
    }
}

TEST_F(Amp, TheFactorySetProgramsAndReadsBack)
{
    start(5, 503);
    std::string text = run_text_command(edfa_init_br_cmd, {"1.5"});
    // 0x52 is command 82, and -800 as a 16-bit value is 0xfce0: the same word is printed signed
    // and in hexadecimal.
    EXPECT_NE(text.find("cmd=0x52 got data -800 (0xfce0)\n"), std::string::npos) << text;
    // 25 is the length of the closing line with its newline, so the verdict must be the last thing
    // printed.
    EXPECT_EQ(text.substr(text.size() - 25), "OK, GOOD EDFA - ship it!\n") << text;

    amp->wrong_read_back = {84};
    amp->commands.clear();
    text = run_text_command(edfa_init_br_cmd, {"1.5"});
    // Command 84 is made to answer wrongly, and the error names 0x53, which is 83: the value is
    // set by one command and read back by the next. The answer -999 (0xfc19) is one off the -1000
    // (0xfc18) expected.
    EXPECT_NE(text.find("Error for cmd=0x53 got data -999 (0xfc19 != 0xfc18)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("NOT OK to use this EDFA - as there are errors\n"), std::string::npos);
    for (uint8_t c : amp->commands)
        EXPECT_NE(c, 89) << "the last row is not read back";

    text = run_text_command(edfa_init_lr_cmd, {"1.5"});
    EXPECT_EQ(text, "This EDFA is not an LR. So can not program INLINE data\n");
}

TEST_F(Amp, SingleCommandsAndTheirArguments)
{
    start(5, 503);
    // The arguments are hexadecimal: "35" is command 53, whose answer of 253 is the temperature in
    // tenths.
    EXPECT_EQ(run_text_command(edfa_rs232_cmd, {"1.5", "35"}), "cmd=0x35 got data 253 (0x00fd)\n");
    // 0x10708 is wider than the 16-bit data word, and what comes back is its low half, 0x0708 or
    // 1800.
    EXPECT_EQ(run_text_command(edfa_rs232_cmd, {"1.5", "48", "10708"}), "cmd=0x48 got data 1800 (0x0708)\n");
    // The refusals are distinct: a malformed slot name, an empty slot (1.9), and a slot that
    // exists but is not an amplifier module, which covers the virtual slot 1.4 and the management
    // module in 1.16.
    struct {
        text_command cmd;
        std::vector<std::string> args;
        const char *text;
    } cases[] = {
        {edfa_rs232_cmd, {"1.5"}, "usage: edfa C.S cmd [dxdy]\n"},
        {edfa_rs232_cmd, {"x", "35"}, "'x' is not a slot!\nusage: edfa C.S cmd [dxdy]\n"},
        {edfa_rs232_cmd, {"1.9", "35"}, "Slot 1.9 doesn't exist!\n"},
        {edfa_rs232_cmd, {"1.4", "35"}, "Slot 1.4 is not an EDFA!\n"},
        {edfa_init_br_cmd, {}, "usage: edfa-init-br C.S\n"},
        {edfa_init_pr_cmd, {"1.16"}, "Slot 1.16 is not an EDFA!\n"},
        {edfa_init_vg_cmd, {"1.5"}, "This EDFA is not a VGOA. So can not program VARIABLE GAIN data.\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(run_text_command(k.cmd, k.args), k.text);
    }
    amp->busy_forever = true;
    // The data word shows as zero because the argument was left out.
    EXPECT_EQ(run_text_command(edfa_rs232_cmd, {"1.5", "35"}), "rs232 cmd=0x35, dxdy=0x0000 failed\n");
}

// With a poller thread polling, a debug command is one of its jobs: its
// mailbox transaction never interleaves with the poll's.
TEST_F(Amp, DebugCommandsRunBetweenThePollersTransactions)
{
    start(5, 503);
    std::atomic<bool> stop{false};
    // This thread gives up the poller's role before the other takes it, so that its commands are
    // queued for the poller instead of running here in the middle of a pass.
    mark_poller_thread(false);
    std::thread poller([&] {
        mark_poller_thread(true);
        while (!stop)
            poll_system();
        // Jobs still queued when the loop ends are run before the thread gives up its role, so no
        // caller is left waiting for one.
        process_writeq();
        mark_poller_thread(false);
    });
    std::string text;
    for (int i = 0; i < 5; i++)
        text += run_text_command(edfa_rs232_cmd, {"1.5", "35"});
    stop = true;
    poller.join();
    // The role comes back to this thread for whatever runs after the poller has ended.
    mark_poller_thread(true);
    std::string want;
    for (int i = 0; i < 5; i++)
        want += "cmd=0x35 got data 253 (0x00fd)\n";
    EXPECT_EQ(text, want);
    // More than the five debug commands must have reached the module, which shows that the poll's
    // own transactions ran too. Without them the overlap check would have nothing to find.
    EXPECT_GT(amp->commands.size(), 5u);
    EXPECT_EQ(amp->overlapped, 0) << "a command written over an unread answer";
}

}  // namespace
