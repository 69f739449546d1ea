// The four-port switch module's driver in process against its model: the
// module in slot 3 of the kit's sbt chassis.  Register writes are read back
// from the kit's transaction log, the switch chip's registers from its
// model behind the SPI proxy.
#include "sbtd/slots/switches/vx520_sw22.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_hacks.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/slots/nm/kendin.h"
#include "sbtd/slots/advanced/vx520_pe.h"
#include "simhw/modules/vx520_sw22.h"
#include "simhw/slots.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testlog.h"
#include "test_octets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t SW_SLOT = 3;
// Address that writes_of and reads_of match against the transaction log, so traffic to other
// devices, the proxy memory for instance, is left out of their counts.
constexpr uint32_t SW_ADDR = sim_slot_controller(SW_SLOT);

// The module's registers as its manual numbers them.
constexpr uint32_t R_PROXY = 0, R_CAGE_SELECT = 4, R_BUS = 194, R_LIN = 198, R_MODE = 201, R_PORT1 = 204,
                   R_TRUNK = 206, R_STATUS1 = 212;
// Settings as the port ops take them. A getter answers 1 instead where the setting does not apply,
// as getSelectLink does outside redundant mode.
constexpr int32_t OFF = 2, ON = 3;
constexpr int32_t SEL_OPER = GET_OP_OPER;

// An SFP in port 2's cage.
const std::string SW_SFP2 = R"(, "pluggables": [)" + kit_sfp(2) + "]";

// Each test calls start() first, then works from both sides: it changes or reads the model's
// registers directly, and calls the driver through the slot and port ops. The driver works from
// images of the registers, so a change made in the model has to be followed by a refresh or a poll
// before the ops are asked about it.
class Sw22 : public ModuleKitTest<sim_sw22_block, sim_sw22_of> {
protected:
    // Both strings are spliced into the kit's JSON behind existing members, so a non-empty one has
    // to begin with a comma, as SW_SFP2 does.
    void start(const std::string &params = "", const std::string &slot_extra = "")
    {
        start_module(SW_SLOT, 461, "vx520_sw22", params, slot_extra);
    }

    // The module's writes of one register, in order, one byte each.
    std::vector<uint8_t> writes_of(uint32_t reg)
    {
        std::vector<uint8_t> out;
        for (const sim_log_entry &e : sim_log()) {
            // Keeps only writes to the module that moved at least one byte. The test for a
            // negative offset must come before the cast below, which would turn it into a huge
            // register number.
            if (e.kind != 'I' || !(e.flags & I2C_F_WRITE) || e.dev != SW_ADDR || e.result <= 0 || e.offset < 0)
                continue;
            // One block write can cover several registers, so each byte is matched by its own
            // position: in a write of three bytes at 204, the byte at i = 2 belongs to register
            // 206.
            for (size_t i = 0; i < e.bytes.size(); i++)
                if (static_cast<uint32_t>(e.offset) + i == reg)
                    out.push_back(e.bytes[i]);
        }
        return out;
    }

    // Counts reads that start exactly at the register. A block read that merely runs over it is
    // not counted, while a failed read is, since the result is not looked at.
    int reads_of(uint32_t reg)
    {
        int n = 0;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && !(e.flags & I2C_F_WRITE) && e.dev == SW_ADDR && e.offset == static_cast<int32_t>(reg))
                n++;
        return n;
    }

    // The mode switched under the running module, as the next poll reads it.
    void set_mode(uint8_t reg201)
    {
        // Setting the model directly leaves no driver write in the log. The refresh then brings
        // the value into the driver's image, without which the ops would still answer for the old
        // mode.
        m->regs[R_MODE] = reg201;
        // A failing ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(bitRegRefreshBank(s, BIT_BANK_POUT), 0);
    }

    // Sends one command to the proxy target through the slot's i2c op. The answer is the op's byte
    // count, which the tests below expect to be 0 when the transfer fails.
    int proxied(bool write, int32_t offset, uint32_t len, uint8_t *data)
    {
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, 0, offset, len, TARGET_PROXY, data};
        return s->ops->i2c(s, &c);
    }
};

TEST_F(Sw22, PlugInBuildsTwoCopperPortsAndTwoCages)
{
    start("", SW_SFP2);
    EXPECT_EQ(s->nmaxchildren, 4);
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_EQ(s->pmem->nregs, 1);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    // Row codes in port order: the copper ports 1 and 4 have code 1, the cages of ports 2 and 3
    // have code 125.
    const uint32_t codes[] = {1, 125, 125, 1};
    for (int32_t n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        ASSERT_NE(port(n), nullptr);
        EXPECT_EQ(to_port(port(n))->row->code, codes[n - 1]);
        ASSERT_NE(to_port(port(n))->history.stats, nullptr);
        EXPECT_EQ(port(n)->ops->csl_adjust, &sw22_Port_csl_adjust);
    }
    EXPECT_EQ(port(2)->i2c_speed, ELEM_SPEED_25);
    EXPECT_EQ(port(3)->i2c_speed, ELEM_SPEED_25);
    EXPECT_EQ(m->regs[R_PROXY] & 1, 0) << "the proxy closed at plug-in";

    char vendor[51] = {};
    ops(2)->getVendorInfo(port(2), vendor, sizeof vendor);
    EXPECT_STREQ(vendor, "SIMULATED SFP") << "read from the cage on the backplane";
    EXPECT_EQ(m->regs[R_BUS] & 0x04, 0) << "the SFP bus request dropped after the reads";

    int32_t v = 0;
    slot_ops()->getMaxLed(s, &v);
    EXPECT_EQ(v, 9);
    const char *const names[] = {"PWR/NMS", "LNK/ACT", "FDX", "DD", "SP", "DD", "SP", "LNK/ACT", "FDX",
                                 "<unknown LED 10>"};
    // Runs one past the maximum of 9 to show that a number out of range gets a text of its own.
    for (int led = 1; led <= 10; led++) {
        char text[40];
        slot_ops()->getLedDescription(s, led, text, sizeof text);
        EXPECT_STREQ(text, names[led - 1]) << led;
    }
}

TEST_F(Sw22, ModeRegisterGivesTheOperationTypeEveryTime)
{
    start();
    // The mode sits in the top two bits of register 201, so the four cases step by 0x40 and cover
    // each value those bits can take.
    struct {
        const char *name;
        uint8_t reg;
        int32_t type;
    } const cases[] = {{"repeater", 0x00, 4}, {"converter", 0x40, 3}, {"redundant", 0x80, 12}, {"switch", 0xC0, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_mode(c.reg);
        int32_t v = 0;
        ASSERT_EQ(slot_ops()->getOperationType(s, &v, SEL_OPER), 0);
        EXPECT_EQ(v, c.type);
        // v still holds the operation type here, 4, 3, 12 or 5. Finding 1 afterwards shows that
        // the getter stores a value even when it answers -94.
        int rc = slot_ops()->getRedundancy(s, &v, SEL_OPER);
        EXPECT_EQ(rc, c.type == 12 ? 0 : -94);
        EXPECT_EQ(v, c.type == 12 ? 3 : 1);
        EXPECT_EQ(slot_ops()->getRedundancy(s, &v, GET_OP_DEFAULT), -100);
    }
}

TEST_F(Sw22, RedundantModeTakesPort4OutAndKeepsTheTrunkPortsEnabled)
{
    start();
    set_mode(0x80);
    // While port 4 is out, speed and duplex read 1, enable reads 2 (off), and each setter tried is
    // refused with -95.
    EXPECT_EQ(get(ops(4)->getSpeed, 4, SEL_OPER), 1);
    EXPECT_EQ(get(ops(4)->getDuplex, 4, GET_OP_ADMIN), 1);
    int32_t v = 0;
    EXPECT_EQ(ops(4)->getSpeed(port(4), &v, GET_OP_DEFAULT), -100);
    EXPECT_EQ(ops(4)->getAutoNegotiation(port(4), &v, GET_OP_JUMPER), -94);
    EXPECT_EQ(get(ops(4)->getEnable, 4), 2);
    EXPECT_EQ(ops(4)->setEnable(port(4), ON, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(4)->setAutoNegotiation(port(4), ON, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(4)->setMDIPinout(port(4), 3, SET_OP_COMMIT), -95);
    test_octets ad(4);
    ops(4)->getAutoNegEditable(port(4), ad.os(), GET_OP_ADMIN);
    // The answer is still one octet long, but with no bit set: none of the abilities can be edited
    // while the port is out.
    EXPECT_EQ(ad.cur_len(), 1u);
    EXPECT_EQ(ad.data()[0], 0);

    for (int32_t p : {2, 3}) {
        SCOPED_TRACE(p);
        // Drops any earlier message, so the text compared below can only come from this setEnable
        // call.
        sbfree(&port(p)->msg);
        // The message is expected from a call made outside the poller thread, so the mark is
        // lifted around the call and put back straight after it.
        mark_poller_thread(false);
        EXPECT_EQ(ops(p)->setEnable(port(p), OFF, SET_OP_COMMIT), -95);
        mark_poller_thread(true);
        EXPECT_EQ(module_msg_of(port(p)), "Trunk ports can not be disabled for this module.\n");
    }

    // Port 4 is back in service outside redundant mode.
    set_mode(0xC0);
    EXPECT_EQ(ops(4)->setEnable(port(4), ON, SET_OP_CHECK), 0);
    EXPECT_EQ(ops(2)->setEnable(port(2), ON, SET_OP_CHECK), 0);
}

TEST_F(Sw22, HardwareSetUpWritesTheFixedValuesAndDisablesPort4WhenRedundant)
{
    start(R"(, "mode": 2)");
    sim_log_clear();
    ASSERT_EQ(s->ops->hardware_setup(s), 0);
    const std::pair<uint32_t, uint8_t> fixed[] = {{216, 0},    {217, 0},    {218, 0},    {219, 0}, {220, 0x44},
                                                  {221, 0x10}, {222, 0x10}, {223, 0x44}, {199, 3}};
    for (const auto &[reg, want] : fixed)
        EXPECT_EQ(m->regs[reg], want) << reg;
    // The mask picks bits 3 to 5 of register 195. Only bit 3 may be set, so bits 4 and 5 must both
    // be low; the other bits are not judged.
    EXPECT_EQ(m->regs[195] & 0x38, 0x08) << "SPM_ENABLE 0, port 4 disabled (low)";
}

TEST_F(Sw22, SelectLinkWritesTheTrunkCommandsWithAFlushEach)
{
    start("", SW_SFP2);
    set_mode(0x80);
    // The ports are the two ends of one trunk, so making port 2 active sends the same pair as
    // making port 3 standby (6, 7), and the opposite choice sends 4, 5 for either port.
    struct {
        const char *name;
        int32_t port, value;
        std::vector<uint8_t> commands;
    } const cases[] = {
        {"port 2 active", 2, ON, {6, 7}},
        {"port 2 standby", 2, OFF, {4, 5}},
        {"port 3 standby", 3, OFF, {6, 7}},
        {"port 3 active", 3, ON, {4, 5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both records are emptied for each case, since the commands and the write count are
        // compared whole.
        m->trunk_commands.clear();
        sim_log_clear();
        ASSERT_EQ(ops(c.port)->setSelectLink(port(c.port), c.value, SET_OP_COMMIT), 0);
        EXPECT_EQ(m->trunk_commands, c.commands);
        // The model's list shows which commands arrived; the log shows that they went out as two
        // separate writes. The command is the low three bits of each byte.
        std::vector<uint8_t> w = writes_of(R_TRUNK);
        ASSERT_EQ(w.size(), 2u) << "one flush after each command";
        EXPECT_EQ(w[0] & 7, c.commands[0]);
        EXPECT_EQ(w[1] & 7, c.commands[1]);
    }
    m->trunk_commands.clear();
    EXPECT_EQ(ops(2)->setSelectLink(port(2), ON, SET_OP_CHECK), 0);
    EXPECT_EQ(ops(2)->setSelectLink(port(2), 5, SET_OP_COMMIT), -95);
    EXPECT_TRUE(m->trunk_commands.empty()) << "only a commit writes";

    // Channel A (port 2, with signal) active; port 3 reads it inverted.
    m->regs[R_TRUNK] |= 0x20;
    // Bit 0x08 of register 25 is the signal of port 2's cage. Without it port 2 would have no
    // link, and a port without link reads standby.
    m->regs[25] |= 0x08;
    poll_system();
    EXPECT_EQ(get(ops(2)->getSelectLink, 2, SEL_OPER), ON);
    EXPECT_EQ(get(ops(3)->getSelectLink, 3, SEL_OPER), OFF);
    // Clearing bit 0x20 moves the trunk to the other channel, which would make port 3 active, but
    // port 3's cage has no signal.
    m->regs[R_TRUNK] &= static_cast<uint8_t>(~0x20);
    poll_system();
    EXPECT_EQ(get(ops(3)->getSelectLink, 3, SEL_OPER), OFF) << "no link: standby whatever the channel";

    set_mode(0xC0);
    EXPECT_EQ(ops(2)->setSelectLink(port(2), ON, SET_OP_COMMIT), -95);
    EXPECT_EQ(get(ops(2)->getSelectLink, 2, SEL_OPER), 1);
}

TEST_F(Sw22, ProxiedTransfersStayInsideTheProxyMemory)
{
    start();
    // The last 16 bytes of the chip each hold their own index, so a byte read from the wrong place
    // shows at once.
    for (int r = 240; r < 256; r++)
        m->chip->bytes[static_cast<size_t>(r)] = static_cast<uint8_t>(r);
    uint8_t buf[16];
    // Filled with a value the read cannot return here, so any byte the driver leaves alone stays
    // recognisable.
    memset(buf, 0xEE, sizeof buf);
    uint32_t before = m->spi_transfers;
    // The memory ends at 256, so a read of 16 bytes from 250 is cut to 256 - 250 = 6, and the
    // answer is the shortened count.
    EXPECT_EQ(proxied(false, 250, 16, buf), 6) << "cut to the end of the memory";
    EXPECT_EQ(m->spi_transfers, before + 1);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(buf[i], 250 + i) << i;
    EXPECT_EQ(buf[6], 0xEE) << "nothing past the cut";

    memset(buf, 0xEE, sizeof buf);
    // Beyond the end the driver answers the full length asked for, without touching the chip or
    // the buffer. The caller cannot tell from the count that no data came.
    EXPECT_EQ(proxied(false, 300, 16, buf), 16) << "answered without a transfer";
    EXPECT_EQ(m->spi_transfers, before + 1);
    EXPECT_EQ(buf[0], 0xEE);

    const uint8_t tag[2] = {0x12, 0x34};
    memcpy(buf, tag, sizeof tag);
    EXPECT_EQ(proxied(true, 0x20, 2, buf), 2);
    EXPECT_EQ(m->chip->bytes[0x20], 0x12);
    EXPECT_EQ(m->chip->bytes[0x21], 0x34);
    EXPECT_EQ(m->regs[R_PROXY] & 1, 0) << "closed after each transfer";
    EXPECT_EQ(m->regs[R_BUS] & 0x40, 0);

    EXPECT_EQ(proxied(false, -1, 4, buf), 0) << "a negative offset is refused";
}

TEST_F(Sw22, ProxyFailuresAnswerNothingAndLog)
{
    start();
    uint8_t buf[4] = {};
    // A failed open leaves the request to the next close; a failed
    // access is closed.
    struct {
        const char *name;
        // The lambdas capture nothing, so they convert to plain function pointers; each one sets a
        // single fault in the model.
        void (*fault)(sim_sw22_block *m);
        const char *line;
        uint8_t request_after;
    } const cases[] = {
        {"no grant", [](sim_sw22_block *b) { b->spi_grant_never = true; }, "failed SPI bus request for", 0x40},
        {"busy for ever", [](sim_sw22_block *b) { b->busy_forever = true; }, "failed SPI bus not-busy for", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.fault(m);
        testlog::clear();
        EXPECT_EQ(proxied(false, 0, 4, buf), 0);
        EXPECT_TRUE(testlog::contains(c.line));
        EXPECT_TRUE(testlog::contains("error somewhere?! "));
        // The cases depend on their order: the first leaves the request bit 0x40 set, so the 0
        // expected after the second shows that its close dropped it.
        EXPECT_EQ(m->regs[R_BUS] & 0x40, c.request_after);
        m->spi_grant_never = m->busy_forever = false;
    }
    // A NACK of the proxy memory fails the read.
    sim_nack(TARGET_BACKPLANE, PE_PEM_ADDR, 5);
    testlog::clear();
    EXPECT_EQ(proxied(false, 0, 4, buf), 0);
    EXPECT_TRUE(testlog::contains("swqz_spi_proxy_access"));
    sim_faults_clear(TARGET_BACKPLANE, PE_PEM_ADDR);
    // The same read succeeds once the fault is cleared, so the failed one left neither the proxy
    // nor the bus blocked.
    EXPECT_EQ(proxied(false, 0, 4, buf), 4);
    EXPECT_EQ(buf[0], 0x95) << "the chip id";
}

TEST_F(Sw22, ConOpenSelectsTheCage)
{
    start();
    const std::pair<uint32_t, uint8_t> cases[] = {{2, 25}, {3, 24}};
    for (const auto &[p, sel] : cases) {
        SCOPED_TRACE(p);
        // The id carries the kind in its upper bits and the child index, counted from 0, below:
        // port 2 is child 1 and selects 25, port 3 is child 2 and selects 24.
        ASSERT_EQ(s->ops->con_open(s, (CON_KIND_CHILD << CON_KIND_SHIFT) | (p - 1)), 0);
        EXPECT_EQ(m->regs[R_CAGE_SELECT], sel);
    }
}

// A board id that names this module on another kind of module leaves that
// module's image: refused, said once, never asserted on.
TEST_F(Sw22, ConOpenRefusesAnotherKindsImage)
{
    start();
    // The driver's own image is set aside, not freed, because it has to go back into the slot
    // before the test ends.
    Regs *own = s->pout;
    s->pout = reallocRegs(nullptr, 1, 16);
    testlog::clear();
    // Each of the three opens is refused, but only one line is logged. The repeats show that the
    // message is tied to the change of state and not to the call.
    for (int pass = 0; pass < 3; pass++)
        EXPECT_EQ(s->ops->con_open(s, CON_KIND_CHILD << CON_KIND_SHIFT), -1);
    EXPECT_EQ(testlog::count("no register block of the module's kind"), 1);
    freeRegs(s->pout);
    s->pout = own;
    // With the right image back the same open works, and the recovery is logged once. The log is
    // not cleared in between, so both counts cover the whole sequence.
    EXPECT_EQ(s->ops->con_open(s, CON_KIND_CHILD << CON_KIND_SHIFT), 0);
    EXPECT_EQ(testlog::count("the module's register block is there again"), 1);
}

TEST_F(Sw22, AutoNegAdWritesTheAbilitiesAndRestartsNegotiation)
{
    start();
    poll_system();
    // Bit 0x80 set means negotiation is off. The test needs it clear, because the restart checked
    // below is expected from a port that is negotiating.
    ASSERT_EQ(m->regs[R_PORT1] & 0x80, 0) << "negotiating";
    test_octets ad(1);
    ad.cur_len() = 1;
    ad.data()[0] = 0x05;
    sim_log_clear();
    // The abilities take the low four bits, and the commit writes the register twice: 0x80 | 0x05
    // = 0x85 stops negotiation, then 0x05 starts it with the new abilities.
    ASSERT_EQ(ops(1)->setAutoNegAd(port(1), ad.os(), SET_OP_COMMIT), 0);
    EXPECT_EQ(m->regs[R_PORT1] & 0x0F, 0x05);
    std::vector<uint8_t> w = writes_of(R_PORT1);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], 0x85) << "negotiation off with the new abilities";
    EXPECT_EQ(w[1], 0x05) << "and on again";

    test_octets got(1);
    ops(1)->getAutoNegAd(port(1), got.os(), GET_OP_ADMIN);
    EXPECT_EQ(got.data()[0], 0x05);
    ops(1)->getAutoNegAd(port(1), got.os(), GET_OP_DEFAULT);
    EXPECT_EQ(got.data()[0], 0x0F);

    // 0x10 lies just above the four ability bits, whose full set is the default 0x0F, so it is
    // refused.
    ad.data()[0] = 0x10;
    EXPECT_EQ(ops(1)->setAutoNegAd(port(1), ad.os(), SET_OP_COMMIT), -95);
    ad.cur_len() = 0;
    EXPECT_EQ(ops(1)->setAutoNegAd(port(1), ad.os(), SET_OP_COMMIT), -95);
    // A null octet string is an error of its own for a commit, -1 and not -95, while a SUPPORTED
    // query accepts it because it needs no value.
    EXPECT_EQ(ops(1)->setAutoNegAd(port(1), nullptr, SET_OP_COMMIT), -1);
    EXPECT_EQ(ops(1)->setAutoNegAd(port(1), nullptr, SET_OP_SUPPORTED), 0);
}

TEST_F(Sw22, MdiPinoutFollowsTheSenseBits)
{
    start();
    m->regs[R_STATUS1] = 0x10;
    poll_system();
    EXPECT_EQ(get(ops(1)->getMDIPinout, 1, SEL_OPER), 2) << "sense set: mdi";
    m->regs[R_STATUS1] = 0x00;
    poll_system();
    EXPECT_EQ(get(ops(1)->getMDIPinout, 1, SEL_OPER), 3);
    // The operational value follows the sense bit, but the admin value is 4 for as long as the
    // port negotiates.
    EXPECT_EQ(get(ops(1)->getMDIPinout, 1, GET_OP_ADMIN), 4) << "negotiating";
    EXPECT_EQ(ops(1)->setMDIPinout(port(1), 2, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(1)->setMDIPinout(port(1), 3, SET_OP_COMMIT), 0);
    // Read from the driver's image and not from the model: pinout 3 sets bit 0x04 of register 216.
    EXPECT_EQ(getReg(s->pout, 216) & 0x04, 0x04);
}

TEST_F(Sw22, LinFollowsThePairOfTheModeAndTheDipSwitch)
{
    start();
    set_mode(0x00);  // repeater: port 1 in pair 2
    sbfree(&port(1)->msg);
    mark_poller_thread(false);
    // CHECK and SUPPORTED both report the DIP switch with -95, yet the commit further down is
    // accepted. Only the value itself, such as 7, makes the commit fail here, with -98.
    EXPECT_EQ(ops(1)->setLIN(port(1), ON, SET_OP_CHECK), -95);
    mark_poller_thread(true);
    EXPECT_EQ(module_msg_of(port(1)), "LIN can not be changed. Current DIP-switch position prevents any change.\n");
    EXPECT_EQ(ops(1)->setLIN(port(1), ON, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(1)->setLIN(port(1), 7, SET_OP_COMMIT), -98);
    ASSERT_EQ(ops(1)->setLIN(port(1), ON, SET_OP_COMMIT), 0);
    // The whole register is compared, so pair 1's bit must have stayed clear; port 2, which is in
    // pair 1, reads OFF for that reason.
    EXPECT_EQ(getReg(s->pout, R_LIN), 0x02) << "pair 2's bit";
    EXPECT_EQ(get(ops(1)->getLIN, 1, GET_OP_ADMIN), ON);
    EXPECT_EQ(get(ops(2)->getLIN, 2, GET_OP_ADMIN), OFF) << "pair 1";

    set_mode(0xC0);  // switch: no pairs
    int32_t v = 0;
    EXPECT_EQ(ops(1)->setLIN(port(1), ON, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(1)->getLIN(port(1), &v, GET_OP_DEFAULT), -100);
    EXPECT_EQ(ops(1)->getLIN(port(1), &v, GET_OP_JUMPER), -94);
    EXPECT_EQ(get(ops(1)->getLIN, 1, GET_OP_ADMIN), 1);
}

TEST_F(Sw22, PortPollAccumulatesChipCountersThroughOneProxyOpen)
{
    start();
    // The model counts chip ports from 0, so index 4 is chip port 5. Counter 26 of the chip
    // arrives as counter 3 of the driver's statistics.
    m->chip->counters[4][26] = 1000;  // chip port 5: port 2
    m->chip->counters[0][26] = 7;     // chip port 1: port 1
    sim_log_clear();
    ASSERT_EQ(port(2)->ops->poll(port(2)), 0);
    // The whole poll has to fit between one open and one close of the proxy; reopening it for each
    // counter would show up as more than two writes.
    std::vector<uint8_t> enable = writes_of(R_PROXY);
    ASSERT_EQ(enable.size(), 2u) << "one open, one close";
    EXPECT_EQ(enable[0] & 1, 1);
    EXPECT_EQ(enable[1] & 1, 0);
    uint8_t buf[PORT_STATS_SIZE] = {};
    ASSERT_EQ(ops(2)->getStats(port(2), buf), 0);
    kdn_port_stats stats;
    // getStats fills plain bytes, so they are copied into the structure; a cast of the buffer
    // would break the alignment and aliasing rules.
    memcpy(&stats, buf, sizeof stats);
    EXPECT_EQ(stats.counter[3], 1000u);
    EXPECT_TRUE(stats.valid & (1ull << 3));

    port(1)->ops->poll(port(1));
    ops(1)->getStats(port(1), buf);
    memcpy(&stats, buf, sizeof stats);
    EXPECT_EQ(stats.counter[3], 7u);

    m->spi_grant_never = true;
    testlog::clear();
    // Three lines are expected from one failure, as each layer adds its own: the bus request, the
    // proxy access and the statistics code.
    EXPECT_EQ(swqz_acc_port_stats(port(2), sw22_user_to_kendin(2)), -1);
    EXPECT_TRUE(testlog::contains("failed SPI bus request for"));
    EXPECT_TRUE(testlog::contains("error somewhere?! "));
    EXPECT_TRUE(testlog::contains("spi open failed"));
    m->spi_grant_never = false;

    // The module NACKing or moving short fails the accumulation, cleanly.
    sim_nack(TARGET_BACKPLANE, SW_ADDR, 1000);
    EXPECT_EQ(swqz_acc_port_stats(port(2), 5), -1);
    sim_faults_clear(TARGET_BACKPLANE, SW_ADDR);
    sim_short(TARGET_BACKPLANE, PE_PEM_ADDR, 1, 1000);
    EXPECT_EQ(swqz_acc_port_stats(port(2), 5), -1);
    sim_faults_clear(TARGET_BACKPLANE, PE_PEM_ADDR);
    m->fail_next = 0;
    EXPECT_EQ(swqz_acc_port_stats(port(2), 5), 0) << "and works again";
    // User ports 1 to 4 sit on chip ports 1, 5, 4 and 2. A port number outside the module gives
    // -1.
    EXPECT_EQ(sw22_user_to_kendin(3), 4);
    EXPECT_EQ(sw22_user_to_kendin(4), 2);
    EXPECT_EQ(sw22_user_to_kendin(5), -1);
}

TEST_F(Sw22, SfpBusGrantCountsWithinNinetyNinePolls)
{
    start("", SW_SFP2);
    // grant_reads is the number of reads that pass before the grant shows: after 98 the 99th read
    // sees it in time, after 99 it comes with the 100th, which already counts as a timeout.
    struct {
        const char *name;
        uint32_t grant_reads;
        bool never;
        bool moved;
    } const cases[] = {
        {"at once", 0, false, true},
        {"on the 99th poll", 98, false, true},
        {"on the 100th poll", 99, false, false},
        {"never", 0, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m->sfp_grant_reads = c.grant_reads;
        m->sfp_grant_never = c.never;
        sim_log_clear();
        testlog::clear();
        uint8_t buf[64] = {};
        ASSERT_EQ(con_open(port(2), CON_ID_REGS), 0);
        int n = ops(2)->getPluggablesData(port(2), SG_AREA_BASE, 0, buf, sizeof buf);
        con_close();
        if (c.moved) {
            EXPECT_GT(n, 0);
            // 0x03 is the identifier byte of an SFP, the first byte of its base area, so the data
            // really came from the pluggable.
            EXPECT_EQ(buf[0], 0x03);
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(reads_of(R_BUS), 100);
            EXPECT_TRUE(testlog::contains("timed out waiting for SFP bus on"));
            EXPECT_EQ(m->regs[R_BUS] & 0x04, 0) << "the request dropped at once";
        }
        // After a successful read the request is checked only once a poll has run; after a timeout
        // it has to be gone before that.
        poll_system();
        EXPECT_EQ(m->regs[R_BUS] & 0x04, 0) << "the request dropped";
    }
}

// A quirk's own transfer on the SFP port waits for the cages' bus as the
// pluggable reads do: without a grant nothing reaches the SFP.
TEST_F(Sw22, AQuirksTransferWaitsForTheSfpBus)
{
    start("", R"(, "pluggables": [{"port": 2, "model": {"name": "sfp", "quirk": 3, "crc": 128}}])");
    ASSERT_EQ(con_open(port(2), CON_ID_REGS), 0);
    m->sfp_grant_never = true;
    sim_log_clear();
    testlog::clear();
    sfp_hd_sdi_hack.poll(port(2));
    EXPECT_TRUE(testlog::contains("timed out waiting for SFP bus on"));
    EXPECT_TRUE(testlog::contains("Could not read KVO CRC Error data at " + std::string(port(2)->loc.text)));
    // 0x50 to 0x53 are the addresses on which an SFP answers. No transfer to them may appear, not
    // even a failed one.
    for (const sim_log_entry &e : sim_log())
        EXPECT_FALSE(e.kind == 'I' && e.dev >= 0x50 && e.dev <= 0x53) << "device " << e.dev;
    EXPECT_EQ(m->regs[R_BUS] & 0x04, 0) << "the request dropped";

    m->sfp_grant_never = false;
    // With the grant available again, the same quirk poll reads the CRC error value from port 2's
    // cage and clears it, so it must start non-zero.
    m->cages[0]->pluggable->crc = 0x80;
    testlog::clear();
    sfp_hd_sdi_hack.poll(port(2));
    con_close();
    EXPECT_EQ(testlog::count("Could not"), 0);
    EXPECT_EQ(m->cages[0]->pluggable->crc, 0) << "read and cleared under the grant";
    poll_system();
    EXPECT_EQ(m->regs[R_BUS] & 0x04, 0) << "the request dropped";
}

TEST_F(Sw22, LedColours)
{
    start("", SW_SFP2);
    // Colours are 1 off, 2 green and 3 amber. LED 7 belongs to port 3, whose cage is empty here,
    // and LED 5 to port 2 with the SFP. For FDX, 0x06 is link (0x04) plus full duplex (0x02); 0x02
    // alone has no link and stays off.
    struct {
        const char *name;
        int led;
        uint8_t cage2, pmem, status1;
        int32_t colour;
    } const cases[] = {
        {"SP empty cage", 7, 0, 0, 0, 1},
        {"SP present, no signal", 5, 0x00, 0, 0, 3},
        {"SP present with signal", 5, 0x08, 0, 0, 2},
        {"DD off", 4, 0, 0x00, 0, 1},
        {"DD green", 4, 0, 0x02, 0, 2},
        {"DD amber", 4, 0, 0x22, 0, 3},
        {"LNK no link", 2, 0, 0, 0x00, 1},
        {"LNK 100", 2, 0, 0, 0x04, 2},
        {"FDX full", 3, 0, 0, 0x06, 2},
        {"FDX no link, negotiating", 3, 0, 0, 0x02, 1},
        {"PWR", 1, 0, 0, 0, 2},
        {"none", 10, 0, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m->regs[25] = c.cage2;
        m->regs[R_STATUS1] = c.status1;
        poll_system();
        // Set after the poll, so that nothing polls between this value and the colour read from
        // it. Bit 0x02 lights DD green, and bit 0x20 on top of it turns it amber.
        s->pmem->bank[0] = c.pmem;
        int32_t v = 0;
        slot_ops()->getLedColor(s, c.led, &v);
        EXPECT_EQ(v, c.colour);
    }
}

TEST_F(Sw22, SecondPlugInAfterAFailedOneReusesTheRecord)
{
    start();
    port_stats *first = to_port(port(1))->history.stats;
    first->counters[0] = 9;
    testlog::clear();
    // Plug-in runs again with no plug-out before it, as after a failed attempt. It has to take
    // over the existing record, since a new one would leave the first without an owner.
    EXPECT_EQ(port(1)->ops->plugin(port(1)), 0) << "no stop";
    EXPECT_EQ(to_port(port(1))->history.stats, first);
    EXPECT_EQ(first->counters[0], 0) << "zeroed";
    EXPECT_EQ(port(1)->ops->plugout(port(1)), 0);
    // Plug-out clears the port's pointer to the record; first must not be used from here on.
    EXPECT_EQ(to_port(port(1))->history.stats, nullptr);
}

}  // namespace
