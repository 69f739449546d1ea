// leasectl's work: options into a request, then the DHCP client control
// and the address install, or in simulation a print of what it would do.
#include "tools/leasectl/leasectl.h"

#include "libhearth/hearth.h"
#include "libtagtree/tagtree.h"
#include "sbtd/csl/dhcp_client.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <syslog.h>

namespace {

// Turns a command line into a request plus a set of action flags, which are then printed or acted
// on. leasectl_defaults has to run first, since leasectl_parse writes only the fields that its
// options name. The flags choose the calls that leasectl_apply makes, while the mode travels
// inside the request to those calls, so the option switch keeps the two in step. Addresses stay
// host-order integers from the parse to the print, where zero stands for one that was not given.
constexpr uint32_t TAG_DHCP_MODE = 117;
constexpr int ENUM_NAME = 2;
constexpr const char *LEASE_IFACE_BOARD = "vlan0";
constexpr const char *LEASE_IFACE_SIM = "eth0";
constexpr const char *LEASE_SCRIPT = "/etc/config/dhcpc.script";
constexpr const char *LEASE_PIDFILE = "/var/run/dhcpc.pid";

// With a null flag pointer getopt_long returns the last column, so a long name lands in the same
// case as its letter. Any unambiguous prefix is accepted too: --gatew finds gateway, but --re fits
// both renew and release and is refused. The all-null row ends the table.
const struct option leasectl_options[] = {
    {"nodhcp", no_argument, nullptr, 'D'},
    {"renew", no_argument, nullptr, 'n'},
    {"release", no_argument, nullptr, 'l'},
    {"term", no_argument, nullptr, 't'},
    {"iface", required_argument, nullptr, 'i'},
    {"addr", required_argument, nullptr, 'a'},
    {"mask", required_argument, nullptr, 'm'},
    {"bcast", required_argument, nullptr, 'b'},
    {"gateway", required_argument, nullptr, 'g'},
    {"script", required_argument, nullptr, 's'},
    {"pidfile", required_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};

void leasectl_usage(const char *argv0)
{
    // Cuts the path off the program name; without a slash the name is printed whole.
    const char *slash = strrchr(argv0, '/');
    fprintf(stderr, "%s: [-Dambnlsp]\n", slash ? slash + 1 : argv0);
    fprintf(stderr, "    [-D,--nodhcp]        Install requested IP Address only\n");
    fprintf(stderr, "    [-n,--renew]         Run DHCP client\n");
    fprintf(stderr, "    [-l,--release]       Release the lease on the current IP address\n");
    fprintf(stderr, "    [-t,--term]          Terminate DHCP, set static IP\n");
    fprintf(stderr, "    [-i,--iface=IF]      Interface\n");
    fprintf(stderr, "    [-a,--addr=IP]       IP address (if --nodhcp, then this address will be installed, "
                    "otherwise requested)\n");
    fprintf(stderr, "    [-m,--mask=M]        If --nodhcp, then this netmask will be installed\n");
    fprintf(stderr, "    [-b,--bcast=B]       If --nodhcp, then this broadcast address will be installed\n");
    fprintf(stderr, "    [-g,--gatew=G]       If --nodhcp, then this gateway address will be installed\n");
    fprintf(stderr, "    [-s,--script=SF]     Use Script File SF (default /etc/config/dhcpc.script\n");
    fprintf(stderr, "    [-p,--pidfile=PF]    Use PID File PF (default /var/run/dhcpc.pid)\n");
}

// Dotted decimal only; the numeric value a<<24 | b<<16 | c<<8 | d.
bool leasectl_parse_addr(const char *text, uint32_t *out)
{
    struct in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1)
        return false;
    *out = ntohl(a.s_addr);
    return true;
}

const char *leasectl_dotted(uint32_t address, char buf[INET_ADDRSTRLEN])
{
    struct in_addr a = {htonl(address)};
    return inet_ntop(AF_INET, &a, buf, INET_ADDRSTRLEN);
}

}  // namespace

void leasectl_defaults(dhcp_request *req, bool simulation)
{
    // Value-initialising clears all four addresses, so a request filled before carries nothing
    // over.
    req->ip = ip_interface{};
    req->ip.mode = DHCP_MODE_DHCP;
    snprintf(req->ip.text, sizeof req->ip.text, "%s", simulation ? LEASE_IFACE_SIM : LEASE_IFACE_BOARD);
    req->script = LEASE_SCRIPT;
    req->pidfile = LEASE_PIDFILE;
}

int leasectl_parse(int argc, char **argv, dhcp_request *req, unsigned *flags)
{
    // Zero makes glibc reinitialise its whole scan state, including its place within a cluster of
    // short options.
    optind = 0;  // a fresh scan for every call
    int c;
    while ((c = getopt_long(argc, argv, "Dnlti:a:m:b:g:s:p:?", leasectl_options, nullptr)) != -1) {
        // Reset for each option, so that the shared address parse below runs only after -a, -m, -b
        // or -g.
        uint32_t *addr = nullptr;
        switch (c) {
        case 'D':
            *flags |= LEASE_STATIC;
            req->ip.mode = DHCP_MODE_STATIC;
            break;
        // Leaves the mode alone: -n by itself keeps the DHCP default, and together with -D the
        // mode is static in either order.
        case 'n':
            *flags |= LEASE_RENEW;
            break;
        // Static mode without LEASE_STATIC: the client control is called, but no address is
        // installed.
        case 'l':
            *flags |= LEASE_RELEASE;
            req->ip.mode = DHCP_MODE_STATIC;
            break;
        // Sets three flags, 0x1 | 0x2 | 0x8 = 0xB, so the client control runs first and the static
        // install follows.
        case 't':
            *flags |= LEASE_STATIC | LEASE_RELEASE | LEASE_TERMINATE;
            req->ip.mode = DHCP_MODE_STATIC;
            break;
        case 'i':
            snprintf(req->ip.text, sizeof req->ip.text, "%s", optarg);  // at most 19 characters
            break;
        case 'a':
            addr = &req->ip.address;
            break;
        case 'm':
            addr = &req->ip.netmask;
            break;
        case 'b':
            addr = &req->ip.broadcast;
            break;
        case 'g':
            addr = &req->ip.gateway;
            break;
        case 's':
            req->script = optarg;
            break;
        case 'p':
            req->pidfile = optarg;
            break;
        // Reached by a literal -? and also by an unknown option, an ambiguous prefix or a missing
        // argument, for which getopt_long returns the same character.
        case '?':
            leasectl_usage(argv[0]);
            return -1;
        default:
            fprintf(stderr, "Getopt returned unexpected character %d\n", c);
            leasectl_usage(argv[0]);
            return -1;
        }
        // A bad address ends the parse at once; what earlier options wrote to the request and
        // flags stays there, so a caller must not use them after -1.
        if (addr && !leasectl_parse_addr(optarg, addr)) {
            leasectl_usage(argv[0]);
            return -1;
        }
    }
    // getopt_long moves plain words behind the options, so a stray word is caught here wherever it
    // stood.
    if (optind < argc) {
        leasectl_usage(argv[0]);
        return -1;
    }
    return 0;
}

void leasectl_print(const dhcp_request *req, unsigned flags)
{
    // Each flag has a fixed column and a blank when unset: -t shows as "S LT", no flags as four
    // blanks.
    char options[5] = {
        flags & LEASE_STATIC ? 'S' : ' ',
        flags & LEASE_RENEW ? 'R' : ' ',
        flags & LEASE_RELEASE ? 'L' : ' ',
        flags & LEASE_TERMINATE ? 'T' : ' ',
        '\0',
    };
    char a[INET_ADDRSTRLEN], m[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN], g[INET_ADDRSTRLEN];
    fprintf(stderr, "Options: %s\n", options);
    fprintf(stderr, "DHCP %s\n", convert_enum(TAG_DHCP_MODE, static_cast<uint32_t>(req->ip.mode), ENUM_NAME));
    fprintf(stderr, "Script: %s\n", req->script.c_str());
    fprintf(stderr, "PID File: %s\n", req->pidfile.c_str());
    fprintf(stderr, "IP Interface: %s\n", req->ip.text);
    fprintf(stderr, "IP Address: %s\n", leasectl_dotted(req->ip.address, a));
    fprintf(stderr, "IP NetMask: %s\n", leasectl_dotted(req->ip.netmask, m));
    fprintf(stderr, "IP Broadcast: %s\n", leasectl_dotted(req->ip.broadcast, b));
    fprintf(stderr, "IP Def Gatew: %s\n", leasectl_dotted(req->ip.gateway, g));
}

void leasectl_apply(dhcp_request *req, unsigned flags)
{
    // The card's scripts go on whatever happens: failures are only logged.
    if (flags & (LEASE_RELEASE | LEASE_RENEW | LEASE_TERMINATE)) {
        // The client is dealt with before the address. If that fails, the static install is
        // skipped as well, so -t then leaves the addresses alone. With -D alone this block is
        // passed over, and with no action flag nothing is done at all.
        if (dhcp_client_set(&req->ip) != 0)
            return;
    }
    if ((flags & LEASE_STATIC) && if_config_set_addrs(&req->ip, nullptr) != 0)
        sbmlog(LOG_ERR, nullptr, "DHCP failed, make sure your DHCP server is configured correctly.\n");
}
