// The element model: every chassis, slot and port is an element, kept in a
// tree per chassis and in one list per type of an element_tree.  The
// chassis, slot and port records start with the element as their member
// `me`, so a pointer to one is a pointer to the other.
//
// Threads: `poller_tree` belongs to the poller thread; `ro_tree` is read
// under the read lock of `ro_tree_lock` and replaced under its write lock.
// Nothing here locks.
#pragma once

#include "libbuslink/buslink.h"
#include "libhearth/hearth.h"
#include "libhearth/list.h"
#include "libtagtree/location.h"
#include "libtagtree/mib_octet.h"
#include "sbtd/chassis/ch_info.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/sg_cache.h"

#include <cstddef>
#include <cstdint>

struct ElementOps;
struct ChassisOps;
struct SlotOps;
struct PortOps;
struct opslo_ops;
struct BitTableCache;
struct Loader;
struct port_driver;
struct chassis_row;
struct module_row;
struct portcode_row;
struct element_tree;
struct metamib_var;
struct SffMsaRow;
struct SffWdmRow;
struct SffDiagsRow;
struct osa_record;
struct rj45_phy_ops;

// Element types are the table numbers of the chassis, slot and port tables.
enum : uint32_t {
    ELEMENT_CHASSIS = TABLE_CHASSIS,
    ELEMENT_SLOT = TABLE_SLOT,
    ELEMENT_PORT = TABLE_PORT,
};

// element.flags
enum : uint32_t {
    ELEM_PRESENT = 1u << 31,          // found by detection or forced; is_ready may clear it
    ELEM_PLUGGED_IN = 1u << 30,
    ELEM_NOT_DETECTED = 1u << 29,     // detection was skipped: not seen by the hardware
    ELEM_ANNOUNCED = 1u << 28,        // settings restored in a read-only copy
    ELEM_RESTORE_PENDING = 1u << 27,  // post_restore still to run
    ELEM_REMOTE_PEER = 1u << 26,      // has a remote peer to look after
    ELEM_CONFIGURED = 1u << 25,       // carried the configured mark at plug-in
    ELEM_DETECT_BANK = 1u << 24,      // detect by a bank read of pout
    ELEM_KEEPS_CONFIG = 1u << 23,     // keeps its configuration in its own hardware
    ELEM_ONESHOT_CFG = 1u << 22,      // exec_oneshot_cfg at the next detection
    ELEM_MARK_READ = 1u << 21,        // last value read of the configured mark
    ELEM_TYPE_CLEARED = 1u << 20,     // type cleared by the user
    XP_OPT_OFF = 1u << 19,            // chassis: route every cross-connection through a middle chip
    ELEM_MANAGEABLE = 1u << 18,       // manageable value, valid with ELEM_MANAGEABLE_CACHED
    ELEM_MANAGEABLE_CACHED = 1u << 17,
    ELEM_COLD = 1u << 16,             // cold flag of the plug-in or plug-out under way
    ELEM_STATE_IN_PMEM = 1u << 15,    // the module driver keeps its state block in pmem
    ELEM_XP_MAPPING = 1u << 14,       // crosspoint mapping available
    ELEM_MARK_SUPPORTED = 1u << 13,   // the module's FPGA keeps a configured mark
    ELEM_MARK_PROBED = 1u << 12,      // ELEM_MARK_SUPPORTED is known
    ELEM_CRC = 1u << 11,              // CRC over I2C
    ELEM_CRC_SIZE_MASK = 7u << 8,     // its packet-size code
    ELEM_CRC_SIZE_SHIFT = 8,
    ELEM_READING_IN = 1u << 7,        // a configured module's values still being read in over passes
};

// I2C speed codes of an element are the bus request's speed bits.
enum : int32_t {
    ELEM_SPEED_100 = I2C_F_100,  // dump letter '1'; a root's speed
    ELEM_SPEED_400 = I2C_F_400,  // '4'
    ELEM_SPEED_800 = I2C_F_800,  // '8'
    ELEM_SPEED_25 = I2C_F_25,    // '0'
};

// _idc values that say the board id and revision come from the EEPROM image.
constexpr int32_t IDC_FROM_EEPROM_MIN = 253;
constexpr int32_t IDC_FROM_EEPROM_MAX = 255;
constexpr int32_t IDC_VIRTUAL_STEP = 100000;  // idc / this is a virtual variant
constexpr int EEPROM_SIZE = 256;
constexpr int EEPROM_REVISION_BYTE = 3;
constexpr int EEPROM_TLV_START = 5;
constexpr uint8_t ELEMENT_FREED_FILL = 0x8E;  // every byte of a freed record

// A short octet string of the element (firmware capabilities and loaded
// state): the same header as MIB_OctetString with room for 8 bytes.
struct element_bits8 {
    uint32_t cur_len;
    uint32_t max_len;
    uint8_t data[8];
};

// An octet string column of a table row: header then 256 bytes in place.
struct row_octets256 {
    uint32_t cur_len;
    uint32_t max_len;
    uint8_t data[256];
};
static_assert(sizeof(row_octets256) == 264);

// A row of the TrapIf table (48); a table-cache contract.
struct TrapIfRow {
    uint32_t tqsTrapIfIndex;
    row_octets256 tqsTrapIfTrapsCaps;    // one bit per trap id
    row_octets256 tqsTrapIfTrapsSelect;
};
static_assert(sizeof(TrapIfRow) == 532);
static_assert(offsetof(TrapIfRow, tqsTrapIfTrapsCaps) == 4);
static_assert(offsetof(TrapIfRow, tqsTrapIfTrapsSelect) == 268);

// A jumper (DIP switch) row of a slot driver.
struct dip_row {
    uint32_t func;           // bit function holding the switch
    uint8_t invert;
    const char *off_text;
    const char *on_text;
    const char *silkscreen;
    const char *description;
};

struct element {
    uint32_t type;                // ELEMENT_*
    int32_t devid;                // shown in dumps; -1 from detection until detect sets it
    uint32_t main_devid;          // the element's own I2C address
    uint32_t xfer_devid;          // address of the next transfer
    int32_t i2c_speed;            // ELEM_SPEED_*
    int32_t i2c_channel;
    uint32_t flags;               // ELEM_*
    uint32_t poll_count;
    int32_t remote_chassis_offset;  // managed chassis = local chassis + this + 1
    int32_t id;                   // child number, 1..parent's nmaxchildren
    int32_t _idc;                 // board id from the hardware; 253-255: see idc
    int32_t revision;
    int32_t idc;                  // board id from the EEPROM or forced
    uint8_t eeprom[EEPROM_SIZE];
    int32_t nmaxchildren;
    const char *model_name;       // static catalogue text
    char *default_name;           // owned
    char *freeform_name;          // owned
    location loc;
    uint32_t con_id;              // open connection, 0 closed
    uint32_t con_state;           // 1 open, 2 closed
    const ElementOps *ops;
    const opslo_ops *opslo;       // the low-level driver that found it
    BitTableCache *bits;          // shared reference
    element *parent;              // a root chassis is its own parent
    list_head children;           // ascending id
    list_head siblings;           // link in the parent's children
    list_head type_link;          // link in the tree's list of this type
    list_head phy_siblings;       // ring of elements sharing one module
    element *remote_child;
    element *remote_parent;
    element *remote_link;
    element **children_map;       // nmaxchildren + 1 entries, owned
    Regs *pin;
    Regs *pout;
    Regs *pmem;
    int32_t selected_bank;        // -1 unknown
    element_bits8 fw_loaded;
    element_bits8 fw_caps;
    Loader *loader;               // owned
    sbuf msg;                     // texts for the setter's reply
    sbuf description;
    element_tree *tree;
    const metamib_var *metamib_slots[VAR_METAMIB_LASTONE_ID];  // by variable id
    TrapIfRow trapif;
    const dip_row *dip_rows;
    int32_t dip_count;
};

constexpr int32_t CHASSIS_NO_TEMPERATURE = INT32_MIN;  // 0x80000000
constexpr int CHASSIS_PS_COUNT = 4;
constexpr int CHASSIS_FAN_COUNT = 8;

struct chassis {
    element me;
    int32_t nm_slot;                // slot of the management module
    int32_t config_index;
    uint32_t xp_data[4];            // crosspoint register data
    int32_t temperature;            // whole degrees, CHASSIS_NO_TEMPERATURE
    int32_t temperature_tenths;
    uint32_t temp_read_failures[2];  // out-of-range readings, failed reads in a row
    const ChassisOps *chassis_ops;
    const chassis_row *row;
    int32_t env_polled;
    int32_t temp_state;
    int32_t ps_status[CHASSIS_PS_COUNT + 1];    // indexed by supply number
    int32_t fan_status[CHASSIS_FAN_COUNT + 1];  // indexed by fan number
    struct ch_info ch_info;         // cross-connect chassis: filled at plug-in
};

struct slot {
    element me;
    int32_t module_type;
    int32_t module_slot;             // slot of a multi-slot module this element stands for, from 1
    int32_t portmap_variant;
    int32_t operation_type;
    int32_t led_count;
    uint32_t port_data_rows;
    const SlotOps *slot_ops;
    const module_row *row;
};

struct port_stats;  // the statistics block (history.stats), owned

struct port {
    element me;
    const PortOps *port_ops;
    const portcode_row *row;
    const port_driver *driver;
    uint8_t nl;                      // shown as "NL" in dumps
    int32_t port_polled;
    int32_t last_link;
    int32_t last_lin;
    int32_t last_enable;
    int32_t last_loopback;
    int32_t last_select_link;
    int32_t last_error_activity;
    int32_t loopback_since;
    uint32_t tuning_since;           // uptime (s) of the last tuning start; 0 while not tuning
    int32_t rm_chassis;
    int32_t rm_slot;
    int32_t rm_port;
    void *driver_state;              // the port driver's own words
    struct {
        port_stats *stats;
        uint8_t trapScoreboard[SG_TRAP_SCOREBOARD_SIZE];  // per diagnostics flag, the trap's severity
    } history;
    MIB_OctetString *pluggable;      // owned
    uint32_t src_ifindex;
    SffMsaRow *sff_msa;              // cached pluggable rows, owned (free_sg_port_rows)
    SffWdmRow *sff_wdm;
    SffDiagsRow *sff_diags;
    osa_record *osa;                 // owned (osa_free, then free)
    sg_eeprom_cache sg;              // the pluggable's EEPROM, kept by the pluggable port driver
    int32_t autoneg;                 // copper ports: tqsTorvPortAutoNegotiation last applied (3 on, 2 off)
    const rj45_phy_ops *phy_ops;     // copper ports: their PHY's operations (a constant table)
};

struct element_tree {
    element *root;  // chassis 1 of this tree
    list_head chassis_list;
    list_head slot_list;
    list_head port_list;
};

// The live tree (poller thread) and the read-only copy.
extern element_tree *poller_tree;
extern element_tree *ro_tree;
// True on the poller thread, and whenever no poller thread runs.
int in_poller(void);

inline chassis *to_chassis(element *e) { return reinterpret_cast<chassis *>(e); }
inline slot *to_slot(element *e) { return reinterpret_cast<slot *>(e); }
inline port *to_port(element *e) { return reinterpret_cast<port *>(e); }
inline const chassis *to_chassis(const element *e) { return reinterpret_cast<const chassis *>(e); }
inline const slot *to_slot(const element *e) { return reinterpret_cast<const slot *>(e); }
inline const port *to_port(const element *e) { return reinterpret_cast<const port *>(e); }

inline bool is_root(const element *e) { return e->parent == e; }
// chassis * 100000 + slot * 1000 + port of the location.
uint32_t element_ifindex(const element *e);
// The board id and revision that name the module: the EEPROM's when _idc
// says so, else the hardware's.
int32_t element_idc(const element *e);
int32_t element_rev(const element *e);

// ---- tree and lists --------------------------------------------------------------

// Fatal when memory is short.
element_tree *alloc_element_tree(void);
// The three lists must be empty.
void free_element_tree(element_tree *tree);
list_head *get_type_list(element_tree *tree, uint32_t type);
void add_type_list(element_tree *tree, element *e);
void remove_type_list(element *e);
element *get_type_list_elem_after_loc(element_tree *tree, const location *loc, uint32_t type);
void add_child(element *child);
void remove_child(element *child);
void alloc_child_map(element *e);

// A zero-filled record of `size` bytes (the type's record); NULL when
// memory is short.  The caller frees it with free_element.
element *malloc_element(element *parent, int32_t devid, uint32_t type, size_t size);
void free_element(element *e);
void drop_element(element *e);
void element_plugout_children(element *e);
// The element of e's type with this id beside e (same parent), or NULL.
element *element_beside(element *e, int32_t id);
// Whether other is one of the virtual slots e placed (detect_element_sibling).
bool is_phy_sibling(const element *e, const element *other);
// The wide module whose virtual slot e is (its span reaches left, so the
// member of e's ring with the highest id above e's), or NULL.
element *span_owner(const element *e);
// Removes the virtual slot e placed at id: 0, or -1 when none is there.
int remove_element_sibling(element *e, int32_t id);
// Removes every virtual slot e placed.
void remove_element_siblings(element *e);

// ---- lookups ---------------------------------------------------------------------

// Locations may come from clients: an impossible one answers NULL.
element *GetChassisAtIndex(element_tree *tree, int32_t number, int32_t remote);
element *GetSlotAt(element_tree *tree, const location *loc);
element *GetPortAt(element_tree *tree, const location *loc);
element *GetElementAt(element_tree *tree, const location *loc);
element *findChild(element *parent, int32_t id, uint32_t type, int present_only);
int how_many_of(element_tree *tree, uint32_t type);
int GetMaxChassisIndex(element_tree *tree);
// 1 when the location can exist, else 0.
int sane_location(element_tree *tree, const location *loc);
element *get_nearest_common_ancestor(element *a, element *b);
int is_unknown(const element *e);
int is_nm_slot(const element *e);

// ---- provider chain ------------------------------------------------------------------

// The next element of e's provider chain, NULL at its end.
element *provider_next(const element *e);

int generic_poll(element *e);
int exec_first_poll(element *e);
int generic_plugout(element *e);
int generic_manageable(element *e);
// The manageable test: the cached state when there is one, else the
// get_manageable member along the chain.
bool is_manageable(element *e);
int generic_getName(element *e, char **text, int *len, int get_op);
int generic_setName(element *e, const char *text, int len, int set_op);
void generic_dump(element *e, sbuf *buf, int depth);
int generic_reg_read(element *e);
int generic_reg_flush(element *e);
int generic_i2c(element *e, i2c_cmd *request);

// ---- other ---------------------------------------------------------------------------

void copy_element_regs(element *to, const element *from);
void calc_element_loc(location *loc, const element *parent, uint32_t type, int32_t id, int32_t remote);
void unmark_everyone(void);
void check_poller_tree_thread(const element_tree *tree);
void element_dump(element *e, sbuf *buf, int depth);
void dump_children(element *e, sbuf *buf);
void dump_chassis(sbuf *buf);
void elem_msg_free(element *e);

// ---- configuration store -----------------------------------------------------------------

struct csl_array;
// The store's config array of a location, created when missing.
csl_array *csl_user_find_or_insert(const location *loc);
// The same for an element's location.
csl_array *csl_copy_find_or_insert(element *e);

// ---- seams of the poller ---------------------------------------------------------------

// Plugs an element out (its driver's plugout along the chain).
int plugout_element(element *e, int cold);
