// The modules' interlock hooks, for the ElementOps csl_adjust member of the
// drivers that install them.  Each answers CSL_NOT_HANDLED (the store's
// generic path goes on), CSL_REFUSED (with a text in the element's message
// buffer for a CHECK or COMMIT off the poller), 0 (handled: what it marked
// is flushed by the store) or a related driver's refusal passed through.
#pragma once

struct element;
struct csldb;
struct csl_entry;

// efrmyv and grmyv converters (board ids 376, 375): ports of both sides, and the local slot.
int efrmyv_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int efrmyv_Slot_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int grmyv_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int grmyv_Slot_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
// T1/E1 converters with an Ethernet port, and the four-port multiplexers.
int eft1e1rm_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int eft1e1mux4_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int t1e1mux4_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
// Locally managed switch modules and port 4 of the management module.
int sw22_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int the_4sw_r_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int tavnm_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
// erm, efrm and frm remote-managed modules; the fjw3g-3r module.
int erm_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int efrm_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int frm_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int fjw3g_3r_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
// The QSFP module: PRBS generator rows, PRBS checker rows (both addressed
// through the port of the row's ifIndex) and ports; its driver's entry
// tries them in this order.
int qsfp_PrbsGen_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int qsfp_PrbsCheck_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int qsfp_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
// The nskyvkq service module (ports and slot) and the rm-ensk remote service unit.
int nskyv_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int nskyv_Slot_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int rmensk_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
// The hbnqz, t1e1qz and zht1e1 modules.
int hbnqz_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int t1e1qz_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int zht1e1_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
// The vkr 10G service module, the nkr 10G switch module and the sw8fx switch module.
int vkr_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int nkr_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
int sw8fx_Port_csl_adjust(element *elem, csldb *db, csl_entry *ent, int set_op);
