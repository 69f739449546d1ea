// The serial configuration flash of a module FPGA, reached through the
// module's loader: a register page on the module's I2C device and a
// 256-byte data window at 0x58.  Above the raw access sit the two pages
// that organise the flash: the FAT page (where each of the four image
// areas starts and how many bytes it holds) and the control page (the
// active and backup entries the module configures from), kept in a cache
// of two pages and written back together after one sector erase.
//
// Threads: the poller thread (and the diagnostic shell's own loads); every
// function works on one loader state that its caller owns.
#pragma once

#include "sbtd/firmware/s3an-flash.h"

#include <cstddef>
#include <cstdint>

constexpr int ALTERA_IMAGES = 4;
constexpr int ALTERA_BANKS = 3;  // images 1-3 are the banks
constexpr int ALTERA_META_SIZE = 45;
constexpr int ALTERA_FAT_ENTRY = 8;
constexpr uint8_t ALTERA_NO_SECTOR = 0xFF;

struct altera_flash_info {
    int32_t valid;            // the geometry was read
    int32_t page_size;        // 256
    int32_t sector_size;      // 65,536
    int32_t total_size;       // 8 MiB
    int32_t num_images;       // 4
    int32_t max_image_size;   // 31 sectors
    int32_t fat_sector;       // control offset / sector size
    int32_t fat_offset;       // control offset - page size
    int32_t control_offset;   // from the loader's registers
    int32_t image_sector[ALTERA_IMAGES];  // first sector of each image area
    uint8_t *cache;           // owned (malloc): FAT page, then control page; none until used
};

struct altera_loader {
    char *name;               // owned: first word of every log line ("loader" when none)
    uint32_t devid;           // the module's I2C device: the loader's registers
    int32_t verbose;          // the diagnostic shell's flags; clear in the daemon
    int32_t debug;
    altera_flash_info flash_info;
    int32_t active;           // image index of the active entry, -1 unknown
    int32_t step;             // S3AN_STEP_*: a download runs exactly while one is set
    int32_t target;           // image index being written
    int32_t target_offset;    // its byte offset
    int32_t done;             // bytes of the current step handled; -1 after the finish
    uint32_t bare_size;       // bytes of the FPGA image from the package
    int32_t size;             // bytes to program: image, sum, marker, padding, metadata
    uint8_t *image;           // owned (malloc, max_image_size bytes) during a download
    int32_t skip_verify;      // the diagnostic shell's: straight from write to finish
    int32_t keep_backup;      // the diagnostic shell's: the image is not made the backup
    // A wait for a command gives up at this monotonic time (ms) with
    // S3AN_BUSY, the command still running; 0: only the overall bound ends it.
    int64_t wait_until_ms;
    int32_t busy;             // a command still runs; CONTROL read busy_reads times so far
    int32_t busy_reads;
    uint32_t erasing;         // offset + 1 of the sector whose erase still runs, 0 none
    int32_t fat_cleared;      // the download's target reads size 0 in the FAT
    int32_t fat_recorded;     // the finish recorded the image in the FAT
    // The FAT sector's erase was started and the cached pages are not yet
    // on the flash: the next flush (at the latest the next poll) writes
    // them before anything else; said once (fat_owed_said) until done.
    int32_t fat_owed;
    int32_t fat_owed_said;
    // A wait gave up on a command that stays running (said once): later
    // waits read the loader once, and the owed FAT is tried again at
    // stuck_retry_ms, not at every poll.
    int32_t stuck;
    int64_t stuck_retry_ms;
    uint32_t fat_flushes;     // FAT sector rewrites completed
};

const char *altera_name(const altera_loader *s);

// ---- access ---------------------------------------------------------------------------

// Geometry and control offset (frees the cache): 0 or -1.  A control offset
// the flash cannot hold where the loader says is refused like an
// unreadable one.
int altera_get_flash_info(altera_loader *s, altera_flash_info *flash_info);
// Offsets and lengths in bytes: erase by whole sectors, read from a page
// start, write whole pages.  0 or -1.
int altera_erase_flash(altera_loader *s, uint32_t offset, uint32_t length);
int altera_read_flash(altera_loader *s, uint32_t offset, uint8_t *dest, uint32_t length);
int altera_write_flash(altera_loader *s, uint32_t offset, const uint8_t *src, uint32_t length);
// Runs the command set up: CONTROL's error bits (0 clean), -1, or
// S3AN_BUSY when it still runs at wait_until_ms (the next access first waits
// for it; the bound of CONTROL reads counts on across the calls).  Erase,
// read and write answer S3AN_BUSY the same way.
int altera_execute(altera_loader *s);
// The highest number of CONTROL reads one command took, process-wide.
int altera_execute_highwater(void);

// ---- FAT and control pages -----------------------------------------------------------------

// The cached pages, read on first use: none when they cannot be read.
uint8_t *get_fat_cache(altera_loader *s);
uint8_t *get_control_cache(altera_loader *s);
// Rebuilds what is invalid in the cache (FAT reformatted, control entries
// emptied); changes nothing on the flash.
void altera_check_cache(altera_loader *s);
// Erases the FAT sector and writes both cached pages back: 0, -1 or
// S3AN_BUSY (the cache stays; a flush again redoes it).  One that fails
// after the erase started leaves the flash owed the cached pages
// (fat_owed), with a log line.
int altera_flush_cache(altera_loader *s);
// Writes what the flash is owed, when it is: 0 when nothing is owed (any
// more), else as altera_flush_cache.
int altera_settle_fat(altera_loader *s);
// Byte offset of image i's area, -1 without FAT or for i outside 0-3.
int32_t altera_image_offset(altera_loader *s, int i);
// Bytes of image i when its FAT entry is valid, else -1.
int32_t altera_image_size(altera_loader *s, int i);
// The image the control page makes active, or -1.
int altera_get_active(altera_loader *s);
// Make image i the active (entry 0) or backup (entry 1) image: 0, -1 or
// S3AN_BUSY.
int altera_set_active(altera_loader *s, int i);
int altera_set_backup(altera_loader *s, int i);
// Exchanges the active and backup images: 0 or -1.
int altera_swap(altera_loader *s);
// Records image i's size in the FAT: 0, -1 or S3AN_BUSY.
int altera_write_fat(altera_loader *s, int i, int32_t size);
// Sets both control entries: 0 or -1.
int altera_write_control(altera_loader *s, const uint8_t sectors[2], const uint32_t sizes[2]);
// Rebuilds a SysNVArea row from image i's area; the stored image sum into
// *image_sum when given.  0, -1, or S3AN_UNREADABLE when the flash could
// not be read.
int altera_read_image_info(altera_loader *s, int i, nv_bank_info *row, uint8_t *image_sum);
// The metadata record of a SysFirmware row into dest (room bytes): 45, or -1.
int altera_row2page(const altera_loader *s, const SysFirmware *row, size_t room, uint8_t *dest);
// The register dump and the identification (diagnostic shell): 0 or -1.
int altera_loader_status(altera_loader *s, sbuf *text);
int altera_get_info(altera_loader *s, uint8_t out[3]);
// Writes the reboot code (the in-system-flash loader's): 0 or -1.
int altera_reboot(uint32_t devid);
