// bridgewd as a process on the simulated switch, with the fake sbtd in its
// network namespace (abstract socket names are per namespace): switched on
// by a change event, and beside a kernel bridge in a second namespace.
#include "sim_netns.h"

#include "child_process.h"
#include "fake_sbtd.h"
#include "libtagtree/location.h"
#include "simhw/simswitch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

namespace {

constexpr uint32_t TAG_LMP = 79;
constexpr uint32_t TAG_DUMP = 770;

// bridgewd and the fake sbtd, in a folder of their own, inside the namespace.
struct daemon_under_test {
    std::string dir;
    fakesbtd::Fake fake;
    std::unique_ptr<child_process> daemon;

    explicit daemon_under_test(int lmp)
    {
        char tmpl[] = "/tmp/bridgewd-ns-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        if (chdir(dir.c_str()) != 0)
            dir = ".";
        setenv("XMLRPC_HOST", fake.address().c_str(), 1);
        setenv(SIMSW_ENV, "sw0 p1 p2 p3 p4", 1);
        fake.write_running(dir);
        fake.put(system_location.text, TAG_LMP, fakesbtd::Value::integer(lmp));
        daemon = std::make_unique<child_process>(std::vector<std::string>{}, BRIDGEWD_PATH, "");
    }
    ~daemon_under_test()
    {
        daemon.reset();
        std::filesystem::remove_all(dir);
    }
    std::vector<std::string> network_writes()
    {
        std::vector<std::string> out;
        for (const auto &r : fake.requests())
            if (r.method == "system.setInteger" && r.args.rfind("779,", 0) == 0)
                out.push_back(r.args);
        return out;
    }
    // Waits up to `ms` for the n-th write of the network state.
    bool wait_writes(size_t n, int ms)
    {
        for (int left = ms; left > 0 && network_writes().size() < n; left -= 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return network_writes().size() >= n;
    }
    std::vector<std::string> log_lines()
    {
        std::vector<std::string> out;
        for (const auto &ev : fake.events())
            out.push_back(ev.message);
        return out;
    }
    int count_lines(const std::string &text)
    {
        int n = 0;
        for (const auto &line : log_lines())
            n += line.find(text) != std::string::npos;
        return n;
    }
    // Asks for a dump and waits for its last line.
    bool dump()
    {
        int before = count_lines("packet rx count:");
        fake.queue_change_event(TAG_DUMP, "3");
        for (int i = 0; i < 150 && count_lines("packet rx count:") < before + 4; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return count_lines("packet rx count:") >= before + 4;
    }
};

std::string ip_out(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testtool::capture(argv);
}

const std::vector<std::string> SWITCH_WITH_SILENT_SFP_PEERS = {
    "link add eth0 type veth peer name sw0",
    "link add p1 type veth peer name q1",
    "link add p2 type veth peer name q2",
    "link add p3 type veth peer name q3",
    "link add p4 type veth peer name q4",
    "link set sw0 up",
    "link set eth0 up",
    "link set p1 up",
    "link set p2 up",
    "link set p3 up",
    "link set p4 up",
    "link set q1 up",
    "link set q4 up",
};

}  // namespace

TEST(BridgewdNamespace, SwitchedOnTheNetworkGoesDownUntilALinkedPortForwards)
{
    SIMNS_RUN(SWITCH_WITH_SILENT_SFP_PEERS, [] {
        daemon_under_test d(2);
        NS_CHECK(d.wait_writes(1, 5000), "no first write");
        NS_CHECK(d.network_writes()[0] == "779,3,3", "off: up");
        d.fake.queue_change_event(TAG_LMP, "3");
        auto on = std::chrono::steady_clock::now();
        NS_CHECK(d.wait_writes(2, 3000), "no write after switching on");
        NS_CHECK(d.network_writes()[1] == "779,2,3", "on: down first");
        NS_CHECK(d.wait_writes(3, 10000), "never up again");
        NS_CHECK(d.network_writes()[2] == "779,3,3", "up once a port forwards");
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - on);
        NS_CHECK(took.count() >= 2000, "up before the silent port could turn edge");
        NS_CHECK(d.dump(), "no dump");
        NS_CHECK(d.count_lines("stp is enabled!") >= 1, "dump header");
        NS_CHECK(d.count_lines("role: Designated") == 2, "the SFP ports designated");
        NS_CHECK(d.count_lines("state: Forwarding") >= 1, "a port forwarding");
        return std::string();
    });
}
