// leasectl: starts, renews, releases or stops the management interface's
// DHCP client, or installs a static address instead.
#pragma once

#include "libhearth/netif.h"

#include <string>

// Action flags beside the request.
constexpr unsigned LEASE_STATIC = 0x1;
constexpr unsigned LEASE_RELEASE = 0x2;
constexpr unsigned LEASE_RENEW = 0x4;
constexpr unsigned LEASE_TERMINATE = 0x8;

struct dhcp_request {
    ip_interface ip;      // mode, addresses and the interface name
    std::string script;   // shown only: the client runs with its fixed script
    std::string pidfile;  // shown only, likewise
};

// The defaults: DHCP on, no addresses, the management interface.
void leasectl_defaults(dhcp_request *req, bool simulation);
// Parses the options in order into the request and flags: 0, or -1 after
// printing the usage.
int leasectl_parse(int argc, char **argv, dhcp_request *req, unsigned *flags);
// What the run would do, on standard error (simulation).
void leasectl_print(const dhcp_request *req, unsigned flags);
// Hands the request to the DHCP client control and installs a static
// address; failures are logged, the card's scripts go on regardless.
void leasectl_apply(dhcp_request *req, unsigned flags);
