// The two-port XFP modules' driver in process against their model: the
// module in slot 3 of the kit's sbt chassis, an XFP per cage.  The XFP
// loopbacks are read back from the XFPs' control bytes and the engine's
// commands from the kit's transaction log.
#include "sbtd/core/bits.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "simhw/modules/vx520_2xfp.h"
#include "simhw/slots.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs the driver against two simulated XFP cages and follows a loopback request through all its
// stages. A setter changes only a bit in the slot's output image; the next poll writes that bit to
// register 251 and then sets or clears the loop in an XFP's control byte through the I2C engine.
// Which XFP does the looping depends on what each one announces: a port's own line side, or else
// the XFI side of its partner. The helpers build the XFP descriptions as JSON and rebuild the
// engine's commands from the bus log. The other tests cover engine faults, set-up, transmitters
// and LEDs.
constexpr int32_t X2_SLOT = 3;
constexpr uint32_t X2_ADDR = 0x22;  // the controller of slot 3
// Register 251 holds the wanted loopbacks, bit 5 for port 1 and bit 6 for port 2. The engine's
// operands lie in 228 to 230, and bit 7 of 227 is its GO.
constexpr uint32_t R_MARK = 251, R_DEVID = 228, R_OFFSET = 229, R_SIZE = 230, R_ENGINE = 227;
constexpr int32_t NOT_SUPPORTED = 1, OFF = 2, ON = 3;
constexpr int32_t LED_OFF = 1, LED_GREEN = 2, LED_AMBER = 3;

// XFP loopback support (identification byte 164).
constexpr uint8_t CAN_NONE = 0x00, CAN_XFI = 0x01, CAN_LINE = 0x02;

// Gives {0x06, 0xA0} as "06 A0", the form the model's memory strings take.
std::string hex_bytes(const std::vector<uint8_t> &b)
{
    std::string out;
    // Two digits, the space and the terminating zero.
    char two[4];
    for (uint8_t v : b) {
        snprintf(two, sizeof two, "%02X ", v);
        out += two;
    }
    // The last space goes; pop_back() on an empty string is undefined, hence the test.
    if (!out.empty())
        out.pop_back();
    return out;
}

// An XFP in cage `port` announcing the loopbacks of `caps`.
std::string xfp(int port, uint8_t caps)
{
    // All zero, so the control byte in lower[1] starts without any loop.
    std::vector<uint8_t> lower(128, 0);
    lower[0] = 0x06;
    std::vector<uint8_t> page(128, 0x20);
    page[0] = 0x06;
    // The vector holds the upper half of the address space, bytes 128 to 255, so byte 164 is its
    // index 36.
    page[164 - 128] = caps;
    return R"({"port": )" + std::to_string(port) + R"(, "model": "xfp", "lower": ")" + hex_bytes(lower) +
           R"(", "pages": {"1": ")" + hex_bytes(page) + "\"}}";
}

// The result starts with a comma because it is spliced in after other keys of the slot. A second
// cage is left out when `b` is empty.
std::string cages(const std::string &a, const std::string &b = "")
{
    return R"(, "pluggables": [)" + a + (b.empty() ? "" : ", " + b) + "]";
}

struct engine_cmd {
    uint8_t devid, offset, size;
    bool operator==(const engine_cmd &) const = default;
};

// Slot and model are reached through `s` and `m` of the base fixture. Pluggables come first in
// start() here, as nearly every test chooses its own; board 551 is the -ET module and 417 the
// default.
class TwoXfp : public ModuleKitTest<sim_2xfp_block, sim_2xfp_of> {
protected:
    void start(const std::string &slot_extra, const std::string &params = "", int board = 417)
    {
        start_module(X2_SLOT, board, "vx520_2xfp", params, slot_extra);
    }

    // The engine's commands in the log: its registers as each GO found them.
    std::vector<engine_cmd> commands()
    {
        std::vector<engine_cmd> out;
        // Operands persist from one command to the next, as in the hardware, so a GO reports
        // whatever was written last. They begin at zero: an operand written before the log was
        // cleared isn't known here.
        uint8_t regs[3] = {};
        for (const sim_log_entry &e : sim_log()) {
            if (e.kind != 'I' || !(e.flags & I2C_F_WRITE) || e.dev != X2_ADDR || e.result <= 0 || e.offset < 0)
                continue;
            // Bytes are taken in bus order. With A0 01 01 written at 228 and then 0x80 at 227, the
            // command is {0xA0, 1, 1}.
            for (size_t i = 0; i < e.bytes.size(); i++) {
                uint32_t reg = static_cast<uint32_t>(e.offset) + static_cast<uint32_t>(i);
                if (reg >= R_DEVID && reg <= R_SIZE)
                    regs[reg - R_DEVID] = e.bytes[i];
                if (reg == R_ENGINE && (e.bytes[i] & 0x80))
                    out.push_back({regs[0], regs[1], regs[2]});
            }
        }
        return out;
    }

    // The control byte as the XFP itself holds it: 0x02 loops the XFI side, 0x04 the line side.
    // The cage must have an XFP in it.
    uint8_t scc(int port) { return m->cages[port - 1]->pluggable->lower[1]; }

    int32_t oper_loopback(int32_t n) { return get(ops(n)->getLoopback, n, GET_OP_OPER); }
};

TEST_F(TwoXfp, RecordsTablesAndPlugIn)
{
    start(cages(xfp(1, CAN_LINE)));
    EXPECT_EQ(s->nmaxchildren, 2);
    EXPECT_EQ(s->pin, nullptr);
    ASSERT_NE(s->pmem, nullptr);
    EXPECT_EQ(s->pmem->nregs, 2);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    EXPECT_EQ(s->pout->nregs, 256);
    EXPECT_EQ(vx520_2xfp_driver.operation_type, 4u);
    ASSERT_EQ(vx520_2xfp_driver.dip_count, 8);
    EXPECT_STREQ(vx520_2xfp_driver.dip_rows[4].description, "SW2_1: NM Mgmt");
    EXPECT_STREQ(vx520_2xfp_driver.dip_rows[5].on_text, "Enable");
    EXPECT_EQ(to_port(port(1))->row->code, 197u);
    EXPECT_EQ(get(ops(1)->getProto, 1), 2);
    EXPECT_EQ(ops(1)->setSpeed(port(1), 4, SET_OP_CHECK), CSL_REFUSED);

    const ElementOps *eo = s->ops;
    EXPECT_EQ(eo->kid_same_group(s, 280, port(1), port(2)), 1) << "one LIN for both ports";

    // Loopback switches (198, low) and the management switch (1.1, low).
    uint32_t v = 9;
    // The switches are active low. 0x02 has bit 0 clear and bit 1 set, so port 1 reads 1 and port
    // 2 reads 0. The refresh is needed because the register was changed in the model.
    m->regs[198] = 0x02;
    ASSERT_EQ(bitRegRefreshFunc(s, PORT_LOOPBACK, 1, 1), 0);
    EXPECT_EQ(bitGet(s, PORT_LOOPBACK, 1, &v, GET_OP_JUMPER), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(bitGet(s, PORT_LOOPBACK, 2, &v, GET_OP_JUMPER), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(bitGet(s, SLOT_MNG_DISABLE, 0, &v, GET_OP_JUMPER), 0);
    EXPECT_EQ(v, 0u);
}

// Port 1's XFP can't loop anything, so the loop is made in port 2's XFP, on the side facing the
// module. The reverse doesn't work, which is why port 2 reads as not supported.
TEST_F(TwoXfp, LoopbackThroughThePartnersXfiSide)
{
    start(cages(xfp(1, CAN_NONE), xfp(2, CAN_XFI)));
    ASSERT_EQ(oper_loopback(1), OFF) << "the partner can loop it";
    EXPECT_EQ(oper_loopback(2), NOT_SUPPORTED) << "port 1's XFP cannot help port 2";

    EXPECT_EQ(ops(1)->setLoopback(port(1), ON, SET_OP_COMMIT), 0);
    // So far only the image has changed; the XFP is written during the poll.
    EXPECT_TRUE(getReg(s->pout, R_MARK) & 0x20) << "251.5";
    EXPECT_EQ(get(ops(1)->getLoopback, 1, GET_OP_ADMIN), ON);

    sim_log_clear();
    testlog::clear();
    poll_system();
    EXPECT_EQ(m->regs[R_MARK] & 0x60, 0x20);
    EXPECT_EQ(scc(2), 0x02) << "XFI-side loopback in port 2's XFP";
    EXPECT_EQ(scc(1), 0x00);
    std::vector<engine_cmd> cmds = commands();
    // One byte at offset 1 of device 0xA0, the control byte that scc() reads from the model.
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), engine_cmd{0xA0, 1, 1}), cmds.end());
    EXPECT_TRUE(testlog::contains("flush_out SCC=02"));
    EXPECT_EQ(oper_loopback(1), ON);

    // Off again: the bit comes down at the next poll.
    EXPECT_EQ(ops(1)->setLoopback(port(1), OFF, SET_OP_COMMIT), 0);
    poll_system();
    EXPECT_EQ(scc(2), 0x00);
    EXPECT_EQ(oper_loopback(1), OFF);
}

TEST_F(TwoXfp, LoopbackInTheOwnXfpLineSide)
{
    start(cages(xfp(1, CAN_LINE | CAN_XFI), xfp(2, CAN_LINE | CAN_XFI)));
    EXPECT_EQ(ops(2)->setLoopback(port(2), ON, SET_OP_COMMIT), 0);
    EXPECT_TRUE(getReg(s->pout, R_MARK) & 0x40) << "251.6";
    poll_system();
    EXPECT_EQ(scc(2), 0x04) << "line side in its own XFP";
    EXPECT_EQ(scc(1), 0x00) << "a partner with its own line side gets no XFI loop";
    EXPECT_EQ(oper_loopback(2), ON);
    EXPECT_EQ(oper_loopback(1), OFF);

    // A stray XFI loop in port 1 comes down while port 2 wants none.
    EXPECT_EQ(ops(2)->setLoopback(port(2), OFF, SET_OP_COMMIT), 0);
    // Set behind the driver's back, straight in the XFP's memory. No setter is called afterwards,
    // so it must be the polls that remove it.
    m->cages[0]->pluggable->lower[1] = 0x02;
    poll_system();
    poll_system();
    EXPECT_EQ(scc(1), 0x00);
    EXPECT_EQ(scc(2), 0x00);
}

TEST_F(TwoXfp, WhoCanLoopPortOne)
{
    struct loop_case {
        const char *name;
        std::string cages;
        std::string params;
        int32_t value;
        int rc;        // setLoopback
        int32_t oper;  // getLoopback (oper) before
    };
    // The getter looks at port 1's own XFP, while the setter also accepts a looping partner; with
    // an empty cage 1 the two therefore disagree. A lone XFI side is no help to its own port, and
    // an unmanaged module refuses although its XFP could loop.
    const loop_case cases[] = {
        {"neither XFP can loop", cages(xfp(1, CAN_NONE), xfp(2, CAN_NONE)), "", ON, CSL_REFUSED, NOT_SUPPORTED},
        {"port 1's XFP can, but XFI side only", cages(xfp(1, CAN_XFI)), "", ON, CSL_REFUSED, NOT_SUPPORTED},
        {"no XFP in port 1, the partner loops", cages(xfp(2, CAN_XFI)), "", ON, 0, NOT_SUPPORTED},
        {"a value other than on or off", cages(xfp(1, CAN_LINE)), "", 4, CSL_REFUSED, OFF},
        {"unmanaged", cages(xfp(1, CAN_LINE)), R"(, "dip1": 1)", ON, CSL_REFUSED, OFF},
    };
    for (const loop_case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.cages, c.params);
        // A failed ASSERT inside start() returns only from start(), so the test has to stop itself
        // here.
        if (HasFatalFailure())
            return;
        EXPECT_EQ(oper_loopback(1), c.oper);
        EXPECT_EQ(ops(1)->setLoopback(port(1), c.value, SET_OP_COMMIT), c.rc);
        // The wanted bit must be in the image exactly when the setter returned 0; a refusal leaves
        // it clear.
        EXPECT_EQ((getReg(s->pout, R_MARK) & 0x20) != 0, c.rc == 0);
        // Takes the kit down so that the next case builds its own. GoogleTest calls TearDown()
        // once more after the last case, so it has to bear being called twice.
        TearDown();
    }
}

TEST_F(TwoXfp, ABadSelectorIsLoggedAndAnswersNotSupported)
{
    start(cages(xfp(1, CAN_LINE)));
    testlog::clear();
    int32_t v = 0;
    // The call itself succeeds; the bad selector shows only in the log and in the value.
    EXPECT_EQ(ops(1)->getLoopback(port(1), &v, 5), 0);
    EXPECT_EQ(v, NOT_SUPPORTED);
    EXPECT_TRUE(testlog::contains("bad get_op 5"));
}

TEST_F(TwoXfp, HardwareSetUpClearsBothLoopbacks)
{
    start(cages(xfp(1, CAN_LINE), xfp(2, CAN_LINE)));
    ASSERT_EQ(ops(1)->setLoopback(port(1), ON, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(2)->setLoopback(port(2), ON, SET_OP_COMMIT), 0);
    // Brings both bits into the module first, since otherwise the zero at the end would prove
    // nothing.
    generic_reg_flush(s);
    ASSERT_EQ(m->regs[R_MARK] & 0x60, 0x60);
    EXPECT_EQ(s->ops->hardware_setup(s), 0);
    EXPECT_EQ(getReg(s->pout, R_MARK) & 0x60, 0u);
    EXPECT_EQ(m->regs[R_MARK] & 0x60, 0x60) << "written with the next flush";
    generic_reg_flush(s);
    EXPECT_EQ(m->regs[R_MARK] & 0x60, 0);
}

TEST_F(TwoXfp, AControlByteWriteThatFailsIsAWarningAndTriedAgain)
{
    start(cages(xfp(1, CAN_LINE)));
    ASSERT_EQ(ops(1)->setLoopback(port(1), ON, SET_OP_COMMIT), 0);
    // Only one control byte write fails. The request stays in the image, so the second poll
    // succeeds without another setLoopback().
    m->nack_scc_writes = 1;
    testlog::clear();
    poll_system();
    EXPECT_TRUE(testlog::contains("update_loopback: " + std::string(port(1)->loc.text) + " SCC flush failed"));
    EXPECT_EQ(scc(1), 0x00);
    poll_system();
    EXPECT_EQ(scc(1), 0x04) << "the next poll tries again";
}

TEST_F(TwoXfp, EngineFaultsLeaveTheXfpUnidentified)
{
    struct fault {
        const char *name;
        int board;
        void (*set)(sim_2xfp_block *m);
        const char *line;
    };
    const fault cases[] = {
        {"engine busy for ever", 417, [](sim_2xfp_block *b) { b->busy_forever = true; }, "Timed out waiting for I2C"},
        {"no bus grant on the -ET", 551, [](sim_2xfp_block *b) { b->grant_never = true; }, "Failed I2C bus request"},
    };
    for (const fault &c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand instead of through start(), because the fault has to be set after the kit
        // exists and before the daemon first reads the XFP.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 3, "board_id": )" +
                  std::to_string(c.board) + R"(, "model": {"name": "vx520_2xfp"})" + cages(xfp(1, CAN_LINE)) + "}]}");
        m = sim_2xfp_of(X2_SLOT);
        ASSERT_NE(m, nullptr);
        c.set(m);
        testlog::clear();
        start_daemon(false);
        s = slot_at(X2_SLOT);
        ASSERT_NE(s, nullptr);
        poll_system();
        EXPECT_TRUE(testlog::contains(c.line));
        EXPECT_EQ(oper_loopback(1), NOT_SUPPORTED);
        EXPECT_EQ(ops(1)->setLoopback(port(1), ON, SET_OP_COMMIT), CSL_REFUSED);
        TearDown();
    }
}

TEST_F(TwoXfp, TheEtRecordArbitratesTheXfpBus)
{
    start(cages(xfp(1, CAN_LINE)), "", 551);
    EXPECT_EQ(oper_loopback(1), OFF) << "the XFP read through the arbitrated engine";
    EXPECT_EQ(s->bits->table, vx520_2xfp_et_driver.bits);
}

// The transmitter status the driver reads as oper follows the port's enable.
TEST_F(TwoXfp, OperEnableFollowsTheTransmitter)
{
    ASSERT_NO_FATAL_FAILURE(start(cages(xfp(1, CAN_NONE), xfp(2, CAN_NONE))));
    // Both ports go off before either comes back on, so each step changes the oper value of the
    // port it checks.
    struct {
        const char *name;
        int32_t port, value;
    } const steps[] = {{"port 1 off", 1, OFF}, {"port 2 off", 2, OFF}, {"port 1 on", 1, ON}, {"port 2 on", 2, ON}};
    for (const auto &k : steps) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(ops(k.port)->setEnable(port(k.port), k.value, SET_OP_COMMIT), 0);
        poll_system();
        EXPECT_EQ(get(ops(k.port)->getEnable, k.port, GET_OP_OPER), k.value);
    }
}

TEST_F(TwoXfp, Leds)
{
    start(cages(xfp(1, CAN_LINE)));
    int32_t n = 0;
    slot_ops()->getMaxLed(s, &n);
    EXPECT_EQ(n, 5);
    char text[32];
    // Six names for five LEDs: the last is the answer to a number past the maximum.
    const char *names[] = {"PWR/NMS", "DD", "SP", "DD", "SP", "<unknown LED 6>"};
    for (int led = 1; led <= 6; led++) {
        slot_ops()->getLedDescription(s, led, text, sizeof text);
        EXPECT_STREQ(text, names[led - 1]) << led;
    }

    auto colour = [this](int led) {
        // No colour has the value -1, so a getter that writes nothing can't pass.
        int32_t c = -1;
        slot_ops()->getLedColor(s, led, &c);
        return c;
    };
    EXPECT_EQ(colour(1), LED_GREEN);
    EXPECT_EQ(colour(3), LED_GREEN) << "SP: present with signal";
    EXPECT_EQ(colour(5), LED_OFF) << "SP: an empty cage";
    EXPECT_EQ(colour(4), LED_OFF) << "DD: neither colour bit";

    // The DD bits as the pluggable driver's LED logic leaves them (136-137),
    // and the SP status without signal, set in the image alone.
    struct dd_case {
        uint32_t green, yellow;
        int32_t want;
    };
    for (const dd_case &c : {dd_case{1, 0, LED_GREEN}, dd_case{0, 1, LED_AMBER}, dd_case{0, 0, LED_OFF}}) {
        ASSERT_EQ(bitSet(s, PORT_DD_LED_GREEN, 1, c.green, SET_OP_COMMIT), 0);
        ASSERT_EQ(bitSet(s, PORT_DD_LED_YELLOW, 1, c.yellow, SET_OP_COMMIT), 0);
        EXPECT_EQ(colour(2), c.want) << c.green << c.yellow;
    }
    // The SFP-style presence and signal are separate: with the signal bit cleared and the XFP
    // still present, the LED turns amber and not off.
    ASSERT_EQ(bitSet(s, PORT_SD, 1, 0, SET_OP_COMMIT), 0);
    EXPECT_EQ(colour(3), LED_AMBER) << "SP: present without signal";
}

}  // namespace
