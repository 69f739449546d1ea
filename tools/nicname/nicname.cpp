// nicname's work: one SIOCSIFNAME request.  In simulation the host's
// interfaces are left alone.
#include "tools/nicname/nicname.h"

#include "libhearth/env.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int NICNAME_FAILED = 255;

// Copies a name into an interface name field: cut to fit, always ended.
void nicname_copy(char (&field)[IFNAMSIZ], const char *name)
{
    memset(field, 0, sizeof field);
    strncpy(field, name, sizeof field - 1);
}

}  // namespace

int nicname_main(int argc, char *const *argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: nicname oldname newname\n");
        return NICNAME_FAILED;
    }
    struct ifreq req;
    memset(&req, 0, sizeof req);
    nicname_copy(req.ifr_name, argv[1]);
    nicname_copy(req.ifr_newname, argv[2]);
    if (is_simulation()) {
        printf("Simulation: would rename %s to %s\n", req.ifr_name, req.ifr_newname);
        return 0;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "socket: %s\n", strerror(errno));
        return NICNAME_FAILED;
    }
    int status = 0;
    if (ioctl(fd, SIOCSIFNAME, &req) < 0) {
        fprintf(stderr, "ioctl(SIOCSIFNAME, %s->%s): %s\n", req.ifr_name, req.ifr_newname, strerror(errno));
        status = NICNAME_FAILED;
    }
    close(fd);
    return status;
}
