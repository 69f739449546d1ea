// The attenuator modules' driver against their model in a 16-slot chassis
// (management module in slot 16), on the manual clock: the virtual slots
// each module places, the mailbox commands of the setters, the read-back by
// the polls, the read-in of a configured module and the bounded waits.
#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "simhw/modules/vx520_voa.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The tests drive the driver through the port operations and watch the simulated module: the
// mailbox commands it received, the channel values it holds and the number of reads made. A commit
// first sends a check command and then the command with the value; the operational value follows
// later, when a poll reads the channel back. A module already marked configured goes the other
// way, its settings being read into the ports and the store over one or more polls. Elapsed times
// are measured on the manual clock, which has to be started before the daemon so that the
// plug-in's waits count too.
constexpr uint32_t VOA4_SLOT = 3;    // its ports at slot 2
constexpr uint32_t RGN_SLOT = 12;    // channel slots 11 ... 3, line ports at 2
// What the transmit getters return on a port that has no transmit attenuator.
constexpr int32_t NO_TX = -200000;

using command = std::array<uint8_t, SIM_VOA_COMMAND_BYTES>;

// Besides access to the ports, the fixture holds the two long scenarios that the attenuator and
// the multiplexer share; each of them is run once per board by a short test.
class VoaKit : public KitTest {
protected:
    sim_voa_block *m = nullptr;
    element *home = nullptr;

    // The module of `board` in `slot` with the model's parameters, polled
    // twice outside the discovery pass, on the manual clock.
    void start(uint32_t slot, uint32_t board, const std::string &params = "", bool plugs_in = true)
    {
        // As the model's parameters follow its name inside one JSON object, params is either empty
        // or starts with a comma.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 16,
                      "slots": [{"slot": 16, "board_id": 457},
                                {"slot": )" +
                  std::to_string(slot) + R"(, "board_id": )" + std::to_string(board) +
                  R"(, "revision": 3, "model": {"name": "vx520_voa")" + params + "}}]}");
        ASSERT_FALSE(HasFatalFailure());
        m = sim_vx520_voa_of(slot);
        ASSERT_NE(m, nullptr);
        timespec tod{1000000, 0}, mono{5000, 0};
        // Has to come before start_daemon(): discovery already waits on the module, and those
        // waits are to pass in manual time.
        clock_manual_start(&tod, &mono);
        // The log is echoed only when VOA_ECHO is set in the environment, whatever its value.
        testlog::set_echo(getenv("VOA_ECHO") != nullptr);
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        home = slot_at(static_cast<int32_t>(slot));
        // For a module that is expected to stay out, a null home is the right result, so the check
        // and the poll are left out.
        if (!plugs_in)
            return;
        ASSERT_NE(home, nullptr);
        poll_system();
    }

    // Gives the return code and drops the value, the reverse of get(). It asks the receive getter.
    int get_rc(element *p, int get_op)
    {
        int32_t v = 0;
        return to_port(p)->port_ops->getRxAttenu(p, &v, get_op);
    }

    void TearDown() override
    {
        KitTest::TearDown();
        // A test can fail before start() reaches the manual clock, so it is stopped only if it
        // runs.
        if (clock_manual_running())
            clock_manual_stop();
    }

    element *port_at(int32_t s, int32_t p)
    {
        element *sl = slot_at(s);
        return sl && p >= 1 && p <= sl->nmaxchildren ? sl->children_map[p] : nullptr;
    }

    int32_t get(element *p, bool tx, int get_op)
    {
        // Comes back unchanged if the getter writes nothing, so a refused read does not pass for
        // an attenuation of 0.
        int32_t v = -12345;
        const PortOps *ops = to_port(p)->port_ops;
        (tx ? ops->getTxAttenu : ops->getRxAttenu)(p, &v, get_op);
        return v;
    }

    int set(element *p, bool tx, int32_t value, int set_op = SET_OP_COMMIT)
    {
        const PortOps *ops = to_port(p)->port_ops;
        return (tx ? ops->setTxAttenu : ops->setRxAttenu)(p, value, set_op);
    }

    // Gives an all-zero command when none was sent, so a comparison fails instead of reading past
    // an empty list.
    command last_command() { return m->commands.empty() ? command{} : m->commands.back(); }

    // Was: every pass read back every channel whose value differed, in the
    // poll, one mailbox command after another: with the slowest mailbox the
    // model allows (busy 100 reads after each command) a pass took 4 s with
    // an attenuator and 25 s with a multiplexer.  A pass takes about a
    // second of the module's read-backs; the rest follow at later passes.
    void slowest_mailbox_pass(uint32_t slot, uint32_t board, int32_t port_slots, bool tx)
    {
        start(slot, board, R"(, "busy_reads": 100)");
        ASSERT_FALSE(HasFatalFailure());
        std::vector<element *> ports;
        // The attenuator has its eight ports in the single slot to the left of the module. The
        // multiplexer has four in each of ten slots, starting with the module's own, which makes
        // 40 ports and 80 values to read back.
        for (int32_t k = 1; k <= port_slots; k++)
            for (int32_t p = 1; p <= 4 || (board == 681 && p <= 8); p++)
                if (element *e = port_at(static_cast<int32_t>(slot) - (board == 681 ? 1 : k - 1), p))
                    ports.push_back(e);
        ASSERT_FALSE(ports.empty());
        // All values are multiples of 100, since the mailbox carries tenths of a decibel and a
        // finer value would never read back equal. The steps go 1000, 2100, up to 14200, then
        // 14200 % 14000 + 1100 = 1300. Over 40 ports the highest is 14800, so the transmit value
        // 100 above it stays within 15000.
        int32_t value = 1000;
        for (element *p : ports) {
            ASSERT_EQ(set(p, false, value), 0);
            if (tx) {
                ASSERT_EQ(set(p, true, value + 100), 0);
            }
            value = value % 14000 + 1100;
        }
        // Counts the values still waiting for their read-back: the operational value differs from
        // the administrative one until a poll has fetched it. Transmit is left out where the board
        // has none.
        auto unread = [&] {
            int n = 0;
            for (element *p : ports)
                for (bool dir : {false, true})
                    if ((!dir || tx) && get(p, dir, GET_OP_OPER) != get(p, dir, GET_OP_ADMIN))
                        n++;
            return n;
        };
        int passes = 0;
        // The limit of 100 passes ends the loop when a read-back never arrives; the check for zero
        // unread values below then reports it.
        for (; unread() > 0 && passes < 100; passes++) {
            const int64_t t0 = clock_monotonic_ms();
            poll_system();
            const int64_t took = clock_monotonic_ms() - t0;
            // The budget is about a second. The margin leaves room for work that was begun just
            // before the budget ran out.
            EXPECT_LE(took, 1500) << "pass " << passes;
        }
        EXPECT_EQ(unread(), 0);
        // If one pass were enough, the time limit above would show nothing about spreading the
        // work.
        EXPECT_GT(passes, 1) << "the read-backs were spread over passes";
    }

    // Was: a configured module read its whole configuration in its plug-in,
    // one mailbox command after another: with the slowest mailbox the model
    // allows a multiplexer held that pass for 25 s, an attenuator for 5 s.
    // The read-in takes about a second of each pass; the store takes the
    // module's values once all are read, and a value set meanwhile stays.
    void slowest_mailbox_read_in(uint32_t slot, uint32_t board)
    {
        const bool rgn = board == 683;
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 16,
                      "slots": [{"slot": 16, "board_id": 457},
                                {"slot": )" +
                  std::to_string(slot) + R"(, "board_id": )" + std::to_string(board) +
                  R"(, "model": {"name": "vx520_voa", "configured": 1, "busy_reads": 100}}]})");
        ASSERT_FALSE(HasFatalFailure());
        m = sim_vx520_voa_of(slot);
        ASSERT_NE(m, nullptr);
        // A value that can be worked out again from channel and direction. Channel 40, transmit,
        // is 40 % 14 * 1000 + 41 % 10 * 100 = 12100. The highest possible is 13900, within the
        // setters' range, and the two directions of a channel differ in their tenths.
        auto module_value = [](int32_t ch, int dir) { return ch % 14 * 1000 + (ch + dir) % 10 * 100; };
        for (uint32_t ch = 1; ch <= SIM_VOA_CHANNELS; ch++)
            for (int dir = 0; dir < 2; dir++) {
                const int32_t v = module_value(static_cast<int32_t>(ch), dir);
                // The model keeps whole decibels and tenths apart: 12100 becomes 12 and 1.
                m->channels[ch][dir] = {static_cast<uint8_t>(v / 1000), static_cast<uint8_t>(v / 100 % 10)};
            }
        timespec tod{1000000, 0}, mono{5000, 0};
        clock_manual_start(&tod, &mono);
        int64_t t0 = clock_monotonic_ms();
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        // The plug-in has to keep to the same time limit as a poll, although the module has its
        // whole configuration to hand over.
        EXPECT_LE(clock_monotonic_ms() - t0, 1500) << "the plug-in's pass";

        // Every channel port: (slot, port, channel, transmit too).
        struct channel_port {
            int32_t slot, port, channel;
        };
        std::vector<channel_port> ports;
        for (int32_t k = 0; k < (rgn ? 10 : 1); k++)
            for (int32_t p = 1; p <= (rgn ? 4 : 8); p++)
                ports.push_back({static_cast<int32_t>(slot) - (rgn ? k : 1), p, rgn ? k * 4 + p : p});
        // A slot that is not there yet counts as still reading, so the loop below cannot end
        // before the slots have been placed.
        auto reading = [&] {
            for (const auto &c : ports)
                if (element *s = slot_at(c.slot); !s || (s->flags & ELEM_READING_IN))
                    return true;
            return false;
        };
        constexpr uint32_t TAG_RX_ADMIN = 1087, TAG_TX_ADMIN = 1089;
        // The value set by a client goes to the last port of the list, and the ASSERT on its flag
        // makes sure that this slot is still being read in at that moment.
        const channel_port last = ports.back();
        const bool last_tx = rgn;
        // Differs from what the module holds there, 12100 for channel 40 transmit and 8800 for
        // channel 8 receive, so the final check can tell which of the two won.
        const int32_t client_value = 2500;
        int passes = 0;
        for (; reading() && passes < 100; passes++) {
            if (passes == 0) {
                ASSERT_TRUE(slot_at(last.slot)->flags & ELEM_READING_IN) << "set before its read-in";
                ASSERT_EQ(set(port_at(last.slot, last.port), last_tx, client_value), 0);
            }
            for (const auto &c : ports)
                if (slot_at(c.slot) && (slot_at(c.slot)->flags & ELEM_READING_IN)) {
                    SCOPED_TRACE(c.channel);
                    // The store must hold no receive value for a slot whose read-in is unfinished;
                    // a half-read configuration would otherwise be taken for the module's
                    // settings.
                    EXPECT_EQ(csl_get_entry(&port_at(c.slot, c.port)->loc, TAG_RX_ADMIN), nullptr)
                        << "adopted before it was read";
                }
            t0 = clock_monotonic_ms();
            poll_system();
            // Publishing is inside the measured time, so its work counts against the limit as
            // well.
            publish_copy();
            EXPECT_LE(clock_monotonic_ms() - t0, 1500) << "pass " << passes;
        }
        EXPECT_FALSE(reading());
        // Eighty values need at least ten passes with the slowest mailbox. The attenuator's eight
        // may be done after a single further pass.
        EXPECT_GE(passes, rgn ? 10 : 1) << "the read-in was spread over passes";
        EXPECT_GE(m->gets, rgn ? 80 : 8);
        for (const auto &c : ports) {
            SCOPED_TRACE(c.channel);
            element *p = port_at(c.slot, c.port);
            ASSERT_NE(p, nullptr);
            for (int dir = 0; dir < (rgn ? 2 : 1); dir++) {
                // True for exactly one value: the last channel in the direction the client set.
                // All other values must be the module's own.
                const bool client = c.channel == last.channel && (dir == 1) == last_tx;
                const int32_t want = client ? client_value : module_value(c.channel, dir);
                EXPECT_EQ(get(p, dir == 1, GET_OP_ADMIN), want) << dir;
                // The port and the store are compared separately, because the getter could answer
                // correctly while the store had missed the value.
                const csl_entry *stored = csl_get_entry(&p->loc, dir ? TAG_TX_ADMIN : TAG_RX_ADMIN);
                ASSERT_NE(stored, nullptr) << dir;
                EXPECT_EQ(stored->v.d.i32, want) << dir;
            }
        }
    }

    std::string revision(element *s)
    {
        // The text stays "untouched" when the getter writes nothing, which the description test
        // uses to tell that case from an empty string.
        char text[64] = "untouched";
        to_slot(s)->slot_ops->getHardwareRevision(s, text, sizeof text);
        return text;
    }
};

TEST_F(VoaKit, EightChannelModulePlacesItsAttenuatedPortsToItsLeft)
{
    start(VOA4_SLOT, 681);
    element *v = slot_at(VOA4_SLOT - 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(to_slot(home)->row->driver, &vx520_voa4_driver);
    EXPECT_EQ(to_slot(v)->row->driver, &vx520_voa4v_driver);
    EXPECT_EQ(to_slot(home)->module_slot, 2);
    EXPECT_EQ(to_slot(v)->module_slot, 1);
    EXPECT_EQ(to_slot(v)->module_type, 681);
    EXPECT_TRUE(home->flags & ELEM_KEEPS_CONFIG);
    EXPECT_TRUE(v->flags & ELEM_KEEPS_CONFIG);
    EXPECT_EQ(home->pin, nullptr);
    ASSERT_NE(home->pmem, nullptr);
    EXPECT_EQ(home->pmem->nregs, 128);
    // Both slots have to point at the same memory, not at equal copies, for a register change to
    // show in either.
    EXPECT_EQ(v->pmem, home->pmem) << "the virtual slot shares the module's memory";
    EXPECT_EQ(to_port(port_at(VOA4_SLOT, 1))->row->code, 125u);
    ASSERT_EQ(v->nmaxchildren, 8);
    for (int32_t p = 1; p <= 8; p++) {
        SCOPED_TRACE(p);
        element *pe = port_at(VOA4_SLOT - 1, p);
        ASSERT_NE(pe, nullptr);
        EXPECT_EQ(to_port(pe)->row->code, 207u);
        EXPECT_TRUE(pe->flags & ELEM_KEEPS_CONFIG);
        // Compared with port 1: the eight ports share one setter, which therefore has to find the
        // channel from the port it is given.
        EXPECT_EQ(to_port(pe)->port_ops->setTxAttenu, to_port(port_at(VOA4_SLOT - 1, 1))->port_ops->setTxAttenu);
        EXPECT_EQ(get(pe, false, GET_OP_ADMIN), -1) << "unconfigured: the 0xFF fill";
        EXPECT_EQ(get(pe, true, GET_OP_ADMIN), NO_TX);
        EXPECT_EQ(get(pe, true, GET_OP_OPER), NO_TX);
        // An unconfigured attenuator port has no default, whereas the multiplexer's ports answer
        // 15000 for the same operation.
        EXPECT_EQ(get_rc(pe, GET_OP_DEFAULT), CSL_NO_DEFAULT);
        EXPECT_EQ(get_rc(pe, GET_OP_JUMPER), CSL_NO_VALUE);
    }
    int32_t leds = 0, colour = 0;
    char text[32] = {};
    to_slot(home)->slot_ops->getMaxLed(home, &leds);
    to_slot(home)->slot_ops->getLedColor(home, 1, &colour);
    to_slot(home)->slot_ops->getLedDescription(home, 1, text, sizeof text);
    EXPECT_EQ(leds, 1);
    EXPECT_EQ(colour, 2);
    EXPECT_STREQ(text, "Power");
    // leds still holds 1 from the module's slot, so the getter has to write 0 for the virtual slot
    // and not just return.
    to_slot(v)->slot_ops->getMaxLed(v, &leds);
    EXPECT_EQ(leds, 0);

    // The first copy marks the module configured, through its own device.
    publish_copy();
    EXPECT_TRUE(m->regs[SIM_VOA_MARK] & SIM_VOA_MARK_BIT);
    poll_system();
    int mark = 0;
    // Asked on the virtual slot, which has to report the mark that was set in the module's
    // register.
    EXPECT_EQ(v->ops->get_mark(v, &mark), 0);
    EXPECT_EQ(mark, 1);
    // The same element has to survive the change of the mark; a new one would mean that the slot
    // had been plugged in again.
    EXPECT_EQ(slot_at(VOA4_SLOT - 1), v) << "no replug";

    // Plugging the module out takes its virtual slot along.
    EXPECT_EQ(home->ops->plugout(home), 0);
    EXPECT_EQ(slot_at(VOA4_SLOT - 1), nullptr);
}

TEST_F(VoaKit, SettersWriteOneCommandAfterACheckAndPollsReadItBack)
{
    start(RGN_SLOT, 683);
    // The bytes after the first are the channel, whole decibels and tenths. Channels run on across
    // the slots, four to each: three slots down, port 2 is 3 * 4 + 2 = 14. The first byte has 0x80
    // set for transmit. 2550 is sent as 2 and 5, so it reads back as 2500 while the administrative
    // value stays 2550.
    struct {
        const char *name;
        int32_t slot, port;
        bool tx;
        int32_t value;
        command bytes;
        int32_t oper;
    } cases[] = {
        {"rx of channel 2", RGN_SLOT, 2, false, 2500, {0x01, 2, 2, 5, 0x0F}, 2500},
        {"tx of channel 3", RGN_SLOT, 3, true, 2500, {0x81, 3, 2, 5, 0x0F}, 2500},
        {"300683 port 2 is channel 14", RGN_SLOT - 3, 2, false, 7300, {0x01, 14, 7, 3, 0x0F}, 7300},
        {"900683 port 4 is channel 40", RGN_SLOT - 9, 4, true, 15000, {0x81, 40, 15, 0, 0x0F}, 15000},
        {"hundredths are dropped", RGN_SLOT - 1, 1, false, 2550, {0x01, 5, 2, 5, 0x0F}, 2500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        element *p = port_at(c.slot, c.port);
        ASSERT_NE(p, nullptr);
        size_t before = m->commands.size();
        ASSERT_EQ(set(p, c.tx, c.value), 0);
        // One commit is two mailbox commands: the check, in which channel and value are zero, and
        // then the command that carries the value.
        ASSERT_EQ(m->commands.size(), before + 2);
        EXPECT_EQ(m->commands[before], (command{static_cast<uint8_t>(c.tx ? 0x80 : 0), 0, 0, 0, 0x0F}));
        EXPECT_EQ(last_command(), c.bytes);
        EXPECT_EQ(get(p, c.tx, GET_OP_ADMIN), c.value);
        poll_system();
        // The operational value is compared after the poll, as the commit itself only sends the
        // value.
        EXPECT_EQ(get(p, c.tx, GET_OP_OPER), c.oper);
        EXPECT_EQ(get(p, c.tx, GET_OP_ADMIN), c.value);
        EXPECT_EQ(get(p, c.tx, GET_OP_DEFAULT), 15000);
    }
    // Only the answer's low four bits count: 0x22 and 0x35 read 2.5 dB.
    element *p = port_at(RGN_SLOT, 4);
    ASSERT_EQ(set(p, false, 9900), 0);
    // Changes the module without the driver. The administrative value of 9900 stays, so the
    // difference is what makes the poll read the channel.
    m->channels[4][0] = {0x22, 0x35};
    poll_system();
    EXPECT_EQ(get(p, false, GET_OP_OPER), 2500);

    // The truncated value never reads back equal: every poll reads it again.
    int gets = m->gets;
    poll_system();
    EXPECT_EQ(m->gets, gets + 2) << "channel 5, and channel 4 that the module changed";
    EXPECT_EQ(get(port_at(RGN_SLOT - 1, 1), false, GET_OP_OPER), 2500);
    int32_t connector = 0;
    element *lc = port_at(RGN_SLOT - 2, 1);
    ASSERT_EQ(to_port(lc)->port_ops->getConnector(lc, &connector), 0);
    EXPECT_EQ(connector, 6);
}

TEST_F(VoaKit, AnAttenuatorWithTheSlowestMailboxHoldsAPassAboutASecond)
{
    slowest_mailbox_pass(VOA4_SLOT, 681, 1, false);
}

TEST_F(VoaKit, AMultiplexerWithTheSlowestMailboxHoldsAPassAboutASecond)
{
    slowest_mailbox_pass(RGN_SLOT, 683, 10, true);
}

TEST_F(VoaKit, AConfiguredAttenuatorWithTheSlowestMailboxIsReadInOverPassesOfAboutASecond)
{
    slowest_mailbox_read_in(VOA4_SLOT, 681);
}

TEST_F(VoaKit, AConfiguredMultiplexerWithTheSlowestMailboxIsReadInOverPassesOfAboutASecond)
{
    slowest_mailbox_read_in(RGN_SLOT, 683);
}

TEST_F(VoaKit, AttenuationRangeIsZeroToFifteenDecibels)
{
    start(VOA4_SLOT, 681);
    element *p = port_at(VOA4_SLOT - 1, 4);
    ASSERT_NE(p, nullptr);
    struct {
        // In thousandths of a decibel, with both limits allowed and the first value beyond each of
        // them refused.
        int32_t value;
        int rc;
    } cases[] = {{0, 0}, {15000, 0}, {15001, CSL_REFUSED_NOW}, {-1, CSL_REFUSED_NOW}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // Drops the text of the previous case; an accepted value has to leave the message empty,
        // and an old text would hide that.
        sbfree(&p->msg);
        mark_poller_thread(false);  // the text is for an RPC caller
        EXPECT_EQ(set(p, false, c.value, SET_OP_CHECK), c.rc);
        // Set back at once, because the rest of the test calls the setters as the poller does.
        mark_poller_thread(true);
        EXPECT_EQ(p->msg.buf ? std::string(p->msg.buf) : "",
                  c.rc ? "Attenuation range is 0.0 to 15.0 decibels." : "");
    }
    // A value that skipped the check is refused at the commit too, with
    // nothing sent and nothing stored (it would have set 20 dB).
    size_t before = m->commands.size();
    EXPECT_EQ(set(p, false, 20000), CSL_REFUSED_NOW);
    EXPECT_EQ(m->commands.size(), before);
    // Still the fill value of an unconfigured port, which shows that the refusal came before
    // anything was stored.
    EXPECT_EQ(get(p, false, GET_OP_ADMIN), -1);
    EXPECT_EQ(set(p, false, 15000, SET_OP_SUPPORTED), 0);
}

TEST_F(VoaKit, MailboxFailuresEndTheCommitWithTheirLines)
{
    start(VOA4_SLOT, 681);
    element *p = port_at(VOA4_SLOT - 1, 1);
    ASSERT_NE(p, nullptr);
    // The place as the log lines print it, chassis and slot: "(1.3): ". These lines name the
    // module's physical slot although the port is in slot 2.
    const std::string at = "(1." + std::to_string(VOA4_SLOT) + "): ";

    // A check answered wrong a hundred times takes about ten seconds.
    testlog::clear();
    // A hundred wrong answers in about ten seconds is one try every 100 ms. The lower limit shows
    // that the commit really uses up its tries, the upper one that it then gives up.
    m->check_refusals = 100;
    int64_t t0 = clock_monotonic_ms();
    EXPECT_EQ(set(p, false, 2500), -1);
    int64_t took = clock_monotonic_ms() - t0;
    EXPECT_GE(took, 9900);
    EXPECT_LE(took, 10500);
    EXPECT_EQ(testlog::count("voa_check" + at + "failed VOA CHECK"), 1);
    EXPECT_EQ(get(p, false, GET_OP_ADMIN), 2500) << "the admin value stays stored";

    // One wrong answer, then the right one: the commit goes through.
    m->check_refusals = 1;
    EXPECT_EQ(set(p, false, 3100), 0);
    // The refused check is repeated inside the same commit, so 3100 still goes out as 3 and 1 for
    // channel 1.
    EXPECT_EQ(last_command(), (command{0x01, 1, 3, 1, 0x0F}));

    // Both faults strike in the wait for an idle mailbox, which comes before a command is sent.
    // The commit therefore fails with the command list unchanged.
    struct {
        const char *name;
        bool never_idle, nack;
        const char *line;
    } cases[] = {
        {"never idle", true, false, "voa_check_busy(1.3): failed VOA not-busy (ctrl = 01, wait = 500)"},
        {"NACK", false, true, "voa_check_busy(1.3): failed generic_i2c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        m->never_idle = c.never_idle;
        m->nack = c.nack;
        size_t before = m->commands.size();
        EXPECT_EQ(set(p, false, 1000), -1);
        EXPECT_EQ(m->commands.size(), before);
        EXPECT_TRUE(testlog::contains(c.line));
        EXPECT_TRUE(testlog::contains("voa_check" + at + "voa_check_busy 1 failed"));
        // Both faults are cleared before the next case, so that each line in the log has a single
        // cause.
        m->never_idle = m->nack = false;
    }
    // A read-back that fails ends the poll before the ports are polled.
    testlog::clear();
    // The failed commits left an administrative value of 1000 that the module never took, so the
    // poll has a receive value to read back and runs into the NACK.
    m->nack = true;
    poll_system();
    EXPECT_TRUE(testlog::contains("voa_poll_channels(1.2): read rx failed"));
}

TEST_F(VoaKit, ConfiguredMultiplexerIsReadInOverItsElevenSlots)
{
    // The model's settings are in place before the daemon starts.
    build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 16,
                  "slots": [{"slot": 16, "board_id": 457},
                            {"slot": 12, "board_id": 683, "model": {"name": "vx520_voa", "configured": 1}}]})");
    ASSERT_FALSE(HasFatalFailure());
    m = sim_vx520_voa_of(RGN_SLOT);
    ASSERT_NE(m, nullptr);
    // Set before the daemon starts, because a configured module is read at plug-in. Whole decibels
    // go up to 15 and tenths come on top: channel 15 receive holds 15500, which the setters would
    // refuse but the read-in takes as it is.
    for (uint32_t ch = 1; ch <= SIM_VOA_CHANNELS; ch++)
        for (uint8_t dir = 0; dir < 2; dir++)
            m->channels[ch][dir] = {static_cast<uint8_t>(ch % 16), static_cast<uint8_t>((ch + dir) % 10)};
    timespec tod{1000000, 0}, mono{5000, 0};
    clock_manual_start(&tod, &mono);
    start_daemon(false);
    ASSERT_FALSE(HasFatalFailure());
    poll_system();
    // The poll after the read-in adds no reads, since operational and administrative values
    // already agree.
    EXPECT_EQ(m->gets, 80) << "rx and tx of 40 channels, once";
    for (int32_t k = 0; k <= 9; k++) {
        element *s = slot_at(RGN_SLOT - k);
        ASSERT_NE(s, nullptr);
        SCOPED_TRACE(k);
        // Positions within the module count down from 11 at slot 12 to 2 at slot 3; the line
        // ports' slot has position 1.
        EXPECT_EQ(to_slot(s)->module_slot, 11 - k);
        EXPECT_EQ(to_slot(s)->module_type, 683);
        for (int32_t p = 1; p <= 4; p++) {
            int32_t ch = k * 4 + p;
            for (int dir = 0; dir < 2; dir++) {
                // Channel 14, port 2 of slot 9, receive: 14 * 1000 + 4 * 100 = 14400. Both getters
                // must return it, as the read-in fills the administrative value too.
                int32_t want = ch % 16 * 1000 + (ch + dir) % 10 * 100;
                EXPECT_EQ(get(port_at(RGN_SLOT - k, p), dir == 1, GET_OP_OPER), want) << ch;
                EXPECT_EQ(get(port_at(RGN_SLOT - k, p), dir == 1, GET_OP_ADMIN), want) << ch;
            }
        }
    }
    element *line = slot_at(RGN_SLOT - 10);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(to_slot(line)->row->driver, &vx520_rgn5v_driver);
    EXPECT_EQ(to_slot(line)->module_type, 683);
    EXPECT_EQ(to_slot(line)->module_slot, 1);
    // Used for the failure text alone; the driver's own names are not compared with these.
    const char *names[] = {"OSC", "TRUNK", "MUX", "DEMUX", "MONITOR"};
    ASSERT_EQ(line->nmaxchildren, 5);
    for (int32_t p = 1; p <= 5; p++)
        EXPECT_EQ(to_port(port_at(RGN_SLOT - 10, p))->row->code, 207u) << names[p - 1];
    // The row codes fall as the channels rise: 360 for channel 1 and 321, 39 less, for channel 40.
    EXPECT_EQ(to_port(port_at(RGN_SLOT, 1))->row->code, 360u);
    EXPECT_EQ(to_port(port_at(RGN_SLOT - 9, 4))->row->code, 321u);
    EXPECT_TRUE(testlog::contains("voa_read_in(1.12): done reading config"));
}

TEST_F(VoaKit, UnconfiguredMultiplexerWaitsForItsInitialisation)
{
    start(RGN_SLOT, 683, R"(, "init_reads": 3)");
    EXPECT_TRUE(testlog::contains("1.12: init done"));
    EXPECT_TRUE(testlog::contains("Configuring DRGNXA40M at 1.12 ..."));
    // An unconfigured module has no settings worth taking over, so its channels are not read at
    // plug-in.
    EXPECT_EQ(m->gets, 0);
    ASSERT_NE(slot_at(RGN_SLOT - 10), nullptr);

    // A module that never finishes is not plugged in, after ten reads a
    // second apart.
    TearDown();
    // The first part logged about the same slot, so its lines must go before the second part is
    // judged.
    testlog::clear();
    start(RGN_SLOT, 683, R"(, "init_reads": 255)", false);
    EXPECT_TRUE(testlog::contains("1.12: init done timeout"));
    // Neither the module's slot nor a virtual slot may be left behind when the initialisation
    // times out.
    EXPECT_EQ(slot_at(RGN_SLOT), nullptr);
    EXPECT_EQ(slot_at(RGN_SLOT - 1), nullptr);
}

TEST_F(VoaKit, DescriptionNamesTheModelOrItsTypeAndTheFirmware)
{
    // 4660 is 0x1234, the form in which the description prints the firmware.
    start(VOA4_SLOT, 681, R"(, "version": 4660)");
    element *v = slot_at(VOA4_SLOT - 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(revision(home), "3, Firmware: 0x1234");
    EXPECT_EQ(revision(v), "3, Firmware: 0x1234");
    // Points into the element's own copy of the EEPROM, so each change below shows at the next
    // call of the getter without a replug.
    uint8_t *image = home->eeprom + EEPROM_TLV_START;
    put_be16(image + TLV_OFF_MARKER, TLV_MARKER);
    // Bytes of 0xFF stand for an empty item area; it has to be filled before the first item is
    // added.
    memset(image + TLV_OFF_AREA, 0xFF, TLV_AREA_SIZE);
    ASSERT_GT(eeprom_add_item(image, TLV_TAG_ASSEMBLY, 0, "VOA-8", 16), 0);
    EXPECT_EQ(revision(home), "VOA-8, Firmware: 0x1234");
    // With both version registers at 0 the firmware part is dropped together with its comma.
    setReg(home->pout, 254, 0);
    setReg(home->pout, 255, 0);
    EXPECT_EQ(revision(home), "VOA-8");
    // Without an assembly item the getter falls back to the revision number, the 3 given to the
    // board in start().
    memset(image + TLV_OFF_AREA, 0xFF, TLV_AREA_SIZE);
    EXPECT_EQ(revision(home), "3");
    // A revision byte of 255 leaves nothing to print, and the caller's buffer is then not written
    // at all.
    home->eeprom[EEPROM_REVISION_BYTE] = 255;
    EXPECT_EQ(revision(home), "untouched");
}

}  // namespace
