// Meta-MIB variables: per element and offered variable one row with the
// jumper, operational and administrative values drivers report, and the
// store's reads and writes of meta-MIB tags.
//
// One list for the daemon, ordered by (ifIndex, id) as unsigned numbers,
// under the table lock.  metamib_table_get_row returns with the lock held
// until metamib_table_put_row; the store is never called under it.
#pragma once

#include "libhearth/hearth.h"
#include "libhearth/list.h"
#include "sbtd/csl/csl.h"

#include <cstdint>

struct element;
struct metamib_var;

struct metamib_row {
    uint32_t ifIndex;
    uint32_t id;
    csl_value jumper;  // empty: no operations
    csl_value oper;
    csl_value admin;
    sbuf text;         // status text
    list_head link;
};

metamib_row *metamib_table_get_row(uint32_t ifindex, uint32_t id);
void metamib_table_put_row(metamib_row *row);
// Removes the rows of the ifIndex with the id, or all of them for id -1;
// answers how many went.
int metamib_table_delete_row(uint32_t ifindex, int32_t id);
int metamib_count_v(void);
void metamib_fini(void);

// Rows and slots of an element's variables; lists end with id 0.
void metamib_add_rows(element *e, const metamib_var *list);
void metamib_delete_all_rows(element *e);
void metamib_delete_rows(element *e, const metamib_var *list);
// A driver's report: each value the record carries replaces the row's;
// the record stays the caller's.  A record naming no variable id is dropped.
void metamib_push_row(const metamib_row *record);

// The set function's answer for the value (none: a probe without value).
int metamib_set_value(element *e, uint32_t tag, const csl_value *value, int set_op);
// Copies the selected value of the element's row into the holder.
int metamib_get_value(element *e, uint32_t tag, csl_value *value, int get_op);

// "SET_OP_SUPPORTED" ... "SET_OP_RESTORE_DEFAULT" for codes 0-4; another
// code stops the daemon.
const char *metamib_set_op_name(int set_op);
// Fills at most `max` rows of metaMibVariable (metamib_variable_row) in list
// order; the overflow is logged.  Callers hold ro_tree_lock for reading
// (Caps, Admin and Default ask the read-only element and the store).  0.
int metamib_write_table_v(void *rows, int max);

// The debug driver's variables: the copper pluggable's equalization,
// de-emphasis and swing and the pluggable link power thresholds.
extern const metamib_var metamib_debug_driver[];
