// leasectl's options and its simulation print.
#include "tools/leasectl/leasectl.h"

#include "libtagtree/tagtree.h"
#include "sbtd/csl/dhcp_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the option parser in-process and keeps its result code, request, flags and captured
// standard error together for the checks. Each call to parse starts from fresh defaults, so the
// cases do not affect one another. The print helper feeds such a result to leasectl_print, and no
// test here calls leasectl_apply, so nothing touches the network.
struct parsed {
    int rc;
    dhcp_request req;
    unsigned flags = 0;
    std::string err;
};

parsed parse(std::vector<std::string> args, bool simulation = true)
{
    // The program name carries a path so that the usage check also proves the path is cut off. It
    // goes in before the pointers are taken, because inserting moves the strings.
    args.insert(args.begin(), "/usr/bin/leasectl");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    // Ends the array with a null as main's argv does; the count passed below leaves it out.
    argv.push_back(nullptr);
    parsed p;
    leasectl_defaults(&p.req, simulation);
    // Capture starts before the parse so that getopt's own complaints are caught along with the
    // usage.
    testing::internal::CaptureStderr();
    p.rc = leasectl_parse(static_cast<int>(args.size()), argv.data(), &p.req, &p.flags);
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

std::string print(const parsed &p)
{
    testing::internal::CaptureStderr();
    leasectl_print(&p.req, p.flags);
    return testing::internal::GetCapturedStderr();
}

const std::string usage_head = "leasectl: [-Dambnlsp]\n    [-D,--nodhcp]        Install requested IP Address only\n";

TEST(Leasectl, PrintsWhatItWouldDoInSimulation)
{
    parsed p = parse({"-t", "-a", "10.0.0.5", "-i", "eth1"});
    ASSERT_EQ(p.rc, 0) << p.err;
    // -t sets static, release and terminate but not renew, hence the gap in "S LT". The netmask,
    // broadcast and gateway were not given and print as zeros.
    EXPECT_EQ(print(p), std::string("Options: S LT\n") + "DHCP " + convert_enum(117, 1, 2) + "\n" +
                            "Script: /etc/config/dhcpc.script\n"
                            "PID File: /var/run/dhcpc.pid\n"
                            "IP Interface: eth1\n"
                            "IP Address: 10.0.0.5\n"
                            "IP NetMask: 0.0.0.0\n"
                            "IP Broadcast: 0.0.0.0\n"
                            "IP Def Gatew: 0.0.0.0\n");
    // With no options the four flag columns are blank and the mode is DHCP, 2 where -t gave 1.
    // Only the first two lines are compared.
    parsed none = parse({});
    std::string head = std::string("Options:     \nDHCP ") + convert_enum(117, 2, 2) + "\n";
    EXPECT_EQ(print(none).substr(0, head.size()), head);
}

TEST(Leasectl, ReadsOptionsInOrder)
{
    struct {
        const char *name;
        std::vector<std::string> args;
        unsigned flags;
        int mode;
        const char *iface;
        uint32_t address;
    } cases[] = {
        {"defaults", {}, 0, DHCP_MODE_DHCP, "eth0", 0},
        {"renew", {"-n"}, LEASE_RENEW, DHCP_MODE_DHCP, "eth0", 0},
        {"release", {"-l"}, LEASE_RELEASE, DHCP_MODE_STATIC, "eth0", 0},
        {"static", {"-D"}, LEASE_STATIC, DHCP_MODE_STATIC, "eth0", 0},
        {"flags add up", {"-n", "-D"}, LEASE_RENEW | LEASE_STATIC, DHCP_MODE_STATIC, "eth0", 0},
        {"long name", {"--iface=eth1"}, 0, DHCP_MODE_DHCP, "eth1", 0},
        {"unique prefix", {"--ifa", "eth1", "--ad=10.0.0.7", "--ren"}, LEASE_RENEW, DHCP_MODE_DHCP, "eth1",
         0x0A000007},
        {"later wins", {"-a", "10.0.0.1", "-a", "10.0.0.2"}, 0, DHCP_MODE_DHCP, "eth0", 0x0A000002},
        {"name cut to 19", {"-i", "abcdefghijklmnopqrstuvwxyz"}, 0, DHCP_MODE_DHCP, "abcdefghijklmnopqrs", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        parsed p = parse(c.args);
        ASSERT_EQ(p.rc, 0) << p.err;
        EXPECT_EQ(p.flags, c.flags);
        EXPECT_EQ(p.req.ip.mode, c.mode);
        EXPECT_STREQ(p.req.ip.text, c.iface);
        EXPECT_EQ(p.req.ip.address, c.address);
    }
    // The other default interface, which the table cannot show because its rows run as simulation.
    parsed board = parse({}, false);
    EXPECT_STREQ(board.req.ip.text, "vlan0");
    parsed paths = parse({"-s", "/tmp/s", "-p", "/tmp/p"});
    EXPECT_EQ(paths.req.script, "/tmp/s");
    EXPECT_EQ(paths.req.pidfile, "/tmp/p");
}

TEST(Leasectl, PrintsTheUsageForWhatItDoesNotKnow)
{
    // Covers unknown options, stray words with and without a valid option before them, an
    // ambiguous prefix, and addresses with too few parts, a part over 255, a word or hex.
    const std::vector<std::string> bad[] = {
        {"-?"}, {"-x"}, {"extra"}, {"-n", "extra"}, {"--re"},  // --re: renew or release
        {"-a", "10.0.0"}, {"-m", "255.255.255.256"}, {"-g", "gateway"}, {"-b", "0x0a000001"},
    };
    for (const auto &args : bad) {
        SCOPED_TRACE(args[0]);
        parsed p = parse(args);
        EXPECT_EQ(p.rc, -1);
        // Searched for rather than compared from the start, as getopt may have printed a line of
        // its own first.
        size_t at = p.err.find(usage_head);
        ASSERT_NE(at, std::string::npos) << p.err;
        EXPECT_NE(p.err.find("    [-g,--gatew=G]       If --nodhcp, then this gateway address will be installed\n"
                             "    [-s,--script=SF]     Use Script File SF (default /etc/config/dhcpc.script\n"),
                  std::string::npos);
    }
}

}  // namespace
