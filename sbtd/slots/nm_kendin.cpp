// The management module's switch front end: user ports, the record nm_kdn,
// and tagged frames between the processor and the switch.  The chip's
// registers are reached through the placeholder operations of kendin.cpp
// until the chip driver exists (no SPI access, reset or managed-mode pin
// is driven yet).
#include "sbtd/slots/nm_kendin.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "simhw/simswitch.h"

#include <cerrno>
#include <cstring>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// Rows must stay in port order without gaps, because nm_kdn_get_info finds port n at index n - 1.
NmKdnPortInfo nm_kdn_ports[NPORTS] = {
    {1, "p1(SFP)", "phy5, p2p crossover, j10 sfp (dual footprint)", 1, 2, kdn_set_port_disabled},
    {2, "p2(RJ45)", "j13, first (dual footprint) rj45", 0, 0, kdn_set_port_disabled},
    {3, "p3(RJ45)", "j11, last rj45", 0, 0, kdn_set_port_disabled},
    {4, "p4(SFP)", "j12, middle sfp", 1, 1, kdn_set_port_disabled},
};

}  // namespace

NmKdnPortInfo *nm_kdn_get_info(int port)
{
    SB_ASSERT(port >= 1);
    SB_ASSERT(port <= NPORTS);
    return &nm_kdn_ports[port - 1];
}

// Visits ports 1 to NPORTS in order and does not stop when fn fails; the return value is that of
// the last port alone.
int nm_kdn_for_each_port(kdn_port_op fn)
{
    int result = 0;
    for (int port = 1; port <= NPORTS; port++)
        result = fn(&nm_kdn, port);
    return result;
}

int nm_kdn_get_port_link(kdn_device *, int port)
{
    return is_simulation() ? simsw_link(port) : KDN_NO_LINK;
}

// A negative link value from the simulated switch counts as not complete; outside simulation the
// answer is 0.
int nm_kdn_port_aneg_complete(kdn_device *, int port)
{
    return is_simulation() && simsw_link(port) >= 0;
}

int nm_kdn_lock(kdn_device *)
{
    return 0;
}

int nm_kdn_unlock(kdn_device *)
{
    return 0;
}

void nm_kdn_init(void)
{
    if (is_simulation())
        simsw_init();
}

// Returns 0 once writev accepts the frame, or -1 with errno describing the failure.
int nm_kdn_send(int sock, int portmask, int vid, const uint8_t *frame, size_t length, int dump)
{
    // One bit per port, bit 0 for port 1, so 0x5 addresses ports 1 and 3.
    SB_ASSERT((portmask & 0xf) == portmask);
    // A shorter frame would make the unsigned length of the third piece below wrap to a huge
    // value.
    SB_ASSERT(length >= NM_KDN_TAG_OFFSET);
    if (dump)
        mlog_hexdump("packet", frame, static_cast<int>(length));
    // The VLAN id goes high byte first: vid 0x123 becomes 0x01, 0x23.
    uint8_t tag[NM_KDN_TAG_SIZE] = {NM_KDN_TAG, static_cast<uint8_t>(portmask),
                                    static_cast<uint8_t>(vid >> 8), static_cast<uint8_t>(vid & 0xff)};
    // Gathering three pieces inserts the tag without copying the frame; writev only reads them, so
    // casting away const does no harm.
    iovec iov[3] = {{const_cast<uint8_t *>(frame), NM_KDN_TAG_OFFSET},
                    {tag, sizeof tag},
                    {const_cast<uint8_t *>(frame) + NM_KDN_TAG_OFFSET, length - NM_KDN_TAG_OFFSET}};
    if (writev(sock, iov, 3) < 0) {
        // A downed interface fails without a log line, but the caller still gets -1.
        if (errno != ENETDOWN)
            sbmlog(3, nullptr, "%s: writev err %s\n", "nm_kdn_send", strerror(errno));
        return -1;
    }
    return 0;
}

// Returns the shortened length, or 0 for a frame to ignore, in which case buf and *port are left
// untouched.
int nm_kdn_untag(uint8_t *buf, size_t length, int outgoing, int *port)
{
    if (outgoing || length < NM_KDN_TAG_OFFSET + NM_KDN_TAG_SIZE || buf[NM_KDN_TAG_OFFSET] != NM_KDN_TAG)
        return 0;
    // Exactly one port bit must be set: 4 means port 3, while 0 or 3 is rejected.
    switch (buf[NM_KDN_TAG_OFFSET + 1] & 0xf) {
    case 1: *port = 1; break;
    case 2: *port = 2; break;
    case 4: *port = 3; break;
    case 8: *port = 4; break;
    default: return 0;
    }
    // The ranges may overlap, hence memmove; bytes beyond the returned length are stale.
    memmove(buf + NM_KDN_TAG_OFFSET, buf + NM_KDN_TAG_OFFSET + NM_KDN_TAG_SIZE,
            length - NM_KDN_TAG_OFFSET - NM_KDN_TAG_SIZE);
    return static_cast<int>(length - NM_KDN_TAG_SIZE);
}

// Never blocks: a negative result is a recvfrom error, including no frame waiting, and 0 means
// nothing usable arrived.
int nm_kdn_recv(int sock, uint8_t *buf, size_t size, int *port)
{
    sockaddr_ll from = {};
    socklen_t fromlen = sizeof from;
    ssize_t n = recvfrom(sock, buf, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromlen);
    if (n < 1)
        return static_cast<int>(n);
    // A packet socket can also see frames this host sends, so the packet type is used to drop
    // them.
    return nm_kdn_untag(buf, static_cast<size_t>(n), from.sll_pkttype == PACKET_OUTGOING, port);
}

// The chip driver fills the register-level slots.
kdn_device nm_kdn = {
    .name = "TAVNM switch",
    .lock = nm_kdn_lock,
    .unlock = nm_kdn_unlock,
    .read_regs = nullptr,
    .write_regs = nullptr,
    .reset = nullptr,
    .read_reg = nullptr,
    .write_reg = nullptr,
    .detect = kdn_detect,
    .start = kdn_start,
    .started = nullptr,
    .clear_lt = kdn_clear_lt,
    .read_static_mac_entry = nullptr,
    .write_static_mac_entry = kdn_write_static_mac_entry,
    .delete_static_mac_entry = kdn_delete_static_mac_entry,
    .read_vlan_entry = nullptr,
    .write_vlan_entry = nullptr,
    .read_dyn_mac_entry = nullptr,
    .read_port_counter = nullptr,
    .read_global_counter = nullptr,
    .set_port_blocking = kdn_set_port_blocking,
    .set_port_disabled = kdn_set_port_disabled,
    .set_port_learning = kdn_set_port_learning,
    .set_port_forwarding = kdn_set_port_forwarding,
    .get_port_forwarding = kdn_get_port_forwarding,
    .get_port_link = nm_kdn_get_port_link,
    .port_aneg_complete = nm_kdn_port_aneg_complete,
    .accumulate_port_stats = nullptr,
    .enable_bs_prot = nullptr,
    .debug = 0,
    .priv = nullptr,
};
