// Model of the management FPGA's I2C and SPI engine.  A transfer started
// through the control register is latched; it runs on the device models of
// the selected multiplexer channel when the driver waits for the interrupt,
// and its status byte comes back through the interrupt device.
#include "simhw/simhw.h"
#include "simhw/simhw_int.h"

#include "libbuslink/hwport.h"
#include "libmgmtbus/mgmtbus.h"

#include <cerrno>
#include <deque>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Offsets in the FPGA's register space. REG_OFF and REG_LEN are read two bytes wide. SPI address
// and length are one byte each, so the last SPI data byte is at most 0x200 + 0xFF + 0xFE = 0x3FD,
// below I2C_BUF.
enum : uint32_t {
    REG_SLOT = 0x02,
    REG_SPI_ARB = 0x0C,
    REG_MUX = 0x10,
    REG_CAPS = 0x2E,
    REG_CTRL = 0x30,
    REG_MODE = 0x31,
    REG_DEV = 0x33,
    REG_OFF = 0x34,
    REG_LEN = 0x36,
    REG_SPI_CTRL = 0x40,
    REG_SPI_ADDR = 0x41,
    REG_SPI_LEN = 0x47,
    REG_VER = 0x100,
    SPI_BUF = 0x200,
    I2C_BUF = 0x400,
};

struct engine {
    sim_engine_opts opts;
    bool stuck_busy = false;
    bool spi_stuck = false;
    // Transfers whose interrupt is still to be lost; a negative value is never counted down and
    // loses them all.
    int drop = 0;
    // Starts at 0, so no event is delivered until the driver sets a mask; the high byte is what
    // status bits are tested against.
    uint16_t mask = 0;
    bool latched = false;
    std::deque<uint8_t> pending;
    // Registered by address, so it must be unregistered before the engine is freed.
    nmtirq_port port{};
};

std::unique_ptr<engine> eng;

// The hooks below use these two on their own registers, so they depend on raw access that does not
// run hooks again.
uint8_t peek8(uint32_t a) { return static_cast<uint8_t>(sim_fpga_peek(a, 1)); }
void poke8(uint32_t a, uint8_t v) { sim_fpga_poke(a, 1, v); }

uint32_t channel_bus(uint8_t mux)
{
    // Bit 0 enables the channel field in bits 4 to 6: 0x61 gives field 6, the first SFP, while
    // 0x60 stays on the backplane.
    if (!(mux & 1))
        return TARGET_BACKPLANE;
    switch ((mux >> 4) & 7) {
    case 4: return TARGET_RTC;
    case 6: return TARGET_SFP1;
    case 7: return TARGET_SFP2;
    default: return SIM_CHANNEL_BUS + ((mux >> 4) & 7);
    }
}

uint8_t run_i2c(void)
{
    uint8_t ctrl = peek8(REG_CTRL), dev = peek8(REG_DEV), mode = peek8(REG_MODE);
    uint32_t off = sim_fpga_peek(REG_OFF, 2), len = sim_fpga_peek(REG_LEN, 2);
    bool read = dev & 1;
    // Control bit 0x20 leaves out the offset phase; -1 tells the device models so, and the data
    // then starts at the buffer's first byte.
    int32_t offset = (ctrl & 0x20) ? -1 : static_cast<int32_t>(off);
    uint32_t base = offset >= 0 ? off : 0;
    uint32_t flags = (read ? 0 : I2C_F_WRITE) | (offset >= 0 ? I2C_F_OFFSET : 0) |
                     ((mode & 0x10) ? I2C_F_CRC : 0) | ((ctrl & 0x02) ? I2C_F_AUTO_STOP : 0);
    uint8_t status;
    // A longer transfer would overrun buf, so it fails before any device is reached.
    if (len > 256) {
        status = FPGA_INT_I2C_NACK | FPGA_INT_I2C_DID_ERR;
    } else {
        uint8_t buf[256];
        // Data sits in the buffer at the transfer's own offset and wraps at 256: base 0xF0 with i
        // = 0x20 uses buffer byte 0x10.
        if (!read)
            for (uint32_t i = 0; i < len; i++)
                buf[i] = peek8(I2C_BUF + ((base + i) & 0xFF));
        sim_xfer x = {channel_bus(peek8(REG_MUX)), static_cast<uint32_t>(dev >> 1), offset, flags, len};
        bool pec = false;
        int n = sim_i2c_transfer(x, buf, &pec);
        // The transfer itself is acknowledged; the PEC check failed.
        if (pec)
            status = FPGA_INT_I2C_ACK | (read ? FPGA_INT_XFP_PEC_RD_FAIL : FPGA_INT_XFP_PEC_WR_FAIL);
        else if (n == SIM_NO_DEVICE)
            status = FPGA_INT_I2C_NACK | FPGA_INT_I2C_DID_ERR;
        else if (n < 0 || static_cast<uint32_t>(n) < len)
            status = FPGA_INT_I2C_NACK;
        else
            status = FPGA_INT_I2C_ACK;
        // A failed read has a negative n and copies nothing; a short one delivers just the bytes
        // that came.
        if (read)
            for (int i = 0; i < n; i++)
                poke8(I2C_BUF + ((base + i) & 0xFF), buf[i]);
    }
    // Clears start and busy but keeps the other control bits; a stuck engine goes on showing busy
    // although the transfer ran.
    if (!eng->stuck_busy)
        poke8(REG_CTRL, ctrl & 0x3F);
    eng->latched = false;
    return status;
}

void run_spi(uint8_t ctrl)
{
    uint32_t addr = peek8(REG_SPI_ADDR), len = peek8(REG_SPI_LEN);
    bool write = ctrl == 0x82;
    sim_memory *chip = sim_spi_find(0);
    // Stays -1 without a chip, so the log still gets an entry for the attempt.
    int n = -1;
    std::vector<uint8_t> bytes(len);
    if (chip) {
        sim_xfer x = {0, 0, static_cast<int32_t>(addr), write ? SPI_F_WRITE : 0u, len};
        if (write) {
            for (uint32_t i = 0; i < len; i++)
                bytes[i] = peek8(SPI_BUF + addr + i);
            n = chip->write(x, bytes.data());
        } else {
            n = chip->read(x, bytes.data());
            for (int i = 0; i < n; i++)
                poke8(SPI_BUF + addr + i, bytes[i]);
        }
    }
    sim_log_add({'S', write ? SPI_F_WRITE : 0u, 0, static_cast<int32_t>(addr), len, 0, bytes, n, 0, "spi-chip0"});
}

// ---- the interrupt device ----

int irq_open(void *)
{
    // A real descriptor for the driver to hold; the functions below ignore it and work from the
    // pending queue.
    return eventfd(0, EFD_CLOEXEC);
}

int irq_wait(void *, int, int)
{
    if (!eng)
        return 0;
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    // Queued events go first, so a latched transfer does not run until they have been read.
    if (!eng->pending.empty())
        return 1;
    if (!eng->latched)
        return 0;  // nothing will come: the time-out passes at once
    uint8_t status = run_i2c();
    // The transfer has already run and its effects on device and registers stand; only its
    // interrupt is lost, which the driver sees as a time-out.
    if (eng->drop != 0) {
        eng->drop -= eng->drop > 0;
        return 0;
    }
    // With mask 0x0300 only status bits 0 and 1 raise an interrupt; any other status passes as a
    // time-out.
    if (!(status & (eng->mask >> 8)))
        return 0;
    eng->pending.push_back(status);
    return 1;
}

int irq_read(void *, int, uint8_t *buf, size_t n)
{
    if (!eng || n < 2) {
        errno = EAGAIN;
        return -1;
    }
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    if (eng->pending.empty()) {
        errno = EAGAIN;
        return -1;
    }
    // One event per read: the status byte, then a zero byte.
    buf[0] = eng->pending.front();
    buf[1] = 0;
    eng->pending.pop_front();
    return 2;
}

int irq_ioctl(void *, int, unsigned long req, uint16_t *mask)
{
    if (!eng) {
        errno = ENODEV;
        return -1;
    }
    std::lock_guard<std::recursive_mutex> g(sim_board_mutex());
    if (req == NMTIRQ_GET_MASK) {
        *mask = eng->mask;
        return 0;
    }
    if (req == NMTIRQ_SET_MASK) {
        eng->mask = *mask;
        return 0;
    }
    errno = EINVAL;
    return -1;
}

}  // namespace

void sim_engine_begin(sim_engine_opts opts)
{
    // Must come before the hooks are installed, since they use eng.
    eng = std::make_unique<engine>();
    eng->opts = opts;
    eng->port = {irq_open, irq_wait, irq_read, irq_ioctl, nullptr};
    poke8(REG_VER, opts.major);
    poke8(REG_VER + 1, opts.minor);
    poke8(REG_CAPS, opts.crc ? 0x10 : 0);
    // The low four bits follow the board, the high four the stored byte: stored 0xA5 with slot
    // register 3 reads 0xA3.
    sim_fpga_hook(REG_SLOT, REG_SLOT, [](uint32_t, unsigned) -> uint32_t {
        return static_cast<uint32_t>((peek8(REG_SLOT) & 0xF0) | (sim_slot_register() & 0x0F));
    }, nullptr);
    // The host cannot set grant bit 0x02 itself. Writing request 0x01 stores 0x03 at once, and a
    // write without the request gives the grant up.
    sim_fpga_hook(REG_SPI_ARB, REG_SPI_ARB, nullptr, [](uint32_t, unsigned, uint32_t v) {
        uint8_t b = static_cast<uint8_t>(v) & static_cast<uint8_t>(~0x02);
        if ((b & 0x01) && !eng->spi_stuck)
            b |= 0x02;
        poke8(REG_SPI_ARB, b);
    });
    // Start bit 0x80 is stored as busy bit 0x40, and the register shows busy until irq_wait runs
    // the transfer. Only the latch is set here, so the driver can still change the other registers
    // before it waits.
    sim_fpga_hook(REG_CTRL, REG_CTRL, nullptr, [](uint32_t, unsigned, uint32_t v) {
        uint8_t b = static_cast<uint8_t>(v);
        if (b & 0x80) {
            eng->latched = true;
            b = static_cast<uint8_t>((b & 0x7F) | 0x40);
        } else if (eng->stuck_busy) {
            b |= 0x40;
        }
        poke8(REG_CTRL, b);
    });
    sim_fpga_hook(REG_SPI_CTRL, REG_SPI_CTRL, nullptr, [](uint32_t, unsigned, uint32_t v) {
        uint8_t b = static_cast<uint8_t>(v);
        // Until the host is granted the engine, it keeps polling by itself
        // and ignores the host's start.
        if ((b == 0x83 || b == 0x82) && (peek8(REG_SPI_ARB) & 0x02))
            run_spi(b);
        // An accepted command has finished before this write returns, so busy bit 0x40 is already
        // clear when the host first polls, unless the engine is stuck.
        poke8(REG_SPI_CTRL, eng->spi_stuck ? (b | 0x40) : (b & static_cast<uint8_t>(~0x40)));
    });
    hwport_set_nmtirq(&eng->port);
}

void sim_engine_reset(void)
{
    if (!eng)
        return;
    // The port lies inside the engine, so the hardware layer has to let go of it first.
    hwport_set_nmtirq(nullptr);
    eng.reset();
}

bool sim_engine_running(void) { return eng != nullptr; }

void sim_engine_stuck_busy(bool on)
{
    // Needs a started engine. The busy bit changes at once, without waiting for the next control
    // write; a latched transfer stays latched.
    eng->stuck_busy = on;
    uint8_t b = peek8(REG_CTRL);
    poke8(REG_CTRL, on ? (b | 0x40) : (b & static_cast<uint8_t>(~0x40)));
}

// 2 loses the next two interrupts, 0 ends the loss, and a negative count loses every one until
// changed.
void sim_engine_drop_irq(int transfers) { eng->drop = transfers; }

void sim_engine_spi_stuck(bool on)
{
    eng->spi_stuck = on;
    uint8_t b = peek8(REG_SPI_ARB);
    // Sticking withdraws a grant already given. Unsticking does not give it back: the host has to
    // write its request again.
    poke8(REG_SPI_ARB, on ? (b & static_cast<uint8_t>(~0x02)) : b);
}

uint16_t sim_engine_irq_mask(void) { return eng ? eng->mask : 0; }

void sim_engine_event(uint8_t status)
{
    // Queues an event that belongs to no transfer, under the same mask test as a transfer's
    // status; a masked one is discarded, not kept for later.
    if (eng && (status & (eng->mask >> 8)))
        eng->pending.push_back(status);
}
