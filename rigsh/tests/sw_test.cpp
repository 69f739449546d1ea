// The management switch commands in-process against the simulated switch:
// what they print and what the chip was told.
#include "rigsh/rigsh.h"

#include "libbuslink/buslink.h"
#include "libhearth/env.h"
#include "sbtd/slots/nm/kendin.h"
#include "sbtd/slots/nm/nm_kendin.h"
#include "simhw/simhw.h"
#include "simhw/simswitch.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The comma expression calls sim_private_ipc() while the globals are initialized, before a test
// body runs. SetUp names the variable so that it counts as used.
const bool sw_own_ipc = (sim_private_ipc(), true);

// One typed command with the exact text it prints and the exact list of records the simulated
// switch keeps of it. An empty list states that the command left no record on the chip.
struct sw_case {
    const char *name;
    std::string line;
    std::string out;
    std::vector<std::string> records;
};

// The seven listing lines of a static entry.
std::string sw_listing(int index, const char *fid, const char *use_fid, const char *override_flag,
                       const char *valid, const char *mask, const char *mac)
{
    // The fields come in as text, so a test spells them as they are printed: the mask in
    // hexadecimal without a prefix, and MAC bytes without leading zeros (00:11 becomes 0:11).
    return "        entry#: " + std::to_string(index) + "\n     filter-id: " + fid + "\n       use-fid: " + use_fid +
           "\n      override: " + override_flag + "\n         valid: " + valid + "\ndest port mask: " + mask +
           "\n   mac address: " + mac + "\n";
}

// Working directory of its own (the processor's pins live in a file there),
// the switch without interfaces, its pins watched.
class SwCmds : public testing::Test {
protected:
    std::unique_ptr<testsupport::in_temp_dir> here;

    void SetUp() override
    {
        (void)sw_own_ipc;
        // The directory comes first, so that the files made by the steps below land in it.
        here = std::make_unique<testsupport::in_temp_dir>();
        simsw_test_begin();
        // Hooks the simulated switch up to the pins, which is how a reset pulse becomes a record.
        // TearDown takes the hook away before it ends the switch.
        nm_kdn_pin_watch = simsw_pin;
        rigsh_register_all();
        // Drops whatever the setup itself left behind, so a test sees its own traffic alone.
        simsw_clear_records();
        sim_log_clear();
    }
    void TearDown() override
    {
        rigsh_fini();
        nm_kdn_pin_watch = nullptr;
        i2c_fini();
        simsw_end();
        // The directory is released last, after close_maps(), because the mapped files live in it.
        sim_drop_bus_sems();
        close_maps();
        here.reset();
    }

    // Runs one line as if typed and returns what it wrote to stdout. The handler's return value is
    // not looked at, so tests judge a command by its text and its records.
    static std::string type(const std::string &line)
    {
        testing::internal::CaptureStdout();
        rigsh_handle_line(line.c_str(), 0);
        return testing::internal::GetCapturedStdout();
    }

    // The records are cleared before each case, but the chip's state is not reset: a case starts
    // from what the earlier ones wrote, so their order can matter.
    static void run(const std::vector<sw_case> &cases)
    {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            simsw_clear_records();
            EXPECT_EQ(type(c.line), c.out);
            EXPECT_EQ(simsw_records(), c.records);
        }
    }
};

TEST_F(SwCmds, ResetModesStartAndFlushReachTheChip)
{
    run({
        {"reset pulse", "sw-reset", "resetting switch..\n", {"reset"}},
        {"managed mode by default", "sw-mng", "set mng to 1\n", {"managed 1"}},
        {"managed mode off", "sw-mng 0", "set mng to 0\n", {"managed 0"}},
        {"start", "sw-start", "", {"start"}},
        {"flush", "sw-clear-lt", "", {"flush"}},
    });
    simsw_clear_records();
    // The text of this command is not compared, just the record it leaves.
    type("sw-enable-stm");
    EXPECT_EQ(simsw_records(), std::vector<std::string>{"special tag 1"});
}

TEST_F(SwCmds, WriteStaticChecksItsArgumentsAndListsWhatItWrites)
{
    const std::string usage = "sw-write-static <index>\nsw-write-static <index> <mac> <dports> <override>\n";
    const std::string bad_index = "bad index, 0 through 7 only please!\n";
    // A written entry is eight bytes shown in hexadecimal, with the MAC in the last six. In the
    // second byte the mask takes bits 0-4, valid is 0x20 and override 0x40: mask 0x1f with both
    // set gives 7f, and mask 2 with valid alone gives 22. A mask of 32 would therefore land on the
    // valid bit, and 0x3e2 cut to five bits would pass as 2.
    run({
        {"index alone invalidates", "sw-write-static 3",
         "invalidate index 3\n" + sw_listing(3, "0", "0", "0", "0", "0", "0:0:0:0:0:0"),
         {"static 3 0000000000000000"}},
        {"index 8", "sw-write-static 8", bad_index, {}},
        {"negative index", "sw-write-static -1", bad_index, {}},
        {"index not a number", "sw-write-static 3x", bad_index, {}},
        {"a valid entry", "sw-write-static 0 00:11:22:33:44:55 0x1f 1",
         sw_listing(0, "0", "0", "1", "1", "1f", "0:11:22:33:44:55"), {"static 0 007f001122334455"}},
        {"hex index, no override", "sw-write-static 0x7 a:b:c:d:e:f 0x2 0",
         sw_listing(7, "0", "0", "0", "1", "2", "a:b:c:d:e:f"), {"static 7 00220a0b0c0d0e0f"}},
        // A mask past the five ports is refused, not cut to other ports.
        {"a mask past five bits", "sw-write-static 0x7 a:b:c:d:e:f 0x3e2 0", usage, {}},
        {"a mask of 32", "sw-write-static 1 a:b:c:d:e:f 32 0", usage, {}},
        {"a negative mask", "sw-write-static 1 a:b:c:d:e:f -1 0", usage, {}},
        {"no arguments", "sw-write-static", usage, {}},
        {"a MAC without mask and override", "sw-write-static 1 00:11:22:33:44:55", usage, {}},
        {"a MAC without override", "sw-write-static 1 00:11:22:33:44:55 3", usage, {}},
        {"a mask that is no number", "sw-write-static 1 00:11:22:33:44:55 x 1", usage, {}},
        {"bad mac", "sw-write-static 1 00:11:22:zz:44:55 3 0", "bad mac\n", {}},
        {"short mac", "sw-write-static 1 00:11:22 3 0", "bad mac\n", {}},
    });
}

TEST_F(SwCmds, DumpStaticReadsTheFilterIdOneBitHigherThanWritten)
{
    // Filter id bits written at 24-27 are 0xE; read at 25-28 they are 0xF,
    // and use-fid from bit 24 reads 0.
    const uint8_t entry[KDN_STATIC_ENTRY_SIZE] = {0x1E, 0x21, 0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
    ASSERT_EQ(kdn_write_static_mac_entry(&nm_kdn, 2, entry), 0);
    // Forgets the write above, so that the check at the end of the test shows that dumping leaves
    // no record.
    simsw_clear_records();
    // Index 9, the word x and -1 are passed over without a message; the valid index is still
    // listed.
    EXPECT_EQ(type("sw-dump-static 2 9 x -1"), sw_listing(2, "f", "0", "0", "1", "1", "2:0:0:0:0:9"));

    std::string all = type("sw-dump-static");
    size_t lines = 0;
    // Counts the headings; the search resumes one character past the last hit, or it would find
    // the same one forever.
    for (size_t at = all.find("entry#"); at != std::string::npos; at = all.find("entry#", at + 1))
        lines++;
    EXPECT_EQ(lines, 8u);
    EXPECT_NE(all.find(sw_listing(2, "f", "0", "0", "1", "1", "2:0:0:0:0:9")), std::string::npos);
    EXPECT_EQ(simsw_records(), std::vector<std::string>{});
}

TEST_F(SwCmds, DumpLtListsTheLearnedEntries)
{
    EXPECT_EQ(type("sw-dump-lt"), "lt empty\n");
    // The fields are age, source port, filter id and MAC, as the listing below shows. The filter
    // id is printed in hexadecimal.
    simsw_set_learned({{1, 2, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                       {3, 5, 0xa, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}},
                       {0, 7, 0xf, {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}}});
    EXPECT_EQ(type("sw-dump-lt"), "found 3 entries\n"
                                  "#0000 age(1) src(2) filter-id( 0) mac(00:11:22:33:44:55)\n"
                                  "#0001 age(3) src(5) filter-id( a) mac(02:00:00:00:00:01)\n"
                                  "#0002 age(0) src(7) filter-id( f) mac(ff:ff:ff:ff:ff:fe)\n");

    // A count above 64 spans both bytes of its field.
    std::vector<simsw_learned> many(70, {2, 1, 3, {0x10, 0, 0, 0, 0, 0}});
    simsw_set_learned(many);
    std::string out = type("sw-dump-lt");
    // rfind with position 0 matches at the start of the text or not at all, so this is a prefix
    // check.
    EXPECT_EQ(out.rfind("found 70 entries\n", 0), 0u) << out;
    // The entry number is zero-based and decimal, so the last of 70 is 0069.
    EXPECT_NE(out.find("#0069 age(2) src(1) filter-id( 3) mac(10:00:00:00:00:00)\n"), std::string::npos) << out;

    type("sw-clear-lt");
    EXPECT_EQ(type("sw-dump-lt"), "lt empty\n");
    simsw_set_learned(many);
    simsw_set_learned({});
    EXPECT_EQ(type("sw-dump-lt"), "lt empty\n");
}

TEST_F(SwCmds, DumpCountersPrintsTheNonZeroOnesUnderOneLock)
{
    // Global counter 1 is listed as the Tx losses of port 2, and counter 9 as the Rx losses of
    // port 5.
    simsw_set_global(1, 7);
    simsw_set_global(9, 0xFFFF);
    simsw_set_counter(2, 0, 1000);
    // The top bit is printed as the overflow flag and is left out of the value, which gives 5.
    simsw_set_counter(2, 13, 0x80000005);  // overflowed
    simsw_set_counter(3, 4, 9);
    const std::string globals = "   Port 2 Tx Lost Pkts: 7\n   Port 5 Rx Lost Pkts: 65535\n";
    const std::string port2 = "p2:   Rx Low Priority Byte: 1000 (overflow 0)\n"
                              "p2:             Rx Unicast: 5 (overflow 1)\n";
    const std::string port3 = "p3:            Rx Oversize: 9 (overflow 0)\n";
    const std::string bad = "bad thing '6', expected g or 1-5\n";
    // Words are handled from left to right, so port 3 is printed before the bad 6, and the g after
    // it is not reached. Without words the ports come first and the globals last.
    run({
        {"port 6", "sw-dump-counters 6", bad, {}},
        {"globals, then port 2", "sw-dump-counters g 2", globals + port2, {}},
        {"a bad word ends the command", "sw-dump-counters 3 6 g", port3 + bad, {}},
        {"everything", "sw-dump-counters", port2 + port3 + globals, {}},
    });

    // Each group of counters is read under one hold of the bus: the chip's
    // polling pauses once per group, and every pause is resumed.
    sim_log_clear();
    type("sw-dump-counters g 2");
    // depth counts pauses not yet resumed. A group is counted when a resume brings it back to 0,
    // and a resume without a pause would make it negative.
    int depth = 0, groups = 0;
    for (const sim_log_entry &e : sim_log()) {
        if (e.kind != 'S')
            continue;
        if (e.flags & SPI_F_PAUSE_POLL)
            depth++;
        if (e.flags & SPI_F_RESUME_POLL) {
            EXPECT_GE(--depth, 0);
            groups += depth == 0;
        }
    }
    EXPECT_EQ(depth, 0);
    // One group for the globals and one for port 2.
    EXPECT_EQ(groups, 2);
}

TEST_F(SwCmds, LsShowsLinkForwardingAndThePortRecords)
{
    // A link value of 3 prints as 100BT/full and -2 as admin disable. Ports 1 and 4 are left alone
    // and show -1, no link.
    simsw_set_link(2, 3);
    simsw_set_link(3, -2);
    ASSERT_EQ(kdn_set_port_forwarding(&nm_kdn, 2), 0);
    EXPECT_EQ(type("sw-ls"),
              "port 1: no link(0xffffffff) (forwarding:0) (desc:phy5, p2p crossover, j10 sfp (dual footprint)) "
              "(stp-capable?1)\n"
              "port 2: 100BT/full(0x03) (forwarding:1) (desc:j13, first (dual footprint) rj45) (stp-capable?0)\n"
              "port 3: admin disable(0xfffffffe) (forwarding:0) (desc:j11, last rj45) (stp-capable?0)\n"
              "port 4: no link(0xffffffff) (forwarding:0) (desc:j12, middle sfp) (stp-capable?1)\n");
}

}  // namespace
