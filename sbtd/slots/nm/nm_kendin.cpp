// The management module's switch front end: the record nm_kdn, whose
// register access is the module's SPI bus, the user ports and their cages,
// the processor pins of the chip, and tagged frames between the processor
// and the switch.
#include "sbtd/slots/nm/nm_kendin.h"

#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/netif.h"

#include <cerrno>
#include <cstring>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

constexpr int NM_KDN_REGS = 256;
constexpr uint8_t NM_KDN_CAGE_MASK = 0x03;
constexpr uint8_t NM_KDN_CAGE_GOOD = 0x01;  // present, signal detected
constexpr int NM_KDN_CPU_PORT = 5;           // the processor's chip port

constexpr uint8_t NM_KDN_STM = 0x01;         // register 11
constexpr uint8_t NM_KDN_TAG_REMOVE = 0x02;  // port control 0
constexpr uint8_t NM_KDN_TAG_INSERT = 0x04;
// All eight bits set: negotiation off (bit 7), 100 Mb/s and full duplex forced (bits 6 and 5),
// bits 0-4 all advertised.
constexpr uint8_t NM_KDN_C5_FORCED_100_FULL = 0xFF;
// Chip ports 4 and 5 serve user ports 4 and 1, the two rows with a cage; see nm_kdn_chip_port.
constexpr int NM_KDN_SFP_CHIP_PORTS[] = {4, 5};

// Processor pins (internal registers from the IMMR base).  Port A's are
// 16 bits wide, port B's 32.
constexpr size_t NM_IMMR_PADIR = 0x950;
constexpr size_t NM_IMMR_PAPAR = 0x952;
constexpr size_t NM_IMMR_PADAT = 0x956;
constexpr uint16_t NM_PA_MANAGED = 0x0800;
constexpr size_t NM_IMMR_PBDIR = 0xAB8;
constexpr size_t NM_IMMR_PBPAR = 0xABC;
constexpr size_t NM_IMMR_PBODR = 0xAC0;
constexpr size_t NM_IMMR_PBDAT = 0xAC4;
constexpr uint32_t NM_PB_RESET = 0x00000100;
constexpr unsigned NM_RESET_ASSERT_US = 1000;
constexpr unsigned NM_RESET_RELEASE_US = 100;

// Row order matters, since nm_kdn_get_info indexes by port - 1. Cage indexes run against the port
// order: port 1 uses index 2, port 4 index 1.
NmKdnPortInfo nm_kdn_ports[NPORTS] = {
    {1, "p1(SFP)", "phy5, p2p crossover, j10 sfp (dual footprint)", 1, 2, kdn_set_port_disabled},
    {2, "p2(RJ45)", "j13, first (dual footprint) rj45", 0, 0, kdn_set_port_disabled},
    {3, "p3(RJ45)", "j11, last rj45", 0, 0, kdn_set_port_disabled},
    {4, "p4(SFP)", "j12, middle sfp", 1, 1, kdn_set_port_disabled},
};

int nm_kdn_spi(uint32_t flags, int reg, int count, uint8_t *buf)
{
    // Subtracting keeps the bound free of overflow: reg 250 allows count 6 but not 7, and a reg of
    // 256 or more leaves no count that passes.
    if (reg < 0 || count < 1 || count > NM_KDN_REGS - reg || !buf)
        return -1;
    spi_cmd cmd = {NM_KDN_SPI_CHIP, flags, static_cast<uint32_t>(reg), static_cast<uint32_t>(count), buf};
    return spi_access(&cmd) == count ? 0 : -1;
}

// Carries only flags, with no bytes to move. The result is dropped, so locking and unlocking
// report 0 whatever happens here.
void nm_kdn_poll_request(uint32_t flags)
{
    spi_cmd cmd = {NM_KDN_SPI_CHIP, flags, 0, 0, nullptr};
    spi_access(&cmd);
}

// A cage whose module is present with a signal.
bool nm_kdn_cage_good(uint32_t index)
{
    uint8_t status = 0;
    fpga_cmd cmd = {FPGA_F_W8, index == 1 ? NM_KDN_FPGA_CAGE1 : NM_KDN_FPGA_CAGE2, 1, &status};
    // A failed FPGA read counts as a bad cage, so the port then shows no link.
    if (fpga_access_mult(&cmd, 1) != 1)
        return false;
    return (status & NM_KDN_CAGE_MASK) == NM_KDN_CAGE_GOOD;
}

// Sets bits of a register; a register that cannot be read is left alone.
void nm_kdn_set_bits(int reg, uint8_t bits)
{
    uint8_t value;
    // Reads through read_regs because read_reg returns 0 on failure, and writing that back would
    // clear the register's other bits.
    if (nm_kdn.read_regs(&nm_kdn, reg, 1, &value) == 0)
        nm_kdn.write_reg(&nm_kdn, reg, static_cast<uint8_t>(value | bits));
}

uint8_t *nm_kdn_immr(void)
{
    auto *immr = static_cast<uint8_t *>(get_immr());
    if (!immr)
        sbmlog(3, nullptr, "%s: no internal registers\n", "nm_kdn");
    return immr;
}

// Read-modify-write of a big-endian register that leaves the other pins alone: 0x1234 with the pin
// on becomes 0x1A34.
void nm_pa_change(uint8_t *immr, size_t reg, bool on)
{
    uint16_t v = get_be16(immr + reg);
    put_be16(immr + reg, on ? (v | NM_PA_MANAGED) : (v & static_cast<uint16_t>(~NM_PA_MANAGED)));
}

void nm_pb_change(uint8_t *immr, size_t reg, bool on)
{
    uint32_t v = get_be32(immr + reg);
    put_be32(immr + reg, on ? (v | NM_PB_RESET) : (v & ~NM_PB_RESET));
}

}  // namespace

void (*nm_kdn_pin_watch)(const char *pin, int level) = nullptr;

// Hands out the live table row, not a copy, so a state stored through it is seen by later callers.
NmKdnPortInfo *nm_kdn_get_info(int port)
{
    SB_ASSERT(port >= 1);
    SB_ASSERT(port <= NPORTS);
    return &nm_kdn_ports[port - 1];
}

int nm_kdn_chip_port(int port)
{
    return port == 1 ? NM_KDN_CPU_PORT : port;
}

// A failure does not stop the loop: -1 from port 2 and 0 from port 4 gives 0. fn gets the user
// port number, not the chip port.
int nm_kdn_for_each_port(kdn_port_op fn)
{
    int result = 0;
    for (int port = 1; port <= NPORTS; port++)
        result = fn(&nm_kdn, port);
    return result;
}

int nm_kdn_get_port_link(kdn_device *sw, int port)
{
    const NmKdnPortInfo *info = nm_kdn_get_info(port);
    if (info->sfp && !nm_kdn_cage_good(info->fpga_status))
        return KDN_NO_LINK;
    return kdn_get_port_link(sw, nm_kdn_chip_port(port));
}

int nm_kdn_port_aneg_complete(kdn_device *sw, int port)
{
    const NmKdnPortInfo *info = nm_kdn_get_info(port);
    // nm_kdn_init turns negotiation off on the cage ports, so the chip would answer from its
    // status bit alone. A good cage counts as done instead; a bad one still asks the chip.
    if (info->sfp && nm_kdn_cage_good(info->fpga_status))
        return 1;
    return kdn_port_aneg_complete(sw, nm_kdn_chip_port(port));
}

int nm_kdn_lock(kdn_device *)
{
    // The bus is taken before polling is paused, and nm_kdn_unlock resumes polling before giving
    // it back, so both requests go out with the bus held. Each lock needs its unlock, or polling
    // stays paused.
    spi_lock();
    nm_kdn_poll_request(SPI_F_PAUSE_POLL);
    return 0;
}

int nm_kdn_unlock(kdn_device *sw)
{
    nm_kdn_poll_request(SPI_F_RESUME_POLL);
    // The chip id is read while the bus is still held; its value is discarded and does not affect
    // the result.
    sw->read_reg(sw, KDN_REG_CHIP_ID);
    spi_unlock();
    return 0;
}

int nm_kdn_read_regs(kdn_device *, int reg, int count, uint8_t *buf)
{
    return nm_kdn_spi(0, reg, count, buf);
}

int nm_kdn_write_regs(kdn_device *, int reg, int count, const uint8_t *buf)
{
    // The transfer only reads the caller's bytes.
    return nm_kdn_spi(SPI_F_WRITE, reg, count, const_cast<uint8_t *>(buf));
}

int nm_kdn_reset(kdn_device *)
{
    uint8_t *immr = nm_kdn_immr();
    if (!immr)
        return -1;
    // The pin becomes a general-purpose output and is driven low, then held there for 1000 us
    // before release.
    nm_pb_change(immr, NM_IMMR_PBPAR, false);
    nm_pb_change(immr, NM_IMMR_PBDIR, true);
    nm_pb_change(immr, NM_IMMR_PBDAT, false);
    nm_pb_change(immr, NM_IMMR_PBODR, false);
    clock_sleep_us(NM_RESET_ASSERT_US);
    nm_pb_change(immr, NM_IMMR_PBDAT, true);
    // The chip gets 100 us after release before the watcher is told and the caller can go on to
    // its registers.
    clock_sleep_us(NM_RESET_RELEASE_US);
    if (nm_kdn_pin_watch)
        nm_kdn_pin_watch("reset", 1);
    return 0;
}

void nm_kdn_managed(int on)
{
    uint8_t *immr = nm_kdn_immr();
    if (!immr)
        return;
    nm_pa_change(immr, NM_IMMR_PAPAR, false);
    nm_pa_change(immr, NM_IMMR_PADIR, true);
    nm_pa_change(immr, NM_IMMR_PADAT, on != 0);
    if (nm_kdn_pin_watch)
        nm_kdn_pin_watch("managed", on != 0);
}

int nm_kdn_enable_bs_prot(void)
{
    int rc = 0;
    for (int port = 1; port <= KDN_CHIP_PORTS; port++)
        rc = nm_kdn.enable_bs_prot(&nm_kdn, port, 1);
    return rc;
}

void nm_kdn_enable_stm(void)
{
    nm_kdn_set_bits(KDN_REG_GLOBAL11, NM_KDN_STM);
    // VLAN id 0 means no management VLAN, so tag removal is set in registers 16, 32, 48 and 64 (16
    // x port + 0).
    if (if_config_get_vid() == 0) {
        sbmlog(6, nullptr, "802.1q disabled, stripping tags on 1-4 egress\n");
        for (int port = 1; port <= NPORTS; port++)
            nm_kdn_set_bits(kdn_port_base(port) + KDN_PORT_CTRL0, NM_KDN_TAG_REMOVE);
    } else {
        // This branch writes nothing, so tag removal keeps whatever setting the chip already has.
        sbmlog(6, nullptr, "802.1q enabled, preserving tags on 1-4 egress\n");
    }
    for (int port = 1; port <= KDN_CHIP_PORTS; port++)
        nm_kdn.write_reg(&nm_kdn, kdn_port_base(port) + KDN_PORT_DEFAULT_TAG_LOW, 0);
    // Only the processor's port (register 80) gets tag insertion; nm_kdn_untag drops frames that
    // arrive without the tag.
    nm_kdn_set_bits(kdn_port_base(NM_KDN_CPU_PORT) + KDN_PORT_CTRL0, NM_KDN_TAG_INSERT);
}

// Step results are not checked: a failed register access leaves that setting undone and the
// remaining steps still run.
void nm_kdn_init(void)
{
    nm_kdn_managed(1);
    nm_kdn_enable_stm();
    nm_kdn_enable_bs_prot();
    // A plain write to registers 76 and 92 is enough, as the value sets every bit and nothing
    // needs preserving.
    for (int port : NM_KDN_SFP_CHIP_PORTS)
        nm_kdn.write_reg(&nm_kdn, kdn_port_base(port) + KDN_PORT_CTRL5, NM_KDN_C5_FORCED_100_FULL);
}

int nm_kdn_send(int sock, int portmask, int vid, const uint8_t *frame, size_t length, int dump)
{
    SB_ASSERT((portmask & 0xf) == portmask);
    SB_ASSERT(length >= NM_KDN_TAG_OFFSET);
    if (dump)
        mlog_hexdump("packet", frame, static_cast<int>(length));
    // The mask has one bit per user port, bit 0 for port 1: mask 4 with VLAN id 100 gives 81 04 00
    // 64, for port 3.
    uint8_t tag[NM_KDN_TAG_SIZE] = {NM_KDN_TAG, static_cast<uint8_t>(portmask),
                                    static_cast<uint8_t>(vid >> 8), static_cast<uint8_t>(vid & 0xff)};
    // The tag goes between the addresses and the rest without copying the frame: 60 bytes leave as
    // 12 + 4 + 48. writev only reads the pieces, which makes the const casts harmless.
    iovec iov[3] = {{const_cast<uint8_t *>(frame), NM_KDN_TAG_OFFSET},
                    {tag, sizeof tag},
                    {const_cast<uint8_t *>(frame) + NM_KDN_TAG_OFFSET, length - NM_KDN_TAG_OFFSET}};
    if (writev(sock, iov, 3) < 0) {
        // A downed interface still returns -1 but is not logged.
        if (errno != ENETDOWN)
            sbmlog(3, nullptr, "%s: writev err %s\n", "nm_kdn_send", strerror(errno));
        return -1;
    }
    return 0;
}

int nm_kdn_untag(uint8_t *buf, size_t length, int outgoing, int *port)
{
    // A packet socket can also deliver this host's own sent frames, which carry the same tag, so
    // outgoing copies are refused. The 16-byte minimum keeps the tag reads and the subtractions
    // below in range.
    if (outgoing || length < NM_KDN_TAG_OFFSET + NM_KDN_TAG_SIZE || buf[NM_KDN_TAG_OFFSET] != NM_KDN_TAG)
        return 0;
    // Exactly one port bit must be set; none or several give 0 and leave *port untouched. The
    // upper four bits are ignored, so 0x14 is port 3.
    switch (buf[NM_KDN_TAG_OFFSET + 1] & 0xf) {
    case 1: *port = 1; break;
    case 2: *port = 2; break;
    case 4: *port = 3; break;
    case 8: *port = 4; break;
    default: return 0;
    }
    // Source and destination overlap, hence memmove. For 64 bytes, 48 move from offset 16 to 12
    // and 60 is returned; the last 4 bytes of the buffer are stale.
    memmove(buf + NM_KDN_TAG_OFFSET, buf + NM_KDN_TAG_OFFSET + NM_KDN_TAG_SIZE,
            length - NM_KDN_TAG_OFFSET - NM_KDN_TAG_SIZE);
    return static_cast<int>(length - NM_KDN_TAG_SIZE);
}

int nm_kdn_recv(int sock, uint8_t *buf, size_t size, int *port)
{
    sockaddr_ll from = {};
    socklen_t fromlen = sizeof from;
    ssize_t n = recvfrom(sock, buf, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromlen);
    // With nothing waiting this is -1 and errno EAGAIN, so callers must tell that from a real
    // error.
    if (n < 1)
        return static_cast<int>(n);
    // The packet type is filled in by packet sockets, so sock must be one for outgoing copies to
    // be recognised.
    return nm_kdn_untag(buf, static_cast<size_t>(n), from.sll_pkttype == PACKET_OUTGOING, port);
}

// Bus access, locking, reset, link and negotiation are the module's own; the other operations are
// generic and come back through these slots. The link and negotiation slots take user ports and
// map them, while enable_bs_prot takes chip ports.
kdn_device nm_kdn = {
    .name = "TAVNM switch",
    .lock = nm_kdn_lock,
    .unlock = nm_kdn_unlock,
    .read_regs = nm_kdn_read_regs,
    .write_regs = nm_kdn_write_regs,
    .reset = nm_kdn_reset,
    .read_reg = kdn_read_reg,
    .write_reg = kdn_write_reg,
    .detect = kdn_detect,
    .start = kdn_start,
    .started = kdn_started_p,
    .clear_lt = kdn_clear_lt,
    .read_static_mac_entry = kdn_read_static_mac_entry,
    .write_static_mac_entry = kdn_write_static_mac_entry,
    .delete_static_mac_entry = kdn_delete_static_mac_entry,
    .read_vlan_entry = kdn_read_vlan_entry,
    .write_vlan_entry = kdn_write_vlan_entry,
    .read_dyn_mac_entry = kdn_read_dyn_mac_entry,
    .read_port_counter = kdn_read_port_counter,
    .read_global_counter = kdn_read_global_counter,
    .set_port_blocking = kdn_set_port_blocking,
    .set_port_disabled = kdn_set_port_disabled,
    .set_port_learning = kdn_set_port_learning,
    .set_port_forwarding = kdn_set_port_forwarding,
    .get_port_forwarding = kdn_get_port_forwarding,
    .get_port_link = nm_kdn_get_port_link,
    .port_aneg_complete = nm_kdn_port_aneg_complete,
    .accumulate_port_stats = kdn_acc_port_stats,
    .enable_bs_prot = kdn_bs_protection,
    .debug = 0,
    .priv = nullptr,
};
