// The firmware list: one SysFirmware row per package file found in the
// watched folders, plus row 0 for the package fetched by URL.  A download
// names its package by the row's Index, so rows never move: a row missed by a
// rescan is marked deleted and keeps its place for a while in case the same
// file returns.
#include "sbtd/firmware/rev-api.h"

#include "libhearth/hearth.h"
#include "libhearth/timing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Source name passed to the assertions in sys_firmware_put, sys_mark_row_deleted and
// sys_firmware_fill.
constexpr const char *SRC = "rev-firmware";
// Must stay above 0: row 0 needs a place from the start, and fw_place grows the list by doubling,
// 4 to 8 to 16.
constexpr uint32_t FW_FIRST_CAPACITY = 4;    // rows, row 0 included
constexpr uint32_t FW_REUSE_AFTER = 60;      // seconds a deleted row keeps its place
constexpr size_t FW_TEXT_MAX = SYSFW_TEXT_SIZE - 1;
constexpr const char *FW_SUFFIX = ".rev";
constexpr const char *FW_METADATA = "version.txt";
constexpr const char *FW_LEGACY_SUFFIX = "vrsn";
// Three prefix characters plus the four of "vrsn", as in "puxvrsn".
constexpr size_t FW_LEGACY_NAME_LEN = 7;
constexpr size_t FW_LEGACY_PREFIX_LEN = 3;
constexpr const char *FW_CORRUPTED = "Corrupted firmware package metadata";
constexpr const char *FW_DATE_FORMAT = "%a, %d %b %Y %H:%M:%S %z";

// Version members of packages older than version.txt.
struct fw_legacy {
    const char *prefix;
    const char *label;
    const char *idcs;
};
constexpr fw_legacy fw_legacy_table[] = {
    {"pux", "GRMYKQKQ", "375"},      {"oiz", "EFRMYVKQ", "376"},  {"rax", "EFT1E1", "369,370,371"},
    {"vup", "T1E1MUX", "433,434,435"}, {"nsk", "ENSK", "545,100545"}, {"jyo", "EFT1E1MUX", "427,428,429"},
};

}  // namespace

// The one list.  It shares its type's name (the put check names it), so the
// type is spelled "struct FirmwareList" below.
static struct FirmwareList FirmwareList = {nullptr, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, 0, 0, nullptr, 0};

namespace {

// Holds the list's mutex for a scope, so that early returns unlock too. Copying is deleted because
// a copy would unlock a second time.
struct fw_locked {
    fw_locked() { pthread_mutex_lock(&FirmwareList.lock); }
    ~fw_locked() { pthread_mutex_unlock(&FirmwareList.lock); }
    fw_locked(const fw_locked &) = delete;
    fw_locked &operator=(const fw_locked &) = delete;
};

// Copies n bytes of text into a field of size bytes, cut and terminated.
void fw_set_text(char *field, size_t size, const char *text, size_t n)
{
    // size must be at least 1. The text needs no terminator of its own, as metadata values point
    // into the middle of a member's data. A 300-character value in a 256-byte field keeps its
    // first 255.
    if (n > size - 1)
        n = size - 1;
    memcpy(field, text, n);
    field[n] = '\0';
}

void fw_set_cstr(char *field, size_t size, const char *text)
{
    fw_set_text(field, size, text, strlen(text));
}

void fw_set_date(SysFirmware *row, uint32_t mtime)
{
    time_t t = static_cast<time_t>(mtime);
    struct tm tm;
    char text[64];
    if (!localtime_r(&t, &tm) || strftime(text, sizeof text, FW_DATE_FORMAT, &tm) == 0)
        text[0] = '\0';
    // The limit is the 32 characters a Date may hold plus the NUL, not the 36 bytes of the field.
    // A typical text such as "Thu, 01 Jan 1970 00:00:00 +0000" takes 31.
    fw_set_text(row->Date, SYSFW_DATE_MAX + 1, text, strlen(text));
}

bool fw_is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool fw_key_is(const char *key, size_t n, const char *want)
{
    // The key is not terminated, so its length is compared first. That also keeps a mere beginning
    // such as "Vers" from matching "Version".
    return n == strlen(want) && strncasecmp(key, want, n) == 0;
}

// One "key: value" line of version.txt (without its end).
void fw_metadata_line(SysFirmware *row, const char *line, size_t n)
{
    // Only the first colon splits the line, so a value may contain more of them, as the time in a
    // Date does.
    const char *colon = static_cast<const char *>(memchr(line, ':', n));
    if (!colon)
        return;
    const char *key = line;
    const char *key_end = colon;
    // Blanks are skipped only in front of the key and the value; whatever follows the value up to
    // the line's end belongs to it.
    while (key < key_end && fw_is_space(*key))
        key++;
    const char *value = colon + 1;
    const char *value_end = line + n;
    while (value < value_end && fw_is_space(*value))
        value++;
    size_t klen = static_cast<size_t>(key_end - key);
    size_t vlen = static_cast<size_t>(value_end - value);
    // A key without a value changes nothing: the field keeps what an earlier line or the caller
    // put there.
    if (klen == 0 || vlen == 0)
        return;
    // Keys match in either case, unknown ones are ignored, and a repeated key overwrites the
    // earlier value. A Type other than Chassis or Port counts as a slot.
    if (fw_key_is(key, klen, "Description"))
        fw_set_text(row->Descr, sizeof row->Descr, value, vlen);
    else if (fw_key_is(key, klen, "Version"))
        fw_set_text(row->Version, sizeof row->Version, value, vlen);
    else if (fw_key_is(key, klen, "Date"))
        fw_set_text(row->Date, SYSFW_DATE_MAX + 1, value, vlen);
    else if (fw_key_is(key, klen, "IDCs"))
        fw_set_text(row->IDCs, sizeof row->IDCs, value, vlen);
    else if (fw_key_is(key, klen, "Type"))
        row->Type = fw_key_is(value, vlen, "Chassis") ? FIRMWARE_TYPE_CHASSIS
                    : fw_key_is(value, vlen, "Port")  ? FIRMWARE_TYPE_PORT
                                                      : FIRMWARE_TYPE_SLOT;
}

// version.txt: false when it holds a NUL (corrupted).
bool fw_metadata(SysFirmware *row, const uint8_t *data, uint32_t length)
{
    const char *text = reinterpret_cast<const char *>(data);
    uint32_t start = 0;
    for (uint32_t i = 0; i < length; i++) {
        char c = text[i];
        // CR and LF each end a line, so CRLF yields an extra empty line, which fw_metadata_line
        // drops for lack of a colon.
        if (c != '\n' && c != '\r' && c != '\0')
            continue;
        // The text in front of a NUL is still applied before the refusal. fw_parse_cb then
        // overwrites Descr and Type, but a Version or IDCs already taken stays in the row.
        fw_metadata_line(row, text + start, i - start);
        if (c == '\0')
            return false;
        start = i + 1;
    }
    return true;  // a last line without an end is not taken
}

const fw_legacy *fw_legacy_find(const char *name)
{
    for (const fw_legacy &l : fw_legacy_table)
        if (strncasecmp(name, l.prefix, FW_LEGACY_PREFIX_LEN) == 0)
            return &l;
    return nullptr;
}

bool fw_is_legacy(const char *name)
{
    size_t n = strlen(name);
    // The length is tested first, so that stepping back four characters cannot leave the start of
    // a short name.
    return n == FW_LEGACY_NAME_LEN && strcasecmp(name + n - strlen(FW_LEGACY_SUFFIX), FW_LEGACY_SUFFIX) == 0;
}

// A legacy version member: up to three fields split at double quotes, each
// ending at a line end or NUL.  Missing fields are empty.
void fw_legacy_version(SysFirmware *row, const uint8_t *data, uint32_t length)
{
    constexpr int FIELDS = 3;
    char field[FIELDS][SYSFW_TEXT_SIZE] = {};
    size_t len[FIELDS] = {};
    int quotes = 0;
    bool ended = false;  // the field in hand met a line end
    // The third quote ends the loop, which keeps the field index within 0 to 2.
    for (uint32_t i = 0; i < length && quotes < FIELDS; i++) {
        char c = static_cast<char>(data[i]);
        // With the data 1.2"3.4"5 the count reaches 2 and the version becomes "1.2/3.4/5"; with
        // 1.2 alone it stays 0 and gives "1.2/".
        if (c == '"') {
            quotes++;
            ended = false;
        } else if (c == '\n' || c == '\r' || c == '\0') {
            // The rest of this field is dropped up to the next quote, which opens a new field and
            // resets the flag.
            ended = true;
        } else if (!ended && len[quotes] < FW_TEXT_MAX) {
            field[quotes][len[quotes]++] = c;
        }
    }
    // Just large enough: three fields of 255 characters, two slashes and the NUL make 768 bytes.
    // fw_set_cstr then cuts the result to the row's field.
    char version[FIELDS * SYSFW_TEXT_SIZE];
    if (quotes >= 2)
        snprintf(version, sizeof version, "%s/%s/%s", field[0], field[1], field[2]);
    else
        snprintf(version, sizeof version, "%s/%s", field[0], field[1]);
    fw_set_cstr(row->Version, sizeof row->Version, version);
}

// Called by rev_process for each sound member and each problem. Returning 0 lets the walk go on
// after the metadata was found, so a damaged record further on still turns the row invalid.
int fw_parse_cb(const char *, const rev_entry *e, uint8_t *data, const char *message, void *ctx)
{
    auto *row = static_cast<SysFirmware *>(ctx);
    // Done before the problem check, so a damaged record that has an entry still dates its row.
    if (e)
        fw_set_date(row, e->mtime);
    if (message || !e || !data) {
        fw_set_cstr(row->Descr, sizeof row->Descr, message ? message : "Unknown error");
        row->Type = FIRMWARE_TYPE_INVALID;
        return 1;
    }
    if (strcasecmp(e->name, FW_METADATA) == 0) {
        // The default is set before the lines are read, so that a Type line can replace it.
        row->Type = FIRMWARE_TYPE_SLOT;
        if (!fw_metadata(row, data, e->length)) {
            fw_set_cstr(row->Descr, sizeof row->Descr, FW_CORRUPTED);
            row->Type = FIRMWARE_TYPE_INVALID;
            return 1;
        }
        // The checksum is taken only from accepted metadata. Together with the file name it is
        // what fw_place recognises a package by.
        row->Cksum = e->checksum;
        return 0;
    }
    if (fw_is_legacy(e->name)) {
        const fw_legacy *l = fw_legacy_find(e->name);
        if (!l) {
            fw_set_cstr(row->Descr, sizeof row->Descr, FW_CORRUPTED);
            row->Type = FIRMWARE_TYPE_INVALID;
            return 1;
        }
        row->Type = FIRMWARE_TYPE_SLOT;
        snprintf(row->Descr, sizeof row->Descr, "%s firmware", l->label);
        fw_set_cstr(row->IDCs, sizeof row->IDCs, l->idcs);
        fw_legacy_version(row, data, e->length);
        row->Cksum = e->checksum;
    }
    return 0;
}

uint32_t fw_uptime(void)
{
    // Row ages are measured in uptime, so setting the wall clock does not disturb them.
    return static_cast<uint32_t>(GetSysUpTimeInt());
}

bool fw_has_suffix(const char *name)
{
    size_t n = strlen(name), s = strlen(FW_SUFFIX);
    return n >= s && strcasecmp(name + n - s, FW_SUFFIX) == 0;
}

// Watched folders that could not be opened at the last rescan (under the
// list's mutex): a missing folder is logged once, not at every rescan.
std::vector<std::string> fw_unopened;

// The package names of one folder, sorted; none when memory is short.
std::vector<std::string> fw_list_dir(const char *dir)
{
    std::vector<std::string> names;
    auto known = std::find(fw_unopened.begin(), fw_unopened.end(), dir);
    DIR *d = opendir(dir);
    if (!d) {
        if (known == fw_unopened.end()) {
            sbmlog(LOG_DEBUG, nullptr, "Couldn't open %s: %s\n", dir, strerror(errno));
            // Without memory to remember the folder, the only effect is that the message is logged
            // again at the next rescan.
            try {
                fw_unopened.emplace_back(dir);
            } catch (const std::bad_alloc &) {
            }
        }
        return names;
    }
    if (known != fw_unopened.end())
        fw_unopened.erase(known);
    // The exception is caught here so that the directory is still closed. An emptied result makes
    // the folder look empty, and sys_firmware_fill then marks its packages deleted.
    try {
        while (const dirent *de = readdir(d))
            if (fw_has_suffix(de->d_name))
                names.emplace_back(de->d_name);
        // readdir promises no order; sorting gives new packages their rows in a repeatable one.
        std::sort(names.begin(), names.end());
    } catch (const std::bad_alloc &) {
        sbmlog(LOG_ERR, nullptr, "No memory to list %s\n", dir);
        names.clear();
    }
    closedir(d);
    return names;
}

void fw_take_row(uint32_t i, const SysFirmware &scratch)
{
    // The whole row is replaced, so Index must be set again from the position, and the zero stamp
    // makes the row live.
    firmware_entry &r = FirmwareList.rows[i];
    r.row = scratch;
    r.row.Index = i + 1;
    r.stamp = 0;
}

// Step 3 of a rescan for one parsed package.
void fw_place(const SysFirmware &scratch, uint32_t t)
{
    struct FirmwareList &l = FirmwareList;
    int reusable = -1;
    // The whole list is searched for the same package before any old row is given away; the loop
    // only remembers the longest-deleted candidate. Row 0 is left out because it belongs to the
    // package fetched by URL.
    for (uint32_t i = 1; i < l.count; i++) {
        firmware_entry &r = l.rows[i];
        // The comparison is strict: a row stamped at 100 may be given to another package from 161
        // on, not at 160.
        if (r.stamp && r.stamp + FW_REUSE_AFTER < t && (reusable < 0 || r.stamp < l.rows[reusable].stamp))
            reusable = static_cast<int>(i);
        // Both must agree. A file replaced under the same name by one with another metadata
        // checksum gets a different row, and the old row ends the rescan deleted.
        if (r.row.Cksum != scratch.Cksum || strncmp(r.row.Filename, scratch.Filename, SYSFW_TEXT_SIZE) != 0)
            continue;
        if (r.stamp == 0) {
            // sys_firmware_fill set Type to deleted before the scan; restoring it marks the row as
            // found again. The other fields stay as they are.
            r.row.Type = scratch.Type;
        } else {
            sbmlog(LOG_DEBUG, nullptr, "%s reusing its old deleted entry %d:%s, %us old\n", scratch.Filename,
                   static_cast<int>(i), r.row.Filename, t - r.stamp);
            fw_take_row(i, scratch);
        }
        return;
    }
    if (reusable >= 0) {
        firmware_entry &r = l.rows[reusable];
        sbmlog(LOG_DEBUG, nullptr, "%s using inactive old entry %d:%s, %u secs old\n", scratch.Filename, reusable,
               r.row.Filename, t - r.stamp);
        fw_take_row(static_cast<uint32_t>(reusable), scratch);
        return;
    }
    if (l.count == l.capacity) {
        uint32_t grown = l.capacity * 2;
        // On failure the old block stays valid and in use, and this package is not listed in this
        // rescan. On success the rows may have moved, so references taken before this call must
        // not be used after it.
        auto *rows = static_cast<firmware_entry *>(realloc(l.rows, sizeof(firmware_entry) * grown));
        if (!rows) {
            sbmlog(LOG_ERR, nullptr, "No memory to list %s\n", scratch.Filename);
            return;
        }
        sbmlog(LOG_DEBUG, nullptr, "Expanding list %d->%d\n", static_cast<int>(l.capacity), static_cast<int>(grown));
        // realloc leaves the added part unset; the rows beyond count are kept zeroed, as calloc
        // leaves them at the start.
        memset(rows + l.capacity, 0, sizeof(firmware_entry) * (grown - l.capacity));
        l.rows = rows;
        l.capacity = grown;
    }
    sbmlog(LOG_DEBUG, nullptr, "Adding %d:%s\n", static_cast<int>(l.count), scratch.Filename);
    fw_take_row(l.count, scratch);
    l.count++;
}

}  // namespace

void sys_firmware_init(void)
{
    fw_locked lock;
    // A repeated call starts the rows afresh; the watched folders are kept.
    free(FirmwareList.rows);
    FirmwareList.rows = static_cast<firmware_entry *>(calloc(FW_FIRST_CAPACITY, sizeof(firmware_entry)));
    if (!FirmwareList.rows) {
        sbmlog(LOG_ERR, nullptr, "No memory for the firmware list\n");
        FirmwareList.count = FirmwareList.capacity = 0;
        return;
    }
    FirmwareList.capacity = FW_FIRST_CAPACITY;
    // Must come before the next call, which asserts that the row lies below count and takes the
    // mutex a second time.
    FirmwareList.count = 1;
    sys_mark_row_deleted(0);
}

int sys_firmware_watch(const char *dir)
{
    fw_locked lock;
    char *copy = strdup(dir);
    // The folder name is copied, so the caller keeps its own string. If growing fails, the old
    // array is still owned by the list and only the copy is freed.
    auto *dirs = copy ? static_cast<char **>(realloc(FirmwareList.dirs, sizeof(char *) * (FirmwareList.ndirs + 1)))
                      : nullptr;
    if (!dirs) {
        free(copy);
        // Set explicitly because the message prints errno through %m.
        errno = ENOMEM;
        sbmlog(LOG_ERR, nullptr, "Unable to watch '%s' for firmware files: %m\n", dir);
        return -1;
    }
    dirs[FirmwareList.ndirs++] = copy;
    FirmwareList.dirs = dirs;
    sbmlog(LOG_INFO, nullptr, "Watching '%s' for firmware files.\n", dir);
    return 0;
}

void sys_firmware_fini(void)
{
    // No thread may hold the mutex or still use the list here: the rows and folders are freed
    // without the lock.
    pthread_mutex_destroy(&FirmwareList.lock);
    free(FirmwareList.rows);
    for (uint32_t i = 0; i < FirmwareList.ndirs; i++)
        free(FirmwareList.dirs[i]);
    free(FirmwareList.dirs);
    fw_unopened.clear();
    // With rows none, sys_firmware_get answers none until sys_firmware_init runs again.
    FirmwareList = {nullptr, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, 0, 0, nullptr, 0};
}

struct FirmwareList *sys_firmware_get(void)
{
    pthread_mutex_lock(&FirmwareList.lock);
    // On success the mutex stays held until sys_firmware_put. Row pointers must not outlive that,
    // since a rescan may move the rows.
    if (FirmwareList.rows)
        return &FirmwareList;
    pthread_mutex_unlock(&FirmwareList.lock);
    return nullptr;
}

void sys_firmware_put(struct FirmwareList *list)
{
    SB_ASSERT_SRC(SRC, list==&FirmwareList);
    pthread_mutex_unlock(&list->lock);
}

void sys_mark_row_deleted(int i)
{
    fw_locked lock;
    SB_ASSERT_SRC(SRC, i >= 0 && static_cast<uint32_t>(i) < FirmwareList.count);
    SysFirmware &row = FirmwareList.rows[i].row;
    // Only the row is cleared; the entry's stamp is left alone.
    row = SysFirmware{};
    row.Index = 1;
    row.Type = FIRMWARE_TYPE_DELETED;
}

int sys_firmware_parse(const char *path, SysFirmware *row)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        sbmlog(LOG_DEBUG, nullptr, "Couldn't stat %s: %s\n", path, strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        sbmlog(LOG_DEBUG, nullptr, "%s is not a regular file\n", path);
        return -1;
    }
    *row = SysFirmware{};
    // Stays invalid unless fw_parse_cb accepts a metadata member.
    row->Type = FIRMWARE_TYPE_INVALID;
    // A damaged package does not fail here: the walk answers 0 and the row carries the problem
    // text in Descr. A negative answer leaves the row already cleared.
    if (rev_process(path, fw_parse_cb, row) < 0)
        return -1;
    // Neither metadata nor a problem was met. The Date is dropped as well, as it came from some
    // other member's time.
    if (!row->Descr[0] && row->Type == FIRMWARE_TYPE_INVALID) {
        fw_set_cstr(row->Descr, sizeof row->Descr, "Unknown version");
        row->Date[0] = '\0';
    }
    const char *slash = strrchr(path, '/');
    fw_set_cstr(row->Filename, sizeof row->Filename, slash ? slash + 1 : path);
    row->Size = static_cast<uint32_t>(st.st_size);
    row->MTime = static_cast<uint32_t>(st.st_mtime);
    return 0;
}

int sys_firmware_fill(void)
{
    // Taken before the scan, so rows found missing are stamped with the time the rescan began.
    uint32_t now = fw_uptime();
    // Held over the whole scan, file reads included. Readers therefore wait, but never see the
    // rows while they are provisionally marked deleted.
    fw_locked lock;
    if (!FirmwareList.rows)
        return -1;
    // Every row but 0 is presumed gone until fw_place finds its package. Stamps are left alone, so
    // a row deleted earlier keeps its age.
    for (uint32_t i = 1; i < FirmwareList.count; i++)
        FirmwareList.rows[i].row.Type = FIRMWARE_TYPE_DELETED;
    for (uint32_t d = 0; d < FirmwareList.ndirs; d++) {
        const char *dir = FirmwareList.dirs[d];
        for (const std::string &name : fw_list_dir(dir)) {
            char path[PATH_MAX];
            // A path that does not fit is skipped rather than opened cut short.
            if (snprintf(path, sizeof path, "%s/%s", dir, name.c_str()) >= static_cast<int>(sizeof path))
                continue;
            SysFirmware scratch;
            if (sys_firmware_parse(path, &scratch) != 0)
                continue;
            uint32_t t = fw_uptime();
            // A deleted Type here would make the last loop stamp a row that has just been filled.
            SB_ASSERT_SRC(SRC, scratch.Type != FIRMWARE_TYPE_DELETED);
            fw_place(scratch, t);
        }
    }
    for (uint32_t i = 1; i < FirmwareList.count; i++) {
        firmware_entry &r = FirmwareList.rows[i];
        // Only rows newly missing are stamped; a row missed by several rescans keeps its first
        // stamp, so its 60 seconds are not started again.
        if (r.row.Type == FIRMWARE_TYPE_DELETED && r.stamp == 0) {
            r.stamp = now;
            sbmlog(LOG_DEBUG, nullptr, "%d:%s deleted\n", static_cast<int>(i), r.row.Filename);
        }
    }
    return static_cast<int>(FirmwareList.count);
}
