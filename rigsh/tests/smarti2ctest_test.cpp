// The smarti2c group in-process against the smart-I2C modules of the kit
// in slots 3 and 5 (handshake devices 0x22 and 0x24): rigsh's transport
// operations, msgw and msgr, and every transfer they make.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"
#include "rigsh/smarti2ctest.h"

#include "kit_shell.h"
#include "libhearth/misc.h"
#include "simhw/simhw.h"
#include "simhw/smarti2c_model.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The comma expression runs sim_private_ipc while globals are initialised, so before any test
// body, and the constant only gives the call a place to happen.
const bool si2c_own_ipc = (sim_private_ipc(), true);

// The list ends with a null pointer, which is how i2c_probe, given no count, can find its end.
const i2c_driver *const si2c_sim_drivers[] = {&i2c_sim_driver, nullptr};

using si2c_bytes = std::vector<uint8_t>;

// The bytes msgw makes from the seed counter's values first + 1 onwards.
si2c_bytes si2c_expected(uint32_t first, size_t n)
{
    si2c_bytes b;
    for (size_t i = 0; i < n; i++) {
        // Every byte gets a fresh seed, one higher than the last. With first = 16 and n = 16 the
        // seeds run from 17 to 32. The result is compared with rand of the same C library, so no
        // byte values are fixed here.
        srand(first + 1 + static_cast<unsigned>(i));
        b.push_back(static_cast<uint8_t>(rand() & 0xFF));
    }
    return b;
}

// I2C transfers as "dev offset len", writes with " [bytes]".
std::vector<std::string> si2c_xfers(void) { return kit_shell::transfers(kit_shell::PLAIN); }

// Slots made by newSlot are released with free, not delete. It releases one node and does not
// follow next, so each node of a list needs its own owner.
struct si2c_slot_free {
    void operator()(msg_slot *s) const { free(s); }
};

class SmartI2cTest : public testing::Test {
protected:
    std::shared_ptr<sim_si2c_bus> win;
    sim_si2c_module *m3 = nullptr;
    sim_si2c_module *m5 = nullptr;

    void SetUp() override
    {
        (void)si2c_own_ipc;
        // The order matters: the simulation starts first, the modules are plugged into the
        // attached bus, and the drivers are probed before the shell commands that use them are
        // registered.
        sim_begin();
        win = sim_si2c_attach(sim_target(TARGET_BACKPLANE));
        m3 = sim_si2c_plug(win.get(), 3);
        m5 = sim_si2c_plug(win.get(), 5);
        ASSERT_EQ(i2c_probe(si2c_sim_drivers), 0);
        debug_print = 0;
        rigsh_register_all();
        // startrx installs rigsh's operations for the smart-I2C code. The logs are cleared only
        // afterwards, so a test sees just the transfers it caused itself.
        kit_shell::type_line("startrx");
        testlog::clear();
        sim_log_clear();
    }
    void TearDown() override
    {
        // Slots are numbered from 1, so the loop includes SMARTI2C_SLOTS. A message still queued
        // for a slot is dropped through the timeout path, so that it cannot show up in the next
        // test.
        for (uint32_t s = 1; s <= SMARTI2C_SLOTS; s++) {
            bool complete;
            if (smartI2cQueued(s, &complete))
                smartI2cRxTimeout(nullptr, s);
        }
        // The operations are taken out before the bus goes away, and kit_shell::end comes last.
        addSmartI2cMethods(nullptr);
        win.reset();
        kit_shell::end();
    }
};

// ---- the operations ------------------------------------------------------------------

TEST_F(SmartI2cTest, TableFillsTheSlotsTheShellAnswers)
{
    const msgbus_ops &o = smarti2c_msgbus_ops;
    EXPECT_EQ(o.compactAck(), 1);
    EXPECT_EQ(o.ackPolls(), 16);
    ASSERT_NE(o.reserved5, nullptr);
    // The entry only has to be present and callable with no arguments; no effect is checked.
    o.reserved5();
    EXPECT_EQ(o.msgStarted, nullptr);
    EXPECT_EQ(o.msgAllocated, nullptr);
    EXPECT_EQ(o.startTimer, nullptr);
    // The newSlot pointer serves as the mark that the installed table is rigsh's own.
    EXPECT_EQ(o.stopTimer, nullptr);
    // startrx installs it, stoprx leaves it, startrx again changes nothing.
    EXPECT_EQ(getSmartI2cOps()->newSlot, o.newSlot);
    kit_shell::type_line("stoprx");
    kit_shell::type_line("startrx");
    EXPECT_EQ(getSmartI2cOps()->peerPending, o.peerPending);
}

TEST_F(SmartI2cTest, NewSlotLeadsTheListWithBothHandshakeOperations)
{
    std::unique_ptr<msg_slot, si2c_slot_free> tail(smarti2c_msgbus_ops.newSlot(3, nullptr));
    // The second argument becomes the next pointer, so each new slot goes in front of the list.
    // This is why the commands below reach the last slot typed first.
    std::unique_ptr<msg_slot, si2c_slot_free> head(smarti2c_msgbus_ops.newSlot(5, tail.get()));
    EXPECT_EQ(head->slot, 5u);
    EXPECT_EQ(head->next, tail.get());
    EXPECT_EQ(head->status, 0u);
    EXPECT_EQ(head->access, nullptr);
    EXPECT_NE(head->readHandshake, nullptr);
    EXPECT_NE(head->writeHandshake, nullptr);
}

TEST_F(SmartI2cTest, HandshakeWriteNeverWritesTheModulesFlag)
{
    struct {
        const char *name;
        // The last field is the module's own flag. Set alone it yields 00, so it is masked out of
        // the written byte, while the field before it alone yields 02.
        msg_handshake hs;
        const char *xfer;
    } cases[] = {
        {"all flags", {1, 2, 1, 1, 1, 1}, "22 250 1 [33]"},
        {"response only", {0, 0, 0, 0, 1, 0}, "22 250 1 [02]"},
        {"module flag only", {0, 0, 0, 0, 0, 1}, "22 250 1 [00]"},
    };
    std::unique_ptr<msg_slot, si2c_slot_free> s(smarti2c_msgbus_ops.newSlot(3, nullptr));
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_log_clear();
        EXPECT_EQ(s->writeHandshake(&c.hs, 3), 1);
        EXPECT_EQ(si2c_xfers(), std::vector<std::string>{c.xfer});
    }
}

TEST_F(SmartI2cTest, HandshakeReadNeedsTheValidBit)
{
    std::unique_ptr<msg_slot, si2c_slot_free> s(smarti2c_msgbus_ops.newSlot(3, nullptr));
    msg_handshake hs = {};
    // Offset 0 is read first, and with the mode at 0 the read stops there with answer 0. Only with
    // the mode at 1 does the second read, of the handshake byte at offset 250, follow.
    m3->mode = 0;
    EXPECT_EQ(s->readHandshake(&hs, 3), 0);
    EXPECT_EQ(si2c_xfers(), std::vector<std::string>{"22 0 1"});
    m3->mode = 1;
    sim_log_clear();
    int answer = s->readHandshake(&hs, 3);
    EXPECT_EQ(si2c_xfers(), (std::vector<std::string>{"22 0 1", "22 250 1"}));
    // The answer is the cmdAccess flag, not a success code, so 0 can mean a failed read as well as
    // a clear flag.
    EXPECT_EQ(static_cast<uint32_t>(answer), hs.cmdAccess);
    EXPECT_EQ(msgHandshakeToByte(&hs), m3->handshake_read());
}

TEST_F(SmartI2cTest, FailedAccessesAreLoggedAndAnswerZero)
{
    std::unique_ptr<msg_slot, si2c_slot_free> s(smarti2c_msgbus_ops.newSlot(3, nullptr));
    // The fault has to last through three separate calls, and is cleared by hand at the end of the
    // test.
    sim_nack(TARGET_BACKPLANE, 0x22, -1);
    msg_handshake hs = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(s->readHandshake(&hs, 3), 0);
    EXPECT_EQ(s->writeHandshake(&hs, 3), 0);
    EXPECT_EQ(smarti2c_msgbus_ops.peerPending(3), 0);
    // The captured output is thrown away; the messages are looked up in the test log instead.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(testlog::contains("lc: read handshake failed 0\n"));
    EXPECT_TRUE(testlog::contains("lc: write handshake failed 1\n"));
    EXPECT_TRUE(testlog::contains("lc: read handshake failed\n"));
    sim_faults_clear(TARGET_BACKPLANE, 0x22);
}

// ---- msgw ----------------------------------------------------------------------------

TEST_F(SmartI2cTest, MsgwSendsToEverySlotListedLastSlotFirst)
{
    kit_shell::typed r = kit_shell::type_line("msgw 16 2 3 5");
    EXPECT_EQ(r.answer, 0);
    // 29 is the length of this line: 18 characters of text, 5 for each of the two slots and the
    // newline.
    EXPECT_EQ(r.out.substr(0, 29), "send data to slot:   3,   5,\n");
    EXPECT_TRUE(kit_shell::has(r.out, "send data:\n"));
    // Two rounds to two slots give two of these lines, so the command reports once per round and
    // not once per slot.
    int ok = 0;
    for (size_t at = r.out.find("is sent ok, crc "); at != std::string::npos;
         at = r.out.find("is sent ok, crc ", at + 1))
        ok++;
    EXPECT_EQ(ok, 2);
    ASSERT_EQ(m3->received.size(), 2u);
    ASSERT_EQ(m5->received.size(), 2u);
    EXPECT_EQ(m3->received, m5->received);
    char crc[32];
    // The printed checksum is compared with one computed over the second message, starting from 0
    // and covering all 16 bytes.
    snprintf(crc, sizeof crc, "is sent ok, crc %x\n", crc8_update(0, m3->received[1].data(), 16));
    EXPECT_TRUE(kit_shell::has(r.out, crc));
    // The list is walked from its head: PEM on and off reach slot 5 first.
    std::vector<std::string> x = si2c_xfers();
    // The iterator arithmetic below needs at least two transfers at either end, hence the hard
    // stop.
    ASSERT_GE(x.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(x.begin(), x.begin() + 2), (std::vector<std::string>{"24 0 1 [01]", "22 0 1 [01]"}));
    EXPECT_EQ(std::vector<std::string>(x.end() - 2, x.end()), (std::vector<std::string>{"24 0 1 [00]", "22 0 1 [00]"}));
}

TEST_F(SmartI2cTest, MsgwDataFollowTheSeedCounter)
{
    // The counter outlives a command, so its start value has to be set for the expected bytes to
    // be known. The first message uses seeds 1 to 16 and the second 17 to 32.
    smarti2c_seed = 0;  // as in a fresh process
    kit_shell::type_line("msgw 16 1 3");
    kit_shell::type_line("msgw 16 1 3");
    ASSERT_EQ(m3->received.size(), 2u);
    EXPECT_EQ(m3->received[0], si2c_expected(0, 16));
    EXPECT_EQ(m3->received[1], si2c_expected(16, 16));
    EXPECT_NE(m3->received[0], m3->received[1]);
    smarti2c_seed = 0;
    kit_shell::type_line("msgw 16 1 3");
    ASSERT_EQ(m3->received.size(), 3u);
    // With the counter set back to 0 the same bytes come out again, so the data depend on nothing
    // but the counter.
    EXPECT_EQ(m3->received[2], m3->received[0]);
}

TEST_F(SmartI2cTest, MsgwWithoutRepeatsOnlySwitchesTheWindowsOnAndOff)
{
    kit_shell::typed r = kit_shell::type_line("msgw 16 0 3");
    EXPECT_EQ(r.out, "send data to slot:   3,\n");
    // With a repeat counter of 0 the slot is still switched on and off again, but no message frame
    // is sent in between.
    EXPECT_EQ(si2c_xfers(), (std::vector<std::string>{"22 0 1 [01]", "22 0 1 [00]"}));
    EXPECT_TRUE(m3->frames.empty());
}

TEST_F(SmartI2cTest, MsgwReportsADroppedSlotAndStillServesTheOther)
{
    // Slot 3 is plugged in but refuses access, so its message is given up and reported, while slot
    // 5 gets its copy without a word in the output.
    m3->faults.no_access = true;
    kit_shell::typed r = kit_shell::type_line("msgw 16 1 3 5");
    EXPECT_TRUE(kit_shell::has(r.out, "slot (3) status 8001\nslot (3) is dropped\n"));
    EXPECT_FALSE(kit_shell::has(r.out, "slot (5)"));
    EXPECT_TRUE(m3->received.empty());
    EXPECT_EQ(m5->received.size(), 1u);
}

TEST_F(SmartI2cTest, MsgwSwitchesEveryListedSlotThoughOneHasNoDevice)
{
    // The list is walked from its last slot: slot 3 answers nothing, and
    // slot 5 behind it still gets its windows switched on and its message.
    sim_nack(TARGET_BACKPLANE, 0x22, -1);
    // With the slots typed as 5 3, slot 3 is the head of the list, so the failing device comes
    // before the working one at both switching steps.
    kit_shell::typed r = kit_shell::type_line("msgw 16 1 5 3");
    sim_faults_clear(TARGET_BACKPLANE, 0x22);
    std::vector<std::string> x = si2c_xfers();
    EXPECT_NE(std::find(x.begin(), x.end(), "24 0 1 [01]"), x.end()) << r.out;
    EXPECT_NE(std::find(x.begin(), x.end(), "24 0 1 [00]"), x.end()) << r.out;
    EXPECT_EQ(m5->received.size(), 1u) << r.out;
}

TEST_F(SmartI2cTest, MsgwAndMsgrPrintTheirUsage)
{
    EXPECT_EQ(kit_shell::type_line("msgw 16").out, "msgw <size> <repeat counter> <slot1> <slot2> ...\n");
    EXPECT_EQ(kit_shell::type_line("msgr").out, "msgr <size> <slot> <repeat counter>\n");
    EXPECT_TRUE(si2c_xfers().empty());
}

TEST_F(SmartI2cTest, BadSizesAndSlotsReachNoDevice)
{
    struct {
        const char *line;
        const char *text;
    } cases[] = {
        {"msgw 16 1 3 17", "msgw: bad slot 17: 1-16 only\n"},
        {"msgw 16 1 0 3", "msgw: bad slot 0: 1-16 only\n"},
        {"msgw 4000000000 1 3", "msgw: bad size 4000000000: 63240 at most\n"},
        {"msgw zz 1 3", "msgw: bad size zz: 63240 at most\n"},
        {"msgw 16 -1 3", "msgw: bad repeat counter -1\n"},
        {"msgw 16 1 3x", "msgw: bad slot 3x: 1-16 only\n"},
        {"msgr 16 40", "msgr: bad slot 40: 1-16 only\n"},
        {"msgr 63241 3", "msgr: bad size 63241: 63240 at most\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sim_log_clear();
        // The whole output is compared, so a bad line gives one message and nothing else.
        EXPECT_EQ(kit_shell::type_line(c.line).out, c.text);
        EXPECT_TRUE(si2c_xfers().empty());
    }
}

// ---- msgr ----------------------------------------------------------------------------

TEST_F(SmartI2cTest, MsgrReceivesWhatTheModuleQueued)
{
    si2c_bytes msg(32);
    for (size_t i = 0; i < msg.size(); i++)
        msg[i] = static_cast<uint8_t>(0xC0 + i);
    // The message is queued in the module before the command is typed, so msgr finds it waiting.
    // Its bytes run from c0 to df, which makes the start of the printed dump easy to recognise.
    m3->send(msg);
    kit_shell::typed r = kit_shell::type_line("msgr 32 3 1");
    char crc[32];
    snprintf(crc, sizeof crc, ") crc is %x\n", crc8_update(0, msg.data(), msg.size()));
    EXPECT_TRUE(kit_shell::has(r.out, "I received message(")) << r.out;
    EXPECT_TRUE(kit_shell::has(r.out, crc));
    EXPECT_TRUE(kit_shell::has(r.out, "receive data:\n[00] c0 c1 c2 "));
    // The module's queue must be empty afterwards, which shows that the message was taken and not
    // just read.
    EXPECT_EQ(m3->outgoing(), 0u);
    // The response window is released first, then the module switched on.
    std::vector<std::string> x = si2c_xfers();
    ASSERT_GE(x.size(), 2u);
    EXPECT_EQ(x[0], "22 250 1 [02]");
    EXPECT_EQ(x[1], "22 0 1 [01]");
    EXPECT_EQ(x.back(), "22 0 1 [00]");
}

}  // namespace
