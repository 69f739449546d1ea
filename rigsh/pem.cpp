// The module FPGA's memory window.  Traces print while debug_print is on,
// failure lines always.
#include "rigsh/pem.h"

#include "libhearth/clock.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include <cstdio>

namespace {

// Moves record transfers and single bytes to and from the window devices through i2c_access, and
// polls status registers until a busy bit clears or a grant bit sets. A transfer counts as done
// only when i2c_access returns the full length asked for. Each wait fills a pem_poll on its own
// stack, and pem_wait hands it with a poll function to rigsh_wait. The polls share one convention:
// 1 ends the wait, 0 asks for another read, -1 gives up. They leave the last byte read in the
// record, where pem_wait picks it up.
constexpr uint32_t PEM_READ_FLAGS = I2C_F_TOGGLE_SCL;
constexpr uint32_t PEM_WRITE_FLAGS = I2C_F_WRITE | I2C_F_TOGGLE_SCL;
constexpr unsigned PEM_POLL_US = 200;

constexpr uint8_t PEM_BUSY = 0x01;
constexpr uint8_t PEM_GO_ERROR = 0x04;
constexpr int PEM_I2C_STATUS = 0xD1;  // 209
constexpr uint8_t PEM_I2C_ERRORS = 0x1C, PEM_I2C_ACCESS_FAIL = 0x08;
constexpr int MS_STATUS = 0xD9;
constexpr uint8_t MS_ERRORS = 0x18, MS_ACCESS_FAIL = 0x08;

// Any non-zero upper selects the second device: page 0x85 >> 7 is 1, giving 0x59.
uint32_t pem_dev(int upper)
{
    return PEM_DEV + (upper ? 1 : 0);
}

// What a poll reads and answers between its reads.
struct pem_poll {
    // Used by the polls that read through i2cr_byte; those reading through pem_rd pass upper 0 and
    // so stay on PEM_DEV.
    uint32_t devid;
    int reg;
    uint8_t mask;  // ms_wait_not_busy: the busy bits; grants: the grant bit
    uint8_t cmd;   // pem_i2c_wait_not_busy: the command issued again
    uint8_t status;
};

// The polls answer -1 when the status cannot be read: a byte left from an
// earlier read says nothing about the master, and polling on would only
// repeat the failure line.
int pem_busy_poll(void *ctx)
{
    auto *p = static_cast<pem_poll *>(ctx);
    // pem_wait_not_busy passes no read limit, so this sleep is what paces the loop: 10000 ms at
    // 200 us a read allow at most about 50000 reads.
    clock_sleep_us(PEM_POLL_US);
    if (pem_rd(p->reg, &p->status, 1, 0))
        return -1;
    if (p->status & PEM_GO_ERROR) {
        printf("   -> GO Error, clearing\n");
        pem_wr_byte(p->reg, p->status, 0);
    }
    // Tests the byte read before the clearing write: 0x05 polls on, while 0x04 ends the wait and
    // reaches the caller with its error bit still set.
    return p->status & PEM_BUSY ? 0 : 1;
}

int pem_i2c_poll(void *ctx)
{
    auto *p = static_cast<pem_poll *>(ctx);
    if (pem_rd(p->reg, &p->status, 1, 0))
        return -1;
    if (p->status & PEM_I2C_ERRORS) {
        // With several error bits set the first match names the line: 0x0C shows as GO Error, and
        // only 0x10 alone as DID FAIL.
        const char *reason = p->status & PEM_GO_ERROR         ? "GO Error"
                             : p->status & PEM_I2C_ACCESS_FAIL ? "Access FAIL"
                                                                : "DID FAIL";
        printf("   -> %s, clearing (reg209 data is %x)\n", reason, p->status);
        pem_wr_byte(p->reg, PEM_I2C_ERRORS, 0);
        // The command goes to the same register as the clearing byte, so the order of these two
        // writes matters.
        pem_wr_byte(p->reg, p->cmd, 0);
    }
    return p->status & PEM_BUSY ? 0 : 1;
}

int ms_busy_poll(void *ctx)
{
    auto *p = static_cast<pem_poll *>(ctx);
    if (i2cr_byte(p->devid, p->reg, &p->status))
        return -1;
    if (p->status & MS_ERRORS)
        printf("   -> %s, \n", p->status & MS_ACCESS_FAIL ? "Access FAIL" : "DID FAIL");
    // Errors do not end the wait by themselves. With mask 0x01, 0x09 prints and polls on, while
    // 0x08 prints and is returned, so callers must check the error bits. A mask of 0 ends after
    // the first good read.
    return p->status & p->mask ? 0 : 1;
}

int pem_grant_poll(void *ctx)
{
    auto *p = static_cast<pem_poll *>(ctx);
    if (i2cr_byte(p->devid, p->reg, &p->status))
        return -1;
    // The opposite sense to the busy polls: a set bit ends the wait. A mask of 0 could never match
    // and would run into the limits.
    return p->status & p->mask ? 1 : 0;
}

int pem_window_grant_poll(void *ctx)
{
    auto *p = static_cast<pem_poll *>(ctx);
    if (pem_rd(p->reg, &p->status, 1, 0))
        return -1;
    return p->status & p->mask ? 1 : 0;
}

// The last status, or -1 when the wait gave up.
int pem_wait(const char *who, uint32_t dev, int max_reads, int (*poll)(void *), pem_poll *p)
{
    if (rigsh_wait(who, dev, PEM_WAIT_MS, max_reads, 0, poll, p) < 0)
        return -1;
    // The byte widens to 0-255, so even 0xFF comes back as 255 and cannot be mistaken for -1.
    return p->status;
}

// Closes the bracket that the callers open in their OK line; with n 0 it prints only that.
void pem_print_bytes(const uint8_t *data, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        printf("%2.2x ", data[i]);
    printf("]\n");
}

}  // namespace

int read_result(uint32_t, spi_cmd *cmd)
{
    i2c_cmd rd = {.flags = PEM_READ_FLAGS, .dev = cmd->chip, .offset = static_cast<int32_t>(cmd->address),
                  .len = cmd->len, .target = TARGET_BACKPLANE, .data = cmd->data};
    if (debug_print) {
        printf("\trd devid %x reg %d len %d", cmd->chip, rd.offset, static_cast<int>(cmd->len));
        // The text has no line end yet, so without the flush it could stay buffered during the
        // transfer.
        fflush(stdout);
    }
    int moved = i2c_access(&rd);
    if (moved != static_cast<int>(cmd->len)) {
        // With debug_print on, this part was already printed before the transfer.
        if (!debug_print)
            printf("\trd devid %x reg %d len %d", cmd->chip, rd.offset, static_cast<int>(cmd->len));
        printf(" -- RD FAIL\n");
        return -1;
    }
    if (debug_print) {
        printf(" -- RD OK [ ");
        pem_print_bytes(cmd->data, cmd->len);
    }
    return 0;
}

int write_data(uint32_t, spi_cmd *cmd)
{
    i2c_cmd wr = {.flags = PEM_WRITE_FLAGS, .dev = cmd->chip, .offset = static_cast<int32_t>(cmd->address),
                  .len = cmd->len, .target = TARGET_BACKPLANE, .data = cmd->data};
    int moved = i2c_access(&wr);
    fflush(stdout);
    // Nothing is printed before the transfer here, so the failure line needs no debug_print check,
    // unlike in read_result.
    if (moved != static_cast<int>(cmd->len)) {
        printf("\twr devid %x reg %d len %d", cmd->chip, wr.offset, static_cast<int>(cmd->len));
        fflush(stdout);
        printf(" -- WR FAIL\n");
        return -1;
    }
    if (debug_print) {
        printf("\twr devid %x reg %d len %d -- WR OK [ ", cmd->chip, wr.offset, moved);
        pem_print_bytes(cmd->data, cmd->len);
    }
    return 0;
}

int pem_rd(int offset, uint8_t *buf, uint32_t n, int upper)
{
    uint32_t dev = pem_dev(upper);
    if (debug_print)
        printf("\trd devid %x reg %d", dev, offset);
    fflush(stdout);
    i2c_cmd rd = {.flags = PEM_READ_FLAGS, .dev = dev, .offset = offset, .len = n, .target = TARGET_BACKPLANE,
                  .data = buf};
    if (i2c_access(&rd) != static_cast<int>(n)) {
        printf(" -- RD FAIL\n");
        return -1;
    }
    // Shows only the first byte, and the test on n keeps a zero-length read from touching buf.
    if (debug_print)
        printf(" -- data 0x%x -- RD OK\n", n ? buf[0] : 0);
    return 0;
}

int pem_rd_byte(int offset, uint8_t *byte, int upper)
{
    // The result is dropped, so a caller that must tell a failed read from data uses pem_rd
    // itself, as the polls do.
    pem_rd(offset, byte, 1, upper);
    return 0;
}

int pem_wr_byte(int offset, uint8_t value, int upper)
{
    uint32_t dev = pem_dev(upper);
    if (debug_print)
        printf("\twr devid %x reg %d -- data 0x%x", dev, offset, value);
    fflush(stdout);
    i2c_cmd wr = {.flags = PEM_WRITE_FLAGS, .dev = dev, .offset = offset, .len = 1, .target = TARGET_BACKPLANE,
                  .data = &value};
    if (i2c_access(&wr) != 1) {
        printf(" -- WR FAIL");
        return -1;
    }
    if (debug_print)
        printf(" -- WR OK");
    return 0;
}

int pem_wait_not_busy(int reg)
{
    if (debug_print)
        printf("## waiting for edc not busy\n");
    pem_poll p = {.devid = PEM_DEV, .reg = reg, .mask = PEM_BUSY, .cmd = 0, .status = 0};
    // Each read sleeps first, so the clock seam bounds it.
    int status = pem_wait("pem_wait_not_busy", PEM_DEV, 0, pem_busy_poll, &p);
    if (status >= 0 && debug_print)
        printf("## ok, not busy!\n");
    return status;
}

int pem_i2c_wait_not_busy(uint8_t cmd)
{
    if (debug_print)
        printf("## waiting for i2c not busy\n");
    // Sleeps once, before the first read. pem_i2c_poll does not sleep, hence the read limit passed
    // below.
    clock_sleep_us(PEM_POLL_US);
    pem_poll p = {.devid = PEM_DEV, .reg = PEM_I2C_STATUS, .mask = PEM_BUSY, .cmd = cmd, .status = 0};
    int status = pem_wait("pem_i2c_wait_not_busy", PEM_DEV, PEM_WAIT_READS, pem_i2c_poll, &p);
    if (status >= 0 && debug_print)
        printf("## ok, not busy!(reg209 data is %x)\n", status);
    return status;
}

int ms_wait_not_busy(uint32_t devid, uint8_t mask)
{
    if (debug_print)
        printf("## waiting for i2c not busy\n");
    clock_sleep_us(PEM_POLL_US);
    pem_poll p = {.devid = devid, .reg = MS_STATUS, .mask = mask, .cmd = 0, .status = 0};
    int status = pem_wait("ms_wait_not_busy", devid, PEM_WAIT_READS, ms_busy_poll, &p);
    if (status >= 0 && debug_print)
        printf("## ok, not busy!\n");
    return status;
}

int pem_grant_wait(const char *who, uint32_t devid, int reg, uint8_t grant)
{
    pem_poll p = {.devid = devid, .reg = reg, .mask = grant, .cmd = 0, .status = 0};
    // Folds the status to 0, so callers learn that the grant came but not the byte that showed it.
    return pem_wait(who, devid, PEM_WAIT_READS, pem_grant_poll, &p) < 0 ? -1 : 0;
}

int pem_window_grant_wait(const char *who, int reg, uint8_t grant)
{
    pem_poll p = {.devid = PEM_DEV, .reg = reg, .mask = grant, .cmd = 0, .status = 0};
    return pem_wait(who, PEM_DEV, PEM_WAIT_READS, pem_window_grant_poll, &p) < 0 ? -1 : 0;
}
