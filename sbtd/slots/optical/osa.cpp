// The channel monitor's processor (OCPM) reached through its module: PEM
// and DPRAM transfers, the busy wait, the command mailbox with its
// status/control handshake, the processor reset, and the plug-in and poll
// that run the mailbox to build and refresh the rows (osa_rows.cpp).
//
// Every DPRAM transfer reverses the bytes of each 4-byte group (the
// processor stores its words little-endian), so the status and control
// words are big-endian numbers once read, and a command's payload is
// pre-reversed to reach the DPRAM in the caller's order.
#include "sbtd/slots/optical/osa.h"

#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/core/element.h"

#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Module registers at the record's address.
constexpr int32_t OSA_REG_XFER = 203;      // 5 bytes: word x 2, word >> 7, words, direction, go
constexpr int32_t OSA_REG_STATUS = 207;    // processor status; a written 1 clears a bit
constexpr uint8_t OSA_ST_BUSY = 0x01;
constexpr uint8_t OSA_ST_IGNORED = 0x04;   // GO command ignored
constexpr uint8_t OSA_ST_WATCHDOG = 0x18;
constexpr uint8_t OSA_ST_INIT_CLEAR = 0x14;
constexpr int32_t OSA_REG_PEM_BLOCK = 208;
constexpr int32_t OSA_REG_INIT_A = 221, OSA_REG_INIT_B = 222;
constexpr uint8_t OSA_INIT_A = 0, OSA_INIT_B = 15;
constexpr int32_t OSA_REG_RESET = 252;
constexpr uint8_t OSA_RESET = 0xFF;
constexpr uint8_t OSA_RESET_RUNNING = 0x40;

// The transfer command.
constexpr uint32_t OSA_XFER_LEN = 5;
constexpr uint8_t OSA_XFER_TO_DPRAM = 0xC0;    // | bit 8 of the word count
constexpr uint8_t OSA_XFER_FROM_DPRAM = 0xE0;  // | bits 8-9
constexpr uint8_t OSA_XFER_GO = 1;

// The PEM window.
constexpr uint32_t OSA_PEM_DEV = 0x58;
constexpr uint32_t OSA_PEM_BLOCK = 256;

// DPRAM words.
constexpr uint32_t OSA_WORD_REPLY = 0, OSA_WORD_STATUS = 2, OSA_WORD_CONTROL = 3, OSA_WORD_COMMAND = 4;
constexpr uint32_t OSA_DS_READY = 0x01, OSA_DS_TAKEN = 0x02;   // status
constexpr uint32_t OSA_DC_POSTED = 0x01, OSA_DC_DONE = 0x02;   // control: posted, reply taken
constexpr uint32_t OSA_GROUP = 4;

// Commands: {length low, length high, 3, command} + payload.
constexpr uint32_t OSA_CMD_HEADER = 4;
constexpr uint8_t OSA_CMD_CLASS = 3;
constexpr uint32_t OSA_MAX_PAYLOAD = 8;

// System information, host order.
constexpr uint32_t OSA_INFO_FLAGS = 16;
constexpr uint8_t OSA_FLAG_REPORT = 0x04;
constexpr uint32_t OSA_INFO_FLAGS_LEN = 4;
constexpr uint32_t OSA_INFO_SCAN = 20;
constexpr uint32_t OSA_INFO_SCAN_LEN = 8;
constexpr uint8_t OSA_KIND_MASK = 0x07;
constexpr uint8_t OSA_KIND_WAVELENGTHS = 4, OSA_KIND_POWERS = 2;

// Waits on the processor (monotonic ms); busy polls 200 us apart.
constexpr int64_t OSA_WAIT_MS = 3000;
constexpr unsigned OSA_POLL_US = 200;

const char *osa_name(const osa_record *m)
{
    return m->name ? m->name : "osa";
}

// One transfer on the backplane; a short one fails.
int osa_i2c(bool write, uint32_t dev, int32_t offset, uint8_t *data, uint32_t len)
{
    i2c_cmd c = {.flags = write ? I2C_F_WRITE : 0u,
                 .dev = dev,
                 .offset = offset,
                 .len = len,
                 .target = TARGET_BACKPLANE,
                 .data = data};
    return generic_i2c(nullptr, &c) == static_cast<int>(len) ? 0 : -1;
}

int osa_reg_read(const osa_record *m, int32_t reg, uint8_t *value)
{
    return osa_i2c(false, m->address, reg, value, 1);
}

int osa_reg_write(const osa_record *m, int32_t reg, uint8_t value)
{
    return osa_i2c(true, m->address, reg, &value, 1);
}

void osa_reverse_groups(uint8_t *buf, uint32_t len)
{
    for (uint32_t i = 0; i + OSA_GROUP <= len; i += OSA_GROUP) {
        std::swap(buf[i], buf[i + 3]);
        std::swap(buf[i + 1], buf[i + 2]);
    }
}

bool osa_past(int64_t deadline)
{
    return clock_monotonic_ms() > deadline;
}

// Moves len bytes between the PEM's start and the DPRAM at word.
int osa_transfer(osa_record *m, uint32_t word, uint32_t len, bool to_dpram)
{
    uint32_t words = len / OSA_GROUP;
    uint8_t cmd[OSA_XFER_LEN] = {
        static_cast<uint8_t>(word * 2),
        static_cast<uint8_t>(word >> 7),
        static_cast<uint8_t>(words),
        static_cast<uint8_t>(to_dpram ? OSA_XFER_TO_DPRAM | ((words >> 8) & 0x01)
                                      : OSA_XFER_FROM_DPRAM | ((words >> 8) & 0x03)),
        OSA_XFER_GO,
    };
    return osa_i2c(true, m->address, OSA_REG_XFER, cmd, sizeof cmd);
}

int osa_pem(osa_record *m, uint8_t *buf, int len, bool write)
{
    if (len > static_cast<int>(OSA_PEM_SIZE)) {
        sbmlog(LOG_ERR, nullptr,
               write ? "%s: PEM is only %d bytes, request write of %d bytes!\n"
                     : "%s: PEM is only %d bytes, request read of %d bytes!\n",
               osa_name(m), static_cast<int>(OSA_PEM_SIZE), len);
        btrace(mlog_btrace_cb, nullptr);
        return -1;
    }
    for (int done = 0, block = 0; done < len; block++) {
        if (osa_reg_write(m, OSA_REG_PEM_BLOCK, static_cast<uint8_t>(block)) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: Error selecting PEM block\n", osa_name(m));
            return -1;
        }
        auto n = static_cast<uint32_t>(std::min(len - done, static_cast<int>(OSA_PEM_BLOCK)));
        if (osa_i2c(write, OSA_PEM_DEV, 0, buf + done, n) != 0) {
            sbmlog(LOG_ERR, nullptr, write ? "%s: Error writing PEM\n" : "%s: Error reading PEM\n", osa_name(m));
            return -1;
        }
        done += static_cast<int>(n);
    }
    return 0;
}

int osa_read_word(osa_record *m, uint32_t word, uint32_t *value)
{
    uint8_t b[OSA_GROUP];
    if (osa_read_dpram(m, b, word, sizeof b) != 0)
        return -1;
    *value = get_be32(b);
    return 0;
}

int osa_write_word(osa_record *m, uint32_t word, uint32_t value)
{
    uint8_t b[OSA_GROUP];
    put_be32(b, value);
    return osa_write_dpram(m, b, word, sizeof b);
}

// The status/control exchange after a command (post) or for a reply still
// flagged from before (no post): 0, or -1 on a transfer failure or when a
// wanted reply was never read.
int osa_handshake(osa_record *m, bool post, uint8_t *reply, uint32_t reply_len)
{
    int64_t deadline = clock_monotonic_ms() + OSA_WAIT_MS;
    uint32_t control = 0;
    if (post) {
        control = OSA_DC_POSTED;
        if (osa_write_word(m, OSA_WORD_CONTROL, control) != 0)
            return -1;
    }
    bool unread = reply != nullptr;
    for (;;) {
        uint32_t status = 0;
        if (osa_read_word(m, OSA_WORD_STATUS, &status) != 0)
            return -1;
        uint32_t was = control;
        if ((status & OSA_DS_READY) && !(control & OSA_DC_DONE)) {
            if (unread) {
                if (osa_read_dpram(m, reply, OSA_WORD_REPLY, reply_len) != 0)
                    return -1;
                unread = false;
            }
            control |= OSA_DC_DONE;
        } else if (!(status & OSA_DS_READY) && (control & OSA_DC_DONE)) {
            control &= ~OSA_DC_DONE;
        }
        if ((status & OSA_DS_TAKEN) && (control & OSA_DC_POSTED))
            control &= ~OSA_DC_POSTED;
        if (control != was && osa_write_word(m, OSA_WORD_CONTROL, control) != 0)
            return -1;
        if ((control == 0 && status == 0 && !unread) || osa_past(deadline))
            break;
        clock_sleep_us(OSA_POLL_US);
    }
    // A reply that never came must not pass for a fresh one.
    return unread ? -1 : 0;
}

int osa_send_info_part(osa_record *m, uint8_t cmd, uint32_t at, uint32_t len, uint8_t set_mask, uint8_t set_value)
{
    uint8_t info[OSA_SYSINFO_SIZE];
    if (osa_read_system_info(m, info) != 0)
        return -1;
    info[at] = static_cast<uint8_t>((info[at] & ~set_mask) | set_value);
    return osa_command(m, cmd, info + at, len, nullptr, 0);
}

void osa_release(osa_record *m)
{
    free(m->channels);
    free(m->prev_status);
    free(m->alarms);
    free(m->spectrum);
    free(m->work);
    m->channels = nullptr;
    m->prev_status = m->alarms = m->work = nullptr;
    m->spectrum = nullptr;
    m->nchannels = m->nspectrum = 0;
}

}  // namespace

int osa_read_pem(osa_record *m, uint8_t *buf, int len)
{
    return osa_pem(m, buf, len, false);
}

int osa_write_pem(osa_record *m, const uint8_t *buf, int len)
{
    // A write only reads the buffer.
    return osa_pem(m, const_cast<uint8_t *>(buf), len, true);
}

int osa_check_busy(osa_record *m)
{
    int64_t deadline = clock_monotonic_ms() + OSA_WAIT_MS;
    for (;;) {
        uint8_t st = 0;
        if (osa_reg_read(m, OSA_REG_STATUS, &st) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: not responding?", osa_name(m));
            return -1;
        }
        uint8_t clear = 0;
        if (st & OSA_ST_IGNORED) {
            sbmlog(LOG_ERR, nullptr, "%s: GO command ignored!", osa_name(m));
            clear |= OSA_ST_IGNORED;
        }
        if (st & OSA_ST_WATCHDOG) {
            sbmlog(LOG_ERR, nullptr, "%s: Watchdog timeout.", osa_name(m));
            clear |= OSA_ST_WATCHDOG;
        }
        if (clear) {
            osa_reg_write(m, OSA_REG_STATUS, clear);
            return -1;
        }
        if (!(st & OSA_ST_BUSY))
            return 0;
        if (osa_past(deadline)) {
            sbmlog(LOG_ERR, nullptr, "%s: OCPM timeout! (byte = %02x)", osa_name(m), st);
            return 1;
        }
        clock_sleep_us(OSA_POLL_US);
    }
}

int osa_write_dpram(osa_record *m, uint8_t *buf, uint32_t word, uint32_t len)
{
    if (osa_check_busy(m) != 0)
        return -1;
    osa_reverse_groups(buf, len);
    if (osa_write_pem(m, buf, static_cast<int>(len)) != 0)
        return -1;
    if (osa_transfer(m, word, len, true) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: Unable to write DPRAM!\n", osa_name(m));
        return -1;
    }
    return osa_check_busy(m) != 0 ? -1 : 0;
}

int osa_read_dpram(osa_record *m, uint8_t *buf, uint32_t word, uint32_t len)
{
    if (osa_check_busy(m) != 0)
        return -1;
    if (osa_transfer(m, word, len, false) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: to write command!", osa_name(m));
        return -1;
    }
    if (osa_check_busy(m) != 0 || osa_read_pem(m, buf, static_cast<int>(len)) != 0)
        return -1;
    osa_reverse_groups(buf, len);
    return 0;
}

int osa_command(osa_record *m, uint8_t cmd, const uint8_t *payload, uint32_t n, uint8_t *reply, uint32_t reply_len)
{
    if (n > OSA_MAX_PAYLOAD || reply_len > OSA_WORK_SIZE) {
        sbmlog(LOG_ERR, nullptr, "%s: command 0x%02x: %u payload bytes, %u reply bytes refused\n", osa_name(m), cmd,
               n, reply_len);
        return -1;
    }
    uint8_t buf[OSA_CMD_HEADER + OSA_MAX_PAYLOAD] = {};
    uint32_t total = OSA_CMD_HEADER + n;
    buf[0] = static_cast<uint8_t>(total);
    buf[1] = static_cast<uint8_t>(total >> 8);
    buf[2] = OSA_CMD_CLASS;
    buf[3] = cmd;
    if (n)
        memcpy(buf + OSA_CMD_HEADER, payload, n);
    // Whole groups: a short payload's last one padded with zeros.
    uint32_t len = (total + OSA_GROUP - 1) / OSA_GROUP * OSA_GROUP;
    osa_reverse_groups(buf + OSA_CMD_HEADER, len - OSA_CMD_HEADER);
    if (osa_write_dpram(m, buf, OSA_WORD_COMMAND, len) != 0)
        return -1;
    uint32_t status = 0;
    if (osa_read_word(m, OSA_WORD_STATUS, &status) != 0)
        return -1;
    if ((status & OSA_DS_READY) && osa_handshake(m, false, nullptr, 0) != 0)
        return -1;
    return osa_handshake(m, true, reply, reply_len);
}

int osa_init(osa_record *m)
{
    if (osa_reg_write(m, OSA_REG_INIT_A, OSA_INIT_A) != 0 || osa_reg_write(m, OSA_REG_INIT_B, OSA_INIT_B) != 0 ||
        osa_reg_write(m, OSA_REG_RESET, OSA_RESET) != 0)
        return -1;
    // No sleep between the reads: the restart takes a few transfers.
    int64_t deadline = clock_monotonic_ms() + OSA_WAIT_MS;
    for (uint8_t v = OSA_RESET_RUNNING; v & OSA_RESET_RUNNING;) {
        if (osa_reg_read(m, OSA_REG_RESET, &v) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: init failed (status read)\n", osa_name(m));
            return -1;
        }
        if ((v & OSA_RESET_RUNNING) && osa_past(deadline)) {
            sbmlog(LOG_ERR, nullptr, "%s: init timeout (status read)\n", osa_name(m));
            break;
        }
    }
    deadline = clock_monotonic_ms() + OSA_WAIT_MS;
    for (uint8_t v = OSA_ST_BUSY; v & OSA_ST_BUSY;) {
        if (osa_reg_read(m, OSA_REG_STATUS, &v) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: init failed (ctrl read)\n", osa_name(m));
            return -1;
        }
        if ((v & OSA_ST_BUSY) && osa_past(deadline)) {
            sbmlog(LOG_ERR, nullptr, "%s: init timeout (ctrl read)\n", osa_name(m));
            break;
        }
    }
    if (osa_reg_write(m, OSA_REG_STATUS, OSA_ST_INIT_CLEAR) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: init failed (clear wd)\n", osa_name(m));
        return -1;
    }
    return 0;
}

int osa_read_system_info(osa_record *m, uint8_t *block)
{
    return osa_read_dpram(m, block, OSA_SYSINFO_WORD, OSA_SYSINFO_SIZE);
}

double osa_calc_temp(uint16_t reading)
{
    return reading;
}

int osa_plugin(osa_record *m)
{
    sbmlog(LOG_INFO, nullptr, "%s: rebooting OCPM...\n", osa_name(m));
    if (osa_init(m) != 0)
        return -1;
    sbmlog(LOG_INFO, nullptr, "%s: done.\n", osa_name(m));

    uint8_t info[OSA_SYSINFO_SIZE];
    m->work = static_cast<uint8_t *>(calloc(1, OSA_WORK_SIZE));
    if (!m->work || osa_read_system_info(m, info) != 0 || osa_rows_from_info(m, info) != 0) {
        osa_release(m);
        return -1;
    }
    // Ask for the channel report, and for a scan of wavelengths so that the
    // spectrum rows learn theirs.
    osa_send_info_part(m, OSA_CMD_FLAGS, OSA_INFO_FLAGS, OSA_INFO_FLAGS_LEN, OSA_FLAG_REPORT, OSA_FLAG_REPORT);
    osa_send_info_part(m, OSA_CMD_SCAN, OSA_INFO_SCAN, OSA_INFO_SCAN_LEN, OSA_KIND_MASK, OSA_KIND_WAVELENGTHS);
    if (osa_spectrum_from_info(m, info) != 0) {
        osa_release(m);
        return -1;
    }
    if (osa_command(m, OSA_CMD_RESULTS, nullptr, 0, m->work, OSA_WORK_SIZE) == 0)
        osa_spectrum_wavelengths(m, m->work);
    // From now on the scans report powers.
    osa_send_info_part(m, OSA_CMD_SCAN, OSA_INFO_SCAN, OSA_INFO_SCAN_LEN, OSA_KIND_MASK, OSA_KIND_POWERS);
    osa_poll(m, 0);
    return 0;
}

int osa_poll(osa_record *m, uint32_t timestamp)
{
    if (!m->work || osa_command(m, OSA_CMD_RESULTS, nullptr, 0, m->work, OSA_WORK_SIZE) != 0)
        return -1;
    osa_apply_reply(m, m->work, timestamp);
    return 0;
}

void osa_plugout(osa_record *m)
{
    osa_free(m);
}
