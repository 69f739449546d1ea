// Builds without zlib read stored members only: a gzip member is refused.
#include "sbtd/firmware/rev-gzip.h"

#include <cerrno>

bool revgz_supported(void)
{
    return false;
}

rev_gz *revgz_open(int, uint32_t, uint32_t)
{
    errno = ENOTSUP;
    return nullptr;
}

int revgz_read(rev_gz *, void *, uint32_t)
{
    errno = EBADF;
    return -1;
}

uint64_t revgz_tell(const rev_gz *)
{
    return 0;
}

void revgz_close(rev_gz *) {}
