// The whole command registry as rigsh starts it: every group registered in
// order, each name found on its own row, help and completion in byte order,
// and every command's usage text on a wrong argument count, on the manual
// clock and without a bus transfer.
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include "kit_shell.h"
#include "libhearth/clock.h"
#include "simhw/chassis.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The comma expression runs sim_private_ipc() while the program's statics are initialised, ahead
// of the tests, and then yields true. The value itself means nothing; SetUp mentions it just to
// keep the variable used.
const bool registry_own_ipc = (sim_private_ipc(), true);

// The list is handed to i2c_probe without a count, so the nullptr has to stay last as its end
// mark. The simulated driver is the sole entry, which keeps the probe in SetUp on the simulated
// bus.
const i2c_driver *const registry_sim_drivers[] = {&i2c_sim_driver, nullptr};

// Every command, by the table that registers it, in registration order; the
// built-ins first, though rigsh_init registers them last.
struct registry_table {
    // More than a label: the tests compare it with "built-ins" and "main table" to leave those two
    // out of lists and counts, so renaming either one changes the numbers they arrive at.
    const char *group;
    // The size of this list is the row count expected for the group, and it is compared with the
    // entry of registry_order at the same place.
    std::vector<const char *> names;
};

// Order matters between groups, since their sizes are compared one by one with registry_order. A
// new command needs its name here, a higher count in registry_order, new totals (262 with the
// built-ins, 256 without), a new help golden with its byte count, and one entry either in a usage
// table or in registry_no_usage.
const registry_table registry_tables[] = {
    {"built-ins", {"q", "quit", "exit", "help", "?", "history"}},
    {"main table",
     {"peek", "poke", "immrr", "immrw", "i2cpoll", "i2cpoll-delay", "i2cpoll-count", "mcs2bin", "mcs2hex", "bit2mcs",
      "bit2hex", "set-target", "set-flag", "unset-flag", "list-flags", "debug-print", "i2ctbl", "xfp-test", "fpga",
      "zbt-hub", "zbt-init", "zbt-module", "zbt-sfp", "zbt-prog-eep", "sfp-prog-1394", "sfp-dump", "simple-sfp-dump",
      "passive-parse-pmd", "passive-prog-eep", "passive-dump-eep", "sbt-prog-eep", "sbt-dump-eep", "pec", "qcx",
      "net-test", "trigger"}},
    {"fpga register commands", {"fpgar", "fpgaw"}},
    {"stats", {"stats", "reset-stats"}},
    {"ibridge", {"ibridge-start", "ibridge-stop", "ibridge-dump"}},
    {"altera",
     {"altera-detect", "altera-reboot", "altera-status", "altera-flash-info", "altera-read-info", "altera-read-meta",
      "altera-read-flash", "altera-write-flash", "altera-read-fat", "altera-write-fat", "altera-read-control",
      "altera-write-control", "altera-set-active", "altera-swap-active", "altera-erase", "altera-get", "altera-set",
      "altera-test", "altera-prog", "altera-pem"}},
    {"s3an",
     {"s3an-detect", "s3an-read-info", "s3an-read-status", "s3an-read-flash", "s3an-read-meta", "s3an-write-flash",
      "s3an-read-control", "s3an-write-control", "s3an-erase", "s3an-get", "s3an-set", "s3an-icap", "s3an-test",
      "s3an-prog", "s3an-prepare-mcs", "s3an-reboot", "s3an-status"}},
    {"zyk",
     {"zyk-edc-r", "zyk-edc-w", "zyk-edc-cmp", "zyk-edc-reg-w", "zyk-edc-reg-r", "zyk-edc-health", "zyk-test-freq",
      "zyk-test-timer", "zyk-read-freq"}},
    {"gqz",
     {"gqzmr", "gqzmw", "gqzipr", "gqzepr", "gqzipw", "gqzepw", "gqzphy", "gqzsw", "gqzq", "gqzv", "gqzcntr",
      "gqz-prog-regs", "gqz-show-regs", "gqz-dump", "gqz-clr-vlan-table", "gqz-lst-vlan-table", "gqz-vlan-index",
      "gqz-clr-vlan-fpga", "clr-vf", "gqztest", "maps-info", "maps-ctrl", "maps-hb", "maps-cnt", "maps-port-cnt",
      "maps-fwd", "maps-pkt", "maps-clr", "gqz-test-devids", "gqz-test-clr", "gqz-test-read"}},
    {"t1e1qz", {"qz-slot", "qz-epr", "qz-spi", "qz-sfp", "qz-regs"}},
    {"sw",
     {"sw-reset", "sw-mng", "sw-start", "sw-clear-lt", "sw-enable-stm", "sw-dump-lt", "sw-dump-static",
      "sw-write-static", "sw-ls", "sw-dump-counters"}},
    {"xfl",
     {"xfl-detect", "xfl-enable", "xfl-erase", "xfl-protect", "xfl-prog", "xfl-read", "xfl-read-ctrl",
      "xfl-write-ctrl", "xfl-reload", "xfl-status", "xfl-switch-to", "xfl-write-file", "xfl-write-increment",
      "xfl-write-random", "xfl-swap", "xfl-test"}},
    {"qcx_xfl",
     {"qcx-xfl-erase", "qcx-xfl-read", "qcx-xfl-set_primary_bank", "qcx-xfl-write-file", "qcx-xfl-initial-dnload",
      "qcx-xfl-reload", "qcx-bp-conf-write-file", "qcx-bp-conf-read"}},
    {"ngb", {"ngb-dump", "ngb-test", "ngb-loopback"}},
    {"smarti2c", {"msgw", "msgr", "startrx", "stoprx"}},
    {"vbq", {"vbqw", "vbqr", "vbq-dump-debug", "vbq-dump-format", "vbq-dump-line", "vbq-init", "vbq-test-line"}},
    {"qcx 10g-mr", {"qcx-10g-mr-edc-clear", "qcx-10g-mr-edc-read", "qcx-10g-mr-edc-write", "qcx-10g-mr-edc-verify"}},
    {"osa",
     {"osa-fun", "osa-wavelength", "osa-set", "osa-read", "osa-write", "osa-test-delay", "osa-init", "osa-sysinfo",
      "osa-ex", "osa-error", "osa-setres", "osa-sensor", "osa-reset", "osa-fill-pem", "osa-dump-pem",
      "osa-sensordata", "osa-fill-dpram"}},
    {"i2c", {"i2cr", "i2cw", "i2cf", "i2cscan", "r", "w", "f", "devid"}},
    {"sbt",
     {"i2cdevidtest", "sbt", "idc", "pin", "bank-sel", "pout", "spi-autopoll", "spir", "spiw", "spi-indirect",
      "spitest", "cdrr", "cdrw", "cdr-indirect"}},
    {"hjx",
     {"hjx", "hjx-edc-r", "hjx-edc-w", "hjx-edc-cmp", "hjx-edc-reg-w", "hjx-edc-reg-r", "hjx-phy-reg-w",
      "hjx-phy-reg-r", "hjx-sl-w", "hjx-sl-r", "hjx-edc-health"}},
    {"lpv", {"lpv-temp", "lpv-counters"}},
    {"lpw",
     {"page-r", "page-w", "qsfp-r-low", "qsfp-r-up", "qsfp-r-low-cache", "qsfp-r-up-cache", "qsfp-w-low",
      "qsfp-w-up", "qsfp-squelch", "lpw-edc-r", "lpw-edc-w", "lpw-edc-cmp", "lpw-edc-reg-r", "lpw-edc-reg-w",
      "lpw-edc-health"}},
    {"voa",
     {"voa-rd-all", "voa-wr-test", "voa-tmr-test", "voa-wr-rd-test", "voa-wr-all-test", "voa-wr-ck-test",
      "voa-rd-ck-test", "rgn-wr-ck-test", "rgn-rd-ck-test", "rgn-mix-ck-test"}},
    {"fjw", {"fjw-ms-r", "fjw-ms-w"}},
};

// The row counts of rigsh_register_all's calls: the main table, then the
// 23 groups.
const std::vector<int> registry_order = {36, 2, 2, 3, 20, 17, 9, 31, 5, 10, 16, 8,
                                         3,  4, 7, 4, 17, 8, 14, 11, 2, 15, 10, 2};

// One entry for each registration call seen by registry_trace, in call order. It outlives the
// single test, so SetUp empties it before registering again.
std::vector<int> registry_calls;

// The hook passes nothing but the row count, so the calls are gathered in a global rather than in
// the fixture.
void registry_trace(int n)
{
    registry_calls.push_back(n);
}

// Joins the groups in table order, not sorted. With false it leaves out the six built-ins and
// gives the 256 names of a one-shot start; with true it gives the 262 names present once
// rigsh_init has run.
std::vector<std::string> registry_all_names(bool with_builtins)
{
    std::vector<std::string> out;
    // The group is a plain char pointer, so strcmp is needed; an == would compare addresses
    // instead of text.
    for (const auto &t : registry_tables)
        if (with_builtins || strcmp(t.group, "built-ins") != 0)
            out.insert(out.end(), t.names.begin(), t.names.end());
    return out;
}

// Takes its list by value and sorts the copy, so a caller's list keeps its registration order.
std::vector<std::string> registry_sorted(std::vector<std::string> names)
{
    // This is the same strcmp order that the help test demands between neighbouring registry rows.
    // A hyphen has a lower byte value than a letter, so "gqz-vlan-index" comes before "gqzcntr".
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    return names;
}

// Reads the expected help text byte for byte; binary mode keeps line ends untouched, as the caller
// also checks the length. If the file can't be opened the result is an empty string, which fails
// that length check rather than passing unnoticed.
std::string registry_golden(void)
{
    std::ifstream in(RIGSH_HELP_GOLDEN, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The start-up of rigsh in-process: the default chassis, the bus probed, the
// groups registered under the trace, the clock standing still.
class Registry : public testing::Test {
protected:
    // debug_print is a global of the program, so a value changed while one test runs would carry
    // over into the next. SetUp stores it here and TearDown puts it back.
    int saved_debug_print = 0;

    // The order counts: the simulation begins first, the chassis is built before the bus is
    // probed, and the log is cleared last. An ASSERT that fails here makes gtest skip the test
    // body, so no test runs on a half-built chassis.
    void SetUp() override
    {
        (void)registry_own_ipc;
        // Saved before the first ASSERT, because TearDown writes this value back even if the setup
        // stops early.
        saved_debug_print = debug_print;
        sim_begin();
        sim_chassis_desc desc;
        sim_chassis_default(&desc);
        std::vector<std::string> unplaced;
        sim_chassis_build(desc, &unplaced);
        // The message after << is evaluated just when the assertion fails, so unplaced[0] is not
        // touched while the list is empty.
        ASSERT_TRUE(unplaced.empty()) << unplaced[0];
        ASSERT_EQ(i2c_probe(registry_sim_drivers), 0);
        // Without this the 24 calls of one test's setup would be followed by 24 more in the next,
        // and the comparison with registry_order would fail from the second test on.
        registry_calls.clear();
        // The trace is set around rigsh_register_all alone. The built-ins that start_shell adds
        // later are therefore not recorded, which is why registry_order has no entry of 6.
        rigsh_register_trace = registry_trace;
        rigsh_register_all();
        rigsh_register_trace = nullptr;
        // Wall time and monotonic time start at different values, 1000000 and 5000 seconds, and
        // stay under the manual clock until TearDown stops it.
        timespec tod{1000000, 0}, mono{5000, 0};
        clock_manual_start(&tod, &mono);
        // Comes last so that transfers made by the probe don't count as traffic of the test.
        sim_log_clear();
    }
    // gtest calls this after a failed SetUp too. So the trace is cleared a second time here, and
    // the clock is stopped after asking whether it was ever started.
    void TearDown() override
    {
        rigsh_register_trace = nullptr;
        if (clock_manual_running())
            clock_manual_stop();
        kit_shell::end();
        debug_print = saved_debug_print;
    }

    // The interactive shell's start; the prompt it shows is no test's business.
    static void start_shell(void)
    {
        // Must come before rigsh_init, as text printed earlier than the capture would reach the
        // test's own output.
        testing::internal::CaptureStdout();
        rigsh_init();
        // The capture works on the file descriptor, below stdio, so buffered text is pushed out
        // while the capture is still on; the text is then fetched and dropped.
        fflush(stdout);
        testing::internal::GetCapturedStdout();
    }

    // Reads the rows by index, from 0 up to rigsh_count(), and so keeps the registry's own order.
    // Comparing the result with a sorted list checks the names and their order at once.
    static std::vector<std::string> registry_names(void)
    {
        std::vector<std::string> out;
        for (int i = 0; i < rigsh_count(); i++)
            out.push_back(rigsh_name(i));
        return out;
    }

    // Every name the completion generator offers for text, in its order.
    static std::vector<std::string> completions(const char *text)
    {
        // Drives the generator by its calling rules: state starts at 0 and rises by one with each
        // call, and a null pointer ends the list.
        std::vector<std::string> out;
        // The limit of 1000 is far above the 262 names there can be. It ends the loop if the
        // generator never returns null, and the overlong list then fails the comparison instead of
        // hanging the test.
        for (int state = 0; state < 1000; state++) {
            char *name = rigsh_complete_next(text, state);
            if (!name)
                break;
            // The text is copied into the vector before the next line releases it.
            out.push_back(name);
            // The string handed back belongs to the caller and comes from malloc, so it is
            // released with free, not delete.
            free(name);
        }
        return out;
    }
};

// Checks the expected tables against themselves, before other tests rely on them: the total, the
// absence of duplicates and the number of groups.
TEST_F(Registry, TheTablesNameTwoHundredSixtyTwoCommandsOnceEach)
{
    std::vector<std::string> all = registry_all_names(true);
    // 6 built-ins, 36 rows of the main table and 220 rows in the groups after it make 262.
    EXPECT_EQ(all.size(), 262u);
    // A set drops repeated names, so its size equals the list's size just when no name occurs
    // twice, be it within one group or across two.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
    size_t groups = 0;
    // Each comparison yields a bool that adds 0 or 1, so the sum counts the tables other than the
    // built-ins and the main table.
    for (const auto &t : registry_tables)
        groups += strcmp(t.group, "built-ins") != 0 && strcmp(t.group, "main table") != 0;
    EXPECT_EQ(groups, 23u);
}

// Compares two things with registry_order: the calls recorded during SetUp, and the sizes of the
// tables above. This compares counts; two names swapped between groups of equal size would pass
// here, as the name tests work on one merged list.
TEST_F(Registry, GroupsRegisterInOrderWithTheirRowCounts)
{
    EXPECT_EQ(registry_calls, registry_order);
    std::vector<int> table_counts;
    // The built-ins are skipped because rigsh_register_all does not register them, so the first
    // count pushed is the 36 of the main table.
    for (const auto &t : registry_tables)
        if (strcmp(t.group, "built-ins") != 0)
            table_counts.push_back(static_cast<int>(t.names.size()));
    EXPECT_EQ(table_counts, registry_order);
}

// SetUp calls rigsh_register_all but not rigsh_init, which is the state of a one-shot start. A
// test that needs the built-ins has to call start_shell itself.
TEST_F(Registry, OneShotRegistryHasNoBuiltIns)
{
    // One-shot mode never runs rigsh_init.
    for (const char *word : {"help", "?", "q", "quit", "exit", "history"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(rigsh_find(word), -1);
        kit_shell::typed t = kit_shell::type_line(word);
        // The whole output is compared, so nothing else may be printed with it. An unknown word
        // answers 0, not the -1 that many usage errors give.
        EXPECT_EQ(t.out, std::string("unknown command ") + word + "\n");
        EXPECT_EQ(t.answer, 0);
    }
}

// The registry must hold exactly the 256 names outside the built-ins, already sorted although the
// groups were registered in table order.
TEST_F(Registry, OneShotRegistryHoldsEveryOtherCommand)
{
    EXPECT_EQ(rigsh_count(), 256);
    EXPECT_EQ(registry_names(), registry_sorted(registry_all_names(false)));
}

// Builds the expected listing from the registry itself, one name to a line, and requires both help
// words to print just that. The contents are compared with the golden in the next test; here the
// point is order and agreement.
TEST_F(Registry, HelpAndQuestionMarkListTheRegistryInByteOrder)
{
    start_shell();
    std::string listed;
    for (int i = 0; i < rigsh_count(); i++) {
        if (i > 0) {
            // Strictly less rather than less or equal, so two rows with the same name fail here as
            // well. The loop starts comparing at the second row, as the first has no neighbour
            // before it.
            EXPECT_LT(strcmp(rigsh_name(i - 1), rigsh_name(i)), 0) << rigsh_name(i);
        }
        listed += std::string(rigsh_name(i)) + "\n";
    }
    // rfind with position 0 can match at the very start alone, so this asks whether the listing
    // begins with the "?" row. The question mark sorts first because its byte value is below that
    // of the lowercase letters the other names start with.
    EXPECT_EQ(listed.rfind("?\n", 0), 0u);
    for (const char *word : {"help", "?"}) {
        SCOPED_TRACE(word);
        kit_shell::typed t = kit_shell::type_line(word);
        EXPECT_EQ(t.out, listed);
        EXPECT_EQ(t.answer, 0);
    }
}

// Works in two steps: the golden is first compared with the tables in this source, then the
// running shell with the golden. A failure thus shows whether the golden and the tables disagree
// or the registry differs from both.
TEST_F(Registry, HelpPrintsTheGolden)
{
    std::string golden = registry_golden();
    // The length includes one newline for each of the 262 names, which leaves 2699 bytes for the
    // names themselves.
    EXPECT_EQ(golden.size(), 2961u);
    std::string listed;
    for (const auto &name : registry_sorted(registry_all_names(true)))
        listed += name + "\n";
    EXPECT_EQ(golden, listed);

    start_shell();
    // The 256 rows registered in SetUp plus the six built-ins that start_shell added.
    EXPECT_EQ(rigsh_count(), 262);
    for (const char *word : {"help", "?"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(kit_shell::type_line(word).out, golden);
    }
}

// Looks names up in table order, which is not the registry's sorted order, and checks that the row
// found carries the same name and has a handler.
TEST_F(Registry, EveryNameFindsItsOwnRow)
{
    start_shell();
    for (const auto &name : registry_all_names(true)) {
        SCOPED_TRACE(name);
        int at = rigsh_find(name.c_str());
        // Fatal on purpose: rigsh_find gives -1 for a name it can't find, and the lines below
        // would use that as a row index.
        ASSERT_GE(at, 0);
        EXPECT_EQ(rigsh_name(at), name);
        EXPECT_NE(rigsh_handler_at(at), nullptr);
    }
    // "zz" sorts behind the last name, zyk-test-timer, so the search has to stop at the end of the
    // registry.
    EXPECT_EQ(rigsh_find("zz"), -1);
    // "gqz" is the beginning of 22 names but not a name itself, so a lookup has to match the whole
    // word; completion is what works on beginnings.
    EXPECT_EQ(rigsh_find("gqz"), -1);
}

// Groups the names by handler and keeps the groups with more than one name. Only the two listed
// pairs may be left, so even words such as "help" and "?" need separate handlers, and a row
// registered with a neighbour's handler by mistake shows up as an extra group.
TEST_F(Registry, OnlyTheTwoDumpAndClearPairsShareAHandler)
{
    start_shell();
    std::map<rigsh_handler, std::set<std::string>> by_handler;
    for (int i = 0; i < rigsh_count(); i++) {
        SCOPED_TRACE(rigsh_name(i));
        // Finding a row's name must lead back to the same index, which also rules out a second row
        // with that name.
        EXPECT_EQ(rigsh_find(rigsh_name(i)), i);
        rigsh_handler h = rigsh_handler_at(i);
        ASSERT_NE(h, nullptr);
        by_handler[h].insert(rigsh_name(i));
    }
    // Sets of sets compare equal whatever order the handlers' addresses put the groups in, so the
    // result does not depend on where functions lie in memory.
    std::set<std::set<std::string>> shared;
    for (const auto &[h, names] : by_handler)
        if (names.size() > 1)
            shared.insert(names);
    std::set<std::set<std::string>> expected = {{"passive-dump-eep", "sbt-dump-eep"},
                                                {"clr-vf", "gqz-clr-vlan-fpga"}};
    EXPECT_EQ(shared, expected);
}

// Uses TEST without the fixture, since it reads source files and needs neither chassis nor
// registry.
TEST(RegistrySources, NoCommandIsLeftAsAPlaceholder)
{
    // The text is put together here, so that this file does not hold it.
    const std::string placeholder = std::string("not available") + " yet";
    // Goes up two levels from the golden: the first parent_path drops the file name, the second
    // the directory it lies in. The walk below then covers that tree with its subdirectories, test
    // sources included.
    std::filesystem::path dir = std::filesystem::path(RIGSH_HELP_GOLDEN).parent_path().parent_path();
    int files = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        std::string ext = entry.path().extension().string();
        // Skips directories and files of other kinds, so the golden itself is not searched.
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        files++;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_FALSE(kit_shell::has(text.str(), placeholder)) << entry.path();
    }
    // With a wrong or nearly empty directory the loop would find nothing to complain about and
    // pass. Requiring more than 50 files proves that the sources were really read.
    EXPECT_GT(files, 50);
}

// Completion goes by the beginning of the name, not by group: "gqz" offers 22 names, while clr-vf
// and the maps- commands of the same group are missing from its list. No shell is started, so this
// runs on the one-shot registry.
TEST_F(Registry, CompletionOffersMatchingNamesInByteOrder)
{
    struct completion_case {
        const char *text;
        std::vector<std::string> names;
    } cases[] = {
        {"gqz",
         {"gqz-clr-vlan-fpga", "gqz-clr-vlan-table", "gqz-dump", "gqz-lst-vlan-table", "gqz-prog-regs", "gqz-show-regs",
          "gqz-test-clr", "gqz-test-devids", "gqz-test-read", "gqz-vlan-index", "gqzcntr", "gqzepr", "gqzepw", "gqzipr",
          "gqzipw", "gqzmr", "gqzmw", "gqzphy", "gqzq", "gqzsw", "gqztest", "gqzv"}},
        {"maps-",
         {"maps-clr", "maps-cnt", "maps-ctrl", "maps-fwd", "maps-hb", "maps-info", "maps-pkt", "maps-port-cnt"}},
        {"qsfp",
         {"qsfp-r-low", "qsfp-r-low-cache", "qsfp-r-up", "qsfp-r-up-cache", "qsfp-squelch", "qsfp-w-low", "qsfp-w-up"}},
        {"zz", {}},
    };
    // For "zz" the generator must return null on its first call, which gives the empty list.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(completions(c.text), c.names);
    }
}

// A command line with a wrong argument count (or, where no count is wrong,
// a refused word), the first line of the usage it prints, and its answer.
struct registry_usage {
    // The command's name is the text up to the first space, or the whole line when there is none;
    // both the checks and the completeness test cut it out that way.
    const char *line;
    // Compared as one complete line of the output, not as a fragment. For a command that declares
    // its arguments this text is not used, because the shell then words the usage itself.
    const char *usage;
    // Also applies just to commands without declared arguments; the value differs from command to
    // command, 0 for some and -1 for others.
    int answer;
};

// Each command has one row at most, here or in the zyk and hjx table, and none if
// registry_no_usage names it; EveryCommandIsInTheUsageTableOnce counts this. The lines are chosen
// to be refused before a transfer starts, as the check demands an empty bus log after each.
const registry_usage registry_usage_rows[] = {
    // The program's own table.
    {"i2cpoll", "i2cpoll <devid:offset:mask:failbits> ...", -1},
    {"i2cpoll-delay 1 s x", "i2c-poll-delay", -1},
    {"i2cpoll-count 1 2", "i2c-poll-count", -1},
    {"mcs2bin x", "Usage: mcs2bin <input.mcs> <output.bin>", 0},
    {"mcs2hex x", "Usage: mcs2bin <input.mcs> <output.bin>", 0},
    {"bit2mcs", "Usage: bit2mcs <input.bit> <output.mcs>", 0},
    {"bit2hex a b c", "Usage: bit2mcs <input.bit> <output.mcs>", 0},
    {"set-target b r", "set-target", -1},
    {"set-flag", "set-flag <flag name>", -1},
    {"unset-flag a b", "set-flag <flag name>", -1},
    {"debug-print", "usage: debug-print on/off", 0},
    {"i2ctbl b", "i2ctbl: usage", -1},
    {"fpga", "USAGE:  fpga [-v level] filename.xsvf", -1},
    {"zbt-hub", "sorry, that isn't a valid to! or something!", 0},
    {"zbt-module", "sorry, that isn't a valid to! or something!", 0},
    {"zbt-sfp", "sorry, that isn't a valid to! or something!", 0},
    {"passive-parse-pmd", "syntax: passive-parse-pmd <filename>", -1},
    {"passive-prog-eep x", "syntax: passive-prog-eep <filename> <slot>", -1},
    {"pec", "pec <loc> <controller> <command> [<arguments>]", 0},
    {"trigger", "you suck!", 0},
    // fpga registers, ibridge
    {"fpgar b", "usage: fpgar <b|s|l> <offset in bytes> [count]", 0},
    {"fpgaw b 0", "usage: fpgaw [b|s|l] [offset in bytes] [data data data]", 0},
    // altera
    {"altera-detect", "Usage: altera-detect <slot | devid>", 0},
    {"altera-flash-info x", "Usage: altera-flash-info", 0},
    {"altera-read-info x", "Usage: altera-read-info", 0},
    {"altera-read-flash", "Usage: altera-read-flash <file|-> [<start> [<length>]]]", 0},
    {"altera-write-flash", "Usage: altera-write-flash <file> [<start> [<size>]]]", 0},
    {"altera-read-fat x", "Usage: altera-read-fat", 0},
    {"altera-write-fat 1", "usage: altera-write-fat image size", 0},
    {"altera-read-control x", "Usage: altera-read-control", 0},
    {"altera-write-control 1", "usage: altera-write-control sector size [sector size]", 0},
    {"altera-set-active 1 2", "usage: altera-set-active [image]", 0},
    {"altera-erase", "altera-erase sector <sector>", 0},
    {"altera-set debug", "Usage: altera-set <var> <val>", 0},
    {"altera-test 20", "usage: altera-test <devid> <ok_version>", 0},
    {"altera-prog", "Usage: altera-prog <write|wo|compare|info> <file> [<image>]", 0},
    {"altera-pem", "Usage: altera-pem [open|close|read|memset]", 0},
    // s3an
    {"s3an-detect", "Usage: s3an-detect <slot | devid>", 0},
    {"s3an-read-info x", "Usage: s3an-read-info", 0},
    {"s3an-read-status x", "Usage: s3an-read-status", 0},
    {"s3an-read-flash", "Usage: s3an-read-flash <file|-> [<start> [<length>]]]", 0},
    {"s3an-write-flash", "Usage: s3an-write-flash <file> [<start> [<size>]]]", 0},
    {"s3an-read-control x", "Usage: s3an-read-control", 0},
    {"s3an-write-control 1 2", "Usage: s3an-write-control [<start sector>]", 0},
    {"s3an-erase", "s3an-erase sector X", 0},
    {"s3an-set debug", "Usage: s3an-set <var> <val>", 0},
    {"s3an-icap", "s3an-icap <rd|wr|reload|id>", 0},
    {"s3an-test a", "Usage: s3an-test image-a image-b", 0},
    {"s3an-prog", "Usage: s3an-prog <write|compare|info> <file> [<starting-sector>]", 0},
    {"s3an-prepare-mcs -h", "s3an-prepare-mcs [-o <outfile>] [-1 <first.rev>] [-2 <second.rev>] [-a <1|2> ]", 0},
    // gqz: switch registers and PHYs, VLAN table and register tests, MAPS
    {"gqzmr 20 1 2", "usage: gqzmr devid block subblock reg_addr", -1},
    {"gqzmw 20 1 2 3 4 5 6",
     "usage: gqzmw devid block subblock reg_addr data[31:24] data[23:16] data[15:8] data[7:0]", -1},
    {"gqzipr 20 1", "usage: gqzipr devid phy_addr phy_reg", -1},
    {"gqzepr", "usage: gqzepr devid phy_addr phy_reg", -1},
    {"gqzipw 20 1 2", "usage: gqzipw devid phy_addr phy_reg data[15:8] data[7:0]", -1},
    {"gqzepw", "usage: gqzepw devid phy_addr phy_reg data[15:8] data[7:0]", -1},
    {"gqzphy 20", "usage: gqzphy devid phy_address (0-7)", -1},
    {"gqzsw 20 1", "usage: gqzsw devid block sub-block", -1},
    {"gqzq", "usage: gqzq devid", -1},
    {"gqzv", "usage: gqzv devid", -1},
    {"gqzcntr", "usage: gqzcntr devid full", -1},
    {"gqz-prog-regs", "usage: gqzreg devid ", -1},
    {"gqz-show-regs", "usage: gqz-show-regs devid", -1},
    {"gqz-dump", "usage: gqz-dump devid", -1},
    {"gqz-clr-vlan-table", "usage: gqzreg devid ", -1},
    {"gqz-lst-vlan-table", "usage: gqzreg devid ", -1},
    {"gqz-vlan-index 20 1", "usage: gqzreg devid start_index end_index", -1},
    {"gqz-clr-vlan-fpga", "usage: gqz-clr-vlan-fpga (clr-vf) devid ", -1},
    {"clr-vf", "usage: gqz-clr-vlan-fpga (clr-vf) devid ", -1},
    {"gqztest 20",
     "usage: gqztest devid test (test:1=fpga,2=sw,3=rj-phy,4=fo-phy,5=mixed,7=swLoop,8=ipLoop,9=epLoop)", -1},
    {"maps-info", "usage: maps-info devid", -1},
    {"maps-ctrl 20", "usage: maps-ctrl devid master|slave|disable", -1},
    {"maps-hb 20 1", "usage: maps-hb devid tx-hb rx-hb", -1},
    {"maps-cnt", "usage: maps-cnt devid", -1},
    {"maps-port-cnt", "usage: maps-port-cnt devid", -1},
    {"maps-fwd", "usage: maps-fwd devid", -1},
    {"maps-pkt", "usage: maps-pkt devid", -1},
    {"maps-clr", "usage: maps-clr devid", -1},
    {"gqz-test-devids", "usage: gqz-test-devids master-devid slave-devid slave-devid ....", -1},
    // t1e1qz
    {"qz-slot", "qz-slot [1-16](T1E1-QZ slot number))", 0},
    {"qz-epr", "argc < 2, error", 0},
    {"qz-spi 1 2", "qz-spi", 0},
    {"qz-sfp 1", "argc < 3, error", 0},
    {"qz-regs", "usage: qz-regs CARD# LOC#", 0},
    // sw
    {"sw-write-static", "sw-write-static <index>", 0},
    // xfl
    {"xfl-detect", "xfl-detect <slot>", 0},
    {"xfl-enable 3", "xfl-enable <slot> <1|0>", 0},
    {"xfl-erase 3", "xfl-erase <slot> all", 0},
    {"xfl-protect 3", "xfl-protect <slot> <1|0> [sector]", 0},
    {"xfl-prog 3", "xfl-prog <slot> <file>", 0},
    {"xfl-read 3 0", "xfl-read <slot> <start> <len> [file]", 0},
    {"xfl-read-ctrl", "xfl-read-ctrl <slot>", 0},
    {"xfl-write-ctrl", "xfl-write-ctrl <slot> [pri [sec]]", 0},
    {"xfl-reload", "xfl-reload <slot>", 0},
    {"xfl-status 3 4", "xfl-status <slot>", 0},
    {"xfl-switch-to 3", "xfl-switch-to <slot> <loader|main>", 0},
    {"xfl-write-file 3 0", "xfl-write-file <slot> <start> <fname>", 0},
    {"xfl-write-increment 3 0", "xfl-write-increment <slot> <start> <len>", 0},
    {"xfl-write-random 3 0", "xfl-write-random <slot> <start> <len>", 0},
    {"xfl-swap", "xfl-swap <slot>", 0},
    {"xfl-test", "xfl-test <slot>", 0},
    // qcx_xfl
    {"qcx-xfl-erase 1.1", "qcx-xfl-erase <location> all", 0},
    {"qcx-xfl-read 1.1 0", "qcx-xfl-read <location> <start> <len>[file]", 0},
    {"qcx-xfl-set_primary_bank 1.1", "qcx-xfl-set_primary_bank <location> <1|2>", 0},
    {"qcx-xfl-write-file 1.1 1", "qcx-xfl-write-file <location> <bank> <filename>", 0},
    {"qcx-xfl-initial-dnload 1.1", "qcx-xfl-initial-dnload <location> <filename>", 0},
    {"qcx-xfl-reload", "qcx-xfl-reload <location>", 0},
    {"qcx-bp-conf-write-file", "qcx-bp-conf-write-file <filename>", 0},
    // ngb
    {"ngb-test 1 2 3 4", "ngb-test [<count> [<dest> [<src>]]]", 0},
    {"ngb-loopback x", "ngb-loopback", 0},
    // smarti2c
    {"msgw 4", "msgw <size> <repeat counter> <slot1> <slot2> ...", 0},
    {"msgr", "msgr <size> <slot> <repeat counter>", 0},
    // vbq
    {"vbqw 20 0 10", "Usage: vbqw <devid> <select> <addr> <data> [<data> ...]", 0},
    {"vbqr 20 0", "Usage: vbqr <devid> <select> <addr> <len>", 0},
    {"vbq-test-line 20 1 2 3", "Usage: vbq-test-line <devid> <line#> <count>", 0},
    // qcx 10g-mr
    {"qcx-10g-mr-edc-clear", "usage: qcx-10g-mr-edc-clear EDC-LOC", -1},
    {"qcx-10g-mr-edc-read", "usage: qcx-10g-mr-edc-read EDC-LOC [offset [len]]", -1},
    {"qcx-10g-mr-edc-write 1.1", "usage: qcx-10g-mr-edc-write EDC-LOC file", -1},
    {"qcx-10g-mr-edc-verify", "usage: qcx-10g-mr-edc-verify EDC-LOC file", -1},
    // osa
    {"osa-set devid", "Usage: osa-set <var> <val>", 0},
    {"osa-write 10", "Usage: osa-write offset data [data ...]", 0},
    {"osa-test-delay x", "Usage: osa-test-delay", 0},
    {"osa-ex 1", "usage: osa-ex <raw dead-time> <raw exposure-time>", -1},
    // i2c
    {"i2cr 50 0 2 1", "usage: i2cr [devid [<offset | -1> [len]]]", -1},
    {"i2cw 50 0", "usage: i2cw devid <offset | -1> data ...", -1},
    {"i2cf 50 0 2", "usage: i2cf devid offset length byte", -1},
    {"r 0 2 1", "r <offset | -1> [<length>] -- read register", -1},
    {"w 0", "w <offset | -1> <data> ...", -1},
    {"f 0 2", "f <offset> <length> <byte>", -1},
    {"devid", "devid <devid> -- set devid to access with r/w/f", -1},
    // sbt
    {"spiw 10", "need something >= zero!", 0},
    {"spi-indirect 20 21", "spi-indirect", 0},
    {"cdrw", "need something >= zero!", 0},
    {"cdr-indirect 20 21", "cdr-indirect", 0},
    // lpv, fjw
    {"lpv-temp 20", "usage: lpv-temp devid temp(fpga or board)", -1},
    {"lpv-counters", "usage: lpv-counters devid", -1},
    {"fjw-ms-r 20", "usage: fjw-ms-r devid address len(optional)", -1},
    {"fjw-ms-w 20 1", "usage: fjw-ms-w devid address data ...", -1},
    // lpw: window pages and QSFP cages, EDC
    {"page-r 20 1", "usage: page-r devid page address len(optional) -d(optional)", -1},
    {"page-w 20 1 2", "usage: page-w devid page address data -d(optional for decimal address) ", -1},
    {"qsfp-r-low 20 1", "usage: qsfp-r-low devid port address len(optional)", -1},
    {"qsfp-r-up", "usage: qsfp-r-up devid port address len(optional)", -1},
    {"qsfp-r-low-cache 20", "usage: qsfp-r-low-cache devid port address len(optional)", -1},
    {"qsfp-r-up-cache", "usage: qsfp-r-up-cache devid port address len(optional)", -1},
    {"qsfp-w-low 20 1 2", "usage: qsfp-w-low devid port address data", -1},
    {"qsfp-w-up", "usage: qsfp-w-up devid port address data", -1},
    {"qsfp-squelch 20 1", "usage: qsfp-squelch devid port action", -1},
    {"lpw-edc-r 20", "usage: lpw-edc-r devid edc(1or2) [offset [len]]", -1},
    {"lpw-edc-w 20 1", "usage: lpw-edc-w devid edc(1or2) file", -1},
    {"lpw-edc-cmp 20 1", "usage: lpw-edc-cmp devid  edc(1or2) file", -1},
    {"lpw-edc-reg-r 20 1 1 0", "usage: lpw-edc-reg-r devid port edc(1or2) reg address len(optional)", -1},
    {"lpw-edc-reg-w 20 1 1 0 0", "usage: lpw-edc-reg-w devid port edc(1or2) reg address data", -1},
    {"lpw-edc-health 20", "usage: lpw-edc-health devid edc(1or2)", -1},
    // voa
    {"voa-rd-all 20 2", "Usage: voa-rd-all DEVID MAX TMR", 0},
    {"voa-wr-test 20 rx 100", "Usage: voa-wr-test DEVID MUX ATTEN FIRST_CHAN LAST_CHAN", 0},
    {"voa-tmr-test 20 rx 2 100 1 1 1", "Usage: voa-tmr-test DEVID MUX MAX ATTEN TMR1 TMR2 TMR3 TMR4", 0},
    {"voa-wr-rd-test 20 1 rx 100", "Usage: voa-wr-rd-test DEVID SLEEP MUX ATTEN FIRST_CHAN LAST_CHAN", 0},
    {"voa-wr-all-test 20 1 rx", "Usage: voa-wr-all-test DEVID SLEEP MUX ATTEN FIRST_CHAN LAST_CHAN", 0},
    {"voa-wr-ck-test 20", "Usage: voa-wr-ck-test DEVID ATTEN", 0},
    {"voa-rd-ck-test", "Usage: voa-rd-ck-test DEVID", 0},
    {"rgn-wr-ck-test 20 10", "Usage: rgn-wr-ck-test DEVID ATTEN FIRST_CHAN LAST_CHAN", 0},
    {"rgn-rd-ck-test 20", "Usage: rgn-rd-ck-test DEVID FIRST_CHAN LAST_CHAN", 0},
    {"rgn-mix-ck-test 20 10", "Usage: rgn-mix-ck-test DEVID ATTEN FIRST_CHAN LAST_CHAN", 0},
};

// The zyk and hjx module groups, in a block of their own.
const registry_usage registry_usage_zyk_hjx[] = {
    {"zyk-edc-r", "usage: zyk-edc-r devid [offset [len]]", -1},
    {"zyk-edc-w 20", "usage: zyk-edc-w devid file", -1},
    {"zyk-edc-cmp", "usage: zyk-edc-cmp devid file", -1},
    {"zyk-edc-reg-w 20 1", "usage: zyk-edc-reg-w devid address data", -1},
    {"zyk-edc-reg-r 20", "usage: zyk-edc-reg-r devid address len(optional)", -1},
    {"zyk-edc-health", "usage: zyk-edc-health devid ", -1},
    {"hjx", "hjx devid <devid>", 0},
    {"hjx-edc-r", "usage: hjx-edc-r devid [offset [len]]", -1},
    {"hjx-edc-w 20", "usage: hjx-edc-w devid file", -1},
    {"hjx-edc-cmp", "usage: hjx-edc-cmp devid file", -1},
    {"hjx-edc-reg-w 20 1 2 3", "usage: hjx-edc-reg-w devid port reg(decimal) address lsb msb(optional)", -1},
    {"hjx-edc-reg-r 20 1 2", "usage: hjx-edc-reg-r devid port reg(decimal) address len(optional)", -1},
    {"hjx-phy-reg-w 20 1 2", "usage: hjx-phy-reg-w devid port reg(decimal) lsb msb(optional)", -1},
    {"hjx-phy-reg-r 20 1", "usage: hjx-phy-reg-r devid port reg(decimal) len(optional)", -1},
    {"hjx-sl-w 20 1", "usage: hjx-sl-w devid address data", -1},
    {"hjx-sl-r", "usage: hjx-sl-r devid address len(optional)", -1},
    {"hjx-edc-health 20", "usage: hjx-edc-health devid port", -1},
};

// The commands whose usage text is none: the built-ins, commands that take
// no arguments or ignore extra ones, dialogues, and commands whose wrong
// words get an error rather than a usage.
const char *const registry_no_usage[] = {
    "q", "quit", "exit", "help", "?", "history",
    "peek", "poke", "immrr", "immrw", "list-flags", "xfp-test", "zbt-init", "zbt-prog-eep", "sfp-prog-1394",
    "sfp-dump", "simple-sfp-dump", "passive-dump-eep", "sbt-prog-eep", "sbt-dump-eep", "qcx", "net-test",
    "stats", "reset-stats", "ibridge-start", "ibridge-stop", "ibridge-dump",
    "altera-reboot", "altera-status", "altera-read-meta", "altera-swap-active", "altera-get",
    "s3an-read-meta", "s3an-get", "s3an-reboot", "s3an-status",
    "zyk-test-freq", "zyk-test-timer", "zyk-read-freq",
    "gqz-test-clr", "gqz-test-read",
    "sw-reset", "sw-mng", "sw-start", "sw-clear-lt", "sw-enable-stm", "sw-dump-lt", "sw-dump-static", "sw-ls",
    "sw-dump-counters",
    "qcx-bp-conf-read",
    "ngb-dump",
    "startrx", "stoprx",
    "vbq-dump-debug", "vbq-dump-format", "vbq-dump-line", "vbq-init",
    "osa-fun", "osa-wavelength", "osa-read", "osa-init", "osa-sysinfo", "osa-error", "osa-setres", "osa-sensor",
    "osa-reset", "osa-fill-pem", "osa-dump-pem", "osa-sensordata", "osa-fill-dpram",
    "i2cscan",
    "i2cdevidtest", "sbt", "idc", "pin", "bank-sel", "pout", "spi-autopoll", "spir", "spitest", "cdrr",
};

// Runs one command line: its answer, what it printed on both streams, and
// whether the buses saw anything.
struct registry_run {
    int answer;
    // Standard output first, then standard error appended, whatever order they were written in.
    std::string out;
    // Number of entries in the simulator's log after the command; 0 means that no transfer took
    // place.
    size_t logged;
};

// Does the splitting and parsing itself so that it can capture both streams and count the log
// entries of a single line.
registry_run registry_type(const char *line)
{
    // rigsh_split gets a writable buffer, which the const line is not. The copy lives until the
    // function returns, so it is still there when rigsh_parse uses the words.
    std::string text = line;
    char *words[RIGSH_MAX_WORDS + 1];
    int n = rigsh_split(text.data(), words, RIGSH_MAX_WORDS);
    // Cleared right before the command, so that the size read at the end counts this line's
    // transfers and not those of the row before.
    sim_log_clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int answer = rigsh_parse(n, words);
    fflush(stdout);
    fflush(stderr);
    // Some commands print their usage on standard output and others on standard error; joining the
    // two lets one search cover both.
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    return {answer, out, sim_log().size()};
}

// Takes one of two routes, depending on whether the command declares its arguments, and demands in
// both that no bus was touched. The checks are EXPECTs, so one bad row does not keep the following
// rows from running; the trace names the line at fault.
void registry_usage_check(const registry_usage &row)
{
    SCOPED_TRACE(row.line);
    registry_run r = registry_type(row.line);
    // Without a space find returns npos and substr keeps the whole line: "qsfp-w-up" stays as it
    // is, while "page-r 20 1" becomes "page-r".
    std::string name = std::string(row.line).substr(0, std::string(row.line).find(' '));
    if (rigsh_args_at(rigsh_find(name.c_str()))) {
        // A declared command: the shell refuses the line with the usage its
        // declaration reads as, before the handler runs.
        EXPECT_TRUE(kit_shell::has(r.out, "usage: " + name + " ")) << r.out;
        // A refusal by the shell itself answers -1 whatever the row says, so the row's answer is
        // not looked at here.
        EXPECT_EQ(r.answer, -1);
    } else {
        // The newlines put around both texts tie the match to a full line. For "qz-spi 1 2" the
        // expected text is "\nqz-spi\n", which a line with more words after "qz-spi" would not
        // match, and the newline put before the output lets its first line match too.
        EXPECT_TRUE(kit_shell::has("\n" + r.out, std::string("\n") + row.usage + "\n")) << r.out;
        EXPECT_EQ(r.answer, row.answer);
    }
    // Holds for both routes: a line with wrong arguments has to be refused before the first
    // transfer.
    EXPECT_EQ(r.logged, 0u);
}

// Counts how often each command occurs in the two usage tables and in registry_no_usage together.
// A new command fails here until it is put in one of them.
TEST_F(Registry, EveryCommandIsInTheUsageTableOnce)
{
    std::map<std::string, int> seen;
    for (const auto &row : registry_usage_rows)
        seen[std::string(row.line).substr(0, std::string(row.line).find(' '))]++;
    for (const auto &row : registry_usage_zyk_hjx)
        seen[std::string(row.line).substr(0, std::string(row.line).find(' '))]++;
    for (const char *name : registry_no_usage)
        seen[name]++;
    std::vector<std::string> all = registry_all_names(true);
    // Must come before the loop below, where seen[name] would add missing names and change the
    // size. Together they cover both directions: a name that is no command makes the map too
    // large, and a command left out has count 0.
    EXPECT_EQ(seen.size(), all.size());
    for (const auto &name : all)
        EXPECT_EQ(seen[name], 1) << name;
}

// No start_shell is needed, as none of the rows is for a built-in. The rows run one after another
// on the same chassis, with the log cleared in front of each.
TEST_F(Registry, WrongArgumentCountsPrintTheUsageAndTouchNoBus)
{
    for (const auto &row : registry_usage_rows)
        registry_usage_check(row);
}

// The same check on the second table, as a test of its own so that these two module groups can be
// run and fail separately.
TEST_F(Registry, ZykAndHjxWrongArgumentCountsPrintTheUsageAndTouchNoBus)
{
    for (const auto &row : registry_usage_zyk_hjx)
        registry_usage_check(row);
}
}  // namespace
