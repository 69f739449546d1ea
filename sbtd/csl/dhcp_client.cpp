// The DHCP client control.  The pid file is outside input: a process is
// signalled only when the file holds a plain decimal id above 1 of a
// process named udhcpc, so that a stale or planted file never signals
// another process, a process group or every process.
#include "sbtd/csl/dhcp_client.h"

#include "libhearth/clock.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char *DHCP_CLIENT_PATH = "/sbin/udhcpc";
constexpr const char *DHCP_CLIENT_NAME = "udhcpc";
constexpr const char *DHCP_SCRIPT_ARG = "--script=/etc/config/dhcpc.script";
constexpr const char *DHCP_PIDFILE_ARG = "--pidfile=/var/run/dhcpc.pid";
constexpr const char *DHCP_PID_PATH = "/var/run/dhcpc.pid";
constexpr const char *DHCP_IFACE_BOARD = "vlan0";
constexpr const char *DHCP_IFACE_SIM = "eth0";
constexpr int DHCP_STOP_CHECKS = 5;       // one second apart
constexpr unsigned DHCP_STOP_WAIT_S = 1;
constexpr size_t DHCP_PID_TEXT_MAX = 32;

bool dhcp_is_client(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    char name[32] = {};
    bool ok = fgets(name, sizeof name, f) != nullptr;
    fclose(f);
    name[strcspn(name, "\n")] = '\0';
    return ok && strcmp(name, DHCP_CLIENT_NAME) == 0;
}

// An empty interface name becomes the management interface's.
void dhcp_default_iface(ip_interface *ip, const char *who)
{
    if (ip->text[0])
        return;
    const char *name = is_simulation() ? DHCP_IFACE_SIM : DHCP_IFACE_BOARD;
    sbmlog(LOG_ERR, nullptr, "%s: no interface specified, assuming %s\n", who, name);
    snprintf(ip->text, sizeof ip->text, "%s", name);
}

// Waits for the client to end; by force after the last check.
void dhcp_wait_stopped(pid_t pid)
{
    for (int i = 0; i < DHCP_STOP_CHECKS; i++) {
        if (dhcp_client_pid() == 0)
            return;
        clock_sleep(DHCP_STOP_WAIT_S);
    }
    if (dhcp_client_pid() == 0)
        return;
    kill(pid, SIGHUP);
    clock_sleep(DHCP_STOP_WAIT_S);
    if (dhcp_is_client(pid))
        kill(pid, SIGKILL);
    unlink(DHCP_PID_PATH);
    sbmlog(LOG_ERR, nullptr, "Force shutting down DHCP client\n");
}

}  // namespace

int dhcp_client_pid(void)
{
    if (host_is_off_limits("dhcp_client_pid"))
        return 0;
    FILE *f = fopen(DHCP_PID_PATH, "r");
    if (!f)
        return 0;
    char text[DHCP_PID_TEXT_MAX] = {};
    bool read_ok = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    pid_t pid = 0;
    if (!read_ok || !dhcp_parse_pid(text, &pid)) {
        sbmlog(LOG_ERR, nullptr, "Could not read DHCP PID file\n");
        return 0;
    }
    // A pid file left behind may name a process that is not the client.
    if (!dhcp_is_client(pid))
        return 0;
    return pid;
}

int dhcp_client_get(ip_interface *ip)
{
    // No client of the card runs in simulation; the host's is not ours.
    if (host_is_off_limits("dhcp_client_get")) {
        ip->mode = DHCP_MODE_STATIC;
        return 0;
    }
    ip->mode = dhcp_client_pid() ? DHCP_MODE_DHCP : DHCP_MODE_STATIC;
    return 0;
}

int dhcp_client_spawn(ip_interface *ip)
{
    if (host_is_off_limits("dhcp_client_spawn"))
        return 0;
    dhcp_default_iface(ip, "dhcp_client_spawn");
    char request[INET_ADDRSTRLEN + 16];
    const char *argv[5] = {DHCP_SCRIPT_ARG, DHCP_PIDFILE_ARG, "-i", ip->text, nullptr};
    int argc = 4;
    if (ip->address) {
        struct in_addr a = {htonl(ip->address)};
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, dotted, sizeof dotted);
        snprintf(request, sizeof request, "--request=%s", dotted);
        argv[argc++] = request;
    }
    int rc = spawn_fd_argvc(SPAWN_DETACH, -1, DHCP_CLIENT_PATH, argv, argc);
    if (rc != 0)
        sbmlog(LOG_ERR, nullptr, "%s: failed\n", "dhcp_client_spawn");
    return rc;
}

int dhcp_client_set(ip_interface *ip)
{
    if (host_is_off_limits("dhcp_client_set"))
        return 0;
    dhcp_default_iface(ip, "dhcp_client_set");
    pid_t pid = dhcp_client_pid();
    int rc;
    if (pid == 0) {
        if (ip->mode != DHCP_MODE_DHCP)
            return 0;
        if ((rc = if_config(ip->text, SIOCSIFADDR, 0)) != 0 || (rc = if_config_flag(ip->text, IFF_UP, 1)) != 0)
            return rc;
        return dhcp_client_spawn(ip);
    }
    if (ip->mode == DHCP_MODE_DHCP)
        return kill(pid, SIGUSR1);
    if ((rc = kill(pid, SIGUSR2)) != 0)
        return rc;
    close_sockets();
    kill(pid, SIGTERM);
    sbmlog(LOG_DEBUG, nullptr, "Shutting down DHCP client\n");
    dhcp_wait_stopped(pid);
    if ((rc = if_config_flag(ip->text, IFF_UP, 0)) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: if %s down failed\n", "dhcp_client_set", ip->text);
        return rc;
    }
    sbmlog(LOG_DEBUG, nullptr, "if %s down\n", ip->text);
    return 0;
}
