// What the store offers module interlocks (ElementOps csl_adjust): finding
// a related element, testing a related value, and staging inserts and
// removals that the set path's flush applies and reports.
//
// All run inside the set path under the write lock of ro_tree_lock, on
// elements of the read-only tree.  Database arguments are the interlocks'
// calling form only: every operation works on the daemon's database.
#pragma once

#include "sbtd/csl/csl.h"

#include <cstdint>

struct element;
struct csldb;
struct sbuf;

// Stores a copy of the entry at the element's location and marks it
// changed; an equal stored value stays unmarked (answer 0).
int csl_insert(element *e, csldb *db, const csl_entry *entry);
int csl_insert_int(element *e, csldb *db, uint32_t tag, int32_t value);
// Inserts the element's configured value (else its hardware value); a
// value the driver keeps itself (NOT_IN_CSL) is left alone.
void csl_insert_admin(element *e, csldb *db, uint32_t tag);
void csl_insert_oper(element *e, csldb *db, uint32_t tag);
// Marks the stored entry changed and back to default; an unstored tag is left alone.
void csl_remove(element *e, csldb *db, uint32_t tag);
// The same over every child of the element's parent and of each remote
// module linked from one of them.
void csl_insert_all_rm(element *e, csldb *db, const csl_entry *entry);
void csl_insert_int_all_rm(element *e, csldb *db, uint32_t tag, int32_t value);
void csl_remove_all_rm(element *e, csldb *db, uint32_t tag);
// 1 when the element's value of the tag (GET_OP_ADMIN or GET_OP_OPER, with
// the default as fallback) lies within lo..hi, else 0.  With `warn` a value
// in range logs the rejection.  Other selectors stop the program.
int csl_check_int(element *e, csldb *db, uint32_t tag, int32_t lo, int32_t hi, int warn, int get_op);
// The default's first word; a tag without a default stops the program.
int32_t csl_get_default_int(element *e, uint32_t tag);
// The element of kind `type` related to e: number 0 is e's own number,
// remote picks the local (0) or remotely managed (1) module, snmp_id picks
// the half of a multi-slot module by its port-map variant.  None when absent.
element *get_element_ptr(element *e, uint32_t type, int32_t number, int32_t remote, int32_t snmp_id, uint32_t tag);
int csl_has_tag(element *e, csldb *db, uint32_t tag);
int csl_has_val(element *e, csldb *db, const csl_entry *entry);
