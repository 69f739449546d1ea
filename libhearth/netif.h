// IPv4 configuration of the management interface: validation, the text form
// "a.b.c.d/len", reading and applying addresses and default routes, keeping
// /etc/hosts in step and ending login sessions on the old address.
//
// Addresses in `ip_interface` are numeric values (a.b.c.d is
// a<<24 | b<<16 | c<<8 | d) on every host; the kernel calls convert.
#pragma once

#include <cstddef>
#include <cstdint>

struct sbuf;

struct ip_interface {
    int32_t mode = 0;        // addressing mode, used by the DHCP client control
    uint32_t address = 0;    // 0: no address (interface down)
    uint32_t broadcast = 0;  // 0: none
    uint32_t netmask = 0;
    uint32_t gateway = 0;    // default gateway, 0: none
    char text[20] = {};      // interface name, or the text form for sscan/sprint
};

enum ip_interface_error {
    IPIF_VALID = 0,
    IPIF_NETMASK_EMPTY = 1,
    IPIF_BROADCAST_EMPTY = 2,
    IPIF_ADDRESS_ALL_ONES = 3,
    IPIF_NETMASK_ALL_ONES = 4,
    IPIF_BAD_NETMASK = 5,
    IPIF_HOST_NOT_IN_SUBNET = 6,
    IPIF_HOST_IS_SUBNET = 7,
    IPIF_HOST_IS_BROADCAST = 8,
    IPIF_GATEWAY_ALL_ONES = 9,
    IPIF_GATEWAY_IS_HOST = 10,
    IPIF_GATEWAY_IS_SUBNET = 11,
    IPIF_GATEWAY_IS_BROADCAST = 12,
    IPIF_GATEWAY_NOT_IN_SUBNET = 13,
};

// Room for a dotted address and its terminator.
constexpr size_t IP_DOTTED_SIZE = 16;
// The address in dotted form "a.b.c.d", written into buf; answers buf.
char *dotted(uint32_t address, char buf[IP_DOTTED_SIZE]);

int validate_ip_interface(const ip_interface *ip);
const char *ip_interface_errno_to_string(int code);
int sscan_ip_interface(ip_interface *ip);
int sprint_ip_interface(ip_interface *ip);

// Reading (also in simulation).
int if_config_get_addrs(ip_interface *ip);
uint32_t if_config_get_addr(const char *ifname);
int if_config_get(const char *ifname, unsigned long request, uint32_t *value);
int if_config_flag_get(const char *ifname, int mask, int *out);
int if_config_get_gateway(ip_interface *ip);
int if_config_get_vid(void);

// True, after logging "Simulation: Ignoring <what>" at debug level, where
// the host is not this program's to change (simulation, NFS root).
bool host_is_off_limits(const char *what);

// Changing the host; in simulation and on an NFS root they only log.
int if_config_flag(const char *ifname, int mask, int on);
int if_config(const char *ifname, unsigned long request, uint32_t address);
int if_config_set_addrs(const ip_interface *ip, sbuf *collector);
int if_config_set_gateway(const ip_interface *ip, sbuf *collector);
int if_default_gateway(uint32_t gateway, int add, sbuf *collector);
int if_del_default_gateways(sbuf *collector);
void close_sockets(void);

// Writes the hosts file at `path` (replaced whole) naming `address` and
// `hostname`; a host name that would break the file is refused with -1.
int write_hosts_file(const char *path, uint32_t address, const char *hostname);

// Replaces the file at `path` with `len` bytes: a temporary file beside it,
// then rename, so that a crash never leaves it half written.  0 or -1.
int replace_file(const char *path, const char *data, size_t len, unsigned mode);
