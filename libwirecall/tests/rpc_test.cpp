#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "libhearth/timing.h"
#include "libwirecall/client.h"
#include "libwirecall/server.h"
#include "wctest.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Values handed back by a call, released at the end of the scope.
struct Result {
    xmlrpc_value *v;
    explicit Result(xmlrpc_value *v) : v(v) {}
    ~Result()
    {
        if (v)
            xmlrpc_DECREF(v);
    }
};

std::atomic<int> calls_counted;

xmlrpc_value *echo(xmlrpc_env *, xmlrpc_value *params, void *)
{
    calls_counted++;
    xmlrpc_INCREF(params);
    return params;
}

xmlrpc_value *nap(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    int ms = 0;
    xmlrpc_parse_value(env, params, "(i)", &ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return xmlrpc_build_value(env, "i", ms);
}

xmlrpc_value *big(xmlrpc_env *env, xmlrpc_value *params, void *)
{
    int n = 0;
    xmlrpc_parse_value(env, params, "(i)", &n);
    std::vector<uint8_t> bytes(n);
    return xmlrpc_build_value(env, "6", bytes.data(), bytes.size());
}

// The caller as the server sees it: app, user, kernel-verified, trusted.
xmlrpc_value *whoami(xmlrpc_env *env, xmlrpc_value *, void *)
{
    const char *app = nullptr, *user = nullptr;
    xmlrpc_get_credentials(env, "{s:s,s:s,*}", "app", &app, "user", &user);
    xmlrpc_peer peer{};
    if (xmlrpc_get_peer(&peer))
        xmlrpc_error(env, "%s/%d: no peer", __func__, __LINE__);
    return xmlrpc_build_value(env, "(ssii)", app, user, peer.verified, peer.trusted);
}

class Rpc : public testing::Test {
protected:
    std::string local = wctest::unix_address();
    std::string tcp = "tcp://127.0.0.1:" + std::to_string(wctest::free_tcp_port());
    std::thread loop;
    int fds_before = 0;

    void start()
    {
        xmlrpc_server_init();
        xmlrpc_server_add_method_w_doc("test.echo", echo, nullptr, "V:V", "");
        xmlrpc_server_add_method_w_doc("test.nap", nap, nullptr, "i:i", "");
        xmlrpc_server_add_method_w_doc("test.whoami", whoami, nullptr, "V:", "");
        xmlrpc_server_add_method_w_doc("test.big", big, nullptr, "6:i", "");
        Env env;
        xmlrpc_listen_on(&env.e, (local + "," + tcp).c_str());
        ASSERT_FALSE(env.e.fault_occurred) << env.text();
        loop = std::thread(xmlrpc_server_run);
    }
    void stop()
    {
        xmlrpc_server_stop();
        if (loop.joinable())
            loop.join();
        xmlrpc_server_fini();
    }
    void SetUp() override
    {
        fds_before = wctest::open_fds();
        xmlrpc_client_init();
        start();
    }
    void TearDown() override
    {
        stop();
        xmlrpc_client_cleanup();
        xmlrpc_limit_set(XMLRPC_LIMIT_TIMEOUT, 40000);
        xmlrpc_limit_set(XMLRPC_LIMIT_CLIENTS, 3);
        EXPECT_EQ(wctest::open_fds(), fds_before) << "descriptors leaked";
    }

    // Echoes an int and a text; true when both came back.
    bool echo_ok(const std::string &host, int n, std::string *fault = nullptr)
    {
        Env env;
        std::string text = "call " + std::to_string(n);
        Result r(xmlrpc_client_call(&env.e, host.c_str(), "test.echo", "(is)", n, text.c_str()));
        int got = -1;
        const char *back = "";
        if (!env.e.fault_occurred)
            xmlrpc_parse_value(&env.e, r.v, "(is)", &got, &back);
        if (fault)
            *fault = env.text();
        return !env.e.fault_occurred && got == n && text == back;
    }
};

TEST_F(Rpc, EchoAndThreadInfoOverBothTransports)
{
    for (const std::string &host : {local, tcp}) {
        SCOPED_TRACE(host);
        Env env;
        Result nested(xmlrpc_build_value(&env.e, "(i{s:d,s:(s6)})", 7, "pi", 3.5, "list", "x", "\1\2", size_t(2)));
        Result r(xmlrpc_client_call_params(&env.e, host.c_str(), "test.echo", nested.v));
        ASSERT_FALSE(env.e.fault_occurred) << env.text();
        int i = 0;
        double d = 0;
        const char *s = nullptr;
        const void *data = nullptr;
        size_t n = 0;
        xmlrpc_parse_value(&env.e, r.v, "(i{s:d,s:(s6),*})", &i, "pi", &d, "list", &s, &data, &n);
        ASSERT_FALSE(env.e.fault_occurred) << env.text();
        EXPECT_EQ(i, 7);
        EXPECT_EQ(d, 3.5);
        EXPECT_STREQ(s, "x");
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(memcmp(data, "\1\2", 2), 0);

        // A second connection held open: the server counts two workers,
        // and the next call reuses the cached one rather than a third.
        xmlrpc_conn *held = xmlrpc_get_conn(&env.e, host.c_str());
        ASSERT_NE(held, nullptr) << env.text();
        // The worker of an earlier round's last connection may still be
        // ending, so the count may start one too high.
        for (int round = 0, tries = 0; round < 2; tries++) {
            Result info(xmlrpc_client_call(&env.e, host.c_str(), "server.getThreadInfo", "()"));
            int live = 0, max = 0;
            xmlrpc_parse_value(&env.e, info.v, "(ii)", &live, &max);
            ASSERT_FALSE(env.e.fault_occurred) << env.text();
            EXPECT_EQ(max, 128);
            if (live != 2 && round == 0 && tries < 50) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            EXPECT_EQ(live, 2);
            round++;
        }
        xmlrpc_put_conn(held);
        xmlrpc_network_fini();

        // Closed connections end their workers; the loop reaps them.
        int live = 0;
        for (int i = 0; i < 50 && live != 1; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Result info(xmlrpc_client_call(&env.e, host.c_str(), "server.getThreadInfo", "()"));
            int max = 0;
            xmlrpc_parse_value(&env.e, info.v, "(ii)", &live, &max);
            xmlrpc_network_fini();
        }
        EXPECT_EQ(live, 1);
    }
}

TEST_F(Rpc, FaultsOfTheServerAndItsHandlers)
{
    Env env;
    Result r(xmlrpc_client_call(&env.e, local.c_str(), "no.such", "()"));
    EXPECT_EQ(r.v, nullptr);
    EXPECT_EQ(env.e.fault_code, -500);
    EXPECT_NE(strstr(env.text(), "Remote error: "), nullptr);
    EXPECT_NE(strstr(env.text(), "No such method named 'no.such'"), nullptr) << env.text();

    // A result too large for one message becomes a fault reply.
    Env big_env;
    Result huge(xmlrpc_client_call(&big_env.e, local.c_str(), "test.big", "(i)", 200000));
    EXPECT_NE(strstr(big_env.text(), "Message too large"), nullptr) << big_env.text();

    // No credential announced yet; the connection still serves afterwards.
    Env env2;
    Result who(xmlrpc_client_call(&env2.e, local.c_str(), "test.whoami", "()"));
    EXPECT_NE(strstr(env2.text(), "no credentials"), nullptr) << env2.text();
    EXPECT_TRUE(echo_ok(local, 1));

    // Off a worker thread there is no connection to ask about.
    Env env3;
    const char *app = nullptr;
    xmlrpc_get_credentials(&env3.e, "{s:s,*}", "app", &app);
    EXPECT_NE(strstr(env3.text(), "no connection"), nullptr);
    xmlrpc_peer peer;
    EXPECT_EQ(xmlrpc_get_peer(&peer), -1);
}

// How often the server ran "server.setCred", from its timing record.
uint64_t announcements()
{
    uint64_t n = 0;
    stat_rec_iterate(
        [](stat_rec *rec, void *ctx) {
            if (strcmp(rec->name, "server.setCred") == 0)
                *static_cast<uint64_t *>(ctx) = rec->count;
        },
        &n);
    return n;
}

TEST_F(Rpc, CredentialsFollowEveryChange)
{
    for (const char *user : {"alice", "bob"}) {
        Env env;
        xmlrpc_set_credentials(&env.e, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", user, "via", 1,
                               "remotely_authed", 0);
        uint64_t before = announcements();
        // Each connection announces once per change, not before every call.
        for (int round = 0; round < 2; round++) {
            for (const std::string &host : {local, tcp}) {
                Result r(xmlrpc_client_call(&env.e, host.c_str(), "test.whoami", "()"));
                const char *app = nullptr, *who = nullptr;
                int verified = -1, trusted = -1;
                xmlrpc_parse_value(&env.e, r.v, "(ssii)", &app, &who, &verified, &trusted);
                ASSERT_FALSE(env.e.fault_occurred) << env.text();
                EXPECT_STREQ(app, "cli");
                EXPECT_STREQ(who, user);
                EXPECT_EQ(verified, host == local);
                EXPECT_EQ(trusted, host == local);
            }
        }
        EXPECT_EQ(announcements() - before, 2u);
    }
}

// Only a root peer (or one of the server's own user) may speak for others
// on the local socket; tcp peers cannot be checked at all.
TEST_F(Rpc, AnnouncedCredentialNeedsATrustedPeer)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    xmlrpc_network_fini();  // the child must make its own connections
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
        alarm(20);
        close(out[0]);
        std::string report;
        if (setresgid(65534, 65534, 65534) || setresuid(65534, 65534, 65534))
            _exit(2);
        Env env;
        xmlrpc_set_credentials(&env.e, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", "admin", "via", 0,
                               "remotely_authed", 0);
        for (const std::string &host : {local, tcp}) {
            Result r(xmlrpc_client_call(&env.e, host.c_str(), "test.whoami", "()"));
            const char *app = "?", *who = "?";
            int verified = -1, trusted = -1;
            xmlrpc_parse_value(&env.e, r.v, "(ssii)", &app, &who, &verified, &trusted);
            report += std::string(env.text()) + "[" + app + "|" + who + "|" + std::to_string(verified) +
                      std::to_string(trusted) + "]";
        }
        xmlrpc_client_cleanup();
        if (write(out[1], report.data(), report.size()) < 0)
            _exit(3);
        _exit(0);
    }
    close(out[1]);
    std::string report;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        report.append(buf, n);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    char name[64] = "65534";
    if (passwd *pw = getpwuid(65534))
        snprintf(name, sizeof name, "%s", pw->pw_name);
    EXPECT_EQ(report, std::string("[|") + name + "|10][cli|admin|00]");

    // The root peer announcing the same is taken at its word.
    Env env;
    xmlrpc_set_credentials(&env.e, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", "admin", "via", 0,
                           "remotely_authed", 0);
    Result r(xmlrpc_client_call(&env.e, local.c_str(), "test.whoami", "()"));
    const char *app = nullptr, *who = nullptr;
    int verified = -1, trusted = -1;
    xmlrpc_parse_value(&env.e, r.v, "(ssii)", &app, &who, &verified, &trusted);
    ASSERT_FALSE(env.e.fault_occurred) << env.text();
    EXPECT_STREQ(app, "cli");
    EXPECT_STREQ(who, "admin");
    EXPECT_EQ(trusted, 1);
}

TEST_F(Rpc, SlowMethodCostsTheTimeOutNotAHang)
{
    xmlrpc_limit_set(XMLRPC_LIMIT_TIMEOUT, 300);
    Env env;
    auto t0 = Clock::now();
    Result r(xmlrpc_client_call(&env.e, local.c_str(), "test.nap", "(i)", 1500));
    long ms = ms_since(t0);
    EXPECT_EQ(r.v, nullptr);
    EXPECT_EQ(env.e.fault_code, XMLRPC_FAULT_NETWORK);
    EXPECT_NE(strstr(env.text(), "timeout after 300 mS"), nullptr) << env.text();
    // Two attempts of 300 ms with one second between them.
    EXPECT_GE(ms, 1500);
    EXPECT_LT(ms, 3500);
    // The late reply of the first attempt never answers a later call.
    xmlrpc_limit_set(XMLRPC_LIMIT_TIMEOUT, 40000);
    EXPECT_TRUE(echo_ok(local, 5));
}

TEST_F(Rpc, PeerThatClosesGivesAConnectionFaultAfterOneRetry)
{
    // A listener that takes each connection and drops it at once.
    for (bool use_tcp : {false, true}) {
        Env env;
        std::string address = use_tcp ? "tcp://127.0.0.1:" + std::to_string(wctest::free_tcp_port())
                                      : wctest::unix_address();
        xmlrpc_conn *l = xmlrpc_listen(&env.e, address.c_str());
        ASSERT_NE(l, nullptr) << env.text();
        std::atomic<bool> done{false};
        std::thread dropper([&] {
            while (!done) {
                pollfd p{l->fd, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) {
                    Env e;
                    xmlrpc_free_conn(xmlrpc_accept(&e.e, l));
                }
            }
        });
        auto t0 = Clock::now();
        Result r(xmlrpc_client_call(&env.e, address.c_str(), "test.echo", "()"));
        long ms = ms_since(t0);
        done = true;
        dropper.join();
        xmlrpc_free_conn(l);
        EXPECT_EQ(env.e.fault_code, XMLRPC_FAULT_NETWORK) << env.text();
        EXPECT_GE(ms, 1000);
    }
}

TEST_F(Rpc, RetryOnANewSocketAfterTheServerRestarts)
{
    EXPECT_TRUE(echo_ok(local, 1));
    EXPECT_TRUE(echo_ok(tcp, 2));
    stop();  // drops the cached connections' server ends
    start();
    auto t0 = Clock::now();
    std::string fault;
    EXPECT_TRUE(echo_ok(local, 3, &fault)) << fault;
    EXPECT_TRUE(echo_ok(tcp, 4, &fault)) << fault;
    EXPECT_GE(ms_since(t0), 2000);  // one second's wait for each
}

// Requests written by hand on a raw tcp socket, each in three writes.
TEST_F(Rpc, RawTcpRequests)
{
    struct Case {
        const char *format;  // the request as built
        int ok;
        const char *reply_text;  // part of the fault text
    };
    const Case cases[] = {
        {"(s())", 1, ""},
        {"(i())", 0, "Expected a string, got a int"},
        {"(s)", 0, "You asked for more array entries then I have"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        Env env;
        Result request(c.format[1] == 'i' ? xmlrpc_build_value(&env.e, c.format, 1)
                                          : xmlrpc_build_value(&env.e, c.format, "server.getThreadInfo"));
        iovec *segments = nullptr;
        int count = 0;
        size_t total = 0;
        xmlrpc_serialize(&env.e, request.v, &segments, &count, &total);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < count; i++)
            bytes.insert(bytes.end(), static_cast<uint8_t *>(segments[i].iov_base),
                         static_cast<uint8_t *>(segments[i].iov_base) + segments[i].iov_len);
        free(segments);

        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(tcp.substr(tcp.rfind(':') + 1))));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        const size_t cuts[] = {0, 3, bytes.size() / 2, bytes.size()};  // the header itself is split
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(write(fd, bytes.data() + cuts[i], cuts[i + 1] - cuts[i]), ssize_t(cuts[i + 1] - cuts[i]));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        uint8_t reply[512];
        ssize_t got = 0;
        while (got < 8 || got < ssize_t(xmlrpc_size_of_tlv(reply, got))) {
            ssize_t n = read(fd, reply + got, sizeof reply - got);
            ASSERT_GT(n, 0);
            got += n;
        }
        close(fd);
        xmlrpc_value *v = nullptr;
        xmlrpc_deserialize(&env.e, &v, reply, got);
        Result answer(v);
        int ok = -1;
        const char *text = nullptr;
        xmlrpc_value *result = nullptr;
        xmlrpc_parse_value(&env.e, v, "(bsV)", &ok, &text, &result);
        ASSERT_FALSE(env.e.fault_occurred) << env.text();
        EXPECT_EQ(ok, c.ok);
        EXPECT_NE(strstr(text, c.reply_text), nullptr) << text;
        if (ok) {
            int live = 0, max = 0;
            xmlrpc_parse_value(&env.e, result, "(ii)", &live, &max);
            EXPECT_EQ(live, 1);
        } else {
            EXPECT_EQ(xmlrpc_array_size(&env.e, result), 0);
        }
    }
}

TEST_F(Rpc, ListenersOpenAndClose)
{
    std::string extra = wctest::unix_address();
    Env env;
    xmlrpc_listen_on(&env.e, (extra + ",tcp://1.2.3").c_str());
    EXPECT_NE(strstr(env.text(), "1.2.3 is not an IPv4 address!"), nullptr) << env.text();
    EXPECT_TRUE(echo_ok(extra, 1));  // the first stayed open

    Env none;
    xmlrpc_stop_listening_on(&none.e, "unix://no-such-listener");
    EXPECT_NE(strstr(none.text(), "No such connection 'unix://no-such-listener'"), nullptr);
    Env closing;
    xmlrpc_stop_listening_on(&closing.e, extra.c_str());
    EXPECT_FALSE(closing.e.fault_occurred) << closing.text();
    xmlrpc_network_fini();
    std::string fault;
    EXPECT_FALSE(echo_ok(extra, 2, &fault));
    EXPECT_NE(fault.find("connect"), std::string::npos) << fault;
}

TEST_F(Rpc, CallerWaitsForAFreeConnectionSlot)
{
    xmlrpc_limit_set(XMLRPC_LIMIT_CLIENTS, 2);
    Env env;
    xmlrpc_conn *a = xmlrpc_get_conn(&env.e, local.c_str());
    xmlrpc_conn *b = xmlrpc_get_conn(&env.e, tcp.c_str());
    ASSERT_TRUE(a && b) << env.text();
    std::atomic<bool> finished{false};
    bool ok = false;
    std::thread caller([&] {
        ok = echo_ok(local, 9);
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(finished);
    xmlrpc_put_conn(b);  // an idle tcp connection: evicted for the local one
    caller.join();
    EXPECT_TRUE(ok);
    xmlrpc_put_conn(a);
}

// Load: many threads, many calls, no failure, no descriptor left behind.
TEST_F(Rpc, ManyThreadsManyCalls)
{
    const int threads = 64;
    const int calls = 10000;
    xmlrpc_limit_set(XMLRPC_LIMIT_CLIENTS, threads);
    std::atomic<int> failures{0}, done{0};
    std::atomic<int> next{0};
    std::string first_fault;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            const std::string &host = t % 2 ? tcp : local;
            for (int n; (n = next++) < calls;) {
                std::string fault;
                if (echo_ok(host, n, &fault)) {
                    done++;
                } else if (failures++ == 0) {
                    first_fault = fault;
                }
            }
        });
    }
    for (auto &th : pool)
        th.join();
    EXPECT_EQ(failures, 0) << first_fault;
    EXPECT_EQ(done, calls);
}

TEST_F(Rpc, SigintStopsTheServerUnderLoad)
{
    xmlrpc_limit_set(XMLRPC_LIMIT_CLIENTS, 64);
    std::atomic<bool> quit{false};
    std::atomic<int> done{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 64; t++) {
        pool.emplace_back([&, t] {
            while (!quit && echo_ok(t % 2 ? tcp : local, t))
                done++;
        });
    }
    while (done < 200)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto t0 = Clock::now();
    kill(getpid(), SIGINT);
    loop.join();
    EXPECT_LT(ms_since(t0), 3000);
    quit = true;
    for (auto &th : pool)
        th.join();
}

TEST_F(Rpc, StopDoesNotWaitForAPeerThatNeverReads)
{
    xmlrpc_limit_set(XMLRPC_LIMIT_TIMEOUT, 300);
    Env env;
    xmlrpc_conn *c = xmlrpc_connect(&env.e, local.c_str());
    ASSERT_NE(c, nullptr) << env.text();
    // Far more large replies than the socket holds, none of them read.
    Result request(xmlrpc_build_value(&env.e, "(s(i))", "test.big", 120000));
    iovec *segments = nullptr;
    int count = 0;
    size_t total = 0;
    xmlrpc_serialize(&env.e, request.v, &segments, &count, &total);
    for (int i = 0; i < 30 && !env.e.fault_occurred; i++)
        c->transport->send(&env.e, c, segments, count, static_cast<int>(total));
    free(segments);
    ASSERT_FALSE(env.e.fault_occurred) << env.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the worker is stuck writing by now
    auto t0 = Clock::now();
    xmlrpc_server_stop();
    loop.join();
    EXPECT_LT(ms_since(t0), 3000);
    xmlrpc_free_conn(c);
}

TEST(LimitsDeathTest, IdOutsideTheTableStops)
{
    EXPECT_DEATH(xmlrpc_limit_set(XMLRPC_N_LIMITS, 1), "id > XMLRPC_N_LIMITS");
    EXPECT_DEATH(xmlrpc_limit_get(XMLRPC_N_LIMITS), "id > XMLRPC_N_LIMITS");
}

}  // namespace
