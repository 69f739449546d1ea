// The daemon's smart-I2C exchange with the message-managed service
// modules, on libmsgbus: send one message, receive one message, through
// the I2C link of the module's slot.  Poller thread only; one exchange at a
// time.  The handshake event ring records what the handshake did, for the
// service modules' handshake debug command.
#pragma once

#include <atomic>
#include <cstdint>

struct element;
struct sbuf;

constexpr uint32_t VKR_MSG_MAX = 4096;

// Sends a message to the module of a slot element (or of its virtual slot
// element): 0 when every fragment was confirmed, else 1.
int vkrSendMsg(element *e, const uint8_t *message, uint32_t length);
// Receives one message into a buffer of VKR_MSG_MAX bytes: its length, or 0
// when no complete message arrived.
int vkrReceiveMsg(element *e, uint8_t *buffer);
// The element that carries the module's I2C link, looked up in e's tree;
// null when there is none.
element *vkr_get_slot_interface(element *e);
// Forgets what the link of e's module holds of a message a module before
// it left half sent.
void vkrForgetMessages(element *e);

// Whether the poller skips exchanges with e: its module was found gone.
bool vkr_module_gone(element *e);
// After a failed exchange with e on the poller: whether its module is gone
// (it no longer answers at its position).
bool vkr_module_left(element *e);

// The text of a smartI2cErrors code, "UnknownCode" from 10 on.
const char *smartI2cErrorText(int code);

// ---- the handshake view and its single steps ----------------------------------------

struct VkrHandshake {
    uint32_t direction;  // 1 send, 0 receive
    uint32_t newMsg;     // 0x10; on entry to a wait the caller's phase
    uint32_t firstFrgm;  // 0x20
    uint32_t cmdAccess;  // 0x01
    uint32_t respAccess; // 0x02
    uint32_t event;      // 0x08
    uint8_t raw;         // the byte last read
};

// One read of the handshake byte into the view: 0, or 1 when it failed.
int getI2cHandshake(element *link, VkrHandshake *view);
// One write of the byte the view composes, recorded as event 3: 1, or 0
// when it failed.
int setI2cHandshake(element *link, VkrHandshake *view);
// Reads into the shared view; the response-access bit.
int hasResponseAccess(element *link);
// One transfer through the command (0x58) or response (0x59) window: the
// length moved, 0 on failure.
int i2cSend(element *link, const uint8_t *data, uint32_t length, uint32_t offset);
int i2cReceive(element *link, uint8_t *data, uint32_t length, uint32_t offset);

// ---- handshake event ring -------------------------------------------------------------

constexpr int HDSK_LOG_SIZE = 1000;

enum : uint8_t {
    HDSK_SET_HANDSHAKE = 3,
    HDSK_WAIT_ACK_ACCESS = 4,
    HDSK_CHECK_HANDSHAKE = 5,
    HDSK_SEND_FRAGMENT = 6,
    HDSK_SEND_ENTER = 7,
    HDSK_SEND_EXIT = 8,
    HDSK_RECEIVER = 10,
    HDSK_RECEIVE_ENTER = 12,
    HDSK_RECEIVE_EXIT = 13,
    HDSK_CODES = 14,
};

struct hdsk_record {
    uint8_t slot;  // low byte of the link's slot number
    uint8_t code;
    uint8_t value;
};

extern hdsk_record hdsk_log[HDSK_LOG_SIZE];
extern int hdsk_idx;      // the next record written
extern std::atomic<int> hdsk_logging;  // records are written only while set; off at start
// The names of the codes, as the show command prints them.
extern const char *const hdsk_code_names[HDSK_CODES];

void hdsk_record_event(uint32_t slot, uint8_t code, uint8_t value);
// The debug command's switch: 255 only asks; another value sets it.
void hdsk_set_log(int value, sbuf *output);

// ---- the trace decoder (vkr_decode.cpp) ----------------------------------------------

// Prints a message to the debug log as far as the slot's trace mask admits
// its objects (the module's console texts always); direction 0 received,
// else sent.  Reads nothing past `length`.
void rm_decode_vkr_tlvs(element *slot, const uint8_t *message, uint32_t length, int direction);
