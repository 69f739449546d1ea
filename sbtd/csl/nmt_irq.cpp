// Interrupt helpers for the management FPGA's interrupt device, which the
// bus driver of the management module calls.
#include "libmgmtbus/mgmtbus.h"

#include "libbuslink/hwport.h"
#include "libhearth/hearth.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Opens, waits on, reads and masks the interrupt device through a descriptor that open_irq hands
// out and close_irq takes back. Device calls go to the port that hwport_nmtirq returns, if there
// is one, and to the device node otherwise. fcntl and close have no counterpart in the port, so
// its open must return a real descriptor.
constexpr const char *DEVICE = "/dev/misc/nmtirq";

void log_err(const char *step)
{
    sbmlog(3, nullptr, "%s: %s\n", step, strerror(errno));
}

}  // namespace

int open_irq(void)
{
    const nmtirq_port *port = hwport_nmtirq();
    int fd = port ? port->open(port->ctx) : open(DEVICE, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        log_err("NMT-IRQ: opening /dev/misc/nmtirq");
        return -1;
    }
    // A port's descriptor may lack O_NONBLOCK, and clear_irq_status needs it: a read with nothing
    // pending has to fail with EAGAIN, not block.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) {
        // Logged before the close, which could change errno.
        log_err("NMT-IRQ: fcntl(F_GETFL)");
        close(fd);
        return -1;
    }
    if (fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
        log_err("NMT-IRQ: fcntl(F_SETFL)");
        close(fd);
        return -1;
    }
    return fd;
}

void close_irq(int fd)
{
    close(fd);
}

int wait_for_irq(int fd, int timeout_ms)
{
    if (const nmtirq_port *port = hwport_nmtirq())
        return port->wait(port->ctx, fd, timeout_ms) > 0 ? 1 : 0;
    pollfd p = {fd, POLLIN, 0};
    int rc;
    // A signal restarts the wait with the full timeout, so the total can exceed timeout_ms.
    do
        rc = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    while (rc < 0 && errno == EINTR);
    // Timeout, error and a wakeup without POLLIN all give 0.
    return rc > 0 && (p.revents & POLLIN) ? 1 : 0;
}

int read_irq_status(int fd, uint8_t status[2])
{
    const nmtirq_port *port = hwport_nmtirq();
    ssize_t n = port ? port->read(port->ctx, fd, status, 2) : read(fd, status, 2);
    return n == 2 ? 0 : -1;
}

int block_read_irq(int fd, int timeout_ms, uint8_t status[2])
{
    if (!wait_for_irq(fd, timeout_ms))
        return -1;
    return read_irq_status(fd, status);
}

int clear_irq_status(int fd)
{
    uint8_t drop[2];
    const nmtirq_port *port = hwport_nmtirq();
    ssize_t n = port ? port->read(port->ctx, fd, drop, 2) : read(fd, drop, 2);
    // Nothing pending counts as cleared.
    return n == 2 || (n < 0 && errno == EAGAIN) ? 0 : -1;
}

int get_irq_mask(int fd, uint16_t *mask)
{
    const nmtirq_port *port = hwport_nmtirq();
    int rc = port ? port->ioctl(port->ctx, fd, NMTIRQ_GET_MASK, mask) : ioctl(fd, NMTIRQ_GET_MASK, mask);
    if (rc < 0) {
        log_err("NMT-IRQ: getting mask");
        return -1;
    }
    return 0;
}

int set_irq_mask(int fd, uint16_t mask)
{
    const nmtirq_port *port = hwport_nmtirq();
    int rc = port ? port->ioctl(port->ctx, fd, NMTIRQ_SET_MASK, &mask) : ioctl(fd, NMTIRQ_SET_MASK, &mask);
    if (rc < 0) {
        log_err("NMT-IRQ: setting mask");
        return -1;
    }
    return 0;
}
