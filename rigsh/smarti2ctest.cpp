// The smarti2c group: "msgw" sends messages of random bytes to modules and
// reports each slot's status, "msgr" receives messages from one module and
// dumps them, "startrx" hands rigsh's bus operations to libmsgbus.  The bus
// side: a module's handshake device at slot + 31 (register 0 switches its
// message windows on and says, when read, whether the handshake is valid;
// register 250 is the handshake byte), and the shared data windows.
#include "rigsh/smarti2ctest.h"

#include "libbuslink/buslink.h"
#include "libhearth/hearth.h"
#include "libhearth/misc.h"
#include "rigsh/i2c.h"
#include "rigsh/rigsh.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>

uint32_t smarti2c_seed;

namespace {

constexpr uint8_t SI2C_PEM_ON = 1;
constexpr uint8_t SI2C_PEM_OFF = 0;
constexpr uint8_t SI2C_PEM_HS_VALID = 0x01;  // register 0 read back
constexpr int SI2C_PEER_PENDING = 2;
constexpr int SI2C_ACK_POLLS = 16;
constexpr const char SI2C_WHO[] = "lc: ";
constexpr uint32_t SI2C_ACK_INDEX = 1;
// The longest message the transport can carry: more is no size of a message.
constexpr uint32_t SI2C_SIZE_MAX = SMARTI2C_MAX_FRAGMENTS * SMARTI2C_PAYLOAD_MAX;

// Counters for the life of the process: messages sent or received, send errors.
int si2c_messages;
int si2c_errors;

uint32_t si2c_dev(uint32_t slot) { return (slot + SMARTI2C_HANDSHAKE_BASE) & 0xFF; }

// Answers the count asked for whatever the bus did: the transport's CRC-8
// on every fragment catches what a window transfer lost.
int si2c_window(uint32_t dev, uint32_t flags, uint8_t *buf, uint32_t len, uint32_t offset)
{
    i2c_cmd cmd = {.flags = flags, .dev = dev, .offset = static_cast<int32_t>(offset), .len = len,
                   .target = i2c_target, .data = buf};
    i2c_access(&cmd);
    return static_cast<int>(len);
}

int si2c_window_write(const uint8_t *buf, uint32_t len, uint32_t offset)
{
    return si2c_window(SMARTI2C_WRITE_WINDOW, i2c_flags | I2C_F_WRITE, const_cast<uint8_t *>(buf), len, offset);
}

int si2c_window_read(uint8_t *buf, uint32_t len, uint32_t offset)
{
    return si2c_window(SMARTI2C_READ_WINDOW, i2c_flags, buf, len, offset);
}

// Answers the command-access flag; 0 while the handshake is not valid.
int si2c_read_handshake(msg_handshake *hs, uint32_t slot)
{
    uint8_t pem, byte;
    if (i2cr_byte(si2c_dev(slot), SMARTI2C_REG_MODE, &pem)) {
        sbmlog(LOG_ERR, nullptr, "%sread handshake failed %d\n", SI2C_WHO, 0);
        return 0;
    }
    if (!(pem & SI2C_PEM_HS_VALID))
        return 0;
    if (i2cr_byte(si2c_dev(slot), SMARTI2C_REG_HANDSHAKE, &byte)) {
        sbmlog(LOG_ERR, nullptr, "%sread handshake failed %d\n", SI2C_WHO, 0);
        return 0;
    }
    msgHandshakeFromByte(byte, hs);
    return static_cast<int>(hs->cmdAccess);
}

// The module's own flag (bit 3) is never written.
int si2c_write_handshake(msg_handshake *hs, uint32_t slot)
{
    auto byte = static_cast<uint8_t>(msgHandshakeToByte(hs) & ~HS_EXT_FLAG);
    if (i2cw_byte(si2c_dev(slot), SMARTI2C_REG_HANDSHAKE, byte)) {
        sbmlog(LOG_ERR, nullptr, "%swrite handshake failed %d\n", SI2C_WHO, 1);
        return 0;
    }
    return 1;
}

// Register 0 of every listed module: 1, or 0 at the first failure.
int si2c_pem(const msg_slot *list, uint8_t on)
{
    // Every listed slot is switched: one without the device must not cost
    // the slots after it their windows.
    int all = 1;
    for (const msg_slot *s = list; s; s = s->next)
        if (i2cw_byte(si2c_dev(s->slot), SMARTI2C_REG_MODE, on)) {
            sbmlog(LOG_ERR, nullptr, "%sread handshake failed\n", SI2C_WHO);
            all = 0;
        }
    return all;
}

void si2c_bind_input(uint8_t *data, uint32_t length, msg_slot *slots, msg_layer_input *input)
{
    input->data = data;
    input->length = length;
    input->slots = slots;
    input->write = si2c_window_write;
    input->read = si2c_window_read;
}

int si2c_one(void) { return 1; }

void si2c_nothing(void) {}

int si2c_ack_polls(void) { return SI2C_ACK_POLLS; }

// Freed by whoever holds the list (deleteMsgLayerInput).
msg_slot *si2c_new_slot(uint32_t slot, msg_slot *next)
{
    auto *s = static_cast<msg_slot *>(calloc(1, sizeof(msg_slot)));
    if (!s)
        return nullptr;
    s->next = next;
    s->slot = slot;
    s->readHandshake = si2c_read_handshake;
    s->writeHandshake = si2c_write_handshake;
    return s;
}

int si2c_peer_pending(uint32_t slot)
{
    uint8_t byte;
    if (i2cr_byte(si2c_dev(slot), SMARTI2C_REG_HANDSHAKE, &byte)) {
        sbmlog(LOG_ERR, nullptr, "%sread handshake failed\n", SI2C_WHO);
        return 0;
    }
    return byte & HS_RESP_ACCESS ? SI2C_PEER_PENDING : 0;
}

uint8_t si2c_random_byte(void)
{
    srand(++smarti2c_seed);
    return static_cast<uint8_t>(rand() & 0xFF);
}

// The message record with size bytes of data room (at least one, so that
// an empty message still has a buffer): null when memory ran out.
msg_layer_input *si2c_new_input(uint32_t size)
{
    auto *msg = static_cast<msg_layer_input *>(calloc(1, sizeof(msg_layer_input)));
    if (!msg)
        return nullptr;
    msg->data = static_cast<uint8_t *>(calloc(size ? size : 1, 1));
    if (!msg->data) {
        free(msg);
        return nullptr;
    }
    return msg;
}

// Adds a slot at the head of the message's list: false when memory ran out.
bool si2c_add_slot(msg_layer_input *msg, uint32_t slot)
{
    msg_slot *s = si2c_new_slot(slot, msg->slots);
    if (s)
        msg->slots = s;
    return s != nullptr;
}

// A size and a slot from the command line: false after saying what is wrong,
// before anything reaches the bus (another slot number would address some
// other device's register 0).
// The decimal words of the commands: the message size, a slot and the
// repeat count, each refused with its range when it is none of them.
bool si2c_size_ok(const char *cmd, const char *word, uint32_t *size)
{
    if (rigsh_number(word, 10, 0, SI2C_SIZE_MAX, size) == 0)
        return true;
    printf("%s: bad size %s: %u at most\n", cmd, word, SI2C_SIZE_MAX);
    return false;
}

bool si2c_slot_ok(const char *cmd, const char *word, uint32_t *slot)
{
    if (rigsh_number(word, 10, 1, SMARTI2C_SLOTS, slot) == 0)
        return true;
    printf("%s: bad slot %s: 1-%u only\n", cmd, word, SMARTI2C_SLOTS);
    return false;
}

bool si2c_repeat_ok(const char *cmd, const char *word, int32_t *repeat)
{
    uint32_t v = 0;
    if (rigsh_number(word, 10, 0, INT32_MAX, &v) == 0) {
        *repeat = static_cast<int32_t>(v);
        return true;
    }
    printf("%s: bad repeat counter %s\n", cmd, word);
    return false;
}

int si2c_no_memory(const char *cmd, msg_layer_input *msg)
{
    printf("%s: out of memory\n", cmd);
    deleteMsgLayerInput(msg);
    return 0;
}

void si2c_report_slots(msg_slot *list)
{
    for (msg_slot *s = list; s; s = s->next) {
        if (!s->status)
            continue;
        printf("slot (%d) status %x\n", static_cast<int>(s->slot), s->status);
        if (s->status & SLOT_DROPPED) {
            printf("slot (%d) is dropped\n", static_cast<int>(s->slot));
            s->status = 0;
        }
    }
}

int si2c_msgw(int argc, char **argv)
{
    if (argc < 3) {
        printf("msgw <size> <repeat counter> <slot1> <slot2> ...\n");
        return 0;
    }
    uint32_t size = 0, slot = 0;
    int32_t repeat = 0;
    if (!si2c_size_ok(argv[0], argv[1], &size) || !si2c_repeat_ok(argv[0], argv[2], &repeat))
        return 0;
    for (int i = 3; i < argc; i++)
        if (!si2c_slot_ok(argv[0], argv[i], &slot))
            return 0;
    msg_layer_input *msg = si2c_new_input(size);
    if (!msg)
        return si2c_no_memory(argv[0], msg);
    uint8_t *data = msg->data;
    if (argc > 3) {
        printf("send data to slot:");
        for (int i = 3; i < argc; i++) {
            si2c_slot_ok(argv[0], argv[i], &slot);
            printf("%4d,", static_cast<int>(slot));
            if (!si2c_add_slot(msg, slot))
                return si2c_no_memory(argv[0], msg);
        }
        printf("\n");
    }
    msg_slot *list = msg->slots;
    si2c_pem(list, SI2C_PEM_ON);
    for (int32_t r = 0; r < repeat; r++) {
        for (uint32_t i = 0; i < size; i++)
            data[i] = si2c_random_byte();
        defaultMsgLayerInput(msg, SI2C_ACK_INDEX);
        si2c_bind_input(data, size, list, msg);
        hexdump(nullptr, "send data", 0, data, static_cast<int>(size));
        int rc = sendMsgOverSmartI2c(msg);
        if (rc)
            printf("the message(%d) error is %d\n", ++si2c_errors, rc);
        else
            printf("the message(%d) is sent ok, crc %x\n", ++si2c_messages, crc8_update(0, data, size));
        si2c_report_slots(list);
    }
    si2c_pem(list, SI2C_PEM_OFF);
    deleteMsgLayerInput(msg);
    return 0;
}

int si2c_msgr(int argc, char **argv)
{
    if (argc < 2) {
        printf("msgr <size> <slot> <repeat counter>\n");
        return 0;
    }
    uint32_t size = 0, slot = 1;
    int32_t repeat = 1;
    if (!si2c_size_ok(argv[0], argv[1], &size) || (argc > 2 && !si2c_slot_ok(argv[0], argv[2], &slot)) ||
        (argc > 3 && !si2c_repeat_ok(argv[0], argv[3], &repeat)))
        return 0;
    msg_layer_input *msg = si2c_new_input(size);
    if (!msg || !si2c_add_slot(msg, slot))
        return si2c_no_memory(argv[0], msg);
    uint8_t *data = msg->data;
    msg_slot *list = msg->slots;
    for (int32_t r = 0; r < repeat; r++) {
        defaultMsgLayerInput(msg, SI2C_ACK_INDEX);
        si2c_bind_input(data, size, list, msg);
        msg->timeout = -1;  // waits until a message comes
        msg_handshake release = {};
        release.respAccess = 1;
        si2c_write_handshake(&release, slot);
        si2c_pem(list, SI2C_PEM_ON);
        int rc = receiveMsgOverSmartI2c(msg);
        uint32_t got = msg->length < size ? msg->length : size;
        if (rc == NoError)
            printf("I received message(%d) crc is %x\n", ++si2c_messages, crc8_update(0, data, got));
        hexdump(nullptr, "receive data", 0, data, static_cast<int>(got));
        si2c_pem(list, SI2C_PEM_OFF);
    }
    deleteMsgLayerInput(msg);
    return 0;
}

int si2c_startrx(int, char **)
{
    addSmartI2cMethods(&smarti2c_msgbus_ops);
    return 0;
}

int si2c_stoprx(int, char **) { return 0; }

const rigsh_cmd smarti2c_cmds[] = {
    {"msgw", si2c_msgw},
    {"msgr", si2c_msgr},
    {"startrx", si2c_startrx},
    {"stoprx", si2c_stoprx},
};

}  // namespace

// The transport's own steps (message start, allocation, timers) need
// nothing from the bus; the sixth slot takes no answer.
const msgbus_ops smarti2c_msgbus_ops = {
    .bindInput = si2c_bind_input,
    .msgStarted = nullptr,
    .msgAllocated = nullptr,
    .compactAck = si2c_one,
    .newSlot = si2c_new_slot,
    .reserved5 = si2c_nothing,
    .ackPolls = si2c_ack_polls,
    .peerPending = si2c_peer_pending,
    .startTimer = nullptr,
    .stopTimer = nullptr,
    .handshakeChecked = nullptr,
};

void rigsh_add_smarti2c_cmds(void)
{
    rigsh_register(smarti2c_cmds, sizeof smarti2c_cmds / sizeof smarti2c_cmds[0]);
}
