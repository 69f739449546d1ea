// The firmware list: the firmware package files found in the watched
// directories, one SysFirmware row each.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    FIRMWARE_TYPE_INVALID = 1,
    FIRMWARE_TYPE_CHASSIS = 2,
    FIRMWARE_TYPE_SLOT = 3,
    FIRMWARE_TYPE_PORT = 4,
    FIRMWARE_TYPE_DELETED = 5,
};

// A row of the SysFirmware table (6); a table-cache contract.
struct SysFirmware {
    uint32_t Index;  // position in the list + 1
    char Descr[256];
    char Filename[256];
    uint32_t Size;
    uint32_t MTime;
    char Version[256];
    char Date[36];
    uint32_t Type;   // FIRMWARE_TYPE_*
    char IDCs[256];  // the board ids, with revisions, the package serves
    uint32_t Cksum;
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
    uint32_t list_word;  // the list's own
};

struct FirmwareList {
    firmware_entry *rows;  // row 0: the package downloaded from a URL
    pthread_mutex_t lock;
    int32_t count;
    int32_t capacity;
    char **dirs;           // watched directories
    int32_t ndirs;
};

// Room for 4 rows, row 0 deleted.
void sys_firmware_init(void);
// Adds a watched directory; 0, or -1 when memory is short.
int sys_firmware_watch(const char *directory);
void sys_firmware_fini(void);
// Rescans the watched directories; the row count, row 0 included.
int sys_firmware_fill(void);
// The list, locked; none before sys_firmware_init.  Pair with
// sys_firmware_put.
FirmwareList *sys_firmware_get(void);
void sys_firmware_put(FirmwareList *list);
void sys_mark_row_deleted(int row);
// One row from a package file: 0, or -1 with the row untouched when the
// file cannot be examined.
int sys_firmware_parse(const char *path, SysFirmware *row);
