// Whole FPGA images on an s3an module: s3an-prog writes, compares or
// describes an image file in a slot of the flash, s3an-test proves on a
// bench module that the loader boots the active image and falls back to the
// other one, s3an-prepare-mcs builds the whole flash as an MCS file for a
// production programmer.
//
// A slot holds a page of metadata (or, for a raw bitstream, a zero page
// after it), the bitstream, 0x01 and the 8-bit sum of everything before it;
// the loader checks that sum before it boots the image.
#include "rigsh/s3an.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/fpgaimg.h"
#include "libhearth/hearth.h"
#include "rigsh/rigsh.h"
#include "sbtd/firmware/loader-s3an.h"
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

// The values follow the order of PROG_MODES, shifted by one: prog_mode returns the matching index
// plus 1, so a new word must take the same place in both lists.
enum { MODE_NONE = 0, MODE_COMPARE = 1, MODE_WRITE = 2, MODE_INFO = 3 };
constexpr const char *PROG_MODES[] = {"compare", "write", "info"};

constexpr uint32_t SLOT_DEV_BASE = 31;  // slot 1 is device 0x20
// Slot 16 is device 31 + 16 = 0x2F, so the low four bits of a device id are the slot less one.
// s3an_test_reboot turns them back into a slot number.
constexpr uint32_t PROG_HIGHEST_SLOT = 16;
constexpr uint32_t PROG_SECTOR_MAX = 0xFFFF;  // the flash's size limits it further
constexpr uint8_t IMAGE_END_MARK = 0x01;
constexpr int CONTROL_SUM_AT = 12;      // the control record's sum byte
// A one-byte read of this register answers two questions for s3an_test_reboot: whether the FPGA is
// running, and which image it loaded.
constexpr int32_t REG_VERSION = 255;
constexpr const char *FPGA_MEMBER = "fpga.bin";

// Reboot wait: one read a second; the loader takes a few.
constexpr int REBOOT_HUNG_READS = 10;
// The first "Hung?" at ten failed reads is only a notice; the wait goes on until this count, then
// gives up.
constexpr int REBOOT_MAX_READS = 60;

// One FPGA type as s3an-prepare-mcs tells it apart: by the exact byte length of its bitstream. The
// status byte then goes to s3an_parse_status in place of one read from a module, so the geometry
// comes without hardware.
struct fpga_kind {
    uint32_t bitstream;
    const char *name;
    uint8_t status;  // the flash status byte that gives its geometry
};
constexpr fpga_kind FPGA_KINDS[] = {
    {341580, "detected S3 700AN", 36},
    {594412, "detected S3 1400AN", 44},
};

char prepare_name[] = "s3an_prepare";

using byte_buffer = std::unique_ptr<uint8_t[]>;

byte_buffer prog_buffer(size_t n)
{
    // The trailing () zeroes the buffer, and s3an_write_image counts on that for the page between
    // bitstream and end mark and for the padding. nothrow turns a failed allocation into a null
    // that callers must test.
    byte_buffer buf(new (std::nothrow) uint8_t[n]());
    if (!buf) {
        errno = ENOMEM;
        perror("malloc");
    }
    return buf;
}

// The mode whose word text (not empty) begins without regard to case, or
// MODE_NONE.
int prog_mode(const char *text)
{
    size_t len = strlen(text);
    // "w" gives MODE_WRITE and "INFO" gives MODE_INFO, while "writes" is longer than its word and
    // gives MODE_NONE. The three words start with different letters, so one letter is enough. An
    // empty text skips the loop, since it would otherwise match the first word.
    for (size_t i = 0; len > 0 && i < std::size(PROG_MODES); i++)
        if (len <= strlen(PROG_MODES[i]) && strncasecmp(PROG_MODES[i], text, len) == 0)
            return static_cast<int>(i) + 1;
    return MODE_NONE;
}

const s3an_flash_info &prog_geometry(void)
{
    // This is a reference into the shared loader record, so a later s3an_read_status on that
    // record changes what a caller holding it sees.
    return rigsh_s3an.flash_info;
}

uint32_t image_address(int index)
{
    // The index counts from 0 while banks count from 1, and nothing is checked here: callers must
    // stay within the image_offset table and have read the flash status first.
    return static_cast<uint32_t>(prog_geometry().image_offset[index]);
}

void prog_pem_close(void)
{
    // For paths that have already failed: a close error is printed but cannot change the result.
    // Where the close decides success, callers use pem_select(0) themselves.
    if (pem_select(0) != 0)
        printf("pem close failed\n");
}

void s3an_prog_usage(void)
{
    printf("Usage: s3an-prog <write|compare|info> <file> [<starting-sector>]\n");
    printf("       s3an-prog write <file1> <file2>\n");
    printf("-a <1|2>\tSet active bank\n");
    printf("-1 <first>\tWrite file to first bank\n");
    printf("-2 <second>\tWrite file to second bank\n");
    printf("<slot>\tSlot numbers to program, you can list multiple slots.\n");
    printf("Supported file types: mcs, bit, bin, rev\n");
}

void s3an_prepare_mcs_usage(void)
{
    printf("s3an-prepare-mcs [-o <outfile>] [-1 <first.rev>] [-2 <second.rev>] [-a <1|2> ]\n");
    printf("-o <outfile>\tWhere to write the final MCS file\n");
    printf("-1 <first.rev>\tREV file to place in the first bank\n");
    printf("-2 <second.rev>\tREV file to place in the second bank\n");
    printf("               \t(If omitted, second bank is left empty)\n");
    printf("-a <1|2>\tWhich bank to set active (default 1)\n");
}

// ---- one image ----------------------------------------------------------------------------

// Erases, writes (write mode) and reads back the slot at address: 0 or -1.
// The PEM window is open on entry.
int s3an_flash_slot(int mode, const uint8_t *slot, uint32_t length, uint32_t size, uint32_t address)
{
    if (mode == MODE_WRITE) {
        // Flash programming can only clear bits, so the whole slot has to be erased before it is
        // written.
        if (s3an_erase_flash(&rigsh_s3an, address, size) != 0) {
            printf("erase failed\n");
            return -1;
        }
        printf("writing:\n");
        if (s3an_write_flash(&rigsh_s3an, address, slot, size) != 0) {
            printf("write failed\n");
            return -1;
        }
    }
    printf("comparing:\n");
    // Both modes end in this read back: after a write it verifies the flash, in compare mode it is
    // the whole job.
    byte_buffer back = prog_buffer(size);
    if (!back)
        return -1;
    if (s3an_read_flash(&rigsh_s3an, address, back.get(), size) != 0) {
        printf("read failed\n");
        return -1;
    }
    // The comparison covers all size bytes, so the end mark, the sum and the zero padding must
    // match too, not just the bitstream.
    if (memcmp(slot, back.get(), size) != 0) {
        hexdiff(nullptr, "wr->rd", address, slot, back.get(), static_cast<int>(length));
        printf("memcmp failed!\n");
        return -1;
    }
    return 0;
}

// A raw bitstream into the slot at address (raw layout).
int s3an_write_image(int mode, const uint8_t *data, uint32_t length, uint32_t address)
{
    const s3an_flash_info &fi = prog_geometry();
    // A negative size from the loader becomes 0, which the check below refuses; cast directly to
    // unsigned it would look like a huge slot and pass.
    uint32_t size = static_cast<uint32_t>(std::max(s3an_image_size(&rigsh_s3an), 0));
    uint32_t page = static_cast<uint32_t>(fi.page_size);
    printf("Image is %d bytes, 1 byte of csum, and %d bytes padding.\n", static_cast<int>(length),
           static_cast<int>(size - length - 1));
    // The end mark goes to length + page and the sum one byte later, so the slot needs length +
    // page + 2 bytes. For a 341580-byte bitstream and a 264-byte page that is 341846. The length
    // test comes first and pins length to the geometry before it is used in the sum.
    if (length != static_cast<uint32_t>(fi.image_size) || size < length + page + 2) {
        printf("Error: read %d bytes, expected image size %d\n", static_cast<int>(length),
               static_cast<int>(fi.image_size));
        return -1;
    }
    byte_buffer slot = prog_buffer(size);
    if (!slot)
        return -1;
    memcpy(slot.get(), data, length);
    // The page between the bitstream and this mark stays zero from the allocation. A raw file
    // carries no metadata, and the zero page keeps the mark at the same offset as in a slot that
    // has some.
    uint32_t mark = length + page;
    slot[mark] = IMAGE_END_MARK;
    // The count mark + 1 takes in bytes 0 to mark, so the end mark is part of the sum and the sum
    // byte itself is not.
    slot[mark + 1] = s3an_csum(slot.get(), mark + 1);
    printf("Checksum 0x%hhx\n", slot[mark + 1]);
    // Info mode stops once the sum is printed, before the PEM window is opened or any flash
    // contents are read.
    if (mode == MODE_INFO)
        return 0;
    // This refreshes the record that fi refers to, so the room check below uses the total size
    // just read.
    if (s3an_read_status(&rigsh_s3an, &rigsh_s3an.flash_info) != 0) {
        printf("read status failed\n");
        return -1;
    }
    // A start sector from the operator may leave no room for the slot.
    if (static_cast<uint64_t>(address) + size > static_cast<uint64_t>(std::max(fi.total_size, 0))) {
        printf("Image does not fit in the flash at 0x%x!\n", address);
        return -1;
    }
    if (pem_select(1) != 0) {
        printf("pem open failed\n");
        return -1;
    }
    // From here every outcome passes through the close below, and a failed close turns even a good
    // write into -1.
    int rc = s3an_flash_slot(mode, slot.get(), length, size, address);
    if (pem_select(0) != 0) {
        printf("pem close failed\n");
        rc = -1;
    }
    return rc;
}

// Reads exactly length bytes: 0, or -1 after "error reading bit stream".
template <typename Reader>
int read_stream(Reader next, uint8_t *data, uint32_t length)
{
    // A read may return fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted read is simply repeated. An end of file before length bytes sets ENODATA,
    // because read leaves errno alone at end of file and %m would print a stale reason.
    for (uint32_t done = 0; done < length;) {
        ssize_t n = next(data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENODATA;
            printf("error reading bit stream: %m\n");
            return -1;
        }
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

int s3an_write_bin(int mode, const char *path, uint32_t address)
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
    // Far larger than any flash: the image check refuses it anyway.
    uint32_t length = static_cast<uint32_t>(std::clamp<off_t>(st.st_size, 0, INT32_MAX));
    byte_buffer data = prog_buffer(length + 1);
    // If the buffer could not be allocated, rc is -1 without a read, and the descriptor is still
    // closed below.
    int rc = data ? read_stream([fd](uint8_t *p, uint32_t n) { return read(fd, p, n); }, data.get(), length) : -1;
    close(fd);
    return rc == 0 ? s3an_write_image(mode, data.get(), length, address) : -1;
}

int s3an_write_bit(int mode, const char *path, uint32_t address)
{
    bit_file *bf = bit_open(path);
    if (!bf) {
        perror("open");
        return -1;
    }
    printf("BIT file built from %s for %s on %s %s.\n", bit_get_file(bf), bit_get_part(bf), bit_get_date(bf),
           bit_get_time(bf));
    // The length comes from the opened bit file and not from the size on disk, and read_stream
    // then demands exactly that many bytes from bit_read.
    uint32_t length = bit_get_length(bf);
    byte_buffer data = prog_buffer(static_cast<size_t>(length) + 1);
    int rc = data ? read_stream([bf](uint8_t *p, uint32_t n) { return bit_read(bf, p, n); }, data.get(), length)
                  : -1;
    bit_close(bf);
    return rc == 0 ? s3an_write_image(mode, data.get(), length, address) : -1;
}

int s3an_write_mcs(int mode, const char *path, uint32_t address)
{
    uint32_t length = 0;
    uint8_t *bytes = nullptr;
    // mcs_read answers with an error text that has to be freed here, or with null and a byte
    // buffer that is freed after the image has been handled.
    if (char *error = mcs_read(path, &length, &bytes)) {
        printf("err: %s\n", error);
        free(error);
        return -1;
    }
    int rc = s3an_write_image(mode, bytes, length, address);
    free(bytes);
    return rc;
}

// A package through the loader's own download, which writes its metadata.
int s3an_write_rev(int mode, const char *path, uint32_t address)
{
    // Compare and info are refused for packages: the loader's download builds the slot itself, so
    // there is no slot buffer here to compare or describe.
    if (mode != MODE_WRITE) {
        sbmlog(LOG_ERR, nullptr, "Unable to do anything but write rev files!\n");
        return -1;
    }
    // The loader wants a bank number, not an address, so the address must be exactly the start of
    // one of the images. A start at image_offset[1] gives bank 2; a start sector that maps
    // anywhere else is refused before the window is opened.
    int images = std::min(s3an_num_images(&rigsh_s3an), S3AN_IMAGES);
    int bank = 0;
    for (int i = 0; i < images && !bank; i++)
        if (image_address(i) == address)
            bank = i + 1;
    if (!bank) {
        printf("Unable to figure out starting point for image!\n");
        return -1;
    }
    SysFirmware row;
    if (sys_firmware_parse(path, &row) != 0) {
        printf("Unable to read rev file!\n");
        return -1;
    }
    if (pem_select(1) != 0) {
        printf("pem open failed\n");
        return -1;
    }
    int total = s3an_download_image(&rigsh_s3an, path, &row, bank);
    // A total of zero or less counts as a failed start. It skips the poll loop, which also keeps
    // the percentage from dividing by zero.
    int rc = total > 0 ? 0 : -1;
    int done = 0;
    // Each poll answers how much it moved forward, 0 when the download is finished, or a negative
    // number on failure.
    for (int n; rc == 0 && (n = s3an_loader_poll(&rigsh_s3an)) != 0;) {
        if (n < 0) {
            rc = -1;
            break;
        }
        done += n;
        printf("%2.2f%% done (%d/%d)\n", done * 100.0 / total, done, total);
    }
    // The abort runs after success as well as after failure, and before the window is closed.
    s3an_abort_download(&rigsh_s3an);
    if (pem_select(0) != 0) {
        printf("pem close failed\n");
        rc = -1;
    }
    return rc;
}

int s3an_file_dispatch(int mode, const char *path, uint32_t address)
{
    struct file_type {
        const char *ext;
        int (*write)(int mode, const char *path, uint32_t address);
    };
    static constexpr file_type TYPES[] = {
        {"bin", s3an_write_bin},
        {"bit", s3an_write_bit},
        {"mcs", s3an_write_mcs},
        {"rev", s3an_write_rev},
    };
    // Only the last three characters are compared, without regard to case and without asking for a
    // dot. "top.BIT" is a bit file, and so is a file named just "bit". The length test keeps path
    // + len - 3 inside the string.
    size_t len = strlen(path);
    for (const file_type &t : TYPES)
        if (len >= 3 && strcasecmp(path + len - 3, t.ext) == 0)
            return t.write(mode, path, address);
    printf("Unable to figure out file type based on extension!\n");
    return -1;
}

// ---- s3an-prog ----------------------------------------------------------------------------

int s3an_prog_files(int mode, int argc, char **argv)
{
    if (argc < 3) {
        s3an_prog_usage();
        return 0;
    }
    // A fourth word is taken as a second file when it names something readable, so a file called
    // "5" in the current directory wins over start sector 5. Info mode takes no second file.
    bool two_files = argc == 4 && (mode == MODE_COMPARE || mode == MODE_WRITE) && access(argv[3], R_OK) == 0;
    uint32_t sector = 0;
    if (argc > 4 || (argc == 4 && !two_files && rigsh_number(argv[3], 0, 0, PROG_SECTOR_MAX, &sector) != 0)) {
        s3an_prog_usage();
        return 0;
    }
    // The geometry has to be read before image_address or s3an_sector_to_virt is asked for an
    // address.
    if (s3an_read_status(&rigsh_s3an, &rigsh_s3an.flash_info) != 0) {
        printf("read status failed\n");
        return -1;
    }
    if (two_files) {
        // The second file is tried only when the first one succeeded. The command still answers 0
        // after a failure, which has been printed by then.
        if (s3an_file_dispatch(mode, argv[2], image_address(0)) == 0)
            s3an_file_dispatch(mode, argv[3], image_address(1));
        return 0;
    }
    s3an_file_dispatch(mode, argv[2], s3an_sector_to_virt(&rigsh_s3an, sector));
    return 0;
}

// The bank the control page names on one module: 0 or -1.
int s3an_prog_active(int bank)
{
    if (pem_select(1) != 0) {
        printf("pem open failed\n");
        return -1;
    }
    // The control page gets the start address of the image: bank 2 is image_address(1).
    if (s3an_write_active(&rigsh_s3an, image_address(bank - 1)) != 0) {
        printf("setting active bank failed!\n");
        prog_pem_close();
        return -1;
    }
    if (pem_select(0) != 0) {
        printf("pem close failed\n");
        return -1;
    }
    return 0;
}

int s3an_prog_slots(int argc, char **argv)
{
    const char *first = nullptr, *second = nullptr;
    int bank = 0;
    optind = 0;  // a fresh parse: the last command's state is gone
    // glibc's getopt moves words that are not options behind the options, so "3 -a 2" works like
    // "-a 2 3". After the loop, optind is the first slot.
    for (int c; (c = getopt(argc, argv, "1:2:a:")) != -1;) {
        switch (c) {
        case '1':
            first = optarg;
            break;
        case '2':
            second = optarg;
            break;
        case 'a': {
            // Nothing else names an image: refused before anything is written.
            uint32_t asked = 0;
            if (rigsh_number(optarg, 10, 1, 2, &asked) != 0) {
                s3an_prog_usage();
                return 0;
            }
            bank = static_cast<int>(asked);
            break;
        }
        default:
            s3an_prog_usage();
            return 0;
        }
    }
    if (optind >= argc) {
        printf("Expecting a list of slots!\n");
        s3an_prog_usage();
        return 0;
    }
    if (!first && !second && !bank) {
        printf("Nothing to do.\n");
        s3an_prog_usage();
        return 0;
    }
    // Every slot is read before the first is programmed.
    uint32_t slot = 0;
    for (int i = optind; i < argc; i++)
        if (rigsh_number(argv[i], 0, 1, PROG_HIGHEST_SLOT, &slot) != 0) {
            printf("invalid slot %s\n", argv[i]);
            s3an_prog_usage();
            return 0;
        }
    for (int i = optind; i < argc; i++) {
        // The answer can be ignored because the loop above has already accepted this same word.
        rigsh_number(argv[i], 0, 1, PROG_HIGHEST_SLOT, &slot);
        // Slot 3 becomes device 34, 0x22. The record is shared, so the last slot programmed stays
        // selected after the command ends.
        rigsh_s3an.devid = slot + SLOT_DEV_BASE;
        printf("\n-- programming 0x%x --\n", rigsh_s3an.devid);
        // Modules may carry different flashes, so the geometry is read again for each slot before
        // addresses are taken from it.
        if (s3an_read_status(&rigsh_s3an, &rigsh_s3an.flash_info) != 0) {
            printf("read status failed!\n");
            return 0;
        }
        // The images go in before the active bank is set, so the control page does not name an
        // image that failed to be written. The first failure ends the command, leaving the
        // remaining slots as they were.
        if (first && s3an_file_dispatch(MODE_WRITE, first, image_address(0)) != 0)
            return 0;
        if (second && s3an_file_dispatch(MODE_WRITE, second, image_address(1)) != 0)
            return 0;
        if (bank && s3an_prog_active(bank) != 0)
            return 0;
    }
    return 0;
}

// ---- s3an-test ----------------------------------------------------------------------------

// The low byte of the hexadecimal number after the file name's last '-',
// 0 when there is none.
int version_from_name(const char *name)
{
    const char *dash = strrchr(name, '-');
    if (!dash)
        return 0;
    // strtoul stops at the dot, so "thing-1f.rev" gives 0x1f. Only the low byte is kept because
    // the version register is read as one byte: "thing-1a2b.rev" gives 0x2b, and "thing-100.rev"
    // gives 0, which the caller treats as no version.
    return static_cast<int>(strtoul(dash + 1, nullptr, 16) & 0xFF);
}

// Reboots the module through the PEC card in front of it and waits for its
// FPGA to answer: 0 with the loaded version, or -1.
int s3an_test_reboot(uint8_t *version)
{
    char pec[] = "pec", reboot[] = "reboot", where[16];
    // The PEC card is addressed by slot: device 0x22 has low bits 2, so the text is "1.3". The
    // words are built in writable arrays because a command handler takes char **.
    snprintf(where, sizeof where, "1.%d", static_cast<int>(rigsh_s3an.devid & 0x0F) + 1);
    char *words[] = {pec, where, reboot, nullptr};
    rigsh_parse(3, words);
    // A module whose loader never starts an image must not hang the shell.
    for (int reads = 1; i2c_read(rigsh_s3an.devid, REG_VERSION, version, 1) != 1; reads++) {
        // reads counts the failed reads so far. The notice appears at the 10th and the 60th; the
        // 60th also ends the wait, as does the operator's stop.
        if (reads == REBOOT_HUNG_READS || reads == REBOOT_MAX_READS)
            printf("Hung?\n");
        if (reads >= REBOOT_MAX_READS || rigsh_stopped())
            return -1;
        clock_sleep(1);
    }
    printf("Loaded version %x\n", *version);
    // The window is left open on purpose of the steps that follow: step_active_first and
    // step_active_second write to the flash without opening it themselves.
    if (pem_select(1) != 0) {
        printf("pem open failed\n");
        return -1;
    }
    return 0;
}

// Breaks the control record's sum: the loader must fall back.
int mangle_control_checksum(void)
{
    const s3an_flash_info &fi = prog_geometry();
    uint32_t page = static_cast<uint32_t>(fi.page_size), at = static_cast<uint32_t>(fi.control_offset);
    byte_buffer buf = prog_buffer(page);
    // The page is read before it is erased, as its other bytes have to go back unchanged. Any
    // failure along the chain ends the step before the write.
    if (!buf || pem_select(1) != 0 || s3an_read_flash(&rigsh_s3an, at, buf.get(), page) != 0 ||
        s3an_erase_flash(&rigsh_s3an, at, page) != 0)
        return -1;
    // Adding one always changes the byte, even at 0xFF, where it wraps to 0, so a sum that was
    // right is now wrong.
    buf[CONTROL_SUM_AT]++;
    return s3an_write_flash(&rigsh_s3an, at, buf.get(), page);
}

// Breaks the sum over image `index`: the loader must boot the other one.
int mangle_image_checksum(int index)
{
    const s3an_flash_info &fi = prog_geometry();
    uint32_t page = static_cast<uint32_t>(fi.page_size);
    // This byte lies one image size past the slot's start, which is a page before the end mark.
    // The sum therefore covers it, and changing it by one makes the stored sum wrong.
    uint32_t at = image_address(index) + static_cast<uint32_t>(fi.image_size);
    // Rounds down to the start of the page by division, which also works when the page size is no
    // power of two. With 264-byte pages, address 341580 is in the page at 341352, at byte 228.
    uint32_t page_at = at / page * page;
    byte_buffer buf = prog_buffer(page);
    if (!buf || pem_select(1) != 0 || s3an_read_flash(&rigsh_s3an, page_at, buf.get(), page) != 0 ||
        s3an_erase_flash(&rigsh_s3an, page_at, page) != 0)
        return -1;
    uint8_t &b = buf[at - page_at];
    printf("old checksum %x ", b);
    b++;
    printf("new checksum %x (page @ 0x%x)\n", b, page_at);
    return s3an_write_flash(&rigsh_s3an, page_at, buf.get(), page);
}

// The state of one pass, handed to every step. file[0] and version[0] belong to the first image,
// file[1] and version[1] to the second. booted stays -1 until the first reboot has answered.
struct test_run {
    const char *file[2];
    int version[2];
    int booted;  // the version loaded at the first reboot
};

// What a step's reboot must load.
enum { EXPECT_NONE, EXPECT_FIRST, EXPECT_SECOND, EXPECT_BOOTED };

// One row of the test. A null run marks a reboot, whose loaded version is held against expect;
// other rows just call run. step and check_step are the numbers printed in front of an error line.
struct test_step {
    int step;
    int (*run)(test_run *t);
    const char *failure;
    int check_step;  // a reboot's version check
    int expect;
};

int step_erase(test_run *)
{
    // The control page goes along with the images, so the first reboot runs without an active
    // record; the table expects the first image then.
    return s3an_erase_flash(&rigsh_s3an, 0, static_cast<uint32_t>(std::max(prog_geometry().total_size, 0)));
}
int step_write_first(test_run *t)
{
    return s3an_file_dispatch(MODE_WRITE, t->file[0], image_address(0));
}
int step_write_second(test_run *t)
{
    return s3an_file_dispatch(MODE_WRITE, t->file[1], image_address(1));
}
int step_icap(test_run *)
{
    return icap_test();
}
int step_active_first(test_run *)
{
    return s3an_write_active(&rigsh_s3an, image_address(0));
}
int step_active_second(test_run *)
{
    return s3an_write_active(&rigsh_s3an, image_address(1));
}
int step_mangle_control(test_run *)
{
    return mangle_control_checksum();
}
int step_mangle_second(test_run *)
{
    return mangle_image_checksum(1);
}

// The order matters. Each reboot checks what the rows before it set up, and an ICAP test follows
// it. When the control sum is broken, the record still names the second image, so loading the
// first version shows that the record was rejected. The second image's sum is broken last, after
// it has been booted.
constexpr test_step TEST_STEPS[] = {
    {1097, step_erase, "erase flash", 0, EXPECT_NONE},
    {1100, step_write_first, "write first image", 0, EXPECT_NONE},
    {1103, step_write_second, "write second image", 0, EXPECT_NONE},
    {1107, nullptr, "reboot", 1110, EXPECT_FIRST},
    {1117, step_icap, "icap failure", 0, EXPECT_NONE},
    {1121, step_active_first, "write active 0", 0, EXPECT_NONE},
    {1124, nullptr, "reboot", 1127, EXPECT_BOOTED},
    {1134, step_icap, "icap failure", 0, EXPECT_NONE},
    {1138, step_active_second, "write active 1", 0, EXPECT_NONE},
    {1141, nullptr, "reboot", 1144, EXPECT_SECOND},
    {1151, step_icap, "icap failure", 0, EXPECT_NONE},
    {1155, step_mangle_control, "mangle control checksum", 0, EXPECT_NONE},
    {1158, nullptr, "reboot", 1161, EXPECT_BOOTED},
    {1168, step_icap, "icap failure", 0, EXPECT_NONE},
    {1172, step_mangle_second, "mangle checksum", 0, EXPECT_NONE},
    {1176, nullptr, "reboot", 1179, EXPECT_BOOTED},
    {1186, step_icap, "icap failure", 0, EXPECT_NONE},
};

// One pass with the first file in image 1 and the second in image 2: 0,
// or -1 after the failing step's line.
int s3an_test_sequence(const char *first, int first_version, const char *second, int second_version)
{
    test_run t = {{first, second}, {first_version, second_version}, -1};
    for (const test_step &s : TEST_STEPS) {
        // A stop is noticed between steps and ends the pass without an error line.
        if (rigsh_stopped())
            return -1;
        if (s.run) {
            if (s.run(&t) != 0) {
                printf("%d: Error: %s\n", s.step, s.failure);
                return -1;
            }
            continue;
        }
        uint8_t loaded = 0;
        if (s3an_test_reboot(&loaded) != 0) {
            printf("%d: Error: %s\n", s.step, s.failure);
            return -1;
        }
        if (t.booted < 0)
            t.booted = loaded;
        // With versions 0x12 and 0x34, the five reboots must load 0x12, 0x12, 0x34, 0x12 and 0x12.
        // The first check already demands the first version, so booted equals version[0] in all
        // later rows.
        int want = s.expect == EXPECT_FIRST ? t.version[0] : s.expect == EXPECT_SECOND ? t.version[1] : t.booted;
        if (loaded != want) {
            printf("%d: Expected %x, got %x\n", s.check_step, want, loaded);
            return -1;
        }
    }
    return 0;
}

int s3an_test_run(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "Usage: s3an-test image-a image-b\n");
        return 0;
    }
    int version[2];
    for (int i = 0; i < 2; i++) {
        version[i] = version_from_name(argv[i + 1]);
        if (!version[i]) {
            printf("Unable to parse image%d version, filename must be thing-version.ext\n", i + 1);
            return 0;
        }
        printf("%s: version %x\n", argv[i + 1], version[i]);
    }
    // Only low bytes are compared, so "a-101.rev" and "b-1.rev" count as the same version; the
    // reboots could not tell them apart.
    if (version[0] == version[1]) {
        printf("It won't be much of a test if both versions are the same!\n");
        return 0;
    }
    if (s3an_read_status(&rigsh_s3an, &rigsh_s3an.flash_info) != 0) {
        printf("%d: Error: %s\n", 1225, "read status");
        return -1;
    }
    // The second pass swaps the files, so each is tried in both places. It runs only when the
    // first pass succeeded, and the last line appears only after both.
    if (s3an_test_sequence(argv[1], version[0], argv[2], version[1]) == 0 &&
        s3an_test_sequence(argv[2], version[1], argv[1], version[0]) == 0)
        printf("OH MY! IT WORKED! NO BUGS (yet)?!\n");
    return 0;
}

// ---- s3an-prepare-mcs ------------------------------------------------------------------------

// The package's metadata page and bitstream into image `index` of the
// flash image buf (rec's geometry), then the end mark and the sum.
int place_rev_image(const s3an_loader *rec, uint8_t *buf, const char *path, int index)
{
    const s3an_flash_info &fi = rec->flash_info;
    SysFirmware row;
    if (sys_firmware_parse(path, &row) != 0) {
        printf("Unable to read rev file!\n");
        return -1;
    }
    uint32_t at = static_cast<uint32_t>(fi.image_offset[index]);
    uint32_t page = static_cast<uint32_t>(fi.page_size), bits = static_cast<uint32_t>(fi.image_size);
    printf("loading %s: image %d, rev %s (offset %d)\n", path, index + 1, row.Version, static_cast<int>(at));
    // The metadata page is written straight into the flash image at the slot's start, with page as
    // its size. An answer of zero or less means that the row could not be turned into a page.
    int n = s3an_row2page(rec, &row, page, buf + at);
    if (n <= 0) {
        printf("unable to understand SysFirmware row!\n");
        return -1;
    }
    // An odd size is only reported: the bitstream below starts one full page after the slot's
    // start in any case.
    if (static_cast<uint32_t>(n) != page)
        printf("hmm. not page size?\n");
    rev_file *f = rev_open(path, FPGA_MEMBER);
    if (!f) {
        printf("can't open %s\n", path);
        return -1;
    }
    // A bitstream for the other FPGA would be cut short or leave a gap.
    bool ok = rev_size(f) == bits;
    // A read may return part of what was asked, so done moves on by what arrived. Zero or a
    // negative answer before the last byte clears ok and ends the loop, and the package is closed
    // either way.
    for (uint32_t done = 0; ok && done < bits;) {
        int got = rev_read(f, buf + at + page + done, static_cast<int>(bits - done));
        ok = got > 0;
        done += ok ? static_cast<uint32_t>(got) : 0;
    }
    rev_close(f);
    if (!ok) {
        printf("error reading fpga image from REV file!\n");
        return -1;
    }
    uint32_t mark = at + page + bits;
    buf[mark] = IMAGE_END_MARK;
    // The sum runs from the metadata page through the end mark: with 264-byte pages and 341580
    // bytes of bitstream that is 341845 bytes. The caller's buffer must reach one byte further for
    // the sum itself.
    buf[mark + 1] = s3an_csum(buf + at, mark + 1 - at);
    return 0;
}

// The FPGA kind the first package's bitstream is for, or null after the
// size line.
const fpga_kind *prepare_detect(const char *path)
{
    rev_file *f = rev_open(path, FPGA_MEMBER);
    if (!f) {
        printf("can't open %s\n", path);
        return nullptr;
    }
    uint32_t size = rev_size(f);
    rev_close(f);
    // Only an exact size matches. The first package alone picks the kind; place_rev_image then
    // refuses a second package whose bitstream has another size.
    for (const fpga_kind &k : FPGA_KINDS) {
        if (k.bitstream == size) {
            printf("%s\n", k.name);
            return &k;
        }
    }
    printf("Unable to detect FGPA type based on programming file size: %d\n", static_cast<int>(size));
    return nullptr;
}

int s3an_prepare_mcs_run(int argc, char **argv)
{
    const char *out = "full.mcs", *first = nullptr, *second = nullptr;
    int active = 1;
    optind = 0;  // a fresh parse: the last command's state is gone
    for (int c; (c = getopt(argc, argv, "?ho:1:2:a:")) != -1;) {
        switch (c) {
        case 'o':
            out = optarg;
            break;
        case '1':
            first = optarg;
            break;
        case '2':
            second = optarg;
            break;
        case 'a': {
            uint32_t asked = 0;
            if (rigsh_number(optarg, 10, 1, 2, &asked) != 0) {
                printf("I need -a 1 or 2\n");
                s3an_prepare_mcs_usage();
                return 0;
            }
            active = static_cast<int>(asked);
            break;
        }
        default:
            s3an_prepare_mcs_usage();
            return 0;
        }
    }
    if (!first) {
        printf("I need a rev file for the first image!\n");
        s3an_prepare_mcs_usage();
        return 0;
    }
    // Nothing else names an image: refused before anything is written.
    if (active != 1 && active != 2) {
        printf("I need -a 1 or 2\n");
        s3an_prepare_mcs_usage();
        return 0;
    }
    // A local, zeroed record stands in for the module's, so this command needs no hardware and
    // leaves rigsh_s3an alone.
    s3an_loader rec = {};
    rec.name = prepare_name;
    rec.verbose = 1;
    const fpga_kind *kind = prepare_detect(first);
    if (!kind)
        return 0;
    if (s3an_parse_status(&rec, &rec.flash_info, kind->status) != 0)
        return -1;
    const s3an_flash_info &fi = rec.flash_info;
    uint32_t total = static_cast<uint32_t>(fi.total_size);
    byte_buffer buf = prog_buffer(total);
    if (!buf)
        return -1;
    // Erased flash reads as 0xFF, so everything that is not filled below, such as an omitted
    // second image, looks erased.
    std::fill_n(buf.get(), total, 0xFF);
    if (place_rev_image(&rec, buf.get(), first, 0) != 0 || (second && place_rev_image(&rec, buf.get(), second, 1) != 0))
        return -1;
    printf("setting active image to %d\n", active);
    // The control record is made from the address of the chosen image. It must be in place before
    // the bits are reversed, as must both sums, which are taken over the unreversed bytes.
    s3an_format_active(&rec, static_cast<uint32_t>(fi.image_offset[active - 1]), buf.get() + fi.control_offset);
    // The programmer loads the flash with each byte's bits reversed.
    for (uint32_t i = 0; i < total; i++)
        buf[i] = bit_swap(buf[i]);
    // A non-null answer is an error text that belongs to this function and is freed after
    // printing.
    if (char *error = mcs_write(out, total, buf.get())) {
        printf("Unable to write: %s\n", error);
        free(error);
        return 0;
    }
    printf("wrote %s\n", out);
    return 0;
}

}  // namespace

int s3an_prog_cmd(int argc, char **argv)
{
    if (argc < 2) {
        s3an_prog_usage();
        return 0;
    }
    // A first word that begins no mode leads to the slot form, where it is read as an option or a
    // slot: "w" writes a file, "-a" and "3" go to s3an_prog_slots.
    int mode = prog_mode(argv[1]);
    return mode == MODE_NONE ? s3an_prog_slots(argc, argv) : s3an_prog_files(mode, argc, argv);
}

int s3an_test_cmd(int argc, char **argv)
{
    // The actual work sits in s3an_test_run so that each of its early returns still reaches the
    // end call, which puts the previous SIGINT handler back.
    rigsh_stop_begin();
    int rc = s3an_test_run(argc, argv);
    rigsh_stop_end();
    return rc;
}

int s3an_prepare_mcs_cmd(int argc, char **argv)
{
    return s3an_prepare_mcs_run(argc, argv);
}
