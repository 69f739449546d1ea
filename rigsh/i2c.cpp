// The I2C commands.  Every bus access is one i2c_cmd: through i2c_access for
// i2cr, i2cw, i2cf, i2ctbl and the byte routines, through a toaster's access
// function for r, w, f and the scan (the hjx group brings its own toaster).
#include "rigsh/i2c.h"

#include "libhearth/hearth.h"
#include "rigsh/rigsh.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Bus target used by i2cr, i2cw, i2cf, r, w, f and the scan; set-target changes it. The byte
// routines stay on the backplane and i2ctbl parses a target of its own, so neither follows this
// variable.
uint32_t i2c_target = TARGET_BACKPLANE;
// Flags copied into each request of i2cr, i2cw, i2cf, r, w, f and the scan. Write accesses add
// I2C_F_WRITE to their own copy, so the shared value stays usable for reads.
uint32_t i2c_flags = I2C_F_100;
// Nonzero prints the trace of i2cr, i2cw, i2cf and the byte routines. The report of r, w and f
// does not depend on it, and the byte routines print their failures either way.
int debug_print = 1;

namespace {

constexpr uint32_t I2C_DEFAULT_DEV = 0x70;  // the device r, w, f and i2cr address at start
constexpr int I2C_XFER_MAX = 256;     // bytes of one request
constexpr int I2C_TBL_REG = 0x7F;     // table select register of a loader device
constexpr uint32_t I2C_TBL_DEV = 0x50;
constexpr int I2C_TBL_OFFSET = 0x80;  // first table byte
constexpr int I2C_TBL_ITEM = 4;       // bytes per write by default
constexpr int I2C_TBL_ITEM_MAX = 16;
constexpr int I2C_TBL_LINE = 1024;
constexpr uint32_t I2C_SCAN_FIRST = 0x20;
constexpr uint32_t I2C_SCAN_LAST = 0x7F;
constexpr uint32_t I2C_SCAN_OFFSET_FROM = 0x40;  // ids below have no register offset
constexpr uint32_t I2C_ADDR_MASK = 0x7F;
// Ids the scan reads only without an offset.
constexpr uint32_t I2C_SCAN_NO_OFFSET[] = {0x70, 0x71, 0x74};

// Places a packet size code in its field of the flag word. The code is an index and not the size
// itself: crc_max_8 is code 3.
constexpr uint32_t i2c_crc_max(uint32_t code)
{
    return code << I2C_F_CRC_MAX_SHIFT;
}

// One named setting of the flag word. A setting may be a single bit, where value equals mask, or
// one choice of a field several bits wide, where the mask covers the whole field.
struct i2c_flag_row {
    const char *name;
    const char *description;
    // False for the bits a command decides for itself: set-flag and unset-flag refuse them, so a
    // read cannot turn into a write through the shared flags.
    bool settable;
    uint32_t value;
    uint32_t mask;
};

// Row order matters, because set-flag takes the first row whose name begins with the typed word.
// "crc" finds the plain CRC flag since it stands before the crc_max rows, and "1" finds 16b_addr,
// not 100.
const i2c_flag_row i2c_flag_table[] = {
    {"toggle_scl", "Toggle SCL after access (ignored)", true, I2C_F_TOGGLE_SCL, I2C_F_TOGGLE_SCL},
    {"16b_addr", "Offset is 16 bits", true, I2C_F_16B_ADDR, I2C_F_16B_ADDR},
    {"offset", "Do read/write with offset", false, I2C_F_OFFSET, I2C_F_OFFSET},
    {"write", "This is a WRITE access!", false, I2C_F_WRITE, I2C_F_WRITE},
    {"no_stretch", "Disable clock stretching", true, I2C_F_NO_STRETCH, I2C_F_NO_STRETCH},
    {"debug", "Enable verbose debug messages", true, I2C_F_DEBUG, I2C_F_DEBUG},
    {"auto_stop", "Enable magic auto_stop", true, I2C_F_AUTO_STOP, I2C_F_AUTO_STOP},
    {"100", "Speed 100", true, I2C_F_100, I2C_F_SPEED_MASK},
    {"400", "Speed 400", true, I2C_F_400, I2C_F_SPEED_MASK},
    {"800", "Speed 800", true, I2C_F_800, I2C_F_SPEED_MASK},
    {"25", "Speed 25", true, I2C_F_25, I2C_F_SPEED_MASK},
    {"crc", "Add CRC over I2C", true, I2C_F_CRC, I2C_F_CRC},
    {"crc_max_1", "CRC max packet size= 1 ", true, i2c_crc_max(0), I2C_F_CRC_MAX_MASK},
    {"crc_max_2", "CRC max packet size= 2 ", true, i2c_crc_max(1), I2C_F_CRC_MAX_MASK},
    {"crc_max_4", "CRC max packet size= 4 ", true, i2c_crc_max(2), I2C_F_CRC_MAX_MASK},
    {"crc_max_8", "CRC max packet size= 8 ", true, i2c_crc_max(3), I2C_F_CRC_MAX_MASK},
    {"crc_max_32", "CRC max packet size= 32", true, i2c_crc_max(4), I2C_F_CRC_MAX_MASK},
    {"crc_max_64", "CRC max packet size= 64", true, i2c_crc_max(5), I2C_F_CRC_MAX_MASK},
    {"crc_max_128", "CRC max packet size= 128", true, i2c_crc_max(7), I2C_F_CRC_MAX_MASK},
    {"crc_max_256", "CRC max packet size= 256", true, i2c_crc_max(6), I2C_F_CRC_MAX_MASK},
};

// Tells whether the scan may try a read at offset 0 first. Ids 0x20-0x3f, 0x70, 0x71 and 0x74
// answer false and get just the two-byte read without an offset.
bool i2c_scan_with_offset(uint64_t id)
{
    for (uint32_t skip : I2C_SCAN_NO_OFFSET)
        if (id == skip)
            return false;
    return id >= I2C_SCAN_OFFSET_FROM;
}

bool i2c_flag_is_set(const i2c_flag_row &row, uint32_t flags)
{
    // The whole field is compared, not just tested for a set bit. A choice with value 0, such as
    // crc_max_1, therefore counts as set whenever its field is zero.
    return (flags & row.mask) == row.value;
}

// A hexadecimal word of i2cr, i2cw, i2cf, i2ctbl and the scan: false after
// "invalid <what> <word>" when it is not wholly a number of 32 bits.
bool i2c_hex_word(const char *text, const char *what, int32_t *out)
{
    int64_t v = 0;
    // The range is that of a signed word, so "-1" passes as the "no offset" value while "ffffffff"
    // is refused as too large.
    if (str_to_number(text, 16, INT32_MIN, INT32_MAX, &v) != 0) {
        printf("invalid %s %s\n", what, text);
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

// A data byte, 0-ff: false after "invalid byte <word>".
bool i2c_byte_word(const char *text, int base, uint8_t *out)
{
    int64_t v = 0;
    if (str_to_number(text, base, 0, UINT8_MAX, &v) != 0) {
        printf("invalid byte %s\n", text);
        return false;
    }
    *out = static_cast<uint8_t>(v);
    return true;
}

// A number in any base (0x, 0 or decimal): false with errno set when the
// word is not wholly a number or does not fit in 32 bits.
bool i2c_number(const char *text, int32_t *out)
{
    int64_t v = 0;
    if (str_to_number(text, 0, INT32_MIN, INT32_MAX, &v) != 0)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Accepts -1 (no offset) and 0-255 with a single comparison.
bool i2c_offset_ok(int32_t offset)
{
    // Adding 1 in 64 bits keeps INT32_MAX from overflowing. -1 becomes 0 and 255 becomes 256, both
    // below 257; 256 becomes 257 and fails, and -2 becomes -1, which the cast turns into a huge
    // number that fails too.
    return static_cast<uint32_t>(offset + 1LL) < I2C_XFER_MAX + 1;
}

// Only the low 7 bits of an id reach the bus: a larger one would address
// another device.
bool i2c_devid_ok(uint32_t devid, const char *word = nullptr)
{
    if (devid <= I2C_ADDR_MASK)
        return true;
    // The word as typed: -1 is no ffffffff the operator wrote.
    if (word)
        printf("invalid devid %s\n", word);
    else
        printf("invalid devid %x\n", devid);
    return false;
}

void i2c_usage(const char *line)
{
    printf("%s\n", line);
    printf("ALL VALUES ARE IN HEX\n");
}

void i2c_usage_r(void)
{
    i2c_usage("usage: i2cr [devid [<offset | -1> [len]]]");
}

void i2c_usage_w(void)
{
    i2c_usage("usage: i2cw devid <offset | -1> data ...");
}

void i2c_usage_f(void)
{
    i2c_usage("usage: i2cf devid offset length byte");
}

// First address shown by a hex dump. An access without an offset (-1) is labelled from 0.
uint32_t i2c_dump_start(int32_t offset)
{
    return offset < 0 ? 0 : static_cast<uint32_t>(offset);
}

// The write half of i2cw and i2cf: trace, access, report.
int i2c_write_out(int argc, char **argv, uint32_t devid, int32_t offset, uint8_t *data, int count)
{
    // The caller's buffer is used directly, so it has to hold count bytes until the access
    // returns. The target and flags are taken from the shell's current settings at this moment.
    i2c_cmd cmd = {.flags = i2c_flags | I2C_F_WRITE, .dev = devid, .offset = offset,
                   .len = static_cast<uint32_t>(count), .target = i2c_target, .data = data};
    // Only i2cr, i2cw and i2cf add this flag by themselves, for two bytes without an offset; r, w
    // and f send the shell's flags without it.
    if (offset == -1 && count == 2)
        cmd.flags |= I2C_F_TOGGLE_SCL;
    if (debug_print) {
        printf("%d: %s\n", argc, argv[0]);
        printf("flags: ");
        i2c_print_flags(cmd.flags);
        printf("\n");
        hexdump(nullptr, "write", i2c_dump_start(offset), data, count);
    }
    int moved = i2c_access(&cmd);
    if (debug_print)
        printf("%x count %d offset %d: %s (%d)\n", devid, count, offset, moved == count ? "ok" : "failed", moved);
    // 0 means that the command was well formed and the access was issued. How many bytes moved is
    // told only by the trace above.
    return 0;
}

// The access and report of r, w and f.
void i2c_toaster_xfer(toaster *t, i2c_cmd *cmd)
{
    bool write = cmd->flags & I2C_F_WRITE;
    int count = static_cast<int>(cmd->len);
    int moved = t->access(cmd);
    printf("[%s device 0x%x]: offset %d (0x%x) count %d: %s\n", write ? "WRITE" : "READ", cmd->dev, cmd->offset,
           cmd->offset, count, moved == count ? "OK:" : "FAILED!");
    // Data is dumped only after a complete transfer, so a partly filled read buffer is not shown
    // as if it were device contents. For a write this dumps the bytes that were sent.
    if (moved == count)
        hexdump(nullptr, nullptr, i2c_dump_start(cmd->offset), cmd->data, count);
}

// The offset of r, w and f: false after the message.
bool i2c_toaster_offset(const char *text, int32_t *offset)
{
    if (!i2c_number(text, offset)) {
        // %m prints the text of errno as i2c_number left it, so no call that may change errno
        // belongs between the two.
        printf("unable to parse start!: %m\n");
        return false;
    }
    if (!i2c_offset_ok(*offset)) {
        printf("invalid offset %d, expected -1 or [0-255]\n", *offset);
        return false;
    }
    return true;
}

// A length of r and f, 0-256: false after the message.
bool i2c_toaster_length(const char *text, int32_t *len)
{
    if (!i2c_number(text, len)) {
        printf("unable to parse length!: %m\n");
        return false;
    }
    // 256 is allowed because the callers' buffers hold exactly I2C_XFER_MAX bytes; this check is
    // what keeps a request inside them.
    if (*len < 0 || *len > I2C_XFER_MAX) {
        printf("invalid length %d, expected 0-256\n", *len);
        return false;
    }
    return true;
}

// Names the target for set-target's report. The SFP names count from 0 and the constants from 1:
// typing 0 selects TARGET_SFP1, which is shown as sfp0.
const char *i2c_target_name(uint32_t target)
{
    switch (target) {
    case TARGET_BACKPLANE:
        return "backplane";
    case TARGET_RTC:
        return "rtc/eeprom";
    case TARGET_SFP1:
        return "sfp0";
    case TARGET_SFP2:
        return "sfp1";
    default:
        return "<unknown target>";
    }
}

// Binds the shared scan to direct_toaster. The next four wrappers do the same for r, w, f and
// devid, whose bodies take the toaster as an argument so that another command group can pass its
// own.
int i2c_scan_cmd(int argc, char **argv)
{
    return the_s_cmd(&direct_toaster, argc, argv);
}

int i2c_r_cmd(int argc, char **argv)
{
    return the_r_cmd(&direct_toaster, argc, argv);
}

int i2c_w_cmd(int argc, char **argv)
{
    return the_w_cmd(&direct_toaster, argc, argv);
}

int i2c_f_cmd(int argc, char **argv)
{
    return the_f_cmd(&direct_toaster, argc, argv);
}

int i2c_devid_cmd(int argc, char **argv)
{
    return the_devid_cmd(&direct_toaster, argc, argv);
}

int i2c_fill_cmd(int argc, char **argv)
{
    if (argc != 5) {
        i2c_usage_f();
        return -1;
    }
    int32_t dev = 0, offset = 0, count = 0;
    uint8_t byte = 0;
    // The words are checked from left to right and the first bad one ends the test with its own
    // message. The device check comes last because it needs dev already parsed; a negative id
    // becomes a large unsigned one there and is refused.
    if (!i2c_hex_word(argv[1], "devid", &dev) || !i2c_hex_word(argv[2], "offset", &offset) ||
        !i2c_hex_word(argv[3], "len", &count) || !i2c_byte_word(argv[4], 16, &byte) ||
        !i2c_devid_ok(static_cast<uint32_t>(dev), argv[1])) {
        i2c_usage_f();
        return -1;
    }
    uint32_t devid = static_cast<uint32_t>(dev);
    if (!i2c_offset_ok(offset)) {
        printf("invalid offset %d\n", offset);
        i2c_usage_f();
        return -1;
    }
    // Lengths 0-255 pass, one less than the buffer holds, while f takes up to 256.
    if (count < 0 || count >= I2C_XFER_MAX) {
        printf("invalid len %d>256\n", count);
        i2c_usage_f();
        return -1;
    }
    uint8_t data[I2C_XFER_MAX];
    // The whole buffer is filled, so whatever length passed the check above sends only the
    // requested byte.
    memset(data, byte, sizeof data);
    return i2c_write_out(argc, argv, devid, offset, data, count);
}

const rigsh_cmd rigsh_i2c_cmds[] = {
    {"i2cr", i2c_rd_cmd},
    {"i2cw", i2c_wr_cmd},
    {"i2cf", i2c_fill_cmd},
    {"i2cscan", i2c_scan_cmd},
    {"r", i2c_r_cmd},
    {"w", i2c_w_cmd},
    {"f", i2c_f_cmd},
    {"devid", i2c_devid_cmd},
};

}  // namespace

// Shared by r, w, f and devid of the main shell. The devid command changes its device for the
// commands that follow; i2cr still starts from I2C_DEFAULT_DEV, and the scan uses the ids of its
// own range.
toaster direct_toaster = {.devid = I2C_DEFAULT_DEV, .selector = 0, .access = i2c_access};

// ---- i2cr, i2cw -------------------------------------------------------------------

int i2c_rd_cmd(int argc, char **argv)
{
    if (argc > 4) {
        i2c_usage_r();
        return -1;
    }
    // Each argument left out keeps its default here, so a bare i2cr reads two bytes from device
    // 0x70 without an offset. The values are signed to let -1 through as an offset.
    int32_t dev = I2C_DEFAULT_DEV, offset = -1, count = 2;
    if ((argc > 1 && !i2c_hex_word(argv[1], "devid", &dev)) ||
        (argc > 2 && !i2c_hex_word(argv[2], "offset", &offset)) ||
        (argc > 3 && !i2c_hex_word(argv[3], "len", &count)) ||
        !i2c_devid_ok(static_cast<uint32_t>(dev), argc > 1 ? argv[1] : nullptr)) {
        i2c_usage_r();
        return -1;
    }
    uint32_t devid = static_cast<uint32_t>(dev);
    // A length of 0 reads one byte; a negative one is no length.
    if (count < 0) {
        printf("invalid len %d\n", count);
        i2c_usage_r();
        return -1;
    }
    if (count < 1)
        count = 1;
    if (!i2c_offset_ok(offset)) {
        printf("invalid offset %d\n", offset);
        i2c_usage_r();
        return -1;
    }
    if (count > I2C_XFER_MAX) {
        printf("invalid len %d>256\n", count);
        i2c_usage_r();
        return -1;
    }
    // Zeroed because the dump at the end is printed even when the access failed; bytes that never
    // arrived then show as 0 instead of stack contents.
    uint8_t data[I2C_XFER_MAX] = {};
    i2c_cmd cmd = {.flags = i2c_flags, .dev = devid, .offset = offset, .len = static_cast<uint32_t>(count),
                   .target = i2c_target, .data = data};
    if (offset == -1 && count == 2)
        cmd.flags |= I2C_F_TOGGLE_SCL;
    int moved = i2c_access(&cmd);
    if (debug_print) {
        printf("flags: ");
        i2c_print_flags(cmd.flags);
        printf("\n");
        printf("%x offset %d count %d: %s (%d):\n", devid, offset, count, moved == count ? "ok" : "failed", moved);
    }
    hexdump(nullptr, "read", i2c_dump_start(offset), data, count);
    return 0;
}

int i2c_wr_cmd(int argc, char **argv)
{
    if (argc < 4) {
        i2c_usage_w();
        return -1;
    }
    int32_t dev = 0, offset = 0;
    // The command word, the device and the offset take three places, so at least one data byte is
    // left: "i2cw 50 0 aa bb" has argc 5 and sends 2 bytes.
    int count = argc - 3;
    if (!i2c_hex_word(argv[1], "devid", &dev) || !i2c_hex_word(argv[2], "offset", &offset) ||
        !i2c_devid_ok(static_cast<uint32_t>(dev), argv[1])) {
        i2c_usage_w();
        return -1;
    }
    uint32_t devid = static_cast<uint32_t>(dev);
    if (!i2c_offset_ok(offset)) {
        printf("invalid offset %d\n", offset);
        i2c_usage_w();
        return -1;
    }
    // Must come before the loop below, which stores one byte per argument into a buffer of
    // I2C_XFER_MAX.
    if (count >= I2C_XFER_MAX) {
        printf("invalid len %d>256\n", count);
        i2c_usage_w();
        return -1;
    }
    uint8_t data[I2C_XFER_MAX];
    // All bytes are parsed before the access, so one bad word means that nothing is written to the
    // device.
    for (int i = 0; i < count; i++) {
        // i2cw reads its data as hexadecimal and w takes the base from the prefix: "10" sends 0x10
        // here but ten through w.
        if (!i2c_byte_word(argv[3 + i], 16, &data[i])) {
            i2c_usage_w();
            return -1;
        }
    }
    return i2c_write_out(argc, argv, devid, offset, data, count);
}

// ---- one-byte register routines ---------------------------------------------------

int i2cr_byte(uint32_t devid, int reg, uint8_t *data)
{
    if (debug_print)
        printf("\trd devid %x reg %d", devid, reg);
    // The trace line is still open at this point; flushing shows which register is being read
    // while the access is in progress.
    fflush(stdout);
    // Read into a local first, so that the caller's byte changes only after a successful access.
    uint8_t byte = 0;
    i2c_cmd cmd = {.flags = I2C_F_TOGGLE_SCL, .dev = devid, .offset = reg, .len = 1, .target = TARGET_BACKPLANE,
                   .data = &byte};
    if (i2c_access(&cmd) != 1) {
        printf(" -- RD FAIL\n");
        return -1;
    }
    *data = byte;
    if (debug_print)
        printf(" -- data 0x%x -- RD OK\n", byte);
    return 0;
}

// The write counterpart of i2cr_byte, with the same fixed backplane target and independence from
// the shell's flags: 0 when the one byte was moved, otherwise -1.
int i2cw_byte(uint32_t devid, int reg, uint8_t data)
{
    if (debug_print)
        printf("\twr devid %x reg %d -- data 0x%x", devid, reg, data);
    fflush(stdout);
    i2c_cmd cmd = {.flags = I2C_F_TOGGLE_SCL | I2C_F_WRITE, .dev = devid, .offset = reg, .len = 1,
                   .target = TARGET_BACKPLANE, .data = &data};
    if (i2c_access(&cmd) != 1) {
        printf(" -- WR FAIL");
        return -1;
    }
    if (debug_print)
        printf(" -- WR OK");
    return 0;
}

// ---- register-access targets -------------------------------------------------------

int the_r_cmd(toaster *t, int argc, char **argv)
{
    if (argc > 3) {
        printf("r <offset | -1> [<length>] -- read register\n");
        return -1;
    }
    int32_t offset = -1;
    int32_t count = 2;
    if (argc > 1 && !i2c_toaster_offset(argv[1], &offset))
        return -1;
    if (argc > 2 && !i2c_toaster_length(argv[2], &count))
        return -1;
    uint8_t data[I2C_XFER_MAX] = {};
    i2c_cmd cmd = {.flags = i2c_flags, .dev = t->devid, .offset = offset, .len = static_cast<uint32_t>(count),
                   .target = i2c_target, .data = data};
    i2c_toaster_xfer(t, &cmd);
    return 0;
}

int the_w_cmd(toaster *t, int argc, char **argv)
{
    if (argc < 3) {
        printf("w <offset | -1> <data> ...\n");
        return -1;
    }
    int32_t offset = -1;
    if (!i2c_toaster_offset(argv[1], &offset))
        return -1;
    int count = argc - 2;
    // Guards the loop below: 256 data words fill the buffer exactly, and one more would run past
    // it.
    if (count > I2C_XFER_MAX) {
        printf("invalid length %d, expected 0-256\n", count);
        return -1;
    }
    uint8_t data[I2C_XFER_MAX];
    for (int i = 0; i < count; i++) {
        if (!i2c_byte_word(argv[2 + i], 0, &data[i])) {
            printf("w <offset | -1> <data> ...\n");
            return -1;
        }
    }
    i2c_cmd cmd = {.flags = i2c_flags | I2C_F_WRITE, .dev = t->devid, .offset = offset,
                   .len = static_cast<uint32_t>(count), .target = i2c_target, .data = data};
    i2c_toaster_xfer(t, &cmd);
    return 0;
}

int the_f_cmd(toaster *t, int argc, char **argv)
{
    if (argc != 4) {
        printf("f <offset> <length> <byte>\n");
        return -1;
    }
    int32_t offset = -1;
    int32_t count = 0;
    uint8_t byte = 0;
    if (!i2c_toaster_offset(argv[1], &offset) || !i2c_toaster_length(argv[2], &count))
        return 0;
    if (!i2c_byte_word(argv[3], 0, &byte)) {
        printf("f <offset> <length> <byte>\n");
        return 0;
    }
    uint8_t data[I2C_XFER_MAX];
    memset(data, byte, sizeof data);
    i2c_cmd cmd = {.flags = i2c_flags | I2C_F_WRITE, .dev = t->devid, .offset = offset,
                   .len = static_cast<uint32_t>(count), .target = i2c_target, .data = data};
    i2c_toaster_xfer(t, &cmd);
    return 0;
}

// Changes the device that later r, w and f commands of this toaster address. A refused id leaves
// the old one in place.
int the_devid_cmd(toaster *t, int argc, char **argv)
{
    if (argc != 2) {
        printf("devid <devid> -- set devid to access with r/w/f\n");
        return -1;
    }
    int32_t devid = 0;
    int64_t v = 0;
    // Only the low 7 bits would reach the bus: a larger id addresses another device.
    if (str_to_number(argv[1], 0, 0, I2C_ADDR_MASK, &v) != 0) {
        printf("unable to parse devid!: %m\n");
        printf("devid <devid> -- set devid to access with r/w/f\n");
        return -1;
    }
    devid = static_cast<int32_t>(v);
    // Printed before the assignment so that the line can show both the old and the new id.
    printf("DEVID 0x%x -> 0x%x\n", t->devid, static_cast<uint32_t>(devid));
    t->devid = static_cast<uint32_t>(devid);
    return 0;
}

// Probes a range of ids and prints those that answer: "50[1f]+" for one byte read at offset 0,
// "70[0:4]" for two bytes read without an offset. It leaves the toaster's own devid alone, and an
// id that does not answer prints nothing.
int the_s_cmd(toaster *t, int argc, char **argv)
{
    uint32_t from = I2C_SCAN_FIRST;
    uint32_t to = I2C_SCAN_LAST;
    int64_t ids[2] = {};
    for (int i = 1; i < argc && i <= 2; i++) {
        if (str_to_number(argv[i], 16, 0, UINT32_MAX, &ids[i - 1]) != 0) {
            printf("invalid id %s\n", argv[i]);
            printf("usage: %s [from [to]]\n", argv[0]);
            printf("ALL VALUES ARE IN HEX\n");
            return -1;
        }
    }
    // One id scans just that device, two give the range, none keeps 0x20-0x7f. If the first is
    // above the second the loop does not run at all.
    if (argc > 1)
        from = to = static_cast<uint32_t>(ids[0]);
    if (argc > 2)
        to = static_cast<uint32_t>(ids[1]);
    printf("scanning from %x to %x:", from, to);
    fflush(stdout);
    // A wide range runs until the operator stops it.
    rigsh_stop_begin();
    // The counter has 64 bits because the end may be ffffffff: a 32-bit one would wrap to 0 after
    // it and never pass the end. The stop flag is looked at between devices, so a running access
    // is finished first.
    for (uint64_t id = from; id <= to && !rigsh_stopped(); id++) {
        uint8_t data[2] = {};
        // The request takes the low 7 bits while the output shows the full id: d0 probes device
        // 0x50 and is printed as d0.
        uint32_t dev = static_cast<uint32_t>(id) & I2C_ADDR_MASK;
        if (i2c_scan_with_offset(id)) {
            i2c_cmd one = {.flags = i2c_flags, .dev = dev, .offset = 0, .len = 1, .target = i2c_target, .data = data};
            if (t->access(&one) == 1) {
                printf(" %x[%x]+", static_cast<uint32_t>(id), data[0]);
                fflush(stdout);
                // An answer at offset 0 settles this id; otherwise control falls through to the
                // read without an offset.
                continue;
            }
        }
        i2c_cmd two = {.flags = i2c_flags, .dev = dev, .offset = -1, .len = 2, .target = i2c_target, .data = data};
        if (t->access(&two) == 2) {
            printf(" %x[%x:%x]", static_cast<uint32_t>(id), data[0], data[1]);
            fflush(stdout);
        }
    }
    // Pairs with rigsh_stop_begin, so the loop must not be left by a return, which would skip this
    // call.
    rigsh_stop_end();
    printf(" done\n");
    return 0;
}

// ---- target, flags, debug printing ------------------------------------------------

int i2c_set_target(const char *text, uint32_t *target)
{
    switch (text[0]) {
    case 'b':
        *target = TARGET_BACKPLANE;
        return 0;
    case 'e':
    case 'r':
        *target = TARGET_RTC;
        return 0;
    case '0':
        *target = TARGET_SFP1;
        return 0;
    case '1':
        *target = TARGET_SFP2;
        return 0;
    default:
        printf("bad target %s (want either [b]ackplane, [r]tc, [e]eprom, sfp[0], or sfp[1] [f]pga)\n", text);
        return -1;
    }
}

int i2c_set_target_cmd(int argc, char **argv)
{
    if (argc > 2) {
        printf("set-target\n");
        printf("set-target <[b]ackplane, [r]tc, [e]eprom, sfp[0], or sfp[1] [f]pga>\n");
        return -1;
    }
    // The result can be ignored: a bad word has already printed its message and changed nothing,
    // and the line below then shows the target still in force.
    if (argc == 2)
        i2c_set_target(argv[1], &i2c_target);
    printf("target is %s\n", i2c_target_name(i2c_target));
    return 0;
}

void i2c_print_flags(uint32_t flags)
{
    // Empty before the first name and a comma afterwards, which puts separators only between
    // names.
    const char *comma = "";
    for (const i2c_flag_row &row : i2c_flag_table) {
        if (!i2c_flag_is_set(row, flags))
            continue;
        printf("%s%s", comma, row.name);
        comma = ",";
    }
}

int i2c_list_flags(int, char **)
{
    for (const i2c_flag_row &row : i2c_flag_table)
        printf("%16s %s %s %s\n", row.name, i2c_flag_is_set(row, i2c_flags) ? " (set) " : "(unset)",
               row.settable ? "(rw)" : "(ro)", row.description);
    return 0;
}

// set-flag and unset-flag: the same search, the opposite change.
static int i2c_flag_cmd(int argc, char **argv, bool set)
{
    if (argc != 2) {
        printf("set-flag <flag name>\n");
        printf("unset-flag <flag name>\n");
        return -1;
    }
    size_t len = strlen(argv[1]);
    for (const i2c_flag_row &row : i2c_flag_table) {
        // Compares only as many characters as were typed, without regard to case, so names can be
        // shortened. "crc_max_1" matches its own row before crc_max_128, and "crc_max_12" reaches
        // the latter.
        if (strncasecmp(row.name, argv[1], len) != 0)
            continue;
        if (!row.settable) {
            printf("sorry, that flag is read-only, setting it for all accesses would be bad!\n");
            return -1;
        }
        // Setting clears the whole field before putting the new value in. Going from speed 100 to
        // 400 with a plain OR could leave bits of both in the speed field.
        if (set)
            i2c_flags = (i2c_flags & ~row.mask) | row.value;
        else
            i2c_flags &= ~row.value;
        return 0;
    }
    printf("unknown flag %s\n", argv[1]);
    return -1;
}

int i2c_set_flag_cmd(int argc, char **argv)
{
    return i2c_flag_cmd(argc, argv, true);
}

int i2c_unset_flag_cmd(int argc, char **argv)
{
    return i2c_flag_cmd(argc, argv, false);
}

int i2c_debug_print_cmd(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "on") == 0) {
        printf("debug print ON\n");
        debug_print = 1;
    } else if (argc == 2 && strcmp(argv[1], "off") == 0) {
        printf("debug print OFF\n");
        debug_print = 0;
    } else {
        printf("usage: debug-print on/off\n");
    }
    return 0;
}

// ---- the table loader -------------------------------------------------------------

namespace {

// A table file's values, read and checked whole before the first write.
struct i2c_tbl_job {
    uint32_t target;
    uint32_t devid;
    // Device offset of values[0]; value i goes to offset + i.
    int32_t offset;
    uint8_t values[I2C_XFER_MAX];
    // Values stored so far, at most I2C_XFER_MAX - offset, so the last one lands at 0xff or below.
    int count;
};

void i2c_tbl_usage(const char *word)
{
    printf("%s: usage\n", word);
    printf("%s (b|0) <file> [(-1|<tbl#>) [<itemlen> [<devsel> [<offset]]]]\n", word);
}

// One line of the table file without its newline: 1, 0 at the end of the
// file, -1 when the line is longer than the loader reads or holds a NUL
// (which no text line does).
int i2c_tbl_line(FILE *in, char (&line)[I2C_TBL_LINE + 1], int *nul)
{
    int n = 0;
    int c;
    while ((c = getc(in)) != EOF && c != '\n') {
        if (c == '\0') {
            *nul = 1;
            return -1;
        }
        // Tested before storing, which leaves room for the final NUL: a line of exactly 1024
        // characters is accepted and the 1025th character refuses it.
        if (n == I2C_TBL_LINE)
            return -1;
        line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    // A last line without a newline still counts as a line; the next call then finds the end with
    // nothing read and returns 0. An empty line in the middle returns 1 and yields no fields.
    return c == EOF && n == 0 ? 0 : 1;
}

// One comma-separated field: false after the message when it starts like a
// number but is not wholly one byte; a field with no number is skipped.
bool i2c_tbl_value(char *word, const char *name, int number, i2c_tbl_job *job, bool *fits)
{
    // The cast is needed because isspace is undefined for negative char values. Trimming both ends
    // also removes the carriage return of a CRLF line.
    while (isspace(static_cast<unsigned char>(*word)))
        word++;
    size_t n = strlen(word);
    while (n > 0 && isspace(static_cast<unsigned char>(word[n - 1])))
        word[--n] = '\0';
    char *end = nullptr;
    (void)strtol(word, &end, 10);
    // strtol only probes whether the field begins with a number; the strict parse follows. "name"
    // is skipped as text, while "12ab", "0x10" and "300" go on to be refused.
    if (end == word)
        return true;
    int64_t v = 0;
    if (str_to_number(word, 10, 0, UINT8_MAX, &v) != 0) {
        printf("Error, line %d of <%s>: %s is not a byte value\n", number, name, word);
        return false;
    }
    // With offset 0x80 there is room for 128 values, and the 129th clears fits without being
    // stored. Reading goes on, so a bad value further down is still reported with its line.
    if (job->count == I2C_XFER_MAX - job->offset)
        *fits = false;
    else
        job->values[job->count++] = static_cast<uint8_t>(v);
    return true;
}

// Every value of the file into the job: false after the message when a line
// is longer than the loader reads, holds a NUL or a value that is no byte,
// or the values pass offset 0xFF.
bool i2c_tbl_read(FILE *in, const char *name, i2c_tbl_job *job)
{
    char line[I2C_TBL_LINE + 1];
    bool fits = true;
    int nul = 0;
    for (int number = 1;; number++) {
        int got = i2c_tbl_line(in, line, &nul);
        if (got == 0)
            break;
        if (got < 0 && nul) {
            printf("Error, line %d of <%s> holds a NUL byte\n", number, name);
            return false;
        }
        if (got < 0) {
            printf("Error, line %d of <%s> is longer than %d characters\n", number, name, I2C_TBL_LINE);
            return false;
        }
        char *save = nullptr;
        // strtok_r treats neighbouring commas as one separator, so "1,,2" gives two values and the
        // empty field takes up no offset.
        for (char *word = strtok_r(line, ",", &save); word; word = strtok_r(nullptr, ",", &save))
            if (!i2c_tbl_value(word, name, number, job, &fits))
                return false;
    }
    if (!fits)
        printf("Error, <%s> holds more values than offsets %02x-ff\n", name, job->offset);
    return fits;
}

// The table file, opened for reading: none after the message when it cannot
// be opened or is not a regular file (a device or a pipe may never end).
FILE *i2c_tbl_open(const char *name)
{
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer; the check below then
    // turns the pipe away.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        printf("Error, cannot open <%s>\n", name);
        return nullptr;
    }
    struct stat st;
    // Checking the open descriptor and not the name makes sure that the file examined is the one
    // that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        printf("Error, <%s> is not a regular file\n", name);
        close(fd);
        return nullptr;
    }
    FILE *in = fdopen(fd, "r");
    if (!in) {
        printf("Error, cannot open <%s>\n", name);
        // fdopen takes over the descriptor only when it succeeds, and then the caller's fclose
        // closes it. After a failure it has to be closed here.
        close(fd);
    }
    return in;
}

// Writes the values item by item: false after a write that did not all go.
bool i2c_tbl_write(i2c_tbl_job *job, int item)
{
    for (int at = 0; at < job->count; at += item) {
        // The last item may be shorter: ten values in items of 4 from offset 0x80 go out as 4 at
        // 0x80, 4 at 0x84 and 2 at 0x88.
        int n = job->count - at < item ? job->count - at : item;
        i2c_cmd cmd = {.flags = I2C_F_100 | I2C_F_WRITE, .dev = job->devid, .offset = job->offset + at,
                       .len = static_cast<uint32_t>(n), .target = job->target, .data = job->values + at};
        if (i2c_access(&cmd) != n) {
            printf("Error writing ");
            return false;
        }
        printf(".");
        fflush(stdout);
    }
    return true;
}

}  // namespace

int i2c_tbl_cmd(int argc, char **argv)
{
    i2c_tbl_job job = {};
    // The count is tested first, so argv[1] is only read when present. The target goes into the
    // job and leaves the shell's own i2c_target alone.
    if (argc < 3 || i2c_set_target(argv[1], &job.target) != 0) {
        i2c_tbl_usage(argv[0]);
        return -1;
    }
    // The table select is one byte; one write carries at most 16 bytes; the
    // device stays a 7-bit id and the table lies within offsets 0x00-0xFF.
    int64_t table = 0, item = I2C_TBL_ITEM, devsel = 0, offset = I2C_TBL_OFFSET;
    // The item length is decimal and the other numbers are hexadecimal. devsel is added to 0x50,
    // so 2f still gives device 0x7f, while 30 would give 0x80 and is refused by the last test.
    if ((argc > 3 && str_to_number(argv[3], 16, -1, UINT8_MAX, &table) != 0) ||
        (argc > 4 && str_to_number(argv[4], 10, 1, I2C_TBL_ITEM_MAX, &item) != 0) ||
        (argc > 5 && str_to_number(argv[5], 16, 0, I2C_ADDR_MASK, &devsel) != 0) ||
        (argc > 6 && str_to_number(argv[6], 16, 0, I2C_XFER_MAX - 1, &offset) != 0) ||
        !i2c_devid_ok(I2C_TBL_DEV + static_cast<uint32_t>(devsel))) {
        i2c_tbl_usage(argv[0]);
        return -1;
    }
    job.devid = I2C_TBL_DEV + static_cast<uint32_t>(devsel);
    job.offset = static_cast<int32_t>(offset);
    FILE *in = i2c_tbl_open(argv[2]);
    if (!in)
        return -1;
    // The file is read and closed before the first bus access, so a file with an error leaves the
    // device untouched.
    bool read = i2c_tbl_read(in, argv[2], &job);
    fclose(in);
    if (!read)
        return -1;
    // Table 0 is selected when no table is named; -1 skips the select and writes to whichever
    // table the device has active. The select has to come before the data, and if it fails no
    // values are written.
    if (table != -1) {
        printf("Setting table to %02x: ", static_cast<int>(table));
        uint8_t select = static_cast<uint8_t>(table);
        i2c_cmd cmd = {.flags = I2C_F_100 | I2C_F_WRITE, .dev = job.devid, .offset = I2C_TBL_REG, .len = 1,
                       .target = job.target, .data = &select};
        if (i2c_access(&cmd) != 1) {
            printf("Failed\n");
            return -1;
        }
        printf("Ok\n");
    }
    printf("Writing <%s> to %02x.%02x @%d ", argv[2], job.devid, job.offset, static_cast<int>(table));
    fflush(stdout);
    i2c_tbl_write(&job, static_cast<int>(item));
    printf(" done\n");
    return 0;
}

void rigsh_add_i2c_cmds(void)
{
    // The count is taken from the array itself, so a new row in rigsh_i2c_cmds is registered
    // without a change here.
    rigsh_register(rigsh_i2c_cmds, static_cast<int>(sizeof rigsh_i2c_cmds / sizeof rigsh_i2c_cmds[0]));
}
