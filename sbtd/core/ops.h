// The operation tables every element is driven through: ElementOps (every
// chassis, slot and port) and ChassisOps (chassis objects).  Slots and
// ports have a second table each (slot_ops.h, port_ops.h).
//
// Conventions of every table: the first argument is the element asked
// about, also when the member was found on an ancestor of the provider
// chain.  Members answer 0 or a result code of sbtd/csl/codes.h; getters of
// stored objects take a GET_OP, setters a SET_OP.  Members run on the poller
// thread against the live tree, except the getters the table writers call
// on an RPC thread against the read-only copy, and the SET_OP_CACHE setters
// the store calls on the requesting thread; both hold ro_tree_lock then.
#pragma once

#include "sbtd/core/element.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl_types.h"

#include <cstdint>

struct csldb;
struct csl_entry;
struct SysFirmware;
struct nv_bank_info;
struct jumper_row;

// Commands of the loader_cmd member.
enum : int {
    LOADER_CMD_DOWNLOAD = 1,
};

// Member shapes of the slot and port tables besides the store's: a
// read-only value (a slot's gives no result), a read-only array, and a text
// written into the caller's buffer of `size` bytes.
typedef void (*slot_read_fn)(element *e, int32_t *value);
typedef int (*port_read_fn)(element *e, int32_t *value);
typedef int (*read_array_fn)(element *e, MIB_Array *value);
typedef int (*text_fn)(element *e, char *buf, int size);

// Values of enumerated objects that several tables share.
enum : int32_t {
    TWO_STATE_NOT_SUPPORTED = 1,  // two-state objects: 1, off 2, on 3
    TWO_STATE_OFF = 2,
    TWO_STATE_ON = 3,
    COUNTERS_NOT_SUPPORTED = 1,
    COUNTERS_COUNTING = 2,
    COUNTERS_CLEARING = 3,
    CROSS_CONNECT_OFF = 1,
    CROSS_CONNECT_ON = 2,
};

// A register request of the debug register commands.
struct reg_request {
    uint32_t bank;   // register space
    uint32_t reg;    // register number or offset in it
    uint32_t value;  // a write's value, or how many registers to read
    uint32_t dev;    // device within the space, 0 the driver's default
    uint32_t sel;    // page or channel, 1 when not given
};

// A meta-MIB variable an element offers; lists end with id 0.
// What a meta-MIB set function receives: a 32-bit word, the bits of a
// float, or a text or octet-string reference (pointer-sized on 64-bit hosts).
union metamib_arg {
    uint32_t word;
    float f;
    const char *text;
    const MIB_OctetString *os;
};

struct metamib_var {
    uint32_t id;
    uint32_t type;  // value type code
    int (*set)(element *e, metamib_arg value, int set_op);
};

// "chain": the generic caller searches the provider chain (and for 0-3 the
// low-level driver); "tested": callers test for an empty member; "never
// absent": every table fills it; "mandatory": asserted at plug-in.
struct ElementOps {
    // 0, chain: detects the element; flags of the detection, a forced idc.
    void (*detect)(element *e, int flags, int forced_idc) = nullptr;
    // 1, chain: one I2C transfer with the element's defaults filled in.
    int (*i2c)(element *e, i2c_cmd *request) = nullptr;
    // 2, 3, chain: open or close a bus connection of the element.
    int (*con_open)(element *e, uint32_t con_id) = nullptr;
    int (*con_close)(element *e, uint32_t con_id) = nullptr;
    // 4, tested: 1 when the element is ready (becomes the present flag).
    int (*is_ready)(element *e) = nullptr;
    // 5, mandatory: nonzero marks the element not present.
    int (*plugin)(element *e) = nullptr;
    // 6, mandatory, chain.
    int (*plugout)(element *e) = nullptr;
    // 7, 8, mandatory, chain, inside an open connection.
    int (*poll)(element *e) = nullptr;
    int (*firstpoll)(element *e) = nullptr;
    // 9, tested.
    void (*post_restore)(element *e, void *arg) = nullptr;
    // 10, never absent: 1 manageable, 0 not.
    int (*get_manageable)(element *e) = nullptr;
    // 11, never absent: 0 or CSL_REFUSED both succeed.
    int (*hardware_setup)(element *e) = nullptr;
    // 12-14, never absent: bit 0 of the mark is the configured mark.
    int (*get_mark)(element *e, int *mark) = nullptr;
    void (*set_mark)(element *e) = nullptr;
    void (*clear_mark)(element *e) = nullptr;
    // 15, never absent: 1 when children a and b form one group for a tag.
    int (*kid_same_group)(element *parent, uint32_t tag, element *a, element *b) = nullptr;
    // 16: only for elements with ELEM_ONESHOT_CFG; every slot table fills it.
    int (*exec_oneshot_cfg)(element *e) = nullptr;
    // 17-26, never absent.
    csl_get_text_fn getName = nullptr;
    csl_set_text_fn setName = nullptr;
    csl_get_int_fn getNVAreaBanks = nullptr;
    csl_get_octets_fn getFirmwareCaps = nullptr;
    csl_get_octets_fn getFirmwareLoad = nullptr;
    csl_set_octets_fn setFirmwareLoad = nullptr;
    csl_get_int_fn getNVArea = nullptr;
    csl_set_int_fn setNVArea = nullptr;
    csl_get_octets_fn getTrapsSelect = nullptr;
    csl_set_octets_fn setTrapsSelect = nullptr;
    // 27, tested: entries filled, below 1 none.
    int (*get_nv_area_info)(element *e, nv_bank_info *info, int nbanks) = nullptr;
    // 28, tested (-1 when empty): a loader command (LOADER_CMD_*) with a
    // firmware row whose file name is a local path.
    int (*loader_cmd)(element *e, int cmd, SysFirmware *row, int set_op) = nullptr;
    // 29, mandatory, chain.
    void (*dump)(element *e, sbuf *buf, int depth) = nullptr;
    // 30, tested: 0 handled, CSL_REFUSED with a text, CSL_NOT_HANDLED.
    int (*csl_adjust)(element *e, csldb *db, csl_entry *entry, int set_op) = nullptr;
    // 31, 32: every chassis, slot and port default fills them.
    int (*get_reg)(element *e, reg_request *r) = nullptr;
    int (*set_reg)(element *e, reg_request *r) = nullptr;
    // 33: chassis only.
    int (*get_bp_config)(element *e) = nullptr;
    // 34: never set, never called.
    void *reserved34 = nullptr;
    // 35, 36, never absent: jumper rows; rows written or negative.
    int (*getJumperCount)(element *e) = nullptr;
    int (*getJumperTable)(element *e, jumper_row *rows, int room) = nullptr;
    // 37: data, the element's meta-MIB variables, or none.
    const metamib_var *metamib_vars = nullptr;
};

// Members 1-17 are mandatory (assert_ChassisOps); the status getters'
// callers use only the status.
struct ChassisOps {
    int (*lookupXpPort)(int a, int b, int c, int d) = nullptr;                    // 0, optional
    int (*getFanStatus)(element *e, int n, int32_t *status) = nullptr;            // 1, fans 1-8
    int (*getPsStatus)(element *e, int n, int32_t *status) = nullptr;             // 2, supplies 1-4
    csl_set_int_fn setXpInputDcOffset = nullptr;                                  // 3
    int (*getClearType)(element *e, int32_t *value) = nullptr;                    // 4
    csl_set_int_fn setClearType = nullptr;                                        // 5
    csl_get_int_fn getCountersState = nullptr;                                    // 6
    csl_set_int_fn setCountersState = nullptr;                                    // 7
    int (*getHardwareRevision)(element *e, char *buf, int size) = nullptr;        // 8
    int (*getModel)(element *e, char *buf, int size) = nullptr;                   // 9
    int (*getSerialNum)(element *e, char *buf, int size) = nullptr;               // 10
    csl_set_int_fn setCrossConnect = nullptr;                                     // 11
    csl_get_int_fn getCrossConnect = nullptr;                                     // 12
    csl_get_int_fn getTemperature = nullptr;                                      // 13
    csl_set_int_fn setTemperatureLimit = nullptr;                                 // 14
    csl_get_int_fn getTemperatureLimit = nullptr;                                 // 15
    csl_set_int_fn setTemperatureMin = nullptr;                                   // 16
    csl_get_int_fn getTemperatureMin = nullptr;                                   // 17
};

// Stops the program ("chassis-assert", "ops->" + member) at the first empty
// mandatory member.
void assert_ChassisOps(const ChassisOps *ops);

extern const ElementOps default_sbt_chassis_elem_ops;
extern const ElementOps default_zbt_chassis_elem_ops;
extern const ElementOps virtual_chassis_elem_ops;
extern const ElementOps default_slot_elem_ops;
extern const ElementOps default_passive_slot_elem_ops;
extern const ElementOps default_port_elem_ops;
extern const ChassisOps default_sbt_chassis_ops;
extern const ChassisOps default_zbt_chassis_ops;
extern const ChassisOps virtual_chassis_ops;
