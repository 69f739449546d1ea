// The ICM of a module FPGA and the carrier-card proxy.  The polls run
// without pause: each read is one bus transaction, and the 900 ms bounds
// of the ICM waits count on the monotonic clock.
#include "rigsh/icm.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "rigsh/zbt.h"

#include <syslog.h>

#include <cstdio>

namespace {

constexpr uint8_t ICM_PEM_ON = 1, ICM_PEM_OFF = 0;
constexpr uint8_t ICM_RELEASE = 0;
constexpr int ICM_BLOCK_MAX = 7;  // selector, device, 2 offset, 2 length, control
constexpr uint32_t ICM_EEP_WINDOW_SIZE = 256;
constexpr uint8_t ICM_EEP_SELECTOR = 0x01;

// The card FPGA's proxy at hub device 0x60.
constexpr uint32_t PROXY_DEV = 0x60;
constexpr int32_t PROXY_REG_GO = 0x04;        // port + 7: the cage and GO
constexpr int32_t PROXY_REG_REQUEST = 0x5A;   // offset, count, device byte
constexpr int32_t PROXY_REG_STATUS = 0x5D;
constexpr int32_t PROXY_WINDOW = 0x80;        // to 0xFF
constexpr int32_t PROXY_WINDOW_END = 0x100;
constexpr int PROXY_GO_BASE = 7;
constexpr int PROXY_LOWER_PORTS = 18;         // above: the status's upper nibble
constexpr unsigned PROXY_UPPER_SHIFT = 4;
constexpr uint8_t PROXY_IDLE = 0x00;
constexpr uint8_t PROXY_DID_ERROR = 0x02;
constexpr uint8_t PROXY_PLAIN_ERROR = 0x04;
constexpr uint8_t PROXY_READ_READY = 0x08;
// The proxy wait is bounded by this number of status reads, not by the clock, so its length in
// time follows the speed of the bus.
constexpr int PROXY_STATUS_READS = 101;
constexpr uint32_t PROXY_A0_ALIAS = 0x52, PROXY_A2_ALIAS = 0x53, PROXY_ALIAS_DISTANCE = 2;
constexpr int CARD_PORTS = 36;

// A table entry may leave the name null; the empty string keeps a null pointer out of the %s of
// the log lines. The icm pointer itself must not be null.
const char *icm_name(const icm_dev *icm)
{
    return icm->name ? icm->name : "";
}

bool icm_verbose(const icm_dev *icm)
{
    return (icm->flags & ICM_F_VERBOSE) != 0;
}

}  // namespace

// Every line names the ICM, the step and the line it comes from.
#define ICM_LOG_STEP(level, icm, step, fmt, ...)                                                           \
    sbmlog((level), nullptr, "ICM(%s) [%s:%d]: " fmt, icm_name(icm), (step), __LINE__ __VA_OPT__(, ) \
               __VA_ARGS__)
// Logs under the name of the function it stands in. Helpers that work for another function use
// ICM_LOG_STEP and pass that function's name, so the line names the access that failed and not the
// helper.
#define ICM_LOG(level, icm, fmt, ...) ICM_LOG_STEP(level, icm, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Turns the byte count of i2c_write into 0 or -1, which lets callers treat nonzero as failure.
// Writing from the by-value parameter is enough for the one byte.
int icm_write_reg(uint32_t devid, int reg, uint8_t value)
{
    return i2c_write(devid, reg, &value, 1) == 1 ? 0 : -1;
}

// The device byte: the address as is, or with the transfer's direction.
uint8_t icm_device_byte(uint32_t flags, uint32_t dev, bool write)
{
    // Without the flag, device 0x50 goes out as 0x50. With it, the address moves up one bit and
    // bit 0 tells the direction: 0xA0 for a write, 0xA1 for a read.
    if (!(flags & ICM_F_RW_BIT))
        return static_cast<uint8_t>(dev);
    return static_cast<uint8_t>((dev << 1) | (write ? 0 : 1));
}

// Whether the status the access left is clean; the failure bits logged
// under the step that ran it.
bool icm_status_ok(const icm_dev *icm, const char *step, int status)
{
    // The tests are independent, so one status can log several lines. Verbosity decides whether
    // the last two bits are logged but has no part in the verdict, which comes from the
    // ICM_ST_FAILED mask alone.
    if (status & ICM_ST_IGNORE)
        ICM_LOG_STEP(LOG_ERR, icm, step, "IGNORE bit set!\n");
    if (status & ICM_ST_ERROR)
        ICM_LOG_STEP(LOG_ERR, icm, step, "ERROR bit set!\n");
    if (icm_verbose(icm) && (status & ICM_ST_ACCESS_FAIL))
        ICM_LOG_STEP(LOG_ERR, icm, step, "ACCESS_FAIL bit set!\n");
    if (icm_verbose(icm) && (status & ICM_ST_DEVID_FAIL))
        ICM_LOG_STEP(LOG_ERR, icm, step, "DEVID_FAIL bit set!\n");
    return (status & ICM_ST_FAILED) == 0;
}

// Builds the command block of cmd (step 1 of icm_access): its length, or
// -1 after the range line.
int icm_build_block(const icm_dev *icm, uint8_t selector, const i2c_cmd *cmd, uint8_t block[ICM_BLOCK_MAX])
{
    // The flags choose the layout, so the block is 4 to 7 bytes long: device, offset, length and
    // control at the least, with the selector and the second offset and length bytes as options.
    // The control byte must stay last, because icm_access takes both the go code and the control
    // register's address from that position.
    const uint32_t flags = icm->flags;
    const int32_t offset = cmd->offset;
    const uint32_t len = cmd->len;
    int n = 0;
    if (flags & ICM_F_SELECTOR)
        block[n++] = selector;
    block[n++] = icm_device_byte(flags, cmd->dev, (cmd->flags & I2C_F_WRITE) != 0);
    if (flags & ICM_F_OFFSET16) {
        // A negative offset is refused in both widths, since the block has no way to say "no
        // offset". The check must come before the casts below, which would silently cut the value
        // down.
        if (offset < 0 || offset > ICM_OFFSET16_MAX) {
            ICM_LOG_STEP(LOG_ERR, icm, "icm_access", "offset too large (16 bit offset, you sent in %d)!\n",
                         static_cast<int>(offset));
            return -1;
        }
        // Two-byte fields go high byte first: offset 0x1234 becomes 0x12, 0x34.
        block[n++] = static_cast<uint8_t>(offset >> 8);
        block[n++] = static_cast<uint8_t>(offset);
    } else {
        if (offset < 0 || offset > ICM_OFFSET8_MAX) {
            ICM_LOG_STEP(LOG_ERR, icm, "icm_access", "offset too large (8 bit offset, you sent in %d)!\n",
                         static_cast<int>(offset));
            return -1;
        }
        block[n++] = static_cast<uint8_t>(offset);
    }
    if (flags & ICM_F_LEN16) {
        if (len > ICM_LEN16_MAX) {
            ICM_LOG_STEP(LOG_ERR, icm, "icm_access", "len too large (16 bit size, you sent in %d)!\n",
                         static_cast<int>(len));
            return -1;
        }
        block[n++] = static_cast<uint8_t>(len >> 8);
        block[n++] = static_cast<uint8_t>(len);
    } else {
        if (len > ICM_LEN8_MAX) {
            ICM_LOG_STEP(LOG_ERR, icm, "icm_access", "len too large (8 bit size, you sent in %d)!\n",
                         static_cast<int>(len));
            return -1;
        }
        block[n++] = static_cast<uint8_t>(len);  // 256 goes as 0
    }
    block[n++] = (flags & ICM_F_GO_7E) ? ICM_GO_7E : ICM_GO_5E;
    return n;
}

}  // namespace

const icm_dev icm_eep = {.base = ICM_EEP_BASE, .page = 0, .data_dev = 0, .flags = 0, .name = "EEPROM"};

// Writes the PEM register of devid; icm supplies just the name and verbosity for the log. Both
// access functions pair this with disable_pem, which they also call when this step has failed.
int enable_pem(const icm_dev *icm, uint32_t devid)
{
    if (icm_write_reg(devid, ICM_REG_PEM, ICM_PEM_ON)) {
        ICM_LOG(LOG_ERR, icm, "error enabling PEM!\n");
        return -1;
    }
    if (icm_verbose(icm))
        ICM_LOG(LOG_INFO, icm, "enabled PEM!\n");
    return 0;
}

int disable_pem(const icm_dev *icm, uint32_t devid)
{
    if (icm_write_reg(devid, ICM_REG_PEM, ICM_PEM_OFF)) {
        ICM_LOG(LOG_ERR, icm, "error disabling PEM\n");
        return -1;
    }
    if (icm_verbose(icm))
        ICM_LOG(LOG_INFO, icm, "disabled PEM\n");
    return 0;
}

// The page stays selected after the call, so whatever is read or written next in paged registers
// depends on the last successful call. icm_access_eep relies on this when it moves between its
// control and data pages.
int page_select(const icm_dev *icm, uint32_t devid, uint8_t page)
{
    if (icm_write_reg(devid, ICM_REG_PAGE, page)) {
        ICM_LOG(LOG_ERR, icm, "error selecting page!\n");
        return -1;
    }
    if (icm_verbose(icm))
        ICM_LOG(LOG_INFO, icm, "selected page 0x%x", page);
    return 0;
}

// Clears the whole control register, which drops the bus request along with any go code. The
// register is a parameter because its address depends on the block length in icm_access and is
// fixed for the EEPROM.
int release_bus(const icm_dev *icm, uint32_t devid, int reg)
{
    if (icm_write_reg(devid, reg, ICM_RELEASE)) {
        ICM_LOG(LOG_ERR, icm, "release bus failed\n");
        return -1;
    }
    if (icm_verbose(icm))
        ICM_LOG(LOG_INFO, icm, "released bus\n");
    return 0;
}

// The command block must already be written: its last byte lands in the control register and
// places the request that this loop waits on.
int wait_bus(const icm_dev *icm, uint32_t devid, int reg)
{
    const int64_t start = clock_monotonic_ms();
    for (;;) {
        uint8_t control = 0;
        if (i2c_read(devid, reg, &control, 1) != 1) {
            ICM_LOG(LOG_ERR, icm, "unable to read control register!\n");
            return -1;
        }
        // Tested before the grant, so a register that has lost the request ends the wait at once
        // instead of running into the timeout.
        if (!(control & ICM_CTL_REQUESTED)) {
            ICM_LOG(LOG_ERR, icm, "bus request vanished?\n");
            return -1;
        }
        if (control & ICM_CTL_GRANTED) {
            if (icm_verbose(icm))
                ICM_LOG(LOG_INFO, icm, "bus granted!\n");
            return 0;
        }
        // The clock is looked at after the read, so there is at least one read, and a grant seen
        // in a late read still counts. The wait can therefore overrun the bound by about one
        // transaction.
        if (clock_monotonic_ms() - start > ICM_WAIT_MS) {
            ICM_LOG(LOG_ERR, icm, "timeout after %d mS waiting for bus grant!\n", ICM_WAIT_MS);
            return -1;
        }
    }
}

// Starts the access and polls until the running bit drops. The result is the final control byte, 0
// to 255, or -1 when the bus failed or time ran out. A result of 0 or more means finished, not
// successful: the caller must still pass it to icm_status_ok.
int do_access(const icm_dev *icm, uint32_t devid, int reg, uint8_t code)
{
    if (icm_write_reg(devid, reg, code)) {
        ICM_LOG(LOG_ERR, icm, "unable to GO!\n");
        return -1;
    }
    const int64_t start = clock_monotonic_ms();
    for (;;) {
        uint8_t control = 0;
        if (i2c_read(devid, reg, &control, 1) != 1) {
            ICM_LOG(LOG_ERR, icm, "unable to read control register!\n");
            return -1;
        }
        if (!(control & ICM_CTL_RUNNING)) {
            if (icm_verbose(icm))
                ICM_LOG(LOG_INFO, icm, "proxied access finished, status 0x%x!\n", control);
            return control;
        }
        if (clock_monotonic_ms() - start > ICM_WAIT_MS) {
            ICM_LOG(LOG_ERR, icm, "timeout after %d mS waiting for access to finish!\n", ICM_WAIT_MS);
            return -1;
        }
    }
}

// Runs one transfer through the module: command block, PEM, page, bus grant, then data and go in
// the order the direction needs. Returns cmd->len, or -1. A block that fails its range checks
// returns before anything is written to the bus.
int icm_access(const icm_dev *icm, uint32_t devid, uint8_t selector, i2c_cmd *cmd)
{
    uint8_t block[ICM_BLOCK_MAX];
    const int n = icm_build_block(icm, selector, cmd, block);
    if (n < 0)
        return -1;
    const uint8_t go = block[n - 1];
    // The control register is where the block's last byte lands, wrapped to 8 bits as register
    // addresses are. A base of 0x80 with a 7-byte block gives 0x86; a base of 0xFC gives 0x102,
    // cut to 0x02.
    const int control = (icm->base + n - 1) & 0xFF;
    if (icm_verbose(icm))
        ICM_LOG(LOG_INFO, icm, "setting control register at %d to 0x%x\n", control, go);

    const bool write = (cmd->flags & I2C_F_WRITE) != 0;
    const uint32_t len = cmd->len;
    int result = -1;
    if (i2c_write(devid, icm->base, block, static_cast<uint32_t>(n)) != n) {
        // Each step runs only if the one before it succeeded; a failure anywhere leaves result at
        // -1 and falls through to the clean-up below.
        ICM_LOG(LOG_ERR, icm, "unable to write command block!\n");
    } else if (enable_pem(icm, devid) == 0 && page_select(icm, devid, icm->page) == 0 &&
               wait_bus(icm, devid, control) == 0) {
        // Data to be written has to be in the module's buffer before the go, since the access
        // takes it from there. For a read this test is skipped and the buffer is fetched after the
        // access.
        if (write && i2c_write(icm->data_dev, cmd->offset, cmd->data, len) != static_cast<int>(len)) {
            ICM_LOG(LOG_ERR, icm, "unable to write data!\n");
        } else {
            // The block carried the go code without asking for a start; the same code with the
            // running bit added is what sets the access off, now that the bus is granted.
            const int status = do_access(icm, devid, control, static_cast<uint8_t>(go | ICM_CTL_RUNNING));
            if (status >= 0 && icm_status_ok(icm, __func__, status)) {
                // A write is complete at this point and does not reach the read. A short read
                // counts as a failure, though cmd->data may already have been changed.
                if (write || i2c_read(icm->data_dev, cmd->offset, cmd->data, len) == static_cast<int>(len))
                    result = static_cast<int>(len);
                else
                    ICM_LOG(LOG_ERR, icm, "unable to read data!\n");
            }
        }
    }
    // Once the block passed its checks the module always gets PEM and the
    // bus back, whatever failed on the way.
    disable_pem(icm, devid);
    // A failed release turns even a finished transfer into -1, while a failed disable_pem is
    // logged and does not change the result.
    if (release_bus(icm, devid, control))
        return -1;
    return result;
}

// Does the same job as icm_access for the EEPROM, whose block and data share one device,
// ICM_EEP_WINDOW, on two pages. The page is switched through devid, and the control page has to be
// back in place before the go, the status polls and the release, which all use ICM_EEP_CONTROL.
int icm_access_eep(uint32_t devid, i2c_cmd *cmd)
{
    const icm_dev *icm = &icm_eep;
    const bool write = (cmd->flags & I2C_F_WRITE) != 0;
    const int32_t offset = cmd->offset;
    const uint32_t len = cmd->len;
    // The data page is one 256-byte window at the block's offset: what
    // does not fit would land elsewhere in the EEPROM.
    if (offset < 0 || offset >= static_cast<int32_t>(ICM_EEP_WINDOW_SIZE)) {
        ICM_LOG(LOG_ERR, icm, "offset too large (8 bit offset, you sent in %d)!\n", static_cast<int>(offset));
        return -1;
    }
    // The offset is known to be 0 to 255 here, so the subtraction cannot wrap, whereas adding
    // offset and len could. Offset 0xF0 leaves room for 16 bytes.
    if (len > ICM_EEP_WINDOW_SIZE - static_cast<uint32_t>(offset)) {
        ICM_LOG(LOG_ERR, icm, "len too large (8 bit size, you sent in %d)!\n", static_cast<int>(len));
        return -1;
    }
    // Selector, device byte, offset and count high first (so that 256
    // bytes are 0x01 0x00), and the request.
    uint8_t block[ICM_BLOCK_MAX] = {ICM_EEP_SELECTOR,
                                    icm_device_byte(ICM_F_RW_BIT, cmd->dev, write),
                                    static_cast<uint8_t>(offset >> 8),
                                    static_cast<uint8_t>(offset),
                                    static_cast<uint8_t>(len >> 8),
                                    static_cast<uint8_t>(len),
                                    ICM_GO_5E};

    int result = -1;
    if (enable_pem(icm, devid) == 0 && page_select(icm, devid, ICM_EEP_PAGE_CTL) == 0) {
        if (i2c_write(ICM_EEP_WINDOW, ICM_EEP_BASE, block, ICM_BLOCK_MAX) != ICM_BLOCK_MAX) {
            ICM_LOG(LOG_ERR, icm, "unable to write command block!\n");
        } else if (wait_bus(icm, ICM_EEP_WINDOW, ICM_EEP_CONTROL) == 0) {
            bool ready = true;
            if (write) {
                ready = page_select(icm, devid, ICM_EEP_PAGE_DATA) == 0;
                if (ready && i2c_write(ICM_EEP_WINDOW, offset, cmd->data, len) != static_cast<int>(len)) {
                    ICM_LOG(LOG_ERR, icm, "unable to write data!\n");
                    ready = false;
                }
                // Runs after a failed data write too, because release_bus at the end needs the
                // control page whether or not the access goes ahead.
                if (page_select(icm, devid, ICM_EEP_PAGE_CTL))
                    ready = false;
            }
            // A failed preparation is given the same -1 as a failed access, so the go is skipped
            // and one test below covers both.
            const int status = ready ? do_access(icm, ICM_EEP_WINDOW, ICM_EEP_CONTROL, ICM_EEP_GO) : -1;
            if (status >= 0 && icm_status_ok(icm, __func__, status)) {
                if (write) {
                    result = static_cast<int>(len);
                } else if (page_select(icm, devid, ICM_EEP_PAGE_DATA) == 0) {
                    if (i2c_read(ICM_EEP_WINDOW, offset, cmd->data, len) == static_cast<int>(len))
                        result = static_cast<int>(len);
                    else
                        ICM_LOG(LOG_ERR, icm, "unable to read data!\n");
                    // If the control page does not come back the call reports -1, even though the
                    // data has already been copied to cmd->data.
                    if (page_select(icm, devid, ICM_EEP_PAGE_CTL))
                        result = -1;
                }
            }
        }
    }
    // A bus that was not given back leaves PEM on: the module still
    // holds it.
    if (release_bus(icm, ICM_EEP_WINDOW, ICM_EEP_CONTROL))
        return -1;
    disable_pem(icm, devid);
    return result;
}

// ---- the carrier card -------------------------------------------------------------

namespace {

// The port's number, or -1 when the record is not a card's port.
int card_port_number(void *port)
{
    // The pointer must be null or point to a hw_record; the type cannot be checked here. Ports
    // count from 1 to 36.
    const auto *p = static_cast<const hw_record *>(port);
    if (!p || p->number < 1 || p->number > CARD_PORTS)
        return -1;
    return p->number;
}

// Reads the proxy status until it equals want: 0, or -1 after the line
// that says why.
int proxy_wait(int port, uint8_t want)
{
    for (int i = 0; i < PROXY_STATUS_READS; i++) {
        uint8_t status = 0;
        // A failed read counts as one that did not show want.
        if (i2c_read(PROXY_DEV, PROXY_REG_STATUS, &status, 1) != 1)
            continue;
        // Ports 19 and up find their bits in the upper nibble: 0x80 becomes 0x08, which is
        // PROXY_READ_READY.
        if (port > PROXY_LOWER_PORTS)
            status = static_cast<uint8_t>(status >> PROXY_UPPER_SHIFT);
        // The match is on the whole value and comes before the error tests. A status of 0x0A has
        // the ready bit set but is not equal to 0x08, so it goes on to the DID error.
        if (status == want)
            return 0;
        if (status & PROXY_DID_ERROR) {
            printf("Proxy DID error\n");
            return -1;
        }
        if (status & PROXY_PLAIN_ERROR) {
            printf("Proxy plain I2C error\n");
            return -1;
        }
    }
    printf("Proxy timeout\n");
    return -1;
}

// Moves the command's bytes between it and the window at `window`.
bool proxy_window_xfer(const i2c_cmd *cmd, int32_t window, bool write)
{
    // Works on a copy, so the caller's device, offset, flags and target stay as they were. The
    // data pointer is shared, which is how a read reaches the caller's buffer. The write bit
    // follows the parameter and the other flags carry over.
    i2c_cmd w = {.flags = write ? (cmd->flags | I2C_F_WRITE) : (cmd->flags & ~I2C_F_WRITE),
                 .dev = PROXY_DEV,
                 .offset = window,
                 .len = cmd->len,
                 .target = TARGET_BACKPLANE,
                 .data = cmd->data};
    if (i2c_access(&w) == static_cast<int>(cmd->len))
        return true;
    printf("fail proxy i2c access\n");
    return false;
}

}  // namespace

// Selects the port's cage and then runs the command unchanged on its own target. A port failure
// returns 0 rather than -1, so callers should compare the result with the length they asked for.
int i2c_direct_access(i2c_cmd *cmd, void *port)
{
    const auto *p = static_cast<const hw_record *>(port);
    const int number = p ? p->number : 0;
    // The record is checked first, so no selection is attempted for a bad port. The message shows
    // the number found in the record, or 0 for a null pointer.
    if (card_port_number(port) < 0 || zbt_select_sfp(number, 0)) {
        printf("select_zbt_sfp(%d) failed!\n", number);
        return 0;
    }
    return i2c_access(cmd);
}

int i2c_proxy_access(i2c_cmd *cmd, void *port)
{
    const int number = card_port_number(port);
    const bool write = (cmd->flags & I2C_F_WRITE) != 0;
    // Request offsets below the window's start are shifted into it; what
    // would not fit the window is refused before the bus is touched.
    const int32_t offset = cmd->offset;
    // Offset 0x10 uses the window at 0x90, and offset 0x90 uses the same place unshifted. The room
    // left limits the length: 112 bytes from 0x10, 16 from 0xF0. The request further down still
    // carries the original offset.
    const int32_t window = offset < PROXY_WINDOW ? offset + PROXY_WINDOW : offset;
    if (number < 0 || offset < 0 || cmd->len == 0 || window >= PROXY_WINDOW_END ||
        cmd->len > static_cast<uint32_t>(PROXY_WINDOW_END - window)) {
        printf("fail proxy i2c access\n");
        return 0;
    }
    // The window and request registers are shared by the ports, so nothing is put into them until
    // the proxy shows idle for this one.
    if (proxy_wait(number, PROXY_IDLE)) {
        printf("fail proxy start\n");
        return 0;
    }
    if (write && !proxy_window_xfer(cmd, window, true)) {
        printf("fail proxy write\n");
        return 0;
    }
    // Devices 0x52 and 0x53 are sent as 0x50 and 0x51; other addresses pass unchanged. A read of
    // 0x53 thus has the device byte 0xA3.
    uint32_t dev = cmd->dev;
    if (dev == PROXY_A0_ALIAS || dev == PROXY_A2_ALIAS)
        dev -= PROXY_ALIAS_DISTANCE;
    uint8_t request[3] = {static_cast<uint8_t>(offset), static_cast<uint8_t>(cmd->len),
                          static_cast<uint8_t>((dev << 1) | (write ? 0 : 1))};
    if (i2c_write(PROXY_DEV, PROXY_REG_REQUEST, request, sizeof request) != static_cast<int>(sizeof request)) {
        printf("fail proxy reg write\n");
        return 0;
    }
    // This write starts the transfer, so the request, and for a write the window data, must be in
    // place before it. Port 1 is sent as 8 and port 36 as 43.
    uint8_t go = static_cast<uint8_t>(number + PROXY_GO_BASE);
    if (i2c_write(PROXY_DEV, PROXY_REG_GO, &go, 1) != 1) {
        printf("fail GO reg write\n");
        return 0;
    }
    // For a write the count says that the request was handed to the proxy; the status is not read
    // again in this call.
    if (write)
        return static_cast<int>(cmd->len);
    // The window holds the device's bytes only once the proxy reports the read as ready, so it
    // must not be fetched earlier.
    if (proxy_wait(number, PROXY_READ_READY)) {
        printf("fail proxy read\n");
        return 0;
    }
    if (!proxy_window_xfer(cmd, window, false))
        return 0;
    return static_cast<int>(cmd->len);
}
