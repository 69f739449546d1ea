// The cross-connect loader group: erase and read the flash of the chassis or
// of a carrier card, download a package's FPGA image into a bank, choose the
// primary bank, reload, and write and read the backplane configuration area
// of the chassis flash.  Everything runs through sbtd's xfl loader code, so
// the flash looks here as it does to the daemon; the loader's log lines show
// on the terminal.
#include "rigsh/qcx-xfl.h"

#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/timing.h"
#include "rigsh/rigsh.h"
#include "rigsh/zbt.h"
#include "sbtd/firmware/rev-api.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t QX_HUB_DEV = 0x60;  // the carrier's module select
constexpr int32_t QX_HUB_MODULE_REG = 2;
// The longest location text taken, in characters: "1.12" fits, while "1.123" is refused before any
// of it is parsed.
constexpr size_t QX_LOC_MAX = 4;
constexpr const char *QX_BAD_LOC = "location should be C or C.S";
constexpr uint32_t QX_BP_SECTOR = 14;  // the backplane configuration area, two sectors
constexpr uint32_t QX_BP_SECTORS = 2;
// Two sectors of 65536 bytes, a sector being 256 pages of 256 bytes. It sizes the buffers for the
// area, and a file for it has to be at least one byte shorter.
constexpr uint32_t QX_BP_SIZE = 131072;
constexpr int QX_BP_PROTECT_OFF = 0, QX_BP_PROTECT_ON = 2;
constexpr int QX_BP_WAIT_S = 5;
constexpr const char *QX_BP_LABEL = "qcx_bp_conf_dnload_set_param";

// The time since construction, for the "took" lines.
struct qx_timer {
    timespec start{};
    char text[32] = "";

    // The clock starts where the timer is declared. The commands declare it after the open, so
    // detecting the loader is not part of the time they print.
    qx_timer() { clock_monotonic(&start); }
    const char *took(void)
    {
        timespec now{}, diff{};
        clock_monotonic(&now);
        // The nanosecond difference can be negative and has to be carried: from 1.9 s to 2.1 s the
        // raw difference is 1 s and -800000000 ns, which becomes 0 s and 200000000 ns.
        set_normalized_timespec(&diff, now.tv_sec - start.tv_sec,
                                static_cast<int64_t>(now.tv_nsec) - static_cast<int64_t>(start.tv_nsec));
        long double ns = static_cast<long double>(diff.tv_sec) * 1e9L + static_cast<long double>(diff.tv_nsec);
        return how_long(ns, text, sizeof text);
    }
};

// A decimal number, or hexadecimal after "0x": 0, or -1 for anything else.
int qx_number(const char *text, uint32_t *out)
{
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    // Refuses an empty text, a bare "0x", a sign or a leading blank before the conversion. A
    // letter without "0x" gets past this test and is left to the base 10 conversion.
    if (!isxdigit(static_cast<unsigned char>(*text)))
        return -1;
    return rigsh_number(text, base, 0, UINT32_MAX, out);
}

// "sector[.page[.byte]]", each a decimal byte: 0, or -1 for anything else.
int qx_address(const char *text, uint32_t field[3])
{
    // The dots are overwritten below, so the work is done on a copy and the caller can still print
    // the operator's text whole.
    char copy[32];
    if (strlen(text) >= sizeof copy)
        return -1;
    strcpy(copy, text);
    // Parts that are left out count as 0: "2.16" gives sector 2, page 16, byte 0.
    field[0] = field[1] = field[2] = 0;
    char *p = copy;
    for (int i = 0; i < 3; i++) {
        char *dot = strchr(p, '.');
        if (dot)
            *dot = '\0';
        if (rigsh_number(p, 10, 0, 0xFF, &field[i]) != 0)
            return -1;
        if (!dot)
            return 0;
        p = dot + 1;
    }
    return -1;
}

// Package and output names come from the operator but must stay in the
// firmware folder.
bool qx_name_ok(const char *name)
{
    // With no slash, the name cannot lead into another directory once qx_path has put the folder
    // before it. Two dots in a row are refused anywhere, so "fw..bin" is turned down too.
    if (!*name || strchr(name, '/') || strstr(name, "..")) {
        printf("bad file name %s\n", name);
        return false;
    }
    return true;
}

// The folder is the current directory in a simulation and /config otherwise. The string is
// returned by value, so it has to outlive any use of its c_str().
std::string qx_path(const char *name)
{
    return std::string(is_simulation() ? "." : "/config") + "/" + name;
}

// The next page of a region's address; the sector wraps at the flash's end.
void qx_next_page(xfl_loc *xfl, xfl_region *r)
{
    // Both download loops also step and set the address after their last chunk, so an image that
    // ends on the flash's last page needs the wrap: with 16 sectors, sector 16 becomes 0.
    xf_l_inc_hi(r);
    if (r->addr[XFL_ADDR_SECTOR] >= xfl->sectors)
        r->addr[XFL_ADDR_SECTOR] = 0;
}

// The last argument is a count of sectors, not the last sector, so this range covers the whole
// flash with the bank metadata in it.
int qx_erase_all(xfl_loc *xfl)
{
    return xfl->ops.erase_sector_range(xfl, 0, xfl->sectors);
}

// ---- the commands -----------------------------------------------------------------------

int qx_erase(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        puts("qcx-xfl-erase <location> all\nqcx-xfl-erase <location> <sector>\n"
             "qcx-xfl-erase <location> <sector> <nsectors>");
        return 0;
    }
    uint32_t first = 0, count = 1;
    // One letter is enough for "all". It does not clash with a sector number, because hexadecimal
    // digits need the "0x" prefix.
    bool all = argc == 3 && argv[2][0] == 'a';
    if (!all && (qx_number(argv[2], &first) != 0 || (argc == 4 && qx_number(argv[3], &count) != 0))) {
        printf("bad sector number\n");
        return 0;
    }
    xfl_loc xfl;
    if (qcx_xfl_open(argv[1], &xfl) != 0)
        return 0;
    qx_timer t;
    // The size of the flash is known only after the open, so the range is checked here. Testing
    // first before subtracting keeps the difference from going below zero, and not adding first
    // and count avoids a wrap. With 16 sectors, first 15 and count 2, 2 is more than 1 and the
    // erase is refused.
    if (all) {
        count = xfl.sectors;
    } else if (count == 0 || first >= xfl.sectors || count > xfl.sectors - first) {
        // The loader code stops the program on an empty range.
        printf("no sectors %u-%u on this flash (%u sectors)\n", first, first + count - 1, xfl.sectors);
        return 0;
    }
    if (all || argc == 4)
        xfl.ops.erase_sector_range(&xfl, first, count);
    else
        xfl.ops.erase_one_sector(&xfl, first);
    printf("erase took %s\n", t.took());
    return 0;
}

// Writes what was read to the file, truncated to the length.
void qx_save(const char *path, const uint8_t *data, uint32_t len)
{
    int fd = open(path, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
        perror("open");
        return;
    }
    // The open does not truncate, so the length is set here: an older, longer file keeps no tail
    // after the new data.
    if (ftruncate(fd, static_cast<off_t>(len)) != 0)
        perror("truncate");
    else if (write(fd, data, len) != static_cast<ssize_t>(len))
        perror("write");
    close(fd);
}

int qx_read(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        puts("qcx-xfl-read <location> <start> <len>[file]");
        return 0;
    }
    // The output name is checked before the flash is opened, so a bad name costs no read.
    if (argc == 5 && !qx_name_ok(argv[4]))
        return 0;
    uint32_t field[3] = {};
    if (qx_address(argv[2], field) != 0) {
        printf("bad address %s: sector.page.byte, each 0-255\n", argv[2]);
        puts("qcx-xfl-read <location> <start> <len>[file]");
        return 0;
    }
    uint32_t len = 0;
    if (qx_number(argv[3], &len) != 0 || len == 0) {
        puts("uhm, len > 0 please!");
        return 0;
    }
    xfl_loc xfl;
    if (qcx_xfl_open(argv[1], &xfl) != 0)
        return 0;
    qx_timer t;
    int sector = static_cast<int>(field[0]), page = static_cast<int>(field[1]), byte = static_cast<int>(field[2]);
    // Packs the three bytes into a flat flash address: "2.16.0" gives 0x20000 + 0x1000 = 0x21000.
    const uint32_t start = (static_cast<uint32_t>(sector) << 16) | (static_cast<uint32_t>(page) << 8) |
                           static_cast<uint32_t>(byte);
    printf("Parse Address: %d.0x%02x%02x (0x%x)\n", sector, page, byte, start);
    // The region's address fields are bytes: a wider value would read
    // somewhere else.
    const uint64_t end = static_cast<uint64_t>(xfl.sectors) * XFL_SECTOR_SIZE;
    // The sum is made in 64 bits. In 32 bits, a length of 0xffffffff from 0x21000 would wrap to
    // 0x20fff and pass as being inside the flash.
    if (sector < 0 || static_cast<uint32_t>(sector) >= xfl.sectors || page < 0 || page > 0xFF || byte < 0 ||
        byte > 0xFF || start + static_cast<uint64_t>(len) > end) {
        // The operator's range, not a failed read.
        printf("%u bytes from 0x%x run past the end of the flash (0x%llx bytes)\n", len, start,
               static_cast<unsigned long long>(end));
        return 0;
    }
    xfl_region r;
    xfl_region_at(&r, static_cast<uint32_t>(sector), static_cast<uint32_t>(page), static_cast<uint32_t>(byte));
    xf_l_alloc_data(&r, len);
    if (xfl.ops.read_region(&xfl, &r) != 0) {
        puts("read failed!");
        xf_l_free_data(&r);
        return 0;
    }
    if (argc == 5)
        qx_save(qx_path(argv[4]).c_str(), r.data, len);
    else
        hexdump(nullptr, "read", 0, r.data, static_cast<int>(len));
    xf_l_free_data(&r);
    printf("read took %s\n", t.took());
    return 0;
}

int qx_set_primary_bank(int argc, char **argv)
{
    if (argc != 3) {
        puts("qcx-xfl-set_primary_bank <location> <1|2>");
        return 0;
    }
    uint32_t bank = 0;
    if (qx_number(argv[2], &bank) != 0 || bank < 1 || bank > 2) {
        puts("qcx-xfl-set_primary_bank <location> <1|2>");
        return 0;
    }
    xfl_loc xfl;
    if (qcx_xfl_open(argv[1], &xfl) != 0)
        return -1;
    nv_bank_info rows[2] = {};
    if (read_metadata(&xfl, &rows[0], 1) != 0)
        return 0;
    // Row 0 is bank 1's record whichever bank is chosen. Choosing bank 2 therefore marks this row
    // as the backup, and the bank number passed below names the new primary.
    rows[0].Status = bank == 1 ? NV_BANK_PRIMARY : NV_BANK_BACKUP;
    xfl.ops.update_control(&xfl, rows, static_cast<int>(bank), 1);
    return 0;
}

int qx_write_file(int argc, char **argv)
{
    if (argc != 4) {
        puts("qcx-xfl-write-file <location> <bank> <filename>");
        return 0;
    }
    if (!qx_name_ok(argv[3]))
        return -1;
    uint32_t bank = 0;
    if (qx_number(argv[2], &bank) != 0 || bank < 1 || bank > 2) {
        puts("qcx-xfl-write-file <location> <bank> <filename>");
        return 0;
    }
    xfl_loc xfl;
    if (qcx_xfl_open(argv[1], &xfl) != 0)
        return 0;
    const std::string path = qx_path(argv[3]);
    return qcx_xfl_download(&xfl, static_cast<int>(bank), path.c_str());
}

int qx_initial_dnload(int argc, char **argv)
{
    if (argc != 3) {
        puts("qcx-xfl-initial-dnload <location> <filename>");
        return 0;
    }
    if (!qx_name_ok(argv[2]))
        return -1;
    xfl_loc xfl;
    if (qcx_xfl_open(argv[1], &xfl) != 0)
        return 0;
    // The order matters: the whole flash is erased, bank 1 is downloaded with its bank
    // information, and the FPGA is reloaded only when all of that returned 0.
    if (qx_erase_all(&xfl) != 0)
        return -1;
    const std::string path = qx_path(argv[2]);
    if (qcx_xfl_download(&xfl, 1, path.c_str()) != 0 || xfl.ops.reload_fpga_by_loc(&xfl) != 0)
        return -1;
    printf("Loc:%s Initial download - OK\n", argv[1]);
    return 0;
}

int qx_reload(int argc, char **argv)
{
    if (argc != 2) {
        puts("qcx-xfl-reload <location>");
        return 0;
    }
    xfl_loc xfl;
    if (qcx_xfl_open(argv[1], &xfl) != 0)
        return -1;
    xfl.ops.reload_fpga_by_loc(&xfl);
    return 0;
}

// Reads the file into the region: the byte count, or -1 after printing why.
int qx_bp_fill(const char *path, xfl_region *r)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        printf("Can't open file: %s", path);
        return -1;
    }
    uint32_t got = 0;
    for (;;) {
        // A read may return less than was asked for, so each one continues where the last stopped
        // and asks for no more than the room left in the buffer.
        ssize_t n = read(fd, r->data + got, QX_BP_SIZE - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<uint32_t>(n);
        if (got == QX_BP_SIZE)
            break;
    }
    close(fd);
    if (got == 0) {
        printf("Error reading file: %s\n", path);
        return -1;
    }
    // A full buffer does not show whether the file had more to give, so it counts as too large.
    // The longest file accepted is 131071 bytes.
    if (got == QX_BP_SIZE) {
        puts("Sorry, file is too large!");
        return -1;
    }
    return static_cast<int>(got);
}

// Writes the file into the area; protection is lifted around it.
int qx_bp_download(xfl_loc *xfl, const char *path)
{
    if (xf_l_wait_for_flash(xfl, QX_BP_WAIT_S, QX_BP_LABEL) != 0)
        return -1;
    xfl_region r;
    xfl_region_at(&r, QX_BP_SECTOR, 0, 0);
    printf("%s: ready to write to sector %d\n", QX_BP_LABEL, static_cast<int>(QX_BP_SECTOR));
    xf_l_alloc_data(&r, QX_BP_SIZE);
    int got = qx_bp_fill(path, &r);
    if (got < 0) {
        xf_l_free_data(&r);
        return -1;
    }
    printf("%s: got %d/%d bytes\n", path, got, static_cast<int>(QX_BP_SIZE));
    // The fill stored the bytes but did not move the region's end mark. The difference between in
    // and out is what is still to be written.
    r.in += got;
    hexdump(nullptr, "read", 0, r.data, got);
    // Stands for a failed erase or a failed first address. Otherwise the loop replaces it, since
    // the fill returned at least one byte.
    int rc = -1;
    // Both sectors are erased however short the file is. This comes after the file has been read,
    // so a missing, empty or oversized file leaves the area as it was.
    if (xfl->ops.erase_sector_range(xfl, QX_BP_SECTOR, QX_BP_SECTORS) == 0 &&
        xfl->ops.set_address(xfl, r.addr) == 0) {
        int remaining = static_cast<int>(r.in - r.out);
        while (remaining > 0) {
            printf("Download BP CONF data to sector %d: %d\n", static_cast<int>(QX_BP_SECTOR), remaining);
            // The chunk writer has to move r.out forward, because the remaining count is worked
            // out from it again and the loop ends only when that reaches zero.
            rc = xf_l_dnload_write_chunk(xfl, &r);
            if (rc != 0)
                break;
            remaining = static_cast<int>(r.in - r.out);
            qx_next_page(xfl, &r);
            if (xfl->ops.set_address(xfl, r.addr) != 0) {
                rc = -1;
                break;
            }
        }
    }
    xf_l_free_data(&r);
    return rc;
}

int qx_bp_conf_write_file(int argc, char **argv)
{
    if (argc != 2) {
        puts("qcx-bp-conf-write-file <filename>");
        return 0;
    }
    if (!qx_name_ok(argv[1]))
        return -1;
    xfl_loc xfl;
    if (qcx_xfl_open("1", &xfl) != 0)
        return 0;
    const std::string path = qx_path(argv[1]);
    sl_set_block_protect_bits(&xfl, QX_BP_PROTECT_OFF);
    int rc = qx_bp_download(&xfl, path.c_str());
    // Runs whether the download worked or not. A return placed between the two protection calls
    // would leave the area unprotected.
    sl_set_block_protect_bits(&xfl, QX_BP_PROTECT_ON);
    return rc;
}

int qx_bp_conf_read(int, char **)
{
    xfl_loc xfl;
    if (qcx_xfl_open("1", &xfl) != 0)
        return 0;
    qx_timer t;
    xfl_region r;
    xfl_region_at(&r, QX_BP_SECTOR, 0, 0);
    // The write stores no length with the file, so the read takes the full two sectors, including
    // whatever lies after a shorter file.
    xf_l_alloc_data(&r, QX_BP_SIZE);
    if (xfl.ops.read_region(&xfl, &r) != 0) {
        puts("read failed!");
        xf_l_free_data(&r);
        return 0;
    }
    hexdump(nullptr, "read", 0, r.data, static_cast<int>(QX_BP_SIZE));
    xf_l_free_data(&r);
    printf("read took %s\n", t.took());
    return 0;
}

// The sector counts the last open found, by slot (0: none yet).
uint32_t qx_known_sectors[ZBT_SLOTS_MAX + 1];

// The sectors of the flash at the location of word 0, once an open has
// detected it; before that the body checks the range after its open, before
// it erases.
int qx_sector_bound(const int64_t *vals, int n, int64_t *lo, int64_t *hi, char *what, size_t room)
{
    // The location value carries the slot from bit 8 up: 0x300 is slot 3. With no value, or a slot
    // not opened yet, the limits are left as they came in.
    int64_t slot = n > 0 ? vals[0] >> 8 : -1;
    if (slot < 0 || slot > ZBT_SLOTS_MAX || qx_known_sectors[slot] == 0)
        return 0;
    *lo = 0;
    *hi = qx_known_sectors[slot] - 1;
    snprintf(what, room, "the flash at slot %d has %u sectors", static_cast<int>(slot), qx_known_sectors[slot]);
    return 0;
}

// Limits the count to the sectors from the chosen first one to the end. With 16 sectors and first
// sector 10, the highest count is 15 + 1 - 10 = 6.
int qx_count_bound(const int64_t *vals, int n, int64_t *lo, int64_t *hi, char *what, size_t room)
{
    int64_t slot = n > 0 ? vals[0] >> 8 : -1;
    if (slot < 0 || slot > ZBT_SLOTS_MAX || qx_known_sectors[slot] == 0)
        return 0;
    // Its answer is 0 even when it sets nothing, which is why the slot was tested above: the sum
    // below needs the limit it stores.
    qx_sector_bound(vals, n, lo, hi, what, room);
    *lo = 1;
    *hi = *hi + 1 - (n > 1 ? vals[1] : 0);
    return 0;
}

// These names are the ones written after "@" in the command patterns below, so renaming one means
// changing both.
const rigsh_bound_row qx_bounds[] = {
    {"qx_sector", qx_sector_bound},
    {"qx_count", qx_count_bound},
};

// A location is the chassis (1) or one of its slots (1.S); "a..." is all
// for qcx-xfl-erase: any word that starts with a.
#define QX_LOC "<location:L0-8>"
const rigsh_cmd qx_cmds[] = {
    {"qcx-xfl-erase", qx_erase,
     QX_LOC " a* | " QX_LOC " <sector:h0-255@qx_sector> [<nsectors:h1-256@qx_count>]"},
    {"qcx-xfl-read", qx_read, QX_LOC " <start> <len:h0-0xffffffff> [<file>]"},
    {"qcx-xfl-set_primary_bank", qx_set_primary_bank, QX_LOC " <bank:h1-2>"},
    {"qcx-xfl-write-file", qx_write_file, QX_LOC " <bank:h1-2> <filename>"},
    {"qcx-xfl-initial-dnload", qx_initial_dnload, QX_LOC " <filename>"},
    {"qcx-xfl-reload", qx_reload, QX_LOC},
    {"qcx-bp-conf-write-file", qx_bp_conf_write_file, "<file>"},
    {"qcx-bp-conf-read", qx_bp_conf_read},
};
#undef QX_LOC

}  // namespace

// Reads one number, steps over a dot after it and leaves the text at the next part. "1.3" gives 1,
// then 3; with no digits left the result is 0, so "1" means slot 0, the chassis. A leading 0
// selects octal: "010" is 8. The size of the result is not checked, so the caller has to limit the
// length.
int parse_loc_number(const char **text)
{
    const char *p = *text;
    const int base = *p == '0' ? 8 : 10;
    int n = 0;
    while (*p >= '0' && *p - '0' < base) {
        n = n * base + (*p - '0');
        p++;
    }
    if (*p == '.')
        p++;
    *text = p;
    return n;
}

// Turns a location into a loader handle that is ready for use: the text is checked, the card
// selected, the loader detected and its sector count remembered. Every command here starts with it
// and uses the handle only after a 0.
int qcx_xfl_open(const char *loc, xfl_loc *xfl)
{
    *xfl = {};
    size_t len = strlen(loc);
    bool ok = len <= QX_LOC_MAX;
    // A dot has to have a digit after it, so "1." is refused. Looking one character ahead stays
    // within the string, as the last look finds its terminator.
    for (size_t i = 0; ok && i < len; i++)
        ok = isdigit(static_cast<unsigned char>(loc[i])) ||
             (loc[i] == '.' && isdigit(static_cast<unsigned char>(loc[i + 1])));
    if (!ok) {
        puts(QX_BAD_LOC);
        return -1;
    }
    const char *p = loc;
    if (parse_loc_number(&p) != 1) {
        printf("Can't find chassis in loc:%s\n", loc);
        return -1;
    }
    int slot = parse_loc_number(&p);
    if (slot < 0) {
        printf("Can't find Slot in location:%s\n", loc);
        return -1;
    }
    // Catches text the number parser stopped at: in "1.08" the slot is read as octal, the 8 is not
    // an octal digit and stays behind.
    if (*p) {
        puts(QX_BAD_LOC);
        return -1;
    }
    // Keeps the slot within qx_known_sectors, which has one entry for the chassis and one for each
    // slot.
    if (slot > ZBT_SLOTS_MAX) {
        printf("no slot %d on a cross-connect chassis (1-%d)\n", slot, ZBT_SLOTS_MAX);
        return -1;
    }
    // All slots share one loader register address, so this write decides which card answers. It
    // has to come before the detection, and opening another slot moves the selection away from an
    // earlier handle.
    if (slot) {
        uint8_t select = static_cast<uint8_t>(slot);
        i2c_cmd cmd = {.flags = I2C_F_WRITE, .dev = QX_HUB_DEV, .offset = QX_HUB_MODULE_REG, .len = 1,
                       .target = TARGET_BACKPLANE, .data = &select};
        if (i2c_access(&cmd) < 1) {
            puts("Module select failed!");
            return -1;
        }
    }
    xfl->reg_addr = slot ? XFL_SLOT_ADDR : XFL_CHASSIS_ADDR;
    // The handle was cleared at the top, so its operations and sector count can be used only once
    // the detection has succeeded.
    if (xf_l_detect_loader(xfl) != 0) {
        puts("no xfl card here!");
        return -1;
    }
    xfl->ops.check_status(xfl, 0, 0);
    qx_known_sectors[slot] = xfl->sectors;
    return 0;
}

// Writes an image file into a bank and then records it as the primary. The handle must come from a
// successful qcx_xfl_open.
int qcx_xfl_download(xfl_loc *xfl, int bank, const char *path)
{
    // Cleared first because the failure path below frees the region even when the very first step
    // failed.
    xfl_region r = {};
    // The steps run in this order and stop at the first failure. The file is in memory before the
    // bank is marked dirty and erased, so a file that cannot be loaded leaves the bank untouched.
    if (xf_l_dnload_set_param(&r, xfl, bank) != 0 || alloc_data_fill_region_file(xfl, &r, path) != 0 ||
        xf_l_mark_dirty_byte(xfl, bank) != 0 ||
        xfl->ops.erase_sector_range(xfl, r.addr[XFL_ADDR_SECTOR], xfl->image_sectors) != 0 ||
        xfl->ops.set_address(xfl, r.addr) != 0) {
        xf_l_free_data(&r);
        return -1;
    }
    int remaining = static_cast<int>(r.in - r.out);
    // Kept as the length less one, so 1000 bytes are stored as 999. It is taken before the loop,
    // while the difference still covers the whole image.
    xfl->image_len = static_cast<uint32_t>(remaining - 1);
    xfl->image_bank = static_cast<uint32_t>(bank);
    while (remaining > 0) {
        printf("Download FPGA firmware to bank %d: %d\n", bank, remaining);
        if (xf_l_dnload_write_chunk(xfl, &r) != 0) {
            xf_l_free_data(&r);
            return -1;
        }
        remaining = static_cast<int>(r.in - r.out);
        qx_next_page(xfl, &r);
        if (xfl->ops.set_address(xfl, r.addr) != 0) {
            xf_l_free_data(&r);
            return -1;
        }
    }
    xf_l_free_data(&r);
    // Reached only after every chunk was written, so a download that stops early does not make the
    // bank primary.
    return qcx_xfl_write_bank_info(xfl, bank, path);
}

// Fills the bank's record from the image file and makes that bank the primary, both in the handle
// and on the flash. The file is parsed first, so a failure there changes nothing.
int qcx_xfl_write_bank_info(xfl_loc *xfl, int bank, const char *path)
{
    SysFirmware fw = {};
    if (sys_firmware_parse(path, &fw) != 0) {
        printf("Unable to read rev file %s!\n", path);
        return -1;
    }
    // The bank indexes a table from 0 below, so any other number has to stop here.
    if (bank != 1 && bank != 2)
        return -1;
    nv_bank_info *row = &xfl->banks[bank - 1];
    snprintf(row->Descr, sizeof row->Descr, "%s", fw.Descr);
    snprintf(row->Version, sizeof row->Version, "%s", fw.Version);
    row->Cksum = fw.Cksum;
    row->Bank = static_cast<uint32_t>(bank);
    row->Status = NV_BANK_PRIMARY;
    xfl->primary = static_cast<uint32_t>(bank);
    // Bank 2 keeps its record in a sector of its own, which is erased before it is written. Bank 1
    // needs only the control update at the end.
    if (bank == 2) {
        if (xfl->ops.erase_sector_range(xfl, XFL_BANK2_META_SECTOR, 1) != 0)
            return -1;
        puts("Writing metadata for bank 2 into sector 1");
        if (write_metadata(xfl, row) != 0 || read_metadata(xfl, &xfl->banks[0], 1) != 0)
            return -1;
        // Set after the read, which fills the same row and would overwrite it. The table then
        // holds bank 1 as backup and bank 2 as primary.
        xfl->banks[0].Status = NV_BANK_BACKUP;
    }
    return xfl->ops.update_control(xfl, xfl->banks, bank, 1);
}

void rigsh_add_qcx_xfl_cmds(void)
{
    // A count of 0 means not known yet, so until a location has been opened its sector arguments
    // are held only to the fixed ranges in the patterns.
    for (uint32_t &n : qx_known_sectors)
        n = 0;
    rigsh_add_bounds(qx_bounds, static_cast<int>(sizeof qx_bounds / sizeof qx_bounds[0]));
    rigsh_register(qx_cmds, static_cast<int>(sizeof qx_cmds / sizeof qx_cmds[0]));
}
