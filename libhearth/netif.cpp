// IPv4 configuration of the management interface.
#include "libhearth/netif.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *hosts_path = "/etc/hosts";
constexpr const char *route_path = "/proc/net/route";
constexpr const char *vlan_path = "/var/run/vlan";
constexpr const char *sshd_pid_path = "/var/run/sshd.pid";

constexpr const char *error_texts[] = {
    "valid",
    "Subnet mask is empty",
    "Broadcast address is empty",
    "IP address is all ones",
    "Subnet mask is all ones",
    "bad netmask",
    "host ip not in subnet",
    "host ip matches subnet address",
    "host ip matches broadcast address",
    "gatway ip is all ones",
    "gateway ip matches host",
    "gateway ip matches subnet address",
    "gateway ip matches broadcast address",
    "gateway ip not in subnet",
};

constexpr const char *source_name(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}

struct fd_guard {
    int fd;
    explicit fd_guard(int f) : fd(f) {}
    ~fd_guard()
    {
        if (fd >= 0)
            close(fd);
    }
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
};


// Interface names longer than the kernel's field are refused rather than
// cut, which could name a different interface.
bool set_ifr_name(ifreq *ifr, const char *ifname)
{
    memset(ifr, 0, sizeof *ifr);
    if (!ifname || strlen(ifname) >= IFNAMSIZ) {
        errno = ENAMETOOLONG;
        return false;
    }
    strcpy(ifr->ifr_name, ifname);
    return true;
}

void set_sin(sockaddr *sa, uint32_t address)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(address);
    memcpy(sa, &sin, sizeof sin);
}

uint32_t get_sin(const sockaddr *sa)
{
    sockaddr_in sin;
    memcpy(&sin, sa, sizeof sin);
    return ntohl(sin.sin_addr.s_addr);
}

bool is_address_request(unsigned long request, bool set)
{
    if (set)
        return request == SIOCSIFADDR || request == SIOCSIFNETMASK || request == SIOCSIFBRDADDR;
    return request == SIOCGIFADDR || request == SIOCGIFNETMASK || request == SIOCGIFBRDADDR;
}

bool all_digits(const char *s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

bool is_mask(uint32_t mask)
{
    return ((~mask + 1) & ~mask) == 0;  // all ones followed by all zeros
}

// Default routes of the routing table; -1 when it cannot be read.
int read_default_routes(std::vector<uint32_t> *gateways, sbuf *collector)
{
    FILE *f = fopen(route_path, "r");
    if (!f) {
        sbmlog(3, collector, "%s: %s\n", "open /proc/net/route failed", strerror(errno));
        return -1;
    }
    char line[256];
    if (!fgets(line, sizeof line, f)) {
        sbmlog(3, collector, "%s: %s\n", "fgets /proc/net/route failed", strerror(errno));
        fclose(f);
        return -1;
    }
    while (fgets(line, sizeof line, f)) {
        char ifname[32];
        unsigned dest, gw, flags;
        if (sscanf(line, "%31s %x %x %x", ifname, &dest, &gw, &flags) != 4)
            continue;
        if (dest == 0 && gw != 0 && (flags & RTF_UP))
            gateways->push_back(ntohl(gw));
    }
    fclose(f);
    return 0;
}

// Refused: anything that would end the line or split its fields.
bool host_name_fits(const char *name)
{
    for (const char *p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == ' ')
            return false;
    }
    return true;
}

void munge_etc_hosts(uint32_t address)
{
    utsname u;
    if (uname(&u) < 0) {
        sbmlog(3, nullptr, "%s: %s\n", "uname", strerror(errno));
        return;
    }
    u.nodename[63] = 0;
    write_hosts_file(hosts_path, address, u.nodename);
}

}  // namespace

char *dotted(uint32_t address, char buf[IP_DOTTED_SIZE])
{
    in_addr a{htonl(address)};
    inet_ntop(AF_INET, &a, buf, IP_DOTTED_SIZE);
    return buf;
}

// Host changes are skipped where the host is not ours to change.
bool host_is_off_limits(const char *what)
{
    if (is_nfs() || is_simulation()) {
        sbmlog(7, nullptr, "Simulation: Ignoring %s\n", what);
        return true;
    }
    return false;
}

int validate_ip_interface(const ip_interface *ip)
{
    if (ip->address == 0)
        return IPIF_VALID;
    if (ip->netmask == 0)
        return IPIF_NETMASK_EMPTY;
    if (ip->netmask == 0xFFFFFFFFu)
        return IPIF_NETMASK_ALL_ONES;
    if (!is_mask(ip->netmask))
        return IPIF_BAD_NETMASK;
    if (ip->gateway == 0)
        return IPIF_VALID;
    if (ip->gateway == 0xFFFFFFFFu)
        return IPIF_GATEWAY_ALL_ONES;
    if (ip->gateway == ip->address)
        return IPIF_GATEWAY_IS_HOST;
    if ((ip->gateway ^ ip->address) & ip->netmask)
        return IPIF_GATEWAY_NOT_IN_SUBNET;
    return IPIF_VALID;
}

const char *ip_interface_errno_to_string(int code)
{
    static char unknown[20];
    if (code >= 0 && code < static_cast<int>(std::size(error_texts)))
        return error_texts[code];
    snprintf(unknown, sizeof unknown, "unknown err %d", code);
    return unknown;
}

int sscan_ip_interface(ip_interface *ip)
{
    ip->text[sizeof ip->text - 1] = 0;
    char text[sizeof ip->text];
    memcpy(text, ip->text, sizeof text);

    int prefix = -1;
    char *slash = strchr(text, '/');
    if (slash) {
        *slash = 0;
        const char *digits = slash + 1;
        if (!*digits || strlen(digits) > 2 || !all_digits(digits))
            return -1;
        prefix = atoi(digits);
        if (prefix < 1 || prefix > 31)
            return -1;
    }
    in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1)
        return -1;
    uint32_t address = ntohl(a.s_addr);
    if (prefix < 0) {
        if ((address & 0x80000000u) == 0)
            prefix = 8;
        else if ((address & 0xC0000000u) == 0x80000000u)
            prefix = 16;
        else if ((address & 0xE0000000u) == 0xC0000000u)
            prefix = 24;
        else
            return -1;
    }
    ip->address = address;
    ip->netmask = 0xFFFFFFFFu << (32 - prefix);
    ip->broadcast = address | ~ip->netmask;
    int rc = validate_ip_interface(ip);
    if (rc)
        sbmlog(3, nullptr, "%s\n", ip_interface_errno_to_string(rc));
    return rc;
}

int sprint_ip_interface(ip_interface *ip)
{
    if (ip->address == 0)
        return -1;
    int rc = validate_ip_interface(ip);
    if (rc) {
        sbmlog(3, nullptr, "%s\n", ip_interface_errno_to_string(rc));
        return rc;
    }
    char buf[INET_ADDRSTRLEN];
    snprintf(ip->text, sizeof ip->text, "%s/%d", dotted(ip->address, buf),
             32 - __builtin_ctz(ip->netmask));
    return 0;
}

// ---- reading ------------------------------------------------------------------

int if_config_get(const char *ifname, unsigned long request, uint32_t *value)
{
    SB_ASSERT(is_address_request(request, false));
    *value = 0;
    ifreq ifr;
    fd_guard s(socket(AF_INET, SOCK_DGRAM, 0));
    if (s.fd < 0 || !set_ifr_name(&ifr, ifname) || ioctl(s.fd, request, &ifr) < 0) {
        if (errno == EADDRNOTAVAIL)
            return 0;
        sbmlog(3, nullptr, "%d %08x if_config get: %s", errno, static_cast<unsigned>(request),
               strerror(errno));
        return -1;
    }
    *value = get_sin(request == SIOCGIFNETMASK ? &ifr.ifr_netmask
                     : request == SIOCGIFBRDADDR ? &ifr.ifr_broadaddr
                                                 : &ifr.ifr_addr);
    return 0;
}

int if_config_flag_get(const char *ifname, int mask, int *out)
{
    ifreq ifr;
    fd_guard s(socket(AF_INET, SOCK_DGRAM, 0));
    if (s.fd < 0 || !set_ifr_name(&ifr, ifname) || ioctl(s.fd, SIOCGIFFLAGS, &ifr) < 0) {
        sbmlog(3, nullptr, "'%s': ioctl get flags: %s", ifname, strerror(errno));
        return -1;
    }
    *out = (ifr.ifr_flags & mask) != 0;
    return 0;
}

int if_config_get_gateway(ip_interface *ip)
{
    ip->gateway = 0;
    try {
        std::vector<uint32_t> gateways;
        if (read_default_routes(&gateways, nullptr) < 0)
            return -1;
        if (!gateways.empty())
            ip->gateway = gateways.front();
        return 0;
    } catch (const std::bad_alloc &) {
        sbmlog(3, nullptr, "%s: out of memory\n", "if_config_get_gateway");
        return -1;
    }
}

int if_config_get_addrs(ip_interface *ip)
{
    ip->text[sizeof ip->text - 1] = 0;
    ip->address = ip->netmask = ip->broadcast = ip->gateway = 0;
    int up = 0;
    int rc = if_config_flag_get(ip->text, IFF_UP, &up);
    if (rc < 0)
        return rc;
    if (up && (rc = if_config_get(ip->text, SIOCGIFADDR, &ip->address)) < 0)
        return rc;
    if (ip->address == 0)
        return 0;
    if ((rc = if_config_get(ip->text, SIOCGIFNETMASK, &ip->netmask)) < 0)
        return rc;
    if ((rc = if_config_get(ip->text, SIOCGIFBRDADDR, &ip->broadcast)) < 0)
        return rc;
    return if_config_get_gateway(ip);
}

uint32_t if_config_get_addr(const char *ifname)
{
    int up = 0;
    uint32_t address = 0;
    if (if_config_flag_get(ifname, IFF_UP, &up) < 0 || !up)
        return 0;
    if (if_config_get(ifname, SIOCGIFADDR, &address) < 0)
        return 0;
    return address;
}

int if_config_get_vid(void)
{
    static int vid = -1;
    if (vid < 0) {
        vid = 0;
        int fd = open(vlan_path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[21];
            ssize_t n = read(fd, buf, 20);
            close(fd);
            if (n <= 0) {
                sbmlog(6, nullptr, "/var/run/vlan corrupted");
            } else {
                buf[n] = 0;
                vid = atoi(buf);
            }
        }
    }
    return vid & 0xFFFF;
}

// ---- changing the host ----------------------------------------------------------------

int if_config_flag(const char *ifname, int mask, int on)
{
    if (host_is_off_limits("if_config_flag"))
        return 0;
    ifreq ifr;
    fd_guard s(socket(AF_INET, SOCK_DGRAM, 0));
    if (s.fd < 0 || !set_ifr_name(&ifr, ifname) || ioctl(s.fd, SIOCGIFFLAGS, &ifr) < 0) {
        sbmlog(3, nullptr, "'%s': ioctl get flags: %s", ifname, strerror(errno));
        return -1;
    }
    bool any = (ifr.ifr_flags & mask) != 0;
    if (on && !any)
        ifr.ifr_flags |= mask;
    else if (!on && any)
        ifr.ifr_flags &= ~mask;
    else
        return 0;
    if (ioctl(s.fd, SIOCSIFFLAGS, &ifr) < 0) {
        sbmlog(3, nullptr, "%s: %s\n", "ioctl set flags", strerror(errno));
        return -1;
    }
    return 0;
}

int if_config(const char *ifname, unsigned long request, uint32_t address)
{
    if (host_is_off_limits("if_config"))
        return 0;
    SB_ASSERT(is_address_request(request, true));
    int rc = 0;
    ifreq ifr;
    fd_guard s(socket(AF_INET, SOCK_DGRAM, 0));
    if (s.fd < 0 || !set_ifr_name(&ifr, ifname)) {
        rc = -1;
    } else {
        set_sin(request == SIOCSIFNETMASK ? &ifr.ifr_netmask
                : request == SIOCSIFBRDADDR ? &ifr.ifr_broadaddr
                                            : &ifr.ifr_addr,
                address);
        rc = ioctl(s.fd, request, &ifr) < 0 ? -1 : 0;
    }
    if (rc < 0)
        sbmlog(3, nullptr, "%s: %s\n", "if_config", strerror(errno));
    if (request == SIOCSIFADDR)
        munge_etc_hosts(address);
    return rc;
}

int if_default_gateway(uint32_t gateway, int add, sbuf *collector)
{
    if (host_is_off_limits("if_default_gateway"))
        return 0;
    fd_guard s(socket(AF_INET, SOCK_DGRAM, 0));
    if (s.fd < 0) {
        sbmlog(3, collector, "%s: %s\n", "socket", strerror(errno));
        return -1;
    }
    if (add)
        if_del_default_gateways(collector);
    rtentry rt{};
    set_sin(&rt.rt_dst, 0);
    set_sin(&rt.rt_genmask, 0);
    set_sin(&rt.rt_gateway, gateway);
    rt.rt_flags = RTF_UP | RTF_GATEWAY;
    if (ioctl(s.fd, add ? SIOCADDRT : SIOCDELRT, &rt) < 0) {
        sbmlog(3, collector, "%s: %s\n", "Set default gateway", strerror(errno));
        return -1;
    }
    return 0;
}

int if_del_default_gateways(sbuf *collector)
{
    if (host_is_off_limits("if_del_default_gateways"))
        return 0;
    try {
        std::vector<uint32_t> gateways;
        if (read_default_routes(&gateways, collector) < 0)
            return -1;
        int rc = 0;
        for (uint32_t gw : gateways)
            if (if_default_gateway(gw, 0, collector) < 0)
                rc = -1;
        return rc;
    } catch (const std::bad_alloc &) {
        sbmlog(3, collector, "%s: out of memory\n", "if_del_default_gateways");
        return -1;
    }
}

int if_config_set_gateway(const ip_interface *ip, sbuf *collector)
{
    if (host_is_off_limits("if_config_set_gateway"))
        return 0;
    if (ip->gateway == 0) {
        sbmlog(6, collector, "Removing default gateway\n");
        return if_del_default_gateways(collector);
    }
    char buf[INET_ADDRSTRLEN];
    sbmlog(6, collector, "Installing default gateway %s\n", dotted(ip->gateway, buf));
    return if_default_gateway(ip->gateway, 1, collector);
}

int if_config_set_addrs(const ip_interface *ip, sbuf *collector)
{
    static const char *const routine = "if_config_set_addrs";
    if (host_is_off_limits(routine))
        return 0;
    ip_interface now;
    memcpy(now.text, ip->text, sizeof now.text);
    now.text[sizeof now.text - 1] = 0;
    const char *ifname = now.text;
    int rc = if_config_get_addrs(&now);
    if (rc) {
        sbmlog(3, collector, "%s: %s: Get IP Address failed\n", routine, now.text);
        return rc;
    }
    rc = validate_ip_interface(ip);
    if (rc) {
        sbmlog(3, collector, "%s: %s\n", now.text, ip_interface_errno_to_string(rc));
        return rc;
    }
    if (ip->address == now.address && ip->netmask == now.netmask) {
        sbmlog(7, nullptr, "%s: IP Address unchanged\n", now.text);
    } else {
        close_sockets();
        if (ip->address == 0) {
            rc = if_config_flag(ifname, IFF_UP, 0);
            if (rc) {
                sbmlog(3, collector, "%s: if down %s failed\n", routine, now.text);
                return rc;
            }
            sbmlog(6, nullptr, "shutting down IP interface on %s\n", now.text);
            return 0;
        }
        if ((rc = if_config(ifname, SIOCSIFADDR, ip->address)) ||
            (rc = if_config(ifname, SIOCSIFNETMASK, ip->netmask)) ||
            (ip->broadcast && (rc = if_config(ifname, SIOCSIFBRDADDR, ip->broadcast))) ||
            (rc = if_config_flag(ifname, IFF_UP, 1)))
            return rc;
        char a[INET_ADDRSTRLEN], m[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
        sbmlog(6, nullptr, "Installing %s Netmask=%s Broadcast=%s\n", dotted(ip->address, a),
               dotted(ip->netmask, m), dotted(ip->broadcast, b));
    }
    if (ip->address)
        return if_config_set_gateway(ip, collector);
    return 0;
}

void close_sockets(void)
{
    if (host_is_off_limits("close_sockets"))
        return;
    pid_t sshd = 0;
    if (FILE *f = fopen(sshd_pid_path, "r")) {
        long v = 0;
        if (fscanf(f, "%ld", &v) == 1 && v > 0 && v < 0x7FFFFFFF)
            sshd = static_cast<pid_t>(v);
        fclose(f);
    }
    DIR *d = opendir("/proc");
    SB_ASSERT(d != nullptr);
    pid_t self = getpid();
    while (dirent *e = readdir(d)) {
        if (!all_digits(e->d_name))
            continue;
        pid_t pid = static_cast<pid_t>(atol(e->d_name));
        if (pid <= 0 || pid == self)
            continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char cmd[51];
        ssize_t n = read(fd, cmd, 50);
        close(fd);
        if (n <= 0)
            continue;
        cmd[n] = 0;  // the first word ends at the first zero
        if (strstr(cmd, "in.telnetd"))
            kill(pid, SIGCHLD);
        else if (strstr(cmd, "sshd") && pid != sshd)
            kill(pid, SIGHUP);
    }
    closedir(d);
    if (sshd > 0 && sshd != self)
        kill(sshd, SIGCHLD);
}

// ---- host files -------------------------------------------------------------------

int replace_file(const char *path, const char *data, size_t len, unsigned mode)
{
    // The temporary file sits beside the target, in the same directory.
    char *tmp = nullptr;
    if (asprintf(&tmp, "%s.XXXXXX", path) < 0) {
        sbmlog(3, nullptr, "%s: %s: %s\n", "write", path, "out of memory");
        return -1;
    }
    int fd = mkstemp(tmp);
    if (fd < 0) {
        sbmlog(3, nullptr, "%s: %s: %s\n", "mkstemp", tmp, strerror(errno));
        free(tmp);
        return -1;
    }
    size_t done = 0;
    bool ok = fchmod(fd, mode) == 0;
    while (ok && done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(tmp, path) < 0) {
        sbmlog(3, nullptr, "%s: %s: %s\n", "write", path, strerror(errno));
        unlink(tmp);
        free(tmp);
        return -1;
    }
    free(tmp);
    return 0;
}

int write_hosts_file(const char *path, uint32_t address, const char *hostname)
{
    if (!host_name_fits(hostname)) {
        sbmlog(3, nullptr, "%s: refusing host name with blanks or control characters\n",
               "munge_etc_hosts");
        return -1;
    }
    char a[INET_ADDRSTRLEN];
    sbuf sb;
    sbprintf(&sb, "# DO NOT EDIT BY HAND. Autogenerated by %s:%d %s\n", source_name(__FILE__),
             __LINE__, "munge_etc_hosts");
    sbprintf(&sb,
             "127.0.0.1\tlocalhost.localdomain localhost\n"
             "::1\tip6-localhost ip6-loopback\n"
             "fe00::0\tip6-localnet\n"
             "ff00::0\tip6-mcastprefix\n"
             "ff02::1\tip6-allnodes\n"
             "ff02::2\tip6-allrouters\n\n");
    sbprintf(&sb, "%s\tsarbit %.63s\n", dotted(address, a), hostname);
    int rc = replace_file(path, sb.buf, static_cast<size_t>(sb.len), 0644);
    sbfree(&sb);
    return rc;
}
