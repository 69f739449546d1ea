// The package reader: a verifying walk over a package's records, and members
// opened by name and read like small read-only files.
//
// A package is walked and read through one descriptor, opened once: a file
// replaced between the walk and the reads is never read at the old record's
// offsets.  Only regular files are walked, so that a FIFO or device dropped
// into a watched folder cannot block the poller.
#include "sbtd/firmware/rev-api.h"

#include "libhearth/byteorder.h"
#include "libhearth/hearth.h"
#include "sbtd/firmware/rev-gzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t REV_OFF_MAGIC = 0;
constexpr size_t REV_OFF_TYPE = 4;
constexpr size_t REV_OFF_MTIME = 8;
constexpr size_t REV_OFF_NAME_LEN = 12;
constexpr size_t REV_OFF_DATA_LEN = 16;
constexpr size_t REV_OFF_RESERVED = 20;
constexpr size_t REV_NAME_COMPARED = 255;  // characters of a member name rev_open compares
constexpr uint32_t REV_SEEK_CHUNK = 4096;   // bytes discarded at a time by a gzip seek
constexpr size_t REV_READ_CHUNK = 65536;    // bytes summed at a time by the walk
constexpr int REV_LIST_FIRST = 2;           // entries of a list's first allocation

// A word of a record in the record's own order.
inline uint32_t rev_get32(const uint8_t *p, bool little)
{
    return little ? get_le32(p) : get_be32(p);
}

// Decodes the header at p; false when its first word is neither magic.
bool rev_header_get(const uint8_t *p, rev_header *h, bool *little)
{
    uint32_t magic = get_be32(p + REV_OFF_MAGIC);
    if (magic != REV_MAGIC && magic != REV_MAGIC_SWAPPED)
        return false;
    *little = magic == REV_MAGIC_SWAPPED;
    h->magic = REV_MAGIC;
    h->type = rev_get32(p + REV_OFF_TYPE, *little);
    h->mtime = rev_get32(p + REV_OFF_MTIME, *little);
    h->name_len = rev_get32(p + REV_OFF_NAME_LEN, *little);
    h->data_len = rev_get32(p + REV_OFF_DATA_LEN, *little);
    memcpy(h->reserved, p + REV_OFF_RESERVED, sizeof h->reserved);
    return true;
}

// 0 when path names a regular file, else -1 with errno (EINVAL for another
// kind of file).
int rev_examine(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

// Reads n bytes at off, riding out partial reads: false when the file ends
// first (it shrank under the walk) or the read fails.
bool rev_pread_all(int fd, void *buf, size_t n, uint64_t off)
{
    auto *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, static_cast<off_t>(off));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
        off += static_cast<uint64_t>(got);
    }
    return true;
}

// Adds n bytes of the file at off to the sum, a chunk at a time.
bool rev_sum_file(int fd, uint64_t off, uint64_t n, uint32_t *sum)
{
    uint8_t chunk[REV_READ_CHUNK];
    while (n > 0) {
        size_t k = n < sizeof chunk ? static_cast<size_t>(n) : sizeof chunk;
        if (!rev_pread_all(fd, chunk, k, off))
            return false;
        rev_sum(chunk, static_cast<uint32_t>(k), sum);
        off += k;
        n -= k;
    }
    return true;
}

// The walk over the records.  The file is read, not mapped: a package cut short
// by a transfer while it is walked then reads as damaged instead of
// faulting.  A sound member's data reaches the callback in a private copy;
// internal walks that need no data (with_data false) skip the copy and see
// a sound member as a report without data and without message.
void rev_walk(const char *path, int fd, uint64_t size, rev_callback cb, void *ctx, bool with_data)
{
    uint64_t at = 0;
    while (size - at > REV_HEADER_SIZE) {
        uint8_t rec[REV_HEADER_SIZE];
        rev_header h;
        bool little;
        if (!rev_pread_all(fd, rec, sizeof rec, at)) {
            if (cb)
                cb(path, nullptr, nullptr, "Corrupted", ctx);
            return;
        }
        if (!rev_header_get(rec, &h, &little)) {
            if (cb)
                cb(path, nullptr, nullptr, "Unknown file type", ctx);
            return;
        }
        uint32_t sum = 0;
        rev_sum(rec, REV_HEADER_SIZE, &sum);

        rev_entry e{};
        e.offset = static_cast<uint32_t>(at + REV_HEADER_SIZE + h.name_len);
        uint64_t remain = size - at;
        uint64_t name_room = remain - REV_HEADER_SIZE;
        size_t copy = h.name_len < REV_NAME_MAX ? h.name_len : REV_NAME_MAX;
        if (copy > name_room)
            copy = static_cast<size_t>(name_room);
        if (!rev_pread_all(fd, e.name, copy, at + REV_HEADER_SIZE))
            copy = 0;
        e.name[copy] = '\0';  // a NUL inside the stored name ends it early anyway
        e.length = h.data_len;
        e.mtime = h.mtime;
        e.checksum = sum;

        uint64_t body = uint64_t{REV_HEADER_SIZE} + h.name_len + h.data_len;
        if (body > remain) {
            if (cb)
                cb(path, &e, nullptr, "Corrupted", ctx);
            return;
        }
        uint64_t data_at = at + REV_HEADER_SIZE + h.name_len;
        bool member = h.type == REV_TYPE_FILE && cb;
        uint8_t *data = nullptr;
        if (member && with_data) {
            data = static_cast<uint8_t *>(malloc(h.data_len ? h.data_len : 1));
            if (!data) {
                cb(path, &e, nullptr, strerror(ENOMEM), ctx);
                return;
            }
        }
        bool read = rev_sum_file(fd, at + REV_HEADER_SIZE, h.name_len, &sum);
        if (read && data) {
            read = rev_pread_all(fd, data, h.data_len, data_at);
            rev_sum(data, h.data_len, &sum);
        } else if (read) {
            read = rev_sum_file(fd, data_at, h.data_len, &sum);
        }
        e.checksum = sum;
        const char *problem = nullptr;
        uint8_t stored[REV_CHECKSUM_SIZE];
        if (!read)
            problem = "Corrupted";
        else if (body + REV_CHECKSUM_SIZE > remain)
            problem = "Missing checksum";
        else if (!rev_pread_all(fd, stored, sizeof stored, at + body))
            problem = "Corrupted";
        else if (rev_get32(stored, little) != sum)
            problem = "Bad checksum";
        int stop = 0;
        if (problem) {
            if (cb)
                cb(path, &e, nullptr, problem, ctx);
            stop = 1;
        } else if (member) {
            stop = cb(path, &e, data, nullptr, ctx);
        }
        free(data);
        if (stop)
            return;
        at += body + REV_CHECKSUM_SIZE;
    }
}

// rev_process over an open descriptor of a regular file.
int rev_process_fd(int fd, const char *path, rev_callback cb, void *ctx, bool with_data)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < REV_HEADER_SIZE) {
        if (cb)
            cb(path, nullptr, nullptr, "Truncated file", ctx);
        return 0;
    }
    rev_walk(path, fd, size, cb, ctx, with_data);
    return 0;
}

// Opens path for the walk and the reads: the descriptor, -1 when the file
// cannot be examined (no callback), -2 when it cannot be opened (reported).
int rev_open_fd(const char *path, rev_callback cb, void *ctx)
{
    if (rev_examine(path) != 0)
        return -1;
    // Non-blocking, so that a file swapped for a FIFO since the stat cannot
    // hold the caller; fstat refuses it then.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const char *err = strerror(errno);
        sbmlog(LOG_ERR, nullptr, "Failed to mmap %s: %s\n", path, err);
        if (cb)
            cb(path, nullptr, nullptr, err, ctx);
        return -2;
    }
    return fd;
}

int rev_process_path(const char *path, rev_callback cb, void *ctx, bool with_data)
{
    int fd = rev_open_fd(path, cb, ctx);
    if (fd < 0)
        return -1;
    int rc = rev_process_fd(fd, path, cb, ctx, with_data);
    close(fd);
    return rc;
}

struct rev_finder {
    const char *name;
    bool found;
    uint32_t offset;
    uint32_t length;
};

// Takes the first sound member of the wanted name.  A damaged record of that
// name comes with a problem text and ends the walk, so it is never taken.
int rev_find_cb(const char *, const rev_entry *e, uint8_t *, const char *message, void *ctx)
{
    auto *f = static_cast<rev_finder *>(ctx);
    if (!e || message || strncmp(e->name, f->name, REV_NAME_COMPARED) != 0)
        return 0;
    f->found = true;
    f->offset = e->offset;
    f->length = e->length;
    return 1;
}

struct rev_collector {
    rev_entry *list;
    int count;
    int capacity;
    bool no_memory;
};

int rev_list_cb(const char *, const rev_entry *e, uint8_t *, const char *, void *ctx)
{
    auto *c = static_cast<rev_collector *>(ctx);
    if (!e)
        return 0;
    if (c->count == c->capacity) {
        int grown = c->capacity ? c->capacity * 2 : REV_LIST_FIRST;
        auto *p = static_cast<rev_entry *>(realloc(c->list, sizeof(rev_entry) * static_cast<size_t>(grown)));
        if (!p) {
            c->no_memory = true;
            return 1;
        }
        c->list = p;
        c->capacity = grown;
    }
    c->list[c->count++] = *e;
    return 0;
}

// Puts a gzip member's decompressor back at the start of its stream.
int rev_gz_restart(rev_file *f)
{
    revgz_close(f->g);
    f->g = revgz_open(f->fd, f->offset, f->size);
    if (!f->g) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

// Reads and discards n bytes of a gzip member: the bytes that arrived.
uint64_t rev_gz_skip(rev_file *f, uint64_t n)
{
    uint8_t scratch[REV_SEEK_CHUNK];
    uint64_t done = 0;
    while (done < n) {
        uint32_t want = n - done < REV_SEEK_CHUNK ? static_cast<uint32_t>(n - done) : REV_SEEK_CHUNK;
        int got = revgz_read(f->g, scratch, want);
        if (got <= 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

int rev_seek_gz(rev_file *f, int32_t offset, int whence)
{
    uint64_t pos = revgz_tell(f->g);
    if (whence == SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    int64_t target = whence == SEEK_SET ? offset : static_cast<int64_t>(pos) + offset;
    if (target < 0 || target > INT32_MAX) {
        errno = EINVAL;
        return -1;
    }
    if (rev_gz_restart(f) != 0)
        return -1;
    if (target == 0)
        return 0;
    if (rev_gz_skip(f, static_cast<uint64_t>(target)) == static_cast<uint64_t>(target))
        return static_cast<int>(target);
    // Beyond the end: back to where the member was.
    if (rev_gz_restart(f) != 0)
        return -1;
    rev_gz_skip(f, pos);
    errno = EINVAL;
    return -1;
}

int rev_seek_stored(rev_file *f, int32_t offset, int whence)
{
    int64_t pos = static_cast<int64_t>(f->size) - f->left;
    int64_t end = f->size;
    int64_t target;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = pos + offset;
        break;
    default:
        target = offset <= 0 ? end + offset : -1;
        break;
    }
    if (target < 0 || target > end || target > INT32_MAX) {
        errno = EINVAL;
        return -1;
    }
    f->left = static_cast<uint32_t>(end - target);
    return static_cast<int>(target);
}

}  // namespace

uint32_t rev_sum(const void *bytes, uint32_t length, uint32_t *sum)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    uint32_t s = *sum;
    for (uint32_t i = 0; i < length; i++)
        s = (s << 1 | s >> 31) ^ p[i];
    *sum = s;
    return s;
}

int rev_process(const char *path, rev_callback cb, void *ctx)
{
    return rev_process_path(path, cb, ctx, true);
}

int rev_list(const char *path, rev_entry **entries, int *capacity)
{
    if (!entries || (!*entries && capacity && *capacity > 0) || (capacity && *capacity < 0))
        return -1;
    rev_collector c{*entries, 0, capacity ? *capacity : 0, false};
    if (c.list && c.capacity > 0)
        memset(c.list, 0, sizeof(rev_entry) * static_cast<size_t>(c.capacity));
    int rc = rev_process_path(path, rev_list_cb, &c, false);
    *entries = c.list;
    if (capacity)
        *capacity = c.capacity;
    return rc < 0 || c.no_memory ? -1 : c.count;
}

rev_file *rev_open(const char *path, const char *name)
{
    rev_finder finder{name, false, 0, 0};
    int fd = rev_open_fd(path, rev_find_cb, &finder);
    if (fd < 0)
        return nullptr;
    if (rev_process_fd(fd, path, rev_find_cb, &finder, false) != 0 || !finder.found || finder.length == 0) {
        close(fd);
        return nullptr;
    }
    auto *f = new (std::nothrow) rev_file{nullptr, fd, finder.offset, finder.length, finder.length, 0};
    if (!f) {
        close(fd);
        return nullptr;
    }
    if (!revgz_magic(fd, finder.offset, finder.length)) {
        f->direct = 1;
        return f;
    }
    f->g = revgz_open(fd, finder.offset, finder.length);
    if (!f->g) {
        if (errno == ENOTSUP)
            sbmlog(LOG_ERR, nullptr, "%s: %s is compressed and this build reads no gzip\n", path, name);
        close(fd);
        delete f;
        return nullptr;
    }
    return f;
}

int rev_read(rev_file *f, void *buffer, int length)
{
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    if (!f->direct)
        return revgz_read(f->g, buffer, static_cast<uint32_t>(length));
    uint32_t want = static_cast<uint32_t>(length) < f->left ? static_cast<uint32_t>(length) : f->left;
    if (want == 0)
        return 0;
    off_t at = static_cast<off_t>(f->offset) + (f->size - f->left);
    ssize_t n = pread(f->fd, buffer, want, at);
    if (n < 0)
        return -1;
    f->left -= static_cast<uint32_t>(n);
    return static_cast<int>(n);
}

int rev_seek(rev_file *f, int32_t offset, int whence)
{
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    return f->direct ? rev_seek_stored(f, offset, whence) : rev_seek_gz(f, offset, whence);
}

uint32_t rev_size(const rev_file *f)
{
    return f->size;
}

int rev_close(rev_file *f)
{
    revgz_close(f->g);
    int rc = close(f->fd);
    delete f;
    return rc;
}
