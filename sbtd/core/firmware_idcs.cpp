// The IDCs text of a firmware package: which board ids and revisions the
// package serves.  It comes from package files, so it is parsed strictly.
#include "sbtd/core/firmware_idcs.h"

#include <cctype>
#include <cstring>

namespace {

constexpr int IDC_MAX_DIGITS = 9;  // keeps a board id or revision within int32

// A decimal number of 1 to IDC_MAX_DIGITS digits at *p; moves past it.
bool take_number(const char *&p, const char *end, int32_t *out)
{
    int32_t v = 0;
    int digits = 0;
    while (p < end && isdigit(static_cast<unsigned char>(*p))) {
        if (++digits > IDC_MAX_DIGITS)
            return false;
        v = v * 10 + (*p++ - '0');
    }
    *out = v;
    return digits > 0;
}

// One item of an IDCs list, blanks around it allowed: a board id ("449"),
// or a board id, "r" and a revision ("449r2").  Anything else matches nothing.
bool idc_item_matches(const char *p, const char *end, int32_t idc, int32_t rev)
{
    while (p < end && isblank(static_cast<unsigned char>(*p)))
        p++;
    while (end > p && isblank(static_cast<unsigned char>(end[-1])))
        end--;
    int32_t item_idc = 0;
    if (!take_number(p, end, &item_idc))
        return false;
    if (p == end)
        return item_idc == idc;
    int32_t item_rev = 0;
    if (*p++ != 'r' || !take_number(p, end, &item_rev) || p != end)
        return false;
    return item_idc == idc && item_rev == rev;
}

}  // namespace

bool firmware_idcs_match(const char *idcs, size_t size, int32_t idc, int32_t rev)
{
    if (!idcs || size == 0)
        return false;
    const char *p = idcs;
    const char *end = idcs + strnlen(idcs, size);
    while (p < end) {
        const char *comma = static_cast<const char *>(memchr(p, ',', static_cast<size_t>(end - p)));
        const char *item_end = comma ? comma : end;
        if (idc_item_matches(p, item_end, idc, rev))
            return true;
        p = comma ? comma + 1 : end;
    }
    return false;
}

