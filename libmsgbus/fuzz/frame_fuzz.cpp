// libFuzzer target for what a module sends over smart-I2C: fragment
// headers and payloads, handshake bytes and the acknowledgement bitmaps a
// sender reads back.  Input: a mode byte (bit 0 send, bits 1-2 the receive
// and bits 3-4 the send handshake mode, bit 5 compact acknowledgements), the
// frame size, the slots, the acknowledgement index, the message length,
// then the module's bytes in the order the library reads them.  Every
// transfer is given a deadline already past, so each call polls once and
// nothing waits.
#include "libmsgbus/msgbus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t SETTINGS = 5;
constexpr int MAX_CALLS = 600;
constexpr int32_t DEADLINE_PAST = -2;

const uint8_t *stream;
size_t left;
bool compact;

int module_read(uint8_t *buf, uint32_t len, uint32_t)
{
    size_t n = std::min<size_t>(len, left);
    memcpy(buf, stream, n);
    stream += n;
    left -= n;
    return static_cast<int>(n);
}

int module_write(const uint8_t *, uint32_t len, uint32_t)
{
    return static_cast<int>(len);
}

int read_handshake(msg_handshake *hs, uint32_t)
{
    if (left == 0)
        return -1;
    msgHandshakeFromByte(*stream++, hs);
    left--;
    return 0;
}

int write_handshake(msg_handshake *, uint32_t)
{
    return 0;
}

int granted(int32_t)
{
    return 0;
}

msg_slot *new_slot(uint32_t slot, msg_slot *next)
{
    auto *s = static_cast<msg_slot *>(calloc(1, sizeof(msg_slot)));
    if (!s)
        abort();
    s->next = next;
    s->slot = slot;
    s->access = granted;
    s->readHandshake = read_handshake;
    s->writeHandshake = write_handshake;
    return s;
}

int peer_pending(uint32_t)
{
    return left > 0 ? 2 : 0;
}

int compact_ack(void)
{
    return compact;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < SETTINGS)
        return 0;
    static const msgbus_ops ops = [] {
        msgbus_ops o = {};
        o.newSlot = new_slot;
        o.peerPending = peer_pending;
        o.compactAck = compact_ack;
        return o;
    }();
    addSmartI2cMethods(&ops);
    uint8_t mode = data[0];
    compact = mode & 0x20;
    stream = data + SETTINGS;
    left = size - SETTINGS;

    auto *in = static_cast<msg_layer_input *>(calloc(1, sizeof(msg_layer_input)));
    if (!in)
        abort();
    defaultMsgLayerInput(in, 1 + data[3] % 16);
    in->frameSize = SMARTI2C_FRAME_MIN + data[1] % (SMARTI2C_FRAME_MAX - SMARTI2C_FRAME_MIN + 1);
    in->rxHandshake = (mode >> 1 & 3) % 3;
    in->txHandshake = (mode >> 3 & 3) % 3;
    in->timeout = DEADLINE_PAST;
    in->write = module_write;
    in->read = module_read;
    uint32_t first = 1 + data[2] % 16, second = 1 + data[2] / 16;
    in->slots = new_slot(first, second != first ? new_slot(second, nullptr) : nullptr);
    // Exact sizes, so that a write past the buffer is caught.
    uint32_t length = 1 + data[4] * 16u;
    in->data = static_cast<uint8_t *>(malloc(length));
    if (!in->data)
        abort();
    in->length = length;

    if (mode & 1) {
        for (uint32_t i = 0; i < length; i++)
            in->data[i] = static_cast<uint8_t>(i * 7);
        in->maxMessageSize = length;
        sendMsgOverSmartI2c(in);
    } else {
        for (int calls = 0; left > 0 && calls < MAX_CALLS; calls++) {
            in->length = length;
            int rc = receiveMsgOverSmartI2c(in);
            if (rc == NoError && in->length > length)
                abort();
        }
    }
    // The library's receive queues are the process's: leave none behind.
    for (uint32_t s = 1; s <= SMARTI2C_SLOTS; s++) {
        bool complete;
        if (smartI2cQueued(s, &complete))
            smartI2cRxTimeout(nullptr, s);
    }
    deleteMsgLayerInput(in);
    return 0;
}
