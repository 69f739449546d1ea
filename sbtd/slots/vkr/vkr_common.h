// What the daemon says to a message-managed service module: type-length-
// value items, big-endian.  A message is one or more transactions (a 32-byte
// header naming the request kind, its "select"), each followed by objects
// that name one managed value by an object id (group << 24 | attribute) and
// an index (chassis x 100000 + slot x 1000 + port), and carry its value.
// The builders write into a caller's buffer and never past its end.
#pragma once

#include <atomic>
#include <cstdint>

struct element;
struct sbuf;
struct MIB_OctetString;
struct flow_cfg_row;
struct vid_map_row;
struct cos_dscp_map_row;
struct cos_tag_prio_map_row;

// ---- items ---------------------------------------------------------------------------

enum : uint16_t {
    cTlvInvalid = 0,
    cTlvMgtTrans = 1,
    cTlvObject = 2,
    cTlvError = 3,
    cTlvCliString = 4,
    cTlvDnld = 5,
};

enum : uint32_t {
    cMgtInvalid = 0,
    cMgtGetAdmin = 1,
    cMgtGetOper = 2,
    cMgtGetOperDiff = 3,
    cMgtGetDef = 4,
    cMgtUpdateAdmin = 5,  // never sent
    cMgtUpdateOper = 6,
    cMgtUpdateDef = 7,
    cMgtSetCheck = 8,  // never sent
    cMgtSetCommit = 9,
    cMgtEvent = 10,
    cMgtGreet = 11,
    cMgtDnld = 12,
};

enum : int32_t {
    cErrNone = 0,
    cErrInvaludOID = -1001,
    cErrInvalidMOS = -1002,
    cErrInvalidIDX = -1003,
    cErrInvalidTrans = -1004,
    cErrInvalidType = -1005,
    cErrInvalidPort = -1006,
    cErrInvalidTblId = -1007,
    cErrSwitchErr = -1008,
    cErrInvalidRxPkt = -1009,
    cErrNoRxQueue = -1010,
    cErrAllocErr = -1011,
    cErrReadOnly = -1012,
    cErrCustomerPremise = -1014,  // an answer from a customer-premises unit
};

// The texts of the trace: "invalid" (or "Invalid") for values off the tables.
const char *vkr_tlv_type(uint32_t kind);
const char *vkr_select(uint32_t select);
const char *vkr_errs(int32_t error);

// Transaction header.
constexpr uint32_t VKR_ITEM_HEAD = 4;  // u16 kind, u16 length of what follows
constexpr uint32_t VKR_TRANS_HEADER = 32;
constexpr uint32_t VKR_TH_SELECT = 4;
constexpr uint32_t VKR_TH_SECONDS = 8;
constexpr uint32_t VKR_TH_MICROSECONDS = 12;
constexpr uint32_t VKR_TH_VERSION = 16;
constexpr uint32_t VKR_TH_ID = 18;
constexpr uint32_t VKR_TH_ERROR = 28;
constexpr uint16_t VKR_TRANS_VERSION = 1;

// Objects: a 12-byte head {kind, length, id, index}, then the value.
constexpr uint32_t VKR_OBJECT_HEAD = 12;
constexpr uint32_t VKR_INT_OBJECT = 16;

// Command-line texts sent to the module's console.
constexpr uint32_t VKR_CLI_MAX = 250;

// ---- builders ------------------------------------------------------------------------

// Writes a request header with the time of day, version 1 and zeros into a
// buffer of `size` bytes: 32, or 0 when it does not fit.
uint32_t vkr_init_trans(uint8_t *buffer, uint32_t size, uint32_t select);
// Append one object at `pos` when it fits before `end`: the position after
// it, else null (and null passes through, so a chain of appends fails once).
uint8_t *vkr_add_int_object(uint8_t *pos, const uint8_t *end, uint16_t kind, uint32_t id, uint32_t index,
                            uint32_t value);
uint8_t *vkr_add_char_object(uint8_t *pos, const uint8_t *end, uint16_t kind, uint32_t id, uint32_t index,
                             const uint8_t *bytes, uint32_t n);
// Writes the length field of the transaction at `start` (end - start - 4)
// and answers the bytes to send; 0 for a failed chain.
uint32_t vkr_finish_trans(uint8_t *start, const uint8_t *end);

// ---- indexes -------------------------------------------------------------------------

// chassis x 100000 + slot x 1000 of the element's location (+ port).
uint32_t vkr_make_slot_index(element *slot);
uint32_t vkr_make_port_index(element *port);

// ---- requests: 0 sent, 1 not --------------------------------------------------------------

int vkrSendGreetMsg(element *slot);
int vkrGetNmConfigured(element *slot);
int vkrSendGetAdminAll(element *slot);
int vkrSendGetDefaultAll(element *slot);
int vkrSendGetOper(element *slot);
int vkrSendPortPoll(element *port);
int vkrSendEventMsg(element *slot);

// Refresh requests of slots and ports (setRefresh): 0, or -95 for a module
// that cannot be managed.
int vkr_slot_set_refresh(element *slot, int32_t value, int set_op);
int vkr_port_set_refresh(element *port, int32_t value, int set_op);

// Table-row commits, sent as one SetCommit transaction each; the result of
// the send is not reported.  Row words as the state record keeps them.
constexpr uint32_t VKR_FLOW_ROW_WORDS = 14;
constexpr uint32_t VKR_VIDMAP_ROW_WORDS = 6;
constexpr uint32_t VKR_DSCP_ROW_WORDS = 6;
constexpr uint32_t VKR_TAGPRIO_ROW_WORDS = 4;
void vkrCommitFlowRow(element *slot, const uint32_t row[VKR_FLOW_ROW_WORDS]);
void vkrCommitVidMapRow(element *slot, const uint32_t row[VKR_VIDMAP_ROW_WORDS]);
void vkrCommitDscpMapRow(element *slot, const uint32_t row[VKR_DSCP_ROW_WORDS]);
void vkrCommitTagPrioRow(element *slot, const uint32_t row[VKR_TAGPRIO_ROW_WORDS]);

// The setDebugCli slot operation: a command line for the module's console.
int vkr_slot_set_debug_cli(element *slot, const char *text, int len, int set_op);

// ---- events and answers (vkr_events.cpp) ----------------------------------------------------

// The slot number of the module's handshake device (+ 31): the element's
// slot, + 2 for the board ids whose link is two slots on.
uint32_t vkr_get_slot(element *e);
// Reads the handshake byte; when its event bit 0x08 is set, writes 0x08 to
// clear it and answers 8, otherwise (and on failure, logged) 0.
int vkrCheckEventFlag(element *e);
// Fetches and dispatches the waiting messages, at most 10: how many arrived.
int vkrProcessAllEvents(element *e);
// The same for as long as the module says more wait, at most 64: how many
// arrived.
int vkrFetchWaitingEvents(element *e);
// Waits for the answer of a Greet (11), GetAdmin (1) or GetDef (4) request,
// through `buffer` of VKR_MSG_MAX bytes: 0 when it came, 1 on a time-out
// (200 attempts 10 ms apart) or a failed Event request.
int vkrWaitResponse(element *e, uint32_t select, uint8_t *buffer);
// Asks the module whether the daemon configured it (`vkrGetNmConfigured`)
// and waits for the answer as vkrWaitResponse does: 0 and the module's
// CardNmConfigured, or -1 when it was not sent or did not come.
int vkrReadNmConfigured(element *e, int *mark);
// Stores the objects of a message from the module into the state records
// of the slots they name: 0, or -1 when the walk was abandoned (logged).
int vkrProcessEvents(element *e, const uint8_t *message, uint32_t length);
// The slot element an object index names (through the index translation of
// the record), or null.
element *vkr_find_element(element *e, uint32_t index);

// While set, the service modules' port poll sends nothing.
extern std::atomic<uint8_t> vkr_poll_events_only;
// Its debug switch: 255 only asks, another value sets it.
void vkr_poll_events(int value, sbuf *output);
// PortOps poll of the service modules' ports.
int vkr_port_poll(element *port);

// ---- common operations (vkr_common.cpp) ----------------------------------------------------
//
// Getters answer from the state record and never talk to the module.  The
// common getter rule: GET_OP 1 the admin copy, 3 the oper copy, 0 -100, 2
// -94, any other 0 with the output untouched.  Octet getters: a buffer
// smaller than the value -1 and nothing written; otherwise the buffer is
// cleared, its length set to the value's, and the rule applies.  Every
// operation stops with an assertion on an element of the wrong type.

// The port number of a port element (its id): 0, or -1 without an element.
int vkr_get_port_num(element *port, uint8_t *out);
// One read of the module's handshake register: 0, or 1 (logged).
int vkrCheckAccess(element *e);
int vkr_get_pref(int kind, int value);
int vkr_get_select(int kind, int value);
// Fills the default rows of the slot's tag-priority table size: how many.
int vkr_default_tag_prio_map(element *slot, cos_tag_prio_map_row rows[]);

// ElementOps.
void vkr_slot_detect(element *e, int flags, int forced_idc);
void vkr_remote_slot_detect(element *e, int flags, int forced_idc);
void vkrv_detect(element *e, int flags, int forced_idc);
int vkrv_slot_plugin(element *e);
// The message mode of the module's windows: register 0 of its device.
int vkr_slot_con_open(element *e, uint32_t con_id);
int vkr_slot_con_close(element *e, uint32_t con_id);
// The network manager's configured mark from the greeting.
int vkr_slot_get_mark(element *e, int *mark);

// SlotOps.
int vkr_slot_get_operation_type(element *e, int32_t *value, int get_op);
int vkr_slot_get_temperature(element *e, int32_t *value, int get_op);
int vkr_slot_get_model(element *e, char *buf, int size);
// "hardware revision/software version", each half of the room.
int vkr_slot_get_revision(element *e, char *buf, int size);
int vkr_slot_get_mac_address(element *e, MIB_OctetString *value, int get_op);
void vkr_slot_get_SupportsEnsk(element *e, int32_t *value);
int vkr_slot_get_UserPortIR(element *e, uint32_t *value, int get_op);
int vkr_slot_get_PmMgmtVid(element *e, int32_t *value, int get_op);
int vkr_slot_get_PmAction(element *e, int32_t *value, int get_op);
int vkr_slot_get_PmSelector(element *e, int32_t *value, int get_op);
int vkr_slot_get_PmInterval(element *e, int32_t *value, int get_op);
int vkr_slot_get_LgaAction(element *e, int32_t *value, int get_op);
int vkr_slot_get_LgaInterval(element *e, int32_t *value, int get_op);
int vkr_slot_get_DscpIngressAllOther(element *e, int32_t *value, int get_op);
int vkr_slot_get_DscpIngressZeroDscp(element *e, int32_t *value, int get_op);
int vkr_slot_get_DscpIngressCs(element *e, int32_t *value, int get_op);
int vkr_slot_get_DscpIngressAf(element *e, int32_t *value, int get_op);
int vkr_slot_get_DscpIngressEf(element *e, int32_t *value, int get_op);
int vkr_slot_get_DscpEgressMode(element *e, int32_t *value, int get_op);
int vkr_slot_get_DscpRemark(element *e, int32_t *value, int get_op);
int vkr_slot_get_CoSMode(element *e, int32_t *value, int get_op);
int vkr_slot_get_StormControlUnicast(element *e, int32_t *value, int get_op);
int vkr_slot_get_StormControlMulticast(element *e, int32_t *value, int get_op);
int vkr_slot_get_StormControlBroadcast(element *e, int32_t *value, int get_op);
int vkr_slot_get_AccControlVidList(element *e, const char **text, int32_t *length, int get_op);
int vkr_slot_get_AccControlActionTag(element *e, int32_t *value, int get_op);
int vkr_slot_get_AccControlActionUntag(element *e, int32_t *value, int get_op);
// The PM capabilities byte as a 1-byte string; -1 for an empty buffer.
int vkr_slot_get_PmCapabilities(element *e, MIB_OctetString *value, int get_op);
// The 32 loss-gain counters.
int vkr_slot_get_lga_stats(element *e, uint32_t counters[32]);

// Tables: the sizes the module reports (never more than the record holds;
// the tag-priority map has a row for each), the rows in use (GET_OP 1 and
// 3), the rows in use themselves, and the
// row setters (SET_OP 0 supported, 1 check, 3 commit: 0, -95 for a refused
// value, -1 when no row is available).
void vkr_slot_get_MaxFlowCfgSize(element *e, int32_t *value);
void vkr_slot_get_MaxVlanTranSize(element *e, int32_t *value);
void vkr_slot_get_MaxDscpMapSize(element *e, int32_t *value);
void vkr_slot_get_MaxCoSPrioSize(element *e, int32_t *value);
int vkr_get_tag_map_size(element *e, int get_op);
int vkr_get_flow_cfg_table_size(element *e, int get_op);
int vkr_get_vid_map_size(element *e, int get_op);
int vkr_get_dscp_map_size(element *e, int get_op);
int vkr_get_flow_cfg_table(element *e, flow_cfg_row *table);
int vkr_get_vid_map_table(element *e, vid_map_row *table);
int vkr_get_dscp_map_table(element *e, cos_dscp_map_row *table);
int vkr_get_tag_map_table(element *e, cos_tag_prio_map_row *table);
int vkr_set_flow_cfg_row(element *e, const flow_cfg_row *row, int set_op);
int vkr_set_vid_map_row(element *e, const vid_map_row *row, int set_op);
int vkr_set_dscp_map_row(element *e, const cos_dscp_map_row *row, int set_op);
int vkr_set_tag_map_row(element *e, const cos_tag_prio_map_row *row, int set_op);
int vkr_get_port_idx(element *port, int32_t *value);

// PortOps.
int vkr_port_get_link(element *e, int32_t *value);
int vkr_port_get_rx_activity(element *e, int32_t *value);
int vkr_port_get_tx_activity(element *e, int32_t *value);
int vkr_port_get_SupportsEnsk(element *e, int32_t *value);
int vkr_port_get_revision(element *e, char *buf, int size);
int vkr_port_get_operational(element *e, int32_t *value);
// A port's remote location (rm_remote_location): ports 1 and 2 share one
// remote unit, whose port the demarcation boards do not report.
int vkr_port_get_rm_chassis(element *e, int32_t *value, int get_op);
int vkr_port_get_rm_slot(element *e, int32_t *value, int get_op);
int vkr_port_get_rm_port(element *e, int32_t *value, int get_op);
// Page 0, 1, 2: the vendor block from byte 0, 64, 96; 3 the diagnostics
// block; never past the block: the bytes copied.
int vkr_port_get_pluggables_data(element *e, int page, int offset, uint8_t *buf, int length);
int vkr_get_TrafficGenDa(element *e, MIB_OctetString *value, int get_op);
int vkr_get_TrafficGenDaType(element *e, int32_t *value, int get_op);
int vkr_get_TrafficGenSa(element *e, MIB_OctetString *value, int get_op);
int vkr_get_TrafficGenSaType(element *e, int32_t *value, int get_op);
int vkr_get_TrafficGenTag(element *e, MIB_OctetString *value, int get_op);
int vkr_get_TrafficGenTagType(element *e, int32_t *value, int get_op);
int vkr_get_TrafficGenPattern(element *e, MIB_OctetString *value, int get_op);
int vkr_get_TrafficGenPatternType(element *e, int32_t *value, int get_op);
int vkr_get_TrafficGenFrameSize(element *e, int32_t *value, int get_op);
int vkr_get_TrafficGenFrameSizeType(element *e, int32_t *value, int get_op);
int vkr_get_TrafficGenFrameCount(element *e, uint32_t *value, int get_op);
int vkr_get_TrafficGenFrameCountType(element *e, int32_t *value, int get_op);
int vkr_get_TrafficGenInterPacketGap(element *e, int32_t *value, int get_op);
int vkr_get_TrafficGenAction(element *e, int32_t *value, int get_op);
int vkr_get_TrafficGenHeaders(element *e, MIB_OctetString *value, int get_op);
// The oper maxima whatever the GET_OP.
int vkr_get_TrafficGenMaxPattern(element *e, int32_t *value);
int vkr_get_TrafficGenMaxHeaders(element *e, int32_t *value);
int vkr_get_PerfMonAction(element *e, int32_t *value, int get_op);
int vkr_get_PerfMonSize(element *e, int32_t *value, int get_op);
int vkr_get_PerfMonDuration(element *e, int32_t *value, int get_op);
int vkr_get_LossGainAction(element *e, int32_t *value, int get_op);
int vkr_get_LossGainInterval(element *e, int32_t *value, int get_op);
int vkr_port_get_SmartLoopbackAction(element *e, int32_t *value, int get_op);
int vkr_port_get_SmartLoopbackSwap(element *e, int32_t *value, int get_op);
int vkr_port_get_SmartLoopbackMac(element *e, MIB_OctetString *value, int get_op);
int vkr_port_get_SmartLoopbackVid(element *e, int32_t *value, int get_op);

// ---- port statistics (PortOps getStats) ---------------------------------------------------

// Fills the 520-byte portStats record (two big-endian validity words, of
// counters 32-63 and 0-31, then 64 big-endian counters) from the Ethernet
// counters cached in the port's oper block: 0, or -94 (the record cleared)
// for a port without a block.
int vkr_port_get_stats(element *port, uint8_t *record);

// ---- firmware download (vkr_dnload.cpp) --------------------------------------------------------

struct SysFirmware;
struct nv_bank_info;

// One object as the download sees it: from a module message, or a tick of
// the driver's poll (id 0, which no module object is passed on as).
struct VkrObject {
    uint16_t kind;
    uint32_t id, index;
    uint32_t length;        // value bytes
    const uint8_t *value;
};
// The value's first word, 0 when it is shorter.
uint32_t vkr_object_word(const VkrObject *o);

// Download states (the context's state byte).
enum : uint8_t {
    VKR_DNLD_NULL = 0,
    VKR_DNLD_IDLE = 1,
    VKR_DNLD_INIT = 2,
    VKR_DNLD_TRANSMIT = 3,
    VKR_DNLD_FINISHED = 4,
    VKR_DNLD_RETRANSMIT = 5,
};
constexpr uint32_t VKR_DNLD_STATES = 6;

// Download objects (group 0, kind 5) and the card's download objects (kind 2).
enum : uint32_t {
    cDnldAction = 1,
    cDnldOffset = 2,
    cDnldData = 3,
    cDnldName = 4,
    cDnldSize = 6,
    cDnldCksum = 7,
    cDnldTagRespCode = 8,
    cDnldTagRespMsg = 9,
    cDnldTagDataSize = 10,
    VKR_OID_CARD_DOWNLOAD = 0x01002718,
    VKR_OID_CARD_DNLD_FILENAME = 0x01002719,
};

// Actions (cDnldAction and CardDownload values).
enum : uint32_t {
    cDnldInactive = 1,
    cDnldStart = 2,
    cDnldDataAction = 3,  // the action of a data block (named apart from the object)
    cDnldEnd = 4,
    cDnldQuery = 5,
    cDnldStatus = 6,
    cDnldPending = 7,
    cDnldStore = 8,
    cDnldComplete = 9,
    cDnldAbort = 10,
    cDnldRevert = 11,
    cDnldForce = 12,
    cDnldForceRevert = 13,
};

// Response codes (cDnldTagRespCode) the download acts on.
enum : uint32_t {
    VKR_RESP_START = 9,
    VKR_RESP_OFFSET_MISSING = 10,
    VKR_RESP_FINISHED = 14,
    VKR_RESP_OTHER_REMOTE = 17,
};

constexpr uint32_t VKR_DNLD_BLOCK = 3840;        // bytes of one data block
constexpr uint32_t VKR_DNLD_BLOCKS_PER_TICK = 15;
// Blocks go out for at most this long per poll: the pass goes on to the
// other slots, and an abort queued meanwhile is taken before the slot's
// next poll.
constexpr int64_t VKR_DNLD_SEND_MS = 500;
constexpr uint32_t VKR_DNLD_NAME_MAX = 128;      // bytes of the name sent

// The action and response texts, "invalid" off the tables.
const char *vkr_dnld_action(uint32_t action);
const char *vkr_dnld_resp_code(uint32_t code);

// The state handlers by state (the same type as the record's entries name).
typedef int (*VkrDnloadState)(element *slot, const VkrObject *object);
extern const VkrDnloadState vkrDnloadStates[VKR_DNLD_STATES];

// Gives a slot the loader record (idle), the live download resources and
// download state idle: 0, or -1 when memory is short (logged).
int vkr_dnload_plugin(element *slot);
// Closes the member and empties the retransmit list (plug-out).
void vkr_dnload_release(element *slot);

// Runs the current state's handler with the object (in idle only the card's
// download objects): its answer, 0 when nothing ran.
int vkr_dnload(element *slot, const VkrObject *object);
// The local abort, then an abort to the module.
void vkr_send_abort(element *slot);
// The data blocks of one tick (transmit and retransmit).
void vkr_dnload_data(element *slot);
// Queues the reported missing blocks: how many were queued.
int vkr_add_retransmit(element *slot, bool finished);

// The file entries of the common table.
int vkr_get_fname(element *slot, const char *package);
int vkr_file_md5(element *slot);
int vkr_read_file(element *slot, uint8_t *buffer, uint32_t n, int seek);
int vkr_close_file(element *slot);

// The download force switch (the download force debug command).
extern std::atomic<uint8_t> vkr_force;
void vkr_set_force(int value);
void vkr_force_debug(const char *function, element *slot, const char *text);

// ElementOps.
int vkr_loader_cmd(element *slot, int cmd, SysFirmware *row, int set_op);
int vkr_get_nvarea_banks(element *e, int32_t *value, int get_op);
int vkr_get_nvarea(element *e, int32_t *value, int get_op);
int vkr_set_nvarea(element *e, int32_t bank, int set_op);
int vkr_get_nv_area_info(element *e, nv_bank_info *rows, int count);
