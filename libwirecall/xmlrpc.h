// RPC values, format strings, faults and the TLV wire format.
#pragma once

#include <sys/uio.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define XMLRPC_MAGIC 0xA5FE
#define XMLRPC_DEAD_MAGIC 0xDEAD
#define XMLRPC_TLV_HEADER 8
// Deepest nesting a received message may have (the top level is 1).
#define XMLRPC_MAX_DEPTH 64

#define XMLRPC_FAULT_DEFAULT (-500)
#define XMLRPC_FAULT_NETWORK (-504)

enum xmlrpc_type {
    XMLRPC_TYPE_INT = 0,
    XMLRPC_TYPE_BOOL = 1,
    XMLRPC_TYPE_DOUBLE = 2,
    XMLRPC_TYPE_STRING = 4,
    XMLRPC_TYPE_BASE64 = 5,  // raw data
    XMLRPC_TYPE_ARRAY = 6,
    XMLRPC_TYPE_STRUCT = 7,
    XMLRPC_TYPE_UINT64 = 8,
    XMLRPC_TYPE_INT64 = 9,
};

// One value: the head, then the wire header h and the scalar payload in the
// same allocation, so that h and the payload go out as one segment.
// h: magic (2 bytes), type, 0, payload length (4 bytes), all big-endian.
struct xmlrpc_value {
    uint32_t refcount;
    xmlrpc_value **items;  // arrays and structs (keys and members alternate)
    uint32_t capacity;
    uint32_t count;
    uint8_t h[XMLRPC_TLV_HEADER];
};

struct xmlrpc_env {
    int fault_occurred;
    int fault_code;
    char *fault_string;
};

// ---- limits and debugging --------------------------------------------------------

#define XMLRPC_N_LIMITS 4
#define XMLRPC_LIMIT_MESSAGE 1   // largest message in bytes
#define XMLRPC_LIMIT_TIMEOUT 2   // client time-out in milliseconds
#define XMLRPC_LIMIT_CLIENTS 3   // client connections per process

extern int xmlrpc_debug_level;

int xmlrpc_limit_get(int id);
void xmlrpc_limit_set(int id, int value);
void xmlrpc_limit_init(void);

// ---- environment -------------------------------------------------------------------

void xmlrpc_env_init(xmlrpc_env *env);
void xmlrpc_env_clean(xmlrpc_env *env);
// Records the first fault; fmt starts with "%s/%d: " (function and line).
void xmlrpc_error(xmlrpc_env *env, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- values --------------------------------------------------------------------------

const char *xmlrpc_type_name(int type);
int xmlrpc_value_type(const xmlrpc_value *v);
uint32_t xmlrpc_value_length(const xmlrpc_value *v);     // payload bytes, from h
const uint8_t *xmlrpc_value_payload(const xmlrpc_value *v);
void xmlrpc_INCREF(xmlrpc_value *v);
void xmlrpc_DECREF(xmlrpc_value *v);

void xmlrpc_array_append_item(xmlrpc_env *env, xmlrpc_value *array, xmlrpc_value *item);
int xmlrpc_array_size(xmlrpc_env *env, const xmlrpc_value *array);
xmlrpc_value *xmlrpc_array_get_item(xmlrpc_env *env, const xmlrpc_value *array, int i);
size_t xmlrpc_sizeof(xmlrpc_env *env, const xmlrpc_value *v);

// ---- format strings -------------------------------------------------------------------

xmlrpc_value *xmlrpc_build_value(xmlrpc_env *env, const char *fmt, ...);
xmlrpc_value *xmlrpc_build_value_va(xmlrpc_env *env, const char *fmt, va_list ap);
void xmlrpc_parse_value(xmlrpc_env *env, xmlrpc_value *value, const char *fmt, ...);
void xmlrpc_parse_value_va(xmlrpc_env *env, xmlrpc_value *value, const char *fmt, va_list ap);

// ---- wire format ------------------------------------------------------------------------

// Segments pointing into the values (free() the list, not the data).
void xmlrpc_serialize(xmlrpc_env *env, xmlrpc_value *value, struct iovec **segments, int *count,
                      size_t *total);
void xmlrpc_deserialize(xmlrpc_env *env, xmlrpc_value **value, const void *buffer, size_t length);
// Bytes of the message whose first `have` bytes are at buffer.
uint64_t xmlrpc_size_of_tlv(const void *buffer, size_t have);
// Bytes the value takes on the wire; the value is not changed.
uint64_t xmlrpc_wire_size(const xmlrpc_value *value);
