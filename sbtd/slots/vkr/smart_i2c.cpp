// The daemon's binding of libmsgbus for the service modules: the link
// element, the window and handshake transfers on it, the daemon's counts
// and rules, the handshake watermark and the handshake event ring.
//
// Everything runs on the poller thread, one exchange at a time: the
// library's callbacks reach the link through one shared view.
#include "sbtd/slots/vkr/smart_i2c.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libmsgbus/msgbus.h"
#include "sbtd/core/element.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/seams.h"
#include "sbtd/slots/vkr/vkr_state.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <syslog.h>

// hdsk_record_event fills the ring in order and starts over at the end. Once it has wrapped, the
// record at hdsk_idx is the oldest as well as the next to be overwritten.
hdsk_record hdsk_log[HDSK_LOG_SIZE];
int hdsk_idx = 0;
std::atomic<int> hdsk_logging{0};

// Indexed by event code, so the order must match the HDSK_ values: entry 3 is setI2cHandshake,
// entry 13 vkrReceiveMsg_exit.
const char *const hdsk_code_names[HDSK_CODES] = {
    "null function",      "i2cSend",           "i2cReceive",      "setI2cHandshake",
    "waitAckAccess",      "checkHandshake",    "vkrSendMsgSmartI2c", "vkrSendMsg_enter",
    "vkrSendMsg_exit",    "vkrReceiveI2cFragment", "vkrReceiver", "vkrReceiveMsgSmartI2c",
    "vkrReceiveMsg_enter", "vkrReceiveMsg_exit",
};

namespace {

constexpr uint32_t VKR_WRITE_WINDOW = 0x58;
constexpr uint32_t VKR_READ_WINDOW = 0x59;
constexpr uint32_t VKR_HANDSHAKE_BASE = 31;  // device = slot number + 31
constexpr int32_t VKR_REG_HANDSHAKE = 0xFA;
constexpr uint32_t VKR_FRAME_SIZE = 256;
constexpr uint32_t VKR_HANDSHAKE_POLLS = 3000;
constexpr int32_t VKR_ACK_POLLS = 1000;
constexpr int32_t VKR_RECEIVE_POLLS = 100;
constexpr uint32_t VKR_POLL_SLEEP_MS = 1;
constexpr uint32_t VKR_WATERMARK_LOG = 100;
constexpr uint32_t VKR_RULES = MSG_RULE_CLEAR_STALE_RESP | MSG_RULE_RELEASE_UNCONFIRMED | MSG_RULE_ACK_BAD_CRC |
                               MSG_RULE_LOG | MSG_RULE_ONE_ACK_WAIT;
// Fills the value field of enter and receiver events, and of the send's exit event, which carry no
// handshake byte.
constexpr uint8_t HDSK_NO_VALUE = 0xFF;

// Board ids whose link is another slot element.
constexpr int32_t BOARD_NKRV2 = 200626;
constexpr int32_t BOARD_RM_ENSK = 100545;
constexpr int32_t BOARD_NKRV1 = 100626;
constexpr int32_t BOARD_VKRV = 100595;

// The exchange under way, for the library's callbacks.
struct shared_view {
    element *elem = nullptr;  // the caller's element
    element *link = nullptr;
    uint32_t slot = 0;        // the link's slot number
    VkrHandshake hs = {};
};
shared_view shared;

// Passes on the result of generic_i2c, which the callers compare with the length they asked for;
// -1 stands for a missing link.
int link_transfer(element *link, bool write, uint32_t dev, int32_t offset, uint8_t *data, uint32_t length)
{
    if (!link)
        return -1;
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, length, TARGET_BACKPLANE, data};
    return generic_i2c(link, &c);
}

// The device number follows the slot of the link, not that of the caller's element: a link in slot
// 3 answers at device 34.
uint32_t handshake_device(const element *link)
{
    return static_cast<uint32_t>(loc_slot(&link->loc)) + VKR_HANDSHAKE_BASE;
}

// Builds the byte from the flags alone; raw and direction are ignored. Any nonzero flag counts as
// set, so newMsg and firstFrgm together give 0x30.
uint8_t view_byte(const VkrHandshake *v)
{
    return static_cast<uint8_t>((v->cmdAccess ? HS_CMD_ACCESS : 0) | (v->respAccess ? HS_RESP_ACCESS : 0) |
                                (v->event ? HS_EXT_FLAG : 0) | (v->newMsg ? HS_NEW_MSG : 0) |
                                (v->firstFrgm ? HS_FIRST_FRGM : 0));
}

// Sets each flag to exactly 0 or 1 and leaves direction as it was, so a caller that needs a
// direction sets it separately. Bits without a flag survive only in raw.
void view_from_byte(VkrHandshake *v, uint8_t b)
{
    v->raw = b;
    v->cmdAccess = !!(b & HS_CMD_ACCESS);
    v->respAccess = !!(b & HS_RESP_ACCESS);
    v->event = !!(b & HS_EXT_FLAG);
    v->newMsg = !!(b & HS_NEW_MSG);
    v->firstFrgm = !!(b & HS_FIRST_FRGM);
}

// ---- the library's callbacks ------------------------------------------------------

int window_write(const uint8_t *buf, uint32_t len, uint32_t offset)
{
    return i2cSend(shared.link, buf, len, offset);
}

int window_read(uint8_t *buf, uint32_t len, uint32_t offset)
{
    return i2cReceive(shared.link, buf, len, offset);
}

// The slot argument is ignored, as the link comes from the shared view. When the read fails, the
// caller's handshake is left unchanged.
int read_handshake(msg_handshake *hs, uint32_t)
{
    if (getI2cHandshake(shared.link, &shared.hs) != 0) {
        // A successful read is paced by the bus; a failed one by this sleep.
        clock_sleep_ms(1);
        return -1;
    }
    msgHandshakeFromByte(shared.hs.raw, hs);
    return 0;
}

// Goes through a local view, so shared.hs keeps the byte last read and the ring later reports that
// one. setI2cHandshake returns 1 for success while this callback returns 0, hence the inversion.
int write_handshake(msg_handshake *hs, uint32_t)
{
    VkrHandshake v = {};
    view_from_byte(&v, msgHandshakeToByte(hs));
    v.direction = hs->direction;
    return setI2cHandshake(shared.link, &v) ? 0 : -1;
}

int compact_ack(void) { return 1; }

// Puts a zeroed slot record in front of next and gives it the handshake callbacks. Null means that
// memory ran out; next is then untouched.
msg_slot *new_slot(uint32_t slot, msg_slot *next)
{
    auto *s = static_cast<msg_slot *>(calloc(1, sizeof(msg_slot)));
    if (!s)
        return nullptr;
    s->next = next;
    s->slot = slot;
    s->readHandshake = read_handshake;
    s->writeHandshake = write_handshake;
    return s;
}

// Costs one handshake read on the bus and refreshes shared.hs. A failed read looks the same as
// nothing pending.
int peer_pending(uint32_t) { return hasResponseAccess(shared.link) ? 2 : 0; }

const char *phase_text(uint32_t direction, uint32_t phase)
{
    if (!direction)
        return "rx";
    return phase == 2 ? "ckCmdAck" : "ckCmdToSend";
}

// Keeps the highest attempt count per element in its state record. With a mark of 40, 60 attempts
// are logged and become the new mark; with a mark of 250, 120 attempts are logged for exceeding
// 100 but the mark stays.
void handshake_checked(uint32_t slot, uint32_t direction, uint32_t phase, uint32_t attempts, int ready, uint8_t)
{
    const char *where = shared.elem ? shared.elem->loc.text : "";
    uint32_t mark = vkr_state_u32(shared.elem, VKR_ST_HS_WATERMARK);
    if (attempts > mark || attempts > VKR_WATERMARK_LOG) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%s) hs watermark: %d/%d msec (%s)\n", "checkHandshake", where,
               static_cast<int>(attempts), static_cast<int>(mark), phase_text(direction, phase));
        if (attempts > mark)
            vkr_state_set_u32(shared.elem, VKR_ST_HS_WATERMARK, attempts);
    }
    if (!ready) {
        sbmlog(LOG_INFO, nullptr, "%s(%s) failed\n", "checkHandshake", direction ? "send" : "receive");
        hdsk_record_event(slot, HDSK_CHECK_HANDSHAKE, shared.hs.raw);
        // The ring keeps what led to the first time-out.
        hdsk_logging = 0;
    }
}

const msgbus_ops vkr_ops = [] {
    msgbus_ops o = {};
    o.compactAck = compact_ack;
    o.newSlot = new_slot;
    o.peerPending = peer_pending;
    o.handshakeChecked = handshake_checked;
    return o;
}();

// Releases the input record on every way out of an exchange. The data pointer is cleared first
// because the message buffer belongs to the caller of vkrSendMsg or vkrReceiveMsg.
struct input_deleter {
    void operator()(msg_layer_input *in) const
    {
        in->data = nullptr;  // the caller's
        deleteMsgLayerInput(in);
    }
};

// The input record of one exchange on the link, or null when memory is short.
msg_layer_input *new_input(uint32_t slot, uint8_t *data, uint32_t length, int32_t polls)
{
    auto *in = static_cast<msg_layer_input *>(calloc(1, sizeof(msg_layer_input)));
    if (!in)
        return nullptr;
    addSmartI2cMethods(&vkr_ops);
    // Comes before the assignments below so that they have the last word over the defaults.
    defaultMsgLayerInput(in, 1);
    in->frameSize = VKR_FRAME_SIZE;
    in->maxMessageSize = VKR_MSG_MAX;
    // With a sleep of 1 ms per poll, a send gets a timeout of 1000 ms and a receive one of 100 ms.
    in->timeout = polls * static_cast<int32_t>(VKR_POLL_SLEEP_MS);
    in->pollSleepMs = VKR_POLL_SLEEP_MS;
    in->handshakePolls = VKR_HANDSHAKE_POLLS;
    in->rules = VKR_RULES;
    in->where = shared.elem->loc.text;
    in->write = window_write;
    in->read = window_read;
    in->data = data;
    in->length = length;
    in->slots = new_slot(slot, nullptr);
    if (!in->slots) {
        // A plain free drops just the record and leaves data, the caller's buffer, alone.
        free(in);
        return nullptr;
    }
    return in;
}

// Sets up the shared view for an exchange of e; the link, or null (logged).
element *begin_exchange(element *e, const char *fn)
{
    if (!e)
        return nullptr;
    element *link = vkr_get_slot_interface(e);
    if (!link) {
        sbmlog(LOG_ERR, nullptr, "%s(%s): no link element\n", fn, e->loc.text);
        return nullptr;
    }
    // elem and link may differ: log texts and the watermark go by elem, bus transfers by link.
    // Both are set only after the link was found, so a failed lookup leaves the previous view in
    // place.
    shared.elem = e;
    shared.link = link;
    shared.slot = static_cast<uint32_t>(loc_slot(&link->loc));
    return link;
}

// Tests shared.slot, so begin_exchange must have succeeded first. A negative slot number has
// become a huge unsigned one there and fails the upper bound; the log casts it back.
bool slot_usable(element *e, const char *fn)
{
    if (shared.slot >= 1 && shared.slot <= SMARTI2C_SLOTS)
        return true;
    sbmlog(LOG_ERR, nullptr, "%s(%s): link slot %d outside 1-%u\n", fn, e->loc.text, static_cast<int>(shared.slot),
           SMARTI2C_SLOTS);
    return false;
}

}  // namespace

// ---- single steps -------------------------------------------------------------------

int i2cSend(element *link, const uint8_t *data, uint32_t length, uint32_t offset)
{
    // The command structure has one non-const data pointer for both directions, hence the cast. A
    // write shorter than length counts as a failure.
    int n = link_transfer(link, true, VKR_WRITE_WINDOW, static_cast<int32_t>(offset), const_cast<uint8_t *>(data),
                          length);
    if (n != static_cast<int>(length)) {
        sbmlog(LOG_DEBUG, nullptr, "%s write failed\n", "i2cSend");
        return 0;
    }
    return n;
}

int i2cReceive(element *link, uint8_t *data, uint32_t length, uint32_t offset)
{
    // Unlike i2cSend, a short read is accepted and its count returned; only zero or a negative
    // result is a failure.
    int n = link_transfer(link, false, VKR_READ_WINDOW, static_cast<int32_t>(offset), data, length);
    if (n <= 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s read failed\n", "i2cReceive");
        return 0;
    }
    return n;
}

// Returns 0 for success, the opposite of setI2cHandshake. On failure the view keeps its earlier
// contents.
int getI2cHandshake(element *link, VkrHandshake *view)
{
    uint8_t b = 0;
    if (!link || link_transfer(link, false, handshake_device(link), VKR_REG_HANDSHAKE, &b, 1) != 1)
        return 1;
    view_from_byte(view, b);
    return 0;
}

int setI2cHandshake(element *link, VkrHandshake *view)
{
    uint8_t b = view_byte(view);
    bool ok = link && link_transfer(link, true, handshake_device(link), VKR_REG_HANDSHAKE, &b, 1) == 1;
    // Recorded before the result is examined, so the ring also shows writes that failed. A missing
    // link is recorded as slot 0.
    hdsk_record_event(link ? static_cast<uint32_t>(loc_slot(&link->loc)) : 0, HDSK_SET_HANDSHAKE, b);
    if (!ok) {
        sbmlog(LOG_DEBUG, nullptr, "%s failed %d\n", "setI2cHandshake", 1);
        return 0;
    }
    return 1;
}

int hasResponseAccess(element *link)
{
    if (getI2cHandshake(link, &shared.hs) != 0)
        return 0;
    return shared.hs.respAccess ? 1 : 0;
}

// ---- the ring -----------------------------------------------------------------------

void hdsk_record_event(uint32_t slot, uint8_t code, uint8_t value)
{
    if (!hdsk_logging)
        return;
    // The index is a global that other code can reach, so it is brought back into range before it
    // is used.
    if (hdsk_idx < 0 || hdsk_idx >= HDSK_LOG_SIZE)
        hdsk_idx = 0;
    hdsk_log[hdsk_idx] = {static_cast<uint8_t>(slot), code, value};
    hdsk_idx = hdsk_idx + 1 >= HDSK_LOG_SIZE ? 0 : hdsk_idx + 1;
}

// Prints the resulting state in every case. If logging is already 1, a value of 1 prints the "No
// change" prefix and 255 prints the state alone.
void hdsk_set_log(int value, sbuf *output)
{
    if (value == hdsk_logging)
        sbprintf(output, "No change: ");
    if (value != 255)
        hdsk_logging = value;
    sbprintf(output, "Hdsk logging = %s\n", hdsk_logging ? "on " : "off");
}

// ---- the exchange -------------------------------------------------------------------

const char *smartI2cErrorText(int code)
{
    // Codes below zero or from UnknownCode upwards share the UnknownCode text, so the table is
    // never indexed outside that range.
    if (code < 0 || code >= UnknownCode)
        return smartI2cErrors[UnknownCode];
    return smartI2cErrors[code];
}

element *vkr_get_slot_interface(element *e)
{
    if (!e)
        return nullptr;
    // Works on a copy, so e keeps its own location. Index 0 is the chassis and index 1 the slot:
    // board 200626 at 1.3 has its link at 1.5, while board 100545 moves two slots up and always to
    // local chassis 1.
    location loc = e->loc;
    switch (element_idc(e)) {
    case BOARD_NKRV2:
        loc.idx[1] += 2;
        break;
    case BOARD_RM_ENSK:
        loc.idx[1] += 2;
        loc.idx[0] = 1;
        loc.remote = 0;
        break;
    case BOARD_NKRV1:
    case BOARD_VKRV:
        loc.idx[1] += 1;
        break;
    default:
        return e;
    }
    loc_s_update(&loc);
    return e->tree ? GetElementAt(e->tree, &loc) : nullptr;
}

void vkrForgetMessages(element *e)
{
    // Uses the link's slot number, the same key that new_input gives the library for an exchange.
    if (element *link = vkr_get_slot_interface(e))
        smartI2cForget(static_cast<uint32_t>(loc_slot(&link->loc)));
}

bool vkr_module_gone(element *e)
{
    // The gone marks are the poller's.
    return e && in_poller() && module_gone(e);
}

bool vkr_module_left(element *e)
{
    // Off the poller the answer is false and module_left is not called.
    return e && in_poller() && module_left(e);
}

// Every failure returns 1: module gone, no link, slot out of range, no memory or a library error.
// Once a link is found, both enter and exit are reported to the ring, but a handshake failure in
// between switches logging off and the exit is then not recorded.
int vkrSendMsg(element *e, const uint8_t *message, uint32_t length)
{
    if (vkr_module_gone(e))
        return 1;
    element *link = begin_exchange(e, "vkrSendMsg");
    if (!link)
        return 1;
    hdsk_record_event(shared.slot, HDSK_SEND_ENTER, HDSK_NO_VALUE);
    // Starts as a failure, so the paths that never reach the library are reported as UnknownCode.
    int result = UnknownCode;
    uint32_t status = 0;
    bool sent = false;
    if (slot_usable(e, "vkrSendMsg")) {
        // Traced before the transfer, so the message shows in the debug log even when sending it
        // fails.
        rm_decode_vkr_tlvs(e, message, length, 1);
        con_open(link, CON_ID_REGS);
        std::unique_ptr<msg_layer_input, input_deleter> in(
            new_input(shared.slot, const_cast<uint8_t *>(message), length, VKR_ACK_POLLS));
        if (!in) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): out of memory\n", "vkrSendMsg", e->loc.text);
        } else {
            result = sendMsgOverSmartI2c(in.get());
            // Copied out now, because the record is released at the end of this block and the log
            // line below still needs the status.
            status = in->slots->status;
            sent = true;
        }
        if (result == SendHandshake) {
            hdsk_record_event(shared.slot, HDSK_SEND_FRAGMENT, shared.hs.raw);
            hdsk_logging = 0;
        } else if (result == NoReceiveAccess) {
            hdsk_record_event(shared.slot, HDSK_WAIT_ACK_ACCESS, shared.hs.raw);
            hdsk_logging = 0;
        }
    }
    hdsk_record_event(shared.slot, HDSK_SEND_EXIT, HDSK_NO_VALUE);
    if (result == NoError)
        return 0;
    sbmlog(LOG_INFO, nullptr, "%s(%s): error:%s status:%02x\n", "vkrSendMsg", e->loc.text, smartI2cErrorText(result),
           status);
    // Only the module's own silence tells it gone.
    if (sent)
        vkr_module_left(e);
    return 1;
}

// Returns 0 for every failure, a null buffer included. The received message is traced only once it
// is complete, while vkrSendMsg traces before it sends.
int vkrReceiveMsg(element *e, uint8_t *buffer)
{
    if (vkr_module_gone(e))
        return 0;
    element *link = begin_exchange(e, "vkrReceiveMsg");
    if (!link)
        return 0;
    hdsk_record_event(shared.slot, HDSK_RECEIVE_ENTER, HDSK_NO_VALUE);
    hdsk_record_event(shared.slot, HDSK_RECEIVER, HDSK_NO_VALUE);
    int result = UnknownCode;
    uint32_t status = 0;
    uint32_t length = 0;
    if (slot_usable(e, "vkrReceiveMsg") && buffer) {
        // The windows are shared on the backplane: the module's message mode selects them.
        con_open(link, CON_ID_REGS);
        std::unique_ptr<msg_layer_input, input_deleter> in(
            new_input(shared.slot, buffer, VKR_MSG_MAX, VKR_RECEIVE_POLLS));
        if (!in) {
            sbmlog(LOG_ERR, nullptr, "%s(%s): out of memory\n", "vkrReceiveMsg", e->loc.text);
        } else {
            result = receiveMsgOverSmartI2c(in.get());
            status = in->slots->status;
            // The record's length starts as the buffer capacity, 4096, so it is taken as a message
            // length only after NoError.
            if (result == NoError)
                length = in->length;
        }
    }
    // An exchange that ends in NoError with length 0 also takes the failure branch, where it is
    // logged as ReceivedNothing.
    if (length) {
        rm_decode_vkr_tlvs(e, buffer, length, 0);
    } else {
        sbmlog(LOG_INFO, nullptr, "%s(%s): error:%s status:%02x\n", "vkrReceiveMsg", e->loc.text,
               smartI2cErrorText(result == NoError ? ReceivedNothing : result), status);
    }
    // Carries the last handshake byte read, where the send's exit event carries no value.
    hdsk_record_event(shared.slot, HDSK_RECEIVE_EXIT, shared.hs.raw);
    return static_cast<int>(length);
}
