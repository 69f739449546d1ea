// The switch front end: port records, state names, tagged frames in and
// out, and the chip's reset pin.
#include "sbtd/slots/nm/nm_kendin.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/env.h"
#include "tempdir.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the switch front end without a chip: its port table, state names, the four-byte tag on
// frames, and the reset pin. Frames travel through a pair of local datagram sockets, which this
// type opens and closes, so one send is one receive and a frame's length is kept. The frames hold
// their own byte positions, which shows where a tag was inserted or removed. The reset test runs
// on a manual clock in a temporary directory and then reads the processor registers back from a
// file.
struct datagram_pair {
    int fd[2] = {-1, -1};
    datagram_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fd), 0); }
    ~datagram_pair()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

// Byte i holds i modulo 256, so a byte found elsewhere tells how far it has moved.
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
    const row rows[] = {{1, "p1(SFP)", 1, 2}, {2, "p2(RJ45)", 0, 0}, {3, "p3(RJ45)", 0, 0}, {4, "p4(SFP)", 1, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        NmKdnPortInfo *info = nm_kdn_get_info(r.port);
        EXPECT_EQ(info->port, static_cast<uint32_t>(r.port));
        EXPECT_STREQ(info->name, r.name);
        EXPECT_EQ(info->sfp, r.sfp);
        EXPECT_EQ(info->fpga_status, r.status);
        // The state field holds one of the port operations as a function pointer, and a record
        // starts with the disabling one.
        EXPECT_EQ(info->state, kdn_set_port_disabled);
    }
    EXPECT_STREQ(nm_kdn_get_info(1)->descr, "phy5, p2p crossover, j10 sfp (dual footprint)");
    EXPECT_STREQ(nm_kdn_get_info(4)->descr, "j12, middle sfp");
    EXPECT_STREQ(nm_kdn.name, "TAVNM switch");
}

TEST(NmKendinDeathTest, PortOutsideOneToFourStops)
{
    // The lower and upper bounds are separate assertions, and each must stop the process before a
    // record outside the table is returned.
    EXPECT_DEATH(nm_kdn_get_info(0), "port >= 1");
    EXPECT_DEATH(nm_kdn_get_info(5), "port <= NPORTS");
}

TEST(NmKendin, ForEachPortCallsPortsInOrderAndAnswersPortFour)
{
    static std::vector<int> seen;
    seen.clear();
    int r = nm_kdn_for_each_port([](kdn_device *sw, int port) {
        EXPECT_EQ(sw, &nm_kdn);
        seen.push_back(port);
        // The non-zero answers 10, 20 and 30 must not end the loop early; the result is that of
        // the last call, 40.
        return port * 10;
    });
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(r, 40);
}

TEST(NmKendin, StateNames)
{
    // Valid states run from -2 to 3, and the value just outside either end must give "unknown".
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
    // 64 bytes and a 4-byte tag arrive as a single datagram of 68, which they would not if the
    // parts were written separately. The tag follows the two addresses, at byte 12: 0x81, the port
    // mask 0x01, then 0x123 as two bytes, high byte first.
    ASSERT_EQ(recv(p.fd[1], got, sizeof got, 0), 68);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 12), std::vector<uint8_t>(f.begin(), f.begin() + 12));
    EXPECT_EQ(std::vector<uint8_t>(got + 12, got + 16), (std::vector<uint8_t>{0x81, 0x01, 0x01, 0x23}));
    EXPECT_EQ(std::vector<uint8_t>(got + 16, got + 68), std::vector<uint8_t>(f.begin() + 12, f.end()));
    EXPECT_TRUE(testlog::contains("packet"));
}

TEST(NmKendin, SendErrorsAreLoggedExceptNetworkDown)
{
    auto f = frame_of(20);
    testlog::clear();
    // Descriptor -1 makes the write fail with a known error. The last argument is 0 here, and no
    // packet text may be logged.
    EXPECT_EQ(nm_kdn_send(-1, 1, 0, f.data(), f.size(), 0), -1);
    EXPECT_TRUE(testlog::contains("nm_kdn_send: writev err Bad file descriptor"));
    EXPECT_FALSE(testlog::contains("packet"));
}

TEST(NmKendinDeathTest, SendWithAMaskAboveFourBitsStops)
{
    auto f = frame_of(20);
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
    // The low four bits of byte 13 must hold exactly one port bit: 0xF4 leaves 0x04, port 3, while
    // 0x03 names two ports and is dropped with 0. Sixteen bytes is the shortest frame taken and
    // leaves 12 after the tag is removed; at 15 the tag is incomplete.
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
        // The 16-byte frame is left out, since its 12 remaining bytes end before buf[12].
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
    // The sockets are in blocking mode, so returning at all with EAGAIN shows that the receive
    // itself asks not to wait.
    EXPECT_LT(nm_kdn_recv(p.fd[1], buf, sizeof buf, &port), 0);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(NmKendin, ResetPulsesPortBPinWithAMillisecondLow)
{
    testsupport::in_temp_dir tmp;
    // Closed after the move to the temporary directory, so that the reset opens its register file
    // there and not through a map from an earlier test.
    close_maps();
    testclock::manual clk;
    timespec before, after;
    clock_monotonic(&before);
    EXPECT_EQ(nm_kdn.reset(&nm_kdn), 0);
    clock_monotonic(&after);
    EXPECT_EQ((after.tv_sec - before.tv_sec) * 1000000000LL + (after.tv_nsec - before.tv_nsec), 1100000);
    close_maps();
    std::ifstream in("simimmr.mem", std::ios::binary);
    std::vector<uint8_t> immr((std::istreambuf_iterator<char>(in)), {});
    // The last word checked occupies 0xAC4 to 0xAC7, so the file must reach beyond 0xAC7 before it
    // is indexed.
    ASSERT_GT(immr.size(), 0xAC7u);
    // The file keeps final values, so it shows the pin's bit 0x100 set again after the pulse; the
    // low time is visible only in the 1100000 ns on the manual clock.
    const std::pair<size_t, uint32_t> words[] = {{0xAB8, 0x100}, {0xABC, 0}, {0xAC0, 0}, {0xAC4, 0x100}};
    for (const auto &[at, want] : words)
        EXPECT_EQ(get_be32(&immr[at]), want) << std::hex << at;
}
