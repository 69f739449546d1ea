// The system methods where they reach the host: the card's flash scripts,
// date and the hardware-clock tool, run as on the card inside namespaces
// whose root holds recording stand-ins only; and the live interface's
// addresses read in a network namespace of the test's own (a veth pair
// stands in for the card's port: this kernel may lack dummy links).
#include "sbtd/xmlsrv/xmlsrv.h"

#include "libhearth/tests/ns/netns.h"
#include "libwirecall/server.h"
#include "testlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// The answer of a method called in this process: its integer, or the text
// of what went wrong.
struct Called {
    // This start value matches none of the results the tests expect (0, 1 or 256), so a call that
    // returned nothing cannot pass for a good one.
    int i = -999;
    std::string fault;
};

// `fmt` must have one string slot exactly when `text` is given: "(s)" with a text, "()" without.
Called call_int(const char *method, const char *fmt, const char *text = nullptr)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *params = text ? xmlrpc_build_value(&env, fmt, text) : xmlrpc_build_value(&env, fmt);
    xmlrpc_value *r = xmlrpc_call(&env, method, params);
    Called c;
    if (r)
        xmlrpc_parse_value(&env, r, "i", &c.i);
    // The same env serves building, calling and parsing, so a fault at any of these steps ends up
    // here. Its text is copied into `c` before the env is cleaned.
    if (env.fault_occurred)
        c.fault = env.fault_string ? env.fault_string : "fault";
    if (r)
        xmlrpc_DECREF(r);
    if (params)
        xmlrpc_DECREF(params);
    xmlrpc_env_clean(&env);
    return c;
}

bool make_file(const std::string &path, const std::string &text, mode_t mode)
{
    netns::write_text(path, text);
    // Sets the exact mode whatever the umask, which the scripts need to be executable, and fails
    // if the write left no file.
    return chmod(path.c_str(), mode) == 0;
}

// A stand-in that writes how it was run into /tmp/record.
std::string recorder(const std::string &extra = "", int status = 0)
{
    return "#!/bin/sh\necho \"$0 $*\" >> /tmp/record\n" + extra + "exit " + std::to_string(status) + "\n";
}

// A root of its own: the host's libraries and shell, the stand-ins at the
// card's paths, and nothing else of the host's that a program could change.
std::string enter_card_root(const std::string &root)
{
    auto bind = [](const std::string &from, const std::string &to) {
        return mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    };
    char shell[PATH_MAX];
    if (!realpath("/bin/sh", shell))
        return "no /bin/sh";
    // Has to come before the directories are made: a mount placed over them later would hide them.
    if (mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755") != 0)
        return "tmpfs root";
    // Parents stand before their children, as mkdir makes one level at a time.
    for (const char *d : {"/usr", "/usr/bin", "/usr/lib", "/usr/lib64", "/etc", "/etc/config", "/config", "/proc",
                          "/dev", "/tmp"})
        if (mkdir((root + d).c_str(), 0755) != 0)
            return std::string("mkdir ") + d;
    for (const char *link : {"bin", "lib", "lib64", "sbin"})
        if (symlink((std::string("usr/") + link).c_str(), (root + "/" + link).c_str()) != 0)
            return std::string("symlink ") + link;
    // A file can only be bind-mounted onto an existing file, so an empty one is made first.
    netns::write_text(root + "/usr/bin/sh", "");
    bool ok = bind("/usr/lib", root + "/usr/lib") && bind(shell, root + "/usr/bin/sh") &&
              bind("/proc", root + "/proc") && bind("/dev", root + "/dev");
    if (access("/usr/lib64", F_OK) == 0)
        ok = ok && bind("/usr/lib64", root + "/usr/lib64");
    if (!ok)
        return "bind";
    // The expected record has no "kept" line, so startup-config must already be gone when
    // save-config first runs.
    const std::string startup_check =
        "if [ -e /config/startup-config ]; then echo startup-config kept >> /tmp/record; fi\n";
    ok = make_file(root + "/etc/config/save-config", recorder(startup_check), 0755) &&
         make_file(root + "/etc/config/erase-flash", recorder("", 2), 0755) &&
         make_file(root + "/etc/config/restore-config", recorder(), 0755) &&
         make_file(root + "/usr/bin/date", recorder("[ \"$2\" = bad ] && exit 1\n"), 0755) &&
         make_file(root + "/usr/bin/rtcset", recorder(), 0755) &&
         make_file(root + "/config/startup-config", "hostname card\n", 0644);
    if (!ok)
        return "stand-ins";
    // chroot leaves the working directory where it was, outside the new root; chdir brings it
    // inside.
    if (chroot(root.c_str()) != 0 || chdir("/") != 0)
        return "chroot";
    return "";
}

TEST(SystemOnTheCard, MaintenanceRunsTheCardsProgramsInOrder)
{
    testtool::scratch_dir dir;
    std::string root = dir / "root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "etc").c_str(), 0755), 0);
    NS_RUN({}, dir / "etc", [&]() -> std::string {
        std::string failed = enter_card_root(root);
        NS_CHECK(failed.empty(), failed);
        xmlrpc_server_init();
        system_add_methods();
        // Drops what the setup logged, so that the counts below cover the calls alone.
        testlog::clear();

        Called r = call_int("server.eraseConfig", "()");
        NS_CHECK(r.i == 1, "eraseConfig " + r.fault);
        NS_CHECK(access("/config/startup-config", F_OK) != 0, "startup-config still there");
        NS_CHECK(testlog::count("erased startup-config") == 1, "one audit line of eraseConfig");
        NS_CHECK(call_int("server.saveConfig", "()").i == 1, "saveConfig");
        // The erase script fails: logged, the reply and the audit line stay.
        NS_CHECK(call_int("server.eraseFlash", "()").i == 1, "eraseFlash");
        NS_CHECK(testlog::contains("/etc/config/erase-flash: exit status 0x200"), "failed script logged");
        NS_CHECK(testlog::count("erased flash") == 1, "one audit line of eraseFlash");

        // The reply carries the wait status, with the exit code in its second byte: exit 1 gives 1
        // * 256 = 256. Likewise exit 2 of erase-flash is logged as 0x200.
        r = call_int("system.setDate", "(s)", "bad");
        NS_CHECK(r.i == 256, "setDate of a rejected text: " + std::to_string(r.i));
        NS_CHECK(!testlog::contains("set date"), "no audit line for a rejected date");
        r = call_int("system.setDate", "(s)", "2030-01-02 03:04");
        NS_CHECK(r.i == 0, "setDate: " + std::to_string(r.i));
        NS_CHECK(testlog::count("set date") == 1, "one audit line of setDate");

        // The whole record is compared, so a missing, extra or reordered run fails. The blank
        // after a bare script path comes from echoing "$0 $*" without arguments. rtcset stands
        // once, after the accepted date: the rejected one must not reach the hardware clock.
        std::string record = netns::file_text("/tmp/record");
        NS_CHECK(record == "/etc/config/save-config \n"
                           "/etc/config/restore-config \n"
                           "/etc/config/save-config \n"
                           "/etc/config/erase-flash \n"
                           "/bin/date -s bad\n"
                           "/bin/date -s 2030-01-02 03:04\n"
                           "/usr/bin/rtcset -systohc\n",
                 "programs run: " + record);
        return "";
    });
}

// Runs `body` in a child of its own network namespace, after `ip` has run
// each of the commands there; "" or what failed.
std::string in_own_netns(const std::vector<std::vector<std::string>> &commands,
                         const std::function<std::string()> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe";
    // unshare then moves only the child, and the test process keeps its network.
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string failed;
        // The caller looks for this prefix and skips the test instead of failing it.
        if (unshare(CLONE_NEWNET) != 0)
            failed = "SKIP unshare";
        // The first failure stops the remaining commands. Each command needs at least three words,
        // as the message quotes the second and third.
        for (const auto &c : commands)
            if (failed.empty() && testtool::run(c) != 0)
                failed = "ip " + c[1] + " " + c[2];
        if (failed.empty())
            failed = body();
        if (write(fds[1], failed.data(), failed.size()) < 0)
            _exit(1);
        // Leaves without running the exit handlers inherited from the test process.
        _exit(0);
    }
    // While the parent held this write end open, the read loop below would never see the end of
    // the pipe.
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // Reaped only after the pipe is drained, since a child blocked on a full pipe could not exit.
    waitpid(child, nullptr, 0);
    return text;
}

TEST(SystemInSimulation, InterfaceInfoReadsTheLiveInterface)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    ASSERT_TRUE(is_simulation());
    // Registered before the fork inside in_own_netns, so the child inherits the methods.
    xmlrpc_server_init();
    system_add_methods();
    // The order matters: the default route is accepted only once eth0 is up with an address whose
    // subnet holds the gateway. "brd +" derives the broadcast address by setting the host bits,
    // here 192.0.2.255.
    std::string failed = in_own_netns(
        {{"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "sbv1"},
         {"ip", "link", "set", "sbv1", "up"},
         {"ip", "addr", "add", "192.0.2.10/24", "brd", "+", "dev", "eth0"},
         {"ip", "link", "set", "eth0", "up"},
         {"ip", "route", "add", "default", "via", "192.0.2.1"}},
        [] {
            xmlrpc_env env;
            xmlrpc_env_init(&env);
            xmlrpc_value *params = xmlrpc_build_value(&env, "(i)", 0);
            xmlrpc_value *r = xmlrpc_call(&env, "system.interfaceGetInfo", params);
            int v[6] = {-9, -9, -9, -9, -9, -9};
            if (r)
                xmlrpc_parse_value(&env, r, "(iiiiii)", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
            std::string out;
            if (env.fault_occurred)
                out = env.fault_string;
            const uint32_t want[6] = {0, 1, 0xC000020A, 0xFFFFFF00, 0xC00002FF, 0xC0000201};
            // Compared unsigned because these addresses exceed INT_MAX and arrive negative:
            // 0xC000020A comes as -1073741302. A fault text already in `out` skips the loop.
            for (int k = 0; k < 6 && out.empty(); k++)
                if (static_cast<uint32_t>(v[k]) != want[k])
                    out = "item " + std::to_string(k) + " is " + std::to_string(static_cast<uint32_t>(v[k]));
            if (r)
                xmlrpc_DECREF(r);
            xmlrpc_DECREF(params);
            xmlrpc_env_clean(&env);
            return out;
        });
    if (failed.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << failed;
    EXPECT_EQ(failed, "");
    xmlrpc_server_fini();
}

}  // namespace
