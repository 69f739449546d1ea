// Chassis as a real one holds its modules: many families side by side on
// one backplane.  sbtd runs many passes over each; every module plugs in,
// no configuration is purged, simchassis never sees two devices answer one
// address, and no line of sbtd's log comes back every pass (a read that
// fails again and again, or a lasting condition logged over and over).
// As root, in a run folder, bridge address and socket name of this test's own.
#include "e2e_kit.h"
#include "libhearth/byteorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// Passes watched once every module is in: enough for a failure that comes
// back every pass to stand out from one that happened once.
constexpr int MIXED_PASSES = 8;

// sbtd's pass counter: the count of the "Poll entire system" timer, -1 when
// sbtd does not answer.
int64_t mixed_passes()
{
    constexpr size_t STAT_COUNT_AT = 32, STAT_SIZE = 80;
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    int64_t count = -1;
    xmlrpc_value *list = xmlrpc_client_call(&env, HOST, "system.getPollStats", "()");
    const int n = list ? xmlrpc_array_size(&env, list) : 0;
    for (int i = 0; i < n && !env.fault_occurred; i++) {
        const char *name = nullptr;
        const unsigned char *bytes = nullptr;
        size_t len = 0;
        xmlrpc_parse_value(&env, xmlrpc_array_get_item(&env, list, i), "(s6)", &name, &bytes, &len);
        if (!env.fault_occurred && len == STAT_SIZE && std::string(name) == "Poll entire system")
            count = static_cast<int64_t>(get_be64(bytes + STAT_COUNT_AT));
    }
    if (list)
        xmlrpc_DECREF(list);
    xmlrpc_env_clean(&env);
    return count;
}

// sbtd's lines of a stretch of the run's log without their time stamps (and
// the alternating end some repeated lines carry), each with its count.
std::map<std::string, int> mixed_sbtd_lines(const std::string &text)
{
    static const std::regex stamp("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} ");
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
        line = std::regex_replace(line, stamp, "");
        while (!line.empty() && (line.back() == ' ' || line.back() == '.'))
            line.pop_back();
        lines[line]++;
    }
    return lines;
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
    // MIXED_PASSES passes are watched.
    void run_description(const char *host_name, const char *path)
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
        int64_t first = mixed_passes();
        ASSERT_GE(first, 0);
        const int64_t in = first;
        ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            first = mixed_passes();
            return first >= in + 2;
        })) << first;

        // The watched stretch: from a pass boundary seen by the counter to
        // MIXED_PASSES passes later.
        const size_t from = e2e::read_file(log).size();
        int64_t last = first;
        ASSERT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            last = mixed_passes();
            return last >= first + MIXED_PASSES;
        })) << last;
        const std::string text = e2e::read_file(log);
        // A line in (nearly) every watched pass comes back every pass.
        const int every = static_cast<int>(last - first) - 1;
        for (const auto &[line, count] : mixed_sbtd_lines(text.substr(from)))
            EXPECT_LT(count, every) << "every pass: " << line;

        for (const char *fault :
             {"devices at once", "purging old config", "Different type plugged in", "Assertion failed"})
            EXPECT_EQ(text.find(fault), std::string::npos) << fault;
        // Start-up plugs every module in twice; once all are in, none goes.
        EXPECT_EQ(text.find("Module Out", from), std::string::npos);
        finish_run();
    }
};

// A suite each, so that the runs go side by side.
class MixedAdvanced : public MixedChassis {};
class MixedSwitching : public MixedChassis {};
class MixedService : public MixedChassis {};
class MixedCrossConnect288 : public MixedChassis {};
class MixedCrossConnect144 : public MixedChassis {};

TEST_F(MixedAdvanced, ConvertersExtendersRegeneratorsAndOpticalModules)
{
    run_description("mixed-adv", CHASSIS_DIR "/vx520_mixed_advanced.json");
}

TEST_F(MixedSwitching, SwitchesMultiplexersAndTheRamanAmplifier)
{
    run_description("mixed-sw", CHASSIS_DIR "/vx520_mixed_switching.json");
}

TEST_F(MixedService, RemoteManagedAndServiceModules)
{
    run_description("mixed-svc", CHASSIS_DIR "/vx520_mixed_service.json");
}

TEST_F(MixedCrossConnect288, TheLargeChassisWithEightKindsOfCarrierCard)
{
    run_description("mixed-460", CHASSIS_DIR "/hd_lqd_460_mixed.json");
}

TEST_F(MixedCrossConnect144, TheMidChassisWithItsTelecomAndQsfpCards)
{
    run_description("mixed-447", CHASSIS_DIR "/hd_lqd_447_mixed.json");
}

}  // namespace
