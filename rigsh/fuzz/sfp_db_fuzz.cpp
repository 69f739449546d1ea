// libFuzzer target: any database text, handed to the scanner in pieces of
// any size and optionally ending in a read fault, parses or fails without a
// crash, a hang or a leak; a database it installs holds only complete parts.
#include "rigsh/sfp-db.h"

#include "rigsh/i2c.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// The parser never reaches the bus.
uint32_t i2c_target = TARGET_BACKPLANE;
int i2c_access(i2c_cmd *)
{
    abort();
}

namespace {

struct sfp_fuzz_source {
    const uint8_t *data;
    size_t size;
    size_t at;
    int piece;
    bool fault;
};

int sfp_fuzz_read(void *src, char *buffer, int room)
{
    auto *s = static_cast<sfp_fuzz_source *>(src);
    if (s->at == s->size)
        return s->fault ? -1 : 0;
    size_t n = s->size - s->at;
    if (n > static_cast<size_t>(s->piece))
        n = static_cast<size_t>(s->piece);
    if (n > static_cast<size_t>(room))
        n = static_cast<size_t>(room);
    memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return static_cast<int>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the piece size and whether the reader fails at
    // the end, so that tokens straddle refills and faults.
    sfp_fuzz_source src = {data + 1, size - 1, 0, 1 + data[0] % 64, (data[0] & 0x80) != 0};
    sfp_db_reader reader = {sfp_fuzz_read, &src};
    int result = parse_sfp_db_reader("fuzz", &reader);
    if (result != 0 && result != -1)
        abort();
    if (sfp_database) {
        for (int i = 0; i < sfp_database->part_count; i++) {
            const sfp_part *p = &sfp_database->parts[i];
            if (!p->name || p->key < 'A' || p->key > 'Z' || !p->method)
                abort();
        }
        sfp_db_free(sfp_database);
        sfp_database = nullptr;
    }
    return 0;
}
