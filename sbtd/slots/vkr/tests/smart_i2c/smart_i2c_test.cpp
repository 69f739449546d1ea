// The daemon's smart-I2C exchange against the smart-I2C module model in a
// slot of the kit's chassis, on the manual clock.
#include "sbtd/slots/vkr/smart_i2c.h"

#include "kit_fixture.h"
#include "libhearth/hearth.h"
#include "libhearth/misc.h"
#include "libmsgbus/msgbus.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/registers.h"
#include "sbtd/slots/vkr/vkr_state.h"
#include "simhw/slots.h"
#include "simhw/smarti2c_model.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// The slots next to this one matter too: SetUp fills slots 3 and 4 so that lookups of slot + 1 and
// slot + 2 find an element.
constexpr int32_t LINK_SLOT = 2;
// The slot controller sits at 31 plus the slot number, so slot 2 gives device 33. link_con_open
// makes the same sum from the element's location.
constexpr uint32_t HANDSHAKE_DEV = 31 + LINK_SLOT;

// A module of the given board id whose slot controller is a smart-I2C module.
struct si2c_slot_model : sim_module {
    sim_module_desc desc;
    std::shared_ptr<sim_si2c_module> module;

    void place(void) override
    {
        // The test keeps a share of the module through this member, which is null until place has
        // run; fill reads it to hand the model to the test.
        module = std::make_shared<sim_si2c_module>(slot, nullptr);
        sim_si2c_place(desc, module);
    }
};

// The link's con_open, as the service modules' open does: message mode on.
int link_con_open(element *e, uint32_t)
{
    // The mode byte is at offset 0 of the slot controller. generic_i2c reports one transfer as 1,
    // which is turned into the 0 that stands for success here.
    uint8_t one = 1;
    i2c_cmd c = {I2C_F_WRITE, static_cast<uint32_t>(loc_slot(&e->loc)) + 31, 0, 1, TARGET_BACKPLANE, &one};
    return generic_i2c(e, &c) == 1 ? 0 : -1;
}

// It has namespace scope because SetUp stores its address in the element, so it must outlive the
// fixture object.
ElementOps link_ops;

// Byte i is i * 13 + i / 200, cut to eight bits. The division keeps the bytes from repeating every
// 256: byte 0 is 0, byte 256 is 1. The caller picks the last byte, so that the one-byte tail of a
// 249-byte message is known in advance.
bytes pattern(size_t n, uint8_t last)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * 13 + i / 200);
    // With n of 0 there is no last byte to set.
    if (n)
        b[n - 1] = last;
    return b;
}

struct wire_write {
    uint32_t dev;
    bytes data;
};

// Writes of the exchange, in order: windows and handshake bytes.
std::vector<wire_write> writes()
{
    // Handshake bytes are taken at offset 250 alone, so the mode byte that link_con_open writes at
    // offset 0 of the same device is not mistaken for one.
    std::vector<wire_write> w;
    for (const sim_log_entry &e : sim_log())
        if ((e.flags & I2C_F_WRITE) && (e.dev == 0x58 || (e.dev == HANDSHAKE_DEV && e.offset == 250)))
            w.push_back({e.dev, e.bytes});
    return w;
}

// Whole frames as written to the window, the 8-byte head included. For the fragments as the module
// understood them, tests look at m->frames instead.
std::vector<bytes> frames_written()
{
    std::vector<bytes> f;
    for (const wire_write &w : writes())
        if (w.dev == 0x58)
            f.push_back(w.data);
    return f;
}

// A handshake write carries one byte; at(0) throws should the log ever hold an empty one.
std::vector<uint8_t> handshakes_written()
{
    std::vector<uint8_t> h;
    for (const wire_write &w : writes())
        if (w.dev == HANDSHAKE_DEV)
            h.push_back(w.data.at(0));
    return h;
}

// Reads go to 0x59, one above the device written to. A count of 0 after a send shows that no
// acknowledgement frame was fetched.
int window_reads()
{
    int n = 0;
    for (const sim_log_entry &e : sim_log())
        n += !(e.flags & I2C_F_WRITE) && e.dev == 0x59;
    return n;
}

// Sequence numbers in the order the module took them, repeats included, so a resent fragment shows
// up as a second entry.
std::vector<uint16_t> seqs(const sim_si2c_module *m)
{
    std::vector<uint16_t> s;
    for (const sim_si2c_frame &f : m->frames)
        s.push_back(f.seq);
    return s;
}

// Brings up a chassis with a running daemon, puts the link module in slot 2 and prepares its
// element for direct calls of the sender and receiver.
class VkrExchange : public KitTest {
protected:
    std::unique_ptr<testclock::manual> clock;
    // Points into the model that sits in the slot. It has to be fetched anew whenever the slot is
    // emptied and filled again.
    sim_si2c_module *m = nullptr;
    element *s = nullptr;
    // Sized for the largest message, since vkrReceiveMsg is given no buffer length.
    uint8_t rx[VKR_MSG_MAX] = {};

    void SetUp() override
    {
        // Just slot 1, the management slot, is described here. Slots 2 to 4 stay free for fill,
        // which fails the test if a slot cannot be filled.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1, "slots": [{"slot": 1, "board_id": 457, "revision": 1}]})");
        ASSERT_FALSE(HasFatalFailure());
        m = fill(LINK_SLOT, 595);
        ASSERT_NE(m, nullptr);
        // Neighbours for the link lookups; their windows stay deselected.
        fill(LINK_SLOT + 1, 255);
        fill(LINK_SLOT + 2, 255);
        // A discovery pass: the 10G driver's plug-in then greets nothing, for
        // this bare link module would not answer.
        start_daemon(true);
        ASSERT_FALSE(HasFatalFailure());
        // The modules are in place before this pass, so that slot_at has an element with board id
        // 595 to return afterwards.
        poll_system();
        s = slot_at(LINK_SLOT);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(element_idc(s), 595);
        // The element gets a copy of its operations with con_open replaced. Changing the table
        // behind s->ops in place would also change it for other elements that use it.
        link_ops = s->ops ? *s->ops : ElementOps{};
        link_ops.con_open = link_con_open;
        s->ops = &link_ops;
        // The old register block is released before its pointer is overwritten. The new one has
        // the size of the exchange's state, which is where watermark() reads.
        if (s->pmem)
            freeRegs(s->pmem);
        s->pmem = reallocRegs(nullptr, VKR_STATE_SIZE, 8);
        // The pass asked the module for its mark: the exchanges under test
        // meet a module that has seen none.
        std::string error;
        ASSERT_EQ(sim_slot_empty(LINK_SLOT, &error), 0) << error;
        // m is assigned again because the earlier pointer belongs to the module just taken out. s
        // is kept, and so are the operations and registers set on it above.
        m = fill(LINK_SLOT, 595);
        ASSERT_NE(m, nullptr);
        // The clock turns manual after start-up and discovery are through. From here on the tests
        // can compare elapsed milliseconds exactly.
        clock = std::make_unique<testclock::manual>();
        // A handshake timeout switches this off, so it is set afresh for every test. The index
        // goes to 0 because ring() reads from the first record.
        hdsk_logging = 1;
        hdsk_idx = 0;
        // Start-up has left its own transfers and messages behind; the counts in the tests must
        // not include them.
        sim_log_clear();
        testlog::clear();
    }

    void TearDown() override
    {
        // The manual clock is given up before the base class takes the kit down, the reverse of
        // the order in SetUp.
        clock.reset();
        hdsk_logging = 0;
        KitTest::TearDown();
    }

    // Fills a slot with a smart-I2C module and returns the module that place() created. Failures
    // are reported with EXPECT, since ASSERT cannot be used in a function that returns a value.
    sim_si2c_module *fill(uint32_t slot, uint32_t board_id)
    {
        auto model = std::make_unique<si2c_slot_model>();
        model->desc.slot = slot;
        model->desc.board_id = board_id;
        model->desc.revision = 1;
        // The identification EEPROM is built from the same board id as the description, so
        // discovery and the direct EEPROM read see the id that was asked for.
        model->desc.eeprom = sim_chassis_eeprom(board_id, 1);
        // Taken before the move, because the unique_ptr is empty once the slot has the model.
        si2c_slot_model *raw = model.get();
        std::string error;
        EXPECT_EQ(sim_slot_fill(slot, std::move(model), &error), 0) << error;
        return raw->module.get();
    }

    // Gives the sender's own result: 0 when the message got through, 1 when it was refused or
    // failed.
    int send(const bytes &msg) { return vkrSendMsg(s, msg.data(), static_cast<uint32_t>(msg.size())); }
    bytes receive()
    {
        // The result is the number of bytes put in rx. With 0 the vector is empty, which is how
        // the tests recognise that no message was complete.
        int n = vkrReceiveMsg(s, rx);
        return bytes(rx, rx + n);
    }
    // Highest number of handshake reads needed so far, as kept in the element's state block.
    uint32_t watermark() { return vkr_state_u32(s, VKR_ST_HS_WATERMARK); }
    std::vector<hdsk_record> ring()
    {
        // Records from the start of the ring up to the index. This holds as long as the ring has
        // not wrapped since SetUp reset the index.
        return std::vector<hdsk_record>(hdsk_log, hdsk_log + hdsk_idx);
    }
    std::vector<uint8_t> ring_codes()
    {
        std::vector<uint8_t> c;
        for (const hdsk_record &r : ring())
            c.push_back(r.code);
        return c;
    }
};

// ---- wire format ----------------------------------------------------------------------

TEST(VkrWire, CrcIsSmbusCrc8)
{
    // The check value of CRC-8/SMBUS, as python3-crcmod's "crc-8" gives it.
    const char *check = "123456789";
    EXPECT_EQ(crc8_update(0, reinterpret_cast<const uint8_t *>(check), 9), 0xF4);
    // Byte 0 of a frame is its CRC and covers the bytes after it. The CRC-8 of 01 00 01 00 01 00
    // 01 AB is 0x61, the very byte the frame starts with.
    const uint8_t one[] = {0x61, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0xAB};
    EXPECT_EQ(smarti2c_frame_crc(one, sizeof one), 0x61);
    const uint8_t second[] = {0xF6, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x5A};
    EXPECT_EQ(smarti2c_frame_crc(second, sizeof second), 0xF6);
}

TEST(VkrWire, ErrorTexts)
{
    // 10 is the first code past the last name and -1 lies below the first. Both must give the
    // fallback text and not index outside the table.
    EXPECT_STREQ(smartI2cErrorText(0), "NoError");
    EXPECT_STREQ(smartI2cErrorText(3), "MsgTooBig");
    EXPECT_STREQ(smartI2cErrorText(9), "ReceiveQueueFull");
    EXPECT_STREQ(smartI2cErrorText(10), "UnknownCode");
    EXPECT_STREQ(smartI2cErrorText(77), "UnknownCode");
    EXPECT_STREQ(smartI2cErrorText(-1), "UnknownCode");
}

// ---- sending --------------------------------------------------------------------------

TEST_F(VkrExchange, SizesAndGoldenFrames)
{
    // One byte: one fragment with flags 1, the first handshake 0x33, then
    // 0x02 once the module's 0x20 confirmed it; no acknowledgement frame read.
    EXPECT_EQ(send({0xAB}), 0);
    // Nine bytes: the head of eight, starting with the CRC, and then the single byte of the
    // message.
    EXPECT_EQ(frames_written(), (std::vector<bytes>{{0x61, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0xAB}}));
    EXPECT_EQ(handshakes_written(), (std::vector<uint8_t>{0x33, 0x02}));
    EXPECT_EQ(window_reads(), 0);
    ASSERT_EQ(m->received.size(), 1u);

    sim_log_clear();
    // 248 bytes are the most that one fragment carries, so this is still a single fragment and
    // needs no acknowledgement frame.
    EXPECT_EQ(send(pattern(248, 1)), 0);
    // The list was not cleared after the first send, so the new fragment is entry 1.
    ASSERT_EQ(m->frames.size(), 2u);
    EXPECT_EQ(m->frames[1].len, 248);
    EXPECT_EQ(m->frames[1].flags, 1);
    EXPECT_EQ(window_reads(), 0);
    EXPECT_EQ(m->received.back(), pattern(248, 1));

    // 249 bytes: 248 + 1, only the second flagged; 0x01 after it, 0x02
    // after the acknowledgement.
    sim_log_clear();
    m->frames.clear();
    EXPECT_EQ(send(pattern(249, 0x5A)), 0);
    ASSERT_EQ(m->frames.size(), 2u);
    EXPECT_EQ(m->frames[0].flags, 0);
    EXPECT_EQ(m->frames[1].flags, 1);
    std::vector<bytes> f = frames_written();
    ASSERT_EQ(f.size(), 2u);
    // The payload of the second fragment is the one byte left over, 249 - 248, which pattern set
    // to 0x5A.
    EXPECT_EQ(f[1], (bytes{0xF6, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x5A}));
    EXPECT_EQ(handshakes_written(), (std::vector<uint8_t>{0x33, 0x01, 0x02}));
    EXPECT_EQ(m->received.back(), pattern(249, 0x5A));

    sim_log_clear();
    m->frames.clear();
    EXPECT_EQ(send(pattern(4096, 7)), 0);
    // 4096 is 16 * 248 + 128, hence 16 full fragments and a last one of 128 bytes.
    ASSERT_EQ(m->frames.size(), 17u);
    for (size_t i = 0; i < 16; i++)
        EXPECT_EQ(m->frames[i].len, 248);
    EXPECT_EQ(m->frames[16].len, 128);
    EXPECT_EQ(m->received.back(), pattern(4096, 7));

    sim_log_clear();
    m->frames.clear();
    // One byte above the limit is refused before anything reaches the window.
    EXPECT_EQ(send(pattern(4097, 7)), 1);
    EXPECT_TRUE(frames_written().empty());
    EXPECT_TRUE(testlog::contains("vkrSendMsg(1.2): error:MsgTooBig status:00\n"));

    // Around every send the ring shows 7 ... 8.
    std::vector<uint8_t> c = ring_codes();
    // The front record comes from the first send of this test and the back one from the refused
    // send, so a refusal leaves its exit record too.
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.front(), HDSK_SEND_ENTER);
    EXPECT_EQ(c.back(), HDSK_SEND_EXIT);
}

TEST_F(VkrExchange, LostFragmentIsSentAgainAlone)
{
    // 1002 bytes make five fragments. The model loses number 3 once, and its acknowledgement tells
    // the sender which one to repeat.
    m->faults.drop_seq = 3;
    m->faults.drop_times = 1;
    EXPECT_EQ(send(pattern(4 * 248 + 10, 1)), 0);
    EXPECT_EQ(seqs(m), (std::vector<uint16_t>{1, 2, 3, 4, 5, 3}));
    // The repeated fragment 3 carries the flag although 5 ends the message: the flag marks the
    // last fragment of a round, after which the sender wants an acknowledgement.
    EXPECT_EQ(m->frames.back().flags, 1);
    EXPECT_EQ(m->received.back(), pattern(4 * 248 + 10, 1));
}

TEST_F(VkrExchange, NoCommandAccessTimesOut)
{
    // The module never grants command access, so the sender gives up in its first handshake check
    // and no fragment leaves.
    m->faults.no_access = true;
    int64_t start = clock_monotonic_ms();
    EXPECT_EQ(send({1, 2, 3}), 1);
    int reads = 0;
    for (const sim_log_entry &e : sim_log())
        reads += e.dev == HANDSHAKE_DEV && e.offset == 250 && !(e.flags & I2C_F_WRITE);
    // The check is bounded by a number of reads, 3000, and not by time.
    EXPECT_EQ(reads, 3000);
    // The reads succeeded, so nothing slept.
    EXPECT_EQ(clock_monotonic_ms(), start);
    EXPECT_TRUE(testlog::contains("checkHandshake(send) failed\n"));
    EXPECT_TRUE(testlog::contains("vkrSendMsg(1.2): error:SendHandshake status:8001\n"));
    // A timeout switches the recording off, which keeps the records that led up to it from being
    // overwritten. The last one is the failed check with the handshake value it read.
    EXPECT_EQ(hdsk_logging, 0);
    std::vector<uint8_t> c = ring_codes();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.back(), HDSK_CHECK_HANDSHAKE);
    EXPECT_EQ(ring().back().value, 0x00);
    EXPECT_EQ(ring().back().slot, LINK_SLOT);
    EXPECT_TRUE(m->frames.empty());
}

TEST_F(VkrExchange, StaleResponseAccessIsCleared)
{
    // The module still shows response access from before. The sender must give that back first, so
    // HS_RESP_ACCESS precedes the handshake bytes of the send itself.
    m->faults.stale_response = true;
    EXPECT_EQ(send({0x42}), 0);
    EXPECT_TRUE(testlog::contains("vkrSendMsgSmartI2c(1.2): no cmd/resp access; clear resp access\n"));
    std::vector<uint8_t> h = handshakes_written();
    ASSERT_GE(h.size(), 1u);
    EXPECT_EQ(h.front(), HS_RESP_ACCESS);
    EXPECT_EQ(m->received.back(), bytes{0x42});
    EXPECT_FALSE(testlog::contains("vkrSendMsg(1.2): error"));
}

TEST_F(VkrExchange, UnconfirmedSingleFragmentReleasesTheWindow)
{
    // The module takes the fragment, then never shows cmdAccess again.
    m->faults.busy_skip = 1;
    m->faults.busy_reads = 100000;
    EXPECT_EQ(send({0x01}), 1);
    EXPECT_EQ(m->frames.size(), 1u);
    EXPECT_TRUE(testlog::contains("vkrSendMsgSmartI2c: failed checkSendHandshake waitAck\n"));
    // Even on failure the sender ends with HS_RESP_ACCESS, so the window is not left claimed.
    EXPECT_EQ(handshakes_written(), (std::vector<uint8_t>{0x33, HS_RESP_ACCESS}));
    EXPECT_TRUE(testlog::contains("checkHandshake(1.2) hs watermark: 3000/1 msec (ckCmdAck)\n"));
    EXPECT_TRUE(testlog::contains("vkrSendMsg(1.2): error:SendHandshake status:8001\n"));
}

TEST_F(VkrExchange, WatermarkRisesAndLogsOnce)
{
    // 149 busy reads and the one that succeeds make 150. The second send needs fewer, so the mark
    // stays and nothing more is logged.
    m->faults.busy_reads = 149;
    EXPECT_EQ(send({0x10, 0x20}), 0);
    EXPECT_EQ(watermark(), 150u);
    EXPECT_EQ(testlog::count("hs watermark: 150/"), 1);
    EXPECT_TRUE(testlog::contains("checkHandshake(1.2) hs watermark: 150/0 msec (ckCmdToSend)\n"));
    testlog::clear();
    EXPECT_EQ(send({0x30}), 0);
    EXPECT_EQ(testlog::count("hs watermark"), 0);
    EXPECT_EQ(watermark(), 150u);
}

// ---- receiving ------------------------------------------------------------------------

TEST_F(VkrExchange, ReceiveAcknowledgesWhatArrived)
{
    // 1012 bytes are five fragments, and number 3 arrives damaged the first time.
    m->faults.corrupt_seq = 3;
    m->send(pattern(4 * 248 + 20, 9));
    EXPECT_EQ(receive(), pattern(4 * 248 + 20, 9));
    ASSERT_EQ(m->acks.size(), 2u);
    // Bit n - 1 of the last byte is cleared once fragment n has arrived. 0xE4 is 1110 0100: bits
    // 0, 1, 3 and 4 are clear and bit 2, for fragment 3, is still set.
    EXPECT_EQ(m->acks[0], (bytes{0xFF, 0xFF, 0xE4}));
    // With fragment 3 in, bits 0 to 4 are clear, which gives 0xE0, and the first byte changes from
    // 0xFF to 0xFE as the message is whole.
    EXPECT_EQ(m->acks[1], (bytes{0xFE, 0xFF, 0xE0}));
    EXPECT_EQ(m->outgoing(), 0u);
    EXPECT_TRUE(testlog::contains("vkrReceiveI2cFragment return err is 8"));
    std::vector<uint8_t> c = ring_codes();
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[0], HDSK_RECEIVE_ENTER);
    EXPECT_EQ(c[1], HDSK_RECEIVER);
    EXPECT_EQ(c.back(), HDSK_RECEIVE_EXIT);
}

TEST_F(VkrExchange, CorruptLastFragmentIsStillAcknowledged)
{
    // 300 bytes are two fragments. The damaged one is the last, which carries the request for an
    // acknowledgement, so the receiver has to answer without being able to rely on it.
    m->faults.corrupt_seq = 2;
    m->send(pattern(300, 4));
    EXPECT_EQ(receive(), pattern(300, 4));
    ASSERT_GE(m->acks.size(), 1u);
    // 0xFE has just bit 0 clear: fragment 1 arrived and 2 is wanted again.
    EXPECT_EQ(m->acks[0], (bytes{0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(m->acks.back(), (bytes{0xFE, 0xFF, 0xFC}));
}

TEST_F(VkrExchange, DuplicateIsStoredOnce)
{
    // Fragment 3 comes first as a second copy of fragment 2.
    m->faults.override_at = 3;
    m->faults.seq = 2;
    m->send(pattern(3 * 248, 2));
    EXPECT_EQ(receive(), pattern(3 * 248, 2));
    EXPECT_EQ(m->acks.front(), (bytes{0xFF, 0xFF, 0xFC}));
}

TEST_F(VkrExchange, NewMessageDiscardsHalfOfAnother)
{
    // The first message breaks off after two fragments and the second starts again from the
    // beginning. The result must have the 600 bytes of the second, with nothing of the first mixed
    // in.
    m->faults.restart_after = 2;
    m->send(pattern(5 * 248, 1));
    m->send(pattern(600, 2));
    EXPECT_EQ(receive(), pattern(600, 2));
    EXPECT_EQ(m->outgoing(), 0u);
}

TEST_F(VkrExchange, HalfMessageWaitsForTheNextReceive)
{
    // Two of four fragments come and then nothing. The receiver gives up for now but leaves them
    // in the queue of the slot.
    m->faults.hold_after = 2;
    m->send(pattern(4 * 248, 3));
    int64_t start = clock_monotonic_ms();
    EXPECT_EQ(receive(), bytes{});
    // 100 polls, a millisecond after each but the last.
    EXPECT_EQ(clock_monotonic_ms() - start, 99);
    EXPECT_TRUE(testlog::contains("vkrReceiveMsg(1.2): error:ReceivedNothing status:00\n"));
    bool complete = true;
    EXPECT_EQ(smartI2cQueued(LINK_SLOT, &complete), 2u);
    EXPECT_FALSE(complete);

    // The second call gets the remaining two fragments and joins them to the queued ones, so the
    // message comes out whole and the queue is empty.
    m->faults.holding = false;
    EXPECT_EQ(receive(), pattern(4 * 248, 3));
    EXPECT_EQ(smartI2cQueued(LINK_SLOT, &complete), 0u);
}

TEST_F(VkrExchange, NothingToReceive)
{
    // The handshake byte already tells that no response is waiting, so the window is not read.
    EXPECT_EQ(receive(), bytes{});
    EXPECT_EQ(window_reads(), 0);
}

// ---- the module model in its slot ------------------------------------------------------

TEST_F(VkrExchange, WindowsAnswerInMessageModeAndEventBitClears)
{
    // Goes straight to the bus and so past the element and its con_open, which would switch
    // message mode on. The result is 1 for a transfer and -1 when nothing answers.
    auto xfer = [](uint32_t dev, int32_t offset, uint8_t *b, bool write) {
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, 1, TARGET_BACKPLANE, b};
        return i2c_access(&c);
    };
    uint8_t b = 0;
    EXPECT_EQ(xfer(HANDSHAKE_DEV, 0, &b, true), 1);
    EXPECT_EQ(xfer(0x59, 0, &b, false), -1);
    EXPECT_EQ(xfer(0x58, 0, &b, true), -1);
    b = 1;
    EXPECT_EQ(xfer(HANDSHAKE_DEV, 0, &b, true), 1);
    EXPECT_EQ(xfer(0x59, 0, &b, false), 1);
    EXPECT_EQ(m->mode, 1);
    // The rest of the controller is the identity block's.
    b = 0x5A;
    EXPECT_EQ(xfer(HANDSHAKE_DEV, 10, &b, true), 1);
    b = 0;
    EXPECT_EQ(xfer(HANDSHAKE_DEV, 10, &b, false), 1);
    EXPECT_EQ(b, 0x5A);

    // The event flag appears beside command access. Writing the flag back clears it and leaves
    // HS_CMD_ACCESS as it was.
    m->event = true;
    EXPECT_EQ(xfer(HANDSHAKE_DEV, 250, &b, false), 1);
    EXPECT_EQ(b, HS_CMD_ACCESS | HS_EXT_FLAG);
    b = HS_EXT_FLAG;
    EXPECT_EQ(xfer(HANDSHAKE_DEV, 250, &b, true), 1);
    EXPECT_EQ(xfer(HANDSHAKE_DEV, 250, &b, false), 1);
    EXPECT_EQ(b, HS_CMD_ACCESS);
}

// A daemon stopped in the middle of an exchange leaves the windows on: the
// next one still finds the module by its identification EEPROM.
TEST_F(VkrExchange, IdentityEepromAnswersWhileTheWindowsAreOn)
{
    constexpr uint32_t EEPROM_DEV = 0x54, REG_MODE2 = 3;
    auto xfer = [](uint32_t dev, int32_t offset, uint8_t *b, bool write) {
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, 1, TARGET_BACKPLANE, b};
        return i2c_access(&c);
    };
    uint8_t b = 1;
    // Message mode comes on before the EEPROM is selected, the state a stopped daemon leaves
    // behind and the next one then works in.
    ASSERT_EQ(xfer(HANDSHAKE_DEV, 0, &b, true), 1);
    ASSERT_EQ(m->mode, 1);
    b = 1;  // the EEPROM select
    ASSERT_EQ(xfer(HANDSHAKE_DEV, REG_MODE2, &b, true), 1);
    b = 0;
    EXPECT_EQ(xfer(EEPROM_DEV, 0, &b, false), 1);
    // The first EEPROM byte is the low byte of the board id: 595 is 0x253, so 0x53 is expected.
    EXPECT_EQ(b, 595 & 0xFF);
    b = 0;
    EXPECT_EQ(xfer(0x59, 0, &b, false), 1) << "the windows stay on beside it";
}

// ---- the ring and its switch -------------------------------------------------------------

TEST_F(VkrExchange, RingWrapsAndStopsAtTheFirstTimeout)
{
    // Set to the last entry, so that one record fills it and the index must go back to 0. Of the
    // 0x102 passed in, the record keeps the low byte, 0x02.
    hdsk_idx = HDSK_LOG_SIZE - 1;
    hdsk_record_event(0x102, HDSK_SEND_ENTER, 0xFF);
    EXPECT_EQ(hdsk_idx, 0);
    EXPECT_EQ(hdsk_log[HDSK_LOG_SIZE - 1].slot, 0x02);
    EXPECT_EQ(hdsk_log[HDSK_LOG_SIZE - 1].code, HDSK_SEND_ENTER);

    m->faults.no_access = true;
    EXPECT_EQ(send({1}), 1);
    // The index has stopped just behind the failed check. The next send works but adds no record
    // until the recording is switched on again by hand.
    int at_failure = hdsk_idx;
    EXPECT_EQ(hdsk_log[at_failure - 1].code, HDSK_CHECK_HANDSHAKE);
    m->faults.no_access = false;
    EXPECT_EQ(send({1}), 0);
    EXPECT_EQ(hdsk_idx, at_failure);
    hdsk_logging = 1;
    EXPECT_EQ(send({1}), 0);
    EXPECT_GT(hdsk_idx, at_failure);
}

TEST(VkrHdskSwitch, QueriesAndSets)
{
    hdsk_logging = 0;
    sbuf out;
    // 255 asks for the state without changing it, while 0 and 1 set it. Setting the value it
    // already has is answered with "No change".
    hdsk_set_log(255, &out);
    EXPECT_STREQ(out.buf, "Hdsk logging = off\n");
    sbfree(&out);
    hdsk_set_log(1, &out);
    EXPECT_STREQ(out.buf, "Hdsk logging = on \n");
    sbfree(&out);
    hdsk_set_log(1, &out);
    EXPECT_STREQ(out.buf, "No change: Hdsk logging = on \n");
    sbfree(&out);
    hdsk_set_log(0, &out);
    EXPECT_STREQ(out.buf, "Hdsk logging = off\n");
    sbfree(&out);
    EXPECT_EQ(hdsk_logging, 0);
}

// ---- the link element -----------------------------------------------------------------

TEST_F(VkrExchange, LinkElementByBoardId)
{
    element *s4 = slot_at(4), *s3 = slot_at(3);
    ASSERT_NE(s4, nullptr);
    ASSERT_NE(s3, nullptr);
    struct link_case {
        const char *name;
        int32_t idc;
        int32_t chassis;
        int32_t remote;
        // Null stands for the probe itself, whose address is not known while the table is being
        // built.
        element *want;
    };
    const link_case cases[] = {
        {"200626: slot + 2", 200626, 1, 0, s4},
        {"100545: slot + 2 of chassis 1, local", 100545, 2, 1, s4},
        {"100626: slot + 1", 100626, 1, 0, s3},
        {"100595: slot + 1", 100595, 1, 0, s3},
        {"595: the element itself", 595, 1, 0, nullptr},
    };
    for (const link_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases work on a copy, so the element in the chassis keeps its own board id and
        // location. Both id fields are set to agree.
        element probe = *s;
        probe.idc = c.idc;
        probe._idc = c.idc;
        probe.loc.idx[0] = static_cast<uint32_t>(c.chassis);
        probe.loc.remote = c.remote;
        element *want = c.want ? c.want : &probe;
        EXPECT_EQ(vkr_get_slot_interface(&probe), want);
    }
}

TEST_F(VkrExchange, LinkSlotOutsideTheLibraryIsRefused)
{
    location far = s->loc;
    // idx[1] is the slot number; 17 is the first one past the range the library keeps queues for.
    far.idx[1] = 17;
    element probe = *s;
    // A copy is in none of s's rings.
    list_init(&probe.phy_siblings);
    list_init(&probe.children);
    probe.loc = far;
    // Brings the text form of the location in line with the changed index.
    loc_s_update(&probe.loc);
    EXPECT_EQ(vkrSendMsg(&probe, reinterpret_cast<const uint8_t *>("x"), 1), 1);
    EXPECT_TRUE(testlog::contains("link slot 17 outside 1-16"));
    EXPECT_TRUE(frames_written().empty());
}

}  // namespace
