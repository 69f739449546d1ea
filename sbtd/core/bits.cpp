// The compiled bit-table cache.  No table is compiled yet, so an element
// never holds a reference to drop.
#include "sbtd/core/seams.h"

BitTableCache *bitTableCompile(const BitEntry *, const char *)
{
    return nullptr;
}

void freeBitTableCache(BitTableCache *)
{
}
