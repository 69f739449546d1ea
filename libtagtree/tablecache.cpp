// Table cache files.  The daemon writes each table to a new file and
// renames it over the published one; readers map the file read-only and
// keep their mapping while any thread of the process holds the table.
//
// The files live in a directory every local user may write (/tmp on the
// target), so a writer never follows or reuses what it finds at its names,
// and a reader treats what it maps as outside data.
#include "libtagtree/tablecache.h"

#include "libhearth/env.h"
#include "libhearth/hearth.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Keeps one shared descriptor per table and moves data through it in two ways. A reader takes a
// table with get_table, whose first holder checks and maps the published file, searches it with
// the find functions and gives it back with put_table. A writer gets a private descriptor from
// get_table_write, fills a mapped temporary file, and put_table_write trims that file and renames
// it into place. The mutex guards the shared descriptors, not the searches, so row pointers hold
// only between get_table and put_table.
constexpr mode_t TABLE_MODE = 0644;
constexpr mode_t SECRET_TABLE_MODE = 0600;
constexpr int CREATE_TRIES = 3;

// Element t describes table t, which get_table asserts. While a table is held, get_table does not
// refresh it, so holders may read count, rows and locs without the lock.
table_cache table_list[NTABLES];
bool secret_table[NTABLES];
std::mutex cache_mu;
bool initialised = false;

// Numbers from 14 up have a file unless the second list names them, so a table added there gets
// one by default. Below 14 only the first list counts: 0, 3 and 4 have none.
bool has_file(uint32_t t)
{
    switch (t) {
    case 1: case 2: case 5: case 6: case 7: case 8: case 9: case 10:
        return true;
    case 11: case 12: case 13: case 20: case 21: case 22: case 23: case 24: case 25: case 39: case 40:
        return false;
    }
    return t >= 14 && t < NTABLES;
}

bool rows_only(uint32_t t)
{
    switch (t) {
    case 6: case 7: case 8: case 27: case 28: case 37: case 56:
        return true;
    }
    return false;
}

uint32_t row_size_of(uint32_t t)
{
    if (t == TABLE_SYS)
        return 0;
    if (t == TABLE_PORT_STATS)
        return PORT_STATS_ROW_SIZE;
    const oid_entry *e = oidtree_table(t);
    return e ? e->row_size : 0;
}

char *dup_path(const char *dir, const char *name, const char *suffix)
{
    size_t n = strlen(dir) + strlen(name) + strlen(suffix) + 2;
    char *p = static_cast<char *>(malloc(n));
    SB_ASSERT(p);
    snprintf(p, n, "%s/%s%s", dir, name, suffix);
    return p;
}

// The caller holds cache_mu, which is not recursive, so nothing called from here may lock it.
void init_locked()
{
    if (initialised)
        return;
    char dir[4096] = "/tmp";
    if (is_simulation() && !getcwd(dir, sizeof dir))
        snprintf(dir, sizeof dir, ".");
    memset(secret_table, 0, sizeof secret_table);
    for (uint32_t tag = 1; tag <= CSL_TAG_MAX; tag++) {
        const oid_entry *leaf = tag_is_secret(tag) ? oidtree_csl(tag) : nullptr;
        // File permissions cover a whole file, so one secret column makes the whole table secret.
        // Leaves with a negative offset are passed over.
        if (leaf && leaf->offset >= 0 && oid_row_table(leaf) < NTABLES)
            secret_table[oid_row_table(leaf)] = true;
    }
    for (uint32_t t = 0; t < NTABLES; t++) {
        table_cache *tc = &table_list[t];
        memset(tc, 0, sizeof *tc);
        tc->table = t;
        // table_fname stays null here, which get_table, get_table_write and unlink_tablecache take
        // as the sign of a table without a file.
        if (!has_file(t))
            continue;
        tc->entsize = row_size_of(t);
        tc->hasLocs = !rows_only(t);
        const char *name = get_table_name(t);
        tc->table_fname = dup_path(dir, name, ".tbl");
        tc->tmp_fname = dup_path(dir, name, ".tbl.tmp");
    }
    initialised = true;
}

uint64_t file_size(uint32_t entsize, int hasLocs, uint64_t count)
{
    // Works in 64 bits, so a huge count from a file header does not wrap to a size that seems to
    // fit. Three rows of 52 bytes without locations give 20 + 3 * 52 = 176.
    return TABLE_HEADER_SIZE + count * (entsize + (hasLocs ? sizeof(location) : 0));
}

void unmap(table_cache *tc)
{
    // The length comes from st, so st must still hold the size that was mapped and is cleared
    // last. count is left to the caller.
    if (tc->ptr)
        munmap(tc->ptr, static_cast<size_t>(tc->st.st_size));
    tc->ptr = nullptr;
    tc->rows = nullptr;
    tc->locs = nullptr;
    memset(&tc->st, 0, sizeof tc->st);
}

// A published file that is no table of ours reads as empty.
bool header_fits(const table_cache *tc, const table_header *h, uint64_t size)
{
    // The size test accepts a longer file, as put_table_write leaves one when truncate fails. The
    // count is limited because table_cache holds it as int32_t.
    return h->magic == TABLE_MAGIC && h->entsize == tc->entsize && h->locsize == sizeof(location) &&
           h->table == tc->table && file_size(tc->entsize, tc->hasLocs, h->count) <= size &&
           h->count <= INT32_MAX;
}

// Only the daemon (root) or this process's own user may have written a
// table: anyone may create files in the table directory.
bool trusted_owner(const struct stat &st)
{
    return st.st_uid == 0 || st.st_uid == geteuid();
}

void read_as_empty(table_cache *tc, const char *why)
{
    sbmlog(LOG_ERR, nullptr, "%s: %s %s table %u\n", "get_table", tc->table_fname, why, tc->table);
    unmap(tc);
    tc->count = 0;
}

// The first take of a table: map the published file when it changed.  A
// page of a mapping beyond the file's end faults (SIGBUS), so the size is
// read again after mapping and on every take, and the header is checked
// against the smaller of the mapped and the present size.
void refresh(table_cache *tc)
{
    // With O_NOFOLLOW a symbolic link at the published name fails to open, and the table reads as
    // empty.
    int fd = open(tc->table_fname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        else if (errno != ENOENT)
            sbmlog(3, nullptr, "%s: %s: %s\n", "get_table", tc->table_fname, strerror(errno));
        unmap(tc);
        tc->count = 0;
        return;
    }
    if (!trusted_owner(st)) {
        close(fd);
        read_as_empty(tc, "has a foreign owner, ignored for");
        return;
    }
    // Publishing renames a new file over the name, so an unchanged inode and device mean the
    // mapping still shows the published file. The mapping keeps the old inode in use, so its
    // number cannot come back on a new file meanwhile.
    if (st.st_ino != tc->st.st_ino || st.st_dev != tc->st.st_dev || !tc->ptr) {
        unmap(tc);
        void *p = MAP_FAILED;
        if (S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(TABLE_HEADER_SIZE))
            p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            tc->ptr = static_cast<table_header *>(p);
            tc->st = st;
        }
        if (fstat(fd, &st) != 0)
            st.st_size = 0;
    }
    close(fd);
    // A file mapped at 10000 bytes and since cut to 6000 must have a header that fits 6000. When
    // nothing is mapped, tc->st is all zero, so size is 0 and the table reads as empty.
    off_t size = st.st_size < tc->st.st_size ? st.st_size : tc->st.st_size;
    if (!tc->ptr || size < static_cast<off_t>(TABLE_HEADER_SIZE)) {
        read_as_empty(tc, tc->ptr ? "was cut short, ignored for" : "is not a cache file of");
        return;
    }
    // One copy of the header: the file may change under the mapping.
    table_header h;
    memcpy(&h, tc->ptr, sizeof h);
    if (!header_fits(tc, &h, static_cast<uint64_t>(size))) {
        read_as_empty(tc, size < tc->st.st_size ? "was cut short, ignored for" : "is not a cache file of");
        return;
    }
    // Rows follow the header, and locations follow the last row. Both pointers rest on the checked
    // copy of the header; reading the count again from the mapping could give another number.
    tc->rows = reinterpret_cast<uint8_t *>(tc->ptr) + TABLE_HEADER_SIZE;
    tc->count = static_cast<int32_t>(h.count);
    tc->locs = tc->hasLocs ? reinterpret_cast<location *>(tc->rows + static_cast<size_t>(tc->count) * tc->entsize)
                           : nullptr;
}

// A new temporary file.  Whatever sits at the name (a stale file of a
// writer that died, or a link someone planted) is removed, never followed.
int create_tmp(const char *path, mode_t mode)
{
    // Another process can put a file at the name between unlink and the next open, hence the
    // retries; after the last one the caller sees EEXIST.
    for (int i = 0; i < CREATE_TRIES; i++) {
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            // open applies the umask to mode: under umask 077 a table meant to be 0644 would come
            // out 0600, and other users could not read it.
            if (fchmod(fd, mode) != 0) {
                int e = errno;
                close(fd);
                unlink(path);
                errno = e;
                return -1;
            }
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        if (unlink(path) != 0 && errno != ENOENT)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

table_cache *own_descriptor(const table_cache *tc)
{
    // A writer's copy carries a valid table number but lives at another address, so comparing
    // addresses keeps it out of put_table.
    if (!tc || tc->table >= NTABLES || &table_list[tc->table] != tc)
        failure("Assertion failed", __FILE__, __LINE__, "t == tbl");
    return &table_list[tc->table];
}

}  // namespace

void init_tablecache(void)
{
    std::lock_guard<std::mutex> lock(cache_mu);
    init_locked();
}

int table_cache_has_table(uint32_t t)
{
    return t < NTABLES && has_file(t);
}

table_cache *get_table_checked(uint32_t t)
{
    if (t >= NTABLES) {
        sbmlog(LOG_WARNING, nullptr, "%s: no table %u\n", "get_table", t);
        return nullptr;
    }
    return get_table(t);
}

table_cache *get_table(uint32_t t)
{
    std::lock_guard<std::mutex> lock(cache_mu);
    init_locked();
    if (t >= NTABLES)
        failure("Assertion failed", __FILE__, __LINE__, "t < NTABLES");
    table_cache *tc = &table_list[t];
    if (tc->table != t)
        failure("Assertion failed", __FILE__, __LINE__, "table_list[t].table == t");
    // Returned before the count is raised, so a null result must not be given to put_table.
    if (!tc->table_fname)
        return nullptr;
    // Only the first holder refreshes. Later holders share its mapping, and a file published
    // meanwhile is seen once the count has dropped to 0 and the table is taken again.
    if (++tc->refcnt == 1)
        refresh(tc);
    return tc;
}

void put_table(table_cache *tc)
{
    std::lock_guard<std::mutex> lock(cache_mu);
    table_cache *tbl = own_descriptor(tc);
    // At 0 the mapping stays in place for the next take, which keeps it if the file is the same.
    if (--tbl->refcnt < 0)
        failure("Assertion failed", __FILE__, __LINE__, "tbl->refcnt >= 0");
}

// Prepares a new file of count rows for table t, with tc as the writer's own descriptor; readers
// keep the published file meanwhile. Writers of one table share the temporary name, so only one
// may work at a time. The name strings are borrowed from table_list, so the writer must finish
// before fini_tablecache. After a 0 there is no mapping, and put_table_write must not follow.
int get_table_write(table_cache *tc, uint32_t t, int count)
{
    const table_cache *orig_tc;
    bool secret;
    {
        std::lock_guard<std::mutex> lock(cache_mu);
        init_locked();
        if (!tc)
            failure("Assertion failed", __FILE__, __LINE__, "tc");
        orig_tc = t < NTABLES && table_list[t].table_fname ? &table_list[t] : nullptr;
        if (!orig_tc)
            failure("Assertion failed", __FILE__, __LINE__, "orig_tc");
        if (count < 0)
            failure("BUG", __FILE__, __LINE__, "count < 0");
        *tc = *orig_tc;
        secret = secret_table[t];
    }
    // -1 marks a writer's copy for put_table_write. The mapping fields copied from the shared
    // descriptor are cleared because unmap on this copy would otherwise take away the readers'
    // mapping.
    tc->refcnt = -1;
    tc->ptr = nullptr;
    tc->rows = nullptr;
    tc->locs = nullptr;
    tc->count = 0;
    memset(&tc->st, 0, sizeof tc->st);

    uint64_t size = file_size(tc->entsize, tc->hasLocs, static_cast<uint64_t>(count));
    int fd = create_tmp(tc->tmp_fname, secret ? SECRET_TABLE_MODE : TABLE_MODE);
    if (fd < 0) {
        sbmlog(3, nullptr, "%s: %s\n", "Unable to open table cache file", strerror(errno));
        return 0;
    }
    // Reserves the blocks now: with a sparse file a full disk would show only as SIGBUS while
    // storing through the mapping. posix_fallocate returns its error code and does not set errno,
    // hence err.
    int err = size > static_cast<uint64_t>(INT32_MAX) ? EFBIG : posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (err) {
        sbmlog(3, nullptr, "Unable to allocate space for table: %s (%d bytes): %s", tc->tmp_fname,
               static_cast<int>(size > INT32_MAX ? -1 : static_cast<int>(size)), strerror(err));
        close(fd);
        unlink(tc->tmp_fname);
        return 0;
    }
    void *p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        sbmlog(3, nullptr, "%s: %s\n", "Unable to mmap table cache", strerror(errno));
        unlink(tc->tmp_fname);
        return 0;
    }
    tc->ptr = static_cast<table_header *>(p);
    tc->st.st_size = static_cast<off_t>(size);
    tc->ptr->magic = TABLE_MAGIC;
    tc->ptr->entsize = tc->entsize;
    tc->ptr->locsize = sizeof(location);
    tc->ptr->count = static_cast<uint32_t>(count);
    tc->ptr->table = t;
    tc->count = count;
    tc->rows = static_cast<uint8_t *>(p) + TABLE_HEADER_SIZE;
    tc->locs = tc->hasLocs ? reinterpret_cast<location *>(tc->rows + static_cast<size_t>(count) * tc->entsize)
                           : nullptr;
    return 1;
}

void put_table_write(table_cache *tc)
{
    if (tc->refcnt != -1)
        failure("Assertion failed", __FILE__, __LINE__, "tc->refcnt == -1");
    uint32_t made = tc->ptr->count;
    if (tc->count < 0 || static_cast<uint32_t>(tc->count) > made)
        failure("Assertion failed", __FILE__, __LINE__, "tc->count <= created");
    // A writer that filled fewer rows than it made room for lowers the
    // count: readers bisect the locations, so unfilled rows must not stay.
    if (static_cast<uint32_t>(tc->count) < made) {
        // Readers look for the locations right after the last published row. With 10 rows of 100
        // bytes made and 7 filled, they move from offset 20 + 1000 to 20 + 700. The two ranges can
        // overlap, hence memmove.
        if (tc->hasLocs)
            memmove(tc->rows + static_cast<size_t>(tc->count) * tc->entsize, tc->locs,
                    static_cast<size_t>(tc->count) * sizeof(location));
        tc->ptr->count = static_cast<uint32_t>(tc->count);
        off_t size = static_cast<off_t>(file_size(tc->entsize, tc->hasLocs, static_cast<uint64_t>(tc->count)));
        // Unmapped before the file shrinks, as touching a page beyond the new end would fault. The
        // later unmap then finds ptr null and has nothing to release.
        unmap(tc);
        // A file longer than its header says still reads right.
        if (truncate(tc->tmp_fname, size) != 0)
            sbmlog(3, nullptr, "%s: %s: %s\n", "put_table_write", tc->tmp_fname, strerror(errno));
    }
    unmap(tc);
    // rename replaces the name in one step, so a reader opens either the old file or the complete
    // new one; a reader with the old one mapped keeps it.
    if (rename(tc->tmp_fname, tc->table_fname) != 0) {
        printf("rename %s %s: %s\n", tc->tmp_fname, tc->table_fname, strerror(errno));
        fflush(stdout);
        failure("BUG", __FILE__, __LINE__, "rename");
    }
}

void check_tablecache(void)
{
    std::lock_guard<std::mutex> lock(cache_mu);
    for (uint32_t t = 0; t < NTABLES; t++)
        if (table_list[t].refcnt != 0)
            failure("Assertion failed", __FILE__, __LINE__, "table_list[t].refcnt == 0");
}

void fini_tablecache(void)
{
    std::lock_guard<std::mutex> lock(cache_mu);
    if (!initialised)
        return;
    for (uint32_t t = 0; t < NTABLES; t++) {
        table_cache *tc = &table_list[t];
        // Unmapped whatever refcnt says, so holders must have called put_table before;
        // check_tablecache can confirm that.
        unmap(tc);
        free(tc->table_fname);
        free(tc->tmp_fname);
        memset(tc, 0, sizeof *tc);
    }
    initialised = false;
}

void unlink_tablecache(void)
{
    std::lock_guard<std::mutex> lock(cache_mu);
    init_locked();
    for (uint32_t t = 0; t < NTABLES; t++) {
        const char *name = table_list[t].table_fname;
        if (name && unlink(name) != 0 && errno != ENOENT) {
            perror("unlink");
            failure("BUG", __FILE__, __LINE__, "unlink");
        }
    }
}

// ---- finding rows ------------------------------------------------------------------------

int find_table_row_eq(const table_cache *tc, const location *loc)
{
    // Tested first because an empty or refused table has null locs, which must give -1 and not the
    // assertion.
    if (tc->count <= 0)
        return -1;
    if (!tc->hasLocs || !tc->locs)
        failure("Assertion failed", __FILE__, __LINE__, "t->hasLocs && t->locs");
    int lo = 0, hi = tc->count - 1;
    // Needs the locations in ascending loccmp order, which the writer must provide; nothing here
    // checks it.
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = loccmp(&tc->locs[mid], loc);
        if (c == 0)
            return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Scans from the start for the first location past loc, or at it with or_equal. For ascending
// locations A, B, C and loc = B, the answer is row 2 without or_equal and row 1 with it; for loc =
// C without it, -1.
static int find_first(const table_cache *tc, const location *loc, bool or_equal)
{
    if (tc->count <= 0)
        return -1;
    if (!tc->hasLocs || !tc->locs)
        failure("Assertion failed", __FILE__, __LINE__, "t->hasLocs && t->locs");
    for (int i = 0; i < tc->count; i++) {
        int c = loccmp(&tc->locs[i], loc);
        if (c > 0 || (or_equal && c == 0))
            return i;
    }
    return -1;
}

int find_table_row_gt(const table_cache *tc, const location *loc)
{
    return find_first(tc, loc, false);
}

int find_table_row_gteq(const table_cache *tc, const location *loc)
{
    return find_first(tc, loc, true);
}

// The result points into the mapping, so it must not be used after put_table.
static const void *row_at(const table_cache *tc, int i)
{
    return i < 0 ? nullptr : tc->rows + static_cast<size_t>(i) * tc->entsize;
}

static const void *find_element(const table_cache *tc, const location *loc, uint32_t table, const char *t_check,
                                const char *loc_check)
{
    if (tc->table != table)
        failure("Assertion failed", __FILE__, __LINE__, t_check);
    if (loc->table != table)
        failure("Assertion failed", __FILE__, __LINE__, loc_check);
    return row_at(tc, find_table_row_eq(tc, loc));
}

const void *find_chassis(const table_cache *tc, const location *loc)
{
    return find_element(tc, loc, TABLE_CHASSIS, "t->table == TABLE(tqsTorvChassis)",
                        "loc->table == TABLE(tqsTorvChassis)");
}

const void *find_slot(const table_cache *tc, const location *loc)
{
    return find_element(tc, loc, TABLE_SLOT, "t->table == TABLE(tqsTorvSlot)", "loc->table == TABLE(tqsTorvSlot)");
}

const void *find_port(const table_cache *tc, const location *loc)
{
    return find_element(tc, loc, TABLE_PORT, "t->table == TABLE(tqsTorvPort)", "loc->table == TABLE(tqsTorvPort)");
}

const void *find_port_stats_row(const table_cache *tc, const location *loc)
{
    if (tc->table != TABLE_PORT_STATS)
        failure("Assertion failed", __FILE__, __LINE__, "t->table == TABLE_PORT_STATS");
    return row_at(tc, find_table_row_eq(tc, loc));
}

const void *find_efm(const table_cache *tc, const location *loc)
{
    // EFM rows carry their slot's or port's chassis.slot.port words.
    if (tc->table != 26)
        failure("Assertion failed", __FILE__, __LINE__, "t->table == TABLE(kvoEfmOam)");
    if (!tc->locs)
        return nullptr;
    // Only the first three index words are compared, not loc->table, so a slot or a port location
    // can be given. The first match wins.
    for (int i = 0; i < tc->count; i++)
        if (memcmp(tc->locs[i].idx, loc->idx, 3 * sizeof loc->idx[0]) == 0)
            return row_at(tc, i);
    return nullptr;
}

// The index is the row's position, and the row's first word must repeat it: row 5 has to start
// with 5.
const void *find_proto(const table_cache *tc, int index)
{
    if (index < 0 || index >= tc->count)
        return nullptr;
    const uint8_t *row = static_cast<const uint8_t *>(row_at(tc, index));
    uint32_t first;
    memcpy(&first, row, sizeof first);
    if (first != static_cast<uint32_t>(index)) {
        // The file is outside data: a row out of place is refused.
        sbmlog(3, nullptr, "%s: row %d holds index %u\n", "find_proto", index, first);
        return nullptr;
    }
    return row;
}

// Zero words are wildcards, and a port without a slot is ignored. For chassis 2, slot 3, port 0,
// rows of 2/1 and 2/2 are skipped and the first port of 2/3 is returned or, without one, that of a
// later slot or chassis. The caller must check that the row is where it wanted.
const void *find_first_port(const table_cache *tc, const location *loc)
{
    if (tc->count <= 0 || !tc->locs)
        return nullptr;
    int32_t c = loc_chassis(loc), s = loc_slot(loc), p = loc_port(loc);
    if (c == 0)
        return row_at(tc, 0);
    for (int i = 0; i < tc->count; i++) {
        const location *l = &tc->locs[i];
        int32_t lc = loc_chassis(l), ls = loc_slot(l), lp = loc_port(l);
        if (lc < c)
            continue;
        if (lc == c && s != 0 && ls < s)
            continue;
        if (lc == c && s != 0 && ls == s && p != 0 && lp < p)
            continue;
        return row_at(tc, i);
    }
    return nullptr;
}

int row_exists(const location *loc)
{
    table_cache *tc = get_table_checked(loc->table);
    if (!tc)
        return 0;
    int exists = 0;
    if (tc->hasLocs) {
        int i = find_table_row_eq(tc, loc);
        exists = i >= 0;
        // A slot row can be there without counting as an existing slot: with 3 at offset 8 the
        // answer is 0, with 4 it is 1.
        if (exists && loc->table == TABLE_SLOT) {
            uint32_t type;
            memcpy(&type, tc->rows + static_cast<size_t>(i) * tc->entsize + 8, sizeof type);
            exists = type >= 4;
        }
    }
    put_table(tc);
    return exists;
}

int slot_supports_map(const location *loc)
{
    table_cache *tc = get_table(TABLE_SLOT);
    if (!tc)
        return 0;
    int ok = 0;
    if (loc->table == TABLE_SLOT) {
        int i = find_table_row_eq(tc, loc);
        if (i >= 0) {
            const uint8_t *row = tc->rows + static_cast<size_t>(i) * tc->entsize;
            uint32_t type, xc;
            memcpy(&type, row + 8, sizeof type);
            memcpy(&xc, row + 400, sizeof xc);
            // The word at offset 8 follows the rule of row_exists, and the one at 400 may be
            // anything but 1: type 4 with xc 0 gives 1, type 4 with xc 1 gives 0.
            ok = type >= 4 && xc != 1;
        }
    }
    put_table(tc);
    return ok;
}

int port_supports_map(const location *loc)
{
    // Works on a copy, since loc is the caller's. The lookup needs an exact match, so port 2/3/7
    // becomes slot 2/3/0 before the search.
    location slot = *loc;
    slot.idx[2] = 0;
    slot.table = TABLE_SLOT;
    return slot_supports_map(&slot);
}
