// Firmware package files ("*.rev") and the firmware list built from them.
//
// A package is a plain sequence of checksummed records, each carrying one
// named member; there is no file header.  The reader (rev-api.cpp) walks and
// verifies packages and opens members like small read-only files, gzip
// members decompressed.  The list (rev-firmware.cpp) is the SysFirmware
// table: one row per package found in the watched folders, plus row 0 for
// the package fetched by URL.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// ---- package records ------------------------------------------------------

constexpr uint32_t REV_MAGIC = 0xACDCACDC;
constexpr uint32_t REV_MAGIC_SWAPPED = 0xDCACDCAC;  // the magic of a little-endian record
constexpr uint32_t REV_TYPE_FILE = 1;                // any other type is verified and skipped
constexpr uint32_t REV_HEADER_SIZE = 32;
constexpr uint32_t REV_CHECKSUM_SIZE = 4;
constexpr size_t REV_NAME_SIZE = 256;
constexpr size_t REV_NAME_MAX = 254;  // characters kept of a longer member name

// The 32-byte record header, decoded into host order.  Offsets of the stored
// words: magic 0, type 4, mtime 8, name_len 12, data_len 16, 12 reserved
// bytes at 20 (checksummed, not interpreted).
struct rev_header {
    uint32_t magic;
    uint32_t type;
    uint32_t mtime;
    uint32_t name_len;
    uint32_t data_len;
    uint8_t reserved[12];
};

// One record as the walk reports it.
struct rev_entry {
    uint32_t offset;           // of the record's data from the start of the file
    char name[REV_NAME_SIZE];  // NUL-terminated, at most REV_NAME_MAX characters
    uint32_t length;           // data_len as stored
    uint32_t mtime;
    uint32_t checksum;  // the sum over the record (the stored one once the record is sound)
};

// Called for each sound member record (data = a private writable copy of its
// bytes, message none) and for each problem (data none, message its text;
// entry none when the problem has no record).  Non-zero ends the walk.
typedef int (*rev_callback)(const char *path, const rev_entry *entry, uint8_t *data,
                            const char *message, void *ctx);

// Walks and verifies the whole package.  0 when the walk ran to its end, was
// stopped by the callback or stopped at a damaged record; -1 when the file
// cannot be examined (also when it is not a regular file) or opened.
// cb may be none: the walk then only verifies.
int rev_process(const char *path, rev_callback cb, void *ctx);

// Applies the checksum step (rotate left by one, XOR the byte) to length
// bytes, updating *sum; answers the new sum.
uint32_t rev_sum(const void *bytes, uint32_t length, uint32_t *sum);

// Collects the entry of every record the walk reports (sound members and the
// damaged record that ends a walk) into *entries, grown with realloc (the
// caller frees it).  capacity, when given, is the array's size in entries in
// and out.  The number of entries, or -1 for no entries argument, a none
// array with a capacity above 0, a walk answering -1 or no memory.
int rev_list(const char *path, rev_entry **entries, int *capacity);

// ---- members ---------------------------------------------------------------

struct rev_gz;

// One opened member; allocated by rev_open, freed by rev_close.
struct rev_file {
    rev_gz *g;        // the decompressor of a gzip member, none for a stored one
    int fd;           // the package, opened once for the walk and the reads
    uint32_t offset;  // of the member's data in the file
    uint32_t left;    // bytes left of a stored member
    uint32_t size;    // data_len as stored
    int direct;       // set for a stored member
};

// The first sound member named name (compared over 255 characters, with
// case), or none: no such member, a damaged record of that name, data length
// 0, a gzip member where this build reads no gzip, or no memory.
rev_file *rev_open(const char *path, const char *name);
// Bytes read, 0 at the member's end, -1 on a read error.
int rev_read(rev_file *file, void *buffer, int length);
// whence 0 (from the start), 1 (from the position) or 2 (from the end; not
// for a gzip member).  The new position, or -1 with errno EINVAL for a bad
// target or whence (the position is kept) and EBADF when the member cannot be
// read again from its start.
int rev_seek(rev_file *file, int32_t offset, int whence);
uint32_t rev_size(const rev_file *file);  // data_len as stored
// Closes and frees the handle; the result of the close.
int rev_close(rev_file *file);

// ---- the firmware list -------------------------------------------------------

// Values of SysFirmware Type.
enum : uint32_t {
    FIRMWARE_TYPE_INVALID = 1,
    FIRMWARE_TYPE_CHASSIS = 2,
    FIRMWARE_TYPE_SLOT = 3,
    FIRMWARE_TYPE_PORT = 4,
    FIRMWARE_TYPE_DELETED = 5,
};

constexpr size_t SYSFW_TEXT_SIZE = 256;
constexpr size_t SYSFW_DATE_SIZE = 36;
constexpr size_t SYSFW_DATE_MAX = 32;  // characters a Date holds

// A row of the SysFirmware table, in host order like every table row.
struct SysFirmware {
    uint32_t Index;  // position + 1
    char Descr[SYSFW_TEXT_SIZE];
    char Filename[SYSFW_TEXT_SIZE];  // base name; for row 0 the URL
    uint32_t Size;
    uint32_t MTime;
    char Version[SYSFW_TEXT_SIZE];
    char Date[SYSFW_DATE_SIZE];
    uint32_t Type;                // FIRMWARE_TYPE_*
    char IDCs[SYSFW_TEXT_SIZE];  // comma-separated board ids
    uint32_t Cksum;               // checksum of the metadata record, 0 for none
};
static_assert(sizeof(SysFirmware) == 1080);
static_assert(offsetof(SysFirmware, Descr) == 4);
static_assert(offsetof(SysFirmware, Filename) == 260);
static_assert(offsetof(SysFirmware, Size) == 516);
static_assert(offsetof(SysFirmware, MTime) == 520);
static_assert(offsetof(SysFirmware, Version) == 524);
static_assert(offsetof(SysFirmware, Date) == 780);
static_assert(offsetof(SysFirmware, Type) == 816);
static_assert(offsetof(SysFirmware, IDCs) == 820);
static_assert(offsetof(SysFirmware, Cksum) == 1076);

struct firmware_entry {
    SysFirmware row;
    uint32_t stamp;  // monotonic seconds when found deleted, 0 while live
};

// The one list.  The mutex guards every field; it is recursive because
// initialisation resets row 0 while holding it.  Rescans run on the poller,
// readers on RPC threads and the URL-download thread.
struct FirmwareList {
    firmware_entry *rows;  // row 0: the package fetched by URL
    pthread_mutex_t lock;
    uint32_t count;     // rows in use, row 0 included
    uint32_t capacity;  // rows allocated
    char **dirs;        // watched folders, in the order added
    uint32_t ndirs;
};

// Creates the list: room for 4 rows, count 1, row 0 deleted.
void sys_firmware_init(void);
// Adds a folder to rescan: 0, or -1 (logged, the list unchanged) when
// memory is short.
int sys_firmware_watch(const char *dir);
// Frees the rows and folders and clears the list.
void sys_firmware_fini(void);
// Rescans the watched folders; the row count (row 0 included).
int sys_firmware_fill(void);
// Locks and answers the list; none (not locked) before sys_firmware_init.
FirmwareList *sys_firmware_get(void);
// Unlocks a list taken with sys_firmware_get; any other pointer stops.
void sys_firmware_put(FirmwareList *list);
// Under the lock clears row i to Index 1, Type deleted.
void sys_mark_row_deleted(int i);
// Builds one row from a package file: 0, or -1 (row untouched when the file
// cannot be examined) when the file cannot be examined or walked.
int sys_firmware_parse(const char *path, SysFirmware *row);
