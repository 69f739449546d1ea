// Control of the management interface's DHCP client (/sbin/udhcpc with its
// pid file /var/run/dhcpc.pid): whether it runs, start, renew, release and
// stop.  In simulation and on an NFS root they only log and answer 0.
#pragma once

#include "libhearth/netif.h"

#include <sys/types.h>

constexpr int DHCP_MODE_STATIC = 1;
constexpr int DHCP_MODE_DHCP = 2;

// A pid file's text: a decimal process id above 1 and nothing else but a
// line end; false for anything else.
bool dhcp_parse_pid(const char *text, pid_t *out);
// The running client's process id, or 0 when there is none.  Only a
// strictly decimal id above 1 of a process named udhcpc counts.
int dhcp_client_pid(void);
// Sets ip->mode to DHCP_MODE_DHCP when a client runs, else to
// DHCP_MODE_STATIC; 0.
int dhcp_client_get(ip_interface *ip);
// Makes the client follow ip->mode: DHCP starts it or makes it renew, any
// other mode releases the lease, stops it and takes the interface down.
// 0, or the first failure's result.
int dhcp_client_set(ip_interface *ip);
// Starts the client detached on ip->text, asking for ip->address when it
// is set; 0 or the spawn's result.
int dhcp_client_spawn(ip_interface *ip);
