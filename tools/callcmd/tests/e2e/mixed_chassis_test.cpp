// Chassis as a real one holds its modules: many families side by side on
// one backplane.  sbtd runs many passes over each; every module plugs in,
// no configuration is purged, simchassis never sees two devices answer one
// address, and no line of sbtd's log comes back every pass (a read that
// fails again and again, or a lasting condition logged over and over).
// As root, in a run folder, bridge address and socket name of this test's own.
#include "e2e_kit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// Passes watched once every module is in: enough for a failure that comes
// back every pass to stand out from one that happened once.
constexpr int MIXED_PASSES = 8;

// sbtd's lines of a stretch of the run's log without their time stamps (and
// the alternating end some repeated lines carry), each with its count; a
// counter in a line ("count=7") does not make it another line.
std::map<std::string, int> mixed_sbtd_lines(const std::string &text)
{
    static const std::regex stamp("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    static const std::regex counter("=[0-9]+");
    std::map<std::string, int> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;  // a line still being written
        // The run's output indents every program's line.
        const size_t start = text.find_first_not_of(' ', at);
        std::string line = text.substr(start, std::max(end, start) - start);
        at = end + 1;
        if (line.rfind("sbtd", 0) != 0)
            continue;
        line = std::regex_replace(std::regex_replace(line, stamp, ""), counter, "=N");
        while (!line.empty() && (line.back() == ' ' || line.back() == '.'))
            line.pop_back();
        lines[line]++;
    }
    return lines;
}

int mixed_count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class MixedChassis : public e2e::ChassisRun {
protected:
    bool rpc_started = false;

    void TearDown() override
    {
        stop_script();
        if (rpc_started)
            rpc_fini();
        unsetenv("XMLRPC_HOST");
    }

    // Runs the description: every slot it holds must plug in, then
    // MIXED_PASSES passes are watched; the run is ended.
    void run_description(const char *host_name, const char *path)
    {
        watch_description(host_name, path);
        if (!HasFailure() && !IsSkipped())
            finish_run();
    }

    // As run_description, and the run stays up for more.
    void watch_description(const char *host_name, const char *path)
    {
        if (!prepare_run(host_name))
            return;
        rpc_init("e2e-mixed");
        rpc_started = true;
        start_script(path);
        ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
        // One bound for them all: a module that never plugs in costs one wait.
        EXPECT_EQ(wait_modules_in(path), "");

        // What a module announces after its own plug-in (its ports, their
        // pluggables) settles within two passes.
        int64_t first = e2e::passes();
        ASSERT_GE(first, 0);
        const int64_t in = first;
        ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            first = e2e::passes();
            return first >= in + 2;
        })) << first;

        // The watched stretch: from a pass boundary seen by the counter to
        // MIXED_PASSES passes later.
        const size_t from = e2e::read_file(log).size();
        int64_t last = first;
        ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            last = e2e::passes();
            return last >= first + MIXED_PASSES;
        })) << last;
        const std::string text = e2e::read_file(log);
        // A line in (nearly) every watched pass comes back every pass.
        const int every = static_cast<int>(last - first) - 1;
        for (const auto &[line, count] : mixed_sbtd_lines(text.substr(from)))
            EXPECT_LT(count, every) << "every pass: " << line;

        for (const char *fault : {"devices at once", "purging old config", "Different type plugged in",
                                  "Assertion failed", "control sector bad checksum"})
            EXPECT_EQ(text.find(fault), std::string::npos) << fault;
        // Start-up plugs every module in twice; once all are in, none goes.
        EXPECT_EQ(text.find("Module Out", from), std::string::npos);
    }

    std::string ctl() const { return run_dir + "/simchassis.ctl"; }

    // Waits (bounded) for a line in the log past `from`.
    bool logged_after(size_t from, const std::string &line)
    {
        return e2e::within(e2e::POLL_SECONDS, [&] {
            const std::string text = e2e::read_file(log);
            return text.size() > from && text.find(line, from) != std::string::npos;
        });
    }

    // Waits (bounded) for `more` passes after the present one.
    bool wait_passes(int64_t more)
    {
        int64_t until = -1;
        return e2e::within(e2e::POLL_SECONDS, [&] {
            const int64_t now = e2e::passes();
            if (until < 0 && now >= 0)
                until = now + more;
            return until >= 0 && now >= until;
        });
    }

    // Names each slot after itself ("kept N") and waits for every name to
    // read back.
    void name_slots(const std::vector<int> &slots)
    {
        // A module just put back is held to its stored type until its
        // plug-in has matched it: a setting meanwhile is refused.
        for (int n : slots)
            EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return set_name(n); })) << n;
        for (int n : slots)
            EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return name_of(n) == kept_name(n); })) << name_of(n);
    }

    static std::string kept_name(int n) { return "kept " + std::to_string(n); }

    bool set_name(int n)
    {
        return e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotName", "-i", "1." + std::to_string(n), "-T", "string", "-v",
                                       kept_name(n)})
                   .out == "Ok\n";
    }

    std::string name_of(int n)
    {
        const std::string out =
            e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotName", "-i", "1." + std::to_string(n), "-T", "string", "-r", "oper"})
                .out;
        return out.size() > 6 && out.rfind("Got <", 0) == 0 ? out.substr(5, out.size() - 7) : out;
    }

    // The first bytes of slot n's identification EEPROM as simchassis-ctl
    // prints them ("C9 FF 01 01 01"); empty when unread.
    std::string eeprom_id(int n)
    {
        const std::string out =
            e2e::run(BUILD_DIR "/simhw/simchassis/simchassis-ctl",
                     {"--control", ctl(), "read", "device=slot " + std::to_string(n) + "/eeprom", "offset=0", "len=5"})
                .out;
        const std::string key = "\"bytes\":\"";
        const size_t at = out.find(key);
        return at == std::string::npos ? "" : out.substr(at + key.size(), 14);
    }

    bool write_eeprom_id(int n, const std::string &bytes)
    {
        return e2e::sim_ctl(ctl(), {"write", "device=slot " + std::to_string(n) + "/eeprom", "offset=0",
                                    "bytes=" + bytes});
    }

    // The same bytes with another family's board id: byte 0 is the low part
    // of the board id, byte 4 the high part.
    static std::string other_family(const std::string &bytes)
    {
        // Families without a loader, whose waits for it would hold the
        // poller: 74/222, 461/417, 585/541.
        constexpr const char *low_of[][2] = {{"4A", "DE"}, {"CD", "A1"}, {"49", "1D"}};
        int high = std::stoi(bytes.substr(12, 2), nullptr, 16) & 0x7F;
        std::string out = bytes;
        if (high > 2) {
            high = 1;
            out.replace(12, 2, "01");
        }
        const char *const *pair = low_of[high];
        out.replace(0, 2, bytes.substr(0, 2) == pair[0] ? pair[1] : pair[0]);
        return out;
    }

    // For every slot in turn whose board id its EEPROM holds (a classic
    // module, ids 1-252, answers its own): another family's board id into
    // its EEPROM, its plug-in awaited, then its own id back.  sbtd never
    // stops, and each slot comes back as its own module with its name.
    void change_types(const char *path)
    {
        constexpr int CLASSIC_LAST = 252, FROM_EEPROM = 255;
        const auto description = nlohmann::json::parse(e2e::read_file(path));
        std::vector<int> slots;
        for (const auto &s : description["slots"]) {
            const auto model = s.value("model", nlohmann::json::object());
            if (s.value("board_id", 0) > CLASSIC_LAST || (model.is_object() && model.value("idc", 0) == FROM_EEPROM))
                slots.push_back(s.value("slot", 0));
        }
        // Locked types keep a slot's configuration while another module is in.
        ASSERT_EQ(e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSysLockTypes", "-v", "3"}).out, "Ok\n");
        name_slots(slots);
        for (int n : slots) {
            SCOPED_TRACE(n);
            const std::string own = eeprom_id(n);
            ASSERT_EQ(own.size(), 14u);
            size_t from = e2e::read_file(log).size();
            ASSERT_TRUE(write_eeprom_id(n, other_family(own)));
            EXPECT_TRUE(logged_after(from, "Slot 1." + std::to_string(n) + " Module Out"));
            EXPECT_TRUE(wait_passes(1));
            from = e2e::read_file(log).size();
            ASSERT_TRUE(write_eeprom_id(n, own));
            EXPECT_TRUE(logged_after(from, "Slot 1." + std::to_string(n) + " Module In"));
            ASSERT_FALSE(script->ended()) << e2e::read_file(log);
        }
        EXPECT_EQ(wait_modules_in(path), "");
        for (int n : slots)
            EXPECT_EQ(name_of(n), kept_name(n)) << n;
        EXPECT_EQ(e2e::read_file(log).find("Assertion failed"), std::string::npos);
    }

    // A description whose wide modules' spans hold modules: watched, the
    // modules in `swapped` (one in each span) swapped, every type changed.
    void run_spans(const char *host_name, const char *path, const std::vector<int> &swapped)
    {
        ASSERT_NO_FATAL_FAILURE(watch_description(host_name, path));
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(hot_swap(path, swapped, true));
        ASSERT_NO_FATAL_FAILURE(change_types(path));
        finish_run();
    }

    // Every module in `slots` out at once and in again: each comes back
    // with its name.  `in_spans`: each slot lies in a wide module's span,
    // which takes the room while the slot is empty.
    void hot_swap(const char *path, const std::vector<int> &slots, bool in_spans)
    {
        const auto description = nlohmann::json::parse(e2e::read_file(path));
        name_slots(slots);
        size_t from = e2e::read_file(log).size();
        for (int n : slots)
            ASSERT_TRUE(e2e::sim_ctl(ctl(), {"empty", "slot=" + std::to_string(n)})) << n;
        for (int n : slots)
            ASSERT_TRUE(logged_after(from, "Slot 1." + std::to_string(n) + " Module Out")) << n;
        // Room freed in each span: the wide module takes it with a virtual
        // slot, which keeps the module's stored configuration for its return.
        // Was: the wide module ran on without that part of its span.
        for (int n : slots)
            if (in_spans)
                EXPECT_TRUE(logged_after(from, "Slot 1." + std::to_string(n) + " Module In")) << n;
        from = e2e::read_file(log).size();
        for (const auto &s : description["slots"]) {
            const int n = s.value("slot", 0);
            if (std::find(slots.begin(), slots.end(), n) != slots.end()) {
                ASSERT_TRUE(e2e::sim_ctl(ctl(), {"fill", "slot=" + std::to_string(n),
                                                 "board_id=" + std::to_string(s.value("board_id", 0))}))
                    << n;
            }
        }
        // The read-only tree shows the module once it is republished: the
        // virtual slot that stood there shows its own name, not the module's.
        for (int n : slots) {
            SCOPED_TRACE(n);
            EXPECT_TRUE(logged_after(from, "Slot 1." + std::to_string(n) + " Module In"));
            EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return name_of(n) == kept_name(n); })) << name_of(n);
        }
        const std::string text = e2e::read_file(log);
        for (const char *fault : {"purging old config", "Different type plugged in", "Assertion failed"}) {
            const size_t at = text.find(fault);
            EXPECT_EQ(at, std::string::npos) << text.substr(at == std::string::npos ? 0 : at - std::min<size_t>(at, 300), 600);
        }
        // The modules came back under the virtual slots: each was seen.
        if (in_spans)
            EXPECT_NE(text.find("the virtual slot makes room", from), std::string::npos);
    }

    // Pulls slot n's module as soon as it is plugged in, before or while the
    // store replays its settings into it at the pass's end, puts it back and
    // checks its name.  The module is seen gone within a pass or two: a
    // poller held by writes to the absent module makes no passes, and the
    // wait follows the passes only.  The first exchange that meets the
    // absent module (the rest of its plug-in, its ports', its first polls,
    // its virtual slots' polls or the replay) fails, and no other: the
    // module is found gone there and the rest of its work waits for its
    // detection.  Was: every queued setting went to the absent module, 3 s
    // each, and no Module Out came for minutes; then each further exchange
    // of its plug-in and polls, and each virtual slot's poll before the
    // module's detection, waited out its own time-out.  A pull that came
    // after the replay ended is tried again.
    void pull_during_replay(int n, int board_id)
    {
        const std::string slot = "Slot 1." + std::to_string(n);
        const std::string gone = "1." + std::to_string(n) + ": the module no longer answers";
        bool landed = false;
        for (int attempt = 1; attempt <= 5 && !landed && !HasFailure(); attempt++) {
            SCOPED_TRACE("pull " + std::to_string(attempt));
            size_t from = e2e::read_file(log).size();
            ASSERT_TRUE(e2e::sim_ctl(ctl(), {"empty", "slot=" + std::to_string(n)}));
            ASSERT_TRUE(logged_after(from, slot + " Module Out"));
            from = e2e::read_file(log).size();
            ASSERT_TRUE(e2e::sim_ctl(ctl(), {"fill", "slot=" + std::to_string(n), "board_id=" + std::to_string(board_id)}));
            ASSERT_TRUE(logged_after(from, slot + " Module In"));
            ASSERT_TRUE(e2e::sim_ctl(ctl(), {"empty", "slot=" + std::to_string(n)}));
            std::string text;
            EXPECT_TRUE(e2e::within(
                e2e::POLL_SECONDS,
                [&] {
                    text = e2e::read_file(log).substr(from);
                    return text.find(slot + " Module Out") != std::string::npos;
                },
                [] { return std::to_string(e2e::passes()); }));
            landed = text.find(gone) != std::string::npos;
            EXPECT_LE(mixed_count_of(text, "): error:SendHandshake") + mixed_count_of(text, "timeout waiting for select"),
                      1)
                << text;
            from = e2e::read_file(log).size();
            ASSERT_TRUE(e2e::sim_ctl(ctl(), {"fill", "slot=" + std::to_string(n), "board_id=" + std::to_string(board_id)}));
            ASSERT_TRUE(logged_after(from, slot + " Module In"));
            EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return name_of(n) == kept_name(n); })) << name_of(n);
        }
        EXPECT_TRUE(landed) << "no pull came during a replay";
    }

    // Waits for `count` passes and gives the log written over them.
    std::string watch_passes(int64_t count)
    {
        int64_t first = -1;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return (first = e2e::passes()) >= 0; }));
        const size_t from = e2e::read_file(log).size();
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return e2e::passes() >= first + count; }));
        return e2e::read_file(log).substr(from);
    }

    // No line of `text` (MIXED_PASSES passes) comes back every pass, and no
    // module goes in or out in it.
    void expect_quiet(const std::string &text)
    {
        for (const auto &[line, count] : mixed_sbtd_lines(text))
            EXPECT_LT(count, MIXED_PASSES - 1) << "every pass: " << line;
        EXPECT_EQ(text.find("Module In"), std::string::npos) << text;
        EXPECT_EQ(text.find("Module Out"), std::string::npos) << text;
    }
};

// Wide modules too low for their span, a module whose EEPROM names a
// virtual slot only, and a module of its own inside the spans (slot 7).
constexpr const char *TOO_LOW_CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16},
  "management_slot": 16,
  "slots": [{"slot": 16, "board_id": 457, "revision": 1},
            {"slot": 14, "board_id": 684, "revision": 1, "model": {"name": "sbt_eeprom", "idc": 255},
             "eeprom": "ac 00 00 01 02"},
            {"slot": 13, "board_id": 74, "revision": 1},
            {"slot": 10, "board_id": 683, "revision": 1},
            {"slot": 7, "board_id": 74, "revision": 1},
            {"slot": 5, "board_id": 683, "revision": 1},
            {"slot": 2, "board_id": 626, "revision": 1},
            {"slot": 1, "board_id": 663, "revision": 1}]
})";

// A suite each, so that the runs go side by side.
class MixedAdvanced : public MixedChassis {};
class MixedSwitching : public MixedChassis {};
class MixedService : public MixedChassis {};
class MixedCrossConnect288 : public MixedChassis {};
class MixedCrossConnect144 : public MixedChassis {};
class MixedSpansOptical : public MixedChassis {};
class MixedSpansSwitching : public MixedChassis {};
class MixedSpansTooLow : public MixedChassis {};
class MixedQuickSwaps : public MixedChassis {};

TEST_F(MixedAdvanced, ConvertersExtendersRegeneratorsAndOpticalModules)
{
    run_description("mixed-adv", CHASSIS_DIR "/vx520_mixed_advanced.json");
}

TEST_F(MixedSwitching, SwitchesMultiplexersAndTheRamanAmplifier)
{
    run_description("mixed-sw", CHASSIS_DIR "/vx520_mixed_switching.json");
}

// Then every module but the plain ones re-seated at once: each comes back
// and reads its name meanwhile.  Was: a module whose plug-in was put off
// (not ready) kept its window on at 0x58, the next slot's exchange ran
// beside it, and five modules never came back; a re-seat that met the
// store still replaying into a service module or its remote unit held the
// poller for minutes; a fresh 10G module's answers were refused against a
// message its predecessor had left half sent.  MIXED_RESEATS=N repeats the
// re-seat N times.  Then the wide module pulled during its replay.
TEST_F(MixedService, RemoteManagedAndServiceModules)
{
    const char *path = CHASSIS_DIR "/vx520_mixed_service.json";
    ASSERT_NO_FATAL_FAILURE(watch_description("mixed-svc", path));
    if (IsSkipped())
        return;
    // An HD-SDI SFP in a remote-managed module's cage: its data is the
    // module's copy, no I2C reaches the SFP, so its quirk reads nothing and
    // says nothing each pass.
    {
        const size_t before = e2e::read_file(log).size();
        e2e::Outcome r = e2e::run(BUILD_DIR "/simhw/simchassis/simchassis-ctl",
                                  {"--control", ctl(), R"({"op": "empty", "slot": 3, "port": 1})"});
        if (r.status == 0)
            EXPECT_TRUE(logged_after(before, "Port 1.3.1 Removed"));
        const size_t filled = e2e::read_file(log).size();
        r = e2e::run(BUILD_DIR "/simhw/simchassis/simchassis-ctl",
                     {"--control", ctl(),
                      R"({"op": "fill", "slot": 3, "port": 1, "model": {"name": "sfp", "quirk": 3, "crc": 128}})"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(logged_after(filled, "Port 1.3.1 Inserted"));
        EXPECT_TRUE(wait_passes(3));
        const std::string seen = e2e::read_file(log).substr(filled);
        for (const char *missed : {"Could not read KVO", "Could not clear KVO", "Could not read FPGA"})
            EXPECT_EQ(seen.find(missed), std::string::npos) << missed;
        EXPECT_NE(seen.find("1.3.1: the module reaches no SFP device: CPLD version and CRC/EDH latch not read"), std::string::npos);
    }
    const char *times = getenv("MIXED_RESEATS");
    const int reseats = times ? std::max(1, atoi(times)) : 1;
    const size_t from = e2e::read_file(log).size();
    for (int i = 0; i < reseats && !HasFailure(); i++) {
        SCOPED_TRACE("re-seat " + std::to_string(i + 1));
        ASSERT_NO_FATAL_FAILURE(hot_swap(path, {2, 3, 4, 5, 6, 7, 13}, false));
        EXPECT_EQ(wait_modules_in(path), "");
    }
    ASSERT_NO_FATAL_FAILURE(pull_during_replay(13, 626));
    const std::string text = e2e::read_file(log);
    EXPECT_EQ(text.find("devices at once", from), std::string::npos);
    finish_run();
}

// Every module but the management module swapped for a fresh one of its
// board with no gap sbtd can see, those whose boards keep no configured
// mark (the FRM in slot 7, the plain advanced module in slot 9, the
// two-SFP module in slot 8) among them: every setting reads back from the
// module again.  Was: sbtd never
// saw the FRM or the advanced module change and wrote nothing again, so
// admin read the settings and oper the fresh modules' defaults; the 375's
// replayed advertisement turned flow control's pause bit off.
TEST_F(MixedQuickSwaps, ModulesWithoutAMarkGetTheirSettingsBack)
{
    const char *path = CHASSIS_DIR "/vx520_mixed_service.json";
    if (!prepare_run("mixed-swap"))
        return;
    rpc_init("e2e-mixed");
    rpc_started = true;
    start_script(path);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    ASSERT_EQ(wait_modules_in(path), "");
    struct Setting {
        const char *object, *at, *value;
    };
    const Setting settings[] = {
        {"tqsTorvPortLoopback", "1.7.1", "3"},    {"tqsTorvPortLIN", "1.7.1", "3"},
        {"tqsTorvPortEnableAdmin", "1.9.1", "2"}, {"tqsTorvPortEnableAdmin", "1.9.2", "2"},
        {"tqsTorvPortLIN", "1.9.1", "3"},         {"tqsTorvPortLIN", "1.9.2", "3"},
        {"tqsTorvPortLoopback", "1.8.1", "3"},
    };
    auto reads = [](const Setting &s, const char *selector) {
        return e2e::run(CALLCMD_PATH, {"-o", s.object, "-i", s.at, "-r", selector}).out;
    };
    for (const Setting &s : settings) {
        SCOPED_TRACE(std::string(s.object) + " " + s.at);
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            return e2e::run(CALLCMD_PATH, {"-o", s.object, "-i", s.at, "-v", s.value}).out == "Ok\n";
        }));
    }
    const auto all_read = [&](const char *selector) {
        return std::all_of(std::begin(settings), std::end(settings), [&](const Setting &s) {
            return reads(s, selector) == std::string("Got <") + s.value + ">\n";
        });
    };
    ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return all_read("oper"); }));
    // The 375's configuration block: byte 87 is its copper port's
    // advertisement, whose pause bit flow control sets.
    for (const Setting &s : {Setting{"tqsTorvPortFlowControl", "1.3.4", "3"},
                             Setting{"tqsTorvPortPreambleLen", "1.3.1", "2"}})
        ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            return e2e::run(CALLCMD_PATH, {"-o", s.object, "-i", s.at, "-v", s.value}).out == "Ok\n";
        })) << s.object;
    auto advertised = [&] {
        const std::string out =
            e2e::run(BUILD_DIR "/simhw/simchassis/simchassis-ctl",
                     {"--control", ctl(), "read", "device=slot 3/config", "offset=87", "len=1"})
                .out;
        const std::string key = "\"bytes\":\"";
        const size_t at = out.find(key);
        return at == std::string::npos ? std::string() : out.substr(at + key.size(), 2);
    };
    std::string block_87;
    ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return (block_87 = advertised()) == "EF"; })) << block_87;

    const size_t from = e2e::read_file(log).size();
    const auto description = nlohmann::json::parse(e2e::read_file(path));
    for (const auto &d : description["slots"]) {
        const int n = d.value("slot", 0);
        if (n == description.value("management_slot", 0))
            continue;
        nlohmann::json swap = d;
        swap["op"] = "swap";
        ASSERT_TRUE(e2e::sim_ctl(ctl(), {swap.dump()})) << n;
    }
    EXPECT_TRUE(wait_passes(3));
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return all_read("oper"); }));
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return (block_87 = advertised()) == "EF"; })) << block_87;
    for (const Setting &s : settings) {
        SCOPED_TRACE(std::string(s.object) + " " + s.at);
        EXPECT_EQ(reads(s, "oper"), std::string("Got <") + s.value + ">\n");
        EXPECT_EQ(reads(s, "admin"), std::string("Got <") + s.value + ">\n");
    }
    const std::string text = e2e::read_file(log).substr(from);
    for (const char *slot : {"Slot 1.7 Module", "Slot 1.8 Module", "Slot 1.9 Module"})
        EXPECT_EQ(text.find(slot), std::string::npos) << slot;
    finish_run();
}

TEST_F(MixedCrossConnect288, TheLargeChassisWithEightKindsOfCarrierCard)
{
    run_description("mixed-460", CHASSIS_DIR "/hd_lqd_460_mixed.json");
}

TEST_F(MixedCrossConnect144, TheMidChassisWithItsTelecomAndQsfpCards)
{
    run_description("mixed-447", CHASSIS_DIR "/hd_lqd_447_mixed.json");
}

// Every wide module with a module of its own in its span: each comes in
// without the virtual slots it cannot place.  Was: the attenuators never
// plugged in, tried again every pass and placed a virtual slot over a
// neighbour, whose configuration was purged.
TEST_F(MixedSpansOptical, AttenuatorsAmplifiersAndMultiplexersBesideModulesOfTheirOwn)
{
    run_spans("spans-opt", CHASSIS_DIR "/vx520_spans_optical.json", {13, 7, 4, 2});
}

TEST_F(MixedSpansSwitching, ServiceSwitchMultiplexerAndRamanModulesBesideModulesOfTheirOwn)
{
    run_spans("spans-sw", CHASSIS_DIR "/vx520_spans_switching.json", {11, 8, 5, 2});
}

// Was: a 683 in slot 10 or 5 placed its virtual slots one by one, found no
// slot 0 and took them back every pass (Module In and Out traps each pass,
// the module in its span purged); a 626 in slot 2, a 663 or 681 in slot 1
// said they did not fit every pass; a board whose EEPROM says 684 (a
// virtual slot's id) stuck as that virtual slot after it was removed.
TEST_F(MixedSpansTooLow, ModulesThatCannotFitStayOutAndSayItOnce)
{
    if (!prepare_run("spans-low"))
        return;
    rpc_init("e2e-mixed");
    rpc_started = true;
    start_script(write_chassis("too_low.json", TOO_LOW_CHASSIS));
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    for (int n : {16, 13, 7})
        ASSERT_TRUE(logged_after(0, "Slot 1." + std::to_string(n) + " Module In")) << n;
    name_slots({7, 13});
    const std::string low_lines[] = {
        "voa_add_sibling(1.10): no slot 0 for board 684", "voa_add_sibling(1.5): no slot -5 for board 684",
        "nkr_slot_plugin(1.2): no room for the module's twins below slot 2", "1.1: I can't fit 2 slots to my left!",
        "1.14: board id 684 names a virtual slot only: an unknown board"};
    for (const std::string &line : low_lines)
        EXPECT_TRUE(logged_after(0, line)) << line;
    EXPECT_TRUE(wait_passes(2));
    // Said when the module is found (the discovery pass's tree is rebuilt,
    // so once more at start-up), then never again while it lasts.
    std::map<std::string, int> said;
    std::string text = e2e::read_file(log);
    for (const std::string &line : low_lines) {
        said[line] = mixed_count_of(text, line);
        EXPECT_LE(said[line], 2) << line;
    }

    // A window of passes: nothing goes in or out, nothing said every pass.
    ASSERT_NO_FATAL_FAILURE(expect_quiet(watch_passes(MIXED_PASSES)));
    text = e2e::read_file(log);
    for (const std::string &line : low_lines)
        EXPECT_EQ(mixed_count_of(text, line), said[line]) << line;
    // No virtual slot of the modules that stay out ever came up.
    for (int n : {3, 4, 6, 8, 9, 11, 12})
        EXPECT_EQ(text.find("Slot 1." + std::to_string(n) + " Module In"), std::string::npos) << n;
    for (const char *fault : {"VX520RGN5V", "purging old config", "Different type plugged in", "Assertion failed",
                              "will write config to linecard"})
        EXPECT_EQ(text.find(fault), std::string::npos) << fault;

    // At run time: a 681 in slot 1 stays out too, said once; a 684 board
    // comes and goes, and so does the one of the start.
    size_t from = text.size();
    ASSERT_TRUE(e2e::sim_ctl(ctl(), {"empty", "slot=1"}));
    ASSERT_TRUE(e2e::sim_ctl(ctl(), {"fill", "slot=1", "board_id=681"}));
    // One line: the control channel reads a request a line.
    const std::string fill_684 = R"({"op": "fill", "slot": 12, "board_id": 684, "revision": 1, )"
                                 R"("model": {"name": "sbt_eeprom", "idc": 255}, "eeprom": "ac 00 00 01 02"})";
    ASSERT_TRUE(e2e::sim_ctl(ctl(), {fill_684}));
    EXPECT_TRUE(logged_after(from, "voa_add_sibling(1.1): no slot 0 for board 682"));
    EXPECT_TRUE(logged_after(from, "1.12: board id 684 names a virtual slot only: an unknown board"));
    // The 681's EEPROM turned 683 under it: too low as well, said once.
    std::string id = eeprom_id(1);
    ASSERT_EQ(id.size(), 14u);
    ASSERT_TRUE(write_eeprom_id(1, "AB" + id.substr(2)));
    EXPECT_TRUE(logged_after(from, "voa_add_sibling(1.1): no slot -9 for board 684"));
    EXPECT_TRUE(wait_passes(2));
    ASSERT_NO_FATAL_FAILURE(expect_quiet(watch_passes(MIXED_PASSES)));
    for (int n : {12, 14})
        ASSERT_TRUE(e2e::sim_ctl(ctl(), {"empty", "slot=" + std::to_string(n)})) << n;
    EXPECT_TRUE(wait_passes(2));
    const std::string window = watch_passes(MIXED_PASSES);
    ASSERT_NO_FATAL_FAILURE(expect_quiet(window));
    // The removed boards are polled no more.
    for (const char *slot : {"1.12", "1.14"})
        EXPECT_EQ(window.find(slot), std::string::npos) << slot << "\n" << window;
    text = e2e::read_file(log);
    EXPECT_EQ(mixed_count_of(text.substr(from), "voa_add_sibling(1.1): no slot 0 for board 682"), 1);
    EXPECT_EQ(mixed_count_of(text.substr(from), "voa_add_sibling(1.1): no slot -9 for board 684"), 1);
    for (const char *fault : {"VX520RGN5V", "purging old config", "Different type plugged in", "Assertion failed",
                              "will write config to linecard"})
        EXPECT_EQ(text.find(fault), std::string::npos) << fault;
    for (int n : {7, 13})
        EXPECT_EQ(name_of(n), kept_name(n)) << n;
    finish_run();
}

}  // namespace
