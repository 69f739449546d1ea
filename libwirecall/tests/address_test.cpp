/*
 * Feeds a table of address texts to xmlrpc_parse_address and checks either the resulting socket
 * address or the fault text. Each row runs with its own env and address structure, and host_of and
 * port_of turn the binary result back into text and number for comparison. A null transport in a
 * row selects the refusal checks, otherwise family, host, port and interface are compared.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "libwirecall/transport.h"

namespace {

struct AddressCase {
    std::string text;
    const char *transport;  // null: refused
    int family;
    // Borrowed pointer: one row points into n106, so that string has to outlive the table.
    const char *host;  // printed address, or the abstract name
    // Compared for the tcp rows alone; port_of has no branch for a local address.
    int port;
    const char *ifname;
    const char *fault;  // part of the fault text when refused
};

// An abstract local name starts after the zero byte at sun_path[0], hence the + 1. Reading it as a
// C string relies on a zero byte after the name.
std::string host_of(const xmlrpc_sockaddr &a)
{
    char buf[INET6_ADDRSTRLEN] = "";
    if (a.addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&a.addr)->sin_addr, buf, sizeof buf);
    else if (a.addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&a.addr)->sin6_addr, buf, sizeof buf);
    else
        return reinterpret_cast<const sockaddr_un *>(&a.addr)->sun_path + 1;
    return buf;
}

int port_of(const xmlrpc_sockaddr &a)
{
    if (a.addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&a.addr)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6 *>(&a.addr)->sin6_port);
}

TEST(Address, ParseTable)
{
    // The longest name accepted: leading zero, 106 letters and a closing zero fill the 108 bytes
    // of sun_path on Linux. The row with one more letter expects a refusal.
    const std::string n106(106, 'n');
    // A tcp text without a port expects 1024, while an explicit port 0 stays 0. The host * expects
    // the IPv6 wildcard address, not an IPv4 one.
    const AddressCase cases[] = {
        {"unix://sbtnix", "unix", AF_UNIX, "sbtnix", 0, nullptr, nullptr},
        {"  unix://x", "unix", AF_UNIX, "x", 0, nullptr, nullptr},
        {"unix://" + n106, "unix", AF_UNIX, n106.c_str(), 0, nullptr, nullptr},
        {"unix://" + n106 + "n", nullptr, 0, nullptr, 0, nullptr, "is too long!"},
        {"tcp://10.1.2.3", "tcp", AF_INET, "10.1.2.3", 1024, nullptr, nullptr},
        {"tcp://127.0.0.1:8080", "tcp", AF_INET, "127.0.0.1", 8080, nullptr, nullptr},
        {"tcp://127.0.0.1:0/lo", "tcp", AF_INET, "127.0.0.1", 0, "lo", nullptr},
        {"tcp://[::1]:99", "tcp", AF_INET6, "::1", 99, nullptr, nullptr},
        {"tcp://[fe80::1]:99/eth0", "tcp", AF_INET6, "fe80::1", 99, "eth0", nullptr},
        {"tcp://[::1]", "tcp", AF_INET6, "::1", 1024, nullptr, nullptr},
        {"tcp://*:4000", "tcp", AF_INET6, "::", 4000, nullptr, nullptr},
        {"tcp://*", "tcp", AF_INET6, "::", 1024, nullptr, nullptr},
        {"tcp://1.2.3.4:", nullptr, 0, nullptr, 0, nullptr, "malformed port, expected some digits or something!"},
        {"tcp://1.2.3.4:12a", nullptr, 0, nullptr, 0, nullptr, "malformed port, expected :portnum, got :12a"},
        {"tcp://1.2.3.4:70000", nullptr, 0, nullptr, 0, nullptr, "malformed port, expected :portnum"},
        {"tcp://[::1]x", nullptr, 0, nullptr, 0, nullptr, "malformed port, expected :portnum, got x"},
        {"tcp://[::1:99", nullptr, 0, nullptr, 0, nullptr, "malformed IPv6 address, missing matching ]."},
        {"tcp://1.2.3.4/", nullptr, 0, nullptr, 0, nullptr, "bad interface!"},
        {"tcp://1.2.3:80", nullptr, 0, nullptr, 0, nullptr, "1.2.3 is not an IPv4 address!"},
        {"tcp://[1.2.3.4]", nullptr, 0, nullptr, 0, nullptr, "1.2.3.4 is not an IPv6 address!"},
        {"sctp://1.2.3.4", nullptr, 0, nullptr, 0, nullptr, "Unable to find transport sctp"},
        {"unix:/sbtnix", nullptr, 0, nullptr, 0, nullptr,
         "Invalid transport format, expect transport://address, got unix:/sbtnix"},
    };
    for (const AddressCase &c : cases) {
        SCOPED_TRACE(c.text);
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        // Zeroed so that ifname is null, and free below is harmless, when a text is refused before
        // an interface is stored.
        xmlrpc_sockaddr a{};
        const xmlrpc_transport *t = xmlrpc_parse_address(&env, c.text.c_str(), &a);
        if (!c.transport) {
            EXPECT_EQ(t, nullptr);
            ASSERT_TRUE(env.fault_occurred);
            EXPECT_EQ(env.fault_code, -500);
            EXPECT_NE(strstr(env.fault_string, c.fault), nullptr) << env.fault_string;
        } else {
            // Fatal, because the next line dereferences t.
            ASSERT_NE(t, nullptr) << (env.fault_string ? env.fault_string : "");
            EXPECT_STREQ(t->name, c.transport);
            EXPECT_EQ(a.addr.ss_family, c.family);
            EXPECT_EQ(host_of(a), c.host);
            if (c.family == AF_UNIX) {
                // The whole structure is the name's length: zero padding included.
                EXPECT_EQ(a.len, sizeof(sockaddr_un));
                EXPECT_EQ(reinterpret_cast<const sockaddr_un *>(&a.addr)->sun_path[0], 0);
            } else {
                EXPECT_EQ(port_of(a), c.port);
            }
            // Null is mapped to an empty text on both sides, so a row without an interface matches
            // a null ifname.
            EXPECT_STREQ(a.ifname ? a.ifname : "", c.ifname ? c.ifname : "");
        }
        // The interface name is heap memory that the caller of the parser owns, so each row
        // releases its own.
        free(a.ifname);
        xmlrpc_env_clean(&env);
    }
}

}  // namespace
