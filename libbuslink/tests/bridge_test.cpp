#include "libbuslink/bridge.h"
#include "libbuslink/hwport.h"
#include "simhw/simhw.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const bool bridge_own_ipc = (sim_private_ipc(), true);

using bytes = std::vector<uint8_t>;

// Port 4148 is fixed, so every run keeps to loopback addresses of its own:
// 127.B.C.D from the pid, B chosen by k for a second server in one run.
uint32_t test_ip(int k)
{
    uint32_t p = static_cast<uint32_t>(getpid());
    return 127u << 24 | (1 + 64 * k + ((p >> 16) & 63)) << 16 | ((p >> 8) & 255) << 8 | (p & 255);
}

std::string ip_text(uint32_t ip)
{
    char buf[16];
    return print_ip(ip, buf, sizeof buf);
}

bytes frame_of(const bytes &msg)
{
    bytes buf(pack_overhead(msg.size()));
    uint8_t *f;
    size_t left;
    int len = pack_packet(msg.data(), msg.size(), buf.data(), buf.size(), &f, &left);
    EXPECT_GT(len, 0);
    EXPECT_EQ(left, 0u);
    return bytes(f, f + std::max(len, 0));
}

bytes message(uint8_t type, uint32_t count, const std::vector<ibridge_sub> &subs, size_t data,
              uint8_t dir = IBRIDGE_DIR_REQUEST)
{
    bytes m(IBRIDGE_HDR_LEN + IBRIDGE_SUB_LEN * subs.size() + data, 0);
    ibridge_hdr_put(m.data(), {IBRIDGE_VERSION, dir, type, 0, count,
                               static_cast<uint16_t>(m.size() - IBRIDGE_HDR_LEN)});
    for (size_t i = 0; i < subs.size(); i++)
        ibridge_sub_put(m.data() + IBRIDGE_HDR_LEN + IBRIDGE_SUB_LEN * i, subs[i]);
    return m;
}

ibridge_hdr header_of(const bytes &m)
{
    ibridge_hdr h{};
    if (m.size() >= IBRIDGE_HDR_LEN)
        ibridge_hdr_get(m.data(), &h);
    return h;
}

bytes irq_request(int32_t timeout, uint32_t mask)
{
    return message(IBRIDGE_T_IRQ, 1, {{static_cast<uint32_t>(timeout), mask, 0, 0, 0}}, 0);
}

size_t entries(const char *dir)
{
    size_t n = 0;
    if (DIR *d = opendir(dir)) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

// The process's threads and descriptors.
struct census {
    size_t threads = entries("/proc/self/task");
    size_t fds = entries("/proc/self/fd");
    bool operator==(const census &) const = default;
};

// Waits, for ten seconds at most, until cond holds.
bool eventually(const std::function<bool()> &cond)
{
    for (int i = 0; i < 1000; i++) {
        if (cond())
            return true;
        usleep(10000);
    }
    return cond();
}

// Waits (boundedly) until `n` bytes wait on the socket.
bool readable(int fd, size_t n)
{
    return eventually([&] {
        uint8_t buf[1024];
        ssize_t got = recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
        return got >= 0 && static_cast<size_t>(got) >= n;
    });
}

// Waits (boundedly) until the server's threads and descriptors come to the
// given counts.
bool back_to(const census &want)
{
    return eventually([&] { return census() == want; });
}

// ---- framing ---------------------------------------------------------------------

TEST(BridgeFrame, SlotRequestFramesByteForByte)
{
    bytes m = message(IBRIDGE_T_SLOT, 0, {}, 0);
    EXPECT_EQ(frame_of(m), (bytes{0xFA, 0x00, 0x0D, 0xEA, 0xFE, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0xAF}));
}

TEST(BridgeFrame, EscapesAndRoundTrip)
{
    struct row {
        const char *name;
        bytes msg;
        bytes head;  // the frame's first bytes
    };
    bytes long_msg(0x01AF, 0x11);   // encoded length 0x01AF: 01 EE AF
    bytes fa_msg(0x00FA, 0x22);     // encoded length 0x00FA: 00 EE FA
    bytes ee_msg(0x7F, 0xEE);       // 0x7F escaped bytes: length 0x00FE
    const row rows[] = {
        {"escaped payload", {0x01, 0xFA, 0xAF, 0xEE, 0x02},
         {0xFA, 0x00, 0x08, 0x01, 0xEE, 0xFA, 0xEE, 0xAF, 0xEE, 0xEE, 0x02, 0xAF}},
        {"length 0x01AF", long_msg, {0xFA, 0x01, 0xEE, 0xAF, 0x11}},
        {"length 0x00FA", fa_msg, {0xFA, 0x00, 0xEE, 0xFA, 0x22}},
        {"all escaped", ee_msg, {0xFA, 0x00, 0xFE, 0xEE, 0xEE}},
        {"empty", {}, {0xFA, 0x00, 0x00, 0xAF}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        bytes f = frame_of(r.msg);
        ASSERT_GE(f.size(), r.head.size());
        EXPECT_EQ(bytes(f.begin(), f.begin() + r.head.size()), r.head);
        EXPECT_EQ(f.back(), 0xAF);
        EXPECT_LE(f.size(), pack_overhead(r.msg.size()));
        EXPECT_EQ(pack_howmuch(f.data(), f.size()), static_cast<int>(f.size()));
        bytes out;
        EXPECT_EQ(unpack_packet(f.data(), f.size(), &out), static_cast<int>(f.size()));
        EXPECT_EQ(out, r.msg);
    }
}

TEST(BridgeFrame, SmallBufferReportsWhatDidNotFit)
{
    bytes m(10, 0x01);
    uint8_t buf[12];
    uint8_t *f;
    size_t left;
    int len = pack_packet(m.data(), m.size(), buf, sizeof buf, &f, &left);
    ASSERT_GT(len, 0);
    EXPECT_EQ(left, 4u);  // 5 header room + 6 bytes + end byte
    bytes out;
    EXPECT_EQ(unpack_packet(f, static_cast<size_t>(len), &out), len);
    EXPECT_EQ(out.size(), 6u);
}

TEST(BridgeFrame, BadFramesAreRefusedAndLogged)
{
    struct row {
        const char *name;
        bytes in;
        const char *log;
    };
    const row rows[] = {
        {"too short", {0xFA, 0x00, 0x00}, "data too short to be a packet"},
        {"bad start", {0xFB, 0x00, 0x01, 0x05, 0xAF}, "start isn't START_BYTE"},
        {"end in length", {0xFA, 0x00, 0xAF, 0x05, 0xAF}, "length didn't decode to two bytes"},
        {"missing bytes", {0xFA, 0x00, 0x05, 0x01, 0x02, 0xAF}, "not enough data for encoded packet"},
        {"early end", {0xFA, 0x00, 0x03, 0x01, 0xAF, 0x02, 0xAF}, "packet decoded to wrong length"},
        {"bad end", {0xFA, 0x00, 0x02, 0x01, 0x02, 0x03}, "last byte not END_BYTE"},
        {"escape at end", {0xFA, 0x00, 0x02, 0x01, 0xEE, 0xAF}, "escape character at end of encoded region"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        testlog::clear();
        bytes out;
        EXPECT_EQ(unpack_packet(r.in.data(), r.in.size(), &out), -1);
        EXPECT_TRUE(testlog::contains(r.log));
        EXPECT_TRUE(testlog::contains("unpack_packet:"));
    }
    testlog::clear();
    const uint8_t two[] = {0xFA, 0x00};
    EXPECT_EQ(pack_howmuch(two, 2), -1);
    EXPECT_TRUE(testlog::contains("packet too short"));
    const uint8_t bad[] = {0x00, 0x00, 0x05};
    EXPECT_EQ(pack_howmuch(bad, 3), -1);
    EXPECT_TRUE(testlog::contains("packet_header error!"));
}

TEST(BridgeFrame, HostAddressMustBeADottedQuad)
{
    struct row {
        const char *text;
        bool ok;
        uint32_t ip;
    };
    const row rows[] = {
        {"10.0.0.1", true, 0x0A000001},  {"255.255.255.255", true, 0xFFFFFFFF},
        {"127.000.0.09", true, 0x7F000009}, {"10.0.1", false, 0},
        {"10.0.0.256", false, 0},        {"10.0.0.1 ", false, 0},
        {"10.0.0.0001", false, 0},       {"10..0.1", false, 0},
        {"-1.0.0.1", false, 0},          {"", false, 0},
        {"10.0.0.1.5", false, 0},        {"a.b.c.d", false, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        uint32_t ip = 0;
        EXPECT_EQ(ibridge_parse_ip(r.text, &ip), r.ok ? 0 : -1);
        if (r.ok) {
            EXPECT_EQ(ip, r.ip);
        }
        setenv("IBRIDGE_HOST", r.text, 1);
        testlog::clear();
        EXPECT_EQ(i2c_bridge_probe(), r.ok ? 0 : -1);
        EXPECT_EQ(testlog::contains("does not contain a valid IP address"), !r.ok);
    }
    unsetenv("IBRIDGE_HOST");
    testlog::clear();
    EXPECT_EQ(i2c_bridge_probe(), -1);
    EXPECT_TRUE(testlog::contains("IBRIDGE: IBRIDGE_HOST is not set, aborting."));
}

// ---- transport -------------------------------------------------------------------

// A listening link and one connection to it, both ends.
struct link_pair {
    tcp_link *listener, *a, *b;
    explicit link_pair(uint32_t ip)
    {
        listener = tcp_listen(IBRIDGE_PORT, ip);
        a = tcp_connect(IBRIDGE_PORT, ip);
        b = tcp_accept(listener);
    }
    ~link_pair()
    {
        tcp_close(a);
        tcp_close(b);
        tcp_close(listener);
    }
    void raw(const bytes &x) { ASSERT_EQ(send(a->fd, x.data(), x.size(), 0), ssize_t(x.size())); }
};

TEST(BridgeTcp, FramesSplitAndJoinedOnTheStream)
{
    (void)bridge_own_ipc;
    link_pair lp(test_ip(1));
    ASSERT_TRUE(lp.a && lp.b);
    EXPECT_EQ(tcp_get_ip(lp.a), test_ip(1));

    // A large frame first, so that the receive buffer has room for two.
    bytes one = {0x01, 0xFA, 0x02}, two(300, 0xEE), got;
    bytes f2 = frame_of(two);
    lp.raw(f2);
    EXPECT_EQ(tcp_blocking_recv(lp.b, &got), 300);
    EXPECT_EQ(got, two);

    // Two frames in one read: the second comes out of the buffer.
    bytes both = frame_of(one), f3 = frame_of({0x05});
    both.insert(both.end(), f3.begin(), f3.end());
    lp.raw(both);
    ASSERT_TRUE(readable(tcp_get_fd(lp.b), both.size()));
    EXPECT_EQ(tcp_blocking_recv(lp.b, &got), 3);
    EXPECT_EQ(got, one);
    uint8_t peek;
    EXPECT_EQ(recv(tcp_get_fd(lp.b), &peek, 1, MSG_PEEK | MSG_DONTWAIT), -1);
    EXPECT_EQ(tcp_nonblocking_recv(lp.b, &got), 1);
    EXPECT_EQ(got, bytes{0x05});
    EXPECT_EQ(tcp_nonblocking_recv(lp.b, &got), 0);

    // Half a frame without waiting: EAGAIN, and the half is kept.
    bytes f = frame_of(one);
    lp.raw(bytes(f.begin(), f.begin() + 4));
    ASSERT_TRUE(readable(tcp_get_fd(lp.b), 4));
    errno = 0;
    EXPECT_EQ(tcp_nonblocking_recv(lp.b, &got), -1);
    EXPECT_EQ(errno, EAGAIN);
    lp.raw(bytes(f.begin() + 4, f.end()));
    EXPECT_EQ(tcp_blocking_recv(lp.b, &got), 3);
    EXPECT_EQ(got, one);

    // A header cut inside its escaped length still decodes.
    bytes fl = frame_of(bytes(0x01AF, 0x11));
    std::thread later([&] {
        lp.raw(bytes(fl.begin(), fl.begin() + 3));
        usleep(20000);
        lp.raw(bytes(fl.begin() + 3, fl.end()));
    });
    EXPECT_EQ(tcp_blocking_recv(lp.b, &got), 0x01AF);
    later.join();

    // Sending through the link frames the message.
    ASSERT_EQ(tcp_send(lp.a, one.data(), one.size()), 1);
    EXPECT_EQ(tcp_blocking_recv(lp.b, &got), 3);
    EXPECT_EQ(got, one);

    // Garbage, then the peer closing.
    lp.raw({0x00, 0x01, 0x02, 0x03, 0x04});
    testlog::clear();
    EXPECT_EQ(tcp_blocking_recv(lp.b, &got), -1);
    EXPECT_TRUE(testlog::contains("tcp: pack_howmuch is confused"));
}

// ---- server and client -------------------------------------------------------------

constexpr int SLOT = 7;
constexpr int SLOT_REGISTER = SLOT - 1;  // the card's slot register counts from 0

// The process's threads while no server runs: the fewest seen before a
// start.  A stop returns once every client has left the server, but a
// client's thread may still be ending then, and a census taken meanwhile
// would count it.
size_t idle_threads = SIZE_MAX;

// The kit's board behind a running server at test_ip(0); the client side
// runs on threads of its own so that each gets its own connection.
class Bridge : public ::testing::Test {
protected:
    std::shared_ptr<sim_memory> eeprom;

    void SetUp() override
    {
        (void)bridge_own_ipc;
        idle_threads = std::min(idle_threads, census().threads);
        ASSERT_TRUE(eventually([] { return census().threads <= idle_threads; }))
            << "threads of an earlier server are left";
        testlog::clear();
        sim_begin();
        sim_set_slot(SLOT);
        eeprom = sim_eeprom(256, false, 8);
        for (int i = 0; i < 256; i++)
            eeprom->bytes[i] = static_cast<uint8_t>(i ^ 0x5A);
        sim_attach(sim_target(TARGET_RTC), 0x50, eeprom);
        sim_spi_chip(2, sim_regfile(64));
        const i2c_driver *list[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        start_ibridge_server(test_ip(0));
        setenv("IBRIDGE_HOST", ip_text(test_ip(0)).c_str(), 1);
        ASSERT_EQ(i2c_bridge_probe(), 0);
    }
    void TearDown() override
    {
        stop_ibridge_server();
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }
    static void on_thread(const std::function<void()> &f)
    {
        std::thread t(f);
        t.join();
    }
    // One raw request on a fresh connection; the reply, or empty when the
    // server closed the connection.
    static bytes ask(tcp_link *t, const bytes &msg)
    {
        EXPECT_EQ(tcp_send(t, msg.data(), msg.size()), 1);
        bytes reply;
        if (tcp_blocking_recv(t, &reply) <= 0)
            reply.clear();
        return reply;
    }
};

TEST_F(Bridge, ClientOperationsReachTheBoard)
{
    on_thread([&] {
        uint8_t buf[256] = {};
        i2c_cmd rd = {0, 0x50, 0, 256, TARGET_RTC, buf};
        EXPECT_EQ(i2c_bridge_access(&rd), 256);
        EXPECT_TRUE(std::equal(buf, buf + 256, eeprom->bytes.begin()));

        uint8_t w[2] = {0xAF, 0xEE};  // bytes that travel escaped
        i2c_cmd wr = {I2C_F_WRITE, 0x50, 0x10, 2, TARGET_RTC, w};
        EXPECT_EQ(i2c_bridge_access(&wr), 2);
        EXPECT_EQ(eeprom->bytes[0x10], 0xAF);
        EXPECT_EQ(eeprom->bytes[0x11], 0xEE);

        uint8_t s[4] = {1, 2, 3, 4}, back[4] = {};
        spi_cmd sw = {2, SPI_F_WRITE, 8, 4, s}, sr = {2, 0, 8, 4, back};
        EXPECT_EQ(i2c_bridge_spi(&sw), 4);
        EXPECT_EQ(i2c_bridge_spi(&sr), 4);
        EXPECT_EQ(bytes(back, back + 4), bytes(s, s + 4));

        uint8_t v[4] = {0xDE, 0xAD, 0xBE, 0xEF}, got[4] = {};
        fpga_cmd list[] = {{FPGA_F_WRITE | FPGA_F_W32, 0x200, 4, v}, {FPGA_F_W32, 0x200, 4, got}};
        EXPECT_EQ(i2c_bridge_fpga(list, 2), 2);
        EXPECT_EQ(bytes(got, got + 4), bytes(v, v + 4));
        EXPECT_EQ(sim_fpga_peek(0x200, 4), 0xDEADBEEFu);

        EXPECT_EQ(i2c_bridge_slot(), SLOT_REGISTER);
        sim_irq_raise(3);
        irq_cmd irq = {1000, 1u << 3};
        EXPECT_EQ(i2c_bridge_irq(&irq), 1 << 3);
        EXPECT_TRUE(i2c_bridge_dump());
        EXPECT_TRUE(i2c_bridge_dump());
    });
    EXPECT_TRUE(testlog::contains("IBRIDGE: I'm in slot 6!"));
    EXPECT_TRUE(testlog::contains("IBRIDGE: close connection."));
    // The first read kept its offset.
    auto log = sim_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().offset, 0);
}

TEST_F(Bridge, OffsetWithoutItsFlagIsIgnored)
{
    tcp_link *t = tcp_connect(IBRIDGE_PORT, test_ip(0));
    ASSERT_TRUE(t);
    bytes m = message(IBRIDGE_T_I2C, 1, {{0, 0x33, 4, 0x50, TARGET_RTC}}, 4);
    eeprom->pointer = 0x40;
    bytes r = ask(t, m);
    ASSERT_EQ(r.size(), m.size());
    EXPECT_EQ(header_of(r).dir, IBRIDGE_DIR_REPLY);
    EXPECT_EQ(header_of(r).result, 4u);
    EXPECT_EQ(r[IBRIDGE_DATA_OFFSET], eeprom->bytes[0x40]);
    EXPECT_EQ(sim_log().back().offset, -1);
    tcp_close(t);
}

TEST_F(Bridge, MalformedRequestsGetErrorRepliesAndServingGoesOn)
{
    struct row {
        const char *name;
        bytes msg;
    };
    bytes short_msg = {0xEA, 0xFE, 0x0C, 0, 0};
    bytes two_subs = message(IBRIDGE_T_I2C, 2, {{4, 0, 1, 0x50, 2}, {4, 0, 1, 0x50, 2}}, 2);
    bytes long_read = message(IBRIDGE_T_I2C, 1, {{4, 0, 300, 0x50, 2}}, 256);
    bytes no_room = message(IBRIDGE_T_I2C, 1, {{4, 0, 16, 0x50, 2}}, 0);
    bytes spi_over = message(IBRIDGE_T_SPI, 1, {{0, 0, 8, 2, 0}}, 4);
    bytes no_sub = message(IBRIDGE_T_IRQ, 1, {}, 0);
    bytes fpga_count = message(IBRIDGE_T_FPGA, 3, {{0x40, 0, 4, 0, 0}}, 4);
    bytes fpga_data = message(IBRIDGE_T_FPGA, 2, {{0x40, 0, 4, 0, 0}, {0x40, 4, 4, 0, 0}}, 6);
    bytes fpga_none = message(IBRIDGE_T_FPGA, 0, {}, 0);
    bytes huge_count = message(IBRIDGE_T_FPGA, 0xFFFF, {{0x40, 0, 4, 0, 0}}, 4);
    bytes target0 = message(IBRIDGE_T_I2C, 1, {{4, 0, 1, 0x50, 0}}, 1);
    bytes target9 = message(IBRIDGE_T_I2C, 1, {{4, 0, 1, 0x50, 9}}, 1);
    bytes unknown = message(0x42, 0, {}, 0);
    bytes error_type = message(IBRIDGE_T_ERROR, 0, {}, 0);
    const row rows[] = {
        {"short message", short_msg},       {"two sub-commands", two_subs},
        {"300-byte read", long_read},       {"read without room", no_room},
        {"SPI data overrun", spi_over},     {"IRQ without sub-command", no_sub},
        {"FPGA count overrun", fpga_count}, {"FPGA data overrun", fpga_data},
        {"FPGA without commands", fpga_none}, {"FPGA count 0xFFFF", huge_count},
        {"I2C target 0", target0},          {"I2C target 9", target9},
        {"unknown type", unknown},          {"error type", error_type},
        // Sliced on the server, it used to wait for nothing until the server stopped.
        {"IRQ for no line for ever", irq_request(-1, 0)},
    };
    tcp_link *t = tcp_connect(IBRIDGE_PORT, test_ip(0));
    ASSERT_TRUE(t);
    bytes slot = message(IBRIDGE_T_SLOT, 0, {}, 0);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        testlog::clear();
        bytes reply = ask(t, r.msg);
        ASSERT_GE(reply.size(), IBRIDGE_HDR_LEN);
        EXPECT_EQ(header_of(reply).type, IBRIDGE_T_ERROR);
        EXPECT_EQ(header_of(reply).dir, IBRIDGE_DIR_REPLY);
        EXPECT_EQ(header_of(reply).result, 0xFFFFFFFFu);
        EXPECT_TRUE(testlog::contains("ibridge: refused"));
        bytes ok = ask(t, slot);
        EXPECT_EQ(header_of(ok).type, IBRIDGE_T_SLOT);
        EXPECT_EQ(header_of(ok).result, uint32_t(SLOT_REGISTER));
    }
    tcp_close(t);
}

TEST_F(Bridge, CorruptHeadersCloseOnlyThatConnection)
{
    bytes over = message(IBRIDGE_T_SLOT, 0, {}, 0);
    over[12] = 5;  // claims 5 bytes that are not there
    bytes version = message(IBRIDGE_T_SLOT, 0, {}, 0);
    version[0] = 0xEB;
    bytes dir = message(IBRIDGE_T_SLOT, 0, {}, 0, IBRIDGE_DIR_REPLY);
    for (const bytes &m : {over, version, dir}) {
        tcp_link *t = tcp_connect(IBRIDGE_PORT, test_ip(0));
        ASSERT_TRUE(t);
        EXPECT_TRUE(ask(t, m).empty());
        tcp_close(t);
    }
    // Frames that do not decode end the connection too.
    tcp_link *t = tcp_connect(IBRIDGE_PORT, test_ip(0));
    const uint8_t junk[] = {0xFA, 0x00, 0x02, 0x01, 0x02, 0x03};
    ASSERT_EQ(send(t->fd, junk, sizeof junk, 0), ssize_t(sizeof junk));
    bytes r;
    EXPECT_EQ(tcp_blocking_recv(t, &r), 0);
    tcp_close(t);
    on_thread([] { EXPECT_EQ(i2c_bridge_slot(), SLOT_REGISTER); });
}

TEST_F(Bridge, SecondStartKeepsOneListener)
{
    start_ibridge_server(test_ip(0));
    on_thread([] { EXPECT_EQ(i2c_bridge_slot(), SLOT_REGISTER); });
    // A client still connected when the server stops is closed with it.
    tcp_link *t = tcp_connect(IBRIDGE_PORT, test_ip(0));
    ASSERT_TRUE(t);
    EXPECT_EQ(header_of(ask(t, message(IBRIDGE_T_SLOT, 0, {}, 0))).result, uint32_t(SLOT_REGISTER));
    stop_ibridge_server();
    bytes r;
    EXPECT_EQ(tcp_blocking_recv(t, &r), 0);
    tcp_close(t);
    start_ibridge_server(test_ip(0));
    on_thread([] { EXPECT_EQ(i2c_bridge_slot(), SLOT_REGISTER); });
}

TEST_F(Bridge, InterruptWaitsKeepTheirTimeoutAndDoNotHoldUpAStop)
{
    using clock = std::chrono::steady_clock;
    auto irq = irq_request;
    tcp_link *t = tcp_connect(IBRIDGE_PORT, test_ip(0));
    ASSERT_TRUE(t);
    auto start = clock::now();
    EXPECT_EQ(static_cast<int32_t>(header_of(ask(t, irq(450, 1u << 4))).result), -6);
    EXPECT_GE(clock::now() - start, std::chrono::milliseconds(400));
    std::thread raise([] {
        usleep(300000);
        sim_irq_raise(4);
    });
    EXPECT_EQ(header_of(ask(t, irq(-1, 1u << 4))).result, 1u << 4);
    raise.join();

    // A wait for ever ends when the server stops.
    std::thread waiter([&] { ask(t, irq(-1, 1u << 5)); });
    usleep(100000);
    start = clock::now();
    stop_ibridge_server();
    EXPECT_LT(clock::now() - start, std::chrono::seconds(5));
    waiter.join();
    tcp_close(t);
}

// Each used to leave its thread waiting until the server stopped.
TEST_F(Bridge, InterruptWaitsEndWhenTheirClientGoes)
{
    constexpr size_t WAITERS = 5;
    census start;
    std::vector<tcp_link *> waiters;
    for (size_t i = 0; i < WAITERS; i++) {
        waiters.push_back(tcp_connect(IBRIDGE_PORT, test_ip(0)));
        ASSERT_TRUE(waiters.back());
        bytes m = irq_request(-1, 1u << 6);
        EXPECT_EQ(tcp_send(waiters.back(), m.data(), m.size()), 1);
    }
    census waiting = start;
    waiting.threads += WAITERS;
    waiting.fds += WAITERS * 2;  // both ends of each connection
    EXPECT_TRUE(back_to(waiting));
    for (tcp_link *t : waiters)
        tcp_close(t);
    EXPECT_TRUE(back_to(start));
}

// Two SPI requests from two server threads used to stop the server on the
// SPI lock's assertion.
TEST_F(Bridge, ConcurrentSpiClientsAreServedInTurn)
{
    constexpr int CLIENTS = 4, ROUNDS = 200;
    std::vector<std::thread> clients;
    std::atomic<int> wrong{0};
    for (int k = 0; k < CLIENTS; k++)
        clients.emplace_back([k, &wrong] {
            for (int i = 0; i < ROUNDS; i++) {
                uint8_t v[4] = {uint8_t(k), uint8_t(i), uint8_t(k ^ i), 0xFA}, back[4] = {};
                spi_cmd w = {2, SPI_F_WRITE, uint32_t(8 * k), 4, v}, r = {2, 0, uint32_t(8 * k), 4, back};
                if (i2c_bridge_spi(&w) != 4 || i2c_bridge_spi(&r) != 4 || bytes(back, back + 4) != bytes(v, v + 4))
                    wrong++;
            }
        });
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(wrong, 0);
}

// A client that timed out closes its connection and sends the request
// again on a new one.  The old connection's copy, run late, would undo
// what the resend and the requests after it did: it is dropped.
TEST_F(Bridge, ARequestWhoseClientHasGoneIsNotRunLate)
{
    constexpr uint32_t SLOW_REG = 0x300;
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, released = false;
    sim_fpga_hook(
        SLOW_REG, SLOW_REG + 3,
        [&](uint32_t, unsigned) -> uint32_t {
            std::unique_lock<std::mutex> g(mu);
            entered = true;
            cv.notify_all();
            cv.wait(g, [&] { return released; });
            return 0;
        },
        nullptr);
    census start;
    // A request the server is busy with.
    tcp_link *busy = tcp_connect(IBRIDGE_PORT, test_ip(0));
    ASSERT_TRUE(busy);
    std::thread busy_client([&] {
        EXPECT_EQ(header_of(ask(busy, message(IBRIDGE_T_FPGA, 1, {{FPGA_F_W32, SLOW_REG, 4, 0, 0}}, 4))).dir,
                  IBRIDGE_DIR_REPLY);
    });
    {
        std::unique_lock<std::mutex> g(mu);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return entered; }));
    }
    // Meanwhile a client sends a write and gives up on it.
    const uint8_t was = eeprom->bytes[0x20];
    bytes w = message(IBRIDGE_T_I2C, 1, {{I2C_F_WRITE | I2C_F_OFFSET, 0x20, 1, 0x50, TARGET_RTC}}, 1);
    w[IBRIDGE_DATA_OFFSET] = static_cast<uint8_t>(~was);
    tcp_link *gone = tcp_connect(IBRIDGE_PORT, test_ip(0));
    ASSERT_TRUE(gone);
    EXPECT_EQ(tcp_send(gone, w.data(), w.size()), 1);
    tcp_close(gone);
    {
        std::lock_guard<std::mutex> g(mu);
        released = true;
        cv.notify_all();
    }
    busy_client.join();
    tcp_close(busy);
    EXPECT_TRUE(back_to(start));
    EXPECT_EQ(eeprom->bytes[0x20], was);
}

// Each connection used to cost a thread, however many came.
TEST_F(Bridge, ConnectionsBeyondTheLimitAreClosed)
{
    census start;
    std::vector<tcp_link *> held;
    bytes slot = message(IBRIDGE_T_SLOT, 0, {}, 0);
    for (size_t i = 0; i < IBRIDGE_MAX_CLIENTS; i++) {
        held.push_back(tcp_connect(IBRIDGE_PORT, test_ip(0)));
        ASSERT_TRUE(held.back());
        EXPECT_EQ(header_of(ask(held.back(), slot)).result, uint32_t(SLOT_REGISTER));
    }
    EXPECT_EQ(census().threads, start.threads + IBRIDGE_MAX_CLIENTS);
    for (int i = 0; i < 5; i++) {
        tcp_link *t = tcp_connect(IBRIDGE_PORT, test_ip(0));
        ASSERT_TRUE(t);
        EXPECT_TRUE(ask(t, slot).empty());
        tcp_close(t);
    }
    EXPECT_EQ(testlog::count("closing new connections"), 1);
    EXPECT_EQ(census().threads, start.threads + IBRIDGE_MAX_CLIENTS);

    // Room again once a client leaves: the server has made it when that
    // client's thread is gone.
    tcp_close(held.back());
    held.pop_back();
    ASSERT_TRUE(eventually([&] { return census().threads == start.threads + IBRIDGE_MAX_CLIENTS - 1; }));
    tcp_link *again = tcp_connect(IBRIDGE_PORT, test_ip(0));
    ASSERT_TRUE(again);
    EXPECT_EQ(header_of(ask(again, slot)).result, uint32_t(SLOT_REGISTER));
    tcp_close(again);
    EXPECT_EQ(testlog::count("closing new connections"), 1);
    for (tcp_link *t : held)
        tcp_close(t);
    EXPECT_TRUE(back_to(start));
}

// Several clients for a few thousand calls: every thread and descriptor
// the server took is given back.
TEST_F(Bridge, ManyClientsLeaveNothingBehind)
{
    constexpr int CLIENTS = 6, ROUNDS = 150;
    sim_log_limit(0);
    census start;
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < CLIENTS; k++)
        clients.emplace_back([&, k] {
            for (int i = 0; i < ROUNDS; i++) {
                uint8_t e[4] = {}, s[2] = {uint8_t(i), uint8_t(k)}, sb[2] = {}, f[4] = {};
                i2c_cmd rd = {0, 0x50, 4 * k, 4, TARGET_RTC, e};
                spi_cmd sw = {2, SPI_F_WRITE, uint32_t(2 * k), 2, s}, sr = {2, 0, uint32_t(2 * k), 2, sb};
                fpga_cmd fr = {FPGA_F_W32, 0x100, 4, f};
                if (i2c_bridge_access(&rd) != 4 || e[0] != eeprom->bytes[4 * k])
                    wrong++;
                if (i2c_bridge_spi(&sw) != 2 || i2c_bridge_spi(&sr) != 2 || sb[0] != s[0])
                    wrong++;
                if (i2c_bridge_fpga(&fr, 1) < 0 || i2c_bridge_slot() != SLOT_REGISTER)
                    wrong++;
            }
        });
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(back_to(start));
}

// A read whose reply could not be framed used to make the server close the
// connection, and the client resend for ever.
TEST_F(Bridge, RepliesThatCouldNotBeFramedAreRefusedBeforeSending)
{
    constexpr uint32_t BIG = 0x9000, LARGEST = 0x7FE0;
    // A register log entry per byte made the server's read of the largest
    // reply outlast the client's time-out on a busy machine.
    sim_log_limit(0);
    for (uint32_t a = 0; a < BIG; a++)
        sim_fpga_poke(a, 1, IBRIDGE_START);
    on_thread([&] {
        bytes got(BIG, 0);
        fpga_cmd big = {FPGA_F_W8, 0, BIG, got.data()};
        EXPECT_EQ(i2c_bridge_fpga(&big, 1), -100);
        EXPECT_TRUE(testlog::contains("IBRIDGE: FPGA request of 36889 bytes is too long for the bridge"));
        fpga_cmd largest = {FPGA_F_W8, 0, LARGEST, got.data()};
        EXPECT_EQ(i2c_bridge_fpga(&largest, 1), int(LARGEST));
        EXPECT_EQ(got[LARGEST - 1], IBRIDGE_START);
    });
    EXPECT_FALSE(testlog::contains("coding error"));
}

// ---- client against a scripted server -------------------------------------------------

// Answers each request through `answer`, which edits the message in place
// (type, result, data, size).  Each connection is served until it closes.
class FakeServer {
public:
    std::function<void(int n, bytes *reply)> answer;
    std::atomic<int> requests{0}, connections{0};

    explicit FakeServer(uint32_t ip) : listener_(tcp_listen(IBRIDGE_PORT, ip))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~FakeServer()
    {
        stop_ = true;
        shutdown(listener_->fd, SHUT_RDWR);
        thread_.join();
        tcp_close(listener_);
    }

private:
    tcp_link *listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    void run()
    {
        while (!stop_) {
            tcp_link *t = tcp_accept(listener_);
            if (!t)
                return;
            connections++;
            bytes m;
            while (tcp_blocking_recv(t, &m) > 0) {
                m[1] = IBRIDGE_DIR_REPLY;
                answer(++requests, &m);
                // An emptied reply is not sent: the server is late.
                if (!m.empty() && tcp_send(t, m.data(), m.size()) != 1)
                    break;
            }
            tcp_close(t);
        }
    }
};

class BridgeClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        testlog::clear();
        setenv("IBRIDGE_HOST", ip_text(test_ip(2)).c_str(), 1);
        ASSERT_EQ(i2c_bridge_probe(), 0);
    }
};

TEST_F(BridgeClient, ErrorReplyReconnectsAndResends)
{
    FakeServer fake(test_ip(2));
    fake.answer = [](int n, bytes *m) {
        if (n == 1)
            (*m)[2] = IBRIDGE_T_OUT_OF_ORDER;
        put_be32(m->data() + 3, 3);
    };
    std::thread([] {
        uint8_t buf[3];
        i2c_cmd c = {0, 0x50, -1, 3, TARGET_RTC, buf};
        EXPECT_EQ(i2c_bridge_access(&c), 3);
    }).join();
    EXPECT_EQ(fake.requests, 2);
    EXPECT_EQ(fake.connections, 2);
    EXPECT_TRUE(testlog::contains("say unknown error 0x83"));
    EXPECT_TRUE(testlog::contains("IBRIDGE: Trying to reconnect to"));
    EXPECT_TRUE(testlog::contains("IBRIDGE: I2C rexmit #2"));
}

TEST_F(BridgeClient, WrongSizeResendsOnTheSameConnection)
{
    FakeServer fake(test_ip(2));
    fake.answer = [](int n, bytes *m) {
        if (n == 1)
            m->push_back(0);
        put_be32(m->data() + 3, 9);
    };
    std::thread([] { EXPECT_EQ(i2c_bridge_slot(), 9); }).join();
    EXPECT_EQ(fake.requests, 2);
    EXPECT_EQ(fake.connections, 1);
    EXPECT_FALSE(testlog::contains("rexmit"));
}

TEST_F(BridgeClient, FpgaListCopiesBackAllButPlainWrites)
{
    FakeServer fake(test_ip(2));
    bytes seen;
    fake.answer = [&](int, bytes *m) {
        seen = *m;
        // Overwrite every data slot so that a copy-back shows.
        for (size_t i = IBRIDGE_HDR_LEN + 3 * IBRIDGE_SUB_LEN; i < m->size(); i++)
            (*m)[i] = 0x77;
        put_be32(m->data() + 3, 3);
    };
    uint8_t w[4] = {1, 2, 3, 4}, r[4] = {}, rmw[16] = {};
    fpga_rmw_pack(rmw, 4, 0xF0, 0x01);
    fpga_cmd list[] = {{FPGA_F_WRITE | FPGA_F_W32, 0x10, 4, w},
                       {FPGA_F_W32, 0x14, 4, r},
                       {FPGA_OP_RMW | FPGA_F_W32, 0x18, 16, rmw}};
    std::thread([&] { EXPECT_EQ(i2c_bridge_fpga(list, 3), 3); }).join();
    ASSERT_EQ(seen.size(), IBRIDGE_HDR_LEN + 3 * IBRIDGE_SUB_LEN + 24);
    EXPECT_EQ(header_of(seen).count, 3u);
    size_t data = IBRIDGE_HDR_LEN + 3 * IBRIDGE_SUB_LEN;
    EXPECT_EQ(bytes(seen.begin() + data, seen.begin() + data + 4), (bytes{1, 2, 3, 4}));
    EXPECT_EQ(bytes(seen.begin() + data + 4, seen.begin() + data + 8), bytes(4, 0));
    EXPECT_EQ(seen[data + 8 + 3], 0xF0);  // the read-modify block travels
    EXPECT_EQ(bytes(w, w + 4), (bytes{1, 2, 3, 4}));
    EXPECT_EQ(bytes(r, r + 4), bytes(4, 0x77));
    EXPECT_EQ(rmw[15], 0x77);
}

// A server that answers later than the time-out (a hung bus behind it) used
// to be resent the request for ever.
TEST_F(BridgeClient, LateAnswersFailAfterTheResends)
{
    FakeServer fake(test_ip(2));
    fake.answer = [](int, bytes *m) { m->clear(); };
    std::thread([] {
        uint8_t buf[3];
        i2c_cmd c = {0, 0x50, -1, 3, TARGET_RTC, buf};
        EXPECT_EQ(i2c_bridge_access(&c), -1);
    }).join();
    EXPECT_EQ(fake.requests, 3);
    EXPECT_EQ(testlog::count("IBRIDGE: poll timeout! remote hung?"), 3);
    EXPECT_TRUE(testlog::contains("IBRIDGE: I2C request to " + ip_text(test_ip(2)) + " failed"));
}

TEST_F(BridgeClient, RequestsTheServerWouldRefuseFailAtOnce)
{
    FakeServer fake(test_ip(2));
    fake.answer = [](int, bytes *) {};
    std::thread([] {
        // Its reply could not be framed once the read bytes need escaping.
        bytes data(0x9000, 0);
        i2c_cmd rd = {0, 0x50, -1, static_cast<uint32_t>(data.size()), TARGET_RTC, data.data()};
        EXPECT_EQ(i2c_bridge_access(&rd), -1);
        fpga_cmd fr = {FPGA_F_W8, 0, static_cast<uint32_t>(data.size()), data.data()};
        EXPECT_EQ(i2c_bridge_fpga(&fr, 1), -100);
        bytes big(0x9000, 0xFA);  // fits 16 bits, but not once escaped
        i2c_cmd c = {I2C_F_WRITE, 0x50, -1, static_cast<uint32_t>(big.size()), TARGET_RTC, big.data()};
        EXPECT_EQ(i2c_bridge_access(&c), -1);
        fpga_cmd f = {FPGA_F_WRITE | FPGA_F_W8, 0, 0x10000, big.data()};
        EXPECT_EQ(i2c_bridge_fpga(&f, 1), -100);
        // The server refuses an empty list.
        EXPECT_EQ(i2c_bridge_fpga(&f, 0), -100);
    }).join();
    EXPECT_TRUE(testlog::contains("too long for the bridge"));
    EXPECT_TRUE(testlog::contains("FPGA request of 0 commands cannot be bridged"));
    EXPECT_FALSE(testlog::contains("Trying to connect"));
    EXPECT_EQ(fake.requests, 0);
}

}  // namespace
