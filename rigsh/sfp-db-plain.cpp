// The SFP database file in builds without zlib: plain files only; a gzip
// file is refused at open rather than scanned as text.
#include "rigsh/sfp-db-file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

// Plain reads through one descriptor: open hands out a handle only for a file without the gzip
// magic, read fills the caller's buffer, and close gives back both descriptor and handle.
struct sfp_db_file {
    int fd;
};

namespace {

constexpr unsigned char GZIP_MAGIC[2] = {0x1F, 0x8B};

bool sfp_plain_is_gzip(int fd)
{
    unsigned char head[2];
    // pread at offset 0 leaves the file position alone, so reading still starts at the first byte;
    // a file under two bytes counts as plain.
    return pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && head[0] == GZIP_MAGIC[0] &&
           head[1] == GZIP_MAGIC[1];
}

}  // namespace

bool sfp_db_file_gzip(void)
{
    return false;
}

sfp_db_file *sfp_db_file_open(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (sfp_plain_is_gzip(fd)) {
        close(fd);
        errno = ENOTSUP;
        return nullptr;
    }
    sfp_db_file *file = new (std::nothrow) sfp_db_file;
    if (!file) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    file->fd = fd;
    return file;
}

int sfp_db_file_read(void *file, char *buffer, int room)
{
    int fd = static_cast<sfp_db_file *>(file)->fd;
    for (;;) {
        ssize_t n = read(fd, buffer, static_cast<size_t>(room));
        if (n >= 0)
            return static_cast<int>(n);
        // A read interrupted by a signal is tried again; other errors give -1.
        if (errno != EINTR)
            return -1;
    }
}

void sfp_db_file_close(sfp_db_file *file)
{
    if (!file)
        return;
    close(file->fd);
    delete file;
}
