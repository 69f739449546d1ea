// bridgewd as a process on the simulated switch, with the fake sbtd in its
// network namespace (abstract socket names are per namespace): switched on
// by a change event, and beside a kernel bridge in a second namespace.
#include "sim_netns.h"
#include "wire.h"

#include "child_process.h"
#include "fake_sbtd.h"
#include "libtagtree/location.h"
#include "simhw/simswitch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <csignal>
#include <fstream>
#include <sstream>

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
    // Asks for a dump and returns it, one snapshot of the log: the bridge
    // part and each port's part of the newest complete dump (empty when none
    // came within `ms`).
    struct dump_view {
        std::string bridge;
        std::map<std::string, std::string> ports;
        bool complete() const { return ports.size() == 4; }
        std::string port(const std::string &name) const
        {
            auto it = ports.find(name);
            return it == ports.end() ? "" : it->second;
        }
        std::string text() const
        {
            std::string t = bridge;
            for (const auto &[name, part] : ports)
                t += part;
            return t;
        }
    };
    dump_view dump(int ms = 10000)
    {
        size_t before = static_cast<size_t>(count_lines("packet rx count:"));
        fake.queue_change_event(TAG_DUMP, "3");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto lines = log_lines();
            size_t rx = 0;
            for (const auto &l : lines)
                rx += l.rfind("packet rx count:", 0) == 0;
            if (rx >= before + 4)
                return newest_dump(lines);
            if (std::chrono::steady_clock::now() > deadline)
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Engine lines may fall between a dump's lines; only the dump's own
    // lines (from the header on, by port) are kept.
    static dump_view newest_dump(const std::vector<std::string> &lines)
    {
        size_t start = lines.size();
        for (size_t i = lines.size(); i-- > 0;)
            if (lines[i].rfind("stp is enabled!", 0) == 0) {
                start = i;
                break;
            }
        dump_view v;
        std::string rest;
        std::string *part = &v.bridge;
        for (size_t i = start; i < lines.size(); i++) {
            const std::string &l = lines[i];
            if (l.rfind("port: ", 0) == 0) {
                std::string name = l.substr(6, l.find_first_of(" (", 6) - 6);  // "p1(SFP) [...]"
                part = &v.ports[name];
            }
            *part += l;
            if (l.rfind("packet rx count:", 0) == 0)
                part = &rest;  // what follows is no port's
        }
        for (auto it = v.ports.begin(); it != v.ports.end();)
            it = it->second.find("packet rx count:") == std::string::npos ? v.ports.erase(it) : std::next(it);
        return v;
    }
};

std::string ip_out(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testtool::capture(argv);
}

// Polls until `ok` holds, for up to `ms` (each try may itself take a while).
bool eventually(const std::function<bool()> &ok, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ok())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ok();
}

// The RJ45 ports without carrier.
const std::vector<std::string> SWITCH_WITH_SILENT_SFP_PEERS =
    simns::switch_links({"q1", "q2", "q3", "q4"}, {"q1", "q4"});

}  // namespace

TEST(BridgewdNamespace, SwitchedOnTheNetworkGoesDownUntilALinkedPortForwards)
{
    SIMNS_RUN(SWITCH_WITH_SILENT_SFP_PEERS, [] {
        daemon_under_test d(2);
        NS_CHECK(d.wait_writes(1, 30000), "no first write");
        NS_CHECK(d.network_writes()[0] == "779,3,3", "off: up");
        d.fake.queue_change_event(TAG_LMP, "3");
        auto on = std::chrono::steady_clock::now();
        NS_CHECK(d.wait_writes(2, 30000), "no write after switching on");
        NS_CHECK(d.network_writes()[1] == "779,2,3", "on: down first");
        NS_CHECK(d.wait_writes(3, 30000), "never up again");
        NS_CHECK(d.network_writes()[2] == "779,3,3", "up once a port forwards");
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - on);
        NS_CHECK(took.count() >= 2000, "up before the silent port could turn edge");
        // Both SFP ports designated and one forwarding, in one dump.
        daemon_under_test::dump_view v;
        auto settled = [&] {
            v = d.dump();
            int designated = 0, forwarding = 0;
            for (const auto &[name, part] : v.ports) {
                designated += part.find("role: Designated\n") != std::string::npos;
                forwarding += part.find("state: Forwarding") != std::string::npos;
            }
            return v.complete() && designated == 2 && forwarding >= 1;
        };
        NS_CHECK(eventually(settled, 15000), "not two designated SFP ports, one forwarding: " + v.text());
        return std::string();
    });
}

namespace {

// User and system CPU time of a process, in clock ticks; -1 when unknown.
long cpu_ticks(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = stat.rfind(')');
    if (at == std::string::npos)
        return -1;
    // After the name: state, then fields 4 to 13, then utime and stime.
    std::istringstream rest(stat.substr(at + 2));
    std::string field;
    for (int i = 3; i <= 13 && rest >> field; i++)
        ;
    long utime = -1, stime = -1;
    rest >> utime >> stime;
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

}  // namespace

// Broke: with eth0 down the packet socket's error was never consumed, so
// poll answered at once for the rest of every period (100 % of a CPU).
TEST(BridgewdNamespace, EthZeroDownCostsNoCpuAndSpanningTreeGoesOnAfter)
{
    SIMNS_RUN(SWITCH_WITH_SILENT_SFP_PEERS, [] {
        daemon_under_test d(3);
        bool running = false;
        for (int i = 0; i < 5 && !running; i++)
            running = d.dump().complete() && d.count_lines("stp is enabled!") >= 1;
        NS_CHECK(running, "spanning tree never ran");
        NS_CHECK(testtool::run({"ip", "link", "set", "eth0", "down"}) == 0, "eth0 down");
        // The measurement is the 5 s that eth0 stays down.
        constexpr int DOWN_MS = 5000;
        long before = cpu_ticks(d.daemon->pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(DOWN_MS));
        long after = cpu_ticks(d.daemon->pid);
        NS_CHECK(before >= 0 && after >= before, "no CPU times of bridgewd");
        long allowed = sysconf(_SC_CLK_TCK) * DOWN_MS / 1000 / 20;  // 5 % of one CPU
        NS_CHECK(after - before < allowed,
                 "bridgewd used " + std::to_string(after - before) + " ticks in 5 s with eth0 down");

        wire::tap q1("q1");  // opened now: only BPDUs sent after eth0 is back
        NS_CHECK(q1.fd >= 0, "no tap on q1");
        NS_CHECK(testtool::run({"ip", "link", "set", "eth0", "up"}) == 0, "eth0 up");
        NS_CHECK(!q1.collect(6000).empty(), "no BPDU on p1 after eth0 came back");
        NS_CHECK(d.dump().complete(), "no dump after eth0 came back");
        return std::string();
    });
}

namespace {

// bridgewd's SFP ports p1 and p4 wired to the ports k1 and k4 of a kernel
// bridge in the namespace "kb"; the RJ45 ports without a peer.
const std::vector<std::string> SWITCH_AND_KERNEL_BRIDGE = [] {
    auto c = simns::switch_links({"k1 netns kb", "q2", "q3", "k4 netns kb"}, {});
    c.insert(c.begin(), "netns add kb");
    return c;
}();

// The kernel bridge with spanning tree on and short timers: forward delay
// 4 s, hello 1 s, max age 6 s (hundredths of a second).
std::string kernel_bridge(int priority)
{
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "-n", "kb", "link", "add", "br0", "type", "bridge", "stp_state", "1", "priority",
         std::to_string(priority), "forward_delay", "400", "hello_time", "100", "max_age", "600"},
        {"ip", "-n", "kb", "link", "set", "k1", "master", "br0"},
        {"ip", "-n", "kb", "link", "set", "k4", "master", "br0"},
        {"ip", "-n", "kb", "link", "set", "k1", "up"},
        {"ip", "-n", "kb", "link", "set", "k4", "up"},
        {"ip", "-n", "kb", "link", "set", "br0", "up"},
    };
    for (const auto &s : steps)
        if (testtool::run(s) != 0)
            return "failed: ip " + s[3] + " " + s[4] + " " + s[5];
    return "";
}

std::string kernel_show(const std::string &ifname)
{
    return ip_out({"-n", "kb", "-d", "link", "show", ifname});
}

// The word after `key` in `text` ("" when absent).
std::string word_after(const std::string &text, const std::string &key)
{
    size_t at = text.find(key + " ");
    if (at == std::string::npos)
        return "";
    at += key.size() + 1;
    return text.substr(at, text.find_first_of(" \n", at) - at);
}

// A capture of `ifname` running while it lives; decoded by tshark.
struct capture {
    std::string file;
    pid_t pid = -1;
    capture(const std::string &ifname, const std::string &dir) : file(dir + "/" + ifname + ".pcap")
    {
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("tshark", "tshark", "-Q", "-i", ifname.c_str(), "-f", "ether dst 01:80:c2:00:00:00", "-w",
                   file.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~capture() { stop(); }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGINT);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    // The file's header is written once the capture runs (at most 20 s).
    bool running()
    {
        return eventually([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; },
                          20000);
    }
    std::string decoded() { return testtool::capture({"tshark", "-r", file, "-V"}); }
};

}  // namespace

TEST(BridgewdNamespace, AKernelBridgeOfPriority4096IsRootOnBothSides)
{
    SIMNS_RUN(SWITCH_AND_KERNEL_BRIDGE, [] {
        if (std::string f = kernel_bridge(4096); !f.empty())
            return f;
        std::string br = kernel_show("br0");
        std::string kernel_id = word_after(br, "bridge_id");
        std::string mac = word_after(br, "link/ether");
        mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
        NS_CHECK(mac.size() == 12, "br0's address: " + br);

        daemon_under_test d(3);
        // The kernel's bridge root, p1 the root port and p4 the alternate
        // one, all read from one dump.
        daemon_under_test::dump_view v;
        std::string p1, p4;
        auto settled = [&] {
            v = d.dump();
            p1 = v.port("p1");
            p4 = v.port("p4");
            return v.bridge.find("Designated Root: 1000-" + mac + "\n") != std::string::npos &&
                   p1.find("role: Root\n") != std::string::npos && p4.find("role: Alternate\n") != std::string::npos &&
                   p4.find("state: Discaring") != std::string::npos;
        };
        NS_CHECK(eventually(settled, 20000),
                 "p1 never root port with p4 alternate and discarding under 1000-" + mac + ": " + v.text());
        for (const auto &p : {p1, p4})
            NS_CHECK(p.find("partner:                           oper: slow\n") != std::string::npos, "slow partner");

        NS_CHECK(word_after(kernel_show("br0"), "designated_root") == kernel_id, "the kernel's root");
        // Both kernel ports forwarding and designated, from one reading each.
        std::string k1, k4;
        auto kernel_settled = [&] {
            k1 = kernel_show("k1");
            k4 = kernel_show("k4");
            for (const auto &k : {k1, k4})
                if (word_after(k, "bridge_slave state") != "forwarding" || word_after(k, "designated_bridge") != kernel_id)
                    return false;
            return true;
        };
        NS_CHECK(eventually(kernel_settled, 20000), "kernel ports not forwarding and designated: " + k1 + k4);
        return std::string();
    });
}

TEST(BridgewdNamespace, AKernelBridgeOfPriority61440FollowsBridgewd)
{
    SIMNS_RUN(SWITCH_AND_KERNEL_BRIDGE, [] {
        if (std::string f = kernel_bridge(61440); !f.empty())
            return f;
        // The first RSTP BPDUs go out before the fall-back: the capture runs
        // before bridgewd starts.
        testtool::scratch_dir capture_dir;
        capture cap("p1", capture_dir.path);
        if (testtool::have("tshark"))
            NS_CHECK(cap.running(), "tshark never started capturing");
        daemon_under_test d(3);
        // The bridge's own line repeats its id; its root port names the root.
        // Bridgewd root, the kernel's root port facing p1, k4 blocking and
        // k1 not, from one reading of each link.
        std::string br, k1, k4;
        auto follows = [&] {
            br = kernel_show("br0");
            k1 = kernel_show("k1");
            k4 = kernel_show("k4");
            return word_after(k1, "designated_root").rfind("8000.", 0) == 0 && word_after(br, "root_port") == "1" &&
                   word_after(k4, "bridge_slave state") == "blocking" &&
                   word_after(k1, "bridge_slave state") != "blocking";
        };
        NS_CHECK(eventually(follows, 20000), "the kernel never followed bridgewd: " + br + k1 + k4);
        // Root port none and the root its own id, in one dump.
        daemon_under_test::dump_view v;
        std::string own, root;
        auto own_root = [&] {
            v = d.dump();
            own.clear();
            root.clear();
            std::istringstream in(v.bridge);
            for (std::string l; std::getline(in, l);) {
                if (l.rfind("       BridgeId: ", 0) == 0)
                    own = l.substr(17, l.find(',') - 17);
                if (l.rfind("Designated Root: ", 0) == 0)
                    root = l.substr(17);
            }
            return v.bridge.find("      Root Port: none\n") != std::string::npos && !own.empty() && own == root;
        };
        NS_CHECK(eventually(own_root, 15000), "bridgewd not root: " + v.text());
        NS_CHECK(!own.empty() && own == root, "bridgewd names itself root: " + own + " / " + root);

        if (!testtool::have("tshark"))
            return std::string();
        cap.stop();
        std::string text = cap.decoded();
        NS_CHECK(text.find("Malformed") == std::string::npos, "a malformed BPDU");
        NS_CHECK(text.find("Protocol Version Identifier: Rapid Spanning Tree (2)") != std::string::npos,
                 "no RSTP BPDU");
        size_t rstp = text.find("Rapid Spanning Tree (2)");
        NS_CHECK(text.find("Protocol Version Identifier: Spanning Tree (0)", rstp) != std::string::npos,
                 "no configuration BPDU after the fall-back");
        NS_CHECK(text.find("Root Identifier: 61440") != std::string::npos ||
                     text.find("Bridge Priority: 61440") != std::string::npos,
                 "no BPDU of the kernel's");
        return std::string();
    });
}
