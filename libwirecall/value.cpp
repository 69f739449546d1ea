// RPC values: environment, reference counts, arrays and sizes.
#include "libwirecall/wire_internal.h"

#include "libhearth/hearth.h"

#include <cstdlib>
#include <cstring>

// Keeps RPC values as reference-counted heap blocks, each a record ending in a small header, with
// a scalar's payload or a container's first child slots straight after it. Errors collect in an
// environment that holds the first fault; the array calls do nothing once one is set, so a caller
// can make several calls and test once. A new value starts with one reference, a container holds
// one on each child, and dropping the last reference to a container releases its children too.
// Payload addresses are computed as the record's end, which is why header and record must end
// together.
static_assert(offsetof(xmlrpc_value, h) + XMLRPC_TLV_HEADER == sizeof(xmlrpc_value),
              "the payload must follow the header directly");

// ---- environment -------------------------------------------------------------------

void xmlrpc_env_init(xmlrpc_env *env)
{
    env->fault_occurred = 0;
    env->fault_code = 0;
    env->fault_string = nullptr;
}

// Ends in the initial state, so the environment can be used again and a second clean only frees
// null. An environment needs xmlrpc_env_init first, because the old string pointer is passed to
// free.
void xmlrpc_env_clean(xmlrpc_env *env)
{
    free(env->fault_string);
    xmlrpc_env_init(env);
}

// The first fault wins: later calls return before formatting anything. A nonzero fault_code set
// beforehand is kept; otherwise the default is filled in.
void xmlrpc_error(xmlrpc_env *env, const char *fmt, ...)
{
    if (env->fault_occurred)
        return;
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    // vasprintf leaves the pointer undefined on failure. The fault is still recorded then, with a
    // null fault_string, so readers must allow for that.
    if (vasprintf(&text, fmt, ap) < 0)
        text = nullptr;
    va_end(ap);
    free(env->fault_string);
    env->fault_string = text;
    env->fault_occurred = 1;
    if (env->fault_code == 0)
        env->fault_code = XMLRPC_FAULT_DEFAULT;
    if (xmlrpc_debug_level >= 1)
        fprintf(stderr, "WQ: %s/%d: Error: %s\n", __func__, __LINE__, text ? text : "");
}

// ---- values --------------------------------------------------------------------------

const char *xmlrpc_type_name(int type)
{
    switch (type) {
    case XMLRPC_TYPE_INT: return "int";
    case XMLRPC_TYPE_BOOL: return "bool";
    case XMLRPC_TYPE_DOUBLE: return "double";
    case XMLRPC_TYPE_STRING: return "string";
    case XMLRPC_TYPE_BASE64: return "data";
    case XMLRPC_TYPE_ARRAY: return "array";
    case XMLRPC_TYPE_STRUCT: return "struct";
    case XMLRPC_TYPE_UINT64: return "uint64_t";
    case XMLRPC_TYPE_INT64: return "int64_t";
    }
    failure("BUG", __FILE__, __LINE__, "unknown value type");
}

int xmlrpc_value_type(const xmlrpc_value *v)
{
    return v->h[2];
}

uint32_t xmlrpc_value_length(const xmlrpc_value *v)
{
    return get_be32(v->h + 4);
}

const uint8_t *xmlrpc_value_payload(const xmlrpc_value *v)
{
    return reinterpret_cast<const uint8_t *>(v) + sizeof(xmlrpc_value);
}

uint8_t *value_payload(xmlrpc_value *v)
{
    return reinterpret_cast<uint8_t *>(v) + sizeof(xmlrpc_value);
}

void value_set_length(xmlrpc_value *v, uint32_t len)
{
    put_be32(v->h + 4, len);
}

// Returns a value with one reference, owned by the caller, or null with the fault set. The payload
// bytes are left uninitialized for the caller to fill.
xmlrpc_value *value_new(xmlrpc_env *env, int type, uint32_t len)
{
    size_t size = sizeof(xmlrpc_value) + len;
    auto *v = static_cast<xmlrpc_value *>(malloc(size));
    if (!v) {
        xmlrpc_error(env, "%s/%d: out of memory while allocated %d bytes for a %s\n", __func__, __LINE__,
                     static_cast<int>(size), xmlrpc_type_name(type));
        return nullptr;
    }
    v->refcount = 1;
    v->items = nullptr;
    v->capacity = 0;
    v->count = 0;
    put_be16(v->h, XMLRPC_MAGIC);
    v->h[2] = static_cast<uint8_t>(type);
    v->h[3] = 0;
    value_set_length(v, len);
    return v;
}

// A container's first child slots live in its own allocation, after the
// header where a scalar's payload would be.
static xmlrpc_value **inline_items(xmlrpc_value *v)
{
    return reinterpret_cast<xmlrpc_value **>(value_payload(v));
}

xmlrpc_value *value_new_container(xmlrpc_env *env, int type, uint32_t n)
{
    xmlrpc_value *v = value_new(env, type, n * static_cast<uint32_t>(sizeof(xmlrpc_value *)));
    if (!v)
        return nullptr;
    // value_new stored the byte size of the slots as the length; those bytes hold pointers, not
    // payload, so the length goes back to 0.
    value_set_length(v, 0);
    // With n of 0, items stays null and capacity 0, and the first adopted child gets a separate
    // array.
    if (n) {
        v->items = inline_items(v);
        v->capacity = n;
    }
    return v;
}

// Moves the children to an array of `capacity` slots; false when memory runs out.
static bool grow_items(xmlrpc_value *v, uint32_t capacity)
{
    size_t bytes = capacity * sizeof(xmlrpc_value *);
    xmlrpc_value **items;
    // Inline slots are part of the value's own block and cannot go to realloc, so they are copied
    // out and stay unused until the value is freed. If either allocation fails, the old array and
    // capacity remain in force.
    if (v->items && v->items == inline_items(v)) {
        items = static_cast<xmlrpc_value **>(malloc(bytes));
        if (items)
            memcpy(items, v->items, v->count * sizeof(xmlrpc_value *));
    } else {
        items = static_cast<xmlrpc_value **>(realloc(v->items, bytes));
    }
    if (!items)
        return false;
    v->items = items;
    v->capacity = capacity;
    return true;
}

static void check_object(const xmlrpc_value *object)
{
    if (!object)
        failure("Assertion failed", __FILE__, __LINE__, "object");
    if (!(__atomic_load_n(&object->refcount, __ATOMIC_RELAXED) > 0))
        failure("Assertion failed", __FILE__, __LINE__, "object->refcount > 0");
    if (get_be16(object->h) != XMLRPC_MAGIC)
        failure("Assertion failed", __FILE__, __LINE__, "object->h.magic == htons(XMLRPC_MAGIC)");
}

// Counts change atomically: no lock that every value of every thread shares.
void xmlrpc_INCREF(xmlrpc_value *v)
{
    check_object(v);
    // Relaxed order is enough, since the caller must already hold a reference that keeps the value
    // alive.
    __atomic_add_fetch(&v->refcount, 1, __ATOMIC_RELAXED);
}

void xmlrpc_DECREF(xmlrpc_value *v)
{
    check_object(v);
    // Release: this thread's writes to the value come before its freeing.
    uint32_t left = __atomic_sub_fetch(&v->refcount, 1, __ATOMIC_ACQ_REL);
    // The acquire half of the decrement lets the thread that reaches zero see the other holders'
    // writes before it tears the value down.
    if (left)
        return;
    put_be16(v->h, XMLRPC_DEAD_MAGIC);
    // Gives up the container's one reference on each child; a child also held elsewhere survives.
    for (uint32_t i = 0; i < v->count; i++)
        xmlrpc_DECREF(v->items[i]);
    // Inline slots go with the value's block; only a separate array, or null, is freed here.
    if (v->items != inline_items(v))
        free(v->items);
    free(v);
}

// ---- arrays ---------------------------------------------------------------------------

void value_adopt(xmlrpc_env *env, xmlrpc_value *parent, xmlrpc_value *child)
{
    if (parent->count == parent->capacity) {
        uint32_t capacity = parent->capacity ? 2 * parent->capacity : 1;  // doubling: few reallocations
        if (!grow_items(parent, capacity)) {
            xmlrpc_error(env, "%s/%d: out of memory while allocated %d bytes for a %s\n", __func__, __LINE__,
                         static_cast<int>(capacity * sizeof(xmlrpc_value *)), xmlrpc_type_name(xmlrpc_value_type(parent)));
            xmlrpc_DECREF(child);
            return;
        }
    }
    parent->items[parent->count++] = child;
}

static bool expect_array(xmlrpc_env *env, const xmlrpc_value *v, const char *func, int line)
{
    if (xmlrpc_value_type(v) == XMLRPC_TYPE_ARRAY)
        return true;
    xmlrpc_error(env, "%s/%d: Expected a %s, got a %s\n", func, line, "array",
                 xmlrpc_type_name(xmlrpc_value_type(v)));
    return false;
}

void xmlrpc_array_append_item(xmlrpc_env *env, xmlrpc_value *array, xmlrpc_value *item)
{
    if (env->fault_occurred || !expect_array(env, array, __func__, __LINE__))
        return;
    // The array gets a reference of its own and the caller keeps theirs. If value_adopt fails, it
    // drops this extra one.
    xmlrpc_INCREF(item);
    value_adopt(env, array, item);
}

// Returns 0 for an empty array and on a fault alike; only the environment tells them apart.
int xmlrpc_array_size(xmlrpc_env *env, const xmlrpc_value *array)
{
    if (env->fault_occurred || !expect_array(env, array, __func__, __LINE__))
        return 0;
    return static_cast<int>(array->count);
}

// The returned item is borrowed: no reference is added, so a caller that keeps it beyond the
// array's hold must call xmlrpc_INCREF. An index out of range gives null without setting a fault.
xmlrpc_value *xmlrpc_array_get_item(xmlrpc_env *env, const xmlrpc_value *array, int i)
{
    if (env->fault_occurred || !expect_array(env, array, __func__, __LINE__))
        return nullptr;
    if (i < 0 || static_cast<uint32_t>(i) >= array->count)
        return nullptr;
    return array->items[i];
}

size_t xmlrpc_sizeof(xmlrpc_env *env, const xmlrpc_value *v)
{
    if (env->fault_occurred || !v)
        return 0;
    int type = xmlrpc_value_type(v);
    if (!is_container(type))
        return sizeof(xmlrpc_value) + xmlrpc_value_length(v);
    // Counts slots by capacity, used or not: with 8-byte pointers, capacity 4 and two children add
    // 32 bytes plus the children's own sizes. A child held twice is counted twice.
    size_t size = sizeof(xmlrpc_value) + sizeof(xmlrpc_value *) * v->capacity;
    for (uint32_t i = 0; i < v->count; i++)
        size += xmlrpc_sizeof(env, v->items[i]);
    return size;
}
