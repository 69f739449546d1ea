// The switch front end: port records, state names, tagged frames in and
// out, and the placeholder operations on the simulated switch.
#include "sbtd/slots/nm_kendin.h"

#include "simhw/simswitch.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Datagram sockets keep message boundaries, so one receive returns exactly what one write sent.
// The constructor uses EXPECT because gtest's ASSERT macros return from the function, which a
// constructor does not allow.
struct datagram_pair {
    int fd[2] = {-1, -1};
    datagram_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fd), 0); }
    ~datagram_pair()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

// Each byte holds its own index modulo 256, so a byte found elsewhere tells which position it came
// from.
std::vector<uint8_t> frame_of(size_t n)
{
    std::vector<uint8_t> f(n);
    for (size_t i = 0; i < n; i++)
        f[i] = static_cast<uint8_t>(i);
    return f;
}

}  // namespace

TEST(NmKendin, PortRecordsNameTheFourUserPorts)
{
    struct row {
        int port;
        const char *name;
        uint32_t sfp, status;
    };
    // Only the two SFP ports have a nonzero fpga_status, and the two values differ: 2 for port 1
    // and 1 for port 4.
    const row rows[] = {{1, "p1(SFP)", 1, 2}, {2, "p2(RJ45)", 0, 0}, {3, "p3(RJ45)", 0, 0}, {4, "p4(SFP)", 1, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        NmKdnPortInfo *info = nm_kdn_get_info(r.port);
        EXPECT_EQ(info->port, static_cast<uint32_t>(r.port));
        EXPECT_STREQ(info->name, r.name);
        EXPECT_EQ(info->sfp, r.sfp);
        EXPECT_EQ(info->fpga_status, r.status);
        EXPECT_EQ(info->state, kdn_set_port_disabled);
    }
    EXPECT_STREQ(nm_kdn_get_info(1)->descr, "phy5, p2p crossover, j10 sfp (dual footprint)");
    EXPECT_STREQ(nm_kdn_get_info(4)->descr, "j12, middle sfp");
    EXPECT_STREQ(nm_kdn.name, "TAVNM switch");
}

TEST(NmKendinDeathTest, PortOutsideOneToFourStops)
{
    // The patterns match the text of the failed checks, so renaming port or NPORTS in the driver
    // breaks this test.
    EXPECT_DEATH(nm_kdn_get_info(0), "port >= 1");
    EXPECT_DEATH(nm_kdn_get_info(5), "port <= NPORTS");
}

TEST(NmKendin, ForEachPortCallsPortsInOrderAndAnswersPortFour)
{
    // The lambda has no capture and can reach the vector only because it is static. It therefore
    // outlives the test, and must be cleared for a repeated run in the same process.
    static std::vector<int> seen;
    seen.clear();
    int r = nm_kdn_for_each_port([](kdn_device *sw, int port) {
        EXPECT_EQ(sw, &nm_kdn);
        seen.push_back(port);
        return port * 10;
    });
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    // The result is what the last call returned, 4 * 10, not a sum or the first nonzero answer.
    EXPECT_EQ(r, 40);
}

TEST(NmKendin, StateNames)
{
    // Both neighbours of the valid range -2 to 3 are tried, so a table lookup without a bounds
    // check on either side would show up.
    const std::pair<int, const char *> rows[] = {{-3, "unknown"},   {-2, "admin disable"}, {-1, "no link"},
                                                 {0, "10BT/half"},  {1, "10BT/full"},      {2, "100BT/half"},
                                                 {3, "100BT/full"}, {4, "unknown"}};
    for (const auto &[state, name] : rows)
        EXPECT_STREQ(kdn_state2name(state), name) << state;
}

TEST(NmKendin, SendInsertsTheTagInOneWrite)
{
    datagram_pair p;
    auto f = frame_of(64);
    testlog::clear();
    ASSERT_EQ(nm_kdn_send(p.fd[0], 0x01, 0x123, f.data(), f.size(), 1), 0);
    uint8_t got[100];
    // The 64 bytes plus a tag of 4 must arrive in one receive. Had the addresses, tag and payload
    // been written separately, this would return only the first piece, 12 bytes. The buffer is
    // larger than 68, so an overlong frame would not be cut down to the expected size.
    ASSERT_EQ(recv(p.fd[1], got, sizeof got, 0), 68);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 12), std::vector<uint8_t>(f.begin(), f.begin() + 12));
    // The second tag byte carries the port mask, 0x01, and the last two carry 0x123 with the high
    // byte first.
    EXPECT_EQ(std::vector<uint8_t>(got + 12, got + 16), (std::vector<uint8_t>{0x81, 0x01, 0x01, 0x23}));
    EXPECT_EQ(std::vector<uint8_t>(got + 16, got + 68), std::vector<uint8_t>(f.begin() + 12, f.end()));
    EXPECT_TRUE(testlog::contains("packet"));
}

TEST(NmKendin, SendErrorsAreLoggedExceptNetworkDown)
{
    auto f = frame_of(20);
    testlog::clear();
    // Descriptor -1 makes writev fail with EBADF, whose message text the log line must carry.
    EXPECT_EQ(nm_kdn_send(-1, 1, 0, f.data(), f.size(), 0), -1);
    EXPECT_TRUE(testlog::contains("nm_kdn_send: writev err Bad file descriptor"));
    EXPECT_FALSE(testlog::contains("packet"));
}

TEST(NmKendinDeathTest, SendWithAMaskAboveFourBitsStops)
{
    auto f = frame_of(20);
    // 0x10 is the lowest mask outside the four port bits. The parentheses are escaped because the
    // pattern is a regular expression.
    EXPECT_DEATH(nm_kdn_send(-1, 0x10, 0, f.data(), f.size(), 0), "\\(portmask & 0xf\\) == portmask");
}

TEST(NmKendin, ReceiveTakesOnlyFramesWithOnePortBit)
{
    struct row {
        const char *name;
        size_t length;
        uint8_t b12, b13;
        int result, port;
    };
    // An accepted frame loses its 4 tag bytes, so 64 gives 60, and the port is the position of the
    // single bit in the low nibble plus one: 0xF4 leaves 0x04, which is port 3. Rejected frames
    // give 0 and leave port at 0. The last two rows mark the limit: 16 bytes is the shortest frame
    // taken.
    const row rows[] = {
        {"port 1", 64, 0x81, 0x01, 60, 1},      {"port 2", 64, 0x81, 0x02, 60, 2},
        {"port 3", 64, 0x81, 0x04, 60, 3},      {"port 4", 64, 0x81, 0x08, 60, 4},
        {"upper bits ignored", 64, 0x81, 0xF4, 60, 3},
        {"two ports", 64, 0x81, 0x03, 0, 0},    {"no port", 64, 0x81, 0x00, 0, 0},
        {"untagged", 64, 0x80, 0x04, 0, 0},     {"15 bytes", 15, 0x81, 0x04, 0, 0},
        {"16 bytes", 16, 0x81, 0x01, 12, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        datagram_pair p;
        auto f = frame_of(r.length);
        f[12] = r.b12;
        if (r.length > 13)
            f[13] = r.b13;
        ASSERT_EQ(send(p.fd[0], f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
        uint8_t buf[1500];
        int port = 0;
        EXPECT_EQ(nm_kdn_recv(p.fd[1], buf, sizeof buf, &port), r.result);
        EXPECT_EQ(port, r.port);
        // A 16-byte frame leaves 12 bytes, so buf[12] would lie past the received data. For 64
        // bytes the last one kept is buf[59], which must hold 63.
        if (r.result > 12) {
            EXPECT_EQ(buf[11], 11);
            EXPECT_EQ(buf[12], 16);  // the byte after the tag moved down
            EXPECT_EQ(buf[r.result - 1], static_cast<uint8_t>(r.length - 1));
        }
    }
}

TEST(NmKendin, ReceiveDropsThisHostsOwnCopiesAndPassesAnEmptySocketOn)
{
    auto f = frame_of(64);
    f[13] = 0x01;
    int port = 0;
    EXPECT_EQ(nm_kdn_untag(f.data(), f.size(), 1, &port), 0);
    EXPECT_EQ(port, 0);
    datagram_pair p;
    uint8_t buf[64];
    // The pair is created in blocking mode, so the receive itself must ask not to wait; otherwise
    // this call would hang. errno must still be that of the socket call when it returns.
    EXPECT_LT(nm_kdn_recv(p.fd[1], buf, sizeof buf, &port), 0);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(NmKendin, OperationsActOnTheSimulatedSwitch)
{
    simsw_test_begin();
    EXPECT_EQ(nm_kdn.detect(&nm_kdn), 1);
    static const uint8_t entry[8] = {0x00, 0x70, 0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
    nm_kdn.set_port_forwarding(&nm_kdn, 2);
    nm_kdn.set_port_blocking(&nm_kdn, 1);
    nm_kdn.write_static_mac_entry(&nm_kdn, 1, entry);
    nm_kdn.delete_static_mac_entry(&nm_kdn, 1);
    nm_kdn.clear_lt(&nm_kdn);
    nm_kdn.start(&nm_kdn);
    nm_kdn_init();
    // The whole list is compared, so the order counts and the earlier detect must leave no record.
    // Deleting an entry shows up as a write of eight zero bytes to the same index.
    EXPECT_EQ(simsw_records(),
              (std::vector<std::string>{"port 2 forwarding", "port 1 blocking", "static 1 00700180c2000000",
                                        "static 1 0000000000000000", "flush", "start", "init"}));
    EXPECT_EQ(nm_kdn.get_port_forwarding(&nm_kdn, 2), 1);
    EXPECT_EQ(nm_kdn.get_port_forwarding(&nm_kdn, 1), 0);
    EXPECT_EQ(nm_kdn.get_port_link(&nm_kdn, 3), -1);
    // The second argument is a link state as in the names above: 2 is 100BT/half. Before this call
    // port 3 reads as no link.
    simsw_set_link(3, 2);
    EXPECT_EQ(nm_kdn.get_port_link(&nm_kdn, 3), 2);
    simsw_end();
}

TEST(NmKendin, WithoutTheSettingTheSwitchIsAbsent)
{
    // Ends a simulation that an earlier test in the process may have left before the variable is
    // removed. This test does not put the variable back.
    simsw_end();
    unsetenv(SIMSW_ENV);
    EXPECT_EQ(kdn_detect(&nm_kdn), 0);
    EXPECT_EQ(nm_kdn_get_port_link(&nm_kdn, 1), -1);
    simsw_end();
}
