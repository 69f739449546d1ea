// libFuzzer target: any IDCs text from a firmware package is read within its
// bounds, and an item added after a matching list never undoes the match.
#include "sbtd/core/firmware_idcs.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes pick the revision and whether the text is cut
    // short of its NUL, like a full column of a firmware row.
    int32_t rev = data[0] % 8;
    bool full = data[1] & 1;
    std::vector<char> text(data + 2, data + size);
    if (!full)
        text.push_back('\0');
    bool match = firmware_idcs_match(text.data(), text.size(), 449, rev);

    std::vector<char> more(text.begin(), text.end());
    if (!full)
        more.pop_back();
    if (!more.empty() && memchr(more.data(), 0, more.size()))
        return 0;  // the text ended before its column: nothing follows it
    const char tail[] = ",12r3";
    more.insert(more.end(), tail, tail + sizeof tail);
    if (match && !firmware_idcs_match(more.data(), more.size(), 449, rev))
        abort();
    return 0;
}
