// Shared by the value, format and wire files of the RPC library.
#pragma once

#include "libhearth/byteorder.h"
#include "libwirecall/xmlrpc.h"

#include <cstdio>

#define WQ_DEBUG(level, fmt, ...)                                                     \
    do {                                                                              \
        if (xmlrpc_debug_level > (level))                                             \
            fprintf(stderr, "WQ: %s/%d: " fmt, __func__, __LINE__, ##__VA_ARGS__);    \
    } while (0)

// Records a fault whose text starts with the reporting function and line.
#define FAULT(env, fmt, ...) xmlrpc_error(env, "%s/%d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

inline bool is_container(int type)
{
    return type == XMLRPC_TYPE_ARRAY || type == XMLRPC_TYPE_STRUCT;
}

// A new value of one reference with its header set and room for len payload
// bytes; none (and a fault) when memory runs out.
xmlrpc_value *value_new(xmlrpc_env *env, int type, uint32_t len);
uint8_t *value_payload(xmlrpc_value *v);
// A new array or struct of one reference with room for n children in the
// same allocation; none (and a fault) when memory runs out.
xmlrpc_value *value_new_container(xmlrpc_env *env, int type, uint32_t n);
// Segments of a typical request or reply, kept on the caller's stack.
#define SEGMENT_ROOM 16
// xmlrpc_serialize into `room` (room_count slots) when the message's
// segments fit there; otherwise into a new list, which the caller frees
// (*segments != room).
void serialize_into(xmlrpc_env *env, xmlrpc_value *value, struct iovec *room, int room_count,
                    struct iovec **segments, int *count, size_t *total);
// Appends a child, taking over the caller's reference.
void value_adopt(xmlrpc_env *env, xmlrpc_value *parent, xmlrpc_value *child);
void value_set_length(xmlrpc_value *v, uint32_t len);
