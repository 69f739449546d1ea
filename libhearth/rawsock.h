// Whole Ethernet frames on one interface through a packet socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <net/if.h>

struct sock_filter;

struct raw_eth_socket {
    int fd = -1;
    char name[IFNAMSIZ] = {};  // at most 15 characters
    struct ifreq ifr = {};     // request scratch
    int ifindex = 0;
    int mtu = 0;
    uint8_t mac[6] = {};
    uint8_t *buf = nullptr;    // receive buffer of `mtu` bytes
};

int eth_open_raw(const char *ifname, raw_eth_socket *sk);
// A new array (free() it after closing each record) of every interface
// that opens raw.
int eth_open_all(raw_eth_socket **array, int *count);
int eth_close_raw(raw_eth_socket *sk);
int eth_flush(raw_eth_socket *sk);
int eth_join_multicast(raw_eth_socket *sk, const uint8_t group[6]);
int eth_drop_multicast(raw_eth_socket *sk, const uint8_t group[6]);
int eth_attach_socket_filter(raw_eth_socket *sk, struct sock_filter *program, int count);
int eth_detach_socket_filter(raw_eth_socket *sk);

int eth_get_fd(const raw_eth_socket *sk);
const char *eth_get_name(const raw_eth_socket *sk);
const uint8_t *eth_get_mac(const raw_eth_socket *sk);
int eth_get_mtu(const raw_eth_socket *sk);
int eth_get_buf(raw_eth_socket *sk, uint8_t **buf, int *size);
int eth_is_closed(const raw_eth_socket *sk);

char *snprintf_mac(const uint8_t mac[6], char *buf, size_t size);
char *eth_pretty_mac(const raw_eth_socket *sk, char *buf, size_t size);
int eth_get_mac_address(const char *ifname, uint8_t mac[6]);
char *eth_get_mac_address_str(const char *ifname, char *buf, size_t size);
