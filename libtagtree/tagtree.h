// The MIB schema: every managed object of the system as constant data, and
// the lookups by configuration-store tag, name, OID and table number.
#pragma once

#include "libtagtree/mib_octet.h"

#include <cstddef>
#include <cstdint>

struct sbuf;

// ---- value types (leaf.type) ------------------------------------------------

enum : uint32_t {
    TYPE_Invalid = 0,
    TYPE_UInt32 = 1,
    TYPE_Gauge = 2,
    TYPE_Int32 = 3,
    TYPE_Unsigned = 4,
    TYPE_Int64 = 5,
    TYPE_UInt64 = 6,
    TYPE_String = 7,
    TYPE_IpAddr = 8,
    TYPE_Enum = 9,
    TYPE_OctetString = 10,
    TYPE_Oid = 11,
    TYPE_Float = 12,
    TYPE_IfIndex = 13,
    TYPE_Max = 14,  // first invalid code
};

// ---- leaf flags (leaf.flags) ---------------------------------------------------

enum : uint32_t {
    LEAF_AUTH_COLUMN = 1u << 14,      // communities and remote-AAA server columns
    LEAF_PORT_IFINDEX = 1u << 15,     // rows indexed by an ifIndex naming a port
    LEAF_F16 = 1u << 16,
    LEAF_INIT_KEEP = 1u << 17,        // init_row leaves the value alone
    LEAF_F18 = 1u << 18,
    LEAF_NO_NS = 1u << 19,            // no "not set" value
    LEAF_NO_DEFAULT = 1u << 20,       // no default value
    LEAF_ENUMERATED = 1u << 21,       // has an enumeration table
    LEAF_F22 = 1u << 22,
    LEAF_STICKY = 1u << 23,           // sticky port setting
    LEAF_NOT_LISTED = 1u << 24,       // left out of configuration listings
    LEAF_F25 = 1u << 25,
    LEAF_F26 = 1u << 26,
    LEAF_PLUGIN_RESTORE = 1u << 27,   // restored on plug-in (with CONFIGURABLE, without NOT_STORED)
    LEAF_PLUGIN_PUSH = 1u << 28,      // pushed on plug-in even when the module kept its settings
    LEAF_NOT_STORED = 1u << 29,       // applied, never kept in the store
    LEAF_F30 = 1u << 30,
    LEAF_CONFIGURABLE = 1u << 31,     // part of the user's configuration
};

// Leaves restored on plug-in: configurable, restore-marked and stored.
constexpr uint32_t LEAF_RESTORE_MASK = LEAF_CONFIGURABLE | LEAF_NOT_STORED | LEAF_PLUGIN_RESTORE;
constexpr uint32_t LEAF_RESTORE_MATCH = LEAF_CONFIGURABLE | LEAF_PLUGIN_RESTORE;

// ---- how a table's rows name their element (oid_entry.row_element) -------------

enum : uint32_t {
    ROW_ELEMENT_NONE = 0,          // the schema says nothing: no element can be derived
    ROW_ELEMENT_SYSTEM = 1,        // the system's own rows (users, groups, servers, logs)
    ROW_ELEMENT_LOCATION = 2,      // the location is the chassis, slot or port
    ROW_ELEMENT_IFINDEX = 3,       // one word, an element's ifIndex
    ROW_ELEMENT_IFINDEX_MORE = 4,  // an element's ifIndex, then more words
    ROW_ELEMENT_PHYS_IFINDEX = 5,  // one word, a port's physical ifIndex
    ROW_ELEMENT_SLOT_ROW = 6,      // chassis, slot, then the slot's own rows
};

// ---- records -------------------------------------------------------------------

// A value slot.  32-bit types use u32/i32, 64-bit types u64/i64, text {ptr,
// len}, octet strings a pointer, floats f.  Slots live only in memory: rows
// and wire forms encode values explicitly.
union oid_value {
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
    int64_t i64;
    float f;
    struct {
        char *ptr;
        uint32_t len;
    } s_c;
    MIB_OctetString *os;
};

// Value operations of one storage kind.
struct oid_type_ops {
    void (*clear)(oid_value *v);
    void (*copy)(oid_value *dst, const oid_value *src);
    int (*compare)(const oid_value *a, const oid_value *b);
    char *(*to_text)(const oid_value *v);  // caller frees
    uint32_t storage;                      // 3 one word, 5 two words, 7 text, 10 octets, 12 float
    uint32_t heap;                         // 0x80000000 when held through a pointer
    uint32_t value_size;                   // bytes of a plain value, 0 for pointer-held
};

extern const oid_type_ops oid_int32_ops;
extern const oid_type_ops oid_uint32_ops;
extern const oid_type_ops oid_unsigned_ops;  // gauge and unsigned columns of signed levels (data/signed.tsv)
extern const oid_type_ops oid_int64_ops;
extern const oid_type_ops oid_uint64_ops;
extern const oid_type_ops oid_string_ops;
extern const oid_type_ops oid_octet_string_ops;
extern const oid_type_ops oid_oid_ops;
extern const oid_type_ops oid_float_ops;

// One entry of an enumeration, indexed by value.  Undefined values have all
// four texts absent.
struct oid_enum {
    const char *name;        // MIB label
    const char *alias;       // short form for command lines
    const char *display;     // shown to users
    const char *value_text;  // the value as decimal text
};

enum : int {
    ENUM_TEXT_NAME = 0,
    ENUM_TEXT_ALIAS = 1,
    ENUM_TEXT_DISPLAY = 2,
    ENUM_TEXT_VALUE = 3,
};

struct oid_entry;

struct oid_leaf {
    uint32_t tag;             // configuration-store tag (meta-MIB tag for variable nodes)
    uint32_t type;            // TYPE_*
    const oid_enum *enums;    // enumerated leaves: table indexed by value
    uint32_t enum_count;      // highest value + 1
    uint32_t flags;           // LEAF_*
    const oid_type_ops *ops;
};

// Every node of the tree: the root, groups, table entries, leaves and the
// meta-MIB variable nodes.  Lists are null-terminated arrays.
struct oid_entry {
    uint32_t subid;                     // last arc of the OID
    const oid_entry *parent;
    const oid_entry *base;              // table entries sharing another entry's base map
    const char *name;
    const char *oid;                    // dotted decimal
    const oid_entry *const *items;      // table entries: every leaf kept per row
    uint32_t table;                     // table entries: 3-63
    uint32_t nidx;                      // table entries: index words of a location
    uint32_t idx_type;                  // table entries: index kind (value type code)
    uint32_t row_element;               // table entries: how a row names its element (ROW_ELEMENT_*)
    uint32_t row_size;                  // table entries: bytes of one row
    const oid_entry *row_status;        // table entries: the row-status leaf
    const oid_entry *row_of;            // entries: the table entry whose row holds their columns
    const char *pname;                  // leaves: printable description
    uint32_t size;                      // leaves: text room of a value, terminator included
    oid_leaf leaf;
    oid_value def;                      // default
    oid_value ns;                       // "not set"
    const oid_value *range;             // {min, max} or none
    const oid_entry *prev, *next;       // neighbouring leaves under the same parent
    int32_t offset;                     // value's offset in its table's row, -1 when none
    const oid_entry *const *children;   // in MIB order
};

// ---- tags and tables ----------------------------------------------------------------

constexpr uint32_t CSL_TAG_MAX = 1112;        // highest leaf tag
constexpr uint32_t NTABLES = 64;
constexpr uint32_t TABLE_ANY = 0;
constexpr uint32_t TABLE_SYS = 1;
constexpr uint32_t TABLE_PORT_STATS = 2;
constexpr uint32_t CSL_TAG_METAMIB = 0x40000000;

extern const oid_entry *const OidTree;

const oid_entry *oidtree_table(uint32_t table);
const oid_entry *oidtree_csl(uint32_t tag);
uint32_t find_csl_from_name(const char *name);
const char *get_table_name(uint32_t table);
uint32_t table_delete_value(uint32_t tag);
uint32_t table_enable_value(uint32_t tag);
// The node whose dotted OID equals `oid` exactly, or none.
const oid_entry *oidtree_find_oid(const char *oid);
// The table whose row holds a leaf's value (0 when the leaf is not in a row).
uint32_t oid_row_table(const oid_entry *leaf);
// Bytes of an octet-string value its table row holds: the value's room, or
// less where the row's layout leaves the column less (table files keep
// their published layout when a value grows).
uint32_t oid_row_octet_room(const oid_entry *leaf);

inline bool is_csl_tag_metamib(uint32_t tag)
{
    return (tag & CSL_TAG_METAMIB) != 0;
}

// ---- names and enumeration texts ---------------------------------------------------------

const char *get_enum_name(uint32_t tag);
const char *get_enum_pname(uint32_t tag);
int sscan_enum(uint32_t tag, const char *text, int n, int mode);
const char *convert_enum(uint32_t tag, uint32_t value, int mode);

// Program hooks: the time zones (tag 75) and port protocols (tags 337, 338).
const char *timezone_convert_enum(uint32_t value, int mode);
const char *protocol_convert_enum(uint32_t value, int mode);

constexpr uint32_t TAG_SYS_TIME_ZONE = 75;
constexpr uint32_t TAG_PORT_PROTO_ADMIN = 337;
constexpr uint32_t TAG_PORT_PROTO_OPER = 338;

// ---- meta-MIB features --------------------------------------------------------------------

constexpr int VAR_METAMIB_LASTONE_ID = 37;
constexpr size_t METAMIB_FEATURE_ROW = 348;  // bytes of a metaMibFeature row

enum : int {
    METAMIB_TYPE_ENUM = 1,
    METAMIB_TYPE_STRING = 2,
    METAMIB_TYPE_INTEGER = 3,
    METAMIB_TYPE_FLOAT = 4,
};

enum : uint32_t {
    METAMIB_VALUE = 1,
    METAMIB_JUMPER = 2,
    METAMIB_OPER = 3,
};

// A feature record; its first METAMIB_FEATURE_ROW bytes are the table row.
struct metamib_feature {
    int32_t id;
    char family[33];
    char name[33];
    char desc[256];
    char units[18];
    int32_t type;
    const char *cmd;
    int32_t is_debug;
};

// A metaMibVariable row (table cache contract).
struct metamib_variable_row {
    uint32_t ifindex;
    uint32_t id;
    char caps[129];
    char def[129];
    char jumper[129];
    char oper[129];
    char admin[129];
    char status[129];
};
static_assert(sizeof(metamib_variable_row) == 784);

inline uint32_t metamib_tag(uint32_t id, uint32_t variant)
{
    return CSL_TAG_METAMIB | id << 2 | variant;
}
inline uint32_t metamib_tag_id(uint32_t tag)
{
    return (tag & ~CSL_TAG_METAMIB) >> 2;
}
inline uint32_t metamib_tag_variant(uint32_t tag)
{
    return tag & 3;
}

const oid_entry *metamib_csl(uint32_t tag);
const char *metamib_cmd(uint32_t tag);
int metamib_id_type(int id);
int metamib_id_is_debug(int id);
const char *metamib_id_name(int id);
const char *metamib_id_family(int id);
const char *metamib_id_units(int id);
int metamib_var_supported(const metamib_variable_row *row, uint32_t variant);
const oid_entry *metamib_first_entry(void);
const oid_entry *const *metamib_all_children(const oid_entry *parent);
void metamib_write_table_f(void *rows, int n);
void dump_metamib_features(sbuf *sb);

// ---- values and their text forms ------------------------------------------------------

// Strict readers of outside text: 0, or -1 with a debug line.  32-bit
// readers keep the target's limits whatever the host's long is.
int buf_to_long(const char *text, uint32_t *out, int is_signed);
int buf_to_64(const char *text, uint64_t *out, int is_signed);
int buf_to_inet(const char *text, uint32_t *out);  // the address as a number, a.b.c.d = a<<24|...
int validate_float(const char *text);
int buf_to_float(const char *text, float *out);
int buf_to_double(const char *text, double *out);

const oid_value *oid_initial_value(const oid_entry *leaf, int want_ns);
int oid_value_eq_ns(const oid_entry *leaf, const oid_value *value);
// `field` is the value's place in a row structure.
int void_data_eq_ns(uint32_t tag, const void *field);
// Text to value; octet strings answer their byte capacity and are freed with
// the kind's clear.  Text values point into `text` (no copy).
int oid_value_parse_buf(oid_value *value, uint32_t tag, const char *text, int mode, sbuf *msgbuf);
int oid_value_data_validate(uint32_t tag, const oid_value *value);
int oid_value_data_to_buf(uint32_t tag, char *buf, int size, const oid_value *value, int mode);
int void_data_to_buf(uint32_t tag, char *buf, int size, const void *field, int mode);

// convert_to_buf flags
enum : uint32_t {
    PRINT_LABEL_VALUE = 0x200,     // "label: value"
    PRINT_VALUE = 0x400,           // the value alone
    PRINT_LABEL = 0x1000,          // the label alone
    PRINT_SKIP_EMPTY_SLOT = 0x4000,
    PRINT_SKIP_NS = 0x8000,
    PRINT_COMMAS = 0x80000,        // thousands separators in numbers
    PRINT_RAW = 0x800000,          // enumerations and ifIndexes as numbers
};
int convert_to_buf(uint32_t tag, char *buf, int size, const void *row, uint32_t flags);
void init_row(uint32_t table, void *row, int want_ns);

// The next step of a child walk that ends with the parent's meta-MIB
// variable nodes; none at the end.
const oid_entry *const *oid_next_child_all(const oid_entry *const *link, const oid_entry *parent);

// Values never shown in the clear and kept in files only the owner reads:
// the SNMP communities, the root and user passwords and remote-AAA secrets
// (the "secret" column of the schema data).  1 or 0.
int tag_is_secret(uint32_t tag);

// What a log line or message shows in place of a secret value.
constexpr const char SECRET_MASK[] = "********";
