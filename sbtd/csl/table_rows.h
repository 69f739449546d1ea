// Helpers of the table writers: columns of a schema row found by their
// leaf names, filled from the store, from driver getters or from plain
// values.  Rows are table-cache rows in host order.  A getter that fails
// leaves its column as it was (the row's default).
#pragma once

#include "libtagtree/location.h"
#include "libtagtree/tagtree.h"
#include "sbtd/core/ops.h"
#include "sbtd/csl/codes.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// The leaf of a column; an unknown name or a leaf outside any row stops
// the program (a writer naming a column the schema lacks).
const oid_entry *column_leaf(const char *name);
uint8_t *column(void *row, const char *name);

void col_u32(void *row, const char *name, uint32_t value);
uint32_t col_value(const void *row, const char *name);
// Copies at most max - 1 bytes (and never beyond the column) and ends the text.
void col_text(void *row, const char *name, const char *text, size_t max);
// The column's octet string (header in place).
MIB_OctetString *col_octets(void *row, const char *name);

// Stored values at a location (csl_integer_get and its kin).
void col_stored_int(void *row, const char *name, const location *loc, int get_op);
void col_stored_text(void *row, const char *name, const location *loc, size_t max, int get_op = GET_OP_ADMIN);
void col_stored_octets(void *row, const char *name, const location *loc, int get_op);

// Driver getters; an empty member leaves the column.
void col_get_int(void *row, const char *name, csl_get_int_fn fn, element *e, int get_op);
void col_get_uint(void *row, const char *name, csl_get_uint_fn fn, element *e, int get_op);
void col_get_octets(void *row, const char *name, csl_get_octets_fn fn, element *e, int get_op);
void col_read(void *row, const char *name, port_read_fn fn, element *e);
void col_slot_read(void *row, const char *name, slot_read_fn fn, element *e);
void col_text_fn(void *row, const char *name, text_fn fn, element *e, int size);

// A location built from scratch: table, index words, text.
void make_location(location *loc, uint32_t table, std::initializer_list<uint32_t> idx);

// Elements: present when both top flag bits are set.
bool element_present(const element *e);
// The elements of a type list of a tree, in list (location) order:
// for (element *e : type_list(tree, ELEMENT_PORT)).
struct type_list {
    struct iterator {
        list_head *p;
        element *operator*() const { return list_entry(p, element, type_link); }
        iterator &operator++()
        {
            p = p->next;
            return *this;
        }
        bool operator!=(const iterator &o) const { return p != o.p; }
    };
    list_head *head;
    type_list(element_tree *tree, uint32_t type) : head(get_type_list(tree, type)) {}
    iterator begin() const { return {head->next}; }
    iterator end() const { return {head}; }
};
