// The TLV-managed Ethernet service module: its private interface, shared by
// the family's files (items here and in vx520_nskyvkq_tlv.cpp, the cache
// pass, the slot and port operations, the driver record).
//
// The module carries its service features as configuration items {type,
// length, value} inside RM commands 48 (set), 49 (get) and 96 (talk); a
// reply item's value starts with its status and location bytes.  sbtd keeps
// a copy of the whole service configuration, the cache, in the slot's
// private memory behind the port configuration items.  Like the rest of
// the context it is a byte image: every multi-byte field is big-endian and
// goes through the accessors of libhearth/byteorder.h, so the x86 and the
// PowerPC images agree byte for byte.
//
// Threads: the readers, builders and senders run on the poller thread only.
#pragma once

#include "sbtd/slots/rm/rm.h"

#include "libhearth/byteorder.h"

#include <cstdint>

// ---- items -----------------------------------------------------------------------------------

enum : uint8_t {
    NSK_TLV_SET_USER_PORT_IR = 1,
    NSK_TLV_GET_USER_PORT_IR = 2,
    NSK_TLV_SET_ACC_CONTROL = 5,
    NSK_TLV_GET_ACC_CONTROL = 6,
    NSK_TLV_SET_LINK_AGGR = 7,
    NSK_TLV_GET_LINK_AGGR = 8,
    NSK_TLV_SET_DEBUG_CLI = 9,
    NSK_TLV_DEBUG_OUTPUT = 10,  // talk only
    NSK_TLV_SET_FLOW_ROW = 13,
    NSK_TLV_GET_FLOW_ROWS = 14,
    NSK_TLV_SET_VLAN_MAP = 15,
    NSK_TLV_GET_VLAN_MAP = 16,
    NSK_TLV_SET_DSCP_MAP = 17,
    NSK_TLV_GET_DSCP_MAP = 18,
    NSK_TLV_SET_TAG_MAP = 19,
    NSK_TLV_GET_TAG_MAP = 20,
    NSK_TLV_SET_LOOPBACK = 21,
    NSK_TLV_GET_LOOPBACK = 22,
    NSK_TLV_SET_CABLE_TEST = 23,
    NSK_TLV_GET_CABLE_TEST = 24,
    NSK_TLV_SET_TRAFFIC_GEN = 25,
    NSK_TLV_GET_TRAFFIC_GEN = 26,
    NSK_TLV_SET_IOMETRIX = 29,
    NSK_TLV_GET_IOMETRIX = 30,
    NSK_TLV_CLEAR_FLOW_TABLE = 31,
    NSK_TLV_GET_FLOW_COUNTERS = 38,
    NSK_TLV_SET_LOSS_GAIN = 39,
    NSK_TLV_GET_LOSS_GAIN = 40,
    NSK_TLV_SET_PERF_MON = 41,
    NSK_TLV_GET_PERF_MON = 42,
    NSK_TLV_GET_EEPROM = 43,
};

// Item bytes, and a reply item's status and location.
constexpr int NSK_TLV_TYPE = 0;
constexpr int NSK_TLV_LEN = 1;
constexpr int NSK_TLV_VALUE = 2;
constexpr int NSK_TLV_STATUS = 2;
constexpr int NSK_TLV_LOC = 3;
constexpr int NSK_TLV_PAYLOAD = 4;
constexpr int NSK_TLV_BUF = 256;       // every message buffer
constexpr int NSK_TALK_REPLY = 200;    // data asked of a talk
constexpr uint8_t NSK_LOC_PEER = 0, NSK_LOC_LOCAL = 1;
enum : uint8_t {
    NSK_ST_OK = 0,
    NSK_ST_PENDING = 0x88,      // accepted, completed later through the talk channel
    NSK_ST_RESTRICTED = 0x89,   // refused by the module's own rules
    NSK_ST_QUIET_REFUSAL = 0xFD,
};
constexpr int NSK_DEBUG_CLI_MAX = 192;

// 0 when buf is a well-formed chain of items of exactly len bytes, else 1.
int validate_tlv_buf(const uint8_t *buf, int len);
// 0 when the reply (len bytes) to a set of item type counts as accepted, 1
// when not; the log names the port's location when given, else the slot's.
int check_tlv_response(uint8_t type, element *port, element *slot, const uint8_t *buf, int len);

// ---- the cache -------------------------------------------------------------------------------

constexpr int NSK_PORTS = 4;
constexpr int NSK_CONTEXT_SIZE = rm_context_size(NSK_PORTS);

// Table sizes: bytes of the rm block's driver area (flow, VLAN translation,
// DSCP, tag priority), set at plug-in with stage 2, else 0.
constexpr int NSK_TABLE_SIZES = RM_BLOCK + RM_DRIVER_USE;
enum nsk_table { NSK_TAB_FLOW = 0, NSK_TAB_VLAN = 1, NSK_TAB_DSCP = 2, NSK_TAB_TAG = 3 };
constexpr int NSK_FLOW_ROWS = 32, NSK_VLAN_ROWS = 4, NSK_DSCP_ROWS = 7, NSK_TAG_ROWS = 8;

// The slot cache, right after port item 4; offsets from its start.
constexpr int NSK_CACHE = rm_port_cfg_at(NSK_PORTS + 1);
constexpr int NSKC_AGGR_ADMIN = 0;       // 0 until first set or read
constexpr int NSKC_AGGR_OPER = 1;
constexpr int NSKC_ACC_UNTAG = 2;
constexpr int NSKC_ACC_TAG = 3;
constexpr int NSKC_VID_TEXT = 4;         // zero-terminated
constexpr int NSKC_VID_TEXT_SIZE = 192;
constexpr int NSKC_VID_LIST = 196;       // packed, as item 5 carries it
constexpr int NSKC_VID_LIST_SIZE = 192;
constexpr int NSKC_VID_LIST_LEN = 388;
constexpr int NSKC_IOMETRIX = 389;
constexpr int NSKC_FLOW = 390;
constexpr int NSKC_VLAN = 2054;
constexpr int NSKC_COS_MODE = 2150;
constexpr int NSKC_DSCP_ENABLE = 2151;
constexpr int NSKC_DSCP = 2152;
constexpr int NSKC_TAG_ENABLE = 2320;
constexpr int NSKC_TAG = 2321;
constexpr int NSKC_LGA_INTERVAL = 2449;  // u32
constexpr int NSKC_LGA_ACTION = 2453;
constexpr int NSKC_LGA_COUNTER = 2454;
constexpr int NSKC_LGA_BLOCKS = 2455;    // 4 x 16 u32
constexpr int NSKC_LGA_WORDS = 2711;     // 4 x u32, word A of each block
constexpr int NSKC_PM_INTERVAL = 2727;   // u32
constexpr int NSKC_PM_SELECTOR = 2731;
constexpr int NSKC_PM_ACTION = 2732;
constexpr int NSKC_MGMT_VID = 2733;      // u16
constexpr int NSKC_PM_AREA1 = 2735;      // selectors 2 and 5
constexpr int NSKC_PM_AREA2 = 2991;      // selectors 3 and 4
constexpr int NSKC_IR_ADMIN = 3247;      // u32
constexpr int NSKC_IR_OPER = 3251;       // u32
constexpr int NSKC_PORTS = 3255;         // 4 x NskPortCache
constexpr int NSK_LGA_BLOCK_WORDS = 16;

// NskFlowCfgRow: nine 32-bit fields, then two u64.
constexpr int NSK_FLOW_ROW_SIZE = 52;
enum : int {
    NSK_FR_CHASSIS = 0,
    NSK_FR_SLOT = 4,
    NSK_FR_VID = 8,
    NSK_FR_PRIO = 12,
    NSK_FR_STATUS = 16,
    NSK_FR_STORAGE = 20,
    NSK_FR_RATE_ADMIN = 24,
    NSK_FR_RATE_OPER = 28,
    NSK_FR_CLEAR = 32,
    NSK_FR_FRAMES = 36,
    NSK_FR_OCTETS = 44,
};
// NskVidMapRow: chassis, slot, from-VID, to-VID, row status, storage type.
constexpr int NSK_VLAN_ROW_SIZE = 24;
enum : int { NSK_VR_CHASSIS = 0, NSK_VR_SLOT = 4, NSK_VR_FROM = 8, NSK_VR_TO = 12, NSK_VR_STATUS = 16, NSK_VR_STORAGE = 20 };
// NskCoSDscpMapRow: chassis, slot, DSCP, class, row status, storage type.
constexpr int NSK_DSCP_ROW_SIZE = 24;
enum : int { NSK_DR_CHASSIS = 0, NSK_DR_SLOT = 4, NSK_DR_DSCP = 8, NSK_DR_CLASS = 12, NSK_DR_STATUS = 16, NSK_DR_STORAGE = 20 };
// NskCoSTagPrioMapRow: chassis, slot, priority, class.
constexpr int NSK_TAG_ROW_SIZE = 16;
enum : int { NSK_TR_CHASSIS = 0, NSK_TR_SLOT = 4, NSK_TR_PRIO = 8, NSK_TR_CLASS = 12 };

// NskPmArea: per frame-size bin u32 average, minimum, maximum, u64 frames,
// octets, in the order of the row getPmStats fills.
constexpr int NSK_PM_AREA_SIZE = 256;
constexpr int NSK_PM_BINS = 9;
enum : int { NSK_PM_AVG = 0, NSK_PM_MIN = 36, NSK_PM_MAX = 72, NSK_PM_FRAMES = 112, NSK_PM_OCTETS = 184 };

// NskVkrBlock, the traffic generator's wire layout (items 25 and 26).
constexpr int NSK_VKR_SIZE = 35;
constexpr int NSK_VKR_ACTION = 34;  // 2 start, 3 stop

// NskPortCache, one per port.
constexpr int NSK_PORT_CACHE_SIZE = 324;
enum : int {
    NSKP_LB_ACTION = 0,
    NSKP_LB_SWAP = 1,
    NSKP_LB_MAC = 2,        // 6 bytes
    NSKP_LB_VID = 8,        // u16
    NSKP_LB_LAST = 10,      // last reported action, for the traps
    NSKP_LB_START = 11,     // u32 minutes of up time, 0 none
    NSKP_CABLE_STATUS = 15,
    NSKP_CABLE_TIME = 16,   // u32 seconds since the epoch
    NSKP_CABLE_PAIRS = 20,  // 4 x {status, distance}
    NSKP_CABLE_TEXT = 28,
    NSKP_VKR = 284,
    NSKP_STATS_TS = 320,    // u32, written by the port poll
};
constexpr int NSKP_CABLE_TEXT_SIZE = 256;
constexpr int NSK_CABLE_PORT = 4;

constexpr int NSK_CACHE_SIZE = NSKC_PORTS + NSK_PORTS * NSK_PORT_CACHE_SIZE;
static_assert(NSK_TABLE_SIZES + 4 <= RM_SLOT_CFG);
static_assert(NSKC_FLOW + NSK_FLOW_ROWS * NSK_FLOW_ROW_SIZE == NSKC_VLAN);
static_assert(NSKC_VLAN + NSK_VLAN_ROWS * NSK_VLAN_ROW_SIZE == NSKC_COS_MODE);
static_assert(NSKC_DSCP + NSK_DSCP_ROWS * NSK_DSCP_ROW_SIZE == NSKC_TAG_ENABLE);
static_assert(NSKC_TAG + NSK_TAG_ROWS * NSK_TAG_ROW_SIZE == NSKC_LGA_INTERVAL);
static_assert(NSKC_LGA_BLOCKS + 4 * NSK_LGA_BLOCK_WORDS * 4 == NSKC_LGA_WORDS);
static_assert(NSKC_PM_AREA2 + NSK_PM_AREA_SIZE == NSKC_IR_ADMIN);
static_assert(NSK_PM_OCTETS + 8 * NSK_PM_BINS == NSK_PM_AREA_SIZE);
static_assert(NSKP_VKR + NSK_VKR_SIZE < NSKP_STATS_TS && NSKP_STATS_TS + 4 == NSK_PORT_CACHE_SIZE);
static_assert(NSK_CACHE + NSK_CACHE_SIZE <= NSK_CONTEXT_SIZE);

// The slot cache of a slot element (a port: of its slot); none without a
// context of the family's size.
uint8_t *nsk_cache(element *e);
// Rows of the slot's tables as sized at plug-in (0 to the cache's rows).
int nsk_table_size(element *slot, nsk_table t);
void nsk_set_table_sizes(element *slot, bool stage2);
inline uint8_t *nsk_flow_row(uint8_t *c, int i) { return c + NSKC_FLOW + NSK_FLOW_ROW_SIZE * i; }
inline uint8_t *nsk_vlan_row(uint8_t *c, int i) { return c + NSKC_VLAN + NSK_VLAN_ROW_SIZE * i; }
inline uint8_t *nsk_dscp_row(uint8_t *c, int i) { return c + NSKC_DSCP + NSK_DSCP_ROW_SIZE * i; }
inline uint8_t *nsk_tag_row(uint8_t *c, int i) { return c + NSKC_TAG + NSK_TAG_ROW_SIZE * i; }
inline uint8_t *nsk_lga_block(uint8_t *c, int i) { return c + NSKC_LGA_BLOCKS + 4 * NSK_LGA_BLOCK_WORDS * i; }
// Row status 1 active, 2 not in service, 4 create and go: a present row.
inline bool nsk_row_present(uint32_t status) { return status == 1 || status == 2 || status == 4; }

// The record of a port of the family's own elements.  A port number beyond
// the slot's port count is a broken invariant: logged, then the assertion
// stop.
uint8_t *nsk_data_from_pi(element *port);
uint8_t *nsk_data_from_port_num(element *slot, int port);
// The port's configuration item (RmPortCfgTlv).
uint8_t *nsk_tlv_from_pi(element *port);
// The port's statistics time stamp (RmFamily port_stats_timestamp).
uint8_t *nskyv_port_stats_timestamp(element *port);

// Stage 2 negotiated: items may be exchanged.
bool nsk_stage2(element *slot);

// ---- builders (tlv_fxn) ----------------------------------------------------------------------
// Each writes one item at the start of buf (NSK_TLV_BUF bytes) from the
// cache and answers its length (value length + 2).

int nsk_tlv_fxn_vlan_access_ctrl(element *slot, uint8_t *buf);
int nsk_tlv_fxn_vlan_tag_prio_map(element *slot, uint8_t *buf);
int nsk_tlv_fxn_cos_dscp_map(element *slot, uint8_t *buf);
int nsk_tlv_fxn_vlan_tran_map(element *slot, uint8_t *buf);
int nsk_tlv_fxn_user_port_IR(element *slot, uint8_t *buf);
int nsk_tlv_fxn_traffic_gen(element *port, uint8_t *buf);
int nsk_tlv_fxn_smart_loopback(element *port, uint8_t *buf);
int nsk_tlv_fxn_cable_test(element *port, uint8_t *buf);
int nsk_tlv_fxn_iometrix(element *slot, uint8_t *buf);
int nsk_tlv_fxn_link_aggr(element *slot, uint8_t *buf);
int nsk_tlv_fxn_loss_gain(element *slot, uint8_t *buf);
int nsk_tlv_fxn_perf_mon(element *slot, uint8_t *buf);
// 0 for a text over 192 bytes; "off..." turns the command line off.
int nsk_tlv_fxn_debug_cli(element *slot, const char *text, int text_length, uint8_t *buf);

// The configuration pass's list: entry, element (0 the slot, else that
// port), item type and the reply length to ask for.
struct NskTlvFxn {
    int (*build)(element *e, uint8_t *buf);
    int port;
    uint8_t type;
    int exp;
};
constexpr int NSK_TLV_FXN_COUNT = 16;
constexpr int NSK_TLV_FXN_CPE_COUNT = 12;  // a CPE runs entries 0-11
extern const NskTlvFxn tlv_fxn[NSK_TLV_FXN_COUNT];

// ---- readers (get_tlv_fxn) -------------------------------------------------------------------
// Each asks the module for its item and stores it in the cache: 0, or 1 on
// a failure, which leaves the cache as it was (pages or indexes already
// read stay).

int nsk_get_tlv_fxn_user_port_IR(element *slot);
int nsk_get_tlv_fxn_vlan_access_ctrl(element *slot);
int nsk_get_tlv_fxn_link_aggr(element *slot);
int nsk_get_tlv_fxn_flow_cfg_table(element *slot);
int nsk_get_tlv_fxn_vlan_tran_map(element *slot);
int nsk_get_tlv_fxn_cos_dscp_map(element *slot);
int nsk_get_tlv_fxn_tag_prio_map(element *slot);
int nsk_get_tlv_fxn_smart_loopback(element *slot);
int nsk_get_tlv_fxn_cable_test(element *slot);
int nsk_get_tlv_fxn_iometrix(element *slot);
int nsk_get_tlv_fxn_traffic_gen(element *slot);
int nsk_get_tlv_fxn_loss_gain(element *slot);
int nsk_get_tlv_fxn_perf_mon(element *slot);
int nsk_get_tlv_fxn_traffic_gen_port(element *slot, int port);
int nsk_get_tlv_fxn_perf_mon_data(element *slot);
int nsk_get_tlv_fxn_loss_gain_data(element *slot);
int nsk_get_tlv_fxn_flow_cfg_counters(element *slot);
int nsk_get_tlv_fxn_eep(element *slot);

constexpr int NSK_GET_TLV_FXN_COUNT = 13;
extern int (*const get_tlv_fxn[NSK_GET_TLV_FXN_COUNT])(element *slot);

// ---- senders ---------------------------------------------------------------------------------

// Row `row` of the flow table as item 13: 0, or 1 (no reply, refused); the
// module's rate oper is taken from the reply.
int nskyv_send_flow_cfg_row(element *slot, int row);
// The DSCP and tag-priority maps in one set: 0 when both are accepted, -1.
int nskyv_send_cos_maps(element *slot);
// Empties the module's flow, VLAN translation and DSCP tables (stage 2
// only): 0 when all three were accepted, else 1.
int nskyv_clear_tables(element *slot);

// ---- the cache pass and the poll hooks (vx520_nskyvkq_cache.cpp) ------------------------------

// Plug-in: reads the configuration back from a configured module, or clears
// the tables of a new one.  0, or -1 when the read-back failed (the seeded
// items stay).
int nskyv_get_slot_config(element *slot);
// ElementOps exec_oneshot_cfg: command 129, then every builder of tlv_fxn,
// then the configured mark.  0, or -1 with the one-shot request flag set
// again.
int nskyv_slot_exec_oneshot_cfg(element *slot);
// The reply (len bytes) to the set of item type: 0 accepted (0 or 0x88),
// 1 refused or ill-formed.
int process_tlv_response(element *e, uint8_t type, const uint8_t *buf, int len);
// Records a SET's value bytes in the configuration items: non-zero when the
// SET must go out now (the module is configured, or the id is not one the
// items keep).
int nskyv_UpdateCache(element *slot, uint32_t id, const uint8_t *value, int n);
// The same as the UpdateCache hook of RmHooks.
int nskyv_update_cache_hook(element *slot, uint8_t id, const uint8_t *value, int n);
// RmHooks SlotPoll: talk (local slot) and refresh; always 0.
int nskyv_check_slot_poll(element *slot);
// Handles one talk reply of len bytes: 1 when a debug item asked for more
// output and more is allowed, else 0.
int nsk_process_talk_tlv(element *slot, const uint8_t *buf, int len, bool more_allowed);
// RmHooks PortPoll: cable test, smart loopback and its time-out, traffic
// generator; always 0.
int nskyv_port_poll(element *port);
// ElementOps poll: the user-OAM meta-MIB row, then rmyv_slot_poll.
int nskyv_slot_poll(element *slot);
// The module's configured mark: 1 configured, 0 not (or unreadable).
int nskyv_is_configured(element *slot);
// The slot a talk item's location byte names, or none.
element *nskyv_slot_from_loc(element *slot, uint8_t loc);

constexpr int NSK_TALKS_PER_POLL = 8;
constexpr uint32_t NSK_TAG_CHASSIS_LOOPBACK_TIMEOUT = 196;  // minutes, 0 none
constexpr uint32_t NSK_TAG_PORT_LOOPBACK_ACTION = 549;
constexpr uint32_t NSK_VAR_USER_OAM_1 = 28;
constexpr uint32_t NSK_FUNC_USER_OAM = 224;  // jumper SW2_4: user-port OAM PDU handling
constexpr uint32_t NSK_SET_USER_OAM = 0x1005;

// The configuration store as the loopback time-out reads and writes it;
// tests put their own.
struct NskStore {
    int (*integer_get)(const location *loc, uint32_t tag, int32_t *value, int get_op);
    int (*integer_set)(const location *loc, uint32_t tag, int32_t value, int set_op, sbuf *msg);
};
extern const NskStore *nsk_store;

// ---- slot operations (vx520_nskyvkq.cpp) -----------------------------------------------------

struct SlotOps;

// The RmHooks IsConfigAllowed of the family: 0 refuses the setting of
// configuration item `code` of the slot or of its port (none: the slot's).
int nskyv_IsConfigAllowed(element *slot, element *port, int code);
// The slot operations of the module: the service getters and setters over
// the cache, the row tables, the statistics and the LEDs.
extern const SlotOps nskyvkq_ops;
// Meta-MIB 28 ("User OAM 1"): refuses every write.
int nskyv_slot_set_user_oam_1(element *slot, int32_t value, int set_op);

// ---- port operations (vx520_nskyvkq_port.cpp) --------------------------------------------------

struct PortOps;
// Port 4, or port 3 while the gigabit strap (SLOT_1000M, jumper) is set.
bool nskyv_port_can_aneg(element *port);
// Sets the family's port operations in a port driver's table (both the
// copper and the pluggable port driver take them).
void nskyv_fill_port_ops(PortOps *ops);
