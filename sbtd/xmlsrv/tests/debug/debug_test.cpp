// The debug method group: the runner's replies, the byte images, the
// daemon's text commands on a small tree and against the simulated
// management engine, the bus commands handed to a running poller, and the
// refusal of every method to a peer of another user.
#include "debug_fixture.h"

#include "libhearth/hearth.h"
#include "libmgmtbus/mgmtbus.h"
#include "libwirecall/client.h"
#include "libwirecall/server.h"
#include "sbtd/map/map.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/seams.h"
#include "sbtd/core/poller.h"

#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/xmlsrv/xmlsrv.h"
#include "sbtd/xmlsrv/tests/store_rows.h"
#include "sbtd/xmlsrv/zone-map.h"
#include "simhw/simhw.h"
#include "testclock.h"
#include "testlog.h"
#include "other_user.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace debugtest;

namespace {

// Exercises the debug commands at several levels: directly through the text runner, on the
// fixture's element tree, against a simulated bus, and as calls over a unix socket. A command
// answers with text at once, while register work is queued as a job, so a typical test runs a
// command, drains the queue with process_writeq(), and then looks at the recorded calls or the
// tree. The fixtures differ mainly in who drains the queue: the test itself, or the thread that
// DebugPoller starts. Fixtures with a tree bring the queue up before the tree and run or stop
// outstanding work before the tree goes. The recorded calls, the log and the poller marks are
// shared by the whole process, so each test clears or restores what it depends on.
const bool own_ipc = (sim_private_ipc(), true);

// ---- the runner ------------------------------------------------------------------------------

std::string seen_args;
// Chosen by the test before each call and printed by test_command, while seen_args carries back
// what the command received. They are globals because a text command is a plain function that gets
// only its words and the output buffer.
std::string test_output;

// A text command that makes the runner's side of the call visible. For the parameters ("1.2", 5,
// "x") seen_args becomes "2 1.2 x": the integer is dropped before the words are counted, so argc
// is 2 and not 3.
int test_command(int argc, char **argv, sbuf *out)
{
    seen_args = std::to_string(argc);
    for (int i = 0; i < argc; i++)
        seen_args += std::string(" ") + argv[i];
    // With nothing to print the buffer is left untouched, which is how the test reaches the
    // runner's zero-length reply; a text that is not empty is answered with a trailing NUL.
    if (!test_output.empty())
        sbprintf(out, "%s", test_output.c_str());
    // A result other than 0 on purpose: the test expects no fault in any case, so the runner must
    // send the text whatever the command returns.
    return 7;
}

TEST(DebugRunner, RepliesWithTheTextAndItsNulCutAboveTheLimit)
{
    // The two texts sit on either side of the boundary: DEBUG_OUTPUT_LIMIT bytes must come back
    // whole, and one more byte must bring the cut to DEBUG_OUTPUT_CUT bytes followed by the
    // truncation notice.
    const std::string exact(DEBUG_OUTPUT_LIMIT, 'a');
    const std::string over(DEBUG_OUTPUT_LIMIT + 1, 'b');
    struct Case {
        const char *name;
        bool mixed;  // ["1.2", 5, "x"] instead of no parameters
        std::string output;
        const char *args;
        // The expected bytes are built with an explicit length or an appended '\0', because a
        // conversion from a plain literal stops at the first NUL. std::string("ok\n", 4) is the
        // three characters and the literal's own terminator.
        std::string reply;  // with the NUL; empty: a zero-length string
    } cases[] = {
        {"no parameters", false, "", "0", ""},
        {"only strings reach the command", true, "", "2 1.2 x", ""},
        {"a short text and its NUL", false, "ok\n", "0", std::string("ok\n", 4)},
        {"exactly the limit goes whole", false, exact, "0", exact + '\0'},
        {"one byte over is cut", false, over,
         "0", std::string(DEBUG_OUTPUT_CUT, 'b') + "\n(output truncated)\n" + '\0'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test_output = c.output;
        Env env;
        xmlrpc_value *params =
            c.mixed ? xmlrpc_build_value(&env.e, "(sis)", "1.2", 5, "x") : xmlrpc_build_value(&env.e, "()");
        // octets() releases the reply, so only params is left for this loop to release.
        std::string reply = octets(exec_generic_callback(&env.e, params, nullptr, test_command));
        xmlrpc_DECREF(params);
        EXPECT_FALSE(env.e.fault_occurred) << env.text();
        EXPECT_EQ(seen_args, c.args);
        EXPECT_EQ(reply.size(), c.reply.size());
        // Compared as a bool so that a mismatch does not print two texts of the limit's size; the
        // size check above already gives the useful numbers.
        EXPECT_TRUE(reply == c.reply);
    }
}

// Every word is wholly a number in its base and within its range, or the
// command is refused with nothing allocated.
TEST(DebugI2cArgs, DefaultsAndNumbers)
{
    // Device, offset and data bytes of these cases are read as hexadecimal or small digits, but a
    // read count is decimal, so "1f" is refused there. The base matters at the upper bound: "122"
    // is 0x122 and lies above 7f, while the same word taken as decimal would be 0x7a and pass. For
    // a write there is no count word: after offset 4 the words 1, ff, 0a are the data and give len
    // 3.
    struct Case {
        const char *name;
        std::vector<const char *> args;
        int write;
        int result;
        // A refused command shows the defaults dev 0x70, offset -1 and len 0 even when an earlier
        // word was good: {"50", "q"} leaves 0x70, not 0x50. Only the write flag is set regardless
        // of the words.
        uint32_t flags, dev;
        int32_t offset;
        uint32_t len;
        std::vector<uint8_t> data;
    } cases[] = {
        {"nothing", {}, 0, -1, 0, 0x70, -1, 0, {}},
        {"a device alone", {"50"}, 0, 0, 0, 0x50, -1, 0, {}},
        {"a read count", {"50", "3", "2"}, 0, 0, 0, 0x50, 3, 2, {0, 0}},
        {"a negative count is one", {"50", "0", "-7"}, 0, 0, 0, 0x50, 0, 1, {0}},
        {"a write counts its bytes", {"50", "4", "1", "ff", "0a"}, 1, 0, I2C_F_WRITE, 0x50, 4, 3, {0x01, 0xff, 0x0a}},
        {"a write without bytes", {"50"}, 1, 0, I2C_F_WRITE, 0x50, -1, 0, {}},
        {"id 7f is the last", {"7f"}, 0, 0, 0, 0x7f, -1, 0, {}},
        {"a device that is no number", {"zz", "q", "x"}, 0, -1, 0, 0x70, -1, 0, {}},
        {"a device with junk", {"2g"}, 0, -1, 0, 0x70, -1, 0, {}},
        {"a device above 7f", {"122"}, 0, -1, 0, 0x70, -1, 0, {}},
        {"a negative device", {"-2"}, 0, -1, 0, 0x70, -1, 0, {}},
        {"an offset that is no number", {"50", "q"}, 0, -1, 0, 0x70, -1, 0, {}},
        {"an offset past 32 bits", {"50", "99999999999"}, 0, -1, 0, 0x70, -1, 0, {}},
        {"a count in hexadecimal", {"50", "0", "1f"}, 0, -1, 0, 0x70, -1, 0, {}},
        {"a byte above ff", {"50", "4", "1", "1ff"}, 1, -1, I2C_F_WRITE, 0x70, -1, 0, {}},
        {"a negative byte", {"50", "4", "-1"}, 1, -1, I2C_F_WRITE, 0x70, -1, 0, {}},
        {"a byte that is no number", {"50", "4", "AAAA"}, 1, -1, I2C_F_WRITE, 0x70, -1, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The parser takes char **, hence the cast below; the words are string literals, so a
        // parser that wrote into them would be undefined behaviour.
        std::vector<char *> argv;
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        i2c_cmd cmd;
        sbuf out = {};
        // A fatal check, because the lines below choose how to read cmd.data and cmd.len by the
        // expected result, which only holds when the actual result agrees.
        ASSERT_EQ(i2c_args(static_cast<int>(argv.size()), argv.data(), c.write, &cmd, &out), c.result);
        // The condition groups as (result is 0 or no words) ? "" : message. A command without any
        // word is thus refused silently with -1, and only a bad word earns the text.
        EXPECT_EQ(std::string(out.buf ? out.buf : ""), c.result == 0 || argv.empty() ? "" : "eh? bad arguments\n");
        sbfree(&out);
        if (c.result != 0) {
            EXPECT_EQ(cmd.data, nullptr);
        }
        EXPECT_EQ(cmd.flags, c.flags);
        EXPECT_EQ(cmd.dev, c.dev);
        EXPECT_EQ(cmd.offset, c.offset);
        EXPECT_EQ(cmd.len, c.len);
        if (c.result == 0) {
            EXPECT_EQ(std::vector<uint8_t>(cmd.data, cmd.data + cmd.len), c.data);
        }
        // The data buffer belongs to the caller once i2c_args returns. After a refusal the pointer
        // is null and free() does nothing.
        free(cmd.data);
    }
}

// ---- commands on the tree -------------------------------------------------------------------

// The store and the write queue as while the startup configuration loads:
// no poller thread, every thread acts for the poller, and the tests' own
// tree stays the one the commands see.
void start_without_poller()
{
    csl_init();
    init_writeq();
    // The word is process-wide and outlives the test unless stop_without_poller() puts it back to
    // 0. DebugPoller, which has a real thread for this work, leaves it alone.
    set_poller_done_word(1);
}

// Undoes start_without_poller() in reverse order, so the write queue is gone before the store. A
// fixture must have run its leftover jobs and taken its tree down before calling this.
void stop_without_poller()
{
    set_poller_done_word(0);
    fini_writeq();
    csl_fini();
}

// The store and the write queue set up as at start-up: every thread acts
// for the poller, so the bus commands run in place and the tests run the
// queued jobs themselves.
class DebugCommands : public DebugTree {
protected:
    void SetUp() override
    {
        // The store has to exist before the tree is built, since giving a slot a known module
        // makes the store record its type.
        start_without_poller();
        DebugTree::SetUp();
        // Throws away whatever was recorded while the tree was built or by an earlier test, as the
        // list is shared by all tests of the process.
        take_calls();
    }
    void TearDown() override
    {
        // Jobs that the test left in the queue run now, while the elements they name still exist;
        // after the next line there is no tree for them to work on.
        process_writeq();
        DebugTree::TearDown();
        stop_without_poller();
    }

    // serverGetReg off any connection (no credential: permitted).
    static std::pair<int, std::string> get_reg(const char *where, const char *image, int offset, int len)
    {
        Env env;
        location loc;
        loc_atoi(&loc, where);
        xmlrpc_value *lv = xmlrpc_build_loc(&env.e, &loc);
        xmlrpc_value *params = xmlrpc_build_value(&env.e, "(Vsii)", lv, image, offset, len);
        xmlrpc_value *reply = serverGetReg(&env.e, params);
        // A value that no case expects, so a missing reply or one that does not parse fails the
        // comparison instead of passing for 0 or -1.
        int result = -9;
        const void *data = nullptr;
        size_t n = 0;
        if (reply)
            xmlrpc_parse_value(&env.e, reply, "(i6)", &result, &data, &n);
        // Built from pointer and length because an image may hold zero bytes. Without a reply data
        // is still null, and the string constructor needs a valid pointer even for a length of 0.
        std::string bytes(static_cast<const char *>(data ? data : ""), n);
        for (xmlrpc_value *v : {reply, params, lv})
            if (v)
                xmlrpc_DECREF(v);
        EXPECT_FALSE(env.e.fault_occurred) << env.text();
        return {result, bytes};
    }

    // Writes bytes through serverSetReg and returns its bare integer. The "6" in the format takes
    // two arguments, pointer and length. A result of 0 means that the write was accepted and
    // queued; the tree changes only when process_writeq() runs the job.
    static int set_reg(const char *where, const char *image, int offset, const std::string &bytes)
    {
        Env env;
        location loc;
        loc_atoi(&loc, where);
        xmlrpc_value *lv = xmlrpc_build_loc(&env.e, &loc);
        xmlrpc_value *params = xmlrpc_build_value(&env.e, "(Vsi6)", lv, image, offset, bytes.data(), bytes.size());
        xmlrpc_value *reply = serverSetReg(&env.e, params);
        int result = -9;
        if (reply)
            xmlrpc_parse_value(&env.e, reply, "i", &result);
        for (xmlrpc_value *v : {reply, params, lv})
            if (v)
                xmlrpc_DECREF(v);
        EXPECT_FALSE(env.e.fault_occurred) << env.text();
        return result;
    }
};

TEST_F(DebugCommands, ByteImagesAnswerOnlyRangesInsideThem)
{
    // The expected bytes follow from the fixture: pout is four 8-bit registers 0x10 to 0x13, so
    // offset 1 and length 2 give 11 12, and offset 3 with length 2 would need a fifth byte. pmem
    // is two 16-bit registers, 0x1234 and 0xABCD, seen as four bytes with the high byte first. A
    // refused range returns -1 and no bytes, never a shortened answer.
    struct Case {
        const char *name;
        const char *where, *image;
        int offset, len;
        int result;
        std::string bytes;
    } cases[] = {
        {"length 0", "1.3", "pout", 0, 0, 0, ""},
        {"inside", "1.3", "pout", 1, 2, 0, "\x11\x12"},
        {"up to the end", "1.3", "pout", 0, 4, 0, "\x10\x11\x12\x13"},
        {"past the end", "1.3", "pout", 3, 2, -1, ""},
        {"negative offset", "1.3", "pout", -1, 1, -1, ""},
        {"negative length", "1.3", "pout", 0, -1, -1, ""},
        {"a 16-bit register reads big-endian", "1.3", "pmem", 0, 4, 0, "\x12\x34\xAB\xCD"},
        {"the EEPROM's last byte", "1.3", "eeprom", 255, 1, 0, "\xFF"},
        {"past the EEPROM", "1.3", "eeprom", 256, 1, -1, ""},
        {"an image the element lacks", "1.3", "pin", 0, 1, -1, ""},
        {"an unknown image", "1.3", "regs", 0, 1, -1, ""},
        {"no element", "1.4", "eeprom", 0, 1, -1, ""},
        {"a length no image holds", "1.3", "eeprom", 0, INT32_MAX, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto [result, bytes] = get_reg(c.where, c.image, c.offset, c.len);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(bytes, c.bytes);
    }

    // A write lands in the live tree by a job; a range outside queues nothing.
    EXPECT_EQ(set_reg("1.3", "pmem", 1, std::string("\x56\x78", 2)), 0);
    // pmem has 4 bytes, and 3 + 2 reaches byte 5, so the whole write is refused rather than cut to
    // the one byte that fits.
    EXPECT_EQ(set_reg("1.3", "pmem", 3, std::string("\x01\x02", 2)), -1);
    EXPECT_EQ(set_reg("1.3", "fpga", 0, "x"), -1);
    // Still the old bytes: the accepted write is only a queued job at this point.
    EXPECT_EQ(get_reg("1.3", "pmem", 0, 4).second, "\x12\x34\xAB\xCD");
    process_writeq();
    // The two bytes at offset 1 straddle the registers: 12 34 | AB CD becomes 12 56 | 78 CD. The
    // job therefore has to merge each half with the byte it leaves alone, which makes register 0
    // 0x1256.
    EXPECT_EQ(get_reg("1.3", "pmem", 0, 4).second, "\x12\x56\x78\xCD");
    EXPECT_EQ(getReg(slot13->pmem, 0), 0x1256u);
    EXPECT_EQ(slot13->pmem->dirty[0], 0) << "the copy marks nothing for the hardware";
}

TEST_F(DebugCommands, RegisterJobsReachTheElementOnlyForGoodArguments)
{
    // The recorded braces are bank, register, value, dev and sel. The register is hexadecimal, and
    // so is a value to write, while a read's count is decimal. dev and sel take their base from
    // the prefix: "0x50" prints as 80 and "010" is octal 8. Left out, they are 0 and 1, as in {1,
    // 0x10, 0xff, 0, 1}.
    struct Case {
        const char *name;
        std::vector<const char *> args;
        const char *text;
        std::vector<std::string> calls;
    } cases[] = {
        {"a write", {"write", "fpga", "1.3", "10", "ff"}, "", {"set_reg 1.3 {1, 0x10, 0xff, 0, 1}"}},
        {"a read counts in decimal", {"read", "fpga", "1.3", "10", "4"}, "", {"get_reg 1.3 {1, 0x10, 4, 0, 1}"}},
        {"dev and sel auto", {"write", "po", "1.3", "a0", "1", "0x50", "010"}, "",
         {"set_reg 1.3 {5, 0xa0, 0x1, 80, 8}"}},
        {"an unknown bank", {"write", "mem", "1.3", "10", "ff"},
         "wrong argument should be phy, fpga, xp, xpp, cdr or po.\n", {}},
        {"an unknown verb", {"peek", "fpga", "1.3", "10", "ff"}, "wrong argument should be 'read' or 'write'\n", {}},
        {"too few", {"write", "fpga", "1.3", "10"}, "eh? bad arguments\n", {}},
        {"a bad location", {"write", "fpga", "1.x", "10", "ff"}, "eh? bad location\n", {}},
        {"nothing there", {"write", "fpga", "1.4", "10", "ff"}, "nothing at that location\n", {}},
        {"a register that is no number", {"write", "fpga", "1.3", "1q", "ff"}, "eh? bad arguments\n", {}},
        {"a value that is no number", {"write", "fpga", "1.3", "10", "zz"}, "eh? bad arguments\n", {}},
        {"a count in hexadecimal", {"read", "fpga", "1.3", "10", "1f"}, "eh? bad arguments\n", {}},
        {"a dev with junk", {"write", "po", "1.3", "a0", "1", "0x5g"}, "eh? bad arguments\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty text means that the job was queued, not that the register was touched; problems
        // with the words are reported here, before anything is queued.
        EXPECT_EQ(run(reg_handler_cmd, c.args), c.text);
        process_writeq();
        // Taking the calls also empties the list, so each case sees only its own. For a refused
        // command the list must be empty even after the queue has been run.
        EXPECT_EQ(take_calls(), c.calls);
    }

    // The word 7.7 names nothing in the tree, yet the job reaches chassis 1: this command does not
    // let its argument choose the element.
    EXPECT_EQ(run(get_bp_config_cmd, {"7.7"}), "");
    process_writeq();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"get_bp_config 1"});

    // Slot 1.3's read job finds the element gone.
    EXPECT_EQ(run(reg_handler_cmd, {"read", "phy", "1.3", "0", "1"}), "");
    // Unhooks the slot between queueing and running. The job finds its element by location when it
    // runs, so it must cope with one that went away in the meantime: it logs a warning and makes
    // no call.
    element *saved = slot13->parent->children_map[3];
    slot13->parent->children_map[3] = nullptr;
    testlog::clear();
    process_writeq();
    // Hooked back in right after the job and before the check, so that tear-down finds the tree
    // complete whatever the check says.
    slot13->parent->children_map[3] = saved;
    EXPECT_TRUE(testlog::contains("WARNING: no element at 1.3 while processing Get Register request\n"));
}

TEST_F(DebugCommands, DumpsAndBitTablesAnswerTheirTexts)
{
    // The digit after each location is the depth that reached rec_dump. For 1.3.* without a second
    // word the ports get 1, 0, 0; with a verbose word all of them get 2. The empty word counts as
    // verbose too, because it is a prefix of any word. A single element gets 2 without asking.
    struct Case {
        const char *name;
        text_command command;
        std::vector<const char *> args;
        const char *text;
    } cases[] = {
        {"verbose by any prefix", dump_cmd, {"1.3", "v"}, "dump 1.3 2\n"},
        {"one element", dump_cmd, {"1.3.2"}, "dump 1.3.2 2\n"},
        {"a wildcard: first at 1, the same kind at 0", dump_cmd, {"1.3.*"},
         "dump 1.3.1 1\ndump 1.3.2 0\ndump 1.3.3 0\n"},
        {"a wildcard, verbose", dump_cmd, {"1.3.*", ""}, "dump 1.3.1 2\ndump 1.3.2 2\ndump 1.3.3 2\n"},
        {"not a prefix of verbose", dump_cmd, {"1.3", "x"}, "too many arguments.\n"},
        {"three arguments", dump_cmd, {"1.3", "v", "v"}, "too many arguments.\n"},
        {"not a location", dump_cmd, {"junk"}, "unknown location junk\n"},
        {"no such element", dump_cmd, {"1.5"}, "element doesn't exist.\n"},
        {"a wildcard matching nothing", dump_cmd, {"1.5.*"}, "nothing matched.\n"},
        {"bit table without index", get_bit_table_cmd, {"1.3"}, "eh? bad arguments\n"},
        {"bit table of no location", get_bit_table_cmd, {"x", "*"}, "bad location x\n"},
        {"bit table of nothing", get_bit_table_cmd, {"1.7", "*"}, "nothing at that location\n"},
        {"a port and a bit number, no bits", get_bit_table_cmd, {"1.3.2", "5"}, "no bits for this thing!\n"},
        {"a port whose slot has no bits", get_bit_table_cmd, {"1.3.2", "*"}, "no bits for this thing!\n"},
        {"a slot without bits", get_bit_table_cmd, {"1.3", "*"}, "no bits for this thing!\n"},
        {"cross-point modes want one word", xp_opt_mode_cmd, {}, "eh? wrong arguments\n"},
        {"repeater modes want one word", xp_connections_cmd, {"repeater1", "x"}, "eh? wrong arguments\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.command, c.args), c.text);
    }
    // "pec" is answered by its parser: "help" gives the usage.
    EXPECT_EQ(run(pec_cmd, {"help"}).rfind("pec <loc> <controller> <command> [<arguments>]\n", 0), 0u);
}

// A table with a single range, idx 1 to max 4, which the command prints as "1-4". The FUNC_END row
// closes it, as bitTableCompile is handed no row count.
const BitEntry debug_test_bits[] = {
    {.func = PORT_LINK, .reg = 2, .bit = 0, .idx = 1, .max = 4, .flags = BIT_KIND_OPER | BIT_STRIDE_BIT, .value = 0},
    {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0},
};

TEST_F(DebugCommands, APortWithoutBitsShowsItsSlotsBitsForItself)
{
    // Only the slot gets bits; the ports keep none of their own, which is the condition for the
    // fallback to the slot's table.
    slot13->bits = bitTableCompile(debug_test_bits, "DEBUGTEST");
    std::string text = run(get_bit_table_cmd, {"1.3.2", "*"});
    EXPECT_NE(text.find("PORT_LINK"), std::string::npos) << text;
    EXPECT_NE(text.find("1-4"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    // The fallback applies to "*" alone. A port asked for a bit number still answers that it has
    // no bits, although its slot now has a table.
    EXPECT_EQ(run(get_bit_table_cmd, {"1.3.2", "5"}), "no bits for this thing!\n");

    // A filter that matches nothing leaves the header row alone.
    std::string header = run(get_bit_table_cmd, {"1.3", "*", "SLOT_RESET"});
    EXPECT_NE(header.find("Bit"), std::string::npos) << header;
    EXPECT_EQ(header.find("PORT_LINK"), std::string::npos) << header;
}

TEST_F(DebugCommands, AllocatorStatisticsEndInTheStoreSize)
{
    std::string text = run(mallinfo_cmd, {});
    // The leading newline ties the match to the start of a line, and the later search for "
    // bytes\n" begins at nl, so the figures printed above cannot satisfy it.
    size_t nl = text.rfind("\ncsl: ");
    ASSERT_NE(nl, std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find(" bytes\n", nl), std::string::npos) << text;
}

// Other threads keep writing to standard error while the figures are
// taken: nothing of theirs lands in the reply, nothing of the reply on
// standard error, and the stream survives.
TEST_F(DebugCommands, AllocatorStatisticsBesideThreadsThatLog)
{
    // Flushed before each switch of descriptor 2, here and after the writers have ended, so that
    // text still held by the stream goes where it was meant to go when it was written.
    fflush(stderr);
    // Keeps the real standard error open under another number while descriptor 2 points to
    // /dev/null; the dup2 from saved after the loop brings it back.
    int saved = dup(2);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    ASSERT_GE(null, 0);
    dup2(null, 2);
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++)
        writers.emplace_back([&done, t] {
            for (int n = 0; !done; n++)
                fprintf(stderr, "writer %d line %d\n", t, n);
        });
    // Failures are counted rather than asserted. Leaving the test inside the loop would destroy
    // threads that are still joinable, which terminates the process, and would leave descriptor 2
    // on /dev/null.
    int bad = 0;
    std::string first_bad;
    for (int i = 0; i < 3000; i++) {
        std::string text = run(mallinfo_cmd, {});
        unsigned long most = 0, system = 0, in_use = 0;
        int csl = -1;
        // sscanf alone is too lenient, since white space in its format matches any amount of white
        // space, even none. The starts_with and find checks pin the exact spacing and line starts,
        // and the last condition requires peak >= current >= in use, which torn or mixed output
        // would be likely to break.
        bool ok = sscanf(text.c_str(), "max system bytes = %lu\nsystem bytes     = %lu\nin use bytes     = %lu\n\ncsl: %d bytes\n",
                         &most, &system, &in_use, &csl) == 4 &&
                  text.starts_with("max system bytes = ") && text.find("\nsystem bytes     = ") != std::string::npos &&
                  text.find("\nin use bytes     = ") != std::string::npos && text.find("writer") == std::string::npos &&
                  most >= system && system >= in_use;
        // bad++ is evaluated only for a bad text and is 0 just once, so first_bad keeps the first
        // failure and later ones only add to the count.
        if (!ok && bad++ == 0)
            first_bad = text;
    }
    // The writers loop until they see this flag, so it has to be set before the joins, and the
    // joins must end before descriptor 2 is restored or their lines would reach the real standard
    // error.
    done = true;
    for (std::thread &w : writers)
        w.join();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(null);
    EXPECT_EQ(bad, 0) << first_bad;
}

TEST_F(DebugCommands, CrossPointModesActOnPresentChassis)
{
    EXPECT_EQ(run(xp_opt_mode_cmd, {"disable"}), "");
    EXPECT_FALSE(chassis1->flags & 0x80000u) << "the flag changes in the job";
    process_writeq();
    // The flag has the opposite sense of the word: "disable" sets bit 0x80000 and "enable" clears
    // it.
    EXPECT_TRUE(chassis1->flags & 0x80000u);
    EXPECT_EQ(run(xp_opt_mode_cmd, {"enable"}), "");
    process_writeq();
    EXPECT_FALSE(chassis1->flags & 0x80000u);

    testlog::clear();
    EXPECT_EQ(run(xp_connections_cmd, {"repeater3"}), "");
    // No job has been run since the log was cleared, so the unknown mode is reported during the
    // call itself. The caller sees only an empty text, the same as for a good mode.
    EXPECT_EQ(testlog::count("Error!!! wrong repeater mode.\n"), 1);
}

// The cross-connect chassis: slots 1-8 of 36 ports each, every port taking
// a zone, so that the store takes every map the repeater modes make.
class DebugCrossConnect : public DebugCommands {
protected:
    // 8 slots of 36 ports make the 288 ports that each mode has to map. repeater2 pairs slot s
    // with s + 4, so it needs all eight slots present.
    static constexpr int SLOTS = 8;
    static constexpr int PORTS = 36;

    void SetUp() override
    {
        DebugCommands::SetUp();
        map_engine_register();  // the zone shim stores a map through the engine
        // The base set-up ends with this thread no longer marked as the poller; the mark is put
        // back while elements are added and dropped again afterwards, the same way DebugTree
        // treats its own building.
        mark_poller_thread(true);
        for (int s = 1; s <= SLOTS; s++) {
            // Slot 1.3 already exists with ports 1 to 3, so it is reused and its port loop starts
            // at 4. Adding it or those ports again would put duplicates in the tree.
            element *slot = s == 3 ? slot13 : add(chassis1, ELEMENT_SLOT, s, PORTS);
            if (s != 3)
                to_slot(slot)->row = lookup_slot(74, 0);
            for (int p = s == 3 ? 4 : 1; p <= PORTS; p++) {
                element *port = add(slot, ELEMENT_PORT, p, 0);
                port->ops = &port_ops;
                // Every port needs the operations that accept a zone, because a repeater mode sets
                // one on each port.
                to_port(port)->port_ops = &zone_port_ops;
            }
        }
        mark_poller_thread(false);
    }

    // Reads back the zone stored for port 1.s.p. The result of the read is not looked at: v starts
    // as -1, which fails the caller's range test, so a port for which nothing was delivered counts
    // as not stored.
    static int32_t zone(int s, int p)
    {
        location loc = loc_of(TABLE_PORT, 1, s, p);
        int32_t v = -1;
        // Holds the read lock on the read-only tree until the function returns, so the lookup
        // below runs entirely under it.
        ro_tree_read_locked hold;
        csl_integer_get(&loc, 348, &v, GET_OP_ADMIN);
        return v;
    }
};

// repeater1 pairs neighbouring ports of a slot, repeater2 joins slot s to
// slot s+4 port by port (and back); every one of the 288 ports is stored.
TEST_F(DebugCrossConnect, RepeaterModesMapTheCrossConnectPorts)
{
    // A zone names the partner port as chassis * 100000 + slot * 1000 + port. 103008 is 1.3.8, the
    // neighbour of 1.3.7. Under repeater1 an odd port gets the next one and an even port the one
    // before, so 36 gets 35. Under repeater2 slot 6 gets slot 2, and slot 1 gets slot 5.
    struct Case {
        const char *mode;
        int slot, port;
        int32_t zone;
    } cases[] = {
        {"repeater1", 3, 7, 103008},
        {"repeater1", 3, 8, 103007},
        {"repeater1", 1, 1, 101002},
        {"repeater1", 8, 36, 108035},
        {"repeater2", 6, 7, 102007},
        {"repeater2", 2, 7, 106007},
        {"repeater2", 1, 36, 105036},
        {"repeater2", 8, 1, 104001},
    };
    testlog::clear();
    for (const char *mode : {"repeater1", "repeater2"}) {
        SCOPED_TRACE(mode);
        // No process_writeq() follows, so the maps must be in the store by the time the command
        // returns. The second mode also runs over the zones left by the first and has to replace
        // them all.
        ASSERT_EQ(run(xp_connections_cmd, {mode}), "");
        int stored = 0;
        for (int s = 1; s <= SLOTS; s++)
            for (int p = 1; p <= PORTS; p++) {
                // Takes the number apart: for 106007, z / 1000 % 100 is slot 6 and z % 1000 is
                // port 7. Each port whose partner is valid adds 1, so one missing or self-directed
                // zone makes the sum fall short of 288.
                int32_t z = zone(s, p);
                // Within chassis 1 and slots 1-8, never the port itself.
                stored += z > 100000 && z / 1000 % 100 >= 1 && z / 1000 % 100 <= SLOTS && z % 1000 >= 1 &&
                          z % 1000 <= PORTS && z != 100000 + s * 1000 + p;
            }
        EXPECT_EQ(stored, SLOTS * PORTS);
        for (const Case &c : cases)
            if (strcmp(c.mode, mode) == 0) {
                EXPECT_EQ(zone(c.slot, c.port), c.zone) << c.slot << "." << c.port;
            }
    }
    EXPECT_EQ(testlog::count("Error!!! wrong repeater mode.\n"), 0);
}

// ---- raw I2C against the simulated management engine ----------------------------------------

class DebugBus : public testing::Test {
protected:
    // Shared with the simulated bus, so a test can change what the device at 0x50 will answer and
    // see what a write really stored.
    std::shared_ptr<sim_memory> dev50;

    void SetUp() override
    {
        (void)own_ipc;
        sim_begin();
        sim_engine_begin();
        dev50 = sim_regfile(16);
        dev50->bytes[0] = 0x0a;
        dev50->bytes[1] = 0x0b;
        sim_attach(sim_target(TARGET_BACKPLANE), 0x50, dev50);
        sim_attach(sim_target(TARGET_BACKPLANE), 0x71, std::make_shared<sim_control_byte>());
        // The list ends in nullptr because i2c_probe is given no count.
        static const i2c_driver *const drivers[] = {&i2c_tavnm_driver, nullptr};
        ASSERT_EQ(i2c_probe(drivers), 0);
        start_without_poller();
    }
    void TearDown() override
    {
        // Runs against set-up: the store and queue first, then the bus driver, and the simulator
        // last, so the driver never outlives the simulated bus it was probed on.
        stop_without_poller();
        // The CRC switch is global to the process; it is turned on again here in case a test
        // stopped while it was off.
        crcI2cEnb(1);
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }
};

TEST_F(DebugBus, RawTransfersReportTheirBytes)
{
    // The number in brackets is the count of bytes moved. A read shows its bytes only after it
    // succeeded, so a failed one has no second line, while a write prints its bytes before the
    // transfer. Device and data are hexadecimal, in the words and in the text.
    struct Case {
        const char *name;
        text_command command;
        std::vector<const char *> args;
        int short_moved;  // the device moves only this much once; -1: no fault
        const char *text;
    } cases[] = {
        {"a read", i2c_rd_cmd, {"50", "0", "2"}, -1, "50 count 2 offset 0: ok (2)\n[ 0a 0b ]\n"},
        {"a read moving nothing", i2c_rd_cmd, {"50", "0", "2"}, 0, "50 count 2 offset 0: failed (0)\n"},
        {"a write shows its bytes first", i2c_wr_cmd, {"50", "4", "1", "2"}, -1,
         "[ 01 02 ]\n50 count 2 offset 4: ok (2)\n"},
        {"no arguments", i2c_rd_cmd, {}, -1, ""},
        {"a negative count is one byte", i2c_rd_cmd, {"50", "1", "-5"}, -1, "50 count 1 offset 1: ok (1)\n[ 0b ]\n"},
        {"a device that is not there", i2c_rd_cmd, {"51", "0", "1"}, -1, "51 count 1 offset 0: failed (0)\n"},
        {"the hub", hub_cmd, {"3"}, -1, ""},
        {"the hub with too much", hub_cmd, {"3", "4"}, -1, ""},
        {"the hub with a channel that is no number", hub_cmd, {"3x"}, -1, "eh? bad arguments\n"},
        {"proxy read without its arguments", i2c_pe_rd_cmd, {"1.3", "50", "0"}, -1, "eh? bad arguments\n"},
        {"proxy write at no location", i2c_pe_wr_cmd, {"x", "50", "0"}, -1, "eh? bad location\n"},
        {"proxy read at a missing element", i2c_pe_rd_cmd, {"1.3", "50", "0", "1"}, -1, "1.3 not exist\n"},
        {"a write of a word that is no number", i2c_wr_cmd, {"50", "4", "AAAA"}, -1, "eh? bad arguments\n"},
        {"a write to a device above 7f", i2c_wr_cmd, {"ffffffff", "4", "1"}, -1, "eh? bad arguments\n"},
        {"a proxy write of a byte above ff", i2c_pe_wr_cmd, {"1.3", "50", "4", "100"}, -1, "eh? bad arguments\n"},
        {"a scan from a word that is no number", i2c_test_scan, {"5x"}, -1, "eh? bad arguments\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Arms a fault for a single transfer. With 0 the device answers but moves nothing, which
        // must be reported as failed (0) and show no bytes.
        if (c.short_moved >= 0)
            sim_short(TARGET_BACKPLANE, 0x50, static_cast<uint32_t>(c.short_moved), 1);
        EXPECT_EQ(run(c.command, c.args), c.text);
        // Cleared after every case, so a fault that its case did not use up cannot hit the next
        // one.
        sim_faults_clear(TARGET_BACKPLANE, 0x50);
    }
    // The write case sent 01 02 to offset 4. The refused writes to the same offset came later in
    // the table, so finding both bytes intact also shows that those left them alone.
    EXPECT_EQ(dev50->bytes[4], 1);
    EXPECT_EQ(dev50->bytes[5], 2);
    // Emptied so that only the two commands below could add entries, one with a bad data byte and
    // one with a bad device.
    sim_log_clear();
    run(i2c_wr_cmd, {"50", "4", "AAAA"});
    run(i2c_wr_cmd, {"q", "4", "1"});
    EXPECT_TRUE(sim_log().empty()) << "a refused command moves nothing";
}

TEST_F(DebugBus, TheCrcSwitch)
{
    EXPECT_EQ(run(crc_cmd, {"off"}), "");
    EXPECT_EQ(crcEnable, 0);
    EXPECT_EQ(run(crc_cmd, {"on"}), "");
    EXPECT_EQ(crcEnable, 1);
    testlog::clear();
    // An unknown word gives the same empty reply as a good one; the difference is in the log, and
    // the switch keeps the 1 from the "on" before it.
    EXPECT_EQ(run(crc_cmd, {"yes"}), "");
    EXPECT_TRUE(testlog::contains("wrong parameter, on/off\n"));
    EXPECT_EQ(crcEnable, 1);
}

TEST_F(DebugBus, TheScanProbesWithTheRightReads)
{
    // Reads one byte from 0x50 directly, with no element and no target given, to learn whether a
    // path for the scan exists. The result counts bytes, so anything but 1 skips the test rather
    // than failing it.
    uint8_t probe = 0;
    i2c_cmd cmd = {.flags = 0, .dev = 0x50, .offset = 0, .len = 1, .target = TARGET_UNKNOWN, .data = &probe};
    if (generic_i2c(nullptr, &cmd) != 1)
        GTEST_SKIP() << "no backplane path to scan through yet";
    // A recognisable first byte: the scan prints what it read in brackets, hence 50[12]+.
    dev50->bytes[0] = 0x12;
    EXPECT_EQ(run(i2c_test_scan, {"50"}), "scanning from 50 to 50: 50[12]+ done\n");
    sim_log_clear();
    std::string all = run(i2c_test_scan, {});
    // Without words the scan covers 20 to 7f in hexadecimal. Only the start of the text is fixed
    // here, as the rest depends on which devices answer.
    EXPECT_EQ(all.rfind("scanning from 20 to 7f:", 0), 0u) << all;
    for (const sim_log_entry &x : sim_log())
        if (x.dev == 0x71) {
            EXPECT_EQ(x.len, 2u) << "the hub is probed only by the two-byte read";
        }
    // A start above the end is an empty range, not an error: the scan prints its frame and probes
    // nothing.
    EXPECT_EQ(run(i2c_test_scan, {"60", "50"}), "scanning from 60 to 50: done\n");
}

// ---- with a poller thread --------------------------------------------------------------------

// A poller thread serving the write queue; the tests' own thread is then an
// RPC thread whose bus commands wait for the poller.
class DebugPoller : public DebugTree {
protected:
    // Set by the test's thread and read by the poller's, hence atomic.
    std::atomic<bool> stop{false};
    std::thread poller;

    // May be called more than once: a test can stop the poller early and tear-down will call this
    // again, when joinable() is false and there is nothing to wait for.
    void stop_poller()
    {
        stop = true;
        if (poller.joinable())
            poller.join();
    }

    void SetUp() override
    {
        (void)own_ipc;
        sim_begin();
        sim_engine_begin();
        auto dev = sim_regfile(16);
        dev->bytes[0] = 0x0a;
        dev->bytes[1] = 0x0b;
        sim_attach(sim_target(TARGET_BACKPLANE), 0x50, dev);
        static const i2c_driver *const drivers[] = {&i2c_tavnm_driver, nullptr};
        ASSERT_EQ(i2c_probe(drivers), 0);
        // Only the queue is set up, not the store or the done word, so the test's thread is not
        // taken for the poller and its bus commands really have to be handed over.
        init_writeq();
        DebugTree::SetUp();
        take_calls();
        // Started last, once the bus, the queue and the tree are all there, because it may serve a
        // job at once.
        poller = std::thread([this] {
            // Set before the first job is served, so that record() can tell the poller's calls
            // from others and add " (poller)" to them.
            poller_thread_id = std::this_thread::get_id();
            mark_poller_thread(true);
            // The bounded wait brings the loop back to the stop flag even when no job arrives; an
            // unbounded one would make stop_poller() hang in its join.
            while (!stop)
                process_writeq_timeout(5);
            mark_poller_thread(false);
        });
    }
    void TearDown() override
    {
        // The thread has to be gone before the tree is taken down, or a job could still be working
        // on an element that is being removed.
        stop_poller();
        // A thread id can be reused after its thread has ended, so the old one is reset; otherwise
        // calls from a later thread could be labelled as the poller's.
        poller_thread_id = {};
        DebugTree::TearDown();
        fini_writeq();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }
};

TEST_F(DebugPoller, BusCommandsAndRegisterJobsRunOnThePoller)
{
    // Without this the commands could run in place on the test's own thread, and the texts below
    // would prove nothing about the hand-over.
    ASSERT_FALSE(in_poller());
    EXPECT_EQ(run(i2c_rd_cmd, {"50", "0", "2"}), "50 count 2 offset 0: ok (2)\n[ 0a 0b ]\n");
    EXPECT_EQ(run(reg_handler_cmd, {"write", "fpga", "1.3", "10", "ff"}), "");
    // The bus command waits for its answer but the register command only queues, so the test waits
    // for the queue here before it looks at the recorded calls.
    ASSERT_EQ(block_on_writeq(10000, 0, nullptr), 0);
    EXPECT_EQ(take_calls(), std::vector<std::string>{"set_reg 1.3 {1, 0x10, 0xff, 0, 1} (poller)"});
}

// A caller stops waiting for a poller that does not serve the queue; the job
// still runs later, on a record the caller no longer holds.
TEST_F(DebugPoller, AWaiterGivesUpAndTheLateJobFindsNothingDangling)
{
    // The queue stays up but nobody serves it, so the command below can only wait until its time
    // runs out.
    stop_poller();
    testclock::manual clock;
    std::string text;
    // Needs a thread of its own because run() blocks until the wait ends, and the clock must be
    // advanced from outside meanwhile.
    std::thread caller([&] { text = run(i2c_rd_cmd, {"50", "0", "2"}); });
    // The clock may move only once the caller is waiting on it. Advancing earlier would leave a
    // wait that starts afterwards with its full time still ahead and nobody to move the clock
    // again.
    ASSERT_TRUE(testclock::manual::until_waiting(1));
    clock.advance_ms(DEBUG_JOB_WAIT_MS);
    // Besides ending the thread, the join makes its write to text visible here.
    caller.join();
    EXPECT_EQ(text, "no answer from the poller\n");
    // This thread now plays the poller and runs the abandoned job. The caller's stack is already
    // gone, so the job may use only memory that it keeps alive itself.
    mark_poller_thread(true);
    process_writeq();
    mark_poller_thread(false);
}

// ---- over connections --------------------------------------------------------------------------

constexpr const char *METHODS[] = {
    "server.EDFADebug", "server.EDFAInitBr", "server.EDFAInitLpr", "server.EDFAInitLr", "server.EDFAInitPr",
    "server.EDFAInitVg", "server.RmDipswDebugCommand", "server.GenDebugCommand", "server.LocRemDebugCommand",
    "server.IfStatusDebugCommand", "server.OamDebugCommand", "server.OamStatsDebugCommand",
    "server.SetForceDnloadDebugCommand", "server.SetMacDebugCommand", "server.RmShowSlotsCommand",
    "server.RmNmProxyCommand", "server.RmNmRdCommand", "server.RmNmWrCommand", "server.TlvDebugCommand",
    "server.SfpRefreshDebugCommand", "server.PollEventsDebugCommand", "server.VkrDebugCommand",
    "server.VkrHdskShowCommand", "server.VkrHdskCommand", "server.setXpOptMode", "server.setXpConnections",
    "server.regHandler", "server.getBPConfig", "server.hubCommand", "server.I2CReadCommand",
    "server.I2CWriteCommand", "server.I2CPEReadCommand", "server.I2CPEWriteCommand", "server.I2CScanCommand",
    "server.RamanDebug", "pec.command", "server.firmwareCmd", "server.dumpCommand", "server.mallocInfoCommand",
    "server.mallocTrim", "server.bitTableStats", "system.GetBitTable", "server.SetReg", "server.GetReg",
    "crc.command",
};

// Serves the debug methods from a second thread over a unix socket, while the test's thread is the
// client and also runs the queued jobs. The methods are registered before listening starts, and
// the loop thread starts only after listening has succeeded.
class DebugServer : public DebugTree {
protected:
    std::string host;
    std::thread loop;

    void SetUp() override
    {
        start_without_poller();
        DebugTree::SetUp();
        xmlrpc_client_init();
        xmlrpc_server_init();
        debug_add_methods();
        // The process id in the name keeps two test runs on one machine from meeting on the same
        // socket.
        host = "unix://sbtnix-" + std::to_string(getpid()) + "-debug";
        Env env;
        xmlrpc_listen_on(&env.e, host.c_str());
        ASSERT_FALSE(env.e.fault_occurred) << env.text();
        loop = std::thread(xmlrpc_server_run);
    }
    void TearDown() override
    {
        // The loop is told to stop and joined before the server is torn down. joinable() is false
        // when set-up failed before the thread was started, since tear-down runs in that case too.
        xmlrpc_server_stop();
        if (loop.joinable())
            loop.join();
        xmlrpc_server_fini();
        xmlrpc_client_cleanup();
        // With the server gone no new job can arrive; those still queued run now while their
        // elements exist.
        process_writeq();
        DebugTree::TearDown();
        stop_without_poller();
    }

    // [result, byte count] of server.GetReg, or the fault text.
    std::string get_reg(const char *image)
    {
        Env env;
        location loc;
        loc_atoi(&loc, "1.3");
        xmlrpc_value *lv = xmlrpc_build_loc(&env.e, &loc);
        xmlrpc_value *r = xmlrpc_client_call(&env.e, host.c_str(), "server.GetReg", "(Vsii)", lv, image, 0, 2);
        xmlrpc_DECREF(lv);
        if (!r)
            return env.text();
        int result = -9;
        const void *data = nullptr;
        size_t n = 0;
        xmlrpc_parse_value(&env.e, r, "(i6)", &result, &data, &n);
        std::string answer = std::to_string(result) + " " + std::to_string(n);
        xmlrpc_DECREF(r);
        return answer;
    }
};

TEST_F(DebugServer, CallersWithoutTheRightGetNoBytes)
{
    // Without a credential the call is served: result 0 and the two bytes asked for. The same call
    // after the credential below gives -1 and none, as an ordinary reply and not as a fault.
    EXPECT_EQ(get_reg("eeprom"), "0 2");
    Env env;
    xmlrpc_set_credentials(&env.e, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", "nobody-here", "via", 1,
                           "remotely_authed", 0);
    ASSERT_FALSE(env.e.fault_occurred) << env.text();
    EXPECT_EQ(get_reg("eeprom"), "-1 0");
    location loc;
    loc_atoi(&loc, "1.3");
    xmlrpc_value *lv = xmlrpc_build_loc(&env.e, &loc);
    xmlrpc_value *r = xmlrpc_client_call(&env.e, host.c_str(), "server.SetReg", "(Vsi6)", lv, "eeprom", 0, "\x55", 1);
    int result = -9;
    xmlrpc_parse_value(&env.e, r, "i", &result);
    xmlrpc_DECREF(r);
    xmlrpc_DECREF(lv);
    EXPECT_EQ(result, -1);
    // Runs the queue before looking, so a write that was wrongly accepted would show up as 0x55 in
    // a byte the fixture set to 0.
    process_writeq();
    EXPECT_EQ(slot13->eeprom[0], 0);
    xmlrpc_client_cleanup();

    testlog::clear();
    // Two strings where the method wants a location, a string and two integers. Bad parameters are
    // a fault, so there is no reply value at all, unlike the -1 of a refused caller.
    r = xmlrpc_client_call(&env.e, host.c_str(), "server.GetReg", "(ss)", "1.3", "pin");
    EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(testlog::contains("XML-RPC Fault: xmlsrv/debug-rpc:serverGetReg:"));
}

// Text methods run side by side on their connections, each caller getting
// its own text; the statistics' redirection of standard error is serialised.
TEST_F(DebugServer, SeveralClientsAtOnceGetTheirOwnTexts)
{
    constexpr int CLIENTS = 4;
    constexpr int CALLS = 20;
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < CLIENTS; t++)
        pool.emplace_back([&, t] {
            for (int i = 0; i < CALLS; i++) {
                Env env;
                // Each client alternates between the two commands and neighbours start on opposite
                // ones, so at every step half of the four ask for statistics and half for a dump.
                bool stats = (i + t) % 2 == 0;
                xmlrpc_value *r = stats ? xmlrpc_client_call(&env.e, host.c_str(), "server.mallocInfoCommand", "()")
                                        : xmlrpc_client_call(&env.e, host.c_str(), "server.dumpCommand", "(s)", "1.3.2");
                std::string text = octets(r);
                bool ok = stats ? text.find("\ncsl: ") != std::string::npos && text.find("dump") == std::string::npos
                                : text == std::string("dump 1.3.2 2\n", 14);
                // Counted in an atomic and checked once after the joins, on the test's own thread.
                if (!ok)
                    wrong++;
            }
            xmlrpc_client_cleanup();
        });
    for (std::thread &t : pool)
        t.join();
    EXPECT_EQ(wrong, 0);
}

// A front end's user reaches through a command's location word only what
// its rights cover, in every form of the word; a command without one, or
// one that reaches the whole system, needs a right over every chassis.
TEST_F(DebugServer, AFrontEndUserReachesOnlyWhatItsRightsCover)
{
    constexpr uint32_t TABLE_USER = 39, TABLE_GROUP = 40;
    constexpr uint32_t TAG_USER_GROUPS = 821, TAG_CHASSIS_WRITE = 825, TAG_SLOTS_READ = 826, TAG_SLOTS_WRITE = 827;
    // Rights are attached to groups and users only name their group: frank gets write on slot 1.3
    // and read on slot 1.5 through "bench", olga gets write on every chassis through "all".
    put_text(TABLE_USER, "frank", TAG_USER_GROUPS, "bench");
    put_text(TABLE_GROUP, "bench", TAG_SLOTS_WRITE, "1.3");
    put_text(TABLE_GROUP, "bench", TAG_SLOTS_READ, "1.5");
    put_text(TABLE_USER, "olga", TAG_USER_GROUPS, "all");
    put_text(TABLE_GROUP, "all", TAG_CHASSIS_WRITE, "*-*");

    // A pattern is allowed only if everything it can match is covered, so 1.3.* passes, and 1.*
    // and *.3 do not. The kind of access counts as well: on slot 1.5 frank may read a register but
    // not write one. pec.command is refused even with 1.3, where he may write, because it needs
    // the right over every chassis.
    struct Case {
        const char *user;  // none: a tool without a credential
        const char *method;
        std::vector<const char *> args;
        // Says only that the command was not refused. It may still answer with an error of its
        // own, such as olga's bit table for slot 1.4, which is not in the tree.
        bool runs;
    } cases[] = {
        {"frank", "server.dumpCommand", {"1.3"}, true},
        {"frank", "server.dumpCommand", {"1.3.2", "v"}, true},
        {"frank", "server.dumpCommand", {"1.3.*"}, true},
        {"frank", "server.dumpCommand", {"1.4"}, false},
        {"frank", "server.dumpCommand", {"1.*"}, false},
        {"frank", "server.dumpCommand", {"*.3"}, false},
        {"frank", "server.dumpCommand", {"1.3-*"}, false},
        {"frank", "server.dumpCommand", {"1"}, false},
        {"frank", "server.dumpCommand", {}, false},
        {"frank", "server.dumpCommand", {"1.3x"}, false},
        {"frank", "system.GetBitTable", {"1.3", "*"}, true},
        {"frank", "system.GetBitTable", {"1.4", "*"}, false},
        {"frank", "server.regHandler", {"write", "fpga", "1.3", "0", "1"}, true},
        {"frank", "server.regHandler", {"read", "fpga", "1.5", "0", "1"}, true},
        {"frank", "server.regHandler", {"write", "fpga", "1.5", "0", "1"}, false},
        {"frank", "server.regHandler", {"write", "fpga", "1.*", "0", "1"}, false},
        {"frank", "server.regHandler", {"read", "fpga", "2.3", "0", "1"}, false},
        {"frank", "server.firmwareCmd", {"reload", "1.3"}, true},
        {"frank", "server.firmwareCmd", {"reload", "1.4"}, false},
        {"frank", "server.I2CPEReadCommand", {"1.4", "50", "0", "1"}, false},
        {"frank", "server.I2CPEWriteCommand", {"1.5", "50", "0", "1"}, false},
        {"frank", "server.GenDebugCommand", {"1.*"}, false},
        {"frank", "server.TlvDebugCommand", {"1.4"}, false},
        {"frank", "server.RmNmWrCommand", {"1.4", "00"}, false},
        {"frank", "server.SetMacDebugCommand", {"1.5", "00:11:22:33:44:55"}, false},
        {"frank", "server.SfpRefreshDebugCommand", {"1.4.1"}, false},
        {"frank", "server.EDFADebug", {"1.4", "1"}, false},
        {"frank", "server.RamanDebug", {"1.*", "1"}, false},
        {"frank", "server.getBPConfig", {}, false},
        {"frank", "server.mallocInfoCommand", {}, false},
        {"frank", "server.bitTableStats", {}, false},
        {"frank", "server.RmShowSlotsCommand", {}, false},
        {"frank", "server.I2CScanCommand", {}, false},
        {"frank", "server.I2CWriteCommand", {"50", "0", "1"}, false},
        {"frank", "server.hubCommand", {"1"}, false},
        {"frank", "crc.command", {"on"}, false},
        {"frank", "pec.command", {"1.3"}, false},
        {"frank", "server.setXpOptMode", {"enable"}, false},
        {"frank", "server.PollEventsDebugCommand", {"on"}, false},
        {"frank", "server.VkrHdskCommand", {"show"}, false},
        {"olga", "server.dumpCommand", {}, true},
        {"olga", "server.dumpCommand", {"1.*"}, true},
        {"olga", "system.GetBitTable", {"1.4", "*"}, true},
        {"olga", "server.mallocInfoCommand", {}, true},
        {"$supr$", "server.dumpCommand", {"1.4"}, true},
        {nullptr, "server.dumpCommand", {"1.4"}, true},
    };
    for (const Case &c : cases) {
        std::string name = std::string(c.user ? c.user : "tool") + " " + c.method;
        for (const char *a : c.args)
            name += std::string(" ") + a;
        SCOPED_TRACE(name);
        // Each case starts from a fresh client, so the user announced by one case does not carry
        // over to the tool case, which announces none.
        xmlrpc_client_cleanup();
        Env env;
        if (c.user)
            xmlrpc_set_credentials(&env.e, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", c.user, "via", 1,
                                   "remotely_authed", 0);
        xmlrpc_value *params = xmlrpc_build_value(&env.e, "()");
        for (const char *a : c.args) {
            xmlrpc_value *item = xmlrpc_build_value(&env.e, "s", a);
            xmlrpc_array_append_item(&env.e, params, item);
            xmlrpc_DECREF(item);
        }
        std::string text = octets(xmlrpc_client_call_params(&env.e, host.c_str(), c.method, params));
        xmlrpc_DECREF(params);
        // For these methods a refusal is ordinary reply text, so a fault here means that the call
        // itself went wrong and would make the search below meaningless.
        ASSERT_FALSE(env.e.fault_occurred) << env.text();
        const bool refused = text.find("access denied for user") != std::string::npos;
        EXPECT_EQ(c.runs, !refused) << text;
    }
    // Only the permitted register job reached an element.
    process_writeq();
    // Other permitted commands may leave calls of their own, so only register calls are kept. The
    // read that frank may make at 1.5 is missing from the result because the tree has no slot
    // there.
    std::vector<std::string> jobs;
    for (const std::string &call : take_calls())
        if (call.rfind("set_reg", 0) == 0 || call.rfind("get_reg", 0) == 0)
            jobs.push_back(call);
    EXPECT_EQ(jobs, (std::vector<std::string>{"set_reg 1.3 {1, 0x0, 0x1, 0, 1}"}));

    // A method with a reply of its own answers the refusal as a fault.
    xmlrpc_client_cleanup();
    Env env;
    xmlrpc_set_credentials(&env.e, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", "frank", "via", 1, "remotely_authed",
                           0);
    xmlrpc_value *r = xmlrpc_client_call(&env.e, host.c_str(), "server.mallocTrim", "()");
    EXPECT_EQ(r, nullptr);
    EXPECT_NE(strstr(env.text(), "Write access denied for user 'frank'"), nullptr) << env.text();
    if (r)
        xmlrpc_DECREF(r);
    xmlrpc_client_cleanup();
}

// A peer of another uid may call none of the 45 methods, whatever it announces.
TEST_F(DebugServer, APeerOfAnotherUserIsRefusedEveryMethod)
{
    // Only root can change to another uid, and without that the calls would come from the same
    // user and be served.
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    constexpr uid_t OTHER_UID = 65534;
    testlog::clear();
    xmlrpc_network_fini();  // the child makes its own connections
    // The lambda runs as the other user in a child process, where a failed expectation would not
    // reach this test. It therefore collects its findings in a string that comes back to the
    // parent, and an empty one means every method was refused.
    std::string report = report_as_user(OTHER_UID, [this] {
        Env cred;
        // Announces the user that AFrontEndUserReachesOnlyWhatItsRightsCover shows being let in,
        // so the refusal has to rest on the peer's uid and not on what it says about itself.
        xmlrpc_set_credentials(&cred.e, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", "$supr$", "via", 1,
                               "remotely_authed", 0);
        std::string report;
        for (const char *m : METHODS) {
            Env env;
            xmlrpc_value *r = xmlrpc_client_call(&env.e, host.c_str(), m, "()");
            if (r)
                xmlrpc_DECREF(r);
            // The fault must name the method. A fault from something else, such as a connection
            // that could not be made, would otherwise pass for a refusal.
            if (!env.e.fault_occurred || !strstr(env.text(), m))
                report += std::string(m) + " answered;";
        }
        xmlrpc_client_cleanup();
        return report;
    });
    EXPECT_EQ(report, "");
    // All the refusals of the loop together leave a single line in the log, so a peer that keeps
    // trying cannot flood it.
    EXPECT_EQ(testlog::count(" refused to uid 65534 (pid "), 1) << "one line a minute";
    // The same calls from this root peer are served.
    EXPECT_EQ(get_reg("eeprom"), "0 2");
}

}  // namespace
