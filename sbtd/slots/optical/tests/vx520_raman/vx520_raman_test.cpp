// The Raman amplifier driver against its model in a 16-slot sbt chassis:
// the mailbox transaction and its time-outs on the manual clock, the
// identity check, the description and slot readings, the ports'
// diagnostics, getters and traps over polls, the virtual slots, and the
// debug command on and off a running poller.
#include "sbtd/slots/optical/vx520_raman.h"

#include "libhearth/clock.h"
#include "libwirecall/xmlrpc.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/slots/optical/amp_mailbox.h"
#include "sbtd/xmlsrv/debug-rpc.h"
#include "simhw/modules/vx520_raman.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Registers and commands as the model keeps them.
constexpr uint32_t R_STATUS = 203, R_MAILBOX = 205, R_ANSWER = 206, R_RESET = 251;
// These are bits of the R_STATUS register. Reflection has no bit here; the alarm test raises it
// through the answer to C_ALARMS.
constexpr uint8_t R_TEMP_ALARM = 0x08, R_RX_LOS = 0x40, R_PUMP_LOSS = 0x80;
// The codes are decimal here, while the debug command reads hexadecimal: C_INPUT is typed as 32
// and C_TEMPERATURE as 35.
constexpr uint8_t C_TYPE = 6, C_ALARMS = 49, C_INPUT = 50, C_TEMPERATURE = 53, C_PUMP = 58;

// A Raman module in slot `slot` of a 16-slot sbt chassis with the
// management module in slot 16.
class Raman : public KitTest {
protected:
    // Builds the chassis and finds the model without starting the daemon, so that a test can set a
    // fault before the first poll. A non-empty params is spliced into the model's JSON object
    // behind its name, so it must be one or more complete members without a leading comma.
    void build(uint32_t slot = 5, const std::string &params = "")
    {
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 16,
                      "slots": [{"slot": 16, "board_id": 457},
                                {"slot": )" + std::to_string(slot) +
                  R"(, "board_id": 701, "port_codes": [125, 125], "model": {"name": "vx520_raman")" +
                  (params.empty() ? "" : ", " + params) + "}}]}");
        // A failed ASSERT in a called function returns from that function alone. Each helper
        // therefore checks for a fatal failure itself before it goes on to use what the callee
        // should have set up.
        ASSERT_FALSE(HasFatalFailure());
        module = sim_vx520_raman_of(slot);
        ASSERT_NE(module, nullptr);
        home_slot = static_cast<int32_t>(slot);
    }

    void start(uint32_t slot = 5, const std::string &params = "")
    {
        build(slot, params);
        ASSERT_FALSE(HasFatalFailure());
        run_daemon();
    }

    // The daemon over a built kit, polled until the ports show a reading.
    void run_daemon(void)
    {
        start_daemon();
        ASSERT_FALSE(HasFatalFailure());
        // The element can be looked up once the daemon has built its tree. A module that is
        // refused has no element, so a test expecting that must call start_daemon itself.
        home = slot_at(home_slot);
        ASSERT_NE(home, nullptr);
        polls();
    }

    // Runs two polls and returns what they wrote to stderr, where the trap texts appear.
    // Googletest allows one stderr capture at a time, so a caller must not hold one of its own
    // around this.
    std::string polls(void)
    {
        testing::internal::CaptureStderr();
        poll_system();
        poll_system();
        return testing::internal::GetCapturedStderr();
    }

    ddiag_result ddiag(int32_t p)
    {
        // The ports belong to the virtual slot three to the left of the module, slot 2 for a
        // module in slot 5. If the port is missing, the result comes back zeroed, which differs
        // from the driver's own markers for no value.
        element *e = port_at(home_slot - 3, p);
        ddiag_result r{};
        if (e)
            to_port(e)->port_ops->getDDiag(e, &r);
        return r;
    }

    // A mailbox transaction in an open connection, as the poll makes it.
    int command(uint8_t cmd, uint16_t data, uint16_t *answer)
    {
        // The transaction runs in the connection opened here. It is closed before the result goes
        // back, after a failure too, because the tests send further commands or poll right after
        // one.
        con_open(home, CON_ID_REGS);
        int rc = rs232cmd(home, &raman_mailbox_log, 0, cmd, data, answer);
        con_close();
        return rc;
    }

    std::string description(element *e)
    {
        char text[101] = {};
        to_slot(e)->slot_ops->getHardwareRevision(e, text, sizeof text);
        return text;
    }

    // Neither pointer is owned by the fixture. module is the simulator's state, which the tests
    // change directly to steer answers and faults; home is the daemon's element and is not
    // refreshed when the module is pulled.
    sim_vx520_raman_block *module = nullptr;
    element *home = nullptr;
    int32_t home_slot = 0;
};

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// is found twice in "aaa". The text looked for must not be empty.
int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::vector<uint8_t> reset_writes(void)
{
    std::vector<uint8_t> writes;
    // Takes the first byte of each write to the reset register that went through, in log order.
    // Refused transfers have no positive result and are left out. The slot is not checked, and the
    // log reaches back to the last sim_log_clear.
    for (const sim_log_entry &e : sim_log())
        if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.offset == static_cast<int32_t>(R_RESET) && e.result > 0)
            writes.push_back(e.bytes[0]);
    return writes;
}

TEST_F(Raman, ATransactionWritesTheCommandStartsItAndReadsTheAnswer)
{
    start();
    sim_log_clear();
    uint16_t answer = 0;
    ASSERT_EQ(command(0x48, 0x0708, &answer), 0);
    int written_at = -1, started_at = -1, read_at = -1, i = 0;
    for (const sim_log_entry &e : sim_log()) {
        if (e.kind == 'I' && e.slot == 5 && e.result > 0) {
            bool write = e.flags & I2C_F_WRITE;
            // The six bytes go to registers 206 to 211: three zeros, the command 0x48 in 209, then
            // the data with its high byte 0x07 in 210 and its low byte 0x08 in 211.
            if (write && e.offset == static_cast<int32_t>(R_ANSWER) &&
                e.bytes == std::vector<uint8_t>{0x00, 0x00, 0x00, 0x48, 0x07, 0x08})
                written_at = i;
            // The start is a separate write to the mailbox register. It must come after the
            // command bytes, otherwise the controller would be started on what the registers held
            // before.
            if (write && e.offset == static_cast<int32_t>(R_MAILBOX) && e.bytes == std::vector<uint8_t>{0x8C})
                started_at = i;
            if (!write && e.offset == static_cast<int32_t>(R_ANSWER) && e.len == 2)
                read_at = i;
        }
        // The index advances for each log entry, matching or not, so the three positions can be
        // compared as an order in time. A step that is not found stays at -1.
        i++;
    }
    EXPECT_GE(written_at, 0);
    EXPECT_GT(started_at, written_at);
    EXPECT_GT(read_at, started_at);
    ASSERT_FALSE(module->commands.empty());
    EXPECT_EQ(module->commands.back(), 0x48);

    module->answers[C_INPUT] = 0xFB2E;  // -1234
    EXPECT_EQ(command(C_INPUT, 0, &answer), 0);
    // rs232cmd hands back the raw 16 bits; reading them as a signed number is left to the caller.
    EXPECT_EQ(answer, 0xFB2E);
}

TEST_F(Raman, AWaitThatTimesOutTwiceResetsTheControllerOnce)
{
    start();
    // The manual clock is put in place after start, so the time-outs and the settling delay below
    // are measured on it.
    testclock::manual clock;
    struct {
        const char *name;
        // The fault flags live in the mailbox part of the model, a base of the Raman block, so the
        // member pointers can be applied to module directly.
        bool sim_amp_mailbox_block::*fault;
        const char *logged;
    } cases[] = {
        {"never idle", &sim_amp_mailbox_block::busy_forever,
         "rs232wait(0) 1.5 RS232 busy wait timed out (status=0x01)"},
        {"never ready", &sim_amp_mailbox_block::never_ready,
         "rs232wait(1) 1.5 RS232 read wait timed out (status=0x00)"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        module->*k.fault = true;
        int resets = module->resets;
        testlog::clear();
        sim_log_clear();
        int64_t before = clock_monotonic_ms();
        // The expected course is a wait that times out, a reset, a second wait that times out as
        // well, and then failure. That gives two time-out lines but a single reset.
        EXPECT_EQ(command(C_TEMPERATURE, 0, nullptr), -1);
        EXPECT_GE(clock_monotonic_ms() - before, 10) << "the settling time after the reset";
        EXPECT_EQ(testlog::count(k.logged), 2);
        EXPECT_EQ(testlog::count("1.5 Resetting slot"), 1);
        EXPECT_EQ(module->resets, resets + 1);
        // One reset is a pair of writes, 1 and then 0. With the second one missing the register
        // would be left at 1.
        EXPECT_EQ(reset_writes(), (std::vector<uint8_t>{1, 0}));
        module->*k.fault = false;
    }
    // A reset ends the controller's own hang: the wait succeeds on its
    // second round and the command is not sent again.
    module->busy_until_reset = true;
    // The list is emptied so that it shows this transaction alone. A driver that started over
    // after the reset would leave the command in it twice.
    module->commands.clear();
    EXPECT_EQ(command(C_TEMPERATURE, 0, nullptr), 0);
    EXPECT_EQ(module->commands, std::vector<uint8_t>{C_TEMPERATURE});
}

TEST_F(Raman, RefusedTransfersEndTheTransactionAtOnce)
{
    start();
    // The wait's line ends in a blank, the answer's does not.
    struct {
        const char *name;
        // The fault is set to 1 and not cleared by the test. The second case needs working status
        // reads to get as far as its answer, so the fault has to be used up by the one refused
        // transfer.
        uint32_t sim_amp_mailbox_block::*fault;
        const char *logged, *ending;
    } cases[] = {
        {"status", &sim_amp_mailbox_block::nack_status, "rs232wait(0) 1.5 generic_i2c (", " failed \n"},
        {"answer", &sim_amp_mailbox_block::nack_answer, "rs232data:219 1.5 generic_i2c (", " failed\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        module->*k.fault = 1;
        int resets = module->resets;
        testlog::clear();
        EXPECT_EQ(command(C_TEMPERATURE, 0, nullptr), -1);
        EXPECT_EQ(testlog::count(k.logged), 1);
        EXPECT_EQ(testlog::count(k.ending), 1);
        // A refused transfer is not retried and does not reset the controller, unlike a wait that
        // times out.
        EXPECT_EQ(module->resets, resets);
    }
}

TEST_F(Raman, TheIdentityIsAskedTwice)
{
    start();
    // next_answers is used up before the standing answer applies. The wrong type 3 comes once, the
    // second question gets the right type, and the poll goes on to take the temperature, 301
    // tenths shown as 30.
    module->next_answers[C_TYPE] = {3};
    module->answers[C_TEMPERATURE] = 301;
    testlog::clear();
    polls();
    EXPECT_FALSE(testlog::contains("is not a Raman Amplifier"));
    int32_t v = 0;
    to_slot(home)->slot_ops->getTemperature(home, &v, GET_OP_OPER);
    EXPECT_EQ(v, 30);

    module->next_answers[C_TYPE] = {3, 3};
    module->answers[C_TEMPERATURE] = 453;
    testlog::clear();
    // One poll and not polls(): the two wrong answers are spent on the first, and a second poll
    // would identify the module again and take the new 453 as 45.
    poll_system();
    EXPECT_EQ(testlog::count("Module at 1.5 is not a Raman Amplifier!!!"), 1);
    to_slot(home)->slot_ops->getTemperature(home, &v, GET_OP_OPER);
    EXPECT_EQ(v, 30) << "the readings keep their values";
}

TEST_F(Raman, TheSlotShowsDescriptionTemperatureAndLeds)
{
    start();
    EXPECT_EQ(to_slot(home)->row->driver, &vx520_raman_driver);
    EXPECT_EQ(to_slot(home)->operation_type, 39);
    EXPECT_EQ(description(home), "701, Firmware 0x12, KLOTZ S/N 712345");
    uint8_t *tlv = home->eeprom + EEPROM_TLV_START;
    // Filling the area with 0xFF leaves no items in it, so the assembly number added next is the
    // one the driver finds. The length 9 counts the terminator of RAMAN-20. With the item present
    // its text replaces the board number 701 in the description.
    memset(tlv, 0xFF, TLV_IMAGE_SIZE);
    ASSERT_GT(eeprom_add_item(tlv, TLV_TAG_ASSEMBLY, 0, "RAMAN-20", 9), 0);
    EXPECT_EQ(description(home), "RAMAN-20, Firmware 0x12, KLOTZ S/N 712345");

    int32_t v = 0;
    EXPECT_EQ(to_slot(home)->slot_ops->getTemperature(home, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 25);  // 253 tenths
    EXPECT_EQ(to_slot(home)->slot_ops->getReset(home, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1);

    const SlotOps *ops = to_slot(home)->slot_ops;
    ops->getMaxLed(home, &v);
    EXPECT_EQ(v, 3);
    char text[241] = {};
    ops->getLedDescription(home, 2, text, sizeof text);
    EXPECT_STREQ(text, "OpticalOutput OK");
    // LED 4 is one past the maximum of 3. The description names the unknown number, while the
    // colour getter at the end of the test leaves the caller's variable alone.
    ops->getLedDescription(home, 4, text, sizeof text);
    EXPECT_STREQ(text, "<unknown LED 4>");
    // A colour of 2 is the quiet state and 1 marks a loss. Lost pump power shows on LED 2, the
    // optical output, and a lost signal on LED 3; neither of them touches LED 1.
    struct {
        const char *name;
        uint8_t status;
        int32_t led1, led2, led3;
    } cases[] = {
        {"quiet", 0, 2, 2, 2},
        {"pump lost", R_PUMP_LOSS, 2, 1, 2},
        {"signal lost", R_RX_LOS, 2, 2, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        module->regs[R_STATUS] = k.status;
        // The poll after the register write lets the driver take in the new status before the
        // colours are asked for.
        poll_system();
        int32_t colours[3] = {};
        for (int led = 1; led <= 3; led++)
            ops->getLedColor(home, led, &colours[led - 1]);
        EXPECT_EQ(colours[0], k.led1);
        EXPECT_EQ(colours[1], k.led2);
        EXPECT_EQ(colours[2], k.led3);
    }
    int32_t colour = 7;
    ops->getLedColor(home, 4, &colour);
    EXPECT_EQ(colour, 7) << "another LED keeps the caller's colour";
}

TEST_F(Raman, PortsShowNoDiagnosticsBeforeTheFirstFullReading)
{
    // The fault must be there before the daemon's first poll, hence build and run_daemon
    // separately. With start() the polls would already have stored a full reading.
    build();
    module->never_ready = true;
    run_daemon();
    for (int32_t p = 1; p <= 2; p++) {
        SCOPED_TRACE(p);
        ddiag_result r = ddiag(p);
        EXPECT_EQ(r.temperature, static_cast<int32_t>(DDIAG_NO_VALUE));
        EXPECT_EQ(r.tx_power, static_cast<int32_t>(DDIAG_NO_VALUE));
        EXPECT_EQ(r.rx_power, static_cast<int32_t>(DDIAG_NO_VALUE));
        EXPECT_EQ(r.bias, DDIAG_NO_UNSIGNED);
        EXPECT_EQ(r.volts, DDIAG_NO_UNSIGNED);
        // Without a reading the status is OK on both ports and the cause N/A. The output port
        // turns to NOT_SUPPORTED once a reading has come in, as checked below.
        EXPECT_EQ(r.status, DDIAG_OK);
        EXPECT_STREQ(r.cause, "N/A");
    }
    module->never_ready = false;
    polls();
    ddiag_result out = ddiag(1), in = ddiag(2);
    EXPECT_EQ(out.status, DDIAG_NOT_SUPPORTED);
    EXPECT_EQ(out.temperature, 25);
    EXPECT_EQ(out.tx_power, 10000);
    EXPECT_EQ(out.volts, 5000u);
    EXPECT_EQ(out.rx_power, static_cast<int32_t>(DDIAG_NO_VALUE));
    EXPECT_EQ(in.rx_power, -12000);
    EXPECT_EQ(in.status, DDIAG_OK);
    EXPECT_STREQ(in.cause, "N/A");
}

TEST_F(Raman, InputAlarmsRaiseTheirTrapsOnceAndClearThemOnce)
{
    start();
    module->answers[C_INPUT] = static_cast<uint16_t>(-1234);
    module->answers[C_PUMP] = 1234;
    // The two readings are taken in before any alarm is raised, because the causes and traps print
    // them. -1234 is in hundredths of a dBm and appears as -12.34 in the cause and -12.340 in the
    // trap; 1234 is in tenths of a milliwatt and appears as 123.40 and 123.400.
    polls();
    struct {
        const char *name;
        uint8_t status;
        uint16_t alarms;
        const char *cause, *raised, *cleared;
    } cases[] = {
        {"signal", R_RX_LOS, 0, "RX Loss of Signal Alarm (rx -12.34dBm)", "Rx Power Too Low, -12.340",
         "Rx Power Ok, -12.340"},
        {"pump", R_PUMP_LOSS, 0, "TX Loss of Pump Power Alarm (tx 123.40mW)", "Tx Power Too Low, 123.400",
         "Tx Power Ok, 123.400"},
        {"reflection", 0, 0x0004, "N/A", "Reflection Detected", "Reflection Ceased"},
        {"temperature", R_TEMP_ALARM, 0, "N/A", "Temp Too High, Slot Temperature: 25", "Temp Ok, Slot Temperature: 25"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        module->regs[R_STATUS] = k.status;
        module->answers[C_ALARMS] = k.alarms;
        // The alarm stands for four polls and its trap may appear once, so the driver must report
        // the change and not the state. The order in which the two halves are joined does not
        // matter, as the text is just counted.
        std::string seen = polls() + polls();
        EXPECT_EQ(count_of(seen, k.raised), 1);
        EXPECT_EQ(count_of(seen, k.cleared), 0);
        ddiag_result in = ddiag(2);
        EXPECT_STREQ(in.cause, k.cause);
        // The temperature alarm belongs to the slot, so the port stays OK while it is raised.
        // Reflection does put the port into alarm although its cause text remains N/A.
        bool port_alarm = k.status != R_TEMP_ALARM;
        EXPECT_EQ(in.status, port_alarm ? DDIAG_ALARM : DDIAG_OK);
        // Both sources are cleared whichever one the case used, so that the next case starts
        // without an alarm and sees its own trap alone.
        module->regs[R_STATUS] = 0;
        module->answers[C_ALARMS] = 0;
        seen = polls() + polls();
        EXPECT_EQ(count_of(seen, k.raised), 0);
        EXPECT_EQ(count_of(seen, k.cleared), 1);
        EXPECT_EQ(ddiag(2).status, DDIAG_OK);
    }
    // With both losses the pump's text, written last, stays.
    module->regs[R_STATUS] = R_RX_LOS | R_PUMP_LOSS;
    polls();
    EXPECT_STREQ(ddiag(2).cause, "TX Loss of Pump Power Alarm (tx 123.40mW)");
    EXPECT_EQ(ddiag(1).status, DDIAG_NOT_SUPPORTED) << "the output port has no alarms";
}

TEST_F(Raman, TheInputPortAnswersGainPumpPowerAndReflection)
{
    start();
    module->answers[C_PUMP] = 1234;
    polls();
    element *in = port_at(2, 2), *out = port_at(2, 1);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    const PortOps *ops = to_port(in)->port_ops;
    int32_t v = 0;
    EXPECT_EQ(ops->getAmpGain(in, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 10000);
    EXPECT_EQ(ops->getPumpPwr(in, &v, GET_OP_OPER), 0);
    // The answer 1234 in tenths of a milliwatt is 123.4 mW, which the getter returns in
    // thousandths as 123400.
    EXPECT_EQ(v, 123400);
    EXPECT_EQ(ops->getReflection(in, &v), 0);
    EXPECT_EQ(v, -30000);

    // The variable is set to 12345 before each call, so the table can tell a getter that leaves it
    // alone from one that writes. The jumper and admin queries return the same code, but admin
    // also stores -1.
    struct {
        const char *name;
        csl_get_int_fn get;
        int get_op;
        int rc;
        int32_t value;  // 12345: left as it was
    } cases[] = {
        {"gain default", ops->getAmpGain, GET_OP_DEFAULT, CSL_NO_DEFAULT, 12345},
        {"gain jumper", ops->getAmpGain, GET_OP_JUMPER, CSL_NO_VALUE, 12345},
        {"gain admin", ops->getAmpGain, GET_OP_ADMIN, CSL_NO_VALUE, -1},
        {"pump admin", ops->getPumpPwr, GET_OP_ADMIN, CSL_NO_VALUE, -1},
        {"pump default", ops->getPumpPwr, GET_OP_DEFAULT, CSL_NO_DEFAULT, 12345},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        v = 12345;
        EXPECT_EQ(k.get(in, &v, k.get_op), k.rc);
        EXPECT_EQ(v, k.value);
    }
    EXPECT_NE(to_port(out)->port_ops->getPumpPwr, ops->getPumpPwr) << "the output port has no pump";
}

TEST_F(Raman, ThreeVirtualSlotsStandLeftOfTheModule)
{
    start();
    // module_slot counts from the left, so the module itself is number 4. The ports sit in number
    // 1, the two slots between share a driver and have none, and the first slot's idc is 100701
    // against 200701 for those two.
    struct {
        int32_t slot, idc;
        const slot_driver *driver;
        int32_t module_type, module_slot, ports;
    } want[] = {
        {2, 100701, &vx520_ramanv_driver, 702, 1, 2},
        {3, 200701, &vx520_ramanv1_driver, 704, 2, 0},
        {4, 200701, &vx520_ramanv1_driver, 704, 3, 0},
        {5, 701, &vx520_raman_driver, 701, 4, 2},
    };
    for (const auto &k : want) {
        SCOPED_TRACE(k.slot);
        element *s = slot_at(k.slot);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(element_idc(s), k.idc);
        EXPECT_EQ(to_slot(s)->row->driver, k.driver);
        EXPECT_EQ(to_slot(s)->module_type, k.module_type);
        EXPECT_EQ(to_slot(s)->module_slot, k.module_slot);
        EXPECT_EQ(s->nmaxchildren, k.ports);
        EXPECT_EQ(to_slot(s)->operation_type, 39);
        // The four slots share one pmem block, the physical module's. The temperature the poll
        // reads for slot 5 is therefore also what the virtual slots answer.
        EXPECT_EQ(s->pmem, home->pmem);
        int32_t v = 0;
        to_slot(s)->slot_ops->getTemperature(s, &v, GET_OP_OPER);
        EXPECT_EQ(v, 25);
    }
    EXPECT_EQ(home->pin, nullptr);
    EXPECT_TRUE(home->flags & ELEM_KEEPS_CONFIG);
    EXPECT_EQ(description(slot_at(2)), "701, Firmware 0x12, KLOTZ S/N 712345");

    // The port slot resets the controller; the others keep the default.
    element *ports = slot_at(2);
    const SlotOps *ops = to_slot(ports)->slot_ops;
    // Of the two values tried, 5 is the one that resets and 4 is refused. With 5 the check pass
    // returns success but must leave the controller alone; the reset comes with the commit.
    EXPECT_EQ(ops->setReset(ports, 4, SET_OP_COMMIT), CSL_REFUSED);
    int resets = module->resets;
    EXPECT_EQ(ops->setReset(ports, 5, SET_OP_CHECK), 0);
    EXPECT_EQ(module->resets, resets);
    EXPECT_EQ(ops->setReset(ports, 5, SET_OP_COMMIT), 0);
    EXPECT_EQ(module->resets, resets + 1);
    int32_t v = 0;
    ops->getMaxLed(ports, &v);
    EXPECT_EQ(v, 0);

    std::string error;
    // Pulling the physical module must clear its whole span within one poll, slots 2 to 5.
    ASSERT_EQ(sim_slot_empty(5, &error), 0) << error;
    poll_system();
    for (int32_t s = 2; s <= 5; s++)
        EXPECT_EQ(slot_at(s), nullptr) << s;
}

// A module too low for its span stays out before it places anything, and
// says so once however many passes try it.  Was: in slot 2 it came in with
// the one virtual slot there was room for.
TEST_F(Raman, AModuleTooLowForItsSpanStaysOutAndSaysItOnce)
{
    build(2);
    testlog::clear();
    // start_daemon is called directly because run_daemon asserts that the module has an element,
    // which is just what must not happen here. In slot 2 there is one slot to the left, and the
    // span needs three.
    start_daemon();
    ASSERT_FALSE(HasFatalFailure());
    polls();
    for (int32_t s = 1; s <= 2; s++)
        EXPECT_EQ(slot_at(s), nullptr) << s;
    // Said when found (and once more if the discovery pass's tree is rebuilt).
    const int said = testlog::count("1.2: no slot left of slot 1 for board");
    EXPECT_GE(said, 1);
    EXPECT_LE(said, 2);
    polls();
    // The count is compared with the earlier one and not with a fixed number, since one or two
    // lines are accepted at start. What matters is that further polls add none.
    EXPECT_EQ(testlog::count("1.2: no slot left of slot 1 for board"), said);
    EXPECT_EQ(testlog::count("Module In, Slot Type: 701"), 0);
}

TEST_F(Raman, TheDebugCommandSendsOneCommand)
{
    start();
    EXPECT_EQ(run_text_command(raman_rs232_cmd, {"1.5", "6"}), "cmd=0x06 got data 5 (0x0005)\n");
    module->commands.clear();
    // Both arguments are hexadecimal and cut to the width of their fields: 148 becomes the command
    // 0x48 and 10708 the data 0x0708. The register checks below find the two data bytes in the
    // same places as the transaction test.
    EXPECT_EQ(run_text_command(raman_rs232_cmd, {"1.5", "148", "10708"}), "cmd=0x48 got data 0 (0x0000)\n");
    EXPECT_EQ(module->regs[210], 0x07);
    EXPECT_EQ(module->regs[211], 0x08);
    module->answers[C_INPUT] = static_cast<uint16_t>(-1234);
    // 32 is C_INPUT. The answer is printed as a signed decimal and again as its raw 16 bits.
    EXPECT_EQ(run_text_command(raman_rs232_cmd, {"1.5", "32"}), "cmd=0x32 got data -1234 (0xfb2e)\n");
    // Slots 1.4 and 1.2 are virtual slots of this very module and are refused all the same: the
    // command wants the physical slot. Slot 1.9 is empty and gets a different line. A wrong number
    // of arguments gives the usage text alone, a malformed slot names the word first.
    struct {
        std::vector<std::string> args;
        const char *text;
    } cases[] = {
        {{"1.5"}, "usage: raman C.S cmd [dxdy]\n"},
        {{"1.5", "6", "0", "0"}, "usage: raman C.S cmd [dxdy]\n"},
        {{"x", "6"}, "'x' is not a slot!\nusage: raman C.S cmd [dxdy]\n"},
        {{"1.9", "6"}, "Slot 1.9 doesn't exist!\n"},
        {{"1.4", "6"}, "Slot 1.4 is not an RAMAN!\n"},
        {{"1.2", "6"}, "Slot 1.2 is not an RAMAN!\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(run_text_command(raman_rs232_cmd, k.args), k.text);
    }
    module->busy_forever = true;
    // The failure line repeats the data in four hexadecimal digits, so the argument 1 shows as
    // 0x0001.
    EXPECT_EQ(run_text_command(raman_rs232_cmd, {"1.5", "35", "1"}), "rs232 cmd=0x35, dxdy=0x0001 failed\n");
}

// The RPC method's runner with a poller thread that polls and publishes
// its read-only copy: the command holds no tree lock while the poller runs
// it as one of its jobs, and its transaction never interleaves with the
// poll's.
TEST_F(Raman, TheMethodRunsOnThePollerBetweenItsTransactions)
{
    start();
    std::atomic<bool> stop{false};
    // The test's thread gives up the poller role before the new thread takes it, and takes it back
    // after the join. Its calls must go through the queue like those of any other thread, and a
    // thread marked as poller is expected to do that work itself.
    mark_poller_thread(false);
    // A queued job finds the copy swapped first: a command that held the
    // tree for reading while it waits would make the swap wait on it.
    std::thread poller([&] {
        mark_poller_thread(true);
        while (!stop) {
            int queued = 0;
            block_on_writeq(0, 0, &queued);
            publish_copy();
            if (queued)
                process_writeq();
            else
                poll_system();
        }
        // One more pass after the loop runs a job that was queued after the last look at the
        // queue, so that its caller is not left waiting.
        process_writeq();
        mark_poller_thread(false);
    });
    auto call = [](const char *slot, const char *cmd) {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_value *params = xmlrpc_build_value(&env, "(ss)", slot, cmd);
        xmlrpc_value *reply = exec_generic_callback(&env, params, nullptr, raman_rs232_cmd);
        const void *data = nullptr;
        size_t len = 0;
        if (reply)
            xmlrpc_parse_value(&env, reply, "6", &data, &len);
        // The text is copied before the reply is released, because data points into it. The last
        // byte is the terminator and is left off.
        std::string text = data && len ? std::string(static_cast<const char *>(data), len - 1) : "<none>";
        if (reply)
            xmlrpc_DECREF(reply);
        xmlrpc_DECREF(params);
        xmlrpc_env_clean(&env);
        return text;
    };
    std::string text, other;
    for (int i = 0; i < 5; i++)
        text += call("1.5", "6");
    other = call("1.4", "6");
    // The flag is set after the last reply has arrived. Set earlier, it could end the poller while
    // a call still waits for it; without it the join would not return.
    stop = true;
    poller.join();
    mark_poller_thread(true);
    std::string want;
    for (int i = 0; i < 5; i++)
        want += "cmd=0x06 got data 5 (0x0005)\n";
    EXPECT_EQ(text, want);
    EXPECT_EQ(other, "Slot 1.4 is not an RAMAN!\n");
    EXPECT_GT(module->commands.size(), 5u);
    EXPECT_EQ(module->overlapped, 0) << "a command written over an unread answer";
}

}  // namespace
