// The s3an group: detection and loader status, flash reads, writes and
// erases, the control page that names the active image, the image
// metadata, the FPGA's ICAP port and the module reboot.
//
// Loader registers read here (the flash code owns the rest): 0 the PEM
// window enable ('A'), 148 and 149 the loader's debug bits, 169 the ICAP
// command and status, 170-185 its result, 254 and 255 the FPGA version.
#include "rigsh/s3an.h"

#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "libtagtree/tagtree.h"
#include "rigsh/loader-vars.h"
#include "rigsh/rigsh.h"
#include "sbtd/firmware/loader-s3an.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace {

// s3an_record() stores this array's address in the record. The array has static storage, so that
// address is a constant and the record can be initialized at compile time.
char s3an_record_name[] = "s3an";

constexpr uint32_t S3AN_DEFAULT_DEV = 0x21;
constexpr int32_t S3AN_DEFAULT_PAGE = 264;

constexpr int32_t REG_PEM_ENABLE = 0;
constexpr uint8_t PEM_ENABLE = 0x41;  // 'A'
constexpr int32_t REG_DEBUG_LOADER = 148;
constexpr int32_t REG_DEBUG_STATUS = 149;
constexpr int32_t REG_VERSION_LOW = 254;
constexpr int32_t REG_VERSION_HIGH = 255;

constexpr uint32_t SLOT_DEV_BASE = 31;  // slot 1 is device 0x20
// The detect command takes numbers up to this as slots and larger ones as device ids, so ids 0 to
// 16 cannot be typed as such.
constexpr uint32_t HIGHEST_SLOT = 16;
// Sector and page numbers as the commands take them; the flash's own size
// limits them further.
constexpr uint32_t S3AN_SECTOR_MAX = 0xFFFF;
constexpr uint32_t S3AN_PAGE_MAX = 0xFFFF;

// The enumeration of a flash bank's state (SysNVArea Status).
constexpr uint32_t ENUM_NV_STATUS = 105;
constexpr int ENUM_TEXT = 2;

constexpr int META_RULE = 44;

// ICAP port
constexpr int32_t REG_ICAP = 169;
constexpr int32_t REG_ICAP_RESULT = 170;
// Size of one ICAP result. icap_cmd() refuses a longer read, while icap_match_id() and
// icap_repeat() count on buffers of exactly this many bytes.
constexpr uint32_t ICAP_RESULT_BYTES = 16;
// Same value as ICAP_FAILED but for the other direction: this one is written to REG_ICAP to begin
// a command, the other is tested in the status read back from it.
constexpr uint8_t ICAP_ARM = 0x10;
constexpr uint8_t ICAP_BUSY = 0x01;
constexpr uint8_t ICAP_FAILED = 0x10;
constexpr int ICAP_BUSY_REPORT = 100;  // reads between busy lines
// Upper bound on status reads for one command. With a line every ICAP_BUSY_REPORT reads, a port
// that stays busy prints 100 lines before icap_cmd() gives up.
constexpr int ICAP_BUSY_MAX = 10000;
constexpr int ICAP_OP_ID = 1;
constexpr int ICAP_OP_GENERAL2 = 4;
// Not a port operation: s3an_icap_cmd() catches it and runs the icap_test() loop, so it must not
// reach icap_cmd(), which would turn it into a command byte.
constexpr int ICAP_OP_TEST = -1;
constexpr int ICAP_REPEATS = 20;
constexpr size_t ICAP_ID_BYTES = 4;

struct icap_id {
    uint32_t word;
    const char *name;
};
// Words searched for in an ICAP id result. They are compared as big-endian values at each byte
// offset, so an entry needs no alignment within the result.
constexpr icap_id ICAP_IDS[] = {
    {0x22628093, " 700 AN"},
    {0x22630093, "1400 AN"},
};

// The command words and their operations, tried in this order.
constexpr const char *ICAP_WORDS[] = {"1rd", "id", "1wr", "reload", "2rd", "2wr", "abort", "test"};
// Paired with ICAP_WORDS by index: the position of the matched word selects the operation here.
// The assertion below catches only a difference in length, so a word that moves must take its
// operation along.
constexpr int ICAP_OPS[] = {0, ICAP_OP_ID, 2, 3, ICAP_OP_GENERAL2, 6, 7, ICAP_OP_TEST};
static_assert(std::size(ICAP_WORDS) == std::size(ICAP_OPS));

// Names one bit of a debug register. The names end in a space because s3an_print_bits() prints
// them back to back.
struct bit_name {
    uint8_t mask;
    const char *name;
};
constexpr bit_name DEBUG_STATUS_BITS[] = {
    {0x80, "ldr_done "}, {0x10, "image_dono "}, {0x08, "sm_err "},
    {0x04, "image_err "}, {0x02, "ctrl_err "},  {0x01, "image_sel "},
};
constexpr bit_name DEBUG_LOADER_BITS[] = {
    {0x08, "force_nold "}, {0x04, "man_load "}, {0x02, "man_wait "}, {0x01, "man_mode "},
};

// ---- arguments --------------------------------------------------------------------------

// A number the operator typed, 0 up to hi (a 0x prefix hexadecimal).
bool s3an_number(const char *text, uint32_t hi, uint32_t *out)
{
    return rigsh_number(text, 0, 0, hi, out) == 0;
}

// The flash size of the record, never negative.
uint32_t s3an_total(void)
{
    // The clamp matters because of the cast: a total_size of -1 would otherwise become 4294967295
    // and let nearly every range through s3an_in_flash().
    return static_cast<uint32_t>(std::max(rigsh_s3an.flash_info.total_size, 0));
}

// The sum is taken in 64 bits so that it cannot wrap for the ranges the commands build. Offset
// 0xFFFFFFFF with length 2 gives 0x100000001 and is refused, where a 32-bit sum would be 1 and
// pass. A range that ends exactly at the flash size is accepted.
bool s3an_in_flash(uint64_t offset, uint64_t length)
{
    return offset + length <= s3an_total();
}

// A sector that lies inside the flash, else told.
bool s3an_sector_in_flash(uint32_t sector)
{
    // A sector size of 0, as in the record before any status read, refuses every sector instead of
    // accepting an empty range. The 64-bit type also keeps the product sector * size from
    // wrapping.
    uint64_t size = static_cast<uint64_t>(std::max(rigsh_s3an.flash_info.sector_size, 0));
    if (size > 0 && s3an_in_flash(sector * size, size))
        return true;
    printf("sector %u is not in the flash\n", sector);
    return false;
}

// A buffer the operator sized: null after telling that memory ran out.
std::unique_ptr<uint8_t[]> s3an_buffer(uint32_t n)
{
    // The nothrow form gives null instead of an exception, and errno is set by hand because
    // operator new does not promise to set it. The bytes are not initialized, so a caller must
    // fill the buffer before using it.
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[n]);
    if (!buf) {
        errno = ENOMEM;
        perror("malloc");
    }
    return buf;
}

// i2c_read() gives the number of bytes transferred, so anything but 1 is a failure. The device is
// whichever one the record names at the time of the call.
int s3an_reg_read(int32_t reg, uint8_t *value)
{
    return i2c_read(rigsh_s3an.devid, reg, value, 1) == 1 ? 0 : -1;
}

int s3an_reg_write(int32_t reg, uint8_t value)
{
    return i2c_write(rigsh_s3an.devid, reg, &value, 1) == 1 ? 0 : -1;
}

// Refreshes the flash geometry inside the shared record. Commands that work out sectors, pages,
// banks or the control offset call this first, since the start-up record has only a page size.
int s3an_read_status_now(void)
{
    return s3an_read_status(&rigsh_s3an, &rigsh_s3an.flash_info);
}

// Ends the window opened by pem_select(1). A failure is only printed: by then the command's work
// is done and its result stays as it was.
void s3an_pem_close(void)
{
    if (pem_select(0) != 0)
        printf("pem close failed\n");
}

// The table length is deduced, so a table can grow without a change here. Names come out in table
// order, and a set bit without an entry shows only in the hex value: status 0x90 prints "ldr_done
// image_dono ".
template <size_t N>
void s3an_print_bits(int reg, uint8_t value, const bit_name (&bits)[N])
{
    printf("debug %d: 0x%02x: ", reg, value);
    for (const bit_name &b : bits)
        if (value & b.mask)
            printf("%s", b.name);
    printf("\n");
}

// ---- commands ---------------------------------------------------------------------------

int s3an_detect_cmd(int argc, char **argv)
{
    if (argc != 2) {
        printf("Usage: s3an-detect <slot | devid>\n");
        return 0;
    }
    uint32_t n = 0;
    if (!s3an_number(argv[1], RIGSH_DEVID_MAX, &n)) {
        printf("Usage: s3an-detect <slot | devid>\n");
        return 0;
    }
    // Numbers up to 16 are slots: slot 2 becomes 2 + 31 = 33, or 0x21, the start-up default. 0x25
    // is above 16 and is kept as a device id, which the next line reports as slot 6. The choice is
    // stored before the module is contacted, so later commands use this device even when detection
    // fails.
    rigsh_s3an.devid = n > HIGHEST_SLOT ? n : n + SLOT_DEV_BASE;
    printf("Detecting S3AN @ Slot %d (devid 0x%x)\n", static_cast<int>(rigsh_s3an.devid - SLOT_DEV_BASE),
           rigsh_s3an.devid);
    if (s3an_read_status_now() != 0) {
        printf("Error reading status!\n");
        return 0;
    }
    print_s3an_status(&rigsh_s3an);
    uint8_t high = 0, low = 0, status = 0, loader = 0;
    if (s3an_reg_read(REG_VERSION_HIGH, &high) != 0 || s3an_reg_read(REG_VERSION_LOW, &low) != 0 ||
        s3an_reg_read(REG_DEBUG_STATUS, &status) != 0 || s3an_reg_read(REG_DEBUG_LOADER, &loader) != 0) {
        printf("Error reading status!\n");
        return 0;
    }
    // An F in either hex digit of the high version byte marks a testing build: 0xF2 and 0x1F both
    // do, 0x12 does not. The low byte plays no part.
    bool testing = (high & 0xF0) == 0xF0 || (high & 0x0F) == 0x0F;
    printf("Loaded version %x.%x %s\n", high, low, testing ? "... TESTING VERSION ..." : "... RELEASE VERSION ...");
    s3an_print_bits(REG_DEBUG_STATUS, status, DEBUG_STATUS_BITS);
    s3an_print_bits(REG_DEBUG_LOADER, loader, DEBUG_LOADER_BITS);
    return 0;
}

int s3an_read_info_cmd(int argc, char **)
{
    if (argc != 1) {
        printf("Usage: s3an-read-info\n");
        return 0;
    }
    uint8_t info[4];
    if (s3an_read_info(&rigsh_s3an, info) != 0) {
        printf("read info failed\n");
        return 0;
    }
    printf("mfg code %x\n", info[0]);
    printf("family code %x\n", info[1]);
    printf("device id %x\n", info[2]);
    printf("extended info %x\n", info[3]);
    return 0;
}

int s3an_read_status_cmd(int argc, char **)
{
    if (argc != 1) {
        printf("Usage: s3an-read-status\n");
        return 0;
    }
    if (s3an_read_status_now() != 0) {
        printf("read status failed\n");
        return 0;
    }
    print_s3an_status(&rigsh_s3an);
    return 0;
}

int s3an_read_flash_cmd(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        printf("Usage: s3an-read-flash <file|-> [<start> [<length>]]]\n");
        return 0;
    }
    // Without a length the whole flash is read. The size comes from the record, which holds 0
    // until it is filled, hence the hint about s3an-read-status below.
    uint32_t start = 0, length = s3an_total();
    if ((argc > 2 && !s3an_number(argv[2], UINT32_MAX, &start)) ||
        (argc > 3 && !s3an_number(argv[3], UINT32_MAX, &length))) {
        printf("Usage: s3an-read-flash <file|-> [<start> [<length>]]]\n");
        return 0;
    }
    if (length == 0) {
        printf("length zero? Maybe s3an-read-status first?\n");
        return 0;
    }
    // The operator's length sizes the buffer: nothing past the flash.
    if (!s3an_in_flash(start, length)) {
        printf("read failed\n");
        return 0;
    }
    // The range check above keeps length within total_size, a signed 32-bit value, so the cast to
    // int for hexdump() cannot turn negative.
    auto buf = s3an_buffer(length);
    if (!buf)
        return 0;
    if (pem_select(1) != 0) {
        printf("pem open failed\n");
        return 0;
    }
    if (s3an_read_flash(&rigsh_s3an, start, buf.get(), length) != 0) {
        printf("read failed\n");
        return 0;
    }
    // The dump starts its addresses at the flash offset that was read, not at 0. With a file name
    // the same bytes are saved raw instead.
    if (strcmp(argv[1], "-") == 0)
        hexdump(nullptr, nullptr, start, buf.get(), static_cast<int>(length));
    else if (loader_save_file(argv[1], buf.get(), length) != 0)
        return 0;
    s3an_pem_close();
    return 0;
}

// Reads exactly length bytes of the file: 0, or -1 after perror.
int s3an_load(int fd, uint8_t *data, uint32_t length)
{
    // read() may return less than asked, so the loop goes on from where the last call stopped. A
    // call interrupted by a signal is repeated and does not count as an error.
    for (uint32_t done = 0; done < length;) {
        ssize_t n = read(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENODATA;  // the file is shorter than the size asked for
            perror("read");
            return -1;
        }
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

int s3an_write_flash_cmd(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        printf("Usage: s3an-write-flash <file> [<start> [<size>]]]\n");
        return 0;
    }
    uint32_t start = 0, asked = 0;
    if ((argc > 2 && !s3an_number(argv[2], UINT32_MAX, &start)) ||
        (argc > 3 && !s3an_number(argv[3], UINT32_MAX, &asked))) {
        printf("Usage: s3an-write-flash <file> [<start> [<size>]]]\n");
        return 0;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror("open");
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        perror("stat");
        close(fd);
        return 0;
    }
    // The size stays 64 bits wide until it has been cut to the flash size, so a file of 4 GiB or
    // more is not shortened by the conversion first. An explicit size wins over the file's own; if
    // it is larger than the file, s3an_load() fails.
    uint64_t size = argc > 3 ? asked : static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
    if (size > s3an_total()) {
        size = s3an_total();
        printf("truncating size to %d\n", static_cast<int>(size));
    }
    if (size == 0) {
        printf("length zero?\n");
        close(fd);
        return 0;
    }
    uint32_t length = static_cast<uint32_t>(size);
    auto buf = s3an_buffer(length);
    // The whole image is in memory before the flash is written, so a short or unreadable file ends
    // the command with the flash unchanged. A null buffer has already been reported by
    // s3an_buffer().
    int rc = buf ? s3an_load(fd, buf.get(), length) : -1;
    close(fd);
    if (rc != 0)
        return 0;
    if (s3an_write_flash(&rigsh_s3an, start, buf.get(), length) != 0)
        printf("write failed\n");
    return 0;
}

int s3an_read_meta_cmd(int, char **)
{
    printf("Note: Metadata is only correct if the images are written from REV files!\n");
    if (s3an_read_status_now() != 0) {
        printf("read status failed\n");
        return -1;
    }
    if (pem_select(1) != 0) {
        printf("pem open failed\n");
        return 0;
    }
    char rule[META_RULE + 1];
    memset(rule, '-', META_RULE);
    rule[META_RULE] = '\0';
    // Bounded by S3AN_IMAGES as well as by the count from the record. An image whose information
    // cannot be read is skipped, and the remaining ones are still shown.
    int images = std::min(s3an_num_images(&rigsh_s3an), S3AN_IMAGES);
    for (int i = 0; i < images; i++) {
        nv_bank_info row;
        if (s3an_read_image_info(&rigsh_s3an, i, &row) != 0) {
            printf("reading image %d info failed\n", i);
            continue;
        }
        // The lookup can come back null for a value it has no text for, in which case the plain
        // number is printed below.
        const char *status = convert_enum(ENUM_NV_STATUS, row.Status, ENUM_TEXT);
        printf("%s\n", rule);
        printf("Image %d\n", i);
        printf("%s\n", rule);
        printf("       bank: %d\n", static_cast<int>(row.Bank));
        printf("    version: %s\n", row.Version);
        printf("       desc: %s\n", row.Descr);
        if (status)
            printf("     status: %s\n", status);
        else
            printf("     status: %u\n", row.Status);
        printf("nvram magic: %x\n", row.Cksum);
        printf("\n");
    }
    s3an_pem_close();
    return 0;
}

int s3an_read_control_cmd(int argc, char **)
{
    if (argc != 1) {
        printf("Usage: s3an-read-control\n");
        return 0;
    }
    if (s3an_read_status_now() != 0) {
        printf("read status failed\n");
        return -1;
    }
    if (pem_select(1) != 0) {
        printf("pem open failed\n");
        return 0;
    }
    // Signed so that a negative value can mean failure; otherwise it is the virtual start offset
    // of the active image, which is turned into a sector for display.
    int32_t active = s3an_read_active(&rigsh_s3an);
    if (active < 0) {
        printf("read control failed!\n");
        return 0;
    }
    printf("start offset %d (sector %d)\n", static_cast<int>(active),
           static_cast<int>(s3an_sector_of_virt(&rigsh_s3an, static_cast<uint32_t>(active))));
    const s3an_flash_info &fi = rigsh_s3an.flash_info;
    uint32_t page = static_cast<uint32_t>(fi.page_size);
    auto buf = s3an_buffer(page);
    if (!buf)
        return 0;
    if (s3an_read_flash(&rigsh_s3an, static_cast<uint32_t>(fi.control_offset), buf.get(), page) != 0) {
        printf("read failed\n");
        return 0;
    }
    hexdump(nullptr, "control page", static_cast<uint32_t>(fi.control_offset), buf.get(), static_cast<int>(page));
    s3an_pem_close();
    return 0;
}

int s3an_write_control_cmd(int argc, char **argv)
{
    if (argc > 2) {
        printf("Usage: s3an-write-control [<start sector>]\n");
        return 0;
    }
    // Without an argument, sector 0 is made the active start.
    uint32_t sector = 0;
    if (argc > 1 && !s3an_number(argv[1], S3AN_SECTOR_MAX, &sector)) {
        printf("Usage: s3an-write-control [<start sector>]\n");
        return 0;
    }
    if (s3an_read_status_now() != 0) {
        printf("read status failed!\n");
        return -1;
    }
    if (pem_select(1) != 0) {
        printf("pem open failed\n");
        return 0;
    }
    // Has to follow the status read, which supplies the sector and flash sizes that the check and
    // the conversion below rely on. The control page is left alone when the sector does not fit.
    if (!s3an_sector_in_flash(sector)) {
        s3an_pem_close();
        return 0;
    }
    // The operator gives a sector number, but the active image is recorded by virtual address, the
    // same form that s3an_read_control_cmd() converts back to a sector.
    if (s3an_write_active(&rigsh_s3an, s3an_sector_to_virt(&rigsh_s3an, sector)) != 0) {
        printf("write control failed!\n");
        return 0;
    }
    s3an_pem_close();
    return 0;
}

// Erases a range that lies inside the flash: 0, or -1 after "erase failed!".
int s3an_erase_range(uint64_t offset, uint64_t length)
{
    // Offset and length are still 64 bits wide here, so the products made by s3an_erase_form() are
    // checked at full size. Only after this check do the casts to 32 bits below lose nothing.
    if (!s3an_in_flash(offset, length)) {
        printf("0x%llx bytes from 0x%llx are not on the flash (0x%x bytes)\n", static_cast<unsigned long long>(length),
               static_cast<unsigned long long>(offset), static_cast<unsigned>(s3an_total()));
        return -1;
    }
    if (s3an_erase_flash(&rigsh_s3an, static_cast<uint32_t>(offset), static_cast<uint32_t>(length)) != 0) {
        printf("erase failed!\n");
        return -1;
    }
    return 0;
}

constexpr const char *ERASE_ONE_WORDS[] = {"all", "control"};
// Values are positions in ERASE_ONE_WORDS, because loader_word() returns the index of the match.
// Reordering one means reordering the other.
enum { ERASE_ALL, ERASE_CONTROL };
constexpr const char *ERASE_TWO_WORDS[] = {"sector", "page", "bank"};
// Positions in ERASE_TWO_WORDS, under the same rule as the one-word forms.
enum { ERASE_SECTOR, ERASE_PAGE, ERASE_BANK };

// The numbers of the two-word forms, read before the module is asked
// anything: 0, or -1 when a word is no number of its argument.
int s3an_erase_numbers(int argc, char **argv, uint32_t *first, uint32_t *count)
{
    // Other word counts carry no numbers and succeed with the outputs untouched. For a keyword
    // form only count is set, to the sector, page or bank number; first is used only by the offset
    // and length form.
    if (argc != 3)
        return 0;
    switch (loader_word(argv[1], ERASE_TWO_WORDS)) {
    case ERASE_SECTOR:
        return s3an_number(argv[2], S3AN_SECTOR_MAX, count) ? 0 : -1;
    case ERASE_PAGE:
        return s3an_number(argv[2], S3AN_PAGE_MAX, count) ? 0 : -1;
    case ERASE_BANK:
        return s3an_number(argv[2], 0xFF, count) ? 0 : -1;
    default:
        return s3an_number(argv[1], UINT32_MAX, first) && s3an_number(argv[2], UINT32_MAX, count) ? 0 : -1;
    }
}

// One form of s3an-erase: 0, -1 for a bad bank, 1 when the arguments are
// no form.
int s3an_erase_form(int argc, char **argv)
{
    const s3an_flash_info &fi = rigsh_s3an.flash_info;
    if (argc == 2) {
        switch (loader_word(argv[1], ERASE_ONE_WORDS)) {
        case ERASE_ALL:
            // The result is dropped because s3an_erase_range() has already printed its message. A
            // failed erase therefore still counts as a recognized form, and no usage text follows
            // it.
            s3an_erase_range(0, s3an_total());
            return 0;
        case ERASE_CONTROL:
            s3an_erase_range(static_cast<uint32_t>(fi.control_offset), static_cast<uint32_t>(fi.page_size));
            return 0;
        default:
            return 1;
        }
    }
    if (argc != 3)
        return 1;
    uint32_t first = 0, number = 0;
    if (s3an_erase_numbers(argc, argv, &first, &number) != 0)
        return 1;
    // Widened before the multiplications below, so that a large sector or page number cannot wrap
    // into a valid offset. With 264-byte pages, page 3 is offset 792 and length 264.
    uint64_t count = number;
    switch (loader_word(argv[1], ERASE_TWO_WORDS)) {
    case ERASE_SECTOR:
        s3an_erase_range(count * static_cast<uint32_t>(fi.sector_size), static_cast<uint32_t>(fi.sector_size));
        return 0;
    case ERASE_PAGE:
        s3an_erase_range(count * static_cast<uint32_t>(fi.page_size), static_cast<uint32_t>(fi.page_size));
        return 0;
    case ERASE_BANK: {
        int images = s3an_num_images(&rigsh_s3an);
        // Banks count from 1, as the images do in print_s3an_status(), whereas
        // s3an_read_meta_cmd() numbers them from 0. Bank 1 is image_offset[0]; refusing 0 and
        // anything above S3AN_IMAGES keeps the index in bounds.
        if (count < 1 || count > static_cast<uint64_t>(std::min(images, S3AN_IMAGES))) {
            printf("invalid bank %d, there are only %d images!\n", static_cast<int>(count), images);
            return -1;
        }
        s3an_erase_range(static_cast<uint32_t>(fi.image_offset[count - 1]),
                         static_cast<uint32_t>(s3an_image_size(&rigsh_s3an)));
        return 0;
    }
    default:
        s3an_erase_range(first, count);
        return 0;
    }
}

int s3an_erase_cmd(int argc, char **argv)
{
    // A wrong word count is told before the module is asked anything.
    uint32_t first = 0, count = 0;
    // This first pass only checks that the numbers parse, and its results are not used:
    // s3an_erase_form() reads them again once the geometry is fresh. An unknown single word passes
    // here and is turned down there.
    bool counted = (argc == 2 || argc == 3) && s3an_erase_numbers(argc, argv, &first, &count) == 0;
    if (counted && s3an_read_status_now() != 0) {
        printf("read status failed!\n");
        return -1;
    }
    struct timespec t0, t1;
    // Started after the status read, so that exchange is not part of the time. The monotonic clock
    // is not moved by changes to the wall clock.
    clock_monotonic(&t0);
    int rc = counted ? s3an_erase_form(argc, argv) : 1;
    if (rc > 0) {
        printf("s3an-erase sector X\n");
        printf("s3an-erase page X\n");
        printf("s3an-erase bank X\n");
        printf("s3an-erase <offset> <length>\n");
        printf("s3an-erase control\n");
        printf("s3an-erase all\n");
        rc = 0;
    }
    clock_monotonic(&t1);
    char took[40];
    // The nanosecond difference may be negative and the sum still comes out right: from 1.9 s to
    // 3.1 s is 2e9 - 0.8e9 = 1.2e9 ns.
    how_long(static_cast<long double>(t1.tv_sec - t0.tv_sec) * 1e9L + static_cast<long double>(t1.tv_nsec - t0.tv_nsec),
             took, sizeof took);
    printf("erase all took %s\n", took);
    return rc;
}

// Holds pointers into rigsh_s3an rather than copies, so the get and set commands work on the same
// values that the flash commands use.
const loader_vars s3an_vars = {
    .set_name = "s3an-set",
    .debug = &rigsh_s3an.debug,
    .verbose = &rigsh_s3an.verbose,
    .devid = &rigsh_s3an.devid,
    .page_size = &rigsh_s3an.flash_info.page_size,
    .total_size = &rigsh_s3an.flash_info.total_size,
    .total_size_clamped = false,
    .page_size_refused = nullptr,
    .geometry_changed = nullptr,
    .pem = pem_select,
};

int s3an_get_cmd(int, char **)
{
    return loader_vars_get(&s3an_vars);
}

int s3an_set_cmd(int argc, char **argv)
{
    return loader_vars_set(&s3an_vars, argc, argv);
}

int s3an_icap_cmd(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "s3an-icap <rd|wr|reload|id>\n");
        return 0;
    }
    int k = loader_word(argv[1], ICAP_WORDS);
    if (k < 0) {
        printf("unknown command\n");
        return 0;
    }
    int op = ICAP_OPS[k];
    if (op == ICAP_OP_TEST) {
        rigsh_stop_begin();
        // The body is empty because each call in the condition is one full round. A round that
        // fails ends the loop, and the operator's stop is looked at between rounds.
        while (icap_test() == 0 && !rigsh_stopped()) {
        }
        rigsh_stop_end();
        return 0;
    }
    uint8_t buf[ICAP_RESULT_BYTES];
    // The begin and end calls bracket the wait so that rigsh_stopped() inside icap_cmd() can end a
    // long poll.
    rigsh_stop_begin();
    int rc = icap_cmd(op, buf, sizeof buf);
    rigsh_stop_end();
    if (rc != 0) {
        printf("fail\n");
        return 0;
    }
    // The dump is numbered from register 170, so its addresses are the loader's register numbers.
    hexdump(nullptr, "icap", REG_ICAP_RESULT, buf, sizeof buf);
    if (op == ICAP_OP_GENERAL2)
        printf("general2[31:24] is 0x%x\n", buf[3]);
    else if (op == ICAP_OP_ID)
        icap_match_id(buf);
    return 0;
}

int s3an_reboot_cmd(int, char **)
{
    if (s3an_reboot(rigsh_s3an.devid) != 0)
        printf("reboot failed\n");
    return 0;
}

// Prints the text s3an_status() collected, and says so when there is none. The print is bounded by
// the length and relies on no terminator, and the buffer is released on the failure path too.
int s3an_status_cmd(int, char **)
{
    sbuf text = {};
    if (s3an_status(&rigsh_s3an, &text) != 0)
        printf("unable to read status!\n");
    else if (text.len == 0)
        printf("no news is good news!\n");
    else
        printf("%.*s", static_cast<int>(text.len), text.buf);
    sbfree(&text);
    return 0;
}

// Command names and their handlers. Only the erase entry carries an argument pattern; its number
// ranges repeat the limits in s3an_erase_numbers(), so the two must be changed together.
const rigsh_cmd s3an_cmds[] = {
    {"s3an-detect", s3an_detect_cmd},
    {"s3an-read-info", s3an_read_info_cmd},
    {"s3an-read-status", s3an_read_status_cmd},
    {"s3an-read-flash", s3an_read_flash_cmd},
    {"s3an-read-meta", s3an_read_meta_cmd},
    {"s3an-write-flash", s3an_write_flash_cmd},
    {"s3an-read-control", s3an_read_control_cmd},
    {"s3an-write-control", s3an_write_control_cmd},
    // Keywords may be cut short ("a" is all), in any case; numbers in any base.
    {"s3an-erase", s3an_erase_cmd,
     "all+,control+ | sector+,page+ <number:n0-0xffff> | bank+ <bank:n0-255> | <offset:n0-0xffffffff> "
     "<length:n0-0xffffffff>"},
    {"s3an-get", s3an_get_cmd},
    {"s3an-set", s3an_set_cmd},
    {"s3an-icap", s3an_icap_cmd},
    {"s3an-test", s3an_test_cmd},
    {"s3an-prog", s3an_prog_cmd},
    {"s3an-prepare-mcs", s3an_prepare_mcs_cmd},
    {"s3an-reboot", s3an_reboot_cmd},
    {"s3an-status", s3an_status_cmd},
};

}  // namespace

namespace {

// Constant: the record holds its values before any other start-up code runs.
constexpr s3an_loader s3an_record(void)
{
    // Value initialization leaves the remaining fields zero, among them the total and sector
    // sizes. Range checks therefore admit no flash data until the geometry has been filled in.
    s3an_loader s = {};
    s.name = s3an_record_name;
    s.devid = S3AN_DEFAULT_DEV;
    s.verbose = 1;
    s.debug = 0;
    s.flash_info.page_size = S3AN_DEFAULT_PAGE;
    return s;
}

}  // namespace

// constinit makes the build fail if the initializer ever stops being a constant expression. It
// does not make the record const: the commands change it as they run.
constinit s3an_loader rigsh_s3an = s3an_record();

// Opens or closes the window on the device the record currently names: nonzero writes 0x41 to
// register 0, zero writes 0. The caller that opens it is the one to close it.
int pem_select(int on)
{
    return s3an_reg_write(REG_PEM_ENABLE, on ? PEM_ENABLE : 0);
}

void print_s3an_status(const s3an_loader *s)
{
    const s3an_flash_info &fi = s->flash_info;
    printf("page size %d bytes,", static_cast<int>(fi.page_size));
    // The quote flag groups the digits by the locale's rules; the plain "C" locale has no
    // grouping, so there the number prints undivided.
    printf(" %'d byte flash device\n", static_cast<int>(fi.total_size));
    printf("%d images supported, bitstream is %d bytes:\n", static_cast<int>(fi.num_images),
           static_cast<int>(fi.image_size));
    // Without a positive page and sector size there is no geometry for the address conversions
    // below, so no image lines are printed.
    int images = fi.page_size > 0 && fi.sector_size > 0 ? std::min(static_cast<int>(fi.num_images), S3AN_IMAGES) : 0;
    for (int i = 0; i < images; i++) {
        uint32_t at = static_cast<uint32_t>(fi.image_offset[i]);
        uint32_t sector = s3an_sector_of_virt(s, at);
        // Converting an address to its sector and back gives the start of that sector. If this
        // differs from the address, the image begins partway into a sector.
        if (s3an_sector_to_virt(s, sector) != at)
            printf(".. WARNING: image %d does not start on a sector boundry!\n", i + 1);
        printf("\timage %d: starting @ sector %d [physical: 0x%x / logical: 0x%x]\n", i + 1, static_cast<int>(sector),
               s3an_virt_to_phys(s, at), at);
    }
    if (fi.pem_scheme == S3AN_PEM_NEW)
        printf("Using new PEM select scheme in reg 5\n");
    else if (fi.pem_scheme == S3AN_PEM_OLD)
        printf("Using old PEM select scheme in ctrl2\n");
    else
        printf("Yow! Unknown PEM select scheme!\n");
}

// Runs one ICAP operation: arm the port, write the command, poll until the busy bit clears, then
// fetch the result. The command byte is the operation times two with the low bit set, so id (1) is
// sent as 3 and general2 (4) as 9. The result registers are read only after the port finishes
// without its failure bit. Gives -1 on any failed transfer, a timeout or the operator's stop.
int icap_cmd(int op, uint8_t *out, uint32_t n)
{
    if (n > ICAP_RESULT_BYTES || s3an_reg_write(REG_ICAP, ICAP_ARM) != 0 ||
        s3an_reg_write(REG_ICAP, static_cast<uint8_t>(op * 2 + 1)) != 0)
        return -1;
    // The loader clears the busy bit when the port is done; a port that
    // never does must not hang the shell.
    uint8_t status = 0;
    for (int reads = 1;; reads++) {
        if (s3an_reg_read(REG_ICAP, &status) != 0)
            return -1;
        if (!(status & ICAP_BUSY))
            break;
        if (reads % ICAP_BUSY_REPORT == 0)
            printf("busy %d (reg %d: 0x%x)\n", reads, static_cast<int>(REG_ICAP), status);
        if (reads >= ICAP_BUSY_MAX || rigsh_stopped())
            return -1;
    }
    if (status & ICAP_FAILED)
        return -1;
    return i2c_read(rigsh_s3an.devid, REG_ICAP_RESULT, out, n) == static_cast<int>(n) ? 0 : -1;
}

// Slides a four-byte window over the result one byte at a time, at offsets 0 to 12, since the id
// may start anywhere. The bytes 22 62 80 93 at offset 3 print a match for " 700 AN" with offset 3.
// The first match wins; buf must hold ICAP_RESULT_BYTES bytes.
int icap_match_id(const uint8_t *buf)
{
    for (size_t at = 0; at + ICAP_ID_BYTES <= ICAP_RESULT_BYTES; at++) {
        uint32_t word = get_be32(buf + at);
        for (const icap_id &id : ICAP_IDS) {
            if (word == id.word) {
                printf("MATCH %s (offset %d)\n", id.name, static_cast<int>(at));
                return 1;
            }
        }
    }
    printf("ID: NO MATCH\n");
    return 0;
}

namespace {

// Reads op again and again, each read against the first: 0, or -1 after
// the failure lines.  The operator's stop ends it as passed.
int icap_repeat(int op, const uint8_t *first, const char *fail_read)
{
    uint8_t next[ICAP_RESULT_BYTES];
    for (int i = 0; i < ICAP_REPEATS && !rigsh_stopped(); i++) {
        if (icap_cmd(op, next, sizeof next) != 0) {
            printf("%s\n", fail_read);
            return -1;
        }
        // All 16 bytes are compared, not only the id, so any change between reads counts as a
        // failure and both results are dumped for comparison.
        if (memcmp(first, next, sizeof next) != 0) {
            printf("fail compare!\n");
            hexdump(nullptr, "first read", 0, first, ICAP_RESULT_BYTES);
            hexdump(nullptr, "next read", 0, next, ICAP_RESULT_BYTES);
            return -1;
        }
    }
    return 0;
}

}  // namespace

// One round of the port test. A full round issues 42 commands: a reference read and 20 repeats for
// the id, then the same for general2. The caller's loop starts another round on 0 and ends on -1.
int icap_test(void)
{
    uint8_t first[ICAP_RESULT_BYTES];
    if (icap_cmd(ICAP_OP_ID, first, sizeof first) != 0) {
        printf("fail read id\n");
        return -1;
    }
    if (!icap_match_id(first)) {
        printf("ICAP ID invalid\n");
        hexdump(nullptr, "read", 0, first, sizeof first);
        return 0;
    }
    if (icap_repeat(ICAP_OP_ID, first, "fail read id") != 0)
        return -1;
    if (rigsh_stopped())
        return 0;
    // The buffer is reused: from here on it holds the general2 reference, and the id result is no
    // longer needed.
    if (icap_cmd(ICAP_OP_GENERAL2, first, sizeof first) != 0) {
        printf("fail read g2\n");
        return -1;
    }
    return icap_repeat(ICAP_OP_GENERAL2, first, "fail read g2");
}

void rigsh_add_s3an_cmds(void)
{
    rigsh_register(s3an_cmds, static_cast<int>(std::size(s3an_cmds)));
}
