// The location record that addresses every managed object, and the location
// kinds that read its index words.
#pragma once

#include "libtagtree/tagtree.h"

#include <cstddef>
#include <cstdint>

struct xmlrpc_env;
struct xmlrpc_value;

constexpr int LOC_IDX_WORDS = 16;
constexpr int LOC_TEXT_SIZE = 128;

// Copied by value into stored settings, queues, events and table cache
// files (host byte order), so the layout is fixed and holds no pointers.
struct location {
    uint32_t idx[LOC_IDX_WORDS];  // read by the table's location kind
    int32_t nidx;                 // index words in use
    int32_t remote;               // 0 local, 1 remote chassis, -1 remote wildcard
    char text[LOC_TEXT_SIZE];     // printable form; read from a file it may lack its
                                  // terminator, so print it with "%.*s", LOC_TEXT_SIZE
    uint32_t table;               // 0 any, 1 system, 2 port statistics, 3-63 by number
};
static_assert(sizeof(location) == 204);
static_assert(offsetof(location, idx) == 0);
static_assert(offsetof(location, nidx) == 64);
static_assert(offsetof(location, remote) == 68);
static_assert(offsetof(location, text) == 72);
static_assert(offsetof(location, table) == 200);

constexpr uint32_t TABLE_CHASSIS = 15;
constexpr uint32_t TABLE_SLOT = 16;
constexpr uint32_t TABLE_PORT = 19;

extern const location system_location;

// Chassis.slot.port words are signed: -1 is the wildcard, 0 an absent level.
inline int32_t loc_chassis(const location *l) { return static_cast<int32_t>(l->idx[0]); }
inline int32_t loc_slot(const location *l) { return static_cast<int32_t>(l->idx[1]); }
inline int32_t loc_port(const location *l) { return static_cast<int32_t>(l->idx[2]); }

// One location kind; an empty slot means the kind does not support it.
struct loc_ops {
    int (*compare)(const location *a, const location *b);
    int (*parse)(location *loc, const char *text);
    int (*strify)(const location *loc, char *buf, int size);
    xmlrpc_value *(*pack)(xmlrpc_env *env, const location *loc);
    void (*unpack)(xmlrpc_env *env, location *loc, xmlrpc_value *value);
    int (*to_inst)(const location *loc, uint32_t *subids, int max);
    int (*from_inst)(const uint32_t *subids, int n, uint32_t table, location *loc);
};

extern const loc_ops loc_ops_empty;
extern const loc_ops loc_ops_csp;
extern const loc_ops loc_ops_mac;
extern const loc_ops loc_ops_int_list;
extern const loc_ops loc_ops_uint_list;
extern const loc_ops loc_ops_ip_list;
extern const loc_ops loc_ops_int;
extern const loc_ops loc_ops_uint;
extern const loc_ops loc_ops_string;
extern const loc_ops loc_ops_ip;

const loc_ops *loc_ops_get(uint32_t table);

int loc_init(location *loc, uint32_t table);
int loc_number_of_indexes(uint32_t table);
uint32_t loc_base_table(uint32_t table);
void loc_s_update(location *loc);
int locstrify(const location *loc, char *buf, int size);
int locstrify_csp(const location *loc, char *buf, int size);
int loccmp(const location *a, const location *b);
void loc_extract_base_location(const location *in, location *out);
int loccmp_or_base(const location *a, const location *b);
int loccmp_or_child(const location *a, const location *b);
// How the table's rows name the element they belong to: the schema's
// ROW_ELEMENT_* for the table (the system's for table 1, a location for
// port statistics), ROW_ELEMENT_NONE for a table the schema does not know.
uint32_t loc_row_kind(uint32_t table);
// The element the row at `loc` belongs to, read from its index words as
// the table's row kind says.  1: *out is that chassis, slot or port.  0: a
// row of the system's own (*out the system location).  -1: no element can
// be derived (a word that names none, a table without a row kind): *out is
// every chassis, local and remote ("*-*"), the whole system.
int loc_row_element(const location *loc, location *out);
// 1 when every location `loc` can name (each wildcard word any value) is
// the chassis, slot or port `item` or lies below it; a row by the element
// loc_row_element gives it (the whole system only under "*-*").
int loc_covers(const location *item, const location *loc);
int loc_atoi(location *loc, const char *text);
int locparse(location *loc, uint32_t table, const char *text);
int common_locparse_csp(location *loc, const char *text);
xmlrpc_value *xmlrpc_build_loc(xmlrpc_env *env, const location *loc);
void xmlrpc_parse_loc(xmlrpc_env *env, xmlrpc_value *value, location *loc);
// A location a client asks about: xmlrpc_parse_loc, and a fault for a
// location of table 0, which names nothing.
void xmlrpc_parse_request_loc(xmlrpc_env *env, xmlrpc_value *value, location *loc);
int loc_to_inst(const location *loc, uint32_t *subids, int max);
int loc_from_inst(const uint32_t *subids, int n, uint32_t table, location *loc);
int is_csp_loc(const location *loc);
int is_mac_loc(const location *loc);
int is_wildcard_loc(const location *loc);
int is_ifindex_loc(const location *loc);
int loc_idx_is_array(const location *loc);
uint32_t loc_idx_type(const location *loc);
const char *loc_print_type(const location *loc);

// The chassis, slot or port an ifIndex names (table 19, 16 or 15).
void loc_from_ifindex(location *loc, uint32_t ifindex);
