// The one seam between the package reader and gzip decompression, so that a
// build without zlib (the PowerPC one) still walks packages and reads stored
// members.  The decompressor reads the member's bytes through pread and never
// past them.
#pragma once

#include <unistd.h>

#include <cstdint>

struct rev_gz;

// True when the length bytes at offset of fd begin with the gzip magic.
inline bool revgz_magic(int fd, uint32_t offset, uint32_t length)
{
    uint8_t magic[2];
    return length >= sizeof magic && pread(fd, magic, sizeof magic, offset) == static_cast<ssize_t>(sizeof magic) &&
           magic[0] == 0x1F && magic[1] == 0x8B;
}

// True when this build decompresses gzip members.
bool revgz_supported(void);
// A decompressor for the gzip stream in the length bytes at offset of fd,
// or none with errno set (EBADF: no gzip stream there; ENOTSUP: this build
// has no gzip; ENOMEM).
rev_gz *revgz_open(int fd, uint32_t offset, uint32_t length);
// Decompressed bytes, 0 at the end of the stream, -1 with errno on damage.
int revgz_read(rev_gz *g, void *buffer, uint32_t length);
// Bytes handed out so far.
uint64_t revgz_tell(const rev_gz *g);
void revgz_close(rev_gz *g);
