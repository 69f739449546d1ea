/*
 * Runs the unix and tcp transports over real sockets inside one process: messages both ways,
 * time-outs, a closed peer, refused input and failed listens. A Link listens, connects and
 * accepts, and the tests then call send and recv through each connection's transport table with
 * messages built by hand. Faults come back in an Env; the socket layer leaves a fault already held
 * there as it is, so a new failure needs an env without one.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libwirecall/client.h"
#include "libwirecall/transport.h"
#include "wctest.h"

namespace {

// A listener, a client connected to it and the server side of that connection.
struct Link {
    xmlrpc_conn *listener = nullptr;
    xmlrpc_conn *client = nullptr;
    xmlrpc_conn *server = nullptr;
    std::string address;

    // Connect and accept can follow each other in one thread because the kernel queues the
    // connection for the listener. The listener is non-blocking, so an accept after a failed
    // connect gives null and does not hang.
    explicit Link(bool tcp)
    {
        Env env;
        listener = xmlrpc_listen(&env.e, tcp ? "tcp://127.0.0.1:0" : wctest::unix_address().c_str());
        EXPECT_NE(listener, nullptr) << env.text();
        if (!listener)
            return;
        // With port 0 the kernel picks the port and tcp_listen stores it in local, so it is read
        // back from there. The unix name comes from the listener because a second unix_address()
        // call would give another name.
        address = tcp ? "tcp://127.0.0.1:" + std::to_string(ntohs(reinterpret_cast<sockaddr_in *>(
                                                                       &listener->local.addr)->sin_port))
                      : listener->address;
        client = xmlrpc_connect(&env.e, address.c_str());
        EXPECT_FALSE(env.e.fault_occurred) << env.text();
        server = xmlrpc_accept(&env.e, listener);
        EXPECT_NE(server, nullptr) << env.text();
        // An accepted connection has no receive buffer until xmlrpc_conn_ready allocates it, so
        // this must come before the first recv.
        if (server)
            EXPECT_EQ(0, xmlrpc_conn_ready(&env.e, server)) << env.text();
    }
    ~Link()
    {
        xmlrpc_free_conn(client);
        xmlrpc_free_conn(server);
        xmlrpc_free_conn(listener);
    }
};

// A TLV string message: header, then text with its NUL.
std::vector<uint8_t> message(const std::string &text)
{
    uint32_t n = static_cast<uint32_t>(text.size() + 1);
    // The length is big-endian and counts the NUL but not the header: "hello" gives 0, 0, 0, 6 and
    // a message of 14 bytes.
    std::vector<uint8_t> m = {0xA5, 0xFE, 4, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    m.insert(m.end(), text.begin(), text.end());
    m.push_back(0);
    return m;
}

void send_bytes(xmlrpc_env *env, xmlrpc_conn *c, const std::vector<uint8_t> &m, size_t pieces = 1)
{
    std::vector<iovec> v;
    // Rounded up, so that at most `pieces` segments result: 14 bytes in 3 pieces give segments of
    // 5, 5 and 4. pieces must not be 0.
    size_t step = (m.size() + pieces - 1) / pieces;
    for (size_t off = 0; off < m.size(); off += step)
        v.push_back({const_cast<uint8_t *>(m.data() + off), std::min(step, m.size() - off)});
    c->transport->send(env, c, v.data(), static_cast<int>(v.size()), static_cast<int>(m.size()));
}

class Transport : public testing::TestWithParam<bool> {};

TEST_P(Transport, MessagesBothWays)
{
    Link link(GetParam());
    ASSERT_TRUE(link.server);
    // Far more segments than one gathering write takes.
    std::vector<uint8_t> big = message(std::string(5000, 'x'));
    const std::vector<uint8_t> msgs[] = {message("hello"), big};
    for (const auto &m : msgs) {
        Env env;
        // The big message goes out as 5009 one-byte segments, whose tail the sender has to join;
        // the 14-byte one is small enough to be copied into one buffer first.
        send_bytes(&env.e, link.client, m, m.size() > 100 ? m.size() : 3);
        link.server->transport->recv(&env.e, link.server);
        ASSERT_FALSE(env.e.fault_occurred) << env.text();
        EXPECT_EQ(std::vector<uint8_t>(link.server->buf, link.server->buf + link.server->len), m);
        link.server->len = 0;  // the caller's part once the message is taken
        send_bytes(&env.e, link.server, m);
        link.client->transport->recv(&env.e, link.client);
        ASSERT_FALSE(env.e.fault_occurred) << env.text();
        EXPECT_EQ(link.client->len, static_cast<int>(m.size()));
        link.client->len = 0;
    }
}

TEST_P(Transport, FailuresAreConnectionFaults)
{
    Link link(GetParam());
    ASSERT_TRUE(link.server);
    {
        // Nothing arrives: the caller gets its time-out back, not a hang.
        Env env;
        link.client->timeout = 100;
        auto t0 = std::chrono::steady_clock::now();
        link.client->transport->recv(&env.e, link.client);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(env.e.fault_code, XMLRPC_FAULT_NETWORK);
        // The text starts with the reporting function and line, so the comparison begins at the
        // word found and also proves that nothing follows it.
        EXPECT_STREQ(strstr(env.text(), "timeout"), "timeout after 100 mS");
        EXPECT_GE(ms.count(), 90);
        EXPECT_LT(ms.count(), 2000);
    }
    {
        Env env;
        xmlrpc_close_conn(link.server);
        link.client->transport->recv(&env.e, link.client);
        EXPECT_EQ(env.e.fault_code, XMLRPC_FAULT_NETWORK);
        EXPECT_NE(strstr(env.text(), "bad read: remote end closed connection!"), nullptr) << env.text();
    }
    {
        // Writing to the vanished peer must not raise SIGPIPE.
        Env env;
        // Over tcp the first write after the close can still succeed, since the peer's reset only
        // comes in answer to it.
        for (int i = 0; i < 3 && !env.e.fault_occurred; i++)
            send_bytes(&env.e, link.client, message("anyone?"));
        EXPECT_EQ(env.e.fault_code, XMLRPC_FAULT_NETWORK);
    }
    {
        Env env;
        EXPECT_EQ(xmlrpc_connect(&env.e, GetParam() ? "tcp://127.0.0.1:1" : wctest::unix_address().c_str()),
                  nullptr);
        EXPECT_EQ(env.e.fault_code, XMLRPC_FAULT_NETWORK);
        EXPECT_NE(strstr(env.text(), "connect"), nullptr) << env.text();
    }
}

// A peer that never reads: the sender gets its time-out back, as a
// receiver does.
TEST_P(Transport, SendToAPeerThatNeverReadsTimesOut)
{
    Link link(GetParam());
    ASSERT_TRUE(link.server);
    Env env;
    link.client->timeout = 100;
    std::vector<uint8_t> big = message(std::string(100000, 'x'));
    // Up to 1000 messages of 100009 bytes go out with nobody reading; once the socket buffers are
    // full, a send waits out its 100 ms and its fault ends the loop.
    for (int i = 0; i < 1000 && !env.e.fault_occurred; i++)
        send_bytes(&env.e, link.client, big);
    EXPECT_EQ(env.e.fault_code, XMLRPC_FAULT_NETWORK);
    EXPECT_STREQ(strstr(env.text(), "timeout"), "timeout after 100 mS");
}

INSTANTIATE_TEST_SUITE_P(, Transport, testing::Values(false, true),
                         [](const auto &p) { return p.param ? "tcp" : "unix"; });

TEST(Socket, TcpMessageInThreeWrites)
{
    Link link(true);
    ASSERT_TRUE(link.server);
    std::vector<uint8_t> m = message("split across three writes");
    // The message has 34 bytes, so the writes carry 5, 7 and 22: after the first its length is
    // still unknown, after the second recv can tell that it needs 34.
    const size_t cuts[] = {0, 5, 12, m.size()};  // the header itself is split
    std::thread writer([&] {
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(write(link.client->fd, m.data() + cuts[i], cuts[i + 1] - cuts[i]),
                      static_cast<ssize_t>(cuts[i + 1] - cuts[i]));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    Env env;
    link.server->transport->recv(&env.e, link.server);
    // Joined before the assertion, because returning with the thread still joinable would end the
    // process.
    writer.join();
    ASSERT_FALSE(env.e.fault_occurred) << env.text();
    EXPECT_EQ(std::vector<uint8_t>(link.server->buf, link.server->buf + link.server->len), m);
}

TEST(Socket, TcpBadMagicAndOversizeAreRefused)
{
    const std::vector<uint8_t> bad[] = {
        {0x12, 0x34, 4, 0, 0, 0, 0, 1, 0},
        {0xA5, 0xFE, 5, 0, 0xff, 0xff, 0xff, 0xff},  // longer than any buffer
    };
    for (const auto &m : bad) {
        // The server side has no time-out: if recv waited for the rest of the second message, the
        // test would hang.
        Link link(true);
        ASSERT_TRUE(link.server);
        ASSERT_EQ(write(link.client->fd, m.data(), m.size()), static_cast<ssize_t>(m.size()));
        Env env;
        link.server->transport->recv(&env.e, link.server);
        EXPECT_EQ(env.e.fault_code, XMLRPC_FAULT_NETWORK) << env.text();
    }
}

TEST(Socket, LocalPeerIsIdentifiedByTheKernel)
{
    Link local(false), tcp(true);
    ASSERT_TRUE(local.server && tcp.server);
    EXPECT_EQ(local.server->peer.verified, 1);
    // Both ends live in this process, so the peer's credentials are the test's own. tcp_accept
    // fills in no peer, which leaves the zeros from allocation.
    EXPECT_EQ(local.server->peer.uid, geteuid());
    EXPECT_EQ(local.server->peer.pid, getpid());
    EXPECT_EQ(local.server->peer.trusted, 1);
    EXPECT_EQ(tcp.server->peer.verified, 0);
    EXPECT_EQ(tcp.server->peer.trusted, 0);
}

TEST(Socket, ListenFailures)
{
    Env a, b;
    xmlrpc_conn *first = xmlrpc_listen(&a.e, wctest::unix_address().c_str());
    ASSERT_NE(first, nullptr) << a.text();
    // The same abstract name twice, and a name that does not parse.
    EXPECT_EQ(xmlrpc_listen(&a.e, first->address), nullptr);
    EXPECT_NE(strstr(a.text(), "bind() failed"), nullptr) << a.text();
    // A second env, because the first already holds the bind fault.
    EXPECT_EQ(xmlrpc_listen(&b.e, "tcp://1.2.3"), nullptr);
    EXPECT_NE(strstr(b.text(), "not an IPv4 address"), nullptr) << b.text();
    xmlrpc_free_conn(first);
}

}  // namespace
