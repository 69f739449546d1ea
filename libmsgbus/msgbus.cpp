// Smart-I2C message transport: fragmenting, per-receiver bookkeeping of
// confirmed fragments, the receive queues and the handshake sequencing.
// One mutex serialises every transfer step; the caller's bus functions run
// under it.
#include "libmsgbus/msgbus.h"

#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "libhearth/misc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

const char *const smartI2cErrors[11] = {
    "NoError",    "NoSendAccess",     "NoReceiveAccess", "MsgTooBig",
    "MsgFailed",  "ReceivedNothing",  "SendHandshake",   "ReceiveHandshake",
    "ReceiveCRC", "ReceiveQueueFull", "UnknownCode",
};

namespace {

// Fragment record: the header as on the wire, the payload, the status.
enum : uint32_t { FRG_EMPTY = 0, FRG_TO_SEND = 1, FRG_BAD_CRC = 3, FRG_DONE = 4 };

// The header stays in wire order, so length, sequence and flags are decoded from it whenever they
// are needed. The payload is a borrowed pointer: into the queue's own block on receive, into the
// caller's message on send. It must not be freed by itself.
struct msg_fragment {
    uint8_t header[SMARTI2C_HEADER];
    uint8_t *payload;
    // On receive this goes from FRG_EMPTY to FRG_DONE. On send it is FRG_TO_SEND while at least
    // one receiver still in the transfer lacks the fragment.
    uint32_t status;
};

// Per addressed slot for the length of a send.
struct send_buffer {
    send_buffer *next;
    uint32_t total;
    uint32_t slot;
    // One entry per fragment for this receiver alone; collect_ack merges these into the shared
    // status in msg_fragment.
    uint32_t *frgmStatus;
};

// A queue has three states: idle (no frgs), collecting (held below total) and complete (held
// equals total). A complete message blocks further fragments for its slot until it is taken or
// freed.
struct rx_queue {
    msg_fragment *frgs;  // none between messages; payload areas follow them
    uint32_t total;
    // Counts distinct fragments; a repeated one does not raise it.
    uint32_t held;
    // Two mask bytes, one bit per receiver, then one fragment bitmap per receiver. A set bit means
    // still missing, so the sender repeats whatever is not cleared.
    uint8_t ack[SMARTI2C_ACK_MAX];
    uint32_t ackLen;
    // Starts at 1 and picks the mask bit and bitmap this host clears. An index outside
    // 1..SMARTI2C_SLOTS clears nothing.
    uint32_t ownIndex;
};

// Starts with null hooks, which is why each one is tested before it is called.
msgbus_ops ops;
pthread_mutex_t smarti2cLock = PTHREAD_MUTEX_INITIALIZER;
// Indexed by slot - 1, so a slot number has to pass valid_slot first.
rx_queue rxQueue[SMARTI2C_SLOTS];

// The mutex is not recursive: a function or hook that runs under it must not call anything that
// locks again, such as smartI2cQueued or smartI2cForget.
void lock(void)
{
    // pthread calls return the error instead of setting errno, so it is stored there for perror.
    if (int e = pthread_mutex_lock(&smarti2cLock)) {
        errno = e;
        perror("locking smarti2cLock");
        exit(1);
    }
}

void unlock(void)
{
    if (int e = pthread_mutex_unlock(&smarti2cLock)) {
        errno = e;
        perror("unlocking smarti2cLock");
        exit(1);
    }
}

// Releases the mutex on every return path of the scope that holds it.
struct locked {
    locked() { lock(); }
    ~locked() { unlock(); }
    // A copy would unlock the same mutex a second time.
    locked(const locked &) = delete;
    locked &operator=(const locked &) = delete;
};

// Monotonic time keeps a change of the wall clock from stretching or cutting a deadline.
int64_t now_ms(void) { return clock_monotonic_ms(); }

// Whether the receive's error lines go to the log (the daemon's rule) or to
// standard output; set by each transfer step under the lock.
bool log_lines = false;

// Polls a wait of `timeout` ms may take when it sleeps between polls;
// 0: it runs to its deadline instead (or for ever).
uint32_t wait_polls(const msg_layer_input *in)
{
    if (!in->pollSleepMs || in->timeout < 0)
        return 0;
    // A timeout of 1000 ms with a 300 ms sleep gives 3 polls; 50 ms with a 100 ms sleep divides to
    // 0 and is raised to 1, so that it is not taken for an endless wait.
    return std::max<uint32_t>(1, static_cast<uint32_t>(in->timeout) / in->pollSleepMs);
}

// Slots count from 1; 0 would turn into index -1 in rxQueue.
bool valid_slot(uint32_t slot) { return slot >= 1 && slot <= SMARTI2C_SLOTS; }

bool dropped(const msg_slot *s) { return s->status & SLOT_DROPPED; }

// The reason bit is set beside SLOT_DROPPED and outlives clearSlotDrop, so a caller can still see
// why a slot failed.
void drop(msg_slot *s, uint32_t reason) { s->status |= SLOT_DROPPED | reason; }

// Rounds up to whole bytes: 8 fragments need 1 byte, 9 need 2.
uint32_t bitmap_bytes(uint32_t total) { return (total + 7) / 8; }

// ---- handshake -------------------------------------------------------------------

struct send_state {
    msg_fragment *frgs;
    send_buffer *bufs;
};

// Checks every slot still in the transfer for the bit this direction waits
// for.  True when at least one slot is ready.
bool handshake_check(msg_layer_input *in, msg_handshake *hs, uint32_t direction, uint32_t phase,
                     send_state *tx)
{
    uint32_t mode = direction ? in->txHandshake : in->rxHandshake;
    bool any = false;
    for (msg_slot *s = in->slots; s; s = s->next) {
        if (dropped(s))
            continue;
        hs->direction = direction;
        hs->newMsg = phase;
        // Mode 0 reads no handshake at all, and mode 2 skips it for phase 0, the later fragments
        // of a message. Such a slot counts as ready, and hs keeps just the direction and phase set
        // above.
        if (mode == 0 || (mode == 2 && phase == 0)) {
            any = true;
            continue;
        }
        bool ready = false;
        uint32_t polls = in->handshakePolls ? in->handshakePolls : SMARTI2C_HANDSHAKE_POLLS;
        uint32_t attempts = 0;
        uint8_t last = 0;
        while (attempts < polls && !ready) {
            attempts++;
            // Cleared before each read so that failed reads leave both bits 0; send_passes looks
            // at respAccess after a failed check.
            hs->cmdAccess = hs->respAccess = 0;
            if (s->readHandshake && s->readHandshake(hs, s->slot) >= 0) {
                last = msgHandshakeToByte(hs);
                // Sending waits for the module's command window, receiving for its response.
                ready = direction ? hs->cmdAccess : hs->respAccess;
            }
        }
        // The last argument is the byte from the latest successful read, or 0 when no read
        // succeeded.
        if (ops.handshakeChecked)
            ops.handshakeChecked(s->slot, direction, phase, attempts, ready, last);
        if (!ready) {
            // A slot that stays silent leaves the transfer, while the others are still checked.
            drop(s, direction ? SLOT_SEND_HANDSHAKE : SLOT_RECEIVE_HANDSHAKE);
            continue;
        }
        any = true;
        // Phase 2 comes together with tx just for a message of one fragment, so index 0 is the
        // whole message here. The module's first-fragment bit confirms it in place of a bitmap.
        if (direction && phase == 2 && hs->firstFrgm && tx) {
            for (send_buffer *b = tx->bufs; b; b = b->next)
                if (b->slot == s->slot)
                    b->frgmStatus[0] = FRG_DONE;
            tx->frgs[0].status = FRG_DONE;
        }
        s->extFlag = hs->extFlag;
    }
    return any;
}

// Writes the host byte to every slot still in the transfer; false when a
// write failed.
bool write_host_byte(msg_layer_input *in, uint32_t direction, uint32_t bits)
{
    // One failed write does not stop the loop: the remaining slots still get their byte. A slot
    // without a write function does not count as a failure.
    bool written = true;
    for (msg_slot *s = in->slots; s; s = s->next) {
        if (dropped(s) || !s->writeHandshake)
            continue;
        // Built afresh for each slot, so a hook that changes the record cannot affect the next
        // one.
        msg_handshake hs = {};
        msgHandshakeFromByte(static_cast<uint8_t>(bits), &hs);
        hs.direction = direction;
        if (s->writeHandshake(&hs, s->slot) != 0)
            written = false;
    }
    return written;
}

// Runs each remaining slot's access check; refused slots leave the transfer.
bool access_checks(msg_layer_input *in)
{
    bool any = false;
    for (msg_slot *s = in->slots; s; s = s->next) {
        if (dropped(s))
            continue;
        // A slot without an access function counts as granted. Each check is handed the full
        // timeout, not what an earlier slot left of it.
        if (s->access && s->access(in->timeout) != 0)
            drop(s, SLOT_ACCESS_REFUSED);
        else
            any = true;
    }
    return any;
}

// ---- receive queues ----------------------------------------------------------------

void free_queue(rx_queue *q)
{
    // Records and payload areas are one allocation, so one free releases both. Freeing an idle
    // queue does nothing, and the acknowledgement bytes may stay because start_queue resets them.
    free(q->frgs);
    q->frgs = nullptr;
    q->total = 0;
    q->held = 0;
}

// The pointer test matters: an idle queue has held and total both 0 and would otherwise count as
// complete.
bool queue_complete(const rx_queue *q) { return q->frgs && q->held == q->total; }

// Finds this host's bitmap behind the two mask bytes. With 10 fragments a bitmap takes 2 bytes, so
// index 3 starts at 2 + 2 * 2 = 6. Returns null when the index is out of range or the bitmap would
// run past ackLen; the fragment is then stored without being marked.
uint8_t *own_bitmap(rx_queue *q)
{
    uint32_t b = bitmap_bytes(q->total);
    if (q->ownIndex < 1 || q->ownIndex > SMARTI2C_SLOTS)
        return nullptr;
    uint32_t at = 2 + (q->ownIndex - 1) * b;
    if (at + b > q->ackLen)
        return nullptr;
    return q->ack + at;
}

// Tells the sender that this receiver misses nothing, so it may be called only once the queue is
// complete. Index 3 clears bit 2 of the first byte.
void clear_own_mask(rx_queue *q)
{
    if (q->ownIndex < 1 || q->ownIndex > SMARTI2C_SLOTS)
        return;
    uint32_t bit = q->ownIndex - 1;
    q->ack[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
}

// Replaces whatever the slot was collecting. The lock must be held and total must be at least 1,
// which the sequence check in receiveI2cFragment ensures.
void start_queue(rx_queue *q, uint32_t total, uint32_t index)
{
    bool compact = ops.compactAck && ops.compactAck();
    q->total = total;
    q->held = 0;
    // A compact acknowledgement has room for one bitmap, so this host uses index 1 whatever its
    // own index is: 10 fragments make 2 + 2 = 4 bytes. The full form has a fixed length.
    q->ackLen = compact ? 2 + bitmap_bytes(total) : SMARTI2C_ACK_MAX;
    q->ownIndex = compact ? 1 : index;
    // Every fragment of every receiver starts as missing, and bits are cleared as fragments
    // arrive. Receivers other than this one stay marked as missing.
    memset(q->ack, 0xFF, sizeof q->ack);
    free(q->frgs);
    // The records come first and one fixed-size payload area per fragment follows. Zeroed memory
    // also gives each record the status FRG_EMPTY.
    size_t size = total * (sizeof(msg_fragment) + SMARTI2C_PAYLOAD_MAX);
    q->frgs = static_cast<msg_fragment *>(calloc(1, size));
    if (!q->frgs)
        failure("Assertion failed", __FILE__, __LINE__, "rxQueue");
    uint8_t *areas = reinterpret_cast<uint8_t *>(q->frgs + total);
    for (uint32_t i = 0; i < total; i++)
        q->frgs[i].payload = areas + i * SMARTI2C_PAYLOAD_MAX;
    if (ops.msgAllocated)
        ops.msgAllocated();
    if (ops.msgStarted)
        ops.msgStarted();
}

}  // namespace

// ---- wire format -----------------------------------------------------------------

void smarti2c_header_put(uint8_t out[SMARTI2C_HEADER], const smarti2c_header *h)
{
    // Single bytes for checksum and fragment count, then big-endian 16-bit fields: a length of 300
    // goes out as 01 2C. A message can therefore not announce more than 255 fragments.
    out[0] = h->crc;
    out[1] = h->total;
    put_be16(out + 2, h->seq);
    put_be16(out + 4, h->len);
    put_be16(out + 6, h->flags);
}

void smarti2c_header_get(const uint8_t in[SMARTI2C_HEADER], smarti2c_header *h)
{
    h->crc = in[0];
    h->total = in[1];
    h->seq = get_be16(in + 2);
    h->len = get_be16(in + 4);
    h->flags = get_be16(in + 6);
}

// Skips byte 0, where the checksum itself is stored, and covers the rest of the header plus the
// payload. The stored value thus has no influence on the result.
uint8_t smarti2c_frame_crc(const uint8_t *frame, uint32_t size)
{
    return size > 1 ? crc8_update(0, frame + 1, size - 1) : 0;
}

// The direction is not part of the byte; it exists only in the record.
uint8_t msgHandshakeToByte(const msg_handshake *hs)
{
    return static_cast<uint8_t>((hs->cmdAccess ? HS_CMD_ACCESS : 0) |
                                (hs->respAccess ? HS_RESP_ACCESS : 0) |
                                (hs->extFlag ? HS_EXT_FLAG : 0) | (hs->newMsg ? HS_NEW_MSG : 0) |
                                (hs->firstFrgm ? HS_FIRST_FRGM : 0));
}

// Overwrites the five flags and leaves hs->direction alone, so callers set that separately.
void msgHandshakeFromByte(uint8_t byte, msg_handshake *hs)
{
    hs->cmdAccess = !!(byte & HS_CMD_ACCESS);
    hs->respAccess = !!(byte & HS_RESP_ACCESS);
    hs->extFlag = !!(byte & HS_EXT_FLAG);
    hs->newMsg = !!(byte & HS_NEW_MSG);
    hs->firstFrgm = !!(byte & HS_FIRST_FRGM);
}

// ---- set-up ------------------------------------------------------------------------

void addSmartI2cMethods(const msgbus_ops *table)
{
    // Copies the table, so the caller's may go away afterwards; null removes all hooks. The copy
    // is made without the lock, so it belongs before any transfer.
    ops = table ? *table : msgbus_ops{};
}

// Points at the live table, so a later addSmartI2cMethods shows through an earlier result.
const msgbus_ops *getSmartI2cOps(void) { return &ops; }

// Sets just these fields. Slots, data, length and the bus functions keep what they held, so the
// caller should pass zeroed memory. Returns the compactAck answer, 0 without that hook.
int defaultMsgLayerInput(msg_layer_input *pInput, uint32_t index)
{
    SB_ASSERT(pInput);
    int r = ops.compactAck ? ops.compactAck() : 0;
    pInput->frameSize = SMARTI2C_FRAME_MAX;
    pInput->maxMessageSize = 4096;
    pInput->timeout = 10000;
    pInput->rxHandshake = 1;
    pInput->txHandshake = 1;
    // The compact form has a single bitmap, hence index 1.
    pInput->ackIndex = r ? 1 : index;
    return r;
}

// Takes ownership of the structure, its data and each slot in the list; all of them must come from
// malloc or calloc. Null is accepted.
void deleteMsgLayerInput(msg_layer_input *pInput)
{
    if (!pInput)
        return;
    free(pInput->data);
    for (msg_slot *s = pInput->slots; s;) {
        // The link has to be read before the slot that holds it is freed.
        msg_slot *next = s->next;
        free(s);
        s = next;
    }
    free(pInput);
}

// Puts one slot, or all with -1, back into the transfer. Only SLOT_DROPPED is removed; the reason
// bits remain.
void clearSlotDrop(msg_slot *slots, int slot)
{
    for (msg_slot *s = slots; s; s = s->next)
        if (slot == -1 || s->slot == static_cast<uint32_t>(slot))
            s->status &= ~SLOT_DROPPED;
}

uint32_t getSendAckMaxLen(const msg_layer_input *pInput)
{
    // Sized from the payload a fragment carries, not the whole frame.
    if (pInput->frameSize < SMARTI2C_FRAME_MIN || pInput->frameSize > SMARTI2C_FRAME_MAX)
        return SMARTI2C_ACK_MAX;
    // The range check above keeps this subtraction from wrapping. The 64-bit type also keeps the
    // sums below from overflowing.
    uint64_t p = pInput->frameSize - SMARTI2C_HEADER;
    // With a payload of 56 bytes and a maximum of 4096 this gives 74 fragments, which is 10 bitmap
    // bytes for each slot.
    uint64_t n = (pInput->maxMessageSize + p - 1) / p;
    uint64_t len = SMARTI2C_SLOTS * ((n + 7) / 8) + 2;
    return static_cast<uint32_t>(std::min<uint64_t>(len, SMARTI2C_ACK_MAX));
}

// The count and the completeness flag are read under one lock and so belong together, but both may
// be outdated once the function has returned.
uint32_t smartI2cQueued(uint32_t slot, bool *complete)
{
    if (!valid_slot(slot)) {
        *complete = false;
        return 0;
    }
    locked g;
    const rx_queue *q = &rxQueue[slot - 1];
    *complete = queue_complete(q);
    return q->held;
}

// Discards a partly collected or a complete message; a slot out of range is ignored.
void smartI2cForget(uint32_t slot)
{
    if (!valid_slot(slot))
        return;
    locked g;
    free_queue(&rxQueue[slot - 1]);
}

// ---- receiving ---------------------------------------------------------------------

int receiveI2cFragment(msg_layer_input *pInput)
{
    // Handles at most one fragment. NoError means that this fragment completed the message; an
    // intact one that leaves gaps still returns ReceivedNothing, which makes
    // receiveMsgOverSmartI2c poll on.
    SB_ASSERT(pInput);
    msg_slot *first = pInput->slots;
    if (!first || !valid_slot(first->slot)) {
        sbmlog(3, nullptr, "smart-I2C: receive without a valid slot\n");
        return UnknownCode;
    }
    if (pInput->frameSize < SMARTI2C_FRAME_MIN || pInput->frameSize > SMARTI2C_FRAME_MAX ||
        !pInput->read) {
        sbmlog(3, nullptr, "smart-I2C: unusable frame size %u\n", pInput->frameSize);
        return UnknownCode;
    }
    uint32_t slot = first->slot;
    rx_queue *q = &rxQueue[slot - 1];
    msg_handshake hs = {};
    // Drops from an earlier call would make handshake_check skip those slots.
    clearSlotDrop(pInput->slots, -1);
    if (!handshake_check(pInput, &hs, 0, 1, nullptr)) {
        if (pInput->rules & MSG_RULE_LOG)
            sbmlog(7, nullptr, "%s: checkReceiveHandshake failed\n", "vkrReceiveI2cFragment");
        return ReceivedNothing;
    }
    // Without a handshake read the record still holds the phase.
    bool module_new = pInput->rxHandshake != 0 && hs.newMsg;

    // Collects the bits of the host byte, which is written once after the loop. With handshake
    // mode 1 the response access bit is in it from the start.
    uint32_t host = HS_NEW_MSG | (pInput->rxHandshake == 1 ? HS_RESP_ACCESS : 0);
    locked g;
    log_lines = pInput->rules & MSG_RULE_LOG;
    uint8_t *pData = static_cast<uint8_t *>(calloc(1, pInput->frameSize));
    SB_ASSERT(pData);
    int result = ReceivedNothing;
    bool started = false, ack_written = false;
    smarti2c_header h = {};

    // Runs once. Each break leads to the host byte below, so failed fragments get past the same
    // closing steps as good ones.
    do {
        // A finished message that has not been fetched is not overwritten. This is also how one
        // whose acknowledgement failed gets delivered: the next call returns ReceiveQueueFull, and
        // the caller accepts that as a message.
        if (queue_complete(q)) {
            result = ReceiveQueueFull;
            host = HS_NEW_MSG | HS_RESP_ACCESS;
            break;
        }
        // A fragment opens a message when the module says so or when nothing is being collected.
        // Without a receive handshake the second condition alone decides.
        bool begins = module_new || !q->frgs;
        int n = pInput->read(pData, SMARTI2C_HEADER, 0);
        if (n <= 0)
            break;
        if (n < static_cast<int>(SMARTI2C_HEADER)) {
            sbmlog(4, nullptr, "smart-I2C: slot %u: short fragment header (%d bytes)\n", slot, n);
            break;
        }
        smarti2c_header_get(pData, &h);
        uint32_t room = pInput->frameSize - SMARTI2C_HEADER;
        // The length comes from the module and sizes the next read, so it must fit the frame
        // buffer behind the header.
        if (h.len > room) {
            sbmlog(4, nullptr, "smart-I2C: slot %u: fragment length %u beyond the frame\n", slot,
                   h.len);
            break;
        }
        // A fragment with length 0 ends here too, since a read of 0 bytes counts as nothing
        // received.
        n = pInput->read(pData + SMARTI2C_HEADER, h.len, SMARTI2C_HEADER);
        if (n <= 0) {
            if (log_lines)
                sbmlog(7, nullptr, "%s: receive buf len = 0\n", "vkrReceiveI2cFragment");
            break;
        }
        if (n != h.len) {
            sbmlog(4, nullptr, "smart-I2C: slot %u: short fragment (%d of %u bytes)\n", slot, n,
                   h.len);
            break;
        }
        bool intact = smarti2c_frame_crc(pData, SMARTI2C_HEADER + h.len) == h.crc;
        if (!intact) {
            sbmlog(4, nullptr, "smart-I2C: slot %u: fragment %u failed its CRC\n", slot, h.seq);
            // With the rule set, a damaged fragment that asks for an acknowledgement goes on.
            // Nothing of it is stored, and the bitmap goes out unchanged so that the sender can
            // repeat what is missing.
            result = ReceiveCRC;
            // Answered only from a message being collected: the header's own
            // fields are not to be trusted.
            if (!(pInput->rules & MSG_RULE_ACK_BAD_CRC) || !(h.flags & SMARTI2C_ACK_NOW) || !q->frgs ||
                q->total == 1)
                break;
        }
        // Sequence numbers run from 1 to total, and seq - 1 indexes the queue below. A total of 0
        // is refused as well, since no sequence number fits it. Within a running message the total
        // must not change, because the queue was sized for the first one.
        if (intact && (h.seq == 0 || h.seq > h.total || (!begins && h.total != q->total))) {
            if (log_lines && (h.seq == 0 || h.seq > h.total))
                sbmlog(7, nullptr, "%s: seq>totalFrgm && !in_range (seq=%d totalFrgm=%d)\n", "vkrReceiveI2cFragment",
                       h.seq, h.total);
            sbmlog(4, nullptr, "smart-I2C: slot %u: fragment %u of %u refused\n", slot, h.seq,
                   h.total);
            break;
        }
        if (intact && h.seq == 1)
            host |= HS_FIRST_FRGM;
        // Done after the checks, so a refused header cannot throw away a message being collected.
        if (intact && begins) {
            start_queue(q, h.total, pInput->ackIndex);
            started = true;
        }

        msg_fragment *f = intact ? &q->frgs[h.seq - 1] : nullptr;
        // A repeated fragment is ignored: counting it again would make the queue look complete
        // with gaps in it.
        if (f && f->status != FRG_DONE) {
            memcpy(f->header, pData, SMARTI2C_HEADER);
            memcpy(f->payload, pData + SMARTI2C_HEADER, h.len);
            f->status = FRG_DONE;
            q->held++;
            if (uint8_t *bm = own_bitmap(q))
                bm[(h.seq - 1) / 8] &= static_cast<uint8_t>(~(1u << ((h.seq - 1) % 8)));
            if (queue_complete(q))
                clear_own_mask(q);
        }

        // A message of one fragment is confirmed by the handshake byte alone. For a damaged
        // fragment the queue's total decides, as the header's may be wrong.
        if ((h.flags & SMARTI2C_ACK_NOW) && (intact ? h.total : q->total) != 1) {
            clearSlotDrop(pInput->slots, -1);
            // The acknowledgement is a write to the module, so its command window must be open
            // first.
            if (!handshake_check(pInput, &hs, 1, 2, nullptr)) {
                if (log_lines)
                    sbmlog(7, nullptr, "%s: checkSendHandshake failed, can't send ack\n", "vkrReceiveI2cFragment");
                result = SendHandshake;
                break;
            }
            if (q->ackLen > sizeof q->ack || !pInput->write) {
                sbmlog(3, nullptr, "smart-I2C: slot %u: acknowledgement of %u bytes refused\n",
                       slot, q->ackLen);
                result = UnknownCode;
                break;
            }
            pInput->write(q->ack, q->ackLen, 0);
            // Set after the write, and the byte itself goes out later still, so the module is told
            // of the acknowledgement once it is in place.
            host |= HS_CMD_ACCESS;
            ack_written = true;
        }
        if (intact && queue_complete(q)) {
            host |= HS_RESP_ACCESS;
            result = NoError;
            // The hook runs under the lock that smartI2cRxTimeout also takes, so it must not call
            // that function itself or wait for it to finish.
            if (ops.stopTimer)
                ops.stopTimer(smartI2cRxTimeout, slot);
        }
    } while (false);

    if (!write_host_byte(pInput, 0, host)) {
        if (log_lines)
            sbmlog(7, nullptr, "%s: setI2cHandshake failed\n", "vkrReceiveI2cFragment");
        // An earlier, more specific result is kept.
        if (result == ReceivedNothing)
            result = SendHandshake;
    }
    if (ack_written) {
        if (!access_checks(pInput)) {
            result = NoSendAccess;
        } else {
            // Bounds the wait for the module to take the acknowledgement. Each round may itself
            // read the handshake several times per slot.
            int waits = (pInput->rules & MSG_RULE_ONE_ACK_WAIT) ? 1 : 1001;
            for (int i = 0; i < waits; i++) {
                // A failed round drops its slots, so they have to be restored before the next one.
                clearSlotDrop(pInput->slots, -1);
                if (handshake_check(pInput, &hs, 1, 2, nullptr))
                    break;
                result = SendHandshake;
                if (log_lines)
                    sbmlog(7, nullptr, "%s: checkSendHandshake failed\n", "vkrReceiveI2cFragment");
            }
        }
    }
    if (result != NoError && result != ReceivedNothing) {
        // Reads the handshake again just for the values in the lines below; the outcome is not
        // used.
        handshake_check(pInput, &hs, 0, 0, nullptr);
        if (log_lines)
            sbmlog(7, nullptr, "%s return err is %d, seq %d, %d,%d,%d\n", "vkrReceiveI2cFragment", result,
                   h.seq, hs.respAccess, hs.cmdAccess, hs.firstFrgm);
        else
            printf("return err is %d, seq %d, %d,%d,%d\n", result, h.seq, hs.respAccess, hs.cmdAccess,
                   hs.firstFrgm);
    }
    // Armed once, by the fragment that opens an incomplete message. With handshake mode 1 the
    // access bit is in the host byte already and no timer starts; otherwise the timeout handler is
    // what grants it when the rest fails to arrive.
    if (started && !queue_complete(q) && !(host & HS_RESP_ACCESS) && ops.startTimer)
        ops.startTimer(smartI2cRxTimeout, slot);
    free(pData);
    return result;
}

// Gives up on a message whose remaining fragments did not come: grants the module response access
// and empties the queue. The callback gets a slot number only, so it builds a temporary slot to
// reach the bus functions.
void smartI2cRxTimeout(void *, uint32_t slot)
{
    msg_slot *pSlot = ops.newSlot ? ops.newSlot(slot, nullptr) : nullptr;
    SB_ASSERT(pSlot);
    {
        locked g;
        if (pSlot->writeHandshake) {
            msg_handshake hs = {};
            hs.respAccess = 1;
            pSlot->writeHandshake(&hs, slot);
        }
        if (valid_slot(slot))
            free_queue(&rxQueue[slot - 1]);
    }
    if (log_lines)
        sbmlog(7, nullptr, "%s timeout\n", "vkrReceiveI2cFragment");
    else
        printf("timeout\n");
    free(pSlot);
}

int receiveMsgOverSmartI2c(msg_layer_input *pMsgLayerInfo)
{
    // length is the buffer's capacity on entry and the message size after success, so a caller
    // that reuses the structure must set it again before each call.
    SB_ASSERT(pMsgLayerInfo);
    uint8_t *data = pMsgLayerInfo->data;
    uint32_t capacity = pMsgLayerInfo->length;
    msg_slot *slots = pMsgLayerInfo->slots;
    int32_t timeout = pMsgLayerInfo->timeout;
    // For a timeout of -1 this value is not used: the loop tests for -1 before it compares.
    int64_t deadline = now_ms() + timeout;

    if (ops.bindInput)
        ops.bindInput(nullptr, 0, slots, pMsgLayerInfo);
    bool sleepy = ops.compactAck && ops.compactAck();
    bool message = false;
    uint32_t polls = wait_polls(pMsgLayerInfo);
    if (ops.peerPending && slots && valid_slot(slots->slot)) {
        // The limits are tested after the poll, so even a deadline already past allows one.
        for (uint32_t n = 1;; n++) {
            if (ops.peerPending(slots->slot) != 0) {
                int rc = receiveI2cFragment(pMsgLayerInfo);
                // A full queue means that a complete message is already waiting. Other errors do
                // not end the wait; polling goes on until the limit.
                if (rc == NoError || rc == ReceiveQueueFull) {
                    message = true;
                    break;
                }
            } else if (sleepy && !pMsgLayerInfo->pollSleepMs) {
                clock_sleep_us(100);
            }
            if (pMsgLayerInfo->pollSleepMs) {
                // With a limit of 3 there are three polls and two sleeps; 0 means no limit.
                if (polls && n >= polls)
                    break;
                clock_sleep_ms(pMsgLayerInfo->pollSleepMs);
            } else if (timeout != -1 && now_ms() > deadline) {
                break;
            }
        }
    }
    if (ops.bindInput)
        ops.bindInput(data, capacity, slots, pMsgLayerInfo);
    if (!message)
        return ReceivedNothing;

    // Taken only here because receiveI2cFragment locks for itself. In between, a timeout or
    // smartI2cForget may have emptied the queue, hence the second completeness check.
    locked g;
    rx_queue *q = &rxQueue[slots->slot - 1];
    if (!queue_complete(q)) {
        // Answered as whole and yet not complete: nothing of it is kept.
        if (pMsgLayerInfo->rules & MSG_RULE_LOG)
            sbmlog(7, nullptr, "%s(%s): not all fragments successfully received\n", "vkrReceiveMsgSmartI2c",
                   pMsgLayerInfo->where ? pMsgLayerInfo->where : "");
        free_queue(q);
        return ReceivedNothing;
    }
    // The sizes are summed before a byte is copied, so a message that does not fit leaves the
    // caller's buffer untouched.
    uint64_t size = 0;
    for (uint32_t i = 0; i < q->total; i++) {
        smarti2c_header h;
        smarti2c_header_get(q->frgs[i].header, &h);
        size += h.len;
    }
    int result = NoError;
    if (size > capacity || (size && !data)) {
        // A cut message must not pass for the whole one.
        sbmlog(3, nullptr, "smart-I2C: slot %u: message of %llu bytes exceeds the buffer of %u\n",
               slots->slot, static_cast<unsigned long long>(size), capacity);
        pMsgLayerInfo->length = 0;
        result = MsgTooBig;
    } else {
        uint32_t at = 0;
        // Follows sequence order, not arrival order, so fragments received out of order still join
        // up correctly.
        for (uint32_t i = 0; i < q->total; i++) {
            smarti2c_header h;
            smarti2c_header_get(q->frgs[i].header, &h);
            memcpy(data + at, q->frgs[i].payload, h.len);
            at += h.len;
        }
        pMsgLayerInfo->length = at;
    }
    // Frees the slot for the next message. One that was too big is discarded here as well and
    // cannot be fetched with a larger buffer.
    free_queue(q);
    return result;
}

// ---- sending -----------------------------------------------------------------------

namespace {

struct send_job {
    msg_layer_input *in;
    send_state tx;
    uint32_t total;
    uint8_t *frame;
    uint8_t *ack;
};

// The checksum is computed here and not when the message is split, because the flags it covers
// change between passes.
void frame_encode(msg_fragment *f, uint8_t *frame)
{
    smarti2c_header h;
    smarti2c_header_get(f->header, &h);
    memcpy(frame, f->header, SMARTI2C_HEADER);
    memcpy(frame + SMARTI2C_HEADER, f->payload, h.len);
    frame[0] = smarti2c_frame_crc(frame, SMARTI2C_HEADER + h.len);
}

uint16_t frag_flags(const msg_fragment *f)
{
    return get_be16(f->header + 6);
}

// Writes the same big-endian bytes that frag_flags reads; the checksum is left to frame_encode.
void set_frag_flags(msg_fragment *f, uint16_t flags)
{
    f->header[6] = static_cast<uint8_t>(flags >> 8);
    f->header[7] = static_cast<uint8_t>(flags);
}

// Waits for every remaining slot to offer its acknowledgement, reads it and
// marks what each receiver still misses as to be sent again.
int collect_ack(send_job *job)
{
    // MsgFailed is the normal result: the acknowledgement was evaluated and the statuses say what
    // is still missing. Any other code makes send_passes give up.
    msg_layer_input *in = job->in;
    uint32_t b = bitmap_bytes(job->total);
    // Every receiver still in the transfer must find its bitmap in what is read.
    uint32_t m = 0;
    for (msg_slot *s = in->slots; s; s = s->next)
        if (!dropped(s))
            m = std::max(m, s->slot);
    // With slot 3 as the highest and 10 fragments this is 2 + 3 * 2 = 8 bytes. It fits job->ack
    // because sendMsgOverSmartI2c checked the highest slot of the whole list.
    uint32_t ack_len = 2 + m * b;
    if (!ops.peerPending) {
        write_host_byte(in, 1, HS_RESP_ACCESS);
        return NoReceiveAccess;
    }
    // One deadline is shared by all slots, whereas the poll limit used with pollSleepMs starts
    // again for each.
    int64_t deadline = now_ms() + in->timeout;
    int polls = ops.ackPolls ? ops.ackPolls() : 0;
    bool sleepy = ops.compactAck && ops.compactAck();
    uint32_t limit = wait_polls(in);
    for (msg_slot *s = in->slots; s; s = s->next) {
        if (dropped(s))
            continue;
        int unanswered = 0;
        uint32_t n = 0;
        while (ops.peerPending(s->slot) == 0) {
            if (in->pollSleepMs) {
                if (limit && ++n >= limit) {
                    write_host_byte(in, 1, HS_RESP_ACCESS);
                    return NoReceiveAccess;
                }
                clock_sleep_ms(in->pollSleepMs);
                continue;
            }
            if (in->timeout != -1 && now_ms() > deadline) {
                write_host_byte(in, 1, HS_RESP_ACCESS);
                return NoReceiveAccess;
            }
            // Pauses briefly after a run of empty polls instead of after each one, and just in
            // compact mode.
            if (polls > 0 && ++unanswered >= polls) {
                unanswered = 0;
                if (sleepy)
                    clock_sleep_us(100);
            }
        }
    }
    // Whatever is not read counts as missing.
    memset(job->ack, 0xFF, ack_len);
    // A single read fetches the mask and all bitmaps. If it fails, the 0xFF filling stands and no
    // fragment becomes confirmed.
    int n = in->read ? in->read(job->ack, ack_len, 0) : -1;
    if (n < static_cast<int>(ack_len))
        sbmlog(4, nullptr, "smart-I2C: short acknowledgement (%d of %u bytes)\n", n, ack_len);
    // Rebuilt from nothing: below, a fragment goes back to FRG_TO_SEND if a receiver still in the
    // transfer misses it. What only dropped slots lack is not sent again.
    for (uint32_t i = 0; i < job->total; i++)
        job->tx.frgs[i].status = FRG_DONE;
    // Low byte first, bit slot - 1: a first byte of 0xFB has bit 2 clear, so slot 3 has the whole
    // message.
    uint32_t mask = job->ack[0] | job->ack[1] << 8;
    for (send_buffer *buf = job->tx.bufs; buf; buf = buf->next) {
        msg_slot *s = in->slots;
        while (s && s->slot != buf->slot)
            s = s->next;
        if (!s || dropped(s))
            continue;
        // A clear mask bit settles the whole message, and the receiver's bitmap is not looked at.
        if (!(mask & (1u << (buf->slot - 1)))) {
            for (uint32_t i = 0; i < buf->total; i++)
                buf->frgmStatus[i] = FRG_DONE;
            continue;
        }
        const uint8_t *bm = job->ack + 2 + (buf->slot - 1) * b;
        for (uint32_t i = 0; i < buf->total; i++) {
            // Confirmation works one way: a bit that is set again later does not turn a finished
            // fragment back into a missing one.
            if (!(bm[i / 8] & (1u << (i % 8))))
                buf->frgmStatus[i] = FRG_DONE;
            if (buf->frgmStatus[i] == FRG_TO_SEND)
                job->tx.frgs[i].status = FRG_TO_SEND;
        }
    }
    return MsgFailed;
}

int send_passes(send_job *job)
{
    // Each pass sends the outstanding fragments as a burst. Its last fragment asks for the
    // acknowledgement, which decides what the next pass repeats. Once everything is confirmed, the
    // remaining passes find nothing to send and the result stays NoError.
    msg_layer_input *in = job->in;
    msg_fragment *frgs = job->tx.frgs;
    // Handshake phase and new-message marker in one: 1 until the first fragment has gone out, then
    // 0 for the rest, repeats included.
    uint32_t first = 1;
    int result = NoError;
    for (uint32_t pass = 0; pass < SMARTI2C_SEND_PASSES; pass++) {
        result = NoError;
        bool pass_first = true;
        for (uint32_t k = 0; k < job->total; k++) {
            msg_fragment *f = &frgs[k];
            if (f->status != FRG_TO_SEND)
                continue;
            msg_handshake hs = {};
            bool ready = handshake_check(in, &hs, 1, first, &job->tx);
            if (!ready && pass_first && (in->rules & MSG_RULE_CLEAR_STALE_RESP) && hs.respAccess) {
                // A response the module still offers blocks its command window.
                sbmlog(7, nullptr, "%s(%s): no cmd/resp access; clear resp access\n", "vkrSendMsgSmartI2c",
                       in->where ? in->where : "");
                // write_host_byte skips dropped slots, and the failed check has just dropped them.
                // This attempt uses up one pass, and the next one starts over with the same
                // fragment.
                clearSlotDrop(in->slots, -1);
                write_host_byte(in, 1, HS_RESP_ACCESS);
                result = SendHandshake;
                break;
            }
            pass_first = false;
            if (!ready) {
                sbmlog(7, nullptr, "the handshake of frg(%d) %d,%d,%d,%d,%d\n", static_cast<int>(k),
                       hs.newMsg, hs.firstFrgm, hs.cmdAccess, hs.respAccess, hs.extFlag);
                return SendHandshake;
            }
            frame_encode(f, job->frame);
            smarti2c_header h;
            smarti2c_header_get(f->header, &h);
            in->write(job->frame, SMARTI2C_HEADER + h.len, 0);
            // Mode 1 writes the host byte after each fragment, mode 2 after the opening one only,
            // mode 0 not at all.
            if (in->txHandshake == 1 || (in->txHandshake == 2 && first))
                write_host_byte(in, 1,
                                HS_CMD_ACCESS |
                                    (first ? HS_NEW_MSG | HS_FIRST_FRGM | HS_RESP_ACCESS : 0));
            if (!access_checks(in))
                return NoSendAccess;
            if (!(h.flags & SMARTI2C_ACK_NOW)) {
                first = 0;
                // Stands for unconfirmed, until an acknowledgement or the check after the last
                // pass settles it.
                result = MsgFailed;
                continue;
            }
            if (job->total == 1) {
                // If the module answers without its first-fragment bit, the status stays
                // FRG_TO_SEND and the next pass sends the message again.
                if (!handshake_check(in, &hs, 1, 2, &job->tx)) {
                    if (in->rules & MSG_RULE_RELEASE_UNCONFIRMED) {
                        sbmlog(7, nullptr, "%s: failed checkSendHandshake waitAck\n", "vkrSendMsgSmartI2c");
                        clearSlotDrop(in->slots, -1);
                        write_host_byte(in, 1, HS_RESP_ACCESS);
                        // The slot keeps its reason for the caller's report.
                        for (msg_slot *s = in->slots; s; s = s->next)
                            if (s->status & SLOT_SEND_HANDSHAKE)
                                s->status |= SLOT_DROPPED;
                    }
                    return SendHandshake;
                }
            } else if (int rc = collect_ack(job); rc != MsgFailed) {
                return rc;
            }
            // The acknowledgement has been read, so the response window is released before the
            // next burst.
            write_host_byte(in, 1, HS_RESP_ACCESS);
            first = 0;
            result = MsgFailed;
            break;
        }
        // The next burst ends with its own last fragment.
        msg_fragment *last = nullptr;
        // If fragments 2 and 4 of 5 are missing, the request moves from 5 to 4. Left on 5, which
        // is not sent again, no acknowledgement would be asked for.
        for (uint32_t k = 0; k < job->total; k++) {
            set_frag_flags(&frgs[k], frag_flags(&frgs[k]) & ~SMARTI2C_ACK_NOW);
            if (frgs[k].status == FRG_TO_SEND)
                last = &frgs[k];
        }
        if (last)
            set_frag_flags(last, frag_flags(last) | SMARTI2C_ACK_NOW);
    }
    // A last pass that got everything confirmed is a success.
    auto unsent = [](const msg_fragment &f) { return f.status == FRG_TO_SEND; };
    // The final pass leaves MsgFailed even when its acknowledgement confirmed everything, as no
    // further pass follows to reset it.
    if (result == MsgFailed && std::none_of(frgs, frgs + job->total, unsent))
        result = NoError;
    return result;
}

}  // namespace

int sendMsgOverSmartI2c(msg_layer_input *pInput)
{
    SB_ASSERT(pInput);
    if (pInput->length > pInput->maxMessageSize)
        return MsgTooBig;
    // Held for the whole send, so receive steps and timeouts on all slots wait until it ends.
    locked g;
    log_lines = pInput->rules & MSG_RULE_LOG;
    if (!pInput->data || !pInput->length || !pInput->write ||
        pInput->frameSize < SMARTI2C_FRAME_MIN || pInput->frameSize > SMARTI2C_FRAME_MAX) {
        sbmlog(3, nullptr, "smart-I2C: send of %u bytes with frame size %u refused\n",
               pInput->length, pInput->frameSize);
        return UnknownCode;
    }
    uint32_t p = pInput->frameSize - SMARTI2C_HEADER;
    // Rounds up: 130 bytes with a payload of 56 make 3 fragments of 56, 56 and 18 bytes.
    uint32_t total = (pInput->length + p - 1) / p;
    uint32_t highest = 0;
    for (msg_slot *s = pInput->slots; s; s = s->next) {
        // collect_ack uses slot - 1 as a shift count and as a bitmap position, so numbers out of
        // range must not get that far.
        if (!valid_slot(s->slot)) {
            sbmlog(3, nullptr, "smart-I2C: send to slot %u refused\n", s->slot);
            return UnknownCode;
        }
        highest = std::max(highest, s->slot);
    }
    uint32_t ack_max = getSendAckMaxLen(pInput);
    // Refused before anything is sent if the acknowledgement for the highest slot would not fit. A
    // single fragment needs no bitmap and skips that test.
    if (total > SMARTI2C_MAX_FRAGMENTS ||
        (total > 1 && 2 + highest * bitmap_bytes(total) > ack_max)) {
        sbmlog(3, nullptr, "smart-I2C: message of %u fragments to slot %u refused\n", total,
               highest);
        return MsgTooBig;
    }

    send_job job = {pInput, {}, total, nullptr, nullptr};
    msg_fragment *pFrg = static_cast<msg_fragment *>(calloc(total, sizeof(msg_fragment)));
    SB_ASSERT(pFrg);
    job.tx.frgs = pFrg;
    for (uint32_t k = 0; k < total; k++) {
        uint32_t len = k + 1 < total ? p : pInput->length - k * p;
        // The checksum stays 0 until frame_encode fills it in. Only the last fragment starts with
        // the acknowledgement request.
        smarti2c_header h = {0, static_cast<uint8_t>(total), static_cast<uint16_t>(k + 1),
                             static_cast<uint16_t>(len),
                             static_cast<uint16_t>(k + 1 == total ? SMARTI2C_ACK_NOW : 0)};
        smarti2c_header_put(pFrg[k].header, &h);
        // Points into the caller's data without a copy, so that buffer must stay unchanged until
        // the send returns.
        pFrg[k].payload = pInput->data + k * p;
        pFrg[k].status = FRG_TO_SEND;
    }
    // Appending through a tail pointer keeps the receivers in the order of the slot list.
    send_buffer **tail = &job.tx.bufs;
    for (msg_slot *s = pInput->slots; s; s = s->next) {
        send_buffer *pBuf = static_cast<send_buffer *>(calloc(1, sizeof(send_buffer)));
        SB_ASSERT(pBuf);
        pBuf->total = total;
        pBuf->slot = s->slot;
        pBuf->frgmStatus = static_cast<uint32_t *>(calloc(total, sizeof(uint32_t)));
        SB_ASSERT(pBuf->frgmStatus);
        std::fill_n(pBuf->frgmStatus, total, FRG_TO_SEND);
        *tail = pBuf;
        tail = &pBuf->next;
    }
    // One frame buffer serves every fragment; frameSize covers the header plus the largest
    // payload.
    uint8_t *pData = static_cast<uint8_t *>(calloc(1, pInput->frameSize));
    SB_ASSERT(pData);
    job.frame = pData;
    job.ack = static_cast<uint8_t *>(calloc(1, ack_max));
    SB_ASSERT(job.ack);

    // All failures from here on come back as a result, so the cleanup below runs in each case.
    // Drop reasons stay in the caller's slots.
    int result = send_passes(&job);

    free(job.ack);
    free(pData);
    for (send_buffer *b = job.tx.bufs; b;) {
        send_buffer *next = b->next;
        free(b->frgmStatus);
        free(b);
        b = next;
    }
    free(pFrg);
    return result;
}
