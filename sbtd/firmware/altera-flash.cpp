// Serial configuration flash access through a module's loader: register
// access, command execution, the data window, erase/read/write, and the
// FAT and control pages with their cache.
#include "sbtd/firmware/altera-flash.h"

#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libtagtree/tagtree.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Loader registers (one byte each, on the module's device)
constexpr int32_t REG_PEM_SELECT = 5;
// pem_access writes this to register 5 before each transfer through the data window.
constexpr uint8_t PEM_SELECT = 0x70;
constexpr int32_t REG_DUMP = 128;        // the status dump reads from here through register 160
// Registers 128 to 160 inclusive make 33 bytes, so altera_loader_status gets them all in one read;
// the control offset at 188 lies outside that block.
constexpr uint32_t DUMP_REGS = 33;
constexpr int32_t REG_FLASH_TYPE = 129;
constexpr uint8_t FLASH_TYPE_KNOWN = 8;
constexpr int32_t REG_OFFSET = 132;      // 132-135, most significant byte first
constexpr int OFFSET_BYTES = 4;
constexpr int32_t REG_COMMAND = 138;
constexpr int32_t REG_CONTROL = 139;
constexpr uint8_t CONTROL_START = 0x0F;
constexpr uint8_t CONTROL_ACCESS = 0x01;
constexpr uint8_t CONTROL_BUSY = 0x02;
constexpr uint8_t CONTROL_ERASE_ERROR = 0x04;
constexpr uint8_t CONTROL_WRITE_ERROR = 0x08;
constexpr uint8_t CONTROL_LOADER_BUSY = 0x80;
// The union of the bits 0x02, 0x04 and 0x08. wait_done has already left with -1 when 0x02 is set,
// so what it returns through this mask is 0, 0x04, 0x08 or 0x0C.
constexpr uint8_t CONTROL_ERRORS = 0x0E;
constexpr int32_t REG_PAGE_SUM = 140;    // the host's
constexpr int32_t REG_PAGE_OK = 141;     // bit 0: the page matched its sum
constexpr int32_t REG_LOADER_SUM = 142;  // the loader's
constexpr int32_t REG_FLASH_STATUS = 143, REG_SILICON_ID = 144, REG_ID = 145;
constexpr int32_t REG_LOADER = 146, REG_LOADER2 = 158;
constexpr uint8_t LOADER_CONTROL_SUM = 0x01, LOADER_IMAGE_SUM = 0x02, LOADER_NO_LOAD = 0x08;
constexpr int LOADER_DO_NOTHING_SHIFT = 4;
constexpr int32_t REG_PU = 152, REG_PU2 = 153;
// Seven bits of register 152 and five of register 153 are looked at; the status text reports on
// them only when all twelve are set.
constexpr uint8_t PU_MASK = 0x7F, PU2_MASK = 0x1F;
constexpr int32_t REG_CONTROL_SUM_READ = 156, REG_CONTROL_SUM_CALC = 157;
constexpr int32_t REG_IMAGE_SUM_CALC = 159, REG_IMAGE_SUM_READ = 160;
constexpr int32_t REG_CONTROL_OFFSET = 188;  // 188-191, most significant byte first

// Commands of register 138
constexpr uint8_t CMD_SILICON_ID = 0, CMD_ID = 1, CMD_FLASH_STATUS = 2, CMD_ERASE = 4, CMD_READ = 5, CMD_WRITE = 6;

constexpr uint32_t PEM_DEV = 0x58;
// One transfer carries at most one flash page, so the read and write loops go page by page.
constexpr uint32_t PEM_MAX = 256;

// Geometry of flash type 8
constexpr int32_t PAGE_SIZE = 256;
constexpr int32_t SECTOR_SIZE = 65536;
constexpr int32_t TOTAL_SIZE = 8 * 1024 * 1024;
// The flash has 128 sectors of 64 KiB (8 MiB / 65536); counting 127 for images keeps the last one
// out of the division. With four images each gets 127 / 4 = 31 sectors, so they end before sector
// 124.
constexpr int32_t SECTORS_FOR_IMAGES = 127;
constexpr int32_t ENTRY_BYTES_PER_IMAGE = 8;  // images = min(page / 8, 4)

// The bound counts reads, not time: the bus time of each read comes on top of the 1 ms sleep, so
// the real wait is somewhat longer.
constexpr int EXECUTE_READS = 100000;  // 1 ms apart: 100 s
constexpr unsigned EXECUTE_POLL_MS = 1;
// Tries for each page; the count starts anew with the next page.
constexpr int WRITE_TRIES = 100;

// FAT entry
constexpr int FAT_SIZE = 0, FAT_SECTOR = 4, FAT_PAD = 5, FAT_SUM = 7;
// Control page
constexpr int CTRL_SECTOR = 0;  // + entry
// Big-endian sizes: entry 0 takes bytes 2 to 5 and entry 1 bytes 6 to 9, right behind the two
// sector bytes and just before the sum at byte 10.
constexpr int CTRL_SIZE = 2;    // + 4 * entry
constexpr int CTRL_SUM = 10;
constexpr int CONTROL_ENTRIES = 2;
// A control entry with a smaller size counts as invalid, so the size 0 that altera_check_cache
// stores is enough to mark an entry as empty.
constexpr int32_t CTRL_MIN_SIZE = 2;

// Metadata record
constexpr int META_VERSION_LEN = 7, META_DESCR = 8, META_DESCR_LEN = 31, META_CKSUM = 40, META_SUM = 44;

// Reading nothing but this value over an image's last pages is taken to mean that the bank is
// empty.
constexpr uint8_t ERASED = 0xFF;
constexpr uint8_t PAGE_OK = 0x01;

// The most CONTROL reads one finished command has needed. It is shared by the loaders of all
// modules, hence atomic.
std::atomic<int> highwater{0};

const char *ok_fail(bool ok) { return ok ? "OK" : "FAIL"; }

// Reads one register. The value is zeroed first, so a failed read leaves 0 behind and logs 00
// instead of stale data; callers must go by the return value.
int reg_read(altera_loader *s, int32_t reg, uint8_t *value)
{
    *value = 0;
    bool ok = i2c_read(s->devid, reg, value, 1) == 1;
    // With debug set, successful accesses are logged too, and at the same LOG_ERR level as
    // failures; the OK or FAIL word tells them apart.
    if (!ok || s->debug)
        sbmlog(LOG_ERR, nullptr, "%s: I2C RD %4.4s REG[%3d] -> %02x\n", altera_name(s), ok_fail(ok),
               static_cast<int>(reg), *value);
    return ok ? 0 : -1;
}

// Writes one register; 0 only when the bus reports exactly one byte written.
int reg_write(altera_loader *s, int32_t reg, uint8_t value)
{
    bool ok = i2c_write(s->devid, reg, &value, 1) == 1;
    if (!ok || s->debug)
        sbmlog(LOG_ERR, nullptr, "%s: I2C WR %4.4s REG[%3d] <- %02x\n", altera_name(s), ok_fail(ok),
               static_cast<int>(reg), value);
    return ok ? 0 : -1;
}

// Loads the flash address registers. With a negative `previous` all four bytes go out; otherwise
// `previous` is the page address they already hold and only bytes from the first changed one on
// are sent. Both addresses must then be page aligned, as the lowest byte is never resent.
int set_address(altera_loader *s, uint32_t offset, int64_t previous)
{
    uint8_t bytes[OFFSET_BYTES];
    put_be32(bytes, offset);
    if (previous < 0) {
        bool ok = i2c_write(s->devid, REG_OFFSET, bytes, OFFSET_BYTES) == OFFSET_BYTES;
        if (!ok || s->debug)
            sbmlog(LOG_ERR, nullptr, "%s: I2C WR %4.4s REG[%3d] <- %02x %02x %02x %02x\n", altera_name(s),
                   ok_fail(ok), static_cast<int>(REG_OFFSET), bytes[0], bytes[1], bytes[2], bytes[3]);
        return ok ? 0 : -1;
    }
    // The short form relies on the lowest byte being zero; an unaligned offset would lose it
    // without notice.
    if (offset % PAGE_SIZE) {
        sbmlog(LOG_ERR, nullptr, "%s: set_address: 0x%x is not page aligned\n", altera_name(s), offset);
        return -1;
    }
    uint8_t before[OFFSET_BYTES];
    put_be32(before, static_cast<uint32_t>(previous));
    int i = 0;
    while (i < OFFSET_BYTES && bytes[i] == before[i])
        i++;
    // The same page again, as when altera_write_flash retries one: the registers already hold the
    // address and nothing is sent.
    if (i == OFFSET_BYTES)
        return 0;
    // Index 3 as the first difference would mean that only the lowest byte changed, which two
    // page-aligned addresses cannot produce; it would also make the length below zero.
    SB_ASSERT_TEXT(i != 3, "i!=3");
    // Sends bytes i to 2. Going from 0x0000FF00 to 0x00010000, the first difference is at i = 1,
    // so n = 2 and the bytes 01 00 go to registers 133 and 134. From 0x00010000 to 0x00010100, i =
    // 2 and one byte goes to register 134.
    uint32_t n = static_cast<uint32_t>(OFFSET_BYTES - 1 - i);
    bool ok = i2c_write(s->devid, REG_OFFSET + i, bytes + i, n) == static_cast<int>(n);
    if (!ok || s->debug)
        for (int k = i; k < OFFSET_BYTES - 1; k++)
            sbmlog(LOG_ERR, nullptr, "%s: I2C WR %4.4s REG[%3zd] <- %02x\n", altera_name(s), ok_fail(ok),
                   static_cast<size_t>(REG_OFFSET + k), bytes[k]);
    return ok ? 0 : -1;
}

// Moves 1 to 256 bytes through the data window, in the direction `write` gives. The window holds
// the page for the command: a read collects it after altera_execute, a write fills it before.
int pem_access(altera_loader *s, bool write, uint8_t *data, uint32_t length)
{
    SB_ASSERT_TEXT(length > 0 && length <= PEM_MAX, "len>0 && len<=256");
    if (reg_write(s, REG_PEM_SELECT, PEM_SELECT) != 0)
        return -1;
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, PEM_DEV, 0, length, TARGET_BACKPLANE, data};
    // A short transfer counts as failed: the byte count must match exactly.
    bool ok = i2c_access(&c) == static_cast<int>(length);
    if (!ok || s->debug)
        sbmlog(LOG_ERR, nullptr, "%s: PEM %s %s %d bytes\n", altera_name(s), write ? "WR" : "RD",
               ok ? "  OK" : "FAIL", static_cast<int>(length));
    return ok ? 0 : -1;
}

// Points into the cached FAT page. The cache must be filled and i must be below num_images;
// neither is checked here, and the pointer dies when altera_get_flash_info frees the cache.
uint8_t *fat_entry(altera_loader *s, int i)
{
    return s->flash_info.cache + i * ALTERA_FAT_ENTRY;
}

// The cache holds two pages in flash order, the FAT page first and the control page straight after
// it.
uint8_t *control_page(altera_loader *s)
{
    return s->flash_info.cache + s->flash_info.page_size;
}

// The sum covers the seven bytes before it, so this must follow each change of an entry's size,
// sector or padding.
void fat_sum(uint8_t *entry)
{
    entry[FAT_SUM] = s3an_csum(entry, FAT_SUM);
}

// An entry is valid when its sum matches, its size is below the image area and its sector lies
// below the FAT sector. Size 0 passes: that is an empty slot, and callers who need an image test
// for it themselves.
bool fat_valid(altera_loader *s, const uint8_t *entry)
{
    // Read as signed, so an erased size field, FF FF FF FF, becomes -1 and fails the range test
    // below.
    int32_t size = static_cast<int32_t>(get_be32(entry + FAT_SIZE));
    if (entry[FAT_SUM] != s3an_csum(entry, FAT_SUM)) {
        if (s->debug)
            sbmlog(LOG_DEBUG, nullptr, "fat ent csum is invalid (%x!=%x)\n", entry[FAT_SUM], s3an_csum(entry, FAT_SUM));
        return false;
    }
    return size >= 0 && size < s->flash_info.max_image_size && entry[FAT_SECTOR] < s->flash_info.fat_sector;
}

uint8_t ctrl_sector(altera_loader *s, int e) { return control_page(s)[CTRL_SECTOR + e]; }
uint32_t ctrl_size(altera_loader *s, int e) { return get_be32(control_page(s) + CTRL_SIZE + 4 * e); }

// Changes one entry but leaves the page sum stale. Until ctrl_sum has run, ctrl_valid refuses both
// entries, because one sum covers the whole page.
void ctrl_set(altera_loader *s, int e, uint8_t sector, uint32_t size)
{
    control_page(s)[CTRL_SECTOR + e] = sector;
    put_be32(control_page(s) + CTRL_SIZE + 4 * e, size);
}

// Sums bytes 0 to 9, which are both sectors and both sizes.
void ctrl_sum(altera_loader *s)
{
    control_page(s)[CTRL_SUM] = s3an_csum(control_page(s), CTRL_SUM);
}

// Judges one control entry: page sum, sector below the FAT sector, size from 2 up to the image
// area, and for entry 1 also that it does not name entry 0's sector. A wrong page sum makes both
// entries invalid.
bool ctrl_valid(altera_loader *s, int e)
{
    uint8_t *page = control_page(s);
    uint8_t sum = s3an_csum(page, CTRL_SUM);
    if (page[CTRL_SUM] != sum) {
        if (s->debug)
            sbmlog(LOG_DEBUG, nullptr, "control csum is invalid (%x!=%x)\n", page[CTRL_SUM], sum);
        return false;
    }
    uint8_t sector = ctrl_sector(s, e);
    uint32_t size = ctrl_size(s, e);
    if (sector >= s->flash_info.fat_sector) {
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: control entry %d has invalid sector 0x%02x\n", altera_name(s), e, sector);
        return false;
    }
    if (size < CTRL_MIN_SIZE || size > static_cast<uint32_t>(s->flash_info.max_image_size)) {
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: control entry %d has invalid size 0x%8x\n", altera_name(s), e, size);
        return false;
    }
    // Two entries on the same sector would leave no real backup, so the second one loses. An empty
    // entry 0 is left out of the comparison.
    if (e == 1 && ctrl_sector(s, 0) != ALTERA_NO_SECTOR && ctrl_sector(s, 0) == sector) {
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: control entry 0 matches entry 1!\n", altera_name(s));
        return false;
    }
    return true;
}

// The first FAT entry whose area starts at the sector, or -1.
int image_at_sector(altera_loader *s, uint8_t sector)
{
    for (int i = 0; i < s->flash_info.num_images; i++)
        if (fat_entry(s, i)[FAT_SECTOR] == sector)
            return i;
    return -1;
}

// Makes sure both pages are in memory. The first call reads the two together, so the second only
// finds them there.
bool caches(altera_loader *s)
{
    return get_fat_cache(s) && get_control_cache(s);
}

// Makes image i the primary (entry 0) or the backup (entry 1) and writes the pages to flash. A new
// primary pushes the old one into the backup slot. Returns 0, -1, or what the flush answered,
// which can be S3AN_BUSY.
int set_entry(altera_loader *s, int entry, int i)
{
    const char *what = entry == 0 ? "primary" : "backup";
    if (!caches(s))
        return -1;
    if (i < 0 || i >= s->flash_info.num_images || !fat_valid(s, fat_entry(s, i))) {
        sbmlog(LOG_ERR, nullptr, "%s: Invalid fat entry %d\n", altera_name(s), i);
        return -1;
    }
    uint8_t sector = fat_entry(s, i)[FAT_SECTOR];
    // An image at sector 0 needs no entry to be found: altera_get_active falls back to it when no
    // control entry matches.
    if (sector == 0) {
        sbmlog(LOG_ERR, nullptr, "%s: cannot set image %d @ sector 0 to %s", altera_name(s), i, what);
        return -1;
    }
    // The old primary must be copied before entry 0 is overwritten. With primary 0x1F and a new
    // sector 0x3E, the entries become 0x3E and 0x1F. Choosing the present primary again skips
    // this, so that the existing backup survives.
    if (entry == 0 && ctrl_valid(s, 0) && ctrl_sector(s, 0) != sector) {
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: primary %02x moved to backup\n", altera_name(s), ctrl_sector(s, 0));
        ctrl_set(s, 1, ctrl_sector(s, 0), ctrl_size(s, 0));
    }
    uint32_t size = get_be32(fat_entry(s, i) + FAT_SIZE);
    ctrl_set(s, entry, sector, size);
    ctrl_sum(s);
    // Runs before the flush so that what reaches the flash has passed the same checks as pages
    // just loaded.
    altera_check_cache(s);
    if (const int rc = altera_flush_cache(s); rc != 0)
        return rc;
    // Changed only after the flush succeeded, so `active` keeps its old value when the flash was
    // not written.
    if (entry == 0)
        s->active = i;
    if (s->verbose)
        sbmlog(LOG_INFO, nullptr, "%s: %s = 0x%02x:%08x (image %d) OK!\n", altera_name(s), what, sector, size, i);
    return 0;
}

// The first FAT entry with a size that is (or is not) the active image
// and does not start at sector 0, or -1.
int swap_candidate(altera_loader *s, int active, bool want_active)
{
    for (int i = 0; i < s->flash_info.num_images; i++) {
        const uint8_t *f = fat_entry(s, i);
        // Sector 0 is left out because set_entry does not accept it in a control entry either.
        if (fat_valid(s, f) && get_be32(f + FAT_SIZE) != 0 && (i == active) == want_active && f[FAT_SECTOR] != 0)
            return i;
    }
    return -1;
}

// Copies a text of at most len bytes that need not end in a zero byte; the result is always
// terminated and cut to the field's size.
void copy_text(char *field, size_t size, const uint8_t *rec, int len)
{
    snprintf(field, size, "%.*s", len, reinterpret_cast<const char *>(rec));
}

}  // namespace

const char *altera_name(const altera_loader *s)
{
    return s->name ? s->name : "loader";
}

// The largest read count seen so far, over all loaders; 0 until a first command has finished.
int altera_execute_highwater(void)
{
    return highwater.load();
}

// ---- access -----------------------------------------------------------------------------------

namespace {

// Reads CONTROL while the command runs: its error bits (0 clean), -1, or
// S3AN_BUSY at wait_until_ms.  The reads count on across calls; a command
// still running at the bound stays marked busy, so that a later wait gives
// up after one read instead of holding its caller the bound again.
int wait_done(altera_loader *s)
{
    uint8_t control = 0;
    for (;;) {
        if (reg_read(s, REG_CONTROL, &control) != 0) {
            s->busy = 0;
            s->erasing = 0;
            return -1;
        }
        // This bit ends the command as failed at once, without waiting for the access bit to
        // clear.
        if (control & CONTROL_BUSY) {
            s->busy = 0;
            s->erasing = 0;
            sbmlog(LOG_ERR, nullptr, "%s: FPGA busy!\n", altera_name(s));
            return -1;
        }
        if (!(control & CONTROL_ACCESS))
            break;
        s->busy = 1;
        // Counts reads that found the command running, and is reset only when altera_execute
        // starts a new one. Three waits on one command, of 40000, 40000 and 20000 reads, reach the
        // bound together.
        if (++s->busy_reads >= EXECUTE_READS) {
            // A loader that stays busy is a lasting condition: said once.
            s->busy_reads = EXECUTE_READS;
            if (!s->stuck)
                sbmlog(LOG_ERR, nullptr, "%s: gave up after %d tries, control=0x%02x\n", altera_name(s), EXECUTE_READS,
                       control);
            s->stuck = 1;
            return -1;
        }
        // Tested after a read, so a call whose deadline has already passed still looks at the
        // register once and can see a command that has finished. A wait_until_ms of 0 means no
        // deadline.
        if (s->wait_until_ms != 0 && clock_monotonic_ms() >= s->wait_until_ms)
            return S3AN_BUSY;
        clock_sleep_ms(EXECUTE_POLL_MS);
    }
    // The read that found the command finished is not in busy_reads: three busy reads and then a
    // clear one give 4.
    const int reads = s->busy_reads + 1;
    s->busy = 0;
    s->erasing = 0;
    if (s->stuck) {
        s->stuck = 0;
        sbmlog(LOG_INFO, nullptr, "%s: the loader answers again\n", altera_name(s));
    }
    int seen = highwater.load();
    // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends as
    // soon as another thread has stored a value at least as high. After a successful exchange
    // `seen` keeps the old value, so the message below appears just when this call raised the
    // mark.
    while (reads > seen && !highwater.compare_exchange_weak(seen, reads)) {
    }
    if (reads > seen && s->debug)
        sbmlog(LOG_DEBUG, nullptr, "new highwater %d\n", reads);
    if (control & CONTROL_ERASE_ERROR)
        sbmlog(LOG_ERR, nullptr, "%s: FPGA erase error!\n", altera_name(s));
    if (control & CONTROL_WRITE_ERROR)
        sbmlog(LOG_ERR, nullptr, "%s: FPGA write error!\n", altera_name(s));
    return control & CONTROL_ERRORS;
}

// Before a new command: waits for the one an earlier call left running
// (its outcome is that call's to redo): 0, S3AN_BUSY or -1.
int settle(altera_loader *s)
{
    if (!s->busy)
        return 0;
    // Error bits of the earlier command are dropped here, having been logged by wait_done; only a
    // failed or unfinished wait stops the new command.
    const int rc = wait_done(s);
    return rc < 0 ? rc : 0;
}

}  // namespace

// Starts the command whose code and address the caller has already put into the registers, and
// waits for it. Returns 0, positive error bits, -1, or S3AN_BUSY when the deadline passes while it
// still runs.
int altera_execute(altera_loader *s)
{
    if (const int rc = settle(s); rc != 0)
        return rc;
    if (reg_write(s, REG_CONTROL, CONTROL_START) != 0)
        return -1;
    // Reset only after the start was accepted: settle above still counts for the earlier command.
    s->busy_reads = 0;
    return wait_done(s);
}

// Reads the flash type and control page offset and fills in the geometry that the other calls
// depend on. It drops the cached pages first, so pointers into the old cache are no longer valid.
// `valid` is set only at the very end; after a failure the other fields may hold partial values.
int altera_get_flash_info(altera_loader *s, altera_flash_info *fi)
{
    fi->valid = 0;
    free(fi->cache);
    fi->cache = nullptr;
    uint8_t type = 0;
    if (reg_read(s, REG_FLASH_TYPE, &type) != 0)
        return -1;
    if (type != FLASH_TYPE_KNOWN) {
        sbmlog(LOG_ERR, nullptr, "%s: Unknown flash type %d!", altera_name(s), type);
        return -1;
    }
    fi->page_size = PAGE_SIZE;
    fi->sector_size = SECTOR_SIZE;
    fi->total_size = TOTAL_SIZE;
    // 256 / 8 would allow 32 entries, so ALTERA_IMAGES is what limits the count.
    fi->num_images = std::min(PAGE_SIZE / ENTRY_BYTES_PER_IMAGE, ALTERA_IMAGES);
    int32_t sectors_per_image = SECTORS_FOR_IMAGES / fi->num_images;
    // With four images this is 31 * 65536 = 0x1F0000 bytes, and the areas start at sectors 0, 31,
    // 62 and 93.
    fi->max_image_size = sectors_per_image * SECTOR_SIZE;
    for (int i = 0; i < fi->num_images; i++)
        fi->image_sector[i] = sectors_per_image * i;
    if (s->debug)
        sbmlog(LOG_DEBUG, nullptr, "Detected %d kByte flash, %d kByte sectors, %d %db pages per sector, %d sectors per image\n",
               TOTAL_SIZE / 1024, SECTOR_SIZE / 1024, SECTOR_SIZE / PAGE_SIZE, PAGE_SIZE, sectors_per_image);
    // The control offset lies outside the block that the status dump reads, so it has a read of
    // its own.
    uint8_t b[OFFSET_BYTES] = {};
    bool ok = i2c_read(s->devid, REG_CONTROL_OFFSET, b, OFFSET_BYTES) == OFFSET_BYTES;
    if (!ok || s->debug)
        sbmlog(LOG_ERR, nullptr, "%s: I2C RD %4.4s REG[%3d] -> %02x %02x %02x %02x\n", altera_name(s), ok_fail(ok),
               static_cast<int>(REG_CONTROL_OFFSET), b[0], b[1], b[2], b[3]);
    if (!ok)
        return -1;
    // An offset of 0x7F0100 passes the tests below: it is page aligned, not at a sector start, and
    // in sector 127. The FAT page is then at 0x7F0000. An offset of 0x7F0000 is refused, since its
    // FAT page would fall into sector 126.
    uint32_t control = get_be32(b);
    // The offset is the module's word: the flush erases the FAT sector, so
    // the FAT page must share the control page's sector, above the images.
    if (control % PAGE_SIZE || control % SECTOR_SIZE == 0 || control > static_cast<uint32_t>(TOTAL_SIZE - PAGE_SIZE) ||
        control / SECTOR_SIZE < static_cast<uint32_t>(sectors_per_image * fi->num_images)) {
        sbmlog(LOG_ERR, nullptr, "%s: control page offset 0x%x is not usable\n", altera_name(s), control);
        return -1;
    }
    fi->control_offset = static_cast<int32_t>(control);
    fi->fat_offset = fi->control_offset - PAGE_SIZE;
    fi->fat_sector = fi->control_offset / SECTOR_SIZE;
    if (s->debug)
        sbmlog(LOG_DEBUG, nullptr, "FAT:Control 0x%08x:0x%08x (sector %d)\n", static_cast<unsigned>(fi->fat_offset),
               control, static_cast<int>(fi->fat_sector));
    fi->valid = 1;
    return 0;
}

// Erases whole sectors, one command each; offset and length must be multiples of the sector size,
// and length 0 does nothing. On S3AN_BUSY the last erase goes on in the loader, and a later call
// for the same sector picks it up.
int altera_erase_flash(altera_loader *s, uint32_t offset, uint32_t length)
{
    uint32_t sector = static_cast<uint32_t>(s->flash_info.sector_size);
    while (length > 0) {
        // A sector size of 0 means that the geometry was never read; testing it first also avoids
        // a division by zero.
        if (sector == 0 || offset % sector) {
            sbmlog(LOG_ERR, nullptr, "%s: erase_flash: offset 0x%x is not sector aligned\n", altera_name(s), offset);
            return -1;
        }
        if (length % sector) {
            sbmlog(LOG_ERR, nullptr, "%s: erase_flash: length 0x%x is not sector aligned\n", altera_name(s), length);
            return -1;
        }
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: erase sector %d @ offset 0x%x (%d bytes)\n", altera_name(s),
                   static_cast<int>(offset / sector), offset, static_cast<int>(sector));
        if (s->busy && s->erasing == offset + 1) {
            // The erase an earlier call left running is this sector's: its
            // end is this one's, so that a sector slower than a call's
            // bound is never started again.
            const int rc = wait_done(s);
            if (rc != 0)
                return rc == S3AN_BUSY ? rc : -1;
        } else {
            // The address and command registers are loaded only once an earlier command has ended.
            if (const int rc = settle(s); rc != 0)
                return rc;
            if (set_address(s, offset, -1) != 0 || reg_write(s, REG_COMMAND, CMD_ERASE) != 0)
                return -1;
            // Stored as offset + 1 so that 0 can mean no erase and sector 0 can still be told
            // apart. It is set before the start, so that a wait cut off by the deadline leaves the
            // mark for the next call.
            s->erasing = offset + 1;
            if (const int rc = altera_execute(s); rc < 0)
                return rc;
        }
        offset += sector;
        length -= sector;
    }
    return 0;
}

// Reads `length` bytes from a page-aligned offset. The length need not be a multiple of the page:
// 600 bytes arrive as 256, 256 and 88. After a failure `dest` may be partly filled.
int altera_read_flash(altera_loader *s, uint32_t offset, uint8_t *dest, uint32_t length)
{
    uint32_t page = static_cast<uint32_t>(s->flash_info.page_size);
    if (page == 0 || offset % page) {
        sbmlog(LOG_ERR, nullptr, "%s: read_flash: offset 0x%x is not aligned\n", altera_name(s), offset);
        return -1;
    }
    if (const int rc = settle(s); rc != 0)
        return rc;
    // One command code serves all pages; each round only moves the address and starts it again.
    if (reg_write(s, REG_COMMAND, CMD_READ) != 0)
        return -1;
    int level = s->debug ? LOG_DEBUG : -1;
    flash_progress bar(nullptr, "read", level, level);
    // Negative for the first page, so that all four address bytes are sent whatever the registers
    // held before.
    int64_t previous = -1;
    for (uint32_t done = 0; done < length;) {
        uint32_t at = offset + done;
        uint32_t n = std::min(page, length - done);
        if (set_address(s, at, previous) != 0)
            return -1;
        if (const int rc = altera_execute(s); rc < 0)
            return rc;
        if (pem_access(s, false, dest + done, n) != 0)
            return -1;
        previous = at;
        done += n;
        bar.step(at, done, length - done);
    }
    bar.end(length);
    return 0;
}

// Programs whole pages, each checked by the loader against the host's sum and retried up to 100
// times. It does not erase, so the caller must have done that. On S3AN_BUSY or -1 the pages before
// the current one are already written.
int altera_write_flash(altera_loader *s, uint32_t offset, const uint8_t *src, uint32_t length)
{
    uint32_t page = static_cast<uint32_t>(s->flash_info.page_size);
    if (page == 0 || offset % page) {
        sbmlog(LOG_ERR, nullptr, "%s: write_flash: offset 0x%x is not page aligned\n", altera_name(s), offset);
        return -1;
    }
    // Each round copies a full page out of `src`, so a length that is not a multiple would read
    // past its end.
    if (length % page) {
        sbmlog(LOG_ERR, nullptr, "%s: write_flash: length 0x%x is not page aligned\n", altera_name(s), length);
        return -1;
    }
    if (const int rc = settle(s); rc != 0)
        return rc;
    if (reg_write(s, REG_COMMAND, CMD_WRITE) != 0)
        return -1;
    flash_progress bar(altera_name(s), "write", s->verbose ? LOG_INFO : -1, s->debug ? LOG_DEBUG : -1);
    bar.end_named = false;  // the progress lines name the loader, the duration line does not
    // A writable copy of the page: pem_access takes a non-const pointer for both directions.
    std::vector<uint8_t> buf(page);
    int64_t previous = -1;
    for (uint32_t done = 0; done < length; done += page) {
        uint32_t at = offset + done;
        memcpy(buf.data(), src + done, page);
        // Computed once per page, and sent again with each try together with the data.
        uint8_t sum = s3an_csum(buf.data(), page);
        for (int tries = 1;; tries++) {
            if (tries > WRITE_TRIES) {
                sbmlog(LOG_ERR, nullptr, "%s: Checksum error while writing to PEM, giving up after %d tries!\n",
                       altera_name(s), WRITE_TRIES);
                return -1;
            }
            if (set_address(s, at, previous) != 0 || reg_write(s, REG_PAGE_SUM, sum) != 0 ||
                pem_access(s, true, buf.data(), page) != 0)
                return -1;
            // The registers now hold this page, so a retry sends no address bytes, while the sum
            // and the data go out again.
            previous = at;
            int rc = altera_execute(s);
            if (rc < 0)
                return rc;
            // An erase or write error reported by the loader leads to another try, not to a
            // failure; so does a failed read of the result registers below.
            if (rc != 0)
                continue;
            uint8_t ok = 0, host = 0, loader = 0;
            if (reg_read(s, REG_PAGE_OK, &ok) != 0)
                continue;
            // Only this bit ends the tries: a command without error bits is not enough, as the
            // page must also have matched its sum.
            if (ok & PAGE_OK)
                break;
            if (reg_read(s, REG_PAGE_SUM, &host) != 0 || reg_read(s, REG_LOADER_SUM, &loader) != 0)
                continue;
            sbmlog(LOG_ERR, nullptr, "%s: FPGA checksum error 0x%02x != 0x%02x\n", altera_name(s), host, loader);
        }
        bar.step(at, done + page, length - done - page);
    }
    bar.end(length);
    return 0;
}

// ---- FAT and control pages ------------------------------------------------------------------

uint8_t *get_fat_cache(altera_loader *s)
{
    // Answers the FAT page, loading it together with the control page on first use. The memory
    // belongs to flash_info and must not be freed by the caller. Null when the geometry is not
    // valid, memory runs out or the flash cannot be read.
    altera_flash_info &fi = s->flash_info;
    if (fi.cache)
        return fi.cache;
    SB_ASSERT_TEXT(fi.page_size, "s->flash_info.page_size");
    if (s->verbose)
        sbmlog(LOG_INFO, nullptr, "%s: %s: populating cache\n", altera_name(s), "get_fat_cache");
    if (!fi.valid) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: fill cache failed\n", altera_name(s), "get_fat_cache");
        return nullptr;
    }
    // The control page directly follows the FAT page in flash, so one read of 512 bytes from
    // fat_offset brings both.
    auto *cache = static_cast<uint8_t *>(calloc(2, static_cast<size_t>(fi.page_size)));
    const int rc = cache ? altera_read_flash(s, static_cast<uint32_t>(fi.fat_offset), cache,
                                             static_cast<uint32_t>(2 * fi.page_size))
                         : -1;
    if (rc != 0) {
        free(cache);
        if (rc != S3AN_BUSY)  // a loader still busy: the caller's to say
            sbmlog(LOG_ERR, nullptr, "%s: %s: fill cache failed\n", altera_name(s), "get_fat_cache");
        return nullptr;
    }
    // Stored only after a complete read, so a failed load leaves no half-filled cache and the next
    // call tries again.
    fi.cache = cache;
    // Repairs are made in memory only; they reach the flash with the next altera_flush_cache.
    altera_check_cache(s);
    return fi.cache;
}

// Answers the control page, which lies one page into the same buffer; null when that buffer could
// not be loaded.
uint8_t *get_control_cache(altera_loader *s)
{
    if (!s->flash_info.cache && s->verbose)
        sbmlog(LOG_INFO, nullptr, "%s: get control cache: populating cache\n", altera_name(s));
    uint8_t *cache = get_fat_cache(s);
    return cache ? cache + s->flash_info.page_size : nullptr;
}

// Brings the cached pages into a usable state without touching the flash: it refreshes the sums,
// resets the whole FAT if an entry is out of range, and empties invalid control entries. Does
// nothing without a cache.
void altera_check_cache(altera_loader *s)
{
    altera_flash_info &fi = s->flash_info;
    if (!fi.cache)
        return;
    bool fat_ok = true;
    for (int i = 0; i < fi.num_images; i++) {
        fat_sum(fat_entry(s, i));
        if (!fat_valid(s, fat_entry(s, i))) {
            if (s->debug)
                sbmlog(LOG_DEBUG, nullptr, "fat ent %d is invalid\n", i);
            fat_ok = false;
        }
    }
    ctrl_sum(s);
    if (!fat_ok) {
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: fat is invalid. reformatting", altera_name(s));
        // One bad entry resets them all: every size becomes 0 and the sectors go back to the
        // standard layout, 0, 31, 62 and 93 with four images. An erased page ends up here, as its
        // sizes read as -1.
        for (int i = 0; i < fi.num_images; i++) {
            uint8_t *f = fat_entry(s, i);
            put_be32(f + FAT_SIZE, 0);
            f[FAT_SECTOR] = static_cast<uint8_t>(fi.image_sector[i]);
            f[FAT_PAD] = f[FAT_PAD + 1] = ERASED;
            fat_sum(f);
        }
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: fat page was modified", altera_name(s));
    }
    bool changed = false;
    // Both are judged before either is changed. ctrl_set makes the page sum stale, so judging
    // entry 1 after emptying entry 0 would refuse it whatever it held.
    bool valid[CONTROL_ENTRIES] = {ctrl_valid(s, 0), ctrl_valid(s, 1)};
    for (int e = 0; e < CONTROL_ENTRIES; e++) {
        if (valid[e])
            continue;
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: control entry %d %02x:%d is invalid\n", altera_name(s), e,
                   ctrl_sector(s, e), static_cast<int>(ctrl_size(s, e)));
        ctrl_set(s, e, ALTERA_NO_SECTOR, 0);
        changed = true;
    }
    if (changed) {
        ctrl_sum(s);
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: control page was modified", altera_name(s));
    }
}

// Erases the sector of the FAT and control pages and writes both back from the cache. Returns 0,
// S3AN_BUSY or -1; after a failure the cache still has the pages, and altera_settle_fat can repeat
// the call.
int altera_flush_cache(altera_loader *s)
{
    altera_flash_info &fi = s->flash_info;
    if (!fi.cache)
        return -1;
    // From the erase on the flash holds no FAT until the pages are back:
    // whatever ends this call, they are owed.
    const uint32_t sector = static_cast<uint32_t>(fi.fat_sector * fi.sector_size);
    // Remembered because a debt from an earlier call must survive this one, even when this call
    // does not get as far as its own erase.
    const bool owed = s->fat_owed;
    s->fat_owed = 1;
    int rc = altera_erase_flash(s, sector, static_cast<uint32_t>(fi.sector_size));
    // `erasing` tells whose command is running. If it is this sector's erase, the old pages are
    // gone and the debt stands; any other value means that this call's erase was not started.
    if (rc == S3AN_BUSY && !owed && s->erasing != sector + 1)
        s->fat_owed = 0;  // an earlier command still ran: the sector is untouched
    if (rc == 0)
        rc = altera_write_flash(s, static_cast<uint32_t>(fi.fat_offset), fi.cache, static_cast<uint32_t>(2 * fi.page_size));
    if (rc == 0) {
        s->fat_owed = 0;
        s->fat_flushes++;
        if (s->fat_owed_said)
            sbmlog(LOG_INFO, nullptr, "%s: the FAT sector is written back.\n", altera_name(s));
        // Clearing the mark lets a later interruption be reported again; the warning below appears
        // once per debt, not on every repeat.
        s->fat_owed_said = 0;
    } else if (s->fat_owed && !s->fat_owed_said) {
        s->fat_owed_said = 1;
        sbmlog(LOG_WARNING, nullptr, "%s: the FAT sector was erased and its pages are not written back yet\n",
               altera_name(s));
    }
    return rc;
}

// Completes a flush that was cut short, and is cheap to call when nothing is owed. Returns 0 when
// there is no debt or it was settled, -1 when it is not yet time to ask a stuck loader, otherwise
// the flush's answer.
int altera_settle_fat(altera_loader *s)
{
    if (!s->fat_owed)
        return 0;
    // A loader that stays busy is asked now and then.
    if (!loader_retry_due(s->stuck, &s->stuck_retry_ms, clock_monotonic_ms()))
        return -1;
    return altera_flush_cache(s);
}

// Byte offset of the image area, from its FAT entry: sector 31 gives 31 * 65536 = 0x1F0000. It
// does not depend on the size, so an empty slot has an offset too.
int32_t altera_image_offset(altera_loader *s, int i)
{
    if (i < 0 || i >= ALTERA_IMAGES || !get_fat_cache(s))
        return -1;
    return fat_entry(s, i)[FAT_SECTOR] * s->flash_info.sector_size;
}

// 0 is an empty slot; -1 means a bad index, an invalid entry or pages that could not be loaded.
int32_t altera_image_size(altera_loader *s, int i)
{
    if (i < 0 || i >= ALTERA_IMAGES || !get_fat_cache(s) || !fat_valid(s, fat_entry(s, i)))
        return -1;
    return static_cast<int32_t>(get_be32(fat_entry(s, i) + FAT_SIZE));
}

// Works out the active image from the cached pages: control entry 0 first, then entry 1, then the
// image at sector 0. An entry counts only when a FAT entry starts at its sector. It returns the
// index and does not store it in `active`.
int altera_get_active(altera_loader *s)
{
    if (!caches(s))
        return -1;
    for (int e = 0; e < CONTROL_ENTRIES; e++) {
        uint8_t sector = ctrl_sector(s, e);
        // Without this an empty entry would be looked up in the FAT like a real sector.
        if (sector == ALTERA_NO_SECTOR)
            continue;
        int i = image_at_sector(s, sector);
        if (i >= 0) {
            if (s->verbose)
                sbmlog(LOG_INFO, nullptr, "%s: image %d matches control entry %d:0x%02x\n", altera_name(s), i, e, sector);
            return i;
        }
    }
    if (s->verbose)
        sbmlog(LOG_INFO, nullptr, "%s: no valid control entry address\n", altera_name(s));
    int i = image_at_sector(s, 0);
    if (i >= 0) {
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: image %d is at sector 0, assuming it is active\n", altera_name(s), i);
        return i;
    }
    sbmlog(LOG_ERR, nullptr, "%s: no active image\n", altera_name(s));
    return -1;
}

int altera_set_active(altera_loader *s, int i)
{
    return set_entry(s, 0, i);
}

int altera_set_backup(altera_loader *s, int i)
{
    return set_entry(s, 1, i);
}

// Exchanges primary and backup and flushes. An invalid entry is first replaced from the FAT: the
// active image stands in for entry 0 and the first other image with a size for entry 1. Any
// failure gives -1, also a loader that is still busy.
int altera_swap(altera_loader *s)
{
    if (!caches(s))
        return -1;
    int before = altera_get_active(s);
    if (before < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: failed to get current active image\n", altera_name(s));
        return -1;
    }
    // Both entries are copied out before anything is changed, since each is about to overwrite the
    // other.
    uint8_t a_sector = ctrl_sector(s, 0), b_sector = ctrl_sector(s, 1);
    uint32_t a_size = ctrl_size(s, 0), b_size = ctrl_size(s, 1);
    if (!ctrl_valid(s, 0)) {
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: control entry 0 is invalid. Finding first active entry.\n", altera_name(s));
        // Only the image found active above can match here, and only if it has a size and does not
        // start at sector 0; otherwise the values read from entry 0 stay in use.
        int i = swap_candidate(s, before, true);
        if (i >= 0) {
            a_sector = fat_entry(s, i)[FAT_SECTOR];
            a_size = get_be32(fat_entry(s, i) + FAT_SIZE);
            if (s->verbose)
                sbmlog(LOG_INFO, nullptr, "%s: image %d (%02x:%d) is the current active entry.\n", altera_name(s), i,
                       a_sector, static_cast<int>(a_size));
        }
    }
    if (!ctrl_valid(s, 1)) {
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: control entry 1 is invalid. Finding first non-active entry.\n",
                   altera_name(s));
        int i = swap_candidate(s, before, false);
        if (i >= 0) {
            b_sector = fat_entry(s, i)[FAT_SECTOR];
            b_size = get_be32(fat_entry(s, i) + FAT_SIZE);
            if (s->verbose)
                sbmlog(LOG_INFO, nullptr, "%s: image %d (%02x:%d) is the first non-active entry.\n", altera_name(s),
                       i, b_sector, static_cast<int>(b_size));
        }
    }
    if (s->verbose) {
        sbmlog(LOG_INFO, nullptr, "%s: %02x:%d/%02x:%d->%02x:%d/%02x:%d\n", altera_name(s), ctrl_sector(s, 0),
               static_cast<int>(ctrl_size(s, 0)), ctrl_sector(s, 1), static_cast<int>(ctrl_size(s, 1)), b_sector,
               static_cast<int>(b_size), a_sector, static_cast<int>(a_size));
        sbmlog(LOG_INFO, nullptr, "%s: setting active/backup = %02x:%d/%02x:%d\n", altera_name(s), b_sector,
               static_cast<int>(b_size), a_sector, static_cast<int>(a_size));
    }
    // The exchange itself: entries 0x1F and 0x3E become 0x3E and 0x1F, each sector together with
    // its size.
    ctrl_set(s, 0, b_sector, b_size);
    ctrl_set(s, 1, a_sector, a_size);
    ctrl_sum(s);
    altera_check_cache(s);
    if (altera_flush_cache(s) != 0)
        return -1;
    // Worked out again from the pages instead of assumed, because altera_check_cache may have
    // emptied an entry.
    s->active = altera_get_active(s);
    if (s->verbose)
        sbmlog(LOG_INFO, nullptr, "%s: active = 0x%02x:%08x (image %d->%d) %s!", altera_name(s), ctrl_sector(s, 0),
               ctrl_size(s, 0), before, s->active, s->active != before ? "OK" : "FAIL");
    if (s->active < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: failed to get current active image\n", altera_name(s));
        return -1;
    }
    return 0;
}

// Records the size of image i in the FAT, with 0 for an empty slot, and carries a new size over to
// the control entries that name the image's sector. The image's sector itself is not changed.
int altera_write_fat(altera_loader *s, int i, int32_t size)
{
    const char *fn = "altera_write_fat";
    if (!get_fat_cache(s)) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: could not locate fat page\n", altera_name(s), fn);
        return -1;
    }
    if (!get_control_cache(s)) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: could not locate control page\n", altera_name(s), fn);
        return -1;
    }
    if (size < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: invalid size %d\n", altera_name(s), fn, static_cast<int>(size));
        return -1;
    }
    if (i < 0 || i >= s->flash_info.num_images) {
        sbmlog(LOG_ERR, nullptr, "%s: %s: invalid fat_entry %d\n", altera_name(s), fn, i);
        return -1;
    }
    uint8_t *f = fat_entry(s, i);
    put_be32(f + FAT_SIZE, static_cast<uint32_t>(size));
    fat_sum(f);
    // Size 0 is not carried over, as it is below the smallest size a control entry may have.
    if (size > 0) {
        for (int e = 0; e < CONTROL_ENTRIES; e++) {
            // The sector links a control entry to an image; entries that are invalid or name
            // another image keep their size.
            if (!ctrl_valid(s, e) || ctrl_sector(s, e) != f[FAT_SECTOR])
                continue;
            if (s->verbose)
                sbmlog(LOG_INFO, nullptr, "%s: updating control entry %d 0x%02x:%d->%d\n", altera_name(s), e,
                       ctrl_sector(s, e), static_cast<int>(ctrl_size(s, e)), static_cast<int>(size));
            ctrl_set(s, e, ctrl_sector(s, e), static_cast<uint32_t>(size));
            // Needed inside the loop: ctrl_valid checks the page sum, so a stale sum after
            // changing entry 0 would make entry 1 look invalid in the next round.
            ctrl_sum(s);
        }
    }
    altera_check_cache(s);
    if (s->verbose)
        sbmlog(LOG_INFO, nullptr, "%s: fat: writing ent %d 0x%02x:%d\n", altera_name(s), i, f[FAT_SECTOR],
               static_cast<int>(get_be32(f + FAT_SIZE)));
    return altera_flush_cache(s);
}

// Stores both control entries as given. Only the sum is renewed; altera_check_cache is not run
// here, so the caller's sectors and sizes go to the flash unjudged.
int altera_write_control(altera_loader *s, const uint8_t sectors[2], const uint32_t sizes[2])
{
    if (!caches(s))
        return -1;
    for (int e = 0; e < CONTROL_ENTRIES; e++) {
        ctrl_set(s, e, sectors[e], sizes[e]);
        if (s->verbose)
            sbmlog(LOG_INFO, nullptr, "%s: control: writing ent %d 0x%02x:%d\n", altera_name(s), e, sectors[e],
                   static_cast<int>(sizes[e]));
    }
    ctrl_sum(s);
    if (altera_flush_cache(s) != 0)
        return -1;
    s->active = altera_get_active(s);
    return 0;
}

// Fills a bank row from the record stored behind the image. The status starts as erased and stays
// so when the pages are blank or the record's sum is wrong, both of which return 0. A missing
// image gives -1 and a failed read S3AN_UNREADABLE.
int altera_read_image_info(altera_loader *s, int i, nv_bank_info *row, uint8_t *image_sum)
{
    if (i < 0 || i >= ALTERA_IMAGES)
        return -1;
    row->Status = NV_BANK_ERASED;
    int32_t size = altera_image_size(s, i);
    int32_t offset = altera_image_offset(s, i);
    if (size <= 0 || offset < 0)
        return -1;
    uint32_t page = static_cast<uint32_t>(s->flash_info.page_size);
    // The image is followed by its sum byte and a marker byte, then padded to a full page, and the
    // record takes the page after that. Size 1000 gives 1002, rounded up to 1024, so the record
    // starts at 1024.
    uint32_t end = (static_cast<uint32_t>(size) + 2 + page - 1) / page * page;
    std::vector<uint8_t> buf(2 * page);
    // Two pages from end - page: the tail of the image and the record. For size 1000 that is bytes
    // 768 to 1279 of the area.
    if (altera_read_flash(s, static_cast<uint32_t>(offset) + end - page, buf.data(), 2 * page) != 0)
        return S3AN_UNREADABLE;
    if (std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == ERASED; }))
        return 0;
    // The record fills the second page; the sum byte lies in the first, or
    // just before it when the marker opens that page.
    uint32_t first = end - page;
    uint8_t sum = 0;
    // For size 1000, first = 768 and the sum is byte 232 of the buffer. For size 1023, end = 1280
    // and first = 1024, so the sum at 1023 lies one byte before the buffer and needs the extra
    // read below, where it is byte 255.
    if (static_cast<uint32_t>(size) >= first) {
        sum = buf[static_cast<uint32_t>(size) - first];
    } else {
        std::vector<uint8_t> before(page);
        if (altera_read_flash(s, static_cast<uint32_t>(offset) + first - page, before.data(), page) != 0)
            return S3AN_UNREADABLE;
        sum = before[page - 1];
    }
    if (s->debug)
        sbmlog(LOG_DEBUG, nullptr, "csum @0x%x = 0x%02x\n", static_cast<unsigned>(offset + size), sum);
    // Handed out before the record is checked, so the caller gets it even when the record turns
    // out bad; with blank pages it is left untouched.
    if (image_sum)
        *image_sum = sum;
    // The record's layout is the one altera_row2page writes: version at 0, description at 8,
    // checksum at 40, sum at 44.
    const uint8_t *rec = buf.data() + page;
    uint8_t want = s3an_csum(rec, META_SUM);
    if (rec[META_SUM] != want) {
        sbmlog(LOG_ERR, nullptr, "%s: Bank %d: meta data checksum error (read %02x wanted %02x). Flash empty?\n",
               altera_name(s), i, rec[META_SUM], want);
        return 0;
    }
    copy_text(row->Descr, sizeof row->Descr, rec + META_DESCR, META_DESCR_LEN);
    copy_text(row->Version, sizeof row->Version, rec, META_VERSION_LEN);
    row->Cksum = get_be32(rec + META_CKSUM);
    if (s->active < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: Current active image unknown\n", altera_name(s));
        row->Status = NV_BANK_BACKUP;
    } else {
        row->Status = i == s->active ? NV_BANK_PRIMARY : NV_BANK_BACKUP;
    }
    return 0;
}

// Builds the record that altera_read_image_info reads back, and returns its length, or -1 when the
// page or the buffer is too small. Only ALTERA_META_SIZE bytes of `dest` are written; the rest is
// left as it was.
int altera_row2page(const altera_loader *s, const SysFirmware *row, size_t room, uint8_t *dest)
{
    if (s->flash_info.page_size < ALTERA_META_SIZE) {
        sbmlog(LOG_ERR, nullptr, "%s: page size too small. Need at least %zu bytes!\n", altera_name(s),
               static_cast<size_t>(ALTERA_META_SIZE));
        return -1;
    }
    if (room < ALTERA_META_SIZE) {
        sbmlog(LOG_ERR, nullptr, "%s: buffer too small. Need at least %zu bytes!\n", altera_name(s),
               static_cast<size_t>(ALTERA_META_SIZE));
        return -1;
    }
    // Clearing first makes bytes 7 and 39, which no field fills, zero: they end the two texts and
    // are covered by the sum.
    memset(dest, 0, ALTERA_META_SIZE);
    memcpy(dest, row->Version, META_VERSION_LEN);
    memcpy(dest + META_DESCR, row->Descr, META_DESCR_LEN);
    put_be32(dest + META_CKSUM, row->Cksum);
    // Must come last, since it covers bytes 0 to 43.
    dest[META_SUM] = s3an_csum(dest, META_SUM);
    return ALTERA_META_SIZE;
}

// Appends a readable dump of the loader's registers to `text`. All values come from a single block
// read, which leaves the command registers alone; when it fails, -1 is returned and no text is
// added.
int altera_loader_status(altera_loader *s, sbuf *text)
{
    uint8_t r[DUMP_REGS] = {};
    if (i2c_read(s->devid, REG_DUMP, r, DUMP_REGS) != static_cast<int>(DUMP_REGS))
        return -1;
    const char *n = altera_name(s);
    // Takes register numbers, not indexes: register 139 is byte 11 of the block.
    auto at = [&r](int32_t reg) { return r[reg - REG_DUMP]; };
    auto reg = [](int32_t value) { return static_cast<size_t>(value); };
    sbprintf(text, "%s: target: %zu=0x%02x\n", n, reg(REG_DUMP), at(REG_DUMP));
    // Two registers, the high byte first: 130 holding 0x01 and 131 holding 0x02 print as 0x0102.
    sbprintf(text, "%s: version: %zu=0x%04x\n", n, reg(REG_DUMP + 2), at(REG_DUMP + 2) << 8 | at(REG_DUMP + 3));
    sbprintf(text, "%s: COMMAND: %zu=0x%02x\n", n, reg(REG_COMMAND), at(REG_COMMAND));
    uint8_t control = at(REG_CONTROL);
    sbprintf(text, "%s: CONTROL: %zu=0x%02x\n", n, reg(REG_CONTROL), control);
    if (control & CONTROL_ACCESS)
        sbprintf(text, "%s: CONTROL: access in progress!\n", n);
    if (control & CONTROL_BUSY)
        sbprintf(text, "%s: CONTROL: access busy!\n", n);
    if (control & CONTROL_ERASE_ERROR)
        sbprintf(text, "%s: CONTROL: erase error!\n", n);
    if (control & CONTROL_WRITE_ERROR)
        sbprintf(text, "%s: CONTROL: write error!\n", n);
    if (control & CONTROL_LOADER_BUSY)
        sbprintf(text, "%s: CONTROL: loader busy!\n", n);
    uint8_t loader = at(REG_LOADER);
    sbprintf(text, "%s: LOADER: %zu=0x%02x %zu=0x%02x\n", n, reg(REG_LOADER), loader, reg(REG_LOADER2), at(REG_LOADER2));
    sbprintf(text, "%s: PU: %zu=0x%02x %zu=0x%02x\n", n, reg(REG_PU), at(REG_PU), reg(REG_PU2), at(REG_PU2));
    if ((at(REG_PU) & PU_MASK) == PU_MASK && (at(REG_PU2) & PU2_MASK) == PU2_MASK)
        sbprintf(text, "%s: PU: FIX MSEL PINS\n", n);
    // The low bits are separate flags and the upper four a number: 0x31 reports a control sector
    // sum error and Do Nothing = 0x3.
    if (loader & LOADER_CONTROL_SUM)
        sbprintf(text, "%s: LOADER: Control sector checksum error! read=%02x calc=%02x\n", n,
                 at(REG_CONTROL_SUM_READ), at(REG_CONTROL_SUM_CALC));
    if (loader & LOADER_IMAGE_SUM)
        sbprintf(text, "%s: LOADER: Image checksum error! read=%02x calc=%02x\n", n, at(REG_IMAGE_SUM_READ),
                 at(REG_IMAGE_SUM_CALC));
    if (loader & LOADER_NO_LOAD)
        sbprintf(text, "%s: LOADER: No Load!\n", n);
    if (loader >> LOADER_DO_NOTHING_SHIFT)
        sbprintf(text, "%s: LOADER: Do Nothing = 0x%01x\n", n, loader >> LOADER_DO_NOTHING_SHIFT);
    return 0;
}

// Runs three commands in turn and collects the register each one answers in: out[0] the silicon
// id, out[1] the id, out[2] the flash status. The first failure ends it with -1, leaving earlier
// results in `out`.
int altera_get_info(altera_loader *s, uint8_t out[3])
{
    const struct {
        uint8_t command;
        int32_t reg;
    } steps[] = {{CMD_SILICON_ID, REG_SILICON_ID}, {CMD_ID, REG_ID}, {CMD_FLASH_STATUS, REG_FLASH_STATUS}};
    for (int k = 0; k < 3; k++)
        if (reg_write(s, REG_COMMAND, steps[k].command) != 0 || altera_execute(s) < 0 ||
            reg_read(s, steps[k].reg, &out[k]) != 0)
            return -1;
    return 0;
}

// Goes by the device id alone; no altera_loader state is read or updated here.
int altera_reboot(uint32_t devid)
{
    return s3an_reboot(devid);
}
