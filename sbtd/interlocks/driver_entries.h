// The csl_adjust entries of the module drivers that wrap or chain their
// interlock hooks (QSFP, hbnqz, t1e1qz).  Their drivers install them in
// their port ElementOps; until those drivers exist no table does.
#pragma once

struct element;
struct csldb;
struct csl_entry;

// The PRBS generator rules, then while not handled the checker's, then the port's.
int vx520_qsfp_port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
// The driver's own work comes with its driver; for now the hook's answer.
int vx520_hbnqz_port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
// The hook chained across the module and its remotes (the driver's chaining).
int vx520_t1e1qz_port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
