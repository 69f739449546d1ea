// The simulated management-module switch (see simswitch.h).
#include "simhw/simswitch.h"

#include "libbuslink/buslink.h"
#include "libhearth/hearth.h"
#include "simhw/modules/catalogue.h"
#include "simhw/modules/kendin.h"
#include "simhw/simhw.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <mutex>
#include <net/if.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace {

// Longest frame the relay takes in one read; recvfrom cuts anything beyond these bytes.
constexpr size_t SIMSW_FRAME_MAX = 1600;
// The tag sits after the two 6-byte MAC addresses, where an Ethernet frame otherwise has its type
// field.
constexpr size_t SIMSW_TAG_OFFSET = 12;
constexpr size_t SIMSW_TAG_SIZE = 4;
constexpr uint8_t SIMSW_TAG = 0x81;
// Longest wait of one poll, so a carrier change is noticed within about this time even when no
// frame arrives.
constexpr int SIMSW_CARRIER_POLL_MS = 50;
constexpr int SIMSW_CPU_CHIP_PORT = 5;  // user port 1's chip port
// Chip registers of a port the line side drives.
constexpr int SIMSW_C6 = 13;
// 0x40 | 0x08; simsw_set_link clears both bits together, but sets only 0x08 again.
constexpr uint8_t SIMSW_C6_OFF = 0x48;   // transmit disable, power down
constexpr uint8_t SIMSW_C6_POWER_DOWN = 0x08;

// The relay's descriptors belong to its thread while it runs; the chip is
// reached under the board lock.
struct simsw_state {
    bool board = false;
    std::string ifname[SIMSW_PORTS + 1];   // 0: the CPU side
    // -1 means not open. simsw_close_all would close a 0 as a real descriptor, so unused elements
    // have to hold -1.
    int fd[SIMSW_PORTS + 1] = {-1, -1, -1, -1, -1};
    int stop_pipe[2] = {-1, -1};
    std::thread relay;
};

// One state for the process, built on first use. A std::thread destroyed while still joinable ends
// the program, so simsw_end has to run before exit once a relay was started.
simsw_state &simsw()
{
    static simsw_state s;
    return s;
}

// Answers a raw socket bound to one interface, or -1. The caller owns the descriptor.
int simsw_open(const std::string &name)
{
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
        return -1;
    sockaddr_ll sll = {};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
    // Index 0 means the name is unknown; it has to be refused here, because a packet socket bound
    // to index 0 takes frames from every interface.
    if (sll.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void simsw_close_all(simsw_state &s)
{
    for (int &fd : s.fd) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    for (int &fd : s.stop_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// A frame of the CPU side leaves untagged by each port of its mask.
void simsw_from_cpu(const simsw_state &s, const uint8_t *frame, size_t n)
{
    if (n < SIMSW_TAG_OFFSET + SIMSW_TAG_SIZE || frame[SIMSW_TAG_OFFSET] != SIMSW_TAG)
        return;
    unsigned mask = frame[SIMSW_TAG_OFFSET + 1] & 0xf;
    iovec iov[2] = {{const_cast<uint8_t *>(frame), SIMSW_TAG_OFFSET},
                    {const_cast<uint8_t *>(frame) + SIMSW_TAG_OFFSET + SIMSW_TAG_SIZE,
                     n - SIMSW_TAG_OFFSET - SIMSW_TAG_SIZE}};
    for (int port = 1; port <= SIMSW_PORTS; port++)
        if (mask & (1u << (port - 1)))
            (void)!writev(s.fd[port], iov, 2);
}

// A frame of port n goes to the CPU side with the port's tag.
void simsw_to_cpu(const simsw_state &s, int port, const uint8_t *frame, size_t n)
{
    if (n < SIMSW_TAG_OFFSET)
        return;
    uint8_t tag[SIMSW_TAG_SIZE] = {SIMSW_TAG, static_cast<uint8_t>(1u << (port - 1)), 0, 0};
    iovec iov[3] = {{const_cast<uint8_t *>(frame), SIMSW_TAG_OFFSET},
                    {tag, sizeof tag},
                    {const_cast<uint8_t *>(frame) + SIMSW_TAG_OFFSET, n - SIMSW_TAG_OFFSET}};
    (void)!writev(s.fd[0], iov, 3);
}

// 1 while the interface is up and running, 0 otherwise; an unknown name or a failed call counts as
// no carrier. The datagram socket is only a handle for the ioctl and carries no traffic.
int simsw_carrier(const std::string &name)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    ifreq ifr = {};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name.c_str());
    int ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING);
    close(fd);
    return ok;
}

int simsw_chip_port(int port)
{
    return port == 1 ? SIMSW_CPU_CHIP_PORT : port;
}

// A negotiated link of the given state, or none.
uint8_t simsw_status(int state)
{
    return state < 0 ? 0 : static_cast<uint8_t>(SIM_KDN_ST_LINK | SIM_KDN_ST_ANEG_DONE | (1u << state));
}

// The chip's status follows the port interfaces' carrier.
void simsw_copy_carrier(const simsw_state &s, int carrier[SIMSW_PORTS + 1])
{
    for (int port = 1; port <= SIMSW_PORTS; port++) {
        int now = simsw_carrier(s.ifname[port]);
        if (now == carrier[port])
            continue;
        carrier[port] = now;
        std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
        if (sim_kendin *chip = sim_kendin_find())
            chip->set_status(simsw_chip_port(port), simsw_status(now ? 3 : -1));
    }
}

// Thread body: runs until the stop pipe has something to read or poll fails. Entry i of pfd
// belongs to s->fd[i], with the stop pipe last.
void simsw_relay(simsw_state *s)
{
    pollfd pfd[SIMSW_PORTS + 2];
    for (int i = 0; i <= SIMSW_PORTS; i++)
        pfd[i] = {s->fd[i], POLLIN, 0};
    pfd[SIMSW_PORTS + 1] = {s->stop_pipe[0], POLLIN, 0};
    uint8_t frame[SIMSW_FRAME_MAX];
    // -1 matches neither 0 nor 1, so the first pass reports every port's state to the chip.
    int carrier[SIMSW_PORTS + 1] = {-1, -1, -1, -1, -1};
    for (;;) {
        simsw_copy_carrier(*s, carrier);
        if (poll(pfd, SIMSW_PORTS + 2, SIMSW_CARRIER_POLL_MS) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (pfd[SIMSW_PORTS + 1].revents)
            return;
        for (int i = 0; i <= SIMSW_PORTS; i++) {
            // An interface that went away is no longer served.
            if (pfd[i].revents & (POLLERR | POLLHUP | POLLNVAL))
                pfd[i].fd = -1;
            if (!(pfd[i].revents & POLLIN))
                continue;
            sockaddr_ll from = {};
            socklen_t fromlen = sizeof from;
            // One frame per socket and round, so a busy port can't keep the others waiting.
            // MSG_DONTWAIT keeps the thread from blocking, and so from missing the stop pipe, if
            // no frame is there after all.
            ssize_t n = recvfrom(s->fd[i], frame, sizeof frame, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&from), &fromlen);
            // The socket's copies of what the relay itself sent.
            if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING)
                continue;
            if (i == 0)
                simsw_from_cpu(*s, frame, static_cast<size_t>(n));
            else
                simsw_to_cpu(*s, i, frame, static_cast<size_t>(n));
        }
    }
}

// The setting holds interface names separated by blanks, the CPU side first, then port 1 onwards;
// further words are ignored. On failure no descriptor stays open.
bool simsw_start_relay(simsw_state &s, const char *setting)
{
    std::istringstream in(setting);
    for (auto &name : s.ifname)
        if (!(in >> name))
            return false;
    for (int i = 0; i <= SIMSW_PORTS; i++) {
        s.fd[i] = simsw_open(s.ifname[i]);
        if (s.fd[i] < 0) {
            sbmlog(3, nullptr, "simswitch: can't open %s: %s\n", s.ifname[i].c_str(), strerror(errno));
            simsw_close_all(s);
            return false;
        }
    }
    if (pipe2(s.stop_pipe, O_CLOEXEC) < 0) {
        simsw_close_all(s);
        return false;
    }
    return true;
}

// The kit's board with the management module in its slot, its chip
// answering or not; the sim driver probed.
void simsw_board(simsw_state &s, bool chip)
{
    sim_begin();
    // Set before the steps that can fail, so simsw_end frees the board even when the module could
    // not be placed.
    s.board = true;
    sim_module_desc d;
    std::string error;
    std::string text = "{\"slot\": " + std::to_string(SIMSW_SLOT) +
                       ", \"board_id\": 457, \"model\": {\"name\": \"vx520_nm\", \"switch\": " +
                       (chip ? "1" : "0") + "}, \"pluggables\": [{\"port\": 2}, {\"port\": 3}]}";
    if (sim_module_parse(text, sim_slot_count(), &d, &error) != 0 || sim_model_check(&d, &error) != 0 ||
        sim_slot_fill(SIMSW_SLOT, sim_model_create(d), &error) != 0) {
        sbmlog(3, nullptr, "simswitch: %s\n", error.c_str());
        return;
    }
    if (sim_kendin *k = sim_kendin_find())
        k->on_record = [](const std::string &what) { sbmlog(7, nullptr, "simswitch: %s\n", what.c_str()); };
    const i2c_driver *list[] = {&i2c_sim_driver, nullptr};
    i2c_probe(list);
}

}  // namespace

// The relay's sockets are opened first because their success decides whether the chip answers; the
// thread starts last, since it looks for the chip at once. The board is set up in either case, and
// the result is 1 only with a relay running.
int simsw_begin(void)
{
    simsw_end();
    simsw_state &s = simsw();
    const char *setting = getenv(SIMSW_ENV);
    bool relay = setting && simsw_start_relay(s, setting);
    simsw_board(s, relay);
    if (relay)
        s.relay = std::thread(simsw_relay, &s);
    return relay;
}

void simsw_test_begin(void)
{
    simsw_end();
    simsw_board(simsw(), true);
}

// May be called when nothing was started. The order matters: the thread is woken and joined before
// its descriptors are closed and before the board it uses is freed. Don't hold the board lock
// here, as the relay may need it to finish.
void simsw_end(void)
{
    simsw_state &s = simsw();
    if (s.relay.joinable()) {
        (void)!write(s.stop_pipe[1], "x", 1);
        s.relay.join();
    }
    simsw_close_all(s);
    if (s.board)
        sim_end();
    s.board = false;
}

// States 0 to 3 give a link, -1 none, -2 powers the port down; anything else is ignored.
void simsw_set_link(int port, int state)
{
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    sim_kendin *chip = sim_kendin_find();
    if (!chip || port < 1 || port > SIMSW_PORTS || state < -2 || state > 3)
        return;
    int chip_port = simsw_chip_port(port);
    // Each port has a block of 16 registers: user port 1 is chip port 5, so its register is 16 * 5
    // + 13 = 93.
    uint8_t &c6 = chip->bytes[static_cast<size_t>(16 * chip_port + SIMSW_C6)];
    c6 = static_cast<uint8_t>((c6 & ~SIMSW_C6_OFF) | (state == -2 ? SIMSW_C6_POWER_DOWN : 0));
    if (state != -2)
        chip->set_status(chip_port, simsw_status(state));
}

// Replaces the whole table; entries beyond its size are left out.
void simsw_set_learned(const std::vector<simsw_learned> &entries)
{
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    sim_kendin *chip = sim_kendin_find();
    if (!chip)
        return;
    for (auto &e : chip->dynamic_table)
        e.fill(0);
    size_t n = std::min(entries.size(), chip->dynamic_table.size());
    if (n == 0) {
        // A count of 0 can't be written as count - 1, so an empty table is told by this flag in
        // the first entry.
        chip->dynamic_table[0][0] = SIM_KDN_LT_EMPTY;
        return;
    }
    // Count - 1 in bits 18-27 of the first word, in every entry.
    uint32_t last = static_cast<uint32_t>(n - 1);
    for (size_t i = 0; i < n; i++) {
        const simsw_learned &l = entries[i];
        std::array<uint8_t, 9> &e = chip->dynamic_table[i];
        // The 10-bit value is split over two bytes. With 100 entries last is 99: 99 >> 6 = 1 goes
        // here, and 99 & 0x3F = 35, shifted by 2, gives 0x8C in the next byte, whose low two bits
        // hold the age.
        e[0] = static_cast<uint8_t>((last >> 6) & 0x0F);
        e[1] = static_cast<uint8_t>(((last & 0x3F) << 2) | (l.age & 3));
        e[2] = static_cast<uint8_t>(((l.port & 7) << 4) | (l.fid & 0x0F));
        std::copy(l.mac, l.mac + 6, e.begin() + 3);
    }
}

// The port is the chip's own number, not mapped as in simsw_set_link: user port 1's counters are
// those of port 5.
void simsw_set_counter(int port, int counter, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    sim_kendin *chip = sim_kendin_find();
    if (chip && port >= 1 && port <= SIM_KDN_PORTS && counter >= 0 && counter < SIM_KDN_COUNTERS)
        chip->counters[port - 1][counter] = value;
}

void simsw_set_global(int counter, uint16_t value)
{
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    sim_kendin *chip = sim_kendin_find();
    if (chip && counter >= 0 && counter < SIM_KDN_GLOBALS)
        chip->globals[counter] = value;
}

// The level counts for "managed" alone; "reset" is a whole pulse whatever the level. Other names
// do nothing.
void simsw_pin(const char *pin, int level)
{
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    sim_kendin *chip = sim_kendin_find();
    if (!chip || !pin)
        return;
    if (strcmp(pin, "reset") == 0)
        chip->reset_pulse();
    else if (strcmp(pin, "managed") == 0)
        chip->managed_pin(level);
}

// Answers a copy taken under the lock, so the caller can go through it while the chip adds
// records.
std::vector<std::string> simsw_records(void)
{
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    sim_kendin *chip = sim_kendin_find();
    return chip ? chip->records : std::vector<std::string>{};
}

void simsw_clear_records(void)
{
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    if (sim_kendin *chip = sim_kendin_find())
        chip->records.clear();
}
