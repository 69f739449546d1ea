// Explicit byte order for wire formats, files and register images: the
// target is big-endian, the simulation host is not, and neither may show.
#pragma once

#include <cstdint>

inline uint16_t get_be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t get_be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Little-endian words, for formats whose records may be written in either order.
inline uint32_t get_le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
}

inline uint16_t get_le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}

inline uint64_t get_be64(const uint8_t *p)
{
    return static_cast<uint64_t>(get_be32(p)) << 32 | get_be32(p + 4);
}

inline void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void put_be64(uint8_t *p, uint64_t v)
{
    put_be32(p, static_cast<uint32_t>(v >> 32));
    put_be32(p + 4, static_cast<uint32_t>(v));
}

// A register of 1, 2 or 4 bytes.
inline uint32_t get_be(const uint8_t *p, unsigned width)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < width; i++)
        v = v << 8 | p[i];
    return v;
}

inline void put_be(uint8_t *p, unsigned width, uint32_t v)
{
    for (unsigned i = width; i-- > 0; v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}

// Little-endian fields of 1 to 4 bytes.
inline uint32_t get_le(const uint8_t *p, unsigned width)
{
    uint32_t v = 0;
    for (unsigned i = width; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

inline void put_le(uint8_t *p, unsigned width, uint32_t v)
{
    for (unsigned i = 0; i < width; i++, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}
