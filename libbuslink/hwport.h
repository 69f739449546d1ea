// The platform devices the bus drivers stand on: the FPGA register window,
// the per-line FPGA interrupt devices and the management FPGA's interrupt
// device.  On the target they are the mapped window and the /dev nodes; a
// simulation installs ports that replace them in-process.
#pragma once

#include "libhearth/byteorder.h"

#include <cstddef>
#include <cstdint>

// ---- ports ------------------------------------------------------------------------

// An FPGA window served in-process.  `base` is the register image (big-endian
// like the hardware); when `read`/`write` are set every access goes through
// them instead, so that registers can have behaviour.
struct fpga_window_port {
    uint8_t *base;
    uint32_t size;
    uint32_t (*read)(void *ctx, uint32_t addr, unsigned width);
    void (*write)(void *ctx, uint32_t addr, unsigned width, uint32_t value);
    void *ctx;
};

// Per-line interrupt devices: open(line) gives a descriptor that becomes
// readable with one byte per interrupt, or -1.
struct fpga_irq_port {
    int (*open)(void *ctx, int line);
    void *ctx;
};

// The management FPGA's interrupt device.
struct nmtirq_port {
    int (*open)(void *ctx);                                       // descriptor or -1 (errno)
    int (*wait)(void *ctx, int fd, int timeout_ms);               // 1 when a status is pending
    int (*read)(void *ctx, int fd, uint8_t *buf, size_t n);       // bytes read, -1 (errno)
    int (*ioctl)(void *ctx, int fd, unsigned long req, uint16_t *mask);  // 0 or -1 (errno)
    void *ctx;
};

// Null removes a port.  Ports are installed before the drivers probe.
void hwport_set_fpga(const fpga_window_port *p);
void hwport_set_fpga_irq(const fpga_irq_port *p);
void hwport_set_nmtirq(const nmtirq_port *p);
const fpga_window_port *hwport_fpga(void);
const fpga_irq_port *hwport_fpga_irq(void);
const nmtirq_port *hwport_nmtirq(void);

// ---- the FPGA window as the drivers see it ----------------------------------------

struct fpga_win {
    uint8_t *base = nullptr;
    uint32_t size = 0;
    const fpga_window_port *port = nullptr;
};

// The installed port's window, else the platform mapping; 0 when mapped.
int fpga_win_map(fpga_win *w);
// Register access of 1, 2 or 4 bytes; the caller keeps it inside the window.
uint32_t fpga_win_read(const fpga_win *w, uint32_t addr, unsigned width);
void fpga_win_write(const fpga_win *w, uint32_t addr, unsigned width, uint32_t value);
inline uint8_t fpga_rd8(const fpga_win *w, uint32_t addr)
{
    return static_cast<uint8_t>(fpga_win_read(w, addr, 1));
}
inline void fpga_wr8(const fpga_win *w, uint32_t addr, uint8_t v)
{
    fpga_win_write(w, addr, 1, v);
}
// Runs a command list on a window (the local FPGA driver's `fpga`).
struct fpga_cmd;
int fpga_exec(const fpga_win *w, fpga_cmd *cmds, int count);
