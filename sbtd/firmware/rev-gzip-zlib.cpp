// gzip members through zlib's inflate, fed from the member's own bytes only:
// the record's checksum and the records after it are never input.
#include "sbtd/firmware/rev-gzip.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

constexpr uint32_t GZ_INPUT_CHUNK = 16384;  // bytes read from the file at a time
constexpr int GZ_WINDOW_BITS = 16 + MAX_WBITS;  // a gzip header, not a zlib one

}  // namespace

struct rev_gz {
    z_stream z{};
    int fd = -1;
    uint32_t offset = 0;  // of the member's data
    uint32_t length = 0;  // of the member's data
    uint32_t taken = 0;   // member bytes read into in
    uint64_t out = 0;     // bytes handed out
    bool ended = false;
    uint8_t in[GZ_INPUT_CHUNK];
};

bool revgz_supported(void)
{
    return true;
}

rev_gz *revgz_open(int fd, uint32_t offset, uint32_t length)
{
    if (!revgz_magic(fd, offset, length)) {
        errno = EBADF;
        return nullptr;
    }
    rev_gz *g = new (std::nothrow) rev_gz;
    if (!g) {
        errno = ENOMEM;
        return nullptr;
    }
    if (inflateInit2(&g->z, GZ_WINDOW_BITS) != Z_OK) {
        delete g;
        errno = ENOMEM;
        return nullptr;
    }
    g->fd = fd;
    g->offset = offset;
    g->length = length;
    return g;
}

int revgz_read(rev_gz *g, void *buffer, uint32_t length)
{
    g->z.next_out = static_cast<Bytef *>(buffer);
    g->z.avail_out = length;
    while (g->z.avail_out > 0 && !g->ended) {
        if (g->z.avail_in == 0) {
            uint32_t want = g->length - g->taken < GZ_INPUT_CHUNK ? g->length - g->taken : GZ_INPUT_CHUNK;
            ssize_t n = want ? pread(g->fd, g->in, want, static_cast<off_t>(g->offset) + g->taken) : 0;
            if (n < 0)
                return -1;
            if (n == 0) {
                // The member ends inside its stream: a damaged member.
                if (g->z.avail_out < length)
                    break;
                errno = EIO;
                return -1;
            }
            g->taken += static_cast<uint32_t>(n);
            g->z.next_in = g->in;
            g->z.avail_in = static_cast<uInt>(n);
        }
        int rc = inflate(&g->z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            g->ended = true;
        } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && g->z.avail_in == 0)) {
            if (g->z.avail_out < length)
                break;
            errno = EIO;
            return -1;
        }
    }
    uint32_t got = length - g->z.avail_out;
    g->out += got;
    return static_cast<int>(got);
}

uint64_t revgz_tell(const rev_gz *g)
{
    return g->out;
}

void revgz_close(rev_gz *g)
{
    if (!g)
        return;
    inflateEnd(&g->z);
    delete g;
}
