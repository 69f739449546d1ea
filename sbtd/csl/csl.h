// The configuration store's records: one stored setting (`csl_entry`), the
// settings of one location (`csl_array`), the database of all locations
// (`csldb`), and the value adaptors through which the store calls a driver's
// get or set member for a value of any type.
//
// These records hold pointers and live only in memory: they are no file or
// wire contract.  The daemon's database and every array in it are guarded
// by the read-only tree lock of the set and get paths; these primitives take
// no lock of their own.
#pragma once

#include "libhearth/list.h"
#include "libtagtree/location.h"
#include "libtagtree/tagtree.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl_types.h"

#include <cstdint>

struct sbuf;

// ---- entries -------------------------------------------------------------------

constexpr uint32_t CSL_ENTRY_CHANGED = 0x80000000u;     // changed since the last flush
constexpr uint32_t CSL_ENTRY_TO_DEFAULT = 0x40000000u;  // the flush restores the default and drops it

// A value with its operations.  A pointer-held value (text, octet string)
// belongs to the holder: copied with `ops->copy`, released with `ops->clear`.
struct csl_value {
    const oid_type_ops *ops;
    oid_value d;
};

// One setting, or a free slot (tag 0) of an array.
struct csl_entry {
    uint32_t flags;  // CSL_ENTRY_*
    uint32_t tag;    // leaf tag, or a meta-MIB tag; 0: free
    csl_value v;
};

// Zeroes the entry, sets its tag and value operations from the tag's leaf and
// answers the leaf's default slot (not copied into the entry).
const oid_value *csl_entry_init(csl_entry *ent, uint32_t tag);
// csl_entry_init, then a copy of the default as the entry's value.
void csl_entry_init_value(csl_entry *ent, uint32_t tag);
// Releases the value and frees the slot.
void csl_entry_destroy(csl_entry *ent);
// The value as text (the caller frees it): a meta-MIB enumeration's alias,
// else the value's own text form.
char *csl_entry_strify(const csl_entry *ent);
// The value as text for warnings (the caller frees it): the enumeration's
// display text, else the value's own text form.
char *csl_entry_value_text(const csl_entry *ent);

// ---- config arrays ---------------------------------------------------------------

constexpr int32_t CSL_ARRAY_GROW = 5;  // slots added at a time

// The stored settings of one location.
struct csl_array {
    csl_entry *array = nullptr;  // owned slots; free ones have tag 0 anywhere
    int32_t size = 0;            // slots; never shrinks while the array lives
    list_head list;              // link in the database's list
    location loc = {};           // fixed once the array is in the database
    uint32_t type = 0;           // recorded element type, or the location's table
    char *model = nullptr;       // owned; recorded model name, or none
    uint32_t revision = 0;       // recorded revision, 0 when none
};

// A zeroed array (free it with csl_free_array), or none when memory is short.
csl_array *csl_alloc_array(void);
// Destroys every entry and frees the slots, the model name and the array.
void csl_free_array(csl_array *ary);
// Destroys every entry; the slots and the recorded element stay.
void csl_clear_array(csl_array *ary);
csl_entry *csl_array_find(csl_array *ary, uint32_t tag);
// Stores a copy of the entry of a tag the array does not hold yet and
// answers its slot.  Callers find or free the tag first.
csl_entry *csl_array_insert(csl_array *ary, const csl_entry *ent);
// 1 when nothing is recorded: no model name and revision 0.
int csl_unrecorded(const csl_array *ary);

// ---- the database --------------------------------------------------------------------

constexpr int32_t CSLDB_INDEX_GROW = 10;  // index pointers added at a time

struct csldb {
    list_head list;                // every array, in loccmp order
    csl_array **index = nullptr;   // the same arrays sorted by loccmp (owned storage)
    int32_t count = 0;
    int32_t capacity = 0;
};

// An empty database (free it with csldb_free), or none when memory is short.
csldb *csldb_alloc(void);
// Frees an empty database; one that still holds an array stops the program.
void csldb_free(csldb *db);
void csldb_init(void);
// Frees the calling thread's cached index position and deletes its key.
void csldb_fini(void);
void csldb_add_config(csldb *db, csl_array *ary);
csl_array *csldb_find(csldb *db, const location *loc);
// Takes the array out of the list and the index; the caller frees it.
void csldb_remove(csldb *db, csl_array *ary);

// ---- the daemon's database ----------------------------------------------------------

// Created by the store's start-up; tests create their own with csldb_alloc.
extern csldb *csl_db;

csl_array *csl_find_loc(const location *loc);
csl_entry *csl_get_entry(const location *loc, uint32_t tag);
// A new array for a location that has none, added to the database.
csl_array *csl_add_config(const location *loc);
csl_array *csl_user_find_or_insert(const location *loc);
void csl_remove_config(csl_array *ary);
void csl_clear_loc(const location *loc);
// Calls cb for every array whose location's table is `table` (0: every
// array) in location order; cb may remove the array it is given.
void csl_list_for_each_table(uint32_t table, void (*cb)(csl_array *ary, void *arg), void *arg);
// Appends "csl: N bytes\n", an estimate of the store's memory.
void csl_statistics(sbuf *sb);

// ---- value adaptors ----------------------------------------------------------------

// Calls a driver member of the value's shape for element `e`.  The member
// must be of the adaptor's kind (any other shape is a programming error).
struct csl_value_ops {
    int (*set)(element *e, const csl_member &member, const csl_value *v, int set_op);
    int (*get)(element *e, const csl_member &member, csl_value *v, int get_op);
};

int csl_set_int(element *e, const csl_member &member, const csl_value *v, int set_op);
int csl_get_int(element *e, const csl_member &member, csl_value *v, int get_op);
int csl_set_int64(element *e, const csl_member &member, const csl_value *v, int set_op);
int csl_get_int64(element *e, const csl_member &member, csl_value *v, int get_op);
int csl_set_string(element *e, const csl_member &member, const csl_value *v, int set_op);
// On success the member's text is copied into the value; the member keeps its own.
int csl_get_string(element *e, const csl_member &member, csl_value *v, int get_op);
int csl_set_octet_string(element *e, const csl_member &member, const csl_value *v, int set_op);
// The member fills the value's own octet string, which must exist.
int csl_get_octet_string(element *e, const csl_member &member, csl_value *v, int get_op);

extern const csl_value_ops csl_int_value_ops;     // one word
extern const csl_value_ops csl_int64_value_ops;   // two words
extern const csl_value_ops csl_string_value_ops;  // text
extern const csl_value_ops csl_octet_string_value_ops;

// The adaptor of the tag's value type, or none (no leaf, a type without an
// adaptor, or a meta-MIB tag).
const csl_value_ops *get_value_ops(uint32_t tag);

// ---- typed access by location ----------------------------------------------------

// Reads one setting through the store's get path (csl_paths.h): 0, or a
// result code with the output untouched (its reason into message, when
// given); -1 for a tag without a leaf of the call's kind.  Callers hold
// ro_tree_lock for reading.
int csl_integer_get(const location *loc, uint32_t tag, int32_t *value, int get_op, sbuf *message = nullptr);
// The text is allocated; the caller frees it.
int csl_string_get(const location *loc, uint32_t tag, char **text, int32_t *length, int get_op);
// Fills the caller's octet string in place, within its maximum length.
int csl_octet_string_get(const location *loc, uint32_t tag, MIB_OctetString *buf, int get_op,
                         sbuf *message = nullptr);
// The daemon's own report of its state into a system object no client may
// set (a COMMIT on the path of csl_hl_setting, past the client's gate).
int csl_own_integer_set(const location *loc, uint32_t tag, int32_t value);
// Sets one integer setting through the store's set path: 0, or a result
// code with the reason appended to msg; CSL_BAD_ARGUMENT for a tag without
// a leaf, -1 for one of another kind.  Callers hold ro_tree_lock for writing.
int csl_integer_set(const location *loc, uint32_t tag, int32_t value, int set_op, sbuf *msg);
