// The switch front end in network namespaces of its own (root; skipped
// without): tagged frames over a veth pair, and the start-up sequence with
// and without a management VLAN (/var/run/vlan on the namespace's own /run).
#include "bridgewd/bridgewd/tests/ns/sim_netns.h"

#include "libhearth/env.h"
#include "sbtd/slots/nm/nm_kendin.h"
#include "simhw/modules/kendin.h"
#include "simhw/simhw.h"
#include "simhw/simswitch.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Runs the switch front end inside separate network namespaces, where real packet sockets and
// system files can be used without touching the host. These commands build a pair of linked
// interfaces; the first test sends tagged frames from one end to the other in both directions. The
// other two run the whole initialization on the simulated chip, with and without a VLAN file, then
// check the chip registers, the log and the processor pins. The receiving helpers poll in steps of
// 20 ms, so a dropped frame ends in a timeout and not in a hang.
const std::vector<std::string> VETH = {"link add a0 type veth peer name b0", "link set a0 up", "link set b0 up"};

// Returns a raw socket that sees whole Ethernet frames of every protocol on one interface, or -1.
// The caller closes it; a failed bind closes it here.
int packet_socket(const char *ifname)
{
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll sll = {};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(if_nametoindex(ifname));
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The next frame on the socket that is not its own copy, or empty.
std::vector<uint8_t> next_frame(int fd, int ms)
{
    // Each round costs 20 ms of the budget, even one that wakes early for an unwanted frame, so
    // 1000 ms allows 50 rounds at most.
    for (int left = ms; left > 0; left -= 20) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        uint8_t buf[2000];
        sockaddr_ll from = {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        // A packet socket also reports frames leaving its interface, and the kernel sends traffic
        // of its own on a new link. Requiring an incoming frame that starts with 0x02 leaves the
        // test's frames.
        if (n > 0 && from.sll_pkttype != PACKET_OUTGOING && buf[0] == 0x02)
            return std::vector<uint8_t>(buf, buf + n);
    }
    return {};
}

std::vector<uint8_t> frame_of(size_t n, uint8_t b13)
{
    std::vector<uint8_t> f(n);
    for (size_t i = 0; i < n; i++)
        f[i] = static_cast<uint8_t>(i);
    f[0] = 0x02;  // a unicast address of our own, not the interfaces' chatter
    f[12] = 0x81;
    if (n > 13)
        f[13] = b13;
    return f;
}

// nm_kdn_recv on `fd` until it answers non-zero or `ms` pass.
int receive(int fd, uint8_t *buf, size_t size, int *port, int ms)
{
    // An answer of 0 means a dropped frame, so the loop goes on; a length or a negative error ends
    // it at once. A budget of 300 ms gives at most 15 rounds.
    for (int left = ms; left > 0; left -= 20) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        int n = nm_kdn_recv(fd, buf, size, port);
        if (n != 0)
            return n;
    }
    return 0;
}

}  // namespace

TEST(NmKendinNamespace, TaggedFramesOverAVethPair)
{
    SIMNS_RUN(VETH, [] {
        int a = packet_socket("a0"), b = packet_socket("b0");
        NS_CHECK(a >= 0 && b >= 0, "packet sockets");
        struct row {
            const char *name;
            size_t length;
            uint8_t b13;
            int result, port;
        };
        // The two rows expecting 0 use up the full wait, because a dropped frame and silence look
        // the same to receive().
        const row rows[] = {{"port 3", 64, 0x04, 60, 3}, {"two ports", 64, 0x03, 0, 0}, {"15 bytes", 15, 0x04, 0, 0}};
        for (const row &r : rows) {
            auto f = frame_of(r.length, r.b13);
            NS_CHECK(send(b, f.data(), f.size(), 0) == static_cast<ssize_t>(f.size()), r.name);
            uint8_t buf[2000];
            int port = 0;
            int n = receive(a, buf, sizeof buf, &port, 300);
            NS_CHECK(n == r.result, std::string(r.name) + ": " + std::to_string(n));
            NS_CHECK(port == r.port, std::string(r.name) + ": port " + std::to_string(port));
            if (n > 0)
                NS_CHECK(buf[12] == 16 && buf[n - 1] == 63, std::string(r.name) + ": the tag removed");
        }
        auto f = frame_of(64, 0);
        // Sending takes an untagged frame, so the 0x81 from frame_of is replaced. This byte must
        // then turn up at position 16 of the 68 received, directly after the tag.
        f[12] = 0x08;
        NS_CHECK(nm_kdn_send(a, 0x01, 0x123, f.data(), f.size(), 0) == 0, "send");
        auto got = next_frame(b, 1000);
        NS_CHECK(got.size() == 68, "sent " + std::to_string(got.size()) + " bytes");
        NS_CHECK(got[12] == 0x81 && got[13] == 0x01 && got[14] == 0x01 && got[15] == 0x23, "the tag bytes");
        NS_CHECK(got[16] == 0x08, "the frame after the tag");
        close(a);
        close(b);
        return std::string();
    });
}

// Start-up on the kit in the namespace's working directory: the registers
// it leaves and the processor pins in the internal-register file.
std::string start_up(int vid)
{
    if (vid) {
        // The number is written in decimal, so 0x123 is stored as 291. Without a VLAN no file is
        // made at all.
        std::ofstream("/var/run/vlan") << vid;
    }
    char dir[] = "/tmp/nm-kdn-XXXXXX";
    // A new directory gives each run its own simimmr.mem, so pin values cannot be left over from
    // another run.
    NS_CHECK(mkdtemp(dir) && chdir(dir) == 0, "working directory");
    simsw_test_begin();
    sim_kendin *chip = sim_kendin_find();
    NS_CHECK(chip, "no chip");
    // Registers 20, 36, 52, 68 and 84 start as 0x55, so the zeros expected later prove that
    // start-up really wrote them.
    for (int r = 16; r <= 80; r += 16)
        chip->bytes[static_cast<size_t>(r + 4)] = 0x55;
    // One bit is preset so that the later check can tell a merged update of register 16 from a
    // plain overwrite.
    chip->bytes[16] = 0x01;
    testlog::clear();
    nm_kdn_init();
    const char *line = vid ? "802.1q enabled, preserving tags on 1-4 egress\n"
                           : "802.1q disabled, stripping tags on 1-4 egress\n";
    NS_CHECK(testlog::count(line) == 1, line);
    for (const auto &l : testlog::lines())
        NS_CHECK(l.text.find("802.1q") == std::string::npos || l.level == 6, "the level of " + l.text);
    for (int r : {16, 32, 48, 64}) {
        // Ports 1 to 4 strip tags exactly when no VLAN is set, so bit 0x02 must be clear for a
        // non-zero vid.
        bool removal = chip->reg(r) & 0x02;
        NS_CHECK(removal == (vid == 0), "tag removal of register " + std::to_string(r));
        NS_CHECK(chip->reg(r) & 0x80, "storm protection of register " + std::to_string(r));
    }
    NS_CHECK(chip->reg(16) & 0x01, "other bits of register 16 kept");
    for (int r : {20, 36, 52, 68, 84})
        NS_CHECK(chip->reg(r) == 0, "default tag register " + std::to_string(r));
    NS_CHECK(chip->reg(80) & 0x04, "tag insertion on port 5");
    NS_CHECK(chip->reg(80) & 0x80, "storm protection of port 5");
    NS_CHECK(chip->reg(11) & 0x01, "special tag mode");
    // These are 16 * 4 + 12 and 16 * 5 + 12, the control 5 bytes of chip ports 4 and 5. The driver
    // reads 0xFF there as forced 100BT/full.
    NS_CHECK(chip->reg(76) == 0xFF && chip->reg(92) == 0xFF, "SFP ports forced");
    NS_CHECK(chip->reg(1) == 0, "started");
    // Catches longer writes that merely pass over register 1 as well: two bytes from offset 0
    // count, one byte from offset 0 does not.
    for (const sim_log_entry &e : sim_log())
        NS_CHECK(!(e.kind == 'S' && (e.flags & SPI_F_WRITE) && e.offset <= 1 && e.offset + e.len > 1),
                 "register 1 written");
    close_maps();
    std::ifstream in("simimmr.mem", std::ios::binary);
    std::vector<uint8_t> immr((std::istreambuf_iterator<char>(in)), {});
    // The highest byte read below is 0x957, so a shorter file has to fail here before it is
    // indexed.
    NS_CHECK(immr.size() > 0x957, "the internal-register file");
    NS_CHECK(immr[0x950] == 0x08 && immr[0x951] == 0x00, "PADIR");
    NS_CHECK(immr[0x952] == 0x00 && immr[0x953] == 0x00, "PAPAR");
    NS_CHECK(immr[0x956] == 0x08 && immr[0x957] == 0x00, "PADAT");
    simsw_end();
    return std::string();
}

TEST(NmKendinNamespace, StartUpWithoutAManagementVlanStripsTags)
{
    SIMNS_RUN({}, [] { return start_up(0); });
}

TEST(NmKendinNamespace, StartUpWithAManagementVlanPreservesTags)
{
    SIMNS_RUN({}, [] { return start_up(0x123); });
}
