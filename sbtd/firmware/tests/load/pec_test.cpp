// The pin exerciser commands: parsing into register actions, the help, and
// execution on the simulated card in front of slot 3's module.
#include "sbtd/firmware/pec.h"

#include "libhearth/hearth.h"
#include "simhw/chassis.h"
#include "simhw/modules/catalogue.h"
#include "simhw/simhw.h"
#include "testsupport/testlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The comma expression runs sim_private_ipc() while the statics are initialised, so it is done
// before a test body starts. The value itself is always true.
const bool own_ipc = (sim_private_ipc(), true);

// The exerciser's own address for slot 3, expected in the transfer log and used to inject faults.
// The module behind it answers at CARD_SLOT3, so its power can be checked separately.
constexpr uint32_t PEC_SLOT3 = 0x32;
constexpr uint32_t CARD_SLOT3 = 0x22;  // the test card's controller in slot 3

// One action as "REG &AND,... |OR,...", the trigger as "trigger".
std::string show(const pec_action *a)
{
    // A single zero byte for register 242 is the trigger, shown by name. Any other mask, value or
    // length for 242 is printed in full and so fails a comparison with "trigger".
    if (a->reg == 242 && a->count == 1 && a->and_mask[0] == 0 && a->or_value[0] == 0)
        return "trigger";
    // With a three-digit register an action of c bytes takes 6c + 5 characters: five bytes make
    // 35, and nine make 59, the largest count that fits with the NUL. n must stay below the buffer
    // size, because sizeof text - n is unsigned and would wrap.
    char text[64];
    int n = snprintf(text, sizeof text, "%u &", a->reg);
    for (int i = 0; i < a->count; i++)
        n += snprintf(text + n, sizeof text - n, "%s%02X", i ? "," : "", a->and_mask[i]);
    n += snprintf(text + n, sizeof text - n, " |");
    for (int i = 0; i < a->count; i++)
        n += snprintf(text + n, sizeof text - n, "%s%02X", i ? "," : "", a->or_value[i]);
    return text;
}

std::vector<std::string> actions(const pec_request *req)
{
    std::vector<std::string> out;
    // The list is circular with its head inside the request, so the walk ends on returning to the
    // head, and an empty list gives an empty vector. List order is kept because it is the order of
    // execution.
    for (list_head *p = req->actions.next; p != &req->actions; p = p->next)
        out.push_back(show(list_entry(p, pec_action, link)));
    return out;
}

// Owns the request of one parse and frees it at the end of the scope, also when the parser
// answered null. A copy would free the same request twice, so it is handed around by pointer, and
// each parse needs a fresh one.
struct parsed {
    pec_request *req = nullptr;
    std::string text;
    ~parsed() { pec_free(req); }
};

void parse(std::vector<std::string> words, parsed *p)
{
    // The parser takes writable strings, so argv points into this function's own copy of the
    // words. Those pointers die on return. No null pointer ends the array; the count alone bounds
    // it, and it is 0 for an empty line.
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    sbuf out;
    p->req = pec_parse(static_cast<int>(argv.size()), argv.data(), &out);
    // The buffer pointer can still be null when the parser printed nothing, and building a string
    // from null is undefined, hence the fallback to "".
    p->text = out.buf ? out.buf : "";
    sbfree(&out);
}

std::string help_text(void)
{
    sbuf out;
    pec_help(&out);
    std::string text = out.buf;
    sbfree(&out);
    return text;
}

// The first five actions set up gnd just as vcc is set up elsewhere: clear its enable bit, zero
// its five registers from 182, set the bit again, then connect the end state (184) and the start
// state (182). Order matters: the zeroing would wipe the connect bits if it came later.
const std::vector<std::string> go_actions = {"241 &FB |00", "182 &00,00,00,00,00 |00,00,00,00,00", "241 &FF |04",
                                             "184 &FF |40", "182 &FF |40", "trigger"};

TEST(PecParse, WordsBecomeRegisterActions)
{
    // This is vcc's clear, enable, end connected and start connected in that order. It is kept
    // apart because a brownout with bad arguments still leaves these five actions in the request.
    const std::vector<std::string> brownout_setup = {"241 &FD |00", "177 &00,00,00,00,00 |00,00,00,00,00",
                                                     "241 &FF |02", "179 &FF |40", "177 &FF |40"};
    std::vector<std::string> brownout = brownout_setup;
    // 10 ms becomes the two bytes 80,0A: 0x80 marks milliseconds and 0x00A is the time. One cycle
    // follows in register 181, and after that the same actions as for "go".
    brownout.insert(brownout.end(), {"179 &40,00 |80,0A", "181 &00 |01"});
    brownout.insert(brownout.end(), go_actions.begin(), go_actions.end());
    // A time is a 12-bit number over two bytes, with 0x80 in the first for ms: 300 is 0x12C, so
    // 81,2C in ms and 01,2C in us. The AND mask 40 keeps the connect bit that shares the first
    // byte. Cycles are judged as one byte: 300 leaves 300 - 256 = 44 = 0x2C and passes, while 200
    // and -1 are refused. "all" repeats a command for the seven controllers in the order the help
    // names them, without gnd.
    struct {
        const char *name;
        std::vector<std::string> words;
        std::vector<std::string> actions;
        const char *text;
    } cases[] = {
        {"enable", {"1.3", "vcc", "enable"}, {"241 &FF |02"}, ""},
        {"disable", {"1.3", "vcc", "disable"}, {"241 &FD |00"}, ""},
        {"enable a pin of register 240", {"1.3", "ID1+3", "Enable"}, {"240 &FF |02"}, ""},
        {"end disconnected", {"1.3", "reset", "end", "disconnected"}, {"200 &BF |00"}, ""},
        {"start connected", {"1.3", "sda", "start", "Conn"}, {"187 &FF |40"}, ""},
        {"delay in ms", {"1.3", "vcc", "delay", "300", "ms"}, {"177 &40,00 |81,2C"}, ""},
        {"delay in hex", {"1.3", "VCC", "DELAY", "0x12c", "MS"}, {"177 &40,00 |81,2C"}, ""},
        {"delay in octal", {"1.3", "vcc", "delay", "0454", "u"}, {"177 &40,00 |01,2C"}, ""},
        {"period in us", {"1.3", "vcc", "period", "10", "us"}, {"179 &40,00 |00,0A"}, ""},
        {"longest time", {"1.3", "scl", "period", "4095", "us"}, {"195 &40,00 |0F,FF"}, ""},
        {"cycles", {"1.3", "vcc", "cycles", "5"}, {"181 &00 |05"}, ""},
        {"cycles wrap at 256", {"1.3", "vcc", "cycles", "300"}, {"181 &00 |2C"}, ""},
        {"clear", {"1.3", "vcc", "clear"}, {"241 &FD |00", "177 &00,00,00,00,00 |00,00,00,00,00"}, ""},
        {"go", {"1.3", "go"}, go_actions, ""},
        {"all cycles",
         {"1.3", "all", "cycles", "3"},
         {"181 &00 |03", "202 &00 |03", "191 &00 |03", "197 &00 |03", "207 &00 |03", "213 &00 |03", "218 &00 |03"},
         ""},
        {"brownout", {"1.3", "brownout", "10", "ms"}, brownout, ""},
        // The set-up appended before the error stays.
        {"brownout in seconds", {"1.3", "brownout", "10", "s"}, brownout_setup, "expected either us or ms.\n"},
        {"brownout without unit", {"1.3", "brownout", "10"}, brownout_setup,
         "brownout requires two arguments: time and units (ms, us).\n"},
        {"too many cycles", {"1.3", "vcc", "cycles", "200"}, {}, "Bad argument: Less then 128 please!\n"},
        {"negative cycles", {"1.3", "vcc", "cycles", "-1"}, {}, "Bad argument: Less then 128 please!\n"},
        {"cycles without number", {"1.3", "vcc", "cycles"}, {}, "cycles requires one argument.\n"},
        {"time too long", {"1.3", "vcc", "delay", "4096", "us"}, {}, "Bad argument: Less then 4096 please!\n"},
        {"negative time", {"1.3", "vcc", "delay", "-1", "us"}, {}, "Bad argument: Less then 4096 please!\n"},
        {"seconds", {"1.3", "vcc", "delay", "10", "s"}, {}, "expected either us or ms.\n"},
        {"time not a number", {"1.3", "vcc", "delay", "ten", "ms"}, {}, "Bad argument: ten: Invalid argument\n"},
        {"time past 32 bits", {"1.3", "vcc", "delay", "99999999999999999999", "ms"}, {},
         "Bad argument: 99999999999999999999: Numerical result out of range\n"},
        {"delay without unit", {"1.3", "vcc", "delay", "10"}, {},
         "delay requires two arguments: time and units (ms, us).\n"},
        {"start without state", {"1.3", "vcc", "start"}, {}, "start requires one argument.\n"},
        {"end of a strange state", {"1.3", "vcc", "end", "open"}, {}, "expected either connected or disconnected\n"},
        {"enable with a word", {"1.3", "vcc", "enable", "now"}, {}, "enable: I need no arguments!\n"},
        {"clear with a word", {"1.3", "vcc", "clear", "now"}, {}, "I need no arguments!\n"},
        {"all alone", {"1.3", "all"}, {}, "all requires more arguments! What do you want me to do?\n"},
        {"all of an unknown", {"1.3", "all", "foo"}, {}, "Unknown command foo\n"},
        {"all delay without unit", {"1.3", "all", "delay", "5"}, {},
         "all requires two arguments: time and units (ms, us).\n"},
        {"all start fails on the first", {"1.3", "all", "start", "x"}, {}, "expected either connected or disconnected\n"},
        {"verbose", {"verbose"}, {}, ""},
        {"noverbose", {"NoVerbose"}, {}, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        parsed p;
        parse(c.words, &p);
        // A bad argument still yields a request, holding whatever was appended before the error.
        // Null is kept for lines that get the help or have an unusable slot. The check must be
        // fatal because the next lines dereference the request.
        ASSERT_NE(nullptr, p.req);
        EXPECT_EQ(c.actions, actions(p.req));
        EXPECT_EQ(c.text, p.text);
        // The output buffer was a local of parse() and is gone by now, so a request that still
        // pointed to it would dangle.
        EXPECT_EQ(nullptr, p.req->out);
    }
}

TEST(PecParse, WholeCardSequences)
{
    struct {
        const char *name;
        const char *command;
        // Seven controllers with five actions each make 35, and "go" adds gnd's five and the
        // trigger. "reboot" is the whole of "off" followed by the whole of "on", so it has two
        // triggers.
        size_t count;
        const char *first_end_state;
    } cases[] = {
        {"on", "on", 35 + 6, "179 &FF |40"},
        {"off", "off", 35 + 6, "179 &BF |00"},
        {"reboot", "reboot", 2 * (35 + 6), "179 &BF |00"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        parsed p;
        parse({"1.3", c.command}, &p);
        ASSERT_NE(nullptr, p.req);
        std::vector<std::string> a = actions(p.req);
        // Fatal, because the indexes and a.end() - 6 below are valid only with the full count.
        ASSERT_EQ(c.count, a.size());
        // Clear, enable, end, start of vcc first; go last.
        EXPECT_EQ("241 &FD |00", a[0]);
        EXPECT_EQ("241 &FF |02", a[2]);
        EXPECT_EQ(c.first_end_state, a[3]);
        EXPECT_EQ(std::vector<std::string>(a.end() - 6, a.end()), go_actions);
        // gnd is the controller handled last, by the closing "go", and the request still points to
        // it.
        EXPECT_STREQ("gnd", p.req->controller->name);
    }
    parsed reboot;
    parse({"1.3", "reboot"}, &reboot);
    // The first half fills indexes 0 to 40, so 40 is the trigger of "off" and "on" begins at 41.
    // Three further on is vcc's end state, now connected again.
    EXPECT_EQ("trigger", actions(reboot.req)[40]);
    EXPECT_EQ("179 &FF |40", actions(reboot.req)[41 + 3]);
}

TEST(PecParse, LinesWithoutACommandPrintTheHelp)
{
    const std::string help = help_text();
    // An unknown command, or one lacking the slot or controller it needs, gives no request and the
    // complete help text. This differs from a known command with bad arguments, which gets a short
    // message and keeps its request.
    struct {
        const char *name;
        std::vector<std::string> words;
    } cases[] = {
        {"nothing", {}},
        {"a slot alone", {"1.3"}},
        {"unknown slot command", {"1.3", "foo"}},
        {"unknown controller command", {"1.3", "vcc", "foo"}},
        {"controller command without controller", {"1.3", "clear"}},
        {"gnd cannot be named", {"1.3", "gnd", "enable"}},
        {"slot command without slot", {"go"}},
        {"a chassis", {"1", "go"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        parsed p;
        parse(c.words, &p);
        EXPECT_EQ(nullptr, p.req);
        EXPECT_EQ(help, p.text);
    }
}

TEST(PecParse, OnlyOneSlotFromOneToSixteen)
{
    // A wildcard or a slot above 16 is refused with a message that repeats the location as typed,
    // before the valid command behind it counts.
    for (const char *where : {"1.17", "1.*", "*.3", "1.99"}) {
        SCOPED_TRACE(where);
        parsed p;
        parse({where, "vcc", "enable"}, &p);
        EXPECT_EQ(nullptr, p.req);
        EXPECT_EQ(std::string(where) + ": the PEC sits in one slot from 1 to 16\n", p.text);
    }
    // Slot 0 is no slot: the line has no command.
    for (const char *where : {"1.0", "0.3"}) {
        SCOPED_TRACE(where);
        parsed p;
        parse({where, "vcc", "enable"}, &p);
        EXPECT_EQ(nullptr, p.req);
        EXPECT_EQ(help_text(), p.text);
    }
    // 16 is the highest slot accepted; 1.17 above is the first one refused.
    parsed p;
    parse({"1.16", "go"}, &p);
    EXPECT_NE(nullptr, p.req);
}

TEST(PecParse, HelpListsEverythingInOrder)
{
    const std::string help = help_text();
    const char *lines[] = {
        "pec <loc> <controller> <command> [<arguments>]\n",
        "pec <loc> <command> [<arguments>]\n",
        "pec <command> [<arguments>]\n",
        "<loc>: slot where PEC is installed\n",
        "<controller>: one of:\n\tvcc, reset, sda, scl, id0+2, id1+3, id4\nCommands:\n",
        "\t<loc> <controller> delay <time> <us|ms>: set delay before turn-on\n",
        "\t<loc> <controller> clear : restore all settings to default\n",
        "\t<loc> all <parameter> [<arguments>]: Do stuff to all of the controllers\n",
        "\t<loc> brownout : <time> <us|ms>: Brownout vcc for the connected card\n",
        "\t<loc> go : Trigger the PEC\n",
        "\tverbose : enable verbose messages\n",
        "\tnoverbose : disable verbose messages\n",
    };
    // Each search starts where the previous match ended, so a line that is out of order is not
    // found. Text between two matches is skipped without a complaint, which is why the listed
    // lines need not be the entire help.
    size_t at = 0;
    for (const char *line : lines) {
        size_t found = help.find(line, at);
        ASSERT_NE(std::string::npos, found) << line;
        at = found + strlen(line);
    }
    // With the next check this pins both ends: nothing follows the last line and nothing precedes
    // the first.
    EXPECT_EQ(help.size(), at);
    EXPECT_EQ(0u, help.find(lines[0]));
}

TEST(PecParse, WithoutOutputTheTextsGoToTheLog)
{
    testlog::clear();
    char slot[] = "1.3", vcc[] = "vcc", start[] = "start";
    char *argv[] = {slot, vcc, start};
    // Without a buffer the same message goes to the log, as one line at level 6, and the request
    // is still returned.
    pec_request *req = pec_parse(3, argv, nullptr);
    EXPECT_NE(nullptr, req);
    pec_free(req);
    std::vector<testlog::Line> lines = testlog::lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(6, lines[0].level);
    EXPECT_EQ("start requires one argument.\n", lines[0].text);
}

TEST(PecParse, VerboseSwitches)
{
    // The switch takes effect in the parser, with no pec_execute call. The list ends with
    // "noverbose" because pec_verbose is global and would otherwise stay on for the tests that
    // follow.
    for (auto [word, on] : {std::pair{"verbose", true}, {"noverbose", false}, {"VERBOSE", true}, {"noverbose", false}}) {
        parsed p;
        parse({word}, &p);
        EXPECT_EQ(on, pec_verbose.load()) << word;
    }
}

// ---- on the simulated card ------------------------------------------------------------

constexpr const char *CHASSIS = R"({
  "chassis": {"kind": "sbt", "slots": 4},
  "management_slot": 1,
  "slots": [{"slot": 3, "board_id": 701, "model": "test_card", "pec": true}]
})";

// Runs parsed requests against a simulated exerciser in slot 3 with a test card behind it. Tests
// look at three things: the register bytes, the log of bus transfers, and the programmes recorded
// at each trigger.
class PecCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)own_ipc;
        sim_begin();
        sim_chassis_desc d;
        std::string error;
        // A fatal failure in SetUp makes the framework skip the test body but still call TearDown,
        // so TearDown has to cope with a set-up that stopped halfway.
        ASSERT_EQ(sim_chassis_parse(CHASSIS, &d, &error), 0) << error;
        std::vector<std::string> unplaced;
        sim_chassis_build(d, &unplaced);
        EXPECT_TRUE(unplaced.empty());
        const i2c_driver *list[] = {&i2c_sim_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        sim_named n;
        ASSERT_TRUE(sim_find_named("slot 3/pec", &n));
        // The cast gives null if the device under this name is of another type. The pointer does
        // not own the device, so it must not be used once the simulation has ended.
        regs = dynamic_cast<sim_pec_regs *>(n.placement->device.get());
        ASSERT_NE(nullptr, regs);
        // Building and probing may leave entries in both logs. Clearing them lets the tests count
        // transfers and messages from zero.
        sim_log_clear();
        testlog::clear();
    }

    void TearDown() override
    {
        // The flag outlives the fixture, so it is reset here even when a test that set it fails
        // early.
        pec_verbose = false;
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    // Parses and runs one line: pec_execute's answer.
    int run(std::vector<std::string> words)
    {
        // Meant for lines that parse without a message, since any text fails the test. The answer
        // -2 stands for "no request" and differs from the 0 and -1 that the tests expect of
        // pec_execute.
        parsed p;
        parse(std::move(words), &p);
        EXPECT_NE(nullptr, p.req);
        EXPECT_EQ("", p.text);
        return p.req ? pec_execute(p.req, nullptr) : -2;
    }

    // Whether the module behind the card answers.
    bool card_answers(void)
    {
        uint8_t b;
        return i2c_read(CARD_SLOT3, 1, &b, 1) == 1;
    }

    sim_pec_regs *regs = nullptr;
};

TEST_F(PecCard, ModificationsReadModifyWrite)
{
    regs->bytes[177] = 0xC5;  // start state and other bits that a delay keeps or clears
    regs->bytes[178] = 0x77;
    EXPECT_EQ(0, run({"1.3", "vcc", "delay", "300", "ms"}));
    // 0xC5 & 0x40 keeps 0x40, and OR with 0x81 gives 0xC1; the second byte is masked with 00, so
    // 0x77 is fully replaced by 0x2C.
    EXPECT_EQ(0x81 | 0x40, regs->bytes[177]);
    EXPECT_EQ(0x2C, regs->bytes[178]);
    std::vector<sim_log_entry> log = sim_log();
    // One action is one read and one write of its whole length, so both bytes of the delay change
    // in a single transfer.
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(PEC_SLOT3, log[0].dev);
    EXPECT_EQ(177, log[0].offset);
    EXPECT_EQ(2u, log[0].len);
    EXPECT_FALSE(log[0].flags & I2C_F_WRITE);
    EXPECT_TRUE(log[1].flags & I2C_F_WRITE);
    EXPECT_EQ((std::vector<uint8_t>{0xC1, 0x2C}), log[1].bytes);
    // Changing registers alone records no programme; that takes the trigger.
    EXPECT_TRUE(regs->programmes.empty());
}

TEST_F(PecCard, GoEndsWithTheTwoTriggerTransfers)
{
    EXPECT_EQ(0, run({"1.3", "go"}));
    std::vector<sim_log_entry> log = sim_log();
    // Five modifications with a read and a write each make ten transfers, and the trigger adds
    // two: one on gnd's block at 182, then the zero byte for 242.
    ASSERT_EQ(5u * 2 + 2, log.size());
    const sim_log_entry &block = log[log.size() - 2], &trigger = log.back();
    EXPECT_EQ(182, block.offset);
    EXPECT_EQ((std::vector<uint8_t>{0x40, 0x00, 0x40, 0x00, 0x00}), block.bytes);
    EXPECT_EQ(242, trigger.offset);
    EXPECT_EQ((std::vector<uint8_t>{0x00}), trigger.bytes);
    EXPECT_EQ(1u, regs->programmes.size());
    EXPECT_EQ(0x04, regs->bytes[241]);
}

TEST_F(PecCard, FailedReadIsLoggedAndTheNextActionRuns)
{
    // Only the first transfer is refused, the read of register 241. Its write is then left out, as
    // there is no value to modify, but the clear goes on with the block at 177 and the run still
    // answers 0.
    sim_nack(TARGET_BACKPLANE, PEC_SLOT3, 1);
    EXPECT_EQ(0, run({"1.3", "vcc", "clear"}));
    EXPECT_TRUE(testlog::contains("pec: 1.3: modifiy vcc: error reading!\n"));
    std::vector<sim_log_entry> log = sim_log();
    ASSERT_EQ(3u, log.size());  // the failed read, then the block's read and write
    EXPECT_EQ(177, log[2].offset);
    EXPECT_TRUE(log[2].flags & I2C_F_WRITE);

    testlog::clear();
    sim_short(TARGET_BACKPLANE, PEC_SLOT3, 0, 2);  // the read and the write of the enable register
    // A successful disable would leave 0xFF & 0xFD = 0xFD, so an unchanged 0xFF shows that a short
    // read is not taken for data.
    regs->bytes[241] = 0xFF;
    EXPECT_EQ(0, run({"1.3", "vcc", "disable"}));
    EXPECT_TRUE(testlog::contains("pec: 1.3: modifiy vcc: error reading!\n"));
    EXPECT_EQ(0xFF, regs->bytes[241]);
}

TEST_F(PecCard, FailedTriggerEndsTheExecution)
{
    std::string error;
    ASSERT_EQ(0, sim_slot_empty(3, &error)) << error;
    sim_log_clear();
    // Unlike a failed modification, a failed trigger is reported to the caller. It also ends the
    // request, so a card that could not be switched off is not sent the "on" half.
    EXPECT_EQ(-1, run({"1.3", "reboot"}));
    // "off": 40 modifications whose reads fail, then the trigger's first
    // transfer; nothing of "on".
    EXPECT_EQ(41u, sim_log().size());
    EXPECT_EQ(182, sim_log().back().offset);
}

TEST_F(PecCard, VerboseLogsEveryRegisterTransfer)
{
    regs->bytes[241] = 0x10;
    pec_verbose = true;
    EXPECT_EQ(0, run({"1.3", "vcc", "enable"}));
    // Device and offset are logged in hex: f1 is register 241. The value goes from 0x10 to 0x10 |
    // 0x02 = 0x12, so the bit already set survives.
    EXPECT_EQ(1, testlog::count("pec: read 1, dev 32 offset f1, 10 0\n"));
    EXPECT_EQ(1, testlog::count("pec: write 1, dev 32 offset f1, 12 0\n"));
    for (const testlog::Line &l : testlog::lines())
        EXPECT_EQ(3, l.level) << l.text;
}

TEST_F(PecCard, OffAndOnPowerTheModuleBehindTheCard)
{
    ASSERT_TRUE(card_answers());
    EXPECT_EQ(0, run({"1.3", "off"}));
    EXPECT_FALSE(card_answers());
    EXPECT_EQ(0, run({"1.3", "on"}));
    EXPECT_TRUE(card_answers());
    ASSERT_EQ(2u, regs->programmes.size());
    // A programme is a copy of the registers at the time of a trigger, indexed by register number;
    // entry 0 belongs to "off". The reference must not be used after the later "go", which adds a
    // programme and may move the vector's storage.
    const std::vector<uint8_t> &off = regs->programmes[0];
    EXPECT_EQ(0x00, off[177] & 0x40);  // vcc starts and ends disconnected
    EXPECT_EQ(0x00, off[179] & 0x40);
    EXPECT_EQ(0xD6, off[241]);         // vcc, gnd, reset, sda, scl enabled
    EXPECT_EQ(0x07, off[240]);

    // A programme without vcc leaves the power as it is.
    EXPECT_EQ(0, run({"1.3", "vcc", "disable"}));
    // This end state would cut the power, but the line before cleared vcc's enable bit, so the
    // programme does not act on it.
    EXPECT_EQ(0, run({"1.3", "vcc", "end", "disconnected"}));
    EXPECT_EQ(0, run({"1.3", "go"}));
    EXPECT_TRUE(card_answers());
}

}  // namespace
