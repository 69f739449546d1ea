// What the daemon says to a message-managed service module: type-length-
// value items, big-endian.  A message is one or more transactions (a 32-byte
// header naming the request kind, its "select"), each followed by objects
// that name one managed value by an object id (group << 24 | attribute) and
// an index (chassis x 100000 + slot x 1000 + port), and carry its value.
// The builders write into a caller's buffer and never past its end.
#pragma once

#include <cstdint>

struct element;
struct sbuf;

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
// The port number of a port element (its id): 0, or -1 without an element.
int vkr_get_port_num(element *port, uint8_t *out);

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
// Waits for the answer of a Greet (11), GetAdmin (1) or GetDef (4) request,
// through `buffer` of VKR_MSG_MAX bytes: 0 when it came, 1 on a time-out
// (200 attempts 10 ms apart) or a failed Event request.
int vkrWaitResponse(element *e, uint32_t select, uint8_t *buffer);
// Stores the objects of a message from the module into the state records
// of the slots they name: 0, or -1 when the walk was abandoned (logged).
int vkrProcessEvents(element *e, const uint8_t *message, uint32_t length);
// The slot element an object index names (through the index translation of
// the record), or null.
element *vkr_find_element(element *e, uint32_t index);

// While set, the service modules' port poll sends nothing.
extern uint8_t vkr_poll_events_only;
// Its debug switch: 255 only asks, another value sets it.
void vkr_poll_events(int value, sbuf *output);
// PortOps poll of the service modules' ports.
int vkr_port_poll(element *port);

// ---- port statistics (PortOps getStats) ---------------------------------------------------

// Fills the 520-byte portStats record (two big-endian validity words, of
// counters 32-63 and 0-31, then 64 big-endian counters) from the Ethernet
// counters cached in the port's oper block: 0, or -94 (the record cleared)
// for a port without a block.
int vkr_port_get_stats(element *port, uint8_t *record);
