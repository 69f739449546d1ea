// Checks of the client texts that system hooks pass on to the host.
#include "sbtd/csl/hook_input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Taking an unsigned char matters: as negative signed values, bytes of 0x80 and above would count
// as control characters.
bool hook_is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

}  // namespace

bool hook_time_parse(const char *text, uint32_t *out)
{
    // strtoull would accept a sign and wrap a negative value round.
    if (!text || !(*text >= '0' && *text <= '9'))
        return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not reset it on success, so an old error would
    // reject a good number.
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    // Base 0 reads "0x10" as 16, while "08" stops at the 8, which is no octal digit, and is
    // refused as trailing text.
    if (errno || *end || v > UINT32_MAX)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool hook_user_name_ok(const char *name)
{
    if (!name || !*name || *name == '-')
        return false;
    for (const char *p = name; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool hook_tftp_name_ok(const char *name, bool local)
{
    // An empty name passes here, unlike in hook_user_name_ok.
    if (!name || *name == '-')
        return false;
    for (const char *p = name; *p; p++)
        if (hook_is_control(static_cast<unsigned char>(*p)))
            return false;
    if (local && (strchr(name, '/') || strcmp(name, "..") == 0))
        return false;
    return true;
}

bool hook_aaa_secret_ok(const char *secret)
{
    // The secret must not be null; an empty one passes.
    for (const char *p = secret; *p; p++)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    return true;
}

bool hook_aaa_text_ok(const char *text)
{
    for (const char *p = text; *p; p++)
        if (hook_is_control(static_cast<unsigned char>(*p)))
            return false;
    return true;
}
