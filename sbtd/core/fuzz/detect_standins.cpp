// What the detection target's core files name but detection never reaches:
// the poller, the location texts, the element's other records.
#include "libhearth/hearth.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/element.h"
#include "sbtd/core/ops.h"

element_tree *poller_tree;
const ElementOps default_sbt_chassis_elem_ops = {};
const ElementOps default_zbt_chassis_elem_ops = {};

int in_poller(void) { return 1; }
int plugout_element(element *, int) { return 0; }
void loc_s_update(location *) {}
int loccmp(const location *, const location *) { return 0; }
int loc_number_of_indexes(uint32_t) { return 0; }
void freeLoader(Loader *) {}
void freeBitTableCache(BitTableCache *) {}
void free_sg_port_rows(port *) {}
void osa_free(osa_record *) {}
void btrace(btrace_print_fn, void *) {}

// No board: the start-up clean finds no window bits to switch off.
const module_row module_catalogue[1] = {};
const int module_catalogue_size = 0;
const module_row *lookup_slot(int32_t, int32_t) { return &module_catalogue[0]; }
