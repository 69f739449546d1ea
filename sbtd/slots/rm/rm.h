// Remote-managed modules: the slot context kept in the slot's private
// memory, the hooks each module family supplies, and the frame transport
// (rm_interface.cpp) through which sbtd talks to the module's controller.
//
// The context is a byte image (`pmem`, 8-bit registers) so that bit-table
// rows address its bytes and the read-only tree copy duplicates it byte for
// byte.  It holds no pointers: every multi-byte field is big-endian and read
// and written through the accessors below, never as a host-order word.  The
// hooks and the download state table are constant per family and hang off
// the slot's driver record (slot_driver.rm_family).
//
// Threads: the senders run on the poller thread only (an exchange blocks it
// for its whole length); the accessors are safe wherever the element is.
#pragma once

#include "libhearth/byteorder.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/element.h"

#include <cstddef>
#include <cstdint>

struct rev_file;
struct sbuf;

// ---- the slot context (RmSlotContext): offsets in pmem -----------------------------

// Status image: the module's blocks as polled (six ports each).
constexpr int RM_IMG_GEN_STATUS = 0;        // RmGenStatus, 54 bytes
constexpr int RM_GEN_STATUS_SIZE = 54;
constexpr int RM_IMG_LOCREM_STATUS = 54;    // RmLocRemStatus, 50 bytes
constexpr int RM_LOCREM_STATUS_SIZE = 50;
constexpr int RM_IMG_IF_STATUS = 104;       // RmIfStatus of port p at + 5 (p - 1)
constexpr int RM_IF_STATUS_SIZE = 5;
constexpr int RM_IMG_STATS = 134;           // statistics of port p at + 392 (p - 1)
constexpr int RM_STATS_SIZE = 392;          // RmMacStats (119), or RmHcStats1 (200) + RmHcStats2 (192)
constexpr int RM_MAC_STATS_SIZE = 119;
constexpr int RM_HC_STATS1_SIZE = 200;
constexpr int RM_HC_STATS2_SIZE = 192;      // 196 with the module's time stamp
constexpr int RM_IMG_PLUGGABLE = 2486;      // A0h then A2h page of port p at + 256 (p - 1)
constexpr int RM_PLUGGABLE_SIZE = 256;
constexpr int RM_PLUGGABLE_PAGE_SIZE = 128;
constexpr int RM_IMG_OAM_CONFIG = 4022;     // RmOamConfig, 36 bytes
constexpr int RM_OAM_CONFIG_SIZE = 36;
constexpr int RM_IMG_OAM_STATS = 4058;      // RmOamStats, 124 bytes
constexpr int RM_OAM_STATS_SIZE = 124;
constexpr int RM_IMG_PORTS = 6;             // ports the image has blocks for
constexpr int RM_STATUS_IMAGE_SIZE = 4184;

// The remote-management block (get_rm); offsets relative to it.
constexpr int RM_BLOCK = 4184;
constexpr int RM_DNLOAD_CTX = 0;            // download context, 548 bytes
constexpr int RM_DNLOAD_CTX_SIZE = 548;
constexpr int RM_DNLOAD_TABLE_SLOT = 548;   // reserved: the state table hangs off the driver record
constexpr int RM_DNLOAD_CTX2 = 552;         // download context continued, 568 bytes
constexpr int RM_DNLOAD_CTX2_SIZE = 568;
constexpr int RM_SEQ = 1120;                // last sequence number sent
constexpr int RM_REMOTE_BOARD_ID = 1121;    // the peer's board id (GET 140)
constexpr int RM_FEATURES = 1122;           // u16 feature flags (RM_FEAT_*)
constexpr int RM_SFP_CHANGE = 1124;         // pluggable change state, ports 1-4 ...
constexpr int RM_SFP_CHANGE_PORT5 = 1128;   // ... and port 5
constexpr int RM_SFP_CHANGE_PORTS = 5;
constexpr int RM_STATE = 1130;              // state flags (RM_STATE_*)
constexpr int RM_SLOT_NUMBER = 1131;        // the module's chassis slot number, sent in frames
constexpr int RM_CO_STATUS = 1132;          // last CO status seen, RM_CO_STATUS_NONE before
constexpr int RM_EXTRA = 1133;              // flags of this implementation (RM_EXTRA_*)
constexpr int RM_TRACE_MASK = 1136;         // u64: high word object, low word message categories
constexpr int RM_TRACE_TEXT = 1144;         // the trace keywords as set
constexpr int RM_TRACE_TEXT_SIZE = 65;      // 64 characters and the terminator
constexpr int RM_BOOT_TEXT = 1209;          // boot information text of the greet
constexpr int RM_BOOT_TEXT_SIZE = 32;
constexpr int RM_HOOKS_SLOT = 1252;         // reserved: the hooks hang off the driver record
constexpr int RM_HOOKS_SLOT_SIZE = 52;
constexpr int RM_DRIVER_USE = 1304;         // driver words up to the configuration items

// Configuration items (absolute offsets) and the context's size.
constexpr int RM_SLOT_CFG = 5536;           // RmSlotCfgTlv, 16 bytes
constexpr int RM_SLOT_CFG_SIZE = 16;
constexpr int RM_PORT_CFG = 5552;           // RmPortCfgTlv of port p at + 20 (p - 1)
constexpr int RM_PORT_CFG_SIZE = 20;
constexpr int RM_CONTEXT_SIZE = 11008;      // with one port; + 20 for every further port

static_assert(RM_IMG_OAM_STATS + RM_OAM_STATS_SIZE <= RM_STATUS_IMAGE_SIZE);
static_assert(RM_BLOCK == RM_STATUS_IMAGE_SIZE);
static_assert(RM_HOOKS_SLOT + RM_HOOKS_SLOT_SIZE == RM_DRIVER_USE);
static_assert(RM_BLOCK + RM_DRIVER_USE <= RM_SLOT_CFG);

constexpr int rm_if_status_at(int port) { return RM_IMG_IF_STATUS + RM_IF_STATUS_SIZE * (port - 1); }
constexpr int rm_stats_at(int port) { return RM_IMG_STATS + RM_STATS_SIZE * (port - 1); }
constexpr int rm_pluggable_at(int port) { return RM_IMG_PLUGGABLE + RM_PLUGGABLE_SIZE * (port - 1); }
constexpr int rm_port_cfg_at(int port) { return RM_PORT_CFG + RM_PORT_CFG_SIZE * (port - 1); }
constexpr int rm_context_size(int ports) { return RM_CONTEXT_SIZE + RM_PORT_CFG_SIZE * (ports > 1 ? ports - 1 : 0); }

// Feature flags (the u16 at RM_FEATURES).
enum : uint16_t {
    RM_FEAT_STATS_TS = 0x0002,      // statistics time stamp negotiated
    RM_FEAT_PM2 = 0x0004,           // performance monitoring 2 negotiated
    RM_FEAT_USER_OAM = 0x0008,      // user OAM negotiated
    RM_FEAT_STAGE2 = 0x0010,        // service-module stage 2 negotiated
    RM_FEAT_CKSUM = 0x0020,         // replies carry checksums
    RM_FEAT_HS = 0x0040,            // handshake register in use
    RM_FEAT_GREET_PENDING = 0x0080,
    RM_FEAT_NO_TIMESTAMP = 0x0400,  // do not ask for the time stamp in the greet
    RM_FEAT_SLOT_KNOWN = 0x0800,    // the module knows its slot number
    RM_FEAT_PEER_SEEN = 0x1000,     // peer's general status seen (local) / peer announced (remote)
    RM_FEAT_LAST_GASP = 0x2000,
    RM_FEAT_SD_SECONDARY = 0x4000,  // secondary trunk signal detect
    RM_FEAT_SD_PRIMARY = 0x8000,    // primary trunk signal detect
};

// State flags: the byte at RM_STATE (the low half of the big-endian word at
// 1128, so polling, 0x8000 of that word, is bit 7 here).
enum : uint8_t {
    RM_STATE_POLLING = 0x80,         // polling enabled
    RM_STATE_FILE_LIST = 0x40,       // a download file list is held
    RM_STATE_GEN_STATUS = 0x20,      // a general status came since plug-in
    RM_STATE_RESET = 0x10,           // a reset was sent: detection reports the slot absent
    RM_STATE_MANAGEABLE = 0x08,      // get_manageable at the first general status
    RM_STATE_PORTS_POLLABLE = 0x04,  // the last slot poll succeeded
    RM_STATE_TRACE_SUPPRESS = 0x02,  // frame traces only with the "poll" object category
    RM_STATE_LOCREM_STATUS = 0x01,   // a local/remote status block came since plug-in
};

// The byte at RM_EXTRA.
enum : uint8_t {
    RM_EXTRA_NO_HS_HOOK = 0x01,  // the greet's WONT 3 took the handshake hook away
};

constexpr uint8_t RM_CO_STATUS_NONE = 255;
constexpr uint8_t RM_PLUGGABLE_REREAD = 0x10;  // of a pluggable change state byte

// The rm block of an element with ELEM_STATE_IN_PMEM and a context-sized
// private memory, else none.
uint8_t *get_rm(const element *e);

inline uint16_t rm_features(const uint8_t *rm) { return get_be16(rm + RM_FEATURES); }
inline bool rm_has_feature(const uint8_t *rm, uint16_t bits) { return (rm_features(rm) & bits) != 0; }
inline void rm_set_features(uint8_t *rm, uint16_t bits, bool on)
{
    uint16_t v = rm_features(rm);
    put_be16(rm + RM_FEATURES, static_cast<uint16_t>(on ? v | bits : v & ~bits));
}
inline bool rm_has_state(const uint8_t *rm, uint8_t bits) { return (rm[RM_STATE] & bits) != 0; }
inline void rm_set_state(uint8_t *rm, uint8_t bits, bool on)
{
    rm[RM_STATE] = static_cast<uint8_t>(on ? rm[RM_STATE] | bits : rm[RM_STATE] & ~bits);
}
inline uint64_t rm_trace_mask(const uint8_t *rm) { return get_be64(rm + RM_TRACE_MASK); }
inline void rm_set_trace_mask(uint8_t *rm, uint64_t mask) { put_be64(rm + RM_TRACE_MASK, mask); }
// The message categories (low word) and object categories (high word).
inline uint32_t rm_trace_messages(const uint8_t *rm) { return static_cast<uint32_t>(rm_trace_mask(rm)); }
inline uint32_t rm_trace_objects(const uint8_t *rm) { return static_cast<uint32_t>(rm_trace_mask(rm) >> 32); }

// ---- roles of an element -----------------------------------------------------------

// A remote slot stands for the peer at the far end of a local module.
inline bool isRemote(const element *e) { return e->loc.remote > 0; }
// The local module whose devices and sequence counter an element uses: the
// element itself, or for a remote element the slot behind its remote parent
// (a port's slot); none when the link is missing.
element *rm_local_module(element *e);

// ---- hooks and the family record ----------------------------------------------------

// Handshake operations and register bits.
constexpr int RM_HS_READ = 0;
constexpr int RM_HS_WRITE = 1;
enum : uint8_t {
    RM_HS_CMD = 0x01,      // the request window is the daemon's to write
    RM_HS_RESP = 0x02,     // a reply is ready
    RM_HS_STAT = 0x04,     // a new status block is ready
    RM_HS_CALL_ME = 0x08,  // the module asks for attention
};

// What a module family plugs into the common remote-management code; any
// entry may be empty (Part of the slot context for the defaults).
struct RmHooks {
    int (*IsTrunkPort)(element *port);
    int (*IsActiveTrunkPort)(element *port);
    element *(*GetActiveTrunkPort)(element *slot);
    // 0 refuses the setting of item `code` on this side.
    int (*IsConfigAllowed)(element *slot, element *port, int code);
    // The download file code, or -1.
    int (*GetFileCode)(int side, const char *file);
    // 0: recorded in the configuration block only, nothing to send.
    int (*UpdateCache)(element *slot, uint8_t id, const uint8_t *value, int n);
    int (*PortToInterface)(element *port, uint8_t *out);
    int (*PortToPortNum)(element *port, uint8_t *out);
    void (*CheckSfpChanged)(element *slot, const uint8_t *locrem_status);
    // kind 0 statistics, 1 interface status, 2 pluggable data.
    int (*IsPortPollAllowed)(element *port, int kind);
    // Reads (RM_HS_READ) or hands back (RM_HS_WRITE) handshake bits.
    int (*handshake)(element *e, int op, uint8_t bits, const char *caller, int call_site);
    int (*SlotPoll)(element *slot);
    int (*PortPoll)(element *port);
};

struct RmSmState;  // a row of a download state table (the download machines')

// Constant per family: the slot_driver record's rm_family points to it, so
// that twins sharing one pmem, remote slots and the read-only copy find it.
struct RmFamily {
    const RmHooks *hooks;
    const RmSmState *dnload_states;
    // The 4-byte statistics time stamp in the record of a port in the
    // family's driver area; none where the family keeps no such record.
    uint8_t *(*port_stats_timestamp)(element *port) = nullptr;
};

// The family record of a slot (a port: of its slot), or none.
const RmFamily *rm_family(const element *e);
const RmHooks *rm_hooks(const element *e);
// The handshake hook in use: none without the family's, or after the greet
// took it away (RM_EXTRA_NO_HS_HOOK).
using rm_hs_fn = int (*)(element *e, int op, uint8_t bits, const char *caller, int call_site);
rm_hs_fn rm_handshake_hook(const element *e);

// ---- frames ------------------------------------------------------------------------------

// Command codes (RmCmdCode).
enum : uint8_t {
    RM_CMD_DL_START = 1,
    RM_CMD_DL_CODE = 2,
    RM_CMD_DL_FINISH = 3,
    RM_CMD_DL_STOP = 4,
    RM_CMD_ACK = 5,
    RM_CMD_NACK = 6,
    RM_CMD_GET_MAC_STATS = 7,
    RM_CMD_GET_SFP_INFO = 8,
    RM_CMD_GET_SFP_DIAG = 9,
    RM_CMD_GET_OAM_CFG = 10,
    RM_CMD_GET_OAM_STATS = 11,
    RM_CMD_GET_GEN_STATUS = 12,
    RM_CMD_GET_IF_STATUS = 13,
    RM_CMD_RESET = 14,
    RM_CMD_SET_LOCAL = 15,
    RM_CMD_SET_REMOTE = 16,
    RM_CMD_GEN_NACK = 20,
    RM_CMD_SLOT_NUMBER = 22,
    RM_CMD_GREET = 23,
    RM_CMD_GREET_REMOTE = 24,
    RM_CMD_SFP_REFRESH = 25,
    RM_CMD_GET_HC_STATS1 = 26,
    RM_CMD_GET_HC_STATS2 = 27,
    RM_CMD_TLV_SET = 0x30,
    RM_CMD_TLV_GET = 0x31,
    RM_CMD_TLV_TALK = 0x60,
    RM_CMD_SLOT_CFG = 129,
    RM_CMD_GET_CFG = 136,
    RM_CMD_GET_REMOTE_GEN_STATUS = 140,  // sent as GET 12 for side 0
};

// Frame fields (RmFrame) and reply bytes.
constexpr int RM_F_SEQ = 0;
constexpr int RM_F_CMD = 1;
constexpr int RM_F_SLOT = 2;
constexpr int RM_F_LEN = 3;
constexpr int RM_F_SIDE = 4;
constexpr int RM_F_HEADER = 4;             // seq, cmd, slot, len
constexpr uint8_t RM_SIDE_LOCAL = 1;       // the module itself
constexpr uint8_t RM_SIDE_REMOTE = 0;      // its peer
constexpr uint8_t RM_SET_ACK = 'P';
constexpr uint8_t RM_SET_NACK = 'Q';
constexpr uint8_t RM_CFG_ITEM_SLOT = 0x21;     // the slot item's type, asked by GET 136
constexpr uint8_t RM_CFG_REMOTE = 0x80;        // GET 136 for the peer's block
constexpr int RM_RESPONSE_MAX = 206;           // bytes the reply window gives at most
constexpr int RM_XCHG_REPLY = 203;             // bytes an exchange reads
constexpr int RM_MESSAGE_MAX = 253;            // rm_message's bodies stay below
constexpr int RM_DNLOAD_STATUS_SIZE = 6;

// Download status record bytes (rm_dnload_message).
enum : uint8_t {
    RM_DL_ACK = 5,
    RM_DL_NACK = 6,
    RM_DL_NO_REPLY = 15,
};

// Trace categories the senders tag frames with (message-category word).
enum : uint32_t {
    RM_TRACE_GET = 0x1,
    RM_TRACE_SET = 0x2,
    RM_TRACE_CMD = 0x4,
    RM_TRACE_DL = 0x8,
    RM_TRACE_STATUS = 0x10,
    RM_TRACE_GREET = 0x20,
    RM_TRACE_RESP_ERR = 0x40,
    RM_TRACE_CKSUM_ERR = 0x80,
    RM_TRACE_HS = 0x100,
    RM_TRACE_BLK_CFG = 0x400,
    RM_TRACE_HC_STATS = 0x2000000,
    RM_TRACE_STATS = 0x4000000,
    RM_TRACE_TALK = 0x40000000,
};
constexpr int RM_TRACE_REQUEST = 1;  // rm_trace_msg's direction
constexpr int RM_TRACE_REPLY = 0;

// Ones complement of the 8-bit sum of n bytes (0xFF for none); a frame
// that ends in its checksum sums to 0.
uint8_t RmBufCksum(const uint8_t *bytes, int n);

// ---- senders (poller thread) -------------------------------------------------------------
// All answer 0 on success and 1 on failure unless said otherwise, and log
// every failure.  Buffers come with their size: a reply that claims more
// than was read, or more than the caller's room, is a failed reply.

// Exchange (greet, SFP refresh): copies the reply from its len byte on, len
// bytes, into reply (room bytes).
int rm_xchg_message(element *e, uint8_t cmd, const uint8_t *data, int n, uint8_t *reply, int room);
// GET: index -1 for none; copies n bytes of reply data into buf.
int rm_get_message(element *e, uint8_t cmd, int index, uint8_t *buf, int n);
// GET of the configuration block (136): copies n bytes from reply byte 2.
int rm_get_cfg_message(element *e, uint8_t cmd, uint8_t *buf, int n);
// Command: success only on an ACK.
int rm_cmd_message(element *e, uint8_t cmd, const uint8_t *data, int n);
// SET (15 local, 16 remote) of parameter id with n value bytes; offered to
// the UpdateCache hook first.
int rm_set_cmd_message(element *e, uint8_t cmd, uint8_t id, const uint8_t *value, int n);
// Download sub-command 1-4; status gets the 6-byte record.  0 for an ACK.
int rm_dnload_message(element *e, uint8_t sub, const uint8_t *data, int n, uint8_t status[RM_DNLOAD_STATUS_SIZE]);
// TLV (48, 49, 96): sends n bytes of tlv (none for a talk), reads m + 5,
// copies the reply's data over tlv (room bytes).  Answers the data length;
// 0 on failure.
int rm_tlv_message(element *e, uint8_t cmd, uint8_t *tlv, int n, int m, int room);
// TLV-module download command: copies the reply (len + 4 bytes) over data
// (room bytes) when it carries data.
int nsk_dnload_message(element *e, uint8_t cmd, uint8_t *data, int n, int room);
// Reply length of a TLV-module download command.
int nsk_resp_len(uint8_t cmd);
// A frame of the body (cmd, slot, len, ...) with no reply read; n < 253.
int rm_message(element *e, const uint8_t *body, int n);
// The status window: with the handshake, only when STAT is the daemon's.
// 0 with *fresh set when block holds a new block (filled, checksum good),
// 0 with *fresh clear when there was nothing new; 1 on a failed read.
int rm_get_status(element *e, uint8_t block[RM_LOCREM_STATUS_SIZE], int *fresh);
// The same block as the module shows it now, announced or not: STAT is
// neither asked for nor handed back.
int rm_get_status_now(element *e, uint8_t block[RM_LOCREM_STATUS_SIZE], int *fresh);
// min(n, 206) bytes of the reply window, buf zeroed first: 0 if all came.
int rm_response(element *e, uint8_t *buf, int n);
// The command area as the module holds it (diagnostics), after CMD ownership.
int rm_read_cmd(element *e, uint8_t *buf, int n);
// n raw bytes to the module's own device at offset.
int rm_access(element *e, int offset, int n, const uint8_t *bytes);
// Hands handshake bits back when the handshake is in use.
int rm_clear_hs(element *e, uint8_t bits, const char *caller, int call_site);
// 0 once all bits are owned (at once without handshake); 1 after 3 refusals.
int rm_wait_ownership(element *e, uint8_t bits, const char *caller, int call_site);
// The reply check of the senders: 0 good.
int rm_process_resp(element *e, uint8_t req_cmd, const uint8_t *reply, int n);
// The handshake hook of the drivers: op RM_HS_READ answers 0 when every
// requested bit is owned, else the value read (1 for none or a failure);
// RM_HS_WRITE hands the requested bits back: 0, or 1 on a failure.
int rm_slot_handshake(element *e, int op, uint8_t bits, const char *caller, int call_site);

// ---- tracing (rm_trace.cpp) ------------------------------------------------------------------

// Traces one frame (direction RM_TRACE_REQUEST or RM_TRACE_REPLY) under the
// heading its category selects in the element's trace mask: a hex dump,
// then the decoded text.  With "resperr", a response error also dumps the
// two requests before it and the command area.  Poller thread only.
void rm_trace_msg(element *e, const uint8_t *bytes, int n, uint32_t category, int direction);
// Forgets the requests kept for response-error dumps.
void rm_trace_forget_requests(void);
// The element's message-category bits and-ed with category; 0 without rm block.
uint32_t ck_rm_trace(const element *e, uint32_t category);
// The trace category of a TLV frame (48, 49) of that item type: 0 when the
// slot traces no messages or the type has none.
uint32_t rm_tlv_category(const element *e, uint8_t type);

// The RmTrace keywords: a keyword's mask is high << 32 | low, the low word
// the message categories above, the high word the service modules' object
// categories.  The table ends with an empty keyword.
struct rm_trace_keyword {
    const char *text;
    uint32_t high;
    uint32_t low;
};
extern const rm_trace_keyword rm_trace_keywords[];
// The mask of one keyword; 0 for an unknown word.
uint64_t rm_trace_keyword_mask(const char *word);
// SlotOps setRmTrace: keywords split at blanks, commas and tabs.  CHECK
// refuses a text without a known keyword (-95); COMMIT stores the mask
// ("off": 0) and the first 64 characters.  An empty text at COMMIT turns
// tracing off.
int rm_slot_set_rm_trace(element *slot, const char *text, int32_t length, int set_op);
// SlotOps getRmTrace: admin "N/A", operational the stored keywords.
int rm_slot_get_rm_trace(element *slot, const char **text, int32_t *length, int get_op);

// ---- transport state (poller thread only, hence unlocked) ------------------------------

enum rm_sender {
    RM_SND_XCHG,
    RM_SND_GET,
    RM_SND_GET_CFG,
    RM_SND_CMD,
    RM_SND_SET,
    RM_SND_DNLOAD,
    RM_SND_TLV,
    RM_SND_NSK,
    RM_SENDERS,
};

struct rm_transport_state {
    uint8_t hs_read;                  // last value read from a handshake register
    int last_reply_len;               // bytes of the last reply read (the tracer's)
    int high_water[RM_SENDERS][2];    // reply polls used, [sender][0 local, 1 remote]
};
extern rm_transport_state rm_transport;

// ---- hook dispatchers ----------------------------------------------------------------------
// The family's hooks with the answer of a missing one; an element without
// rm block or family counts as having none.

// 0 refuses the setting of item code on this side; allowed without a hook.
int rm_hook_IsConfigAllowed(element *slot, element *port, int code);
// The hooks of the port's slot: false, or none, without them.
bool rm_hook_IsTrunkPort(element *port);
bool rm_hook_IsActiveTrunkPort(element *port);
element *rm_hook_GetActiveTrunkPort(element *slot);
// 0 and the module's number of the port; -1 without a hook.
int rm_hook_PortToInterface(element *port, uint8_t *out);
int rm_hook_PortToPortNum(element *port, uint8_t *out);
// True to poll (kind 0 statistics, 1 interface status, 2 pluggable data);
// refused without a hook.
bool rm_hook_IsPortPollAllowed(element *port, int kind);

// ---- greet (rm_greet.cpp, poller thread) ---------------------------------------------------

// Option list types and numbers of the greet.
enum : uint8_t {
    RM_GREET_WILL = 1,
    RM_GREET_WONT = 2,
    RM_GREET_DO = 3,
    RM_GREET_DONT = 4,
    RM_GREET_BOOT_INFO = 16,
};
enum : uint8_t {
    RM_OPT_STAT_RESP = 1,
    RM_OPT_CKSUM = 2,
    RM_OPT_HANDSHAKE = 3,
    RM_OPT_STAGE2 = 4,
    RM_OPT_USER_OAM = 5,
    RM_OPT_PM2 = 6,
    RM_OPT_TIMESTAMP = 7,
};
constexpr int RM_GREET_REQUEST_SIZE = 10;
constexpr int RM_BOOT_INFO_LEN = 76;        // current boot information; text at value byte 44
constexpr int RM_BOOT_INFO_OLD_LEN = 44;    // older form: the boot text stays
constexpr int RM_BOOT_INFO_TEXT_AT = 44;

// Greets the local module (command 23) with the handshake bit set for the
// exchange only; 0 after the reply was taken (slot number then known), -1.
int rm_send_greet_message(element *slot);
// Greets the remote peer (command 24) into the remote element's block; 0 or -1.
int rm_send_remote_greet_message(element *slot);
// Takes a greet reply as rm_xchg_message hands it over: reply[0] is the
// reply's len, then len - 1 option bytes; room is the bytes of reply that
// hold data.  Sets and clears feature bits and the boot text; never reads
// past min(len, room) bytes.
void rm_process_greet_msg(element *slot, const uint8_t *reply, int room);
// 1 when the module knows its slot number (at once for a remote element),
// after greeting it or sending the number when it did not; else 0.
int RmCheckSlotNumberSet(element *slot);
// Command 22 with the slot number unless it is known: 0, or -1.
int rm_set_slot_num(element *slot);

// ---- the slot context's life cycle (rm_slot.cpp, poller thread) ------------------------------

// Item codes and values of the configuration block.
constexpr uint8_t RM_CFG_ITEM_PORT = 0x31;
constexpr uint8_t RM_CFG_VERSION = 1;
constexpr uint8_t RM_ROLE_CPE = 0x80;           // byte 4 of every item
constexpr uint8_t RM_SLOT_CFG_CO_ENABLED = 0x08;  // byte 6 of the slot item
constexpr uint8_t RM_SLOT_CFG_USER_PORT = 4;    // byte 9 of the slot item: the preferred user port
constexpr uint8_t RM_PORT_CFG_ENABLED = 0x80;   // byte 6 of a port item
enum {
    RM_CFG_TYPE = 0,
    RM_CFG_LENGTH = 1,
    RM_CFG_VER = 2,
    RM_CFG_SLOT = 3,
    RM_CFG_ROLE = 4,
    RM_CFG_PORT = 5,            // port items
    RM_CFG_FLAGS = 6,
    RM_CFG_PREFERRED_PORT = 9,  // the slot item
};
constexpr int RM_CFG_RESET_ITEM = 254;          // IsConfigAllowed's item of a reset
constexpr uint8_t RM_SET_MARK = 32;             // SET parameter of the configured mark

// ElementOps plugin of remote-managed slots: a fresh context (status image,
// rm block, configuration items), the loader, then default_slot_plugin's
// answer; -1 when memory is short.
int rm_slot_plugin(element *slot);
// After the plug-in outside the discovery pass, with the path open: the
// slot number (local), then the status polls; the general status poll's
// answer (0, or 1).
int RmInitSlot(element *slot);
// ElementOps plugout: forgets a remote peer on its local module, releases a
// held download list, then default_slot_plugout.
int rm_slot_plugout(element *slot);
// ElementOps detect of slots and ports (ports go to rm_port_detect).
void rm_slot_detect(element *e, int flags, int forced_idc);
void rm_port_detect(element *port, int flags, int forced_idc);
// ElementOps is_ready: 1 when the reply window reads and is not all zero.
int rm_dflt_slot_is_ready(element *slot);
int rm_slot_firstpoll(element *slot);
int rm_port_plugin(element *port);
int rm_port_plugout(element *port);
// The configured mark: SET 32 = 1 (0 or 1); cleared: SET 32 = 0, then STAT
// handed back, whose result is answered.  Tables take them through a
// void-returning wrapper.
int rm_slot_set_mark(element *slot);
int rm_slot_clear_mark(element *slot);
// ElementOps get_mark: 0 and the mark, or the bit read's failure.
int rm_slot_get_mark(element *slot, int *mark);
// SlotOps setReset: kind 5 or 7 resets the module at SET_OP_COMMIT; -95
// when refused, -1 when the module did not take it.
int rm_slot_set_reset(element *slot, int32_t kind, int set_op);
// ElementOps exec_oneshot_cfg: sends the configuration block (command 129)
// of a read-write slot and sets the mark; the command's result, 0 when
// nothing was to send.
int rm_slot_exec_oneshot_cfg(element *slot);
// The one-shots' wait for the module's role: until its general status is
// read since the plug-in, sets the slot's one-shot request and answers
// true (the detection pass retries); a fresh module that has not answered
// yet would otherwise never be configured.
bool rm_oneshot_waits_for_status(element *slot);
// SlotOps getters.
int rm_slot_get_mac_address(element *slot, MIB_OctetString *value, int get_op);
int rm_slot_get_upgradable(element *slot, int32_t *value, int get_op);
void rm_slot_get_SupportsEfm(element *slot, int32_t *value);
int rm_port_get_SupportsEfm(element *port, int32_t *value);
// PortOps getPluggablesData: n bytes of page 0-3 from the status image.
int rm_port_get_pluggables_data(element *port, int page, int offset, uint8_t *buf, int n);
// A port's remote location (chassis, slot or port of the unit behind it):
// its peer's when it has one, else as `source` says for this port: nothing,
// the words the port itself was given, or the peer of its partner port
// (1 for 2, 2 for 1), whose unit port is the other one.  The service
// modules of both folders answer by it, each with its own `source`.
enum rm_loc_word { RM_LOC_CHASSIS, RM_LOC_SLOT, RM_LOC_PORT };
enum rm_loc_source { RM_LOC_NONE, RM_LOC_OWN, RM_LOC_PARTNER };
int rm_remote_location(element *e, rm_loc_word w, int32_t *value, int get_op,
                       rm_loc_source (*source)(const element *port, rm_loc_word w));
// Ports 1 and 2 share one remote unit, the others each have their own.
rm_loc_source rm_loc_pair_source(const element *port, rm_loc_word w);
// PortOps getRMChassis, getRMSlot, getRMPort by that rule.
int rm_port_get_rm_chassis(element *e, int32_t *value, int get_op);
int rm_port_get_rm_slot(element *e, int32_t *value, int get_op);
int rm_port_get_rm_port(element *e, int32_t *value, int get_op);

// ---- roles ----------------------------------------------------------------------------------
// Each is false without rm block and on a failed bit read.

bool RmIsActiveCo(element *slot);
bool RmIsInactiveCo(element *slot);
bool RmIsUndefinedCo(element *slot);
bool RmOamIsStable(element *slot);
bool RmActiveTrunkLinkIsUp(element *slot);
bool RmIsHCStatsType(element *port);
bool RmIsSolo(element *slot);
bool RmIsCpe(element *slot);
bool RmIsDualHomed(element *slot);
bool RmCoCpeChanged(element *slot);
bool RmIsPollable(element *slot);
bool RmIsReadWrite(element *slot);
bool RmAnyLoopbackActive(element *slot);
bool RmIsYv(element *slot);
bool RmIsT1E1(element *slot);

// CO status values (general status byte 13).
enum : uint8_t {
    RM_CO_UNDEFINED = 1,
    RM_CO_ACTIVE = 2,
    RM_CO_INACTIVE = 3,
    RM_CO_LINKED = 4,
};
constexpr int RM_GEN_CO_STATUS = 13;        // general status byte
constexpr int RM_GEN_MAC = 1;               // general status bytes 1-6
constexpr int RM_GEN_REMOTE_BOARD = 12;     // general status byte of some peers' board id
constexpr int RM_LOCREM_TRUNK = 1;          // local/remote status byte: bit 0 trunk link
constexpr uint8_t RM_LOCREM_TRUNK_UP = 0x01;
constexpr int RM_LOCREM_OAM = 2;            // local/remote status byte: bit 3 OAM stable
constexpr uint8_t RM_LOCREM_OAM_STABLE = 0x08;
constexpr int RM_IMG_CPE_CONFIGURED = 63;   // status image byte, bit 0x02: the CPE was configured
constexpr uint8_t RM_CPE_CONFIGURED = 0x02;

// Sets polling on or off ("Polling enabled/disabled" on a change).
void RmSetPolling(element *slot, bool on);
// The peer's board id in a general status (54 bytes), 0 when unknown.
uint8_t RmGetRemBoardId(const uint8_t *gen_status);
// The type code of the remote slot behind a local module, from its remote
// board id; 0 for none.
int32_t RmGetRemSlotType(element *local_slot);

// ---- polling (rm_poll.cpp, poller thread) ---------------------------------------------------

// ElementOps poll of remote-managed slots: the status window, the general
// status and the OAM statistics into the image, the traps of changes, then
// default_slot_poll.  0, or 1 when a status read failed (the ports are then
// not polled in this pass).
int rm_slot_poll(element *slot);
// ElementOps poll of their ports: interface status, statistics and the
// pluggable pages into the slot's image.  0, or 1 when nothing or not all
// could be read; or-ed with sg_port_poll's answer.
int rm_port_poll(element *port);
// The local/remote status poll: 0, or 1 after "failed poll Local/Remote status".
int RmPollLocRemStatus(element *slot);
// The module's status block read now (`rm_get_status_now`) and taken as
// the poll takes a new one, on its own connection: 0, or 1 when it could
// not be read or did not pass its checks.  What a configured mark is read
// from: a module swapped in without a gap the daemon could see announces
// nothing, and the block kept would speak for the one that went.
int RmReadLocRemStatus(element *slot);
// slot_driver far_end of the remote-managed families: the local module's
// status block read now; its peer is there while the OAM link is stable and
// the block names the peer's board.  -1 when the block cannot be read.
int rm_far_end(element *unit);
// The general status poll into the status image: 0, or 1.
int RmPollGenStatus(element *slot, uint8_t *image);
// Takes a filled status block with a good checksum as the module of slot
// sees it (a remote element's halves still the CO's way round): signal
// detect and last-gasp flags, the last-gasp trap, the pluggable change
// state, the block into the image.
void rm_process_loc_status(element *slot, uint8_t block[RM_LOCREM_STATUS_SIZE]);
// Hooks of most families: the pluggable change counters of the local side;
// kind 0 statistics, 1 interface status (never), 2 pluggable data (port
// code 125); the port's element number (0).
void rm_ops_CheckSfpChanged(element *slot, const uint8_t *locrem_status);
int rm_ops_IsPortPollAllowed(element *port, int kind);
int rm_ops_PortToPortNum(element *port, uint8_t *out);
// The change state byte (counter | RM_PLUGGABLE_REREAD) of port 1-5, or none.
uint8_t *rm_sfp_change_state(uint8_t *rm, int port);
// The port's statistics time stamp (4 bytes) in its family's driver area,
// or none.
uint8_t *rm_port_stats_timestamp(element *port);

// ---- status records (rm_status.cpp) ---------------------------------------------------------
// Decoders of the blocks in the status image; every multi-byte field is
// big-endian.  Texts are static; "unknown" for values without a name.

// General status (RmGenStatus).
constexpr int RM_GEN_BOARD = 0;
constexpr int RM_GEN_APP_REV = 7;  // 0xFE/0xFF: the text at RM_GEN_APP_TEXT
constexpr int RM_GEN_FPGA_REV = 8;  // 0xFE/0xFF: the word at RM_GEN_FPGA_WORD
constexpr int RM_GEN_MODE = 9;
constexpr int RM_GEN_DIP1 = 10;
constexpr int RM_GEN_DIP2 = 11;
constexpr int RM_GEN_SUB_BOARD = 12;
constexpr int RM_GEN_APP_TEXT = 14;
constexpr int RM_GEN_FPGA_WORD = 46;
constexpr int RM_GEN_FLAGS = 50;
constexpr int RM_GEN_CPLD = 51;
constexpr int RM_GEN_APP_TEXT_SIZE = 32;  // bytes 14-45
constexpr int RM_REV_TEXT_SIZE = RM_GEN_APP_TEXT_SIZE + 1;
constexpr uint8_t RM_GEN_MODE_PREAMBLE = 0x01;
constexpr uint8_t RM_GEN_MODE_PACKET = 0x04;
constexpr uint8_t RM_GEN_FLAG_PRESTD_OAM = 0x01;
enum : uint8_t {
    RM_BOARD_NONE = 0,  // the module has not filled the block
    RM_BOARD_T1E1 = 14,  // variant in byte 12
    RM_BOARD_GRMYVKQ = 19,
    RM_BOARD_EFRMYVKQ = 21,
    RM_BOARD_FJW_RM = 23,
    RM_BOARD_NSKYVKQ = 35,
    RM_BOARD_EF_T1E1 = 255,  // variant in byte 12
};
enum : uint8_t {
    RM_CO_NOTCO = 0,
    RM_CO_OVERFLOW = 5,
};
const char *rm_board_name(uint8_t board);
// The variant name of a T1/E1 board (14 or 255).
const char *rm_sub_board_name(uint8_t board, uint8_t sub);
// TDM ports of a T1/E1 variant: 1 for 1-6, 4 for 129-134, else 0.
int rm_tdm_ports(uint8_t sub);
const char *rm_co_status_name(uint8_t status);
// The application revision as text: the number, or the module's text
// (at most 32 bytes, ending at byte 45 without its zero).
void rm_gen_app_revision(const uint8_t *gen, char out[RM_REV_TEXT_SIZE]);
// The FPGA revision: byte 8, or the word of bytes 46-49.
uint32_t rm_gen_fpga_revision(const uint8_t *gen);

// Local/remote status (RmLocRemStatus) and its side status (RmSideStatus).
constexpr int RM_LR_LOCAL_GEN = 0;
constexpr int RM_LR_REMOTE_GEN = 3;
constexpr int RM_LR_LOCAL_SIDE = 6;
constexpr int RM_LR_REMOTE_SIDE = 26;
constexpr int RM_LR_CKSUM = 48;
constexpr int RM_LR_FILLED = 49;
constexpr int RM_LR_GEN_SIZE = 3;
constexpr int RM_LR_SIDE_SIZE = 20;
constexpr uint8_t RM_LR_LAST_GASP = 0x04;  // first general byte
constexpr int RM_SIDE_SFP_COUNTERS = 0;  // u16: four 4-bit counters, port 1 in bits 15-12
constexpr int RM_SIDE_FLAGS = 2;
constexpr int RM_SIDE_CONFIG = 3;
constexpr int RM_SIDE_TDM = 12;  // boards 14/255: two bytes per TDM port
constexpr uint8_t RM_SIDE_SD_PRIMARY = 0x80;  // RM_SIDE_FLAGS
constexpr uint8_t RM_SIDE_SD_SECONDARY = 0x40;
constexpr int RM_SFP_COUNTER_PORTS = 4;
// The 4-bit change counter of port 1-4 in a side status.
uint8_t rm_side_sfp_counter(const uint8_t *side, int port);
enum rm_preamble { RM_PREAMBLE_UNKNOWN, RM_PREAMBLE_LONG, RM_PREAMBLE_SHORT };
rm_preamble rm_side_preamble(const uint8_t *side);
const char *rm_preamble_name(rm_preamble p);
// A TDM port of a T1/E1 side status.
struct rm_tdm_status {
    uint8_t cable_length;  // 0-7; names for 0-4
    bool long_haul, enabled, term_100_ohm, ami, loopback;
    bool rx_ais, t1, tx_los, rx_los;
};
// Fills out[0 .. n) for the variant's TDM ports; answers n (0-4).
int rm_side_tdm_ports(const uint8_t *side, uint8_t sub_board, rm_tdm_status out[4]);
const char *rm_cable_length_name(uint8_t code);

// Interface status (RmIfStatus).
struct rm_if_status {
    uint8_t port_type, phys_type;
    bool trunk, admin_on, running, admin_main, main, full_duplex, aneg, copper;
    uint8_t max_speed, speed;  // 0 n/a, 1 10M, 2 100M, 3 1G
    bool sfp_present;
};
rm_if_status rm_decode_if_status(const uint8_t *b);

// One field of a statistics block: its offset, its valid bit (-1 none) and
// its width in bytes (a counter 4, or 8 high word first; a flag 1; a MAC 6).
struct rm_counter {
    const char *name;
    int at;
    int valid_bit;
    int width;
};
// MAC statistics (RmMacStats): the u32 valid mask at 0, then the fields in
// the order of their valid bits, 31 down to 3.
constexpr int RM_MAC_FIELDS = 29;
extern const rm_counter rm_mac_fields[RM_MAC_FIELDS];
bool rm_stats_valid(const uint8_t *stats, int bit);
// The field's big-endian value.
uint64_t rm_counter_value(const uint8_t *stats, const rm_counter &c);
// High-capacity statistics: RmHcStats1 (u64 mask at 0, counters with bits
// 63..40) and RmHcStats2 (counters valid by the same bits).
constexpr int RM_HC_COUNTERS = 24;
extern const rm_counter rm_hc1_counters[RM_HC_COUNTERS];
extern const rm_counter rm_hc2_counters[RM_HC_COUNTERS];
bool rm_hc_valid(const uint8_t *hc1, int k);  // counter k 0-23
constexpr int RM_HC_STATS2_TS_SIZE = 196;  // with the time stamp

// OAM configuration (RmOamConfig) and statistics (RmOamStats).
constexpr int RM_OAM_CFG_REVISION = 0;
constexpr int RM_OAM_CFG_OUI = 2;
constexpr int RM_OAM_CFG_DEVICE = 6;
constexpr int RM_OAM_CFG_VERSION = 8;
constexpr int RM_OAM_CFG_MAX_PDU = 10;
// "3.3" for 33.
void rm_oam_revision(const uint8_t *cfg, char *out, size_t size);
constexpr int RM_OAM_COUNTERS = 27;
extern const rm_counter rm_oam_counters[RM_OAM_COUNTERS];
constexpr int RM_OAM_LOCAL_FLAGS = 108;
constexpr int RM_OAM_REMOTE_FLAGS = 110;
constexpr int RM_OAM_LOCAL_MAC = 112;
constexpr int RM_OAM_REMOTE_MAC = 118;

// ---- shared settings (rm_settings.cpp) ------------------------------------------------------
// Setters: -95 when the element is not manageable, the family's
// IsConfigAllowed refuses the item or the value is not accepted; only
// SET_OP_COMMIT sends, and answers -1 when the module did not take it.
// Schema values: 2 off / disabled, 3 on / enabled unless said otherwise.

// 25 CO dual active, 26 inactive: SET 23.
int rm_slot_set_operation_type(element *slot, int32_t value, int set_op);
int rm_slot_set_redundancy(element *slot, int32_t value, int set_op);
// 2 single CO, 3 dual COs: recorded in the configuration block.
int rm_slot_set_homing(element *slot, int32_t value, int set_op);
int rm_port_set_flow_control(element *port, int32_t value, int set_op);
// 0 (off) to 1000; above is -96, also at COMMIT.
int rm_port_set_threshold(element *port, int32_t value, int set_op);
// 2 half, 3 full; 2 10, 3 100 Mbit/s; 2 off, 3 on: one SET 7 from the
// port's configuration item with the one field changed.
int rm_port_set_duplex(element *port, int32_t value, int set_op);
int rm_port_set_speed(element *port, int32_t value, int set_op);
int rm_port_set_autoneg(element *port, int32_t value, int set_op);
// 2 MDI, 3 MDIX.
int rm_port_set_mdi_pinout(element *port, int32_t value, int set_op);
// Any value at CHECK; above 254 answers -1 at COMMIT.
int rm_port_set_auto_neg_wait(element *port, int32_t value, int set_op);
// By the port's interface number (SET 34).
int rm_port_set_enable(element *port, int32_t value, int set_op);
// By the port's number (SET 2), for user ports.
int rm_user_port_set_enable(element *port, int32_t value, int set_op);
int rm_port_set_lin(element *port, int32_t value, int set_op);
// 2 standby, 3 active, sent as they are.
int rm_port_set_select_link(element *port, int32_t value, int set_op);
// 2 standard, 3 variable: recorded in the configuration block; the slot's
// manageability counts.
int rm_port_set_preamble_len(element *port, int32_t value, int set_op);

// Getters.
int rm_slot_get_operation_type(element *slot, int32_t *value, int get_op);
int rm_slot_get_homing(element *slot, int32_t *value, int get_op);
int rm_slot_get_redundancy(element *slot, int32_t *value, int get_op);
int rm_port_get_flow_control(element *port, int32_t *value, int get_op);
// 0x80000000 while the slot has no threshold in force, else the stored
// setting; takes the tree lock for reading.
int rm_port_get_threshold(element *port, int32_t *value, int get_op);
int rm_port_get_select_link(element *port, int32_t *value, int get_op);
int rm_port_get_preamble_len(element *port, int32_t *value, int get_op);
int rm_port_get_auto_neg_wait(element *port, int32_t *value, int get_op);

// ---- what the slot context calls of the parts built after it -------------------------------
// (rm_neighbours.cpp holds their simplest correct form until then.)

// The decoded text of a traced frame (after its dump).
void rm_decode(element *e, uint32_t category, const uint8_t *bytes, int n);
// The TLV-module download trace: on with bit 0x200 ("nsk") of the low
// trace word.
void set_nsk_trace(uint32_t low_word);

// ---- firmware download (rm_dnload.cpp, poller thread) ----------------------------------------

// A driver's firmware file list: member names of the package, the version
// member first, ending with an entry without a name.
struct firmware_file {
    const char *name;
};

// The download context: offsets in the rm block.  The file list and its
// open members are the live element's (its loader's kind data); the bytes
// at RM_DL_LIST and RM_DL_CURRENT only keep their room.
constexpr int RM_DL_LIST = RM_DNLOAD_CTX;              // 8 bytes
constexpr int RM_DL_COUNTER = RM_DNLOAD_CTX + 8;       // u8, packet counter
constexpr int RM_DL_STATE = RM_DNLOAD_CTX + 9;         // u8, RM_DL_ST_*
constexpr int RM_DL_PHASE = RM_DNLOAD_CTX + 10;        // u8, RM_DL_PHASE_*
constexpr int RM_DL_FILE_CODE = RM_DNLOAD_CTX + 11;    // u8, from the GetFileCode hook
constexpr int RM_DL_CURRENT = RM_DNLOAD_CTX + 12;      // 4 bytes
constexpr int RM_DL_PACKET = RM_DNLOAD_CTX + 16;       // the last code packet, 256 bytes
constexpr int RM_DL_PACKET_SIZE = 256;
constexpr int RM_DL_PACKET_LEN = RM_DNLOAD_CTX + 272;  // u8
constexpr int RM_DL_FILE_SIZE = RM_DNLOAD_CTX + 273;   // u32
constexpr int RM_DL_ERROR = RM_DNLOAD_CTX + 277;       // u32, RM_DL_ERR_* or a NACK's
constexpr int RM_DL_DEADLINE = RM_DNLOAD_CTX + 281;    // u32 seconds, u32 nanoseconds (monotonic)
constexpr int RM_DL_BYTES_SENT = RM_DNLOAD_CTX + 289;  // u32, of the current file
constexpr int RM_DL_PATH = RM_DNLOAD_CTX2;             // the package, text of 256 bytes
constexpr int RM_DL_PATH_SIZE = 256;
constexpr int RM_DL_REQUEST = RM_DNLOAD_CTX2 + 256;    // u32, the loader request's id
constexpr int RM_DL_TOTAL = RM_DNLOAD_CTX2 + 260;      // u32, bytes of every listed file
static_assert(RM_DL_BYTES_SENT + 4 <= RM_DNLOAD_CTX + RM_DNLOAD_CTX_SIZE);
static_assert(RM_DL_TOTAL + 4 <= RM_DNLOAD_CTX2 + RM_DNLOAD_CTX2_SIZE);

// Events and states of the machine.
enum : int {
    RM_DL_EV_START = 1,
    RM_DL_EV_STOP = 4,
    RM_DL_EV_TICK = 254,
};
enum : uint8_t {
    RM_DL_ST_INACTIVE = 0,
    RM_DL_ST_STARTING = 1,
    RM_DL_ST_SENDING = 2,
    RM_DL_ST_STOPPING = 3,
    RM_DL_ST_WAIT_ACK = 4,
    RM_DL_ST_WAIT_START = 5,
    RM_DL_STATES = 6,
};
enum : uint8_t {
    RM_DL_PHASE_REMOTE = 0,  // the peer is loaded first
    RM_DL_PHASE_LOCAL = 1,
};
// Error codes kept in the context (a NACK's code 0x70-0x78 less 109 besides).
enum : uint32_t {
    RM_DL_ERR_NACK = 3,
    RM_DL_ERR_NO_REPLY = 5,
    RM_DL_ERR_SEEK = 9,
    RM_DL_ERR_READ = 10,
    RM_DL_ERR_CODE_PKT = 12,
    RM_DL_ERR_FINISH_TIMEOUT = 14,
    RM_DL_ERR_START_TIMEOUT = 15,
    RM_DL_ERR_NACK_17 = 16,
};
// Answers of the handlers and of the list builder.
enum : int {
    RM_DL_OK = 4,
    RM_DL_STOPPED = 5,  // the module did not answer in time, or refused a start
    RM_DL_REFUSED = 6,
    RM_DL_LIST_ERROR = 8,
    RM_DL_NOTHING = 11,
};
constexpr int RM_DL_CODE_MAX = 250;           // code bytes of a packet
constexpr int RM_DL_VERSION_MAX = 48;         // bytes read of the version member
constexpr int RM_DL_NAME_SIZE = 32;           // of a listed member's name
constexpr uint32_t RM_DL_FINISH_WAIT_S = 300;
constexpr uint32_t RM_DL_START_WAIT_S = 5;

// A row of a download state table: the handler of the state (event in,
// answer out) and its label in the log lines.
struct RmSmState {
    const char *label;
    int (*handler)(element *slot, int event);
};
extern const RmSmState RmSm_States[RM_DL_STATES];

// Runs the current state's handler with the event: its answer.
int rm_dnload_cmd(element *slot, int event);
// The tick of the drivers' slot polls: 4 while Inactive; else event 254,
// then 4 when the machine is back in Inactive, else the handler's answer.
int rm_dnload_check(element *slot);
// The loader request a start takes: 0, or -1 when the path does not fit
// the context (the path is then cleared, so that the start fails).  The
// loader row shows the new request, idle with nothing counted, until the
// machine starts sending it.
int rm_dnload_set_request(element *slot, const char *path, uint32_t request_id);
// Builds the list of the target's files in the slot's context: 4, 11 when
// nothing is to send, 8 on a failure.
int rm_build_slot_dnload_list(element *slot, element *target);
// Closes every listed member and frees the list; the list flag stays.
void rm_rel_slot_list(element *slot);
// The 16-bit ones complement of the 16-bit sum of every byte of the member,
// and its size: 0, or -1 on a read error.
int RmFileCksum(rev_file *file, uint16_t *cksum, uint32_t *size);
// The version member: its text, terminated, and the leading hexadecimal
// number (has_fpga clear when there is none, or it is wider than 32 bits).
// The application revision is the text from character 9.
struct rm_dl_version {
    uint32_t fpga;
    bool has_fpga;
    char text[RM_DL_VERSION_MAX + 1];
};
// Takes up to RM_DL_VERSION_MAX bytes of a version member.
void rm_dl_parse_version(const uint8_t *bytes, int n, rm_dl_version *out);
// True when the listed member is to be sent to a module of this general
// status (54 bytes), unless forced.
bool rm_dl_file_wanted(const char *name, const rm_dl_version *v, const uint8_t *gen_status, bool forced);
// Progress "%d%%" in steps of ten into text: 1 when it differs from the
// last written (process-wide) and is not 0, else 0 and text untouched.
int dnload_percent(const uint8_t *rm, char *text, size_t size);
// The process-wide force flag: value 0 or 1 sets it, 255 only shows it.
void rm_dnload_force(sbuf *out, int value);
bool rm_dnload_forced(void);
// The module's software versions, one line.
void rm_show_slot(element *slot, sbuf *out);
