// bridgewd's switch side: the raw socket, the link cache and the port
// states (see sw.h).
#include "bridgewd/sw/sw.h"

#include "bridgewd/engine/stp_in.h"
#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Opens a raw socket for the switch's frames, passes what arrives to the engine and turns link
// differences into engine events. sw_stp_init has to succeed before frames can flow; before that,
// and after sw_fini or sw_non_stp, sw_fd is -1 and sends are refused. sw_periodic compares the
// links with sw_link_cache, which holds the state from the last check and is read and written
// under the engine lock. Engine calls go through the sw_engine pointer, so another table can take
// them without a change to the callers.
const sw_engine_entries sw_engine_default = {
    .enable_port = stp_in_enable_port,
    .changed_port_speed = stp_in_changed_port_speed,
    .changed_port_duplex = stp_in_changed_port_duplex,
    .rx_bpdu = stp_in_rx_bpdu,
};
const sw_engine_entries *sw_engine = &sw_engine_default;

namespace {

// Classic filter instruction codes.
constexpr uint16_t BPF_LDB_ABS = 0x30;
constexpr uint16_t BPF_LDW_ABS = 0x20;
constexpr uint16_t BPF_LDH_ABS = 0x28;
constexpr uint16_t BPF_JEQ_K = 0x15;
constexpr uint16_t BPF_LD_LEN = 0x80;
// Returns the accumulator as the number of bytes to keep; straight after BPF_LD_LEN that is the
// full length, so the frame is not cut short.
constexpr uint16_t BPF_RET_A = 0x16;
constexpr uint16_t BPF_RET_K = 0x06;

// The filter's template; the group MAC's constants are filled when the
// socket opens.
constexpr sock_filter sw_bpdu_filter[SW_FILTER_LEN] = {
    {BPF_LDB_ABS, 0, 0, 12},  // the tag's first byte
    {BPF_JEQ_K, 0, 6, 0x81},
    {BPF_LDW_ABS, 0, 0, 2},   // destination bytes 2-5
    {BPF_JEQ_K, 0, 4, 0},
    {BPF_LDH_ABS, 0, 0, 0},   // destination bytes 0-1
    {BPF_JEQ_K, 0, 2, 0},
    {BPF_LD_LEN, 0, 0, 0},
    {BPF_RET_A, 0, 0, 0},     // the whole frame
    {BPF_RET_K, 0, 0, 0},     // dropped
};
// Indexes of the two address comparisons in the template. A jump counts from the following
// instruction, so the failed compares land at 1+1+6, 3+1+4 and 5+1+2, all on the drop at index 8;
// an inserted instruction shifts these indexes and the jumps.
constexpr int SW_FILTER_MAC_LOW = 3;
constexpr int SW_FILTER_MAC_HIGH = 5;

// The engine's protocol word for every frame: ETH_P_ALL in network order,
// so that the little-endian simulation listens as the card does.
const int SW_ETH_P_ALL = htons(ETH_P_ALL);

constexpr uint8_t SW_STATIC_ENTRY_FLAGS[2] = {0x00, 0x70};

int sw_fd = -1;
// Link states of ports 1-4, written by the main thread under the engine
// lock; read by the events thread under it.
int sw_link_cache[SW_LINK_CACHE] = {-1, -1, -1, -1, -1, -1};

int sw_speed(int state)
{
    // Needs a state of 0 or more: -1 has all its bits set and would read as 100.
    return state & KDN_LINK_100 ? 100 : 10;
}

[[noreturn]] void sw_open_failed(void)
{
    // close() may overwrite errno, which perror still has to report.
    int saved = errno;
    if (sw_fd >= 0)
        close(sw_fd);
    sw_fd = -1;
    errno = saved;
    perror("open_raw_socket");
    exit(1);
}

}  // namespace

void sw_build_filter(const uint8_t group_mac[6], sock_filter prog[SW_FILTER_LEN])
{
    memcpy(prog, sw_bpdu_filter, sizeof sw_bpdu_filter);
    // Filter loads read packet bytes in network order, so the constants are built the same way:
    // 01:80:C2:00:00:00 gives 0xC2000000 here and 0x0180 below.
    prog[SW_FILTER_MAC_LOW].k = get_be32(group_mac + 2);
    prog[SW_FILTER_MAC_HIGH].k = get_be16(group_mac);
}

int sw_stp_init(const uint8_t group_mac[6])
{
    if (!nm_kdn.detect(&nm_kdn)) {
        sbmlog(3, nullptr, "Sorry to bother, but I need some hardware modifications!\n");
        return -1;
    }
    sw_fd = socket(AF_PACKET, SOCK_RAW, SW_ETH_P_ALL);
    if (sw_fd < 0) {
        fprintf(stderr, "error opening raw socket: %s\n", strerror(errno));
        sw_open_failed();
    }
    ifreq ifr = {};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", SW_IFNAME);
    if (ioctl(sw_fd, SIOCGIFINDEX, &ifr) < 0)
        sw_open_failed();
    sockaddr_ll sll = {};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = static_cast<uint16_t>(SW_ETH_P_ALL);
    sll.sll_ifindex = ifr.ifr_ifindex;
    if (bind(sw_fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) < 0)
        sw_open_failed();

    sock_filter prog[SW_FILTER_LEN];
    sw_build_filter(group_mac, prog);
    sock_fprog fprog = {SW_FILTER_LEN, prog};
    // Unlike the other set-up steps, a failure here is only logged and start-up goes on.
    if (setsockopt(sw_fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) < 0)
        sbmlog(3, nullptr, "can't attach the BPDU filter: %s\n", strerror(errno));

    // Joining the group makes the interface accept frames sent to this multicast address, which
    // the socket filter alone cannot do.
    packet_mreq mreq = {};
    mreq.mr_ifindex = ifr.ifr_ifindex;
    mreq.mr_type = PACKET_MR_MULTICAST;
    mreq.mr_alen = 6;
    memcpy(mreq.mr_address, group_mac, 6);
    if (setsockopt(sw_fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0)
        sw_open_failed();

    nm_kdn_for_each_port(sw_apply_port_state);
    uint8_t entry[KDN_STATIC_ENTRY_SIZE];
    memcpy(entry, SW_STATIC_ENTRY_FLAGS, 2);
    memcpy(entry + 2, group_mac, 6);
    nm_kdn.write_static_mac_entry(&nm_kdn, SW_STATIC_ENTRY, entry);
    nm_kdn.start(&nm_kdn);
    sw_handle_packets();
    return 0;
}

void sw_non_stp(void)
{
    sw_fini();
    // Calls the switch directly and leaves each port record's setter alone, so sw_apply_port_state
    // can still reapply it later.
    for (int port = 1; port <= NPORTS; port++)
        nm_kdn.set_port_forwarding(&nm_kdn, port);
    nm_kdn.delete_static_mac_entry(&nm_kdn, SW_STATIC_ENTRY);
    nm_kdn.start(&nm_kdn);
}

void sw_periodic(void)
{
    nm_kdn_for_each_port(sw_check_port_link);
}

int sw_get_fd(void)
{
    if (sw_fd == -1)
        sbmlog(3, nullptr, "bad sw_get_fd\n");
    return sw_fd;
}

int sw_cached_link(int port)
{
    SB_ASSERT_TEXT((port < SW_LINK_CACHE) && (port >= 0), "(port < 6) && (port >= 0)");
    stp_out_get_semaphore(__FILE__, __LINE__);
    int state = sw_link_cache[port];
    stp_out_release_semaphore(__FILE__, __LINE__);
    return state;
}

int sw_send_packet(int port, int, const uint8_t *frame, size_t length, int dump)
{
    if (sw_fd == -1) {
        sbmlog(3, nullptr, "send too early!\n");
        return -1;
    }
    // The destination is a bit mask with port 1 in bit 0, so port 4 becomes 8; port must be at
    // least 1.
    return nm_kdn_send(sw_fd, 1 << (port - 1), 0, frame, length, dump);
}

int sw_handle_packets(void)
{
    uint8_t frame[SW_FRAME_BUF];
    int port = 0;
    int n;
    while ((n = nm_kdn_recv(sw_fd, frame, sizeof frame, &port)) >= 1)
        sw_engine->rx_bpdu(0, port, frame, static_cast<size_t>(n));
    return 0;
}

void sw_fini(void)
{
    if (sw_fd >= 0)
        close(sw_fd);
    sw_fd = -1;
}

int sw_check_port_link(kdn_device *sw, int port)
{
    int state = sw->get_port_link(sw, port);
    int old = sw_cached_link(port);
    if (state == old)
        return 0;
    sbmlog(7, nullptr, "** port %d changed: old state: %s, new state: %s\n", port, kdn_state2name(old),
           kdn_state2name(state));
    if (state < 0) {
        sw_engine->enable_port(port, 0);
    } else if (old < 0) {
        // Speed and duplex go first, so the engine has them by the time the port is enabled.
        sw_engine->changed_port_speed(port, sw_speed(state));
        sw_engine->changed_port_duplex(port);
        sw_engine->enable_port(port, 1);
    } else {
        // XOR leaves the bits that differ: 0 to 3 reports speed and duplex, 3 to 2 only duplex.
        if ((state ^ old) & KDN_LINK_100)
            sw_engine->changed_port_speed(port, sw_speed(state));
        if ((state ^ old) & KDN_LINK_FULL)
            sw_engine->changed_port_duplex(port);
    }
    // Stored after the events, so sw_cached_link still returns the old state while the engine
    // handles them.
    stp_out_get_semaphore(__FILE__, __LINE__);
    sw_link_cache[port] = state;
    stp_out_release_semaphore(__FILE__, __LINE__);
    return 0;
}

int sw_apply_port_state(kdn_device *sw, int port)
{
    NmKdnPortInfo *info = nm_kdn_get_info(port);
    if (info->sfp)
        info->state(sw, port);
    return 0;
}
