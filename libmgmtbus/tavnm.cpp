// Bus driver of the management module's FPGA: its I2C engine with a 256-byte
// data buffer, the bus multiplexer, CRC (PEC) transfers and the SPI engine.
#include "libmgmtbus/mgmtbus.h"

#include "libbuslink/hwport.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

int crcEnable = 1;

// Takes effect with the next request, as tavnm_access reads the flag each time; 0 sends every
// request down the plain path.
int crcI2cEnb(int on)
{
    crcEnable = on;
    return 0;
}

namespace {

enum : uint32_t {
    REG_SLOT = 0x02,
    REG_SPI_ARB = 0x0C,
    REG_MUX = 0x10,
    REG_CAPS = 0x2E,
    REG_CTRL = 0x30,
    REG_MODE = 0x31,
    REG_DEV = 0x33,
    REG_OFF_HI = 0x34,
    REG_OFF_LO = 0x35,
    REG_LEN_HI = 0x36,
    REG_LEN_LO = 0x37,
    REG_AS_DATA = 0x39,
    REG_AS_CNT_LO = 0x3D,
    REG_AS_CNT_HI = 0x3E,
    REG_SPI_CTRL = 0x40,
    REG_SPI_ADDR = 0x41,
    REG_SPI_LEN = 0x47,
    REG_VER_MAJ = 0x100,
    REG_VER_MIN = 0x101,
    SPI_BUF = 0x200,
    I2C_BUF = 0x400,
};

constexpr uint32_t WINDOW_SIZE = 0x10000;
constexpr uint32_t MAX_LEN = 256;

constexpr uint8_t CTRL_START = 0x80, CTRL_BUSY = 0x40, CTRL_NO_OFFSET = 0x20, CTRL_AUTO_STOP = 0x02;
constexpr uint8_t MODE_CLEAR = 0x01, MODE_SPEED = 0x0C, MODE_CRC = 0x10, MODE_NO_STRETCH = 0x40;
constexpr uint8_t SPI_REQUEST = 0x01, SPI_GRANT = 0x02, SPI_BUSY = 0x40;
constexpr uint8_t SPI_START_READ = 0x83, SPI_START_WRITE = 0x82;
constexpr uint8_t CAP_CRC = 0x10;
// The sum of NACK 0x02, DID error 0x04 and the two PEC failures 0x10 and 0x20.
constexpr uint8_t ST_ERRORS = 0x36;
// The first status byte is the high byte of the mask word: ACK, NACK, DID error.
constexpr uint16_t IRQ_ENABLE = 0x0700;

// Bounds of the engine waits.
constexpr int BUSY_CHECKS = 10;         // 1 us apart, before a transfer
constexpr int PROBE_BUSY_CHECKS = 1000; // 1 us apart, at probe
constexpr int IRQ_WAITS = 5;            // of 1000 ms each, per transfer
constexpr int SPI_SPINS = 1000;
constexpr int SPI_SLEEPS = 2000;        // 1 us apart, after the spins

// Bytes per packet, indexed by the packet-size field of the request flags. The last two are out of
// numeric order: index 6 is 256 and index 7 is 128.
constexpr uint32_t crc_packet[8] = {1, 2, 4, 8, 32, 64, 256, 128};

// The index is the bit number in the status byte; bit 3 has no name and is skipped when logging.
constexpr const char *status_names[8] = {
    "FPGA_INT_I2C_ACK",         "FPGA_INT_I2C_NACK",        "FPGA_INT_I2C_DID_ERR", nullptr,
    "FPGA_INT_XFP_PEC_RD_FAIL", "FPGA_INT_XFP_PEC_WR_FAIL", "FPGA_INT_SFP_PRES_CHANGE",
    "FPGA_INT_SFP_SD_CHANGE",
};

// Driver state shared by all functions below and set up by tavnm_probe. An irq_fd of -1 means no
// interrupt device is open, and the counter holds the SPI pauses not yet resumed.
struct tavnm_state {
    fpga_win win;
    int SPIautoPollerDisableCount = 0;
    int irq_fd = -1;
};
tavnm_state st;

// Before a successful probe there is no window: reads give 0xFF.
uint8_t rd(uint32_t reg)
{
    // All ones also reads as CTRL_BUSY, so a transfer tried without a window stops in busy_wait.
    return reg < st.win.size ? fpga_rd8(&st.win, reg) : 0xFF;
}
void wr(uint32_t reg, uint8_t v)
{
    if (reg < st.win.size)
        fpga_wr8(&st.win, reg, v);
}

// Lists the set bits by name: 0x05 logs "int0: 0x5 ( FPGA_INT_I2C_ACK FPGA_INT_I2C_DID_ERR )".
void log_status(uint8_t status)
{
    sbuf sb;
    sbprintf(&sb, "int0: 0x%x (", status);
    for (int bit = 0; bit < 8; bit++)
        if ((status & (1 << bit)) && status_names[bit])
            sbprintf(&sb, " %s", status_names[bit]);
    sbprintf(&sb, " )\n");
    sbmlog(7, nullptr, "%s", sb.buf);
    sbfree(&sb);
}

// Waits for the engine to be idle before a transfer.
bool busy_wait(void)
{
    // Status left from an earlier transfer must go before the engine starts, or run_transfer could
    // take it for the new transfer's completion.
    clear_irq_status(st.irq_fd);
    if (!(rd(REG_CTRL) & CTRL_BUSY))
        return true;
    sbmlog(7, nullptr, "I2CRAW: access waiting for not busy..");
    for (int i = 0; i < BUSY_CHECKS && (rd(REG_CTRL) & CTRL_BUSY); i++)
        usleep(1);
    if (rd(REG_CTRL) & CTRL_BUSY) {
        sbmlog(3, nullptr, "I2CRAW: i2c busy, bus hung?\n");
        printf("WARNING: i2c busy, bus hung?\n");
        return false;
    }
    sbmlog(7, nullptr, "ok\n");
    return true;
}

// Starts the engine and waits for its interrupt; the status byte.
uint8_t run_transfer(uint8_t ctrl)
{
    // This write launches the engine, so the mux, mode, device, offset, length and any write data
    // must already be in place.
    wr(REG_CTRL, ctrl);
    uint8_t status = 0;
    int waits = 0;
    // An interrupt can arrive while the engine is still busy, so the wait repeats and the last
    // status counts. With five waits of 1000 ms a hung bus holds the caller for about five
    // seconds.
    do {
        uint8_t irq[2];
        waits++;
        if (block_read_irq(st.irq_fd, 1000, irq) < 0) {
            sbmlog(3, nullptr, "I2CRAW: i2c irq timeout, bus hung?\n");
            printf("WARNING: i2c irq timeout, bus hung?\n");
            // A timeout is reported as two errors at once. The DID error bit is in both error
            // masks of plain_access, so even a write without offset fails, and crc_access sees no
            // pure PEC error and does not retransmit.
            status = FPGA_INT_I2C_NACK | FPGA_INT_I2C_DID_ERR;
        } else {
            status = irq[0];
        }
    } while ((rd(REG_CTRL) & CTRL_BUSY) && waits < IRQ_WAITS);
    if (rd(REG_CTRL) & CTRL_BUSY) {
        sbmlog(3, nullptr, "I2CRAW: i2c busy, bus hung?\n");
        status = FPGA_INT_I2C_NACK | FPGA_INT_I2C_DID_ERR;
    }
    if (waits > 1)
        sbmlog(7, nullptr, "I2CRAW: retried %d times\n", waits - 1);
    return status;
}

void set_mux(uint32_t target)
{
    // Any target not listed writes 0. The shift binds tighter than the OR, so TARGET_RTC gives
    // 0x41, TARGET_SFP1 0x61 and TARGET_SFP2 0x71.
    uint8_t v = 0;
    switch (target) {
    case TARGET_RTC: v = 0x01 | 4 << 4; break;
    case TARGET_SFP1: v = 0x01 | 6 << 4; break;
    case TARGET_SFP2: v = 0x01 | 7 << 4; break;
    }
    wr(REG_MUX, v);
}

void set_mode(uint32_t flags, bool crc)
{
    // A speed flag not listed here leaves code 0. The code goes into bits 2 and 3, so I2C_F_800
    // contributes 0x08.
    uint8_t speed = 0;
    switch (flags & I2C_F_SPEED_MASK) {
    case I2C_F_400: speed = 1; break;
    case I2C_F_800: speed = 2; break;
    case I2C_F_25: speed = 3; break;
    }
    // Clears every bit this function may set, so nothing carries over from the previous transfer,
    // and keeps the remaining mode bits as they are.
    uint8_t v = rd(REG_MODE) & static_cast<uint8_t>(~(MODE_CLEAR | MODE_CRC | MODE_NO_STRETCH | MODE_SPEED));
    v |= static_cast<uint8_t>(speed << 2);
    if (flags & I2C_F_NO_STRETCH)
        v |= MODE_NO_STRETCH;
    if (crc)
        v |= MODE_CRC;
    wr(REG_MODE, v);
}

// Each value is split over two 8-bit registers; the largest length, 256, becomes 1 in the high
// register and 0 in the low one.
void set_offset_len(uint32_t offset, uint32_t len)
{
    wr(REG_OFF_HI, static_cast<uint8_t>(offset >> 8));
    wr(REG_OFF_LO, static_cast<uint8_t>(offset));
    wr(REG_LEN_HI, static_cast<uint8_t>(len >> 8));
    wr(REG_LEN_LO, static_cast<uint8_t>(len));
}

// Bytes the engine does not deliver then read as 0xFF instead of data from an earlier transfer.
void fill_buffer(void)
{
    for (uint32_t i = 0; i < MAX_LEN; i++)
        wr(I2C_BUF + i, 0xFF);
}

// A byte's place in the buffer follows its device offset and wraps at 256: four bytes from offset
// 0xFE go to 0xFE, 0xFF, 0x00 and 0x01. from_buffer must use the same mapping.
void to_buffer(uint32_t offset, const uint8_t *data, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++)
        wr(I2C_BUF + ((offset + i) & 0xFF), data[i]);
}

void from_buffer(uint32_t offset, uint8_t *data, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++)
        data[i] = rd(I2C_BUF + ((offset + i) & 0xFF));
}

void log_autostop(uint32_t len, uint8_t ctrl)
{
    // The numbers in the text are the register offsets in decimal: 48 is REG_CTRL, 57 REG_AS_DATA,
    // and 61 and 62 the counter's low and high bytes. The high byte is printed first.
    sbmlog(7, nullptr, "autostop len=%02x, ctrl(48)=%02x, data(57)=%02x, cnt(61,62)=%1x%02x\n", len,
           ctrl, rd(REG_AS_DATA), rd(REG_AS_CNT_HI), rd(REG_AS_CNT_LO));
}

// The engine's verdict on an auto-stop read that completed; false: failed.
bool autostop_ok(const uint8_t *data, uint32_t len, uint8_t ctrl, uint8_t status)
{
    uint8_t cnt_hi = rd(REG_AS_CNT_HI), cnt_lo = rd(REG_AS_CNT_LO);
    // Testing len first keeps data[len - 1] inside the buffer for an empty read.
    if (len && cnt_hi != 0 && (data[len - 1] & 1)) {
        log_status(status);
        sbmlog(7, nullptr, "early autostop on data[%d] %02x\n", static_cast<int>(len - 1), data[len - 1]);
        log_autostop(len, ctrl);
        return false;
    }
    if (rd(REG_AS_DATA) != 0xFF)
        return true;
    // The read has failed either way; this only logs the case where the counter disagrees with the
    // data register.
    if (cnt_hi != 0 || cnt_lo > 1) {
        log_status(status);
        sbmlog(7, nullptr, "autostop says failed, but counter did not run out\n");
        log_autostop(len, ctrl);
    }
    return false;
}

// Moves the whole request in one engine run. Returns the byte count, or 0 if the engine was busy
// or reported an error; it never retries.
int plain_access(const i2c_cmd *cmd)
{
    bool write = cmd->flags & I2C_F_WRITE;
    // An offset of -1 tells the engine to send none, and the data then starts at the beginning of
    // the buffer.
    bool no_offset = cmd->offset == -1;
    uint32_t offset = no_offset ? 0 : static_cast<uint32_t>(cmd->offset);
    uint8_t ctrl = CTRL_START | (no_offset ? CTRL_NO_OFFSET : 0);
    // Only a device-id error fails a write without offset: its callers
    // verify such writes by reading back.
    const uint8_t errors =
        (write && no_offset) ? FPGA_INT_I2C_DID_ERR : (FPGA_INT_I2C_NACK | FPGA_INT_I2C_DID_ERR);

    if (!busy_wait())
        return 0;
    set_offset_len(offset, cmd->len);
    set_mux(cmd->target);
    set_mode(cmd->flags, false);
    int rc = 0;
    uint8_t status;
    if (!write) {
        if (cmd->flags & I2C_F_AUTO_STOP)
            ctrl |= CTRL_AUTO_STOP;
        // The device address moves up one bit and the low bit marks a read: 0x50 gives 0xA1 here
        // and 0xA0 for a write.
        wr(REG_DEV, static_cast<uint8_t>(cmd->dev << 1 | 1));
        fill_buffer();
        status = run_transfer(ctrl);
        if (!(status & errors)) {
            // Copied only after a transfer without errors, so a bus error leaves the caller's data
            // alone. If the auto-stop check then fails, the data has been filled in although the
            // result is 0.
            from_buffer(offset, cmd->data, cmd->len);
            rc = static_cast<int>(cmd->len);
            if ((cmd->flags & I2C_F_AUTO_STOP) && !autostop_ok(cmd->data, cmd->len, ctrl, status))
                rc = 0;
        }
    } else {
        wr(REG_DEV, static_cast<uint8_t>(cmd->dev << 1));
        to_buffer(offset, cmd->data, cmd->len);
        status = run_transfer(ctrl);
        if (!(status & errors))
            rc = static_cast<int>(cmd->len);
    }
    if (cmd->flags & I2C_F_DEBUG)
        log_status(status);
    return rc;
}

// Splits the request into packets, each a complete transfer with CRC on. Returns the full byte
// count, or 0 as soon as one packet fails for good, even if earlier packets went through.
int crc_access(const i2c_cmd *cmd)
{
    bool write = cmd->flags & I2C_F_WRITE;
    uint32_t packet = crc_packet[(cmd->flags & I2C_F_CRC_MAX_MASK) >> I2C_F_CRC_MAX_SHIFT];
    fill_buffer();
    if (cmd->offset == -1) {
        sbmlog(7, nullptr, "WARNING CRC+ no addressable, shouldn't be here!!!!!!!\n");
        return 0;
    }
    // Rounds up: 20 bytes in packets of 8 give (20 + 7) / 8 = 3, sent as 8, 8 and 4. A length of
    // zero still makes one packet.
    uint32_t packets = (packet > 255 || cmd->len <= packet) ? 1 : (cmd->len + packet - 1) / packet;
    uint32_t done = 0;
    int retransmits = 0;
    // n and done advance only after a packet succeeds, so a failed one is sent again from the same
    // position.
    for (uint32_t n = 0; n < packets;) {
        if (!busy_wait())
            return 0;
        uint32_t chunk = std::min(packet, cmd->len - done);
        // This can pass 255: the offset registers get the full value, while the buffer position
        // wraps.
        uint32_t at = static_cast<uint32_t>(cmd->offset) + done;
        uint8_t ctrl = CTRL_START;
        set_offset_len(at, chunk);
        set_mux(cmd->target);
        set_mode(cmd->flags, true);
        uint8_t status;
        if (write) {
            wr(REG_DEV, static_cast<uint8_t>(cmd->dev << 1));
            to_buffer(at, cmd->data + done, chunk);
            status = run_transfer(ctrl);
        } else {
            if (cmd->flags & I2C_F_AUTO_STOP)
                ctrl |= CTRL_AUTO_STOP;
            wr(REG_DEV, static_cast<uint8_t>(cmd->dev << 1 | 1));
            status = run_transfer(ctrl);
            if (!(status & ST_ERRORS)) {
                from_buffer(at, cmd->data + done, chunk);
                // Called for its log lines; ST_ERRORS alone decides whether the packet counts.
                if (cmd->flags & I2C_F_AUTO_STOP)
                    autostop_ok(cmd->data + done, chunk, ctrl, status);
            }
        }
        if (cmd->flags & I2C_F_DEBUG)
            log_status(status);
        uint8_t errors = status & ST_ERRORS;
        if (errors == 0) {
            done += chunk;
            n++;
        } else if (errors == FPGA_INT_XFP_PEC_RD_FAIL || errors == FPGA_INT_XFP_PEC_WR_FAIL) {
            sbmlog(6, nullptr, "DID: %x, I2c crc error retransmit  %02x  %s, try# %d\n", cmd->dev,
                   status, write ? "Write" : "Read", retransmits);
            // The count covers the whole request, not one packet: three repeats are allowed in
            // total and the fourth CRC failure gives up.
            if (++retransmits > 3) {
                sbmlog(7, nullptr, "DID: %x, I2c crc error retransmit  Give up %d\n", cmd->dev, retransmits);
                return 0;
            }
        } else {
            // Any other error fails the packet, not only NACK with DID error.
            sbmlog(7, nullptr, "i2c Error (non crc - could be DID error %x) - upper level should retry\n",
                   status);
            return 0;
        }
    }
    if (retransmits)
        sbmlog(6, nullptr, "DID: %x, I2c crc ok\n", cmd->dev);
    return static_cast<int>(done);
}

// Compares the address as the request carries it, before the shift that adds the read bit.
bool crc_device(uint32_t dev)
{
    return (dev >= 0x20 && dev <= 0x2F) || dev == 0x58 || dev == 0x59;
}

int tavnm_access(i2c_cmd *cmd)
{
    // Requests may come from the bus bridge: refuse what the engine cannot do.
    if (!cmd || !cmd->data || cmd->len > MAX_LEN ||
        !(cmd->offset == -1 || (cmd->offset >= 0 && cmd->offset < 256))) {
        sbmlog(3, nullptr, "I2CRAW: request refused (len %u, offset %d)\n", cmd ? cmd->len : 0u,
               cmd ? static_cast<int>(cmd->offset) : 0);
        // A refused request gives -1, unlike the 0 of a transfer that was tried and failed.
        return -1;
    }
    // All four conditions must hold, the capability bit among them; otherwise the request runs
    // without CRC even if its flags ask for it.
    if ((cmd->flags & I2C_F_CRC) && crc_device(cmd->dev) && (rd(REG_CAPS) & CAP_CRC) && crcEnable)
        return crc_access(cmd);
    return plain_access(cmd);
}

// Bounded wait until (register & bits) == want.
bool spi_wait(uint32_t reg, uint8_t bits, uint8_t want)
{
    // Spins first so that a quick answer costs no sleep, then polls with 1 us pauses.
    for (int i = 0; i < SPI_SPINS; i++)
        if ((rd(reg) & bits) == want)
            return true;
    for (int i = 0; i < SPI_SLEEPS; i++) {
        if ((rd(reg) & bits) == want)
            return true;
        usleep(1);
    }
    // One more look, because the condition may have come true during the last sleep.
    return (rd(reg) & bits) == want;
}

void spi_release(void)
{
    // While a pause is outstanding the request bit stays set, so the grant is kept between
    // transfers.
    if (st.SPIautoPollerDisableCount == 0)
        wr(REG_SPI_ARB, rd(REG_SPI_ARB) & static_cast<uint8_t>(~SPI_REQUEST));
}

int tavnm_spi(spi_cmd *cmd)
{
    // Pause and resume only change the counter and touch no register. Pauses nest, and if both
    // flags are set, pause wins.
    if (cmd->flags & (SPI_F_PAUSE_POLL | SPI_F_RESUME_POLL)) {
        if (cmd->len != 0) {
            sbmlog(3, nullptr, "I2CRAW: SPI poller request with length %u refused\n", cmd->len);
            return -1;
        }
        if (cmd->flags & SPI_F_PAUSE_POLL) {
            st.SPIautoPollerDisableCount++;
        } else {
            if (st.SPIautoPollerDisableCount == 0) {
                sbmlog(3, nullptr, "I2CRAW: SPI poller resumed without a pause\n");
                return -1;
            }
            st.SPIautoPollerDisableCount--;
        }
        return 0;
    }
    // The address and length registers are 8 bits wide.
    if ((cmd->len && !cmd->data) || cmd->len > 255 || cmd->address > 255) {
        sbmlog(3, nullptr, "I2CRAW: SPI request refused (address %u, len %u)\n", cmd->address, cmd->len);
        return -1;
    }
    wr(REG_SPI_ARB, rd(REG_SPI_ARB) | SPI_REQUEST);
    // The SPI registers and buffer are left alone until the grant shows up; on timeout the request
    // is withdrawn.
    if (!spi_wait(REG_SPI_ARB, SPI_GRANT, SPI_GRANT)) {
        sbmlog(3, nullptr, "I2CRAW: SPI engine not granted\n");
        spi_release();
        return -1;
    }
    wr(REG_SPI_LEN, static_cast<uint8_t>(cmd->len));
    wr(REG_SPI_ADDR, static_cast<uint8_t>(cmd->address));
    bool ok;
    if (cmd->flags & SPI_F_WRITE) {
        // The highest position is 255 + 254 = 509, or 0x3FD in the window, just short of the I2C
        // buffer at 0x400.
        for (uint32_t i = 0; i < cmd->len; i++)
            wr(SPI_BUF + cmd->address + i, cmd->data[i]);
        wr(REG_SPI_CTRL, SPI_START_WRITE);
        ok = spi_wait(REG_SPI_CTRL, SPI_BUSY, 0);
    } else {
        wr(REG_SPI_CTRL, SPI_START_READ);
        ok = spi_wait(REG_SPI_CTRL, SPI_BUSY, 0);
        // The buffer is read only once the engine is idle; after a timeout the caller's data stays
        // unchanged.
        for (uint32_t i = 0; ok && i < cmd->len; i++)
            cmd->data[i] = rd(SPI_BUF + cmd->address + i);
    }
    // Released before the result is examined, so a failed transfer gives up the engine too.
    spi_release();
    if (!ok) {
        sbmlog(3, nullptr, "I2CRAW: SPI engine busy, transfer failed\n");
        return -1;
    }
    return static_cast<int>(cmd->len);
}

int tavnm_fpga(fpga_cmd *cmds, int count)
{
    return i2c_fpga_driver.fpga(cmds, count);
}

int tavnm_slot(void)
{
    // The low four bits hold the slot; without a window this gives 15.
    return rd(REG_SLOT) & 0x0F;
}

int tavnm_probe(void)
{
    // A window served by a simulation needs no privileges.
    if (!am_root() && !hwport_fpga())
        return -1;
    st.win = {};
    if (fpga_win_map(&st.win) != 0 || st.win.size != WINDOW_SIZE) {
        sbmlog(7, nullptr, "I2CRAW: map failed\n");
        return -1;
    }
    uint8_t major = rd(REG_VER_MAJ), minor = rd(REG_VER_MIN);
    // All ones in both version bytes is also what rd gives when there is no window.
    if (major == 0xFF && minor == 0xFF) {
        sbmlog(7, nullptr, "I2CRAW: did not find fpga nmt v3\n");
        return -1;
    }
    sbmlog(7, nullptr, "I2CRAW: found fpga nmt v3, %zdkB\n", static_cast<size_t>(st.win.size / 1024));
    sbmlog(7, nullptr, "I2CRAW: init @ %p, rev=%02x:%02x slotid=%d\n", static_cast<void *>(st.win.base),
           major, minor, tavnm_slot());
    // The mux, control and mode registers are cleared before waiting for the engine to become
    // idle.
    wr(REG_MUX, 0);
    wr(REG_CTRL, 0);
    wr(REG_MODE, 0);
    sbmlog(7, nullptr, "I2CRAW: init waiting for not busy..");
    fflush(stdout);
    for (int i = 0; i < PROBE_BUSY_CHECKS && (rd(REG_CTRL) & CTRL_BUSY); i++)
        usleep(1);
    if (rd(REG_CTRL) & CTRL_BUSY) {
        sbmlog(3, nullptr, "I2CRAW: i2c busy, bus hung?\n");
        return -1;
    }
    sbmlog(7, nullptr, "ok\n");
    // A repeated probe must not leak the earlier descriptor, and the -1 keeps the error returns
    // below from leaving a closed one behind.
    if (st.irq_fd >= 0)
        close_irq(st.irq_fd);
    st.irq_fd = -1;
    // In simulation only a kit that serves the interrupt line has one: there
    // is no device to open, and without its line the engine is not used.
    if (is_simulation() && !hwport_nmtirq())
        return -1;
    st.irq_fd = open_irq();
    if (st.irq_fd < 0)
        return -1;
    if (set_irq_mask(st.irq_fd, IRQ_ENABLE) != 0) {
        // Without the mask no completion interrupt can be relied on, so the device is closed again
        // and the probe fails.
        close_irq(st.irq_fd);
        st.irq_fd = -1;
        return -1;
    }
    // Forgets pauses from before this probe; otherwise spi_release would keep the request bit set.
    st.SPIautoPollerDisableCount = 0;
    wr(REG_SPI_ARB, rd(REG_SPI_ARB) & static_cast<uint8_t>(~SPI_REQUEST));
    // A failure here is only logged: the I2C and SPI engines work without that driver, so the
    // probe still succeeds.
    if (i2c_fpga_driver.probe() != 0)
        sbmlog(7, nullptr, "I2CRAW: FPGA driver initialization failed?!");
    return 0;
}

void tavnm_fini(void)
{
    sbmlog(7, nullptr, "%s\n", "i2c_tavnm_fini");
    if (st.irq_fd >= 0)
        close_irq(st.irq_fd);
    // Prevents a second call from closing the same descriptor number again.
    st.irq_fd = -1;
    i2c_fpga_driver.fini();
}

char *tavnm_version(char *buf, size_t size)
{
    snprintf(buf, size, "VX520TAVNM (firmware %02x.%02x)", rd(REG_VER_MAJ), rd(REG_VER_MIN));
    return buf;
}

}  // namespace

// The entries are matched by position, so their order must follow the members of i2c_driver.
const i2c_driver i2c_tavnm_driver = {
    "tavnm driver", tavnm_access, tavnm_spi,     tavnm_fpga, tavnm_slot,
    tavnm_probe,    tavnm_fini,   tavnm_version, nullptr,
};
