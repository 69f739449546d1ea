// The store's set and get paths: every change and every read of a setting
// in the daemon, from RPC handlers, shims, hooks and interlocks.
//
// Callers hold ro_tree_lock: for writing around every set, for reading
// around gets and SET_OP_SUPPORTED probes.  The store takes no lock of its
// own; its scratch entry and the database's cached position are per thread.
#pragma once

#include "sbtd/csl/csl.h"

#include <cstdint>

struct config_set;
struct element;
struct sbuf;
struct writeq_entry;

// Where defaults come from (tqsTorvSysDefaultsFrom): the module's jumpers first, or management only.
constexpr int CSL_DEFAULTS_FROM_DIPSWITCHES = 2;
constexpr int CSL_DEFAULTS_FROM_MANAGEMENT = 3;
// Type locking of the plug-in restore: disabled 2, enabled 3.
constexpr int CSL_TYPE_LOCKING_DISABLED = 2;
constexpr int CSL_TYPE_LOCKING_ENABLED = 3;

constexpr uint32_t TAG_SYS_DEFAULTS_FROM = 764;

extern int csl_defaults_from;
extern int csl_type_locking;

// The read-only element at a chassis, slot or port location; none for any
// other location, an impossible one, or before the tree exists.
element *csl_ro_element(const location *loc);
// 1 for a chassis, slot or port location.
int csl_is_csp_loc(const location *loc);
// The ifIndex of a chassis, slot or port location: chassis * 100000 + slot * 1000 + port.
inline uint32_t csl_loc_ifindex(const location *loc)
{
    return loc->idx[0] * 100000u + loc->idx[1] * 1000u + loc->idx[2];
}

// The location a request for the tag acts at: a row of a table indexed by
// an ifIndex (leaf flag LEAF_PORT_IFINDEX) names the chassis, slot or port
// of its first index word, written into `out`; any other location is
// answered as it is.
const location *csl_element_location(uint32_t tag, const location *loc, location *out);

struct table_cache;
// A table written as rows alone keeps no locations: the row a location
// names is the one whose index columns hold its words.  -1 when none does.
int csl_find_row_by_index(const table_cache *tc, const location *loc);

// ---- set side ---------------------------------------------------------------------

// The top-level set.  Refuses what no caller may ask (an operation other
// than SUPPORTED, CHECK, COMMIT and RESTORE_DEFAULT, a tag without a leaf:
// CSL_BAD_ARGUMENT), a chassis, slot or port location that cannot exist
// (CSL_BAD_LOCATION) and a tag that location does not serve (CSL_REFUSED).
// What the schema lets no client set is refused whatever the operation,
// and nothing of it is stored: a column that is not configurable
// (CSL_REFUSED), a row whose index word lies outside its index column's
// range (CSL_BAD_LOCATION).
int csl_hl_setting(const location *loc, csl_entry *entry, int set_op, sbuf *message);
// Whether each index word of a row location lies in the range of its index
// column (the schema's entry `index`), and an enumerated one names a value;
// the first word outside and its column when not.  Chassis, slot and port
// locations and the text and address kinds are left to their own checks.
bool csl_row_index_in_range(const location *loc, int *word, const oid_entry **column);
// The generic path that follows a set shim: the sticky path or csl_setting
// with the element at the location.  Shims forward here.
int csl_set_generic(const location *loc, csl_entry *entry, int set_op, sbuf *message);
int csl_setting(element *e, const location *loc, const csl_entry *entry, int set_op, sbuf *message);
int csl_flush_setting(element *e, const csl_entry *entry, int set_op, sbuf *message);

// How a tag reaches one element's driver, asked once per element: through
// the meta-MIB, through the driver member the map names, or not at all (a
// tag of another kind of element, or one no member serves).
struct csl_way {
    enum kind_t : uint8_t { NONE, METAMIB, MEMBER } kind = NONE;
    csl_member member;
};
csl_way csl_way_of(element *e, uint32_t tag);
// The value to the element the way found; -1 when there is none.
int csl_set_value(element *e, const csl_way &way, const csl_entry *entry, int set_op);
// Queues the COMMIT job for the poller; the result of queue_writeq_entry.
int csl_add_writeq_entry(element *e, const csl_entry *entry);
// The job: applies the carried value to the poller's element at its location.
int csl_writeq_commit(writeq_entry *job);
int csl_commit_system(const location *loc, const csl_entry *entry, int set_op, sbuf *message);

void handle_set_messages(element *e, const char *name, int set_op, sbuf *message, int result);
void csl_warn_adjusted(const location *loc, const csl_entry *entry, int result, int op, sbuf *message);
void csl_warn_rejected(element *e, const csl_entry *entry, int adjusted, sbuf *message);

// The text is borrowed for the call.
int csl_string_set(const location *loc, uint32_t tag, const char *text, int32_t length, int set_op, sbuf *message);
int csl_octet_string_set(const location *loc, uint32_t tag, const MIB_OctetString *value, int set_op, sbuf *message);

// ---- get side ---------------------------------------------------------------------

// The top-level get.  A selector other than DEFAULT, ADMIN and OPER, or a
// tag without a leaf, answers -1 with a log line before any shim runs.
int csl_hl_getting(const location *loc, csl_entry *entry, int get_op, sbuf *message);
// The generic path that follows a get shim: csl_getting with the element at the location.
int csl_get_generic(const location *loc, csl_entry *entry, int get_op, sbuf *message);
int csl_getting(element *e, const location *loc, csl_entry *entry, int get_op, sbuf *message);
int csl_get_setting(element *e, csl_entry *entry, int get_op);
// The default in the calling thread's scratch entry, valid until the
// thread's next call; none when the leaf has no default.
csl_entry *csl_get_default(uint32_t tag, element *e);
// 1 with a supported value in the entry (the caller clears it), else 0.
int csl_pickup_config(element *e, const location *loc, const oid_entry *leaf, csl_entry *entry, int get_op);

int csl_string_get_r(const location *loc, uint32_t tag, char *buf, int size, int get_op);
// Text by to_text (freed by the caller) and its length, each only when asked for.
int csl_generic_get(const location *loc, uint32_t tag, char **text, int32_t *length, int get_op);
// The value handed over: the caller owns a pointer-held value.
int csl_oid_value_get(const location *loc, csl_value *value, uint32_t tag, int get_op, sbuf *message = nullptr);

void csl_init(void);
void csl_fini(void);

// ---- type locking and restoring ----------------------------------------------------------

// Records the element's type, model name and revision in the array.
void csl_set_this_object(csl_array *ary, element *e);
// 0 when the array's record fits the element (a port follows its slot
// while locking is enabled), 1 when it differs.
int csl_match_slot(csl_array *ary, element *e);
// 1 when the element may not be configured: unknown, or not what its
// location's array recorded.
int csl_element_locked(element *e);
// Whether e is a wide module's virtual slot, or a port of one, standing
// where the store keeps the configuration of another module (a neighbour's,
// or another wide module's virtual slot's): kept for that module's return,
// purged by nothing but a module of another type in that slot itself.
bool over_a_modules_configuration(element *e);
// Records the model name (empty: none) and revision (0: none) of the array
// at loc, creating it only to record something where an element can stand:
// 0, CSL_BAD_LOCATION, CSL_TYPE_MISMATCH, or CSL_NO_ELEMENT (recorded all
// the same).  Callers hold the write lock.
int csl_configure_object(const location *loc, const char *name, uint32_t revision);
// Removes the stored configuration of loc and below; for a slot also the
// zone mappings whose source lies in it.
void csl_purge_config(const location *loc);
// Restores the defaults of a location, and with children those of every
// element below it, then removes the stored arrays the caller may write.  0.
int csl_restore_defaults(const location *loc, element *e, sbuf *message, int with_children);

// ---- table rows of the elements ------------------------------------------------------------

// The plug-in restore of an element's table rows.
void csl_restore_tables(element *e, int configured);
// Removes the stored rows of `table` (0: every table) under loc and
// re-creates the element's default rows.  How many stored rows and element
// tables changed (0: it was all at its defaults), or -1 (the reason in
// message) when a table is named and none of its rows lie under loc.
int restore_table_defaults(const location *loc, element *e, sbuf *message, uint32_t table);
// The stored settings of loc as a configuration set (free_config), or none.
config_set *csl_get_settings(const location *loc);

// ---- seams of later subsystems ---------------------------------------------------------

// The sticky-setting path of port settings.
int cslShimStickySet(const location *loc, csl_entry *entry, int set_op, sbuf *message);
// Magic-table rows: 1 when the location is one.
int csl_magic_table(const location *loc);
int csl_flush_table(const csl_entry *entry, const location *loc, csl_array *ary, int set_op, sbuf *message);
// Cross-connect operations of the management server.  A pair sets the zone
// source of one port; source 0 removes the mapping.
struct zone_map_pair {
    uint32_t source;  // ifIndex
    uint32_t port;    // ifIndex
};
// The port mapping engine's entry points.  The server registers them at
// start-up (map_engine_register); until then, and in a program without the
// engine, map and bulk_map refuse every request (CSL_REFUSED).  Null
// registers none.
struct zone_map_ops {
    int (*map)(const char *type, const char *first, const char *second, int option, int set_op, sbuf *message);
    int (*bulk_map)(const zone_map_pair *pairs, int count, int option, int set_op, sbuf *message);
};
void csl_register_zone_map(const zone_map_ops *ops);
int map(const char *type, const char *first, const char *second, int option, int set_op, sbuf *message);
int bulk_map(const zone_map_pair *pairs, int count, int option, int set_op, sbuf *message);
// Rewrites one table of the registry rewritten after every pass (a table
// number of no such row writes nothing).  Callers hold ro_tree_lock.
struct element_tree;
int write_a_table(element_tree *tree, uint32_t table);

// ---- system hooks ----------------------------------------------------------------------

// Poller actions of the daemon's poll control.
enum : int {
    POLL_WARM_RESET = 0,
    POLL_COLD_RESET = 1,
    POLL_UPGRADE_RESET = 2,
    POLL_STOP = 3,
    POLL_START = 4,
};
// The daemon's poll control, which start-up registers; a restart asked of
// the store in a program without one does nothing.  Null registers none.
typedef void (*csl_poll_ctl_fn)(int action);
void csl_register_poll_ctl(csl_poll_ctl_fn fn);

// A system hook: 0 accepts the committed value (an event follows), else refuses.
typedef int (*csl_sys_hook_fn)(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                               sbuf *message);
struct csl_sys_hook {
    uint32_t tag;
    csl_sys_hook_fn hook;
};
// Null-ended; the second table is skipped on NFS and in simulation.
extern const csl_sys_hook csl_sys_hooks_first[];
extern const csl_sys_hook csl_sys_hooks_second[];

int csl_defaults_from_hook(const location *loc, const csl_entry *entry, const char *text, csl_array *ary,
                           sbuf *message);
