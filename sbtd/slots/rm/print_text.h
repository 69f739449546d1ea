// Text helpers of the status printers, the remote-managed modules' and the
// 10G service modules' alike: bit words, table names, the image's text
// fields and MAC addresses.
#pragma once

#include "libhearth/hearth.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace print_text {

// The word a bit shows when set and when clear.
struct word_pair {
    const char *set;
    const char *clear;
};
inline constexpr word_pair ON = {"on", "off"};

inline bool bit_of(uint8_t b, int bit) { return (b >> bit) & 1; }
inline const char *word(const word_pair &w, uint8_t b, int bit) { return bit_of(b, bit) ? w.set : w.clear; }

template <size_t N>
const char *name_of(const char *const (&names)[N], unsigned v, const char *other)
{
    return v < N ? names[v] : other;
}

// A text field of the image, terminated: up to size bytes (at most
// FIELD_TEXT_MAX), ending at its first zero.
inline constexpr size_t FIELD_TEXT_MAX = 129;
struct field_text {
    char s[FIELD_TEXT_MAX + 1];
    const char *c_str() const { return s; }
};
inline field_text text_at(const uint8_t *p, size_t size)
{
    field_text t;
    size_t n = strnlen(reinterpret_cast<const char *>(p), size < FIELD_TEXT_MAX ? size : FIELD_TEXT_MAX);
    memcpy(t.s, p, n);
    t.s[n] = '\0';
    return t;
}

inline void print_mac(sbuf *out, const char *fmt, const uint8_t *m)
{
    sbprintf(out, fmt, m[0], m[1], m[2], m[3], m[4], m[5]);
}

}  // namespace print_text
