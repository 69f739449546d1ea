// Gratuitous ARP after the management address changes, so that neighbours
// update their caches at once.
#include "sbtd/csl/sys_helpers.h"

#include "libhearth/byteorder.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/netif.h"
#include "libhearth/rawsock.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Frame layout: Ethernet header, then the ARP body for IPv4 over Ethernet.
constexpr size_t GARP_DST = 0;
constexpr size_t GARP_SRC = 6;
constexpr size_t GARP_ETHERTYPE = 12;
// The ARP body starts right after the 14-byte Ethernet header. Each later offset adds the size of
// the field before it: sender MAC at 22, plus 6 gives the sender address at 28, plus 4 the target
// MAC at 32, plus 6 the target address at 38, plus 4 the frame size of 42.
constexpr size_t GARP_HTYPE = 14;
constexpr size_t GARP_PTYPE = 16;
constexpr size_t GARP_HLEN = 18;
constexpr size_t GARP_PLEN = 19;
constexpr size_t GARP_OPER = 20;
constexpr size_t GARP_SHA = 22;
constexpr size_t GARP_SPA = 28;
constexpr size_t GARP_THA = 32;
constexpr size_t GARP_TPA = 38;
constexpr size_t GARP_FRAME_SIZE = 42;

constexpr uint16_t ETHERTYPE_ARP_VALUE = 0x0806;
constexpr uint16_t ARP_HW_ETHERNET = 1;
constexpr uint16_t ARP_PROTO_IPV4 = 0x0800;
constexpr uint8_t ARP_MAC_LEN = 6;
constexpr uint8_t ARP_IPV4_LEN = 4;
constexpr uint16_t ARP_OP_REPLY = 2;
constexpr uint32_t IPV4_BROADCAST = 0xFFFFFFFFu;

// Fills all 42 bytes, so the caller may pass an uninitialised buffer. The MAC goes in twice, as
// Ethernet source and as ARP sender; the address is a number written high byte first, so
// 0xC0A80001 becomes C0 A8 00 01.
void garp_build(uint8_t (&f)[GARP_FRAME_SIZE], const uint8_t mac[6], uint32_t address)
{
    memset(f + GARP_DST, 0xFF, 6);
    memcpy(f + GARP_SRC, mac, 6);
    put_be16(f + GARP_ETHERTYPE, ETHERTYPE_ARP_VALUE);
    put_be16(f + GARP_HTYPE, ARP_HW_ETHERNET);
    put_be16(f + GARP_PTYPE, ARP_PROTO_IPV4);
    f[GARP_HLEN] = ARP_MAC_LEN;
    f[GARP_PLEN] = ARP_IPV4_LEN;
    put_be16(f + GARP_OPER, ARP_OP_REPLY);
    memcpy(f + GARP_SHA, mac, 6);
    put_be32(f + GARP_SPA, address);
    memset(f + GARP_THA, 0xFF, 6);
    put_be32(f + GARP_TPA, IPV4_BROADCAST);
}

}  // namespace

int garp(const char *ifname)
{
    // The frame would reach the host's network.
    if (is_simulation()) {
        char what[48];
        snprintf(what, sizeof what, "garp %s", ifname);
        sbmlog(LOG_DEBUG, nullptr, "Simulation: Ignoring %s\n", what);
        return 0;
    }
    uint32_t address;
    // Both early returns happen before a socket is open, so they have nothing to close.
    if (if_config_get(ifname, SIOCGIFADDR, &address) < 0)
        return -1;
    raw_eth_socket sk;
    if (eth_open_raw(ifname, &sk) < 0)
        return -1;
    uint8_t frame[GARP_FRAME_SIZE];
    garp_build(frame, eth_get_mac(&sk), address);
    int rc = 0;
    // The frame must go out in one write, so a short count is a failure too. The error path sets
    // rc instead of returning, so that the socket is still closed below.
    if (write(eth_get_fd(&sk), frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
        sbmlog(LOG_ERR, nullptr, "%s: %s\n", "write", strerror(errno));
        rc = -1;
    }
    eth_close_raw(&sk);
    return rc;
}
