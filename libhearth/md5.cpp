// The digest seam: libcrypto's MD5, or the stand-in of builds without it.
#include "libhearth/md5.h"

#include <cstdlib>
#include <cstring>

#ifdef SB_HAVE_LIBCRYPTO

#include <openssl/evp.h>

// Computes a 16-byte digest through a heap-allocated context that md5_begin creates, md5_update
// feeds in pieces and md5_finish turns into bytes. The build picks one of two implementations of
// the same calls: libcrypto's EVP interface, or four 32-bit lanes computed here. On top of either,
// md5_bytes runs the whole sequence for one buffer. A context must not be used after md5_finish,
// which frees it even when it returns -1.
struct md5_ctx {
    EVP_MD_CTX *evp;
    bool failed;
};

md5_ctx *md5_begin(void)
{
    md5_ctx *c = static_cast<md5_ctx *>(calloc(1, sizeof(md5_ctx)));
    if (!c)
        return nullptr;
    c->evp = EVP_MD_CTX_new();
    if (!c->evp || EVP_DigestInit_ex(c->evp, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(c->evp);
        free(c);
        return nullptr;
    }
    return c;
}

int md5_update(md5_ctx *c, const void *data, size_t n)
{
    if (!c || c->failed || (n && !data))
        return -1;
    // A failure here sticks: later updates are refused and md5_finish returns -1, so a digest that
    // missed bytes is not handed out.
    if (n && EVP_DigestUpdate(c->evp, data, n) != 1) {
        c->failed = true;
        return -1;
    }
    return 0;
}

int md5_finish(md5_ctx *c, uint8_t digest[MD5_DIGEST_BYTES])
{
    if (!c)
        return -1;
    unsigned int n = 0;
    uint8_t out[EVP_MAX_MD_SIZE];
    int rc = !c->failed && EVP_DigestFinal_ex(c->evp, out, &n) == 1 && n == MD5_DIGEST_BYTES ? 0 : -1;
    if (rc == 0)
        memcpy(digest, out, MD5_DIGEST_BYTES);
    EVP_MD_CTX_free(c->evp);
    free(c);
    return rc;
}

int md5_is_real(void) { return 1; }

#else

// Four FNV-1a lanes over the bytes in turn, with the length folded in at the
// end: enough to tell a damaged or reordered file in the simulation.
namespace {
constexpr uint32_t FNV_PRIME = 16777619u;
constexpr uint32_t LANE_SEEDS[4] = {2166136261u, 0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u};
}  // namespace

struct md5_ctx {
    uint32_t lane[4];
    uint64_t length;
};

md5_ctx *md5_begin(void)
{
    md5_ctx *c = static_cast<md5_ctx *>(calloc(1, sizeof(md5_ctx)));
    if (c)
        memcpy(c->lane, LANE_SEEDS, sizeof c->lane);
    return c;
}

int md5_update(md5_ctx *c, const void *data, size_t n)
{
    if (!c || (n && !data))
        return -1;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; i++, c->length++) {
        // The lane follows the running length, not i, so input split over several calls gives the
        // same digest: after 5 bytes the next one goes to lane 1.
        uint32_t &l = c->lane[c->length % 4];
        l = (l ^ p[i]) * FNV_PRIME;
    }
    return 0;
}

int md5_finish(md5_ctx *c, uint8_t digest[MD5_DIGEST_BYTES])
{
    if (!c)
        return -1;
    for (int i = 0; i < 4; i++) {
        uint32_t l = (c->lane[i] ^ static_cast<uint32_t>(c->length >> (8 * i))) * FNV_PRIME;
        for (int b = 0; b < 4; b++)
            digest[4 * i + b] = static_cast<uint8_t>(l >> (24 - 8 * b));
    }
    free(c);
    return 0;
}

int md5_is_real(void) { return 0; }

#endif

int md5_bytes(const void *data, size_t n, uint8_t digest[MD5_DIGEST_BYTES])
{
    md5_ctx *c = md5_begin();
    if (!c)
        return -1;
    if (md5_update(c, data, n) != 0) {
        // Called only to release the context; the result is already a failure.
        md5_finish(c, digest);
        return -1;
    }
    return md5_finish(c, digest);
}
