/*
 * Runs the library's sends and receives against simulated modules on a simulated backplane and
 * checks the results, the bus traffic and the state left in slots and queues. The free functions
 * at the top play the caller: they carry window and handshake accesses to the simulator's driver,
 * and harness_ops and make_input tie them into an operation table and a transfer. A test typically
 * plugs in a module, sets faults on it, runs a transfer, then compares what the module recorded
 * with the bus log and the log text. File-level variables such as access_answer and silent_polls
 * steer the callbacks, so the fixture resets them before each of its tests. The library's receive
 * queues outlive a transfer, which is why TearDown empties them.
 */
#include "libmsgbus/msgbus.h"

#include "simhw/smarti2c_model.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// ---- the caller's side: bus functions on the simulated backplane ----------------

int xfer(uint32_t dev, uint32_t offset, uint8_t *buf, uint32_t len, bool write)
{
    // One command record serves both directions; only the flag tells a write from a read, and buf
    // is the source or the destination accordingly.
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev,  static_cast<int32_t>(offset), len,
                 TARGET_BACKPLANE,          buf};
    return i2c_sim_driver.access(&c);
}

int win_write(const uint8_t *buf, uint32_t len, uint32_t offset)
{
    // The command record has a single non-const buffer pointer for reads and writes, so constness
    // has to be cast away here. That holds only as long as a write leaves the buffer alone.
    return xfer(SMARTI2C_WRITE_WINDOW, offset, const_cast<uint8_t *>(buf), len, true);
}

int win_read(uint8_t *buf, uint32_t len, uint32_t offset)
{
    return xfer(SMARTI2C_READ_WINDOW, offset, buf, len, false);
}

int hs_read(msg_handshake *hs, uint32_t slot)
{
    uint8_t b;
    // Any result but exactly one byte counts as failure. The return must come before the decoding,
    // because b has no value until the read succeeds.
    if (xfer(SMARTI2C_HANDSHAKE_BASE + slot, SMARTI2C_REG_HANDSHAKE, &b, 1, false) != 1)
        return -1;
    msgHandshakeFromByte(b, hs);
    return 0;
}

int hs_write(msg_handshake *hs, uint32_t slot)
{
    uint8_t b = msgHandshakeToByte(hs);
    // Turns the driver's byte count into the 0 or -1 that hs_read also returns.
    return xfer(SMARTI2C_HANDSHAKE_BASE + slot, SMARTI2C_REG_HANDSHAKE, &b, 1, true) == 1 ? 0 : -1;
}

// What every slot made by new_slot answers to an access request: 0 grants, anything else refuses.
int access_answer = 0;
int access_check(int32_t) { return access_answer; }

int silent_polls = 0;  // peerPending answers 0 this often first
int peer_pending(uint32_t slot)
{
    // The silent polls are counted down without touching the bus, so they add nothing to the
    // transfer log.
    if (silent_polls > 0) {
        silent_polls--;
        return 0;
    }
    uint8_t b;
    // A failed read is reported as nothing pending, so the caller's wait simply goes on and the
    // unset b is not looked at.
    if (xfer(SMARTI2C_HANDSHAKE_BASE + slot, SMARTI2C_REG_HANDSHAKE, &b, 1, false) != 1)
        return 0;
    return (b & HS_RESP_ACCESS) ? 2 : 0;
}
// Makes a wait for the module run until its time-out, whatever the handshake register shows.
int never_pending(uint32_t) { return 0; }

// Non-zero makes defaultMsgLayerInput choose acknowledgement buffer 1 whatever index is asked for;
// zero keeps the caller's index.
int compact_answer = 1;
int compact_ack() { return compact_answer; }

msg_slot *new_slot(uint32_t slot, msg_slot *next)
{
    // The slot comes from the malloc family because it is released along with its transfer. Zeroed
    // memory also gives status 0, so a new slot starts out neither dropped nor refused.
    auto *s = static_cast<msg_slot *>(calloc(1, sizeof(msg_slot)));
    s->next = next;
    s->slot = slot;
    s->access = access_check;
    s->readHandshake = hs_read;
    s->writeHandshake = hs_write;
    return s;
}

// Timer starts '+' and stops '-' in call order. The handler is not kept, so no timer fires by
// itself here; a test that wants the time-out calls smartI2cRxTimeout directly.
std::vector<std::pair<char, uint32_t>> timer_calls;
void start_timer(msg_timer_fn, uint32_t slot) { timer_calls.push_back({'+', slot}); }
void stop_timer(msg_timer_fn, uint32_t slot) { timer_calls.push_back({'-', slot}); }

// Members not set stay null and are skipped by the library. Tests that need another behaviour take
// this table, change a member and install the result again.
msgbus_ops harness_ops()
{
    msgbus_ops o = {};
    o.compactAck = compact_ack;
    o.newSlot = new_slot;
    o.peerPending = peer_pending;
    o.startTimer = start_timer;
    o.stopTimer = stop_timer;
    return o;
}

bytes pattern(size_t n)
{
    bytes b(n);
    // The product alone repeats every 256 bytes; the second term breaks that, so misplaced data
    // shows up. Byte 0 is 0 and byte 256 is 1792 + 1, which truncates to 1. The second full
    // fragment starts at byte 248 with 1736, which truncates to 200.
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// Ends a transfer through the library, so the record, its data and its slots must come from malloc
// or calloc, not new.
struct input_deleter {
    void operator()(msg_layer_input *in) const { deleteMsgLayerInput(in); }
};
using input_ptr = std::unique_ptr<msg_layer_input, input_deleter>;

// A transfer to the given slots; data is the message, or capacity bytes of
// room to receive into.
input_ptr make_input(std::vector<uint32_t> slots, const bytes &data, size_t capacity = 0)
{
    auto *in = static_cast<msg_layer_input *>(calloc(1, sizeof(msg_layer_input)));
    // The defaults go in first so that the assignments below, and those a test makes later, have
    // the last word.
    defaultMsgLayerInput(in, 1);
    // A message takes precedence over capacity. With neither, data stays null and length is 0.
    // With capacity alone the copy moves nothing and the buffer is left uninitialised.
    size_t size = data.empty() ? capacity : data.size();
    if (size) {
        in->data = static_cast<uint8_t *>(malloc(size));
        std::copy(data.begin(), data.end(), in->data);
    }
    in->length = static_cast<uint32_t>(size);
    in->write = win_write;
    in->read = win_read;
    // Each slot is put in front of the list, so walking backwards keeps the caller's order: {1, 3}
    // becomes slot 1 followed by slot 3.
    for (auto it = slots.rbegin(); it != slots.rend(); ++it)
        in->slots = new_slot(*it, in->slots);
    return input_ptr(in);
}

// Returns null for a slot the transfer does not address. Callers that use the result at once must
// ask for a slot they put in.
msg_slot *slot_of(msg_layer_input *in, uint32_t n)
{
    for (msg_slot *s = in->slots; s; s = s->next)
        if (s->slot == n)
            return s;
    return nullptr;
}

// Transfers on a window, by length.
std::vector<uint32_t> window_lengths(uint32_t dev)
{
    std::vector<uint32_t> lens;
    // Keeps the order of the log, so the last element is the latest transfer. A test that compares
    // the whole list must start from an empty log.
    for (const sim_log_entry &e : sim_log())
        if (e.dev == dev)
            lens.push_back(e.len);
    return lens;
}
std::vector<uint32_t> window_reads() { return window_lengths(SMARTI2C_READ_WINDOW); }

// Fragment numbers in the order the module recorded them, with repeats, so a resent fragment
// appears once for each time it was sent.
std::vector<uint16_t> seqs(const sim_si2c_module *m)
{
    std::vector<uint16_t> s;
    for (const sim_si2c_frame &f : m->frames)
        s.push_back(f.seq);
    return s;
}

// Gives each test a fresh simulated backplane and the standard operation table. The simulator has
// to be started before the bus is attached to its target, and win holds the bus until TearDown.
class SmartI2c : public ::testing::Test {
protected:
    std::shared_ptr<sim_si2c_bus> win;

    void SetUp() override
    {
        sim_begin();
        win = sim_si2c_attach(sim_target(TARGET_BACKPLANE));
        access_answer = 0;
        silent_polls = 0;
        compact_answer = 1;
        timer_calls.clear();
        msgbus_ops o = harness_ops();
        addSmartI2cMethods(&o);
        testlog::clear();
    }
    void TearDown() override
    {
        // Leave no message behind in the library's queues.
        for (uint32_t s = 1; s <= SMARTI2C_SLOTS; s++) {
            bool complete;
            // The time-out handler is used to discard a queue, whole or partial. This runs while
            // the simulator is still up, before the bus is released and sim_end is called.
            if (smartI2cQueued(s, &complete))
                smartI2cRxTimeout(nullptr, s);
        }
        win.reset();
        sim_end();
    }
    sim_si2c_module *plug(uint32_t slot) { return sim_si2c_plug(win.get(), slot); }
};

// ---- wire format --------------------------------------------------------------------

TEST(SmartI2cWire, HeaderIsBigEndianAndCrcCoversAllButByteZero)
{
    smarti2c_header h = {0xAB, 17, 0x0102, 248, SMARTI2C_ACK_NOW};
    uint8_t out[8];
    smarti2c_header_put(out, &h);
    // The CRC field is copied as given, not computed: 0xAB lands in byte 0. The 16-bit fields go
    // high byte first, so 0x0102 becomes 01 02 and a length of 248 becomes 00 F8.
    EXPECT_EQ(bytes(out, out + 8), (bytes{0xAB, 17, 0x01, 0x02, 0x00, 0xF8, 0x00, 0x01}));
    smarti2c_header back;
    smarti2c_header_get(out, &back);
    EXPECT_EQ(back.seq, 0x0102);
    EXPECT_EQ(back.len, 248);
    EXPECT_EQ(back.flags, 1);

    // The CRC-8 check value (poly 0x07, init 0, no reflection) for "123456789".
    const char *check = "?123456789";
    // The '?' takes the place of the CRC byte. It is counted in the size of 10 but must not enter
    // the sum, so the result is the check value of the nine digits alone.
    EXPECT_EQ(smarti2c_frame_crc(reinterpret_cast<const uint8_t *>(check), 10), 0xF4);
}

TEST(SmartI2cWire, HandshakeBits)
{
    // The pointer to member lets one loop test each field against its own bit.
    struct bit_case {
        uint32_t msg_handshake::*field;
        uint8_t bit;
    };
    const bit_case cases[] = {
        {&msg_handshake::cmdAccess, 0x01}, {&msg_handshake::respAccess, 0x02},
        {&msg_handshake::extFlag, 0x08},   {&msg_handshake::newMsg, 0x10},
        {&msg_handshake::firstFrgm, 0x20},
    };
    for (const bit_case &c : cases) {
        msg_handshake hs = {};
        hs.*c.field = 1;
        EXPECT_EQ(msgHandshakeToByte(&hs), c.bit);
        msg_handshake back = {};
        msgHandshakeFromByte(c.bit, &back);
        EXPECT_EQ(back.*c.field, 1u);
        // Encoding the decoded record again also shows that no other field was set, since a stray
        // one would add its bit to the byte.
        EXPECT_EQ(msgHandshakeToByte(&back), c.bit);
    }
}

TEST(SmartI2cSetup, DefaultsAndAcknowledgementSize)
{
    struct default_case {
        int (*compact)();
        uint32_t index, expected_index;
    };
    // A compactAck that answers non-zero overrides the requested index 7 with 1. One that answers
    // zero, or is missing, leaves 7 in place.
    const default_case defaults[] = {
        {[] { return 1; }, 7, 1},
        {[] { return 0; }, 7, 7},
        {nullptr, 7, 7},
    };
    for (const default_case &c : defaults) {
        msgbus_ops o = {};
        o.compactAck = c.compact;
        addSmartI2cMethods(&o);
        msg_layer_input in = {};
        defaultMsgLayerInput(&in, c.index);
        EXPECT_EQ(in.ackIndex, c.expected_index);
        EXPECT_EQ(in.frameSize, 256u);
        EXPECT_EQ(in.maxMessageSize, 4096u);
        EXPECT_EQ(in.timeout, 10000);
    }
    addSmartI2cMethods(nullptr);

    struct ack_case {
        uint32_t frame, max, expected;
    };
    // The size is 2 bytes plus a bitmap for each of 16 slots. 4096 bytes in payloads of 56 make 74
    // fragments, 10 bitmap bytes, so 2 + 16 x 10 = 162. 65536 bytes in payloads of 248 make 265
    // fragments and 34 bitmap bytes, so 546, which is cut to 256.
    const ack_case acks[] = {
        {256, 4096, 50},   // 17 fragments of 248 bytes: 3 bitmap bytes per slot
        {256, 3968, 34},   // 16 fragments
        {256, 248, 18},
        {256, 65536, 256},  // capped
        {64, 4096, 162},   // 74 fragments of 56 bytes
        {8, 4096, 256},    // unusable frame size: the largest
    };
    for (const ack_case &c : acks) {
        msg_layer_input in = {};
        in.frameSize = c.frame;
        in.maxMessageSize = c.max;
        EXPECT_EQ(getSendAckMaxLen(&in), c.expected) << c.frame << "/" << c.max;
    }

    msg_slot b = {nullptr, 3, 0, SLOT_DROPPED | SLOT_SEND_HANDSHAKE, nullptr, nullptr, nullptr};
    msg_slot a = {&b, 1, 0, SLOT_DROPPED | SLOT_ACCESS_REFUSED, nullptr, nullptr, nullptr};
    // Naming slot 3 must leave slot 1 ahead of it untouched and clear only the dropped bit,
    // keeping the reason for the drop. The call with -1 below reaches every slot in the list.
    clearSlotDrop(&a, 3);
    EXPECT_EQ(a.status, SLOT_DROPPED | SLOT_ACCESS_REFUSED);
    EXPECT_EQ(b.status, SLOT_SEND_HANDSHAKE);
    clearSlotDrop(&a, -1);
    EXPECT_EQ(a.status, SLOT_ACCESS_REFUSED);
}

// ---- sending --------------------------------------------------------------------------

TEST_F(SmartI2c, SendCutsIntoFragments)
{
    struct cut_case {
        uint32_t length, frame;
        std::vector<uint16_t> lens;  // payload per fragment
    };
    // 16 full payloads carry 3968 of the 4096 bytes, leaving 128 for the 17th fragment.
    std::vector<uint16_t> big(16, 248);
    big.push_back(128);
    const cut_case cases[] = {
        {4096, 256, big},
        {248, 256, {248}},
        {249, 256, {248, 1}},
        {1, 256, {1}},
        {10, 9, std::vector<uint16_t>(10, 1)},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.length);
        sim_si2c_module *m = plug(1);
        // The cases share slot 1, so the module's records and the bus log are emptied to keep one
        // case's frames out of the next one's counts.
        m->frames.clear();
        m->received.clear();
        sim_log_clear();
        bytes msg = pattern(c.length);
        input_ptr in = make_input({1}, msg);
        in->frameSize = c.frame;
        ASSERT_EQ(sendMsgOverSmartI2c(in.get()), NoError);
        ASSERT_EQ(m->frames.size(), c.lens.size());
        for (size_t k = 0; k < c.lens.size(); k++) {
            const sim_si2c_frame &f = m->frames[k];
            EXPECT_EQ(f.total, c.lens.size());
            EXPECT_EQ(f.seq, k + 1);
            EXPECT_EQ(f.len, c.lens[k]);
            EXPECT_TRUE(f.crc_ok);
            // Only the last fragment asks for an acknowledgement, so a pass is answered once at
            // its end. Likewise only the first one carries the new-message mark.
            EXPECT_EQ(f.flags, k + 1 == c.lens.size() ? 1 : 0);
            EXPECT_EQ(f.new_msg, k == 0);
        }
        ASSERT_EQ(m->received.size(), 1u);
        EXPECT_EQ(m->received[0], msg);
        // One fragment is confirmed by the handshake, more by an acknowledgement
        // sized for the module's slot.
        std::vector<uint32_t> expect_reads;
        // Slot 1 needs 2 bytes plus one bitmap, with a bit per fragment rounded up to bytes: 17
        // fragments give 2 + 3 = 5, two fragments give 3.
        if (c.lens.size() > 1)
            expect_reads.push_back(2 + static_cast<uint32_t>((c.lens.size() + 7) / 8));
        EXPECT_EQ(window_reads(), expect_reads);
    }
}

TEST_F(SmartI2c, SendRefusals)
{
    plug(1);
    struct refusal_case {
        const char *name;
        uint32_t length, frame, max;
        bool no_data;
        std::vector<uint32_t> slots;
        int expected;
    };
    // With a frame of 9 only one payload byte is left per fragment, so 256 bytes would need 256
    // fragments, one more than the limit of 255.
    const refusal_case cases[] = {
        {"one byte too many", 4097, 256, 4096, false, {1}, MsgTooBig},
        {"no data", 16, 256, 4096, true, {1}, UnknownCode},
        {"frame below 9", 16, 8, 4096, false, {1}, UnknownCode},
        {"frame above 256", 16, 257, 4096, false, {1}, UnknownCode},
        {"slot 0", 16, 256, 4096, false, {0}, UnknownCode},
        {"slot 17", 16, 256, 4096, false, {17}, UnknownCode},
        {"more than 255 fragments", 256, 9, 4096, false, {1}, MsgTooBig},
        // 255 fragments: 32 bitmap bytes per slot, 2 + 16 x 32 > 256
        {"acknowledgement beyond 256 bytes", 255, 9, 4096, false, {16}, MsgTooBig},
    };
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_log_clear();
        input_ptr in = make_input(c.slots, pattern(c.length));
        in->frameSize = c.frame;
        in->maxMessageSize = c.max;
        if (c.no_data) {
            // The length stays 16, so the refusal is due to the missing data alone. The pointer
            // must be cleared after the free, or the transfer's deleter would free it a second
            // time.
            free(in->data);
            in->data = nullptr;
        }
        EXPECT_EQ(sendMsgOverSmartI2c(in.get()), c.expected);
        EXPECT_TRUE(sim_log().empty()) << "nothing may reach the bus";
    }
}

TEST_F(SmartI2c, SendResendsWhatIsMissing)
{
    struct resend_case {
        const char *name;
        uint32_t length;
        uint16_t drop_seq;
        int drop_times;
        int expected;
        std::vector<uint16_t> seqs;  // frames the module saw
    };
    // 600 bytes make fragments of 248, 248 and 104. The first pass sends all three and later
    // passes only what is missing. With SMARTI2C_SEND_PASSES at 5, a fragment is sent at most five
    // times: four drops still end well, while endless dropping, -1, gives the same frames but
    // MsgFailed.
    const resend_case cases[] = {
        {"middle fragment dropped once", 600, 2, 1, NoError, {1, 2, 3, 2}},
        {"last fragment dropped once", 600, 3, 1, NoError, {1, 2, 3, 3}},
        {"dropped four times, fifth pass gets it", 600, 2, 4, NoError, {1, 2, 3, 2, 2, 2, 2}},
        {"dropped for ever", 600, 2, -1, MsgFailed, {1, 2, 3, 2, 2, 2, 2}},
        {"single fragment dropped once", 100, 1, 1, NoError, {1, 1}},
        {"single fragment dropped for ever", 100, 1, -1, MsgFailed, {1, 1, 1, 1, 1}},
    };
    for (const resend_case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_si2c_module *m = plug(1);
        m->frames.clear();
        m->received.clear();
        m->faults.drop_seq = c.drop_seq;
        m->faults.drop_times = c.drop_times;
        bytes msg = pattern(c.length);
        input_ptr in = make_input({1}, msg);
        in->timeout = 50;
        EXPECT_EQ(sendMsgOverSmartI2c(in.get()), c.expected);
        EXPECT_EQ(seqs(m), c.seqs);
        // A resent fragment closes its own burst.
        EXPECT_EQ(m->frames.back().flags, SMARTI2C_ACK_NOW);
        // Stays empty when the send fails: the module must not have handed over a message with a
        // hole in it.
        std::vector<bytes> delivered;
        if (c.expected == NoError)
            delivered.push_back(msg);
        EXPECT_EQ(m->received, delivered);
    }
}

TEST_F(SmartI2c, SendToSeveralSlots)
{
    struct slots_case {
        const char *name;
        std::vector<uint32_t> slots;
        uint32_t silent_slot;    // never shows cmdAccess
        uint32_t dropping_slot;  // drops fragment 2 once
        uint32_t length;
        int expected;
        std::vector<uint32_t> reads;  // acknowledgement lengths read
    };
    // The acknowledgement reaches up to the highest slot addressed, not the number of slots. 600
    // bytes are three fragments, one bitmap byte per slot, so slots 1 and 3 need 2 + 3 = 5 bytes.
    // Slot 16 with 17 fragments needs 2 + 16 x 3 = 50.
    const slots_case cases[] = {
        {"slots 1 and 3, slot 3 misses fragment 2", {1, 3}, 0, 3, 600, NoError, {5, 5}},
        {"first slot never ready, second still served", {1, 2}, 1, 0, 600, NoError, {4}},
        {"first slot never ready, one fragment", {1, 2}, 1, 0, 100, NoError, {}},
        {"highest slot, longest message", {16}, 0, 0, 4096, NoError, {50}},
        {"the only slot never ready", {4}, 4, 0, 600, SendHandshake, {}},
    };
    for (const slots_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the simulator anew for each case, so modules of the previous case are gone. The
        // exact comparison of window_reads below also relies on the log starting empty.
        sim_begin();
        win = sim_si2c_attach(sim_target(TARGET_BACKPLANE));
        std::vector<sim_si2c_module *> mods;
        for (uint32_t s : c.slots) {
            sim_si2c_module *m = plug(s);
            m->faults.no_access = s == c.silent_slot;
            if (s == c.dropping_slot) {
                m->faults.drop_seq = 2;
                m->faults.drop_times = 1;
            }
            mods.push_back(m);
        }
        bytes msg = pattern(c.length);
        input_ptr in = make_input(c.slots, msg);
        EXPECT_EQ(sendMsgOverSmartI2c(in.get()), c.expected);
        EXPECT_EQ(window_reads(), c.reads);
        for (sim_si2c_module *m : mods) {
            msg_slot *s = slot_of(in.get(), m->slot);
            if (m->slot == c.silent_slot) {
                // A slot that fails its handshake is dropped and its status says why, while the
                // transfer goes on for the others. The send as a whole reports SendHandshake only
                // in the case where no other slot is left.
                EXPECT_EQ(s->status, SLOT_DROPPED | SLOT_SEND_HANDSHAKE);
                EXPECT_TRUE(m->frames.empty());
            } else {
                EXPECT_EQ(s->status, 0u);
                ASSERT_EQ(m->received.size(), 1u);
                EXPECT_EQ(m->received[0], msg);
            }
        }
    }
}

TEST_F(SmartI2c, SendWithoutAcknowledgement)
{
    sim_si2c_module *m = plug(1);
    struct noack_case {
        const char *name;
        int (*pending)(uint32_t);
        int access;
        int expected;
        uint8_t last_host_byte;
    };
    // Without an acknowledgement the host's byte ends with response access alone, its command bits
    // withdrawn. When access is refused those bits are still set beside it: 0x01 + 0x02 + 0x10 +
    // 0x20 = 0x33.
    const noack_case cases[] = {
        {"no means to ask", nullptr, 0, NoReceiveAccess, HS_RESP_ACCESS},
        {"acknowledgement never offered", never_pending, 0, NoReceiveAccess, HS_RESP_ACCESS},
        {"access refused", peer_pending, 1, NoSendAccess,
         HS_CMD_ACCESS | HS_NEW_MSG | HS_FIRST_FRGM | HS_RESP_ACCESS},
    };
    for (const noack_case &c : cases) {
        SCOPED_TRACE(c.name);
        msgbus_ops o = harness_ops();
        o.peerPending = c.pending;
        addSmartI2cMethods(&o);
        access_answer = c.access;
        input_ptr in = make_input({1}, pattern(600));
        // The case in which the module never offers its acknowledgement has to wait this time out.
        in->timeout = 20;
        EXPECT_EQ(sendMsgOverSmartI2c(in.get()), c.expected);
        EXPECT_EQ(m->host, c.last_host_byte);
        if (c.access) {
            EXPECT_EQ(in->slots->status, SLOT_DROPPED | SLOT_ACCESS_REFUSED);
        }
    }
}

// ---- receiving ------------------------------------------------------------------------

TEST_F(SmartI2c, ReceiveMessages)
{
    struct rx_case {
        const char *name;
        uint32_t length;
        int compact;
        uint32_t index;    // the host's acknowledgement buffer without compact frames
        uint16_t corrupt;  // fragment sent once with a bad CRC
        uint16_t at;       // fragment sent once with these header fields (-1 true)
        int seq, total, len;
        const char *logged;
    };
    // Each fault strikes once, so every case must still end with the whole message. Fragment 150
    // of 200 is in range by its own header and is refused because the message began with a total
    // of 3. Fragment 3 carries 600 - 496 = 104 bytes, so a claimed 200 fits the frame but not what
    // was sent.
    const rx_case cases[] = {
        {"longest message", 4096, 1, 1, 0, 0, -1, -1, -1, nullptr},
        {"one fragment", 248, 1, 1, 0, 0, -1, -1, -1, nullptr},
        {"whole acknowledgement buffer at index 7", 4096, 0, 7, 0, 0, -1, -1, -1, nullptr},
        {"corrupt middle fragment", 600, 1, 1, 2, 0, -1, -1, -1, "failed its CRC"},
        {"corrupt last fragment", 600, 1, 1, 3, 0, -1, -1, -1, "failed its CRC"},
        {"corrupt only fragment", 100, 1, 1, 1, 0, -1, -1, -1, "failed its CRC"},
        {"fragment number 0", 600, 1, 1, 0, 2, 0, -1, -1, "fragment 0 of 3 refused"},
        {"fragment number above total", 600, 1, 1, 0, 2, 4, -1, -1, "fragment 4 of 3 refused"},
        {"fragment number far out", 600, 1, 1, 0, 2, 0xFFFF, -1, -1, "fragment 65535 of 3"},
        {"total changed midway", 600, 1, 1, 0, 2, 150, 200, -1, "fragment 150 of 200 refused"},
        {"length beyond the frame", 600, 1, 1, 0, 2, -1, -1, 0xFFFF, "beyond the frame"},
        {"length longer than sent", 600, 1, 1, 0, 3, -1, -1, 200, "short fragment"},
    };
    for (const rx_case &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        sim_log_clear();
        compact_answer = c.compact;
        sim_si2c_module *m = plug(2);
        m->faults = {};
        m->faults.corrupt_seq = c.corrupt;
        m->faults.override_at = c.at;
        m->faults.seq = c.seq;
        m->faults.total = c.total;
        m->faults.len = c.len;
        // The simulated module must look for acknowledgements in the buffer the host uses: 1 with
        // compact frames, otherwise the index set in the transfer.
        m->host_index = c.compact ? 1 : c.index;
        bytes msg = pattern(c.length);
        m->send(msg);
        input_ptr in = make_input({2}, {}, 4096);
        in->ackIndex = c.index;
        in->timeout = 2000;
        // Without this rule the receive's error lines would not be logged, and the logged column
        // could not be checked.
        in->rules |= MSG_RULE_LOG;
        ASSERT_EQ(receiveMsgOverSmartI2c(in.get()), NoError);
        if (c.seq == 0 || c.seq == 4) {
            EXPECT_TRUE(testlog::contains("vkrReceiveI2cFragment: seq>totalFrgm && !in_range (seq=" +
                                          std::to_string(c.seq) + " totalFrgm=3)\n"));
        }
        EXPECT_EQ(bytes(in->data, in->data + in->length), msg);
        EXPECT_EQ(m->outgoing(), 0u) << "the module saw its message confirmed";
        EXPECT_EQ(m->given_up, 0u);
        if (c.logged) {
            EXPECT_TRUE(testlog::contains(c.logged));
        }
        uint32_t frames = (c.length + 247) / 248;
        if (frames > 1) {
            // A compact acknowledgement covers one slot: 17 fragments give 2 + 3 = 5 bytes, three
            // give 3. Otherwise the whole 256-byte buffer is written.
            uint32_t ack = c.compact ? 2 + (frames + 7) / 8 : 256;
            EXPECT_EQ(window_lengths(SMARTI2C_WRITE_WINDOW).back(), ack);
        }
    }
}

// Reads from offset 8 on fail while the header at offset 0 still arrives, so the receive gets past
// the header before it goes wrong.
int payload_read_fails(uint8_t *buf, uint32_t len, uint32_t offset)
{
    return offset >= SMARTI2C_HEADER ? -1 : win_read(buf, len, offset);
}
int handshake_read_fails(msg_handshake *, uint32_t) { return -1; }
int handshake_write_fails(msg_handshake *, uint32_t) { return -1; }

// A receive that fails one of these ways says so in the exchange's own
// words, when the caller asks for its lines.
TEST_F(SmartI2c, ReceiveFailuresLogTheExchangesLines)
{
    struct fail_case {
        const char *name;
        int (*read)(uint8_t *, uint32_t, uint32_t);
        int (*read_hs)(msg_handshake *, uint32_t);
        int (*write_hs)(msg_handshake *, uint32_t);
        int result;
        const char *line;
    };
    const fail_case cases[] = {
        {"no response access", win_read, handshake_read_fails, hs_write, ReceivedNothing,
         "vkrReceiveI2cFragment: checkReceiveHandshake failed\n"},
        {"the payload unread", payload_read_fails, hs_read, hs_write, ReceivedNothing,
         "vkrReceiveI2cFragment: receive buf len = 0\n"},
        {"the handshake byte unwritten", win_read, hs_read, handshake_write_fails, SendHandshake,
         "vkrReceiveI2cFragment: setI2cHandshake failed\n"},
    };
    uint32_t slot = 0;
    for (const fail_case &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        // Each case uses the next slot, so fragments queued by one case cannot affect another.
        sim_si2c_module *m = plug(++slot);
        m->faults = {};
        m->send(pattern(600));
        input_ptr in = make_input({slot}, {}, 4096);
        in->rules |= MSG_RULE_LOG;
        in->read = c.read;
        // Five reads instead of the default 1000 are enough to show a handshake that never
        // succeeds.
        in->handshakePolls = 5;
        in->slots->readHandshake = c.read_hs;
        in->slots->writeHandshake = c.write_hs;
        EXPECT_EQ(receiveI2cFragment(in.get()), c.result);
        std::string logged;
        for (const testlog::Line &l : testlog::lines())
            logged += l.text;
        EXPECT_TRUE(testlog::contains(c.line)) << logged;
        // Without the caller's leave the exchange keeps quiet.
        testlog::clear();
        in->rules &= ~MSG_RULE_LOG;
        // The same failure is run again with the rule off; only the silence matters, so the result
        // is not checked.
        receiveI2cFragment(in.get());
        EXPECT_FALSE(testlog::contains(c.line));
    }
}

TEST_F(SmartI2c, ReceiveRestartsOnNewMessageMidway)
{
    sim_si2c_module *m = plug(1);
    bytes first = pattern(700), second = pattern(300);
    // Reversed, the second message differs from the start of the first, so fragments left over
    // from the first would be noticed.
    std::reverse(second.begin(), second.end());
    // 700 bytes are three fragments. The module breaks off after two and begins the second
    // message, so the receive must discard those two and deliver only the 300 bytes.
    m->faults.restart_after = 2;
    m->send(first);
    m->send(second);
    input_ptr in = make_input({1}, {}, 4096);
    in->timeout = 2000;
    ASSERT_EQ(receiveMsgOverSmartI2c(in.get()), NoError);
    EXPECT_EQ(bytes(in->data, in->data + in->length), second);
    EXPECT_EQ(m->outgoing(), 0u);
}

TEST_F(SmartI2c, ReceiveFragmentByFragment)
{
    sim_si2c_module *m = plug(1);
    m->faults.corrupt_seq = 2;
    m->send(pattern(600));
    input_ptr in = make_input({1}, {}, 4096);
    bool complete;
    struct step {
        int expected;
        uint32_t held;
    };
    // fragment 1, corrupt 2, 3 (acknowledged), 2 again (complete), then a
    // second message finds the queue full.
    const step steps[] = {
        {ReceivedNothing, 1}, {ReceiveCRC, 1}, {ReceivedNothing, 2}, {NoError, 3}};
    for (const step &s : steps) {
        EXPECT_EQ(receiveI2cFragment(in.get()), s.expected);
        EXPECT_EQ(smartI2cQueued(1, &complete), s.held);
    }
    EXPECT_TRUE(complete);
    m->send(pattern(10));
    // The refusal must not disturb the message already waiting, which is why the count stays at 3
    // and the 600 bytes can be collected below.
    EXPECT_EQ(receiveI2cFragment(in.get()), ReceiveQueueFull);
    EXPECT_EQ(smartI2cQueued(1, &complete), 3u);
    // Collecting the waiting message empties the queue.
    ASSERT_EQ(receiveMsgOverSmartI2c(in.get()), NoError);
    EXPECT_EQ(in->length, 600u);
    EXPECT_EQ(smartI2cQueued(1, &complete), 0u);
}

// A module pulled in the middle of a message leaves its fragments in the
// slot's queue; the module put in after it starts a message of its own,
// which the half one refuses until the slot's queue is dropped.
TEST_F(SmartI2c, AModuleSwappedMidMessageLeavesNothingOnceForgotten)
{
    sim_si2c_module *old = plug(2);
    old->send(pattern(700));
    input_ptr in = make_input({2}, {}, 4096);
    EXPECT_EQ(receiveI2cFragment(in.get()), ReceivedNothing);
    bool complete;
    // One of the three fragments of the 700 bytes is now held, so the queue expects a total of 3,
    // while the next module's 100 bytes come as a single fragment.
    ASSERT_EQ(smartI2cQueued(2, &complete), 1u);

    sim_si2c_module *fresh = plug(2);
    fresh->send(pattern(100));
    // Has to happen before the next receive, or the new message would be measured against the old
    // one's fragments.
    smartI2cForget(2);
    EXPECT_EQ(smartI2cQueued(2, &complete), 0u);
    in->timeout = 2000;
    ASSERT_EQ(receiveMsgOverSmartI2c(in.get()), NoError);
    EXPECT_EQ(in->length, 100u);
    EXPECT_FALSE(testlog::contains("refused"));
    smartI2cForget(0);  // no such slot: nothing happens
    smartI2cForget(SMARTI2C_SLOTS + 1);
}

TEST_F(SmartI2c, ReceiveLongerThanBufferIsAnError)
{
    sim_si2c_module *m = plug(1);
    m->send(pattern(600));
    // One byte less than the message needs.
    input_ptr in = make_input({1}, {}, 599);
    in->timeout = 2000;
    EXPECT_EQ(receiveMsgOverSmartI2c(in.get()), MsgTooBig);
    EXPECT_EQ(in->length, 0u);
    EXPECT_TRUE(testlog::contains("exceeds the buffer"));
    bool complete;
    // The message that did not fit is discarded, not left waiting, so it cannot block the slot for
    // the next one. The length of 0 tells the caller that nothing usable arrived.
    EXPECT_EQ(smartI2cQueued(1, &complete), 0u);
}

TEST_F(SmartI2c, ReceiveWaits)
{
    sim_si2c_module *m = plug(1);
    input_ptr in = make_input({1}, {}, 4096);

    // Nothing offered: a zero time-out ends as soon as the clock moves.
    in->timeout = 0;
    EXPECT_EQ(receiveMsgOverSmartI2c(in.get()), ReceivedNothing);

    // Without a time-out the receive polls until the module speaks.
    m->send(pattern(300));
    // The module has its message ready at once, but peer_pending hides it for 500 polls, so the
    // receive must keep asking.
    silent_polls = 500;
    in->timeout = -1;
    EXPECT_EQ(receiveMsgOverSmartI2c(in.get()), NoError);
    EXPECT_EQ(in->length, 300u);

    msgbus_ops o = harness_ops();
    o.peerPending = nullptr;
    addSmartI2cMethods(&o);
    // With no peerPending the library cannot learn that a module has something to say, so it
    // returns at once. The time-out is still -1 here, and waiting would never end.
    EXPECT_EQ(receiveMsgOverSmartI2c(in.get()), ReceivedNothing);

    // Above the 256-byte maximum, so the transfer is refused as unusable.
    in->frameSize = 300;
    EXPECT_EQ(receiveI2cFragment(in.get()), UnknownCode);
}

TEST_F(SmartI2c, ReceiveTimeoutDiscardsTheQueue)
{
    sim_si2c_module *m = plug(5);
    m->send(pattern(600));
    input_ptr in = make_input({5}, {}, 4096);
    // With the done bit only at the end, the library arms the slot's timer.
    in->rxHandshake = 2;
    EXPECT_EQ(receiveI2cFragment(in.get()), ReceivedNothing);
    // One start and no stop, because the message is still incomplete after its first fragment.
    EXPECT_EQ(timer_calls, (std::vector<std::pair<char, uint32_t>>{{'+', 5}}));
    bool complete;
    EXPECT_EQ(smartI2cQueued(5, &complete), 1u);
    // Stands in for the timer running out, since the harness only records timers. The partial
    // message goes, and the host's byte is left with response access alone.
    smartI2cRxTimeout(nullptr, 5);
    EXPECT_EQ(smartI2cQueued(5, &complete), 0u);
    EXPECT_EQ(m->host, HS_RESP_ACCESS);
}

}  // namespace

// ---- the options the daemon's binding sets ---------------------------------------------

namespace {

// One handshake check as the library reports it; record_check leaves out the last byte read.
struct check_report {
    uint32_t slot, direction, phase, attempts;
    int ready;
};
std::vector<check_report> reports;
void record_check(uint32_t slot, uint32_t direction, uint32_t phase, uint32_t attempts, int ready, uint8_t)
{
    reports.push_back({slot, direction, phase, attempts, ready});
}

TEST_F(SmartI2c, DaemonCountsReportsAndLines)
{
    testclock::manual clock;
    msgbus_ops o = harness_ops();
    o.handshakeChecked = record_check;
    addSmartI2cMethods(&o);
    // The fixture does not reset this list, so a test that counts reports must empty it first.
    reports.clear();

    // Its own handshake count, and a report of every check.
    sim_si2c_module *m = plug(2);
    m->faults.no_access = true;
    input_ptr in = make_input({2}, pattern(10));
    // The module never grants command access, so the check uses up all five reads and reports
    // attempts 5 with ready 0.
    in->handshakePolls = 5;
    EXPECT_EQ(sendMsgOverSmartI2c(in.get()), SendHandshake);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].slot, 2u);
    EXPECT_EQ(reports[0].direction, 1u);
    EXPECT_EQ(reports[0].phase, 1u);
    EXPECT_EQ(reports[0].attempts, 5u);
    EXPECT_EQ(reports[0].ready, 0);
    EXPECT_EQ(slot_of(in.get(), 2)->status, SLOT_DROPPED | SLOT_SEND_HANDSHAKE);

    // A receive that sleeps between polls counts them on the seam's clock.
    m->faults.no_access = false;
    input_ptr rx = make_input({2}, {}, 4096);
    rx->timeout = 10;
    // With a sleep set, the wait is counted in polls instead of ending at a deadline: 10 / 2 gives
    // five. Four sleeps of 2 ms lie between them, which the manual clock makes exactly 8 ms.
    rx->pollSleepMs = 2;
    int64_t start = clock_monotonic_ms();
    EXPECT_EQ(receiveMsgOverSmartI2c(rx.get()), ReceivedNothing);
    EXPECT_EQ(clock_monotonic_ms() - start, 8);  // five polls, a sleep between each

    // The receive's error lines go to the log under the daemon's rule.
    m->faults.corrupt_seq = 1;
    m->send(pattern(20));
    rx->rules = MSG_RULE_LOG;
    EXPECT_EQ(receiveI2cFragment(rx.get()), ReceiveCRC);
    EXPECT_TRUE(testlog::contains("vkrReceiveI2cFragment return err is 8, seq 1"));
    // The corruption struck only once, so the resent fragment is good and, being the only one,
    // completes the message.
    EXPECT_EQ(receiveI2cFragment(rx.get()), NoError);
}

}  // namespace
