// Whole messages over smart-I2C: fragments with a CRC-8 each, burst
// acknowledgements with a bitmap of what is still missing, and a one-byte
// handshake register on the module.  Everything that touches the bus is the
// caller's: an operation table installed once, and per transfer an input
// record with window read/write functions and the slots addressed.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- wire format ----------------------------------------------------------------

constexpr uint32_t SMARTI2C_HEADER = 8;
constexpr uint32_t SMARTI2C_FRAME_MIN = 9;
constexpr uint32_t SMARTI2C_FRAME_MAX = 256;
constexpr uint32_t SMARTI2C_PAYLOAD_MAX = SMARTI2C_FRAME_MAX - SMARTI2C_HEADER;
constexpr uint32_t SMARTI2C_MAX_FRAGMENTS = 255;
constexpr uint32_t SMARTI2C_SLOTS = 16;
constexpr uint32_t SMARTI2C_ACK_MAX = 256;
constexpr uint32_t SMARTI2C_HANDSHAKE_POLLS = 1000;
constexpr uint32_t SMARTI2C_SEND_PASSES = 5;

// Bus addresses and registers of a module.
constexpr uint32_t SMARTI2C_WRITE_WINDOW = 0x58;
constexpr uint32_t SMARTI2C_READ_WINDOW = 0x59;
constexpr uint32_t SMARTI2C_HANDSHAKE_BASE = 31;  // device = base + slot number
constexpr uint32_t SMARTI2C_REG_MODE = 0;
constexpr uint32_t SMARTI2C_REG_HANDSHAKE = 250;

// Fragment flags.
constexpr uint16_t SMARTI2C_ACK_NOW = 0x0001;

// Handshake byte.
enum : uint8_t {
    HS_CMD_ACCESS = 0x01,
    HS_RESP_ACCESS = 0x02,
    HS_EXT_FLAG = 0x08,
    HS_NEW_MSG = 0x10,
    HS_FIRST_FRGM = 0x20,
};

// Transfer results.
enum smartI2cError : int {
    NoError = 0,
    NoSendAccess = 1,
    NoReceiveAccess = 2,
    MsgTooBig = 3,
    MsgFailed = 4,
    ReceivedNothing = 5,
    SendHandshake = 6,
    ReceiveHandshake = 7,
    ReceiveCRC = 8,
    ReceiveQueueFull = 9,
    UnknownCode = 10,
};
extern const char *const smartI2cErrors[11];

// Decoded fragment header (big-endian on the wire, CRC in byte 0).
struct smarti2c_header {
    uint8_t crc;
    uint8_t total;
    uint16_t seq;
    uint16_t len;
    uint16_t flags;
};

void smarti2c_header_put(uint8_t out[SMARTI2C_HEADER], const smarti2c_header *h);
void smarti2c_header_get(const uint8_t in[SMARTI2C_HEADER], smarti2c_header *h);
// CRC-8 over bytes 1 to the end of a frame.
uint8_t smarti2c_frame_crc(const uint8_t *frame, uint32_t size);

// ---- records ----------------------------------------------------------------------

// One side's handshake state.  On entry to a handshake check newMsg holds
// the phase: 0 receiving, 1 first fragment, 2 awaiting a confirmation.
struct msg_handshake {
    uint32_t direction;  // 1 sending, 0 receiving
    uint32_t newMsg;
    uint32_t firstFrgm;
    uint32_t cmdAccess;
    uint32_t respAccess;
    uint32_t extFlag;
};

uint8_t msgHandshakeToByte(const msg_handshake *hs);
void msgHandshakeFromByte(uint8_t byte, msg_handshake *hs);

// msg_slot status bits.
enum : uint32_t {
    SLOT_SEND_HANDSHAKE = 0x0001,
    SLOT_RECEIVE_HANDSHAKE = 0x0002,
    SLOT_ACCESS_REFUSED = 0x0008,
    SLOT_DROPPED = 0x8000,
};

// A module addressed by a transfer; allocated by the caller with malloc.
struct msg_slot {
    msg_slot *next;
    uint32_t slot;     // 1 to 16
    uint32_t extFlag;  // the module's, from the last handshake check
    uint32_t status;
    int (*access)(int32_t timeout);  // 0: access granted; none grants
    int (*readHandshake)(msg_handshake *hs, uint32_t slot);
    int (*writeHandshake)(msg_handshake *hs, uint32_t slot);
};

// One transfer; owned by the caller (malloc, see deleteMsgLayerInput).
struct msg_layer_input {
    uint8_t *data;
    uint32_t length;          // bytes to send / capacity, then bytes received
    uint32_t frameSize;       // header included, 9 to 256
    uint32_t maxMessageSize;  // longest message accepted for sending
    int32_t timeout;          // ms for a receive and an acknowledgement wait; -1 none
    uint32_t rxHandshake;     // 0 never check, 1 always, 2 not in phase 0
    uint32_t txHandshake;
    uint32_t ackIndex;        // this side's acknowledgement buffer when receiving
    int (*write)(const uint8_t *buf, uint32_t len, uint32_t offset);
    int (*read)(uint8_t *buf, uint32_t len, uint32_t offset);
    msg_slot *slots;
    // Added for the daemon's binding; zero keeps the shell's behaviour.
    uint32_t handshakePolls;  // reads per handshake check; 0: SMARTI2C_HANDSHAKE_POLLS
    uint32_t pollSleepMs;     // sleep after each poll of the acknowledgement and receive
                              // waits, which then end after timeout / pollSleepMs polls
                              // instead of at a deadline; 0: the 100 us rule of compactAck
    uint32_t rules;           // MSG_RULE_*
    const char *where;        // the caller's location, for the lines of the rules
};

// The daemon's rules, opt-in per transfer.
enum : uint32_t {
    // A pass whose first fragment finds no command access while the module
    // offers a response: the response access is cleared and the next pass runs.
    MSG_RULE_CLEAR_STALE_RESP = 0x01,
    // A one-fragment message left unconfirmed releases the response window.
    MSG_RULE_RELEASE_UNCONFIRMED = 0x02,
    // A fragment that asks for an acknowledgement and fails its CRC is still
    // answered with the acknowledgement, so the module sends it again.
    MSG_RULE_ACK_BAD_CRC = 0x04,
    // The receive's error and time-out lines go to the log at debug level.
    MSG_RULE_LOG = 0x08,
    // After writing an acknowledgement, one command-access check, not 1001.
    MSG_RULE_ONE_ACK_WAIT = 0x10,
};

using msg_timer_fn = void (*)(void *data, uint32_t slot);

// Operation table; an empty member is skipped, except newSlot.
struct msgbus_ops {
    void (*bindInput)(uint8_t *data, uint32_t length, msg_slot *slots, msg_layer_input *input);
    void (*msgStarted)(void);
    void (*msgAllocated)(void);
    int (*compactAck)(void);
    msg_slot *(*newSlot)(uint32_t slot, msg_slot *next);
    void (*reserved5)(void);
    int (*ackPolls)(void);
    int (*peerPending)(uint32_t slot);
    void (*startTimer)(msg_timer_fn handler, uint32_t slot);
    void (*stopTimer)(msg_timer_fn handler, uint32_t slot);
    // After each handshake check of a slot: the direction, the phase, the
    // reads it took, whether the wanted bit came and the last byte read.
    void (*handshakeChecked)(uint32_t slot, uint32_t direction, uint32_t phase, uint32_t attempts,
                             int ready, uint8_t last);
};

// ---- library ---------------------------------------------------------------------

void addSmartI2cMethods(const msgbus_ops *table);
const msgbus_ops *getSmartI2cOps(void);

int defaultMsgLayerInput(msg_layer_input *pInput, uint32_t index);
void deleteMsgLayerInput(msg_layer_input *pInput);
void clearSlotDrop(msg_slot *slots, int slot);
uint32_t getSendAckMaxLen(const msg_layer_input *pInput);

int receiveI2cFragment(msg_layer_input *pInput);
int receiveMsgOverSmartI2c(msg_layer_input *pMsgLayerInfo);
int sendMsgOverSmartI2c(msg_layer_input *pInput);
void smartI2cRxTimeout(void *data, uint32_t slot);

// Number of fragments collected so far in a slot's receive queue and
// whether they make a whole message (for tests and the shell's status).
uint32_t smartI2cQueued(uint32_t slot, bool *complete);
// Drops what a slot's receive queue holds of a message, touching no bus: the
// module there changed, and a message its predecessor left half sent is no
// part of the new one's.
void smartI2cForget(uint32_t slot);
