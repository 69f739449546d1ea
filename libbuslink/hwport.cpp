// Platform device ports and FPGA window access.
#include "libbuslink/hwport.h"

#include "libhearth/env.h"

#include <atomic>

namespace {
// Only the pointers are atomic: the port structure stays the installer's, and must outlive every
// window mapped from it.
std::atomic<const fpga_window_port *> fpga_port{nullptr};
std::atomic<const fpga_irq_port *> irq_port{nullptr};
std::atomic<const nmtirq_port *> nmt_port{nullptr};
}  // namespace

void hwport_set_fpga(const fpga_window_port *p) { fpga_port = p; }
void hwport_set_fpga_irq(const fpga_irq_port *p) { irq_port = p; }
void hwport_set_nmtirq(const nmtirq_port *p) { nmt_port = p; }
const fpga_window_port *hwport_fpga(void) { return fpga_port; }
const fpga_irq_port *hwport_fpga_irq(void) { return irq_port; }
const nmtirq_port *hwport_nmtirq(void) { return nmt_port; }

// The port is copied into the window here, so installing or removing one later does not change a
// window already mapped.
int fpga_win_map(fpga_win *w)
{
    // One load serves both the test and the uses below, so a concurrent change of port cannot mix
    // two of them.
    if (const fpga_window_port *p = fpga_port) {
        w->port = p;
        w->base = p->base;
        w->size = p->base ? p->size : 0;
        return w->base ? 0 : -1;
    }
    uint32_t len = 0;
    void *base = get_fpga(&len);
    w->port = nullptr;
    w->base = static_cast<uint8_t *>(base);
    w->size = base ? len : 0;
    return base ? 0 : -1;
}

// The hardware sees one bus cycle of the access width; the register image is
// big-endian, so a naturally aligned access is converted explicitly.
uint32_t fpga_win_read(const fpga_win *w, uint32_t addr, unsigned width)
{
    // Each direction is tested on its own: a port with only `write` set still has its reads served
    // from the register image.
    if (w->port && w->port->read)
        return w->port->read(w->port->ctx, addr, width);
    const uint8_t *p = w->base + addr;
    // Alignment is judged on the mapped address, not on the offset `addr`.
    if (reinterpret_cast<uintptr_t>(p) % width == 0) {
        uint8_t b[4];
        switch (width) {
        case 2: {
            uint16_t v = *reinterpret_cast<const volatile uint16_t *>(p);
            // Copying keeps the bytes in memory order, so the result does not depend on the host:
            // 12 34 in the window gives 0x1234.
            __builtin_memcpy(b, &v, 2);
            return get_be16(b);
        }
        case 4: {
            uint32_t v = *reinterpret_cast<const volatile uint32_t *>(p);
            __builtin_memcpy(b, &v, 4);
            return get_be32(b);
        }
        default:
            return *reinterpret_cast<const volatile uint8_t *>(p);
        }
    }
    // Unaligned accesses take one bus cycle per byte, most significant first: DE AD BE EF builds
    // up 0xDE, 0xDEAD, 0xDEADBE, 0xDEADBEEF.
    uint32_t v = 0;
    for (unsigned i = 0; i < width; i++)
        v = v << 8 | *reinterpret_cast<const volatile uint8_t *>(p + i);
    return v;
}

void fpga_win_write(const fpga_win *w, uint32_t addr, unsigned width, uint32_t value)
{
    if (w->port && w->port->write) {
        w->port->write(w->port->ctx, addr, width, value);
        return;
    }
    uint8_t *p = w->base + addr;
    uint8_t b[4];
    // `b` holds four bytes, which bounds `width`; the aligned and the bytewise paths both store
    // from it.
    put_be(b, width, value);
    if (reinterpret_cast<uintptr_t>(p) % width == 0) {
        switch (width) {
        case 2: {
            uint16_t v;
            __builtin_memcpy(&v, b, 2);
            *reinterpret_cast<volatile uint16_t *>(p) = v;
            return;
        }
        case 4: {
            uint32_t v;
            __builtin_memcpy(&v, b, 4);
            *reinterpret_cast<volatile uint32_t *>(p) = v;
            return;
        }
        default:
            *reinterpret_cast<volatile uint8_t *>(p) = b[0];
            return;
        }
    }
    // An unaligned register is updated in steps, lowest address first, so the device can see a
    // partly written value.
    for (unsigned i = 0; i < width; i++)
        *reinterpret_cast<volatile uint8_t *>(p + i) = b[i];
}
