// What the end-to-end runs share: files, bounded waits, child programs and a
// bridge address of the run's own.
#pragma once

#include "libtoolrpc/toolrpc.h"
#include "child_process.h"
#include "libhearth/byteorder.h"
#include "libwirecall/client.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// The runs' programs keep their bus locks in an IPC namespace of the test
// program's own, which ends with it: nothing is left on the host.  Runs
// need root anyway (simchassis does the same).
inline const bool own_ipc_namespace = geteuid() != 0 || unshare(CLONE_NEWIPC) == 0;

struct Outcome {
    int status;
    std::string out, err;
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A wait fails once what it follows stood still this long: simchassis,
// then sbtd's discovery and first pass ...
constexpr int START_SECONDS = 600;
// ... or a poller pass, a plug-in, a load or a republished table.
constexpr int POLL_SECONDS = 300;
// A wait for what the poller brings (a line, a state, a setting shown)
// fails once this many passes completed without it, however busy the
// machine: the poller brings it within a few.
constexpr long PASSES_WITHOUT = 10;
// Whatever moves, a wait ends after this: slow work goes on (seen: a pass
// of 172 s, a load at 58 % after 900 s on a busy machine), work that moves
// without ever reaching the condition fails within the suite's time-out.
constexpr int WAIT_BOUND_SECONDS = 1800;
// How often a wait asks whether what it follows moved.
constexpr auto PROGRESS_EVERY = std::chrono::seconds(5);

// What else moves while the run works (its log's size), as text; none
// without a run.  Set by the run's fixture.
inline std::function<std::string()> &run_progress()
{
    static std::function<std::string()> progress;
    return progress;
}

// The passes sbtd at XMLRPC_HOST completed: the count of its "Poll entire
// system" timing record (system.getPollStats: a name, then 80 bytes with
// the count at 32).  -1 while it does not answer.
inline long long passes()
{
    constexpr size_t COUNT_AT = 32, RECORD_SIZE = 80;
    const char *host = getenv("XMLRPC_HOST");
    if (!host)
        return -1;
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *r = xmlrpc_client_call(&env, host, "system.getPollStats", "()");
    long long count = -1;
    const int n = r && !env.fault_occurred ? xmlrpc_array_size(&env, r) : 0;
    for (int i = 0; i < n && !env.fault_occurred; i++) {
        const char *name = nullptr;
        const unsigned char *bytes = nullptr;
        size_t len = 0;
        xmlrpc_parse_value(&env, xmlrpc_array_get_item(&env, r, i), "(s6)", &name, &bytes, &len);
        if (!env.fault_occurred && name && std::string(name) == "Poll entire system" && len == RECORD_SIZE)
            count = static_cast<long long>(get_be64(bytes + COUNT_AT));
    }
    if (r)
        xmlrpc_DECREF(r);
    xmlrpc_env_clean(&env);
    return count;
}

// Polls a condition until it holds: first after 50 ms, then less often, at
// most every 500 ms.  A check often starts a client program, and a busy
// poll of them would take the machine from the daemons the condition waits
// for.  The wait follows `moves` (what the awaited work shows: a load's
// row, the model's transfers) and fails once it stood still `still`
// seconds; without `moves` it follows sbtd's passes and the run's log, and
// fails once they stood still that long or PASSES_WITHOUT passes completed
// without the condition.  At most WAIT_BOUND_SECONDS in all: a busy machine
// slows the work without failing the wait.  No bound is ever waited out on
// success.
template <typename F>
bool within_following(int still, F holds, const std::function<std::string()> &moves)
{
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    // The first reading, at the first miss, is where the passes count from.
    auto moved = start, asked = start - PROGRESS_EVERY;
    std::string last;
    long long first_pass = -1, counted = 0;
    auto pause = std::chrono::milliseconds(50);
    while (!holds()) {
        const auto now = clock::now();
        if (now - asked >= PROGRESS_EVERY) {
            asked = now;
            std::string seen;
            if (moves) {
                seen = moves();
            } else {
                const long long pass = passes();
                if (pass >= 0 && (first_pass < 0 || pass < first_pass + counted))
                    first_pass = pass;  // sbtd answers, or its count started again
                counted = pass >= 0 ? pass - first_pass : counted;
                seen = std::to_string(pass) + "|" + (run_progress() ? run_progress()() : std::string());
            }
            if (seen != last) {
                last = std::move(seen);
                moved = now;
            }
        }
        if (now - moved > std::chrono::seconds(still) || counted >= PASSES_WITHOUT ||
            now - start > std::chrono::seconds(WAIT_BOUND_SECONDS))
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(500));
    }
    return true;
}

template <typename F, typename M>
bool within(int still, F holds, M moves)
{
    return within_following(still, holds, std::function<std::string()>(moves));
}

template <typename F>
bool within(int still, F holds)
{
    return within_following(still, holds, nullptr);
}

// Sets until the setting shows: one made while an element is still being
// plugged in is stored for its location and then yields to what a module
// that keeps its configuration reports.  Sets again at most every 2 s.
// The wait follows `moves` as within's does (none: the passes).
template <typename Set, typename F>
bool set_until(int seconds, Set set, F holds, const std::function<std::string()> &moves = nullptr)
{
    std::chrono::steady_clock::time_point last{};
    return within_following(
        seconds,
        [&] {
            if (holds())
                return true;
            auto now = std::chrono::steady_clock::now();
            if (now - last >= std::chrono::seconds(2)) {
                set();
                last = now;
            }
            return false;
        },
        moves);
}

inline Outcome run(const char *program, const std::vector<std::string> &args)
{
    child_process c(args, program, "");
    int status = c.finish();
    return {status, c.out_text, c.err_text};
}

// A setting a client makes through callcmd, whose value oper then shows.
struct Taken {
    const char *object, *at, *value;
};

// Sets each through `callcmd` at once, then expects each to read back as
// oper within the poll bound.
inline void expect_taken(const char *callcmd, std::initializer_list<Taken> taken)
{
    Outcome r;
    for (const Taken &t : taken) {
        SCOPED_TRACE(std::string(t.object) + " at " + t.at);
        r = run(callcmd, {"-o", t.object, "-i", t.at, "-v", t.value});
        EXPECT_EQ(r.out, "Ok\n") << r.err;
    }
    for (const Taken &t : taken) {
        SCOPED_TRACE(std::string(t.object) + " at " + t.at);
        const std::string want = std::string("Got <") + t.value + ">\n";
        EXPECT_TRUE(within(POLL_SECONDS, [&] {
            return (r = run(callcmd, {"-o", t.object, "-i", t.at, "-r", "oper"})).out == want;
        })) << r.out << r.err;
    }
}

// 127.1.x.y from the process id, apart from the other tests' 127.0.x.y.
inline std::string own_bridge_address()
{
    const int pid = static_cast<int>(getpid());
    return "127.1." + std::to_string(1 + pid / 250 % 250) + "." + std::to_string(2 + pid % 250);
}

// simchassis serving `description` on `address`, apart from the run script
// (whose chassis ends with its sbtd), its output in `log`: once its control
// socket `ctl` answers, or once it ended.
inline std::unique_ptr<child_process> start_simchassis(const std::string &address, const std::string &ctl,
                                                       const std::string &description, const std::string &log)
{
    auto sim = std::make_unique<child_process>(
        std::vector<std::string>{"-c", "exec \"$0\" --listen \"$1\" --control \"$2\" \"$3\" >>\"$4\" 2>&1",
                                 BUILD_DIR "/simhw/simchassis/simchassis", address, ctl, description, log},
        "/bin/sh", "");
    within(START_SECONDS, [&] {
        return sim->ended() || run(BUILD_DIR "/simhw/simchassis/simchassis-ctl", {"--control", ctl, "status"}).status == 0;
    });
    return sim;
}

// system.Map at COMMIT as the calling process; [answer, text].
inline std::pair<int, std::string> system_map(const char *type, const char *first, const char *second)
{
    constexpr int SET_OP_COMMIT = 3;
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *r =
        xmlrpc_client_call(&env, HOST, "system.Map", "(sssii)", type, first, second, 0, SET_OP_COMMIT);
    std::pair<int, std::string> out{-999, env.fault_occurred ? env.fault_string : ""};
    const char *text = "";
    if (r) {
        xmlrpc_parse_value(&env, r, "(is)", &out.first, &text);
        out.second = text;
        xmlrpc_DECREF(r);
    }
    xmlrpc_env_clean(&env);
    return out;
}

// Every event message sbtd at `host` holds after `cookie`, configuration
// changes and audit lines included.
inline std::vector<std::string> events_after(const char *host, double cookie)
{
    constexpr int CONFIG_AND_AUDIT = 1 | 2;  // getEvents flags
    std::vector<std::string> messages;
    for (;;) {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_value *r =
            xmlrpc_client_call(&env, host, "system.getEvents", "(diiii)", cookie, 7, 500, CONFIG_AND_AUDIT, 0);
        EXPECT_FALSE(env.fault_occurred) << env.fault_string;
        int n = r ? xmlrpc_array_size(&env, r) : 0;
        for (int i = 0; i < n; i++) {
            event_record ev;
            decode_event(&env, &ev, xmlrpc_array_get_item(&env, r, i));
            messages.push_back(ev.message);
            cookie = std::max(cookie, ev.cookie);
        }
        if (r)
            xmlrpc_DECREF(r);
        xmlrpc_env_clean(&env);
        if (n == 0)
            return messages;
    }
}

// A program started in `dir` in the background, its output added to `to`.
inline std::unique_ptr<child_process> background(const std::string &dir, const std::string &to,
                                                 std::vector<std::string> words)
{
    words.insert(words.begin(), {"-c", "cd \"$1\" && shift && exec \"$@\" >>\"$OUT\" 2>&1", "run", dir});
    setenv("OUT", to.c_str(), 1);
    auto c = std::make_unique<child_process>(words, "/bin/sh", "");
    unsetenv("OUT");
    return c;
}

// A request of simchassis-ctl on the run's control socket: whether it
// answered ok.
inline bool sim_ctl(const std::string &ctl, const std::vector<std::string> &request)
{
    std::vector<std::string> args{"--control", ctl};
    args.insert(args.end(), request.begin(), request.end());
    return run(BUILD_DIR "/simhw/simchassis/simchassis-ctl", args).out.find("\"ok\":true") != std::string::npos;
}

// The size of a run's log, as text.
inline std::string log_size(const std::string &log)
{
    struct stat st = {};
    return std::to_string(stat(log.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1);
}

// The model's work: the bus transfers the chassis served, as its control
// socket `ctl` tells them, and the size of the run's log.  What a run's
// start follows, before sbtd answers.
inline std::string chassis_progress(const std::string &ctl, const std::string &log)
{
    const Outcome r = run(BUILD_DIR "/simhw/simchassis/simchassis-ctl", {"--control", ctl, "status"});
    const auto status = nlohmann::json::parse(r.out, nullptr, false);
    const bool told = status.is_object() && status.contains("transfers");
    return (told ? status["transfers"].dump() : "-") + " " + log_size(log);
}

// `len` bytes of cross-point chip `chip` (0 first) of the chassis from
// `offset`, as simchassis-ctl prints them ("FF 31 32 33"); its whole answer
// when it gave none.
inline std::string chip_bytes(const std::string &ctl, int chip, int offset, int len)
{
    const std::string out = run(BUILD_DIR "/simhw/simchassis/simchassis-ctl",
                                {"--control", ctl, "read", "device=xp" + std::to_string(chip),
                                 "offset=" + std::to_string(offset), "len=" + std::to_string(len)})
                                .out;
    const std::string key = "\"bytes\":\"";
    const size_t at = out.find(key);
    return at == std::string::npos ? out : out.substr(at + key.size(), 3 * static_cast<size_t>(len) - 1);
}

// A run of the simulated system (the run script) on one chassis description
// in a temporary directory, with an RPC host and a bridge address of its own.
// Without root the test is skipped: simchassis needs an IPC namespace.
class ChassisRun : public testing::Test {
protected:
    testsupport::in_temp_dir tmp;
    std::string run_dir, log;
    std::unique_ptr<child_process> script;

    // The directories and this run's RPC host (unix://sbtnix-<pid>-<name>);
    // false when the test is skipped.
    bool prepare_run(const char *host_name)
    {
        if (geteuid() != 0) {
            [] { GTEST_SKIP() << "simchassis needs root for an IPC namespace of its own"; }();
            return false;
        }
        run_dir = tmp.dir + "/run";
        log = tmp.dir + "/run.log";
        run_progress() = [at = log] { return log_size(at); };
        const std::string host = "unix://sbtnix-" + std::to_string(getpid()) + "-" + host_name;
        setenv("XMLRPC_HOST", host.c_str(), 1);
        // sbtd's last pass on a busy machine can outlast the script's 30 s
        // grace, and a killed sbtd fails the run's clean end.
        setenv("RUN_SIM_STOP_WAIT_TENTHS", "3000", 1);
        return true;
    }

    // A chassis description written into the temporary directory: its path.
    std::string write_chassis(const char *file_name, const char *json)
    {
        const std::string path = tmp.dir + "/" + file_name;
        std::ofstream(path) << json;
        return path;
    }

    void start_script(const std::string &chassis_path)
    {
        script = std::make_unique<child_process>(
            std::vector<std::string>{"-c", "exec \"$0\" \"$@\" >" + log + " 2>&1", RUN_SCRIPT, "--dir", run_dir,
                                     "--listen", own_bridge_address(), "--build", BUILD_DIR, "--chassis",
                                     chassis_path},
            "/bin/sh", "");
    }

    // Waits (bounded) for the run to come up, then works in its directory.
    // A run that ends before it is up (its bridge address taken, say) fails
    // at once.
    void enter_run(int seconds)
    {
        within(
            seconds, [&] { return exists(run_dir + "/running") || script->ended(); },
            [&] { return chassis_progress(run_dir + "/simchassis.ctl", log); });
        ASSERT_FALSE(script->ended()) << read_file(log);
        ASSERT_TRUE(exists(run_dir + "/running")) << read_file(log);
        ASSERT_EQ(chdir(run_dir.c_str()), 0);
    }

    // Waits (bounded) until every slot the description holds is in: a
    // module can come in, go out while it restarts and come in again after
    // the first pass that marks the run up.  The slots still out, one line
    // each.
    std::string wait_modules_in(const std::string &chassis_path)
    {
        const auto description = nlohmann::json::parse(read_file(chassis_path), nullptr, false);
        std::vector<std::string> slots;
        if (description.is_object())
            for (const auto &s : description.value("slots", nlohmann::json::array()))
                slots.push_back("Slot 1." + std::to_string(s.value("slot", 0)) + " Module ");
        std::string missing;
        within(POLL_SECONDS, [&] {
            const std::string text = read_file(log);
            missing.clear();
            for (const std::string &slot : slots) {
                const size_t in = text.rfind(slot + "In"), out = text.rfind(slot + "Out");
                if (in == std::string::npos || (out != std::string::npos && out > in))
                    missing += slot + "In\n";
            }
            return missing.empty();
        });
        return missing;
    }

    // Stops the run from outside its directory: it must end cleanly, its
    // log free of sanitizer reports.
    void finish_run()
    {
        ASSERT_EQ(chdir(tmp.dir.c_str()), 0);
        kill(script->pid, SIGINT);
        EXPECT_EQ(script->finish(), 0);
        const std::string out = read_file(log);
        EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
        EXPECT_EQ(out.find("runtime error"), std::string::npos);
    }

    void stop_script()
    {
        if (script && script->pid > 0 && kill(script->pid, SIGINT) == 0)
            script->finish();
        script.reset();
    }

    void TearDown() override
    {
        stop_script();
        unsetenv("XMLRPC_HOST");
        unsetenv("RUN_SIM_STOP_WAIT_TENTHS");
        run_progress() = nullptr;
    }
};

// A run whose simchassis and sbtd are started here, not by the run script
// (which ends the chassis with its sbtd): sbtd can be stopped and started
// again on the same chassis.
class RestartableRun : public ChassisRun {
protected:
    std::unique_ptr<child_process> sim, sbtd;
    std::string address;

    void TearDown() override
    {
        stop(sbtd);
        stop(sim);
        ChassisRun::TearDown();
    }

    static void stop(std::unique_ptr<child_process> &c)
    {
        if (c && c->pid > 0 && kill(c->pid, SIGINT) == 0)
            within(POLL_SECONDS, [&] { return c->ended(); });
        c.reset();
    }

    void start_chassis(const char *description)
    {
        address = own_bridge_address();
        ASSERT_EQ(mkdir(run_dir.c_str(), 0755), 0);
        const std::string ctl = run_dir + "/simchassis.ctl";
        sim = start_simchassis(address, ctl, description, tmp.dir + "/simchassis.log");
        ASSERT_FALSE(sim->ended()) << read_file(tmp.dir + "/simchassis.log");
    }

    // sbtd on the chassis, until it marks itself running: the marker names
    // it (a killed one leaves its own behind).
    void start_sbtd()
    {
        setenv("IBRIDGE_HOST", address.c_str(), 1);
        sbtd = background(run_dir, log, {BUILD_DIR "/sbtd/xmlsrv/sbtd"});
        unsetenv("IBRIDGE_HOST");
        const std::string marker = std::to_string(sbtd->pid) + "\n";
        auto marked = [&] { return read_file(run_dir + "/running") == marker; };
        within(START_SECONDS, [&] { return marked() || sbtd->ended(); });
        ASSERT_FALSE(sbtd->ended()) << read_file(log);
        ASSERT_TRUE(marked()) << read_file(log);
    }
};

}  // namespace e2e
