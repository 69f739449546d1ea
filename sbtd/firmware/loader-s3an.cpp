// The s3an loader state: the module loader's plug-in, and a download that
// writes the slot image of a package into the non-active slot one step per
// poll, so that the poller is held for at most 256 pages, and at most half a
// second, at a time.
#include "sbtd/firmware/loader-s3an.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "sbtd/firmware/rev-api.h"

#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t STEP_PAGES = 256;    // pages one step handles at most
// Pages are written and compared for at most this long per poll: the pass
// goes on to the other slots, and a command queued meanwhile runs before
// the slot's next poll.
constexpr int64_t STEP_MS = 500;
// The loader's plug-in and a change of the active slot (a swap, an NV area
// commit) wait for a busy loader S3AN_CALL_MS at most: the poller goes on to
// the other slots; a loader still busy fails the request, and the overall
// bound counts on across the calls.
constexpr int UNITS_PER_BYTE = 3;        // erase, write and verify each count the slot once
constexpr uint8_t SLOT_MARKER = 0x01;
constexpr uint8_t SLOT_PADDING = 0xFF;
constexpr const char *FPGA_MEMBER = "fpga.bin";

uint32_t slot_size(const s3an_loader *s)
{
    return static_cast<uint32_t>(s3an_image_size(s));
}

uint32_t step_chunk(const s3an_loader *s)
{
    uint32_t left = slot_size(s) - static_cast<uint32_t>(s->done);
    return std::min(left, STEP_PAGES * static_cast<uint32_t>(s->flash_info.page_size));
}

// Bounds the loader's busy waits to a step's time, so that a flash that
// stays busy holds the poller no longer than a step; a step it cut short
// goes on at the next poll.  Waits outside a bound (the diagnostic shell's)
// run to the overall bound.
struct step_bound {
    s3an_loader *s;
    step_bound(s3an_loader *loader, int64_t until) : s(loader) { s->wait_until_ms = until; }
    ~step_bound() { s->wait_until_ms = 0; }
    step_bound(const step_bound &) = delete;
    step_bound &operator=(const step_bound &) = delete;
};

int s3an_download_done(s3an_loader *s)
{
    sbmlog(LOG_INFO, nullptr, "%s: Download finished.\n", s3an_name(s));
    free(s->image);
    s->image = nullptr;
    s->step = S3AN_STEP_NONE;
    s->done = -1;
    return 0;
}

// Moves on to `next` when this chunk reached the end of the slot.
void step_advance(s3an_loader *s, uint32_t chunk, int32_t next)
{
    s->done += static_cast<int32_t>(chunk);
    if (static_cast<uint32_t>(s->done) >= slot_size(s)) {
        s->step = next;
        s->done = 0;
    }
}

int s3an_step_erase(s3an_loader *s)
{
    if (s->done == 0 && !s->busy)
        sbmlog(LOG_INFO, nullptr, "%s: Erasing image.\n", s3an_name(s));
    uint32_t chunk = step_chunk(s);
    step_bound bound(s, clock_monotonic_ms() + STEP_MS);
    // What a step cut short erased counts: an erase slower than a step is
    // waited for at the next poll, never started again.
    uint32_t erased = 0;
    const int rc = s3an_erase_part(s, static_cast<uint32_t>(s->target + s->done), chunk, &erased);
    if (rc == S3AN_BUSY) {
        if (erased == 0)
            return S3AN_BUSY;
        step_advance(s, erased, S3AN_STEP_WRITE);
        return static_cast<int>(erased);
    }
    if (rc != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: Erasing image failed with %d bytes to go.\n", s3an_name(s),
               static_cast<int>(slot_size(s) - static_cast<uint32_t>(s->done)));
        return -1;
    }
    step_advance(s, chunk, S3AN_STEP_WRITE);
    return static_cast<int>(chunk);
}

int s3an_step_write(s3an_loader *s)
{
    if (s->done == 0)
        sbmlog(LOG_INFO, nullptr, "%s: Writing image.\n", s3an_name(s));
    const uint32_t chunk = step_chunk(s), page = static_cast<uint32_t>(s->flash_info.page_size);
    const int64_t until = clock_monotonic_ms() + STEP_MS;
    step_bound bound(s, until);
    uint32_t written = 0;
    while (written < chunk && (written == 0 || clock_monotonic_ms() < until)) {
        const uint32_t n = std::min(page, chunk - written), at = static_cast<uint32_t>(s->done) + written;
        const int rc = s3an_write_flash(s, static_cast<uint32_t>(s->target) + at, s->image + at, n);
        if (rc == S3AN_BUSY)
            break;
        if (rc != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: Error writing image to flash!\n", s3an_name(s));
            return -1;
        }
        written += n;
    }
    if (written == 0)
        return S3AN_BUSY;
    step_advance(s, written, S3AN_STEP_VERIFY);
    return static_cast<int>(written);
}

int s3an_step_verify(s3an_loader *s)
{
    if (s->done == 0)
        sbmlog(LOG_INFO, nullptr, "%s: Verifying image.\n", s3an_name(s));
    uint32_t page = static_cast<uint32_t>(s->flash_info.page_size);
    std::vector<uint8_t> flash(page);
    uint32_t compared = 0;
    const int64_t until = clock_monotonic_ms() + STEP_MS;
    step_bound bound(s, until);
    for (uint32_t n = 0; n < STEP_PAGES && static_cast<uint32_t>(s->done) < slot_size(s) &&
                         (n == 0 || clock_monotonic_ms() < until);
         n++) {
        const int rc = s3an_read_flash(s, static_cast<uint32_t>(s->target + s->done), flash.data(), page);
        if (rc == S3AN_BUSY)
            break;
        if (rc != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: Error reading from flash!\n", s3an_name(s));
            return -1;
        }
        const uint8_t *expected = s->image + s->done;
        if (memcmp(expected, flash.data(), page) != 0) {
            sbmlog(LOG_ERR, nullptr, "%s: Compare fail @ %d (0x%x)\n", s3an_name(s), static_cast<int>(s->done),
                   static_cast<unsigned>(s->done));
            mlog_hexdump("rev", expected, static_cast<int>(page));
            mlog_hexdump("flash", flash.data(), static_cast<int>(page));
            sbmlog(LOG_ERR, nullptr, "%s: Image and flash do not match! Please try loading again!\n", s3an_name(s));
            return -1;
        }
        s->done += static_cast<int32_t>(page);
        compared += page;
    }
    if (static_cast<uint32_t>(s->done) >= slot_size(s)) {
        s->step = S3AN_STEP_FINISH;
        s->done = 0;
    }
    return compared > 0 ? static_cast<int>(compared) : S3AN_BUSY;
}

// Reads exactly n bytes of the member: 0, or -1 when it holds fewer.
int read_member(rev_file *f, uint8_t *dest, uint32_t n)
{
    for (uint32_t got = 0; got < n;) {
        int rc = rev_read(f, dest + got, static_cast<int>(n - got));
        if (rc <= 0)
            return -1;
        got += static_cast<uint32_t>(rc);
    }
    return 0;
}

// The slot image: metadata page, FPGA image, marker, sum, padding.
uint8_t *build_slot(s3an_loader *s, rev_file *f, const SysFirmware *row)
{
    uint32_t size = slot_size(s);
    auto *image = static_cast<uint8_t *>(malloc(size));
    if (!image) {
        sbmlog(LOG_ERR, nullptr, "%s: not enough memory for the image!\n", s3an_name(s));
        return nullptr;
    }
    uint32_t page = static_cast<uint32_t>(s->flash_info.page_size);
    uint32_t fpga = static_cast<uint32_t>(s->flash_info.image_size);
    if (s3an_row2page(s, row, size, image) < 0) {
        sbmlog(LOG_ERR, nullptr, "%s: unable to understand SysFirmware row!\n", s3an_name(s));
        free(image);
        return nullptr;
    }
    if (read_member(f, image + page, fpga) != 0) {
        sbmlog(LOG_ERR, nullptr, "%s: error reading fpga image from REV file!\n", s3an_name(s));
        free(image);
        return nullptr;
    }
    uint32_t todo = page + fpga;
    image[todo] = SLOT_MARKER;
    image[todo + 1] = s3an_csum(image, todo + 1);
    todo += 2;
    SB_BUG(todo > static_cast<uint32_t>(s3an_image_size(s)));
    memset(image + todo, SLOT_PADDING, size - todo);
    return image;
}

}  // namespace

int s3an_loader_plugin(s3an_loader *s, const char *name, uint32_t devid)
{
    s->devid = devid;
    s->name = name ? strdup(name) : nullptr;
    step_bound bound(s, clock_monotonic_ms() + S3AN_CALL_MS);
    sbuf text;
    if (s3an_status(s, &text) != 0)
        sbmlog(LOG_WARNING, nullptr, "%s: unable to read status!\n", s3an_name(s));
    else if (text.len)
        sbmlog(LOG_WARNING, nullptr, "%s", text.buf);
    sbfree(&text);
    if (s3an_read_status(s, &s->flash_info) != 0) {
        if (!s->busy)  // a busy loader's plug-in is tried again: its caller says it once
            sbmlog(LOG_WARNING, nullptr, "%s: unable to read flash status!\n", s3an_name(s));
        free(s->name);
        s->name = nullptr;
        return s->busy ? S3AN_BUSY : -1;
    }
    s->active = s3an_read_active(s);
    if (s->active < 0) {
        s->active = 0;
        sbmlog(LOG_WARNING, nullptr, "%s: Active bank unknown, assuming first bank.\n", s3an_name(s));
    }
    return 0;
}

void s3an_loader_plugout(s3an_loader *s)
{
    s3an_abort_download(s);
    if (s->control_owed)
        sbmlog(LOG_WARNING, nullptr, "%s: plugged out with the control page not written back\n", s3an_name(s));
    free(s->name);
    memset(s, 0, sizeof *s);
}

int s3an_loader_poll(s3an_loader *s)
{
    if (s->control_owed) {
        // The control page first: the module boots from what it names.
        step_bound bound(s, clock_monotonic_ms() + STEP_MS);
        if (const int rc = s3an_settle_control(s); rc != 0)
            return rc;
    }
    switch (s->step) {
    case S3AN_STEP_ERASE:
        return s3an_step_erase(s);
    case S3AN_STEP_WRITE:
        return s3an_step_write(s);
    case S3AN_STEP_VERIFY:
        return s3an_step_verify(s);
    case S3AN_STEP_FINISH:
        return s3an_download_done(s);
    default:
        return 0;
    }
}

int s3an_download_image(s3an_loader *s, const char *path, const SysFirmware *row, int bank)
{
    if (bank < 1 || bank > s3an_num_images(s)) {
        sbmlog(LOG_ERR, nullptr, "%s: %d invalid image.\n", s3an_name(s), bank);
        return -1;
    }
    rev_file *f = rev_open(path, FPGA_MEMBER);
    if (!f) {
        sbmlog(LOG_ERR, nullptr, "%s: Unable to open %s\n", s3an_name(s), path);
        return -1;
    }
    uint8_t *image = build_slot(s, f, row);
    rev_close(f);
    if (!image)
        return -1;
    free(s->image);
    s->image = image;
    s->target = s->flash_info.image_offset[bank - 1];
    s->done = 0;
    s->step = S3AN_STEP_ERASE;
    sbmlog(LOG_INFO, nullptr, "%s: starting download to bank %d.\n", s3an_name(s), bank);
    return UNITS_PER_BYTE * s3an_image_size(s);
}

void s3an_abort_download(s3an_loader *s)
{
    if (s->step == S3AN_STEP_NONE)
        return;
    sbmlog(LOG_ERR, nullptr, "%s: Aborting download!\n", s3an_name(s));
    s3an_download_done(s);
}

int s3an_num_images(const s3an_loader *s)
{
    return s->flash_info.num_images;
}

int s3an_get_active(const s3an_loader *s)
{
    for (int i = 0; i < s3an_num_images(s); i++)
        if (s->flash_info.image_offset[i] == s->active)
            return i + 1;
    return 0;
}

int s3an_set_active(s3an_loader *s, int bank)
{
    if (bank < 1 || bank > s3an_num_images(s))
        return -1;
    int32_t offset = s->flash_info.image_offset[bank - 1];
    step_bound bound(s, clock_monotonic_ms() + S3AN_CALL_MS);
    int rc = s3an_write_active(s, static_cast<uint32_t>(offset));
    if (rc == 0) {
        s->active = offset;
        sbmlog(LOG_INFO, nullptr, "%s: bank %d is now primary.\n", s3an_name(s), bank);
    } else if (s->control_owed) {
        // The change failed: the flash is owed the page as it was.
        s->control_owed = static_cast<uint32_t>(s->active) + 1;
    }
    return rc;
}

int s3an_swap(s3an_loader *s)
{
    return s3an_set_active(s, s->active == 0 ? 2 : 1);
}
