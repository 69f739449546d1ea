// The poller's paths on the card, piece by piece, in the namespace runner:
// a faked card /proc/cpuinfo, a fresh /run, a fixture /etc whose scripts
// record how they were run, and overlays on /usr/lib and /usr/bin for the
// post-config program and the command-line program.  The bus is never
// probed here: on the card that would map physical memory.
#include "libhearth/tests/ns/netns.h"
#include "sbtd/core/element.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/startup/startup.h"
#include "sbtd/startup/sarbit_steps.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/events.h"
#include "../poller/store_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace {

constexpr const char *RECORDER = "#!/bin/sh\necho \"$0 $@\" >> /etc/recorder.log\nexit 0\n";

void recorder(const std::string &path)
{
    netns::write_text(path, RECORDER);
    chmod(path.c_str(), 0755);
}

// An /etc with the recording scripts.
struct card_etc {
    testtool::scratch_dir etc;
    card_etc()
    {
        mkdir((etc / "config").c_str(), 0755);
        for (const char *name : {"cleanup-tmp", "update-inittab", "update-inetd", "ntpdate-kick", "reboot"})
            recorder(etc / "config" + "/" + name);
    }
};

// The recorded lines, waiting up to two seconds for `want` lines (a
// detached program writes on its own time).
std::string recorded(size_t want = 0)
{
    std::string text;
    for (int i = 0; i < 400; i++) {
        text = netns::file_text("/etc/recorder.log");
        size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        if (lines >= want)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return text;
}

void set_state(uint32_t tag, int32_t value)
{
    ro_tree_write_locked lock;
    store_system_int(tag, value);
}

TEST(PollerBoard, ALeftoverPidFileIsACrashReport)
{
    card_etc fixture;
    NS_RUN(std::vector<std::string>{}, fixture.etc.path, []() -> std::string {
        NS_CHECK(!is_simulation(), "card mode");
        netns::write_text("/var/run/pollerd.pid", "77:card-ns\n");
        double cookie = get_event_queue_current_cookie();
        testlog::clear();
        create_pid_file();
        NS_CHECK(testlog::count("PID 77 crashed\n") == 1, "crash line");
        for (const testlog::Line &l : testlog::lines())
            if (l.text == "PID 77 crashed\n")
                NS_CHECK(l.level == 0, "crash line at level 0");
        NS_CHECK(get_event_queue_current_cookie() - cookie == 1, "one crash event");
        NS_CHECK(netns::file_text("/var/run/pollerd.pid") == std::to_string(getpid()) + ":card-ns\n", "own pid file");
        return "";
    });
}

// The first network-up enables the services once in the daemon's life.
TEST(PollerBoard, ServicesAreEnabledOnceOnTheFirstNetworkUp)
{
    card_etc fixture;
    NS_RUN(std::vector<std::string>{}, fixture.etc.path, []() -> std::string {
        NS_CHECK(!is_simulation(), "card mode");
        csl_init();
        mark_poller_thread(true);
        set_state(116, 1);  // a static address, so no DHCP client is started
        set_state(779, 3);
        set_state(780, 3);
        for (uint32_t mask : {1u, 0u, 1u}) {
            mark_nm_link(mask);
            poller_network_step();
        }
        NS_CHECK(testlog::count("Network up, starting services\n") == 2, "online twice");
        NS_CHECK(testlog::count("Device Offline\n") == 1, "offline once");
        std::string log = recorded();
        std::string want = "/etc/config/update-inittab dscd enable\n"
                           "/etc/config/update-inittab snmp enable\n"
                           "/etc/config/ntpdate-kick \n"
                           "/etc/config/update-inittab ntpd enable\n"
                           "/etc/config/update-inittab ssh1 enable\n"
                           "/etc/config/update-inittab wwwd enable\n"
                           "/etc/config/update-inittab apid enable\n"
                           "/etc/config/update-inittab guid enable\n"
                           "/etc/config/update-inittab restart\n"
                           "/etc/config/update-inetd telnet on\n";
        NS_CHECK(log == want, "services:\n" + log);
        return "";
    });
}

TEST(PollerBoard, ExitActionsLeaveTheNetworkAndRestart)
{
    card_etc fixture;
    testtool::scratch_dir layers;
    std::string scratch = layers.path;
    NS_RUN(std::vector<std::string>{}, fixture.etc.path, [scratch]() -> std::string {
        NS_CHECK(!is_simulation(), "card mode");
        for (auto [target, tag] : {std::pair{"/usr/lib", "lib"}, std::pair{"/usr/bin", "bin"}}) {
            std::string why = netns::overlay(scratch, target, tag);
            if (!why.empty())
                return why;
        }
        mkdir("/usr/lib/sbtnix", 0755);
        recorder("/usr/lib/sbtnix/post-config");
        recorder("/usr/bin/cli");
        csl_init();
        mark_poller_thread(true);
        poller_tree = alloc_element_tree();

        exit_warm_restart();
        NS_CHECK(recorded() == "/usr/lib/sbtnix/post-config off\n/usr/bin/cli -Cn\n", "warm:\n" + recorded());
        NS_CHECK(netns::file_text("/etc/recorder.log").size() > 0, "recorded");
        unlink("/etc/recorder.log");
        exit_cold_restart();
        NS_CHECK(recorded(2) == "/usr/lib/sbtnix/post-config off\n/etc/config/reboot \n", "cold:\n" + recorded());
        unlink("/etc/recorder.log");
        exit_upgrade_restart();
        NS_CHECK(recorded(2) == "/usr/lib/sbtnix/post-config off\n/etc/config/reboot \n", "upgrade:\n" + recorded());
        return "";
    });
}

}  // namespace
