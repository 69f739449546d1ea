// The altera group: detection and the flash layout, raw flash reads,
// writes and erases, the FAT and control pages, the active image, image
// programming (raw files and packages), the PEM window by hand and a
// reboot loop test.
//
// Loader registers read here (the flash code owns the rest): 0 the PEM
// window enable, 151-160 the loader's debug bytes (152 and 153 the MSEL
// pins), 254 and 255 the FPGA version.
#include "rigsh/altera.h"

#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "libtagtree/tagtree.h"
#include "rigsh/pem.h"
#include "rigsh/loader-vars.h"
#include "rigsh/rigsh.h"
#include "sbtd/firmware/loader-altera.h"
#include "sbtd/firmware/rev-api.h"

#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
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

// Gives the operator shell commands that inspect and reprogram an FPGA module's flash over I2C.
// State lives in the shared record rigsh_altera: altera-detect picks the device and fills
// flash_info, and later commands either insist on a valid layout or read it afresh before checking
// offsets and sizes. Flash reads and writes run between pem_open and pem_close, which switch a
// window on the current device. Programming goes from altera_prog_cmd through altera_file_dispatch
// to altera_write_bin or altera_write_rev. The bound callbacks near the end derive limits for the
// command table from the same layout.
char altera_record_name[] = "altera";

// By the slot rule below this is slot 2: 0x21 is 33, and 33 - 31 = 2.
constexpr uint32_t ALTERA_DEFAULT_DEV = 0x21;
constexpr int32_t ALTERA_DEFAULT_PAGE = 256;
// The PEM window moves at most this many bytes; the FAT entries and the
// control record must fit in a page.
constexpr int32_t ALTERA_PAGE_MAX = 256;
constexpr int32_t ALTERA_PAGE_MIN = ALTERA_IMAGES * ALTERA_FAT_ENTRY;

constexpr int32_t REG_PEM_ENABLE = 0;
constexpr int32_t REG_DEBUG = 151;
// Ten registers from 151 reach 160, so both MSEL registers lie in the block, at indexes 1 and 2.
constexpr uint32_t DEBUG_REGS = 10;
constexpr int32_t REG_MSEL = 152, REG_MSEL2 = 153;
constexpr uint8_t MSEL_MASK = 0x7F, MSEL2_MASK = 0x1F;
constexpr int32_t REG_VERSION_LOW = 254;
constexpr int32_t REG_VERSION_HIGH = 255;

constexpr uint32_t SLOT_DEV_BASE = 31;  // slot 1 is device 0x20
constexpr uint32_t HIGHEST_SLOT = 16;

constexpr uint32_t ENUM_NV_STATUS = 105;
constexpr int ENUM_TEXT = 2;
constexpr uint32_t TABLE_SYS_FIRMWARE = 6;
constexpr int META_RULE = 44;

constexpr uint8_t IMAGE_END_MARK = 0x01;
// The control record is two sector bytes followed by two 4-byte sizes, ten bytes in all, so the
// sum over bytes 0 to 9 sits at index 10.
constexpr int CONTROL_SUM_AT = 10;
constexpr uint8_t NO_SECTOR = ALTERA_NO_SECTOR;

constexpr uint32_t PEM_BYTES = 256;

// altera-test: one read of the version every 100 ms, 100 at most.
constexpr unsigned TEST_PAUSE_MS = 100;
constexpr int TEST_MAX_READS = 100;

constexpr const char *DETECT_FIRST = "'altera-detect' first";

// ---- arguments and small helpers ------------------------------------------------------------

// A number the operator typed, 0 up to hi (a 0x prefix hexadecimal).
bool altera_number(const char *text, uint32_t hi, uint32_t *out)
{
    return rigsh_number(text, 0, 0, hi, out) == 0;
}

// A reference to the live record, not a copy: when flash_info_now refreshes the layout, the new
// numbers show through references already held.
const altera_flash_info &geometry(void)
{
    return rigsh_altera.flash_info;
}

// The record's sizes are signed. A negative one becomes 0 here, not a huge unsigned number, and
// with a total of 0 no range of one byte or more passes in_flash.
uint32_t total_size(void)
{
    return static_cast<uint32_t>(std::max(geometry().total_size, 0));
}

uint32_t page_size(void)
{
    return static_cast<uint32_t>(std::max(geometry().page_size, 0));
}

// Can be 0 before detection. Code that divides by it tests for that first, and round_up takes a
// unit of 0 as no rounding.
uint32_t sector_size(void)
{
    return static_cast<uint32_t>(std::max(geometry().sector_size, 0));
}

bool in_flash(uint64_t offset, uint64_t length)
{
    // The arguments are 64 bits wide so that the sum of two 32-bit numbers cannot wrap: 0xFFFFFFFF
    // + 2 stays 0x100000001 and is refused. A range that ends exactly at the flash size is
    // accepted.
    return offset + length <= total_size();
}

uint64_t round_up(uint64_t n, uint32_t unit)
{
    // With a unit of 256, 300 becomes 512 and 512 stays 512.
    return unit ? (n + unit - 1) / unit * unit : n;
}

// The detect-first commands: 1 after the line when no detection holds.
bool not_detected(void)
{
    if (geometry().valid)
        return false;
    printf("%s\n", DETECT_FIRST);
    return true;
}

int flash_info_now(void)
{
    return altera_get_flash_info(&rigsh_altera, &rigsh_altera.flash_info);
}

// The cache belongs to one device and one page size: whatever changes
// either drops it, and the next use reads it again.
void drop_cache(void)
{
    // The pointer is cleared after the free, so dropping the cache twice in a row frees nothing
    // the second time.
    free(rigsh_altera.flash_info.cache);
    rigsh_altera.flash_info.cache = nullptr;
}

using byte_buffer = std::unique_ptr<uint8_t[]>;

// A zeroed buffer: null after telling that memory ran out.
byte_buffer altera_buffer(size_t n)
{
    // The trailing parentheses zero the bytes, which build_bin relies on for its padding. A
    // request for 0 bytes still gets one, so null only ever means that memory ran out.
    byte_buffer buf(new (std::nothrow) uint8_t[n ? n : 1]());
    if (!buf) {
        // A failed nothrow new need not set errno, so it is set by hand for perror to print the
        // right reason.
        errno = ENOMEM;
        perror("malloc");
    }
    return buf;
}

// After true the caller must reach pem_close on each way out. After false the message is already
// printed and there is nothing to close.
bool pem_open(void)
{
    if (altera_pem_enable(1) != 0) {
        printf("pem open failed\n");
        return false;
    }
    return true;
}

// Closes the window: 0, or -1 after "pem close failed".
int pem_close(void)
{
    if (altera_pem_enable(0) != 0) {
        printf("pem close failed\n");
        return -1;
    }
    return 0;
}

int reg_read(int32_t reg, uint8_t *value, uint32_t n = 1)
{
    // i2c_read gives the number of bytes read, so a short read counts as a failure just like an
    // error.
    return i2c_read(rigsh_altera.devid, reg, value, n) == static_cast<int>(n) ? 0 : -1;
}

uint8_t sum8(const uint8_t *bytes, size_t n)
{
    // The sum wraps at 256: 0xFF + 0x02 gives 0x01. Raw images and the control page both use it.
    uint8_t sum = 0;
    for (size_t i = 0; i < n; i++)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

void took_line(const char *what, const struct timespec &t0)
{
    struct timespec t1;
    clock_monotonic(&t1);
    char took[40];
    // The nanosecond difference may be negative and the seconds make up for it: from 1.9 s to 2.1
    // s is 1e9 - 8e8 = 2e8 ns.
    how_long(static_cast<long double>(t1.tv_sec - t0.tv_sec) * 1e9L + static_cast<long double>(t1.tv_nsec - t0.tv_nsec),
             took, sizeof took);
    printf("%s took %s\n", what, took);
}

// Reads exactly length bytes of the file: 0, or -1 with errno set (ENODATA
// when the file is shorter).
int load_file(int fd, uint8_t *data, uint32_t length)
{
    // read may hand back fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is simply repeated.
    for (uint32_t done = 0; done < length;) {
        ssize_t n = read(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // An end of file leaves errno untouched, so a code is set here; otherwise the caller's
            // perror would print some older error.
            if (n == 0)
                errno = ENODATA;
            return -1;
        }
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

// ---- detection and layout -------------------------------------------------------------------

int altera_detect_cmd(int argc, char **argv)
{
    if (argc != 2) {
        printf("Usage: altera-detect <slot | devid>\n");
        return 0;
    }
    uint32_t n = 0;
    if (!altera_number(argv[1], RIGSH_DEVID_MAX, &n)) {
        printf("Usage: altera-detect <slot | devid>\n");
        return 0;
    }
    // Numbers up to 16 are slots and larger ones are device numbers: 3 becomes 34 (0x22), while a
    // typed 0x22 is kept as it is.
    uint32_t devid = n > HIGHEST_SLOT ? n : n + SLOT_DEV_BASE;
    // Must be tested before devid is overwritten. Detecting the same device again keeps its cache.
    if (devid != rigsh_altera.devid)
        drop_cache();
    rigsh_altera.devid = devid;
    printf("Detecting ALTERA @ Slot %d (devid 0x%x)\n", static_cast<int>(devid - SLOT_DEV_BASE), devid);
    if (flash_info_now() != 0) {
        printf("Error reading flash info!\n");
        return 0;
    }
    print_altera_flash_info(&rigsh_altera);
    uint8_t high = 0, low = 0;
    if (reg_read(REG_VERSION_HIGH, &high) != 0 || reg_read(REG_VERSION_LOW, &low) != 0) {
        printf("Error reading version!\n");
        return 0;
    }
    // An F in either half of the high byte marks a testing version: 0x12 is a release, 0x1F and
    // 0xF2 are not.
    bool release = (high & 0xF0) != 0xF0 && (high & 0x0F) != 0x0F;
    printf("Loaded version %x.%x %s\n", high, low, release ? "... RELEASE VERSION ..." : "... TESTING VERSION ...");
    uint8_t debug[DEBUG_REGS];
    if (reg_read(REG_DEBUG, debug, DEBUG_REGS) != 0) {
        printf("Error reading debug registers!\n");
        return 0;
    }
    hexdump(nullptr, "debug 151-161", REG_DEBUG, debug, DEBUG_REGS);
    // The hint appears only when all the masked bits of both registers are set; one clear bit in
    // either of them is enough to suppress it.
    if ((debug[REG_MSEL - REG_DEBUG] & MSEL_MASK) == MSEL_MASK &&
        (debug[REG_MSEL2 - REG_DEBUG] & MSEL2_MASK) == MSEL2_MASK)
        printf("FIX MSEL PINS, or flip \"force nold\" switch/header\n");
    return 0;
}

int altera_reboot_cmd(int, char **)
{
    // Needs only the device number, so unlike the commands that check offsets it runs without a
    // detection.
    if (altera_reboot(rigsh_altera.devid) != 0)
        printf("reboot failed\n");
    return 0;
}

int altera_status_cmd(int, char **)
{
    if (not_detected())
        return 0;
    sbuf text = {};
    // An empty text with a successful read means the loader had nothing to report, which is kept
    // apart from a failed read. The text is printed by its length, and the buffer is released on
    // all three branches.
    if (altera_loader_status(&rigsh_altera, &text) != 0)
        printf("unable to read status!\n");
    else if (text.len == 0)
        printf("no news is good news!\n");
    else
        printf("%.*s", static_cast<int>(text.len), text.buf);
    sbfree(&text);
    return 0;
}

int altera_flash_info_cmd(int argc, char **)
{
    if (argc != 1) {
        printf("Usage: altera-flash-info\n");
        return 0;
    }
    if (flash_info_now() != 0) {
        printf("get flash_info failed\n");
        return 0;
    }
    print_altera_flash_info(&rigsh_altera);
    return 0;
}

int altera_read_info_cmd(int argc, char **)
{
    if (argc != 1) {
        printf("Usage: altera-read-info\n");
        return 0;
    }
    uint8_t info[3];
    if (altera_get_info(&rigsh_altera, info) != 0) {
        printf("read info failed\n");
        return 0;
    }
    printf("sid %x\n", info[0]);
    printf("id %x\n", info[1]);
    printf("stat %x\n", info[2]);
    return 0;
}

void print_meta_row(int image, const nv_bank_info &row, int32_t size, uint8_t image_sum)
{
    // One byte more than the dashes, for the terminator written below.
    char rule[META_RULE + 1];
    memset(rule, '-', META_RULE);
    rule[META_RULE] = '\0';
    printf("%s\n", rule);
    printf("Image %d\n", image);
    printf("%s\n", rule);
    printf("       bank: %d\n", static_cast<int>(row.Bank));
    printf("    version: %s\n", row.Version);
    printf("       desc: %s\n", row.Descr);
    // A status with no name in the table is printed as its number, so an unexpected value still
    // shows.
    if (const char *status = convert_enum(ENUM_NV_STATUS, row.Status, ENUM_TEXT))
        printf("     status: %s\n", status);
    else
        printf("     status: %u\n", row.Status);
    printf("nvram cksum: %x\n", row.Cksum);
    // A size below 1 means there is no image to describe, so the offset, end and checksum are left
    // out. The end shown is the first address after the image: offset 0x10000 and size 0x200 give
    // 0x10200.
    if (size >= 1) {
        uint32_t offset = static_cast<uint32_t>(std::max(altera_image_offset(&rigsh_altera, image), 0));
        printf("     offset: 0x%08x\n       size: %d (0x%x) bytes\n", offset, static_cast<int>(size),
               static_cast<unsigned>(size));
        printf("        end: 0x%08x\n       csum: 0x%02x\n", offset + static_cast<uint32_t>(size), image_sum);
    }
    printf("\n");
}

int altera_read_meta_cmd(int, char **)
{
    printf("Note: Metadata is only correct if the images are written from REV files!\n");
    if (flash_info_now() != 0) {
        printf("get flash_info failed\n");
        return -1;
    }
    if (!pem_open())
        return 0;
    // Stored in the shared record, so reading the metadata also refreshes which image counts as
    // active.
    rigsh_altera.active = altera_get_active(&rigsh_altera);
    // Limited by ALTERA_IMAGES as well as by the count the loader code gives for this layout.
    int images = std::min(altera_num_images(&rigsh_altera), ALTERA_IMAGES);
    for (int i = 0; i < images; i++) {
        // init_row sets the fields' values, not the bytes after a text's end.
        nv_bank_info row = {};
        init_row(TABLE_SYS_NVAREA, &row, 0);
        row.Bank = static_cast<uint32_t>(i);
        int32_t size = altera_image_size(&rigsh_altera, i);
        uint8_t image_sum = 0;
        // For an empty slot the row keeps the defaults from init_row and the sum stays 0. Since
        // row is declared inside the loop, no text is carried over from the image before.
        if (size >= 1)
            altera_read_image_info(&rigsh_altera, i, &row, &image_sum);
        print_meta_row(i, row, size, image_sum);
    }
    pem_close();
    return 0;
}

// ---- raw flash ------------------------------------------------------------------------------

int altera_read_flash_cmd(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        printf("Usage: altera-read-flash <file|-> [<start> [<length>]]]\n");
        return 0;
    }
    if (not_detected())
        return 0;
    // Without further arguments one page from the start of the flash is read.
    uint32_t start = 0, length = page_size();
    if ((argc > 2 && !altera_number(argv[2], UINT32_MAX, &start)) ||
        (argc > 3 && !altera_number(argv[3], UINT32_MAX, &length))) {
        printf("Usage: altera-read-flash <file|-> [<start> [<length>]]]\n");
        return 0;
    }
    // A length of 0 is either typed or the default taken from a page size of 0.
    if (length == 0) {
        printf("length zero? Maybe altera-read-status first?\n");
        return 0;
    }
    // The operator's length sizes the buffer: nothing past the flash.
    if (!in_flash(start, length)) {
        printf("0x%x bytes from 0x%x run past the end of the flash (0x%x bytes)\n", length, start, total_size());
        return 0;
    }
    byte_buffer buf = altera_buffer(length);
    // The buffer comes first, so running out of memory cannot leave the window open.
    if (!buf || !pem_open())
        return 0;
    int rc = altera_read_flash(&rigsh_altera, start, buf.get(), length);
    // Closed before the result is looked at, so the failure path needs no close of its own.
    pem_close();
    if (rc != 0) {
        printf("read failed\n");
        return 0;
    }
    if (strcmp(argv[1], "-") == 0)
        hexdump(nullptr, nullptr, start, buf.get(), static_cast<int>(length));
    else
        loader_save_file(argv[1], buf.get(), length);
    return 0;
}

int altera_write_flash_cmd(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        printf("Usage: altera-write-flash <file> [<start> [<size>]]]\n");
        return 0;
    }
    uint32_t start = 0, asked = 0;
    if ((argc > 2 && !altera_number(argv[2], UINT32_MAX, &start)) ||
        (argc > 3 && !altera_number(argv[3], UINT32_MAX, &asked))) {
        printf("Usage: altera-write-flash <file> [<start> [<size>]]]\n");
        return 0;
    }
    if (not_detected())
        return 0;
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
    // The word count decides, not the value: a typed size of 0 does not mean the whole file, it is
    // refused below. A typed size larger than the file fails in load_file, which wants every byte.
    uint64_t size = argc > 3 ? asked : static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
    // Cuts the size to the whole flash without regard to start; in_flash below checks the two
    // together. On a 0x1000-byte flash a 0x1800-byte file is cut and accepted at 0, but refused at
    // 0x100.
    if (size > total_size()) {
        size = total_size();
        printf("truncating size to %d\n", static_cast<int>(size));
    }
    if (size == 0) {
        printf("length zero?\n");
        close(fd);
        return 0;
    }
    uint32_t length = static_cast<uint32_t>(size);
    byte_buffer buf = altera_buffer(length);
    // The file is read completely before the window opens, so a read error leaves the flash
    // untouched.
    int rc = buf ? load_file(fd, buf.get(), length) : -1;
    if (buf && rc != 0)
        perror("read");
    close(fd);
    if (rc != 0)
        return 0;
    if (!in_flash(start, length)) {
        printf("0x%x bytes from 0x%x run past the end of the flash (0x%x bytes)\n", length, start, total_size());
        return 0;
    }
    if (!pem_open())
        return 0;
    if (altera_write_flash(&rigsh_altera, start, buf.get(), length) != 0)
        printf("write failed\n");
    pem_close();
    return 0;
}

// ---- FAT and control pages ------------------------------------------------------------------

// One page of the flash at offset, read with the window open: 0 or -1.
int read_page(uint32_t offset, uint8_t *page)
{
    if (!pem_open())
        return -1;
    // The caller's buffer must hold page_size() bytes. The window is closed whether or not the
    // read worked.
    int rc = altera_read_flash(&rigsh_altera, offset, page, page_size());
    pem_close();
    return rc;
}

int altera_read_fat_cmd(int argc, char **)
{
    if (argc != 1) {
        printf("Usage: altera-read-fat\n");
        return 0;
    }
    if (flash_info_now() != 0) {
        printf("get flash_info failed\n");
        return -1;
    }
    // Bound after the refresh above, and the page buffer is sized from the same layout, so the
    // dump at the end stays within it.
    const altera_flash_info &fi = geometry();
    byte_buffer page = altera_buffer(page_size());
    if (!page)
        return 0;
    if (read_page(static_cast<uint32_t>(fi.fat_offset), page.get()) != 0) {
        printf("read failed\n");
        return 0;
    }
    // A small page could hold fewer entries than there are images, so the loop keeps to whichever
    // is less.
    int entries = std::min(fi.page_size / ALTERA_FAT_ENTRY, ALTERA_IMAGES);
    for (int i = 0; i < entries; i++) {
        // An entry begins with the image size as four big-endian bytes, followed by one byte for
        // the start sector. With 0x10000-byte sectors, sector 2 is shown at 0x20000.
        const uint8_t *e = page.get() + i * ALTERA_FAT_ENTRY;
        uint32_t size = get_be32(e);
        uint8_t sector = e[4];
        printf("%d: %02x 0x%08x (%d bytes @ 0x%08x)\n", i, sector, size, static_cast<int>(size),
               sector * sector_size());
    }
    hexdump(nullptr, "fat page", static_cast<uint32_t>(fi.fat_offset), page.get(), fi.page_size);
    return 0;
}

int altera_read_control_cmd(int argc, char **)
{
    if (argc != 1) {
        printf("Usage: altera-read-control\n");
        return 0;
    }
    if (flash_info_now() != 0) {
        printf("get flash_info failed\n");
        return -1;
    }
    const altera_flash_info &fi = geometry();
    byte_buffer page = altera_buffer(page_size());
    if (!page)
        return 0;
    const uint8_t *c = page.get();
    if (read_page(static_cast<uint32_t>(fi.control_offset), page.get()) == 0) {
        for (int e = 0; e < 2; e++) {
            // Entry e has its sector at byte e and its size at 2 + 4 * e, so the main size is at
            // byte 2 and the second at byte 6.
            uint32_t size = get_be32(c + 2 + 4 * e);
            uint32_t start = c[e] * sector_size();
            printf(e == 0 ? "main 0x%02x size 0x%06x (%d)\n" : " red 0x%02x size 0x%06x (%d)\n", c[e], size,
                   static_cast<int>(size));
            printf(" 0x%08x - 0x%08x\n", start, start + size);
        }
        printf("csum 0x%02x\n", c[CONTROL_SUM_AT]);
        hexdump(nullptr, "control page", static_cast<uint32_t>(fi.control_offset), page.get(), fi.page_size);
    } else {
        printf("read failed\n");
    }
    // Runs after a failed read too. The buffer starts out zeroed, so a page that stayed all zero
    // sums to 0, matches its sum byte and gives no complaint.
    uint8_t sum = sum8(c, CONTROL_SUM_AT);
    if (sum != c[CONTROL_SUM_AT])
        printf("bad checksum %x != %x\n", c[CONTROL_SUM_AT], sum);
    return 0;
}

void write_control_usage(void)
{
    printf("usage: altera-write-control sector size [sector size]\n");
}

int altera_write_control_cmd(int argc, char **argv)
{
    if (argc < 3 || argc > 5) {
        write_control_usage();
        return 0;
    }
    // A sector number is one byte of the page.
    uint32_t sector[2] = {0, NO_SECTOR};
    uint32_t size[2] = {0, 0};
    // Odd arguments are sectors and even ones are sizes: 1 goes to sector[0], 2 to size[0], 3 to
    // sector[1], 4 to size[1]. When the last size is left out it stays 0.
    for (int i = 1; i < argc; i++)
        if (!altera_number(argv[i], i % 2 ? 0xFF : UINT32_MAX, i % 2 ? &sector[i / 2] : &size[i / 2 - 1])) {
            write_control_usage();
            return 0;
        }
    if (not_detected())
        return 0;
    // The first sector must exist; the second may be NO_SECTOR, its default, for no second entry.
    // A 0x100000-byte flash with 0x10000-byte sectors has 16, so 0x0F is the highest accepted.
    for (int i = 0; i < 2; i++)
        if ((i == 0 || sector[i] != NO_SECTOR) && sector_size() && sector[i] >= total_size() / sector_size()) {
            printf("sector 0x%x is not on the flash (0x%x sectors)\n", sector[i], total_size() / sector_size());
            return 0;
        }
    printf("setting 0x%x:%d[0x%x] 0x%x:%d[0x%x]\n", sector[0], static_cast<int>(size[0]), size[0], sector[1],
           static_cast<int>(size[1]), size[1]);
    // Nothing is lost in the narrowing, because the parsing above accepted at most 0xFF.
    const uint8_t sectors[2] = {static_cast<uint8_t>(sector[0]), static_cast<uint8_t>(sector[1])};
    if (!pem_open())
        return 0;
    if (altera_write_control(&rigsh_altera, sectors, size) != 0)
        printf("write control failed!\n");
    pem_close();
    return 0;
}

int altera_write_fat_cmd(int argc, char **argv)
{
    if (argc != 3) {
        printf("usage: altera-write-fat image size\n");
        return 0;
    }
    uint32_t image = 0, size = 0;
    if (!altera_number(argv[1], ALTERA_IMAGES - 1, &image) || !altera_number(argv[2], INT32_MAX, &size)) {
        printf("usage: altera-write-fat image size\n");
        return 0;
    }
    if (not_detected())
        return 0;
    // The size must stay below the slot size, so a size equal to it is refused. A negative
    // max_image_size counts as 0 and then nothing is accepted.
    if (size >= static_cast<uint32_t>(std::max(geometry().max_image_size, 0))) {
        printf("%u bytes do not fit an image slot (0x%x bytes)\n", size, geometry().max_image_size);
        return 0;
    }
    printf("setting image %d to %d (0x%x) bytes\n", static_cast<int>(image), static_cast<int>(size), size);
    if (!pem_open())
        return 0;
    if (altera_write_fat(&rigsh_altera, static_cast<int>(image), static_cast<int32_t>(size)) != 0)
        printf("write fat failed!\n");
    pem_close();
    return 0;
}

void print_invalid_image(void)
{
    printf("invalid image (must be 0 - %d)\n", static_cast<int>(altera_num_images(&rigsh_altera) - 1));
}

int altera_set_active_cmd(int argc, char **argv)
{
    if (argc > 2) {
        printf("usage: altera-set-active [image]\n");
        return 0;
    }
    // Without an argument the command selects image 1, not image 0.
    uint32_t asked = 1;
    if (argc > 1 && !altera_number(argv[1], ALTERA_IMAGES - 1, &asked)) {
        printf("usage: altera-set-active [image]\n");
        return 0;
    }
    if (not_detected())
        return 0;
    int image = static_cast<int>(asked);
    // The parsing only knew the fixed maximum, ALTERA_IMAGES; the layout detected may have fewer
    // images.
    if (image >= altera_num_images(&rigsh_altera)) {
        print_invalid_image();
        printf("usage: altera-set-active [image]\n");
        return 0;
    }
    if (!pem_open())
        return 0;
    printf("setting active image %d\n", image);
    if (altera_set_active(&rigsh_altera, image) != 0)
        printf("set active failed!\n");
    pem_close();
    return 0;
}

int altera_swap_active_cmd(int, char **)
{
    if (!pem_open())
        return 0;
    if (altera_swap(&rigsh_altera) != 0)
        printf("swap failed!\n");
    pem_close();
    return 0;
}

// ---- erase ----------------------------------------------------------------------------------

// Erases a range inside the flash: 0, or -1 after "erase failed!".
int erase_range(uint64_t offset, uint64_t length)
{
    // Checked while both numbers are still 64 bits wide. Once cast to 32 bits, a large sector
    // product could have turned into a valid offset.
    if (!in_flash(offset, length)) {
        printf("0x%llx bytes from 0x%llx are not on the flash (0x%x bytes)\n", static_cast<unsigned long long>(length),
               static_cast<unsigned long long>(offset), total_size());
        return -1;
    }
    if (altera_erase_flash(&rigsh_altera, static_cast<uint32_t>(offset), static_cast<uint32_t>(length)) != 0) {
        printf("erase failed!\n");
        return -1;
    }
    return 0;
}

// The words must stand in the order of the enum beside them, because loader_word answers with the
// position in the list.
constexpr const char *ERASE_ONE_WORDS[] = {"all", "control"};
enum { ERASE_ALL, ERASE_CONTROL };
constexpr const char *ERASE_TWO_WORDS[] = {"sector"};
enum { ERASE_SECTOR };

int erase_numbers(int argc, char **argv, uint32_t *first, uint32_t *count);

// One form of altera-erase: 0 when it was one, 1 when the arguments are
// no form.
int erase_form(int argc, char **argv)
{
    // A form that was recognised counts as 0 even if its erase failed, since erase_range has told
    // the operator already. Only unknown arguments lead to the usage text.
    const altera_flash_info &fi = geometry();
    uint64_t sector = sector_size();
    if (argc == 2) {
        switch (loader_word(argv[1], ERASE_ONE_WORDS)) {
        case ERASE_ALL:
            erase_range(0, total_size());
            return 0;
        case ERASE_CONTROL:
            // Erases the whole sector named by fat_sector, the one print_altera_flash_info lists
            // for both the FAT and the control page.
            erase_range(static_cast<uint64_t>(std::max(fi.fat_sector, 0)) * sector, sector);
            return 0;
        default:
            return 1;
        }
    }
    if (argc != 3)
        return 1;
    uint32_t first = 0, count = 0;
    if (erase_numbers(argc, argv, &first, &count) != 0)
        return 1;
    // In the sector form the number arrives in count and first stays 0. Sector 3 with 0x10000-byte
    // sectors erases 0x10000 bytes from 0x30000; the product is taken in 64 bits.
    if (loader_word(argv[1], ERASE_TWO_WORDS) == ERASE_SECTOR)
        erase_range(count * sector, sector);
    else
        erase_range(first, count);
    return 0;
}

// The numbers of the two-word forms, read before the module is asked
// anything: 0, or -1 when a word is no number of its argument.
int erase_numbers(int argc, char **argv, uint32_t *first, uint32_t *count)
{
    // The one-word forms carry no number, so there is nothing to refuse here.
    if (argc != 3)
        return 0;
    // A sector number is one byte of the control page.
    if (loader_word(argv[1], ERASE_TWO_WORDS) == ERASE_SECTOR)
        return altera_number(argv[2], 0xFF, count) ? 0 : -1;
    return altera_number(argv[1], UINT32_MAX, first) && altera_number(argv[2], UINT32_MAX, count) ? 0 : -1;
}

int altera_erase_cmd(int argc, char **argv)
{
    // A wrong word count is told before the module is asked anything.
    uint32_t first = 0, count = 0;
    // The numbers read here only decide whether to go on. erase_form reads them again for itself,
    // once the layout has been refreshed.
    bool counted = (argc == 2 || argc == 3) && erase_numbers(argc, argv, &first, &count) == 0;
    if (counted && flash_info_now() != 0) {
        printf("get flash_info failed!\n");
        return -1;
    }
    struct timespec t0;
    clock_monotonic(&t0);
    // With bad arguments the first test is enough and erase_form is not called, so nothing is
    // erased.
    if (!counted || erase_form(argc, argv) != 0) {
        printf("altera-erase sector <sector>\n");
        printf("altera-erase <offset> <length>\n");
        printf("altera-erase control\n");
        printf("altera-erase all\n");
    }
    took_line("erase all", t0);
    return 0;
}

// ---- settings -------------------------------------------------------------------------------

// The window and the page cache hold no more, the FAT no less.
bool altera_page_size_refused(uint32_t value)
{
    // Both ends are allowed. The result is true for a refusal, after the message, and false for a
    // value that may be used.
    if (value >= static_cast<uint32_t>(ALTERA_PAGE_MIN) && value <= static_cast<uint32_t>(ALTERA_PAGE_MAX))
        return false;
    printf("page_size must be %d - %d\n", static_cast<int>(ALTERA_PAGE_MIN), static_cast<int>(ALTERA_PAGE_MAX));
    return true;
}

// The pointers lead into rigsh_altera itself, so a setting changes the live record that the other
// commands read. The callbacks supply what is particular here: the page size range, dropping the
// cache and switching the window.
const loader_vars altera_vars = {
    .set_name = "altera-set",
    .debug = &rigsh_altera.debug,
    .verbose = &rigsh_altera.verbose,
    .devid = &rigsh_altera.devid,
    .page_size = &rigsh_altera.flash_info.page_size,
    .total_size = &rigsh_altera.flash_info.total_size,
    .total_size_clamped = true,
    .page_size_refused = altera_page_size_refused,
    .geometry_changed = drop_cache,
    .pem = altera_pem_enable,
};

int altera_get_cmd(int, char **)
{
    return loader_vars_get(&altera_vars);
}

int altera_set_cmd(int argc, char **argv)
{
    return loader_vars_set(&altera_vars, argc, argv);
}

// ---- the PEM window by hand -----------------------------------------------------------------

int altera_pem_cmd(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "Usage: altera-pem [open|close|read|memset]\n");
        return 0;
    }
    const char *cmd = argv[1];
    // Leaves the window open when the command returns; a later altera-pem close has to shut it.
    if (strcmp(cmd, "open") == 0) {
        pem_open();
        return 0;
    }
    if (strcmp(cmd, "close") == 0) {
        pem_close();
        return 0;
    }
    bool reading = strcmp(cmd, "read") == 0;
    if (!reading && strcmp(cmd, "memset") != 0) {
        printf("unknown cmd %s\n", cmd);
        return 0;
    }
    // Zeroed because memset sends this buffer as it stands, filling the window with 256 zero
    // bytes. For read it is the destination.
    uint8_t buf[PEM_BYTES] = {};
    if (!pem_open())
        return -1;
    // The data goes through PEM_DEV, while opening and closing the window is a register write to
    // the selected module.
    int n = reading ? i2c_read(PEM_DEV, 0, buf, PEM_BYTES) : i2c_write(PEM_DEV, 0, buf, PEM_BYTES);
    pem_close();
    // Tested after the close, so a short transfer does not leave the window open.
    if (n != static_cast<int>(PEM_BYTES)) {
        printf("%s\n", reading ? "pem read failed" : "pem write failed");
        return -1;
    }
    if (reading)
        hexdump(nullptr, "pem", 0, buf, PEM_BYTES);
    return 0;
}

// ---- reboot loop test -----------------------------------------------------------------------

// The version after a reboot: the reads that failed before it answered,
// -1 when it never did (or the operator stopped the wait).
int wait_version(uint32_t devid, uint8_t *version)
{
    // The counter doubles as the result: an answer on the fourth read returns 3. The stop request
    // is looked at before each read, so the wait ends within about one pause of it.
    for (int failed = 0; failed < TEST_MAX_READS; failed++) {
        if (rigsh_stopped())
            return -1;
        if (i2c_read(devid, REG_VERSION_LOW, version, 1) == 1)
            return failed;
        clock_sleep_ms(TEST_PAUSE_MS);
    }
    printf("Hung after %d tries\n", TEST_MAX_READS);
    return -1;
}

int altera_test_run(int argc, char **argv)
{
    if (argc != 3) {
        printf("usage: %s <devid> <ok_version>\n", argv[0]);
        return 0;
    }
    uint32_t devid = 0, good = 0;
    if (!altera_number(argv[1], RIGSH_DEVID_MAX, &devid) || !altera_number(argv[2], 0xFF, &good)) {
        printf("usage: %s <devid> <ok_version>\n", argv[0]);
        return 0;
    }
    // Has no limit on rounds: it reboots until the operator stops it, a reboot fails, the module
    // stays silent or a version other than the expected one appears. The device comes from the
    // arguments, so the one selected in rigsh_altera does not change.
    for (int attempt = 0; !rigsh_stopped(); attempt++) {
        if (altera_reboot(devid) != 0) {
            printf("reboot failed\n");
            return 0;
        }
        uint8_t version = 0;
        int failed = wait_version(devid, &version);
        if (failed < 0)
            return 0;
        printf("%d: Loaded version %02x after %d reads\n", attempt, version, failed);
        if (version != good) {
            printf("fail after %d tries, got version %x?\n", attempt, version);
            return 0;
        }
    }
    return 0;
}

int altera_test_cmd(int argc, char **argv)
{
    // The loop sits in a function of its own so that rigsh_stop_end runs after each of its
    // returns.
    rigsh_stop_begin();
    int rc = altera_test_run(argc, argv);
    rigsh_stop_end();
    return rc;
}

// ---- image programming ----------------------------------------------------------------------

constexpr const char *PROG_MODES[] = {"compare", "write", "wo", "info"};

void altera_prog_usage(void)
{
    printf("Usage: altera-prog <write|wo|compare|info> <file> [<image>]\n");
    printf("       altera-prog write <file1> <file2>\n");
    printf("       altera-prog [-a <0|1|2>] [-0 <file>] [-1 <file>] [-2 <file>] <slot> [<slot> ...]\n");
    printf("-a <0...>\tSet active bank (zero based)\n");
    printf("-0 <file 0>\tWrite file to bank 0\n");
    printf("-1 <file 1>\tWrite file to bank 1\n");
    printf("-2 <file 2>\tWrite file to bank 2\n");
    printf("<slot>\tSlot numbers to program, you can list multiple slots.\n");
    printf("Supported file types: bin, rev\n");
}

bool image_in_range(int image)
{
    // Needs the layout to be known, as the upper limit is the lesser of the image count and
    // ALTERA_IMAGES. It prints the valid range itself, so callers just return.
    if (image >= 0 && image < std::min(altera_num_images(&rigsh_altera), ALTERA_IMAGES))
        return true;
    print_invalid_image();
    return false;
}

const char *base_name(const char *path)
{
    // "a/b/x.bin" gives "x.bin", and a path without a slash is returned whole. The result points
    // into path.
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The sizes of a raw image at offset: where the data, their sum and the
// marker end (page padded), the written length and the erased length.
struct bin_layout {
    uint64_t data_end;   // page padded
    uint64_t meta_end;
    uint64_t erase_end;  // sector padded
    uint32_t write_len;
    uint32_t erase_len;
};

bin_layout layout_of(uint32_t offset, uint32_t length)
{
    bin_layout l;
    // The 2 makes room for the sum and the end mark. Take offset 0x10000, length 1000, 256-byte
    // pages and 0x10000-byte sectors: the data end at 0x10400, the metadata at 0x10500 and the
    // erase at 0x20000, so 0x500 bytes are written and 0x10000 erased.
    l.data_end = round_up(static_cast<uint64_t>(offset) + length + 2, page_size());
    l.meta_end = l.data_end + page_size();
    l.erase_end = round_up(l.meta_end, sector_size());
    l.write_len = static_cast<uint32_t>(l.meta_end - offset);
    // The clamp only keeps the cast from wrapping. altera_write_bin refuses a span that long
    // before erase_len is used.
    l.erase_len = static_cast<uint32_t>(std::min<uint64_t>(l.erase_end - offset, UINT32_MAX));
    return l;
}

// The raw image: data, sum, marker, zeros to the page, metadata page.  Null
// after the failure line.
byte_buffer build_bin(const char *path, const uint8_t *data, uint32_t length, uint32_t offset, const bin_layout &l)
{
    byte_buffer image = altera_buffer(l.write_len);
    if (!image)
        return image;
    memcpy(image.get(), data, length);
    // Covers the data alone, not the end mark, the padding or the metadata page.
    uint8_t sum = sum8(data, length);
    image[length] = sum;
    image[length + 1] = IMAGE_END_MARK;
    printf("Checksum 0x%hhx @ 0x%x\n", sum, offset + length);
    // Zeroed first: the record copies whole text fields, and init_row sets
    // only the bytes up to each text's end.
    SysFirmware row = {};
    init_row(TABLE_SYS_FIRMWARE, &row, 0);
    snprintf(row.Descr, sizeof row.Descr, "%s", base_name(path));
    row.Type = FIRMWARE_TYPE_SLOT;
    // The buffer begins at offset, so the flash address is turned into an index: 0x10400 - 0x10000
    // = 0x400 in the example of layout_of.
    uint32_t meta_at = static_cast<uint32_t>(l.data_end - offset);
    if (altera_row2page(&rigsh_altera, &row, page_size(), image.get() + meta_at) <= 0) {
        printf("can't calculate meta information page\n");
        // Releasing the buffer makes the returned pointer null, which is how the caller learns of
        // the failure.
        image.reset();
    }
    return image;
}

// Erase, write, compare and the FAT of one raw image (the window open): 0
// or -1 after the failing step's line.
int flash_bin(int mode, int image, const uint8_t *bytes, uint32_t length, uint32_t offset, const bin_layout &l)
{
    bool writing = mode == ALTERA_MODE_WRITE || mode == ALTERA_MODE_WO;
    if (writing) {
        // The image's FAT size is set to 0 before the erase and gets its real value only in the
        // last step. If anything fails in between, the FAT does not claim a complete image for a
        // half-written slot.
        if (altera_write_fat(&rigsh_altera, image, 0) != 0) {
            printf("fat invalidation failed\n");
            return -1;
        }
        if (altera_erase_flash(&rigsh_altera, offset, l.erase_len) != 0) {
            printf("erase failed\n");
            return -1;
        }
        printf("writing:\n");
        if (altera_write_flash(&rigsh_altera, offset, bytes, l.write_len) != 0) {
            printf("write failed\n");
            return -1;
        }
    }
    // A plain write is read back and compared, while "wo" skips this. In compare mode this is the
    // only step that runs, so the flash is not changed.
    if (mode == ALTERA_MODE_COMPARE || mode == ALTERA_MODE_WRITE) {
        printf("comparing:\n");
        byte_buffer back = altera_buffer(l.write_len);
        if (!back)
            return -1;
        if (altera_read_flash(&rigsh_altera, offset, back.get(), l.write_len) != 0) {
            printf("read failed\n");
            return -1;
        }
        // Compares the full written length, so the padding and the metadata page must match as
        // well as the data.
        if (memcmp(bytes, back.get(), l.write_len) != 0) {
            hexdiff(nullptr, "wr->rd", offset, bytes, back.get(), static_cast<int>(l.write_len));
            printf("memcmp failed!\n");
            return -1;
        }
    }
    // Records the length of the raw data, without the sum, mark, padding or metadata. It comes
    // after the comparison, so a mismatch leaves the size at 0.
    if (writing && altera_write_fat(&rigsh_altera, image, static_cast<int32_t>(length)) != 0) {
        printf("fat write failed\n");
        return -1;
    }
    return 0;
}

// The image area's offset, read with the window open: -1 after the line.
int64_t image_start(int image)
{
    if (!pem_open())
        return -1;
    int32_t offset = altera_image_offset(&rigsh_altera, image);
    pem_close();
    if (offset < 0) {
        printf("Error: could not find start for image %d\n", image);
        return -1;
    }
    return offset;
}

void too_big(uint64_t length)
{
    printf("Error: read %d bytes, bigger than %d\n", static_cast<int>(std::min<uint64_t>(length, INT32_MAX)),
           static_cast<int>(geometry().max_image_size));
}

// The whole file into a buffer: its length, or -1 after the failure line.
// A file larger than the flash cannot fit any image and is not read.
int64_t read_bin(const char *path, byte_buffer *data)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror("open");
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        perror("stat");
        close(fd);
        return -1;
    }
    uint64_t size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
    if (size > total_size()) {
        close(fd);
        too_big(size);
        return -1;
    }
    // An empty image would still be given a FAT entry and its sectors erased.
    if (size == 0) {
        close(fd);
        printf("Error: %s is empty, no image to write\n", path);
        return -1;
    }
    uint32_t length = static_cast<uint32_t>(size);
    *data = altera_buffer(length);
    // When the buffer is null, altera_buffer has already told why, so the message below is only
    // for a failed read.
    int rc = *data ? load_file(fd, data->get(), length) : -1;
    if (*data && rc != 0)
        printf("error reading bit stream: %m\n");
    close(fd);
    return rc == 0 ? length : -1;
}

}  // namespace

int altera_write_bin(int mode, const char *path, int image)
{
    if (!image_in_range(image))
        return -1;
    byte_buffer data;
    int64_t got = read_bin(path, &data);
    if (got < 0)
        return -1;
    uint32_t length = static_cast<uint32_t>(got);
    int64_t start = image_start(image);
    if (start < 0)
        return -1;
    uint32_t offset = static_cast<uint32_t>(start);
    bin_layout l = layout_of(offset, length);
    printf("Page padded to 0x%x\n", static_cast<unsigned>(l.data_end));
    printf("Meta ends @ 0x%x\n", static_cast<unsigned>(l.meta_end));
    printf("Sector padded to 0x%x\n", static_cast<unsigned>(l.erase_end));
    // The erased span is what has to fit, not the file: in the example of layout_of a 1000-byte
    // file takes up 0x10000 bytes. Erasing more than the slot would reach into whatever lies after
    // it.
    if (l.erase_end - offset > static_cast<uint64_t>(std::max(geometry().max_image_size, 0))) {
        too_big(length);
        return -1;
    }
    byte_buffer bytes = build_bin(path, data.get(), length, offset, l);
    // The built image holds its own copy of the data, so the raw one is released before the flash
    // work.
    data.reset();
    if (!bytes)
        return -1;
    // Info stops here: the layout and checksum have been printed and the flash has not been
    // written.
    if (mode == ALTERA_MODE_INFO)
        return 0;
    if (flash_info_now() != 0) {
        printf("get flash_info failed\n");
        return -1;
    }
    if (!pem_open())
        return -1;
    int rc = flash_bin(mode, image, bytes.get(), length, offset, l);
    bytes.reset();
    // A window that fails to close makes the whole call fail, even if the image itself was
    // written.
    if (pem_close() != 0)
        rc = -1;
    return rc;
}

int altera_write_rev(int mode, const char *path, int image)
{
    if (mode != ALTERA_MODE_WRITE && mode != ALTERA_MODE_WO) {
        sbmlog(LOG_ERR, nullptr, "Unable to do anything but write rev files!\n");
        return -1;
    }
    if (!image_in_range(image))
        return -1;
    SysFirmware row;
    if (sys_firmware_parse(path, &row) != 0) {
        printf("Unable to read rev file '%s'!\n", path);
        return -1;
    }
    // Set on each call, so that an earlier "wo" does not switch off verification for a later plain
    // write.
    rigsh_altera.skip_verify = mode == ALTERA_MODE_WO;
    if (!pem_open())
        return -1;
    int total = altera_download_image(&rigsh_altera, path, &row, image);
    // The total also divides the progress figure below; a total of 0 or less is a failure and
    // keeps the loop from starting.
    int rc = total > 0 ? 0 : -1;
    int64_t done = 0;
    while (rc == 0) {
        // Each poll moves the download on and returns the bytes it handled; 0 ends the loop as
        // finished and a negative number as failed. With 512 of 2048 bytes done the progress reads
        // 25.00%.
        int n = altera_loader_poll(&rigsh_altera);
        if (n < 0) {
            rc = -1;
            break;
        }
        done += n;
        printf("%2.2f%% done (%d/%d)\n", static_cast<double>(done) * 100.0 / total, static_cast<int>(done), total);
        if (n == 0)
            break;
    }
    // Called after success and failure alike, while the window is still open, to end the download
    // begun above.
    altera_abort_download(&rigsh_altera);
    if (pem_close() != 0)
        rc = -1;
    return rc;
}

int altera_file_dispatch(int mode, const char *path, int image)
{
    struct file_type {
        const char *ext;
        // Each writer takes the mode as well and decides for itself which modes it supports;
        // altera_write_rev turns down compare and info.
        int (*write)(int mode, const char *path, int image);
    };
    static constexpr file_type TYPES[] = {
        {"bin", altera_write_bin},
        {"rev", altera_write_rev},
    };
    size_t len = strlen(path);
    for (const file_type &t : TYPES)
        if (len >= 3 && strcasecmp(path + len - 3, t.ext) == 0)
            return t.write(mode, path, image);
    printf("Unable to figure out file type based on extension!\n");
    return -1;
}

namespace {

int altera_prog_files(int mode, int argc, char **argv)
{
    if (argc > 4) {
        altera_prog_usage();
        return 0;
    }
    // A fourth word that names a readable file makes this the two-file form; otherwise it must be
    // an image number. A readable file called "1" is thus taken as a file, except with info, where
    // the word is always a number.
    bool two_files = argc == 4 && mode != ALTERA_MODE_INFO && access(argv[3], R_OK) == 0;
    uint32_t image = 0;
    if (argc == 4 && !two_files && !altera_number(argv[3], ALTERA_IMAGES - 1, &image)) {
        altera_prog_usage();
        return 0;
    }
    if (flash_info_now() != 0) {
        printf("get flash_info failed\n");
        return -1;
    }
    if (two_files) {
        // Two files go to images 1 and 2 and leave image 0 alone. The second is tried only if the
        // first succeeded.
        if (altera_file_dispatch(mode, argv[2], 1) == 0)
            altera_file_dispatch(mode, argv[3], 2);
        return 0;
    }
    altera_file_dispatch(mode, argv[2], static_cast<int>(image));
    return 0;
}

// The active image on one module: 0 or -1.
int prog_set_active(int image)
{
    if (!pem_open())
        return -1;
    // The window is closed whatever the outcome, and a failed close also counts as a failure.
    int rc = altera_set_active(&rigsh_altera, image);
    if (rc != 0)
        printf("setting active bank failed!\n");
    if (pem_close() != 0)
        rc = -1;
    return rc;
}

constexpr int PROG_FILES = 3;  // -0, -1, -2

int altera_prog_slots(int argc, char **argv)
{
    const char *file[PROG_FILES] = {};
    int active = -1;
    optind = 0;  // a fresh parse: the last command's state is gone
    for (int c; (c = getopt(argc, argv, "?h0:1:2:a:")) != -1;) {
        switch (c) {
        case '0':
        case '1':
        case '2':
            // The option letter gives the index, so '2' - '0' is 2. optarg points into argv, which
            // outlives the loop, so no copy is needed.
            file[c - '0'] = optarg;
            break;
        case 'a': {
            // Nothing else names an image: refused before anything is written.
            uint32_t image = 0;
            if (rigsh_number(optarg, 10, 0, ALTERA_IMAGES - 1, &image) != 0) {
                altera_prog_usage();
                return 0;
            }
            active = static_cast<int>(image);
            break;
        }
        default:
            altera_prog_usage();
            return 0;
        }
    }
    if (optind >= argc) {
        printf("Expecting a list of slots!\n");
        altera_prog_usage();
        return 0;
    }
    // Setting the active image alone is valid work, so files are not required when -a is given.
    if (!file[0] && !file[1] && !file[2] && active < 0) {
        printf("Nothing to do.\n");
        altera_prog_usage();
        return 0;
    }
    // Every slot is read before the first is programmed.
    for (int i = optind; i < argc; i++) {
        uint32_t slot = 0;
        if (rigsh_number(argv[i], 0, 1, HIGHEST_SLOT, &slot) != 0) {
            printf("invalid slot %s\n", argv[i]);
            altera_prog_usage();
            return 0;
        }
    }
    for (int i = optind; i < argc; i++) {
        uint32_t slot = 0;
        // The result needs no test: the loop above has accepted the same word with the same
        // limits.
        rigsh_number(argv[i], 0, 1, HIGHEST_SLOT, &slot);
        uint32_t devid = slot + SLOT_DEV_BASE;
        if (devid != rigsh_altera.devid)
            drop_cache();
        rigsh_altera.devid = devid;
        printf("\n-- programming 0x%x --\n", devid);
        if (flash_info_now() != 0) {
            printf("get flash_info failed!\n");
            return 0;
        }
        // Files are written in image order, whatever the order of the options. The first failure
        // ends the command, and the slots after it are not touched.
        for (int image = 0; image < PROG_FILES; image++)
            if (file[image] && altera_file_dispatch(ALTERA_MODE_WRITE, file[image], image) != 0)
                return 0;
        // Comes after the files, so an image is made active only once all the files given for this
        // module have been written.
        if (active >= 0 && prog_set_active(active) != 0)
            return 0;
    }
    return 0;
}

int altera_prog_cmd(int argc, char **argv)
{
    if (argc < 3) {
        altera_prog_usage();
        return 0;
    }
    // Position plus one, so compare is 1 and info is 4; the order of PROG_MODES must agree with
    // the ALTERA_MODE_ values. A word that is no mode gives 0 and the arguments are read as
    // options and slots.
    int mode = loader_word(argv[1], PROG_MODES) + 1;
    return mode > 0 ? altera_prog_files(mode, argc, argv) : altera_prog_slots(argc, argv);
}

// The geometry the bounds check against: the detected one (for altera-erase,
// which reads it itself, else read now: reads only); false after the line
// saying to detect first.
bool altera_geometry_known(bool may_read = false)
{
    // The valid flag is looked at again after the read, so a successful call alone is not taken as
    // a known layout.
    return geometry().valid || (may_read && flash_info_now() == 0 && geometry().valid);
}

// A sector of the flash detected.
int altera_sector_bound(const int64_t *, int, int64_t *lo, int64_t *hi, char *what, size_t room)
{
    // The comma expression writes the reason into what and then returns -1. The sector size is
    // tested here because it is the divisor below.
    if (!altera_geometry_known() || sector_size() == 0)
        return snprintf(what, room, "%s", DETECT_FIRST), -1;
    *lo = 0;
    *hi = total_size() / sector_size() - 1;
    snprintf(what, room, "the flash detected has %u sectors", total_size() / sector_size());
    return 0;
}

// The same for altera-erase.
int altera_erase_sector_bound(const int64_t *vals, int n, int64_t *lo, int64_t *hi, char *what, size_t room)
{
    // Reads the layout if need be, after which the plain sector check below finds it valid.
    if (!altera_geometry_known(true))
        return snprintf(what, room, "get flash_info failed!"), -1;
    return altera_sector_bound(vals, n, lo, hi, what, room);
}

// A byte offset inside the flash detected.
int altera_offset_bound(const int64_t *, int, int64_t *lo, int64_t *hi, char *what, size_t room)
{
    if (!altera_geometry_known())
        return snprintf(what, room, "%s", DETECT_FIRST), -1;
    *lo = 0;
    *hi = static_cast<int64_t>(total_size()) - 1;
    snprintf(what, room, "the flash detected holds 0x%x bytes", total_size());
    return 0;
}

// A length from the offset of the word before it to the end of the flash.
int altera_length_bound(const int64_t *vals, int n, int64_t *, int64_t *hi, char *what, size_t room)
{
    // Leaves the lower limit as the command's syntax sets it. On a 0x1000-byte flash with 0xF00 as
    // the word before, at most 0x100 bytes remain.
    if (!altera_geometry_known())
        return snprintf(what, room, "%s", DETECT_FIRST), -1;
    *hi = static_cast<int64_t>(total_size()) - (n > 0 ? vals[n - 1] : 0);
    snprintf(what, room, "the flash detected ends at 0x%x", total_size());
    return 0;
}

int altera_erase_offset_bound(const int64_t *vals, int n, int64_t *lo, int64_t *hi, char *what, size_t room)
{
    // Gives altera-erase the plain offset limits, but reads the layout first so that no
    // altera-detect is needed beforehand.
    if (!altera_geometry_known(true))
        return snprintf(what, room, "get flash_info failed!"), -1;
    return altera_offset_bound(vals, n, lo, hi, what, room);
}

// An image of the layout detected.
int altera_image_bound(const int64_t *, int, int64_t *lo, int64_t *hi, char *what, size_t room)
{
    if (!altera_geometry_known())
        return snprintf(what, room, "%s", DETECT_FIRST), -1;
    *lo = 0;
    *hi = altera_num_images(&rigsh_altera) - 1;
    snprintf(what, room, "the layout detected has %d images", static_cast<int>(altera_num_images(&rigsh_altera)));
    return 0;
}

// The bytes of an image slot: the FAT holds sizes below it, the control
// page up to it.
int altera_fat_size_bound(const int64_t *, int, int64_t *lo, int64_t *hi, char *what, size_t room)
{
    // The highest value is one below the slot size, in step with altera_write_fat_cmd, which
    // refuses a size equal to it: a 0x10000-byte slot allows 0xFFFF.
    if (!altera_geometry_known())
        return snprintf(what, room, "%s", DETECT_FIRST), -1;
    *lo = 0;
    *hi = static_cast<int64_t>(geometry().max_image_size) - 1;
    snprintf(what, room, "an image slot holds 0x%x bytes", static_cast<unsigned>(geometry().max_image_size));
    return 0;
}

int altera_control_size_bound(const int64_t *, int, int64_t *lo, int64_t *hi, char *what, size_t room)
{
    if (!altera_geometry_known())
        return snprintf(what, room, "%s", DETECT_FIRST), -1;
    *lo = 0;
    *hi = geometry().max_image_size;
    snprintf(what, room, "an image slot holds 0x%x bytes", static_cast<unsigned>(geometry().max_image_size));
    return 0;
}

// The names are the ones that follow "@" in the command strings below, so renaming one means
// changing both places.
const rigsh_bound_row altera_bounds[] = {
    {"altera_sector", altera_sector_bound},
    {"altera_offset", altera_offset_bound},
    {"altera_length", altera_length_bound},
    {"altera_image", altera_image_bound},
    {"altera_erase_sector", altera_erase_sector_bound},
    {"altera_erase_offset", altera_erase_offset_bound},
    {"altera_fat_size", altera_fat_size_bound},
    {"altera_control_size", altera_control_size_bound},
};

// Numbers in any base (0x hexadecimal, a leading 0 octal); keywords may be
// cut short ("a" is all, "s" sector), in any case.
const rigsh_cmd altera_cmds[] = {
    {"altera-detect", altera_detect_cmd, "<slot|devid:n0-0x7f>"},
    {"altera-reboot", altera_reboot_cmd},
    {"altera-status", altera_status_cmd},
    {"altera-flash-info", altera_flash_info_cmd},
    {"altera-read-info", altera_read_info_cmd},
    {"altera-read-meta", altera_read_meta_cmd},
    {"altera-read-flash", altera_read_flash_cmd,
     "<file|-> [<start:n0-0xffffffff@altera_offset> [<length:n1-0xffffffff@altera_length>]]"},
    {"altera-write-flash", altera_write_flash_cmd,
     "<file> [<start:n0-0xffffffff@altera_offset> [<size:n0-0xffffffff@altera_length>]]"},
    {"altera-read-fat", altera_read_fat_cmd},
    {"altera-write-fat", altera_write_fat_cmd, "<image:n0-3@altera_image> <size:n0-0x7fffffff@altera_fat_size>"},
    {"altera-read-control", altera_read_control_cmd},
    {"altera-write-control", altera_write_control_cmd,
     "<sector:n0-255@altera_sector> <size:n0-0xffffffff@altera_control_size> [<sector:n0-255@altera_sector> "
     "[<size:n0-0xffffffff@altera_control_size>]]"},
    {"altera-set-active", altera_set_active_cmd, "[<image:n0-3@altera_image>]"},
    {"altera-swap-active", altera_swap_active_cmd},
    {"altera-erase", altera_erase_cmd,
     "all+,control+ | sector+ <sector:n0-255@altera_erase_sector> | <offset:n0-0xffffffff@altera_erase_offset> "
     "<length:n1-0xffffffff@altera_length>"},
    {"altera-get", altera_get_cmd},
    {"altera-set", altera_set_cmd},
    {"altera-test", altera_test_cmd},
    {"altera-prog", altera_prog_cmd},
    {"altera-pem", altera_pem_cmd},
};

// Constant: the record holds its values before any other start-up code runs.
constexpr altera_loader altera_record(void)
{
    // Fields not set below start as zero, so the layout is not valid until it is read. The page
    // size has a default all the same, and -1 for active is no image's number.
    altera_loader s = {};
    s.name = altera_record_name;
    s.devid = ALTERA_DEFAULT_DEV;
    s.verbose = 1;
    s.debug = 0;
    s.flash_info.page_size = ALTERA_DEFAULT_PAGE;
    s.active = -1;
    return s;
}

}  // namespace

// constinit makes the build fail if this ever came to need code at start-up.
constinit altera_loader rigsh_altera = altera_record();

int altera_pem_enable(int on)
{
    // Any positive number opens the window; 0 or less closes it. The write goes to the device
    // currently in rigsh_altera, so devid must not change between an open and its close.
    uint8_t value = on > 0 ? 1 : 0;
    bool ok = i2c_write(rigsh_altera.devid, REG_PEM_ENABLE, &value, 1) == 1;
    if (rigsh_altera.debug)
        fprintf(stderr, "%s: I2C WR %4.4s REG[%3d] <- %02x\n", altera_name(&rigsh_altera), ok ? "OK" : "FAIL",
                static_cast<int>(REG_PEM_ENABLE), value);
    return ok ? 0 : -1;
}

void print_altera_flash_info(const altera_loader *s)
{
    const altera_flash_info &fi = s->flash_info;
    uint32_t sector = static_cast<uint32_t>(std::max(fi.sector_size, 0));
    printf("page size %d bytes,", static_cast<int>(fi.page_size));
    printf(" %'d byte flash device\n", static_cast<int>(fi.total_size));
    printf("%d images supported, max size %d\n", static_cast<int>(fi.num_images), static_cast<int>(fi.max_image_size));
    printf("image location defaults:\n");
    int images = std::min(static_cast<int>(fi.num_images), ALTERA_IMAGES);
    // The number printed is one more than the index: image_sector[0] appears as image 1, while the
    // image arguments of the commands count from 0.
    for (int i = 0; i < images; i++)
        printf("\timage %d: starting @ sector 0x%02x [0x%08x]\n", i + 1, static_cast<unsigned>(fi.image_sector[i]),
               static_cast<uint32_t>(fi.image_sector[i]) * sector);
    printf("control locations in sector 0x%02x [0x%08x]:\n", static_cast<unsigned>(fi.fat_sector),
           static_cast<uint32_t>(fi.fat_sector) * sector);
    printf("\t    fat: 0x%08x\n", static_cast<uint32_t>(fi.fat_offset));
    printf("\tcontrol: 0x%08x\n", static_cast<uint32_t>(fi.control_offset));
}

void rigsh_add_altera_cmds(void)
{
    // The limits are registered ahead of the commands whose syntax strings refer to them by name.
    rigsh_add_bounds(altera_bounds, static_cast<int>(std::size(altera_bounds)));
    rigsh_register(altera_cmds, static_cast<int>(std::size(altera_cmds)));
}
