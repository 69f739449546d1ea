// Packet sockets bound to one interface.
#include "libhearth/rawsock.h"

#include "libhearth/hearth.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <new>
#include <net/ethernet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Opens packet sockets that see whole Ethernet frames of one interface, and looks up interface
// properties by name. eth_open_raw fills a raw_eth_socket step by step, and each failing step goes
// through open_failed, which closes the descriptor. eth_open_all runs it over the kernel's
// interface list and keeps the records that open. The filter, multicast and flush calls then work
// on the open descriptor until eth_close_raw releases it and the buffer.
constexpr int list_room_max = 1 << 20;

int open_failed(raw_eth_socket *sk, const char *step)
{
    // Logged before close, which may change errno.
    sbmlog(3, nullptr, "open %s: %s (%s)\n", sk->name, step, strerror(errno));
    if (sk->fd >= 0)
        close(sk->fd);
    // No buffer needs freeing here, because eth_open_raw allocates it after the last step that can
    // come to this function.
    sk->fd = -1;
    return -1;
}

int membership(raw_eth_socket *sk, const uint8_t group[6], int option)
{
    packet_mreq mr{};
    // Membership goes by interface index, so sk must have been opened successfully first.
    mr.mr_ifindex = sk->ifindex;
    mr.mr_type = PACKET_MR_MULTICAST;
    mr.mr_alen = 6;
    memcpy(mr.mr_address, group, 6);
    return setsockopt(sk->fd, SOL_PACKET, option, &mr, sizeof mr) < 0 ? -1 : 0;
}

}  // namespace

// Answers 0 with sk ready for use, or -1 with sk->fd set to -1. The interface must be up and must
// not be loopback. Any descriptor or buffer already in sk is overwritten without being released.
int eth_open_raw(const char *ifname, raw_eth_socket *sk)
{
    sk->fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (!ifname || strlen(ifname) >= sizeof sk->name) {
        // A cut name could be another interface.
        snprintf(sk->name, sizeof sk->name, "%s", ifname ? ifname : "");
        errno = ENAMETOOLONG;
        return open_failed(sk, "ifname");
    }
    strcpy(sk->name, ifname);
    if (sk->fd < 0)
        return open_failed(sk, "socket");
    memset(&sk->ifr, 0, sizeof sk->ifr);
    // The requests below share one union for their results but leave the name alone, so it is set
    // once and each result is copied out before the next ioctl.
    strcpy(sk->ifr.ifr_name, sk->name);
    if (ioctl(sk->fd, SIOCGIFFLAGS, &sk->ifr) < 0)
        return open_failed(sk, "ifflags");
    if (!(sk->ifr.ifr_flags & IFF_UP)) {
        errno = ENETDOWN;
        return open_failed(sk, "if is not up");
    }
    if (sk->ifr.ifr_flags & IFF_LOOPBACK) {
        errno = EOPNOTSUPP;
        return open_failed(sk, "if is loopback");
    }
    if (ioctl(sk->fd, SIOCGIFINDEX, &sk->ifr) < 0)
        return open_failed(sk, "ifindex");
    sk->ifindex = sk->ifr.ifr_ifindex;
    if (ioctl(sk->fd, SIOCGIFMTU, &sk->ifr) < 0)
        return open_failed(sk, "mtu");
    sk->mtu = sk->ifr.ifr_mtu;
    if (ioctl(sk->fd, SIOCGIFHWADDR, &sk->ifr) < 0)
        return open_failed(sk, "hwaddr");
    memcpy(sk->mac, sk->ifr.ifr_hwaddr.sa_data, 6);

    // Binding to the index is what limits the socket to this interface; an unbound packet socket
    // receives from all of them.
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = sk->ifindex;
    if (bind(sk->fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) < 0)
        return open_failed(sk, "bind");
    int fl = fcntl(sk->fd, F_GETFL);
    if (fl < 0 || fcntl(sk->fd, F_SETFL, fl | O_NONBLOCK) < 0)
        return open_failed(sk, "nonblock");

    // malloc(0) may answer null, which would look like a failed allocation, so the size is at
    // least 1.
    sk->buf = static_cast<uint8_t *>(malloc(sk->mtu > 0 ? static_cast<size_t>(sk->mtu) : 1));
    if (!sk->buf)
        failure("Assertion failed", __FILE__, __LINE__, "sk->buf");
    char mac[18];
    sbmlog(7, nullptr, "open %s: ok mac %s mtu %d\n", sk->name, snprintf_mac(sk->mac, mac, sizeof mac),
           sk->mtu);
    return 0;
}

// Answers -1 only if the list or the first array cannot be obtained. Interfaces that fail to open,
// such as loopback, are logged and left out, so 0 with a count of 0 is possible.
int eth_open_all(raw_eth_socket **array, int *count)
{
    *array = nullptr;
    *count = 0;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    int room = 3200;
    int lastlen = 0;
    char *list = nullptr;
    ifconf ifc{};
    // SIOCGIFCONF cuts a list that does not fit without reporting it, so the buffer grows until
    // two passes give the same length. With 3 entries of 40 bytes, the first pass stores 120, the
    // second has room for 3520, gets 120 again and ends the loop.
    for (;;) {
        char *grown = static_cast<char *>(realloc(list, static_cast<size_t>(room)));
        if (!grown) {
            free(list);
            close(s);
            return -1;
        }
        list = grown;
        ifc.ifc_len = room;
        ifc.ifc_buf = list;
        if (ioctl(s, SIOCGIFCONF, &ifc) < 0) {
            // EINVAL may mean the buffer is too small, so it is retried, but only while no pass
            // has yet returned a length.
            if (errno != EINVAL || lastlen != 0) {
                free(list);
                close(s);
                return -1;
            }
        } else {
            if (ifc.ifc_len == lastlen)
                break;
            lastlen = ifc.ifc_len;
        }
        room += 320;
        if (room > list_room_max) {  // a kernel that never settles
            free(list);
            close(s);
            return -1;
        }
    }
    close(s);

    int capacity = 10;
    int used = 0;
    auto *records = static_cast<raw_eth_socket *>(calloc(static_cast<size_t>(capacity), sizeof(raw_eth_socket)));
    if (!records) {
        free(list);
        return -1;
    }
    int n = ifc.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < n; ++i) {
        ifreq entry;
        memcpy(&entry, list + i * sizeof(ifreq), sizeof entry);
        entry.ifr_name[IFNAMSIZ - 1] = 0;
        if (used == capacity) {
            auto *grown = static_cast<raw_eth_socket *>(
                realloc(records, 2 * static_cast<size_t>(capacity) * sizeof(raw_eth_socket)));
            // The old array is still valid when realloc fails, so the sockets opened so far are
            // returned as a success.
            if (!grown)
                break;
            records = grown;
            capacity *= 2;
        }
        // Gives the slot its defaults, such as fd -1. After a failed open `used` stays put and the
        // next interface takes the same slot.
        raw_eth_socket *sk = new (&records[used]) raw_eth_socket;
        if (eth_open_raw(entry.ifr_name, sk) == 0)
            ++used;
    }
    free(list);
    *array = records;
    *count = used;
    return 0;
}

// Frees the receive buffer but not the record, which may be an element of the eth_open_all array.
// Pointers from eth_get_buf are invalid afterwards.
int eth_close_raw(raw_eth_socket *sk)
{
    int rc = close(sk->fd);
    sk->fd = -1;
    free(sk->buf);
    sk->buf = nullptr;
    return rc;
}

int eth_flush(raw_eth_socket *sk)
{
    uint8_t scratch[1024];
    // Each recv removes one whole frame, dropping what exceeds the scratch buffer. The loop ends
    // on the first error, normally EAGAIN once the queue is empty.
    while (recv(sk->fd, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
    }
    return 0;
}

int eth_join_multicast(raw_eth_socket *sk, const uint8_t group[6])
{
    return membership(sk, group, PACKET_ADD_MEMBERSHIP);
}

int eth_drop_multicast(raw_eth_socket *sk, const uint8_t group[6])
{
    return membership(sk, group, PACKET_DROP_MEMBERSHIP);
}

int eth_attach_socket_filter(raw_eth_socket *sk, sock_filter *program, int count)
{
    sock_fprog prog{};
    prog.len = static_cast<unsigned short>(count);
    prog.filter = program;
    // The length field has 16 bits, so a count of 65537 would be passed on as 1; the range check
    // keeps such a program from being attached.
    if (count <= 0 || count > 0xFFFF ||
        setsockopt(sk->fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) < 0)
        return -1;
    // Frames queued before the filter was attached have not passed through it, so they are
    // discarded.
    return eth_flush(sk);
}

int eth_detach_socket_filter(raw_eth_socket *sk)
{
    // The option carries no value, but the kernel still expects an int-sized argument.
    int dummy = 0;
    return setsockopt(sk->fd, SOL_SOCKET, SO_DETACH_FILTER, &dummy, sizeof dummy) < 0 ? -1 : 0;
}

int eth_get_fd(const raw_eth_socket *sk)
{
    return sk->fd;
}

const char *eth_get_name(const raw_eth_socket *sk)
{
    return sk->name;
}

const uint8_t *eth_get_mac(const raw_eth_socket *sk)
{
    return sk->mac;
}

int eth_get_mtu(const raw_eth_socket *sk)
{
    return sk->mtu;
}

// The buffer stays owned by sk. After eth_close_raw the pointer is null while the size still gives
// the MTU, so test the pointer.
int eth_get_buf(raw_eth_socket *sk, uint8_t **buf, int *size)
{
    *buf = sk->buf;
    *size = sk->mtu;
    return 0;
}

int eth_is_closed(const raw_eth_socket *)
{
    return 0;
}

// The full text needs 18 bytes: 12 digits, 5 colons and the terminator. Returning buf lets the
// call stand directly among printf arguments.
char *snprintf_mac(const uint8_t mac[6], char *buf, size_t size)
{
    snprintf(buf, size, "%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);
    return buf;
}

char *eth_pretty_mac(const raw_eth_socket *sk, char *buf, size_t size)
{
    return snprintf_mac(sk->mac, buf, size);
}

int eth_get_mac_address(const char *ifname, uint8_t mac[6])
{
    // Cleared first, so a caller sees all zeros after any failure.
    memset(mac, 0, 6);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        sbmlog(3, nullptr, "%s: %s\n", "socket", strerror(errno));
        return -1;
    }
    ifreq ifr{};
    int rc = -1;
    // Names of up to 15 characters fit; a null name is reported as ENAMETOOLONG too.
    if (ifname && strlen(ifname) < IFNAMSIZ) {
        strcpy(ifr.ifr_name, ifname);
        rc = ioctl(s, SIOCGIFHWADDR, &ifr);
    } else {
        errno = ENAMETOOLONG;
    }
    if (rc < 0)
        sbmlog(3, nullptr, "%s: %s\n", "ioctl get hwaddr", strerror(errno));
    else
        memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    close(s);
    return rc < 0 ? -1 : 0;
}

char *eth_get_mac_address_str(const char *ifname, char *buf, size_t size)
{
    uint8_t mac[6];
    if (eth_get_mac_address(ifname, mac) < 0) {
        // Also takes exactly 18 bytes with its terminator, so a buffer sized for an address holds
        // either text.
        snprintf(buf, size, "%s", "<mac unavailable>");
        return buf;
    }
    return snprintf_mac(mac, buf, size);
}
