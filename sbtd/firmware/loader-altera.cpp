// The serial-configuration-flash loader state: the loader's plug-in and a
// download into one image area, one step per poll.  The target's FAT entry
// reads size 0 from the first erase step until the finish records the
// image, so a download that never finishes leaves the area erased.
#include "sbtd/firmware/loader-altera.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/firmware/rev-api.h"

#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t ERASE_SECTORS = 4;  // sectors one erase step handles
constexpr uint32_t STEP_PAGES = 256;   // pages one write or verify step handles
// A step waits for a busy loader, and goes on to further sectors or pages,
// this long at most: the pass goes on to the other slots, and a step cut
// short goes on at the next poll (a sector erase takes seconds).
constexpr int64_t STEP_MS = 500;
// fat_cleared
constexpr int32_t ERASE_SAID = 1, FAT_CLEARED = 2;
constexpr uint8_t AREA_MARKER = 0x01;
constexpr const char *FPGA_MEMBER = "fpga.bin";

uint32_t left(const altera_loader *s)
{
    return static_cast<uint32_t>(s->size - s->done);
}

void step_advance(altera_loader *s, uint32_t chunk, int32_t next)
{
    s->done += static_cast<int32_t>(chunk);
    if (s->done >= s->size) {
        s->step = next;
        s->done = 0;
    }
}

// The end of a download: the buffer goes, no step remains.
void altera_download_end(altera_loader *s)
{
    free(s->image);
    s->image = nullptr;
    s->step = S3AN_STEP_NONE;
    s->done = -1;
    s->fat_cleared = 0;
    s->fat_recorded = 0;
}

int altera_step_erase(altera_loader *s)
{
    const int64_t until = clock_monotonic_ms() + STEP_MS;
    loader_wait_bound<altera_loader> bound(s, until);
    if (s->fat_cleared != FAT_CLEARED) {
        if (s->fat_cleared != ERASE_SAID)
            sbmlog(LOG_INFO, nullptr, "%s: Erasing image.\n", altera_name(s));
        s->fat_cleared = ERASE_SAID;
        const int rc = altera_write_fat(s, s->target, 0);
        if (rc == S3AN_BUSY)
            return S3AN_BUSY;
        if (rc != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: Error writing fat!\n", altera_name(s));
            return -1;
        }
        s->fat_cleared = FAT_CLEARED;
    }
    const uint32_t sector = static_cast<uint32_t>(s->flash_info.sector_size);
    const uint32_t chunk = std::min(left(s), ERASE_SECTORS * sector);
    uint32_t erased = 0;
    while (erased < chunk && (erased == 0 || clock_monotonic_ms() < until)) {
        const int rc = altera_erase_flash(s, static_cast<uint32_t>(s->target_offset + s->done) + erased, sector);
        if (rc == S3AN_BUSY)
            break;
        if (rc != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: Erasing image failed with %d bytes to go.\n", altera_name(s),
                   static_cast<int>(left(s) - erased));
            return -1;
        }
        erased += std::min(sector, chunk - erased);
    }
    if (erased == 0)
        return S3AN_BUSY;
    step_advance(s, erased, S3AN_STEP_WRITE);
    return static_cast<int>(erased);
}

int altera_step_write(altera_loader *s)
{
    if (s->done == 0 && !s->busy)
        sbmlog(LOG_INFO, nullptr, "%s: Writing image.\n", altera_name(s));
    const uint32_t page = static_cast<uint32_t>(s->flash_info.page_size);
    const uint32_t chunk = std::min(left(s), STEP_PAGES * page);
    const int64_t until = clock_monotonic_ms() + STEP_MS;
    loader_wait_bound<altera_loader> bound(s, until);
    uint32_t written = 0;
    while (written < chunk && (written == 0 || clock_monotonic_ms() < until)) {
        const uint32_t at = static_cast<uint32_t>(s->done) + written;
        const int rc = altera_write_flash(s, static_cast<uint32_t>(s->target_offset) + at, s->image + at, page);
        if (rc == S3AN_BUSY)
            break;
        if (rc != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: Error writing image to flash!\n", altera_name(s));
            return -1;
        }
        written += std::min(page, chunk - written);
    }
    if (written == 0)
        return S3AN_BUSY;
    step_advance(s, written, s->skip_verify ? S3AN_STEP_FINISH : S3AN_STEP_VERIFY);
    return static_cast<int>(written);
}

int altera_step_verify(altera_loader *s)
{
    if (s->done == 0 && !s->busy)
        sbmlog(LOG_INFO, nullptr, "%s: Verifying image.\n", altera_name(s));
    const uint32_t page = static_cast<uint32_t>(s->flash_info.page_size);
    const uint32_t chunk = std::min(left(s), STEP_PAGES * page);
    const int64_t until = clock_monotonic_ms() + STEP_MS;
    loader_wait_bound<altera_loader> bound(s, until);
    std::vector<uint8_t> flash(page);
    uint32_t compared = 0;
    while (compared < chunk && (compared == 0 || clock_monotonic_ms() < until)) {
        const uint32_t at = static_cast<uint32_t>(s->done) + compared;
        const uint32_t n = std::min(page, chunk - compared);
        const int rc = altera_read_flash(s, static_cast<uint32_t>(s->target_offset) + at, flash.data(), page);
        if (rc == S3AN_BUSY)
            break;
        if (rc != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: Error reading from flash!\n", altera_name(s));
            return -1;
        }
        const uint8_t *expected = s->image + at;
        if (memcmp(expected, flash.data(), n) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: Compare fail @ %d (0x%x)\n", altera_name(s), static_cast<int>(at),
                   static_cast<unsigned>(at));
            mlog_hexdump("rev", expected, static_cast<int>(n));
            mlog_hexdump("flash", flash.data(), static_cast<int>(n));
            sbmlog(LOG_ERR, nullptr, "%s: Image and flash do not match! Please try loading again!\n", altera_name(s));
            return -1;
        }
        compared += n;
    }
    if (compared == 0)
        return S3AN_BUSY;
    step_advance(s, compared, S3AN_STEP_FINISH);
    return static_cast<int>(compared);
}

// Records the image and makes it the backup.  A failed FAT or control
// write fails the download: the module would not find the image.  A loader
// still busy at the step's end leaves the finish to the next poll.
int altera_download_done(altera_loader *s)
{
    loader_wait_bound<altera_loader> bound(s, clock_monotonic_ms() + STEP_MS);
    int rc = 0;
    if (!s->fat_recorded) {
        rc = altera_write_fat(s, s->target, static_cast<int32_t>(s->bare_size));
        if (rc == S3AN_BUSY)
            return S3AN_BUSY;
        s->fat_recorded = rc == 0;
    }
    if (rc != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: Error writing fat!\n", altera_name(s));
        rc = -1;
    } else if (!s->keep_backup && (rc = altera_set_backup(s, s->target)) != 0) {
        if (rc == S3AN_BUSY)
            return S3AN_BUSY;
        sbmlog(LOG_ERR, nullptr, "%s: Error writing control!\n", altera_name(s));
        rc = -1;
    } else {
        sbmlog(LOG_INFO, nullptr, "%s: Download finished.\n", altera_name(s));
    }
    altera_download_end(s);
    return rc;
}

// Reads up to room bytes of the member: the bytes read.
size_t read_member(rev_file *f, uint8_t *dest, size_t room)
{
    size_t got = 0;
    while (got < room) {
        int rc = rev_read(f, dest + got, static_cast<int>(std::min<size_t>(room - got, INT32_MAX)));
        if (rc <= 0)
            break;
        got += static_cast<size_t>(rc);
    }
    return got;
}

// The image area: image, its sum, the marker, zeros to the page, then the
// metadata record.  0, or -1 with a log line.
int build_area(altera_loader *s, rev_file *f, const char *path, const SysFirmware *row)
{
    const altera_flash_info &fi = s->flash_info;
    size_t max = static_cast<size_t>(fi.max_image_size);
    size_t page = static_cast<size_t>(fi.page_size);
    s->image = static_cast<uint8_t *>(calloc(1, max));
    if (!s->image) {
        sbmlog(LOG_ERR, nullptr, "%s: not enough memory for the image!\n", altera_name(s));
        return -1;
    }
    size_t n = read_member(f, s->image, max);
    if (n + 2 * page >= max) {
        sbmlog(LOG_ERR, nullptr, "%s: fpga image size from REV file %zu + 2*%d >= %d!\n", altera_name(s), n,
               static_cast<int>(page), static_cast<int>(max));
        return -1;
    }
    s->bare_size = static_cast<uint32_t>(n);
    sbmlog(LOG_INFO, nullptr, "%s: bare image is %zu bytes.\n", altera_name(s), n);
    s->image[n] = s3an_csum(s->image, n);
    s->image[n + 1] = AREA_MARKER;
    size_t at = (n + 2 + page - 1) / page * page;
    int meta = altera_row2page(s, row, max - at, s->image + at);
    if (meta < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: unable to understand SysFirmware row!\n", altera_name(s));
        return -1;
    }
    s->size = static_cast<int32_t>(at + static_cast<size_t>(meta));
    sbmlog(LOG_INFO, nullptr, "%s: %s: \"%.*s\": version %.*s (%.*s)", altera_name(s), path,
           static_cast<int>(sizeof row->Descr), row->Descr, static_cast<int>(sizeof row->Version), row->Version,
           static_cast<int>(sizeof row->Date), row->Date);
    return 0;
}

}  // namespace

int altera_loader_plugin(altera_loader *s, const char *name, uint32_t devid)
{
    SB_ASSERT_TEXT(!s->name, "!s->name");
    SB_ASSERT_TEXT(!s->flash_info.cache, "!s->flash_info.cache");
    s->devid = devid;
    s->name = name ? strdup(name) : nullptr;
    // A loader that stays busy holds the poller about a second at most;
    // without its pages the session would know no image, and a download
    // could go into the one the module boots: none is made.
    loader_wait_bound<altera_loader> bound(s, clock_monotonic_ms() + S3AN_CALL_MS);
    if (altera_get_flash_info(s, &s->flash_info) != 0 || (!get_fat_cache(s) && s->busy)) {
        if (!s->busy)  // a busy loader's plug-in is tried again: its caller says it once
            sbmlog(LOG_WARNING, nullptr, "%s: unable to read flash status!\n", altera_name(s));
        free(s->flash_info.cache);
        s->flash_info.cache = nullptr;
        free(s->name);
        s->name = nullptr;
        return s->busy ? S3AN_BUSY : -1;
    }
    s->active = altera_get_active(s);
    return 0;
}

void altera_loader_plugout(altera_loader *s)
{
    altera_abort_download(s);
    if (s->fat_owed)
        sbmlog(LOG_WARNING, nullptr, "%s: plugged out with the FAT sector's pages not written back\n", altera_name(s));
    free(s->flash_info.cache);
    free(s->name);
    memset(s, 0, sizeof *s);
}

int altera_loader_poll(altera_loader *s)
{
    switch (s->step) {
    case S3AN_STEP_NONE: {
        // Outside a download the flash may be owed the FAT sector's pages
        // (a download's steps write them first themselves).
        loader_wait_bound<altera_loader> bound(s, clock_monotonic_ms() + STEP_MS);
        return altera_settle_fat(s);
    }
    case S3AN_STEP_ERASE:
        return altera_step_erase(s);
    case S3AN_STEP_WRITE:
        return altera_step_write(s);
    case S3AN_STEP_VERIFY:
        return altera_step_verify(s);
    case S3AN_STEP_FINISH:
        return altera_download_done(s);
    default:
        return 0;
    }
}

int altera_download_image(altera_loader *s, const char *path, const SysFirmware *row, int image)
{
    if (image < 0 || image >= altera_num_images(s)) {
        sbmlog(LOG_ERR, nullptr, "%s: %d invalid image.\n", altera_name(s), image);
        return -1;
    }
    rev_file *f = rev_open(path, FPGA_MEMBER);
    if (!f) {
        sbmlog(LOG_ERR, nullptr, "%s: Can't find fpga.bin in %s\n", altera_name(s), path);
        return -1;
    }
    s->target = image;
    s->target_offset = altera_image_offset(s, image);
    if (s->target_offset < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: Couldn't find offset for image %d\n", altera_name(s), image);
        rev_close(f);
        return -1;
    }
    free(s->image);
    int rc = build_area(s, f, path, row);
    rev_close(f);
    if (rc != 0) {
        altera_download_end(s);
        return -1;
    }
    SB_BUG(s->size > s->flash_info.max_image_size);
    s->done = 0;
    s->fat_cleared = 0;
    s->fat_recorded = 0;
    s->step = S3AN_STEP_ERASE;
    sbmlog(LOG_INFO, nullptr, "%s: starting download %zu bytes to bank %d.\n", altera_name(s),
           static_cast<size_t>(s->size), image);
    return (s->skip_verify ? 2 : 3) * s->size;
}

void altera_abort_download(altera_loader *s)
{
    if (s->step == S3AN_STEP_NONE)
        return;
    sbmlog(LOG_ERR, nullptr, "%s: Aborting download!\n", altera_name(s));
    altera_download_end(s);
}

int altera_num_images(const altera_loader *s)
{
    return s->flash_info.num_images;
}
