// The in-system flash of a module FPGA, reached through the module's loader:
// a register page on the module's I2C device plus a data window (the PEM
// window) on a second device that the loader answers while it is enabled.
// Above the raw access sit the flash formats of the s3an loader kind: the
// geometry found from the flash status byte, the two image slots with
// their metadata pages, and the control page that names the active slot.
//
// Threads: the poller thread (and the diagnostic shell's own loads); every
// function works on one loader state that its caller owns.
#pragma once

#include "sbtd/firmware/loader.h"

#include <cstddef>
#include <cstdint>

struct sbuf;

constexpr int S3AN_IMAGES = 2;
constexpr int S3AN_META_SIZE = 45;  // the metadata record before escaping

// The SysNVArea table's number (its rows are nv_bank_info).
constexpr uint32_t TABLE_SYS_NVAREA = 10;

// flash_info.pem_scheme
enum : int32_t {
    S3AN_PEM_UNKNOWN = 0,
    S3AN_PEM_OLD = 1,  // chunk select in register 156
    S3AN_PEM_NEW = 2,  // chunk select in register 5
};

// The reboot code of register 62, written in one two-byte transfer; the
// module's loader defines it (the model in simhw/modules/s3an.cpp holds the
// same value).  The serial-configuration-flash loader uses it too.
constexpr uint8_t S3AN_REBOOT_CODE[2] = {0xDE, 0xAD};

struct s3an_flash_info {
    int32_t page_size;       // bytes per page: 264 or 528, 256 or 512 in binary page mode
    int32_t total_size;      // bytes of the flash
    int32_t sector_size;     // bytes per sector
    int32_t image_size;      // bytes of one FPGA configuration image
    int32_t sector0a_pages;  // 8
    int32_t sector0b_pages;  // 248
    int32_t protect;         // bit 1 of the status byte
    int32_t num_images;      // image slots, 0 until a status byte was understood
    int32_t image_offset[S3AN_IMAGES];  // linear offset of each slot
    int32_t control_offset;  // linear offset of the control page, the last page
    int32_t pem_scheme;      // S3AN_PEM_*
};

// s3an_loader.step
enum : int32_t {
    S3AN_STEP_NONE = 0,
    S3AN_STEP_ERASE = 1,
    S3AN_STEP_WRITE = 2,
    S3AN_STEP_VERIFY = 3,
    S3AN_STEP_FINISH = 4,
};

struct s3an_loader {
    char *name;               // owned: first word of every log line ("loader" when none)
    uint32_t devid;           // the module's I2C device: the loader's registers
    int32_t verbose;          // log each erase and progress lines (the diagnostic shell)
    int32_t debug;            // log every register access and the geometry
    s3an_flash_info flash_info;
    int32_t active;           // linear offset of the slot the control page names
    int32_t step;             // S3AN_STEP_*: a download runs exactly while one is set
    int32_t target;           // linear offset of the slot being written
    int32_t done;             // bytes of the current step handled; -1 after the finish
    uint8_t *image;           // owned (malloc) during a download: the slot image
    // A wait for the loader's busy bit gives up at this monotonic time
    // (ms) with S3AN_BUSY, the command still running; 0: only the overall
    // bound ends it.
    int64_t wait_until_ms;
    int32_t busy;             // the loader still runs a command, busy since busy_since_ms
    int64_t busy_since_ms;
    uint32_t erasing;         // page-addressed offset + 1 of the erase still running, 0 none
    // Linear offset + 1 of the slot the control page is owed to name: its
    // rewrite stopped after the erase had started (0 none); the next
    // rewrite, at the latest the next poll, writes it before anything
    // else.  Said once (control_owed_said) until done.
    uint32_t control_owed;
    int32_t control_owed_said;
    // A wait gave up on a command that stays running (said once): later
    // waits read the loader once, and the owed rewrite is tried again at
    // stuck_retry_ms, not at every poll.
    int32_t stuck;
    int64_t stuck_retry_ms;
};

// What a flash command answers while the loader still runs it at
// wait_until_ms: call again later; the next call first waits for it.
constexpr int S3AN_BUSY = -2;
// What a bank's reading answers when the flash could not be read: the row
// says nothing of the bank (not erased).
constexpr int S3AN_UNREADABLE = -3;
// What the daemon's requests outside a download (plug-in, bank rows, a
// swap, an NV area commit) wait for a busy loader at most (ms): a poll of
// one slot never holds the others much longer.
constexpr int64_t S3AN_CALL_MS = 1000;
// How often (ms) work a loader owes is tried again once the loader stayed
// busy past its bound or failed to answer: one look at it each time.
constexpr int64_t S3AN_STUCK_RETRY_MS = 10000;

// Whether owed work is to be tried now: always, unless `stuck`, then at
// most once per S3AN_STUCK_RETRY_MS; a yes takes the try.
inline bool loader_retry_due(int32_t stuck, int64_t *retry_ms, int64_t now_ms)
{
    if (stuck && now_ms < *retry_ms)
        return false;
    *retry_ms = now_ms + S3AN_STUCK_RETRY_MS;
    return true;
}

// Whether a wait that began at since_ms ends at now_ms: S3AN_BUSY at
// until_ms (0: no such end), else -1 once bound_ms passed, else 0 (wait
// on).  At until_ms the caller's call ends first: a wait whose start is
// carried to the next call fails there at once.
inline int loader_wait_over(int64_t now_ms, int64_t since_ms, int64_t bound_ms, int64_t until_ms)
{
    if (until_ms != 0 && now_ms >= until_ms)
        return S3AN_BUSY;
    if (now_ms - since_ms >= bound_ms)
        return -1;
    return 0;
}

// Bounds a loader state's busy waits (its wait_until_ms) to `until` for a
// scope; an enclosing bound that ends sooner stays.
template <class Loader>
struct loader_wait_bound {
    Loader *s;
    int64_t before;
    loader_wait_bound(Loader *loader, int64_t until) : s(loader), before(loader->wait_until_ms)
    {
        if (before == 0 || until < before)
            s->wait_until_ms = until;
    }
    ~loader_wait_bound() { s->wait_until_ms = before; }
    loader_wait_bound(const loader_wait_bound &) = delete;
    loader_wait_bound &operator=(const loader_wait_bound &) = delete;
};

// Progress lines of a long flash read or write: one once the whole
// seconds elapsed exceed a mark (0 at first, then the elapsed seconds plus
// one), with the average rate and the time left, and the duration at the
// end.  A level of -1 leaves its lines out; a name prefixes them (the end
// line too, unless end_named is cleared).
struct flash_progress {
    const char *name;
    bool end_named = true;
    const char *what;  // "read", "write"
    int step_level, end_level;
    int64_t start_ns;
    int64_t mark = 0;

    flash_progress(const char *name, const char *what, int step_level, int end_level);
    static int64_t now_ns(void);
    // at: the offset shown.
    void step(uint32_t at, uint32_t done, uint32_t left);
    void end(uint32_t bytes);
};

// The name of a loader's log lines.
const char *s3an_name(const s3an_loader *s);

// ---- offsets ------------------------------------------------------------------------

// Bits of the in-page part of a page-addressed offset: the smallest n >= 1
// with 2^n >= page_size.
int s3an_page_bits(const s3an_loader *s);
uint32_t s3an_virt_to_phys(const s3an_loader *s, uint32_t virt);
uint32_t s3an_phys_to_virt(const s3an_loader *s, uint32_t phys);
uint32_t s3an_sector_of_virt(const s3an_loader *s, uint32_t virt);
uint32_t s3an_page_of_virt(const s3an_loader *s, uint32_t virt);
uint32_t s3an_sector_to_virt(const s3an_loader *s, uint32_t sector);
uint32_t s3an_page_to_virt(const s3an_loader *s, uint32_t page);

// ---- formats --------------------------------------------------------------------------

// Bytes of one slot: roundup(image size + 2, page) + page.
int32_t s3an_image_size(const s3an_loader *s);
// The 8-bit additive sum.
uint8_t s3an_csum(const uint8_t *data, size_t n);
// Fills the geometry from a flash status byte (the PEM scheme stays): 0, or
// -1 with a log line for a selector this loader does not know.
int s3an_parse_status(const s3an_loader *s, s3an_flash_info *flash_info, uint8_t status);
// The metadata page of a SysFirmware row into buf (size bytes, at least a
// page): page_size, or -1 with a log line.
int s3an_row2page(const s3an_loader *s, const SysFirmware *row, size_t size, uint8_t *buf);
// Undoes the escaping of a metadata page (page_size bytes) into rec: 0, or
// -1 for a bad escape or a page that ends before the record.
int s3an_decode_meta(const uint8_t *page, int32_t page_size, uint8_t rec[S3AN_META_SIZE]);
// The control page naming the slot at `offset`, in a page of page_size bytes.
void s3an_format_active(const s3an_loader *s, uint32_t offset, uint8_t *page);
// The linear offset a control page names, or -1 with a log line when its
// sum is wrong.
int32_t s3an_parse_active(const s3an_loader *s, const uint8_t *page);

// ---- loader access ----------------------------------------------------------------------

// READ_STATUS and the geometry: 0 or -1.
int s3an_read_status(s3an_loader *s, s3an_flash_info *flash_info);
// Appends the loader's status messages to text: 0, or -1 when the status
// register cannot be read.
int s3an_status(s3an_loader *s, sbuf *text);
// READ_INFO's four bytes: 0 or -1.
int s3an_read_info(s3an_loader *s, uint8_t out[4]);
// Offsets are linear and must be page multiples (a write's length too).
// 0, -1, or S3AN_BUSY (the part done stays done; a call again redoes the
// rest).
int s3an_erase_flash(s3an_loader *s, uint32_t offset, uint32_t length);
// As s3an_erase_flash; *erased: the bytes from offset erased, also when it
// answers S3AN_BUSY.  An erase an earlier call left running is waited for and
// counted when it is the next one asked, never started again.
int s3an_erase_part(s3an_loader *s, uint32_t offset, uint32_t length, uint32_t *erased);
int s3an_read_flash(s3an_loader *s, uint32_t offset, uint8_t *dest, uint32_t length);
int s3an_write_flash(s3an_loader *s, uint32_t offset, const uint8_t *src, uint32_t length);
// The linear offset of the active slot the control page names, or -1.
int32_t s3an_read_active(s3an_loader *s);
// Erases and rewrites the control page: 0, -1 or S3AN_BUSY.  One that stops
// after the erase started leaves the page owed (control_owed), with a log
// line.
int s3an_write_active(s3an_loader *s, uint32_t offset);
// Writes the control page owed, when it is: 0 when none is owed (any more),
// else as s3an_write_active.
int s3an_settle_control(s3an_loader *s);
// Rebuilds a SysNVArea row from slot i's pages (primary as the control
// page names it, or the one it is owed): 0, -1, or S3AN_UNREADABLE when
// the flash could not be read.
int s3an_read_image_info(s3an_loader *s, int i, nv_bank_info *row);
// Writes the reboot code: 0 when both bytes were written, else -1.
int s3an_reboot(uint32_t devid);
