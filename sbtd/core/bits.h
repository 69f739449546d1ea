// Bit tables: where each numbered meaning of a module (a bit function) lives
// in the element's register images, and the calls through which drivers
// read and write it.  Each driver record carries a constant source table;
// element set-up compiles it once into a shared, reference-counted record.
//
// Threads: compiling and freeing run on the poller thread.  Lookups run
// there or on an RPC thread reading the read-only tree under its lock; the
// lookup counters are the only state both touch.
#pragma once

#include "sbtd/core/element.h"
#include "sbtd/core/seams.h"

#include "libhearth/timing.h"

#include <atomic>
#include <cstdint>

// The named bit functions, in number order.  224-286 are private to
// individual drivers.
#define SBT_BIT_FUNCS(X)                                                                                      \
    X(FUNC_END) X(FUNC_FOLLOW) X(FUNC_ANY) X(PE_GO) X(PE_BUSY) X(PE_FAIL) X(PE_FAILDEVID) X(PE_BUSREQ)      \
    X(PE_BUSGNT) X(PE_IGNORED) X(PE_REG_I2CDEVID) X(PE_REG_I2COFFSET) X(PE_REG_I2CSIZE) X(PE_ENABLE)         \
    X(PE_RWN) X(SPM_ENABLE) X(SPI_SIZE) X(SPI_OFFSET) X(SFP_BUS_REQ) X(SFP_BUS_GNT) X(HW_CONFIGURED)        \
    X(SUPPORTS_MARK) X(I2C_CHILD_SELECT) X(PS_INSTALLED) X(PS_POWER_GOOD) X(PS_SUPPLY_LED)                   \
    X(PS_POWER_GOOD_LED) X(FAN_LOCKED_ROTOR) X(PS_48DC) X(CHAS_LINK_LED) X(SLOT_MNG_DISABLE)                 \
    X(SLOT_LOCAL_MNG_DISABLE) X(SLOT_LIN) X(SLOT_LIN_RAW) X(SLOT_RESET) X(SLOT_PWR_LED) X(SLOT_ALARM_LED)   \
    X(SLOT_ASENSE) X(SLOT_CPE) X(SLOT_REMOTE_CO) X(SLOT_LOCAL_CPE) X(SLOT_PING) X(SLOT_PWR_FAIL)             \
    X(SLOT_REMOTE_DETECT) X(SLOT_REMOTE_A_DETECT) X(SLOT_REMOTE_B_DETECT) X(SLOT_REFLECTION)                 \
    X(SLOT_LOOPBACK) X(SLOT_LOOPBACK_TYPE) X(SLOT_1000M) X(SLOT_100M) X(SLOT_10M) X(SLOT_RM_DIS)             \
    X(SLOT_PRE_EN) X(SLOT_OAM_STABLE) X(SLOT_TRUNK_ANEG) X(SLOT_ANEG) X(SLOT_DUPLEX) X(SLOT_PKT_EN)         \
    X(SLOT_MDI_SEL) X(SLOT_TRUNK_LPBK) X(SLOT_TRUNK_TYPE) X(SLOT_TRUNK_LINK) X(SLOT_USER_LPBK)               \
    X(SLOT_USER_TYPE) X(SLOT_USER_LINK) X(SLOT_USER_ENABLE) X(SLOT_USER_ANEG) X(SLOT_ENABLE_I2C)             \
    X(SLOT_CO_CPE_CHANGED) X(SLOT_THRESHOLD) X(SLOT_FLOW_CTRL_FULL) X(SLOT_FLOW_CTRL_HALF)                   \
    X(SLOT_FLOW_CTRL) X(SLOT_REDUNDANCY) X(SLOT_CO_ENABLED) X(SLOT_DUAL_HOMING) X(SLOT_ACTIVE_TRUNK)         \
    X(SLOT_MODE) X(SLOT_MNG_ENABLE) X(SLOT_TDM_IF) X(PORT_TERMINATION) X(PORT_ENCODING) X(PORT_RX_AIS)      \
    X(SLOT_CABLE_LEN) X(PORT_CABLE_LEN) X(PORT_RX_SENS) X(SLOT_ENCODING) X(SLOT_JITTER_ATTN_ENABLE)          \
    X(SLOT_JITTER_ATTN_PATH) X(PORT_RX_LATCH) X(PORT_LIN_LATCH) X(PORT_TX_LATCH) X(SLOT_SOLO) X(SLOT_FGEN)   \
    X(PORT_SD) X(PORT_PLL) X(PORT_LINK) X(PORT_LINKED) X(PORT_LIN) X(PORT_INTERRUPT) X(PORT_NOTREADY)       \
    X(PORT_TXDIS) X(PORT_ENABLE) X(PORT_ANEG) X(PORT_DUPLEX) X(PORT_FLOW_CONTROL) X(PORT_SPEED)             \
    X(PORT_PHY_ANEG) X(PORT_PHY_DUPLEX) X(PORT_PHY_SPEED) X(PORT_ASENSE) X(PORT_RX_ACT) X(PORT_TX_ACT)      \
    X(PORT_COL_ACT) X(PORT_ERROR_ACT) X(PORT_LOOPBACK) X(PORT_PO_PRESENT) X(PORT_TX_FAIL) X(PORT_RX_LOS)    \
    X(PORT_CDR_LOS) X(PORT_CDR_LOL) X(PORT_REG_ZONE) X(PORT_AGING) X(PORT_ACT_LED) X(PORT_DD_LED_ON)        \
    X(PORT_DD_LED_YELLOW) X(PORT_DD_LED_GREEN) X(PORT_ENABLE_I2C) X(PORT_ENABLE_I2C_2) X(PORT_PHY_RESET)    \
    X(PORT_PHY_MDEN) X(PORT_PHY_MDIO) X(PORT_PHY_MDC) X(PORT_SFP_CHANGED) X(PORTS_SFP_CHANGED)              \
    X(PORT_IS_FL1) X(PORT_ACTIVE_CHANNEL_A) X(PORT_FORCE_CHANNEL) X(PORT_PREFERRED) X(PORT_LEVEL_VALUE)     \
    X(PORT_GREEN_LED_ON) X(PORT_YELLOW_LED_ON) X(PORT_SNIFFER) X(PORT_RESTARTED) X(PORT_MRESTART)           \
    X(PORT_1000FULL_CAPABLE) X(PORT_1000HALF_CAPABLE) X(PORT_100FULL_CAPABLE) X(PORT_100HALF_CAPABLE)       \
    X(PORT_10FULL_CAPABLE) X(PORT_10HALF_CAPABLE) X(PORT_PROTOCOL) X(PORT_TX_TOGGLING) X(SLOT_TOGGLE_RATE)  \
    X(SLOT_MSB_TOGGLE_RATE) X(SLOT_LSB_TOGGLE_RATE) X(SLOT_TOGGLE_ACTION) X(SLOT_TOGGLE_STATE)              \
    X(SLOT_PAGE_SELECT) X(PORT_TIMER_CTRL) X(SLOT_REDUNDANT_TX_MODE) X(SLOT_REVERTIVE_MODE)                 \
    X(PORT_THRESHOLD_ADDRESS) X(PORT_THRESHOLD) X(FPGA_VERSION) X(PORT_TX_BEACONING) X(PORT_RX_BEACONING)   \
    X(PORT_PHY_SELECT) X(PORT_MDI_AUTO) X(PORT_MDI_SEL) X(CABLE_TYPE) X(SLOT_TRUNK_ENABLE) X(SLOT_TRUNK_SM) \
    X(SLOT_BLINK_ALL) X(SLOT_OVERRIDE_ENABLE) X(PORT_OVERRIDE_ENABLE) X(PORT_GAIN_SELECT)                   \
    X(PORT_ERROR_UPDATE) X(PORT_ERROR_SELECT) X(PORT_MDI_REQ) X(PORT_LED_ON) X(PORT_PATTERN_TYPE)           \
    X(PORT_RM_OK) X(SLOT_DUAL_REMOTE) X(SLOT_RESET1) X(SLOT_RESET2) X(SLOT_DUAL_REMOTE_TOPOLOGY)            \
    X(SLOT_RNM_LED) X(SW1_F01) X(SW1_F02) X(SW1_F03) X(SW1_F04) X(SW1_F05) X(SW1_F06) X(SW1_F07)          \
    X(SW1_F08) X(SW1_F09) X(SW1_F10) X(SW2_F01) X(SW2_F02) X(SW2_F03) X(SW2_F04) X(SW2_F05) X(SW2_F06)     \
    X(SW2_F07) X(SW2_F08) X(SW3_F01) X(SW3_F02) X(SW3_F03) X(SW3_F04) X(SW3_F05) X(SW3_F06) X(SW3_F07)     \
    X(SW3_F08) X(SW4_F01) X(SW4_F02) X(SW4_F03) X(SW4_F04) X(SW4_F05) X(SW4_F06) X(SW4_F07) X(SW4_F08)     \
    X(PRIVATE_BIT)

#define SBT_BIT_FUNC_ENUM(name) name,
enum : uint32_t { SBT_BIT_FUNCS(SBT_BIT_FUNC_ENUM) N_NAMED_BIT_FUNCS };
#undef SBT_BIT_FUNC_ENUM

constexpr uint32_t N_BIT_FUNCS = 287;
static_assert(N_NAMED_BIT_FUNCS == 224 && PRIVATE_BIT == 223 && SW1_F01 == 189 && SLOT_LIN == 32);

// The names of functions 0-223, by number.
extern const char *const bit_func_names[N_NAMED_BIT_FUNCS];

// BitEntry.flags
enum : uint32_t {
    BIT_KIND_MASK = 0x7,          // BIT_KIND_*
    BIT_KIND_PMEM = 0x4,          // the row lives in the pmem image
    BIT_INVERT = 0x8,             // a single bit reads and writes negated
    BIT_STRIDE_BIT = 0x10,        // the bit moves with the index
    BIT_STRIDE_REG = 0x20,        // the register moves with the index
    BIT_REVERSE = 0x40,           // index offsets count down from max
    BIT_SWAP = 0x80,              // a field's register is byte-reversed around it
    BIT_WIDTH_SHIFT = 8,          // field width - 1 in bits 8-12; 0 = one bit
    BIT_WIDTH_MASK = 31u << 8,
    BIT_CONST = 0x2000,           // reads as value; no register, never writable
    BIT_FOLLOW = 0x4000,          // follow: walk the nested table in its place
    BIT_KILL = 0x8000,            // cancels earlier rows of its kinds
    BIT_STRIDE_SHIFT = 16,        // stride = (n + 1) << s, n in bits 16-20,
    BIT_STRIDE_LOG_SHIFT = 21,    // s in bits 21-23
    BIT_ANY_KIND = 0x01000000,    // kinds 0-6, no image: a constant or a KILL

    // row kinds (the low three bits)
    BIT_KIND_OPER = 0,
    BIT_KIND_ADMIN = 1,
    BIT_KIND_JUMPER = 2,
    BIT_KIND_DEFAULT = 3,
    BIT_KIND_POPER = 4,
    BIT_KIND_PADMIN = 5,
    BIT_KIND_PJUMPER = 6,
    BIT_KIND_PDEFAULT = 7,
};
constexpr int BIT_KINDS = 8;

// Access operations of a lookup.
enum : int {
    BIT_OP_WR = 0,   // write
    BIT_OP_RD = 1,   // read
    BIT_OP_WRU = 2,  // write on an element not accessible for the function
    BIT_OP_RDU = 3,  // read on such an element
    BIT_OPS = 4,
    BIT_REQ_KINDS = 5,  // GET_OP 0-4 or SET_OP 0-4
};

// Banks of bitRegRefreshBank: the kind bits of their rows.
enum : uint32_t {
    BIT_BANK_PIN = 0,
    BIT_BANK_POUT = 1,
    BIT_BANK_PMEM = 4,
};

// Flags of a field width (1-32 bits) and of a stride (n << shift, n 1-32).
constexpr uint32_t bit_width(uint32_t bits) { return (bits - 1) << BIT_WIDTH_SHIFT; }
constexpr uint32_t bit_stride(uint32_t n, uint32_t log2 = 0)
{
    return ((n - 1) << BIT_STRIDE_SHIFT) | (log2 << BIT_STRIDE_LOG_SHIFT);
}

// One row of a bit table; a table ends with a row of FUNC_END.
struct BitEntry {
    uint32_t func;
    uint32_t reg;     // register of index 0
    uint32_t bit;     // the bit, or a field's shift
    int32_t idx;      // first index covered; 0 = counts from the start
    int32_t max;      // last index covered; 0 = none (idx 0) or idx alone
    uint32_t flags;   // BIT_*
    uint32_t value;   // a constant row's value
    const BitEntry *follow = nullptr;  // a follow row's nested table
};

// The compiled record of one source table, shared by every element whose
// driver uses it.
struct BitTableCache {
    const BitEntry *table;
    uint8_t present[N_BIT_FUNCS];  // a row exists for the function
    stat_rec stat;                 // lookup times, named after the first model
    int32_t refcount;              // the cache's own reference and one per holder
    std::atomic<uint32_t> chk;     // lookups
    std::atomic<uint32_t> sup;     // found
    std::atomic<uint32_t> unsup;   // absent
};

typedef int (*bit_foreach_fn)(element *e, const BitEntry *row, void *ctx);

// Drops the cache's own reference on every record and empties the cache.
void finiBitTableCache(void);
// Writes the cache statistics; 0.
int bitTableStats(sbuf *out);
// Calls fn for each row of the table, nested tables in place; the first
// nonzero result ends the walk and is returned; 0 at the end.
int bitForEach(element *e, const BitEntry *table, bit_foreach_fn fn, void *ctx);
// The row answering (function, index, BIT_OP_*, request kind 0-4), or none.
const BitEntry *bitTableFind(element *e, uint32_t func, int32_t idx, int op, int kind);
// 0 with the value, or -1.
int bitGet(element *e, uint32_t func, int32_t idx, uint32_t *value, int get_op);
// 0, or -1.  SET_OP_SUPPORTED and SET_OP_CHECK only probe for a writable row.
int bitSet(element *e, uint32_t func, int32_t idx, uint32_t value, int set_op);
// While one stands on the thread, the output-image bits bitSet commits hold
// a stored setting: a read-back from the hardware that lost them (a module
// put in afresh in its place) writes them again.
struct bit_hold_scope {
    bit_hold_scope();
    ~bit_hold_scope();
    bit_hold_scope(const bit_hold_scope &) = delete;
    bit_hold_scope &operator=(const bit_hold_scope &) = delete;
};

// Marks the registers behind the function for a read back and, with sync,
// reads them: 0, -1 when no row was marked, or the syncs' results or-ed.
int bitRegRefreshFunc(element *e, uint32_t func, int32_t idx, int sync);
// Marks every register of the bank's rows (kind bits 0 pin, 1 pout, 4 pmem)
// and reads them back: the sync's result, -1 without such an image.
int bitRegRefreshBank(element *e, uint32_t bank);
// The listing of the debug command: index -1 lists every index; the words
// filter function, operation and kind.  0.
int bitTableSprint(element *e, int32_t idx, int argc, const char *const *argv, sbuf *out);
int bit_always_accessible(uint32_t func);
int bit_accessible(element *e, uint32_t func);
