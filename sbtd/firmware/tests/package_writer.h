// A package writer for the tests (the system itself has none): records in
// either byte order, stored or gzip members, and knobs that damage them.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace pkg {

using bytes = std::vector<uint8_t>;

struct record {
    std::string name;
    bytes data;
    uint32_t type = 1;
    uint32_t mtime = 0;
    bool little = false;        // words written little-endian
    bool bad_checksum = false;  // stored checksum off by one
    uint32_t name_len = UINT32_MAX;  // stored name length; default: the name's
};

inline void put32(bytes &b, uint32_t v, bool little)
{
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<uint8_t>(little ? v >> (8 * i) : v >> (24 - 8 * i)));
}

// The checksum, written out here rather than taken from the reader.
inline uint32_t sum(const bytes &b, size_t from, size_t to)
{
    uint32_t s = 0;
    for (size_t i = from; i < to; i++)
        s = ((s << 1) | (s >> 31)) ^ b[i];
    return s;
}

inline bytes encode(const record &r)
{
    bytes b;
    put32(b, 0xACDCACDC, r.little);
    put32(b, r.type, r.little);
    put32(b, r.mtime, r.little);
    put32(b, r.name_len == UINT32_MAX ? static_cast<uint32_t>(r.name.size()) : r.name_len, r.little);
    put32(b, static_cast<uint32_t>(r.data.size()), r.little);
    for (int i = 0; i < 12; i++)
        b.push_back(static_cast<uint8_t>(0xA0 + i));
    b.insert(b.end(), r.name.begin(), r.name.end());
    b.insert(b.end(), r.data.begin(), r.data.end());
    put32(b, sum(b, 0, b.size()) + (r.bad_checksum ? 1 : 0), r.little);
    return b;
}

inline bytes text(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

inline bytes package(const std::vector<record> &records, const bytes &tail = {})
{
    bytes b;
    for (const record &r : records) {
        bytes e = encode(r);
        b.insert(b.end(), e.begin(), e.end());
    }
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

inline void write(const std::string &path, const bytes &b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// "0123456789abcdef" sixty-four times (1024 bytes), gzip-compressed.
inline bytes gzip_member()
{
    return {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x33, 0x30, 0x34, 0x32, 0x36,
            0x31, 0x35, 0x33, 0xb7, 0xb0, 0x4c, 0x4c, 0x4a, 0x4e, 0x49, 0x4d, 0x33, 0x18, 0xe5, 0x8f,
            0xf2, 0x47, 0xf9, 0x23, 0x86, 0x0f, 0x00, 0xb4, 0x28, 0xff, 0xe7, 0x00, 0x04, 0x00, 0x00};
}

inline std::string gzip_plain()
{
    std::string s;
    for (int i = 0; i < 64; i++)
        s += "0123456789abcdef";
    return s;
}

}  // namespace pkg
