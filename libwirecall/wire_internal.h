// Shared by the value, format and wire files of the RPC library.
#pragma once

#include "libwirecall/xmlrpc.h"

#include <cstdio>

#define WQ_DEBUG(level, fmt, ...)                                                     \
    do {                                                                              \
        if (xmlrpc_debug_level > (level))                                             \
            fprintf(stderr, "WQ: %s/%d: " fmt, __func__, __LINE__, ##__VA_ARGS__);    \
    } while (0)

inline uint16_t get_be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t get_be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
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

inline bool is_container(int type)
{
    return type == XMLRPC_TYPE_ARRAY || type == XMLRPC_TYPE_STRUCT;
}

// A new value of one reference with its header set and room for len payload
// bytes; none (and a fault) when memory runs out.
xmlrpc_value *value_new(xmlrpc_env *env, int type, uint32_t len);
uint8_t *value_payload(xmlrpc_value *v);
// Appends a child, taking over the caller's reference.
void value_adopt(xmlrpc_env *env, xmlrpc_value *parent, xmlrpc_value *child);
void value_set_length(xmlrpc_value *v, uint32_t len);
