// Shapes of the driver members that the configuration store reaches through
// its value adaptors, and the tagged reference to one of them that the
// tag-to-operation map hands to the store.  Operation tables declare their
// get and set members with these types, so every member is called through
// its own type and never through a cast between function types.
#pragma once

#include <cstdint>

struct element;
struct MIB_OctetString;

// Getters store the asked value (a GET_OP) through their pointer; setters
// apply or check a value (a SET_OP).  Both answer 0 or a result code.
typedef int (*csl_get_int_fn)(element *e, int32_t *value, int get_op);
typedef int (*csl_set_int_fn)(element *e, int32_t value, int set_op);
typedef int (*csl_get_uint_fn)(element *e, uint32_t *value, int get_op);
typedef int (*csl_set_uint_fn)(element *e, uint32_t value, int set_op);
typedef int (*csl_get_int64_fn)(element *e, uint64_t *value, int get_op);
typedef int (*csl_set_int64_fn)(element *e, uint64_t value, int set_op);
// The getter points `text` at text it keeps owning; the store copies it.
typedef int (*csl_get_text_fn)(element *e, const char **text, int32_t *length, int get_op);
typedef int (*csl_set_text_fn)(element *e, const char *text, int32_t length, int set_op);
// The getter fills the caller's octet string (or array) in place.
typedef int (*csl_get_octets_fn)(element *e, MIB_OctetString *value, int get_op);
typedef int (*csl_set_octets_fn)(element *e, const MIB_OctetString *value, int set_op);

enum csl_member_shape : uint32_t {
    CSL_MEMBER_NONE = 0,
    CSL_MEMBER_GET_INT,
    CSL_MEMBER_SET_INT,
    CSL_MEMBER_GET_UINT,
    CSL_MEMBER_SET_UINT,
    CSL_MEMBER_GET_INT64,
    CSL_MEMBER_SET_INT64,
    CSL_MEMBER_GET_TEXT,
    CSL_MEMBER_SET_TEXT,
    CSL_MEMBER_GET_OCTETS,
    CSL_MEMBER_SET_OCTETS,
};

// One driver member with its shape; `shape` names the union member in use.
// A default-constructed one is "none".
struct csl_member {
    csl_member_shape shape = CSL_MEMBER_NONE;
    union {
        csl_get_int_fn get_int;
        csl_set_int_fn set_int;
        csl_get_uint_fn get_uint;
        csl_set_uint_fn set_uint;
        csl_get_int64_fn get_int64;
        csl_set_int64_fn set_int64;
        csl_get_text_fn get_text;
        csl_set_text_fn set_text;
        csl_get_octets_fn get_octets;
        csl_set_octets_fn set_octets;
    } fn = {};

    csl_member() = default;
    // Each member type picks its own shape, so a table member converts as it
    // is: csl_member m = ops->getSpeed;
    csl_member(csl_get_int_fn f) : shape(f ? CSL_MEMBER_GET_INT : CSL_MEMBER_NONE) { fn.get_int = f; }
    csl_member(csl_set_int_fn f) : shape(f ? CSL_MEMBER_SET_INT : CSL_MEMBER_NONE) { fn.set_int = f; }
    csl_member(csl_get_uint_fn f) : shape(f ? CSL_MEMBER_GET_UINT : CSL_MEMBER_NONE) { fn.get_uint = f; }
    csl_member(csl_set_uint_fn f) : shape(f ? CSL_MEMBER_SET_UINT : CSL_MEMBER_NONE) { fn.set_uint = f; }
    csl_member(csl_get_int64_fn f) : shape(f ? CSL_MEMBER_GET_INT64 : CSL_MEMBER_NONE) { fn.get_int64 = f; }
    csl_member(csl_set_int64_fn f) : shape(f ? CSL_MEMBER_SET_INT64 : CSL_MEMBER_NONE) { fn.set_int64 = f; }
    csl_member(csl_get_text_fn f) : shape(f ? CSL_MEMBER_GET_TEXT : CSL_MEMBER_NONE) { fn.get_text = f; }
    csl_member(csl_set_text_fn f) : shape(f ? CSL_MEMBER_SET_TEXT : CSL_MEMBER_NONE) { fn.set_text = f; }
    csl_member(csl_get_octets_fn f) : shape(f ? CSL_MEMBER_GET_OCTETS : CSL_MEMBER_NONE) { fn.get_octets = f; }
    csl_member(csl_set_octets_fn f) : shape(f ? CSL_MEMBER_SET_OCTETS : CSL_MEMBER_NONE) { fn.set_octets = f; }

    explicit operator bool() const { return shape != CSL_MEMBER_NONE; }
};
