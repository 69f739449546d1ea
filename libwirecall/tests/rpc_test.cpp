#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failing_new.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/pthread_lock.h"
#include "libhearth/tests/scratch_dir.h"
#include "libhearth/timing.h"
#include "libwirecall/client.h"
#include "libwirecall/server.h"
#include "stack_overflow.h"
#include "other_user.h"
#include "testlog.h"
#include "wctest.h"

namespace {

// Of many client threads, every eighth calls over tcp: one host holds at
// most 16 workers.
constexpr int TCP_EVERY = 8;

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

// The kernel's address of a "unix://name" text.
sockaddr_un unix_sockaddr(const std::string &address)
{
    std::string name = address.substr(strlen("unix://"));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path + 1, name.data(), name.size());
    return a;
}

// A plain local socket connected to `a`; -1 on failure.  Allocates nothing.
int unix_connect(const sockaddr_un &a)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0)
        return fd;
    close(fd);
    return -1;
}

// A plain socket connected to a "tcp://127.0.0.1:port" or "unix://name"
// address, outside the library; a tcp one from the loopback address
// 127.0.0.<from>; -1 on failure.
int raw_connect(const std::string &address, int from = 1)
{
    if (!address.starts_with("tcp://"))
        return unix_connect(unix_sockaddr(address));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(from));
    if (bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        return fd;
    close(fd);
    return -1;
}

// One reply read from a raw tcp socket: flag, fault text and result, or a
// failure of the test.
struct RawReply {
    int ok = -1;
    std::string text;
    xmlrpc_value *value = nullptr;  // the whole reply, one reference
    xmlrpc_value *result = nullptr;
    ~RawReply()
    {
        if (value)
            xmlrpc_DECREF(value);
    }
};

void read_reply(int fd, std::vector<uint8_t> *pending, RawReply *r)
{
    std::vector<uint8_t> &got = *pending;
    while (got.size() < 8 || got.size() < xmlrpc_size_of_tlv(got.data(), got.size())) {
        uint8_t buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0) << "connection ended with " << got.size() << " bytes";
        got.insert(got.end(), buf, buf + n);
    }
    size_t size = xmlrpc_size_of_tlv(got.data(), got.size());
    Env env;
    xmlrpc_deserialize(&env.e, &r->value, got.data(), size);
    got.erase(got.begin(), got.begin() + static_cast<long>(size));
    const char *text = nullptr;
    xmlrpc_parse_value(&env.e, r->value, "(bsV)", &r->ok, &text, &r->result);
    ASSERT_FALSE(env.e.fault_occurred) << env.text();
    r->text = text;
}

int live_threads()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Waits, boundedly, until cond holds; its last answer.
template <class F>
bool eventually(F cond)
{
    for (int i = 0; i < 200; i++) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond();
}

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

std::atomic<int> holding;

// Waits a day inside a wait scope, as a handler waits for an event that
// does not come: only the server can end it early.
xmlrpc_value *hold(xmlrpc_env *env, xmlrpc_value *, void *)
{
    struct counted {
        counted() { holding++; }
        ~counted() { holding--; }
    } held;
    static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    static pthread_cond_t never;
    static int made = clock_cond_init(&never);
    xmlrpc_wait_scope wait;
    struct timespec deadline;
    clock_deadline(&deadline, 24 * 3600 * 1000);
    pthread_locked lock(&mu);
    int rc = made;
    while (rc == 0)
        rc = clock_cond_timedwait(&never, &mu, &deadline);
    return xmlrpc_build_value(env, "i", rc);
}

// Sends one request on a connection of its own and leaves the reply unread;
// the connection, or none.
xmlrpc_conn *send_only(const std::string &host, const char *method)
{
    Env env;
    xmlrpc_conn *c = xmlrpc_connect(&env.e, host.c_str());
    if (!c)
        return nullptr;
    Result request(xmlrpc_build_value(&env.e, "(s())", method));
    iovec *segments = nullptr;
    int count = 0;
    size_t total = 0;
    xmlrpc_serialize(&env.e, request.v, &segments, &count, &total);
    if (!env.e.fault_occurred)
        c->transport->send(&env.e, c, segments, count, static_cast<int>(total));
    free(segments);
    if (env.e.fault_occurred) {
        xmlrpc_free_conn(c);
        return nullptr;
    }
    return c;
}

// The server's count of live workers, or -1.
int workers_in_use(const std::string &host)
{
    Env env;
    Result r(xmlrpc_client_call(&env.e, host.c_str(), "server.getThreadInfo", "()"));
    int in_use = -1, most = -1;
    if (r.v)
        xmlrpc_parse_value(&env.e, r.v, "(ii)", &in_use, &most);
    return env.e.fault_occurred ? -1 : in_use;
}

// Of these connections, the number the server has closed.
int closed_by_server(const std::vector<int> &fds)
{
    int n = 0;
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        n += poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP));
    }
    return n;
}

// Waits, boundedly, until the server has closed `want` of the connections;
// the number closed then.
int wait_closed(const std::vector<int> &fds, int want)
{
    for (int i = 0; i < 400 && closed_by_server(fds) < want; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return closed_by_server(fds);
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
        xmlrpc_server_add_method_w_doc("test.hold", hold, nullptr, "i:", "");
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
        xmlrpc_server_set_idle_timeout(60000);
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
    std::string report = report_as_user(65534, [&] {
        std::string r;
        Env env;
        xmlrpc_set_credentials(&env.e, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", "admin", "via", 0,
                               "remotely_authed", 0);
        for (const std::string &host : {local, tcp}) {
            Result res(xmlrpc_client_call(&env.e, host.c_str(), "test.whoami", "()"));
            const char *app = "?", *who = "?";
            int verified = -1, trusted = -1;
            xmlrpc_parse_value(&env.e, res.v, "(ssii)", &app, &who, &verified, &trusted);
            r += std::string(env.text()) + "[" + app + "|" + who + "|" + std::to_string(verified) +
                 std::to_string(trusted) + "]";
        }
        xmlrpc_client_cleanup();
        return r;
    });

    char name[64] = "65534";
    if (passwd *pw = getpwuid(65534))
        snprintf(name, sizeof name, "%s", pw->pw_name);
    EXPECT_EQ(report, std::string("[|") + name + "|10][cli|admin|00]");

    // Announced again on every new connection: the ignoring line once a
    // minute, then how many were held back.
    struct timespec tod, mono;
    clock_time_of_day(&tod);
    clock_monotonic(&mono);
    clock_manual_start(&tod, &mono);
    clock_manual_advance(61LL * 1000000000);  // past this user's earlier line
    testlog::clear();
    auto announce = [&](int connections) {
        return report_as_user(65534, [&] {
            std::string r;
            for (int i = 0; i < connections; i++) {
                xmlrpc_client_cleanup();
                Env env;
                xmlrpc_set_credentials(&env.e, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", "admin", "via", 0,
                                       "remotely_authed", 0);
                Result res(xmlrpc_client_call(&env.e, local.c_str(), "test.whoami", "()"));
                r += env.text();
            }
            xmlrpc_client_cleanup();
            return r;
        });
    };
    EXPECT_EQ(announce(5), "");
    EXPECT_EQ(testlog::count("Ignoring credential announced by uid 65534"), 1);
    clock_manual_advance(61LL * 1000000000);
    EXPECT_EQ(announce(1), "");
    clock_manual_stop();
    EXPECT_EQ(testlog::count("Ignoring credential announced by uid 65534"), 2);
    EXPECT_TRUE(testlog::contains("4 more ignored credentials of uid 65534 were not logged\n"));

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
        std::vector<uint8_t> bytes = wctest::wire_bytes(request.v);
        int fd = raw_connect(tcp);
        ASSERT_GE(fd, 0);
        const size_t cuts[] = {0, 3, bytes.size() / 2, bytes.size()};  // the header itself is split
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(write(fd, bytes.data() + cuts[i], cuts[i + 1] - cuts[i]), ssize_t(cuts[i + 1] - cuts[i]));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<uint8_t> pending;
        RawReply reply;
        read_reply(fd, &pending, &reply);
        close(fd);
        if (HasFatalFailure())
            return;
        int ok = reply.ok;
        const char *text = reply.text.c_str();
        xmlrpc_value *result = reply.result;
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
            // The tcp threads stay within one host's share of the workers.
            const std::string &host = t % TCP_EVERY == 0 ? tcp : local;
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
            while (!quit && echo_ok(t % TCP_EVERY == 0 ? tcp : local, t))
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

// A handler's wait ends when its peer goes away, over either transport.
TEST_F(Rpc, AHandlersWaitEndsWhenItsPeerGoesAway)
{
    std::vector<xmlrpc_conn *> held;
    for (const std::string &host : {local, tcp}) {
        held.push_back(send_only(host, "test.hold"));
        ASSERT_NE(held.back(), nullptr) << host;
    }
    ASSERT_TRUE(eventually([] { return holding == 2; }));
    for (xmlrpc_conn *c : held)
        xmlrpc_free_conn(c);
    EXPECT_TRUE(eventually([] { return holding == 0; })) << holding;
    EXPECT_TRUE(eventually([&] { return workers_in_use(local) == 1; }));  // the count's own call
}

// The stop cancels every worker, those waiting in a handler included.
TEST_F(Rpc, StopEndsTheWaitsOfHandlers)
{
    std::vector<xmlrpc_conn *> held;
    for (const std::string &host : {local, tcp, local}) {
        held.push_back(send_only(host, "test.hold"));
        ASSERT_NE(held.back(), nullptr) << host;
    }
    ASSERT_TRUE(eventually([] { return holding == 3; }));
    auto t0 = Clock::now();
    kill(getpid(), SIGINT);
    loop.join();
    EXPECT_LT(ms_since(t0), 3000);
    EXPECT_EQ(holding, 0);
    for (xmlrpc_conn *c : held)
        xmlrpc_free_conn(c);
}

// A restricted peer's user gets 16 workers; its further connections are
// closed at once, with one log line.
TEST_F(Rpc, ARestrictedUserHoldsASmallShareOfTheWorkers)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    testlog::clear();
    std::string report = report_as_user(65534, [&] {
        std::vector<int> fds;
        for (int i = 0; i < 40; i++)
            fds.push_back(raw_connect(local));
        std::string r = "closed " + std::to_string(wait_closed(fds, 24)) + " of " + std::to_string(fds.size());
        for (int fd : fds)
            close(fd);
        return r;
    });
    EXPECT_EQ(report, "closed 24 of 40");
    EXPECT_EQ(testlog::count("closing a connection of uid 65534: at the limit of connections of one user"), 1);
}

// Peers the kernel cannot name (tcp) hold the restricted share of the
// workers, 16 per remote host; every loopback address is this one host,
// whichever a local user binds.  Root on the local socket is still served,
// and so is another local user.
TEST_F(Rpc, TcpPeersHoldASmallShareOfTheWorkersPerHost)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    testlog::clear();
    struct {
        int from;    // 127.0.0.<from>
        int tries;
        int closed;  // by the server
    } hosts[] = {{1, 40, 24}, {2, 40, 40}, {3, 4, 4}};
    std::vector<int> all;
    for (const auto &h : hosts) {
        SCOPED_TRACE(h.from);
        std::vector<int> fds;
        for (int i = 0; i < h.tries; i++) {
            fds.push_back(raw_connect(tcp, h.from));
            ASSERT_GE(fds.back(), 0);
        }
        EXPECT_EQ(wait_closed(fds, h.closed), h.closed);
        all.insert(all.end(), fds.begin(), fds.end());
    }
    std::string fault;
    EXPECT_TRUE(echo_ok(local, 1, &fault)) << fault;
    EXPECT_EQ(closed_by_server(all), 68);
    EXPECT_TRUE(testlog::contains("closing a connection of tcp peer 127.0.0.1: at the limit of connections of one host"));
    xmlrpc_network_fini();  // the child must make its own connections
    std::string report = report_as_user(65534, [&] {
        std::string r = echo_ok(local, 2) ? "served" : "refused";
        xmlrpc_client_cleanup();
        return r;
    });
    EXPECT_EQ(report, "served");
    for (int fd : all)
        close(fd);
}

// A restricted user that opens and drops connections as fast as it can
// (16 at once) never keeps root's calls out of the listener's queue.
TEST_F(Rpc, AConnectFloodLeavesRootsCallsServed)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    int stop[2], going[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(going), 0);
    const sockaddr_un a = unix_sockaddr(local);
    xmlrpc_network_fini();  // the child must make its own connections
    std::string report;
    std::thread flooder([&] {
        report = report_as_user(65534, [&] {
            close(stop[1]);
            close(going[0]);
            std::atomic<long> made{0};
            std::vector<std::thread> crowd;
            for (int t = 0; t < 16; t++)
                crowd.emplace_back([&] {
                    for (pollfd p{stop[0], POLLIN, 0}; poll(&p, 1, 0) == 0;) {
                        int fd = unix_connect(a);
                        if (fd >= 0 && made++ == 0 && write(going[1], "g", 1) != 1)
                            _exit(4);
                        if (fd >= 0)
                            close(fd);
                    }
                });
            for (std::thread &t : crowd)
                t.join();
            return std::string(made > 0 ? "flooded" : "never connected");
        });
    });
    // The child has its own copies of the pipes once the crowd is going.
    char g;
    const bool going_on = read(going[0], &g, 1) == 1;
    for (int fd : {stop[0], going[0], going[1]})
        close(fd);
    // Each call on a connection of its own while the crowd floods.
    int served = 0;
    std::string fault;
    for (int i = 0; i < 40; i++) {
        xmlrpc_client_cleanup();
        std::string f;
        if (echo_ok(local, i, &f))
            served++;
        else
            fault = f;
    }
    close(stop[1]);
    flooder.join();
    EXPECT_TRUE(going_on);
    EXPECT_EQ(report, "flooded");
    EXPECT_EQ(served, 40) << fault;
}

// The bound on a restricted peer's connection is on each whole request: a
// peer that trickles a byte at a time is closed as one that sends nothing.
TEST_F(Rpc, ATricklingTcpPeerIsClosedAtTheTimeOut)
{
    xmlrpc_server_set_idle_timeout(300);
    int fd = raw_connect(tcp);
    ASSERT_GE(fd, 0);
    Env env;
    Result request(xmlrpc_build_value(&env.e, "(s(s))", "test.echo", std::string(400, 'x').c_str()));
    iovec *segments = nullptr;
    int count = 0;
    size_t total = 0;
    xmlrpc_serialize(&env.e, request.v, &segments, &count, &total);
    ASSERT_FALSE(env.e.fault_occurred) << env.text();
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; i++) {
        const auto *b = static_cast<const uint8_t *>(segments[i].iov_base);
        bytes.insert(bytes.end(), b, b + segments[i].iov_len);
    }
    free(segments);
    // A byte every 20 ms would take 8 s for the whole request.
    size_t sent = 0;
    while (sent < bytes.size() && closed_by_server({fd}) == 0) {
        if (send(fd, &bytes[sent], 1, MSG_NOSIGNAL) != 1)
            break;
        sent++;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(sent, bytes.size());
    EXPECT_EQ(wait_closed({fd}, 1), 1);
    char c;
    const ssize_t n = read(fd, &c, 1);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "closed without a reply: " << n;
    close(fd);
}

// However many users take turns, each kind of line is logged at most once a
// minute per user the table follows, plus once for all users beyond it.
TEST_F(Rpc, PeerLineLimitHoldsForAnyNumberOfUsers)
{
    xmlrpc_peer_lines_forget();
    struct timespec tod, mono;
    clock_time_of_day(&tod);
    clock_monotonic(&mono);
    clock_manual_start(&tod, &mono);
    testlog::clear();
    int logged = 0;
    for (int round = 0; round < 60; round++) {
        for (uint32_t u = 0; u < 40; u++) {
            xmlrpc_peer peer{1, 0, 30000 + u, 30000 + u, 1};
            logged += xmlrpc_peer_line_due(&peer, XMLRPC_LINE_REFUSED);
        }
        clock_manual_advance(100LL * 1000000);  // 6 s in all
    }
    EXPECT_EQ(logged, 33);
    // Once the minute is over, each row reports what it held back.
    clock_manual_advance(61LL * 1000000000);
    for (uint32_t u = 0; u < 40; u++) {
        xmlrpc_peer peer{1, 0, 30000 + u, 30000 + u, 1};
        xmlrpc_peer_line_due(&peer, XMLRPC_LINE_REFUSED);
    }
    clock_manual_stop();
    EXPECT_TRUE(testlog::contains("59 more refused calls of uid 30000 were not logged\n"));
    EXPECT_TRUE(testlog::contains("more refused calls of users beyond the 32 followed were not logged\n"));
    xmlrpc_peer_lines_forget();
}

// A restricted peer's connection that sends nothing is closed after the
// idle time-out, as is any tcp peer's; a trusted peer's stays open.
TEST_F(Rpc, ARestrictedPeersSilentConnectionIsClosed)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to start a peer of another uid";
    xmlrpc_server_set_idle_timeout(300);
    int mine = raw_connect(local);
    ASSERT_GE(mine, 0);
    std::string report = report_as_user(65534, [&] {
        std::vector<int> fds{raw_connect(local)};
        std::string r = wait_closed(fds, 1) == 1 ? "closed" : "still open";
        close(fds[0]);
        return r;
    });
    EXPECT_EQ(report, "closed");
    std::vector<int> over_tcp{raw_connect(tcp)};
    ASSERT_GE(over_tcp[0], 0);
    EXPECT_EQ(wait_closed(over_tcp, 1), 1);
    EXPECT_EQ(closed_by_server({mine}), 0);
    close(over_tcp[0]);
    close(mine);
}

// A peer may send its next request before the reply to the last one.
TEST_F(Rpc, PipelinedTcpRequestsAreAllAnswered)
{
    Env env;
    Result first(xmlrpc_build_value(&env.e, "(s(is))", "test.echo", 1, "first"));
    Result second(xmlrpc_build_value(&env.e, "(s(is))", "test.echo", 2, "second"));
    std::vector<uint8_t> a = wctest::wire_bytes(first.v), b = wctest::wire_bytes(second.v);
    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    struct Case {
        const char *name;
        std::vector<size_t> cuts;  // where the writes end
    };
    const Case cases[] = {
        {"one write", {both.size()}},
        {"two writes back to back", {a.size(), both.size()}},
        {"the second header split", {a.size() + 3, both.size()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = raw_connect(tcp);
        ASSERT_GE(fd, 0);
        size_t at = 0;
        for (size_t cut : c.cuts) {
            ASSERT_EQ(write(fd, both.data() + at, cut - at), ssize_t(cut - at));
            at = cut;
        }
        std::vector<uint8_t> pending;
        for (int n : {1, 2}) {
            RawReply reply;
            read_reply(fd, &pending, &reply);
            if (HasFatalFailure())
                break;
            int got = 0;
            const char *text = nullptr;
            xmlrpc_parse_value(&env.e, reply.result, "(is)", &got, &text);
            ASSERT_FALSE(env.e.fault_occurred) << env.text();
            EXPECT_EQ(reply.ok, 1);
            EXPECT_EQ(got, n);
            EXPECT_STREQ(text, n == 1 ? "first" : "second");
        }
        close(fd);
    }
}

// Descriptors run out while connections wait to be accepted: one log line
// for the whole episode, not one per attempt, and service afterwards.
TEST_F(Rpc, AcceptBacksOffWhenDescriptorsRunOut)
{
    testlog::clear();
    int release[2];
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    int highest = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            highest = std::max(highest, atoi(e->d_name));
        closedir(d);
    }
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Every free descriptor below the limit taken but ten.
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    for (int i = 0; i < 10 && !fillers.empty(); i++) {
        close(fillers.back());
        fillers.pop_back();
    }
    // The clients live in a process of their own, with descriptors to spare.
    sockaddr_un server = unix_sockaddr(local);
    pid_t holder = fork();
    if (holder == 0) {
        setrlimit(RLIMIT_NOFILE, &old);
        close(release[1]);
        for (int i = 0; i < 60; i++)
            unix_connect(server);
        char c;
        while (read(release[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(release[0]);
    // Between two looks (50 ms) a loop without a pause would try thousands of times.
    bool starved = eventually([] { return testlog::contains("waiting for descriptors"); });
    // A descriptor freed inside the server may end an episode and start
    // another: what must never happen is a second line within one episode.
    int most_in_an_episode = 0, in_episode = 0;
    for (const testlog::Line &l : testlog::lines()) {
        if (l.text.find("Too many open files") != std::string::npos)
            most_in_an_episode = std::max(most_in_an_episode, ++in_episode);
        else if (l.text.find("accepting connections again") != std::string::npos)
            in_episode = 0;
    }
    setrlimit(RLIMIT_NOFILE, &old);
    for (int fd : fillers)
        close(fd);
    close(release[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(starved);
    EXPECT_EQ(most_in_an_episode, 1);
    EXPECT_TRUE(eventually([] { return testlog::contains("accepting connections again"); }));
    std::string fault;
    EXPECT_TRUE(echo_ok(local, 1, &fault)) << fault;
}

// Past the limit a connection is closed at once, with one log line.
TEST_F(Rpc, ConnectionsBeyondTheLimitAreClosed)
{
    testlog::clear();
    std::vector<int> held;
    for (int i = 0; i < 128; i++) {
        held.push_back(raw_connect(local));
        ASSERT_GE(held.back(), 0);
    }
    for (int extra = 0; extra < 2; extra++) {
        int fd = raw_connect(local);
        ASSERT_GE(fd, 0);
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        char c;
        EXPECT_EQ(read(fd, &c, 1), 0) << "served beyond the limit";
        close(fd);
    }
    EXPECT_EQ(testlog::count("limit of 128 connections"), 1);
    close(held.back());
    held.pop_back();
    std::string fault;
    EXPECT_TRUE(echo_ok(local, 1, &fault)) << fault;
    for (int fd : held)
        close(fd);
}

// Many clients at once: every call answered, and afterwards the server is
// back to the threads and descriptors it started with.
TEST_F(Rpc, ConcurrentClientsLeaveNothingBehind)
{
    int threads_before = live_threads();
    int fds_start = wctest::open_fds();
    const int clients = 8;
    const int calls = 3000;
    xmlrpc_limit_set(XMLRPC_LIMIT_CLIENTS, clients);
    std::atomic<int> failures{0}, next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < clients; t++) {
        pool.emplace_back([&, t] {
            for (int n; (n = next++) < calls;)
                if (!echo_ok(t % 2 ? tcp : local, n))
                    failures++;
        });
    }
    for (auto &th : pool)
        th.join();
    EXPECT_EQ(failures, 0);
    xmlrpc_network_fini();
    EXPECT_TRUE(eventually([&] { return live_threads() == threads_before; }))
        << live_threads() << " threads, " << threads_before << " before";
    EXPECT_TRUE(eventually([&] { return wctest::open_fds() == fds_start; }))
        << wctest::open_fds() << " descriptors, " << fds_start << " before";
}

// Library calls answer an error when memory runs out; nothing is thrown.
TEST_F(Rpc, OutOfMemoryIsAnErrorNotAnException)
{
    // A new connection when the server cannot allocate its worker is closed.
    {
        sockaddr_un server = unix_sockaddr(local);
        int fd = -1;
        {
            failing_new::armed next(1);  // the loop thread's, this one allocates nothing
            fd = unix_connect(server);
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 20000);
        }
        char c;
        EXPECT_EQ(read(fd, &c, 1), 0);
        close(fd);
        EXPECT_TRUE(testlog::contains("Out of memory for a new RPC connection"));
    }
    struct Case {
        const char *name;
        bool (*call)(xmlrpc_env *env);  // true when it answered as it should
    };
    static const Case cases[] = {
        {"parse_ip_address",
         [](xmlrpc_env *env) {
             xmlrpc_sockaddr a{};
             int rc = -1;
             {
                 failing_new::armed here;
                 rc = parse_ip_address(env, "[fe80::1:2:3:4]:99/an-interface-name", &a);
             }
             free(a.ifname);
             return rc == 0 || env->fault_occurred;
         }},
        {"xmlrpc_parse_address",
         [](xmlrpc_env *env) {
             xmlrpc_sockaddr a{};
             const xmlrpc_transport *t = nullptr;
             {
                 failing_new::armed here;
                 t = xmlrpc_parse_address(env, "a-long-transport-name://x", &a);
             }
             return !t && strstr(env->fault_string, "Unable to find transport a-long-transport-name");
         }},
        {"socket_send",
         [](xmlrpc_env *env) {
             int sv[2];
             socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv);
             xmlrpc_conn *c = xmlrpc_alloc_conn(env, &unix_transport);
             c->fd = sv[0];
             char a[] = "0123456789", b[] = "abcdefghij";
             iovec segments[] = {{a, 10}, {b, 10}};
             {
                 failing_new::armed here;
                 c->transport->send(env, c, segments, 2, 20);
             }
             char got[32];
             bool ok = !env->fault_occurred && recv(sv[1], got, sizeof got, 0) == 20;
             xmlrpc_free_conn(c);
             close(sv[1]);
             return ok;
         }},
        {"xmlrpc_listen_on",
         [](xmlrpc_env *env) {
             std::string a = wctest::unix_address(), b = wctest::unix_address();
             std::string both = a + "," + b;
             {
                 failing_new::armed here;
                 xmlrpc_listen_on(env, both.c_str());
             }
             Env e;
             xmlrpc_stop_listening_on(&e.e, a.c_str());
             xmlrpc_stop_listening_on(&e.e, b.c_str());
             return !env->fault_occurred && !e.e.fault_occurred;
         }},
        {"xmlrpc_call",
         [](xmlrpc_env *env) {
             Env e;
             xmlrpc_value *params = xmlrpc_build_value(&e.e, "()");
             xmlrpc_value *r = nullptr;
             {
                 failing_new::armed here;
                 r = xmlrpc_call(env, "a.method.name.longer.than.any.short.text", params);
             }
             xmlrpc_DECREF(params);
             return !r && strstr(env->fault_string, "No such method named");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        bool answered = false;
        try {
            answered = c.call(&env.e);
        } catch (const std::bad_alloc &) {
            ADD_FAILURE() << "std::bad_alloc escaped";
            continue;
        }
        EXPECT_TRUE(answered) << env.text();
    }
}

// A handler that faults, or overflows its stack, on a worker thread leaves
// a crash trace.
class WorkerCrashDeathTest : public ScratchDir {};

xmlrpc_value *write_to_page_zero(xmlrpc_env *, xmlrpc_value *, void *)
{
    volatile uintptr_t bad = 16;
    *reinterpret_cast<volatile int *>(bad) = 1;
    return nullptr;
}

xmlrpc_value *recurse_for_ever(xmlrpc_env *env, xmlrpc_value *, void *)
{
    return xmlrpc_build_value(env, "i", stack_overflow::recurse(0));
}

TEST_F(WorkerCrashDeathTest, HandlerFaultsLeaveACrashFile)
{
    struct Case {
        const char *name;
        xmlrpc_method handler;
    } cases[] = {
        {"page-zero-write", write_to_page_zero},
        {"overflow", recurse_for_ever},
    };
    const std::string crash_file = std::string("crashlog.") + program_invocation_short_name;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mkdir(c.name, 0755);
        EXPECT_DEATH(
            {
                if (chdir(c.name) != 0)
                    abort();
                common_startup();
                xmlrpc_server_init();
                xmlrpc_server_add_method_w_doc("test.crash", c.handler, nullptr, "i:", "");
                std::string address = wctest::unix_address();
                Env env;
                xmlrpc_listen_on(&env.e, address.c_str());
                std::thread loop(xmlrpc_server_run);
                loop.detach();
                xmlrpc_client_call(&env.e, address.c_str(), "test.crash", "()");
                sleep(30);
            },
            "SIGSEGV");
        std::ifstream f(std::string(c.name) + "/" + crash_file);
        std::stringstream trace;
        trace << f.rdbuf();
        EXPECT_NE(trace.str().find("BEGIN CRASH TRACE"), std::string::npos) << trace.str();
        EXPECT_NE(trace.str().find("SIGSEGV"), std::string::npos) << trace.str();
        EXPECT_NE(trace.str().find("END CRASH TRACE, exiting."), std::string::npos) << trace.str();
    }
}

// Assertions whose texts are fixed.
TEST(AssertionTextDeathTest, FixedTexts)
{
    EXPECT_DEATH(
        {
            xmlrpc_conn_list list{};
            Env env;
            xmlrpc_conn *c = xmlrpc_alloc_conn(&env.e, &unix_transport);
            conn_list_push_front(&list, c);
            xmlrpc_free_conn(c);
        },
        "Assertion failed at <.*>: !list_empty\\(&c->list\\)");
    EXPECT_DEATH(
        {
            xmlrpc_server_init();
            int datum = 0;
            xmlrpc_server_add_method_w_doc("test.data", echo, &datum, "", "");
        },
        "Assertion failed at <.*>: user_data\n");
    EXPECT_DEATH(
        {
            Env env;
            Result params(xmlrpc_build_value(&env.e, "()"));
            xmlrpc_client_call_params(&env.e, "unix://x", nullptr, params.v);
        },
        "Assertion failed at <.*>: call\n");
}

TEST(LimitsDeathTest, IdOutsideTheTableStops)
{
    EXPECT_DEATH(xmlrpc_limit_set(XMLRPC_N_LIMITS, 1), "id > XMLRPC_N_LIMITS");
    EXPECT_DEATH(xmlrpc_limit_get(XMLRPC_N_LIMITS), "id > XMLRPC_N_LIMITS");
}

}  // namespace
