// MD5 digests of firmware files, an integrity check against damage in
// transfer (not an authenticity check).  Built on libcrypto where the build
// has it; the big-endian target build has no libcrypto package and gets a
// stand-in checksum of the same size, which is not MD5 (md5_is_real says
// which one a program has).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MD5_DIGEST_BYTES = 16;

struct md5_ctx;

// A running digest, or null when memory is short.
md5_ctx *md5_begin(void);
// Adds n bytes: 0, or -1 (the digest is then unusable; md5_finish still frees it).
int md5_update(md5_ctx *ctx, const void *data, size_t n);
// Writes the digest and frees the context (none is allowed): 0, or -1.
int md5_finish(md5_ctx *ctx, uint8_t digest[MD5_DIGEST_BYTES]);
// The digest of one buffer: 0, or -1.
int md5_bytes(const void *data, size_t n, uint8_t digest[MD5_DIGEST_BYTES]);
// 1 when the digest is MD5, 0 for the stand-in.
int md5_is_real(void);
