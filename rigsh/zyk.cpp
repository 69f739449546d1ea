// The zyk group: the module's EDC registers through the FPGA's MDIO master,
// the EDC's firmware EEPROM (read, programmed and compared from S-record
// images) through the FPGA's EEPROM master and the data window at 0x58,
// and the reference clock, frequency counter and timer tests.  Every
// hardware wait is bounded (pem.h) and gives up with the bus released and
// the PEM closed.
#include "rigsh/zyk.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "rigsh/i2c.h"
#include "rigsh/pem.h"
#include "rigsh/rigsh.h"
#include "rigsh/srec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Offsets in the module FPGA. Each transfer writes 1 to ZYK_PEM before it requests a bus and 0
// once it is finished or has given up.
constexpr int ZYK_PEM = 0x00;
constexpr int ZYK_SCL = 0x04;
constexpr uint8_t ZYK_SCL_EDC = 5;

// The MDIO master in front of the EDC (clause 45, device 30).
constexpr int MDIO_BUS = 0xC5, MDIO_LO = 0xC8, MDIO_HI = 0xC9, MDIO_OP = 0xCA, MDIO_CTL = 0xCB;
// One register read leaves its low byte in MDIO_LSB and its high byte in MDIO_MSB.
constexpr int MDIO_LSB = 0xCC, MDIO_MSB = 0xCD;
// All three belong to MDIO_BUS: the request is written there, the grant is polled there, and
// writing 0 gives the bus back.
constexpr uint8_t MDIO_REQUEST = 0x40, MDIO_GRANT = 0x80, MDIO_RELEASE = 0;
// The low five bits hold device 30 (0x1E) and the top two the clause 45 operation: 0x1E is
// address, 0x1E + 0x40 = 0x5E is write, 0x1E + 0x80 = 0x9E is read with address increment.
constexpr uint8_t MDIO_ADDRESS = 0x1E, MDIO_WRITE = 0x5E, MDIO_READ_INC = 0x9E;
// Go and busy are the same bit of MDIO_CTL: written it starts a frame, read it tells that one is
// still running. Writing a status back unmasked can therefore start a frame.
constexpr uint8_t MDIO_GO = 0x40, MDIO_BUSY = 0x40, MDIO_GO_ERROR = 0x80;
constexpr uint32_t EDC_ADDRESS_MAX = 0xFFFF, EDC_DATA_MAX = 0xFF;
// Also the size of the buffers in zyk_edc_reg_r, so a larger count needs no other change there.
constexpr uint32_t EDC_REGS_MAX = 0xFF;
constexpr uint32_t EDC_ID = 0x8500, EDC_CHECKSUM = 0x8A00;

// The EEPROM master and the EDC's EEPROM (device 0x52).
constexpr int EE_DEVICE = 0xD1, EE_ADDR_LO = 0xD2, EE_ADDR_HI = 0xD3, EE_SIZE_LO = 0xD4, EE_SIZE_HI = 0xD5;
constexpr int EE_CONTROL = 0xD6;
// The 7-bit device address 0x52 shifted left with the I2C direction bit below it: 0x52 * 2 = 0xA4
// writes, 0xA5 reads.
constexpr uint8_t EE_READ = 0xA5, EE_WRITE = 0xA4;
constexpr uint8_t EE_ENABLE = 0x2A;  // into MDIO_CTL: hands the EEPROM to the master
// EE_GO is the busy bit 0x80 together with the request bit 0x01, so the bus stays requested while
// the transfer starts. EE_CLEAR has the same bits as the EE_ERRORS mask.
constexpr uint8_t EE_CLEAR = 0x64, EE_REQUEST = 0x01, EE_GO = 0x81, EE_RELEASE = 0;
constexpr uint8_t EE_GRANT = 0x02, EE_BUSY = 0x80, EE_ERRORS = 0x64;
constexpr uint8_t EE_GO_ERROR = 0x04, EE_ACCESS_FAIL = 0x10;
// Two blocks fill one data window, so a block that starts on a multiple of 0x80 does not run past
// the window's end. It also fits the low size byte, the high one being written 0.
constexpr uint32_t EE_BLOCK = 0x80;
constexpr uint32_t EE_WINDOW = 0x100;      // the data window's bytes; the offset is the address's low byte
constexpr uint32_t EE_SIZE = 0x10000;      // 16-bit addresses
constexpr unsigned ZYK_SETTLE_US = 200;

// The counter and timer frames, and the clock select.
constexpr uint32_t ZYK_TEST_DEV = 0x20;
constexpr int FREQ_FRAME = 0x6D;
// A mark, the four bytes of the count with the lowest first, and a second mark.
constexpr uint32_t FREQ_FRAME_LEN = 6;
constexpr int TIMER = 0x7B;
constexpr uint32_t TIMER_LEN = 4;
constexpr uint32_t TIMER_DUMP_AT = 0x73;
constexpr int TIMER_ROUNDS = 4;
constexpr unsigned TIMER_ROUND_S = 3600;
constexpr int CLOCK_SELECT = 0xC3;
// Or'ed onto a row's code for CLOCK_SELECT: code 12 is written as 0x8C.
constexpr uint8_t CLOCK_ENABLE = 0x80;
constexpr unsigned FREQ_SETTLE_S = 5;
constexpr double FREQ_DIFF_MAX = 255.0;

// The reference clocks.  low and high are the extremes of the differences
// seen, for the life of the shell.
struct zyk_freq_row {
    // The low bits of the value written to CLOCK_SELECT.
    uint32_t code;
    double wanted;  // MHz
    // Both extremes start at 0, so low stays at or below 0 and high at or above it: if the
    // differences seen are all near +0.1, low still reads 0.
    double low;
    double high;
};

// Not constant, because zyk_test_freq updates low and high in place. The test walks the rows
// through an array of indices, so the table itself keeps its order.
zyk_freq_row zyk_freq_table[] = {
    {0, 155.52, 0.0, 0.0},
    {1, 156.25, 0.0, 0.0},
    {2, 161.1328125, 0.0, 0.0},
    {3, 164.35, 0.0, 0.0},
    {4, 166.628571428571, 0.0, 0.0},
    {5, 167.33164556962, 0.0, 0.0},
    {6, 172.642299107143, 0.0, 0.0},
    {7, 173.370747626582, 0.0, 0.0},
    {8, 176.08928571486, 0.0, 0.0},
    {9, 176.832278481013, 0.0, 0.0},
    {10, 166.628571428571, 0.0, 0.0},
    {11, 181.592075892857, 0.0, 0.0},
    {12, 182.358287183544, 0.0, 0.0},
};
constexpr int ZYK_FREQ_ROWS = static_cast<int>(sizeof zyk_freq_table / sizeof zyk_freq_table[0]);

// Pairs rigsh_stop_begin with rigsh_stop_end on every return path of a command. Copying is deleted
// because a copy would run the end a second time.
struct zyk_scope {
    zyk_scope() { rigsh_stop_begin(); }
    ~zyk_scope() { rigsh_stop_end(); }
    zyk_scope(const zyk_scope &) = delete;
    zyk_scope &operator=(const zyk_scope &) = delete;
};

// Silent unless debug_print is set; zyk_edc_health relies on that to keep its output to the
// values.
void zyk_trace(const char *text)
{
    if (debug_print)
        printf("%s\n", text);
}

// Whole seconds on the clock seam, a second at a time so that the
// operator's stop ends them: 0, or -1 once stopped.
int zyk_sleep(unsigned seconds)
{
    for (unsigned s = 0; s < seconds; s++) {
        if (rigsh_stopped())
            return -1;
        clock_sleep(1);
    }
    // The loop looks before each second, so this last look is what catches a stop that came during
    // the final one.
    return rigsh_stopped() ? -1 : 0;
}

// What a poll reads between its reads.
struct zyk_poll {
    uint32_t devid;
    // What zyk_i2c_poll writes to start a failed transfer again; the MDIO poll does not use it.
    uint8_t control;
    // The last status read, which the wait functions hand back to their callers.
    uint8_t status;
};

// The polls answer -1 when the status cannot be read: a byte left from an
// earlier read says nothing about the master.
int zyk_edc_poll(void *ctx)
{
    auto *p = static_cast<zyk_poll *>(ctx);
    // The pause comes before the read, so a frame just started has time to show its busy bit and
    // repeated polls do not flood the bus.
    clock_sleep_us(ZYK_SETTLE_US);
    if (i2cr_byte(p->devid, MDIO_CTL, &p->status))
        return -1;
    if (p->status & MDIO_GO_ERROR) {
        printf("   -> EDC GO Error, clearing\n");
        // Without the busy bit, which would start another frame.
        i2cw_byte(p->devid, MDIO_CTL, static_cast<uint8_t>(p->status & ~MDIO_BUSY));
    }
    // The poll's answers to rigsh_wait are 1 for finished, 0 for read again and -1 for failed. The
    // status tested is the one read above: 0xC0 is answered with 0x80 on the bus and the polling
    // goes on.
    return p->status & MDIO_BUSY ? 0 : 1;
}

// An error ends a transfer: control starts it again, and the wait goes on
// for that one.
int zyk_i2c_poll(void *ctx)
{
    auto *p = static_cast<zyk_poll *>(ctx);
    if (i2cr_byte(p->devid, EE_CONTROL, &p->status))
        return -1;
    // Errors are looked at before the busy bit, since a transfer that ended in error would
    // otherwise pass for a finished one.
    if (p->status & EE_ERRORS) {
        const char *reason = p->status & EE_GO_ERROR      ? "GO Error"
                             : p->status & EE_ACCESS_FAIL ? "Access FAIL"
                                                          : "DID FAIL";
        printf("   -> %s, clearing\n", reason);
        i2cw_byte(p->devid, EE_CONTROL, EE_CLEAR);
        i2cw_byte(p->devid, EE_CONTROL, p->control);
        // The status in hand belongs to the transfer that ended, so the new one must be polled
        // afresh. Restarts are not counted here; the limits given to rigsh_wait end them.
        return 0;
    }
    return p->status & EE_BUSY ? 0 : 1;
}

// The counter frame is whole when its two marks agree.
int zyk_frame_poll(void *ctx)
{
    // The context is the I2C command itself, so the frame that passes the check is left in the
    // caller's buffer, where zyk_freq_count picks the count out. Marks that differ make the whole
    // frame be read again.
    auto *cmd = static_cast<i2c_cmd *>(ctx);
    // A short transfer counts as a failure and ends the wait instead of being tried again.
    if (i2c_access(cmd) != static_cast<int>(cmd->len)) {
        printf("i2c error!\n");
        return -1;
    }
    return cmd->data[0] == cmd->data[FREQ_FRAME_LEN - 1] ? 1 : 0;
}

// A wait gave up: the master's request withdrawn, the PEM closed.
int zyk_give_up(uint32_t devid, int control)
{
    // control is the register the request was made in, MDIO_BUS or EE_CONTROL; 0 releases either
    // one. The constant -1 lets callers return this call directly, and they must not close the PEM
    // again themselves.
    i2cw_byte(devid, control, 0);
    i2cw_byte(devid, ZYK_PEM, 0);
    return -1;
}

// ---- the EDC registers ----------------------------------------------------------------

// The bus granted and the address frame started: 0, or -1 after giving up.
int zyk_edc_open(uint32_t devid, uint32_t address)
{
    // The clock line is pointed at the EDC and the PEM opened before the bus is requested. On
    // success the bus stays held and the PEM open, and the caller ends both with zyk_edc_close or
    // zyk_give_up.
    i2cw_byte(devid, ZYK_SCL, ZYK_SCL_EDC);
    zyk_trace("## enable pem");
    i2cw_byte(devid, ZYK_PEM, 1);
    zyk_trace("## edc BUS request");
    i2cw_byte(devid, MDIO_BUS, MDIO_REQUEST);
    if (pem_grant_wait("zyk edc bus request", devid, MDIO_BUS, MDIO_GRANT) < 0)
        return zyk_give_up(devid, MDIO_BUS);
    zyk_trace("## got edc BUS grant!");
    // The address goes out in two bytes: 0x8A00 puts 0x00 into MDIO_LO and 0x8A into MDIO_HI.
    i2cw_byte(devid, MDIO_LO, static_cast<uint8_t>(address & 0xFF));
    i2cw_byte(devid, MDIO_HI, static_cast<uint8_t>((address >> 8) & 0xFF));
    i2cw_byte(devid, MDIO_OP, MDIO_ADDRESS);
    // The master has to be idle before the go bit is written, or the bit would fall into a running
    // frame.
    if (zyk_edc_wait(devid) < 0)
        return zyk_give_up(devid, MDIO_BUS);
    // Returns without waiting for the address frame, so a caller has to call zyk_edc_wait before
    // it starts a frame of its own.
    i2cw_byte(devid, MDIO_CTL, MDIO_GO);
    return 0;
}

// Undoes zyk_edc_open in reverse order, bus first and then PEM. The ZYK_SCL selection is left as
// it is.
void zyk_edc_close(uint32_t devid)
{
    zyk_trace("## release edc BUS request");
    i2cw_byte(devid, MDIO_BUS, MDIO_RELEASE);
    zyk_trace("## disable pem");
    i2cw_byte(devid, ZYK_PEM, 0);
}

// The module's device id in hexadecimal: false when the word is none.
bool zyk_devid(const char *text, uint32_t *devid)
{
    return rigsh_number(text, 16, 0, RIGSH_DEVID_MAX, devid) == 0;
}

// A clause 45 write takes two frames: zyk_edc_open sends the address, then the data goes out
// through the same MDIO_LO and MDIO_HI registers with the write operation.
int zyk_edc_reg_w(int argc, char **argv)
{
    // The master takes one data byte (0xc9 is written 0).
    uint32_t devid = 0, address = 0, data = 0;
    if (argc != 4 || !zyk_devid(argv[1], &devid) || rigsh_number(argv[2], 16, 0, EDC_ADDRESS_MAX, &address) != 0 ||
        rigsh_number(argv[3], 16, 0, EDC_DATA_MAX, &data) != 0) {
        printf("usage: %s devid address data\n", argv[0]);
        return -1;
    }
    zyk_scope stop;
    if (zyk_edc_open(devid, address) < 0)
        return -1;
    i2cw_byte(devid, MDIO_LO, static_cast<uint8_t>(data));
    i2cw_byte(devid, MDIO_HI, 0);
    i2cw_byte(devid, MDIO_OP, MDIO_WRITE);
    if (zyk_edc_wait(devid) < 0)
        return zyk_give_up(devid, MDIO_BUS);
    i2cw_byte(devid, MDIO_CTL, MDIO_GO);
    zyk_edc_close(devid);
    printf("write:\n[30x%x] %02x\n", address, data);
    return 0;
}

// All the numbers are hexadecimal, so a count of 10 reads sixteen registers. Each 16-bit register
// comes back as two bytes in separate arrays, which is why there are two dumps.
int zyk_edc_reg_r(int argc, char **argv)
{
    // The count is only ever the third of exactly three arguments.
    uint32_t devid = 0, address = 0, len = 1;
    if (argc < 3 || !zyk_devid(argv[1], &devid) ||
        rigsh_number(argv[2], 16, 0, EDC_ADDRESS_MAX, &address) != 0 ||
        (argc == 4 && rigsh_number(argv[3], 16, 1, EDC_REGS_MAX, &len) != 0)) {
        printf("usage: %s devid address len(optional)\n", argv[0]);
        return -1;
    }
    zyk_scope stop;
    uint8_t lsb[EDC_REGS_MAX] = {}, msb[EDC_REGS_MAX] = {};
    if (zyk_edc_reg_read(devid, address, len, lsb, msb) < 0)
        return -1;
    hexdump(nullptr, "read LSB", address, lsb, static_cast<int>(len));
    hexdump(nullptr, "read MSB", address, msb, static_cast<int>(len));
    return 0;
}

// Two reads of two consecutive registers each, from EDC_ID and from EDC_CHECKSUM, through the same
// pair of buffers. The second read is made only when the first succeeded, and the printing follows
// the same rc.
int zyk_edc_health(int argc, char **argv)
{
    if (argc != 2) {
        printf("usage: %s devid \n", argv[0]);
        return -1;
    }
    uint32_t devid = 0;
    if (!zyk_devid(argv[1], &devid)) {
        printf("usage: %s devid \n", argv[0]);
        return -1;
    }
    zyk_scope stop;
    // The values alone, without the transfers' traces.
    int debug = debug_print;
    debug_print = 0;
    uint8_t lo[2] = {}, hi[2] = {};
    int rc = zyk_edc_reg_read(devid, EDC_ID, 2, lo, hi);
    if (rc == 0) {
        printf("\n edc devid    = %2.2x %2.2x", hi[0], lo[0]);
        printf("\n edc revision = %2.2x", lo[1]);
        rc = zyk_edc_reg_read(devid, EDC_CHECKSUM, 2, lo, hi);
    }
    if (rc == 0) {
        printf("\n edc checksum = %2.2x", lo[0]);
        printf("\n edc watchdog = %2.2x %2.2x\n", hi[1], lo[1]);
    }
    // Reached on failure too. A return placed between the clearing of debug_print and this line
    // would leave the whole shell without traces.
    debug_print = debug;
    return rc;
}

// ---- the EDC EEPROM -------------------------------------------------------------------

void zyk_ee_setup(uint32_t devid, uint8_t device, uint32_t size)
{
    zyk_trace("## enable EDC EEPROM ");
    i2cw_byte(devid, MDIO_CTL, EE_ENABLE);
    zyk_trace("## enable EDC SCL ");
    i2cw_byte(devid, ZYK_SCL, ZYK_SCL_EDC);
    zyk_trace("## enable pem");
    i2cw_byte(devid, ZYK_PEM, 1);
    zyk_trace("## setup to read SFP SMA");
    // The device byte carries the direction, so a setup serves either reads or writes, for as many
    // blocks as follow.
    i2cw_byte(devid, EE_DEVICE, device);
    zyk_trace("## size ");
    i2cw_byte(devid, EE_SIZE_LO, static_cast<uint8_t>(size & 0xFF));
    // The high byte is fixed at 0, so size must stay below 0x100; the callers pass at most
    // EE_BLOCK.
    i2cw_byte(devid, EE_SIZE_HI, 0);
}

// Needed before every block, as setup leaves the address alone: 0x1280 becomes 0x80 in the low
// register and 0x12 in the high one.
void zyk_ee_address(uint32_t devid, uint32_t a)
{
    zyk_trace("## i2c master address");
    i2cw_byte(devid, EE_ADDR_LO, static_cast<uint8_t>(a & 0xFF));
    i2cw_byte(devid, EE_ADDR_HI, static_cast<uint8_t>((a >> 8) & 0xFF));
}

// Requests the bus and runs the programmed transfer: 0, or -1 after giving
// up (request withdrawn, PEM closed).
int zyk_ee_go(uint32_t devid)
{
    zyk_trace("## request i2c bus ");
    // The request goes out alone first; the go bit may follow only after the grant. On success the
    // bus is still held, and the caller gives it back with zyk_ee_release.
    i2cw_byte(devid, EE_CONTROL, EE_REQUEST);
    clock_sleep_us(ZYK_SETTLE_US);
    if (pem_grant_wait("zyk edc eeprom request", devid, EE_CONTROL, EE_GRANT) < 0)
        return zyk_give_up(devid, EE_CONTROL);
    zyk_trace("## got grant!");
    zyk_trace("## bus request and GO");
    i2cw_byte(devid, EE_CONTROL, EE_GO);
    // EE_GO is passed along as the value that starts the transfer again after an error.
    if (zyk_i2c_wait(devid, EE_GO) < 0)
        return zyk_give_up(devid, EE_CONTROL);
    return 0;
}

// Gives back the bus but leaves the PEM open, so that a loop over blocks can go straight on to the
// next one.
void zyk_ee_release(uint32_t devid)
{
    zyk_trace("## release request");
    i2cw_byte(devid, EE_CONTROL, EE_RELEASE);
}

// The last step of a command that succeeded or failed outside a transfer. After a failed zyk_ee_go
// the PEM is closed already.
void zyk_ee_close(uint32_t devid)
{
    zyk_trace("## disable pem");
    i2cw_byte(devid, ZYK_PEM, 0);
}

// Reads n bytes at EEPROM address a into buf, dumped as "read" when dump is
// set: 0, or -1 after giving up.
int zyk_ee_read_block(uint32_t devid, uint32_t a, uint8_t *buf, uint32_t n, bool dump)
{
    // The caller must have run zyk_ee_setup with EE_READ and a size that matches n. The buffer is
    // zeroed because zyk_edc_cmp reuses one for all its blocks, and bytes of the previous block
    // must not remain.
    memset(buf, 0, n);
    // Error bits left by an earlier transfer would be taken by zyk_i2c_poll as this one's and
    // start it again.
    i2cw_byte(devid, EE_CONTROL, EE_CLEAR);
    zyk_ee_address(devid, a);
    if (zyk_ee_go(devid) < 0)
        return -1;
    zyk_trace("## enable pem");
    i2cw_byte(devid, ZYK_PEM, 1);
    // The transfer moves the EEPROM bytes into the data window, and this command fetches them from
    // there. The window is addressed by the low byte alone: 0x1280 is found at 0x80.
    spi_cmd cmd = {.chip = PEM_DEV, .flags = 0, .address = a & 0xFF, .len = n, .data = buf};
    read_result(devid, &cmd);
    if (dump)
        hexdump(nullptr, "read", a & 0xFF, buf, static_cast<int>(n));
    // The bus is held until the window has been read out, so no other transfer of this master
    // replaces its bytes first.
    zyk_ee_release(devid);
    return 0;
}

int zyk_ee_r_usage(const char *cmd)
{
    printf("usage: %s devid [offset [len]]\n", cmd);
    printf("ALL VALUES ARE IN HEX\n");
    return -1;
}

int zyk_ee_file_usage(const char *cmd)
{
    printf("usage: %s devid file\n", cmd);
    printf("ALL NUMERIC VALUES ARE IN HEX\n");
    return -1;
}

// Offset defaults to 0 and length to 0x80. A range must end within its 256-byte window: offset C0
// with length 40 just fits, while C0 with the default length reaches 0x140 and gets the usage
// text.
int zyk_edc_r(int argc, char **argv)
{
    if (argc < 2 || argc > 4)
        return zyk_ee_r_usage(argv[0]);
    uint32_t devid = 0, offset = 0, len = EE_BLOCK;
    if (!zyk_devid(argv[1], &devid) || (argc > 2 && rigsh_number(argv[2], 16, 0, EE_SIZE - 1, &offset) != 0))
        return zyk_ee_r_usage(argv[0]);
    if (argc > 3 && rigsh_number(argv[3], 16, 1, EE_BLOCK, &len) != 0) {
        printf("invalid length %s\n", argv[3]);
        return zyk_ee_r_usage(argv[0]);
    }
    // The data window holds the address's low byte onwards.
    if (offset >= EE_SIZE || (offset & 0xFF) + len > EE_WINDOW)
        return zyk_ee_r_usage(argv[0]);
    zyk_scope stop;
    uint8_t buf[EE_BLOCK];
    zyk_ee_setup(devid, EE_READ, len);
    if (zyk_ee_read_block(devid, offset, buf, len, true) < 0)
        return -1;
    zyk_ee_close(devid);
    return 0;
}

// Reads and checks the opened image: 0, or -1 after saying why (PEM closed).
int zyk_ee_image(uint32_t devid, const char *cmd, const char *path, srec_file *f, srec_image *img)
{
    // Both callers have run zyk_ee_setup by now, so every failure here has to close the PEM.
    srec_result r = srec_read(f, img);
    if (r != SREC_OK) {
        zyk_ee_close(devid);
        return srec_report(cmd, path, r, *img);
    }
    // Block addresses have 16 bits: more would wrap onto the start.
    if (img->data.size() > EE_SIZE) {
        printf("%s: %s holds %zu bytes, more than the EDC EEPROM's %u\n", cmd, path, img->data.size(), EE_SIZE);
        zyk_ee_close(devid);
        return -1;
    }
    return 0;
}

// Prints the file position of each record whose last data byte lies in the range, so a record that
// spans two blocks is reported once, with the second. A shorter final record prints nothing.
void zyk_ee_trace_records(const srec_image &img, uint32_t from, uint32_t n)
{
    if (!debug_print)
        return;
    for (uint32_t at = from; at < from + n; at++)
        if (at % SREC_DATA_BYTES == SREC_DATA_BYTES - 1)
            printf("  pos=%x\n", img.lines[at / SREC_DATA_BYTES]);
}

// The file is opened before the hardware is touched, so a bad path needs no cleanup on the module.
// Blocks are then read one at a time, and the first differing byte ends the comparison.
int zyk_edc_cmp(int argc, char **argv)
{
    if (argc != 3)
        return zyk_ee_file_usage(argv[0]);
    uint32_t devid = 0;
    if (!zyk_devid(argv[1], &devid))
        return zyk_ee_file_usage(argv[0]);
    const char *path = argv[2];
    srec_file f;
    if (srec_open(path, &f) < 0) {
        perror("fopen");
        return -1;
    }
    zyk_scope stop;
    zyk_ee_setup(devid, EE_READ, EE_BLOCK);
    printf("Using file %s (size=%d) to read and compare to devid %s edc\n", path, static_cast<int>(f.size),
           argv[1]);
    srec_image img;
    if (zyk_ee_image(devid, argv[0], path, &f, &img) < 0)
        return -1;

    const uint32_t size = static_cast<uint32_t>(img.data.size());
    uint8_t block[EE_BLOCK];
    uint32_t compared = 0;
    for (uint32_t a = 0; a < size; a += EE_BLOCK) {
        if (zyk_ee_read_block(devid, a, block, EE_BLOCK, debug_print != 0) < 0)
            return -1;
        // The EEPROM is read in full blocks, but only bytes the image holds are compared: with
        // 0x90 bytes the second block counts for 0x10.
        compared = std::min(EE_BLOCK, size - a);
        for (uint32_t i = 0; i < compared; i++) {
            // Bytes lie in the EEPROM in another order than in the file; srec_edc_swap gives the
            // place within the block for file index i.
            uint8_t got = block[srec_edc_swap(i)];
            if (got != img.data[a + i]) {
                // The PEM stays on for a look at the module.
                printf("Error: data (%x) at edc address %x does not match %x at file address %x\n", got,
                       srec_edc_swap(i), img.data[a + i], img.ends[a + i]);
                return -1;
            }
        }
        zyk_ee_trace_records(img, a, compared);
    }
    i2cw_byte(devid, EE_SIZE_LO, static_cast<uint8_t>(compared));
    f.close();
    zyk_ee_close(devid);
    printf(" PASSED!  \n");
    return 0;
}

// The optional last word is either "clear", which is handed to srec_edc_block, or a hexadecimal
// limit on the bytes to program. Here the hardware is set up before the file is opened, so a
// failed open also has to close the PEM.
int zyk_edc_w(int argc, char **argv)
{
    if (argc < 3 || argc > 4)
        return zyk_ee_file_usage(argv[0]);
    uint32_t devid = 0, asked = 0;
    const bool clear = argc > 3 && strcmp(argv[3], "clear") == 0;
    if (!zyk_devid(argv[1], &devid) || (argc > 3 && !clear && rigsh_number(argv[3], 16, 0, UINT32_MAX, &asked) != 0))
        return zyk_ee_file_usage(argv[0]);
    const char *path = argv[2];
    zyk_scope stop;
    zyk_ee_setup(devid, EE_WRITE, EE_BLOCK);
    srec_file f;
    if (srec_open(path, &f) < 0) {
        perror("fopen");
        zyk_ee_close(devid);
        return -1;
    }
    // Without a limit on the command line the file's size stands in. S-record text spends two
    // characters on each data byte, so this exceeds the data and the image's end stops the loop
    // first.
    uint32_t limit = static_cast<uint32_t>(f.size);
    srec_image img;
    if (zyk_ee_image(devid, argv[0], path, &f, &img) < 0)
        return -1;
    if (argc > 3 && !clear)
        limit = asked;

    const uint32_t size = static_cast<uint32_t>(img.data.size());
    uint8_t block[EE_BLOCK];
    for (uint32_t b = 0;; b += EE_BLOCK) {
        // Cannot go below zero, because a short block ends the loop: 0x90 bytes give blocks of
        // 0x80 and 0x10, and 0x100 bytes give two full blocks and then n = 0 at b = 0x100.
        const uint32_t n = std::min(EE_BLOCK, size - b);
        srec_edc_block(img, b, n, clear, block, EE_BLOCK);
        zyk_ee_trace_records(img, b, n);
        const bool last = n < EE_BLOCK;
        if (last) {
            // Setup programmed a full block; without the smaller size the transfer would write
            // past the image's end.
            i2cw_byte(devid, EE_SIZE_LO, static_cast<uint8_t>(n));
            if (n == 0)
                break;
        }
        // The reverse of a read: the window is filled first, and the transfer then carries it into
        // the EEPROM.
        zyk_ee_address(devid, b);
        spi_cmd cmd = {.chip = PEM_DEV, .flags = SPI_F_WRITE, .address = b & 0xFF, .len = n, .data = block};
        // A window not written would put stale bytes into the EEPROM.
        if (write_data(devid, &cmd) < 0) {
            zyk_ee_close(devid);
            return -1;
        }
        i2cw_byte(devid, EE_CONTROL, EE_CLEAR);
        if (zyk_ee_go(devid) < 0)
            return -1;
        zyk_ee_release(devid);
        // The limit is tested after a block is written, so it works in whole blocks: 0x81 programs
        // two full ones if the image has them, and 0 still programs the first.
        if (last || b + n >= limit)
            break;
    }
    f.close();
    zyk_ee_close(devid);
    printf(" DONE!  \n");
    return 0;
}

// ---- the clock, counter and timer tests ------------------------------------------------

int zyk_test_freq(int, char **)
{
    zyk_scope stop;
    int order[ZYK_FREQ_ROWS];
    for (int i = 0; i < ZYK_FREQ_ROWS; i++)
        order[i] = i;
    // Runs until the operator stops it, an access fails or a difference goes beyond FREQ_DIFF_MAX.
    for (int iteration = 1;; iteration++) {
        for (int i = 0; i < ZYK_FREQ_ROWS - 1; i++) {
            // Shuffles by swapping position i with a random one from i to the end. With 13 rows
            // and i = 0 the divisor is 165191050, so the largest 31-bit value gives 12, the last
            // index; the added 1 keeps it from reaching 13.
            int j = i + rand() / (0x7fffffff / (ZYK_FREQ_ROWS - i) + 1);
            std::swap(order[i], order[j]);
        }
        for (int k = 0; k < ZYK_FREQ_ROWS; k++) {
            if (rigsh_stopped())
                return 0;
            zyk_freq_row &row = zyk_freq_table[order[k]];
            uint8_t select = static_cast<uint8_t>(row.code | CLOCK_ENABLE);
            i2c_cmd cmd = {.flags = I2C_F_WRITE, .dev = ZYK_TEST_DEV, .offset = CLOCK_SELECT, .len = 1,
                           .target = TARGET_BACKPLANE, .data = &select};
            if (i2c_access(&cmd) != 1) {
                printf("i2c error!\n");
                printf("error!\n");
                return -1;
            }
            // The newly selected clock gets time to settle before it is counted. A stop during the
            // pause ends the test with 0.
            if (zyk_sleep(FREQ_SETTLE_S) < 0)
                return 0;
            // A count not read is no frequency to judge.
            int64_t count = zyk_freq_count(ZYK_TEST_DEV);
            if (count < 0)
                return -1;
            // The count is in hertz: 155520000 becomes 155.52, to compare with the row's MHz.
            double f = static_cast<double>(count) / 1000000.0;
            double d = row.wanted - f;
            if (std::fabs(d) > FREQ_DIFF_MAX) {
                printf("i: %f - %f = %f\n", row.wanted, f, d);
                return 0;
            }
            row.high = std::max(row.high, d);
            row.low = std::min(row.low, d);
            printf("%x wanted %f got %f diff %f (low %f, high %f)\n", row.code, row.wanted, f, d, row.low,
                   row.high);
        }
        printf("-- ITERATION %d\n", iteration);
    }
}

// Anything but all four bytes is a failure, so the callers do not work with a partly filled value.
int zyk_timer_read(uint32_t devid, uint8_t *bytes)
{
    i2c_cmd cmd = {.flags = 0, .dev = devid, .offset = TIMER, .len = TIMER_LEN, .target = TARGET_BACKPLANE,
                   .data = bytes};
    if (i2c_access(&cmd) != static_cast<int>(TIMER_LEN)) {
        printf("i2c error!\n");
        return -1;
    }
    return 0;
}

int zyk_test_timer(int argc, char **argv)
{
    uint32_t devid = ZYK_TEST_DEV;
    if (argc >= 3 && rigsh_number(argv[1], 10, 0, RIGSH_DEVID_MAX, &devid) != 0) {
        printf("invalid devid %s\n", argv[1]);
        return -1;
    }
    zyk_scope stop;
    // Each round lasts an hour, so a full run takes four. A stop or a failed read ends the test
    // without printing the round under way.
    for (int round = 0; round < TIMER_ROUNDS; round++) {
        uint8_t start[TIMER_LEN], end[TIMER_LEN];
        if (zyk_timer_read(devid, start) < 0)
            return 0;
        if (zyk_sleep(TIMER_ROUND_S) < 0)
            return 0;
        if (zyk_timer_read(devid, end) < 0)
            return 0;
        hexdump(nullptr, "start", TIMER_DUMP_AT, start, static_cast<int>(TIMER_LEN));
        hexdump(nullptr, "end", TIMER_DUMP_AT, end, static_cast<int>(TIMER_LEN));
        uint32_t t0 = get_le32(start), t1 = get_le32(end);
        // The unsigned subtraction stays right across one wrap of the counter: from 0xFFFFFFF0 to
        // 0x10 gives 32. The seconds slept are printed beside it for the operator to compare; no
        // verdict is made.
        printf("got %u, %u -> %u (%d)\n", t0, t1, t1 - t0, static_cast<int>(TIMER_ROUND_S));
    }
    return 0;
}

// Measures whichever clock is selected at the moment, as CLOCK_SELECT is not written here.
int zyk_read_freq(int, char **)
{
    zyk_scope stop;
    int64_t count = zyk_freq_count(ZYK_TEST_DEV);
    if (count < 0)
        return -1;
    // A count that is not negative came from four bytes, so the cast to 32 bits loses nothing.
    printf("got %u (%f MHz)\n", static_cast<uint32_t>(count), static_cast<double>(count) / 1000000.0);
    return 0;
}

const rigsh_cmd zyk_cmds[] = {
    {"zyk-edc-r", zyk_edc_r},
    {"zyk-edc-w", zyk_edc_w},
    {"zyk-edc-cmp", zyk_edc_cmp},
    {"zyk-edc-reg-w", zyk_edc_reg_w},
    {"zyk-edc-reg-r", zyk_edc_reg_r},
    {"zyk-edc-health", zyk_edc_health},
    {"zyk-test-freq", zyk_test_freq},
    {"zyk-test-timer", zyk_test_timer},
    {"zyk-read-freq", zyk_read_freq},
};

}  // namespace

// Answers the last status byte, 0 to 255, or -1 when the wait failed, so callers test for a
// negative value and not for nonzero.
int zyk_edc_wait(uint32_t devid)
{
    zyk_poll p = {.devid = devid, .control = 0, .status = 0};
    // Each read sleeps first, so the clock seam bounds it.
    if (rigsh_wait("zyk_edc_wait", devid, PEM_WAIT_MS, 0, 0, zyk_edc_poll, &p) < 0)
        return -1;
    return p.status;
}

int zyk_i2c_wait(uint32_t devid, uint8_t control)
{
    // zyk_i2c_poll does not sleep itself, so the transfer just started gets its settling time
    // here, before the first read.
    clock_sleep_us(ZYK_SETTLE_US);
    zyk_poll p = {.devid = devid, .control = control, .status = 0};
    if (rigsh_wait("zyk_i2c_wait", devid, PEM_WAIT_MS, PEM_WAIT_READS, 0, zyk_i2c_poll, &p) < 0)
        return -1;
    return p.status;
}

// lsb and msb must each have room for count bytes. The address is sent once and the EDC steps it
// after each read: from 0x8A00 with count 2, index 0 holds 0x8A00 and index 1 holds 0x8A01.
int zyk_edc_reg_read(uint32_t devid, uint32_t address, uint32_t count, uint8_t *lsb, uint8_t *msb)
{
    if (zyk_edc_open(devid, address) < 0)
        return -1;
    i2cw_byte(devid, MDIO_OP, MDIO_READ_INC);
    for (uint32_t i = 0; i < count; i++) {
        // The first wait lets the previous frame end, which on the first pass is the address
        // frame; the second lets this read finish, since its data bytes are valid only then.
        if (zyk_edc_wait(devid) < 0)
            return zyk_give_up(devid, MDIO_BUS);
        i2cw_byte(devid, MDIO_CTL, MDIO_GO);
        if (zyk_edc_wait(devid) < 0)
            return zyk_give_up(devid, MDIO_BUS);
        i2cr_byte(devid, MDIO_LSB, &lsb[i]);
        i2cr_byte(devid, MDIO_MSB, &msb[i]);
    }
    zyk_edc_close(devid);
    return 0;
}

// The wider signed type keeps -1 apart from every 32-bit count.
int64_t zyk_freq_count(uint32_t devid)
{
    uint8_t frame[FREQ_FRAME_LEN] = {};
    i2c_cmd cmd = {.flags = 0, .dev = devid, .offset = FREQ_FRAME, .len = FREQ_FRAME_LEN,
                   .target = TARGET_BACKPLANE, .data = frame};
    if (rigsh_wait("zyk_freq_count", devid, PEM_WAIT_MS, PEM_WAIT_READS, 0, zyk_frame_poll, &cmd) < 0)
        return -1;
    // Bytes 1 to 4 are the count; bytes 0 and 5 are the marks that zyk_frame_poll has found equal.
    return get_le32(&frame[1]);
}

void rigsh_add_zyk_cmds(void)
{
    rigsh_register(zyk_cmds, static_cast<int>(sizeof zyk_cmds / sizeof zyk_cmds[0]));
}
