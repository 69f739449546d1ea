// The management IP interface as the configuration store holds it.
#pragma once

#include "libhearth/netif.h"

// The management interface's name: "vlan0", "eth0" in simulation.
const char *mgmt_if_name(void);
// The configured settings of the management interface: the record is
// cleared, named "vlan0" ("eth0" in simulation), and filled from the stored
// values of the system location (mode, address, netmask, broadcast,
// gateway) under the read-only tree lock.  0.
int sys_get_if_config_csl(ip_interface *ip);
