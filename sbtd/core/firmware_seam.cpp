// Stand-ins for the firmware list and the EEPROM readers until the
// firmware library is built: an empty list holding only the deleted row 0,
// and an EEPROM without items.
#include "sbtd/firmware/rev-api.h"
#include "sbtd/firmware/tlv-eeprom.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps a process-wide firmware list in firmware_list. sys_firmware_init must run first;
// sys_firmware_get then returns the list with its mutex held, and the caller ends its access with
// sys_firmware_put. sys_firmware_fini releases the rows and the watched directory names. The
// parser and the EEPROM readers give fixed answers and leave their output arguments untouched.
constexpr int FIRMWARE_INITIAL_ROWS = 4;

FirmwareList firmware_list = {nullptr, PTHREAD_MUTEX_INITIALIZER, 0, 0, nullptr, 0};

void mark_deleted(firmware_entry *entry, int row)
{
    memset(entry, 0, sizeof *entry);
    // Index counts from 1 while row counts from 0, so row 0 gets Index 1.
    entry->row.Index = static_cast<uint32_t>(row) + 1;
    entry->row.Type = FIRMWARE_TYPE_DELETED;
}

}  // namespace

void sys_firmware_init(void)
{
    firmware_list.rows = static_cast<firmware_entry *>(calloc(FIRMWARE_INITIAL_ROWS, sizeof(firmware_entry)));
    SB_ASSERT(firmware_list.rows);
    firmware_list.capacity = FIRMWARE_INITIAL_ROWS;
    firmware_list.count = 1;
    mark_deleted(&firmware_list.rows[0], 0);
}

int sys_firmware_watch(const char *directory)
{
    char *copy = strdup(directory);
    // If realloc fails, the old array is still valid and still owned by firmware_list, so only the
    // new copy is freed.
    char **dirs = copy ? static_cast<char **>(realloc(firmware_list.dirs, (firmware_list.ndirs + 1) * sizeof(char *)))
                       : nullptr;
    if (!dirs) {
        // Logged before free, because %m reads errno.
        sbmlog(3, nullptr, "Unable to watch '%s' for firmware files: %m\n", directory);
        free(copy);
        return -1;
    }
    dirs[firmware_list.ndirs++] = copy;
    firmware_list.dirs = dirs;
    sbmlog(6, nullptr, "Watching '%s' for firmware files.\n", directory);
    return 0;
}

void sys_firmware_fini(void)
{
    for (int i = 0; i < firmware_list.ndirs; i++)
        free(firmware_list.dirs[i]);
    free(firmware_list.dirs);
    free(firmware_list.rows);
    firmware_list.dirs = nullptr;
    firmware_list.ndirs = 0;
    firmware_list.rows = nullptr;
    firmware_list.count = 0;
    firmware_list.capacity = 0;
}

int sys_firmware_fill(void)
{
    pthread_mutex_lock(&firmware_list.lock);
    int n = firmware_list.count;
    pthread_mutex_unlock(&firmware_list.lock);
    return n;
}

FirmwareList *sys_firmware_get(void)
{
    // A null result means the lock was not taken, so it must not be passed to sys_firmware_put.
    if (!firmware_list.rows)
        return nullptr;
    pthread_mutex_lock(&firmware_list.lock);
    return &firmware_list;
}

void sys_firmware_put(FirmwareList *list)
{
    SB_ASSERT_TEXT(list == &firmware_list, "list==&FirmwareList");
    pthread_mutex_unlock(&list->lock);
}

void sys_mark_row_deleted(int row)
{
    // Takes the lock itself: calling this between sys_firmware_get and sys_firmware_put would
    // deadlock.
    pthread_mutex_lock(&firmware_list.lock);
    if (row >= 0 && row < firmware_list.count)
        mark_deleted(&firmware_list.rows[row], row);
    pthread_mutex_unlock(&firmware_list.lock);
}

int sys_firmware_parse(const char *, SysFirmware *)
{
    return -1;
}

void eeprom_dump_tlv(sbuf *, const uint8_t *)
{
}

const char *eeprom_get_tlv_value(const uint8_t *, int, int)
{
    return "";
}

int eeprom_get_item(const uint8_t *, int, int, void *, int)
{
    return 0;
}
