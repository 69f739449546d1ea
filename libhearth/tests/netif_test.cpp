#include "libhearth/netif.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "run_tool.h"
#include "testlog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <fstream>
#include <sstream>

namespace {

uint32_t ip(const char *dotted)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return ntohl(a.s_addr);
}

std::string netif_slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(IpInterface, ValidationOrderAndCodes)
{
    struct Case {
        const char *address, *netmask, *gateway;
        int code;
    } cases[] = {
        {"0.0.0.0", "0.0.0.0", "255.255.255.255", IPIF_VALID},
        {"10.1.2.3", "0.0.0.0", "0.0.0.0", IPIF_NETMASK_EMPTY},
        {"10.1.2.3", "255.255.255.255", "0.0.0.0", IPIF_NETMASK_ALL_ONES},
        {"10.1.2.3", "255.0.255.0", "0.0.0.0", IPIF_BAD_NETMASK},
        {"10.1.2.3", "0.255.255.255", "0.0.0.0", IPIF_BAD_NETMASK},
        {"10.1.2.3", "255.255.0.0", "0.0.0.0", IPIF_VALID},
        {"10.1.2.3", "255.255.0.0", "255.255.255.255", IPIF_GATEWAY_ALL_ONES},
        {"10.1.2.3", "255.255.0.0", "10.1.2.3", IPIF_GATEWAY_IS_HOST},
        {"10.1.2.3", "255.255.0.0", "10.2.0.1", IPIF_GATEWAY_NOT_IN_SUBNET},
        {"10.1.2.3", "255.255.0.0", "10.1.255.254", IPIF_VALID},
        {"10.1.2.3", "128.0.0.0", "100.0.0.1", IPIF_VALID},
    };
    for (const Case &c : cases) {
        ip_interface rec;
        rec.address = ip(c.address);
        rec.netmask = ip(c.netmask);
        rec.gateway = ip(c.gateway);
        EXPECT_EQ(validate_ip_interface(&rec), c.code) << c.address << " " << c.netmask << " " << c.gateway;
    }
}

TEST(IpInterface, ErrorTexts)
{
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {0, "valid"},
        {1, "Subnet mask is empty"},
        {2, "Broadcast address is empty"},
        {5, "bad netmask"},
        {9, "gatway ip is all ones"},
        {13, "gateway ip not in subnet"},
        {14, "unknown err 14"},
        {-2147483647 - 1, "unknown err -214748"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(ip_interface_errno_to_string(c.code), c.text);
}

TEST(IpInterface, TextFormParsing)
{
    struct Case {
        const char *text;
        int rc;
        const char *netmask, *broadcast;
    } cases[] = {
        {"192.168.7.9", 0, "255.255.255.0", "192.168.7.255"},
        {"10.1.2.3", 0, "255.0.0.0", "10.255.255.255"},
        {"172.16.5.4", 0, "255.255.0.0", "172.16.255.255"},
        {"10.1.2.3/20", 0, "255.255.240.0", "10.1.15.255"},
        {"10.1.2.3/1", 0, "128.0.0.0", "127.255.255.255"},
        {"10.1.2.3/31", 0, "255.255.255.254", "10.1.2.3"},
        {"224.0.0.1", -1, nullptr, nullptr},
        {"240.1.1.1", -1, nullptr, nullptr},
        {"10.1.2.3/0", -1, nullptr, nullptr},
        {"10.1.2.3/32", -1, nullptr, nullptr},
        {"10.1.2.3/", -1, nullptr, nullptr},
        {"10.1.2.3/2x", -1, nullptr, nullptr},
        {"10.1.2/24", -1, nullptr, nullptr},
        {"10.1.2.300", -1, nullptr, nullptr},
        {"host/24", -1, nullptr, nullptr},
        {"", -1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        ip_interface rec;
        snprintf(rec.text, sizeof rec.text, "%s", c.text);
        EXPECT_EQ(sscan_ip_interface(&rec), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(rec.netmask, ip(c.netmask)) << c.text;
            EXPECT_EQ(rec.broadcast, ip(c.broadcast)) << c.text;
        }
    }
}

TEST(IpInterface, TextFormValidatesWithCurrentGateway)
{
    ip_interface rec;
    rec.gateway = ip("10.2.0.1");
    snprintf(rec.text, sizeof rec.text, "10.1.2.3/16");
    testlog::clear();
    EXPECT_EQ(sscan_ip_interface(&rec), IPIF_GATEWAY_NOT_IN_SUBNET);
    EXPECT_TRUE(testlog::contains("gateway ip not in subnet\n"));

    // A text that fills the whole field is cut, never read past its end.
    memset(rec.text, '1', sizeof rec.text);
    EXPECT_EQ(sscan_ip_interface(&rec), -1);
}

TEST(IpInterface, PrintsTextForm)
{
    struct Case {
        const char *address, *netmask, *gateway;
        int rc;
        const char *text;
    } cases[] = {
        {"192.168.7.9", "255.255.255.0", "0.0.0.0", 0, "192.168.7.9/24"},
        {"255.255.255.254", "255.255.255.254", "0.0.0.0", 0, "255.255.255.254/31"},
        {"10.1.2.3", "255.0.0.0", "10.1.2.3", IPIF_GATEWAY_IS_HOST, ""},
        {"0.0.0.0", "255.0.0.0", "0.0.0.0", -1, ""},
    };
    for (const Case &c : cases) {
        ip_interface rec;
        rec.address = ip(c.address);
        rec.netmask = ip(c.netmask);
        rec.gateway = ip(c.gateway);
        EXPECT_EQ(sprint_ip_interface(&rec), c.rc) << c.address;
        EXPECT_STREQ(rec.text, c.text) << c.address;
    }
}

// On this machine every changing operation is a logged no-op.
TEST(IpInterface, SimulationChangesNothing)
{
    ASSERT_EQ(is_simulation(), 1);
    ip_interface rec;
    snprintf(rec.text, sizeof rec.text, "eth0");
    rec.address = ip("10.99.0.1");
    rec.netmask = ip("255.255.0.0");
    rec.gateway = ip("10.99.0.254");
    struct Case {
        const char *name;
        int (*call)(ip_interface *);
    } cases[] = {
        {"if_config_set_addrs", [](ip_interface *r) { return if_config_set_addrs(r, nullptr); }},
        {"if_config_set_gateway", [](ip_interface *r) { return if_config_set_gateway(r, nullptr); }},
        {"if_default_gateway", [](ip_interface *r) { return if_default_gateway(r->gateway, 1, nullptr); }},
        {"if_del_default_gateways", [](ip_interface *) { return if_del_default_gateways(nullptr); }},
        {"if_config_flag", [](ip_interface *r) { return if_config_flag(r->text, 1, 0); }},
        {"if_config", [](ip_interface *r) { return if_config(r->text, SIOCSIFADDR, r->address); }},
        {"close_sockets", [](ip_interface *) { close_sockets(); return 0; }},
    };
    for (const Case &c : cases) {
        testlog::clear();
        EXPECT_EQ(c.call(&rec), 0) << c.name;
        auto lines = testlog::lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, 7);
        EXPECT_EQ(lines[0].text, std::string("Simulation: Ignoring ") + c.name + "\n");
    }
}

TEST(IpInterface, ReadsLoopbackAndMissingInterfaces)
{
    EXPECT_EQ(if_config_get_addr("lo"), ip("127.0.0.1"));
    EXPECT_EQ(if_config_get_addr("no-such-if0"), 0u);
    EXPECT_EQ(if_config_get_addr("a-name-far-too-long-for-the-kernel"), 0u);
    uint32_t mask = 1;
    EXPECT_EQ(if_config_get("lo", SIOCGIFNETMASK, &mask), 0);
    EXPECT_EQ(mask, ip("255.0.0.0"));
    testlog::clear();
    EXPECT_EQ(if_config_get("no-such-if0", SIOCGIFADDR, &mask), -1);
    EXPECT_TRUE(testlog::contains("if_config get: No such device"));

    // A name that fills the whole field is cut there, never read past it.
    ip_interface rec;
    memset(rec.text, 'x', sizeof rec.text);
    EXPECT_EQ(if_config_get_addrs(&rec), -1);
}

TEST(HostsFile, WrittenWholeWithHeaderFixedLinesAndHost)
{
    testtool::scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string path = dir / "hosts";
    ASSERT_EQ(write_hosts_file(path.c_str(), ip("192.168.7.9"), "card-1"), 0);
    std::string text = netif_slurp(path);
    EXPECT_EQ(text.rfind("# DO NOT EDIT BY HAND. Autogenerated by netif.cpp:", 0), 0u) << text;
    std::string first_line = text.substr(0, text.find('\n'));
    EXPECT_TRUE(first_line.ends_with(" munge_etc_hosts")) << first_line;
    EXPECT_EQ(text.substr(text.find('\n') + 1),
              "127.0.0.1\tlocalhost.localdomain localhost\n"
              "::1\tip6-localhost ip6-loopback\n"
              "fe00::0\tip6-localnet\n"
              "ff00::0\tip6-mcastprefix\n"
              "ff02::1\tip6-allnodes\n"
              "ff02::2\tip6-allrouters\n\n"
              "192.168.7.9\tsarbit card-1\n");
    // Nothing but the file itself is left in the folder.
    int entries = 0;
    for (auto &e : std::filesystem::directory_iterator(dir.path))
        entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1);
}

TEST(HostsFile, RefusesHostNamesThatBreakTheFile)
{
    testtool::scratch_dir dir;
    std::string path = dir / "hosts";
    ASSERT_EQ(write_hosts_file(path.c_str(), ip("10.0.0.1"), "good"), 0);
    const std::string before = netif_slurp(path);
    for (const char *bad : {"two\nlines", "tab\there", "cr\rhere", "spa ce", "del\x7f"}) {
        testlog::clear();
        EXPECT_EQ(write_hosts_file(path.c_str(), ip("10.0.0.2"), bad), -1) << bad;
        EXPECT_TRUE(testlog::contains("refusing host name")) << bad;
        EXPECT_EQ(netif_slurp(path), before) << bad;
    }
    // A name longer than 63 characters is cut, not allowed to grow the line.
    std::string long_name(80, 'h');
    ASSERT_EQ(write_hosts_file(path.c_str(), ip("10.0.0.3"), long_name.c_str()), 0);
    EXPECT_TRUE(netif_slurp(path).ends_with("10.0.0.3\tsarbit " + std::string(63, 'h') + "\n"));
}

TEST(HostsFile, UnwritableFolderLeavesNoFile)
{
    testlog::clear();
    EXPECT_EQ(write_hosts_file("/nonexistent-dir/hosts", ip("10.0.0.1"), "x"), -1);
    EXPECT_TRUE(testlog::contains("mkstemp"));
}

}  // namespace
