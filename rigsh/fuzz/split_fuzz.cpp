// libFuzzer target: any line given to the word splitter gives at most the
// words asked for, each a non-empty text inside the line, in order, and a
// null entry after the last.
#include "rigsh/rigsh.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the word limit, as small limits cut lines short.
    int max = data[0] % 8 == 0 ? RIGSH_MAX_WORDS : data[0] % 8;
    std::string line(reinterpret_cast<const char *>(data + 1), size - 1);
    char *words[RIGSH_MAX_WORDS + 1];
    int n = rigsh_split(line.data(), words, max);
    if (n < 0 || n > max || words[n] != nullptr)
        abort();
    const char *end = line.data() + line.size();
    const char *last = line.data() - 1;
    for (int i = 0; i < n; i++) {
        if (words[i] <= last || words[i] >= end || !*words[i])
            abort();
        last = words[i] + strlen(words[i]);
    }
    return 0;
}
