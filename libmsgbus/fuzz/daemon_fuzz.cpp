// libFuzzer target for the daemon's receive: arbitrary window contents and
// handshake bytes fed to receiveI2cFragment with the daemon's rules on
// (acknowledgements of corrupted fragments, one acknowledgement wait, log
// lines), its compact acknowledgements and its reports.  Input: the
// handshake-poll count (1-4), then the module's bytes in the order the
// library reads them.  A complete message is collected and checked
// against the buffer.
#include "libmsgbus/msgbus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAX_CALLS = 400;
constexpr uint32_t BUFFER = 4096;

const uint8_t *stream;
size_t left;
bool collecting;

int module_read(uint8_t *buf, uint32_t len, uint32_t)
{
    size_t n = std::min<size_t>(len, left);
    memcpy(buf, stream, n);
    stream += n;
    left -= n;
    return static_cast<int>(n);
}

int module_write(const uint8_t *buf, uint32_t len, uint32_t)
{
    // Touch every byte the library claims to write.
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < len; i++)
        sink = sink ^ buf[i];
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

int write_handshake(msg_handshake *, uint32_t) { return 0; }

msg_slot *new_slot(uint32_t slot, msg_slot *next)
{
    auto *s = static_cast<msg_slot *>(calloc(1, sizeof(msg_slot)));
    if (!s)
        abort();
    s->next = next;
    s->slot = slot;
    s->readHandshake = read_handshake;
    s->writeHandshake = write_handshake;
    return s;
}

int peer_pending(uint32_t) { return collecting || left > 0 ? 2 : 0; }
int compact_ack(void) { return 1; }

uint32_t reports;
void checked(uint32_t, uint32_t, uint32_t, uint32_t attempts, int, uint8_t)
{
    if (attempts == 0 || attempts > 4)
        abort();
    reports++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const msgbus_ops ops = [] {
        msgbus_ops o = {};
        o.newSlot = new_slot;
        o.peerPending = peer_pending;
        o.compactAck = compact_ack;
        o.handshakeChecked = checked;
        return o;
    }();
    addSmartI2cMethods(&ops);
    stream = data + 1;
    left = size - 1;
    collecting = false;

    auto *in = static_cast<msg_layer_input *>(calloc(1, sizeof(msg_layer_input)));
    if (!in)
        abort();
    defaultMsgLayerInput(in, 1);
    in->handshakePolls = 1 + data[0] % 4;
    in->rules = MSG_RULE_ACK_BAD_CRC | MSG_RULE_LOG | MSG_RULE_ONE_ACK_WAIT;
    in->where = "1.3";
    in->write = module_write;
    in->read = module_read;
    in->slots = new_slot(3, nullptr);
    // Exactly the daemon's buffer, so that a write past it is caught.
    in->data = static_cast<uint8_t *>(malloc(BUFFER));
    if (!in->data)
        abort();
    in->length = BUFFER;

    for (int calls = 0; left > 0 && calls < MAX_CALLS; calls++) {
        int rc = receiveI2cFragment(in);
        if (rc != NoError && rc != ReceiveQueueFull)
            continue;
        // Collect it: the next fragment call finds the queue complete.
        collecting = true;
        in->timeout = 1;
        in->pollSleepMs = 1;
        in->length = BUFFER;
        rc = receiveMsgOverSmartI2c(in);
        if ((rc == NoError && in->length > BUFFER) || (rc != NoError && rc != MsgTooBig && rc != ReceivedNothing))
            abort();
        collecting = false;
        in->pollSleepMs = 0;
    }
    bool complete;
    if (smartI2cQueued(3, &complete))
        smartI2cRxTimeout(nullptr, 3);
    deleteMsgLayerInput(in);
    return 0;
}
